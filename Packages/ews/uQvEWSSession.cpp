/*
 * Checks a session's settings against the data in QvEWSServer() and hands out objects for stores,
 * folders, tables, items, recipients and name resolutions. Calls that need a connection go through
 * CheckActive, which runs SetActive(true): a profile load if one is required, then Connect, and
 * FActive last. A caller then goes from a store to a folder, and from there to a table of its
 * children or to a new item. These objects copy what they show and keep the store's address, by
 * which they find the shared data again when asked for more.
 */
#include "Packages/ews/uQvEWSSession.h"

#include "Packages/ews/uQvEWSServer.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>

namespace qv {

// Null until other code installs a dialog, so a caller must test each before calling it.
TQvEWSShowPropertiesProc ShowProperties = nullptr;
TQvEWSCreateAddressBookDialogFunc CreateAddressBookDialog = nullptr;
TQvEWSCreateFolderDialogFunc CreateFolderDialog = nullptr;

namespace {

// Looks for Part at each position where it still fits: with 5 characters and a Part of 3 these are
// 0 to 2. An empty Part is found in any text, so resolving an empty name matches every entry of
// the scope.
bool HasText(std::string_view S, std::string_view Part) {
  if (Part.empty()) return true;
  if (Part.size() > S.size()) return false;
  for (std::size_t I = 0; I + Part.size() <= S.size(); ++I)
    if (AsciiSameText(S.substr(I, Part.size()), Part)) return true;
  return false;
}

// The result is not null, so callers use it directly. It points into the server's data and should
// not be kept beyond the call, since Clear() destroys the stores.
TQvEWSStoreData* StoreOrRaise(std::string_view ASmtpAddress) {
  TQvEWSStoreData* S = QvEWSServer().FindMsgStore(ASmtpAddress);
  if (!S) throw EQvEWSError(Format("The message store \"%s\" could not be opened", ASmtpAddress));
  return S;
}

// ---------------------------------------------------------------------------
// Items, tables, folders and stores. They name their store by address and look the
// data up on each call, so a host that changes the data never leaves them dangling.
// ---------------------------------------------------------------------------
class TItem : public TQvEWSPropObject, public virtual IQvEWSItem {
public:
  TItem(TQvEWSItemType AType, TItemId AFolder, std::string AStore)
      : FType(AType), FFolder(std::move(AFolder)), FStore(std::move(AStore)) {
    // The initializer list has set FType and FFolder by now, and both properties are built from
    // them.
    AddProp("ItemClass", TQvEWSFieldDef{EWSStrToShortName("ItemClass")})->SetAsString(ItemClass());
    AddProp("ParentFolderId", TQvEWSFieldDef{EWSStrToShortName("ParentFolderId")})->SetAsItemId(FFolder);
  }
  TQvEWSItemType GetItemType() override { return FType; }
  TItemId GetParentFolderId() override { return FFolder; }
  std::string GetMsgStoreName() override { return FStore; }
  // Constant, as nothing in this class stores the item.
  bool GetIsNew() override { return true; }

private:
  [[nodiscard]] std::string ItemClass() const {
    switch (FType) {
      case TQvEWSItemType::Message: return "IPM.Note";
      case TQvEWSItemType::CalendarItem: return "IPM.Appointment";
      case TQvEWSItemType::Contact: return "IPM.Contact";
      case TQvEWSItemType::Task: return "IPM.Task";
      case TQvEWSItemType::PostItem: return "IPM.Post";
      default: return "IPM";
    }
  }
  TQvEWSItemType FType;
  TItemId FFolder;
  std::string FStore;
};

// Lists the child folders of one folder. Open() copies the rows, so later changes to the tree show
// only after another Open(). The data objects are made on first request and refilled on each move,
// so a pointer from GetField stays the same and shows the new row after Next().
class TFolderTable : public TQvObject, public virtual IQvEWSTable {
public:
  TFolderTable(std::string AStore, std::string AFolder) : FStore(std::move(AStore)), FFolder(std::move(AFolder)) {}
  TQvEWSFields* GetFields() override { return &FFields; }
  void Open() override {
    // Cleared before the lookups, so if one of them raises during a reopening the table has no
    // rows and Eof() is true.
    FRows.clear();
    TQvEWSFolderData* F = StoreOrRaise(FStore)->FindFolder(FFolder);
    if (!F) throw EQvEWSError(Format("The folder \"%s\" does not exist", FFolder));
    for (const auto& C : F->Children) FRows.push_back(TRow{C->FolderId, C->DisplayName,
                                                           static_cast<int>(C->Children.size()), C->Distinguished});
    FOpen = true;
    // Refills data objects left from an earlier Open(); without it they would still show the old
    // rows.
    First();
  }
  void First() override { FRow = 0; Load(); }
  // A table that is not open counts as being at its end, so a reading loop simply does not run.
  bool Eof() override { return !FOpen || FRow >= FRows.size(); }
  void Next() override {
    // At the end the row stays put, so further calls do not push FRow beyond the row count.
    if (!Eof()) ++FRow;
    Load();
  }
  int GetRecordCount() override { return static_cast<int>(FRows.size()); }
  bool HasValue(const TQvEWSFieldDef& AField) override {
    // Answers false where GetField would raise, so it can be asked in any state of the table.
    if (Eof() || !FFields.Contains(AField)) return false;
    return Data(AField)->HasValue();
  }
  TQvEWSData* GetField(const TQvEWSFieldDef& AField) override {
    // The three checks go from the field to the table to the row, so the error names the first
    // thing that is missing.
    if (!FFields.Contains(AField)) throw EListError("Field not part of the table");
    if (!FOpen) throw EInvalidOperation("Table not open");
    if (Eof()) throw EInvalidOperation("No current row");
    return Data(AField);
  }

private:
  struct TRow {
    TItemId Id;
    std::string Name;
    int ChildCount;
    int Distinguished;
  };
  TQvEWSData* Data(const TQvEWSFieldDef& AField) {
    // Fields are told apart by their short name alone. The objects are held by unique_ptr because
    // callers keep pointers to them while FData grows.
    for (auto& D : FData)
      if (D->PropDef().ElementShortName == AField.ElementShortName) return D.get();
    FData.push_back(std::make_unique<TQvEWSData>(EWSShortNameToStr(AField.ElementShortName), AField));
    Fill(*FData.back());
    return FData.back().get();
  }
  void Load() {
    for (auto& D : FData) Fill(*D);
  }
  void Fill(TQvEWSData& D) const {
    // Cleared first, so a row without a value, or the position past the end, does not show the
    // previous row's data. An ordinary folder, with -1 as its ordinal, leaves the distinguished id
    // cleared.
    D.Clear();
    if (FRow >= FRows.size()) return;
    const TRow& R = FRows[FRow];
    const TEWSShortName N = D.PropDef().ElementShortName;
    if (N == FLD_FOLDER_FOLDERID.ElementShortName) D.SetAsItemId(R.Id);
    else if (N == FLD_FOLDER_DISPLAYNAME.ElementShortName) D.SetAsString(R.Name);
    else if (N == FLD_FOLDER_CHILDFOLDERCOUNT.ElementShortName) D.SetAsInteger(R.ChildCount);
    else if (N == FLD_FOLDER_DISTINGUISHEDFOLDERID.ElementShortName && R.Distinguished >= 0) D.SetAsInteger(R.Distinguished);
  }
  std::string FStore;
  std::string FFolder;
  TQvEWSFields FFields;
  std::vector<TRow> FRows;
  std::vector<std::unique_ptr<TQvEWSData>> FData;
  std::size_t FRow = 0;
  bool FOpen = false;
};

// A copy of the folder's data at the time it was opened: a later rename shows only in a newly
// opened object. The source reference is used in the constructor alone and not kept.
class TFolder : public TQvEWSPropObject, public virtual IQvEWSFolder {
public:
  TFolder(std::string AStore, const TQvEWSFolderData& F)
      : FStore(std::move(AStore)), FId(F.FolderId), FType(F.FolderType), FName(F.DisplayName) {
    AddProp("FolderId", FLD_FOLDER_FOLDERID)->SetAsItemId(FId);
    AddProp("DisplayName", FLD_FOLDER_DISPLAYNAME)->SetAsString(FName);
    AddProp("ChildFolderCount", FLD_FOLDER_CHILDFOLDERCOUNT)->SetAsInteger(static_cast<Integer>(F.Children.size()));
    // An ordinary folder does not get this property at all, so a reader must allow for its
    // absence.
    if (F.Distinguished >= 0)
      AddProp("DistinguishedFolderId", FLD_FOLDER_DISTINGUISHEDFOLDERID)->SetAsInteger(F.Distinguished);
  }
  TItemId GetFolderId() override { return FId; }
  TQvEWSFolderType GetFolderType() override { return FType; }
  std::string GetDisplayName() override { return FName; }
  // The table is handed out closed. The caller picks fields and calls Open(), which looks the
  // folder up again by id and raises if it has gone.
  IRef<IQvEWSTable> GetChildFolders() override { return IRef<IQvEWSTable>(new TFolderTable(FStore, FId.Id)); }
  IRef<IQvEWSItem> CreateItem(TQvEWSItemType AItemType) override {
    return IRef<IQvEWSItem>(new TItem(AItemType, FId, FStore));
  }

private:
  std::string FStore;
  TItemId FId;
  TQvEWSFolderType FType;
  std::string FName;
};

// Its name is the SMTP address, not the display name, because that address is what later lookups
// go by.
class TMsgStore : public TQvEWSPropObject, public virtual IQvEWSMsgStore {
public:
  explicit TMsgStore(const TQvEWSStoreData& S) : FName(S.SmtpAddress) {
    AddProp("DisplayName", TQvEWSFieldDef{EWSStrToShortName("DisplayName")})->SetAsString(S.DisplayName);
    AddProp("SmtpAddress", TQvEWSFieldDef{EWSStrToShortName("SmtpAddress")})->SetAsString(S.SmtpAddress);
  }
  std::string GetName() override { return FName; }
  IRef<IQvEWSFolder> OpenDistinguishedFolder(TDistinguishedFolderIdName AFolder, std::string_view AMailbox) override {
    // An empty mailbox means this store. Any other address opens the folder in that store, and the
    // folder then carries that address for its own lookups.
    const std::string Store = AMailbox.empty() ? FName : std::string(AMailbox);
    TQvEWSFolderData* F = StoreOrRaise(Store)->FindDistinguished(AFolder);
    if (!F)
      throw EQvEWSError(Format("The folder \"%s\" does not exist in \"%s\"", DistinguishedFolderIdNameToStr(AFolder), Store));
    return IRef<IQvEWSFolder>(new TFolder(Store, *F));
  }
  // Only this store is searched, so the id of a folder in another mailbox raises even though that
  // folder exists.
  IRef<IQvEWSFolder> OpenFolder(const TItemId& AFolderId) override {
    TQvEWSFolderData* F = StoreOrRaise(FName)->FindFolder(AFolderId.Id);
    if (!F) throw EQvEWSError(Format("The folder \"%s\" does not exist", AFolderId.Id));
    return IRef<IQvEWSFolder>(new TFolder(FName, *F));
  }
  IRef<IQvEWSFolder> OpenFolder(TEwsFolderId* AFolderId) override {
    if (!AFolderId) throw EArgumentException("No folder id given");
    return OpenFolder(AFolderId->AsItemId());
  }

private:
  std::string FName;
};

// Copies a directory entry into a mailbox and a contact. Both are members, so the pointers
// returned by the getters are valid only as long as the resolution lives.
class TResolution : public TQvObject, public virtual IQvEWSResolution {
public:
  explicit TResolution(const TQvEWSDirectoryEntry& E) {
    FMailbox.SetStringValue(TEwsEmailAddressType::idxName, E.Name);
    FMailbox.SetStringValue(TEwsEmailAddressType::idxEmailAddress, E.EmailAddress);
    FMailbox.SetStringValue(TEwsEmailAddressType::idxRoutingType, E.RoutingType);
    FMailbox.SetMailboxType(E.MailboxType);
    FContact.SetStringValue(TEwsContactItem::idxDisplayName, E.DisplayName);
    FContact.SetStringValue(TEwsContactItem::idxJobTitle, E.JobTitle);
    FContact.SetStringValue(TEwsContactItem::idxCompanyName, E.CompanyName);
    FContact.SetStringValue(TEwsContactItem::idxDepartment, E.Department);
    int N = 0;
    // Phone numbers get keys counted from 1, so two numbers become "Phone1" and "Phone2".
    for (const auto& P : E.PhoneNumbers) FContact.AddPhoneNumber("Phone" + std::to_string(++N), P);
  }
  TEwsEmailAddressType* GetMailbox() override { return &FMailbox; }
  TEwsContactItem* GetContact() override { return &FContact; }

private:
  TEwsEmailAddressType FMailbox;
  TEwsContactItem FContact;
};

// ResolveName fills the two public fields directly; callers see only the interface, which gives no
// way to change them.
class TResolutionSet : public TQvObject, public virtual IQvEWSResolutionSet {
public:
  int GetCount() override { return static_cast<int>(FItems.size()); }
  IRef<IQvEWSResolution> GetItem(int Index) override {
    if (Index < 0 || Index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<std::size_t>(Index)];
  }
  bool GetIncludesLastItemInRange() override { return FIncludesLast; }
  std::vector<IRef<IQvEWSResolution>> FItems;
  bool FIncludesLast = true;
};

// The name is fixed at creation. The address starts out empty, and the routing type and mailbox
// type have defaults that suit an ordinary SMTP mailbox.
class TRecipient : public TQvObject, public virtual IQvEWSRecipient {
public:
  explicit TRecipient(std::string_view AName) : FName(AName) {}
  std::string GetName() override { return FName; }
  std::string GetEmailAddress() override { return FEmail; }
  void SetEmailAddress(std::string_view Value) override { FEmail = Value; }
  std::string GetRoutingType() override { return FRouting; }
  void SetRoutingType(std::string_view Value) override { FRouting = Value; }
  TMailboxTypeType GetMailboxType() override { return FType; }
  void SetMailboxType(TMailboxTypeType Value) override { FType = Value; }

private:
  std::string FName;
  std::string FEmail;
  std::string FRouting = "SMTP";
  TMailboxTypeType FType = TMailboxTypeType::Mailbox;
};

class TRecipients : public TQvObject, public virtual IQvEWSRecipients {
public:
  // Writes the form that SetText reads: names separated by "; ", each followed by its address in
  // angle brackets when it has one.
  std::string GetText() override {
    std::string R;
    for (auto& P : FItems) {
      if (!R.empty()) R += "; ";
      R += P->GetName();
      if (!P->GetEmailAddress().empty()) R += " <" + P->GetEmailAddress() + ">";
    }
    return R;
  }
  // Replaces the list. "A <x>; B" splits at position 5 into "A <x>", giving the name "A" with the
  // address "x", and "B", giving a name without an address. The next start is then 9, beyond the
  // length of 8, which ends the loop.
  void SetText(std::string_view Value) override {
    FItems.clear();
    std::size_t Start = 0;
    while (Start <= Value.size()) {
      std::size_t End = Value.find_first_of(";,", Start);
      if (End == std::string_view::npos) End = Value.size();
      const std::string Part = Trim(Value.substr(Start, End - Start));
      // Empty parts, as from doubled or trailing separators or an empty text, add no recipient.
      if (!Part.empty()) {
        std::string Name = Part, Email;
        const auto Lt = Part.find('<');
        const auto Gt = Part.rfind('>');
        // The brackets must come in the right order; otherwise the part is treated as plain text.
        if (Lt != std::string::npos && Gt != std::string::npos && Gt > Lt) {
          Email = Trim(std::string_view(Part).substr(Lt + 1, Gt - Lt - 1));
          Name = Trim(std::string_view(Part).substr(0, Lt));
          // An address in brackets without a name before it serves as the name too, so the
          // recipient does not end up nameless.
          if (Name.empty()) Name = Email;
        } else if (Part.find('@') != std::string::npos) {
          Email = Part;
        }
        Add(Name)->SetEmailAddress(Email);
      }
      Start = End + 1;
    }
  }
  int GetCount() override { return static_cast<int>(FItems.size()); }
  IRef<IQvEWSRecipient> GetItem(int Index) override {
    if (Index < 0 || Index >= GetCount()) throw EListError(Format("List index out of bounds (%d)", Index));
    return FItems[static_cast<std::size_t>(Index)];
  }
  IRef<IQvEWSRecipient> Add(std::string_view AName) override {
    FItems.emplace_back(new TRecipient(AName));
    return FItems.back();
  }
  void Clear() override { FItems.clear(); }

private:
  std::vector<IRef<IQvEWSRecipient>> FItems;
};

}  // namespace

// ---------------------------------------------------------------------------
// TQvEWSCustomSession
// ---------------------------------------------------------------------------
TQvEWSCustomSession::TQvEWSCustomSession(TComponent* AOwner)
    : TQvEWSBaseSession(AOwner),
      FProxyCredentials(std::make_unique<TQvCredentials>()),
      FCredentials(std::make_unique<TQvCredentials>()),
      FOAuth(std::make_unique<TQvOAuth>()),
      FAdditionalMailboxes(std::make_unique<TStringList>()) {}

// Withdraws the registration, or the container would later notify a session that no longer exists.
TQvEWSCustomSession::~TQvEWSCustomSession() {
  if (FProfileContainer) FProfileContainer->RemoveFreeNotification(this);
}

// The session does not own the container. It registers for the container's end instead, and
// Notification then clears the pointer. The old registration must go first, so that a container no
// longer in use stops notifying this session.
void TQvEWSCustomSession::SetProfileContainer(TQvEWSProfileCustomContainer* Value) {
  if (Value == FProfileContainer) return;
  if (FProfileContainer) FProfileContainer->RemoveFreeNotification(this);
  FProfileContainer = Value;
  if (Value) Value->FreeNotification(this);
}

void TQvEWSCustomSession::Notification(TComponent* AComponent, TOperation Operation) {
  TQvEWSBaseSession::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FProfileContainer) FProfileContainer = nullptr;
}

// Credentials, OAuth data and mailboxes are copied into this session's own objects, so the two
// sessions share nothing afterwards. The profile container, the profile name, the events and the
// active state are not taken over, and an active session is not reconnected.
void TQvEWSCustomSession::AssignSettings(const TQvEWSCustomSession* Source) {
  if (!Source || Source == this) return;
  FUserAgent = Source->FUserAgent;
  FProxyServer = Source->FProxyServer;
  FProxyServerBypass = Source->FProxyServerBypass;
  FProxyCredentials->Assign(Source->FProxyCredentials.get());
  FAccessType = Source->FAccessType;
  FSecurityFlags = Source->FSecurityFlags;
  FCredentials->Assign(Source->FCredentials.get());
  FServiceUrl = Source->FServiceUrl;
  FAutodiscoverEMail = Source->FAutodiscoverEMail;
  FConnectingSIDType = Source->FConnectingSIDType;
  FConnectingSID = Source->FConnectingSID;
  FNTService = Source->FNTService;
  FLogonDialog = Source->FLogonDialog;
  FPasswordDialog = Source->FPasswordDialog;
  FOAuth->Assign(Source->FOAuth.get());
  FAdditionalMailboxes->Assign(Source->FAdditionalMailboxes.get());
  FUseAutoDiscover = Source->FUseAutoDiscover;
}

void TQvEWSCustomSession::SetActive(bool Value) {
  if (Value == FActive) return;
  if (!Value) {
    // BeforeLogoff still sees an active session, AfterLogoff an inactive one. If BeforeLogoff
    // raises, the session stays active.
    if (BeforeLogoff) BeforeLogoff(this);
    FActive = false;
    if (AfterLogoff) AfterLogoff(this);
    return;
  }
  // The profile name comes from the first source that has one: the session's own, the container's
  // default unless it asks to prompt, a selection, a new profile. With the SelectProfile and
  // CreateProfile defined below the last two give nothing, which ends in the exception.
  // LoadProfile overwrites the session's settings, so it must run before Connect.
  if (FProfileContainer && FProfileRequired) {
    std::string Name = FProfileName;
    if (Name.empty() && !FProfileContainer->GetPromptForProfile()) Name = FProfileContainer->GetDefaultProfileName();
    if (Name.empty()) Name = SelectProfile();
    if (Name.empty()) Name = CreateProfile("");
    if (Name.empty()) throw EQvEWSError("No profile was selected");
    LoadProfile(Name);
  }
  SetWaitCursor(true);
  try {
    Connect();
  } catch (...) {
    // The cursor is restored on failure too, and the exception goes on to the caller with FActive
    // still false.
    SetWaitCursor(false);
    throw;
  }
  SetWaitCursor(false);
  // Set only after Connect has returned, so the session still counts as inactive while OnLogon
  // runs.
  FActive = true;
  if (AfterLogon) AfterLogon(this);
}

// Checks in turn the service, the sign-in, the impersonated mailbox and the host's hook. The first
// failure raises, and later checks do not run.
void TQvEWSCustomSession::Connect() {
  TQvEWSServer& Srv = QvEWSServer();
  if (FUseAutoDiscover) {
    if (FAutodiscoverEMail.empty()) throw EQvEWSError("No Autodiscover e-mail address specified!");
    const std::string Url = Srv.Autodiscover(FAutodiscoverEMail);
    if (Url.empty()) throw EQvEWSError(Format("Autodiscover found no service for \"%s\"", FAutodiscoverEMail));
    // The answer overwrites the configured URL. It needs no reachability check, because
    // AddAutodiscover has registered it as a service URL.
    FServiceUrl = Url;
  } else {
    if (FServiceUrl.empty()) throw EQvEWSError("No service URL specified!");
    if (!Srv.HasServiceUrl(FServiceUrl)) throw EQvEWSError(Format("The service \"%s\" could not be reached", FServiceUrl));
  }
  // An application id selects OAuth, and the basic logon check is then skipped. Only the password
  // grant still compares the user name and password.
  if (!FOAuth->GetAppID().empty()) {
    if (!Srv.HasOAuthApp(FOAuth->GetAppID()))
      throw EQvEWSError(Format("OAuth: the client app id \"%s\" is not registered", FOAuth->GetAppID()));
    switch (FOAuth->GetGrantType()) {
      case oagtClientCredentials:
        if (!Srv.CheckOAuthSecret(FOAuth->GetAppID(), FOAuth->GetClientSecret()))
          throw EQvEWSError("OAuth: the client secret was rejected");
        break;
      case oagtPassword:
        if (!Srv.CheckLogon(FCredentials->GetUserName(), FCredentials->GetPassword()))
          throw EQvEWSError("OAuth: the user name or password was rejected");
        break;
      default: break;  // the user signs in interactively
    }
  } else if (Srv.HasLogons()) {
    if (FCredentials->GetUserName().empty()) throw EQvEWSError("The server asks for credentials (401)");
    if (!Srv.CheckLogon(FCredentials->GetUserName(), FCredentials->GetPassword()))
      throw EQvEWSError("The credentials were rejected (401)");
  }
  // Only an impersonation by SMTP address can be checked against the stores; the other kinds pass
  // unchecked.
  if (!FConnectingSID.empty() && FConnectingSIDType == TConnectingSIDType::SmtpAddress && !Srv.FindMsgStore(FConnectingSID))
    throw EQvEWSError(Format("The impersonated mailbox \"%s\" does not exist", FConnectingSID));
  if (Srv.OnLogon) Srv.OnLogon(this);
  // Counted last, so an attempt that fails or is refused by OnLogon does not raise the count.
  ++Srv.ConnectCount;
}

void TQvEWSCustomSession::CheckActive() {
  if (!FActive) SetActive(true);
}

// Tries the impersonated address, the store of the Autodiscover address, the store named by the
// user name, and then the first store. The impersonated address is returned as configured, without
// a lookup here. An empty result means that the server has no stores.
std::string TQvEWSCustomSession::DefaultStoreName() const {
  TQvEWSServer& Srv = QvEWSServer();
  if (!FConnectingSID.empty() && FConnectingSIDType == TConnectingSIDType::SmtpAddress) return FConnectingSID;
  if (!FAutodiscoverEMail.empty() && Srv.FindMsgStore(FAutodiscoverEMail)) return Srv.FindMsgStore(FAutodiscoverEMail)->SmtpAddress;
  std::string User = FCredentials->GetUserName();
  if (const auto P = User.find('\\'); P != std::string::npos) User.erase(0, P + 1);
  if (TQvEWSStoreData* S = Srv.FindMsgStore(User)) return S->SmtpAddress;
  return Srv.MsgStoreCount() > 0 ? Srv.MsgStores(0)->SmtpAddress : std::string();
}

IRef<IQvEWSResolutionSet> TQvEWSCustomSession::ResolveName(std::string_view AText, TSearchScope AScope) {
  CheckActive();
  std::string Text = Trim(AText);
  bool SmtpOnly = false;
  // The prefix, in any ASCII case, limits the search to e-mail addresses. The five characters
  // erased are the length of "smtp:".
  if (AsciiStartsText(Text, "smtp:")) {
    SmtpOnly = true;
    Text.erase(0, 5);
  }
  const auto Matches = [&](const TQvEWSDirectoryEntry& E) {
    if (SmtpOnly) return !E.EmailAddress.empty() && HasText(E.EmailAddress, Text);
    return HasText(E.Name, Text) || HasText(E.DisplayName, Text) || HasText(E.EmailAddress, Text);
  };
  // Each element is one pass over the directory, so the combined scopes list all matches of the
  // first kind before those of the second.
  std::vector<bool> Order;  // true: contacts
  switch (AScope) {
    case ssActiveDirectory: Order = {false}; break;
    case ssActiveDirectoryContacts: Order = {false, true}; break;
    case ssContacts: Order = {true}; break;
    case ssContactsActiveDirectory: Order = {true, false}; break;
  }
  IRef<TResolutionSet> R(new TResolutionSet);
  for (bool Contacts : Order)
    for (const auto& E : QvEWSServer().Directory()) {
      if (E.IsContact != Contacts || !Matches(E)) continue;
      // The test comes after the match, so exactly 100 matches still count as complete, and only
      // the 101st clears the flag. The break leaves just the inner loop; in a second pass the full
      // set stops at the first match again.
      if (static_cast<int>(R->FItems.size()) == TQvEWSServer::cMaxResolutions) {
        R->FIncludesLast = false;
        break;
      }
      R->FItems.emplace_back(new TResolution(E));
    }
  return IRef<IQvEWSResolutionSet>(R.get());
}

// Needs no connection, because the list only holds what the caller puts in.
IRef<IQvEWSRecipients> TQvEWSCustomSession::CreateRecipients() { return IRef<IQvEWSRecipients>(new TRecipients); }

IRef<IQvEWSMsgStore> TQvEWSCustomSession::OpenMsgStore(std::string_view ASmtpAddress) {
  CheckActive();
  return IRef<IQvEWSMsgStore>(new TMsgStore(*StoreOrRaise(ASmtpAddress)));
}

IRef<IQvEWSMsgStore> TQvEWSCustomSession::OpenDefaultMsgStore() {
  CheckActive();
  const std::string Name = DefaultStoreName();
  // GetDefaultMsgStore answers an empty name in this case, while opening has to raise.
  if (Name.empty()) throw EQvEWSError("There is no default message store");
  return IRef<IQvEWSMsgStore>(new TMsgStore(*StoreOrRaise(Name)));
}

std::string TQvEWSCustomSession::GetDefaultMsgStore() {
  CheckActive();
  return DefaultStoreName();
}

// Rebuilds the one list that the session owns, so an earlier result changes with each call. The
// default store comes first and is not repeated when the additional mailboxes name it too. Those
// names are not checked here; a wrong one raises when it is opened.
TQvEWSMsgStores* TQvEWSCustomSession::GetMsgStores() {
  CheckActive();
  FMsgStores.Clear();
  const std::string Default = DefaultStoreName();
  if (!Default.empty()) FMsgStores.Add(Default);
  for (int I = 0; I < FAdditionalMailboxes->Count(); ++I) {
    const std::string& S = FAdditionalMailboxes->Strings(I);
    if (!AsciiSameText(S, Default)) FMsgStores.Add(S);
  }
  return &FMsgStores;
}

int TQvEWSCustomSession::GetProfileNames(TStrings* AList) {
  // Cleared before the container is tested, so without one the caller gets an empty list, not its
  // old contents.
  AList->Clear();
  if (!FProfileContainer) return 0;
  FProfileContainer->GetProfileNames(AList);
  return AList->Count();
}

void TQvEWSCustomSession::LoadProfile(std::string_view AProfileName) {
  if (!FProfileContainer) throw EQvEWSError("The session has no profile container");
  FProfileContainer->LoadProfile(AProfileName, this);
  // Set only after loading succeeded, so an unknown profile leaves the previous name in place.
  FProfileName = AProfileName;
}

void TQvEWSCustomSession::DoOnShowProfileDialog(TObject* AForm) {
  if (OnShowProfileDialog) OnShowProfileDialog(AForm);
}

// Does nothing here; SetActive still calls it in pairs around Connect, and that pairing must hold
// for any version that changes the cursor.
void TQvEWSCustomSession::SetWaitCursor(bool) {}

// Saves the session's current settings under the trimmed name and answers that name. An empty
// result means nothing was created. Without a container the name is answered although nothing is
// stored.
std::string TQvEWSCustomSession::CreateProfile(std::string_view AProfileName) {
  std::string Name = Trim(AProfileName);
  if (Name.empty()) return Name;
  if (FProfileContainer) FProfileContainer->SaveProfile(Name, this);
  return Name;
}

// There is no dialog here, so nothing is selected, and SetActive goes on to CreateProfile.
std::string TQvEWSCustomSession::SelectProfile() { return ""; }

bool TQvEWSCustomSession::EditProfile(std::string_view) { return false; }

}  // namespace qv
