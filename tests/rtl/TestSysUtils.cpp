/*
 * Checks text formatting, number and boolean conversion, string helpers, path helpers and system
 * error reporting by comparing calls with literal expected results. Larger groups run through
 * local tables of cases, where a trace of the input text identifies the row that failed. Failed
 * conversions are checked through a helper that turns the raised EConvertError into its message,
 * so error wording is part of what is pinned down. The tests share no state and can run in any
 * order, but the file test needs a writable /tmp and the environment test changes the process
 * environment.
 */
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/AsciiText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <unistd.h>

using namespace qv;

namespace {

// Returns the message of the EConvertError that Call raises. If nothing is raised, the marker text
// comes back and fails the caller's comparison; another exception type passes through and fails
// the test itself.
template <class F>
std::string ConvertErrorOf(F&& Call) {
  try {
    Call();
  } catch (const EConvertError& E) {
    return E.Message();
  }
  return "<no error>";
}

}  // namespace

// Each trim takes its own set of bytes off both ends and nothing past the first byte
// outside it.
TEST(AsciiText, EachTrimTakesItsOwnSet) {
  using namespace std::string_view_literals;
  // The sv suffix makes a string_view directly from the literal. The blank after \x01 ends the hex
  // escape, and the inner blanks around x show that a trim stops at the first byte outside its
  // set.
  constexpr std::string_view S = " \t\r\n\v\f\x01 x \x01\f\v\n\r\t "sv;
  EXPECT_EQ(TrimView(S), "x");
  EXPECT_EQ(TrimBlanks(S), "\r\n\v\f\x01 x \x01\f\v\n\r"sv);
  EXPECT_EQ(TrimBlanksAndLineBreaks(S), "\v\f\x01 x \x01\f\v"sv);
  EXPECT_EQ(TrimAsciiSpace(S), "\x01 x \x01"sv);
  // Text made up wholly of trimmed bytes gives an empty view.
  EXPECT_EQ(TrimAsciiSpace(" \t "), "");
}

TEST(SysUtilsFormat, Forms) {
  // The int type matters: %u and %x read -1 at the width of its type, giving 4294967295 here but
  // 18446744073709551615 for Int64(-1).
  const int Minus1 = -1;
  // Precision on %d is a minimum digit count that leaves out the sign, so -42 with .4 becomes
  // -0042, five characters.
  EXPECT_EQ(Format("%d|%5d|%-5d|%.4d|%.4d", 42, 42, 42, 42, -42), "42|   42|42   |0042|-0042");
  EXPECT_EQ(Format("%u %u %u", 7u, Minus1, Int64(-1)), "7 4294967295 18446744073709551615");
  EXPECT_EQ(Format("%x %X %.4x %x", 255, 255, 10, Minus1), "FF FF 000A FFFFFFFF");
  // For text, width pads and precision cuts: %.2s keeps only "ab".
  EXPECT_EQ(Format("%s|%6s|%-6s|%.2s", "abc", std::string("abc"), "abc", "abc"), "abc|   abc|abc   |ab");
  EXPECT_EQ(Format("%s %s", U'\u00E9', 'x'), "\xC3\xA9 x");
  EXPECT_EQ(Format("[%3s]", "\xC3\xA9"), "[  \xC3\xA9]");  // width counts code points
  // The default is two decimals. 2.5 and 0.125 are exact ties and go away from zero, while 1.005
  // is stored just below its tie and so gives 1.00.
  EXPECT_EQ(Format("%f %.0f %.3f %f", 1.005, 2.5, -0.0005, 0.125), "1.00 3 -0.001 0.13");
  // Precision on %e counts significant digits, including the one before the point: three digits of
  // -1234.5 are 1.23. The exponent has at least three digits.
  EXPECT_EQ(Format("%e %.3e %e", 1000.0, -1234.5, 0.0), "1.00000000000000E+003 -1.23E+003 0.00000000000000E+000");
  // With %g, precision also limits the integer part: 1234 has four digits, more than the three
  // allowed, so it switches to 1.23E3. At the default 15 digits the binary noise in 0.1 + 0.2
  // disappears.
  EXPECT_EQ(Format("%g %g %.3g %g", 0.1 + 0.2, 1e20, 1234.0, 1e-5), "0.3 1E20 1.23E3 0.00001");
  // Grouping has to follow rounding: 999.5 carries to 1000 and only then needs a comma.
  EXPECT_EQ(Format("%n %.0n %n", 1234567.891, 999.5, -1000.0), "1,234,567.89 1,000 -1,000.00");
  EXPECT_EQ(Format("%m %m", Currency(1234.5), 2.0), "1,234.50 2.00");
  // INT64_MAX scaled by 10000 is 922337203685477.5807, which has more significant bits than a
  // double can hold.
  const Currency Big = Currency::FromScaled(INT64_MAX);  // every digit kept, no detour through double
  EXPECT_EQ(Format("%m|%.4f|%g", Big, Big, Currency(-1.5)), "922,337,203,685,477.58|922337203685477.5807|-1.5");
  EXPECT_EQ(Format("%.1f %.1f %f", 0.05, 0.96, 1e18), "0.1 1.0 1E18");  // carries; integer part too long
  EXPECT_EQ(Format("%p", reinterpret_cast<const void*>(0x1234)), "0000000000001234");
  EXPECT_EQ(Format("100%% %s", "done"), "100% done");
  EXPECT_EQ(Format("no args"), "no args");
}

TEST(SysUtilsFormat, IndexAndStar) {
  // An explicit index also moves the position for the next plain specifier: after %0:s the last %s
  // takes argument 1, "b". The unused "c" is not an error.
  EXPECT_EQ(Format("%1:s %0:s %s", "a", "b", "c"), "b a b");
  // A star takes its number from the argument list before the value itself, so 4 is the width and
  // 7 the value in the first pair.
  EXPECT_EQ(Format("%*d|%-*d|%.*f", 4, 7, 3, 7, 1, 2.25), "   7|7  |2.3");
  // A negative star width means left alignment, as if the minus flag had been written.
  EXPECT_EQ(Format("%*d", -3, 5), "5  ");
}

TEST(SysUtilsFormat, BadArgumentsRaise) {
  // The message quotes the format string, and is the same for a wrong type and for a missing
  // argument.
  const std::string Expected = "Format '%d' invalid or incompatible with argument";
  EXPECT_EQ(ConvertErrorOf([] { (void)Format("%d", "text"); }), Expected);
  EXPECT_EQ(ConvertErrorOf([] { (void)Format("%d"); }), Expected);
  EXPECT_EQ(ConvertErrorOf([] { (void)Format("%d", 1.5); }), Expected);
  // The one argument is a bool, which none of these accept. The list also covers an unknown
  // letter, specifiers cut off before their letter, and a star width.
  const char* Bad[] = {"%s", "%f", "%x", "%k", "%", "%5", "%*d"};
  for (const char* F : Bad) {
    SCOPED_TRACE(F);
    EXPECT_EQ(ConvertErrorOf([&] { (void)Format(F, true); }),
              std::string("Format '") + F + "' invalid or incompatible with argument");
  }
  // Indexes count from zero, so 2 lies beyond the single argument.
  EXPECT_EQ(ConvertErrorOf([] { (void)Format("%2:s", "a"); }),
            "Format '%2:s' invalid or incompatible with argument");
}

TEST(SysUtilsFormat, RaiseFmt) {
  try {
    RaiseFmt<EConvertError>("bad %s at %d", "x", 3);
    // Reached only if RaiseFmt returns instead of throwing.
    ADD_FAILURE();
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "bad x at 3");
  }
}

TEST(SysUtilsIntegers, ToText) {
  EXPECT_EQ(IntToStr(-5), "-5");
  // The minimum has no positive counterpart in Int64, so simply negating it before conversion
  // would overflow.
  EXPECT_EQ(IntToStr(std::numeric_limits<Int64>::min()), "-9223372036854775808");
  EXPECT_EQ(IntToStr(std::numeric_limits<UInt64>::max()), "18446744073709551615");
  EXPECT_EQ(UIntToStr(42), "42");
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  // The digit count is a minimum, never a cut: a 32-bit -1 keeps its eight digits, and the Int64
  // below keeps sixteen.
  EXPECT_EQ(IntToHex(-1, 2), "FFFFFFFF");
  EXPECT_EQ(IntToHex(Int64(-1), 2), "FFFFFFFFFFFFFFFF");
  EXPECT_EQ(IntToHex(static_cast<Byte>(0xAB), 1), "AB");
}

TEST(SysUtilsIntegers, Parse) {
  // One text has separate expectations for 32 and 64 bits, because a value such as 2147483648 fits
  // only the wider type.
  struct TCase { const char* Text; bool Ok32; Int64 V32; bool Ok64; Int64 V64; };
  // Decimal input is checked against the signed range, whereas hex input may use all bits:
  // $FFFFFFFF is -1 in 32 bits but 4294967295 in 64. Leading blanks are accepted, but a leading
  // tab or a trailing blank is not.
  const TCase Cases[] = {
      {"0", true, 0, true, 0},
      {"  +12", true, 12, true, 12},
      {"-2147483648", true, INT32_MIN, true, INT32_MIN},
      {"2147483647", true, INT32_MAX, true, INT32_MAX},
      {"2147483648", false, 0, true, 2147483648LL},
      {"-2147483649", false, 0, true, -2147483649LL},
      {"9223372036854775807", false, 0, true, INT64_MAX},
      {"-9223372036854775808", false, 0, true, INT64_MIN},
      {"9223372036854775808", false, 0, false, 0},
      {"99999999999999999999999", false, 0, false, 0},
      {"$FF", true, 255, true, 255},
      {"0x1F", true, 31, true, 31},
      {"0X1f", true, 31, true, 31},
      {"x10", true, 16, true, 16},
      {"-$10", true, -16, true, -16},
      {"$FFFFFFFF", true, -1, true, 0xFFFFFFFFLL},      // hex fills the width
      {"$100000000", false, 0, true, 0x100000000LL},
      {"$FFFFFFFFFFFFFFFF", false, 0, true, -1},
      {"12 ", false, 0, false, 0},                      // trailing blank
      {"", false, 0, false, 0},
      {"-", false, 0, false, 0},
      {"$", false, 0, false, 0},
      {"1.0", false, 0, false, 0},
      {"1e3", false, 0, false, 0},
      {"--1", false, 0, false, 0},
      {"\t1", false, 0, false, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Integer I = 77;
    EXPECT_EQ(TryStrToInt(C.Text, I), C.Ok32);
    // The output is compared only on success, so these tests promise nothing about its content
    // after a failed parse.
    if (C.Ok32) { EXPECT_EQ(I, C.V32); }
    Int64 L = 77;
    EXPECT_EQ(TryStrToInt64(C.Text, L), C.Ok64);
    if (C.Ok64) { EXPECT_EQ(L, C.V64); }
    // 77 appears in no row as a valid value, so getting it back shows that the default was used.
    EXPECT_EQ(StrToIntDef(C.Text, 77), C.Ok32 ? C.V32 : 77);
    EXPECT_EQ(StrToInt64Def(C.Text, 77), C.Ok64 ? C.V64 : 77);
  }
  EXPECT_EQ(ConvertErrorOf([] { (void)StrToInt("2147483648"); }), "'2147483648' is not a valid integer value");
  EXPECT_EQ(ConvertErrorOf([] { (void)StrToInt64("abc"); }), "'abc' is not a valid integer value");
}

TEST(SysUtilsIntegers, ParseUnsigned) {
  EXPECT_EQ(StrToUInt64("18446744073709551615"), std::numeric_limits<UInt64>::max());
  EXPECT_EQ(StrToUInt64("$FFFFFFFFFFFFFFFF"), std::numeric_limits<UInt64>::max());
  // A minus sign is tolerated on zero only; -1 is refused and does not wrap round to the maximum.
  EXPECT_EQ(StrToUInt64("-0"), 0u);
  // One more than the 64-bit maximum must count as a failure and give the default, not wrap to 0.
  EXPECT_EQ(StrToUInt64Def("18446744073709551616", 5), 5u);
  EXPECT_EQ(StrToUInt64Def("-1", 5), 5u);
  EXPECT_EQ(ConvertErrorOf([] { (void)StrToUInt64("-1"); }), "'-1' is not a valid integer value");
}

TEST(SysUtilsFloats, FloatToStr) {
  struct TCase { double V; const char* Text; };
  // Values are rounded to 15 significant digits before the layout is chosen. 100000000000000 has
  // 15 integer digits and stays plain, while 1e15 has 16 and becomes 1E15. On the small side
  // 0.00001 is still plain and 0.000001 is not.
  const TCase Cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {0.5, "0.5"},
      {0.1, "0.1"},
      {0.1 + 0.2, "0.3"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {-1.5, "-1.5"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {1.5e-7, "1.5E-7"},
      {100000000000000, "100000000000000"},
      {999999999999999, "999999999999999"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {123456789012345678.0, "1.23456789012346E17"},
      {9999999999999999.0, "1E16"},                     // rounding carries into the exponent
      {123.456, "123.456"},
      {45132753296949.25, "45132753296949.3"},         // exact tie rounds away from zero
      {std::numeric_limits<double>::max(), "1.79769313486232E308"},
      {5e-324, "4.94065645841247E-324"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(FloatToStr(C.V), C.Text);
  }
}

TEST(SysUtilsFloats, FloatToStrF) {
  EXPECT_EQ(FloatToStrF(1234.5678, ffFixed, 15, 2), "1234.57");
  EXPECT_EQ(FloatToStrF(1234.5678, ffNumber, 15, 1), "1,234.6");
  // The sign is dropped when rounding leaves only zeros, unlike FloatToStr, which keeps the minus
  // of a negative zero.
  EXPECT_EQ(FloatToStrF(-0.004, ffFixed, 15, 2), "0.00");
  // In exponent form the third argument counts significant digits and the fourth is the minimum
  // number of exponent digits, so 3 is written as +03.
  EXPECT_EQ(FloatToStrF(1234.5678, ffExponent, 4, 2), "1.235E+03");
  EXPECT_EQ(FloatToStrF(0.00012, ffExponent, 3, 0), "1.20E-4");
  // General form pads the exponent in the same way but writes no plus sign.
  EXPECT_EQ(FloatToStrF(1e20, ffGeneral, 15, 3), "1E020");
  EXPECT_EQ(FloatToStrF(12345.0, ffGeneral, 3, 0), "1.23E4");
  EXPECT_EQ(FloatToStrF(1e20, ffFixed, 15, 2), "1E20");  // too many integer digits
}

TEST(SysUtilsFloats, StrToFloat) {
  struct TCase { const char* Text; bool Ok; double V; };
  // Overflow and underflow differ: 1e400 is an error, but 1e-400 quietly becomes 0. Blanks are
  // allowed at both ends, unlike in the integer parsers. Commas, hex and the long word "infinity"
  // are refused.
  const TCase Cases[] = {
      {"1.5", true, 1.5},
      {"  -1.5e3  ", true, -1500},
      {"+.5", true, 0.5},
      {"5.", true, 5},
      {"1E-5", true, 1e-5},
      {"1e+2", true, 100},
      {"0.1", true, 0.1},
      {"1e400", false, 0},
      {"1e-400", true, 0},
      {"000000000000000000000000000123", true, 123},
      {"0.000000000000000000000000001e27", true, 1},
      {"inf", true, std::numeric_limits<double>::infinity()},
      {"-INF", true, -std::numeric_limits<double>::infinity()},
      {"1,5", false, 0},
      {"1,000.5", false, 0},
      {"", false, 0},
      {".", false, 0},
      {"1e", false, 0},
      {"e5", false, 0},
      {"0x10", false, 0},
      {"infinity", false, 0},
      {"1.5x", false, 0},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    double V = -7;
    EXPECT_EQ(TryStrToFloat(C.Text, V), C.Ok);
    // Exact equality is intended: the parsed double must be the very value the compiler gives the
    // literal, with no tolerance.
    if (C.Ok) { EXPECT_EQ(V, C.V); }
    EXPECT_EQ(StrToFloatDef(C.Text, -7), C.Ok ? C.V : -7);
  }
  // NaN is unequal to itself, so it cannot be a table row; likewise -0 equals 0, so only its sign
  // bit can show the difference.
  EXPECT_TRUE(std::isnan(StrToFloat("nan")));
  EXPECT_TRUE(std::signbit(StrToFloat("-0")));
  EXPECT_EQ(ConvertErrorOf([] { (void)StrToFloat("1,5"); }), "'1,5' is not a valid floating point value");
  // Every FloatToStr text reads back as the 15-digit value.
  for (double V : {0.1, 1e20, 1.5e-7, 123456789012345678.0, -2.5})
    EXPECT_EQ(StrToFloat(FloatToStr(V)), StrToFloat(FloatToStrF(V, ffExponent, 15, 0)));
}

TEST(SysUtilsFloats, Currency) {
  struct TCase { const char* Text; bool Ok; Int64 Scaled; const char* Back; };
  // Scaled is the amount times 10000: 1.23456789 becomes 12345.6789 and rounds to 12346. The
  // limits are those of Int64, so the negative side reaches one unit further.
  const TCase Cases[] = {
      {"1.5", true, 15000, "1.5"},
      {" -0.0001 ", true, -1, "-0.0001"},
      {"0.00005", true, 1, "0.0001"},       // half away from zero
      {"-0.00005", true, -1, "-0.0001"},
      {"0.00004", true, 0, "0"},
      {"100", true, 1000000, "100"},
      {"1.23456789", true, 12346, "1.2346"},
      {"1e2", true, 1000000, "100"},
      {"922337203685477.5807", true, INT64_MAX, "922337203685477.5807"},
      {"-922337203685477.5808", true, INT64_MIN, "-922337203685477.5808"},
      {"922337203685477.5808", false, 0, nullptr},
      {"1e20", false, 0, nullptr},
      {"INF", false, 0, nullptr},
      {"abc", false, 0, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Currency V;
    EXPECT_EQ(TryStrToCurr(C.Text, V), C.Ok);
    // Refused rows have a null Back, which must not reach the text comparison below.
    if (!C.Ok) continue;
    EXPECT_EQ(V.Scaled, C.Scaled);
    EXPECT_EQ(CurrToStr(V), C.Back);
  }
  EXPECT_EQ(ConvertErrorOf([] { (void)StrToCurr("x"); }), "'x' is not a valid floating point value");
}

TEST(SysUtilsBooleans, TextForms) {
  EXPECT_EQ(BoolToStr(true), "-1");
  EXPECT_EQ(BoolToStr(false), "0");
  EXPECT_EQ(BoolToStr(true, true), "True");
  EXPECT_EQ(BoolToStr(false, true), "False");
  struct TCase { const char* Text; bool Ok; bool V; };
  // Words match without regard to case; other text is tried as a number, where nonzero means true,
  // so "2" is true and "0.0" false. A blank before a word is not skipped.
  const TCase Cases[] = {
      {"True", true, true}, {"tRUE", true, true}, {"FALSE", true, false}, {"-1", true, true},
      {"0", true, false},   {"2", true, true},    {"0.0", true, false},   {"yes", false, false},
      {"", false, false},   {" true", false, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Starting from the opposite value means an accepted row passes only if the call really writes
    // its result.
    bool B = !C.V;
    EXPECT_EQ(TryStrToBool(C.Text, B), C.Ok);
    if (C.Ok) { EXPECT_EQ(B, C.V); }
  }
  EXPECT_TRUE(StrToBoolDef("maybe", true));
  EXPECT_EQ(ConvertErrorOf([] { (void)StrToBool("yes"); }), "'yes' is not a valid boolean value");
}

TEST(SysUtilsStrings, CompareAndCase) {
  EXPECT_EQ(CompareText("abc", "ABD"), -1);
  EXPECT_EQ(CompareText("abc", "ABC"), 0);
  EXPECT_EQ(CompareText("ab", "A"), 1);
  EXPECT_EQ(CompareText("_", "a"), 1);  // letters fold to upper case, below "_"
  EXPECT_TRUE(SameText("Hello", "hELLO"));
  EXPECT_FALSE(SameText("\xC3\xA9", "\xC3\x89"));  // ASCII only
  EXPECT_TRUE(AnsiSameText("\xC3\xA9T\xC3\xA9", "\xC3\x89t\xC3\x89"));
  // Case folding can change the length: the sharp s matches SS. The literal is split because the
  // following e would otherwise be read as part of the hex escape.
  EXPECT_TRUE(AnsiSameText("stra\xC3\x9F" "e", "STRASSE"));
  EXPECT_LT(AnsiCompareText("\xC3\xA9", "\xC3\x89z"), 0);
  // Plain byte order puts capitals first: B is 0x42 and a is 0x61.
  EXPECT_LT(CompareStr("B", "a"), 0);
  EXPECT_EQ(UpperCase("ab\xC3\xA9"), "AB\xC3\xA9");
  EXPECT_EQ(AnsiUpperCase("ab\xC3\xA9"), "AB\xC3\x89");
  EXPECT_EQ(LowerCase("AB\xC3\x89"), "ab\xC3\x89");
  EXPECT_EQ(AnsiLowerCase("AB\xC3\x89"), "ab\xC3\xA9");
}

TEST(SysUtilsStrings, TrimReplaceQuote) {
  EXPECT_EQ(Trim(" \t\r\n x y \x01"), "x y");
  EXPECT_EQ(TrimLeft("  x "), "x ");
  EXPECT_EQ(TrimRight("  x "), "  x");
  EXPECT_EQ(Trim("   "), "");
  // Without flags only the first exact match is replaced, so the capital X is passed over;
  // ignoring case below makes it the first match.
  EXPECT_EQ(StringReplace("aXbxc", "x", "-"), "aXb-c");
  EXPECT_EQ(StringReplace("aXbxc", "x", "-", {rfIgnoreCase}), "a-bxc");
  EXPECT_EQ(StringReplace("aXbxc", "x", "--", {rfReplaceAll, rfIgnoreCase}), "a--b--c");
  EXPECT_EQ(StringReplace("aaa", "aa", "a", {rfReplaceAll}), "aa");  // no rescans
  // An empty pattern matches nothing, so the text comes back unchanged even with rfReplaceAll.
  EXPECT_EQ(StringReplace("abc", "", "x", {rfReplaceAll}), "abc");
  EXPECT_EQ(QuotedStr("it's"), "'it''s'");
  EXPECT_EQ(AnsiQuotedStr("a\"b", '"'), "\"a\"\"b\"");
  struct TCase { const char* In; const char* Out; };
  // Text without an opening quote is returned as it is, anything after the closing quote is
  // dropped, and a missing closing quote is tolerated.
  const TCase Dequote[] = {
      {"'it''s'", "it's"}, {"abc", "abc"}, {"'ab'cd", "ab"}, {"'abc", "abc"}, {"''", ""}, {"", ""},
  };
  for (const auto& C : Dequote) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(AnsiDequotedStr(C.In, '\''), C.Out);
  }
  EXPECT_EQ(StringOfChar(U'\u00E9', 3), "\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST(SysUtilsStrings, SearchAndSplit) {
  // The part to look for comes first and the text to search second, here and in the calls below.
  EXPECT_TRUE(StartsText("AB", "abc"));
  EXPECT_FALSE(StartsStr("AB", "abc"));
  EXPECT_TRUE(EndsText("BC", "abc"));
  EXPECT_TRUE(EndsStr("bc", "abc"));
  EXPECT_FALSE(EndsStr("abcd", "bcd"));
  EXPECT_TRUE(ContainsText("Hello World", "o w"));
  EXPECT_TRUE(ContainsStr("Hello", "ell"));
  EXPECT_EQ(Pos("b", "abcb"), 1u);
  // Positions and the start offset count from zero; a start beyond the end finds nothing and does
  // not raise.
  EXPECT_EQ(Pos("b", "abcb", 2), 3u);
  EXPECT_EQ(Pos("b", "abcb", 9), std::string::npos);
  // Unlike std::string::find, an empty search text is reported as not found.
  EXPECT_EQ(Pos("", "abc"), std::string::npos);
  // The first argument is a set of characters, not a sequence: the dot at 3 wins over the slash at
  // 1.
  EXPECT_EQ(LastDelimiter("./", "a/b.c"), 3u);
  EXPECT_EQ(LastDelimiter(",", "abc"), std::string::npos);
  // Separators are single characters from the set. Two in a row leave an empty piece between them,
  // and one at the end leaves an empty last piece.
  EXPECT_EQ(SplitString("a,b;;c", ",;"), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(SplitString("a,", ","), (std::vector<std::string>{"a", ""}));
  struct TIdent { const char* S; bool Plain; bool Dotted; };
  const TIdent Idents[] = {
      {"_a1", true, true}, {"1a", false, false}, {"a.b", false, true}, {"a..b", false, false},
      {".a", false, false}, {"a.", false, false}, {"", false, false}, {"a-b", false, false},
  };
  for (const auto& C : Idents) {
    SCOPED_TRACE(C.S);
    EXPECT_EQ(IsValidIdent(C.S), C.Plain);
    EXPECT_EQ(IsValidIdent(C.S, true), C.Dotted);
  }
}

TEST(SysUtilsFiles, Names) {
  struct TCase { const char* In; const char* Name; const char* Path; const char* Dir; const char* Ext; };
  // The extension is sought in the last path part only, so the dot in b.c does not count for
  // /a/b.c/d. The directory loses its trailing slash except at the root, where nothing would be
  // left.
  const TCase Cases[] = {
      {"/a/b.c/d.txt", "d.txt", "/a/b.c/", "/a/b.c", ".txt"},
      {"/a/b.c/d", "d", "/a/b.c/", "/a/b.c", ""},
      {"d.tar.gz", "d.tar.gz", "", "", ".gz"},
      {"/x", "x", "/", "/", ""},
      {"a/", "", "a/", "a", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(ExtractFileName(C.In), C.Name);
    EXPECT_EQ(ExtractFilePath(C.In), C.Path);
    EXPECT_EQ(ExtractFileDir(C.In), C.Dir);
    EXPECT_EQ(ExtractFileExt(C.In), C.Ext);
  }
  EXPECT_EQ(ChangeFileExt("/a.b/c.txt", ".xml"), "/a.b/c.xml");
  EXPECT_EQ(ChangeFileExt("/a.b/c", ".xml"), "/a.b/c.xml");
  EXPECT_EQ(ChangeFileExt("c.txt", ""), "c");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a"), "/a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/a/"), "/a/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/a/"), "/a");
  // The path is resolved as text: b and .. cancel out, and the dot and the double slash vanish.
  // Going above the root stays at the root.
  EXPECT_EQ(ExpandFileName("/a/./b/../c//d"), "/a/c/d");
  EXPECT_EQ(ExpandFileName("/.."), "/");
  EXPECT_EQ(ExpandFileName("x"), IncludeTrailingPathDelimiter(GetCurrentDir()) + "x");
}

TEST(SysUtilsFiles, CreateRenameDelete) {
  // The process id keeps test processes running at the same time out of each other's directories.
  const std::string Base = "/tmp/qv_sysutils_" + std::to_string(::getpid());
  const std::string Dir = Base + "/p/q";
  // The missing parents are created too, and a trailing slash is accepted. The rest of the test
  // depends on this, hence the ASSERT.
  ASSERT_TRUE(ForceDirectories(Dir + "/"));
  EXPECT_TRUE(DirectoryExists(Dir));
  EXPECT_FALSE(FileExists(Dir));
  const std::string F = Dir + "/f.txt";
  FILE* H = std::fopen(F.c_str(), "w");
  ASSERT_NE(H, nullptr);
  std::fclose(H);
  EXPECT_TRUE(FileExists(F));
  EXPECT_TRUE(RenameFile(F, Dir + "/g.txt"));
  EXPECT_FALSE(FileExists(F));
  // This also clears the way for the cleanup at the end, since rmdir removes only empty
  // directories.
  EXPECT_TRUE(DeleteFile(Dir + "/g.txt"));
  EXPECT_FALSE(DeleteFile(Dir + "/g.txt"));
  // Read straight after the failed delete, before another system call can replace the error code.
  EXPECT_EQ(GetLastError(), ENOENT);
  EXPECT_THROW(ForceDirectories(""), EInOutError);
  ::rmdir(Dir.c_str());
  ::rmdir((Base + "/p").c_str());
  ::rmdir(Base.c_str());
}

TEST(SysUtilsOS, ErrorsAndEnvironment) {
  try {
    RaiseLastOSError(ENOENT);
    ADD_FAILURE();
  } catch (const EOSError& E) {
    // The system's own description is looked up instead of written out, because its wording
    // depends on the platform.
    EXPECT_EQ(E.Message(), "System Error.  Code: " + std::to_string(ENOENT) + ".\r\n" + SysErrorMessage(ENOENT));
  }
  EXPECT_FALSE(SysErrorMessage(ENOENT).empty());
  ::setenv("QV_SYSUTILS_TEST", "v1", 1);
  EXPECT_EQ(GetEnvironmentVariable("QV_SYSUTILS_TEST"), "v1");
  // An unset variable reads as empty text and does not raise.
  EXPECT_EQ(GetEnvironmentVariable("QV_SYSUTILS_UNSET_X"), "");
}
