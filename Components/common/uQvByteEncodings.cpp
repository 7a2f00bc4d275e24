/*
 * Turns byte strings into base64, hexadecimal and percent-encoded text and back. The decoders
 * classify each input byte through 256-entry tables built at compile time, and the encoders index
 * short digit strings. Base64 and hex decoding raise EConvertError on bad input, whereas URL
 * decoding keeps what it can't read and hands the collected bytes to TQvEncoding::ConvertA, so its
 * result is well-formed UTF-8. No state is kept between calls.
 */
#include "Components/common/uQvByteEncodings.h"

#include "Components/common/uQvEncoding.h"
#include "Platform/rtl/System.h"

#include <array>
#include <cstdint>

namespace qv {

namespace {

constexpr char Base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char HexUpper[] = "0123456789ABCDEF";
constexpr char HexLower[] = "0123456789abcdef";

// Markers stored in the lookup tables beside real values. They must stay above 63, the largest
// base64 value, so that a marker can't be mistaken for a digit.
enum : std::uint8_t { bxInvalid = 0xFF, bxSpace = 0xFE, bxPad = 0xFD };

constexpr auto Base64Value = [] {
  std::array<std::uint8_t, 256> T{};
  for (auto& V : T) V = bxInvalid;
  for (int I = 0; I < 64; ++I) T[static_cast<unsigned char>(Base64Alphabet[I])] = static_cast<std::uint8_t>(I);
  for (unsigned char C : {' ', '\t', '\r', '\n', '\f', '\v'}) T[C] = bxSpace;
  T['='] = bxPad;
  return T;
}();

// HexDigitValue as a table: the decoder's loop looks each byte up once.
constexpr auto HexValue = [] {
  std::array<std::uint8_t, 256> T{};
  for (int C = 0; C < 256; ++C) {
    const int V = HexDigitValue(static_cast<char>(C));
    T[static_cast<std::size_t>(C)] = V < 0 ? std::uint8_t{bxInvalid} : static_cast<std::uint8_t>(V);
  }
  return T;
}();

// Bytes that URL encoding keeps as they are (RFC 3986 unreserved).
constexpr auto URLSafe = [] {
  // Bytes from 0x80 up stay false, so every byte of a multi-byte UTF-8 character is escaped. "+"
  // and "%" stay false too, which lets them survive a round trip through QvURLDecode.
  std::array<bool, 256> T{};
  for (int C = 'A'; C <= 'Z'; ++C) T[C] = true;
  for (int C = 'a'; C <= 'z'; ++C) T[C] = true;
  for (int C = '0'; C <= '9'; ++C) T[C] = true;
  for (unsigned char C : {'-', '.', '_', '~'}) T[C] = true;
  return T;
}();

inline unsigned char U8(char C) noexcept { return static_cast<unsigned char>(C); }

// The offset is zero-based and counts skipped white space as well, so it points into the text as
// the caller passed it.
[[noreturn]] void BadBase64Char(std::size_t Offset) {
  throw EConvertError("Invalid character in Base64 data at offset " + std::to_string(Offset));
}

}  // namespace

std::string QvBase64Encode(std::string_view Bytes, int LineLength) {
  std::size_t Groups = (Bytes.size() + 2) / 3;
  std::size_t Line = LineLength > 0 ? static_cast<std::size_t>(LineLength) / 4 * 4 : 0;
  // A length of 1 to 3 would round down to 0 and switch wrapping off, so it is raised to one group
  // of four. For comparison, 78 gives lines of 76.
  if (LineLength > 0 && Line == 0) Line = 4;
  std::size_t Size = Groups * 4;
  std::string Out;
  Out.reserve(Size + (Line ? Size / Line * 2 : 0));
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  std::size_t N = Bytes.size(), Col = 0;
  auto Put4 = [&](char A, char B, char C, char D) {
    // The break is written before the next group rather than after a full line, which is why the
    // output can't end in CR LF.
    if (Line && Col == Line) {
      Out += "\r\n";
      Col = 0;
    }
    Out += A;
    Out += B;
    Out += C;
    Out += D;
    Col += 4;
  };
  std::size_t I = 0;
  for (; I + 3 <= N; I += 3) {
    // Three bytes form one 24-bit number that is read as four 6-bit indexes: "Man" is 0x4D616E,
    // giving 19, 22, 5, 46 and so "TWFu".
    std::uint32_t V = (std::uint32_t(P[I]) << 16) | (std::uint32_t(P[I + 1]) << 8) | P[I + 2];
    Put4(Base64Alphabet[V >> 18], Base64Alphabet[(V >> 12) & 63], Base64Alphabet[(V >> 6) & 63],
         Base64Alphabet[V & 63]);
  }
  // One byte left over fills only 8 of the 12 bits that two characters carry, and the rest are
  // zero: "M" becomes "TQ==".
  if (N - I == 1) {
    std::uint32_t V = std::uint32_t(P[I]) << 16;
    Put4(Base64Alphabet[V >> 18], Base64Alphabet[(V >> 12) & 63], '=', '=');
  } else if (N - I == 2) {
    std::uint32_t V = (std::uint32_t(P[I]) << 16) | (std::uint32_t(P[I + 1]) << 8);
    Put4(Base64Alphabet[V >> 18], Base64Alphabet[(V >> 12) & 63], Base64Alphabet[(V >> 6) & 63], '=');
  }
  return Out;
}

RawByteString QvBase64Decode(std::string_view Text) {
  RawByteString Out;
  Out.reserve(Text.size() / 4 * 3 + 3);
  std::uint32_t Acc = 0;
  int Count = 0;    // sextets in the current quantum
  int Pads = 0;     // "=" seen; only white space and more "=" may follow
  for (std::size_t I = 0; I < Text.size(); ++I) {
    std::uint8_t V = Base64Value[U8(Text[I])];
    if (V == bxSpace) continue;
    if (V == bxPad) {
      // One "=" after three sextets, or two after two.
      if (Count + Pads < 2 || Count + Pads >= 4) BadBase64Char(I);
      ++Pads;
      continue;
    }
    // Once a "=" has been seen, even a valid alphabet character is an error.
    if (V == bxInvalid || Pads) BadBase64Char(I);
    Acc = (Acc << 6) | V;
    if (++Count == 4) {
      Out += static_cast<char>(Acc >> 16);
      Out += static_cast<char>((Acc >> 8) & 0xFF);
      Out += static_cast<char>(Acc & 0xFF);
      Acc = 0;
      Count = 0;
    }
  }
  if (Count == 0 && Pads == 0) return Out;
  // Catches a group cut short, such as "TWF" without its "=". Past this check Count is 2 or 3,
  // because a "=" after a single character was already refused in the loop.
  if (Count + Pads != 4) throw EConvertError("Invalid Base64 data length");
  // Two characters hold 12 bits, of which the upper 8 are the byte: "TQ==" gives 19 * 64 + 16 =
  // 1232, and 1232 >> 4 is 77, "M". Three characters hold 18 bits, and the lowest 2 are dropped.
  if (Count == 2) {
    Out += static_cast<char>(Acc >> 4);
  } else {  // Count == 3
    Out += static_cast<char>(Acc >> 10);
    Out += static_cast<char>((Acc >> 2) & 0xFF);
  }
  return Out;
}

std::string QvHexEncode(std::string_view Bytes, bool UpperCase) {
  const char* Digits = UpperCase ? HexUpper : HexLower;
  std::string Out;
  Out.resize(Bytes.size() * 2);
  char* D = Out.data();
  for (char C : Bytes) {
    *D++ = Digits[U8(C) >> 4];
    *D++ = Digits[U8(C) & 15];
  }
  return Out;
}

RawByteString QvHexDecode(std::string_view Text) {
  // The even length checked here is what makes reading Text[I + 1] in the loop valid.
  if (Text.size() % 2) throw EConvertError("Odd number of hexadecimal digits");
  RawByteString Out;
  Out.resize(Text.size() / 2);
  for (std::size_t I = 0; I < Text.size(); I += 2) {
    std::uint8_t H = HexValue[U8(Text[I])], L = HexValue[U8(Text[I + 1])];
    if (H == bxInvalid || L == bxInvalid) {
      // Reports the first bad digit of the pair.
      std::size_t At = H == bxInvalid ? I : I + 1;
      throw EConvertError("Invalid hexadecimal digit \"" + std::string(1, Text[At]) + "\" at offset " +
                          std::to_string(At));
    }
    Out[I / 2] = static_cast<char>((H << 4) | L);
  }
  return Out;
}

std::string QvURLEncode(std::string_view Text, bool SpaceAsPlus) {
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 2);
  for (char C : Text) {
    unsigned char B = U8(C);
    if (URLSafe[B]) {
      Out += C;
    } else if (B == ' ' && SpaceAsPlus) {
      Out += '+';
    } else {
      Out += '%';
      Out += HexUpper[B >> 4];
      Out += HexUpper[B & 15];
    }
  }
  return Out;
}

std::string HTTPEncode(std::string_view AText) {
  std::string Out;
  Out.reserve(AText.size() + AText.size() / 2);
  for (char C : AText) {
    const unsigned char B = U8(C);
    if ((B >= 'a' && B <= 'z') || (B >= 'A' && B <= 'Z') || (B >= '0' && B <= '9') || B == '*' || B == '-' ||
        B == '.' || B == '_' || B == '@') {
      Out += C;
    } else if (B == ' ') {
      Out += '+';
    } else {
      Out += '%';
      Out += HexUpper[B >> 4];
      Out += HexUpper[B & 15];
    }
  }
  return Out;
}

std::string QvURLDecode(std::string_view Text, bool PlusAsSpace) {
  std::string Bytes;
  Bytes.reserve(Text.size());
  for (std::size_t I = 0; I < Text.size(); ++I) {
    char C = Text[I];
    // Both digits must lie inside the text, so a trailing "%4" stays literal. Decoding is a single
    // pass: "%2541" yields "%41", which is not decoded again.
    if (C == '%' && I + 2 < Text.size() && HexValue[U8(Text[I + 1])] != bxInvalid &&
        HexValue[U8(Text[I + 2])] != bxInvalid) {
      Bytes += static_cast<char>((HexValue[U8(Text[I + 1])] << 4) | HexValue[U8(Text[I + 2])]);
      I += 2;
    } else if (C == '+' && PlusAsSpace) {
      Bytes += ' ';
    } else {
      Bytes += C;
    }
  }
  return TQvEncoding::ConvertA(Bytes, 65001);
}

}  // namespace qv
