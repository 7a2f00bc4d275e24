/*
 * Holds the client's value layer: names interned as small integers, property values of one of
 * three kinds, and schema elements that each wrap an XML document of their own. Field definitions
 * carry an interned number instead of text, so comparing two of them starts with an integer test.
 * A property object owns its values, and a value checks for a recorded read error before it
 * answers. Identifiers pass between the two halves as TItemId, which a value can turn into a
 * folder element and that element can turn back. The name table is shared by the whole process and
 * guarded by a mutex; the other objects have no locking.
 */
#include "Packages/ews/uQvEWSTypes.h"

#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <array>
#include <charconv>
#include <mutex>
#include <unordered_map>

namespace qv {

namespace {

// Indexed by the numeric value of TDistinguishedFolderIdName, so the order must follow the
// enumerators: value 4 gives "inbox". Inserting a name in the middle shifts all that follow.
constexpr std::array<const char*, 16> cFolderNames = {
    "calendar", "contacts", "deleteditems", "drafts", "inbox", "journal", "notes", "outbox",
    "sentitems", "tasks", "msgfolderroot", "publicfoldersroot", "root", "junkemail", "searchfolders", "voicemail"};

// Used in both directions, by position, so the order must match TMailboxTypeType.
constexpr std::array<const char*, 7> cMailboxTypes = {"Mailbox", "PublicDL", "PrivateDL", "Contact",
                                                      "PublicFolder", "Unknown", "OneOff"};

// Names maps a number to its text and Index maps the text back; both change together under Lock.
// Entries are never removed, so a number stays valid for the life of the process.
struct TShortNames {
  std::mutex Lock;
  // Slot 0 is taken by the empty name, so the first real name gets 1 and 0 can mean "no name".
  std::vector<std::string> Names{""};
  std::unordered_map<std::string, TEWSShortName> Index;
};

// A function-local static is built on first use, which lets the FLD_ constants intern their names
// during static initialisation, whatever the order of the translation units.
TShortNames& ShortNames() {
  static TShortNames S;
  return S;
}

TQvEWSFieldDef Field(const char* AName) {
  TQvEWSFieldDef D;
  D.ElementShortName = EWSStrToShortName(AName);
  return D;
}

// All six members take part: extended properties can share a short name and differ only in their
// name, id or property set.
bool SameDef(const TQvEWSFieldDef& A, const TQvEWSFieldDef& B) noexcept {
  return A.ElementShortName == B.ElementShortName && A.Extended == B.Extended && A.PropertyName == B.PropertyName &&
         A.PropertyId == B.PropertyId && A.PropertySetId == B.PropertySetId &&
         A.DistinguishedPropertySetId == B.DistinguishedPropertySetId;
}

}  // namespace

std::string DistinguishedFolderIdNameToStr(TDistinguishedFolderIdName Value) {
  const auto I = static_cast<std::size_t>(Value);
  return I < cFolderNames.size() ? cFolderNames[I] : "";
}

std::string MailboxTypeToStr(TMailboxTypeType Value) {
  const auto I = static_cast<std::size_t>(Value);
  return I < cMailboxTypes.size() ? cMailboxTypes[I] : "Unknown";
}

// The match is exact and case-sensitive: "Contact" gives entry 3, while "contact" falls through to
// Unknown.
TMailboxTypeType StrToMailboxType(std::string_view Value) {
  for (std::size_t I = 0; I < cMailboxTypes.size(); ++I)
    if (Value == cMailboxTypes[I]) return static_cast<TMailboxTypeType>(I);
  return TMailboxTypeType::Unknown;
}

// Numbers follow the order of first use, so they can differ between runs and must not be stored.
// The same text gets the same number again: if the table holds five slots, a new name becomes 5
// and a repeat returns 5.
TEWSShortName EWSStrToShortName(std::string_view AName) {
  if (AName.empty()) return 0;
  auto& S = ShortNames();
  std::lock_guard<std::mutex> G(S.Lock);
  const std::string Key(AName);
  if (auto It = S.Index.find(Key); It != S.Index.end()) return It->second;
  const auto N = static_cast<TEWSShortName>(S.Names.size());
  S.Names.push_back(Key);
  S.Index.emplace(Key, N);
  return N;
}

// Returns a copy because Names may reallocate once the lock is released. Zero, negative and
// unissued numbers give "".
std::string EWSShortNameToStr(TEWSShortName AName) {
  auto& S = ShortNames();
  std::lock_guard<std::mutex> G(S.Lock);
  if (AName <= 0 || static_cast<std::size_t>(AName) >= S.Names.size()) return "";
  return S.Names[static_cast<std::size_t>(AName)];
}

const TQvEWSFieldDef FLD_FOLDER_FOLDERID = Field("FolderId");
const TQvEWSFieldDef FLD_FOLDER_DISPLAYNAME = Field("DisplayName");
const TQvEWSFieldDef FLD_FOLDER_CHILDFOLDERCOUNT = Field("ChildFolderCount");
const TQvEWSFieldDef FLD_FOLDER_DISTINGUISHEDFOLDERID = Field("DistinguishedFolderId");
const TQvEWSFieldDef FLD_FOLDER_FOLDERCLASS = Field("FolderClass");

// ---------------------------------------------------------------------------
// TQvEWSData
// ---------------------------------------------------------------------------
TQvEWSData::TQvEWSData(std::string_view AName, const TQvEWSFieldDef& ADef) : FName(AName), FDef(ADef) {}

TQvEWSData::~TQvEWSData() = default;

// A failed read is kept as text and raised only when the value is used, so one bad property
// doesn't stop access to the others.
void TQvEWSData::CheckRead() const {
  if (!FReadError.empty()) throw Exception(FReadError);
}

void TQvEWSData::CheckValueRead() const {
  CheckRead();
  if (!FValueReadError.empty()) throw Exception(FValueReadError);
}

// Checks only the general read error, so the type can still be asked for when just the value
// failed to read.
PTypeInfo TQvEWSData::GetTypeInfo() const {
  CheckRead();
  switch (FKind) {
    case dkInteger: return TypeInfo<Integer>();
    case dkBoolean: return TypeInfo<Boolean>();
    case dkString: break;
  }
  return TypeInfo<std::string>();
}

std::string TQvEWSData::GetAsString() const {
  CheckValueRead();
  switch (FKind) {
    case dkInteger: return std::to_string(FNumber);
    case dkBoolean: return FNumber ? "True" : "False";
    case dkString: break;
  }
  return FText;
}

// Integers and booleans answer from FNumber, a boolean as 0 or 1. Text must be a whole number from
// end to end: "42" gives 42 and "" gives 0, but "42a", " 42" and a number too large for Integer
// raise EConvertError.
Integer TQvEWSData::GetAsInteger() const {
  CheckValueRead();
  if (FKind != dkString) return FNumber;
  if (FText.empty()) return 0;
  Integer V = 0;
  const auto R = std::from_chars(FText.data(), FText.data() + FText.size(), V);
  // from_chars stops quietly at the first character it can't use, so the end pointer must be
  // checked as well as the error code.
  if (R.ec != std::errc() || R.ptr != FText.data() + FText.size())
    throw EConvertError(Format("'%s' is not a valid integer value", FText));
  return V;
}

TItemId TQvEWSData::GetAsItemId() const {
  CheckValueRead();
  return TItemId{GetAsString(), FChangeKey};
}

// The value owns the result and builds a new one on each call, which destroys the one returned
// before. Edits to the element don't flow back into the value.
TEwsFolderId* TQvEWSData::GetAsFolderId() {
  FFolderId = std::make_unique<TEwsFolderId>(GetAsItemId());
  return FFolderId.get();
}

void TQvEWSData::SetAsString(std::string_view Value) {
  FKind = dkString;
  FText = Value;
  FHasValue = true;
}

void TQvEWSData::SetAsInteger(Integer Value) {
  FKind = dkInteger;
  FNumber = Value;
  FHasValue = true;
}

void TQvEWSData::SetAsBoolean(bool Value) {
  FKind = dkBoolean;
  FNumber = Value ? 1 : 0;
  FHasValue = true;
}

// The id is stored as ordinary text, so GetAsString returns it; only the change key needs a field
// of its own.
void TQvEWSData::SetAsItemId(const TItemId& Value) {
  SetAsString(Value.Id);
  FChangeKey = Value.ChangeKey;
}

void TQvEWSData::Clear() noexcept {
  FKind = dkString;
  FText.clear();
  FChangeKey.clear();
  FNumber = 0;
  FHasValue = false;
}

// A duplicate is ignored, so fields keep the order in which they were first added.
void TQvEWSFields::Add(const TQvEWSFieldDef& AField) {
  if (!Contains(AField)) FFields.push_back(AField);
}

bool TQvEWSFields::Contains(const TQvEWSFieldDef& AField) const noexcept {
  for (const auto& F : FFields)
    if (SameDef(F, AField)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// Property objects
// ---------------------------------------------------------------------------
TQvEWSData* TQvEWSPropObject::GetProp(int Index) {
  if (Index < 0 || Index >= GetPropCount()) throw EListError(Format("List index out of bounds (%d)", Index));
  return FProps[static_cast<std::size_t>(Index)].get();
}

// The object keeps ownership. Each value is allocated separately, so pointers handed out earlier
// survive growth of the list.
TQvEWSData* TQvEWSPropObject::AddProp(std::string_view AName, const TQvEWSFieldDef& ADef) {
  FProps.push_back(std::make_unique<TQvEWSData>(AName, ADef));
  return FProps.back().get();
}

// Case-sensitive; with repeated names the one added first wins, and nullptr means not found.
TQvEWSData* TQvEWSPropObject::FindProp(std::string_view AName) {
  for (auto& P : FProps)
    if (P->GetName() == AName) return P.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// Schema elements
// ---------------------------------------------------------------------------
namespace detail {

TEwsDocHolder::TEwsDocHolder(std::string_view ARootXML) : FDocument(std::make_unique<TQvDOMDocument>()) {
  QvDOMLoadDocumentXML(FDocument.get(), ARootXML);
}

TEwsDocHolder::~TEwsDocHolder() = default;

IRef<IQvDOMElement> TEwsDocHolder::RootElement() const { return FDocument->RootNode()->As<IQvDOMElement>(); }

}  // namespace detail

// The document holder must come before the schema element among the base classes, because
// RootElement() reads the document that the holder's constructor has just parsed. The other schema
// elements here depend on the same order.
TEwsFolderId::TEwsFolderId() : TEwsDocHolder("<t:FolderId xmlns:t=\"urn:qv:ews:types\"/>"),
                               TQvXMLSchemaElement(RootElement()) {
  AddSchemaInfo(idxId, ntAttribute, "Id", 0, 1, true, 0);
  AddSchemaInfo(idxChangeKey, ntAttribute, "ChangeKey", 0, 1, false, 0);
}

// Delegates first so that both attributes are registered before they are set by index.
TEwsFolderId::TEwsFolderId(const TItemId& AId) : TEwsFolderId() {
  SetStringValue(idxId, AId.Id);
  SetStringValue(idxChangeKey, AId.ChangeKey);
}

TItemId TEwsFolderId::AsItemId() { return TItemId{GetStringValue(idxId), GetStringValue(idxChangeKey)}; }

TEwsEmailAddressType::TEwsEmailAddressType()
    : TEwsDocHolder("<t:Mailbox xmlns:t=\"urn:qv:ews:types\"/>"), TQvXMLSchemaElement(RootElement()) {
  AddSchemaInfo(idxName, ntElement, "t:Name", 0, 1, false, 0);
  AddSchemaInfo(idxEmailAddress, ntElement, "t:EmailAddress", 0, 1, false, 0);
  AddSchemaInfo(idxRoutingType, ntElement, "t:RoutingType", 0, 1, false, 0);
  AddSchemaInfo(idxMailboxType, ntElement, "t:MailboxType", 0, 1, false, 0);
}

// A missing or empty element counts as an ordinary mailbox, whereas text that isn't in the table
// gives Unknown.
TMailboxTypeType TEwsEmailAddressType::GetMailboxType() {
  const std::string S = GetStringValue(idxMailboxType);
  return S.empty() ? TMailboxTypeType::Mailbox : StrToMailboxType(S);
}

void TEwsEmailAddressType::SetMailboxType(TMailboxTypeType Value) { SetStringValue(idxMailboxType, MailboxTypeToStr(Value)); }

TEwsContactItem::TEwsContactItem()
    : TEwsDocHolder("<t:Contact xmlns:t=\"urn:qv:ews:types\"/>"), TQvXMLSchemaElement(RootElement()) {
  AddSchemaInfo(idxDisplayName, ntElement, "t:DisplayName", 0, 1, false, 0);
  AddSchemaInfo(idxCompanyName, ntElement, "t:CompanyName", 0, 1, false, 0);
  AddSchemaInfo(idxDepartment, ntElement, "t:Department", 0, 1, false, 0);
  AddSchemaInfo(idxJobTitle, ntElement, "t:JobTitle", 0, 1, false, 0);
  AddSchemaInfo(idxPhoneNumbers, ntElement, "t:PhoneNumbers", 0, 1, false, 0);
}

std::vector<std::string> TEwsContactItem::GetPhoneNumbers() {
  std::vector<std::string> R;
  // Passing false leaves the document as it is when there are no phone numbers, so reading doesn't
  // add an empty element; AddPhoneNumber passes true.
  IRef<IQvDOMNode> N = GetNodeByIndex(idxPhoneNumbers, false);
  if (!N) return R;
  IRef<IQvDOMNodeList> L = N->GetChildNodes();
  for (Integer I = 0; L && I < L->Count(); ++I) {
    IRef<IQvDOMNode> C = L->GetItem(I);
    // Skips whitespace and comments between entries. Only the numbers are returned, without their
    // keys.
    if (C && C->GetNodeType() == ntElement) R.push_back(C->GetText());
  }
  return R;
}

// Appends by rewriting the parent's inner XML, so nodes fetched from it earlier should not be
// relied on afterwards. Adding the same key twice gives two entries.
void TEwsContactItem::AddPhoneNumber(std::string_view AKey, std::string_view ANumber) {
  IRef<IQvDOMNode> N = GetNodeByIndex(idxPhoneNumbers, true);
  std::string Xml = N->GetInnerXML();
  // The fragment declares the prefix itself, so it doesn't depend on the root's declaration when
  // parsed. Key and number are escaped separately, since a quote in the key would otherwise end
  // the attribute.
  Xml += "<t:Entry xmlns:t=\"urn:qv:ews:types\" Key=\"" + QvStrToXML(AKey, true, true) + "\">" +
         QvStrToXML(ANumber, false, false) + "</t:Entry>";
  N->SetInnerXML(Xml);
}

// A new display flag must be copied here too, or it is lost on assignment. A null or foreign
// source goes to the base class.
void TQvEWSFolderDialogDisplayTypes::Assign(TPersistent* Source) {
  if (auto* S = dynamic_cast<TQvEWSFolderDialogDisplayTypes*>(Source)) {
    ShowGenericFolders = S->ShowGenericFolders;
    ShowCalendarFolders = S->ShowCalendarFolders;
    ShowContactFolders = S->ShowContactFolders;
    ShowSearchFolders = S->ShowSearchFolders;
    ShowTaskFolders = S->ShowTaskFolders;
    ShowInbox = S->ShowInbox;
    ShowOutbox = S->ShowOutbox;
    ShowDeletedItems = S->ShowDeletedItems;
    ShowSentItems = S->ShowSentItems;
    ShowJournal = S->ShowJournal;
    ShowNotes = S->ShowNotes;
    return;
  }
  TPersistent::Assign(Source);
}

}  // namespace qv
