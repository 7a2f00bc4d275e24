// Byte-level trims of white space shared by the readers and parsers of every layer (the
// value of a hexadecimal digit is HexDigitValue in System.h).
#pragma once

#include <cstddef>
#include <string_view>

namespace qv {

/// S without leading and trailing control characters and spaces (bytes up to ' ').
[[nodiscard]] constexpr std::string_view TrimView(std::string_view S) noexcept {
  std::size_t B = 0;
  std::size_t E = S.size();
  while (B < E && static_cast<unsigned char>(S[B]) <= ' ') ++B;
  while (E > B && static_cast<unsigned char>(S[E - 1]) <= ' ') --E;
  return S.substr(B, E - B);
}

/// S without leading and trailing spaces and tabs (line breaks stay).
[[nodiscard]] constexpr std::string_view TrimBlanks(std::string_view S) noexcept {
  while (!S.empty() && (S.front() == ' ' || S.front() == '\t')) S.remove_prefix(1);
  while (!S.empty() && (S.back() == ' ' || S.back() == '\t')) S.remove_suffix(1);
  return S;
}

/// S without leading and trailing spaces, tabs, CRs and LFs: a value typed or read from
/// lines (other control characters stay, so such text is no value).
[[nodiscard]] constexpr std::string_view TrimBlanksAndLineBreaks(std::string_view S) noexcept {
  constexpr auto Is = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!S.empty() && Is(S.front())) S.remove_prefix(1);
  while (!S.empty() && Is(S.back())) S.remove_suffix(1);
  return S;
}

/// A line as read (up to its LF, or with its CR LF) without its line end and the spaces
/// and tabs around its text.
[[nodiscard]] constexpr std::string_view TrimLine(std::string_view S) noexcept {
  constexpr auto Is = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!S.empty() && Is(S.back())) S.remove_suffix(1);
  return TrimBlanks(S);
}

/// S without leading and trailing ASCII white space: space, tab, LF, VT, FF and CR (what
/// isspace accepts in the C locale, without depending on the locale).
[[nodiscard]] constexpr std::string_view TrimAsciiSpace(std::string_view S) noexcept {
  constexpr auto Is = [](char C) { return C == ' ' || (C >= '\t' && C <= '\r'); };
  while (!S.empty() && Is(S.front())) S.remove_prefix(1);
  while (!S.empty() && Is(S.back())) S.remove_suffix(1);
  return S;
}

}  // namespace qv
