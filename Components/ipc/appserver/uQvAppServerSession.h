// Sessions of the application server: the server-side state of one logged-in client
// (its random id, logon, role, value stores, the user values it shares with the other
// sessions of its logon name) and its inactivity time-out.
//
// Time-outs: one timer service thread keeps every non-temporary session's deadline (a
// session costs no thread of its own). A time-out closes the session through its
// manager's CloseSessionByName; when the manager's lock cannot be had, the close is
// tried again, so a session always ends. Session ids and tokens come from the system's
// cryptographic random source.
//
// Log lines name a session by its hash (SHA-1 of the id as Base64), never by its id.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

namespace detail {
class TQvAppServerSessionEvents;
}

/// A new token of 40 characters, each drawn uniformly from A-Z, a-z and 0-9 by the
/// system's cryptographic random source (session ids, HTTP-authentication ids).
[[nodiscard]] std::string GenerateSessionToken();

/// The values that the sessions of one logon name share. It lives as long as a session
/// refers to it.
class TQvAppServerSessionUserValues : public TQvObject, public virtual IQvAppServerSessionUserValues {
public:
  explicit TQvAppServerSessionUserValues(std::string_view ALogonName);
  ~TQvAppServerSessionUserValues() override;
  TQvAppServerSessionUserValues(const TQvAppServerSessionUserValues&) = delete;
  TQvAppServerSessionUserValues& operator=(const TQvAppServerSessionUserValues&) = delete;

  TObject* Implementor() override { return this; }
  TValue GetValue(std::string_view AName) override;
  bool HasValue(std::string_view AName) override;
  void ClearValue(std::string_view AName) override;
  void SetValue(std::string_view AName, const TValue& AValue) override;
  void ClearValues();
  [[nodiscard]] const std::string& GetLogonName() const noexcept { return FLogonName; }

private:
  IRef<IQvLogger> FLogger;
  std::string FLogonName;
  std::unique_ptr<TQvThreadSafeObject<std::map<std::string, TValue>>> FDictionary;
};

/// The server-side state of one client. Created by the session manager (a host returns
/// its own descendant through the manager's OnCreateSession) and reference counted: the
/// manager's list, the dispatcher, modules and application code hold references.
///
/// A temporary session (made for one HTTP-authenticated request without a session id)
/// has an id starting with "!", no timer, no event structures and no user values.
///
/// Thread rules: a session is used by the workers of its requests, by the timer service
/// and by the manager; the value stores have their own locks, the flags, the time-out and
/// the timer's start are atomics. Lock order: the manager's lock, then a session's.
class TQvAppServerSession : public TQvObject, public virtual IQvAppServerSession {
public:
  /// A session of AModule (may be nullptr: then a time-out ends the timer only) for
  /// ALogonName. Non-temporary sessions get the time-out SESSIONTIMEOUT (at least 5 s).
  TQvAppServerSession(TQvAppServerSessionManager* AModule, std::string_view ALogonName, bool ATempSession);
  ~TQvAppServerSession() override;
  TQvAppServerSession(const TQvAppServerSession&) = delete;
  TQvAppServerSession& operator=(const TQvAppServerSession&) = delete;

  /// The new session becomes the calling thread's session when it has none yet.
  void AfterConstruction() override;
  /// The last release closes a session that is still active (non-temporary) before it
  /// is destroyed, so a descendant's Close still runs.
  int _Release() override;

  TObject* Implementor() override { return this; }
  bool GetActive() override { return FActive.load(std::memory_order_acquire); }
  std::string GetHttpAuthSessionId() override;
  void SetHttpAuthSessionId(std::string_view AValue) override;
  std::string GetSessionId() override;
  /// The SHA-1 of the id as Base64 (the form logs and administrators see).
  [[nodiscard]] std::string GetSessionHash();
  std::string GetDomainName() override;
  std::string GetLogonName() override;
  std::string GetUserName() override;
  std::string GetUserAlias() override;
  std::string GetRoleName() override;
  TDateTime GetCreatedOn() override { return FCreatedOn; }
  /// Local time of the last timer reset.
  TDateTime GetLastCall() override;
  bool GetTempSession() override { return FTempSession; }
  int GetSessionTimeOut() override { return static_cast<int>(FSessionTimeOut.load()); }
  /// Stores the time-out in seconds (no lower limit here) and restarts the wait with it.
  /// Raises Exception "Not supported for Temp Sessions!" on a temporary session.
  void SetSessionTimeOut(int AValue) override;
  /// Always 9.
  [[nodiscard]] virtual Word GetLanguageId() { return 9; }

  void SetSessionId(std::string_view ASessionId) override;
  void SetDomainName(std::string_view AValue);
  /// Sets the user name (the alias stays).
  void SetUserName(std::string_view AValue);
  /// Stores the logon name; "D\U" gives domain D and, when none is set yet, user name U;
  /// a name without backslash clears the domain and fills an empty user name. The alias
  /// follows the user name.
  void SetLogonName(std::string_view AValue);
  void SetRoleName(std::string_view AValue);
  void SetUserAlias(std::string_view AValue);

  // Session values. An ownerless component stored as a value is freed when the value is
  // replaced or cleared (unless it frees itself with its last reference); interfaces
  // are held by one reference while stored; other objects stay the caller's.
  TValue GetValue(std::string_view AName) override;
  bool HasValue(std::string_view AName) override;
  void SetValue(std::string_view AName, const TValue& AValue) override;
  void ClearValue(std::string_view AName) override;
  void ClearValues();
  /// The values shared by the sessions of this logon name, created on first use.
  /// Raises ENotSupportedException "User values are not supported by temporary
  /// sessions!" on a temporary session.
  IRef<IQvAppServerSessionUserValues> GetUserValues() override;

  /// Ends the session: inactive, waiting polls answered, subscriptions and values
  /// dropped, OnCloseSession called (its failure propagates). It does not take the
  /// session out of the manager's list; CloseSessionByName does that first.
  void Close() override;
  void ResetSessionTimer() override;
  /// Pauses the time-out (a poll is waiting).
  void StopSessionTimer() override;
  /// Restarts the wait and ends the pause.
  void StartSessionTimer() override;

  // Events: the session-events unit builds on these; until then a session has none.
  void Advise(const std::string& AModuleName, const std::string& AEventName, bool AQueueAll, int AEventFormat,
              const std::string& AEventCallBack) override;
  void Unadvise(const std::string& AModuleName, const std::string& AEventName) override;
  bool IsListeningFor(const std::string& AModuleName, const std::string& AEventName) override;
  void ClearEvents() override;
  void ClearWaitQueue() override;
  std::string WaitForEvent(TQvAppServer* AServer, int ATimeOut, const TQvHTTPRequestWaitForEvents& AWait,
                           std::string& AModuleName, std::string& AEventName, bool& ATimedOut,
                           int& AEventFormat) override;
  /// Delivers one raise of ASender's event to this session (uQvAppServerEvents).
  void TriggerEvent(TQvAppServerCustomModule* ASender, const std::string& AEventName, const TRttiType* AType,
                    std::span<const TValue> AArgs);

  [[nodiscard]] TQvAppServerSessionManager* GetSessionManager() const noexcept { return FSessionManager.load(); }
  [[nodiscard]] const std::string& GetRemoteIp() const noexcept { return FRemoteIp; }
  [[nodiscard]] Pointer GetUserData() const noexcept { return FUserData.load(); }
  void SetUserData(Pointer AValue) noexcept { FUserData = AValue; }
  /// Called at the end of Close (set it before the session is shared).
  TNotifyEvent OnCloseSession;

  /// Whether the timer is paused (a poll waits).
  [[nodiscard]] bool GetSessionTimerPaused() const noexcept { return FSessionTimerPaused.load(); }
  /// Milliseconds (steady clock) at which the current wait ends; 0 without a timer.
  [[nodiscard]] Int64 GetTimerDeadline() const noexcept;

protected:
  /// Makes the timer (non-temporary sessions only); the time-out becomes at least 5 s.
  void CreateSessionTimer(Int64 ATimeOut);
  [[nodiscard]] const IRef<IQvLogger>& GetLogger() const noexcept { return FLogger; }
  [[nodiscard]] const IRef<IQvLogger>& GetEventLogger() const noexcept { return FEventLogger; }

private:
  friend class TQvAppServerSessionManager;
  friend class TQvSessionTimerService;
  /// The manager goes before the session: the session forgets it.
  void DetachManager() noexcept { FSessionManager = nullptr; }
  void RestartWait() noexcept;
  [[nodiscard]] bool HasTimer() const noexcept { return FHasTimer; }

  IRef<IQvLogger> FLogger;
  IRef<IQvLogger> FEventLogger;
  std::atomic<Int64> FEventID{0};
  std::atomic<TQvAppServerSessionManager*> FSessionManager;
  std::atomic<bool> FActive{true};
  std::atomic<bool> FDestroying{false};
  const bool FTempSession;
  bool FHasTimer = false;
  std::string FRemoteIp;
  /// A copy of one of the ids and names below, taken under FNamesLock.
  [[nodiscard]] std::string LockedName(const std::string& AName) const;
  void SetLockedName(std::string& AName, std::string_view AValue);
  mutable std::mutex FNamesLock;  // ids and names may be changed while requests read them
  std::string FSessionId;
  std::string FSessionHash;
  std::string FHttpAuthSessionId;
  std::string FLogonName;
  std::string FRoleName = "Anonymous";
  std::string FDomainName;
  std::string FUserName;
  std::string FUserAlias;
  std::atomic<Pointer> FUserData{nullptr};
  TDateTime FCreatedOn{};
  std::atomic<Int64> FSessionTimeOut{0};
  std::atomic<bool> FSessionTimerPaused{false};
  std::atomic<Int64> FLastCallMs{0};      // system clock, for GetLastCall
  std::atomic<Int64> FTimerStartMs{0};    // steady clock: the current wait began here
  std::unique_ptr<TQvThreadSafeObject<std::map<std::string, TValue>>> FDictionary;
  std::mutex FUserValuesLock;
  IRef<IQvAppServerSessionUserValues> FUserValues;
  // The timer service's bookkeeping (guarded by the service's lock).
  UInt64 FTimerSeq = 0;
  Int64 FTimerDue = 0;
  std::shared_ptr<detail::TQvAppServerSessionEvents> FEvents;  // non-temporary sessions
};

}  // namespace qv
