/*
 * Checks how ISO 8601 text is split into parts, how local time moves to UTC and back, and how
 * durations are packed and unpacked. The tests run tables of cases through the functions and
 * compare each field. Decoding needs no zone, since an offset in the text is only reported, in
 * minutes. The local-time test does depend on the process zone, so it alone uses the fixture that
 * sets TZ first.
 */
#include "Components/common/uQvDateUtils.h"

#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

using namespace qv;

namespace {

// Zone conversions depend on the process's zone; pin it.
class TQvDateUtilsTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The last argument overwrites a TZ that is already set, and tzset makes the C library read
    // the new value.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
};

}  // namespace

TEST(QvDecodeISODateTime, TakesEachFormApart) {
  struct TCase {
    const char* Text;
    bool HasDate; Word Y, Mo, D;
    bool HasTime; Word H, Mi, S, MS;
    // Offset is in signed minutes: "-0230" is -(2 * 60 + 30) = -150. The sign of the year goes to
    // Negative, so "-0044" gives Year 44 and Negative true.
    bool Negative; TQvTimeZoneFormat Zone; int Offset;
  };
  // Parts missing from the text must come back as zero, so "13:45" expects Second 0 and no date. A
  // fraction is scaled to milliseconds and cut after three digits: ".5" gives 500 and ".123456"
  // gives 123.
  const TCase Cases[] = {
      {"2024-03-05", true, 2024, 3, 5, false, 0, 0, 0, 0, false, tzfNone, 0},
      {"2024-03-05Z", true, 2024, 3, 5, false, 0, 0, 0, 0, false, tzfUTC, 0},
      {"2024-03-05-05:00", true, 2024, 3, 5, false, 0, 0, 0, 0, false, tzfOffset, -300},
      {"-0044-03-15", true, 44, 3, 15, false, 0, 0, 0, 0, true, tzfNone, 0},
      {"12345-01-02", true, 12345, 1, 2, false, 0, 0, 0, 0, false, tzfNone, 0},
      {"13:45:30", false, 0, 0, 0, true, 13, 45, 30, 0, false, tzfNone, 0},
      {"13:45", false, 0, 0, 0, true, 13, 45, 0, 0, false, tzfNone, 0},
      {"13:45:30.5+01:00", false, 0, 0, 0, true, 13, 45, 30, 500, false, tzfOffset, 60},
      {"2024-03-05T13:45:30.123Z", true, 2024, 3, 5, true, 13, 45, 30, 123, false, tzfUTC, 0},
      {"2024-03-05T13:45:30.123456+05:30", true, 2024, 3, 5, true, 13, 45, 30, 123, false, tzfOffset, 330},
      {"2024-03-05T13:45:30-0230", true, 2024, 3, 5, true, 13, 45, 30, 0, false, tzfOffset, -150},
      {"2024-03-05T00:00:00+14", true, 2024, 3, 5, true, 0, 0, 0, 0, false, tzfOffset, 840},
      {" 2024-03-05 13:45:30z\n", true, 2024, 3, 5, true, 13, 45, 30, 0, false, tzfUTC, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    TQvDateTimeParts P = QvDecodeISODateTime(C.Text);
    EXPECT_EQ(P.HasDate, C.HasDate);
    EXPECT_EQ(P.Year, C.Y);
    EXPECT_EQ(P.Month, C.Mo);
    EXPECT_EQ(P.Day, C.D);
    EXPECT_EQ(P.HasTime, C.HasTime);
    EXPECT_EQ(P.Hour, C.H);
    EXPECT_EQ(P.Minute, C.Mi);
    EXPECT_EQ(P.Second, C.S);
    EXPECT_EQ(P.MilliSecond, C.MS);
    EXPECT_EQ(P.Negative, C.Negative);
    EXPECT_EQ(P.TimeZone, C.Zone);
    EXPECT_EQ(P.TimeZoneOffset, C.Offset);
  }
}

TEST(QvDecodeISODateTime, RejectsMalformedText) {
  // Each entry breaks one rule, such as a one-digit month, a "T" with no time after it, or an
  // offset hour of 25. A five-digit year is not wrong in itself: 12345 is accepted above, but
  // 99999 does not fit a 16-bit Word.
  const char* Bad[] = {"", "   ", "2024", "2024-3-05", "24-03-05", "2024-03-05T", "2024-03-05T13",
                       "13:4", "13:45:30.", "2024-03-05X", "2024-03-05T13:45+1", "2024-03-05+25:00",
                       "2024-03-05T13:45:30Z junk", "99999-01-01"};
  for (const char* T : Bad) {
    SCOPED_TRACE(T);
    // The throwing and the trying form must agree on every bad text.
    EXPECT_THROW((void)QvDecodeISODateTime(T), EConvertError);
    TQvDateTimeParts P;
    EXPECT_FALSE(QvTryDecodeISODateTime(T, P));
  }
}

TEST_F(TQvDateUtilsTest, LocalAndUTCInBerlin) {
  struct TCase { Word Y, Mo, D, H; int Offset; };
  const TCase Cases[] = {
      {2024, 1, 15, 12, 60},   // winter
      {2024, 7, 15, 12, 120},  // summer
  };
  for (const auto& C : Cases) {
    TDateTime Local = EncodeDateTime(C.Y, C.Mo, C.D, C.H, 0, 0, 0);
    EXPECT_EQ(QvCalcTimeZoneOffset(Local), C.Offset);
    TDateTime UTC = QvLocalToUTC(Local);
    // A TDateTime counts days, so minutes are divided by 1440. In January, 12:00 local is 11:00
    // UTC, a difference of 60 / 1440 of a day.
    EXPECT_NEAR(double(Local) - double(UTC), C.Offset / 1440.0, 1e-9);
    EXPECT_NEAR(double(QvUTCToLocal(UTC)), double(Local), 1e-9);
    bool Neg;
    Word Hours, Mins;
    // This overload splits the offset into sign, hours and minutes: 120 becomes 2 and 0.
    QvCalcTimeZoneOffset(Local, Neg, Hours, Mins);
    EXPECT_FALSE(Neg);
    EXPECT_EQ(Hours * 60 + Mins, C.Offset);
  }
}

TEST(TQvDuration, EncodeAndDecode) {
  struct TCase { Word Y, Mo, D, H, Mi, S, MS; Integer Months; double Seconds; };
  // Years and months fold into Months, the rest into Seconds, because a month has no fixed length
  // in days. The first row gives 1 * 12 + 2 = 14 months and 90061.5 seconds.
  const TCase Cases[] = {
      {1, 2, 1, 1, 1, 1, 500, 14, 86400 + 3600 + 60 + 1.5},
      {0, 0, 0, 0, 0, 1, 5, 0, 1.005},  // the fraction must not lose a millisecond
      {0, 0, 2, 3, 0, 0, 0, 0, 2 * 86400 + 3 * 3600},
      {0, 0, 0, 0, 1, 30, 500, 0, 90.5},
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& C : Cases) {
    TQvDuration D = QvEncodeDuration(C.Y, C.Mo, C.D, C.H, C.Mi, C.S, C.MS);
    EXPECT_FALSE(D.Negative);
    EXPECT_EQ(D.Months, C.Months);
    EXPECT_NEAR(D.Seconds, C.Seconds, 1e-9);
    Word Y, Mo, Dd, H, Mi, S, MS;
    QvDecodeDuration(D, Y, Mo, Dd, H, Mi, S, MS);
    EXPECT_EQ(Y, C.Y);
    EXPECT_EQ(Mo, C.Mo);
    EXPECT_EQ(Dd, C.D);
    EXPECT_EQ(H, C.H);
    EXPECT_EQ(Mi, C.Mi);
    EXPECT_EQ(S, C.S);
    EXPECT_EQ(MS, C.MS);
  }
  // The sign is kept apart: a negative duration decodes to the same components.
  TQvDuration N{true, -3, -2.25};
  // The fields of N carry minus signs as well, so decoding has to take magnitudes: -2.25 seconds
  // becomes 2 seconds and 250 milliseconds.
  Word Y, Mo, Dd, H, Mi, S, MS;
  QvDecodeDuration(N, Y, Mo, Dd, H, Mi, S, MS);
  EXPECT_EQ(Mo, 3);
  EXPECT_EQ(S, 2);
  EXPECT_EQ(MS, 250);
}
