#include "Platform/rtl/Threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace qv;

namespace {

// A thread whose body is a lambda; created suspended so the test decides when it runs.
class TLambdaThread : public TThread {
public:
  explicit TLambdaThread(std::function<int(TLambdaThread&)> ABody, bool CreateSuspended = true)
      : TThread(CreateSuspended), Body(std::move(ABody)) {}
  std::function<int(TLambdaThread&)> Body;
  using TThread::Queue;
  using TThread::Synchronize;

protected:
  void Execute() override { SetReturnValue(Body(*this)); }
};

// Pumps the main-thread queue until Done or two seconds pass.
void PumpUntil(const std::function<bool()>& Done) {
  auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!Done() && std::chrono::steady_clock::now() < Until) CheckSynchronize(5);
}

}  // namespace

TEST(TThread, RunsWaitsAndReportsTheReturnValue) {
  ASSERT_TRUE(TThread::IsMainThread());  // the test runner is the loading thread
  std::atomic<TThreadID> SeenId{0};
  TLambdaThread T([&](TLambdaThread&) {
    SeenId = GetCurrentThreadId();
    return TThread::IsMainThread() ? -1 : 7;
  });
  EXPECT_FALSE(T.Started());
  EXPECT_THROW(T.WaitFor(), EThread);  // never started
  T.Start();
  EXPECT_NE(T.ThreadID(), 0u);
  EXPECT_EQ(T.WaitFor(), 7);
  EXPECT_TRUE(T.Finished());
  EXPECT_EQ(SeenId.load(), T.ThreadID());
  EXPECT_NE(T.ThreadID(), MainThreadID());
  EXPECT_FALSE(T.FatalException());
  EXPECT_THROW(T.Start(), EThread);  // once only
}

TEST(TThread, AfterConstructionStartsAThreadNotCreatedSuspended) {
  std::atomic<bool> Ran{false};
  auto* T = new TLambdaThread(
      [&](TLambdaThread&) {
        Ran = true;
        return 0;
      },
      false);
  T->AfterConstruction();
  EXPECT_TRUE(T->Started());
  T->WaitFor();
  EXPECT_TRUE(Ran);
  T->Free();
}

TEST(TThread, KeepsTheExceptionThatEscapedExecute) {
  TLambdaThread T([](TLambdaThread&) -> int { throw EConvertError("bad input"); });
  T.Start();
  T.WaitFor();
  ASSERT_TRUE(T.FatalException());
  try {
    std::rethrow_exception(T.FatalException());
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "bad input");
  }
}

TEST(TThread, FreeTerminatesAndWaitsForARunningThread) {
  std::atomic<bool> Entered{false};
  auto* T = new TLambdaThread([&](TLambdaThread& Self) {
    Entered = true;
    while (!Self.Terminated()) TThread::Sleep(1);
    return 0;
  });
  T->Start();
  while (!Entered) TThread::Sleep(1);
  T->Free();  // would hang or crash if it did not terminate and wait
  SUCCEED();
}

TEST(TThread, FreeOnTerminateFreesItselfAfterOnTerminateOnTheMainThread) {
  // Destruction is observed through a flag set by the destructor of a member.
  struct TProbe {
    std::atomic<bool>* Flag;
    ~TProbe() { *Flag = true; }
  };
  class TSelfFreeing : public TThread {
  public:
    explicit TSelfFreeing(std::atomic<bool>* F) : TThread(true), Probe{F} {}
    TProbe Probe;

  protected:
    void Execute() override {}
  };
  std::atomic<bool> Freed{false};
  bool OnMain = false;
  auto* T = new TSelfFreeing(&Freed);
  T->SetFreeOnTerminate(true);
  T->SetOnTerminate([&](TObject* Sender) {
    OnMain = TThread::IsMainThread() && Sender == T;
  });
  EXPECT_THROW(T->WaitFor(), EThread);  // not started yet
  T->Start();
  PumpUntil([&] { return Freed.load(); });  // OnTerminate waits for this pump
  EXPECT_TRUE(Freed);
  EXPECT_TRUE(OnMain);
}

TEST(TThread, SynchronizeRunsOnTheMainThreadAndCarriesExceptionsBack) {
  std::vector<std::string> Log;  // touched by the main thread only
  std::atomic<bool> CaughtBack{false};
  TLambdaThread T([&](TLambdaThread& Self) {
    Self.Synchronize([&] { Log.push_back(TThread::IsMainThread() ? "sync on main" : "sync elsewhere"); });
    Self.Queue([&] { Log.push_back("queued"); });
    try {
      TThread::Synchronize(nullptr, [] { throw EAbort("stop"); });
    } catch (const EAbort& E) {
      CaughtBack = E.Message() == "stop";
    }
    return 0;
  });
  T.Start();
  PumpUntil([&] { return T.Finished(); });
  T.WaitFor();
  EXPECT_EQ(Log, (std::vector<std::string>{"sync on main", "queued"}));
  EXPECT_TRUE(CaughtBack);

  // On the main thread both run at once.
  bool Direct = false;
  TThread::Synchronize(nullptr, [&] { Direct = true; });
  EXPECT_TRUE(Direct);
  EXPECT_FALSE(CheckSynchronize(0));  // nothing left
}

TEST(TThread, WaitForOnTheMainThreadServesSynchronize) {
  std::atomic<int> Calls{0};
  TLambdaThread T([&](TLambdaThread& Self) {
    for (int I = 0; I < 3; ++I) Self.Synchronize([&] { ++Calls; });
    return 5;
  });
  T.SetOnTerminate([&](TObject*) { ++Calls; });
  T.Start();
  EXPECT_EQ(T.WaitFor(), 5);  // no pump here: WaitFor must run them itself
  EXPECT_EQ(Calls.load(), 4);
}

TEST(TThread, QueuedWorkOfAFreedThreadIsDropped) {
  std::atomic<bool> Queued{false};
  bool Ran = false;
  auto* T = new TLambdaThread([&](TLambdaThread& Self) {
    Self.Queue([&] { Ran = true; });
    Queued = true;
    return 0;
  });
  T->Start();
  while (!T->Finished()) TThread::Sleep(1);  // no pumping meanwhile: the work stays queued
  EXPECT_TRUE(Queued);
  T->Free();  // its queued closures may point into it: they go with it
  EXPECT_FALSE(CheckSynchronize(0));
  EXPECT_FALSE(Ran);
}

TEST(TThread, CheckSynchronizeBelongsToTheMainThread) {
  bool Raised = false;
  std::thread([&] {
    try {
      CheckSynchronize(0);
    } catch (const EThread&) {
      Raised = true;
    }
  }).join();
  EXPECT_TRUE(Raised);
  EXPECT_GE(TThread::ProcessorCount(), 1);
  UInt64 A = GetTickCount64();
  Sleep(2);
  EXPECT_GE(GetTickCount64(), A + 1);
}

TEST(TThread, QueuedWorkThatRaisesLeavesTheRestQueued) {
  std::vector<std::string> Log;
  TLambdaThread T([&](TLambdaThread&) {
    TThread::Queue(nullptr, [] { throw EAbort("first"); });
    TThread::Queue(nullptr, [&] { Log.push_back("second"); });
    return 0;
  });
  T.Start();
  while (!T.Finished()) TThread::Sleep(1);  // both queued, nothing run yet
  T.WaitFor();
  EXPECT_THROW(CheckSynchronize(0), EAbort);
  EXPECT_TRUE(Log.empty());
  EXPECT_TRUE(CheckSynchronize(0));
  EXPECT_EQ(Log, std::vector<std::string>{"second"});
}
