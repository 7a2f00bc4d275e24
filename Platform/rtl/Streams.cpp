/*
 * Moves bytes between memory, file descriptors and files behind one Read, Write and Seek
 * interface. A single Read or Write may move fewer bytes than asked; ReadBuffer and WriteBuffer
 * loop until the whole count is done and turn a result of zero or less into an exception, and
 * CopyFrom is built on them. Handle streams keep their position in the kernel, memory streams in
 * FPosition beside FMemory and FSize. TMemoryStream owns FBlock and must set FMemory again after
 * each resize, because it tells its own memory from a fixed block by comparing the two.
 */
#include "Platform/rtl/Streams.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace qv {

namespace {

constexpr Int64 CopyBufferSize = 64 * 1024;
// One read or write call moves at most this much; larger counts are looped.
constexpr Int64 MaxIoChunk = 1 << 30;

std::string OsErrorText(int Error) {
  // The text is copied into a string at once, since a later strerror call may overwrite the buffer
  // it returns.
  return std::strerror(Error);
}

[[noreturn]] void RaiseFixed() {
  throw EStreamError("Cannot write to a fixed memory stream");
}

// Resizes a realloc block; the bytes up to the smaller size are kept.
template <class TBlock>
void ResizeBlock(TBlock& Block, Int64& Capacity, Int64 Size) {
  if (Size <= 0) {
    Block.reset();
    Capacity = 0;
    return;
  }
  // Where size_t is narrower than Int64, this keeps the cast below from cutting the size down to a
  // small block.
  if (static_cast<std::uint64_t>(Size) > std::numeric_limits<std::size_t>::max() / 2)
    throw EStreamError("Out of memory while expanding memory stream");
  void* P = std::realloc(Block.get(), static_cast<std::size_t>(Size));
  // When realloc fails the old block is still valid and still owned by Block, so the stream keeps
  // its contents and capacity.
  if (!P) throw EStreamError("Out of memory while expanding memory stream");
  (void)Block.release();
  // On success realloc has already disposed of the old pointer; it had to be released first, or
  // this reset would free it a second time.
  Block.reset(static_cast<Byte*>(P));
  Capacity = Size;
}

}  // namespace

// ---------------------------------------------------------------------------
// TStream
// ---------------------------------------------------------------------------
Int64 TStream::GetSize() {
  // The size is found by moving to the end and back, so the position is disturbed for a moment. A
  // seek to the end that fails with -1 is returned as the size.
  Int64 Pos = Seek(0, soCurrent);
  Int64 Result = Seek(0, soEnd);
  Seek(Pos, soBeginning);
  return Result;
}

void TStream::SetSize(Int64 /*NewSize*/) {}

void TStream::ReadBuffer(void* Buffer, Int64 Count) {
  auto* P = static_cast<Byte*>(Buffer);
  // Handle streams may deliver less than asked before the end (pipes): read on.
  while (Count > 0) {
    Int64 N = Read(P, Count);
    // Zero means the end came before Count bytes did. The bytes read so far are already in Buffer
    // and the source position has moved past them.
    if (N <= 0) throw EReadError("Stream read error");
    P += N;
    Count -= N;
  }
}

void TStream::WriteBuffer(const void* Buffer, Int64 Count) {
  const auto* P = static_cast<const Byte*>(Buffer);
  while (Count > 0) {
    Int64 N = Write(P, Count);
    if (N <= 0) throw EWriteError("Stream write error");
    P += N;
    Count -= N;
  }
}

Int64 TStream::CopyFrom(TStream* Source, Int64 Count) {
  // A count of zero or less means the whole source from its start, whatever its position was. A
  // positive count copies from the current position.
  if (Count <= 0) {
    Source->SetPosition(0);
    Count = Source->GetSize();
  }
  const Int64 Result = Count;
  if (Count <= 0) return 0;
  auto Buffer = std::make_unique<Byte[]>(static_cast<std::size_t>(std::min(Count, CopyBufferSize)));
  while (Count > 0) {
    // 150000 bytes go as 65536, 65536 and 18928. If the source runs short, ReadBuffer raises, and
    // the chunks before that one stay written.
    Int64 N = std::min(Count, CopyBufferSize);
    Source->ReadBuffer(Buffer.get(), N);
    WriteBuffer(Buffer.get(), N);
    Count -= N;
  }
  return Result;
}

// ---------------------------------------------------------------------------
// THandleStream
// ---------------------------------------------------------------------------
Int64 THandleStream::Read(void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  ssize_t N;
  // A signal that arrives before any byte has moved makes the call fail with EINTR, which is no
  // real error, so it is tried again. Zero is returned at the end of the file and -1 for other
  // errors.
  do {
    N = ::read(FHandle, Buffer, static_cast<std::size_t>(std::min(Count, MaxIoChunk)));
  } while (N < 0 && errno == EINTR);
  return N < 0 ? -1 : static_cast<Int64>(N);
}

Int64 THandleStream::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  ssize_t N;
  do {
    N = ::write(FHandle, Buffer, static_cast<std::size_t>(std::min(Count, MaxIoChunk)));
  } while (N < 0 && errno == EINTR);
  return N < 0 ? -1 : static_cast<Int64>(N);
}

Int64 THandleStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  int Whence = Origin == soBeginning ? SEEK_SET : Origin == soCurrent ? SEEK_CUR : SEEK_END;
  off_t R = ::lseek(FHandle, static_cast<off_t>(Offset), Whence);
  return R < 0 ? -1 : static_cast<Int64>(R);
}

void THandleStream::SetSize(Int64 NewSize) {
  Int64 Pos = Seek(0, soCurrent);
  if (NewSize < 0 || ::ftruncate(FHandle, static_cast<off_t>(NewSize)) != 0)
    throw EStreamError(OsErrorText(NewSize < 0 ? EINVAL : errno));
  // ftruncate leaves the file offset alone. Without this step, a write after shrinking would start
  // past the new end and leave a hole.
  if (Pos > NewSize) Seek(NewSize, soBeginning);
}

// ---------------------------------------------------------------------------
// TFileStream
// ---------------------------------------------------------------------------
TFileStream::TFileStream(const std::string& AFileName, Word Mode)
    : THandleStream(-1), FFileName(AFileName) {
  const bool Create = (Mode & fmCreate) == fmCreate;
  const Word Share = Mode & 0x00F0;
  int Flags = O_CLOEXEC;
  if (Create) {
    // No O_TRUNC here: the file is emptied only once the share lock is ours.
    Flags |= O_RDWR | O_CREAT;
  } else {
    switch (Mode & 0x0003) {
      case fmOpenWrite: Flags |= O_WRONLY; break;
      case fmOpenReadWrite: Flags |= O_RDWR; break;
      default: Flags |= O_RDONLY; break;
    }
  }
  auto Fail = [&](const std::string& Why) {
    // The destructor does not run for a constructor that throws, so the descriptor is closed here.
    // Why was built from errno before this close could change it.
    if (FHandle >= 0) ::close(FHandle);
    FHandle = -1;
    if (Create) throw EFCreateError("Cannot create file \"" + AFileName + "\". " + Why);
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + Why);
  };
  FHandle = ::open(AFileName.c_str(), Flags, 0666);
  if (FHandle < 0) Fail(OsErrorText(errno));
  // Other share modes take no lock. Shared locks can be held side by side, while an exclusive one
  // conflicts with both kinds; LOCK_NB makes a conflict fail at once instead of waiting.
  int Lock = Share == fmShareExclusive ? LOCK_EX : Share == fmShareDenyWrite ? LOCK_SH : 0;
  if (Lock != 0) {
    int R;
    do {
      R = ::flock(FHandle, Lock | LOCK_NB);
    } while (R != 0 && errno == EINTR);
    if (R != 0) {
      if (errno == EWOULDBLOCK) Fail("The file is locked by another process.");
      Fail(OsErrorText(errno));
    }
  }
  if (Create && ::ftruncate(FHandle, 0) != 0) Fail(OsErrorText(errno));
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);
}

// ---------------------------------------------------------------------------
// TCustomMemoryStream
// ---------------------------------------------------------------------------
Int64 TCustomMemoryStream::Read(void* Buffer, Int64 Count) {
  // A position past the end is allowed and reads as the end of the stream; the test also keeps the
  // subtraction below positive.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return 0;
  Int64 N = std::min(Count, FSize - FPosition);
  std::memcpy(Buffer, static_cast<const Byte*>(FMemory) + FPosition, static_cast<std::size_t>(N));
  FPosition += N;
  return N;
}

Int64 TCustomMemoryStream::Write(const void* /*Buffer*/, Int64 /*Count*/) {
  RaiseFixed();
}

Int64 TCustomMemoryStream::Seek(Int64 Offset, TSeekOrigin Origin) {
  // The result is not clamped: with a size of 10, soEnd and -4 give 6, and soEnd and 5 give 15.
  // Read and Write deal with positions outside the data.
  switch (Origin) {
    case soBeginning: FPosition = Offset; break;
    case soCurrent: FPosition += Offset; break;
    case soEnd: FPosition = FSize + Offset; break;
  }
  return FPosition;
}

void TCustomMemoryStream::SaveToStream(TStream* Stream) const {
  if (FSize > 0) Stream->WriteBuffer(FMemory, FSize);
}

void TCustomMemoryStream::SaveToFile(const std::string& FileName) const {
  TFileStream F(FileName, fmCreate);
  SaveToStream(&F);
}

void TCustomMemoryStream::SetPointer(void* Ptr, Int64 Size) noexcept {
  FMemory = Ptr;
  // A null pointer forces the size to zero, so a size above zero means there is memory to read.
  FSize = Ptr ? Size : 0;
}

// ---------------------------------------------------------------------------
// TMemoryStream
// ---------------------------------------------------------------------------
bool TMemoryStream::IsFixed() const noexcept {
  // Memory that did not come from FBlock was set from outside and must be neither resized nor
  // written. An empty stream has a null FMemory and counts as writable.
  return FMemory != nullptr && FMemory != static_cast<const void*>(FBlock.get());
}

void TMemoryStream::SetCapacity(Int64 NewCapacity) {
  if (IsFixed()) RaiseFixed();
  // Capacity never drops below the size, so shrinking it cannot cut off data. With a size of 0, a
  // request for 0 frees the block.
  NewCapacity = std::max(NewCapacity, FSize);
  if (NewCapacity == GetCapacity()) return;
  ResizeBlock(FBlock, FCapacity, NewCapacity);
  FMemory = FBlock.get();
}

void TMemoryStream::Grow(Int64 MinCapacity) {
  if (MinCapacity <= GetCapacity()) return;
  // Grow by a quarter at least, in whole 4 KiB pages past the first page, so a run of
  // small writes costs amortised constant time.
  Int64 Cap = std::max(MinCapacity, GetCapacity() + GetCapacity() / 4);
  // From a capacity of 8192, a need of 8193 becomes 10240 by the quarter rule and 12288 after
  // rounding. From 100, a need of 101 gives 125, unrounded.
  if (Cap > 4096) Cap = (Cap + 4095) & ~Int64{4095};
  ResizeBlock(FBlock, FCapacity, Cap);
  FMemory = FBlock.get();
}

Int64 TMemoryStream::Write(const void* Buffer, Int64 Count) {
  if (IsFixed()) RaiseFixed();
  if (Count <= 0 || FPosition < 0) return 0;
  // Testing by subtraction avoids overflowing the sum below when a seek has put the position near
  // the largest Int64.
  if (Count > std::numeric_limits<Int64>::max() - FPosition) throw EWriteError("Stream write error");
  const Int64 End = FPosition + Count;
  if (End > FSize) {
    // The source may lie in our own block, which growing moves.
    const auto* Src = static_cast<const Byte*>(Buffer);
    const Byte* Old = FBlock.get();
    const bool Inside = Old && Src >= Old && Src < Old + FCapacity;
    const std::size_t SrcOffset = Inside ? static_cast<std::size_t>(Src - Old) : 0;
    Grow(End);
    if (Inside) Buffer = FBlock.get() + SrcOffset;
    // The block may hold old bytes beyond the size (after a truncation): a gap left by a
    // seek past the end must read as zeros.
    if (FPosition > FSize)
      std::memset(FBlock.get() + FSize, 0, static_cast<std::size_t>(FPosition - FSize));
    FSize = End;
  }
  // memmove because a source inside the block may overlap the target, even when nothing had to
  // grow.
  std::memmove(FBlock.get() + FPosition, Buffer, static_cast<std::size_t>(Count));
  FPosition = End;
  return Count;
}

void TMemoryStream::SetSize(Int64 NewSize) {
  if (IsFixed()) RaiseFixed();
  if (NewSize < 0) throw EStreamError("Invalid stream size");
  if (NewSize > FSize) {
    Grow(NewSize);
    // Bytes past the old size may be left over from before an earlier shrink, so they are cleared
    // even when the block did not grow.
    std::memset(FBlock.get() + FSize, 0, static_cast<std::size_t>(NewSize - FSize));
  }
  FSize = NewSize;
  // Shrinking keeps the block and its capacity; only the size and a position beyond it are pulled
  // back.
  if (FPosition > FSize) FPosition = FSize;
}

void TMemoryStream::Clear() {
  FBlock.reset();
  FCapacity = 0;
  // This also lets go of fixed memory without freeing it, after which the stream can be written
  // again.
  FMemory = nullptr;
  FSize = 0;
  FPosition = 0;
}

void TMemoryStream::LoadFromStream(TStream* Stream) {
  if (Stream == this) return;
  Stream->SetPosition(0);
  Int64 Count = Stream->GetSize();
  SetSize(Count);
  // The bytes go straight into FMemory, so this stream's own position does not advance. The size
  // is already set by now and stays so if the read raises.
  if (Count > 0) Stream->ReadBuffer(FMemory, Count);
}

void TMemoryStream::LoadFromFile(const std::string& FileName) {
  TFileStream F(FileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(&F);
}

// ---------------------------------------------------------------------------
// TBytesStream, TStringStream
// ---------------------------------------------------------------------------
TBytesStream::TBytesStream(const TBytes& ABytes) {
  // SetSize makes room without moving the position, so the first read starts at byte 0. The copy
  // is skipped for empty input, where both pointers may be null.
  SetSize(static_cast<Int64>(ABytes.size()));
  if (!ABytes.empty()) std::memcpy(FMemory, ABytes.data(), ABytes.size());
}

TBytes TBytesStream::Bytes() const {
  const auto* P = static_cast<const Byte*>(FMemory);
  return P ? TBytes(P, P + FSize) : TBytes();
}

TStringStream::TStringStream(std::string_view AString) {
  SetSize(static_cast<Int64>(AString.size()));
  if (!AString.empty()) std::memcpy(FMemory, AString.data(), AString.size());
}

std::string TStringStream::DataString() const {
  const auto* P = static_cast<const char*>(FMemory);
  return P ? std::string(P, static_cast<std::size_t>(FSize)) : std::string();
}

std::string TStringStream::ReadString(Int64 Count) {
  // Count is in bytes, so a multi-byte character may be split. Near the end the result is shorter
  // than asked, and empty from there on, with no exception.
  if (Count <= 0 || FPosition < 0 || FPosition >= FSize) return {};
  Int64 N = std::min(Count, FSize - FPosition);
  std::string Result(static_cast<const char*>(FMemory) + FPosition, static_cast<std::size_t>(N));
  FPosition += N;
  return Result;
}

void TStringStream::WriteString(std::string_view AString) {
  // Writes at the current position, overwriting what is there and growing the stream only past its
  // end.
  WriteBuffer(AString.data(), static_cast<Int64>(AString.size()));
}

}  // namespace qv
