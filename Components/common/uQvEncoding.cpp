/*
 * Converts between UTF-8 text and the bytes of a numbered code page, and maps code pages to names,
 * byte-order marks and character sizes. UTF-8, UTF-16 and UTF-32 are coded by hand around
 * NextUtf8; other pages go through UTF-16 and an ICU converter cached per thread. The conversions
 * resolve code page 0 to a process-wide setting that starts as UTF-8. Malformed input to the
 * hand-written decoders turns into U+FFFD instead of an error, while a page that ICU can't open
 * raises EEncodingError.
 */
#include "Components/common/uQvEncoding.h"

#include "Components/common/uQvObjects.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/Unicode.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>

#include <array>
#include <atomic>
#include <cstring>
#include <unordered_map>

namespace qv {

namespace {

constexpr Cardinal cpUTF16LE = 1200;
constexpr Cardinal cpUTF16BE = 1201;
constexpr Cardinal cpUTF32LE = 12000;
constexpr Cardinal cpUTF32BE = 12001;
constexpr Cardinal cpUTF8 = 65001;
constexpr char32_t cReplacement = 0xFFFD;
// Lies above the last code point, 0x10FFFF, so no decoded character can equal it.
constexpr char32_t cInvalid = 0xFFFFFFFF;

// Relaxed access is enough because the number stands alone and no other data is published through
// it.
std::atomic<Cardinal> GSystemCodePage{cpUTF8};

// The result is never 0, since the stored page starts as UTF-8 and QvSetSystemCodePage replaces 0
// before storing.
Cardinal Resolve(Cardinal CodePage) noexcept {
  return CodePage == 0 ? GSystemCodePage.load(std::memory_order_relaxed) : CodePage;
}

[[noreturn]] void RaiseUnknownCodePage(Cardinal CodePage) {
  throw EEncodingError("Unknown codepage " + std::to_string(CodePage));
}

// ICU counts in int32_t; refuse rather than overflow.
void CheckIcuSize(std::size_t Size) {
  // The limit is well below the int32_t maximum because callers size buffers as multiples of it:
  // ConvertA's first guess of twice the size plus 16 is still only about 268 million.
  if (Size > 0x07FFFFFF) throw EEncodingError("Text too long for conversion");
}

// ---------------------------------------------------------------------------
// UTF-8 / UTF-16 by hand: the hot code pages never touch ICU.
// ---------------------------------------------------------------------------

// The code point at P, advancing P; cInvalid for an ill-formed sequence, after which P
// stands behind its maximal subpart (one U+FFFD per subpart, as ICU and browsers do).
inline char32_t NextUtf8(const unsigned char*& P, const unsigned char* End) noexcept {
  // The caller must make sure that P is not at End. At least one byte is always consumed, which is
  // what lets the calling loops terminate.
  unsigned char C = *P++;
  if (C < 0x80) return C;
  int Need;
  char32_t Cp;
  // The allowed range of the next continuation byte. The lead bytes E0 and F0 raise Lo to exclude
  // overlong forms, and F4 lowers Hi to stop at U+10FFFF; after the first continuation byte the
  // full range applies again.
  unsigned char Lo = 0x80, Hi = 0xBF;
  if (C >= 0xC2 && C <= 0xDF) {
    Need = 1;
    Cp = C & 0x1F;
  } else if (C >= 0xE0 && C <= 0xEF) {
    Need = 2;
    Cp = C & 0x0F;
    if (C == 0xE0) Lo = 0xA0;
    if (C == 0xED) Hi = 0x9F;  // no surrogates
  } else if (C >= 0xF0 && C <= 0xF4) {
    Need = 3;
    Cp = C & 0x07;
    if (C == 0xF0) Lo = 0x90;
    if (C == 0xF4) Hi = 0x8F;
  } else {
    // Reached by stray continuation bytes, by C0 and C1, which could only start overlong forms,
    // and by F5 to FF.
    return cInvalid;
  }
  while (Need-- > 0) {
    // The byte that doesn't fit is left unread, as it may start the next character: E2 82 41 gives
    // one U+FFFD and then "A".
    if (P == End || *P < Lo || *P > Hi) return cInvalid;
    // Each continuation byte adds six bits: for E2 82 AC the value goes 2, 0x82, 0x20AC.
    Cp = (Cp << 6) | (*P++ & 0x3F);
    Lo = 0x80;
    Hi = 0xBF;
  }
  return Cp;
}

const unsigned char* Bytes(std::string_view S) noexcept {
  return reinterpret_cast<const unsigned char*>(S.data());
}

bool IsValidUtf8(std::string_view S) noexcept {
  const unsigned char* P = Bytes(S);
  const unsigned char* End = P + S.size();
  while (P != End) {
    // Runs of ASCII go eight bytes at a time.
    while (End - P >= 8) {
      std::uint64_t W;
      // The copy avoids an unaligned read. Byte order doesn't matter, because the mask tests the
      // top bit of all eight bytes alike.
      std::memcpy(&W, P, 8);
      if (W & 0x8080808080808080ull) break;
      P += 8;
    }
    if (P == End) break;
    // Handles a single code point, then the outer loop tries the fast path again.
    if (NextUtf8(P, End) == cInvalid) return false;
  }
  return true;
}

std::string RepairUtf8(std::string_view S) {
  std::string Out;
  // Valid sequences are written back unchanged, while a lone bad byte grows to the three bytes of
  // U+FFFD. The extra 8 bytes cover a few such repairs before the string must reallocate.
  Out.reserve(S.size() + 8);
  const unsigned char* P = Bytes(S);
  const unsigned char* End = P + S.size();
  while (P != End) {
    char32_t Cp = NextUtf8(P, End);
    AppendUTF8(Out, Cp == cInvalid ? cReplacement : Cp);
  }
  return Out;
}

std::u16string Utf8ToUtf16(std::string_view S) {
  std::u16string Out;
  // Enough for any input: no UTF-8 sequence yields more UTF-16 units than it has bytes.
  Out.reserve(S.size());
  const unsigned char* P = Bytes(S);
  const unsigned char* End = P + S.size();
  while (P != End) {
    char32_t Cp = NextUtf8(P, End);
    if (Cp == cInvalid) Cp = cReplacement;
    if (Cp >= 0x10000) {
      // Splits the 20 bits left after the subtraction: U+1F600 becomes 0xF600, giving D83D and
      // DE00.
      Cp -= 0x10000;
      Out += static_cast<char16_t>(0xD800 + (Cp >> 10));
      Out += static_cast<char16_t>(0xDC00 + (Cp & 0x3FF));
    } else {
      Out += static_cast<char16_t>(Cp);
    }
  }
  return Out;
}

// UTF-16 units to UTF-8; unpaired surrogates become U+FFFD.
template <class GetUnit>
std::string Utf16ToUtf8(std::size_t Count, GetUnit Unit) {
  std::string Out;
  Out.reserve(Count + Count / 2);
  for (std::size_t I = 0; I < Count; ++I) {
    char32_t U = Unit(I);
    // A high surrogate at the very end, or one not followed by a low one, falls through to the
    // replacement below. The unit after it is then read on its own and isn't lost.
    if (U >= 0xD800 && U <= 0xDBFF && I + 1 < Count) {
      char32_t L = Unit(I + 1);
      if (L >= 0xDC00 && L <= 0xDFFF) {
        AppendUTF8(Out, 0x10000 + ((U - 0xD800) << 10) + (L - 0xDC00));
        ++I;
        continue;
      }
    }
    AppendUTF8(Out, (U >= 0xD800 && U <= 0xDFFF) ? cReplacement : U);
  }
  return Out;
}

RawByteString Utf8ToUtf16Bytes(std::string_view Text, bool BigEndian) {
  std::u16string U = Utf8ToUtf16(Text);
  RawByteString Out;
  Out.resize(U.size() * 2);
  char* D = Out.data();
  // Bytes are picked by shifting, so the result doesn't depend on the machine's byte order. U+20AC
  // gives AC 20 in little-endian and 20 AC in big-endian form. No byte-order mark is added.
  for (char16_t C : U) {
    char B0 = static_cast<char>(C & 0xFF), B1 = static_cast<char>(C >> 8);
    *D++ = BigEndian ? B1 : B0;
    *D++ = BigEndian ? B0 : B1;
  }
  return Out;
}

std::string Utf16BytesToUtf8(std::string_view Bytes, bool BigEndian) {
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  // Units are assembled from single bytes, so the data needs no alignment. The halved count leaves
  // out an odd last byte, which is accounted for below.
  std::string Out = Utf16ToUtf8(Bytes.size() / 2, [&](std::size_t I) {
    return BigEndian ? char32_t(P[2 * I] << 8 | P[2 * I + 1]) : char32_t(P[2 * I + 1] << 8 | P[2 * I]);
  });
  if (Bytes.size() % 2) AppendUTF8(Out, cReplacement);  // odd trailing byte
  return Out;
}

RawByteString Utf8ToUtf32Bytes(std::string_view Text, bool BigEndian) {
  RawByteString Out;
  Out.reserve(Text.size() * 4);
  const unsigned char* P = Bytes(Text);
  const unsigned char* End = P + Text.size();
  while (P != End) {
    char32_t Cp = NextUtf8(P, End);
    if (Cp == cInvalid) Cp = cReplacement;
    for (int I = 0; I < 4; ++I) {
      // Big-endian output starts with the top byte (shifts 24, 16, 8, 0), little-endian with the
      // lowest (0, 8, 16, 24).
      int Shift = BigEndian ? 24 - 8 * I : 8 * I;
      Out += static_cast<char>((Cp >> Shift) & 0xFF);
    }
  }
  return Out;
}

std::string Utf32BytesToUtf8(std::string_view Bytes, bool BigEndian) {
  std::string Out;
  Out.reserve(Bytes.size());
  const unsigned char* P = reinterpret_cast<const unsigned char*>(Bytes.data());
  std::size_t N = Bytes.size() / 4;
  for (std::size_t I = 0; I < N; ++I, P += 4) {
    char32_t Cp = BigEndian ? (char32_t(P[0]) << 24 | char32_t(P[1]) << 16 | char32_t(P[2]) << 8 | P[3])
                            : (char32_t(P[3]) << 24 | char32_t(P[2]) << 16 | char32_t(P[1]) << 8 | P[0]);
    // Surrogates and values past U+10FFFF can be stored in four bytes but are not characters, so
    // they are replaced before encoding.
    AppendUTF8(Out, (Cp > 0x10FFFF || (Cp >= 0xD800 && Cp <= 0xDFFF)) ? cReplacement : Cp);
  }
  // One to three bytes left at the end produce a single U+FFFD.
  if (Bytes.size() % 4) AppendUTF8(Out, cReplacement);
  return Out;
}

// ---------------------------------------------------------------------------
// ICU converters for every other page
// ---------------------------------------------------------------------------
std::string IcuName(Cardinal CodePage) {
  switch (CodePage) {
    case 65000: return "UTF-7";
    case 20127: return "US-ASCII";
    case 932: return "windows-31j";
    case 936: return "windows-936";
    case 949: return "windows-949";
    case 950: return "windows-950";
    case 54936: return "GB18030";
    case 20866: return "KOI8-R";
    case 21866: return "KOI8-U";
    case 51932: return "EUC-JP";
    case 50220: return "ISO-2022-JP";
    case 28603: return "ISO-8859-13";
    case 28605: return "ISO-8859-15";
    case 10000: return "macintosh";
    default: break;
  }
  // The last digit is the part number: 28592 gives "ISO-8859-2". Parts 13 and 15 lie outside this
  // range and are listed above.
  if (CodePage >= 28591 && CodePage <= 28599) return "ISO-8859-" + std::to_string(CodePage - 28590);
  if ((CodePage >= 1250 && CodePage <= 1258) || CodePage == 874) return "windows-" + std::to_string(CodePage);
  // Only a candidate name, such as "ibm-437" for 437. Whether the page exists is decided when ICU
  // tries to open it.
  return "ibm-" + std::to_string(CodePage);
}

// Unmapped and invalid input becomes U+FFFD (ICU would give U+001A for some 8-bit pages).
void ToUReplace(const void*, UConverterToUnicodeArgs* Args, const char*, int32_t,
                UConverterCallbackReason Reason, UErrorCode* Err) {
  // Later reasons are notices that the converter is being reset, closed or cloned; there is no bad
  // input to replace, so nothing may be written.
  if (Reason > UCNV_IRREGULAR) return;
  static const UChar R = 0xFFFD;
  *Err = U_ZERO_ERROR;
  // The error must be cleared before this call, since ICU functions do nothing when handed a
  // failure code. Clearing it also tells ICU that the bad input has been dealt with.
  ucnv_cbToUWriteUChars(Args, &R, 1, 0, Err);
}

// ICU converters are not thread-safe: each thread keeps its own, opened on first use.
class TConverterCache {
public:
  TConverterCache() = default;
  // The cache owns its converters, and a copy would close each of them a second time.
  TConverterCache(const TConverterCache&) = delete;
  TConverterCache& operator=(const TConverterCache&) = delete;
  // Runs when the owning thread ends. Null entries stand for pages that could not be opened.
  ~TConverterCache() {
    for (auto& [Cp, C] : FItems)
      if (C) ucnv_close(C);
  }
  /// The converter of the code page, or nullptr when ICU has none.
  UConverter* Find(Cardinal CodePage) {
    auto It = FItems.find(CodePage);
    // The stored value may be nullptr: failed lookups are remembered too, so an unknown page costs
    // one attempt to open per thread.
    if (It != FItems.end()) return It->second;
    UErrorCode Err = U_ZERO_ERROR;
    UConverter* C = ucnv_open(IcuName(CodePage).c_str(), &Err);
    if (U_FAILURE(Err)) {
      if (C) ucnv_close(C);
      C = nullptr;
    } else {
      // Characters that the target page can't represent are written as "?" instead of the page's
      // own substitute.
      static const UChar Question = u'?';
      ucnv_setSubstString(C, &Question, 1, &Err);
      // A page that refuses the substitute is still usable. Without this reset the failure code
      // would make the next call return without installing the callback.
      Err = U_ZERO_ERROR;
      ucnv_setToUCallBack(C, ToUReplace, nullptr, nullptr, nullptr, &Err);
    }
    FItems.emplace(CodePage, C);
    return C;
  }

private:
  std::unordered_map<Cardinal, UConverter*> FItems;
};

UConverter* Converter(Cardinal CodePage) {
  // The returned pointer belongs to this thread's cache: callers must neither close it nor hand it
  // to another thread.
  thread_local TConverterCache Cache;
  return Cache.Find(CodePage);
}

UConverter* NeedConverter(Cardinal CodePage) {
  UConverter* C = Converter(CodePage);
  if (!C) RaiseUnknownCodePage(CodePage);
  return C;
}

bool IsHandMade(Cardinal CodePage) noexcept {
  // Has to list the same pages as the switches in ConvertW and ConvertA. A page named only here
  // would pass as supported and then be looked up in ICU after all.
  return CodePage == cpUTF8 || CodePage == cpUTF16LE || CodePage == cpUTF16BE || CodePage == cpUTF32LE ||
         CodePage == cpUTF32BE;
}

bool IsSupported(Cardinal CodePage) {
  // The order of the tests keeps Unicode pages from opening a converter. For other pages the check
  // itself opens and caches one.
  return IsHandMade(CodePage) || Converter(CodePage) != nullptr;
}

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------
struct TNamedCodePage {
  std::string_view Name;
  Cardinal CodePage;
};

// Lower-case names; the first name of each code page is its preferred name.
constexpr TNamedCodePage CodePageNames[] = {
    {"utf-8", 65001},        {"utf8", 65001},           {"utf-16", 1200},
    {"utf-16le", 1200},      {"unicode", 1200},         {"ucs-2", 1200},
    {"utf-16be", 1201},      {"unicodefffe", 1201},     {"utf-32", 12000},
    {"utf-32le", 12000},     {"utf-32be", 12001},       {"utf-7", 65000},
    {"us-ascii", 20127},     {"ascii", 20127},          {"us", 20127},
    {"iso646-us", 20127},    {"ansi_x3.4-1968", 20127}, {"iso-8859-1", 28591},
    {"iso8859-1", 28591},    {"iso_8859-1", 28591},     {"latin1", 28591},
    {"l1", 28591},           {"iso-8859-2", 28592},     {"latin2", 28592},
    {"iso-8859-3", 28593},   {"iso-8859-4", 28594},     {"iso-8859-5", 28595},
    {"iso-8859-6", 28596},   {"iso-8859-7", 28597},     {"iso-8859-8", 28598},
    {"iso-8859-9", 28599},   {"latin5", 28599},         {"iso-8859-13", 28603},
    {"iso-8859-15", 28605},  {"latin9", 28605},         {"windows-1250", 1250},
    {"windows-1251", 1251},  {"windows-1252", 1252},    {"windows-1253", 1253},
    {"windows-1254", 1254},  {"windows-1255", 1255},    {"windows-1256", 1256},
    {"windows-1257", 1257},  {"windows-1258", 1258},    {"windows-874", 874},
    {"shift_jis", 932},      {"shift-jis", 932},        {"sjis", 932},
    {"ms_kanji", 932},       {"windows-31j", 932},      {"x-sjis", 932},
    {"gb2312", 936},         {"gbk", 936},              {"gb18030", 54936},
    {"euc-kr", 949},         {"ks_c_5601-1987", 949},   {"big5", 950},
    {"big-5", 950},          {"koi8-r", 20866},         {"koi8-u", 21866},
    {"euc-jp", 51932},       {"iso-2022-jp", 50220},    {"ibm437", 437},
    {"ibm850", 850},         {"cp866", 866},            {"ibm866", 866},
    {"macintosh", 10000},
};

std::string LowerTrimmed(std::string_view Name) {
  auto IsBlank = [](char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; };
  while (!Name.empty() && IsBlank(Name.front())) Name.remove_prefix(1);
  while (!Name.empty() && IsBlank(Name.back())) Name.remove_suffix(1);
  std::string S(Name);
  // Folds ASCII letters only, independent of the locale, which suffices for the names in the
  // table.
  for (char& C : S)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return S;
}

// "cp1252", "windows-1252", "ibm437", "ibm-437" and the like: the number.
bool NumberedName(std::string_view Name, Cardinal& CodePage) {
  // "ibm-" has to come before "ibm": otherwise "ibm-437" would match the shorter prefix and fail
  // on the hyphen.
  for (std::string_view Prefix : {"windows-", "cp", "ibm-", "ibm", "x-cp"}) {
    if (Name.size() <= Prefix.size() || Name.substr(0, Prefix.size()) != Prefix) continue;
    std::string_view Digits = Name.substr(Prefix.size());
    // Five digits keep N at or below 99999, so it can't overflow.
    if (Digits.size() > 5) return false;
    Cardinal N = 0;
    for (char C : Digits) {
      if (C < '0' || C > '9') return false;
      N = N * 10 + static_cast<Cardinal>(C - '0');
    }
    CodePage = N;
    // Zero is refused because code page 0 means the system code page elsewhere.
    return N != 0;
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQvEncoding
// ---------------------------------------------------------------------------
RawByteString TQvEncoding::ConvertW(std::string_view Utf8Text, Cardinal CodePage) {
  CodePage = Resolve(CodePage);
  switch (CodePage) {
    case cpUTF8: return RawByteString(Utf8Text);
    case cpUTF16LE: return Utf8ToUtf16Bytes(Utf8Text, false);
    case cpUTF16BE: return Utf8ToUtf16Bytes(Utf8Text, true);
    case cpUTF32LE: return Utf8ToUtf32Bytes(Utf8Text, false);
    case cpUTF32BE: return Utf8ToUtf32Bytes(Utf8Text, true);
    default: break;
  }
  // Fetched before the test for empty text, so an unknown code page raises even when there is
  // nothing to convert.
  UConverter* C = NeedConverter(CodePage);
  if (Utf8Text.empty()) return RawByteString();
  CheckIcuSize(Utf8Text.size());
  std::u16string U = Utf8ToUtf16(Utf8Text);
  RawByteString Out;
  // ICU's macro gives a worst-case size from the number of units and the page's longest character,
  // so the first pass normally suffices.
  std::size_t Cap = UCNV_GET_MAX_BYTES_FOR_STRING(U.size(), ucnv_getMaxCharSize(C));
  for (;;) {
    Out.resize(Cap);
    UErrorCode Err = U_ZERO_ERROR;
    // ICU resets the converter at the start of this call, so no shift state from an earlier text
    // carries over.
    int32_t N = ucnv_fromUChars(C, Out.data(), static_cast<int32_t>(Out.size()), U.data(),
                                static_cast<int32_t>(U.size()), &Err);
    // On overflow ICU returns the full length needed, and the next pass uses exactly that. An
    // exact fit without room for a terminator is only a warning, which U_FAILURE doesn't count.
    if (Err == U_BUFFER_OVERFLOW_ERROR) {
      Cap = static_cast<std::size_t>(N);
      continue;
    }
    if (U_FAILURE(Err)) throw EEncodingError(std::string("Conversion failed: ") + u_errorName(Err));
    Out.resize(static_cast<std::size_t>(N));
    return Out;
  }
}

std::string TQvEncoding::ConvertA(std::string_view Bytes, Cardinal CodePage) {
  CodePage = Resolve(CodePage);
  switch (CodePage) {
    // Valid text, the usual case, is copied whole; only ill-formed text is rebuilt character by
    // character.
    case cpUTF8: return IsValidUtf8(Bytes) ? std::string(Bytes) : RepairUtf8(Bytes);
    case cpUTF16LE: return Utf16BytesToUtf8(Bytes, false);
    case cpUTF16BE: return Utf16BytesToUtf8(Bytes, true);
    case cpUTF32LE: return Utf32BytesToUtf8(Bytes, false);
    case cpUTF32BE: return Utf32BytesToUtf8(Bytes, true);
    default: break;
  }
  UConverter* C = NeedConverter(CodePage);
  if (Bytes.empty()) return std::string();
  CheckIcuSize(Bytes.size());
  std::u16string U;
  // A first guess of two units per byte with some slack. If a page needs more, the overflow branch
  // enlarges the buffer.
  std::size_t Cap = Bytes.size() * 2 + 16;
  for (;;) {
    U.resize(Cap);
    UErrorCode Err = U_ZERO_ERROR;
    int32_t N = ucnv_toUChars(C, U.data(), static_cast<int32_t>(U.size()), Bytes.data(),
                              static_cast<int32_t>(Bytes.size()), &Err);
    if (Err == U_BUFFER_OVERFLOW_ERROR) {
      Cap = static_cast<std::size_t>(N);
      continue;
    }
    if (U_FAILURE(Err)) throw EEncodingError(std::string("Conversion failed: ") + u_errorName(Err));
    U.resize(static_cast<std::size_t>(N));
    break;
  }
  // ICU delivers UTF-16, so a second step brings the result to UTF-8.
  return Utf16ToUtf8(U.size(), [&](std::size_t I) { return char32_t(U[I]); });
}

// ---------------------------------------------------------------------------
// Names, marks, sizes, the system code page
// ---------------------------------------------------------------------------
Cardinal QvCodePage(std::string_view Name) {
  // The table is searched first, then names built from a number. " CP1250 " is reduced to
  // "cp1250", isn't in the table and is read as 1250. The error message quotes the name as it was
  // given.
  std::string Key = LowerTrimmed(Name);
  for (const TNamedCodePage& N : CodePageNames)
    if (N.Name == Key) return N.CodePage;
  Cardinal Cp = 0;
  // A number is accepted only if the page can really be converted, so a made-up name such as
  // "cp99999" is refused here instead of failing later.
  if (NumberedName(Key, Cp) && IsSupported(Cp)) return Cp;
  throw EQvException("Unknown codepage name \"" + std::string(Name) + "\"");
}

std::string QvCodePage(Cardinal CodePage) { return QvCodePageName(CodePage); }

std::string QvCodePageName(Cardinal CodePage) {
  CodePage = Resolve(CodePage);
  // The first match wins, so reordering the table changes the names returned: 1200 gives "utf-16"
  // because that entry precedes "utf-16le".
  for (const TNamedCodePage& N : CodePageNames)
    if (N.CodePage == CodePage) return std::string(N.Name);
  // A page without a table entry gets a name that the lookup by name can read back, such as
  // "cp852".
  if (Converter(CodePage)) return "cp" + std::to_string(CodePage);
  RaiseUnknownCodePage(CodePage);
}

std::size_t QvBOMSize(const Byte* Data, std::size_t Size) noexcept {
  // The size is tested before any byte is read, so Data isn't touched when Size is 0.
  if (Size >= 3 && Data[0] == 0xEF && Data[1] == 0xBB && Data[2] == 0xBF) return 3;
  if (Size >= 2 && ((Data[0] == 0xFF && Data[1] == 0xFE) || (Data[0] == 0xFE && Data[1] == 0xFF))) return 2;
  return 0;
}

Cardinal QvGetCodePage(const Byte* Data, std::size_t Size) noexcept {
  switch (QvBOMSize(Data, Size)) {
    case 3: return cpUTF8;
    case 2: return Data[0] == 0xFF ? cpUTF16LE : cpUTF16BE;
    // 0 means that no mark was found. Passed on to ConvertA or ConvertW, it selects the system
    // code page.
    default: return 0;
  }
}

Cardinal QvGetCodePage(std::string_view Data) noexcept {
  return QvGetCodePage(reinterpret_cast<const Byte*>(Data.data()), Data.size());
}

Cardinal QvGetCodePage(TStream& Stream) {
  Byte Probe[3];
  Int64 Got = 0;
  // A stream may deliver fewer bytes than asked for, so reading goes on until three have arrived
  // or the stream ends.
  while (Got < 3) {
    Int64 N = Stream.Read(Probe + Got, 3 - Got);
    if (N <= 0) break;
    Got += N;
  }
  std::size_t Mark = QvBOMSize(Probe, static_cast<std::size_t>(Got));
  // Gives back the bytes that aren't part of the mark, leaving the stream just behind it, or where
  // it began if there is none. For FF FE 41 the position moves back by one. The stream must
  // therefore support seeking.
  if (static_cast<std::size_t>(Got) > Mark) Stream.Seek(-(Got - static_cast<Int64>(Mark)), soCurrent);
  return QvGetCodePage(Probe, static_cast<std::size_t>(Got));
}

int QvMaxCharSize(Cardinal CodePage) {
  CodePage = Resolve(CodePage);
  switch (CodePage) {
    case cpUTF16LE:
    // The size of one unit; a character outside the basic plane takes two of them.
    case cpUTF16BE: return 2;
    case cpUTF8:
    case cpUTF32LE:
    case cpUTF32BE: return 4;
    default: return ucnv_getMaxCharSize(NeedConverter(CodePage));
  }
}

bool QvIsSingleByteCodePage(Cardinal CodePage) { return QvMaxCharSize(CodePage) == 1; }

Cardinal QvGetSystemCodePage() noexcept { return GSystemCodePage.load(std::memory_order_relaxed); }

void QvSetSystemCodePage(Cardinal CodePage) {
  // Storing 0 would make Resolve return 0 itself, so it is taken as a return to the default.
  if (CodePage == 0) CodePage = cpUTF8;
  // Checked before the store, so a rejected page leaves the previous setting in force.
  if (!IsSupported(CodePage)) RaiseUnknownCodePage(CodePage);
  GSystemCodePage.store(CodePage, std::memory_order_relaxed);
}

}  // namespace qv
