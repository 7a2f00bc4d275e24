/*
 * Exercises window handles whose callback runs on the thread that allocated them. Posted messages
 * wait in order until that thread calls ProcessWindowMessages; a sent message runs at once on the
 * owner thread, and from another thread blocks the sender until the owner pumps or drops the
 * window. Promises, futures, atomics and short sleeps fix the order in which the threads meet.
 * Each handle is deallocated on its owner thread.
 */
#include "Platform/rtl/MessageQueue.h"

#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

using namespace qv;

TEST(MessageQueue, PostedRunInOrderOnTheOwnerThread) {
  std::vector<UINT> Seen;
  const auto Owner = std::this_thread::get_id();
  bool OnOwner = true;
  const HWND W = AllocateHWnd([&](TMessage& M) {
    Seen.push_back(M.Msg);
    OnOwner = OnOwner && std::this_thread::get_id() == Owner;
  });
  EXPECT_NE(W & 0x80000000u, 0u);
  // Joining here finishes the three foreign posts before the owner adds the fourth, which fixes
  // the expected order. Seen and OnOwner need no lock, because the callback runs only when this
  // thread pumps.
  std::thread([&] {
    for (UINT I = 1; I <= 3; ++I) EXPECT_TRUE(PostWindowMessage(W, WM_USER + I, 0, 0));
  }).join();
  EXPECT_TRUE(PostWindowMessage(W, WM_USER + 4, 0, 0));
  // The last two arguments are a message range. Number 2 is taken out before it is dispatched, so
  // the callback sees 1, 3 and 4.
  EXPECT_TRUE(RemoveWindowMessage(W, WM_USER + 2, WM_USER + 2));
  EXPECT_FALSE(RemoveWindowMessage(W, WM_USER + 9, WM_USER + 9));
  EXPECT_TRUE(ProcessWindowMessages(0));
  EXPECT_FALSE(ProcessWindowMessages(0));
  EXPECT_EQ(Seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 3, WM_USER + 4}));
  EXPECT_TRUE(OnOwner);
  DeallocateHWnd(W);
  EXPECT_FALSE(IsWindow(W));
  EXPECT_FALSE(PostWindowMessage(W, WM_USER, 0, 0));
  EXPECT_EQ(SendWindowMessage(W, WM_USER, 0, 0), 0);
}

TEST(MessageQueue, SendWaitsForTheOwnerAndAnswers) {
  const HWND W = AllocateHWnd([](TMessage& M) { M.Result = static_cast<LRESULT>(M.WParam * 2); });
  EXPECT_EQ(SendWindowMessage(W, WM_USER, 21, 0), 42) << "on the owner thread: at once";
  // This thread does not pump during the 30 ms wait, so the send cannot finish yet; its answer, 5
  // * 2 = 10, is collected further down.
  auto F = std::async(std::launch::async, [&] { return SendWindowMessage(W, WM_USER, 5, 0); });
  EXPECT_EQ(F.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  // A wait that pumps sent messages lets it through; posted ones stay.
  std::atomic<bool> Done{false};
  std::thread Later([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Done = true;
  });
  // The condition turns true after about 50 ms, well inside the limit. The queued send has to be
  // served during this wait, or F.get() below would block the very thread that must answer it.
  EXPECT_TRUE(WaitPumpingSent([&] { return Done.load(); }, 2000));
  Later.join();
  EXPECT_EQ(F.get(), 10);
  EXPECT_FALSE(WaitPumpingSent([] { return false; }, 20));
  DeallocateHWnd(W);
}

TEST(MessageQueue, ThreadsSendingToEachOtherDoNotDeadlock) {
  // The other thread's window sends back to ours while we wait for it.
  std::atomic<HWND> Mine{0};
  Mine = AllocateHWnd([](TMessage& M) { M.Result = 7; });
  std::promise<HWND> Theirs;
  std::atomic<bool> Stop{false};
  std::thread Other([&] {
    // The main thread is blocked in its own send when this callback sends to Mine, so it must
    // serve that message while waiting: 7 + 1 = 8.
    const HWND W = AllocateHWnd([&](TMessage& M) { M.Result = SendWindowMessage(Mine, WM_USER, 0, 0) + 1; });
    Theirs.set_value(W);
    while (!Stop) ProcessWindowMessages(5);
    DeallocateHWnd(W);
  });
  const HWND W = Theirs.get_future().get();
  EXPECT_EQ(SendWindowMessage(W, WM_USER, 0, 0), 8);
  Stop = true;
  Other.join();
  DeallocateHWnd(Mine);
}

TEST(MessageQueue, DestroyedWindowReleasesSenders) {
  std::promise<HWND> Made;
  std::atomic<bool> Drop{false};
  std::thread Owner([&] {
    const HWND W = AllocateHWnd([](TMessage& M) { M.Result = 1; });
    Made.set_value(W);
    while (!Drop) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    DeallocateHWnd(W);  // without pumping: the queued send is answered 0
  });
  const HWND W = Made.get_future().get();
  auto F = std::async(std::launch::async, [&] { return SendWindowMessage(W, WM_USER, 0, 0); });
  // Gives the send time to reach the queue before the window is dropped. The owner only sleeps, so
  // the callback's answer of 1 cannot come back.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Drop = true;
  ASSERT_EQ(F.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(F.get(), 0);
  Owner.join();
}

TEST(MessageQueue, MethodExceptionsStayOnTheOwnerThread) {
  const HWND W = AllocateHWnd([](TMessage& M) {
    if (M.Msg == WM_USER + 1) throw Exception("handler failed");
    M.Result = 3;
  });
  PostWindowMessage(W, WM_USER + 1, 0, 0);
  PostWindowMessage(W, WM_USER + 2, 0, 0);
  // The exception ends this call at the first message; the second one is left for the next call.
  EXPECT_THROW(ProcessWindowMessages(0), Exception);
  EXPECT_TRUE(ProcessWindowMessages(0)) << "the rest stayed queued";
  // A sender is answered 0 and the exception is raised on the owner thread.
  auto F = std::async(std::launch::async, [&] { return SendWindowMessage(W, WM_USER + 1, 0, 0); });
  // Pumps in short slices until the sender has its answer; the exception leaves the loop through
  // ProcessWindowMessages, not through the future.
  EXPECT_THROW(while (F.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) ProcessWindowMessages(5),
               Exception);
  EXPECT_EQ(F.get(), 0);
  DeallocateHWnd(W);
}

TEST(MessageQueue, RegisteredMessageNumbersPerName) {
  const UINT A = RegisterWindowMessage("qv-test-message-a");
  EXPECT_GE(A, 0xC000u);
  EXPECT_LE(A, 0xFFFFu);
  EXPECT_EQ(RegisterWindowMessage("QV-TEST-MESSAGE-A"), A);
  const UINT B = RegisterWindowMessage("qv-test-message-b");
  EXPECT_NE(B, A);
  EXPECT_GE(B, 0xC000u);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}
