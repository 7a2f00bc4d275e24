// The application server component, the unit's routines and thread variables, the
// session-thread class and the type information of what clients may call.
#include "Components/ipc/appserver/uQvAppServer.h"

#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Components/ipc/uQvIPCStartup_Impl.h"
#include "Platform/rtl/AsciiCase.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <mutex>
#include <utility>

namespace qv {

// ---------------------------------------------------------------------------
// Unit state
// ---------------------------------------------------------------------------
std::atomic<int> SESSIONTIMEOUT{300};
// Called at the end of SetSession, also with nullptr. The other places that change the thread's
// session write the variable directly and do not call it.
TQvOnSetThreadSession OnSetThreadSession;

namespace {

// These are plain pointers that own nothing. Each thread sees its own values, so a new thread
// starts without session, resource or path.
thread_local TQvAppServerSession* tlSession = nullptr;
thread_local TQvAppServerResource* tlResource = nullptr;
thread_local std::string* tlResourcePath = nullptr;

// A static inside a function is created on first use, so the lock and the list exist even when
// other static initialisation needs them early. LiveServers may be touched only while this lock is
// held.
std::mutex& ServersLock() {
  static std::mutex M;
  return M;
}
std::vector<TQvAppServer*>& LiveServers() {
  static std::vector<TQvAppServer*> L;
  return L;
}

std::mutex& VersionLock() {
  static std::mutex M;
  return M;
}
// Answers a reference to the shared text, so it may be used only under VersionLock;
// QvGetAppVersion therefore hands out a copy.
std::string& AppVersion() {
#ifdef QV_PROJECT_VERSION
  static std::string V = QV_PROJECT_VERSION;
#else
  static std::string V = "0.0.0.0";
#endif
  return V;
}

// Answers a reference to the pointer itself, so that SessionCreatedCallbacks can fill it and
// QvAppServerUnitFinal can reset it.
TQvThreadSafeObject<std::vector<TQvOnAppServerSessionCreated>>*& CallbackList() {
  static TQvThreadSafeObject<std::vector<TQvOnAppServerSessionCreated>>* L = nullptr;
  return L;
}

// "1.2" gives 1.2.0.0; parts that are no number give 0.
TQvFileVersionInfo VersionRecord(std::string_view AText) {
  TQvFileVersionInfo R;
  Word Parts[4] = {0, 0, 0, 0};
  std::size_t Start = 0;
  for (int N = 0; N < 4 && Start <= AText.size(); ++N) {
    std::size_t End = AText.find('.', Start);
    if (End == std::string_view::npos) End = AText.size();
    const std::string_view P = AText.substr(Start, End - Start);
    (void)std::from_chars(P.data(), P.data() + P.size(), Parts[N]);
    if (End == AText.size()) break;
    Start = End + 1;
  }
  R.Major = Parts[0];
  R.Minor = Parts[1];
  R.Release = Parts[2];
  R.Build = Parts[3];
  R.FileVersion = std::to_string(R.Major) + "." + std::to_string(R.Minor) + "." + std::to_string(R.Release) + "." +
                  std::to_string(R.Build);
  R.ProductVersion = R.FileVersion;
  return R;
}

// Follows the link Linux keeps to the running program: /opt/app/server gives "/opt/app/". The
// result always ends in a slash, so names can be appended directly; an unreadable link gives the
// current directory.
std::string ExecutableFolder() {
  std::error_code E;
  const auto P = std::filesystem::read_symlink("/proc/self/exe", E);
  if (E) return "./";
  std::string D = P.parent_path().string();
  if (D.empty() || D.back() != '/') D += '/';
  return D;
}

}  // namespace

namespace detail {
// The server whose request this thread is answering; null outside a request.
thread_local TQvAppServer* tlAppServer = nullptr;

// Answers the previous server so that the caller can put it back, which lets calls nest.
TQvAppServer* SetRequestServer(TQvAppServer* AServer) noexcept {
  TQvAppServer* Old = tlAppServer;
  tlAppServer = AServer;
  return Old;
}
void ClearSession() noexcept { tlSession = nullptr; }
// Hands back the old session for a later restore. Unlike SetSession, it neither raises events nor
// touches the request.
TQvAppServerSession* SwapSession(TQvAppServerSession* ASession) noexcept { return std::exchange(tlSession, ASession); }
TQvAppServerResource* CurrentResource() noexcept { return tlResource; }
void SetCurrentResource(TQvAppServerResource* AResource) noexcept { tlResource = AResource; }
// The result is a reference into the thread's own storage: the next SetCurrentResourcePath on this
// thread changes the text behind it. A thread that never set a path gets a shared empty string.
const std::string& CurrentResourcePath() noexcept {
  static const std::string cEmpty;
  return tlResourcePath ? *tlResourcePath : cEmpty;
}
// The text is copied into a string that lives as long as the thread, so APath need only be valid
// during the call.
void SetCurrentResourcePath(std::string_view APath) {
  thread_local std::string Path;
  Path = APath;
  tlResourcePath = &Path;
}
}  // namespace detail

// Within a request the answer is the server handling it. Elsewhere it is given only when exactly
// one server exists; with none or with several the answer is nullptr, as there would be no ground
// for choosing one.
TQvAppServer* CurrentAppServer() noexcept {
  if (detail::tlAppServer) return detail::tlAppServer;
  std::lock_guard G(ServersLock());
  return LiveServers().size() == 1 ? LiveServers().front() : nullptr;
}

// AProc runs with the list locked, and the mutex is not recursive. It must not create or destroy a
// server, nor call CurrentAppServer on a thread that has no request server.
void QvForEachAppServer(const std::function<void(TQvAppServer*)>& AProc) {
  std::lock_guard G(ServersLock());
  for (TQvAppServer* S : LiveServers()) AProc(S);
}

TQvAppServerSession* Session() noexcept { return tlSession; }

void SetSession(TQvAppServerSession* ASession) {
  // Set first, so that the event handlers called below already find the new session through
  // Session().
  tlSession = ASession;
  if (ASession) {
    PQvHTTPServerRequest R = HTTPRequest();
    // A request that has already been authenticated keeps its own identity; only one without any
    // takes over the session's names. This comes before the event, which reports the request's
    // logon name when there is a request and the session's otherwise.
    if (R && R->AuthenticationType == authNone) {
      R->AuthenticationType = authOther;
      R->LogonName = ASession->GetLogonName();
      R->RoleName = ASession->GetRoleName();
    }
    TQvAppServer* S = CurrentAppServer();
    if (S && S->OnAuthenticate) S->DoOnAuthenticate(R ? R->LogonName : ASession->GetLogonName(), true);
  }
  if (OnSetThreadSession) OnSetThreadSession(ASession);
}

void InitAppServerThreadVars() noexcept {
  tlSession = nullptr;
  tlResource = nullptr;
  // Emptied, not set to null, because it points at the thread's own string, which can be used
  // again. The thread's request server is left alone here; DoOnResponseRaw sets and restores that
  // one.
  if (tlResourcePath) tlResourcePath->clear();
  qv::InitThreadVars();
}

void AddOnSessionCreated(TQvOnAppServerSessionCreated ACallback) {
  auto& L = SessionCreatedCallbacks();
  TQvLockedValue V(L);
  (*V)->push_back(std::move(ACallback));
}

TQvThreadSafeObject<std::vector<TQvOnAppServerSessionCreated>>& SessionCreatedCallbacks() {
  auto*& L = CallbackList();
  // Threads that arrive together for the first time must get the same list, so only one of them
  // creates it. The flag stays set for the life of the process: after QvAppServerUnitFinal has
  // deleted the list it is not made again, and nothing may ask for it any more.
  static std::once_flag Once;
  std::call_once(Once, [&] {
    if (!L) L = new TQvThreadSafeObject<std::vector<TQvOnAppServerSessionCreated>>(
                new std::vector<TQvOnAppServerSessionCreated>(), true);
  });
  return *L;
}

// A server copies the version in its constructor, so this has to be called before the server is
// created to have an effect on it.
void QvSetAppVersion(std::string_view AVersion) {
  std::lock_guard G(VersionLock());
  AppVersion() = AVersion;
}

std::string QvGetAppVersion() {
  std::lock_guard G(VersionLock());
  return AppVersion();
}

TQvAppServerModules* RegisteredModules() { return detail::Registry(true); }

TQvAppServerCustomModule* RegisterAppServerModule(TComponent* AComponent, std::string_view AModuleName) {
  return RegisteredModules()->RegisterModule(AComponent, AModuleName);
}

// ---------------------------------------------------------------------------
// TQvAppServerResponse
// ---------------------------------------------------------------------------
void TQvAppServerResponse::AddCookie(std::string_view AName, std::string_view AValue) {
  TQvHTTPServerResponse::AddCookie(AName, AValue);
  auto* S = dynamic_cast<TQvAppServer*>(Server());
  // Mirrors the authentication cookie into a session cookie. The first 12 characters decide, so
  // names that merely begin with X-Auth-Token count as well. A token "abc" is mirrored as "!abc",
  // while a value starting with "deleted" goes through unmarked, so that the removal reaches both
  // cookies. The base method is called directly, which keeps this override from running again for
  // the second cookie.
  if (S && S->GetUseSessionCookies() && AName.substr(0, 12) == "X-Auth-Token") {
    if (AValue.substr(0, 7) == "deleted")
      TQvHTTPServerResponse::AddCookie("X-Session-Id", AValue);
    else
      TQvHTTPServerResponse::AddCookie("X-Session-Id", "!" + std::string(AValue));
  }
}

// ---------------------------------------------------------------------------
// TQvAppServer
// ---------------------------------------------------------------------------
TQvAppServer::TQvAppServer(TComponent* AOwner) : TQvCustomHTTPServer(AOwner) {
  FTargetNameSpace = "urn:qv-appserver";
  FAppServerModule = new TQvAppServerCustomModule(this);
  FAppServerModule->SetModuleName("AppServer");
  FAppRootDir = ExecutableFolder();
  FVersion = QvGetAppVersion();
  static const std::pair<const char*, const char*> cMime[] = {
      {".js", "application/javascript"}, {".hta", "application/hta"}, {".css", "text/css"},
      {".htm", "text/html"},             {".html", "text/html"},      {".shtml", "text/html"},
      {".bmp", "image/bmp"},             {".png", "image/png"},       {".gif", "image/gif"},
      {".jpg", "image/jpg"},             {".jpeg", "image/jpg"},      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},         {".mp4", "video/mp4"},       {".webm", "video/webm"},
      {".wsdl", "application/wsdl+xml"}};
  auto* Mime = new std::map<std::string, std::string>();
  for (const auto& [Ext, Type] : cMime) Mime->emplace(Ext, Type);
  FFileState = detail::NewFileState();
  FMimeTypes = std::make_unique<TQvThreadSafeObject<std::map<std::string, std::string>>>(Mime, true);
  // Makes the base create this unit's response class; without it the session cookie added in
  // AddCookie would never be sent.
  SetResponseClass([](TQvCustomHTTPServer* S, PQvHTTPServerRequest R) -> TQvHTTPServerResponse* {
    return new TQvAppServerResponse(S, R);
  });
  FRequestLogger = Log() ? Log()->GetLogger("Request") : GetLogger("Request");
  FResponseLogger = Log() ? Log()->GetLogger("Response") : GetLogger("Response");
  // Entered in the list last, so that other threads cannot find a server whose members are still
  // being set up here.
  std::lock_guard G(ServersLock());
  LiveServers().push_back(this);
}

TQvAppServer::~TQvAppServer() {
  {
    // Taken off the list before anything is torn down, so that CurrentAppServer and
    // QvForEachAppServer no longer hand it out.
    std::lock_guard G(ServersLock());
    auto& L = LiveServers();
    L.erase(std::remove(L.begin(), L.end(), this), L.end());
  }
  try {
    // Stopping comes before the session manager is let go, because SetActive still needs it to
    // close the open sessions.
    if (GetActive()) SetActive(false);
  } catch (...) {
    // a destructor never raises; the base closes what is left
  }
  // The manager is not owned: both links to it are cut and it lives on.
  if (FSessionManager) {
    FSessionManager->SetAppServer(nullptr);
    FSessionManager->RemoveFreeNotification(this);
    FSessionManager = nullptr;
  }
  // Deleted only after the server was stopped, as requests may use the module until then.
  delete FAppServerModule;
  FAppServerModule = nullptr;
  FRequestLogger = nullptr;
  FResponseLogger = nullptr;
}

void TQvAppServer::SetName(std::string_view NewName) {
  TQvCustomHTTPServer::SetName(NewName);
  // Fetched again once the base has taken the new name, by the same choice as in the constructor.
  // A configuration given to the old loggers is not passed on here.
  FRequestLogger = Log() ? Log()->GetLogger("Request") : GetLogger("Request");
  FResponseLogger = Log() ? Log()->GetLogger("Response") : GetLogger("Response");
}

void TQvAppServer::Notification(TComponent* AComponent, TOperation Operation) {
  TQvCustomHTTPServer::Notification(AComponent, Operation);
  // The manager is being destroyed elsewhere, so the pointer is dropped before it can dangle.
  // SetSessionManager asked for this notice through FreeNotification.
  if (Operation == opRemove && AComponent == FSessionManager) {
    FSessionManager->SetAppServer(nullptr);
    FSessionManager = nullptr;
  }
}

void TQvAppServer::SetSessionManager(TQvAppServerSessionManager* AValue) {
  if (AValue == FSessionManager) return;
  // The old manager is released completely before the new one is linked, so two managers never
  // point to this server through this method.
  if (FSessionManager) {
    FSessionManager->SetAppServer(nullptr);
    FSessionManager->RemoveFreeNotification(this);
  }
  FSessionManager = AValue;
  if (AValue) {
    AValue->FreeNotification(this);
    AValue->SetAppServer(this);
  }
}

void TQvAppServer::SetActive(bool AValue) {
  if (AValue && GetActive()) return;
  if (!AValue) {
    // New requests are shut out first, or they could open sessions while all sessions are being
    // closed. A failure in closing them is logged and does not keep the server from stopping.
    // Nothing here returns early for a server that is already inactive, so the steps then run
    // again.
    StopAcceptingRequests();
    if (FSessionManager) {
      try {
        FSessionManager->CloseSessionByName(TQvAppServerSessionManager::cAllSessions,
                                            TQvAppServerSessionManager::cAllSessions);
      } catch (const Exception& E) {
        if (Log()) Log()->LogException(E, "CloseSessionByName");
      }
    }
    ClearResources();
  }
  if (AValue) {
    // The root is known before the first request can arrive.
    FServiceBinding = Bindings()->GetCount() > 0 ? Bindings()->Get(0) : std::string();
    if (FServiceBinding.empty() || FServiceBinding.back() != '/') FServiceBinding += '/';
    // The path after the host: from the first "/" behind "://" (the host's first
    // character is skipped, as the binding "+" or "*" may stand there).
    const std::size_t Scheme = FServiceBinding.find("://");
    const std::size_t From = Scheme == std::string::npos ? 0 : Scheme + 4;
    const std::size_t Slash = FServiceBinding.find('/', std::min(From, FServiceBinding.size()));
    FServiceRootPath = Slash == std::string::npos ? "/" : FServiceBinding.substr(Slash);
    // Loaded before the base starts listening, so that the first request already finds the
    // resources.
    LoadResources();
    try {
      TQvCustomHTTPServer::SetActive(true);
    } catch (...) {
      // A failed start must not leave the binding and root of a server that is not running; the
      // error itself goes on to the caller.
      FServiceBinding.clear();
      FServiceRootPath.clear();
      throw;
    }
  } else {
    TQvCustomHTTPServer::SetActive(false);
  }
}

void TQvAppServer::DoOnResponseRaw(TQvHTTPServerResponseThread* AResponseThread) {
  // Threads can serve many requests, so the session is cleared on entry and on exit: one request
  // must never see the session of another. Being a destructor, the clean-up also runs when the
  // response raises, and the previous server is put back for nested use.
  struct TScope {
    TQvAppServer* Old;
    explicit TScope(TQvAppServer* S) : Old(detail::SetRequestServer(S)) { tlSession = nullptr; }
    ~TScope() {
      tlSession = nullptr;
      detail::SetRequestServer(Old);
    }
  } Scope(this);
  DoOnResponse(AResponseThread, [this](TQvCustomHTTPServer* S, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
    HTTPServerResponse(S, R, A);
  });
}

std::string TQvAppServer::GetTargetNameSpace() const {
  // Answers a copy made under the lock, since another thread may be replacing the text through
  // SetTargetNameSpace.
  std::lock_guard G(FSettingsLock);
  return FTargetNameSpace;
}
void TQvAppServer::SetTargetNameSpace(std::string_view AValue) {
  std::lock_guard G(FSettingsLock);
  FTargetNameSpace = AValue;
}
std::string TQvAppServer::GetModuleName() const { return FAppServerModule->GetModuleName(); }
void TQvAppServer::SetModuleName(std::string_view AValue) { FAppServerModule->SetModuleName(AValue); }
TQvFileVersionInfo TQvAppServer::GetVersion() const { return VersionRecord(FVersion); }

TQvAppServerLoadedModules TQvAppServer::GetLoadedModules() const {
  return TQvAppServerLoadedModules{RegisteredModules()->ModuleNames()};
}

// Reaches the server's own loggers and those of the modules registered at the time of the call;
// modules registered later do not get the configuration from here.
void TQvAppServer::SetLoggerConfig(IQvLogConfigurator* AConfig) {
  if (Log()) Log()->SetConfig(AConfig);
  FRequestLogger->SetConfig(AConfig);
  FResponseLogger->SetConfig(AConfig);
  TQvAppServerModules* R = RegisteredModules();
  for (int N = 0; N < R->Count(); ++N)
    if (TQvAppServerCustomModule* M = R->GetModule(N)) M->GetInvokerLogger()->SetConfig(AConfig);
}

void TQvAppServer::SetResourceDir(std::string_view AValue) {
  std::error_code E;
  // Only an existing directory is accepted: "/srv/res" is stored as "/srv/res/". An empty, missing
  // or non-directory path clears the setting, so an earlier value does not survive a bad one. The
  // error code keeps the check from raising.
  if (!AValue.empty() && std::filesystem::is_directory(std::string(AValue), E)) {
    FResourceDir = AValue;
    if (FResourceDir.back() != '/') FResourceDir += '/';
  } else {
    FResourceDir.clear();
  }
}


// ---------------------------------------------------------------------------
// TQvSessionThread
// ---------------------------------------------------------------------------
TQvSessionThread::TQvSessionThread() : TThread(false) {
  // The constructor runs on the creating thread, the only place where that thread's session and
  // request can be read, as both are kept per thread. The counted reference keeps the session
  // alive for the new thread, and the address and URL are stored in it as values because the
  // request may end sooner.
  if (TQvAppServerSession* S = Session()) {
    FSession = IRef<IQvAppServerSession>(static_cast<IQvAppServerSession*>(S));
    if (PQvHTTPServerRequest R = HTTPRequest(); R && R->HTTP_REQUEST) {
      FSession->SetValue("HTTP_REQUEST.Address.RemoteAddress", TValue::From<std::string>(R->RemoteIp));
      FSession->SetValue("HTTP_REQUEST.FullURL", TValue::From<std::string>(R->UrlData.URL));
    }
  }
}

void TQvSessionThread::Execute() {
  // Runs on the new thread and gives it the captured session, with the events SetSession raises. A
  // derived Execute has to call this first if its work relies on Session().
  SetSession(FSession ? dynamic_cast<TQvAppServerSession*>(FSession->Implementor()) : nullptr);
}

void TQvSessionThread::BeforeDestruction() {
  TThread::BeforeDestruction();  // waits for a running thread first
  // Execute reads this reference, so it may be released only after the thread has ended.
  FSession = nullptr;
}

// ---------------------------------------------------------------------------
// Unit start-up and type information
// ---------------------------------------------------------------------------
void detail::QvAppServerUnitInit() {
  // Start-up sets the default again, so a value assigned before it is lost.
  SESSIONTIMEOUT = 300;
  (void)SessionCreatedCallbacks();
  RegisterInterfaces<IQvAppServerSession>();
}

void detail::QvAppServerUnitFinal() {
  // The timers stop first, so that none of them runs while the registry and the callback list are
  // being freed.
  detail::QvSessionTimersStop();
  detail::FreeRegistry();
  auto*& L = CallbackList();
  delete L;
  L = nullptr;
}

namespace {
const TQvRegistration Registration([] {
  QvRegisterRecord<TQvFileVersionInfo>("uQvUtils.TQvFileVersionInfo")
      .Field("Major", &TQvFileVersionInfo::Major)
      .Field("Minor", &TQvFileVersionInfo::Minor)
      .Field("Release", &TQvFileVersionInfo::Release)
      .Field("Build", &TQvFileVersionInfo::Build)
      .Field("FileVersion", &TQvFileVersionInfo::FileVersion)
      .Field("ProductVersion", &TQvFileVersionInfo::ProductVersion);
  QvRegisterRecord<TQvAppServerLoadedModules>("uQvAppServer.TQvAppServerLoadedModules")
      .Field("Modules", &TQvAppServerLoadedModules::Modules);
  QvRegisterInterface<IQvAppServerSession>("uQvAppServer.IQvAppServerSession");
  // The three call styles every published method below allows. Access differs by method: on the
  // server only GetLoadedModules is open to anonymous callers, the other three need an
  // authenticated one. Attributes belong to the method named just before them, so a new method has
  // to bring its own directly after it.
  const TQvInvokableMethodTypes All{invSOAP, invJSON, invREST};
  // The built-in module publishes these four and nothing else of the server.
  QvRegisterType<TQvAppServer>("uQvAppServer.TQvAppServer")
      .Parent<TComponent>()
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Acess methods of the Application Server."))
      .Method("GetTargetNameSpace", &TQvAppServer::GetTargetNameSpace)
      .Attribute<QvInvokableMethod>(All, invAuthenticated, false)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Target namespace used in SOAP calls."))
      .Method("GetModuleName", &TQvAppServer::GetModuleName)
      .Attribute<QvInvokableMethod>(All, invAuthenticated, false)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Modulename of the appservice."))
      .Method("GetVersion", &TQvAppServer::GetVersion)
      .Attribute<QvInvokableMethod>(All, invAuthenticated, false)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Version."))
      .Method("GetLoadedModules", &TQvAppServer::GetLoadedModules)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Get the loaded modules."));
  QvRegisterType<TQvAppServerCustomModule>("uQvAppServer.TQvAppServerCustomModule").Parent<TComponent>();
  // The parameter names are given by hand in the order of the C++ parameters; a change to a
  // signature has to be repeated in its list and in the matching Argument texts.
  QvRegisterType<TQvAppServerModule>("uQvAppServer.TQvAppServerModule")
      .Parent<TQvAppServerCustomModule>()
      .Method("Advise", &TQvAppServerModule::Advise, {"eventName", "queue", "eventFormat", "eventCallBack"})
      .Attribute<QvInvokableMethod>(All, invAuthenticated, true)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Register which events may be queud"))
      .Attribute<QvDocumentation>(std::string("Argument:eventName"), std::string("The name of the event to listen for"))
      .Attribute<QvDocumentation>(std::string("Argument:queue"),
                                  std::string("When true all events will be send to the client, when false only the "
                                              "last event will be send (in case multiple events are fired between 2 "
                                              "calls to GetEvent)"))
      .Attribute<QvDocumentation>(std::string("Argument:eventFormat"), std::string("The format of the result (JSON or XML)"))
      .Attribute<QvDocumentation>(std::string("Argument:eventCallBack:\"\""),
                                  std::string("The address of a TCP based Eventserver or a URL of a HTML based Eventserver"))
      .Method("Unadvise", &TQvAppServerModule::Unadvise, {"eventName"})
      .Attribute<QvInvokableMethod>(All, invAuthenticated, true)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Stop receiving a particular event"))
      .Attribute<QvDocumentation>(std::string("Argument:eventName"), std::string("The name of the event to listen for"))
      .Method("IsListeningFor", &TQvAppServerModule::IsListeningFor, {"eventName"})
      .Attribute<QvInvokableMethod>(All, invAuthenticated, true)
      .Attribute<QvDocumentation>(std::string("Summary"), std::string("Check if a subscription is active"));
  QvRegisterType<TQvAppServerModules>("uQvAppServer.TQvAppServerModules").Parent<TComponent>();
});
}  // namespace

}  // namespace qv
