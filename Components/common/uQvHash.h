// Digests of the common library: SHA-1 (as base64 or hexadecimal text) and MD5 (as
// hexadecimal text), on OpenSSL.
#pragma once

#include "Platform/rtl/System.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

/// How a digest is written: 0 base64 (with padding), 1 lower-case hexadecimal.
enum TQvHashEncoding { hencBase64 = 0, hencHex = 1 };

/// SHA-1 of the text's UTF-8 bytes.
[[nodiscard]] std::string QvHashString(std::string_view AText, int AEncoding = hencBase64);
/// SHA-1 of an 8-bit string's bytes as they are.
[[nodiscard]] std::string QvHashStringA(const RawByteString& ABytes, int AEncoding = hencBase64);
/// SHA-1 of ASize bytes at ABuffer.
[[nodiscard]] std::string QvHashBuffer(const void* ABuffer, std::size_t ASize, int AEncoding = hencBase64);
/// MD5 of the text's UTF-8 bytes as lower-case hexadecimal (the Digest HA1 form).
[[nodiscard]] std::string MD5Hash(std::string_view AText);

}  // namespace qv
