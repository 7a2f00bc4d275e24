/*
 * Converts numbers to and from text, formats argument lists, and supplies string, path, file and
 * OS-error helpers over the C++ library and POSIX. Number output goes through one decimal form: a
 * double or Currency is expanded to raw digits, rounded once, then laid out in general, exponent
 * or fixed notation, and Format and FloatToStrF share those layouts. Number input runs the other
 * way, first splitting the text into sign, digits and exponent, then range-checking it for the
 * target type. The Try functions report failure by their result, the StrTo functions without a
 * default raise EConvertError on top of them, and the Def functions substitute the default.
 * Decimal point and thousands separator are fixed as '.' and ','.
 */
#include "Platform/rtl/SysUtils.h"

#include "Platform/rtl/Unicode.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/detail/DotSegments.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// ---------------------------------------------------------------------------
// Decimal digits of a double
// ---------------------------------------------------------------------------
// Digits taken from a double before rounding: far more than its 17, so that rounding to
// the requested digits is exact in practice and only true ties (0.125) round away.
constexpr int DoubleDigits = 40;
constexpr int MaxPrecision = 19;  // every digit of a Currency
// Large enough that Exponent + Decimals exceeds MaxPrecision for every double, whose smallest
// exponents lie near -323, so that Precision alone sets the cut.
constexpr int NoDecimalLimit = 9999;

// Value = 0.Digits * 10^Exponent; no Digits means zero.
struct TDecimal {
  bool Negative = false;
  std::string Digits;
  // Counts the digits before the point: 125 is Digits "125" with Exponent 3, and 0.00125 is the
  // same Digits with Exponent -2.
  int Exponent = 0;
};

// The decimal expansion of a finite double, unrounded.
TDecimal RawDigits(double V) {
  TDecimal R;
  // signbit also catches -0.0, which a comparison with zero would miss; the sign survives although
  // Digits stays empty.
  R.Negative = std::signbit(V);
  if (V == 0) return R;
  char Buf[64];
  auto Res = std::to_chars(Buf, Buf + sizeof Buf, std::fabs(V), std::chars_format::scientific, DoubleDigits - 1);
  std::string_view T(Buf, static_cast<std::size_t>(Res.ptr - Buf));
  const std::size_t EPos = T.find('e');
  for (char C : T.substr(0, EPos))
    if (C != '.') R.Digits.push_back(C);
  int E10 = 0;
  // from_chars accepts a minus but no plus, so a '+' is stepped over. For 125 the text ends in
  // "e+02", giving E10 = 2.
  std::from_chars(T.data() + EPos + (T[EPos + 1] == '+' ? 2 : 1), T.data() + T.size(), E10);
  // Scientific form has one digit before the point, TDecimal has none, so the exponent grows by
  // one: 1.25e+02 becomes 0.125 * 10^3.
  R.Exponent = E10 + 1;
  return R;
}

// The exact digits of a Currency.
TDecimal RawDigits(Currency C) {
  TDecimal R;
  R.Negative = C.Scaled < 0;
  // Negating in unsigned arithmetic also works for the smallest Int64, whose magnitude has no
  // signed counterpart.
  const UInt64 Abs = R.Negative ? ~static_cast<UInt64>(C.Scaled) + 1 : static_cast<UInt64>(C.Scaled);
  if (Abs == 0) return R;
  R.Digits = std::to_string(Abs);
  // Scaled counts ten-thousandths. 1.25 is stored as 12500: five digits, less four, gives Exponent
  // 1, so 0.12500 * 10^1.
  R.Exponent = static_cast<int>(R.Digits.size()) - 4;
  return R;
}

// Rounds to Precision significant digits and at most Decimals digits after the point,
// half away from zero as the platform does, and drops trailing zeros.
TDecimal RoundDecimal(const TDecimal& Raw, int Precision, int Decimals) {
  TDecimal R = Raw;
  std::string& D = R.Digits;
  if (D.empty()) return R;
  Precision = std::clamp(Precision, 1, MaxPrecision);
  // Cut is the number of digits to keep. For 123.456 with 2 decimals Exponent is 3, so Cut is 5:
  // "12345" stays, the following 6 rounds up, and the result is 123.46.
  const long long Cut = std::min<long long>(Precision, static_cast<long long>(R.Exponent) + Decimals);
  // A negative cut lies beyond the place that could still round up: 0.001 to 1 decimal has
  // Exponent -2 and Cut -1, so it is zero. A cut of exactly 0 goes on, since 0.05 to 1 decimal
  // must become 0.1.
  if (Cut < 0) {
    D.clear();
    R.Exponent = 0;
    return R;
  }
  const auto N = static_cast<std::size_t>(Cut);
  if (N < D.size()) {
    // The first dropped digit alone decides, so a half moves away from zero whatever the sign.
    const bool Up = D[N] >= '5';
    D.resize(N);
    if (Up) {
      std::size_t I = N;
      while (I > 0 && D[I - 1] == '9') D[--I] = '0';
      if (I == 0) {  // carried out of the first digit: 0.999 -> 0.1E+1
        D.assign(1, '1');
        ++R.Exponent;
      } else {
        ++D[I - 1];
      }
    }
  }
  while (!D.empty() && D.back() == '0') D.pop_back();
  // A value rounded down to nothing must look like zero; FormatFixed would otherwise put in
  // leading zeros from the old exponent.
  if (D.empty()) R.Exponent = 0;
  return R;
}

// MinDigits pads the digits and not the sign: -7 with MinDigits 2 gives "E-07". A longer exponent
// is written in full.
void AppendExponent(std::string& S, int Exp, bool PlusSign, int MinDigits) {
  S.push_back('E');
  if (Exp < 0) S.push_back('-');
  else if (PlusSign) S.push_back('+');
  std::string N = std::to_string(std::abs(Exp));
  if (static_cast<int>(N.size()) < MinDigits) S.append(static_cast<std::size_t>(MinDigits) - N.size(), '0');
  S += N;
}

std::string NonFinite(double V) {
  if (std::isnan(V)) return "NAN";
  return V < 0 ? "-INF" : "INF";
}

// Rounds first and picks the notation from the rounded exponent, so a carry can change the form:
// 999.6 at precision 3 becomes 0.1 * 10^4 and prints as "1E3".
std::string FormatGeneral(const TDecimal& Raw, int Precision, int ExpDigits) {
  Precision = std::clamp(Precision, 1, MaxPrecision);
  const TDecimal D = RoundDecimal(Raw, Precision, NoDecimalLimit);
  if (D.Digits.empty()) return D.Negative ? "-0" : "0";  // only an exact zero gets here
  std::string S = D.Negative ? "-" : "";
  // Fixed notation down to 0.00001, exponent form below (the platform's general format).
  if (D.Exponent > Precision || D.Exponent < -4) {
    S.push_back(D.Digits[0]);
    if (D.Digits.size() > 1) {
      S.push_back('.');
      S.append(D.Digits, 1);
    }
    // The digit now standing before the point costs one power of ten: 0.123 * 10^6 is written
    // 1.23E5.
    AppendExponent(S, D.Exponent - 1, false, std::clamp(ExpDigits, 0, 4));
  } else if (D.Exponent <= 0) {
    S += "0.";
    // With Exponent -4 and Digits "1" this adds four zeros after "0.", giving 0.00001, the
    // smallest power of ten still written in fixed form.
    S.append(static_cast<std::size_t>(-D.Exponent), '0');
    S += D.Digits;
  } else {
    const auto IntLen = static_cast<std::size_t>(D.Exponent);
    if (D.Digits.size() <= IntLen) {
      S += D.Digits;
      // Trailing zeros were dropped in rounding and have to come back before the point: 1200 is
      // Digits "12" with Exponent 4, so two zeros follow.
      S.append(IntLen - D.Digits.size(), '0');
    } else {
      S.append(D.Digits, 0, IntLen);
      S.push_back('.');
      S.append(D.Digits, IntLen);
    }
  }
  return S;
}

std::string FormatExponent(const TDecimal& Raw, int Precision, int ExpDigits) {
  Precision = std::clamp(Precision, 1, MaxPrecision);
  TDecimal D = RoundDecimal(Raw, Precision, NoDecimalLimit);
  const bool Zero = D.Digits.empty();
  std::string S = D.Negative && !Zero ? "-" : "";
  // Puts back the trailing zeros that rounding removed, since this form shows exactly Precision
  // digits: 1500 at precision 3 is 1.50E+003 with three exponent digits. For zero it also supplies
  // the digit read next.
  D.Digits.resize(static_cast<std::size_t>(Precision), '0');
  S.push_back(D.Digits[0]);
  if (Precision > 1) {
    S.push_back('.');
    S.append(D.Digits, 1);
  }
  AppendExponent(S, Zero ? 0 : D.Exponent - 1, true, std::clamp(ExpDigits, 0, 4));
  return S;
}

std::string FormatFixed(const TDecimal& Raw, int Precision, int Decimals, bool Thousands) {
  Precision = std::clamp(Precision, 1, MaxPrecision);
  Decimals = std::clamp(Decimals, 0, 18);
  // A number with more integer digits than Precision cannot be shown faithfully in fixed form, so
  // it falls back to general notation. The exponent is taken after rounding, as a carry may add an
  // integer digit.
  if (RoundDecimal(Raw, Precision, NoDecimalLimit).Exponent > Precision) return FormatGeneral(Raw, Precision, 0);
  // Here Precision has done its work; the cut is set by Decimals, within the limit of MaxPrecision
  // digits.
  const TDecimal D = RoundDecimal(Raw, MaxPrecision, Decimals);
  std::string Int;
  std::string Frac;
  if (D.Exponent <= 0) {
    Int = "0";
    // Zeros between the point and the first digit: 0.05 has Exponent -1 and Digits "5", so Frac
    // becomes "05".
    Frac.assign(static_cast<std::size_t>(-D.Exponent), '0');
    Frac += D.Digits;
  } else {
    const auto IntLen = static_cast<std::size_t>(D.Exponent);
    Int = D.Digits.substr(0, IntLen);
    Int.append(IntLen - Int.size(), '0');
    if (D.Digits.size() > IntLen) Frac = D.Digits.substr(IntLen);
  }
  // This pads and does not cut, because rounding has already left at most Decimals digits after
  // the point.
  Frac.resize(static_cast<std::size_t>(Decimals), '0');
  // The minus is dropped when nothing remains after rounding: -0.001 with 2 decimals prints as
  // 0.00.
  std::string S = D.Negative && !D.Digits.empty() ? "-" : "";
  if (Thousands) {
    for (std::size_t I = 0; I < Int.size(); ++I) {
      // A comma goes in where the number of digits still to come is a multiple of three: 1234567
      // gets one before the 2 and one before the 5.
      if (I > 0 && (Int.size() - I) % 3 == 0) S.push_back(',');
      S.push_back(Int[I]);
    }
  } else {
    S += Int;
  }
  if (Decimals > 0) {
    S.push_back('.');
    S += Frac;
  }
  return S;
}

// ---------------------------------------------------------------------------
// Number parsing
// ---------------------------------------------------------------------------
struct TIntText {
  bool Negative = false;
  bool Hex = false;
  UInt64 Magnitude = 0;
};

// Accepts leading spaces, a sign, and hexadecimal after $, x or 0x; a trailing space or other
// character fails. R must arrive freshly initialised, since just the fields that apply are set.
bool ParseIntText(std::string_view S, TIntText& R) noexcept {
  std::size_t I = 0;
  while (I < S.size() && S[I] == ' ') ++I;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) R.Negative = S[I++] == '-';
  if (I < S.size() && (S[I] == '$' || S[I] == 'x' || S[I] == 'X')) {
    R.Hex = true;
    ++I;
  } else if (I + 1 < S.size() && S[I] == '0' && (S[I + 1] == 'x' || S[I + 1] == 'X')) {
    R.Hex = true;
    I += 2;
  }
  // Covers empty text, a lone sign and a bare prefix such as "$".
  if (I == S.size()) return false;
  const unsigned Base = R.Hex ? 16 : 10;
  for (; I < S.size(); ++I) {
    const int D = R.Hex ? HexDigitValue(S[I]) : (S[I] >= '0' && S[I] <= '9' ? S[I] - '0' : -1);
    if (D < 0) return false;
    // Tests before multiplying, as the unsigned product would wrap unnoticed. The division gives
    // the largest Magnitude for which Magnitude * Base + D still fits.
    if (R.Magnitude > (std::numeric_limits<UInt64>::max() - static_cast<UInt64>(D)) / Base) return false;
    R.Magnitude = R.Magnitude * Base + static_cast<UInt64>(D);
  }
  return true;
}

// Signed value of Bits width (32 or 64) from the parsed text, range-checked.
bool IntFromText(const TIntText& T, int Bits, Int64& Value) noexcept {
  // A shift by 64 would be undefined, so the 64-bit mask does not come from the shift.
  const UInt64 Max = Bits == 64 ? std::numeric_limits<UInt64>::max() : (UInt64{1} << Bits) - 1;
  // Hexadecimal text is a bit pattern, not a quantity: at 32 bits $FFFFFFFF is accepted and yields
  // -1, while the same number in decimal is out of range.
  if (T.Hex) {
    if (T.Magnitude > Max) return false;
    UInt64 V = T.Negative ? (~T.Magnitude + 1) : T.Magnitude;
    V &= Max;
    // Going through Int32 extends the sign, so bit 31 makes the 64-bit result negative.
    if (Bits == 32) Value = static_cast<Int32>(static_cast<UInt32>(V));
    else Value = static_cast<Int64>(V);
    return true;
  }
  const UInt64 Limit = UInt64{1} << (Bits - 1);  // |min|; max is one less
  // For 32 bits Limit is 2147483648: with a minus it is the smallest value and is accepted,
  // without one it is one too many.
  if (T.Negative ? T.Magnitude > Limit : T.Magnitude >= Limit) return false;
  Value = T.Negative ? static_cast<Int64>(~T.Magnitude + 1) : static_cast<Int64>(T.Magnitude);
  return true;
}

[[noreturn]] void RaiseIntError(std::string_view S) {
  throw EConvertError("'" + std::string(S) + "' is not a valid integer value");
}

[[noreturn]] void RaiseFloatError(std::string_view S) {
  throw EConvertError("'" + std::string(S) + "' is not a valid floating point value");
}

// The parts of a decimal float text.
struct TFloatText {
  bool Negative = false;
  bool Inf = false;
  bool NaN = false;
  std::string Mantissa;  // digits without the point
  int PointPos = 0;      // digits before the point
  long long Exp = 0;
};

// Splits the trimmed text without computing a value, so double and Currency each convert from the
// exact digits. INF may carry a sign, NAN may not. Digits on one side of the point are enough, as
// in "5." and ".5".
bool ParseFloatText(std::string_view S, TFloatText& R) {
  S = TrimView(S);
  std::size_t I = 0;
  if (I < S.size() && (S[I] == '+' || S[I] == '-')) R.Negative = S[I++] == '-';
  const std::string_view Rest = S.substr(I);
  if (Rest.size() == 3 && SameText(Rest, "INF")) return R.Inf = true;
  if (Rest.size() == 3 && SameText(Rest, "NAN") && I == 0) return R.NaN = true;
  bool AnyDigit = false;
  for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) {
    R.Mantissa.push_back(S[I]);
    AnyDigit = true;
  }
  R.PointPos = static_cast<int>(R.Mantissa.size());
  if (I < S.size() && S[I] == '.') {
    for (++I; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I) {
      R.Mantissa.push_back(S[I]);
      AnyDigit = true;
    }
  }
  if (!AnyDigit) return false;
  if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    bool NegExp = false;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) NegExp = S[I++] == '-';
    if (I == S.size()) return false;
    for (; I < S.size() && S[I] >= '0' && S[I] <= '9'; ++I)
      if (R.Exp < 100000) R.Exp = R.Exp * 10 + (S[I] - '0');
    if (NegExp) R.Exp = -R.Exp;
  }
  if (I != S.size()) return false;
  // Leading zeros carry no value; dropping them keeps PointPos meaningful for range checks.
  std::size_t Z = 0;
  while (Z < R.Mantissa.size() && R.Mantissa[Z] == '0') ++Z;
  R.Mantissa.erase(0, Z);
  // Moves the point along with the dropped zeros. "0.0012" has Mantissa "00012" and PointPos 1;
  // dropping three zeros leaves "12" and -2, that is 0.12 * 10^-2.
  R.PointPos -= static_cast<int>(Z);
  return true;
}

// Value is written on success and left alone on failure. Text too large for a double fails, while
// text too small becomes a zero that keeps its sign.
bool FloatFromText(const TFloatText& T, double& Value) {
  if (T.NaN) {
    Value = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  if (T.Inf) {
    Value = T.Negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (T.Mantissa.empty()) {
    Value = T.Negative ? -0.0 : 0.0;
    return true;
  }
  const long long Magnitude = T.PointPos + T.Exp;  // value = 0.Mantissa * 10^Magnitude
  // The first digit is not zero here, so the value lies between 10^(Magnitude-1) and 10^Magnitude.
  // Beyond 400 either way is far outside a double's range, and the early exits keep the exponent
  // text small.
  if (Magnitude > 400) return false;
  if (Magnitude < -400) {
    Value = T.Negative ? -0.0 : 0.0;
    return true;
  }
  std::string N = T.Mantissa.substr(0, 800);
  // The digits are now read as a whole number, so their count comes off the exponent: "12" with
  // Magnitude -2 gives "12e-4". The right side is evaluated before N grows, so size() still counts
  // digits alone.
  N += "e" + std::to_string(Magnitude - static_cast<long long>(N.size()));
  double V = 0;
  auto Res = std::from_chars(N.data(), N.data() + N.size(), V, std::chars_format::general);
  if (Res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow with the same code; the sign of Magnitude tells
    // them apart.
    if (Magnitude > 0) return false;
    V = 0;  // underflow
  } else if (Res.ec != std::errc()) {
    return false;
  }
  Value = T.Negative ? -V : V;
  return true;
}

bool CurrFromText(const TFloatText& T, Currency& Value) {
  if (T.Inf || T.NaN) return false;
  // Scaled = 0.Mantissa * 10^(Magnitude + 4): keep the first Magnitude + 4 digits.
  const long long Keep = T.PointPos + T.Exp + 4;
  // More than 19 digits cannot fit in Int64, but zero has no digits left and stays valid whatever
  // its exponent, as in "0e50".
  if (Keep > 19) return T.Mantissa.empty() ? (Value = Currency(), true) : false;
  unsigned __int128 Acc = 0;
  const auto Len = static_cast<long long>(T.Mantissa.size());
  // Missing digits count as zeros: "1.25" has Mantissa "125" and Keep 5, so Acc becomes 12500.
  for (long long I = 0; I < Keep; ++I) Acc = Acc * 10 + (I < Len ? static_cast<unsigned>(T.Mantissa[static_cast<std::size_t>(I)] - '0') : 0u);
  // Rounds half away from zero on the first digit not kept. For "0.00005" Keep is 0, Acc starts at
  // 0 and the 5 raises it to one ten-thousandth.
  if (Keep >= 0 && Keep < Len && T.Mantissa[static_cast<std::size_t>(Keep)] >= '5') ++Acc;
  // The negative side reaches one further than the positive, as usual for two's complement.
  const unsigned __int128 Limit = static_cast<unsigned __int128>(std::numeric_limits<Int64>::max()) + (T.Negative ? 1 : 0);
  if (Acc > Limit) return false;
  Value = Currency::FromScaled(T.Negative ? static_cast<Int64>(~static_cast<UInt64>(Acc) + 1) : static_cast<Int64>(Acc));
  return true;
}

// The unsigned parameter matters: as signed char, the bytes of multi-byte UTF-8 characters would
// be negative and count as space.
bool IsAsciiSpaceOrCtl(unsigned char C) noexcept { return C <= ' '; }


// ---------------------------------------------------------------------------
// Format
// ---------------------------------------------------------------------------
[[noreturn]] void RaiseFormatError(std::string_view Fmt) {
  throw EConvertError("Format '" + std::string(Fmt) + "' invalid or incompatible with argument");
}

// Cuts the value to the argument's own width, so a 4-byte -1 gives FFFFFFFF and not sixteen F
// digits. At 8 bytes there is nothing to mask, and a shift by 64 would be undefined.
UInt64 BitsOf(const TVarRec& A) noexcept {
  UInt64 V = A.VUInt64;
  if (A.Size < 8) V &= (UInt64{1} << (A.Size * 8)) - 1;
  return V;
}

// Width is measured with UTF8Length and not in bytes, so text with multi-byte characters still
// lines up. Text that is already wide enough is not cut.
void PadTo(std::string& S, std::size_t Width, bool Left) {
  const std::size_t Len = UTF8Length(S);
  if (Len >= Width) return;
  if (Left) S.append(Width - Len, ' ');
  else S.insert(0, Width - Len, ' ');
}

}  // namespace

// Reads each specifier as %[index:][-][width][.precision]type and takes arguments in order through
// ArgIndex. A missing argument, an unknown type letter or an argument of the wrong kind raises
// EConvertError, so no partial result is returned.
std::string Format(std::string_view Fmt, std::span<const TVarRec> Args) {
  std::string Out;
  Out.reserve(Fmt.size() + 16 * Args.size());
  std::size_t ArgIndex = 0;
  std::size_t I = 0;
  const auto Next = [&]() -> const TVarRec& {
    if (ArgIndex >= Args.size()) RaiseFormatError(Fmt);
    return Args[ArgIndex++];
  };
  const auto ReadNumber = [&](int& N) -> bool {  // digits or '*'
    if (I < Fmt.size() && Fmt[I] == '*') {
      ++I;
      const TVarRec& A = Next();
      if (A.Kind != TVarRec::vtInt64 && A.Kind != TVarRec::vtUInt64) RaiseFormatError(Fmt);
      // The clamp keeps a width or precision taken from an argument from asking for a huge string;
      // 1 << 20 is the bound on either side.
      N = static_cast<int>(std::clamp<Int64>(A.Kind == TVarRec::vtInt64 ? A.VInt64 : static_cast<Int64>(std::min<UInt64>(A.VUInt64, 1u << 20)), -(1 << 20), 1 << 20));
      return true;
    }
    if (I >= Fmt.size() || Fmt[I] < '0' || Fmt[I] > '9') return false;
    N = 0;
    while (I < Fmt.size() && Fmt[I] >= '0' && Fmt[I] <= '9') {
      // Stops growing once past the bound but still consumes the remaining digits, so N cannot
      // overflow and the parse stays in step.
      if (N < (1 << 20)) N = N * 10 + (Fmt[I] - '0');
      ++I;
    }
    return true;
  };
  while (I < Fmt.size()) {
    const std::size_t P = Fmt.find('%', I);
    if (P == std::string_view::npos) {
      Out.append(Fmt.substr(I));
      break;
    }
    Out.append(Fmt.substr(I, P - I));
    I = P + 1;
    if (I < Fmt.size() && Fmt[I] == '%') {
      Out.push_back('%');
      ++I;
      continue;
    }
    bool Left = false;
    int Width = -1;
    int Prec = -1;
    int N = 0;
    // Index, or a width that turns out not to be followed by ':'.
    bool HaveNumber = false;
    if (I < Fmt.size() && Fmt[I] == '-') {
      Left = true;
      ++I;
    }
    HaveNumber = ReadNumber(N);
    // A number turns out to be an index when ':' follows it. The index is 0-based and moves the
    // running position, so "%1:s %s" uses arguments 1 and 2.
    if (!Left && HaveNumber && I < Fmt.size() && Fmt[I] == ':') {
      ++I;
      if (N < 0) RaiseFormatError(Fmt);
      ArgIndex = static_cast<std::size_t>(N);
      HaveNumber = false;
      if (I < Fmt.size() && Fmt[I] == '-') {
        Left = true;
        ++I;
      }
      HaveNumber = ReadNumber(N);
    }
    if (HaveNumber) Width = N;
    if (I < Fmt.size() && Fmt[I] == '.') {
      ++I;
      // A point without a number means precision 0, as in "%.f", which differs from no point at
      // all (-1, the type's default).
      if (!ReadNumber(Prec)) Prec = 0;
    }
    if (Width < 0 && HaveNumber) {  // "*" gave a negative width: left-justify
      Left = true;
      Width = -Width;
    }
    if (I >= Fmt.size()) RaiseFormatError(Fmt);
    const char Type = AsciiLower(Fmt[I++]);
    // Fetched after any '*' values, so for "%*.*f" the arguments are width, precision, number.
    const TVarRec& A = Next();
    std::string S;
    const bool IsInt = A.Kind == TVarRec::vtInt64 || A.Kind == TVarRec::vtUInt64;
    const bool IsFloat = A.Kind == TVarRec::vtExtended || A.Kind == TVarRec::vtCurrency;
    // Stays 0.0 for a Currency, so the isfinite tests below pass and Raw takes the exact scaled
    // digits instead.
    const double F = A.Kind == TVarRec::vtExtended ? A.VExtended : 0.0;
    const auto Raw = [&] {
      return A.Kind == TVarRec::vtCurrency ? RawDigits(Currency::FromScaled(A.VCurrency)) : RawDigits(F);
    };
    switch (Type) {
      case 'd':
      case 'u': {
        if (!IsInt) RaiseFormatError(Fmt);
        bool Neg = false;
        UInt64 Mag;
        // An unsigned view of a negative argument keeps its own width: a 4-byte -1 prints as
        // 4294967295.
        if (Type == 'u') Mag = BitsOf(A);
        else if (A.Kind == TVarRec::vtInt64 && A.VInt64 < 0) { Neg = true; Mag = ~static_cast<UInt64>(A.VInt64) + 1; }
        else Mag = A.VUInt64;
        S = std::to_string(Mag);
        // Precision means minimum digits for integers. The zeros go in before the sign, so -5 with
        // "%.3d" gives -005.
        if (Prec > 0 && S.size() < static_cast<std::size_t>(Prec)) S.insert(0, static_cast<std::size_t>(Prec) - S.size(), '0');
        if (Neg) S.insert(0, 1, '-');
        break;
      }
      case 'x': {
        if (!IsInt) RaiseFormatError(Fmt);
        S = detail::IntToHexBits(BitsOf(A), Prec > 0 ? Prec : 0);
        break;
      }
      case 'e':
        if (!IsFloat) RaiseFormatError(Fmt);
        S = std::isfinite(F) ? FormatExponent(Raw(), Prec < 0 ? 15 : Prec, 3) : NonFinite(F);
        break;
      case 'f':
        if (!IsFloat) RaiseFormatError(Fmt);
        S = std::isfinite(F) ? FormatFixed(Raw(), 18, Prec < 0 ? 2 : Prec, false) : NonFinite(F);
        break;
      case 'g':
        if (!IsFloat) RaiseFormatError(Fmt);
        S = std::isfinite(F) ? FormatGeneral(Raw(), Prec < 0 ? 15 : Prec, 0) : NonFinite(F);
        break;
      case 'n':
      case 'm':
        if (!IsFloat) RaiseFormatError(Fmt);
        S = std::isfinite(F) ? FormatFixed(Raw(), 18, Prec < 0 ? 2 : Prec, true) : NonFinite(F);
        break;
      case 's':
        if (A.Kind == TVarRec::vtString) S.assign(A.VString);
        else if (A.Kind == TVarRec::vtChar) AppendUTF8(S, A.VChar);
        else RaiseFormatError(Fmt);
        // UTF8Offset turns a count of characters into a byte position, so the cut does not split a
        // multi-byte character.
        if (Prec >= 0) S.resize(UTF8Offset(S, static_cast<std::size_t>(Prec)));
        break;
      case 'p':
        if (A.Kind != TVarRec::vtPointer) RaiseFormatError(Fmt);
        S = detail::IntToHexBits(reinterpret_cast<std::uintptr_t>(A.VPointer), 16);
        break;
      default:
        RaiseFormatError(Fmt);
    }
    if (Width > 0) PadTo(S, static_cast<std::size_t>(Width), Left);
    Out += S;
  }
  return Out;
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------
std::string IntToStr(Int64 Value) { return std::to_string(Value); }
std::string IntToStr(UInt64 Value) { return std::to_string(Value); }
std::string UIntToStr(UInt64 Value) { return std::to_string(Value); }

// Collects digits from the low end and then reverses them: AB with Digits 4 fills Buf with "BA",
// writes "00", and ends as 00AB. Digits is a minimum; longer values are not cut.
std::string detail::IntToHexBits(UInt64 Bits, int Digits) {
  char Buf[16];
  int N = 0;
  // Runs at least once, so zero gives "0". Sixteen rounds of 4 bits use up a UInt64, which matches
  // the size of Buf.
  do {
    Buf[N++] = "0123456789ABCDEF"[Bits & 15];
    Bits >>= 4;
  } while (Bits != 0);
  std::string S;
  if (Digits > N) S.assign(static_cast<std::size_t>(std::min(Digits, 1 << 20) - N), '0');
  while (N > 0) S.push_back(Buf[--N]);
  return S;
}

bool TryStrToInt64(std::string_view S, Int64& Value) noexcept {
  TIntText T;
  return ParseIntText(S, T) && IntFromText(T, 64, Value);
}

// Value is written on success alone, so a caller's previous value survives a failed parse.
bool TryStrToInt(std::string_view S, Integer& Value) noexcept {
  TIntText T;
  Int64 V = 0;
  if (!ParseIntText(S, T) || !IntFromText(T, 32, V)) return false;
  Value = static_cast<Integer>(V);
  return true;
}

bool TryStrToUInt64(std::string_view S, UInt64& Value) noexcept {
  TIntText T;
  // "-0" is accepted because it is still zero; any other negative number is refused.
  if (!ParseIntText(S, T) || (T.Negative && T.Magnitude != 0)) return false;
  Value = T.Magnitude;
  return true;
}

Integer StrToInt(std::string_view S) {
  Integer V = 0;
  if (!TryStrToInt(S, V)) RaiseIntError(S);
  return V;
}

Int64 StrToInt64(std::string_view S) {
  Int64 V = 0;
  if (!TryStrToInt64(S, V)) RaiseIntError(S);
  return V;
}

UInt64 StrToUInt64(std::string_view S) {
  UInt64 V = 0;
  if (!TryStrToUInt64(S, V)) RaiseIntError(S);
  return V;
}

Integer StrToIntDef(std::string_view S, Integer Default) noexcept {
  Integer V = 0;
  return TryStrToInt(S, V) ? V : Default;
}

Int64 StrToInt64Def(std::string_view S, Int64 Default) noexcept {
  Int64 V = 0;
  return TryStrToInt64(S, V) ? V : Default;
}

UInt64 StrToUInt64Def(std::string_view S, UInt64 Default) noexcept {
  UInt64 V = 0;
  return TryStrToUInt64(S, V) ? V : Default;
}

// ---------------------------------------------------------------------------
// Floats and Currency
// ---------------------------------------------------------------------------
std::string FloatToStr(double Value) { return FloatToStrF(Value, ffGeneral, 15, 0); }

// Digits depends on Format: the minimum number of exponent digits for ffGeneral and ffExponent,
// the number of decimals for the fixed forms. Infinities and NaN are answered first because
// RawDigits expects a finite value.
std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits) {
  if (!std::isfinite(Value)) return NonFinite(Value);
  const TDecimal Raw = RawDigits(Value);
  switch (Format) {
    case ffGeneral: return FormatGeneral(Raw, Precision, Digits);
    case ffExponent: return FormatExponent(Raw, Precision, Digits);
    case ffFixed: return FormatFixed(Raw, Precision, Digits, false);
    case ffNumber: return FormatFixed(Raw, Precision, Digits, true);
    // Same output as ffNumber; no currency symbol is added.
    case ffCurrency: return FormatFixed(Raw, Precision, Digits, true);
  }
  return FormatGeneral(Raw, Precision, Digits);
}

bool TryStrToFloat(std::string_view S, double& Value) noexcept {
  try {
    TFloatText T;
    return ParseFloatText(S, T) && FloatFromText(T, Value);
  } catch (...) {  // allocation failure only
    return false;
  }
}

double StrToFloat(std::string_view S) {
  double V = 0;
  if (!TryStrToFloat(S, V)) RaiseFloatError(S);
  return V;
}

double StrToFloatDef(std::string_view S, double Default) noexcept {
  double V = 0;
  return TryStrToFloat(S, V) ? V : Default;
}

// Works on the scaled integer, so no binary rounding enters and trailing zeros are left out.
std::string CurrToStr(Currency Value) {
  const bool Neg = Value.Scaled < 0;
  const UInt64 Abs = Neg ? ~static_cast<UInt64>(Value.Scaled) + 1 : static_cast<UInt64>(Value.Scaled);
  std::string S = Neg ? "-" : "";
  S += std::to_string(Abs / 10000);
  if (UInt64 Frac = Abs % 10000) {
    std::string F = std::to_string(Frac);
    // Restores zeros lost in the number: 1.05 is scaled 10500, the remainder 500 becomes "0500"
    // and then "05".
    F.insert(0, 4 - F.size(), '0');
    while (F.back() == '0') F.pop_back();
    S += "." + F;
  }
  return S;
}

bool TryStrToCurr(std::string_view S, Currency& Value) noexcept {
  try {
    TFloatText T;
    return ParseFloatText(S, T) && CurrFromText(T, Value);
  } catch (...) {  // allocation failure only
    return false;
  }
}

Currency StrToCurr(std::string_view S) {
  Currency V;
  if (!TryStrToCurr(S, V)) RaiseFloatError(S);
  return V;
}

// ---------------------------------------------------------------------------
// Booleans
// ---------------------------------------------------------------------------
std::string BoolToStr(bool B, bool UseBoolStrs) {
  if (UseBoolStrs) return B ? "True" : "False";
  // Both texts read back through TryStrToBool, where a nonzero number is true.
  return B ? "-1" : "0";
}

bool TryStrToBool(std::string_view S, bool& Value) noexcept {
  if (SameText(S, "True")) { Value = true; return true; }
  if (SameText(S, "False")) { Value = false; return true; }
  double D = 0;
  // Any finite number will do, so "0.5" is true. INF and NAN parse as floats but are refused here.
  if (TryStrToFloat(S, D) && std::isfinite(D)) {
    Value = D != 0;
    return true;
  }
  return false;
}

bool StrToBool(std::string_view S) {
  bool B = false;
  if (!TryStrToBool(S, B)) throw EConvertError("'" + std::string(S) + "' is not a valid boolean value");
  return B;
}

bool StrToBoolDef(std::string_view S, bool Default) noexcept {
  bool B = false;
  return TryStrToBool(S, B) ? B : Default;
}

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
int CompareText(std::string_view A, std::string_view B) noexcept { return AsciiCompareFolded<AsciiUpper>(A, B); }

bool SameText(std::string_view A, std::string_view B) noexcept { return AsciiSameText(A, B); }

// Reduces the result of compare to -1, 0 or 1. Bytes compare as unsigned, which puts valid UTF-8
// in code point order.
int CompareStr(std::string_view A, std::string_view B) noexcept {
  const int C = A.compare(B);
  return C < 0 ? -1 : (C > 0 ? 1 : 0);
}

bool SameStr(std::string_view A, std::string_view B) noexcept { return A == B; }

int AnsiCompareText(std::string_view A, std::string_view B) {
  return CompareStr(UnicodeFoldCase(A), UnicodeFoldCase(B));
}

bool AnsiSameText(std::string_view A, std::string_view B) {
  // The byte comparison comes first because it spares equal strings the two folded copies.
  return A == B || UnicodeFoldCase(A) == UnicodeFoldCase(B);
}

int AnsiCompareStr(std::string_view A, std::string_view B) noexcept { return CompareStr(A, B); }
bool AnsiSameStr(std::string_view A, std::string_view B) noexcept { return A == B; }

std::string UpperCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = AsciiUpper(C);
  return R;
}

std::string LowerCase(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

std::string AnsiUpperCase(std::string_view S) { return UnicodeUpperCase(S); }
std::string AnsiLowerCase(std::string_view S) { return UnicodeLowerCase(S); }

std::string Trim(std::string_view S) { return std::string(TrimView(S)); }

std::string TrimLeft(std::string_view S) {
  std::size_t B = 0;
  while (B < S.size() && IsAsciiSpaceOrCtl(static_cast<unsigned char>(S[B]))) ++B;
  return std::string(S.substr(B));
}

std::string TrimRight(std::string_view S) {
  std::size_t E = S.size();
  while (E > 0 && IsAsciiSpaceOrCtl(static_cast<unsigned char>(S[E - 1]))) --E;
  return std::string(S.substr(0, E));
}

namespace {
// Tries each position from From on and answers the byte offset of the first match, or npos.
// Writing the bound as a sum avoids an unsigned subtraction that could wrap.
std::size_t FindText(std::string_view S, std::string_view Sub, std::size_t From) noexcept {
  if (Sub.size() > S.size()) return std::string_view::npos;
  for (std::size_t I = From; I + Sub.size() <= S.size(); ++I)
    if (SameText(S.substr(I, Sub.size()), Sub)) return I;
  return std::string_view::npos;
}
}  // namespace

std::string StringReplace(std::string_view S, std::string_view OldPattern, std::string_view NewPattern,
                          TReplaceFlags Flags) {
  // An empty pattern would match without moving From, and with rfReplaceAll the loop would not
  // end.
  if (OldPattern.empty()) return std::string(S);
  const bool IgnoreCase = Flags.Contains(rfIgnoreCase);
  std::string R;
  R.reserve(S.size());
  std::size_t From = 0;
  while (From <= S.size()) {
    const std::size_t P = IgnoreCase ? FindText(S, OldPattern, From) : S.find(OldPattern, From);
    if (P == std::string_view::npos) break;
    R.append(S.substr(From, P - From));
    R.append(NewPattern);
    // Continues behind the match in the source, so inserted text is not searched again and matches
    // do not overlap: "aaa" with "aa" replaced by "b" gives "ba".
    From = P + OldPattern.size();
    if (!Flags.Contains(rfReplaceAll)) break;
  }
  R.append(S.substr(std::min(From, S.size())));
  return R;
}

std::string QuotedStr(std::string_view S) { return AnsiQuotedStr(S, '\''); }

std::string AnsiQuotedStr(std::string_view S, char Quote) {
  std::string R;
  R.reserve(S.size() + 2);
  R.push_back(Quote);
  for (char C : S) {
    R.push_back(C);
    if (C == Quote) R.push_back(Quote);
  }
  R.push_back(Quote);
  return R;
}

// Text that does not begin with Quote comes back unchanged. Otherwise reading stops at the first
// undoubled quote and drops what follows; without a closing quote the rest of the text is taken.
std::string AnsiDequotedStr(std::string_view S, char Quote) {
  if (S.empty() || S[0] != Quote) return std::string(S);
  std::string R;
  for (std::size_t I = 1; I < S.size(); ++I) {
    if (S[I] == Quote) {
      if (I + 1 < S.size() && S[I + 1] == Quote) {
        R.push_back(Quote);
        ++I;
        continue;
      }
      break;
    }
    R.push_back(S[I]);
  }
  return R;
}

std::string StringOfChar(Char C, std::size_t Count) {
  const std::string One = UTF32ToUTF8(C);
  std::string R;
  R.reserve(One.size() * Count);
  for (std::size_t I = 0; I < Count; ++I) R += One;
  return R;
}

bool StartsStr(std::string_view SubText, std::string_view Text) noexcept { return Text.starts_with(SubText); }
bool EndsStr(std::string_view SubText, std::string_view Text) noexcept { return Text.ends_with(SubText); }
bool ContainsStr(std::string_view Text, std::string_view SubText) noexcept {
  return Text.find(SubText) != std::string_view::npos;
}

bool StartsText(std::string_view SubText, std::string_view Text) noexcept {
  return Text.size() >= SubText.size() && SameText(Text.substr(0, SubText.size()), SubText);
}

bool EndsText(std::string_view SubText, std::string_view Text) noexcept {
  // The size test must come first, or the subtraction would wrap and substr would throw out of a
  // noexcept function.
  return Text.size() >= SubText.size() && SameText(Text.substr(Text.size() - SubText.size()), SubText);
}

bool ContainsText(std::string_view Text, std::string_view SubText) noexcept {
  return FindText(Text, SubText, 0) != std::string_view::npos;
}

// The result is a 0-based byte offset. Unlike std::string_view::find, an empty Sub is not found.
std::size_t Pos(std::string_view Sub, std::string_view S, std::size_t Offset) noexcept {
  if (Sub.empty() || Offset >= S.size()) return std::string::npos;
  return S.find(Sub, Offset);
}

// Start is true where a new part must begin, so with dots allowed "a.b" passes, "a..b" fails on
// the second dot, and "a." fails at the end because a part is still due.
bool IsValidIdent(std::string_view S, bool AllowDots) noexcept {
  const auto Alpha = [](char C) { return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || C == '_'; };
  const auto AlNum = [&](char C) { return Alpha(C) || (C >= '0' && C <= '9'); };
  if (S.empty()) return false;
  bool Start = true;
  for (char C : S) {
    if (Start) {
      if (!Alpha(C)) return false;
      Start = false;
    } else if (C == '.' && AllowDots) {
      Start = true;
    } else if (!AlNum(C)) {
      return false;
    }
  }
  return !Start;
}

// Each character of Delimiters separates on its own, and empty pieces are kept: "a,,b," with ","
// gives "a", "", "b" and "". Empty input gives no pieces at all.
std::vector<std::string> SplitString(std::string_view S, std::string_view Delimiters) {
  std::vector<std::string> R;
  if (S.empty()) return R;
  std::size_t From = 0;
  for (;;) {
    const std::size_t P = S.find_first_of(Delimiters, From);
    if (P == std::string_view::npos) {
      R.emplace_back(S.substr(From));
      break;
    }
    R.emplace_back(S.substr(From, P - From));
    From = P + 1;
  }
  return R;
}

std::size_t LastDelimiter(std::string_view Delimiters, std::string_view S) noexcept {
  return S.find_last_of(Delimiters);
}

// ---------------------------------------------------------------------------
// File names and files
// ---------------------------------------------------------------------------
std::string ExtractFileName(std::string_view FileName) {
  const std::size_t P = FileName.rfind(PathDelim);
  return std::string(P == std::string_view::npos ? FileName : FileName.substr(P + 1));
}

std::string ExtractFilePath(std::string_view FileName) {
  const std::size_t P = FileName.rfind(PathDelim);
  return P == std::string_view::npos ? std::string() : std::string(FileName.substr(0, P + 1));
}

std::string ExtractFileDir(std::string_view FileName) {
  const std::size_t P = FileName.rfind(PathDelim);
  if (P == std::string_view::npos) return {};
  // Keep the delimiter when it is the root or follows another delimiter.
  if (P > 0 && FileName[P - 1] != PathDelim) return std::string(FileName.substr(0, P));
  // For "/usr" the delimiter is at 0, so the answer is "/" and not an empty string.
  return std::string(FileName.substr(0, P + 1));
}

std::string ExtractFileExt(std::string_view FileName) {
  // Searching for both characters keeps a dot in a directory name from counting: in "dir.d/file"
  // the last hit is the slash, so there is no extension.
  const std::size_t P = FileName.find_last_of("./");
  if (P == std::string_view::npos || FileName[P] != '.') return {};
  return std::string(FileName.substr(P));
}

// Extension is appended as given and must bring its own dot: "a.txt" with ".bak" gives "a.bak",
// and an empty Extension removes the old one.
std::string ChangeFileExt(std::string_view FileName, std::string_view Extension) {
  const std::size_t P = FileName.find_last_of("./");
  std::string R(P == std::string_view::npos || FileName[P] != '.' ? FileName : FileName.substr(0, P));
  R += Extension;
  return R;
}

std::string IncludeTrailingPathDelimiter(std::string_view S) {
  std::string R(S);
  if (R.empty() || R.back() != PathDelim) R.push_back(PathDelim);
  return R;
}

std::string ExcludeTrailingPathDelimiter(std::string_view S) {
  std::string R(S);
  if (!R.empty() && R.back() == PathDelim) R.pop_back();
  return R;
}

std::string GetCurrentDir() {
  std::string Buf(256, '\0');
  while (::getcwd(Buf.data(), Buf.size()) == nullptr) {
    // ERANGE means the buffer is too small and is worth another try at double the size; another
    // error would repeat, so it ends with an empty result.
    if (errno != ERANGE) return {};
    Buf.resize(Buf.size() * 2);
  }
  Buf.resize(std::strlen(Buf.c_str()));
  return Buf;
}

std::string ExpandFileName(std::string_view FileName) {
  if (FileName.empty()) return {};
  std::string Full = FileName.front() == PathDelim ? std::string(FileName)
                                                   : IncludeTrailingPathDelimiter(GetCurrentDir()) + std::string(FileName);
  return detail::RemoveDotSegments(Full, false);
}

bool FileExists(std::string_view FileName) {
  // stat follows symbolic links, so a link to a regular file counts. The copy into std::string
  // supplies the terminating zero that a view need not have.
  struct stat St {};
  return ::stat(std::string(FileName).c_str(), &St) == 0 && S_ISREG(St.st_mode);
}

bool DirectoryExists(std::string_view Directory) {
  struct stat St {};
  return ::stat(std::string(Directory).c_str(), &St) == 0 && S_ISDIR(St.st_mode);
}

// Creates missing parents first by calling itself on ExtractFileDir. For "/a/b" it goes to "/a"
// and then "/", which becomes empty without its delimiter and ends the descent. Parents already
// made stay when a later step fails.
bool ForceDirectories(std::string_view Dir) {
  if (Dir.empty()) throw EInOutError("Unable to create directory");
  const std::string D = ExcludeTrailingPathDelimiter(Dir);
  if (D.empty() || DirectoryExists(D)) return true;
  const std::string Parent = ExtractFileDir(D);
  if (!Parent.empty() && Parent != D && !ForceDirectories(Parent)) return false;
  // EEXIST with a directory in place counts as success, since another process may have created it
  // after the check above. The process umask narrows mode 0777.
  return ::mkdir(D.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(D));
}

// On failure errno holds the reason, so GetLastError must be read before another call changes it.
bool DeleteFile(std::string_view FileName) { return ::unlink(std::string(FileName).c_str()) == 0; }

bool RenameFile(std::string_view OldName, std::string_view NewName) {
  // On POSIX an existing file called NewName is replaced, and a rename across file systems fails.
  return std::rename(std::string(OldName).c_str(), std::string(NewName).c_str()) == 0;
}

std::string GetEnvironmentVariable(std::string_view Name) {
  const char* V = std::getenv(std::string(Name).c_str());
  // An unset variable and one set to empty text give the same answer.
  return V ? std::string(V) : std::string();
}

// ---------------------------------------------------------------------------
// OS errors
// ---------------------------------------------------------------------------
int GetLastError() noexcept { return errno; }

std::string SysErrorMessage(int ErrorCode) {
  char Buf[256];
  const char* Text = ::strerror_r(ErrorCode, Buf, sizeof Buf);  // GNU form: may not use Buf
  return Text ? std::string(Text) : std::string();
}

// errno is read before anything else runs here, but the caller must not make calls in between that
// could change it.
void RaiseLastOSError() { RaiseLastOSError(GetLastError()); }

void RaiseLastOSError(int LastError) {
  // Code 0 means no error was recorded, so a system message for it would mislead.
  if (LastError == 0) throw EOSError("A call to an OS function failed");
  throw EOSError("System Error.  Code: " + std::to_string(LastError) + ".\r\n" + SysErrorMessage(LastError));
}

}  // namespace qv
