/*
 * Converts xs:dateTime text to a stored date-time and back, and answers that value as local time
 * or UTC. The parser fills the clock value as written, a zone flag and an offset in minutes; the
 * getters subtract the offset only when they are asked. The setters write the same three fields,
 * so the writer needs no knowledge of where a value came from.
 */
#include "Platform/soaprtl/XSBuiltIns.h"

#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <cmath>
#include <cstdio>

namespace qv {

namespace {

const TQvRegistration Registration([] {
  QvRegisterType<TXSCustomDateTime>("Soap.XSBuiltIns.TXSCustomDateTime").Parent<TObject>();
  QvRegisterType<TXSDateTime>("Soap.XSBuiltIns.TXSDateTime").Parent<TXSCustomDateTime>();
});

// A double, so dividing the int offset by it keeps the fraction: 120 minutes give 0.0833 of a day.
constexpr double cMinutesPerDay = 1440.0;

// Reads exactly ACount digits.
bool Digits(std::string_view& AText, int ACount, int& AValue) {
  if (static_cast<int>(AText.size()) < ACount) return false;
  AValue = 0;
  for (int I = 0; I < ACount; ++I) {
    const char C = AText[static_cast<std::size_t>(I)];
    if (C < '0' || C > '9') return false;
    AValue = AValue * 10 + (C - '0');
  }
  // The text advances only after all digits have passed; on failure it stays put, though AValue
  // may hold a partial number.
  AText.remove_prefix(static_cast<std::size_t>(ACount));
  return true;
}

bool Take(std::string_view& AText, char AChar) {
  if (AText.empty() || AText.front() != AChar) return false;
  AText.remove_prefix(1);
  return true;
}

}  // namespace

TDateTime TXSCustomDateTime::GetAsDateTime() const {
  if (!FHasZone) return FValue;
  // 12:00 with offset +120 is 10:00 UTC, which is then moved to local time.
  return UTCToLocal(TDateTime(FValue - FOffsetMinutes / cMinutesPerDay));
}

void TXSCustomDateTime::SetAsDateTime(TDateTime AValue) {
  FValue = AValue;
  FHasZone = true;
  FOffsetMinutes = GetLocalTimeOffsetMinutes(AValue);
}

TDateTime TXSCustomDateTime::GetAsUTCDateTime() const {
  if (!FHasZone) return LocalToUTC(FValue);
  return TDateTime(FValue - FOffsetMinutes / cMinutesPerDay);
}

void TXSCustomDateTime::SetAsUTCDateTime(TDateTime AValue) {
  FValue = AValue;
  FHasZone = true;
  FOffsetMinutes = 0;
}

void TXSDateTime::XSToNative(std::string_view AValue) {
  std::string_view S = TrimBlanksAndLineBreaks(AValue);
  auto Fail = [&] { RaiseFmt<EConvertError>("'%s' is not a valid xs:dateTime", AValue); };
  int Year, Month, Day, Hour, Min, Sec;
  // The || chain stops at the first mismatch and Fail raises, so the numbers are all set when they
  // are read below.
  if (!Digits(S, 4, Year) || !Take(S, '-') || !Digits(S, 2, Month) || !Take(S, '-') || !Digits(S, 2, Day) ||
      !Take(S, 'T') || !Digits(S, 2, Hour) || !Take(S, ':') || !Digits(S, 2, Min) || !Take(S, ':') ||
      !Digits(S, 2, Sec))
    Fail();
  double Fraction = 0;
  if (Take(S, '.')) {
    double Scale = 0.1;
    bool Any = false;
    while (!S.empty() && S.front() >= '0' && S.front() <= '9') {
      // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and 5 * 0.01.
      Fraction += (S.front() - '0') * Scale;
      Scale /= 10;
      Any = true;
      S.remove_prefix(1);
    }
    if (!Any) Fail();
  }
  bool Zone = false;
  int Offset = 0;
  if (Take(S, 'Z')) {
    Zone = true;
  } else if (!S.empty() && (S.front() == '+' || S.front() == '-')) {
    const int Sign = S.front() == '-' ? -1 : 1;
    S.remove_prefix(1);
    int ZH, ZM;
    if (!Digits(S, 2, ZH) || !Take(S, ':') || !Digits(S, 2, ZM) || ZH > 14 || ZM > 59) Fail();
    Zone = true;
    // The sign covers hours and minutes alike: "-05:30" gives -330.
    Offset = Sign * (ZH * 60 + ZM);
  }
  if (!S.empty()) Fail();
  // 24:00:00 is the first instant of the next day
  const bool EndOfDay = Hour == 24 && Min == 0 && Sec == 0 && Fraction == 0;
  TDateTime D, T;
  if (Year < 1 || !TryEncodeDate(static_cast<Word>(Year), static_cast<Word>(Month), static_cast<Word>(Day), D))
    Fail();
  const int MSec = static_cast<int>(std::lround(Fraction * 1000));
  if (EndOfDay) {
    // A whole day added to the date: 2024-02-28T24:00:00 becomes midnight on 29 February.
    T = 1.0;
  } else if (MSec >= 1000 ||
             !TryEncodeTime(static_cast<Word>(Hour), static_cast<Word>(Min), static_cast<Word>(Sec),
                            static_cast<Word>(MSec), T)) {
    Fail();
  }
  // The fields are assigned only here, after the last check, so a raise above leaves the object as
  // it was.
  FValue = TDateTime(D + T);
  FHasZone = Zone;
  FOffsetMinutes = Offset;
}

std::string TXSDateTime::NativeToXS() const {
  Word Y, M, D, H, N, S, Z;
  DecodeDateTime(FValue, Y, M, D, H, N, S, Z);
  char Buf[64];
  int Len = std::snprintf(Buf, sizeof Buf, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned(Y), unsigned(M), unsigned(D),
                          unsigned(H), unsigned(N), unsigned(S));
  std::string R(Buf, static_cast<std::size_t>(Len));
  if (Z) {
    Len = std::snprintf(Buf, sizeof Buf, ".%03u", unsigned(Z));
    R.append(Buf, static_cast<std::size_t>(Len));
  }
  if (FHasZone) {
    // A zero offset is written as Z, so text read with "+00:00" comes back with "Z".
    if (FOffsetMinutes == 0) {
      R += 'Z';
    } else {
      // The sign is printed apart, as / and % on a negative would give negative parts: -330
      // becomes 5 and 30, "-05:30".
      const int A = FOffsetMinutes < 0 ? -FOffsetMinutes : FOffsetMinutes;
      Len = std::snprintf(Buf, sizeof Buf, "%c%02d:%02d", FOffsetMinutes < 0 ? '-' : '+', A / 60, A % 60);
      R.append(Buf, static_cast<std::size_t>(Len));
    }
  }
  return R;
}

}  // namespace qv
