// The deserialization walk of TQvDeserializer: choosing or creating the instance, finding
// the member a name denotes, creating member objects and child deserializers, converting
// value text and storing it.
#include "Components/xml/serializer/uQvSerializer.h"

#include "Components/xml/serializer/uQvSerializer_Impl.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/SameBytes.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <utility>

namespace qv {

namespace {

bool StartsWithDigit(std::string_view S) { return !S.empty() && S[0] >= '0' && S[0] <= '9'; }

bool IsArrayKind(TQvTypeKind K) { return K == qtkArray || K == qtkDynArray; }

TQvTypeKind KindOf(const TQvTypeInfo* T) { return T ? T->TypeKind() : qtkUnknown; }

const TQvTypeInfo* ElementOf(const TQvTypeInfo* T) {
  return T ? TQvTypes::GetTypeInfo(T->TypeInfo()->ElementType) : nullptr;
}

/// The same, answered by AKnown when that is it already (every element of an array asks).
const TQvTypeInfo* ElementOf(const TQvTypeInfo* T, const TQvTypeInfo* AKnown) {
  if (T && AKnown && T->TypeInfo()->ElementType && AKnown->TypeInfo() == T->TypeInfo()->ElementType) return AKnown;
  return ElementOf(T);
}

std::string EnumPrefixOf(const TQvTypeInfo* T) {
  SerializerHint* H = nullptr;
  if (T && GetSerializerHint(T->RttiType(), shoEnumPrefix, H)) return H->FValue;
  return std::string();
}

/// The prefix of a set's element names: the set type's hint, else its element type's.
std::string SetPrefixOf(PTypeInfo T) {
  std::string P = EnumPrefixOf(TQvTypes::GetTypeInfo(T));
  return P.empty() ? EnumPrefixOf(TQvTypes::GetTypeInfo(T->ElementType)) : P;
}

struct TPrefixSlot {
  PTypeInfo Type = nullptr;
  bool Set = false;
  std::string Prefix;
};

struct TPrefixCache {
  TPrefixSlot Slots[8];
  unsigned Next = 0;
  std::string Unkept;
};

/// The prefixes of the last few enumeration and set types read: a type's attributes
/// are fixed once they have been asked for.
const std::string& CachedPrefix(TPrefixCache& C, PTypeInfo T, bool ASet) {
  for (const TPrefixSlot& S : C.Slots)
    if (S.Type == T && S.Set == ASet) return S.Prefix;
  // a type not registered yet may gain its hint later: not kept
  if (!TQvTypes::GetTypeInfo(T) || (ASet && !TQvTypes::GetTypeInfo(T->ElementType))) {
    C.Unkept = ASet ? SetPrefixOf(T) : EnumPrefixOf(TQvTypes::GetTypeInfo(T));
    return C.Unkept;
  }
  TPrefixSlot& S = C.Slots[C.Next++ % 8];
  S.Prefix = ASet ? SetPrefixOf(T) : EnumPrefixOf(TQvTypes::GetTypeInfo(T));
  S.Type = T;
  S.Set = ASet;
  return S.Prefix;
}

bool SameTextAny(std::string_view N, std::initializer_list<std::string_view> Names) {
  for (std::string_view X : Names)
    if (QvSameText(N, X)) return true;
  return false;
}


/// The bits a set of the element type T can hold.
std::uint64_t SetMask(PTypeInfo T) {
  PTypeInfo E = T->ElementType;
  const Int64 Top = std::min<Int64>(63, static_cast<Int64>(T->Size) * 8 - 1);
  // an element type without registered names has no known range: only the size limits
  const bool Known = E && E->Kind == tkEnumeration && !E->EnumNames.empty();
  const Int64 Lo = Known ? std::max<Int64>(E->MinValue, 0) : 0;
  const Int64 Hi = Known ? std::min<Int64>(E->MaxValue, Top) : Top;
  std::uint64_t M = 0;
  for (Int64 I = Lo; I <= Hi; ++I) M |= std::uint64_t{1} << I;
  return M;
}


bool IsStructuredKind(TTypeKind K) noexcept {
  switch (K) {
    case tkClass:
    case tkArray:
    case tkRecord:
    case tkMRecord:
    case tkDynArray:
    case tkInterface: return true;
    default: return false;
  }
}

/// TValue::SetArrayElement on the storage of an array of type AT.
void SetElementAt(PTypeInfo AT, void* AArr, Int64 AIndex, const TValue& AItem) {
  if (!AT || !AT->ArrayElement || !AT->ArrayLength) RaiseInvalidCast();
  if (AIndex < 0 || AIndex >= static_cast<Int64>(AT->ArrayLength(AArr)))
    throw EArgumentOutOfRangeException("Argument out of range");
  void* Slot = AT->ArrayElement(AArr, static_cast<std::size_t>(AIndex));
  if (AItem.TypeInfo() == AT->ElementType) {
    AT->ElementType->Ops.Assign(Slot, AItem.GetReferenceToRawData());
    return;
  }
  const TValue V = AItem.Cast(AT->ElementType);
  AT->ElementType->Ops.Assign(Slot, V.GetReferenceToRawData());
}

/// AOut = a copy of the value of type AT at AData. A value that holds that type already
/// (the array element before, read into the same member value) is assigned in place
/// instead of being made again.
void CopyInto(TValue& AOut, const void* AData, PTypeInfo AT) {
  if (AT && AData && AOut.TypeInfo() == AT && AT->Ops.Assign) {
    AT->Ops.Assign(AOut.GetReferenceToRawData(), AData);
    return;
  }
  TValue::Make(AData, AT, AOut);
}

/// Moves ASrc's content over the live value of type AT at ADst when ASrc holds exactly
/// that type and its move cannot throw (a filled copy that is no longer needed); false
/// leaves both as they are.
bool MoveInto(void* ADst, TValue& ASrc, PTypeInfo AT) {
  if (!ADst || ASrc.TypeInfo() != AT || !AT->Ops.NothrowMove || !AT->Ops.Move) return false;
  if (AT->Ops.Destroy) AT->Ops.Destroy(ADst);
  AT->Ops.Move(ADst, ASrc.GetReferenceToRawData());
  return true;
}

/// How a member found by name is read.
enum class TReadKind : std::uint8_t {
  None,     // nothing to read (no type, or a value that cannot be read)
  Simple,   // converted and stored straight into the member: no value read, no child
  Object,   // an object or interface: its current value decides the child
  InPlace,  // a record field: the child works on the member's own storage
  Copy      // an array, or a record behind accessors: read into FMemberValue, written back
};

/// What a member name denotes in a type, found once per (type, name): the answer
/// depends on the type's description alone, the value is read per instance.
struct TReadMember {
  std::string Name;
  TRttiField* Field = nullptr;
  TRttiProperty* Prop = nullptr;
  const TQvTypeInfo* Type = nullptr;
  bool Hidden = false;        // kept out of the data: dropped without a failure
  bool FillTypeName = false;  // the caller's empty type name takes the member's
  bool ReadValue = false;     // the member can be read (its value becomes FMemberValue)
  bool Found = false;
  TReadKind Read = TReadKind::None;
};

TReadKind ReadKindOf(const TReadMember& M) {
  if (!M.Type) return TReadKind::None;
  const TTypeKind K = M.Type->GetKind();
  if (!IsStructuredKind(K)) return TReadKind::Simple;
  if (!M.ReadValue) return TReadKind::None;
  if (K == tkClass || K == tkInterface) return TReadKind::Object;
  // A record is filled where it lies (a failing read leaves it partly read, as it does
  // an object). An array is filled in a copy that its end writes back: a failing read
  // leaves the member's array as it was.
  // A property is read in place only when it is one field both ways (checked per read).
  return K == tkRecord || K == tkMRecord ? TReadKind::InPlace : TReadKind::Copy;
}

}  // namespace

struct detail::TQvReadPlan {
  unsigned Generation = 0;  // of the type descriptions the answers were found in
  std::size_t Next = 0;     // where the next name is looked for first: members come in order
  std::vector<TReadMember> Members;
};

namespace {

using TReadPlan = detail::TQvReadPlan;

TReadMember LookUpMember(const TQvTypeInfo* AType, std::string_view AName) {
  TReadMember M;
  M.Name = AName;
  const TQvTypeKind K = AType->TypeKind();
  const TRttiType* T = AType->RttiType();
  SerializerHint* NoHint = nullptr;
  if (TRttiField* F = T->GetField(AName)) {
    if (GetSerializerHint(F, shoDoNotSerialize, NoHint)) {
      M.Hidden = true;
      return M;
    }
    M.Field = F;
    M.ReadValue = true;
    M.Type = TQvTypes::GetTypeInfo(F->FieldTypeInfo());
  } else if (K == qtkClass) {
    if (TRttiProperty* P = T->GetProperty(AName)) {
      if (GetSerializerHint(P, shoDoNotSerialize, NoHint)) {
        M.Hidden = true;
        return M;
      }
      M.Prop = P;
      if (P->Visibility() == mvPublic || P->Visibility() == mvPublished) {
        M.ReadValue = P->IsReadable();
        M.Type = TQvTypes::GetTypeInfo(P->PropertyTypeInfo());
      }
    }
  }
  M.FillTypeName = M.Type != nullptr;
  M.Found = M.Type != nullptr;
  if (!M.Type && K == qtkClass) {
    SerializerHint* H = nullptr;
    for (TRttiProperty* P : T->GetProperties()) {
      if (P->Visibility() != mvPublic && P->Visibility() != mvPublished) continue;
      if (GetSerializerHint(P, shoName, H) && QvSameText(H->FValue, AName)) {
        M.Prop = P;
        M.ReadValue = P->IsReadable();
        M.Type = TQvTypes::GetTypeInfo(P->PropertyTypeInfo());
        M.Found = true;
        break;
      }
    }
  }
  M.Read = ReadKindOf(M);
  return M;
}

struct TMemberCache {
  // never erased: a deserializer keeps a pointer to its type's plan
  std::unordered_map<const TQvTypeInfo*, TReadPlan> Plans;
  TReadMember Scratch;
};

/// The lookup of AName in the record or class type AType, whose plan is APlan, cached.
/// A type that gains members is looked at again; a member whose type is not known yet
/// is not kept.
const TReadMember& FindReadMember(TMemberCache& C, TReadPlan* Plan, const TQvTypeInfo* AType,
                                  std::string_view AName) {
  const unsigned Gen = detail::MembersGeneration();
  if (Plan->Generation != Gen) {
    Plan->Members.clear();
    Plan->Next = 0;
    Plan->Generation = Gen;
  }
  const std::size_t N = Plan->Members.size();
  for (std::size_t K = 0, I = Plan->Next; K < N; ++K, ++I) {
    if (I >= N) I = 0;
    const TReadMember& M = Plan->Members[I];
    if (SameBytes(M.Name, AName)) {
      Plan->Next = I + 1;
      return M;
    }
  }
  TReadMember M = LookUpMember(AType, AName);
  const bool Complete = (!M.Field && !M.Prop) || M.Hidden || M.Type;
  // names from the data that denote nothing are kept only up to a bound: outside text
  // must not grow the cache
  if (!Complete || Plan->Members.size() >= 64) {
    C.Scratch = std::move(M);
    return C.Scratch;
  }
  Plan->Members.push_back(std::move(M));
  Plan->Next = Plan->Members.size();
  return Plan->Members.back();
}

/// Whether an object of type AType may be made for a member declared as ADeclared: the
/// declared class or one derived from it, with the parameterless constructor.
bool MayCreate(const TQvTypeInfo* ADeclared, const TQvTypeInfo* AType) {
  TClass Declared = ADeclared->ClassType();
  TClass C = AType && AType->TypeKind() == qtkClass ? AType->ClassType() : nullptr;
  bool Allowed = C && Declared && C->InheritsFrom(Declared) && C->HasFactory();
  if (Allowed) {
    const std::vector<TRttiMethod*>& Ctors = AType->RttiType()->GetMethods("Create");
    if (!Ctors.empty() && !Ctors.front()->GetParameters().empty()) Allowed = false;
  }
  return Allowed;
}

bool CreatableClass(const TQvTypeInfo* ADeclared, const TQvTypeInfo* AType, const TQvTypeInfo*& AOut) {
  AOut = AType;
  return MayCreate(ADeclared, AType);
}

struct TClassNameSlot {
  const TQvTypeInfo* Declared = nullptr;
  std::string Name;
  const TQvTypeInfo* Type = nullptr;
};

struct TClassNameCache {
  TClassNameSlot Slots[8];
  unsigned Next = 0;
};

/// The type a class name from the data names for a member declared as ADeclared, and
/// whether it may be made there. The answers "yes" are kept (the last few): every
/// element of an array of objects names the same class.
bool CreatableClass(TClassNameCache& C, const TQvTypeInfo* ADeclared, const std::string& AName,
                    const TQvTypeInfo*& AOut) {
  for (const TClassNameSlot& S : C.Slots)
    if (S.Declared == ADeclared && S.Name == AName) {
      AOut = S.Type;
      return true;
    }
  AOut = TQvTypes::GetTypeInfo(std::string_view(AName));
  if (!MayCreate(ADeclared, AOut)) return false;
  TClassNameSlot& S = C.Slots[C.Next++ % 8];
  S.Declared = ADeclared;
  S.Name = AName;
  S.Type = AOut;
  return true;
}

/// The registered deserializer class of the last few (type, format) pairs a child was
/// made for, while no registration changed the table, and whether the type is the
/// registry's entry of its platform type (a child made for it need not look it up again).
struct TChildClassSlot {
  const TQvTypeInfo* Type = nullptr;
  TQvSerializeFormat Format = sfJSON;
  bool Canonical = false;
  std::uint64_t Generation = 0;
  TQvDeserializerClass Class = nullptr;
};

/// A few kept answers looked up by the address of their key: two slots per key, the
/// one used last first (a third key of the same pair replaces the older answer).
template <class TSlot, std::size_t N>
struct TSlotPairs {
  static_assert(N >= 2 && (N & (N - 1)) == 0);
  TSlot Slots[N];

  [[nodiscard]] TSlot* PairOf(const void* AKey) noexcept {
    // the address's bits mixed (Fibonacci hashing): descriptions lie at any distance
    const auto A = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(AKey));
    return &Slots[(((A * 0x9E3779B97F4A7C15ull) >> 40) & (N / 2 - 1)) * 2];
  }
  /// The slot of AKey that AMatch accepts, nullptr when none.
  template <class F>
  [[nodiscard]] TSlot* Find(const void* AKey, F AMatch) noexcept {
    TSlot* P = PairOf(AKey);
    if (AMatch(P[0])) return &P[0];
    if (AMatch(P[1])) {
      std::swap(P[0], P[1]);
      return &P[0];
    }
    return nullptr;
  }
  /// The slot to fill for AKey (the older answer of its pair goes).
  [[nodiscard]] TSlot& Fill(const void* AKey) noexcept {
    TSlot* P = PairOf(AKey);
    std::swap(P[0], P[1]);
    return P[0];
  }
};

/// The class and type description of the last few dynamic types of member objects (an
/// object's class never changes; only found descriptions are kept, they stay), and
/// the deserializer helper class registered for a class.
struct TObjectTypeSlot {
  const std::type_info* Ty = nullptr;
  TClass Class = nullptr;
  const TQvTypeInfo* Type = nullptr;
  // whether such an object is a TQvObject, a TComponent (cast only when it is)
  bool QvObject = false;
  bool Component = false;
};

/// What the names of an enumeration or set value from the data came to (the last few
/// texts of registered types that converted; the names of a type are fixed).
struct TNameAnswerSlot {
  PTypeInfo Type = nullptr;
  bool Set = false;
  std::string Text;
  Int64 Value = 0;
};

struct THelperSlot {
  TClass Class = nullptr;
  unsigned Generation = 0;
  unsigned Members = 0;
  TQvDeserializerHelperClass Helper = nullptr;
};

}  // namespace

/// The read side's caches of one thread. The root of a parse takes them once and its
/// children share them through SetParent, instead of a thread-local access per lookup.
struct detail::TQvReadCaches {
  // tells these caches apart from any others, also from a later thread's at the same
  // address (a deserializer keeps a pointer into them)
  const std::uint64_t Serial = NextSerial();
  TMemberCache Members;
  TClassNameCache ClassNames;
  TPrefixCache Prefixes;
  TSlotPairs<TChildClassSlot, 64> ChildClasses;
  TSlotPairs<TObjectTypeSlot, 64> ObjectTypes;
  TSlotPairs<THelperSlot, 64> Helpers;
  // whether a type is the registry's entry of its platform type
  struct TCanonicalSlot {
    const TQvTypeInfo* Type = nullptr;
    bool Canonical = false;
  };
  TSlotPairs<TCanonicalSlot, 64> Canonicals;
  TSlotPairs<TNameAnswerSlot, 64> NameAnswers;
  // the registry's entries of platform types (entries are never removed)
  struct TEntrySlot {
    PTypeInfo Info = nullptr;
    const TQvTypeInfo* Entry = nullptr;
  };
  TSlotPairs<TEntrySlot, 32> Entries;

  const TQvTypeInfo* EntryOf(PTypeInfo AInfo) {
    if (!AInfo) return nullptr;
    if (const TEntrySlot* S = Entries.Find(AInfo, [&](const TEntrySlot& X) { return X.Info == AInfo; })) return S->Entry;
    const TQvTypeInfo* E = TQvTypes::GetTypeInfo(AInfo);
    Entries.Fill(AInfo) = TEntrySlot{AInfo, E};
    return E;
  }
  /// The element type's entry of the array type T (nullptr when T has none).
  const TQvTypeInfo* ElementOf(const TQvTypeInfo* T) { return T ? EntryOf(T->TypeInfo()->ElementType) : nullptr; }

  /// The key of an enumeration or set text in NameAnswers (the type and a few letters).
  static const void* NameKey(PTypeInfo AType, std::string_view AText) noexcept {
    std::uintptr_t K = reinterpret_cast<std::uintptr_t>(AType) ^ (AText.size() << 4);
    if (!AText.empty()) K ^= (static_cast<std::uintptr_t>(static_cast<unsigned char>(AText[AText.size() / 2])) << 12) ^
                            (static_cast<std::uintptr_t>(static_cast<unsigned char>(AText.back())) << 20);
    return reinterpret_cast<const void*>(K);
  }
  bool NameAnswer(PTypeInfo AType, bool ASet, std::string_view AText, Int64& AValue) noexcept {
    const TNameAnswerSlot* S = NameAnswers.Find(NameKey(AType, AText), [&](const TNameAnswerSlot& X) {
      return X.Type == AType && X.Set == ASet && X.Text == AText;
    });
    if (!S) return false;
    AValue = S->Value;
    return true;
  }
  void KeepNameAnswer(PTypeInfo AType, bool ASet, std::string_view AText, Int64 AValue) {
    // a type not registered yet may gain its prefix later (as CachedPrefix): not kept
    if (!TQvTypes::GetTypeInfo(AType) || (ASet && !TQvTypes::GetTypeInfo(AType->ElementType))) return;
    TNameAnswerSlot& S = NameAnswers.Fill(NameKey(AType, AText));
    S.Type = AType;
    S.Set = ASet;
    S.Text.assign(AText);
    S.Value = AValue;
  }

  static std::uint64_t NextSerial() noexcept {
    static std::atomic<std::uint64_t> Count{0};
    return Count.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  static TQvReadCaches& OfThread() {
    thread_local TQvReadCaches C;
    return C;
  }

  const TChildClassSlot* ChildClass(TQvSerializeFormat AFormat, const TQvTypeInfo* AType) {
    const std::uint64_t G = TQvTypes::RegistrationGeneration();
    if (TChildClassSlot* S = ChildClasses.Find(
            AType, [&](const TChildClassSlot& X) { return X.Type == AType && X.Format == AFormat && X.Generation == G; }))
      return S;
    TQvDeserializerClass C = QvFindDeserializerClassEx(AFormat, AType);
    if (!C) return nullptr;
    const bool Canonical = IsCanonical(AType);
    TChildClassSlot& S = ChildClasses.Fill(AType);
    S = TChildClassSlot{AType, AFormat, Canonical, G, C};
    return &S;
  }

  bool IsCanonical(const TQvTypeInfo* AType) {
    if (!AType || !AType->TypeInfo()) return false;
    if (const TCanonicalSlot* S = Canonicals.Find(AType, [&](const TCanonicalSlot& X) { return X.Type == AType; }))
      return S->Canonical;
    // descriptions are never freed and an entry, once made, stays the entry of its type
    const bool Canonical = TQvTypes::GetTypeInfo(AType->TypeInfo()) == AType;
    Canonicals.Fill(AType) = TCanonicalSlot{AType, Canonical};
    return Canonical;
  }

  const TObjectTypeSlot& ObjectType(TObject* AObj) {
    const std::type_info* Ty = &typeid(*AObj);
    if (const TObjectTypeSlot* S = ObjectTypes.Find(Ty, [&](const TObjectTypeSlot& X) { return X.Ty == Ty; }))
      return *S;
    static thread_local TObjectTypeSlot Unkept;
    TObjectTypeSlot R{Ty, AObj->ClassType(), nullptr, dynamic_cast<TQvObject*>(AObj) != nullptr,
                      dynamic_cast<TComponent*>(AObj) != nullptr};
    R.Type = TQvTypes::GetTypeInfo(R.Class);
    if (!R.Type) {
      Unkept = R;
      return Unkept;
    }
    TObjectTypeSlot& S = ObjectTypes.Fill(Ty);
    S = R;
    return S;
  }

  TQvDeserializerHelperClass HelperClass(TClass AClass) {
    const unsigned HG = detail::QvHelperGeneration();
    const unsigned MG = detail::MembersGeneration();
    if (const THelperSlot* S = Helpers.Find(
            AClass, [&](const THelperSlot& X) { return X.Class == AClass && X.Generation == HG && X.Members == MG; }))
      return S->Helper;
    TQvDeserializerHelperClass H = detail::QvDeserializerHelperClassOf(AClass);
    Helpers.Fill(AClass) = THelperSlot{AClass, HG, MG, H};
    return H;
  }
};

detail::TQvReadCaches& TQvDeserializer::ReadCaches() const noexcept {
  return FReadCaches ? *FReadCaches : detail::TQvReadCaches::OfThread();
}

TQvDeserializer::~TQvDeserializer() {
  // a walk that failed half way never reached the end of this level: release the lock
  // the instance took in its before-hook
  if (FBeforeHookRan) {
    try {
      RunAfterHook();
    } catch (...) {
    }
  }
  if (FDropCreatedElements) DropCreatedElements();
  delete FOwnObjs;
  if (FDropCreatedRoot && FInstancePtr) {
    auto* O = static_cast<TObject*>(FInstancePtr);
    if (auto* Q = dynamic_cast<TQvObject*>(O)) Q->SetAutoDestroy(false);
    try {
      O->Free();
    } catch (...) {
    }
  }
}

void TQvDeserializer::DropCreatedElements() noexcept {
  if (FOwnObjs && FMemberValue.IsArray()) DropCreatedIn(FMemberValue.GetReferenceToRawData(), FMemberValue.TypeInfo());
}

void TQvDeserializer::DropCreatedIn(void* AData, PTypeInfo AType) noexcept {
  if (!AData || !AType) return;
  switch (AType->Kind) {
    case tkClass: {
      TObject* O = TValue::Make(AData, AType).AsObject();
      if (!O || FOwnObjs->IndexOf(O) < 0) return;  // the caller's own: what it holds is its own too
      FOwnObjs->Remove(O);
      AType->Ops.Assign(AData, TValue::FromObject(nullptr, AType).GetReferenceToRawData());
      if (auto* Q = dynamic_cast<TQvObject*>(O)) Q->SetAutoDestroy(false);
      try {
        O->Free();
      } catch (...) {
      }
      return;
    }
    case tkArray:
    case tkDynArray:
      if (!AType->ElementType || !AType->ArrayLength || !AType->ArrayElement) return;
      for (std::size_t I = 0, N = AType->ArrayLength(AData); I < N; ++I)
        DropCreatedIn(AType->ArrayElement(AData, I), AType->ElementType);
      return;
    case tkRecord:
    case tkMRecord:
      if (const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AType); T && T->RttiType())
        for (TRttiField* F : T->RttiType()->GetFields()) DropCreatedIn(F->GetAddress(AData), F->FieldTypeInfo());
      return;
    default: return;
  }
}

void TQvDeserializer::KeepMadeObjects(TQvDeserializer* AInnermost) noexcept {
  for (TQvDeserializer* D = AInnermost; D; D = D->ParentDeserializer()) {
    const int Now = D->FCreatedObjs ? D->FCreatedObjs->Count() : 0;
    if (Now <= D->FCreatedMark || !D->ParentDeserializer()) continue;  // nothing made in its copy
    try {
      D->WriteBack();
    } catch (...) {
    }
  }
}

void TQvDeserializer::RunBeforeHook() {
  if (!FIHelper) return;
  FIHelper->BeforeDeserialize(this);
  FBeforeHookRan = true;
}

void TQvDeserializer::RunAfterHook() {
  if (!FBeforeHookRan) return;
  FBeforeHookRan = false;
  FIHelper->AfterDeserialize(this);
}

void TQvDeserializer::Create(const TValue& AValue) {
  TQvCustomSerializer::Create(AValue);
  FMemberValue = AValue;
  // an array at the root is filled through FMemberValue: let the instance be that data
  if (AValue.IsArray()) FInstancePtr = FMemberValue.GetReferenceToRawData();
}

void TQvDeserializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvCustomSerializer::Create(AInstance, ATypeInfo);
  // a child made again has its own (empty) list already
  if (FOwnObjs && FOwnObjs->Count() == 0) FCreatedObjs = FOwnObjs;
  else SetCreatedObjects(nullptr);
  FArrIdx = -1;
  FMemberField = nullptr;
  FMemberProp = nullptr;
  FMemberTypeInfo = nullptr;
  if (FMemberValue.TypeInfo()) FMemberValue = TValue();
  FMemberInPlace = false;
  FCHelper.reset();
  FIHelper = nullptr;
  if (FInstancePtr && KindOf(FInstanceTypeInfo) == qtkClass)
    FIHelper = detail::QvCastCached<IQvDeserializerHelper>(static_cast<TObject*>(FInstancePtr));
}

inline TQvDeserializer* TQvDeserializer::ParentDeserializer() const noexcept {
  if (FParent == FParentCastOf) return FParentCast;
  return dynamic_cast<TQvDeserializer*>(FParent);
}

// asked for every array element: kept inline
inline bool TQvDeserializer::HolderArray(void*& AArr, PTypeInfo& AType) const {
  const TQvDeserializer* P = ParentDeserializer();
  if (!P) return false;
  if (P->FMemberInPlace) {
    AArr = FInstancePtr;
    AType = FInstanceTypeInfo ? FInstanceTypeInfo->TypeInfo() : nullptr;
  } else {
    AArr = const_cast<void*>(P->FMemberValue.GetReferenceToRawData());
    AType = P->FMemberValue.TypeInfo();
  }
  return AType != nullptr;
}

void TQvDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvCustomSerializer::SetParent(AParent);
  // a child made again gets the same parent: the one that kept it, still alive
  if (FParentCastOf != FParent || !FParent) {
    FParentCastOf = FParent;
    FParentCast = dynamic_cast<TQvDeserializer*>(FParent);
  }
  if (AParent) {
    FStream = AParent->FStream;
    if (TQvDeserializer* P = FParentCast) {
      // the parent's list taken without the call when our own has nothing to drop
      if (TQvObjectList* L = P->FCreatedObjs; L && (L == FCreatedObjs || !FOwnObjs || FOwnObjs->Count() == 0))
        FCreatedObjs = L;
      else
        SetCreatedObjects(L);
      FReadCaches = P->FReadCaches;
    }
  }
}

void TQvDeserializer::SetCreatedObjects(TQvObjectList* AList) {
  if (AList && AList == FCreatedObjs) return;
  // our own list never owns: created objects belong to the graph they were stored into.
  // It is kept, emptied, while another list is used (a child made again needs it again).
  if (FOwnObjs && FOwnObjs->Count() > 0) FOwnObjs->Clear();  // a child made again: mostly empty
  if (AList) {
    FCreatedObjs = AList;
    return;
  }
  if (!FOwnObjs) FOwnObjs = new TQvDeserializerObjectList(this, false);
  FCreatedObjs = FOwnObjs;
}

bool TQvDeserializer::ReadClassName(std::string& AClassName) {
  AClassName.clear();
  return false;
}

TObject* TQvDeserializer::CreateInstance(const TQvTypeInfo*& AType) {
  TClass C = AType ? AType->ClassType() : nullptr;
  if (!C && AType) C = GetClass(AType->Name());
  if (!C) throw Exception(qv::Format("Failed to retrieve the Class of type \"%s\"!", AType ? AType->Name() : std::string()));
  TObject* O = C->Create();
  const TObjectTypeSlot& K = ReadCaches().ObjectType(O);
  if (K.QvObject) dynamic_cast<TQvObject*>(O)->SetAutoDestroy(false);
  if (auto* Comp = K.Component ? dynamic_cast<TComponent*>(O) : nullptr) {
    TObject* Owner = GetObjParam("Owner");
    if (auto* OC = dynamic_cast<TComponent*>(Owner)) OC->InsertComponent(Comp);
  }
  return O;
}

IRef<TQvDeserializer> TQvDeserializer::CheckInstance() {
  IRef<TQvDeserializer> Reader;
  auto MakeInner = [&](void* AInstance, const TQvTypeInfo* AType) {
    TQvDeserializerPtr D = QvCreateDeserializerEx(Format(), AInstance, AType);
    D->SetAutoDestroy(true);
    Reader = D.release();  // the reference keeps it; formats may hold it too
    Reader->FName = "subroot";
    Reader->SetParent(this);
  };
  if (FInstancePtr && !FInstanceTypeInfo) throw Exception("No TypeInfo available!");
  if (FInstancePtr) {
    if (!FParent && IsArrayKind(FInstanceTypeInfo->TypeKind())) {
      MakeInner(FInstancePtr, FInstanceTypeInfo);
      FMemberTypeInfo = FInstanceTypeInfo;
      if (FMemberValue.TypeInfo() != FInstanceTypeInfo->TypeInfo()) {
        if (!FMemberValue.TypeInfo()) throw Exception("The MemberValueType is NIL!");
        const std::string& A = FMemberValue.TypeInfo()->QualifiedName();
        const std::string& B = FInstanceTypeInfo->QualifiedName();
        if (A != B) throw Exception(qv::Format("The MemberValueType (%s) is different than the InstanceTypeInfo (%s)!", A, B));
      }
    }
    return Reader;
  }
  const TQvTypeInfo* T = FInstanceTypeInfo;
  if (T) {
    FInstancePtr = CreateInstance(T);
    FOwnsCreatedRoot = true;
  } else {
    const Int64 Pos = FStream->GetPosition();
    RawByteString Text = QvStreamToAnsiString(FStream, false);
    std::string Name = ReadClassName(std::string_view(Text));
    if (Name.empty()) throw Exception("Failed to read the ClassName from the stream!");
    FStream->SetPosition(Pos);
    T = TQvTypes::GetTypeInfo(std::string_view(Name));
    if (!T || T->TypeKind() != qtkClass) throw Exception("Failed to create an instance of the requested object!");
    FInstancePtr = CreateInstance(T);
    FInstanceTypeInfo = T;
    FOwnsCreatedRoot = true;
    MakeInner(FInstancePtr, T);
  }
  if (!FInstancePtr) throw Exception("Failed to create an instance of the requested object!");
  return Reader;
}

void TQvDeserializer::Deserialize(const TQvSerializedData& AData) {
  // read where the bytes lie (readers take a memory block in place): no copy of the input
  TQvMemoryStream Stream(AData.data(), AData.size());
  Deserialize(&Stream);
}

void TQvDeserializer::Deserialize(TStream* AStream) {
  SetAutoDestroy(GetAutoDestroy());
  Assert(!FParent, "The \"Deserialize\" method may only be called on the root!");
  if (!FCreatedObjs) SetCreatedObjects(nullptr);
  FStream = AStream;
  // taken once for the whole parse; the children get them through SetParent
  struct TCachesFor {
    TQvDeserializer* D;
    ~TCachesFor() { D->FReadCaches = nullptr; }
  } CachesFor{this};
  FReadCaches = &detail::TQvReadCaches::OfThread();
  IRef<TQvDeserializer> Inner;
  try {
    Inner = CheckInstance();
    TQvDeserializer* Reader = Inner ? Inner.get() : this;
    IQvDeserializable* Self = nullptr;
    if (FInstancePtr && KindOf(FInstanceTypeInfo) == qtkClass) {
      auto* O = static_cast<TObject*>(FInstancePtr);
      Self = dynamic_cast<IQvDeserializable*>(O);
      FIHelper = dynamic_cast<IQvDeserializerHelper*>(O);
    }
    if (Self && Self->CanDeserialize(Format())) {
      Self->Deserialize(Format(), QvStreamToAnsiString(FStream, true), FParams.get());
      return;
    }
    const bool HasInstance = Reader->FInstancePtr != nullptr;
    try {
      if (HasInstance) Reader->DeserializeStartType();
      Reader->DoDeserialize();
      if (HasInstance) Reader->DeserializeEndType();
    } catch (...) {
      try {
        Reader->RunAfterHook();
      } catch (...) {
      }
      throw;
    }
  } catch (...) {
    // an instance made here was to be the caller's result; after a failure nobody gets
    // it. It goes with this deserializer, after the children the format still holds
    // (their hooks may still have to release the locks of its members).
    if (FOwnsCreatedRoot && FInstancePtr) FDropCreatedRoot = true;
    // an array read into our copy of the caller's value: the objects made for its elements
    // are reachable through that copy only, and go with it
    if (FCreatedObjs == FOwnObjs && FMemberValue.IsArray() && FInstancePtr == FMemberValue.GetReferenceToRawData())
      FDropCreatedElements = true;
    throw;
  }
}

TQvCanDeserialize TQvDeserializer::CanDeserialize(std::string& ANamespace, std::string& AName,
                                                  std::string& AQualifiedTypeName, bool ARaiseIfNotFound) {
  if (FCHelper) return FCHelper->CanDeserialize(this, ANamespace, AName, AQualifiedTypeName);
  FMemberInPlace = false;
  TQvCanDeserialize R = FIHelper ? FIHelper->CanDeserialize(this, ANamespace, AName, AQualifiedTypeName) : desNo;
  if (R != desNo) {
    if (R == desYes) CreateChildDeserializerIfNeeded(AName);
    return R;
  }
  FMemberField = nullptr;
  FMemberProp = nullptr;
  FMemberTypeInfo = nullptr;
  // a root array lives in FMemberValue: a stray name at that level must not drop it
  if (FMemberValue.TypeInfo() && FMemberValue.GetReferenceToRawData() != FInstancePtr) FMemberValue = TValue();
  const TQvTypeKind K = KindOf(FInstanceTypeInfo);
  if ((K == qtkRecord || K == qtkClass) && FInstancePtr) {
    detail::TQvReadCaches& RC = ReadCaches();
    if (FReadPlanType != FInstanceTypeInfo || FReadPlanOf != RC.Serial) {
      FReadPlan = &RC.Members.Plans[FInstanceTypeInfo];
      FReadPlanType = FInstanceTypeInfo;
      FReadPlanOf = RC.Serial;
    }
    const TReadMember& M = FindReadMember(RC.Members, FReadPlan, FInstanceTypeInfo, AName);
    // a member kept out of the data is not read from it either (it may hold a secret
    // that only code sets); its value is dropped
    if (M.Hidden) return desNo;
    FMemberField = M.Field;
    FMemberProp = M.Prop;
    FMemberTypeInfo = M.Type;
    if (M.FillTypeName && AQualifiedTypeName.empty()) AQualifiedTypeName = M.Type->QualifiedName();
    if (M.Found) {
      // only a nested value works on the member's current value; a simple one is
      // converted and stored straight into the member, and gets no child
      switch (M.Read) {
        case TReadKind::Simple: return desYes;
        case TReadKind::InPlace:
          FMemberInPlace = FMemberField || FMemberProp->FieldAddress(FInstancePtr);
          if (FMemberInPlace) break;
          [[fallthrough]];
        case TReadKind::Object:
        case TReadKind::Copy:
          // a field (or a getter that reads one) is copied straight into the member value
          if (const void* A = FMemberField ? FMemberField->GetAddress(FInstancePtr) : FMemberProp->GetReadAddress(FInstancePtr))
            TValue::Make(A, FMemberTypeInfo->TypeInfo(), FMemberValue);
          else
            FMemberValue = FMemberProp->GetValue(FInstancePtr);
          break;
        case TReadKind::None: break;
      }
      CreateChildDeserializerIfNeeded(AName);
      return desYes;
    }
  }
  if (ARaiseIfNotFound && AName != "className" && !SameTextAny(AName, {"className", "parent", "owner", "type"}))
    throw EQvSerializeException(qv::Format("Failed to find a property or field with the name %s.%s!",
                                           FInstanceTypeInfo ? FInstanceTypeInfo->QualifiedName() : std::string(),
                                           AName));
  return desNo;
}

TQvDeserializer* TQvDeserializer::CreateChildDeserializerIfNeeded(std::string_view /*AName*/) {
  if (!FMemberTypeInfo) return nullptr;
  std::string_view ChildName;
  SerializerHint* Hint = nullptr;
  if (IsArraySerializer()) ChildName = "ArrayElm";
  else if (FMemberField) ChildName = FMemberField->Name();
  else if (FMemberProp) {
    ChildName = FMemberProp->Name();
    // only members that get a child can use a helper
    switch (FMemberTypeInfo->GetKind()) {
      case tkClass:
      case tkArray:
      case tkRecord:
      case tkMRecord:
      case tkDynArray: GetSerializerHint(FMemberProp, shoDeserializerHelper, Hint); break;
      default: break;
    }
  } else throw Exception("Unknown Serializer Name");

  switch (FMemberTypeInfo->GetKind()) {
    case tkClass: {
      TObject* Obj = FMemberValue.Kind() == tkClass ? FMemberValue.AsObject() : nullptr;
      if (!Obj && FCreatedObjs) {
        std::string ClassName;
        // false: the data cannot name classes, so the declared one is made; true with an
        // empty name: the data names none here, and nothing is made
        const bool Answered = ReadClassName(ClassName);
        const bool Named = Answered && !ClassName.empty();
        const TQvTypeInfo* T = nullptr;
        const bool Allowed = Named      ? CreatableClass(ReadCaches().ClassNames, FMemberTypeInfo, ClassName, T)
                             : Answered ? false
                                        : CreatableClass(FMemberTypeInfo, FMemberTypeInfo, T);
        if (Allowed) {
          Obj = CreateInstance(T);
          FCreatedObjs->Add(Obj);
          try {
            StoreObject(Obj);
          } catch (...) {
            FCreatedObjs->Extract(Obj);
            Obj->Free();
            throw;
          }
        } else if (Named) {
          throw ENotSupportedException(qv::Format("Failed to create an instance of %s!", ClassName));
        }
      }
      if (!Obj) return nullptr;
      const TObjectTypeSlot& K = ReadCaches().ObjectType(Obj);
      const TQvTypeInfo* OT = K.Type;
      if (auto* Comp = K.Component ? dynamic_cast<TComponent*>(Obj) : nullptr;
          Comp && Comp->Owner() && static_cast<void*>(static_cast<TObject*>(Comp->Owner())) != FInstancePtr)
        return nullptr;  // owned elsewhere: left as it is
      return CreateChildDeserializer(ChildName, Obj, OT ? OT : FMemberTypeInfo, Hint);
    }
    case tkArray:
    case tkRecord:
    case tkMRecord:
    case tkDynArray:
      if (FMemberInPlace)
        return CreateChildDeserializer(ChildName, FMemberField ? FMemberField->GetAddress(FInstancePtr)
                                                               : FMemberProp->FieldAddress(FInstancePtr),
                                       FMemberTypeInfo, Hint);
      return CreateChildDeserializer(ChildName, FMemberValue, Hint);
    default: return nullptr;
  }
}

TQvDeserializer* TQvDeserializer::CreateChildDeserializer(std::string_view AName, const TValue& AValue,
                                                          SerializerHint* AHint) {
  // the child works on AValue's data in place (the caller's FMemberValue, written back
  // at the child's end); a copy of its own would go unused
  return CreateChildDeserializer(AName, const_cast<void*>(AValue.GetReferenceToRawData()),
                                 ReadCaches().EntryOf(AValue.TypeInfo()), AHint);
}

TQvDeserializer* TQvDeserializer::CreateChildDeserializer(std::string_view AName, void* AData,
                                                          const TQvTypeInfo* AType, SerializerHint* AHint) {
  const TQvSerializeFormat F = Format();
  const TChildClassSlot* C = ReadCaches().ChildClass(F, AType);
  if (!C)
    throw Exception(qv::Format("There is no registered %s deserializer for %s!",
                           std::string(QvSerializationFormatName(F)), AType ? AType->Name() : std::string()));
  return MakeChild(AName, AData, AType, C->Class, AHint, C->Canonical);
}

TQvDeserializer* TQvDeserializer::CreateChildDeserializer(std::string_view AName, void* AData,
                                                          const TQvTypeInfo* AType, TQvDeserializerClass AClass,
                                                          SerializerHint* AHint) {
  return MakeChild(AName, AData, AType, AClass, AHint, ReadCaches().IsCanonical(AType));
}

TQvDeserializer* TQvDeserializer::MakeChild(std::string_view AName, void* AData, const TQvTypeInfo* AType,
                                            TQvDeserializerClass AClass, SerializerHint* AHint, bool ACanonical) {
  TQvDeserializer* Child = NewChildDeserializer(AClass);
  Child->FCreatedMark = FCreatedObjs ? FCreatedObjs->Count() : 0;
  try {
    // the registry's own entry of the type: Create keeps it instead of looking it up
    if (ACanonical) Child->FInstanceTypeInfo = AType;
    Child->Create(AData, AType ? AType->TypeInfo() : nullptr);
    Child->FName.clear();  // a new or kept child: AName is not its own text
    Child->FName.append(AName.data(), AName.size());
    if (AHint) Child->FCHelper = detail::QvMakeSerializerHelper<TQvDeserializerHelper>(AHint->GetDeserializerHelperClass());
    else if (KindOf(AType) == qtkClass) {
      detail::TQvReadCaches& RC = ReadCaches();
      TClass K = AData ? RC.ObjectType(static_cast<TObject*>(AData)).Class : AType->ClassType();
      if (TQvDeserializerHelperClass H = RC.HelperClass(K))
        Child->FCHelper = detail::QvMakeSerializerHelper<TQvDeserializerHelper>(H);
    }
    Child->SetParent(this);
    Child->DeserializeStartType();
  } catch (...) {
    // a format that took the child over (auto-destroy on) ends it with its reference
    if (!Child->GetAutoDestroy()) FreeSerializer(Child);
    throw;
  }
  return Child;
}

TQvDeserializer* TQvDeserializer::NewChildDeserializer(TQvDeserializerClass AClass) {
  TObject* O = AClass->Create();
  auto* Child = dynamic_cast<TQvDeserializer*>(O);
  if (!Child) {
    O->Free();
    throw EInvalidCast("Invalid class typecast");
  }
  return Child;
}

TQvTypeKind TQvDeserializer::ArrayElementKind() const { return KindOf(ReadCaches().ElementOf(FInstanceTypeInfo)); }

template <bool AChild>
[[gnu::always_inline]] inline TValue* TQvDeserializer::NextArrayElement(std::string_view AName) {
  if (!IsArraySerializer()) return nullptr;
  TQvDeserializer* P = ParentDeserializer();
  Assert(P != nullptr, "The parent is the array field");
  FArrIdx = P->FArrIdx + 1;
  FMemberField = P->FMemberField;
  FMemberProp = P->FMemberProp;
  FMemberTypeInfo = ElementOf(P->FMemberTypeInfo, FMemberTypeInfo);
  const auto Need = static_cast<std::size_t>(FArrIdx) + 1;
  if (KindOf(FInstanceTypeInfo) == qtkDynArray) {
    PTypeInfo AT = FInstanceTypeInfo->TypeInfo();
    if (AT->ArrayLength(FInstancePtr) < Need) AT->ArraySetLength(FInstancePtr, Need);
    if (!P->FMemberInPlace && P->FMemberValue.IsArray() && P->FMemberValue.GetReferenceToRawData() != FInstancePtr &&
        P->FMemberValue.GetArrayLength() < static_cast<Int64>(Need))
      P->FMemberValue.SetArrayLength(static_cast<Int64>(Need));
  }
  P->FArrIdx = FArrIdx;
  void* Arr = nullptr;
  PTypeInfo PT = nullptr;
  if (HolderArray(Arr, PT) && PT->ArrayElement && PT->ArrayLength && PT->ArrayLength(Arr) >= Need)
    CopyInto(FMemberValue, PT->ArrayElement(Arr, Need - 1), PT->ElementType);
  else if (P->FMemberInPlace)
    throw EArgumentOutOfRangeException("Argument out of range");  // past a static array's end
  else
    FMemberValue = P->FMemberValue.GetArrayElement(FArrIdx);
  if constexpr (AChild) CreateChildDeserializerIfNeeded(AName);
  return &FMemberValue;
}

TValue* TQvDeserializer::InitializeArrayElement(std::string_view /*ANamespace*/, std::string_view AName) {
  return NextArrayElement<true>(AName);
}

TValue* TQvDeserializer::PrepareArrayElement() { return NextArrayElement<false>(std::string_view()); }

void TQvDeserializer::DeserializeStartType() {
  if (FCHelper) FCHelper->DeserializeStartType(this);
  RunBeforeHook();
  Assert(FInstanceTypeInfo != nullptr, "Assertion failure");
  if (IsArrayKind(FInstanceTypeInfo->TypeKind())) {
    TQvDeserializer* P = ParentDeserializer();
    Assert(P != nullptr, "The parent is the array field");
    Assert(P->FMemberTypeInfo != nullptr, "The FMemberTypeInfo of the parent is not set!!");
    P->FArrIdx = -1;
    FMemberTypeInfo = ReadCaches().ElementOf(P->FMemberTypeInfo);
  }
}

void TQvDeserializer::StoreValue(const TValue& AValue) {
  if (IsArraySerializer()) {
    FMemberValue = AValue;
    void* Arr = nullptr;
    PTypeInfo AT = nullptr;
    if (!HolderArray(Arr, AT)) RaiseInvalidCast();
    SetElementAt(AT, Arr, FArrIdx, AValue);
  } else if (FMemberField) {
    FMemberField->SetValue(FInstancePtr, AValue);
  } else if (FMemberProp) {
    FMemberProp->SetValue(FInstancePtr, AValue);
  }
}

void TQvDeserializer::StoreObject(TObject* AObj) {
  TQvDeserializer* P = IsArraySerializer() ? ParentDeserializer() : nullptr;
  PTypeInfo ET = FMemberTypeInfo->TypeInfo();
  PTypeInfo PT = nullptr;
  void* Arr = nullptr;
  if (P) HolderArray(Arr, PT);
  if (PT && ET && ET->Kind == tkClass && ET->StoreObject && PT->ElementType == ET && PT->ArrayElement &&
      PT->ArrayLength && FArrIdx >= 0 && PT->ArrayLength(Arr) > static_cast<std::size_t>(FArrIdx)) {
    // same element type: the object goes straight into its slot (cast as a value of the
    // type would cast it), and the member value is read from there
    void* Slot = PT->ArrayElement(Arr, static_cast<std::size_t>(FArrIdx));
    ET->StoreObject(Slot, AObj);
    CopyInto(FMemberValue, Slot, ET);
  } else {
    TValue V = TValue::FromObject(AObj, ET);
    StoreValue(V);
    FMemberValue = std::move(V);
  }
  // an object element lives in the parent's copy of the array until the array ends;
  // write it through now so that the graph owns it even if the walk fails before that
  // (an array read in place is the member already)
  if (!P || P->FMemberInPlace || P->IsArraySerializer() || !P->FMemberTypeInfo) return;
  PTypeInfo AT = P->FMemberTypeInfo->TypeInfo();
  if (P->FMemberField && AT->ArrayElement && AT->ElementType && AT->ElementType->StoreObject) {
    // a field: set the one element in place (the array's end writes the same again)
    void* Real = P->FMemberField->GetAddress(P->FInstancePtr);
    const auto Need = static_cast<std::size_t>(FArrIdx) + 1;
    if (AT->Kind == tkDynArray && AT->ArrayLength(Real) < Need) AT->ArraySetLength(Real, Need);
    if (AT->ArrayLength(Real) < Need) return;
    void* Slot = AT->ArrayElement(Real, Need - 1);
    // the value holds the object as the element type already: no second cast
    if (FMemberValue.TypeInfo() == AT->ElementType) AT->ElementType->Ops.Assign(Slot, FMemberValue.GetReferenceToRawData());
    else AT->ElementType->StoreObject(Slot, AObj);
  } else if (P->FMemberProp && P->FMemberProp->IsWritable()) {
    P->FMemberProp->SetValue(P->FInstancePtr, P->FMemberValue);
  }
}

void TQvDeserializer::WriteObjectElementsThrough() {
  void* Arr = nullptr;
  PTypeInfo AT = nullptr;
  if (!IsArraySerializer() || !HolderArray(Arr, AT) || !AT->ElementType || AT->ElementType->Kind != tkClass ||
      !AT->ArrayLength || !AT->ArrayElement)
    return;
  FMemberTypeInfo = ElementOf(FInstanceTypeInfo);
  for (std::size_t I = 0, N = AT->ArrayLength(Arr); I < N; ++I)
    if (TObject* O = TValue::Make(AT->ArrayElement(Arr, I), AT->ElementType).AsObject()) {
      FArrIdx = static_cast<int>(I);
      StoreObject(O);
    }
}

void TQvDeserializer::DeserializeValue(std::string_view ANamespace, std::string_view AName, std::string_view AValue,
                                       std::string_view AQualifiedTypeName) {
  bool Handled = false;
  if (FCHelper) FCHelper->DeserializeValue(this, ANamespace, AName, AValue, AQualifiedTypeName, Handled);
  if (FIHelper) FIHelper->DeserializeValue(this, ANamespace, AName, AValue, AQualifiedTypeName, Handled);
  if (Handled) return;
  if (!FMemberTypeInfo) {
    const TQvTypeKind K = KindOf(FInstanceTypeInfo);
    if (FInstancePtr && K >= qtkArray && K <= qtkClass && ANamespace.empty() && AName.empty()) {
      // nested serialized text: UTF-8 as it came, no trip through an 8-bit code page
      (void)QvDeserializeEx(Format(), FInstancePtr, FInstanceTypeInfo, TQvSerializedData(AValue));
    }
    return;
  }
  PTypeInfo T = FMemberTypeInfo->TypeInfo();
  // A value the member's type cannot hold is refused rather than cut to its low bits.
  auto OutOfRange = [&]() {
    const std::string Member = FMemberField ? FMemberField->Name() : FMemberProp ? FMemberProp->Name() : FName;
    // an array element names the array's member of the instance that holds the array
    const TQvDeserializer* Holder = IsArraySerializer() ? ParentDeserializer() : this;
    const TQvTypeInfo* HolderType = Holder ? Holder->FInstanceTypeInfo : nullptr;
    return EConvertError(qv::Format("The value \"%s\" is not a valid %s value for the member %s.%s!",
                                    std::string(AValue), T->Name(),
                                    HolderType ? HolderType->QualifiedName() : std::string(), Member));
  };
  // The member's own storage when it can be written in place (a field, or a property
  // made of one field, of exactly the member's type): no boxed value, no setter call.
  // An array element of the array's own element type is stored in its slot likewise.
  void* Dst = nullptr;
  if (!IsArraySerializer()) {
    if (FInstancePtr && FMemberField) {
      if (FMemberField->FieldTypeInfo() == T) Dst = FMemberField->GetAddress(FInstancePtr);
    } else if (FInstancePtr && FMemberProp && FMemberProp->PropertyTypeInfo() == T) {
      Dst = FMemberProp->FieldAddress(FInstancePtr);
    }
  } else if (FArrIdx >= 0) {
    void* Arr = nullptr;
    PTypeInfo AT = nullptr;
    if (HolderArray(Arr, AT) && AT->ElementType == T && AT->ArrayElement && AT->ArrayLength &&
        AT->ArrayLength(Arr) > static_cast<std::size_t>(FArrIdx))
      Dst = AT->ArrayElement(Arr, static_cast<std::size_t>(FArrIdx));
  }
  // boxed only when the value cannot go straight into its storage
  std::optional<TValue> Boxed;
  auto V = [&]() -> TValue& { return Boxed ? *Boxed : Boxed.emplace(); };
  auto PutOrdinal = [&](Int64 AOrd) {
    if (Dst) WriteOrdinal(T, Dst, AOrd);
    else V() = TValue::FromOrdinal(T, AOrd);
  };
  auto Ordinal = [&](Int64 AOrd) {
    const bool Known = T->Kind != tkEnumeration || !T->EnumNames.empty();
    if (Known && (AOrd < T->MinValue || AOrd > T->MaxValue)) throw OutOfRange();
    PutOrdinal(AOrd);
  };
  // the storage to fill: the member's, else a fresh value of the member's type
  auto Slot = [&]() -> void* {
    if (Dst) return Dst;
    TValue::Make(nullptr, T, V());
    return V().GetReferenceToRawData();
  };
  switch (T->Kind) {
    case tkInteger: Ordinal(ValueToInt(AValue)); break;
    case tkInt64: PutOrdinal(ValueToInt64(AValue)); break;
    case tkChar: {
      std::string S = ValueToStr(AValue);
      PutOrdinal(S.empty() ? 0 : static_cast<unsigned char>(S[0]));
      break;
    }
    case tkWChar: PutOrdinal(FirstCodePointUTF8(ValueToStr(AValue))); break;
    case tkEnumeration:
      if (FMemberTypeInfo->TypeKind() == qtkBoolean) {
        PutOrdinal(ValueToBool(AValue) ? 1 : 0);
      } else if (StartsWithDigit(AValue)) {
        Ordinal(StrToInt64(AValue));
      } else {
        std::string S = ValueToStr(AValue);
        Int64 Ord = 0;
        if (!S.empty()) {
          detail::TQvReadCaches& RC = ReadCaches();
          if (!RC.NameAnswer(T, false, S, Ord)) {
            const std::string& Prefix = CachedPrefix(RC.Prefixes, T, false);
            std::string Full;
            Full.reserve(Prefix.size() + S.size());
            Full.append(Prefix).append(S);
            Ord = GetEnumValue(T, Full);
            // a name from the data that the type lacks is bad input, not a broken invariant
            if (Ord < 0) throw OutOfRange();
            RC.KeepNameAnswer(T, false, S, Ord);
          }
        }
        PutOrdinal(Ord);
      }
      break;
    case tkFloat: {
      Extended F;
      switch (FMemberTypeInfo->TypeKind()) {
        case qtkDate: F = ValueToDate(AValue); break;
        case qtkTime: F = ValueToTime(AValue); break;
        case qtkDateTime: F = ValueToDateTime(AValue); break;
        default: F = ValueToFloat(AValue); break;
      }
      // a Currency holds a 64-bit count of ten-thousandths; beyond it the value would wrap
      if (T->FloatType == ftCurr && !(std::fabs(F) < 922337203685477.5807)) throw OutOfRange();
      WriteFloat(T, Slot(), F);
      break;
    }
    case tkSet:
      if (StartsWithDigit(AValue)) {
        // all 64 bits: the unsigned text of a set that uses its top element too
        const std::uint64_t Bits = StrToUInt64(AValue);
        if (Bits & ~SetMask(T)) throw OutOfRange();
        PutOrdinal(static_cast<Int64>(Bits));
      } else {
        detail::TQvReadCaches& RC = ReadCaches();
        const std::string Text = ValueToStr(AValue);
        Int64 Known = 0;
        if (RC.NameAnswer(T, true, Text, Known)) {
          PutOrdinal(Known);
          break;
        }
        const std::string& Prefix = CachedPrefix(RC.Prefixes, T, true);
        // the written form has brackets around the names
        std::string_view Names(Text);
        while (!Names.empty() && Names.front() == ' ') Names.remove_prefix(1);
        while (!Names.empty() && Names.back() == ' ') Names.remove_suffix(1);
        if (!Names.empty() && Names.front() == '[') Names.remove_prefix(1);
        if (!Names.empty() && Names.back() == ']') Names.remove_suffix(1);
        // the names between commas and blanks, each prefixed
        std::string Joined;
        for (std::size_t I = 0; I < Names.size();) {
          if (Names[I] == ',' || Names[I] == ' ') {
            ++I;
            continue;
          }
          const std::size_t E = std::min(Names.find_first_of(", ", I), Names.size());
          if (!Joined.empty()) Joined += ',';
          Joined += Prefix;
          Joined.append(Names.substr(I, E - I));
          I = E;
        }
        const auto Bits = static_cast<Int64>(StringToSet(T, Joined));
        RC.KeepNameAnswer(T, true, Text, Bits);
        PutOrdinal(Bits);
      }
      break;
    case tkString:
    case tkWString:
    case tkUString:
    case tkLString: {
      std::string S = ValueToStr(AValue);
      if (T->Kind == tkLString && T == TypeInfo<AnsiString>()) S = TQvEncoding::ConvertW(S, 0);
      *static_cast<std::string*>(Slot()) = std::move(S);
      break;
    }
    case tkVariant: {
      Variant X = ValueToVar(AValue, AQualifiedTypeName);
      if (Dst && T == TypeInfo<Variant>()) {
        *static_cast<Variant*>(Dst) = std::move(X);
      } else {
        Dst = nullptr;
        V() = TValue::From<Variant>(std::move(X));
      }
      break;
    }
    case tkClass:
      if (AValue.empty()) {
        Dst = nullptr;  // through the setter: a property may act on nil
        V() = TValue::FromObject(nullptr, T);
        break;
      }
      [[fallthrough]];
    default:
      throw Exception(qv::Format("The value \"%s\" of type \"%s\" is not supported!", std::string(AValue),
                             std::string(GetQvTypeKindName(FMemberTypeInfo->TypeKind()))));
  }
  if (!Dst) StoreValue(V());
}

template <bool AHooks>
[[gnu::always_inline]] inline void TQvDeserializer::EndLevel() {
  if constexpr (AHooks) {
    if (FCHelper) FCHelper->DeserializeEndType(this);
    RunAfterHook();
  }
  TQvDeserializer* P = ParentDeserializer();
  if (!P) return;
  const TQvTypeKind PK = KindOf(P->FMemberTypeInfo);
  if (P->IsArraySerializer()) {
    if (PK == qtkArray || PK == qtkDynArray || PK == qtkRecord) {
      void* Arr = nullptr;
      PTypeInfo AT = nullptr;
      if (TQvDeserializer* G = P->ParentDeserializer()) {
        if (!P->HolderArray(Arr, AT)) RaiseInvalidCast();
        // the element's filled copy goes into its slot; the copy is not used again
        const bool InRange = AT->ArrayElement && AT->ArrayLength && G->FArrIdx >= 0 &&
                             AT->ArrayLength(Arr) > static_cast<std::size_t>(G->FArrIdx);
        if (!InRange || !MoveInto(AT->ArrayElement(Arr, static_cast<std::size_t>(G->FArrIdx)), P->FMemberValue,
                                  AT->ElementType))
          SetElementAt(AT, Arr, G->FArrIdx, P->FMemberValue);
      }
    } else if (PK != qtkClass) {
      P->FMemberValue.SetArrayElement(FArrIdx, FMemberValue);
    }
    return;
  }
  // a member read in place needs no write-back
  if (!P->FMemberTypeInfo || P->FMemberInPlace) return;
  switch (P->FMemberTypeInfo->GetKind()) {
    case tkArray:
    case tkRecord:
    case tkMRecord:
    case tkDynArray:
      // a field takes the filled copy over; a property gets it through its setter
      if (P->FMemberField) {
        if (!MoveInto(P->FMemberField->GetAddress(P->FInstancePtr), P->FMemberValue, P->FMemberField->FieldTypeInfo()))
          P->FMemberField->SetValue(P->FInstancePtr, P->FMemberValue);
      } else if (P->FMemberProp) {
        P->FMemberProp->SetValue(P->FInstancePtr, P->FMemberValue);
      }
      break;
    default: break;
  }
}

void TQvDeserializer::DeserializeEndType() { EndLevel<true>(); }

void TQvDeserializer::WriteBack() { EndLevel<false>(); }

void TQvDeserializer::ResolveComponentByName(std::string_view AName, std::string_view AMemberName) {
  auto* Current = dynamic_cast<TComponent*>(FMemberValue.Kind() == tkClass ? FMemberValue.AsObject() : nullptr);
  if (Current && Current->GetName() == AName) return;  // it holds that component already
  std::vector<TComponent*> Owners;
  if (Current && Current->Owner()) Owners.push_back(Current->Owner());
  if (auto* O = dynamic_cast<TComponent*>(GetObjParam("Owner"))) Owners.push_back(O);
  if (FInstanceTypeInfo && FInstanceTypeInfo->TypeKind() == qtkClass)
    if (auto* Self = dynamic_cast<TComponent*>(static_cast<TObject*>(FInstancePtr))) {
      Owners.push_back(Self);
      if (Self->Owner()) Owners.push_back(Self->Owner());
    }
  TComponent* Found = nullptr;
  for (TComponent* O : Owners)
    if ((Found = O->FindComponent(AName))) break;
  if (!Found)
    throw Exception(qv::Format("The component \"%s\" of the member %s was not found under its owner!", AName,
                               AMemberName));
  if (!FMemberTypeInfo->ClassType()->IsInstance(Found))
    throw Exception(qv::Format("The component \"%s\" is not a %s!", AName, FMemberTypeInfo->Name()));
  StoreMemberObject(Found);
}

void TQvDeserializer::StoreMemberObject(TObject* AObject) {
  const TValue V = TValue::FromObject(AObject, FMemberTypeInfo->TypeInfo());
  if (FMemberField) FMemberField->SetValue(FInstancePtr, V);
  else if (FMemberProp && FMemberProp->IsWritable()) FMemberProp->SetValue(FInstancePtr, V);
}

}  // namespace qv
