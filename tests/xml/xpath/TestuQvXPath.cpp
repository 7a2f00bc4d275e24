/*
 * Compares the two XPath collations, one that ignores case and one that does not, through their
 * order, equality and substring search. Both are reached through the object that ClassType
 * returns, and each table row holds the expected result for either of them. A row's reason goes
 * into the trace when it fails.
 */
#include "Components/xml/xpath/uQvXPath.h"

#include <gtest/gtest.h>

#include <string_view>

using namespace qv;

namespace {

// -- collations ------------------------------------------------------------------------

struct TCompareCase {
  // The texts are UTF-8; the accented ones are written as bytes so that the source encoding does
  // not matter.
  std::string_view A, B;
  Integer CI, CS;  // Compare of the case-insensitive and of the case-sensitive collation
  const char* Why;
};

const TCompareCase CompareCases[] = {
    {"Item", "ITEM", 0, -1, "ASCII case: lower case first"},
    {"item", "Item", 0, -1, "lower case sorts first"},
    {"item", "item", 0, 0, "equal"},
    {"", "", 0, 0, "both empty"},
    {"", "a", -1, -1, "empty first"},
    {"\x01", "", 1, 1, "only the empty string equals the empty string"},
    {"a", "b", -1, -1, "order"},
    {"b", "A", 1, 1, "linguistic, not by code point"},
    {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9", 0, 1, "non-ASCII case ignored by Compare"},
    {"e", "\xC3\xA9", -1, -1, "accents count in both"},
    {"\xC3\xA9", "f", -1, -1, "accented letter sorts with its base letter"},
};

TEST(TQvXPathCollation, Compares) {
  TQvXPathCollationClass CI = TQvXPathCollationASCIICI::ClassType();
  TQvXPathCollationClass CS = TQvXPathCollationCodepoint::ClassType();
  for (const auto& C : CompareCases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(CI->Compare(C.A, C.B), C.CI);
    // Swapping the operands must flip the sign, or sorting by this comparison would have no stable
    // meaning.
    EXPECT_EQ(CI->Compare(C.B, C.A), -C.CI);
    EXPECT_EQ(CS->Compare(C.A, C.B), C.CS);
    // Equality has to agree with a comparison result of 0.
    EXPECT_EQ(CI->SameText(C.A, C.B), C.CI == 0);
    EXPECT_EQ(CS->SameText(C.A, C.B), C.CS == 0);
  }
}

struct TPosCase {
  std::string_view Sub, Str;
  // Positions start at 1, and 0 means not found.
  Integer CI, CS;
  const char* Why;
};

const TPosCase PosCases[] = {
    {"TEM", "item", 2, 0, "ASCII case"},
    {"tem", "item", 2, 2, "exact"},
    {"", "item", 0, 0, "empty substring"},
    {"x", "", 0, 0, "empty text"},
    {"\xC3\x89", "caf\xC3\xA9", 0, 0, "Pos lower-cases ASCII only"},
    {"b", "\xC3\xA9\xC3\xA9" "b", 3, 3, "position counts characters"},
};

TEST(TQvXPathCollation, FindsSubstrings) {
  TQvXPathCollationClass CI = TQvXPathCollationASCIICI::ClassType();
  TQvXPathCollationClass CS = TQvXPathCollationCodepoint::ClassType();
  for (const auto& C : PosCases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(CI->Pos(C.Sub, C.Str), C.CI);
    EXPECT_EQ(CS->Pos(C.Sub, C.Str), C.CS);
  }
  EXPECT_NE(CI, CS);
  // Each collation has one class object, so callers may compare the pointers.
  EXPECT_EQ(CI, TQvXPathCollationASCIICI::ClassType());
}

}  // namespace
