// Sessions: the session object, its value stores, the shared user values and the one
// timer service that ends sessions after their time-out.
#include "Components/ipc/appserver/uQvAppServerSession.h"
#include "Components/ipc/appserver/uQvAppServerEvents.h"

#include "Components/common/uQvHash.h"
#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/DateUtils.h"

#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

namespace {

// Deadlines and waits use the steady clock, so a change of the system time neither ends a session
// early nor keeps it alive. The system clock below serves only the displayed time of the last
// call.
Int64 SteadyMs() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
Int64 SystemMs() noexcept {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
// Whole seconds go through UnixToDateTime and the remaining milliseconds are added as a fraction
// of a day (86400000 ms). For example, 1500 ms is second 1 plus 500 / 86400000 of a day.
TDateTime LocalTimeOfMs(Int64 AMs) {
  return UTCToLocal(TDateTime(static_cast<double>(UnixToDateTime(AMs / 1000)) + (AMs % 1000) / 86400000.0));
}

// Value names that may carry a secret: their values are not logged.
bool IsSecretName(std::string_view AName) {
  // The test is a substring search on a lower-cased copy, so "AccessToken" and "callbackUrl" both
  // match. A name that merely contains one of the words is masked too.
  std::string N(AName);
  for (char& C : N) C = AsciiLower(C);
  return N.find("password") != std::string::npos || N.find("secret") != std::string::npos ||
         N.find("token") != std::string::npos || N.find("session") != std::string::npos ||
         N.find("url") != std::string::npos;
}

using TValueMap = std::map<std::string, TValue>;
using TValueStore = TQvThreadSafeObject<TValueMap>;

// What the store frees when a value leaves it: an ownerless component that does not
// free itself with its last reference. Interfaces go with the TValue that held them.
TComponent* OwnedComponentOf(const TValue& AValue) {
  // Three filters decide: the value must hold an object, that object must be a component without
  // an owner, and it must not be auto-destroying. nullptr tells the callers to leave the object
  // alone.
  if (!AValue.IsObject()) return nullptr;
  auto* C = dynamic_cast<TComponent*>(AValue.AsObject());
  if (!C || C->Owner()) return nullptr;
  if (auto* Q = dynamic_cast<TQvComponent*>(C); Q && Q->GetAutoDestroy()) return nullptr;
  return C;
}

bool StoreHasValue(TValueStore& AStore, std::string_view AName) {
  // A name can be present and still count as having no value: a null object, interface or pointer,
  // or an empty variant, answers false. Other kinds count as soon as the TValue itself is not
  // empty.
  TQvLockedValue V(AStore);
  const auto It = (*V)->find(std::string(AName));
  if (It == (*V)->end()) return false;
  const TValue& X = It->second;
  if (X.IsEmpty()) return false;
  switch (X.Kind()) {
    case tkClass: return X.AsObject() != nullptr;
    case tkVariant: return !QvVarIsEmpty(X.AsVariant());
    case tkInterface: return X.AsInterface() != nullptr;
    case tkPointer: return X.AsPointer() != nullptr;
    default: return true;
  }
}

TValue StoreGetValue(TValueStore& AStore, std::string_view AName) {
  // The result is built while the lock is held, so a concurrent SetValue cannot change it halfway.
  // A missing name gives an empty TValue, which a caller can tell apart with HasValue.
  TQvLockedValue V(AStore);
  const auto It = (*V)->find(std::string(AName));
  return It == (*V)->end() ? TValue() : It->second;
}

void StoreSetValue(TValueStore& AStore, const IRef<IQvLogger>& ALog, const std::string& AOwner, std::string_view AName,
                   const TValue& AValue) {
  TValue Old;  // disposed of after the lock
  {
    TQvLockedValue V(AStore);
    TValueMap& M = **V;
    const auto It = M.find(std::string(AName));
    // The move leaves a hollow entry in the map. It is overwritten or erased further down under
    // the same lock, so no reader sees it.
    if (It != M.end()) Old = std::move(It->second);
    if (!AValue.IsEmpty()) {
      if (ALog && ALog->IsEnabled(llDebug))
        ALog->Debug(AOwner + ".SetValue(" + std::string(AName) + ", " +
                    (IsSecretName(AName) ? std::string("***") : AValue.ToString()) + ")");
      if (It != M.end()) It->second = AValue;
      else M.emplace(std::string(AName), AValue);
    } else {
      if (ALog && ALog->IsEnabled(llDebug)) ALog->Debug(AOwner + ".ClearValue(" + std::string(AName) + ")");
      if (It != M.end()) M.erase(It);
    }
  }
  // Runs after the lock is released, so a component's destructor does not execute inside the
  // store's lock. Storing the same component again under its name must not free it, hence the
  // comparison with the new value.
  if (TComponent* C = OwnedComponentOf(Old); C && !(AValue.IsObject() && AValue.AsObject() == C)) delete C;
}

void StoreClear(TValueStore& AStore) {
  TValueMap Old;
  {
    TQvLockedValue V(AStore);
    // Swapping empties the store in one step under the lock. The components are then freed from
    // the local map, and a destructor that looks at the store finds it already empty.
    Old.swap(**V);
  }
  for (auto& [Name, Value] : Old)
    if (TComponent* C = OwnedComponentOf(Value)) delete C;
}

}  // namespace

// ---------------------------------------------------------------------------
// The timer service: one thread, the deadlines in an ordered set. A reset only moves the
// session's start time (an atomic); the service finds the moved deadline when the old
// one comes due and waits again, so requests never take the service's lock.
// ---------------------------------------------------------------------------
class TQvSessionTimerService {
public:
  // Created on first use. The thread itself starts only with the first registered session, and the
  // destructor joins it.
  static TQvSessionTimerService& Instance() {
    static TQvSessionTimerService S;
    return S;
  }
  ~TQvSessionTimerService() { Stop(); }

  void Register(TQvAppServerSession* S) {
    std::lock_guard G(FLock);
    // After Stop a session gets no entry and its FTimerSeq stays 0. Reschedule and Unregister read
    // that 0 as "no timer" and do nothing.
    if (FStopped) return;
    // Numbers start at 1, so 0 can mean "not registered". They are not reused, so a queue item
    // cannot be mistaken for a later session that happens to get the same address.
    S->FTimerSeq = FNextSeq++;
    FEntries.emplace(S->FTimerSeq, S);
    Schedule(S, DueOf(S));
    if (!FThread.joinable()) FThread = std::thread([this] { Run(); });
  }

  // The time-out changed: the deadline may come sooner.
  void Reschedule(TQvAppServerSession* S) {
    std::lock_guard G(FLock);
    if (!S->FTimerSeq) return;
    // The set is searched by the exact pair, so the old FTimerDue must be used before Schedule
    // overwrites it. Otherwise the stale item would stay in the queue.
    FQueue.erase({S->FTimerDue, S->FTimerSeq});
    Schedule(S, DueOf(S));
  }

  // Answers whether the session had a timer.
  bool Unregister(TQvAppServerSession* S) noexcept {
    // Run touches a session pointer only under this lock. Once this call returns, the service
    // holds no pointer to the session, and this is what lets the destructor continue.
    std::lock_guard G(FLock);
    if (!S->FTimerSeq) return false;
    FQueue.erase({S->FTimerDue, S->FTimerSeq});
    FEntries.erase(S->FTimerSeq);
    S->FTimerSeq = 0;
    return true;
  }

  // A manager that goes waits until no time-out of its sessions is being closed.
  void WaitNotFiring(TQvAppServerSessionManager* M) {
    std::unique_lock L(FLock);
    FIdle.wait(L, [&] { return FFiring != M; });
  }

  void Stop() noexcept {
    {
      // Setting the flag under the lock keeps the thread from missing the wake-up between its test
      // and its wait. The join has to come after the lock is given up, because Run needs the lock
      // to leave its loop.
      std::lock_guard G(FLock);
      FStopped = true;
    }
    FWake.notify_all();
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
  }

  [[nodiscard]] std::size_t Size() {
    std::lock_guard G(FLock);
    return FEntries.size();
  }

private:
  // Retry of a close whose lock could not be had, and the lock wait of one attempt.
  static constexpr Int64 cRetryMs = 250;
  static constexpr int cLockTryMs = 100;

  static Int64 DueOf(TQvAppServerSession* S) noexcept {
    // A time-out of 1800 s adds 1800000 ms to the start. Zero or a negative value is due at once,
    // and 5000000 s would be 5000000000 ms and is cut to 4294967295.
    const Int64 T = S->FSessionTimeOut.load();
    // a wait counts in unsigned 32-bit milliseconds
    const Int64 Ms = T <= 0 ? 0 : std::min<Int64>(T * 1000, 0xFFFFFFFFll);
    return S->FTimerStartMs.load() + Ms;
  }
  void Schedule(TQvAppServerSession* S, Int64 ADue) {
    S->FTimerDue = ADue;
    // The thread sleeps until the earliest deadline, so it needs waking only when the new one
    // comes before it. With 5000 at the front, adding 9000 wakes nobody, while adding 3000 does.
    // The test must run before the insertion.
    const bool First = FQueue.empty() || ADue < FQueue.begin()->first;
    FQueue.emplace(ADue, S->FTimerSeq);
    if (First) FWake.notify_one();
  }

  void Run() {
    // The lock is held throughout the loop except during the waits, the close and the final log
    // line. Whatever was read before such a gap has to be looked up again after it.
    std::unique_lock L(FLock);
    while (!FStopped) {
      if (FQueue.empty()) {
        FWake.wait(L);
        continue;
      }
      const auto [Due, Seq] = *FQueue.begin();
      const Int64 Now = SteadyMs();
      if (Due > Now) {
        // The wait can end through the deadline, an earlier entry, Stop or a spurious wake-up.
        // Starting the loop again covers these alike, because the front of the queue is read
        // afresh.
        FWake.wait_for(L, std::chrono::milliseconds(Due - Now));
        continue;
      }
      FQueue.erase(FQueue.begin());
      const auto It = FEntries.find(Seq);
      if (It == FEntries.end()) continue;
      TQvAppServerSession* S = It->second;
      // A session already closed or being destroyed needs no close from here, so only its entry
      // goes. Clearing FTimerSeq makes a later Unregister answer false.
      if (!S->GetActive() || S->FDestroying.load()) {
        FEntries.erase(It);
        S->FTimerSeq = 0;
        continue;
      }
      // With a time-out of 1800 s and a request 600 s after the start, the item comes due at
      // 1800000 ms, but the actual deadline is 2400000 ms. The session is queued again for that
      // time and not closed.
      if (const Int64 Actual = DueOf(S); Actual > Now) {  // reset since
        Schedule(S, Actual);
        continue;
      }
      // Moving the start to now gives a paused session another full time-out before it is looked
      // at again. StartSessionTimer restarts the wait itself when the pause ends.
      if (S->FSessionTimerPaused.load()) {  // a time-out while paused just waits again
        S->FTimerStartMs = Now;
        Schedule(S, DueOf(S));
        continue;
      }
      // Closing: the session is looked up by its manager by name and id, so this thread
      // holds no pointer to it while the close runs (it may end the session's life).
      TQvAppServerSessionManager* M = S->GetSessionManager();
      // These getters take the session's FNamesLock while the service's lock is held. Code that
      // holds FNamesLock must therefore not call into this service, or the two could deadlock.
      const std::string Logon = S->GetLogonName(), Id = S->GetSessionId(), Hash = S->GetSessionHash();
      const IRef<IQvLogger> Log = S->FLogger;
      // The item is put back before the lock is released, so an attempt that fails to get the
      // manager's lock needs no further step: the session comes due again 250 ms later.
      Schedule(S, Now + cRetryMs);  // kept until the close succeeded
      // Set under the lock before it is released, so WaitNotFiring sees the manager as busy for
      // the whole time the pointer is in use.
      FFiring = M;
      L.unlock();
      if (Log) Log->Info("Session " + Hash + " timed out. The session will be closed.");
      // Without a manager this stays true: nothing is closed and only the timer entry is removed.
      bool Done = true;
      try {
        if (M) Done = M->TryCloseSessionByName(Logon, Id, cLockTryMs);
        if (!Done && Log) Log->Warn("SessionTimer Error: the session manager's lock was not obtained; retrying");
      } catch (const std::exception& E) {
        if (Log) Log->Error(std::string("SessionTimer Error: ") + E.what());
      }
      L.lock();
      FFiring = nullptr;
      FIdle.notify_all();
      if (Done) {
        // The close may have unregistered or destroyed the session, so the old pointer S is not
        // used here. The entry is found again by its number, and its current FTimerDue is needed
        // to remove the matching queue item.
        if (const auto E = FEntries.find(Seq); E != FEntries.end()) {
          FQueue.erase({E->second->FTimerDue, Seq});
          E->second->FTimerSeq = 0;
          FEntries.erase(E);
        }
        L.unlock();
        if (Log) Log->Debug("Sessiontimer for session " + Hash + " removed");
        L.lock();
      }
    }
  }

  // Guards the queue, the entries, FFiring and FStopped, and also FTimerSeq and FTimerDue inside
  // each registered session.
  std::mutex FLock;
  std::condition_variable FWake;
  std::condition_variable FIdle;
  // The entry number makes pairs with equal deadlines distinct, so two sessions due in the same
  // millisecond both keep their place.
  std::set<std::pair<Int64, UInt64>> FQueue;  // (deadline, entry)
  std::unordered_map<UInt64, TQvAppServerSession*> FEntries;
  UInt64 FNextSeq = 1;
  TQvAppServerSessionManager* FFiring = nullptr;
  bool FStopped = false;
  std::thread FThread;
};

namespace detail {
void QvSessionTimersStop() noexcept { TQvSessionTimerService::Instance().Stop(); }
std::size_t QvSessionTimerCount() { return TQvSessionTimerService::Instance().Size(); }
void QvSessionTimersWaitNotFiring(TQvAppServerSessionManager* M) {
  TQvSessionTimerService::Instance().WaitNotFiring(M);
}
}  // namespace detail

// ---------------------------------------------------------------------------
// Tokens
// ---------------------------------------------------------------------------
std::string GenerateSessionToken() {
  static constexpr char cChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string R;
  R.reserve(40);
  // Each round draws 48 bytes, of which on average 248 in 256 are usable. A round that yields too
  // few is followed by another. Accepting bytes from 248 up would make the first eight characters
  // more frequent, since 248 % 62 is 0 again.
  while (R.size() < 40) {
    unsigned char B[48];
    QvRandomBytes(B, sizeof B);
    for (unsigned char C : B)
      if (C < 248 && R.size() < 40) R += cChars[C % 62];  // 248 = 4 * 62: uniform
  }
  return R;
}

// ---------------------------------------------------------------------------
// TQvAppServerSessionUserValues
// ---------------------------------------------------------------------------
TQvAppServerSessionUserValues::TQvAppServerSessionUserValues(std::string_view ALogonName)
    : FLogonName(ALogonName), FDictionary(std::make_unique<TValueStore>(new TValueMap(), true)) {
  TQvAppServer* S = CurrentAppServer();
  FLogger = S && S->Log() ? S->Log()->GetLogger("Session") : qv::GetLogger("Session");
}

TQvAppServerSessionUserValues::~TQvAppServerSessionUserValues() {
  try {
    // The components in the store must be freed explicitly. Destroying the map alone would drop
    // the TValues and leave those objects behind.
    ClearValues();
  } catch (...) {
    // a destructor never raises
  }
}

TValue TQvAppServerSessionUserValues::GetValue(std::string_view AName) { return StoreGetValue(*FDictionary, AName); }
bool TQvAppServerSessionUserValues::HasValue(std::string_view AName) { return StoreHasValue(*FDictionary, AName); }
void TQvAppServerSessionUserValues::ClearValue(std::string_view AName) { SetValue(AName, TValue()); }
void TQvAppServerSessionUserValues::SetValue(std::string_view AName, const TValue& AValue) {
  StoreSetValue(*FDictionary, FLogger, FLogonName, AName, AValue);
}
void TQvAppServerSessionUserValues::ClearValues() { StoreClear(*FDictionary); }

// ---------------------------------------------------------------------------
// TQvAppServerSession
// ---------------------------------------------------------------------------
TQvAppServerSession::TQvAppServerSession(TQvAppServerSessionManager* AModule, std::string_view ALogonName,
                                         bool ATempSession)
    : FSessionManager(AModule), FTempSession(ATempSession), FCreatedOn(Now()) {
  if (AModule) {
    FLogger = AModule->GetSessionLogger();
    FEventLogger = AModule->GetEventLogger();
  } else {
    TQvAppServer* S = CurrentAppServer();
    FLogger = S && S->Log() ? S->Log()->GetLogger("Session") : qv::GetLogger("Session");
    FEventLogger = S && S->Log() ? S->Log()->GetLogger("Events") : qv::GetLogger("Events");
  }
  const PQvHTTPServerRequest R = HTTPRequest();
  FRemoteIp = R && !R->RemoteIp.empty() ? R->RemoteIp : "0.0.0.0";
  const std::string Token = GenerateSessionToken();
  // The marker replaces one random character, so temporary ids are also 40 characters long: "!"
  // and 39 from the token.
  FSessionId = ATempSession ? "!" + Token.substr(0, 39) : Token;
  // The hash has to exist before SetLogonName, which may write it to the log.
  FSessionHash = QvHashString(FSessionId);
  SetLogonName(ALogonName);
  FDictionary = std::make_unique<TValueStore>(new TValueMap(), true);
  FLastCallMs = SystemMs();
  FTimerStartMs = SteadyMs();
  // Attach makes the session known to the manager, so the ids, the names and the value store are
  // set up before it.
  if (AModule) AModule->Attach(this);
  if (!ATempSession) {
    FEvents = detail::NewSessionEvents(this);
    // From here on the timer thread can reach the session, so the event structures are made first.
    CreateSessionTimer(SESSIONTIMEOUT.load());
    if (FLogger->IsEnabled(llInfo)) FLogger->Info("Session " + FSessionHash + " started for " + std::string(ALogonName));
  }
}

TQvAppServerSession::~TQvAppServerSession() {
  // The flag is set before Unregister takes the service's lock. If the timer thread gets there
  // first, it drops the entry and does not try to close a session that is going away.
  FDestroying = true;
  TQvSessionTimerService::Instance().Unregister(this);
  if (TQvAppServerSessionManager* M = FSessionManager.load()) M->Detach(this);
  try {
    FUserValues = nullptr;
    ClearValues();
  } catch (...) {
    // a destructor never raises
  }
  if (!FTempSession && FLogger && FLogger->IsEnabled(llInfo)) FLogger->Info("Session " + FSessionHash + " closed.");
}

void TQvAppServerSession::AfterConstruction() {
  TQvObject::AfterConstruction();
  if (!Session()) SetSession(this);
}

// When the count reaches 0 it is set back to 1 for the duration of Close. A reference taken and
// released in there goes from 1 to 2 and back to 1, so it does not start a second destruction.
int TQvAppServerSession::_Release() {
  const int N = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (N != 0 || !GetAutoDestroy()) return N;
  // Closed while still whole (a descendant's Close runs); references taken meanwhile
  // are given back before the object goes.
  FRefCount.store(1, std::memory_order_relaxed);
  FDestroying = true;
  if (!FTempSession && GetActive()) {
    try {
      Close();
    } catch (const std::exception& E) {
      if (FLogger) FLogger->Error(std::string("Closing a session being destroyed failed: ") + E.what());
    }
  }
  delete this;
  return 0;
}

std::string TQvAppServerSession::LockedName(const std::string& AName) const {
  // AName must refer to the member itself. The copy for the caller is then made while the lock is
  // held, and a concurrent setter cannot alter the string during it.
  std::lock_guard G(FNamesLock);
  return AName;
}
void TQvAppServerSession::SetLockedName(std::string& AName, std::string_view AValue) {
  std::lock_guard G(FNamesLock);
  AName = AValue;
}

std::string TQvAppServerSession::GetHttpAuthSessionId() { return LockedName(FHttpAuthSessionId); }
void TQvAppServerSession::SetHttpAuthSessionId(std::string_view AValue) { SetLockedName(FHttpAuthSessionId, AValue); }
std::string TQvAppServerSession::GetSessionId() { return LockedName(FSessionId); }
std::string TQvAppServerSession::GetSessionHash() { return LockedName(FSessionHash); }
std::string TQvAppServerSession::GetDomainName() { return LockedName(FDomainName); }
std::string TQvAppServerSession::GetLogonName() { return LockedName(FLogonName); }
std::string TQvAppServerSession::GetUserName() { return LockedName(FUserName); }
std::string TQvAppServerSession::GetUserAlias() { return LockedName(FUserAlias); }
std::string TQvAppServerSession::GetRoleName() { return LockedName(FRoleName); }
TDateTime TQvAppServerSession::GetLastCall() { return LocalTimeOfMs(FLastCallMs.load()); }

Int64 TQvAppServerSession::GetTimerDeadline() const noexcept {
  if (!FHasTimer) return 0;
  const Int64 T = FSessionTimeOut.load();
  return FTimerStartMs.load() + (T <= 0 ? 0 : T * 1000);
}

void TQvAppServerSession::SetSessionId(std::string_view ASessionId) {
  std::string Old;
  {
    // Id and hash change together under one lock. Rekey is called only after it is released,
    // because the manager's lock comes before a session's in the lock order.
    std::lock_guard G(FNamesLock);
    Old = FSessionId;
    FSessionId = ASessionId;
    FSessionHash = QvHashString(FSessionId);
  }
  if (TQvAppServerSessionManager* M = FSessionManager.load()) M->Rekey(this, Old, std::string(ASessionId));
}

void TQvAppServerSession::SetDomainName(std::string_view AValue) { SetLockedName(FDomainName, AValue); }

void TQvAppServerSession::SetUserName(std::string_view AValue) {
  if (!FTempSession && FLogger->IsEnabled(llDebug))
    FLogger->Debug(GetSessionHash() + ".SetUserName(" + std::string(AValue) + ")");
  SetLockedName(FUserName, AValue);
}

void TQvAppServerSession::SetLogonName(std::string_view AValue) {
  // The log line must stay ahead of the guard: GetSessionHash takes FNamesLock too, and a
  // std::mutex cannot be locked twice by one thread.
  if (!FTempSession && FLogger->IsEnabled(llDebug))
    FLogger->Debug(GetSessionHash() + ".SetLogonName(" + std::string(AValue) + ")");
  std::lock_guard G(FNamesLock);
  FLogonName = AValue;
  // "OFFICE\clerk" gives domain OFFICE and, if no user name is set, user clerk. Only the first
  // backslash splits, so "A\B\C" gives domain A and user "B\C". A user name already set is kept,
  // and the alias is overwritten with it in either case.
  const std::size_t B = AValue.find('\\');
  if (B != std::string_view::npos) {
    FDomainName = AValue.substr(0, B);
    if (FUserName.empty()) FUserName = AValue.substr(B + 1);
  } else {
    FDomainName.clear();
    if (FUserName.empty()) FUserName = AValue;
  }
  FUserAlias = FUserName;
}

void TQvAppServerSession::SetRoleName(std::string_view AValue) { SetLockedName(FRoleName, AValue); }

void TQvAppServerSession::SetUserAlias(std::string_view AValue) { SetLockedName(FUserAlias, AValue); }

void TQvAppServerSession::SetSessionTimeOut(int AValue) {
  if (FLogger->IsEnabled(llDebug))
    FLogger->Debug(GetSessionHash() + ".SetSessionTimeOut(" + std::to_string(AValue) + ")");
  if (FTempSession) throw Exception("Not supported for Temp Sessions!");
  // The new time-out and the new start are both stored before Reschedule, which computes the
  // deadline from them. Without Reschedule, a shorter time-out would be noticed only when the old
  // deadline came due.
  FSessionTimeOut = AValue;
  RestartWait();
  if (FHasTimer) TQvSessionTimerService::Instance().Reschedule(this);
}

void TQvAppServerSession::CreateSessionTimer(Int64 ATimeOut) {
  Assert(!FTempSession, "A temporary session has no timer");
  FSessionTimeOut = std::max<Int64>(5, ATimeOut);
  if (FHasTimer) return;
  FHasTimer = true;
  // Register computes the first deadline from FTimerStartMs, so the wait has to begin before it.
  RestartWait();
  TQvSessionTimerService::Instance().Register(this);
}

void TQvAppServerSession::RestartWait() noexcept { FTimerStartMs = SteadyMs(); }

void TQvAppServerSession::ResetSessionTimer() {
  if (!GetActive() || !FHasTimer) return;
  // While a poll has the timer paused, the start stays as it is, but the time of the last call is
  // still recorded.
  if (!FSessionTimerPaused.load(std::memory_order_relaxed)) RestartWait();
  FLastCallMs.store(SystemMs(), std::memory_order_relaxed);
}

void TQvAppServerSession::StopSessionTimer() {
  if (GetActive() && FHasTimer) FSessionTimerPaused = true;
}

void TQvAppServerSession::StartSessionTimer() {
  if (!GetActive() || !FHasTimer) return;
  // The wait is restarted before the pause ends. In the reverse order the timer thread could see
  // an unpaused session with its old start time and close it.
  RestartWait();
  FSessionTimerPaused = false;
}

void TQvAppServerSession::Close() {
  // The exchange lets exactly one caller see the session as active, so concurrent or repeated
  // calls do not take it out of the manager's list again.
  const bool WasActive = FActive.exchange(false);
  if (FHasTimer) {
    if (FLogger->IsEnabled(llInfo)) FLogger->Info("Closing Session " + GetSessionHash());
    // Unregister answers true only if an entry was still there, so the removal is not logged for a
    // timer that had already gone.
    if (TQvSessionTimerService::Instance().Unregister(this) && FLogger->IsEnabled(llDebug))
      FLogger->Debug("Sessiontimer for session " + GetSessionHash() + " removed");
    ClearWaitQueue();
    ClearEvents();
  }
  ClearValues();
  // A session closed by its holder leaves the manager's list too (one the manager closes
  // has left it already).
  if (WasActive && !detail::tlClosingUnlisted)
    if (TQvAppServerSessionManager* M = FSessionManager.load()) M->Unlist(this);
  if (OnCloseSession) {
    // the handler's own closes are a holder's again
    struct TFlag {
      // The destructor puts the old value back even when the handler raises, so the caller's
      // closing state survives the exception.
      bool Old = std::exchange(detail::tlClosingUnlisted, false);
      ~TFlag() { detail::tlClosingUnlisted = Old; }
    } Flag;
    OnCloseSession(this);
  }
}

TValue TQvAppServerSession::GetValue(std::string_view AName) { return StoreGetValue(*FDictionary, AName); }
bool TQvAppServerSession::HasValue(std::string_view AName) { return StoreHasValue(*FDictionary, AName); }
void TQvAppServerSession::SetValue(std::string_view AName, const TValue& AValue) {
  StoreSetValue(*FDictionary, FLogger, GetSessionHash(), AName, AValue);
}
void TQvAppServerSession::ClearValue(std::string_view AName) { SetValue(AName, TValue()); }
void TQvAppServerSession::ClearValues() {
  if (FDictionary) StoreClear(*FDictionary);
}

IRef<IQvAppServerSessionUserValues> TQvAppServerSession::GetUserValues() {
  if (FTempSession) throw ENotSupportedException("User values are not supported by temporary sessions!");
  {
    // Quick path: once the values are known, the manager's lock is not needed. The session's own
    // lock is released again before the manager's is taken, which keeps the lock order.
    std::lock_guard G(FUserValuesLock);
    if (FUserValues) return FUserValues;
  }
  IRef<IQvAppServerSessionUserValues> Shared;
  const std::string Logon = GetLogonName();
  TQvAppServerSessionManager* M = FSessionManager.load();
  if (M) {
    // Lock order: the manager, then the sessions.
    M->Lock("Session.GetUserValues", 5000);
    struct TUnlock {
      TQvAppServerSessionManager* M;
      ~TUnlock() { M->Unlock(); }
    } Unlock{M};
    // Holding the manager's lock over both the search and the creation keeps two sessions of one
    // logon name from each creating their own values. Inactive sessions are passed over, and only
    // one session's FUserValuesLock is held at a time.
    for (const IRef<IQvAppServerSession>& I : M->FSessions) {
      auto* Other = dynamic_cast<TQvAppServerSession*>(I->Implementor());
      if (!Other || Other == this || !Other->GetActive() || Other->GetLogonName() != Logon) continue;
      std::lock_guard G(Other->FUserValuesLock);
      if (Other->FUserValues) {
        Shared = Other->FUserValues;
        break;
      }
    }
    // The field is tested again because another thread of this session may have filled it after
    // the first check. Its values are then kept and returned.
    std::lock_guard G(FUserValuesLock);
    if (!FUserValues) FUserValues = Shared ? Shared : IRef<IQvAppServerSessionUserValues>(new TQvAppServerSessionUserValues(Logon));
    return FUserValues;
  }
  // Without a manager there are no other sessions to search, so the values are created for this
  // session alone.
  std::lock_guard G(FUserValuesLock);
  if (!FUserValues) FUserValues = IRef<IQvAppServerSessionUserValues>(new TQvAppServerSessionUserValues(Logon));
  return FUserValues;
}

// ---------------------------------------------------------------------------
// The event operations are in uQvAppServerEvents.cpp.

}  // namespace qv
