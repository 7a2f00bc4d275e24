// The HTTP/1.1 text rules the server and the client layers share: token characters,
// the blanks around a field value, and the line breaks that may not stand inside a
// header name or value (where they would split it into a second header).
#pragma once

#include "Platform/rtl/AsciiText.h"

#include <cstddef>
#include <string_view>

namespace qv::detail {

/// A character of a token (method, header field name, transfer coding).
[[nodiscard]] constexpr bool HttpIsTokenChar(unsigned char C) noexcept {
  if (C >= '0' && C <= '9') return true;
  if ((C | 0x20) >= 'a' && (C | 0x20) <= 'z') return true;
  switch (C) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+':
    case '-': case '.': case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

/// A non-empty run of token characters.
[[nodiscard]] constexpr bool HttpIsToken(std::string_view S) noexcept {
  if (S.empty()) return false;
  for (const char C : S)
    if (!HttpIsTokenChar(static_cast<unsigned char>(C))) return false;
  return true;
}

/// Where the first CR, LF or NUL stands (npos: none); they are refused inside header
/// names and values.
[[nodiscard]] constexpr std::size_t HttpFindLineBreak(std::string_view S) noexcept {
  // One compare rules out almost every byte; find_first_of would search the set per byte.
  for (std::size_t I = 0; I < S.size(); ++I) {
    const auto C = static_cast<unsigned char>(S[I]);
    if (C <= '\r' && (C == '\r' || C == '\n' || C == 0)) return I;
  }
  return std::string_view::npos;
}
[[nodiscard]] constexpr bool HttpHasLineBreak(std::string_view S) noexcept {
  return HttpFindLineBreak(S) != std::string_view::npos;
}

/// A field value without the optional white space around it.
[[nodiscard]] constexpr std::string_view HttpTrimValue(std::string_view S) noexcept { return TrimBlanks(S); }

/// A header line as received (CR LF or LF at its end) without its end and the blanks
/// around its text.
[[nodiscard]] constexpr std::string_view HttpTrimLine(std::string_view S) noexcept { return TrimLine(S); }

}  // namespace qv::detail
