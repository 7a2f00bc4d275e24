/*
 * Checks a tree of named loggers that pass levels down and records up. A call on a logger is first
 * checked against its effective level, then formatted, then handed to its own appenders and, while
 * additivity is on, to those of its ancestors. Most tests attach an appender that stores records
 * in a local vector; one writes a real file from several threads. The appenders hold plain
 * pointers to those vectors, so each test clears its appenders before it ends.
 */
#include "Components/common/uQvLogger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace qv;

namespace {

struct TRecord {
  std::string Sender, LoggerName, Message, Value;
  TQvLogLevel Level;
  TQvLogIndent Indent;
};

// Keeps what it receives in a list owned by the test.
class TMemoryAppender : public TQvBaseAppender {
public:
  TMemoryAppender(IQvLogger* ALogger, std::string_view AName, std::vector<TRecord>* AOut)
      : TQvBaseAppender(ALogger, AName), FOut(AOut) {}
  void Write(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
             const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent) override {
    // The lock guards the vector against appends from several threads; the tests read it without
    // the lock, after logging is done.
    std::lock_guard<std::mutex> G(FLock);
    // AValue is null for records without a value, which are stored with an empty string.
    FOut->push_back({ASender, ALoggerName, ALogMessage, AValue ? QvDataRecToString(*AValue) : "", ALogLevel, ALogIndent});
  }

private:
  std::mutex FLock;
  std::vector<TRecord>* FOut;
};

// Every test uses loggers under its own name, so the process-wide tree does not leak
// settings between tests.
TEST(QvLogger, NamesAndChildren) {
  IRef<IQvLogger> Server = GetLogger("NamesServer");
  EXPECT_EQ(Server->GetName(), "NamesServer");
  EXPECT_EQ(Server->GetFullName(), "root.NamesServer");
  // Asking a logger for a name creates or finds a child below it, so the full name grows from the
  // parent's.
  IRef<IQvLogger> Request = Server->GetLogger("Request");
  EXPECT_EQ(Request->GetFullName(), "root.NamesServer.Request");
  EXPECT_EQ(Request->GetParent(), Server.get());
  // The same name always gives the same logger; dotted names walk down.
  EXPECT_EQ(GetLogger("NamesServer.Request").get(), Request.get());
  EXPECT_EQ(Logger()->GetLogger("AppServer.Modules")->GetFullName(), "root.AppServer.Modules");
  // An empty name means the logger itself.
  EXPECT_EQ(Server->GetLogger("").get(), Server.get());
  EXPECT_EQ(Logger()->GetName(), "root");
  EXPECT_EQ(Logger()->GetParent(), nullptr);
}

TEST(QvLogger, LevelsAreInheritedUntilSet) {
  IRef<IQvLogger> Parent = GetLogger("LevelParent");
  IRef<IQvLogger> Child = Parent->GetLogger("Child");
  IRef<IQvLogger> Grand = Child->GetLogger("Grand");
  // With no level set on the way up, the root's level applies.
  EXPECT_EQ(Grand->GetLevel(), Logger()->GetLevel());

  Parent->SetLevel(llDebug);
  EXPECT_EQ(Child->GetLevel(), llDebug);
  EXPECT_EQ(Grand->GetLevel(), llDebug);
  EXPECT_TRUE(Grand->IsEnabled(llDebug));
  // Trace is more detailed than debug, so a logger at debug level drops it.
  EXPECT_FALSE(Grand->IsEnabled(llTrace));

  Child->SetLevel(llError);
  Parent->SetLevel(llTrace);  // the child keeps its own level, and so its subtree
  EXPECT_EQ(Child->GetLevel(), llError);
  EXPECT_EQ(Grand->GetLevel(), llError);
  IRef<IQvLogger> Late = Parent->GetLogger("Late");  // created after SetLevel
  EXPECT_EQ(Late->GetLevel(), llTrace);

  // Resetting drops the child's own llError, so the whole subtree follows the parent again, which
  // is at llTrace by now.
  Child->ResetLevel();
  EXPECT_EQ(Grand->GetLevel(), llTrace);

  Parent->SetLevel(llOff);
  EXPECT_FALSE(Parent->IsEnabled(llFatal));
  EXPECT_FALSE(Parent->IsEnabled(llOff));  // "off" is no level to log at
}

TEST(QvLogger, RecordsGoToOwnAndInheritedAppenders) {
  std::vector<TRecord> ParentRecs, ChildRecs;
  IRef<IQvLogger> Parent = GetLogger("AppParent");
  IRef<IQvLogger> Child = Parent->GetLogger("Response");
  Parent->SetLevel(llDebug);
  Parent->AddAppender(std::make_unique<TMemoryAppender>(Parent.get(), "p", &ParentRecs));
  // Each logger gets its own appender, so the two vectors show which way a record travelled.
  Child->AddAppender(std::make_unique<TMemoryAppender>(Child.get(), "c", &ChildRecs));

  Child->Debug("RES: %s (%d msec); %s", "id1", 12, "/x");
  Child->Trace("hidden");  // below the inherited level
  Parent->Info("parent only");
  Child->LogValue(llDebug, "Response", "{\"a\":1}");

  // The child has its Debug and its LogValue record. The parent has those two plus its own Info,
  // which does not travel down. The ASSERT form stops the test here, before the indexing below
  // could run past the end.
  ASSERT_EQ(ChildRecs.size(), 2u);
  ASSERT_EQ(ParentRecs.size(), 3u);
  EXPECT_EQ(ChildRecs[0].Message, "RES: id1 (12 msec); /x");
  EXPECT_EQ(ChildRecs[0].Sender, "Response");
  EXPECT_EQ(ChildRecs[0].LoggerName, "root.AppParent.Response");
  EXPECT_EQ(ChildRecs[0].Level, llDebug);
  EXPECT_EQ(ParentRecs[0].LoggerName, "root.AppParent.Response");  // the child's record, inherited
  EXPECT_EQ(ParentRecs[1].Message, "parent only");
  EXPECT_EQ(ChildRecs[1].Message, "Response");
  EXPECT_EQ(ChildRecs[1].Value, "{\"a\":1}");

  // Without additivity, records from the child stop at its own appenders, so only ChildRecs grows.
  Child->SetAdditivity(false);
  Child->Info("child only");
  EXPECT_EQ(ChildRecs.size(), 3u);
  EXPECT_EQ(ParentRecs.size(), 3u);
  // The appenders must go before the vectors they write to. The loggers live on in the
  // process-wide tree.
  Child->ClearAppenders();
  Parent->ClearAppenders();
}

TEST(QvLogger, ScopesExceptionsAndBadFormats) {
  std::vector<TRecord> Recs;
  IRef<IQvLogger> L = GetLogger("ScopeLogger");
  L->SetLevel(llTrace);
  L->AddAppender(std::make_unique<TMemoryAppender>(L.get(), "m", &Recs));

  L->EnterScope("NewSession");
  // The exception's class name and message form both the text and the value of the record, which
  // is logged at error level.
  L->LogException(EConvertError("bad value"));
  L->LeaveScope("NewSession");
  // The mismatched argument must not raise out of the logging call.
  L->Info("%d items", "not a number");  // a format error logs the format itself

  ASSERT_EQ(Recs.size(), 4u);
  EXPECT_EQ(Recs[0].Message, "Enter NewSession");
  EXPECT_EQ(Recs[0].Indent, liEnter);
  EXPECT_EQ(Recs[1].Level, llError);
  EXPECT_EQ(Recs[1].Message, "EConvertError: bad value");
  EXPECT_EQ(Recs[1].Value, "EConvertError: bad value");
  EXPECT_EQ(Recs[2].Message, "Leave NewSession");
  EXPECT_EQ(Recs[2].Indent, liLeave);
  EXPECT_EQ(Recs[3].Message, "%d items");
  L->ClearAppenders();
}

TEST(QvLogger, FileAppenderAppendsWholeLinesFromThreads) {
  // The process id keeps parallel test runs from sharing a file.
  const std::string Path = ::testing::TempDir() + "qvlogger_" + std::to_string(::getpid()) + ".log";
  std::remove(Path.c_str());
  {
    // The inner block closes this stream, so the line is on disk before the appender opens the
    // file.
    std::ofstream Pre(Path);
    Pre << "earlier line\n";
  }
  IRef<IQvLogger> L = GetLogger("FileLogger");
  L->SetLevel(llInfo);
  // An appender created by class name comes back as a pointer to the base, or null for an unknown
  // class. The logger keeps it, so it must not be used after ClearAppenders.
  auto* A = static_cast<TQvFileAppender*>(L->AddAppender("TQvFileAppender", "file"));
  ASSERT_NE(A, nullptr);
  // The file name is set before the threads start, so each record has a target.
  A->SetFileName(Path);

  std::vector<std::thread> Ts;
  for (int T = 0; T < 4; ++T)
    Ts.emplace_back([&L, T] {
      // T is captured by value because the loop goes on changing it; L is shared by all threads.
      for (int I = 0; I < 50; ++I) L->Warn("thread %d line %d", T, I);
    });
  for (auto& T : Ts) T.join();
  L->Debug("below level");
  L->ClearAppenders();  // closes the file

  std::ifstream In(Path);
  std::string Line;
  std::getline(In, Line);
  EXPECT_EQ(Line, "earlier line");  // appended, not truncated
  int Count = 0;
  // A line mixed from two threads would lack one of these parts or upset the count. Four threads
  // with 50 records each make 200 lines, and the debug record below the level adds none.
  while (std::getline(In, Line)) {
    ++Count;
    EXPECT_NE(Line.find(" WARN ["), std::string::npos) << Line;
    EXPECT_NE(Line.find("] root.FileLogger: thread "), std::string::npos) << Line;
  }
  EXPECT_EQ(Count, 200);
  std::remove(Path.c_str());
}

TEST(QvLogger, AppenderClassRegistry) {
  // Class names are looked up without regard to case.
  EXPECT_NE(RegisteredAppenders().Find("tqvconsoleappender"), nullptr);
  EXPECT_EQ(GetLogger("RegLogger")->AddAppender("TNoSuchAppender", "x"), nullptr);
  RegisteredAppenders().Add<TQvConsoleAppender>("TQvTestConsole");
  EXPECT_NE(RegisteredAppenders().Find("TQvTestConsole"), nullptr);
}

}  // namespace
