#include "Components/common/uQvObjects.h"

#include "Components/common/uQvCommonStartup_Impl.h"

#include <string>

namespace qv {

// Makes QueryInterface answer for IQvObject.
void detail::QvObjectsUnitInit() { RegisterInterfaces<IQvObject, IQvObjectEx>(); }

namespace {
[[noreturn]] void RaiseStillReferenced(int Count) {
  throw EInvalidOperation("Object is still referenced (" + std::to_string(Count) + ")");
}
}  // namespace

// A counted object freed by hand while references remain would be freed a second time by
// the last release; refuse before anything is destroyed.
void TQvObject::BeforeDestruction() {
  if (GetAutoDestroy() && GetRefCount() > 0) RaiseStillReferenced(GetRefCount());
  TInterfacedObject::BeforeDestruction();
}

void TQvObjectEx::Assign(TQvObjectEx* Source) {
  if (Source) {
    Source->AssignTo(this);
    return;
  }
  throw EConvertError("Cannot assign a nil to a " + ClassName());
}

void TQvObjectEx::AssignTo(TQvObjectEx* Dest) {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + (Dest ? Dest->ClassName() : std::string("nil")));
}

TQvComponent::TQvComponent(TComponent* AOwner) : TComponent(AOwner) {}

HRESULT TQvComponent::QueryInterface(const TGUID& IID, void** Obj) {
  return detail::QueryInterfaceOf(this, this, IID, Obj);
}

int TQvComponent::_AddRef() { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int TQvComponent::_Release() {
  int N = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (N == 0 && GetAutoDestroy()) delete this;
  return N;
}

void TQvComponent::BeforeDestruction() {
  if (GetAutoDestroy() && GetRefCount() > 0) RaiseStillReferenced(GetRefCount());
  TComponent::BeforeDestruction();
}

}  // namespace qv
