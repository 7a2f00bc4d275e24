// Module events and the events of sessions: in-process listeners registered on a module,
// session subscriptions (Advise), the per-session event queue, the long poll
// (WaitForEvent) and the TCP and HTTP callbacks.
//
// One lock per session guards its subscriptions, its queue and its waiting polls, so a
// poll that finds the queue empty is a registered waiter before the lock is released and
// no event can slip between the check and the wait. Callbacks are sent after that lock
// is released, each target under its own lock; a failing target is logged and delivery
// goes on. Callback targets must be allowed by the server (AllowedEventCallbacks).
#pragma once

#include "Components/ipc/appserver/uQvAppServer.h"

#include <atomic>
#include <span>
#include <string>
#include <vector>

namespace qv {

/// Events a session keeps queued (default 1000); past it the oldest are dropped.
extern std::atomic<int> QvMaxSessionEvents;
/// Subscriptions one session may hold (default 100).
extern std::atomic<int> QvMaxSessionSubscriptions;
/// Callback clients one session may hold (default 8).
extern std::atomic<int> QvMaxSessionCallbacks;

/// One in-process registration of a module's event: the method AMethod of AObject.
class TQvModuleEvent : public TObject {
public:
  TQvModuleEvent(int AId, std::string AEventName, TObject* AObject, const TRttiMethod* AMethod)
      : FeventId(AId), FEventName(std::move(AEventName)), FObject(AObject), FMethod(AMethod) {}
  [[nodiscard]] int eventId() const noexcept { return FeventId; }
  [[nodiscard]] const std::string& EventName() const noexcept { return FEventName; }
  [[nodiscard]] TObject* EventObject() const noexcept { return FObject; }
  [[nodiscard]] const TRttiMethod* EventMethod() const noexcept { return FMethod; }

private:
  int FeventId;
  std::string FEventName;
  TObject* FObject;
  const TRttiMethod* FMethod;
};

/// The registrations of one module. Ids start at 1 and are never reused. Listeners are
/// called under the list's (re-entrant) lock, so an object that unregisters while it is
/// being destroyed waits for a running call.
class TQvEventList : public TObject {
public:
  [[nodiscard]] int LasteventId();
  [[nodiscard]] int Count();
  int Add(const std::string& AEventName, TObject* AObject, const TRttiMethod* AMethod);
  void Remove(int AeventId);
  /// Removes every registration of AObject; answers whether there was one.
  bool RemoveObject(TObject* AObject);
  /// Calls the listeners of AEventName, newest first.
  void Invoke(const std::string& AEventName, std::span<const TValue> AArgs);

private:
  std::recursive_mutex FLock;
  std::vector<std::unique_ptr<TQvModuleEvent>> FItems;
  int FLasteventId = 0;
};

/// Whether the server lets sessions send events to ACallBack ("host:port",
/// "tcp://host:port" or an http(s) URL): its host and port must be listed in
/// AServer->AllowedEventCallbacks() (host letter case ignored).
[[nodiscard]] bool QvEventCallbackAllowed(TQvAppServer* AServer, const std::string& ACallBack);

namespace detail {
class TQvAppServerSessionEvents;
/// The event state of a non-temporary session.
[[nodiscard]] std::shared_ptr<TQvAppServerSessionEvents> NewSessionEvents(TQvAppServerSession* ASession);
/// The event data of one raise: a JSON object (format 0) or an XML element named by the
/// event (format 1) whose members are the parameters of AType; empty without parameters.
[[nodiscard]] std::string SerializeEventData(int AFormat, const std::string& AEventName, const TRttiType* AType,
                                             std::span<const TValue> AArgs);
}  // namespace detail

}  // namespace qv
