// The XML writer: what each node kind writes, where formatted output breaks lines and
// indents, byte-order marks, the string forms and the node path.
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include "Components/common/uQvEncoding.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qv {

namespace {
// Output is gathered in blocks of about this size before it goes to the stream.
constexpr std::size_t cFlushAt = 64 * 1024;
// Below this many gathered bytes the position rules need the exact position; above it
// the position is certainly beyond 4 bytes in every code page (a code point takes at
// most 4 bytes of UTF-8 and at least 1 byte of output).
constexpr std::size_t cExactBelow = 32;

// UTF-16 code units of UTF-8 text: one per code point, two for those above U+FFFF.
std::size_t UTF16Units(std::string_view S) {
  std::size_t N = 0;
  for (unsigned char C : S) {
    if ((C & 0xC0) != 0x80) ++N;
    if (C >= 0xF0) ++N;
  }
  return N;
}

// ASCII name characters: 1 may begin a name, 2 may follow; non-ASCII bytes go to the
// full test of the Name production.
constexpr auto NameClass = [] {
  std::array<std::uint8_t, 256> T{};
  for (int C = 'A'; C <= 'Z'; ++C) T[C] = 3;
  for (int C = 'a'; C <= 'z'; ++C) T[C] = 3;
  T['_'] = 3;
  for (int C = '0'; C <= '9'; ++C) T[C] = 2;
  T['-'] = T['.'] = T[':'] = 2;
  return T;
}();

// Names of the XML Name production (not beginning or ending with ":") are written; any
// other, let through by the forgiving reader or set by a caller, would not read back as
// the same name and is refused.
[[gnu::noinline]] void CheckNameSlow(const std::string& S) {
  if (!IsXMLName(S)) throw EQvDomInvalidCharacter(Format("The name \"%s\" cannot be written as XML!", S));
}

inline const std::string& CheckedName(const TQvDOMNode* N) {
  const std::string& S = N->GetQualifiedName();
  // Branch-free over the name (names are short); the rare others take the full test.
  unsigned Bad = S.empty() || !(NameClass[static_cast<unsigned char>(S.front())] & 1) || S.back() == ':';
  for (unsigned char C : S) Bad |= NameClass[C] == 0;
  if (Bad) [[unlikely]]
    CheckNameSlow(S);
  return S;
}

void CheckComment(std::string_view AText) {
  if (AText.find("--") != std::string_view::npos || (!AText.empty() && AText.back() == '-'))
    throw EQvDomInvalidCharacter("A comment may not contain \"--\" or end with \"-\"!");
}

void CheckPI(std::string_view AData) {
  if (AData.find("?>") != std::string_view::npos)
    throw EQvDomInvalidCharacter("A processing instruction may not contain \"?>\"!");
}
}  // namespace

void WriteString(TStream* AStream, std::string_view AText, Word ACodePage) {
  if (AText.empty()) return;
  if (ACodePage == 65001) {
    AStream->WriteBuffer(AText.data(), static_cast<Int64>(AText.size()));
    return;
  }
  RawByteString Bytes = TQvEncoding::ConvertW(AText, ACodePage);
  AStream->WriteBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
}

void SplitQualifiedName(std::string_view AName, std::string& ALocalName, std::string& APrefix) {
  auto P = AName.find(':');
  if (P == std::string_view::npos) {
    ALocalName.assign(AName);
    APrefix.clear();
  } else {
    APrefix.assign(AName.substr(0, P));
    ALocalName.assign(AName.substr(P + 1));
  }
}

// ---------------------------------------------------------------------------
// TQvDOMXMLWriter
// ---------------------------------------------------------------------------
TQvDOMXMLWriter::TQvDOMXMLWriter(TStream* AStream, Word ACodePage, bool AFormatted)
    : FStream(AStream), FCodePage(ACodePage), FFormatted(AFormatted) {
  FBuf.reserve(4096);
}

TQvDOMXMLWriter::TQvDOMXMLWriter(bool AFormatted) : FStream(nullptr), FCodePage(1200), FFormatted(AFormatted) {}

TQvDOMXMLWriter::~TQvDOMXMLWriter() = default;

void TQvDOMXMLWriter::Flush() {
  if (!FStream || FBuf.empty()) return;
  WriteString(FStream, FBuf, FCodePage);
  FBuf.clear();
}

void TQvDOMXMLWriter::MaybeFlush() {
  if (FStream && FBuf.size() >= cFlushAt) Flush();
}

// The position rules only ask whether the position is 0 or 2 and the size above 4:
// with that much gathered the answer is known without asking the stream.
Int64 TQvDOMXMLWriter::Position() {
  if (FBuf.size() >= cExactBelow) return static_cast<Int64>(cExactBelow);
  if (!FStream) return static_cast<Int64>(2 * UTF16Units(FBuf));
  Flush();
  return FStream->GetPosition();
}

Int64 TQvDOMXMLWriter::Size() {
  if (FBuf.size() >= cExactBelow || !FStream) return Position();
  Flush();
  return FStream->GetSize();
}

// Called at position 2: whether the two bytes before are the UTF-16LE mark.
bool TQvDOMXMLWriter::AfterUTF16Mark() {
  if (!FStream) return FBuf == "\xEF\xBB\xBF";  // U+FEFF, FF FE in UTF-16LE
  Flush();
  unsigned char B[2] = {0, 0};
  FStream->SetPosition(0);
  FStream->ReadBuffer(B, 2);
  return B[0] == 0xFF && B[1] == 0xFE;
}

void TQvDOMXMLWriter::Indent(Integer ALevel) {
  if (ALevel < 0) return;
  FBuf.append(static_cast<std::size_t>(ALevel + 1) * 2, ' ');
}

void TQvDOMXMLWriter::WriteElementStart(const TQvDOMElement* E, Integer ALevel) {
  if (FFormatted && !E->GetPreserveSpace()) {
    const Int64 P = Position();
    if (P == 2) {
      if (!AfterUTF16Mark()) LineBreak();
    } else if (P > 0) {
      LineBreak();
    }
    Indent(ALevel);
  }
  FBuf += '<';
  FBuf += CheckedName(E);
  for (const TQvDOMNode* N = E->FirstChild(); N && N->GetNodeType() == ntAttribute; N = N->NextSibling())
    WriteLeaf(N, ALevel);
}

void TQvDOMXMLWriter::WriteElementEnd(const TQvDOMElement* E, Integer ALevel) {
  if (FFormatted && E->HasChildElements() && !E->GetPreserveSpace()) {
    LineBreak();
    Indent(ALevel);
  }
  FBuf.append("</", 2);
  FBuf += E->GetQualifiedName();
  FBuf += '>';
}

// Stored values are written as stored, except that an "&" the loader kept though it
// begins no known reference ("AT&T") goes out as "&amp;": raw, it is not well-formed.
namespace {
// Whether the text holds an "&". Values are many and mostly short: a call to memchr
// per value cost a quarter of the compact write; 16 bytes at a time with SSE2 (the last
// block overlapping, nothing read past the text) and short ones by words do not.
inline bool HasAmp(const char* P, std::size_t N) noexcept {
#if defined(__SSE2__)
  if (N >= 16) {
    const __m128i A = _mm_set1_epi8('&');
    for (std::size_t I = 0; I + 16 < N; I += 16)
      if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + I)), A))) return true;
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(P + N - 16)), A)) != 0;
  }
#endif
  constexpr std::uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull, Amps = Ones * '&';
  auto Word = [&](std::size_t AAt) {
    std::uint64_t W;
    std::memcpy(&W, P + AAt, 8);
    const std::uint64_t X = W ^ Amps;
    return ((X - Ones) & ~X & Highs) != 0;
  };
  if (N >= 8) return Word(0) || Word(N - 8);
  for (std::size_t I = 0; I < N; ++I)
    if (P[I] == '&') return true;
  return false;
}
}  // namespace

inline void TQvDOMXMLWriter::AppendStored(std::string_view AValue) {
  if (HasAmp(AValue.data(), AValue.size())) [[unlikely]]
    QvXMLAppendWellFormed(FBuf, AValue, FExpandNamed);
  else
    FBuf.append(AValue);
}

void TQvDOMXMLWriter::WriteLeaf(const TQvDOMNode* N, Integer ALevel) {
  switch (N->GetNodeType()) {
    case ntAttribute: {
      FBuf += ' ';
      FBuf += CheckedName(N);
      FBuf.append("=\"", 2);
      AppendStored(static_cast<const TQvDOMAttribute*>(N)->GetStoredValue());
      FBuf += '"';
      break;
    }
    case ntText: AppendStored(static_cast<const TQvDOMText*>(N)->GetStoredValue()); break;
    case ntCDATA: {
      // "]]>" would end the section early: it goes out as "]]" closing one section and
      // ">" opening the next.
      std::string_view V = static_cast<const TQvDOMCDATA*>(N)->GetStoredValue();
      FBuf.append("<![CDATA[", 9);
      for (auto P = V.find("]]>"); P != std::string_view::npos; P = V.find("]]>")) {
        FBuf.append(V.substr(0, P + 2));
        FBuf.append("]]><![CDATA[", 12);
        V.remove_prefix(P + 2);
      }
      FBuf.append(V);
      FBuf.append("]]>", 3);
      break;
    }
    case ntComment: {
      std::string_view V = static_cast<const TQvDOMComment*>(N)->GetStoredValue();
      CheckComment(V);
      if (FFormatted) {
        if (!N->GetPreserveSpace()) LineBreak();
        const TQvDOMNode* P = N->ParentNode();
        if (P && P->GetNodeType() == ntElement && !P->GetPreserveSpace()) Indent(ALevel);
      }
      FBuf.append("<!--", 4);
      FBuf += V;
      FBuf.append("-->", 3);
      break;
    }
    case ntProcessingInstruction: {
      const auto* PI = static_cast<const TQvDOMProcessingInstruction*>(N);
      CheckPI(PI->GetData());
      if (FFormatted && Size() > 4) {
        LineBreak();
        const TQvDOMNode* P = N->ParentNode();
        if (P && P->GetNodeType() == ntElement && !P->GetPreserveSpace()) Indent(ALevel);
      }
      FBuf.append("<?", 2);
      FBuf += CheckedName(PI);
      if (!PI->GetData().empty()) {
        FBuf += ' ';
        FBuf += PI->GetData();
      }
      FBuf.append("?>", 2);
      break;
    }
    default: break;  // other kinds write nothing
  }
}

// An iterative walk over the subtree (parent links instead of recursion, so no depth
// limit applies to writing).
void TQvDOMXMLWriter::Write(const TQvDOMNode* ANode, Integer ALevel) {
  if (!ANode) return;
  const TQvDOMNode* N = ANode;
  Integer L = ALevel;
  for (;;) {
    const TQvDOMNode* Down = nullptr;
    switch (N->GetNodeType()) {
      case ntElement: {
        const auto* E = static_cast<const TQvDOMElement*>(N);
        WriteElementStart(E, L);
        if (E->NodeCount() == E->AttributeCount()) {
          FBuf.append(" />", 3);
        } else {
          FBuf += '>';
          Down = E->FirstChild();
          while (Down->GetNodeType() == ntAttribute) Down = Down->NextSibling();
          ++L;
        }
        break;
      }
      case ntDocument: Down = N->FirstChild(); break;
      default: WriteLeaf(N, L); break;
    }
    MaybeFlush();
    if (Down) {
      N = Down;
      continue;
    }
    // Up until a node with a next sibling, closing the elements left.
    for (;;) {
      if (N == ANode) return;
      if (const TQvDOMNode* Next = N->NextSibling()) {
        N = Next;
        break;
      }
      N = N->ParentNode();
      if (N->GetNodeType() == ntElement) {
        --L;
        WriteElementEnd(static_cast<const TQvDOMElement*>(N), L);
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Entry points
// ---------------------------------------------------------------------------
std::string QvDOMGetXML(const TQvDOMNode* ANode, bool AFormatted) {
  TQvDOMXMLWriter W(AFormatted);
  W.Write(ANode, -1);
  return std::move(W.Text());
}

void QvDOMSaveToStream(const TQvDOMNode* ANode, TStream* AStream, Word ACodePage, bool AFormatted) {
  TQvDOMXMLWriter W(AStream, ACodePage, AFormatted);
  W.Write(ANode, -1);
  W.Flush();
}

void QvDOMSaveDocument(const TQvDOMDocument* ADocument, TStream* AStream, Word ACodePage, bool AFormatted,
                       bool AWriteBOM) {
  if (AWriteBOM) {
    if (ACodePage == 1200) AStream->WriteBuffer("\xFF\xFE", 2);
    else if (ACodePage == 65001) AStream->WriteBuffer("\xEF\xBB\xBF", 3);
  }
  QvDOMSaveToStream(ADocument, AStream, ACodePage, AFormatted);
}

std::string TQvDOMNode::GetInnerXML() const { return {}; }

std::string TQvDOMNode::GetFormattedInnerXML() const { return {}; }

namespace {
// One writer for all children: the line-break rules see one stream, so in formatted
// output every element after the first starts on a new line, each at level -1.
std::string InnerXML(const TQvDOMElement* E, bool AFormatted) {
  TQvDOMXMLWriter W(AFormatted);
  for (const TQvDOMNode* C = E->FirstChild(); C; C = C->NextSibling())
    if (C->GetNodeType() == ntElement) W.Write(C, -1);
  return std::move(W.Text());
}
}  // namespace

std::string TQvDOMElement::GetInnerXML() const { return InnerXML(this, false); }

std::string TQvDOMElement::GetFormattedInnerXML() const { return InnerXML(this, true); }

std::string QvDOMNodePath(const TQvDOMNode* ANode, bool ALocalNames, std::string_view AIdAttribName) {
  if (!ANode || ANode->GetNodeType() == ntDocument) return {};
  // The ancestors' names, outermost first (a walk up, so depth costs no stack).
  std::vector<const TQvDOMNode*> Chain;
  for (const TQvDOMNode* N = ANode; N && N->GetNodeType() != ntDocument; N = N->ParentNode()) Chain.push_back(N);
  std::string R;
  if (Chain.back()->ParentNode()) R += '/';  // below a document
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It) {
    if (It != Chain.rbegin()) R += '/';
    if ((*It)->GetNodeType() == ntAttribute) R += '@';
    R += ALocalNames ? (*It)->LocalNameView() : std::string_view((*It)->GetQualifiedName());
  }
  if (ANode->GetNodeType() == ntElement && !AIdAttribName.empty()) {
    const auto* E = static_cast<const TQvDOMElement*>(ANode);
    TQvDOMSelectOptions O = ALocalNames ? TQvDOMSelectOptions{soCaseInsensitive, soLocalName}
                                        : TQvDOMSelectOptions{soCaseInsensitive};
    if (const TQvDOMAttribute* A = E->FindAttribute(AIdAttribName, O)) {
      // The value goes into a literal of the path and must not end it early: a value
      // with a double quote is put in apostrophes, one with both quote kinds refused.
      const std::string V = A->GetNodeValue();
      char Q = '"';
      if (V.find('"') != std::string::npos) {
        if (V.find('\'') != std::string::npos)
          throw EQvDomInvalidCharacter(Format("The value of the attribute \"%s\" cannot be put into a path!", AIdAttribName));
        Q = '\'';
      }
      R += "[@";
      R += AIdAttribName;
      R += '=';
      R += Q;
      R += V;
      R += Q;
      R += ']';
    }
  }
  return R;
}

}  // namespace qv
