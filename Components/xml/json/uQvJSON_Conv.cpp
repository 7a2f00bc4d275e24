// JSON text and run-time values: the JSON-schema type of a type, JSON text to a typed
// TValue and back, and the document hooks this library installs with the common library.
#include "Components/xml/json/uQvJSON_Path.h"

#include "Components/xml/uQvXMLStartup_Impl.h"

#include "Components/common/uQvDocHooks.h"
#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvTypes.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <typeinfo>

namespace qv {

namespace {

// SameText ignores case, and it compares whole names: "int8" matches "Int8", but "UInt8" does not.
bool NameIs(const std::string& AName, std::initializer_list<std::string_view> ANames) noexcept {
  for (std::string_view N : ANames)
    if (SameText(AName, N)) return true;
  return false;
}

// Both texts are views. Type may point into the string that JSONTypeOf fills, so a row must not
// outlive that string.
struct TJSONTypeRow {
  std::string_view Type;
  std::string_view Format;
  TQvSchemaDataType DataType;
};

// Picks the row by kind first and by type name second. ASchemaName is storage lent by the caller:
// enumerations, sets and the default branch put the schema name there and return a view of it,
// while the other rows point at literals and leave it alone.
TJSONTypeRow JSONTypeOf(const TQvTypeInfo& AType, std::string& ASchemaName) {
  const std::string& Name = AType.GetName();
  switch (AType.GetKind()) {
    case tkInteger: {
      // The named rows are tried in order; for this kind "64" in the name means 64 bits.
      const std::string_view Format = Name.find("64") != std::string::npos ? "int64" : "int32";
      if (NameIs(Name, {"ShortInt", "Int8"})) return {"integer", Format, sdtByte};
      if (NameIs(Name, {"SmallInt", "Int16"})) return {"integer", Format, sdtShort};
      if (NameIs(Name, {"LongInt", "Integer", "Int32"})) return {"integer", Format, sdtInt};
      if (NameIs(Name, {"Byte", "UInt8"})) return {"integer", Format, sdtUnsignedByte};
      if (NameIs(Name, {"Word", "UInt16"})) return {"integer", Format, sdtUnsignedShort};
      if (NameIs(Name, {"LongWord", "Cardinal", "UInt32"})) return {"integer", Format, sdtUnsignedInt};
      if (NameIs(Name, {"NativeInt"})) return {"integer", Format, sdtLong};
      if (NameIs(Name, {"NativeUInt"})) return {"integer", Format, sdtUnsignedLong};
      return {"integer", Format, sdtInt};
    }
    case tkInt64:
      // The name decides the sign alone: a 64-bit type with a name other than UInt64 counts as
      // signed.
      return {"integer", "int64", NameIs(Name, {"UInt64"}) ? sdtUnsignedLong : sdtLong};
    case tkFloat:
      // The date and time types are floats to the run-time type information, so they have to be
      // picked out by name before the fall-back to double.
      if (NameIs(Name, {"TDate"})) return {"date", "date", sdtDate};
      if (NameIs(Name, {"TTime"})) return {"dateTime", "date-time", sdtTime};
      if (NameIs(Name, {"TDateTime"})) return {"dateTime", "date-time", sdtDateTime};
      if (NameIs(Name, {"Single"})) return {"float", "float", sdtFloat};
      return {"double", "double", sdtDouble};
    case tkEnumeration:
    case tkSet:
      // Booleans arrive here as enumerations. They are tested before SchemaName, or they would be
      // described as a named enumeration.
      if (NameIs(Name, {"Boolean", "WordBool"})) return {"boolean", "", sdtBoolean};
      ASchemaName = AType.SchemaName("");
      return {ASchemaName, "", sdtNone};
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
      if (NameIs(Name, {"QvXMLString"})) return {"xml", "", sdtNone};
      if (NameIs(Name, {"QvJSONString"})) return {"json", "", sdtNone};
      return {"string", "", sdtString};
    case tkInterface:
      return {"any", "", sdtNone};
    default:
      ASchemaName = AType.SchemaName("");
      return {ASchemaName, "", AType.GetSchemaDataType()};
  }
}

// Being noreturn lets QvJSONToVal end its switch with this call and no return value.
[[noreturn]] void RaiseUnsupported(std::string_view AText, PTypeInfo AType) {
  throw Exception(Format("Failed to convert \"%s\" into a TValue!\r\nThe type %s is not supported.", AText,
                         GetTypeName(AType)));
}

// A value of AType converted from V (V's own type when it already is AType).
TValue Typed(TValue V, PTypeInfo AType) {
  if (V.TypeInfo() == AType) return V;
  return V.Cast(AType);
}

// Make reads the value through an untyped address, so S must be the very C++ type that AType
// describes. ByteStringValue looks at the type id before it chooses S for that reason.
template <class S>
TValue StringValue(std::string AText, PTypeInfo AType) {
  S Str(std::move(AText));
  return TValue::Make(&Str, AType);
}

// A value of a single-byte string type holding ABytes.
TValue ByteStringValue(std::string ABytes, PTypeInfo AType) {
  const std::type_info* T = AType->CppType;
  if (T && *T == typeid(AnsiString)) return StringValue<AnsiString>(std::move(ABytes), AType);
  if (T && *T == typeid(UTF8String)) return StringValue<UTF8String>(std::move(ABytes), AType);
  if (T && *T == typeid(RawByteString)) return StringValue<RawByteString>(std::move(ABytes), AType);
  if (T && *T == typeid(ShortString)) return StringValue<ShortString>(std::move(ABytes), AType);
  // A type without C++ type information, or with one not listed above, gets a plain string value
  // that is then cast.
  return Typed(TValue::From(std::move(ABytes)), AType);
}

// Accepts an ordinal or a name. Text that begins with a digit is converted as a number; the rest,
// empty text and "-1" included, is looked up as a name. With a range of 0 to 2, "7" may convert
// but is refused by the range test at the end.
TValue EnumValue(std::string_view AText, PTypeInfo AType) {
  TValue Out;
  bool Ok;
  if (!AText.empty() && AText[0] >= '0' && AText[0] <= '9') {
    Ok = TValue::From(std::string(AText)).ToType(AType, Out);
  } else {
    const Int64 Ordinal = GetEnumValue(AType, AText);  // -1 when there is no such name
    Ok = Ordinal >= AType->MinValue && Ordinal <= AType->MaxValue;
    if (Ok) Out = TValue::FromOrdinal(AType, Ordinal);
  }
  // An ordinal outside the enumeration is no value of it.
  if (!Ok || Out.AsOrdinal() < AType->MinValue || Out.AsOrdinal() > AType->MaxValue)
    throw Exception(Format("Failed to convert the value \"%s\" to a value of type %s!", AText, GetTypeName(AType)));
  return Out;
}

// Takes the first code point of AText and ignores what follows; empty text gives character 0. With
// AUtf16Unit, U+1F600 becomes 0xD800 + (0xF600 >> 10) = 0xD83D, the first half of its surrogate
// pair.
TValue CharValue(std::string_view AText, PTypeInfo AType, bool AUtf16Unit) {
  Char C = 0;
  if (!AText.empty()) {
    const char* P = AText.data();
    C = DecodeUTF8(P, AText.data() + AText.size());
    // Outside the basic plane the first UTF-16 unit is the high surrogate.
    if (AUtf16Unit && C > 0xFFFF) C = 0xD800 + ((C - 0x10000) >> 10);
  }
  return TValue::FromOrdinal(AType, static_cast<Int64>(C));
}

// Widens the document to IInterface, as the hook's signature asks; GetJSONDocValueHook casts it
// back when a value is read.
IRef<IInterface> CreateDocHookAdapter(std::string_view AText) { return IRef<IInterface>(CreateJSONDocHook(AText)); }

}  // namespace

// Installs the JSON document hooks of the common library; shut-down leaves them installed.
void detail::QvJSONConvUnitInit() {
  SetCreateJSONDoc(&CreateDocHookAdapter);
  SetGetJSONDocValue(&GetJSONDocValueHook);
}

// AFormat is emptied before the null test, so a caller that catches the exception does not keep a
// stale format. For Integer the result is "integer" with format "int32" and sdtInt.
std::string QvJSONType(const TQvTypeInfo* AType, std::string& AFormat, TQvSchemaDataType* ASchemaDataType) {
  AFormat.clear();
  if (!AType) throw EArgumentNilException("AType");
  // Has to live until the return below, because R.Type may be a view of it; the return makes the
  // copy.
  std::string SchemaName;
  const TJSONTypeRow R = JSONTypeOf(*AType, SchemaName);
  AFormat = std::string(R.Format);
  if (ASchemaDataType) *ASchemaDataType = R.DataType;
  return std::string(R.Type);
}

std::string QvJSONType(const TRttiType* AType, std::string& AFormat, TQvSchemaDataType* ASchemaDataType) {
  AFormat.clear();
  return QvJSONType(TQvTypes::GetTypeInfo(AType), AFormat, ASchemaDataType);
}

// Chooses the reader by the library's own type kind. ADecode matters to the string kinds alone,
// where JSON escapes are resolved first; the other kinds read AJSON as it stands.
TValue QvJSONToVal(std::string_view AJSON, PTypeInfo AType, bool ADecode) {
  const TQvTypeInfo* Info = AType ? TQvTypes::GetTypeInfo(AType) : nullptr;
  if (!Info) RaiseUnsupported(AJSON, AType);
  // A lambda, so that the copy or the decoding happens just in the branches that need a string.
  const auto Decoded = [&] { return ADecode ? QvJSONtoStr(AJSON, jdtNull) : std::string(AJSON); };
  switch (Info->Kind()) {
    case qtkByte: return TValue::FromOrdinal(AType, QvXMLToByte(AJSON));
    case qtkWord: return TValue::FromOrdinal(AType, QvXMLToWord(AJSON));
    case qtkLongWord: return TValue::FromOrdinal(AType, QvXMLToLongword(AJSON));
    // The ordinal carries the 64 bits unchanged: 18446744073709551615 travels as -1.
    case qtkUInt64: return TValue::FromOrdinal(AType, static_cast<Int64>(QvXMLToUInt64(AJSON)));
    case qtkShortInt: return TValue::FromOrdinal(AType, QvXMLToShortint(AJSON));
    case qtkSmallInt: return TValue::FromOrdinal(AType, QvXMLToSmallint(AJSON));
    case qtkInteger: return TValue::FromOrdinal(AType, QvXMLToInt(AJSON));
    case qtkInt64: return TValue::FromOrdinal(AType, QvXMLToInt64(AJSON));
    case qtkSingle: return Typed(TValue::From(QvXMLToSingle(AJSON)), AType);
    case qtkDouble: return Typed(TValue::From(QvXMLToDouble(AJSON)), AType);
    case qtkExtended: return Typed(TValue::From(QvXMLToExtended(AJSON)), AType);
    case qtkChar: return CharValue(AJSON, AType, false);
    case qtkWideChar: return CharValue(AJSON, AType, true);
    case qtkAnsiChar: {
      // Len covers the first UTF-8 character: its lead byte and the continuation bytes (10xxxxxx)
      // after it. For C3 A9 it is 2, so the conversion never sees half a character. One byte of
      // the result is kept, and an empty result gives cQvEOFA.
      std::size_t Len = AJSON.empty() ? 0 : 1;
      while (Len < AJSON.size() && (static_cast<unsigned char>(AJSON[Len]) & 0xC0) == 0x80) ++Len;
      const RawByteString Bytes = TQvEncoding::ConvertW(AJSON.substr(0, Len), 0);
      return TValue::FromOrdinal(AType, static_cast<unsigned char>(Bytes.empty() ? cQvEOFA : Bytes[0]));
    }
    case qtkString: return StringValue<std::string>(Decoded(), AType);
    case qtkAnsiString: {
      // The type's name selects the bytes, UTF-8 (65001) or code page 0; ByteStringValue then
      // selects the string class by the C++ type.
      const Cardinal CodePage = LowerCase(Info->GetName()).find("utf8") != std::string::npos ? 65001 : 0;
      return ByteStringValue(TQvEncoding::ConvertW(Decoded(), CodePage), AType);
    }
    case qtkWideString:
      // This kind covers two storage types. A tkUString value is held as std::string, so handing
      // Make a WideString for it would misread the memory.
      if (AType->Kind == tkUString) return StringValue<std::string>(Decoded(), AType);
      return StringValue<WideString>(Decoded(), AType);
    case qtkBoolean: return TValue::FromOrdinal(AType, QvXMLToBool(AJSON) ? 1 : 0);
    case qtkEnumeration: return EnumValue(AJSON, AType);
    case qtkSet: {
      // A leading digit means the set as a bit mask, so "5" has bits 0 and 2; other text goes to
      // StringToSet as element names.
      const bool Digits = !AJSON.empty() && AJSON[0] >= '0' && AJSON[0] <= '9';
      return TValue::FromOrdinal(AType, Digits ? StrToInt64(AJSON) : static_cast<Int64>(StringToSet(AType, AJSON)));
    }
    case qtkDate: return Typed(TValue::From(QvJSONToDate(AJSON)), AType);
    case qtkTime: return Typed(TValue::From(QvJSONToTime(AJSON)), AType);
    case qtkDateTime: return Typed(TValue::From(QvJSONToDateTime(AJSON)), AType);
    case qtkVariant: {
      Variant V = QvXMLToVariant(AJSON, varString);
      return TValue::Make(&V, AType);
    }
    default:
      RaiseUnsupported(AJSON, AType);
  }
}

TValue QvJSONToVal(std::string_view AJSON, std::string_view ATypeName, bool ADecode) {
  const TQvTypeInfo* Info = TQvTypes::GetTypeInfo(ATypeName, tnkTypeName, true);
  return QvJSONToVal(AJSON, Info->GetTypeInfo(), ADecode);
}

// Structured values go through the serializer, strings are quoted here, and variants have their
// own writer.
std::string QvValToJSON(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkEnumeration:
    case tkSet:
    case tkClass:
    case tkArray:
    case tkRecord:
    case tkMRecord:
    case tkDynArray:
      return QvSerialize(sfJSON, AValue).str();  // UTF-8 already
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString: {
      // A JSON conversion: the JSON string form, not the escaped XML text.
      std::string R = "\"";
      // Appends the escaped characters without quotes, which is why they are added around it: a"b
      // becomes "a\"b".
      QvStrToJSONAppend(R, AValue.AsString());
      R += '"';
      return R;
    }
    case tkVariant:
      return QvVarToJSON(AValue.AsVariant());
    default:
      return QvValToXML(AValue);
  }
}

IRef<IQvJSONDocument> CreateJSONDocHook(std::string_view AJSON) {
  return IRef<IQvJSONDocument>(TQvJSONDocument::CreateFromJSON(AJSON));
}

// Gives the first match of APath. A document of another kind and a path without a match both yield
// an empty Variant, so a caller cannot tell them apart.
Variant GetJSONDocValueHook(const IRef<IInterface>& ADoc, std::string_view APath) {
  const IRef<IQvJSONDocument> Doc = IntfCast<IQvJSONDocument>(ADoc);
  if (!Doc) return Variant();
  // Every IQvJSONDocument of this library is a TQvJSONDocument.
  auto* Node = dynamic_cast<TQvJSONBase*>(Doc->Implementor());
  if (!Node) throw EIntfCastError("Interface not supported");
  IRef<IQvJSONArray> L = QvJSONSelect(Node, APath, {});
  if (L && L->Count() > 0) return L->GetItem(0)->GetAsVariant();
  return Variant();
}

}  // namespace qv
