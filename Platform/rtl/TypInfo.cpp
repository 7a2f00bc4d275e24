/*
 * Keeps one run-time record per C++ type in a shared registry, and uses those records to find
 * types by name and to move ordinals, floats, enumerations and sets between raw memory, numbers
 * and text. Registry lookups go through Ready, which fills in the built-in types first;
 * TypeInfoFor adds any other type when it is first asked for. SetNames marks the name index stale,
 * and the next FindTypeInfoByName rebuilds it after trying the aliases. The value helpers work
 * only from a record and an address, so the caller must pass memory that really holds that type.
 */
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace qv {

namespace {

using TNameIndex = std::unordered_map<std::string, PTypeInfo, TAsciiCaseHash, TAsciiCaseEqual>;

struct TTypeRegistry {
  // Recursive, so that callbacks run while it is held (Init, the name makers) can call back into
  // the registry on the same thread.
  std::recursive_mutex Lock;
  // Owns the records; the other containers hold plain pointers. Entries are not erased, so a
  // record's address stays valid once handed out.
  std::unordered_map<std::type_index, std::unique_ptr<TTypeInfo>> ByType;
  // Registration order, built-ins first. It decides which type gets a bare name that several
  // share.
  std::vector<TTypeInfo*> Order;
  std::unordered_map<std::type_index, TTypeInfo*> Builtins;
  // name index (folded names), rebuilt when names changed or types were added
  TNameIndex ByName;
  // Kept apart from ByName so that clearing the index for a rebuild does not lose them.
  TNameIndex Aliases;
  // Size of Order at the last rebuild; a difference means types were added since.
  std::size_t Indexed = 0;
  bool NamesDirty = true;
};

TTypeRegistry& Registry() {
  static auto* R = new TTypeRegistry;  // never freed: type information outlives every user
  return *R;
}

// ---------------------------------------------------------------------------
// Built-in types
// ---------------------------------------------------------------------------
template <class T>
TTypeInfo* AddBuiltin(TTypeRegistry& R, std::string_view Name, TTypeKind Kind, std::string_view Unit = "System") {
  // T must not be registered yet: emplace keeps an existing entry, and then no map would own the
  // record that Order and the caller point to.
  auto Info = std::make_unique<TTypeInfo>();
  detail::FillOps<T>(*Info);
  // Set before SetNames, which reads Kind to decide whether a metaclass has to be renamed too.
  Info->Kind = Kind;
  Info->SetNames(Name, Unit);
  TTypeInfo* P = Info.get();
  R.Builtins.emplace(std::type_index(typeid(T)), P);
  R.Order.push_back(P);
  R.ByType.emplace(std::type_index(typeid(T)), std::move(Info));
  return P;
}

template <class T>
void Ordinal(TTypeInfo* I, TOrdType Ord) {
  I->OrdType = Ord;
  I->IsUnsigned = std::is_unsigned_v<T>;
  I->MinValue = static_cast<Int64>(std::numeric_limits<T>::min());
  I->MaxValue = static_cast<Int64>(std::numeric_limits<T>::max());  // UInt64: -1, as the platform
}

void InitBuiltins(TTypeRegistry& R) {
  // Enters each name twice, bare and with the unit: "LongInt" and "System.LongInt" both lead to
  // the Integer record.
  auto Alias = [&](TTypeInfo* I, std::initializer_list<std::string_view> Names) {
    for (auto N : Names) {
      R.Aliases[std::string(N)] = I;
      R.Aliases["System." + std::string(N)] = I;
    }
  };
  Ordinal<Int8>(AddBuiltin<Int8>(R, "ShortInt", tkInteger), otSByte);
  Alias(R.Builtins[typeid(Int8)], {"Int8"});
  Ordinal<Int16>(AddBuiltin<Int16>(R, "SmallInt", tkInteger), otSWord);
  Alias(R.Builtins[typeid(Int16)], {"Int16"});
  Ordinal<Int32>(AddBuiltin<Int32>(R, "Integer", tkInteger), otSLong);
  Alias(R.Builtins[typeid(Int32)], {"LongInt", "Int32"});
  Ordinal<UInt8>(AddBuiltin<UInt8>(R, "Byte", tkInteger), otUByte);
  Alias(R.Builtins[typeid(UInt8)], {"UInt8"});
  Ordinal<UInt16>(AddBuiltin<UInt16>(R, "Word", tkInteger), otUWord);
  Alias(R.Builtins[typeid(UInt16)], {"UInt16"});
  Ordinal<UInt32>(AddBuiltin<UInt32>(R, "Cardinal", tkInteger), otULong);
  Alias(R.Builtins[typeid(UInt32)], {"LongWord", "UInt32"});
  TTypeInfo* I64 = AddBuiltin<Int64>(R, "Int64", tkInt64);
  Ordinal<Int64>(I64, otSLong);
  // Where long long is a different C++ type from Int64 although equally wide, this makes both
  // share one record. The same goes for unsigned long long below.
  R.Builtins[typeid(long long)] = I64;
  TTypeInfo* U64 = AddBuiltin<UInt64>(R, "UInt64", tkInt64);
  Ordinal<UInt64>(U64, otULong);
  R.Builtins[typeid(unsigned long long)] = U64;
  // 64-bit target: the native integers are 64 bits wide
  Ordinal<Int64>(AddBuiltin<NativeInt>(R, "NativeInt", tkInt64), otSLong);
  Ordinal<UInt64>(AddBuiltin<NativeUInt>(R, "NativeUInt", tkInt64), otULong);

  AddBuiltin<Single>(R, "Single", tkFloat)->FloatType = ftSingle;
  TTypeInfo* D = AddBuiltin<Double>(R, "Double", tkFloat);
  D->FloatType = ftDouble;
  Alias(D, {"Extended", "Real"});
  AddBuiltin<Currency>(R, "Currency", tkFloat)->FloatType = ftCurr;
  AddBuiltin<TDateTime>(R, "TDateTime", tkFloat)->FloatType = ftDouble;
  AddBuiltin<TDate>(R, "TDate", tkFloat)->FloatType = ftDouble;
  AddBuiltin<TTime>(R, "TTime", tkFloat)->FloatType = ftDouble;

  for (TTypeInfo* B : {AddBuiltin<bool>(R, "Boolean", tkEnumeration), AddBuiltin<WordBool>(R, "WordBool", tkEnumeration)}) {
    B->OrdType = otUByte;
    B->IsUnsigned = true;
    B->MinValue = 0;
    B->MaxValue = 1;
    B->EnumNames = {"False", "True"};
    // An enumeration that is its own base: GetEnumName and GetEnumValue take names and MinValue
    // from BaseType.
    B->BaseType = B;
  }
  TTypeInfo* C = AddBuiltin<Char>(R, "Char", tkWChar);
  Ordinal<Char>(C, otULong);
  // Must follow Ordinal, which set the full range of the C++ type; Unicode code points end here.
  C->MaxValue = 0x10FFFF;
  Alias(C, {"UCS4Char"});
  Ordinal<WideChar>(AddBuiltin<WideChar>(R, "WideChar", tkWChar), otUWord);
  TTypeInfo* A = AddBuiltin<AnsiChar>(R, "AnsiChar", tkChar);
  // Set by hand rather than through Ordinal, so the range is 0..255 whether or not the C++
  // character type is signed. ReadOrdinal then gives 233 for the byte 0xE9, not -23.
  A->OrdType = otUByte;
  A->IsUnsigned = true;
  A->MinValue = 0;
  A->MaxValue = 255;

  Alias(AddBuiltin<std::string>(R, "string", tkUString), {"UnicodeString"});
  AddBuiltin<AnsiString>(R, "AnsiString", tkLString);
  AddBuiltin<UTF8String>(R, "UTF8String", tkLString);
  AddBuiltin<RawByteString>(R, "RawByteString", tkLString);
  AddBuiltin<WideString>(R, "WideString", tkWString);
  AddBuiltin<ShortString>(R, "ShortString", tkString);

  TTypeInfo* Bytes = AddBuiltin<TBytes>(R, "TBytes", tkDynArray);
  // Byte has to be registered by now; operator[] would otherwise insert and return a null pointer.
  Bytes->ElementType = R.Builtins[typeid(UInt8)];
  Bytes->ArrayLength = [](const void* P) { return static_cast<const TBytes*>(P)->size(); };
  Bytes->ArraySetLength = [](void* P, std::size_t N) { static_cast<TBytes*>(P)->resize(N); };
  // No bounds check. The address holds only until the array is resized, since that may move the
  // data.
  Bytes->ArrayElement = [](void* P, std::size_t N) -> void* { return static_cast<TBytes*>(P)->data() + N; };
  AddBuiltin<TGUID>(R, "TGUID", tkRecord);
  AddBuiltin<Pointer>(R, "Pointer", tkPointer);
  AddBuiltin<TClass>(R, "TClass", tkClassRef);
}

// Gives the registry with the built-ins in place. The static's initialiser runs once, and other
// threads calling meanwhile wait for it. Code reached from InitBuiltins must use Registry instead,
// because entering this initialiser again from inside itself is undefined.
TTypeRegistry& Ready() {
  static TTypeRegistry& R = [] () -> TTypeRegistry& {
    TTypeRegistry& Reg = Registry();
    std::lock_guard L(Reg.Lock);
    InitBuiltins(Reg);
    return Reg;
  }();
  return R;
}

// Call with Lock held. try_emplace keeps the first entry for a key, so qualified names, entered
// first, beat bare ones, and among equal bare names the earliest registered type wins. With
// System.Word and a later Doc.Word, "Word" finds the built-in. A type without a unit has its bare
// name as qualified name and so claims it in the first pass.
void RebuildNameIndex(TTypeRegistry& R) {
  if (!R.NamesDirty && R.Indexed == R.Order.size()) return;
  R.ByName.clear();
  for (TTypeInfo* I : R.Order) {
    if (I->Name().empty()) continue;
    R.ByName.try_emplace(I->QualifiedName(), I);
  }
  for (TTypeInfo* I : R.Order)
    if (!I->Name().empty()) R.ByName.try_emplace(I->Name(), I);
  R.Indexed = R.Order.size();
  R.NamesDirty = false;
}

}  // namespace

// ---------------------------------------------------------------------------
// TTypeInfo
// ---------------------------------------------------------------------------
void TTypeInfo::SetNames(std::string_view Name, std::string_view UnitName) {
  FName = Name;
  FUnitName = UnitName;
  FQualifiedName = FUnitName.empty() ? FName : FUnitName + "." + FName;
  // Keeps the metaclass's own name in step; this needs Kind and ClassType to be set before the
  // call.
  if (Kind == tkClass && ClassType) const_cast<TMetaClass*>(ClassType)->SetName(FName, FUnitName);
  // Registry, not Ready: InitBuiltins gets here while Ready is still initialising.
  Registry().NamesDirty = true;
}

// Runs Maker at once and keeps it, so that RefreshGeneratedNames can build the name again after an
// element type is renamed. Null stops that and leaves the present names.
void TTypeInfo::SetNameMaker(void (*Maker)(TTypeInfo& Self)) {
  NameMaker = Maker;
  if (Maker) Maker(*this);
}

// Tests whether a value of this type fits a Target variable: the same type, or a descendant class
// or interface going to its ancestor. Other kinds need the identical record, so Integer is not
// assignable to Int64.
bool TTypeInfo::IsAssignableTo(PTypeInfo Target) const noexcept {
  if (!Target) return false;
  if (Target == this) return true;
  if (Kind == tkClass && Target->Kind == tkClass && ClassType && Target->ClassType)
    return ClassType->InheritsFrom(Target->ClassType);
  if (Kind == tkInterface && Target->Kind == tkInterface) {
    for (PTypeInfo P = IntfParent; P; P = P->IntfParent)
      if (P == Target) return true;
  }
  return false;
}

std::string_view GetKindName(TTypeKind Kind) noexcept {
  // Indexed by the enumeration's value, so the order here must follow TTypeKind. A negative value
  // turns into a huge index and also ends up as "tkUnknown".
  static constexpr std::string_view Names[] = {
      "tkUnknown", "tkInteger", "tkChar",   "tkEnumeration", "tkFloat",   "tkString",  "tkSet",     "tkClass",
      "tkMethod",  "tkWChar",   "tkLString", "tkWString",    "tkVariant", "tkArray",   "tkRecord",  "tkInterface",
      "tkInt64",   "tkDynArray", "tkUString", "tkClassRef",  "tkPointer", "tkProcedure", "tkMRecord"};
  return static_cast<std::size_t>(Kind) < std::size(Names) ? Names[Kind] : "tkUnknown";
}

std::string GetTypeName(PTypeInfo Info) { return Info ? Info->Name() : std::string(); }

// Ignores ASCII case. Finds only types registered so far: a type that nothing has asked for yet
// gives nullptr.
PTypeInfo FindTypeInfoByName(std::string_view Name) {
  TTypeRegistry& R = Ready();
  std::lock_guard L(R.Lock);
  // Aliases come first, so an alias hides a type whose real name is the same.
  if (auto It = R.Aliases.find(Name); It != R.Aliases.end()) return It->second;
  RebuildNameIndex(R);
  auto It = R.ByName.find(Name);
  return It == R.ByName.end() ? nullptr : It->second;
}

// Replaces an earlier alias of the same name. Only the exact text is entered, without a "System."
// twin.
void RegisterTypeAlias(PTypeInfo Info, std::string_view Alias) {
  TTypeRegistry& R = Ready();
  std::lock_guard L(R.Lock);
  R.Aliases[std::string(Alias)] = Info;
}

std::vector<PTypeInfo> GetAllTypeInfos() {
  TTypeRegistry& R = Ready();
  std::lock_guard L(R.Lock);
  return {R.Order.begin(), R.Order.end()};
}

// Names are stored from MinValue upwards: with MinValue 1 and three names, value 3 gives index 2,
// the last one. Values outside the list give an empty string.
std::string GetEnumName(PTypeInfo Info, Int64 Value) {
  if (!Info) return {};
  PTypeInfo B = Info->BaseType ? Info->BaseType : Info;
  Int64 I = Value - B->MinValue;
  if (I < 0 || I >= static_cast<Int64>(B->EnumNames.size())) return {};
  return B->EnumNames[static_cast<std::size_t>(I)];
}

Int64 GetEnumValue(PTypeInfo Info, std::string_view Name) noexcept {
  if (!Info) return -1;
  PTypeInfo B = Info->BaseType ? Info->BaseType : Info;
  for (std::size_t I = 0; I < B->EnumNames.size(); ++I)
    if (AsciiSameText(B->EnumNames[I], Name)) return B->MinValue + static_cast<Int64>(I);
  return -1;
}

std::string SetToString(PTypeInfo Info, std::uint64_t Bits, bool Brackets) {
  std::string R;
  PTypeInfo E = Info ? Info->ElementType : nullptr;
  for (unsigned I = 0; I < 64; ++I) {
    if (!((Bits >> I) & 1u)) continue;
    if (!R.empty()) R += ',';
    std::string N = E ? GetEnumName(E, I) : std::string();
    R += N.empty() ? std::to_string(I) : N;
  }
  return Brackets ? "[" + R + "]" : R;
}

// Either bracket may be missing, and empty text gives 0. Items are matched by name only, ignoring
// ASCII case, so without an element type any item raises. "a," is accepted because the loop stops
// at a blank rest, while "a,,b" raises at the empty item.
std::uint64_t StringToSet(PTypeInfo Info, std::string_view Text) {
  Text = TrimBlanks(Text);
  if (!Text.empty() && Text.front() == '[') Text.remove_prefix(1);
  if (!Text.empty() && Text.back() == ']') Text.remove_suffix(1);
  std::uint64_t Bits = 0;
  PTypeInfo E = Info ? Info->ElementType : nullptr;
  while (!TrimBlanks(Text).empty()) {
    auto P = Text.find(',');
    std::string_view Item = TrimBlanks(Text.substr(0, P));
    Text = P == std::string_view::npos ? std::string_view() : Text.substr(P + 1);
    Int64 V = E ? GetEnumValue(E, Item) : -1;
    // Also keeps the shift below within the 64 bits, beyond which it would be undefined.
    if (V < 0 || V > 63) throw EConvertError("Invalid property element: " + std::string(Item));
    Bits |= std::uint64_t{1} << V;
  }
  return Bits;
}

Int64 ReadOrdinal(PTypeInfo Info, const void* Addr) noexcept {
  if (!Info || !Addr) return 0;
  // Sets are read as 8 bytes whatever Size says, so their storage must be that large.
  if (Info->Kind == tkSet) {
    std::uint64_t B;
    std::memcpy(&B, Addr, sizeof B);
    return static_cast<Int64>(B);
  }
  // Decides how narrow values widen: the byte 0xFF becomes 255 when unsigned and -1 when signed.
  // An unsigned 8-byte value above Int64's maximum comes out negative.
  bool U = Info->IsUnsigned;
  switch (Info->Size) {
    case 1: {
      std::uint8_t V;
      std::memcpy(&V, Addr, 1);
      return U ? Int64{V} : Int64{static_cast<std::int8_t>(V)};
    }
    case 2: {
      std::uint16_t V;
      std::memcpy(&V, Addr, 2);
      return U ? Int64{V} : Int64{static_cast<std::int16_t>(V)};
    }
    case 4: {
      std::uint32_t V;
      std::memcpy(&V, Addr, 4);
      return U ? Int64{V} : Int64{static_cast<std::int32_t>(V)};
    }
    case 8: {
      Int64 V;
      std::memcpy(&V, Addr, 8);
      return V;
    }
    default:
      return 0;
  }
}

// Stores the low bytes without a range check: 300 written to a Byte becomes 44. Sizes other than
// 1, 2, 4 and 8 write nothing.
void WriteOrdinal(PTypeInfo Info, void* Addr, Int64 Value) noexcept {
  if (!Info || !Addr) return;
  std::size_t N = Info->Kind == tkSet ? 8 : Info->Size;
  // Reduces any non-zero value to 1. Otherwise 256 would be cut to a zero byte and read as False,
  // and 2 would leave a bool holding an invalid value.
  if (Info->Kind == tkEnumeration && (Info == TypeInfo<bool>() || Info == TypeInfo<WordBool>())) Value = Value != 0;
  std::uint64_t V = static_cast<std::uint64_t>(Value);
  switch (N) {
    case 1: { auto X = static_cast<std::uint8_t>(V); std::memcpy(Addr, &X, 1); break; }
    case 2: { auto X = static_cast<std::uint16_t>(V); std::memcpy(Addr, &X, 2); break; }
    case 4: { auto X = static_cast<std::uint32_t>(V); std::memcpy(Addr, &X, 4); break; }
    case 8: std::memcpy(Addr, &V, 8); break;
    default: break;
  }
}

double ReadFloat(PTypeInfo Info, const void* Addr) noexcept {
  if (!Info || !Addr) return 0;
  switch (Info->FloatType) {
    case ftSingle: {
      float F;
      std::memcpy(&F, Addr, sizeof F);
      return F;
    }
    case ftComp: {
      Int64 V;
      std::memcpy(&V, Addr, sizeof V);
      return static_cast<double>(V);
    }
    case ftCurr: {
      Int64 V;
      std::memcpy(&V, Addr, sizeof V);
      // Currency is stored as an integer count of ten-thousandths: 125000 reads as 12.5.
      return static_cast<double>(V) / 10000.0;
    }
    case ftDouble:
    // Extended shares the 8-byte double layout here, as does the date and time family, registered
    // as ftDouble.
    case ftExtended:
      break;
  }
  double D;
  std::memcpy(&D, Addr, sizeof D);
  return D;
}

void WriteFloat(PTypeInfo Info, void* Addr, double Value) noexcept {
  if (!Info || !Addr) return;
  switch (Info->FloatType) {
    case ftSingle: {
      float F = static_cast<float>(Value);
      std::memcpy(Addr, &F, sizeof F);
      return;
    }
    case ftComp: {
      // Drops the fraction, so 2.9 is stored as 2. Value must lie within Int64's range, since the
      // cast is undefined outside it.
      Int64 V = static_cast<Int64>(Value);
      std::memcpy(Addr, &V, sizeof V);
      return;
    }
    case ftCurr: {
      Currency C(Value);
      std::memcpy(Addr, &C.Scaled, sizeof C.Scaled);
      return;
    }
    case ftDouble:
    case ftExtended:
      break;
  }
  std::memcpy(Addr, &Value, sizeof Value);
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
TTypeInfo* detail::TypeInfoFor(const std::type_info& T, void (*Init)(TTypeInfo&), void (*Link)(TTypeInfo&)) {
  TTypeRegistry& R = Ready();
  TTypeInfo* P;
  {
    std::lock_guard L(R.Lock);
    auto& Slot = R.ByType[std::type_index(T)];
    if (Slot) return Slot.get();
    // Stored before Init runs, so a nested request for the same type gets this record instead of
    // recursing. Slot stays valid if Init adds other types, as unordered_map keeps references
    // through a rehash.
    Slot = std::make_unique<TTypeInfo>();
    P = Slot.get();
    Init(*P);
    std::string N = DemangledName(T);
    // Drops one trailing star, so a type spelled "TFoo*" is named "TFoo".
    if (!N.empty() && N.back() == '*') N.pop_back();
    // Only a fallback: a name given by Init stays.
    if (P->Name().empty()) P->SetNames(N, "");
    R.Order.push_back(P);
  }
  Link(*P);
  return P;
}

// Gives nullptr for a type that is not built in. It must use find: operator[] would insert an
// entry into a map that other threads read without the lock.
PTypeInfo detail::BuiltinTypeInfo(const std::type_info& T) noexcept {
  TTypeRegistry& R = Ready();
  // built-ins never change after start-up: no lock needed for the lookup
  auto It = R.Builtins.find(std::type_index(T));
  return It == R.Builtins.end() ? nullptr : It->second;
}

// Ten Integer elements give "array[0..9] of Integer". With no unit, the qualified name is the same
// text.
void detail::ArrayName(TTypeInfo& Self) {
  std::string E = Self.ElementType ? Self.ElementType->Name() : std::string("?");
  Self.SetNames("array[0.." + std::to_string(Self.ElementCount - 1) + "] of " + E, "");
}

// Uses the element's qualified name, so arrays of equally named types from two units stay
// distinct: "TArray<System.Integer>".
void detail::DynArrayName(TTypeInfo& Self) {
  std::string E = Self.ElementType ? Self.ElementType->QualifiedName() : std::string("?");
  Self.SetNames("TArray<" + E + ">", "System");
}

void detail::SetName(TTypeInfo& Self) {
  std::string E = Self.ElementType ? Self.ElementType->Name() : std::string("?");
  Self.SetNames("set of " + E, "");
}

// Each pass carries a new name at least one nesting level outwards. If TArray<TArray<X>> comes
// before TArray<X> in Order, the first pass corrects the inner name and the second the outer one.
// A name maker must not register types, because growing Order would invalidate the running loop.
void detail::RefreshGeneratedNames() {
  TTypeRegistry& R = Ready();
  std::lock_guard L(R.Lock);
  // nested generic names depend on each other in any order: settle in a few passes
  for (int Pass = 0; Pass < 3; ++Pass)
    for (TTypeInfo* I : R.Order)
      if (I->NameMaker) I->NameMaker(*I);
  R.NamesDirty = true;
}

}  // namespace qv
