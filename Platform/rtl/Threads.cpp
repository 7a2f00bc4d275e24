#include "Platform/rtl/Threads.h"

#include "Platform/rtl/RtlStartup_Impl.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <deque>

namespace qv {

namespace {

// Constant-initialised, so a call during another unit's static start-up still works: an
// unset main thread is taken by the first thread that asks, which is the loading one.
std::atomic<std::thread::id> MainId{};
std::atomic<TThreadID> MainTid{0};

void EnsureMainThread() noexcept {
  std::thread::id None{};
  if (MainId.load() == None && MainId.compare_exchange_strong(None, std::this_thread::get_id()))
    MainTid = GetCurrentThreadId();
}

// Work for the main thread. Synchronized entries live on the waiting thread's stack;
// queued ones are owned by the queue until they run or are removed.
struct TSyncEntry {
  std::function<void()> Method;
  TThread* Thread = nullptr;
  bool Synchronous = false;
  bool Done = false;
  std::exception_ptr Error;
};

struct TSyncQueue {
  std::mutex Lock;
  std::condition_variable Arrived;  // new work, or a thread finished (WaitFor on main)
  std::condition_variable Done;     // a synchronized entry ran
  std::deque<TSyncEntry*> Entries;
  std::mutex WakeLock;
  TNotifyEvent Wake;
};

TSyncQueue& SyncQueue() {
  static auto* Q = new TSyncQueue;  // never freed: threads may outlive static destruction
  return *Q;
}

void Post(TSyncEntry* E) {
  auto& Q = SyncQueue();
  {
    std::lock_guard L(Q.Lock);
    Q.Entries.push_back(E);
  }
  Q.Arrived.notify_all();
  TNotifyEvent Wake;
  {
    std::lock_guard L(Q.WakeLock);
    Wake = Q.Wake;
  }
  if (Wake) Wake(E->Thread);
}

}  // namespace

// The library's start-up takes the loading thread as the main thread.
void detail::ThreadsUnitInit() { EnsureMainThread(); }

// ---------------------------------------------------------------------------
// Free routines
// ---------------------------------------------------------------------------
TThreadID GetCurrentThreadId() noexcept { return static_cast<TThreadID>(::syscall(SYS_gettid)); }

TThreadID MainThreadID() noexcept {
  EnsureMainThread();
  return MainTid.load();
}

void SetMainThread() noexcept {
  MainId = std::this_thread::get_id();
  MainTid = GetCurrentThreadId();
}

void SetWakeMainThread(TNotifyEvent Handler) {
  auto& Q = SyncQueue();
  std::lock_guard L(Q.WakeLock);
  Q.Wake = std::move(Handler);
}

bool CheckSynchronize(int TimeoutMs) {
  if (!TThread::IsMainThread())
    throw EThread("CheckSynchronize called from thread " + std::to_string(GetCurrentThreadId()) +
                  ", which is not the main thread");
  auto& Q = SyncQueue();
  std::deque<TSyncEntry*> Work;
  {
    std::unique_lock L(Q.Lock);
    if (Q.Entries.empty() && TimeoutMs > 0)
      Q.Arrived.wait_for(L, std::chrono::milliseconds(TimeoutMs), [&] { return !Q.Entries.empty(); });
    Work.swap(Q.Entries);
  }
  if (Work.empty()) return false;
  while (!Work.empty()) {
    TSyncEntry* E = Work.front();
    Work.pop_front();
    if (E->Synchronous) {
      try {
        E->Method();
      } catch (...) {
        E->Error = std::current_exception();
      }
      {
        std::lock_guard L(Q.Lock);
        E->Done = true;
      }
      Q.Done.notify_all();
      continue;
    }
    std::unique_ptr<TSyncEntry> Owned(E);
    try {
      Owned->Method();
    } catch (...) {
      // Keep what did not run, in order, ahead of what arrived meanwhile.
      std::lock_guard L(Q.Lock);
      Q.Entries.insert(Q.Entries.begin(), Work.begin(), Work.end());
      throw;
    }
  }
  return true;
}

void Sleep(Cardinal Milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds)); }

UInt64 GetTickCount64() noexcept {
  using namespace std::chrono;
  return static_cast<UInt64>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// ---------------------------------------------------------------------------
// TThread
// ---------------------------------------------------------------------------
TThread::TThread(bool CreateSuspended) : FCreateSuspended(CreateSuspended) {}

TThread::~TThread() {
  if (FThread.joinable()) {
    if (FThread.get_id() == std::this_thread::get_id()) {
      FThread.detach();  // freeing itself from inside
    } else {
      Terminate();
      // Queued work that raises interrupts the wait; keep serving the queue regardless,
      // the thread may still need the main thread to finish.
      for (;;) {
        try {
          WaitUntilFinished();
          break;
        } catch (...) {
        }
      }
      Join();
    }
  }
  RemoveQueuedEvents(this);
}

void TThread::AfterConstruction() {
  if (!FCreateSuspended && !FStarted) Start();
}

void TThread::BeforeDestruction() {
  if (FStarted && !FFinished && ThreadID() != GetCurrentThreadId() && !GetFreeOnTerminate()) {
    Terminate();
    WaitFor();
  }
}

void TThread::Start() {
  std::unique_lock L(FLock);
  if (FStarted) throw EThread("Cannot call Start on a running or finished thread");
  FThread = std::thread(&TThread::Run, this);
  FStarted = true;
  // The id is known once the thread runs; the platform hands it out right away.
  FDone.wait(L, [this] { return FThreadID.load() != 0; });
}

void TThread::Terminate() noexcept { FTerminated = true; }

void TThread::Run() noexcept {
  {
    std::lock_guard L(FLock);  // Start has stored FThread when this gets through
    FThreadID = GetCurrentThreadId();
  }
  FDone.notify_all();
  try {
    if (!FTerminated) Execute();
  } catch (...) {
    FFatalException = std::current_exception();
  }
  try {
    DoTerminate();
  } catch (...) {
    if (!FFatalException) FFatalException = std::current_exception();
  }
  const bool FreeSelf = GetFreeOnTerminate();
  {
    std::lock_guard L(FLock);
    FFinished = true;
  }
  FDone.notify_all();
  {
    auto& Q = SyncQueue();
    { std::lock_guard L(Q.Lock); }  // a main-thread WaitFor tests Finished under this lock
    Q.Arrived.notify_all();
  }
  if (FreeSelf) delete this;
}

void TThread::DoTerminate() {
  if (FOnTerminate) Synchronize(this, [this] { FOnTerminate(this); });
}

void TThread::Join() {
  std::call_once(FJoinOnce, [this] {
    if (FThread.joinable()) FThread.join();
  });
}

int TThread::WaitFor() {
  if (!FStarted) throw EThread("Cannot wait for a thread that was not started");
  if (ThreadID() == GetCurrentThreadId()) throw EThread("A thread cannot wait for itself");
  if (GetFreeOnTerminate()) throw EThread("Cannot wait for a thread that frees itself");
  WaitUntilFinished();
  Join();
  return FReturnValue;
}

void TThread::WaitUntilFinished() {
  if (IsMainThread()) {
    auto& Q = SyncQueue();
    while (!FFinished) {
      {
        std::unique_lock L(Q.Lock);
        Q.Arrived.wait(L, [&] { return FFinished.load() || !Q.Entries.empty(); });
      }
      CheckSynchronize(0);
    }
  } else {
    std::unique_lock L(FLock);
    FDone.wait(L, [this] { return FFinished.load(); });
  }
}

void TThread::Synchronize(TThread* AThread, std::function<void()> Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  TSyncEntry E;
  E.Method = std::move(Method);
  E.Thread = AThread;
  E.Synchronous = true;
  Post(&E);
  auto& Q = SyncQueue();
  {
    std::unique_lock L(Q.Lock);
    Q.Done.wait(L, [&] { return E.Done; });
  }
  if (E.Error) std::rethrow_exception(E.Error);
}

void TThread::Queue(TThread* AThread, std::function<void()> Method) {
  if (IsMainThread()) {
    Method();
    return;
  }
  auto E = std::make_unique<TSyncEntry>();
  E->Method = std::move(Method);
  E->Thread = AThread;
  Post(E.release());
}

void TThread::RemoveQueuedEvents(TThread* AThread) {
  auto& Q = SyncQueue();
  std::lock_guard L(Q.Lock);
  for (auto It = Q.Entries.begin(); It != Q.Entries.end();) {
    if (!(*It)->Synchronous && (*It)->Thread == AThread) {
      delete *It;
      It = Q.Entries.erase(It);
    } else {
      ++It;
    }
  }
}

bool TThread::IsMainThread() noexcept {
  EnsureMainThread();
  return MainId.load() == std::this_thread::get_id();
}

int TThread::ProcessorCount() noexcept {
  unsigned N = std::thread::hardware_concurrency();
  return N == 0 ? 1 : static_cast<int>(N);
}

}  // namespace qv
