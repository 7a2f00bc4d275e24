/*
 * Checks digests against known values in Base64 and hex, and looks up data blocks registered in
 * memory as resources. The string and buffer forms of the hash must agree on the same bytes.
 * Resources are found by name and type together and are read through a stream.
 */
#include "Components/common/uQvHash.h"
#include "Components/common/uQvResources.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qv;

namespace {

TEST(QvHash, KnownDigestsInBothEncodings) {
  struct TCase { std::string Text; std::string Base64; std::string Hex; };
  const TCase Cases[] = {
      {"", "2jmj7l5rSw0yVb/vlWAYkK/YBwk=", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", "a9993e364706816aba3e25717850c26c9cd0d89d"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Without an encoding argument the result is Base64. The 20 bytes of a SHA-1 digest take 28
    // characters there and 40 in hex.
    EXPECT_EQ(QvHashString(C.Text), C.Base64);
    EXPECT_EQ(QvHashString(C.Text, hencHex), C.Hex);
    EXPECT_EQ(QvHashStringA(RawByteString(C.Text), hencHex), C.Hex);
    EXPECT_EQ(QvHashBuffer(C.Text.data(), C.Text.size(), hencBase64), C.Base64);
  }
  // Bytes above 127 are hashed as they are (a NUL included).
  EXPECT_EQ(QvHashString(std::string("\xC3\xA4\0", 3), hencHex), QvHashBuffer("\xC3\xA4\0", 3, hencHex));
  EXPECT_EQ(MD5Hash("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(MD5Hash("Mufasa:testrealm@host.com:Circle Of Life"), "939e7578ed9e3c518a452acee763bce9");
}

TEST(QvResources, RegisteredBlocksAreFoundByNameAndType) {
  static const char Data[] = "PK\x03\x04 archive";
  // The size leaves out the NUL that ends the literal. Names are matched without regard to case,
  // as the two lookups below show.
  QvRegisterResource("Site_Files", RT_RCDATA, Data, sizeof Data - 1);
  ASSERT_TRUE(QvHasResource("SITE_FILES"));
  // The right name with another type is not a match.
  EXPECT_FALSE(QvHasResource("SITE_FILES", RT_RCDATA + 1));

  // The caller owns the returned stream.
  std::unique_ptr<TStream> S(QvGetResource("site_files", RT_RCDATA));
  ASSERT_EQ(S->GetSize(), static_cast<Int64>(sizeof Data - 1));
  std::string Bytes(static_cast<std::size_t>(S->GetSize()), '\0');
  S->ReadBuffer(Bytes.data(), S->GetSize());
  EXPECT_EQ(Bytes, std::string(Data, sizeof Data - 1));

  try {
    std::unique_ptr<TStream> Missing(QvGetResource("nothing"));
    ADD_FAILURE() << "found";
  } catch (const EResNotFound& E) {
    EXPECT_EQ(E.Message(), "Resource nothing not found");
  }
}

}  // namespace
