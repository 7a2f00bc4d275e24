/*
 * Drives the locking primitives with real threads: a re-entrant critical section, a scope guard
 * over it, a manual-reset event and a helper that runs a procedure on its own thread. The worker
 * lambdas write into locals captured by reference, so a test joins the thread or waits on an event
 * before it reads the results. Checks on elapsed time are lower bounds set a little under the
 * requested wait.
 */
#include "Components/common/uQvSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qv;

namespace {

using namespace std::chrono;

TEST(TQvCriticalSection, ReentrantAndTimesOutForOthers) {
  TQvCriticalSection CS;
  EXPECT_FALSE(CS.IsLocked());
  CS.Enter();
  EXPECT_TRUE(CS.TryEnter(0));  // re-entrant for its owner
  EXPECT_TRUE(CS.IsLocked());

  bool Got = true;
  milliseconds Waited{};
  std::thread T([&] {
    const auto Start = steady_clock::now();
    // Must run on a second thread: the owner's own TryEnter would succeed at once.
    Got = CS.TryEnter(100);
    Waited = duration_cast<milliseconds>(steady_clock::now() - Start);
  });
  T.join();
  EXPECT_FALSE(Got);
  EXPECT_GE(Waited.count(), 90);

  CS.Leave();
  EXPECT_TRUE(CS.IsLocked());  // still held once
  CS.Leave();
  EXPECT_FALSE(CS.IsLocked());

  std::thread T2([&] {
    Got = CS.TryEnter(0);
    if (Got) CS.Leave();
  });
  T2.join();
  EXPECT_TRUE(Got);
}

TEST(TQvCriticalSection, GuardSerialisesThreads) {
  TQvCriticalSection CS;
  int Counter = 0;
  std::vector<std::thread> Ts;
  for (int I = 0; I < 4; ++I)
    Ts.emplace_back([&] {
      for (int K = 0; K < 10000; ++K) {
        TQvLockGuard G(CS);
        ++Counter;
      }
    });
  for (auto& T : Ts) T.join();
  EXPECT_EQ(Counter, 40000);
  EXPECT_FALSE(CS.IsLocked());
}

TEST(TQvSimpleEvent, SetResetWait) {
  TQvSimpleEvent E;
  EXPECT_EQ(E.WaitFor(0), wrTimeout);
  E.SetEvent();
  EXPECT_EQ(E.WaitFor(0), wrSignaled);
  EXPECT_EQ(E.WaitFor(10), wrSignaled);  // manual reset: stays set
  E.ResetEvent();
  const auto Start = steady_clock::now();
  EXPECT_EQ(E.WaitFor(50), wrTimeout);
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - Start).count(), 45);
}

TEST(QvRunThreaded, RunsOnAnotherThreadAndSignalsStart) {
  TQvSimpleEvent Started;
  TQvSimpleEvent Done;
  std::atomic<bool> OtherThread{false};
  const auto Caller = std::this_thread::get_id();
  QvRunThreaded(
      [&] {
        OtherThread = std::this_thread::get_id() != Caller;
        Done.SetEvent();
      },
      &Started);
  EXPECT_EQ(Started.WaitFor(5000), wrSignaled);
  // Done is set after OtherThread is stored, so this wait makes the flag ready to check and keeps
  // the captured locals alive until the procedure has used them.
  EXPECT_EQ(Done.WaitFor(5000), wrSignaled);
  EXPECT_TRUE(OtherThread);

  // An exception escaping the procedure does not end the process.
  TQvSimpleEvent Raised;
  QvRunThreaded([&] {
    Raised.SetEvent();
    throw EAbort("x");
  });
  EXPECT_EQ(Raised.WaitFor(5000), wrSignaled);
  // Raised is set before the throw, so the pause gives the exception time to leave the procedure
  // while the test still runs.
  std::this_thread::sleep_for(milliseconds(20));
}

}  // namespace
