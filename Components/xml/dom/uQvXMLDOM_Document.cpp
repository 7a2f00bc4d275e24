// The document: load and save entry points (byte-order mark and declaration probe),
// encoding and declaration, processing instructions, selection from the root, the
// document's interface, the node's text forms, and the pretty printer.
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

namespace {
// Upper bound, in bytes, on what is read ahead while looking for the declaration. Input that has
// no '>' early on therefore costs a bounded read, not a scan of the whole stream.
constexpr std::size_t cProbeMax = 1025;

bool IsBlank(char C) { return C == ' ' || C == '\t' || C == '\r' || C == '\n'; }

// The encoding name of an XML declaration, or "" when the probe is no declaration or
// names none. Only the declaration counts: an attribute named encoding on the root
// element is not looked at.
std::string DeclaredEncoding(std::string_view AProbe) {
  // The caller passes the probe already lowercased, so plain comparison is enough here. Six
  // characters are needed because the one after "<?xml" is tested too: it must be blank, which
  // keeps "<?xml-stylesheet ...?>" from being taken for a declaration.
  if (AProbe.size() < 6 || AProbe.substr(0, 5) != "<?xml" || !IsBlank(AProbe[5])) return {};
  auto End = AProbe.find("?>");
  // Index 5 is known to be blank, so "?>" cannot be found before index 6 and End - 5 does not
  // wrap. When the probe was cut off before "?>", the rest of it is searched instead.
  std::string_view D = AProbe.substr(5, End == std::string_view::npos ? std::string_view::npos : End - 5);
  auto P = D.find("encoding");
  if (P == std::string_view::npos) return {};
  // Eight is the length of "encoding". For <?xml version="1.0" encoding='utf-8'?> what remains is
  // ='utf-8'; the steps below take off the equals sign and the quotes, with blanks allowed around
  // the sign, and give utf-8.
  D.remove_prefix(P + 8);
  while (!D.empty() && IsBlank(D.front())) D.remove_prefix(1);
  if (D.empty() || D.front() != '=') return {};
  D.remove_prefix(1);
  while (!D.empty() && IsBlank(D.front())) D.remove_prefix(1);
  if (D.empty() || (D.front() != '"' && D.front() != '\'')) return {};
  // The closing quote must be the same character as the opening one, so the other kind may stand
  // inside the value. A value that is never closed counts as no name at all.
  const char Q = D.front();
  D.remove_prefix(1);
  auto Close = D.find(Q);
  if (Close == std::string_view::npos) return {};
  D = D.substr(0, Close);
  while (!D.empty() && IsBlank(D.front())) D.remove_prefix(1);
  while (!D.empty() && IsBlank(D.back())) D.remove_suffix(1);
  return std::string(D);
}
}  // namespace

// Decides the code page of a stream and moves the stream past leading blanks. A nonzero answer
// from QvGetCodePage wins over any declaration; otherwise the declaration is consulted, and UTF-8
// (65001) is the fallback. The caller goes on reading from where this leaves the stream, so the
// position is part of the result.
Word QvDOMProbeCodePage(TStream* AStream) {
  Word CP = static_cast<Word>(QvGetCodePage(*AStream));
  // 1200 and 1201 are UTF-16 little and big endian, so blanks have to be skipped two bytes at a
  // time. Stepping by one would split a character and leave the stream misaligned for the reader.
  const int Width = (CP == 1200 || CP == 1201) ? 2 : 1;
  unsigned char B[2] = {0, 0};
  unsigned First = 0;
  for (;;) {
    if (AStream->Read(B, Width) != Width) {
      First = 0;
      break;
    }
    // Builds the character in the byte order of the code page: '<' is stored as 3C 00 under 1200
    // and as 00 3C under 1201, and both give 60. Anything up to 32 is skipped, which covers blanks
    // and the control characters below them.
    First = Width == 1 ? B[0] : CP == 1200 ? static_cast<unsigned>(B[0] | (B[1] << 8)) : static_cast<unsigned>((B[0] << 8) | B[1]);
    if (First > 32) break;
  }
  // The character that ended the loop has been consumed already; stepping back by its width lets
  // the reader see it again as the first one.
  AStream->Seek(-Width, soCurrent);
  const Int64 P = AStream->GetPosition();
  if (CP != 0) return CP;
  // Text that does not open with '<' cannot carry an XML declaration, so there is nothing to probe
  // and it is taken as UTF-8.
  if (First != '<') return 65001;
  std::string Probe;
  char C = 0;
  // Reading single bytes is enough, since this point is reached only with no code page detected.
  // Lowercasing makes the later search ignore case, and stopping at the first '>' keeps the probe
  // from running into the elements after the declaration.
  while (Probe.size() < cProbeMax && AStream->Read(&C, 1) == 1) {
    Probe += AsciiLower(C);
    if (C == '>') break;
  }
  // The probe only looks ahead: the reader must get the declaration again from its '<'. The
  // position is put back before the name is resolved, so it also holds when the name is refused
  // below.
  AStream->SetPosition(P);
  const std::string Name = DeclaredEncoding(Probe);
  if (Name.empty()) return 65001;
  try {
    return static_cast<Word>(QvCodePage(Name));
  } catch (const Exception&) {
    // Loading through the probe refuses an unknown encoding name, because the bytes could not be
    // decoded. ReCalcEncoding is lenient about the same name, as by then the text has been read.
    throw EQvDomNotSupported(Format("The specified encoding (%s) is not supported!", Name));
  }
}

namespace {
// A loaded declaration names the encoding the document will be written in: saving in
// another one while the declaration says this one would corrupt the text on re-reading.
void FollowDeclaration(TQvDOMDocument* ADocument) {
  if (ADocument->FindProcessingInstruction("xml")) ADocument->ReCalcEncoding();
}
}  // namespace

// Loads with the code page found by the probe. The load state goes back to lsLoaded on success and
// on failure alike, so an exception does not leave the document marked as loading. The encoding is
// worked out last, since it needs the declaration node that the load creates.
void QvDOMLoadDocument(TQvDOMDocument* ADocument, TStream* AStream) {
  ADocument->SetLoadState(lsLoading);
  try {
    const Word CP = QvDOMProbeCodePage(AStream);
    QvDOMLoadFromStream(ADocument, AStream, CP);
  } catch (...) {
    ADocument->SetLoadState(lsLoaded);
    throw;
  }
  ADocument->SetLoadState(lsLoaded);
  FollowDeclaration(ADocument);
}

// The document is cleared first, so empty text leaves an empty document and raises nothing.
// Because the declaration is ignored for decoding but followed afterwards, text declaring
// iso-8859-1 is read as UTF-8 and the document then reports iso-8859-1 as its encoding.
void QvDOMLoadDocumentXML(TQvDOMDocument* ADocument, std::string_view AXML) {
  ADocument->Clear();
  if (AXML.empty()) return;
  // The text is UTF-8 whatever its declaration says: it is read in place as such.
  TQvMemoryStream S(AXML.data(), AXML.size());
  ADocument->SetLoadState(lsLoading);
  try {
    QvDOMLoadFromStream(ADocument, &S, 65001);
  } catch (...) {
    ADocument->SetLoadState(lsLoaded);
    throw;
  }
  ADocument->SetLoadState(lsLoaded);
  FollowDeclaration(ADocument);
}

std::string QvFormatXML(std::string_view AXML) {
  // The document is released through Free, as elsewhere in this file, and the unique_ptr does so
  // even when the load or the formatting raises.
  struct TFree {
    void operator()(TObject* O) const { O->Free(); }
  };
  std::unique_ptr<TQvDOMDocument, TFree> D(new TQvDOMDocument);
  QvDOMLoadDocumentXML(D.get(), AXML);
  return QvDOMGetXML(D.get(), true);
}

// The byte string is converted first, because the overload it calls reads its argument as UTF-8.
std::string QvFormatXML(const AnsiString& AXML) { return QvFormatXML(TQvEncoding::ConvertA(AXML.str(), 0)); }

// ---------------------------------------------------------------------------
// Node members
// ---------------------------------------------------------------------------
void TQvDOMNode::LoadFromStream(TStream* AStream, Word AStreamCodePage) { QvDOMLoadFromStream(this, AStream, AStreamCodePage); }

void TQvDOMNode::SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) const {
  QvDOMSaveToStream(this, AStream, AStreamCodePage, AFormatted);
}

std::string TQvDOMNode::GetXML() const { return QvDOMGetXML(this, false); }

std::string TQvDOMNode::GetFormattedXML() const { return QvDOMGetXML(this, true); }

std::string TQvDOMNode::NodePath(bool ALocalNames, std::string_view AIdAttribName) const {
  return QvDOMNodePath(this, ALocalNames, AIdAttribName);
}

namespace {
std::string ReadWholeFile(const std::string& AFilename) {
  TFileStream F(AFilename, fmOpenRead | fmShareDenyWrite);
  std::string S(static_cast<std::size_t>(F.GetSize()), '\0');
  // The buffer is sized from the file beforehand and filled in one call. An empty file skips the
  // read and gives an empty string.
  if (!S.empty()) F.ReadBuffer(S.data(), static_cast<Int64>(S.size()));
  return S;
}
}  // namespace

void TQvDOMNode::Transform(const std::string& AStylesheetFilename, std::string& AOutput) const {
  AOutput = QvDOMTransform(this, ReadWholeFile(AStylesheetFilename));
}

// The stylesheet node is turned into unformatted XML text first, so this overload and the file one
// run through the same QvDOMTransform call.
void TQvDOMNode::Transform(const TQvDOMNode* AStylesheet, std::string& AOutput) const {
  AOutput = QvDOMTransform(this, QvDOMGetXML(AStylesheet, false));
}

// The output is parsed into a new document that the caller must free. Empty output gives an empty
// document, not null, and output that does not parse raises after the new document has been freed.
TQvDOMDocument* TQvDOMNode::Transform(const std::string& AStylesheetFilename) const {
  std::string Out;
  Transform(AStylesheetFilename, Out);
  return TQvDOMDocument::CreateFromXML(Out);
}

TQvDOMDocument* TQvDOMNode::Transform(const TQvDOMNode* AStylesheet) const {
  std::string Out;
  Transform(AStylesheet, Out);
  return TQvDOMDocument::CreateFromXML(Out);
}

// ---------------------------------------------------------------------------
// Document members
// ---------------------------------------------------------------------------
namespace {
constexpr std::string_view cXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view cXSDNamespace = "http://www.w3.org/2001/XMLSchema";

// Frees a new document when its load raises.
template <class F>
TQvDOMDocument* CreateLoaded(F ALoad) {
  auto* D = new TQvDOMDocument;
  try {
    ALoad(D);
  } catch (...) {
    D->Free();
    throw;
  }
  return D;
}

// Where the value of encoding="..." (either quote form) stands in declaration data.
bool FindEncodingValue(std::string_view AData, std::size_t& AStart, std::size_t& ALength) {
  // The search runs on a lowered copy, but the offsets are applied to AData so that the value
  // keeps its case. This relies on the lowering keeping the length unchanged.
  const std::string Low = LowerCase(AData);
  std::size_t P = Low.find("encoding");
  if (P == std::string::npos) return false;
  P += 8;
  while (P < AData.size() && IsBlank(AData[P])) ++P;
  if (P >= AData.size() || AData[P] != '=') return false;
  ++P;
  while (P < AData.size() && IsBlank(AData[P])) ++P;
  if (P >= AData.size() || (AData[P] != '"' && AData[P] != '\'')) return false;
  const char Q = AData[P++];
  const std::size_t E = AData.find(Q, P);
  if (E == std::string_view::npos) return false;
  // Start and length cover the value without its quotes. For version="1.0" encoding="UTF-8" the
  // word is found at 14, the equals sign is at 22 and the quote at 23, so the result is start 24
  // and length 5. The outputs are left untouched when false is returned.
  AStart = P;
  ALength = E - P;
  return true;
}
}  // namespace

TQvDOMDocument* TQvDOMDocument::CreateFromFile(const std::string& AFilename, Word AMode) {
  return CreateLoaded([&](TQvDOMDocument* D) {
    D->LoadFromFile(AFilename, AMode);
    D->SetDocumentURI(AFilename);
  });
}

TQvDOMDocument* TQvDOMDocument::CreateFromXML(std::string_view AXML) {
  return CreateLoaded([&](TQvDOMDocument* D) { D->LoadFromXML(AXML); });
}

// The code page is given explicitly, so this goes through the overload that does no probing. The
// memory stream is needed only during the load.
TQvDOMDocument* TQvDOMDocument::CreateFromJSON(std::string_view AJSON) {
  return CreateLoaded([&](TQvDOMDocument* D) {
    TQvMemoryStream S(AJSON.data(), AJSON.size());
    D->LoadFromStream(&S, 65001);
  });
}

TQvDOMDocument* TQvDOMDocument::CreateFromStream(TStream* AStream, Word AStreamCodePage) {
  return CreateLoaded([&](TQvDOMDocument* D) { D->LoadFromStream(AStream, AStreamCodePage); });
}

void TQvDOMDocument::LoadFromStream(TStream* AStream) {
  QvDOMLoadDocument(this, AStream);
  DoXMLLoaded();
}

// Takes the caller's code page as it is, without the probe, so leading blanks are not skipped
// here. The declaration is followed before DoXMLLoaded, so whatever that triggers already sees the
// final encoding.
void TQvDOMDocument::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  TQvDOMNode::LoadFromStream(AStream, AStreamCodePage);
  FollowDeclaration(this);
  DoXMLLoaded();
}

void TQvDOMDocument::LoadFromXML(std::string_view AXML) {
  QvDOMLoadDocumentXML(this, AXML);
  // Empty text only clears the document, so it is not reported as a load.
  if (!AXML.empty()) DoXMLLoaded();
}

void TQvDOMDocument::LoadXML(const std::string& AFilename, Word AMode) {
  TFileStream F(AFilename, AMode);
  LoadFromStream(&F);
}

// The URI is set after the load, so a load that raises keeps the previous one.
void TQvDOMDocument::LoadFromFile(const std::string& AFilename, Word AMode) {
  LoadXML(AFilename, AMode);
  SetDocumentURI(AFilename);
}

void TQvDOMDocument::SaveToStream(TStream* AStream, bool AFormatted, bool AWriteBOM) const {
  // The code page is looked up from the encoding name, not taken from the stored number, so the
  // name decides how the text is written.
  SaveToStream(AStream, static_cast<Word>(QvCodePage(GetEncoding())), AFormatted, AWriteBOM);
}

void TQvDOMDocument::SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted, bool AWriteBOM) const {
  QvDOMSaveDocument(this, AStream, AStreamCodePage, AFormatted, AWriteBOM);
}

void TQvDOMDocument::SaveToFile(const std::string& AFilename, bool AFormatted, bool AWriteBOM) const {
  TFileStream F(AFilename, fmCreate);
  SaveToStream(&F, AFormatted, AWriteBOM);
}

TQvDOMElement* TQvDOMDocument::CreateRootNode(std::string_view ANamespaceURI, std::string_view AQualifiedName) {
  TQvDOMElement* R = CreateRootNode(AQualifiedName);
  std::string Local, Prefix;
  SplitQualifiedName(AQualifiedName, Local, Prefix);
  // Declares the namespace on the new root under the prefix its name uses: "s:Envelope" gets
  // xmlns:s, while a name without a prefix gets a plain xmlns.
  R->SetAttribute(Prefix.empty() ? std::string("xmlns") : "xmlns:" + Prefix, ANamespaceURI);
  return R;
}

// Looks only at the direct children of the document, and compares targets without regard to ASCII
// case. The first match wins; null means there is none.
TQvDOMProcessingInstruction* TQvDOMDocument::FindProcessingInstruction(std::string_view ATarget) const {
  for (TQvDOMNode* N = FirstChild(); N; N = N->NextSibling())
    if (N->GetNodeType() == ntProcessingInstruction && detail::QvSameName(N->GetQualifiedName(), ATarget, TQvXPathCollationASCIICI::ClassType()))
      return static_cast<TQvDOMProcessingInstruction*>(N);
  return nullptr;
}

std::string TQvDOMDocument::GetProcessingInstruction(std::string_view ATarget) const {
  if (const TQvDOMProcessingInstruction* PI = FindProcessingInstruction(ATarget)) return PI->GetData();
  throw EQvDomNotFound(Format("There is no processinginstruction \"%s\"!", ATarget));
}

void TQvDOMDocument::SetProcessingInstruction(std::string_view ATarget, std::string_view AValue) {
  const bool IsXml = detail::QvSameName(ATarget, "xml", TQvXPathCollationASCIICI::ClassType());
  TQvDOMProcessingInstruction* PI = FindProcessingInstruction(ATarget);
  if (!PI) {
    PI = new TQvDOMProcessingInstruction;
    PI->SetQualifiedName(ATarget);
    // The XML declaration has to stay the first node. A new instruction therefore goes right after
    // it, or to the front when there is none; a new declaration itself always goes to the front.
    // Instructions added one after another thus end up in reverse order of their creation.
    TQvDOMProcessingInstruction* Decl = IsXml ? nullptr : FindProcessingInstruction("xml");
    detail::QvAddNewChild(this, PI, Decl, Decl ? rdpAfter : rdpFirst);
  }
  PI->SetData(AValue);
  // A new declaration text may name another encoding, so the stored name and code page are worked
  // out again. An unknown name here falls back to UTF-8 without an exception.
  if (IsXml) ReCalcEncoding();
}

// Sets name and code page together and writes the name into the declaration, creating one if
// needed. An empty name means UTF-8.
void TQvDOMDocument::SetEncoding(std::string_view AEncoding) {
  if (AEncoding.empty()) {
    FCodePage = 65001;
    FEncoding = "UTF-8";
  } else {
    Cardinal CP = 0;
    try {
      // The name is resolved before any field is assigned, so a refused name leaves both the
      // document's encoding and its declaration as they were.
      CP = QvCodePage(AEncoding);
    } catch (const Exception&) {
      throw EQvDomNotSupported(Format("The specified encoding (%s) is not supported!", AEncoding));
    }
    FCodePage = static_cast<Word>(CP);
    FEncoding.assign(AEncoding);
  }
  TQvDOMProcessingInstruction* Decl = FindProcessingInstruction("xml");
  if (!Decl) {
    Decl = new TQvDOMProcessingInstruction;
    Decl->SetQualifiedName("xml");
    Decl->SetData(Format("version=\"1.0\" encoding=\"%s\"", FEncoding));
    detail::QvAddNewChild(this, Decl, nullptr, rdpFirst);
    return;
  }
  // The value is replaced where it stands, in either quote form.
  std::string Data = Decl->GetData();
  std::size_t Start = 0, Length = 0;
  // Only the value is exchanged, so version, standalone and the quote style survive. Without an
  // encoding, version="1.0" becomes version="1.0" encoding="UTF-8"; the Trim drops the joining
  // blank when the data was empty.
  if (FindEncodingValue(Data, Start, Length)) Data.replace(Start, Length, FEncoding);
  else Data = Trim(Data + " " + Format("encoding=\"%s\"", FEncoding));
  // The data is set on the node directly, not through SetProcessingInstruction, which would call
  // ReCalcEncoding and replace the caller's spelling of the name with a lowercase one.
  Decl->SetData(Data);
}

void TQvDOMDocument::SetCodePage(Word ACodePage) {
  FCodePage = ACodePage;
  // The cast selects the overload that turns a number into a name, the opposite of the lookup
  // SetEncoding makes.
  FEncoding = QvCodePage(static_cast<Cardinal>(ACodePage));
}

void TQvDOMDocument::ReCalcEncoding() {
  // UTF-8 is set first, so each early exit below, whether for no declaration, no encoding in it or
  // an empty value, leaves a matching pair of name and number.
  FEncoding = "UTF-8";
  FCodePage = 65001;
  const TQvDOMProcessingInstruction* Decl = FindProcessingInstruction("xml");
  std::size_t Start = 0, Length = 0;
  if (!Decl || !FindEncodingValue(Decl->GetData(), Start, Length)) return;
  const std::string Name = LowerCase(Trim(std::string_view(Decl->GetData()).substr(Start, Length)));
  if (Name.empty()) return;
  try {
    // The lookup comes before both assignments: if it raises, neither field has changed and the
    // UTF-8 pair stays intact. On success the name is kept trimmed and in lowercase, so a declared
    // "UTF-8" is reported as utf-8.
    FCodePage = static_cast<Word>(QvCodePage(Name));
    FEncoding = Name;
  } catch (const Exception&) {
    // An unknown name keeps UTF-8; SetEncoding is where names are refused.
  }
}

void TQvDOMDocument::SetUseSchemaInstance(bool AValue) {
  FUseSchemaInstance = AValue;
  // Without a root only the flag is stored. Turning it off does not remove declarations added
  // earlier, and turning it on adds just those namespaces the root cannot already find.
  if (!AValue || !FRootNode) return;
  if (!FRootNode->FindNamespace(cXSINamespace)) FRootNode->SetAttribute("xmlns:xsi", cXSINamespace);
  if (!FRootNode->FindNamespace(cXSDNamespace)) FRootNode->SetAttribute("xmlns:xsd", cXSDNamespace);
}

// ---------------------------------------------------------------------------
// Element lists and selection
// ---------------------------------------------------------------------------
TQvDOMElementList* TQvDOMElement::CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions) {
  return QvDOMCreateElementList(this, ANodePath, ASelectOptions);
}

TQvDOMElement* TQvDOMElement::SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions) {
  return QvDOMSelectSingleElement(this, ANodePath, ASelectOptions);
}

TQvDOMElementList* TQvDOMElement::CreateElementList(std::string_view ANamespaceURI, std::string_view ALocalName,
                                                    bool ARecursive) {
  return QvDOMCreateElementList(this, ANamespaceURI, ALocalName, ARecursive);
}

TQvDOMElementList* TQvDOMElement::CreateElementList(std::string_view ANodeName, bool ARecursive) {
  return QvDOMCreateElementList(this, ANodeName, ARecursive);
}

// Selection starts at the root element. With no root, soRaise is tested before soCreate, so its
// message wins when both are set; with neither, the caller gets an empty list to free, not null.
TQvDOMElementList* TQvDOMDocument::CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions) {
  if (FRootNode) return FRootNode->CreateElementList(ANodePath, ASelectOptions);
  if (ASelectOptions.Contains(soRaise))
    throw EQvDomNotFound(Format("There is no node for the given path \"%s\".", ANodePath));
  if (ASelectOptions.Contains(soCreate))
    throw EQvDomNotFound("It is not possible to use XPath statements on documents without rootnode!");
  return new TQvDOMElementList;
}

TQvDOMElement* TQvDOMDocument::SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions) {
  // An empty path is refused whatever the options say, even without soRaise. Null is returned for
  // a missing root only when neither soRaise nor soCreate is set.
  if (ANodePath.empty()) throw EQvDomNotFound("The specified nodePath is empty!");
  if (FRootNode) return FRootNode->SelectSingleElement(ANodePath, ASelectOptions);
  if (ASelectOptions.Contains(soRaise))
    throw EQvDomNotFound(Format("There is no node for the given path \"%s\".", ANodePath));
  if (ASelectOptions.Contains(soCreate))
    throw EQvDomNotFound("It is not possible to use XPath statements on documents without rootnode!");
  return nullptr;
}

// ---------------------------------------------------------------------------
// The document's interface
// ---------------------------------------------------------------------------
namespace {
// A list made for an interface user: its last reference frees it.
IRef<IQvDOMElementList> ListIntf(TQvDOMElementList* AList) {
  // The flag is set before the first interface reference is taken, so the list is already under
  // reference counting when that reference goes away.
  AList->SetAutoDestroy(true);
  return AList->As<IQvDOMElementList>();
}
}  // namespace

// The interface methods keep no state of their own and pass on to the document model. Side effects
// happen there: setting the encoding through the interface rewrites the declaration just as a
// direct call does.
std::string TQvDOMDocumentImpl::GetProcessingInstruction(std::string_view ATarget) {
  return DocumentModel()->GetProcessingInstruction(ATarget);
}
TQvXPathCollationClass TQvDOMDocumentImpl::GetCollation() { return DocumentModel()->GetCollation(); }
TQvDOMSelectMatchOption TQvDOMDocumentImpl::GetSelectMatchOption() { return DocumentModel()->GetSelectMatchOption(); }
TQvDOMSelectCheckOption TQvDOMDocumentImpl::GetSelectCheckOption() { return DocumentModel()->GetSelectCheckOption(); }
bool TQvDOMDocumentImpl::GetUseSchemaInstance() { return DocumentModel()->GetUseSchemaInstance(); }
std::string TQvDOMDocumentImpl::GetEncoding() { return DocumentModel()->GetEncoding(); }
Word TQvDOMDocumentImpl::GetCodePage() { return DocumentModel()->GetCodePage(); }
std::string TQvDOMDocumentImpl::GetDocumentURI() { return DocumentModel()->GetDocumentURI(); }
void TQvDOMDocumentImpl::SetEncoding(std::string_view AEncoding) { DocumentModel()->SetEncoding(AEncoding); }
void TQvDOMDocumentImpl::SetCodePage(Word ACodePage) { DocumentModel()->SetCodePage(ACodePage); }
void TQvDOMDocumentImpl::SetProcessingInstruction(std::string_view ATarget, std::string_view AValue) {
  DocumentModel()->SetProcessingInstruction(ATarget, AValue);
}
void TQvDOMDocumentImpl::SetCollation(TQvXPathCollationClass AValue) { DocumentModel()->SetCollation(AValue); }
void TQvDOMDocumentImpl::SetSelectMatchOption(TQvDOMSelectMatchOption AValue) {
  DocumentModel()->SetSelectMatchOption(AValue);
}
void TQvDOMDocumentImpl::SetSelectCheckOption(TQvDOMSelectCheckOption AValue) {
  DocumentModel()->SetSelectCheckOption(AValue);
}
void TQvDOMDocumentImpl::SetUseSchemaInstance(bool AValue) { DocumentModel()->SetUseSchemaInstance(AValue); }
void TQvDOMDocumentImpl::SetDocumentURI(std::string_view AURI) { DocumentModel()->SetDocumentURI(AURI); }
IRef<IQvDOMElement> TQvDOMDocumentImpl::CreateRootNode(std::string_view ANamespaceURI, std::string_view AQualifiedName) {
  return detail::Intf<IQvDOMElement>(DocumentModel()->CreateRootNode(ANamespaceURI, AQualifiedName));
}
void TQvDOMDocumentImpl::LoadXML(std::string_view AXML) { DocumentModel()->LoadXML(AXML); }
void TQvDOMDocumentImpl::LoadXML(TStream* AStream) { DocumentModel()->LoadXML(AStream); }
void TQvDOMDocumentImpl::LoadXML(const std::string& AFilename, Word AMode) { DocumentModel()->LoadXML(AFilename, AMode); }
void TQvDOMDocumentImpl::LoadFromXML(std::string_view AXML) { DocumentModel()->LoadFromXML(AXML); }
// Code page 0: the reader takes the encoding from the declaration.
void TQvDOMDocumentImpl::LoadFromXML(const AnsiString& AXML) {
  TQvDOMDocument* D = DocumentModel();
  // Follows the same order as QvDOMLoadDocumentXML: clear, mark as loading, read, restore the
  // state on either path, then follow the declaration. DoXMLLoaded comes last and is not reached
  // when the read raises.
  D->Clear();
  TQvMemoryStream S(AXML.data(), AXML.size());
  D->SetLoadState(lsLoading);
  try {
    QvDOMLoadFromStream(D, &S, 0);
  } catch (...) {
    D->SetLoadState(lsLoaded);
    throw;
  }
  D->SetLoadState(lsLoaded);
  FollowDeclaration(D);
  D->DoXMLLoaded();
}
void TQvDOMDocumentImpl::LoadFromStreamEx(TStream* AStream) { DocumentModel()->LoadFromStream(AStream); }
// Refused before the stream or the document is touched. LoadFromStreamEx is the way in, and it
// runs the probe to find the code page.
void TQvDOMDocumentImpl::LoadFromStream(TStream*, Word) {
  throw EQvDomNotSupported("The LoadFromStream is not supported by the DOM Document. Use the LoadFromStreamEx instead.");
}
void TQvDOMDocumentImpl::SaveToStream(TStream*, Word, bool) {
  throw EQvDomNotSupported("The SaveToStream is not supported by the DOM Document. Use the SaveToStreamEx instead.");
}
void TQvDOMDocumentImpl::SaveToStreamEx(TStream* AStream, bool AFormatted, bool AWriteBOM) {
  DocumentModel()->SaveToStream(AStream, AFormatted, AWriteBOM);
}
void TQvDOMDocumentImpl::LoadFromFile(const std::string& AFilename, Word AMode) {
  DocumentModel()->LoadFromFile(AFilename, AMode);
}
void TQvDOMDocumentImpl::SaveToFile(const std::string& AFilename, bool AFormatted, bool AWriteBOM) {
  DocumentModel()->SaveToFile(AFilename, AFormatted, AWriteBOM);
}
IRef<IQvDOMElementList> TQvDOMDocumentImpl::CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions AOptions) {
  return ListIntf(DocumentModel()->CreateElementList(ANodePath, AOptions));
}
IRef<IQvDOMElement> TQvDOMDocumentImpl::SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions AOptions) {
  return detail::Intf<IQvDOMElement>(DocumentModel()->SelectSingleElement(ANodePath, AOptions));
}

// ---------------------------------------------------------------------------
// Lookups by namespace with creation
// ---------------------------------------------------------------------------
namespace {
// An empty prefix gives the default declaration xmlns, and the prefix p gives xmlns:p.
std::string DeclarationName(std::string_view APrefix) {
  return APrefix.empty() ? std::string("xmlns") : "xmlns:" + std::string(APrefix);
}

// Marked noreturn because the callers rely on it: after the call they go straight on to creating a
// node. Attribute lookups raise the same message.
[[noreturn]] void NoChild(std::string_view ALocalName, std::string_view ANamespaceURI) {
  throw EQvDomNotFound(Format("There is no child with the localname \"%s\" and namespace \"%s\"!", ALocalName,
                              ANamespaceURI));
}
}  // namespace

// Finds a child by namespace and local name; the prefix in the qualified name plays no part in the
// match and is used only for a new element. A miss either raises or creates, so the result is not
// null.
TQvDOMElement* TQvDOMElement::ElementByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                            bool ACreateWhenNotFound) {
  std::string Local, Prefix;
  SplitQualifiedName(AQualifiedName, Local, Prefix);
  if (TQvDOMElement* E = FindElement(ANamespaceURI, Local)) return E;
  if (!ACreateWhenNotFound) NoChild(Local, ANamespaceURI);
  auto* E = new TQvDOMElement;
  E->SetNameRecord(detail::QvDOMName(FDOMDocument, AQualifiedName));
  // The element is attached before the namespace is looked up, so the lookup starts from its final
  // place in the tree. The namespace is declared on the new element only if it cannot be found
  // from there.
  detail::QvAddNewChild(this, E, nullptr, rdpAfter);
  if (!E->FindNamespace(ANamespaceURI)) E->AddAttribute(DeclarationName(Prefix))->SetNodeValue(ANamespaceURI);
  return E;
}

std::string TQvDOMElement::GetAttributeNS(std::string_view ANamespaceURI, std::string_view ALocalName) {
  // Creation is off, so a missing attribute raises EQvDomNotFound; use HasAttribute first where
  // absence is normal.
  return AttributeByName(ANamespaceURI, ALocalName, false)->GetNodeValue();
}

void TQvDOMElement::SetAttributeNS(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AValue) {
  AttributeByName(ANamespaceURI, ALocalName, true)->SetNodeValue(AValue);
}

bool TQvDOMElement::HasChildElement(std::string_view ANodeName, TQvDOMSelectOptions ASelectOptions) const {
  return FindElement(ANodeName, ASelectOptions) != nullptr;
}

bool TQvDOMElement::HasChildElement(std::string_view ANamespaceURI, std::string_view AQualifiedName) const {
  return FindElement(ANamespaceURI, AQualifiedName) != nullptr;
}

bool TQvDOMElement::HasAttribute(std::string_view ANodeName, TQvDOMSelectOptions ASelectOptions) const {
  return FindAttribute(ANodeName, ASelectOptions) != nullptr;
}

bool TQvDOMElement::HasAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName) const {
  return FindAttribute(ANamespaceURI, AQualifiedName) != nullptr;
}

// The attribute counterpart of ElementByName, with the same matching and the same choice between
// raising and creating. A new attribute is returned with no value assigned; SetAttributeNS fills
// it in afterwards.
TQvDOMAttribute* TQvDOMElement::AttributeByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                                bool ACreateWhenNotFound) {
  std::string Local, Prefix;
  SplitQualifiedName(AQualifiedName, Local, Prefix);
  if (TQvDOMAttribute* A = FindAttribute(ANamespaceURI, Local)) return A;
  if (!ACreateWhenNotFound) NoChild(Local, ANamespaceURI);
  auto* A = new TQvDOMAttribute;
  A->SetNameRecord(detail::QvDOMName(FDOMDocument, AQualifiedName));
  detail::QvAddNewChild(this, A, nullptr, rdpAfter);
  if (!FindNamespace(ANamespaceURI)) {
    auto* D = new TQvDOMAttribute;
    D->SetNameRecord(detail::QvDOMName(FDOMDocument, DeclarationName(Prefix)));
    D->SetNodeValue(ANamespaceURI);
    // The declaration is inserted in front of the attribute that needs it, so it comes first in
    // the element's attribute order.
    detail::QvAddNewChild(this, D, A, rdpBefore);
  }
  return A;
}

}  // namespace qv
