/*
 * Checks the one shared table of named variables behind QvGlobalVars: how entries are looked up,
 * created, refused, cleared and used from several threads. An entry is found by its name, without
 * regard to case, plus a scope number, and it holds either a plain value or an object pointer. All
 * tests work on the same table, so the fixture empties it before and after each one; that is what
 * lets them compare Count() and Items() indexes with exact numbers.
 */
#include "Components/ipc/uQvGlobalVars.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace qv;

namespace {

class GlobalVars : public ::testing::Test {
protected:
  void SetUp() override { QvGlobalVars->Clear(); }
  void TearDown() override { QvGlobalVars->Clear(); }
};

// Returns a marker text when nothing is thrown, so an expected refusal that does not happen shows
// up as a mismatch. Exceptions of unrelated types pass through and fail the test.
template <class F>
std::string MessageOf(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no exception)";
}

TEST_F(GlobalVars, ScopesAndNamesMatchWithoutCase) {
  QvGlobalVars->SetValue("Counter", 1);
  // The third argument is the scope. The name differs from the entry above just by case, yet scope
  // 7 makes it a second entry, so the count is 2.
  QvGlobalVars->SetValue("counter", 2, 7);
  EXPECT_EQ(QvGlobalVars->Count(), 2);
  EXPECT_EQ(QvGlobalVars->GetValue("COUNTER").AsInteger(), 1);
  EXPECT_EQ(QvGlobalVars->GetValue("counter", 7).AsInteger(), 2);
  QvGlobalVars->SetValue("COUNTER", 5);  // the existing entry, not a new one
  EXPECT_EQ(QvGlobalVars->Count(), 2);
  EXPECT_EQ(QvGlobalVars->VarByName("counter")->GetAsInteger(), 5);
}

TEST_F(GlobalVars, MissingNamesByOption) {
  EXPECT_TRUE(VarIsNull(QvGlobalVars->GetValue("x", goNone)));
  EXPECT_EQ(QvGlobalVars->Count(), 0);
  EXPECT_TRUE(VarIsNull(QvGlobalVars->GetValue("x", goCreate)));
  ASSERT_EQ(QvGlobalVars->Count(), 1);
  EXPECT_TRUE(VarIsNull(QvGlobalVars->Items(0)->GetValue()));
  EXPECT_FALSE(QvGlobalVars->Items(0)->GetIsObject());
  EXPECT_EQ(MessageOf([] { (void)QvGlobalVars->GetValue("y", goRaise); }), "There is no global value \"y\".");
  EXPECT_EQ(MessageOf([] { (void)QvGlobalVars->VarByName("y", goRaise); }), "There is no global value \"y\".");
  EXPECT_EQ(MessageOf([] { (void)QvGlobalVars->GetObject("y", goRaise); }), "There is no global value \"y\".");
  EXPECT_EQ(QvGlobalVars->VarByName("y"), nullptr);
  // With goCreate the kind of the new entry follows the call that made it: GetObject leaves an
  // object entry holding null, while GetValue above left a plain one.
  EXPECT_EQ(QvGlobalVars->GetObject("o", goCreate), nullptr);
  EXPECT_TRUE(QvGlobalVars->VarByName("o")->GetIsObject());
  EXPECT_EQ(QvGlobalVars->Count(), 2);
}

TEST_F(GlobalVars, ObjectAndPlainEntriesDoNotMix) {
  TObject Obj;
  QvGlobalVars->SetValue("plain", "text");
  QvGlobalVars->SetObject("obj", &Obj);
  EXPECT_EQ(MessageOf([&] { QvGlobalVars->SetObject("plain", &Obj); }),
            "The global variable \"plain\" is not an object variable!");
  EXPECT_EQ(MessageOf([] { (void)QvGlobalVars->GetObject("PLAIN"); }),
            "The global variable \"PLAIN\" is not an object variable!");
  EXPECT_EQ(MessageOf([] { (void)QvGlobalVars->GetValue("obj"); }), "The global variable \"obj\" is an object variable!");
  EXPECT_EQ(MessageOf([] { QvGlobalVars->SetValue("obj", 1); }), "The global variable \"obj\" is an object variable!");
  EXPECT_EQ(MessageOf([] { (void)QvGlobalVars->VarByName("plain")->GetAsObject(); }),
            "The global variable \"plain\" does not reference an object!");
  EXPECT_EQ(QvGlobalVars->GetObject("Obj"), &Obj);
  EXPECT_EQ(QvGlobalVars->VarByName("plain")->GetAsString(), "text");
  EXPECT_EQ(QvGlobalVars->Count(), 2);  // nothing appended by the refused calls
  // removing the entry leaves the object alone (it lives on the stack here)
  QvGlobalVars->RemoveValue("OBJ");
  EXPECT_EQ(QvGlobalVars->Count(), 1);
}

TEST_F(GlobalVars, TypedAccessOfEmptyAndSetEntries) {
  TQvVarItem* I = QvGlobalVars->VarByName("v", goCreate);
  EXPECT_EQ(I->GetAsString(), "");
  EXPECT_EQ(I->GetAsInteger(), 0);
  EXPECT_FALSE(I->GetAsBoolean());
  EXPECT_EQ(I->GetAsFloat(), 0.0);
  EXPECT_EQ(I->GetAsDateTime().Value, 0.0);
  EXPECT_THROW((void)I->GetAsObject(), Exception);
  I->SetAsFloat(2.5);
  EXPECT_EQ(I->GetAsString(), "2.5");
  I->SetAsBoolean(true);
  EXPECT_TRUE(I->GetAsBoolean());
  TObject Obj;
  I->SetAsObject(&Obj);
  EXPECT_TRUE(I->GetIsObject());
  // A plain setter turns an object entry back into a plain one; the refusal to mix kinds belongs
  // to the named calls on the table, not to the item's own setters.
  I->SetAsInteger(3);
  EXPECT_FALSE(I->GetIsObject());
  EXPECT_EQ(I->GetAsInteger(), 3);
}

TEST_F(GlobalVars, ClearOfOneScopeAndUnassignedValues) {
  QvGlobalVars->SetValue("a", 1);
  QvGlobalVars->SetValue("a", 2, 7);
  QvGlobalVars->SetValue("b", 3, 7);
  QvGlobalVars->SetValue("a", 4, 8);
  // Drops a and b of scope 7; a in the default scope (1) and a in scope 8 (4) stay.
  QvGlobalVars->Clear(7);
  ASSERT_EQ(QvGlobalVars->Count(), 2);
  EXPECT_EQ(QvGlobalVars->GetValue("a").AsInteger(), 1);
  EXPECT_EQ(QvGlobalVars->GetValue("a", 8).AsInteger(), 4);
  // an unassigned value counts as missing: goCreate appends a second entry that wins
  QvGlobalVars->SetValue("u", Unassigned());
  EXPECT_TRUE(VarIsNull(QvGlobalVars->GetValue("u", goCreate)));
  // The two entries left by Clear(7), the unassigned u and the Null u that goCreate appended make
  // 4, so 3 is the last valid index below.
  EXPECT_EQ(QvGlobalVars->Count(), 4);
  EXPECT_TRUE(VarIsNull(QvGlobalVars->VarByName("u")->GetValue()));
  EXPECT_THROW((void)QvGlobalVars->Items(4), EListError);
}

TEST_F(GlobalVars, ManyThreadsKeepTheirScopes) {
  constexpr int cThreads = 8, cRounds = 200;
  std::vector<std::thread> Threads;
  // Scopes 1 to 8 must stay apart from the scope used when the argument is omitted; if they
  // overlapped, the shared entry would be counted in Mine.
  for (int T = 1; T <= cThreads; ++T)
    Threads.emplace_back([T] {
      for (int R = 0; R < cRounds; ++R) {
        QvGlobalVars->SetValue("n", R, static_cast<std::uint32_t>(T));
        EXPECT_EQ(QvGlobalVars->GetValue("N", static_cast<std::uint32_t>(T)).AsInteger(), R);
        // Without the bracket another thread could append or clear between Count() and Items(I)
        // and move the indexes. SetValue is called while this thread still holds the lock, and
        // that must not deadlock.
        QvGlobalVars->Lock();  // a walk under the bracket, with a named call inside it
        int Mine = 0;
        for (int I = 0; I < QvGlobalVars->Count(); ++I)
          if (QvGlobalVars->Items(I)->GetThreadID() == static_cast<std::uint32_t>(T)) ++Mine;
        QvGlobalVars->SetValue("shared", R);
        QvGlobalVars->Unlock();
        EXPECT_EQ(Mine, 1);
        // Holds at rounds 49, 99, 149 and 199; 199 is the last of the 200 rounds, so no scoped
        // entry is left after the joins.
        if (R % 50 == 49) QvGlobalVars->Clear(static_cast<std::uint32_t>(T));
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(QvGlobalVars->Count(), 1);  // each scope was cleared on its last round
  EXPECT_FALSE(VarIsNull(QvGlobalVars->GetValue("shared")));
}

}  // namespace
