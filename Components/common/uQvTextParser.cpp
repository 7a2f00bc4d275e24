/*
 * Turns the input bytes into one run of UTF-8 and answers the questions about it that are too slow
 * or rare to be inline. Each constructor sets FRaw and FRawSize and then calls Init, which settles
 * the code page and calls Decode. Decode points FBegin and FEnd either into the raw bytes or into
 * FContent, and resets the cursor, the marks and the line cache, which all hold pointers into that
 * run. SetCodePage goes back to the raw bytes for another page, so they must stay valid as long as
 * the parser does.
 */
#include "Components/common/uQvTextParser.h"

#include "Platform/rtl/Unicode.h"

#include "Components/common/uQvEncoding.h"
#include "Platform/rtl/Streams.h"

#include <algorithm>
#include <string>

namespace qv {

namespace {

bool IsCont(unsigned char B) noexcept { return (B & 0xC0) == 0x80; }

// UTF-16 is decoded here rather than through the converters: it is the common non-UTF-8
// input (text handed over as UTF-16) and needs no table.
std::string Utf16ToUtf8(const unsigned char* P, std::size_t Size, bool BigEndian) {
  std::string Out;
  // One two-byte unit gives at most three UTF-8 bytes, and a four-byte pair gives four, so half as
  // much again is enough.
  Out.reserve(Size + Size / 2);
  std::size_t N = Size / 2;
  auto Unit = [&](std::size_t I) -> char16_t {
    return BigEndian ? static_cast<char16_t>((P[2 * I] << 8) | P[2 * I + 1])
                     : static_cast<char16_t>(P[2 * I] | (P[2 * I + 1] << 8));
  };
  for (std::size_t I = 0; I < N; ++I) {
    char16_t U = Unit(I);
    // A high surrogate is joined only with a low one right after it: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 1F600. Otherwise it alone becomes U+FFFD and the next unit is
    // examined on its own.
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < N) {
      char16_t L = Unit(I + 1);
      if (L >= 0xDC00 && L <= 0xDFFF) {
        AppendUTF8(Out, 0x10000 + ((static_cast<Char>(U) - 0xD800) << 10) + (L - 0xDC00));
        ++I;
        continue;
      }
    }
    AppendUTF8(Out, (U >= 0xD800 && U <= 0xDFFF) ? 0xFFFD : U);
  }
  // A last byte without its partner still shows up as one replacement character.
  if (Size % 2) AppendUTF8(Out, 0xFFFD);
  return Out;
}

void AppendUtf16(std::u16string& Out, Char C) {
  if (C < 0x10000) {
    Out += static_cast<char16_t>(C);
  } else {
    // The 20 bits left after the subtraction are split in halves: 1F600 leaves F600, giving D83D
    // and DE00.
    C -= 0x10000;
    Out += static_cast<char16_t>(0xD800 + (C >> 10));
    Out += static_cast<char16_t>(0xDC00 + (C & 0x3FF));
  }
}

std::u16string ToUtf16(std::string_view S) {
  std::u16string Out;
  // UTF-8 never needs fewer bytes than UTF-16 needs units, so this is an upper bound.
  Out.reserve(S.size());
  const char* P = S.data();
  const char* E = P + S.size();
  while (P < E) {
    auto B = static_cast<unsigned char>(*P);
    if (B < 0x80) {
      Out += static_cast<char16_t>(B);
      ++P;
    } else {
      std::size_t L;
      AppendUtf16(Out, detail::DecodeUtf8At(P, E, L));
      P += L;
    }
  }
  return Out;
}

TQvCharacterSetType FamilyOf(Cardinal CodePage) noexcept {
  if (CodePage == 1200 || CodePage == 1201) return cstUTF16;
  if (CodePage == 65001) return cstUTF8;
  return cstAnsi;
}

}  // namespace

Char detail::DecodeUtf8At(const char* P, const char* End, std::size_t& Len) noexcept {
  // Decoding advances a copy of the pointer, and the distance it moved is the length.
  const char* Q = P;
  const Char C = DecodeUTF8(Q, End);
  Len = static_cast<std::size_t>(Q - P);
  return C;
}

// ---------------------------------------------------------------------------
// Construction and normalisation
// ---------------------------------------------------------------------------
TQvTextParser::TQvTextParser(TStream* AStream, bool AOwnsStream, Cardinal ACodePage)
    : FStream(AStream), FOwnsStream(AOwnsStream) {
  Assert(AStream != nullptr, "TQvTextParser needs a stream");
  try {
    Int64 Pos = AStream->GetPosition();
    Int64 Size = AStream->GetSize();
    auto* Mem = dynamic_cast<TCustomMemoryStream*>(AStream);
    // An empty stream without a block, or a position beyond the end, takes the reading loop
    // instead.
    if (Mem && Mem->Memory() && Size >= Pos) {
      // The block of a memory stream is read where it lies.
      FRaw = static_cast<const char*>(Mem->Memory()) + Pos;
      FRawSize = static_cast<std::size_t>(Size - Pos);
      // Leaves the stream at its end, just as reading it would. From position 3 of 10, FRaw starts
      // at byte 3, FRawSize is 7 and the position becomes 10.
      AStream->SetPosition(Size);
    } else {
      // The size only saves reallocations; the loop below ends when Read delivers nothing more.
      if (Size > Pos) FRawOwned.reserve(static_cast<std::size_t>(Size - Pos));
      char Chunk[65536];
      for (;;) {
        Int64 N = AStream->Read(Chunk, sizeof Chunk);
        if (N <= 0) break;
        FRawOwned.append(Chunk, static_cast<std::size_t>(N));
      }
      FRaw = FRawOwned.data();
      FRawSize = FRawOwned.size();
    }
    Init(ACodePage);
  } catch (...) {
    // The destructor does not run when a constructor throws, so an owned stream has to be freed
    // here.
    if (FOwnsStream) delete FStream;
    FStream = nullptr;
    throw;
  }
}

TQvTextParser::TQvTextParser(const void* ABuffer, std::size_t ASize, Cardinal ACodePage)
    : FRaw(static_cast<const char*>(ABuffer)), FRawSize(ABuffer ? ASize : 0) {
  Init(ACodePage);
}

TQvTextParser::TQvTextParser(std::string_view AText, Cardinal ACodePage) : FRawOwned(AText) {
  // Set in the body because FRaw is declared before FRawOwned, which would not yet exist when FRaw
  // is initialised.
  FRaw = FRawOwned.data();
  FRawSize = FRawOwned.size();
  Init(ACodePage);
}

TQvTextParser::~TQvTextParser() {
  if (FOwnsStream) delete FStream;
}

void TQvTextParser::Init(Cardinal ACodePage) {
  if (ACodePage == 0) {
    ACodePage = QvGetCodePage(reinterpret_cast<const Byte*>(FRaw), FRawSize);
    if (ACodePage == 0) ACodePage = QvGetSystemCodePage();
  }
  FCodePage = ACodePage;
  // Assigned directly, since a virtual call made during construction would not reach a derived
  // override.
  FCharacterSetType = FamilyOf(ACodePage);
  Decode();
}

void TQvTextParser::Decode() {
  const auto* Raw = reinterpret_cast<const unsigned char*>(FRaw);
  std::size_t Size = FRawSize;
  FContent.clear();
  if (FCodePage == 65001) {
    if (Size >= 3 && Raw[0] == 0xEF && Raw[1] == 0xBB && Raw[2] == 0xBF) {
      Raw += 3;
      Size -= 3;
    }
    FBegin = reinterpret_cast<const char*>(Raw);
  } else {
    if (FCodePage == 1200 || FCodePage == 1201) {
      bool BE = FCodePage == 1201;
      // Only the mark in this page's own byte order is dropped: FF FE for 1200, FE FF for 1201.
      if (Size >= 2 && Raw[0] == (BE ? 0xFE : 0xFF) && Raw[1] == (BE ? 0xFF : 0xFE)) {
        Raw += 2;
        Size -= 2;
      }
      FContent = Utf16ToUtf8(Raw, Size, BE);
    } else {
      FContent = TQvEncoding::ConvertA(std::string_view(reinterpret_cast<const char*>(Raw), Size), FCodePage);
    }
    FBegin = FContent.data();
    Size = FContent.size();
  }
  // A null buffer read as UTF-8 gets a valid empty range, so the cursor and the views need no null
  // checks.
  if (!FBegin) FBegin = "";
  FCur = FBegin;
  FEnd = FBegin + Size;
  // Old marks would point into content that may just have been replaced.
  std::fill(std::begin(FMarks), std::end(FMarks), nullptr);
  FLinePos = FBegin;
  FLine = 1;
  FCharsBeforeLine = 0;
  FCharsInLine = 0;
}

void TQvTextParser::SetCharacterSetType(TQvCharacterSetType Value) { FCharacterSetType = Value; }

void TQvTextParser::SetCodePage(Cardinal ACodePage) {
  if (ACodePage == 0) ACodePage = QvGetSystemCodePage();
  if (ACodePage == FCodePage) {
    First();
    return;
  }
  // Resolve the converter before anything changes, so a failure leaves the parser as it was.
  if (FamilyOf(ACodePage) == cstAnsi) (void)QvMaxCharSize(ACodePage);
  FCodePage = ACodePage;
  Decode();
  // Called last, so that an override already sees the new code page and content.
  SetCharacterSetType(FamilyOf(ACodePage));
}

void TQvTextParser::RaiseEOF() { throw EQvTextParserEOF(); }

void TQvTextParser::RaiseBadMark(int AIndex) {
  RaiseAssertion("Text parser mark index out of range: " + std::to_string(AIndex), TSourceLocation::current());
}

// ---------------------------------------------------------------------------
// Peeking and selections
// ---------------------------------------------------------------------------
Char TQvTextParser::PeekChar() const noexcept {
  if (FCur >= FEnd) return 0;
  // The step finds where the next character starts; the cursor stays where it is.
  const char* P = detail::Utf8Step(FCur, FEnd);
  if (P >= FEnd) return 0;
  std::size_t L;
  return detail::DecodeUtf8At(P, FEnd, L);
}

std::string TQvTextParser::PeekString(std::size_t ACount) const {
  const char* P = FCur;
  while (ACount-- && P < FEnd) P = detail::Utf8Step(P, FEnd);
  return std::string(FCur, static_cast<std::size_t>(P - FCur));
}

std::u16string TQvTextParser::PeekStringW(std::size_t ACount) const { return ToUtf16(PeekString(ACount)); }

std::string_view TQvTextParser::SelectedView(int AFromIndex, int AToIndex) const {
  CheckMark(AFromIndex);
  CheckMark(AToIndex);
  const char* A = FMarks[AFromIndex];
  const char* B = FMarks[AToIndex];
  // With either mark cleared there is no range, so the result is empty.
  if (!A || !B) return {};
  if (A > B) std::swap(A, B);
  return std::string_view(A, static_cast<std::size_t>(B - A));
}

std::u16string TQvTextParser::SelectedW(int AIndex) const { return ToUtf16(SelectedView(AIndex)); }

// ---------------------------------------------------------------------------
// Line, column and position, counted on request
// ---------------------------------------------------------------------------
void TQvTextParser::UpdateLineCache(const char* ATarget) const {
  // The checkpoint can only count forwards, so an earlier target starts again from the first
  // character.
  if (ATarget < FLinePos) {
    FLinePos = FBegin;
    FLine = 1;
    FCharsBeforeLine = 0;
    FCharsInLine = 0;
  }
  const char* P = FLinePos;
  Int64 Before = FCharsBeforeLine;
  Int64 InLine = FCharsInLine;
  int Line = FLine;
  while (P < ATarget) {
    char C = *P++;
    // Continuation bytes are left out, so a two-byte character adds one to the count.
    if (!IsCont(static_cast<unsigned char>(C))) ++InLine;
    // CR LF counts once, at the LF; the byte after a CR is looked at (even past the
    // target) only to decide that.
    if (C == '\n' || (C == '\r' && (P >= FEnd || *P != '\n'))) {
      Before += InLine;
      InLine = 0;
      ++Line;
    }
  }
  FLinePos = ATarget;
  FLine = Line;
  FCharsBeforeLine = Before;
  FCharsInLine = InLine;
}

int TQvTextParser::GetLineNr() const {
  UpdateLineCache(FCur);
  return FLine;
}

int TQvTextParser::GetColNr() const {
  UpdateLineCache(FCur);
  return static_cast<int>(FCharsInLine) + 1;
}

Int64 TQvTextParser::GetPosition() const {
  UpdateLineCache(FCur);
  return FCharsBeforeLine + FCharsInLine;
}

void TQvTextParser::GetLineCol(std::size_t ABytePosition, int& ALine, int& ACol) const {
  // An offset beyond the content is taken as its end. The checkpoint shared with GetLineNr moves
  // here too, so a later question about an earlier place counts from the start.
  UpdateLineCache(FBegin + std::min(ABytePosition, static_cast<std::size_t>(FEnd - FBegin)));
  ALine = FLine;
  ACol = static_cast<int>(FCharsInLine) + 1;
}

}  // namespace qv
