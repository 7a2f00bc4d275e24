// Byte-string encodings: base64 (RFC 4648), hexadecimal and URL percent encoding.
//
// Byte strings are std::string holding bytes; text is UTF-8.
#pragma once

#include "Platform/rtl/System.h"

#include <string>
#include <string_view>

namespace qv {

/// Base64 of the bytes with "=" padding. With LineLength > 0 a CR LF is put after every
/// LineLength characters (rounded down to a multiple of 4), never at the end.
[[nodiscard]] std::string QvBase64Encode(std::string_view Bytes, int LineLength = 0);
/// The bytes of base64 text. White space (space, tab, CR, LF, FF, VT) anywhere is
/// ignored. Raises EConvertError for any other character outside the alphabet, for "="
/// other than one or two at the end, and for a length that is not a multiple of 4.
[[nodiscard]] RawByteString QvBase64Decode(std::string_view Text);

/// Two hexadecimal digits per byte, upper or lower case.
[[nodiscard]] std::string QvHexEncode(std::string_view Bytes, bool UpperCase = true);
/// The bytes of hexadecimal text (either case). Raises EConvertError for an odd number
/// of digits or a character that is not a hexadecimal digit.
[[nodiscard]] RawByteString QvHexDecode(std::string_view Text);

/// Percent encoding of the text's UTF-8 bytes: letters, digits and "-._~" stay, every
/// other byte becomes "%XX" (upper-case hex); a space becomes "+" when SpaceAsPlus.
[[nodiscard]] std::string QvURLEncode(std::string_view Text, bool SpaceAsPlus = false);
/// Decodes "%XX" sequences to bytes (and "+" to a space when PlusAsSpace) and reads the
/// bytes as UTF-8, invalid sequences becoming U+FFFD. A "%" not followed by two
/// hexadecimal digits is kept literally.
[[nodiscard]] std::string QvURLDecode(std::string_view Text, bool PlusAsSpace = true);

/// The form encoding of an HTTP text such as a status description: letters, digits and
/// "*-._@" stay, a space becomes "+", every other byte "%XX" (upper-case hex), so the
/// result holds no control character, CR or LF.
[[nodiscard]] std::string HTTPEncode(std::string_view AText);

/// The URL and base64 encodings under one name, for callers that reach them as a class.
struct TQvNetEncoding {
  [[nodiscard]] static std::string URLEncode(std::string_view AText, bool ASpaceAsPlus = false) {
    return QvURLEncode(AText, ASpaceAsPlus);
  }
  [[nodiscard]] static std::string URLDecode(std::string_view AText, bool APlusAsSpace = true) {
    return QvURLDecode(AText, APlusAsSpace);
  }
  [[nodiscard]] static std::string Base64Encode(std::string_view ABytes, int ALineLength = 0) {
    return QvBase64Encode(ABytes, ALineLength);
  }
  [[nodiscard]] static RawByteString Base64Decode(std::string_view AText) { return QvBase64Decode(AText); }
};

}  // namespace qv
