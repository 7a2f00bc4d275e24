// Escaping and text conversions of JSON, and the node pool.
#include "Components/xml/json/uQvJSON.h"

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/json/uQvJSON_Impl.h"
#include "Platform/rtl/detail/NodePool.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sanitizer/asan_interface.h>

namespace qv {

// ---------------------------------------------------------------------------
// Node pool
// ---------------------------------------------------------------------------
namespace detail {

namespace {
// Nodes, child blocks and texts are bumped from 64 KiB chunks, so a load writes its tree
// into consecutive memory and allocates without a free list to chase. A chunk counts
// the blocks still alive in it and goes back to the system with the last of them,
// whichever thread frees it (a tree may die on another thread than the one that built
// it). Whoever bumps from a chunk holds a bias on the count until it moves to a new
// chunk, so bumping touches no shared counter. Freed blocks are not reused before their
// chunk dies. A block larger than cMaxBumped gets a chunk of its own.
//
// Under AddressSanitizer the unused and the freed parts of a chunk are poisoned, so a
// node used after its release is still reported.
// The chunks are the suite's pool slabs (Platform/rtl/detail/NodePool.h): a slab's user
// field holds the document arena it belongs to (nullptr for a shared chunk); empty
// chunks are cached per thread and in the pool's depot.
using TChunk = TQvSlab;
constexpr std::size_t cChunkSize = cQvSlabSize;
constexpr std::size_t cMaxBumped = 8 * 1024;
constexpr std::int64_t cBias = cQvSlabBias;

// g++ names AddressSanitizer builds by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool cAsan = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool cAsan = true;
#else
constexpr bool cAsan = false;
#endif
#else
constexpr bool cAsan = false;
#endif

inline void Poison(const void* P, std::size_t N) noexcept {
  if constexpr (cAsan) __asan_poison_memory_region(P, N);
}
inline void Unpoison(const void* P, std::size_t N) noexcept {
  if constexpr (cAsan) __asan_unpoison_memory_region(P, N);
}

inline TChunk* ChunkOf(const void* P) noexcept { return QvSlabOf(P); }
inline TQvJSONArena* ArenaOf(const TChunk* C) noexcept { return static_cast<TQvJSONArena*>(C->User); }

inline std::size_t Round(std::size_t ASize) noexcept { return ASize ? (ASize + 15) & ~std::size_t(15) : 16; }

void EnsureThreadGuard();

TChunk* NewChunk(std::size_t ABytes, TQvJSONArena* AArena, std::int64_t ALive) {
  EnsureThreadGuard();
  return QvSlabNew(ABytes, ALive, AArena);
}

inline void FreeChunk(TChunk* C) noexcept { QvSlabRelease(C); }

inline void Drop(TChunk* C, std::int64_t N) noexcept { QvSlabDrop(C, N); }

/// A chunk for one block of ASize bytes (> cMaxBumped).
TChunk* NewSingle(std::size_t ASize, TQvJSONArena* AArena, std::int64_t ALive) {
  return NewChunk(ASize + sizeof(TChunk), AArena, ALive);
}

inline void* Block(TChunk* C, std::size_t ASize) noexcept {
  Unpoison(C + 1, ASize);
  return C + 1;
}

struct TBumper {
  TChunk* Chunk = nullptr;
  char* Pos = nullptr;
  char* End = nullptr;
  std::int64_t Count = 0;

  void Retire() noexcept {
    if (Chunk) Drop(Chunk, cBias - Count);
    Chunk = nullptr;
    Pos = End = nullptr;
    Count = 0;
  }
  void* Refill(std::size_t ASize);
  void* Bump(std::size_t ASize) noexcept {
    void* P = Pos;
    Pos += ASize;
    ++Count;
    Unpoison(P, ASize);
    return P;
  }
};

// Trivially destructible, so the per-block access is a plain initial-exec TLS load; the
// guard that retires the chunk at thread exit is registered on the first refill.
[[gnu::tls_model("initial-exec")]] thread_local TBumper Bumper;
[[gnu::tls_model("initial-exec")]] thread_local TQvJSONArena* GLoading = nullptr;

// Registered by the thread's first chunk: retires the shared chunk being bumped (the
// pool's own guard empties the thread's chunk cache).
struct TThreadGuard {
  ~TThreadGuard() { Bumper.Retire(); }
};

void EnsureThreadGuard() {
  static thread_local TThreadGuard Guard;
  (void)Guard;
}

void* TBumper::Refill(std::size_t ASize) {
  Retire();
  Chunk = NewChunk(cChunkSize, nullptr, cBias);
  Pos = reinterpret_cast<char*>(Chunk + 1);
  End = reinterpret_cast<char*>(Chunk) + cChunkSize;
  return Bump(ASize);
}
}  // namespace

void* QvJSONPoolAlloc(std::size_t ASize) {
  ASize = Round(ASize);
  if (TQvJSONArena* A = GLoading) [[unlikely]]
    return A->Alloc(ASize);
  if (ASize > cMaxBumped) [[unlikely]]
    return Block(NewSingle(ASize, nullptr, 1), ASize);
  TBumper& B = Bumper;
  if (static_cast<std::size_t>(B.End - B.Pos) < ASize) [[unlikely]]
    return B.Refill(ASize);
  return B.Bump(ASize);
}

void QvJSONPoolFree(void* P, std::size_t ASize) noexcept {
  if (!P) return;
  Poison(P, Round(ASize));
  Drop(ChunkOf(P), 1);
}

bool QvJSONPoolIsPooled(std::size_t) noexcept { return true; }

void TQvJSONPoolBatch::Free(void* P, std::size_t ASize) noexcept {
  Poison(P, Round(ASize));
  TChunk* C = ChunkOf(P);
  if (C != FChunk) {
    Flush();
    FChunk = C;
  }
  ++FCount;
}

void TQvJSONPoolBatch::Flush() noexcept {
  if (FChunk && FCount) Drop(static_cast<TChunk*>(FChunk), FCount);
  FChunk = nullptr;
  FCount = 0;
}

TQvJSONArena::~TQvJSONArena() { LetGo(); }

void* TQvJSONArena::Alloc(std::size_t ASize) {
  if (ASize > cMaxBumped) {
    FChunks.reserve(FChunks.size() + 1);  // so the push below cannot fail
    TChunk* C = NewSingle(ASize, this, cBias);
    FChunks.push_back({C, 1});
    return Block(C, ASize);
  }
  if (static_cast<std::size_t>(FEnd - FPos) < ASize) {
    FChunks.reserve(FChunks.size() + 1);  // so the push below cannot fail
    TChunk* C = NewChunk(cChunkSize, this, cBias);
    if (FCur) FChunks.push_back({FCur, FCurCount});
    FCur = C;
    FCurCount = 0;
    FPos = reinterpret_cast<char*>(C + 1);
    FEnd = reinterpret_cast<char*>(C) + cChunkSize;
  }
  void* P = FPos;
  FPos += ASize;
  ++FCurCount;
  Unpoison(P, ASize);
  return P;
}

void TQvJSONArena::LetGo() noexcept {
  // Blocks still alive keep their chunks; they no longer count towards this arena.
  auto Drop1 = [](void* AChunk, std::int64_t ACount) {
    auto* C = static_cast<TChunk*>(AChunk);
    C->User = nullptr;
    Drop(C, cBias - ACount);
  };
  if (FCur) Drop1(FCur, FCurCount);
  for (const TRec& R : FChunks) Drop1(R.Chunk, R.Count);
  FChunks.clear();
  FCur = nullptr;
  FCurCount = 0;
  FPos = FEnd = nullptr;
  FExternalRefs = 0;
  FDirty = false;
}

void TQvJSONArena::ReleaseAll() noexcept {
  if (FCur) FreeChunk(static_cast<TChunk*>(FCur));
  for (const TRec& R : FChunks) FreeChunk(static_cast<TChunk*>(R.Chunk));
  FChunks.clear();
  FCur = nullptr;
  FCurCount = 0;
  FPos = FEnd = nullptr;
  FDirty = false;
}

TQvJSONArena* QvJSONArenaOf(const void* P) noexcept { return ArenaOf(ChunkOf(P)); }

void QvJSONTouch(const void* P) noexcept {
  TQvJSONArena* A = ArenaOf(ChunkOf(P));
  if (A && A != GLoading) A->MarkDirty();
}

TQvJSONArenaScope::TQvJSONArenaScope(TQvJSONArena* AArena) noexcept : FSaved(GLoading) {
  if (AArena) GLoading = AArena;
}

TQvJSONArenaScope::~TQvJSONArenaScope() { GLoading = FSaved; }

TQvJSONNodeVec::~TQvJSONNodeVec() {
  if (FData != FInline) QvJSONPoolFree(FData, FCapacity * sizeof(TQvJSONBase*));
}

void TQvJSONNodeVec::Grow() {
  const std::uint32_t NewCap = FCapacity < 4 ? 4 : FCapacity * 2;
  auto** D = static_cast<TQvJSONBase**>(QvJSONPoolAlloc(NewCap * sizeof(TQvJSONBase*)));
  std::memcpy(D, FData, FCount * sizeof(TQvJSONBase*));
  if (FData != FInline) QvJSONPoolFree(FData, FCapacity * sizeof(TQvJSONBase*));
  FData = D;
  FCapacity = NewCap;
}

bool TQvJSONNodeVec::Remove(TQvJSONBase* P) noexcept {
  // From the end: clearing frees the last child first.
  for (std::uint32_t I = FCount; I-- > 0;) {
    if (FData[I] == P) {
      std::memmove(FData + I, FData + I + 1, (FCount - I - 1) * sizeof(TQvJSONBase*));
      --FCount;
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// Helpers shared with the node sources
// ---------------------------------------------------------------------------
namespace {
TDateTime PartsToDateTime(const TQvDateTimeParts& P, bool ADate, bool ATime) {
  double R = 0;
  if (ADate && P.HasDate) R += static_cast<double>(EncodeDate(P.Year, P.Month, P.Day));
  if (ATime && P.HasTime) {
    double T = static_cast<double>(EncodeTime(P.Hour, P.Minute, P.Second, P.MilliSecond));
    R += R < 0 ? -T : T;
  }
  return TDateTime(R);
}
}  // namespace

}  // namespace detail

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------
namespace {

// 0: copy; 1: short escape (the letter in cShortEscape); 2: \u00XX; 3: a UTF-8 lead byte
// or stray byte that needs decoding.
constexpr auto cEscapeClass = [] {
  std::array<std::uint8_t, 256> T{};
  for (int C = 0; C < 0x20; ++C) T[C] = 2;
  for (unsigned char C : {'"', '/', '\\', '\b', '\t', '\n', '\f', '\r'}) T[C] = 1;
  for (int C = 0x80; C < 0x100; ++C) T[C] = 3;
  return T;
}();

constexpr char ShortEscape(char C) noexcept {
  switch (C) {
    case '\b': return 'b';
    case '\t': return 't';
    case '\n': return 'n';
    case '\f': return 'f';
    case '\r': return 'r';
    default: return C;
  }
}

constexpr char cHexUpper[] = "0123456789ABCDEF";

/// Whether none of the eight bytes is below 0x20, from 0x80, or one of " / \.
constexpr bool Plain8(std::uint64_t X) noexcept {
  constexpr std::uint64_t cOnes = 0x0101010101010101ULL, cHigh = 0x8080808080808080ULL;
  constexpr auto HasZero = [](std::uint64_t V) { return (V - cOnes) & ~V & cHigh; };
  const std::uint64_t Below20 = (X - cOnes * 0x20) & ~X & cHigh;
  return ((X & cHigh) | Below20 | HasZero(X ^ (cOnes * '"')) | HasZero(X ^ (cOnes * '/')) |
          HasZero(X ^ (cOnes * '\\'))) == 0;
}

inline char* PutU(char* D, unsigned U) noexcept {
  D[0] = '\\';
  D[1] = 'u';
  D[2] = cHexUpper[(U >> 12) & 15];
  D[3] = cHexUpper[(U >> 8) & 15];
  D[4] = cHexUpper[(U >> 4) & 15];
  D[5] = cHexUpper[U & 15];
  return D + 6;
}

}  // namespace

namespace detail {

namespace {
// A large text written straight into a fresh std::string pays for every doubling with a
// copy and with faulting in new pages; a buffer the thread keeps takes one copy at the
// end instead (BenchJSON: compact write of twitter 672 -> 746 MB/s). Buffers beyond
// cMaxScratch go back after the write.
constexpr std::size_t cMaxScratch = 16 * 1024 * 1024;
thread_local std::string Scratch;
thread_local bool ScratchBusy = false;
}  // namespace

TQvJSONWriter::TQvJSONWriter(std::string& AOut, bool AUseScratch) : FOut(AOut), FStore(&AOut) {
  if (AUseScratch && !ScratchBusy) {
    ScratchBusy = true;
    FStore = &Scratch;
  }
  std::string& S = *FStore;
  FLen = FStore == &FOut ? S.size() : 0;
  try {
    if (S.capacity() < FLen + 256) S.reserve(FLen + 256);
    S.resize(S.capacity());
  } catch (...) {
    if (FStore != &FOut) ScratchBusy = false;
    throw;
  }
  FBuf = S.data();
  FCap = S.size();
}

TQvJSONWriter::~TQvJSONWriter() {
  if (FStore == &FOut) {
    FOut.resize(FLen);  // shrinks: cannot fail
    return;
  }
  if (Scratch.capacity() > cMaxScratch) std::string().swap(Scratch);
  ScratchBusy = false;
}

void TQvJSONWriter::Finish() {
  if (FStore == &FOut) return;
  FOut.append(FBuf, FLen);
  FLen = 0;
}

void TQvJSONWriter::Grow(std::size_t ANeed) {
  std::size_t Cap = FCap * 2;
  if (Cap < FLen + ANeed) Cap = FLen + ANeed;
  FStore->resize(Cap);
  FStore->resize(FStore->capacity());
  FBuf = FStore->data();
  FCap = FStore->size();
}

void TQvJSONWriter::Escaped(std::string_view AText) {
  // Worst case: every byte becomes a six-character \u escape.
  char* D = Need(AText.size() * 6);
  char* const Start = D;
  const char* P = AText.data();
  const char* End = P + AText.size();
  while (P < End) {
    // Eight bytes at a time while none needs a look of its own.
    while (End - P >= 8) {
      std::uint64_t X;
      std::memcpy(&X, P, 8);
      if (!Plain8(X)) break;
      std::memcpy(D, P, 8);
      P += 8;
      D += 8;
    }
    if (P >= End) break;
    const auto B = static_cast<unsigned char>(*P);
    const std::uint8_t K = cEscapeClass[B];
    if (K == 0) [[likely]] {
      *D++ = *P++;
      continue;
    }
    if (K == 1) {
      *D++ = '\\';
      *D++ = ShortEscape(*P++);
      continue;
    }
    if (K == 2) {
      D = PutU(D, B);
      ++P;
      continue;
    }
    // A multi-byte character: U+0080..U+00FF stay, everything above is escaped.
    Char C;
    std::size_t Len;
    if (B >= 0xC2 && B < 0xE0 && P + 1 < End && (static_cast<unsigned char>(P[1]) & 0xC0) == 0x80) {
      if (B < 0xC4) {
        D[0] = P[0];
        D[1] = P[1];
        D += 2;
        P += 2;
        continue;
      }
      C = (Char(B & 0x1F) << 6) | (static_cast<unsigned char>(P[1]) & 0x3F);
      Len = 2;
    } else {
      // Three-byte characters (most of the basic plane) decoded here; anything else,
      // overlong and surrogate forms included, by the shared decoder.
      C = 0;
      Len = 0;
      if (B >= 0xE0 && B < 0xF0 && End - P >= 3) {
        const auto B1 = static_cast<unsigned char>(P[1]), B2 = static_cast<unsigned char>(P[2]);
        if ((B1 & 0xC0) == 0x80 && (B2 & 0xC0) == 0x80) {
          C = (Char(B & 0x0F) << 12) | (Char(B1 & 0x3F) << 6) | (B2 & 0x3F);
          if (C >= 0x800 && (C < 0xD800 || C > 0xDFFF)) Len = 3;
        }
      }
      if (!Len) C = DecodeUtf8At(P, End, Len);
    }
    P += Len;
    if (C >= 0x10000) {
      C -= 0x10000;
      D = PutU(D, 0xD800 + (C >> 10));
      D = PutU(D, 0xDC00 + (C & 0x3FF));
    } else {
      D = PutU(D, C);
    }
  }
  Commit(static_cast<std::size_t>(D - Start));
}

}  // namespace detail

void QvStrToJSONAppend(std::string& AOut, std::string_view AText) {
  detail::TQvJSONWriter W(AOut);
  W.Escaped(AText);
}

std::string QvStrToJSON(std::string_view AText) {
  std::string R;
  if (AText.empty()) return R;
  R.reserve(AText.size() + 8);
  QvStrToJSONAppend(R, AText);
  return R;
}

namespace {
/// The hexadecimal number of up to ACount characters at P, as the platform's "$" integer
/// conversion reads it (raising EConvertError for other digits).
unsigned ReadHex(const char*& P, const char* End, int ACount) {
  // Plain hexadecimal digits are read here; anything else goes to the platform's
  // conversion for its verdict and message.
  if (End - P >= ACount) {
    unsigned V = 0;
    int I = 0;
    for (; I < ACount; ++I) {
      const int D = HexDigitValue(P[I]);
      if (D < 0) break;
      V = V * 16 + static_cast<unsigned>(D);
    }
    if (I == ACount) {
      P += ACount;
      return V;
    }
  }
  const char* S = P;
  for (int I = 0; I < ACount && P < End; ++I) P = detail::Utf8Step(P, End);
  std::string Digits = "$";
  Digits.append(S, static_cast<std::size_t>(P - S));
  return static_cast<unsigned>(StrToInt(Digits));
}
}  // namespace

std::string QvJSONtoStr(std::string_view AText, TQvJSONDataType ADataType) {
  if (AText.empty()) return {};
  const bool Percent = ADataType == jdtNumber;
  if (std::memchr(AText.data(), '\\', AText.size()) == nullptr &&
      (!Percent || std::memchr(AText.data(), '%', AText.size()) == nullptr))
    return std::string(AText);
  std::string R;
  R.reserve(AText.size());
  const char* P = AText.data();
  const char* End = P + AText.size();
  while (P < End) {
    const char C = *P;
    if (C == '\\' && P + 1 < End) {
      ++P;
      const char E = *P++;
      switch (E) {
        case 'b': R += '\b'; break;
        case 'f': R += '\f'; break;
        case 'n': R += '\n'; break;
        case 'r': R += '\r'; break;
        case 't': R += '\t'; break;
        case 'u': {
          unsigned U = ReadHex(P, End, 4);
          if (U >= 0xD800 && U < 0xDC00) {
            // A high surrogate joins the low one of a following \u escape.
            if (End - P >= 6 && P[0] == '\\' && P[1] == 'u') {
              const char* Q = P + 2;
              unsigned L = ReadHex(Q, End, 4);
              if (L >= 0xDC00 && L < 0xE000) {
                P = Q;
                AppendUTF8(R, 0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00));
                break;
              }
            }
            AppendUTF8(R, 0xFFFD);
          } else if (U >= 0xDC00 && U < 0xE000) {
            AppendUTF8(R, 0xFFFD);
          } else {
            AppendUTF8(R, U);
          }
          break;
        }
        case '%':
          AppendUTF8(R, ReadHex(P, End, 2));
          break;
        default:
          // Any other character stands for itself; the backslash is dropped.
          R += E;
          break;
      }
    } else if (C == '%' && Percent) {
      ++P;
      AppendUTF8(R, ReadHex(P, End, 2));
    } else {
      // the run up to the next escape goes over in one piece
      const char* Q = P + 1;
      while (Q < End && *Q != '\\' && !(Percent && *Q == '%')) ++Q;
      R.append(P, static_cast<std::size_t>(Q - P));
      P = Q;
    }
  }
  return R;
}

std::string QvFormatJSON(std::string_view AJSON) {
  TQvJSONDocument D;
  D.SetAsJSON(AJSON);
  return D.SaveToString(false);
}

std::string QvFormatJSON(const AnsiString& AJSON) {
  TQvJSONDocument D;
  D.SetAsJSON(TQvEncoding::ConvertA(AJSON.str(), 0));
  return D.SaveToString(true);
}

TQvJSONDataType QvVarTypeToJSONType(const Variant& AValue) {
  switch (detail::QvJSONVarMainKind(AValue)) {
    case 1: case 2: return jdtNumber;
    case 3: case 5: return jdtString;
    case 4: return jdtBoolean;
    case 6: return jdtArray;
    default: return jdtNull;
  }
}

std::string QvVarToJSON(const Variant& AValue) {
  switch (detail::QvJSONVarMainKind(AValue)) {
    case 1:
      if ((AValue.VType() & varTypeMask) == varUInt64) return std::to_string(AValue.AsUInt64());
      return IntToStr(AValue.AsInt64());
    case 2: {
      const double D = QvVarToDouble(AValue, 0, false);
      if (std::isnan(D) || std::isinf(D)) return "null";
      if (D == 0 && std::signbit(D)) return "-0";
      return QvDoubleToXML(D);
    }
    case 3: {
      std::string R = "\"";
      QvStrToJSONAppend(R, VarToStr(AValue));
      R += '"';
      return R;
    }
    case 4:
      return AValue.AsBoolean() ? "true" : "false";
    case 5: {
      std::string R = "\"";
      R += QvDateTimeToXML(AValue.AsDateTime(), tzfNone);
      R += '"';
      return R;
    }
    case 6: {
      std::string R = "[";
      const int N = QvVarArrayCount(AValue);
      const int Lo = VarArrayLowBound(AValue, 1);
      for (int I = 0; I < N; ++I) {
        if (I) R += ',';
        R += QvVarToJSON(VarArrayGet(AValue, {Lo + I}));
      }
      return R + "]";
    }
    default:
      return "null";
  }
}

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------
namespace {
enum TDateKind { dkDate, dkTime, dkDateTime };

constexpr std::string_view cNotValid[] = {"The given value is not a valid Date value!",
                                          "The given value is not a valid Time value!",
                                          "The given value is not a valid DateTime value!"};

TDateTime JSONToDateKind(std::string_view AText, TDateKind AKind) {
  if (AText.empty()) return TDateTime(0);
  if (AText[0] == '/') {
    // /Date(n)/: the characters from the seventh to the third-last are milliseconds.
    std::string_view Digits = AText.size() >= 8 ? AText.substr(6, AText.size() - 8) : std::string_view();
    Int64 Ms = 0;
    if (!Digits.empty() && Digits[0] == '+') Digits.remove_prefix(1);
    auto R = std::from_chars(Digits.data(), Digits.data() + Digits.size(), Ms);
    if (Digits.empty() || R.ec != std::errc() || R.ptr != Digits.data() + Digits.size())
      throw EConvertError("'" + std::string(AText.size() >= 8 ? AText.substr(6, AText.size() - 8) : AText) +
                          "' is not a valid integer value");
    const double Days = static_cast<double>(Ms) / 86400000.0;
    const double Epoch = static_cast<double>(EncodeDate(1970, 1, 1));
    switch (AKind) {
      case dkDate: return TDateTime(std::trunc(Epoch + Days));
      case dkTime: return TDateTime(Days);
      case dkDateTime: return TDateTime(Epoch + Days);
    }
  }
  const TQvDateTimeParts P = QvDecodeISODateTime(AText);
  return detail::PartsToDateTime(P, AKind != dkTime, AKind != dkDate);
}

TDateTime JSONToDateKind(const Variant& AValue, TDateTime ADefault, TDateKind AKind) {
  if (VarIsNull(AValue)) return ADefault;
  switch (detail::QvJSONVarMainKind(AValue)) {
    case 1: case 2: case 5: return TDateTime(AValue.AsDouble());
    case 3: return JSONToDateKind(VarToStr(AValue), AKind);
    default: throw EConvertError(std::string(cNotValid[AKind]));
  }
}

TDateTime JSONToDateKindDef(std::string_view AText, TDateTime ADefault, TDateKind AKind) {
  try {
    return JSONToDateKind(AText, AKind);
  } catch (...) {
    return ADefault;
  }
}
}  // namespace

TDateTime QvJSONToDate(std::string_view AText) { return JSONToDateKind(AText, dkDate); }
TDateTime QvJSONToDate(const Variant& AValue, TDateTime ADefault) { return JSONToDateKind(AValue, ADefault, dkDate); }
TDateTime QvJSONToDateDef(std::string_view AText, TDateTime ADefault) { return JSONToDateKindDef(AText, ADefault, dkDate); }
TDateTime QvJSONToTime(std::string_view AText) { return JSONToDateKind(AText, dkTime); }
TDateTime QvJSONToTime(const Variant& AValue, TDateTime ADefault) { return JSONToDateKind(AValue, ADefault, dkTime); }
TDateTime QvJSONToTimeDef(std::string_view AText, TDateTime ADefault) { return JSONToDateKindDef(AText, ADefault, dkTime); }
TDateTime QvJSONToDateTime(std::string_view AText) { return JSONToDateKind(AText, dkDateTime); }
TDateTime QvJSONToDateTime(const Variant& AValue, TDateTime ADefault) {
  return JSONToDateKind(AValue, ADefault, dkDateTime);
}
TDateTime QvJSONToDateTimeDef(std::string_view AText, TDateTime ADefault) {
  return JSONToDateKindDef(AText, ADefault, dkDateTime);
}

}  // namespace qv
