// Synchronisation objects: events, a re-entrant critical section, a many-readers /
// one-writer lock and atomic integer operations.
#pragma once

#include "Platform/rtl/System.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace qv {

/// Time-out value meaning "wait without limit".
constexpr Cardinal INFINITE = 0xFFFFFFFFu;

enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError, wrIOCompletion };

/// An event object. A manual-reset event stays set until ResetEvent and releases every
/// waiter; an auto-reset event releases one waiter and resets itself.
class TEvent : public TObject {
public:
  /// Manual reset, initially not set.
  TEvent() : TEvent(true, false) {}
  TEvent(bool ManualReset, bool InitialState);
  TEvent(const TEvent&) = delete;
  TEvent& operator=(const TEvent&) = delete;

  void SetEvent();
  void ResetEvent();
  /// Waits until the event is set or Timeout milliseconds pass (INFINITE: no limit;
  /// 0: just test). wrSignaled or wrTimeout.
  TWaitResult WaitFor(Cardinal Timeout = INFINITE);

private:
  std::mutex FLock;
  std::condition_variable FCond;
  bool FManualReset;
  bool FSignaled;
};

/// A manual-reset event, initially not set.
class TSimpleEvent : public TEvent {
public:
  TSimpleEvent() : TEvent(true, false) {}
};

/// A re-entrant lock: the owning thread may enter again and must leave as often.
class TCriticalSection : public TObject {
public:
  TCriticalSection() = default;
  TCriticalSection(const TCriticalSection&) = delete;
  TCriticalSection& operator=(const TCriticalSection&) = delete;

  void Acquire() { FLock.lock(); }
  void Release() { FLock.unlock(); }
  void Enter() { FLock.lock(); }
  void Leave() { FLock.unlock(); }
  /// Enters when the lock is free (or already ours); false at once otherwise.
  [[nodiscard]] bool TryEnter() { return FLock.try_lock(); }
  /// Enters when the lock becomes free within TimeoutMs milliseconds.
  [[nodiscard]] bool TryEnter(Cardinal TimeoutMs);

private:
  std::recursive_timed_mutex FLock;
};

/// Many readers or one writer.
///
/// Reads and writes are re-entrant on one thread, and a writer may take read locks. A
/// thread holding a read lock may call BeginWrite: while it waits for the other readers
/// to leave, its own read lock does not count, so two readers that both promote do not
/// deadlock: one gets the write lock, and the other gets it after the first has ended
/// its write and released its read. BeginWrite answers false when another writer got the
/// lock between the call and the grant; what the caller read before may then be stale.
/// New readers wait while a writer waits (writers are not starved).
class TMultiReadExclusiveWriteSynchronizer : public TObject {
public:
  TMultiReadExclusiveWriteSynchronizer() = default;
  TMultiReadExclusiveWriteSynchronizer(const TMultiReadExclusiveWriteSynchronizer&) = delete;
  TMultiReadExclusiveWriteSynchronizer& operator=(const TMultiReadExclusiveWriteSynchronizer&) = delete;

  void BeginRead();
  void EndRead();
  /// True when no other thread held the write lock between the call and the grant.
  bool BeginWrite();
  void EndWrite();
  /// How many times a write lock was granted (nested grants not counted).
  [[nodiscard]] Cardinal RevisionLevel() const noexcept { return FRevision.load(); }

private:
  struct TReaderState {
    int Reads = 0;
    bool Promoting = false;
  };
  [[nodiscard]] bool OtherReadersActive(std::thread::id Me) const;

  std::mutex FLock;
  std::condition_variable FCond;
  std::unordered_map<std::thread::id, TReaderState> FReaders;
  std::thread::id FWriter;
  int FWriteDepth = 0;
  int FWaitingWriters = 0;
  std::atomic<Cardinal> FRevision{0};
};
using TMREWSync = TMultiReadExclusiveWriteSynchronizer;

/// Atomic operations on plain integers. Each returns the new value, except Exchange and
/// CompareExchange, which return the value held before.
class TInterlocked {
public:
  static Integer Increment(Integer& Target) noexcept;
  static Int64 Increment(Int64& Target) noexcept;
  static Integer Decrement(Integer& Target) noexcept;
  static Int64 Decrement(Int64& Target) noexcept;
  static Integer Add(Integer& Target, Integer Increment) noexcept;
  static Int64 Add(Int64& Target, Int64 Increment) noexcept;
  static Integer Exchange(Integer& Target, Integer Value) noexcept;
  static Int64 Exchange(Int64& Target, Int64 Value) noexcept;
  /// Stores Value when Target equals Comparand.
  static Integer CompareExchange(Integer& Target, Integer Value, Integer Comparand) noexcept;
  static Int64 CompareExchange(Int64& Target, Int64 Value, Int64 Comparand) noexcept;
};

/// Atomically adds one and returns the new value.
inline Integer InterlockedIncrement(Integer& Target) noexcept { return TInterlocked::Increment(Target); }
/// Atomically subtracts one and returns the new value.
inline Integer InterlockedDecrement(Integer& Target) noexcept { return TInterlocked::Decrement(Target); }

}  // namespace qv
