// The JSON node classes, the document, the tree builder and the writer.
#include "Components/xml/json/uQvJSON.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/json/uQvJSON_Impl.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/uQvXMLStartup_Impl.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>
#include <string>
#include <vector>

namespace qv {

// The reader's GUIDs are shared with the SAX handlers, whose unit registers them.
void detail::QvJSONUnitInit() {
  RegisterInterfaces<IQvJSONLocator, IQvJSONBase, IQvJSONSimpleType, IQvJSONMember, IQvJSONObject, IQvJSONArray,
                     IQvJSONDocument>();
}

namespace {
// The size of a node of that kind (at least what the base class takes).
std::size_t NodeSize(TQvJSONBase::TNodeKind AKind) noexcept {
  // DestroyObjects runs a pooled node's destructor by hand and then returns its block with this
  // size, so the size must fit the class that was allocated. A new node kind needs a case here, or
  // it would be freed with the size of the base class.
  switch (AKind) {
    case TQvJSONBase::nkSimple: return sizeof(TQvJSONSimpleType);
    case TQvJSONBase::nkMember: return sizeof(TQvJSONMember);
    case TQvJSONBase::nkObject: return sizeof(TQvJSONObject);
    case TQvJSONBase::nkArray: return sizeof(TQvJSONArray);
    case TQvJSONBase::nkDocument: return sizeof(TQvJSONDocument);
    case TQvJSONBase::nkBase: break;
  }
  return sizeof(TQvJSONBase);
}

[[noreturn]] void RaiseIndex(int AIndex) {
  throw EListError(Format("List index out of bounds (%d)", AIndex));
}

// Reports the reader's default nesting limit, which the writer applies too.
[[noreturn]] void RaiseTooDeep() {
  throw EQvJSONParseError(_cQvJSONTooDeep, cQvJSONDefaultMaxDepth, cQvJSONErrNotWellFormed);
}

inline void AppendIndent(detail::TQvJSONWriter& AOut, int ADepth) { AOut.Indent(ADepth); }

// An object's members or an array's elements between their brackets, one after the other
// separated by ", "; formatted, the opening line of an object keeps its trailing space.
// The bracket is a template argument so each kind keeps its own tight loop.
template <char AOpen>
void WriteContainer(const detail::TQvJSONNodeVec& AChildren, detail::TQvJSONWriter& AOut, bool AFormatted,
                    int ADepth, bool AAddLeadingSpace) {
  static_assert(AOpen == '{' || AOpen == '[');
  // A tree built through the Add methods has not passed the reader's depth check, so the recursion
  // is limited here. Depth starts at 0 and grows by one per container; a member hands its own
  // depth on to its value and so does not count.
  if (ADepth >= cQvJSONDefaultMaxDepth) RaiseTooDeep();
  if (AFormatted) {
    if (AAddLeadingSpace) AppendIndent(AOut, ADepth);
    if constexpr (AOpen == '{') AOut.Lit("{ \r\n");
    else AOut.Lit("[\r\n");
  } else {
    AOut.Put(AOpen);
  }
  const std::size_t N = AChildren.size();
  for (std::size_t I = 0; I < N; ++I) {
    // Just the first child asks for the indent. The later ones follow the ", " on the same line,
    // so a formatted object has one line for its members, not one line per member.
    AChildren[I]->WriteJSON(AOut, AFormatted, ADepth + 1, I == 0);
    if (I + 1 < N) AOut.Lit(", ");
  }
  if (AFormatted) {
    AOut.Lit("\r\n");
    AppendIndent(AOut, ADepth);
  }
  AOut.Put(AOpen == '{' ? '}' : ']');
}

// A null interface fails the cast too and raises the same exception.
TQvJSONBase* NodeOf(IInterface* AIntf) {
  auto* N = dynamic_cast<TQvJSONBase*>(AIntf);
  if (!N) throw EInvalidCast("Invalid class typecast");
  return N;
}

// Null stays null, so optional results such as a search without a hit pass through.
template <class I>
IRef<I> AsIntf(TQvJSONBase* N) {
  return IRef<I>(N ? dynamic_cast<I*>(N) : nullptr);
}
}  // namespace

// ---------------------------------------------------------------------------
// TQvJSONBase
// ---------------------------------------------------------------------------
namespace {
// Set by operator new for the constructor that runs right after it.
[[gnu::tls_model("initial-exec")]] thread_local bool GLastNewPooled = false;
}  // namespace

// Tells the base constructor, through the thread's flag, that this block came from the pool. The
// flag belongs to the next node constructed on the thread, so a constructor argument must not
// create another node: that one would take the flag.
void* TQvJSONBase::operator new(std::size_t ASize) {
  void* P = detail::QvJSONPoolAlloc(ASize);
  GLastNewPooled = true;
  return P;
}

// Also counts the reference on the arena, and the document's destructor reads that count to learn
// whether someone outside still holds a node. Owners bypass this method and write FRefCount
// directly, or every child in a tree would look externally held.
int TQvJSONBase::_AddRef() {
  if (FPooled)
    if (detail::TQvJSONArena* A = detail::QvJSONArenaOf(this)) A->AddExternalRef(1);
  return TInterfacedObject::_AddRef();
}

int TQvJSONBase::_Release() {
  // Before the inherited call, which may destroy this node; after it neither FPooled nor the block
  // could be read.
  if (FPooled)
    if (detail::TQvJSONArena* A = detail::QvJSONArenaOf(this)) A->AddExternalRef(-1);
  return TInterfacedObject::_Release();
}

TQvJSONBase::TQvJSONBase(TQvJSONBase* AOwner, TNodeKind AKind)
    : FOwner(AOwner), FNodeKind(AKind), FPooled(GLastNewPooled) {
  GLastNewPooled = false;  // a node on the stack or in a member is not pooled
  // The owner controls the life of an owned node, so the count must not destroy it. InsertObject
  // is virtual and runs while this object is still just its base part. FNodeKind is already set by
  // then, which the check in TQvJSONObject::InsertObject depends on.
  if (AOwner) {
    FAutoDestroy = false;
    AOwner->InsertObject(this);
  }
}

// The children go first, then the node leaves its owner's list. FOwner is cleared before the call
// so that nothing reached from RemoveObject finds the link again.
TQvJSONBase::~TQvJSONBase() {
  DestroyObjects();
  if (FOwner) {
    TQvJSONBase* O = FOwner;
    FOwner = nullptr;
    O->RemoveObject(this);
  }
}

// Lists the child and takes the owner's reference; the child's FOwner is set by whoever creates
// it. TQvJSONMember and TQvJSONObject extend this step, and TQvJSONHandler::Attach repeats it by
// hand for loads.
void TQvJSONBase::InsertObject(TQvJSONBase* AChild) {
  Touch();
  FObjects.push_back(AChild);
  // The owner's reference. A tree belongs to one thread, so no locked increment.
  AChild->FRefCount.store(AChild->FRefCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void TQvJSONBase::RemoveObject(TQvJSONBase* AChild) {
  // The owner's reference is given back just when the child was really in the list, so a second
  // removal does no harm to the count.
  if (FObjects.Remove(AChild)) AChild->ReleaseOwnerRef();
}

void TQvJSONBase::DestroyObjects() {
  // A node frees the children it owns (an array without owner only lists references).
  // A child that only its owner references dies at once, without the list and count
  // bookkeeping of FreeObject, and pooled blocks go back a chunk at a time; one
  // referenced from outside is detached and left to its last reference. The walk keeps
  // its own list instead of recursing through the destructors, so a tree of any depth
  // can go: a dying node hands its children to the list first and dies without any.
  if (FObjects.empty()) return;
  detail::TQvJSONPoolBatch Batch;
  std::vector<TQvJSONBase*> Dying;
  auto Detach = [&Dying](TQvJSONBase* AParent) {
    for (TQvJSONBase* C : AParent->FObjects) {
      // A list may name nodes that belong to another parent; those are left as they are.
      if (C->FOwner != AParent) continue;
      // Without this the child's destructor would call RemoveObject on a parent whose list is
      // being walked.
      C->FOwner = nullptr;
      // A count of 1 is the owner's own reference; more means an interface reference outside.
      if (C->FRefCount.load(std::memory_order_relaxed) <= 1) {
        Dying.push_back(C);
      } else {
        // Set before the owner's reference goes, so that the last outside reference will destroy
        // the node.
        C->SetAutoDestroy(true);
        C->ReleaseOwnerRef();
      }
    }
    AParent->FObjects.clear();
  };
  // Popping from the back frees the last child's subtree first, as before.
  Detach(this);
  // With members a and b, each holding a value, the list starts as a, b. Taking b adds its value,
  // so the order of death is b, b's value, a, a's value.
  while (!Dying.empty()) {
    TQvJSONBase* C = Dying.back();
    Dying.pop_back();
    // Empties C before it dies, so DestroyObjects in its destructor returns at once instead of
    // recursing.
    Detach(C);
    if (C->FPooled) {
      // Read before the destructor runs, as the kind is gone afterwards.
      const std::size_t Size = NodeSize(C->FNodeKind);
      C->~TQvJSONBase();
      Batch.Free(C, Size);
    } else {
      delete C;
    }
  }
}

// Unlinks the node, then destroys it unless someone else holds it. An owned node has auto-destroy
// off, so giving up the owner's reference does not delete it midway and the count below shows
// outside references alone. With such references the node lives on until the last is released;
// without them the caller's pointer is dead on return.
void TQvJSONBase::FreeObject() {
  if (FOwner) {
    TQvJSONBase* O = FOwner;
    FOwner = nullptr;
    O->RemoveObject(this);
  }
  if (GetRefCount() > 0)
    SetAutoDestroy(true);
  else
    delete this;
}

// Starts at the node itself and follows the owners. A detached tree has no document, and this
// raises instead of returning null.
TQvJSONDocument* TQvJSONBase::GetDocument() {
  for (TQvJSONBase* N = this; N; N = N->FOwner)
    if (N->FNodeKind == nkDocument) return static_cast<TQvJSONDocument*>(N);
  throw EInvalidCast("Invalid class typecast");
}

// Always throws, which is why the accessors below that have a result need no return statement.
void TQvJSONBase::NotSupported(std::string_view AMethod) const {
  throw EQvJSONException(_cQvJSONMethodNotSupported, ClassName(), std::string(AMethod), cQvJSONErrMethodNotSupported);
}

std::string TQvJSONBase::GetAsJSON() {
  std::string R;
  WriteJSON(R, false, 0, false);
  return R;
}

std::string TQvJSONBase::GetFormattedJSON() {
  std::string R;
  WriteJSON(R, true, 0, false);
  return R;
}

detail::TQvJSONArena* TQvJSONBase::LoadArena() noexcept {
  // A document builds its tree in its own arena; other nodes take shared chunks.
  return FNodeKind == nkDocument ? static_cast<TQvJSONDocument*>(this)->FArena.get() : nullptr;
}

// Empty text just removes the children. Otherwise the place of the new content depends on this
// node: a document gets a new root, an array gets a further element, and an object gets a new
// value for its last added member. StartContainer and AddValue decide this.
void TQvJSONBase::SetAsJSON(std::string_view AValue) {
  if (AValue.empty()) {
    DestroyObjects();
    return;
  }
  TQvJSONReader Reader;
  // Must be in force before parsing, since the nodes are allocated during ParseBuffer; a null
  // arena leaves them in shared chunks.
  detail::TQvJSONArenaScope Scope(LoadArena());
  TQvJSONHandler Handler(&Reader, this);
  // The handler lives on the stack, while the two references below count it. Without this,
  // dropping the last one would delete a stack object.
  Handler.SetAutoDestroy(false);
  Reader.SetContentHandler(IRef<IQvJSONContentHandler>(&Handler));
  Reader.SetErrorHandler(IRef<IQvJSONErrorHandler>(&Handler));
  // Declared after Handler and Reader, so it runs before either is destroyed, on an exception as
  // well. Reader outlives Handler and would otherwise still refer to it while being destroyed.
  struct TReset {
    TQvJSONReader& R;
    ~TReset() {
      R.SetContentHandler(nullptr);
      R.SetErrorHandler(nullptr);
    }
  } Reset{Reader};
  Reader.ParseBuffer(AValue.data(), static_cast<Cardinal>(AValue.size()), 65001, "");
}

// Follows the same steps as SetAsJSON, with a reader class chosen at run time, hence on the heap.
// A stream of size 0 clears the node instead of raising a syntax error.
void TQvJSONBase::LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) {
  if (AStream->GetSize() == 0) {
    DestroyObjects();
    return;
  }
  std::unique_ptr<TQvJSONReader> Reader(AIsUrlFormEncoded ? new TQvFormURLEncodedJSONReader : new TQvJSONReader);
  detail::TQvJSONArenaScope Scope(LoadArena());
  TQvJSONHandler Handler(Reader.get(), this);
  Handler.SetAutoDestroy(false);
  Reader->SetContentHandler(IRef<IQvJSONContentHandler>(&Handler));
  Reader->SetErrorHandler(IRef<IQvJSONErrorHandler>(&Handler));
  // Takes the handler out of the reader before either dies, as in SetAsJSON.
  struct TReset {
    TQvJSONReader& R;
    ~TReset() {
      R.SetContentHandler(nullptr);
      R.SetErrorHandler(nullptr);
    }
  } Reset{*Reader};
  Reader->ParseStream(AStream, ACodePage, "");
}

void TQvJSONBase::LoadFromStream(TStream* AStream) {
  const Cardinal CP = QvGetCodePage(*AStream);
  // A detected code page of 0 is taken to mean UTF-8.
  LoadFromStream(AStream, static_cast<Word>(CP == 0 ? 65001 : CP), false);
}

// Writes UTF-16 little-endian (code page 1200) and puts no byte order mark in front.
// TQvJSONDocument::SaveToStream is the way to choose the encoding.
void TQvJSONBase::WriteToStream(TStream* AStream, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
  std::string Text;
  WriteJSON(Text, AFormatted, ADepth, AAddLeadingSpace);
  const RawByteString W = TQvEncoding::ConvertW(Text, 1200);
  if (!W.empty()) AStream->WriteBuffer(W.data(), static_cast<Int64>(W.size()));
}

// Passes the call on to the children in list order, adding neither brackets nor separators; the
// node classes with a syntax of their own override it.
void TQvJSONBase::WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
  for (TQvJSONBase* C : FObjects) C->WriteJSON(AOut, AFormatted, ADepth, AAddLeadingSpace);
}

// The base refuses all of these, so a node class overrides just what it supports. The text is the
// public name a caller knows: GetValueObj reports "GetValue".
std::string TQvJSONBase::GetName() { NotSupported("GetName"); }
void TQvJSONBase::SetName(std::string_view) { NotSupported("SetName"); }
TQvJSONBase* TQvJSONBase::GetValueObj() { NotSupported("GetValue"); }
void TQvJSONBase::SetValue(TQvJSONBase*) { NotSupported("SetValue"); }
bool TQvJSONBase::GetAsBoolean() { NotSupported("GetAsBoolean"); }
double TQvJSONBase::GetAsDouble() { NotSupported("GetAsDouble"); }
int TQvJSONBase::GetAsInteger() { NotSupported("GetAsInteger"); }
Int64 TQvJSONBase::GetAsLargeInt() { NotSupported("GetAsLargeInt"); }
std::string TQvJSONBase::GetAsString() { NotSupported("GetAsString"); }
Variant TQvJSONBase::GetAsVariant() { NotSupported("GetAsVariant"); }
TValue TQvJSONBase::GetAsValue() { NotSupported("GetAsValue"); }
TQvJSONObject* TQvJSONBase::GetAsObjectObj() { NotSupported("GetAsObject"); }
TQvJSONArray* TQvJSONBase::GetAsArrayObj() { NotSupported("GetAsArray"); }
void TQvJSONBase::SetAsBoolean(bool) { NotSupported("SetAsBoolean"); }
void TQvJSONBase::SetAsDouble(double) { NotSupported("SetAsDouble"); }
void TQvJSONBase::SetAsInteger(int) { NotSupported("SetAsInteger"); }
void TQvJSONBase::SetAsString(std::string_view) { NotSupported("SetAsString"); }
void TQvJSONBase::SetAsLargeInt(Int64) { NotSupported("SetAsLargeInt"); }
void TQvJSONBase::SetAsVariant(const Variant&) { NotSupported("SetAsVariant"); }
void TQvJSONBase::SetAsValue(const TValue&) { NotSupported("SetAsValue"); }
int TQvJSONBase::Count() { NotSupported("Count"); }
TQvJSONBase* TQvJSONBase::Item(int) { NotSupported("Item"); }
TQvJSONBase* TQvJSONBase::AddValueObj(TQvJSONDataType) { NotSupported("AddValue"); }
TQvJSONBase* TQvJSONBase::AddValueObj(TQvJSONDataType, std::string_view) { NotSupported("AddValue"); }
TQvJSONBase* TQvJSONBase::AddValueObj(const Variant&) { NotSupported("AddValue"); }
void TQvJSONBase::RemoveValueObj(TQvJSONBase*) { NotSupported("RemoveValue"); }
void TQvJSONBase::DeleteValue(int) { NotSupported("DeleteValue"); }
TQvJSONMember* TQvJSONBase::AddMemberObj(std::string_view) { NotSupported("AddMember"); }
TQvJSONMember* TQvJSONBase::AddMemberObj(std::string_view, TQvJSONDataType) { NotSupported("AddMember"); }
TQvJSONMember* TQvJSONBase::AddMemberObj(std::string_view, TQvJSONDataType, std::string_view) {
  NotSupported("AddMember");
}
TQvJSONMember* TQvJSONBase::AddMemberObj(std::string_view, const Variant&) { NotSupported("AddMember"); }
void TQvJSONBase::DeleteMember(int) { NotSupported("DeleteMember"); }
void TQvJSONBase::RemoveMemberObj(TQvJSONMember*) { NotSupported("RemoveMember"); }
TQvJSONMember* TQvJSONBase::FindMemberObj(std::string_view, bool) { NotSupported("FindMember"); }
TQvJSONMember* TQvJSONBase::GetMemberObj(std::string_view, TQvJDOCSelectOptions) { NotSupported("Member"); }

// The interface getters wrap the methods that return plain node pointers, so overriding the
// pointer version is enough for a class to change both.
IRef<IQvJSONObject> TQvJSONBase::GetAsObject() { return AsIntf<IQvJSONObject>(GetAsObjectObj()); }
IRef<IQvJSONArray> TQvJSONBase::GetAsArray() { return AsIntf<IQvJSONArray>(GetAsArrayObj()); }
IRef<IQvJSONBase> TQvJSONBase::GetValue() { return AsIntf<IQvJSONBase>(GetValueObj()); }
IRef<IQvJSONMember> TQvJSONBase::GetMember(std::string_view AName) {
  // Without options a missing member is created, so this lookup can change the tree. FindMember
  // and HasMember do not add anything.
  return AsIntf<IQvJSONMember>(GetMemberObj(AName, {jsoCreate}));
}
IRef<IQvJSONBase> TQvJSONBase::GetItem(int AIndex) { return AsIntf<IQvJSONBase>(Item(AIndex)); }
IRef<IQvJSONMember> TQvJSONBase::FindMember(std::string_view AName, bool ACaseInsensitive) {
  return AsIntf<IQvJSONMember>(FindMemberObj(AName, ACaseInsensitive));
}
bool TQvJSONBase::HasMember(std::string_view AName, bool ACaseInsensitive) {
  // A node class without FindMemberObj raises here; it does not answer false.
  return FindMemberObj(AName, ACaseInsensitive) != nullptr;
}
IRef<IQvJSONMember> TQvJSONBase::GetMember(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) {
  return AsIntf<IQvJSONMember>(GetMemberObj(AName, ASelectOptions));
}

// ---------------------------------------------------------------------------
// TQvJSONSimpleType
// ---------------------------------------------------------------------------
TQvJSONSimpleType::TQvJSONSimpleType(TQvJSONBase* AOwner) : TQvJSONBase(AOwner, nkSimple) {}

// A node without a Variant reads as null through one shared constant, which saves an allocation
// per node.
const Variant& TQvJSONSimpleType::Value() const noexcept {
  static const Variant cNull = Null();
  return FValue ? *FValue : cNull;
}

// A value is held either as text or as a Variant, and FIsText says which; this switches to the
// Variant. The Variant is allocated on the ordinary heap, so a tree holding one needs its
// destructors and cannot simply drop its arena's chunks. AValue is the method's own copy, so
// clearing the text first cannot damage it.
void TQvJSONSimpleType::SetVariant(Variant AValue, TQvJSONDataType AType) {
  Touch();
  FIsText = false;
  FText.clear();
  if (FValue)
    *FValue = std::move(AValue);
  else
    FValue = std::make_unique<Variant>(std::move(AValue));
  FJSONType = AType;
}

// While the value is text it comes back as a string Variant whatever its JSON type, so a loaded
// number 12 gives "12". The typed getters below convert from that at each call and store nothing.
Variant TQvJSONSimpleType::GetAsVariant() { return FIsText ? Variant(std::string(FText.View())) : Value(); }
bool TQvJSONSimpleType::GetAsBoolean() { return QvVarToBool(GetAsVariant(), false, false); }
double TQvJSONSimpleType::GetAsDouble() { return QvVarToDouble(GetAsVariant(), 0.0, false); }
int TQvJSONSimpleType::GetAsInteger() { return QvVarToInt(GetAsVariant(), 0, false); }
Int64 TQvJSONSimpleType::GetAsLargeInt() { return QvVarToInt64(GetAsVariant(), 0, false); }

std::string TQvJSONSimpleType::GetAsString() {
  if (FIsText) return std::string(FText.View());
  const Variant& V = Value();
  // A string held in the Variant is returned as it is, before the JSON type is looked at.
  if (VarIsStr(V)) return VarToStr(V);
  switch (FJSONType) {
    case jdtNull:
      return {};
    case jdtString:
      // Kind 5 is a date-time: SetAsVariant files dates under jdtString, and they need the
      // library's own text form here.
      return detail::QvJSONVarMainKind(V) == 5 ? QvVarToStr(V, "", false) : VarToStr(V);
    case jdtNumber:
      return QvVarToJSON(V);
    case jdtBoolean:
      return QvVarToBool(V, false, false) ? "true" : "false";
    default:
      throw EQvJSONException(std::string(_cQvJSONUnexpectedType), cQvJSONErrUnexpectedType);
  }
}

void TQvJSONSimpleType::SetAsBoolean(bool AValue) { SetVariant(Variant(AValue), jdtBoolean); }
void TQvJSONSimpleType::SetAsDouble(double AValue) { SetVariant(Variant(AValue), jdtNumber); }
void TQvJSONSimpleType::SetAsInteger(int AValue) { SetVariant(Variant(AValue), jdtNumber); }
void TQvJSONSimpleType::SetAsString(std::string_view AValue) { SetText(AValue, jdtString); }
void TQvJSONSimpleType::SetAsLargeInt(Int64 AValue) {
  SetVariant(Variant(static_cast<long long>(AValue)), jdtNumber);
}
// The kind of the Variant sets the JSON type. Dates (5) become strings because JSON has no date
// type. Kinds 0 and 6 reach the default: the value is kept, but it is written as null.
void TQvJSONSimpleType::SetAsVariant(const Variant& AValue) {
  switch (detail::QvJSONVarMainKind(AValue)) {
    case 1: case 2: SetVariant(AValue, jdtNumber); break;
    case 3: case 5: SetVariant(AValue, jdtString); break;
    case 4: SetVariant(AValue, jdtBoolean); break;
    default: SetVariant(AValue, jdtNull); break;
  }
}

void TQvJSONSimpleType::WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
  if (AFormatted && AAddLeadingSpace) AppendIndent(AOut, ADepth);
  if (FIsText) {
    switch (FJSONType) {
      case jdtNull:
        AOut.Lit("null");
        return;
      case jdtString:
        AOut.Put('"');
        // FText holds decoded characters, so they are escaped again on the way out.
        AOut.Escaped(FText.View());
        AOut.Put('"');
        return;
      case jdtNumber:
      case jdtBoolean:
        // Written back character for character, so a loaded 1.50 stays 1.50 and does not pass
        // through a double.
        AOut.Put(FText.View());
        return;
      default:
        throw EQvJSONException(std::string(_cQvJSONUnexpectedType), cQvJSONErrUnexpectedType);
    }
  }
  const Variant& V = Value();
  // A string under a number or Boolean type is written without quotes and unchecked, so whoever
  // sets that type must supply text that is valid there.
  const bool HoldsStr = VarIsStr(V);
  switch (FJSONType) {
    case jdtNull:
      AOut.Lit("null");
      return;
    case jdtString:
      AOut.Put('"');
      AOut.Escaped(detail::QvJSONVarMainKind(V) == 5 ? QvVarToStr(V, "", false) : VarToStr(V));
      AOut.Put('"');
      return;
    case jdtNumber:
      AOut.Put(HoldsStr ? VarToStr(V) : QvVarToJSON(V));
      return;
    case jdtBoolean:
      if (HoldsStr)
        AOut.Put(VarToStr(V));
      else
        AOut.Put(QvVarToBool(V, false, false) ? "true" : "false");
      return;
    default:
      throw EQvJSONException(std::string(_cQvJSONUnexpectedType), cQvJSONErrUnexpectedType);
  }
}

// ---------------------------------------------------------------------------
// TQvJSONMember
// ---------------------------------------------------------------------------
TQvJSONMember::TQvJSONMember(TQvJSONBase* AOwner) : TQvJSONBase(AOwner, nkMember) {}

// The newest child becomes the member's value. Node constructors arrive here through their owner,
// so creating a node with this member as owner is enough to set FValue.
void TQvJSONMember::InsertObject(TQvJSONBase* AChild) {
  TQvJSONBase::InsertObject(AChild);
  FValue = AChild;
}

void TQvJSONMember::RemoveObject(TQvJSONBase* AChild) {
  TQvJSONBase::RemoveObject(AChild);
  // After the current value leaves, the last child still in the list takes its place, or none.
  if (FValue == AChild) FValue = FObjects.empty() ? nullptr : FObjects.back();
}

// Replaces the value: the old one is freed if this member owns it, and the new node links itself
// through InsertObject. For the simple types AValueType just selects the class; the node does not
// learn the type, so the caller has to set it with the value.
TQvJSONBase* TQvJSONMember::CreateValueObj(TQvJSONDataType AValueType) {
  if (FValue && FValue->GetOwner() == this) FValue->FreeObject();
  FValue = nullptr;
  switch (AValueType) {
    case jdtObject: return new TQvJSONObject(this);
    case jdtArray: return new TQvJSONArray(this);
    default: return new TQvJSONSimpleType(this);
  }
}

// The gate for the scalar accessors: a missing value, an object or an array raises under the name
// of the method that was called.
TQvJSONBase* TQvJSONMember::SimpleValue(std::string_view AMethod) {
  if (!FValue || FValue->NodeKind() != nkSimple) NotSupported(AMethod);
  return FValue;
}

TQvJSONBase* TQvJSONMember::SimpleValueFor(TQvJSONDataType AType, std::string_view AMethod) {
  // A setter may fill a member that has no value yet. An existing object or array is not replaced;
  // the call below raises for it.
  if (!FValue) CreateValueObj(AType);
  return SimpleValue(AMethod);
}

IRef<IQvJSONBase> TQvJSONMember::GetValue() { return AsIntf<IQvJSONBase>(FValue); }
bool TQvJSONMember::GetAsBoolean() { return SimpleValue("GetAsBoolean")->GetAsBoolean(); }
double TQvJSONMember::GetAsDouble() { return SimpleValue("GetAsDouble")->GetAsDouble(); }
int TQvJSONMember::GetAsInteger() { return SimpleValue("GetAsInteger")->GetAsInteger(); }
Int64 TQvJSONMember::GetAsLargeInt() { return SimpleValue("GetAsLargeInt")->GetAsLargeInt(); }
std::string TQvJSONMember::GetAsString() { return SimpleValue("GetAsString")->GetAsString(); }
Variant TQvJSONMember::GetAsVariant() { return SimpleValue("GetAsVariant")->GetAsVariant(); }

TQvJSONObject* TQvJSONMember::GetAsObjectObj() {
  // Reading creates: a member without a value becomes an empty object here. A member whose value
  // is an explicit null already has a simple node and raises instead.
  if (!FValue) return static_cast<TQvJSONObject*>(CreateValueObj(jdtObject));
  if (FValue->NodeKind() != nkObject) NotSupported("GetAsObject");
  return static_cast<TQvJSONObject*>(FValue);
}

TQvJSONArray* TQvJSONMember::GetAsArrayObj() {
  // Likewise turns a member without a value into an empty array.
  if (!FValue) return static_cast<TQvJSONArray*>(CreateValueObj(jdtArray));
  if (FValue->NodeKind() != nkArray) NotSupported("GetAsArray");
  return static_cast<TQvJSONArray*>(FValue);
}

IRef<IQvJSONObject> TQvJSONMember::GetAsObject() { return IRef<IQvJSONObject>(GetAsObjectObj()); }
IRef<IQvJSONArray> TQvJSONMember::GetAsArray() { return IRef<IQvJSONArray>(GetAsArrayObj()); }

void TQvJSONMember::SetAsBoolean(bool AValue) { SimpleValueFor(jdtBoolean, "SetAsBoolean")->SetAsBoolean(AValue); }
void TQvJSONMember::SetAsDouble(double AValue) { SimpleValueFor(jdtNumber, "SetAsDouble")->SetAsDouble(AValue); }
void TQvJSONMember::SetAsInteger(int AValue) { SimpleValueFor(jdtNumber, "SetAsInteger")->SetAsInteger(AValue); }
void TQvJSONMember::SetAsString(std::string_view AValue) {
  SimpleValueFor(jdtString, "SetAsString")->SetAsString(AValue);
}
void TQvJSONMember::SetAsLargeInt(Int64 AValue) { SimpleValueFor(jdtNumber, "SetAsLargeInt")->SetAsLargeInt(AValue); }
void TQvJSONMember::SetAsVariant(const Variant& AValue) {
  // The mapped type matters just when a node must be created; SetAsVariant on the node then picks
  // the JSON type by its own rules.
  SimpleValueFor(QvVarTypeToJSONType(AValue), "SetAsVariant")->SetAsVariant(AValue);
}

IRef<IQvJSONBase> TQvJSONMember::CreateValue(TQvJSONDataType AValueType) {
  return AsIntf<IQvJSONBase>(CreateValueObj(AValueType));
}

TQvJSONBase* TQvJSONMember::AddValueObj(TQvJSONDataType AValueType) {
  // A member holds one value, so adding to a filled one raises. CreateValue is the call that
  // replaces.
  if (FValue) NotSupported("AddValue");
  return CreateValueObj(AValueType);
}

void TQvJSONMember::WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
  // The indent belongs in front of the name, so the value below is told to write none. It gets the
  // member's own depth, which puts its closing bracket at the level of the name.
  if (AFormatted && AAddLeadingSpace) AppendIndent(AOut, ADepth);
  AOut.Put('"');
  AOut.Escaped(FName.View());
  AOut.Lit("\": ");
  // A member that never got a value is written as null.
  if (FValue)
    FValue->WriteJSON(AOut, AFormatted, ADepth, false);
  else
    AOut.Lit("null");
}

// ---------------------------------------------------------------------------
// TQvJSONObject
// ---------------------------------------------------------------------------
TQvJSONObject::TQvJSONObject(TQvJSONBase* AOwner) : TQvJSONBase(AOwner, nkObject) { FJSONType = jdtObject; }

TQvJSONObject::~TQvJSONObject() { FLastMember = nullptr; }

void TQvJSONObject::InsertObject(TQvJSONBase* AChild) {
  // FindMemberObj and GetPath cast by kind without a run-time check, so nothing but members may
  // enter the list.
  Assert(AChild->NodeKind() == nkMember, "Only members can be inserted into a JSON object");
  TQvJSONBase::InsertObject(AChild);
}

void TQvJSONObject::RemoveObject(TQvJSONBase* AChild) {
  // The load handler puts the next value into FLastMember, so it must not go on pointing at a
  // member that is leaving.
  if (AChild == FLastMember) FLastMember = nullptr;
  TQvJSONBase::RemoveObject(AChild);
}

// Returns the member node, not its value. The sign is tested before the cast, which would turn -1
// into a huge index.
TQvJSONBase* TQvJSONObject::Item(int AIndex) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FObjects.size()) RaiseIndex(AIndex);
  return FObjects[static_cast<std::size_t>(AIndex)];
}

// Does not look for an existing name: adding "a" twice leaves two members, and FindMemberObj
// returns the first. FLastMember marks the one that a following load fills.
TQvJSONMember* TQvJSONObject::AddMemberObj(std::string_view AName) {
  auto* M = new TQvJSONMember(this);
  M->SetNameDirect(std::string(AName));
  FLastMember = M;
  return M;
}

TQvJSONMember* TQvJSONObject::AddMemberObj(std::string_view AName, TQvJSONDataType AValueType) {
  TQvJSONMember* M = AddMemberObj(AName);
  M->CreateValueObj(AValueType);
  return M;
}

TQvJSONMember* TQvJSONObject::AddMemberObj(std::string_view AName, TQvJSONDataType AValueType,
                                           std::string_view AValue) {
  TQvJSONMember* M = AddMemberObj(AName);
  // jdtNull just makes sure a simple node is created, whatever AValueType is, so that the cast
  // holds; SetText then gives it the real type. AValue is plain text without JSON escapes.
  static_cast<TQvJSONSimpleType*>(M->CreateValueObj(jdtNull))->SetText(AValue, AValueType);
  return M;
}

// Stores scalars as text in their JSON form, which the writer puts out unchanged for numbers and
// Booleans. An array Variant becomes a JSON array, element by element.
TQvJSONMember* TQvJSONObject::AddMemberObj(std::string_view AName, const Variant& AValue) {
  switch (detail::QvJSONVarMainKind(AValue)) {
    case 1:
      // Kept as 64 bits: a 32-bit conversion would fail or cut large values.
      return AddMemberObj(AName, jdtNumber, QvVarToJSON(AValue));
    case 2:
      return AddMemberObj(AName, jdtNumber, QvDoubleToXML(AValue.AsDouble()));
    case 3:
      return AddMemberObj(AName, jdtString, VarToStr(AValue));
    case 4:
      return AddMemberObj(AName, jdtBoolean, AValue.AsBoolean() ? "true" : "false");
    case 5:
      return AddMemberObj(AName, jdtString, QvDateTimeToXML(AValue.AsDateTime(), tzfNone));
    case 6: {
      TQvJSONMember* M = AddMemberObj(AName, jdtArray);
      auto* A = static_cast<TQvJSONArray*>(M->GetValueObj());
      const int N = QvVarArrayCount(AValue);
      const int Lo = VarArrayLowBound(AValue, 1);
      // Variant arrays need not start at 0: with bounds 1 to 3, N is 3 and Lo is 1, so the indexes
      // read are 1, 2 and 3.
      for (int I = 0; I < N; ++I) A->AddValueObj(VarArrayGet(AValue, {Lo + I}));
      return M;
    }
    default:
      // The text is kept in the node, but the type makes the writer put null.
      return AddMemberObj(AName, jdtNull, VarToStr(AValue));
  }
}

void TQvJSONObject::DeleteMember(int AIndex) {
  TQvJSONMember* Last = FLastMember;
  TQvJSONBase* M = Item(AIndex);
  M->FreeObject();
  // M may be gone by now, so it is compared as a pointer and not followed.
  if (Last != M) FLastMember = Last;
}

void TQvJSONObject::RemoveMemberObj(TQvJSONMember* AMember) {
  TQvJSONMember* Last = FLastMember;
  AMember->FreeObject();
  if (Last != AMember) FLastMember = Last;
}

// A linear search that returns the first match, so its cost grows with the number of members. Null
// means no such member.
TQvJSONMember* TQvJSONObject::FindMemberObj(std::string_view AName, bool ACaseInsensitive) {
  for (TQvJSONBase* C : FObjects) {
    auto* M = static_cast<TQvJSONMember*>(C);
    if (ACaseInsensitive ? QvSameText(M->Name(), AName) : M->Name() == AName) return M;
  }
  return nullptr;
}

// An existing member wins, then creation, then the exception: with both jsoCreate and jsoRaise
// nothing is raised for a missing name. With neither, the result is null and the caller must test
// it.
TQvJSONMember* TQvJSONObject::GetMemberObj(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) {
  if (TQvJSONMember* M = FindMemberObj(AName, ASelectOptions.Contains(jsoCaseInsensitive))) return M;
  if (ASelectOptions.Contains(jsoCreate)) return AddMemberObj(AName);
  if (ASelectOptions.Contains(jsoRaise))
    throw EQvJSONException(_cQvJSONNoMember, std::string(AName), cQvJSONErrNoMember);
  return nullptr;
}

// Climbs the owners and collects member names, innermost first, then joins them in reverse. For
// the inner object of {"a":{"b":{}}} the list is b, a and the result "#/a/b". The root object
// gives "#/". Array positions leave no trace: an object inside the array of "a" gives "#/a".
std::string TQvJSONObject::GetPath() {
  std::vector<std::string_view> Names;
  for (TQvJSONBase* N = FOwner; N; N = N->GetOwner())
    if (N->NodeKind() == nkMember) Names.push_back(static_cast<TQvJSONMember*>(N)->Name());
  std::string R = "#/";
  for (std::size_t I = Names.size(); I-- > 0;) {
    R += Names[I];
    if (I) R += '/';
  }
  return R;
}

void TQvJSONObject::WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
  WriteContainer<'{'>(FObjects, AOut, AFormatted, ADepth, AAddLeadingSpace);
}

IRef<IQvJSONMember> TQvJSONObject::AddMember(std::string_view AName) {
  return IRef<IQvJSONMember>(AddMemberObj(AName));
}
IRef<IQvJSONMember> TQvJSONObject::AddMember(std::string_view AName, TQvJSONDataType AValueType) {
  return IRef<IQvJSONMember>(AddMemberObj(AName, AValueType));
}
IRef<IQvJSONMember> TQvJSONObject::AddMember(std::string_view AName, TQvJSONDataType AValueType,
                                             std::string_view AValue) {
  return IRef<IQvJSONMember>(AddMemberObj(AName, AValueType, AValue));
}
IRef<IQvJSONMember> TQvJSONObject::AddMember(std::string_view AName, const Variant& AValue) {
  return IRef<IQvJSONMember>(AddMemberObj(AName, AValue));
}
void TQvJSONObject::RemoveMember(const IRef<IQvJSONMember>& AMember) {
  auto* M = dynamic_cast<TQvJSONMember*>(AMember.get());
  // A null reference and a member of a foreign implementation both end here.
  if (!M) throw EInvalidCast("Invalid class typecast");
  RemoveMemberObj(M);
}

// ---------------------------------------------------------------------------
// TQvJSONArray
// ---------------------------------------------------------------------------
TQvJSONArray::TQvJSONArray(TQvJSONBase* AOwner) : TQvJSONBase(AOwner, nkArray) {
  FJSONType = jdtArray;
  // An array created without an owner serves as a list of nodes that belong elsewhere. The load
  // handler also creates its arrays without an owner, so Attach turns the flag on for them.
  FDestroyChilds = AOwner != nullptr;
}

TQvJSONBase* TQvJSONArray::Item(int AIndex) {
  if (AIndex < 0 || static_cast<std::size_t>(AIndex) >= FObjects.size()) RaiseIndex(AIndex);
  return FObjects[static_cast<std::size_t>(AIndex)];
}

// The constructors insert the new node into this array, so it needs no further linking.
TQvJSONBase* TQvJSONArray::AddValueObj(TQvJSONDataType AValueType) {
  TQvJSONBase* C;
  switch (AValueType) {
    case jdtObject: C = new TQvJSONObject(this); break;
    case jdtArray: C = new TQvJSONArray(this); break;
    default: {
      // Unlike a member's new value, a new element keeps the requested simple type.
      auto* S = new TQvJSONSimpleType(this);
      S->SetJSONType(AValueType);
      C = S;
      break;
    }
  }
  return C;
}

// Makes a simple node whatever the type says. AValueType must be a simple type, because the writer
// raises for text under any other.
TQvJSONBase* TQvJSONArray::AddValueObj(TQvJSONDataType AValueType, std::string_view AValue) {
  auto* C = new TQvJSONSimpleType(this);
  C->SetText(AValue, AValueType);
  return C;
}

TQvJSONBase* TQvJSONArray::AddValueObj(const Variant& AValue) {
  TQvJSONBase* C = AddValueObj(QvVarTypeToJSONType(AValue));
  if (C->NodeKind() != nkSimple) throw EInvalidCast("Invalid class typecast");
  auto* S = static_cast<TQvJSONSimpleType*>(C);
  // SetAsVariant sets the type by its own mapping; the one chosen from QvVarTypeToJSONType is
  // saved here and put back afterwards.
  const TQvJSONDataType T = S->JSONType();
  S->SetAsVariant(AValue);
  S->SetJSONType(T);
  return C;
}

void TQvJSONArray::RemoveValueObj(TQvJSONBase* AValue) { AValue->FreeObject(); }

void TQvJSONArray::DeleteValue(int AIndex) { Item(AIndex)->FreeObject(); }

void TQvJSONArray::Exchange(int AIndex1, int AIndex2) {
  // These two calls serve as range checks: a bad index raises before anything is moved.
  Item(AIndex1);
  Item(AIndex2);
  FObjects.Swap(static_cast<std::size_t>(AIndex1), static_cast<std::size_t>(AIndex2));
}

void TQvJSONArray::WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
  WriteContainer<'['>(FObjects, AOut, AFormatted, ADepth, AAddLeadingSpace);
}

IRef<IQvJSONBase> TQvJSONArray::AddValue(TQvJSONDataType AValueType) {
  return AsIntf<IQvJSONBase>(AddValueObj(AValueType));
}
IRef<IQvJSONBase> TQvJSONArray::AddValue(TQvJSONDataType AValueType, std::string_view AValue) {
  return AsIntf<IQvJSONBase>(AddValueObj(AValueType, AValue));
}
IRef<IQvJSONBase> TQvJSONArray::AddValue(const Variant& AValue) { return AsIntf<IQvJSONBase>(AddValueObj(AValue)); }
void TQvJSONArray::RemoveValue(const IRef<IQvJSONBase>& AValue) { RemoveValueObj(NodeOf(AValue.get())); }

// ---------------------------------------------------------------------------
// TQvJSONDocument
// ---------------------------------------------------------------------------
TQvJSONDocument::TQvJSONDocument()
    : TQvJSONBase(nullptr, nkDocument), FArena(std::make_unique<detail::TQvJSONArena>()) {}

// Chooses between two ways to die. A tree that lies wholly in the arena, unchanged and
// unreferenced, goes with its chunks; otherwise the nodes are destroyed one by one, and those
// still held outside survive.
TQvJSONDocument::~TQvJSONDocument() {
  bool Whole = FArena->Clean();
  // A root made through CreateRootValue outside a load comes from shared chunks, which releasing
  // the arena would not free.
  for (TQvJSONBase* C : FObjects)
    if (!InArena(C, FArena.get())) Whole = false;
  if (Whole) {
    // Nothing outside holds a node and every node and text of the tree sits in the
    // arena: its chunks go at once, without a destructor per node (BenchJSON, load with
    // the tree's death: canada 234 -> 370 MB/s, citm_catalog 436 -> 630 MB/s).
    FObjects.clear();
    // The list had to be emptied first: the base destructor runs DestroyObjects later and would
    // walk into released memory.
    FArena->ReleaseAll();
  } else {
    // Done here because the base destructor runs after FArena has been destroyed.
    DestroyObjects();
  }
}

// The unique_ptr frees the document if parsing raises. The result carries no reference yet, so the
// caller must wrap it in an IRef or delete it.
TQvJSONDocument* TQvJSONDocument::CreateFromJSON(std::string_view AJSON) {
  std::unique_ptr<TQvJSONDocument> D(new TQvJSONDocument);
  D->SetAsJSON(AJSON);
  return D.release();
}

TQvJSONDocument* TQvJSONDocument::CreateFromJSON(std::string_view AJSON, Word ACodePage) {
  // The other overload parses UTF-8, so the text is converted first; the temporary lives until
  // that call has returned.
  return CreateFromJSON(TQvEncoding::ConvertA(AJSON, ACodePage));
}

TQvJSONDocument* TQvJSONDocument::CreateFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) {
  std::unique_ptr<TQvJSONDocument> D(new TQvJSONDocument);
  D->LoadFromStream(AStream, ACodePage, AIsUrlFormEncoded);
  return D.release();
}

TQvJSONDocument* TQvJSONDocument::CreateFromFile(const std::string& AFileName, Word AMode) {
  std::unique_ptr<TQvJSONDocument> D(new TQvJSONDocument);
  D->LoadFromFile(AFileName, AMode);
  return D.release();
}

// A document has one root, so the old tree goes before the new node is inserted. A load passes
// through here as well, which is how reloading replaces the content. For a simple root the
// requested type is not stored.
TQvJSONBase* TQvJSONDocument::CreateRootValueObj(TQvJSONDataType AValueType) {
  DestroyObjects();
  switch (AValueType) {
    case jdtObject: return new TQvJSONObject(this);
    case jdtArray: return new TQvJSONArray(this);
    default: return new TQvJSONSimpleType(this);
  }
}

namespace {
// Lookups on a document are answered by its root. An empty document raises here, even for
// HasMember, whereas GetRootValue returns a null reference.
TQvJSONBase* RootOrRaise(TQvJSONBase* ARoot) {
  if (!ARoot) throw EQvJSONParseError(std::string(_cQvJSONNoRoot), cQvJSONErrNoRoot);
  return ARoot;
}
}  // namespace

TQvJSONMember* TQvJSONDocument::FindMemberObj(std::string_view AName, bool ACaseInsensitive) {
  return RootOrRaise(GetRootValueObj())->FindMemberObj(AName, ACaseInsensitive);
}
TQvJSONMember* TQvJSONDocument::GetMemberObj(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) {
  return RootOrRaise(GetRootValueObj())->GetMemberObj(AName, ASelectOptions);
}
TQvJSONBase* TQvJSONDocument::Item(int AIndex) { return RootOrRaise(GetRootValueObj())->Item(AIndex); }

IRef<IQvJSONBase> TQvJSONDocument::GetRootValue() { return AsIntf<IQvJSONBase>(GetRootValueObj()); }
std::string TQvJSONDocument::GetAsJSON() { return SaveToString(false); }
std::string TQvJSONDocument::GetFormattedJSON() { return SaveToString(true); }
IRef<IQvJSONBase> TQvJSONDocument::CreateRootValue(TQvJSONDataType AValueType) {
  return AsIntf<IQvJSONBase>(CreateRootValueObj(AValueType));
}
IRef<IQvJSONMember> TQvJSONDocument::FindMember(std::string_view AName, bool ACaseInsensitive) {
  return AsIntf<IQvJSONMember>(FindMemberObj(AName, ACaseInsensitive));
}
IRef<IQvJSONMember> TQvJSONDocument::GetMember(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) {
  return AsIntf<IQvJSONMember>(GetMemberObj(AName, ASelectOptions));
}

void TQvJSONDocument::LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) {
  TQvJSONBase::LoadFromStream(AStream, ACodePage, AIsUrlFormEncoded);
}

void TQvJSONDocument::LoadFromFile(const std::string& AFileName, Word AMode) {
  if (!FileExists(AFileName)) throw EReadError(Format(_cQvJSONNoFile, AFileName));
  TFileStream S(AFileName, AMode);
  // The overload with just a stream detects the code page before it loads.
  TQvJSONBase::LoadFromStream(&S);
}

void TQvJSONDocument::SaveToFile(const std::string& AFileName, bool AFormatted) {
  // fmCreate replaces an existing file. The content is UTF-8 with a byte order mark.
  TFileStream S(AFileName, fmCreate);
  SaveToStream(&S, AFormatted, 65001, true);
}

std::string TQvJSONDocument::SaveToString(bool AFormatted) {
  std::string R;
  detail::TQvJSONWriter W(R, true);
  for (TQvJSONBase* C : FObjects) C->WriteJSON(W, AFormatted, 0, false);
  // Completes the writer's output into R, so it must come before R is returned.
  W.Finish();
  return R;
}

// The text is already UTF-8, so 65001 needs no conversion. A byte order mark is written for 65001
// and 1200 alone; other code pages ignore AWriteBOM.
void TQvJSONDocument::SaveToStream(TStream* AStream, bool AFormatted, Word ACodePage, bool AWriteBOM) {
  const std::string Text = SaveToString(AFormatted);
  if (ACodePage == 65001) {
    if (AWriteBOM) AStream->WriteBuffer("\xEF\xBB\xBF", 3);
    if (!Text.empty()) AStream->WriteBuffer(Text.data(), static_cast<Int64>(Text.size()));
    return;
  }
  if (ACodePage == 1200 && AWriteBOM) AStream->WriteBuffer("\xFF\xFE", 2);
  const RawByteString B = TQvEncoding::ConvertW(Text, ACodePage);
  if (!B.empty()) AStream->WriteBuffer(B.data(), static_cast<Int64>(B.size()));
}

// ---------------------------------------------------------------------------
// TQvJSONHandler
// ---------------------------------------------------------------------------
TQvJSONHandler::TQvJSONHandler(TQvJSONReader* AJSONReader, TQvJSONBase* AAddTo)
    : FReader(AJSONReader), FCurrValue(AAddTo), FTouchOwners(AAddTo->NodeKind() != TQvJSONBase::nkDocument) {}

namespace {
// Raised when an event arrives at a node that cannot take it, such as a value for an object that
// has no member yet.
[[noreturn]] void RaiseState() { throw EQvJSONException("oeps?", cQvJSONErrStateError); }
}  // namespace

// Links a node created without an owner, doing by hand what the owning constructor and
// InsertObject do, without virtual calls during a load. The checks of the InsertObject overrides
// are skipped too, so callers must attach nothing but members to an object.
template <class T>
T* TQvJSONHandler::Attach(TQvJSONBase* AOwner, T* ANode) {
  // A load into a document skips this, since its nodes are part of the fresh tree; a load into an
  // existing node changes a tree already in use.
  if (FTouchOwners) AOwner->Touch();
  ANode->FOwner = AOwner;
  ANode->FAutoDestroy = false;
  ANode->FDestroyChilds = true;
  // Written directly, as in InsertObject, so the owner's reference is not counted on the arena as
  // an outside one.
  ANode->FRefCount.store(ANode->FRefCount.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  AOwner->FObjects.push_back(ANode);
  // Stands in for TQvJSONMember::InsertObject, which Attach does not call.
  if (AOwner->FNodeKind == TQvJSONBase::nkMember) static_cast<TQvJSONMember*>(AOwner)->FValue = ANode;
  return ANode;
}

// Creates the object or array where the current node expects it and makes it current. For
// {"a":[1]} the root object becomes current, AddMember notes "a", the array is attached to that
// member and becomes current, and 1 lands in the array.
void TQvJSONHandler::StartContainer(TQvJSONDataType AType) {
  TQvJSONBase* Cur = FCurrValue;
  TQvJSONBase* N;
  switch (Cur->FNodeKind) {
    case TQvJSONBase::nkDocument:
      N = static_cast<TQvJSONDocument*>(Cur)->CreateRootValueObj(AType);
      break;
    case TQvJSONBase::nkArray:
      N = AType == jdtObject ? static_cast<TQvJSONBase*>(Attach(Cur, new TQvJSONObject(nullptr)))
                             : Attach(Cur, new TQvJSONArray(nullptr));
      break;
    case TQvJSONBase::nkObject: {
      // The value belongs to the member named last; without one there is no place for it.
      TQvJSONMember* M = static_cast<TQvJSONObject*>(Cur)->FLastMember;
      if (!M) RaiseState();
      // Members added by this load are still empty here. A filled one occurs when the load started
      // on an existing object, and CreateValueObj then frees the old value.
      if (M->FValue) {
        N = M->CreateValueObj(AType);
      } else {
        N = AType == jdtObject ? static_cast<TQvJSONBase*>(Attach(M, new TQvJSONObject(nullptr)))
                               : Attach(M, new TQvJSONArray(nullptr));
      }
      break;
    }
    case TQvJSONBase::nkMember:
      N = static_cast<TQvJSONMember*>(Cur)->CreateValueObj(AType);
      break;
    default:
      RaiseState();
  }
  FCurrValue = N;
}

// Adds the name to the current object without a search, so duplicate names in the input are both
// kept. AMayEscape false is the scanner's word that no backslash occurs, which saves looking for
// one.
void TQvJSONHandler::AddMember(std::string_view AName, bool AMayEscape) {
  if (FCurrValue->FNodeKind != TQvJSONBase::nkObject) throw Exception("Invalid objecttype");
  auto* O = static_cast<TQvJSONObject*>(FCurrValue);
  // The member gets its value from the event that follows; a member left without one
  // by a failed parse is written as null.
  auto* M = Attach(O, new TQvJSONMember(nullptr));
  if (!AMayEscape || AName.find('\\') == std::string_view::npos)
    M->FName.Assign(AName);
  else
    M->FName.Assign(QvJSONtoStr(AName, jdtString));
  // Where the next StartContainer or AddValue puts its node.
  O->FLastMember = M;
}

// Adds a simple value without changing the current node, as it has no end event of its own.
void TQvJSONHandler::AddValue(TQvJSONDataType AValueType, std::string_view AValue, bool AMayEscape) {
  TQvJSONBase* Cur = FCurrValue;
  TQvJSONSimpleType* V;
  if (Cur->FNodeKind == TQvJSONBase::nkObject) {
    TQvJSONMember* M = static_cast<TQvJSONObject*>(Cur)->FLastMember;
    if (!M) RaiseState();
    // Loading into an object replaces the value of its last added member.
    if (TQvJSONBase* Old = M->GetValueObj(); Old && Old->GetOwner() == M) Old->FreeObject();
    V = Attach(M, new TQvJSONSimpleType(nullptr));
  } else if (Cur->FNodeKind == TQvJSONBase::nkArray) {
    V = Attach(Cur, new TQvJSONSimpleType(nullptr));
  } else {
    // Reached when the current node is the document itself or a member, so a text that consists of
    // a lone simple value cannot be loaded into a document.
    RaiseState();
  }
  // Decoding is skipped when there is nothing to decode; a percent sign counts for numbers alone.
  // The node stores decoded text, and the writer escapes it again.
  if (!AMayEscape ||
      (AValue.find('\\') == std::string_view::npos &&
       (AValueType != jdtNumber || AValue.find('%') == std::string_view::npos)))
    V->LoadText(AValue, AValueType);
  else
    V->LoadText(QvJSONtoStr(AValue, AValueType), AValueType);
}

// Makes the enclosing container current again. Members are stepped over: closing the array in
// {"a":[1]} climbs from the array past member "a" to the object, ready for the next name. A node
// without an owner stays current.
void TQvJSONHandler::EndContainer() {
  TQvJSONBase* V = FCurrValue->FOwner;
  if (!V) return;
  while (V->FNodeKind != TQvJSONBase::nkObject && V->FNodeKind != TQvJSONBase::nkArray &&
         V->FNodeKind != TQvJSONBase::nkDocument && V->FOwner)
    V = V->FOwner;
  FCurrValue = V;
}

}  // namespace qv
