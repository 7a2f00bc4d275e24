/*
 * Converts XML Schema simple values to and from text and Variants, and keeps a process-wide map
 * from classes to the type of their value. Reading runs from FromString through Decode, which
 * parses or raises, then through the record's own check of which parts are present, and for times
 * and date-times through ToLocal before SetValue. Writing goes the other way, joining DatePart,
 * TimePart and ZonePart. Stored times are therefore local, and a null record gives empty text.
 */
#include "Components/common/uQvXSSimpleTypes.h"

#include "Components/common/uQvDateUtils.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/AsciiText.h"

#include <cmath>
#include <map>
#include <mutex>

namespace qv {

// ---------------------------------------------------------------------------
// TQvCustomSimpleType
// ---------------------------------------------------------------------------
namespace {

// Lock guards Types; both the lookup and the registration hold it for their whole run.
struct TValueTypeRegistry {
  std::mutex Lock;
  std::map<TClass, PTypeInfo> Types;
};

// Built on first call, so a unit registering during static initialisation finds the map ready
// whatever the order of units. It is never destroyed, so lookups made during process exit still
// work.
TValueTypeRegistry& ValueTypes() {
  static TValueTypeRegistry* R = new TValueTypeRegistry;  // lives to the end of the process
  return *R;
}

}  // namespace

// Climbs from AClass through its parents and stops at the first registered one, so a descendant's
// own entry wins over its ancestor's.
PTypeInfo TQvCustomSimpleType::ValueTypeOf(TClass AClass) {
  TValueTypeRegistry& R = ValueTypes();
  std::lock_guard<std::mutex> G(R.Lock);
  for (TClass C = AClass; C; C = C->ClassParent()) {
    auto It = R.Types.find(C);
    if (It != R.Types.end()) return It->second;
  }
  return nullptr;
}

// A second registration for the same class replaces the first.
void TQvCustomSimpleType::RegisterValueType(TClass AClass, PTypeInfo AValueType) {
  TValueTypeRegistry& R = ValueTypes();
  std::lock_guard<std::mutex> G(R.Lock);
  R.Types[AClass] = AValueType;
}

// ---------------------------------------------------------------------------
// Text forms
// ---------------------------------------------------------------------------
namespace {

// Pads but never cuts: 7 at width 3 gives "007", while 12345 at width 4 stays "12345".
std::string Pad(unsigned V, int Width) {
  std::string S = std::to_string(V);
  if (static_cast<int>(S.size()) < Width) S.insert(0, Width - S.size(), '0');
  return S;
}

std::string DatePart(double V) {
  Word Y, M, D;
  DecodeDate(V, Y, M, D);
  return Pad(Y, 4) + '-' + Pad(M, 2) + '-' + Pad(D, 2);
}

std::string TimePart(double V) {
  Word H, N, S, Ms;
  DecodeTime(V, H, N, S, Ms);
  return Pad(H, 2) + ':' + Pad(N, 2) + ':' + Pad(S, 2) + '.' + Pad(Ms, 3);
}

// The sign comes apart from the hours and minutes because Word is unsigned. A zero offset is
// written in digits, not as "Z".
std::string ZonePart(double V) {
  bool Negative = false;
  Word H = 0, M = 0;
  QvCalcTimeZoneOffset(V, Negative, H, M);
  return std::string(Negative ? "-" : "+") + Pad(H, 2) + ':' + Pad(M, 2);
}

// The value the text names, in local time: a numeric offset or "Z" converts from UTC.
double ToLocal(double V, const TQvDateTimeParts& P) {
  // The offset is in minutes and a day has 1440, so "12:00+02:00" loses 120/1440 of a day and
  // becomes 10:00 UTC before the shift to local time.
  if (P.TimeZone == tzfOffset) return QvUTCToLocal(V - P.TimeZoneOffset / 1440.0);
  if (P.TimeZone == tzfUTC) return QvUTCToLocal(V);
  return V;
}

TQvDateTimeParts Decode(std::string_view AText, const char* AKind) {
  TQvDateTimeParts P;
  if (!QvTryDecodeISODateTime(AText, P))
    throw EConvertError("'" + std::string(AText) + "' is not a valid " + AKind);
  return P;
}

}  // namespace

Variant TXsString::ToVariant() const { return FHasValue ? Variant(FValue) : Null(); }

Variant TXsBoolean::ToVariant() const { return FHasValue ? Variant(FValue) : Null(); }

std::string TXsBoolean::ToString() const {
  if (!FHasValue) return {};
  return FValue ? "true" : "false";
}

// The match is case-sensitive, so "TRUE" raises. A failed read leaves the earlier value in place.
void TXsBoolean::FromString(std::string_view AValue) {
  const std::string_view S = TrimView(AValue);
  if (S.empty()) Clear();
  else if (S == "true" || S == "1") SetValue(true);
  else if (S == "false" || S == "0") SetValue(false);
  else throw EConvertError("'" + std::string(AValue) + "' is not a valid xs:boolean");
}

std::string TXsDate::ToString(bool AWithTimeZone) const {
  if (!FHasValue) return {};
  std::string R = DatePart(FValue);
  if (AWithTimeZone) R += ZonePart(FValue);
  return R;
}

void TXsDate::FromString(std::string_view AValue) {
  if (TrimView(AValue).empty()) return Clear();
  const TQvDateTimeParts P = Decode(AValue, "xs:date");
  if (!P.HasDate || P.HasTime) throw EConvertError("'" + std::string(AValue) + "' is not a valid xs:date");
  // ToLocal is left out here because a shift could change the day: midnight at +02:00 is 22:00 UTC
  // on the day before.
  double V = EncodeDate(P.Year, P.Month, P.Day);
  SetValue(P.Negative ? -V : V);
}

std::string TXsTime::ToString(bool AWithTimeZone) const {
  if (!FHasValue) return {};
  std::string R = TimePart(FValue);
  if (AWithTimeZone) R += ZonePart(FValue);
  return R;
}

void TXsTime::FromString(std::string_view AValue) {
  if (TrimView(AValue).empty()) return Clear();
  const TQvDateTimeParts P = Decode(AValue, "xs:time");
  if (!P.HasTime || P.HasDate) throw EConvertError("'" + std::string(AValue) + "' is not a valid xs:time");
  // The shift can leave the range 0 to 1. With local time at UTC, "01:00:00+02:00" gives -1/24;
  // floor yields -1, so 23/24 remains, which is 23:00. Truncation would leave it negative.
  double V = ToLocal(EncodeTime(P.Hour, P.Minute, P.Second, P.MilliSecond), P);
  // Only the time of day is kept; a shift across midnight wraps into the same day.
  V -= std::floor(V);
  SetValue(V);
}

std::string TXsDateTime::ToString(bool AWithTimeZone) const {
  if (!FHasValue) return {};
  std::string R = DatePart(FValue) + 'T' + TimePart(FValue);
  if (AWithTimeZone) R += ZonePart(FValue);
  return R;
}

void TXsDateTime::FromString(std::string_view AValue) {
  if (TrimView(AValue).empty()) return Clear();
  const TQvDateTimeParts P = Decode(AValue, "xs:dateTime");
  double V = 0;
  // A date alone means midnight; a time alone stays a bare fraction of a day.
  if (P.HasDate && P.HasTime) V = EncodeDateTime(P.Year, P.Month, P.Day, P.Hour, P.Minute, P.Second, P.MilliSecond);
  else if (P.HasDate) V = EncodeDate(P.Year, P.Month, P.Day);
  else if (P.HasTime) V = EncodeTime(P.Hour, P.Minute, P.Second, P.MilliSecond);
  if (P.Negative) V = -V;
  // Shifting after date and time are joined lets the date move too: 2024-01-01T23:00Z at local
  // +02:00 is stored as 01:00 on 2 January.
  SetValue(ToLocal(V, P));
}

// Registered so that readers building values by type name ("TXsBoolean") and the
// serializers' type walk find the records and the simple-type base.
namespace {
const TQvRegistration Registration([] {
  QvRegisterType<TQvCustomSimpleType>("uQvXSSimpleTypes.TQvCustomSimpleType").Parent<TQvObject>();
  QvRegisterRecord<TXsString>("uQvXSSimpleTypes.TXsString")
      .Field("FValue", &TXsString::FValue)
      .Field("FHasValue", &TXsString::FHasValue);
  QvRegisterRecord<TXsBoolean>("uQvXSSimpleTypes.TXsBoolean")
      .Field("FValue", &TXsBoolean::FValue)
      .Field("FHasValue", &TXsBoolean::FHasValue);
  // FValue and FHasValue are inherited here, so these member pointers have the type of the
  // TXsDateTimeBase instance, which Field has to accept.
  QvRegisterRecord<TXsDate>("uQvXSSimpleTypes.TXsDate")
      .Field("FValue", &TXsDate::FValue)
      .Field("FHasValue", &TXsDate::FHasValue);
  QvRegisterRecord<TXsTime>("uQvXSSimpleTypes.TXsTime")
      .Field("FValue", &TXsTime::FValue)
      .Field("FHasValue", &TXsTime::FHasValue);
  QvRegisterRecord<TXsDateTime>("uQvXSSimpleTypes.TXsDateTime")
      .Field("FValue", &TXsDateTime::FValue)
      .Field("FHasValue", &TXsDateTime::FHasValue);
});
}  // namespace

}  // namespace qv
