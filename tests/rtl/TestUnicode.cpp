/*
 * Checks the conversions between UTF-8, UTF-16 and single code points, along with counting,
 * slicing and case mapping by code point. Invalid input does not raise: it turns into U+FFFD, and
 * the tests fix how many replacements each bad sequence yields. Expected texts are written as
 * escaped bytes, so they do not depend on the encoding of the source.
 */
#include "Platform/rtl/Unicode.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(Unicode, UTF16RoundTrip) {
  struct TCase { std::string UTF8; std::u16string UTF16; };
  const TCase Cases[] = {
      {"", u""},
      {"abc", u"abc"},
      {"\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},          // two-byte forms
      {"\xE2\x82\xAC", u"\u20AC"},                      // three bytes
      {"\xF0\x9F\x98\x80x", u"\U0001F600x"},            // non-BMP: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},              // the last code point
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.UTF8);
    EXPECT_EQ(UTF8ToUTF16(C.UTF8), C.UTF16);
    EXPECT_EQ(UTF16ToUTF8(C.UTF16), C.UTF8);
  }
}

TEST(Unicode, InvalidInputBecomesReplacementChar) {
  const std::string R = "\xEF\xBF\xBD";
  struct TCase { std::string In; std::string Sanitized; const char* Why; };
  // Each byte of a bad sequence is replaced on its own: ED A0 80 gives three replacement
  // characters and the cut-off E2 82 gives two. The literal "a\x80" "b" is split because a hex
  // escape would otherwise swallow the b.
  const TCase Cases[] = {
      {"a\x80" "b", "a" + R + "b", "lone continuation byte"},
      {"\xC0\xAF", R + R, "overlong slash"},
      {"\xED\xA0\x80", R + R + R, "encoded surrogate"},
      {"\xF4\x90\x80\x80", R + R + R + R, "above U+10FFFF"},
      {"ab\xE2\x82", "ab" + R + R, "truncated at the end"},
      {"\xFF", R, "never valid"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_FALSE(IsValidUTF8(C.In));
    EXPECT_EQ(SanitizeUTF8(C.In), C.Sanitized);
    EXPECT_TRUE(IsValidUTF8(C.Sanitized));
    // Decoding to UTF-16 and back must repair the input exactly as SanitizeUTF8 does, so both
    // paths have to agree on the replacement count.
    EXPECT_EQ(UTF16ToUTF8(UTF8ToUTF16(C.In)), C.Sanitized);
  }
  EXPECT_TRUE(IsValidUTF8("\xF0\x9F\x98\x80 \xC3\xA9"));
  // Lone surrogates in UTF-16.
  EXPECT_EQ(UTF16ToUTF8(std::u16string(1, u'\xD800') + u"a"), R + "a");
  EXPECT_EQ(UTF16ToUTF8(u"a" + std::u16string(1, u'\xDC00')), "a" + R);
  EXPECT_EQ(UTF32ToUTF8(0x110000), R);
}

TEST(Unicode, DecodeAdvancesAndStaysInBounds) {
  // A complete four-byte sequence followed by a lead byte whose continuation bytes are missing.
  const std::string S = "\xF0\x9F\x98\x80\xE2";
  const char* P = S.data();
  const char* End = P + S.size();
  EXPECT_EQ(DecodeUTF8(P, End), U'\U0001F600');
  EXPECT_EQ(P, S.data() + 4);
  EXPECT_EQ(DecodeUTF8(P, End), ReplacementChar);
  // The truncated lead byte moves P by one, so a decoding loop makes progress and stops exactly at
  // End.
  EXPECT_EQ(P, End);
}

TEST(Unicode, FirstCodePointAndAppend) {
  EXPECT_EQ(FirstCodePointUTF8(""), 0u);
  EXPECT_EQ(FirstCodePointUTF8("\xE2\x82\xAC!"), 0x20ACu);
  EXPECT_EQ(FirstCodePointUTF8("\xC0\x80"), ReplacementChar) << "overlong NUL";
  EXPECT_EQ(FirstCodePointUTF8("\xED\xA0\x80"), ReplacementChar) << "surrogate";
  std::string S;
  // The first four values need one, two, three and four bytes; the surrogate and the value above
  // U+10FFFF each append one replacement character.
  for (Char C : {Char(0x24), Char(0xA2), Char(0x20AC), Char(0x10348), Char(0xD800), Char(0x110000)}) AppendUTF8(S, C);
  EXPECT_EQ(S, "$\xC2\xA2\xE2\x82\xAC\xF0\x90\x8D\x88\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Unicode, CodePointCountsAndSlices) {
  const std::string S = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a, é, U+1F600, z
  EXPECT_EQ(UTF8Length(S), 4u);
  // A stray byte counts as one code point, in line with its single replacement.
  EXPECT_EQ(UTF8Length("a\x80"), 2u);
  EXPECT_EQ(UTF8Offset(S, 0), 0u);
  EXPECT_EQ(UTF8Offset(S, 2), 3u);
  // Offsets are in bytes: 1 for a, 2 for é and 4 for the emoji put z at 7. An index past the end
  // is clamped to the size.
  EXPECT_EQ(UTF8Offset(S, 3), 7u);
  EXPECT_EQ(UTF8Offset(S, 99), S.size());
  EXPECT_EQ(UTF8Copy(S, 1, 2), "\xC3\xA9\xF0\x9F\x98\x80");
  EXPECT_EQ(UTF8Copy(S, 3, 10), "z");
  EXPECT_EQ(UTF8Copy(S, 10, 1), "");
}

TEST(Unicode, CaseMappingAndClasses) {
  EXPECT_EQ(UnicodeUpperCase("stra\xC3\x9F" "e \xC3\xA9"), "STRASSE \xC3\x89");  // ß grows
  // Sigma at the start of a word maps to the ordinary small sigma.
  EXPECT_EQ(UnicodeLowerCase("\xC3\x89T\xC3\x89 \xCE\xA3"), "\xC3\xA9t\xC3\xA9 \xCF\x83");
  EXPECT_EQ(UnicodeUpperCase("a\x80"), "A\xEF\xBF\xBD");
  EXPECT_EQ(CharUpper(U'\u00E9'), U'\u00C9');
  EXPECT_EQ(CharLower(U'\u0416'), U'\u0436');
  EXPECT_EQ(CharUpper(U'1'), U'1');
  EXPECT_EQ(UnicodeFoldCase("\xC3\x9F"), "ss");
  EXPECT_TRUE(IsLetter(U'\u00E9'));
  EXPECT_FALSE(IsLetter(U'1'));
  EXPECT_TRUE(IsDigit(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(IsWhiteSpace(U'\u00A0'));
  EXPECT_FALSE(IsWhiteSpace(U'x'));
}
