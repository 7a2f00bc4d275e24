/*
 * Turns a byte range into digest text in two steps: Digest runs OpenSSL in one call and returns
 * the raw bytes, then Encode or QvHexEncode writes them as text.
 */
#include "Components/common/uQvHash.h"

#include "Components/common/uQvByteEncodings.h"

#include <openssl/evp.h>

namespace qv {

namespace {

std::string Digest(const EVP_MD* AMD, const void* ABuffer, std::size_t ASize) {
  unsigned char Md[EVP_MAX_MD_SIZE];
  unsigned int N = 0;
  if (EVP_Digest(ABuffer, ASize, Md, &N, AMD, nullptr) != 1) throw Exception("The digest could not be computed");
  // The length is given because a digest may contain zero bytes; N is 20 for SHA-1 and 16 for MD5.
  return std::string(reinterpret_cast<const char*>(Md), N);
}

// A value other than hencHex falls through to base64.
std::string Encode(const std::string& ADigest, int AEncoding) {
  if (AEncoding == hencHex) return QvHexEncode(ADigest, false);
  return QvBase64Encode(ADigest);
}

}  // namespace

std::string QvHashBuffer(const void* ABuffer, std::size_t ASize, int AEncoding) {
  return Encode(Digest(EVP_sha1(), ABuffer, ASize), AEncoding);
}

std::string QvHashString(std::string_view AText, int AEncoding) {
  return QvHashBuffer(AText.data(), AText.size(), AEncoding);
}

std::string QvHashStringA(const RawByteString& ABytes, int AEncoding) {
  return QvHashBuffer(ABytes.data(), ABytes.size(), AEncoding);
}

std::string MD5Hash(std::string_view AText) {
  return QvHexEncode(Digest(EVP_md5(), AText.data(), AText.size()), false);
}

}  // namespace qv
