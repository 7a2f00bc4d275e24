// XML Schema lexical forms of dates, times, date-times and durations.
#include "Components/xml/text/uQvXMLUtils.h"

#include "Components/common/uQvTypes.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qv {

namespace {

// Raised by ApplyZone alone, as a plain Exception and not an EConvertError, so a handler for
// EConvertError does not catch a missing zone.
constexpr std::string_view cNoTimeZone = "The XMLDateTime value did not contain timezone information!";

// The overloads taking TQvXMLDateTimeFormat pass through here, so the readers and writers below
// deal with TQvTimeZoneFormat only. Any value other than the two tested becomes tzfNone.
constexpr TQvTimeZoneFormat ZoneFormat(TQvXMLDateTimeFormat AFormat) noexcept {
  return AFormat == xdtfUTC ? tzfUTC : AFormat == xdtfTimezone ? tzfOffset : tzfNone;
}

/// AValue in decimal, left-padded with "0" to AWidth digits.
void AppendPadded(std::string& AOut, std::uint64_t AValue, int AWidth) {
  // The largest 64-bit value has 20 digits, so to_chars always has room and its error code needs
  // no check.
  char Buf[24];
  const auto R = std::to_chars(Buf, Buf + sizeof(Buf), AValue);
  const auto Len = static_cast<int>(R.ptr - Buf);
  // AWidth is a minimum and never cuts: 7 with width 3 gives "007", while 12345 with width 4 stays
  // "12345".
  if (Len < AWidth) AOut.append(static_cast<std::size_t>(AWidth - Len), '0');
  AOut.append(Buf, R.ptr);
}

void AppendDate(std::string& AOut, Word Y, Word M, Word D) {
  AppendPadded(AOut, Y, 4);
  AOut += '-';
  AppendPadded(AOut, M, 2);
  AOut += '-';
  AppendPadded(AOut, D, 2);
}

// Without AWithMS the milliseconds are cut, not rounded, so 59.999 s is written as "59" and can
// never carry into the minute.
void AppendTime(std::string& AOut, Word H, Word N, Word S, Word MS, bool AWithMS) {
  AppendPadded(AOut, H, 2);
  AOut += ':';
  AppendPadded(AOut, N, 2);
  AOut += ':';
  AppendPadded(AOut, S, 2);
  if (AWithMS) {
    AOut += '.';
    AppendPadded(AOut, MS, 3);
  }
}

// The sign travels apart from the unsigned hour and minute. An offset of minus 30 minutes
// therefore comes out as "-00:30", although its hour is 0.
void AppendOffset(std::string& AOut, TDateTime AValue) {
  bool Negative = false;
  Word H = 0, M = 0;
  QvCalcTimeZoneOffset(AValue, Negative, H, M);
  AOut += Negative ? '-' : '+';
  AppendPadded(AOut, H, 2);
  AOut += ':';
  AppendPadded(AOut, M, 2);
}

enum TPart { dpDate, dpTime, dpDateTime };

std::string WriteValue(TDateTime AValue, TQvTimeZoneFormat AFormat, TPart APart) {
  // The shift to UTC must come before decoding, because it can change the day as well as the hour:
  // local 2024-03-10 00:30 at +02:00 is written by the date form as "2024-03-09Z".
  const TDateTime Source = AFormat == tzfUTC ? QvLocalToUTC(AValue) : AValue;
  Word Y, Mo, D, H, N, S, MS;
  DecodeDateTime(Source, Y, Mo, D, H, N, S, MS);
  std::string Out;
  // The longest form with a four-digit year, "YYYY-MM-DDThh:mm:ss.mmm+hh:mm", has 29 characters,
  // so one allocation is enough.
  Out.reserve(32);
  if (APart != dpTime) AppendDate(Out, Y, Mo, D);
  if (APart == dpDateTime) Out += 'T';
  // The UTC date-time carries no milliseconds; every other time form does.
  if (APart != dpDate) AppendTime(Out, H, N, S, MS, !(APart == dpDateTime && AFormat == tzfUTC));
  // The suffix has to agree with the fields already written: "Z" follows the shifted Source, while
  // the offset form keeps the local fields and adds the offset that belongs to AValue itself.
  // tzfNone gets no suffix.
  if (AFormat == tzfUTC) Out += 'Z';
  else if (AFormat == tzfOffset) AppendOffset(Out, AValue);
  return Out;
}

// The readers test this before they decode, so these two texts give 0 even when the format
// requires a zone; the missing-zone exception is not raised for them.
inline bool IsZeroText(std::string_view AText) noexcept { return AText.empty() || AText == "0"; }

/// Applies the zone of the text by the requested format.
TDateTime ApplyZone(TDateTime AValue, const TQvDateTimeParts& AParts, TQvTimeZoneFormat AFormat) {
  if (AParts.TimeZone == tzfNone) {
    if (AFormat == tzfOffset || AFormat == tzfUTC) throw Exception(std::string(cNoTimeZone));
    return AValue;
  }
  // The first step brings the value to UTC. "12:00+02:00" has an offset of 120 minutes and becomes
  // 10:00; a value with "Z" is UTC already and is not shifted.
  TDateTime V = AValue;
  // On the straight time line: a serial number below zero keeps its time of day in the
  // fraction, so subtracting from the double would land on the wrong hour.
  if (AParts.TimeZone == tzfOffset) V = IncMinute(V, -static_cast<Int64>(AParts.TimeZoneOffset));
  if (AFormat == tzfUTC) return V;  // the shifted value or "Z" as written are UTC
  // tzfNone and tzfOffset both end here, in the local zone of the machine. The offset written in
  // the text is used up by the shift and is not kept.
  return QvUTCToLocal(V);
}

TDateTime ReadDate(std::string_view AText) {
  if (IsZeroText(AText)) return 0.0;
  const TQvDateTimeParts P = QvDecodeISODateTime(AText);
  const TDateTime V = EncodeDate(P.Year, P.Month, P.Day);
  return P.Negative ? TDateTime(-V.Value) : V;
}

TDateTime ReadDateTime(std::string_view AText, TQvTimeZoneFormat AFormat) {
  if (IsZeroText(AText)) return 0.0;
  const TQvDateTimeParts P = QvDecodeISODateTime(AText);
  // A missing part counts as zero: a date alone means midnight, and a time alone is just the
  // fraction of a day, on day 0.
  TDateTime V = 0.0;
  if (P.HasDate && P.HasTime)
    V = EncodeDateTime(P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second, P.MilliSecond);
  else if (P.HasDate)
    V = EncodeDate(P.Year, P.Month, P.Day);
  else if (P.HasTime)
    V = EncodeTime(P.Hour, P.Minute, P.Second, P.MilliSecond);
  if (P.Negative) V = TDateTime(-V.Value);
  // The zone rule covers a date alone too: without a zone in the text, tzfUTC and tzfOffset raise
  // here, whereas ReadDate never asks for a zone.
  return ApplyZone(V, P, AFormat);
}

TDateTime ReadTime(std::string_view AText, TQvTimeZoneFormat AFormat) {
  if (IsZeroText(AText)) return 0.0;
  const TQvDateTimeParts P = QvDecodeISODateTime(AText);
  // Only the time fields are encoded, so the zone is applied on day 0. With tzfUTC,
  // "01:00:00+02:00" becomes 23:00 of the day before, and TimeOf then leaves 23:00.
  const TDateTime V = ApplyZone(EncodeTime(P.Hour, P.Minute, P.Second, P.MilliSecond), P, AFormat);
  // A shift across midnight (either way) lands on another day: keep its time of day.
  return TimeOf(V);
}

// Turns any exception from AReader into ADefault, which is what lets the Def forms be noexcept. An
// empty text is no failure: the reader returns 0 for it, and ADefault is not used.
template <class F>
TDateTime ReadDef(F AReader, TDateTime ADefault) noexcept {
  try {
    return AReader();
  } catch (...) {
    return ADefault;
  }
}

template <class F>
TDateTime ReadVariant(const Variant& AValue, TDateTime ADefault, std::string_view AMessage, F ATextReader) {
  // ADefault stands for Null only. A string that cannot be read raises from the text reader, and
  // an empty string gives 0.
  if (VarIsNull(AValue)) return ADefault;
  switch (TQvTypes::VarMainTypeKind(AValue)) {
    // Serial numbers are taken as local or UTC just as the caller stored them: no zone shift is
    // applied, whatever format was asked for.
    case mtkInteger:
    case mtkFloat:
    case mtkDateTime: return AValue.AsDouble();
    case mtkString: return ATextReader(AValue.StrRef());
    default: throw EConvertError(std::string(AMessage));
  }
}

// Being noreturn, it can end the default case of the switch in QvXMLToDuration without a break.
[[noreturn]] void RaiseInvalidDuration(std::string_view AText) {
  throw Exception(Format("QvXMLToDuration; The provided argument (%s) is not a valid duration!", AText));
}

}  // namespace

// ---------------------------------------------------------------------------
// Writers
// ---------------------------------------------------------------------------
std::string QvDateToXML(TDateTime AValue, TQvTimeZoneFormat AFormat) { return WriteValue(AValue, AFormat, dpDate); }
std::string QvDateToXML(TDateTime AValue, TQvXMLDateTimeFormat AFormat) {
  return WriteValue(AValue, ZoneFormat(AFormat), dpDate);
}
std::string QvTimeToXML(TDateTime AValue, TQvTimeZoneFormat AFormat) { return WriteValue(AValue, AFormat, dpTime); }
std::string QvTimeToXML(TDateTime AValue, TQvXMLDateTimeFormat AFormat) {
  return WriteValue(AValue, ZoneFormat(AFormat), dpTime);
}
std::string QvDateTimeToXML(TDateTime AValue, TQvTimeZoneFormat AFormat) {
  return WriteValue(AValue, AFormat, dpDateTime);
}
std::string QvDateTimeToXML(TDateTime AValue, TQvXMLDateTimeFormat AFormat) {
  return WriteValue(AValue, ZoneFormat(AFormat), dpDateTime);
}

// ---------------------------------------------------------------------------
// Text readers
// ---------------------------------------------------------------------------
TDateTime QvXMLToDate(std::string_view AText) { return ReadDate(AText); }
TDateTime QvXMLToDateDef(std::string_view AText, TDateTime ADefault) noexcept {
  return ReadDef([&] { return ReadDate(AText); }, ADefault);
}

TDateTime QvXMLToTime(std::string_view AText, TQvTimeZoneFormat AFormat) { return ReadTime(AText, AFormat); }
TDateTime QvXMLToTime(std::string_view AText, TQvXMLDateTimeFormat AFormat) {
  return ReadTime(AText, ZoneFormat(AFormat));
}
TDateTime QvXMLToTimeDef(std::string_view AText, TDateTime ADefault, TQvTimeZoneFormat AFormat) noexcept {
  return ReadDef([&] { return ReadTime(AText, AFormat); }, ADefault);
}
TDateTime QvXMLToTimeDef(std::string_view AText, TDateTime ADefault, TQvXMLDateTimeFormat AFormat) noexcept {
  return QvXMLToTimeDef(AText, ADefault, ZoneFormat(AFormat));
}

TDateTime QvXMLToDateTime(std::string_view AText, TQvTimeZoneFormat AFormat) {
  return ReadDateTime(AText, AFormat);
}
TDateTime QvXMLToDateTime(std::string_view AText, TQvXMLDateTimeFormat AFormat) {
  return ReadDateTime(AText, ZoneFormat(AFormat));
}
TDateTime QvXMLToDateTimeDef(std::string_view AText, TDateTime ADefault, TQvTimeZoneFormat AFormat) noexcept {
  return ReadDef([&] { return ReadDateTime(AText, AFormat); }, ADefault);
}
TDateTime QvXMLToDateTimeDef(std::string_view AText, TDateTime ADefault,
                             TQvXMLDateTimeFormat AFormat) noexcept {
  return QvXMLToDateTimeDef(AText, ADefault, ZoneFormat(AFormat));
}

// ---------------------------------------------------------------------------
// Variant readers
// ---------------------------------------------------------------------------
TDateTime QvXMLToDate(const Variant& AValue, TDateTime ADefault) {
  return ReadVariant(AValue, ADefault, "The given value is not a valid Date value!",
                     [](std::string_view S) { return ReadDate(S); });
}
TDateTime QvXMLToTime(const Variant& AValue, TDateTime ADefault, TQvTimeZoneFormat AFormat) {
  return ReadVariant(AValue, ADefault, "The given value is not a valid Time value!",
                     [AFormat](std::string_view S) { return ReadTime(S, AFormat); });
}
TDateTime QvXMLToTime(const Variant& AValue, TDateTime ADefault, TQvXMLDateTimeFormat AFormat) {
  return QvXMLToTime(AValue, ADefault, ZoneFormat(AFormat));
}
TDateTime QvXMLToDateTime(const Variant& AValue, TDateTime ADefault, TQvTimeZoneFormat AFormat) {
  return ReadVariant(AValue, ADefault, "The given value is not a valid DateTime value!",
                     [AFormat](std::string_view S) { return ReadDateTime(S, AFormat); });
}
TDateTime QvXMLToDateTime(const Variant& AValue, TDateTime ADefault, TQvXMLDateTimeFormat AFormat) {
  return QvXMLToDateTime(AValue, ADefault, ZoneFormat(AFormat));
}

// Unlike the readers above, this has no shortcut for an empty text or "0"; both go to the decoder.
TQvDateTimeParts QvDecodeXMLDateTime(std::string_view AText) { return QvDecodeISODateTime(AText); }

// The reverse of ZoneFormat, so a caller can write a value back with the same kind of zone as the
// text it came from.
TQvXMLDateTimeFormat QvXMLDateTimeFormat(const TQvDateTimeParts& AParts) noexcept {
  switch (AParts.TimeZone) {
    case tzfOffset: return xdtfTimezone;
    case tzfUTC: return xdtfUTC;
    default: return xdtfLocal;
  }
}

// ---------------------------------------------------------------------------
// Durations
// ---------------------------------------------------------------------------
std::string QvDurationToXML(const TQvDuration& AValue) {
  // Rounded to the millisecond first: 1.005 s is stored as 1.00499..., which truncation
  // would write as 1.004. Components are not cut to 16 bits, so long durations survive.
  const std::int64_t TotalMS = std::llround(std::fabs(AValue.Seconds) * 1000.0);
  // Widened before the negation, since the lowest Integer has no positive counterpart in 32 bits.
  // The signs of Months and Seconds are dropped; only AValue.Negative decides the "-".
  const std::int64_t Months = AValue.Months < 0 ? -static_cast<std::int64_t>(AValue.Months) : AValue.Months;
  const std::int64_t Y = Months / 12, Mo = Months % 12;
  const std::int64_t S = TotalMS / 1000, MS = TotalMS % 1000;
  // 90061 s splits into 1 day, 1 hour, 1 minute and 1 second. Days are never carried into months,
  // whose length varies.
  const std::int64_t D = S / 86400, H = (S % 86400) / 3600, N = (S % 3600) / 60, Sec = S % 60;
  std::string Out = AValue.Negative ? "-P" : "P";
  // Zero fields are left out below, so a zero duration would end as a bare "P". Seconds that round
  // to 0 ms, such as 0.0004, end here too.
  if (Y == 0 && Mo == 0 && D == 0 && H == 0 && N == 0 && Sec == 0 && MS == 0) return Out + "0Y";
  auto Add = [&Out](std::int64_t V, char Designator) {
    AppendPadded(Out, static_cast<std::uint64_t>(V), 1);
    Out += Designator;
  };
  if (Y) Add(Y, 'Y');
  if (Mo) Add(Mo, 'M');
  if (D) Add(D, 'D');
  // "T" is written only when a time field follows. It also tells the two uses of "M" apart: months
  // before it, minutes after it.
  if (H || N || Sec || MS) {
    Out += 'T';
    if (H) Add(H, 'H');
    if (N) Add(N, 'M');
    // With a fraction the whole seconds are written even when they are 0, as in "0.5S".
    if (MS) {
      AppendPadded(Out, static_cast<std::uint64_t>(Sec), 1);
      Out += '.';
      std::string Frac;
      // Padding comes before the zeros are stripped, so that 50 ms becomes "050" and then "05",
      // not "5". MS is not zero here, so the stripping always stops at a digit.
      AppendPadded(Frac, static_cast<std::uint64_t>(MS), 3);
      while (Frac.back() == '0') Frac.pop_back();
      Out += Frac;
      Out += 'S';
    } else if (Sec) {
      Add(Sec, 'S');
    }
  }
  return Out;
}

TQvDuration QvXMLToDuration(std::string_view AText) {
  if (AText.empty()) throw Exception("QvXMLToDuration; An empty string cannot be converted to a xs:duration!");
  std::size_t I = 0;
  bool Negative = false;
  if (AText[0] == '-') {
    Negative = true;
    I = 1;
  }
  // The length test also catches a text that is only "-".
  if (I >= AText.size() || AText[I] != 'P') throw Exception("QvXMLToDuration; A duration must start with a \"P\"!");
  ++I;
  // 64 bits hold the products formed at the end, such as Days * 24 * 3600, which would overflow an
  // Integer.
  std::int64_t Years = 0, Months = 0, Days = 0, Hours = 0, Minutes = 0, Seconds = 0, MilliSeconds = 0;
  bool InTime = false;
  while (I < AText.size()) {
    if (AText[I] == 'T') {
      InTime = true;
      ++I;
      continue;
    }
    const std::size_t Start = I;
    while (I < AText.size() && ((AText[I] >= '0' && AText[I] <= '9') || AText[I] == '.')) ++I;
    // Digits that run to the end of the text have no designator, as in "P5".
    if (I >= AText.size()) RaiseInvalidDuration(AText);
    const std::string_view Number = AText.substr(Start, I - Start);
    const char Designator = AText[I++];
    switch (Designator) {
      case 'Y': Years = StrToInt(Number); break;
      // The same letter fills two fields: "P5M" is five months, "PT5M" five minutes. The scan lets
      // a "." through for every field, so "P1.5M" is left to StrToInt, which raises EConvertError.
      case 'M': (InTime ? Minutes : Months) = StrToInt(Number); break;
      case 'D': Days = StrToInt(Number); break;
      case 'H': Hours = StrToInt(Number); break;
      case 'S': {
        const std::size_t Dot = Number.find('.');
        if (Dot == std::string_view::npos) {
          Seconds = StrToInt(Number);
          MilliSeconds = 0;
        } else {
          Seconds = StrToInt(Number.substr(0, Dot));
          // The fraction is kept to milliseconds: "5" is 500, "005" is 5; more digits are cut.
          std::string Frac(Number.substr(Dot + 1));
          // This has to be tested before the cut to three characters: "1.234.5" leaves "234.5",
          // which would be shortened to "234" and accepted.
          if (Frac.find('.') != std::string::npos)
            throw EConvertError(Format("'%s' is not a valid integer value", Number));
          Frac.resize(3, '0');
          MilliSeconds = StrToInt(Frac);
        }
        break;
      }
      default: RaiseInvalidDuration(AText);
    }
  }
  const std::int64_t TotalMonths = Years * 12 + Months;
  // Checked before the narrowing cast. 178956970 years and 7 months is exactly the largest
  // Integer; one more month raises.
  if (TotalMonths > std::numeric_limits<Integer>::max()) RaiseInvalidDuration(AText);
  TQvDuration R;
  // The sign is kept only here. Months and Seconds stay non-negative, because a "-" after the "P"
  // is rejected as an unknown designator.
  R.Negative = Negative;
  R.Months = static_cast<Integer>(TotalMonths);
  // "P1DT1H1M1.5S" gives 90061 whole seconds plus 0.5. Months stay a separate field, as they have
  // no fixed number of seconds.
  R.Seconds = static_cast<double>(((Days * 24 + Hours) * 60 + Minutes) * 60 + Seconds) + MilliSeconds / 1000.0;
  return R;
}

}  // namespace qv
