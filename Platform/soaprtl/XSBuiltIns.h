// The SOAP run time's XML Schema date-time class, as the service layer uses it: a
// reference type that holds an xs:dateTime, answers it as a TDateTime and parses and
// writes its lexical form.
#pragma once

#include "Platform/rtl/System.h"

#include <string>
#include <string_view>

namespace qv {

/// An XML Schema date or time value with an optional zone offset.
class TXSCustomDateTime : public TObject {
public:
  TXSCustomDateTime() = default;

  /// The value in local time: a value written with a zone is converted from it; one
  /// without a zone is taken as local time.
  [[nodiscard]] TDateTime GetAsDateTime() const;
  /// Sets a local time; the zone offset becomes the local offset at that moment.
  void SetAsDateTime(TDateTime AValue);
  /// The value in UTC.
  [[nodiscard]] TDateTime GetAsUTCDateTime() const;
  void SetAsUTCDateTime(TDateTime AValue);

  /// The value as written, without its zone.
  [[nodiscard]] TDateTime GetNativeValue() const noexcept { return FValue; }
  [[nodiscard]] bool HasTimeZone() const noexcept { return FHasZone; }
  /// Minutes east of UTC of the written zone (0 without one).
  [[nodiscard]] int GetTimeZoneOffset() const noexcept { return FOffsetMinutes; }

protected:
  TDateTime FValue = 0;  // as written
  bool FHasZone = false;
  int FOffsetMinutes = 0;
};

/// xs:dateTime: [-]YYYY-MM-DDThh:mm:ss[.fraction][Z|(+|-)hh:mm].
class TXSDateTime : public TXSCustomDateTime {
public:
  TXSDateTime() = default;

  /// Parses the lexical form. Raises EConvertError "'%s' is not a valid xs:dateTime"
  /// for text of another form or a date or time out of range; the value is unchanged.
  void XSToNative(std::string_view AValue);
  /// The lexical form, with the zone when the value has one (milliseconds only when
  /// not zero).
  [[nodiscard]] std::string NativeToXS() const;
};

}  // namespace qv
