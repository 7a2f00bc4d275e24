/*
 * Backs the header's templates with the parts that need no template parameter: raising errors,
 * converting numbers to and from XML text, and checking the digit facets of floats. The integer
 * records pass their values through here as a 64-bit pattern plus a kind or signedness flag, so
 * one routine serves each width. Floats arrive as Double, and their text is the common basis for
 * output, pattern matching and digit counting. The binary encodings and the duration record
 * convert between text and bytes or values, with streams read from their current position.
 */
#include "Components/xml/text/uQvXSTypes.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/RegularExpressions.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

namespace qv {

namespace detail {

// The numbers must stay in step with the literals passed by the CheckLimits methods and
// XsCheckDigits; any number outside 1 to 6 ends in the fraction digits message.
void XsRaiseFacet(int AFacet) {
  switch (AFacet) {
    case 1: throw EArgumentOutOfRangeException("The specified value is smaller than, or equal to, the minimal value!");
    case 2: throw EArgumentOutOfRangeException("The specified value is greater than, or equal to, the maximal value!");
    case 3: throw EArgumentOutOfRangeException("The specified value is smaller than the minimal value!");
    case 4: throw EArgumentOutOfRangeException("The specified value is greater than the maximal value!");
    case 5: throw EArgumentOutOfRangeException("The specified value does not match the specified pattern!");
    case 6:
      throw EArgumentOutOfRangeException(
          "The value contains more digits than the maximum amount of allowed digits!");
    default:
      throw EArgumentOutOfRangeException(
          "The value contains more digits than the maximum amount of allowed fraction digits!");
  }
}

// A match anywhere is enough: the pattern 5 accepts 152, so a facet meant for the whole value
// needs its own ^ and $.
bool XsMatches(std::string_view AText, const std::string& APattern) { return TRegEx::IsMatch(AText, APattern); }

void XsRaiseUnsignedNegation() {
  throw ENotSupportedException("The negative operation is not allowed on unsigned integer types!");
}

void XsRaiseDivByZero() { throw EZeroDivide("Division by zero"); }

void XsRaiseNotInteger(Double AValue) {
  throw EConvertError("'" + XsFloatToStr(AValue) + "' is not a valid integer value");
}

// For unsigned kinds the Int64 is only a carrier of bits: -1 with AUnsigned set prints as
// 18446744073709551615.
std::string XsIntToStr(Int64 AValue, bool AUnsigned) {
  return AUnsigned ? QvUInt64ToXML(static_cast<UInt64>(AValue)) : QvInt64ToXML(AValue);
}

Int64 XsParseInt(std::string_view AText, int AKind) {
  switch (AKind) {
    case 1: return QvXMLToByte(AText);
    case 2: return QvXMLToWord(AText);
    case 3: return QvXMLToLongword(AText);
    // The upper half of the UInt64 range comes back negative; the caller's cast to its own type
    // restores it.
    case 4: return static_cast<Int64>(QvXMLToUInt64(AText));
    case 5: return QvXMLToShortint(AText);
    case 6: return QvXMLToSmallint(AText);
    case 7: return QvXMLToInt(AText);
    default: return QvXMLToInt64(AText);
  }
}

std::string XsFloatToStr(Double AValue) { return QvDoubleToXML(AValue); }

Double XsSingleToDouble(Single AValue) noexcept {
  // The shortest text that reads back as the same Single: 12.1f stays 12.1 rather than
  // becoming 12.1000003814697 as a Double.
  if (!std::isfinite(AValue)) return AValue;
  // Neither conversion uses a terminating zero, so R.ptr marks the end of the text. The shortest
  // form of a Single fits easily in 32 characters.
  char Buf[32];
  const auto R = std::to_chars(Buf, Buf + sizeof(Buf), AValue);
  double D = AValue;
  std::from_chars(Buf, R.ptr, D);
  return D;
}

Double XsParseFloat(std::string_view AText) {
  // "," is a thousands separator: it carries no value.
  if (AText.find(',') == std::string_view::npos) return StrToFloat(AText);
  std::string S(AText);
  // Commas are dropped wherever they stand, so 1,234.5 reads as 1234.5 and 1,5 as 15.
  std::erase(S, ',');
  double V;
  // The message quotes the text as given, commas included.
  if (!TryStrToFloat(S, V)) throw EConvertError(Format("'%s' is not a valid floating point value", AText));
  return V;
}

void XsCheckDigits(Double AValue, bool AHasTotal, Integer ATotal, bool AHasFraction, Integer AFraction) {
  if (!AHasTotal && !AHasFraction) return;
  const std::string Text = XsFloatToStr(AValue);
  if (AHasTotal) {
    // Counts characters rather than digits: -12.5 has a length of 4.
    std::size_t Len = 0;
    for (char C : Text)
      if (C != '.' && C != ',') ++Len;
    if (static_cast<Int64>(Len) > ATotal) XsRaiseFacet(6);
  }
  if (AHasFraction) {
    // Digits after the point of the value's own text: value minus its truncation would
    // bring binary noise (12.1 - 12 = 0.0999999999999996) and a sign into the count.
    const std::size_t E = Text.find('E');
    const std::string_view Mantissa = std::string_view(Text).substr(0, E);
    const std::size_t Dot = Mantissa.find('.');
    Int64 Digits = Dot == std::string_view::npos ? 0 : static_cast<Int64>(Mantissa.size() - Dot - 1);
    if (E != std::string::npos) {
      int Exp = 0;
      std::from_chars(Text.data() + E + 1, Text.data() + Text.size(), Exp);
      // The exponent moves the point: 1.25E-3 has 2 - (-3) = 5 fraction digits, 1.25E1 has 1, and
      // 1.25E4 would give -2, which is raised to 0.
      Digits = std::max<Int64>(0, Digits - Exp);
    }
    if (Digits > AFraction) XsRaiseFacet(7);
  }
}

}  // namespace detail

namespace {

std::string ReadRest(TStream* AStream) {
  // A position at or past the end gives an empty result without a read.
  const Int64 Size = AStream->GetSize() - AStream->GetPosition();
  std::string Bytes(static_cast<std::size_t>(Size > 0 ? Size : 0), '\0');
  if (!Bytes.empty()) AStream->ReadBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
  return Bytes;
}

void WriteAll(TStream* AStream, const std::string& ABytes) {
  if (!ABytes.empty()) AStream->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
}

}  // namespace

void TXsBinaryStringB64Encoding::SaveBinaryData(std::string_view AText, TStream* AStream) {
  // Decoding finishes before the first write, so text that fails to decode leaves the stream
  // untouched.
  WriteAll(AStream, QvBase64Decode(AText));
}

std::string TXsBinaryStringB64Encoding::LoadBinaryData(TStream* AStream) { return QvBase64Encode(ReadRest(AStream)); }

void TXsBinaryStringHexEncoding::SaveBinaryData(std::string_view AText, TStream* AStream) {
  WriteAll(AStream, QvHexDecode(AText));
}

std::string TXsBinaryStringHexEncoding::LoadBinaryData(TStream* AStream) { return QvHexEncode(ReadRest(AStream)); }

Variant TXsDuration::ToVariant() const { return FHasValue ? Variant(ToString()) : Null(); }

std::string TXsDuration::ToString() const { return FHasValue ? QvDurationToXML(FValue) : std::string(); }

void TXsDuration::FromString(std::string_view AValue) {
  if (AValue.empty()) return Clear();
  // Parsing comes first, so a failure keeps the previous value and marker.
  SetValue(QvXMLToDuration(AValue));
}

}  // namespace qv
