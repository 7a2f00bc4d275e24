// Module events, session subscriptions, the per-session event queue, the long poll and
// the callbacks.
#include "Components/ipc/appserver/uQvAppServerEvents.h"

#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/ip/uQvTCPClient.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/httpapi/Http.h"
#include "Platform/rtl/AsciiCase.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace qv {

// These limits are read on each use, so a change applies at once. A subscription or callback limit
// of 0 or less refuses every new one, while the queue limit is raised to at least 1. Lowering a
// limit removes no existing subscription or callback client.
std::atomic<int> QvMaxSessionEvents{1000};
std::atomic<int> QvMaxSessionSubscriptions{100};
std::atomic<int> QvMaxSessionCallbacks{8};

// ---------------------------------------------------------------------------
// TQvEventList
// ---------------------------------------------------------------------------
int TQvEventList::LasteventId() {
  std::lock_guard G(FLock);
  return FLasteventId;
}

int TQvEventList::Count() {
  std::lock_guard G(FLock);
  return static_cast<int>(FItems.size());
}

// Ids grow by one per registration and Remove does not give them back, so an old id cannot hit a
// newer listener. Registering the same object and method twice makes two entries, and Invoke then
// calls it twice.
int TQvEventList::Add(const std::string& AEventName, TObject* AObject, const TRttiMethod* AMethod) {
  std::lock_guard G(FLock);
  const int Id = ++FLasteventId;
  FItems.push_back(std::make_unique<TQvModuleEvent>(Id, AEventName, AObject, AMethod));
  return Id;
}

void TQvEventList::Remove(int AeventId) {
  std::lock_guard G(FLock);
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It)
    if ((*It)->eventId() == AeventId) {
      // A reverse iterator's base() lies one element further on, so it is stepped first. With
      // three items and It on the last, base() is end(), while std::next(It).base() is the last
      // item itself.
      FItems.erase(std::next(It).base());
      return;
    }
}

bool TQvEventList::RemoveObject(TObject* AObject) {
  std::lock_guard G(FLock);
  const auto N = FItems.size();
  std::erase_if(FItems, [AObject](const auto& E) { return E->EventObject() == AObject; });
  return N != FItems.size();
}

void TQvEventList::Invoke(const std::string& AEventName, std::span<const TValue> AArgs) {
  std::lock_guard G(FLock);
  // A listener may register or remove listeners: walk by id from the newest.
  std::vector<int> Ids;
  // The ids are a snapshot: a listener added during the walk is not called this time, and one
  // removed before its turn is skipped by the lookup below. The lock stays held during the calls,
  // so other threads using this list wait for the slowest listener.
  for (auto It = FItems.rbegin(); It != FItems.rend(); ++It)
    if ((*It)->EventName() == AEventName) Ids.push_back((*It)->eventId());
  for (int Id : Ids) {
    auto It = std::find_if(FItems.begin(), FItems.end(), [Id](const auto& E) { return E->eventId() == Id; });
    if (It == FItems.end()) continue;
    // Each listener gets its own copy of the arguments, because Invoke takes a writable span. A
    // value that one listener changes reaches neither the next listener nor the caller.
    std::vector<TValue> Args(AArgs.begin(), AArgs.end());
    (void)(*It)->EventMethod()->Invoke((*It)->EventObject(), std::span<TValue>(Args));
  }
}

// ---------------------------------------------------------------------------
// Module side
// ---------------------------------------------------------------------------
int TQvAppServerCustomModule::AddEvent(const std::string& AEventName, TObject* AObject,
                                       const std::string& AMethodName) {
  Assert(AObject != nullptr && !AMethodName.empty(), "You must use the RemoveEvent method to remove events!");
  // The lookup uses the object's runtime class, so a method registered for a derived class is
  // found although AObject is only a TObject pointer here.
  TRttiType* T = TRttiContext::GetType(AObject->ClassType());
  const TRttiMethod* M = T ? T->GetMethod(AMethodName) : nullptr;
  if (!M)
    throw EQvAppServerException(
        Format("The specified event (%s.%s) cannot be accessed using RTTI!", AObject->ClassName(), AEventName) +
        "\r\nRegister the method with the type registration of its class (QvRegisterType ... .Method) so that it "
        "can be found.");
  // The event list is handed a plain object pointer, so the module has to hear of the object's
  // destruction. Only components and IQvObjectEx implementers can report it, and anything else is
  // refused before it is added. An object that is both is treated as a component.
  auto* C = dynamic_cast<TComponent*>(AObject);
  auto* X = dynamic_cast<IQvObjectEx*>(AObject);
  if (!C && !X)
    throw EQvAppServerException(
        "The Event implementer must either be a component or implement the IQvObjectEx interface!");
  const int Id = FEvents->Add(AEventName, AObject, M);
  if (C) C->FreeNotification(this);
  else X->AddDestroyObserver(this);
  return Id;
}

void TQvAppServerCustomModule::RemoveEvent(int AeventId) { FEvents->Remove(AeventId); }

void TQvAppServerCustomModule::RemoveEvents(TObject* AObject) {
  // Drops all registrations of the object at once, whatever their event names. Without an event
  // list the call does nothing.
  if (FEvents) (void)FEvents->RemoveObject(AObject);
}

namespace {

// A parameter without type information takes any value, and an empty value passes as nil for a
// class or interface. Otherwise kinds are compared by group: an Int64 for an Integer parameter
// gives 1 and 1 and fits, while an Integer for a Float gives 1 and 2 and fails unless the type
// names match. The 10 added to other kinds keeps them clear of groups 1 to 3.
bool ArgumentFits(const TValue& AArg, const TRttiParameter* AParam) {
  const PTypeInfo P = AParam->ParamTypeInfo();
  if (!P) return true;
  const PTypeInfo A = AArg.TypeInfo();
  if (AArg.IsEmpty() && (P->Kind == tkClass || P->Kind == tkInterface)) return true;
  if (!A) return false;
  auto Main = [](TTypeKind K) {
    switch (K) {
      case tkInteger: case tkInt64: case tkEnumeration: case tkChar: case tkWChar: return 1;
      case tkFloat: return 2;
      case tkString: case tkLString: case tkWString: case tkUString: return 3;
      default: return 10 + static_cast<int>(K);
    }
  };
  return Main(A->Kind) == Main(P->Kind) || A->Kind == P->Kind || A->Name() == P->Name();
}

}  // namespace

// Checks the event against the module's RTTI, calls the module's own listeners, then hands the
// event to the sessions chosen by ASessionIds. "**" means every active, non-temporary session, "*"
// those in the current session's domain, and other text is a comma-separated list of session ids.
// An empty text reaches the module's listeners only.
void TQvAppServerCustomModule::TriggerEvent(const std::string& AEventName, std::span<const TValue> Args,
                                            const std::string& ASessionIds) {
  const std::string Head = "Failed to execute the event \"" + AEventName + "\"!\r\n";
  TComponent* Instance = GetInstance();
  TRttiType* T = Instance ? TRttiContext::GetType(Instance->ClassType()) : nullptr;
  TRttiProperty* Prop = T ? T->GetProperty(AEventName) : nullptr;
  if (!Prop) throw EQvAppServerException(Head + "The module does not contain a property with this name.");
  TRttiType* MT = Prop->PropertyType();
  // The property's method type supplies the parameter list. It is used to check the arguments here
  // and to name the values when a session serializes them.
  if (!MT || (MT->TypeKind() != tkMethod && MT->TypeKind() != tkProcedure))
    throw EQvAppServerException(Head + "The specified property is not an event (method).");
  const auto& Params = MT->GetParameters();
  if (Params.size() != Args.size()) throw EQvAppServerException(Head + "The parameter lists don't match.");
  for (std::size_t I = 0; I < Params.size(); ++I)
    if (!ArgumentFits(Args[I], Params[I]))
      throw EQvAppServerException(Head + Format("The type of parameter %s does not match the specified value for "
                                                "that parameter.",
                                                AEventName + "." + Params[I]->Name()));
  // This check stands before the listeners are called, so a "*" call without a session fails with
  // nothing delivered.
  TQvAppServerSession* Current = Session();
  if (ASessionIds == "*" && !Current)
    throw EQvAppServerException(Head + "The current thread does not have a session assigned to it!");

  // The listeners run on the calling thread. An exception from one of them leaves this method, and
  // no session then gets the event.
  FEvents->Invoke(AEventName, Args);

  TQvAppServer* Server = CurrentAppServer();
  TQvAppServerSessionManager* Manager = Server ? Server->GetSessionManager() : nullptr;
  if (!Manager) return;
  std::vector<IRef<IQvAppServerSession>> Sessions;
  // The manager is locked only while the sessions are collected. Delivery comes after Unlock
  // because it may serialize large arguments and wait for a callback over the network, which would
  // block other users of the session manager.
  Manager->Lock(GetModuleName() + ".TriggerEvent(\"" + AEventName + "\")", 5000);
  try {
    for (int I = Manager->Count() - 1; I >= 0; --I) {
      IRef<IQvAppServerSession> S = Manager->GetSesssion(I);
      if (S && S->GetActive() && !S->GetTempSession()) Sessions.push_back(std::move(S));
    }
  } catch (...) {
    Manager->Unlock();
    throw;
  }
  Manager->Unlock();
  std::vector<std::string> Ids;
  if (ASessionIds != "*" && ASessionIds != "**")
    for (std::size_t P = 0; P <= ASessionIds.size();) {
      // A missing comma gives npos, which min turns into the text's length, so the last id is
      // taken too. "A,,B" yields "A" and "B", as the empty piece is skipped. Blanks are not
      // trimmed: "A, B" yields " B", which matches no id "B".
      const std::size_t E = std::min(ASessionIds.find(',', P), ASessionIds.size());
      if (E > P) Ids.push_back(ASessionIds.substr(P, E - P));
      P = E + 1;
    }
  const std::string Domain = ASessionIds == "*" && Current ? Current->GetDomainName() : std::string();
  for (const auto& S : Sessions) {
    bool Deliver = ASessionIds == "**" || (ASessionIds == "*" && S->GetDomainName() == Domain);
    if (!Deliver) {
      const std::string Id = S->GetSessionId();
      Deliver = std::any_of(Ids.begin(), Ids.end(), [&](const std::string& X) { return AsciiSameText(X, Id); });
    }
    if (Deliver)
      if (auto* Impl = dynamic_cast<TQvAppServerSession*>(S->Implementor())) Impl->TriggerEvent(this, AEventName, MT, Args);
  }
}

// ---------------------------------------------------------------------------
// Callback targets
// ---------------------------------------------------------------------------
namespace {

struct TQvCallbackTarget {
  std::string Scheme;  // "tcp", "http" or "https"
  std::string Host;
  // Port 0 means that the callback text gave no usable port. QvEventCallbackAllowed refuses such a
  // target.
  int Port = 0;
};

/// Splits a callback text; false for a scheme other than tcp, http and https.
bool ParseCallback(const std::string& AText, TQvCallbackTarget& T) {
  std::string Rest = AText;
  const std::size_t S = AText.find("://");
  T.Scheme = S == std::string::npos ? "tcp" : AnsiLowerCase(AText.substr(0, S));
  if (S != std::string::npos) Rest = AText.substr(S + 3);
  if (T.Scheme != "tcp" && T.Scheme != "http" && T.Scheme != "https") return false;
  if (T.Scheme != "tcp") {
    Rest = Rest.substr(0, Rest.find_first_of("/?#"));
    if (const std::size_t At = Rest.rfind('@'); At != std::string::npos) Rest = Rest.substr(At + 1);
  }
  std::size_t Colon = Rest.rfind(':');
  if (!Rest.empty() && Rest[0] == '[') {  // [v6]:port
    // The colons inside a bracketed address do not separate a port; only one directly after "]"
    // does. "[::1]:8080" gives host "[::1]", brackets kept, and port 8080, while "[::1]" alone
    // keeps the scheme's default port.
    const std::size_t Close = Rest.find(']');
    Colon = Close != std::string::npos && Close + 1 < Rest.size() && Rest[Close + 1] == ':' ? Close + 1
                                                                                           : std::string::npos;
  }
  T.Host = Rest.substr(0, Colon);
  T.Port = T.Scheme == "https" ? 443 : T.Scheme == "http" ? 80 : 0;
  if (Colon != std::string::npos) {
    const std::string P = Rest.substr(Colon + 1);
    // At most five digits are accepted, so std::stoi cannot overflow. A value such as 99999 still
    // passes here and is refused by the range check in QvEventCallbackAllowed. An empty or
    // non-numeric port becomes 0.
    T.Port = !P.empty() && P.size() <= 5 && std::all_of(P.begin(), P.end(), [](char C) { return C >= '0' && C <= '9'; })
                 ? std::stoi(P)
                 : 0;
  }
  return true;
}

}  // namespace

bool QvEventCallbackAllowed(TQvAppServer* AServer, const std::string& ACallBack) {
  TQvCallbackTarget T;
  if (!AServer || !ParseCallback(ACallBack, T) || T.Host.empty() || T.Port <= 0 || T.Port > 65535) return false;
  const std::string Want = T.Host + ":" + std::to_string(T.Port);
  TStringList* L = AServer->AllowedEventCallbacks();
  for (int I = 0; I < L->Count(); ++I)
    if (AsciiSameText(L->Get(I), Want)) return true;
  return false;
}

namespace detail {

namespace {

void AppendXMLEscaped(std::string& AOut, std::string_view AText) {
  for (char C : AText) switch (C) {
      case '<': AOut += "&lt;"; break;
      case '>': AOut += "&gt;"; break;
      case '&': AOut += "&amp;"; break;
      case '"': AOut += "&quot;"; break;
      default: AOut += C;
    }
}

// Booleans have the enumeration kind, so only the type name tells them from other enumerations.
// SerializeEventData asks this before its general branch, so they come out as true or false.
bool IsBooleanValue(const TValue& V) {
  return V.Kind() == tkEnumeration && V.TypeInfo() && (V.TypeInfo()->Name() == "Boolean" || V.TypeInfo()->Name() == "bool");
}

}  // namespace

std::string SerializeEventData(int AFormat, const std::string& AEventName, const TRttiType* AType,
                               std::span<const TValue> AArgs) {
  // Without arguments the result is an empty text, not "{}" or an empty element. Otherwise, for an
  // event OnSaved with Id 5 and Name Ann, format 0 gives {"Id": 5, "Name": "Ann"} and any other
  // format gives <OnSaved><Id>5</Id><Name>Ann</Name></OnSaved>.
  if (AArgs.empty()) return {};
  const auto& Params = AType->GetParameters();
  std::string Out = AFormat == 0 ? "{" : "<" + AEventName + ">";
  for (std::size_t I = 0; I < AArgs.size(); ++I) {
    const std::string Name = I < Params.size() ? Params[I]->Name() : "Param" + std::to_string(I + 1);
    const TValue& V = AArgs[I];
    const TTypeKind K = V.Kind();
    std::string Text;  // JSON literal (format 0) or element text (format 1)
    bool Quoted = false;
    if (V.IsEmpty() || ((K == tkClass) && !V.AsObject())) Text = AFormat == 0 ? "null" : "";
    else if (IsBooleanValue(V)) Text = V.AsBoolean() ? "true" : "false";
    else if (K == tkInteger || K == tkInt64) Text = std::to_string(V.AsInt64());
    else if (K == tkFloat) Text = V.ToString();
    else if (K == tkString || K == tkLString || K == tkWString || K == tkUString || K == tkChar || K == tkWChar) {
      Text = V.AsString();
      Quoted = true;
    } else {
      // A value that cannot be serialized is replaced by null or an empty element, so the
      // remaining parameters still reach the subscriber.
      try {
        Text = QvSerialize(AFormat == 0 ? sfJSON : sfXML, V);
      } catch (const Exception&) {
        Text = AFormat == 0 ? "null" : "";
      }
    }
    if (AFormat == 0) {
      if (I) Out += ", ";
      Out += '"';
      QvStrToJSONAppend(Out, Name);
      Out += "\": ";
      if (Quoted) {
        Out += '"';
        QvStrToJSONAppend(Out, Text);
        Out += '"';
      } else {
        Out += Text;
      }
    } else {
      Out += "<" + Name + ">";
      if (Quoted || K != tkClass) AppendXMLEscaped(Out, Text);
      else Out += Text;
      Out += "</" + Name + ">";
    }
  }
  Out += AFormat == 0 ? "}" : "</" + AEventName + ">";
  return Out;
}

// ---------------------------------------------------------------------------
// The event state of one session
// ---------------------------------------------------------------------------
struct TQvRegisteredEvent {
  std::string ModuleName;
  std::string EventName;
  // False keeps only the newest waiting event of this module and name: TriggerEvent removes the
  // older ones before it adds the next.
  bool Queue = true;
  int EventFormat = 0;
  // The full callback text, which is also the key of its client in FCallBackQueue. Empty means
  // that events are only queued for polls.
  std::string Callback;
};

struct TQvAppServerSessionEvent {
  std::string ModuleName;
  std::string EventName;
  int EventFormat = 0;
  std::string EventData;
};

/// One waiting poll: its two events and what happened to it (under the session's lock).
struct TQvAppServerWaitEvents {
  // The record is a local variable of WaitForEvent and the wait queue holds only a pointer to it,
  // so it has to leave the queue before that call returns.
  HANDLE WaitEvent = 0;
  HANDLE CancelEvent = 0;
  bool Signalled = false;
  bool Cancelled = false;
};

/// A callback client; one exchange at a time.
struct TQvCallbackClient {
  std::mutex Lock;
  TQvCallbackTarget Target;
  std::string URL;
  int Format = 0;
  // Advise creates just one of the two clients, according to the scheme, and SendCallback picks
  // its way of sending by which one is set.
  std::unique_ptr<TQvTCPClient> TCP;
  std::unique_ptr<TQvWinHTTPClient> HTTP;
};

// Holds what a session knows about events: subscriptions, waiting events, waiting polls and
// callback clients. The two mutexes are taken one after the other, never nested; keep it so to
// rule out a deadlock. Neither is held while a callback is being sent.
class TQvAppServerSessionEvents {
public:
  explicit TQvAppServerSessionEvents(TQvAppServerSession* ASession) : FSession(ASession) {}
  ~TQvAppServerSessionEvents() { ClearWaitQueue(); }

  TQvAppServerSession* FSession;
  std::mutex FLock;  // subscriptions, queue and waiting polls
  std::map<std::string, TQvRegisteredEvent> FRegisteredEvents1, FRegisteredEvents2, FRegisteredEvents3;
  std::deque<TQvAppServerSessionEvent> FEventQueue;
  std::deque<TQvAppServerWaitEvents*> FWaitQueue;
  std::mutex FCallBackQueueLock;
  std::map<std::string, std::shared_ptr<TQvCallbackClient>> FCallBackQueue;

  /// The dictionary and key that Advise(AModuleName, AEventName) uses.
  std::map<std::string, TQvRegisteredEvent>& Slot(const std::string& M, const std::string& E, std::string& Key) {
    // The chosen map depends on the wildcard: ("*", "OnSaved") goes to map 3 under "OnSaved",
    // ("Orders", "*") to map 2 under "Orders", and anything else to map 1, where a full wildcard
    // has the key "*.*". Keys are case-sensitive. The caller holds FLock, as the result refers to
    // a shared map.
    if (M == "*" && E != "*") return Key = E, FRegisteredEvents3;
    if (M != "*" && E == "*") return Key = M, FRegisteredEvents2;
    Key = M + "." + E;
    return FRegisteredEvents1;
  }

  /// Wakes the oldest waiting poll (caller holds FLock).
  void WakeOne() {
    if (FWaitQueue.empty()) return;
    TQvAppServerWaitEvents* W = FWaitQueue.front();
    // The poll leaves the queue as it is woken, so a second event wakes the next poll and not the
    // same one again. Signalled records the wake even if that poll's wait is just ending by
    // timeout.
    FWaitQueue.pop_front();
    W->Signalled = true;
    SetEvent(W->WaitEvent);
  }

  void ClearWaitQueue() {
    std::lock_guard G(FLock);
    for (TQvAppServerWaitEvents* W : FWaitQueue) {
      W->Cancelled = true;
      SetEvent(W->CancelEvent);
    }
    FWaitQueue.clear();
  }

  // The caller holds FLock. On an empty queue E stays unchanged.
  bool PopEvent(TQvAppServerSessionEvent& E) {
    if (FEventQueue.empty()) return false;
    E = std::move(FEventQueue.front());
    FEventQueue.pop_front();
    return true;
  }
};

std::shared_ptr<TQvAppServerSessionEvents> NewSessionEvents(TQvAppServerSession* ASession) {
  return std::make_shared<TQvAppServerSessionEvents>(ASession);
}

namespace {

void SendCallback(TQvCallbackClient& C, const std::string& AData) {
  std::lock_guard G(C.Lock);
  if (C.TCP) {
    C.TCP->SetHost(C.Target.Host);
    C.TCP->SetPort(C.Target.Port);
    try {
      (void)C.TCP->SendCmd(AData + "\r\n", '\n');
    } catch (...) {
      // The connection is closed after a failure as well as after success, so the next event does
      // not start on a half-finished exchange.
      C.TCP->Disconnect();
      throw;
    }
    C.TCP->Disconnect();
  } else if (C.HTTP) {
    (void)C.HTTP->PrepareRequest(httpPOST, C.URL, UTF8String(AData), C.Format == 0 ? "application/json" : "text/xml")
        ->SendRequest();
  }
}

}  // namespace

}  // namespace detail

// ---------------------------------------------------------------------------
// Session operations
// ---------------------------------------------------------------------------
using detail::TQvAppServerSessionEvent;
using detail::TQvAppServerWaitEvents;
using detail::TQvRegisteredEvent;

void TQvAppServerSession::Advise(const std::string& AModuleName, const std::string& AEventName, bool AQueueAll,
                                 int AEventFormat, const std::string& AEventCallBack) {
  // A closed session ignores the call silently, whereas a temporary one raises an error.
  if (!GetActive()) return;
  if (FTempSession || !FEvents) throw EQvAppServerException("Advise is not supported by temporary sessions!");
  detail::TQvAppServerSessionEvents& Ev = *FEvents;
  // The target is checked before anything is stored: a refused Advise subscribes nothing.
  TQvCallbackTarget Target;
  if (!AEventCallBack.empty()) {
    if (!ParseCallback(AEventCallBack, Target)) throw Exception("Only TCP, HTTP and HTTPS are valid protcols!");
    if (AEventFormat != 0 && AEventFormat != 1) throw Exception("Only XML and JSON are supported event formats!");
    if (!QvEventCallbackAllowed(CurrentAppServer(), AEventCallBack))
      throw EQvHTTPForbidden("The event callback " + AEventCallBack + " is not allowed by this server!", 403);
  }
  {
    std::lock_guard G(Ev.FLock);
    std::string Key;
    auto& D = Ev.Slot(AModuleName, AEventName, Key);
    // A repeated Advise for the same module and event keeps the first subscription with its queue
    // mode, format and callback; use Unadvise first to change them. Such a repeat is not held
    // against the limit, which counts all three maps together.
    if (!D.contains(Key)) {
      const std::size_t N =
          Ev.FRegisteredEvents1.size() + Ev.FRegisteredEvents2.size() + Ev.FRegisteredEvents3.size();
      if (N >= static_cast<std::size_t>(std::max(0, QvMaxSessionSubscriptions.load())))
        throw EQvAppServerException("Too many event subscriptions for this session!");
      D.emplace(Key, TQvRegisteredEvent{AModuleName, AEventName, AQueueAll, AEventFormat, AEventCallBack});
    }
  }
  if (AEventCallBack.empty()) return;
  std::lock_guard G(Ev.FCallBackQueueLock);
  if (Ev.FCallBackQueue.contains(AEventCallBack)) return;
  // Reaching this limit is not an error. The subscription is already stored and its events are
  // still queued for polls; only the push to this callback is left out.
  if (Ev.FCallBackQueue.size() >= static_cast<std::size_t>(std::max(0, QvMaxSessionCallbacks.load()))) {
    FEventLogger->Warn("Session " + GetSessionHash() + ": too many event callbacks; " + AEventCallBack +
                       " gets no client.");
    return;
  }
  auto C = std::make_shared<detail::TQvCallbackClient>();
  C->Target = Target;
  C->URL = AEventCallBack;
  C->Format = AEventFormat;
  if (Target.Scheme == "tcp") {
    C->TCP = std::make_unique<TQvTCPClient>(nullptr);
  } else {
    C->HTTP = std::make_unique<TQvWinHTTPClient>(nullptr);
    C->HTTP->GetRequestHeaders()->SetAccept(AEventFormat == 0 ? "application/json" : "text/xml");
    // Callbacks are sent on the thread that triggers the event, so these limits bound how long a
    // slow receiver can hold it up. Redirects are not followed, because they could lead to a host
    // that was never compared with the allowed list.
    C->HTTP->GetTimeOuts()->SetConnectTimeOut(1000);
    C->HTTP->GetTimeOuts()->SetSendTimeOut(5000);
    C->HTTP->GetTimeOuts()->SetReceiveTimeOut(5000);
    C->HTTP->SetRedirectPolicy(rdpNever);
  }
  Ev.FCallBackQueue.emplace(AEventCallBack, std::move(C));
}

void TQvAppServerSession::Unadvise(const std::string& AModuleName, const std::string& AEventName) {
  if (!FEvents) return;
  std::lock_guard G(FEvents->FLock);
  std::string Key;
  // Only the entry stored under exactly these names goes. A wildcard subscription that covers the
  // same event stays, as do events already queued and the callback client. An unknown name does
  // nothing.
  FEvents->Slot(AModuleName, AEventName, Key).erase(Key);
}

bool TQvAppServerSession::IsListeningFor(const std::string& AModuleName, const std::string& AEventName) {
  if (!FEvents) return false;
  std::lock_guard G(FEvents->FLock);
  return FEvents->FRegisteredEvents1.contains(AModuleName + "." + AEventName) ||
         FEvents->FRegisteredEvents2.contains(AModuleName) || FEvents->FRegisteredEvents3.contains(AEventName);
}

void TQvAppServerSession::ClearEvents() {
  if (!FEvents) return;
  {
    std::lock_guard G(FEvents->FLock);
    FEvents->FRegisteredEvents1.clear();
    FEvents->FRegisteredEvents2.clear();
    FEvents->FRegisteredEvents3.clear();
    FEvents->FEventQueue.clear();
  }
  // ClearWaitQueue takes FLock itself and std::mutex is not recursive, so the block above has to
  // end first.
  ClearWaitQueue();
  // A closed session frees its callback clients.
  if (!GetActive()) {
    std::lock_guard G(FEvents->FCallBackQueueLock);
    // A callback being sent at this moment still finishes, since the sender holds its own shared
    // pointer to the client.
    FEvents->FCallBackQueue.clear();
  }
}

void TQvAppServerSession::ClearWaitQueue() {
  if (FEvents) FEvents->ClearWaitQueue();
}

void TQvAppServerSession::TriggerEvent(TQvAppServerCustomModule* ASender, const std::string& AEventName,
                                       const TRttiType* AType, std::span<const TValue> AArgs) {
  if (!FEvents || !GetActive()) return;
  detail::TQvAppServerSessionEvents& Ev = *FEvents;
  const std::string Module = ASender->GetModuleName();
  TQvRegisteredEvent Sub;
  std::size_t Dropped = 0;
  {
    std::lock_guard G(Ev.FLock);
    const TQvRegisteredEvent* R = nullptr;
    // The most specific subscription wins: module and event, then module, then event, then "*.*".
    // Only one is used, so an event that several subscriptions match is queued once, with the
    // winner's format and callback.
    if (auto It = Ev.FRegisteredEvents1.find(Module + "." + AEventName); It != Ev.FRegisteredEvents1.end())
      R = &It->second;
    else if (auto It2 = Ev.FRegisteredEvents2.find(Module); It2 != Ev.FRegisteredEvents2.end())
      R = &It2->second;
    else if (auto It3 = Ev.FRegisteredEvents3.find(AEventName); It3 != Ev.FRegisteredEvents3.end())
      R = &It3->second;
    else if (auto It4 = Ev.FRegisteredEvents1.find("*.*"); It4 != Ev.FRegisteredEvents1.end())
      R = &It4->second;
    if (!R) return;
    // A copy is needed because R points into a map, and Unadvise may erase that entry once the
    // lock is released.
    Sub = *R;
  }
  // Serialized outside the lock: it may take a while for large arguments.
  TQvAppServerSessionEvent E{Module, AEventName, Sub.EventFormat,
                             detail::SerializeEventData(Sub.EventFormat, AEventName, AType, AArgs)};
  // E is moved into the queue below, so the text for the callback is copied beforehand.
  const std::string Data = Sub.Callback.empty() ? std::string() : E.EventData;
  {
    std::lock_guard G(Ev.FLock);
    if (!Sub.Queue)
      std::erase_if(Ev.FEventQueue,
                    [&](const TQvAppServerSessionEvent& X) { return X.ModuleName == Module && X.EventName == AEventName; });
    const std::size_t Max = static_cast<std::size_t>(std::max(1, QvMaxSessionEvents.load()));
    // Room is made before the new event is added, so the newest one is never lost. With a limit of
    // 3 and 3 waiting, one is dropped and 3 remain. If the limit was lowered to 1 meanwhile, all 3
    // go.
    while (Ev.FEventQueue.size() >= Max) {
      Ev.FEventQueue.pop_front();
      ++Dropped;
    }
    Ev.FEventQueue.push_back(std::move(E));
    Ev.WakeOne();
  }
  if (Dropped && FEventLogger->IsEnabled(llWarn))
    FEventLogger->Warn(Format("Session %s: the event queue is full; %d oldest events dropped.", GetSessionHash(),
                              static_cast<int>(Dropped)));
  if (Sub.Callback.empty()) return;
  std::shared_ptr<detail::TQvCallbackClient> C;
  {
    std::lock_guard G(Ev.FCallBackQueueLock);
    if (auto It = Ev.FCallBackQueue.find(Sub.Callback); It != Ev.FCallBackQueue.end()) C = It->second;
  }
  if (!C) return;
  // A failed callback is only logged, so the triggering module and the remaining sessions carry
  // on. The event also stays available to polls, as it was queued before.
  try {
    detail::SendCallback(*C, Data);
  } catch (const Exception& X) {
    FEventLogger->Error("Session " + GetSessionHash() + ": the event callback " + Sub.Callback +
                        " failed: " + X.Message());
  }
}

// Returns the oldest queued event at once, or waits up to ATimeOut for one. An inactive session
// gives an empty text with ATimedOut false; a wait that ends without an event gives an empty text
// with ATimedOut true.
std::string TQvAppServerSession::WaitForEvent(TQvAppServer* AServer, int ATimeOut,
                                              const TQvHTTPRequestWaitForEvents& AWait, std::string& AModuleName,
                                              std::string& AEventName, bool& ATimedOut, int& AEventFormat) {
  (void)AServer;
  AModuleName.clear();
  AEventName.clear();
  AEventFormat = 1;
  ATimedOut = false;
  if (!GetActive() || !FEvents) return {};
  detail::TQvAppServerSessionEvents& Ev = *FEvents;
  const Int64 Id = ++FEventID;
  const bool Debug = FEventLogger->IsEnabled(llDebug);
  if (Debug)
    FEventLogger->Debug(Format("GetEvent received; Event: %d; ThreadId %d; SessionID: %s.", Id,
                               static_cast<Int64>(std::hash<std::thread::id>{}(std::this_thread::get_id()) & 0x7FFFFFFF),
                               GetSessionHash()));
  auto Take = [&](TQvAppServerSessionEvent& E) {
    AModuleName = std::move(E.ModuleName);
    AEventName = std::move(E.EventName);
    AEventFormat = E.EventFormat;
    return std::move(E.EventData);
  };
  TQvAppServerSessionEvent E;
  TQvAppServerWaitEvents W;
  {
    std::lock_guard G(Ev.FLock);
    // Looking for an event and joining the wait queue happen under one lock. Otherwise an event
    // queued between the two steps would wake nobody, and this poll would sleep although data is
    // there.
    if (Ev.PopEvent(E)) {
      if (Debug)
        FEventLogger->Debug(Format("  Event: %d; EventData found (%s.%s) --> Return immediately.", Id, E.ModuleName,
                                   E.EventName));
      return Take(E);
    }
    W.WaitEvent = CreateEventHandle(true, false);
    W.CancelEvent = CreateEventHandle(true, false);
    // If either handle could not be created, the poll is not queued, R stays WAIT_FAILED, and the
    // call ends as a timeout without waiting.
    if (W.WaitEvent && W.CancelEvent) Ev.FWaitQueue.push_back(&W);
  }
  struct TClose {
    TQvAppServerWaitEvents& W;
    ~TClose() {
      if (W.WaitEvent) CloseHandle(W.WaitEvent);
      if (W.CancelEvent) CloseHandle(W.CancelEvent);
    }
  } Closer{W};
  Cardinal R = WAIT_FAILED;
  if (W.WaitEvent && W.CancelEvent) {
    if (Debug) FEventLogger->Debug(Format("  Event: %d; Wait for event to be triggered.", Id));
    // The order of the handles fixes the result: 0 for an event, 1 for a cancel. AWait may also
    // answer 2 for terminated or 3 for disconnected, which the plain wait does not produce. A
    // negative timeout is treated as 0 by the plain wait.
    R = AWait ? AWait(ATimeOut, {W.WaitEvent, W.CancelEvent})
              : WaitForMultipleObjects(2, std::vector<HANDLE>{W.WaitEvent, W.CancelEvent}.data(), false,
                                       static_cast<ULONG>(std::max(0, ATimeOut)));
    if (Debug) FEventLogger->Debug(Format("  Event: %d; Done Waiting; The result was %d.", Id, static_cast<Int64>(R)));
  }
  bool Got = false;
  {
    std::lock_guard G(Ev.FLock);
    // After a timeout the record is still queued, and a later WakeOne must not reach it once this
    // call has returned. If the poll was woken or cancelled, it is already gone and this does
    // nothing.
    std::erase(Ev.FWaitQueue, &W);
    // A poll that was woken takes the event even when its wait ended for another reason
    // at the same moment; one that leaves without it passes the wake on.
    if (W.Signalled && !W.Cancelled && GetActive()) {
      // These results mean that the caller can no longer use an event, so it stays queued and the
      // wake goes to the next poll. WAIT_TIMEOUT is 0x102 and lacks the 0x80 bit, so a poll woken
      // just as its time ran out still takes its event. WAIT_FAILED has all bits set and passes
      // the wake on.
      if (R == 2 || R == 3 || (R & 0x80)) {
        if (!Ev.FEventQueue.empty()) Ev.WakeOne();
      } else {
        // This can find nothing although the poll was woken, because a newly arriving poll may
        // have taken the event first. The call then ends as a timeout.
        Got = Ev.PopEvent(E);
      }
    }
  }
  // WAIT_FAILED also contains the 0x80 bit, so it is excluded here to be told apart from an
  // abandoned wait. Both end up as 3, disconnected.
  if (R != WAIT_FAILED && (R & 0x80)) {
    if (Debug) FEventLogger->Debug(Format("  Event: %d; Abandoned.", Id));
    R = 3;
  } else if (R == WAIT_FAILED) {
    R = 3;
  }
  if (Got) {
    if (Debug)
      FEventLogger->Debug(Format("  Event: %d; Triggered; EventData found (%s.%s) --> Return eventdata.", Id,
                                 E.ModuleName, E.EventName));
    return Take(E);
  }
  switch (R) {
    case 0:
      if (Debug) FEventLogger->Debug(Format("  Event: %d; Triggered; No Queued Event --> Return Timeout.", Id));
      break;
    case 1: if (Debug) FEventLogger->Debug(Format("  Event: %d; Cancelled.", Id)); break;
    case 2:
      if (Debug) FEventLogger->Debug(Format("  Event: %d; Terminated.", Id));
      // Termination is the one result reported by an exception; the other endings without an event
      // fall through to the timeout answer.
      throw EQvHTTPConnection("Terminated", -1);
    case 3: if (Debug) FEventLogger->Debug(Format("  Event: %d; Disconnected.", Id)); break;
    case WAIT_TIMEOUT: if (Debug) FEventLogger->Debug(Format("  Event: %d; TimeOut.", Id)); break;
    default: if (Debug) FEventLogger->Debug(Format("  Event: %d; Unknown Result.", Id));
  }
  ATimedOut = true;
  return {};
}

}  // namespace qv
