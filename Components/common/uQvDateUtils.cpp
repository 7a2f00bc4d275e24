/*
 * Parses ISO 8601 text into its parts, converts between local time and UTC, and packs and unpacks
 * durations. Decode drives the parsing: it trims the text, reads the date itself, and passes a
 * shared position P to ReadTime and ReadZone, each of which starts where the previous reader
 * stopped. The public decoders differ only in reporting failure by a result or by EConvertError.
 * Zone conversions are delegated to the run-time library.
 */
#include "Components/common/uQvDateUtils.h"

#include "Platform/rtl/DateUtils.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace qv {

namespace {

bool IsDigit(char C) noexcept { return C >= '0' && C <= '9'; }

// Reads exactly N digits (N = 0: one or more) at P; false when they are not there or
// the value does not fit 16 bits.
bool ReadNumber(std::string_view S, std::size_t& P, std::size_t N, unsigned& Value) noexcept {
  // P may already have moved when this returns false, so callers give up instead of trying another
  // reading from the same place.
  std::size_t Start = P;
  Value = 0;
  while (P < S.size() && IsDigit(S[P]) && (N == 0 || P - Start < N)) {
    Value = Value * 10 + static_cast<unsigned>(S[P] - '0');
    // Checked after each digit, which keeps Value from overflowing on long input and guarantees
    // that the later casts to Word lose nothing. A year of 65536 is refused here.
    if (Value > 0xFFFF) return false;
    ++P;
  }
  return N == 0 ? P > Start : P - Start == N;
}

bool ReadZone(std::string_view S, std::size_t& P, TQvDateTimeParts& R) noexcept {
  // The zone is optional: at the end of the text TimeZone simply keeps tzfNone.
  if (P == S.size()) return true;
  if (S[P] == 'Z' || S[P] == 'z') {
    R.TimeZone = tzfUTC;
    ++P;
    return true;
  }
  if (S[P] != '+' && S[P] != '-') return false;
  bool Neg = S[P++] == '-';
  unsigned H, M = 0;
  if (!ReadNumber(S, P, 2, H)) return false;
  // Minutes may be left out only if the text ends after the hours, so "+05" passes and "+05:"
  // fails.
  if (P < S.size()) {
    if (S[P] == ':') ++P;
    if (!ReadNumber(S, P, 2, M)) return false;
  }
  // This limit keeps the offset within 1439 minutes, which fits SmallInt. "+05:30" gives 330 and
  // "-0330" gives -210.
  if (H > 23 || M > 59) return false;
  R.TimeZone = tzfOffset;
  R.TimeZoneOffset = static_cast<SmallInt>((Neg ? -1 : 1) * static_cast<int>(H * 60 + M));
  return true;
}

bool ReadTime(std::string_view S, std::size_t& P, TQvDateTimeParts& R) noexcept {
  unsigned H, M, Sec = 0, MS = 0;
  if (!ReadNumber(S, P, 2, H) || P >= S.size() || S[P] != ':') return false;
  ++P;
  if (!ReadNumber(S, P, 2, M)) return false;
  if (P < S.size() && S[P] == ':') {
    ++P;
    if (!ReadNumber(S, P, 2, Sec)) return false;
    if (P < S.size() && (S[P] == '.' || S[P] == ',')) {
      ++P;
      std::size_t Digits = 0;
      while (P < S.size() && IsDigit(S[P])) {
        // Digits past the third are consumed but not added, so a fraction of any length can't
        // overflow MS.
        if (Digits < 3) MS = MS * 10 + static_cast<unsigned>(S[P] - '0');
        ++Digits;
        ++P;
      }
      if (Digits == 0) return false;
      // Scales a short fraction to milliseconds: ".5" goes 5, 50, 500.
      for (; Digits < 3; ++Digits) MS *= 10;
    }
  }
  R.HasTime = true;
  R.Hour = static_cast<Word>(H);
  R.Minute = static_cast<Word>(M);
  R.Second = static_cast<Word>(Sec);
  R.MilliSecond = static_cast<Word>(MS);
  return true;
}

bool Decode(std::string_view S, TQvDateTimeParts& R) noexcept {
  // Clears results of an earlier call, since the readers set only the fields they find.
  R = TQvDateTimeParts{};
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) S.remove_suffix(1);
  if (S.empty()) return false;
  std::size_t P = 0;
  // A time alone starts with two digits and a colon.
  bool TimeOnly = S.size() >= 3 && IsDigit(S[0]) && IsDigit(S[1]) && S[2] == ':';
  if (!TimeOnly) {
    if (S[P] == '-') {
      R.Negative = true;
      ++P;
    }
    std::size_t YearStart = P;
    unsigned Y, Mo, D;
    // The digits are counted from behind the sign, so "-0044" is accepted with four digits while
    // "-44" is not.
    if (!ReadNumber(S, P, 0, Y) || P - YearStart < 4) return false;
    if (P >= S.size() || S[P] != '-') return false;
    ++P;
    if (!ReadNumber(S, P, 2, Mo) || P >= S.size() || S[P] != '-') return false;
    ++P;
    if (!ReadNumber(S, P, 2, D)) return false;
    R.HasDate = true;
    R.Year = static_cast<Word>(Y);
    R.Month = static_cast<Word>(Mo);
    R.Day = static_cast<Word>(D);
    // Once the separator is consumed a time must follow, so "2024-05-01T" fails. Without a
    // separator a zone may follow the date directly, as in "2024-05-01Z".
    if (P < S.size() && (S[P] == 'T' || S[P] == 't' || S[P] == ' ')) {
      ++P;
      if (!ReadTime(S, P, R)) return false;
    }
  } else if (!ReadTime(S, P, R)) {
    return false;
  }
  // Requiring P at the end rejects any text left over behind a valid beginning.
  return ReadZone(S, P, R) && P == S.size();
}

}  // namespace

bool QvTryDecodeISODateTime(std::string_view AText, TQvDateTimeParts& AParts) noexcept {
  return Decode(AText, AParts);
}

TQvDateTimeParts QvDecodeISODateTime(std::string_view AText) {
  TQvDateTimeParts R;
  if (!Decode(AText, R)) throw EConvertError("'" + std::string(AText) + "' is not a valid ISO 8601 date/time");
  return R;
}

TDateTime QvLocalToUTC(TDateTime AValue) { return LocalToUTC(AValue); }

TDateTime QvUTCToLocal(TDateTime AValue) { return UTCToLocal(AValue); }

int QvCalcTimeZoneOffset(TDateTime AValue, bool AIsUTC) { return GetLocalTimeOffsetMinutes(AValue, AIsUTC); }

void QvCalcTimeZoneOffset(TDateTime AValue, bool& ANegative, Word& AHours, Word& AMinutes, bool AIsUTC) {
  int Offset = QvCalcTimeZoneOffset(AValue, AIsUTC);
  ANegative = Offset < 0;
  // The sign is taken off before dividing, because a negative remainder would wrap when cast to
  // Word. An offset of -210 becomes true, 3 and 30.
  Offset = std::abs(Offset);
  AHours = static_cast<Word>(Offset / 60);
  AMinutes = static_cast<Word>(Offset % 60);
}

TQvDuration QvEncodeDuration(Word AYears, Word AMonths, Word ADays, Word AHours, Word AMinutes, Word ASeconds,
                             Word AMilliSeconds) noexcept {
  TQvDuration D;
  D.Months = static_cast<Integer>(AYears) * 12 + AMonths;
  // The products are formed in 64 bits: 65535 days are about 5.7 billion seconds, too many for 32.
  // Arguments need not be normalised, so 90 minutes simply add 5400 seconds.
  D.Seconds = static_cast<double>(static_cast<Int64>(ADays) * SecsPerDay + static_cast<Int64>(AHours) * SecsPerHour +
                                  static_cast<Int64>(AMinutes) * SecsPerMin + ASeconds) +
              AMilliSeconds / 1000.0;
  return D;
}

// The seconds are rounded to the millisecond before they are split: truncating the
// fraction would turn the stored 1.005 (1.00499999...) into 4 milliseconds.
void QvDecodeDuration(const TQvDuration& ADuration, Word& AYears, Word& AMonths, Word& ADays, Word& AHours,
                      Word& AMinutes, Word& ASeconds, Word& AMilliSeconds) noexcept {
  Integer M = ADuration.Months < 0 ? -ADuration.Months : ADuration.Months;
  AYears = static_cast<Word>(M / 12);
  AMonths = static_cast<Word>(M % 12);
  double S = std::fabs(ADuration.Seconds);
  // The bound keeps the product below the Int64 limit of about 9.22e18. Infinite, NaN or larger
  // values yield 0 for every part from days down.
  Int64 MS = std::isfinite(S) && S < 9.0e15 ? std::llround(S * 1000.0) : 0;
  // Example: 90061.005 seconds are 90061005 ms, which split into 1 day, 1 hour, 1 minute, 1 second
  // and 5 ms.
  Int64 Whole = MS / 1000;
  AMilliSeconds = static_cast<Word>(MS % 1000);
  ADays = static_cast<Word>(Whole / SecsPerDay);
  AHours = static_cast<Word>((Whole % SecsPerDay) / SecsPerHour);
  AMinutes = static_cast<Word>((Whole % SecsPerHour) / SecsPerMin);
  ASeconds = static_cast<Word>(Whole % SecsPerMin);
}

}  // namespace qv
