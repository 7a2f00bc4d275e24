// Small helpers of the common library: tolerant Variant conversions, character sets,
// text padding, comparison, tokenizing, quote stripping, whitespace normalisation and
// name-case conversion, and a few process and thread facts.
#pragma once

#include "Components/common/uQvTextParser.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

class TStrings;

// ---------------------------------------------------------------------------
// Variant conversions
// ---------------------------------------------------------------------------
// Each returns ADefault when the value does not convert (Empty, Null, arrays,
// interfaces, text that is no such value, a number out of range), or raises
// EConvertError "Could not convert variant of type (<type>) into type (<target>)"
// when ARaise is true. Text is read with "." as decimal separator whatever the locale.

/// The text of V. Date-times give the ISO 8601 form "yyyy-mm-ddThh:nn:ss.zzz" (no zone);
/// Booleans "True"/"False"; floats the shortest text that reads back. Empty and Null
/// give ADefault (they raise only with ARaise).
[[nodiscard]] std::string QvVarToStr(const Variant& V, std::string_view ADefault = {}, bool ARaise = false);
/// Booleans as they are, numbers: non-zero is true; text "true"/"false" (ASCII case
/// ignored, blanks around allowed) or a number.
[[nodiscard]] bool QvVarToBool(const Variant& V, bool ADefault = false, bool ARaise = false);
/// Integral values in range; floats only when they hold a whole number; text in decimal.
[[nodiscard]] Integer QvVarToInt(const Variant& V, Integer ADefault = 0, bool ARaise = false);
[[nodiscard]] Int64 QvVarToInt64(const Variant& V, Int64 ADefault = 0, bool ARaise = false);
/// Numbers, date-times (their serial number), Booleans (1/0) and decimal or
/// exponent text.
[[nodiscard]] Double QvVarToDouble(const Variant& V, Double ADefault = 0, bool ARaise = false);
[[nodiscard]] Extended QvVarToExtended(const Variant& V, Extended ADefault = 0, bool ARaise = false);

/// True for Empty, Null and an interface Variant holding nil. An empty string is a value.
[[nodiscard]] bool QvVarIsEmpty(const Variant& V) noexcept;
/// Element count of a one-dimensional Variant array (high - low + 1); 0 for anything
/// that is not an array. For several dimensions, the count of the first.
[[nodiscard]] int QvVarArrayCount(const Variant& V) noexcept;

// ---------------------------------------------------------------------------
// Characters and text
// ---------------------------------------------------------------------------
/// Whether C is in ASet (the byte set of uQvTextParser); always false above #255.
[[nodiscard]] constexpr bool QvCharInSet(Char C, const TQvCharSet& ASet) noexcept {
  return C <= 255 && ASet.Contains(static_cast<char>(static_cast<unsigned char>(C)));
}
[[nodiscard]] constexpr bool QvCharInSet(char C, const TQvCharSet& ASet) noexcept {
  return ASet.Contains(C);
}

/// ATrue when ACondition holds, else AFalse (both are evaluated).
template <class T, class U>
[[nodiscard]] constexpr std::common_type_t<T, U> QvIf(bool ACondition, const T& ATrue, const U& AFalse) {
  return ACondition ? std::common_type_t<T, U>(ATrue) : std::common_type_t<T, U>(AFalse);
}
/// Text form, so QvIf(c, "a", s) yields a std::string.
[[nodiscard]] inline std::string QvIf(bool ACondition, std::string_view ATrue, std::string_view AFalse) {
  return std::string(ACondition ? ATrue : AFalse);
}

/// AText preceded by APadChar up to ALength characters (code points); longer text is
/// returned unchanged.
[[nodiscard]] std::string QvPadLeft(std::string_view AText, int ALength, Char APadChar = U' ');
/// Equality with the case of ASCII letters ignored (other characters compare exactly).
[[nodiscard]] bool QvSameText(std::string_view A, std::string_view B) noexcept;

/// Splits AText at every character of ADelimiters (each byte of it is one delimiter;
/// use ASCII delimiters). Empty pieces are dropped; pieces are not trimmed. "a, b" with
/// ", " gives "a" and "b"; "x&&y&" with "&" gives "x" and "y".
[[nodiscard]] std::vector<std::string> QvTokenize(std::string_view AText, std::string_view ADelimiters);
/// The same pieces appended to AList (which is not cleared). Returns the piece count.
int QvTokenize(std::string_view AText, TStrings& AList, std::string_view ADelimiters);
/// Splits AText at every occurrence of the separator text, keeping empty pieces
/// ("a;;b" gives "a", "", "b"; the empty text gives no piece). AList is cleared first.
void QvStringToList(std::string_view AText, std::string_view ASeparator, TStrings& AList);
[[nodiscard]] std::vector<std::string> QvStringToList(std::string_view AText, std::string_view ASeparator);

/// AText without the characters up to code 32 at both ends.
[[nodiscard]] std::string QvTrim(std::string_view AText);
/// The number in AText (blanks around ignored, "." as decimal separator whatever the
/// locale, exponent allowed); ADefault when the text is no finite number.
[[nodiscard]] Double QvStrToFloat(std::string_view AText, Double ADefault = 0);

/// Removes one pair of enclosing quotes: when AText is at least two characters long and
/// starts and ends with the same quotation mark (' or "), the text between them; else
/// AText unchanged. Inner quotes are left as they are.
[[nodiscard]] std::string QvStripLiterals(std::string_view AText);
/// Tab, line feed and carriage return each replaced by a blank (the XML Schema
/// "replace" whitespace rule).
[[nodiscard]] std::string QvNormalizeString(std::string_view AText);
/// QvNormalizeString, then runs of blanks collapsed to one and blanks at both ends
/// removed (the XML Schema "collapse" rule).
[[nodiscard]] std::string QvSimplifyString(std::string_view AText);

/// Case modes of QvCharCase (values by number).
enum TQvCharCaseMode {
  ccmNone = 0,        // unchanged
  ccmLower = 1,       // all letters lower case
  ccmUpper = 2,       // all letters upper case
  ccmFirstUpper = 3,  // first letter upper case, the rest unchanged
  ccmFirstLower = 4,  // first letter lower case, the rest unchanged
  ccmWordsUpper = 5,  // first letter of every word upper case, separators kept
  ccmUpperCamel = 6,  // words joined, each beginning upper case ("get value" -> "GetValue")
  ccmCamel = 7        // as 6 but the first letter lower case ("GetValue" -> "getValue")
};
/// Converts the case of AText by AMode. Words are separated by any character of
/// ASeparators; modes 6 and 7 drop the separators. Only the letters named are changed
/// (ASCII and Unicode letters alike); the others keep their case.
[[nodiscard]] std::string QvCharCase(std::string_view AText, int AMode, std::string_view ASeparators = " ");

// ---------------------------------------------------------------------------
// Process and thread facts
// ---------------------------------------------------------------------------
/// The kernel id of the calling thread.
[[nodiscard]] UInt32 QvGetCurrentThreadId() noexcept;
/// The host name; empty when it cannot be read.
[[nodiscard]] std::string QvGetComputerName();
/// The login name of the process's user; empty when it cannot be read.
[[nodiscard]] std::string QvGetUserName();
/// Whether a process whose executable file name (without folder) equals AExeName runs;
/// the name is compared with ASCII case ignored, and a trailing ".exe" on either side is
/// ignored.
[[nodiscard]] bool QvProcessExists(std::string_view AExeName);
/// 1 when the process runs with elevated rights (effective user root), else 0.
[[nodiscard]] int QvGetElevationLevel() noexcept;
/// The version number the system's feature checks compare with (major * 100 + minor of the
/// platform the code was written for). This host offers every feature those checks guard,
/// so it reports 1000, above every threshold.
[[nodiscard]] Word QvGetWindowsVersion() noexcept;
/// The size in bytes of the file at APath; -1 when it does not exist or is no file.
[[nodiscard]] Int64 QvGetFileSize(std::string_view APath) noexcept;
/// Removes the folder APath with everything inside it (symbolic links are removed, not
/// followed). False when it does not exist or cannot be removed whole.
bool QvRemoveDir(std::string_view APath);
/// Writes AText (UTF-8) into the file AFileName, created or truncated, converted to
/// ACodePage, with its byte-order mark when AWriteBOM (UTF-8 and UTF-16 pages). Raises EFCreateError
/// when the file cannot be created and EEncodingError for an unsupported code page.
void QvSaveString(std::string_view AFileName, std::string_view AText, Cardinal ACodePage = 65001,
                  bool AWriteBOM = false);

/// The version record of an executable file. Linux executables carry no version
/// resource, so every field of an existing file's record is 0 and its texts "0.0.0.0".
struct TQvFileVersionInfo {
  Word Major = 0;
  Word Minor = 0;
  Word Release = 0;
  Word Build = 0;
  std::string FileVersion = "0.0.0.0";
  std::string ProductVersion = "0.0.0.0";
};
/// The version record of the file at AFileName; raises EFOpenError "Cannot open file
/// \"%s\". <OS error>" when it cannot be read.
[[nodiscard]] TQvFileVersionInfo QvFileVersionInfo(std::string_view AFileName);

/// Opens AURL in the desktop's web browser ("xdg-open" with the URL as its only argument,
/// no shell involved). Only http and https URLs are opened. False when nothing was started.
bool QvShellExecOpenWebSite(std::string_view AURL);
/// Names the calling thread (shown by debuggers; the kernel keeps 15 bytes of it).
void QvSetThreadName(std::string_view AName);
/// The name given by QvSetThreadName on this thread; empty when none.
[[nodiscard]] std::string QvGetThreadName();

}  // namespace qv
