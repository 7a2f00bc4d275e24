// Popup menus: items with captions and click handlers. Popping up records where and
// for whom; a menu is not drawn by the back ends, its items are chosen by Click.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"
#include "Platform/vcl/Types.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TMenuItem : public TComponent {
public:
  explicit TMenuItem(TComponent* AOwner) : TComponent(AOwner) {}
  std::string Caption;
  bool Enabled = true;
  TNotifyEvent OnClick;
  /// Runs OnClick when the item is enabled.
  void Click();
};

class TPopupMenu : public TComponent {
public:
  explicit TPopupMenu(TComponent* AOwner) : TComponent(AOwner) {}
  /// A new item owned by the menu, appended.
  TMenuItem* AddItem(std::string_view Caption, TNotifyEvent OnClick = {});
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  [[nodiscard]] TMenuItem* Items(int Index) const { return FItems.at(static_cast<std::size_t>(Index)); }
  [[nodiscard]] TComponent* GetPopupComponent() const noexcept { return FPopupComponent; }
  void SetPopupComponent(TComponent* Value) noexcept { FPopupComponent = Value; }
  /// Pops the menu up at the screen point: records it and runs OnPopup.
  virtual void Popup(int X, int Y);
  [[nodiscard]] TPoint PopupPoint() const noexcept { return FPopupPoint; }
  [[nodiscard]] int PopupCount() const noexcept { return FPopupCount; }
  TNotifyEvent OnPopup;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  std::vector<TMenuItem*> FItems;
  TComponent* FPopupComponent = nullptr;
  TPoint FPopupPoint;
  int FPopupCount = 0;
};

}  // namespace qv
