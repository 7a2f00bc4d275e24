#include "Platform/rtl/Variants.h"

#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

namespace qv {

namespace detail {

// Payload of an array Variant. The product of the bound counts has to equal the length of
// whichever storage ElemType selects, because element access checks indexes against Bounds alone
// and not against the storage.
struct TVarArray {
  struct TBound {
    Integer Low;
    // High bound minus Low plus one. Zero is allowed and makes the whole array empty.
    Integer Count;
  };
  TVarType ElemType = varVariant;
  std::vector<TBound> Bounds;
  std::vector<Variant> Items;  // every element type but varByte
  TBytes Bytes;                // varByte: contiguous, as VarArrayData hands out

  [[nodiscard]] std::size_t Size() const noexcept {
    std::size_t N = 1;
    for (const TBound& B : Bounds) N *= static_cast<std::size_t>(B.Count);
    return N;
  }
};

// Lets the free functions below reach the private tag and union. The readers do not look at the
// tag, so a caller has to test VType() first; reading the wrong union member would yield garbage
// or a bad pointer.
struct TVarAccess {
  static TVarArray* Arr(const Variant& V) noexcept { return V.FData.Arr; }
  static const TVarArray& Array(const Variant& V) noexcept { return *V.FData.Arr; }
  // The returned Variant owns A and deletes it in Release. ElemType has to be set before the call,
  // because the tag is computed from it here.
  static Variant MakeArray(TVarArray* A) noexcept {
    Variant V;
    V.FType = static_cast<TVarType>(varArray | A->ElemType);
    V.FData.Arr = A;
    return V;
  }
  static bool B(const Variant& V) noexcept { return V.FData.Bool; }
  // Serves the signed integers, the narrower unsigned ones and Currency, whose 64-bit number is
  // the amount times 10000. Booleans live in another union member and need B instead.
  static Int64 I(const Variant& V) noexcept { return V.FData.I64; }
  static UInt64 U(const Variant& V) noexcept { return V.FData.U64; }
  static float Sgl(const Variant& V) noexcept { return V.FData.Sgl; }
  static double Dbl(const Variant& V) noexcept { return V.FData.Dbl; }
  static const std::string& Str(const Variant& V) noexcept { return *V.FData.Str; }
  static IInterface* Intf(const Variant& V) noexcept { return V.FData.Intf; }
  // Builds a varUString and then only changes the tag. T has to be one of the three string types,
  // since Release picks the way to free the payload by tag.
  static Variant Typed(TVarType T, const std::string& S) {
    Variant V(S);
    V.FType = T;
    return V;
  }
};

}  // namespace detail

namespace {

using detail::TVarAccess;
using detail::TVarArray;
using A_ = TVarAccess;

// Largest whole amount that still fits Int64 once scaled by 10000: 922337203685477.
constexpr Int64 CurrencyIntMax = std::numeric_limits<Int64>::max() / 10000;

bool IsStrType(TVarType T) noexcept { return T == varOleStr || T == varString || T == varUString; }
// Boolean counts as an integer here, so arithmetic treats True as -1. Code that reads the payload
// of an integer type still has to handle Boolean separately.
bool IsIntType(TVarType T) noexcept {
  switch (T) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64: case varBoolean:
      return true;
    default:
      return false;
  }
}
bool IsIntfType(TVarType T) noexcept { return T == varUnknown || T == varDispatch; }

[[noreturn]] void CastError(TVarType From, TVarType To) {
  throw EVariantTypeCastError("Could not convert variant of type (" + VarTypeAsText(From) + ") into type (" +
                              VarTypeAsText(To) + ")");
}
[[noreturn]] void OverflowError(TVarType From, TVarType To) {
  throw EVariantOverflowError("Overflow while converting variant of type (" + VarTypeAsText(From) +
                              ") into type (" + VarTypeAsText(To) + ")");
}
[[noreturn]] void InvalidOp() { throw EVariantError("Invalid variant operation"); }
[[noreturn]] void NotAnArray() { throw EVariantInvalidArgError("Variant is not an array"); }
[[noreturn]] void BadIndex() { throw EVariantBadIndexError("Variant or safe array index out of bounds"); }
[[noreturn]] void InvalidArg() { throw EVariantInvalidArgError("Invalid argument"); }
[[noreturn]] void CreateError() { throw EVariantError("Error creating variant or safe array"); }

// Text reads through the run-time layer's parsers ("." always, "$" hex for integers);
// non-finite floats are no numbers for a Variant.
bool ParseInt64(std::string_view S, Int64& V) noexcept { return TryStrToInt64(S, V); }
bool ParseUInt64(std::string_view S, UInt64& V) noexcept { return TryStrToUInt64(S, V); }
bool ParseDouble(std::string_view S, double& V) noexcept { return TryStrToFloat(S, V) && std::isfinite(V); }

// Rounds half to even, the platform's Round.
double RoundEven(double V) noexcept { return std::nearbyint(V); }

// Rounds a scaled amount to a whole number, halves to even, without going through a double. 25000
// gives Q = 2 and R = 5000 and stays 2; 35000 gives Q = 3, which is odd, and becomes 4; -35000
// becomes -4.
Int64 CurrencyToInt(Int64 Scaled) noexcept {
  Int64 Q = Scaled / 10000, R = Scaled % 10000;
  if (R > 5000 || (R == 5000 && (Q & 1))) ++Q;
  else if (R < -5000 || (R == -5000 && (Q & 1))) --Q;
  return Q;
}

// A double rounded to an integer within [Lo, Hi], or overflow.
Int64 DoubleToRange(double D, TVarType From, TVarType To, Int64 Lo, Int64 Hi) {
  const double R = RoundEven(D);
  // Has to come before the cast, because converting a double outside Int64 is undefined. The upper
  // bound is exclusive since 2^63 itself does not fit, and the negated test also turns NaN into an
  // overflow.
  if (!(R >= -9223372036854775808.0 && R < 9223372036854775808.0)) OverflowError(From, To);
  const Int64 I = static_cast<Int64>(R);
  if (I < Lo || I > Hi) OverflowError(From, To);
  return I;
}

// Common path to an integer in [Lo, Hi]. To is used only for the error text, so the caller has to
// pass limits that match it. A value of the right kind but out of range raises an overflow error;
// a type or text with no integer meaning raises a cast error.
Int64 ToRange(const Variant& V, TVarType To, Int64 Lo, Int64 Hi) {
  const TVarType T = V.VType();
  Int64 I = 0;
  switch (T) {
    // Empty returns 0 before the range test at the end, so Lo and Hi are not applied to it.
    case varEmpty: return 0;
    // True is -1 as a number, so it lies outside the range of an unsigned target.
    case varBoolean: I = A_::B(V) ? -1 : 0; break;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      I = A_::I(V);
      break;
    case varUInt64:
      // Tested while still unsigned: after the cast a value above the Int64 maximum would look
      // negative.
      if (A_::U(V) > static_cast<UInt64>(std::numeric_limits<Int64>::max())) OverflowError(T, To);
      I = static_cast<Int64>(A_::U(V));
      break;
    case varSingle: return DoubleToRange(A_::Sgl(V), T, To, Lo, Hi);
    case varDouble: case varDate: return DoubleToRange(A_::Dbl(V), T, To, Lo, Hi);
    case varCurrency: I = CurrencyToInt(A_::I(V)); break;
    case varOleStr: case varString: case varUString: {
      const std::string& S = A_::Str(V);
      double D = 0;
      // The integer parser goes first because a double holds whole numbers exactly only up to
      // 2^53. Text it rejects may still be a float: "2.5" goes on to DoubleToRange and gives 2,
      // "3.5" gives 4.
      if (ParseInt64(S, I)) break;
      if (ParseDouble(S, D)) return DoubleToRange(D, T, To, Lo, Hi);
      CastError(T, To);
    }
    // Null, arrays, interfaces and error values end here.
    default: CastError(T, To);
  }
  if (I < Lo || I > Hi) OverflowError(T, To);
  return I;
}

// Floating-point counterpart of ToRange, with the same reading of Empty as 0 and True as -1. Int64
// and UInt64 values beyond 2^53 may be rounded to the nearest double.
double ToDouble(const Variant& V, TVarType To) {
  const TVarType T = V.VType();
  switch (T) {
    case varEmpty: return 0;
    case varBoolean: return A_::B(V) ? -1 : 0;
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      return static_cast<double>(A_::I(V));
    case varUInt64: return static_cast<double>(A_::U(V));
    case varSingle: return A_::Sgl(V);
    case varDouble: case varDate: return A_::Dbl(V);
    case varCurrency: return static_cast<double>(A_::I(V)) / 10000.0;
    case varOleStr: case varString: case varUString: {
      double D = 0;
      if (!ParseDouble(A_::Str(V), D)) CastError(T, To);
      return D;
    }
    default: CastError(T, To);
  }
}

// Picks the most exact route for the source: Currency keeps its scaled number, integers are scaled
// in integer arithmetic, text is read as Currency, and what remains goes through a double.
Currency ToCurrency(const Variant& V) {
  const TVarType T = V.VType();
  if (T == varCurrency) return Currency::FromScaled(A_::I(V));
  if (IsIntType(T) || T == varEmpty) {
    if (T == varUInt64 && A_::U(V) > static_cast<UInt64>(CurrencyIntMax)) OverflowError(T, varCurrency);
    // These limits guarantee that the multiplication by 10000 on the next line cannot overflow. An
    // integer 12 becomes the scaled value 120000.
    const Int64 I = ToRange(V, varCurrency, -CurrencyIntMax, CurrencyIntMax);
    return Currency::FromScaled(I * 10000);
  }
  if (IsStrType(T)) {
    Currency C;
    if (TryStrToCurr(A_::Str(V), C)) return C;  // exact to four decimals
  }
  const double D = ToDouble(V, varCurrency);
  // Keeps the scaled amount inside Int64. Written as a negated comparison so that NaN is refused
  // as well.
  if (!(std::fabs(D) < 922337203685477.0)) OverflowError(T, varCurrency);
  return Currency(D);
}

// Narrow targets of VarAsType and the conversion operator.
struct TIntRange {
  Int64 Lo, Hi;
};
// Limits that VarAsType hands to ToRange. Types not listed get the full Int64 range, which amounts
// to no limit.
TIntRange RangeOf(TVarType T) noexcept {
  switch (T) {
    case varShortInt: return {-128, 127};
    case varByte: return {0, 255};
    case varSmallint: return {-32768, 32767};
    case varWord: return {0, 65535};
    case varInteger: return {std::numeric_limits<Integer>::min(), std::numeric_limits<Integer>::max()};
    case varLongWord: return {0, std::numeric_limits<UInt32>::max()};
    default: return {std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max()};
  }
}

Variant OfIntType(TVarType T, Int64 I) {
  switch (T) {
    case varShortInt: return Variant(static_cast<signed char>(I));
    case varByte: return Variant(static_cast<unsigned char>(I));
    case varSmallint: return Variant(static_cast<short>(I));
    case varWord: return Variant(static_cast<unsigned short>(I));
    case varInteger: return Variant(static_cast<int>(I));
    case varLongWord: return Variant(static_cast<unsigned int>(I));
    default: return Variant(static_cast<long long>(I));
  }
}

// Element types MakeArray accepts. Each of them except varVariant and varByte also needs a
// conversion from Empty in VarAsType, because new elements are filled that way.
bool IsArrayElemType(TVarType T) noexcept {
  switch (T) {
    case varSmallint: case varInteger: case varSingle: case varDouble: case varCurrency: case varDate:
    case varOleStr: case varBoolean: case varVariant: case varUnknown: case varShortInt: case varByte:
    case varWord: case varLongWord: case varInt64: case varUInt64: case varString: case varUString:
      return true;
    default:
      return false;
  }
}

// Guards array access: callers that go on to use the raw array pointer call this first.
const TVarArray& ArrayOf(const Variant& V) {
  if (!VarIsArray(V)) NotAnArray();
  return A_::Array(V);
}

// Turns one index per dimension into a position in Items or Bytes. With bounds 1..3 and 0..3, the
// index (2, 3) has offsets 1 and 3 and strides 1 and 3, so it lands at 1 + 3 * 3 = 10.
std::size_t FlatIndex(const TVarArray& A, const Integer* Idx, std::size_t N) {
  if (N != A.Bounds.size()) InvalidArg();
  std::size_t Pos = 0, Stride = 1;
  // The first index varies fastest, so the last dimension can grow in place.
  for (std::size_t D = 0; D < N; ++D) {
    // Subtracted in 64 bits, because the distance between an index and a negative Low can exceed
    // 32 bits.
    const Int64 Off = static_cast<Int64>(Idx[D]) - A.Bounds[D].Low;
    if (Off < 0 || Off >= A.Bounds[D].Count) BadIndex();
    Pos += static_cast<std::size_t>(Off) * Stride;
    Stride *= static_cast<std::size_t>(A.Bounds[D].Count);
  }
  return Pos;
}

// Bounds holds N numbers as low, high pairs, one pair per dimension: {1, 3, 0, 3} makes 3 * 4 = 12
// elements.
Variant MakeArray(const Integer* Bounds, std::size_t N, TVarType ElemType) {
  if (N == 0 || N % 2 != 0) InvalidArg();
  if (!IsArrayElemType(ElemType)) CreateError();
  auto* A = new TVarArray;
  A->ElemType = ElemType;
  // Ownership moves to Result before the bounds are checked, so an exception raised further down
  // frees the array.
  Variant Result = TVarAccess::MakeArray(A);  // owns A from here
  Int64 Total = 1;
  for (std::size_t I = 0; I < N; I += 2) {
    const Int64 Count = static_cast<Int64>(Bounds[I + 1]) - Bounds[I] + 1;
    // A high bound one below the low bound gives count 0 and is accepted as an empty dimension;
    // anything lower is refused.
    if (Count < 0 || Count > std::numeric_limits<Integer>::max()) CreateError();
    Total *= Count;
    // Checked after each dimension. Both factors are then below 2^31, so the 64-bit product cannot
    // overflow before the test sees it.
    if (Total > std::numeric_limits<Integer>::max()) CreateError();
    A->Bounds.push_back({Bounds[I], static_cast<Integer>(Count)});
  }
  // Elements start as zero bytes, as Empty for varVariant, and otherwise as Empty converted to the
  // element type, for example 0, an empty string or a nil interface.
  if (ElemType == varByte) A->Bytes.assign(static_cast<std::size_t>(Total), 0);
  else if (ElemType == varVariant) A->Items.resize(static_cast<std::size_t>(Total));
  else A->Items.assign(static_cast<std::size_t>(Total), VarAsType(Variant(), ElemType));
  return Result;
}

// Numeric class of an operand, which decides whether Arith computes in integers, in Currency or in
// doubles.
enum class TNumKind { Int, Curr, Date, Dbl };

// Empty counts as the integer 0. Types that are not recognised fall into Dbl, so callers have to
// sort out Null, arrays and interfaces beforehand.
TNumKind KindOf(TVarType T) noexcept {
  if (IsIntType(T) || T == varEmpty) return TNumKind::Int;
  if (T == varCurrency) return TNumKind::Curr;
  if (T == varDate) return TNumKind::Date;
  return TNumKind::Dbl;
}

int Cmp3(double A, double B) noexcept { return A < B ? -1 : (A > B ? 1 : 0); }

TVariantRelationship FromCmp(int C) noexcept {
  return C == 0 ? vrEqual : (C < 0 ? vrLessThan : vrGreaterThan);
}

// Compares integers exactly across signed and unsigned. A UInt64 above the Int64 maximum exceeds
// every signed value, so 2^63 against -1 is decided without a conversion; otherwise both sides fit
// Int64.
int CompareInts(const Variant& A, const Variant& B) {
  const bool BigA = A.VType() == varUInt64 && A_::U(A) > static_cast<UInt64>(std::numeric_limits<Int64>::max());
  const bool BigB = B.VType() == varUInt64 && A_::U(B) > static_cast<UInt64>(std::numeric_limits<Int64>::max());
  if (BigA || BigB) {
    if (BigA && BigB) return A_::U(A) < A_::U(B) ? -1 : (A_::U(A) > A_::U(B) ? 1 : 0);
    return BigA ? 1 : -1;
  }
  const Int64 X = ToRange(A, varInt64, std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max());
  const Int64 Y = ToRange(B, varInt64, std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max());
  return X < Y ? -1 : (X > Y ? 1 : 0);
}

bool Is32(TVarType T) noexcept { return T != varInt64 && T != varUInt64; }

// Shared body of the four operators. The order of the tests matters: Null wins over invalid
// operands, joining text comes before numeric addition, and division leaves early, so the code
// after it handles only '+', '-' and '*'.
Variant Arith(const Variant& A, const Variant& B, char Op) {
  const TVarType TA = A.VType(), TB = B.VType();
  if (TA == varNull || TB == varNull) return Null();
  if ((TA & varArray) || (TB & varArray) || IsIntfType(TA) || IsIntfType(TB) || TA == varError ||
      TB == varError)
    InvalidOp();
  const bool SA = IsStrType(TA), SB = IsStrType(TB);
  // Joins only when both sides are text, or one is text and the other Empty. "2" + "3" gives "23",
  // while "2" + 3 falls through to the numeric part and gives 5.
  if (Op == '+' && (SA || SB) && (SA || TA == varEmpty) && (SB || TB == varEmpty)) {
    std::string S = A.AsString() + B.AsString();
    // Two operands of the same string type keep that type; a mixture becomes varUString.
    if (TA == TB) return TVarAccess::Typed(TA, S);
    return Variant(std::move(S));
  }
  if (Op == '/') {
    // Division gives a Double even for two integers: 7 / 2 is 3.5. A zero divisor raises an
    // exception instead of producing an infinity, and so does 0 / 0.
    const double Y = ToDouble(B, varDouble);
    const double X = ToDouble(A, varDouble);
    if (Y == 0) throw EZeroDivide("Floating point division by zero");
    return Variant(X / Y);
  }
  // Text next to a number counts as a Double.
  const TNumKind KA = SA ? TNumKind::Dbl : KindOf(TA), KB = SB ? TNumKind::Dbl : KindOf(TB);
  if (KA == TNumKind::Int && KB == TNumKind::Int) {
    // With a UInt64 operand the signed 64-bit path is skipped and the result is computed as a
    // Double.
    const bool Unsigned = TA == varUInt64 || TB == varUInt64;
    if (!Unsigned) {
      // A Boolean is turned into an Integer first, because its payload is not in the 64-bit
      // member. True + True is therefore -2.
      const Int64 X = A_::I(A.VType() == varBoolean ? Variant(A.AsInteger()) : A);
      const Int64 Y = A_::I(B.VType() == varBoolean ? Variant(B.AsInteger()) : B);
      Int64 R = 0;
      const bool Over = Op == '+' ? __builtin_add_overflow(X, Y, &R)
                        : Op == '-' ? __builtin_sub_overflow(X, Y, &R)
                                    : __builtin_mul_overflow(X, Y, &R);
      if (!Over) {
        // The result is Integer when neither operand is 64-bit and it fits, else Int64: 2147483647
        // + 1 gives the Int64 2147483648. If even Int64 overflows, control falls through to the
        // Double calculation below.
        if (Is32(TA) && Is32(TB) && R >= std::numeric_limits<Integer>::min() &&
            R <= std::numeric_limits<Integer>::max())
          return Variant(static_cast<int>(R));
        return Variant(static_cast<long long>(R));
      }
    }
  } else if ((KA == TNumKind::Curr || KB == TNumKind::Curr) && KA != TNumKind::Dbl && KB != TNumKind::Dbl &&
             KA != TNumKind::Date && KB != TNumKind::Date) {
    // Currency meets only Currency, integers or Empty here. A float, text or date operand moves
    // the calculation to doubles.
    const Currency X = ToCurrency(A), Y = ToCurrency(B);
    Int64 R = 0;
    if (Op == '+' && !__builtin_add_overflow(X.Scaled, Y.Scaled, &R)) return Variant(Currency::FromScaled(R));
    if (Op == '-' && !__builtin_sub_overflow(X.Scaled, Y.Scaled, &R)) return Variant(Currency::FromScaled(R));
    // The size of the product is estimated in floating point first, so the Currency multiplication
    // runs only when its result is in range.
    if (Op == '*' && std::fabs(X.ToDouble() * Y.ToDouble()) < 922337203685477.0) return Variant(X * Y);
    // Out of Currency's range: the result is a Double.
  }
  const double X = ToDouble(A, varDouble), Y = ToDouble(B, varDouble);
  const double R = Op == '+' ? X + Y : Op == '-' ? X - Y : X * Y;
  // A date survives adding or subtracting a number, and the sum of two dates is a date too. The
  // difference of two dates is a plain count of days, and a product is not a date.
  const bool DateResult = Op != '*' && ((KA == TNumKind::Date) != (KB == TNumKind::Date) ||
                                        (Op == '+' && KA == TNumKind::Date && KB == TNumKind::Date));
  // A number minus a date is also a plain Double, which the first test alone would have made a
  // date.
  if (DateResult && !(Op == '-' && KB == TNumKind::Date)) return Variant(TDateTime(R));
  return Variant(R);
}

}  // namespace

// ---------------------------------------------------------------------------
// Variant
// ---------------------------------------------------------------------------
Variant::Variant(const Variant& Other) : FType(varEmpty) {
  FData.I64 = 0;
  CopyFrom(Other);
}

// Takes over the union bit by bit. The source has to become Empty, or both destructors would free
// the same pointer.
Variant::Variant(Variant&& Other) noexcept : FType(Other.FType), FData(Other.FData) {
  Other.FType = varEmpty;
  Other.FData.I64 = 0;
}

Variant& Variant::operator=(const Variant& Other) {
  if (this != &Other) {
    // Copies before releasing the old content: a failed allocation leaves this value untouched,
    // and Other may be an element of the array being replaced.
    Variant Copy(Other);
    *this = std::move(Copy);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& Other) noexcept {
  if (this != &Other) {
    Release();
    FType = Other.FType;
    FData = Other.FData;
    Other.FType = varEmpty;
    Other.FData.I64 = 0;
  }
  return *this;
}

Variant::~Variant() { Release(); }

// All string types hold a std::string on the heap and differ only in the tag, which is kept when
// copied.
Variant::Variant(const std::string& V) : FType(varUString) { FData.Str = new std::string(V); }
Variant::Variant(std::string&& V) : FType(varUString) { FData.Str = new std::string(std::move(V)); }
Variant::Variant(std::string_view V) : FType(varUString) { FData.Str = new std::string(V); }
// A null pointer counts as an empty string, since constructing std::string from null is undefined.
Variant::Variant(const char* V) : FType(varUString) { FData.Str = new std::string(V ? V : ""); }
Variant::Variant(const AnsiString& V) : FType(varString) { FData.Str = new std::string(V.str()); }
Variant::Variant(const RawByteString& V) : FType(varString) { FData.Str = new std::string(V.str()); }
Variant::Variant(const WideString& V) : FType(varOleStr) { FData.Str = new std::string(V.str()); }
// A nil interface stays a varUnknown and does not become Empty; VarIsClear treats the two alike.
Variant::Variant(const IRef<IInterface>& V) noexcept : FType(varUnknown) {
  FData.Intf = V.get();
  if (FData.Intf) FData.Intf->_AddRef();
}

// Frees the payload according to the tag and leaves the value Empty, so calling it again does
// nothing. Deleting an array also destroys its elements, which release their own strings,
// interfaces and nested arrays.
void Variant::Release() noexcept {
  if (FType & varArray) delete FData.Arr;
  else if (IsStrType(FType)) delete FData.Str;
  else if (IsIntfType(FType) && FData.Intf) FData.Intf->_Release();
  FType = varEmpty;
  FData.I64 = 0;
}

void Variant::Clear() noexcept { Release(); }

// Strings and arrays are copied in depth, so changing one copy does not show in the other. An
// interface is shared and gains one reference, which matches the one dropped in Release.
void Variant::CopyFrom(const Variant& Other) {
  // Called on an Empty value only.
  if (Other.FType & varArray) FData.Arr = new TVarArray(*Other.FData.Arr);
  else if (IsStrType(Other.FType)) FData.Str = new std::string(*Other.FData.Str);
  else {
    FData = Other.FData;
    if (IsIntfType(Other.FType) && FData.Intf) FData.Intf->_AddRef();
  }
  // Set last, so the tag still says Empty if an allocation above throws.
  FType = Other.FType;
}

Integer Variant::AsInteger() const {
  return static_cast<Integer>(ToRange(*this, varInteger, std::numeric_limits<Integer>::min(),
                                      std::numeric_limits<Integer>::max()));
}

Int64 Variant::AsInt64() const {
  return ToRange(*this, varInt64, std::numeric_limits<Int64>::min(), std::numeric_limits<Int64>::max());
}

// Floats and text have their own cases because ToRange stops at the Int64 maximum and would refuse
// the upper half of the UInt64 range.
UInt64 Variant::AsUInt64() const {
  switch (FType) {
    case varUInt64: return FData.U64;
    case varSingle: case varDouble: case varDate: {
      const double R = RoundEven(FType == varSingle ? FData.Sgl : FData.Dbl);
      // The upper bound is 2^64, exclusive. The test looks at the rounded value, so -0.3 rounds to
      // zero and passes while -0.6 becomes -1 and overflows.
      if (!(R >= 0 && R < 18446744073709551616.0)) OverflowError(FType, varUInt64);
      return static_cast<UInt64>(R);
    }
    case varOleStr: case varString: case varUString: {
      UInt64 U = 0;
      if (ParseUInt64(*FData.Str, U)) return U;
      double D = 0;
      if (ParseDouble(*FData.Str, D)) {
        const double R = RoundEven(D);
        if (!(R >= 0 && R < 18446744073709551616.0)) OverflowError(FType, varUInt64);
        return static_cast<UInt64>(R);
      }
      Int64 I = 0;
      // Text that is a signed integer, yet reads neither as UInt64 nor as a float, has the right
      // kind but the wrong range, hence overflow and not a cast error.
      if (ParseInt64(*FData.Str, I)) OverflowError(FType, varUInt64);
      CastError(FType, varUInt64);
    }
    default:
      // Negative numbers overflow here, and so does True, which counts as -1.
      return static_cast<UInt64>(ToRange(*this, varUInt64, 0, std::numeric_limits<Int64>::max()));
  }
}

Double Variant::AsDouble() const { return ToDouble(*this, varDouble); }

Boolean Variant::AsBoolean() const {
  switch (FType) {
    case varEmpty: return false;
    case varBoolean: return FData.Bool;
    case varOleStr: case varString: case varUString: {
      const std::string_view S = TrimBlanksAndLineBreaks(*FData.Str);
      if (AsciiSameText(S, "true")) return true;
      if (AsciiSameText(S, "false")) return false;
      double D = 0;
      if (ParseDouble(S, D)) return D != 0;
      CastError(FType, varBoolean);
    }
    case varUInt64: return FData.U64 != 0;
    case varCurrency: return FData.I64 != 0;
    default:
      if (IsIntType(FType)) return FData.I64 != 0;
      return ToDouble(*this, varBoolean) != 0;
  }
}

// Booleans give words here, not the -1 and 0 of the numeric conversions. Null raises a cast error;
// VarToStr and VarToStrDef are the ways to get text from a value that may be Null.
std::string Variant::AsString() const {
  switch (FType) {
    case varEmpty: return std::string();
    case varBoolean: return FData.Bool ? "True" : "False";
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord: case varLongWord:
    case varInt64:
      return std::to_string(FData.I64);
    case varUInt64: return std::to_string(FData.U64);
    case varSingle: return FloatToStr(FData.Sgl);
    case varDouble: return FloatToStr(FData.Dbl);
    case varCurrency: return CurrToStr(Currency::FromScaled(FData.I64));
    case varDate: return DateTimeToStr(FData.Dbl);
    case varOleStr: case varString: case varUString: return *FData.Str;
    default: CastError(FType, varUString);
  }
}

Currency Variant::AsCurrency() const { return ToCurrency(*this); }

TDateTime Variant::AsDateTime() const {
  if (IsStrType(FType)) {
    TDateTime R;
    if (TryStrToDateTime(*FData.Str, R)) return R;
    CastError(FType, varDate);
  }
  return ToDouble(*this, varDate);
}

// Empty gives a nil interface without an error, and both interface types are accepted.
IRef<IInterface> Variant::AsInterface() const {
  if (FType == varEmpty) return nullptr;
  if (!IsIntfType(FType)) CastError(FType, varUnknown);
  return IRef<IInterface>(FData.Intf);
}

// Makes ToRange, which is private to this file, callable from elsewhere.
Int64 detail::VariantToRange(const Variant& V, TVarType Target, Int64 Lo, Int64 Hi) {
  return ToRange(V, Target, Lo, Hi);
}

// ---------------------------------------------------------------------------
// Queries and conversion
// ---------------------------------------------------------------------------
bool VarIsEmpty(const Variant& V) noexcept { return V.VType() == varEmpty; }
bool VarIsNull(const Variant& V) noexcept { return V.VType() == varNull; }
// Empty or a nil interface. Null is a value of its own and does not count as clear.
bool VarIsClear(const Variant& V) noexcept {
  return V.VType() == varEmpty || (IsIntfType(V.VType()) && A_::Intf(V) == nullptr);
}
bool VarIsArray(const Variant& V) noexcept { return (V.VType() & varArray) != 0; }
bool VarIsOrdinal(const Variant& V) noexcept { return IsIntType(V.VType()); }
// Currency counts as a float although it is stored as an integer. Dates do not, so VarIsNumeric is
// false for them.
bool VarIsFloat(const Variant& V) noexcept {
  return V.VType() == varSingle || V.VType() == varDouble || V.VType() == varCurrency;
}
bool VarIsNumeric(const Variant& V) noexcept { return VarIsOrdinal(V) || VarIsFloat(V); }
bool VarIsStr(const Variant& V) noexcept { return IsStrType(V.VType()); }
bool VarIsType(const Variant& V, TVarType AVarType) noexcept { return V.VType() == AVarType; }
bool VarIsType(const Variant& V, std::initializer_list<TVarType> Types) noexcept {
  for (TVarType T : Types)
    if (V.VType() == T) return true;
  return false;
}

// Builds a new value whose tag is exactly AVarType, or raises. The As methods check the content;
// this function adds the limits for narrow integers and for Single.
Variant VarAsType(const Variant& V, TVarType AVarType) {
  const TVarType T = V.VType();
  if (T == AVarType && !(T & varArray)) return V;
  // Arrays have no conversion, whatever the target type.
  if (T & varArray) CastError(T, AVarType);
  switch (AVarType) {
    case varEmpty: return Variant();
    case varNull: return Null();
    case varShortInt: case varByte: case varSmallint: case varWord: case varInteger: case varLongWord:
    case varInt64: {
      if (T == varNull) CastError(T, AVarType);
      const TIntRange R = RangeOf(AVarType);
      // The range check comes first, then the narrowing: 300 to varByte raises an overflow and is
      // not cut to 44.
      return OfIntType(AVarType, ToRange(V, AVarType, R.Lo, R.Hi));
    }
    case varUInt64: return Variant(static_cast<unsigned long long>(V.AsUInt64()));
    case varSingle: {
      const double D = ToDouble(V, varSingle);
      // Checked before the cast, because a finite double beyond the range of float cannot be
      // converted with a defined result.
      if (std::fabs(D) > std::numeric_limits<float>::max()) OverflowError(T, varSingle);
      return Variant(static_cast<float>(D));
    }
    case varDouble: return Variant(ToDouble(V, varDouble));
    case varCurrency: return Variant(ToCurrency(V));
    case varDate: return Variant(V.AsDateTime());
    case varBoolean: return Variant(V.AsBoolean());
    case varOleStr: case varString: case varUString: {
      if (T == varNull || (T & varArray) || IsIntfType(T) || T == varError) CastError(T, AVarType);
      return TVarAccess::Typed(AVarType, V.AsString());
    }
    // Empty becomes a nil interface, and a varDispatch value comes back tagged varUnknown.
    case varUnknown: return Variant(V.AsInterface());
    default: CastError(T, AVarType);
  }
}

std::string VarToStr(const Variant& V) { return VarToStrDef(V, ""); }

// Null and Empty both give Default; other values go through AsString and can still raise, for
// instance an array.
std::string VarToStrDef(const Variant& V, std::string_view Default) {
  if (V.VType() == varNull || V.VType() == varEmpty) return std::string(Default);
  return V.AsString();
}

// Splits the tag into flags and base type and puts the flag names in front: an array of Integer
// reads "Array Integer".
std::string VarTypeAsText(TVarType AVarType) {
  std::string Prefix;
  if (AVarType & varArray) Prefix = "Array ";
  if (AVarType & varByRef) Prefix = "ByRef " + Prefix;
  const TVarType T = AVarType & varTypeMask;
  // Indexed by the numeric type code, so the order of the names has to follow the codes. The
  // nullptr entry marks a code without a name.
  static constexpr const char* Low[] = {"Empty",   "Null",     "Smallint", "Integer",  "Single",
                                        "Double",  "Currency", "Date",     "OleStr",   "Dispatch",
                                        "Error",   "Boolean",  "Variant",  "Unknown",  "Decimal",
                                        nullptr,   "ShortInt", "Byte",     "Word",     "Cardinal",
                                        "Int64",   "UInt64"};
  const char* Name = nullptr;
  if (T < sizeof Low / sizeof Low[0]) Name = Low[T];
  else if (T == varString) Name = "String";
  else if (T == varUString) Name = "UnicodeString";
  // Codes without a name are shown in hexadecimal: 15 gives "$000F". The buffer has room for the
  // sign, four digits and the terminator.
  if (!Name) {
    char Buf[8];
    std::snprintf(Buf, sizeof Buf, "$%04X", static_cast<unsigned>(T));
    return Prefix + Buf;
  }
  return Prefix + Name;
}

// ---------------------------------------------------------------------------
// Arrays
// ---------------------------------------------------------------------------
Variant VarArrayCreate(std::initializer_list<Integer> Bounds, TVarType AVarType) {
  return MakeArray(Bounds.begin(), Bounds.size(), AVarType);
}

Variant VarArrayCreate(const std::vector<Integer>& Bounds, TVarType AVarType) {
  return MakeArray(Bounds.data(), Bounds.size(), AVarType);
}

Variant VarArrayOf(const std::vector<Variant>& Values) {
  // An empty list gives the bounds 0 and -1, which MakeArray accepts as an array with no elements.
  const Integer B[] = {0, static_cast<Integer>(Values.size()) - 1};
  Variant R = MakeArray(B, 2, varVariant);
  // Replaces the Empty elements just created. The length agrees with the bounds computed above,
  // which is what keeps FlatIndex valid.
  A_::Arr(R)->Items = Values;
  return R;
}

Variant VarArrayOf(std::initializer_list<Variant> Values) { return VarArrayOf(std::vector<Variant>(Values)); }

// A value that is not an array has 0 dimensions, whereas the bound functions below raise for it.
int VarArrayDimCount(const Variant& A) noexcept {
  return VarIsArray(A) ? static_cast<int>(A_::Array(A).Bounds.size()) : 0;
}

// Dimensions are numbered from 1, while Bounds is indexed from 0.
Integer VarArrayLowBound(const Variant& A, int Dim) {
  const TVarArray& Arr = ArrayOf(A);
  if (Dim < 1 || Dim > static_cast<int>(Arr.Bounds.size())) BadIndex();
  return Arr.Bounds[static_cast<std::size_t>(Dim - 1)].Low;
}

Integer VarArrayHighBound(const Variant& A, int Dim) {
  const TVarArray& Arr = ArrayOf(A);
  if (Dim < 1 || Dim > static_cast<int>(Arr.Bounds.size())) BadIndex();
  const auto& B = Arr.Bounds[static_cast<std::size_t>(Dim - 1)];
  // An empty dimension reports Low - 1. The sum is formed in 64 bits because Low + Count can pass
  // the Integer maximum before 1 is taken off.
  return static_cast<Integer>(static_cast<Int64>(B.Low) + B.Count - 1);
}

TVarType VarArrayElementType(const Variant& A) { return ArrayOf(A).ElemType; }

// Returns a copy, so changing the result does not change the array; VarArrayPut writes back. Bytes
// are stored raw and wrapped in a Variant on reading.
Variant VarArrayGet(const Variant& A, const std::vector<Integer>& Indices) {
  const TVarArray& Arr = ArrayOf(A);
  const std::size_t I = FlatIndex(Arr, Indices.data(), Indices.size());
  if (Arr.ElemType == varByte) return Variant(Arr.Bytes[I]);
  return Arr.Items[I];
}

Variant VarArrayGet(const Variant& A, std::initializer_list<Integer> Indices) {
  return VarArrayGet(A, std::vector<Integer>(Indices));
}

void VarArrayPut(Variant& A, const Variant& Value, const std::vector<Integer>& Indices) {
  // Called only for its check: it raises if A is no array, before the raw pointer is used.
  ArrayOf(A);
  TVarArray& Arr = *A_::Arr(A);
  const std::size_t I = FlatIndex(Arr, Indices.data(), Indices.size());
  // Value has to convert to the element type: 256 into a byte array raises and leaves the old
  // byte. A varVariant array stores Value unchanged, so that an element can itself be an array.
  if (Arr.ElemType == varByte) Arr.Bytes[I] = static_cast<Byte>(ToRange(Value, varByte, 0, 255));
  else if (Arr.ElemType == varVariant) Arr.Items[I] = Value;
  else Arr.Items[I] = VarAsType(Value, Arr.ElemType);
}

void VarArrayPut(Variant& A, const Variant& Value, std::initializer_list<Integer> Indices) {
  VarArrayPut(A, Value, std::vector<Integer>(Indices));
}

// Changes the high bound of the last dimension and keeps the elements that remain. An array with
// bounds 1..3 and 0..3 resized to HighBound 5 has Inner 3 and Count 6, so it grows from 12 to 18
// elements and the first 12 keep their indexes.
void VarArrayRedim(Variant& A, Integer HighBound) {
  ArrayOf(A);
  TVarArray& Arr = *A_::Arr(A);
  auto& Last = Arr.Bounds.back();
  const Int64 Count = static_cast<Int64>(HighBound) - Last.Low + 1;
  // HighBound may be one below the low bound, which empties the array.
  if (Count < 0) BadIndex();
  // Elements are stored with the first index fastest: the last dimension grows or
  // shrinks at the end of the storage.
  std::size_t Inner = 1;
  for (std::size_t D = 0; D + 1 < Arr.Bounds.size(); ++D) Inner *= static_cast<std::size_t>(Arr.Bounds[D].Count);
  // Multiplied as doubles, so the size test cannot itself be defeated by an integer overflow.
  if (static_cast<double>(Inner) * static_cast<double>(Count) > std::numeric_limits<Integer>::max()) CreateError();
  const std::size_t NewSize = Inner * static_cast<std::size_t>(Count);
  if (Arr.ElemType == varByte) Arr.Bytes.resize(NewSize, 0);
  else if (Arr.ElemType == varVariant) Arr.Items.resize(NewSize);
  else Arr.Items.resize(NewSize, VarAsType(Variant(), Arr.ElemType));
  // Updated only after the resize succeeded; if that throws, the bounds still describe the old
  // storage.
  Last.Count = static_cast<Integer>(Count);
}

// Points straight into the storage of a one-dimensional byte array. The array keeps ownership, and
// the pointer ends with it or when a resize or assignment replaces the storage. An empty array
// gives nullptr.
const Byte* VarArrayData(const Variant& A) {
  if (A.VType() != (varArray | varByte) || A_::Array(A).Bounds.size() != 1) InvalidArg();
  const TBytes& B = A_::Array(A).Bytes;
  return B.empty() ? nullptr : B.data();
}

// Reuses the checks of the const version. Casting const away is valid because A itself is not
// const here.
Byte* VarArrayData(Variant& A) { return const_cast<Byte*>(VarArrayData(static_cast<const Variant&>(A))); }

// Copies the bytes into an array that starts at 0; no bytes give an empty array, not the Empty
// value.
Variant BytesToVariant(const TBytes& Bytes) {
  const Integer B[] = {0, static_cast<Integer>(Bytes.size()) - 1};
  Variant R = MakeArray(B, 2, varByte);
  A_::Arr(R)->Bytes = Bytes;
  return R;
}

// Counterpart of BytesToVariant. Empty and Null give no bytes, and the low bound of the array is
// ignored. Text is not converted and raises a cast error.
TBytes VariantToBytes(const Variant& V) {
  if (V.VType() == varEmpty || V.VType() == varNull) return {};
  if (V.VType() != (varArray | varByte) || A_::Array(V).Bounds.size() != 1)
    CastError(V.VType(), varArray | varByte);
  return A_::Array(V).Bytes;
}

// ---------------------------------------------------------------------------
// Comparison and arithmetic
// ---------------------------------------------------------------------------
TVariantRelationship VarCompareValue(const Variant& A, const Variant& B) {
  // The tests run from special to general, and each one relies on the cases above it being gone:
  // Null, invalid types, interfaces, text, Boolean, integers, Currency, and finally doubles.
  const TVarType TA = A.VType(), TB = B.VType();
  // Null equals only Null. Against anything else the answer is vrNotEqual, so neither operator==
  // nor operator< is true.
  if (TA == varNull || TB == varNull) return TA == TB ? vrEqual : vrNotEqual;
  if ((TA & varArray) || (TB & varArray) || TA == varError || TB == varError) InvalidOp();
  if (IsIntfType(TA) || IsIntfType(TB)) {
    const IInterface* X = IsIntfType(TA) ? A_::Intf(A) : nullptr;
    const IInterface* Y = IsIntfType(TB) ? A_::Intf(B) : nullptr;
    // Interfaces compare by address and have no order. Empty counts as nil, so it equals a nil
    // interface, while any other type is simply unequal.
    if ((!IsIntfType(TA) && TA != varEmpty) || (!IsIntfType(TB) && TB != varEmpty)) return vrNotEqual;
    return X == Y ? vrEqual : vrNotEqual;
  }
  if (TA == varEmpty && TB == varEmpty) return vrEqual;
  const bool SA = IsStrType(TA), SB = IsStrType(TB);
  // Text against text compares character by character, so "10" is less than "9"; Empty acts as an
  // empty string. Text against a number goes on below and compares as a number, so "10" is greater
  // than 9.
  if ((SA || TA == varEmpty) && (SB || TB == varEmpty)) {
    const int C = A.AsString().compare(B.AsString());
    return FromCmp(C < 0 ? -1 : (C > 0 ? 1 : 0));
  }
  if (TA == varBoolean || TB == varBoolean) {
    // The other side is reduced to a Boolean as well, so True equals 5 and also the text "true".
    const bool X = A.AsBoolean(), Y = B.AsBoolean();
    // False < True, the order of the platform's Boolean.
    return FromCmp(X == Y ? 0 : (X ? 1 : -1));
  }
  if (IsIntType(TA) || TA == varEmpty) {
    if (IsIntType(TB) || TB == varEmpty) return FromCmp(CompareInts(A, B));
  }
  if (TA == varCurrency && TB == varCurrency) {
    // Compares the scaled integers, which keeps large amounts exact where doubles would round.
    return FromCmp(A_::I(A) < A_::I(B) ? -1 : (A_::I(A) > A_::I(B) ? 1 : 0));
  }
  // Mixed numeric types, dates and text next to a number end here. Text that is not a number
  // raises a cast error.
  return FromCmp(Cmp3(ToDouble(A, varDouble), ToDouble(B, varDouble)));
}

// Values that cannot be compared count as different, where operator== would let the exception
// through.
bool VarSameValue(const Variant& A, const Variant& B) noexcept {
  try {
    return VarCompareValue(A, B) == vrEqual;
  } catch (...) {
    return false;
  }
}

bool operator==(const Variant& A, const Variant& B) { return VarCompareValue(A, B) == vrEqual; }
// Built on the same comparison as operator==, so arrays and error values raise here unless the
// other side is Null.
bool operator<(const Variant& A, const Variant& B) { return VarCompareValue(A, B) == vrLessThan; }

Variant operator+(const Variant& A, const Variant& B) { return Arith(A, B, '+'); }
Variant operator-(const Variant& A, const Variant& B) { return Arith(A, B, '-'); }
Variant operator*(const Variant& A, const Variant& B) { return Arith(A, B, '*'); }
Variant operator/(const Variant& A, const Variant& B) { return Arith(A, B, '/'); }

}  // namespace qv
