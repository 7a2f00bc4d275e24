/*
 * Pairs the lock with an atomic count of entries, so that IsLocked can answer without taking the
 * lock, and starts detached threads.
 */
#include "Components/common/uQvSync.h"

#include <system_error>
#include <utility>

namespace qv {

void TQvCriticalSection::Enter() {
  FLock.Enter();
  FDepth.fetch_add(1, std::memory_order_acq_rel);
}

void TQvCriticalSection::Leave() {
  // Counting down while still holding the lock means a free lock is not reported as held.
  FDepth.fetch_sub(1, std::memory_order_acq_rel);
  FLock.Leave();
}

bool TQvCriticalSection::TryEnter(Cardinal ATimeoutMs) {
  const bool Got = FLock.TryEnter(ATimeoutMs);
  if (Got) FDepth.fetch_add(1, std::memory_order_acq_rel);
  return Got;
}

void QvRunThreaded(std::function<void()> AProc, TQvSimpleEvent* AStarted) {
  try {
    std::thread T([Proc = std::move(AProc), AStarted]() noexcept {
      if (AStarted) AStarted->SetEvent();
      try {
        if (Proc) Proc();
      } catch (...) {
        // A thread of its own has nobody to report to; the procedure logs its failures.
      }
    });
    // Destroying a std::thread that is still joinable would end the process.
    T.detach();
  } catch (const std::system_error& E) {
    throw EThread(std::string("Thread creation error: ") + E.what());
  }
}

}  // namespace qv
