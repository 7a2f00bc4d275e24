/*
 * Tests date and time arithmetic on serial day numbers: encoding and decoding, calendar rules,
 * increments, Unix and time-stamp conversion, local time, formatting and parsing. Day 0 is
 * 1899-12-30, and in a negative serial the whole part counts days back while the fraction still
 * runs forward from midnight, a rule many of the cases probe. Most tests walk a table of cases,
 * decode a result into its parts and compare it as text to the millisecond. The local-time test
 * first pins the process to one time zone, since its expected values hold only there.
 */
#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

using namespace qv;

namespace {

// The parts stand in the order the encode and decode functions take them, so the tables can use
// plain brace lists.
struct TStamp {
  Word Y, M, D, H, N, S, MS;
};

// Encodes the parts again before formatting, so parts that form no valid date raise EConvertError
// instead of giving text.
std::string Show(const TStamp& T) {
  return FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", EncodeDateTime(T.Y, T.M, T.D, T.H, T.N, T.S, T.MS));
}

TStamp Decode(TDateTime V) {
  TStamp T{};
  DecodeDateTime(V, T.Y, T.M, T.D, T.H, T.N, T.S, T.MS);
  return T;
}

// Pins the zone for the test and restores the previous one afterwards.
class TZoneGuard {
public:
  explicit TZoneGuard(const char* Zone) {
    // The old value is copied into a string before setenv, because the pointer from getenv may not
    // survive the change.
    if (const char* Old = std::getenv("TZ")) { FHad = true; FOld = Old; }
    setenv("TZ", Zone, 1);
    // Makes the C library read TZ again; without it, later conversions could still use the
    // previous zone.
    tzset();
  }
  ~TZoneGuard() {
    // A variable that was missing is removed again, not set to "", since an empty TZ selects UTC
    // and not the system's default zone. FHad keeps the two cases apart.
    if (FHad) setenv("TZ", FOld.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

private:
  bool FHad = false;
  std::string FOld;
};

}  // namespace

TEST(DateUtils, EncodeDecodeRoundTripsAtTheEdges) {
  struct TCase {
    TStamp T;
    double Serial;
    const char* Why;
  };
  // Take -1.25: the whole part -1 is 1899-12-29 and the fraction 0.25 is 06:00 on that day, not
  // six hours before its midnight. In the same way -2.5 is noon on 1899-12-28.
  const TCase Cases[] = {
      {{1899, 12, 30, 0, 0, 0, 0}, 0.0, "epoch"},
      {{1899, 12, 30, 18, 0, 0, 0}, 0.75, "epoch with time"},
      {{1899, 12, 29, 6, 0, 0, 0}, -1.25, "before epoch: fraction is still the time"},
      {{1899, 12, 28, 12, 0, 0, 0}, -2.5, "two days back, noon"},
      {{1, 1, 1, 0, 0, 0, 0}, -693593.0, "first day"},
      {{9999, 12, 31, 23, 59, 59, 999}, MaxDateTime.Value, "last millisecond"},
      {{2000, 2, 29, 0, 0, 0, 0}, 36585.0, "leap day of a 400-year"},
      {{2024, 2, 29, 12, 0, 0, 0}, 45351.5, "leap day"},
      {{1970, 1, 1, 0, 0, 0, 0}, 25569.0, "Unix epoch"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TDateTime V = EncodeDateTime(C.T.Y, C.T.M, C.T.D, C.T.H, C.T.N, C.T.S, C.T.MS);
    // The tolerance of 1e-9 days is about 0.09 ms, well under the one millisecond that the serials
    // must tell apart.
    EXPECT_NEAR(V.Value, C.Serial, 1e-9);
    // Decodes the serial from the table, not V, so that matching errors in encoding and decoding
    // cannot cancel out.
    const TStamp D = Decode(C.Serial);
    EXPECT_EQ(Show(D), Show(C.T));
  }
  EXPECT_EQ(MinDateTime.Value, EncodeDate(1, 1, 1).Value);
}

TEST(DateUtils, InvalidPartsRaise) {
  struct TCase {
    Word Y, M, D;
  };
  // Covers years just outside 1 to 9999, months 0 and 13, day 0, and days past the end of the
  // month. 1900 has no 29 February because it divides by 100 but not by 400.
  const TCase BadDates[] = {{0, 1, 1}, {10000, 1, 1}, {2023, 2, 29}, {1900, 2, 29}, {2024, 13, 1},
                            {2024, 0, 1}, {2024, 4, 31}, {2024, 1, 0}};
  for (const auto& C : BadDates) {
    SCOPED_TRACE(std::to_string(C.Y) + "-" + std::to_string(C.M) + "-" + std::to_string(C.D));
    // A marker value: a failed try must leave its output as it was.
    TDateTime R = 42.0;
    EXPECT_FALSE(TryEncodeDate(C.Y, C.M, C.D, R));
    EXPECT_EQ(R.Value, 42.0);
    try {
      (void)EncodeDate(C.Y, C.M, C.D);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Invalid argument to date encode");
    }
  }
  // Each entry puts one part a single step past its limit, so 24:00 is refused too and not read as
  // the next midnight.
  const TStamp BadTimes[] = {{0, 0, 0, 24, 0, 0, 0}, {0, 0, 0, 0, 60, 0, 0}, {0, 0, 0, 0, 0, 60, 0},
                             {0, 0, 0, 0, 0, 0, 1000}};
  for (const auto& T : BadTimes) {
    try {
      (void)EncodeTime(T.H, T.N, T.S, T.MS);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), "Invalid argument to time encode");
    }
  }
  EXPECT_THROW((void)EncodeDateTime(2023, 2, 29, 0, 0, 0, 0), EConvertError);
}

TEST(DateUtils, DecodeRoundsToTheMillisecond) {
  // The value is 1e-11 days short of day 1, under a thousandth of a millisecond, so rounding
  // carries into the date.
  EXPECT_EQ(Show(Decode(0.99999999999)), "1899-12-31 00:00:00.000");
  // This is day -1 with a time of almost 24 hours. Rounding up moves forward to day 0, not back to
  // day -2.
  EXPECT_EQ(Show(Decode(-1.99999999999)), "1899-12-30 00:00:00.000");
  EXPECT_EQ(Show(Decode(1.0 + 0.4999 / MSecsPerDay)), "1899-12-31 00:00:00.000");
  EXPECT_EQ(Show(Decode(1.0 + 0.5001 / MSecsPerDay)), "1899-12-31 00:00:00.001");
  EXPECT_EQ(Show(Decode(MaxDateTime)), "9999-12-31 23:59:59.999");
  // DateOf rounds to the millisecond first as well; plain truncation would give 0.
  EXPECT_EQ(DateOf(0.99999999999).Value, 1.0);
  EXPECT_EQ(TimeOf(-1.25).Value, 0.25);
  EXPECT_EQ(DateOf(-1.25).Value, -1.0);
  // Starts at 1 so that a sum of zero proves that all three parts were written.
  Word Y = 1, M = 1, D = 1;
  DecodeDate(1e12, Y, M, D);  // out of range: no crash, zeros
  EXPECT_EQ(Y + M + D, 0);
}

TEST(DateUtils, WeekdaysAndCalendar) {
  // 1899-12-30 was a Saturday, 2024-01-01 a Monday, 0001-01-01 a Monday.
  EXPECT_EQ(DayOfWeek(0.0), 7);
  // DayOfWeek counts from Sunday as 1, DayOfTheWeek from Monday as 1, so the same Saturday is 7 in
  // one and 6 in the other.
  EXPECT_EQ(DayOfTheWeek(0.0), 6);
  EXPECT_EQ(DayOfWeek(EncodeDate(2024, 1, 1)), 2);
  EXPECT_EQ(DayOfTheWeek(EncodeDate(2024, 1, 7)), 7);
  EXPECT_EQ(DayOfTheWeek(MinDateTime), 1);
  // The day comes from cutting towards zero, -1.75 to -1. Rounding down to -2 would give Thursday,
  // 5.
  EXPECT_EQ(DayOfWeek(-1.75), 6);  // 1899-12-29, a Friday
  Word Y, M, D, W;
  EXPECT_TRUE(DecodeDateFully(EncodeDate(2024, 2, 29), Y, M, D, W));
  EXPECT_EQ(W, 5);
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_EQ(DaysInAMonth(2023, 2), 28);
  EXPECT_EQ(DaysInAMonth(2024, 2), 29);
}

TEST(DateUtils, IncrementsKeepTheTimeOfDayAcrossTheEpoch) {
  // February has no 31st, so the day is cut to the last one of the target month, 29 in 2024 and 28
  // in the next case. The time of day stays.
  EXPECT_EQ(Show(Decode(IncMonth(EncodeDateTime(2024, 1, 31, 10, 0, 0, 0), 1))), "2024-02-29 10:00:00.000");
  EXPECT_EQ(Show(Decode(IncMonth(EncodeDate(2024, 3, 31), -13))), "2023-02-28 00:00:00.000");
  // 1899-12-30 06:00 minus one day is 1899-12-29 06:00, i.e. -1.25.
  EXPECT_DOUBLE_EQ(IncDay(0.25, -1).Value, -1.25);
  // Plain addition would give -0.25, which reads as the same moment but is not the expected form;
  // day 0 has to come out positive.
  EXPECT_DOUBLE_EQ(IncHour(-1.25, 24).Value, 0.25);
  // Subtracting 1/1440 directly would give about -0.0007, which reads as 00:01 on 1899-12-30, two
  // minutes off.
  EXPECT_EQ(Show(Decode(IncMinute(-0.0, -1))), "1899-12-29 23:59:00.000");
  EXPECT_EQ(Show(Decode(IncSecond(EncodeDateTime(2024, 12, 31, 23, 59, 59, 0), 1))), "2025-01-01 00:00:00.000");
  EXPECT_EQ(Show(Decode(IncMilliSecond(EncodeDateTime(2024, 1, 1, 0, 0, 0, 999), 1))), "2024-01-01 00:00:01.000");
  // The result would fall in year 10000, beyond the last valid date.
  EXPECT_THROW((void)IncMonth(EncodeDate(9999, 12, 1), 1), EConvertError);
}

TEST(DateUtils, UnixAndTimeStamps) {
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1970, 1, 1)), 0);
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(2024, 3, 5, 12, 0, 0, 0)), 1709640000);
  // Half a second before the epoch gives -1, not 0, so times just before 1970 do not share a value
  // with the first second after it.
  EXPECT_EQ(DateTimeToUnix(EncodeDateTime(1969, 12, 31, 23, 59, 59, 500)), -1);
  // 1899-12-29 lies 25570 days before 1970-01-01, and 25570 * 86400 is 2209248000.
  EXPECT_EQ(DateTimeToUnix(EncodeDate(1899, 12, 29)), -2209248000LL);
  EXPECT_EQ(Show(Decode(UnixToDateTime(1709640000))), "2024-03-05 12:00:00.000");
  EXPECT_EQ(Show(Decode(UnixToDateTime(-2209226400LL))), "1899-12-29 06:00:00.000");

  // In a time stamp, 0001-01-01 is day 1 and the time is counted in milliseconds, so one second
  // past midnight is 1000.
  const TTimeStamp S = DateTimeToTimeStamp(EncodeDateTime(1, 1, 1, 0, 0, 1, 0));
  EXPECT_EQ(S.Date, 1);
  EXPECT_EQ(S.Time, 1000);
  const TTimeStamp N = DateTimeToTimeStamp(-1.25);
  // DateDelta is the day number of 1899-12-30. The day before is one less, and the time stays a
  // positive six hours.
  EXPECT_EQ(N.Date, DateDelta - 1);
  EXPECT_EQ(N.Time, 6 * 3600 * 1000);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(N).Value, -1.25);
  EXPECT_THROW((void)TimeStampToDateTime(TTimeStamp{MSecsPerDay, 1}), EConvertError);
  // Day 0 lies before the first valid day, which is 1.
  EXPECT_THROW((void)TimeStampToDateTime(TTimeStamp{0, 0}), EConvertError);
}

TEST(DateUtils, LocalTimeFollowsTheZoneAcrossDaylightSaving) {
  // Must come before the first conversion. The destructor restores the old zone however the test
  // ends.
  TZoneGuard Zone("Europe/Berlin");
  struct TCase {
    TStamp Local;
    TStamp Utc;
    int Offset;
    bool Dst;
    const char* Why;
  };
  // Offset is local time minus UTC in minutes: 12:00 against 11:00 gives 60 in winter, 12:00
  // against 10:00 gives 120 in summer. The two March rows sit on either side of the hour that is
  // skipped.
  const TCase Cases[] = {
      {{2024, 1, 15, 12, 0, 0, 0}, {2024, 1, 15, 11, 0, 0, 0}, 60, false, "winter"},
      {{2024, 7, 15, 12, 0, 0, 0}, {2024, 7, 15, 10, 0, 0, 0}, 120, true, "summer"},
      {{2024, 3, 31, 1, 59, 0, 0}, {2024, 3, 31, 0, 59, 0, 0}, 60, false, "just before spring change"},
      {{2024, 3, 31, 3, 0, 0, 0}, {2024, 3, 31, 1, 0, 0, 0}, 120, true, "just after spring change"},
      {{2024, 1, 1, 0, 30, 0, 0}, {2023, 12, 31, 23, 30, 0, 0}, 60, false, "crosses the year"},
      {{1850, 7, 1, 12, 0, 0, 0}, {1850, 7, 1, 11, 0, 0, 0}, 60, false, "before time_t: rule of 1904"}
      ,{{2100, 7, 1, 12, 0, 0, 0}, {2100, 7, 1, 10, 0, 0, 0}, 120, true, "after time_t: rule of 2037"},
      {{9999, 1, 1, 12, 0, 0, 0}, {9999, 1, 1, 11, 0, 0, 0}, 60, false, "far future: rule of 2037"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TDateTime L = EncodeDateTime(C.Local.Y, C.Local.M, C.Local.D, C.Local.H, C.Local.N, C.Local.S, 0);
    const TDateTime U = EncodeDateTime(C.Utc.Y, C.Utc.M, C.Utc.D, C.Utc.H, C.Utc.N, C.Utc.S, 0);
    EXPECT_EQ(Show(Decode(LocalToUTC(L))), Show(C.Utc));
    EXPECT_EQ(Show(Decode(UTCToLocal(U))), Show(C.Local));
    EXPECT_EQ(GetLocalTimeOffsetMinutes(L), C.Offset);
    // The second argument says that the value is UTC. Both readings of the same moment must agree
    // on the offset.
    EXPECT_EQ(GetLocalTimeOffsetMinutes(U, true), C.Offset);
    EXPECT_EQ(IsDaylightTime(L), C.Dst);
  }
  // 02:30 on the spring day does not exist: taken with the winter offset.
  EXPECT_EQ(Show(Decode(LocalToUTC(EncodeDateTime(2024, 3, 31, 2, 30, 0, 0)))), "2024-03-31 01:30:00.000");
  // 02:30 on the autumn day happens twice: standard time is chosen.
  EXPECT_EQ(Show(Decode(LocalToUTC(EncodeDateTime(2024, 10, 27, 2, 30, 0, 0)))), "2024-10-27 01:30:00.000");
  // The two UTC times, an hour apart, show the same local 02:30, first with 120 minutes of offset
  // and then with 60. Going back from local time can therefore return only one of them.
  EXPECT_EQ(Show(Decode(UTCToLocal(EncodeDateTime(2024, 10, 27, 0, 30, 0, 0)))), "2024-10-27 02:30:00.000");
  EXPECT_EQ(Show(Decode(UTCToLocal(EncodeDateTime(2024, 10, 27, 1, 30, 0, 0)))), "2024-10-27 02:30:00.000");
  // A value before 1899-12-30 keeps its time of day through the shift.
  EXPECT_EQ(Show(Decode(LocalToUTC(EncodeDateTime(1899, 12, 29, 0, 30, 0, 0)))), "1899-12-28 23:30:00.000");
  EXPECT_EQ(LocalToUTC(1e300).Value, 1e300);  // far outside the calendar: unchanged, no crash

  // Scales the difference from days to minutes. The clock is read more than once, hence the
  // tolerance of a whole minute.
  const double Diff = (Now().Value - NowUTC().Value) * MinsPerDay;
  EXPECT_NEAR(Diff, GetLocalTimeOffsetMinutes(NowUTC(), true), 1.0);
}

TEST(DateUtils, FormatsWithTheInvariantSettings) {
  // Month, day, minute and second have one digit and the milliseconds two, so padded and unpadded
  // forms differ. Hour 14 does the same for the 12-hour forms.
  const TDateTime V = EncodeDateTime(2024, 3, 5, 14, 7, 9, 45);
  struct TCase {
    const char* Format;
    const char* Expected;
  };
  const TCase Cases[] = {
      {"yyyy-mm-dd hh:nn:ss.zzz", "2024-03-05 14:07:09.045"},
      {"yy/m/d h:n:s.z", "24-3-5 14:7:9.45"},
      {"dd.mm.yyyy", "05.03.2024"},
      {"h:mm", "14:07"},                       // m after h is minutes
      {"hh dd mm", "14 05 03"},                // a day in between: m is the month again
      {"hh:nn am/pm", "02:07 pm"},
      {"h AMPM", "2 PM"},
      {"ddd dddd mmm mmmm", "Tue Tuesday Mar March"},
      {"'at' hh \"o'clock\"", "at 14 o'clock"},
      {"c", "2024-03-05 14:07:09"},
      {"ddddd t tt", "2024-03-05 14:07 14:07:09"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Format);
    EXPECT_EQ(FormatDateTime(C.Format, V), C.Expected);
  }
  // Hour 0 is written as 12 on the 12-hour clock.
  EXPECT_EQ(FormatDateTime("h a/p", EncodeTime(0, 5, 0, 0)), "12 a");
  // At exactly midnight the time is left out, while -1.25 in the next line shows its 06:00:00.
  EXPECT_EQ(DateTimeToStr(EncodeDate(2024, 3, 5)), "2024-03-05");
  EXPECT_EQ(DateTimeToStr(-1.25), "1899-12-29 06:00:00");
  EXPECT_EQ(DateToStr(V), "2024-03-05");
  EXPECT_EQ(TimeToStr(V), "14:07:09");
  EXPECT_EQ(FormatDateTime("yyyy", MinDateTime), "0001");
}

TEST(DateUtils, ParsesTheInvariantForms) {
  struct TCase {
    const char* Text;
    const char* Expected;  // nullptr: rejected
  };
  // The digits after the point are a decimal fraction, so .5 means 500 ms, not 5. A time alone
  // falls on day 0, 1899-12-30. Blanks around the text are accepted, but other trailing text is
  // not.
  const TCase Cases[] = {
      {"2024-03-05", "2024-03-05 00:00:00.000"},
      {" 2024/3/5 ", "2024-03-05 00:00:00.000"},
      {"2024-03-05 14:07", "2024-03-05 14:07:00.000"},
      {"2024-03-05T14:07:09.5", "2024-03-05 14:07:09.500"},
      {"1899-12-29 06:00:00", "1899-12-29 06:00:00.000"},
      {"14:07:09.045", "1899-12-30 14:07:09.045"},
      {"2023-02-29", nullptr},
      {"2024-03-05 25:00", nullptr},
      {"2024-03", nullptr},
      {"2024-03-05 14:07 x", nullptr},
      {"", nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    TDateTime R;
    const bool Ok = TryStrToDateTime(C.Text, R);
    EXPECT_EQ(Ok, C.Expected != nullptr);
    // Expected is tested again because a wrongly accepted text would otherwise compare a string
    // with a null pointer.
    if (Ok && C.Expected) {
      EXPECT_EQ(Show(Decode(R)), C.Expected);
    }
  }
  EXPECT_DOUBLE_EQ(StrToDateTime("1899-12-29 06:00").Value, -1.25);
  try {
    (void)StrToDateTime("nope");
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "'nope' is not a valid date and time");
  }
  // The single-purpose parsers refuse the other kind: a time is no date and a date is no time,
  // although TryStrToDateTime takes either.
  EXPECT_THROW((void)StrToDate("14:00"), EConvertError);
  EXPECT_THROW((void)StrToTime("2024-01-01"), EConvertError);
}
