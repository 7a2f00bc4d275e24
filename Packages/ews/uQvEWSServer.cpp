/*
 * Keeps in memory what sessions treat as the server, and answers their lookups with an empty
 * string, false or nullptr instead of raising. Setup code adds the URLs, logons, applications and
 * stores, then hangs folders below a store's root; sessions read the same instance through
 * QvEWSServer(). Stores and folders live on the heap behind unique_ptr, so pointers to them
 * survive later additions but not Clear(). Logon and Autodiscover keys are folded to lower case on
 * both storing and lookup, and the two sides must stay in step.
 */
#include "Packages/ews/uQvEWSServer.h"

#include "Platform/rtl/AsciiCase.h"

#include <atomic>

namespace qv {

namespace {

std::string Fold(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

// The counter is shared by all stores and not reset by Clear(), so ids run "AAMkF1", "AAMkF2" and
// so on, and an id from before a Clear() does not come to mean a new folder.
std::string NewFolderId() {
  static std::atomic<unsigned> Next{1};
  return "AAMkF" + std::to_string(Next++);
}

struct TStandardFolder {
  const char* Name;
  TQvEWSFolderType Type;
  TDistinguishedFolderIdName Id;
};

// The order here is the order in which the folders appear below the root.
constexpr TStandardFolder cStandardFolders[] = {
    {"Inbox", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::inbox},
    {"Drafts", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::drafts},
    {"Sent Items", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::sentitems},
    {"Outbox", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::outbox},
    {"Deleted Items", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::deleteditems},
    {"Junk E-mail", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::junkemail},
    {"Calendar", TQvEWSFolderType::CalendarFolder, TDistinguishedFolderIdName::calendar},
    {"Contacts", TQvEWSFolderType::ContactsFolder, TDistinguishedFolderIdName::contacts},
    {"Tasks", TQvEWSFolderType::TasksFolder, TDistinguishedFolderIdName::tasks},
    {"Journal", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::journal},
    {"Notes", TQvEWSFolderType::Folder, TDistinguishedFolderIdName::notes},
};

// Searches depth first, the folder itself before its children, and stops at the first match.
TQvEWSFolderData* FindIn(TQvEWSFolderData* F, std::string_view AId) {
  if (!F) return nullptr;
  if (F->FolderId.Id == AId) return F;
  for (auto& C : F->Children)
    if (TQvEWSFolderData* R = FindIn(C.get(), AId)) return R;
  return nullptr;
}

// Ordinary folders carry -1, so ADist must be a real ordinal; -1 would find the first ordinary
// folder.
TQvEWSFolderData* FindDist(TQvEWSFolderData* F, int ADist) {
  if (!F) return nullptr;
  if (F->Distinguished == ADist) return F;
  for (auto& C : F->Children)
    if (TQvEWSFolderData* R = FindDist(C.get(), ADist)) return R;
  return nullptr;
}

}  // namespace

TQvEWSFolderData* TQvEWSFolderData::AddFolder(std::string_view ADisplayName, TQvEWSFolderType AType, int ADistinguished) {
  auto F = std::make_unique<TQvEWSFolderData>();
  F->FolderId = TItemId{NewFolderId(), "CK1"};
  F->DisplayName = ADisplayName;
  F->FolderType = AType;
  F->Distinguished = ADistinguished;
  Children.push_back(std::move(F));
  return Children.back().get();
}

// Root must be set, as AddMsgStore does. A distinguished folder that exists anywhere in the tree
// is skipped, so a second call adds nothing.
void TQvEWSStoreData::AddStandardFolders() {
  for (const auto& S : cStandardFolders)
    if (!FindDistinguished(S.Id)) Root->AddFolder(S.Name, S.Type, static_cast<int>(S.Id));
}

TQvEWSFolderData* TQvEWSStoreData::FindFolder(std::string_view AId) const { return FindIn(Root.get(), AId); }

TQvEWSFolderData* TQvEWSStoreData::FindDistinguished(TDistinguishedFolderIdName AFolder) const {
  return FindDist(Root.get(), static_cast<int>(AFolder));
}

// Destroys the stores with their folder trees, so pointers handed out earlier become invalid. The
// logon hook and the connection count are reset too, which lets a test start afresh.
void TQvEWSServer::Clear() {
  FServiceUrls.clear();
  FAutodiscover.clear();
  FLogons.clear();
  FOAuthApps.clear();
  FStores.clear();
  FDirectory.clear();
  OnLogon = nullptr;
  ConnectCount = 0;
}

void TQvEWSServer::AddServiceUrl(std::string_view AUrl) {
  if (!HasServiceUrl(AUrl)) FServiceUrls.emplace_back(AUrl);
}

bool TQvEWSServer::HasServiceUrl(std::string_view AUrl) const {
  for (const auto& U : FServiceUrls)
    if (AsciiSameText(U, AUrl)) return true;
  return false;
}

void TQvEWSServer::AddAutodiscover(std::string_view AEMailOrDomain, std::string_view AServiceUrl) {
  FAutodiscover[Fold(AEMailOrDomain)] = std::string(AServiceUrl);
  // Registers the URL as reachable too, so a session can later use it directly without
  // Autodiscover.
  AddServiceUrl(AServiceUrl);
}

std::string TQvEWSServer::Autodiscover(std::string_view AEMail) const {
  // An entry for the full address wins over one for its domain. "U@D" is folded to "u@d" and
  // looked up; if that fails, the part after position 1, "d", is tried.
  const std::string Key = Fold(AEMail);
  if (auto It = FAutodiscover.find(Key); It != FAutodiscover.end()) return It->second;
  const auto At = Key.find('@');
  if (At == std::string::npos) return "";
  if (auto It = FAutodiscover.find(Key.substr(At + 1)); It != FAutodiscover.end()) return It->second;
  return "";
}

void TQvEWSServer::AddLogon(std::string_view AUserName, std::string_view APassword) {
  FLogons[Fold(AUserName)] = std::string(APassword);
}

bool TQvEWSServer::CheckLogon(std::string_view AUserName, std::string_view APassword) const {
  if (FLogons.empty()) return true;
  auto It = FLogons.find(Fold(AUserName));
  return It != FLogons.end() && It->second == APassword;
}

// Application ids are not folded, so unlike user names they must match exactly. Adding an id again
// replaces its secret.
void TQvEWSServer::AddOAuthApp(std::string_view AAppID, std::string_view AClientSecret) {
  FOAuthApps[std::string(AAppID)] = std::string(AClientSecret);
}

bool TQvEWSServer::HasOAuthApp(std::string_view AAppID) const { return FOAuthApps.count(std::string(AAppID)) != 0; }

bool TQvEWSServer::CheckOAuthSecret(std::string_view AAppID, std::string_view ASecret) const {
  auto It = FOAuthApps.find(std::string(AAppID));
  return It != FOAuthApps.end() && (It->second.empty() || It->second == ASecret);
}

TQvEWSStoreData* TQvEWSServer::AddMsgStore(std::string_view ASmtpAddress, std::string_view ADisplayName) {
  // An existing store is answered unchanged, and the display name passed in is ignored.
  if (TQvEWSStoreData* S = FindMsgStore(ASmtpAddress)) return S;
  auto S = std::make_unique<TQvEWSStoreData>();
  S->SmtpAddress = ASmtpAddress;
  S->DisplayName = ADisplayName.empty() ? std::string(ASmtpAddress) : std::string(ADisplayName);
  S->Root = std::make_unique<TQvEWSFolderData>();
  S->Root->FolderId = TItemId{NewFolderId(), "CK1"};
  S->Root->DisplayName = "Top of Information Store";
  S->Root->Distinguished = static_cast<int>(TDistinguishedFolderIdName::msgfolderroot);
  FStores.push_back(std::move(S));
  return FStores.back().get();
}

TQvEWSStoreData* TQvEWSServer::FindMsgStore(std::string_view ASmtpAddress) const {
  for (const auto& S : FStores)
    if (AsciiSameText(S->SmtpAddress, ASmtpAddress)) return S.get();
  return nullptr;
}

// The entries sit directly in a vector, so the returned reference holds only until the next
// addition. Name resolution reports matches in the order they were added.
TQvEWSDirectoryEntry& TQvEWSServer::AddDirectoryEntry(const TQvEWSDirectoryEntry& AEntry) {
  FDirectory.push_back(AEntry);
  return FDirectory.back();
}

TQvEWSServer& QvEWSServer() {
  static TQvEWSServer S;
  return S;
}

}  // namespace qv
