/*
 * Provides the WinHTTP calls on top of libcurl, run synchronously on the caller's thread. A
 * session owns the shared cookies, DNS cache and connections; a connect names a host and a request
 * holds one exchange, each keeping its parent alive by a reference count. Setters only fill
 * fields; Start turns them into a fresh curl transfer, and Pump drives it until the curl callbacks
 * have stored the headers or body bytes the call waits for. The order is open, connect, open
 * request, send, receive, then query and read.
 */
#include "Platform/httpclientapi/WinHttp.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/detail/HttpSyntax.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv {

namespace {

// Each thread has its own code, so a caller must ask on the thread where the call failed.
// Successful calls leave the old value in place, so it means something only after a failure.
thread_local DWORD GLastError = 0;

// Returns false so that a bool function can record its error and leave in one statement; functions
// that return a handle call it and then return null.
bool Fail(DWORD ACode) {
  GLastError = ACode;
  return false;
}

std::string Trim(std::string_view S) { return std::string(detail::HttpTrimLine(S)); }

struct TCurlGlobal {
  TCurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
};
// The function-local static makes the set-up run once even when several threads arrive together.
// WinHttpOpen calls this first, and the other handles descend from a session, so curl is ready
// before its first use.
void EnsureCurl() { static TCurlGlobal G; }

// Live handles, so that a stale or foreign handle is refused with ERROR_INVALID_HANDLE
// instead of being followed.
struct THandle;
std::mutex GHandlesLock;
// The set is allocated once and not deleted, so a handle destroyed while the program shuts down
// still finds it. Callers must hold GHandlesLock for as long as they use the reference.
std::unordered_set<const THandle*>& Handles() {
  static auto* S = new std::unordered_set<const THandle*>;
  return *S;
}

// Handles are counted: the caller's reference goes with WinHttpCloseHandle, a child
// holds its parent, and a call in progress holds its request.
struct THandle {
  explicit THandle(DWORD AType) : Type(AType) {
    std::lock_guard<std::mutex> L(GHandlesLock);
    Handles().insert(this);
  }
  virtual ~THandle() {
    std::lock_guard<std::mutex> L(GHandlesLock);
    Handles().erase(this);
  }
  DWORD Type;
  // Starts at 1 for the reference that the caller of an open function receives.
  std::atomic<int> Refs{1};
  // Set by the first close. The object can live on after that, held by a child or a running call,
  // but As then refuses the handle.
  std::atomic<bool> Closed{false};
  void AddRef() { Refs.fetch_add(1); }
  // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
  // The object may be gone on return, and callers must not touch it afterwards.
  void Release() {
    if (Refs.fetch_sub(1) == 1) delete this;
  }
};

struct TSession : THandle {
  TSession() : THandle(WINHTTP_HANDLE_TYPE_SESSION) {}
  // Runs only when no connect, and through it no request, holds the session, so no easy handle
  // uses Share any more; curl refuses to free a share that is in use.
  ~TSession() override {
    for (CURLM* M : FreeMultis) curl_multi_cleanup(M);
    if (Share) curl_share_cleanup(Share);
  }
  // Multi handles are kept for the next request: making one costs a socket pair.
  std::mutex MultiLock;
  // Idle multis only, with no easy handle attached; one in use belongs to its request. MultiLock
  // guards the list because requests on different threads can belong to one session.
  std::vector<CURLM*> FreeMultis;
  // Hands out the one returned last, or a new one when none is idle. The result is null if curl
  // cannot create it, which Start checks.
  CURLM* TakeMulti() {
    {
      std::lock_guard<std::mutex> L(MultiLock);
      if (!FreeMultis.empty()) {
        CURLM* M = FreeMultis.back();
        FreeMultis.pop_back();
        return M;
      }
    }
    return curl_multi_init();
  }
  void GiveMulti(CURLM* M) {
    std::lock_guard<std::mutex> L(MultiLock);
    // At most 16 are kept: one that comes back while 16 sit idle is destroyed.
    if (FreeMultis.size() < 16) FreeMultis.push_back(M);
    else curl_multi_cleanup(M);
  }
  std::string UserAgent;
  DWORD AccessType = 0;
  std::string Proxy, Bypass;
  CURLSH* Share = nullptr;
  // One mutex for each kind of shared data, indexed by curl's own number for it.
  std::mutex ShareLocks[CURL_LOCK_DATA_LAST];
  // In milliseconds. WinHttpOpenRequest copies them, so a change here reaches only requests opened
  // later.
  DWORD ConnectTimeout = 60000, SendTimeout = 30000, ReceiveTimeout = 30000;
  // A bit mask; 0 leaves the choice to curl. Unlike the time-outs it is read at each Start, so a
  // change also reaches requests already open.
  DWORD SecureProtocols = 0;
};

struct TConnect : THandle {
  TConnect() : THandle(WINHTTP_HANDLE_TYPE_CONNECT) {}
  // Gives back the reference taken in WinHttpConnect. If the caller has closed the session
  // already, this may be what deletes it.
  ~TConnect() override {
    if (Session) Session->Release();
  }
  TSession* Session = nullptr;
  // Stored without the brackets of an IPv6 literal; CurrentUrl puts them back.
  std::string Host;
  // 0 means the default port of the scheme.
  INTERNET_PORT Port = 0;
};

// Credentials count as set when either text is non-empty; a scheme alone turns nothing on.
struct TCreds {
  DWORD Scheme = 0;
  std::string User, Password;
};

struct TRequest : THandle {
  TRequest() : THandle(WINHTTP_HANDLE_TYPE_REQUEST) {}
  // Stop comes first so that the multi goes back with no transfer attached. Connect is released
  // last because the session is reached through it.
  ~TRequest() override {
    Stop();
    if (Multi) {
      if (Connect && !Woken.load())
        Connect->Session->GiveMulti(Multi);
      else
        curl_multi_cleanup(Multi);  // a woken multi may hold a pending wake-up
    }
    if (Connect) Connect->Release();
  }
  TConnect* Connect = nullptr;
  std::string Verb, Object, Version, Referrer;
  std::vector<std::string> Accept;
  DWORD Flags = 0;
  // Kept across transfers, so a followed redirect sends them again, apart from an Authorization
  // header, which is dropped on the way to another origin.
  std::vector<std::pair<std::string, std::string>> Headers;
  // options
  DWORD ConnectTimeout = 60000, SendTimeout = 30000, ReceiveTimeout = 30000;
  DWORD SecurityFlags = 0, RedirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  DWORD Disabled = 0, MaxRedirects = 10;
  // curl gets the certificate bytes by pointer, without a copy, so both certificate texts must
  // stay unchanged while a transfer is being driven.
  std::string CertPem, CertP12, CAFile;
  TCreds ServerCreds, ProxyCreds;
  bool ServerAnyScheme = false;  // answer a challenge with the strongest scheme offered
  DWORD AutoLogonPolicy = 0, EnabledFeatures = 0;
  // the exchange
  std::string Body;
  // The URL being asked now. It is built from host and object and moves on with each redirect
  // followed, so WINHTTP_OPTION_URL reports where the exchange ended.
  std::string Url;
  // Null while no transfer is set up: before the first send and after Stop.
  CURL* Easy = nullptr;
  // Stays with the request from its first Start until the destructor, through all redirects.
  CURLM* Multi = nullptr;
  // curl reads this list without copying it, so it may be freed only after Easy.
  curl_slist* HeaderList = nullptr;
  // HeadersComplete means that the headers of the answer meant for the caller are in. Done means
  // that the transfer has ended, well or badly, and Result says which.
  bool Running = false, Done = false, HeadersComplete = false;
  CURLcode Result = CURLE_OK;
  long Status = 0;
  std::string StatusText, HttpVersion;
  std::vector<std::string> ResponseHeaders;  // "Name: value"
  std::string Data;                          // body bytes not yet read
  // Set when WriteCallback has refused a chunk; Pump resumes the transfer on its next round.
  bool Paused = false;
  int Challenges = 0;  // 401/407 answers seen in this transfer
  bool Sent = false;   // the request is out; waiting for the answer
  // UpNow is the upload count seen last, which lets ProgressCallback tell real progress from a
  // mere tick.
  curl_off_t UpNow = 0, PreTransfer = 0;
  // Set by WinHttpCloseHandle, possibly on another thread, and noticed by ProgressCallback and
  // Pump.
  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Woken{false};
  // The number of calls now running on this request; a close wakes the multi only when it is above
  // zero.
  std::atomic<int> Busy{0};
  // The last moment bytes moved or the transfer changed stage. The send and receive time-outs
  // count from here, so they limit silence and not the total time.
  std::chrono::steady_clock::time_point LastActivity;
  bool TimedOut = false;

  // The easy handle leaves the multi before it is destroyed, and the header list goes after it.
  // Both pointers are nulled, so a second call does nothing more. Done, Result and the stored
  // response are left as they are.
  void Stop() {
    if (Easy) {
      if (Multi) curl_multi_remove_handle(Multi, Easy);
      curl_easy_cleanup(Easy);
      Easy = nullptr;
    }
    if (HeaderList) {
      curl_slist_free_all(HeaderList);
      HeaderList = nullptr;
    }
    Running = false;
  }
};

// Compares the address with the known handles and never reads through it, so a freed or made-up
// value can be tested. Null is not live.
bool Live(const void* H) {
  std::lock_guard<std::mutex> L(GHandlesLock);
  return H && Handles().count(static_cast<const THandle*>(H)) > 0;
}

// Gives the object behind a handle, or null when it is unknown, closed or of another kind; callers
// report all three as ERROR_INVALID_HANDLE. The cast from the untyped handle relies on THandle
// being the only base of each handle type, so that both have the same address; another base placed
// before it would break this.
template <class T>
T* As(HINTERNET H) {
  if (!Live(H)) return nullptr;
  auto* B = static_cast<THandle*>(H);
  if (B->Closed.load()) return nullptr;
  return dynamic_cast<T*>(B);
}

// Holds a request for the length of a call so a close from another thread only cancels.
struct TBusy {
  TRequest* R;
  explicit TBusy(TRequest* AR) : R(AR) {
    R->AddRef();
    R->Busy.fetch_add(1);
  }
  ~TBusy() {
    // Must come before Release, which may delete the request that Busy is part of.
    R->Busy.fetch_sub(1);
    R->Release();
  }
};

// Cancel and time-out are asked first, because they can end a transfer with various curl codes and
// the caller should see the cause. A failed certificate check comes out as an unknown issuer,
// which Pump then refines.
DWORD MapCurl(CURLcode C, const TRequest& R) {
  if (R.Cancelled.load()) return ERROR_WINHTTP_OPERATION_CANCELLED;
  if (R.TimedOut) return ERROR_WINHTTP_TIMEOUT;
  switch (C) {
    case CURLE_OK: return 0;
    case CURLE_UNSUPPORTED_PROTOCOL: return ERROR_WINHTTP_UNRECOGNIZED_SCHEME;
    case CURLE_URL_MALFORMAT: return ERROR_WINHTTP_INVALID_URL;
    case CURLE_COULDNT_RESOLVE_HOST: case CURLE_COULDNT_RESOLVE_PROXY: return ERROR_WINHTTP_NAME_NOT_RESOLVED;
    case CURLE_COULDNT_CONNECT: return ERROR_WINHTTP_CANNOT_CONNECT;
    case CURLE_OPERATION_TIMEDOUT: return ERROR_WINHTTP_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK: return ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_WEIRD_SERVER_REPLY: return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    case CURLE_GOT_NOTHING: case CURLE_SEND_ERROR: case CURLE_RECV_ERROR: case CURLE_PARTIAL_FILE:
      return ERROR_WINHTTP_CONNECTION_ERROR;
    case CURLE_PEER_FAILED_VERIFICATION: return ERROR_WINHTTP_SECURE_INVALID_CA;
    case CURLE_SSL_CONNECT_ERROR: return ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
    case CURLE_SSL_CERTPROBLEM: return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
    case CURLE_TOO_MANY_REDIRECTS: return ERROR_WINHTTP_REDIRECT_FAILED;
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

// A certificate verdict refined by the security flags: the flags relax only what they name.
int VerifyCallback(int APreOk, X509_STORE_CTX* ACtx) {
  if (APreOk) return 1;
  SSL* Ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(ACtx, SSL_get_ex_data_X509_STORE_CTX_idx()));
  SSL_CTX* Ctx = Ssl ? SSL_get_SSL_CTX(Ssl) : nullptr;
  // SslCtxCallback stored the flags as a number in pointer form, so nothing is dereferenced here.
  // Without a context they count as 0 and nothing is relaxed.
  const auto Flags = Ctx ? static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(SSL_CTX_get_app_data(Ctx))) : 0;
  const int Err = X509_STORE_CTX_get_error(ACtx);
  const bool DateErr = Err == X509_V_ERR_CERT_HAS_EXPIRED || Err == X509_V_ERR_CERT_NOT_YET_VALID;
  const bool CaErr = Err == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT || Err == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN ||
                     Err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || Err == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
                     Err == X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE || Err == X509_V_ERR_CERT_UNTRUSTED;
  // Each error is weighed on its own. With only the date flag set an expired certificate passes,
  // but if its issuer is unknown too, that error is still refused. Clearing the stored error keeps
  // a forgiven fault out of the final verdict.
  if ((DateErr && (Flags & SECURITY_FLAG_IGNORE_CERT_DATE_INVALID)) ||
      (CaErr && (Flags & SECURITY_FLAG_IGNORE_UNKNOWN_CA)) ||
      (Err == X509_V_ERR_INVALID_PURPOSE && (Flags & SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE))) {
    X509_STORE_CTX_set_error(ACtx, X509_V_OK);
    return 1;
  }
  return 0;
}

// curl calls this when it sets up the context for a TLS connection, after its own settings, so the
// verify callback given here is the one in force. AUser is the request's security flags and not an
// address.
CURLcode SslCtxCallback(CURL*, void* ASslCtx, void* AUser) {
  auto* Ctx = static_cast<SSL_CTX*>(ASslCtx);
  SSL_CTX_set_app_data(Ctx, AUser);
  SSL_CTX_set_verify(Ctx, SSL_VERIFY_PEER, VerifyCallback);
  return CURLE_OK;
}

// Stores body bytes for the reader. With more than 262144 bytes buffered a chunk is refused as a
// whole; curl keeps it and delivers it again after the pause, so nothing of it may be stored
// before that return. The test comes before the append, so the buffer can pass the limit by one
// chunk.
size_t WriteCallback(char* P, size_t Size, size_t N, void* U) {
  auto* R = static_cast<TRequest*>(U);
  if (R->Data.size() > (1u << 18)) {  // hold the transfer until the reader catches up
    R->Paused = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  R->Data.append(P, Size * N);
  R->LastActivity = std::chrono::steady_clock::now();
  return Size * N;
}

// curl hands over one header line per call. A status line starts the response afresh, an empty
// line ends its headers, and the rest are collected. Returning anything but the full size would
// make curl abort the transfer.
size_t HeaderCallback(char* P, size_t Size, size_t N, void* U) {
  auto* R = static_cast<TRequest*>(U);
  std::string_view L(P, Size * N);
  R->LastActivity = std::chrono::steady_clock::now();
  if (L.starts_with("HTTP/")) {  // a new response (an interim one, a redirect, the final)
    R->ResponseHeaders.clear();
    R->HeadersComplete = false;
    R->Data.clear();  // the body of a challenge the engine answers itself is not the response's
    // In "HTTP/1.1 404 Not Found" the first space is at 8, so the code is read from 9 to 11 and
    // the text from 13 on. A line that ends after the code leaves the text empty.
    const std::size_t Sp1 = L.find(' ');
    R->HttpVersion = std::string(L.substr(0, Sp1));
    // Gives the version the same major.minor form as the others.
    if (R->HttpVersion == "HTTP/2") R->HttpVersion = "HTTP/2.0";
    if (Sp1 != std::string_view::npos) {
      R->Status = std::atol(std::string(L.substr(Sp1 + 1, 3)).c_str());
      R->StatusText = L.size() > Sp1 + 5 ? Trim(L.substr(Sp1 + 5)) : std::string();
    }
  } else if (L == "\r\n" || L == "\n") {
    // The first challenge for which credentials are set is answered by the engine in the
    // same transfer: its headers are not the response yet.
    const bool Answered = (R->Status == 401 && (!R->ServerCreds.User.empty() || !R->ServerCreds.Password.empty())) ||
                          (R->Status == 407 && (!R->ProxyCreds.User.empty() || !R->ProxyCreds.Password.empty()));
    // Answered only says that credentials are set, not that they are right, so the count decides:
    // the first 401 is held back, and a second one means they were refused and is the caller's
    // answer.
    if (R->Status == 401 || R->Status == 407) ++R->Challenges;
    // An interim answer such as 100 does not complete the headers, since the final response is
    // still to come.
    if (R->Status >= 200 && !(Answered && R->Challenges == 1)) R->HeadersComplete = true;
  } else {
    const std::string T = Trim(L);
    if (!T.empty()) R->ResponseHeaders.push_back(T);
  }
  return Size * N;
}

// curl also calls this while no bytes move, so a cancel is noticed inside a running transfer; a
// nonzero return ends it with CURLE_ABORTED_BY_CALLBACK.
int ProgressCallback(void* U, curl_off_t, curl_off_t, curl_off_t AUpTotal, curl_off_t AUpNow) {
  auto* R = static_cast<TRequest*>(U);
  if (R->Cancelled.load()) return 1;
  if (AUpNow != R->UpNow) {  // bytes of the body went out
    R->UpNow = AUpNow;
    R->LastActivity = std::chrono::steady_clock::now();
  }
  // Once the body is out, the wait for the answer runs on the receive time-out.
  if (!R->Sent && AUpNow >= AUpTotal && curl_easy_getinfo(R->Easy, CURLINFO_PRETRANSFER_TIME_T, &R->PreTransfer) == CURLE_OK &&
      R->PreTransfer > 0) {
    // For a GET both upload counts are 0 from the start, so the body test alone would hold while
    // still connecting. The pre-transfer time rises above 0 only when the connection, TLS
    // included, is ready.
    R->Sent = true;
    R->LastActivity = std::chrono::steady_clock::now();
  }
  return 0;
}

// Takes only the mutex of the data kind asked for. Shared and exclusive access are treated alike,
// as the unlock call does not say which one it ends.
void LockShare(CURL*, curl_lock_data D, curl_lock_access, void* U) { static_cast<TSession*>(U)->ShareLocks[D].lock(); }
void UnlockShare(CURL*, curl_lock_data D, void* U) { static_cast<TSession*>(U)->ShareLocks[D].unlock(); }

std::string CurrentUrl(const TRequest& R) {
  const bool Secure = (R.Flags & WINHTTP_FLAG_SECURE) != 0;
  std::string Host = R.Connect->Host;
  // A colon marks an IPv6 literal, which needs brackets in a URL so that its colons are not read
  // as the start of a port.
  if (Host.find(':') != std::string::npos && Host.front() != '[') Host = "[" + Host + "]";
  std::string U = (Secure ? "https://" : "http://") + Host;
  // With the secure flag port 443 adds nothing and 8443 adds ":8443". Port 80 is written out
  // there, as it is the default only without the flag.
  if (R.Connect->Port != 0 && R.Connect->Port != (Secure ? 443 : 80)) U += ":" + std::to_string(R.Connect->Port);
  std::string Obj = R.Object.empty() ? "/" : R.Object;
  // An object given as "a/b" becomes "/a/b"; otherwise it would run into the host name.
  if (Obj.front() != '/') Obj = "/" + Obj;
  return U + Obj;
}

// Used when one scheme was chosen; with ServerAnyScheme set the server's credentials do not come
// through here.
long CurlAuth(DWORD Scheme) {
  switch (Scheme) {
    case WINHTTP_AUTH_SCHEME_BASIC: return CURLAUTH_BASIC;
    case WINHTTP_AUTH_SCHEME_DIGEST: return CURLAUTH_DIGEST;
    case WINHTTP_AUTH_SCHEME_NTLM: return CURLAUTH_NTLM;
    case WINHTTP_AUTH_SCHEME_NEGOTIATE: return CURLAUTH_NEGOTIATE;
    default: return CURLAUTH_BASIC;
  }
}

// The options of one transfer, set through one checked call: the first option the engine
// refuses is kept, so the request fails with it instead of going out without it.
class TEasyOptions {
public:
  explicit TEasyOptions(CURL* AEasy) noexcept : FEasy(AEasy) {}
  template <class V>
  void Set(CURLoption AOption, V AValue) noexcept {
    // After one refusal the later options are skipped, so callers can set them in a row and ask
    // FirstError once at the end.
    if (FFirstError == CURLE_OK) FFirstError = curl_easy_setopt(FEasy, AOption, AValue);
  }
  /// Appends a header line to AList; a line that cannot be added counts as a refusal.
  void AppendHeader(curl_slist*& AList, const std::string& ALine) noexcept {
    if (FFirstError != CURLE_OK) return;
    // curl_slist_append returns null on failure and leaves the old list intact. AList is therefore
    // assigned only on success, and Stop can still free what was built.
    if (curl_slist* L = curl_slist_append(AList, ALine.c_str()))
      AList = L;
    else
      FFirstError = CURLE_OUT_OF_MEMORY;
  }
  [[nodiscard]] CURLcode FirstError() const noexcept { return FFirstError; }

private:
  CURL* FEasy;
  CURLcode FFirstError = CURLE_OK;
};

// A refused option as the caller sees it: a value the engine does not take (a text over
// its length limit) is a bad parameter, an option it was built without an invalid one.
DWORD OptionError(CURLcode C) {
  switch (C) {
    case CURLE_OUT_OF_MEMORY: return ERROR_NOT_ENOUGH_MEMORY;
    case CURLE_BAD_FUNCTION_ARGUMENT: return ERROR_INVALID_PARAMETER;
    case CURLE_UNKNOWN_OPTION: case CURLE_NOT_BUILT_IN: return ERROR_WINHTTP_INVALID_OPTION;
    default: return ERROR_WINHTTP_INTERNAL_ERROR;
  }
}

// URL, protocols, the callbacks that feed the request, time-out, user agent and version.
void SetTransfer(TEasyOptions& O, TRequest& R, const TSession& S) {
  // curl copies the text of string options, so Url may change afterwards. The callbacks get the
  // address of the request itself, which must outlive the easy handle.
  O.Set(CURLOPT_URL, R.Url.c_str());
  O.Set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Keeps curl from using signals for its time-outs, which does not go together with several
  // threads.
  O.Set(CURLOPT_NOSIGNAL, 1L);
  O.Set(CURLOPT_FOLLOWLOCATION, 0L);  // our own loop follows
  // Otherwise the headers of a proxy's answer to CONNECT would reach HeaderCallback and be taken
  // for a response.
  O.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  O.Set(CURLOPT_WRITEFUNCTION, WriteCallback);
  O.Set(CURLOPT_WRITEDATA, &R);
  O.Set(CURLOPT_HEADERFUNCTION, HeaderCallback);
  O.Set(CURLOPT_HEADERDATA, &R);
  O.Set(CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  O.Set(CURLOPT_XFERINFODATA, &R);
  // curl calls the progress function only when this is off, and cancelling and the switch to the
  // receive time-out depend on it.
  O.Set(CURLOPT_NOPROGRESS, 0L);
  O.Set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(R.ConnectTimeout));
  if (!S.UserAgent.empty()) O.Set(CURLOPT_USERAGENT, S.UserAgent.c_str());
  // Any version text other than "HTTP/1.0" asks for 1.1, so HTTP/2 is not negotiated.
  O.Set(CURLOPT_HTTP_VERSION,
        static_cast<long>(R.Version == "HTTP/1.0" ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1));
}

// For an access type not named here no proxy option is set, which leaves curl to the proxy
// environment variables.
void SetProxyAndCookies(TEasyOptions& O, const TRequest& R, const TSession& S) {
  if (S.AccessType == WINHTTP_ACCESS_TYPE_NO_PROXY) {
    O.Set(CURLOPT_PROXY, "");
  } else if (S.AccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
    O.Set(CURLOPT_PROXY, S.Proxy.c_str());
    if (!S.Bypass.empty()) O.Set(CURLOPT_NOPROXY, S.Bypass.c_str());
  }
  // A request with cookies disabled goes without the share altogether, so it does not use the
  // session's DNS cache and connections either.
  if (S.Share && !(R.Disabled & WINHTTP_DISABLE_COOKIES)) {
    O.Set(CURLOPT_SHARE, S.Share);
    O.Set(CURLOPT_COOKIEFILE, "");
  }
}

void SetVerbAndBody(TEasyOptions& O, const TRequest& R) {
  const bool Head = R.Verb == "HEAD";
  if (Head) O.Set(CURLOPT_NOBODY, 1L);
  // POST, PUT and PATCH announce a length even when it is 0, while a DELETE without a body
  // announces none. The size is set explicitly because the body may contain zero bytes. curl keeps
  // only the pointer, so Body must not change while the transfer is driven.
  if (!R.Body.empty() || R.Verb == "POST" || R.Verb == "PUT" || R.Verb == "PATCH") {
    O.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(R.Body.size()));
    O.Set(CURLOPT_POSTFIELDS, R.Body.data());
  }
  // Replaces only the verb word. A POST with a body needs no override, because setting POSTFIELDS
  // already makes it one. HEAD relies on NOBODY, which also tells curl not to wait for a body.
  if (!Head && R.Verb != "GET" && !(R.Verb == "POST" && !R.Body.empty()))
    O.Set(CURLOPT_CUSTOMREQUEST, R.Verb.c_str());
  else if (R.Verb == "GET")
    O.Set(CURLOPT_HTTPGET, 1L);
}

// Ours, with curl's defaults for Accept and Expect replaced.
void SetHeaders(TEasyOptions& O, TRequest& R) {
  // A header set by the caller wins over the one that would be added below; names are compared
  // without regard to case.
  bool HasAccept = false, HasExpect = false;
  for (const auto& [N, V] : R.Headers) {
    HasAccept |= AsciiSameText(N, "Accept");
    HasExpect |= AsciiSameText(N, "Expect");
    O.AppendHeader(R.HeaderList, N + ": " + V);
  }
  if (!HasAccept) {
    std::string A;
    // The types "text/html" and "text/plain" give "text/html, text/plain". With no types and no
    // header from the caller, curl's own Accept stays.
    for (const std::string& T : R.Accept) A += (A.empty() ? "" : ", ") + T;
    if (!A.empty()) O.AppendHeader(R.HeaderList, "Accept: " + A);
  }
  // A name with nothing after the colon tells curl to leave that header out, so it does not
  // announce "Expect: 100-continue" and hold back a larger body while waiting for the go-ahead.
  if (!HasExpect) O.AppendHeader(R.HeaderList, "Expect:");
  if (!R.Referrer.empty()) O.Set(CURLOPT_REFERER, R.Referrer.c_str());
  O.Set(CURLOPT_HTTPHEADER, R.HeaderList);
}

void SetCredentials(TEasyOptions& O, const TRequest& R) {
  if (!R.ServerCreds.User.empty() || !R.ServerCreds.Password.empty()) {
    // CURLAUTH_ANY sends nothing before the challenge and then picks the strongest scheme.
    O.Set(CURLOPT_HTTPAUTH, R.ServerAnyScheme ? CURLAUTH_ANY : CurlAuth(R.ServerCreds.Scheme));
    // User and password are set separately, so a colon in the user name is not taken for the
    // separator between them.
    O.Set(CURLOPT_USERNAME, R.ServerCreds.User.c_str());
    O.Set(CURLOPT_PASSWORD, R.ServerCreds.Password.c_str());
  }
  if (!R.ProxyCreds.User.empty() || !R.ProxyCreds.Password.empty()) {
    O.Set(CURLOPT_PROXYAUTH, CurlAuth(R.ProxyCreds.Scheme));
    O.Set(CURLOPT_PROXYUSERNAME, R.ProxyCreds.User.c_str());
    O.Set(CURLOPT_PROXYPASSWORD, R.ProxyCreds.Password.c_str());
  }
}

// Verification on; the flags relax only what they name.
void SetTls(TEasyOptions& O, const TRequest& R, const TSession& S) {
  O.Set(CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host. curl makes this check itself, outside
  // VerifyCallback, so its flag has to be applied here.
  O.Set(CURLOPT_SSL_VERIFYHOST, (R.SecurityFlags & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
  O.Set(CURLOPT_SSL_CTX_FUNCTION, SslCtxCallback);
  O.Set(CURLOPT_SSL_CTX_DATA, reinterpret_cast<void*>(static_cast<std::uintptr_t>(R.SecurityFlags)));
  // A CA file set on the request takes the place of both environment variables.
  if (!R.CAFile.empty()) {
    O.Set(CURLOPT_CAINFO, R.CAFile.c_str());
  } else {
    // The system store is OpenSSL's: its SSL_CERT_FILE / SSL_CERT_DIR name another one.
    if (const char* F = std::getenv("SSL_CERT_FILE"); F && *F) O.Set(CURLOPT_CAINFO, F);
    if (const char* D = std::getenv("SSL_CERT_DIR"); D && *D) O.Set(CURLOPT_CAPATH, D);
  }
  if (const DWORD P = S.SecureProtocols) {
    // The lowest protocol enabled is the floor; SSL 2 and 3 are not offered at all.
    long Min = CURL_SSLVERSION_TLSv1_2;
    // With TLS 1.1 and 1.2 enabled the floor is 1.1, and asking for SSL 3 gives TLS 1.0. No
    // ceiling is set, so newer versions can still be negotiated.
    if (P & (WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 | WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1))
      Min = CURL_SSLVERSION_TLSv1_0;
    else if (P & WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1)
      Min = CURL_SSLVERSION_TLSv1_1;
    O.Set(CURLOPT_SSLVERSION, Min);
  }
  // The engine copies the blob's description; the bytes stay in the request.
  if (!R.CertPem.empty()) {
    // One PEM text serves as certificate and as key, so it must contain both. It is taken first
    // when a PKCS#12 container is set as well.
    curl_blob B{const_cast<char*>(R.CertPem.data()), R.CertPem.size(), CURL_BLOB_NOCOPY};
    O.Set(CURLOPT_SSLCERT_BLOB, &B);
    O.Set(CURLOPT_SSLKEY_BLOB, &B);
    O.Set(CURLOPT_SSLCERTTYPE, "PEM");
  } else if (!R.CertP12.empty()) {
    // The container carries its key with it, so no separate key is given.
    curl_blob B{const_cast<char*>(R.CertP12.data()), R.CertP12.size(), CURL_BLOB_NOCOPY};
    O.Set(CURLOPT_SSLCERT_BLOB, &B);
    O.Set(CURLOPT_SSLCERTTYPE, "P12");
  }
}

// Starts the transfer of the request's current URL, verb and body. On failure nothing is
// left running, so a later call finds the request not started.
bool Start(TRequest& R) {
  // Ends what an earlier send or the previous hop left behind, before the state that transfer
  // filled is cleared.
  R.Stop();
  R.Done = R.HeadersComplete = R.Paused = R.TimedOut = false;
  R.Result = CURLE_OK;
  R.Status = 0;
  R.Challenges = 0;
  R.Sent = false;
  R.UpNow = R.PreTransfer = 0;
  R.StatusText.clear();
  R.ResponseHeaders.clear();
  R.Data.clear();
  // Taken from the session once; later sends and hops of this request go on with the same one.
  if (!R.Multi) R.Multi = R.Connect->Session->TakeMulti();
  R.Easy = curl_easy_init();
  if (!R.Easy || !R.Multi) {
    R.Stop();
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  TEasyOptions O(R.Easy);
  const TSession& S = *R.Connect->Session;
  SetTransfer(O, R, S);
  SetProxyAndCookies(O, R, S);
  SetVerbAndBody(O, R);
  SetHeaders(O, R);
  SetCredentials(O, R);
  SetTls(O, R, S);
  // Checked before the easy handle joins the multi, so nothing has gone out when an option was
  // refused.
  if (O.FirstError() != CURLE_OK) {
    R.Stop();
    return Fail(OptionError(O.FirstError()));
  }
  if (curl_multi_add_handle(R.Multi, R.Easy) != CURLM_OK) {
    R.Stop();
    return Fail(ERROR_WINHTTP_INTERNAL_ERROR);
  }
  R.Running = true;
  // The silence is counted from now and not from the last byte of an earlier transfer.
  R.LastActivity = std::chrono::steady_clock::now();
  return true;
}

// Drives the transfer until AUntil() holds or it ends; false with the mapped error on
// failure. Honours cancel and the receive time-out.
template <class F>
bool Pump(TRequest& R, F&& AUntil) {
  using namespace std::chrono;
  // A transfer that has already ended skips the loop, and if it failed, its error is reported
  // again. A true return does not prove that AUntil holds: the transfer may have ended well first,
  // which is how callers see the end of the body.
  while (!AUntil() && !R.Done) {
    if (R.Cancelled.load()) {
      R.Stop();
      R.Done = true;
      R.Result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // This point is reached only while AUntil does not hold; for a read that means Data is empty
    // and has room again. Paused is cleared first, because curl may deliver the held chunk inside
    // the resume call and WriteCallback may set it anew.
    if (R.Paused) {
      R.Paused = false;
      curl_easy_pause(R.Easy, CURLPAUSE_CONT);
    }
    int Running = 0;
    curl_multi_perform(R.Multi, &Running);
    int Left = 0;
    // curl reports the end of a transfer only through this queue; the count of running transfers
    // does not carry the result.
    while (CURLMsg* M = curl_multi_info_read(R.Multi, &Left))
      if (M->msg == CURLMSG_DONE) {
        R.Done = true;
        R.Result = M->data.result;
        if (R.Result == CURLE_OK && R.Status >= 200) R.HeadersComplete = true;  // a challenge left unanswered
      }
    // Asked again before the clock is looked at, so that bytes which have just arrived win over a
    // time-out.
    if (AUntil() || R.Done) break;
    // Until the request has gone out, connecting included, the send time-out applies. A limit of 0
    // turns the check off.
    const DWORD Limit = R.HeadersComplete || R.Sent ? R.ReceiveTimeout : R.SendTimeout;
    if (Limit > 0 && steady_clock::now() - R.LastActivity > milliseconds(Limit)) {
      R.TimedOut = true;
      R.Stop();
      R.Done = true;
      R.Result = CURLE_OPERATION_TIMEDOUT;
      break;
    }
    // Waits for socket activity for at most 50 ms, so the time-out above is tested regularly on a
    // silent connection. A close on another thread cuts the wait short through curl_multi_wakeup.
    curl_multi_poll(R.Multi, nullptr, 0, 50, nullptr);
  }
  if (R.Done && R.Result != CURLE_OK && !(R.HeadersComplete && R.Result == CURLE_OK)) {
    DWORD Code = MapCurl(R.Result, R);
    // The verify result can be read only from an existing easy handle, and Stop has removed it
    // after a cancel or time-out. Verdicts not named below keep the unknown issuer code from
    // MapCurl.
    if (R.Result == CURLE_PEER_FAILED_VERIFICATION && R.Easy) {
      // Name the certificate's fault: date, common name (the chain verified but the name
      // did not match) or issuer.
      long V = X509_V_OK;
      curl_easy_getinfo(R.Easy, CURLINFO_SSL_VERIFYRESULT, &V);
      if (V == X509_V_ERR_CERT_HAS_EXPIRED || V == X509_V_ERR_CERT_NOT_YET_VALID)
        Code = ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
      else if (V == X509_V_OK || V == X509_V_ERR_UNSPECIFIED || V == X509_V_ERR_HOSTNAME_MISMATCH ||
               V == X509_V_ERR_IP_ADDRESS_MISMATCH)  // the engine's own name check reports 1
        Code = ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
    }
    if (Code != 0) return Fail(Code);
  }
  return true;
}

}  // namespace

namespace api {

DWORD WinHttpGetLastError() noexcept { return GLastError; }
void WinHttpSetLastError(DWORD ACode) noexcept { GLastError = ACode; }

HINTERNET WinHttpOpen(const char* AUserAgent, DWORD AAccessType, const char* AProxy, const char* AProxyBypass,
                      DWORD AFlags) {
  EnsureCurl();
  if (AFlags & WINHTTP_FLAG_ASYNC) {  // the engine is synchronous
    Fail(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* S = new TSession;
  S->UserAgent = AUserAgent ? AUserAgent : "";
  S->AccessType = AAccessType;
  S->Proxy = AProxy ? AProxy : "";
  std::string B = AProxyBypass ? AProxyBypass : "";
  std::replace(B.begin(), B.end(), ';', ',');
  if (const std::size_t L = B.find("<local>"); L != std::string::npos) B.replace(L, 7, "localhost,127.0.0.1,::1");
  S->Bypass = B;
  S->Share = curl_share_init();
  curl_share_setopt(S->Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  curl_share_setopt(S->Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  // One connection pool per session, so a session's requests reuse kept-alive connections.
  curl_share_setopt(S->Share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  // The lock functions must be in place before a transfer uses the share, as requests on several
  // threads reach its data. curl passes S back to them, so the session has to outlive its
  // transfers, which the reference counts see to.
  curl_share_setopt(S->Share, CURLSHOPT_LOCKFUNC, LockShare);
  curl_share_setopt(S->Share, CURLSHOPT_UNLOCKFUNC, UnlockShare);
  curl_share_setopt(S->Share, CURLSHOPT_USERDATA, S);
  return S;
}

bool WinHttpCloseHandle(HINTERNET AHandle) {
  if (!Live(AHandle)) return Fail(ERROR_INVALID_HANDLE);
  auto* H = static_cast<THandle*>(AHandle);
  // Of two closes at the same time just one gets false from the exchange and goes on, so the
  // caller's reference is dropped once.
  if (H->Closed.exchange(true)) return Fail(ERROR_INVALID_HANDLE);
  if (auto* R = dynamic_cast<TRequest*>(H)) {
    // Set before the wake-up, so that the woken Pump finds it on its next round.
    R->Cancelled.store(true);
    // Wake a call in progress on another thread; an idle request needs no wake-up.
    if (R->Multi && R->Busy.load() > 0) {
      // Marks the multi so that the destructor does not pass it to another request.
      R->Woken.store(true);
      curl_multi_wakeup(R->Multi);
    }
  }
  // Drops only the caller's reference. Closing a session before its requests does not stop them;
  // it goes away with the last of them.
  H->Release();
  return true;
}

HINTERNET WinHttpConnect(HINTERNET ASession, const char* AServerName, INTERNET_PORT APort, DWORD) {
  auto* S = As<TSession>(ASession);
  if (!S) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (!AServerName || !*AServerName) {
    Fail(ERROR_WINHTTP_INVALID_URL);
    return nullptr;
  }
  // Nothing is contacted here: a host that does not exist shows up as an error of the send.
  auto* C = new TConnect;
  S->AddRef();
  C->Session = S;
  C->Host = AServerName;
  // Brackets around an IPv6 literal come off so that the host is stored in one form. The size test
  // leaves a bare "[]" alone.
  if (C->Host.size() > 2 && C->Host.front() == '[' && C->Host.back() == ']') C->Host = C->Host.substr(1, C->Host.size() - 2);
  C->Port = APort;
  return C;
}

HINTERNET WinHttpOpenRequest(HINTERNET AConnect, const char* AVerb, const char* AObjectName, const char* AVersion,
                             const char* AReferrer, const char* const* AAcceptTypes, DWORD AFlags) {
  auto* C = As<TConnect>(AConnect);
  if (!C) {
    Fail(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* R = new TRequest;
  C->AddRef();
  R->Connect = C;
  // Null and empty both mean GET. Verbs are compared with case, so "get" would go out as a custom
  // verb.
  R->Verb = AVerb && *AVerb ? AVerb : "GET";
  R->Object = AObjectName ? AObjectName : "/";
  R->Version = AVersion ? AVersion : "HTTP/1.1";
  R->Referrer = AReferrer ? AReferrer : "";
  // The array ends with a null pointer, and a null array means no types.
  for (const char* const* A = AAcceptTypes; A && *A; ++A) R->Accept.emplace_back(*A);
  R->Flags = AFlags;
  R->ConnectTimeout = C->Session->ConnectTimeout;
  R->SendTimeout = C->Session->SendTimeout;
  R->ReceiveTimeout = C->Session->ReceiveTimeout;
  // Built already here so that WINHTTP_OPTION_URL has an answer before the first send.
  R->Url = CurrentUrl(*R);
  return R;
}

bool WinHttpAddRequestHeaders(HINTERNET ARequest, const char* AHeaders, DWORD ALength, DWORD AModifiers) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  if (!AHeaders) return Fail(ERROR_INVALID_PARAMETER);
  // A length of -1 stands for text that ends with a zero; any other length is taken as given.
  const std::string_view Text(AHeaders, ALength == DWORD(-1) ? std::strlen(AHeaders) : ALength);
  std::size_t P = 0;
  while (P < Text.size()) {
    std::size_t E = Text.find('\n', P);
    if (E == std::string_view::npos) E = Text.size();
    const std::string Line = Trim(Text.substr(P, E - P));
    P = E + 1;
    if (Line.empty()) continue;
    const std::size_t Colon = Line.find(':');
    // A line without a name before a colon is refused, as headers go to curl as whole lines. Lines
    // before the bad one have been applied by then and stay.
    if (Colon == std::string::npos || Colon == 0 || detail::HttpHasLineBreak(Line)) return Fail(ERROR_INVALID_PARAMETER);
    const std::string Name = Trim(std::string_view(Line).substr(0, Colon));
    const std::string Value = Trim(std::string_view(Line).substr(Colon + 1));
    // Finds the first header of that name. It is used only in the branches that remove nothing,
    // since erasing from the vector would invalidate it.
    auto It = std::find_if(R->Headers.begin(), R->Headers.end(),
                           [&](const auto& H) { return AsciiSameText(H.first, Name); });
    // Replace drops all headers of the name, so an empty value makes the call a removal. It is
    // tested first and overrides the other modifiers.
    if (AModifiers & WINHTTP_ADDREQ_FLAG_REPLACE) {
      R->Headers.erase(std::remove_if(R->Headers.begin(), R->Headers.end(),
                                      [&](const auto& H) { return AsciiSameText(H.first, Name); }),
                       R->Headers.end());
      if (!Value.empty()) R->Headers.emplace_back(Name, Value);
    } else if ((AModifiers & WINHTTP_ADDREQ_FLAG_ADD_IF_NEW) && It != R->Headers.end()) {
      return Fail(ERROR_WINHTTP_HEADER_ALREADY_EXISTS);
    } else if ((AModifiers & (WINHTTP_ADDREQ_FLAG_COALESCE | WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON)) &&
               It != R->Headers.end()) {
      // A value "b" joined to "a" gives "a; b" or "a, b". Only the first header of the name grows.
      It->second += (AModifiers & WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON) ? "; " : ", ";
      It->second += Value;
    } else {
      R->Headers.emplace_back(Name, Value);
    }
  }
  return true;
}

bool WinHttpSendRequest(HINTERNET ARequest, const char* AHeaders, DWORD AHeadersLength, const void* AOptional,
                        DWORD AOptionalLength, DWORD, std::uintptr_t) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  // Taken before the first use of the exchange state, so that a close from another thread from
  // here on only cancels.
  TBusy B(R);
  if (AHeaders && !WinHttpAddRequestHeaders(ARequest, AHeaders, AHeadersLength, WINHTTP_ADDREQ_FLAG_ADD)) return false;
  // The body is copied, so the caller may reuse the buffer after the call. A null buffer means an
  // empty body whatever the length says.
  R->Body.assign(static_cast<const char*>(AOptional), AOptional ? AOptionalLength : 0);
  // Rebuilt from host and object, because an earlier exchange may have left the URL of a redirect
  // here.
  R->Url = CurrentUrl(*R);
  if (!Start(*R)) return false;
  // Returns when the headers are in; the body may still be on its way. WinHttpReceiveResponse then
  // finds them ready and deals with redirects.
  return Pump(*R, [R] { return R->HeadersComplete; });
}

namespace {
// Where the answer's Location points, made absolute against the URL asked. Read from the
// answer itself: the engine does not report it for an answer that follows a challenge it
// answered in the same transfer.
std::string RedirectTarget(const TRequest& R) {
  std::string Location;
  for (const std::string& L : R.ResponseHeaders) {
    const std::size_t C = L.find(':');
    if (C != std::string::npos && AsciiSameText(Trim(std::string_view(L).substr(0, C)), "Location")) {
      Location = Trim(std::string_view(L).substr(C + 1));
      break;
    }
  }
  if (Location.empty()) return {};
  CURLU* U = curl_url();
  std::string To;
  char* Full = nullptr;
  // A second URL set on the same handle is resolved against the first: "next" asked from "/a/b"
  // becomes "/a/next". Other schemes are let through for the caller to judge, and spaces are
  // percent-encoded. If a step fails the result stays empty and the redirect is not followed.
  if (U && curl_url_set(U, CURLUPART_URL, R.Url.c_str(), 0) == CURLUE_OK &&
      curl_url_set(U, CURLUPART_URL, Location.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) == CURLUE_OK &&
      curl_url_get(U, CURLUPART_URL, &Full, 0) == CURLUE_OK)
    To = Full;
  curl_free(Full);
  curl_url_cleanup(U);
  return To;
}
}  // namespace

bool WinHttpReceiveResponse(HINTERNET ARequest, void*) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  // Refused when no transfer was started. One that ended with an error passes this test, and Pump
  // then reports that error again.
  if (!R->Easy && !R->Done) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  TBusy B(R);
  // Each round takes one answer and either returns it or starts the next hop. Where a redirect is
  // not followed, returning true hands the redirect itself to the caller, with its status, headers
  // and body.
  for (DWORD Hops = 0;; ++Hops) {
    if (!Pump(*R, [R] { return R->HeadersComplete; })) return false;
    // Pump also succeeds when the transfer ends well without a final status, so the headers must
    // be checked separately.
    if (!R->HeadersComplete) return Fail(ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    const long S = R->Status;
    if (S != 301 && S != 302 && S != 303 && S != 307 && S != 308) return true;
    if ((R->Disabled & WINHTTP_DISABLE_REDIRECTS) || R->RedirectPolicy == WINHTTP_OPTION_REDIRECT_POLICY_NEVER)
      return true;
    const std::string To = RedirectTarget(*R);
    if (To.empty()) return true;
    const bool FromHttps = R->Url.rfind("https:", 0) == 0;
    const bool ToHttps = To.rfind("https:", 0) == 0;
    if (To.rfind("http:", 0) != 0 && !ToHttps) return true;  // only http(s) targets
    if (FromHttps && !ToHttps && R->RedirectPolicy == WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP)
      return true;
    // With the default of 10, ten redirects are followed and the eleventh fails here; with 0 the
    // first one does.
    if (Hops + 1 > R->MaxRedirects) return Fail(ERROR_WINHTTP_REDIRECT_FAILED);
    // Credentials belong to the origin that was asked: they do not follow to another one.
    auto OriginOf = [](const std::string& U) {
      const std::size_t P = U.find("://");
      const std::size_t E = U.find('/', P == std::string::npos ? 0 : P + 3);
      return U.substr(0, E);
    };
    if (OriginOf(To) != OriginOf(R->Url)) {
      R->ServerCreds = TCreds{};
      R->Headers.erase(std::remove_if(R->Headers.begin(), R->Headers.end(),
                                      [](const auto& H) { return AsciiSameText(H.first, "Authorization"); }),
                       R->Headers.end());
    }
    // A 303 turns any verb into GET, but 301 and 302 do so only for POST. A PUT answered by 302
    // keeps its verb and body, as does any request answered by 307 or 308.
    if (S == 303 || ((S == 301 || S == 302) && R->Verb == "POST")) {
      R->Verb = "GET";
      R->Body.clear();
    }
    R->Url = To;
    // Start also clears the headers and bytes of the redirect, so they do not mix with those of
    // the next answer.
    if (!Start(*R)) return false;
  }
}

namespace {
std::string ValueOf(const TRequest& R, std::string_view AName, DWORD AIndex, bool& AFound) {
  DWORD I = 0;
  for (const std::string& L : R.ResponseHeaders) {
    const std::size_t C = L.find(':');
    if (C == std::string::npos || !AsciiSameText(Trim(std::string_view(L).substr(0, C)), AName)) continue;
    if (I++ == AIndex) {
      AFound = true;
      return Trim(std::string_view(L).substr(C + 1));
    }
  }
  AFound = false;
  return {};
}

// Null for a level without a header name, which WinHttpQueryHeaders reports as an invalid option.
const char* NameOfLevel(DWORD L) {
  switch (L) {
    case WINHTTP_QUERY_CONTENT_TYPE: return "Content-Type";
    case WINHTTP_QUERY_CONTENT_LENGTH: return "Content-Length";
    case WINHTTP_QUERY_LOCATION: return "Location";
    case WINHTTP_QUERY_SET_COOKIE: return "Set-Cookie";
    case WINHTTP_QUERY_CONTENT_ENCODING: return "Content-Encoding";
    case WINHTTP_QUERY_WWW_AUTHENTICATE: return "WWW-Authenticate";
    case WINHTTP_QUERY_PROXY_AUTHENTICATE: return "Proxy-Authenticate";
    default: return nullptr;
  }
}
}  // namespace

bool WinHttpQueryHeaders(HINTERNET ARequest, DWORD AInfoLevel, const char* AName, void* ABuffer,
                         DWORD* ABufferLength, DWORD* AIndex) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  if (!ABufferLength) return Fail(ERROR_INVALID_PARAMETER);
  // The low 16 bits say what is asked; the flags that say how are in the bits above.
  const DWORD Level = AInfoLevel & 0xFFFF;
  if ((AInfoLevel & WINHTTP_QUERY_FLAG_REQUEST_HEADERS) && Level == WINHTTP_QUERY_RAW_HEADERS_CRLF) {
    // The request as this layer will send it (the engine adds Host and its framing).
    std::string T = R->Verb + " " + (R->Object.empty() ? "/" : R->Object) + " " + R->Version + "\r\n";
    T += "Host: " + R->Connect->Host + "\r\n";
    if (!R->Connect->Session->UserAgent.empty()) T += "User-Agent: " + R->Connect->Session->UserAgent + "\r\n";
    for (const auto& [N, V] : R->Headers) T += N + ": " + V + "\r\n";
    T += "\r\n";
    const DWORD Need = static_cast<DWORD>(T.size() + 1);
    // The length rule for text: a short or null buffer gets the size needed, terminator included,
    // and a success the length without it. For "OK" that is 3 and then 2, so a caller can ask with
    // a null buffer first.
    if (!ABuffer || *ABufferLength < Need) {
      *ABufferLength = Need;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(ABuffer, T.c_str(), Need);
    *ABufferLength = Need - 1;
    return true;
  }
  // Only the request's own headers, handled above, can be asked for before an answer is in.
  if (!R->HeadersComplete) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
  const bool AsNumber = (AInfoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
  const DWORD Index = AIndex ? *AIndex : 0;
  std::string Text;
  // Stays true for the values of the status line and the raw headers, which do not depend on the
  // index.
  bool Found = true;
  switch (Level) {
    case WINHTTP_QUERY_STATUS_CODE: Text = std::to_string(R->Status); break;
    case WINHTTP_QUERY_STATUS_TEXT: Text = R->StatusText; break;
    case WINHTTP_QUERY_VERSION: Text = R->HttpVersion; break;
    case WINHTTP_QUERY_RAW_HEADERS_CRLF:
      Text = R->HttpVersion + " " + std::to_string(R->Status) + (R->StatusText.empty() ? "" : " " + R->StatusText) + "\r\n";
      for (const std::string& L : R->ResponseHeaders) Text += L + "\r\n";
      Text += "\r\n";
      break;
    case WINHTTP_QUERY_CUSTOM:
      if (!AName || !*AName) return Fail(ERROR_INVALID_PARAMETER);
      Text = ValueOf(*R, AName, Index, Found);
      break;
    default: {
      const char* N = NameOfLevel(Level);
      if (!N) return Fail(ERROR_WINHTTP_INVALID_OPTION);
      Text = ValueOf(*R, N, Index, Found);
    }
  }
  if (!Found) return Fail(ERROR_WINHTTP_HEADER_NOT_FOUND);
  if (AsNumber) {
    if (!ABuffer || *ABufferLength < sizeof(DWORD)) {
      *ABufferLength = sizeof(DWORD);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    // Text that does not start with a number gives 0 and is not an error.
    const DWORD V = static_cast<DWORD>(std::strtoul(Text.c_str(), nullptr, 10));
    std::memcpy(ABuffer, &V, sizeof V);
    *ABufferLength = sizeof V;
  } else {
    const DWORD Need = static_cast<DWORD>(Text.size() + 1);
    if (!ABuffer || *ABufferLength < Need) {
      *ABufferLength = Need;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(ABuffer, Text.c_str(), Need);
    *ABufferLength = Need - 1;
  }
  // Moved on only after a success, so a retry with a larger buffer reads the same header. A loop
  // over one header name ends with ERROR_WINHTTP_HEADER_NOT_FOUND.
  if (AIndex) ++*AIndex;
  return true;
}

bool WinHttpQueryDataAvailable(HINTERNET ARequest, DWORD* AAvailable) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  TBusy B(R);
  // Waits until at least one byte is buffered or the body has ended; success with a count of 0
  // marks the end.
  if (!Pump(*R, [R] { return !R->Data.empty(); })) return false;
  // Counts the bytes buffered now, not what is left of the body.
  if (AAvailable) *AAvailable = static_cast<DWORD>(std::min<std::size_t>(R->Data.size(), 0x7FFFFFFF));
  return true;
}

bool WinHttpReadData(HINTERNET ARequest, void* ABuffer, DWORD AToRead, DWORD* ARead) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  TBusy B(R);
  if (!Pump(*R, [R] { return !R->Data.empty(); })) return false;
  // Returns what is there instead of waiting to fill the buffer. With 10 bytes buffered and 4
  // asked for, the calls give 4, 4 and 2; the next one waits for more, or gives 0 at the end of
  // the body.
  const std::size_t N = std::min<std::size_t>(AToRead, R->Data.size());
  if (N) std::memcpy(ABuffer, R->Data.data(), N);
  R->Data.erase(0, N);
  if (ARead) *ARead = static_cast<DWORD>(N);
  return true;
}

bool WinHttpQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD* ABufferLength) {
  auto* H = As<THandle>(AHandle);
  if (!H) return Fail(ERROR_INVALID_HANDLE);
  if (!ABufferLength) return Fail(ERROR_INVALID_PARAMETER);
  // The casts tell a session from a request. For a connect both are null: its type can be read and
  // its time-outs read as 0, while the options tied to one kind are refused.
  auto* S = dynamic_cast<TSession*>(H);
  auto* R = dynamic_cast<TRequest*>(H);
  auto PutDword = [&](DWORD V) {
    if (!ABuffer || *ABufferLength < sizeof V) {
      *ABufferLength = sizeof V;
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(ABuffer, &V, sizeof V);
    *ABufferLength = sizeof V;
    return true;
  };
  // Follows the length rule of WinHttpQueryHeaders: size with terminator on failure, length
  // without it on success.
  auto PutText = [&](const std::string& T) {
    if (!ABuffer || *ABufferLength < T.size() + 1) {
      *ABufferLength = static_cast<DWORD>(T.size() + 1);
      return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(ABuffer, T.c_str(), T.size() + 1);
    *ABufferLength = static_cast<DWORD>(T.size());
    return true;
  };
  switch (AOption) {
    case WINHTTP_OPTION_HANDLE_TYPE: return PutDword(H->Type);
    case WINHTTP_OPTION_CONNECT_TIMEOUT: return PutDword(R ? R->ConnectTimeout : S ? S->ConnectTimeout : 0);
    case WINHTTP_OPTION_SEND_TIMEOUT: return PutDword(R ? R->SendTimeout : S ? S->SendTimeout : 0);
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: return PutDword(R ? R->ReceiveTimeout : S ? S->ReceiveTimeout : 0);
    case WINHTTP_OPTION_USER_AGENT:
      if (!S) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return PutText(S->UserAgent);
    case WINHTTP_OPTION_SECURITY_FLAGS:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return PutDword(R->SecurityFlags);
    case WINHTTP_OPTION_REDIRECT_POLICY:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return PutDword(R->RedirectPolicy);
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return PutDword(R->MaxRedirects);
    case WINHTTP_OPTION_URL:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      return PutText(R->Url);
    default: return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

bool WinHttpSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ABufferLength) {
  auto* H = As<THandle>(AHandle);
  if (!H) return Fail(ERROR_INVALID_HANDLE);
  auto* S = dynamic_cast<TSession*>(H);
  auto* R = dynamic_cast<TRequest*>(H);
  DWORD V = 0;
  // The size must match exactly. Otherwise V stays 0 and NeedDword refuses the call before V is
  // used.
  const bool IsDword = ABuffer && ABufferLength == sizeof(DWORD);
  if (IsDword) std::memcpy(&V, ABuffer, sizeof V);
  auto NeedDword = [&] { return IsDword ? true : Fail(ERROR_INVALID_PARAMETER); };
  switch (AOption) {
    case WINHTTP_OPTION_CONNECT_TIMEOUT:
    case WINHTTP_OPTION_SEND_TIMEOUT:
    case WINHTTP_OPTION_RECEIVE_TIMEOUT: {
      if (!NeedDword()) return false;
      // Stays null for a connect handle, which has no time-outs of its own.
      DWORD* T = nullptr;
      if (R) T = AOption == WINHTTP_OPTION_CONNECT_TIMEOUT ? &R->ConnectTimeout
                 : AOption == WINHTTP_OPTION_SEND_TIMEOUT  ? &R->SendTimeout
                                                           : &R->ReceiveTimeout;
      else if (S) T = AOption == WINHTTP_OPTION_CONNECT_TIMEOUT ? &S->ConnectTimeout
                      : AOption == WINHTTP_OPTION_SEND_TIMEOUT  ? &S->SendTimeout
                                                                : &S->ReceiveTimeout;
      if (!T) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      *T = V;
      return true;
    }
    case WINHTTP_OPTION_USER_AGENT:
      if (!S) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      // The length decides what is taken and no terminator is looked for, so the caller should not
      // count one in.
      S->UserAgent.assign(static_cast<const char*>(ABuffer), ABuffer ? ABufferLength : 0);
      return true;
    case WINHTTP_OPTION_SECURITY_FLAGS:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      R->SecurityFlags = V;
      return true;
    case WINHTTP_OPTION_REDIRECT_POLICY:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      // 0, 1 and 2 pass, 3 is refused, so the redirect loop does not meet a larger number.
      if (V > 2) return Fail(ERROR_INVALID_PARAMETER);
      R->RedirectPolicy = V;
      return true;
    case WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      R->MaxRedirects = V;
      return true;
    case WINHTTP_OPTION_DISABLE_FEATURE:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      // The bits add up over several calls; none is cleared through this option.
      R->Disabled |= V;
      return true;
    case WINHTTP_OPTION_CLIENT_CERT_PEM:
    case WINHTTP_OPTION_CLIENT_CERT_PKCS12:
    case WINHTTP_OPTION_CA_FILE: {
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      // A null buffer clears the value. The bytes are copied and are used at the next Start.
      std::string T(static_cast<const char*>(ABuffer), ABuffer ? ABufferLength : 0);
      (AOption == WINHTTP_OPTION_CLIENT_CERT_PEM      ? R->CertPem
       : AOption == WINHTTP_OPTION_CLIENT_CERT_PKCS12 ? R->CertP12
                                                      : R->CAFile) = std::move(T);
      return true;
    }
    case WINHTTP_OPTION_SECURE_PROTOCOLS:
      if (!S) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      S->SecureProtocols = V;
      return true;
    case WINHTTP_OPTION_AUTOLOGON_POLICY:
      // Kept for queries: there are no logged-on user's credentials to send in their place.
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      R->AutoLogonPolicy = V;
      return true;
    case WINHTTP_OPTION_ENABLE_FEATURE:
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      if (!NeedDword()) return false;
      R->EnabledFeatures |= V;
      return true;
    case WINHTTP_OPTION_CLIENT_CERT_CONTEXT:
      // "no certificate" is the only context a request may be given here.
      if (!R) return Fail(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
      R->CertPem.clear();
      R->CertP12.clear();
      return true;
    default: return Fail(ERROR_WINHTTP_INVALID_OPTION);
  }
}

bool WinHttpQueryAuthSchemes(HINTERNET ARequest, DWORD* ASupported, DWORD* AFirst, DWORD* ATarget) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  // Schemes can be asked for only while the current answer is a challenge; its status also decides
  // which header is read.
  if (!R->HeadersComplete || (R->Status != 401 && R->Status != 407)) return Fail(ERROR_INVALID_PARAMETER);
  const bool Proxy = R->Status == 407;
  const char* Name = Proxy ? "Proxy-Authenticate" : "WWW-Authenticate";
  DWORD Supported = 0, First = 0;
  bool Found = true;
  // Goes through repeated headers by index until ValueOf finds no more and clears Found.
  for (DWORD I = 0; Found; ++I) {
    const std::string V = ValueOf(*R, Name, I, Found);
    if (!Found) break;
    // One challenge per header, or several separated by commas: take each scheme token.
    std::size_t P = 0;
    // "Negotiate, Basic realm=x" splits into "Negotiate", an empty token, "Basic" and "realm=x".
    // Only the two scheme names set a bit, so Supported holds both and First is Negotiate.
    while (P < V.size()) {
      std::size_t E = V.find_first_of(" ,", P);
      const std::string Tok = V.substr(P, E == std::string::npos ? std::string::npos : E - P);
      DWORD Bit = 0;
      if (AsciiSameText(Tok, "Basic")) Bit = WINHTTP_AUTH_SCHEME_BASIC;
      else if (AsciiSameText(Tok, "Digest")) Bit = WINHTTP_AUTH_SCHEME_DIGEST;
      else if (AsciiSameText(Tok, "NTLM")) Bit = WINHTTP_AUTH_SCHEME_NTLM;
      else if (AsciiSameText(Tok, "Negotiate")) Bit = WINHTTP_AUTH_SCHEME_NEGOTIATE;
      else if (AsciiSameText(Tok, "Passport1.4")) Bit = WINHTTP_AUTH_SCHEME_PASSPORT;
      if (Bit) {
        Supported |= Bit;
        // Follows the order in which the server listed them, not their strength.
        if (!First) First = Bit;
      }
      if (E == std::string::npos) break;
      P = E + 1;
    }
  }
  // A challenge that names no known scheme is a failure, and the caller's outputs are left
  // untouched.
  if (!Supported) return Fail(ERROR_INVALID_PARAMETER);
  if (ASupported) *ASupported = Supported;
  if (AFirst) *AFirst = First;
  if (ATarget) *ATarget = Proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
  return true;
}

bool EngineSetChallengeCredentials(HINTERNET ARequest, const char* AUserName, const char* APassword) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  // Not used in this mode, because ServerAnyScheme makes SetCredentials offer curl any scheme. The
  // new values take effect at the next Start, and two empty texts turn the credentials off.
  R->ServerCreds.Scheme = 0;
  R->ServerCreds.User = AUserName ? AUserName : "";
  R->ServerCreds.Password = APassword ? APassword : "";
  R->ServerAnyScheme = true;
  return true;
}

bool WinHttpSetCredentials(HINTERNET ARequest, DWORD ATarget, DWORD AScheme, const char* AUserName,
                           const char* APassword, void*) {
  auto* R = As<TRequest>(ARequest);
  if (!R) return Fail(ERROR_INVALID_HANDLE);
  // The scheme must be a single bit: 3 & 2 leaves 2 and is refused, 4 & 3 leaves 0 and passes.
  // Zero would pass that test too, so it is ruled out separately.
  if (ATarget > WINHTTP_AUTH_TARGET_PROXY || AScheme == 0 || (AScheme & (AScheme - 1)) != 0 ||
      AScheme == WINHTTP_AUTH_SCHEME_PASSPORT)
    return Fail(ERROR_INVALID_PARAMETER);
  TCreds& C = ATarget == WINHTTP_AUTH_TARGET_PROXY ? R->ProxyCreds : R->ServerCreds;
  // Ends the mode set by EngineSetChallengeCredentials, so the scheme named here is the one used.
  // Proxy credentials leave that mode as it is.
  if (ATarget != WINHTTP_AUTH_TARGET_PROXY) R->ServerAnyScheme = false;
  C.Scheme = AScheme;
  C.User = AUserName ? AUserName : "";
  C.Password = APassword ? APassword : "";
  return true;
}

}  // namespace api

}  // namespace qv
