// The duration, date, time and date-time functions of the path language. Values are
// used as text: durations in xs:duration form, dates and times in ISO 8601 form.
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace qv {

namespace {

// ---------------------------------------------------------------------------
// Durations
// ---------------------------------------------------------------------------
// The duration parameter; false (Null result) for a sequence or array without members.
// Any failure on the way is the function's FORG0006.
bool DurationParam(TQvXPathFunction& F, TQvDOMObjectList& ANodeList, Integer AIndex, const char* AName,
                   TQvDuration& ADuration) {
  // The count is checked outside the try block below, so a wrong number of parameters surfaces as
  // a syntax error and is not turned into FORG0006.
  if (F.ParamCount() != 1)
    throw EQvDomSyntax(Format("The \"fn:%s(arg)\" function must have 1 parameter!", AName));
  // A list term without members is answered before anything is evaluated. For any other kind of
  // term the cast yields null and the parameter is read as text.
  if (auto* L = dynamic_cast<TQvXPathListTerm*>(F.GetParam(0)); L && L->Count() == 0) return false;
  // The parameter's own evaluation runs inside the try as well, so an Exception raised by a nested
  // function is also reported as FORG0006, and its own code and message are replaced.
  try {
    ADuration = QvXMLToDuration(QvVarToStr(F.GetParam(0)->Value(ANodeList, AIndex)));
  } catch (const Exception&) {
    throw EQvXPathException("FORG0006", Format("An invalid parameter was passed to fn:%s(arg)", AName));
  }
  // Whole seconds must fit the 64-bit results.
  if (!(std::fabs(ADuration.Seconds) < 9.2e18))
    throw EQvXPathException("FORG0006", Format("An invalid parameter was passed to fn:%s(arg)", AName));
  // From here on Seconds is a real number with a magnitude below 9.2e18. The range test is written
  // negated so that NaN, which fails every comparison, is rejected too.
  return true;
}

// Drops the fraction towards zero. The cast is defined only within the Int64 range, so D must have
// passed the limit in DurationParam first.
Int64 WholeSeconds(const TQvDuration& D) noexcept { return static_cast<Int64>(std::trunc(D.Seconds)); }

// The sign is applied last, to a component already computed from the magnitude. A negative
// duration of 14 months therefore gives -1 year and -2 months. T also fixes the numeric type that
// goes into the Variant.
template <class T>
T Signed(const TQvDuration& D, T AValue) noexcept {
  return D.Negative ? static_cast<T>(-AValue) : AValue;
}

}  // namespace

Variant TQvXPathFnYearsFromDuration::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDuration D;
  if (!DurationParam(*this, ANodeList, AIndex, "years-from-duration", D)) return Null();
  // Months carries years and months together: 30 gives 2 here and leaves 6 for
  // months-from-duration. Seconds plays no part, so days are not carried into months or years.
  return Signed<Integer>(D, D.Months / 12);
}

Variant TQvXPathFnMonthsFromDuration::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDuration D;
  if (!DurationParam(*this, ANodeList, AIndex, "months-from-duration", D)) return Null();
  return Signed<Integer>(D, D.Months % 12);
}

Variant TQvXPathFnDaysFromDuration::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDuration D;
  if (!DurationParam(*this, ANodeList, AIndex, "days-from-duration", D)) return Null();
  // Days, hours, minutes and seconds all come out of Seconds. For 100000 seconds they are 1, 3, 46
  // and 40. Days is the largest of these units, so it is not reduced by a remainder and may exceed
  // a month or a year.
  return Signed<Int64>(D, WholeSeconds(D) / 86400);
}

Variant TQvXPathFnHoursFromDuration::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDuration D;
  if (!DurationParam(*this, ANodeList, AIndex, "hours-from-duration", D)) return Null();
  return Signed<Int64>(D, (WholeSeconds(D) % 86400) / 3600);
}

Variant TQvXPathFnMinutesFromDuration::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDuration D;
  if (!DurationParam(*this, ANodeList, AIndex, "minutes-from-duration", D)) return Null();
  return Signed<Int64>(D, (WholeSeconds(D) % 3600) / 60);
}

Variant TQvXPathFnSecondsFromDuration::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  TQvDuration D;
  if (!DurationParam(*this, ANodeList, AIndex, "seconds-from-duration", D)) return Null();
  // Works on the floating-point value rather than on WholeSeconds, so the fraction survives: 90.5
  // seconds gives 30.5.
  return Signed<Double>(D, std::fmod(D.Seconds, 60.0));
}

// ---------------------------------------------------------------------------
// Components of dates and times
// ---------------------------------------------------------------------------
namespace {

// Shared entry of the component functions below. AName and AArg serve only the message about the
// parameter count; decoding is the same for dateTime, date and time arguments. Exceptions from
// evaluation or decoding pass through unchanged.
TQvDateTimeParts PartsParam(TQvXPathFunction& F, TQvDOMObjectList& ANodeList, Integer AIndex, const char* AName,
                            const char* AArg) {
  if (F.ParamCount() != 1)
    throw EQvDomSyntax(Format("The \"fn:%s(%s)\" function must have 1 parameter!", AName, AArg));
  return QvDecodeISODateTime(QvVarToStr(F.GetParam(0)->Value(ANodeList, AIndex)));
}

Variant YearOf(const TQvDateTimeParts& P) {
  // A negative year is answered as a negative number rather than wrapped to 16 bits.
  if (P.Negative) return static_cast<Integer>(-static_cast<Integer>(P.Year));
  return P.Year;
}

// The divisor is floating point so that milliseconds are kept: 5 s and 250 ms give 5.25, where an
// integer division would give 5.
Variant SecondsOf(const TQvDateTimeParts& P) { return P.Second + P.MilliSecond / 1000.0; }

// "+hh:mm" / "-hh:mm" of an offset in minutes.
std::string ZoneSuffix(int AOffsetMinutes) {
  // Splitting the absolute value keeps the minus sign out of both fields: -330 becomes 5 and 30,
  // printed as "-05:30". An offset of zero prints as "+00:00".
  const int A = std::abs(AOffsetMinutes);
  char Buf[16];
  std::snprintf(Buf, sizeof Buf, "%c%02d:%02d", AOffsetMinutes < 0 ? '-' : '+', (A / 60) % 100, A % 60);
  return Buf;
}

// Answers the zone as duration text, not in the form ZoneSuffix writes. A value that carries no
// zone gives Null, which keeps it distinct from the zero duration of UTC.
Variant TimeZoneOf(const TQvDateTimeParts& P) {
  switch (P.TimeZone) {
    case tzfOffset: {
      TQvDuration D;
      D.Negative = P.TimeZoneOffset < 0;
      // The offset is in minutes and the duration in seconds, with the sign held apart in
      // Negative: -330 becomes 19800 seconds, negative.
      D.Seconds = std::abs(static_cast<int>(P.TimeZoneOffset)) * 60.0;
      return QvDurationToXML(D);
    }
    case tzfUTC:
      return QvDurationToXML(TQvDuration{});  // UTC is no offset, whatever the local zone
    default:
      return Null();
  }
}

}  // namespace

Variant TQvXPathFnYearFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return YearOf(PartsParam(*this, L, I, "year-from-dateTime", "dateTime"));
}
Variant TQvXPathFnMonthFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "month-from-dateTime", "dateTime").Month;
}
Variant TQvXPathFnDayFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "day-from-dateTime", "dateTime").Day;
}
Variant TQvXPathFnHoursFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "hours-from-dateTime", "dateTime").Hour;
}
Variant TQvXPathFnMinutesFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "minutes-from-dateTime", "dateTime").Minute;
}
Variant TQvXPathFnSecondsFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return SecondsOf(PartsParam(*this, L, I, "seconds-from-dateTime", "dateTime"));
}
Variant TQvXPathFnTimeZoneFromDateTime::Value(TQvDOMObjectList& L, Integer I) {
  return TimeZoneOf(PartsParam(*this, L, I, "timezone-from-dateTime", "dateTime"));
}
Variant TQvXPathFnYearFromDate::Value(TQvDOMObjectList& L, Integer I) {
  return YearOf(PartsParam(*this, L, I, "year-from-date", "date"));
}
Variant TQvXPathFnMonthFromDate::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "month-from-date", "date").Month;
}
Variant TQvXPathFnDayFromDate::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "day-from-date", "date").Day;
}
Variant TQvXPathFnTimeZoneFromDate::Value(TQvDOMObjectList& L, Integer I) {
  return TimeZoneOf(PartsParam(*this, L, I, "timezone-from-date", "date"));
}
Variant TQvXPathFnHoursFromTime::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "hours-from-time", "time").Hour;
}
Variant TQvXPathFnMinutesFromTime::Value(TQvDOMObjectList& L, Integer I) {
  return PartsParam(*this, L, I, "minutes-from-time", "time").Minute;
}
Variant TQvXPathFnSecondsFromTime::Value(TQvDOMObjectList& L, Integer I) {
  return SecondsOf(PartsParam(*this, L, I, "seconds-from-time", "time"));
}
Variant TQvXPathFnTimeZoneFromTime::Value(TQvDOMObjectList& L, Integer I) {
  return TimeZoneOf(PartsParam(*this, L, I, "timezone-from-time", "time"));
}

// ---------------------------------------------------------------------------
// Building and re-zoning
// ---------------------------------------------------------------------------
Variant TQvXPathFnDateTime::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() != 2) throw EQvDomSyntax("The \"fn:dateTime(date, time)\" function must have 2 parameters!");
  // Only the date fields are used from the first value and only the clock fields from the second;
  // both may supply the zone.
  const TQvDateTimeParts D = QvDecodeISODateTime(QvVarToStr(ParamValue(0, ANodeList, AIndex)));
  const TQvDateTimeParts T = QvDecodeISODateTime(QvVarToStr(ParamValue(1, ANodeList, AIndex)));
  const TQvDateTimeParts* Zone;
  // When just one value has a zone, that one is used. When neither has, Zone points at T, whose
  // tzfNone adds no suffix below.
  if (D.TimeZone == tzfNone) Zone = &T;
  else if (T.TimeZone == tzfNone) Zone = &D;
  else if (D.TimeZone == T.TimeZone) Zone = &T;  // two numeric offsets are not compared
  else throw EQvXPathException("FORG0008", "An invalid parameter was passed to fn:dateTime(arg)");
  TDateTime Moment = EncodeDateTime(D.Year, D.Month, D.Day, T.Hour, T.Minute, T.Second, T.MilliSecond);
  if (D.Negative) Moment = TDateTime(-Moment.Value);
  // The moment is formatted without a zone and the suffix is appended as text, so the clock
  // reading is not shifted: a time of 10:00 at +02:00 stays 10:00.
  std::string R = QvDateTimeToXML(Moment, tzfNone);
  if (Zone->TimeZone == tzfUTC) R += 'Z';
  else if (Zone->TimeZone == tzfOffset) R += ZoneSuffix(Zone->TimeZoneOffset);
  return R;
}

namespace {
// Writes the fields as given, always with three millisecond digits and without a zone; a caller
// that needs one appends ZoneSuffix.
std::string PlainDateTimeText(bool ANegative, int AYear, int AMonth, int ADay, int AHour, int AMinute, int ASecond,
                              int AMilliSecond) {
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%s%04d-%02d-%02dT%02d:%02d:%02d.%03d", ANegative ? "-" : "", AYear, AMonth, ADay,
                AHour, AMinute, ASecond, AMilliSecond);
  return Buf;
}
}  // namespace

// The second parameter selects the mode: left out, the target is the local offset; present but
// empty, the zone is removed; otherwise it is a duration giving the target offset. A value without
// a zone is never shifted, only labelled.
Variant TQvXPathFnAdjustDateTimeToTimeZone::Value(TQvDOMObjectList& ANodeList, Integer AIndex) {
  if (ParamCount() > 2)
    throw EQvDomSyntax(
        "The \"fn:adjust-dateTime-to-timezone(dt,timezone)\" function may not have more than 2 parameters!");
  if (ParamCount() == 0) return Null();
  Variant V = ParamValue(0, ANodeList, AIndex);
  if (VarIsNull(V)) return Null();
  const std::string Text = QvVarToStr(V);
  const TQvDateTimeParts P = QvDecodeISODateTime(Text);

  bool HasTarget = true;
  int Target = 0;  // minutes ahead of UTC
  if (ParamCount() == 2) {
    Variant Z = ParamValue(1, ANodeList, AIndex);
    if (QvVarIsEmpty(Z)) {
      HasTarget = false;
    } else {
      const TQvDuration D = QvXMLToDuration(QvVarToStr(Z));
      // The remainder by one day bounds the value before the casts, so the minutes fit an int.
      // Leftover seconds are dropped: a negative duration of 19800 seconds gives 330 minutes and a
      // Target of -330.
      const Int64 Whole = static_cast<Int64>(std::trunc(std::fmod(D.Seconds, 86400.0)));
      const int Minutes = static_cast<int>((Whole / 3600) * 60 + (Whole % 3600) / 60);
      Target = D.Negative ? -Minutes : Minutes;
    }
  } else {
    // The offset is asked for the current moment, not for the date held in P.
    Target = QvCalcTimeZoneOffset(Now());
  }

  if (P.TimeZone == tzfNone) {
    // With no zone to remove, the parameter's value is returned as it came, without reformatting.
    if (!HasTarget) return V;
    return Text + ZoneSuffix(Target);
  }
  if (!HasTarget)
    return PlainDateTimeText(P.Negative, P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second, P.MilliSecond);

  // Same instant in the target zone: the clock moves by the difference of the offsets.
  const int Source = P.TimeZone == tzfOffset ? P.TimeZoneOffset : 0;
  int Year = P.Year, Month = P.Month, Day = P.Day;
  // Offsets count minutes ahead of UTC, so moving from Source to Target adds their difference.
  // 23:30 UTC to +01:00 gives 1410 + 60 = 1470, which the loops below turn into minute 30, or
  // 00:30, with DayShift 1.
  int Minutes = P.Hour * 60 + P.Minute + (Target - Source);
  int DayShift = 0;
  // At most one of the two loops runs. Afterwards Minutes lies in 0 to 1439, as the split into
  // hour and minute needs, and DayShift holds the whole days crossed.
  while (Minutes < 0) {
    Minutes += 1440;
    --DayShift;
  }
  while (Minutes >= 1440) {
    Minutes -= 1440;
    ++DayShift;
  }
  TDateTime Date;
  if (DayShift != 0 && !P.Negative && TryEncodeDate(P.Year, P.Month, P.Day, Date)) {
    Word Y, M, D;
    // Whole days are added to the serial date so that month ends and leap years come out right: 28
    // February 2024 plus one day is the 29th.
    DecodeDate(TDateTime(Date.Value + DayShift), Y, M, D);
    Year = Y;
    Month = M;
    Day = D;
  }
  // Seconds and milliseconds are carried over untouched because both offsets are whole minutes.
  // The suffix is always numeric, so a target of zero ends in "+00:00", not "Z".
  return PlainDateTimeText(P.Negative, Year, Month, Day, Minutes / 60, Minutes % 60, P.Second, P.MilliSecond) +
         ZoneSuffix(Target);
}

// Registered without an implementation: their value is empty.
Variant TQvXPathFnAdjustDateToTimeZone::Value(TQvDOMObjectList&, Integer) { return Unassigned(); }
Variant TQvXPathFnAdjustTimeToTimeZone::Value(TQvDOMObjectList&, Integer) { return Unassigned(); }

}  // namespace qv
