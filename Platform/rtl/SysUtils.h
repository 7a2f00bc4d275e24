// System utilities of the run-time layer: Format, number and Boolean conversions,
// string helpers, file names and files, OS errors.
//
// Numbers are always written and read with "." as decimal separator, whatever the
// locale. Positions returned by the string helpers are 0-based byte offsets.
#pragma once

#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/System.h"

#include <concepts>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------
// Format
// ---------------------------------------------------------------------------
/// One argument of Format. Holds a view of string arguments: valid only during the call.
struct TVarRec {
  enum TKind : std::uint8_t {
    vtInt64, vtUInt64, vtExtended, vtCurrency, vtBoolean, vtChar, vtString, vtPointer
  };
  TKind Kind = vtInt64;
  /// Byte size of the original integer (1, 2, 4 or 8): %u and %x of a negative value
  /// show the two's complement of that width.
  std::uint8_t Size = 8;
  union {
    Int64 VInt64;
    UInt64 VUInt64;
    double VExtended;
    Int64 VCurrency;  // scaled by 10000
    bool VBoolean;
    Char VChar;
    const void* VPointer;
  };
  std::string_view VString;

  TVarRec() noexcept : VInt64(0) {}
  template <std::integral T>
  TVarRec(T V) noexcept : VInt64(0) {  // NOLINT: implicit on purpose
    if constexpr (std::is_same_v<T, bool>) {
      Kind = vtBoolean; VBoolean = V;
    } else if constexpr (std::is_same_v<T, char32_t> || std::is_same_v<T, char16_t> ||
                         std::is_same_v<T, char>) {
      Kind = vtChar; VChar = static_cast<Char>(static_cast<std::make_unsigned_t<T>>(V));
    } else if constexpr (std::is_signed_v<T>) {
      Kind = vtInt64; Size = sizeof(T); VInt64 = V;
    } else {
      Kind = vtUInt64; Size = sizeof(T); VUInt64 = V;
    }
  }
  template <class T, class Tag>
  TVarRec(TStrongNumber<T, Tag> V) noexcept : TVarRec(V.Value) {}  // NOLINT
  TVarRec(double V) noexcept : Kind(vtExtended), VExtended(V) {}  // NOLINT
  TVarRec(float V) noexcept : Kind(vtExtended), VExtended(V) {}   // NOLINT
  template <class Tag>
  TVarRec(TDateValue<Tag> V) noexcept : Kind(vtExtended), VExtended(V.Value) {}  // NOLINT
  TVarRec(Currency V) noexcept : Kind(vtCurrency), VCurrency(V.Scaled) {}  // NOLINT
  TVarRec(const char* V) noexcept : Kind(vtString), VInt64(0), VString(V ? V : "") {}  // NOLINT
  TVarRec(std::string_view V) noexcept : Kind(vtString), VInt64(0), VString(V) {}  // NOLINT
  TVarRec(const std::string& V) noexcept : Kind(vtString), VInt64(0), VString(V) {}  // NOLINT
  TVarRec(const void* V) noexcept : Kind(vtPointer), VPointer(V) {}  // NOLINT
  TVarRec(std::nullptr_t) noexcept : Kind(vtPointer), VPointer(nullptr) {}  // NOLINT
};

/// Formats Args after Fmt: "%" ["index:"] ["-"] [width] ["." precision] type, with
/// width and precision "*" taken from the next (integer) argument, and types
///   d u x X   integers (precision pads with zeros; x/X write upper case hex)
///   e f g n m floats and Currency (e: 15 digits "1.00000000000000E+003", f: 2 decimals,
///             g: 15 significant digits, n: f with "," thousands separators,
///             m: money, 2 decimals with separators, no currency symbol)
///   s         strings and characters (precision cuts, in code points)
///   p         pointer as 16 upper case hex digits
///   %%        a percent sign.
/// Width counts code points. Raises EConvertError "Format '<Fmt>' invalid or
/// incompatible with argument" for a wrong argument type, a missing argument or a bad
/// format.
[[nodiscard]] std::string Format(std::string_view Fmt, std::span<const TVarRec> Args);
template <class... A>
  requires(std::is_constructible_v<TVarRec, const A&> && ...)
[[nodiscard]] std::string Format(std::string_view Fmt, const A&... Args) {
  if constexpr (sizeof...(A) == 0) {
    return Format(Fmt, std::span<const TVarRec>());
  } else {
    const TVarRec Recs[] = {TVarRec(Args)...};
    return Format(Fmt, std::span<const TVarRec>(Recs, sizeof...(A)));
  }
}

/// Throws E with the formatted message.
template <class E, class... A>
[[noreturn]] void RaiseFmt(std::string_view Fmt, const A&... Args) {
  throw E(Format(Fmt, Args...));
}

// ---------------------------------------------------------------------------
// Integers
// ---------------------------------------------------------------------------
[[nodiscard]] std::string IntToStr(Int64 Value);
[[nodiscard]] std::string IntToStr(UInt64 Value);
template <std::integral T>
  requires(!std::is_same_v<T, Int64> && !std::is_same_v<T, UInt64>)
[[nodiscard]] std::string IntToStr(T Value) {
  if constexpr (std::is_signed_v<T>) return IntToStr(static_cast<Int64>(Value));
  else return IntToStr(static_cast<UInt64>(Value));
}
[[nodiscard]] std::string UIntToStr(UInt64 Value);

namespace detail {
std::string IntToHexBits(UInt64 Bits, int Digits);
}
/// Upper case hex of the value's bits in its own width (IntToHex(-1, 2) of an Integer
/// is "FFFFFFFF"), padded with zeros to at least Digits digits.
template <std::integral T>
[[nodiscard]] std::string IntToHex(T Value, int Digits) {
  return detail::IntToHexBits(static_cast<std::make_unsigned_t<T>>(Value), Digits);
}
template <class T, class Tag>
[[nodiscard]] std::string IntToHex(TStrongNumber<T, Tag> Value, int Digits) {
  return IntToHex(Value.Value, Digits);
}

/// Integer text: leading spaces, an optional sign, then decimal
/// digits or hex after "$", "0x", "0X", "x" or "X". Trailing text of any kind is refused.
/// Decimal out of the target's range fails; hex may fill the target's unsigned width and
/// is taken as its bit pattern ("$FFFFFFFF" is -1 for 32 bits). Failures raise
/// EConvertError "'<S>' is not a valid integer value".
[[nodiscard]] Integer StrToInt(std::string_view S);
[[nodiscard]] Int64 StrToInt64(std::string_view S);
/// Negative values other than zero are out of range.
[[nodiscard]] UInt64 StrToUInt64(std::string_view S);
[[nodiscard]] Integer StrToIntDef(std::string_view S, Integer Default) noexcept;
[[nodiscard]] Int64 StrToInt64Def(std::string_view S, Int64 Default) noexcept;
[[nodiscard]] UInt64 StrToUInt64Def(std::string_view S, UInt64 Default) noexcept;
bool TryStrToInt(std::string_view S, Integer& Value) noexcept;
bool TryStrToInt64(std::string_view S, Int64& Value) noexcept;
bool TryStrToUInt64(std::string_view S, UInt64& Value) noexcept;

// ---------------------------------------------------------------------------
// Floats and Currency
// ---------------------------------------------------------------------------
enum TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };

/// General format, 15 significant digits, no trailing zeros: fixed notation while the
/// decimal exponent allows (0.0001 <= |v| < 1E15), else "1E20", "1E-5",
/// "1.23456789012346E17". Negative zero gives "-0", NaN "NAN", infinities "INF"/"-INF".
[[nodiscard]] std::string FloatToStr(double Value);
/// Value in the given format with Precision significant digits (1..19; rounded half away
/// from zero on the exact binary value):
///   ffGeneral  as FloatToStr; Digits = minimum exponent digits (0..4)
///   ffExponent "d.dddE+ddd": Precision digits, exponent with sign and at least Digits
///   ffFixed    Digits decimals; exponent form when the integer part exceeds Precision
///   ffNumber   ffFixed with "," thousands separators
///   ffCurrency ffNumber (no currency symbol; negatives with a leading "-").
[[nodiscard]] std::string FloatToStrF(double Value, TFloatFormat Format, int Precision, int Digits);
/// Float text with ".": leading/trailing blanks, sign, digits with an optional point,
/// exponent "E"/"e" with sign; "INF", "-INF", "NAN" in any case. Raises EConvertError
/// "'<S>' is not a valid floating point value".
[[nodiscard]] double StrToFloat(std::string_view S);
[[nodiscard]] double StrToFloatDef(std::string_view S, double Default) noexcept;
bool TryStrToFloat(std::string_view S, double& Value) noexcept;
/// Exact decimal form of the Currency, no trailing zeros ("1.5", "-0.0001", "100").
[[nodiscard]] std::string CurrToStr(Currency Value);
/// As StrToFloat, but exact to 4 decimals (rounded half away from zero); out of
/// Currency's range fails. Raises EConvertError "'<S>' is not a valid floating point value".
[[nodiscard]] Currency StrToCurr(std::string_view S);
bool TryStrToCurr(std::string_view S, Currency& Value) noexcept;

// ---------------------------------------------------------------------------
// Booleans
// ---------------------------------------------------------------------------
/// "-1"/"0", or "True"/"False" when UseBoolStrs.
[[nodiscard]] std::string BoolToStr(bool B, bool UseBoolStrs = false);
/// "True"/"False" in any case, or a number (0 false, any other true). Raises
/// EConvertError "'<S>' is not a valid boolean value".
[[nodiscard]] bool StrToBool(std::string_view S);
[[nodiscard]] bool StrToBoolDef(std::string_view S, bool Default) noexcept;
bool TryStrToBool(std::string_view S, bool& Value) noexcept;

// ---------------------------------------------------------------------------
// Strings
// ---------------------------------------------------------------------------
/// ASCII case-insensitive comparison (<0, 0, >0).
[[nodiscard]] int CompareText(std::string_view A, std::string_view B) noexcept;
[[nodiscard]] bool SameText(std::string_view A, std::string_view B) noexcept;
/// Byte-wise (code point order) comparison.
[[nodiscard]] int CompareStr(std::string_view A, std::string_view B) noexcept;
[[nodiscard]] bool SameStr(std::string_view A, std::string_view B) noexcept;
/// Unicode comparisons: case folded (Text) or exact (Str), in code point order.
[[nodiscard]] int AnsiCompareText(std::string_view A, std::string_view B);
[[nodiscard]] bool AnsiSameText(std::string_view A, std::string_view B);
[[nodiscard]] int AnsiCompareStr(std::string_view A, std::string_view B) noexcept;
[[nodiscard]] bool AnsiSameStr(std::string_view A, std::string_view B) noexcept;
/// ASCII letters only; other bytes unchanged.
[[nodiscard]] std::string UpperCase(std::string_view S);
[[nodiscard]] std::string LowerCase(std::string_view S);
/// Unicode case mapping.
[[nodiscard]] std::string AnsiUpperCase(std::string_view S);
[[nodiscard]] std::string AnsiLowerCase(std::string_view S);
/// Remove bytes <= ' ' at both ends / the start / the end.
[[nodiscard]] std::string Trim(std::string_view S);
[[nodiscard]] std::string TrimLeft(std::string_view S);
[[nodiscard]] std::string TrimRight(std::string_view S);

enum TReplaceFlag { rfReplaceAll, rfIgnoreCase };
using TReplaceFlags = TSet<TReplaceFlag>;
/// Replaces the first (or every, rfReplaceAll) occurrence of OldPattern; rfIgnoreCase
/// compares ASCII letters without case. An empty OldPattern replaces nothing.
[[nodiscard]] std::string StringReplace(std::string_view S, std::string_view OldPattern,
                                        std::string_view NewPattern, TReplaceFlags Flags = {});
/// S between single quotes, inner quotes doubled.
[[nodiscard]] std::string QuotedStr(std::string_view S);
[[nodiscard]] std::string AnsiQuotedStr(std::string_view S, char Quote);
/// Undoes AnsiQuotedStr: S unchanged when it does not start with Quote; otherwise the
/// text up to the first single closing quote, doubled quotes made single (an unclosed
/// text gives what was read).
[[nodiscard]] std::string AnsiDequotedStr(std::string_view S, char Quote);
/// Count copies of the code point C.
[[nodiscard]] std::string StringOfChar(Char C, std::size_t Count);
[[nodiscard]] bool StartsStr(std::string_view SubText, std::string_view Text) noexcept;
[[nodiscard]] bool EndsStr(std::string_view SubText, std::string_view Text) noexcept;
[[nodiscard]] bool ContainsStr(std::string_view Text, std::string_view SubText) noexcept;
/// ASCII case-insensitive forms.
[[nodiscard]] bool StartsText(std::string_view SubText, std::string_view Text) noexcept;
[[nodiscard]] bool EndsText(std::string_view SubText, std::string_view Text) noexcept;
[[nodiscard]] bool ContainsText(std::string_view Text, std::string_view SubText) noexcept;
/// 0-based byte index of Sub in S at or after Offset, or std::string::npos. An empty Sub
/// is never found.
[[nodiscard]] std::size_t Pos(std::string_view Sub, std::string_view S, std::size_t Offset = 0) noexcept;
/// A letter or "_" then letters, digits, "_" (ASCII); with AllowDots, dot-separated
/// identifiers ("a.b", not "a..b", ".a" or "a.").
[[nodiscard]] bool IsValidIdent(std::string_view S, bool AllowDots = false) noexcept;
/// Splits at every byte of Delimiters; empty parts are kept ("a,,b" gives 3 parts).
[[nodiscard]] std::vector<std::string> SplitString(std::string_view S, std::string_view Delimiters);
/// 0-based byte index of the last byte of S that is one of Delimiters, or npos.
[[nodiscard]] std::size_t LastDelimiter(std::string_view Delimiters, std::string_view S) noexcept;

// ---------------------------------------------------------------------------
// File names and files (POSIX)
// ---------------------------------------------------------------------------
constexpr char PathDelim = '/';
constexpr char DriveDelim = '\0';  // no drives
constexpr char PathSep = ':';

/// The part after the last "/".
[[nodiscard]] std::string ExtractFileName(std::string_view FileName);
/// Up to and including the last "/" ("" when there is none).
[[nodiscard]] std::string ExtractFilePath(std::string_view FileName);
/// As ExtractFilePath without the trailing "/" (except for the root "/").
[[nodiscard]] std::string ExtractFileDir(std::string_view FileName);
/// ".ext" of the name part, or "" (a dot in a directory name does not count).
[[nodiscard]] std::string ExtractFileExt(std::string_view FileName);
/// Replaces (or adds) the extension; Extension includes the dot.
[[nodiscard]] std::string ChangeFileExt(std::string_view FileName, std::string_view Extension);
[[nodiscard]] std::string IncludeTrailingPathDelimiter(std::string_view S);
[[nodiscard]] std::string ExcludeTrailingPathDelimiter(std::string_view S);
/// Relative names are taken from the current directory; "." and ".." are resolved
/// textually (links are not followed).
[[nodiscard]] std::string ExpandFileName(std::string_view FileName);
[[nodiscard]] std::string GetCurrentDir();

/// Whether a regular file (or a link to one) exists.
[[nodiscard]] bool FileExists(std::string_view FileName);
[[nodiscard]] bool DirectoryExists(std::string_view Directory);
/// Creates the directory and its missing parents; true when it exists afterwards.
/// Raises EInOutError "Unable to create directory" for an empty name.
bool ForceDirectories(std::string_view Dir);
bool DeleteFile(std::string_view FileName);
bool RenameFile(std::string_view OldName, std::string_view NewName);
/// The variable's value, or "" when it is not set.
[[nodiscard]] std::string GetEnvironmentVariable(std::string_view Name);

// ---------------------------------------------------------------------------
// OS errors
// ---------------------------------------------------------------------------
/// The last OS error of the thread (errno).
[[nodiscard]] int GetLastError() noexcept;
/// The system's text for an errno value.
[[nodiscard]] std::string SysErrorMessage(int ErrorCode);
/// Raises EOSError "System Error.  Code: <n>.\r\n<text>" for the last error (or
/// "A call to an OS function failed" when it is 0).
[[noreturn]] void RaiseLastOSError();
[[noreturn]] void RaiseLastOSError(int LastError);

}  // namespace qv
