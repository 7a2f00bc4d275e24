// ISO 8601 date and time text taken apart, local time and UTC, the local zone's offset,
// and the duration record.
#pragma once

#include "Platform/rtl/System.h"

#include <string_view>

namespace qv {

/// Time-zone information of a date-time text: 0 none, 1 numeric offset, 2 UTC ("Z").
enum TQvTimeZoneFormat { tzfNone = 0, tzfOffset = 1, tzfUTC = 2 };

/// The parts of an ISO 8601 date, time or date-time text.
struct TQvDateTimeParts {
  bool HasDate = false;
  Word Year = 0;
  Word Month = 0;
  Word Day = 0;
  bool HasTime = false;
  Word Hour = 0;
  Word Minute = 0;
  Word Second = 0;
  Word MilliSecond = 0;
  /// A "-" before the year.
  bool Negative = false;
  TQvTimeZoneFormat TimeZone = tzfNone;
  /// Local time minus UTC in minutes (zone kind 1 only; 0 otherwise).
  SmallInt TimeZoneOffset = 0;
};

/// Takes apart "[-]YYYY-MM-DD", "hh:mm[:ss[.f...]]" or the two joined by "T" (or a
/// space), each optionally followed by "Z" or "+hh:mm"/"-hh:mm" (also "+hhmm", "+hh").
/// The year has four or more digits; fraction digits beyond the third are dropped. Parts
/// are not range-checked beyond their digit count (the encoders check). Blanks around the
/// text are ignored. Raises EConvertError "'<text>' is not a valid ISO 8601 date/time"
/// for anything else, the empty text included.
[[nodiscard]] TQvDateTimeParts QvDecodeISODateTime(std::string_view AText);
/// QvDecodeISODateTime without raising; false (Parts unspecified) for invalid text.
bool QvTryDecodeISODateTime(std::string_view AText, TQvDateTimeParts& AParts) noexcept;

/// Local time to UTC, with the zone in force at that moment (TZ of the process).
[[nodiscard]] TDateTime QvLocalToUTC(TDateTime AValue);
/// UTC to local time.
[[nodiscard]] TDateTime QvUTCToLocal(TDateTime AValue);
/// Minutes that local time is ahead of UTC at the moment AValue names (a local time
/// unless AIsUTC): 60 for Berlin in winter, -300 for New York.
[[nodiscard]] int QvCalcTimeZoneOffset(TDateTime AValue, bool AIsUTC = false);
/// The same offset as sign and absolute hours and minutes.
void QvCalcTimeZoneOffset(TDateTime AValue, bool& ANegative, Word& AHours, Word& AMinutes,
                          bool AIsUTC = false);

/// A duration: sign, whole months, and seconds (with fraction).
struct TQvDuration {
  bool Negative = false;
  Integer Months = 0;
  Double Seconds = 0;
  friend bool operator==(const TQvDuration&, const TQvDuration&) = default;
};

/// A positive duration of Years * 12 + Months months and the seconds of the rest.
[[nodiscard]] TQvDuration QvEncodeDuration(Word AYears, Word AMonths, Word ADays, Word AHours,
                                           Word AMinutes, Word ASeconds, Word AMilliSeconds) noexcept;
/// The components of a duration (sign ignored): years = months div 12, months mod 12; the
/// seconds are rounded to the millisecond first, then split into days, hours, minutes,
/// seconds and milliseconds (so 1.005 s gives 1 s and 5 ms). Each is cut to 16 bits.
void QvDecodeDuration(const TQvDuration& ADuration, Word& AYears, Word& AMonths, Word& ADays,
                      Word& AHours, Word& AMinutes, Word& ASeconds, Word& AMilliSeconds) noexcept;

}  // namespace qv
