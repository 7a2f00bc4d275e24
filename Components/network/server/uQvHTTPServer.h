// The HTTP server: the binding of the HTTP server API with its process-wide use count,
// the request record handlers receive, the worker pool with its listen thread, the
// response pipeline (authentication, handler, error pages, security headers, deflate,
// ranges, keep-alive, files), Basic and Digest checks, and server-side includes.
#pragma once

#include "Components/common/uQvLanguages.h"
#include "Components/common/uQvLogger.h"
#include "Components/common/uQvObjects.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvSync.h"
#include "Components/network/http/uQvHTTPBase.h"
#include "Components/network/server/uQvHTTPH.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SyncObjs.h"
#include "Platform/rtl/Threads.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvCustomHTTPServer;
class TQvHTTPServerResponse;
class TQvHTTPServerResponseThread;
class TQvHTTPServerListenThread;
class TQvAuthMonitor;

// ---------------------------------------------------------------------------
// Binding of the API
// ---------------------------------------------------------------------------
enum TQvHTTPServerVersion : std::uint8_t { HTTPServerV1, HTTPServerV2 };

/// Bytes a request buffer holds beyond the fixed request part (the OAuth redirect
/// server raises it).
extern Cardinal RequestBufferSize;
/// Application id of certificate bindings: {CCAFDD84-764F-4A5A-AA8B-2F1ACE4AE99F}.
extern const GUID SSLGUID;
/// The fixed request part the buffer arithmetic adds to RequestBufferSize.
constexpr Cardinal cHTTPRequestFixedSize = sizeof(THTTP_REQUEST_V2);
/// The library the API is bound from, by name.
extern const char* const cHttpApiLibrary;

/// Takes one use of the API: loads and initializes it on the first use and binds its
/// functions. Raises Exception for a system too old, EAssertionFailed for a missing
/// function, EQvHTTPException when the API's initialization fails.
void LoadHttpApi();
/// Gives one use back; the last one terminates the API and unloads it.
void UnloadHttpApi();
/// Binds one function of the loaded library (assertion failure when it is missing).
void GetHttpApiProc(void*& AProc, const char* AName);
/// Raises EQvHTTPException "System Error: <text>!" (CR LF and AText appended when given)
/// with the code as error code; nothing for 0.
void CheckResult(Cardinal AResult, std::string_view AText = {});
/// The API use count and whether it is initialized (for the owner of the process).
[[nodiscard]] int HttpApiUseCount() noexcept;
[[nodiscard]] bool HttpApiInitialized() noexcept;
/// The process-wide server version; changing it while the API is initialized raises
/// "You can not change the version when the Http API is initialized!".
[[nodiscard]] TQvHTTPServerVersion GetHttpServerVersion() noexcept;
void SetHttpServerVersion(TQvHTTPServerVersion AVersion);

/// The bound entry points (valid while the API is loaded).
struct TQvHttpApi {
  THttpInitialize Initialize = nullptr;
  THttpTerminate Terminate = nullptr;
  THttpCreateHttpHandle CreateHttpHandle = nullptr;
  THttpCreateServerSession CreateServerSession = nullptr;
  THttpCloseServerSession CloseServerSession = nullptr;
  THttpSetServerSessionProperty SetServerSessionProperty = nullptr;
  THttpCreateRequestQueue CreateRequestQueue = nullptr;
  THttpCloseRequestQueue CloseRequestQueue = nullptr;
  THttpCreateUrlGroup CreateUrlGroup = nullptr;
  THttpCloseUrlGroup CloseUrlGroup = nullptr;
  THttpAddUrlToUrlGroup AddUrlToUrlGroup = nullptr;
  THttpRemoveUrlFromUrlGroup RemoveUrlFromUrlGroup = nullptr;
  THttpSetUrlGroupProperty SetUrlGroupProperty = nullptr;
  THttpSetRequestQueueProperty SetRequestQueueProperty = nullptr;
  THttpQueryServiceConfiguration QueryServiceConfiguration = nullptr;
  THttpSetServiceConfiguration SetServiceConfiguration = nullptr;
  THttpDeleteServiceConfiguration DeleteServiceConfiguration = nullptr;
  THttpAddUrl AddUrl = nullptr;
  THttpRemoveUrl RemoveUrl = nullptr;
  THttpSendHttpResponse SendHttpResponse = nullptr;
  THttpSendResponseEntityBody SendResponseEntityBody = nullptr;
  THttpReceiveHttpRequest ReceiveHttpRequest = nullptr;
  THttpReceiveRequestEntityBody ReceiveRequestEntityBody = nullptr;
  THttpWaitForDemandStart WaitForDemandStart = nullptr;
  THttpWaitForDisconnect WaitForDisconnect = nullptr;
  THttpWaitForDisconnectEx WaitForDisconnectEx = nullptr;
  THttpCancelHttpRequest CancelHttpRequest = nullptr;
};
/// The entry points; all null while the API is not loaded.
[[nodiscard]] const TQvHttpApi& HttpApi() noexcept;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
/// The client connection is gone.
class EQvHTTPConnection : public EQvException {
public:
  using EQvException::EQvException;
  EQvHTTPConnection() = default;
};

/// Asks the client for credentials: answered with its status, a plain error page and a
/// Basic or Digest challenge.
class EQvHTTPAuthenticationFailure : public EQvHTTPException {
public:
  EQvHTTPAuthenticationFailure(TQvHTTPAuthentication AAuthenticationType, std::string AMsg, int AErrorCode)
      : EQvHTTPException(std::move(AMsg), AErrorCode), FAuthenticationType(AAuthenticationType) {}
  template <class... T>
  static EQvHTTPAuthenticationFailure CreateFmt(TQvHTTPAuthentication AAuthenticationType, std::string_view Msg,
                                                int AErrorCode, const T&... Args) {
    return EQvHTTPAuthenticationFailure(AAuthenticationType, Format(Msg, Args...), AErrorCode);
  }
  [[nodiscard]] TQvHTTPAuthentication AuthenticationType() const noexcept { return FAuthenticationType; }

protected:
  TQvHTTPAuthentication FAuthenticationType;
};

/// A log-off: answered like a failure, without a challenge.
class EQvHTTPLogoff : public EQvHTTPAuthenticationFailure {
public:
  using EQvHTTPAuthenticationFailure::EQvHTTPAuthenticationFailure;
};

// ---------------------------------------------------------------------------
// Request bodies and the request record
// ---------------------------------------------------------------------------
/// A received request body.
class IQvBodyContent : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0A0D76B2-EE1C-442B-A879-DC0CC1A608F5}");
  /// The request's whole Content-Type header text.
  [[nodiscard]] virtual std::string GetContentType() = 0;
  [[nodiscard]] virtual bool IsEmpty() = 0;
  [[nodiscard]] virtual Int64 GetSize() = 0;
  /// The body stream (it belongs to the body object), at 0 first when AResetPos.
  virtual TStream* AsStream(bool AResetPos) = 0;
  /// The body decoded with the stream's code page.
  [[nodiscard]] virtual std::string AsString() = 0;

protected:
  ~IQvBodyContent() = default;
};

/// The body object: holds the text stream (freed with it) and the content type.
class TQvBodyContent : public TQvObject, public virtual IQvBodyContent {
public:
  TQvBodyContent(TQvStringStream* AStream, std::string AContentType);
  [[nodiscard]] TQvStringStream* GetObject() const noexcept { return FObject.get(); }
  TObject* Implementor() override { return FObject.get(); }
  std::string GetContentType() override { return FContentType; }
  bool IsEmpty() override;
  Int64 GetSize() override;
  TStream* AsStream(bool AResetPos) override;
  std::string AsString() override;

protected:
  std::unique_ptr<TQvStringStream> FObject;
  std::string FContentType;
};

/// One parsed Accept-Language entry.
struct TQvHttpLanguage {
  std::string Language;
  std::string Sublanguage;
  Double Weight = 1.0;
  PQvLanguageIdent LanguageIdent = nullptr;
};
using TQvHTTPAcceptedLanguages = std::vector<PQvLanguageIdent>;

/// Failed attempts of a client address and user.
struct TQvHTTPAuthAttempt {
  Integer Cnt = 0;
  Cardinal LastAttempt = 0;
};

/// A method of the worker bound to it, so a handler calls it like a method of the
/// request record.
template <class R, class... A>
struct TQvWorkerMethod {
  TQvHTTPServerResponseThread* Self = nullptr;
  R (TQvHTTPServerResponseThread::*Method)(A...) = nullptr;
  R operator()(A... Args) const { return (Self->*Method)(std::forward<A>(Args)...); }
  explicit operator bool() const noexcept { return Self && Method; }
};
using TQvHTTPRequestGetBody = TQvWorkerMethod<bool, IRef<IQvBodyContent>&>;
using TQvHTTPRequestGetKnownHeaderValue = TQvWorkerMethod<std::string, THTTP_HEADER_ID>;
using TQvHTTPRequestGetUnknownHeaderValue = TQvWorkerMethod<std::string, std::string_view>;
using TQvHTTPRequestGetUnknownHeaderValueEx = TQvWorkerMethod<std::string, Word, std::string&>;
using TQvHTTPRequestWaitForEvents = TQvWorkerMethod<Cardinal, Integer, const std::vector<HANDLE>&>;

/// What a handler receives about the request it answers; lives for one request.
struct TQvHTTPServerRequest {
  PHTTP_REQUEST_V2 HTTP_REQUEST = nullptr;
  THTTP_VERB HttpVerb = HttpVerbUnknown;
  TQvURLData UrlData;
  bool Secure = false;
  std::string RemoteIp;
  TQvHTTPRequestGetBody GetBody;
  TQvHTTPRequestGetKnownHeaderValue GetKnownHeaderValue;
  TQvHTTPRequestGetUnknownHeaderValue GetUnknownHeaderValue;
  TQvHTTPRequestGetUnknownHeaderValueEx GetUnknownHeaderValueEx;
  TQvHTTPRequestWaitForEvents WaitForEvents;
  TQvHTTPAuthentication AuthenticationType = authNone;
  std::string LogonName;
  std::string RoleName = "Anonymous";
  TDateTime PasswordExp{};
  std::string AuthTokenName;
  std::string AuthTokenId;
  TDateTime AuthTokenExp{};
  TQvHTTPAuthAttempt AuthAttempt;
};
using PQvHTTPServerRequest = TQvHTTPServerRequest*;

/// The calling thread's request, nullptr outside a request.
[[nodiscard]] PQvHTTPServerRequest HTTPRequest() noexcept;
/// The calling thread's response object, nullptr outside the pipeline.
[[nodiscard]] TQvHTTPServerResponse* HTTPResponse() noexcept;
/// Clears both of the calling thread.
void InitThreadVars() noexcept;

// ---------------------------------------------------------------------------
// Response
// ---------------------------------------------------------------------------
enum TQvHTTPServerResponseType : std::uint8_t { rtText, rtMemory, rtStream, rtFile };

struct TQvHTTPHeaderPair {
  std::string Name;
  std::string Value;
};

/// What a handler fills to answer one request.
class TQvHTTPServerResponse : public TObject {
public:
  TQvHTTPServerResponse(TQvCustomHTTPServer* AServer, PQvHTTPServerRequest ARequest);
  ~TQvHTTPServerResponse() override;

  void SetResponseText(std::string_view AText);
  void SetResponseBuffer(void* ABuffer);
  void SetResponseBufSize(Cardinal ASize);
  /// The response frees the stream only when ReleaseContent is set afterwards.
  void SetResponseStream(TStream* AStream);
  void SetResponseFileName(std::string_view AFileName);
  void SetResponseType(TQvHTTPServerResponseType AType);
  /// Appends one header; repeated names give repeated headers.
  void AddUnknownHeader(std::string_view AName, std::string_view AValue);
  /// Sets "Set-Cookie" to name=value, replacing the header of the same cookie name.
  virtual void AddCookie(std::string_view AName, std::string_view AValue);

  [[nodiscard]] TQvCustomHTTPServer* Server() const noexcept { return FHTTPServer; }
  [[nodiscard]] PQvHTTPServerRequest Request() const noexcept { return FRequest; }
  [[nodiscard]] const std::vector<TQvHTTPHeaderPair>& UnknownHeaders() const noexcept { return FUnknownHeaders; }
  [[nodiscard]] Integer StatusCode() const noexcept { return FStatusCode; }
  void SetStatusCode(Integer V) noexcept { FStatusCode = V; }
  [[nodiscard]] const std::string& StatusDescription() const noexcept { return FStatusDescription; }
  void SetStatusDescription(std::string_view V) { FStatusDescription = V; }
  [[nodiscard]] const std::string& ContentType() const noexcept { return FContentType; }
  void SetContentType(std::string_view V) { FContentType = V; }
  [[nodiscard]] bool ReleaseContent() const noexcept { return FReleaseContent; }
  void SetReleaseContent(bool V) noexcept { FReleaseContent = V; }
  [[nodiscard]] TQvHTTPServerResponseType ResponseType() const noexcept { return FResponseType; }
  [[nodiscard]] const std::string& ContentEncoding() const noexcept { return FContentEncoding; }
  void SetContentEncoding(std::string_view V) { FContentEncoding = V; }
  [[nodiscard]] const std::string& ResponseText() const noexcept { return FResponseText; }
  [[nodiscard]] void* ResponseBuffer() const noexcept { return FResponseBuffer; }
  [[nodiscard]] Cardinal ResponseBufSize() const noexcept { return FResponseBufSize; }
  [[nodiscard]] TStream* ResponseStream() const noexcept { return FResponseStream; }
  [[nodiscard]] const std::string& ResponseFileName() const noexcept { return FResponseFileName; }
  [[nodiscard]] Cardinal MaxChunkSize() const noexcept { return FMaxChunkSize; }
  void SetMaxChunkSize(Cardinal V) noexcept { FMaxChunkSize = V ? V : 1; }
  [[nodiscard]] const std::string& WwwAuthenticate() const noexcept { return FWwwAuthenticate; }
  void SetWwwAuthenticate(std::string_view V) { FWwwAuthenticate = V; }
  [[nodiscard]] bool PartialContent() const noexcept { return FPartialContent; }
  void SetPartialContent(bool V) noexcept { FPartialContent = V; }

protected:
  friend class TQvCustomHTTPServer;
  /// Frees what the response holds, as ReleaseContent says (the file handle always).
  void ReleaseAll() noexcept;

  TQvCustomHTTPServer* FHTTPServer;
  PQvHTTPServerRequest FRequest;
  std::vector<TQvHTTPHeaderPair> FUnknownHeaders;
  Integer FStatusCode = 200;
  std::string FStatusDescription = "OK";
  std::string FContentType = "text/html";
  bool FReleaseContent = false;
  TQvHTTPServerResponseType FResponseType = rtText;
  std::string FContentEncoding;
  std::string FResponseText;
  void* FResponseBuffer = nullptr;
  Cardinal FResponseBufSize = 0;
  TStream* FResponseStream = nullptr;
  std::string FResponseFileName;
  std::uintptr_t FResponseFileHandle = 0;
  Cardinal FMaxChunkSize = 65535;
  std::string FWwwAuthenticate;
  bool FPartialContent = false;
};
using TQvHTTPServerResponseClass = std::function<TQvHTTPServerResponse*(TQvCustomHTTPServer*, PQvHTTPServerRequest)>;

// ---------------------------------------------------------------------------
// Threads
// ---------------------------------------------------------------------------
/// One worker of the pool; its public operations read the current request.
class TQvHTTPServerResponseThread : public TThread {
public:
  explicit TQvHTTPServerResponseThread(TQvCustomHTTPServer* AHTTPServer);
  ~TQvHTTPServerResponseThread() override;

  /// The known header's raw bytes, empty when absent.
  std::string GetHeaderValue(THTTP_HEADER_ID AHeader);
  /// The first unknown header of that name (case ignored), enclosing quotes removed.
  std::string GetHeaderValue(std::string_view AHeader);
  /// The unknown header at an index (quotes removed) and its name; both empty past the
  /// last.
  std::string GetUnknownHeaderValue(Word AHeaderIdx, std::string& AHeader);
  /// Reads the request body once per request; true when it holds at least one byte.
  bool GetBody(IRef<IQvBodyContent>& Body);
  /// Waits for one of AHandles, the server's deactivation (n) or the client's disconnect
  /// (n + 1); WAIT_TIMEOUT after ATimeOut ms; $FFFFFFFF when the wait cannot start.
  Cardinal WaitForEvents(Integer ATimeOut, const std::vector<HANDLE>& AHandles);
  /// The accepted languages, best first; US English when none is known.
  TQvHTTPAcceptedLanguages GetAcceptedLanguages();
  Cardinal SendHttpResponse(Cardinal AFlags, PHTTP_RESPONSE_V1 AResponse, Cardinal& BytesSent);
  Cardinal SendHttpResponseEntityBody(Cardinal AFlags, Word AChunkCount, PHTTP_DATA_CHUNK AChunks, Cardinal& BytesSent);

  /// Hands a received request to this idle worker (listen thread).
  void ProcessRequest(PHTTP_REQUEST_V2 ARequest, HANDLE AReqQueue);
  /// Marks the thread terminated and wakes it.
  void TerminateWorker();
  /// Forgets the body and clears the thread variables.
  void Cleanup();

  [[nodiscard]] TQvCustomHTTPServer* HTTPServer() const noexcept { return FHTTPServer; }
  [[nodiscard]] PHTTP_REQUEST_V2 Request() const noexcept { return FHTTP_REQUEST; }
  [[nodiscard]] HANDLE ReqQueue() const noexcept { return FReqQueue; }

protected:
  void Execute() override;

private:
  friend class TQvCustomHTTPServer;
  TQvCustomHTTPServer* FHTTPServer;
  HANDLE FReqQueue = 0;
  HANDLE FTerminateEvent = 0;
  // Posted once per hand-over (and on termination); wakes this worker alone.
  std::mutex FWakeLock;
  std::condition_variable FWakeCv;
  unsigned FWakeCount = 0;
  void Post();
  void AwaitPost();
  PHTTP_REQUEST_V2 FHTTP_REQUEST = nullptr;
  TOVERLAPPED FDisconnectOverlapped{};
  HANDLE FDisconnectEvent = 0;
  bool FDisconnectWaited = false;  // set by the worker, read at the next hand-over
  IRef<IQvBodyContent> FBody;
  bool FAnswered = false;
};

/// Receives requests and hands them to workers.
class TQvHTTPServerListenThread : public TThread {
public:
  explicit TQvHTTPServerListenThread(TQvCustomHTTPServer* AHTTPServer);

protected:
  void Execute() override;

private:
  TQvCustomHTTPServer* FHTTPServer;
  HANDLE FReqQueue;
};

/// Counts failed logins per client address and user, and forgets them after a while.
class TQvAuthMonitor : public TThread {
public:
  TQvAuthMonitor();
  ~TQvAuthMonitor() override;
  void TerminateMonitor();
  /// The entry's last failure (tick count) and count; 0 and 0 without an entry.
  Cardinal GetLastAuthAttempt(std::string_view ARemoteIPAddress, std::string_view AUserName, Integer& Cnt);
  /// Removes the entry on success (0); counts a failure and returns the new count.
  Integer ProcessAuthAttempt(std::string_view ARemoteIPAddress, std::string_view AUserName, bool AAuthenticated);
  /// Forgets entries idle longer than AIdleMs (the loop does it every period).
  void Expire(Cardinal AIdleMs);
  [[nodiscard]] std::size_t Count();

  static constexpr Integer cFailureLimit = 6;
  static constexpr Cardinal cIdleTime = 300000;
  static constexpr Cardinal cPeriod = 300000;
  /// Entries kept at most; the oldest go first (keys come from clients).
  static constexpr std::size_t cMaxEntries = 100000;

protected:
  void Execute() override;

private:
  TQvSimpleEvent FEvent;
  TQvCriticalSection FLock;
  std::map<std::string, TQvHTTPAuthAttempt> FAuthTries;  // key: lower-case "ip-user"
};

/// A new Digest nonce: 50 characters from a cryptographically strong source.
[[nodiscard]] std::string CreateNonce();

// ---------------------------------------------------------------------------
// The server
// ---------------------------------------------------------------------------
enum TQvHTTPServerSSLMode : std::uint8_t { ssmDefaultSSL, ssmCustomSSL };
using TQvHTTPServerSSLModes = TSet<TQvHTTPServerSSLMode>;

using TQvHTTPServerOnResponseRaw = std::function<void(TQvCustomHTTPServer* ASender, TQvHTTPServerResponseThread* AResponseThread)>;
using TQvHTTPServerOnResponse =
    std::function<void(TQvCustomHTTPServer* ASender, PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse)>;
using TQvHTTServerOnGetStoredPassword =
    std::function<bool(TQvCustomHTTPServer* ASender, TQvHTTPAuthentication AAuthType, const std::string& AUserName,
                       std::string& APasswordHash, std::string& ARoleName, std::string& ASalt, TDateTime& AExpiresOn)>;
using TQvHTTServerOnAuthenticate =
    std::function<void(TQvCustomHTTPServer* ASender, const std::string& AUserName, bool AAuthenticated)>;

/// The HTTP server component.
class TQvCustomHTTPServer : public TComponent {
public:
  explicit TQvCustomHTTPServer(TComponent* AOwner);
  ~TQvCustomHTTPServer() override;

  void SetName(std::string_view NewName) override;

  [[nodiscard]] bool GetActive() const noexcept { return FReqQueue != 0; }
  [[nodiscard]] bool Active() const noexcept { return GetActive(); }
  [[nodiscard]] TQvHTTPServerVersion GetServerVersion() const noexcept { return GetHttpServerVersion(); }
  void SetServerVersion(TQvHTTPServerVersion AValue) { SetHttpServerVersion(AValue); }
  [[nodiscard]] TStringList* Bindings() noexcept { return &FBindings; }
  void SetBindings(TStrings* AValue);
  [[nodiscard]] const TQvHTTPServerOnResponseRaw& OnResponseRaw() const noexcept { return FOnResponseRaw; }
  void SetOnResponseRaw(TQvHTTPServerOnResponseRaw AValue);
  [[nodiscard]] const TQvHTTPServerOnResponse& OnResponse() const noexcept { return FOnResponse; }
  void SetOnResponse(TQvHTTPServerOnResponse AValue);
  [[nodiscard]] const std::string& AuthenticationRealm() const noexcept { return FAuthenticationRealm; }
  void SetAuthenticationRealm(std::string_view V) { FAuthenticationRealm = V; }
  TQvHTTServerOnGetStoredPassword OnGetStoredPassword;
  TQvHTTServerOnAuthenticate OnAuthenticate;
  /// Content-Security-Policy lines; change them under CSPDirectivesLock while active.
  [[nodiscard]] TStringList* CSPDirectives() noexcept { return &FCSPDirectives; }
  [[nodiscard]] TQvCriticalSection& CSPDirectivesLock() noexcept { return FCSPDirectivesLock; }
  /// The folder includes must stay in; empty: the including file's folder.
  [[nodiscard]] const std::string& WebRoot() const noexcept { return FWebRoot; }
  void SetWebRoot(std::string_view V) { FWebRoot = V; }
  [[nodiscard]] TQvHTTPServerSSLModes SSLModes() const noexcept { return FSSLModes; }
  [[nodiscard]] TMultiReadExclusiveWriteSynchronizer& FileSystemLock() noexcept { return FFileSystemLock; }
  [[nodiscard]] TQvAuthMonitor* AuthMonitor() const noexcept { return FAuthMonitor; }
  [[nodiscard]] const IRef<IQvLogger>& Log() const noexcept { return FLogger; }
  [[nodiscard]] Integer MaxWorkerThreadCnt() const noexcept { return FMaxWorkerThreadCnt; }
  /// The pool size, 1 to 128; takes effect for workers created afterwards.
  void SetMaxWorkerThreadCnt(Integer V) noexcept { FMaxWorkerThreadCnt = std::clamp<Integer>(V, 1, 128); }
  [[nodiscard]] int WorkerCount();
  /// Sets the class of the response object created per request.
  void SetResponseClass(TQvHTTPServerResponseClass AClass) { FResponseClass = std::move(AClass); }

  /// Requests received from now on are released without an answer until the next
  /// activation.
  void StopAcceptingRequests() noexcept { FAcceptRequests = false; }

  /// Hands a received request to a worker or answers 503 (listen thread).
  void ProcessRequest(PHTTP_REQUEST_V2 ARequest, HANDLE AReqQueue);
  /// Checks Basic or Digest credentials of the request.
  void DoAuthenticate(TQvHTTPServerResponseThread* AResponseThread, std::string_view AAuthHeader,
                      PQvHTTPServerRequest ARequest);

  // The overridable operations, in this order.
  virtual void DoOnAuthenticate(const std::string& AUserName, bool AAuthenticated);
  /// The response pipeline for one request.
  virtual void DoOnResponse(TQvHTTPServerResponseThread* AResponseThread, const TQvHTTPServerOnResponse& AHandler);
  virtual void DoOnResponseRaw(TQvHTTPServerResponseThread* AResponseThread);
  /// true on an inactive server activates it, false on an active one deactivates it.
  virtual void SetActive(bool AValue);
  virtual std::string CalculatePasswordHash(const std::string& AUserName, const std::string& APassword,
                                            const std::string& ASalt);
  virtual bool GetStoredPassword(TQvCustomHTTPServer* ASender, TQvHTTPAuthentication AAuthType,
                                 const std::string& AUserName, std::string& APasswordHash, std::string& ARoleName,
                                 std::string& ASalt, TDateTime& AExpiresOn);
  /// A stream on APath + AFileName for reading (the caller owns it).
  virtual TStream* CreateFileStream(const std::string& APath, const std::string& AFileName);

  /// Expands server-side includes of the response's file into a new response stream.
  void ParseSSI(TQvHTTPServerResponse* AResponse);
  /// Carries out one directive (only "include" does anything).
  void ProcessSSI(const std::string& AFileName, const std::string& ADirective, TStrings* AAttributes,
                  void* AParser, TStream* AOutput);

  /// The numbered and the plain error page (texts HTML-escaped).
  [[nodiscard]] static std::string ErrorPage(int AStatus, std::string_view AMessage);
  [[nodiscard]] static std::string PlainErrorPage(std::string_view AText);

  /// Nonces issued in Digest challenges are accepted for this long (ms), this many kept.
  static constexpr Cardinal cNonceLifetime = 300000;
  static constexpr std::size_t cMaxNonces = 10000;
  /// Remembers a nonce given in a challenge.
  void IssueNonce(const std::string& ANonce);

protected:
  void Initialize();
  void Finalize();
  /// Whether the nonce was issued and has not expired; the nc must grow per nonce.
  bool CheckNonce(const std::string& ANonce, const std::string& ANc);

private:
  friend class TQvHTTPServerListenThread;
  friend class TQvHTTPServerResponseThread;
  void SendResponse(TQvHTTPServerResponseThread* AWorker, TQvHTTPServerResponse* AResponse, PQvHTTPServerRequest ARequest);
  /// The 401 page with the challenge the failure asks for (none for a log-off).
  void AnswerAuthFailure(TQvHTTPServerResponse* AResponse, const EQvHTTPAuthenticationFailure& E);

  Word FWindowsVersion;
  IRef<IQvLogger> FLogger;
  std::atomic<bool> FAcceptRequests{true};
  HANDLE FReqQueue = 0;
  std::atomic<HANDLE> FOpenedQueue{0};  // the listen thread's handle (version 2)
  HTTP_SERVER_SESSION_ID FServerSessionId = 0;
  HTTP_URL_GROUP_ID FHttpGroupID = 0;
  TStringList FBindings;
  TQvHTTPServerSSLModes FSSLModes;
  bool FListening = false;
  TQvHTTPServerListenThread* FListenThread = nullptr;
  TQvCriticalSection FCSPDirectivesLock;
  TStringList FCSPDirectives;
  TQvHTTPServerOnResponseRaw FOnResponseRaw;
  TQvHTTPServerOnResponse FOnResponse;
  TMultiReadExclusiveWriteSynchronizer FFileSystemLock;
  TQvCriticalSection FWorkerThreadLock;
  std::vector<TQvHTTPServerResponseThread*> FWorkerThreads;
  std::vector<TQvHTTPServerResponseThread*> FIdleWorkerThreads;
  // A request that finds the full pool busy waits a moment for a worker to come back
  // (one that has answered is still finishing its request). A wait that found none
  // marks the pool stalled: until a worker returns, requests are answered 503 at once.
  std::mutex FIdleWaitLock;
  std::condition_variable FIdleReturned;
  std::atomic<int> FIdleWaiters{0};
  std::atomic<bool> FPoolStalled{false};
  Integer FMaxWorkerThreadCnt = 128;
  TQvAuthMonitor* FAuthMonitor = nullptr;
  std::string FAuthenticationRealm = "Quorvik";
  TQvHTTPServerResponseClass FResponseClass;
  std::string FWebRoot;
  TQvCriticalSection FNonceLock;
  struct TNonce {
    UInt64 Issued = 0;
    UInt64 LastNc = 0;
  };
  std::map<std::string, TNonce> FNonces;
};

/// The server with its main properties published.
class TQvHTTPServer : public TQvCustomHTTPServer {
public:
  using TQvCustomHTTPServer::TQvCustomHTTPServer;
};

}  // namespace qv
