// The application server: a component on the HTTP server that publishes modules (the
// methods of host objects) as JSON, JSONP, REST and SOAP services. This unit holds the
// component with its request dispatcher and error documents, the query parameters of a
// request, the modules and their process-wide registry, the shared enumerations,
// exceptions and attributes, the thread variables of a request, and the session-thread
// class.
//
// Servers and requests: CurrentAppServer answers the server whose request the calling
// thread is answering, else the one live server when exactly one exists, else nullptr.
// A destroyed server leaves every list and reference of this unit, so nothing dangles.
// Modules belong to no server: the registry is process-wide.
#pragma once

#include "Components/common/uQvLogger.h"
#include "Components/common/uQvObjects.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvThreads.h"
#include "Components/common/uQvUtils.h"
#include "Components/ipc/soap/uQvSOAPTypes.h"
#include "Components/ipc/uQvInvoker.h"
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/xml/json/uQvJSON.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/Threads.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvAppServer;
class TQvAppServerCustomModule;
class TQvAppServerModules;
class TQvAppServerSession;
class TQvAppServerSessionManager;
class TQvAppServerResource;
namespace detail {
struct TQvAppServerFileState;
}
class TQvAppServerRtti;
class TQvJSONInvoker;
class TQvEventList;

// ---------------------------------------------------------------------------
// Enumerations, records, exceptions, attributes
// ---------------------------------------------------------------------------
/// Which entry an access check is for.
enum TQvAppServerRequestEntry { reqHTML, reqJSON, reqREST, reqDOC, reqSOAP, reqWSDL };
/// The answer of an access check (permUnauthorized 401, permForbidden 403, permUnlicensed 402).
enum TQvAppServerPermission { permOK, permUnauthorized, permForbidden, permUnlicensed };
enum TQvInvokerMainType { imtHTML, imtSOAP, imtJSON, imtJSONP, imtREST };
enum TQvInvokerSubType {
  istHTML,
  istSOAP_GET,
  istSOAP_POST,
  istJSON_GET,
  istJSON_POST,
  istJSONP,
  istREST_GET,
  istREST_POST,
  istREST_PUT,
  istREST_DELETE,
  istREST_PATCH
};

/// The answer of GetLoadedModules: the module names in registry order.
struct TQvAppServerLoadedModules {
  std::vector<std::string> Modules;
};

/// A failure of the application server with a plain message.
class EQvAppServerException : public Exception {
public:
  using Exception::Exception;
};

/// An HTTP failure whose error-code text becomes the errorCode of the error documents;
/// the integer code (ErrorCode of EQvException) holds the HTTP status.
class EQvAppServerHTTPException : public EQvHTTPException {
public:
  EQvAppServerHTTPException(std::string AErrorCode, std::string AMsg, int AHTTPErrorCode)
      : EQvHTTPException(std::move(AMsg), AHTTPErrorCode), FErrorCode(std::move(AErrorCode)) {}
  /// The message is Format(AFmt, Args...).
  template <class... T>
  static EQvAppServerHTTPException CreateFmt(std::string AErrorCode, std::string_view AFmt, int AHTTPErrorCode,
                                             const T&... Args) {
    return EQvAppServerHTTPException(std::move(AErrorCode), Format(AFmt, Args...), AHTTPErrorCode);
  }
  [[nodiscard]] const std::string& GetErrorCode() const noexcept { return FErrorCode; }

private:
  std::string FErrorCode;
};

/// The prefix and target namespace a class is described under.
class QvNamespace : public TCustomAttribute {
public:
  QvNamespace(std::string APrefix, std::string ATargetNamespace)
      : Prefix(std::move(APrefix)), TargetNamespace(std::move(ATargetNamespace)) {}
  std::string Prefix;
  std::string TargetNamespace;
};

/// Names the SOAP header class of a method (direction in).
class QvSOAPHeader : public QvInvokableMethodHeader {
public:
  explicit QvSOAPHeader(TClass ASOAPHeaderClass) : QvInvokableMethodHeader(ASOAPHeaderClass, shdIn) {}
};

/// Documentation of a published member, keyed "Summary", "Description", "Result",
/// "Exception:" + class name or "Argument:" + parameter name (optionally ":" + default).
class QvDocumentation : public TCustomAttribute {
public:
  QvDocumentation(std::string ADocumentationType, std::string ADocumentation)
      : DocumentationType(std::move(ADocumentationType)), Documentation(std::move(ADocumentation)) {}
  std::string DocumentationType;
  std::string Documentation;
};

// ---------------------------------------------------------------------------
// Sessions: what the server, the dispatcher and the modules use of them
// ---------------------------------------------------------------------------
/// The values that the sessions of one logon name share (see the sessions unit).
class IQvAppServerSessionUserValues : public virtual IQvObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{252E1AFF-23C9-4D27-803F-D8BE045A0C9B}");
  [[nodiscard]] virtual TValue GetValue(std::string_view AName) = 0;
  [[nodiscard]] virtual bool HasValue(std::string_view AName) = 0;
  virtual void ClearValue(std::string_view AName) = 0;
  virtual void SetValue(std::string_view AName, const TValue& AValue) = 0;

protected:
  ~IQvAppServerSessionUserValues() = default;
};

/// A session as modules and application code reach it. The sessions unit
/// (uQvAppServerSession) implements it.
class IQvAppServerSession : public virtual IQvObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{37F14A7C-5154-415D-96AB-00A8A1CF693D}");
  [[nodiscard]] virtual bool GetActive() = 0;
  [[nodiscard]] virtual std::string GetHttpAuthSessionId() = 0;
  virtual void SetHttpAuthSessionId(std::string_view AValue) = 0;
  [[nodiscard]] virtual std::string GetSessionId() = 0;
  [[nodiscard]] virtual std::string GetDomainName() = 0;
  [[nodiscard]] virtual std::string GetLogonName() = 0;
  [[nodiscard]] virtual std::string GetUserName() = 0;
  [[nodiscard]] virtual std::string GetUserAlias() = 0;
  [[nodiscard]] virtual std::string GetRoleName() = 0;
  [[nodiscard]] virtual TDateTime GetCreatedOn() = 0;
  [[nodiscard]] virtual TDateTime GetLastCall() = 0;
  [[nodiscard]] virtual bool GetTempSession() = 0;
  [[nodiscard]] virtual int GetSessionTimeOut() = 0;
  virtual void SetSessionTimeOut(int AValue) = 0;
  [[nodiscard]] virtual TValue GetValue(std::string_view AName) = 0;
  [[nodiscard]] virtual bool HasValue(std::string_view AName) = 0;
  [[nodiscard]] virtual IRef<IQvAppServerSessionUserValues> GetUserValues() = 0;
  virtual void ClearValue(std::string_view AName) = 0;
  virtual void SetValue(std::string_view AName, const TValue& AValue) = 0;
  virtual void SetSessionId(std::string_view ASessionId) = 0;
  virtual void Close() = 0;
  virtual void StopSessionTimer() = 0;
  virtual void StartSessionTimer() = 0;
  virtual void ResetSessionTimer() = 0;
  /// Subscribes the session to a module's event (AEventFormat: 0 JSON, 1 XML).
  virtual void Advise(const std::string& AModuleName, const std::string& AEventName, bool AQueueAll,
                      int AEventFormat, const std::string& AEventCallBack) = 0;
  virtual void Unadvise(const std::string& AModuleName, const std::string& AEventName) = 0;
  [[nodiscard]] virtual bool IsListeningFor(const std::string& AModuleName, const std::string& AEventName) = 0;
  virtual void ClearEvents() = 0;
  /// Answers every waiting event poll of the session at once as timed out.
  virtual void ClearWaitQueue() = 0;
  /// Waits up to ATimeOut ms for an event (or the client's disconnect through AWait);
  /// answers the event text and names the event, or ATimedOut.
  virtual std::string WaitForEvent(TQvAppServer* AServer, int ATimeOut, const TQvHTTPRequestWaitForEvents& AWait,
                                   std::string& AModuleName, std::string& AEventName, bool& ATimedOut,
                                   int& AEventFormat) = 0;

protected:
  ~IQvAppServerSession() = default;
};

/// A procedure the session manager runs for every session it creates.
using TQvOnAppServerSessionCreated = std::function<void(const IRef<IQvAppServerSession>& ASession)>;
/// Called by SetSession (also for nullptr).
using TQvOnSetThreadSession = std::function<void(TQvAppServerSession* ASession)>;

// ---------------------------------------------------------------------------
// Query parameters
// ---------------------------------------------------------------------------
/// The query string of one request: the raw text (for the invokers) and a JSON object with
/// one member per parameter in query order (names not split at dots, repeats kept).
/// Values are the decoded texts; a value beginning with "[" or "{" is read as JSON.
/// Raises Exception "Invalid QueryString (missing keyname)!" for a piece starting with
/// "=", and the JSON parse errors of such values.
class TQvAppServerQueryParams : public TObject {
public:
  explicit TQvAppServerQueryParams(std::string_view AQueryString);
  ~TQvAppServerQueryParams() override;
  TQvAppServerQueryParams(const TQvAppServerQueryParams&) = delete;
  TQvAppServerQueryParams& operator=(const TQvAppServerQueryParams&) = delete;

  /// The raw query stream (still encoded) at position 0; it stays this object's.
  [[nodiscard]] TQvStringStream* GetData();
  [[nodiscard]] bool IsEmpty() const;
  /// The first member of exactly that name, or nullptr.
  [[nodiscard]] TQvJSONMember* FindMember(std::string_view AMemberName) const;
  /// The member's value as text; empty when absent unless ARaiseOfNotFound, which raises
  /// EQvHTTPException 400 "There is no value for the parameter with the name %s!".
  [[nodiscard]] std::string ValueOfField(std::string_view AFieldName, bool ARaiseOfNotFound) const;
  /// The JSON path selection over the parameters ("$.sessionHeader.sessionId").
  [[nodiscard]] TQvJSONBase* SelectNode(std::string_view ANodePath, bool ARaiseOfNotFound) const;
  /// The parameters as one JSON object.
  [[nodiscard]] TQvJSONDocument* GetObj() const;
  /// False when no member can have that name in any letter case (the query's text says
  /// so without building the object); true when one may.
  [[nodiscard]] bool MayHaveMember(std::string_view AMemberName) const noexcept;
  /// The query string as it came.
  [[nodiscard]] const std::string& QueryString() const noexcept { return FQuery; }

private:
  void Build() const;

  std::string FQuery;
  bool FSimple;  // printable, without escapes or JSON values: its object builds without error
  // Both are made on first use: most calls read their arguments from the raw text only.
  mutable std::unique_ptr<TQvStringStream> FData;
  mutable IRef<TQvJSONDocument> FObj;
};

// ---------------------------------------------------------------------------
// Modules and the registry
// ---------------------------------------------------------------------------
using TQvAppServerModuleCheckPermission = std::function<void(TQvAppServerCustomModule* ASender, Int64 AId,
                                                             const std::string& AMethodName,
                                                             TQvAppServerPermission& Permission)>;
using TQvAppServerModuleEvent =
    std::function<void(TQvAppServerCustomModule* ASender, Int64 AId, const std::string& AMethodName)>;
using TQvAppServerModuleErrorEvent = std::function<void(TQvAppServerCustomModule* ASender, Int64 AId,
                                                        const std::string& AMethodName, const Exception& E)>;

/// Publishes the methods and properties of one object, its instance (the owner unless
/// set), under a module name. Registered in the process-wide registry from construction
/// (unless designed) until destruction. Executions run concurrently on the server's
/// worker threads; the module keeps no per-call state but its atomic execution counter.
class TQvAppServerCustomModule : public TComponent, public virtual IQvObjectEx {
public:
  /// AOwner must not be nullptr (EAssertionFailed).
  explicit TQvAppServerCustomModule(TComponent* AOwner);
  ~TQvAppServerCustomModule() override;
  void BeforeDestruction() override;

  [[nodiscard]] TComponent* GetInstance() const noexcept { return FModule; }
  void SetInstance(TComponent* AInstance) noexcept { FModule = AInstance; }
  [[nodiscard]] NativeUInt GetModuleHandle() const noexcept { return FModuleHandle; }
  void SetModuleHandle(NativeUInt AValue) noexcept { FModuleHandle = AValue; }
  [[nodiscard]] std::string GetModuleName() const;
  /// Stores the name and takes the invoker logger "<name>.Invoker".
  void SetModuleName(std::string_view AValue);
  [[nodiscard]] const IRef<IQvLogger>& GetInvokerLogger() const noexcept { return FInvokerLogger; }
  /// The server the calling request belongs to (CurrentAppServer).
  [[nodiscard]] TQvAppServer* AppServer() const;

  /// Whether AName is the module name, ASCII case ignored.
  [[nodiscard]] virtual bool IsModule(std::string_view AName) const;
  /// Counts one execution id and asks OnGetPermission (when set) with it.
  bool HasPermission(const std::string& AMethodName, TQvAppServerPermission& Permission);

  /// Runs one JSON or JSONP call; the caller owns the answered stream (nullptr when the
  /// call answered none) and gets its mime type in AResultMimeType.
  [[nodiscard]] TStream* ExecuteJSONMethod(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                           const std::string& AMethodName, TQvAppServerQueryParams* AQueryParams,
                                           TQvStringStream* APathParams, std::string& AResultMimeType);
  /// Runs one REST call; as ExecuteJSONMethod. A verb that maps to no REST operation
  /// raises EQvHTTPException 405 "REST calls do not support the specified HTTP VERB!".
  [[nodiscard]] TStream* ExecuteRESTMethod(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                           THTTP_VERB AVerb, const std::string& AMethodName,
                                           TQvAppServerQueryParams* AQueryParams, TQvStringStream* APathParams,
                                           std::string& AResultMimeType);

  /// Runs one SOAP call: the SOAP invoker reads ARequest (the envelope) and appends the
  /// answer to AResponseElm; access is checked as for JSON calls (entry reqSOAP).
  /// AVersion receives the SOAP version of the envelope read.
  void ExecuteSOAPMethod(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest, const std::string& AMethodName,
                         TStream* ARequest, TQvDOMElement* AResponseElm, TQvSOAPVersion& AVersion);

  /// Binds the session that the method's session header names (called after the
  /// invoker's Initialize). Raises EQvHTTPForbidden 403 when an authenticated method's
  /// header names no live session.
  void OnInvokerInitialized(TQvAppServer* ASender, TQvInvoker* AInvoker, const std::string& AMethodName);

  // IQvObjectEx: the module observes objects that registered its events.
  TObject* Implementor() override { return this; }
  void OnObjectDestroyed(TObject* AObject) override;
  void AddDestroyObserver(IQvObjectEx* AObserver) override;
  void RemoveDestroyObserver(IQvObjectEx* AObserver) override;

  TQvAppServerModuleCheckPermission OnGetPermission;
  TQvAppServerModuleEvent BeforeExecute;
  TQvAppServerModuleEvent AfterExecute;
  TQvAppServerModuleErrorEvent OnError;

  /// The last execution id handed out (0 before the first).
  [[nodiscard]] Int64 GetExecCount() const noexcept { return FExecCnt.load(); }

  // Events (uQvAppServerEvents). AddEvent registers the published method AMethodName of
  // AObject (a component or an IQvObjectEx, so that its destruction unregisters it) as
  // an in-process listener of AEventName and answers its id.
  int AddEvent(const std::string& AEventName, TObject* AObject, const std::string& AMethodName);
  void RemoveEvent(int AeventId);
  void RemoveEvents(TObject* AObject);
  /// Raises the event property AEventName of the instance with Args: its in-process
  /// listeners, then the sessions that subscribed to it among ASessionIds (ids separated
  /// by commas, "*" the sessions of the current session's domain, "**" every session).
  void TriggerEvent(const std::string& AEventName, std::span<const TValue> Args, const std::string& ASessionIds);
  [[nodiscard]] TQvEventList* GetEvents() const noexcept { return FEvents.get(); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
private:
  /// The execution road shared by the transports: counts the id, logs the scope, creates
  /// the invoker (REST or JSON), lets AInit initialize it (it may replace the method name
  /// the events see), checks access, invokes, and reports failures to OnError.
  TStream* Execute(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest, const std::string& AMethodName,
                   bool AREST, const std::function<void(TQvJSONInvoker*, std::string&)>& AInit,
                   std::string& AResultMimeType);
  /// The road itself, for any invoker: AInit initializes it, AInvoke invokes it.
  TStream* Run(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest, const std::string& AMethodName,
               TQvAppServerRequestEntry AEntry, TQvInvoker* AInvoker, const std::function<void(std::string&)>& AInit,
               const std::function<TStream*()>& AInvoke);
  void Unregister() noexcept;

  std::atomic<Int64> FExecCnt{0};
  TComponent* FModule;
  NativeUInt FModuleHandle = 0;
  std::string FModuleName;
  mutable TQvCriticalSection FNameLock;  // the name is read by request threads
  IRef<IQvLogger> FInvokerLogger;
  TQvCriticalSection FObserverLock;
  std::vector<IQvObjectEx*> FObservers;
  bool FRegistered = false;
  std::shared_ptr<TQvEventList> FEvents;
};

/// The module component a host drops on a data module or form: it publishes its owner and
/// offers three methods that subscribe the current session to the module's events (they
/// need a current session and a session manager on the server).
class TQvAppServerModule : public TQvAppServerCustomModule {
public:
  using TQvAppServerCustomModule::TQvAppServerCustomModule;

  void Advise(const std::string& eventName, bool queue, const std::string& eventFormat,
              const std::string& eventCallBack);
  void Unadvise(const std::string& eventName);
  [[nodiscard]] bool IsListeningFor(const std::string& eventName);
};

/// The registry of all live modules, reached through RegisteredModules. Every access
/// takes the list's lock; a module found is used after the lock is released, so modules
/// must outlive the calls that can reach them.
class TQvAppServerModules : public TComponent {
public:
  TQvAppServerModules();
  ~TQvAppServerModules() override;

  [[nodiscard]] int Count();
  /// The module at idx (registration order); nullptr outside the list.
  [[nodiscard]] TQvAppServerCustomModule* GetModule(int idx);
  void AddModule(TQvAppServerCustomModule* AModule);
  /// Removes the module; nothing when it is not listed.
  void RemoveModule(TQvAppServerCustomModule* AModule);
  /// Publishes AModule (which must outlive the registration) under AModuleName, or under
  /// its Name when AModuleName is empty, through a module the registry owns.
  TQvAppServerCustomModule* RegisterModule(TComponent* AModule, std::string_view AModuleName);
  /// The first module in registration order whose IsModule(AModuleName) holds, or nullptr.
  [[nodiscard]] TQvAppServerCustomModule* FindModule(std::string_view AModuleName);
  /// The same; on success AModuleName becomes the name as the module holds it.
  bool FindModule(std::string& AModuleName, TQvAppServerCustomModule*& AModule);
  /// The module names in registration order.
  [[nodiscard]] std::vector<std::string> ModuleNames();

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  IRef<IQvLogger> FLogger;
  TQvCriticalSection FLock;
  std::vector<TQvAppServerCustomModule*> FModuleList;
};

// ---------------------------------------------------------------------------
// The server component
// ---------------------------------------------------------------------------
using TQvAppServerOnException = std::function<void(const Exception& E, TQvHTTPServerResponse* AResponse)>;
using TQvAppServerOnCheckPermission =
    std::function<void(TQvAppServer* ASender, TQvAppServerRequestEntry ARequestEntry, PQvHTTPServerRequest ARequest,
                       TQvAppServerPermission& Permission)>;
using TQvAppServerOnGetDefaultCredentials =
    std::function<bool(TQvCustomHTTPServer* ASender, TQvAppServerRequestEntry ARequestEntry,
                       PQvHTTPServerRequest ARequest, std::string& UserName, std::string& Password)>;

/// The response object of the application server: a session cookie follows an
/// authentication-token cookie when the server sends session cookies.
class TQvAppServerResponse : public TQvHTTPServerResponse {
public:
  TQvAppServerResponse(TQvCustomHTTPServer* AServer, PQvHTTPServerRequest ARequest)
      : TQvHTTPServerResponse(AServer, ARequest) {
    FUnknownHeaders.reserve(8);  // the dispatcher's own headers fit without growing
  }
  void AddCookie(std::string_view AName, std::string_view AValue) override;
};

/// The application server component.
///
/// Linux forms of the defaults: WebServerRootDir is empty (no file serving until the
/// host names a folder); paths use "/". The version that GetVersion and the generated
/// documents name is the host's (QvSetAppVersion), by default the suite's own.
class TQvAppServer : public TQvCustomHTTPServer {
public:
  explicit TQvAppServer(TComponent* AOwner);
  ~TQvAppServer() override;

  void SetName(std::string_view NewName) override;
  void SetActive(bool AValue) override;
  void DoOnResponseRaw(TQvHTTPServerResponseThread* AResponseThread) override;

  /// The dispatcher: every request passes through it.
  void HTTPServerResponse(TQvCustomHTTPServer* Sender, PQvHTTPServerRequest Request, TQvHTTPServerResponse* Response);

  // Web-callable methods of the built-in module "AppServer".
  [[nodiscard]] std::string GetTargetNameSpace() const;
  [[nodiscard]] std::string GetModuleName() const;
  void SetModuleName(std::string_view AValue);
  [[nodiscard]] TQvFileVersionInfo GetVersion() const;
  [[nodiscard]] TQvAppServerLoadedModules GetLoadedModules() const;
  /// The API description of the module named AModuleName (exact), or of every module
  /// when it is empty (uQvAppServerRtti.h).
  [[nodiscard]] TQvAppServerRtti GetRtti(std::string_view AModuleName);

  /// Hands the configurator to the server's logger, its Request and Response loggers and
  /// the invoker logger of every registered module, in that order.
  void SetLoggerConfig(IQvLogConfigurator* AConfig);

  // Settings.
  void SetTargetNameSpace(std::string_view AValue);
  [[nodiscard]] const std::string& GetResourceDir() const noexcept { return FResourceDir; }
  /// Stored with a trailing "/" when the folder exists, else empty.
  void SetResourceDir(std::string_view AValue);
  [[nodiscard]] const std::string& GetWebServerRootDir() const noexcept { return FWebServerRootDir; }
  void SetWebServerRootDir(std::string_view AValue);
  [[nodiscard]] bool GetCacheGeneratedFiles() const noexcept { return FCacheGeneratedFiles; }
  void SetCacheGeneratedFiles(bool AValue);
  [[nodiscard]] const std::string& GetExtension() const noexcept { return FExtension; }
  void SetExtension(std::string_view AValue) { FExtension = AValue; }
  /// The address clients reach the service under when a proxy stands in front (scheme,
  /// host, port and any path before the service root); the WSDL's ports announce it.
  /// Empty: the request's Host header when a binding serves it, else the bindings.
  [[nodiscard]] std::string GetExternalURL() const;
  void SetExternalURL(std::string_view AValue);
  [[nodiscard]] TQvAppServerSessionManager* GetSessionManager() const noexcept { return FSessionManager; }
  void SetSessionManager(TQvAppServerSessionManager* AValue);
  [[nodiscard]] bool GetUseSessionCookies() const noexcept { return FUseSessionCookies; }
  void SetUseSessionCookies(bool AValue) noexcept { FUseSessionCookies = AValue; }
  /// Web origins (scheme, host and port) whose cross-origin requests are answered.
  [[nodiscard]] TStringList* AllowedOrigins() noexcept { return &FAllowedOrigins; }
  /// Event callback targets ("host:port") that sessions may subscribe with.
  [[nodiscard]] TStringList* AllowedEventCallbacks() noexcept { return &FAllowedEventCallbacks; }
  /// Long polls that may wait at once; 0 means the worker pool less 16.
  [[nodiscard]] int GetMaxWaitingPolls() const noexcept { return FMaxWaitingPolls; }
  void SetMaxWaitingPolls(int AValue) noexcept { FMaxWaitingPolls = AValue; }

  std::string AppTitle;
  std::string AppDescription;
  std::string TermsOfServiceUrl;
  std::string Contact;
  std::string License;
  std::string LicenseUrl;
  TQvAppServerOnException OnException;
  TQvAppServerOnCheckPermission OnCheckPermission;
  TQvAppServerOnGetDefaultCredentials OnGetDefaultCredentials;
  TQvHTTPServerOnResponse OnPrepareResponse;

  /// The access check of an entry: OnCheckPermission may change the permission; anything
  /// but permOK raises (401 as an authentication failure of the request's kind, 403, 402).
  virtual void DoCheckPermission(TQvAppServerRequestEntry ARequestEntry, TQvAppServerPermission APermission,
                                 PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse);
  /// Checks a user name and password against the stored password data (see
  /// uQvAppServerAccess); on success the calling request is authenticated for the user
  /// (authOther) with the stored role. Counts failures: raises EQvHTTPException 429
  /// "Too many authentication failures!" after too many.
  virtual bool Authenticate(const std::string& UserName, const std::string& Password, std::string& RoleName);

  /// The binding the service answers under (the first binding with "/"), set at activation.
  [[nodiscard]] const std::string& GetServiceBinding() const noexcept { return FServiceBinding; }
  /// The path every request must begin with ("/" or "/app/"), set at activation.
  [[nodiscard]] const std::string& GetServiceRootPath() const noexcept { return FServiceRootPath; }
  /// The folder of the host executable with "/".
  [[nodiscard]] const std::string& GetAppRootDir() const noexcept { return FAppRootDir; }
  [[nodiscard]] const std::string& GetVersionText() const noexcept { return FVersion; }
  [[nodiscard]] TQvAppServerCustomModule* GetAppServerModule() const noexcept { return FAppServerModule; }
  [[nodiscard]] TQvThreadSafeObject<std::map<std::string, std::string>>& MimeTypes() noexcept { return *FMimeTypes; }
  /// The MIME type of a file name: the table, then the system's list, else
  /// "application/octet-stream"; what was looked up stays in the table.
  [[nodiscard]] std::string GetFileMimeType(std::string_view AFileName);
  /// Adds the ZIP archive AFileName under AName (the server's own under GetName()); it
  /// stays across activations. Raises when it cannot be opened.
  void AddResourceArchive(std::string_view AName, std::string_view AFileName);
  /// Files beneath the web root, else the entry of the request's archive (includes).
  TStream* CreateFileStream(const std::string& APath, const std::string& AFileName) override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TQvAppServerDispatch;
  void HTTPServerJSONResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                              TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                              std::string_view AModulePath);
  void HTTPServerRESTResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                              TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                              std::string_view AModulePath);
  IRef<IQvAppServerSession> LookupSession(PQvHTTPServerRequest ARequest, TQvAppServerQueryParams* AQueryParams,
                                          TQvHTTPServerResponse* AResponse, std::string_view AProtocol);
  void WriteErrorDocument(const Exception& E, PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse,
                          std::string_view AProtocol, std::string_view AModulePath,
                          TQvAppServerQueryParams* AQueryParams);
  void HTTPServerJSONResponse_Event(TQvAppServerRequestEntry ARequestEntry, PQvHTTPServerRequest ARequest,
                                    TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                                    std::string_view ACallback);
  void HTTPServerSOAPResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                              TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                              std::string_view AModulePath);
  void HTTPServerHTMLResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                              TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse);
  void AddCORSHeaders(PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse);
  void LoadResources();
  void ClearResources();
  [[nodiscard]] TQvAppServerCustomModule* FindModuleFor(std::string& AModuleName);

  mutable std::mutex FSettingsLock;  // settings that requests read while the host may change them
  std::string FTargetNameSpace;
  std::string FResourceDir;
  std::string FWebServerRootDir;
  bool FCacheGeneratedFiles = false;
  std::string FExtension = ".asmx";
  std::string FExternalURL;
  TQvAppServerSessionManager* FSessionManager = nullptr;
  bool FUseSessionCookies = false;
  TStringList FAllowedOrigins;
  TStringList FAllowedEventCallbacks;
  int FMaxWaitingPolls = 0;
  std::atomic<int> FWaitingPolls{0};
  std::string FServiceBinding;
  std::string FServiceRootPath;
  std::string FAppRootDir;
  std::string FVersion;
  TQvAppServerCustomModule* FAppServerModule = nullptr;  // owned (a component of this server)
  std::unique_ptr<TQvThreadSafeObject<std::map<std::string, std::string>>> FMimeTypes;
  IRef<IQvLogger> FRequestLogger;
  IRef<IQvLogger> FResponseLogger;
  std::shared_ptr<detail::TQvAppServerFileState> FFileState;  // archives (uQvAppServerFiles)
};

// ---------------------------------------------------------------------------
// Unit routines and variables
// ---------------------------------------------------------------------------
/// The server of the calling thread's request; else the one live server when exactly one
/// exists; else nullptr.
[[nodiscard]] TQvAppServer* CurrentAppServer() noexcept;
/// Runs AProc for every live server under the list's lock (a server being destroyed waits).
void QvForEachAppServer(const std::function<void(TQvAppServer*)>& AProc);
/// The process-wide module registry, created on first call.
[[nodiscard]] TQvAppServerModules* RegisteredModules();
/// Registers AComponent under AModuleName (its Name when empty) in RegisteredModules.
TQvAppServerCustomModule* RegisterAppServerModule(TComponent* AComponent, std::string_view AModuleName);
/// The calling thread's session, or nullptr.
[[nodiscard]] TQvAppServerSession* Session() noexcept;
/// Makes ASession the calling thread's session; an unauthenticated request of the thread
/// takes the session's logon and role (authOther). Calls OnSetThreadSession.
void SetSession(TQvAppServerSession* ASession);
/// Clears the session, resource and resource path of the thread and the request and
/// response variables of the HTTP server.
void InitAppServerThreadVars() noexcept;
/// Appends a callback that the session manager runs for every new session.
void AddOnSessionCreated(TQvOnAppServerSessionCreated ACallback);
/// The session-created callbacks (the session manager walks them under the lock).
[[nodiscard]] TQvThreadSafeObject<std::vector<TQvOnAppServerSessionCreated>>& SessionCreatedCallbacks();
/// The host program's version ("1.2.3.4"), read by servers made afterwards; the default is
/// the suite's own version.
void QvSetAppVersion(std::string_view AVersion);
[[nodiscard]] std::string QvGetAppVersion();

/// Default session time-out in seconds (300).
extern std::atomic<int> SESSIONTIMEOUT;
/// Called by SetSession when set; set it before any server runs.
extern TQvOnSetThreadSession OnSetThreadSession;

// ---------------------------------------------------------------------------
// Session threads
// ---------------------------------------------------------------------------
/// A thread that runs with the session of the request that created it as its current
/// session. A descendant overrides Execute and calls TQvSessionThread::Execute first. It
/// starts once construction is complete: the creator calls AfterConstruction() after
/// `new` (TMetaClass::Create does so), as for every TThread; the thread keeps its session
/// alive until it is freed.
/// Created during a request, it stores the session values
/// "HTTP_REQUEST.Address.RemoteAddress" and "HTTP_REQUEST.FullURL".
class TQvSessionThread : public TThread {
public:
  TQvSessionThread();
  void BeforeDestruction() override;
  [[nodiscard]] const IRef<IQvAppServerSession>& GetSession() const noexcept { return FSession; }

protected:
  void Execute() override;

private:
  IRef<IQvAppServerSession> FSession;
};

}  // namespace qv

// The session classes complete what this unit declares.
#include "Components/ipc/appserver/uQvAppServerSession.h"
#include "Components/ipc/appserver/uQvAppServerSessionManager.h"
