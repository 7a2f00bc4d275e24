/*
 * Keeps a popup menu's item list free of removed components and passes clicks and popups on to the
 * assigned handlers.
 */
#include "Platform/vcl/Menus.h"

#include <algorithm>

namespace qv {

void TMenuItem::Click() {
  if (Enabled && OnClick) OnClick(this);
}

TMenuItem* TPopupMenu::AddItem(std::string_view Caption, TNotifyEvent OnClick) {
  auto* I = new TMenuItem(this);
  I->Caption = std::string(Caption);
  I->OnClick = std::move(OnClick);
  FItems.push_back(I);
  return I;
}

void TPopupMenu::Popup(int X, int Y) {
  FPopupPoint = TPoint{X, Y};
  // Point and count are updated before OnPopup runs, so the handler already sees the new values.
  ++FPopupCount;
  if (OnPopup) OnPopup(this);
}

void TPopupMenu::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  FItems.erase(std::remove(FItems.begin(), FItems.end(), AComponent), FItems.end());
  if (AComponent == FPopupComponent) FPopupComponent = nullptr;
}

}  // namespace qv
