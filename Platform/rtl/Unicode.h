// UTF-8 helpers of the run-time layer: conversion to and from UTF-16 and UTF-32,
// decoding, code point counting and slicing, validation, and Unicode case mapping and
// character classes (through ICU).
//
// Text is UTF-8 in std::string. Invalid input never raises here: it decodes as U+FFFD.
#pragma once

#include "Platform/rtl/System.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

/// The replacement character written for invalid input.
constexpr Char ReplacementChar = U'\uFFFD';

/// UTF-8 to UTF-16; invalid bytes become U+FFFD, code points above U+FFFF surrogate pairs.
[[nodiscard]] std::u16string UTF8ToUTF16(std::string_view S);
/// UTF-16 to UTF-8; lone surrogates become U+FFFD.
[[nodiscard]] std::string UTF16ToUTF8(std::u16string_view S);
/// Appends the UTF-8 form of one code point; surrogates and values above U+10FFFF are
/// written as U+FFFD. The one encoder of the suite: inline for the converters' loops.
inline void AppendUTF8(std::string& Dest, Char C) {
  if ((C >= 0xD800 && C <= 0xDFFF) || C > 0x10FFFF) C = ReplacementChar;
  if (C < 0x80) {
    Dest.push_back(static_cast<char>(C));
  } else if (C < 0x800) {
    const char B[2] = {static_cast<char>(0xC0 | (C >> 6)), static_cast<char>(0x80 | (C & 0x3F))};
    Dest.append(B, 2);
  } else if (C < 0x10000) {
    const char B[3] = {static_cast<char>(0xE0 | (C >> 12)), static_cast<char>(0x80 | ((C >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (C & 0x3F))};
    Dest.append(B, 3);
  } else {
    const char B[4] = {static_cast<char>(0xF0 | (C >> 18)), static_cast<char>(0x80 | ((C >> 12) & 0x3F)),
                       static_cast<char>(0x80 | ((C >> 6) & 0x3F)), static_cast<char>(0x80 | (C & 0x3F))};
    Dest.append(B, 4);
  }
}
/// The UTF-8 form of one code point (see AppendUTF8).
[[nodiscard]] std::string UTF32ToUTF8(Char C);

/// Decodes the code point at P and advances P past it (at least one byte, never past
/// End). Invalid, overlong, surrogate or truncated sequences give U+FFFD and advance
/// by one byte. P must be < End.
inline Char DecodeUTF8(const char*& P, const char* End) noexcept {
  const auto B0 = static_cast<unsigned char>(*P);
  if (B0 < 0x80) {
    ++P;
    return B0;
  }
  const auto Cont = [](const char* Q) noexcept {
    return (static_cast<unsigned char>(*Q) & 0xC0) == 0x80;
  };
  const std::ptrdiff_t Left = End - P;
  if (B0 >= 0xC2 && B0 <= 0xDF) {
    if (Left >= 2 && Cont(P + 1)) {
      Char C = (Char(B0 & 0x1F) << 6) | (static_cast<unsigned char>(P[1]) & 0x3F);
      P += 2;
      return C;
    }
  } else if (B0 >= 0xE0 && B0 <= 0xEF) {
    if (Left >= 3 && Cont(P + 1) && Cont(P + 2)) {
      Char C = (Char(B0 & 0x0F) << 12) | (Char(static_cast<unsigned char>(P[1]) & 0x3F) << 6) |
               (static_cast<unsigned char>(P[2]) & 0x3F);
      if (C >= 0x800 && (C < 0xD800 || C > 0xDFFF)) {
        P += 3;
        return C;
      }
    }
  } else if (B0 >= 0xF0 && B0 <= 0xF4) {
    if (Left >= 4 && Cont(P + 1) && Cont(P + 2) && Cont(P + 3)) {
      Char C = (Char(B0 & 0x07) << 18) | (Char(static_cast<unsigned char>(P[1]) & 0x3F) << 12) |
               (Char(static_cast<unsigned char>(P[2]) & 0x3F) << 6) |
               (static_cast<unsigned char>(P[3]) & 0x3F);
      if (C >= 0x10000 && C <= 0x10FFFF) {
        P += 4;
        return C;
      }
    }
  }
  ++P;
  return ReplacementChar;
}

/// The code points of UTF-8 text, read as DecodeUTF8 reads them.
[[nodiscard]] std::u32string UTF8ToUTF32(std::string_view S);

/// The first code point of UTF-8 text: 0 for an empty text, U+FFFD when the text
/// starts with a malformed sequence (as DecodeUTF8 reads it).
[[nodiscard]] inline Char FirstCodePointUTF8(std::string_view S) noexcept {
  if (S.empty()) return 0;
  const char* P = S.data();
  return DecodeUTF8(P, P + S.size());
}

/// Number of code points (each invalid byte counts as one).
[[nodiscard]] std::size_t UTF8Length(std::string_view S) noexcept;
/// Byte offset of the code point with the given 0-based index; S.size() when the index
/// is at or past the end.
[[nodiscard]] std::size_t UTF8Offset(std::string_view S, std::size_t CodePointIndex) noexcept;
/// Count code points from the 0-based code point Start (both clamped to the text).
[[nodiscard]] std::string UTF8Copy(std::string_view S, std::size_t Start, std::size_t Count);
/// Whether S is well-formed UTF-8 (no overlongs, surrogates or values above U+10FFFF).
[[nodiscard]] bool IsValidUTF8(std::string_view S) noexcept;
/// S with every invalid byte replaced by U+FFFD.
[[nodiscard]] std::string SanitizeUTF8(std::string_view S);

/// Full Unicode upper/lower case mapping of a string (root locale; the length may change,
/// e.g. "ß" -> "SS").
[[nodiscard]] std::string UnicodeUpperCase(std::string_view S);
[[nodiscard]] std::string UnicodeLowerCase(std::string_view S);
/// Simple (one to one) case mapping of a code point.
[[nodiscard]] Char CharUpper(Char C) noexcept;
[[nodiscard]] Char CharLower(Char C) noexcept;
/// Unicode default case folding of a string, for caseless comparison.
[[nodiscard]] std::string UnicodeFoldCase(std::string_view S);

/// Character classes of a code point (Unicode properties).
[[nodiscard]] bool IsLetter(Char C) noexcept;
[[nodiscard]] bool IsDigit(Char C) noexcept;
[[nodiscard]] bool IsWhiteSpace(Char C) noexcept;

}  // namespace qv
