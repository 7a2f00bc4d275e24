// Value conversions of the XML layer: escaping and entity decoding of text, the XML
// Schema lexical forms of numbers, Booleans, dates, times and durations, and the
// exception classes of the SAX layer.
//
// Text is UTF-8. Numbers are written and read with "." whatever the locale. No routine
// keeps state; all may run on any thread.
#pragma once

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvObjects.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <string>
#include <string_view>

namespace qv {

class TQvStringStream;

// ---------------------------------------------------------------------------
// SAX exceptions (no routine of this unit raises them)
// ---------------------------------------------------------------------------
class EQvSAXException : public EQvException {
public:
  using EQvException::EQvException;
};
class EQvSAXNotRecognizedException : public EQvSAXException {
public:
  using EQvSAXException::EQvSAXException;
};
class EQvSAXNotSupportedException : public EQvSAXException {
public:
  using EQvSAXException::EQvSAXException;
};

/// How dates and times are written and read; each maps to a TQvTimeZoneFormat
/// (xdtfLocal to tzfNone, xdtfUTC to tzfUTC, xdtfTimezone to tzfOffset).
enum TQvXMLDateTimeFormat { xdtfLocal = 0, xdtfUTC = 1, xdtfTimezone = 2 };

// ---------------------------------------------------------------------------
// Escaping and entity decoding
// ---------------------------------------------------------------------------
/// Text that may stand between tags or in an attribute value: "&", "<" and ">" always
/// become "&amp;", "&lt;", "&gt;"; "'" becomes "&apos;" with AEscapeApos, '"' "&quot;"
/// with AEscapeQuote; U+0001..U+001F become "&#n;" (decimal); U+0000 is dropped.
/// Everything else (non-ASCII included) is copied. Text without any such character comes
/// back as it is (one block copy; none for the rvalue form).
[[nodiscard]] std::string QvStrToXML(std::string_view AText, bool AEscapeApos, bool AEscapeQuote);
[[nodiscard]] std::string QvStrToXML(const std::string& AText, bool AEscapeApos, bool AEscapeQuote);
[[nodiscard]] std::string QvStrToXML(std::string&& AText, bool AEscapeApos, bool AEscapeQuote);
[[nodiscard]] std::string QvStrToXML(const char* AText, bool AEscapeApos, bool AEscapeQuote);
/// The text form appended to AOut (writers that build their output in one buffer).
void QvAppendStrToXML(std::string& AOut, std::string_view AText, bool AEscapeApos, bool AEscapeQuote);
/// The single-byte form: as the text form, but a NUL byte is copied unchanged.
[[nodiscard]] AnsiString QvStrToXML(const AnsiString& AText, bool AEscapeApos, bool AEscapeQuote);
/// The buffer form: escapes ACount bytes of UTF-8 at AChars as the single-byte form does
/// (NUL copied) and appends the result to ATarget (converted to its code page) at its
/// position; the stream is neither cleared nor rewound. Writes nothing for ACount <= 0.
void QvStrToXML(const char* AChars, Integer ACount, TQvStringStream* ATarget, bool AEscapeApos,
                bool AEscapeQuote);

/// Plain text of escaped text: character references ("&#65;", "&#x41;", "&#X41;") and
/// the 253 entity names (the HTML 4 set plus "apos", case-sensitive) are decoded; every
/// other "&..." (unterminated, ended by a space, unknown or longer than 8 characters)
/// is copied unchanged. References to U+0000, surrogates or values above U+10FFFF give
/// U+FFFD. Raises EConvertError "'<digits>' is not a valid integer value" when the
/// digits of a character reference do not parse.
[[nodiscard]] std::string QvXMLToStr(std::string_view AText);
[[nodiscard]] std::string QvXMLToStr(const std::string& AText);
[[nodiscard]] std::string QvXMLToStr(std::string&& AText);
[[nodiscard]] std::string QvXMLToStr(const char* AText);
/// The single-byte form: character references as above (appended in the system ANSI
/// code page); a name is decoded by its first letter, either case: "a" gives "&" when
/// the second letter is "m", else "'"; "g" ">"; "l" "<"; "q" '"'; other names stay.
[[nodiscard]] AnsiString QvXMLToStr(const AnsiString& AText);
/// Appends escaped text to AOut in a form that strict XML readers accept and that
/// decodes to the same text: an "&" that begins no reference QvXMLToStr decodes (a
/// character reference of digits, or a known entity name) becomes "&amp;"; with
/// AExpandNamed every named reference beyond XML's own five ("&nbsp;", "&eacute;")
/// becomes its character, for processors that know no other names.
void QvXMLAppendWellFormed(std::string& AOut, std::string_view AText, bool AExpandNamed);

// ---------------------------------------------------------------------------
// Numbers and Booleans
// ---------------------------------------------------------------------------
/// Decimal text, "-" before negatives, no leading zeros.
[[nodiscard]] std::string QvShortIntToXML(ShortInt AValue);
[[nodiscard]] std::string QvSmallIntToXML(SmallInt AValue);
[[nodiscard]] std::string QvLongIntToXML(LongInt AValue);
[[nodiscard]] std::string QvIntToXML(Integer AValue);
[[nodiscard]] std::string QvInt64ToXML(Int64 AValue);
[[nodiscard]] std::string QvByteToXML(Byte AValue);
[[nodiscard]] std::string QvWordToXML(Word AValue);
[[nodiscard]] std::string QvLongWordToXML(LongWord AValue);
[[nodiscard]] std::string QvCardinalToXML(Cardinal AValue);
/// Unsigned decimal ("18446744073709551615" for the largest value).
[[nodiscard]] std::string QvUInt64ToXML(UInt64 AValue);
/// 15 significant digits, trailing zeros dropped; fixed notation for magnitudes from
/// 0.00001 with at most 15 integer digits ("0.5", "1.5"), else "1E20", "1E-6"; "NAN",
/// "INF", "-INF" for the special values.
[[nodiscard]] std::string QvDoubleToXML(Double AValue);
[[nodiscard]] std::string QvExtToXML(Extended AValue);
/// "true" or "false".
[[nodiscard]] std::string QvBoolToXML(Boolean AValue);

// Text readers. An empty text gives 0 (also in the Def forms). Text that is no decimal
// integer raises EConvertError "'<text>' is not a valid integer value"; a value outside
// the target's range raises EConvertError with the target's message ("The given value is
// not a valid Byte value!", ...). The Def forms return ADefault instead of raising.
[[nodiscard]] ShortInt QvXMLToShortint(std::string_view AText);
[[nodiscard]] SmallInt QvXMLToSmallint(std::string_view AText);
[[nodiscard]] Integer QvXMLToInt(std::string_view AText);
[[nodiscard]] Int64 QvXMLToInt64(std::string_view AText);
[[nodiscard]] Byte QvXMLToByte(std::string_view AText);
[[nodiscard]] Word QvXMLToWord(std::string_view AText);
[[nodiscard]] LongWord QvXMLToLongword(std::string_view AText);
/// Reads unsigned decimal up to 2^64 - 1, and negative 64-bit text bit for bit ("-1"
/// gives the largest value).
[[nodiscard]] UInt64 QvXMLToUInt64(std::string_view AText);
/// Float text with "."; raises EConvertError "'<text>' is not a valid floating point
/// value". Single is the Double result rounded to single precision.
[[nodiscard]] Single QvXMLToSingle(std::string_view AText);
[[nodiscard]] Double QvXMLToDouble(std::string_view AText);
[[nodiscard]] Extended QvXMLToExtended(std::string_view AText);

[[nodiscard]] ShortInt QvXMLToShortintDef(std::string_view AText, ShortInt ADefault) noexcept;
[[nodiscard]] SmallInt QvXMLToSmallintDef(std::string_view AText, SmallInt ADefault) noexcept;
[[nodiscard]] Integer QvXMLToIntDef(std::string_view AText, Integer ADefault) noexcept;
[[nodiscard]] Int64 QvXMLToInt64Def(std::string_view AText, Int64 ADefault) noexcept;
[[nodiscard]] Byte QvXMLToByteDef(std::string_view AText, Byte ADefault) noexcept;
[[nodiscard]] Word QvXMLToWordDef(std::string_view AText, Word ADefault) noexcept;
[[nodiscard]] LongWord QvXMLToLongwordDef(std::string_view AText, LongWord ADefault) noexcept;
[[nodiscard]] UInt64 QvXMLToUInt64Def(std::string_view AText, UInt64 ADefault) noexcept;
[[nodiscard]] Single QvXMLToSingleDef(std::string_view AText, Single ADefault) noexcept;
[[nodiscard]] Double QvXMLToDoubleDef(std::string_view AText, Double ADefault) noexcept;
[[nodiscard]] Extended QvXMLToExtendedDef(std::string_view AText, Extended ADefault) noexcept;

/// True when the text is exactly "1" or "true" in any letter case; never raises.
[[nodiscard]] Boolean QvXMLToBool(std::string_view AText) noexcept;

// Variant readers: Null gives ADefault. Integer Variants give their value (raising the
// target's message when it does not fit), strings are read as the text forms read them
// but an empty string raises EConvertError, Booleans give 1 or 0; floats and date-times
// give the value for the float targets (date-times only for Double and Extended). Every
// other kind raises EConvertError with the target's message ("The given value is not a
// valid integer value!", "... Single value!", ...).
[[nodiscard]] ShortInt QvXMLToShortint(const Variant& AValue, ShortInt ADefault);
[[nodiscard]] SmallInt QvXMLToSmallint(const Variant& AValue, SmallInt ADefault);
[[nodiscard]] Integer QvXMLToInt(const Variant& AValue, Integer ADefault);
[[nodiscard]] Int64 QvXMLToInt64(const Variant& AValue, Int64 ADefault);
[[nodiscard]] Byte QvXMLToByte(const Variant& AValue, Byte ADefault);
[[nodiscard]] Word QvXMLToWord(const Variant& AValue, Word ADefault);
[[nodiscard]] LongWord QvXMLToLongword(const Variant& AValue, LongWord ADefault);
[[nodiscard]] UInt64 QvXMLToUInt64(const Variant& AValue, UInt64 ADefault);
[[nodiscard]] Single QvXMLToSingle(const Variant& AValue, Single ADefault);
[[nodiscard]] Double QvXMLToDouble(const Variant& AValue, Double ADefault);
[[nodiscard]] Extended QvXMLToExtended(const Variant& AValue, Extended ADefault);
/// Integers: non-zero is true; strings as the text form; Booleans as they are.
[[nodiscard]] Boolean QvXMLToBool(const Variant& AValue, Boolean ADefault);

// ---------------------------------------------------------------------------
// Dates, times and durations
// ---------------------------------------------------------------------------
/// "YYYY-MM-DD"; tzfOffset appends the local zone's offset "+hh:mm" at that moment;
/// tzfUTC converts the value from local time to UTC and appends "Z".
[[nodiscard]] std::string QvDateToXML(TDateTime AValue, TQvTimeZoneFormat AFormat);
[[nodiscard]] std::string QvDateToXML(TDateTime AValue, TQvXMLDateTimeFormat AFormat);
/// "hh:mm:ss.mmm", with "+hh:mm" or (converted to UTC) "Z" as for QvDateToXML.
[[nodiscard]] std::string QvTimeToXML(TDateTime AValue, TQvTimeZoneFormat AFormat);
[[nodiscard]] std::string QvTimeToXML(TDateTime AValue, TQvXMLDateTimeFormat AFormat);
/// "YYYY-MM-DDThh:mm:ss.mmm", "...mmm+hh:mm", or in UTC "YYYY-MM-DDThh:mm:ssZ".
[[nodiscard]] std::string QvDateTimeToXML(TDateTime AValue, TQvTimeZoneFormat AFormat);
[[nodiscard]] std::string QvDateTimeToXML(TDateTime AValue, TQvXMLDateTimeFormat AFormat);

// Text readers: an empty text and "0" give 0. Invalid text raises EConvertError. The
// zone format says how a zone in the text is treated: tzfNone gives local time (a zone
// in the text converts to it); tzfOffset the same but requires a zone; tzfUTC gives UTC
// and requires a zone. A missing required zone raises Exception "The XMLDateTime value
// did not contain timezone information!". The Def forms return ADefault on any failure.
/// The date part (a zone is ignored).
[[nodiscard]] TDateTime QvXMLToDate(std::string_view AText);
[[nodiscard]] TDateTime QvXMLToDateDef(std::string_view AText, TDateTime ADefault) noexcept;
/// The time of day.
[[nodiscard]] TDateTime QvXMLToTime(std::string_view AText, TQvTimeZoneFormat AFormat);
[[nodiscard]] TDateTime QvXMLToTime(std::string_view AText, TQvXMLDateTimeFormat AFormat);
[[nodiscard]] TDateTime QvXMLToTimeDef(std::string_view AText, TDateTime ADefault,
                                       TQvTimeZoneFormat AFormat) noexcept;
[[nodiscard]] TDateTime QvXMLToTimeDef(std::string_view AText, TDateTime ADefault,
                                       TQvXMLDateTimeFormat AFormat) noexcept;
[[nodiscard]] TDateTime QvXMLToDateTime(std::string_view AText, TQvTimeZoneFormat AFormat);
[[nodiscard]] TDateTime QvXMLToDateTime(std::string_view AText, TQvXMLDateTimeFormat AFormat);
[[nodiscard]] TDateTime QvXMLToDateTimeDef(std::string_view AText, TDateTime ADefault,
                                           TQvTimeZoneFormat AFormat) noexcept;
[[nodiscard]] TDateTime QvXMLToDateTimeDef(std::string_view AText, TDateTime ADefault,
                                           TQvXMLDateTimeFormat AFormat) noexcept;

// Variant readers: Null gives ADefault; integers, floats and date-times give their serial
// number unchanged; strings are read by the text forms; other kinds raise EConvertError
// "The given value is not a valid Date value!" (Time, DateTime).
[[nodiscard]] TDateTime QvXMLToDate(const Variant& AValue, TDateTime ADefault);
[[nodiscard]] TDateTime QvXMLToTime(const Variant& AValue, TDateTime ADefault, TQvTimeZoneFormat AFormat);
[[nodiscard]] TDateTime QvXMLToTime(const Variant& AValue, TDateTime ADefault, TQvXMLDateTimeFormat AFormat);
[[nodiscard]] TDateTime QvXMLToDateTime(const Variant& AValue, TDateTime ADefault,
                                        TQvTimeZoneFormat AFormat);
[[nodiscard]] TDateTime QvXMLToDateTime(const Variant& AValue, TDateTime ADefault,
                                        TQvXMLDateTimeFormat AFormat);

/// The parts of the text as QvDecodeISODateTime gives them (raises as it does).
[[nodiscard]] TQvDateTimeParts QvDecodeXMLDateTime(std::string_view AText);
/// xdtfTimezone for a numeric offset, xdtfUTC for "Z", else xdtfLocal.
[[nodiscard]] TQvXMLDateTimeFormat QvXMLDateTimeFormat(const TQvDateTimeParts& AParts) noexcept;

/// "P1Y2M1DT1H1M1.5S", "-P..." for negative durations, "P0Y" for zero.
[[nodiscard]] std::string QvDurationToXML(const TQvDuration& AValue);
/// Reads xs:duration text. Raises Exception "QvXMLToDuration; An empty string cannot be
/// converted to a xs:duration!", "QvXMLToDuration; A duration must start with a "P"!"
/// and "QvXMLToDuration; The provided argument (<text>) is not a valid duration!";
/// EConvertError for a number that is no integer.
[[nodiscard]] TQvDuration QvXMLToDuration(std::string_view AText);

}  // namespace qv
