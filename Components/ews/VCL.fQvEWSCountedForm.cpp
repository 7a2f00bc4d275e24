#include "Components/ews/VCL.fQvEWSCountedForm.h"

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

namespace {

// The owner's destruction marks everything it owns as being destroyed; a form that
// outlives it must be whole again.
void ClearDestroying(TComponent* C) {
  C->SetComponentStateItem(csDestroying, false);
  for (int I = 0; I < C->ComponentCount(); ++I) ClearDestroying(C->Components(I));
}

}  // namespace

TQvEWSCountedForm::TQvEWSCountedForm(TComponent* AOwner) : TForm(AOwner) {
  // Told before the owner frees its components, so the form can leave it in time.
  if (AOwner) AOwner->FreeNotification(this);
}

int TQvEWSCountedForm::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_acq_rel) + 1; }

int TQvEWSCountedForm::_Release() {
  const int N = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (N == 0) {
    TForm::BeforeDestruction();
    delete this;
  }
  return N;
}

void TQvEWSCountedForm::BeforeDestruction() {
  if (GetRefCount() != 0) throw Exception(Format(SObjRefCountNotZero, ClassName()));
  TForm::BeforeDestruction();
}

void TQvEWSCountedForm::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  if (Operation != opRemove || !AComponent || AComponent != Owner() || GetRefCount() <= 0) return;
  AComponent->RemoveComponent(this);
  ClearDestroying(this);
  if (GetVisible()) Hide();
}

}  // namespace qv
