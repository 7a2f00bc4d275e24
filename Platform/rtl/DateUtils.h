// Dates and times of the run-time layer: encoding and decoding of TDateTime serial
// numbers, calendar arithmetic, Unix time, the local time zone and invariant text forms.
//
// A TDateTime counts days since 1899-12-30; the fraction is the time of day. For negative
// values the integral part still names the day (counting back from 1899-12-30) while the
// fraction is a positive time of day: -1.25 is 1899-12-29 06:00.
#pragma once

#include "Platform/rtl/System.h"

#include <string>
#include <string_view>

namespace qv {

constexpr int HoursPerDay = 24;
constexpr int MinsPerHour = 60;
constexpr int SecsPerMin = 60;
constexpr int MSecsPerSec = 1000;
constexpr int MinsPerDay = HoursPerDay * MinsPerHour;
constexpr int SecsPerDay = MinsPerDay * SecsPerMin;
constexpr int SecsPerHour = SecsPerMin * MinsPerHour;
constexpr int MSecsPerDay = SecsPerDay * MSecsPerSec;
/// Days from 0001-01-01 (day 1) to 1899-12-30.
constexpr int DateDelta = 693594;
/// Days from 1899-12-30 to 1970-01-01.
constexpr int UnixDateDelta = 25569;
/// 0001-01-01 00:00:00.000.
constexpr TDateTime MinDateTime = -693593.0;
/// 9999-12-31 23:59:59.999.
constexpr TDateTime MaxDateTime = 2958465.0 + 86399999.0 / 86400000.0;

/// A date and time as whole numbers: Time is milliseconds since midnight, Date is days
/// since 0001-01-01 plus one (so 0001-01-01 is 1).
struct TTimeStamp {
  Integer Time = 0;
  Integer Date = 0;
};

// ---------------------------------------------------------------------------
// Encoding and decoding
// ---------------------------------------------------------------------------
/// Whether Year (1..9999) is a Gregorian leap year.
[[nodiscard]] bool IsLeapYear(Word Year) noexcept;
/// Days in the month (28..31); 0 for a month outside 1..12.
[[nodiscard]] Word DaysInAMonth(Word Year, Word Month) noexcept;

/// The serial number of a date (time 00:00); false for an impossible date or a year
/// outside 1..9999.
bool TryEncodeDate(Word Year, Word Month, Word Day, TDateTime& Result) noexcept;
/// The time of day as a fraction; false unless H < 24, N < 60, S < 60, MS < 1000.
bool TryEncodeTime(Word Hour, Word Min, Word Sec, Word MSec, TDateTime& Result) noexcept;
/// Date and time together; for a date before 1899-12-30 the time is subtracted, so that
/// the fraction still reads as the time of day.
bool TryEncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec,
                       Word MSec, TDateTime& Result) noexcept;
/// Raises EConvertError "Invalid argument to date encode".
[[nodiscard]] TDateTime EncodeDate(Word Year, Word Month, Word Day);
/// Raises EConvertError "Invalid argument to time encode".
[[nodiscard]] TDateTime EncodeTime(Word Hour, Word Min, Word Sec, Word MSec);
/// Raises EConvertError with the date or the time message.
[[nodiscard]] TDateTime EncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min,
                                       Word Sec, Word MSec);

/// The parts of a value rounded to the nearest millisecond first (0.99999999999 decodes
/// as the next day, 00:00:00.000). A value outside MinDateTime..MaxDateTime (or NaN)
/// decodes as 0 for every part.
void DecodeDate(TDateTime Value, Word& Year, Word& Month, Word& Day) noexcept;
void DecodeTime(TDateTime Value, Word& Hour, Word& Min, Word& Sec, Word& MSec) noexcept;
void DecodeDateTime(TDateTime Value, Word& Year, Word& Month, Word& Day, Word& Hour, Word& Min,
                    Word& Sec, Word& MSec) noexcept;
/// DecodeDate plus the day of the week (1 = Sunday); returns whether the year is a leap year.
bool DecodeDateFully(TDateTime Value, Word& Year, Word& Month, Word& Day, Word& DOW) noexcept;

/// 1 = Sunday ... 7 = Saturday.
[[nodiscard]] Word DayOfWeek(TDateTime Value) noexcept;
/// ISO numbering: 1 = Monday ... 7 = Sunday.
[[nodiscard]] Word DayOfTheWeek(TDateTime Value) noexcept;

/// The date part (time 00:00), honouring the negative-value rule.
[[nodiscard]] TDateTime DateOf(TDateTime Value) noexcept;
/// The time of day as a positive fraction (0 <= result < 1).
[[nodiscard]] TDateTime TimeOf(TDateTime Value) noexcept;

/// Adds months, keeping the time of day; the day is clipped to the target month's length.
[[nodiscard]] TDateTime IncMonth(TDateTime Value, int NumberOfMonths = 1);
/// Add an amount of the unit; the arithmetic runs on milliseconds, so crossing
/// 1899-12-30 keeps the time of day right.
[[nodiscard]] TDateTime IncDay(TDateTime Value, Int64 NumberOfDays = 1) noexcept;
[[nodiscard]] TDateTime IncHour(TDateTime Value, Int64 NumberOfHours = 1) noexcept;
[[nodiscard]] TDateTime IncMinute(TDateTime Value, Int64 NumberOfMinutes = 1) noexcept;
[[nodiscard]] TDateTime IncSecond(TDateTime Value, Int64 NumberOfSeconds = 1) noexcept;
[[nodiscard]] TDateTime IncMilliSecond(TDateTime Value, Int64 NumberOfMilliSeconds = 1) noexcept;

/// Whole seconds since 1970-01-01 00:00 of a value taken as UTC (truncated toward the past).
[[nodiscard]] Int64 DateTimeToUnix(TDateTime Value) noexcept;
/// The value (UTC) of seconds since 1970-01-01 00:00 UTC.
[[nodiscard]] TDateTime UnixToDateTime(Int64 Seconds) noexcept;

/// Value rounded to the millisecond as whole days and milliseconds.
[[nodiscard]] TTimeStamp DateTimeToTimeStamp(TDateTime Value) noexcept;
/// Raises EConvertError "Invalid argument to time encode" for Time outside
/// 0..MSecsPerDay-1 or Date < 1.
[[nodiscard]] TDateTime TimeStampToDateTime(const TTimeStamp& Stamp);

// ---------------------------------------------------------------------------
// Clock and local time zone (the C library's zone, following TZ)
// ---------------------------------------------------------------------------
/// Local date and time now, to the millisecond.
[[nodiscard]] TDateTime Now();
/// Local date now (time 00:00).
[[nodiscard]] TDateTime Date();
/// Local time of day now.
[[nodiscard]] TDateTime Time();
/// UTC date and time now.
[[nodiscard]] TDateTime NowUTC();

/// Converts a local value to UTC. A local time that does not exist (skipped by a DST
/// change) is taken with the offset before the change; an ambiguous one as standard time.
/// Years outside 1902..2037 use the zone's rule of the nearest year in that range.
[[nodiscard]] TDateTime LocalToUTC(TDateTime Value);
/// Converts a UTC value to local time.
[[nodiscard]] TDateTime UTCToLocal(TDateTime Value);
/// Minutes that local time is ahead of UTC (positive east of Greenwich, e.g. 60 for
/// Berlin in winter) at the instant Value names. Value is a local time unless IsUTC.
[[nodiscard]] int GetLocalTimeOffsetMinutes(TDateTime Value, bool IsUTC = false);
/// Whether daylight saving time is in force at the local time Value (or UTC when IsUTC).
[[nodiscard]] bool IsDaylightTime(TDateTime Value, bool IsUTC = false);

// ---------------------------------------------------------------------------
// Text (fixed invariant settings: date "yyyy-mm-dd", time "hh:nn:ss", separators "-"
// and ":", AM/PM "AM"/"PM")
// ---------------------------------------------------------------------------
/// "yyyy-mm-dd".
constexpr std::string_view ShortDateFormat = "yyyy-mm-dd";
/// "hh:nn:ss".
constexpr std::string_view LongTimeFormat = "hh:nn:ss";
constexpr char DateSeparator = '-';
constexpr char TimeSeparator = ':';

/// Formats with the specifiers y/yy/yyyy, m/mm/mmm/mmmm, d/dd/ddd/dddd, h/hh, n/nn, s/ss,
/// z/zzz, am/pm, a/p, ampm, c (date and, when not midnight, time), "/" (date separator),
/// ":" (time separator), and literals in "..." or '...'. "m" after "h" means minutes;
/// am/pm and a/p print in the case they are written in and switch "h" to a 12-hour clock.
/// Month and day names are English. A value outside MinDateTime..MaxDateTime formats as
/// 1899-12-30 00:00.
[[nodiscard]] std::string FormatDateTime(std::string_view Format, TDateTime Value);
/// "yyyy-mm-dd", plus " hh:nn:ss" when the time is not midnight.
[[nodiscard]] std::string DateTimeToStr(TDateTime Value);
/// "yyyy-mm-dd".
[[nodiscard]] std::string DateToStr(TDateTime Value);
/// "hh:nn:ss".
[[nodiscard]] std::string TimeToStr(TDateTime Value);

/// Reads "yyyy-mm-dd", "yyyy-mm-dd hh:nn[:ss[.zzz]]" or "hh:nn[:ss[.zzz]]" (surrounding
/// blanks allowed, "/" accepted for "-", "T" for the blank); false on anything else.
bool TryStrToDateTime(std::string_view Text, TDateTime& Result) noexcept;
/// Raises EConvertError "'<text>' is not a valid date and time".
[[nodiscard]] TDateTime StrToDateTime(std::string_view Text);
bool TryStrToDate(std::string_view Text, TDateTime& Result) noexcept;
/// Raises EConvertError "'<text>' is not a valid date".
[[nodiscard]] TDateTime StrToDate(std::string_view Text);
bool TryStrToTime(std::string_view Text, TDateTime& Result) noexcept;
/// Raises EConvertError "'<text>' is not a valid time".
[[nodiscard]] TDateTime StrToTime(std::string_view Text);

}  // namespace qv
