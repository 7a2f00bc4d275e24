/*
 * Converts Variants and TValues to XML text and back, choosing the conversion by Variant type,
 * type kind or type info. Scalars go to the number, date and string routines of the XML utilities,
 * and classes, records and arrays inside a TValue are written by the serializer. Variant arrays
 * take two forms: byte arrays become plain hex digits, while other one-dimensional arrays become
 * an encoded fragment whose elements pass through the same converters again. The functions share
 * no state, and types they do not handle raise an exception.
 */
#include "Components/xml/text/uQvXMLUtils_Values.h"

#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <cctype>

namespace qv {

namespace {

// Copies the text into a string of its own, so the Variant does not depend on the lifetime of the
// caller's view.
Variant StrVar(std::string_view S) { return Variant(std::string(S)); }

// Decides whether enumeration and set text is tried as a number or as names. A leading minus sign
// is not a digit, so "-1" is looked up as a name. The cast is needed because isdigit is undefined
// for negative char values, which UTF-8 bytes can be.
bool StartsWithDigit(std::string_view S) { return !S.empty() && std::isdigit(static_cast<unsigned char>(S[0])); }

/// Reads the array fragment back (after one decoding).
Variant ReadArrayFragment(std::string_view AText, TVarType AVarType) {
  // The fragment was encoded as a whole when it was written, so one decoding brings its tags back.
  // Text must stay alive as long as T and the views cut from it.
  const std::string Text = QvXMLToStr(AText);
  std::string_view T(Text);
  // The length is whatever stands between the first pair of quotes; the attribute name is not
  // checked. A missing or unreadable number counts as 0, which gives an empty array.
  std::size_t Q1 = T.find('"');
  std::size_t Q2 = Q1 == std::string_view::npos ? Q1 : T.find('"', Q1 + 1);
  Integer Len = Q2 == std::string_view::npos ? 0 : StrToIntDef(T.substr(Q1 + 1, Q2 - Q1 - 1), 0);
  // Each element written takes more than one byte of the text: a longer length is made
  // up, and allocating it first would let 35 bytes ask for gigabytes.
  if (Len < 0 || static_cast<std::size_t>(Len) > T.size())
    throw EConvertError(Format("'%d' is not a valid array length", Len));
  // Strips the array flag to get the element type. The other two string types become varOleStr, so
  // string arrays come back with that element type whichever of them was asked for.
  TVarType Elem = AVarType & varTypeMask;
  if (Elem == varString || Elem == varUString) Elem = varOleStr;
  Variant R = VarArrayCreate({0, Len - 1}, Elem);
  std::size_t P = T.find('>');
  T = P == std::string_view::npos ? std::string_view() : T.substr(P + 1);
  // Elements are placed by the order in which they appear; the nr attribute is not read.
  for (Integer I = 0; T.rfind("<element", 0) == 0; ++I) {
    std::size_t G = T.find('>');
    if (G == std::string_view::npos) break;
    std::string_view Rest = T.substr(G + 1);
    // Cutting at the next '<' is enough, because a '<' that belongs to an element's own text is
    // still encoded at this point. QvXMLToVariant does the second decoding for strings.
    std::string_view ElemText = Rest.substr(0, Rest.find('<'));
    // Elements beyond the stated length are dropped, and if there are fewer than stated, the
    // remaining slots keep what VarArrayCreate gave them.
    if (I < Len) VarArrayPut(R, QvXMLToVariant(ElemText, Elem), {I});
    std::size_t N = Rest.find("<element");
    if (N == std::string_view::npos) break;
    T = Rest.substr(N);
  }
  return R;
}

// AType has to be the type info of R itself, since nothing here compares the two. XsRecordValue
// ensures it by testing AType just before each call.
template <class R>
TValue Wrapped(PTypeInfo AType, const R& ARecord) {
  return TValue::Make(&ARecord, AType);
}

/// A numeric XML Schema value record holding the converted value. A new record has no
/// facets, so constructing it with the value is the same as assigning the value to it.
template <class R, class V>
TValue XsNumber(PTypeInfo AType, V AValue) {
  return Wrapped(AType, R(static_cast<decltype(R::FValue)>(AValue)));
}

/// The value of an XML Schema value record target; AFound false for every other type.
TValue XsRecordValue(std::string_view AText, PTypeInfo AType, bool& AFound) {
  // Set first and cleared only after every comparison has failed, so each branch can return
  // directly. Text that is bad for a matching type raises from its reader and is not reported as a
  // type that was not found.
  AFound = true;
  if (AType == TypeInfo<TXsUnsignedByte>()) return XsNumber<TXsUnsignedByte>(AType, QvXMLToByte(AText));
  if (AType == TypeInfo<TXsUnsignedShort>()) return XsNumber<TXsUnsignedShort>(AType, QvXMLToWord(AText));
  if (AType == TypeInfo<TXsUnsignedInt>()) return XsNumber<TXsUnsignedInt>(AType, QvXMLToLongword(AText));
  if (AType == TypeInfo<TXsUnsignedLong>()) return XsNumber<TXsUnsignedLong>(AType, QvXMLToUInt64(AText));
  if (AType == TypeInfo<TXsByte>()) return XsNumber<TXsByte>(AType, QvXMLToShortint(AText));
  if (AType == TypeInfo<TXsShort>()) return XsNumber<TXsShort>(AType, QvXMLToSmallint(AText));
  if (AType == TypeInfo<TXsInt>()) return XsNumber<TXsInt>(AType, QvXMLToInt(AText));
  if (AType == TypeInfo<TXsLong>()) return XsNumber<TXsLong>(AType, QvXMLToInt64(AText));
  if (AType == TypeInfo<TXsFloat>()) return XsNumber<TXsFloat>(AType, QvXMLToSingle(AText));
  // TXsDecimal is this type too (Extended is Double)
  if (AType == TypeInfo<TXsDouble>()) return XsNumber<TXsDouble>(AType, QvXMLToDouble(AText));
  // Strings are decoded here, so the record holds plain text and not its XML form.
  if (AType == TypeInfo<TXsString>()) return Wrapped(AType, TXsString(QvXMLToStr(AText)));
  if (AType == TypeInfo<TXsBoolean>()) return Wrapped(AType, TXsBoolean(QvXMLToBool(AText)));
  if (AType == TypeInfo<TXsDate>()) return Wrapped(AType, TXsDate(TDate(QvXMLToDate(AText))));
  if (AType == TypeInfo<TXsTime>()) return Wrapped(AType, TXsTime(TTime(QvXMLToTime(AText, tzfNone))));
  if (AType == TypeInfo<TXsDateTime>()) return Wrapped(AType, TXsDateTime(QvXMLToDateTime(AText, tzfNone)));
  AFound = false;
  return TValue();
}

}  // namespace

// Null and Empty both become empty text, so the two cannot be told apart when read back. Strings
// are encoded and dates are written without a time zone. The array branches call this function
// again for their elements.
std::string QvVariantToXML(const Variant& AValue) {
  // For an array the type includes the varArray flag, so it matches none of the scalar cases and
  // falls through to the tests below the switch.
  const TVarType T = VarType(AValue);
  switch (T) {
    case varEmpty:
    case varNull: return std::string();
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord: return QvIntToXML(static_cast<Integer>(AValue.AsInt64()));
    case varInt64: return QvInt64ToXML(AValue.AsInt64());
    case varUInt64: return QvUInt64ToXML(AValue.AsUInt64());
    case varDecimal: return QvInt64ToXML(AValue.RawInt64());
    case varSingle:
    case varDouble:
    case varCurrency: return QvDoubleToXML(AValue.AsDouble());
    case varDate: return QvDateTimeToXML(AValue.AsDateTime(), tzfNone);
    case varOleStr:
    case varString:
    case varUString: return QvStrToXML(AValue.AsString(), true, true);
    case varBoolean: return QvBoolToXML(AValue.AsBoolean());
    default: break;
  }
  // Has to be tested before the general array branch, which would accept a byte array as well. Two
  // hex digits are written per byte with nothing between them, so the bytes 18 and 52 give "1234".
  if (T == (varArray | varByte)) {
    std::string R;
    const Integer Lo = VarArrayLowBound(AValue, 1), Hi = VarArrayHighBound(AValue, 1);
    for (Integer I = Lo; I <= Hi; ++I) {
      auto B = static_cast<Byte>(VarArrayGet(AValue, {I}).AsInt64());
      AppendHexByte(R, B);
    }
    return R;
  }
  // An array of 5 and 7 becomes <array length="2"><element nr="0">5</element><element
  // nr="1">7</element></array> before encoding. Arrays of more than one dimension are refused by
  // the exception at the end.
  if ((T & varArray) && VarArrayDimCount(AValue) == 1) {
    const Integer Hi = VarArrayHighBound(AValue, 1);
    std::string R = Format("<array length=\"%d\">", Hi + 1);
    for (Integer I = 0; I <= Hi; ++I)
      R += Format("<element nr=\"%d\">%s</element>", I, QvVariantToXML(VarArrayGet(AValue, {I})));
    R += "</array>";
    // Encodes the whole fragment, so strings inside it are now encoded twice. ReadArrayFragment
    // relies on that: after one decoding the tags are plain, while the text of the elements is
    // not.
    return QvStrToXML(R, true, true);
  }
  throw Exception(Format("QvVariantToXml; invalid variant type %d!", static_cast<int>(T)));
}

// ADefault is used for a null Variant alone. Text in a Variant is taken as XML and decoded,
// whereas numbers, Booleans and dates are put into their XML form.
std::string QvXMLToStr(const Variant& AValue, std::string_view ADefault) {
  if (VarIsNull(AValue)) return std::string(ADefault);
  if (VarIsArray(AValue)) {
    if (VarArrayDimCount(AValue) != 1) throw EConvertError("The given value is not a valid String value!");
    std::string R;
    // Each element is followed by a line break, the last one included, so "a" and "b" give
    // "a\r\nb\r\n" and an empty array gives empty text.
    for (Integer I = VarArrayLowBound(AValue, 1); I <= VarArrayHighBound(AValue, 1); ++I) {
      R += QvXMLToStr(VarToStr(VarArrayGet(AValue, {I})));
      R += "\r\n";
    }
    return R;
  }
  switch (TQvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger: return std::to_string(AValue.AsInt64());
    case mtkFloat: return QvDoubleToXML(AValue.AsDouble());
    case mtkString: return QvXMLToStr(AValue.AsString());
    case mtkBoolean: return QvBoolToXML(AValue.AsBoolean());
    case mtkDateTime: return QvDateTimeToXML(AValue.AsDateTime(), tzfNone);
    default: throw EConvertError("The given value is not a valid String value!");
  }
}

Variant QvXMLToVariant(std::string_view AText, TVarType AVarType) {
  // Holds the raw text. It is a string and not null even when AText is empty, so the defaults of 0
  // passed to the Variant readers below are not what empty text falls back to.
  const Variant Txt = StrVar(AText);
  switch (AVarType) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varSmallint: return Variant(static_cast<short>(QvXMLToSmallint(AText)));
    case varInteger:
    case varDecimal: return Variant(static_cast<int>(QvXMLToInt(AText)));
    case varSingle: return Variant(QvXMLToSingle(AText));
    case varDouble: return Variant(QvXMLToDouble(AText));
    case varCurrency: return Variant(QvXMLToExtended(AText));
    case varDate: return Variant(QvXMLToDateTime(AText, tzfNone));
    case varOleStr:
    case varString:
    case varUString: return StrVar(QvXMLToStr(AText));
    case varBoolean: return Variant(QvXMLToBool(AText));
    case varVariant:
    // The text is handed back as it came, without the decoding that the string types get.
    case varUnknown: return Txt;
    // From here to varInt64 the Variant readers are used, which lack the empty-text rule. Empty
    // text reaches the number parser for these types, while varInteger and varSmallint turn it
    // into 0.
    case varShortInt: return Variant(static_cast<signed char>(QvXMLToShortint(Txt, 0)));
    case varByte: return Variant(static_cast<unsigned char>(QvXMLToByte(Txt, 0)));
    case varWord: return Variant(static_cast<unsigned short>(QvXMLToWord(Txt, 0)));
    case varLongWord: return Variant(static_cast<unsigned int>(QvXMLToLongword(Txt, 0)));
    case varInt64: return Variant(static_cast<long long>(QvXMLToInt64(Txt, 0)));
    default: break;
  }
  if (AVarType == (varArray | varByte)) {
    std::string_view T = TrimView(AText);
    // A byte array without digits comes back as Null, not as an array of length zero.
    if (T.empty()) return Null();
    const auto N = static_cast<Integer>(T.size() / 2);
    Variant R = VarArrayCreate({0, N - 1}, varByte);
    for (Integer I = 0; I < N; ++I) {
      // Two digits make one byte: "1F" gives 1 * 16 + 15 = 31. HexDigitValue signals a character
      // that is no hex digit with a negative result.
      int H = HexDigitValue(T[2 * I]), L = HexDigitValue(T[2 * I + 1]);
      if (H < 0 || L < 0)
        throw EConvertError(Format("'%s' is not a valid hexadecimal byte", std::string(T.substr(2 * I, 2))));
      VarArrayPut(R, Variant(static_cast<unsigned char>(H * 16 + L)), {I});
    }
    return R;
  }
  // Reached by arrays of other element types. Empty text is no fragment, so it goes on to the
  // exception, unlike the byte array case above.
  if ((AVarType & varArray) && !AText.empty()) return ReadArrayFragment(AText, AVarType);
  throw Exception(Format("QvXMLToVariant(%s); Unsupported VarType", std::string(AText)));
}

// A name that resolves to varUnknown does not raise: the text comes back unconverted.
Variant QvXMLToVariant(std::string_view AText, std::string_view ATypeName) {
  return QvXMLToVariant(AText, TQvTypes::GetVarType(ATypeName, tnkTypeName, varUnknown));
}

// Works from the kind alone, with no type info at hand. That is why enumerations and sets are read
// as integers here and names are not looked up, as QvXMLToValue does.
Variant QvXMLToVariant(std::string_view AText, TQvTypeKind AKind) {
  switch (AKind) {
    case qtkByte: return Variant(static_cast<unsigned char>(QvXMLToByte(AText)));
    case qtkWord: return Variant(static_cast<unsigned short>(QvXMLToWord(AText)));
    case qtkLongWord: return Variant(static_cast<unsigned int>(QvXMLToLongword(AText)));
    case qtkUInt64: return Variant(static_cast<unsigned long long>(QvXMLToUInt64(AText)));
    case qtkShortInt: return Variant(static_cast<signed char>(QvXMLToShortint(AText)));
    case qtkSmallInt: return Variant(static_cast<short>(QvXMLToSmallint(AText)));
    case qtkInteger: return Variant(static_cast<int>(QvXMLToInt(AText)));
    case qtkInt64: return Variant(static_cast<long long>(QvXMLToInt64(AText)));
    case qtkSingle: return Variant(QvXMLToSingle(AText));
    case qtkDouble: return Variant(QvXMLToDouble(AText));
    case qtkExtended: return Variant(QvXMLToExtended(AText));
    case qtkWideChar:
    case qtkAnsiChar:
    case qtkChar:
    case qtkString:
    case qtkAnsiString:
    case qtkWideString: return StrVar(QvXMLToStr(AText));
    case qtkBoolean: return Variant(QvXMLToBool(AText));
    case qtkEnumeration:
    case qtkSet: return Variant(static_cast<int>(QvXMLToInt(AText)));
    // Converted to TDateTime so that dates and times are both held as date Variants.
    case qtkDate: return Variant(TDateTime(QvXMLToDate(AText)));
    case qtkTime: return Variant(TDateTime(QvXMLToTime(AText, tzfNone)));
    case qtkDateTime: return Variant(QvXMLToDateTime(AText, tzfNone));
    case qtkVariant: return StrVar(AText);
    default: break;
  }
  throw Exception(Format("Failed to convert the value \"%s\" to a variant value of type %s!", std::string(AText),
                         std::string(GetQvTypeKindName(AKind))));
}

TValue QvXMLToValue(std::string_view AText, PTypeInfo AType) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AType);
  auto Unsupported = [&]() {
    return Exception(Format("Failed to convert \"%s\" into a TValue!\r\nThe type %s is not supported.",
                            std::string(AText), GetTypeName(AType)));
  };
  // Type info that is not registered is refused in the same way as a kind that has no conversion.
  if (!T) throw Unsupported();
  if (T->TypeKind() == qtkRecord) {
    // any other record cannot be filled from one converted value
    bool Found;
    // XsRecordValue sets Found on every path that returns, so it can be declared without a value.
    TValue R = XsRecordValue(AText, AType, Found);
    if (!Found) throw Unsupported();
    return R;
  }
  switch (T->TypeKind()) {
    case qtkByte: return TValue::FromOrdinal(AType, QvXMLToByte(AText));
    case qtkWord: return TValue::FromOrdinal(AType, QvXMLToWord(AText));
    case qtkLongWord: return TValue::FromOrdinal(AType, QvXMLToLongword(AText));
    // FromOrdinal takes an Int64, so values from 2^63 up travel as negative numbers with the same
    // bits.
    case qtkUInt64: return TValue::FromOrdinal(AType, static_cast<Int64>(QvXMLToUInt64(AText)));
    case qtkShortInt: return TValue::FromOrdinal(AType, QvXMLToShortint(AText));
    case qtkSmallInt: return TValue::FromOrdinal(AType, QvXMLToSmallint(AText));
    case qtkInteger: return TValue::FromOrdinal(AType, QvXMLToInt(AText));
    case qtkInt64: return TValue::FromOrdinal(AType, QvXMLToInt64(AText));
    case qtkSingle:
    case qtkDouble:
    case qtkExtended:
    case qtkDate:
    case qtkTime:
    case qtkDateTime: {
      // A double carries the value for all six kinds; a Single widens to it without loss.
      double D;
      switch (T->TypeKind()) {
        case qtkSingle: D = QvXMLToSingle(AText); break;
        case qtkDouble: D = QvXMLToDouble(AText); break;
        case qtkDate: D = QvXMLToDate(AText); break;
        case qtkTime: D = QvXMLToTime(AText, tzfNone); break;
        case qtkDateTime: D = QvXMLToDateTime(AText, tzfNone); break;
        default: D = QvXMLToExtended(AText); break;
      }
      // The value is first made with its exact type and then filled in place, so a TDate stays a
      // TDate instead of turning into a plain Double.
      TValue R = TValue::Make(nullptr, AType);
      WriteFloat(AType, R.GetReferenceToRawData(), D);
      return R;
    }
    case qtkWideChar:
    case qtkChar: {
      // For a wide character, code point 0x1F600 leaves 0xF600 after the subtraction, shifted
      // right by 10 that is 0x3D, and the result is 0xD83D. A qtkChar keeps the full code point.
      Int64 C = FirstCodePointUTF8(AText);
      // a UTF-16 unit: characters beyond the first plane give their high surrogate
      if (T->TypeKind() == qtkWideChar && C > 0xFFFF) C = 0xD800 + ((C - 0x10000) >> 10);
      return TValue::FromOrdinal(AType, C);
    }
    // Takes the first byte as it is, so a character that needs several UTF-8 bytes gives its lead
    // byte. Empty text gives 0.
    case qtkAnsiChar: return TValue::FromOrdinal(AType, AText.empty() ? 0 : static_cast<unsigned char>(AText[0]));
    case qtkString:
    case qtkAnsiString:
    case qtkWideString: {
      TValue R = TValue::Make(nullptr, AType);
      *static_cast<std::string*>(R.GetReferenceToRawData()) = QvXMLToStr(AText);
      return R;
    }
    case qtkBoolean: return TValue::FromOrdinal(AType, QvXMLToBool(AText) ? 1 : 0);
    case qtkEnumeration: {
      TValue R;
      bool Ok;
      // An identifier cannot start with a digit, so such text is handed to ToType as a string
      // instead of being searched among the names.
      if (StartsWithDigit(AText)) {
        Ok = TValue::From<std::string>(std::string(AText)).ToType(AType, R);
      } else {
        Int64 V = GetEnumValue(AType, AText);
        // GetEnumValue answers an unknown name with a negative number, which ends in the exception
        // below rather than in a value.
        Ok = V >= 0;
        if (Ok) R = TValue::FromOrdinal(AType, V);
      }
      if (!Ok)
        throw Exception(Format("Failed to convert the value \"%s\" to a value of type %s!", std::string(AText),
                               AType->Name()));
      return R;
    }
    case qtkSet: {
      Int64 Bits;
      if (StartsWithDigit(AText)) {
        try {
          // A number is the set's bit mask: "5" has bits 0 and 2 set and so holds the elements
          // with ordinals 0 and 2.
          Bits = StrToInt(AText);
        } catch (const Exception&) {
          // Text that begins with a digit but does not parse as an Integer gets a second chance as
          // a list of elements.
          Bits = static_cast<Int64>(StringToSet(AType, AText));
        }
      } else {
        Bits = static_cast<Int64>(StringToSet(AType, AText));
      }
      return TValue::FromOrdinal(AType, Bits);
    }
    // The target gives no hint of the wanted type, so the Variant always holds the decoded text as
    // a string, even for "12".
    case qtkVariant: return TValue::From<Variant>(QvXMLToVariant(AText, varUString));
    default: throw Unsupported();
  }
}

// The name only selects the type info; the conversion follows the rules of the overload above.
TValue QvXMLToValue(std::string_view AText, std::string_view ATypeName) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(ATypeName, tnkTypeName, true, mtkNone);
  return QvXMLToValue(AText, T->TypeInfo());
}

// Characters and strings are encoded, Variants take the path of QvVariantToXML, and structured
// values are left to the serializer. The remaining kinds use the value's own text form, with no
// encoding added.
std::string QvValToXML(const TValue& AValue) {
  switch (AValue.Kind()) {
    case tkEnumeration: {
      PTypeInfo T = AValue.TypeInfo();
      const Int64 V = AValue.AsOrdinal();
      // An ordinal outside the type's range has no name, so the name of the lowest value is
      // written in its place. Reading that text back gives the lowest value and not the original
      // ordinal.
      if (V >= T->MinValue && V <= T->MaxValue) return AValue.ToString();
      return GetEnumName(T, T->MinValue);
    }
    case tkChar:
    case tkString:
    case tkWChar:
    case tkLString:
    case tkWString:
    case tkUString: return QvStrToXML(AValue.AsString(), true, true);
    case tkVariant: return QvVariantToXML(AValue.AsVariant());
    case tkClass:
    case tkArray:
    case tkRecord:
    case tkDynArray: return std::string(QvSerialize(sfXML, AValue));
    default: return AValue.ToString();
  }
}

}  // namespace qv
