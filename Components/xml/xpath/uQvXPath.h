// Path language support of the document model.
#pragma once

#include "Platform/rtl/System.h"

#include <string_view>

namespace qv {

// ---------------------------------------------------------------------------
// Collations
// ---------------------------------------------------------------------------
// A collation decides how two strings compare when names are matched and when path
// predicates and string functions compare or search text. Each collation class has one
// shared, immutable instance, reached through its class reference
// (TQvXPathCollationClass); references compare equal exactly when they name the same
// class. All members are thread-safe.

class TQvXPathCollation;
/// Class reference of a collation: the class's one instance.
using TQvXPathCollationClass = const TQvXPathCollation*;

/// Base of the collations.
class TQvXPathCollation {
public:
  TQvXPathCollation(const TQvXPathCollation&) = delete;
  TQvXPathCollation& operator=(const TQvXPathCollation&) = delete;

  /// -1, 0 or 1 as AValue1 sorts before, equal to or after AValue2.
  [[nodiscard]] virtual Integer Compare(std::string_view AValue1, std::string_view AValue2) const = 0;
  /// One-based position (in characters) of the first occurrence of ASubStr in AStr; 0
  /// when absent or when ASubStr is empty.
  [[nodiscard]] virtual Integer Pos(std::string_view ASubStr, std::string_view AStr) const = 0;
  /// Compare = 0.
  [[nodiscard]] bool SameText(std::string_view AValue1, std::string_view AValue2) const {
    return Compare(AValue1, AValue2) == 0;
  }

protected:
  TQvXPathCollation() = default;
  ~TQvXPathCollation() = default;
};

/// Case-insensitive collation: Compare is the locale-independent linguistic comparison
/// ignoring case (of every letter, not only ASCII); Pos lower-cases ASCII letters only
/// and then searches exactly.
class TQvXPathCollationASCIICI final : public TQvXPathCollation {
public:
  /// The class reference.
  [[nodiscard]] static TQvXPathCollationClass ClassType() noexcept;
  [[nodiscard]] Integer Compare(std::string_view AValue1, std::string_view AValue2) const override;
  [[nodiscard]] Integer Pos(std::string_view ASubStr, std::string_view AStr) const override;

private:
  TQvXPathCollationASCIICI() = default;
  ~TQvXPathCollationASCIICI() = default;
};

/// Case-sensitive collation: Compare is the locale-independent linguistic comparison
/// (case counts; the order is linguistic, not by code point); Pos searches exactly.
class TQvXPathCollationCodepoint final : public TQvXPathCollation {
public:
  /// The class reference.
  [[nodiscard]] static TQvXPathCollationClass ClassType() noexcept;
  [[nodiscard]] Integer Compare(std::string_view AValue1, std::string_view AValue2) const override;
  [[nodiscard]] Integer Pos(std::string_view ASubStr, std::string_view AStr) const override;

private:
  TQvXPathCollationCodepoint() = default;
  ~TQvXPathCollationCodepoint() = default;
};

}  // namespace qv
