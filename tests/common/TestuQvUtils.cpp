/*
 * Checks the helpers for variant conversion, text, process facts and files through their visible
 * results. The tests share no state, and several are table driven: a local array pairs inputs with
 * expected outputs, and one loop feeds them to the helper and names the failing case. Conversion
 * cases pass a default, so a test can tell a converted value from a refused one. The file test
 * builds its own folder and finally removes it with the helper under test, so its steps depend on
 * their order.
 */
#include "Components/common/uQvUtils.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/StringList.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

using TList = std::vector<std::string>;

struct TIntCase {
  Variant Value;
  Int64 Expected;  // the default -7 means "does not convert"
  const char* Why;
};

TEST(QvVarConversions, IntegersWithDefault) {
  const TIntCase Cases[] = {
      {Variant(42), 42, "integer"},
      {Variant("3600"), 3600, "JSON number text"},
      {Variant(" -12 "), -12, "blanks around"},
      {Variant("+5"), 5, "plus sign"},
      {Variant("3600.0"), 3600, "whole number as float text"},
      {Variant("12.5"), -7, "fraction"},
      {Variant("abc"), -7, "no number"},
      {Variant(""), -7, "empty text"},
      {Variant(), -7, "Empty"},
      {Null(), -7, "Null"},
      {Variant(2.0), 2, "whole double"},
      {Variant(2.5), -7, "double with fraction"},
      {Variant(5000000000LL), -7, "beyond 32 bits"},
      {VarArrayOf({1, 2}), -7, "array"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // No input in the table stands for -7, so this result can only be the default.
    EXPECT_EQ(QvVarToInt(C.Value, -7), C.Expected);
  }
  // QvVarToInt refused this same value above. The limit belongs to the result type, not to the
  // variant.
  EXPECT_EQ(QvVarToInt64(Variant(5000000000LL), -7), 5000000000LL);
  // The lowest Int64. Its digits without the sign exceed INT64_MAX, so a parser that reads the
  // number first and negates it afterwards would overflow here.
  EXPECT_EQ(QvVarToInt64(Variant("-9223372036854775808"), 0), INT64_MIN);
}

TEST(QvVarConversions, RaiseFlagRaisesConvertError) {
  try {
    (void)QvVarToInt(Variant("abc"), 0, true);
    // Reached only when nothing was thrown; without it a missing exception would let the test
    // pass.
    ADD_FAILURE() << "no exception";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "Could not convert variant of type (UnicodeString) into type (Integer)");
  }
  // With the flag set, the default passed beside it no longer matters: Null has no text form and
  // raises instead of yielding "".
  EXPECT_THROW((void)QvVarToStr(Null(), "", true), EConvertError);
  EXPECT_THROW((void)QvVarToBool(Variant("maybe"), false, true), EConvertError);
  EXPECT_THROW((void)QvVarToDouble(Variant(), 0, true), EConvertError);
  // Whole doubles convert to integers, as 2.0 does above, but 1.5 would lose its fraction.
  EXPECT_THROW((void)QvVarToInt64(Variant(1.5), 0, true), EConvertError);
  // A value that converts never raises.
  EXPECT_EQ(QvVarToInt(Variant("1"), 0, true), 1);
}

TEST(QvVarConversions, BooleansDoublesAndText) {
  struct TBoolCase { Variant V; bool Expected; };
  // The loop passes true as the default. The rows expecting false therefore prove a real
  // conversion, while "yes" and Null are not recognised and fall back to true.
  const TBoolCase Bools[] = {
      {Variant("true"), true}, {Variant("FALSE"), false}, {Variant(" True "), true},
      {Variant("0"), false},   {Variant("2"), true},      {Variant(0), false},
      {Variant(true), true},   {Variant("yes"), true /* default */}, {Null(), true /* default */},
  };
  for (const auto& C : Bools) EXPECT_EQ(QvVarToBool(C.V, true), C.Expected) << VarToStr(C.V);

  EXPECT_DOUBLE_EQ(QvVarToDouble(Variant("1.5e3"), 0), 1500.0);
  EXPECT_DOUBLE_EQ(QvVarToDouble(Variant("1,5"), -1), -1.0);  // "." only, whatever the locale
  EXPECT_DOUBLE_EQ(QvVarToExtended(Variant(7), 0), 7.0);
  // The word "nan" is not taken as a number, so the default comes back.
  EXPECT_DOUBLE_EQ(QvVarToDouble(Variant("nan"), -1), -1.0);

  EXPECT_EQ(QvVarToStr(Variant(), "dflt"), "dflt");
  EXPECT_EQ(QvVarToStr(Null(), "dflt"), "dflt");
  EXPECT_EQ(QvVarToStr(Variant(12)), "12");
  EXPECT_EQ(QvVarToStr(Variant("")), "");
  // Dates become ISO text with three digits of milliseconds: 7 ms is written as ".007".
  EXPECT_EQ(QvVarToStr(Variant(TDateTime(EncodeDateTime(2024, 3, 2, 9, 5, 3, 7)))), "2024-03-02T09:05:03.007");
}

TEST(QvVarConversions, EmptinessAndArrayCount) {
  EXPECT_TRUE(QvVarIsEmpty(Variant()));
  EXPECT_TRUE(QvVarIsEmpty(Null()));
  // A variant that holds a nil interface counts as empty too.
  EXPECT_TRUE(QvVarIsEmpty(Variant(IRef<IInterface>())));
  // Empty text and zero are values; emptiness means that there is no value at all.
  EXPECT_FALSE(QvVarIsEmpty(Variant("")));
  EXPECT_FALSE(QvVarIsEmpty(Variant(0)));

  EXPECT_EQ(QvVarArrayCount(VarArrayOf({1, "a", 3.5})), 3);
  // Bounds are inclusive, so the count is high - low + 1: 4 - 5 + 1 = 0 here and 10 - 1 + 1 = 10
  // below.
  EXPECT_EQ(QvVarArrayCount(VarArrayCreate({5, 4}, varVariant)), 0);
  EXPECT_EQ(QvVarArrayCount(VarArrayCreate({1, 10}, varByte)), 10);
  // Something that is no array counts zero elements and raises nothing.
  EXPECT_EQ(QvVarArrayCount(Variant("abc")), 0);
}

TEST(QvText, CharInSetIfPadSameText) {
  // constexpr makes the compiler prove that sets can be built and joined at compile time.
  constexpr TQvCharSet Hex = TQvCharSet("abcdefABCDEF") + TQvCharSet::Range('0', '9');
  EXPECT_TRUE(QvCharInSet(U'7', Hex));
  EXPECT_TRUE(QvCharInSet('f', Hex));
  EXPECT_FALSE(QvCharInSet(U'g', Hex));
  // Above #255 nothing is a member, even when the low byte would be.
  EXPECT_FALSE(QvCharInSet(static_cast<Char>(0x130), TQvCharSet("0")));
  TQvCharSet High;
  // AddRange includes its upper bound, so 0xFF is a member. 0x1FF has the same low byte and still
  // must not match.
  High.AddRange(0xF0, 0xFF);
  EXPECT_TRUE(QvCharInSet(static_cast<Char>(0xFF), High));
  EXPECT_FALSE(QvCharInSet(static_cast<Char>(0x1FF), High));

  EXPECT_EQ(QvIf(true, 1, 2), 1);
  EXPECT_EQ(QvIf(false, std::string("a"), "b"), "b");

  EXPECT_EQ(QvPadLeft("", 4), "    ");
  // The second argument is the total width, not the number of characters to add: "7" gets two
  // zeros to reach 3.
  EXPECT_EQ(QvPadLeft("7", 3, U'0'), "007");
  EXPECT_EQ(QvPadLeft("äb", 3), " äb");  // counts code points, not bytes
  // Text longer than the width comes back uncut.
  EXPECT_EQ(QvPadLeft("long", 2), "long");

  EXPECT_TRUE(QvSameText("Content-Type", "content-TYPE"));
  EXPECT_FALSE(QvSameText("Ä", "ä"));  // only ASCII letters fold
  EXPECT_FALSE(QvSameText("ab", "abc"));
}

TEST(QvText, Tokenize) {
  struct TCase { const char* Text; const char* Delims; TList Expected; };
  // Each character of Delims separates on its own: "a, b,c" splits at commas and at blanks, and
  // the empty piece between "," and " " is dropped. Without delimiters the whole text is one
  // token.
  const TCase Cases[] = {
      {"a, b,c", ", ", {"a", "b", "c"}},                        // set names
      {"text/html;application/xml", ";", {"text/html", "application/xml"}},  // accept types
      {"code=1&&state=x&", "&", {"code=1", "state=x"}},         // query pairs, empties dropped
      {"", "&", {}},
      {"/a/b", "/", {"a", "b"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    EXPECT_EQ(QvTokenize(C.Text, C.Delims), C.Expected);
  }
  TStringList L;
  L.Add("keep");
  // This overload appends to the list and returns the number of tokens added, so "keep" stays at
  // index 0 and "y" lands at index 2.
  EXPECT_EQ(QvTokenize("x;y", L, ";"), 2);
  ASSERT_EQ(L.Count(), 3);
  EXPECT_EQ(L.Strings(2), "y");

  // Unlike QvTokenize, this keeps empty pieces and takes the separator as one string: "<>" splits
  // once, not at both characters.
  EXPECT_EQ(QvStringToList("a;;b", ";"), (TList{"a", "", "b"}));
  EXPECT_EQ(QvStringToList("a<>b", "<>"), (TList{"a", "b"}));
  // The list is replaced, not extended: it held three entries before and holds two afterwards.
  QvStringToList("1,2", ",", L);
  EXPECT_EQ(L.Count(), 2);
}

TEST(QvText, StripNormalizeSimplify) {
  struct TCase { const char* In; const char* Out; };
  // Quotes go only as a matching pair at both ends. A lone quote cannot be both ends at once and
  // stays, as do quotes inside the text.
  const TCase Strip[] = {
      {"\"abc\"", "abc"}, {"'abc'", "abc"}, {"'a\"", "'a\""}, {"\"", "\""},
      {"''", ""},         {"abc", "abc"},   {"\"a\"b\"", "a\"b"},
  };
  for (const auto& C : Strip) EXPECT_EQ(QvStripLiterals(C.In), C.Out) << C.In;

  // Each control character becomes one blank, so "\r\n" leaves two. QvSimplifyString below also
  // collapses runs and trims the ends.
  EXPECT_EQ(QvNormalizeString("a\tb\r\nc"), "a b  c");
  EXPECT_EQ(QvSimplifyString("  a \t b\r\n\nc  "), "a b c");
  EXPECT_EQ(QvSimplifyString(" \t "), "");
  EXPECT_EQ(QvTrim("\t a b \r\n"), "a b");

  EXPECT_DOUBLE_EQ(QvStrToFloat(" 0.8 "), 0.8);
  EXPECT_DOUBLE_EQ(QvStrToFloat("q", 1.0), 1.0);
  EXPECT_DOUBLE_EQ(QvStrToFloat("0,8", 1.0), 1.0);
}

TEST(QvText, CharCase) {
  struct TCase { const char* In; int Mode; const char* Out; };
  // The camel modes join the words at the separator and change just first letters, so the inner
  // capital of "className" survives. "ÄBC" shows that case mapping here goes beyond ASCII, unlike
  // QvSameText.
  const TCase Cases[] = {
      {"GetValue", ccmCamel, "getValue"},       {"integer", ccmUpperCamel, "Integer"},
      {"get value", ccmCamel, "getValue"},      {"array of string", ccmUpperCamel, "ArrayOfString"},
      {"className", ccmCamel, "className"},     {"ÄBC", ccmCamel, "äBC"},
      {"Mixed Case", ccmLower, "mixed case"},   {"Mixed Case", ccmUpper, "MIXED CASE"},
      {"x", ccmNone, "x"},                      {"", ccmCamel, ""},
      {"a b", ccmWordsUpper, "A B"},
  };
  for (const auto& C : Cases) EXPECT_EQ(QvCharCase(C.In, C.Mode, " "), C.Out) << C.In << " " << C.Mode;
}

TEST(QvProcess, FactsOfThisProcess) {
  EXPECT_NE(QvGetCurrentThreadId(), 0u);
  EXPECT_FALSE(QvGetComputerName().empty());
  QvSetThreadName("qv-test-thread-with-long-name");
  EXPECT_EQ(QvGetThreadName(), "qv-test-thread-with-long-name");
  // the kernel keeps 15 bytes; a name that repeats them still names the thread fully
  auto KernelName = [] {
    // Room for the kernel's 15 bytes and the terminating zero.
    char B[16] = {};
    ::pthread_getname_np(::pthread_self(), B, sizeof B);
    return std::string(B);
  };
  EXPECT_EQ(KernelName(), "qv-test-thread-");
  // The first 15 bytes equal the name already set, so the kernel's copy cannot show this change.
  // QvGetThreadName must still return the new name in full.
  QvSetThreadName("qv-test-thread-2");
  EXPECT_EQ(QvGetThreadName(), "qv-test-thread-2");
  EXPECT_EQ(KernelName(), "qv-test-thread-");
  QvSetThreadName("renamed");
  EXPECT_EQ(KernelName(), "renamed");
  EXPECT_FALSE(QvProcessExists("no-such-program-qv.exe"));
  EXPECT_FALSE(QvProcessExists(""));
  // The result -1 keeps a missing file apart from an empty one.
  EXPECT_EQ(QvGetFileSize(QV_TEST_DATA "/no-such-file"), -1);
  EXPECT_EQ(QvGetFileSize("/"), -1);  // a folder is no file
  EXPECT_GE(QvGetFileSize("/proc/self/exe"), 1);
  // Only web URLs reach the opener; the URL is never shell text.
  EXPECT_FALSE(QvShellExecOpenWebSite("file:///etc/passwd"));
  EXPECT_FALSE(QvShellExecOpenWebSite("$(touch /tmp/x)"));
  // Depends on the name of the running test binary; renaming that target breaks this line.
  EXPECT_TRUE(QvProcessExists("QV_TESTS_COMMON.exe"));  // ourselves, case and ".exe" ignored
}

}  // namespace

namespace {

TEST(QvFileHelpers, SaveStringRemoveDirAndVersion) {
  // The process id keeps runs side by side apart; mkdir fails if the folder already exists.
  const std::string Dir = ::testing::TempDir() + "qv_utils_dir_" + std::to_string(::getpid());
  ASSERT_EQ(::mkdir(Dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((Dir + "/sub").c_str(), 0700), 0);

  // The two bytes are "ä" in UTF-8, code page 65001. The last argument asks for a BOM, which
  // loading strips again.
  QvSaveString(Dir + "/sub/a.txt", "\xC3\xA4", 65001, true);
  EXPECT_EQ(QvLoadStringFromFile(Dir + "/sub/a.txt"), "\xC3\xA4");
  EXPECT_EQ(QvGetFileSize(Dir + "/sub/a.txt"), 5);  // BOM + two bytes
  // In code page 1252 "ä" is a single byte, so a size of 1 proves both the conversion and that the
  // former 5 bytes are gone.
  QvSaveString(Dir + "/sub/a.txt", "\xC3\xA4", 1252);  // truncates, converts
  EXPECT_EQ(QvGetFileSize(Dir + "/sub/a.txt"), 1);
  EXPECT_THROW(QvSaveString(Dir + "/none/b.txt", "x"), EFCreateError);

  // A file without version data gives zeros; a file that cannot be opened raises.
  const TQvFileVersionInfo V = QvFileVersionInfo(Dir + "/sub/a.txt");
  EXPECT_EQ(V.FileVersion, "0.0.0.0");
  EXPECT_EQ(V.Major, 0);
  EXPECT_THROW((void)QvFileVersionInfo(Dir + "/none"), EFOpenError);

  EXPECT_FALSE(QvRemoveDir(Dir + "/sub/a.txt"));  // a file is no folder
  // The folder still contains sub/a.txt, so removal has to be recursive.
  EXPECT_TRUE(QvRemoveDir(Dir));
  EXPECT_EQ(::access(Dir.c_str(), F_OK), -1);
  EXPECT_FALSE(QvRemoveDir(Dir));
}

}  // namespace
