// The loader: reader events to nodes below one target node.
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/common/uQvStreams.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/sax/uQvSAX_JSON.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"
#include "Platform/rtl/SysUtils.h"

#include <cstring>

namespace qv {

TQvDOMNode::TQvDOMNode(TLoadTag, detail::TQvDOMName* AName, bool AUncounted) noexcept : FName(AName) {
  if (AUncounted) {
    FFlags = detail::nfPlain | detail::nfNameUncounted;
  } else {
    FFlags = detail::nfPlain;
    AName->AddRef();
  }
}

TQvDOMElement::TQvDOMElement(TLoadTag ATag, detail::TQvDOMName* AName, bool AUncounted) noexcept
    : TQvDOMNode(ATag, AName, AUncounted) {
  FNodeType = ntElement;
  if (DefaultPreserveCase) FFlags |= detail::nfPreserveSpace;
}

namespace {

// A forgiving reader passes a raw "<" or a double quote inside an attribute value on;
// written back between double quotes either would end the value or start markup.
void AppendAttrValue(std::string& AOut, std::string_view AValue) {
  for (char C : AValue) {
    if (C == '<') AOut.append("&lt;", 4);
    else if (C == '"') AOut.append("&quot;", 6);
    else AOut += C;
  }
}

// Whether the text holds a '<' or a '"': eight bytes at a time (values are short, two
// memchr calls cost more than the scan).
inline bool HasAttrSpecial(const char* P, std::size_t N) noexcept {
  constexpr std::uint64_t Ones = 0x0101010101010101ull, Highs = 0x8080808080808080ull;
  constexpr std::uint64_t Lt = Ones * '<', Quot = Ones * '"';
  std::size_t I = 0;
  for (; I + 8 <= N; I += 8) {
    std::uint64_t W;
    std::memcpy(&W, P + I, 8);
    const std::uint64_t A = W ^ Lt, B = W ^ Quot;
    if ((((A - Ones) & ~A) | ((B - Ones) & ~B)) & Highs) return true;
  }
  for (; I < N; ++I)
    if (P[I] == '<' || P[I] == '"') return true;
  return false;
}

// The value as stored: AValue itself, or its escaped form in AScratch.
std::string_view StoredAttrValue(std::string_view AValue, std::string& AScratch) {
  if (!HasAttrSpecial(AValue.data(), AValue.size())) [[likely]]
    return AValue;
  AScratch.clear();
  AScratch.reserve(AValue.size() + 8);
  AppendAttrValue(AScratch, AValue);
  return AScratch;
}
}  // namespace

TQvDOMParser::TQvDOMParser(TQvDOMNode* ADOMNode)
    : FDOMNode(ADOMNode), FTarget(ADOMNode), FDocument(ADOMNode ? ADOMNode->GetDOMDocument() : nullptr) {
  SetAutoDestroy(false);  // lives on its creator's stack; the reader only borrows it
  FTextName = detail::QvDOMKindName(ntText);
  FCDATAName = detail::QvDOMKindName(ntCDATA);
  if (ADOMNode && ADOMNode->GetNodeType() == ntDocument) FDocument = static_cast<TQvDOMDocument*>(ADOMNode);
  // Nodes may lean on the document's name table and text arena only inside its tree: a
  // free-standing node of the document (made by it, never attached) would outlive both.
  if (FDocument) {
    const TQvDOMObject* Top = ADOMNode;
    while (Top->GetParentObject()) Top = Top->GetParentObject();
    FInTree = Top == FDocument;
  }
}

TQvDOMParser::~TQvDOMParser() = default;

void TQvDOMParser::Parse(TStream* AStream, Word AStreamCodePage) {
  // UTF-16 of either byte order is read in units of two bytes.
  const int Width = AStreamCodePage == 1200 || AStreamCodePage == 1201 ? 2 : 1;
  // Find the first character above 32; the reader starts there.
  unsigned char B[2] = {0, 0};
  unsigned First = 0;
  for (;;) {
    if (AStream->Read(B, Width) != Width) {
      First = 0;
      break;
    }
    First = Width == 1 ? B[0]
            : AStreamCodePage == 1200 ? static_cast<unsigned>(B[0] | (B[1] << 8))
                                      : static_cast<unsigned>((B[0] << 8) | B[1]);
    if (First > 32) break;
  }
  AStream->Seek(-Width, soCurrent);
  if (AStream->GetPosition() < 0) AStream->SetPosition(0);

  // "<" starts XML; anything else is read as JSON, reported as XML elements.
  FJSONInput = First != 0 && First != '<';
  std::unique_ptr<TQvSAXReader> Reader;
  if (FJSONInput) {
    Reader = std::make_unique<TQvSAXJSONReader>();
  } else {
    auto X = std::make_unique<TQvSAXXMLReader>();
    X->SetSingleRoot(FDOMNode->GetNodeType() == ntDocument);
    FXMLReader = X.get();
    X->SetElementSink(this);
    FLtSeen = X->LtInValues();
    Reader = std::move(X);
  }
  Reader->SetErrorHandler(IRef<IQvSAXErrorHandler>(this));
  Reader->SetLexicalHandler(IRef<IQvSAXLexicalHandler>(this));
  Reader->SetContentHandler(IRef<IQvSAXContentHandler>(this));
  FInCDATA = false;
  Reader->ParseStream(AStream, AStreamCodePage, "");
}

void TQvDOMParser::Warning(IQvSAXLocator* ALocator, std::string_view AMessage) {
  bool Handled = false;
  if (FOnParseWarning) FOnParseWarning(ALocator, std::string(AMessage), Handled);
}

void TQvDOMParser::Error(IQvSAXLocator* ALocator, std::string_view AMessage) {
  bool Handled = false;
  if (FOnParseError) FOnParseError(ALocator, std::string(AMessage), Handled);
}

void TQvDOMParser::FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) {
  bool Handled = false;
  std::string Msg(AMessage);
  if (FOnParseFatalError) FOnParseFatalError(ALocator, Msg, Handled);
  if (!Handled)
    throw EQvDomSyntax(Format("Line %d, column %d: %s", ALocator ? ALocator->GetLineNr() : -1,
                              ALocator ? ALocator->GetColNr() : -1, Msg));
}

namespace {
inline std::uint64_t Load8(const char* P) {
  std::uint64_t W;
  std::memcpy(&W, P, 8);
  return W;
}
inline std::uint64_t Load4(const char* P) {
  std::uint32_t W;
  std::memcpy(&W, P, 4);
  return W;
}

// A hash of the whole name without reading past it (names point into the caller's
// buffer): whole words, then an overlapping last word.
std::uint64_t NameHash(const char* P, std::size_t N) {
  constexpr std::uint64_t M = 0xFF51AFD7ED558CCDull;
  std::uint64_t H = 0x9E3779B97F4A7C15ull ^ (N * M);
  if (N >= 8) {
    for (std::size_t I = 0; I + 8 < N; I += 8) H = (H ^ Load8(P + I)) * M;
    H = (H ^ Load8(P + N - 8)) * M;
  } else if (N >= 4) {
    H = (H ^ (Load4(P) | (Load4(P + N - 4) << 32))) * M;
  } else if (N > 0) {
    H = (H ^ (static_cast<unsigned char>(P[0]) | (static_cast<unsigned char>(P[N / 2]) << 8) |
              (static_cast<std::uint64_t>(static_cast<unsigned char>(P[N - 1])) << 16))) * M;
  }
  return H ^ (H >> 32);
}

// Byte equality of two texts of the same length N.
inline bool SameBytes(const char* A, const char* B, std::size_t N) {
  if (N >= 8 && N <= 16) return Load8(A) == Load8(B) && Load8(A + N - 8) == Load8(B + N - 8);
  if (N >= 4 && N < 8) return Load4(A) == Load4(B) && Load4(A + N - 4) == Load4(B + N - 4);
  return std::memcmp(A, B, N) == 0;
}
}  // namespace

inline bool TQvDOMParser::TNameSlot::Holds(std::string_view AQName) const {
  const std::size_t N = AQName.size();
  return Name && Size == N && SameBytes(N <= sizeof Bytes ? Bytes : Name->QualifiedName.data(), AQName.data(), N);
}

inline void TQvDOMParser::TNameSlot::Fill(detail::TQvDOMName* AName, std::string_view AQName) {
  Name = AName;
  Size = static_cast<std::uint32_t>(AQName.size());
  if (AQName.size() <= sizeof Bytes) std::memcpy(Bytes, AQName.data(), AQName.size());
}

detail::TQvDOMName* TQvDOMParser::Name(std::string_view AQName) {
  // Without a document every node gets a record of its own (nothing to share).
  if (!FDocument) return detail::QvDOMName(nullptr, AQName);
  // Most names repeat: a small cache by a hash of the whole name spares the table
  // lookup (a hash of a few characters let numbered names evict each other).
  const std::uint64_t H = NameHash(AQName.data(), AQName.size());
  const std::size_t I = H & (FNameCache.size() - 1);
  TNameSlot& Slot = FNameCache[I];
  if (FNameHashes[I] == H && Slot.Holds(AQName)) return Slot.Name;
  detail::TQvDOMName* R = detail::QvDOMName(FDocument, AQName);
  FNameHashes[I] = H;
  Slot.Fill(R, AQName);
  return R;
}

inline detail::TQvDOMName* TQvDOMParser::NameFor(std::string_view AQName, TNameSlot* AHint) {
  // Records repeat in order (an element is named like the last one at its depth, the
  // i-th attribute like the i-th of the last element there): the hint is tried first.
  if (AHint && AHint->Holds(AQName)) return AHint->Name;
  detail::TQvDOMName* R = Name(AQName);
  if (AHint && FDocument) AHint->Fill(R, AQName);
  return R;
}

void TQvDOMParser::SetDocumentLocator(IQvSAXLocator*) {}  // nothing reads it

TQvDOMElement* TQvDOMParser::CurrentElement() const {
  if (FDOMNode->GetNodeType() != ntElement) throw EInvalidCast("Invalid class typecast");
  return static_cast<TQvDOMElement*>(FDOMNode);
}

// Below the target every parent is an element this load made: children are linked
// without the checks and hooks that arbitrary nodes need.
// A node of a built-in kind, from the pool, with the loader's constructor.
template <class T, class... TArgs>
inline T* TQvDOMParser::MakeLoaded(TArgs... AArgs) {
  return ::new (detail::QvDOMAllocInline<sizeof(T)>()) T(TQvDOMNode::TLoadTag{}, AArgs...);
}

inline void TQvDOMParser::LinkLast(TQvDOMElement* AParent, TQvDOMNode* ANode) {
  ANode->FParent = AParent;
  ANode->FDOMDocument = AParent->FDOMDocument;
  ANode->FPrevSibling = AParent->FLastChild;
  if (AParent->FLastChild) AParent->FLastChild->FNextSibling = ANode; else AParent->FFirstChild = ANode;
  AParent->FLastChild = ANode;
  ++AParent->FCount;
}

inline void TQvDOMParser::Link(TQvDOMElement* AParent, TQvDOMNode* ANode) {
  LinkLast(AParent, ANode);
  if (ANode->FNodeType == ntElement) {
    ++AParent->FElemCount;
    ANode->FFlags = static_cast<std::uint8_t>((ANode->FFlags & ~detail::nfPreserveSpace) |
                                              (AParent->FFlags & detail::nfPreserveSpace));
  } else {
    ++AParent->FCharCount;
  }
  if (AParent->FExtra) [[unlikely]]
    AParent->ChildrenChanged();
}

inline void TQvDOMParser::Add(TQvDOMNode* AParent, TQvDOMNode* ANode) {
  ANode->FFlags |= detail::nfPlain;
  if (AParent != FTarget) [[likely]]
    Link(static_cast<TQvDOMElement*>(AParent), ANode);
  else
    AddToTarget(ANode);
}

void TQvDOMParser::AddToTarget(TQvDOMNode* ANode) {
  TQvDOMNode* AParent = FTarget;
  // The target may be any node, with children and interface objects: the full protocol.
  try {
    AParent->AppendChild(ANode);
  } catch (...) {
    if (!ANode->GetParentObject()) ANode->Free();
    throw;
  }
}

inline void TQvDOMParser::Store(TQvDOMNode* ANode, detail::TQvDOMStoredText& AText, std::string_view AValue) {
  // In a document the value goes to the document's arena (no allocation per value);
  // the node copies it out should it ever leave.
  if (FInTree) {
    AText.Share(FDocument->TextArena().Copy(AValue));
    ANode->FFlags |= detail::nfValueShared;
  } else {
    AText.Assign(AValue);
  }
}

void TQvDOMParser::Characters(std::string_view AText) {
  TQvDOMElement* E = CurrentElement();
  if (FInCDATA) {
    auto* C = MakeLoaded<TQvDOMCDATA>(FCDATAName);
    Add(E, C);
    Store(C, C->FNodeValue, AText);
    return;
  }
  // JSON strings carry JSON escapes and may hold "<" or "&": stored escaped for XML, so
  // the document writes back well-formed text.
  std::string Converted;
  if (FJSONInput) {
    Converted = QvStrToXML(QvJSONtoStr(AText, jdtString), false, false);
    // A string of spaces only (the escaping leaves other blanks as references) would be
    // written as text that an XML load drops as ignorable white space: the spaces are
    // stored as references, so the value survives.
    if (!Converted.empty() && Converted.find_first_not_of(' ') == std::string::npos) {
      const std::size_t N = Converted.size();
      Converted.clear();
      for (std::size_t I = 0; I < N; ++I) Converted += "&#32;";
    }
    AText = Converted;
  }
  // An empty string (JSON "", or one whose escapes decode to nothing) would make a text
  // node that XML cannot write apart from no text at all: the element stays empty, so
  // the document reads back the same.
  if (AText.empty()) return;
  auto* T = MakeLoaded<TQvDOMText>(FTextName);
  Add(E, T);
  Store(T, T->FNodeValue, AText);
}

void TQvDOMParser::IgnorableWhitespace(std::string_view AText) {
  // Below the target the current node is an element made here: its flag says it.
  const bool Preserve = FDOMNode != FTarget ? (FDOMNode->FFlags & detail::nfPreserveSpace) != 0
                                            : FDOMNode->GetPreserveSpace();
  if (Preserve) Characters(AText);
}

void TQvDOMParser::ProcessingInstruction(std::string_view ATarget, std::string_view AData) {
  auto* PI = new TQvDOMProcessingInstruction;
  PI->SetNameRecord(Name(ATarget));
  PI->SetData(AData);
  detail::QvAddNewChild(FDOMNode, PI);
}

void TQvDOMParser::Comment(std::string_view AText) {
  auto* C = new TQvDOMComment;
  C->SetNodeValue(AText);
  detail::QvAddNewChild(FDOMNode, C);
}

void TQvDOMParser::StartElement(std::string_view, std::string_view, std::string_view AQName,
                                IQvSAXAttributes* AAttributes) {
  SinkStartElement(AQName, AAttributes);
}

void TQvDOMParser::EndElement(std::string_view, std::string_view, std::string_view AQName) { SinkEndElement(AQName); }

void TQvDOMParser::SinkStartElement(std::string_view AQName, IQvSAXAttributes* AAttributes) {
  const std::size_t Level = FDepth < cHintDepth ? FDepth : cHintDepth - 1;
  const std::uint32_t Place = FChildIndex[Level]++;
  FChildIndex[FDepth + 1 < cHintDepth ? FDepth + 1 : cHintDepth - 1] = 0;  // its own children start
  detail::TQvDOMName* EName = NameFor(AQName, &FElementHints[Level][Place < cHintChildren ? Place : cHintChildren - 1]);
  auto* E = MakeLoaded<TQvDOMElement>(EName, FInTree);
  // Linked first, so that each attribute joins an element that already has its
  // document and place (an xml:space attribute then applies itself).
  Add(FDOMNode, E);
  if (AAttributes) {
    TNameSlot* Hints = FAttributeHints[Level < cHintAttrDepth ? Level : cHintAttrDepth - 1].data();
    std::size_t Index = 0;
    bool Plain = false;  // no value here needs escaping
    if (FXMLReader) {
      const std::uint64_t Lt = FXMLReader->LtInValues();
      Plain = Lt == FLtSeen;
      FLtSeen = Lt;
    }
    for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next, ++Index) {
      detail::TQvDOMName* AName = NameFor(A->QName, Index < cHintAttributes ? Hints + Index : nullptr);
      auto* At = MakeLoaded<TQvDOMAttribute>(AName, FInTree);
      try {
        Store(At, At->FNodeValue, Plain ? std::string_view(A->Value) : StoredAttrValue(A->Value, FScratch));
      } catch (...) {
        delete At;
        throw;
      }
      // E is ours, fresh, with attributes only so far.
      LinkLast(E, At);
      ++E->FAttrCount;
      if (A->QName.size() == 9 && A->QName[3] == ':') [[unlikely]]  // as "xml:space"
        At->ApplySpaceTo(E);
    }
  }
  // A root that declares the schema-instance namespace marks the document (the flag
  // only: the declaration is there already).
  if (FDOMNode->GetNodeType() == ntDocument && AAttributes)
    for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next)
      if (detail::QvSameName(A->Value, "http://www.w3.org/2001/XMLSchema-instance", TQvXPathCollationASCIICI::ClassType())) {
        static_cast<TQvDOMDocument*>(FDOMNode)->SetUseSchemaInstanceFlag(true);
        break;
      }
  FDOMNode = E;
  ++FDepth;
}

namespace {
[[noreturn, gnu::noinline, gnu::cold]] void RaiseUnopened(std::string_view AQName) {
  throw EQvDomSyntax(Format("The end tag \"%s\" closes no element.", AQName));
}
}  // namespace

void TQvDOMParser::SinkEndElement(std::string_view AQName) {
  // The reader does not pair end tags with start tags; one that closes nothing would
  // leave a load without its root element looking complete.
  // Raised into the reader, which reports it to FatalError with its position.
  if (FDOMNode == FTarget) [[unlikely]]
    RaiseUnopened(AQName);
  FDOMNode = FDOMNode->ParentNode();
  --FDepth;
}

void TQvDOMElement::SetInnerXML(std::string_view AValue) {
  for (TQvDOMElement* C = LastElement(); C;) {
    TQvDOMElement* Prev = C->PreviousElement();
    RemoveChild(C);
    C = Prev;
  }
  if (AValue.empty()) return;
  TQvMemoryStream S(AValue.data(), AValue.size());
  LoadFromStream(&S, 65001);
}

void QvDOMLoadFromStream(TQvDOMNode* ANode, TStream* AStream, Word AStreamCodePage) {
  TQvDOMParser Parser(ANode);
  Parser.FOnParseWarning = [ANode](IQvSAXLocator* L, const std::string& M, bool& H) { ANode->DoDOMParseWarning(L, M, H); };
  Parser.FOnParseError = [ANode](IQvSAXLocator* L, const std::string& M, bool& H) { ANode->DoDOMParseError(L, M, H); };
  Parser.FOnParseFatalError = [ANode](IQvSAXLocator* L, const std::string& M, bool& H) {
    ANode->DoDOMParseFatalError(L, M, H);
  };
  Parser.Parse(AStream, AStreamCodePage);
}

}  // namespace qv
