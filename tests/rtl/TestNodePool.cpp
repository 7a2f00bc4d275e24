// The suite's node pool: blocks freed on the allocating thread, on another thread, or
// after the allocating thread ended all come back, so the slabs held stay bounded.
#include "Platform/rtl/detail/NodePool.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

using namespace qv::detail;

namespace {

constexpr std::size_t cNode = 104;
constexpr int cNodes = 20000;
constexpr int cRounds = 120;

std::vector<void*> Load() {
  std::vector<void*> V(cNodes);
  for (void*& P : V) {
    P = QvPoolAllocInline<cNode>();
    std::memset(P, 0x5A, cNode);
  }
  return V;
}
void FreeAll(const std::vector<void*>& V) {
  for (void* P : V) QvPoolFreeInline<cNode>(P);
}

enum TWhere { wSameThread, wOtherThread, wLoaderEnded };

TEST(TQvNodePool, SlabsStayBoundedWhereverBlocksAreFreed) {
  for (TWhere W : {wSameThread, wOtherThread, wLoaderEnded}) {
    SCOPED_TRACE(W);
    std::size_t Warm = 0;
    for (int R = 0; R < cRounds; ++R) {
      switch (W) {
        case wSameThread: FreeAll(Load()); break;
        case wOtherThread: {
          std::vector<void*> V = Load();
          std::thread([&] { FreeAll(V); }).join();
          break;
        }
        case wLoaderEnded: {
          std::vector<void*> V;
          std::thread([&] { V = Load(); }).join();
          FreeAll(V);
          break;
        }
      }
      if (R == 9) Warm = QvPoolStats().Slabs;
    }
    const TQvPoolStats S = QvPoolStats();
    // One document is about 32 slabs; without reuse 120 rounds would hold 3,800.
    EXPECT_LE(S.Slabs, Warm + 40) << "slabs after warm-up " << Warm;
    EXPECT_LE(S.Depot, cQvSlabDepotMax);
    EXPECT_LE(S.Cached + S.Depot, S.Slabs);
  }
}

TEST(TQvNodePool, BlocksAreDistinctAndSizedByClass) {
  std::vector<void*> V;
  for (std::size_t Size : {1u, 8u, 9u, 104u, 256u, 257u, 4000u}) {
    void* P = QvPoolAlloc(Size);
    std::memset(P, 1, Size);
    V.push_back(P);
    QvPoolFree(P, Size);
    void* Again = QvPoolAlloc(Size);
    if (Size <= 256) EXPECT_EQ(Again, P) << "the free list gives the block back first";
    QvPoolFree(Again, Size);
  }
  // a slab counts its blocks: all freed, it returns to the cache, not to the system
  const std::size_t Before = QvPoolStats().Slabs;
  FreeAll(Load());
  EXPECT_LE(QvPoolStats().Slabs, Before + 40);
}

}  // namespace
