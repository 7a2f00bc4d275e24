// Variant: a tagged value using the platform's variant type codes, with value semantics
// (a copy is a deep copy, arrays included), the platform's conversion rules, variant
// arrays with bounds, comparison and basic arithmetic.
//
// A Variant is 16 bytes: the type code and an 8-byte payload; strings and arrays live
// behind an owned pointer, interfaces behind a counted reference.
#pragma once

#include "Platform/rtl/System.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

using TVarType = Word;

constexpr TVarType varEmpty = 0x0000;
constexpr TVarType varNull = 0x0001;
constexpr TVarType varSmallint = 0x0002;
constexpr TVarType varInteger = 0x0003;
constexpr TVarType varSingle = 0x0004;
constexpr TVarType varDouble = 0x0005;
constexpr TVarType varCurrency = 0x0006;
constexpr TVarType varDate = 0x0007;
constexpr TVarType varOleStr = 0x0008;
constexpr TVarType varDispatch = 0x0009;
constexpr TVarType varError = 0x000A;
constexpr TVarType varBoolean = 0x000B;
constexpr TVarType varVariant = 0x000C;
constexpr TVarType varUnknown = 0x000D;
constexpr TVarType varDecimal = 0x000E;
constexpr TVarType varShortInt = 0x0010;
constexpr TVarType varByte = 0x0011;
constexpr TVarType varWord = 0x0012;
constexpr TVarType varLongWord = 0x0013;
constexpr TVarType varInt64 = 0x0014;
constexpr TVarType varUInt64 = 0x0015;
constexpr TVarType varString = 0x0100;
constexpr TVarType varUString = 0x0102;
constexpr TVarType varTypeMask = 0x0FFF;
constexpr TVarType varArray = 0x2000;
constexpr TVarType varByRef = 0x4000;

/// Result of VarCompareValue.
enum TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

namespace detail {
struct TVarArray;
struct TVarAccess;
}  // namespace detail

class Variant {
public:
  /// Empty (varEmpty).
  Variant() noexcept : FType(varEmpty) { FData.I64 = 0; }
  Variant(const Variant& Other);
  Variant(Variant&& Other) noexcept;
  Variant& operator=(const Variant& Other);
  Variant& operator=(Variant&& Other) noexcept;
  ~Variant();

  // Implicit on purpose: a Variant stands wherever a value does.
  Variant(bool V) noexcept : FType(varBoolean) { FData.I64 = 0; FData.Bool = V; }            // NOLINT
  Variant(signed char V) noexcept : FType(varShortInt) { FData.I64 = V; }                    // NOLINT
  Variant(unsigned char V) noexcept : FType(varByte) { FData.I64 = V; }                      // NOLINT
  Variant(short V) noexcept : FType(varSmallint) { FData.I64 = V; }                          // NOLINT
  Variant(unsigned short V) noexcept : FType(varWord) { FData.I64 = V; }                     // NOLINT
  Variant(int V) noexcept : FType(varInteger) { FData.I64 = V; }                             // NOLINT
  Variant(unsigned int V) noexcept : FType(varLongWord) { FData.I64 = V; }                   // NOLINT
  Variant(long V) noexcept : FType(varInt64) { FData.I64 = V; }                              // NOLINT
  Variant(long long V) noexcept : FType(varInt64) { FData.I64 = V; }                         // NOLINT
  Variant(unsigned long V) noexcept : FType(varUInt64) { FData.U64 = V; }                    // NOLINT
  Variant(unsigned long long V) noexcept : FType(varUInt64) { FData.U64 = V; }               // NOLINT
  Variant(float V) noexcept : FType(varSingle) { FData.I64 = 0; FData.Sgl = V; }             // NOLINT
  Variant(double V) noexcept : FType(varDouble) { FData.Dbl = V; }                           // NOLINT
  Variant(Currency V) noexcept : FType(varCurrency) { FData.I64 = V.Scaled; }                // NOLINT
  template <class Tag>
  Variant(TDateValue<Tag> V) noexcept : FType(varDate) { FData.Dbl = V.Value; }              // NOLINT
  /// UTF-8 text: varUString.
  Variant(const std::string& V);                                                             // NOLINT
  Variant(std::string&& V);                                                                  // NOLINT
  Variant(std::string_view V);                                                               // NOLINT
  Variant(const char* V);                                                                    // NOLINT
  /// Bytes in the ANSI code page or raw bytes: varString.
  Variant(const AnsiString& V);                                                              // NOLINT
  Variant(const RawByteString& V);                                                           // NOLINT
  /// varOleStr.
  Variant(const WideString& V);                                                              // NOLINT
  /// varUnknown; a nil reference still gives varUnknown.
  Variant(const IRef<IInterface>& V) noexcept;                                               // NOLINT
  template <class I, class = std::enable_if_t<std::is_convertible_v<I*, IInterface*> &&
                                              !std::is_same_v<I, IInterface>>>
  Variant(const IRef<I>& V) noexcept : Variant(IRef<IInterface>(static_cast<IInterface*>(V.get()))) {}  // NOLINT
  // A char is neither a number nor a string here; a stray pointer is not a Boolean.
  Variant(char) = delete;
  template <class T>
  Variant(T*) = delete;

  /// The Empty and Null values.
  [[nodiscard]] static Variant Empty() noexcept { return Variant(); }
  [[nodiscard]] static Variant MakeNull() noexcept { Variant V; V.FType = varNull; return V; }

  /// The type code, varArray | element type for arrays.
  [[nodiscard]] TVarType VType() const noexcept { return FType; }
  /// Makes the value Empty.
  void Clear() noexcept;

  // Getters with the platform's conversion rules. They raise EVariantTypeCastError
  // "Could not convert variant of type (%s) into type (%s)" when the value has no such
  // form (Null, arrays, interfaces, text that is not a number), EVariantOverflowError
  // "Overflow while converting variant of type (%s) into type (%s)" when it does not fit.
  [[nodiscard]] Integer AsInteger() const;
  [[nodiscard]] Int64 AsInt64() const;
  [[nodiscard]] UInt64 AsUInt64() const;
  [[nodiscard]] Double AsDouble() const;
  [[nodiscard]] Boolean AsBoolean() const;
  /// The text (UTF-8): Empty gives "", Boolean "True"/"False", floats FloatToStr, dates
  /// DateTimeToStr. Null raises (use VarToStr for "").
  [[nodiscard]] std::string AsString() const;
  [[nodiscard]] Currency AsCurrency() const;
  [[nodiscard]] TDateTime AsDateTime() const;
  /// The interface of varUnknown; nil for Empty; raises for everything else.
  [[nodiscard]] IRef<IInterface> AsInterface() const;

  /// Explicit conversions to any basic type, by the getters' rules (narrow targets check
  /// their range).
  template <class T, class = std::enable_if_t<std::is_arithmetic_v<T> || std::is_same_v<T, Currency> ||
                                              std::is_same_v<T, std::string> ||
                                              std::is_same_v<T, TDateTime> || std::is_same_v<T, TDate> ||
                                              std::is_same_v<T, TTime>>>
  explicit operator T() const;

  /// The text of a string Variant without a copy; only for VarIsStr values.
  [[nodiscard]] const std::string& StrRef() const noexcept { return *FData.Str; }
  /// The 64-bit payload as stored (integers, Currency scaled by 10000; the value field
  /// that decimal writers read), no conversion.
  [[nodiscard]] Int64 RawInt64() const noexcept { return FData.I64; }

private:
  friend struct detail::TVarArray;
  friend struct detail::TVarAccess;
  union TData {
    bool Bool;
    Int64 I64;
    UInt64 U64;
    float Sgl;
    double Dbl;
    std::string* Str;
    IInterface* Intf;
    detail::TVarArray* Arr;
  };
  void Release() noexcept;
  void CopyFrom(const Variant& Other);
  TVarType FType;
  TData FData;
};

/// The Empty value.
[[nodiscard]] inline Variant Unassigned() noexcept { return Variant(); }
/// The Null value.
[[nodiscard]] inline Variant Null() noexcept { return Variant::MakeNull(); }

/// The type code of V.
[[nodiscard]] inline TVarType VarType(const Variant& V) noexcept { return V.VType(); }
[[nodiscard]] bool VarIsEmpty(const Variant& V) noexcept;
[[nodiscard]] bool VarIsNull(const Variant& V) noexcept;
/// Empty, or an interface Variant holding nil.
[[nodiscard]] bool VarIsClear(const Variant& V) noexcept;
[[nodiscard]] bool VarIsArray(const Variant& V) noexcept;
/// Ordinal or float.
[[nodiscard]] bool VarIsNumeric(const Variant& V) noexcept;
/// Smallint, Integer, Boolean, ShortInt, Byte, Word, LongWord, Int64, UInt64.
[[nodiscard]] bool VarIsOrdinal(const Variant& V) noexcept;
/// Single, Double, Currency.
[[nodiscard]] bool VarIsFloat(const Variant& V) noexcept;
/// OleStr, String, UString.
[[nodiscard]] bool VarIsStr(const Variant& V) noexcept;
/// Whether the type code equals AVarType (or one of the list).
[[nodiscard]] bool VarIsType(const Variant& V, TVarType AVarType) noexcept;
[[nodiscard]] bool VarIsType(const Variant& V, std::initializer_list<TVarType> Types) noexcept;

/// The value converted to the type (a scalar code, varEmpty or varNull). Raises as the
/// getters do, and EVariantTypeCastError for a target code that is no scalar type.
[[nodiscard]] Variant VarAsType(const Variant& V, TVarType AVarType);
/// The text of V; Null and Empty give "".
[[nodiscard]] std::string VarToStr(const Variant& V);
/// The text of V; Null and Empty give Default.
[[nodiscard]] std::string VarToStrDef(const Variant& V, std::string_view Default);
/// "Empty", "Integer", ..., "UnicodeString"; arrays "Array " + element name (e.g.
/// "Array Byte"); an unknown code gives its hexadecimal form "$XXXX".
[[nodiscard]] std::string VarTypeAsText(TVarType AVarType);

// ---------------------------------------------------------------------------
// Variant arrays
// ---------------------------------------------------------------------------
/// An array with bounds given as pairs {Low1, High1, Low2, High2, ...} (High = Low - 1
/// gives an empty dimension). Elements start as the element type's zero (Empty for
/// varVariant). Raises EVariantInvalidArgError "Invalid argument" for an odd or empty
/// bounds list, EVariantError "Error creating variant or safe array" for an element type
/// that cannot be an array element, negative extents or too many elements.
[[nodiscard]] Variant VarArrayCreate(std::initializer_list<Integer> Bounds, TVarType AVarType);
[[nodiscard]] Variant VarArrayCreate(const std::vector<Integer>& Bounds, TVarType AVarType);
/// A one-dimensional array 0..n-1 of varVariant elements.
[[nodiscard]] Variant VarArrayOf(std::initializer_list<Variant> Values);
[[nodiscard]] Variant VarArrayOf(const std::vector<Variant>& Values);
/// Dimension count; 0 for a value that is no array.
[[nodiscard]] int VarArrayDimCount(const Variant& A) noexcept;
/// Bounds of dimension Dim (1-based). Raise EVariantInvalidArgError "Variant is not an
/// array" and EVariantBadIndexError "Variant or safe array index out of bounds".
[[nodiscard]] Integer VarArrayLowBound(const Variant& A, int Dim);
[[nodiscard]] Integer VarArrayHighBound(const Variant& A, int Dim);
/// The element type (varVariant, varByte, ...) of an array; raises for a non-array.
[[nodiscard]] TVarType VarArrayElementType(const Variant& A);
/// A copy of the element at the indices (one per dimension). Raises
/// EVariantInvalidArgError for a wrong index count, EVariantBadIndexError out of bounds.
[[nodiscard]] Variant VarArrayGet(const Variant& A, std::initializer_list<Integer> Indices);
[[nodiscard]] Variant VarArrayGet(const Variant& A, const std::vector<Integer>& Indices);
/// Stores Value converted to the element type (raising as VarAsType does).
void VarArrayPut(Variant& A, const Variant& Value, std::initializer_list<Integer> Indices);
void VarArrayPut(Variant& A, const Variant& Value, const std::vector<Integer>& Indices);
/// Sets the high bound of the last dimension, keeping the elements that stay in range.
void VarArrayRedim(Variant& A, Integer HighBound);
/// The contiguous bytes of a one-dimensional varByte array (element Low at offset 0);
/// nullptr for an empty one. Valid until A changes. Raises EVariantInvalidArgError for
/// any other Variant.
[[nodiscard]] Byte* VarArrayData(Variant& A);
[[nodiscard]] const Byte* VarArrayData(const Variant& A);
/// A varByte array 0..n-1 holding the bytes.
[[nodiscard]] Variant BytesToVariant(const TBytes& Bytes);
/// The bytes of a one-dimensional varByte array; Empty and Null give no bytes; anything
/// else raises EVariantTypeCastError.
[[nodiscard]] TBytes VariantToBytes(const Variant& V);

// ---------------------------------------------------------------------------
// Comparison and arithmetic
// ---------------------------------------------------------------------------
/// Null equals only Null (else vrNotEqual); Empty compares as 0, "" or False against the
/// other side; numbers compare by value, text by bytes (code point order), text against a
/// number as a number; interfaces by identity (vrEqual/vrNotEqual). Raises
/// EVariantTypeCastError for text that is no number against a number, EVariantError
/// "Invalid variant operation" for arrays.
[[nodiscard]] TVariantRelationship VarCompareValue(const Variant& A, const Variant& B);
/// Like VarCompareValue == vrEqual but never raises (false where it would).
[[nodiscard]] bool VarSameValue(const Variant& A, const Variant& B) noexcept;
/// VarCompareValue(A, B) == vrEqual.
bool operator==(const Variant& A, const Variant& B);
bool operator<(const Variant& A, const Variant& B);

/// Null in, Null out. Text + text concatenates; text with a number is read as a number.
/// Integers give Integer, or Int64 when an operand is 64-bit or the result needs it
/// (Double when an operand is UInt64 or Int64 overflows); Currency stays Currency while
/// the result fits; a Date plus or minus a number stays a Date; floats give Double; "/" always gives Double and raises EZeroDivide "Floating point division by
/// zero" for a zero divisor. EVariantError "Invalid variant operation" for arrays and
/// interfaces.
Variant operator+(const Variant& A, const Variant& B);
Variant operator-(const Variant& A, const Variant& B);
Variant operator*(const Variant& A, const Variant& B);
Variant operator/(const Variant& A, const Variant& B);

namespace detail {
/// Used by Variant's conversion operator.
[[nodiscard]] Int64 VariantToRange(const Variant& V, TVarType Target, Int64 Lo, Int64 Hi);
}  // namespace detail

template <class T, class>
Variant::operator T() const {
  if constexpr (std::is_same_v<T, bool>) return AsBoolean();
  else if constexpr (std::is_same_v<T, std::string>) return AsString();
  else if constexpr (std::is_same_v<T, Currency>) return AsCurrency();
  else if constexpr (std::is_same_v<T, TDateTime> || std::is_same_v<T, TDate> || std::is_same_v<T, TTime>)
    return T(AsDateTime());
  else if constexpr (std::is_floating_point_v<T>) {
    if constexpr (sizeof(T) == sizeof(float)) return static_cast<T>(static_cast<float>(AsDouble()));
    else return static_cast<T>(AsDouble());
  } else if constexpr (std::is_same_v<T, char>) {
    return static_cast<T>(detail::VariantToRange(*this, varShortInt, -128, 127));
  } else if constexpr (std::is_unsigned_v<T> && sizeof(T) == 8) return static_cast<T>(AsUInt64());
  else if constexpr (sizeof(T) == 8) return static_cast<T>(AsInt64());
  else {
    constexpr TVarType Target = std::is_signed_v<T>
        ? (sizeof(T) == 1 ? varShortInt : sizeof(T) == 2 ? varSmallint : varInteger)
        : (sizeof(T) == 1 ? varByte : sizeof(T) == 2 ? varWord : varLongWord);
    return static_cast<T>(detail::VariantToRange(*this, Target, static_cast<Int64>(std::numeric_limits<T>::min()),
                                                 static_cast<Int64>(std::numeric_limits<T>::max())));
  }
}

}  // namespace qv
