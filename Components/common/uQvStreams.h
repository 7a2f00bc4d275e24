// Streams of the common library: memory streams, a text stream in a code page, a
// stream adapter that turns UTF-16 into UTF-8, and helpers that read a stream or a file
// whole.
#pragma once

#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv {

/// A memory stream. Either owns a growing block (capacity given at creation), or reads
/// the caller's bytes in place (the bytes must outlive the stream; writing to such a
/// stream raises EStreamError, as for any fixed memory stream).
class TQvMemoryStream : public TMemoryStream {
public:
  /// An empty stream whose block can take ACapacity bytes before it grows.
  explicit TQvMemoryStream(std::size_t ACapacity = 0);
  /// A read-only stream over the caller's bytes, positioned at 0.
  TQvMemoryStream(const void* ABuffer, std::size_t ASize);
};

/// Text in a code page, kept as that code page's bytes. Text (UTF-8) goes in through
/// WriteString and comes back through GetString; the bytes are read and written as with
/// any memory stream. The block is used in place by the text parser.
class TQvStringStream : public TMemoryStream {
public:
  /// An empty stream in ACodePage (0 = the system ANSI code page, resolved now) whose
  /// block can take ACapacity bytes before it grows.
  explicit TQvStringStream(Cardinal ACodePage = 65001, std::size_t ACapacity = 16);
  /// A stream holding ABytes, which are already in ACodePage (the buffer form; copied),
  /// positioned at 0.
  TQvStringStream(std::string_view ABytes, Cardinal ACodePage);
  /// A stream holding AText (UTF-8) converted to ACodePage, positioned at 0.
  [[nodiscard]] static TQvStringStream* CreateFromText(std::string_view AText, Cardinal ACodePage);

  [[nodiscard]] Cardinal GetCodePage() const noexcept { return FCodePage; }
  /// Writes AText (UTF-8) at the position, converted to the stream's code page.
  void WriteString(std::string_view AText);
  /// Writes bytes as they are.
  void WriteBytes(std::string_view ABytes);

  /// The whole content as text (UTF-8), converted from the stream's code page.
  [[nodiscard]] std::string GetString() const;
  /// The whole content as UTF-16 text.
  [[nodiscard]] std::u16string GetWString() const;
  /// The whole content as UTF-8 bytes (no byte-order mark).
  [[nodiscard]] RawByteString GetAsUTF8() const { return RawByteString(GetString()); }
  /// The content's bytes as stored.
  [[nodiscard]] RawByteString GetBytes() const;
  /// The content converted to ACodePage (no byte-order mark).
  [[nodiscard]] RawByteString StringData(Cardinal ACodePage) const;

private:
  Cardinal FCodePage;
};

/// A write-only stream that takes UTF-16LE bytes and writes them as UTF-8 to a target
/// stream. Units split across writes (an odd byte, half a surrogate pair) are kept until
/// the rest arrives; a lone surrogate becomes U+FFFD. With AWriteBOM the UTF-8 byte-order
/// mark precedes the first output. Read raises EStreamError; Seek only reports the
/// number of bytes taken in (origin current or end, offset 0).
class TQvUTF8StreamAdapter : public TStream {
public:
  TQvUTF8StreamAdapter(TStream* ATarget, bool AOwnsTarget = false, bool AWriteBOM = false);
  ~TQvUTF8StreamAdapter() override;
  TQvUTF8StreamAdapter(const TQvUTF8StreamAdapter&) = delete;
  TQvUTF8StreamAdapter& operator=(const TQvUTF8StreamAdapter&) = delete;

  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  /// Writes what is pending (a lone high surrogate as U+FFFD). The destructor calls it.
  void Flush();

private:
  TStream* FTarget;
  bool FOwnsTarget;
  bool FWriteBOM;
  bool FStarted = false;
  Int64 FTaken = 0;
  unsigned char FOddByte = 0;
  bool FHasOddByte = false;
  char16_t FHighSurrogate = 0;
};

/// A file stream of the common library. A read-only open (fmOpenRead) without a share
/// mode shares the file with other readers and writers, as reading servers expect.
class TQvFileStream : public TFileStream {
public:
  /// Opens as TFileStream does; raises EFOpenError or EFCreateError.
  TQvFileStream(const std::string& AFileName, Word AMode);
};

/// The bytes of AStream, from the start (AFromStart) or from its position, to its end.
/// With ASkipBOM a byte-order mark at the read start is dropped and names the source
/// code page instead of ASourceCodePage. The bytes are converted from the source to
/// ATargetCodePage when the two differ (0 = the system ANSI code page). With AFreeStream
/// the stream is freed afterwards, also on failure. Raises EStreamError on read failure
/// and EEncodingError for an unsupported code page.
[[nodiscard]] RawByteString QvStreamToAnsiString(TStream* AStream, bool AFromStart = true,
                                                 bool ASkipBOM = true, bool AFreeStream = false,
                                                 Cardinal ASourceCodePage = 65001,
                                                 Cardinal ATargetCodePage = 65001);

/// The text (UTF-8) of AStream, from the start (AFromStart) or from its position, read in
/// ACodePage; a byte-order mark at the read start is dropped and names the code page
/// instead. Raises as QvStreamToAnsiString.
[[nodiscard]] std::string QvStreamToString(TStream* AStream, bool AFromStart = true, Cardinal ACodePage = 65001);

/// The text (UTF-8) of a file in ACodePage; 0 = the code page of its byte-order mark,
/// else the system ANSI code page. A byte-order mark is not part of the text. Raises
/// EFOpenError when the file cannot be opened.
[[nodiscard]] std::string QvLoadStringFromFile(std::string_view AFileName, Cardinal ACodePage = 0);

}  // namespace qv
