// The session manager: the timed lock, the session list with its id map, creating,
// finding and closing sessions, and the web methods of the module "SessionManager".
#include "Components/ipc/appserver/uQvAppServerSessionManager.h"

#include "Components/common/uQvHash.h"
#include "Components/common/uQvTypes.h"
#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Platform/rtl/AsciiCase.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// The name filled in is the text Lock stored in FLockedBy, the caller's label followed by its
// thread name, so the message points at the last holder that came in through Lock.
constexpr const char* cLockFailure = "Failed to get a SessionManagerLock!\r\nThe session is already locked by: %s!";
// Serves both as the error Authenticate and NewSession raise and as the published help text for
// the Authenticate method, so a change here reaches clients in two places.
constexpr const char* cInvalidLogon = "Invalid username and or password!";
constexpr const char* cNoSession = "The specified session does not (or no longer) exist(s)!";
// The expiry date lies in the past, which makes a browser drop the cookie. Browsers match a cookie
// by name and path, so Path=/ has to stay the same as the path AddSessionCookie uses.
constexpr const char* cDeletedCookie = "deleted; Path=/; Expires=Thu, 01 Jan 1970 00:00:01 GMT";
// A host hides a session from GetSessions by giving it this time-out.
constexpr Int64 cHiddenTimeOut = 2147483647;

// Gives null for an empty reference and also for a session implemented by some other class.
// CreateSession has to tell these two apart, so it tests the reference as well as the pointer.
TQvAppServerSession* ObjectOf(const IRef<IQvAppServerSession>& S) {
  return S ? dynamic_cast<TQvAppServerSession*>(S->Implementor()) : nullptr;
}

// Guards the web methods that act on the caller's own session: a thread without a session gets a
// 403 and not a null pointer. KeepSessionAlive does its own check because it answers with 404.
TQvAppServerSession* CurrentSessionOrRaise() {
  TQvAppServerSession* S = Session();
  if (!S) throw EQvHTTPForbidden("There is no active session!", 403);
  return S;
}

// Copies the hash and leaves out the session id, so a reader of the list cannot use an entry to
// continue somebody else's session. The manager's lock is not needed here, but the caller must
// keep S alive during the copy.
TQvAppServerSessionInfo InfoOf(TQvAppServerSession* S) {
  TQvAppServerSessionInfo I;
  I.SessionHash = S->GetSessionHash();
  I.Domain = S->GetDomainName();
  I.UserName = S->GetLogonName();
  I.CreatedOn = S->GetCreatedOn();
  I.LastCall = S->GetLastCall();
  I.Temporary = S->GetTempSession();
  return I;
}

// Releases the manager's lock once when it leaves scope.
struct TManagerUnlock {
  // Declare the guard after Lock or TryEnter has succeeded. The destructor leaves the lock
  // unconditionally, and when Lock throws the guard has not been built yet, so nothing is left
  // that was not entered.
  TQvAppServerSessionManager* M;
  ~TManagerUnlock() { M->Unlock(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// Construction and locking
// ---------------------------------------------------------------------------
TQvAppServerSessionManager::TQvAppServerSessionManager(TComponent* AOwner) : TQvAppServerCustomModule(AOwner) {
  SetInstance(this);
  SetModuleName("SessionManager");
  // There may be no application server yet. In that case the loggers come from the global factory,
  // and Server() looks for the current server again at each call.
  TQvAppServer* S = CurrentAppServer();
  if (S) SetAppServer(S);
  const IRef<IQvLogger> Base = S && S->Log() ? S->Log() : IRef<IQvLogger>();
  FLogger = Base ? Base->GetLogger("SessionManager") : qv::GetLogger("SessionManager");
  FSessionLogger = Base ? Base->GetLogger("Session") : qv::GetLogger("Session");
  FEventLogger = Base ? Base->GetLogger("Events") : qv::GetLogger("Events");
}

// Shuts down in a fixed order: empty the list and the map, detach the sessions, wait for their
// timers, and only then drop the references. A session that closes itself in the last step has
// therefore been detached already.
TQvAppServerSessionManager::~TQvAppServerSessionManager() {
  // Swapping the list into a local lets the references go after FCritSection has been left, so no
  // session closes while this thread holds the lock.
  std::vector<IRef<IQvAppServerSession>> Listed;
  FCritSection.Enter();
  Listed.swap(FSessions);
  FSessionsById.clear();
  FCritSection.Leave();
  {
    // FAttached is a separate set with its own lock. It can hold sessions that are not in
    // FSessions, such as temporary ones, and these must also learn that the manager is going.
    std::lock_guard G(FAttachedLock);
    for (TQvAppServerSession* S : FAttached) S->DetachManager();
    FAttached.clear();
  }
  // Called with neither lock held. A timer callback that needed one of them could otherwise never
  // finish, and this wait would never end.
  detail::QvSessionTimersWaitNotFiring(this);
  Listed.clear();  // a session whose last reference goes closes itself
}

// Loads the atomic pointer once, so the value tested is the value returned. The result can still
// be null when no server exists, and the callers here check for that.
TQvAppServer* TQvAppServerSessionManager::Server() const noexcept {
  TQvAppServer* S = FAppServer.load();
  return S ? S : CurrentAppServer();
}

// Enters the re-entrant lock within ATimeOut milliseconds or raises, naming the last recorded
// holder. A negative time-out waits without limit, so -1 becomes INFINITE while 5000 gives up
// after five seconds. Each successful call needs its own Unlock, normally through TManagerUnlock.
void TQvAppServerSessionManager::Lock(std::string_view ALockedBy, int ATimeOut) {
  if (!FCritSection.TryEnter(ATimeOut < 0 ? INFINITE : static_cast<Cardinal>(ATimeOut))) {
    std::string By;
    {
      // The thread that failed reads FLockedBy without owning FCritSection, while the owner may be
      // writing it. That is why the text has a small lock of its own.
      std::lock_guard G(FLockedByLock);
      By = FLockedBy;
    }
    throw Exception(Format(cLockFailure, By));
  }
  // The text is built before FLockedByLock is taken and then swapped in. By is declared before the
  // guard, so the old text is freed after that small lock has been released.
  std::string By(ALockedBy);
  By += " (Thread: ";
  By += QvGetThreadName();
  By += ')';
  std::lock_guard G(FLockedByLock);
  FLockedBy.swap(By);
}

// Leaves one level of the lock and does not clear FLockedBy, which keeps naming the last
// successful Lock call even while nobody holds the lock.
void TQvAppServerSessionManager::Unlock() { FCritSection.Leave(); }

int TQvAppServerSessionManager::Count() {
  TQvLockGuard G(FCritSection);
  return static_cast<int>(FSessions.size());
}

// Differs from Count in going through Lock: it records itself as the holder and raises when the
// lock is not free within 5000 milliseconds.
int TQvAppServerSessionManager::SessionCount() {
  Lock("SessionManager.SessionCount", 5000);
  TManagerUnlock U{this};
  return static_cast<int>(FSessions.size());
}

// An index out of range gives an empty reference, not an error. The lock covers just this one
// call, so a caller that walks the list by index must hold Lock around the whole walk, or sessions
// may shift between two calls.
IRef<IQvAppServerSession> TQvAppServerSessionManager::GetSession(int idx) {
  Lock("SessionManager.GetSession", 5000);
  TManagerUnlock U{this};
  return idx >= 0 && idx < static_cast<int>(FSessions.size()) ? FSessions[static_cast<std::size_t>(idx)]
                                                               : IRef<IQvAppServerSession>();
}

IRef<IQvAppServerSession> TQvAppServerSessionManager::GetSesssion(int idx) {
  // Only a holder gets the lock at once (it is re-entrant); anybody else is refused.
  if (!FCritSection.TryEnter(0)) throw Exception("You must lock the sessionmanager before you can get a session!");
  TManagerUnlock U{this};
  return idx >= 0 && idx < static_cast<int>(FSessions.size()) ? FSessions[static_cast<std::size_t>(idx)]
                                                               : IRef<IQvAppServerSession>();
}

// ---------------------------------------------------------------------------
// Creating and finding
// ---------------------------------------------------------------------------
IRef<IQvAppServerSession> TQvAppServerSessionManager::CreateSession(std::string_view ALogonName,
                                                                    std::string_view ARoleName, bool ATempSession) {
  // The OnCreateSession hook may supply the session; otherwise one is built here. It then gets its
  // role and authentication id, is listed unless temporary, becomes the thread's session and is
  // announced to the callbacks, in that order.
  IRef<IQvAppServerSession> Result;
  if (OnCreateSession) Result = OnCreateSession(this, std::string(ALogonName), ATempSession);
  TQvAppServerSession* S = ObjectOf(Result);
  // The map and the thread's session work with TQvAppServerSession pointers, so a hook that
  // returns another implementation is refused before anything is listed.
  if (Result && !S) throw EInvalidCast("Invalid class typecast");
  if (!S) {
    S = new TQvAppServerSession(this, ALogonName, ATempSession);
    // From here Result owns the new object and S is only a borrowed pointer. If a later step
    // throws, the reference releases the session.
    Result = IRef<IQvAppServerSession>(S);
  }
  S->SetRoleName(ARoleName);
  if (const PQvHTTPServerRequest R = HTTPRequest(); R && R->GetUnknownHeaderValue)
    S->SetHttpAuthSessionId(R->GetUnknownHeaderValue("Session-Id"));
  // Asks the session and not ATempSession, because a hook may have returned a session that decides
  // otherwise. Temporary sessions stay out of the list and the map, so the Find methods do not see
  // them.
  if (!S->GetTempSession()) {
    std::size_t N;
    {
      Lock("SessionManager.CreateSession", 5000);
      TManagerUnlock U{this};
      const std::string Id = S->GetSessionId();
      // The map comes first: a duplicate id raises here while FSessions is still unchanged, so
      // both stay in step. The map stores a plain pointer, and the reference pushed into FSessions
      // keeps the object alive behind it.
      if (!FSessionsById.emplace(Id, S).second) throw EQvAppServerException("A session with this id exists already!");
      FSessions.push_back(Result);
      N = FSessions.size();
    }
    if (FLogger->IsEnabled(llInfo))
      FLogger->Info("Session \"" + S->GetSessionHash() + "\" created for " + std::string(ALogonName) + ". There are now " +
                    std::to_string(N) + " active sessions");
  }
  // Set before the callbacks run, so that they already find the new session as the thread's
  // current one. This method has left the manager's lock by then, but the callback list stays
  // locked while they run.
  SetSession(S);
  {
    auto& Callbacks = SessionCreatedCallbacks();
    TQvLockedValue V(Callbacks);
    for (const TQvOnAppServerSessionCreated& C : **V)
      if (C) C(Result);
  }
  return Result;
}

IRef<IQvAppServerSession> TQvAppServerSessionManager::FindActiveById(std::string_view ALockedBy,
                                                                     std::string_view ASessionId,
                                                                     std::string_view ALogonName) {
  // An empty id or one that starts with '!' is answered with null before the lock is taken.
  // SessionExists applies the same test, so change both together.
  if (ASessionId.empty() || ASessionId[0] == '!') return nullptr;
  IRef<IQvAppServerSession> R;
  {
    Lock(ALockedBy, 5000);
    TManagerUnlock U{this};
    const auto It = FSessionsById.find(std::string(ASessionId));
    if (It == FSessionsById.end() || !It->second->GetActive()) return nullptr;
    // An empty logon name switches this check off; any other name must match exactly. A wrong name
    // gives the same null as an unknown id.
    if (!ALogonName.empty() && It->second->GetLogonName() != ALogonName) return nullptr;
    // The map holds a plain pointer, so the counted reference must be taken while the lock is
    // held. After the unlock another thread may unlist the session and drop the list's reference.
    R = IRef<IQvAppServerSession>(It->second);
  }
  // A successful lookup counts as activity and restarts the session's timer, after the lock has
  // been left. A failed lookup returns earlier and leaves the timer alone.
  R->ResetSessionTimer();
  return R;
}

IRef<IQvAppServerSession> TQvAppServerSessionManager::FindSessionById(std::string_view AId) {
  return FindActiveById("SessionManager.FindSessionById", AId, {});
}

// Scans the list from the front and stops at the first active match. CreateSession appends, so for
// a user with several sessions this is the one listed longest.
IRef<IQvAppServerSession> TQvAppServerSessionManager::FindSessionByLogonName(std::string_view AName) {
  if (AName.empty()) return nullptr;
  IRef<IQvAppServerSession> R;
  {
    Lock("SessionManager.FindSessionByLogonName", 5000);
    TManagerUnlock U{this};
    for (const IRef<IQvAppServerSession>& S : FSessions)
      if (S->GetActive() && S->GetLogonName() == AName) {
        R = S;
        break;
      }
  }
  if (R) R->ResetSessionTimer();
  return R;
}

// Takes the logon name first and the id second, the reverse of FindActiveById. With an empty name
// it finds the same session as FindSessionById.
IRef<IQvAppServerSession> TQvAppServerSessionManager::FindSession(std::string_view ALogonName,
                                                                  std::string_view ASessionId) {
  return FindActiveById("SessionManager.FindSession", ASessionId, ALogonName);
}

// A temporary session is returned as it is, with no lookup and no timer reset, because it is never
// in the map. A listed one must still be there, so a session that another thread has closed and
// unlisted meanwhile gives null.
IRef<IQvAppServerSession> TQvAppServerSessionManager::ActiveSession() {
  TQvAppServerSession* Current = Session();
  if (!Current) return nullptr;
  if (Current->GetTempSession()) return IRef<IQvAppServerSession>(Current);
  IRef<IQvAppServerSession> R;
  {
    Lock("SessionManager.ActiveSession", 5000);
    TManagerUnlock U{this};
    const auto It = FSessionsById.find(Current->GetSessionId());
    // Finding the id is not enough: the entry must be this very object, as the id could by now
    // belong to a different session.
    if (It == FSessionsById.end() || It->second != Current || !Current->GetActive()) return nullptr;
    R = IRef<IQvAppServerSession>(Current);
  }
  R->ResetSessionTimer();
  return R;
}

// ---------------------------------------------------------------------------
// Closing
// ---------------------------------------------------------------------------
void TQvAppServerSessionManager::Unlist(TQvAppServerSession* ASession) {
  IRef<IQvAppServerSession> Keep;  // released after the lock
  // A lock that cannot be had within 5000 milliseconds is logged and not raised, so the caller
  // sees no exception and the session stays listed.
  try {
    Lock("SessionManager.Unlist", 5000);
  } catch (const Exception& E) {
    FLogger->Error(E.Message());
    return;
  }
  {
    TManagerUnlock U{this};
    const auto It = FSessionsById.find(ASession->GetSessionId());
    // Nothing is removed unless the map entry is this object. A session that was never listed, or
    // is already taken out, makes the call a no-op, and another session under the same id is left
    // alone.
    if (It == FSessionsById.end() || It->second != ASession) return;
    FSessionsById.erase(It);
    const auto L = std::find_if(FSessions.begin(), FSessions.end(),
                                [&](const IRef<IQvAppServerSession>& S) { return ObjectOf(S) == ASession; });
    if (L != FSessions.end()) {
      // The list may hold the last reference, and erasing it directly would destroy the session
      // under the lock. Keep is declared outside the guarded block, so the release comes after the
      // unlock.
      Keep = std::move(*L);
      FSessions.erase(L);
    }
  }
}

// Moves the map entry from the old id to the new one under one lock, so no lookup can see the
// session missing in between. A session not listed under AOld, such as a temporary one, is
// ignored.
void TQvAppServerSessionManager::Rekey(TQvAppServerSession* ASession, const std::string& AOld, const std::string& ANew) {
  Lock("SessionManager.SetSessionId", 5000);
  TManagerUnlock U{this};
  const auto It = FSessionsById.find(AOld);
  if (It == FSessionsById.end() || It->second != ASession) return;
  FSessionsById.erase(It);
  FSessionsById[ANew] = ASession;
}

// The set holds plain pointers and owns nothing. An attached session must be detached before it is
// destroyed, or the manager's destructor would call into freed memory.
void TQvAppServerSessionManager::Attach(TQvAppServerSession* ASession) {
  std::lock_guard G(FAttachedLock);
  FAttached.insert(ASession);
}

void TQvAppServerSessionManager::Detach(TQvAppServerSession* ASession) noexcept {
  std::lock_guard G(FAttachedLock);
  FAttached.erase(ASession);
}

namespace detail {
// Set while the manager closes sessions it has already taken out of its list.
thread_local bool tlClosingUnlisted = false;
}  // namespace detail

// Empties the caller's vector from the back and must be called without the manager's lock. If a
// Close throws, the sessions not yet handled stay in the vector and are released when the caller
// unwinds.
void TQvAppServerSessionManager::CloseSessions(std::vector<IRef<IQvAppServerSession>>& ASessions) {
  struct TFlag {
    // Keeps the earlier value so that a nested call restores true, not false, and the flag holds
    // until the outermost call ends.
    bool Old = std::exchange(detail::tlClosingUnlisted, true);
    ~TFlag() { detail::tlClosingUnlisted = Old; }
  } Flag;
  // The last collected first, each as the thread's session while it closes.
  while (!ASessions.empty()) {
    // Moved out before pop_back, so this reference keeps the session alive during Close and is
    // released at the end of the round, after the thread's previous session is back.
    IRef<IQvAppServerSession> S = std::move(ASessions.back());
    ASessions.pop_back();
    // The previous session is put back on both the normal and the throwing path, so the thread
    // does not keep pointing at the session being closed.
    TQvAppServerSession* Previous = detail::SwapSession(ObjectOf(S));
    try {
      S->Close();
    } catch (...) {
      detail::SwapSession(Previous);
      throw;
    }
    detail::SwapSession(Previous);
  }
}

// Returns false only when ARaise is false and the lock was not obtained. True does not mean that a
// session was found: an unknown id or a wrong user name also ends in true.
bool TQvAppServerSessionManager::CloseByName(std::string_view AUserName, std::string_view ASessionId,
                                             int ALockTimeOut, bool ARaise) {
  FLogger->EnterScope("CloseSessionByName");
  // Leaves the log scope on every way out, including the early return and an exception from Lock
  // or Close.
  struct TLeave {
    const IRef<IQvLogger>& L;
    ~TLeave() { L->LeaveScope("CloseSessionByName"); }
  } Leave{FLogger};
  const bool All = AUserName == cAllSessions && ASessionId == cAllSessions;
  if (FLogger->IsEnabled(llDebug)) {
    FLogger->Debug("Username: " + std::string(AUserName));
    // The id itself would let a reader of the log use the session, so its hash is logged. The
    // marker for all sessions is no id and is written as it is.
    FLogger->Debug("SessionId: " + (All ? std::string(ASessionId) : QvHashString(ASessionId)));
  }
  std::vector<IRef<IQvAppServerSession>> Closing;
  // A negative time-out differs between the two modes: with ARaise, -1 waits without limit inside
  // Lock; without it, -1 is raised to 0 and makes a single attempt with no waiting.
  if (ARaise) {
    Lock("SessionManager.CloseSessionByName", ALockTimeOut);
  } else if (!FCritSection.TryEnter(static_cast<Cardinal>(std::max(0, ALockTimeOut)))) {
    return false;
  }
  std::size_t Left;
  {
    TManagerUnlock U{this};
    if (All) {
      // Collected in reverse because CloseSessions works from the back. A list of A, B, C gives C,
      // B, A here, and the sessions close as A, B, C. Inactive ones leave the list without a Close
      // call.
      for (auto It = FSessions.rbegin(); It != FSessions.rend(); ++It)
        if ((*It)->GetActive()) Closing.push_back(*It);
      FSessions.clear();
      FSessionsById.clear();
    } else if (!ASessionId.empty()) {
      const auto It = FSessionsById.find(std::string(ASessionId));
      // Id, active state and user name must all agree before anything is removed. An id with
      // somebody else's name changes nothing.
      if (It != FSessionsById.end() && It->second->GetActive() && It->second->GetLogonName() == AUserName) {
        TQvAppServerSession* S = It->second;
        FSessionsById.erase(It);
        const auto L = std::find_if(FSessions.begin(), FSessions.end(),
                                    [&](const IRef<IQvAppServerSession>& X) { return ObjectOf(X) == S; });
        if (L != FSessions.end()) {
          Closing.push_back(std::move(*L));
          FSessions.erase(L);
        }
      }
    }
    Left = FSessions.size();
  }
  if (FLogger->IsEnabled(llDebug)) FLogger->Debug("New SessionCount: " + std::to_string(Left));
  // Runs after the guard's block, so other threads can use the manager while the sessions close.
  // They are already off the list and can no longer be found.
  CloseSessions(Closing);
  return true;
}

void TQvAppServerSessionManager::CloseSessionByName(std::string_view AUserName, std::string_view ASessionId) {
  (void)CloseByName(AUserName, ASessionId, 5000, true);
}

bool TQvAppServerSessionManager::TryCloseSessionByName(std::string_view AUserName, std::string_view ASessionId,
                                                       int ALockTimeOut) {
  return CloseByName(AUserName, ASessionId, ALockTimeOut, false);
}

// ---------------------------------------------------------------------------
// Subscriptions
// ---------------------------------------------------------------------------
void TQvAppServerSessionManager::Advise(const std::string& AModuleName, const std::string& AEventName, bool AQueue,
                                        const std::string& AEventFormat, const std::string& AEventCallBack) {
  // The session expression is evaluated before the arguments, so a caller without a session gets
  // the 403 before the format name is looked at.
  CurrentSessionOrRaise()->Advise(AModuleName, AEventName, AQueue,
                                  static_cast<int>(GetDataSerializationFormat(AEventFormat)), AEventCallBack);
}

void TQvAppServerSessionManager::Unadvise(const std::string& AModuleName, const std::string& AEventName) {
  CurrentSessionOrRaise()->Unadvise(AModuleName, AEventName);
}

bool TQvAppServerSessionManager::IsListeningFor(const std::string& AModuleName, const std::string& AEventName) {
  return CurrentSessionOrRaise()->IsListeningFor(AModuleName, AEventName);
}

// ---------------------------------------------------------------------------
// Web methods
// ---------------------------------------------------------------------------
void TQvAppServerSessionManager::AddSessionCookie(const std::string& AId) {
  // Does nothing without a server, outside a request that has a response, or when session cookies
  // are turned off, so callers need no checks of their own.
  TQvAppServer* S = Server();
  TQvHTTPServerResponse* Response = HTTPResponse();
  if (!S || !Response || !S->GetUseSessionCookies()) return;
  const PQvHTTPServerRequest R = HTTPRequest();
  // The cookie is marked Secure when the server uses SSL by default or when this request itself
  // came in secured. On a plain connection the mark would make browsers refuse or withhold the
  // cookie.
  const bool Secure = S->SSLModes().Contains(ssmDefaultSSL) || (R && R->Secure);
  Response->AddCookie("X-Session-Id", AId + (Secure ? "; Secure; Path=/; SameSite=Lax" : "; Path=/; SameSite=Lax"));
}

void TQvAppServerSessionManager::DeleteSessionCookie() {
  TQvAppServer* S = Server();
  TQvHTTPServerResponse* Response = HTTPResponse();
  if (S && Response && S->GetUseSessionCookies()) Response->AddCookie("X-Session-Id", cDeletedCookie);
}

// Accepts null and answers false, so callers can pass Session() unchecked. Letter case is ignored:
// "Administrator" passes as well.
bool TQvAppServerSessionManager::IsAdministrator(TQvAppServerSession* ASession) {
  return ASession && AsciiSameText(ASession->GetRoleName(), "administrator");
}

std::string TQvAppServerSessionManager::Authenticate(const std::string& userName, const std::string& passWord) {
  const std::string Scope = "Authenticate(" + userName + ")";
  FLogger->EnterScope(Scope);
  struct TLeave {
    // Both members are references, so the guard must be declared after Scope; it is then destroyed
    // first and still finds the text intact.
    const IRef<IQvLogger>& L;
    const std::string& S;
    ~TLeave() { L->LeaveScope(S); }
  } Leave{FLogger, Scope};
  const PQvHTTPServerRequest R = HTTPRequest();
  const bool Transport = R && (R->AuthenticationType == authBasic || R->AuthenticationType == authDigest);
  bool Proven = false;
  std::string Role;
  // The password argument is not looked at in this branch, as Basic or Digest has already
  // identified the same user. When userName differs from the transport's name, the server checks
  // the given password instead.
  if (Transport && R->LogonName == userName) {
    // The transport proved the identity; its role goes with it.
    Proven = true;
    Role = R->RoleName;
  } else if (TQvAppServer* S = Server(); S && S->Authenticate(userName, passWord, Role)) {
    Proven = true;
    if (Transport)
      if (TQvHTTPServerResponse* Response = HTTPResponse()) Response->SetWwwAuthenticate("");
  }
  if (!Proven) {
    // An unknown user and a wrong password get the same text, so the reply does not tell which of
    // the two it was.
    FLogger->Error(cInvalidLogon);
    throw EQvHTTPForbidden(cInvalidLogon, 404);
  }
  // The false asks for a listed session, which later requests can find by its id. The client
  // receives the id itself, while the log line below shows only the hash.
  const IRef<IQvAppServerSession> New = CreateSession(userName, Role, false);
  const std::string Id = New->GetSessionId();
  AddSessionCookie(Id);
  if (FLogger->IsEnabled(llInfo)) FLogger->Info("Authenticated; SessionId=" + ObjectOf(New)->GetSessionHash());
  return Id;
}

void TQvAppServerSessionManager::KeepSessionAlive() {
  TQvAppServerSession* S = Session();
  if (!S) throw EQvHTTPNotFound(cNoSession, 404);
  S->ResetSessionTimer();
}

std::string TQvAppServerSessionManager::NewSession() {
  FLogger->EnterScope("NewSession");
  struct TLeave {
    const IRef<IQvLogger>& L;
    ~TLeave() { L->LeaveScope("NewSession"); }
  } Leave{FLogger};
  const PQvHTTPServerRequest R = HTTPRequest();
  // Takes no name or password and relies on the logon name that came with the request. Without
  // one, no session is created.
  if (!R || R->LogonName.empty()) throw EQvHTTPNotFound(cInvalidLogon, 404);
  // Read before CreateSession, because that call replaces the thread's session and Current is only
  // a plain pointer.
  std::string AuthId;
  if (TQvAppServerSession* Current = Session();
      Current && Current->GetTempSession() &&
      (R->AuthenticationType == authBasic || R->AuthenticationType == authDigest))
    AuthId = Current->GetHttpAuthSessionId();
  const IRef<IQvAppServerSession> New = CreateSession(R->LogonName, R->RoleName, false);
  // Has to follow CreateSession, which may have set this value from the Session-Id header; the id
  // of the earlier temporary session takes precedence.
  if (!AuthId.empty()) New->SetHttpAuthSessionId(AuthId);
  return New->GetSessionId();
}

void TQvAppServerSessionManager::CloseSession() {
  FLogger->EnterScope("CloseSession");
  struct TLeave {
    const IRef<IQvLogger>& L;
    ~TLeave() { L->LeaveScope("CloseSession"); }
  } Leave{FLogger};
  TQvAppServerSession* S = Session();
  if (!S) return;
  // Copied while S is certainly usable, since the close may release the session. The name is also
  // needed for the match, as CloseSessionByName wants both the name and the id.
  const std::string Logon = S->GetLogonName();
  if (FLogger->IsEnabled(llInfo)) FLogger->Info("Closing session " + S->GetSessionHash() + " for user " + Logon);
  CloseSessionByName(Logon, S->GetSessionId());
  DeleteSessionCookie();
}

void TQvAppServerSessionManager::Logoff() {
  TQvAppServerSession* Current = Session();
  if (!Current) return;
  // Every listed, active session of this user is closed, not just the current one. The name is
  // copied because the current session may be among them.
  const std::string Logon = Current->GetLogonName();
  FLogger->EnterScope("Logoff");
  struct TLeave {
    const IRef<IQvLogger>& L;
    ~TLeave() { L->LeaveScope("Logoff"); }
  } Leave{FLogger};
  std::vector<IRef<IQvAppServerSession>> Closing;
  {
    Lock("SessionManager.DropSession", 5000);
    TManagerUnlock U{this};
    for (auto It = FSessions.begin(); It != FSessions.end();) {
      if (!(*It)->GetTempSession() && (*It)->GetActive() && (*It)->GetLogonName() == Logon) {
        // The id must be read before the next line moves the reference away, which leaves *It
        // empty.
        FSessionsById.erase((*It)->GetSessionId());
        // With A and B in the list, Closing becomes B, A; CloseSessions starts at the back and
        // closes A first.
        Closing.insert(Closing.begin(), std::move(*It));  // closed in list order
        // erase returns the element after the removed one, so the iterator is not advanced in this
        // branch; doing so would skip a session.
        It = FSessions.erase(It);
      } else {
        ++It;
      }
    }
  }
  if (FLogger->IsEnabled(llInfo))
    for (const auto& S : Closing)
      FLogger->Info("Closing session \"" + ObjectOf(S)->GetSessionHash() + "\" for user " + Logon);
  CloseSessions(Closing);
  DeleteSessionCookie();
  const PQvHTTPServerRequest R = HTTPRequest();
  if (!R) return;
  if (!R->AuthTokenId.empty() && !R->AuthTokenName.empty())
    if (TQvHTTPServerResponse* Response = HTTPResponse()) Response->AddCookie(R->AuthTokenName, cDeletedCookie);
  // Must stay the last step, because it leaves by throwing: sessions and cookies are dealt with by
  // then. The 401 makes a browser forget the Basic or Digest credentials it would otherwise send
  // again.
  if (R->AuthenticationType == authBasic || R->AuthenticationType == authDigest)
    throw EQvHTTPLogoff(R->AuthenticationType, "401 Unauthorized.", 401);
}

bool TQvAppServerSessionManager::SessionExists(const std::string& userName, const std::string& sessionId,
                                               bool clearEventQueue) {
  // Waits without a time-out and holds the lock to the end, which keeps the plain pointer from the
  // map valid while it is used. Unlike the Find methods, this check does not restart the session's
  // timer.
  FCritSection.Enter();
  TManagerUnlock U{this};
  const std::string Scope = Format("SessionExists(%s, %s)", userName, QvHashString(sessionId));
  FLogger->EnterScope(Scope);
  struct TLeave {
    const IRef<IQvLogger>& L;
    ~TLeave() { L->LeaveScope("SessionExists"); }
  } Leave{FLogger};
  if (!sessionId.empty() && sessionId[0] != '!') {
    const auto It = FSessionsById.find(sessionId);
    // Both the id and the logon name must match: nothing else is told or touched.
    if (It != FSessionsById.end() && It->second->GetActive() && It->second->GetLogonName() == userName) {
      if (FLogger->IsEnabled(llDebug))
        FLogger->Debug(Format("Match: Session; Username: %s; Id: %s", userName, It->second->GetSessionHash()));
      if (clearEventQueue) It->second->ClearWaitQueue();
      return true;
    }
  }
  FLogger->Debug("The session does NOT (or no longer) exist!");
  return false;
}

TQvAppServerEventData TQvAppServerSessionManager::GetEvent(Integer timeOut) {
  (void)timeOut;
  // Calling this directly always raises. The method still has to exist with this signature,
  // because the registration below publishes its name and its timeOut argument from it.
  throw Exception("Please use the JSON GetEvent entry!");
}

void TQvAppServerSessionManager::SetSessionTimeOut(Integer timeOut) {
  // Zero and negative values become 1, so -5 gives 1 while 300 stays 300.
  CurrentSessionOrRaise()->SetSessionTimeOut(timeOut <= 0 ? 1 : timeOut);
}

void TQvAppServerSessionManager::SetSessionUserName(const std::string& userName) {
  // Changes only the alias. The logon name stays, so finding and closing sessions by logon name
  // work as before.
  CurrentSessionOrRaise()->SetUserAlias(userName);
}

TQvAppServerSessionInfo TQvAppServerSessionManager::GetCurrentSession() {
  TQvAppServerSession* S = Session();
  if (!S) throw EQvHTTPForbidden("There is no active session!", 403);
  return InfoOf(S);
}

TQvAppServerSessionInfos TQvAppServerSessionManager::GetSessions() {
  if (!IsAdministrator(Session())) throw EQvHTTPForbidden("Forbidden", 403);
  std::vector<IRef<IQvAppServerSession>> Listed;
  {
    Lock("SessionManager.GetSessions", 5000);
    TManagerUnlock U{this};
    // Only the references are copied under the lock. They keep the sessions alive while the
    // details are read afterwards without blocking other threads.
    Listed = FSessions;
  }
  TQvAppServerSessionInfos R;
  R.reserve(Listed.size());
  for (const auto& I : Listed) {
    TQvAppServerSession* S = ObjectOf(I);
    if (S && S->GetActive() && S->GetSessionTimeOut() != cHiddenTimeOut) R.push_back(InfoOf(S));
  }
  return R;
}

// Takes the hash that GetSessions hands out, as administrators do not get the id. An unknown hash
// closes nothing and raises no error.
void TQvAppServerSessionManager::DropSession(const std::string& sessionHash) {
  if (!IsAdministrator(Session())) throw EQvHTTPForbidden("Forbidden", 403);
  std::vector<IRef<IQvAppServerSession>> Closing;
  {
    Lock("SessionManager.DropSession", 5000);
    TManagerUnlock U{this};
    for (auto It = FSessions.begin(); It != FSessions.end(); ++It) {
      TQvAppServerSession* S = ObjectOf(*It);
      if (S && !S->GetTempSession() && S->GetActive() && S->GetSessionHash() == sessionHash) {
        FSessionsById.erase(S->GetSessionId());
        // S stays valid after the move because Closing now owns the reference. The erase that
        // follows invalidates It, so the loop must stop right there.
        Closing.push_back(std::move(*It));
        FSessions.erase(It);
        break;
      }
    }
  }
  CloseSessions(Closing);
}

// ---------------------------------------------------------------------------
// Type information: what clients may call
// ---------------------------------------------------------------------------
namespace {
// A static object whose initializer runs the registration while the program starts. The quoted
// names are what clients see, so renaming a C++ member does not affect them, but changing a string
// does.
const TQvRegistration Registration([] {
  QvRegisterRecord<TQvAppServerSessionInfo>("uQvAppServerSessionManager.TQvAppServerSessionInfo")
      .Field("SessionHash", &TQvAppServerSessionInfo::SessionHash)
      .Field("Domain", &TQvAppServerSessionInfo::Domain)
      .Field("UserName", &TQvAppServerSessionInfo::UserName)
      .Field("CreatedOn", &TQvAppServerSessionInfo::CreatedOn)
      .Field("LastCall", &TQvAppServerSessionInfo::LastCall)
      .Field("Temporary", &TQvAppServerSessionInfo::Temporary);
  QvRegisterRecord<TQvAppServerEventData>("uQvAppServerSessionManager.TQvAppServerEventData")
      .Field("Success", &TQvAppServerEventData::Success)
      .Field("TimeOut", &TQvAppServerEventData::TimeOut)
      .Field("ModuleName", &TQvAppServerEventData::ModuleName)
      .Field("EventName", &TQvAppServerEventData::EventName)
      .Field("Value", &TQvAppServerEventData::Value);
  // The protocols offered for the methods below; GetEvent is given its own set without SOAP.
  const TQvInvokableMethodTypes All{invSOAP, invJSON, invREST};
  using D = QvDocumentation;
  using M = TQvAppServerSessionManager;
  const std::string S = "Summary";
  // A std::string and not a literal, because the descriptions are joined with + and two plain
  // literals cannot be added.
  const std::string CRLF = "\r\n";
  // Attributes belong to the method named just above them, so keep each group together when moving
  // entries. The argument names must follow the order of the C++ parameters.
  QvRegisterType<TQvAppServerSessionManager>("uQvAppServerSessionManager.TQvAppServerSessionManager")
      .Parent<TQvAppServerCustomModule>()
      .Method("Authenticate", &M::Authenticate, {"userName", "passWord"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Authenticate to get a SessionId."))
      .Attribute<D>(std::string("Description"),
                    "The application server offers support for both Transport Level Authentication (Basic & Digest) "
                    "and message based authentication." +
                        CRLF + "The \"Authenticate()\" method can be used for message based authentication.")
      .Attribute<D>(std::string("Argument:userName"), std::string("A valid username"))
      .Attribute<D>(std::string("Argument:passWord"), std::string("A valid password"))
      .Attribute<D>(std::string("404"), std::string(cInvalidLogon))
      .Attribute<D>(std::string("Result"),
                    std::string("A SessionId which can be used in all the methods which require a valid session."))
      .Method("KeepSessionAlive", &M::KeepSessionAlive)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Reset the sessiontimer."))
      .Attribute<D>(std::string("Description"),
                    "A session will expire automatically after 5 minutes of inactivity." + CRLF +
                        "To prevent this from happening it's possible to call the KeepSessionAlive within this 5 "
                        "minutes to reset the timer." +
                        CRLF + "Please note that this is NOT necessary when the event mechanism (Advise/GetEvent/Unadvise) is used!" +
                        CRLF + "The call to GetEvent will also reset the session timer.")
      .Attribute<D>(std::string("Exception:404"), std::string(cNoSession))
      .Method("NewSession", &M::NewSession)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Create a new session."))
      .Method("CloseSession", &M::CloseSession)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Close the active session."))
      .Method("Logoff", &M::Logoff)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Close all active sessions and logoff."))
      .Attribute<D>(std::string("Description"),
                    "This method is only needed when using Basic and/or Digest (Transport Level) authentication." +
                        CRLF + "This method will return a 401 to force a browser to clear the cached credentials.")
      .Method("SessionExists", &M::SessionExists, {"userName", "sessionId", "clearEventQueue"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Check if the given session is still active."))
      .Attribute<D>(std::string("Argument:userName"), std::string("A valid username"))
      .Attribute<D>(std::string("Argument:sessionId"), std::string("The sessionId of the session to check"))
      .Attribute<D>(std::string("Argument:clearEventQueue:False"),
                    std::string("Terminate all outstanding calls to GetEvent for the session."))
      .Attribute<D>(std::string("Result"), std::string("True when the session exists for the given user."))
      .Method("Advise", &M::Advise, {"moduleName", "eventName", "queue", "eventFormat", "eventCallBack"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Register which events may be queud"))
      .Attribute<D>(std::string("Argument:moduleName"), std::string("The name of a module"))
      .Attribute<D>(std::string("Argument:eventName"), std::string("The name of the event to listen for"))
      .Attribute<D>(std::string("Argument:queue"),
                    std::string("When true all events will be send to the client, when false only the last event will "
                                "be send (in case multiple events are fired between 2 calls to GetEvent)"))
      .Attribute<D>(std::string("Argument:eventFormat"), std::string("The format of the result (JSON or XML)"))
      .Attribute<D>(std::string("Argument:eventCallBack:\"\""),
                    std::string("The address of a TCP based Eventserver or a URL of a HTML based Eventserver"))
      .Method("Unadvise", &M::Unadvise, {"moduleName", "eventName"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Stop receiving a particular event"))
      .Attribute<D>(std::string("Argument:moduleName"), std::string("The name of a module"))
      .Attribute<D>(std::string("Argument:eventName"), std::string("The name of the event to listen for"))
      .Method("GetEvent", &M::GetEvent, {"timeOut"})
      .Attribute<QvInvokableMethod>(TQvInvokableMethodTypes{invJSON, invREST}, false)
      .Attribute<D>(S, std::string("Get an event from the eventqueue using Long-Polling"))
      .Attribute<D>(std::string("Argument:timeOut"), std::string("The timeout in milliseconds"))
      .Method("SetSessionTimeOut", &M::SetSessionTimeOut, {"timeOut"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Set the SessionTime value"))
      .Attribute<D>(std::string("Argument:timeOut"), std::string("A timeout value in seconds."))
      .Method("SetSessionUserName", &M::SetSessionUserName, {"userName"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Set the username for the session"))
      .Attribute<D>(std::string("Argument:userName"), std::string("The username used for the session."))
      // Without an attribute deny-by-default would hide these three; a session is
      // checked inside (GetCurrentSession) or required (administrators only).
      .Method("GetCurrentSession", &M::GetCurrentSession)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(S, std::string("Get the current session info"))
      .Method("GetSessions", &M::GetSessions)
      .Attribute<QvInvokableMethod>(All, invAuthenticated, true)
      .Attribute<D>(S, std::string("Get the list of sessions"))
      .Attribute<D>(std::string("Description"),
                    std::string("Return a list of all active sessions. Note the instead of SessionId, a hashed SessionId "
                                "is returned (to prevent an admin from taking over a session)."))
      .Method("DropSession", &M::DropSession, {"sessionHash"})
      .Attribute<QvInvokableMethod>(All, invAuthenticated, true)
      .Attribute<D>(S, std::string("Drop a sesion"));
});
}  // namespace

}  // namespace qv
