/*
 * Copies persistent objects by double dispatch, finds metaclasses by name in a locked process-wide
 * registry, and keeps components in an ownership tree. An owner and its components hold raw
 * pointers to each other, so inserting, removing and destroying must update both ends. Changes are
 * announced through Notification, which passes down the tree; components outside a common owner
 * hear of a removal through mutual FFreeNotifies links. Destruction marks the subtree first, then
 * tells linked components, deletes the owned ones and finally leaves the owner.
 */
#include "Platform/rtl/Classes.h"

#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace qv {

namespace {

// Plain registry: a handful to a few hundred classes, looked up rarely. Names are read
// from the metaclass at lookup time, so a name set by later registration still counts.
struct TClassRegistry {
  // Lookups take it shared, registration and removal take it exclusively.
  std::shared_mutex Lock;
  std::vector<TClass> Classes;

  // The caller must already hold Lock in either mode. The scan ignores case and returns the first
  // match, or nullptr.
  TClass FindLocked(std::string_view Name) const noexcept {
    for (TClass C : Classes)
      if (SameText(C->ClassName(), Name)) return C;
    return nullptr;
  }
};

TClassRegistry& ClassRegistry() {
  static auto* R = new TClassRegistry;  // never freed: used by finalizations of other units
  return *R;
}

}  // namespace

// ---------------------------------------------------------------------------
// TPersistent
// ---------------------------------------------------------------------------
void TPersistent::Assign(TPersistent* Source) {
  // The source gets the first say, because it may know how to write itself into the target. With
  // no source there is nobody to ask, so the error is raised at once.
  if (Source) Source->AssignTo(this);
  else AssignError(nullptr);
}

// Reached when the source has no conversion of its own. The error is raised on Dest, so the
// message names this object as the source and Dest as the target.
void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* Source) const {
  std::string SourceName = Source ? Source->ClassName() : std::string("nil");
  throw EConvertError("Cannot assign a " + SourceName + " to a " + ClassName());
}

// Builds the path from the outermost owner inwards by recursion: an owner whose path is "TForm"
// and an object of class TFont give "TForm.TFont". An owner with an empty path adds no dot.
std::string TPersistent::GetNamePath() const {
  std::string Result = ClassName();
  if (TPersistent* O = GetOwner()) {
    std::string S = O->GetNamePath();
    if (!S.empty()) Result = S + "." + Result;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Class registry
// ---------------------------------------------------------------------------
void RegisterClass(TClass AClass) {
  if (!AClass) return;
  auto& R = ClassRegistry();
  std::unique_lock L(R.Lock);
  // Registering the same metaclass again does nothing. This test must come before the name test,
  // which would find the class itself and throw.
  if (std::find(R.Classes.begin(), R.Classes.end(), AClass) != R.Classes.end()) return;
  // FindLocked is used instead of GetClass because the lock is already held, and a shared_mutex
  // must not be locked again by the same thread.
  if (R.FindLocked(AClass->ClassName()))
    throw EComponentError("A class named " + AClass->ClassName() + " already exists");
  R.Classes.push_back(AClass);
}

// Not atomic: when one class is refused, those before it stay registered.
void RegisterClasses(std::initializer_list<TClass> AClasses) {
  for (TClass C : AClasses) RegisterClass(C);
}

void UnRegisterClass(TClass AClass) {
  auto& R = ClassRegistry();
  std::unique_lock L(R.Lock);
  R.Classes.erase(std::remove(R.Classes.begin(), R.Classes.end(), AClass), R.Classes.end());
}

TClass GetClass(std::string_view ClassName) noexcept {
  auto& R = ClassRegistry();
  std::shared_lock L(R.Lock);
  return R.FindLocked(ClassName);
}

TClass FindClass(std::string_view ClassName) {
  TClass C = GetClass(ClassName);
  if (!C) throw EClassNotFound("Class " + std::string(ClassName) + " not found");
  return C;
}

// ---------------------------------------------------------------------------
// TComponent
// ---------------------------------------------------------------------------
TComponent::TComponent(TComponent* AOwner) {
  if (AOwner) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  // Marks the whole subtree before any link is cut, so receivers of the notifications below can
  // see that it is going away. It does nothing if BeforeDestruction has already done so.
  Destroying();
  RemoveFreeNotifications();
  DestroyComponents();
  if (FOwner) {
    // Leaving the owner notifies it and its components; none of that may escape here.
    try {
      FOwner->RemoveComponent(this);
    } catch (...) {
      // Unlinks without notifying, so the owner never keeps a pointer to the destroyed component.
      FOwner->Remove(this);
    }
  }
}

HRESULT TComponent::QueryInterface(const TGUID& IID, void** Obj) {
  return detail::QueryInterfaceOf(this, this, IID, Obj);
}

void TComponent::BeforeDestruction() {
  if (!FComponentState.Contains(csDestroying)) Destroying();
}

void TComponent::Destroying() {
  if (FComponentState.Contains(csDestroying)) return;
  FComponentState.Include(csDestroying);
  for (TComponent* C : FComponents) C->Destroying();
}

void TComponent::SetName(std::string_view NewName) {
  // Compares exactly, so a change of case alone still goes on to be stored.
  if (FName == NewName) return;
  if (!NewName.empty() && !IsValidIdent(NewName))
    throw EComponentError("Component name \"" + std::string(NewName) + "\" is not a valid identifier");
  if (FOwner) FOwner->ValidateRename(this, FName, NewName);
  else ValidateRename(nullptr, FName, NewName);
  FName = NewName;
}

void TComponent::ValidateRename(TComponent* AComponent, std::string_view CurName, std::string_view NewName) {
  // A change of case alone, "Edit1" to "EDIT1", skips the search, which ignores case and would
  // report the component as clashing with itself.
  if (AComponent && !SameText(CurName, NewName) && AComponent->FOwner == this && FindComponent(NewName))
    throw EComponentError("A component named " + std::string(NewName) + " already exists");
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount())
    throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return FComponents[static_cast<std::size_t>(Index)];
}

int TComponent::ComponentIndex() const noexcept {
  if (!FOwner) return -1;
  auto& L = FOwner->FComponents;
  auto It = std::find(L.begin(), L.end(), this);
  return It == L.end() ? -1 : static_cast<int>(It - L.begin());
}

TComponent* TComponent::FindComponent(std::string_view AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* C : FComponents)
    if (SameText(C->FName, AName)) return C;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* AComponent) {
  if (!AComponent) return;
  // Checked before the old owner lets go, so a refused component stays where it was; a
  // check after the move would not see the clash (the component is not ours yet).
  if (AComponent->FOwner != this) {
    TComponent* Clash = FindComponent(AComponent->FName);
    if (Clash && Clash != AComponent)
      throw EComponentError("A component named " + AComponent->FName + " already exists");
  }
  // Also runs when this is already the owner: the component is taken out and then appended, so it
  // moves to the end of the list.
  if (AComponent->FOwner) AComponent->FOwner->RemoveComponent(AComponent);
  ValidateRename(AComponent, "", AComponent->FName);
  Insert(AComponent);
  if (FComponentState.Contains(csDesigning)) AComponent->SetDesigning(true);
  // Sent after the insertion, so the new component is in the list and hears of its own arrival
  // too.
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  if (!AComponent || AComponent->FOwner != this) return;
  // Must precede Remove: the component is still listed and owned while the others drop their
  // references to it.
  Notification(AComponent, opRemove);
  Remove(AComponent);
}

void TComponent::Insert(TComponent* AComponent) {
  FComponents.push_back(AComponent);
  AComponent->FOwner = this;
}

void TComponent::Remove(TComponent* AComponent) noexcept {
  AComponent->FOwner = nullptr;
  auto It = std::find(FComponents.begin(), FComponents.end(), AComponent);
  if (It != FComponents.end()) FComponents.erase(It);
}

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove && AComponent) RemoveFreeNotification(AComponent);
  // A receiver may insert or remove components meanwhile: re-check the index each step.
  int I = ComponentCount() - 1;
  while (I >= 0) {
    FComponents[static_cast<std::size_t>(I)]->Notification(AComponent, Operation);
    --I;
    if (I >= ComponentCount()) I = ComponentCount() - 1;
  }
}

void TComponent::FreeNotification(TComponent* AComponent) {
  if (!AComponent || AComponent == this) return;
  // Components with the same owner need no link, since the owner's Notification reaches both.
  if (!FOwner || AComponent->FOwner != FOwner) {
    Assert(!FComponentState.Contains(csDestroying) && !AComponent->FComponentState.Contains(csDestroying),
           "FreeNotification for a component being destroyed");
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent) == FFreeNotifies.end()) {
      FFreeNotifies.push_back(AComponent);
      // Makes the link mutual, so whichever dies first can clear the other's list. The recursion
      // ends because the call back finds its entry already present.
      AComponent->FreeNotification(this);
    }
  }
  // Set even without a link: DestroyComponents uses it to decide whether the removal must be
  // announced.
  FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveNotification(TComponent* AComponent) noexcept {
  auto It = std::find(FFreeNotifies.begin(), FFreeNotifies.end(), AComponent);
  if (It != FFreeNotifies.end()) FFreeNotifies.erase(It);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  if (!AComponent) return;
  RemoveNotification(AComponent);
  AComponent->RemoveNotification(this);
}

void TComponent::RemoveFreeNotifications() noexcept {
  // Unlink before telling: a receiver that overrides Notification without calling the
  // base would otherwise be told forever.
  while (!FFreeNotifies.empty()) {
    TComponent* C = FFreeNotifies.back();
    FFreeNotifies.pop_back();
    C->RemoveNotification(this);
    try {
      C->Notification(this, opRemove);
    } catch (...) {
      // a destructor never throws; a failing receiver must not stop the others
    }
  }
}

// Takes the last component each time and tests the list afresh, because notifications and
// destructors may change it.
void TComponent::DestroyComponents() noexcept {
  while (!FComponents.empty()) {
    TComponent* C = FComponents.back();
    if (C->FComponentState.Contains(csFreeNotification)) {
      // Others hold it: let this owner's Notification run so they hear of it.
      try {
        RemoveComponent(C);
      } catch (...) {
        Remove(C);
      }
    } else {
      Remove(C);
    }
    try {
      // Called while the object is still whole, before its destructors start to run.
      C->BeforeDestruction();
    } catch (...) {
      // being destroyed with its owner: it cannot refuse
    }
    // Its FOwner is null by now, so the destructor skips the step of leaving its owner.
    delete C;
  }
}

void TComponent::SetComponentStateItem(TComponentStateItem Item, bool Value) noexcept {
  if (Value) FComponentState.Include(Item);
  else FComponentState.Exclude(Item);
}

void TComponent::Loaded() { FComponentState.Exclude(csLoading); }

void TComponent::SetDesigning(bool Value, bool SetChildren) {
  SetComponentStateItem(csDesigning, Value);
  if (SetChildren)
    for (TComponent* C : FComponents) C->SetDesigning(Value, true);
}

}  // namespace qv
