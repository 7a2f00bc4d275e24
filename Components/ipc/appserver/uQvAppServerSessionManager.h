// The session manager: every non-temporary session of the application server behind
// one timed re-entrant lock, found by id through a hash map; creating, finding and
// closing sessions; and the web methods of the module "SessionManager" (log-on, open and
// close sessions, log-off, keep-alive, event subscriptions, the session list for
// administrators).
//
// Closed, expired, dropped and logged-off sessions leave the list. Host callbacks
// (OnCreateSession, the session-created callbacks, a session's OnCloseSession) never
// run under the manager's lock.
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace qv {

/// A host's factory of sessions: answers its own session (a TQvAppServerSession
/// descendant) or nullptr to let the manager make a plain one.
using TQvAppServerOnCreateSession = std::function<IRef<IQvAppServerSession>(
    TQvAppServerSessionManager* ASessionManager, const std::string& AUserName, bool ATempSession)>;

/// What GetCurrentSession and GetSessions answer about a session (never its id).
struct TQvAppServerSessionInfo {
  std::string SessionHash;
  std::string Domain;
  std::string UserName;
  TDateTime CreatedOn{};
  TDateTime LastCall{};
  bool Temporary = false;
};
using TQvAppServerSessionInfos = std::vector<TQvAppServerSessionInfo>;

/// The declared answer of GetEvent (the long poll is the dispatcher's).
struct TQvAppServerEventData {
  bool Success = false;
  Integer TimeOut = 0;
  std::string ModuleName;
  std::string EventName;
  TObject* Value = nullptr;
};

/// The session store of an application server, itself a module named "SessionManager"
/// whose instance is itself. A server must exist before a manager is made; the host
/// assigns it with TQvAppServer::SetSessionManager.
class TQvAppServerSessionManager : public TQvAppServerCustomModule {
public:
  explicit TQvAppServerSessionManager(TComponent* AOwner);
  ~TQvAppServerSessionManager() override;

  /// The all-sessions marker of CloseSessionByName.
  static constexpr std::string_view cAllSessions = "{C052DB00-60A1-4708-A771-34572CDC0E2B}";

  /// Takes the manager's re-entrant lock within ATimeOut ms (ALockedBy names the holder
  /// in a later failure). Raises Exception "Failed to get a SessionManagerLock!" CR LF
  /// "The session is already locked by: <holder>!" when the time runs out.
  virtual void Lock(std::string_view ALockedBy, int ATimeOut);
  /// Releases the lock once.
  virtual void Unlock();
  /// The listed sessions, counted under the lock taken without time-out.
  [[nodiscard]] int Count();
  /// The same under Lock("SessionManager.SessionCount", 5000).
  [[nodiscard]] int SessionCount();
  /// The listed session at idx (creation order), nullptr outside the list.
  [[nodiscard]] IRef<IQvAppServerSession> GetSession(int idx);
  /// The same for a caller that holds the lock; raises Exception "You must lock the
  /// sessionmanager before you can get a session!" otherwise.
  [[nodiscard]] IRef<IQvAppServerSession> GetSesssion(int idx);

  /// Creates a session (OnCreateSession first); a non-temporary one is listed. It
  /// becomes the calling thread's session, and the session-created callbacks run for
  /// it. Raises EInvalidCast when OnCreateSession answers an object that is no
  /// TQvAppServerSession.
  virtual IRef<IQvAppServerSession> CreateSession(std::string_view ALogonName, std::string_view ARoleName,
                                                  bool ATempSession);
  /// The active listed session with that id (exact), its timer reset; nullptr for an
  /// empty id or one starting with "!".
  [[nodiscard]] virtual IRef<IQvAppServerSession> FindSessionById(std::string_view AId);
  /// The first active session of that logon name (exact), its timer reset.
  [[nodiscard]] IRef<IQvAppServerSession> FindSessionByLogonName(std::string_view AName);
  /// The active session with that id and, when ALogonName is not empty, that logon name.
  [[nodiscard]] virtual IRef<IQvAppServerSession> FindSession(std::string_view ALogonName,
                                                              std::string_view ASessionId);
  /// The calling thread's session as listed (a temporary one as it is), timer reset.
  [[nodiscard]] IRef<IQvAppServerSession> ActiveSession();
  /// Takes the session with that logon name and id (or, with the marker as both, every
  /// session) out of the list and closes it outside the lock.
  virtual void CloseSessionByName(std::string_view AUserName, std::string_view ASessionId);

  // Subscriptions of the calling thread's session (Advise and Unadvise are web methods
  // too; the format is named "JSON" or "XML").
  virtual void Advise(const std::string& AModuleName, const std::string& AEventName, bool AQueue,
                      const std::string& AEventFormat, const std::string& AEventCallBack);
  virtual void Unadvise(const std::string& AModuleName, const std::string& AEventName);
  [[nodiscard]] virtual bool IsListeningFor(const std::string& AModuleName, const std::string& AEventName);

  // Web methods of the module "SessionManager".
  /// Log-on: a request already authenticated by Basic or Digest as userName, or the
  /// server's Authenticate(userName, passWord). Answers the id of a new session; raises
  /// EQvHTTPForbidden 404 "Invalid username and or password!" otherwise. The password is
  /// never logged.
  std::string Authenticate(const std::string& userName, const std::string& passWord);
  /// Raises EQvHTTPNotFound 404 without a session.
  void KeepSessionAlive();
  /// A session for the request's HTTP authentication (404 without one).
  std::string NewSession();
  void CloseSession();
  /// Closes every session of the caller's logon name; a Basic or Digest request is
  /// answered 401 so the client drops its cached credentials.
  void Logoff();
  /// Whether the session of that logon name and id is active; with clearEventQueue its
  /// waiting polls are answered at once. Its timer is not reset.
  bool SessionExists(const std::string& userName, const std::string& sessionId, bool clearEventQueue);
  /// Always raises: the long poll is the dispatcher's GetEvent entry.
  TQvAppServerEventData GetEvent(Integer timeOut);
  /// The caller's session time-out in seconds (1 for 0 or less).
  void SetSessionTimeOut(Integer timeOut);
  void SetSessionUserName(const std::string& userName);
  /// Raises EQvHTTPForbidden 403 "There is no active session!" without a session.
  TQvAppServerSessionInfo GetCurrentSession();
  /// Administrators only (role "administrator", case ignored): 403 "Forbidden" else.
  TQvAppServerSessionInfos GetSessions();
  /// Administrators only: closes the session with that hash.
  void DropSession(const std::string& sessionHash);

  TQvAppServerOnCreateSession OnCreateSession;

  /// The server the manager serves (set by the server; cleared when it goes).
  [[nodiscard]] TQvAppServer* GetAppServer() const noexcept { return FAppServer.load(); }
  void SetAppServer(TQvAppServer* AServer) noexcept { FAppServer = AServer; }

  [[nodiscard]] const IRef<IQvLogger>& GetSessionLogger() const noexcept { return FSessionLogger; }
  [[nodiscard]] const IRef<IQvLogger>& GetEventLogger() const noexcept { return FEventLogger; }

  /// CloseSessionByName with a lock time-out of its own; false when the lock was not
  /// obtained (nothing changed then).
  bool TryCloseSessionByName(std::string_view AUserName, std::string_view ASessionId, int ALockTimeOut);

private:
  friend class TQvAppServerSession;
  [[nodiscard]] TQvAppServer* Server() const noexcept;
  void AddSessionCookie(const std::string& AId);
  void DeleteSessionCookie();
  [[nodiscard]] static bool IsAdministrator(TQvAppServerSession* ASession);
  /// Takes the session out of the list (under the lock).
  void Unlist(TQvAppServerSession* ASession);
  /// Closes each session with the thread's session set to it, outside the lock.
  void CloseSessions(std::vector<IRef<IQvAppServerSession>>& ASessions);
  bool CloseByName(std::string_view AUserName, std::string_view ASessionId, int ALockTimeOut, bool ARaise);
  // A session changes its id.
  void Rekey(TQvAppServerSession* ASession, const std::string& AOld, const std::string& ANew);
  void Attach(TQvAppServerSession* ASession);
  void Detach(TQvAppServerSession* ASession) noexcept;
  /// The active listed session of that id (and logon name, unless empty), its timer
  /// reset; the lock is taken as ALockedBy.
  IRef<IQvAppServerSession> FindActiveById(std::string_view ALockedBy, std::string_view ASessionId,
                                           std::string_view ALogonName);

  TQvCriticalSection FCritSection;
  std::vector<IRef<IQvAppServerSession>> FSessions;                   // creation order
  std::unordered_map<std::string, TQvAppServerSession*> FSessionsById;  // the listed ones
  IRef<IQvLogger> FLogger;
  IRef<IQvLogger> FSessionLogger;
  IRef<IQvLogger> FEventLogger;
  std::mutex FLockedByLock;  // the holder's text is read by threads that failed to lock
  std::string FLockedBy;
  std::atomic<TQvAppServer*> FAppServer{nullptr};
  std::mutex FAttachedLock;
  std::unordered_set<TQvAppServerSession*> FAttached;  // live sessions that point here
};

}  // namespace qv
