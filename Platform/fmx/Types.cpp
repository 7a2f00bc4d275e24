/*
 * Keeps both ends of the parent-child link in step, when an object moves and when it is destroyed.
 */
#include "Platform/fmx/Types.h"

#include <algorithm>

namespace qv::fmx {

TFmxObject::TFmxObject(TComponent* AOwner) : TComponent(AOwner) {}

TFmxObject::~TFmxObject() {
  // Children outlive a parent freed first; they only lose it.
  for (TFmxObject* Child : FChildren) Child->FParent = nullptr;
  FChildren.clear();
  if (FParent) {
    auto& Siblings = FParent->FChildren;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    FParent = nullptr;
  }
}

void TFmxObject::SetParent(TFmxObject* AParent) {
  if (AParent == FParent) return;
  // Climbs from the new parent to the root before any link changes, so a refused move leaves the
  // tree intact. With A above B, A.SetParent(B) meets A and throws.
  for (TFmxObject* P = AParent; P; P = P->FParent)
    if (P == this) throw EInvalidOperation("An object cannot be its own parent");
  if (TFmxObject* Old = FParent) {
    auto& Siblings = Old->FChildren;
    Siblings.erase(std::remove(Siblings.begin(), Siblings.end(), this), Siblings.end());
    FParent = nullptr;
    Old->ChildrenChanged();
  }
  if (AParent) {
    AParent->FChildren.push_back(this);
    FParent = AParent;
    AParent->ChildrenChanged();
  }
}

}  // namespace qv::fmx
