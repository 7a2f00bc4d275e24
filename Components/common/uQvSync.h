// The common library's lock and event wrappers, a scoped guard, and a way to run a
// procedure on a thread of its own.
#pragma once

#include "Platform/rtl/SyncObjs.h"
#include "Platform/rtl/System.h"

#include <atomic>
#include <functional>
#include <thread>

namespace qv {

/// A re-entrant lock: the owning thread may enter again and must leave as often.
class TQvCriticalSection : public TObject {
public:
  TQvCriticalSection() = default;
  TQvCriticalSection(const TQvCriticalSection&) = delete;
  TQvCriticalSection& operator=(const TQvCriticalSection&) = delete;

  /// Waits without limit.
  void Enter();
  /// Leaves once; the lock is free when every Enter has been matched.
  void Leave();
  /// Enters when the lock is free or already ours within ATimeoutMs milliseconds
  /// (0: just test; INFINITE: no limit). False when the time ran out.
  [[nodiscard]] bool TryEnter(Cardinal ATimeoutMs = 0);
  /// Whether some thread holds the lock (a snapshot).
  [[nodiscard]] bool IsLocked() const noexcept { return FDepth.load(std::memory_order_acquire) > 0; }

private:
  TCriticalSection FLock;
  std::atomic<int> FDepth{0};
};

/// Holds a TQvCriticalSection from construction to destruction.
class TQvLockGuard {
public:
  explicit TQvLockGuard(TQvCriticalSection& ALock) : FLock(ALock) { FLock.Enter(); }
  ~TQvLockGuard() { FLock.Leave(); }
  TQvLockGuard(const TQvLockGuard&) = delete;
  TQvLockGuard& operator=(const TQvLockGuard&) = delete;

private:
  TQvCriticalSection& FLock;
};

/// A manual-reset event, initially not set (or set when AInitialState).
class TQvSimpleEvent : public TObject {
public:
  TQvSimpleEvent() : FEvent(true, false) {}
  explicit TQvSimpleEvent(bool AInitialState) : FEvent(true, AInitialState) {}
  TQvSimpleEvent(const TQvSimpleEvent&) = delete;
  TQvSimpleEvent& operator=(const TQvSimpleEvent&) = delete;

  /// Sets the event and releases every waiter; it stays set until ResetEvent.
  void SetEvent() { FEvent.SetEvent(); }
  void ResetEvent() { FEvent.ResetEvent(); }
  /// Waits until the event is set or ATimeoutMs milliseconds pass (INFINITE: no limit;
  /// 0: just test). wrSignaled or wrTimeout.
  TWaitResult WaitFor(Cardinal ATimeoutMs = INFINITE) { return FEvent.WaitFor(ATimeoutMs); }

private:
  TEvent FEvent;
};

/// Runs AProc on a new thread that nobody joins; the thread ends with the procedure.
/// AStarted, when given, is set by the new thread just before AProc runs (it is not
/// touched afterwards, so AProc may free it). An exception escaping AProc is swallowed.
/// Raises EThread when no thread can be created.
void QvRunThreaded(std::function<void()> AProc, TQvSimpleEvent* AStarted = nullptr);

}  // namespace qv
