// Attribute list, namespace stack, XML scanner, reader base and SAX parser component.
// The XML reader's scan loop lives in uQvSAX_Reader.cpp.
#include "Components/xml/sax/uQvSAX.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Components/xml/sax/uQvSAX_JSON.h"
#include "Components/xml/uQvXMLStartup_Impl.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <algorithm>
#include <string>

namespace qv {

void detail::QvSAXUnitInit() {
  RegisterInterfaces<IQvSAXLocator, IQvSAXAttributes, IQvSAXLexicalHandler, IQvSAXContentHandler,
                     IQvSAXErrorHandler, IQvSAXXMLReader>();
}

namespace {
// These helpers do not return, which lets the getters below end in one of them without a return
// value. All three raise the same error code with a message for the kind of lookup that failed.
[[noreturn]] void RaiseIndex(Integer AIndex) {
  throw EQvXMLParseError(_cQvXMLListIndexOutOfBounds1, AIndex, cQvXMLErrListIndexOutOfBounds);
}
[[noreturn]] void RaiseQName(std::string_view AQName) {
  throw EQvXMLParseError(_cQvXMLListIndexOutOfBounds2, std::string(AQName), cQvXMLErrListIndexOutOfBounds);
}
[[noreturn]] void RaiseURI(std::string_view AURI, std::string_view ALocalName) {
  throw EQvXMLParseError(_cQvXMLListIndexOutOfBounds3, std::string(AURI), std::string(ALocalName),
                         cQvXMLErrListIndexOutOfBounds);
}
}  // namespace

// ---------------------------------------------------------------------------
// TQvSAXXMAttributes
// ---------------------------------------------------------------------------

TQvSAXXMAttributes::TQvSAXXMAttributes() { SetAutoDestroy(false); }

TQvSAXXMAttributes::~TQvSAXXMAttributes() = default;

// Each record is allocated separately, so its address stays the same when the pool grows. The
// links between records and FCurrent are plain pointers and rely on that.
void TQvSAXXMAttributes::Grow() { FPool.push_back(std::make_unique<TQvSAXXMAttribute>()); }

// The texts are copied, so the caller's buffers may change afterwards. They must not lie in the
// record being filled, because its Store is cleared first.
void TQvSAXXMAttributes::Add(std::string_view ALocalName, std::string_view AQName, std::string_view AURI,
                             std::string_view AValue, TQvSAXAttributeType AAttrType) {
  TQvSAXXMAttribute& R = NewRecord();
  // One buffer for the four texts; the views are set once it no longer moves.
  R.Store.clear();
  R.Store.reserve(ALocalName.size() + AQName.size() + AURI.size() + AValue.size());
  R.Store.append(ALocalName).append(AQName).append(AURI).append(AValue);
  const char* P = R.Store.data();
  // The views follow one another in the buffer. For local name "id", qualified name "x:id", URI
  // "u" and value "7", Store is "idx:idu7" and the views start at 0, 2, 6 and 7.
  R.LocalName = std::string_view(P, ALocalName.size());
  P += ALocalName.size();
  R.QName = std::string_view(P, AQName.size());
  P += AQName.size();
  R.URI = std::string_view(P, AURI.size());
  P += AURI.size();
  R.Value = std::string_view(P, AValue.size());
  R.AttrType = AAttrType;
}

// The first record is FHead and not part of the pool, so index 2 is FPool[1]. A negative index, or
// one from FCount upwards, gives nullptr and clears FCurrent.
PQvSAXXMAttribute TQvSAXXMAttributes::FindIndex(Integer AIndex) {
  // Records stand in the pool in list order, so Idx is the pool index.
  FCurrent = AIndex >= 0 && AIndex < FCount ? AIndex == 0 ? &FHead : FPool[static_cast<std::size_t>(AIndex) - 1].get()
                                             : nullptr;
  return FCurrent;
}

// Walks the list from its first record and compares without regard to case, so the earliest of
// several matches wins. FCurrent is the match afterwards, or null.
PQvSAXXMAttribute TQvSAXXMAttributes::FindQName(std::string_view AQName) {
  FCurrent = nullptr;
  for (PQvSAXXMAttribute R = FFirst; R; R = R->Next)
    if (SameText(R->QName, AQName)) return FCurrent = R;
  return nullptr;
}

// The local name has to match in every case. The URI "*" stands for any namespace only if
// AStarMatchesAll is set; otherwise it is compared like other text.
PQvSAXXMAttribute TQvSAXXMAttributes::FindURI(std::string_view AURI, std::string_view ALocalName,
                                              bool AStarMatchesAll) {
  FCurrent = nullptr;
  const bool AnyURI = AStarMatchesAll && AURI == "*";
  for (PQvSAXXMAttribute R = FFirst; R; R = R->Next)
    if (SameText(R->LocalName, ALocalName) && (AnyURI || SameText(R->URI, AURI))) return FCurrent = R;
  return nullptr;
}

// The getters by index go through here, so an index out of range raises in all of them and they
// can use the result without a test.
PQvSAXXMAttribute TQvSAXXMAttributes::GetAttribute(Integer AIndex) {
  if (PQvSAXXMAttribute R = FindIndex(AIndex)) return R;
  RaiseIndex(AIndex);
}
std::string_view TQvSAXXMAttributes::GetLocalName(Integer AIndex) { return GetAttribute(AIndex)->LocalName; }
std::string_view TQvSAXXMAttributes::GetQName(Integer AIndex) { return GetAttribute(AIndex)->QName; }
std::string_view TQvSAXXMAttributes::GetURI(Integer AIndex) { return GetAttribute(AIndex)->URI; }
TQvSAXAttributeType TQvSAXXMAttributes::GetType(Integer AIndex) { return GetAttribute(AIndex)->AttrType; }
std::string_view TQvSAXXMAttributes::GetValue(Integer AIndex) { return GetAttribute(AIndex)->Value; }

// A missing name gives -1 here, while the type and value getters raise for it.
Integer TQvSAXXMAttributes::GetIndex(std::string_view AQName) {
  PQvSAXXMAttribute R = FindQName(AQName);
  return R ? R->Idx : -1;
}
Integer TQvSAXXMAttributes::GetIndex(std::string_view AURI, std::string_view ALocalName) {
  PQvSAXXMAttribute R = FindURI(AURI, ALocalName, false);
  return R ? R->Idx : -1;
}

TQvSAXAttributeType TQvSAXXMAttributes::GetType(std::string_view AQName) {
  if (PQvSAXXMAttribute R = FindQName(AQName)) return R->AttrType;
  RaiseQName(AQName);
}
TQvSAXAttributeType TQvSAXXMAttributes::GetType(std::string_view AURI, std::string_view ALocalName) {
  if (PQvSAXXMAttribute R = FindURI(AURI, ALocalName, false)) return R->AttrType;
  RaiseURI(AURI, ALocalName);
}
std::string_view TQvSAXXMAttributes::GetValue(std::string_view AQName) {
  if (PQvSAXXMAttribute R = FindQName(AQName)) return R->Value;
  RaiseQName(AQName);
}
std::string_view TQvSAXXMAttributes::GetValue(std::string_view AURI, std::string_view ALocalName) {
  // The value lookup accepts "*" as the URI and then returns the first attribute with that local
  // name. The index and type lookups pass false and take "*" literally.
  if (PQvSAXXMAttribute R = FindURI(AURI, ALocalName, true)) return R->Value;
  RaiseURI(AURI, ALocalName);
}

// ---------------------------------------------------------------------------
// TQvSAXNamespaceList
// ---------------------------------------------------------------------------

TQvSAXNamespaceList::TQvSAXNamespaceList(TQvSAXXMLReader* AOwner) : FOwner(AOwner) {}

TQvSAXNamespaceList::~TQvSAXNamespaceList() = default;

// ALevel must not be lower than that of the newest entry, because RemoveLevel works from the end
// and stops at the first shallower one. The handler is told after the entry is stored.
void TQvSAXNamespaceList::AddURI(Integer ALevel, std::string_view APrefix, std::string_view AURI) {
  TQvSAXNamespace& N = FList.emplace_back();
  N.Level = ALevel;
  N.Prefix.assign(APrefix);
  N.URI.assign(AURI);
  ++FCount;
  FTopLevel = ALevel;
  Forget();
  if (FOwner && FOwner->FContentHandler) FOwner->FContentHandler->StartPrefixMapping(N.Prefix, N.URI);
}

void TQvSAXNamespaceList::RemoveLevel(Integer ALevel) {
  // Declarations are pushed in depth order, so those of ALevel and deeper are the newest.
  while (!FList.empty() && FList.back().Level >= ALevel) {
    // Comes before the pop, since the prefix it passes lives in the entry. With levels 1, 2, 2 and
    // 3, RemoveLevel(2) ends three mappings, newest first, and leaves level 1 on top.
    if (FOwner && FOwner->FContentHandler) FOwner->FContentHandler->EndPrefixMapping(FList.back().Prefix);
    FList.pop_back();
    --FCount;
    // When the last entry goes, FTopLevel keeps its old value.
    if (FCount) FTopLevel = FList.back().Level;
    Forget();
  }
}

// Empties the list without telling the content handler; no EndPrefixMapping is sent for the
// entries dropped here.
void TQvSAXNamespaceList::Clear() noexcept {
  FList.clear();
  FCount = 0;
  Forget();
}

// ---------------------------------------------------------------------------
// TQvXMLParser
// ---------------------------------------------------------------------------

namespace {
// The result of reading the stream's mark comes first. AStreamCodePage is used when the mark is
// not to be read, there is no stream or the detection gives 0.
Word StartCodePage(TStream* AStream, bool AReadMark, Word AStreamCodePage) {
  Word CP = 0;
  if (AReadMark && AStream) CP = static_cast<Word>(QvGetCodePage(*AStream));
  return CP ? CP : AStreamCodePage;
}

// The encoding name of an XML declaration that starts exactly "<?xml " at the first "<";
// empty when there is none.
std::string DeclaredEncoding(std::string_view T) {
  std::size_t Lt = T.find('<');
  // The blank after "xml" belongs to the comparison, so the target of another instruction such as
  // "<?xml-stylesheet" is not taken for a declaration.
  if (Lt == std::string_view::npos || T.substr(Lt, 6) != "<?xml ") return {};
  std::size_t From = Lt + 6;
  std::size_t Gt = T.find('>', From);
  // Without a ">" the rest of the text is searched.
  std::string_view Decl = T.substr(From, Gt == std::string_view::npos ? std::string_view::npos : Gt - From);
  // The search runs on a lower-case copy, but the offset is applied to the original, so the name
  // is returned in the spelling of the document.
  std::size_t At = LowerCase(Decl).find("encoding");
  if (At == std::string::npos) return {};
  std::string_view Rest = Decl.substr(At);
  std::size_t Eq = Rest.find('=');
  if (Eq == std::string_view::npos) return {};
  Rest.remove_prefix(Eq + 1);
  while (!Rest.empty() && static_cast<unsigned char>(Rest.front()) <= 32) Rest.remove_prefix(1);
  while (!Rest.empty() && static_cast<unsigned char>(Rest.back()) <= 32) Rest.remove_suffix(1);
  if (Rest.size() <= 1) return std::string(Rest);
  // Whichever quote opens the value has to close it. In version="1.0" encoding='ISO-8859-1'? the
  // rest after the second "=" starts with a single quote, and the name ends at the next one.
  char Quote = Rest.front();
  std::size_t Close = Rest.find(Quote, 1);
  if (Close == std::string_view::npos) return {};
  return std::string(Rest.substr(1, Close - 1));
}
}  // namespace

// The code page is worked out in the argument list, so any mark is read before the base class gets
// the stream. The trailing 0 only selects the constructor below.
TQvXMLParser::TQvXMLParser(TStream* ASourceStream, bool AStreamOwner, bool AReadMark, Word AStreamCodePage)
    : TQvXMLParser(ASourceStream, AStreamOwner, StartCodePage(ASourceStream, AReadMark, AStreamCodePage), 0) {}

TQvXMLParser::TQvXMLParser(TStream* ASourceStream, bool AStreamOwner, Word ACodePage, int)
    : TQvTextParser(ASourceStream, AStreamOwner, ACodePage) {
  SetCharacterSetType(GetCharacterSetType());
  // Zero means that the code page is not known. One given by the caller or found in the mark is
  // kept, and the declaration is then not looked at.
  if (ACodePage == 0) SettleEncoding();
}

TQvXMLParser::TQvXMLParser(const void* ABuffer, std::size_t ASize, Word ACodePage)
    : TQvTextParser(ABuffer, ASize, ACodePage) {
  SetCharacterSetType(GetCharacterSetType());
  if (ACodePage == 0) SettleEncoding();
}

void TQvXMLParser::SettleEncoding() {
  // A byte-order mark, detected by the text parser, wins over the declaration.
  if (QvGetCodePage(RawBytes()) != 0) return;
  std::string Name = DeclaredEncoding(Text());
  // XML without a mark and without a declared encoding is UTF-8.
  Cardinal CP = 65001;
  if (!Name.empty() && !SameText(Name, "UTF-8")) CP = QvCodePage(Name);
  // The declaration was just read byte by byte, so the bytes are not UTF-16 or UTF-32
  // whatever it claims; decoding them so would turn the document into garbage.
  if (CP == 1200 || CP == 1201 || CP == 12000 || CP == 12001) CP = 65001;
  // Changes the code page only when the settled one differs from the one in use; First then puts
  // the scan back at the beginning.
  if (CP != GetCodePage()) SetCodePage(CP);
  First();
}

// The content is UTF-8 in every family, so the single-byte markup characters serve all
// three and there is nothing to bind beyond recording the family.
void TQvXMLParser::SetCharacterSetType(TQvCharacterSetType Value) { TQvTextParser::SetCharacterSetType(Value); }

namespace {
// Zero stands for the end of the text and gives an empty found part in a message.
std::string CharText(Char C) {
  if (C == 0) return {};
  std::string S;
  AppendUTF8(S, C);
  return S;
}
}  // namespace

// Does not advance. The end is tested as well, so that whatever CurrA answers there is not taken
// for a match.
bool TQvXMLParser::CheckCurrChar(char AChar, bool ARaise) {
  if (CurrA() == AChar && !Eof()) return true;
  if (ARaise)
    throw EQvXMLParseError(_cQvXMLNotWellFormed, std::string(1, AChar), CharText(CurrChar()),
                           cQvXMLErrNotWellFormed);
  return false;
}

// The colon has its own message and is tested first; it is no name start character either, so the
// general test would otherwise report it.
void TQvXMLParser::CheckValidNameStartChar() {
  WideChar C = CurrW();
  if (C == u':')
    throw EQvXMLParseError(_cQvXMLInvalidNameStartchar1, std::string(":"), cQvXMLErrInvalidNameStartChar);
  if (!IsXMLNameStartChar(C))
    throw EQvXMLParseError(_cQvXMLInvalidNameStartchar2, CharText(CurrChar()), cQvXMLErrInvalidNameStartChar);
}

// These are the start characters of XML names within one UTF-16 unit, without the colon.
// Surrogates fall outside the ranges and give false, so characters above FFFF have to be judged by
// the caller, as IsXMLName does.
bool IsXMLNameStartChar(WideChar C) noexcept {
  return (C >= u'A' && C <= u'Z') || C == u'_' || (C >= u'a' && C <= u'z') || (C >= 0xC0 && C <= 0xD6) ||
         (C >= 0xD8 && C <= 0xF6) || (C >= 0xF8 && C <= 0x2FF) || (C >= 0x370 && C <= 0x37D) ||
         (C >= 0x37F && C <= 0x1FFF) || (C >= 0x200C && C <= 0x200D) || (C >= 0x2070 && C <= 0x218F) ||
         (C >= 0x2C00 && C <= 0x2FEF) || (C >= 0x3001 && C <= 0xD7FF) || (C >= 0xF900 && C <= 0xFDCF) ||
         (C >= 0xFDF0 && C <= 0xFFFD);
}

// Characters allowed after the first: the start characters plus hyphen, full stop, digits, the
// middle dot and combining marks. "a-1" passes as a whole, while "-a" fails at its first
// character.
bool IsXMLNameChar(WideChar C) noexcept {
  return IsXMLNameStartChar(C) || C == u'-' || C == u'.' || (C >= u'0' && C <= u'9') || C == 0xB7 ||
         (C >= 0x300 && C <= 0x36F) || (C >= 0x203F && C <= 0x2040);
}

// Checks a name that may have a prefix: "a:b" passes, while an empty name, ":a" and "a:" do not.
bool IsXMLName(std::string_view AName) noexcept {
  if (AName.empty() || AName.front() == ':' || AName.back() == ':') return false;
  const char* P = AName.data();
  const char* const E = P + AName.size();
  for (bool First = true; P < E; First = false) {
    const Char C = DecodeUTF8(P, E);
    if (C == ':') continue;
    // XML allows the characters from 10000 to EFFFF both at the start and inside of a name, so the
    // position does not matter for them.
    const bool Ok = C > 0xFFFF ? C <= 0xEFFFF
                               : First ? IsXMLNameStartChar(static_cast<WideChar>(C))
                                       : IsXMLNameChar(static_cast<WideChar>(C));
    if (!Ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// TQvSAXReader
// ---------------------------------------------------------------------------

TQvSAXReader::TQvSAXReader() : FEmptyAttributes(std::make_unique<TQvSAXXMAttributes>()) { SetAutoDestroy(false); }

TQvSAXReader::~TQvSAXReader() = default;

Integer TQvSAXReader::GetPosition() { return FParser ? static_cast<Integer>(FParser->GetPosition()) : -1; }

// After an unexpected end the line of the unfinished construct is answered, which helps more than
// the end of the text. It remains available after the parser is gone; in other cases the answer
// without a parser is -1.
Integer TQvSAXReader::GetLineNr() {
  if (FUnexpectedEOF && FLineNr >= 0) return FLineNr;
  return FParser ? FParser->GetLineNr() : -1;
}

Integer TQvSAXReader::GetColNr() {
  if (FUnexpectedEOF && FColNr >= 0) return FColNr;
  return FParser ? FParser->GetColNr() : -1;
}

// Has to run while FParser still exists, since the position is worked out from it. The fields are
// set before the handler is called, because the handler receives this reader as its locator. It
// does not throw the error again itself.
void TQvSAXReader::ReportFatal(const std::exception& E) {
  FUnexpectedEOF = dynamic_cast<const EQvTextParserEOF*>(&E) != nullptr;
  FLineNr = FColNr = -1;
  if (FUnexpectedEOF && FParser) FParser->GetLineCol(FConstructStart, FLineNr, FColNr);
  if (FErrorHandler) FErrorHandler->FatalError(this, E.what());
}

// All parse methods end here. The parser lives for one InternalParse and is dropped by Reset on
// every way out, also on an exception. It is created as not owning the stream, which stays with
// the caller.
void TQvSAXReader::RunParse(TStream* AStream, bool AReadMark, Word ACodePage, const void* ABuffer,
                            std::size_t ASize, std::string_view APublicID) {
  FPublicID.assign(APublicID);
  struct TReset {
    std::unique_ptr<TQvTextParser>& P;
    ~TReset() { P.reset(); }
  } Reset{FParser};
  FParser = CreateParser(AStream, false, AReadMark, ACodePage, ABuffer, ASize);
  InternalParse();
}

void TQvSAXReader::ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) {
  RunParse(AStream, false, ACodePage, nullptr, 0, APublicID);
}

void TQvSAXReader::ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) {
  TFileStream S(AFileName, AMode);
  // The stream is a local object and outlives the parser, which is gone when RunParse returns.
  // Code page 0 is the fallback without a mark and makes the XML parser look at the declaration.
  RunParse(&S, true, 0, nullptr, 0, APublicID);
}

void TQvSAXReader::ParseBuffer(const void* ABuffer, std::size_t ASize, Word ACodePage,
                               std::string_view APublicID) {
  // A null buffer is replaced by an empty text, so the parser gets a valid pointer; ASize has to
  // be 0 in that case.
  RunParse(nullptr, false, ACodePage, ABuffer ? ABuffer : "", ASize, APublicID);
}

void TQvSAXReader::Parse(std::string_view AText, std::string_view APublicID) {
  RunParse(nullptr, false, 65001, AText.data() ? AText.data() : "", AText.size(), APublicID);
}

void TQvSAXReader::Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) {
  RunParse(nullptr, false, ACodePage, ABytes.data() ? ABytes.data() : "", ABytes.size(), APublicID);
}

// ---------------------------------------------------------------------------
// TQvSAXXMLReader (construction; the scan is in uQvSAX_Reader.cpp)
// ---------------------------------------------------------------------------

TQvSAXXMLReader::TQvSAXXMLReader()
    : FNamespaceList(std::make_unique<TQvSAXNamespaceList>(this)),
      FAttributes(std::make_unique<TQvSAXXMAttributes>()) {}

TQvSAXXMLReader::~TQvSAXXMLReader() = default;

std::unique_ptr<TQvTextParser> TQvSAXXMLReader::CreateParser(TStream* AStream, bool AStreamOwner, bool AReadMark,
                                                             Word ACodePage, const void* ABuffer,
                                                             std::size_t ASize) {
  // A stream takes precedence over the buffer. AReadMark and AStreamOwner have no effect on a
  // buffer.
  if (AStream) return std::make_unique<TQvXMLParser>(AStream, AStreamOwner, AReadMark, ACodePage);
  return std::make_unique<TQvXMLParser>(ABuffer, ASize, ACodePage);
}

// ---------------------------------------------------------------------------
// TQvSAXParser
// ---------------------------------------------------------------------------

TQvSAXParser::TQvSAXParser(TComponent* AOwner) : TComponent(AOwner) {}

TQvSAXParser::~TQvSAXParser() = default;

// In this and the following methods an event without an assigned handler is ignored. Texts go on
// as views and are not copied, so a handler that wants to keep one has to make its own copy.
void TQvSAXParser::Warning(IQvSAXLocator* ALocator, std::string_view AMessage) {
  if (OnWarning) OnWarning(ALocator, AMessage);
}
void TQvSAXParser::Error(IQvSAXLocator* ALocator, std::string_view AMessage) {
  if (OnError) OnError(ALocator, AMessage);
}
void TQvSAXParser::FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) {
  if (OnFatalError) OnFatalError(ALocator, AMessage);
}
void TQvSAXParser::Characters(std::string_view AText) {
  if (OnCharacters) OnCharacters(this, AText);
}
void TQvSAXParser::EndDocument() {
  if (OnEndDocument) OnEndDocument(this);
}
void TQvSAXParser::EndElement(std::string_view ANamespaceURI, std::string_view ALocalName,
                              std::string_view AQName) {
  if (OnEndElement) OnEndElement(this, ANamespaceURI, ALocalName, AQName);
}
void TQvSAXParser::EndPrefixMapping(std::string_view APrefix) {
  if (OnEndPrefixMapping) OnEndPrefixMapping(this, APrefix);
}
void TQvSAXParser::IgnorableWhitespace(std::string_view AText) {
  if (OnIgnorableWhitespace) OnIgnorableWhitespace(this, AText);
}
void TQvSAXParser::ProcessingInstruction(std::string_view ATarget, std::string_view AData) {
  if (OnProcessingInstruction) OnProcessingInstruction(this, ATarget, AData);
}
void TQvSAXParser::StartDocument() {
  if (OnStartDocument) OnStartDocument(this);
}
// The attribute list is passed on as it came from the reader. It is not copied, and the reader is
// destroyed at the end of the parse.
void TQvSAXParser::StartElement(std::string_view ANamespaceURI, std::string_view ALocalName,
                                std::string_view AQName, IQvSAXAttributes* AAttributes) {
  if (OnStartElement) OnStartElement(this, ANamespaceURI, ALocalName, AQName, AAttributes);
}
void TQvSAXParser::StartPrefixMapping(std::string_view APrefix, std::string_view AURI) {
  if (OnStartPrefixMapping) OnStartPrefixMapping(this, APrefix, AURI);
}
void TQvSAXParser::Comment(std::string_view AText) {
  if (OnComment) OnComment(this, AText);
}
void TQvSAXParser::StartCDATA() {
  if (OnStartCDATA) OnStartCDATA(this);
}
void TQvSAXParser::StartDTD() {
  if (OnStartDTD) OnStartDTD(this);
}
void TQvSAXParser::EndCDATA() {
  if (OnEndCDATA) OnEndCDATA(this);
}
void TQvSAXParser::EndDTD() {
  if (OnEndDTD) OnEndDTD(this);
}

// Picks the XML or the JSON reader by the content, connects it to this component and runs it.
// OnStart comes before the stream is touched; OnFinished is called only after a parse that did not
// throw.
void TQvSAXParser::ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) {
  if (OnStart) OnStart(this);
  // The first unit above code 32 picks the reader; the reader starts on it.
  const int Unit = ACodePage == 1200 || ACodePage == 1201 ? 2 : 1;
  unsigned char Buf[2] = {0, 0};
  unsigned Value = 0;
  bool Got = false;
  // Blanks and control characters are read past. A stream that ends in the middle of a two-byte
  // unit ends the loop as well.
  while (AStream->Read(Buf, Unit) == Unit) {
    // The two-byte pages differ in byte order: "<" is 3C 00 in 1200 and 00 3C in 1201, and both
    // give 3C.
    Value = Unit == 1 ? Buf[0]
            : ACodePage == 1200 ? static_cast<unsigned>(Buf[0] | (Buf[1] << 8))
                                : static_cast<unsigned>((Buf[0] << 8) | Buf[1]);
    Got = true;
    if (Value >= 33) break;
  }
  // Goes back by one unit, so that the reader begins with the character that decided the choice.
  // Nothing is undone if no complete unit was read.
  if (Got && AStream->GetPosition() >= Unit) AStream->Seek(-Unit, soCurrent);
  std::unique_ptr<TQvSAXReader> Reader;
  // An empty stream goes to the XML reader, as does one starting with "<". Everything else goes to
  // the JSON reader, including input made up of blanks alone, where Value is the last blank.
  if (Got && Value != '<')
    Reader = std::make_unique<TQvSAXJSONReader>();
  else
    Reader = std::make_unique<TQvSAXXMLReader>();
  Reader->SetErrorHandler(static_cast<IQvSAXErrorHandler*>(this));
  Reader->SetLexicalHandler(static_cast<IQvSAXLexicalHandler*>(this));
  Reader->SetContentHandler(static_cast<IQvSAXContentHandler*>(this));
  FReader = std::move(Reader);
  // Drops the reader if the parse throws, so FReader does not outlast the call.
  struct TReset {
    std::unique_ptr<TQvSAXReader>& R;
    ~TReset() { R.reset(); }
  } Reset{FReader};
  FReader->ParseStream(AStream, ACodePage, APublicID);
  // Frees the reader before OnFinished, so the handler runs with no parse in progress.
  FReader.reset();
  if (OnFinished) OnFinished(this);
}

void TQvSAXParser::ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) {
  TFileStream S(AFileName, AMode);
  // The detected code page also decides whether ParseStream looks at units of one or two bytes.
  Word CP = static_cast<Word>(QvGetCodePage(S));
  ParseStream(&S, CP, APublicID);
}

void TQvSAXParser::ParseBuffer(const void* ABuffer, std::size_t ASize, Word ACodePage,
                               std::string_view APublicID) {
  // The memory stream lets buffers and texts take the same way through ParseStream, including the
  // choice of the reader. It is a local object and lasts until the parse is over.
  TQvMemoryStream S(ABuffer ? ABuffer : "", ASize);
  ParseStream(&S, ACodePage, APublicID);
}

void TQvSAXParser::Parse(std::string_view AText, std::string_view APublicID) {
  TQvMemoryStream S(AText.data() ? AText.data() : "", AText.size());
  ParseStream(&S, 65001, APublicID);
}

void TQvSAXParser::Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) {
  // An empty view may have a null pointer, which is replaced by an empty text.
  TQvMemoryStream S(ABytes.data() ? ABytes.data() : "", ABytes.size());
  ParseStream(&S, ACodePage, APublicID);
}

}  // namespace qv
