/*
 * Implements TValue, a container that pairs a type description in FType with the data at FData.
 * The data sits either in the inline buffer or in an aligned heap block owned by the value; with
 * no type, both pointers are null. InitCopy is the usual way in, and copying, moving and
 * destroying go through the operations stored in the type info. The As methods read the content
 * strictly, TryCast converts between related kinds, and ToType adds conversions to and from text
 * on top of TryCast. Array elements are converted to the element type before they are stored.
 */
#include "Platform/rtl/Value.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Variants.h"
#include "Platform/rtl/Unicode.h"

#include <charconv>
#include <cstdio>
#include <limits>
#include <new>

namespace qv {

// ---------------------------------------------------------------------------
// Built-in Variant and TValue type information
// ---------------------------------------------------------------------------
namespace {

TTypeInfo* MakeSpecial(const std::type_info& T, void (*Init)(TTypeInfo&)) {
  return detail::TypeInfoFor(T, Init, [](TTypeInfo&) {});
}

// Booleans are recognised by the identity of their type info, since their kind is tkEnumeration
// like that of other enumerations.
bool IsBoolType(PTypeInfo T) noexcept { return T == TypeInfo<bool>() || T == TypeInfo<WordBool>(); }
bool IsIntKind(TTypeKind K) noexcept { return K == tkInteger || K == tkInt64; }
bool IsCharKind(TTypeKind K) noexcept { return K == tkChar || K == tkWChar; }
bool IsStringKind(TTypeKind K) noexcept { return K == tkString || K == tkLString || K == tkWString || K == tkUString; }

std::string Hex(const void* P) {
  // The prefix, 16 digits and the terminator take 19 characters.
  char Buf[24];
  std::snprintf(Buf, sizeof Buf, "0x%016llX", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(P)));
  return Buf;
}

// V carries the raw 64 bits. When SourceUnsigned is set, a negative V stands for a value of 2^63
// or more.
bool InRange(PTypeInfo T, Int64 V, bool SourceUnsigned) noexcept {
  if (T->Size >= 8) {
    // Int64 <-> UInt64: refuse what the other cannot hold
    if (T->IsUnsigned) return SourceUnsigned || V >= 0;
    return !SourceUnsigned || V >= 0;
  }
  // Without this test 18446744073709551615 would be seen as -1 and pass the range of a signed
  // type.
  if (SourceUnsigned && V < 0) return false;
  return V >= T->MinValue && V <= T->MaxValue;
}

}  // namespace

PTypeInfo detail::VariantTypeInfo() {
  static PTypeInfo P = [] {
    TTypeInfo* I = MakeSpecial(typeid(Variant), [](TTypeInfo& X) {
      FillOps<Variant>(X);
      // Without this operation TValue::Equals compares storage addresses, so Variants held by two
      // different TValues are never equal.
      X.Ops.Equals = nullptr;
      X.Kind = tkVariant;
    });
    I->SetNames("Variant", "System");
    return I;
  }();
  return P;
}

PTypeInfo detail::ValueTypeInfo() {
  static PTypeInfo P = [] {
    TTypeInfo* I = MakeSpecial(typeid(TValue), [](TTypeInfo& X) {
      FillOps<TValue>(X);
      // Nested values compare by their content, through the same Equals as outer ones.
      X.Ops.Equals = [](const void* A, const void* B) {
        return static_cast<const TValue*>(A)->Equals(*static_cast<const TValue*>(B));
      };
      // A held TValue looks like a record by kind, so code that unwraps it has to compare the type
      // info with ValueTypeInfo, as AsVariant, TryCast and ToString do.
      X.Kind = tkRecord;
    });
    I->SetNames("TValue", "System.Rtti");
    return I;
  }();
  return P;
}

// Must not return: accessors such as AsClass and AsInterface end with this call and have no return
// statement after it.
void RaiseInvalidCast() { throw EInvalidCast("Invalid class typecast"); }

// ---------------------------------------------------------------------------
// Storage
// ---------------------------------------------------------------------------
void* TValue::Allocate(PTypeInfo Info) {
  // Inline storage demands a move that cannot throw, because MoveFrom is noexcept and has to move
  // inline content to another buffer. Heap content only changes owner.
  if (Info->Size <= InlineSize && Info->Align <= 8 && Info->Ops.NothrowMove) return FInline;
  // The alignment given here must be repeated in the matching delete, which Reset and InitCopy
  // both do.
  return ::operator new(Info->Size ? Info->Size : 1, std::align_val_t(Info->Align));
}

void TValue::Reset() noexcept {
  // Trivial types need neither a destructor call nor a delete. For the rest, FType must stay set
  // until the block is freed, since it supplies Destroy and the alignment.
  if (FType && FData && !FType->Ops.Trivial) {
    if (FType->Ops.Destroy) FType->Ops.Destroy(FData);
    if (FData != FInline) ::operator delete(FData, std::align_val_t(FType->Align));
  }
  FType = nullptr;
  FData = nullptr;
}

// A null Src asks for the default value of the type, and a null Info leaves the value empty.
void TValue::InitCopy(PTypeInfo Info, const void* Src) {
  if (Info && Info->Ops.Trivial) {
    if (Src) {
      AssignTrivial(Info, Src);
      return;
    }
    alignas(8) unsigned char B[InlineSize] = {};
    // Types whose default is all zero bits skip the constructor and use the cleared buffer as it
    // is.
    if (!Info->Ops.ZeroDefault) Info->Ops.Construct(B);  // may raise: the value is kept
    Reset();
    TakeBytes(Info, B);
    return;
  }
  // From here on the old content is gone, so a constructor that throws leaves this value empty.
  // Src must therefore not point into the current content; MakeSlow builds in a temporary for that
  // reason.
  Reset();
  if (!Info) return;
  if (!Info->Ops.Construct) throw ERttiException("Type " + Info->Name() + " cannot be held in a TValue");
  void* D = Allocate(Info);
  try {
    if (Src) Info->Ops.Copy(D, Src);
    else Info->Ops.Construct(D);
  } catch (...) {
    // Only the storage is released: the object was never completed, and FType and FData are still
    // null from the Reset above.
    if (D != FInline) ::operator delete(D, std::align_val_t(Info->Align));
    throw;
  }
  // Set only after construction has succeeded, so that Reset never destroys a half-built object.
  FType = Info;
  FData = D;
}

void TValue::InitDefault(PTypeInfo Info) { InitCopy(Info, nullptr); }

// The receiver must be empty, because its pointers are overwritten without releasing anything.
// MoveAssign calls Reset beforehand.
void TValue::MoveFrom(TValue& Other) noexcept {
  if (Other.FData == Other.FInline) {
    Other.FType->Ops.Move(FInline, Other.FInline);
    FType = Other.FType;
    FData = FInline;
    // The moved-from object still exists in the other buffer and has to be destroyed there.
    Other.Reset();
  } else {
    // A heap block changes hands by pointer, so the object itself stays where it is and its Move
    // operation is not called.
    FType = std::exchange(Other.FType, nullptr);
    FData = std::exchange(Other.FData, nullptr);
  }
}

TValue& TValue::operator=(const TValue& Other) {
  if (this != &Other) {
    if (Other.IsTrivial()) {
      alignas(8) unsigned char B[InlineSize];
      // The bytes are taken before Reset, since Other may be stored inside the content that Reset
      // destroys.
      std::memcpy(B, Other.FInline, InlineSize);
      Reset();
      TakeBytes(Other.FType, B);
    } else {
      // The copy is complete before this value changes, so a copy that throws leaves the target
      // intact.
      TValue Tmp(Other);
      *this = std::move(Tmp);
    }
  }
  return *this;
}

void TValue::MoveAssign(TValue& Other) noexcept {
  if (Other.IsTrivial()) {
    // Other may live inside the current value: take it before dropping that
    PTypeInfo T = Other.FType;
    alignas(8) unsigned char B[InlineSize];
    std::memcpy(B, Other.FInline, InlineSize);
    // Other is cleared before Reset, which may destroy the storage Other lives in.
    Other.Clear();
    Reset();
    TakeBytes(T, B);
  } else {
    Reset();
    if (Other.FType) MoveFrom(Other);
  }
}

void TValue::MakeSlow(const void* Addr, PTypeInfo Info, TValue& Out) {
  if (Addr && Info && Out.FType == Info && Info->Ops.AssignInPlace) {
    // same type: copy onto the value held, reusing its storage
    if (Addr != Out.FData) Info->Ops.Assign(Out.FData, Addr);
    return;
  }
  if (Info && Info->Ops.Trivial) {
    Out.InitCopy(Info, Addr);  // a default value that raises leaves Out as it was
    return;
  }
  // Building in R lets Addr point into Out, and a copy that throws leaves Out unchanged.
  TValue R;
  R.InitCopy(Info, Addr);
  Out = std::move(R);
}

TValue TValue::Make(const void* Addr, PTypeInfo Info) {
  TValue R;
  R.InitCopy(Info, Addr);
  return R;
}

TValue TValue::FromOrdinal(PTypeInfo Info, Int64 Value) {
  // Sets are admitted next to ordinals because their bits are read and written by the same
  // ReadOrdinal and WriteOrdinal.
  if (!Info || !(Info->IsOrdinal() || Info->Kind == tkSet)) RaiseInvalidCast();
  TValue R;
  R.InitDefault(Info);
  WriteOrdinal(Info, R.FData, Value);
  return R;
}

TValue TValue::FromObject(TObject* Obj, PTypeInfo ClassInfo) {
  if (!ClassInfo) {
    // With no class given, the type is the object's own runtime class. A null object, or a class
    // without type info, is recorded as TObject, so the result has a type even when IsEmpty
    // reports true.
    ClassInfo = Obj ? Obj->ClassType()->ClassInfo() : nullptr;
    if (!ClassInfo) ClassInfo = qv::TypeInfo<TObject>();
  }
  if (ClassInfo->Kind != tkClass) RaiseInvalidCast();
  TValue R;
  if (ClassInfo->Ops.Trivial) {
    // a class value is one pointer: store it straight into the inline bytes
    ClassInfo->StoreObject(R.FInline, Obj);
    R.FType = ClassInfo;
    R.FData = R.FInline;
    return R;
  }
  R.InitDefault(ClassInfo);
  ClassInfo->StoreObject(R.FData, Obj);
  return R;
}

TValue TValue::FromVariant(const Variant& V) {
  TVarType T = V.VType();
  // An array is kept whole as a Variant, before the switch looks at the masked type code alone.
  if (T & varArray) return From<Variant>(V);
  switch (T & varTypeMask) {
    // Both states become a value without a type, so the difference between them is lost; AsVariant
    // turns such a value into a default Variant.
    case varEmpty:
    case varNull:
      return TValue();
    case varSmallint: return From<SmallInt>(static_cast<SmallInt>(V.AsInteger()));
    case varInteger: return From<Integer>(V.AsInteger());
    case varShortInt: return From<ShortInt>(static_cast<ShortInt>(V.AsInteger()));
    case varByte: return From<Byte>(static_cast<Byte>(V.AsInteger()));
    case varWord: return From<Word>(static_cast<Word>(V.AsInteger()));
    // Read through AsInt64 because the upper half of the range, such as 4000000000, does not fit a
    // signed 32-bit integer.
    case varLongWord: return From<Cardinal>(static_cast<Cardinal>(V.AsInt64()));
    case varInt64: return From<Int64>(V.AsInt64());
    case varUInt64: return From<UInt64>(V.AsUInt64());
    case varSingle: return From<Single>(static_cast<Single>(V.AsDouble()));
    case varDouble: return From<Double>(V.AsDouble());
    case varCurrency: return From<Currency>(V.AsCurrency());
    case varDate: return From<TDateTime>(V.AsDateTime());
    case varBoolean: return From<bool>(V.AsBoolean());
    case varOleStr: return From<WideString>(WideString(V.AsString()));
    case varString: return From<AnsiString>(AnsiString(V.AsString()));
    case varUString: return From<std::string>(V.AsString());
    case varUnknown:
    case varDispatch: return From<IRef<IInterface>>(V.AsInterface());
    default: return From<Variant>(V);
  }
}

TValue TValue::FromArray(PTypeInfo ArrayType, std::span<const TValue> Items) {
  if (!ArrayType || ArrayType->Kind != tkDynArray) RaiseInvalidCast();
  TValue R;
  R.InitDefault(ArrayType);
  R.SetArrayLength(static_cast<Int64>(Items.size()));
  // Each item is cast to the element type on the way in. One that cannot be cast raises, and the
  // partly filled array is discarded with R.
  for (std::size_t I = 0; I < Items.size(); ++I) R.SetArrayElement(static_cast<Int64>(I), Items[I]);
  return R;
}

// ---------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------
bool TValue::IsEmpty() const noexcept {
  if (!FType || !FData) return true;
  // A value with a type still counts as empty when it holds a null reference, an unassigned method
  // or a dynamic array of length 0. Numbers and strings do not, so 0 and "" are not empty.
  switch (FType->Kind) {
    case tkClass: return FType->LoadObject(FData) == nullptr;
    case tkInterface: return FType->LoadIntf(FData) == nullptr;
    case tkPointer:
    case tkClassRef: return *static_cast<void* const*>(FData) == nullptr;
    case tkMethod:
    case tkProcedure: return FType->MethodAssigned && !FType->MethodAssigned(FData);
    case tkDynArray: return FType->ArrayLength && FType->ArrayLength(FData) == 0;
    default: return false;
  }
}

bool TValue::IsOrdinal() const noexcept { return FType && FType->IsOrdinal(); }

TObject* TValue::AsObject() const {
  // The As methods share this contract: a value without a type gives null, zero or an empty
  // result, and a kind the method does not accept raises.
  if (!FType) return nullptr;
  if (FType->Kind != tkClass) RaiseInvalidCast();
  return FType->LoadObject(FData);
}

IRef<IInterface> TValue::AsInterface() const {
  if (!FType) return nullptr;
  if (FType->Kind == tkInterface) return IRef<IInterface>(FType->LoadIntf(FData));
  if (FType->Kind == tkClass) {
    TObject* O = FType->LoadObject(FData);
    if (!O) return nullptr;
    // An object that does not implement IInterface falls through to the exception, whereas a null
    // object has already returned null.
    if (auto* I = dynamic_cast<IInterface*>(O)) return IRef<IInterface>(I);
  }
  RaiseInvalidCast();
}

TClass TValue::AsClass() const {
  if (!FType) return nullptr;
  if (FType->Kind == tkClassRef) return *static_cast<const TClass*>(FData);
  RaiseInvalidCast();
}

Int64 TValue::AsOrdinal() const {
  if (!FType) return 0;
  if (!FType->IsOrdinal() && FType->Kind != tkSet) RaiseInvalidCast();
  return ReadOrdinal(FType, FData);
}

Integer TValue::AsInteger() const { return static_cast<Integer>(AsInt64()); }

Int64 TValue::AsInt64() const {
  if (!FType) return 0;
  // Stricter than AsOrdinal: enumerations, characters and sets raise here even though they are
  // stored as integers.
  if (!IsIntKind(FType->Kind)) RaiseInvalidCast();
  return ReadOrdinal(FType, FData);
}

// The 64 bits pass through Int64 unchanged, so a stored UInt64 comes back exact, and an Int64 of
// -1 reads as 18446744073709551615.
UInt64 TValue::AsUInt64() const { return static_cast<UInt64>(AsInt64()); }

Extended TValue::AsExtended() const {
  if (!FType) return 0;
  if (FType->Kind == tkFloat) return ReadFloat(FType, FData);
  if (IsIntKind(FType->Kind)) {
    Int64 V = ReadOrdinal(FType, FData);
    // Only an 8-byte unsigned value can have the top bit set. Without the cast, 2^63 would come
    // out negative.
    return FType->IsUnsigned && FType->Size == 8 ? static_cast<double>(static_cast<UInt64>(V)) : static_cast<double>(V);
  }
  RaiseInvalidCast();
}

Currency TValue::AsCurrency() const {
  // Read directly so that the amount does not pass through floating point.
  if (FType && FType->Kind == tkFloat && FType->FloatType == ftCurr) return *static_cast<const Currency*>(FData);
  // Integers are scaled to four decimal places in integer arithmetic: 12 becomes 120000, which
  // stands for 12.0000.
  if (FType && IsIntKind(FType->Kind)) return Currency::FromScaled(ReadOrdinal(FType, FData) * 10000);
  return Currency(AsExtended());
}

std::string TValue::AsString() const {
  if (!FType) return {};
  // The types behind all string kinds are accessed as std::string, so each must be laid out with
  // its std::string at the start. TryCast and ToType write through the same assumption.
  if (IsStringKind(FType->Kind)) return *static_cast<const std::string*>(FData);
  if (IsCharKind(FType->Kind)) {
    std::string S;
    Int64 C = ReadOrdinal(FType, FData);
    // A tkChar is appended as one raw byte, while a tkWChar is encoded as UTF-8: U+20AC adds three
    // bytes.
    if (FType->Kind == tkChar) S += static_cast<char>(C);
    else AppendUTF8(S, static_cast<Char>(C));
    return S;
  }
  RaiseInvalidCast();
}

bool TValue::AsBoolean() const {
  if (!FType) return false;
  if (!IsBoolType(FType)) RaiseInvalidCast();
  return ReadOrdinal(FType, FData) != 0;
}

Pointer TValue::AsPointer() const {
  if (!FType) return nullptr;
  if (FType->Kind == tkPointer) return *static_cast<void* const*>(FData);
  if (FType->Kind == tkClass) return FType->LoadObject(FData);
  RaiseInvalidCast();
}

Variant TValue::AsVariant() const {
  if (!FType) return Variant();
  PTypeInfo T = FType;
  switch (T->Kind) {
    case tkVariant: return *static_cast<const Variant*>(FData);
    case tkInteger:
      // The exact C++ type selects the Variant constructor, so the width and sign of the integer
      // are passed on.
      switch (T->OrdType) {
        case otSByte: return Variant(static_cast<signed char>(ReadOrdinal(T, FData)));
        case otUByte: return Variant(static_cast<unsigned char>(ReadOrdinal(T, FData)));
        case otSWord: return Variant(static_cast<short>(ReadOrdinal(T, FData)));
        case otUWord: return Variant(static_cast<unsigned short>(ReadOrdinal(T, FData)));
        case otSLong: return Variant(static_cast<int>(ReadOrdinal(T, FData)));
        case otULong: return Variant(static_cast<unsigned int>(ReadOrdinal(T, FData)));
      }
      break;
    case tkInt64:
      if (T->IsUnsigned) return Variant(static_cast<unsigned long long>(ReadOrdinal(T, FData)));
      return Variant(static_cast<long long>(ReadOrdinal(T, FData)));
    case tkEnumeration:
      // Booleans stay booleans, while any other enumeration is reduced to its number.
      if (IsBoolType(T)) return Variant(AsBoolean());
      return Variant(static_cast<int>(ReadOrdinal(T, FData)));
    case tkFloat:
      if (T->FloatType == ftCurr) return Variant(AsCurrency());
      if (T->FloatType == ftSingle) return Variant(static_cast<float>(ReadFloat(T, FData)));
      // Dates share the float kind with plain numbers, so only the type info tells them apart. All
      // three become a TDateTime.
      if (T == qv::TypeInfo<TDateTime>() || T == qv::TypeInfo<TDate>() || T == qv::TypeInfo<TTime>())
        return Variant(TDateTime(ReadFloat(T, FData)));
      return Variant(ReadFloat(T, FData));
    case tkChar:
    case tkWChar:
    case tkUString: return Variant(AsString());
    case tkLString:
      if (T == qv::TypeInfo<AnsiString>()) return Variant(*static_cast<const AnsiString*>(FData));
      if (T == qv::TypeInfo<RawByteString>()) return Variant(*static_cast<const RawByteString*>(FData));
      return Variant(AsString());
    case tkString: return Variant(AsString());
    case tkWString: return Variant(*static_cast<const WideString*>(FData));
    case tkInterface: return Variant(AsInterface());
    case tkRecord:
      if (T == detail::ValueTypeInfo()) return static_cast<const TValue*>(FData)->AsVariant();
      break;
    default: break;
  }
  // Kinds without a Variant form, such as classes, sets, pointers and arrays, end here; TryCast
  // turns the exception into false.
  RaiseInvalidCast();
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------
bool TValue::TryCast(PTypeInfo Target, TValue& Out) const {
  if (!Target) return false;
  if (FType == Target) {
    Out = *this;
    return true;
  }
  // An empty source converts to the default value of whatever type is asked for.
  if (!FType) {
    Out.InitDefault(Target);
    return true;
  }
  // Tested before the Variant and kind checks, so the whole value is wrapped instead of being
  // converted.
  if (Target == detail::ValueTypeInfo()) {
    Out = From<TValue>(*this);
    return true;
  }
  const TTypeKind S = FType->Kind;
  if (Target->Kind == tkVariant) {
    try {
      Out = From<Variant>(AsVariant());
      return true;
    } catch (const Exception&) {
      return false;
    }
  }
  if (S == tkVariant) {
    try {
      return FromVariant(*static_cast<const Variant*>(FData)).TryCast(Target, Out);
    } catch (const Exception&) {
      return false;
    }
  }
  // The cases below build their result in R and move it to Out as the last step, so a refusal
  // there leaves Out untouched.
  TValue R;
  switch (Target->Kind) {
    case tkInteger:
    case tkInt64: {
      // In this switch, break means the kinds do not match and still lets a nested value try its
      // content, while return false refuses at once.
      if (!IsIntKind(S)) break;
      Int64 V = ReadOrdinal(FType, FData);
      // The value has to fit, it is never wrapped: 300 is refused for a Byte.
      if (!InRange(Target, V, FType->IsUnsigned && FType->Size == 8)) return false;
      R.InitDefault(Target);
      WriteOrdinal(Target, R.FData, V);
      Out = std::move(R);
      return true;
    }
    case tkFloat: {
      // Integers widen to floats, but the integer cases above do not accept a float source.
      if (S != tkFloat && !IsIntKind(S)) break;
      R.InitDefault(Target);
      if (Target->FloatType == ftCurr) *static_cast<Currency*>(R.FData) = AsCurrency();
      else WriteFloat(Target, R.FData, AsExtended());
      Out = std::move(R);
      return true;
    }
    case tkEnumeration: {
      // Enumerations convert only within the same base type, except that the boolean types convert
      // to each other.
      bool Same = S == tkEnumeration && (FType->BaseType == Target->BaseType || (IsBoolType(FType) && IsBoolType(Target)));
      if (!Same) break;
      R.InitDefault(Target);
      WriteOrdinal(Target, R.FData, ReadOrdinal(FType, FData));
      Out = std::move(R);
      return true;
    }
    case tkChar:
    case tkWChar: {
      if (!IsCharKind(S)) break;
      Int64 V = ReadOrdinal(FType, FData);
      if (V > Target->MaxValue) return false;
      R.InitDefault(Target);
      WriteOrdinal(Target, R.FData, V);
      Out = std::move(R);
      return true;
    }
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: {
      if (!IsStringKind(S) && !IsCharKind(S)) break;
      R.InitDefault(Target);
      *static_cast<std::string*>(R.FData) = AsString();
      Out = std::move(R);
      return true;
    }
    case tkSet:
      if (S != tkSet || FType->ElementType != Target->ElementType) break;
      R.InitDefault(Target);
      WriteOrdinal(Target, R.FData, ReadOrdinal(FType, FData));
      Out = std::move(R);
      return true;
    case tkClass: {
      if (S != tkClass) break;
      TObject* O = FType->LoadObject(FData);
      // The check uses the object's runtime class, so a downcast succeeds when the object really
      // is of that class. A null object passes for every class type.
      if (O && !Target->ClassType->IsInstance(O)) return false;
      R.InitDefault(Target);
      Target->StoreObject(R.FData, O);
      Out = std::move(R);
      return true;
    }
    case tkInterface: {
      if (S != tkInterface && S != tkClass) break;
      IRef<IInterface> I;
      if (S == tkInterface) {
        I = FType->LoadIntf(FData);
      } else if (TObject* O = FType->LoadObject(FData)) {
        I = dynamic_cast<IInterface*>(O);
        // An object without IInterface is refused, but a null object reaches this point as a null
        // interface and is stored as such.
        if (!I) return false;
      }
      R.InitDefault(Target);
      try {
        Target->StoreIntf(R.FData, I.get());
      } catch (const Exception&) {
        // StoreIntf may raise for an interface it cannot store in the target; here that counts as
        // a failed cast.
        return false;
      }
      Out = std::move(R);
      return true;
    }
    case tkClassRef:
    case tkPointer:
      if (S != tkClassRef && S != tkPointer && S != tkClass) break;
      if (S == tkClass) {
        // An object may become a plain pointer but not a class reference.
        if (Target->Kind != tkPointer) break;
        void* P = FType->LoadObject(FData);
        R.InitDefault(Target);
        *static_cast<void**>(R.FData) = P;
      } else {
        R.InitDefault(Target);
        *static_cast<void**>(R.FData) = *static_cast<void* const*>(FData);
      }
      Out = std::move(R);
      return true;
    case tkDynArray:
    case tkArray: {
      if (S != tkDynArray && S != tkArray) break;
      if (!FType->ArrayElement || !Target->ArrayElement) break;
      Int64 N = GetArrayLength();
      R.InitDefault(Target);
      if (Target->Kind == tkDynArray) R.SetArrayLength(N);
      else if (Target->ElementCount != N) return false;
      for (Int64 I = 0; I < N; ++I) {
        TValue E;
        // Elements convert recursively, and one failure rejects the whole array.
        if (!GetArrayElement(I).TryCast(Target->ElementType, E)) return false;
        Target->ElementType->Ops.Assign(Target->ArrayElement(R.FData, static_cast<std::size_t>(I)), E.FData);
      }
      Out = std::move(R);
      return true;
    }
    default:
      break;
  }
  // a nested value converts as its content
  if (FType == detail::ValueTypeInfo()) return static_cast<const TValue*>(FData)->TryCast(Target, Out);
  return false;
}

TValue TValue::Cast(PTypeInfo Target) const {
  TValue R;
  if (!TryCast(Target, R)) RaiseInvalidCast();
  return R;
}

const TValue& TValue::CastRef(PTypeInfo Target, TValue& Tmp) const {
  // With matching types no copy is made. Otherwise the returned reference points to Tmp, which has
  // to outlive its use.
  if (FType == Target) return *this;
  Tmp = Cast(Target);
  return Tmp;
}

bool TValue::ToType(PTypeInfo Target, TValue& Out) const noexcept {
  try {
    if (!Target) return false;
    // The strict cast goes first, so text is used only where no direct conversion exists.
    if (TryCast(Target, Out)) return true;
    // Any content can be turned into a string: an Integer 42 gives "42" through ToString.
    if (IsStringKind(Target->Kind)) {
      TValue R;
      R.InitDefault(Target);
      *static_cast<std::string*>(R.FData) = ToString();
      Out = std::move(R);
      return true;
    }
    // What remains is parsing, which needs a string as its source.
    if (!FType || !IsStringKind(FType->Kind)) return false;
    const std::string& Text = *static_cast<const std::string*>(FData);
    TValue R;
    switch (Target->Kind) {
      case tkInteger:
      case tkInt64: {
        Int64 V = 0;
        const char* B = Text.data();
        const char* E = B + Text.size();
        // std::from_chars does not accept a leading plus sign, so "+5" would fail without this
        // step.
        if (B != E && *B == '+') ++B;
        bool Unsigned = false;
        std::from_chars_result Res;
        // Values above 9223372036854775807 overflow an Int64, so they are parsed as UInt64. V then
        // carries the bits, and Unsigned tells InRange how to read them.
        if (Target->IsUnsigned && Target->Size == 8) {
          UInt64 U = 0;
          Res = std::from_chars(B, E, U);
          V = static_cast<Int64>(U);
          Unsigned = true;
        } else {
          Res = std::from_chars(B, E, V);
        }
        // The whole text must be consumed, so "12a" and "12 " are refused, as are an empty text
        // and a number that overflows.
        if (Res.ec != std::errc() || Res.ptr != E || B == E) return false;
        if (!InRange(Target, V, Unsigned)) return false;
        R.InitDefault(Target);
        WriteOrdinal(Target, R.FData, V);
        break;
      }
      case tkFloat: {
        double D = 0;
        if (!TryStrToFloat(Text, D)) return false;
        R.InitDefault(Target);
        if (Target->FloatType == ftCurr) *static_cast<Currency*>(R.FData) = Currency(D);
        else WriteFloat(Target, R.FData, D);
        break;
      }
      case tkEnumeration: {
        Int64 V = GetEnumValue(Target, Text);
        // Names take precedence. Text made of digits only is then read as the ordinal, which must
        // lie within the bounds of the type.
        if (V < 0 && !Text.empty() && Text.find_first_not_of("0123456789") == std::string::npos) {
          auto Res = std::from_chars(Text.data(), Text.data() + Text.size(), V);
          if (Res.ec != std::errc() || V < Target->MinValue || V > Target->MaxValue) return false;
        }
        if (V < 0) return false;
        R.InitDefault(Target);
        WriteOrdinal(Target, R.FData, V);
        break;
      }
      case tkChar:
      case tkWChar: {
        if (Text.empty()) return false;
        // Only the first byte or the first code point is used, and the rest of the text is
        // ignored.
        std::uint32_t C = Target->Kind == tkChar ? static_cast<unsigned char>(Text[0]) : static_cast<std::uint32_t>(FirstCodePointUTF8(Text));
        if (C > static_cast<std::uint64_t>(Target->MaxValue)) return false;
        R.InitDefault(Target);
        WriteOrdinal(Target, R.FData, C);
        break;
      }
      case tkSet: {
        // If the text makes StringToSet raise, the catch below turns that into false.
        std::uint64_t Bits = StringToSet(Target, Text);
        R.InitDefault(Target);
        WriteOrdinal(Target, R.FData, static_cast<Int64>(Bits));
        break;
      }
      case tkRecord: {
        if (Target != qv::TypeInfo<TGUID>()) return false;
        TGUID G;
        if (!TGUID::TryParse(Text, G)) return false;
        R.InitCopy(Target, &G);
        break;
      }
      default:
        return false;
    }
    Out = std::move(R);
    return true;
  } catch (...) {
    return false;
  }
}

// ---------------------------------------------------------------------------
// Arrays and raw data
// ---------------------------------------------------------------------------
Int64 TValue::GetArrayLength() const {
  if (!FType || !FType->ArrayLength) RaiseInvalidCast();
  return static_cast<Int64>(FType->ArrayLength(FData));
}

TValue TValue::GetArrayElement(Int64 Index) const {
  if (!FType || !FType->ArrayElement) RaiseInvalidCast();
  // The sign is tested while Index is still signed; after the cast to size_t, -1 would be a huge
  // index.
  if (Index < 0 || Index >= GetArrayLength()) throw EArgumentOutOfRangeException("Argument out of range");
  // The caller gets a copy, so changing it does not affect the array; SetArrayElement writes back.
  return Make(FType->ArrayElement(FData, static_cast<std::size_t>(Index)), FType->ElementType);
}

void TValue::SetArrayElement(Int64 Index, const TValue& Item) {
  if (!FType || !FType->ArrayElement) RaiseInvalidCast();
  if (Index < 0 || Index >= GetArrayLength()) throw EArgumentOutOfRangeException("Argument out of range");
  TValue Tmp;
  // The conversion happens before the write, so an item of the wrong type raises and leaves the
  // element as it was. Tmp keeps a converted item alive until the assignment.
  const TValue& V = Item.CastRef(FType->ElementType, Tmp);
  FType->ElementType->Ops.Assign(FType->ArrayElement(FData, static_cast<std::size_t>(Index)), V.FData);
}

void TValue::SetArrayLength(Int64 Count) {
  if (!FType || !FType->ArraySetLength) RaiseInvalidCast();
  if (Count < 0) throw EArgumentOutOfRangeException("Argument out of range");
  FType->ArraySetLength(FData, static_cast<std::size_t>(Count));
}

void TValue::ExtractRawData(void* Dest) const {
  // Dest must already hold a constructed object of this type, because Assign replaces existing
  // content, unlike the Copy that InitCopy runs on raw storage.
  if (FType && Dest) FType->Ops.Assign(Dest, FData);
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
std::string TValue::ToString() const {
  // Past this line FType is set and objects, interfaces, class references and pointers are not
  // null, which the cases below rely on. A dynamic array of length 0 is let through and prints
  // like a filled one.
  if (IsEmpty() && !(FType && FType->Kind == tkDynArray)) return "(empty)";
  PTypeInfo T = FType;
  switch (T->Kind) {
    case tkInteger:
    case tkInt64: {
      Int64 V = ReadOrdinal(T, FData);
      return T->IsUnsigned && T->Size == 8 ? std::to_string(static_cast<UInt64>(V)) : std::to_string(V);
    }
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: return AsString();
    case tkEnumeration: {
      std::string N = GetEnumName(T, ReadOrdinal(T, FData));
      // An ordinal without a name is shown as its number.
      return N.empty() ? std::to_string(ReadOrdinal(T, FData)) : N;
    }
    case tkFloat:
      if (T->FloatType == ftCurr) return FloatToStr(AsCurrency().ToDouble());
      return FloatToStr(ReadFloat(T, FData));
    case tkSet: return SetToString(T, static_cast<std::uint64_t>(ReadOrdinal(T, FData)), true);
    case tkClass: {
      TObject* O = T->LoadObject(FData);
      return "(" + O->ClassName() + " @ " + Hex(O) + ")";
    }
    case tkInterface: return "(interface @ " + Hex(T->LoadIntf(FData)) + ")";
    case tkClassRef: {
      TClass C = *static_cast<const TClass*>(FData);
      return "(class '" + C->ClassName() + "' @ " + Hex(C) + ")";
    }
    case tkPointer: return "(pointer @ " + Hex(*static_cast<void* const*>(FData)) + ")";
    case tkMethod:
    case tkProcedure: return "(method)";
    case tkVariant: return VarToStr(*static_cast<const Variant*>(FData));
    case tkRecord:
    case tkMRecord:
      if (T == detail::ValueTypeInfo()) return static_cast<const TValue*>(FData)->ToString();
      if (T == qv::TypeInfo<TGUID>()) return static_cast<const TGUID*>(FData)->ToString();
      return "(record)";
    case tkArray: return "(array)";
    case tkDynArray: return "(dynamic array)";
    case tkUnknown: break;
  }
  return "(unknown)";
}

bool TValue::Equals(const TValue& Other) const {
  // No conversion takes place: an Integer 1 and an Int64 1 are different, while two values without
  // a type are equal.
  if (FType != Other.FType) return false;
  if (!FType) return true;
  if (FType->Ops.Equals) return FType->Ops.Equals(FData, Other.FData);
  // Without a comparison operation, a value is equal only to itself.
  return FData == Other.FData;
}

}  // namespace qv
