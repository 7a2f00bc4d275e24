// Nullable value records for the XML Schema numeric types and encoded byte strings.
// Each record holds a value and a has-value marker ("1" when set, empty when null); the
// numeric records also carry schema facets that every assignment of a value is checked
// against. An operation on a null record gives a null result.
#pragma once

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <cmath>
#include <compare>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace qv {

namespace detail {

/// The type kind ordinal of T: 1 Byte, 2 Word, 3 LongWord, 4 UInt64, 5 ShortInt,
/// 6 SmallInt, 7 Integer, 8 Int64, 9 Single, 10 Double (Extended is Double here); 0 for
/// any other type.
template <class T>
inline constexpr int XsTypeKind = 0;
template <> inline constexpr int XsTypeKind<Byte> = 1;
template <> inline constexpr int XsTypeKind<Word> = 2;
template <> inline constexpr int XsTypeKind<LongWord> = 3;
template <> inline constexpr int XsTypeKind<UInt64> = 4;
template <> inline constexpr int XsTypeKind<ShortInt> = 5;
template <> inline constexpr int XsTypeKind<SmallInt> = 6;
template <> inline constexpr int XsTypeKind<Integer> = 7;
template <> inline constexpr int XsTypeKind<Int64> = 8;
template <> inline constexpr int XsTypeKind<Single> = 9;
template <> inline constexpr int XsTypeKind<Double> = 10;

template <class T>
inline constexpr bool XsIsInteger = XsTypeKind<T> >= 1 && XsTypeKind<T> <= 8;
template <class T>
inline constexpr bool XsIsUnsigned = XsTypeKind<T> >= 1 && XsTypeKind<T> <= 4;
template <class T>
inline constexpr bool XsIsFloat = XsTypeKind<T> >= 9 && XsTypeKind<T> <= 11;

// Out-of-line parts (uQvXSTypes.cpp).
/// Raises EArgumentOutOfRangeException with the facet's message; AFacet 1 MinExclusive,
/// 2 MaxExclusive, 3 MinInclusive, 4 MaxInclusive, 5 Pattern, 6 TotalDigits,
/// 7 FractionDigits.
[[noreturn]] void XsRaiseFacet(int AFacet);
/// Whether AText contains a match of APattern.
[[nodiscard]] bool XsMatches(std::string_view AText, const std::string& APattern);
/// Raises ENotSupportedException "The negative operation is not allowed on unsigned
/// integer types!".
[[noreturn]] void XsRaiseUnsignedNegation();
/// Raises EZeroDivide "Division by zero".
[[noreturn]] void XsRaiseDivByZero();
/// Integer text of a record: signed 64-bit, or unsigned for AUnsigned.
[[nodiscard]] std::string XsIntToStr(Int64 AValue, bool AUnsigned);
/// Parses integer text for the kind: 32-bit for the narrow kinds, 64-bit for Int64 and
/// UInt64 (negative UInt64 text bit for bit). Raises EConvertError for text that does
/// not parse or does not fit.
[[nodiscard]] Int64 XsParseInt(std::string_view AText, int AKind);
/// The float text used by the records (the lexical form of xs:double).
[[nodiscard]] std::string XsFloatToStr(Double AValue);
/// The Double nearest to the shortest decimal form of a Single.
[[nodiscard]] Double XsSingleToDouble(Single AValue) noexcept;
/// The value as the records write and check it: Singles by their shortest decimal form.
template <class T>
[[nodiscard]] Double XsAsDouble(T AValue) noexcept {
  if constexpr (std::is_same_v<T, Single>) return XsSingleToDouble(AValue);
  else return static_cast<Double>(AValue);
}
/// Float text with "." (and "," as thousands separator); raises EConvertError.
[[nodiscard]] Double XsParseFloat(std::string_view AText);
/// Checks the digit facets of a float value (raising as XsRaiseFacet).
void XsCheckDigits(Double AValue, bool AHasTotal, Integer ATotal, bool AHasFraction, Integer AFraction);

/// Raises EConvertError "'%s' is not a valid integer value" with the float's text.
[[noreturn]] void XsRaiseNotInteger(Double AValue);
/// A float truncated toward zero into T; NaN, infinities and values outside T raise
/// (the plain cast is undefined there).
template <class T>
T XsFloatToInt(Double AValue) {
  const Double W = std::trunc(AValue);
  const Double Hi = std::ldexp(1.0, std::numeric_limits<T>::digits);
  const Double Lo = std::is_signed_v<T> ? -Hi : 0.0;
  if (!(W >= Lo && W < Hi)) XsRaiseNotInteger(AValue);
  return static_cast<T>(W);
}
/// An operand of an integer record: floats go through XsFloatToInt.
template <class T, class U>
T XsOperand(U AValue) {
  if constexpr (std::is_floating_point_v<U>) return XsFloatToInt<T>(static_cast<Double>(AValue));
  else return static_cast<T>(AValue);
}

/// Wraps a 64-bit result to the width of T.
template <class T>
constexpr T XsWrap(std::uint64_t ABits) noexcept {
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(ABits));
}

/// The comparisons of a numeric record R over its value type T, all from one compare:
/// the right operand is cast to T, and each gives a TXsBoolean, null when the record is.
template <class R, class T>
struct TXsCompared {
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsBoolean operator==(const R& A, U B) { return Compare(A, B, [](auto C) { return C == 0; }); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsBoolean operator!=(const R& A, U B) { return Compare(A, B, [](auto C) { return C != 0; }); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsBoolean operator<(const R& A, U B) { return Compare(A, B, [](auto C) { return C < 0; }); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsBoolean operator<=(const R& A, U B) { return Compare(A, B, [](auto C) { return C <= 0; }); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsBoolean operator>(const R& A, U B) { return Compare(A, B, [](auto C) { return C > 0; }); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsBoolean operator>=(const R& A, U B) { return Compare(A, B, [](auto C) { return C >= 0; }); }

private:
  // <=> keeps the float rules: against NaN only != holds.
  template <class U, class F>
  static TXsBoolean Compare(const R& A, U B, F ATest) {
    if (A.IsNull()) return TXsBoolean();
    return TXsBoolean(ATest(A.FValue <=> static_cast<T>(B)));
  }
};

}  // namespace detail

/// A nullable value of T, the building block of the facets.
template <class T>
struct TXsAnySimpleType {
  T FValue{};
  std::string FHasValue;

  TXsAnySimpleType() = default;
  /// Sets the value (marker "1").
  TXsAnySimpleType(T AValue) : FValue(AValue), FHasValue("1") {}  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsAnySimpleType Create(T AValue) { return TXsAnySimpleType(AValue); }
  void Clear() { FValue = T{}; FHasValue.clear(); }
  [[nodiscard]] bool IsNull() const noexcept { return FHasValue.empty(); }
  /// The value; 0 when null.
  operator T() const noexcept { return IsNull() ? T{} : FValue; }  // NOLINT: implicit on purpose
};

/// Facets of an integer record. A bound is active when set; Pattern (a regular
/// expression, searched unanchored in the decimal text) when not empty.
template <class T>
struct TXsIntegerRestrictions {
  TXsAnySimpleType<T> MinExclusive;
  TXsAnySimpleType<T> MaxExclusive;
  TXsAnySimpleType<T> MinInclusive;
  TXsAnySimpleType<T> MaxInclusive;
  std::string Pattern;

  /// Tests the active facets in the order MinExclusive, MaxExclusive, MinInclusive,
  /// MaxInclusive, Pattern; the first failure raises EArgumentOutOfRangeException ("The
  /// specified value is smaller than, or equal to, the minimal value!", "... greater
  /// than, or equal to, the maximal value!", "... smaller than the minimal value!", "...
  /// greater than the maximal value!", "The specified value does not match the specified
  /// pattern!"). Unsigned kinds (1 to 4) compare as unsigned numbers.
  void CheckLimits(int AKind, T AValue) const {
    const bool Unsigned = AKind >= 1 && AKind <= 4;
    auto Cmp = [Unsigned](T A, T B) {  // <0, 0, >0
      if (Unsigned) {
        const auto UA = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(A));
        const auto UB = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(B));
        return UA < UB ? -1 : UA > UB ? 1 : 0;
      }
      const auto SA = static_cast<std::int64_t>(static_cast<std::make_signed_t<T>>(A));
      const auto SB = static_cast<std::int64_t>(static_cast<std::make_signed_t<T>>(B));
      return SA < SB ? -1 : SA > SB ? 1 : 0;
    };
    if (!MinExclusive.IsNull() && Cmp(AValue, MinExclusive.FValue) <= 0) detail::XsRaiseFacet(1);
    if (!MaxExclusive.IsNull() && Cmp(AValue, MaxExclusive.FValue) >= 0) detail::XsRaiseFacet(2);
    if (!MinInclusive.IsNull() && Cmp(AValue, MinInclusive.FValue) < 0) detail::XsRaiseFacet(3);
    if (!MaxInclusive.IsNull() && Cmp(AValue, MaxInclusive.FValue) > 0) detail::XsRaiseFacet(4);
    if (!Pattern.empty()) {
      const Int64 Bits = Unsigned ? static_cast<Int64>(static_cast<std::make_unsigned_t<T>>(AValue))
                                  : static_cast<Int64>(AValue);
      if (!detail::XsMatches(detail::XsIntToStr(Bits, Unsigned), Pattern)) detail::XsRaiseFacet(5);
    }
  }
  /// Clears the four bounds and the pattern.
  void Clear() {
    MinExclusive.Clear();
    MaxExclusive.Clear();
    MinInclusive.Clear();
    MaxInclusive.Clear();
    Pattern.clear();
  }
};

/// A nullable xs integer type (xs:byte ... xs:unsignedLong) with facets.
template <class T>
struct TXsInteger : detail::TXsCompared<TXsInteger<T>, T> {
  static_assert(detail::XsIsInteger<T>, "The TXsInteger<T> only supports integer types!");
  static constexpr int Kind = detail::XsTypeKind<T>;
  using TBits = std::make_unsigned_t<T>;

  std::string FHasValue;
  T FValue{};
  TXsIntegerRestrictions<T> Restrictions;

  TXsInteger() = default;
  /// A record holding AValue (a fresh record has no facets to check).
  TXsInteger(T AValue) : FHasValue("1"), FValue(AValue) {}  // NOLINT: implicit on purpose
  /// Sets the value without checking the facets.
  [[nodiscard]] static TXsInteger Create(T AValue) { return TXsInteger(AValue); }
  /// Checks AValue with this record's facets (raising as CheckLimits), then stores it.
  TXsInteger& operator=(T AValue) {
    Restrictions.CheckLimits(Kind, AValue);
    FValue = AValue;
    FHasValue = "1";
    return *this;
  }
  void Clear() { FValue = 0; FHasValue.clear(); }
  [[nodiscard]] bool IsNull() const noexcept { return FHasValue != "1"; }
  /// The value; 0 when null.
  [[nodiscard]] T GetValue() const noexcept { return IsNull() ? T{} : FValue; }
  explicit operator T() const noexcept { return GetValue(); }

  /// Null when null, else a string Variant of the decimal text.
  [[nodiscard]] Variant ToVariant() const { return IsNull() ? Null() : Variant(ToString()); }
  /// "NaN" when null, else the decimal text.
  [[nodiscard]] std::string ToString() const {
    if (IsNull()) return "NaN";
    return detail::XsIntToStr(detail::XsIsUnsigned<T> ? static_cast<Int64>(static_cast<TBits>(FValue))
                                                      : static_cast<Int64>(FValue),
                              detail::XsIsUnsigned<T>);
  }
  /// An empty text clears; otherwise the value parsed (facets not checked). Raises
  /// EConvertError for text that is no integer of the type's range.
  void FromString(std::string_view AValue) {
    if (AValue.empty()) {
      Clear();
      return;
    }
    FValue = static_cast<T>(detail::XsParseInt(AValue, Kind));
    FHasValue = "1";
  }

  // Operators give a copy of the left operand (its facets included) with the new value,
  // checked with those facets; a null operand gives a null copy. Arithmetic wraps at the
  // width of T.
  friend TXsInteger operator-(const TXsInteger& A) {
    if constexpr (detail::XsIsUnsigned<T>) {
      detail::XsRaiseUnsignedNegation();
    } else {
      return A.With(detail::XsWrap<T>(0 - static_cast<std::uint64_t>(static_cast<TBits>(A.FValue))));
    }
  }
  friend TXsInteger operator+(const TXsInteger& A) { return A; }
  TXsInteger& operator++() { return *this = With(Bits(FValue) + 1); }
  TXsInteger& operator--() { return *this = With(Bits(FValue) - 1); }
  TXsInteger operator++(int) { TXsInteger R = *this; ++*this; return R; }
  TXsInteger operator--(int) { TXsInteger R = *this; --*this; return R; }

  template <class U> requires std::is_arithmetic_v<U>
  friend TXsInteger operator+(const TXsInteger& A, U B) { return A.With(Bits(A.FValue) + Bits(detail::XsOperand<T>(B))); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsInteger operator-(const TXsInteger& A, U B) { return A.With(Bits(A.FValue) - Bits(detail::XsOperand<T>(B))); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsInteger operator*(const TXsInteger& A, U B) { return A.With(Bits(A.FValue) * Bits(detail::XsOperand<T>(B))); }
  /// Truncating integer division; a zero divisor raises EZeroDivide.
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsInteger IntDivide(const TXsInteger& A, U B) {
    if (A.IsNull()) return A.NullCopy();
    const T D = detail::XsOperand<T>(B);
    if (D == 0) detail::XsRaiseDivByZero();
    if constexpr (std::is_signed_v<T>) {
      if (D == -1) return A.With(0 - Bits(A.FValue));  // the minimum wraps to itself
    }
    return A.With(Bits(static_cast<T>(A.FValue / D)));
  }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsInteger operator%(const TXsInteger& A, U B) {
    if (A.IsNull()) return A.NullCopy();
    const T D = detail::XsOperand<T>(B);
    if (D == 0) detail::XsRaiseDivByZero();
    if constexpr (std::is_signed_v<T>) {
      if (D == -1) return A.With(0);
    }
    return A.With(Bits(static_cast<T>(A.FValue % D)));
  }
  /// The Double quotient of the two values; an empty TValue when A is null. A zero
  /// divisor gives an infinity or NaN.
  template <class U> requires std::is_arithmetic_v<U>
  friend TValue operator/(const TXsInteger& A, U B) {
    if (A.IsNull()) return TValue();
    return TValue::From<Double>(static_cast<Double>(A.FValue) / static_cast<Double>(detail::XsOperand<T>(B)));
  }
  /// Shifts on the value widened to 32 bits (64 for the 64-bit kinds, signed values
  /// sign-extended), the count taken modulo the width; the right shift is logical.
  friend TXsInteger operator<<(const TXsInteger& A, Integer ACount) {
    return A.With(Widened(A.FValue) << (static_cast<unsigned>(ACount) % WideBits));
  }
  friend TXsInteger operator>>(const TXsInteger& A, Integer ACount) {
    return A.With(Widened(A.FValue) >> (static_cast<unsigned>(ACount) % WideBits));
  }
  template <class U> requires std::is_integral_v<U>
  friend TXsInteger operator&(const TXsInteger& A, U B) { return A.With(Bits(A.FValue) & Bits(detail::XsOperand<T>(B))); }
  template <class U> requires std::is_integral_v<U>
  friend TXsInteger operator|(const TXsInteger& A, U B) { return A.With(Bits(A.FValue) | Bits(detail::XsOperand<T>(B))); }
  template <class U> requires std::is_integral_v<U>
  friend TXsInteger operator^(const TXsInteger& A, U B) { return A.With(Bits(A.FValue) ^ Bits(detail::XsOperand<T>(B))); }


private:
  static constexpr unsigned WideBits = sizeof(T) == 8 ? 64 : 32;
  static constexpr std::uint64_t Bits(T V) noexcept { return static_cast<std::uint64_t>(static_cast<TBits>(V)); }
  /// The value widened to WideBits as an unsigned number (so >> is logical).
  static constexpr std::uint64_t Widened(T V) noexcept {
    if constexpr (sizeof(T) == 8) return static_cast<std::uint64_t>(V);
    else return static_cast<std::uint32_t>(static_cast<std::conditional_t<std::is_signed_v<T>, std::int32_t, std::uint32_t>>(V));
  }
  [[nodiscard]] TXsInteger NullCopy() const {
    TXsInteger R = *this;
    R.Clear();
    return R;
  }
  /// A copy with the new value, checked with the copied facets.
  [[nodiscard]] TXsInteger With(std::uint64_t ABits) const {
    if (IsNull()) return NullCopy();
    TXsInteger R = *this;
    const T V = detail::XsWrap<T>(ABits);
    R.Restrictions.CheckLimits(Kind, V);
    R.FValue = V;
    return R;
  }
};

/// Facets of a float record: digit counts, bounds and a pattern.
template <class T>
struct TXsRationalRestrictions {
  TXsAnySimpleType<Integer> TotalDigits;
  TXsAnySimpleType<Integer> FractionDigits;
  TXsAnySimpleType<T> MinExclusive;
  TXsAnySimpleType<T> MaxExclusive;
  TXsAnySimpleType<T> MinInclusive;
  TXsAnySimpleType<T> MaxInclusive;
  std::string Pattern;

  /// Tests TotalDigits (the value's text without "." and "," may not be longer; a minus
  /// sign and an exponent count), FractionDigits (digits after the point), the four
  /// bounds and Pattern (searched in the value's text), raising
  /// EArgumentOutOfRangeException with the facet's message ("The value contains more
  /// digits than the maximum amount of allowed digits!", "... allowed fraction digits!",
  /// and the messages of the integer facets).
  void CheckLimits(T AValue) const {
    detail::XsCheckDigits(detail::XsAsDouble(AValue), !TotalDigits.IsNull(), TotalDigits.FValue, !FractionDigits.IsNull(),
                          FractionDigits.FValue);
    if (!MinExclusive.IsNull() && AValue <= MinExclusive.FValue) detail::XsRaiseFacet(1);
    if (!MaxExclusive.IsNull() && AValue >= MaxExclusive.FValue) detail::XsRaiseFacet(2);
    if (!MinInclusive.IsNull() && AValue < MinInclusive.FValue) detail::XsRaiseFacet(3);
    if (!MaxInclusive.IsNull() && AValue > MaxInclusive.FValue) detail::XsRaiseFacet(4);
    if (!Pattern.empty() && !detail::XsMatches(detail::XsFloatToStr(detail::XsAsDouble(AValue)), Pattern)) detail::XsRaiseFacet(5);
  }
  void Clear() {
    TotalDigits.Clear();
    FractionDigits.Clear();
    MinExclusive.Clear();
    MaxExclusive.Clear();
    MinInclusive.Clear();
    MaxInclusive.Clear();
    Pattern.clear();
  }
};

/// A nullable xs:float / xs:double / xs:decimal with facets.
template <class T>
struct TXsRational : detail::TXsCompared<TXsRational<T>, T> {
  static_assert(detail::XsIsFloat<T>, "The TXsRational<T> only supports float types!");

  T FValue{};
  std::string FHasValue;
  TXsRationalRestrictions<T> Restrictions;

  TXsRational() = default;
  TXsRational(T AValue) : FValue(AValue), FHasValue("1") {}  // NOLINT: implicit on purpose
  /// A record from an integer record: the marker is copied, the value converted.
  template <class I>
  TXsRational(const TXsInteger<I>& AValue)  // NOLINT: implicit on purpose
      : FValue(AValue.IsNull() ? T{} : static_cast<T>(AValue.FValue)), FHasValue(AValue.IsNull() ? "" : "1") {}
  [[nodiscard]] static TXsRational Create(T AValue) { return TXsRational(AValue); }
  /// Checks AValue with this record's facets, then stores it.
  TXsRational& operator=(T AValue) {
    Restrictions.CheckLimits(AValue);
    FValue = AValue;
    FHasValue = "1";
    return *this;
  }
  /// Copies the marker; when set, the value converted and checked with this record's facets.
  template <class I>
  TXsRational& operator=(const TXsInteger<I>& AValue) {
    if (AValue.IsNull()) {
      Clear();
      return *this;
    }
    return *this = static_cast<T>(AValue.FValue);
  }
  void Clear() { FValue = 0; FHasValue.clear(); }
  [[nodiscard]] bool IsNull() const noexcept { return FHasValue != "1"; }
  [[nodiscard]] T GetValue() const noexcept { return IsNull() ? T{} : FValue; }
  explicit operator T() const noexcept { return GetValue(); }

  /// Null when null, else a string Variant of the value's xs:double text.
  [[nodiscard]] Variant ToVariant() const { return IsNull() ? Null() : Variant(ToString()); }
  /// "NaN" when null, else the value's xs:double text ("." as separator).
  [[nodiscard]] std::string ToString() const { return IsNull() ? "NaN" : detail::XsFloatToStr(detail::XsAsDouble(FValue)); }
  /// An empty text clears; otherwise the value parsed (facets not checked). Raises
  /// EConvertError for text that is no number.
  void FromString(std::string_view AValue) {
    if (AValue.empty()) {
      Clear();
      return;
    }
    FValue = static_cast<T>(detail::XsParseFloat(AValue));
    FHasValue = "1";
  }

  /// The value truncated toward zero; null when null.
  [[nodiscard]] TXsInteger<Int64> Trunc() const {
    return IsNull() ? TXsInteger<Int64>() : TXsInteger<Int64>(detail::XsFloatToInt<Int64>(static_cast<Double>(FValue)));
  }
  /// A copy rounded to the nearest integer, halves to even, checked with the facets.
  [[nodiscard]] TXsRational Round() const { return With(std::nearbyint(FValue)); }

  friend TXsRational operator-(const TXsRational& A) { return A.With(-A.FValue); }
  friend TXsRational operator+(const TXsRational& A) { return A; }
  // The right operand is used as given.
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsRational operator+(const TXsRational& A, U B) { return A.With(A.FValue + static_cast<T>(B)); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsRational operator-(const TXsRational& A, U B) { return A.With(A.FValue - static_cast<T>(B)); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsRational operator*(const TXsRational& A, U B) { return A.With(A.FValue * static_cast<T>(B)); }
  template <class U> requires std::is_arithmetic_v<U>
  friend TXsRational operator/(const TXsRational& A, U B) { return A.With(A.FValue / static_cast<T>(B)); }


private:
  [[nodiscard]] TXsRational With(T AValue) const {
    TXsRational R = *this;
    if (IsNull()) {
      R.Clear();
      return R;
    }
    R.Restrictions.CheckLimits(AValue);
    R.FValue = AValue;
    return R;
  }
};

/// Base64 text of a binary record.
struct TXsBinaryStringB64Encoding {
  /// Writes the bytes that AText stands for into AStream; raises EConvertError for text
  /// that is no base64.
  static void SaveBinaryData(std::string_view AText, TStream* AStream);
  /// The base64 text of AStream's bytes from its position to its end.
  [[nodiscard]] static std::string LoadBinaryData(TStream* AStream);
};

/// Hexadecimal text of a binary record (upper case digits).
struct TXsBinaryStringHexEncoding {
  static void SaveBinaryData(std::string_view AText, TStream* AStream);
  [[nodiscard]] static std::string LoadBinaryData(TStream* AStream);
};

/// A nullable encoded byte string (xs:base64Binary, xs:hexBinary): holds the encoded text.
template <class TEncoding>
struct TXsBinaryString {
  AnsiString FValue;
  std::string FHasValue;

  TXsBinaryString() = default;
  TXsBinaryString(const AnsiString& AValue) : FValue(AValue), FHasValue("1") {}  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsBinaryString Create(const AnsiString& AValue) { return TXsBinaryString(AValue); }
  /// The text; empty when null.
  [[nodiscard]] AnsiString GetValue() const { return IsNull() ? AnsiString() : FValue; }
  explicit operator AnsiString() const { return GetValue(); }
  void Clear() { FValue.clear(); FHasValue.clear(); }
  [[nodiscard]] bool IsNull() const noexcept { return FHasValue != "1"; }
  /// Null when A is null, else A's text followed by B.
  friend TXsBinaryString operator+(const TXsBinaryString& A, std::string_view B) {
    if (A.IsNull()) return TXsBinaryString();
    AnsiString S = A.FValue;
    S.append(B);
    return TXsBinaryString(S);
  }
  /// Writes the bytes the text stands for into AStream (nothing when null).
  void SaveBinaryData(TStream* AStream) const {
    if (!IsNull()) TEncoding::SaveBinaryData(FValue, AStream);
  }
  /// Reads AStream from its position and stores the encoded text.
  void LoadBinaryData(TStream* AStream) {
    FValue = AnsiString(TEncoding::LoadBinaryData(AStream));
    FHasValue = "1";
  }
  /// Null, or a string Variant of the text.
  [[nodiscard]] Variant ToVariant() const { return IsNull() ? Null() : Variant(FValue); }
};

/// A nullable xs:duration: sign, months and seconds as the common library's duration.
struct TXsDuration {
  TQvDuration FValue;
  bool FHasValue = false;

  TXsDuration() = default;
  TXsDuration(const TQvDuration& AValue) : FValue(AValue), FHasValue(true) {}  // NOLINT: implicit on purpose
  [[nodiscard]] static TXsDuration Create(const TQvDuration& AValue) { return TXsDuration(AValue); }

  [[nodiscard]] bool IsNull() const noexcept { return !FHasValue; }
  void Clear() noexcept {
    FValue = TQvDuration{};
    FHasValue = false;
  }
  /// The value; the zero duration when null.
  [[nodiscard]] TQvDuration GetValue() const noexcept { return FHasValue ? FValue : TQvDuration{}; }
  void SetValue(const TQvDuration& AValue) noexcept {
    FValue = AValue;
    FHasValue = true;
  }
  /// Null, or a string Variant of the xs:duration text.
  [[nodiscard]] Variant ToVariant() const;
  /// The xs:duration text ("P1Y2M", "-PT5S"); empty when null.
  [[nodiscard]] std::string ToString() const;
  /// Reads xs:duration text; an empty text clears. Raises what QvXMLToDuration raises.
  void FromString(std::string_view AValue);
  friend bool operator==(const TXsDuration&, const TXsDuration&) = default;
};

// The instances the system exchanges, under their schema names.
using TXsByte = TXsInteger<ShortInt>;
using TXsShort = TXsInteger<SmallInt>;
using TXsInt = TXsInteger<Integer>;
using TXsLong = TXsInteger<Int64>;
using TXsUnsignedByte = TXsInteger<Byte>;
using TXsUnsignedShort = TXsInteger<Word>;
using TXsUnsignedInt = TXsInteger<Cardinal>;
using TXsUnsignedLong = TXsInteger<UInt64>;
using TXsFloat = TXsRational<Single>;
using TXsDouble = TXsRational<Double>;
/// Extended is Double on this target, so TXsDecimal and TXsDouble are one type.
using TXsDecimal = TXsRational<Extended>;
using TXsBase64Binary = TXsBinaryString<TXsBinaryStringB64Encoding>;
using TXsHexBinary = TXsBinaryString<TXsBinaryStringHexEncoding>;

}  // namespace qv
