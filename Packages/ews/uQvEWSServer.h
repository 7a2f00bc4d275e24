// The data the client answers from: service URLs and Autodiscover answers, accepted
// logons and OAuth applications, message stores with their folder trees, and the
// directory that name resolution searches. A host (or a test) fills the process's one
// instance, QvEWSServer(), before sessions connect. Main thread only, like the dialogs.
#pragma once

#include "Packages/ews/uQvEWSTypes.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvEWSCustomSession;

/// A folder of a store.
struct TQvEWSFolderData {
  TItemId FolderId;
  std::string DisplayName;
  TQvEWSFolderType FolderType = TQvEWSFolderType::Folder;
  /// -1: not a distinguished folder; otherwise a TDistinguishedFolderIdName ordinal.
  int Distinguished = -1;
  std::vector<std::unique_ptr<TQvEWSFolderData>> Children;
  /// Adds a child folder with a generated id and answers it.
  TQvEWSFolderData* AddFolder(std::string_view ADisplayName, TQvEWSFolderType AType = TQvEWSFolderType::Folder,
                              int ADistinguished = -1);
};

/// A mailbox: its SMTP address, display name and the folder tree under msgfolderroot.
struct TQvEWSStoreData {
  std::string SmtpAddress;
  std::string DisplayName;
  std::unique_ptr<TQvEWSFolderData> Root;
  /// Adds the usual distinguished folders (inbox, drafts, calendar, ...) below the root.
  void AddStandardFolders();
  /// The folder with that id, or nullptr.
  [[nodiscard]] TQvEWSFolderData* FindFolder(std::string_view AId) const;
  /// The distinguished folder, or nullptr.
  [[nodiscard]] TQvEWSFolderData* FindDistinguished(TDistinguishedFolderIdName AFolder) const;
};

/// A directory entry or contact that name resolution can find.
struct TQvEWSDirectoryEntry {
  bool IsContact = false;  // found under the Contacts scopes, else under ActiveDirectory
  std::string Name;
  std::string EmailAddress;
  std::string RoutingType = "SMTP";
  TMailboxTypeType MailboxType = TMailboxTypeType::Mailbox;
  std::string DisplayName;
  std::string JobTitle;
  std::string CompanyName;
  std::string Department;
  std::vector<std::string> PhoneNumbers;
};

class TQvEWSServer {
public:
  /// At most this many resolutions are answered; a set with more matches does not
  /// include the last one.
  static constexpr int cMaxResolutions = 100;

  void Clear();

  /// A service URL the client can reach (compared without regard to ASCII case).
  void AddServiceUrl(std::string_view AUrl);
  [[nodiscard]] bool HasServiceUrl(std::string_view AUrl) const;
  /// The service URL that Autodiscover answers for an address, or for every address of
  /// a domain when AEMailOrDomain has no "@".
  void AddAutodiscover(std::string_view AEMailOrDomain, std::string_view AServiceUrl);
  /// "" when Autodiscover finds nothing.
  [[nodiscard]] std::string Autodiscover(std::string_view AEMail) const;

  /// A logon that basic authentication accepts (user name without regard to ASCII
  /// case, password exactly). With no logon added every basic logon is accepted.
  void AddLogon(std::string_view AUserName, std::string_view APassword);
  [[nodiscard]] bool CheckLogon(std::string_view AUserName, std::string_view APassword) const;
  [[nodiscard]] bool HasLogons() const noexcept { return !FLogons.empty(); }
  /// An OAuth application by client id; an empty secret accepts any.
  void AddOAuthApp(std::string_view AAppID, std::string_view AClientSecret = {});
  [[nodiscard]] bool HasOAuthApp(std::string_view AAppID) const;
  [[nodiscard]] bool CheckOAuthSecret(std::string_view AAppID, std::string_view ASecret) const;

  /// Adds a store (with only its root folder); answers it. An address that exists
  /// already answers that store.
  TQvEWSStoreData* AddMsgStore(std::string_view ASmtpAddress, std::string_view ADisplayName = {});
  /// By SMTP address, ASCII case ignored; nullptr when unknown.
  [[nodiscard]] TQvEWSStoreData* FindMsgStore(std::string_view ASmtpAddress) const;
  [[nodiscard]] int MsgStoreCount() const noexcept { return static_cast<int>(FStores.size()); }
  [[nodiscard]] TQvEWSStoreData* MsgStores(int Index) const { return FStores.at(static_cast<std::size_t>(Index)).get(); }

  TQvEWSDirectoryEntry& AddDirectoryEntry(const TQvEWSDirectoryEntry& AEntry);
  [[nodiscard]] const std::vector<TQvEWSDirectoryEntry>& Directory() const noexcept { return FDirectory; }

  /// Runs at the end of every successful connection check, before the session counts
  /// as connected; an exception it raises fails the connection.
  std::function<void(TQvEWSCustomSession* ASession)> OnLogon;

  /// The number of connections made so far (for hosts and tests that watch them).
  int ConnectCount = 0;

private:
  std::vector<std::string> FServiceUrls;
  std::map<std::string, std::string> FAutodiscover;  // by folded address or domain
  std::map<std::string, std::string> FLogons;        // by folded user name
  std::map<std::string, std::string> FOAuthApps;     // by client id
  std::vector<std::unique_ptr<TQvEWSStoreData>> FStores;
  std::vector<TQvEWSDirectoryEntry> FDirectory;
};

/// The process's data (created on first use).
[[nodiscard]] TQvEWSServer& QvEWSServer();

}  // namespace qv
