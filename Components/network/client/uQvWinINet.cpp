/*
 * Drives HTTP requests through WinINet, from opening the session handle to reading the body of the
 * answer. PrepareRequest builds a TRequest around the client's session; DoSend opens the WinINet
 * request handle, writes headers, cookies and security flags to it, and sends until an answer is
 * accepted or an error ends the loop. The answer becomes a TResponse, which reads headers and body
 * from that same request handle, so the handle has to stay open while the response is in use. Init
 * must have run before DoSend, because the request is opened on the connection that Init sets up.
 */
#include "Components/network/client/uQvWinINet.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvStreams.h"
#include "Components/network/client/uQvHTTPClient_Impl.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <mutex>

namespace qv {

// ---------------------------------------------------------------------------
// Session, connection and request handle
// ---------------------------------------------------------------------------
TQvWinINetSession::TQvWinINetSession(TComponent* AOwner)
    : TQvCustomHTTPSession(AOwner, "Quorvik WinINet Client",
                           [](const void* C, void* H, const TQvHTTPTimeOuts* T, std::string_view S,
                              std::string_view N, Word P) -> TQvHTTPConnection* {
                             // The base class makes its connections through this function, so that
                             // they are of the type whose CloseConnection is defined below.
                             return new TQvInetConnection(C, H, T, S, N, P);
                           }) {}

// Closing belongs here and not in the base destructor: by then this class's part is gone, and
// virtual calls no longer reach its overrides.
TQvWinINetSession::~TQvWinINetSession() { Close(); }

HINTERNET TQvWinINetSession::OpenHandle() {
  return InternetOpen(GetUserAgent(), GetAccessType(), false, GetProxyServer(), GetProxyServerBypass());
}
void TQvWinINetSession::CloseSessionHandle(HINTERNET AHandle) { (void)api::InternetCloseHandle(AHandle); }
void TQvWinINetSession::CloseRequestHandle(HINTERNET AHandle) { InternetCloseHandle(AHandle, false); }
IRef<IQvHTTPRequestHandle> TQvWinINetSession::NewRequestHandle(HINTERNET AHandle) {
  return IRef<IQvHTTPRequestHandle>(new TQvInetRequestHandle(AHandle));
}

void TQvInetConnection::CloseConnection() {
  if (Handle()) InternetCloseHandle(Handle(), false);
}

// ---------------------------------------------------------------------------
// Request and response
// ---------------------------------------------------------------------------
namespace {

// Passes the address of its own by-value parameter, so callers can hand over temporaries; the
// value lives just until the call returns.
void SetDword(HINTERNET H, Cardinal AOption, Cardinal AValue) { InternetSetOption(H, AOption, &AValue, sizeof AValue); }

// Certificate errors that the revocation flag lets pass.
bool IsRevocationError(Cardinal C) {
  // ERROR_INTERNET_SEC_CERT_ERRORS is the general certificate code, yet it counts here too, so
  // sfIgnoreRevocation also covers it.
  return C == ERROR_INTERNET_SEC_CERT_ERRORS || C == ERROR_INTERNET_SEC_CERT_REV_FAILED ||
         C == ERROR_INTERNET_SEC_CERT_REVOKED;
}

// Failed sends with these codes go from DoSend to ErrorDialog; other codes are reported directly
// or lead to the client certificate. The two range tests rely on the numeric order of the WinINet
// codes: the first runs from 12037 to 12043 and so takes in the invalid common name, 12038,
// without naming it.
bool InDialogGroup(Cardinal C) {
  return C == ERROR_INTERNET_INCORRECT_PASSWORD ||
         (C >= ERROR_INTERNET_SEC_CERT_DATE_INVALID && C <= ERROR_INTERNET_POST_IS_NON_SECURE) ||
         C == ERROR_INTERNET_INVALID_CA || C == ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR ||
         C == ERROR_INTERNET_SEC_CERT_ERRORS || C == ERROR_INTERNET_SEC_CERT_REV_FAILED ||
         (C >= ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT && C <= ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION) ||
         C == ERROR_INTERNET_SEC_CERT_REVOKED;
}

using TRequestBase =
    detail::TQvHTTPRequestBase<TQvWinINetClient, TQvWinINetSession, IQvHTTPRequestEx, EQvWinINetException>;

// One request, which may be sent several times on the same handle. What ErrorDialog learns from
// the user is kept in FSecurityFlags and takes effect on the next pass of DoSend.
class TRequest final : public TRequestBase {
public:
  TRequest(TQvWinINetClient* AClient, TQvHTTPMethod AMethod, std::string_view AURL, TStream* ABody, bool AFreeBody,
           std::string_view AContentType)
      : TRequestBase(AClient, AMethod, AURL, ABody, AFreeBody, AContentType),
        FDisableCache(AClient->GetDisableCache()), FErrorDlgParent(AClient->GetErrorDlgParent()) {}
  void Init();

  std::string GetRawHeaders() override;

protected:
  void AddHandleHeader(const std::string& ALine, bool ACookie) override;
  IRef<IQvHTTPResponse> DoSend() override;

private:
  // Needs an open request handle, so it can be used only once DoSend has registered one.
  void SetClientCertificate(const void* ACert, Cardinal ASize);
  bool CallClientCertificate();
  // The error dialog's answer: true to send again.
  bool ErrorDialog(Cardinal ACode, bool ACertificateError, Cardinal& ASkipped);

  // This and the dialog parent are copied from the client at construction; later changes to the
  // client do not reach a request already prepared.
  bool FDisableCache;
  void* FErrorDlgParent;
};

// Holds status and header text from construction on, but leaves the body in the library until
// GetResponseData is called.
class TResponse final : public detail::TQvHTTPResponseBase<TRequest, IQvHTTPRequestEx> {
public:
  TResponse(TRequest* ARequest, Word AStatus, std::string AStatusText);

  // Asks the library by name and does not search FResponseHeaders, so it depends on the request
  // handle.
  std::string GetHeaderValue(std::string_view AName) override {
    return HttpQueryInfo(FRequestHandle->GetHandle(true), HTTP_QUERY_CUSTOM, AName);
  }
  void GetResponseData(TStream* AResponse) override;
  void CheckError() override;
};

void TRequest::Init() {
  // The connection's credentials answer the server's challenges.
  InitFromClient([this](HINTERNET S, const TQvHTTPTimeOuts*) {
    return InternetConnect(S, FURLData.Hostname, FURLData.Port, FURLData.Username, FURLData.Password, stHTTP, false,
                           0);
  });
  // These go to the session handle, which other requests of the session share, so the latest Init
  // decides there. DoSend repeats the send and receive limits on its own request handle; the
  // connect limit is set only here.
  const TQvHTTPTimeOuts* T = FHTTPClient->GetTimeOuts();
  const HINTERNET S = FSession->GetSession();
  SetDword(S, INTERNET_OPTION_CONNECT_TIMEOUT, static_cast<Cardinal>(T->GetConnectTimeOut()));
  SetDword(S, INTERNET_OPTION_SEND_TIMEOUT, static_cast<Cardinal>(T->GetSendTimeOut()));
  SetDword(S, INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<Cardinal>(T->GetReceiveTimeOut()));
}

// Empty while there is no request handle. The query level is the one TResponse uses for the
// response headers, except for the top bit.
std::string TRequest::GetRawHeaders() {
  HINTERNET H = Handle(false);
  if (!H) return {};
  return HttpQueryInfo(H, HTTP_QUERY_RAW_HEADERS_CRLF | 0x80000000u, "");
}

// Cookies are joined into one line: adding a=1 and then b=2 gives "a=1; b=2". Other headers
// replace an existing one of the same name, so the repeated passes of DoSend do not pile up
// duplicates.
void TRequest::AddHandleHeader(const std::string& ALine, bool ACookie) {
  if (ACookie)
    HttpAddRequestHeaders(Handle(true), ALine, {hmfAdd, hmfCoalesceWithSemiColon});
  else
    HttpAddRequestHeaders(Handle(true), ALine, {hmfAdd, hmfReplace});
}

void TRequest::SetClientCertificate(const void* ACert, Cardinal ASize) {
  // The bytes of a PEM file (certificate and key) or of a PKCS#12 file.
  if (!ACert || !ASize) return;
  // The format is recognised from the bytes, so the event handler need not say which kind of file
  // it supplies.
  InternetSetOption(Handle(true),
                    detail::QvIsPEM(ACert, ASize) ? WINHTTP_OPTION_CLIENT_CERT_PEM : WINHTTP_OPTION_CLIENT_CERT_PKCS12,
                    ACert, ASize);
}

// True means that a handler was called, not that it supplied a certificate. The function given to
// the handler captures this request and must not be kept beyond the request's life.
bool TRequest::CallClientCertificate() {
  TQvHTTPOnGetClientCertificate E = FHTTPClient ? FHTTPClient->GetOnGetClientCertificate() : nullptr;
  if (!E) return false;
  E([this](const void* ACert, Cardinal ASize) { SetClientCertificate(ACert, ASize); });
  return true;
}

// ACertificateError is true for the whole dialog group, not just for certificate codes, and false
// for a 401 or 407 answer. The OnError event comes first because its handler may supply a parent
// window or withdraw AllowContinue.
bool TRequest::ErrorDialog(Cardinal ACode, bool ACertificateError, Cardinal& ASkipped) {
  void* Parent = FErrorDlgParent;
  bool AllowContinue = true;
  if (FHTTPClient && FHTTPClient->GetOnError()) FHTTPClient->GetOnError()(this, ACode, Parent, AllowContinue);
  if (ACertificateError && !Parent) HttpCheckError("HttpSendRequest", ACode, "URL: " + FURL);
  // Without a window a refused login is not an error at this point: false ends the loop, and the
  // 401 or 407 answer is delivered as it is.
  if (!Parent) return false;
  const Cardinal Flags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | (AllowContinue ? FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS : 0);
  if (ACertificateError) {
    const bool Covered = (ACode == ERROR_INTERNET_INVALID_CA && FSecurityFlags.Contains(sfIgnoreUnknownCA)) ||
                         (ACode == ERROR_INTERNET_SEC_CERT_CN_INVALID &&
                          FSecurityFlags.Contains(sfIgnoreInvalidCommonName)) ||
                         (ACode == ERROR_INTERNET_SEC_CERT_DATE_INVALID &&
                          FSecurityFlags.Contains(sfIgnoreInvalidCertDate)) ||
                         (IsRevocationError(ACode) && FSecurityFlags.Contains(sfIgnoreRevocation));
    // An error the flags already permit gets one resend without a dialog. With sfIgnoreUnknownCA
    // set, the first ERROR_INTERNET_INVALID_CA is stored in ASkipped and returns true; the same
    // code on the next send returns false, and DoSend reports it.
    if (Covered) {
      const bool Again = ACode != ASkipped;
      ASkipped = ACode;
      return Again;
    }
  }
  const Cardinal R = api::InternetErrorDlg(Parent, Handle(true), ACode, Flags, nullptr);
  switch (R) {
    case 0:
      // A closed login dialog without a retry request leaves the answer as it is.
      if (!ACertificateError) return false;
      switch (ACode) {
        case ERROR_INTERNET_SEC_CERT_DATE_INVALID: FSecurityFlags.Include(sfIgnoreInvalidCertDate); break;
        case ERROR_INTERNET_SEC_CERT_CN_INVALID: FSecurityFlags.Include(sfIgnoreInvalidCommonName); break;
        case ERROR_INTERNET_INVALID_CA: FSecurityFlags.Include(sfIgnoreUnknownCA); break;
        case ERROR_INTERNET_SEC_CERT_ERRORS: case ERROR_INTERNET_SEC_CERT_REV_FAILED: case ERROR_INTERNET_SEC_CERT_REVOKED:
          FSecurityFlags.Include(sfIgnoreRevocation);
          break;
        // Other codes of the group have no flag that could let them pass, so sending again would
        // change nothing.
        default: return false;
      }
      // The consent is recorded either way, but a handler that cleared AllowContinue still
      // prevents the resend.
      return AllowContinue;
    case ERROR_INVALID_HANDLE: throw EQvWinINetInvalidArgument("The provided WindowHandle is invalid!");
    case ERROR_CANCELLED: throw EAbort("Cancelled");
    // The usual result after the user has typed new credentials, and the only one that sends again
    // after a 401 or 407.
    case ERROR_INTERNET_FORCE_RETRY: return true;
    default: HttpCheckError("InternetErrorDlg", R, "URL: " + FURL); return false;
  }
}

// Reuses one handle for all passes of the loop, so whatever a pass writes to it is still there on
// the next and must be replaced or removed.
IRef<IQvHTTPResponse> TRequest::DoSend() {
  if (!FSession || !FHTTPClient) throw EAbort("The handle has already been closed!");
  // 1: open flags.
  Cardinal Flags = INTERNET_FLAG_KEEP_CONNECTION;
  if (FURLData.Scheme == "https") Flags |= INTERNET_FLAG_SECURE;
  if (FRedirectPolicy == rdpNever) Flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
  if (FRedirectPolicy == rdpDisallowHttpsToHttp) Flags |= INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS;
  // WinINet must keep out of cookie handling here, because the loop below writes the Cookie header
  // itself.
  if (FCookieHandling == chManual) Flags |= INTERNET_FLAG_NO_COOKIES;
  if (FDisableCache) Flags |= INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_PRAGMA_NOCACHE;
  // 2: proxy credentials, on the connection (they go to the proxy only).
  if (!FProxyCredentials.GetUserName().empty()) {
    const std::string& U = FProxyCredentials.GetUserName();
    InternetSetOption(FConnectHandle, INTERNET_OPTION_PROXY_USERNAME, U.data(), static_cast<Cardinal>(U.size()));
  }
  if (!FProxyCredentials.GetPassword().empty()) {
    const std::string& P = FProxyCredentials.GetPassword();
    InternetSetOption(FConnectHandle, INTERNET_OPTION_PROXY_PASSWORD, P.data(), static_cast<Cardinal>(P.size()));
  }
  // 3: open the request.
  HINTERNET H = HttpOpenRequest(FConnectHandle, QvHTTPMethod[FMethod], FURLData.Resource, Flags,
                                QvHTTPVersion[FHTTPVersion], Trim(FRequestHeaders.ValueOfName("Referer")),
                                Trim(FRequestHeaders.ValueOfName("Accept")), 0);
  // This has to come before the loop: the header and certificate methods take the request handle
  // from Handle(true), not from the local H.
  detail::QvRegisterRequest(FSession, H, FCancelLock, FCancelled, FRequestHandle, WinINetErrorMsg(ERROR_INTERNET_OPERATION_CANCELLED));
  const TQvHTTPTimeOuts* T = FHTTPClient->GetTimeOuts();
  SetDword(H, INTERNET_OPTION_SEND_TIMEOUT, static_cast<Cardinal>(T->GetSendTimeOut()));
  SetDword(H, INTERNET_OPTION_RECEIVE_TIMEOUT, static_cast<Cardinal>(T->GetReceiveTimeOut()));
  // 4: the send loop.
  Cardinal Skipped = 0;
  bool First = true, Resend = true;
  detail::QvPrepareRequestHeaders(FRequestHeaders, FBodyContentType);
  while (Resend) {
    Resend = false;
    if (FRequestHeaders.Count() > 0) HttpAddRequestHeaders(H, FRequestHeaders.GetText(), {hmfAdd, hmfReplace});
    for (int I = 0; I < FCustomHeaders.Count(); ++I) AddHeader(FCustomHeaders.GetName(I), FCustomHeaders.GetValue(I));
    // The old Cookie header is removed first, since cookies are appended: without this a second
    // pass would turn "a=1" into "a=1; a=1". On the first pass there is nothing to remove, so the
    // result is ignored.
    if (FCookieHandling == chManual) {
      (void)api::HttpAddRequestHeaders(H, "Cookie:", 7, HTTP_ADDREQ_FLAG_REPLACE);
      FSession->GetCookies()->GetCookies(FURLData,
                                         [this](const std::string& N, const std::string& V) { AddCookie(N, V); });
      for (int I = 0; I < FCustomCookies.Count(); ++I) AddCookie(FCustomCookies.GetName(I), FCustomCookies.GetValue(I));
    }
    // Rebuilt on each pass because ErrorDialog may have added a flag: after the user accepts an
    // expired certificate, the next pass includes SECURITY_FLAG_IGNORE_CERT_DATE_INVALID.
    Cardinal Sec = 0;
    if (FSecurityFlags.Contains(sfIgnoreInvalidCertDate)) Sec |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    if (FSecurityFlags.Contains(sfIgnoreUnknownCA)) Sec |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (FSecurityFlags.Contains(sfIgnoreInvalidCommonName)) Sec |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
    if (FSecurityFlags.Contains(sfIgnoreRevocation)) Sec |= SECURITY_FLAG_IGNORE_REVOCATION;
    if (Sec) SetDword(H, INTERNET_OPTION_SECURITY_FLAGS, Sec);
    // Basic goes ahead only to an origin that challenged this client with it before; the
    // connection's credentials answer any other origin's challenge.
    const TQvCredentials* Cr = FHTTPClient->GetCredentials();
    // Empty unless OAuth 2 is chosen, so Basic that is not yet allowed for this origin falls
    // through both branches and sends no Authorization header from here. Digest and NTLM add none
    // either.
    const std::string Token =
        FHTTPClient->GetAuthentication() == authOAuth2 ? FHTTPClient->GetOAuthBearerToken() : std::string();
    if (FHTTPClient->GetAuthentication() == authBasic && !Cr->GetUserName().empty() && !Cr->GetPassword().empty() &&
        FHTTPClient->GetBasicAllowed(FURLData))
      AddHeader("Authorization", "Basic " + QvBase64Encode(Cr->GetUserName() + ":" + Cr->GetPassword()));
    else if (!Token.empty())
      AddHeader("Authorization", "Bearer " + Token);
    // Raised on each pass, so a resent request triggers it again. The first time it comes before
    // the body is read.
    FHTTPClient->DoOnRequest(IRef<IQvHTTPRequest>(this));
    // The body is read once into FBodyBuf and resends use that copy, as the stream has already
    // been consumed. The certificate event is likewise raised just once in advance.
    if (First) {
      detail::QvReadRequestBody(FBody, FBodyBuf);
      if (FHTTPClient->GetOnGetClientCertificate()) CallClientCertificate();
      First = false;
    }
    const auto Size = static_cast<DWORD>(FBodyBuf.size());
    if (!api::HttpSendRequest(H, nullptr, 0, FBodyBuf.empty() ? nullptr : FBodyBuf.data(), Size)) {
      // Fetched before the event below, whose handler could make calls that overwrite the thread's
      // last error.
      const Cardinal Code = api::InternetGetLastError();
      if (Code != 0 && FHTTPClient) FHTTPClient->DoOnRequestError(IRef<IQvHTTPRequest>(this), Code);
      if (InDialogGroup(Code)) {
        Resend = ErrorDialog(Code, true, Skipped);
        if (!Resend) HttpCheckError("HttpSendRequest", Code, "URL: " + FURL);
        // A failed send has no status to read, so this goes straight to the loop test.
        continue;
      }
      // The certificate is tried at once with a single direct send, without new headers or another
      // OnRequest event. If that send fails too, its error is reported whatever the code.
      if (Code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && CallClientCertificate()) {
        if (!api::HttpSendRequest(H, nullptr, 0, FBodyBuf.empty() ? nullptr : FBodyBuf.data(), Size))
          HttpCheckError("HttpSendRequest", api::InternetGetLastError(), "URL: " + FURL);
      } else {
        HttpCheckError("HttpSendRequest", Code, "URL: " + FURL);
      }
    }
    // An unreadable status becomes 0, which is outside 200 to 299, so CheckError raises for it.
    FStatusCode = static_cast<Word>(StrToIntDef(HttpQueryInfo(H, HTTP_QUERY_STATUS_CODE, ""), 0));
    FStatusText = HttpQueryInfo(H, HTTP_QUERY_STATUS_TEXT, "");
    if (FStatusCode == 401 || FStatusCode == 407) Resend = ErrorDialog(ERROR_INTERNET_LOGIN_FAILURE, false, Skipped);
  }
  // 5: the response, its cookies into the jar, the response event.
  return Answer(IRef<IQvHTTPResponse>(new TResponse(this, FStatusCode, FStatusText)));
}

TResponse::TResponse(TRequest* ARequest, Word AStatus, std::string AStatusText)
    : TQvHTTPResponseBase(ARequest, AStatus, std::move(AStatusText)) {
  // Read after the loop has ended, so these are the headers of the final answer and not of an
  // earlier refused attempt.
  FResponseHeaders.SetText(HttpQueryInfo(FRequestHandle->GetHandle(true), HTTP_QUERY_RAW_HEADERS_CRLF, ""));
}

// QvReadBody does the copying and gets the WinINet calls as functions: bytes available, read,
// expected total, progress, test for deflate, and the report of a decoding failure.
void TResponse::GetResponseData(TStream* AResponse) {
  HINTERNET H = FRequestHandle->GetHandle(true);
  const std::string Server = "URL: " + FRequest->GetURL();
  Cardinal First = 0;
  detail::QvReadBody(
      AResponse,
      [&]() -> Cardinal {
        DWORD N = 0;
        if (!api::InternetQueryDataAvailable(H, &N, 0, 0))
          HttpCheckError("InternetQueryDataAvailable", api::InternetGetLastError(), Server);
        // Keeps the first size that is not zero, as a substitute total for answers without a
        // Content-Length.
        if (!First) First = N;
        return N;
      },
      [&](void* B, Cardinal N) -> Cardinal {
        DWORD Got = 0;
        if (!api::InternetReadFile(H, B, N, &Got)) HttpCheckError("InternetReadFile", api::InternetGetLastError(), Server);
        // May be less than N; the count actually read is what the caller has to use.
        return Got;
      },
      [&]() -> Cardinal {
        DWORD V = 0, L = sizeof V;
        // With no Content-Length and 4096 bytes available at first, the total is 4096 even if more
        // follows, so it is an estimate for the progress display and not a limit.
        return api::HttpQueryInfo(H, HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &V, &L, nullptr) ? V : First;
      },
      [this](TStream* S, Cardinal N, Cardinal Total) { Progress(S, N, Total); },
      [this] { return SameText(GetHeaderValue("Content-Encoding"), "deflate"); },
      [&] { HttpCheckError("InternetReadFile", ERROR_INTERNET_DECODING_FAILED, Server); });
}

// A 204 passes, while a 304 or 404 raises EQvHTTPException together with the response. 401 and 407
// raise the WinINet login failure instead, so a refused login looks like an error of the library.
void TResponse::CheckError() {
  const Word S = FStatus.StatusCode;
  if (S >= 200 && S <= 299) return;
  if (S != 401 && S != 407) throw EQvHTTPException(GetResponse(), S);
  throw EQvWinINetHException(FRequest->GetURL(), ERROR_INTERNET_LOGIN_FAILURE, {});
}

}  // namespace

// ---------------------------------------------------------------------------
// Client
// ---------------------------------------------------------------------------
TQvWinINetClient::TQvWinINetClient(TComponent* AOwner) : TQvCustomHTTPClient(AOwner) {}
TQvWinINetClient::~TQvWinINetClient() = default;

// The unchecked cast relies on the session being of this type: NewSession creates no other, and
// SetSession accepts no other. A null session stays null.
TQvWinINetSession* TQvWinINetClient::Session() { return static_cast<TQvWinINetSession*>(GetSessionObject()); }
void TQvWinINetClient::SetSession(TQvWinINetSession* Value) { AssignSession(Value); }

void TQvWinINetClient::SetSecurityFlags(TQvHTTPSecurityFlags Value) {
  // DoSend has no WinINet option for this flag, so it is dropped and the client does not report it
  // as active.
  Value.Exclude(sfIgnoreWrongUsage);
  TQvCustomHTTPClient::SetSecurityFlags(Value);
}

void TQvWinINetClient::SetAuthentication(TQvHTTPAuthentication Value) {
  switch (Value) {
    case authNone: case authBasic: case authDigest: case authNTLM: case authOAuth2: break;
    // Schemes this back end does not offer turn into authNone without an error, so reading the
    // property back may give a different value.
    default: Value = authNone; break;
  }
  TQvCustomHTTPClient::SetAuthentication(Value);
}

TQvCustomHTTPSession* TQvWinINetClient::NewSession() { return new TQvWinINetSession(this); }
bool TQvWinINetClient::IsOwnSession(TObject* AObject) const {
  // Also false for null.
  return dynamic_cast<TQvWinINetSession*>(AObject) != nullptr;
}

IRef<IQvHTTPRequestEx> TQvWinINetClient::PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                        const UTF8String& ABody, std::string_view ABodyContentType) {
  BeforeRequest();
  // True hands the stream over: it is created here for the text, and the request has to free it.
  return detail::QvNewRequest<TRequest>(this, AHTTPMethod, AURL, detail::QvTextBodyStream(ABody), true,
                                        ABodyContentType);
}

IRef<IQvHTTPRequestEx> TQvWinINetClient::PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                        TStream* ABody, std::string_view ABodyContentType) {
  BeforeRequest();
  // False leaves the stream with the caller, who must keep it alive at least until the first pass
  // of DoSend has read it.
  return detail::QvNewRequest<TRequest>(this, AHTTPMethod, AURL, ABody, false, ABodyContentType);
}

}  // namespace qv
