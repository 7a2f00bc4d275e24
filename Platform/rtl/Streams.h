// Streams of the run-time layer: the abstract byte stream, streams over POSIX file
// descriptors and files, and streams over memory (owned blocks, foreign bytes, byte
// arrays and strings).
//
// A stream passed to a routine is never freed by it unless the routine says so.
// Positions and sizes are byte counts from the start, as Int64.
#pragma once

#include "Platform/rtl/System.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

// Open modes of TFileStream: one access mode or'ed with one share mode, or fmCreate
// (create or truncate, read and write) or'ed with a share mode.
constexpr Word fmCreate = 0xFF00;
constexpr Word fmOpenRead = 0x0000;
constexpr Word fmOpenWrite = 0x0001;
constexpr Word fmOpenReadWrite = 0x0002;
constexpr Word fmShareCompat = 0x0000;
constexpr Word fmShareExclusive = 0x0010;
constexpr Word fmShareDenyWrite = 0x0020;
constexpr Word fmShareDenyRead = 0x0030;
constexpr Word fmShareDenyNone = 0x0040;

/// A sequence of bytes with a position. Descendants implement Read, Write and Seek.
class TStream : public TObject {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  /// Reads at most Count bytes at the position into Buffer and advances; answers the
  /// number read (0 at the end, -1 on an OS error for handle streams).
  virtual Int64 Read(void* Buffer, Int64 Count) = 0;
  /// Writes Count bytes at the position and advances; answers the number written.
  virtual Int64 Write(const void* Buffer, Int64 Count) = 0;
  /// Moves the position and answers the new one.
  virtual Int64 Seek(Int64 Offset, TSeekOrigin Origin) = 0;

  [[nodiscard]] Int64 GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(Int64 Value) { Seek(Value, soBeginning); }
  /// The size in bytes; the base measures by seeking to the end and back.
  [[nodiscard]] virtual Int64 GetSize();
  /// Truncates or extends the stream; the position stays, clamped to the new size.
  /// The base does nothing.
  virtual void SetSize(Int64 NewSize);

  /// Reads exactly Count bytes; raises EReadError "Stream read error" when fewer come.
  void ReadBuffer(void* Buffer, Int64 Count);
  /// Writes exactly Count bytes; raises EWriteError "Stream write error" when fewer go.
  void WriteBuffer(const void* Buffer, Int64 Count);
  /// Copies Count bytes from Source's position to this stream's position (Count <= 0:
  /// all of Source, from its beginning). Answers the number copied. Raises EReadError
  /// when Source ends early and EWriteError when this stream takes less. Source is
  /// not freed.
  Int64 CopyFrom(TStream* Source, Int64 Count);
};

/// A stream over a POSIX file descriptor, which it does not close.
class THandleStream : public TStream {
public:
  explicit THandleStream(int AHandle) noexcept : FHandle(AHandle) {}

  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  /// Answers -1 when the descriptor cannot seek.
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  /// Truncates or extends the file; raises EStreamError with the OS error text.
  void SetSize(Int64 NewSize) override;
  [[nodiscard]] int Handle() const noexcept { return FHandle; }

protected:
  int FHandle;
};

/// A stream over a file that it opens and closes.
///
/// Share modes map to advisory flock locks that other TFileStreams (in this or another
/// process) respect: fmShareExclusive takes an exclusive lock, fmShareDenyWrite a shared
/// one; a conflicting lock makes the open fail. fmShareDenyRead, fmShareDenyNone and
/// fmShareCompat take no lock.
class TFileStream : public THandleStream {
public:
  /// Opens (or with fmCreate creates or truncates) the file. Raises EFOpenError
  /// "Cannot open file \"<name>\". <OS error>" or, for fmCreate, EFCreateError
  /// "Cannot create file \"<name>\". <OS error>".
  TFileStream(const std::string& AFileName, Word Mode);
  ~TFileStream() override;

  [[nodiscard]] const std::string& FileName() const noexcept { return FFileName; }

private:
  std::string FFileName;
};

/// A stream over a block of memory. Reading and seeking work on the block; seeking past
/// the end is allowed (reads there answer 0). Writing to this base raises EStreamError
/// "Cannot write to a fixed memory stream"; TMemoryStream writes into a block it owns.
class TCustomMemoryStream : public TStream {
public:
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  [[nodiscard]] Int64 GetSize() override { return FSize; }
  [[nodiscard]] Int64 GetSize() const noexcept { return FSize; }
  using TStream::GetPosition;
  [[nodiscard]] Int64 GetPosition() const noexcept { return FPosition; }

  /// The first byte of the block (nullptr when empty); valid until the block changes.
  [[nodiscard]] void* Memory() const noexcept { return FMemory; }
  /// Writes the whole content (not only from the position) to Stream.
  void SaveToStream(TStream* Stream) const;
  /// Writes the whole content to a new file; raises EFCreateError.
  void SaveToFile(const std::string& FileName) const;

protected:
  TCustomMemoryStream() = default;
  /// Uses Size bytes at Ptr (not owned; they must outlive their use here). The position
  /// is kept.
  void SetPointer(void* Ptr, Int64 Size) noexcept;

  void* FMemory = nullptr;
  Int64 FSize = 0;
  Int64 FPosition = 0;
};

/// A memory stream that owns a growing block. After SetPointer over foreign bytes the
/// stream is fixed: Write, SetSize and SetCapacity raise EStreamError until Clear.
class TMemoryStream : public TCustomMemoryStream {
public:
  TMemoryStream() = default;

  /// Writes at the position, growing the block; a gap left by a seek past the end is
  /// filled with zeros.
  Int64 Write(const void* Buffer, Int64 Count) override;
  /// Truncates or extends (with zeros); the position is clamped to the new size.
  void SetSize(Int64 NewSize) override;
  /// Empties the stream and releases the block (or forgets foreign bytes).
  void Clear();
  /// Replaces the content with all of Stream, read from its beginning; the position is
  /// kept (clamped). Raises EReadError when Stream delivers less than its size.
  void LoadFromStream(TStream* Stream);
  /// Replaces the content with the file's bytes; raises EFOpenError.
  void LoadFromFile(const std::string& FileName);
  [[nodiscard]] Int64 GetCapacity() const noexcept { return FCapacity; }
  /// Sets the block size; never below the current size (the content is kept).
  void SetCapacity(Int64 NewCapacity);

private:
  [[nodiscard]] bool IsFixed() const noexcept;
  void Grow(Int64 MinCapacity);

  struct TFree {
    void operator()(Byte* P) const noexcept { std::free(P); }
  };
  // The owned block, grown with realloc: large blocks move by remapping pages instead of
  // a copy, and bytes past the size are never zero-filled ahead of their use.
  std::unique_ptr<Byte, TFree> FBlock;
  Int64 FCapacity = 0;
};

/// A memory stream over a byte array.
class TBytesStream : public TMemoryStream {
public:
  TBytesStream() = default;
  /// A stream holding a copy of ABytes, positioned at 0.
  explicit TBytesStream(const TBytes& ABytes);
  /// A copy of the content (exactly GetSize() bytes).
  [[nodiscard]] TBytes Bytes() const;
};

/// A memory stream holding a string of bytes.
class TStringStream : public TBytesStream {
public:
  TStringStream() = default;
  /// A stream holding a copy of AString's bytes, positioned at 0.
  explicit TStringStream(std::string_view AString);
  /// The whole content as a string of bytes.
  [[nodiscard]] std::string DataString() const;
  /// At most Count bytes from the position (fewer at the end), advancing.
  [[nodiscard]] std::string ReadString(Int64 Count);
  /// Writes the bytes of AString at the position.
  void WriteString(std::string_view AString);
};

}  // namespace qv
