/*
 * Allocates, resizes and frees blocks made of a count header with the bytes directly behind it, so
 * one free releases both.
 */
#include "Components/common/uQvMemoryBuffer.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace qv {

namespace {
std::size_t BlockSize(UInt64 ASize) {
  // Subtracting before comparing keeps the sum below from wrapping round to a tiny block.
  if (ASize > std::numeric_limits<std::size_t>::max() - sizeof(TQvMemoryBuffer)) throw std::bad_alloc();
  return sizeof(TQvMemoryBuffer) + static_cast<std::size_t>(ASize);
}
}  // namespace

PQvMemoryBuffer QvGetMem(UInt64 ASize) {
  auto* B = static_cast<PQvMemoryBuffer>(std::malloc(BlockSize(ASize)));
  if (!B) throw std::bad_alloc();
  B->Count = ASize;
  return B;
}

void QvReallocateMem(PQvMemoryBuffer& ABuffer, UInt64 ASize) {
  auto* B = static_cast<PQvMemoryBuffer>(std::realloc(ABuffer, BlockSize(ASize)));
  if (!B) throw std::bad_alloc();
  // realloc of null acts as malloc and leaves the header uninitialised.
  if (!ABuffer) B->Count = 0;
  ABuffer = B;
}

void QvFreeMem(PQvMemoryBuffer& ABuffer) noexcept {
  std::free(ABuffer);
  ABuffer = nullptr;
}

}  // namespace qv
