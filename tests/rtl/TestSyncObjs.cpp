/*
 * Checks events, critical sections, the read/write lock and interlocked arithmetic, first on one
 * thread and then, where contention matters, across several. Worker threads report through
 * captured locals, and the tests join them before reading plain variables. Waits on a contended
 * event or critical section carry timeouts, so a lost wake-up there shows as a failed expectation
 * instead of a hang.
 */
#include "Platform/rtl/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <thread>
#include <vector>

using namespace qv;

TEST(TEvent, ManualAndAutoResetWaits) {
  struct TCase { bool Manual; bool Initial; TWaitResult First, Second; const char* Why; };
  const TCase Cases[] = {
      {true, true, wrSignaled, wrSignaled, "manual stays set"},
      {false, true, wrSignaled, wrTimeout, "auto resets on release"},
      {true, false, wrTimeout, wrTimeout, "not set"},
      {false, false, wrTimeout, wrTimeout, "auto, not set"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TEvent E(C.Manual, C.Initial);
    EXPECT_EQ(E.WaitFor(0), C.First);
    // The second wait tells the reset modes apart: an auto-reset event was consumed by the first
    // wait, a manual one is still set.
    EXPECT_EQ(E.WaitFor(5), C.Second);
  }
  TSimpleEvent S;
  EXPECT_EQ(S.WaitFor(0), wrTimeout);
  S.SetEvent();
  EXPECT_EQ(S.WaitFor(0), wrSignaled);
  S.ResetEvent();
  EXPECT_EQ(S.WaitFor(0), wrTimeout);
}

TEST(TEvent, AutoResetReleasesOneWaiterPerSet) {
  TEvent E(false, false);
  std::atomic<int> Released{0};
  std::vector<std::thread> Waiters;
  for (int I = 0; I < 3; ++I)
    Waiters.emplace_back([&] {
      if (E.WaitFor(2000) == wrSignaled) ++Released;
    });
  for (int I = 0; I < 3; ++I) {
    E.SetEvent();
    // Each set must be consumed before the next one, because an auto-reset event holds one signal
    // and does not count sets. The deadline ends the spin if no waiter wakes.
    auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (Released.load() < I + 1 && std::chrono::steady_clock::now() < Until) std::this_thread::yield();
    EXPECT_EQ(Released.load(), I + 1);
  }
  for (auto& T : Waiters) T.join();
  EXPECT_EQ(E.WaitFor(0), wrTimeout);  // every set was consumed
}

TEST(TCriticalSection, ReentersOnOwnThreadAndTimesOutForOthers) {
  TCriticalSection CS;
  CS.Enter();
  EXPECT_TRUE(CS.TryEnter());     // again on the owning thread
  EXPECT_TRUE(CS.TryEnter(10));
  // Both start as true, so the expectations below hold only if the thread really stored two
  // refusals.
  bool Other = true, OtherTimed = true;
  auto Start = std::chrono::steady_clock::now();
  std::thread([&] {
    Other = CS.TryEnter();
    OtherTimed = CS.TryEnter(30);
  }).join();
  auto Waited = std::chrono::steady_clock::now() - Start;
  EXPECT_FALSE(Other);
  EXPECT_FALSE(OtherTimed);
  // The timed attempt asks for 30 ms; the bound of 25 leaves some slack while still proving that
  // it waited.
  EXPECT_GE(Waited, std::chrono::milliseconds(25));
  CS.Leave();
  CS.Leave();
  CS.Release();  // three entries, three leaves: free now
  bool Got = false;
  std::thread([&] {
    Got = CS.TryEnter(100);
    if (Got) CS.Leave();
  }).join();
  EXPECT_TRUE(Got);
}

TEST(TMREWSync, ReentranceAndPromotionOnOneThread) {
  TMREWSync S;
  S.BeginRead();
  S.BeginRead();
  EXPECT_TRUE(S.BeginWrite());  // promotion, nobody else wrote
  EXPECT_TRUE(S.BeginWrite());  // nested
  S.BeginRead();                // a writer may read
  S.EndRead();
  S.EndWrite();
  S.EndWrite();
  S.EndRead();
  S.EndRead();
  // The nested BeginWrite does not count separately: two write entries on one thread raise the
  // level by one.
  EXPECT_EQ(S.RevisionLevel(), 1u);
  // fully released: another thread can write at once
  bool Wrote = false;
  std::thread([&] {
    Wrote = S.BeginWrite();
    S.EndWrite();
  }).join();
  EXPECT_TRUE(Wrote);
}

TEST(TMREWSync, WriterExcludesReadersAndWriters) {
  TMREWSync S;
  int Shared = 0;
  std::atomic<bool> Overlap{false};
  std::atomic<int> Inside{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 200; ++I) {
        // Each thread writes in every fourth round, 50 times out of 200, and T shifts the rounds
        // so that threads differ in when they write.
        if ((I + T) % 4 == 0) {
          S.BeginWrite();
          // A writer must find zero here: another writer would have left 1, a reader 100.
          if (Inside.fetch_add(1) != 0) Overlap = true;
          ++Shared;
          Inside.fetch_sub(1);
          S.EndWrite();
        } else {
          S.BeginRead();
          Inside.fetch_add(100);  // readers only count among themselves
          // Readers add 100 and writers 1, so the remainder counts writers alone. Two readers give
          // 200 and pass; a reader beside a writer gives 101 and is flagged.
          if (Inside.load() % 100 != 0) Overlap = true;
          Inside.fetch_sub(100);
          S.EndRead();
        }
      }
    });
  for (auto& T : Threads) T.join();
  EXPECT_FALSE(Overlap);
  // Four threads with 50 writes each. Shared is a plain int, so the total also depends on the
  // write lock excluding other writers.
  EXPECT_EQ(Shared, 200);
}

TEST(TMREWSync, TwoReadersPromotingBothGetTheWriteLock) {
  TMREWSync S;
  std::atomic<int> Reading{0};
  std::atomic<int> FalseResults{0};
  auto Body = [&] {
    S.BeginRead();
    ++Reading;
    while (Reading.load() < 2) std::this_thread::yield();  // both hold a read lock
    // A false result still means the write lock is held, so EndWrite follows in both cases.
    if (!S.BeginWrite()) ++FalseResults;
    S.EndWrite();
    S.EndRead();
  };
  std::thread A(Body), B(Body);
  A.join();
  B.join();
  EXPECT_EQ(S.RevisionLevel(), 2u);
  EXPECT_EQ(FalseResults.load(), 1);  // the second learns that someone wrote meanwhile
}

TEST(TInterlocked, ReturnsNewOrPreviousValues) {
  Integer I = 5;
  EXPECT_EQ(TInterlocked::Increment(I), 6);
  EXPECT_EQ(TInterlocked::Decrement(I), 5);
  EXPECT_EQ(TInterlocked::Add(I, 10), 15);
  EXPECT_EQ(TInterlocked::Exchange(I, 3), 15);
  EXPECT_EQ(TInterlocked::CompareExchange(I, 9, 4), 3);  // no match: unchanged
  EXPECT_EQ(I, 3);
  EXPECT_EQ(TInterlocked::CompareExchange(I, 9, 3), 3);
  EXPECT_EQ(I, 9);
  Integer Max = INT_MAX;
  // The increment stores INT_MIN in Max, and the decrement below wraps it back to INT_MAX.
  EXPECT_EQ(InterlockedIncrement(Max), INT_MIN);  // wraps like the hardware
  EXPECT_EQ(InterlockedDecrement(Max), INT_MAX);

  Int64 L = Int64{1} << 40;
  EXPECT_EQ(TInterlocked::Add(L, Int64{1}), (Int64{1} << 40) + 1);
  EXPECT_EQ(TInterlocked::CompareExchange(L, Int64{7}, (Int64{1} << 40) + 1), (Int64{1} << 40) + 1);
  EXPECT_EQ(L, 7);

  Integer Counter = 0;
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&] {
      for (int K = 0; K < 1000; ++K) InterlockedIncrement(Counter);
    });
  for (auto& T : Threads) T.join();
  // Four threads add 1000 each to a plain Integer; a lost update would leave less than 4000.
  EXPECT_EQ(Counter, 4000);
}
