#include "Platform/rtl/detail/NodePool.h"

#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qv::detail {

thread_local TQvPoolThread QvPoolOfThread __attribute__((tls_model("initial-exec")));

namespace {

inline void Poison(const void* P, std::size_t N) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(P, N);
#else
  (void)P;
  (void)N;
#endif
}
inline void Unpoison(const void* P, std::size_t N) noexcept {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(P, N);
#else
  (void)P;
  (void)N;
#endif
}

std::atomic<std::size_t> GSlabs{0};
std::atomic<std::size_t> GCached{0};

// Empty slabs that threads gave back when their cache was full or they ended.
struct TDepot {
  std::mutex Lock;
  std::vector<TQvSlab*> Slabs;
};
TDepot& Depot() {
  static auto* D = new TDepot;  // never destroyed: threads may end after static teardown
  return *D;
}

// Empty slabs kept by the thread. Trivially destructible (initial-exec TLS).
struct TSlabCache {
  TQvSlab* Slabs[cQvSlabCacheMax];
  std::size_t Count;
  bool Closed;  // the thread is ending: slabs go to the depot or the system
};
[[gnu::tls_model("initial-exec")]] thread_local TSlabCache SlabCache;

void FreeToSystem(TQvSlab* S, std::size_t ASize) noexcept {
  Unpoison(S, ASize);
  std::free(S);
  GSlabs.fetch_sub(1, std::memory_order_relaxed);
}

bool ToDepot(TQvSlab* S) noexcept {
  TDepot& D = Depot();
  std::lock_guard L(D.Lock);
  if (D.Slabs.size() >= cQvSlabDepotMax) return false;
  if (D.Slabs.capacity() < cQvSlabDepotMax) {
    try {
      D.Slabs.reserve(cQvSlabDepotMax);
    } catch (...) {
      return false;
    }
  }
  D.Slabs.push_back(S);
  return true;
}

TQvSlab* FromDepot() noexcept {
  TDepot& D = Depot();
  std::lock_guard L(D.Lock);
  if (D.Slabs.empty()) return nullptr;
  TQvSlab* S = D.Slabs.back();
  D.Slabs.pop_back();
  return S;
}

// Counts a run of blocks popped off a free list off their slabs.
void GiveBack(std::size_t AClass, std::uint32_t N) noexcept {
  TQvPoolThread& T = QvPoolOfThread;
  TQvSlab* Run = nullptr;
  std::int64_t InRun = 0;
  for (std::uint32_t I = 0; I < N && T.Free[AClass]; ++I) {
    TQvPoolFreeBlock* B = T.Free[AClass];
    T.Free[AClass] = B->Next;
    ++T.Room[AClass];
    TQvSlab* S = QvSlabOf(B);
    if (S != Run) {
      if (Run) QvSlabDrop(Run, InRun);
      Run = S;
      InRun = 0;
    }
    ++InRun;
  }
  if (Run) QvSlabDrop(Run, InRun);
}

void RetireBumpSlab(TQvPoolThread& T) noexcept {
  if (T.Slab) QvSlabDrop(T.Slab, cQvSlabBias - T.Bumped);
  T.Slab = nullptr;
  T.Cur = T.End = nullptr;
  T.Bumped = 0;
}

// Registered by the thread's first slab: gives back the free lists and the slab being
// bumped, then empties the slab cache. Blocks freed later on this thread (by other
// thread-exit code) go straight back to their slabs.
struct TThreadGuard {
  ~TThreadGuard() {
    TQvPoolThread& T = QvPoolOfThread;
    T.Closed = true;
    for (std::size_t C = 0; C <= cQvPoolClasses; ++C) {
      GiveBack(C, cQvPoolListMax);
      T.Room[C] = 0;  // the inline free takes the slow path from now on
    }
    RetireBumpSlab(T);
    TSlabCache& Cache = SlabCache;
    Cache.Closed = true;
    while (Cache.Count) {
      TQvSlab* S = Cache.Slabs[--Cache.Count];
      GCached.fetch_sub(1, std::memory_order_relaxed);
      if (!ToDepot(S)) FreeToSystem(S, cQvSlabSize);
    }
  }
};

void EnsureThreadGuard() {
  static thread_local TThreadGuard Guard;
  (void)Guard;
}

// The thread's first use of the block lists: the guard, and room on every list.
void Start(TQvPoolThread& T) {
  if (T.Started) return;
  EnsureThreadGuard();
  T.Started = true;
  for (std::size_t C = 0; C <= cQvPoolClasses; ++C) T.Room[C] = cQvPoolListMax;
}

void* Bump(TQvPoolThread& T, std::size_t ABytes) noexcept {
  void* R = T.Cur;
  T.Cur += ABytes;
  ++T.Bumped;
  Unpoison(R, ABytes);
  return R;
}

}  // namespace

TQvSlab* QvSlabNew(std::size_t ABytes, std::int64_t ALive, void* AUser) {
  EnsureThreadGuard();
  ABytes = (ABytes + cQvSlabSize - 1) & ~(cQvSlabSize - 1);
  TQvSlab* S = nullptr;
  if (ABytes == cQvSlabSize) {
    TSlabCache& Cache = SlabCache;
    if (Cache.Count) {
      S = Cache.Slabs[--Cache.Count];
      GCached.fetch_sub(1, std::memory_order_relaxed);
    } else {
      S = FromDepot();
    }
  }
  if (!S) {
    void* M = std::aligned_alloc(cQvSlabSize, ABytes);
    if (!M) throw std::bad_alloc();
    GSlabs.fetch_add(1, std::memory_order_relaxed);
    S = static_cast<TQvSlab*>(M);
  }
  Unpoison(S, sizeof(TQvSlab));
  ::new (S) TQvSlab{};
  S->Live.store(ALive, std::memory_order_relaxed);
  S->Size = ABytes;
  S->User = AUser;
  S->Owner = &QvPoolOfThread;
  Poison(S + 1, ABytes - sizeof(TQvSlab));
  return S;
}

void QvSlabRelease(TQvSlab* S) noexcept {
  const std::size_t Size = S->Size;
  const bool Mine = S->Owner == &QvPoolOfThread;
  if (Size == cQvSlabSize) {
    Poison(S, Size);
    TSlabCache& Cache = SlabCache;
    bool Guarded = !Cache.Closed;
    if (Guarded) {
      // a thread that only frees gets the guard too, so its cache is emptied at its end
      try {
        EnsureThreadGuard();
      } catch (...) {
        Guarded = false;
      }
    }
    // A slab another thread took goes to the depot first: that thread (or one like it)
    // allocates again, this one may never.
    if (!Mine && ToDepot(S)) return;
    if (Cache.Count < cQvSlabCacheMax && Guarded) {
      Cache.Slabs[Cache.Count++] = S;
      GCached.fetch_add(1, std::memory_order_relaxed);
      return;
    }
    if (ToDepot(S)) return;
  }
  FreeToSystem(S, Size);
}

TQvPoolStats QvPoolStats() noexcept {
  TDepot& D = Depot();
  std::size_t InDepot;
  {
    std::lock_guard L(D.Lock);
    InDepot = D.Slabs.size();
  }
  return {GSlabs.load(std::memory_order_relaxed), GCached.load(std::memory_order_relaxed), InDepot};
}

void* QvPoolAlloc(std::size_t ASize) {
  const std::size_t C = TQvPoolThread::ClassOf(ASize);
  if (C > cQvPoolClasses) return ::operator new(ASize);
  const std::size_t Bytes = C * cQvPoolGrain;
  TQvPoolThread& T = QvPoolOfThread;
  if (TQvPoolFreeBlock* B = T.Free[C]) {
    T.Free[C] = B->Next;
    ++T.Room[C];
    Unpoison(B, Bytes);
    return B;
  }
  if (static_cast<std::size_t>(T.End - T.Cur) >= Bytes) return Bump(T, Bytes);
  if (T.Closed) {
    // a thread that is ending keeps no slab: this block's slab counts only it
    TQvSlab* S = QvSlabNew(cQvSlabSize, 1);
    S->Owner = nullptr;
    void* R = S + 1;
    Unpoison(R, Bytes);
    return R;
  }
  Start(T);
  RetireBumpSlab(T);
  TQvSlab* S = QvSlabNew(cQvSlabSize, cQvSlabBias);
  T.Slab = S;
  T.Cur = reinterpret_cast<char*>(S + 1);
  T.End = reinterpret_cast<char*>(S) + cQvSlabSize;
  return Bump(T, Bytes);
}

void QvPoolFree(void* APtr, std::size_t ASize) noexcept {
  if (!APtr) return;
  const std::size_t C = TQvPoolThread::ClassOf(ASize);
  if (C > cQvPoolClasses) {
    ::operator delete(APtr);
    return;
  }
  TQvPoolThread& T = QvPoolOfThread;
  if (QvSlabOf(APtr)->Owner != &T || T.Room[C] == 0) {
    QvPoolFreeToSlabs(C, APtr);
    return;
  }
  auto* B = static_cast<TQvPoolFreeBlock*>(APtr);
  B->Next = T.Free[C];
  T.Free[C] = B;
  --T.Room[C];
  Poison(reinterpret_cast<char*>(APtr) + sizeof(TQvPoolFreeBlock), C * cQvPoolGrain - sizeof(TQvPoolFreeBlock));
}

void QvPoolFreeToSlabs(std::size_t AClass, void* APtr) noexcept {
  TQvPoolThread& T = QvPoolOfThread;
  TQvSlab* S = QvSlabOf(APtr);
  if (T.Closed || S->Owner != &T) {
    Poison(APtr, AClass * cQvPoolGrain);
    QvSlabDrop(S, 1);
    return;
  }
  // The list is full: half of it goes back to the slabs, the block joins the rest.
  if (T.Room[AClass] == 0) GiveBack(AClass, cQvPoolListMax / 2);
  auto* B = static_cast<TQvPoolFreeBlock*>(APtr);
  B->Next = T.Free[AClass];
  T.Free[AClass] = B;
  --T.Room[AClass];
  Poison(reinterpret_cast<char*>(APtr) + sizeof(TQvPoolFreeBlock), AClass * cQvPoolGrain - sizeof(TQvPoolFreeBlock));
}

}  // namespace qv::detail
