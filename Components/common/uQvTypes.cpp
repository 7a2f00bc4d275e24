/*
 * Describes runtime types for serializers: each platform type gets one entry with its finer kind,
 * variant type, element type and XML Schema name, and lookups go from type, class, variant or name
 * to that entry. Entries are built on demand and kept for the life of the process in one registry,
 * which also holds name aliases and the serializer pairs of each format. A shared lock guards the
 * registry; entries are built outside it because building one asks for others. Per-thread caches
 * sit in front of the two busiest lookups, and a generation counter tells the serializer cache
 * when to look again.
 */
#include "Components/common/uQvTypes.h"

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/AsciiCase.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

// Indexed by the numeric value of the format, in both directions, so the order here must follow
// the enumeration.
const std::array<std::string_view, 5> QvDataSerializationFormatNames = {"JSON", "XML", "DataPacket", "Binary", "Text"};

namespace {

// Keys compare without regard to ASCII case. Lookups pass a string_view straight to find, so the
// hash and the comparison must both accept one without building a string.
template <class V>
using TNameMap = std::unordered_map<std::string, V, TAsciiCaseHash, TAsciiCaseEqual>;

// Joins a name after "ArrayOf", "SetOf" or "Of": "int" becomes "Int", so an array of it is
// "ArrayOfInt". An empty string comes back unchanged.
std::string UpperFirst(std::string S) {
  if (!S.empty()) S[0] = AsciiUpper(S[0]);
  return S;
}

std::string_view WithoutUnit(std::string_view Name) noexcept {
  // "uDemo.TPerson" -> "TPerson"; dots inside generic arguments do not count
  std::size_t Lt = Name.find('<');
  // The search for the last dot stops at the first '<': in "uLists.TList<uDemo.TPerson>" only
  // "uLists.TList" is searched, giving "TList<uDemo.TPerson>". Without a '<' the whole name is
  // searched.
  std::string_view Head = Name.substr(0, Lt);
  std::size_t Dot = Head.rfind('.');
  return Dot == std::string_view::npos ? Name : Name.substr(Dot + 1);
}

}  // namespace

/// Builds and frees entries (the class keeps its constructor private).
struct TQvTypeInfoAccess {
  static TQvTypeInfo* New() { return new TQvTypeInfo(); }
  static void Delete(const TQvTypeInfo* P) { delete P; }
  static TQvTypeInfo* Make(PTypeInfo Info);
  static TQvTypeInfo* MakeVirtualArray(std::string_view Name, const TQvTypeInfo* Element);
  // Gives write access to an entry that is otherwise handed out as const.
  static TQvTypeInfo& Mut(const TQvTypeInfo* P) { return *const_cast<TQvTypeInfo*>(P); }
  static std::string BaseSchemaName(const TQvTypeInfo& T);
  static bool IsXsd(const TQvTypeInfo& T) noexcept { return T.FIsXsdType; }
};

namespace {

// Zero-initialised on first use, so that registrations made from other libraries'
// static initialisers before this unit started are kept.
struct TRegistry {
  // Guards all the maps below: shared for lookups, exclusive for stores. It is not recursive, so
  // it must not be held while calling GetTypeInfo or SchemaName, which take it themselves.
  std::shared_mutex Lock;
  // Owns the entries built from type information. Nothing is erased from it, which is what lets
  // callers and the per-thread cache keep bare pointers.
  std::unordered_map<PTypeInfo, const TQvTypeInfo*> ByInfo;
  /// Generated schema names of created entries and virtual "ArrayOf..." types.
  TNameMap<const TQvTypeInfo*> BySchemaName;
  /// Names registered with RegisterTypeAlias.
  TNameMap<PTypeInfo> Aliases;
  /// The first alias of each type: its schema name.
  std::unordered_map<PTypeInfo, std::string> FirstAlias;
  /// Serializer pairs by (class or type, format); nullptr key = the format's default.
  std::map<std::pair<const void*, int>, std::unique_ptr<TQvTypeSerializers>> Serializers;
};

/// Bumped by every serializer and alias registration; per-thread caches compare it.
std::atomic<std::uint64_t> GSerializersGeneration{1};

// Never destroyed: entries handed out stay valid while other libraries' static
// destructors still run.
TRegistry& Registry() {
  // The language makes this initialisation happen once even when several threads arrive together.
  static TRegistry* const R = new TRegistry();
  return *R;
}

// XML Schema names of the built-in simple types, by finer kind.
struct TXsdName {
  TQvSchemaDataType DataType;
  std::string_view Name;
};
// Kinds without a built-in schema type give an empty name, and callers test that name to tell
// whether there is a match.
TXsdName XsdOfKind(TQvTypeKind K) noexcept {
  switch (K) {
    case qtkByte: return {sdtUnsignedByte, "unsignedByte"};
    case qtkWord: return {sdtUnsignedShort, "unsignedShort"};
    case qtkLongWord: return {sdtUnsignedInt, "unsignedInt"};
    case qtkUInt64: return {sdtUnsignedLong, "unsignedLong"};
    case qtkShortInt: return {sdtByte, "byte"};
    case qtkSmallInt: return {sdtShort, "short"};
    case qtkInteger: return {sdtInt, "int"};
    case qtkInt64: return {sdtLong, "long"};
    case qtkSingle: return {sdtFloat, "float"};
    case qtkDouble: return {sdtDouble, "double"};
    case qtkExtended: return {sdtDecimal, "decimal"};
    case qtkChar:
    case qtkAnsiChar:
    case qtkWideChar:
    case qtkString:
    case qtkAnsiString:
    case qtkWideString: return {sdtString, "string"};
    case qtkBoolean: return {sdtBoolean, "boolean"};
    case qtkDate: return {sdtDate, "date"};
    case qtkTime: return {sdtTime, "time"};
    case qtkDateTime: return {sdtDateTime, "dateTime"};
    default: return {sdtNone, {}};
  }
}

// The nullable XML Schema value records: records that stand for a simple type.
TXsdName XsdOfRecord(const TTypeInfo& I) {
  struct TRow {
    std::string_view Record;
    TQvTypeKind Kind;  // qtkUnknown: the row's own data type below
    TXsdName Xsd;
  };
  // A row with a kind takes its schema type from XsdOfKind, so the two tables cannot drift apart;
  // only the duration row, which has no kind of its own, carries its schema type here.
  static constexpr TRow Rows[] = {
      {"TXsString", qtkString, {}},           {"TXsBoolean", qtkBoolean, {}},
      {"TXsDate", qtkDate, {}},               {"TXsTime", qtkTime, {}},
      {"TXsDateTime", qtkDateTime, {}},       {"TXsDuration", qtkUnknown, {sdtDuration, "duration"}},
      {"TXsByte", qtkShortInt, {}},           {"TXsShort", qtkSmallInt, {}},
      {"TXsInt", qtkInteger, {}},             {"TXsLong", qtkInt64, {}},
      {"TXsUnsignedByte", qtkByte, {}},       {"TXsUnsignedShort", qtkWord, {}},
      {"TXsUnsignedInt", qtkLongWord, {}},    {"TXsUnsignedLong", qtkUInt64, {}},
      {"TXsFloat", qtkSingle, {}},            {"TXsDouble", qtkDouble, {}},
      {"TXsDecimal", qtkExtended, {}},
  };
  for (const TRow& R : Rows)
    if (I.Name() == R.Record) return R.Kind == qtkUnknown ? R.Xsd : XsdOfKind(R.Kind);
  // Generic value records are known by their base name without the unit, and their first argument
  // decides the schema type. The argument is needed below, so a missing one ends the search as "no
  // match".
  std::string_view Base = WithoutUnit(I.GenericBase);
  if (I.GenericArgs.empty() || !I.GenericArgs[0]) return {sdtNone, {}};
  // The record stands for whatever its argument is: TXsInteger over Int64 has kind qtkInt64 and so
  // becomes "long". An argument without a simple schema type gives no match, and Make then treats
  // the record as complex.
  if (Base == "TXsInteger" || Base == "TXsRational" || Base == "TXsAnySimpleType")
    return XsdOfKind(TQvTypes::GetTypeInfo(I.GenericArgs[0])->Kind());
  // The encoding is told from the argument's name alone: one containing "Hex", in that case, means
  // hexBinary, and other names mean base64Binary.
  if (Base == "TXsBinaryString") {
    bool Hex = I.GenericArgs[0]->Name().find("Hex") != std::string::npos;
    return Hex ? TXsdName{sdtHexBinary, "hexBinary"} : TXsdName{sdtBase64Binary, "base64Binary"};
  }
  return {sdtNone, {}};
}

// Turns the platform's coarse type kind into the finer one used here. The first four types are
// recognised by identity before the switch, because no case in the switch yields a date, time or
// value kind.
TQvTypeKind KindOf(const TTypeInfo& I) {
  if (&I == TypeInfo<TDate>()) return qtkDate;
  if (&I == TypeInfo<TTime>()) return qtkTime;
  if (&I == TypeInfo<TDateTime>()) return qtkDateTime;
  if (&I == TypeInfo<TValue>()) return qtkValue;
  switch (I.Kind) {
    case tkUnknown: return qtkUnknown;
    case tkInteger:
      switch (I.OrdType) {
        case otUByte: return qtkByte;
        case otUWord: return qtkWord;
        case otULong: return qtkLongWord;
        case otSByte: return qtkShortInt;
        case otSWord: return qtkSmallInt;
        case otSLong: return qtkInteger;
      }
      return qtkInteger;
    // Either sign of being unsigned is enough: the flag or the unsigned ordinal type.
    case tkInt64: return I.IsUnsigned || I.OrdType == otULong ? qtkUInt64 : qtkInt64;
    case tkFloat:
      switch (I.FloatType) {
        case ftSingle: return qtkSingle;
        case ftDouble: return qtkDouble;
        case ftExtended:
        case ftComp:
        case ftCurr: return qtkExtended;
      }
      return qtkDouble;
    case tkChar: return qtkAnsiChar;
    // Only two-byte characters count as wide characters; other sizes become qtkChar.
    case tkWChar: return I.Size == 2 ? qtkWideChar : qtkChar;
    case tkString:
    case tkLString: return qtkAnsiString;
    case tkWString: return qtkWideString;
    case tkUString: return qtkString;
    // A Boolean is an enumeration of exactly "False" and "True" in that order. An enumeration of
    // "No" and "Yes" stays qtkEnumeration and has no built-in schema name.
    case tkEnumeration:
      return I.EnumNames.size() == 2 && I.EnumNames[0] == "False" && I.EnumNames[1] == "True" ? qtkBoolean
                                                                                            : qtkEnumeration;
    case tkSet: return qtkSet;
    case tkVariant: return qtkVariant;
    case tkArray: return qtkArray;
    case tkDynArray: return qtkDynArray;
    case tkRecord:
    case tkMRecord: return qtkRecord;
    case tkClass: return qtkClass;
    case tkInterface: return qtkInterface;
    case tkPointer: return qtkPointer;
    case tkMethod: return qtkMethod;
    case tkProcedure: return qtkProcedure;
    case tkClassRef: return qtkClassRef;
  }
  return qtkUnknown;
}

// Chooses the variant type that carries a value of the kind. varUnknown means that none fits, and
// the code that builds array types replaces it with varVariant for the elements.
TVarType VarTypeOfKind(TQvTypeKind K, PTypeInfo I) noexcept {
  switch (K) {
    case qtkByte: return varByte;
    case qtkWord: return varWord;
    case qtkLongWord: return varLongWord;
    case qtkUInt64: return varUInt64;
    case qtkShortInt: return varShortInt;
    case qtkSmallInt: return varSmallint;
    case qtkInteger: return varInteger;
    case qtkInt64: return varInt64;
    case qtkSingle: return varSingle;
    case qtkDouble: return varDouble;
    // Currency shares the extended kind, so only the type information tells it apart; without type
    // information the answer is varDouble.
    case qtkExtended: return I && I->FloatType == ftCurr ? varCurrency : varDouble;
    case qtkChar:
    case qtkWideChar:
    case qtkString: return varUString;
    case qtkAnsiChar:
    case qtkAnsiString: return varString;
    case qtkWideString: return varOleStr;
    case qtkBoolean: return varBoolean;
    // Enumerations and sets travel in variants as plain integers.
    case qtkEnumeration:
    case qtkSet: return varInteger;
    case qtkDate:
    case qtkTime:
    case qtkDateTime: return varDate;
    case qtkVariant: return varVariant;
    default: return varUnknown;
  }
}

}  // namespace

// Builds a complete entry without publishing it; GetTypeInfo does that. It must run without the
// registry lock, since element types and generic arguments are looked up through GetTypeInfo on
// the way.
TQvTypeInfo* TQvTypeInfoAccess::Make(PTypeInfo Info) {
  TQvTypeInfo* T = New();
  T->FTypeInfo = Info;
  T->FName = Info->Name();
  T->FQualifiedName = Info->QualifiedName();
  T->FKind = KindOf(*Info);
  TXsdName Xsd = XsdOfKind(T->FKind);
  T->FVarType = VarTypeOfKind(T->FKind, Info);
  // Resolved before the switch, because an array's variant type is derived from that of its
  // element.
  if ((T->FKind == qtkArray || T->FKind == qtkDynArray || T->FKind == qtkSet) && Info->ElementType)
    T->FElementType = TQvTypes::GetTypeInfo(Info->ElementType);
  switch (T->FKind) {
    case qtkArray:
    case qtkDynArray:
      // A byte array is one base64 value, not a list: it gets a schema name here and so never
      // becomes an "ArrayOf..." type.
      if (Info == TypeInfo<TBytes>()) {
        Xsd = {sdtBase64Binary, "base64Binary"};
        T->FVarType = varArray | varByte;
      } else {
        T->FSchemaDataType = sdtArray;
        // An array of Integer gives varArray | varInteger. An array of records has elements of
        // varUnknown, so it becomes varArray | varVariant; a missing element type gives the same.
        TVarType E = T->FElementType ? T->FElementType->GetVarType() : varVariant;
        T->FVarType = varArray | (E == varUnknown ? varVariant : E);
      }
      break;
    case qtkRecord:
      // Records start without a schema type. One that stands for a simple value takes that value's
      // schema type, and other records are complex.
      Xsd = XsdOfRecord(*Info);
      if (Xsd.DataType == sdtNone) T->FSchemaDataType = sdtComplex;
      break;
    case qtkClass:
    case qtkInterface:
    case qtkValue: T->FSchemaDataType = sdtComplex; break;
    // "anyType" has a schema name but no data type, which is why the test after the switch looks
    // at the name and not at the data type.
    case qtkVariant: Xsd = {sdtNone, "anyType"}; break;
    default: break;
  }
  // Only built-in schema names are stored in the entry. Other names are worked out on request by
  // BaseSchemaName, so FSchemaName stays empty for them.
  if (!Xsd.Name.empty()) {
    T->FSchemaDataType = Xsd.DataType;
    T->FSchemaName = Xsd.Name;
    T->FIsXsdType = true;
  }
  return T;
}

// Makes an array entry for a name that came from data and has no platform type behind it. Element
// must not be null. The caller stores the entry or deletes it.
TQvTypeInfo* TQvTypeInfoAccess::MakeVirtualArray(std::string_view Name, const TQvTypeInfo* Element) {
  TQvTypeInfo* T = New();
  T->FName = Name;
  T->FQualifiedName = Name;
  T->FSchemaName = Name;
  T->FKind = qtkDynArray;
  T->FSchemaDataType = sdtArray;
  T->FIsVirtual = true;
  T->FElementType = Element;
  TVarType E = Element->GetVarType();
  T->FVarType = varArray | (E == varUnknown ? varVariant : E);
  return T;
}

std::string TQvTypeInfoAccess::BaseSchemaName(const TQvTypeInfo& T) {
  // Must come first: virtual entries may have no type information, and the code below reads
  // through it.
  if (T.FIsVirtual || T.FIsXsdType) return T.FSchemaName;
  PTypeInfo I = T.FTypeInfo;
  // Names nest through SchemaName, so an array of arrays of int is "ArrayOfArrayOfInt". An alias
  // of the element type shows up in the name too.
  if (T.FKind == qtkArray || T.FKind == qtkDynArray)
    return "ArrayOf" + UpperFirst(T.FElementType ? T.FElementType->SchemaName("") : std::string("anyType"));
  if (T.FKind == qtkSet) return "SetOf" + UpperFirst(T.FElementType ? T.FElementType->SchemaName("") : std::string());
  if (T.FKind == qtkInterface && I->Name() == "IInterface") return "any";
  std::string_view Name = I->Name();
  if (!I->GenericArgs.empty()) {
    // "TObjectList<uDemo.TPerson>" -> "TObjectListOfTPerson": schema names are XML names
    std::string R(WithoutUnit(I->GenericBase.empty() ? Name.substr(0, Name.find('<')) : I->GenericBase));
    R += "Of";
    for (PTypeInfo A : I->GenericArgs)
      if (A) R += UpperFirst(TQvTypes::GetTypeInfo(A)->SchemaName(""));
    for (char C : I->GenericSuffix)
      if (C != '.') R += C;
    return R;
  }
  // Reached without argument information, so brackets in the name are turned into text:
  // "TPair<Integer,String>" becomes "TPairOfIntegerOfString". Other characters outside letters,
  // digits, '_' and '.' are dropped to keep a valid XML name.
  std::string R;
  for (char C : WithoutUnit(Name)) {
    if (C == '<' || C == ',') R += "Of";
    else if ((C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '_' || C == '.')
      R += C;
  }
  return R;
}

// ---------------------------------------------------------------------------
// TQvTypeInfo
// ---------------------------------------------------------------------------
TRttiType* TQvTypeInfo::GetRttiType() const { return FTypeInfo ? TRttiContext::GetType(FTypeInfo) : nullptr; }

// Groups the fine kinds for code that only needs the broad sort of value. Enumerations and sets
// give mtkNone here, even though their variant type is an integer.
TQvMainTypeKind TQvTypeInfo::GetMainTypeKind() const noexcept {
  switch (FKind) {
    case qtkByte:
    case qtkWord:
    case qtkLongWord:
    case qtkUInt64:
    case qtkShortInt:
    case qtkSmallInt:
    case qtkInteger:
    case qtkInt64: return mtkInteger;
    case qtkSingle:
    case qtkDouble:
    case qtkExtended: return mtkFloat;
    case qtkChar:
    case qtkAnsiChar:
    case qtkWideChar:
    case qtkString:
    case qtkAnsiString:
    case qtkWideString: return mtkString;
    case qtkBoolean: return mtkBoolean;
    case qtkDate:
    case qtkTime:
    case qtkDateTime: return mtkDateTime;
    case qtkArray:
    case qtkDynArray: return mtkArray;
    case qtkVariant: return mtkVariant;
    default: return mtkNone;
  }
}

// Simple means everything not listed, so enumerations, sets, variants and even unknown kinds
// count. A record that stands for an XML Schema value is still not simple, since only the kind is
// tested.
bool TQvTypeInfo::GetIsSimpleType() const noexcept {
  switch (FKind) {
    case qtkArray:
    case qtkDynArray:
    case qtkRecord:
    case qtkClass:
    case qtkInterface:
    case qtkValue: return false;
    default: return true;
  }
}

std::string TQvTypeInfo::SchemaName(std::string_view APrefix) const {
  // A registered alias wins over every generated or built-in name and is returned without the
  // prefix. The shared lock ends with this block, before BaseSchemaName, which may lock again for
  // element and argument types.
  if (FTypeInfo && !FIsVirtual) {
    TRegistry& R = Registry();
    std::shared_lock L(R.Lock);
    auto It = R.FirstAlias.find(FTypeInfo);
    if (It != R.FirstAlias.end()) return It->second;
  }
  std::string N = TQvTypeInfoAccess::BaseSchemaName(*this);
  // Only built-in XML Schema types belong to the prefix's namespace: Integer with "xs" gives
  // "xs:int", while a class name is returned bare.
  if (FIsXsdType && !APrefix.empty()) return std::string(APrefix) + ":" + N;
  return N;
}

// Gives a view of this type under another schema data type, such as a list class written as an
// array. Each view is built once, kept in its slot and shared by all callers.
const TQvTypeInfo* TQvTypeInfo::VirtualType(TQvSchemaDataType ADataType) const {
  // There is a slot for each of the 22 schema data types; the test keeps the index inside the
  // table.
  auto& Slot = FVirtualTypes[ADataType < 22 ? ADataType : 0];
  // Acquire pairs with the exchange below, so a thread that sees the pointer also sees the
  // finished entry.
  if (const TQvTypeInfo* P = Slot.load(std::memory_order_acquire)) return P;
  TQvTypeInfo* V = TQvTypeInfoAccess::New();
  V->FTypeInfo = FTypeInfo;
  V->FName = FName;
  V->FQualifiedName = FQualifiedName;
  V->FIsVirtual = true;
  V->FSchemaDataType = ADataType;
  if (ADataType == sdtArray) {
    const TQvTypeInfo* E = FElementType;
    // Without an element type of its own, the type offers its first generic argument, and failing
    // that TObject. TObjectList<uDemo.TPerson> viewed as an array becomes "ArrayOfTPerson".
    if (!E)
      E = FTypeInfo && !FTypeInfo->GenericArgs.empty() && FTypeInfo->GenericArgs[0]
              ? TQvTypes::GetTypeInfo(FTypeInfo->GenericArgs[0])
              : TQvTypes::GetTypeInfo<TObject>();
    V->FKind = qtkDynArray;
    V->FElementType = E;
    V->FSchemaName = "ArrayOf" + UpperFirst(E->SchemaName(""));
    TVarType EV = E->GetVarType();
    V->FVarType = varArray | (EV == varUnknown ? varVariant : EV);
  } else {
    // For other data types the view copies the kind, element and names and differs in the data
    // type only.
    V->FKind = FKind;
    V->FElementType = FElementType;
    V->FSchemaName = SchemaName("");
    V->FIsXsdType = FIsXsdType;
    V->FVarType = FVarType;
  }
  const TQvTypeInfo* Expected = nullptr;
  // Two threads may build the same view at once. The first to store wins; the other deletes its
  // own, which no one else has seen, and returns the winner's, which the failed exchange left in
  // Expected.
  if (!Slot.compare_exchange_strong(Expected, V, std::memory_order_acq_rel)) {
    TQvTypeInfoAccess::Delete(V);
    return Expected;
  }
  return V;
}

// ---------------------------------------------------------------------------
// TQvTypes
// ---------------------------------------------------------------------------
const TQvTypeInfo* TQvTypes::GetTypeInfo(PTypeInfo AInfo) {
  if (!AInfo) return nullptr;
  // Entries are never removed once published, so a per-thread front cache needs no
  // invalidation; it spares the serializer walks the shared lock on every member.
  struct TSlot {
    PTypeInfo Key;
    const TQvTypeInfo* Value;
  };
  thread_local TSlot Front[128] = {};
  // One slot per address hash, the later type replacing the earlier: addresses 0x1000 and 0x1800
  // both give slot 0. A collision costs only another lookup under the lock. Null has been answered
  // above, so an empty slot cannot match.
  TSlot& F = Front[(reinterpret_cast<std::uintptr_t>(AInfo) >> 4) & 127];
  if (F.Key == AInfo) return F.Value;
  TRegistry& R = Registry();
  {
    std::shared_lock L(R.Lock);
    auto It = R.ByInfo.find(AInfo);
    if (It != R.ByInfo.end()) {
      F = TSlot{AInfo, It->second};
      return It->second;
    }
  }
  // built outside the lock: making an entry asks for its element and argument types
  TQvTypeInfo* Made = TQvTypeInfoAccess::Make(AInfo);
  {
    std::unique_lock L(R.Lock);
    // Another thread may have published the type while this one was building it. The entry already
    // stored must win, because pointers to it may be in use, so the new one is deleted.
    auto [It, Added] = R.ByInfo.emplace(AInfo, Made);
    if (!Added) {
      TQvTypeInfoAccess::Delete(Made);
      return It->second;
    }
  }
  // data names the type by its schema name ("ArrayOfInt", "TObjectListOfTPerson")
  if (!TQvTypeInfoAccess::IsXsd(*Made)) {
    // Worked out before locking, since it calls SchemaName, which takes the same lock.
    std::string Schema = TQvTypeInfoAccess::BaseSchemaName(*Made);
    if (!Schema.empty()) {
      std::unique_lock L(R.Lock);
      // The first type to claim a schema name keeps it; emplace leaves an existing entry alone.
      R.BySchemaName.emplace(std::move(Schema), Made);
    }
  }
  return Made;
}

const TQvTypeInfo* TQvTypes::GetTypeInfo(const TRttiType* AType) {
  return AType ? GetTypeInfo(AType->Handle()) : nullptr;
}

const TQvTypeInfo* TQvTypes::GetTypeInfo(TClass AClass) {
  // A class without type information is described by its nearest ancestor that has some; null when
  // the chain has none.
  for (TClass C = AClass; C; C = C->ClassParent())
    if (PTypeInfo I = C->ClassInfo()) return GetTypeInfo(I);
  return nullptr;
}

namespace {

// Schema names of the built-in XML Schema types, for names read from data. XML names
// keep their case here: "byte" is xs:byte (ShortInt) while "Byte" names the platform's
// unsigned Byte.
PTypeInfo FindXsdType(std::string_view Name) {
  // Built once on first use. The keys are views of string literals, so they outlive the map.
  static const std::unordered_map<std::string_view, PTypeInfo> Map = [] {
    std::unordered_map<std::string_view, PTypeInfo> M;
    auto Add = [&M](std::string_view N, PTypeInfo I) { M.emplace(N, I); };
    Add("unsignedByte", TypeInfo<Byte>());
    Add("unsignedShort", TypeInfo<Word>());
    Add("unsignedInt", TypeInfo<Cardinal>());
    Add("unsignedLong", TypeInfo<UInt64>());
    Add("byte", TypeInfo<ShortInt>());
    Add("short", TypeInfo<SmallInt>());
    Add("int", TypeInfo<Integer>());
    // XML Schema's "integer" has no size limit; it is read as Int64, the same as "long".
    Add("integer", TypeInfo<Int64>());
    Add("long", TypeInfo<Int64>());
    Add("float", TypeInfo<Single>());
    Add("double", TypeInfo<Double>());
    Add("decimal", TypeInfo<Currency>());
    Add("string", TypeInfo<std::string>());
    Add("boolean", TypeInfo<bool>());
    Add("date", TypeInfo<TDate>());
    Add("time", TypeInfo<TTime>());
    Add("dateTime", TypeInfo<TDateTime>());
    Add("base64Binary", TypeInfo<TBytes>());
    Add("anyType", TypeInfo<Variant>());
    return M;
  }();
  auto It = Map.find(Name);
  return It == Map.end() ? nullptr : It->second;
}

// Returns the bare type information, so the lock is free again before the caller turns it into an
// entry with GetTypeInfo, which may need the lock exclusively.
PTypeInfo FindAlias(TRegistry& R, std::string_view Name) {
  std::shared_lock L(R.Lock);
  auto It = R.Aliases.find(Name);
  return It == R.Aliases.end() ? nullptr : It->second;
}

const TQvTypeInfo* FindSchemaEntry(TRegistry& R, std::string_view Name) {
  std::shared_lock L(R.Lock);
  auto It = R.BySchemaName.find(Name);
  return It == R.BySchemaName.end() ? nullptr : It->second;
}

PTypeInfo FindPlatformType(std::string_view Name) {
  // Registered type names come first, then registered classes; a class without type information
  // counts as not found.
  if (PTypeInfo I = FindTypeInfoByName(Name)) return I;
  if (TClass C = GetClass(Name)) return C->ClassInfo();
  return nullptr;
}

// The order of the searches is the rule for ambiguous names. Aliases come first, so a registration
// can override any built-in meaning; after that a schema name prefers schema types and a platform
// name prefers platform types.
const TQvTypeInfo* FindByName(std::string_view Name, TQvTypeNameKind Kind) {
  TRegistry& R = Registry();
  if (PTypeInfo I = FindAlias(R, Name)) return TQvTypes::GetTypeInfo(I);
  if (Kind == tnkSchemaName) {
    // Drops a namespace prefix: "xs:int" is searched as "int". An alias registered with its prefix
    // has already been tried in full.
    std::size_t Colon = Name.rfind(':');
    std::string_view Local = Colon == std::string_view::npos ? Name : Name.substr(Colon + 1);
    if (Local.size() != Name.size())
      if (PTypeInfo I = FindAlias(R, Local)) return TQvTypes::GetTypeInfo(I);
    if (PTypeInfo I = FindXsdType(Local)) return TQvTypes::GetTypeInfo(I);
    // Finds only generated names whose type has already been given an entry, or virtual arrays
    // made earlier from data.
    if (const TQvTypeInfo* T = FindSchemaEntry(R, Local)) return T;
    if (PTypeInfo I = FindPlatformType(Local)) return TQvTypes::GetTypeInfo(I);
    return nullptr;
  }
  if (PTypeInfo I = FindPlatformType(Name)) return TQvTypes::GetTypeInfo(I);
  return FindSchemaEntry(R, Name);
}

}  // namespace

const TQvTypeInfo* TQvTypes::GetTypeInfo(std::string_view AName, TQvTypeNameKind ANameKind, bool ARaise,
                                         TQvMainTypeKind AMainKind) {
  if (const TQvTypeInfo* T = FindByName(AName, ANameKind)) return T;
  constexpr std::string_view ArrayOf = "ArrayOf";
  // The name must be longer than "ArrayOf", which also guarantees that Element has a first letter
  // to test.
  if (AMainKind == mtkArray && AName.size() > ArrayOf.size() && AsciiStartsText(AName, ArrayOf)) {
    // the element's schema name was written with its first letter upper case
    std::string Element(AName.substr(ArrayOf.size()));
    const TQvTypeInfo* E = FindByName(Element, tnkSchemaName);
    // "ArrayOfInt" first tries "Int" and, if nothing has that name, "int", which is Integer.
    // "ArrayOfTPerson" finds TPerson as written, provided that it is known.
    if (!E && Element[0] >= 'A' && Element[0] <= 'Z') {
      Element[0] = AsciiLower(Element[0]);
      E = FindByName(Element, tnkSchemaName);
    }
    // An unknown element becomes Variant, so a request for an array succeeds even when ARaise is
    // set.
    TQvTypeInfo* Made = TQvTypeInfoAccess::MakeVirtualArray(AName, E ? E : GetTypeInfo<Variant>());
    TRegistry& R = Registry();
    std::unique_lock L(R.Lock);
    // Stored under the full name, so the next request is answered by FindByName at the top. If
    // another thread stored it first, that entry is used and this one deleted.
    auto [It, Added] = R.BySchemaName.emplace(std::string(AName), Made);
    if (!Added) TQvTypeInfoAccess::Delete(Made);
    return It->second;
  }
  if (ARaise) throw EQvException("The type \"" + std::string(AName) + "\" is not registered!");
  return nullptr;
}

TVarType TQvTypes::GetVarType(std::string_view AName, TQvTypeNameKind ANameKind, TVarType ADefault) {
  // Only searches: it makes no virtual array and does not raise for an unknown name, but answers
  // ADefault.
  const TQvTypeInfo* T = FindByName(AName, ANameKind);
  return T ? T->GetVarType() : ADefault;
}

TQvMainTypeKind TQvTypes::VarMainTypeKind(TVarType AVarType) noexcept {
  // The array flag is tested before the mask: varArray | varInteger is an array, not an integer.
  if (AVarType & varArray) return mtkArray;
  switch (AVarType & varTypeMask) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
    case varUInt64: return mtkInteger;
    case varSingle:
    case varDouble:
    case varCurrency:
    case varDecimal: return mtkFloat;
    case varOleStr:
    case varString:
    case varUString: return mtkString;
    case varBoolean: return mtkBoolean;
    case varDate: return mtkDateTime;
    default: return mtkNone;
  }
}

TQvMainTypeKind TQvTypes::VarMainTypeKind(const Variant& AValue) noexcept { return VarMainTypeKind(VarType(AValue)); }

const TQvTypeInfo* TQvTypes::VarTypeInfo(const Variant& AValue) {
  TVarType V = VarType(AValue);
  // Byte arrays have a type of their own and must be caught before the general array test. Other
  // arrays are described as Variant, whatever their elements.
  if (V == (varArray | varByte)) return GetTypeInfo<TBytes>();
  if (V & varArray) return GetTypeInfo<Variant>();
  switch (V & varTypeMask) {
    case varSmallint: return GetTypeInfo<SmallInt>();
    case varInteger: return GetTypeInfo<Integer>();
    case varSingle: return GetTypeInfo<Single>();
    case varDouble:
    // Decimal values have no type of their own here and are described as Double.
    case varDecimal: return GetTypeInfo<Double>();
    case varCurrency: return GetTypeInfo<Currency>();
    case varDate: return GetTypeInfo<TDateTime>();
    case varOleStr: return GetTypeInfo<WideString>();
    case varBoolean: return GetTypeInfo<bool>();
    case varShortInt: return GetTypeInfo<ShortInt>();
    case varByte: return GetTypeInfo<Byte>();
    case varWord: return GetTypeInfo<Word>();
    case varLongWord: return GetTypeInfo<Cardinal>();
    case varInt64: return GetTypeInfo<Int64>();
    case varUInt64: return GetTypeInfo<UInt64>();
    case varString: return GetTypeInfo<AnsiString>();
    case varUString: return GetTypeInfo<std::string>();
    default: return GetTypeInfo<Variant>();
  }
}

void TQvTypes::RegisterTypeAlias(PTypeInfo AInfo, std::initializer_list<std::string_view> ANames) {
  if (!AInfo) return;
  TRegistry& R = Registry();
  std::unique_lock L(R.Lock);
  for (std::string_view N : ANames) {
    if (N.empty()) continue;
    // The two maps treat repeats differently. A name belongs to the type registered last, while a
    // type keeps its first alias as its schema name: with {"A", "B"} both names find the type, but
    // SchemaName gives "A".
    R.Aliases.insert_or_assign(std::string(N), AInfo);
    R.FirstAlias.emplace(AInfo, std::string(N));
  }
  // Raised while the lock is still held, so a reader that sees the new number and then takes the
  // lock finds the new names.
  GSerializersGeneration.fetch_add(1, std::memory_order_release);
}

std::uint64_t TQvTypes::RegistrationGeneration() noexcept {
  return GSerializersGeneration.load(std::memory_order_acquire);
}

namespace {
// Classes are keyed by their metaclass so that a lookup can walk the parent chain
// without needing the ancestors' type information.
const void* SerializerKey(PTypeInfo I) noexcept {
  if (!I) return nullptr;
  // Other types, and classes without a metaclass in their type information, are keyed by the type
  // information itself. Null stays null and stands for the format's default.
  if (I->Kind == tkClass && I->ClassType) return I->ClassType;
  return I;
}
}  // namespace

void TQvTypes::RegisterTypeSerializers(PTypeInfo AInfo, TQvDataSerializationFormatType AFormat,
                                       const TQvTypeSerializers& ASerializers) {
  TRegistry& R = Registry();
  std::unique_lock L(R.Lock);
  // A thread that sees the new number before the pair is stored still has to wait for the lock, so
  // it cannot cache the old pair under the new number.
  GSerializersGeneration.fetch_add(1, std::memory_order_release);
  auto& Slot = R.Serializers[{SerializerKey(AInfo), static_cast<int>(AFormat)}];
  if (Slot)
    *Slot = ASerializers;  // keeps pairs handed out earlier valid
  else
    Slot = std::make_unique<TQvTypeSerializers>(ASerializers);
}

static const TQvTypeSerializers* FindSerializersLocked(PTypeInfo AInfo, TQvDataSerializationFormatType AFormat) {
  TRegistry& R = Registry();
  std::shared_lock L(R.Lock);
  // Called only while the shared lock is held; the pointer it returns outlives the lock because
  // pairs are never removed.
  auto Find = [&](const void* Key) -> const TQvTypeSerializers* {
    auto It = R.Serializers.find({Key, static_cast<int>(AFormat)});
    return It == R.Serializers.end() ? nullptr : It->second.get();
  };
  // The type's own pair comes first, then that of the nearest ancestor class, then the format's
  // default. If only a grandparent has a pair, its grandchildren use that one. Null when there is
  // not even a default.
  if (AInfo) {
    if (const TQvTypeSerializers* P = Find(SerializerKey(AInfo))) return P;
    if (AInfo->Kind == tkClass && AInfo->ClassType)
      for (TClass C = AInfo->ClassType->ClassParent(); C; C = C->ClassParent())
        if (const TQvTypeSerializers* P = Find(C)) return P;
  }
  return Find(nullptr);
}

const TQvTypeSerializers* TQvTypes::FindSerializers(PTypeInfo AInfo, TQvDataSerializationFormatType AFormat) {
  // A child serializer per nested value asks this every time: a per-thread cache, dropped
  // whenever a registration changes the table (pairs themselves stay where they are).
  struct TSlot {
    PTypeInfo Key;
    int Format;
    std::uint64_t Generation;
    const TQvTypeSerializers* Value;
  };
  thread_local TSlot Front[64] = {};
  // Read before the lookup, not after. If a registration comes in between, the slot carries the
  // older number and is searched again next time, instead of passing a stale pair off as current.
  const std::uint64_t Gen = GSerializersGeneration.load(std::memory_order_acquire);
  // Mixing in the format gives one type different slots for different formats: address 0x1010 with
  // format 2 is (257 + 2) & 63 = 3.
  TSlot& F = Front[((reinterpret_cast<std::uintptr_t>(AInfo) >> 4) + static_cast<std::uintptr_t>(AFormat)) & 63];
  // Null is a valid key here, so an empty slot is told by its generation 0, which the counter,
  // starting at 1, is already past. A failed search is not reused but repeated each time.
  if (F.Generation == Gen && F.Key == AInfo && F.Format == static_cast<int>(AFormat) && F.Value) return F.Value;
  const TQvTypeSerializers* Found = FindSerializersLocked(AInfo, AFormat);
  F = TSlot{AInfo, static_cast<int>(AFormat), Gen, Found};
  return Found;
}

const TQvTypeSerializers* TQvTypes::FindSerializers(const TQvTypeInfo* AType, TQvDataSerializationFormatType AFormat) {
  return FindSerializers(AType ? AType->GetTypeInfo() : nullptr, AFormat);
}

// ---------------------------------------------------------------------------
// Formats and kind names
// ---------------------------------------------------------------------------
bool TryGetDataSerializationFormat(std::string_view AName, TQvDataSerializationFormatType& AFormat) noexcept {
  // The position of the name is the value of the format: "xml" matches index 1, sfXML. AFormat is
  // left untouched when nothing matches.
  for (std::size_t I = 0; I < QvDataSerializationFormatNames.size(); ++I)
    if (AsciiSameText(AName, QvDataSerializationFormatNames[I])) {
      AFormat = static_cast<TQvDataSerializationFormatType>(I);
      return true;
    }
  return false;
}

TQvDataSerializationFormatType GetDataSerializationFormat(std::string_view AName) {
  // The starting value is never returned for an unknown name, since that case raises.
  TQvDataSerializationFormatType F = sfJSON;
  if (!TryGetDataSerializationFormat(AName, F))
    throw EConvertError("Unknown serialization format \"" + std::string(AName) + "\"");
  return F;
}

namespace {
// Indexed by the value of the kind, so a new kind needs its name at the same position, and also in
// the registration at the end.
constexpr std::string_view KindNames[] = {
    "qtkUnknown",    "qtkByte",       "qtkWord",      "qtkLongWord",  "qtkUInt64",      "qtkShortInt",
    "qtkSmallInt",   "qtkInteger",    "qtkInt64",     "qtkSingle",    "qtkDouble",      "qtkExtended",
    "qtkWideChar",   "qtkAnsiChar",   "qtkChar",      "qtkString",    "qtkAnsiString",  "qtkWideString",
    "qtkBoolean",    "qtkEnumeration", "qtkSet",      "qtkDate",      "qtkTime",        "qtkDateTime",
    "qtkVariant",    "qtkArray",      "qtkDynArray",  "qtkRecord",    "qtkClass",       "qtkInterface",
    "qtkPointer",    "qtkValue",      "qtkMethod",    "qtkProcedure", "qtkClassRef"};
}  // namespace

std::string_view GetQvTypeKindName(TQvTypeKind AKind) noexcept {
  // A value beyond the table is named "qtkUnknown" instead of reading past the end.
  return AKind < std::size(KindNames) ? KindNames[AKind] : KindNames[0];
}

std::string_view QvSerializationFormatName(TQvDataSerializationFormatType AFormat) noexcept {
  // Unlike the kind names, a format out of range gives an empty view.
  return AFormat < QvDataSerializationFormatNames.size() ? QvDataSerializationFormatNames[AFormat] : std::string_view();
}

namespace {
// Serializers write these enumerations by their identifiers.
const TQvRegistration Registration([] {
  // Runs during static initialisation. KindNames is a compile-time constant, so it is ready
  // whatever the order of the initialisers.
  QvRegisterEnum<TQvTypeKind>("uQvTypes.TQvTypeKind",
                              {KindNames[0], KindNames[1], KindNames[2], KindNames[3], KindNames[4], KindNames[5],
                               KindNames[6], KindNames[7], KindNames[8], KindNames[9], KindNames[10], KindNames[11],
                               KindNames[12], KindNames[13], KindNames[14], KindNames[15], KindNames[16],
                               KindNames[17], KindNames[18], KindNames[19], KindNames[20], KindNames[21],
                               KindNames[22], KindNames[23], KindNames[24], KindNames[25], KindNames[26],
                               KindNames[27], KindNames[28], KindNames[29], KindNames[30], KindNames[31],
                               KindNames[32], KindNames[33], KindNames[34]});
  QvRegisterEnum<TQvMainTypeKind>("uQvTypes.TQvMainTypeKind", {"mtkNone", "mtkInteger", "mtkFloat", "mtkString",
                                                                "mtkBoolean", "mtkDateTime", "mtkArray", "mtkVariant"});
  // These 22 names match the number of slots that VirtualType accepts; a new data type has to be
  // added in both places.
  QvRegisterEnum<TQvSchemaDataType>(
      "uQvTypes.TQvSchemaDataType",
      {"sdtNone", "sdtComplex", "sdtArray", "sdtByte", "sdtShort", "sdtInt", "sdtLong", "sdtUnsignedByte",
       "sdtUnsignedShort", "sdtUnsignedInt", "sdtUnsignedLong", "sdtFloat", "sdtDouble", "sdtDecimal", "sdtString",
       "sdtBase64Binary", "sdtHexBinary", "sdtBoolean", "sdtDate", "sdtTime", "sdtDateTime", "sdtDuration"});
  QvRegisterEnum<TQvDataSerializationFormatType>("uQvTypes.TQvDataSerializationFormatType",
                                                 {"sfJSON", "sfXML", "sfDataPacket", "sfBinary", "sfText"});
});
}  // namespace

}  // namespace qv
