/*
 * Checks conversion between UTF-8 and numbered code pages, the lookup of code page names, and the
 * detection of byte order marks. ConvertW goes from UTF-8 to bytes in the code page, and ConvertA
 * goes back. Tables cover exact round trips first and then input that cannot be mapped or is
 * malformed, where a replacement character is expected instead of an exception. The system code
 * page is process-wide state, so the test that changes it also restores it.
 */
#include "Components/common/uQvEncoding.h"

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/Streams.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

using namespace std::string_literals;

struct TRoundTrip {
  Cardinal CodePage;
  std::string Text;   // UTF-8
  std::string Bytes;  // in the code page
};

// Texts containing NUL bytes use the "s" suffix, since a plain literal would end at the first NUL
// when made into a string. Literals are split before a "d" because a hex escape would otherwise
// take that letter as another digit. U+1D11E is the pair D834 DD1E in UTF-16, so code page 1200
// stores it as 34 D8 1E DD and 1201 as D8 34 DD 1E.
const TRoundTrip RoundTrips[] = {
    {65001, "h\xC3\xA9llo", "h\xC3\xA9llo"},
    // "A€𝄞": the clef is a surrogate pair in UTF-16.
    {1200, "A\xE2\x82\xAC\xF0\x9D\x84\x9E", "A\0\xAC\x20\x34\xD8\x1E\xDD"s},
    {1201, "A\xE2\x82\xAC\xF0\x9D\x84\x9E", "\0A\x20\xAC\xD8\x34\xDD\x1E"s},
    {12000, "\xF0\x9D\x84\x9E", "\x1E\xD1\x01\0"s},
    {1252, "\xC3\xA9\xE2\x82\xAC", "\xE9\x80"},            // é €
    {28591, "\xC3\xA9\xC3\xBF", "\xE9\xFF"},               // é ÿ
    {28592, "\xC5\x81\xC3\xB3""d\xC5\xBA", "\xA3\xF3""d\xBC"},  // Łódź
    {1251, "\xD0\x9F\xD1\x80", "\xCF\xF0"},                // Пр
    {932, "\xE6\x97\xA5\xE6\x9C\xAC", "\x93\xFA\x96\x7B"},  // 日本
    {51932, "\xE6\x97\xA5\xE6\x9C\xAC", "\xC6\xFC\xCB\xDC"},
    {50220, "a\xE6\x97\xA5\xE6\x9C\xAC", "a\x1B$BF|K\\\x1B(B"},  // stateful: escapes around the kanji
    {20127, "abc", "abc"},
};

TEST(TQvEncoding, RoundTrips) {
  for (const TRoundTrip& C : RoundTrips) {
    SCOPED_TRACE(C.CodePage);
    EXPECT_EQ(TQvEncoding::ConvertW(C.Text, C.CodePage).str(), C.Bytes);
    EXPECT_EQ(TQvEncoding::ConvertA(C.Bytes, C.CodePage), C.Text);
    // Empty input must give empty output, with no byte order mark or escape sequence added.
    EXPECT_EQ(TQvEncoding::ConvertW("", C.CodePage).str(), "");
    EXPECT_EQ(TQvEncoding::ConvertA("", C.CodePage), "");
  }
}

struct TLossyCase {
  Cardinal CodePage;
  std::string Input;
  std::string Expected;
  const char* Why;
};

TEST(TQvEncoding, UnmappableAndInvalid) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  // Replacement works per character, not per byte: the three-byte euro sign becomes one "?" in
  // Latin-1. UTF-16 can hold U+FFFD itself, so there a bad input byte turns into FD FF.
  const TLossyCase ToBytes[] = {
      {28591, "a\xE2\x82\xAC\xC5\x82", "a??", "no euro or l-stroke in Latin-1"},
      {1252, "\xE6\x97\xA5", "?", "CJK in an 8-bit page"},
      {1252, "\xF0\x9D\x84\x9E", "?", "one '?' for a surrogate pair"},
      {20127, "\xC3\xA9", "?", "ASCII"},
      {1200, "a\xFF", "a\0\xFD\xFF"s, "invalid UTF-8 input becomes U+FFFD"},
  };
  for (const TLossyCase& C : ToBytes) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TQvEncoding::ConvertW(C.Input, C.CodePage).str(), C.Expected);
  }
  // The number of replacements matters. After ED, the byte A0 cannot continue a sequence, so ED A0
  // 80 gives three marks, while F0 9F 98 is a valid start that merely stops early and gives one.
  const TLossyCase ToText[] = {
      {65001, "\xC3(", R + "(", "truncated sequence"},
      {65001, "\xED\xA0\x80", R + R + R, "encoded surrogate"},
      {65001, "\xF0\x9F\x98", R, "truncated 4-byte sequence is one maximal subpart"},
      {1200, "a\0b"s, "a" + R, "odd trailing byte"},
      {1200, "\0\xD8" "a\0"s, R + "a", "lone high surrogate"},
      {1201, "\xDC\0"s, R, "lone low surrogate"},
      {20127, "a\x80", "a" + R, "byte outside ASCII"},
      {932, "\x93", R, "truncated double-byte character"},
  };
  for (const TLossyCase& C : ToText) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(TQvEncoding::ConvertA(C.Input, C.CodePage), C.Expected);
  }
  // An unknown code page is an error in both directions, unlike text that cannot be mapped.
  EXPECT_THROW((void)TQvEncoding::ConvertW("a", 4711), EEncodingError);
  EXPECT_THROW((void)TQvEncoding::ConvertA("a", 4711), EEncodingError);
}

TEST(TQvEncoding, CodePageZeroIsTheSystemCodePage) {
  // This expects the default, so a test that left another system code page behind would break it.
  EXPECT_EQ(QvGetSystemCodePage(), 65001u);
  EXPECT_EQ(TQvEncoding::ConvertW("\xC3\xA9", 0).str(), "\xC3\xA9");
  // From here on, 0 stands for 1252 in conversions, sizes and names alike.
  QvSetSystemCodePage(1252);
  EXPECT_EQ(TQvEncoding::ConvertW("\xC3\xA9", 0).str(), "\xE9");
  EXPECT_EQ(TQvEncoding::ConvertA("\xE9", 0), "\xC3\xA9");
  EXPECT_EQ(QvMaxCharSize(0), 1);
  EXPECT_EQ(QvCodePageName(0), "windows-1252");
  EXPECT_THROW(QvSetSystemCodePage(4711), EEncodingError);
  // The rejected call must leave the earlier setting in place.
  EXPECT_EQ(QvGetSystemCodePage(), 1252u);
  // Setting 0 brings back the default of 65001, which later tests in the process rely on.
  QvSetSystemCodePage(0);
  EXPECT_EQ(QvGetSystemCodePage(), 65001u);
}

TEST(TQvEncoding, Names) {
  // Lookup ignores case and surrounding spaces, and several aliases may lead to one number:
  // "utf-16", "UTF-16LE" and "unicode" all give 1200.
  const std::pair<const char*, Cardinal> Names[] = {
      {"utf-8", 65001},      {"UTF8", 65001},         {" Utf-8 ", 65001},     {"utf-16", 1200},
      {"UTF-16LE", 1200},    {"unicode", 1200},       {"utf-16BE", 1201},     {"unicodeFFFE", 1201},
      {"ISO-8859-1", 28591}, {"latin1", 28591},       {"iso-8859-2", 28592},  {"ISO-8859-15", 28605},
      {"windows-1252", 1252}, {"Windows-1250", 1250}, {"cp1251", 1251},       {"US-ASCII", 20127},
      {"ascii", 20127},      {"Shift_JIS", 932},      {"gb2312", 936},        {"big5", 950},
      {"euc-kr", 949},       {"KOI8-R", 20866},       {"euc-jp", 51932},      {"iso-2022-jp", 50220},
  };
  for (const auto& [Name, Cp] : Names) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(QvCodePage(Name), Cp);
  }
  for (const char* Bad : {"klingon", "", "cp4711", "utf-9"}) {
    SCOPED_TRACE(Bad);
    try {
      (void)QvCodePage(Bad);
      ADD_FAILURE() << "accepted";
    } catch (const EQvException& E) {
      EXPECT_EQ(E.Message(), "Unknown codepage name \""s + Bad + "\"");
    }
  }
  // Going back from a number gives one preferred name, so an alias does not survive the trip:
  // "latin1" gives 28591, and 28591 gives "iso-8859-1".
  const std::pair<Cardinal, const char*> Back[] = {
      {65001, "utf-8"}, {1200, "utf-16"}, {1201, "utf-16be"}, {1252, "windows-1252"},
      {28591, "iso-8859-1"}, {28592, "iso-8859-2"}, {20127, "us-ascii"}, {932, "shift_jis"},
  };
  for (const auto& [Cp, Name] : Back) {
    SCOPED_TRACE(Cp);
    EXPECT_EQ(QvCodePageName(Cp), Name);
    // Given a number instead of a name, QvCodePage returns the name.
    EXPECT_EQ(QvCodePage(Cp), Name);
    EXPECT_EQ(QvCodePage(QvCodePageName(Cp)), Cp);
  }
  EXPECT_THROW((void)QvCodePageName(4711), EEncodingError);
}

TEST(TQvEncoding, ByteOrderMarks) {
  // Each row holds the data, the expected code page and the length of the mark. Without a complete
  // mark both numbers are 0, as for EF BB, which lacks the third byte of the UTF-8 mark.
  const std::tuple<std::string, Cardinal, std::size_t> Cases[] = {
      {"\xEF\xBB\xBF<a/>", 65001, 3}, {"\xFF\xFE<\0"s, 1200, 2}, {"\xFE\xFF\0<"s, 1201, 2},
      {"<a/>", 0, 0},                 {"\xEF\xBB", 0, 0},         {"", 0, 0},
      {"\xFF", 0, 0},
  };
  for (const auto& [Data, Cp, Size] : Cases) {
    SCOPED_TRACE(Cp);
    EXPECT_EQ(QvGetCodePage(Data), Cp);
    EXPECT_EQ(QvBOMSize(reinterpret_cast<const Byte*>(Data.data()), Data.size()), Size);
    // The stream form steps over the mark only, from wherever the stream stands.
    TStringStream S("xy" + Data);
    // Starting at 2 skips the "xy" prefix. A UTF-8 mark then leaves the stream at 5, while data
    // without a mark must leave it at 2, so that the bytes looked at are not lost.
    S.SetPosition(2);
    EXPECT_EQ(QvGetCodePage(S), Cp);
    EXPECT_EQ(S.GetPosition(), static_cast<Int64>(2 + Size));
  }
}

TEST(TQvEncoding, MaxCharSize) {
  // For UTF-16 the size is that of one code unit, 2, although a surrogate pair takes 4 bytes. For
  // UTF-8 it is the longest sequence, 4.
  const std::pair<Cardinal, int> Cases[] = {{1252, 1}, {28592, 1}, {20127, 1}, {1200, 2}, {1201, 2},
                                            {65001, 4}, {932, 2}};
  for (const auto& [Cp, Size] : Cases) {
    SCOPED_TRACE(Cp);
    EXPECT_EQ(QvMaxCharSize(Cp), Size);
    EXPECT_EQ(QvIsSingleByteCodePage(Cp), Size == 1);
  }
  EXPECT_THROW((void)QvMaxCharSize(4711), EEncodingError);
}

TEST(TQvEncoding, ConvertersAreSafeAcrossThreads) {
  // The ICU converters hold state; a shared one would corrupt concurrent conversions.
  std::string Text;
  // Each round adds three characters in 6 bytes of UTF-8, which become 3 bytes in code page 1252.
  // The long text makes it likelier that the threads overlap.
  for (int I = 0; I < 2000; ++I) Text += "a\xC3\xA9\xE2\x82\xAC";
  const std::string Expected = TQvEncoding::ConvertW(Text, 1252);
  std::vector<std::thread> Threads;
  // Each thread counts in its own element, so no lock is needed.
  std::vector<int> Bad(4, 0);
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 50; ++I) {
        if (TQvEncoding::ConvertW(Text, 1252).str() != Expected) ++Bad[T];
        if (TQvEncoding::ConvertA(Expected, 1252) != Text) ++Bad[T];
      }
    });
  // Joining comes before the counts are read, and before the locals that the threads use by
  // reference go away.
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Bad, std::vector<int>(4, 0));
}

}  // namespace
