/*
 * Drives the regular expression class with tables of patterns, inputs and expected results,
 * covering matching, groups, replacing, splitting and limits. Subjects and patterns are UTF-8, and
 * offsets count bytes, not characters. A search that finds nothing gives an unsuccessful match
 * with empty text and index 0. Errors arrive as ERegularExpressionError: from the constructor for
 * a bad pattern, and from the matching call for a bad subject or an exhausted limit.
 */
#include "Platform/rtl/RegularExpressions.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace qv;

namespace {

struct TOptionCase {
  const char* Pattern;
  TRegExOptions Options;
  const char* Input;
  bool Success;
  const char* Value;
  std::size_t Index;
};

// The two x* rows show the effect of roNotEmpty: without it the empty match at 0 wins, with it the
// search goes on to "xx" at 2. The row before the multi-line pair needs case folding outside
// ASCII.
const TOptionCase OptionCases[] = {
    {"abc", {}, "xABCx", false, "", 0},
    {"abc", {roIgnoreCase}, "xABCx", true, "ABC", 1},
    {"\xC3\xA9t\xC3\xA9", {roIgnoreCase}, "\xC3\x89T\xC3\x89", true, "\xC3\x89T\xC3\x89", 0},
    {"^b$", {}, "a\nb\nc", false, "", 0},
    {"^b$", {roMultiLine}, "a\nb\nc", true, "b", 2},
    {"a.b", {}, "a\nb", false, "", 0},
    {"a.b", {roSingleLine}, "a\nb", true, "a\nb", 0},
    {"a b  # letters", {roIgnorePatternSpace}, "xab", true, "ab", 1},
    {"x*", {}, "abxx", true, "", 0},
    {"x*", {roNotEmpty}, "abxx", true, "xx", 2},
    {"a+b", {roCompiled}, "caab", true, "aab", 1},
    {"\xC3\xBC.", {}, "a\xC3\xBC\xE2\x82\xAC", true, "\xC3\xBC\xE2\x82\xAC", 1},  // byte offsets, . is a whole character
};

TEST(TRegEx, Options) {
  for (const TOptionCase& C : OptionCases) {
    SCOPED_TRACE(std::string(C.Pattern) + " on " + C.Input);
    TMatch M = TRegEx(C.Pattern, C.Options).Match(C.Input);
    EXPECT_EQ(M.Success(), C.Success);
    EXPECT_EQ(M.Value(), C.Value);
    EXPECT_EQ(M.Index(), C.Index);
    EXPECT_EQ(M.Length(), std::string(C.Value).size());
    EXPECT_EQ(TRegEx::IsMatch(C.Input, C.Pattern, C.Options), C.Success);
  }
}

TEST(TRegEx, Groups) {
  // Named and plain groups share one numbering, by opening parenthesis: 0 is the whole match, 1
  // year, 2 month, 3 the optional part and 4 the digits inside it, hence a count of 5.
  TRegEx R("(?<year>\\d{4})-(?<month>\\d\\d)(-(\\d\\d))?");
  TMatch M = R.Match("\xC3\xBC 2024-05!");
  ASSERT_TRUE(M.Success());
  const TGroupCollection& G = M.Groups();
  ASSERT_EQ(G.Count(), 5);
  EXPECT_EQ(G["year"].Value(), "2024");
  EXPECT_EQ(G["year"].Index(), 3u);  // "ü " is three bytes
  EXPECT_EQ(G["month"].Value(), "05");
  // The year starts at byte 3 and takes four bytes, then comes the dash: 3 + 4 + 1 = 8.
  EXPECT_EQ(G[2].Index(), 8u);
  EXPECT_TRUE(G[2].Success());
  EXPECT_FALSE(G[3].Success());  // optional group that took no part
  EXPECT_EQ(G[4].Value(), "");
  // A group that does not exist raises, unlike groups 3 and 4, which exist but took no part and
  // read as empty.
  EXPECT_THROW((void)G["day"], ERegularExpressionError);
  EXPECT_THROW((void)G[5], ERegularExpressionError);
  EXPECT_THROW((void)G[-1], ERegularExpressionError);

  // Plain parentheses do not capture under roExplicitCapture; named ones still do.
  TMatch E = TRegEx("(a)(?<n>b)", {roExplicitCapture}).Match("ab");
  ASSERT_EQ(E.Groups().Count(), 2);
  EXPECT_EQ(E.Groups()["n"].Value(), "b");
}

TEST(TRegEx, MatchesAndNextMatch) {
  // Empty matches must not repeat and must not swallow a following non-empty match.
  const std::vector<std::pair<std::string, std::size_t>> Expected = {{"", 0}, {"aaa", 1}, {"", 4}};
  TRegEx R("a*");
  TMatchCollection All = R.Matches("baaa");
  ASSERT_EQ(All.Count(), 3);
  std::size_t I = 0;
  for (const TMatch& M : All) {
    EXPECT_EQ(M.Value(), Expected[I].first);
    EXPECT_EQ(M.Index(), Expected[I].second);
    ++I;
  }
  I = 0;
  // Stepping with NextMatch must give the same sequence as Matches: empty at 0 before the b, "aaa"
  // from 1, and empty at the end, 4.
  for (TMatch M = R.Match("baaa"); M.Success(); M = M.NextMatch(), ++I) {
    ASSERT_LT(I, Expected.size());
    EXPECT_EQ(M.Value(), Expected[I].first);
    EXPECT_EQ(M.Index(), Expected[I].second);
  }
  EXPECT_EQ(I, Expected.size());

  TMatch FromStart = TRegEx("\\d+").Match("12 34 56", 3);
  EXPECT_EQ(FromStart.Value(), "34");
  EXPECT_EQ(FromStart.NextMatch().Value(), "56");
  EXPECT_FALSE(FromStart.NextMatch().NextMatch().Success());
  // A start position past the end of the subject is no error, just no match.
  EXPECT_FALSE(TRegEx("x").Match("abc", 10).Success());
  EXPECT_THROW((void)All[3], ERegularExpressionError);
}

struct TReplaceCase {
  const char* Replacement;
  const char* Expected;
};

TEST(TRegEx, ReplaceReferences) {
  // Group 1 is "bob" and group 2 is "home"; the text around the match stays. Braces end a group
  // number, so ${1}0 is group 1 followed by a plain 0. The doubled backslashes are C++ escapes:
  // "\\\\" is two characters and yields one backslash.
  const TReplaceCase Cases[] = {
      {"$2:$1", "<home:bob> x"},
      {"${host}", "<home> x"},
      {"${1}0", "<bob0> x"},
      {"\\1", "<bob> x"},
      {"$0!", "<bob@home!> x"},
      {"$$1", "<$1> x"},
      {"\\\\", "<\\> x"},
      {"$12", "<bob2> x"},      // no group 12: group 1, then "2"
      {"$9", "<$9> x"},         // unknown group stays literal
      {"${nope}", "<${nope}> x"},
      {"$", "<$> x"},
  };
  TRegEx R("(\\w+)@(?<host>\\w+)");
  for (const TReplaceCase& C : Cases) {
    SCOPED_TRACE(C.Replacement);
    EXPECT_EQ(R.Replace("<bob@home> x", C.Replacement), C.Expected);
  }
  // The last argument caps the number of replacements, and 0 means none rather than no limit.
  EXPECT_EQ(TRegEx("-").Replace("a-b-c", "+", 1), "a+b-c");
  EXPECT_EQ(TRegEx("-").Replace("a-b-c", "+", 0), "a-b-c");
  // x* matches the empty string at 0, 1, 2 and 3, so four dashes are inserted.
  EXPECT_EQ(TRegEx::Replace("abc", "x*", "-"), "-a-b-c-");
  EXPECT_EQ(TRegEx("(a)|(b)").Replace("ab", "[$1$2]"), "[a][b]");
  EXPECT_EQ(TRegEx::Replace("a1b22", "\\d+",
                            [](const TMatch& M) { return std::to_string(M.Length()); }),
            "a1b2");
  EXPECT_EQ(TRegEx("\\w").Replace("abc", [](const TMatch& M) { return M.Value() + M.Value(); }, 2), "aabbc");
}

TEST(TRegEx, Split) {
  using TList = std::vector<std::string>;
  EXPECT_EQ(TRegEx::Split("a, b,c", ",\\s*"), (TList{"a", "b", "c"}));
  // The count limits the pieces, not the cuts: with 2, the rest after the first comma stays whole.
  EXPECT_EQ(TRegEx(",").Split("a,b,c", 2), (TList{"a", "b,c"}));
  EXPECT_EQ(TRegEx(",").Split(",a,"), (TList{"", "a", ""}));
  EXPECT_EQ(TRegEx(",").Split(""), (TList{""}));
  EXPECT_EQ(TRegEx(",").Split("a,b", 1), (TList{"a,b"}));
  // Empty matches at the start and end of the subject add no empty pieces, while real separators
  // there do, as ",a," shows.
  EXPECT_EQ(TRegEx("x*").Split("abc"), (TList{"a", "b", "c"}));
  EXPECT_EQ(TRegEx("\\b").Split("hi you"), (TList{"hi", " ", "you"}));
}

TEST(TRegEx, BadPatternRaises) {
  // The first two patterns fail at their end. The repeated name is reported at 12, just past its
  // closing bracket.
  const std::pair<const char*, const char*> Cases[] = {
      {"a(b", "Error in regular expression at offset 3: "},
      {"a[", "Error in regular expression at offset 2: "},
      {"(?<n>a)(?<n>b)", "Error in regular expression at offset 12: "},
      {"\xFF", "Error in regular expression at offset 0: "},
  };
  for (const auto& [Pattern, Prefix] : Cases) {
    SCOPED_TRACE(Pattern);
    try {
      TRegEx R(Pattern);
      ADD_FAILURE() << "compiled";
    } catch (const ERegularExpressionError& E) {
      // This tests that the message starts with the prefix; the wording after it is left open but
      // must not be empty.
      EXPECT_EQ(E.Message().rfind(Prefix, 0), 0u) << E.Message();
      EXPECT_GT(E.Message().size(), std::string(Prefix).size());
    }
  }
}

TEST(TRegEx, LimitsRaiseInsteadOfHanging) {
  // The nested repeats can divide 40 letters in exponentially many ways, and the final b makes
  // every one of them fail at $, so only a limit ends the search.
  const std::string Subject = std::string(40, 'a') + "b";
  for (TRegExOptions Options : {TRegExOptions{}, TRegExOptions{roCompiled}}) {
    TRegEx R("(a+)+$", Options);
    auto Start = std::chrono::steady_clock::now();
    EXPECT_THROW((void)R.IsMatch(Subject), ERegularExpressionError);
    EXPECT_LT(std::chrono::steady_clock::now() - Start, std::chrono::seconds(30));
  }
  // A copy keeps its own limits.
  TRegEx R("(a|b)*c");
  TRegEx Copy = R;
  // A depth of 20 is too small for the 200 repetitions below. The copy was taken earlier and must
  // keep the default.
  R.SetDepthLimit(20);
  EXPECT_EQ(R.GetDepthLimit(), 20u);
  EXPECT_EQ(Copy.GetDepthLimit(), TRegEx::DefaultDepthLimit);
  const std::string Long = std::string(200, 'a') + "c";
  EXPECT_THROW((void)R.IsMatch(Long), ERegularExpressionError);
  EXPECT_TRUE(Copy.IsMatch(Long));
  // A short catastrophic subject ends by itself under the default limit, not under a tiny one.
  TRegEx Small("(a+)+$");
  const std::string Short = std::string(12, 'a') + "b";
  EXPECT_FALSE(Small.IsMatch(Short));
  // Hitting the limit raises instead of returning false, so a caller can tell a search that gave
  // up from one that found nothing.
  Small.SetMatchLimit(100);
  EXPECT_EQ(Small.GetMatchLimit(), 100u);
  EXPECT_THROW((void)Small.IsMatch(Short), ERegularExpressionError);
}

TEST(TRegEx, InvalidSubjectRaises) {
  TRegEx R("b");
  // The literal is split because b is a hexadecimal digit and would otherwise become part of the
  // \xFF escape.
  EXPECT_THROW((void)R.IsMatch("a\xFF" "b"), ERegularExpressionError);
  EXPECT_THROW((void)R.Matches("a\xC3"), ERegularExpressionError);
  EXPECT_THROW((void)R.Replace("\xED\xA0\x80", "x"), ERegularExpressionError);  // encoded surrogate
  EXPECT_THROW((void)R.Match("\xC3\xA9" "b", 1), ERegularExpressionError);  // inside a character
}

TEST(TRegEx, EscapeMatchesLiterally) {
  // Besides the pattern operators, the text has spaces, # and a newline, which
  // roIgnorePatternSpace would skip if Escape left them bare.
  const std::string Text = "a.b*c+?^$|()[]{}\\ #\t\nz";
  for (TRegExOptions Options : {TRegExOptions{}, TRegExOptions{roIgnorePatternSpace}}) {
    TMatch M = TRegEx(TRegEx::Escape(Text), Options).Match("<" + Text + ">");
    EXPECT_EQ(M.Value(), Text);
  }
}

}  // namespace
