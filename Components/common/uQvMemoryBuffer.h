// Counted byte blocks: an unsigned 64-bit byte count followed by the bytes, handed
// between components that pass binary data by pointer (pipe messages, replies).
#pragma once

#include "Platform/rtl/System.h"

#include <cstdint>

namespace qv {

struct TQvMemoryBuffer {
  UInt64 Count;
  /// The bytes behind the count (room for at least Count of them).
  [[nodiscard]] Byte* Bytes() noexcept { return reinterpret_cast<Byte*>(this + 1); }
  [[nodiscard]] const Byte* Bytes() const noexcept { return reinterpret_cast<const Byte*>(this + 1); }
};
using PQvMemoryBuffer = TQvMemoryBuffer*;

/// A block with room for ASize bytes and Count = ASize. Raises std::bad_alloc when the
/// memory is not there.
[[nodiscard]] PQvMemoryBuffer QvGetMem(UInt64 ASize);
/// Resizes the block to room for ASize bytes, keeping the bytes and Count (a null block
/// is made with Count 0). Raises std::bad_alloc; the block is then unchanged.
void QvReallocateMem(PQvMemoryBuffer& ABuffer, UInt64 ASize);
/// Frees the block (null is fine) and sets the variable to null.
void QvFreeMem(PQvMemoryBuffer& ABuffer) noexcept;

}  // namespace qv
