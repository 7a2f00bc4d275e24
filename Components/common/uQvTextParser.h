// The text cursor that every reader of the library scans with.
//
// The input is normalised once, at construction: UTF-8 input is used where it lies (a
// caller's buffer or a memory stream is not copied; any other stream is read whole into
// one owned buffer) and every other code page is transcoded to UTF-8 once. All scanning
// then runs over UTF-8 bytes through the inline operations below, so a reader's hot loop
// costs no conversion, call or allocation per character. The character family (A, W, U)
// is still recorded: derived scanners pick their constants by it.
//
// End of input: the position one past the last character. There the current character
// reads as cQvEOFA (0), Eof() is true, the skip operations stop, and stepping further
// (Next, ReadChar) raises EQvTextParserEOF. Text selected from a mark to the end
// therefore includes the last character; a mark taken at the end selects nothing.
//
// Line and column are not tracked while scanning: they are counted on request from a
// cached checkpoint, so asking often at increasing positions stays linear.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/System.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qv {

class TStream;

/// The character family of the input: 0 single-byte code page (A), 1 UTF-16 (W),
/// 2 UTF-8 (U).
enum TQvCharacterSetType { cstAnsi = 0, cstUTF16 = 1, cstUTF8 = 2 };

/// How SkipWhile moves. Ordinals are fixed; the missing ones are not used.
enum TQvTextParserSkipOp {
  tpsWhileEqual = 0,  ///< while the current character equals the given one
  tpsUntilEqual = 3,  ///< until the current character equals the given one
  tpsBlanks = 4,      ///< while the current character's code is 32 or less
  tpsWhileInSet = 6,  ///< while the current character is in the set
  tpsUntilInSet = 7   ///< until the current character is in the set
};

// Character constants in both widths. Scanning always runs over UTF-8 bytes, so the
// A constants are the ones compared; the W ones are for code that works in UTF-16.
constexpr char cQvEOFA = '\0';
constexpr char cQvTabA = '\t';
constexpr char cQvLFA = '\n';
constexpr char cQvCRA = '\r';
constexpr char cQvSpaceA = ' ';
constexpr char cQvExclA = '!';
constexpr char cQvQuoteA = '"';
constexpr char cQvHashA = '#';
constexpr char cQvAmpA = '&';
constexpr char cQvAposA = '\'';
constexpr char cQvPlusA = '+';
constexpr char cQvCommaA = ',';
constexpr char cQvLineA = '-';
constexpr char cQvDotA = '.';
constexpr char cQvSlashA = '/';
constexpr char cQvColonA = ':';
constexpr char cQvSemiColonA = ';';
constexpr char cQvLtA = '<';
constexpr char cQvEqualA = '=';
constexpr char cQvGtA = '>';
constexpr char cQvQuestA = '?';
constexpr char cQvBracketOA = '[';
constexpr char cQvBackslashA = '\\';
constexpr char cQvBracketCA = ']';
constexpr char cQvBraceOA = '{';
constexpr char cQvBraceCA = '}';

constexpr WideChar cQvEOFW = u'\0';
constexpr WideChar cQvTabW = u'\t';
constexpr WideChar cQvLFW = u'\n';
constexpr WideChar cQvCRW = u'\r';
constexpr WideChar cQvSpaceW = u' ';
constexpr WideChar cQvExclW = u'!';
constexpr WideChar cQvQuoteW = u'"';
constexpr WideChar cQvHashW = u'#';
constexpr WideChar cQvAmpW = u'&';
constexpr WideChar cQvAposW = u'\'';
constexpr WideChar cQvPlusW = u'+';
constexpr WideChar cQvCommaW = u',';
constexpr WideChar cQvLineW = u'-';
constexpr WideChar cQvDotW = u'.';
constexpr WideChar cQvSlashW = u'/';
constexpr WideChar cQvColonW = u':';
constexpr WideChar cQvSemiColonW = u';';
constexpr WideChar cQvLtW = u'<';
constexpr WideChar cQvEqualW = u'=';
constexpr WideChar cQvGtW = u'>';
constexpr WideChar cQvQuestW = u'?';
constexpr WideChar cQvBracketOW = u'[';
constexpr WideChar cQvBackslashW = u'\\';
constexpr WideChar cQvBracketCW = u']';
constexpr WideChar cQvBraceOW = u'{';
constexpr WideChar cQvBraceCW = u'}';

/// Raised when the cursor is moved past the end of the input.
class EQvTextParserEOF : public EQvException {
public:
  using EQvException::EQvException;
  EQvTextParserEOF() : EQvException("Unexpected end of input", 0) {}
};

/// A set of bytes for the set forms of SkipWhile: a 256-entry table, built once (best as
/// a constexpr constant) and then tested with one load per byte. Members are bytes, so
/// a set of ASCII characters never matches inside a multi-byte UTF-8 sequence.
class TQvCharSet {
public:
  constexpr TQvCharSet() noexcept = default;
  /// The bytes of Chars.
  constexpr explicit TQvCharSet(std::string_view Chars) noexcept { Add(Chars); }
  /// The bytes First..Last (inclusive).
  static constexpr TQvCharSet Range(unsigned char First, unsigned char Last) noexcept {
    TQvCharSet S;
    S.AddRange(First, Last);
    return S;
  }
  /// The blanks: codes 0 to 32.
  static constexpr TQvCharSet Blanks() noexcept { return Range(0, 32); }

  constexpr TQvCharSet& Add(std::string_view Chars) noexcept {
    for (char C : Chars) FTable[static_cast<unsigned char>(C)] = 1;
    return *this;
  }
  constexpr TQvCharSet& AddRange(unsigned char First, unsigned char Last) noexcept {
    for (unsigned C = First; C <= Last; ++C) FTable[C] = 1;
    return *this;
  }
  [[nodiscard]] constexpr bool Contains(char C) const noexcept {
    return FTable[static_cast<unsigned char>(C)] != 0;
  }
  friend constexpr TQvCharSet operator+(TQvCharSet A, const TQvCharSet& B) noexcept {
    for (std::size_t I = 0; I < 256; ++I) A.FTable[I] |= B.FTable[I];
    return A;
  }

private:
  std::array<std::uint8_t, 256> FTable{};
};

namespace detail {
/// Bytes of the UTF-8 sequence that starts with B (1 for a stray continuation byte).
constexpr std::uint8_t Utf8SeqLen[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
/// The start of the character after the one at P (P < End). A lead byte takes only the
/// continuation bytes that follow it, so a broken sequence never swallows an ASCII byte.
inline const char* Utf8Step(const char* P, const char* End) noexcept {
  auto B = static_cast<unsigned char>(*P);
  if (B < 0x80) return P + 1;
  const char* Q = P + 1;
  const char* Max = P + Utf8SeqLen[B >> 4];
  if (Max > End) Max = End;
  while (Q < Max && (static_cast<unsigned char>(*Q) & 0xC0) == 0x80) ++Q;
  return Q;
}
/// Decodes one code point at P (P < End); invalid or cut sequences give U+FFFD and
/// set Len to 1.
Char DecodeUtf8At(const char* P, const char* End, std::size_t& Len) noexcept;
/// First byte equal to C in [P, End), or End. memchr beats an inline byte loop even on
/// the short gaps of markup (bench/BenchTextParser.cpp).
inline const char* FindChar(const char* P, const char* End, char C) noexcept {
  const void* Q = std::memchr(P, C, static_cast<std::size_t>(End - P));
  return Q ? static_cast<const char*>(Q) : End;
}
/// First byte at or after P in [P, End) that is in the set, or End.
inline const char* FindInSet(const char* P, const char* End, const TQvCharSet& S) noexcept {
  while (End - P >= 4) {
    if (S.Contains(P[0])) return P;
    if (S.Contains(P[1])) return P + 1;
    if (S.Contains(P[2])) return P + 2;
    if (S.Contains(P[3])) return P + 3;
    P += 4;
  }
  while (P != End && !S.Contains(*P)) ++P;
  return P;
}
/// First byte at or after P in [P, End) that is not in the set, or End.
inline const char* FindNotInSet(const char* P, const char* End, const TQvCharSet& S) noexcept {
  while (End - P >= 4) {
    if (!S.Contains(P[0])) return P;
    if (!S.Contains(P[1])) return P + 1;
    if (!S.Contains(P[2])) return P + 2;
    if (!S.Contains(P[3])) return P + 3;
    P += 4;
  }
  while (P != End && S.Contains(*P)) ++P;
  return P;
}
}  // namespace detail

/// Cursor over text in a code page. Not thread-safe: one thread at a time.
///
/// Positions and counts that callers see (GetPosition, GetColNr, SkipChars, PeekString)
/// are in characters (code points); the pointer accessors and GetBytePosition are byte
/// offsets into the UTF-8 content. Line and column count from 1; LF, CR LF and a lone
/// CR each end a line.
class TQvTextParser : public TQvObject {
public:
  /// Number of marks (indexes 0 .. cQvMarkCount - 1).
  static constexpr int cQvMarkCount = 8;

  /// Over a stream, from its current position to its end. A memory stream's block is
  /// used in place when its code page is UTF-8 (the stream must then outlive the
  /// parser and not change); any other stream is read whole now. AOwnsStream: the parser
  /// frees the stream with itself. ACodePage: 65001 UTF-8, 1200/1201 UTF-16 LE/BE, any
  /// other page ICU knows; 0 detects a byte-order mark and else uses the system ANSI code
  /// page. A byte-order mark of the code page at the start is passed over. Raises
  /// EEncodingError for an unsupported code page.
  TQvTextParser(TStream* AStream, bool AOwnsStream, Cardinal ACodePage);
  /// Over the caller's bytes, which must outlive the parser and not change. UTF-8 is not
  /// copied; other code pages are transcoded into a buffer the parser owns.
  TQvTextParser(const void* ABuffer, std::size_t ASize, Cardinal ACodePage);
  /// Over text; the bytes are copied (so a temporary may be passed). A pointer and a
  /// size go to the three-argument form: with two arguments they would land here.
  explicit TQvTextParser(std::string_view AText, Cardinal ACodePage = 65001);
  ~TQvTextParser() override;
  TQvTextParser(const TQvTextParser&) = delete;
  TQvTextParser& operator=(const TQvTextParser&) = delete;

  // -- family and code page -------------------------------------------------------
  [[nodiscard]] TQvCharacterSetType GetCharacterSetType() const noexcept { return FCharacterSetType; }
  /// Records the family. Derived scanners override it to bind their constants; a base
  /// constructor cannot reach the override, so a derived constructor calls it itself.
  virtual void SetCharacterSetType(TQvCharacterSetType Value);
  /// The code page the content is read in (after detection: never 0).
  [[nodiscard]] Cardinal GetCodePage() const noexcept { return FCodePage; }
  /// Reads the original bytes again in another code page (as after a declaration names
  /// the encoding), sets the family to match (1200/1201 W, 65001 U, others A) and goes
  /// back to the first character; marks are cleared. Raises EEncodingError for an
  /// unsupported code page.
  void SetCodePage(Cardinal ACodePage);

  // -- cursor -----------------------------------------------------------------------
  /// Whether the cursor stands at the end of the input.
  [[nodiscard]] bool Eof() const noexcept { return FCur >= FEnd; }
  /// The current byte: an ASCII character or a byte of a multi-byte character;
  /// cQvEOFA at the end.
  [[nodiscard]] char CurrA() const noexcept { return FCur < FEnd ? *FCur : cQvEOFA; }
  /// The current character (code point); 0 at the end, U+FFFD for invalid UTF-8.
  [[nodiscard]] Char CurrChar() const noexcept {
    if (FCur >= FEnd) return 0;
    auto B = static_cast<unsigned char>(*FCur);
    if (B < 0x80) return B;
    std::size_t L;
    return detail::DecodeUtf8At(FCur, FEnd, L);
  }
  /// The current character as one UTF-16 unit (the high surrogate for characters
  /// outside the BMP); 0 at the end.
  [[nodiscard]] WideChar CurrW() const noexcept {
    Char C = CurrChar();
    return C < 0x10000 ? static_cast<WideChar>(C) : static_cast<WideChar>(0xD800 + ((C - 0x10000) >> 10));
  }
  /// The byte AOffset bytes after the current one; cQvEOFA beyond the end.
  [[nodiscard]] char PeekA(std::size_t AOffset = 1) const noexcept {
    return static_cast<std::size_t>(FEnd - FCur) > AOffset ? FCur[AOffset] : cQvEOFA;
  }
  /// The character after the current one; 0 at or beyond the end.
  [[nodiscard]] Char PeekChar() const noexcept;
  /// Up to ACount characters from the current one on (fewer near the end); the cursor
  /// does not move.
  [[nodiscard]] std::string PeekString(std::size_t ACount) const;
  /// PeekString as UTF-16.
  [[nodiscard]] std::u16string PeekStringW(std::size_t ACount) const;

  /// Steps to the next character. Raises EQvTextParserEOF at the end.
  void Next() {
    if (FCur >= FEnd) [[unlikely]]
      RaiseEOF();
    if (static_cast<unsigned char>(*FCur) < 0x80) [[likely]]
      ++FCur;
    else
      FCur = detail::Utf8Step(FCur, FEnd);
  }
  /// The current byte, then steps one character. Raises EQvTextParserEOF at the end.
  char ReadA() {
    char C = CurrA();
    Next();
    return C;
  }
  /// The current character, then steps to the next. Raises EQvTextParserEOF at the end.
  Char ReadChar() {
    Char C = CurrChar();
    Next();
    return C;
  }
  /// Steps ACount characters, stopping at the end (never raises).
  void SkipChars(std::size_t ACount) noexcept {
    while (ACount-- && FCur < FEnd) FCur = detail::Utf8Step(FCur, FEnd);
  }

  /// Skips as the operator says, compared with the ASCII character AChar: 0 while
  /// equal, 3 until equal, 4 blanks (AChar unused), 6 as 0 and 7 as 3. Stops at the end;
  /// never raises.
  void SkipWhile(TQvTextParserSkipOp AOperator, char AChar) noexcept {
    switch (AOperator) {
      case tpsWhileEqual:
      case tpsWhileInSet:
        while (FCur < FEnd && *FCur == AChar) ++FCur;
        break;
      case tpsUntilEqual:
      case tpsUntilInSet:
        FCur = detail::FindChar(FCur, FEnd, AChar);
        break;
      case tpsBlanks:
        SkipBlanks();
        break;
    }
  }
  /// Skips with a set: 6 (and 0) while the current byte is in the set, 7 (and 3) until it
  /// is, 4 blanks. Stops at the end; never raises.
  void SkipWhile(TQvTextParserSkipOp AOperator, const TQvCharSet& ASet) noexcept {
    switch (AOperator) {
      case tpsWhileEqual:
      case tpsWhileInSet:
        FCur = detail::FindNotInSet(FCur, FEnd, ASet);
        break;
      case tpsUntilEqual:
      case tpsUntilInSet:
        FCur = detail::FindInSet(FCur, FEnd, ASet);
        break;
      case tpsBlanks:
        SkipBlanks();
        break;
    }
  }
  /// Skips characters of code 32 or less.
  void SkipBlanks() noexcept {
    while (FCur < FEnd && static_cast<unsigned char>(*FCur) <= 32) ++FCur;
  }
  /// Skip forms named by family; all scan the UTF-8 content.
  void SrcASkipWhileA(TQvTextParserSkipOp AOperator, char AChar) noexcept { SkipWhile(AOperator, AChar); }
  void SrcUSkipWhileA(TQvTextParserSkipOp AOperator, char AChar) noexcept { SkipWhile(AOperator, AChar); }
  /// AChar must be ASCII (code below 128): markup and syntax characters are.
  void SrcWSkipWhileW(TQvTextParserSkipOp AOperator, WideChar AChar) noexcept {
    SkipWhile(AOperator, static_cast<char>(AChar));
  }

  /// Back to the first character.
  void First() noexcept { FCur = FBegin; }

  // -- marks --------------------------------------------------------------------------
  /// Marks the current position under AIndex (0 .. cQvMarkCount - 1; EAssertionFailed
  /// otherwise).
  void SetMark(int AIndex = 0) {
    CheckMark(AIndex);
    FMarks[AIndex] = FCur;
  }
  /// Forgets mark AIndex; Selected of a cleared mark is empty.
  void ClearMark(int AIndex = 0) {
    CheckMark(AIndex);
    FMarks[AIndex] = nullptr;
  }
  [[nodiscard]] bool HasMark(int AIndex = 0) const {
    CheckMark(AIndex);
    return FMarks[AIndex] != nullptr;
  }
  /// Moves the cursor to mark AIndex (nothing happens for a cleared mark).
  void GotoMark(int AIndex = 0) {
    CheckMark(AIndex);
    if (FMarks[AIndex]) FCur = FMarks[AIndex];
  }
  /// The text between mark AIndex and the current position, the current character
  /// excluded, as a view into the parser's content (valid while the parser lives and
  /// its code page is not changed). Empty for a cleared mark.
  [[nodiscard]] std::string_view SelectedView(int AIndex = 0) const {
    CheckMark(AIndex);
    const char* M = FMarks[AIndex];
    if (!M) return {};
    return M <= FCur ? std::string_view(M, static_cast<std::size_t>(FCur - M))
                     : std::string_view(FCur, static_cast<std::size_t>(M - FCur));
  }
  /// The text between two marks (in either order).
  [[nodiscard]] std::string_view SelectedView(int AFromIndex, int AToIndex) const;
  /// SelectedView as an owned UTF-8 string.
  [[nodiscard]] std::string Selected(int AIndex = 0) const { return std::string(SelectedView(AIndex)); }
  [[nodiscard]] std::string Selected(int AFromIndex, int AToIndex) const {
    return std::string(SelectedView(AFromIndex, AToIndex));
  }
  /// The selected text as UTF-16.
  [[nodiscard]] std::u16string SelectedW(int AIndex = 0) const;

  // -- where ------------------------------------------------------------------------
  /// Characters before the current one, from the first character of the content.
  [[nodiscard]] Int64 GetPosition() const;
  /// Bytes of UTF-8 content before the current position.
  [[nodiscard]] std::size_t GetBytePosition() const noexcept { return static_cast<std::size_t>(FCur - FBegin); }
  /// Line of the current position, from 1.
  [[nodiscard]] int GetLineNr() const;
  /// Column of the current character in its line, in characters, from 1.
  [[nodiscard]] int GetColNr() const;
  /// Line and column of the byte position ABytePosition (as GetBytePosition gives it).
  /// Scanners keep the byte position of a construct and ask for its line and column only
  /// when they report it, so reading pays nothing for them.
  void GetLineCol(std::size_t ABytePosition, int& ALine, int& ACol) const;

  // -- raw access for scanners --------------------------------------------------------
  /// The whole UTF-8 content.
  [[nodiscard]] std::string_view Text() const noexcept {
    return std::string_view(FBegin, static_cast<std::size_t>(FEnd - FBegin));
  }
  /// The original bytes before decoding (for scanners that inspect them, e.g. for
  /// NUL patterns of UTF-16 or UTF-32 input), byte-order mark included.
  [[nodiscard]] std::string_view RawBytes() const noexcept { return std::string_view(FRaw ? FRaw : "", FRawSize); }
  [[nodiscard]] const char* BeginPtr() const noexcept { return FBegin; }
  [[nodiscard]] const char* CurPtr() const noexcept { return FCur; }
  [[nodiscard]] const char* EndPtr() const noexcept { return FEnd; }
  /// Moves the cursor to P, which must lie in [BeginPtr(), EndPtr()] on a character
  /// boundary (EAssertionFailed outside the content).
  void SetCurPtr(const char* P) {
    Assert(P >= FBegin && P <= FEnd, "Text parser position outside the content");
    FCur = P;
  }

private:
  void Init(Cardinal ACodePage);
  void Decode();
  [[noreturn]] static void RaiseEOF();
  static void CheckMark(int AIndex) {
    if (static_cast<unsigned>(AIndex) >= static_cast<unsigned>(cQvMarkCount)) [[unlikely]]
      RaiseBadMark(AIndex);
  }
  [[noreturn]] static void RaiseBadMark(int AIndex);
  void UpdateLineCache(const char* ATarget) const;

  const char* FBegin = nullptr;
  const char* FCur = nullptr;
  const char* FEnd = nullptr;
  const char* FMarks[cQvMarkCount] = {};

  TStream* FStream = nullptr;
  bool FOwnsStream = false;
  const char* FRaw = nullptr;  // original bytes: the caller's, the stream's or FRawOwned
  std::size_t FRawSize = 0;
  std::string FRawOwned;  // bytes read from a stream or copied text
  std::string FContent;   // UTF-8 content when transcoded
  Cardinal FCodePage = 65001;
  TQvCharacterSetType FCharacterSetType = cstUTF8;

  // Line cache: counting up to FLinePos gave FLine, FCharsBeforeLine characters in the
  // lines before it and FCharsInLine in its own line before FLinePos.
  mutable const char* FLinePos = nullptr;
  mutable int FLine = 1;
  mutable Int64 FCharsBeforeLine = 0;
  mutable Int64 FCharsInLine = 0;
};

}  // namespace qv
