// ASCII case folding for names, keywords and keys: the fold, the comparison without
// regard to ASCII case, and the hash and equality of name maps (transparent, so a map
// keyed by std::string answers std::string_view lookups without building a key).
// Bytes outside A-Z/a-z, UTF-8 included, compare as they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

[[nodiscard]] constexpr char AsciiLower(char C) noexcept { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C + 32) : C; }
[[nodiscard]] constexpr char AsciiUpper(char C) noexcept { return (C >= 'a' && C <= 'z') ? static_cast<char>(C - 32) : C; }

/// A copy with ASCII letters upper-cased (keyword tables, case-blind keys).
[[nodiscard]] inline std::string AsciiUpperCopy(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = AsciiUpper(C);
  return R;
}

/// Equal but for ASCII case.
[[nodiscard]] constexpr bool AsciiSameText(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  for (std::size_t I = 0; I < A.size(); ++I)
    if (A[I] != B[I] && AsciiLower(A[I]) != AsciiLower(B[I])) return false;
  return true;
}

/// The order of A and B (-1, 0, 1) by their bytes with ASCII letters folded by AFold; the
/// fold decides where the signs between "Z" and "a" ("_", "[") sort.
template <char (*AFold)(char) noexcept>
[[nodiscard]] constexpr int AsciiCompareFolded(std::string_view A, std::string_view B) noexcept {
  const std::size_t N = A.size() < B.size() ? A.size() : B.size();
  for (std::size_t I = 0; I < N; ++I) {
    const auto X = static_cast<unsigned char>(AFold(A[I]));
    const auto Y = static_cast<unsigned char>(AFold(B[I]));
    if (X != Y) return X < Y ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

/// S begins with APrefix but for ASCII case.
[[nodiscard]] constexpr bool AsciiStartsText(std::string_view S, std::string_view APrefix) noexcept {
  return S.size() >= APrefix.size() && AsciiSameText(S.substr(0, APrefix.size()), APrefix);
}

/// Hash of the ASCII-folded bytes (FNV-1a), for unordered maps of names.
struct TAsciiCaseHash {
  using is_transparent = void;
  [[nodiscard]] std::size_t operator()(std::string_view S) const noexcept {
    std::size_t H = 14695981039346656037ull;
    for (char C : S) H = (H ^ static_cast<unsigned char>(AsciiLower(C))) * 1099511628211ull;
    return H;
  }
};
struct TAsciiCaseEqual {
  using is_transparent = void;
  [[nodiscard]] bool operator()(std::string_view A, std::string_view B) const noexcept { return AsciiSameText(A, B); }
};

}  // namespace qv
