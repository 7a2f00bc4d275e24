// The XML reader's scan loop.
//
// The scan steps are inline so that, in the shared library, they bind locally instead of
// through the PLT (citm_catalog, small elements: about 15% faster).
//
// The scanner's UTF-8 content is scanned in place with raw pointers: memchr for the long
// runs ('<' in text, quotes in values, ']' and '-' in CDATA and comments) and a byte
// class table for the short stops inside tags. Names and values go to the handlers as
// views into the content; the attribute records and the namespace stack are reused, so
// a steady-state start tag allocates nothing. The nesting is counted, not recursed.
#include "Components/xml/uQvSAX.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <array>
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

// First occurrence of the three bytes A A B (as "]]>" or "-->") at or after P, or E.
inline const char* FindTriple(const char* P, const char* E, char A, char B) noexcept {
  for (;;) {
    P = Find(P, E, A);
    if (E - P < 3) return E;
    if (P[1] == A && P[2] == B) return P;
    ++P;
  }
}

std::string_view TrimView(std::string_view S) noexcept {
  while (!S.empty() && static_cast<unsigned char>(S.front()) <= 32) S.remove_prefix(1);
  while (!S.empty() && static_cast<unsigned char>(S.back()) <= 32) S.remove_suffix(1);
  return S;
}

inline bool IsXmlns(std::string_view S) noexcept { return S.size() == 5 && SameText(S, "xmlns"); }

std::string CharAt(const char* P, const char* E) {
  if (P >= E) return {};
  return std::string(P, static_cast<std::size_t>(detail::Utf8Step(P, E) - P));
}

}  // namespace

/// One parse: the cursor, the depth and the handlers, kept in registers by the loops.
struct TQvSAXXMLReader::TScan {
  TQvSAXXMLReader& R;
  TQvTextParser& Parser;
  IQvSAXContentHandler* CH;
  IQvSAXLexicalHandler* LH;
  const char* B;
  const char* P;
  const char* E;
  const char* Origin;  // where the scanner stood when the parse began
  Integer Depth = 0;

  std::size_t Offset(const char* Q) const noexcept { return static_cast<std::size_t>(Q - B); }
  void Begin(const char* Q) noexcept { R.FConstructStart = Offset(Q); }

  // -- errors (out of line, the cursor is moved to the fault first) -------------------
  [[noreturn]] void RaiseEOF() {
    Parser.SetCurPtr(E);
    throw EQvTextParserEOF();
  }
  [[noreturn]] void RaiseExpected(char AExpected) {
    if (P >= E) RaiseEOF();
    Parser.SetCurPtr(P);
    throw EQvXMLParseError(_cQvXMLNotWellFormed, std::string(1, AExpected), CharAt(P, E), cQvXMLErrNotWellFormed);
  }
  [[noreturn]] void Raise(std::string_view AText, int ACode) {
    Parser.SetCurPtr(P);
    throw EQvXMLParseError(std::string(AText), ACode);
  }
  void CheckNameStart() {
    if (P >= E) RaiseEOF();
    if (Is(*P, ccNameStart)) [[likely]]
      return;
    Parser.SetCurPtr(P);
    static_cast<TQvXMLParser&>(Parser).CheckValidNameStartChar();
    Parser.SetCurPtr(Origin);  // accepted: the scanner goes back to where the parse began
  }
  void Need(const char* Q) {
    if (Q >= E) [[unlikely]] {
      P = E;
      RaiseEOF();
    }
  }

  // -- constructs -----------------------------------------------------------------
  void Run();
  void Element();
  void Attributes(TQvSAXXMAttributes& A);
  void CharacterData();
  void CDATA();
  void Comment();
  void ProcessingInstruction();
  void DTD();
};

void TQvSAXXMLReader::InternalParse() {
  if (!FContentHandler) throw EQvXMLParseError(std::string(_cQvXMLNoContentHandler), cQvXMLErrNoContentHandler);
  if (!FErrorHandler) throw EQvXMLParseError(std::string(_cQvXMLNoErrorHandler), cQvXMLErrNoErrorHandler);
  TQvTextParser& Parser = *FParser;
  TScan S{*this,           Parser,          FContentHandler.get(), FLexicalHandler.get(),
          Parser.BeginPtr(), Parser.CurPtr(), Parser.EndPtr(),      Parser.CurPtr()};
  FNamespaceList->Clear();
  FAttributes->Clear();
  FConstructStart = S.Offset(S.P);
  try {
    S.Run();
  } catch (const std::exception& E) {
    // A handler's exception leaves the scanner where the parse began; point it at the
    // start of the construct being reported (the reader's own errors placed it already).
    if (Parser.CurPtr() == S.Origin) Parser.SetCurPtr(Parser.BeginPtr() + FConstructStart);
    FNamespaceList->Clear();
    FAttributes->Clear();
    ReportFatal(E);
    throw;
  }
  Parser.SetCurPtr(S.P);
  FAttributes->Clear();  // its views point into the scanner's content, which goes now
}

inline void TQvSAXXMLReader::TScan::Run() {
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
  for (;;) {
    if (Trailing) {
      while (P < E && static_cast<unsigned char>(*P) <= 32) ++P;
    }
    if (P >= E) break;
    if (*P == '<') {
      char C = P + 1 < E ? P[1] : '\0';
      if (C == '!') {
        ++P;
        if (P + 1 < E && P[1] == '-')
          Comment();
        else
          CDATA();
      } else if (C == '?') {
        ProcessingInstruction();
      } else {
        if (Trailing && SingleRoot) Raise(_cQvXMLMultipleRoot, cQvXMLErrMultipleRoot);
        Element();
        Trailing = Depth <= 0;
        // Text right after a tag (the common case) is read here without a loop turn.
        if (!Trailing && P < E && *P != '<') CharacterData();
      }
    } else {
      if (Trailing && SingleRoot) Raise(_cQvXMLInvalidTextAtRoot, cQvXMLErrInvalidTextAtRoot);
      CharacterData();
    }
  }
  if (Depth > 0) {  // elements still open
    Begin(E);
    RaiseEOF();
  }
  CH->EndDocument();
}

inline void TQvSAXXMLReader::TScan::Element() {
  const char* TagStart = P;
  Begin(TagStart);
  ++P;  // '<'
  const bool EndTag = P < E && *P == '/';
  if (EndTag) ++P;
  CheckNameStart();
  const char* QStart = P;
  P = FindClass(P + 1, E, ccNameStop);
  Need(P);
  if (*P == '<') {
    int Line = 0, Col = 0;
    Parser.GetLineCol(Offset(TagStart), Line, Col);
    Parser.SetCurPtr(P);
    throw EQvXMLParseError(_cQvXMLELMNotClosed, Line, Col, cQvXMLErrElementNotClosed);
  }
  std::string_view Prefix, LocalName, QName;
  if (*P == ':') {
    Prefix = std::string_view(QStart, static_cast<std::size_t>(P - QStart));
    ++P;
    CheckNameStart();
    const char* LStart = P;
    P = FindClass(P + 1, E, ccLocalStop);
    Need(P);
    LocalName = std::string_view(LStart, static_cast<std::size_t>(P - LStart));
    QName = std::string_view(QStart, static_cast<std::size_t>(P - QStart));
  } else {
    LocalName = QName = std::string_view(QStart, static_cast<std::size_t>(P - QStart));
  }
  while (P < E && *P == ' ') ++P;
  Need(P);
  TQvSAXNamespaceList& NS = *R.FNamespaceList;
  if (EndTag) {
    if (*P != '>') RaiseExpected('>');
    std::string_view URI = NS.Count() ? NS.GetURI(Prefix) : std::string_view();
    CH->EndElement(URI, LocalName, QName);
    if (NS.Count()) NS.RemoveLevel(Depth);
    --Depth;
    ++P;
    return;
  }
  ++Depth;
  if (Depth > R.FMaxDepth) [[unlikely]] {
    Parser.SetCurPtr(TagStart);
    throw EQvXMLParseError(_cQvXMLNestingTooDeep, R.FMaxDepth, cQvXMLErrNestingTooDeep);
  }
  TQvSAXXMAttributes* A = R.FEmptyAttributes.get();
  if (*P != '/' && *P != '>') {
    A = R.FAttributes.get();
    A->Clear();
    Attributes(*A);
    Need(P);
  }
  std::string_view URI = NS.Count() ? NS.GetURI(Prefix) : std::string_view();
  if (*P == '/') {
    CH->StartElement(URI, LocalName, QName, A);
    CH->EndElement(URI, LocalName, QName);
    if (NS.Count()) NS.RemoveLevel(Depth);
    --Depth;
    P = Find(P, E, '>');
    Need(P);
  } else {
    CH->StartElement(URI, LocalName, QName, A);
  }
  ++P;  // '>'
}

inline void TQvSAXXMLReader::TScan::Attributes(TQvSAXXMAttributes& A) {
  TQvSAXNamespaceList& NS = *R.FNamespaceList;
  while (P < E && *P != '>' && *P != '/') {
    const char* QStart = P;
    P = FindClass(P, E, ccAttrStop);
    Need(P);
    if (*P == '>' || *P == '<') Raise(_cQvXMLMissingAttribute, cQvXMLErrMissingAttribute);
    std::string_view Prefix, LocalName, QName;
    if (*P == '=') {
      QName = LocalName = TrimView(std::string_view(QStart, static_cast<std::size_t>(P - QStart)));
    } else {
      // Blanks before a prefix (a tab or line break after the tag name) are not part of it.
      Prefix = TrimView(std::string_view(QStart, static_cast<std::size_t>(P - QStart)));
      while (P < E && *P == ':') ++P;
      const char* LStart = P;
      while (P < E && *P != '=' && *P != '>' && *P != '<') ++P;
      Need(P);
      if (*P != '=') Raise(_cQvXMLMissingAttribute, cQvXMLErrMissingAttribute);
      LocalName = TrimView(std::string_view(LStart, static_cast<std::size_t>(P - LStart)));
      QName = TrimView(std::string_view(QStart, static_cast<std::size_t>(P - QStart)));
    }
    P = FindClass(P, E, ccValueStart);
    Need(P);
    if (*P == '>' || *P == '<') Raise(_cQvXMLMissingAttribute, cQvXMLErrMissingAttribute);
    const char Quote = *P++;
    const char* VStart = P;
    P = Find(P, E, Quote);
    Need(P);
    std::string_view Value(VStart, static_cast<std::size_t>(P - VStart));
    std::string_view URI;
    const bool DeclDefault = IsXmlns(QName);
    const bool DeclPrefix = !DeclDefault && IsXmlns(Prefix);
    if (!DeclDefault && !DeclPrefix && NS.Count()) URI = NS.GetURI(Prefix);
    TQvSAXXMAttribute& Rec = A.AddView(LocalName, QName, URI, Value);
    if (Quote == '\'' && std::memchr(Value.data(), '"', Value.size())) [[unlikely]] {
      // Written later inside double quotes, the value must not close them.
      Rec.Store.clear();
      for (char C : Value) {
        if (C == '"')
          Rec.Store += "&quot;";
        else
          Rec.Store += C;
      }
      Rec.Value = Rec.Store;
    }
    if (DeclDefault)
      NS.AddURI(Depth, std::string_view(), Rec.Value);
    else if (DeclPrefix)
      NS.AddURI(Depth, LocalName, Rec.Value);
    while (P < E && Is(*P, ccAfterValue)) ++P;
  }
}

inline void TQvSAXXMLReader::TScan::CharacterData() {
  const char* Start = P;
  Begin(Start);
  const char* Q = P;
  while (Q < E && static_cast<unsigned char>(*Q) <= 32) ++Q;
  const bool AllBlank = Q >= E || *Q == '<';
  P = AllBlank ? Q : Find(Q, E, '<');
  // Character data that runs to the end is an error inside an element; at the top level
  // of a fragment it is delivered whole.
  if (P >= E && Depth > 0) RaiseEOF();
  std::string_view Text(Start, static_cast<std::size_t>(P - Start));
  if (AllBlank)
    CH->IgnorableWhitespace(Text);
  else
    CH->Characters(Text);
}

inline void TQvSAXXMLReader::TScan::CDATA() {
  Begin(P - 1);
  if (P >= E || *P != '!') RaiseExpected('!');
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

inline void TQvSAXXMLReader::TScan::Comment() {
  Begin(P - 1);
  if (P < E && *P == '<') ++P;
  if (P >= E || *P != '!') RaiseExpected('!');
  // Past "!--": the first two are ASCII here, the third may be any character.
  P += 2;
  if (P < E) P = detail::Utf8Step(P, E);
  const char* Start = P;
  const char* End = FindTriple(P, E, '-', '>');
  Need(End);
  if (LH) LH->Comment(std::string_view(Start, static_cast<std::size_t>(End - Start)));
  P = End + 3;
}

inline void TQvSAXXMLReader::TScan::ProcessingInstruction() {
  Begin(P);
  if (P >= E || *P != '<') RaiseExpected('<');
  P += 2;  // "<?"
  Need(P);
  const char* TStart = P;
  while (P < E && *P != ' ' && *P != '?') ++P;
  Need(P);
  std::string_view Target(TStart, static_cast<std::size_t>(P - TStart));
  std::string_view Data;
  if (*P == ' ') {
    while (P < E && *P == ' ') ++P;
    const char* DStart = P;
    P = Find(P, E, '?');
    Need(P);
    Data = std::string_view(DStart, static_cast<std::size_t>(P - DStart));
  }
  const char* Gt = Find(P, E, '>');
  Need(Gt);
  CH->ProcessingInstruction(Target, Data);
  P = Gt + 1;
}

inline void TQvSAXXMLReader::TScan::DTD() {
  Begin(P - 1);
  if (P < E && *P == '<') ++P;
  if (P >= E || *P != '!') RaiseExpected('!');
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
