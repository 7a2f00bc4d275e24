// Query parameters, modules with their execution road and the module registry.
#include "Components/ipc/appserver/uQvAppServer.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Components/ipc/appserver/uQvAppServerEvents.h"
#include "Components/ipc/uQvRESTInvoker.h"
#include "Components/xml/json/uQvJSON_Path.h"
#include "Platform/rtl/AsciiCase.h"

#include <algorithm>
#include <mutex>

namespace qv {

// ---------------------------------------------------------------------------
// TQvAppServerQueryParams
// ---------------------------------------------------------------------------
namespace {

// A query whose object cannot fail to build: printable ASCII without percent escapes or
// JSON values, and no pair without a name.
bool BuildsWithoutError(std::string_view AQuery) {
  // Keep this test at least as strict as Build: a query that passes is parsed only on first
  // access, and an error would then surface far from the constructor. "a=1&b=2" passes, while
  // "a=1&=2" fails because its '=' directly follows '&'.
  if (!AQuery.empty() && AQuery.front() == '=') return false;
  char Prev = '&';
  for (const char C : AQuery) {
    if (C < ' ' || C > '~' || C == '%' || C == '[' || C == '{' || (C == '=' && Prev == '&')) return false;
    Prev = C;
  }
  return true;
}

}  // namespace

// FSimple is computed from the member FQuery rather than from the argument, so FQuery has to stay
// declared before FSimple in the class.
TQvAppServerQueryParams::TQvAppServerQueryParams(std::string_view AQueryString)
    : FQuery(AQueryString), FSimple(BuildsWithoutError(FQuery)) {
  // A query that may be refused is read at once, so that the refusal comes here.
  if (!FSimple) Build();
}

// Parses FQuery into a JSON object with one member per pair. FObj is assigned only at the very
// end, so a parse that throws leaves it empty and no half-filled object can be seen.
void TQvAppServerQueryParams::Build() const {
  if (FObj) return;
  auto Doc = IRef<TQvJSONDocument>(new TQvJSONDocument());
  TQvJSONBase* Root = Doc->CreateRootValueObj(jdtObject);
  for (const std::string& Piece : QvTokenize(FQuery, "&")) {
    const std::size_t Eq = Piece.find('=');
    if (Eq == std::string::npos) {
      // A piece without '=' becomes a null member: for "debug&x=1", FindMember finds "debug", but
      // ValueOfField answers an empty text for it.
      Root->AddMemberObj(Piece, jdtNull);
      continue;
    }
    // The split comes before the decoding, so an escaped separator stays part of its text:
    // "a%3Db=1" gives the name "a=b" and the value "1". Only the first '=' separates, so "x=a=b"
    // gives x the value "a=b".
    const std::string Name = QvURLDecode(std::string_view(Piece).substr(0, Eq));
    if (Name.empty()) throw Exception("Invalid QueryString (missing keyname)!");
    const std::string Value = QvURLDecode(std::string_view(Piece).substr(Eq + 1));
    TQvJSONMember* M = Root->AddMemberObj(Name, jdtNull);
    // Values stay the decoded texts (a callback "test" or a text "fine" is no Boolean);
    // only JSON structures are read.
    if (Value.empty()) continue;
    // The decoded text is tested, so "f=%5B1,2%5D" is read as an array too. Queries with FSimple
    // set never get here with a structure, since BuildsWithoutError turns down '%', '[' and '{'.
    if (Value[0] == '[' || Value[0] == '{')
      M->SetAsJSON(Value);
    else
      M->SetAsString(Value);
  }
  FObj = std::move(Doc);
}

TQvAppServerQueryParams::~TQvAppServerQueryParams() = default;

// Builds the object on first access if the constructor left it unread. The document stays owned by
// this object, so the pointer must not outlive it.
TQvJSONDocument* TQvAppServerQueryParams::GetObj() const {
  Build();
  return FObj.get();
}

// A cheap test that spares building the object. False means the name is certainly absent; true
// means only that it may be there. For "id=5&name=x", "zip" gives false, while "NAME" and even "5"
// give true, because the whole text is searched and not just the names.
bool TQvAppServerQueryParams::MayHaveMember(std::string_view AMemberName) const noexcept {
  if (FObj || !FSimple) return true;
  // without escapes a name is its text, "+" aside
  if (AMemberName.empty() || AMemberName.find(' ') != std::string_view::npos) return true;
  const auto Same = [](char A, char B) { return AsciiLower(A) == AsciiLower(B); };
  return std::search(FQuery.begin(), FQuery.end(), AMemberName.begin(), AMemberName.end(), Same) != FQuery.end();
}

// Hands out the raw, undecoded query as a stream. The same stream is returned and rewound on each
// call, so two readers must not use it in turns.
TQvStringStream* TQvAppServerQueryParams::GetData() {
  if (!FData) FData = std::make_unique<TQvStringStream>(FQuery, 65001);
  FData->SetPosition(0);
  return FData.get();
}

bool TQvAppServerQueryParams::IsEmpty() const { return FQuery.empty(); }

TQvJSONMember* TQvAppServerQueryParams::FindMember(std::string_view AMemberName) const {
  return GetObj()->GetRootValueObj()->FindMemberObj(AMemberName, false);
}

std::string TQvAppServerQueryParams::ValueOfField(std::string_view AFieldName, bool ARaiseOfNotFound) const {
  auto Missing = [&] {
    return EQvHTTPException(Format("There is no value for the parameter with the name %s!", AFieldName), 400);
  };
  // An empty query is refused here without building the object. Without ARaiseOfNotFound it goes
  // on to the normal lookup and ends as an empty text.
  if (IsEmpty() && ARaiseOfNotFound) throw Missing();
  TQvJSONMember* M = FindMember(AFieldName);
  if (!M) {
    if (ARaiseOfNotFound) throw Missing();
    return {};
  }
  TQvJSONBase* V = M->GetValueObj();
  // A parameter that is present without a value, as in "a=" or plain "a", counts as found: it
  // answers an empty text even with ARaiseOfNotFound.
  if (!V || V->JSONType() == jdtNull) return {};
  // Arrays and objects are returned as JSON text, so a caller can parse them again.
  if (V->JSONType() == jdtObject || V->JSONType() == jdtArray) return V->GetAsJSON();
  return V->GetAsString();
}

TQvJSONBase* TQvAppServerQueryParams::SelectNode(std::string_view ANodePath, bool ARaiseOfNotFound) const {
  if (IsEmpty() && ARaiseOfNotFound)
    throw EQvHTTPException(Format("There is no value for the parameter with the name %s!", ANodePath), 400);
  // For a query that is not empty, the decision to raise on a missing node is left to the path
  // search.
  return QvJSONSelectSingleNode(GetObj(), ANodePath, ARaiseOfNotFound);
}

// ---------------------------------------------------------------------------
// The registry's life
// ---------------------------------------------------------------------------
namespace {
// The lock, the pointer and the flag are function-local statics, so they are ready even when a
// module is constructed during the static initialisation of another source. Touch the other two
// only while holding this lock.
std::mutex& RegistryLock() {
  static std::mutex M;
  return M;
}
TQvAppServerModules*& RegistryPtr() {
  static TQvAppServerModules* R = nullptr;
  return R;
}
// Set by FreeRegistry and not reset here: it keeps a module constructed late from creating a
// second registry that nobody would free.
bool& RegistryGone() {
  static bool G = false;
  return G;
}
}  // namespace

// The lock covers only fetching or creating the pointer and is released on return. The module list
// is guarded by the registry's own FLock.
TQvAppServerModules* detail::Registry(bool ACreate) {
  std::lock_guard G(RegistryLock());
  auto*& R = RegistryPtr();
  if (!R && ACreate && !RegistryGone()) R = new TQvAppServerModules();
  return R;
}

void detail::FreeRegistry() noexcept {
  TQvAppServerModules* R;
  {
    std::lock_guard G(RegistryLock());
    // The pointer is cleared before the deletion, so modules that die with the registry get
    // nullptr from Registry(false) and do not call back into it.
    R = std::exchange(RegistryPtr(), nullptr);
    RegistryGone() = true;
  }
  // Must stay outside the lock: deleting the registry deletes its modules, whose Unregister calls
  // Registry, and locking the same std::mutex again on this thread would be undefined behaviour,
  // typically a deadlock.
  delete R;
}

// ---------------------------------------------------------------------------
// TQvAppServerCustomModule
// ---------------------------------------------------------------------------
TQvAppServerCustomModule::TQvAppServerCustomModule(TComponent* AOwner)
    : TComponent(AOwner), FModule(AOwner), FEvents(std::make_shared<TQvEventList>()) {
  Assert(AOwner != nullptr, "A module needs an owner");
  // The name is set before AddModule, so the module is never listed without one.
  SetModuleName(AOwner->GetName());
  // At design time a module stays out of the registry, and FRegistered remains false, which turns
  // Unregister into a no-op.
  if (!ComponentState().Contains(csDesigning)) {
    if (TQvAppServerModules* R = detail::Registry(true)) {
      R->AddModule(this);
      FRegistered = true;
    }
  }
}

TQvAppServerCustomModule::~TQvAppServerCustomModule() {
  Unregister();
  std::vector<IQvObjectEx*> Observers;
  {
    // The observers are moved out and called without the lock. An observer may therefore call
    // RemoveDestroyObserver from its callback without disturbing the loop, which runs over the
    // local copy.
    TQvLockGuard G(FObserverLock);
    Observers.swap(FObservers);
  }
  for (IQvObjectEx* O : Observers) O->OnObjectDestroyed(this);
  if (FInvokerLogger) FInvokerLogger->Debug("Module: " + GetModuleName() + " destroyed");
  FInvokerLogger = nullptr;
}

// Takes the module out of the registry before destruction goes on, so that requests stop finding
// it. The destructor's own call to Unregister then does nothing.
void TQvAppServerCustomModule::BeforeDestruction() {
  Unregister();
  TComponent::BeforeDestruction();
}

void TQvAppServerCustomModule::Unregister() noexcept {
  if (!FRegistered) return;
  // Cleared first, so repeated calls end at the test above. After the registry's end
  // Registry(false) answers nullptr and there is nothing left to remove.
  FRegistered = false;
  if (TQvAppServerModules* R = detail::Registry(false)) R->RemoveModule(this);
}

std::string TQvAppServerCustomModule::GetModuleName() const {
  TQvLockGuard G(FNameLock);
  return FModuleName;
}

// Renaming also switches the invoker log to the child "Invoker" of the logger named after the
// module. Calls already in Run keep the logger they started with.
void TQvAppServerCustomModule::SetModuleName(std::string_view AValue) {
  {
    TQvLockGuard G(FNameLock);
    FModuleName = AValue;
    FInvokerLogger = GetLogger(AValue)->GetLogger("Invoker");
  }
  FInvokerLogger->Debug("Module: " + std::string(AValue) + " created");
}

TQvAppServer* TQvAppServerCustomModule::AppServer() const { return CurrentAppServer(); }

bool TQvAppServerCustomModule::IsModule(std::string_view AName) const {
  TQvLockGuard G(FNameLock);
  return AsciiSameText(AName, FModuleName);
}

// Permission is both input and output: the handler sees the caller's proposal and may change it
// either way. Without a handler the proposal decides. The id comes from the same counter as in
// Run, so ids passed to the execution events can have gaps.
bool TQvAppServerCustomModule::HasPermission(const std::string& AMethodName, TQvAppServerPermission& Permission) {
  if (!OnGetPermission) return Permission == permOK;
  const Int64 Id = ++FExecCnt;
  OnGetPermission(this, Id, AMethodName, Permission);
  return Permission == permOK;
}

void TQvAppServerCustomModule::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  // Drops the handlers tied to a component that is going away, so that no event calls into a freed
  // object. OnObjectDestroyed does the same for observed objects that report their own end.
  if (Operation == opRemove) RemoveEvents(AComponent);
}

void TQvAppServerCustomModule::OnObjectDestroyed(TObject* AObject) { RemoveEvents(AObject); }

void TQvAppServerCustomModule::AddDestroyObserver(IQvObjectEx* AObserver) {
  TQvLockGuard G(FObserverLock);
  // A null or already listed observer is ignored, so each one is told once, and a single
  // RemoveDestroyObserver is enough.
  if (AObserver && std::find(FObservers.begin(), FObservers.end(), AObserver) == FObservers.end())
    FObservers.push_back(AObserver);
}

void TQvAppServerCustomModule::RemoveDestroyObserver(IQvObjectEx* AObserver) {
  TQvLockGuard G(FObserverLock);
  FObservers.erase(std::remove(FObservers.begin(), FObservers.end(), AObserver), FObservers.end());
}

// Builds the invoker for the chosen protocol and hands the work to Run. The lambdas capture locals
// by reference, which holds because Run calls them before it returns; do not store or defer them.
// The caller owns the returned stream.
TStream* TQvAppServerCustomModule::Execute(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                           const std::string& AMethodName, bool AREST,
                                           const std::function<void(TQvJSONInvoker*, std::string&)>& AInit,
                                           std::string& AResultMimeType) {
  const std::string ModuleName = GetModuleName();
  std::unique_ptr<TQvJSONInvoker> Invoker(AREST ? new TQvRESTInvoker(ASender, FModule, ModuleName)
                                                : new TQvJSONInvoker(ASender, FModule, ModuleName));
  if (ASender) Invoker->SetTargetNameSpace(ASender->GetTargetNameSpace());
  return Run(ASender, AServerRequest, AMethodName, AREST ? reqREST : reqJSON, Invoker.get(),
             [&](std::string& AName) { AInit(Invoker.get(), AName); },
             [&] { return Invoker->Invoke(AResultMimeType); });
}

// The common road of a call: initialise the invoker, bind the session, settle the permission, then
// invoke between BeforeExecute and AfterExecute. The order matters, as each step relies on what
// the previous one set.
TStream* TQvAppServerCustomModule::Run(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                       const std::string& AMethodName, TQvAppServerRequestEntry AEntry,
                                       TQvInvoker* AInvoker, const std::function<void(std::string&)>& AInit,
                                       const std::function<TStream*()>& AInvoke) {
  const Int64 Id = ++FExecCnt;
  // Holding a reference keeps EnterScope and LeaveScope on the same logger, even if SetModuleName
  // replaces FInvokerLogger during the call.
  const IRef<IQvLogger> Log = FInvokerLogger;
  // the scope's name is written only by a logger that writes debug lines
  const std::string Scope = Log->IsEnabled(llDebug) ? GetModuleName() + "." + AMethodName : std::string();
  Log->EnterScope(Scope);
  // Leaves the scope on every way out, exceptions included. It is declared after Log and Scope, so
  // it is destroyed before the two objects it refers to.
  struct TLeave {
    const IRef<IQvLogger>& L;
    const std::string& S;
    ~TLeave() { L->LeaveScope(S); }
  } Leave{Log, Scope};
  // A separate copy, because AInit may change the name: the events receive EventName, while the
  // scope and the session check keep AMethodName.
  std::string EventName = AMethodName;
  try {
    AInit(EventName);
    // Has to run before the permission is worked out, since it may set the session that Session()
    // answers below.
    OnInvokerInitialized(ASender, AInvoker, AMethodName);
    const PQvHTTPServerRequest R = AServerRequest ? AServerRequest : HTTPRequest();
    // The default for methods that need authentication: with no session and a request of type
    // authNone, or no request at all, it is permUnauthorized. A session or another authentication
    // type gives permOK.
    TQvAppServerPermission Permission =
        AInvoker->GetAccess() == invAuthenticated && !Session() && (!R || R->AuthenticationType == authNone)
            ? permUnauthorized
            : permOK;
    // The handler gets the default and may grant or refuse; the value it leaves is what the server
    // check receives.
    if (OnGetPermission) OnGetPermission(this, Id, EventName, Permission);
    // With a server, its DoCheckPermission gets the final say. With neither a sender nor a current
    // server, anything but permOK ends in a 403.
    if (TQvAppServer* S = ASender ? ASender : CurrentAppServer())
      S->DoCheckPermission(AEntry, Permission, R, nullptr);
    else if (Permission != permOK)
      throw EQvHTTPForbidden("Forbidden", 403);
    if (BeforeExecute) BeforeExecute(this, Id, EventName);
    // Owned here until the end, so the result stream is freed if AfterExecute throws.
    std::unique_ptr<TStream> Keep(AInvoke());
    if (AfterExecute) AfterExecute(this, Id, EventName);
    return Keep.release();
  } catch (const Exception& E) {
    // Scope is empty when debug logging is off, so the name is built here for the error entry.
    Log->LogException(E, Scope.empty() ? GetModuleName() + "." + AMethodName : Scope);
    // Failures of initialisation and permission checks also arrive here, so OnError can fire
    // without a preceding BeforeExecute. The bare throw keeps the exception's original type for
    // the caller.
    if (OnError) OnError(this, Id, EventName, E);
    throw;
  }
}

TStream* TQvAppServerCustomModule::ExecuteJSONMethod(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                                     const std::string& AMethodName,
                                                     TQvAppServerQueryParams* AQueryParams,
                                                     TQvStringStream* APathParams, std::string& AResultMimeType) {
  return Execute(ASender, AServerRequest, AMethodName, false,
                 [&](TQvJSONInvoker* I, std::string&) {
                   IRef<IQvBodyContent> Body;
                   // The body is optional: without a request or a GetBody callback, Body stays
                   // null and the invoker is initialised with a null body.
                   if (AServerRequest && AServerRequest->GetBody) (void)AServerRequest->GetBody(Body);
                   I->Initialize(AMethodName, AQueryParams ? AQueryParams->GetData() : nullptr, APathParams,
                                 Body.get());
                 },
                 AResultMimeType);
}

TStream* TQvAppServerCustomModule::ExecuteRESTMethod(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                                     THTTP_VERB AVerb, const std::string& AMethodName,
                                                     TQvAppServerQueryParams* AQueryParams,
                                                     TQvStringStream* APathParams, std::string& AResultMimeType) {
  return Execute(ASender, AServerRequest, AMethodName, true,
                 [&](TQvJSONInvoker* I, std::string& AName) {
                   TQvRESTInvokeType Kind;
                   // HEAD runs the same method as GET, PUT creates and POST updates. This runs
                   // inside Run's try block, so an unsupported verb is logged and reported to
                   // OnError before the 405 reaches the caller.
                   switch (AVerb) {
                     case HttpVerbGET:
                     case HttpVerbHEAD: Kind = restGet; break;
                     case HttpVerbPUT: Kind = restCreate; break;
                     case HttpVerbPOST: Kind = restUpdate; break;
                     case HttpVerbDELETE: Kind = restDelete; break;
                     case HttpVerbPROPPATCH: Kind = restPartialUpdate; break;
                     default: throw EQvHTTPException("REST calls do not support the specified HTTP VERB!", 405);
                   }
                   IRef<IQvBodyContent> Body;
                   if (AServerRequest && AServerRequest->GetBody) (void)AServerRequest->GetBody(Body);
                   // The cast holds because this call passes true for AREST, which makes Execute
                   // create a TQvRESTInvoker. AName is Run's EventName, so a change made to it
                   // here shows up in the events.
                   static_cast<TQvRESTInvoker*>(I)->Initialize(
                       Kind, AName, AQueryParams ? AQueryParams->GetData() : nullptr, APathParams, Body.get());
                 },
                 AResultMimeType);
}

void TQvAppServerCustomModule::OnInvokerInitialized(TQvAppServer* ASender, TQvInvoker* AInvoker,
                                                    const std::string& AMethodName) {
  // The cast also yields null when the invoker has no header or one of another type; the call then
  // goes on without binding a session.
  auto* Header = dynamic_cast<TQvSessionHeader*>(AInvoker->GetMethodHeader());
  // A session is bound by its id; a user name alone binds nothing.
  if (!Header || Header->SessionId.empty()) return;
  IRef<IQvAppServerSession> Found;
  if (ASender && ASender->GetSessionManager())
    Found = ASender->GetSessionManager()->FindSession(Header->UserName, Header->SessionId);
  // An unknown session id is fatal only for methods that need authentication. Other methods run on
  // without a newly bound session. Without a sender or session manager nothing can be found, so an
  // authenticated method that sends an id is refused.
  if (AInvoker->GetAccess() == invAuthenticated && !Found)
    throw EQvHTTPForbidden(Format("You are not allowed to access the requested resource (%s) with the provided "
                                  "session information.!!",
                                  AMethodName),
                           403);
  if (Found) SetSession(dynamic_cast<TQvAppServerSession*>(Found->Implementor()));
}

// ---------------------------------------------------------------------------
// TQvAppServerModule
// ---------------------------------------------------------------------------
namespace {
// Checks the preconditions shared by the three subscription methods: a missing server or session
// manager is a server error, a missing session a 403 for the client.
TQvAppServerSessionManager* SubscriptionManager() {
  TQvAppServer* S = CurrentAppServer();
  if (!S || !S->GetSessionManager())
    throw EQvAppServerException("Event subscriptions need a session manager on the application server!");
  if (!Session()) throw EQvHTTPForbidden("Event subscriptions need a session!", 403);
  return S->GetSessionManager();
}
}  // namespace

void TQvAppServerModule::Advise(const std::string& eventName, bool queue, const std::string& eventFormat,
                                const std::string& eventCallBack) {
  // Subscriptions are kept under the module's name together with the event's, so equal event names
  // in two modules stay apart. Unadvise and IsListeningFor must pass the same pair.
  SubscriptionManager()->Advise(GetModuleName(), eventName, queue, eventFormat, eventCallBack);
}

void TQvAppServerModule::Unadvise(const std::string& eventName) {
  SubscriptionManager()->Unadvise(GetModuleName(), eventName);
}

bool TQvAppServerModule::IsListeningFor(const std::string& eventName) {
  return SubscriptionManager()->IsListeningFor(GetModuleName(), eventName);
}

// ---------------------------------------------------------------------------
// TQvAppServerModules
// ---------------------------------------------------------------------------
TQvAppServerModules::TQvAppServerModules() : TComponent(nullptr), FLogger(GetLogger("AppServer.Modules")) {}

TQvAppServerModules::~TQvAppServerModules() {
  std::vector<TQvAppServerCustomModule*> Own;
  {
    TQvLockGuard G(FLock);
    // Only modules owned by the registry, such as those from RegisterModule, are collected for
    // deletion, newest first. Modules with another owner are just dropped from the list.
    for (auto It = FModuleList.rbegin(); It != FModuleList.rend(); ++It)
      if ((*It)->Owner() == this) Own.push_back(*It);
    FModuleList.clear();
  }
  // Deleted after the lock is released and the list emptied, because a dying module may notify
  // this owner, and Notification takes FLock itself.
  for (TQvAppServerCustomModule* M : Own) delete M;
  FLogger = nullptr;
}

void TQvAppServerModules::Notification(TComponent* AComponent, TOperation Operation) {
  if (Operation == opRemove)
    if (auto* M = dynamic_cast<TQvAppServerCustomModule*>(AComponent)) {
      TQvLockGuard G(FLock);
      FModuleList.erase(std::remove(FModuleList.begin(), FModuleList.end(), M), FModuleList.end());
    }
  TComponent::Notification(AComponent, Operation);
}

int TQvAppServerModules::Count() {
  TQvLockGuard G(FLock);
  return static_cast<int>(FModuleList.size());
}

TQvAppServerCustomModule* TQvAppServerModules::GetModule(int idx) {
  TQvLockGuard G(FLock);
  // An index out of range answers nullptr. Removals shift the positions, so an index taken from
  // Count can go stale between two calls.
  return idx >= 0 && idx < static_cast<int>(FModuleList.size()) ? FModuleList[static_cast<std::size_t>(idx)] : nullptr;
}

void TQvAppServerModules::AddModule(TQvAppServerCustomModule* AModule) {
  if (!AModule) return;
  FLogger->Debug("Module " + (AModule->GetInstance() ? AModule->GetInstance()->ClassName() : std::string("?")) +
                 " added");
  TQvLockGuard G(FLock);
  // Adding a module twice keeps one entry, so one RemoveModule is enough.
  if (std::find(FModuleList.begin(), FModuleList.end(), AModule) == FModuleList.end()) FModuleList.push_back(AModule);
}

void TQvAppServerModules::RemoveModule(TQvAppServerCustomModule* AModule) {
  TQvLockGuard G(FLock);
  const auto It = std::find(FModuleList.begin(), FModuleList.end(), AModule);
  if (It == FModuleList.end()) return;
  FModuleList.erase(It);
  // GetModuleName takes the module's FNameLock while FLock is held, as in FindModule and
  // ModuleNames. Keep that order: code holding FNameLock must not call into the registry.
  FLogger->Debug("Module " + AModule->GetModuleName() + " removed");
}

TQvAppServerCustomModule* TQvAppServerModules::RegisterModule(TComponent* AModule, std::string_view AModuleName) {
  const std::string Name = AModuleName.empty() && AModule ? AModule->GetName() : std::string(AModuleName);
  FLogger->Debug("Module " + Name + " registered");
  // No AddModule is needed, since the constructor enters the module itself. The registry is the
  // owner and frees it at its end; the caller gets a pointer without ownership.
  auto* M = new TQvAppServerCustomModule(this);
  // The constructor took the registry as instance and name source; both are replaced here by the
  // component to be served and its name.
  M->SetInstance(AModule);
  M->SetModuleName(Name);
  return M;
}

TQvAppServerCustomModule* TQvAppServerModules::FindModule(std::string_view AModuleName) {
  {
    TQvLockGuard G(FLock);
    // Names compare without regard to ASCII case, and when two modules share a name, the one added
    // first wins.
    for (TQvAppServerCustomModule* M : FModuleList)
      if (M->IsModule(AModuleName)) return M;
  }
  FLogger->Debug("Module " + std::string(AModuleName) + " requested, but not found");
  return nullptr;
}

bool TQvAppServerModules::FindModule(std::string& AModuleName, TQvAppServerCustomModule*& AModule) {
  AModule = FindModule(std::string_view(AModuleName));
  if (!AModule) return false;
  // Gives the caller the registered spelling: a request for "orders" comes back as "Orders" if the
  // module was registered so. When nothing is found, the name stays unchanged and AModule is
  // nullptr.
  AModuleName = AModule->GetModuleName();
  return true;
}

// Answers copies of the names in list order, so the result stays valid when modules come or go
// later.
std::vector<std::string> TQvAppServerModules::ModuleNames() {
  TQvLockGuard G(FLock);
  std::vector<std::string> R;
  R.reserve(FModuleList.size());
  for (TQvAppServerCustomModule* M : FModuleList) R.push_back(M->GetModuleName());
  return R;
}

}  // namespace qv
