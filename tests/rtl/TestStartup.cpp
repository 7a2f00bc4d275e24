/*
 * Runs a table of init and final hooks through start and stop and checks which of them ran and in
 * what order. The hooks append tags to the shared GLog, so a whole sequence is compared as one
 * string. GLog and GFailB outlive a single test, so the tests that start a table set both first.
 */
#include "Platform/rtl/Startup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace qv;

namespace {

std::string GLog;
bool GFailB = false;

void InitA() { GLog += "+A"; }
void FinalA() { GLog += "-A"; }
void InitB() {
  // Throws before the append, so a failed init leaves no "+B" in the log.
  if (GFailB) throw std::runtime_error("B failed");
  GLog += "+B";
}
void FinalB() { GLog += "-B"; }
void InitC() { GLog += "+C"; }
void FinalC() {
  GLog += "-C";
  throw std::runtime_error("final raised");
}

const TQvUnit cUnits[] = {
    {"uA", &InitA, &FinalA},
    {"uB", &InitB, &FinalB},
    {"uNothing", nullptr, nullptr},
    {"uC", &InitC, &FinalC},
};

}  // namespace

TEST(TQvUnitTable, InitsInOrderFinalsInReverseCountedTwice) {
  GLog.clear();
  GFailB = false;
  TQvUnitTable T("qvtestlib", cUnits);
  EXPECT_EQ(QvFindUnitTable("qvtestlib"), &T);
  for (int Round = 0; Round < 2; ++Round) {
    GLog.clear();
    T.Start();
    T.Start();  // second start only counts
    EXPECT_EQ(GLog, "+A+B+C");
    EXPECT_EQ(T.StartCount(), 2);
    T.Stop();
    EXPECT_EQ(GLog, "+A+B+C");
    T.Stop();  // a raising final does not keep the others from running
    EXPECT_EQ(GLog, "+A+B+C-C-B-A");
    T.Stop();  // a stop without a start does nothing
    EXPECT_EQ(GLog, "+A+B+C-C-B-A");
    EXPECT_EQ(T.StartCount(), 0);
  }
}

TEST(TQvUnitTable, FailedInitStopsTheUnitsStartedBeforeIt) {
  GLog.clear();
  GFailB = true;
  TQvUnitTable T("qvtestfail", cUnits);
  EXPECT_THROW(T.Start(), std::runtime_error);
  // A had started, so its final runs; B's final does not, and C is never reached.
  EXPECT_EQ(GLog, "+A-A");
  EXPECT_EQ(T.StartCount(), 0);
  GFailB = false;
}

TEST(TQvUnitTable, LibrariesRegisterTheirTables) {
  EXPECT_EQ(QvFindUnitTable("no such library"), nullptr);
  { TQvUnitTable T("qvtemp", cUnits); EXPECT_NE(QvFindUnitTable("qvtemp"), nullptr); }
  EXPECT_EQ(QvFindUnitTable("qvtemp"), nullptr);
}
