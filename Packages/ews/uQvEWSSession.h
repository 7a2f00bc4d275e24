// The session of the mail-services client, its profile containers and the hooks that
// the dialog package fills at start-up.
//
// A session holds the connection settings (service URL or Autodiscover address, basic
// and proxy credentials, OAuth2, impersonation, HTTP options, additional mailboxes).
// SetActive(true) checks them against the process's server data (uQvEWSServer.h) and
// raises EQvEWSError when they don't connect. Its last four virtual operations are the
// user-interface points that a desktop session overrides: SetWaitCursor, CreateProfile,
// SelectProfile and EditProfile.
#pragma once

#include "Components/network/http/uQvHTTPBase.h"
#include "Components/network/client/uQvHTTPClient.h"
#include "Packages/ews/uQvEWSTypes.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/StringList.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvEWSCustomSession;
class TQvEWSProfileCustomContainer;

/// The names of the stores a session can open: the default store first, then the
/// additional mailboxes in their order.
class TQvEWSMsgStores : public TObject {
public:
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FNames.size()); }
  [[nodiscard]] const std::string& GetName(int Index) const { return FNames.at(static_cast<std::size_t>(Index)); }
  void Clear() noexcept { FNames.clear(); }
  void Add(std::string_view AName) { FNames.emplace_back(AName); }

private:
  std::vector<std::string> FNames;
};

class TQvEWSBaseSession : public TComponent {
public:
  explicit TQvEWSBaseSession(TComponent* AOwner) : TComponent(AOwner) {}
};

class TQvEWSCustomSession : public TQvEWSBaseSession {
public:
  explicit TQvEWSCustomSession(TComponent* AOwner);
  ~TQvEWSCustomSession() override;

  // Settings.
  [[nodiscard]] const std::string& GetUserAgent() const noexcept { return FUserAgent; }
  void SetUserAgent(std::string_view Value) { FUserAgent = Value; }
  [[nodiscard]] const std::string& GetProxyServer() const noexcept { return FProxyServer; }
  void SetProxyServer(std::string_view Value) { FProxyServer = Value; }
  [[nodiscard]] const std::string& GetProxyServerBypass() const noexcept { return FProxyServerBypass; }
  void SetProxyServerBypass(std::string_view Value) { FProxyServerBypass = Value; }
  /// Owned by the session; the setter copies.
  [[nodiscard]] TQvCredentials* GetProxyCredentials() const noexcept { return FProxyCredentials.get(); }
  void SetProxyCredentials(TQvCredentials* Value) { FProxyCredentials->Assign(Value); }
  [[nodiscard]] TQvHTTPAccessType GetAccessType() const noexcept { return FAccessType; }
  void SetAccessType(TQvHTTPAccessType Value) noexcept { FAccessType = Value; }
  /// No certificate check is relaxed unless a flag is set (none by default).
  [[nodiscard]] TQvHTTPSecurityFlags GetSecurityFlags() const noexcept { return FSecurityFlags; }
  void SetSecurityFlags(TQvHTTPSecurityFlags Value) noexcept { FSecurityFlags = Value; }
  [[nodiscard]] TQvCredentials* GetCredentials() const noexcept { return FCredentials.get(); }
  void SetCredentials(TQvCredentials* Value) { FCredentials->Assign(Value); }
  /// Not owned; the session hears when the container is destroyed.
  [[nodiscard]] TQvEWSProfileCustomContainer* GetProfileContainer() const noexcept { return FProfileContainer; }
  void SetProfileContainer(TQvEWSProfileCustomContainer* Value);
  [[nodiscard]] const std::string& GetProfileName() const noexcept { return FProfileName; }
  void SetProfileName(std::string_view Value) { FProfileName = Value; }
  [[nodiscard]] bool GetProfileRequired() const noexcept { return FProfileRequired; }
  void SetProfileRequired(bool Value) noexcept { FProfileRequired = Value; }
  [[nodiscard]] const std::string& GetServiceUrl() const noexcept { return FServiceUrl; }
  void SetServiceUrl(std::string_view Value) { FServiceUrl = Value; }
  [[nodiscard]] const std::string& GetAutodiscoverEMail() const noexcept { return FAutodiscoverEMail; }
  void SetAutodiscoverEMail(std::string_view Value) { FAutodiscoverEMail = Value; }
  [[nodiscard]] TConnectingSIDType GetConnectingSIDType() const noexcept { return FConnectingSIDType; }
  void SetConnectingSIDType(TConnectingSIDType Value) noexcept { FConnectingSIDType = Value; }
  [[nodiscard]] const std::string& GetConnectingSID() const noexcept { return FConnectingSID; }
  void SetConnectingSID(std::string_view Value) { FConnectingSID = Value; }
  [[nodiscard]] bool GetNTService() const noexcept { return FNTService; }
  void SetNTService(bool Value) noexcept { FNTService = Value; }
  [[nodiscard]] bool GetLogonDialog() const noexcept { return FLogonDialog; }
  void SetLogonDialog(bool Value) noexcept { FLogonDialog = Value; }
  [[nodiscard]] bool GetPasswordDialog() const noexcept { return FPasswordDialog; }
  void SetPasswordDialog(bool Value) noexcept { FPasswordDialog = Value; }
  /// Owned by the session.
  [[nodiscard]] TQvOAuth* GetOAuth() const noexcept { return FOAuth.get(); }
  /// SMTP addresses of further mailboxes to open (owned by the session).
  [[nodiscard]] TStrings* GetAdditionalMailboxes() const noexcept { return FAdditionalMailboxes.get(); }
  [[nodiscard]] bool GetUseAutoDiscover() const noexcept { return FUseAutoDiscover; }
  void SetUseAutoDiscover(bool Value) noexcept { FUseAutoDiscover = Value; }
  [[nodiscard]] HWND GetParentWnd() const noexcept { return FParentWnd; }
  void SetParentWnd(HWND Value) noexcept { FParentWnd = Value; }

  TNotifyEvent AfterLogon;
  TNotifyEvent BeforeLogoff;
  TNotifyEvent AfterLogoff;
  /// Sender is the profile form about to be shown.
  TNotifyEvent OnShowProfileDialog;

  // Connection.
  [[nodiscard]] bool GetActive() const noexcept { return FActive; }
  /// True connects: with a profile container and ProfileRequired, the profile is chosen
  /// first (ProfileName, else the container's default unless it prompts, else
  /// SelectProfile, else CreateProfile("")) and loaded; then the settings are checked
  /// under SetWaitCursor. Raises EQvEWSError on failure and stays inactive. False
  /// disconnects (BeforeLogoff, AfterLogoff).
  void SetActive(bool Value);

  // Stores, folders, names. Each connects first when the session is not active.
  [[nodiscard]] IRef<IQvEWSResolutionSet> ResolveName(std::string_view AText, TSearchScope AScope);
  [[nodiscard]] IRef<IQvEWSRecipients> CreateRecipients();
  /// Raises EQvEWSError "The message store \"%s\" could not be opened" when the address
  /// names no store the server has.
  [[nodiscard]] IRef<IQvEWSMsgStore> OpenMsgStore(std::string_view ASmtpAddress);
  [[nodiscard]] IRef<IQvEWSMsgStore> OpenDefaultMsgStore();
  /// The name (SMTP address) of the default store.
  [[nodiscard]] std::string GetDefaultMsgStore();
  /// The default store and the additional mailboxes (refreshed on each call; owned by
  /// the session).
  [[nodiscard]] TQvEWSMsgStores* GetMsgStores();

  // Profiles.
  /// Fills AList with the container's profile names; answers their count (0 without a
  /// container).
  int GetProfileNames(TStrings* AList);
  /// Loads a profile of the container into the session; raises EQvEWSError without a
  /// container.
  void LoadProfile(std::string_view AProfileName);
  /// Calls OnShowProfileDialog with the form as sender.
  void DoOnShowProfileDialog(TObject* AForm);
  /// Copies the connection settings of another session (not the container, profile
  /// name or state).
  void AssignSettings(const TQvEWSCustomSession* Source);

  // The user-interface points, in this order.
  /// The desktop session shows an hourglass while the client works; nothing here.
  virtual void SetWaitCursor(bool AWait);
  /// Creates a profile of the current settings: "" for an empty name; otherwise the
  /// trimmed name, saved into the container when there is one.
  virtual std::string CreateProfile(std::string_view AProfileName);
  /// No user interface here: "".
  virtual std::string SelectProfile();
  /// No user interface here: False.
  virtual bool EditProfile(std::string_view AProfileName);

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void Connect();
  void CheckActive();
  [[nodiscard]] std::string DefaultStoreName() const;
  std::string FUserAgent = "Quorvik EWS Client";
  std::string FProxyServer;
  std::string FProxyServerBypass;
  std::unique_ptr<TQvCredentials> FProxyCredentials;
  TQvHTTPAccessType FAccessType = atDefault;
  TQvHTTPSecurityFlags FSecurityFlags;
  std::unique_ptr<TQvCredentials> FCredentials;
  TQvEWSProfileCustomContainer* FProfileContainer = nullptr;
  std::string FProfileName;
  bool FProfileRequired = false;
  std::string FServiceUrl;
  std::string FAutodiscoverEMail;
  TConnectingSIDType FConnectingSIDType = TConnectingSIDType::PrincipalName;
  std::string FConnectingSID;
  bool FNTService = false;
  bool FLogonDialog = false;
  bool FPasswordDialog = false;
  std::unique_ptr<TQvOAuth> FOAuth;
  std::unique_ptr<TStringList> FAdditionalMailboxes;
  bool FUseAutoDiscover = false;
  HWND FParentWnd = 0;
  bool FActive = false;
  TQvEWSMsgStores FMsgStores;
};

// ---------------------------------------------------------------------------
// Profile containers
// ---------------------------------------------------------------------------
/// Keeps named connection profiles wherever its implementation chooses.
class TQvEWSProfileCustomContainer : public TComponent {
public:
  explicit TQvEWSProfileCustomContainer(TComponent* AOwner) : TComponent(AOwner) {}

  /// Whether a profile keeps the logon password, and the proxy password (off by
  /// default: the user enters them at logon).
  [[nodiscard]] bool GetStoreCredentials() const noexcept { return FStoreCredentials; }
  void SetStoreCredentials(bool Value) noexcept { FStoreCredentials = Value; }
  [[nodiscard]] bool GetStoreProxyCredentials() const noexcept { return FStoreProxyCredentials; }
  void SetStoreProxyCredentials(bool Value) noexcept { FStoreProxyCredentials = Value; }

  [[nodiscard]] virtual std::string GetDefaultProfileName() = 0;
  [[nodiscard]] virtual bool GetPromptForProfile() = 0;
  virtual void SetPromptForProfile(bool Value) = 0;
  virtual void SetDefaultProfileName(std::string_view Value) = 0;
  /// Replaces AList's items with the profile names (in the order they were added).
  virtual void GetProfileNames(TStrings* AList) = 0;
  /// Saves (or replaces) the session's settings under the name.
  virtual void SaveProfile(std::string_view AProfileName, TQvEWSCustomSession* ASession) = 0;
  /// Deletes the name (nothing when unknown).
  virtual void DeleteProfile(std::string_view AProfileName) = 0;
  /// Loads the name into the session; raises EQvEWSError "The profile \"%s\" does not
  /// exist" when unknown.
  virtual void LoadProfile(std::string_view AProfileName, TQvEWSCustomSession* ASession) = 0;

private:
  bool FStoreCredentials = false;
  bool FStoreProxyCredentials = false;
};

/// A profile container that keeps its profiles in memory and, when FileName is set,
/// in that file (rewritten after every change, read when the file name is set).
/// Profile names ignore ASCII case. Passwords are kept only when the store flags say
/// so; they and the OAuth client secret are written to the file encrypted
/// (AES-256-GCM) with a key read from KeyFileName, a file of 32 random bytes created
/// with mode 0600 when missing.
class TQvEWSProfileContainer : public TQvEWSProfileCustomContainer {
public:
  explicit TQvEWSProfileContainer(TComponent* AOwner);
  ~TQvEWSProfileContainer() override;

  [[nodiscard]] const std::string& GetFileName() const noexcept { return FFileName; }
  /// Loads the file when it exists (raises EQvEWSError for a file it cannot read);
  /// "" keeps the profiles in memory only.
  void SetFileName(std::string_view Value);
  /// Default: $XDG_CONFIG_HOME/qv/ews-profiles.key (or ~/.config/qv/...).
  [[nodiscard]] const std::string& GetKeyFileName() const noexcept { return FKeyFileName; }
  void SetKeyFileName(std::string_view Value) { FKeyFileName = Value; }

  [[nodiscard]] std::string GetDefaultProfileName() override { return FDefaultProfileName; }
  [[nodiscard]] bool GetPromptForProfile() override { return FPromptForProfile; }
  void SetPromptForProfile(bool Value) override;
  void SetDefaultProfileName(std::string_view Value) override;
  void GetProfileNames(TStrings* AList) override;
  void SaveProfile(std::string_view AProfileName, TQvEWSCustomSession* ASession) override;
  void DeleteProfile(std::string_view AProfileName) override;
  void LoadProfile(std::string_view AProfileName, TQvEWSCustomSession* ASession) override;

  /// The stored text of the profile file as it would be written (for hosts that keep
  /// it elsewhere), and its reverse.
  [[nodiscard]] std::string SaveToText();
  void LoadFromText(std::string_view AText);

private:
  using TProfile = std::vector<std::pair<std::string, std::string>>;  // key, value
  [[nodiscard]] int IndexOf(std::string_view AName) const;
  void Changed();
  [[nodiscard]] std::string Seal(std::string_view APlain);
  [[nodiscard]] std::string Unseal(std::string_view ASealed);
  [[nodiscard]] const std::string& Key();
  std::string FFileName;
  std::string FKeyFileName;
  std::string FKey;
  std::string FDefaultProfileName;
  bool FPromptForProfile = false;
  std::vector<std::pair<std::string, TProfile>> FProfiles;
};

// ---------------------------------------------------------------------------
// Hooks filled by the dialog package
// ---------------------------------------------------------------------------
using TQvEWSShowPropertiesProc = void (*)(const IRef<IQvEWSPropObject>& APropObj);
using TQvEWSCreateAddressBookDialogFunc = IRef<IQvEWSAddressBookDialog> (*)(TComponent* AOwner,
                                                                            TQvEWSBaseSession* ASession);
using TQvEWSCreateFolderDialogFunc = IRef<IQvEWSFolderDialog> (*)(TQvEWSBaseSession* ASession);

/// Unset (nullptr) until the dialog package starts.
extern TQvEWSShowPropertiesProc ShowProperties;
extern TQvEWSCreateAddressBookDialogFunc CreateAddressBookDialog;
extern TQvEWSCreateFolderDialogFunc CreateFolderDialog;

}  // namespace qv
