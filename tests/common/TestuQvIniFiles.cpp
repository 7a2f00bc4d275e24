/*
 * Checks reading of INI text: names ignore case, the first of two equal keys wins, and a missing
 * section or key gives the caller's default.
 */
#include "Components/common/uQvIniFiles.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(TQvIniFile, SectionsKeysAndComments) {
  const TQvIniFile F = TQvIniFile::FromText(
      "\xEF\xBB\xBF"
      "orphan=1\r\n"
      "; comment\r\n"
      "[Authentication]\r\n"
      "  Require = list \r\n"
      "require=second\r\n"
      "[Users]\n"
      "alice=\n"
      "# another comment\n"
      "Bob\n"
      "[users]\n"
      "carol=x\n");
  EXPECT_EQ(F.ReadString("authentication", "REQUIRE", "none"), "list");  // first wins, trimmed
  EXPECT_EQ(F.ReadString("Authentication", "Missing", "none"), "none");
  EXPECT_EQ(F.ReadString("Nowhere", "orphan", "d"), "d");
  // A key exists even with an empty value, as "alice=", or with no equals sign at all, as "Bob".
  EXPECT_TRUE(F.ValueExists("Users", "ALICE"));
  EXPECT_TRUE(F.ValueExists("Users", "bob"));
  EXPECT_FALSE(F.ValueExists("Users", "dave"));
  EXPECT_TRUE(F.SectionExists("USERS"));
  // Keys keep their spelling and file order.
  EXPECT_EQ(F.ReadSection("Users"), (std::vector<std::string>{"alice", "Bob", "carol"}));  // repeated section joins
}

TEST(TQvIniFile, MissingFileIsEmpty) {
  // A file that cannot be found raises nothing and reads as empty.
  const TQvIniFile F("/nonexistent/qv/.access");
  EXPECT_FALSE(F.SectionExists("Authentication"));
  EXPECT_EQ(F.ReadString("Authentication", "Require", ""), "");
}
