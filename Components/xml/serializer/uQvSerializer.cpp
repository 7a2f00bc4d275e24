/*
 * Turns values and objects into a chosen format and back, leaving the format itself to classes
 * registered per format and type. A public routine looks up such a class, instantiates it, binds
 * it to the value with Create and runs it on a stream. Create also resets parameters, parent and
 * name, so these must be set after it and before Serialize or Deserialize. A second registry, a
 * linked list shared by the whole process, maps classes or generic names to helpers that can take
 * over the writing or reading of an object.
 */
#include "Components/xml/serializer/uQvSerializer.h"

#include "Components/xml/serializer/uQvSerializer_Impl.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SyncObjs.h"
#include "Platform/rtl/SysUtils.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <utility>

namespace qv {

// ---------------------------------------------------------------------------
// Hints
// ---------------------------------------------------------------------------
namespace {

/// Whether C is Base or derives from it. The metaclass chain knows registered parents;
/// for a class registered without its parent an instance answers.
bool ClassDescends(TClass C, TClass Base) {
  // The cheap test comes first. Only when the metaclass chain says no is an instance built, so the
  // constructor of C runs once with its side effects and the object is freed again. A class
  // without a factory cannot be probed and counts as unrelated.
  if (!C) return false;
  if (C->InheritsFrom(Base)) return true;
  if (!C->HasFactory()) return false;
  TObject* Probe = C->Create();
  bool R = Base->IsInstance(Probe);
  Probe->Free();
  return R;
}

// Resolves a helper class from its registered type name. The name must belong to a class type, and
// that class must descend from Base; NotDescendant is the message of the exception raised when it
// does not.
TClass HelperClassByName(const std::string& Name, TClass Base, std::string_view NotDescendant) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(std::string_view(Name));
  Assert(T && T->ClassType(), "Check if you registered the helperclass and/or used the QualifiedName in the hint?");
  if (!ClassDescends(T->ClassType(), Base)) throw Exception(std::string(NotDescendant));
  return T->ClassType();
}

}  // namespace

// FValue holds the helper's type name, which is resolved again on each call, so the helper class
// must be registered by the time the hint is used rather than when the attribute is created.
TQvSerializerHelperClass SerializerHint::GetSerializerHelperClass() const {
  return HelperClassByName(FValue, ClassOf<TQvSerializerHelper>(),
                           "The specified helperclass is not a descendant of TQvSerializerHelper!");
}

TQvDeserializerHelperClass SerializerHint::GetDeserializerHelperClass() const {
  return HelperClassByName(FValue, ClassOf<TQvDeserializerHelper>(),
                           "The specified helperclass is not a descendant of TQvDeserializerHelper!");
}

bool GetSerializerHint(const std::vector<TCustomAttribute*>& AAttributes, TSerializerHintOption AOption,
                       SerializerHint*& AHint) {
  // Cleared up front so that AHint is null whenever the result is false. With several hints for
  // the same option, the first in the list wins.
  AHint = nullptr;
  for (TCustomAttribute* A : AAttributes)
    if (auto* H = dynamic_cast<SerializerHint*>(A); H && H->FOption == AOption) {
      AHint = H;
      return true;
    }
  return false;
}

bool GetSerializerHint(const TRttiObject* AItem, TSerializerHintOption AOption, SerializerHint*& AHint) {
  AHint = nullptr;
  // A null item has no attributes and gives false with AHint already null.
  return AItem && GetSerializerHint(AItem->GetAttributes(), AOption, AHint);
}

// ---------------------------------------------------------------------------
// TQvCustomSerializer
// ---------------------------------------------------------------------------
TQvCustomSerializer::TQvCustomSerializer() : FParams(std::make_unique<TStringList>()) {
  // the creator frees serializers; interface references never do
  SetAutoDestroy(false);
}

TQvCustomSerializer::~TQvCustomSerializer() = default;

// Automatic destruction is switched off before Free, so that this call alone ends the object's
// life.
void TQvCustomSerializer::FreeSerializer(TQvCustomSerializer* S) noexcept {
  if (!S) return;
  try {
    S->SetAutoDestroy(false);
    S->Free();
  } catch (...) {
    delete S;
  }
}

// Binds the serializer to a value; this is an ordinary method, not a constructor, and may be
// called again for the next value. FInstancePtr becomes the object itself for a class, the address
// of the stored data for other non-text kinds, and null for characters and strings, whose content
// is then found in FValue only.
void TQvCustomSerializer::Create(const TValue& AValue) {
  FValue = AValue;
  void* P = nullptr;
  switch (AValue.Kind()) {
    case tkClass: P = AValue.AsObject(); break;
    case tkInteger:
    case tkEnumeration:
    case tkFloat:
    case tkSet:
    case tkVariant:
    case tkArray:
    case tkRecord:
    case tkInt64:
    // The address is taken from the member FValue, not from the argument: AValue may be gone when
    // the walk begins, while FValue lives as long as the serializer.
    case tkDynArray: P = FValue.GetReferenceToRawData(); break;
    case tkUnknown:
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString: break;
    case tkMethod:
    case tkInterface:
    case tkClassRef:
    case tkPointer:
    case tkProcedure:
    case tkMRecord:
      // Kinds that refer to code, interfaces, classes or raw addresses are refused here, before
      // any output is written.
      throw Exception(qv::Format("Values of type \"%s\" cannot be serialized!", std::string(GetKindName(AValue.Kind()))));
  }
  Create(P, AValue.TypeInfo());
}

void TQvCustomSerializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  void* P = AInstance;
  // Makes a value from the raw instance only while FValue is still empty. When the call comes from
  // the TValue overload, FValue is already filled and this block is passed over. Classes, records
  // and arrays get no value here and are reached through the pointer alone.
  if (!FValue.TypeInfo() && ATypeInfo && AInstance) {
    switch (ATypeInfo->Kind) {
      case tkInteger:
      case tkChar:
      case tkEnumeration:
      case tkFloat:
      case tkWChar:
      case tkVariant:
      case tkInt64:
      case tkString:
      case tkLString:
      case tkWString:
      case tkUString: TValue::Make(AInstance, ATypeInfo, FValue); break;
      case tkSet:
        TValue::Make(AInstance, ATypeInfo, FValue);
        // For a set the instance pointer moves to the copy inside FValue, whereas the simple kinds
        // above keep pointing at the caller's storage.
        P = FValue.GetReferenceToRawData();
        break;
      default: break;
    }
  }
  FInstancePtr = P;
  // a serializer made again for a value of the same type has its description already
  // (there is one per type information)
  if (!ATypeInfo || !FInstanceTypeInfo || FInstanceTypeInfo->TypeInfo() != ATypeInfo)
    FInstanceTypeInfo = TQvTypes::GetTypeInfo(ATypeInfo);
  // a serializer made again for the next value mostly has nothing to reset here
  if (FParams->Count() > 0) FParams->Clear();
  // The link to a parent is dropped with the old parameters, so a nested serializer needs
  // SetParent after each Create, or it inherits neither parameters nor stream.
  FParent = nullptr;
  if (FName.size() != 4 || std::memcmp(FName.data(), "root", 4) != 0) {
    // clear + append: assign takes the general (overlapping text) path
    FName.clear();
    FName.append("root", 4);
  }
}

// Looks for an entry whose whole text is AName, here first and then up the chain of parents, so an
// entry of a nested serializer hides that of its parent. An entry found with a null object also
// ends the search. The object is only referred to and is not owned here.
TObject* TQvCustomSerializer::GetObjParam(std::string_view AName) {
  int I = FParams->IndexOf(AName);
  if (I >= 0) return FParams->Objects(I);
  if (FParent && FParent != this) return FParent->GetObjParam(AName);
  return nullptr;
}

// Reads "name=value" entries: with "excluderoot=true" in the list, asking for "excluderoot" gives
// "true". A name unknown to the whole chain gives an empty text, so HasParam is needed to tell it
// from an entry that exists but is empty.
std::string TQvCustomSerializer::GetParam(std::string_view AName) {
  int I = FParams->IndexOfName(AName);
  if (I >= 0) return FParams->ValueFromIndex(I);
  if (FParent && FParent != this) return FParent->GetParam(AName);
  return std::string();
}

void TQvCustomSerializer::SetParam(std::string_view AName, std::string_view AValue) {
  FParams->SetValue(AName, AValue);
}

void TQvCustomSerializer::SetObjParam(std::string_view AName, TObject* AObj) {
  // An existing entry, whether it has a value or is a bare name, keeps its text and only its
  // object is replaced. A new entry is added only when neither search finds one.
  int I = FParams->IndexOfName(AName);
  if (I < 0) I = FParams->IndexOf(AName);
  if (I >= 0) FParams->PutObject(I, AObj);
  else FParams->AddObject(AName, AObj);
}

bool TQvCustomSerializer::HasParam(std::string_view AName) {
  if (FParams->IndexOfName(AName) >= 0) return true;
  return FParent && FParent != this && FParent->HasParam(AName);
}

void TQvCustomSerializer::SetParams(TStrings* AParams) {
  // Merges into the present parameters: entries that AParams does not name stay as they are, and a
  // null list changes nothing.
  if (!AParams) return;
  for (int I = 0; I < AParams->Count(); ++I) {
    std::string N = AParams->Names(I);
    // An entry without a name part is a bare object parameter, such as "Owner" with its object,
    // and is stored under its full text.
    if (N.empty()) {
      SetObjParam(AParams->Strings(I), AParams->Objects(I));
      continue;
    }
    SetParam(N, AParams->ValueFromIndex(I));
    // The position is looked up after SetParam, which may just have added the entry. The attached
    // object is carried over as well as the text.
    int J = FParams->IndexOfName(N);
    if (J >= 0) FParams->PutObject(J, AParams->Objects(I));
  }
}

void TQvCustomSerializer::SetParent(TQvCustomSerializer* AParent) { FParent = AParent; }

// ---------------------------------------------------------------------------
// TQvSerializer: construction and entry points (the walk is in _Walk.cpp)
// ---------------------------------------------------------------------------
void TQvSerializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  // The base version must run first, because it sets the type description and the instance pointer
  // that the helper lookup below reads.
  TQvCustomSerializer::Create(AInstance, ATypeInfo);
  FHelper = nullptr;
  FNoChildren = -1;
  // FHelper is the bound object's own callback interface, not a helper from the registry. It is
  // asked for only when the type is a class and an object is present, since the pointer is cast to
  // TObject; otherwise it stays null and no callbacks are made.
  if (FInstanceTypeInfo && FInstanceTypeInfo->TypeKind() == qtkClass && FInstancePtr)
    FHelper = detail::QvCastCached<IQvSerializerHelper>(static_cast<TObject*>(FInstancePtr));
}

void TQvSerializer::SetParent(TQvCustomSerializer* AParent) {
  // A nested serializer writes to the stream of its parent. A null parent leaves FStream alone,
  // which Serialize relies on: it sets the stream first and then calls SetParent with null.
  if (AParent) FStream = AParent->FStream;
  TQvCustomSerializer::SetParent(AParent);
  FNoChildren = -1;
}

void TQvSerializer::Write(std::string_view ABytes) {
  // An empty text never reaches the stream, so no zero-length write is made.
  if (!ABytes.empty()) FStream->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
}

// Collects the output in a local stream and returns it as UTF-8 bytes; the work itself is done by
// the stream overload.
TQvSerializedData TQvSerializer::Serialize() {
  TQvStringStream Stream(65001, 16);
  Serialize(&Stream);
  return Stream.GetAsUTF8();
}

// Writes the bound value as the root. The order is fixed: start of the type, BeforeSerialize, a
// registered helper or else the normal walk, AfterSerialize, end of the type.
void TQvSerializer::Serialize(TStream* AStream) {
  SetAutoDestroy(GetAutoDestroy());
  FStream = AStream;
  // Without a parent the parameter lookups below see only this serializer's own entries.
  SetParent(nullptr);
  bool Handled = false;
  // The frame is left out for simple types and when "excluderoot" is exactly "true". An object
  // without that parameter is framed, a plain integer is not, and a missing type description
  // counts as framed.
  const bool Framed = GetParam("excluderoot") != "true" && !(FInstanceTypeInfo && FInstanceTypeInfo->GetIsSimpleType());
  if (Framed) SerializeStartType("", FInstanceTypeInfo, -1);
  // This call stands outside the try block on purpose of pairing: if it throws, AfterSerialize is
  // not called. For the lockable classes below that means Leave runs only after a completed Enter.
  // Setting Handled here skips both the registered helper and the walk.
  if (FHelper) FHelper->BeforeSerialize(this, Handled);
  try {
    if (!Handled && FInstanceTypeInfo && FInstanceTypeInfo->TypeKind() == qtkClass && FInstancePtr) {
      // The helper is searched by the object's actual class, which may be a descendant of the
      // declared type. If it leaves Handled false, the normal walk still follows.
      if (auto H = FindSerializerHelper(static_cast<TObject*>(FInstancePtr)->ClassType()))
        H->Serialize(this, "", FInstanceTypeInfo, TValue::FromObject(static_cast<TObject*>(FInstancePtr)), Handled);
    }
    if (!Handled) DoSerialize(this, "", "");
  } catch (...) {
    // AfterSerialize must run on failure too, or an object that took its lock in BeforeSerialize
    // would keep it. The exception then goes on to the caller, and the closing part of the frame
    // is not written.
    if (FHelper) FHelper->AfterSerialize(this);
    throw;
  }
  if (FHelper) FHelper->AfterSerialize(this);
  if (Framed) SerializeEndType("", FInstanceTypeInfo, -1);
}

// Serializes the arguments of an event call, taking the names and types from the prototype and the
// values by position. For two parameters ALastIndex must be 1 and AArgs must hold at least two
// values.
void TQvSerializer::Serialize(TStream* AStream, const TRttiType* AType, std::string_view /*ATypeName*/,
                              std::span<const TValue> AArgs, int ALastIndex) {
  SetAutoDestroy(GetAutoDestroy());
  const std::vector<TRttiParameter*>& Params = AType->GetParameters();
  // The size is converted to int before 1 is subtracted, so a prototype without parameters gives
  // -1 instead of a huge unsigned number. It matches an ALastIndex of -1, and only the start and
  // end of the type are then written.
  if (static_cast<int>(Params.size()) - 1 != ALastIndex || static_cast<int>(AArgs.size()) <= ALastIndex)
    throw Exception(
        "Failed to trigger the event!\r\nThe paramatercount does not match the count of the prototype.");
  FStream = AStream;
  SetParent(nullptr);
  // The prototype's description replaces the one set by Create, so that both frame calls describe
  // the event itself.
  FInstanceTypeInfo = TQvTypes::GetTypeInfo(AType->Handle());
  SerializeStartType(FName, FInstanceTypeInfo, -1);
  for (int I = 0; I <= ALastIndex; ++I)
    SerializeFieldOrProp(Params[I]->Name(), TQvTypes::GetTypeInfo(Params[I]->ParamTypeInfo()), AArgs[I], nullptr);
  SerializeEndType(FName, FInstanceTypeInfo, -1);
}

// In this base these four hooks write nothing and ignore their arguments, so a format without
// start or end marks can leave the matching ones alone.
void TQvSerializer::SerializeStartType(std::string_view, const TQvTypeInfo*, int) {}
void TQvSerializer::SerializeEndType(std::string_view, const TQvTypeInfo*, int) {}
void TQvSerializer::SerializeName(std::string_view, TQvSerializerMemberType, TQvTypeKind, TQvTypeKind) {}
void TQvSerializer::SerializeValue(std::string_view, const TQvTypeInfo*, const TValue&, int) {}

// ---------------------------------------------------------------------------
// Helper base classes
// ---------------------------------------------------------------------------
void TQvSerializerHelper::Serialize(TQvSerializer*, std::string_view, const TQvTypeInfo*, const TValue&,
                                    bool& AHandled) {
  // The base version claims the value without writing it. A helper that does not replace this
  // method therefore suppresses the normal walk of the object.
  AHandled = true;
}

TQvCanDeserialize TQvDeserializerHelper::CanDeserialize(TQvDeserializer*, std::string&, std::string&,
                                                        std::string&) {
  // The base answer is no, so a helper has to state explicitly what it can read.
  return desNo;
}
void TQvDeserializerHelper::DeserializeStartType(TQvDeserializer*) {}
void TQvDeserializerHelper::DeserializeValue(TQvDeserializer*, std::string_view, std::string_view, std::string_view,
                                             std::string_view, bool&) {}
void TQvDeserializerHelper::DeserializeEndType(TQvDeserializer*) {}

// ---------------------------------------------------------------------------
// Serializer registry
// ---------------------------------------------------------------------------
namespace {

void RegisterPersistent(TClass C) {
  // Only descendants of TPersistent go into the class registry of the runtime library; other
  // classes and null are passed over silently.
  if (C && C->InheritsFrom(ClassOf<TPersistent>())) RegisterClass(C);
}

}  // namespace

void QvRegisterSerializer(TQvSerializeFormat AFormat, TClass AClass, TQvSerializerClass ASerializer,
                          TQvDeserializerClass ADeserializer) {
  // The type information is the key of the serializer table, so a class without it cannot be
  // registered.
  Assert(AClass && AClass->ClassInfo(),
         "The ClassInfo of the class " + (AClass ? AClass->ClassName() : std::string("nil")) + " is unknown!");
  RegisterPersistent(AClass);
  TQvTypes::RegisterTypeSerializers(AClass->ClassInfo(), AFormat, TQvSerializerPair{ASerializer, ADeserializer});
}

void QvRegisterSerializer(TQvSerializeFormat AFormat, PTypeInfo AType, TQvSerializerClass ASerializer,
                          TQvDeserializerClass ADeserializer) {
  // This overload only fills the serializer table. Unlike the class overload, it does not add the
  // type to the runtime library's class registry.
  TQvTypes::RegisterTypeSerializers(AType, AFormat, TQvSerializerPair{ASerializer, ADeserializer});
}

void QvRegisterType(TClass AClass) {
  if (AClass) QvRegisterType(AClass->ClassInfo());
}

void QvRegisterType(PTypeInfo AType) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AType);
  if (T && T->TypeKind() == qtkClass) RegisterPersistent(T->ClassType());
}

// Null means that nothing is registered for the format and type, or that the pair found has no
// serializer half. The creation routines below turn null into an exception.
TQvSerializerClass QvFindSerializerClassEx(TQvSerializeFormat AFormat, const TQvTypeInfo* AType) {
  const TQvSerializerPair* P = TQvTypes::FindSerializers(AType, AFormat);
  return P ? P->Serializer : nullptr;
}
TQvSerializerClass QvFindSerializerClass(TQvSerializeFormat AFormat, PTypeInfo AType) {
  return QvFindSerializerClassEx(AFormat, TQvTypes::GetTypeInfo(AType));
}
TQvDeserializerClass QvFindDeserializerClassEx(TQvSerializeFormat AFormat, const TQvTypeInfo* AType) {
  const TQvSerializerPair* P = TQvTypes::FindSerializers(AType, AFormat);
  return P ? P->Deserializer : nullptr;
}
TQvDeserializerClass QvFindDeserializerClass(TQvSerializeFormat AFormat, PTypeInfo AType) {
  return QvFindDeserializerClassEx(AFormat, TQvTypes::GetTypeInfo(AType));
}

// ---------------------------------------------------------------------------
// Helper registry
// ---------------------------------------------------------------------------
namespace {

// One node of the helper list. ValueClass tells the two sorts apart: set, the entry serves that
// class and its descendants; null, it was registered by name and matches through ValueTypeName
// alone.
struct TQvSerializerHelperReg {
  const TQvTypeInfo* ValueType = nullptr;
  TClass ValueClass = nullptr;
  std::string ValueTypeName;
  TQvSerializerHelperClass SerializerHelperClass = nullptr;
  TQvDeserializerHelperClass DeserializerHelperClass = nullptr;
  TQvSerializerHelperReg* Next = nullptr;
};

// Zero-initialised: units that register before this one starts must find it intact.
TQvSerializerHelperReg* GHelperHead = nullptr;

// Owns the nodes of the list and frees them when the static objects are destroyed. The head moves
// on to the next node before the old one is deleted, so a freed node is never read.
struct THelperRegistryEnd {
  ~THelperRegistryEnd() {
    while (GHelperHead) delete std::exchange(GHelperHead, GHelperHead->Next);
  }
} GHelperRegistryEnd;

// Counts registrations, so that the answers kept per thread below can be trusted.
std::atomic<unsigned> GHelperGeneration{1};

/// The record that answers for the class: its placeholder name first, then the first
/// class entry the class descends from.
const TQvSerializerHelperReg* FindHelperRegUncached(TClass AClass) {
  if (!AClass) return nullptr;
  const std::string& Name = AClass->ClassName();
  // Names are tried only for generic classes and before the class entries. A class named
  // "TList<Integer>" is looked up as "TList<T>", so one entry by name serves every instantiation.
  if (Name.find('<') != std::string::npos) {
    std::string P = QvGenericPlaceholder(Name);
    for (const TQvSerializerHelperReg* R = GHelperHead; R; R = R->Next)
      if (!R->ValueClass && R->ValueTypeName == P) return R;
  }
  // The first match wins, so the order in which registration links the entries decides between a
  // class and its ancestors.
  for (const TQvSerializerHelperReg* R = GHelperHead; R; R = R->Next)
    if (R->ValueClass && AClass->InheritsFrom(R->ValueClass)) return R;
  return nullptr;
}

/// The same, answered for the last classes asked on this thread (every nested object
/// asks) while no helper or type description was registered since.
const TQvSerializerHelperReg* FindHelperReg(TClass AClass) {
  // One remembered answer. It holds only while both counters are unchanged, and a null Reg is kept
  // as well, so classes without a helper do not walk the list again each time.
  struct TSlot {
    TClass Class = nullptr;
    unsigned HelperGen = 0;
    unsigned MembersGen = 0;
    const TQvSerializerHelperReg* Reg = nullptr;
  };
  struct TCache {
    TSlot Slots[16];
    unsigned Next = 0;
  };
  // Each thread has its own cache, so reading and filling the slots needs no lock.
  thread_local TCache C;
  // This test also protects the cache: unused slots have a null Class and would otherwise be
  // compared with a null argument.
  if (!AClass) return nullptr;
  const unsigned HG = GHelperGeneration.load(std::memory_order_acquire);
  const unsigned MG = detail::MembersGeneration();
  for (const TSlot& S : C.Slots)
    if (S.Class == AClass && S.HelperGen == HG && S.MembersGen == MG) return S.Reg;
  const TQvSerializerHelperReg* R = FindHelperRegUncached(AClass);
  // Slots are reused in a ring: the 17th answer stored overwrites the first. The counter may wrap
  // around, as its range is a multiple of 16 and the sequence simply continues.
  C.Slots[C.Next++ % 16] = TSlot{AClass, HG, MG, R};
  return R;
}

}  // namespace

// Replaces each type argument by "T". For "TMap<string,TList<Integer>>" the outer bracket gives
// "<T", the comma adds ",T", the inner brackets only raise and lower Depth, and the last one
// closes: "TMap<T,T>". A name without brackets comes back unchanged.
std::string QvGenericPlaceholder(std::string_view AClassName) {
  std::string R;
  R.reserve(AClassName.size());
  std::size_t I = 0;
  while (I < AClassName.size()) {
    char C = AClassName[I];
    if (C != '<') {
      R += C;
      ++I;
      continue;
    }
    R += "<T";
    ++I;
    // type arguments may themselves be generic: commas count only at the first level
    int Depth = 0;
    while (I < AClassName.size()) {
      char D = AClassName[I++];
      if (D == '<') ++Depth;
      else if (D == '>' && Depth > 0) --Depth;
      else if (D == ',' && Depth == 0) R += ",T";
      else if (D == '>') {
        R += '>';
        // Leaves only the inner loop: text after the closing bracket is copied and a further
        // argument list is handled likewise, so "TA<X>.TB<Y>" becomes "TA<T>.TB<T>".
        break;
      }
    }
  }
  return R;
}

void QvRegisterSerializerHelper(TClass AClass, TQvSerializerHelperClass ASerializerHelper,
                                TQvDeserializerHelperClass ADeserializerHelper) {
  // Makes the cached answers of all threads outdated. This is needed even when only an existing
  // entry is changed below, since that can alter the result for a class already asked about.
  GHelperGeneration.fetch_add(1, std::memory_order_acq_rel);
  RegisterPersistent(AClass);
  TQvSerializerHelperReg* Prev = nullptr;
  for (TQvSerializerHelperReg* R = GHelperHead; R; Prev = R, R = R->Next) {
    if (R->ValueClass == AClass && R->SerializerHelperClass == ASerializerHelper) {
      // The same class and serializer helper may be registered again to supply a deserializer
      // helper that was still missing, but not to exchange one already set for another.
      Assert(!R->DeserializerHelperClass || R->DeserializerHelperClass == ADeserializerHelper,
             "Invalid Serializer/Deserializer combination!");
      R->DeserializerHelperClass = ADeserializerHelper;
      return;
    }
    // The new entry goes directly before the first entry that is registered by name or whose class
    // AClass descends from. With only an ancestor in the list, the descendant is thus placed ahead
    // of it and is found first for its own objects.
    if (!R->ValueClass || AClass->InheritsFrom(R->ValueClass)) {
      auto* N = new TQvSerializerHelperReg;
      N->ValueType = TQvTypes::GetTypeInfo(AClass);
      N->ValueClass = AClass;
      N->ValueTypeName = N->ValueType ? N->ValueType->QualifiedName() : AClass->QualifiedClassName();
      N->SerializerHelperClass = ASerializerHelper;
      N->DeserializerHelperClass = ADeserializerHelper;
      N->Next = R;
      (Prev ? Prev->Next : GHelperHead) = N;
      return;
    }
  }
  // Reached when the list is empty or holds only entries for classes that AClass does not descend
  // from. The new node then becomes the head.
  auto* N = new TQvSerializerHelperReg;
  N->ValueType = TQvTypes::GetTypeInfo(AClass);
  N->ValueClass = AClass;
  N->ValueTypeName = N->ValueType ? N->ValueType->QualifiedName() : AClass->QualifiedClassName();
  N->SerializerHelperClass = ASerializerHelper;
  N->DeserializerHelperClass = ADeserializerHelper;
  N->Next = GHelperHead;
  GHelperHead = N;
}

void QvRegisterSerializerHelper(std::string_view AName, TQvSerializerHelperClass ASerializerHelper,
                                TQvDeserializerHelperClass ADeserializerHelper) {
  // AName must have the placeholder form, such as "TList<T>", because the lookup compares it with
  // the result of QvGenericPlaceholder.
  GHelperGeneration.fetch_add(1, std::memory_order_acq_rel);
  // the same pair again (a library started a second time) changes nothing
  for (TQvSerializerHelperReg* R = GHelperHead; R; R = R->Next)
    if (!R->ValueClass && R->ValueTypeName == AName && R->SerializerHelperClass == ASerializerHelper &&
        R->DeserializerHelperClass == ADeserializerHelper)
      return;
  auto* N = new TQvSerializerHelperReg;
  N->ValueTypeName = AName;
  N->SerializerHelperClass = ASerializerHelper;
  N->DeserializerHelperClass = ADeserializerHelper;
  // Placed at the head, so among entries with the same name the latest one answers.
  N->Next = GHelperHead;
  GHelperHead = N;
}

// Gives null when no record answers for the class; otherwise the caller owns the helper. Both
// directions use the same record: the search does not go on to an ancestor's entry when the record
// found lacks one of the two helper classes.
std::unique_ptr<TQvSerializerHelper> FindSerializerHelper(TClass AClass) {
  const TQvSerializerHelperReg* R = FindHelperReg(AClass);
  return R ? detail::QvMakeSerializerHelper<TQvSerializerHelper>(R->SerializerHelperClass) : nullptr;
}

std::unique_ptr<TQvDeserializerHelper> FindDeserializerHelper(TClass AClass) {
  const TQvSerializerHelperReg* R = FindHelperReg(AClass);
  return R ? detail::QvMakeSerializerHelper<TQvDeserializerHelper>(R->DeserializerHelperClass) : nullptr;
}

// Lets code that keeps its own helper answers notice a later registration by comparing this number
// with the one it stored.
unsigned detail::QvHelperGeneration() noexcept { return GHelperGeneration.load(std::memory_order_acquire); }

TQvDeserializerHelperClass detail::QvDeserializerHelperClassOf(TClass AClass) {
  // Walks the list on each call and leaves the per-thread cache untouched.
  const TQvSerializerHelperReg* R = FindHelperRegUncached(AClass);
  return R ? R->DeserializerHelperClass : nullptr;
}

// ---------------------------------------------------------------------------
// Creation and the public routines
// ---------------------------------------------------------------------------
void TQvSerializerDeleter::operator()(TQvCustomSerializer* S) const noexcept {
  if (!S) return;
  try {
    S->SetAutoDestroy(false);
    S->Free();
  } catch (...) {
    delete S;
  }
}

namespace {

template <class S>
std::unique_ptr<S, TQvSerializerDeleter> Instantiate(TClass C) {
  // The factory yields a plain TObject that is not yet bound to a value; the callers do that with
  // Create. An object of the wrong class is freed before the exception is raised, so it does not
  // leak.
  TObject* O = C->Create();
  auto* R = dynamic_cast<S*>(O);
  if (!R) {
    O->Free();
    throw EInvalidCast("Invalid class typecast");
  }
  return std::unique_ptr<S, TQvSerializerDeleter>(R);
}

std::string FormatName(TQvSerializeFormat F) { return std::string(QvSerializationFormatName(F)); }

}  // namespace

TQvSerializerPtr QvCreateSerializer(TQvSerializeFormat AFormat, const TValue& AValue) {
  TQvSerializerClass C = QvFindSerializerClass(AFormat, AValue.TypeInfo());
  if (!C) throw Exception(qv::Format("There is no registered serializer for \"%s\"!", FormatName(AFormat)));
  auto R = Instantiate<TQvSerializer>(C);
  // The smart pointer already owns the serializer here, so it is freed if Create refuses the
  // value, for example a method or an interface.
  R->Create(AValue);
  return R;
}

TQvSerializerPtr QvCreateSerializer(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType) {
  TQvSerializerClass C = QvFindSerializerClass(AFormat, AType);
  if (!C)
    throw Exception(qv::Format("There is no \"%s\" registered serializer for %s!", FormatName(AFormat), GetTypeName(AType)));
  auto R = Instantiate<TQvSerializer>(C);
  R->Create(AInstance, AType);
  return R;
}

TQvSerializerPtr QvCreateSerializerEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType) {
  TQvSerializerClass C = QvFindSerializerClassEx(AFormat, AType);
  if (!C)
    throw Exception(qv::Format("There is no \"%s\" registered serializer for %s!", FormatName(AFormat),
                           AType ? AType->QualifiedName() : std::string()));
  auto R = Instantiate<TQvSerializer>(C);
  // A null description is passed on as null type information; it gets this far only if the lookup
  // above finds a serializer for it.
  R->Create(AInstance, AType ? AType->TypeInfo() : nullptr);
  return R;
}

TQvDeserializerPtr QvCreateDeserializer(TQvSerializeFormat AFormat, const TValue& AValue) {
  TQvDeserializerClass C = QvFindDeserializerClass(AFormat, AValue.TypeInfo());
  if (!C) throw Exception(qv::Format("There is no registered deserializer for \"%s\"!", FormatName(AFormat)));
  auto R = Instantiate<TQvDeserializer>(C);
  R->Create(AValue);
  return R;
}

TQvDeserializerPtr QvCreateDeserializer(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType) {
  // Goes through the type description, so both pointer forms share one lookup and one error
  // message.
  return QvCreateDeserializerEx(AFormat, AInstance, TQvTypes::GetTypeInfo(AType));
}

TQvDeserializerPtr QvCreateDeserializerEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType) {
  TQvDeserializerClass C = QvFindDeserializerClassEx(AFormat, AType);
  if (!C) {
    // The message below needs the type's name, so a missing type has to be caught first.
    Assert(AType != nullptr);
    throw Exception(qv::Format("There is no registered %s deserializer for %s!", FormatName(AFormat), AType->Name()));
  }
  auto R = Instantiate<TQvDeserializer>(C);
  R->Create(AInstance, AType ? AType->TypeInfo() : nullptr);
  return R;
}

TQvSerializedData QvSerialize(TQvSerializeFormat AFormat, const TValue& AValue) {
  // The temporary serializer lives until the end of the full expression, so it is freed only after
  // Serialize has returned its data.
  return QvCreateSerializer(AFormat, AValue)->Serialize();
}
TQvSerializedData QvSerialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType) {
  return QvCreateSerializer(AFormat, AInstance, AType)->Serialize();
}
TQvSerializedData QvSerializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType) {
  return QvCreateSerializerEx(AFormat, AInstance, AType)->Serialize();
}
void QvSerialize(TQvSerializeFormat AFormat, const TValue& AValue, TStream* AStream) {
  QvCreateSerializer(AFormat, AValue)->Serialize(AStream);
}
void QvSerialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType, TStream* AStream) {
  QvCreateSerializer(AFormat, AInstance, AType)->Serialize(AStream);
}
void QvSerializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType, TStream* AStream) {
  QvCreateSerializerEx(AFormat, AInstance, AType)->Serialize(AStream);
}

namespace {

// Takes over the deserializer and frees it on return. The list for created objects must be handed
// over before the run starts. The returned pointer is read while the deserializer still exists,
// and it may only be used later if it points to something that does not belong to the
// deserializer.
void* RunDeserializer(TQvDeserializerPtr D, TStream* AStream, PObjectList ACreatedObjects) {
  if (ACreatedObjects) D->SetCreatedObjects(*ACreatedObjects);
  D->Deserialize(AStream);
  return D->GetInstancePtr();
}

void* RunDeserializer(TQvDeserializerPtr D, const TQvSerializedData& AData, PObjectList ACreatedObjects) {
  // read where the bytes lie: the data outlives the run
  TQvMemoryStream Stream(AData.data(), AData.size());
  return RunDeserializer(std::move(D), &Stream, ACreatedObjects);
}

// A value root is read into the deserializer's copy, freed with it: only an object is
// the caller's (or created for the caller) and outlives the run.
void* ValueRootResult(const TValue& AValue, void* AInstance) {
  // For a class the instance is returned; for other kinds null replaces an address that would
  // point into the deserializer already freed.
  return AValue.Kind() == tkClass ? AInstance : nullptr;
}

}  // namespace

void* QvDeserialize(TQvSerializeFormat AFormat, const TValue& AValue, const TQvSerializedData& AData,
                    PObjectList ACreatedObjects) {
  return ValueRootResult(AValue, RunDeserializer(QvCreateDeserializer(AFormat, AValue), AData, ACreatedObjects));
}
void* QvDeserialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType, const TQvSerializedData& AData) {
  return RunDeserializer(QvCreateDeserializer(AFormat, AInstance, AType), AData, nullptr);
}
void* QvDeserializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType,
                      const TQvSerializedData& AData) {
  return RunDeserializer(QvCreateDeserializerEx(AFormat, AInstance, AType), AData, nullptr);
}
void* QvDeserialize(TQvSerializeFormat AFormat, const TValue& AValue, TStream* AStream, PObjectList ACreatedObjects) {
  return ValueRootResult(AValue, RunDeserializer(QvCreateDeserializer(AFormat, AValue), AStream, ACreatedObjects));
}
void* QvDeserialize(TQvSerializeFormat AFormat, void* AInstance, PTypeInfo AType, TStream* AStream) {
  return RunDeserializer(QvCreateDeserializer(AFormat, AInstance, AType), AStream, nullptr);
}
void* QvDeserializeEx(TQvSerializeFormat AFormat, void* AInstance, const TQvTypeInfo* AType, TStream* AStream) {
  return RunDeserializer(QvCreateDeserializerEx(AFormat, AInstance, AType), AStream, nullptr);
}

TObject* QvCreateFrom(TQvSerializeFormat AFormat, const TQvSerializedData& AData) {
  return QvCreateFrom(AFormat, nullptr, nullptr, AData);
}
TObject* QvCreateFrom(TQvSerializeFormat AFormat, TComponent* AOwner, const TQvSerializedData& AData) {
  return QvCreateFrom(AFormat, AOwner, nullptr, AData);
}
TObject* QvCreateFrom(TQvSerializeFormat AFormat, TComponent* AOwner, TObject* AParent,
                      const TQvSerializedData& AData) {
  // Neither an instance nor a type is given, so the format needs a deserializer that is found for
  // a null type description.
  TQvDeserializerPtr D = QvCreateDeserializerEx(AFormat, nullptr, nullptr);
  // Set after creation, because binding clears the parameters, and before the run, so that nested
  // deserializers can find them through their parents.
  if (AOwner) D->SetObjParam("Owner", AOwner);
  if (AParent) D->SetObjParam("Parent", AParent);
  TQvMemoryStream Stream(AData.data(), AData.size());
  D->Deserialize(&Stream);
  return static_cast<TObject*>(D->GetInstancePtr());
}

TQvSerializedData QvObjSerialize(TObject* AObj, TQvSerializeFormat AFormat) {
  return QvSerialize(AFormat, TValue::FromObject(AObj));
}
// The object is filled in place, so the returned pointer carries nothing new for the caller.
void QvObjDeserialize(TObject* AObj, TQvSerializeFormat AFormat, const TQvSerializedData& AData) {
  (void)QvDeserialize(AFormat, TValue::FromObject(AObj), AData, nullptr);
}
TQvSerializedData QvObjAsJSON(TObject* AObj) { return QvObjSerialize(AObj, sfJSON); }

TQvSerializedData QvObjAsXML(TObject* AObj, std::string_view ATargetNamespace, bool AExcludeNamespaces) {
  TQvSerializerPtr S = QvCreateSerializer(sfXML, TValue::FromObject(AObj));
  // the XML format class lives in a later unit: known here by its name only
  bool IsXML = false;
  // Walks up the class chain, so a descendant of the XML serializer is accepted too.
  for (TClass C = S->ClassType(); C && !IsXML; C = C->ClassParent()) IsXML = C->ClassName() == "TQvXMLSerializer";
  if (!IsXML) throw EInvalidCast("Invalid class typecast");
  // Excluding namespaces takes precedence: a target namespace given as well is then ignored. With
  // neither, no parameter is set.
  if (AExcludeNamespaces) S->SetParam("excludenamespaces", "true");
  else if (!ATargetNamespace.empty()) S->SetParam("xmlns", ATargetNamespace);
  return S->Serialize();
}

// ---------------------------------------------------------------------------
// Serializable objects
// ---------------------------------------------------------------------------
TQvSerializableObject::TQvSerializableObject() : FCritSection(std::make_unique<TCriticalSection>()) {}
TQvSerializableObject::~TQvSerializableObject() = default;
bool TQvSerializableObject::CanSerializeChild(TQvSerializer*, TObject*, TClass, std::string&) { return true; }
// The lock is taken here and released in AfterSerialize, so it covers the whole writing of the
// object. An override has to keep the pair together: calling only one of the two inherited
// versions leaves the lock unbalanced.
void TQvSerializableObject::BeforeSerialize(TQvSerializer*, bool&) { FCritSection->Enter(); }
void TQvSerializableObject::AfterSerialize(TQvSerializer*) { FCritSection->Leave(); }
// Reading uses the same lock as writing, so one thread cannot fill the object while another is
// serializing it.
void TQvSerializableObject::BeforeDeserialize(TQvDeserializer*) { FCritSection->Enter(); }
void TQvSerializableObject::AfterDeserialize(TQvDeserializer*) { FCritSection->Leave(); }
TQvCanDeserialize TQvSerializableObject::CanDeserialize(TQvDeserializer*, std::string&, std::string&, std::string&) {
  return desNo;
}
void TQvSerializableObject::DeserializeValue(TQvDeserializer*, std::string_view, std::string_view, std::string_view,
                                             std::string_view, bool&) {}

TQvSerializableComponent::TQvSerializableComponent(TComponent* AOwner)
    : TQvComponent(AOwner), FCritSection(std::make_unique<TCriticalSection>()) {}
TQvSerializableComponent::~TQvSerializableComponent() = default;
bool TQvSerializableComponent::CanSerializeChild(TQvSerializer*, TObject*, TClass, std::string&) { return true; }
// Components follow the same rule as the plain objects above: one lock per component, held from
// the Before call to the matching After call.
void TQvSerializableComponent::BeforeSerialize(TQvSerializer*, bool&) { FCritSection->Enter(); }
void TQvSerializableComponent::AfterSerialize(TQvSerializer*) { FCritSection->Leave(); }
void TQvSerializableComponent::BeforeDeserialize(TQvDeserializer*) { FCritSection->Enter(); }
void TQvSerializableComponent::AfterDeserialize(TQvDeserializer*) { FCritSection->Leave(); }
TQvCanDeserialize TQvSerializableComponent::CanDeserialize(TQvDeserializer*, std::string&, std::string&,
                                                           std::string&) {
  return desNo;
}
void TQvSerializableComponent::DeserializeValue(TQvDeserializer*, std::string_view, std::string_view,
                                                std::string_view, std::string_view, bool&) {}

namespace {
// Runs during static initialisation. It registers both helper base classes with their parent, so
// that descent from them can be followed through the metaclass chain, and makes TStringList known
// under a second name as well.
const TQvRegistration Registration([] {
  QvRegisterType<TQvSerializerHelper>("uQvSerializer.TQvSerializerHelper").Parent<TObject>();
  QvRegisterType<TQvDeserializerHelper>("uQvSerializer.TQvDeserializerHelper").Parent<TObject>();
  TQvTypes::RegisterTypeAlias(TypeInfo<TStringList>(), {"StringList"});
});
}  // namespace

}  // namespace qv
