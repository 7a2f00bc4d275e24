// The serializer JSON form: the writer of the member walk and the reader that drives the
// deserialization walk from the JSON reader's events.
#include "Components/xml/formats/uQvJSONSerializer.h"

#include <cstdint>
#include <cstring>

#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/json/uQvJSON_Impl.h"
#include "Components/xml/serializer/uQvSerializer_Impl.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/TypInfo.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <typeinfo>
#include <unordered_map>

namespace qv {

namespace {

constexpr std::string_view cBasicTypesOnRoot = "Basic types are only allowed on the Root level (For serialing basic values)";

bool IsArrayKind(TQvTypeKind K) noexcept { return K == qtkArray || K == qtkDynArray; }
bool IsStructKind(TQvTypeKind K) noexcept {
  return K == qtkArray || K == qtkDynArray || K == qtkRecord || K == qtkClass || K == qtkInterface || K == qtkValue;
}
TQvTypeKind KindOf(const TQvTypeInfo* T) noexcept { return T ? T->TypeKind() : qtkUnknown; }

/// The main kind of the value's own type.
TQvMainTypeKind MainKindOf(const TValue& V) {
  const TQvTypeInfo* T = V.TypeInfo() ? TQvTypes::GetTypeInfo(V.TypeInfo()) : nullptr;
  return T ? T->GetMainTypeKind() : mtkNone;
}

/// Holds nothing: empty, a nil object or interface, an empty or null Variant.
bool IsNullValue(const TValue& V) {
  if (V.IsEmpty()) return true;
  switch (V.Kind()) {
    case tkClass: return V.AsObject() == nullptr;
    case tkInterface: return !V.AsInterface();
    case tkVariant: {
      const Variant X = V.AsVariant();
      return VarIsNull(X) || VarIsEmpty(X);
    }
    default: return false;
  }
}

const std::string& OwnTypeName(const TValue& V) {
  static const std::string cNone;
  return V.TypeInfo() ? V.TypeInfo()->Name() : cNone;
}

/// The prefix hint of an enumeration or set type (a set also looks at its element type).
std::string EnumPrefixOf(const TQvTypeInfo* T) {
  SerializerHint* H = nullptr;
  if (!T) return {};
  if (GetSerializerHint(T->RttiType(), shoEnumPrefix, H)) return H->FValue;
  if (T->TypeKind() == qtkSet)
    if (const TQvTypeInfo* E = T->GetElementType(); E && GetSerializerHint(E->RttiType(), shoEnumPrefix, H))
      return H->FValue;
  return {};
}


std::string_view SkipJSONBlanks(std::string_view S) noexcept {
  std::size_t I = 0;
  while (I < S.size() && static_cast<unsigned char>(S[I]) <= ' ') ++I;
  return S.substr(I);
}

/// Whether AText holds nothing but brackets and blanks ("[]"): no element.
bool IsEmptyArrayText(std::string_view AText) noexcept {
  for (char C : AText)
    if (static_cast<unsigned char>(C) > ' ' && C != '[' && C != ']') return false;
  return true;
}

/// The class name of the object at the start of AText ("{" after blanks, and a
/// "className" first member); "" otherwise. Asked before every object a child reads,
/// so it walks the bytes once, without views or calls.
std::string ClassNameAt(std::string_view AText) {
  const char* P = AText.data();
  const char* E = P + AText.size();
  auto Blanks = [&]() {
    while (P < E && static_cast<unsigned char>(*P) <= ' ') ++P;
  };
  Blanks();
  if (P == E || *P != '{') return {};
  ++P;
  Blanks();
  constexpr std::string_view cKey = "\"className\"";
  if (static_cast<std::size_t>(E - P) < cKey.size() || std::memcmp(P, cKey.data(), cKey.size()) != 0) return {};
  P += cKey.size();
  Blanks();
  if (P == E || *P != ':') return {};
  ++P;
  Blanks();
  if (P == E || *P != '"') return {};
  const char* Name = ++P;
  P = detail::FindStringStop(P, E);
  if (P == E || *P != '"') return {};
  return std::string(Name, static_cast<std::size_t>(P - Name));
}

/// The class name of a form-urlencoded object: "className=" as the first key of the
/// text, or as the first bracket key at AText ("[className]=" or "%5BclassName%5D=").
std::string FormClassNameAt(std::string_view AText) {
  std::size_t I = 0;
  while (I < AText.size() && (static_cast<unsigned char>(AText[I]) <= ' ' || AText[I] == '&')) ++I;
  std::string_view S = AText.substr(I);
  for (std::string_view Key : {"className=", "[className]=", "%5BclassName%5D=", "%5bclassName%5d="})
    if (S.substr(0, Key.size()) == Key) {
      S.remove_prefix(Key.size());
      return std::string(S.substr(0, S.find('&')));
    }
  return {};
}

/// Appends the JSON string form of AText (without quotes): text without a byte that
/// needs a look of its own is copied as it is.
void AppendJSONText(std::string& AOut, std::string_view AText) {
  static constexpr auto cNeedsLook = [] {
    std::array<bool, 256> T{};
    for (int B = 0; B < 256; ++B) T[B] = B < 0x20 || B >= 0x80 || B == '"' || B == '\\' || B == '/';
    return T;
  }();
  for (char C : AText) {
    if (cNeedsLook[static_cast<unsigned char>(C)]) {
      // the escaper works in the spare room of its output, which it fills first: give it
      // a small string of its own rather than the whole document
      thread_local std::string Escaped;
      Escaped.clear();
      QvStrToJSONAppend(Escaped, AText);
      AOut.append(Escaped);
      if (Escaped.capacity() > 64 * 1024) std::string().swap(Escaped);
      return;
    }
  }
  AOut.append(AText);
}

void AppendInt(std::string& AOut, Int64 AValue) {
  char Buf[24];
  AOut.append(Buf, std::to_chars(Buf, Buf + sizeof(Buf), AValue).ptr);
}

void AppendUInt(std::string& AOut, UInt64 AValue) {
  char Buf[24];
  AOut.append(Buf, std::to_chars(Buf, Buf + sizeof(Buf), AValue).ptr);
}

void AppendFloat(std::string& AOut, double AValue) {
  // JSON has no NaN or infinity: such a value is written as null
  if (std::isfinite(AValue)) AOut += QvDoubleToXML(AValue);
  else AOut += "null";
}

/// The text AppendFloat writes for the Currency of that scaled value, made from the
/// integer: a scaled value below 10^15 has at most 15 digits, which the double keeps,
/// so its shortest form is the decimal itself.
bool AppendCurrency(std::string& AOut, Int64 AScaled) {
  constexpr Int64 cExact = 1000000000000000;
  if (AScaled <= -cExact || AScaled >= cExact) return false;
  const UInt64 U = AScaled < 0 ? UInt64(0) - static_cast<UInt64>(AScaled) : static_cast<UInt64>(AScaled);
  if (AScaled < 0) AOut += '-';
  AppendUInt(AOut, U / 10000);
  if (const auto F = static_cast<unsigned>(U % 10000)) {
    const char D[5] = {'.', static_cast<char>('0' + F / 1000), static_cast<char>('0' + F / 100 % 10),
                       static_cast<char>('0' + F / 10 % 10), static_cast<char>('0' + F % 10)};
    std::size_t N = 5;
    while (D[N - 1] == '0') --N;
    AOut.append(D, N);
  }
  return true;
}

void AppendQuoted(std::string& AOut, std::string_view AText) {
  AOut += '"';
  AppendJSONText(AOut, AText);
  AOut += '"';
}

/// Text already in JSON form, written without quotes or escapes.
bool IsJSONText(const TQvTypeInfo* AType) { return AType->Name() == "QvJSONString"; }

}  // namespace

namespace detail {

/// What the writer keeps per thread between runs: the member-name tokens (,"name":; the
/// case transform and escaping run once per name), the class-name texts and the
/// enumeration objects. A root serialization fetches it once and its children share it.
struct TQvJSONWriteCache {
  struct THash {
    using is_transparent = void;
    std::size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>()(S); }
  };
  std::unordered_map<std::string, std::string, THash, std::equal_to<>> Tokens;
  // names mostly come from type information, whose text stays where it is: a slot per
  // text address answers without hashing (the name is still compared)
  struct TSlot {
    const char* Data = nullptr;
    const std::pair<const std::string, std::string>* Entry = nullptr;
  };
  TSlot Slots[256];

  struct TEnumKey {
    const TQvTypeInfo* Type;
    std::uint64_t Bits;
    bool operator==(const TEnumKey&) const = default;
  };
  struct TEnumHash {
    std::size_t operator()(const TEnumKey& K) const noexcept {
      return std::hash<const void*>()(K.Type) ^ (std::hash<std::uint64_t>()(K.Bits) * 0x9E3779B97F4A7C15ull);
    }
  };
  // class names and enumeration objects change when a registration renames a type
  std::uint64_t Generation = 0;
  std::unordered_map<const TQvTypeInfo*, std::string> ClassNames;
  std::unordered_map<TEnumKey, std::string, TEnumHash> Enums;

  void CheckGeneration() {
    const std::uint64_t G = TQvTypes::RegistrationGeneration();
    if (G == Generation) return;
    ClassNames.clear();
    Enums.clear();
    Generation = G;
  }

  static TQvJSONWriteCache& OfThread() {
    thread_local TQvJSONWriteCache C;
    return C;
  }
};

}  // namespace detail

namespace {

using detail::TQvJSONWriteCache;

TQvJSONWriteCache& CacheOf(TQvJSONWriteCache* ACache) { return ACache ? *ACache : TQvJSONWriteCache::OfThread(); }

/// The written member-name token of a member name, with the comma before it
/// (,"name":).
const std::string& NameToken(TQvJSONWriteCache& C, std::string_view AName) {
  TQvJSONWriteCache::TSlot& Slot = C.Slots[((reinterpret_cast<std::uintptr_t>(AName.data()) >> 3) ^ AName.size()) & 255];
  if (Slot.Entry && Slot.Data == AName.data() && Slot.Entry->first == AName) return Slot.Entry->second;
  auto It = C.Tokens.find(AName);
  if (It == C.Tokens.end()) {
    if (C.Tokens.size() > 4096) {  // names come from type information; bound it anyway
      C.Tokens.clear();
      for (TQvJSONWriteCache::TSlot& X : C.Slots) X = {};
    }
    std::string Token = ",\"";
    AppendJSONText(Token, QvCharCase(AName, ccmCamel, " "));
    Token += "\":";
    It = C.Tokens.emplace(std::string(AName), std::move(Token)).first;
  }
  Slot = {AName.data(), &*It};
  return It->second;
}

/// The schema name of a type as the class-name member writes it (the registry builds
/// the text on every call).
const std::string& ClassNameOf(TQvJSONWriteCache& C, const TQvTypeInfo* AType) {
  C.CheckGeneration();
  auto It = C.ClassNames.find(AType);
  if (It != C.ClassNames.end()) return It->second;
  std::string N;
  AppendJSONText(N, AType->SchemaName(""));
  return C.ClassNames.emplace(AType, std::move(N)).first->second;
}

/// The {"className","asString","asInt"} object of an enumeration ordinal or a set's bits.
std::string EnumObject(TQvJSONWriteCache& C, const TQvTypeInfo* AType, std::uint64_t ABits) {
  const bool IsSet = AType->TypeKind() == qtkSet;
  PTypeInfo T = AType->TypeInfo();
  const std::string Prefix = EnumPrefixOf(AType);
  std::string Text;
  if (IsSet) {
    // the prefix comes off every element name, so that the reader can put it back
    Text = "[";
    for (unsigned I = 0; I < 64; ++I) {
      if (!((ABits >> I) & 1u)) continue;
      std::string N = T->ElementType ? GetEnumName(T->ElementType, I) : std::string();
      if (N.empty()) N = std::to_string(I);
      else if (!Prefix.empty()) N.erase(0, std::min(Prefix.size(), N.size()));
      if (Text.size() > 1) Text += ',';
      Text += N;
    }
    Text += ']';
  } else {
    Text = GetEnumName(T, static_cast<Int64>(ABits));
    if (!Prefix.empty()) Text.erase(0, std::min(Prefix.size(), Text.size()));
  }
  std::string Out = "{\"className\":\"";
  Out += ClassNameOf(C, AType);
  Out += "\",\"asString\":\"";
  AppendJSONText(Out, Text);
  Out += "\",\"asInt\":";
  // all 64 bits of a set; an enumeration's ordinal as it is
  if (IsSet) AppendUInt(Out, ABits);
  else AppendInt(Out, static_cast<Int64>(ABits));
  Out += '}';
  return Out;
}

/// EnumObject, kept per value: names, prefix hints and class names are fixed once a
/// type is registered, and the same few values repeat.
void AppendEnumObject(TQvJSONWriteCache& C, std::string& AOut, const TQvTypeInfo* AType, std::uint64_t ABits) {
  C.CheckGeneration();
  const TQvJSONWriteCache::TEnumKey Key{AType, ABits};
  auto It = C.Enums.find(Key);
  if (It == C.Enums.end()) {
    if (C.Enums.size() > 4096) C.Enums.clear();  // large sets have many values: bound it
    std::string Text = EnumObject(C, AType, ABits);
    It = C.Enums.emplace(Key, std::move(Text)).first;
  }
  AOut += It->second;
}

void AppendDateTime(std::string& AOut, const TQvTypeInfo* AType, TDateTime AValue) {
  const TQvTypeKind K = AType->TypeKind();
  AOut += '"';
  AOut += K == qtkDate   ? QvDateToXML(AValue, tzfNone)
          : K == qtkTime ? QvTimeToXML(AValue, tzfNone)
                         : QvDateTimeToXML(AValue, tzfNone);
  const std::string& N = AType->Name();
  if (N == "TQvUTCDate" || N == "TQvUTCTime" || N == "TQvUTCDateTime") AOut += 'Z';
  AOut += '"';
}

/// The output of one root serialization, collected in memory and handed to the
/// caller's stream once at the end.
class TQvJSONOutBuffer final : public TStream {
public:
  TQvJSONOutBuffer() { FText.reserve(64 * 1024); }
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* ABuffer, Int64 ACount) override {
    FText.append(static_cast<const char*>(ABuffer), static_cast<std::size_t>(ACount));
    return ACount;
  }
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    // the writers only ever ask where they are
    if (AOffset == 0 && (AOrigin == soCurrent || AOrigin == soEnd)) return static_cast<Int64>(FText.size());
    throw EStreamError("The JSON output buffer cannot seek");
  }
  std::string FText;
};

}  // namespace

// ---------------------------------------------------------------------------
// TQvJSONSerializer
// ---------------------------------------------------------------------------
void TQvJSONSerializer::Serialize(TStream* AStream) {
  if (auto* Own = dynamic_cast<TQvJSONOutBuffer*>(AStream)) {
    // called from Serialize(): that buffer is the result
    struct TEnd {
      TQvJSONSerializer* S;
      ~TEnd() {
        S->FOut = nullptr;
        S->FCache = nullptr;
      }
    } End{this};
    FOut = &Own->FText;
    FCache = &TQvJSONWriteCache::OfThread();
    TQvSerializer::Serialize(Own);
    return;
  }
  TQvJSONOutBuffer Buffer;
  Serialize(&Buffer);
  FStream = AStream;
  if (!Buffer.FText.empty()) AStream->WriteBuffer(Buffer.FText.data(), static_cast<Int64>(Buffer.FText.size()));
}

TQvSerializedData TQvJSONSerializer::Serialize() {
  TQvJSONOutBuffer Buffer;
  // texts of one thread tend to be alike in size: start near the last one
  thread_local std::size_t LastSize = 0;
  if (LastSize > Buffer.FText.capacity()) Buffer.FText.reserve(LastSize + LastSize / 8);
  Serialize(static_cast<TStream*>(&Buffer));
  LastSize = std::min<std::size_t>(Buffer.FText.size(), std::size_t{64} << 20);
  return TQvSerializedData(std::move(Buffer.FText));
}

void TQvJSONSerializer::SetParent(TQvCustomSerializer* AParent) {
  TQvSerializer::SetParent(AParent);
  if (AParent) {
    // a child made again is mostly given the same parent: cast it once
    if (AParent != FParentCastOf) {
      FParentCast = dynamic_cast<TQvJSONSerializer*>(AParent);
      FParentCastOf = AParent;
    }
    FOut = FParentCast ? FParentCast->FOut : nullptr;
    FCache = FParentCast ? FParentCast->FCache : nullptr;
  }
}

void TQvJSONSerializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvSerializer::Create(AInstance, ATypeInfo);
  FPrefix.clear();
  FOut = nullptr;
  FCache = nullptr;
}

void TQvJSONSerializer::SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) {
  const TQvTypeKind K = KindOf(AType);
  // an interface held by a record has no braces of its own
  if (K == qtkInterface && FParent && KindOf(FParent->FInstanceTypeInfo) == qtkRecord) return;
  if (IsArrayKind(K) && AMemberName.empty()) {
    Put("[");
    return;
  }
  if (!IsStructKind(K)) {
    Assert(!FParent, cBasicTypesOnRoot);
    return;
  }
  if (AMemberName.empty()) {
    Put("{");
  } else if (IsArrayKind(K)) {
    if (AIndex > 0) Put(",");
    Put("[");
    FPrefix.clear();
    return;
  } else {
    Put(AIndex > 0 ? std::string_view(",") : std::string_view(FPrefix));
    Put("{");
  }
  if (!AType->GetIsSimpleType()) {
    Put("\"className\":\"");
    Put(ClassNameOf(CacheOf(FCache), AType));
    Put("\"");
    Comma();
  }
}

void TQvJSONSerializer::SerializeEndType(std::string_view /*AMemberName*/, const TQvTypeInfo* AType, int /*AIndex*/) {
  const TQvTypeKind K = KindOf(AType);
  if (K == qtkInterface && FParent && KindOf(FParent->FInstanceTypeInfo) == qtkRecord) return;
  if (IsArrayKind(K)) {
    Put("]");
  } else if (IsStructKind(K)) {
    Put("}");
  } else {
    Assert(!FParent, cBasicTypesOnRoot);
    return;
  }
  Comma();
}

void TQvJSONSerializer::SerializeName(std::string_view AMemberName, TQvSerializerMemberType, TQvTypeKind,
                                      TQvTypeKind) {
  const std::string& Token = NameToken(CacheOf(FCache), AMemberName);
  if (FPrefix.size() == 1 && FPrefix[0] == ',') {
    Put(Token);
    return;
  }
  if (!FPrefix.empty()) Put(FPrefix);
  Put(std::string_view(Token).substr(1));
  Comma();
}

void TQvJSONSerializer::SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType,
                                       const TValue& AValue, int AIndex) {
  // straight into the root's text when there is one; a failure discards that text anyway
  std::string Local;
  const bool Direct = FOut != nullptr;
  std::string& Out = Direct ? *FOut : Local;
  if (AIndex > 0) Out += ',';
  const bool Empty = AValue.IsEmpty();
  switch (KindOf(AMemberType)) {
    case qtkByte:
    case qtkWord:
    case qtkLongWord:
    case qtkShortInt:
    case qtkSmallInt:
    case qtkInteger:
    case qtkInt64:
      if (Empty) Out += "null";
      else AppendInt(Out, AValue.AsInt64());
      break;
    case qtkUInt64:
      if (Empty) Out += "null";
      else AppendUInt(Out, AValue.AsUInt64());
      break;
    case qtkSingle:
    case qtkDouble:
    case qtkExtended:
      if (Empty) Out += "null";
      else AppendFloat(Out, AValue.AsExtended());
      break;
    case qtkWideChar:
    case qtkAnsiChar:
    case qtkChar:
    case qtkString:
    case qtkAnsiString:
    case qtkWideString:
      if (Empty) {
        Out += "null";
      } else if (IsJSONText(AMemberType)) {
        Out += '"';
        Out += AValue.AsString();
        Out += '"';
      } else {
        AppendQuoted(Out, AValue.AsString());
      }
      break;
    case qtkBoolean:
      Out += Empty ? "null" : (AValue.AsBoolean() ? "true" : "false");
      break;
    case qtkEnumeration:
    case qtkSet:
      AppendEnumObject(CacheOf(FCache), Out, AMemberType, Empty ? 0 : static_cast<std::uint64_t>(AValue.AsOrdinal()));
      break;
    case qtkDate:
    case qtkTime:
    case qtkDateTime:
      if (Empty) Out += "null";
      else if (MainKindOf(AValue) == mtkString) AppendQuoted(Out, AValue.AsString());
      else AppendDateTime(Out, AMemberType, TDateTime(AValue.AsExtended()));
      break;
    case qtkVariant: {
      if (IsNullValue(AValue)) {
        Out += "null";
        break;
      }
      const Variant V = AValue.Kind() == tkVariant ? AValue.AsVariant() : Variant();
      const TQvTypeInfo* Inner =
          AValue.Kind() == tkVariant ? TQvTypes::VarTypeInfo(V) : TQvTypes::GetTypeInfo(AValue.TypeInfo());
      if (AValue.Kind() == tkVariant && KindOf(Inner) == qtkVariant) {
        // no type of its own (arrays, other codes): the Variant's own JSON text, rather
        // than asking again for the same type without end
        Out += QvVarToJSON(V);
        break;
      }
      if (!Direct && !Out.empty()) Put(Out);
      SerializeValue(AMemberName, Inner, AValue.Kind() == tkVariant ? TValue::FromVariant(V) : AValue, -1);
      Comma();
      return;
    }
    case qtkArray:
    case qtkDynArray:
      if (!Empty) throw Exception("JSON Arrays must be serialized by a ChildSerializer!");
      Out += "[]";
      break;
    case qtkRecord:
    case qtkClass:
    case qtkInterface:
    case qtkValue:
    case qtkClassRef: {
      const TQvMainTypeKind M = MainKindOf(AValue);
      if (M == mtkInteger || M == mtkString) {
        if (IsNullValue(AValue)) Out += "null";
        else if (M == mtkInteger) Out += AValue.ToString();
        else if (OwnTypeName(AValue) == "QvJSONString") Out += AValue.AsString();
        else AppendQuoted(Out, AValue.AsString());
      } else if (IsNullValue(AValue)) {
        Out += "{}";
      } else {
        throw Exception("JSON Ojbects must be serialized by a ChildSerializer!");
      }
      break;
    }
    default:
      if (OwnTypeName(AValue) != "QvJSONString") throw Exception("Unsupported TypeKind detected!");
      Out += AValue.AsString();
      break;
  }
  if (!Direct) Put(Out);
  Comma();
}

void TQvJSONSerializer::SerializeValueAt(std::string_view AMemberName, const TQvTypeInfo* AType, const void* AData,
                                         int AIndex) {
  if (FExactClass < 0) FExactClass = typeid(*this) == typeid(TQvJSONSerializer) ? 1 : 0;
  PTypeInfo T = AType ? AType->TypeInfo() : nullptr;
  if (!FOut || !FExactClass || !T) {
    TQvSerializer::SerializeValueAt(AMemberName, AType, AData, AIndex);
    return;
  }
  // the kinds written here hold a value always (never "null"); the text is the one
  // SerializeValue writes for the boxed value
  std::string& Out = *FOut;
  const auto Sep = [&] {
    if (AIndex > 0) Out += ',';
  };
  const bool IntStorage = T->Kind == tkInteger || T->Kind == tkInt64;
  switch (AType->TypeKind()) {
    case qtkByte:
    case qtkWord:
    case qtkLongWord:
    case qtkShortInt:
    case qtkSmallInt:
    case qtkInteger:
    case qtkInt64:
      if (!IntStorage) break;
      Sep();
      AppendInt(Out, ReadOrdinal(T, AData));
      Comma();
      return;
    case qtkUInt64:
      if (!IntStorage) break;
      Sep();
      AppendUInt(Out, static_cast<UInt64>(ReadOrdinal(T, AData)));
      Comma();
      return;
    case qtkSingle:
    case qtkDouble:
    case qtkExtended:
      if (T->Kind != tkFloat) break;
      Sep();
      if (T->FloatType != ftCurr || !AppendCurrency(Out, static_cast<const Currency*>(AData)->Scaled))
        AppendFloat(Out, ReadFloat(T, AData));
      Comma();
      return;
    case qtkString:
    case qtkAnsiString:
    case qtkWideString:
      if (T->Kind != tkString && T->Kind != tkLString && T->Kind != tkWString && T->Kind != tkUString) break;
      Sep();
      if (IsJSONText(AType)) {
        Out += '"';
        Out += *static_cast<const std::string*>(AData);
        Out += '"';
      } else {
        AppendQuoted(Out, *static_cast<const std::string*>(AData));
      }
      Comma();
      return;
    case qtkBoolean:
      if (T != qv::TypeInfo<bool>() && T != qv::TypeInfo<WordBool>()) break;
      Sep();
      Out += ReadOrdinal(T, AData) != 0 ? "true" : "false";
      Comma();
      return;
    case qtkEnumeration:
    case qtkSet:
      if (!T->IsOrdinal() && T->Kind != tkSet) break;
      Sep();
      AppendEnumObject(CacheOf(FCache), Out, AType, static_cast<std::uint64_t>(ReadOrdinal(T, AData)));
      Comma();
      return;
    case qtkDate:
    case qtkTime:
    case qtkDateTime:
      if (T->Kind != tkFloat || AType->GetMainTypeKind() == mtkString) break;
      Sep();
      AppendDateTime(Out, AType, TDateTime(ReadFloat(T, AData)));
      Comma();
      return;
    default: break;
  }
  TQvSerializer::SerializeValueAt(AMemberName, AType, AData, AIndex);
}

// ---------------------------------------------------------------------------
// TQvJSONRoute
// ---------------------------------------------------------------------------
TQvJSONRoute::~TQvJSONRoute() { ReleaseAll(); }

void TQvJSONRoute::Activate(TQvJSONDeserializer* ADeserializer) {
  if (ADeserializer == FCurrent) return;
  // the usual hand-back: the top child returns to the level below it
  if (const std::size_t N = FStack.size(); N > 0 && (N > 1 ? FStack[N - 2].get() : FRoot) == ADeserializer) {
    Retire(FStack.back(), ADeserializer);
    FStack.pop_back();
    FCurrent = ADeserializer;
    return;
  }
  for (std::size_t I = FStack.size(); I-- > 0;) {
    if (FStack[I].get() != ADeserializer) continue;
    while (FStack.size() > I + 1) {
      FRetired.push_back(std::move(FStack.back()));
      FStack.pop_back();
    }
    FCurrent = ADeserializer;
    return;
  }
  if (ADeserializer == FRoot) {
    while (!FStack.empty()) {
      FRetired.push_back(std::move(FStack.back()));
      FStack.pop_back();
    }
    FCurrent = FRoot;
    return;
  }
  FStack.emplace_back(ADeserializer);
  FCurrent = ADeserializer;
}

void TQvJSONRoute::Retire(IRef<TQvJSONDeserializer>& AChild, TQvJSONDeserializer* ANext) {
  // A finished child whose parent gets the reader goes straight to that parent's spares:
  // kept there it is not freed during its own event. Any other is released after it.
  TQvJSONDeserializer* C = AChild.get();
  if (C && C->GetRefCount() == 1 && !C->HookPending() && C->JSONParent() == ANext && C->Reusable() &&
      ANext->KeepSpare(AChild))
    return;
  // the enumeration reader ANext keeps outlives this reference
  if (C && ANext->KeepsEnumChild(C)) {
    AChild = nullptr;
    return;
  }
  FRetired.push_back(std::move(AChild));
}

void TQvJSONRoute::Recycle() noexcept {
  // innermost first: a child released here no longer holds its parent
  for (IRef<TQvJSONDeserializer>& R : FRetired) {
    TQvJSONDeserializer* C = R.get();
    if (C && C->GetRefCount() == 1 && !C->HookPending() && C->JSONParent() == FCurrent && C->Reusable() &&
        FCurrent->KeepSpare(R))
      continue;
    R = nullptr;
  }
  FRetired.clear();
}

std::size_t TQvJSONRoute::EnumTextSlot(const TQvTypeInfo* AType, std::string_view AText) noexcept {
  // a few bytes of the text and the type pick the slot; texts that meet in one slot
  // only cost a full conversion
  std::size_t H = reinterpret_cast<std::uintptr_t>(AType) >> 4;
  H = H * 31 + AText.size();
  if (!AText.empty()) {
    H = H * 31 + static_cast<unsigned char>(AText[0]);
    H = H * 31 + static_cast<unsigned char>(AText[AText.size() / 2]);
    H = H * 31 + static_cast<unsigned char>(AText.back());
  }
  return (H ^ (H >> 7)) % cEnumTexts;
}

bool TQvJSONRoute::KnownEnumText(const TQvTypeInfo* AType, std::string_view AText) const noexcept {
  const TEnumText& E = FEnumTexts[EnumTextSlot(AType, AText)];
  return E.Type == AType && E.Text.size() == AText.size() && std::memcmp(E.Text.data(), AText.data(), AText.size()) == 0;
}

void TQvJSONRoute::AddEnumText(const TQvTypeInfo* AType, std::string_view AText) {
  TEnumText& E = FEnumTexts[EnumTextSlot(AType, AText)];
  E.Type = AType;
  E.Text.assign(AText);
}

void TQvJSONRoute::ReleaseAll() noexcept {
  FRetired.clear();
  while (!FStack.empty()) FStack.pop_back();
  FCurrent = FRoot;
}

[[gnu::always_inline]] inline void TQvJSONRoute::StartObject() {
  TopLevel();
  ++FDepth;
  FCurrent->StartObject();
  Tidy();
}
[[gnu::always_inline]] inline void TQvJSONRoute::StartMember(std::string_view AName) {
  FCurrent->StartMember(AName);
  Tidy();
}
void TQvJSONRoute::StartArray() {
  TopLevel();
  ++FDepth;
  FCurrent->StartArray();
  Tidy();
}
[[gnu::always_inline]] inline void TQvJSONRoute::Value(TQvJSONDataType AValueType, std::string_view AValue) {
  TopLevel();
  FCurrent->Value(AValueType, AValue);
  Tidy();
}
void TQvJSONRoute::EndArray() {
  --FDepth;
  FCurrent->EndArray();
  Tidy();
}
[[gnu::always_inline]] inline void TQvJSONRoute::EndMember() {
  if (FCurrent->PlainEndMember()) return;
  FCurrent->EndMember();
  Tidy();
}
[[gnu::always_inline]] inline void TQvJSONRoute::EndObject() {
  --FDepth;
  FCurrent->EndObject();
  Tidy();
}

namespace {
/// The route's events called without the interface (the class is final).
struct TQvJSONRouteSink {
  static constexpr bool cTracksPosition = true;
  TQvJSONRoute* R;
  void StartDocument() { R->StartDocument(); }
  void StartObject() { R->StartObject(); }
  void StartMember(std::string_view N, bool E) {
    R->SetPlain(E ? std::string_view() : N);
    R->StartMember(N);
  }
  void StartArray() { R->StartArray(); }
  void Value(TQvJSONDataType T, std::string_view V, bool E) {
    R->SetPlain(E || T != jdtString ? std::string_view() : V);
    R->Value(T, V);
  }
  void EndArray() { R->EndArray(); }
  void EndMember() { R->EndMember(); }
  void EndObject() { R->EndObject(); }
  void EndDocument() { R->EndDocument(); }
};
}  // namespace

void TQvJSONRoute::RunScan(TQvTextParser& AScanner, int AMaxDepth) {
  TQvJSONRouteSink Sink{this};
  try {
    detail::TQvJSONScan<TQvJSONRouteSink>(AScanner, Sink, AMaxDepth).Document();
  } catch (...) {
    // an "asString" held back was read before the failure: it is stored as it was then
    if (TQvJSONEnumDeserializer* H = FHolder) {
      try {
        H->StoreHeld();
      } catch (...) {
      }
    }
    throw;
  }
}

// ---------------------------------------------------------------------------
// TQvJSONDeserializer
// ---------------------------------------------------------------------------
namespace {
/// A member name from the input into ADst: an append into the kept capacity is a plain
/// copy, where assign takes the general path that allows the text to overlap.
inline void AssignName(std::string& ADst, std::string_view AName) {
  const auto From = reinterpret_cast<std::uintptr_t>(AName.data());
  const auto Own = reinterpret_cast<std::uintptr_t>(ADst.data());
  if (From >= Own && From <= Own + ADst.size()) {
    ADst.assign(AName);  // a part of itself
    return;
  }
  ADst.clear();
  ADst.append(AName.data(), AName.size());
}
}  // namespace

TQvJSONDeserializer::~TQvJSONDeserializer() = default;

bool TQvJSONDeserializer::Reusable() const noexcept {
  // asked at every child's end; a type_info that differs is compared by name
  if (FReusable < 0) {
    const std::type_info& T = typeid(*this);
    FReusable =
        T == typeid(TQvJSONDeserializer) || T == typeid(TQvJSONEnumDeserializer) || T == typeid(TQvJSONValueDeserializer)
            ? 1
            : 0;
  }
  return FReusable == 1;
}

bool TQvJSONDeserializer::ExactClass() const noexcept {
  if (FExactClass < 0) FExactClass = typeid(*this) == typeid(TQvJSONDeserializer) ? 1 : 0;
  return FExactClass == 1;
}

bool TQvJSONDeserializer::KeepSpare(IRef<TQvJSONDeserializer>& AChild) noexcept {
  TQvJSONDeserializer* C = AChild.get();
  if (!FSpares.Keep(AChild)) return false;
  // the parent now holds the child: the child must not hold the parent
  C->FParentRef = nullptr;
  return true;
}

bool TQvJSONDeserializer::KeepsEnumChild(const TQvJSONDeserializer* AChild) const noexcept {
  return AChild && FEnumChild.get() == AChild;
}

void TQvJSONDeserializer::ReleaseSpares() noexcept {
  FSpares.Clear();
  FEnumChild = nullptr;
}

TQvDeserializer* TQvJSONDeserializer::NewChildDeserializer(TQvDeserializerClass AClass) {
  if (TQvJSONDeserializer* C = FSpares.Take(AClass)) {
    if (C->FValue.TypeInfo()) C->FValue = TValue();
    return C;
  }
  return TQvDeserializer::NewChildDeserializer(AClass);
}

void TQvJSONDeserializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvDeserializer::Create(AInstance, ATypeInfo);
  FJSONReader = nullptr;
  FRoute = nullptr;
  FDisabledCnt = 0;
  FArrayStarted = false;
  FNamespace.clear();
  FMemberName.clear();
  FDataType.clear();
  FCanDeserialize = desNo;
}

TQvJSONDeserializer* TQvJSONDeserializer::JSONParent() const noexcept {
  if (FParent == FJSONParentOf) return FJSONParent;
  return dynamic_cast<TQvJSONDeserializer*>(FParent);
}

void TQvJSONDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvDeserializer::SetParent(AParent);
  // a child made again gets the same parent: the one that kept it, still alive
  if (FJSONParentOf != FParent || !FParent) {
    FJSONParentOf = FParent;
    FJSONParent = dynamic_cast<TQvJSONDeserializer*>(AParent);
  }
  TQvJSONDeserializer* P = FJSONParent;
  if (!P) return;
  if (P->GetAutoDestroy()) FParentRef = IRef<TQvJSONDeserializer>(P);
  FJSONReader = P->FJSONReader;
  FFormInput = P->FFormInput;
  FRoute = P->FRoute;
  if (FRoute) {
    // the route's reference keeps the child
    if (P == FRoute->Current()) FRoute->Push(this);
    else FRoute->Activate(this);
    SetAutoDestroy(true);
  }
}

void TQvJSONDeserializer::SetReaderContentHandler(TQvJSONDeserializer* ADeserializer) {
  if (FRoute && ADeserializer) FRoute->Activate(ADeserializer);
}

void TQvJSONDeserializer::ReturnToParent() {
  if (TQvJSONDeserializer* P = JSONParent()) SetReaderContentHandler(P);
}

bool TQvJSONDeserializer::FormInput() const noexcept { return FJSONReader && FFormInput; }

TQvJSONReader* TQvJSONDeserializer::CreateJSONReader() {
  if (HasParam("UrlEncoded")) {
    const std::string V = GetParam("UrlEncoded");
    if (QvSameText(V, "true") || V == "1") return new TQvFormURLEncodedJSONReader;
  }
  return new TQvJSONReader;
}

void TQvJSONDeserializer::DoDeserialize() {
  std::unique_ptr<TQvJSONReader> Reader(CreateJSONReader());
  FOwnRoute = IRef<TQvJSONRoute>(new TQvJSONRoute(this));
  FJSONReader = Reader.get();
  FFormInput = dynamic_cast<TQvFormURLEncodedJSONReader*>(FJSONReader) != nullptr;
  FRoute = FOwnRoute.get();
  struct TEnd {
    TQvJSONDeserializer* D;
    TQvJSONReader* R;
    ~TEnd() {
      // children go first, innermost first, while the reader and the instance live
      D->FRoute->ReleaseAll();
      D->ReleaseSpares();
      R->SetContentHandler(nullptr);
      R->SetErrorHandler(nullptr);
      D->FJSONReader = nullptr;
      D->FRoute = nullptr;
      D->FOwnRoute = nullptr;
    }
  } End{this, Reader.get()};
  Reader->SetErrorHandler(IRef<IQvJSONErrorHandler>(FOwnRoute.get()));
  Reader->SetContentHandler(IRef<IQvJSONContentHandler>(FOwnRoute.get()));
  try {
    Reader->ParseStream(FStream, 65001, "");
    // an empty or blank text is no object: the XML reader refuses one too (an empty form
    // is a form without fields)
    if (!FFormInput && !FRoute->SawDocument())
      throw EQvJSONParseError("The JSON text holds no value to read", cQvJSONErrNoRoot);
  } catch (...) {
    KeepMadeObjects(FRoute->Current());
    throw;
  }
}

std::string TQvJSONDeserializer::ReadClassName(std::string_view AText) {
  if (FJSONReader ? FormInput() : (HasParam("UrlEncoded") && (QvSameText(GetParam("UrlEncoded"), "true") ||
                                                                GetParam("UrlEncoded") == "1")))
    return FormClassNameAt(AText);
  return ClassNameAt(AText);
}

bool TQvJSONDeserializer::ReadClassName(std::string& AClassName) {
  AClassName.clear();
  try {
    TQvJSONTextParser* P = FJSONReader ? FJSONReader->GetScanner() : nullptr;
    if (!P) return true;
    std::string_view Rest(P->CurPtr(), static_cast<std::size_t>(P->EndPtr() - P->CurPtr()));
    if (FormInput()) {
      AClassName = FormClassNameAt(Rest);
      return true;
    }
    // at a member: the cursor is on the closing quote of its name
    std::size_t I = 0;
    while (I < Rest.size() && (Rest[I] == '"' || Rest[I] == ':' || static_cast<unsigned char>(Rest[I]) <= ' ')) ++I;
    AClassName = ClassNameAt(Rest.substr(I));
  } catch (const Exception&) {
    AClassName.clear();
  }
  return true;
}

// Conversions -------------------------------------------------------------------
Int64 TQvJSONDeserializer::ValueToInt(std::string_view AText) {
  // an unsigned 32-bit member takes what Integer cannot hold
  const bool Unsigned = KindOf(FMemberTypeInfo) == qtkLongWord;
  // nine digits fit either type
  if (Int64 V; detail::QvPlainInteger(AText, 9, Unsigned, V)) return V;
  if (Unsigned) return QvXMLToLongword(AText);
  return QvXMLToInt(AText);
}
Int64 TQvJSONDeserializer::ValueToInt64(std::string_view AText) {
  const bool Unsigned = KindOf(FMemberTypeInfo) == qtkUInt64;
  if (Int64 V; detail::QvPlainInteger(AText, 18, Unsigned, V)) return V;
  if (Unsigned) return static_cast<Int64>(QvXMLToUInt64(AText));
  return QvXMLToInt64(AText);
}
Extended TQvJSONDeserializer::ValueToFloat(std::string_view AText) {
  // plain decimal text ("-12.5") is read at once; every other form, and any value out
  // of range, takes the full conversion with its rules and errors
  if (double D; detail::QvPlainDecimal(AText, D)) return D;
  return QvXMLToDouble(AText);
}
std::string TQvJSONDeserializer::ValueToStr(std::string_view AText) {
  // the scan saw the event's text: without a backslash there is nothing to decode
  if (FRoute && FRoute->Plain(AText)) return std::string(AText);
  return QvJSONtoStr(AText, jdtNull);
}
TDate TQvJSONDeserializer::ValueToDate(std::string_view AText) { return TDate(QvXMLToDate(AText)); }
TTime TQvJSONDeserializer::ValueToTime(std::string_view AText) { return TTime(QvXMLToTime(AText, tzfNone)); }
TDateTime TQvJSONDeserializer::ValueToDateTime(std::string_view AText) { return QvXMLToDateTime(AText, tzfNone); }
bool TQvJSONDeserializer::ValueToBool(std::string_view AText) { return QvXMLToBool(AText); }

Variant TQvJSONDeserializer::ValueToVar(std::string_view AText, std::string_view AQualifiedTypeName) {
  // a JSON null comes without a type name
  if (AQualifiedTypeName.empty() && AText == "null") return Null();
  const TVarType T = TQvTypes::GetVarType(AQualifiedTypeName, tnkTypeName, varUnknown);
  if (T == varOleStr || T == varString || T == varUString) return Variant(QvJSONtoStr(AText, jdtNull));
  return QvXMLToVariant(AText, T);
}

TValue TQvJSONDeserializer::ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AQualifiedTypeName, tnkTypeName, true);
  PTypeInfo I = T->TypeInfo();
  switch (I ? I->Kind : tkUnknown) {
    case tkInteger:
    case tkEnumeration:
    case tkSet: return TValue::From<Integer>(static_cast<Integer>(ValueToInt(AText)));
    case tkInt64: return TValue::From<Int64>(ValueToInt64(AText));
    case tkFloat: return TValue::From<Extended>(ValueToFloat(AText));
    case tkChar:
    case tkWChar: {
      const std::string S = ValueToStr(AText);
      std::size_t Len = 0;
      return TValue::From<Char>(S.empty() ? Char(0) : detail::DecodeUtf8At(S.data(), S.data() + S.size(), Len));
    }
    case tkString:
    case tkLString:
    case tkUString: return TValue::From<std::string>(ValueToStr(AText));
    case tkWString: return TValue::From<WideString>(WideString(ValueToStr(AText)));
    case tkVariant: return TValue::From<Variant>(Variant(ValueToStr(AText)));
    default:
      throw Exception(qv::Format("Failed to convert \"%s\" into a TValue!\r\nThe type %s is not supported.",
                                 std::string(AText), T->Name()));
  }
}

// Events --------------------------------------------------------------------------
void TQvJSONDeserializer::StartMember(std::string_view AName) {
  FCanDeserialize = desNo;
  if ((FRoute && FRoute->Plain(AName)) || AName.find('\\') == std::string_view::npos) AssignName(FMemberName, AName);
  else FMemberName = QvJSONtoStr(AName, jdtNull);
  FDataType.clear();
  if (FDisabledCnt > 0 || IsArraySerializer()) return;
  FCanDeserialize = CanDeserialize(FNamespace, FMemberName, FDataType, true);
}

void TQvJSONDeserializer::StartObject() {
  if (FDisabledCnt > 0) {
    ++FDisabledCnt;
    return;
  }
  const bool InArray = IsArraySerializer();
  if (InArray) InitializeArrayElement("", FMemberName);
  const TQvTypeKind MK = KindOf(FMemberTypeInfo);
  if ((MK == qtkEnumeration || MK == qtkSet) && (InArray || FCanDeserialize == desYes)) {
    ReadEnumObject();
    return;
  }
  // An object that no child took: an element whose object could not be created, or a
  // member without an object of its own. Its content is passed over rather than offered
  // to this level's members.
  if (FRoute && FRoute->Current() == this && (InArray || !FMemberName.empty())) ++FDisabledCnt;
}

void TQvJSONDeserializer::ReadEnumObject() {
  // The one made before is free (only this level holds it) and of this run: it takes
  // the reader as a new child would, without being made again.
  if (TQvJSONEnumDeserializer* C = FEnumChild.get(); C && C->GetRefCount() == 1 && FRoute && C->FRoute == FRoute) {
    C->FInstancePtr = FInstancePtr;
    C->FInstanceTypeInfo = FInstanceTypeInfo;
    C->FMemberName.clear();
    C->DeserializeStartType();
    FRoute->Activate(C);
    return;
  }
  TQvDeserializer* D =
      CreateChildDeserializer("enum", FInstancePtr, FInstanceTypeInfo, QvClassRef<TQvJSONEnumDeserializer>(), nullptr);
  auto* C = static_cast<TQvJSONEnumDeserializer*>(D);
  if (!FRoute || C->FRoute != FRoute) return;
  FEnumChild = IRef<TQvJSONEnumDeserializer>(C);
  // this level holds the child now: the child must not hold this level
  C->FParentRef = nullptr;
}

void TQvJSONDeserializer::StartArray() {
  if (FDisabledCnt > 0) {
    ++FDisabledCnt;
    return;
  }
  TQvTypeKind EK = qtkUnknown;
  if (FArrayStarted && IsArraySerializer(&EK)) {
    // an array where a simple element belongs (nested deeper than the type) has no place
    // to go: refused rather than read as a default element
    if (EK < qtkArray && EK != qtkVariant) RaiseArrayForElement();
    // an element that is itself an array: its own child reads it, from its first element
    InitializeArrayElement("", FMemberName);
    if (IsArrayKind(EK) && FRoute && FRoute->Current() != this) {
      TQvJSONDeserializer* C = FRoute->Current();
      C->FCanDeserialize = desYes;
      C->FArrayStarted = true;
      return;
    }
    if (FRoute && FRoute->Current() == this) ++FDisabledCnt;  // nothing to put it in
    return;
  }
  FArrayStarted = true;
  FCanDeserialize = desYes;
}

void TQvJSONDeserializer::RaiseArrayForElement() const {
  // the member that holds the outermost array
  const TQvJSONDeserializer* P = JSONParent();
  while (P && P->IsArraySerializer()) P = P->JSONParent();
  const TQvTypeInfo* E = FInstanceTypeInfo ? FInstanceTypeInfo->GetElementType() : nullptr;
  std::string Member = P && P->FInstanceTypeInfo ? P->FInstanceTypeInfo->QualifiedName() : std::string("?");
  if (P && !P->FMemberName.empty()) Member += "." + P->FMemberName;
  throw Exception(qv::Format("An array was given for an element of type %s of the member %s!",
                             E ? E->Name() : std::string("?"), Member));
}

void TQvJSONDeserializer::ReadArrayText(std::string AText) {
  // read as a root array of its own on a copy of the array this level fills; its objects
  // go to our created-objects list, and into the member at once should the read fail
  TQvDeserializerPtr D = QvCreateDeserializer(sfJSON, TValue::Make(FInstancePtr, FInstanceTypeInfo->TypeInfo()));
  D->SetCreatedObjects(FCreatedObjs);
  auto TakeResult = [&]() { FInstanceTypeInfo->TypeInfo()->Ops.Assign(FInstancePtr, D->GetInstancePtr()); };
  try {
    D->Deserialize(TQvSerializedData(std::move(AText)));
  } catch (...) {
    try {
      TakeResult();
      WriteObjectElementsThrough();
    } catch (...) {
    }
    throw;
  }
  TakeResult();
}

void TQvJSONDeserializer::Value(TQvJSONDataType AValueType, std::string_view AText) {
  if (FDisabledCnt > 0) return;
  // the usual case, a value of a named member: none of the rules for whole values or
  // elements applies to it
  if (!FMemberName.empty() && !IsArraySerializer()) {
    if (FCanDeserialize != desIgnore) StoreSimpleValue(AValueType, AText, false);
    return;
  }
  ValueByRules(AValueType, AText);
}

void TQvJSONDeserializer::ValueByRules(TQvJSONDataType AValueType, std::string_view AText) {
  TQvTypeKind EK = qtkUnknown;
  const bool InArray = IsArraySerializer(&EK);
  const TQvTypeKind IK = KindOf(FInstanceTypeInfo);
  TQvJSONDeserializer* P = JSONParent();
  // a JSON text for an array member (a form field holding JSON)
  const bool ArrayText = FInstancePtr && IsArrayKind(IK) && FMemberName.empty() && P &&
                         P->FInstanceTypeInfo != FInstanceTypeInfo && P->FMemberTypeInfo == FInstanceTypeInfo &&
                         !AText.empty() && AText[0] == '[';
  // a value where an array belongs ends that array here, as no "]" comes for it: null
  // keeps the array as it is (as null keeps an object), a simple value is its one element
  const bool Lone = InArray && !FArrayStarted && !ArrayText;
  if (Lone && AValueType == jdtNull) {
    EndArray();
    return;
  }
  if (InArray && !(EK >= qtkArray && EK <= qtkClass) && !(ArrayText && IsEmptyArrayText(AText))) {
    // every element value is an element (a blank text too); an empty text or null keeps
    // the element's default
    InitializeArrayElement("", FMemberName);
    FCanDeserialize = (AText.empty() || AValueType == jdtNull) ? desIgnore : desYes;
  } else if (InArray && EK == qtkClass && (AText.empty() || AValueType == jdtNull)) {
    // a nil element: a slot of its own, no object made for it (stored below)
    PrepareArrayElement();
    FCanDeserialize = desYes;
  }
  if (FCanDeserialize == desIgnore) {
    if (Lone) EndArray();
    return;
  }
  if (ArrayText) {
    ReadArrayText(AValueType == jdtString ? QvJSONtoStr(AText, jdtNull) : std::string(AText));
    EndArray();
    return;
  }
  if (FInstancePtr && FMemberName.empty() && FInstanceTypeInfo && FInstanceTypeInfo->TypeInfo() == TypeInfo<TValue>()) {
    TValue V;
    switch (AValueType) {
      case jdtString: V = TValue::From<std::string>(QvJSONtoStr(AText, jdtNull)); break;
      case jdtNumber:
        V = detail::QvJSONHasFloatMark(AText) ? TValue::From<Extended>(QvXMLToExtended(AText))
                                              : TValue::From<Int64>(QvXMLToInt64(AText));
        break;
      case jdtBoolean: V = TValue::From<bool>(QvXMLToBool(AText)); break;
      case jdtNull: break;
      default: V = TValue::From<std::string>(QvJSONtoStr(AText, jdtNull)); break;
    }
    *static_cast<TValue*>(FInstancePtr) = std::move(V);
    // the member is written back by the end of this level
    DeserializeEndType();
    ReturnToParent();
    return;
  }
  if (FInstancePtr && FMemberName.empty() && (IK == qtkRecord || IK == qtkClass) && !InArray) {
    if (AValueType == jdtNull) {
      if (IK == qtkRecord)
        throw Exception("Records are not nillable! Use \"{}\" if you want to use empty records instead of \"Null\".");
    } else {
      bool Handled = false;
      const std::string QName = FInstanceTypeInfo->QualifiedName();
      if (FCHelper) FCHelper->DeserializeValue(this, "", "", AText, QName, Handled);
      if (!Handled && FIHelper) FIHelper->DeserializeValue(this, "", "", AText, QName, Handled);
      if (!Handled && !AText.empty()) {
        const std::string Text = AValueType == jdtString ? QvJSONtoStr(AText, jdtNull) : std::string(AText);
        if (SkipJSONBlanks(Text).substr(0, 1) != "{") throw Exception("Record/Object data must start with \"{\".");
        (void)QvDeserializeEx(sfJSON, FInstancePtr, FInstanceTypeInfo, TQvSerializedData(Text));
      }
    }
    EndObject();
    return;
  }
  StoreSimpleValue(AValueType, AText, InArray);
  if (Lone) EndArray();
}

void TQvJSONDeserializer::StoreSimpleValue(TQvJSONDataType AValueType, std::string_view AText, bool AInArray) {
  // a null keeps a simple member as it is; Variants take it as Null and objects as nil
  if (AValueType == jdtNull) {
    const TQvTypeKind MK = KindOf(FMemberTypeInfo);
    if (MK != qtkVariant && MK != qtkClass) return;
    DeserializeValue("", FMemberName, MK == qtkClass ? std::string_view() : AText, FDataType);
    return;
  }
  if (AValueType == jdtString && KindOf(FMemberTypeInfo) == qtkClass && FMemberTypeInfo->ClassType() &&
      FMemberTypeInfo->ClassType()->InheritsFrom(ClassOf<TComponent>()) && !AInArray) {
    ResolveComponent(QvJSONtoStr(AText, jdtNull));
    return;
  }
  std::string_view TypeName;
  switch (AValueType) {
    case jdtString: TypeName = "System.string"; break;
    case jdtNumber: TypeName = detail::QvJSONHasFloatMark(AText) ? "System.Extended" : "System.Int64"; break;
    case jdtBoolean: TypeName = "System.Boolean"; break;
    default: TypeName = FDataType; break;
  }
  DeserializeValue("", FMemberName, AText, TypeName);
}

void TQvJSONDeserializer::ResolveComponent(const std::string& AName) {
  // A component owned elsewhere is written as its name; an empty name is nil.
  if (AName.empty()) StoreMemberObject(nullptr);
  else ResolveComponentByName(AName, FMemberName);
}

void TQvJSONDeserializer::EndArray() {
  if (FDisabledCnt > 0) {
    --FDisabledCnt;
    return;
  }
  if (!FParent) return;
  DeserializeEndType();
  ReturnToParent();
}

void TQvJSONDeserializer::EndMember() {}

void TQvJSONDeserializer::EndObject() {
  if (FDisabledCnt > 0) {
    // a passed-over object given for an array without "[" was its one element
    if (--FDisabledCnt == 0) EndLoneArray();
    return;
  }
  if (!FParent) return;
  DeserializeEndType();
  TQvJSONDeserializer* P = JSONParent();
  if (!P) return;
  SetReaderContentHandler(P);
  if (!P->FArrayStarted && P->IsArraySerializer()) P->EndLoneArray();
}

void TQvJSONDeserializer::EndLoneArray() {
  // without this the array would wait for a "]" that never comes and take the members
  // after it (writing their values over its element)
  if (FArrayStarted || FDisabledCnt > 0 || !FRoute || FRoute->Current() != this || !IsArraySerializer()) return;
  EndArray();
}

// ---------------------------------------------------------------------------
// TQvJSONEnumDeserializer
// ---------------------------------------------------------------------------
void TQvJSONEnumDeserializer::DeserializeStartType() {
  FHolding = false;
  FMember = emOther;
  if (TQvJSONDeserializer* P = JSONParent()) FMemberTypeInfo = P->FMemberTypeInfo;
}

namespace {
/// A name as written, or of the same length and letters in another case.
inline bool IsName(std::string_view AName, std::string_view AWritten) noexcept {
  return AName.size() == AWritten.size() &&
         (std::memcmp(AName.data(), AWritten.data(), AName.size()) == 0 || QvSameText(AName, AWritten));
}
}  // namespace

void TQvJSONEnumDeserializer::StartMember(std::string_view AName) {
  // an "asString" held back is stored unless "asInt" follows to overwrite it
  // only which of the names as written it is matters to the values
  FMember = AName == "asString" ? emAsString : AName == "asInt" ? emAsInt : emOther;
  if (FHolding && FMember != emAsInt) StoreHeld();
  if (FMember != emOther || IsName(AName, "className") || IsName(AName, "asString") || IsName(AName, "asInt")) return;
  throw Exception(qv::Format(
      "\"The JSON Enum Deserializer expected \"asString\" or \"asInt\", but the member \"%s\" was deserialized instead!",
      std::string(AName)));
}

bool TQvJSONEnumDeserializer::CanHold(TQvJSONDeserializer* AParent) const {
  TQvJSONDeserializer* P = AParent;
  // helpers see each value; another class may convert its own way; form text is decoded
  // into a buffer of the event only
  if (!P->ExactClass() || P->FCHelper || P->FIHelper || FormInput() || !FRoute || !P->FInstancePtr ||
      !P->FMemberTypeInfo || P->IsArraySerializer())
    return false;
  // the member's own storage is written (no setter to call): a field, or a property made
  // of one field, of exactly the member's type
  PTypeInfo T = P->FMemberTypeInfo->TypeInfo();
  if (P->FMemberField) return P->FMemberField->FieldTypeInfo() == T;
  return P->FMemberProp && P->FMemberProp->PropertyTypeInfo() == T && P->FMemberProp->FieldAddress(P->FInstancePtr);
}

void TQvJSONEnumDeserializer::StoreHeld() {
  if (!FHolding) return;
  FHolding = false;
  if (FRoute && FRoute->FHolder == this) FRoute->FHolder = nullptr;
  if (TQvJSONDeserializer* P = JSONParent()) P->DeserializeValue("", "asString", FHeld, "System.string");
}

void TQvJSONEnumDeserializer::Value(TQvJSONDataType AValueType, std::string_view AText) {
  TQvJSONDeserializer* P = JSONParent();
  if (!P) return;
  if (AValueType == jdtString && FMember == emAsString) {
    StoreHeld();
    // Both members convert, the later deciding; the writer puts "asInt" last. A text
    // this run already stored without an error is held back until that shows.
    const bool Hold = CanHold(P);
    if (Hold && FRoute->KnownEnumText(P->FMemberTypeInfo, AText)) {
      FHeld = AText;
      FHolding = true;
      FRoute->FHolder = this;
      return;
    }
    P->DeserializeValue("", "asString", AText, "System.string");
    if (Hold) FRoute->AddEnumText(P->FMemberTypeInfo, AText);
  } else if ((AValueType == jdtString || AValueType == jdtNumber) && FMember == emAsInt) {
    if (!FHolding) {
      P->DeserializeValue("", "asInt", AText, "System.Integer");
      return;
    }
    // the held text would have been stored first, without an error: it stays unstored
    // when "asInt" stores, and is stored before the error of one that fails
    FHolding = false;
    FRoute->FHolder = nullptr;
    try {
      P->DeserializeValue("", "asInt", AText, "System.Integer");
    } catch (...) {
      FHolding = true;
      StoreHeld();
      throw;
    }
  } else {
    StoreHeld();
  }
}

void TQvJSONEnumDeserializer::EndObject() {
  StoreHeld();
  // The parent stored the value as it came (member or element); its own end-of-type step
  // runs at its own end, so its hooks stay paired.
  TQvJSONDeserializer* P = JSONParent();
  if (!P) return;
  SetReaderContentHandler(P);
  if (!P->FArrayStarted && P->IsArraySerializer()) P->EndLoneArray();
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
namespace {
const TQvRegistration Registration([] {
  QvRegisterType<TQvJSONSerializer>("uQvJSONSerializer.TQvJSONSerializer").Parent<TQvSerializer>();
  QvRegisterType<TQvJSONDeserializer>("uQvJSONSerializer.TQvJSONDeserializer").Parent<TQvDeserializer>();
  QvRegisterType<TQvJSONEnumDeserializer>("uQvJSONSerializer.TQvJSONEnumDeserializer").Parent<TQvJSONDeserializer>();
});
}  // namespace

void detail::QvJSONSerializerUnitInit() {
  QvRegisterSerializer(sfJSON, static_cast<PTypeInfo>(nullptr), QvClassRef<TQvJSONSerializer>(),
                       QvClassRef<TQvJSONDeserializer>());
  QvJSONSerializerSpecialTypesInit();
}

}  // namespace qv
