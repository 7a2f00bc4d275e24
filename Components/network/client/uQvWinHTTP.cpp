/*
 * Implements the session and client bases of the HTTP clients and, on top of them, the WinHTTP
 * session, request and response. A client prepares a request after BeforeRequest has opened the
 * session and, for OAuth2, fetched a token; DoSend then opens the handle, applies headers,
 * cookies, TLS options and credentials, sends, and answers a proxy and a server challenge once
 * each. The response reads from the same request handle and closes it when it ends. Sessions can
 * be shared between clients, so their settings, request list and open state each have a lock.
 */
#include "Components/network/client/uQvWinHTTP.h"

#include "Components/common/uQvStreams.h"
#include "Components/network/client/uQvHTTPClient_Impl.h"
#include "Platform/rtl/SysUtils.h"

#include <zlib.h>

#include <algorithm>
#include <mutex>
#include <cstring>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------
namespace detail {

std::string QvOriginKey(const TQvURLData& AURLData) {
  return LowerCase(AURLData.Scheme) + "://" + LowerCase(AURLData.Hostname) + ":" + std::to_string(AURLData.Port);
}

// The first match wins and comes back with its attributes: for "sid", the header "sid=abc; Path=/"
// gives "abc; Path=/". An empty result can mean a missing cookie or one with an empty value.
std::string QvFindSetCookie(TQvHTTPHeaderList* AHeaders, std::string_view AName) {
  for (int I = 0; I < AHeaders->Count(); ++I) {
    if (AHeaders->GetName(I) != "Set-Cookie") continue;
    const std::string V = AHeaders->GetValue(I);
    // The exact name followed by "=": "sid" does not find "sidebar".
    if (V.size() > AName.size() && V.compare(0, AName.size(), AName) == 0 && V[AName.size()] == '=')
      return V.substr(AName.size() + 1);
  }
  return {};
}

namespace {
// Inflates AIn with the given window bits; false when the bytes are not such a stream.
bool Inflate(const std::string& AIn, int AWindowBits, std::string& AOut) {
  z_stream Z{};
  // Positive window bits expect a zlib header and checksum, negative ones a bare deflate stream.
  // When this call fails there is nothing to release, so the early return is complete.
  if (inflateInit2(&Z, AWindowBits) != Z_OK) return false;
  Z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AIn.data()));
  Z.avail_in = static_cast<uInt>(AIn.size());
  char Buf[16384];
  int Rc = Z_OK;
  AOut.clear();
  while (Rc == Z_OK) {
    Z.next_out = reinterpret_cast<Bytef*>(Buf);
    Z.avail_out = sizeof Buf;
    Rc = inflate(&Z, Z_NO_FLUSH);
    // Covers corrupt data and also Z_BUF_ERROR, which comes when the input ran out exactly as the
    // previous block filled the buffer.
    if (Rc != Z_OK && Rc != Z_STREAM_END) break;
    AOut.append(Buf, sizeof Buf - Z.avail_out);
    // Room left in the buffer with no input remaining means that inflate has nothing more to give,
    // so the stream was cut off. Rc is still Z_OK and the result is false, although AOut holds the
    // part that was read.
    if (Rc == Z_OK && Z.avail_in == 0 && Z.avail_out != 0) break;  // input ended early
  }
  inflateEnd(&Z);
  return Rc == Z_STREAM_END;
}
}  // namespace

// Replaces everything from AStart to the end of the stream with its inflated form. The compressed
// bytes are copied out first and the stream is changed only after inflating has succeeded, so a
// failure leaves its content as it was, with the position at the end.
bool QvInflateFrom(TStream* AStream, Int64 AStart) {
  const Int64 End = AStream->GetSize();
  // Nothing was written after AStart, which counts as success. It also guarantees that In[0] below
  // exists.
  if (End <= AStart) return true;
  std::string In(static_cast<std::size_t>(End - AStart), '\0');
  AStream->SetPosition(AStart);
  AStream->ReadBuffer(In.data(), static_cast<Int64>(In.size()));
  // A zlib header is two bytes whose value is a multiple of 31 with method 8; anything
  // else is taken as raw deflate, which servers send as well.
  const auto B0 = static_cast<unsigned char>(In[0]);
  // The common header 78 9C passes: the low four bits of 78 are 8, and 789C is 30876, which is 31
  // times 996.
  const bool Wrapped = In.size() >= 2 && (B0 & 0x0F) == 8 &&
                       ((B0 << 8) | static_cast<unsigned char>(In[1])) % 31 == 0;
  std::string Out;
  // The header test is only a guess, as raw deflate data can begin with two bytes that satisfy it.
  // The other form is therefore tried before the body is given up.
  if (!Inflate(In, Wrapped ? 15 : -15, Out) && !Inflate(In, Wrapped ? -15 : 15, Out)) {
    AStream->SetPosition(End);
    return false;
  }
  // Cutting the stream first matters when the output is shorter than the input, since compressed
  // bytes would otherwise remain behind it.
  AStream->SetSize(AStart);
  AStream->SetPosition(AStart);
  if (!Out.empty()) AStream->WriteBuffer(Out.data(), static_cast<Int64>(Out.size()));
  return true;
}

TWINHTTP_AUTH_SCHEME QvStrongestScheme(TWINHTTP_AUTH_SCHEMES ASchemes, TWINHTTP_AUTH_SCHEME AFallback) {
  // The order of this list is the ranking. An offer of Basic and NTLM gives NTLM, and Basic is
  // taken only when none of the other three is offered.
  for (TWINHTTP_AUTH_SCHEME S : {asNEGOTIATE, asNTLM, asDIGEST, asBASIC})
    if (ASchemes.Contains(S)) return S;
  return AFallback;
}

bool QvIsPEM(const void* AData, Cardinal ASize) {
  std::string_view T(static_cast<const char*>(AData), ASize);
  // Searches the whole buffer rather than its start, because PEM files may carry readable text
  // ahead of the first block.
  return T.find("-----BEGIN ") != std::string_view::npos;
}

// Takes out the headers that reach WinHTTP by another way, so that they are not sent twice. DoSend
// must read Referer and Accept before it calls this, as they are gone from the list afterwards.
void QvPrepareRequestHeaders(TQvHTTPHeaderList& AHeaders, std::string_view AContentType) {
  // Runs backwards because deleting an entry moves the later ones down; a forward loop would skip
  // the neighbour of each deleted header.
  for (int I = AHeaders.Count() - 1; I >= 0; --I) {
    const std::string N = AHeaders.GetName(I);
    if (SameText(N, "User-Agent") || SameText(N, "Referer") || SameText(N, "Accept")) AHeaders.Delete(I);
  }
  if (AContentType.empty()) return;
  // Replaces an existing entry, so the content type of the body wins over one set by hand. An
  // empty content type leaves the list's own entry alone.
  const int I = AHeaders.IndexOfName("Content-Type");
  if (I >= 0)
    AHeaders.SetValue(I, AContentType);
  else
    AHeaders.Add("Content-Type", AContentType);
}

// The caller owns the returned stream. The text overload of PrepareRequest hands it to the request
// with AFreeBody set to true.
TStream* QvTextBodyStream(const UTF8String& ABody) {
  auto* S = new TQvStringStream(65001, 16);
  try {
    S->WriteBytes(ABody);
  } catch (...) {
    delete S;
    throw;
  }
  // QvReadRequestBody starts at the current position. Without the rewind it would find nothing
  // after it and the request would go out with an empty body.
  S->SetPosition(0);
  return S;
}

// Copies from the current position to the end: a stream of 100 bytes standing at 40 gives 60
// bytes. A missing stream, or one already at its end, gives an empty buffer.
void QvReadRequestBody(TStream* ABody, std::string& ABuffer) {
  ABuffer.clear();
  if (!ABody) return;
  const Int64 N = ABody->GetSize() - ABody->GetPosition();
  if (N <= 0) return;
  ABuffer.resize(static_cast<std::size_t>(N));
  ABody->ReadBuffer(ABuffer.data(), N);
}

// One lock for the whole process, because clients on different threads may add themselves to or
// remove themselves from the notifications of the same shared session. As a function static it is
// created on first use.
std::mutex& QvNotifyLock() {
  static std::mutex M;
  return M;
}

// Hands a new handle to the session and stores its wrapper in the request's slot. On return the
// handle is registered and can be cancelled; otherwise EAbort is raised and the handle has been
// closed, here or in AddRequest.
void QvRegisterRequest(TQvCustomHTTPSession* ASession, HINTERNET AHandle, std::mutex& ALock, const bool& ACancelled,
                       IRef<IQvHTTPRequestHandle>& ASlot, const std::string& AAbortText) {
  IRef<IQvHTTPRequestHandle> W = ASession->AddRequest(AHandle);
  if (!W) throw EAbort(AAbortText);  // the session is closing
  // Storing the slot and testing the flag under one lock leaves no gap: a cancel that takes the
  // same lock either finds the handle in the slot or has set the flag in time for the test.
  std::lock_guard<std::mutex> L(ALock);
  ASlot = W;
  if (ACancelled) {  // cancelled before the handle existed
    W->CloseHandle();
    throw EAbort(AAbortText);
  }
}

// The loop shared by the response classes. The callbacks supply the size of the next block, the
// data, the expected total and the encoding, and a block size of 0 ends the body. Inflating needs
// the whole body and therefore comes last, so progress is reported in bytes as received, before
// decompression.
void QvReadBody(TStream* AStream, const std::function<Cardinal()>& AAvailable,
                const std::function<Cardinal(void*, Cardinal)>& ARead, const std::function<Cardinal()>& ATotal,
                const std::function<void(TStream*, Cardinal, Cardinal)>& AProgress,
                const std::function<bool()>& AIsDeflate, const std::function<void()>& ABadDeflate) {
  const Int64 Start = AStream->GetPosition();
  Cardinal Available = AAvailable();
  // An empty body needs no total, so the header is asked for only when data is waiting.
  const Cardinal Total = Available != 0 ? ATotal() : 0;
  bool Data = false;
  std::vector<char> Block;
  while (Available != 0) {
    Block.resize(Available);
    const Cardinal N = ARead(Block.data(), Available);
    if (N) AStream->WriteBuffer(Block.data(), N);
    Data = N != 0;
    AProgress(AStream, N, Total);
    Available = AAvailable();
  }
  // Only what this call wrote is inflated: the caller's stream may hold bytes of its own.
  if (Data && AIsDeflate() && !QvInflateFrom(AStream, Start)) ABadDeflate();
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Session base
// ---------------------------------------------------------------------------
TQvCustomHTTPSession::TQvCustomHTTPSession(TComponent* AOwner, std::string_view AUserAgent,
                                           TQvHTTPConnectionFactory AFactory)
    : TComponent(AOwner), FConnections(std::make_unique<TQvHTTPConnections>(std::move(AFactory))),
      FCookies(std::make_unique<TQvHTTPCookieList>()), FUserAgent(AUserAgent) {}

// Does not close anything: the handle functions are virtual and the derived part is already gone
// here. Each session class has to call Close in its own destructor.
TQvCustomHTTPSession::~TQvCustomHTTPSession() = default;

void TQvCustomHTTPSession::Open() {
  // The test and the opening share one lock, so two requests starting together do not open two
  // handles and lose one of them.
  std::lock_guard<std::mutex> L(FOpenLock);
  if (!FSession.load()) FSession.store(OpenHandle());
}

// Tears down from the inside out: requests, connections, then the session handle. It can be called
// repeatedly and on a session that was never opened. Afterwards Open works again, because the
// closing flag is reset on each exit.
void TQvCustomHTTPSession::Close() {
  // Set before the list is emptied, so that AddRequest turns new requests away while the handles
  // below are being closed.
  FClosing.store(true);
  struct TReset {
    std::atomic<bool>& F;
    ~TReset() { F.store(false); }
  } Reset{FClosing};
  std::vector<IRef<IQvHTTPRequestHandle>> Requests;
  {
    std::lock_guard<std::mutex> L(FRequestsLock);
    // The list is moved out so that the handles are closed without holding FRequestsLock. A
    // wrapper that calls RemoveRequest while closing would otherwise wait for a lock its own
    // thread holds.
    Requests.swap(FRequests);
  }
  for (auto It = Requests.rbegin(); It != Requests.rend(); ++It) (*It)->CloseHandle();
  FConnections->Lock();
  try {
    FConnections->Clear();
  } catch (...) {
    FConnections->Unlock();
    throw;
  }
  FConnections->Unlock();
  std::lock_guard<std::mutex> L(FOpenLock);
  // The exchange clears the field before the handle is closed, so GetActive does not report a
  // handle that is on its way out and a second Close finds nothing to do.
  if (HINTERNET H = FSession.exchange(nullptr)) {
    try {
      CloseSessionHandle(H);
    } catch (const Exception&) {  // the handle is forgotten in any case
    }
  }
}

bool TQvCustomHTTPSession::GetActive() { return FSession.load() != nullptr && !FClosing.load(); }

void TQvCustomHTTPSession::SetActive(bool Value) {
  if (Value)
    Open();
  else
    Close();
}

std::string TQvCustomHTTPSession::GetUserAgent() {
  std::lock_guard<std::mutex> L(FSettingsLock);
  return FUserAgent;
}
// The setters here only store their value. OpenHandle reads the settings when the session is
// opened, so a change on an open session takes effect after the next Close and Open.
void TQvCustomHTTPSession::SetUserAgent(std::string_view Value) {
  std::lock_guard<std::mutex> L(FSettingsLock);
  FUserAgent = Value;
}
TQvHTTPAccessType TQvCustomHTTPSession::GetAccessType() {
  std::lock_guard<std::mutex> L(FSettingsLock);
  return FAccessType;
}
void TQvCustomHTTPSession::SetAccessType(TQvHTTPAccessType Value) {
  std::lock_guard<std::mutex> L(FSettingsLock);
  FAccessType = Value;
  // Default access uses no named proxy, so an old name is dropped and cannot come back with a
  // later change of type.
  if (Value == atDefault) FProxyServer.clear();
}
std::string TQvCustomHTTPSession::GetProxyServer() {
  std::lock_guard<std::mutex> L(FSettingsLock);
  return FProxyServer;
}
void TQvCustomHTTPSession::SetProxyServer(std::string_view Value) {
  std::lock_guard<std::mutex> L(FSettingsLock);
  FProxyServer = Value;
  // Naming a proxy implies using it. Clearing the name leaves the access type as it was, so a
  // return to direct access needs SetAccessType as well.
  if (!Value.empty()) FAccessType = atProxy;
}
std::string TQvCustomHTTPSession::GetProxyServerBypass() {
  std::lock_guard<std::mutex> L(FSettingsLock);
  return FProxyServerBypass;
}
void TQvCustomHTTPSession::SetProxyServerBypass(std::string_view Value) {
  std::lock_guard<std::mutex> L(FSettingsLock);
  FProxyServerBypass = Value;
}

// Takes over AHandle in each case but null: it is wrapped and listed, or closed when the session
// is shutting down. After a null result the caller must not close it again.
IRef<IQvHTTPRequestHandle> TQvCustomHTTPSession::AddRequest(HINTERNET AHandle) {
  if (!AHandle) throw EQvHTTPException("No RequestHandle provided!", 500);
  if (FClosing.load()) {
    CloseRequestHandle(AHandle);
    return nullptr;
  }
  std::lock_guard<std::mutex> L(FRequestsLock);
  // Registering the same handle twice gives back the first wrapper. Two wrappers would each try to
  // close it.
  for (const auto& R : FRequests)
    if (R->GetHandle(false) == AHandle) return R;
  IRef<IQvHTTPRequestHandle> R = NewRequestHandle(AHandle);
  FRequests.push_back(R);
  return R;
}

// A handle that is not listed is ignored. That is the normal case during Close, which has emptied
// the list before it closes the handles.
void TQvCustomHTTPSession::RemoveRequest(HINTERNET AHandle) {
  std::lock_guard<std::mutex> L(FRequestsLock);
  for (auto It = FRequests.begin(); It != FRequests.end(); ++It)
    if ((*It)->GetHandle(false) == AHandle) {
      FRequests.erase(It);
      return;
    }
}

void TQvCustomHTTPSession::RemoveRequest(const IRef<IQvHTTPRequestHandle>& AHandle) {
  std::lock_guard<std::mutex> L(FRequestsLock);
  for (auto It = FRequests.begin(); It != FRequests.end(); ++It)
    if (*It == AHandle) {
      FRequests.erase(It);
      return;
    }
}

// ---------------------------------------------------------------------------
// Client base
// ---------------------------------------------------------------------------
TQvCustomHTTPClient::TQvCustomHTTPClient(TComponent* AOwner) : TQvHTTPClientBase(AOwner) {}

TQvCustomHTTPClient::~TQvCustomHTTPClient() {
  // The field is cleared first, so that Notification, should the deletion below reach it, no
  // longer matches this session.
  if (TQvCustomHTTPSession* S = FSession) {
    FSession = nullptr;
    S->GetConnections()->RemoveClient(this);
    // Ownership decides: a session that NewSession made for this client is closed and deleted,
    // while one shared with it stays open and only loses the connections and the notification of
    // this client.
    if (S->Owner() == this) {
      S->Close();
      delete S;
    } else {
      std::lock_guard<std::mutex> L(detail::QvNotifyLock());
      RemoveFreeNotification(S);
    }
  }
}

void TQvCustomHTTPClient::Notification(TComponent* AComponent, TOperation Operation) {
  TQvHTTPClientBase::Notification(AComponent, Operation);
  // A shared session can be destroyed before its clients. Dropping the pointer here lets the next
  // request create a new session instead of using a dead one.
  if (Operation == opRemove && AComponent == FSession) FSession = nullptr;
}

// Creates the session on demand but does not open it, so proxy and access type can be set before
// OpenHandle reads them.
TQvCustomHTTPSession* TQvCustomHTTPClient::GetSessionObject() {
  if (!FSession) FSession = NewSession();
  return FSession;
}

void TQvCustomHTTPClient::CheckSession() {
  if (!FSession) {
    FSession = NewSession();
    // The client's own user agent is given only to a session created at this point, and before
    // Open, since OpenHandle passes it to WinHTTP. A session that exists already keeps its own, as
    // other clients may share it.
    const std::string& UA = FRequestHeaders->GetUserAgent();
    if (!UA.empty()) FSession->SetUserAgent(UA);
  }
  FSession->Open();
}

void TQvCustomHTTPClient::BeforeRequest() {
  CheckSession();
  // Needs the session from the line above, because fetching a token can send requests through this
  // same client. DoSend later picks the token up with GetOAuthBearerToken.
  if (FAuthentication == authOAuth2) GetOAuthAccessToken();
}

IRef<IQvHTTPSession> TQvCustomHTTPClient::GetSession() { return IRef<IQvHTTPSession>(GetSessionObject()); }

// Moves the client from one session to another. Connections made for it in the old session go
// first. A notification is kept only for a session with a different owner, so that Notification
// can clear the pointer; an own session that is replaced is not deleted here.
void TQvCustomHTTPClient::AssignSession(TQvCustomHTTPSession* Value) {
  if (Value == FSession) return;
  if (FSession) {
    FSession->GetConnections()->RemoveClient(this);
    std::lock_guard<std::mutex> L(detail::QvNotifyLock());
    if (FSession->Owner() != this) RemoveFreeNotification(FSession);
  }
  FSession = Value;
  std::lock_guard<std::mutex> L(detail::QvNotifyLock());
  if (Value && Value->Owner() != this) FreeNotification(Value);
}

void TQvCustomHTTPClient::SetSession(const IRef<IQvHTTPSession>& Value) {
  if (!Value) {
    AssignSession(nullptr);
    return;
  }
  // The interface says nothing about the class behind it. IsOwnSession checks the object's real
  // type, which is what makes the static_cast below valid; it also refuses an interface without an
  // implementing object.
  auto* O = dynamic_cast<IQvObject*>(Value.get());
  TObject* Obj = O ? O->Implementor() : nullptr;
  if (!IsOwnSession(Obj)) throw EInvalidCast("Invalid class typecast");
  AssignSession(static_cast<TQvCustomHTTPSession*>(Obj));
}

TQvHTTPAccessType TQvCustomHTTPClient::GetAccessType() { return GetSessionObject()->GetAccessType(); }
void TQvCustomHTTPClient::SetAccessType(TQvHTTPAccessType Value) { GetSessionObject()->SetAccessType(Value); }

bool TQvCustomHTTPClient::GetBasicAllowed(const TQvURLData& AURLData) {
  std::lock_guard<std::mutex> L(FBasicLock);
  return FBasicOrigins.count(detail::QvOriginKey(AURLData)) > 0;
}

void TQvCustomHTTPClient::AllowBasic(const TQvURLData& AURLData) {
  std::lock_guard<std::mutex> L(FBasicLock);
  // The limit keeps a client that visits many hosts from growing without bound. An origin beyond
  // it is just not remembered, so Basic waits for a challenge there each time.
  if (FBasicOrigins.size() < 1024) FBasicOrigins.insert(detail::QvOriginKey(AURLData));
}

// ---------------------------------------------------------------------------
// WinHTTP session, connection and request handle
// ---------------------------------------------------------------------------
TQvWinHTTPSession::TQvWinHTTPSession(TComponent* AOwner)
    : TQvCustomHTTPSession(AOwner, "Quorvik WinHTTP Client",
                           [](const void* C, void* H, const TQvHTTPTimeOuts* T, std::string_view S,
                              std::string_view N, Word P) -> TQvHTTPConnection* {
                             // The factory through which the connection list of the session base
                             // creates WinHTTP connections without knowing their class.
                             return new TQvWinHTTPConnection(C, H, T, S, N, P);
                           }) {}

// Close must run here, while the overrides for closing WinHTTP handles still exist; in the base
// destructor the virtual calls would no longer reach them.
TQvWinHTTPSession::~TQvWinHTTPSession() { Close(); }

HINTERNET TQvWinHTTPSession::OpenHandle() {
  // Goes through the getters, which lock one setting at a time. Open holds FOpenLock meanwhile, a
  // different mutex, so the two do not block each other.
  return WinHttpOpen(GetUserAgent(), GetAccessType(), GetProxyServer(), GetProxyServerBypass(), false);
}
void TQvWinHTTPSession::CloseSessionHandle(HINTERNET AHandle) { WinHttpCloseHandle(AHandle, true); }
void TQvWinHTTPSession::CloseRequestHandle(HINTERNET AHandle) { WinHttpCloseHandle(AHandle, false); }
IRef<IQvHTTPRequestHandle> TQvWinHTTPSession::NewRequestHandle(HINTERNET AHandle) {
  return IRef<IQvHTTPRequestHandle>(new TQvWinHTTPRequestHandle(AHandle));
}

void TQvWinHTTPConnection::CloseConnection() {
  if (Handle()) WinHttpCloseHandle(Handle(), false);
}

// ---------------------------------------------------------------------------
// Request and response
// ---------------------------------------------------------------------------
namespace {

// The schemes a 401 or 407 challenge offers and the strongest of them; Basic alone when
// the offer cannot be read.
void ReadChallenge(HINTERNET H, TWINHTTP_AUTH_SCHEMES& ASupported, TWINHTTP_AUTH_SCHEME& AFirst) {
  try {
    TWINHTTP_AUTH_TARGET Target;
    WinHttpQueryAuthSchemes(H, ASupported, AFirst, Target);
    // Replaces the scheme WinHTTP names first with the strongest one of the whole offer. WinHTTP's
    // choice stays only when the offer has none of the four ranked schemes.
    AFirst = detail::QvStrongestScheme(ASupported, AFirst);
  } catch (const Exception&) {
    ASupported = {};
    AFirst = asBASIC;
  }
}

TWINHTTP_AUTH_SCHEME AuthenticationToScheme(TQvHTTPAuthentication A) {
  switch (A) {
    case authBasic: return asBASIC;
    case authNTLM: return asNTLM;
    case authNEGIOTIATE: return asNEGOTIATE;
    // Only NTLM and Negotiate reach this function from DoSend; the types without a direct
    // counterpart raise instead of being sent as something weaker.
    default: throw Exception("Unsupported Authentication Type");
  }
}

void SetDword(HINTERNET H, Cardinal AOption, Cardinal AValue) { WinHttpSetOption(H, AOption, &AValue, sizeof AValue); }

using TRequestBase = detail::TQvHTTPRequestBase<TQvWinHTTPClient, TQvWinHTTPSession, IQvHTTPRequestEx1,
                                                 EQvWinHTTPException>;

// One request from its preparation to the response. The authentication types are copied from the
// client at construction, so changing the client later does not affect a request already prepared.
// The body is kept in a buffer because a challenge or a certificate demand makes it go out more
// than once.
class TRequest final : public TRequestBase {
public:
  TRequest(TQvWinHTTPClient* AClient, TQvHTTPMethod AMethod, std::string_view AURL, TStream* ABody, bool AFreeBody,
           std::string_view AContentType)
      : TRequestBase(AClient, AMethod, AURL, ABody, AFreeBody, AContentType),
        FAuthentication(AClient->GetAuthentication()), FProxyAuthentication(AClient->GetProxyAuthentication()) {}
  void Init();

  std::string GetRawHeaders() override;
  TWINHTTP_AUTH_SCHEME GetFirstAuthScheme() override { return FFirstAuthScheme; }
  TWINHTTP_AUTH_SCHEME GetFirstProxyAuthScheme() override { return FFirstProxyAuthScheme; }

protected:
  void AddHandleHeader(const std::string& ALine, bool ACookie) override;
  IRef<IQvHTTPResponse> DoSend() override;

private:
  void Send(bool ARaise, Cardinal& ACode);
  void Receive();
  void ClientCertificate();

  TQvHTTPAuthentication FAuthentication;
  TWINHTTP_AUTH_SCHEME FProxyAuthentication;
  TWINHTTP_AUTH_SCHEMES FSupportedAuthSchemes;
  TWINHTTP_AUTH_SCHEMES FSupportedProxyAuthSchemes;
  // These defaults stand until a 401 or 407 has been read. TResponse::CheckError looks at them to
  // choose its error.
  TWINHTTP_AUTH_SCHEME FFirstAuthScheme = asBASIC;
  TWINHTTP_AUTH_SCHEME FFirstProxyAuthScheme = asBASIC;
};

// Reads status, headers and body from the handle of its request, so it must live as long as
// anything is still to be read.
class TResponse final : public detail::TQvHTTPResponseBase<TRequest, IQvHTTPRequestEx1> {
public:
  TResponse(TRequest* ARequest, Word AStatus, std::string AStatusText);
  ~TResponse() override;

  std::string GetHeaderValue(std::string_view AName) override;
  void GetResponseData(TStream* AResponse) override;
  void CheckError() override;

private:
  void CheckNTLMOverHTTP10(TWINHTTP_AUTH_SCHEME AScheme);
};

void TRequest::Init() {
  InitFromClient([this](HINTERNET S, const TQvHTTPTimeOuts* T) {
    // The connect time-out has to be on the session handle before the connection is made from it.
    SetDword(S, WINHTTP_OPTION_CONNECT_TIMEOUT, static_cast<Cardinal>(T->GetConnectTimeOut()));
    return WinHttpConnect(S, FURLData.Hostname, FURLData.Port);
  });
  const TQvHTTPTimeOuts* T = FHTTPClient->GetTimeOuts();
  const HINTERNET S = FSession->GetSession();
  // Set on the session here and once more on the request handle in DoSend, since another client
  // sharing the session may have stored its own values in between.
  SetDword(S, WINHTTP_OPTION_SEND_TIMEOUT, static_cast<Cardinal>(T->GetSendTimeOut()));
  SetDword(S, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<Cardinal>(T->GetReceiveTimeOut()));
  const TWinHTTPSecureProtocols P = FSession->GetSecureProtocols();
  // An empty set leaves WinHTTP's default protocols in force.
  if (!P.IsEmpty()) {
    // Indexed by the values of TWinHTTPSecureProtocol, so the order of both must agree. A set
    // holding the values 3 and 4 yields the TLS 1.1 and TLS 1.2 bits and switches the others off.
    static constexpr Cardinal cBits[] = {WINHTTP_FLAG_SECURE_PROTOCOL_SSL2, WINHTTP_FLAG_SECURE_PROTOCOL_SSL3,
                                         WINHTTP_FLAG_SECURE_PROTOCOL_TLS1, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1,
                                         WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2};
    Cardinal W = 0;
    for (int I = 0; I < 5; ++I)
      if (P.Contains(static_cast<TWinHTTPSecureProtocol>(I))) W |= cBits[I];
    SetDword(S, WINHTTP_OPTION_SECURE_PROTOCOLS, W);
  }
}

std::string TRequest::GetRawHeaders() {
  HINTERNET H = Handle(false);
  if (!H) return {};
  return WinHttpQueryHeaders(H, WINHTTP_QUERY_RAW_HEADERS_CRLF | WINHTTP_QUERY_FLAG_REQUEST_HEADERS, "");
}

void TRequest::AddHandleHeader(const std::string& ALine, bool ACookie) {
  // Cookies are joined into one header: "a=1" followed by "b=2" is sent as "a=1; b=2". For other
  // names the new line replaces an existing one, so the last value set counts.
  if (ACookie)
    WinHttpAddRequestHeaders(Handle(true), ALine, {mfAdd, mfCoalesceWithSemiColon}, true);
  else
    WinHttpAddRequestHeaders(Handle(true), ALine, {mfAdd, mfReplace}, true);
}

// Runs before the first send and again when the server demands a certificate. Without a handler it
// sets nothing, and the demand then ends as an error.
void TRequest::ClientCertificate() {
  TQvHTTPOnGetClientCertificate E = FHTTPClient ? FHTTPClient->GetOnGetClientCertificate() : nullptr;
  if (!E) return;
  E([this](const void* ACert, Cardinal ASize) {
    // The bytes of a PEM file (certificate and key) or of a PKCS#12 file.
    if (!ACert || !ASize) {
      // A null context tells WinHTTP to go on without a certificate. This differs from not
      // answering, as the server may accept the connection all the same.
      WinHttpSetOption(Handle(true), WINHTTP_OPTION_CLIENT_CERT_CONTEXT, nullptr, 0);
      return;
    }
    WinHttpSetOption(Handle(true),
                     detail::QvIsPEM(ACert, ASize) ? WINHTTP_OPTION_CLIENT_CERT_PEM : WINHTTP_OPTION_CLIENT_CERT_PKCS12,
                     ACert, ASize);
  });
}

void TRequest::Send(bool ARaise, Cardinal& ACode) {
  const auto Size = static_cast<Cardinal>(FBodyBuf.size());
  // The full body goes with the call, so the length given and the total are the same and no
  // separate write follows. With ARaise false the error comes back in ACode for the caller to
  // judge.
  ACode = WinHttpSendRequest(Handle(true), Size, FBodyBuf.empty() ? nullptr : FBodyBuf.data(), Size, {}, 0, ARaise);
}

void TRequest::Receive() {
  HINTERNET H = Handle(true);
  // The thread's last error: a bare {} would pick the code overload and raise nothing.
  if (!WinHttpReceiveResponse(H, false)) WinHttpCheckError("WinHttpReceiveResponse", std::string_view());
  // An unreadable status becomes 0, which CheckError reports as a failure because it lies outside
  // 200 to 299.
  FStatusCode = static_cast<Word>(StrToIntDef(WinHttpQueryHeaders(H, WINHTTP_QUERY_STATUS_CODE, ""), 0));
  FStatusText = WinHttpQueryHeaders(H, WINHTTP_QUERY_STATUS_TEXT, "");
}

IRef<IQvHTTPResponse> TRequest::DoSend() {
  // The session or client may have gone away between preparing and sending the request.
  if (!FSession || !FHTTPClient) throw EAbort("The handle has already been closed!");
  // 1-3: open the request and register its handle.
  TWINHTTP_OPENREQUEST_FLAGS Flags;
  if (FURLData.Scheme == "https") Flags.Include(orSecure);
  // Both go to WinHttpOpenRequest as arguments and must be read now, before
  // QvPrepareRequestHeaders deletes them from the list.
  const std::string Referer = Trim(FRequestHeaders.ValueOfName("Referer"));
  const std::string Accept = Trim(FRequestHeaders.ValueOfName("Accept"));
  HINTERNET H = WinHttpOpenRequest(FConnectHandle, QvHTTPMethod[FMethod], FURLData.Resource, Flags,
                                   QvHTTPVersion[FHTTPVersion], Referer, Accept);
  // Comes directly after opening, so that from here on closing the session or cancelling the
  // request also closes this handle.
  detail::QvRegisterRequest(FSession, H, FCancelLock, FCancelled, FRequestHandle, WinHttpErrorMsg(ERROR_WINHTTP_OPERATION_CANCELLED));
  // 4: time-outs and cookies.
  const TQvHTTPTimeOuts* T = FHTTPClient->GetTimeOuts();
  SetDword(H, WINHTTP_OPTION_SEND_TIMEOUT, static_cast<Cardinal>(T->GetSendTimeOut()));
  SetDword(H, WINHTTP_OPTION_RECEIVE_TIMEOUT, static_cast<Cardinal>(T->GetReceiveTimeOut()));
  // Turns off WinHTTP's own cookie store; otherwise it would add cookies to those from the
  // session's jar.
  if (FCookieHandling == chManual) SetDword(H, WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES);
  // 5-8: headers. User agent, referer and accept travel apart.
  detail::QvPrepareRequestHeaders(FRequestHeaders, FBodyContentType);
  if (FRequestHeaders.Count() > 0) WinHttpAddRequestHeaders(H, FRequestHeaders.GetText(), {mfAdd}, true);
  for (int I = 0; I < FCustomHeaders.Count(); ++I) AddHeader(FCustomHeaders.GetName(I), FCustomHeaders.GetValue(I));
  // 9: manual cookies: the jar's, then the added ones, in one Cookie header.
  if (FCookieHandling == chManual) {
    // Replacing with an empty value removes the header, so a Cookie line from the request headers
    // does not mix with those added next. A failure is ignored because there may be none to
    // remove.
    WinHttpAddRequestHeaders(H, "Cookie:", {mfReplace}, false);
    FSession->GetCookies()->GetCookies(FURLData, [this](const std::string& N, const std::string& V) { AddCookie(N, V); });
    for (int I = 0; I < FCustomCookies.Count(); ++I) AddCookie(FCustomCookies.GetName(I), FCustomCookies.GetValue(I));
  }
  // 10-13: TLS relaxations (only what they name), revocation, autologon, redirects.
  Cardinal Sec = 0;
  if (FSecurityFlags.Contains(sfIgnoreInvalidCertDate)) Sec |= SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
  if (FSecurityFlags.Contains(sfIgnoreUnknownCA)) Sec |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  if (FSecurityFlags.Contains(sfIgnoreInvalidCommonName)) Sec |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
  if (FSecurityFlags.Contains(sfIgnoreWrongUsage)) Sec |= SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
  // Set only when a flag was chosen, so a request without relaxations keeps WinHTTP's full
  // certificate checks.
  if (Sec) SetDword(H, WINHTTP_OPTION_SECURITY_FLAGS, Sec);
  if (!FSecurityFlags.Contains(sfIgnoreRevocation))
    SetDword(H, WINHTTP_OPTION_ENABLE_FEATURE, WINHTTP_ENABLE_SSL_REVOCATION);
  const bool HasCreds = !FURLData.Username.empty() || !FURLData.Password.empty();
  // With explicit credentials, the high level stops WinHTTP from offering the logged-on Windows
  // user's own to the server.
  if (!FURLData.Username.empty() && !FURLData.Password.empty())
    SetDword(H, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
  static constexpr Cardinal cRedirect[] = {WINHTTP_OPTION_REDIRECT_POLICY_NEVER,
                                           WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP,
                                           WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS};
  // Indexed by FRedirectPolicy, so the order of the table must match the order of that
  // enumeration.
  SetDword(H, WINHTTP_OPTION_REDIRECT_POLICY, cRedirect[FRedirectPolicy]);
  // 14: server credentials before the send. Basic goes ahead only to an origin the
  // credentials belong to (they came in its URL) or that challenged this client with
  // Basic before; others get them after their own challenge.
  // The token PrepareRequest fetched (a lifetime of 0 is already expired, yet it is
  // the one fetched for this request).
  const std::string Token = FAuthentication == authOAuth2 ? FHTTPClient->GetOAuthBearerToken() : std::string();
  // A bearer token takes the place of user name and password for this send. The token is empty
  // while a token request itself is under way, and that request goes on to the branch below.
  if (!Token.empty()) {
    WinHttpAddRequestHeaders(H, "Authorization: Bearer " + Token, {mfAdd}, true);
  } else if (HasCreds) {
    switch (FAuthentication) {
      case authBasic:
        // With Basic the password is readable by whoever receives it, so the first send goes
        // without it unless the origin qualifies. The 401 that follows leads to the retry below.
        if (FURLCredentials || FHTTPClient->GetBasicAllowed(FURLData))
          WinHttpSetCredentials(H, authTargetServer, asBASIC, FURLData.Username, FURLData.Password);
        break;
      case authNTLM:
      case authNEGIOTIATE:
        WinHttpSetCredentials(H, authTargetServer, AuthenticationToScheme(FAuthentication), FURLData.Username,
                              FURLData.Password);
        break;
      // With no type chosen, Negotiate is prepared, which does not send the password itself.
      // Digest and OAuth2 fall to the default branch, where nothing is set ahead of a challenge.
      case authNone: WinHttpSetCredentials(H, authTargetServer, asNEGOTIATE, FURLData.Username, FURLData.Password); break;
      default: break;
    }
  }
  // 15: proxy credentials (to the proxy only).
  const bool HasProxyCreds =
      !FProxyCredentials.GetUserName().empty() || !FProxyCredentials.GetPassword().empty();
  if (HasProxyCreds)
    WinHttpSetCredentials(H, authTargetProxy, FProxyAuthentication, FProxyCredentials.GetUserName(),
                          FProxyCredentials.GetPassword());
  // 16-17: client certificate, then the request event.
  ClientCertificate();
  // The event comes before the body is read, so a handler can still change the stream or the
  // headers.
  FHTTPClient->DoOnRequest(IRef<IQvHTTPRequest>(this));
  // 18: the body, read once.
  detail::QvReadRequestBody(FBody, FBodyBuf);
  // 19-20: send, with one more try after a client-certificate demand.
  Cardinal Code = 0;
  // Does not raise, so that the error event fires first and a certificate demand can be answered.
  // The client pointer is tested again from here on, because handlers have run in the meantime.
  Send(false, Code);
  if (Code != 0) {
    if (FHTTPClient) FHTTPClient->DoOnRequestError(IRef<IQvHTTPRequest>(this), Code);
    if (Code == ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED && FHTTPClient && FHTTPClient->GetOnGetClientCertificate()) {
      ClientCertificate();
      Send(true, Code);
    } else {
      WinHttpCheckError("WinHttpSendRequest", Code, {});
    }
  }
  Receive();
  // 23: a proxy challenge, answered with the strongest scheme the proxy offers.
  const auto Retry = [&](TWINHTTP_AUTH_TARGET ATarget, TWINHTTP_AUTH_SCHEME AScheme, std::string_view AUserName,
                          std::string_view APassword) {
    WinHttpSetCredentials(H, ATarget, AScheme, AUserName, APassword);
    Send(true, Code);
    Receive();
  };
  // The proxy comes first because the server's own status shows only after the proxy has let the
  // request through. A request can therefore pass both blocks, 407 and then 401.
  if (FStatusCode == 407 && HasProxyCreds) {
    ReadChallenge(H, FSupportedProxyAuthSchemes, FFirstProxyAuthScheme);
    Retry(authTargetProxy, FFirstProxyAuthScheme, FProxyCredentials.GetUserName(), FProxyCredentials.GetPassword());
  }
  // 24: a server challenge, answered with the strongest scheme offered.
  if (FStatusCode == 401) {
    ReadChallenge(H, FSupportedAuthSchemes, FFirstAuthScheme);
    // The challenge is read even without credentials, since FFirstAuthScheme is also used below
    // and in CheckError.
    if (HasCreds) {
      Retry(authTargetServer, FFirstAuthScheme, FURLData.Username, FURLData.Password);
      // This origin asked for Basic and got it: later requests to it send it at once.
      if (FFirstAuthScheme == asBASIC && FStatusCode != 401 && FHTTPClient) FHTTPClient->AllowBasic(FURLData);
    }
    if (FFirstAuthScheme == asBASIC || FFirstAuthScheme == asDIGEST) {
      // Carries the outcome over to later requests. After a first request is challenged with Basic
      // and succeeds, the client is set to Basic and the origin is remembered, so the next request
      // there sends the credentials at once and saves a round trip. With Digest, later requests
      // still wait for their challenge.
      FAuthentication = FFirstAuthScheme == asBASIC ? authBasic : authDigest;
      if (FHTTPClient) FHTTPClient->SetAuthentication(FAuthentication);
    }
  }
  // 25-27: the response, its cookies into the jar, the response event.
  return Answer(IRef<IQvHTTPResponse>(new TResponse(this, FStatusCode, FStatusText)));
}

TResponse::TResponse(TRequest* ARequest, Word AStatus, std::string AStatusText)
    : TQvHTTPResponseBase(ARequest, AStatus, std::move(AStatusText)) {
  // The headers are copied at once, while the handle is certain to be open. GetHeaderValue, in
  // contrast, asks the handle each time.
  FResponseHeaders.SetText(WinHttpQueryHeaders(FRequestHandle->GetHandle(true), WINHTTP_QUERY_RAW_HEADERS_CRLF, ""));
}

TResponse::~TResponse() {
  // The response ends the request: after this no more of the body can be read, even if the request
  // object lives on.
  if (FRequestHandle) FRequestHandle->CloseHandle();
}

std::string TResponse::GetHeaderValue(std::string_view AName) {
  return WinHttpQueryHeaders(FRequestHandle->GetHandle(true), WINHTTP_QUERY_CUSTOM, AName);
}

void TResponse::GetResponseData(TStream* AResponse) {
  HINTERNET H = FRequestHandle->GetHandle(true);
  detail::QvReadBody(
      AResponse, [H] { return WinHttpQueryDataAvailable(H); },
      [H](void* B, Cardinal N) { return WinHttpReadData(H, B, N, false); },
      [H]() -> Cardinal {
        Cardinal V = 0, L = sizeof V;
        // A chunked answer has no Content-Length. The total is then 0, which progress handlers
        // must take as unknown, not as an empty body.
        return WinHttpQueryHeaders(H, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER, &V, L) ? V : 0;
      },
      [this](TStream* S, Cardinal N, Cardinal Total) { Progress(S, N, Total); },
      [this] { return SameText(GetHeaderValue("Content-Encoding"), "deflate"); },
      // The body cannot be read as sent: the server's answer is at fault.
      [this] { WinHttpCheckError("WinHttpReadData", ERROR_WINHTTP_INVALID_SERVER_RESPONSE, "URL: " + FRequest->GetURL()); });
}

void TResponse::CheckNTLMOverHTTP10(TWINHTTP_AUTH_SCHEME AScheme) {
  if (AScheme != asNTLM && AScheme != asNEGOTIATE) return;
  if (WinHttpQueryHeaders(FRequestHandle->GetHandle(true), WINHTTP_QUERY_VERSION, "") != "HTTP/1.0") return;
  throw EQvWinHTTPException(
      "The server requested a NTLM or NEGOTIATE authentication, however, it also responded with a HTTP/1.0!\r\n"
      "As both the NTLM and NEGOTIATE authentication need the Keep-Alive to work properly and as HTTP/1.0 does not "
      "support Keep-Alive, the authentication failed.\r\n"
      "The most common cause for this problem is the server you are trying to reach is located behind a "
      "proxy/firewall which doesn't support HTTP/1.0\r\n"
      "A pfSense firewall with Squid configured as reverse proxy is an example of such a firewall.");
}

void TResponse::CheckError() {
  const Word S = FStatus.StatusCode;
  const TWINHTTP_AUTH_SCHEME Proxy = FRequest->GetFirstProxyAuthScheme(), Server = FRequest->GetFirstAuthScheme();
  if (S == 407 && (Proxy == asNTLM || Proxy == asNEGOTIATE)) return CheckNTLMOverHTTP10(Proxy);
  if (S == 401 && (Server == asNTLM || Server == asNEGOTIATE)) return CheckNTLMOverHTTP10(Server);
  // The whole 2xx range passes, so a 204 is no error here, although OAuthReadTokenAnswer does not
  // accept it as a token answer.
  if (S >= 200 && S <= 299) return;
  // The body becomes the message, since servers tend to explain the failure there. A remaining 401
  // or 407 is reported as a failed login with the URL instead.
  if (S != 401 && S != 407) throw EQvHTTPException(GetResponse(), S);
  throw EQvWinHTTPHException(FRequest->GetURL(), ERROR_WINHTTP_LOGIN_FAILURE, {});
}

}  // namespace

// ---------------------------------------------------------------------------
// WinHTTP client
// ---------------------------------------------------------------------------
TQvWinHTTPClient::TQvWinHTTPClient(TComponent* AOwner) : TQvCustomHTTPClient(AOwner) {}
TQvWinHTTPClient::~TQvWinHTTPClient() = default;

// The cast holds because a session gets into this client only through NewSession, the typed setter
// or the check by IsOwnSession.
TQvWinHTTPSession* TQvWinHTTPClient::Session() { return static_cast<TQvWinHTTPSession*>(GetSessionObject()); }
void TQvWinHTTPClient::SetSession(TQvWinHTTPSession* Value) { AssignSession(Value); }

// The client becomes the owner, and its destructor recognises by this that it must close and
// delete the session.
TQvCustomHTTPSession* TQvWinHTTPClient::NewSession() { return new TQvWinHTTPSession(this); }
bool TQvWinHTTPClient::IsOwnSession(TObject* AObject) const {
  return dynamic_cast<TQvWinHTTPSession*>(AObject) != nullptr;
}

IRef<IQvHTTPRequestEx> TQvWinHTTPClient::PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                        const UTF8String& ABody, std::string_view ABodyContentType) {
  BeforeRequest();
  // The body stream is created after BeforeRequest, so an exception from opening the session or
  // fetching the token leaves no stream behind. The request frees it.
  return detail::QvNewRequest<TRequest>(this, AHTTPMethod, AURL, detail::QvTextBodyStream(ABody), true,
                                        ABodyContentType);
}

IRef<IQvHTTPRequestEx> TQvWinHTTPClient::PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                        TStream* ABody, std::string_view ABodyContentType) {
  BeforeRequest();
  // The caller keeps ownership of ABody and must hold it until the request is sent, because DoSend
  // reads it only then, from the position it has at that time.
  return detail::QvNewRequest<TRequest>(this, AHTTPMethod, AURL, ABody, false, ABodyContentType);
}

}  // namespace qv
