/*
 * Converts between serial date values, calendar fields, Unix seconds, time stamps and text, and
 * shifts values by time zone. Most operations first turn the serial double into whole milliseconds
 * with ToMoment, compute in integers and return through FromMoment, because the double itself is
 * not linear before 1899-12-30. Split adds the calendar step and feeds decoding, month arithmetic,
 * formatting and the zone lookups. Parsing runs a forward-only scanner whose numbers go through
 * the same TryEncode checks as direct encoding. The Try functions write their result only on
 * success, while the raising forms wrap them.
 */
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"

#include <cmath>
#include <ctime>
#include <limits>

namespace qv {

namespace {

// Both day limits are inclusive. Split enforces them exactly, whereas ToMoment lets through up to
// a day more on either side.
constexpr Int64 MinDay = -693593;   // 0001-01-01
constexpr Int64 MaxDay = 2958465;   // 9999-12-31
constexpr Int64 UnixEpochDay = UnixDateDelta;

// Days since 1970-01-01 of a proleptic Gregorian date (Hinnant's algorithm).
constexpr Int64 DaysFromCivil(Int64 Y, unsigned M, unsigned D) noexcept {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end. For 1970-01-01 this gives Y = 1969, Era = 4, Yoe = 369, Doy = 306
  // and Doe = 135080; 4 * 146097 + 135080 - 719468 is 0.
  Y -= M <= 2;
  // Subtracting 399 first makes the truncating division round down for negative years, which keeps
  // Yoe within 0..399.
  const Int64 Era = (Y >= 0 ? Y : Y - 399) / 400;
  const unsigned Yoe = static_cast<unsigned>(Y - Era * 400);
  const unsigned Doy = (153 * (M + (M > 2 ? -3 : 9)) + 2) / 5 + D - 1;
  const unsigned Doe = Yoe * 365 + Yoe / 4 - Yoe / 100 + Doy;
  return Era * 146097 + static_cast<Int64>(Doe) - 719468;
}

constexpr void CivilFromDays(Int64 Z, Int64& Y, unsigned& M, unsigned& D) noexcept {
  // Inverse of DaysFromCivil: the same offset moves day 0 to the start of a 400-year era that
  // begins on March 1.
  Z += 719468;
  const Int64 Era = (Z >= 0 ? Z : Z - 146096) / 146097;
  const unsigned Doe = static_cast<unsigned>(Z - Era * 146097);
  // The divisions take out the leap days so that 365 divides evenly into years. The last term
  // matters only on the final day of an era: Doe = 146096 gives 145999 / 365 = 399, where without
  // it the result would be 400, a year too many.
  const unsigned Yoe = (Doe - Doe / 1460 + Doe / 36524 - Doe / 146096) / 365;
  const unsigned Doy = Doe - (365 * Yoe + Yoe / 4 - Yoe / 100);
  const unsigned Mp = (5 * Doy + 2) / 153;
  D = Doy - (153 * Mp + 2) / 5 + 1;
  // Mp counts from March = 0, so 10 and 11 are January and February, and the next line gives those
  // two the following calendar year.
  M = Mp < 10 ? Mp + 3 : Mp - 9;
  Y = static_cast<Int64>(Yoe) + Era * 400 + (M <= 2);
}

// Serial day numbers count from 1899-12-30.
constexpr Int64 SerialDay(Int64 Y, unsigned M, unsigned D) noexcept {
  return DaysFromCivil(Y, M, D) + UnixEpochDay;
}

Int64 FloorDiv(Int64 A, Int64 B) noexcept {
  // Division in C++ truncates toward zero; one millisecond before the epoch must still belong to
  // day -1, not day 0. B must not be zero.
  Int64 Q = A / B;
  if ((A % B != 0) && ((A < 0) != (B < 0))) --Q;
  return Q;
}

// A serial number as milliseconds since 1899-12-30 00:00 on a straight time line: the
// integral part names the day, the fraction (of either sign) the time of day.
bool ToMoment(double V, Int64& Ms) noexcept {
  // The extra day on each side admits times on the first and last day: noon on MaxDay is MaxDay +
  // 0.5, and noon on MinDay is MinDay - 0.5. NaN and infinities are refused here, before any
  // conversion to an integer.
  if (!std::isfinite(V) || V < static_cast<double>(MinDay) - 1.0 || V > static_cast<double>(MaxDay) + 1.0)
    return false;
  const double Day = std::trunc(V);
  // The fraction counts forward from midnight even for negative values: -1.25 is 06:00 on
  // 1899-12-29, giving -86400000 + 21600000 = -64800000. Rounding may yield a full 86400000, which
  // then simply carries into the next day.
  const Int64 Time = std::llround(std::fabs(V - Day) * MSecsPerDay);
  Ms = static_cast<Int64>(Day) * MSecsPerDay + Time;
  return true;
}

double FromMoment(Int64 Ms) noexcept {
  const Int64 Day = FloorDiv(Ms, MSecsPerDay);
  const double Time = static_cast<double>(Ms - Day * MSecsPerDay) / MSecsPerDay;
  // Before day 0 the time of day is subtracted, to restore the form ToMoment reads: -64800000
  // splits into day -1 and 0.25, and becomes -1.25 again.
  return Day >= 0 ? static_cast<double>(Day) + Time : static_cast<double>(Day) - Time;
}

// Adds Count * Unit milliseconds, saturating instead of overflowing.
double AddMs(TDateTime V, Int64 Count, Int64 Unit) noexcept {
  Int64 Ms = 0, Delta = 0, Sum = 0;
  // Going through milliseconds keeps sums right before day 0: -1.25 plus 12 hours becomes -1.75,
  // that is 18:00 the same day, where adding 0.5 to the double would give -0.75, a day later.
  // Values outside the range and integer overflow fall back to plain floating-point arithmetic, so
  // nothing is raised.
  if (!ToMoment(V, Ms) || __builtin_mul_overflow(Count, Unit, &Delta) ||
      __builtin_add_overflow(Ms, Delta, &Sum))
    return V.Value + static_cast<double>(Count) * static_cast<double>(Unit) / MSecsPerDay;
  return FromMoment(Sum);
}

struct TFields {
  Int64 Year = 0;
  unsigned Month = 0, Day = 0;
  Int64 Ms = 0;  // of the day
};

bool Split(TDateTime V, TFields& F) noexcept {
  Int64 Ms = 0;
  if (!ToMoment(V, Ms)) return false;
  const Int64 Day = FloorDiv(Ms, MSecsPerDay);
  // Needed on top of ToMoment's wider range check, and made after rounding, which can push a value
  // past the last day. F is left untouched on failure.
  if (Day < MinDay || Day > MaxDay) return false;
  F.Ms = Ms - Day * MSecsPerDay;
  CivilFromDays(Day - UnixEpochDay, F.Year, F.Month, F.Day);
  return true;
}

[[noreturn]] void DateEncodeError() { throw EConvertError("Invalid argument to date encode"); }
[[noreturn]] void TimeEncodeError() { throw EConvertError("Invalid argument to time encode"); }

// ---- time zone -------------------------------------------------------------

// Seconds east of UTC and the DST flag at a UTC instant.
int OffsetAt(Int64 UtcSeconds, bool* IsDst = nullptr) noexcept {
  // localtime_r is not required to read the zone settings itself, so they are loaded before each
  // lookup.
  tzset();
  const std::time_t T = static_cast<std::time_t>(UtcSeconds);
  std::tm Tm{};
  // A failed lookup counts as UTC and leaves IsDst unwritten, so callers initialise their flag to
  // false.
  if (!localtime_r(&T, &Tm)) return 0;
  if (IsDst) *IsDst = Tm.tm_isdst > 0;
  return static_cast<int>(Tm.tm_gmtoff);
}

// Seconds since 1970 of the fields taken as UTC, with the year moved into 1902..2037
// (same leap-ness) so the C library's zone rules always answer; the offset found there is
// applied to the real value.
bool ZoneSeconds(TDateTime V, Int64& Seconds) noexcept {
  TFields F;
  if (!Split(V, F)) return false;
  Int64 Y = F.Year;
  // A leap year maps to a leap year so that February 29 still exists in the substitute: 1896
  // becomes 1904, 1897 becomes 1903.
  if (Y < 1902) Y = IsLeapYear(static_cast<Word>(F.Year)) ? 1904 : 1903;
  else if (Y > 2037) Y = IsLeapYear(static_cast<Word>(F.Year)) ? 2036 : 2037;
  Seconds = (SerialDay(Y, F.Month, F.Day) - UnixEpochDay) * SecsPerDay + F.Ms / MSecsPerSec;
  return true;
}

// The offset in seconds that applies to a local wall time given as seconds since 1970.
// A time in a gap takes the offset before the change; an ambiguous one standard time.
int LocalWallOffset(Int64 Wall, bool* IsDst) noexcept {
  // The wall time is treated as if it were UTC and sampled half a day to each side, which yields
  // the two candidate offsets around a nearby change.
  const int Before = OffsetAt(Wall - 12 * 3600);
  const int After = OffsetAt(Wall + 12 * 3600);
  bool DstA = false, DstB = false;
  // A candidate is valid when the instant it leads to really has that offset. Take a zone moving
  // from +1 to +2 hours at 01:00 UTC: for wall time 02:30, +1 leads to 01:30 UTC, where +2 rules,
  // and +2 leads to 00:30 UTC, where +1 rules. Neither holds, so this is the gap and Before stays.
  const bool ValidA = OffsetAt(Wall - Before, &DstA) == Before;
  const bool ValidB = OffsetAt(Wall - After, &DstB) == After;
  int Result = Before;
  bool Dst = DstA;
  // Two different valid offsets mean the hour occurs twice. When the clock goes back from +2 to +1
  // at 01:00 UTC, 02:30 fits both, and the later, standard reading is chosen.
  if (ValidA && ValidB && Before != After) {
    if (DstA && !DstB) { Result = After; Dst = DstB; }
  } else if (!ValidA && ValidB) {
    Result = After;
    Dst = DstB;
  }
  if (IsDst) *IsDst = Dst;
  return Result;
}

double ShiftSeconds(TDateTime V, Int64 Seconds) noexcept {
  return AddMs(V, Seconds, MSecsPerSec);
}

// ---- text ------------------------------------------------------------------

constexpr const char* ShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* LongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};
constexpr const char* ShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* LongDayNames[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                        "Thursday", "Friday", "Saturday"};

void AppendNum(std::string& Out, Int64 V, int Width) {
  std::string S = std::to_string(V < 0 ? -V : V);
  if (V < 0) Out += '-';
  // Width is a minimum and does not count the sign; longer numbers are written in full. 7 with
  // width 2 gives "07".
  if (static_cast<int>(S.size()) < Width) Out.append(static_cast<std::size_t>(Width) - S.size(), '0');
  Out += S;
}

bool StartsWithNoCase(std::string_view S, std::size_t At, std::string_view What) noexcept {
  // At must not exceed the size of S, since substr would throw inside a noexcept function; the
  // callers pass positions within the text.
  return AsciiStartsText(S.substr(At), What);
}

// Appends to Out and calls itself for the specifiers that stand for a whole format. Those formats
// must not contain a specifier that leads back to themselves, as nothing here limits the depth.
// F.Month must be 1..12 and DOW 1..7 because both index name tables.
void FormatFields(std::string& Out, std::string_view Fmt, const TFields& F, Word DOW) {
  // A clock of 12 hours when any AM/PM marker appears outside quotes.
  bool Twelve = false;
  // This has to be known before the first hour is written, since the marker usually follows it.
  // Each nested call scans its own format, so a marker in the outer text does not change the clock
  // of a nested one.
  for (std::size_t I = 0; I < Fmt.size(); ++I) {
    const char C = Fmt[I];
    if (C == '"' || C == '\'') {
      const std::size_t E = Fmt.find(C, I + 1);
      I = E == std::string_view::npos ? Fmt.size() : E;
    } else if (StartsWithNoCase(Fmt, I, "am/pm") || StartsWithNoCase(Fmt, I, "a/p") ||
               StartsWithNoCase(Fmt, I, "ampm")) {
      Twelve = true;
    }
  }
  const Int64 Hour = F.Ms / 3600000, Min = F.Ms / 60000 % 60, Sec = F.Ms / 1000 % 60, MSec = F.Ms % 1000;
  // Tells minutes from months for "m": set by an hour, cleared by a year, month or day, and kept
  // across separators and literals. In "mm/dd hh:mm" the first "mm" is therefore the month and the
  // second the minutes.
  bool AfterHour = false;
  std::size_t I = 0;
  while (I < Fmt.size()) {
    const char C = Fmt[I];
    const char L = AsciiLower(C);
    std::size_t N = 1;
    while (I + N < Fmt.size() && AsciiLower(Fmt[I + N]) == L) ++N;
    switch (L) {
      case '"':
      case '\'': {
        const std::size_t E = Fmt.find(C, I + 1);
        const std::size_t End = E == std::string_view::npos ? Fmt.size() : E;
        Out.append(Fmt.substr(I + 1, End - I - 1));
        I = End + 1;
        continue;
      }
      case 'y':
        // One or two letters give the last two digits of the year, three or more give at least
        // four digits.
        if (N <= 2) AppendNum(Out, F.Year % 100, 2);
        else AppendNum(Out, F.Year, 4);
        AfterHour = false;
        break;
      case 'm':
        if (AfterHour && N <= 2) AppendNum(Out, Min, static_cast<int>(N));
        else if (N <= 2) AppendNum(Out, F.Month, static_cast<int>(N));
        else Out += (N == 3 ? ShortMonthNames : LongMonthNames)[F.Month - 1];
        AfterHour = false;
        I += N;
        continue;
      case 'd':
        if (N <= 2) AppendNum(Out, F.Day, static_cast<int>(N));
        else if (N == 3) Out += ShortDayNames[DOW - 1];
        else if (N == 4) Out += LongDayNames[DOW - 1];
        else FormatFields(Out, ShortDateFormat, F, DOW);
        AfterHour = false;
        break;
      case 'h': {
        Int64 H = Hour;
        // Hours 0 and 12 both show as 12, and 13 shows as 1.
        if (Twelve) { H %= 12; if (H == 0) H = 12; }
        AppendNum(Out, H, N >= 2 ? 2 : 1);
        I += N;
        AfterHour = true;
        continue;
      }
      case 'n': AppendNum(Out, Min, N >= 2 ? 2 : 1); break;
      case 's': AppendNum(Out, Sec, N >= 2 ? 2 : 1); break;
      case 'z': AppendNum(Out, MSec, N >= 3 ? 3 : 1); break;
      case 't':
        FormatFields(Out, N == 1 ? std::string_view("hh:nn") : LongTimeFormat, F, DOW);
        break;
      case 'c':
        FormatFields(Out, ShortDateFormat, F, DOW);
        // At exactly midnight only the date is written, without a trailing blank.
        if (F.Ms != 0) {
          Out += ' ';
          FormatFields(Out, LongTimeFormat, F, DOW);
        }
        break;
      case 'a':
        // am/pm and a/p take the case of the specifier; ampm is always upper case.
        if (StartsWithNoCase(Fmt, I, "am/pm")) {
          Out += C == 'a' ? (Hour < 12 ? "am" : "pm") : (Hour < 12 ? "AM" : "PM");
          I += 5;
        } else if (StartsWithNoCase(Fmt, I, "a/p")) {
          Out += C == 'a' ? (Hour < 12 ? 'a' : 'p') : (Hour < 12 ? 'A' : 'P');
          I += 3;
        } else if (StartsWithNoCase(Fmt, I, "ampm")) {
          Out += Hour < 12 ? "AM" : "PM";
          I += 4;
        } else {
          Out += C;
          ++I;
        }
        continue;
      case '/': Out.append(N, DateSeparator); break;
      case ':': Out.append(N, TimeSeparator); break;
      default: Out.append(Fmt.substr(I, N)); break;
    }
    I += N;
  }
}

void FormatInto(std::string& Out, std::string_view Fmt, TDateTime Value) {
  TFields F;
  // A value that has no calendar fields, such as NaN or one out of range, is written as midnight
  // of day 0.
  if (!Split(Value, F)) F = TFields{1899, 12, 30, 0};
  // The weekday comes from the split date rather than from Value, so it agrees with the date shown
  // even when rounding carried into the next day.
  FormatFields(Out, Fmt, F, DayOfWeek(static_cast<double>(SerialDay(F.Year, F.Month, F.Day))));
}

// ---- parsing ---------------------------------------------------------------

struct TScanner {
  // The position only moves forward and is not restored after a failed match, so a caller that
  // wants to try another form starts a new scanner.
  std::string_view S;
  std::size_t P = 0;
  bool Number(int MinDigits, int MaxDigits, int& V, int* Digits = nullptr) noexcept {
    int N = 0;
    V = 0;
    // Reading stops at MaxDigits and leaves further digits in place: with a limit of 4, "12345"
    // yields 1234 and the "5" makes the next check fail. The limit also keeps V from overflowing.
    while (P < S.size() && N < MaxDigits && S[P] >= '0' && S[P] <= '9') {
      V = V * 10 + (S[P] - '0');
      ++P;
      ++N;
    }
    if (Digits) *Digits = N;
    return N >= MinDigits;
  }
  bool Eat(char C) noexcept {
    if (P < S.size() && S[P] == C) { ++P; return true; }
    return false;
  }
  [[nodiscard]] bool AtEnd() const noexcept { return P == S.size(); }
};

bool ScanDate(TScanner& Sc, TDateTime& Result) noexcept {
  int Y = 0, M = 0, D = 0;
  // The year is taken literally: "24-1-5" is the year 24, with no century added.
  if (!Sc.Number(1, 4, Y)) return false;
  const char Sep = Sc.P < Sc.S.size() ? Sc.S[Sc.P] : '\0';
  if (Sep != '-' && Sep != '/') return false;
  ++Sc.P;
  // The second separator must equal the first, so "2024-01/05" is refused.
  if (!Sc.Number(1, 2, M) || !Sc.Eat(Sep) || !Sc.Number(1, 2, D)) return false;
  return TryEncodeDate(static_cast<Word>(Y), static_cast<Word>(M), static_cast<Word>(D), Result);
}

bool ScanTime(TScanner& Sc, TDateTime& Result) noexcept {
  int H = 0, N = 0, S = 0, Ms = 0;
  if (!Sc.Number(1, 2, H) || !Sc.Eat(':') || !Sc.Number(1, 2, N)) return false;
  if (Sc.Eat(':')) {
    if (!Sc.Number(1, 2, S)) return false;
    if (Sc.Eat('.')) {
      int Digits = 0;
      if (!Sc.Number(1, 3, Ms, &Digits)) return false;
      // The fraction is scaled by the number of digits read: ".5" becomes 500 and ".05" becomes
      // 50. A fourth digit is left unread and fails the callers' end check.
      for (; Digits < 3; ++Digits) Ms *= 10;
    }
  }
  return TryEncodeTime(static_cast<Word>(H), static_cast<Word>(N), static_cast<Word>(S),
                       static_cast<Word>(Ms), Result);
}

}  // namespace

// ---------------------------------------------------------------------------
// Encoding and decoding
// ---------------------------------------------------------------------------
bool IsLeapYear(Word Year) noexcept {
  // Centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
  return Year % 4 == 0 && (Year % 100 != 0 || Year % 400 == 0);
}

Word DaysInAMonth(Word Year, Word Month) noexcept {
  static constexpr Word Days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Word is unsigned, so without this check month 0 would index far outside the table.
  if (Month < 1 || Month > 12) return 0;
  return Month == 2 && IsLeapYear(Year) ? 29 : Days[Month - 1];
}

bool TryEncodeDate(Word Year, Word Month, Word Day, TDateTime& Result) noexcept {
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInAMonth(Year, Month))
    return false;
  Result = static_cast<double>(SerialDay(Year, Month, Day));
  return true;
}

bool TryEncodeTime(Word Hour, Word Min, Word Sec, Word MSec, TDateTime& Result) noexcept {
  // 24:00 and a leap second of 60 are refused, which keeps the result below 1.
  if (Hour >= HoursPerDay || Min >= 60 || Sec >= 60 || MSec >= MSecsPerSec) return false;
  Result = static_cast<double>(((Hour * 60 + Min) * 60 + Sec) * MSecsPerSec + MSec) / MSecsPerDay;
  return true;
}

bool TryEncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec, Word MSec,
                       TDateTime& Result) noexcept {
  TDateTime D, T;
  if (!TryEncodeDate(Year, Month, Day, D) || !TryEncodeTime(Hour, Min, Sec, MSec, T)) return false;
  // The time moves away from zero on dates before day 0: day -1 at 06:00 is -1.25. Day 0 itself
  // adds.
  Result = D.Value < 0 ? D.Value - T.Value : D.Value + T.Value;
  return true;
}

TDateTime EncodeDate(Word Year, Word Month, Word Day) {
  TDateTime R;
  if (!TryEncodeDate(Year, Month, Day, R)) DateEncodeError();
  return R;
}

TDateTime EncodeTime(Word Hour, Word Min, Word Sec, Word MSec) {
  TDateTime R;
  if (!TryEncodeTime(Hour, Min, Sec, MSec, R)) TimeEncodeError();
  return R;
}

TDateTime EncodeDateTime(Word Year, Word Month, Word Day, Word Hour, Word Min, Word Sec, Word MSec) {
  TDateTime D = EncodeDate(Year, Month, Day);
  TDateTime T = EncodeTime(Hour, Min, Sec, MSec);
  return D.Value < 0 ? D.Value - T.Value : D.Value + T.Value;
}

void DecodeDate(TDateTime Value, Word& Year, Word& Month, Word& Day) noexcept {
  TFields F;
  // Year 0 cannot come from a valid date, so it marks failure; DecodeDateFully relies on this.
  // DecodeTime also answers zeros, which look the same as midnight.
  if (!Split(Value, F)) { Year = Month = Day = 0; return; }
  Year = static_cast<Word>(F.Year);
  Month = static_cast<Word>(F.Month);
  Day = static_cast<Word>(F.Day);
}

void DecodeTime(TDateTime Value, Word& Hour, Word& Min, Word& Sec, Word& MSec) noexcept {
  TFields F;
  if (!Split(Value, F)) { Hour = Min = Sec = MSec = 0; return; }
  Hour = static_cast<Word>(F.Ms / 3600000);
  Min = static_cast<Word>(F.Ms / 60000 % 60);
  Sec = static_cast<Word>(F.Ms / 1000 % 60);
  MSec = static_cast<Word>(F.Ms % 1000);
}

void DecodeDateTime(TDateTime Value, Word& Year, Word& Month, Word& Day, Word& Hour, Word& Min, Word& Sec,
                    Word& MSec) noexcept {
  DecodeDate(Value, Year, Month, Day);
  DecodeTime(Value, Hour, Min, Sec, MSec);
}

bool DecodeDateFully(TDateTime Value, Word& Year, Word& Month, Word& Day, Word& DOW) noexcept {
  DecodeDate(Value, Year, Month, Day);
  DOW = DayOfWeek(Value);
  return Year != 0 && IsLeapYear(Year);
}

Word DayOfWeek(TDateTime Value) noexcept {
  Int64 Ms = 0;
  if (!ToMoment(Value, Ms)) return 0;
  // 1899-12-30 was a Saturday (7).
  const Int64 Day = FloorDiv(Ms, MSecsPerDay);
  // Sunday is 1 and Saturday 7. The second modulo repairs the negative remainder before the epoch:
  // day -7 gives -1, then 6, then 7, again a Saturday.
  return static_cast<Word>(((Day + 6) % 7 + 7) % 7 + 1);
}

Word DayOfTheWeek(TDateTime Value) noexcept {
  const Word D = DayOfWeek(Value);
  if (D == 0) return 0;
  // Renumbers to Monday = 1 through Sunday = 7; 0 still means that the value has no weekday.
  return D == 1 ? 7 : static_cast<Word>(D - 1);
}

TDateTime DateOf(TDateTime Value) noexcept {
  Int64 Ms = 0;
  if (!ToMoment(Value, Ms)) return std::trunc(Value.Value);
  // Uses the same rounding to milliseconds as TimeOf, so a value within half a millisecond of
  // midnight gives the next day here and zero there.
  return static_cast<double>(FloorDiv(Ms, MSecsPerDay));
}

TDateTime TimeOf(TDateTime Value) noexcept {
  Int64 Ms = 0;
  if (!ToMoment(Value, Ms)) return 0.0;
  return static_cast<double>(Ms - FloorDiv(Ms, MSecsPerDay) * MSecsPerDay) / MSecsPerDay;
}

TDateTime IncMonth(TDateTime Value, int NumberOfMonths) {
  TFields F;
  if (!Split(Value, F)) DateEncodeError();
  // Months are counted from zero on one line, so year changes need no special case. 2024-01-31
  // plus 1 gives 24289, hence year 2024 and month 2, and the day is cut to 29. One month back from
  // January gives 24287, which is December 2023.
  Int64 Total = F.Year * 12 + (F.Month - 1) + NumberOfMonths;
  const Int64 Y = FloorDiv(Total, 12);
  const unsigned M = static_cast<unsigned>(Total - Y * 12 + 1);
  if (Y < 1 || Y > 9999) DateEncodeError();
  const Word MaxD = DaysInAMonth(static_cast<Word>(Y), static_cast<Word>(M));
  // The cut is not remembered: going a month forward from January 31 and back again does not
  // return to the 31st.
  const unsigned D = F.Day > MaxD ? MaxD : F.Day;
  return FromMoment(SerialDay(Y, M, D) * MSecsPerDay + F.Ms);
}

// These steps are fixed lengths of time without regard to zone changes: a day is 24 hours.
// Negative counts go back.
TDateTime IncDay(TDateTime Value, Int64 NumberOfDays) noexcept { return AddMs(Value, NumberOfDays, MSecsPerDay); }
TDateTime IncHour(TDateTime Value, Int64 NumberOfHours) noexcept { return AddMs(Value, NumberOfHours, 3600000); }
TDateTime IncMinute(TDateTime Value, Int64 NumberOfMinutes) noexcept { return AddMs(Value, NumberOfMinutes, 60000); }
TDateTime IncSecond(TDateTime Value, Int64 NumberOfSeconds) noexcept { return AddMs(Value, NumberOfSeconds, 1000); }
TDateTime IncMilliSecond(TDateTime Value, Int64 NumberOfMilliSeconds) noexcept {
  return AddMs(Value, NumberOfMilliSeconds, 1);
}

Int64 DateTimeToUnix(TDateTime Value) noexcept {
  Int64 Ms = 0;
  if (!ToMoment(Value, Ms)) {
    const double S = std::floor((Value.Value - UnixDateDelta) * SecsPerDay);
    // NaN fails both comparisons below and would reach the integer cast, which is undefined for
    // it. The limits lie just inside the Int64 range for the same reason, and infinities end at
    // them.
    if (std::isnan(S)) return 0;
    if (S <= -9.2e18) return std::numeric_limits<Int64>::min();
    if (S >= 9.2e18) return std::numeric_limits<Int64>::max();
    return static_cast<Int64>(S);
  }
  // Rounds down, so half a second before 1970 gives -1 rather than 0.
  return FloorDiv(Ms - UnixEpochDay * MSecsPerDay, MSecsPerSec);
}

TDateTime UnixToDateTime(Int64 Seconds) noexcept {
  return AddMs(static_cast<double>(UnixDateDelta), Seconds, MSecsPerSec);
}

TTimeStamp DateTimeToTimeStamp(TDateTime Value) noexcept {
  Int64 Ms = 0;
  // The zero date marks failure, and TimeStampToDateTime rejects it.
  if (!ToMoment(Value, Ms)) return TTimeStamp{0, 0};
  const Int64 Day = FloorDiv(Ms, MSecsPerDay);
  return TTimeStamp{static_cast<Integer>(Ms - Day * MSecsPerDay), static_cast<Integer>(Day + DateDelta)};
}

TDateTime TimeStampToDateTime(const TTimeStamp& Stamp) {
  if (Stamp.Time < 0 || Stamp.Time >= MSecsPerDay || Stamp.Date < 1) TimeEncodeError();
  // Date is widened before the multiplication, since the milliseconds of even a month of days
  // exceed 32 bits.
  return FromMoment((static_cast<Int64>(Stamp.Date) - DateDelta) * MSecsPerDay + Stamp.Time);
}

// ---------------------------------------------------------------------------
// Clock and zone
// ---------------------------------------------------------------------------
TDateTime NowUTC() {
  std::timespec Ts{};
  std::timespec_get(&Ts, TIME_UTC);
  const Int64 Ms = static_cast<Int64>(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000;
  return FromMoment(Ms + UnixEpochDay * MSecsPerDay);
}

TDateTime Now() {
  std::timespec Ts{};
  std::timespec_get(&Ts, TIME_UTC);
  const Int64 Ms = static_cast<Int64>(Ts.tv_sec) * 1000 + Ts.tv_nsec / 1000000;
  // The offset is looked up for the same clock reading that is converted, so both sides of a zone
  // change come out consistent.
  const Int64 Off = OffsetAt(Ts.tv_sec);
  return FromMoment(Ms + Off * 1000 + UnixEpochDay * MSecsPerDay);
}

// Date and Time each read the clock. Code that needs both parts of one moment should take Now once
// and split it, as midnight may pass between two calls.
TDateTime Date() { return DateOf(Now()); }
TDateTime Time() { return TimeOf(Now()); }

TDateTime UTCToLocal(TDateTime Value) {
  Int64 Secs = 0;
  if (!ZoneSeconds(Value, Secs)) return Value;
  // The lookup may have used a substitute year, but the shift applies to the original value and so
  // keeps its year and milliseconds.
  return ShiftSeconds(Value, OffsetAt(Secs));
}

TDateTime LocalToUTC(TDateTime Value) {
  Int64 Secs = 0;
  if (!ZoneSeconds(Value, Secs)) return Value;
  return ShiftSeconds(Value, -static_cast<Int64>(LocalWallOffset(Secs, nullptr)));
}

int GetLocalTimeOffsetMinutes(TDateTime Value, bool IsUTC) {
  Int64 Secs = 0;
  if (!ZoneSeconds(Value, Secs)) return 0;
  // Positive east of UTC; the division drops any seconds in the offset. IsUTC says how Value is to
  // be read, which matters near a zone change.
  return (IsUTC ? OffsetAt(Secs) : LocalWallOffset(Secs, nullptr)) / 60;
}

bool IsDaylightTime(TDateTime Value, bool IsUTC) {
  Int64 Secs = 0;
  if (!ZoneSeconds(Value, Secs)) return false;
  bool Dst = false;
  if (IsUTC) OffsetAt(Secs, &Dst);
  else LocalWallOffset(Secs, &Dst);
  return Dst;
}

// ---------------------------------------------------------------------------
// Text
// ---------------------------------------------------------------------------
std::string FormatDateTime(std::string_view Format, TDateTime Value) {
  std::string Out;
  FormatInto(Out, Format, Value);
  return Out;
}

std::string DateTimeToStr(TDateTime Value) { return FormatDateTime("c", Value); }
std::string DateToStr(TDateTime Value) { return FormatDateTime(ShortDateFormat, Value); }
std::string TimeToStr(TDateTime Value) { return FormatDateTime(LongTimeFormat, Value); }

bool TryStrToDate(std::string_view Text, TDateTime& Result) noexcept {
  TScanner Sc{TrimBlanks(Text)};
  TDateTime D;
  // Text left over after the date is an error, so a string with a time part fails here.
  if (!ScanDate(Sc, D) || !Sc.AtEnd()) return false;
  Result = D;
  return true;
}

bool TryStrToTime(std::string_view Text, TDateTime& Result) noexcept {
  TScanner Sc{TrimBlanks(Text)};
  TDateTime T;
  if (!ScanTime(Sc, T) || !Sc.AtEnd()) return false;
  Result = T;
  return true;
}

bool TryStrToDateTime(std::string_view Text, TDateTime& Result) noexcept {
  const std::string_view S = TrimBlanks(Text);
  // A time alone is accepted and lands on day 0. Trying it first cannot swallow a date, because a
  // colon must follow the first one or two digits.
  if (TryStrToTime(S, Result)) return true;
  TScanner Sc{S};
  TDateTime D, T;
  if (!ScanDate(Sc, D)) return false;
  if (Sc.AtEnd()) {
    Result = D;
    return true;
  }
  // Either a single upper-case "T" with no blanks around it, or one or more spaces, may separate
  // date and time.
  if (!Sc.Eat('T')) {
    if (!Sc.Eat(' ')) return false;
    while (Sc.Eat(' ')) {}
  }
  if (!ScanTime(Sc, T) || !Sc.AtEnd()) return false;
  Result = D.Value < 0 ? D.Value - T.Value : D.Value + T.Value;
  return true;
}

TDateTime StrToDateTime(std::string_view Text) {
  TDateTime R;
  // The message quotes the text as passed in, including blanks that parsing had trimmed.
  if (!TryStrToDateTime(Text, R)) throw EConvertError("'" + std::string(Text) + "' is not a valid date and time");
  return R;
}

TDateTime StrToDate(std::string_view Text) {
  TDateTime R;
  if (!TryStrToDate(Text, R)) throw EConvertError("'" + std::string(Text) + "' is not a valid date");
  return R;
}

TDateTime StrToTime(std::string_view Text) {
  TDateTime R;
  if (!TryStrToTime(Text, R)) throw EConvertError("'" + std::string(Text) + "' is not a valid time");
  return R;
}

}  // namespace qv
