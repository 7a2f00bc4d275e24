/*
 * Builds waiting and locking on the standard mutex and condition variable, and atomic arithmetic
 * on plain integers. The event and the read-write lock each guard their state with a mutex, and
 * their waiters sleep on one condition variable whose predicate is tested again after a wake-up.
 * The read-write lock counts reads per thread, which lets a thread re-enter or promote without
 * waiting for itself, so a lock must be ended on the thread that began it. The integer operations
 * keep no state and work directly on the caller's variable.
 */
#include "Platform/rtl/SyncObjs.h"

#include <chrono>
#include <type_traits>

namespace qv {

// ---------------------------------------------------------------------------
// TEvent
// ---------------------------------------------------------------------------
TEvent::TEvent(bool ManualReset, bool InitialState) : FManualReset(ManualReset), FSignaled(InitialState) {}

void TEvent::SetEvent() {
  {
    std::lock_guard L(FLock);
    FSignaled = true;
  }
  // An auto-reset signal can satisfy one waiter, so waking more would be wasted; a manual-reset
  // signal stays set and lets every waiter through.
  if (FManualReset) FCond.notify_all();
  else FCond.notify_one();
}

void TEvent::ResetEvent() {
  std::lock_guard L(FLock);
  FSignaled = false;
}

// The flag is tested before sleeping, so a signal set earlier is not missed and a Timeout of 0
// returns at once.
TWaitResult TEvent::WaitFor(Cardinal Timeout) {
  std::unique_lock L(FLock);
  auto Ready = [this] { return FSignaled; };
  if (Timeout == INFINITE) {
    FCond.wait(L, Ready);
  } else if (!FCond.wait_for(L, std::chrono::milliseconds(Timeout), Ready)) {
    return wrTimeout;
  }
  // Cleared under the same lock that saw it set, so two waiters cannot both consume one auto-reset
  // signal.
  if (!FManualReset) FSignaled = false;
  return wrSignaled;
}

// ---------------------------------------------------------------------------
// TCriticalSection
// ---------------------------------------------------------------------------
bool TCriticalSection::TryEnter(Cardinal TimeoutMs) {
  // INFINITE needs its own branch: taken as milliseconds it would be a deadline about 49.7 days
  // away.
  if (TimeoutMs == INFINITE) {
    FLock.lock();
    return true;
  }
  if (TimeoutMs == 0) return FLock.try_lock();
  // A system-clock deadline waits in pthread_mutex_timedlock, which ThreadSanitizer
  // follows; the steady-clock form (clocklock) is invisible to it and makes every later
  // unlock look unmatched.
  return FLock.try_lock_until(std::chrono::system_clock::now() + std::chrono::milliseconds(TimeoutMs));
}

// ---------------------------------------------------------------------------
// TMultiReadExclusiveWriteSynchronizer
// ---------------------------------------------------------------------------
bool TMultiReadExclusiveWriteSynchronizer::OtherReadersActive(std::thread::id Me) const {
  // FLock must be held. Promoting readers are passed over because they are themselves blocked in
  // BeginWrite.
  for (const auto& [Id, State] : FReaders)
    if (Id != Me && State.Reads > 0 && !State.Promoting) return true;
  return false;
}

void TMultiReadExclusiveWriteSynchronizer::BeginRead() {
  const auto Me = std::this_thread::get_id();
  std::unique_lock L(FLock);
  auto It = FReaders.find(Me);
  if (FWriter == Me || (It != FReaders.end() && It->second.Reads > 0)) {
    // re-entrant: never wait on a lock this thread already holds
    ++FReaders[Me].Reads;
    return;
  }
  FCond.wait(L, [&] { return FWriter == std::thread::id() && FWaitingWriters == 0; });
  ++FReaders[Me].Reads;
}

void TMultiReadExclusiveWriteSynchronizer::EndRead() {
  const auto Me = std::this_thread::get_id();
  std::unique_lock L(FLock);
  auto It = FReaders.find(Me);
  if (It == FReaders.end()) return;
  // The entry goes with the thread's last read, which may be what a waiting writer's predicate
  // needs, hence the wake-up.
  if (--It->second.Reads <= 0) {
    FReaders.erase(It);
    L.unlock();
    FCond.notify_all();
  }
}

bool TMultiReadExclusiveWriteSynchronizer::BeginWrite() {
  const auto Me = std::this_thread::get_id();
  std::unique_lock L(FLock);
  if (FWriter == Me) {
    ++FWriteDepth;
    return true;
  }
  // Compared with the count at the grant: if both are 5 the answer is true; a grant to another
  // thread during the wait makes it 6 and the answer false.
  const Cardinal Before = FRevision.load();
  auto It = FReaders.find(Me);
  const bool Promoting = It != FReaders.end() && It->second.Reads > 0;
  // While we wait our own read lock does not hold others off, so two promoting readers
  // cannot wait for each other.
  if (Promoting) It->second.Promoting = true;
  ++FWaitingWriters;
  FCond.wait(L, [&] { return FWriter == std::thread::id() && !OtherReadersActive(Me); });
  --FWaitingWriters;
  // Looked up again because It may be stale: the wait releases FLock, and a reader inserted
  // meanwhile can rehash the map.
  if (Promoting) FReaders[Me].Promoting = false;
  FWriter = Me;
  FWriteDepth = 1;
  return FRevision.fetch_add(1) == Before;
}

void TMultiReadExclusiveWriteSynchronizer::EndWrite() {
  const auto Me = std::this_thread::get_id();
  {
    std::lock_guard L(FLock);
    if (FWriter != Me) return;
    if (--FWriteDepth > 0) return;
    FWriter = std::thread::id();
  }
  FCond.notify_all();
}

// ---------------------------------------------------------------------------
// TInterlocked
// ---------------------------------------------------------------------------
namespace {
template <class T>
std::atomic_ref<T> Ref(T& V) noexcept {
  return std::atomic_ref<T>(V);
}
// The atomic itself wraps around; computing the new value must wrap the same way.
template <class T>
T WrapAdd(T A, T B) noexcept {
  using U = std::make_unsigned_t<T>;
  // Signed overflow would be undefined, so the sum is taken in the unsigned type: the largest
  // value plus one gives the smallest.
  return static_cast<T>(static_cast<U>(A) + static_cast<U>(B));
}
}  // namespace

Integer TInterlocked::Increment(Integer& Target) noexcept { return WrapAdd(Ref(Target).fetch_add(1), 1); }
Int64 TInterlocked::Increment(Int64& Target) noexcept { return WrapAdd<Int64>(Ref(Target).fetch_add(1), 1); }
Integer TInterlocked::Decrement(Integer& Target) noexcept { return WrapAdd(Ref(Target).fetch_sub(1), -1); }
Int64 TInterlocked::Decrement(Int64& Target) noexcept { return WrapAdd<Int64>(Ref(Target).fetch_sub(1), -1); }
Integer TInterlocked::Add(Integer& Target, Integer Increment) noexcept {
  return WrapAdd(Ref(Target).fetch_add(Increment), Increment);
}
Int64 TInterlocked::Add(Int64& Target, Int64 Increment) noexcept {
  return WrapAdd(Ref(Target).fetch_add(Increment), Increment);
}
Integer TInterlocked::Exchange(Integer& Target, Integer Value) noexcept { return Ref(Target).exchange(Value); }
Int64 TInterlocked::Exchange(Int64& Target, Int64 Value) noexcept { return Ref(Target).exchange(Value); }
Integer TInterlocked::CompareExchange(Integer& Target, Integer Value, Integer Comparand) noexcept {
  // On a mismatch this call writes the value it found into Comparand; on a match Comparand already
  // equals the old value. Either way it then holds what Target held before.
  Ref(Target).compare_exchange_strong(Comparand, Value);
  return Comparand;
}
Int64 TInterlocked::CompareExchange(Int64& Target, Int64 Value, Int64 Comparand) noexcept {
  Ref(Target).compare_exchange_strong(Comparand, Value);
  return Comparand;
}

}  // namespace qv
