// XML Schema lexical forms of integers, floats and Booleans.
#include "Components/xml/text/uQvXMLUtils.h"

#include "Components/common/uQvTypes.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace qv {

namespace {

// ReadIntDef, ReadIntVariant and their helpers receive one of these from the public reader that
// called them. Int64 and UInt64 share the integer message. The text readers for floats pass none,
// so the Single, Double and Extended messages come from the Variant readers alone.
constexpr std::string_view cShortIntMsg = "The given value is not a valid shortint value!";
constexpr std::string_view cSmallIntMsg = "The given value is not a valid smallint value!";
constexpr std::string_view cIntegerMsg = "The given value is not a valid integer value!";
constexpr std::string_view cByteMsg = "The given value is not a valid Byte value!";
constexpr std::string_view cWordMsg = "The given value is not a valid Word value!";
constexpr std::string_view cLongWordMsg = "The given value is not a valid LongWord value!";
constexpr std::string_view cSingleMsg = "The given value is not a valid Single value!";
constexpr std::string_view cDoubleMsg = "The given value is not a valid Double value!";
constexpr std::string_view cExtendedMsg = "The given value is not a valid Extended value!";
constexpr std::string_view cBooleanMsg = "The given value is not a valid Boolean value!";

template <class T>
std::string IntText(T AValue) {
  // The longest results have 20 characters, such as "-9223372036854775808" or
  // "18446744073709551615", so the conversion cannot run out of room and its error code is not
  // looked at.
  char Buf[24];
  const auto R = std::to_chars(Buf, Buf + sizeof(Buf), AValue);
  return std::string(Buf, R.ptr);
}

/// A value of a narrower type: out of range raises the target's message rather than
/// keeping the low bits ("300" is no Byte).
template <class T>
T CheckRange(Int64 AValue, std::string_view AMessage) {
  // Both limits are widened to Int64 before comparing, so T has to be a type whose whole range
  // fits in Int64. UInt64 does not qualify: its maximum would turn into -1 here, which is why
  // VariantInt and ReadIntVariant branch off for it first.
  if (AValue < static_cast<Int64>(std::numeric_limits<T>::min()) ||
      AValue > static_cast<Int64>(std::numeric_limits<T>::max()))
    throw EConvertError(std::string(AMessage));
  return static_cast<T>(AValue);
}

// Text parses without the empty-text rule (the Variant readers use these as they are).
template <class T>
T ParseNarrow(std::string_view AText, std::string_view AMessage) {
  // AMessage reports a number outside T's range; text that is no number at all fails inside
  // StrToInt or StrToInt64 with whatever error those raise. LongWord parses through StrToInt64
  // because its upper half, up to 4294967295, does not fit an Integer.
  if constexpr (sizeof(T) < 4) return CheckRange<T>(StrToInt(AText), AMessage);
  else if constexpr (std::is_same_v<T, Integer>) return StrToInt(AText);
  else if constexpr (std::is_same_v<T, LongWord>) return CheckRange<T>(StrToInt64(AText), AMessage);
  else return StrToInt64(AText);
}

// Accepts both signed and unsigned spellings of the same 64 bits: "-1" and "18446744073709551615"
// give the same value. The blank skipping serves to find the sign; the parser still receives the
// whole text.
UInt64 ParseUInt64(std::string_view AText) {
  const std::size_t P = AText.find_first_not_of(" \t\r\n");
  // Negative text is what older writers produced for values from 2^63 up.
  if (P != std::string_view::npos && AText[P] == '-') return static_cast<UInt64>(StrToInt64(AText));
  return StrToUInt64(AText);
}

// Empty text counts as 0 instead of being an error. Text made of blanks is not empty and goes on
// to the parser.
template <class T>
T ReadInt(std::string_view AText, std::string_view AMessage) {
  if (AText.empty()) return 0;
  return ParseNarrow<T>(AText, AMessage);
}

// ADefault stands in for text that fails to parse or is out of range, not for empty text, which
// gives 0 as in ReadInt. For a Byte with default 7: "" gives 0, "300" gives 7 and "12" gives 12.
template <class T>
T ReadIntDef(std::string_view AText, T ADefault, std::string_view AMessage) noexcept {
  if (AText.empty()) return 0;
  try {
    return ParseNarrow<T>(AText, AMessage);
  } catch (...) {
    // Everything has to be caught here, since an exception leaving a noexcept function ends the
    // program.
    return ADefault;
  }
}

/// The integer Variant's value in the target's range.
template <class T>
T VariantInt(const Variant& AValue, std::string_view AMessage) {
  // A varUInt64 keeps its 64 bits in the signed raw field, so they are turned back into unsigned
  // before being judged.
  if (AValue.VType() == varUInt64) {
    const auto U = static_cast<UInt64>(AValue.RawInt64());
    if constexpr (std::is_same_v<T, UInt64>) return U;
    // Without this check 18446744073709551615 would be seen as -1 below and pass as a valid
    // ShortInt or Int64.
    if (U > static_cast<UInt64>(std::numeric_limits<Int64>::max())) throw EConvertError(std::string(AMessage));
  }
  const Int64 V = AValue.RawInt64();
  // A negative value wraps to the upper half of UInt64, so -1 becomes 18446744073709551615, in
  // line with what ParseUInt64 does with "-1".
  if constexpr (std::is_same_v<T, UInt64>) return static_cast<UInt64>(V);
  else if constexpr (std::is_same_v<T, Int64>) return V;
  else return CheckRange<T>(V, AMessage);
}

// ADefault is for a null Variant alone; a value that cannot be converted raises. An empty string
// is not null, and it goes to the parser without the rule that makes it 0 in ReadInt.
template <class T>
T ReadIntVariant(const Variant& AValue, T ADefault, std::string_view AMessage) {
  if (VarIsNull(AValue)) return ADefault;
  switch (TQvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger: return VariantInt<T>(AValue, AMessage);
    case mtkString:
      // UInt64 needs its own parser, as ParseNarrow would send it through StrToInt64 and lose the
      // values from 2^63 up.
      if constexpr (std::is_same_v<T, UInt64>) return ParseUInt64(AValue.StrRef());
      else return ParseNarrow<T>(AValue.StrRef(), AMessage);
    case mtkBoolean: return AValue.AsBoolean() ? 1 : 0;
    // Floats and dates end up here too: even 2.0 is refused rather than rounded or cut to an
    // integer.
    default: throw EConvertError(std::string(AMessage));
  }
}

// Follows the same null rule as ReadIntVariant, but Booleans are refused. ADateAllowed decides
// whether a date may pass as its number; QvXMLToSingle turns that off, while the Double and
// Extended readers turn it on.
template <class T>
T ReadFloatVariant(const Variant& AValue, T ADefault, bool ADateAllowed, std::string_view AMessage) {
  if (VarIsNull(AValue)) return ADefault;
  switch (TQvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger:
      // Going through UInt64 keeps values from 2^63 up positive; the signed raw field would make
      // them negative floats.
      if (AValue.VType() == varUInt64) return static_cast<T>(static_cast<UInt64>(AValue.RawInt64()));
      return static_cast<T>(AValue.RawInt64());
    case mtkFloat: return static_cast<T>(AValue.AsDouble());
    case mtkString: return static_cast<T>(StrToFloat(AValue.StrRef()));
    case mtkDateTime:
      if (ADateAllowed) return static_cast<T>(AValue.AsDouble());
      [[fallthrough]];
    default: throw EConvertError(std::string(AMessage));
  }
}

// Letter case is ignored but blanks are not trimmed, so "TRUE" is true and " true" is false. Text
// that matches neither form is false, never an error.
bool TextIsTrue(std::string_view AText) noexcept { return AText == "1" || SameText(AText, "true"); }

}  // namespace

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------
std::string QvShortIntToXML(ShortInt AValue) { return IntText(static_cast<int>(AValue)); }
std::string QvSmallIntToXML(SmallInt AValue) { return IntText(static_cast<int>(AValue)); }
std::string QvLongIntToXML(LongInt AValue) { return IntText(AValue); }
std::string QvIntToXML(Integer AValue) { return IntText(AValue); }
std::string QvInt64ToXML(Int64 AValue) { return IntText(AValue); }
std::string QvByteToXML(Byte AValue) { return IntText(static_cast<unsigned>(AValue)); }
std::string QvWordToXML(Word AValue) { return IntText(static_cast<unsigned>(AValue)); }
std::string QvLongWordToXML(LongWord AValue) { return IntText(AValue); }
std::string QvCardinalToXML(Cardinal AValue) { return IntText(AValue); }
// Unsigned on purpose: xs:unsignedLong has no negative values.
std::string QvUInt64ToXML(UInt64 AValue) { return IntText(AValue); }

std::string QvDoubleToXML(Double AValue) {
  // Both special cases have to leave before the conversion below: to_chars writes them as "nan"
  // and "inf", which hold no 'e', and the loops that look for the exponent would run past the end
  // of the text.
  if (std::isnan(AValue)) return "NAN";
  if (std::isinf(AValue)) return AValue < 0 ? "-INF" : "INF";
  // 15 significant digits, then placed by the general-format rule. The shortest form that
  // reads back is tried first: when it has at most 15 digits it is the 15-digit rounding
  // too, and it is far cheaper than the fixed-precision conversion (95 against 308 ns per
  // value in bench/BenchXMLUtils.cpp).
  char Buf[40];
  // The scientific form always has one digit before the point, so the digits and the exponent can
  // be picked apart below and placed anew. 1500 arrives as "1.5e+03".
  const char* End = std::to_chars(Buf, Buf + sizeof(Buf), AValue, std::chars_format::scientific).ptr;
  const char* P = Buf;
  const bool Negative = *P == '-';
  if (Negative) ++P;
  // Counts the characters between the sign and the 'e', the point included.
  const auto MantissaLength = [P] {
    const char* E = P;
    while (*E != 'e') ++E;
    return E - P;
  };
  // 0.1 + 0.2 has the shortest form 3.0000000000000004e-01 with 17 digits. Redone with 14 decimals
  // it is 3.00000000000000e-01, and once the trailing zeros are dropped the result is "0.3".
  if (MantissaLength() > 16)  // more than 15 digits and the point
    End = std::to_chars(Buf, Buf + sizeof(Buf), AValue, std::chars_format::scientific, 14).ptr;
  // The step above leaves at most 15 digits, so this array cannot overflow. Its zeros at the end
  // are trimmed, but one digit stays so that zero itself is still "0".
  char Digits[16];
  int NDigits = 0;
  const char* E = P;
  for (; *E != 'e'; ++E)
    if (*E != '.') Digits[NDigits++] = *E;
  while (NDigits > 1 && Digits[NDigits - 1] == '0') --NDigits;
  int Exp = 0;
  // from_chars accepts a minus sign but no plus sign, so the '+' of a positive exponent is stepped
  // over.
  std::from_chars(E + 1 + (E[1] == '+' ? 1 : 0), End, Exp);
  char Out[48];
  char* O = Out;
  if (Negative) *O++ = '-';
  // Zero gets its own branch; a negative zero keeps the sign already written and comes out as
  // "-0".
  if (NDigits == 1 && Digits[0] == '0') {
    *O++ = '0';
  } else if (Exp < -5 || Exp >= 15) {
    *O++ = Digits[0];
    // A single digit gets no point: 1e15 is written "1E15", while 1.5e15 is "1.5E15".
    if (NDigits > 1) {
      *O++ = '.';
      for (int I = 1; I < NDigits; ++I) *O++ = Digits[I];
    }
    *O++ = 'E';
    O = std::to_chars(O, Out + sizeof(Out), Exp).ptr;
  } else if (Exp < 0) {
    *O++ = '0';
    *O++ = '.';
    // 0.00125 has the digits 125 and exponent -3, so two zeros follow the point. The smallest
    // exponent that gets here is -5, which puts in four zeros.
    for (int I = 0; I < -Exp - 1; ++I) *O++ = '0';
    for (int I = 0; I < NDigits; ++I) *O++ = Digits[I];
  } else {
    // 1500 has the digits 15 and exponent 3, so IntDigits is 4 and two zeros are padded on. 12.5
    // has the digits 125 and exponent 1, so the point goes after the second digit.
    const int IntDigits = Exp + 1;
    for (int I = 0; I < IntDigits; ++I) *O++ = I < NDigits ? Digits[I] : '0';
    if (NDigits > IntDigits) {
      *O++ = '.';
      for (int I = IntDigits; I < NDigits; ++I) *O++ = Digits[I];
    }
  }
  return std::string(Out, O);
}

// Extended shares the Double writer and with it the limit of 15 significant digits.
std::string QvExtToXML(Extended AValue) { return QvDoubleToXML(AValue); }
std::string QvBoolToXML(Boolean AValue) { return AValue ? "true" : "false"; }

// ---------------------------------------------------------------------------
// Text readers
// ---------------------------------------------------------------------------
ShortInt QvXMLToShortint(std::string_view AText) { return ReadInt<ShortInt>(AText, cShortIntMsg); }
SmallInt QvXMLToSmallint(std::string_view AText) { return ReadInt<SmallInt>(AText, cSmallIntMsg); }
Integer QvXMLToInt(std::string_view AText) { return ReadInt<Integer>(AText, cIntegerMsg); }
Int64 QvXMLToInt64(std::string_view AText) { return ReadInt<Int64>(AText, cIntegerMsg); }
Byte QvXMLToByte(std::string_view AText) { return ReadInt<Byte>(AText, cByteMsg); }
Word QvXMLToWord(std::string_view AText) { return ReadInt<Word>(AText, cWordMsg); }
LongWord QvXMLToLongword(std::string_view AText) { return ReadInt<LongWord>(AText, cLongWordMsg); }
// Has the same empty-text rule as ReadInt, written out because ParseUInt64 takes the place of
// ParseNarrow.
UInt64 QvXMLToUInt64(std::string_view AText) { return AText.empty() ? 0 : ParseUInt64(AText); }

Single QvXMLToSingle(std::string_view AText) {
  return AText.empty() ? 0.0f : static_cast<Single>(StrToFloat(AText));
}
Double QvXMLToDouble(std::string_view AText) { return AText.empty() ? 0.0 : StrToFloat(AText); }
Extended QvXMLToExtended(std::string_view AText) { return QvXMLToDouble(AText); }

ShortInt QvXMLToShortintDef(std::string_view AText, ShortInt ADefault) noexcept {
  return ReadIntDef<ShortInt>(AText, ADefault, cShortIntMsg);
}
SmallInt QvXMLToSmallintDef(std::string_view AText, SmallInt ADefault) noexcept {
  return ReadIntDef<SmallInt>(AText, ADefault, cSmallIntMsg);
}
Integer QvXMLToIntDef(std::string_view AText, Integer ADefault) noexcept {
  return ReadIntDef<Integer>(AText, ADefault, cIntegerMsg);
}
Int64 QvXMLToInt64Def(std::string_view AText, Int64 ADefault) noexcept {
  return ReadIntDef<Int64>(AText, ADefault, cIntegerMsg);
}
Byte QvXMLToByteDef(std::string_view AText, Byte ADefault) noexcept {
  return ReadIntDef<Byte>(AText, ADefault, cByteMsg);
}
Word QvXMLToWordDef(std::string_view AText, Word ADefault) noexcept {
  return ReadIntDef<Word>(AText, ADefault, cWordMsg);
}
LongWord QvXMLToLongwordDef(std::string_view AText, LongWord ADefault) noexcept {
  return ReadIntDef<LongWord>(AText, ADefault, cLongWordMsg);
}
// Repeats ReadIntDef around ParseUInt64, with the same outcome: 0 for empty text, ADefault for
// text that fails.
UInt64 QvXMLToUInt64Def(std::string_view AText, UInt64 ADefault) noexcept {
  if (AText.empty()) return 0;
  try {
    return ParseUInt64(AText);
  } catch (...) {
    return ADefault;
  }
}

Single QvXMLToSingleDef(std::string_view AText, Single ADefault) noexcept {
  if (AText.empty()) return 0.0f;
  // V is read only after TryStrToFloat reports success, so it needs no starting value.
  double V;
  return TryStrToFloat(AText, V) ? static_cast<Single>(V) : ADefault;
}
Double QvXMLToDoubleDef(std::string_view AText, Double ADefault) noexcept {
  if (AText.empty()) return 0.0;
  double V;
  return TryStrToFloat(AText, V) ? V : ADefault;
}
Extended QvXMLToExtendedDef(std::string_view AText, Extended ADefault) noexcept {
  return QvXMLToDoubleDef(AText, ADefault);
}

// Cannot fail and takes no default: text that is not recognised, empty text included, is simply
// false.
Boolean QvXMLToBool(std::string_view AText) noexcept { return TextIsTrue(AText); }

// ---------------------------------------------------------------------------
// Variant readers
// ---------------------------------------------------------------------------
ShortInt QvXMLToShortint(const Variant& AValue, ShortInt ADefault) {
  return ReadIntVariant<ShortInt>(AValue, ADefault, cShortIntMsg);
}
SmallInt QvXMLToSmallint(const Variant& AValue, SmallInt ADefault) {
  return ReadIntVariant<SmallInt>(AValue, ADefault, cSmallIntMsg);
}
Integer QvXMLToInt(const Variant& AValue, Integer ADefault) {
  return ReadIntVariant<Integer>(AValue, ADefault, cIntegerMsg);
}
Int64 QvXMLToInt64(const Variant& AValue, Int64 ADefault) {
  return ReadIntVariant<Int64>(AValue, ADefault, cIntegerMsg);
}
Byte QvXMLToByte(const Variant& AValue, Byte ADefault) {
  return ReadIntVariant<Byte>(AValue, ADefault, cByteMsg);
}
Word QvXMLToWord(const Variant& AValue, Word ADefault) {
  return ReadIntVariant<Word>(AValue, ADefault, cWordMsg);
}
LongWord QvXMLToLongword(const Variant& AValue, LongWord ADefault) {
  return ReadIntVariant<LongWord>(AValue, ADefault, cLongWordMsg);
}
UInt64 QvXMLToUInt64(const Variant& AValue, UInt64 ADefault) {
  return ReadIntVariant<UInt64>(AValue, ADefault, cIntegerMsg);
}
Single QvXMLToSingle(const Variant& AValue, Single ADefault) {
  return ReadFloatVariant<Single>(AValue, ADefault, false, cSingleMsg);
}
Double QvXMLToDouble(const Variant& AValue, Double ADefault) {
  return ReadFloatVariant<Double>(AValue, ADefault, true, cDoubleMsg);
}
Extended QvXMLToExtended(const Variant& AValue, Extended ADefault) {
  return ReadFloatVariant<Extended>(AValue, ADefault, true, cExtendedMsg);
}

// Integers and text follow different rules: the integer 2 is true because it is not zero, whereas
// the text "2" is false. Floats and dates raise.
Boolean QvXMLToBool(const Variant& AValue, Boolean ADefault) {
  if (VarIsNull(AValue)) return ADefault;
  switch (TQvTypes::VarMainTypeKind(AValue)) {
    case mtkInteger: return AValue.RawInt64() != 0;
    case mtkString: return TextIsTrue(AValue.StrRef());
    case mtkBoolean: return AValue.AsBoolean();
    default: throw EConvertError(std::string(cBooleanMsg));
  }
}

}  // namespace qv
