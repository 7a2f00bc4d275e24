// The XML reader's scan loop.
//
// The scanner's UTF-8 content is scanned in place with raw pointers. Inside tags (names,
// attribute values) and at the start of text the runs are short, so they are tested 16
// bytes at a time with SSE2 compares and the last bytes before the end through a byte
// class table; long text and the rare constructs (']' and '-' in CDATA and comments) go
// to memchr. Names and values go to the handlers as views into the content; the
// attribute records and the namespace stack are reused, so a steady-state start tag
// allocates nothing. The nesting is counted, not recursed. Against the plain table scan
// with memchr for values and out-of-line steps, sax/citm_catalog went from about 0.83 to
// 0.62 ms per parse and sax/twitter from 0.36 to 0.26 ms (bench/BenchXML.cpp).
#include "Components/xml/sax/uQvSAX.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/rtl/detail/ByteScan.h"
#include "Platform/rtl/AsciiText.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>


namespace qv {

namespace {

enum : std::uint8_t {
  ccBlank = 1,       // code 32 or less
  ccNameStop = 2,    // ends the first part of a tag name: ':' blank '<' '>' '/'
  ccLocalStop = 4,   // ends the local part of a tag name: blank '>' '/'
  ccAttrStop = 8,    // ends an attribute name: '=' ':' '>' '<'
  ccValueStart = 16, // finds the opening quote: '\'' '"' '>' '<'
  ccAfterValue = 32, // passed over after a value: '\'' '"' blank
  ccNameStart = 64   // ASCII characters that begin a name
};

constexpr auto CharClass = [] {
  std::array<std::uint8_t, 256> T{};
  for (int C = 0; C <= 32; ++C) T[C] |= ccBlank | ccNameStop | ccLocalStop | ccAfterValue;
  for (unsigned char C : {':', '<', '>', '/'}) T[C] |= ccNameStop;
  for (unsigned char C : {'>', '/'}) T[C] |= ccLocalStop;
  for (unsigned char C : {'=', ':', '>', '<'}) T[C] |= ccAttrStop;
  for (unsigned char C : {'\'', '"', '>', '<'}) T[C] |= ccValueStart;
  for (unsigned char C : {'\'', '"'}) T[C] |= ccAfterValue;
  for (int C = 'A'; C <= 'Z'; ++C) T[C] |= ccNameStart;
  for (int C = 'a'; C <= 'z'; ++C) T[C] |= ccNameStart;
  T['_'] |= ccNameStart;
  return T;
}();

inline bool Is(char C, std::uint8_t Class) noexcept { return (CharClass[static_cast<unsigned char>(C)] & Class) != 0; }

// The white space of XML: what separates a tag's name from its end.
inline bool IsXMLSpace(char C) noexcept { return C == ' ' || C == '\t' || C == '\n' || C == '\r'; }

inline const char* FindClass(const char* P, const char* E, std::uint8_t Class) noexcept {
  while (E - P >= 4) {
    if (Is(P[0], Class)) return P;
    if (Is(P[1], Class)) return P + 1;
    if (Is(P[2], Class)) return P + 2;
    if (Is(P[3], Class)) return P + 3;
    P += 4;
  }
  while (P != E && !Is(*P, Class)) ++P;
  return P;
}

inline const char* Find(const char* P, const char* E, char C) noexcept {
  const void* Q = std::memchr(P, C, static_cast<std::size_t>(E - P));
  return Q ? static_cast<const char*>(Q) : E;
}

// Inside tags the runs are short (names, values of a few bytes), where a call to memchr
// costs more than the scan; blocks of 16 bytes are tested at once while 16 remain and
// the last bytes one by one, so no load reaches past the end of the caller's buffer.
#if defined(__SSE2__)
template <std::uint8_t Class>
inline unsigned StopBits(detail::TQvBytes16 V) noexcept {
  if constexpr (Class == ccNameStop)
    return (V.AtMost(32) | V.Eq(':') | V.Eq('<') | V.Eq('>') | V.Eq('/')).Bits();
  else if constexpr (Class == ccLocalStop)
    return (V.AtMost(32) | V.Eq('>') | V.Eq('/')).Bits();
  else
    return (V.Eq('=') | V.Eq(':') | V.Eq('>') | V.Eq('<')).Bits();
}
#endif

// The bytes after the last whole block: out of line, so the inlined scans stay small.
[[gnu::noinline]] const char* FindClassTail(const char* P, const char* E, std::uint8_t Class) noexcept {
  return FindClass(P, E, Class);
}

template <std::uint8_t Class>
inline const char* FindStop(const char* P, const char* E) noexcept {
  static_assert(Class == ccNameStop || Class == ccLocalStop || Class == ccAttrStop);
#if defined(__SSE2__)
  for (; E - P >= 16; P += 16)
    if (const unsigned M = StopBits<Class>(detail::TQvBytes16::Load(P))) return P + std::countr_zero(M);
  return FindClassTail(P, E, Class);
#else
  return FindClass(P, E, Class);
#endif
}

// The closing Quote of an attribute value at or after P, or E. ASpaced is set when the
// value may hold a tab, CR or LF (any byte up to 13), which the value's normalization
// turns into spaces, ALt when it holds a '<'; such values are rare, so the common ones
// take two compares more.
inline const char* FindValueEnd(const char* P, const char* E, char AQuote, bool& ASpaced, bool& ALt) noexcept {
#if defined(__SSE2__)
  for (; E - P >= 16; P += 16) {
    const detail::TQvBytes16 V = detail::TQvBytes16::Load(P);
    if (const unsigned M = (V.Eq(AQuote) | V.AtMost(13) | V.Eq('<')).Bits()) {
      P += std::countr_zero(M);
      if (*P == AQuote) return P;
      break;
    }
  }
#endif
  for (; P != E && *P != AQuote; ++P) {
    if (static_cast<unsigned char>(*P) <= 13) ASpaced = true;
    else if (*P == '<') ALt = true;
  }
  return P;
}

// First C at or after P, or E; text is mostly short but may run long, where memchr wins.
inline const char* FindText(const char* P, const char* E, char C) noexcept {
#if defined(__SSE2__)
  if (E - P >= 32) {
    using detail::TQvBytes16;
    if (const unsigned M = TQvBytes16::Load(P).Eq(C).Bits()) return P + std::countr_zero(M);
    if (const unsigned M = TQvBytes16::Load(P + 16).Eq(C).Bits()) return P + 16 + std::countr_zero(M);
    P += 32;
  }
#endif
  return Find(P, E, C);
}

// First byte above code 32 at or after P, or E.
inline const char* SkipBlanks(const char* P, const char* E) noexcept {
  return detail::QvScanBytes(
      P, E, [](auto B) { return ~B.AtMost(32).Bits() & 0xFFFFu; },
      [](char C) { return static_cast<unsigned char>(C) > 32; });
}

// First occurrence of the three bytes A A B (as "]]>" or "-->") at or after P, or E.
inline const char* FindTriple(const char* P, const char* E, char A, char B) noexcept {
  for (;;) {
    P = Find(P, E, A);
    if (E - P < 3) return E;
    if (P[1] == A && P[2] == B) return P;
    ++P;
  }
}

// A name part between A and B; blanks at its ends are rare, so they are looked for only
// when an end byte is one.
inline std::string_view NamePart(const char* A, const char* B) noexcept {
  std::string_view S(A, static_cast<std::size_t>(B - A));
  if (A != B && (static_cast<unsigned char>(*A) <= 32 || static_cast<unsigned char>(B[-1]) <= 32)) [[unlikely]]
    return TrimView(S);
  return S;
}

// The end of an attribute's local part ('=', '>' or '<') at or after P, or E.
inline const char* FindLocalAttrEnd(const char* P, const char* E) noexcept {
  return detail::QvScanBytes(
      P, E, [](auto B) { return (B.Eq('=') | B.Eq('>') | B.Eq('<')).Bits(); },
      [](char C) { return C == '=' || C == '>' || C == '<'; });
}

// Five bytes that match "xmlns" without regard to case are ASCII, so the first one tells
// most names apart without the call.
inline bool IsXmlns(std::string_view S) noexcept {
  return S.size() == 5 && (S[0] | 0x20) == 'x' && SameText(S, "xmlns");
}

std::string CharAt(const char* P, const char* E) {
  if (P >= E) return {};
  return std::string(P, static_cast<std::size_t>(detail::Utf8Step(P, E) - P));
}

}  // namespace

/// One parse: the cursor, the depth and the handlers. The tag and text steps take the
/// cursor as an argument and return it, so that it stays in a register across the
/// handler calls; the rare constructs work on the member P.
struct TQvSAXXMLReader::TScan {
  TQvSAXXMLReader& R;
  TQvTextParser& Parser;
  IQvSAXContentHandler* CH;
  IQvSAXLexicalHandler* LH;
  TQvSAXNamespaceList& NS;
  TQvSAXXMAttributes& Attrs;    // filled for a start tag with attributes
  TQvSAXXMAttributes& NoAttrs;  // handed out for a start tag without
  const char* B;
  const char* P;
  const char* E;
  const char* Origin;  // where the scanner stood when the parse began
  Integer Depth = 0;
  IQvSAXElementSink* Sink = nullptr;  // takes the tags in place of CH
  const char* Construct = nullptr;  // start of the construct being read (FConstructStart when it fails)
  // the lists as the handlers receive them, converted to the virtual base once
  IQvSAXAttributes* const AttrsRef = &Attrs;
  IQvSAXAttributes* const NoAttrsRef = &NoAttrs;

  std::size_t Offset(const char* Q) const noexcept { return static_cast<std::size_t>(Q - B); }
  void Begin(const char* Q) noexcept { Construct = Q; }

  // -- errors (the scanner is moved to the fault first) ----------------------------
  [[noreturn]] void RaiseEOF();
  [[noreturn]] void RaiseExpected(const char* Q, char AExpected);
  [[noreturn]] void Raise(const char* Q, std::string_view AText, int ACode);
  [[noreturn]] void RaiseNotClosed(const char* ATagStart, const char* Q);
  [[noreturn]] void RaiseTooDeep(const char* ATagStart);
  void CheckNameStartSlow(const char* Q);
  void CheckNameStart(const char* Q) {
    if (Q >= E) [[unlikely]]
      RaiseEOF();
    if (!Is(*Q, ccNameStart)) [[unlikely]]
      CheckNameStartSlow(Q);
  }
  void Need(const char* Q) {
    if (Q >= E) [[unlikely]]
      RaiseEOF();
  }

  // -- constructs -----------------------------------------------------------------
  // The tag and text steps are forced into Run: as calls they cost about a quarter of
  // the time on citm_catalog, and an inline function left out of line is called
  // through the PLT. Run starts on a cache line so that its loops keep their alignment
  // wherever the library places it (sax/nes96 varied by a quarter without).
  [[gnu::aligned(64)]] void Run();
  [[gnu::always_inline]] const char* TagName(const char* Q, const char* ATagStart, std::string_view& APrefix,
                                             std::string_view& ALocalName, std::string_view& AQName);
  [[gnu::always_inline]] const char* StartTag(const char* Q);
  [[gnu::always_inline]] const char* EndTag(const char* Q);
  const char* Attributes(const char* Q);
  [[gnu::noinline, gnu::cold]] static void NormalizeValue(TQvSAXXMAttribute& ARec);
  [[gnu::always_inline]] const char* CharacterData(const char* Q);
  void CDATA();
  void Comment();
  void ProcessingInstruction();
  void DTD();
};

void TQvSAXXMLReader::TScan::RaiseEOF() {
  Parser.SetCurPtr(E);
  throw EQvTextParserEOF();
}

void TQvSAXXMLReader::TScan::RaiseExpected(const char* Q, char AExpected) {
  if (Q >= E) RaiseEOF();
  Parser.SetCurPtr(Q);
  throw EQvXMLParseError(_cQvXMLNotWellFormed, std::string(1, AExpected), CharAt(Q, E), cQvXMLErrNotWellFormed);
}

void TQvSAXXMLReader::TScan::Raise(const char* Q, std::string_view AText, int ACode) {
  Parser.SetCurPtr(Q);
  throw EQvXMLParseError(std::string(AText), ACode);
}

void TQvSAXXMLReader::TScan::RaiseNotClosed(const char* ATagStart, const char* Q) {
  int Line = 0, Col = 0;
  Parser.GetLineCol(Offset(ATagStart), Line, Col);
  Parser.SetCurPtr(Q);
  throw EQvXMLParseError(_cQvXMLELMNotClosed, Line, Col, cQvXMLErrElementNotClosed);
}

void TQvSAXXMLReader::TScan::RaiseTooDeep(const char* ATagStart) {
  Parser.SetCurPtr(ATagStart);
  throw EQvXMLParseError(_cQvXMLNestingTooDeep, R.FMaxDepth, cQvXMLErrNestingTooDeep);
}

void TQvSAXXMLReader::TScan::CheckNameStartSlow(const char* Q) {
  Parser.SetCurPtr(Q);
  static_cast<TQvXMLParser&>(Parser).CheckValidNameStartChar();
  Parser.SetCurPtr(Origin);  // accepted: the scanner goes back to where the parse began
}

void TQvSAXXMLReader::InternalParse() {
  if (!FContentHandler) throw EQvXMLParseError(std::string(_cQvXMLNoContentHandler), cQvXMLErrNoContentHandler);
  if (!FErrorHandler) throw EQvXMLParseError(std::string(_cQvXMLNoErrorHandler), cQvXMLErrNoErrorHandler);
  TQvTextParser& Parser = *FParser;
  TScan S{*this,           Parser,          FContentHandler.get(), FLexicalHandler.get(), *FNamespaceList,
          *FAttributes,    *FEmptyAttributes, Parser.BeginPtr(),   Parser.CurPtr(),       Parser.EndPtr(),
          Parser.CurPtr()};
  FNamespaceList->Clear();
  FAttributes->Clear();
  FConstructStart = S.Offset(S.P);
  S.Construct = S.P;
  S.Sink = FElementSink;
  FScan = &S;
  try {
    S.Run();
  } catch (const std::exception& E) {
    FScan = nullptr;
    FConstructStart = S.Offset(S.Construct);
    // A handler's exception leaves the scanner where the parse began; point it at the
    // start of the construct being reported (the reader's own errors placed it already).
    if (Parser.CurPtr() == S.Origin) Parser.SetCurPtr(Parser.BeginPtr() + FConstructStart);
    FNamespaceList->Clear();
    FAttributes->Clear();
    ReportFatal(E);
    throw;
  }
  FScan = nullptr;
  Parser.SetCurPtr(S.P);
  FAttributes->Clear();  // its views point into the scanner's content, which goes now
}

void TQvSAXXMLReader::SetContentHandler(IRef<IQvSAXContentHandler> Value) {
  if (FScan) {
    if (!Value) throw EQvXMLParseError(std::string(_cQvXMLNoContentHandler), cQvXMLErrNoContentHandler);
    FScan->CH = Value.get();
  }
  TQvSAXReader::SetContentHandler(std::move(Value));
}

void TQvSAXXMLReader::RouteContentTo(IQvSAXContentHandler* AHandler) noexcept {
  if (FScan && AHandler) FScan->CH = AHandler;
}

void TQvSAXXMLReader::TScan::Run() {
  P = Find(P, E, '<');
  CH->StartDocument();
  // Prolog: declarations, comments, processing instructions; other text is passed over.
  while (P < E) {
    char C = P + 1 < E ? P[1] : '\0';
    if (static_cast<unsigned char>(C) <= 32) {
      ++P;
    } else if (C == '!') {
      ++P;
      if (P + 1 < E && P[1] == '-')
        Comment();
      else
        DTD();
    } else if (C == '?') {
      ProcessingInstruction();
    } else {
      break;
    }
    P = Find(P, E, '<');
  }
  if (P >= E) {  // no root element
    Begin(E);
    RaiseEOF();
  }
  // Content. Depth 0 after an element means the root (or a top-level element in
  // fragment mode) has closed: only blanks, comments and processing instructions may
  // follow in document mode.
  bool Trailing = false;
  const bool SingleRoot = R.FCheckSingleRootElm;
  const char* Q = P;
  for (;;) {
    if (Trailing) Q = SkipBlanks(Q, E);
    if (Q >= E) break;
    if (*Q == '<') {
      const char C = Q + 1 < E ? Q[1] : '\0';
      if (C == '!' || C == '?') {
        P = Q;
        if (C == '?') {
          ProcessingInstruction();
        } else {
          ++P;
          if (P + 1 < E && P[1] == '-')
            Comment();
          else
            CDATA();
        }
        Q = P;
        continue;
      }
      if (Trailing && SingleRoot) Raise(Q, _cQvXMLMultipleRoot, cQvXMLErrMultipleRoot);
      Q = C == '/' ? EndTag(Q) : StartTag(Q);
      Trailing = Depth <= 0;
      // Text right after a tag (the common case) is read here without a loop turn.
      if (!Trailing && Q < E && *Q != '<') Q = CharacterData(Q);
    } else {
      if (Trailing && SingleRoot) Raise(Q, _cQvXMLInvalidTextAtRoot, cQvXMLErrInvalidTextAtRoot);
      Q = CharacterData(Q);
    }
  }
  P = Q;
  if (Depth > 0) {  // elements still open
    Begin(E);
    RaiseEOF();
  }
  CH->EndDocument();
}

// The name of a tag from its first character at Q; returns the stop after it, which is
// inside the input. A prefix ends at the first ':', the local part only at a blank, '>'
// or '/'.
inline const char* TQvSAXXMLReader::TScan::TagName(const char* Q, const char* ATagStart, std::string_view& APrefix,
                                                   std::string_view& ALocalName, std::string_view& AQName) {
  CheckNameStart(Q);
  const char* QStart = Q;
  Q = FindStop<ccNameStop>(Q + 1, E);
  Need(Q);
  if (*Q == '<') RaiseNotClosed(ATagStart, Q);
  if (*Q == ':') [[unlikely]] {
    APrefix = std::string_view(QStart, static_cast<std::size_t>(Q - QStart));
    ++Q;
    CheckNameStart(Q);
    const char* LStart = Q;
    Q = FindStop<ccLocalStop>(Q + 1, E);
    Need(Q);
    ALocalName = std::string_view(LStart, static_cast<std::size_t>(Q - LStart));
    AQName = std::string_view(QStart, static_cast<std::size_t>(Q - QStart));
  } else {
    ALocalName = AQName = std::string_view(QStart, static_cast<std::size_t>(Q - QStart));
  }
  if (static_cast<unsigned char>(*Q) <= 32) {  // mostly '>' or '/' follows at once
    while (Q < E && IsXMLSpace(*Q)) ++Q;
    Need(Q);
  }
  return Q;
}

inline const char* TQvSAXXMLReader::TScan::EndTag(const char* Q) {
  const char* TagStart = Q;
  Begin(TagStart);
  std::string_view Prefix, LocalName, QName;
  Q = TagName(Q + 2, TagStart, Prefix, LocalName, QName);  // past "</"
  if (*Q != '>') RaiseExpected(Q, '>');
  if (Sink)
    Sink->SinkEndElement(QName);
  else
    CH->EndElement(NS.Count() ? NS.GetURI(Prefix) : std::string_view(), LocalName, QName);
  if (NS.HasLevel(Depth)) NS.RemoveLevel(Depth);
  --Depth;
  return Q + 1;
}

inline const char* TQvSAXXMLReader::TScan::StartTag(const char* Q) {
  const char* TagStart = Q;
  Begin(TagStart);
  std::string_view Prefix, LocalName, QName;
  Q = TagName(Q + 1, TagStart, Prefix, LocalName, QName);
  ++Depth;
  if (Depth > R.FMaxDepth) [[unlikely]]
    RaiseTooDeep(TagStart);
  IQvSAXAttributes* A = NoAttrsRef;
  if (*Q != '/' && *Q != '>') {
    A = AttrsRef;
    Attrs.Clear();
    Q = Attributes(Q);
    Need(Q);
  }
  std::string_view URI;
  if (Sink) {
    Sink->SinkStartElement(QName, A);
  } else {
    URI = NS.Count() ? NS.GetURI(Prefix) : std::string_view();
    CH->StartElement(URI, LocalName, QName, A);
  }
  if (*Q == '/') {
    if (Sink)
      Sink->SinkEndElement(QName);
    else
      CH->EndElement(URI, LocalName, QName);
    if (NS.HasLevel(Depth)) NS.RemoveLevel(Depth);
    --Depth;
    Q = Find(Q, E, '>');
    Need(Q);
  }
  return Q + 1;  // past '>'
}

const char* TQvSAXXMLReader::TScan::Attributes(const char* Q) {
  while (Q < E && *Q != '>' && *Q != '/') {
    const char* QStart = Q;
    // The block at the name's start mostly holds the whole name: the end of its local
    // part is then taken from the same compares as the first stop.
    unsigned Ends = 0;  // '=' '>' '<' in the block at QStart
    const char* BlockEnd = QStart;
#if defined(__SSE2__)
    if (E - Q >= 16) {
      const detail::TQvBytes16 V = detail::TQvBytes16::Load(Q);
      Ends = (V.Eq('=') | V.Eq('>') | V.Eq('<')).Bits();
      BlockEnd = Q + 16;
      if (const unsigned M = Ends | V.Eq(':').Bits())
        Q += std::countr_zero(M);
      else
        Q = FindStop<ccAttrStop>(BlockEnd, E);
    } else
#endif
      Q = FindStop<ccAttrStop>(Q, E);
    Need(Q);
    if (*Q == '>' || *Q == '<') Raise(Q, _cQvXMLMissingAttribute, cQvXMLErrMissingAttribute);
    std::string_view Prefix, LocalName, QName;
    if (*Q == '=') [[likely]] {
      QName = LocalName = NamePart(QStart, Q);
    } else {
      // Blanks before a prefix (a tab or line break after the tag name) are not part of it.
      Prefix = NamePart(QStart, Q);
      while (Q < E && *Q == ':') ++Q;
      const char* LStart = Q;
      if (LStart < BlockEnd && (Ends >> (LStart - QStart)) != 0)
        Q = LStart + std::countr_zero(Ends >> (LStart - QStart));
      else
        Q = FindLocalAttrEnd(LStart < BlockEnd ? BlockEnd : LStart, E);
      Need(Q);
      if (*Q != '=') Raise(Q, _cQvXMLMissingAttribute, cQvXMLErrMissingAttribute);
      LocalName = NamePart(LStart, Q);
      QName = NamePart(QStart, Q);
    }
    // Q is on '=', which is no value start; the quote usually follows it at once.
    ++Q;
    if (Q >= E || (*Q != '"' && *Q != '\'')) [[unlikely]]
      Q = FindClass(Q, E, ccValueStart);
    Need(Q);
    if (*Q == '>' || *Q == '<') Raise(Q, _cQvXMLMissingAttribute, cQvXMLErrMissingAttribute);
    const char Quote = *Q++;
    const char* VStart = Q;
    bool Spaced = false, Lt = false;
    Q = FindValueEnd(Q, E, Quote, Spaced, Lt);
    Need(Q);
    std::string_view Value(VStart, static_cast<std::size_t>(Q - VStart));
    const bool DeclDefault = IsXmlns(QName);
    const bool DeclPrefix = !DeclDefault && IsXmlns(Prefix);
    const std::string_view URI =
        !DeclDefault && !DeclPrefix && NS.Count() ? NS.GetURI(Prefix) : std::string_view();
    TQvSAXXMAttribute& Rec = Attrs.AddView(LocalName, QName, URI, Value);
    if (Lt) [[unlikely]]
      ++R.FLtInValues;
    if (Spaced || (Quote == '\'' && std::memchr(Value.data(), '"', Value.size()))) [[unlikely]]
      NormalizeValue(Rec);
    if (DeclDefault) [[unlikely]]
      NS.AddURI(Depth, std::string_view(), Rec.Value);
    else if (DeclPrefix) [[unlikely]]
      NS.AddURI(Depth, LocalName, Rec.Value);
    ++Q;  // past the closing quote
    while (Q < E && Is(*Q, ccAfterValue)) ++Q;
  }
  return Q;
}

// Out of line: rare, and the attribute loop stays small.
void TQvSAXXMLReader::TScan::NormalizeValue(TQvSAXXMAttribute& ARec) {
  // Written later inside double quotes, the value must not close them; a literal tab,
  // CR, LF or CR LF reads as one space, as XML normalizes attribute values (references
  // to them stay references).
  const std::string_view Value = ARec.Value;
  std::string& Out = ARec.Store;
  Out.clear();
  Out.reserve(Value.size() + 16);
  // The runs between the bytes that change go over whole.
  const char* P = Value.data();
  const char* const E = P + Value.size();
  for (;;) {
    const char* Q = detail::QvScanBytes(
        P, E, [](auto B) { return (B.Eq('"') | B.Eq('\t') | B.Eq('\n') | B.Eq('\r')).Bits(); },
        [](char C) { return C == '"' || C == '\t' || C == '\n' || C == '\r'; });
    Out.append(P, static_cast<std::size_t>(Q - P));
    if (Q == E) break;
    if (*Q == '"') {
      Out.append("&quot;", 6);
    } else {
      Out += ' ';
      if (*Q == '\r' && Q + 1 < E && Q[1] == '\n') ++Q;
    }
    P = Q + 1;
  }
  ARec.Value = ARec.Store;
}

inline const char* TQvSAXXMLReader::TScan::CharacterData(const char* Q) {
  const char* Start = Q;
  Begin(Start);
  bool AllBlank;
#if defined(__SSE2__)
  // Text is mostly short: one block gives both its end and whether it is all blank.
  if (E - Q >= 16) {
    const detail::TQvBytes16 V = detail::TQvBytes16::Load(Q);
    const unsigned Lt = V.Eq('<').Bits();
    const unsigned Solid = ~V.AtMost(32).Bits() & 0xFFFFu;
    if (Lt) {
      Q += std::countr_zero(Lt);
      AllBlank = (Solid & ((Lt & (0u - Lt)) - 1)) == 0;
    } else if (Solid) {
      Q = FindText(Q + 16, E, '<');
      AllBlank = false;
    } else {
      Q = SkipBlanks(Q + 16, E);
      AllBlank = Q >= E || *Q == '<';
      if (!AllBlank) Q = FindText(Q, E, '<');
    }
  } else
#endif
  {
    Q = SkipBlanks(Q, E);
    AllBlank = Q >= E || *Q == '<';
    if (!AllBlank) Q = FindText(Q, E, '<');
  }
  // Character data that runs to the end is an error inside an element; at the top level
  // of a fragment it is delivered whole.
  if (Q >= E && Depth > 0) RaiseEOF();
  std::string_view Text(Start, static_cast<std::size_t>(Q - Start));
  if (AllBlank)
    CH->IgnorableWhitespace(Text);
  else
    CH->Characters(Text);
  return Q;
}

void TQvSAXXMLReader::TScan::CDATA() {
  Begin(P - 1);
  if (P >= E || *P != '!') RaiseExpected(P, '!');
  if (E - P < 8 || std::memcmp(P, "![CDATA[", 8) != 0) {
    // Input that ends inside a correct opening is cut short, anything else is wrong.
    const auto Avail = static_cast<std::size_t>(E - P);
    if (Avail < 8 && std::memcmp(P, "![CDATA[", Avail) == 0) RaiseEOF();
    const char* Q = P;
    for (int I = 0; I < 8 && Q < E; ++I) Q = detail::Utf8Step(Q, E);
    std::string Got(P, static_cast<std::size_t>(Q - P));
    Parser.SetCurPtr(P);
    throw EQvXMLParseError(_cQvXMLCDATAExpected, Got, cQvXMLErrCDATAExpected);
  }
  P += 8;
  const char* Start = P;
  const char* End = FindTriple(P, E, ']', '>');
  Need(End);
  if (LH) LH->StartCDATA();
  CH->Characters(std::string_view(Start, static_cast<std::size_t>(End - Start)));
  if (LH) LH->EndCDATA();
  P = End + 3;
}

void TQvSAXXMLReader::TScan::Comment() {
  Begin(P - 1);
  if (P < E && *P == '<') ++P;
  if (P >= E || *P != '!') RaiseExpected(P, '!');
  // Past "!--": the first two are ASCII here, the third may be any character.
  P += 2;
  if (P < E) P = detail::Utf8Step(P, E);
  const char* Start = P;
  const char* End = FindTriple(P, E, '-', '>');
  Need(End);
  if (LH) LH->Comment(std::string_view(Start, static_cast<std::size_t>(End - Start)));
  P = End + 3;
}

void TQvSAXXMLReader::TScan::ProcessingInstruction() {
  Begin(P);
  if (P >= E || *P != '<') RaiseExpected(P, '<');
  P += 2;  // "<?"
  Need(P);
  const char* TStart = P;
  while (P < E && !IsXMLSpace(*P) && *P != '?') ++P;
  Need(P);
  std::string_view Target(TStart, static_cast<std::size_t>(P - TStart));
  while (P < E && IsXMLSpace(*P)) ++P;
  // The data runs to the first "?>": a lone "?" or ">" inside it is data.
  const char* DStart = P;
  const char* End = P;
  for (;;) {
    End = Find(End, E, '?');
    if (E - End < 2) RaiseEOF();
    if (End[1] == '>') break;
    ++End;
  }
  const std::string_view Data(DStart, static_cast<std::size_t>(End - DStart));
  CH->ProcessingInstruction(Target, Data);
  P = End + 2;
}

void TQvSAXXMLReader::TScan::DTD() {
  Begin(P - 1);
  if (P < E && *P == '<') ++P;
  if (P >= E || *P != '!') RaiseExpected(P, '!');
  ++P;
  const char* WStart = P;
  P = Find(P, E, ' ');
  std::string_view Word(WStart, static_cast<std::size_t>(P - WStart));
  if (Word != "DOCTYPE") {
    Parser.SetCurPtr(WStart);
    throw EQvXMLParseError(_cQvXMLDOCTypeExpected, std::string(Word), cQvXMLErrDOCTypeExpected);
  }
  if (LH) LH->StartDTD();
  // Angle brackets are counted, literals are not looked into: nothing inside is used.
  int Count = 1;
  while (P < E) {
    ++P;
    if (P >= E) break;
    if (*P == '<')
      ++Count;
    else if (*P == '>' && --Count == 0)
      break;
  }
  Need(P);
  if (LH) LH->EndDTD();
  ++P;
}

}  // namespace qv
