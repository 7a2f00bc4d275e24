/*
 * Moves text between UTF-8 strings, which callers work with, and streams holding bytes in some
 * code page. Conversions between two other code pages pass through UTF-8, and code page 0 is
 * resolved to the system's before use. The string stream keeps its contents encoded and decodes
 * them on request, while the adapter turns UTF-16LE bytes into UTF-8 as they are written, carrying
 * incomplete characters from one write to the next. The helpers at the end read whole streams or
 * files and let a byte-order mark influence the decoding.
 */
#include "Components/common/uQvStreams.h"

#include "Platform/rtl/Unicode.h"

#include "Components/common/uQvEncoding.h"

#include <memory>
#include <string>

namespace qv {

namespace {

Cardinal Resolve(Cardinal CodePage) noexcept { return CodePage == 0 ? QvGetSystemCodePage() : CodePage; }

// Text (UTF-8) to the code page's bytes; UTF-8 itself is passed through unchanged.
std::string ToCodePage(std::string_view Text, Cardinal CodePage) {
  if (CodePage == 65001) return std::string(Text);
  return TQvEncoding::ConvertW(Text, CodePage);
}

std::string FromCodePage(std::string_view Bytes, Cardinal CodePage) {
  if (CodePage == 65001) return std::string(Bytes);
  return TQvEncoding::ConvertA(Bytes, CodePage);
}

std::u16string Utf8ToUtf16(std::string_view S) {
  // Through the UTF-16LE bytes of the converter, so invalid input is handled as there.
  std::string B = TQvEncoding::ConvertW(S, 1200);
  // Each unit is built low byte first, whatever the host's byte order: bytes 3D D8 give 0xD83D.
  std::u16string R(B.size() / 2, u'\0');
  for (std::size_t I = 0; I < R.size(); ++I)
    R[I] = static_cast<char16_t>(static_cast<unsigned char>(B[2 * I]) | (static_cast<unsigned char>(B[2 * I + 1]) << 8));
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQvMemoryStream
// ---------------------------------------------------------------------------
TQvMemoryStream::TQvMemoryStream(std::size_t ACapacity) {
  if (ACapacity) SetCapacity(static_cast<Int64>(ACapacity));
}

TQvMemoryStream::TQvMemoryStream(const void* ABuffer, std::size_t ASize) {
  // The stream is fixed over foreign bytes: writing raises, so the const is kept.
  SetPointer(const_cast<void*>(ABuffer), ABuffer ? static_cast<Int64>(ASize) : 0);
}

// ---------------------------------------------------------------------------
// TQvStringStream
// ---------------------------------------------------------------------------
TQvStringStream::TQvStringStream(Cardinal ACodePage, std::size_t ACapacity) : FCodePage(Resolve(ACodePage)) {
  if (ACapacity) SetCapacity(static_cast<Int64>(ACapacity));
}

// ABytes must already be in the code page, as nothing is converted here. Rewinding lets the first
// read start at the first byte.
TQvStringStream::TQvStringStream(std::string_view ABytes, Cardinal ACodePage) : FCodePage(Resolve(ACodePage)) {
  WriteBytes(ABytes);
  SetPosition(0);
}

TQvStringStream* TQvStringStream::CreateFromText(std::string_view AText, Cardinal ACodePage) {
  // The smart pointer frees the stream if the conversion or the write throws; release then hands
  // ownership to the caller.
  auto S = std::make_unique<TQvStringStream>(ACodePage, 16);
  S->WriteString(AText);
  S->SetPosition(0);
  return S.release();
}

void TQvStringStream::WriteString(std::string_view AText) { WriteBytes(ToCodePage(AText, FCodePage)); }

void TQvStringStream::WriteBytes(std::string_view ABytes) {
  if (!ABytes.empty()) WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
}

RawByteString TQvStringStream::GetBytes() const {
  // An empty stream may have no memory block, so an empty literal stands in for the null pointer.
  return RawByteString(std::string(static_cast<const char*>(Memory()) ? static_cast<const char*>(Memory()) : "",
                                   static_cast<std::size_t>(GetSize())));
}

// Decodes the whole content whatever the current position, and leaves that position alone.
std::string TQvStringStream::GetString() const {
  std::string_view B(Memory() ? static_cast<const char*>(Memory()) : "", static_cast<std::size_t>(GetSize()));
  return FromCodePage(B, FCodePage);
}

std::u16string TQvStringStream::GetWString() const { return Utf8ToUtf16(GetString()); }

RawByteString TQvStringStream::StringData(Cardinal ACodePage) const {
  ACodePage = Resolve(ACodePage);
  // Equal code pages return the stored bytes exactly, without a round trip through UTF-8 that
  // could alter invalid sequences.
  if (ACodePage == FCodePage) return GetBytes();
  return RawByteString(ToCodePage(GetString(), ACodePage));
}

// ---------------------------------------------------------------------------
// TQvUTF8StreamAdapter
// ---------------------------------------------------------------------------
TQvUTF8StreamAdapter::TQvUTF8StreamAdapter(TStream* ATarget, bool AOwnsTarget, bool AWriteBOM)
    : FTarget(ATarget), FOwnsTarget(AOwnsTarget), FWriteBOM(AWriteBOM) {
  Assert(ATarget != nullptr, "TQvUTF8StreamAdapter needs a target stream");
}

TQvUTF8StreamAdapter::~TQvUTF8StreamAdapter() {
  // Flush has to come before the delete, since a character still incomplete is written to the
  // target as U+FFFD.
  try {
    Flush();
  } catch (...) {  // a destructor never throws; the target failed, nothing more to do
  }
  if (FOwnsTarget) delete FTarget;
}

Int64 TQvUTF8StreamAdapter::Read(void*, Int64) { throw EStreamError("TQvUTF8StreamAdapter cannot read"); }

Int64 TQvUTF8StreamAdapter::Write(const void* Buffer, Int64 Count) {
  if (Count <= 0) return 0;
  const auto* P = static_cast<const unsigned char*>(Buffer);
  std::string Out;
  Out.reserve(static_cast<std::size_t>(Count) + (FStarted ? 0 : 3));
  // The mark goes out with the first non-empty write, so an adapter that receives no data leaves
  // the target empty.
  if (!FStarted) {
    if (FWriteBOM) Out = "\xEF\xBB\xBF";
    FStarted = true;
  }
  Int64 I = 0;
  auto Emit = [&](char16_t U) {
    // A high surrogate waits for its partner, even across writes: D83D then DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. If something else follows, the lone half becomes U+FFFD and
    // the new unit is still handled below.
    if (FHighSurrogate) {
      if (U >= 0xDC00 && U <= 0xDFFF) {
        AppendUTF8(Out, 0x10000 + ((static_cast<char32_t>(FHighSurrogate) - 0xD800) << 10) + (U - 0xDC00));
        FHighSurrogate = 0;
        return;
      }
      AppendUTF8(Out, 0xFFFD);
      FHighSurrogate = 0;
    }
    if (U >= 0xD800 && U <= 0xDBFF)
      FHighSurrogate = U;
    else if (U >= 0xDC00 && U <= 0xDFFF)
      AppendUTF8(Out, 0xFFFD);
    else
      AppendUTF8(Out, U);
  };
  // A write may end in the middle of a unit. If one call ends with 41 and the next starts with 00,
  // they join here as 0x0041, and pairing resumes at index 1.
  if (FHasOddByte) {
    Emit(static_cast<char16_t>(FOddByte | (P[0] << 8)));
    FHasOddByte = false;
    I = 1;
  }
  for (; I + 1 < Count; I += 2) Emit(static_cast<char16_t>(P[I] | (P[I + 1] << 8)));
  if (I < Count) {
    FOddByte = P[I];
    FHasOddByte = true;
  }
  if (!Out.empty()) FTarget->WriteBuffer(Out.data(), static_cast<Int64>(Out.size()));
  // Counts the UTF-16 bytes accepted, not the UTF-8 bytes produced, so the position reported by
  // Seek matches what the caller wrote.
  FTaken += Count;
  return Count;
}

Int64 TQvUTF8StreamAdapter::Seek(Int64 Offset, TSeekOrigin Origin) {
  // Only requests that move nothing succeed, which is enough to ask for the position. After 10
  // bytes, offset 0 from the current place or the end, or offset 10 from the beginning, returns
  // 10.
  if (Offset == 0 && Origin != soBeginning) return FTaken;
  if (Offset == FTaken && Origin == soBeginning) return FTaken;
  throw EStreamError("TQvUTF8StreamAdapter cannot seek");
}

void TQvUTF8StreamAdapter::Flush() {
  std::string Out;
  if (!FStarted && FWriteBOM && (FHighSurrogate || FHasOddByte)) Out = "\xEF\xBB\xBF";
  // An unpaired surrogate and an odd byte pending together yield a single U+FFFD. Both are then
  // cleared, so a second Flush writes nothing, and a later write starts on a fresh unit.
  if (FHighSurrogate || FHasOddByte) {
    FStarted = true;
    AppendUTF8(Out, 0xFFFD);
  }
  FHighSurrogate = 0;
  FHasOddByte = false;
  if (!Out.empty()) FTarget->WriteBuffer(Out.data(), static_cast<Int64>(Out.size()));
}

// ---------------------------------------------------------------------------
// Whole-stream helpers
// ---------------------------------------------------------------------------
TQvFileStream::TQvFileStream(const std::string& AFileName, Word AMode)
    : TFileStream(AFileName, AMode == fmOpenRead ? Word(fmOpenRead | fmShareDenyNone) : AMode) {}

std::string QvStreamToString(TStream* AStream, bool AFromStart, Cardinal ACodePage) {
  return std::string(QvStreamToAnsiString(AStream, AFromStart, true, false, ACodePage, 65001));
}

RawByteString QvStreamToAnsiString(TStream* AStream, bool AFromStart, bool ASkipBOM, bool AFreeStream,
                                   Cardinal ASourceCodePage, Cardinal ATargetCodePage) {
  // Taking ownership first means the stream is freed on every exit, including a read or conversion
  // error.
  std::unique_ptr<TStream> Owned(AFreeStream ? AStream : nullptr);
  Assert(AStream != nullptr, "QvStreamToAnsiString needs a stream");
  if (AFromStart) AStream->SetPosition(0);
  std::string Bytes;
  // The remaining size only sizes the reservation; the loop below reads until Read returns 0, so a
  // wrong size loses no data.
  Int64 Left = AStream->GetSize() - AStream->GetPosition();
  if (Left > 0) Bytes.reserve(static_cast<std::size_t>(Left));
  char Chunk[65536];
  for (;;) {
    Int64 N = AStream->Read(Chunk, sizeof Chunk);
    if (N < 0) throw EReadError("Stream read error");
    if (N == 0) break;
    Bytes.append(Chunk, static_cast<std::size_t>(N));
  }
  Cardinal Source = Resolve(ASourceCodePage);
  if (ASkipBOM) {
    // A detected mark overrides ASourceCodePage and is cut off before decoding.
    if (Cardinal Found = QvGetCodePage(Bytes)) {
      Bytes.erase(0, QvBOMSize(reinterpret_cast<const Byte*>(Bytes.data()), Bytes.size()));
      Source = Found;
    }
  }
  Cardinal Target = Resolve(ATargetCodePage);
  // With equal code pages the bytes are returned as read, unvalidated.
  if (Source == Target) return RawByteString(std::move(Bytes));
  return RawByteString(ToCodePage(FromCodePage(Bytes, Source), Target));
}

std::string QvLoadStringFromFile(std::string_view AFileName, Cardinal ACodePage) {
  TFileStream F{std::string(AFileName), static_cast<Word>(fmOpenRead | fmShareDenyWrite)};
  // A byte-order mark is never text; with code page 0 it also names the code page.
  std::string Bytes = QvStreamToAnsiString(&F, true, false, false, 65001, 65001);
  // Source and target were both 65001 and mark skipping was off, so Bytes still holds the raw file
  // content, mark included.
  Cardinal CodePage = ACodePage;
  Cardinal Found = QvGetCodePage(Bytes);
  // With ACodePage 0, a detected 1200 becomes the code page; with 1200 requested and detected,
  // only the mark is removed.
  if (Found && (CodePage == 0 || Resolve(CodePage) == Found)) {
    Bytes.erase(0, QvBOMSize(reinterpret_cast<const Byte*>(Bytes.data()), Bytes.size()));
    CodePage = Found;
  }
  return FromCodePage(Bytes, Resolve(CodePage));
}

}  // namespace qv
