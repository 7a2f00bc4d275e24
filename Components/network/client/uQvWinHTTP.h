// The WinHTTP back end of the HTTP client: its session (handle, request registry,
// connection cache, cookie jar), its client component, and the connection and request
// handle classes the shared cache and handle wrapper are made of. The session and client
// bases hold what the WinINet back end shares.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/network/client/uQvHTTPClient.h"
#include "Components/network/client/uQvWinHTTPH.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TWinHTTPSecureProtocol : std::uint8_t { sprotSSL2, sprotSSL3, sprotTLS1, sprotTLS1_1, sprotTLS1_2 };
using TWinHTTPSecureProtocols = TSet<TWinHTTPSecureProtocol>;

/// A WinHTTP request with the schemes its last challenges named.
class IQvHTTPRequestEx1 : public virtual IQvHTTPRequestEx {
public:
  static constexpr TGUID IID = TGUID::Parse("{5C300043-697A-4D47-9BEC-53E3FA580ACE}");
  /// The scheme chosen after a 401 (asBASIC until then).
  virtual TWINHTTP_AUTH_SCHEME GetFirstAuthScheme() = 0;
  /// The scheme chosen after a 407 (asBASIC until then).
  virtual TWINHTTP_AUTH_SCHEME GetFirstProxyAuthScheme() = 0;

protected:
  ~IQvHTTPRequestEx1() = default;
};

/// What the sessions of both back ends share: settings, the open/close cycle, the list
/// of request handles in flight, the connection cache and the cookie jar. Sessions may
/// serve several threads; the cache, the request list and the jar lock themselves.
class TQvCustomHTTPSession : public TComponent, public virtual IQvHTTPSession, public virtual IQvObject {
public:
  ~TQvCustomHTTPSession() override;

  /// Opens the session handle when none is held (the argument checks of the open call
  /// apply, so atProxy needs a proxy server and a proxy server needs atProxy).
  void Open();
  /// Closes the requests in flight (their calls end as silent aborts), the cached
  /// connections and the session handle. May be called any number of times.
  void Close();

  bool GetActive() override;
  void SetActive(bool Value) override;
  std::string GetUserAgent() override;
  void SetUserAgent(std::string_view Value) override;
  TQvHTTPAccessType GetAccessType() override;
  /// atDefault also clears ProxyServer.
  void SetAccessType(TQvHTTPAccessType Value) override;
  std::string GetProxyServer() override;
  /// A non-empty value also sets AccessType to atProxy.
  void SetProxyServer(std::string_view Value) override;
  std::string GetProxyServerBypass() override;
  void SetProxyServerBypass(std::string_view Value) override;
  TQvHTTPCookieList* GetCookies() override { return FCookies.get(); }
  TObject* Implementor() override { return this; }

  /// The raw session handle (nullptr while closed).
  [[nodiscard]] HINTERNET GetSession() const noexcept { return FSession.load(); }
  [[nodiscard]] TQvHTTPConnections* GetConnections() const noexcept { return FConnections.get(); }
  /// The wrapper registered for a new request handle; EQvHTTPException "No RequestHandle
  /// provided!" (500) for none. While Close runs the handle is closed at once and
  /// nullptr comes back.
  IRef<IQvHTTPRequestHandle> AddRequest(HINTERNET AHandle);
  void RemoveRequest(HINTERNET AHandle);
  /// Drops that wrapper (also when its handle was closed already).
  void RemoveRequest(const IRef<IQvHTTPRequestHandle>& AHandle);

protected:
  TQvCustomHTTPSession(TComponent* AOwner, std::string_view AUserAgent, TQvHTTPConnectionFactory AFactory);
  /// The back end's open call with the session's settings.
  virtual HINTERNET OpenHandle() = 0;
  virtual void CloseSessionHandle(HINTERNET AHandle) = 0;
  virtual void CloseRequestHandle(HINTERNET AHandle) = 0;
  virtual IRef<IQvHTTPRequestHandle> NewRequestHandle(HINTERNET AHandle) = 0;

private:
  std::atomic<HINTERNET> FSession{nullptr};
  std::atomic<bool> FClosing{false};
  std::mutex FOpenLock;
  std::unique_ptr<TQvHTTPConnections> FConnections;
  std::mutex FRequestsLock;
  std::vector<IRef<IQvHTTPRequestHandle>> FRequests;
  std::unique_ptr<TQvHTTPCookieList> FCookies;
  mutable std::mutex FSettingsLock;
  std::string FUserAgent;
  std::string FProxyServerBypass;
  std::string FProxyServer;
  TQvHTTPAccessType FAccessType = atDefault;
};

/// What the clients of both back ends share: the session (made on demand and then owned,
/// or set from outside and only referenced) and the origins that may get Basic
/// credentials before a challenge.
class TQvCustomHTTPClient : public TQvHTTPClientBase {
public:
  ~TQvCustomHTTPClient() override;

  IRef<IQvHTTPSession> GetSession() override;
  /// A session given by interface must be this back end's session (EInvalidCast
  /// otherwise); nullptr clears the session.
  void SetSession(const IRef<IQvHTTPSession>& Value) override;
  TQvHTTPAccessType GetAccessType() override;
  void SetAccessType(TQvHTTPAccessType Value) override;

  /// The session object, created (and owned) on first use.
  [[nodiscard]] TQvCustomHTTPSession* GetSessionObject();
  /// Creates a session when there is none (with RequestHeaders.UserAgent when set) and
  /// opens it.
  void CheckSession();

  /// Whether Basic credentials may go to the URL's origin before it challenges: only
  /// an origin that challenged this client with Basic before.
  [[nodiscard]] bool GetBasicAllowed(const TQvURLData& AURLData);
  void AllowBasic(const TQvURLData& AURLData);

  // The back ends' requests and responses fire the client's events.
  using TQvHTTPClientBase::DoOnRequest;
  using TQvHTTPClientBase::DoOnRequestError;
  using TQvHTTPClientBase::DoOnResponse;
  using TQvHTTPClientBase::DoProgress;

protected:
  explicit TQvCustomHTTPClient(TComponent* AOwner);
  /// What PrepareRequest does before it makes the request: the session is made and
  /// opened, and an authOAuth2 client fetches its token when it has none that is valid.
  void BeforeRequest();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void AssignSession(TQvCustomHTTPSession* Value);
  virtual TQvCustomHTTPSession* NewSession() = 0;
  /// Whether the object is a session of this back end.
  virtual bool IsOwnSession(TObject* AObject) const = 0;

  TQvCustomHTTPSession* FSession = nullptr;

private:
  std::mutex FBasicLock;
  std::set<std::string> FBasicOrigins;
};

/// The WinHTTP session. Changed user agent, access type and proxy settings take effect
/// the next time the handle opens; SecureProtocols goes to every new request.
class TQvWinHTTPSession : public TQvCustomHTTPSession {
public:
  explicit TQvWinHTTPSession(TComponent* AOwner);
  ~TQvWinHTTPSession() override;

  [[nodiscard]] TWinHTTPSecureProtocols GetSecureProtocols() const noexcept { return FSecureProtocols; }
  void SetSecureProtocols(TWinHTTPSecureProtocols Value) noexcept { FSecureProtocols = Value; }

protected:
  HINTERNET OpenHandle() override;
  void CloseSessionHandle(HINTERNET AHandle) override;
  void CloseRequestHandle(HINTERNET AHandle) override;
  IRef<IQvHTTPRequestHandle> NewRequestHandle(HINTERNET AHandle) override;

private:
  TWinHTTPSecureProtocols FSecureProtocols;
};

/// The WinHTTP client. Requests run synchronously on the caller's thread; a request may
/// be cancelled from another thread (its call then ends as a silent abort).
class TQvWinHTTPClient : public TQvCustomHTTPClient {
public:
  explicit TQvWinHTTPClient(TComponent* AOwner);
  ~TQvWinHTTPClient() override;

  /// The session, created (and owned) on first use.
  [[nodiscard]] TQvWinHTTPSession* Session();
  /// The old session's cache drops this client's connections; a session the client made
  /// stays owned by it.
  void SetSession(TQvWinHTTPSession* Value);
  using TQvCustomHTTPClient::SetSession;

  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, const UTF8String& ABody,
                                        std::string_view ABodyContentType) override;
  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                        std::string_view ABodyContentType) override;

  [[nodiscard]] TWINHTTP_AUTH_SCHEME GetProxyAuthentication() const noexcept { return FProxyAuthentication; }

protected:
  TQvCustomHTTPSession* NewSession() override;
  bool IsOwnSession(TObject* AObject) const override;

private:
  TWINHTTP_AUTH_SCHEME FProxyAuthentication = asBASIC;
};

/// A cached WinHTTP connection handle.
class TQvWinHTTPConnection : public TQvHTTPConnection {
public:
  using TQvHTTPConnection::TQvHTTPConnection;

protected:
  void CloseConnection() override;
};

/// A WinHTTP request handle; closing it (from any thread) cancels a call in progress.
using TQvWinHTTPRequestHandle = TQvLockedRequestHandle<&WinHttpCloseHandle>;

}  // namespace qv
