/*
 * Delivers window messages to the thread that allocated the window, through one queue per thread.
 * A post is queued and returns at once; a send calls the method directly on the owning thread, and
 * otherwise queues a request and blocks until it is completed. Requests run in
 * ProcessWindowMessages, WaitPumpingSent or a send that is itself waiting, so an owning thread
 * must reach one of these. Window methods run with no lock held, so they may post, send, allocate
 * or deallocate.
 */
#include "Platform/rtl/MessageQueue.h"

#include "Platform/rtl/AsciiCase.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace qv {

namespace {

struct TThreadQueue;

// Shared by sender and receiver: if an exception ends the sender's wait early, the queued request
// and its reply queue stay valid.
struct TSent {
  HWND Wnd = 0;
  TMessage Msg;
  bool Done = false;  // under Sender->Lock
  std::shared_ptr<TThreadQueue> Sender;
};

struct TPosted {
  HWND Wnd = 0;
  TMessage Msg;
};

// Cond signals both new work and the completion of this thread's own sends, so waiters must
// recheck their condition under Lock.
struct TThreadQueue {
  std::mutex Lock;
  std::condition_variable Cond;
  std::deque<TPosted> Posted;
  std::deque<std::shared_ptr<TSent>> Sent;
};

struct TWindow {
  std::shared_ptr<TThreadQueue> Queue;
  TWndMethod Method;
  std::thread::id Owner;
};

// Lock order: gWinLock before any queue's lock.
std::mutex gWinLock;
std::unordered_map<HWND, std::shared_ptr<TWindow>> gWindows;
HWND gNextWnd = 0x80000000u;

// Windows and requests hold their own references, so a queue can outlive its thread.
const std::shared_ptr<TThreadQueue>& ThisQueue() {
  thread_local std::shared_ptr<TThreadQueue> Q = std::make_shared<TThreadQueue>();
  return Q;
}

// The returned reference keeps the method alive while it runs, even if the handler deallocates its
// own window.
std::shared_ptr<TWindow> FindWindow(HWND Wnd) {
  std::lock_guard<std::mutex> G(gWinLock);
  auto It = gWindows.find(Wnd);
  return It == gWindows.end() ? nullptr : It->second;
}

void Complete(const std::shared_ptr<TSent>& S, LRESULT Result) {
  {
    // Setting Done under the sender's lock keeps the wake-up from falling between its check and
    // its wait.
    std::lock_guard<std::mutex> G(S->Sender->Lock);
    S->Msg.Result = Result;
    S->Done = true;
  }
  S->Sender->Cond.notify_all();
}

std::shared_ptr<TSent> PopSent(TThreadQueue& Q) {
  std::lock_guard<std::mutex> G(Q.Lock);
  if (Q.Sent.empty()) return nullptr;
  auto S = std::move(Q.Sent.front());
  Q.Sent.pop_front();
  return S;
}

// Runs a message another thread sent; the sender is released before an exception of
// the method goes on here.
void HandleSent(const std::shared_ptr<TSent>& S) {
  const auto W = FindWindow(S->Wnd);
  if (!W) {
    Complete(S, 0);
    return;
  }
  // The method works on a copy; only Result goes back to the sender.
  TMessage M = S->Msg;
  try {
    W->Method(M);
  } catch (...) {
    Complete(S, 0);
    throw;
  }
  Complete(S, M.Result);
}

// Takes one request at a time, so those arriving while a handler runs are handled too.
bool HandleAllSent(TThreadQueue& Q) {
  bool Any = false;
  while (auto S = PopSent(Q)) {
    Any = true;
    HandleSent(S);
  }
  return Any;
}

}  // namespace

HWND AllocateHWnd(TWndMethod Method) {
  auto W = std::make_shared<TWindow>();
  W->Queue = ThisQueue();
  W->Method = std::move(Method);
  W->Owner = std::this_thread::get_id();
  std::lock_guard<std::mutex> G(gWinLock);
  HWND H;
  // The first handle is 0x80000001. The high bit keeps handles nonzero after the counter wraps,
  // and the loop skips those still in use.
  do H = ++gNextWnd | 0x80000000u;
  while (gWindows.count(H));
  gWindows.emplace(H, std::move(W));
  return H;
}

void DeallocateHWnd(HWND Wnd) {
  // Declared outside the block so that the method is destroyed after the locks are released.
  std::shared_ptr<TWindow> W;
  std::deque<std::shared_ptr<TSent>> Orphans;
  {
    std::lock_guard<std::mutex> G(gWinLock);
    auto It = gWindows.find(Wnd);
    if (It == gWindows.end()) return;
    W = std::move(It->second);
    gWindows.erase(It);
    // Still under gWinLock, which posting and sending also hold from lookup to enqueue, so nothing
    // can be queued for this handle after the purge.
    std::lock_guard<std::mutex> Q(W->Queue->Lock);
    auto& P = W->Queue->Posted;
    for (auto I = P.begin(); I != P.end();) I = I->Wnd == Wnd ? P.erase(I) : I + 1;
    auto& S = W->Queue->Sent;
    for (auto I = S.begin(); I != S.end();) {
      if ((*I)->Wnd == Wnd) {
        Orphans.push_back(std::move(*I));
        I = S.erase(I);
      } else {
        ++I;
      }
    }
  }
  // Releases blocked senders with 0. Complete takes another queue's lock, so it waits until this
  // queue's lock is gone; queue locks have no order among themselves.
  for (const auto& S : Orphans) Complete(S, 0);
}

bool IsWindow(HWND Wnd) noexcept {
  std::lock_guard<std::mutex> G(gWinLock);
  return gWindows.count(Wnd) != 0;
}

bool PostWindowMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  std::shared_ptr<TThreadQueue> Q;
  {
    std::lock_guard<std::mutex> G(gWinLock);
    auto It = gWindows.find(Wnd);
    if (It == gWindows.end()) return false;
    Q = It->second->Queue;
    std::lock_guard<std::mutex> L(Q->Lock);
    Q->Posted.push_back(TPosted{Wnd, TMessage{Msg, WParam, LParam, 0}});
  }
  Q->Cond.notify_all();
  return true;
}

LRESULT SendWindowMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  auto S = std::make_shared<TSent>();
  S->Wnd = Wnd;
  S->Msg = TMessage{Msg, WParam, LParam, 0};
  S->Sender = ThisQueue();
  std::shared_ptr<TWindow> W;
  {
    std::lock_guard<std::mutex> G(gWinLock);
    auto It = gWindows.find(Wnd);
    if (It == gWindows.end()) return 0;
    W = It->second;
    if (W->Owner != std::this_thread::get_id()) {
      std::lock_guard<std::mutex> L(W->Queue->Lock);
      W->Queue->Sent.push_back(S);
    }
  }
  if (W->Owner == std::this_thread::get_id()) {
    W->Method(S->Msg);
    return S->Msg.Result;
  }
  W->Queue->Cond.notify_all();
  TThreadQueue& Me = *S->Sender;
  std::unique_lock<std::mutex> L(Me.Lock);
  // Serving incoming sends here lets two threads send to each other without deadlock. Posted
  // messages stay queued.
  while (!S->Done) {
    if (!Me.Sent.empty()) {
      auto Mine = std::move(Me.Sent.front());
      Me.Sent.pop_front();
      // A handler may itself send, which takes this same lock.
      L.unlock();
      HandleSent(Mine);
      L.lock();
      continue;
    }
    Me.Cond.wait(L);
  }
  return S->Msg.Result;
}

bool RemoveWindowMessage(HWND Wnd, UINT MsgMin, UINT MsgMax) {
  std::lock_guard<std::mutex> G(gWinLock);
  auto It = gWindows.find(Wnd);
  if (It == gWindows.end()) return false;
  auto& Q = *It->second->Queue;
  std::lock_guard<std::mutex> L(Q.Lock);
  // Removes at most one message, the oldest in the inclusive range; sent requests are not
  // searched.
  for (auto I = Q.Posted.begin(); I != Q.Posted.end(); ++I) {
    if (I->Wnd == Wnd && I->Msg.Msg >= MsgMin && I->Msg.Msg <= MsgMax) {
      Q.Posted.erase(I);
      return true;
    }
  }
  return false;
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

UINT RegisterWindowMessage(std::string_view AName) {
  if (AName.empty()) return 0;
  static std::mutex Lock;
  static std::unordered_map<std::string, UINT, TAsciiCaseHash, TAsciiCaseEqual> Names;
  std::lock_guard<std::mutex> G(Lock);
  if (auto It = Names.find(std::string(AName)); It != Names.end()) return It->second;
  // Names are not removed, so the count gives unique numbers: the first is 0xC000, the third
  // 0xC002. Spellings differing only in ASCII case share one; 0 means an empty name or a full
  // range.
  const std::size_t Next = 0xC000 + Names.size();
  if (Next > 0xFFFF) return 0;
  Names.emplace(std::string(AName), static_cast<UINT>(Next));
  return static_cast<UINT>(Next);
}

bool ProcessWindowMessages(Cardinal TimeoutMs) {
  const auto& QP = ThisQueue();
  TThreadQueue& Q = *QP;
  std::size_t Posted;
  {
    std::unique_lock<std::mutex> L(Q.Lock);
    auto Ready = [&] { return !Q.Sent.empty() || !Q.Posted.empty(); };
    if (!Ready()) {
      if (TimeoutMs == 0) return false;
      if (TimeoutMs == 0xFFFFFFFFu)
        Q.Cond.wait(L, Ready);
      else if (!Q.Cond.wait_for(L, std::chrono::milliseconds(TimeoutMs), Ready))
        return false;
    }
    Posted = Q.Posted.size();  // those posted by the handlers wait for the next call
  }
  HandleAllSent(Q);
  while (Posted-- > 0) {
    TPosted P;
    {
      std::lock_guard<std::mutex> L(Q.Lock);
      // A handler may have removed messages or pumped the queue itself, leaving fewer than
      // counted.
      if (Q.Posted.empty()) break;
      P = Q.Posted.front();
      Q.Posted.pop_front();
    }
    // A window deallocated since the pop is skipped.
    if (const auto W = FindWindow(P.Wnd)) W->Method(P.Msg);
    HandleAllSent(Q);
  }
  return true;
}

// Handles sent requests only, leaving posted ones queued. Done is called without a lock and polled
// about every 2 ms, since its condition need not signal Cond. A timeout of 0 still makes one pass.
bool WaitPumpingSent(const std::function<bool()>& Done, Cardinal TimeoutMs) {
  const auto& QP = ThisQueue();
  TThreadQueue& Q = *QP;
  const auto Start = std::chrono::steady_clock::now();
  for (;;) {
    HandleAllSent(Q);
    if (Done()) return true;
    auto Slice = std::chrono::milliseconds(2);
    if (TimeoutMs != 0xFFFFFFFFu) {
      const auto Left = std::chrono::milliseconds(TimeoutMs) - (std::chrono::steady_clock::now() - Start);
      if (Left <= std::chrono::milliseconds(0)) return false;
      // The added millisecond offsets truncation: 0.4 ms left becomes 0 + 1 = 1 ms instead of a
      // busy loop, while 5.7 ms is capped at 2.
      Slice = std::min(Slice, std::chrono::duration_cast<std::chrono::milliseconds>(Left) + std::chrono::milliseconds(1));
    }
    std::unique_lock<std::mutex> L(Q.Lock);
    Q.Cond.wait_for(L, Slice, [&] { return !Q.Sent.empty(); });
  }
}

}  // namespace qv
