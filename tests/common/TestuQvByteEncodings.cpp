/*
 * Checks Base64, hexadecimal and URL encoding against fixed vectors and against the matching
 * decoders. The Base64 and hexadecimal round trips use all 256 byte values, so NUL and bytes above
 * 7F are covered too. These two decoders reject bad input with an EConvertError whose exact
 * message is compared, with the offset when a single character is to blame. URL decoding is
 * lenient instead: broken sequences stay as they are, and bytes that are not UTF-8 become a
 * replacement character.
 */
#include "Components/common/uQvByteEncodings.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;

namespace {

using namespace std::string_literals;

// RFC 4648, section 10.
const std::pair<const char*, const char*> Rfc4648Base64[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};
const std::pair<const char*, const char*> Rfc4648Base16[] = {
    {"", ""},           {"f", "66"},           {"fo", "666F"},         {"foo", "666F6F"},
    {"foob", "666F6F62"}, {"fooba", "666F6F6261"}, {"foobar", "666F6F626172"},
};

std::string AllBytes() {
  std::string S;
  for (int I = 0; I < 256; ++I) S += static_cast<char>(I);
  return S;
}

TEST(QvBase64, Rfc4648Vectors) {
  for (const auto& [Plain, Encoded] : Rfc4648Base64) {
    SCOPED_TRACE(Plain);
    EXPECT_EQ(QvBase64Encode(Plain), Encoded);
    EXPECT_EQ(QvBase64Decode(Encoded).str(), Plain);
  }
  const std::string Bytes = AllBytes();
  EXPECT_EQ(QvBase64Decode(QvBase64Encode(Bytes)).str(), Bytes);
}

TEST(QvBase64, LineBreaksAndWhiteSpace) {
  const std::string Bytes(60, '\xAB');  // 80 characters of base64
  const std::string Wrapped = QvBase64Encode(Bytes, 76);
  // 60 bytes give 80 characters: 76, then CR LF, then the last 4, which makes 82.
  ASSERT_EQ(Wrapped.size(), 82u);
  EXPECT_EQ(Wrapped.substr(76, 2), "\r\n");
  EXPECT_EQ(Wrapped.find('\n', 78), std::string::npos);  // no break at the end
  EXPECT_EQ(QvBase64Encode(std::string(57, 'x'), 76).find('\r'), std::string::npos);  // exactly one line
  EXPECT_EQ(QvBase64Decode(Wrapped).str(), Bytes);
  // White space is skipped even inside a group of four, and also between the two padding signs.
  EXPECT_EQ(QvBase64Decode(" Zm9v\r\n\tYm Fy\n").str(), "foobar");
  EXPECT_EQ(QvBase64Decode("Zg =\n=").str(), "f");
}

TEST(QvBase64, RejectsMalformedInput) {
  // Offsets count from 0. Padding needs two characters before it in its group and ends the data,
  // so Z=== fails at 1 and Zg==Zg== at 4. Text that merely stops inside a group has no bad
  // character and reports its length instead.
  const std::pair<const char*, const char*> Cases[] = {
      {"Zm9v!", "Invalid character in Base64 data at offset 4"},
      {"Zm-v", "Invalid character in Base64 data at offset 2"},
      {"Zg=a", "Invalid character in Base64 data at offset 3"},
      {"Zg==Zg==", "Invalid character in Base64 data at offset 4"},
      {"Z===", "Invalid character in Base64 data at offset 1"},
      {"=Zg=", "Invalid character in Base64 data at offset 0"},
      {"Zm9vYg", "Invalid Base64 data length"},
      {"Zm9", "Invalid Base64 data length"},
      {"Zg=", "Invalid Base64 data length"},
      {"Z", "Invalid Base64 data length"},
  };
  for (const auto& [Text, Message] : Cases) {
    SCOPED_TRACE(Text);
    try {
      (void)QvBase64Decode(Text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), Message);
    }
  }
}

TEST(QvHex, VectorsAndErrors) {
  for (const auto& [Plain, Encoded] : Rfc4648Base16) {
    SCOPED_TRACE(Plain);
    EXPECT_EQ(QvHexEncode(Plain), Encoded);
    EXPECT_EQ(QvHexDecode(Encoded).str(), Plain);
  }
  // The s suffix keeps the length; without it the leading NUL would make an empty string.
  EXPECT_EQ(QvHexEncode("\x00\xff\x7f"s, false), "00ff7f");
  EXPECT_EQ(QvHexDecode("00fF7f").str(), "\x00\xff\x7f"s);
  const std::string Bytes = AllBytes();
  EXPECT_EQ(QvHexDecode(QvHexEncode(Bytes)).str(), Bytes);
  // The text 66 6 has an even length and passes the digit count, so the blank itself is reported:
  // unlike Base64, white space is not skipped.
  const std::pair<const char*, const char*> Bad[] = {
      {"666", "Odd number of hexadecimal digits"},
      {"6G", "Invalid hexadecimal digit \"G\" at offset 1"},
      {"66 6", "Invalid hexadecimal digit \" \" at offset 2"},
  };
  for (const auto& [Text, Message] : Bad) {
    SCOPED_TRACE(Text);
    try {
      (void)QvHexDecode(Text);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), Message);
    }
  }
}

TEST(QvURL, Encode) {
  EXPECT_EQ(QvURLEncode("a b&c=d/\xC3\xA9~-._!*'()"), "a%20b%26c%3Dd%2F%C3%A9~-._%21%2A%27%28%29");
  // With the flag a space becomes +, so a real + has to become %2B or decoding could not tell them
  // apart.
  EXPECT_EQ(QvURLEncode("a b+c", true), "a+b%2Bc");
  EXPECT_EQ(QvURLEncode("100%"), "100%25");
  EXPECT_EQ(QvURLDecode(QvURLEncode("x y+z%\xE2\x82\xAC", true)), "x y+z%\xE2\x82\xAC");
}

// Status descriptions: nothing that could end a header line survives.
TEST(QvURL, HTTPEncode) {
  // Unlike QvURLEncode, this function keeps * and escapes ~, and it turns a space into + without a
  // flag.
  EXPECT_EQ(HTTPEncode("Bad syntax! a*b-c.d_e@f"), "Bad+syntax%21+a*b-c.d_e@f");
  EXPECT_EQ(HTTPEncode("x\r\nSet-Cookie: y\x01"), "x%0D%0ASet-Cookie%3A+y%01");
  EXPECT_EQ(HTTPEncode("\xC3\xA9~"), "%C3%A9%7E");
}

TEST(QvURL, Decode) {
  const std::string R = "\xEF\xBF\xBD";
  // In %%41 the first percent sign starts no valid sequence and stays, then %41 gives A. FF and a
  // lone C3 are not UTF-8, so each becomes U+FFFD, the three bytes in R. The expected value is a
  // std::string because %00 yields a real NUL.
  const std::tuple<const char*, bool, std::string> Cases[] = {
      {"a+b%20c", true, "a b c"},
      {"a+b", false, "a+b"},
      {"%C3%A9t%c3%a9", true, "\xC3\xA9t\xC3\xA9"},
      {"100%", true, "100%"},          // malformed sequences stay literal
      {"%zz%4", true, "%zz%4"},
      {"%%41", true, "%A"},
      {"%FF", true, R},                // not UTF-8
      {"%C3", true, R},
      {"%00", true, "\0"s},
  };
  for (const auto& [Text, Plus, Expected] : Cases) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(QvURLDecode(Text, Plus), Expected);
  }
}

}  // namespace
