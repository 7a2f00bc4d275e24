// Private to qvxml: the scan loop of the JSON reader, written once as a template over
// its event sink so that a document load calls the final tree builder directly, the
// deserializers' route runs it over its own sink (detail::TQvJSONScanRunner), and other
// handlers go through their interface.
#pragma once

#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvTypes.h"
#include "Components/xml/json/uQvJSON.h"
#include "Platform/rtl/detail/ByteScan.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

namespace qv::detail {

/// Frees pooled blocks (of any size), counting them off their chunk in runs.
class TQvJSONPoolBatch {
public:
  TQvJSONPoolBatch() noexcept = default;
  ~TQvJSONPoolBatch() { Flush(); }
  TQvJSONPoolBatch(const TQvJSONPoolBatch&) = delete;
  TQvJSONPoolBatch& operator=(const TQvJSONPoolBatch&) = delete;
  void Free(void* P, std::size_t ASize) noexcept;
  void Flush() noexcept;

private:
  void* FChunk = nullptr;
  std::int64_t FCount = 0;
};

/// The chunks a document loads its tree into. A tree that nothing outside references
/// and that was not changed since its load (Clean) dies by freeing the chunks at once,
/// without visiting its nodes. Otherwise the nodes die one by one and the arena only
/// lets go of its chunks, which then live on as long as a block in them does.
class TQvJSONArena {
public:
  TQvJSONArena() noexcept = default;
  ~TQvJSONArena();
  TQvJSONArena(const TQvJSONArena&) = delete;
  TQvJSONArena& operator=(const TQvJSONArena&) = delete;

  void* Alloc(std::size_t ASize);
  /// No interface reference holds a node of the arena and no node of it took storage
  /// or children from outside the arena.
  [[nodiscard]] bool Clean() const noexcept { return !FDirty && FExternalRefs == 0; }
  /// Frees every chunk at once. Only for a clean arena whose tree dies whole.
  void ReleaseAll() noexcept;
  void MarkDirty() noexcept { FDirty = true; }
  void AddExternalRef(int ADelta) noexcept { FExternalRefs += ADelta; }

private:
  void LetGo() noexcept;
  struct TRec {
    void* Chunk;
    std::int64_t Count;  // blocks bumped from it
  };
  std::vector<TRec> FChunks;  // retired and single-block chunks
  void* FCur = nullptr;       // the chunk being bumped
  std::int64_t FCurCount = 0;
  char* FPos = nullptr;
  char* FEnd = nullptr;
  std::int64_t FExternalRefs = 0;
  bool FDirty = false;
};
/// The arena of the chunk that holds the pooled block P (nullptr for shared chunks).
[[nodiscard]] TQvJSONArena* QvJSONArenaOf(const void* P) noexcept;
/// Makes QvJSONPoolAlloc take blocks from AArena (when not nullptr) for its lifetime.
class TQvJSONArenaScope {
public:
  explicit TQvJSONArenaScope(TQvJSONArena* AArena) noexcept;
  ~TQvJSONArenaScope();
  TQvJSONArenaScope(const TQvJSONArenaScope&) = delete;
  TQvJSONArenaScope& operator=(const TQvJSONArenaScope&) = delete;

private:
  TQvJSONArena* FSaved;
};


/// Main kind of a Variant (the ordinals of TQvMainTypeKind): 0 none, 1 integer,
/// 2 float, 3 string, 4 Boolean, 5 date-time, 6 array.
[[nodiscard]] inline int QvJSONVarMainKind(const Variant& V) noexcept { return TQvTypes::VarMainTypeKind(V); }

/// Raises EQvJSONParseError code 2 "... "<AExpected>" expected, but "<char at P>" found!"
/// after moving the scanner's cursor to P (so the locator reports it).
[[noreturn]] void QvJSONRaiseNotWellFormed(TQvTextParser& AScanner, std::string_view AExpected, const char* P);
/// Raises EQvJSONParseError code 2 for nesting beyond ALimit.
[[noreturn]] void QvJSONRaiseTooDeep(TQvTextParser& AScanner, int ALimit, const char* P);

inline constexpr TQvCharSet cNumberChars("0123456789.-+eE");
inline constexpr TQvCharSet cObjectStart("}\"");
inline constexpr TQvCharSet cObjectNext("},");
inline constexpr TQvCharSet cArrayNext("],");
inline constexpr TQvCharSet cValueEnd(",]}");
// The expected texts of the two syntax messages begin with a quotation mark.
inline constexpr std::string_view cExpectedValue = "\", t, f, n, 0..9, ., + or -";
inline constexpr std::string_view cExpectedEscape = "\", \\, /, b, f, n, r, t or u";

/// The first quotation mark or backslash at or after P, or End: sixteen bytes a step
/// where SSE2 is there, else eight (a byte equal to either gives a zero byte, found by
/// the borrow trick; the lowest flag is the first such byte, as the words are read
/// little-endian). No load reaches past End.
inline const char* FindStringStop(const char* P, const char* End) noexcept {
#if defined(__SSE2__)
  return QvScanBytes(
      P, End, [](auto B) { return (B.Eq('"') | B.Eq('\\')).Bits(); },
      [](char C) { return C == '"' || C == '\\'; });
#else
  constexpr std::uint64_t cOnes = 0x0101010101010101ull;
  constexpr std::uint64_t cHigh = 0x8080808080808080ull;
  if constexpr (std::endian::native == std::endian::little) {
    while (End - P >= 8) {
      std::uint64_t W;
      std::memcpy(&W, P, 8);
      const std::uint64_t Q = W ^ (cOnes * '"');
      const std::uint64_t B = W ^ (cOnes * '\\');
      const std::uint64_t M = ((Q - cOnes) & ~Q & cHigh) | ((B - cOnes) & ~B & cHigh);
      if (M) return P + (std::countr_zero(M) >> 3);
      P += 8;
    }
  }
  while (P < End && *P != '"' && *P != '\\') ++P;
  return P;
#endif
}

inline const char* SkipBlanks(const char* P, const char* End) noexcept {
  while (P < End && static_cast<unsigned char>(*P) <= 32) ++P;
  return P;
}

/// The reader's grammar. TSink has the content handler's methods (non-virtual or not).
template <class TSink>
class TQvJSONScan {
public:
  TQvJSONScan(TQvTextParser& AScanner, TSink& ASink, int AMaxDepth) noexcept
      : FScanner(AScanner), FSink(ASink), FP(AScanner.CurPtr()), FEnd(AScanner.EndPtr()), FMaxDepth(AMaxDepth) {}

  void Document() {
    while (FP < FEnd && *FP == ' ') ++FP;
    FSink.StartDocument();
    while (FP < FEnd) {
      const char C = *FP;
      if (C == '[') {
        ParseArray();
      } else if (C == '{') {
        ParseObject();
      } else if (static_cast<unsigned char>(C) <= 32) {
        ++FP;
      } else {
        ParseSimple();
        // A simple value may stand alone: step over what ends it (its closing quote,
        // or the separator a number stopped at), then only blanks may follow.
        if (FP < FEnd) FP = Utf8Step(FP, FEnd);
        FP = SkipBlanks(FP, FEnd);
        if (FP < FEnd) Fail("", FP);
      }
    }
    FScanner.SetCurPtr(FP);
    FSink.EndDocument();
  }

private:
  [[noreturn]] void Fail(std::string_view AExpected, const char* P) {
    QvJSONRaiseNotWellFormed(FScanner, AExpected, P);
  }

  /// The next AChar at or after P, or the end. The gaps of JSON are short, so a plain
  /// loop beats a call of memchr.
  const char* FindNear(const char* P, char AChar) const noexcept {
    while (P < FEnd && *P != AChar) ++P;
    return P;
  }

  /// Handlers that look at the input (the deserializers read a class name ahead, or take
  /// a value's text) see the cursor on the "{" or "[" that starts or the "}" or "]" that
  /// ends, or on the closing quote of a member name.
  void Track() {
    if constexpr (TSink::cTracksPosition) FScanner.SetCurPtr(FP);
  }

  void Enter() {
    if (++FDepth > FMaxDepth) [[unlikely]]
      QvJSONRaiseTooDeep(FScanner, FMaxDepth, FP);
  }

  /// The raw text between the quotes; FP ends on the closing quote. Text without a
  /// backslash ends at the first stop; escapes take the loop out of line.
  [[gnu::always_inline]] std::string_view ReadString() {
    if (FP >= FEnd || *FP != '"') [[unlikely]]
      Fail("\"", FP);
    const char* Mark = FP + 1;
    const char* P = FindStringStop(Mark, FEnd);
    if (P < FEnd && *P == '"') [[likely]] {
      FP = P;
      FEscaped = false;
      return std::string_view(Mark, static_cast<std::size_t>(P - Mark));
    }
    return ReadEscapedString(Mark, P);
  }

  /// The rest of a string from its first backslash (or the end of the input) at P.
  [[gnu::noinline]] std::string_view ReadEscapedString(const char* Mark, const char* P) {
    FP = P;
    for (;;) {
      if (FP >= FEnd) [[unlikely]]
        Fail("\"", FP);  // the input ends inside the string
      if (*FP == '"') break;
      ++FP;  // the backslash
      FEscaped = true;
      if (FP >= FEnd) Fail(cExpectedEscape, FP);
      switch (*FP) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
          ++FP;
          break;
        case 'u':
          // u and the next three characters; they need not be hexadecimal here.
          for (int I = 0; I < 4 && FP < FEnd; ++I) FP = Utf8Step(FP, FEnd);
          break;
        default:
          Fail(cExpectedEscape, FP);
      }
      FP = FindStringStop(FP, FEnd);
    }
    return std::string_view(Mark, static_cast<std::size_t>(FP - Mark));
  }

  void ReadLiteral(std::string_view AWord) {
    for (char L : AWord) {
      if (FP >= FEnd || *FP != L) Fail(std::string_view(&L, 1), FP);
      ++FP;
    }
  }

  [[gnu::always_inline]] void ParseSimple() {
    const char C = FP < FEnd ? *FP : '\0';
    switch (C) {
      case '"':
      {
        const std::string_view V = ReadString();
        FSink.Value(jdtString, V, FEscaped);
        return;
      }
      case 't':
        ReadLiteral("true");
        FSink.Value(jdtBoolean, "true", false);
        return;
      case 'f':
        ReadLiteral("false");
        FSink.Value(jdtBoolean, "false", false);
        return;
      case 'n':
        ReadLiteral("null");
        FSink.Value(jdtNull, "null", false);
        return;
      default:
        break;
    }
    if (!cNumberChars.Contains(C)) Fail(cExpectedValue, FP);
    const char* Mark = FP;
    FP = FindNotInSet(FP, FEnd, cNumberChars);
    FSink.Value(jdtNumber, std::string_view(Mark, static_cast<std::size_t>(FP - Mark)), false);
    // Whatever stands between a number and the next separator is dropped.
    FP = FindInSet(FP, FEnd, cValueEnd);
  }

  void ParseValue() {
    if (FP < FEnd) {
      if (*FP == '[') return ParseArray();
      if (*FP == '{') return ParseObject();
    }
    ParseSimple();
  }

  void ParseObject() {
    if (FP >= FEnd || *FP != '{') Fail("{", FP);
    Enter();
    Track();
    FSink.StartObject();
    ++FP;
    FP = FindInSet(FP, FEnd, cObjectStart);
    if (FP < FEnd && *FP == '"') {
      for (;;) {
        FP = FindNear(FP, '"');
        const std::string_view Name = ReadString();
        Track();
        FSink.StartMember(Name, FEscaped);
        ++FP;  // the closing quote
        FP = FindNear(FP, ':');
        if (FP >= FEnd) Fail(":", FP);
        ++FP;
        FP = SkipBlanks(FP, FEnd);
        ParseValue();
        FSink.EndMember();
        FP = FindInSet(FP, FEnd, cObjectNext);
        if (FP >= FEnd || *FP == '}') break;
      }
    }
    if (FP >= FEnd) Fail("}", FP);  // the input ends inside the object
    Track();
    FSink.EndObject();
    ++FP;
    --FDepth;
  }

  void ParseArray() {
    if (FP >= FEnd || *FP != '[') Fail("[", FP);
    Enter();
    Track();
    FSink.StartArray();
    for (;;) {
      ++FP;  // the bracket or the comma
      FP = SkipBlanks(FP, FEnd);
      if (FP >= FEnd) Fail("]", FP);
      const char C = *FP;
      if (C == '[')
        ParseArray();
      else if (C == '{')
        ParseObject();
      else if (C != ']')
        ParseSimple();
      FP = FindInSet(FP, FEnd, cArrayNext);
      if (FP >= FEnd || *FP == ']') break;
    }
    if (FP >= FEnd) Fail("]", FP);  // the input ends inside the array
    Track();
    FSink.EndArray();
    ++FP;
    --FDepth;
  }

  TQvTextParser& FScanner;
  TSink& FSink;
  const char* FP;
  const char* FEnd;
  int FMaxDepth;
  int FDepth = 0;
  bool FEscaped = false;  // whether the last string read holds a backslash
};

/// Forwards the events to a content handler interface.
struct TQvJSONIntfSink {
  static constexpr bool cTracksPosition = true;
  IQvJSONContentHandler* H;
  void StartDocument() { H->StartDocument(); }
  void StartObject() { H->StartObject(); }
  void StartMember(std::string_view N, bool) { H->StartMember(N); }
  void StartArray() { H->StartArray(); }
  void Value(TQvJSONDataType T, std::string_view V, bool) { H->Value(T, V); }
  void EndArray() { H->EndArray(); }
  void EndMember() { H->EndMember(); }
  void EndObject() { H->EndObject(); }
  void EndDocument() { H->EndDocument(); }
};

/// Calls the tree builder without going through its interface (it is final).
struct TQvJSONBuilderSink {
  static constexpr bool cTracksPosition = false;
  TQvJSONHandler* H;
  void StartDocument() {}
  void StartObject() { H->StartObject(); }
  void StartMember(std::string_view N, bool E) { H->AddMember(N, E); }
  void StartArray() { H->StartArray(); }
  void Value(TQvJSONDataType T, std::string_view V, bool E) { H->AddValue(T, V, E); }
  void EndArray() { H->EndArray(); }
  void EndMember() {}
  void EndObject() { H->EndObject(); }
  void EndDocument() {}
};

}  // namespace qv::detail

namespace qv {
inline bool TQvJSONBase::InArena(const TQvJSONBase* ANode, const detail::TQvJSONArena* AArena) noexcept {
  return ANode->FPooled && detail::QvJSONArenaOf(ANode) == AArena;
}
}  // namespace qv
