/*
 * Offers WinINet-style calls on top of the WinHTTP-style engine, translating flags, option numbers
 * and credentials and forwarding the rest. The normal path is open, connect, open a request, send
 * it, then query headers and read the body; sending also waits for the response headers. Two maps
 * keyed by handle, both under one mutex, hold what the engine is not told at connect time:
 * credentials, and which handles are requests. Entries live until the handle is closed through
 * InternetCloseHandle, so handles must be closed here rather than directly in the engine.
 */
#include "Platform/httpclientapi/WinInet.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qv::api {

namespace {
// Credentials given with InternetConnect, applied to each request of that connection.
struct TConnectCreds {
  std::string User, Password;            // answer the server's challenge
  std::string ProxyUser, ProxyPassword;  // go to the proxy only
};
// Guards both maps below; take it before calling Creds() or RequestConnect() and keep it while
// using a reference to an entry.
std::mutex GCredsLock;
std::unordered_map<HINTERNET, TConnectCreds>& Creds() {
  // Allocated once and never deleted, so the map stays usable by code that runs during static
  // destruction.
  static auto* M = new std::unordered_map<HINTERNET, TConnectCreds>;
  return *M;
}
// Having a key here is what marks a handle as a request, which InternetSetOption tests before it
// passes credentials to the engine.
std::unordered_map<HINTERNET, HINTERNET>& RequestConnect() {
  static auto* M = new std::unordered_map<HINTERNET, HINTERNET>;
  return *M;
}
std::atomic<TInternetErrorDlgHook> GDlgHook{nullptr};

// WinINet numbers its time-outs 2/5/6 and its user options 28/29/43/44; the engine takes
// the WinHTTP numbers.
DWORD EngineOption(DWORD AOption) {
  // The connect time-out, for instance, is 2 on this side and 3 in the engine. Numbers not listed
  // go through unchanged, so they must already mean the same to the engine.
  switch (AOption) {
    case INTERNET_OPTION_CONNECT_TIMEOUT: return WINHTTP_OPTION_CONNECT_TIMEOUT;
    case INTERNET_OPTION_SEND_TIMEOUT: return WINHTTP_OPTION_SEND_TIMEOUT;
    case INTERNET_OPTION_RECEIVE_TIMEOUT: return WINHTTP_OPTION_RECEIVE_TIMEOUT;
    default: return AOption;
  }
}
}  // namespace

HINTERNET InternetOpen(const char* AAgent, DWORD AAccessType, const char* AProxy, const char* AProxyBypass,
                       DWORD AFlags) {
  // An access type other than proxy or direct falls back to the default proxy.
  const DWORD Access = AAccessType == INTERNET_OPEN_TYPE_PROXY ? WINHTTP_ACCESS_TYPE_NAMED_PROXY
                       : AAccessType == INTERNET_OPEN_TYPE_DIRECT ? WINHTTP_ACCESS_TYPE_NO_PROXY
                                                                  : WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
  // Empty proxy texts are passed as null, and of the flags only the asynchronous one reaches the
  // engine.
  return WinHttpOpen(AAgent, Access, AProxy && *AProxy ? AProxy : nullptr,
                     AProxyBypass && *AProxyBypass ? AProxyBypass : nullptr, AFlags & INTERNET_FLAG_ASYNC);
}

HINTERNET InternetConnect(HINTERNET ASession, const char* AServerName, INTERNET_PORT APort, const char* AUserName,
                          const char* APassword, DWORD AService, DWORD, std::uintptr_t) {
  if (AService != INTERNET_SERVICE_HTTP) {  // the engine speaks HTTP only
    WinHttpSetLastError(ERROR_INTERNET_UNRECOGNIZED_SCHEME);
    return nullptr;
  }
  HINTERNET C = WinHttpConnect(ASession, AServerName, APort, 0);
  // An entry is made only when the connection succeeded and at least one of the two texts is
  // non-empty; a null partner is stored as empty.
  if (C && ((AUserName && *AUserName) || (APassword && *APassword))) {
    std::lock_guard<std::mutex> L(GCredsLock);
    TConnectCreds& K = Creds()[C];
    K.User = AUserName ? AUserName : "";
    K.Password = APassword ? APassword : "";
  }
  return C;
}

HINTERNET HttpOpenRequest(HINTERNET AConnect, const char* AVerb, const char* AObjectName, const char* AVersion,
                          const char* AReferrer, const char* const* AAcceptTypes, DWORD AFlags, std::uintptr_t) {
  // Only the secure bit is translated at opening; the redirect and cookie flags become options on
  // the finished handle below.
  HINTERNET R = WinHttpOpenRequest(AConnect, AVerb, AObjectName, AVersion, AReferrer, AAcceptTypes,
                                   AFlags & INTERNET_FLAG_SECURE ? WINHTTP_FLAG_SECURE : 0);
  if (!R) return nullptr;
  {
    // Redirects are followed unless a flag says otherwise; the flag about https
    // redirects keeps a redirect from https to plain http from being followed.
    const DWORD P = (AFlags & INTERNET_FLAG_NO_AUTO_REDIRECT)            ? WINHTTP_OPTION_REDIRECT_POLICY_NEVER
                    : (AFlags & INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS) ? WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP
                                                                        : WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS;
    WinHttpSetOption(R, WINHTTP_OPTION_REDIRECT_POLICY, &P, sizeof P);
  }
  if (AFlags & INTERNET_FLAG_NO_COOKIES) {
    const DWORD D = WINHTTP_DISABLE_COOKIES;
    WinHttpSetOption(R, WINHTTP_OPTION_DISABLE_FEATURE, &D, sizeof D);
  }
  // Held to the end of the function, because the credentials are read by reference from the map.
  // They are applied once, at opening, so a later change on the connection reaches only requests
  // opened after it.
  std::lock_guard<std::mutex> L(GCredsLock);
  RequestConnect()[R] = AConnect;
  // The connection's credentials answer the server's challenge; nothing goes before it.
  if (auto It = Creds().find(AConnect); It != Creds().end()) {
    const TConnectCreds& C = It->second;
    if (!C.User.empty() || !C.Password.empty())
      EngineSetChallengeCredentials(R, C.User.c_str(), C.Password.c_str());
    if (!C.ProxyUser.empty() || !C.ProxyPassword.empty())
      WinHttpSetCredentials(R, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, C.ProxyUser.c_str(),
                            C.ProxyPassword.c_str(), nullptr);
  }
  return R;
}

bool HttpAddRequestHeaders(HINTERNET ARequest, const char* AHeaders, DWORD ALength, DWORD AModifiers) {
  return WinHttpAddRequestHeaders(ARequest, AHeaders, ALength, AModifiers);
}

bool HttpSendRequest(HINTERNET ARequest, const char* AHeaders, DWORD AHeadersLength, const void* AOptional,
                     DWORD AOptionalLength) {
  // Null headers force the length to 0, whatever the caller passed. The optional data is the whole
  // body, hence the same length twice, and a failed send skips waiting for the response.
  return WinHttpSendRequest(ARequest, AHeaders, AHeaders ? AHeadersLength : 0, AOptional, AOptionalLength,
                            AOptionalLength, 0) &&
         WinHttpReceiveResponse(ARequest, nullptr);
}

bool HttpQueryInfo(HINTERNET ARequest, DWORD AInfoLevel, void* ABuffer, DWORD* ABufferLength, DWORD* AIndex) {
  std::string Name;
  // For a custom query the buffer carries the header name in and the value out, so the name is
  // copied before the engine writes there. The mask drops modifier bits: 0x2000FFFF still counts
  // as 65535. strnlen keeps the scan within the given length if no zero ends the name.
  if ((AInfoLevel & 0xFFFF) == HTTP_QUERY_CUSTOM && ABuffer && ABufferLength)
    Name.assign(static_cast<const char*>(ABuffer), strnlen(static_cast<const char*>(ABuffer), *ABufferLength));
  return WinHttpQueryHeaders(ARequest, AInfoLevel, Name.empty() ? nullptr : Name.c_str(), ABuffer, ABufferLength,
                             AIndex);
}

bool InternetQueryDataAvailable(HINTERNET ARequest, DWORD* AAvailable, DWORD, std::uintptr_t) {
  return WinHttpQueryDataAvailable(ARequest, AAvailable);
}

bool InternetReadFile(HINTERNET ARequest, void* ABuffer, DWORD AToRead, DWORD* ARead) {
  return WinHttpReadData(ARequest, ABuffer, AToRead, ARead);
}

bool InternetSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ABufferLength) {
  if (AOption == INTERNET_OPTION_USERNAME || AOption == INTERNET_OPTION_PASSWORD ||
      AOption == INTERNET_OPTION_PROXY_USERNAME || AOption == INTERNET_OPTION_PROXY_PASSWORD) {
    // Kept per connection (or request); server and proxy credentials apart, so neither
    // goes to the other.
    std::lock_guard<std::mutex> L(GCredsLock);
    // Creates an empty entry if the handle has none. A request does not take over its connection's
    // entry, so user and password should both be set on the same handle.
    TConnectCreds& C = Creds()[AHandle];
    // Exactly ABufferLength bytes are taken, without looking for a terminating zero; a null buffer
    // clears the value.
    std::string V(static_cast<const char*>(ABuffer), ABuffer ? ABufferLength : 0);
    switch (AOption) {
      case INTERNET_OPTION_USERNAME: C.User = V; break;
      case INTERNET_OPTION_PASSWORD: C.Password = V; break;
      case INTERNET_OPTION_PROXY_USERNAME: C.ProxyUser = V; break;
      default: C.ProxyPassword = V; break;
    }
    // A request gets the pair at once, and again after each half changes; on a connection the
    // values just wait for HttpOpenRequest.
    if (RequestConnect().count(AHandle)) {
      if (AOption == INTERNET_OPTION_PROXY_USERNAME || AOption == INTERNET_OPTION_PROXY_PASSWORD)
        WinHttpSetCredentials(AHandle, WINHTTP_AUTH_TARGET_PROXY, WINHTTP_AUTH_SCHEME_BASIC, C.ProxyUser.c_str(),
                              C.ProxyPassword.c_str(), nullptr);
      else
        EngineSetChallengeCredentials(AHandle, C.User.c_str(), C.Password.c_str());
    }
    return true;
  }
  return WinHttpSetOption(AHandle, EngineOption(AOption), ABuffer, ABufferLength);
}

bool InternetQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD* ABufferLength) {
  return WinHttpQueryOption(AHandle, EngineOption(AOption), ABuffer, ABufferLength);
}

bool InternetCloseHandle(HINTERNET AHandle) {
  {
    // The entries go before the handle does, since a freed handle's value may be given to a new
    // one, which would then inherit old credentials. The lock is released before closing, so
    // cancelling a running call does not block other threads here.
    std::lock_guard<std::mutex> L(GCredsLock);
    Creds().erase(AHandle);
    RequestConnect().erase(AHandle);
  }
  return WinHttpCloseHandle(AHandle);
}

DWORD InternetErrorDlg(void*, HINTERNET ARequest, DWORD AError, DWORD AFlags, void**) {
  // The hook is loaded once, so clearing it from another thread cannot turn it null between test
  // and call. With no hook the dialog counts as cancelled.
  if (TInternetErrorDlgHook H = GDlgHook.load()) return H(ARequest, AError, AFlags);
  return ERROR_CANCELLED;
}

void SetInternetErrorDlgHook(TInternetErrorDlgHook AHook) noexcept { GDlgHook.store(AHook); }

DWORD InternetGetLastError() noexcept { return WinHttpGetLastError(); }

}  // namespace qv::api
