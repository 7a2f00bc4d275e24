// Threads with the platform's life cycle, and the main-thread queue that Synchronize and
// Queue feed and the host's main loop drains through CheckSynchronize.
//
// The main thread is the thread that loaded the library, unless SetMainThread names
// another. Thread-local variables are plain C++ thread_local.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qv {

/// A kernel thread id (Linux gettid); 0 means "none".
using TThreadID = std::uint64_t;

/// The id of the calling thread.
[[nodiscard]] TThreadID GetCurrentThreadId() noexcept;
/// The id of the main thread.
[[nodiscard]] TThreadID MainThreadID() noexcept;
/// Makes the calling thread the main thread (the one CheckSynchronize runs on).
void SetMainThread() noexcept;
/// Runs the work that Synchronize and Queue sent to the main thread, waiting up to
/// TimeoutMs milliseconds for some to arrive. True when something ran. Call it on the
/// main thread only (else EThread). An exception raised by queued work propagates from
/// here (the rest stays queued); one raised by synchronized work goes to the waiting
/// thread instead.
bool CheckSynchronize(int TimeoutMs = 0);
/// Called (on the queuing thread) whenever work is queued for the main thread, so that a
/// host loop blocked elsewhere can wake up and call CheckSynchronize. Empty by default.
void SetWakeMainThread(TNotifyEvent Handler);
/// Suspends the calling thread for Milliseconds.
void Sleep(Cardinal Milliseconds);
/// Milliseconds of a monotonic clock.
[[nodiscard]] UInt64 GetTickCount64() noexcept;

/// A thread whose body is Execute.
///
/// Starting: a thread created with CreateSuspended = false starts in AfterConstruction
/// (C++ cannot run the derived Execute before the derived constructor has finished).
/// TMetaClass::Create calls AfterConstruction; code that uses `new` calls
/// AfterConstruction() itself, or creates the thread suspended and calls Start().
///
/// Freeing: Free() (or BeforeDestruction) of a running thread sets Terminated and waits
/// for Execute to return before anything is destroyed; prefer it over a bare delete. A
/// FreeOnTerminate thread frees itself on its own thread after Execute and OnTerminate;
/// nobody may touch it after Start.
class TThread : public TObject {
public:
  explicit TThread(bool CreateSuspended = false);
  ~TThread() override;
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  /// Starts the thread unless it was created suspended.
  void AfterConstruction() override;
  /// Terminates and waits for a running thread.
  void BeforeDestruction() override;

  /// Starts a thread created suspended; raises EThread "Cannot call Start on a running or
  /// finished thread" when it runs or ran.
  void Start();
  /// Sets Terminated; Execute is expected to check it and return.
  void Terminate() noexcept;
  [[nodiscard]] bool Terminated() const noexcept { return FTerminated.load(); }
  /// Waits until the thread has finished and returns ReturnValue. On the main thread it
  /// runs synchronized work meanwhile (so OnTerminate and Synchronize calls of the
  /// thread go through). Raises EThread when called for the thread itself, for a thread
  /// that was never started, or for a FreeOnTerminate thread.
  int WaitFor();
  /// True once Execute has returned and OnTerminate ran.
  [[nodiscard]] bool Finished() const noexcept { return FFinished.load(); }
  [[nodiscard]] bool Started() const noexcept { return FStarted.load(); }
  /// The thread's id once started, else 0.
  [[nodiscard]] TThreadID ThreadID() const noexcept { return FThreadID.load(); }
  /// The exception that escaped Execute, if any (kept; not rethrown).
  [[nodiscard]] std::exception_ptr FatalException() const noexcept { return FFatalException; }
  [[nodiscard]] int GetReturnValue() const noexcept { return FReturnValue.load(); }

  [[nodiscard]] bool GetFreeOnTerminate() const noexcept { return FFreeOnTerminate.load(); }
  void SetFreeOnTerminate(bool Value) noexcept { FFreeOnTerminate = Value; }
  /// Runs on the main thread (through Synchronize) after Execute; Sender is the thread.
  [[nodiscard]] const TNotifyEvent& GetOnTerminate() const noexcept { return FOnTerminate; }
  void SetOnTerminate(TNotifyEvent Value) { FOnTerminate = std::move(Value); }

  /// Runs Method on the main thread and waits for it; on the main thread it runs at once.
  /// An exception from Method is raised again in the calling thread. AThread may be
  /// nullptr.
  static void Synchronize(TThread* AThread, std::function<void()> Method);
  /// Queues Method for the main thread and returns; on the main thread it runs at once.
  static void Queue(TThread* AThread, std::function<void()> Method);
  /// Drops the queued (not synchronized) work that AThread sent and that has not run.
  static void RemoveQueuedEvents(TThread* AThread);
  /// Whether the calling thread is the main thread.
  [[nodiscard]] static bool IsMainThread() noexcept;
  static void Sleep(Cardinal Milliseconds) { qv::Sleep(Milliseconds); }
  [[nodiscard]] static UInt64 GetTickCount64() noexcept { return qv::GetTickCount64(); }
  /// Number of processors available to the process.
  [[nodiscard]] static int ProcessorCount() noexcept;

protected:
  /// The thread's body. Check Terminated() in loops.
  virtual void Execute() = 0;
  /// Calls OnTerminate through Synchronize when it is set.
  virtual void DoTerminate();
  /// Synchronize for this thread.
  void Synchronize(std::function<void()> Method) { Synchronize(this, std::move(Method)); }
  /// Queue for this thread.
  void Queue(std::function<void()> Method) { Queue(this, std::move(Method)); }
  void SetReturnValue(int Value) noexcept { FReturnValue = Value; }

private:
  void Run() noexcept;
  void WaitUntilFinished();
  void Join();

  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FDone;
  std::once_flag FJoinOnce;
  std::atomic<bool> FCreateSuspended;
  std::atomic<bool> FStarted{false};
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
  std::atomic<bool> FFreeOnTerminate{false};
  std::atomic<int> FReturnValue{0};
  std::atomic<TThreadID> FThreadID{0};
  std::exception_ptr FFatalException;
  TNotifyEvent FOnTerminate;
};

}  // namespace qv
