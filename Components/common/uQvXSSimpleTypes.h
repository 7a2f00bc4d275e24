// XML Schema simple types of the common library: the base class of custom simple-type
// objects, and the nullable value records for xs:string, xs:boolean, xs:date, xs:time and
// xs:dateTime. Each record holds a value and a has-value marker; a fresh record is null.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <string>
#include <string_view>

namespace qv {

/// An object that stands for one simple value (serialized as that value, not as an
/// object). Descendants say which type the value has, give it as a Variant and take it
/// from a run-time value.
class TQvCustomSimpleType : public TQvObject {
public:
  /// The value; Empty when the object holds none.
  [[nodiscard]] virtual Variant GetAsVariant() const = 0;
  /// Stores AValue converted to the value type; raises EInvalidCast when it does not
  /// convert. An empty AValue clears the value.
  virtual void SetValue(const TValue& AValue) = 0;
  /// The type of the value of this object's class.
  [[nodiscard]] virtual PTypeInfo GetValueType() const = 0;

  /// The value type of a class derived from TQvCustomSimpleType, as registered with
  /// RegisterValueType (the nearest registered ancestor counts); nullptr when none.
  /// Serializers that hold only the class ask this.
  [[nodiscard]] static PTypeInfo ValueTypeOf(TClass AClass);
  /// Records the value type of a descendant class; call it at start-up of its unit.
  static void RegisterValueType(TClass AClass, PTypeInfo AValueType);
};

/// A nullable xs:string.
struct TXsString {
  std::string FValue;
  bool FHasValue = false;

  TXsString() = default;
  TXsString(std::string_view AValue) : FValue(AValue), FHasValue(true) {}  // NOLINT: implicit on purpose
  TXsString(const char* AValue) : TXsString(std::string_view(AValue)) {}   // NOLINT
  [[nodiscard]] static TXsString Create(std::string_view AValue) { return TXsString(AValue); }

  [[nodiscard]] bool IsNull() const noexcept { return !FHasValue; }
  void Clear() noexcept { FValue.clear(); FHasValue = false; }
  /// The text; empty when null.
  [[nodiscard]] const std::string& GetValue() const noexcept { return FValue; }
  void SetValue(std::string_view AValue) { FValue = AValue; FHasValue = true; }
  /// Null, or a string Variant.
  [[nodiscard]] Variant ToVariant() const;
  /// The text; empty when null.
  [[nodiscard]] std::string ToString() const { return FValue; }
  /// Stores the text as it is (an empty text is an empty value, not null).
  void FromString(std::string_view AValue) { SetValue(AValue); }
  friend bool operator==(const TXsString&, const TXsString&) = default;
};

/// A nullable xs:boolean.
struct TXsBoolean {
  bool FValue = false;
  bool FHasValue = false;

  TXsBoolean() = default;
  TXsBoolean(bool AValue) : FValue(AValue), FHasValue(true) {}  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsBoolean Create(bool AValue) { return TXsBoolean(AValue); }

  [[nodiscard]] bool IsNull() const noexcept { return !FHasValue; }
  void Clear() noexcept { FValue = false; FHasValue = false; }
  /// The value; false when null.
  [[nodiscard]] bool GetValue() const noexcept { return FValue; }
  void SetValue(bool AValue) noexcept { FValue = AValue; FHasValue = true; }
  /// Null, or a Boolean Variant.
  [[nodiscard]] Variant ToVariant() const;
  /// "true" or "false"; empty when null.
  [[nodiscard]] std::string ToString() const;
  /// "true", "false", "1" or "0" (blanks around ignored); an empty text clears. Raises
  /// EConvertError "'<text>' is not a valid xs:boolean" for anything else.
  void FromString(std::string_view AValue);
  friend bool operator==(const TXsBoolean&, const TXsBoolean&) = default;
};

/// Shared part of the three date and time records.
template <class TValueType>
struct TXsDateTimeBase {
  TValueType FValue{};
  bool FHasValue = false;

  [[nodiscard]] bool IsNull() const noexcept { return !FHasValue; }
  void Clear() noexcept { FValue = TValueType{}; FHasValue = false; }
  /// The value; 0 when null.
  [[nodiscard]] TValueType GetValue() const noexcept { return FValue; }
  void SetValue(TValueType AValue) noexcept { FValue = AValue; FHasValue = true; }
  /// Null, or a date Variant.
  [[nodiscard]] Variant ToVariant() const { return FHasValue ? Variant(FValue) : Null(); }
  friend bool operator==(const TXsDateTimeBase&, const TXsDateTimeBase&) = default;
};

/// A nullable xs:date (the date part of a TDateTime).
struct TXsDate : TXsDateTimeBase<TDate> {
  TXsDate() = default;
  TXsDate(TDate AValue) { SetValue(AValue); }  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsDate Create(TDate AValue) { return TXsDate(AValue); }
  /// "YYYY-MM-DD", followed by the local zone's offset "+hh:mm" at that date when
  /// AWithTimeZone; empty when null.
  [[nodiscard]] std::string ToString(bool AWithTimeZone = false) const;
  /// Reads the xs:date form (a zone is ignored); an empty text clears. Raises
  /// EConvertError for text that is no date.
  void FromString(std::string_view AValue);
};

/// A nullable xs:time (a time of day).
struct TXsTime : TXsDateTimeBase<TTime> {
  TXsTime() = default;
  TXsTime(TTime AValue) { SetValue(AValue); }  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsTime Create(TTime AValue) { return TXsTime(AValue); }
  /// "hh:mm:ss.zzz", followed by the local zone's offset "+hh:mm" when AWithTimeZone;
  /// empty when null.
  [[nodiscard]] std::string ToString(bool AWithTimeZone = false) const;
  /// Reads the xs:time form; a zone in the text converts the time to local time. An empty
  /// text clears. Raises EConvertError for text that is no time.
  void FromString(std::string_view AValue);
};

/// A nullable xs:dateTime.
struct TXsDateTime : TXsDateTimeBase<TDateTime> {
  TXsDateTime() = default;
  TXsDateTime(TDateTime AValue) { SetValue(AValue); }  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsDateTime Create(TDateTime AValue) { return TXsDateTime(AValue); }
  /// "YYYY-MM-DDThh:mm:ss.zzz", followed by the local zone's offset "+hh:mm" at that
  /// moment when AWithTimeZone; empty when null.
  [[nodiscard]] std::string ToString(bool AWithTimeZone = false) const;
  /// Reads the xs:dateTime form (a date or a time alone is accepted); a zone in the text
  /// converts the value to local time. An empty text clears. Raises EConvertError for
  /// text that is no date-time.
  void FromString(std::string_view AValue);
};

}  // namespace qv
