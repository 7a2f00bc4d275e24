/*
 * Keeps named values and object references in a list that threads share, each entry found by name
 * and scope number. The named operations take one shared lock; lookups go through Find and
 * additions through Append, which both rely on the caller holding it. An entry is either a plain
 * value or an object reference, and the list's setters refuse to turn one kind into the other.
 * Start-up builds the lock before the global list, and shut-down takes them down in reverse.
 */
#include "Components/ipc/uQvGlobalVars.h"

#include "Components/common/uQvSync.h"
#include "Components/ipc/uQvIPCStartup_Impl.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

TQvVarList* QvGlobalVars = nullptr;

namespace {

// Shared by every list; lives from unit start-up to shut-down, around QvGlobalVars.
TQvCriticalSection* GLock = nullptr;

TQvCriticalSection& SharedLock() {
  // A list made outside the unit's lifetime (a host's own) still gets a lock.
  static TQvCriticalSection Fallback;
  return GLock ? *GLock : Fallback;
}

class TListLock {
public:
  // The section is picked once, at construction, so Leave goes to the one that Enter took even if
  // GLock changes in between.
  TListLock() : FLock(SharedLock()) { FLock.Enter(); }
  ~TListLock() { FLock.Leave(); }
  TListLock(const TListLock&) = delete;
  TListLock& operator=(const TListLock&) = delete;

private:
  TQvCriticalSection& FLock;
};

[[noreturn]] void RaiseMissing(std::string_view AVarName) {
  RaiseFmt<Exception>("There is no global value \"%s\".", AVarName);
}
[[noreturn]] void RaiseIsObject(std::string_view AVarName) {
  RaiseFmt<Exception>("The global variable \"%s\" is an object variable!", AVarName);
}
[[noreturn]] void RaiseNotObject(std::string_view AVarName) {
  RaiseFmt<Exception>("The global variable \"%s\" is not an object variable!", AVarName);
}

}  // namespace

// TQvVarItem

bool TQvVarItem::IsClear() const noexcept { return VarIsEmpty(FValue) || VarIsNull(FValue); }

// Dropping the reference together with the flag keeps an entry from being both kinds at once; the
// old object is not freed.
void TQvVarItem::SetValue(const Variant& AValue) {
  FValue = AValue;
  FObject = nullptr;
  FIsObject = false;
}

std::string TQvVarItem::GetAsString() const { return IsClear() ? std::string() : FValue.AsString(); }
// Empty and Null read as 0 here and never reach the Variant conversion.
Integer TQvVarItem::GetAsInteger() const { return IsClear() ? 0 : FValue.AsInteger(); }
bool TQvVarItem::GetAsBoolean() const { return IsClear() ? false : FValue.AsBoolean(); }
Double TQvVarItem::GetAsFloat() const { return IsClear() ? 0.0 : FValue.AsDouble(); }
TDateTime TQvVarItem::GetAsDateTime() const { return IsClear() ? TDateTime(0.0) : FValue.AsDateTime(); }

TObject* TQvVarItem::GetAsObject() const {
  if (!FIsObject) RaiseFmt<Exception>("The global variable \"%s\" does not reference an object!", FName);
  return FObject;
}

void TQvVarItem::SetAsObject(TObject* AValue) noexcept {
  FValue = Null();
  FObject = AValue;
  FIsObject = true;
}

// TQvVarList

TQvVarList::~TQvVarList() = default;

// The scan runs backwards so that the newest match wins. The scope must match exactly: a name
// stored only under scope 0 is not found for scope 7.
TQvVarItem* TQvVarList::Find(std::string_view AVarName, std::uint32_t AThreadID) const noexcept {
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It)
    if ((*It)->GetThreadID() == AThreadID && SameText((*It)->GetName(), AVarName)) return It->get();
  return nullptr;
}

TQvVarItem* TQvVarList::Append(std::string_view AVarName, std::uint32_t AThreadID) {
  FItems.push_back(std::make_unique<TQvVarItem>(AThreadID, AVarName));
  return FItems.back().get();
}

// goCreate makes a plain entry holding Null, so GetObject on that name raises until the entry is
// given an object. The list keeps ownership, and RemoveValue or Clear ends the returned pointer's
// life.
TQvVarItem* TQvVarList::VarByName(std::string_view AVarName, std::uint32_t AThreadID, TQvVarGetOption AGetOption) {
  TListLock Guard;
  if (TQvVarItem* Item = Find(AVarName, AThreadID)) return Item;
  switch (AGetOption) {
    case goNone: return nullptr;
    case goCreate: return Append(AVarName, AThreadID);
    case goRaise: RaiseMissing(AVarName);
  }
  return nullptr;
}

Variant TQvVarList::GetValue(std::string_view AVarName, std::uint32_t AThreadID, TQvVarGetOption AGetOption) {
  TListLock Guard;
  TQvVarItem* Item = Find(AVarName, AThreadID);
  if (Item && Item->GetIsObject()) RaiseIsObject(AVarName);
  // Null is a value and is returned; only Empty counts as missing. For an Empty entry goRaise
  // raises, and goCreate appends a second entry that later lookups find first.
  if (Item && !VarIsEmpty(Item->GetValue())) return Item->GetValue();
  switch (AGetOption) {
    case goNone: break;
    case goCreate: Append(AVarName, AThreadID); break;
    case goRaise: RaiseMissing(AVarName);
  }
  return Null();
}

void TQvVarList::SetValue(std::string_view AVarName, const Variant& AValue, std::uint32_t AThreadID) {
  TListLock Guard;
  TQvVarItem* Item = Find(AVarName, AThreadID);
  // Checked before any write, so a refused call leaves the entry as it was. RemoveValue must come
  // first to change the kind.
  if (Item && Item->GetIsObject()) RaiseIsObject(AVarName);
  if (!Item) Item = Append(AVarName, AThreadID);
  Item->SetValue(AValue);
}

TObject* TQvVarList::GetObject(std::string_view AVarName, std::uint32_t AThreadID, TQvVarGetOption AGetOption) {
  TListLock Guard;
  if (TQvVarItem* Item = Find(AVarName, AThreadID)) {
    if (!Item->GetIsObject()) RaiseNotObject(AVarName);
    return Item->GetAsObject();
  }
  switch (AGetOption) {
    case goNone: break;
    // Marked as an object at once: a fresh entry is plain, and a later SetObject would refuse it.
    case goCreate: Append(AVarName, AThreadID)->SetAsObject(nullptr); break;
    case goRaise: RaiseMissing(AVarName);
  }
  return nullptr;
}

void TQvVarList::SetObject(std::string_view AVarName, TObject* AObject, std::uint32_t AThreadID) {
  TListLock Guard;
  TQvVarItem* Item = Find(AVarName, AThreadID);
  if (Item && !Item->GetIsObject()) RaiseNotObject(AVarName);
  if (!Item) Item = Append(AVarName, AThreadID);
  Item->SetAsObject(AObject);
}

void TQvVarList::RemoveValue(std::string_view AVarName, std::uint32_t AThreadID) {
  TListLock Guard;
  std::erase_if(FItems, [&](const std::unique_ptr<TQvVarItem>& I) {
    return I->GetThreadID() == AThreadID && SameText(I->GetName(), AVarName);
  });
}

void TQvVarList::Clear() {
  TListLock Guard;
  FItems.clear();
}

void TQvVarList::Clear(std::uint32_t AThreadID) {
  TListLock Guard;
  std::erase_if(FItems, [&](const std::unique_ptr<TQvVarItem>& I) { return I->GetThreadID() == AThreadID; });
}

void TQvVarList::Lock() { SharedLock().Enter(); }
void TQvVarList::Unlock() { SharedLock().Leave(); }

TQvVarItem* TQvVarList::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) RaiseFmt<EListError>("List index out of bounds (%d)", AIndex);
  return FItems[static_cast<std::size_t>(AIndex)].get();
}

namespace detail {

void QvGlobalVarsUnitInit() {
  GLock = new TQvCriticalSection();
  QvGlobalVars = new TQvVarList();
}

void QvGlobalVarsUnitFinal() {
  delete QvGlobalVars;
  QvGlobalVars = nullptr;
  delete GLock;
  // From here on SharedLock hands out its fallback section.
  GLock = nullptr;
}

}  // namespace detail

}  // namespace qv
