// What the two client back ends share inside the library: origin keys, the Set-Cookie
// lookup, the deflate step of a body read, the choice of the strongest scheme, the
// client-certificate hand-over, and the request and response objects up to the calls
// that differ between the two APIs.
#pragma once

#include "Components/network/client/uQvHTTPClient.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinHTTPH.h"
#include "Components/common/uQvObjects.h"
#include "Components/common/uQvStreams.h"
#include "Platform/rtl/SysUtils.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv::detail {

/// "scheme://host:port" with scheme and host in lower case.
[[nodiscard]] std::string QvOriginKey(const TQvURLData& AURLData);
/// The value after the first "=" of the first "Set-Cookie" header whose cookie name is
/// exactly AName (attributes included); empty when there is none.
[[nodiscard]] std::string QvFindSetCookie(TQvHTTPHeaderList* AHeaders, std::string_view AName);
/// Inflates in place the bytes written to AStream from AStart on (zlib-wrapped or raw
/// deflate); bytes before AStart stay as they are. False, with the bytes left, when they
/// do not inflate.
[[nodiscard]] bool QvInflateFrom(TStream* AStream, Int64 AStart);
/// The strongest scheme of the set: Negotiate, NTLM, Digest, then Basic; AFallback for
/// an empty set (or one with Passport only).
[[nodiscard]] TWINHTTP_AUTH_SCHEME QvStrongestScheme(TWINHTTP_AUTH_SCHEMES ASchemes, TWINHTTP_AUTH_SCHEME AFallback);
/// Whether the bytes are a PEM text (else they are taken as PKCS#12).
[[nodiscard]] bool QvIsPEM(const void* AData, Cardinal ASize);

/// Drops User-Agent, Referer and Accept (they travel apart) and sets Content-Type when
/// one is given.
void QvPrepareRequestHeaders(TQvHTTPHeaderList& AHeaders, std::string_view AContentType);
/// Reads the rest of ABody (nullptr: none) into ABuffer.
void QvReadRequestBody(TStream* ABody, std::string& ABuffer);

/// Registers a new request handle with the session and stores its wrapper in ASlot
/// under ALock; a session that is closing, or a cancel (ACancelled) that came before the
/// handle existed, ends the request as a silent abort with AAbortText.
void QvRegisterRequest(TQvCustomHTTPSession* ASession, HINTERNET AHandle, std::mutex& ALock, const bool& ACancelled,
                       IRef<IQvHTTPRequestHandle>& ASlot, const std::string& AAbortText);

/// Guards the free-notification lists between requests and their client and session: a
/// session serves clients on several threads, and each request registers with it.
[[nodiscard]] std::mutex& QvNotifyLock();

/// The body loop both responses run: while Available() gives a count, Read reads a block
/// of that size, the block goes to AStream and AProgress; a deflate body (AIsDeflate)
/// is inflated afterwards in the part this call wrote; one that does not inflate goes to
/// ABadDeflate, which raises the back end's error.
void QvReadBody(TStream* AStream, const std::function<Cardinal()>& AAvailable,
                const std::function<Cardinal(void*, Cardinal)>& ARead, const std::function<Cardinal()>& ATotal,
                const std::function<void(TStream*, Cardinal, Cardinal)>& AProgress,
                const std::function<bool()>& AIsDeflate, const std::function<void()>& ABadDeflate);

/// The request both back ends build: what it keeps of its client, its life against the
/// client and session (free notifications), the connection it reuses, the headers and
/// cookies added before the handle exists, and cancelling from any thread. TClient and
/// TSession are the back end's own classes; EError is its exception class.
template <class TClient, class TSession, class IRequest, class EError>
class TQvHTTPRequestBase : public TQvComponent, public virtual IRequest {
public:
  TQvHTTPRequestBase(TClient* AClient, TQvHTTPMethod AMethod, std::string_view AURL, TStream* ABody, bool AFreeBody,
                     std::string_view AContentType)
      : TQvComponent(nullptr), FHTTPClient(AClient), FHTTPVersion(AClient->GetHTTPVersion()), FMethod(AMethod),
        FURL(Trim(AURL)), FBody(ABody), FFreeBody(AFreeBody), FBodyContentType(AContentType),
        FSecurityFlags(AClient->GetSecurityFlags()), FRedirectPolicy(AClient->GetRedirectPolicy()),
        FCookieHandling(AClient->GetCookieHandling()) {
    SetAutoDestroy(true);
  }

  ~TQvHTTPRequestBase() override {
    if (FSession && FRequestHandle) FSession->RemoveRequest(FRequestHandle);
    FRequestHandle = nullptr;
    if (FSession && FHTTPClient && FCloseConnection) FSession->GetConnections()->RemoveClient(FHTTPClient);
    std::lock_guard<std::mutex> L(QvNotifyLock());
    if (FHTTPClient) FHTTPClient->RemoveFreeNotification(this);
    if (FSession) FSession->RemoveFreeNotification(this);
    if (FFreeBody) delete FBody;
  }

  TStream* GetBody() override { return FBody; }
  std::string GetURL() override { return FURL; }
  TQvURLData GetURLData() override { return FURLData; }

  void AddHeader(std::string_view AName, std::string_view AValue) override {
    QvCheckHeaderText(AName, AValue);
    if (FRequestHandle)
      AddHandleHeader(std::string(AName) + ": " + std::string(AValue), false);
    else
      FCustomHeaders.Add(AName, AValue);
  }

  void AddCookie(std::string_view AName, std::string_view AValue) override {
    if (FCookieHandling != chManual)
      throw EError("Adding Cookies is only allowed when the CookieHandling is sset the chManual!");
    QvCheckHeaderText(AName, AValue);
    if (FRequestHandle)
      AddHandleHeader("Cookie: " + std::string(AName) + "=" + std::string(AValue), true);
    else
      FCustomCookies.Add(AName, AValue);
  }

  IRef<IQvHTTPResponse> SendRequest() override {
    try {
      return DoSend();
    } catch (...) {
      FCloseConnection = true;
      throw;
    }
  }

  void CancelRequest() override {
    // May come from another thread, also before the send has opened its handle.
    IRef<IQvHTTPRequestHandle> H;
    {
      std::lock_guard<std::mutex> L(FCancelLock);
      FCancelled = true;
      H = FRequestHandle;
    }
    if (H) H->CloseHandle();
  }

  TClient* Client() const noexcept { return FHTTPClient; }
  HINTERNET Handle(bool ARaise) { return FRequestHandle ? FRequestHandle->GetHandle(ARaise) : nullptr; }
  const IRef<IQvHTTPRequestHandle>& HandleRef() const noexcept { return FRequestHandle; }

protected:
  /// Adds one header line to the open request handle; ACookie coalesces it into the
  /// request's Cookie header.
  virtual void AddHandleHeader(const std::string& ALine, bool ACookie) = 0;
  virtual IRef<IQvHTTPResponse> DoSend() = 0;

  void Notification(TComponent* AComponent, TOperation Operation) override {
    TQvComponent::Notification(AComponent, Operation);
    if (Operation != opRemove) return;
    if (AComponent == FHTTPClient) FHTTPClient = nullptr;
    if (AComponent == FSession) {
      FSession = nullptr;
      FRequestHandle = nullptr;
    }
  }

  /// What both back ends take from the client when the request is prepared, and the
  /// connection: the cached one for the client and origin, or AConnect's new handle
  /// (a cached one whose connect time-out changed is replaced).
  void InitFromClient(const std::function<HINTERNET(HINTERNET ASession, const TQvHTTPTimeOuts* ATimeOuts)>& AConnect) {
    TClient* C = FHTTPClient;
    {
      std::lock_guard<std::mutex> L(QvNotifyLock());
      C->FreeNotification(this);
    }
    FCloseConnection = C->GetRequestHeaders()->GetConnection() == ctClose &&
                       C->GetRequestHeaders()->GetAssignedValues().Contains(rhfConnection);
    FSession = C->Session();
    {
      std::lock_guard<std::mutex> L(QvNotifyLock());
      FSession->FreeNotification(this);
    }
    FRequestHeaders.Assign(C->GetRequestHeaders());
    FProxyCredentials.Assign(C->GetProxyCredentials());
    FURLData = QvDecodeURL(FURL);
    FURLCredentials = !FURLData.Username.empty() || !FURLData.Password.empty();
    if (FURLData.Username.empty()) FURLData.Username = C->GetCredentials()->GetUserName();
    if (FURLData.Password.empty()) FURLData.Password = C->GetCredentials()->GetPassword();
    const TQvHTTPTimeOuts* T = C->GetTimeOuts();
    TQvHTTPConnections* Cache = FSession->GetConnections();
    Cache->Lock();
    try {
      TQvHTTPConnection* Conn = Cache->FindConnection(C, FURLData.Scheme, FURLData.Hostname, FURLData.Port);
      if (Conn && Conn->TimeOuts()->GetConnectTimeOut() != T->GetConnectTimeOut()) {
        Cache->RemoveConnection(Conn);
        Conn = nullptr;
      }
      if (!Conn)
        Conn = Cache->AddConnection(C, AConnect(FSession->GetSession(), T), T, FURLData.Scheme, FURLData.Hostname,
                                    FURLData.Port);
      FConnectHandle = Conn->Handle();
    } catch (...) {
      Cache->Unlock();
      throw;
    }
    Cache->Unlock();
  }

  /// The response's Set-Cookie headers go into the session's jar, then the client's
  /// response event sees it.
  IRef<IQvHTTPResponse> Answer(IRef<IQvHTTPResponse> R) {
    TQvHTTPHeaderList* RH = R->GetHeaders();
    for (int I = 0; I < RH->Count(); ++I)
      if (RH->GetName(I) == "Set-Cookie" && FSession) FSession->GetCookies()->Add(FURLData, RH->GetValue(I));
    if (FHTTPClient) FHTTPClient->DoOnResponse(R);
    return R;
  }

  HINTERNET FConnectHandle = nullptr;
  bool FCloseConnection = false;
  std::mutex FCancelLock;
  bool FCancelled = false;
  IRef<IQvHTTPRequestHandle> FRequestHandle;
  TClient* FHTTPClient;
  TSession* FSession = nullptr;
  TQvHTTPVersion FHTTPVersion;
  TQvHTTPMethod FMethod;
  std::string FURL;
  TQvURLData FURLData;
  // The credentials came in the URL (they belong to its origin).
  bool FURLCredentials = false;
  TStream* FBody;
  bool FFreeBody;
  std::string FBodyBuf;
  std::string FBodyContentType;
  TQvCredentials FProxyCredentials;
  TQvHTTPSecurityFlags FSecurityFlags;
  TQvHTTPHeaderList FRequestHeaders;
  TQvHTTRedirectPolicy FRedirectPolicy;
  TQvHTTPCookieHandling FCookieHandling;
  TQvHTTPHeaderList FCustomHeaders;
  TQvHTTPHeaderList FCustomCookies;
  Word FStatusCode = 0;
  std::string FStatusText;
};

/// The response both back ends build on their request: it keeps the request (and its
/// handle) alive, answers the request's own interface, and reads the body once.
template <class TRequest, class IRequest>
class TQvHTTPResponseBase : public TInterfacedObject, public virtual IQvHTTPResponse {
public:
  TQvHTTPResponseBase(TRequest* ARequest, Word AStatus, std::string AStatusText)
      : FRequest(ARequest), FRequestObj(ARequest), FRequestHandle(ARequest->HandleRef()),
        FStatus{AStatus, std::move(AStatusText)} {}

  TQvHTTPStatus GetStatus() override { return FStatus; }
  TQvHTTPHeaderList* GetHeaders() override { return &FResponseHeaders; }
  std::string GetCookie(std::string_view AName) override { return QvFindSetCookie(&FResponseHeaders, AName); }

  std::string GetResponse() override {
    if (!FResponseData) {
      FResponseData = std::make_unique<TQvStringStream>(65001, 16);
      this->GetResponseData(FResponseData.get());
    }
    return FResponseData->GetString();
  }

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (IID == IRequest::IID && Obj) {
      *Obj = static_cast<IRequest*>(FRequest.get());
      FRequest->_AddRef();
      return S_OK;
    }
    return TInterfacedObject::QueryInterface(IID, Obj);
  }

protected:
  /// The progress of a body read goes to the client's event, while the client lives.
  void Progress(TStream* AStream, Cardinal ACount, Cardinal ATotal) {
    if (auto* C = FRequestObj->Client()) C->DoProgress(AStream, ACount, ATotal);
  }

  IRef<IRequest> FRequest;
  TRequest* FRequestObj;
  IRef<IQvHTTPRequestHandle> FRequestHandle;
  TQvHTTPStatus FStatus;
  TQvHTTPHeaderList FResponseHeaders;
  std::unique_ptr<TQvStringStream> FResponseData;
};

/// The body stream of a text body (UTF-8 bytes, position 0); the request frees it.
[[nodiscard]] TStream* QvTextBodyStream(const UTF8String& ABody);

/// Makes a back end's request and runs its Init; AFreeBody hands ABody to the request
/// (it is freed here when the request cannot be made).
template <class TRequest, class TClient>
IRef<IQvHTTPRequestEx> QvNewRequest(TClient* AClient, TQvHTTPMethod AMethod, std::string_view AURL, TStream* ABody,
                                    bool AFreeBody, std::string_view AContentType) {
  IRef<TRequest> R;
  try {
    R = new TRequest(AClient, AMethod, AURL, ABody, AFreeBody, AContentType);
  } catch (...) {
    if (AFreeBody) delete ABody;
    throw;
  }
  R->Init();
  return IRef<IQvHTTPRequestEx>(R.get());
}

}  // namespace qv::detail
