#include "Components/xml/xpath/uQvXPath.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <unicode/ucol.h>

#include <string>

namespace qv {

// ---------------------------------------------------------------------------
// Collations
// ---------------------------------------------------------------------------

namespace {

// The root collator stands in for the invariant locale. Secondary strength ignores case
// differences (and only those: accents still count). Comparing through a shared
// collator is thread-safe in ICU; the collators are opened once and never changed.
class TRootCollator {
public:
  explicit TRootCollator(bool AIgnoreCase) {
    UErrorCode Status = U_ZERO_ERROR;
    FCollator = ucol_open("", &Status);
    if (U_FAILURE(Status) || !FCollator) {
      FCollator = nullptr;
      return;
    }
    if (AIgnoreCase) ucol_setStrength(FCollator, UCOL_SECONDARY);
  }
  ~TRootCollator() {
    if (FCollator) ucol_close(FCollator);
  }
  TRootCollator(const TRootCollator&) = delete;
  TRootCollator& operator=(const TRootCollator&) = delete;

  Integer Compare(std::string_view A, std::string_view B) const {
    // Whatever the collator makes of ignorable characters, only the empty string equals
    // the empty string.
    if (A.empty() || B.empty()) return A.empty() == B.empty() ? 0 : (A.empty() ? -1 : 1);
    if (!FCollator) {
      int R = CompareStr(A, B);
      return R < 0 ? -1 : R > 0 ? 1 : 0;
    }
    UErrorCode Status = U_ZERO_ERROR;
    UCollationResult R = ucol_strcollUTF8(FCollator, A.data(), static_cast<int32_t>(A.size()), B.data(),
                                          static_cast<int32_t>(B.size()), &Status);
    if (U_FAILURE(Status)) {
      int C = CompareStr(A, B);
      return C < 0 ? -1 : C > 0 ? 1 : 0;
    }
    return R == UCOL_LESS ? -1 : R == UCOL_GREATER ? 1 : 0;
  }

private:
  UCollator* FCollator = nullptr;
};

const TRootCollator& CaseInsensitiveCollator() {
  static const TRootCollator C(true);
  return C;
}

const TRootCollator& CaseSensitiveCollator() {
  static const TRootCollator C(false);
  return C;
}

// One-based character position of the first ASubStr in AStr; 0 when absent or empty.
Integer FindPos(std::string_view ASubStr, std::string_view AStr) {
  if (ASubStr.empty()) return 0;
  std::size_t At = AStr.find(ASubStr);
  if (At == std::string_view::npos) return 0;
  return static_cast<Integer>(UTF8Length(AStr.substr(0, At))) + 1;
}

}  // namespace

TQvXPathCollationClass TQvXPathCollationASCIICI::ClassType() noexcept {
  static const TQvXPathCollationASCIICI Instance;
  return &Instance;
}

Integer TQvXPathCollationASCIICI::Compare(std::string_view AValue1, std::string_view AValue2) const {
  return CaseInsensitiveCollator().Compare(AValue1, AValue2);
}

Integer TQvXPathCollationASCIICI::Pos(std::string_view ASubStr, std::string_view AStr) const {
  return FindPos(LowerCase(ASubStr), LowerCase(AStr));
}

TQvXPathCollationClass TQvXPathCollationCodepoint::ClassType() noexcept {
  static const TQvXPathCollationCodepoint Instance;
  return &Instance;
}

Integer TQvXPathCollationCodepoint::Compare(std::string_view AValue1, std::string_view AValue2) const {
  return CaseSensitiveCollator().Compare(AValue1, AValue2);
}

Integer TQvXPathCollationCodepoint::Pos(std::string_view ASubStr, std::string_view AStr) const {
  return FindPos(ASubStr, AStr);
}

}  // namespace qv
