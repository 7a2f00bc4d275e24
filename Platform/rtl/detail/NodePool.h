// The suite's node pool, private to the libraries: 64 KiB slabs that count the blocks
// alive in them and go back (to the thread's cache, a shared depot or the system) when
// the count reaches zero, whichever thread frees the last block.
//
// Two layers:
// - Slabs: QvSlabNew / QvSlabDrop. A user bumps blocks from a slab while holding a bias
//   on its count (so bumping touches no shared counter) and gives the bias back with
//   the number of blocks it handed out when it moves on. Each thread keeps up to
//   cQvSlabCacheMax empty slabs for reuse; a shared depot takes up to cQvSlabDepotMax
//   more (slabs freed by a thread other than the one that took them, or whose cache is
//   full, or that ends); the rest goes back to the system. A thread-exit guard empties the thread's cache into the depot.
// - Blocks: QvPoolAlloc / QvPoolFree for fixed size classes (8-byte grain, up to 256
//   bytes), with a free list per class per thread. Only the thread that bumped a block's
//   slab puts the block on its list (it is the one that will allocate again); any other
//   thread counts it off the slab at once. A block on a free list still counts as alive
//   in its slab; a list longer than cQvPoolListMax gives half of it back, and a thread
//   that ends gives back all of its lists and its cache. So memory freed on another
//   thread than the one that allocated, or left by a thread that ended, returns.
//
// Under AddressSanitizer free blocks and unused slab space are poisoned; the inline
// paths are off there so that every block goes through the checked path.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qv::detail {

constexpr std::size_t cQvSlabSize = 64 * 1024;
constexpr std::int64_t cQvSlabBias = std::int64_t(1) << 40;
constexpr std::size_t cQvSlabCacheMax = 256;  // per thread: 16 MiB
constexpr std::size_t cQvSlabDepotMax = 256;  // shared: 16 MiB

/// The header at the start of every slab (a slab is aligned to its 64 KiB).
struct alignas(64) TQvSlab {
  std::atomic<std::int64_t> Live;
  std::size_t Size;  // bytes; a multiple of cQvSlabSize (larger ones hold one big block)
  void* User;        // for the slab's user (the JSON model keeps its arena here)
  const void* Owner;  // the thread that took it (its QvPoolOfThread), else nullptr
};
static_assert(sizeof(TQvSlab) == 64);

inline TQvSlab* QvSlabOf(const void* P) noexcept {
  return reinterpret_cast<TQvSlab*>(reinterpret_cast<std::uintptr_t>(P) & ~(cQvSlabSize - 1));
}

/// A slab of ABytes (rounded up to cQvSlabSize) with its count set to ALive; its body is
/// poisoned under AddressSanitizer. Raises std::bad_alloc.
TQvSlab* QvSlabNew(std::size_t ABytes, std::int64_t ALive, void* AUser = nullptr);
/// Gives an empty slab back (thread cache, depot or system).
void QvSlabRelease(TQvSlab* ASlab) noexcept;
/// Counts N blocks off the slab; the one that brings it to zero releases it.
inline void QvSlabDrop(TQvSlab* ASlab, std::int64_t N) noexcept {
  if (ASlab->Live.fetch_sub(N, std::memory_order_acq_rel) == N) QvSlabRelease(ASlab);
}

/// Figures of the pool, for tests and diagnostics.
struct TQvPoolStats {
  std::size_t Slabs;   // held from the system: in use, cached or in the depot
  std::size_t Cached;  // empty, in the threads' caches
  std::size_t Depot;   // empty, in the shared depot
};
[[nodiscard]] TQvPoolStats QvPoolStats() noexcept;

// ---------------------------------------------------------------------------
// Blocks of fixed size classes
// ---------------------------------------------------------------------------
constexpr std::size_t cQvPoolGrain = 8;
constexpr std::size_t cQvPoolClasses = 32;  // blocks up to 256 bytes
constexpr std::uint32_t cQvPoolListMax = 1u << 17;

struct TQvPoolFreeBlock {
  TQvPoolFreeBlock* Next;  // stays readable under ASan while the rest is poisoned
};

/// The calling thread's free lists and the slab it bumps from. Trivially destructible
/// and zero at the start (initial-exec TLS); the first slab it takes registers the
/// thread-exit guard and makes room on the lists.
struct TQvPoolThread {
  TQvPoolFreeBlock* Free[cQvPoolClasses + 1];
  std::uint32_t Room[cQvPoolClasses + 1];  // blocks the list may still take
  char* Cur;
  char* End;
  TQvSlab* Slab;        // the slab bumped from (biased)
  std::int64_t Bumped;  // blocks handed out of it
  bool Started;         // the guard is registered
  bool Closed;          // the guard ran: blocks go straight back to their slabs

  static constexpr std::size_t ClassOf(std::size_t ASize) noexcept { return (ASize + cQvPoolGrain - 1) / cQvPoolGrain; }
};
// Initial-exec: the library is linked, not opened late, and the state is small; this
// saves a TLS lookup call on every block.
extern thread_local TQvPoolThread QvPoolOfThread __attribute__((tls_model("initial-exec")));

/// A block of ASize bytes (operator new above 256 bytes).
void* QvPoolAlloc(std::size_t ASize);
/// Frees a block of QvPoolAlloc with the size it was asked for.
void QvPoolFree(void* APtr, std::size_t ASize) noexcept;
/// The slow half of QvPoolFreeInline: a block of another thread's slab, or a full list.
void QvPoolFreeToSlabs(std::size_t AClass, void* APtr) noexcept;

/// QvPoolAlloc and QvPoolFree for hot paths, inline (out of line under ASan).
template <std::size_t Size>
inline void* QvPoolAllocInline() {
  constexpr std::size_t C = TQvPoolThread::ClassOf(Size);
  static_assert(C <= cQvPoolClasses);
#if !defined(__SANITIZE_ADDRESS__)
  TQvPoolThread& T = QvPoolOfThread;
  if (TQvPoolFreeBlock* B = T.Free[C]) [[likely]] {
    T.Free[C] = B->Next;
    ++T.Room[C];
    return B;
  }
  constexpr std::size_t Bytes = C * cQvPoolGrain;
  if (static_cast<std::size_t>(T.End - T.Cur) >= Bytes) [[likely]] {
    void* R = T.Cur;
    T.Cur += Bytes;
    ++T.Bumped;
    return R;
  }
#endif
  return QvPoolAlloc(Size);
}

template <std::size_t Size>
inline void QvPoolFreeInline(void* APtr) noexcept {
  constexpr std::size_t C = TQvPoolThread::ClassOf(Size);
  static_assert(C <= cQvPoolClasses);
#if defined(__SANITIZE_ADDRESS__)
  QvPoolFree(APtr, Size);
#else
  TQvPoolThread& T = QvPoolOfThread;
  if (QvSlabOf(APtr)->Owner == &T && T.Room[C] != 0) [[likely]] {
    auto* B = static_cast<TQvPoolFreeBlock*>(APtr);
    B->Next = T.Free[C];
    T.Free[C] = B;
    --T.Room[C];
    return;
  }
  QvPoolFreeToSlabs(C, APtr);
#endif
}

}  // namespace qv::detail
