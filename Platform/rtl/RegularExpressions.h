// Regular expressions of the run-time layer, on PCRE2 in UTF-8 mode.
//
// Patterns and subjects are UTF-8 text. Every position and length reported here (group
// Index and Length, the start offset of Match) is a 0-based BYTE offset into the subject.
// A bad pattern, a subject that is not valid UTF-8, a start offset inside a character and
// a match that hits the match or depth limit all raise ERegularExpressionError.
//
// A TRegEx compiles its pattern once and may be copied cheaply (copies share the compiled
// code). One TRegEx may be used for matching from several threads at once; changing its
// limits is not thread-safe.
#pragma once

#include "Platform/rtl/System.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

/// Options of a pattern. Ordinals follow the platform's order.
enum TRegExOption {
  roNone,
  roIgnoreCase,          ///< case-insensitive (Unicode case folding)
  roMultiLine,           ///< ^ and $ match at line breaks too
  roExplicitCapture,     ///< plain (...) groups do not capture; only named groups do
  roCompiled,            ///< JIT-compile the pattern (faster repeated matching)
  roSingleLine,          ///< . matches line breaks too
  roIgnorePatternSpace,  ///< white space and #-comments in the pattern are ignored
  roNotEmpty             ///< an empty string never counts as a match
};
using TRegExOptions = TSet<TRegExOption>;

namespace detail {
struct TRegExState;
struct TMatchBuilder;
}  // namespace detail

/// One capturing group of a match. A group that took no part in the match has
/// Success() false, Index() 0, Length() 0 and an empty Value().
class TGroup {
public:
  TGroup() = default;
  TGroup(std::size_t Index, std::size_t Length, std::string Value, bool Success)
      : FIndex(Index), FLength(Length), FValue(std::move(Value)), FSuccess(Success) {}
  /// Byte offset of the group's text in the subject (0-based).
  [[nodiscard]] std::size_t Index() const noexcept { return FIndex; }
  /// Length of the group's text in bytes.
  [[nodiscard]] std::size_t Length() const noexcept { return FLength; }
  [[nodiscard]] const std::string& Value() const noexcept { return FValue; }
  [[nodiscard]] bool Success() const noexcept { return FSuccess; }

private:
  std::size_t FIndex = 0;
  std::size_t FLength = 0;
  std::string FValue;
  bool FSuccess = false;
};

/// The groups of a match: item 0 is the whole match, then the capturing groups in the
/// order of their opening parentheses.
class TGroupCollection {
public:
  TGroupCollection() = default;
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  /// Raises ERegularExpressionError when Index is out of range.
  [[nodiscard]] const TGroup& operator[](int Index) const;
  /// The group with that name; raises ERegularExpressionError "Invalid group name: <name>"
  /// when the pattern has no group of that name.
  [[nodiscard]] const TGroup& operator[](std::string_view Name) const;
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

private:
  friend class TMatch;
  friend struct detail::TMatchBuilder;
  std::vector<TGroup> FItems;
  std::shared_ptr<const detail::TRegExState> FState;  // for name lookup
};

/// One match of a pattern in a subject. An unsuccessful match has Success() false and
/// no groups. NextMatch() searches on after this match in the same subject.
class TMatch {
public:
  TMatch() = default;
  [[nodiscard]] bool Success() const noexcept { return FSuccess; }
  /// The matched text (group 0).
  [[nodiscard]] const std::string& Value() const noexcept;
  /// Byte offset of the match (0-based).
  [[nodiscard]] std::size_t Index() const noexcept;
  /// Length of the match in bytes.
  [[nodiscard]] std::size_t Length() const noexcept;
  [[nodiscard]] const TGroupCollection& Groups() const noexcept { return FGroups; }
  /// The next match after this one (an unsuccessful match at the end). After an empty
  /// match the search does not return the same empty match again.
  [[nodiscard]] TMatch NextMatch() const;

private:
  friend struct detail::TMatchBuilder;
  bool FSuccess = false;
  TGroupCollection FGroups;
  std::shared_ptr<const std::string> FSubject;
};

/// All successful matches of a pattern in a subject, in order.
class TMatchCollection {
public:
  TMatchCollection() = default;
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  /// Raises ERegularExpressionError when Index is out of range.
  [[nodiscard]] const TMatch& operator[](int Index) const;
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

private:
  friend class TRegEx;
  std::vector<TMatch> FItems;
};

/// Computes the replacement text of one match.
using TMatchEvaluator = std::function<std::string(const TMatch&)>;

/// A compiled regular expression.
///
/// Replacement texts may refer to groups: $0..$99 and \0..\99 (the longest number that
/// names an existing group), ${N} and ${name}; $$ gives "$" and \\ gives "\". A reference
/// to a group that does not exist, and any other "$" or "\", is copied literally; a group
/// that took no part in the match gives empty text.
class TRegEx {
public:
  static constexpr Cardinal DefaultMatchLimit = 10'000'000;
  static constexpr Cardinal DefaultDepthLimit = 100'000;

  /// Compiles the pattern; raises ERegularExpressionError "Error in regular expression
  /// at offset <n>: <reason>" for a bad pattern (offset in bytes).
  explicit TRegEx(std::string_view Pattern, TRegExOptions Options = {});

  [[nodiscard]] bool IsMatch(std::string_view Input) const;
  /// The first match at or after byte offset StartPos.
  [[nodiscard]] TMatch Match(std::string_view Input, std::size_t StartPos = 0) const;
  [[nodiscard]] TMatchCollection Matches(std::string_view Input, std::size_t StartPos = 0) const;
  /// Replaces the first Count matches (all when Count < 0) by the replacement text.
  [[nodiscard]] std::string Replace(std::string_view Input, std::string_view Replacement,
                                    int Count = -1) const;
  /// Replaces the first Count matches (all when Count < 0) by what Evaluator returns.
  [[nodiscard]] std::string Replace(std::string_view Input, const TMatchEvaluator& Evaluator,
                                    int Count = -1) const;
  /// The pieces between the matches. With Count > 0 at most Count pieces are made, the
  /// last holding the rest of the input unsplit. Captured groups are not added to the
  /// pieces; an empty match at the very start or end of the input splits nothing off.
  [[nodiscard]] std::vector<std::string> Split(std::string_view Input, int Count = 0) const;

  [[nodiscard]] static bool IsMatch(std::string_view Input, std::string_view Pattern,
                                    TRegExOptions Options = {});
  [[nodiscard]] static TMatch Match(std::string_view Input, std::string_view Pattern,
                                    TRegExOptions Options = {});
  [[nodiscard]] static TMatchCollection Matches(std::string_view Input, std::string_view Pattern,
                                                TRegExOptions Options = {});
  [[nodiscard]] static std::string Replace(std::string_view Input, std::string_view Pattern,
                                           std::string_view Replacement,
                                           TRegExOptions Options = {});
  [[nodiscard]] static std::string Replace(std::string_view Input, std::string_view Pattern,
                                           const TMatchEvaluator& Evaluator,
                                           TRegExOptions Options = {});
  [[nodiscard]] static std::vector<std::string> Split(std::string_view Input,
                                                      std::string_view Pattern,
                                                      TRegExOptions Options = {});
  /// The text with every pattern metacharacter (and white space and "#") escaped by a
  /// backslash, so that it matches itself literally under any options.
  [[nodiscard]] static std::string Escape(std::string_view Text);

  /// Upper bound on the internal backtracking steps of one match attempt; a match that
  /// needs more raises ERegularExpressionError instead of running on.
  [[nodiscard]] Cardinal GetMatchLimit() const noexcept;
  void SetMatchLimit(Cardinal Value);
  /// Upper bound on the nesting of backtracking points (bounds memory per match).
  /// Not applied to JIT-compiled patterns (roCompiled), where the match limit still holds.
  [[nodiscard]] Cardinal GetDepthLimit() const noexcept;
  void SetDepthLimit(Cardinal Value);

  [[nodiscard]] const std::string& Pattern() const noexcept;
  [[nodiscard]] TRegExOptions Options() const noexcept;

private:
  std::shared_ptr<detail::TRegExState> FState;
  void Unshare();
};

}  // namespace qv
