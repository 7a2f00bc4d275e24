// Escaping and entity decoding. The number, Boolean and date conversions live in
// uQvXMLUtils_Numbers.cpp and uQvXMLUtils_Dates.cpp.
#include "Components/xml/text/uQvXMLUtils.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/rtl/detail/ByteScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>


namespace qv {

namespace {

// ---------------------------------------------------------------------------
// Escaping
// ---------------------------------------------------------------------------
// One flag table decides for every byte whether it needs work; the flags in force are
// chosen once per call, so plain text costs one table test per byte and one block copy.
enum : std::uint8_t { ecAlways = 1, ecApos = 2, ecQuote = 4, ecNul = 8 };

constexpr auto EscapeClass = [] {
  std::array<std::uint8_t, 256> T{};
  for (int C = 1; C < 0x20; ++C) T[C] = ecAlways;
  T[0] = ecNul;
  T['&'] = ecAlways;
  T['<'] = ecAlways;
  T['>'] = ecAlways;
  T['\''] = ecApos;
  T['"'] = ecQuote;
  return T;
}();

inline std::uint8_t EscapeMask(bool AEscapeApos, bool AEscapeQuote, bool ADropNul) noexcept {
  return static_cast<std::uint8_t>(ecAlways | (AEscapeApos ? ecApos : 0) |
                                   (AEscapeQuote ? ecQuote : 0) | (ADropNul ? ecNul : 0));
}

/// Offset of the first byte that needs work, or AText.size().
inline std::size_t FindEscape(std::string_view AText, std::uint8_t AMask) noexcept {
  // Sixteen bytes per step: the same classes as the table, built for the flags in force,
  // so a hit is exact. About three times the table loop in bench/BenchXMLUtils.cpp (4.3
  // against 1.3 GB/s without markup, 1.7 against 0.5 GB/s with it).
  const char Apos = (AMask & ecApos) ? '\'' : '&';
  const char Quot = (AMask & ecQuote) ? '"' : '&';
  // Control bytes: 0..31, or 1..31 when NUL is copied (shifted down by one, so 0 wraps).
  const std::uint8_t Sub = (AMask & ecNul) ? 0 : 1;
  const std::uint8_t Lim = (AMask & ecNul) ? 0x1F : 0x1E;
  const char* const S = AText.data();
  const char* const Q = detail::QvScanBytes(
      S, S + AText.size(),
      [&](auto X) {
        return (X.Minus(Sub).AtMost(Lim) | X.Eq('&') | X.Eq('<') | X.Eq('>') | X.Eq(Apos) | X.Eq(Quot)).Bits();
      },
      [AMask](char C) { return (EscapeClass[static_cast<unsigned char>(C)] & AMask) != 0; });
  return static_cast<std::size_t>(Q - S);
}

/// Escapes AText from AFirst (the first byte that needs work) into AOut, which already
/// holds AText[0, AFirst).
void EscapeFrom(std::string_view AText, std::size_t AFirst, std::uint8_t AMask, std::string& AOut) {
  const std::size_t N = AText.size();
  std::size_t I = AFirst;
  while (I < N) {
    const auto C = static_cast<unsigned char>(AText[I]);
    switch (C) {
      case '&': AOut += "&amp;"; break;
      case '<': AOut += "&lt;"; break;
      case '>': AOut += "&gt;"; break;
      case '\'': AOut += "&apos;"; break;
      case '"': AOut += "&quot;"; break;
      case 0: break;  // the text form drops NUL
      default: {
        char Buf[5] = {'&', '#', 0, 0, 0};
        std::size_t L = 2;
        if (C >= 10) Buf[L++] = static_cast<char>('0' + C / 10);
        Buf[L++] = static_cast<char>('0' + C % 10);
        AOut.append(Buf, L);
        AOut += ';';
        break;
      }
    }
    // Jump to the next byte that needs work and copy the run before it as one block.
    const std::size_t Next = I + 1 + FindEscape(AText.substr(I + 1), AMask);
    AOut.append(AText.data() + I + 1, Next - I - 1);
    I = Next;
  }
}

std::string Escape(std::string_view AText, std::uint8_t AMask) {
  const std::size_t First = FindEscape(AText, AMask);
  if (First == AText.size()) return std::string(AText);
  std::string Out;
  Out.reserve(AText.size() + AText.size() / 8 + 16);
  Out.append(AText.data(), First);
  EscapeFrom(AText, First, AMask, Out);
  return Out;
}

// ---------------------------------------------------------------------------
// Entity table
// ---------------------------------------------------------------------------
struct TEntity {
  std::string_view Name;
  char32_t Code;
};

// The HTML 4 character entities (Latin-1, symbols, special) plus "apos".
constexpr TEntity EntityList[] = {
    {"nbsp", 160},     {"iexcl", 161},   {"cent", 162},     {"pound", 163},    {"curren", 164},
    {"yen", 165},      {"brvbar", 166},  {"sect", 167},     {"uml", 168},      {"copy", 169},
    {"ordf", 170},     {"laquo", 171},   {"not", 172},      {"shy", 173},      {"reg", 174},
    {"macr", 175},     {"deg", 176},     {"plusmn", 177},   {"sup2", 178},     {"sup3", 179},
    {"acute", 180},    {"micro", 181},   {"para", 182},     {"middot", 183},   {"cedil", 184},
    {"sup1", 185},     {"ordm", 186},    {"raquo", 187},    {"frac14", 188},   {"frac12", 189},
    {"frac34", 190},   {"iquest", 191},  {"Agrave", 192},   {"Aacute", 193},   {"Acirc", 194},
    {"Atilde", 195},   {"Auml", 196},    {"Aring", 197},    {"AElig", 198},    {"Ccedil", 199},
    {"Egrave", 200},   {"Eacute", 201},  {"Ecirc", 202},    {"Euml", 203},     {"Igrave", 204},
    {"Iacute", 205},   {"Icirc", 206},   {"Iuml", 207},     {"ETH", 208},      {"Ntilde", 209},
    {"Ograve", 210},   {"Oacute", 211},  {"Ocirc", 212},    {"Otilde", 213},   {"Ouml", 214},
    {"times", 215},    {"Oslash", 216},  {"Ugrave", 217},   {"Uacute", 218},   {"Ucirc", 219},
    {"Uuml", 220},     {"Yacute", 221},  {"THORN", 222},    {"szlig", 223},    {"agrave", 224},
    {"aacute", 225},   {"acirc", 226},   {"atilde", 227},   {"auml", 228},     {"aring", 229},
    {"aelig", 230},    {"ccedil", 231},  {"egrave", 232},   {"eacute", 233},   {"ecirc", 234},
    {"euml", 235},     {"igrave", 236},  {"iacute", 237},   {"icirc", 238},    {"iuml", 239},
    {"eth", 240},      {"ntilde", 241},  {"ograve", 242},   {"oacute", 243},   {"ocirc", 244},
    {"otilde", 245},   {"ouml", 246},    {"divide", 247},   {"oslash", 248},   {"ugrave", 249},
    {"uacute", 250},   {"ucirc", 251},   {"uuml", 252},     {"yacute", 253},   {"thorn", 254},
    {"yuml", 255},
    {"fnof", 402},
    {"Alpha", 913},    {"Beta", 914},    {"Gamma", 915},    {"Delta", 916},    {"Epsilon", 917},
    {"Zeta", 918},     {"Eta", 919},     {"Theta", 920},    {"Iota", 921},     {"Kappa", 922},
    {"Lambda", 923},   {"Mu", 924},      {"Nu", 925},       {"Xi", 926},       {"Omicron", 927},
    {"Pi", 928},       {"Rho", 929},     {"Sigma", 931},    {"Tau", 932},      {"Upsilon", 933},
    {"Phi", 934},      {"Chi", 935},     {"Psi", 936},      {"Omega", 937},
    {"alpha", 945},    {"beta", 946},    {"gamma", 947},    {"delta", 948},    {"epsilon", 949},
    {"zeta", 950},     {"eta", 951},     {"theta", 952},    {"iota", 953},     {"kappa", 954},
    {"lambda", 955},   {"mu", 956},      {"nu", 957},       {"xi", 958},       {"omicron", 959},
    {"pi", 960},       {"rho", 961},     {"sigmaf", 962},   {"sigma", 963},    {"tau", 964},
    {"upsilon", 965},  {"phi", 966},     {"chi", 967},      {"psi", 968},      {"omega", 969},
    {"thetasym", 977}, {"upsih", 978},   {"piv", 982},
    {"bull", 8226},    {"hellip", 8230}, {"prime", 8242},   {"Prime", 8243},   {"oline", 8254},
    {"frasl", 8260},
    {"weierp", 8472},  {"image", 8465},  {"real", 8476},    {"trade", 8482},   {"alefsym", 8501},
    {"larr", 8592},    {"uarr", 8593},   {"rarr", 8594},    {"darr", 8595},    {"harr", 8596},
    {"crarr", 8629},   {"lArr", 8656},   {"uArr", 8657},    {"rArr", 8658},    {"dArr", 8659},
    {"hArr", 8660},
    {"forall", 8704},  {"part", 8706},   {"exist", 8707},   {"empty", 8709},   {"nabla", 8711},
    {"isin", 8712},    {"notin", 8713},  {"ni", 8715},      {"prod", 8719},    {"sum", 8721},
    {"minus", 8722},   {"lowast", 8727}, {"radic", 8730},   {"prop", 8733},    {"infin", 8734},
    {"ang", 8736},     {"and", 8743},    {"or", 8744},      {"cap", 8745},     {"cup", 8746},
    {"int", 8747},     {"there4", 8756}, {"sim", 8764},     {"cong", 8773},    {"asymp", 8776},
    {"ne", 8800},      {"equiv", 8801},  {"le", 8804},      {"ge", 8805},      {"sub", 8834},
    {"sup", 8835},     {"nsub", 8836},   {"sube", 8838},    {"supe", 8839},    {"oplus", 8853},
    {"otimes", 8855},  {"perp", 8869},   {"sdot", 8901},
    {"lceil", 8968},   {"rceil", 8969},  {"lfloor", 8970},  {"rfloor", 8971},  {"lang", 9001},
    {"rang", 9002},    {"loz", 9674},
    {"spades", 9824},  {"clubs", 9827},  {"hearts", 9829},  {"diams", 9830},
    {"quot", 34},      {"amp", 38},      {"lt", 60},        {"gt", 62},        {"OElig", 338},
    {"oelig", 339},    {"Scaron", 352},  {"scaron", 353},   {"Yuml", 376},     {"circ", 710},
    {"tilde", 732},    {"ensp", 8194},   {"emsp", 8195},    {"thinsp", 8201},  {"zwnj", 8204},
    {"zwj", 8205},     {"lrm", 8206},    {"rlm", 8207},     {"ndash", 8211},   {"mdash", 8212},
    {"lsquo", 8216},   {"rsquo", 8217},  {"sbquo", 8218},   {"ldquo", 8220},   {"rdquo", 8221},
    {"bdquo", 8222},   {"dagger", 8224}, {"Dagger", 8225},  {"permil", 8240},  {"lsaquo", 8249},
    {"rsaquo", 8250},  {"euro", 8364},
    {"apos", 39},
};
constexpr std::size_t EntityCount = std::size(EntityList);
static_assert(EntityCount == 253);

/// The folded key of a name of 1 to 8 bytes: the bytes from both ends added pairwise,
/// so names of up to four letters pack themselves ("zeta" = 0x7A657461).
constexpr std::uint32_t EntityKey(std::string_view AName) noexcept {
  unsigned char C[8] = {};
  for (std::size_t I = 0; I < AName.size() && I < 8; ++I) C[I] = static_cast<unsigned char>(AName[I]);
  return (std::uint32_t{static_cast<std::uint8_t>(C[0] + C[7])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(C[1] + C[6])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(C[2] + C[5])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(C[3] + C[4])};
}
static_assert(EntityKey("zeta") == 0x7A657461u && EntityKey("zwj") == 0x7A776A00u);

struct TEntityEntry {
  std::uint32_t Key;
  std::uint16_t Index;  // into EntityList
};

constexpr auto SortedEntities = [] {
  std::array<TEntityEntry, EntityCount> T{};
  for (std::size_t I = 0; I < EntityCount; ++I)
    T[I] = {EntityKey(EntityList[I].Name), static_cast<std::uint16_t>(I)};
  // Insertion sort: runs once, at compile time.
  for (std::size_t I = 1; I < EntityCount; ++I) {
    const TEntityEntry E = T[I];
    std::size_t J = I;
    for (; J > 0 && T[J - 1].Key > E.Key; --J) T[J] = T[J - 1];
    T[J] = E;
  }
  return T;
}();

/// The character of the entity named AName, or 0. Keys may collide (the fold keeps only
/// eight bits per pair), so a key hit is confirmed by the name itself.
char32_t FindEntity(std::string_view AName) noexcept {
  if (AName.empty() || AName.size() > 8) return 0;
  // The five that XML itself defines make up nearly all references in practice; testing
  // them first doubles the decoding speed of text with markup (bench/BenchXMLUtils.cpp).
  switch (AName.size()) {
    case 2:
      if (AName[1] == 't') {
        if (AName[0] == 'l') return '<';
        if (AName[0] == 'g') return '>';
      }
      break;
    case 3:
      if (AName == "amp") return '&';
      break;
    case 4:
      if (AName == "quot") return '"';
      if (AName == "apos") return '\'';
      break;
    default:
      break;
  }
  const std::uint32_t Key = EntityKey(AName);
  const auto* It = std::lower_bound(SortedEntities.begin(), SortedEntities.end(), Key,
                                    [](const TEntityEntry& E, std::uint32_t K) { return E.Key < K; });
  for (; It != SortedEntities.end() && It->Key == Key; ++It)
    if (EntityList[It->Index].Name == AName) return EntityList[It->Index].Code;
  return 0;
}

// ---------------------------------------------------------------------------
// Decoding
// ---------------------------------------------------------------------------
/// Whether AText is an optional sign and at least one digit of the radix.
bool IsNumber(std::string_view AText, bool AHex) noexcept {
  if (!AText.empty() && (AText[0] == '+' || AText[0] == '-')) AText.remove_prefix(1);
  if (AText.empty()) return false;
  for (char C : AText) {
    const bool Digit = AHex ? HexDigitValue(C) >= 0 : C >= '0' && C <= '9';
    if (!Digit) return false;
  }
  return true;
}

/// The code point of a character reference body ("#65", "#x41"); raises EConvertError
/// through the platform's integer parser for digits that do not parse. A number too
/// large for 32 bits is no character either: it gives -1 (and so U+FFFD).
Integer ParseCharRef(std::string_view ABody) {
  const bool Hex = ABody.size() >= 2 && (ABody[1] == 'x' || ABody[1] == 'X');
  const std::string_view Digits = ABody.substr(Hex ? 2 : 1);
  try {
    if (Hex) {
      std::string Text = "$";
      Text.append(Digits);
      return StrToInt(Text);
    }
    return StrToInt(Digits);
  } catch (const EConvertError&) {
    if (IsNumber(Digits, Hex)) return -1;
    throw;
  }
}

/// U+0000, surrogates and values outside Unicode give U+FFFD: no UTF-8 reader accepts them.
inline Char ValidCodePoint(Integer ACode) noexcept {
  if (ACode <= 0 || ACode > 0x10FFFF || (ACode >= 0xD800 && ACode <= 0xDFFF)) return ReplacementChar;
  return static_cast<Char>(ACode);
}

void AppendAnsiChar(std::string& AOut, Char C) {
  if (QvGetSystemCodePage() == 65001) {
    AppendUTF8(AOut, C);
  } else {
    AOut += TQvEncoding::ConvertW(UTF32ToUTF8(C), 0);
  }
}

char AnsiEntity(std::string_view AName) noexcept {
  if (AName.empty()) return 0;
  switch (AName[0]) {
    case 'a':
    case 'A': return (AName.size() >= 2 && (AName[1] == 'm' || AName[1] == 'M')) ? '&' : '\'';
    case 'g':
    case 'G': return '>';
    case 'l':
    case 'L': return '<';
    case 'q':
    case 'Q': return '"';
    default: return 0;
  }
}

/// Decodes AText from AFirst (its first ampersand).
template <bool AAnsi>
std::string DecodeFrom(std::string_view AText, std::size_t AFirst) {
  std::string Out;
  Out.reserve(AText.size());
  Out.append(AText.data(), AFirst);
  const std::size_t N = AText.size();
  std::size_t Run = AFirst;  // start of the pending unchanged run
  std::size_t I = AFirst;
  while (I < N) {
    const void* Amp = std::memchr(AText.data() + I, '&', N - I);
    if (!Amp) break;
    const std::size_t A = static_cast<std::size_t>(static_cast<const char*>(Amp) - AText.data());
    std::size_t J = A + 1;
    while (J < N && AText[J] != ';' && AText[J] != ' ') ++J;
    if (J == N || AText[J] != ';') {  // unterminated: copied as it stands
      I = J;
      continue;
    }
    const std::string_view Body = AText.substr(A + 1, J - A - 1);
    if (!Body.empty() && Body[0] == '#') {
      const Char C = ValidCodePoint(ParseCharRef(Body));
      Out.append(AText.data() + Run, A - Run);
      if constexpr (AAnsi) AppendAnsiChar(Out, C);
      else AppendUTF8(Out, C);
      Run = J + 1;
    } else if constexpr (AAnsi) {
      if (const char C = AnsiEntity(Body)) {
        Out.append(AText.data() + Run, A - Run);
        Out += C;
        Run = J + 1;
      }
    } else {
      if (const char32_t C = FindEntity(Body)) {
        Out.append(AText.data() + Run, A - Run);
        AppendUTF8(Out, C);
        Run = J + 1;
      }
    }
    I = J + 1;
  }
  Out.append(AText.data() + Run, N - Run);
  return Out;
}

inline std::size_t FindAmp(std::string_view AText) noexcept {
  const void* P = AText.empty() ? nullptr : std::memchr(AText.data(), '&', AText.size());
  return P ? static_cast<std::size_t>(static_cast<const char*>(P) - AText.data()) : std::string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// Public routines
// ---------------------------------------------------------------------------
std::string QvStrToXML(std::string_view AText, bool AEscapeApos, bool AEscapeQuote) {
  return Escape(AText, EscapeMask(AEscapeApos, AEscapeQuote, true));
}

std::string QvStrToXML(const std::string& AText, bool AEscapeApos, bool AEscapeQuote) {
  return Escape(AText, EscapeMask(AEscapeApos, AEscapeQuote, true));
}

std::string QvStrToXML(std::string&& AText, bool AEscapeApos, bool AEscapeQuote) {
  const std::uint8_t Mask = EscapeMask(AEscapeApos, AEscapeQuote, true);
  const std::size_t First = FindEscape(AText, Mask);
  if (First == AText.size()) return std::move(AText);
  std::string Out;
  Out.reserve(AText.size() + AText.size() / 8 + 16);
  Out.append(AText.data(), First);
  EscapeFrom(AText, First, Mask, Out);
  return Out;
}

std::string QvStrToXML(const char* AText, bool AEscapeApos, bool AEscapeQuote) {
  return Escape(AText ? std::string_view(AText) : std::string_view(),
                EscapeMask(AEscapeApos, AEscapeQuote, true));
}

void QvAppendStrToXML(std::string& AOut, std::string_view AText, bool AEscapeApos, bool AEscapeQuote) {
  const std::uint8_t Mask = EscapeMask(AEscapeApos, AEscapeQuote, true);
  const std::size_t First = FindEscape(AText, Mask);
  AOut.append(AText.data(), First);
  if (First != AText.size()) EscapeFrom(AText, First, Mask, AOut);
}

AnsiString QvStrToXML(const AnsiString& AText, bool AEscapeApos, bool AEscapeQuote) {
  return AnsiString(Escape(AText, EscapeMask(AEscapeApos, AEscapeQuote, false)));
}

void QvStrToXML(const char* AChars, Integer ACount, TQvStringStream* ATarget, bool AEscapeApos,
                bool AEscapeQuote) {
  if (!AChars || ACount <= 0 || !ATarget) return;
  const std::string_view Text(AChars, static_cast<std::size_t>(ACount));
  const std::uint8_t Mask = EscapeMask(AEscapeApos, AEscapeQuote, false);
  const std::size_t First = FindEscape(Text, Mask);
  if (First == Text.size()) {
    ATarget->WriteString(Text);
    return;
  }
  std::string Out;
  Out.reserve(Text.size() + Text.size() / 8 + 16);
  Out.append(Text.data(), First);
  EscapeFrom(Text, First, Mask, Out);
  ATarget->WriteString(Out);
}

void QvXMLAppendWellFormed(std::string& AOut, std::string_view AText, bool AExpandNamed) {
  // Mirrors QvXMLToStr: a reference runs from "&" to ";" and not across a space; what
  // the decoder copies unchanged is literal text, each "&" of it written as "&amp;".
  const std::size_t N = AText.size();
  std::size_t Run = 0;
  auto Literal = [&](std::size_t AFrom, std::size_t ATo) {  // [AFrom, ATo) is literal
    AOut.append(AText.data() + Run, AFrom - Run);
    for (std::size_t K = AFrom; K < ATo; ++K) {
      if (AText[K] == '&') AOut.append("&amp;", 5);
      else AOut += AText[K];
    }
    Run = ATo;
  };
  std::size_t I = 0;
  while (I < N) {
    const void* P = std::memchr(AText.data() + I, '&', N - I);
    if (!P) break;
    const std::size_t A = static_cast<std::size_t>(static_cast<const char*>(P) - AText.data());
    std::size_t J = A + 1;
    while (J < N && AText[J] != ';' && AText[J] != ' ') ++J;
    if (J == N || AText[J] != ';') {  // unterminated
      Literal(A, J);
      I = J;
      continue;
    }
    const std::string_view Body = AText.substr(A + 1, J - A - 1);
    if (Body.size() >= 2 && Body[0] == '#') {
      const bool Hex = Body[1] == 'x' || Body[1] == 'X';
      const std::string_view Digits = Body.substr(Hex ? 2 : 1);
      const bool Valid = !Digits.empty() && std::all_of(Digits.begin(), Digits.end(), [Hex](char C) {
        return Hex ? HexDigitValue(C) >= 0 : C >= '0' && C <= '9';
      });
      if (!Valid) Literal(A, J + 1);
    } else if (const char32_t C = FindEntity(Body)) {
      const bool XMLOwn = Body == "amp" || Body == "lt" || Body == "gt" || Body == "quot" || Body == "apos";
      if (AExpandNamed && !XMLOwn) {
        AOut.append(AText.data() + Run, A - Run);
        AppendUTF8(AOut, static_cast<Char>(C));
        Run = J + 1;
      }
    } else {
      Literal(A, J + 1);
    }
    I = J + 1;
  }
  AOut.append(AText.data() + Run, N - Run);
}

std::string QvXMLToStr(std::string_view AText) {
  const std::size_t First = FindAmp(AText);
  if (First == std::string_view::npos) return std::string(AText);
  return DecodeFrom<false>(AText, First);
}

std::string QvXMLToStr(const std::string& AText) { return QvXMLToStr(std::string_view(AText)); }

std::string QvXMLToStr(std::string&& AText) {
  const std::size_t First = FindAmp(AText);
  if (First == std::string_view::npos) return std::move(AText);
  return DecodeFrom<false>(AText, First);
}

std::string QvXMLToStr(const char* AText) {
  return QvXMLToStr(AText ? std::string_view(AText) : std::string_view());
}

AnsiString QvXMLToStr(const AnsiString& AText) {
  const std::size_t First = FindAmp(AText);
  if (First == std::string_view::npos) return AText;
  return AnsiString(DecodeFrom<true>(AText, First));
}

}  // namespace qv
