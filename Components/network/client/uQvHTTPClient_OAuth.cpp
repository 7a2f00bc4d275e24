// OAuth2 token acquisition of the HTTP clients: the password and client-credentials
// grants, the two browser flows with their local redirect server, the redirect URI test
// and the loopback listen-list entry.
#include "Components/network/client/uQvHTTPClient.h"

#include "Components/common/uQvDocHooks.h"
#include "Components/common/uQvUtils.h"
#include "Components/network/server/uQvHTTPServerConfig.h"
#include "Components/network/client/uQvOAuth_Impl.h"
#include "Platform/rtl/SysUtils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <mutex>
#include <vector>

namespace qv {

namespace {

constexpr const char* cFormContentType = "application/x-www-form-urlencoded";
// Milliseconds, so a browser sign-in has 30 seconds before GetOAuthAccessToken gives up. A flow
// shown in a form does not use this limit.
constexpr Cardinal cBrowserWaitMs = 30000;
constexpr const char* cBadPrefix =
    "The OAuth redirect must start with \"http://localhost:\" or \"http://127.0.0.1:\"!";

// Opens the page of a browser flow; replaceable so that hosts and tests choose.
std::mutex GOpenerLock;
TQvOAuthBrowserOpener GOpener;

// Guards the two variables below together with the changes the buffer guards make to
// RequestBufferSize. The count and the saved value are meaningful only as a pair.
std::mutex GBufferLock;
int GBufferUsers = 0;
Cardinal GBufferSaved = 0;

// Base64 in the alphabet that needs no escaping in a URL: "+" becomes "-", "/" becomes "_" and the
// padding is dropped. The bytes FB FF give "+/8=" and leave here as "-_8". The state and the PKCE
// values can therefore be appended to a URL without QvURLEncode.
std::string Base64Url(const unsigned char* AData, std::size_t ALength) {
  std::string S = QvBase64Encode(std::string_view(reinterpret_cast<const char*>(AData), ALength));
  while (!S.empty() && S.back() == '=') S.pop_back();
  for (char& C : S) {
    if (C == '+') C = '-';
    else if (C == '/') C = '_';
  }
  return S;
}

// The page the browser sees after the redirect. Without a form it closes the window, or
// turns the fragment of an implicit grant into a query so that it reaches the server.
std::string SuccessPage(TQvOAuth* AOAuth, bool AFormShown) {
  std::string Page = "<html><body>";
  Page += AOAuth->GetSuccessMessage()->GetText();
  // A browser keeps the part after "#" to itself, so an implicit grant's token would not reach the
  // server. The script reloads the page with "?" in its place, which makes the handler run a
  // second time, now with a query.
  if (!AFormShown)
    Page += "<script>\r\n"
            "  let l\r\n"
            "  l = window.location.href\r\n"
            "  if (l.indexOf(\"#\") == -1) {\r\n"
            "    window.close()\r\n"
            "  } else {\r\n"
            "    window.location.href = l.replace(\"#\", \"?\")\r\n"
            "  }\r\n"
            "</script>";
  Page += "</body></html>";
  return Page;
}

void AnswerText(TQvHTTPServerResponse* AResponse, Integer AStatus, std::string_view ADescription,
                std::string_view AText) {
  AResponse->SetStatusCode(AStatus);
  AResponse->SetStatusDescription(ADescription);
  AResponse->SetContentType("text/html");
  AResponse->SetResponseType(rtText);
  AResponse->SetResponseText(AText);
}

// Constant-time comparison of the state: the redirect comes from outside.
bool SameSecret(std::string_view A, std::string_view B) {
  // Leaving early tells only that the lengths differ. The expected state has a fixed length, so
  // nothing about its content shows.
  if (A.size() != B.size()) return false;
  unsigned char D = 0;
  // Differing bits are collected over the full length instead of stopping at the first mismatch,
  // so the running time does not depend on where the texts part.
  for (std::size_t I = 0; I < A.size(); ++I) D |= static_cast<unsigned char>(A[I] ^ B[I]);
  return D == 0;
}

// Sets the flag for one scope and clears it on each way out, exceptions included. It does not
// restore an earlier value, so the flag must be false when the guard is made.
struct TFlagGuard {
  explicit TFlagGuard(bool& AFlag) : FFlag(AFlag) { FFlag = true; }
  ~TFlagGuard() { FFlag = false; }
  TFlagGuard(const TFlagGuard&) = delete;
  TFlagGuard& operator=(const TFlagGuard&) = delete;
  bool& FFlag;
};

// A lifetime read from a server; negative ones count as already expired.
Cardinal Lifetime(Int64 ASeconds) {
  if (ASeconds <= 0) return 0;
  // Clamps instead of cutting off the high bits: 4294967296 seconds would become 0 in a plain cast
  // and make a long-lived token look expired.
  return ASeconds > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<Cardinal>(ASeconds);
}

}  // namespace

// An empty opener brings back the default, as OAuthOpenBrowser then falls back to
// QvShellExecOpenWebSite.
void QvSetOAuthBrowserOpener(TQvOAuthBrowserOpener AOpener) {
  std::lock_guard<std::mutex> G(GOpenerLock);
  GOpener = std::move(AOpener);
}

// ---------------------------------------------------------------------------
// Shared pieces
// ---------------------------------------------------------------------------
namespace detail {

// Three bytes make four characters: the 32 bytes of a PKCE verifier give 43 characters, the
// shortest length PKCE accepts, and the 24 bytes of a state give 32. It raises rather than return
// predictable text.
std::string OAuthRandomText(std::size_t ABytes) {
  std::vector<unsigned char> B(ABytes);
  if (RAND_bytes(B.data(), static_cast<int>(B.size())) != 1)
    throw EQvHTTPException("No random bytes for the OAuth request!", 500);
  return Base64Url(B.data(), B.size());
}

std::string OAuthCodeChallenge(std::string_view AVerifier) {
  unsigned char Digest[EVP_MAX_MD_SIZE];
  unsigned int Len = 0;
  if (EVP_Digest(AVerifier.data(), AVerifier.size(), Digest, &Len, EVP_sha256(), nullptr) != 1)
    throw EQvHTTPException("SHA-256 failed!", 500);
  // Len is 32 for SHA-256, so the challenge has 43 characters. The raw digest is encoded, not its
  // hexadecimal text.
  return Base64Url(Digest, Len);
}

// Walks the pairs from left to right without decoding anything. For "code=a%2Fb&state=x" and the
// name "code" it returns "a%2Fb", so a caller that needs plain text must run QvURLDecode itself. A
// pair without "=" is passed over, and a missing name looks the same as an empty value.
std::string OAuthQueryValue(std::string_view AQuery, std::string_view AName) {
  std::size_t P = 0;
  while (P <= AQuery.size()) {
    std::size_t E = AQuery.find('&', P);
    if (E == std::string_view::npos) E = AQuery.size();
    const std::string_view Pair = AQuery.substr(P, E - P);
    const std::size_t Eq = Pair.find('=');
    if (Eq != std::string_view::npos && QvSameText(Pair.substr(0, Eq), AName)) return std::string(Pair.substr(Eq + 1));
    // After the last pair E is the size of the query, so P ends one past it and the loop stops. An
    // empty query takes one round with an empty pair.
    P = E + 1;
  }
  return {};
}

void OAuthCheckRedirectURI(std::string_view AURL, std::string_view AEmptyMessage) {
  if (AURL.empty()) throw Exception(std::string(AEmptyMessage));
  const std::string_view Head = AURL.substr(0, 17);
  if (!QvSameText(Head, "http://localhost:") && !QvSameText(Head, "http://127.0.0.1:")) throw Exception(cBadPrefix);
  if (AURL.back() == '/') throw Exception("The OAuth redirect may not end with \"/\"!");
}

std::string OAuthRedirectBinding(std::string_view AURL) {
  const std::size_t P = AURL.rfind('/');
  return std::string(P == std::string_view::npos ? AURL : AURL.substr(0, P + 1));
}

void OAuthReadTokenAnswer(const IRef<IQvHTTPResponse>& AResponse, TOAuthAnswerRule ARule, TQvOAuth* AOAuth) {
  const TQvHTTPStatus Status = AResponse->GetStatus();
  const std::string Body = AResponse->GetResponse();
  if (Status.StatusCode != 200) {
    if (Body.empty()) {
      // Raises for the statuses the response itself counts as errors. The lines after it deal with
      // those it lets pass.
      AResponse->CheckError();
      // A status that is no error (a 204, say) still brought no token.
      const std::string Msg = Format("The token request was answered with %d %s!",
                                     static_cast<Integer>(Status.StatusCode), Status.StatusMsg);
      if (ARule == arPassword) throw EQvHTTPInvalidArgument(Msg);
      throw EQvHTTPException(Msg, Status.StatusCode);
    }
    if (ARule == arPassword) {
      std::string Msg;
      // OAuth servers explain a refusal in error_description. When the body cannot be read that
      // way, the whole body becomes the message, so the server's words are not lost.
      try {
        Msg = QvVarToStr(QvGetJSONDocValue(QvCreateJSONDoc(Body), "$.error_description"));
      } catch (const std::exception&) {
        throw EQvHTTPInvalidArgument(Body);
      }
      throw EQvHTTPInvalidArgument(Msg);
    }
    std::string Msg;
    // Body is not empty here, so front() is valid. Text that does not start like a JSON object is
    // reported as it stands; an object that cannot be read falls back to the status text.
    if (Body.front() != '{') {
      Msg = Body;
    } else {
      try {
        Msg = QvVarToStr(QvGetJSONDocValue(QvCreateJSONDoc(Body), "$.error_description"));
      } catch (const std::exception&) {
        Msg = Status.StatusMsg;
      }
    }
    throw EQvHTTPException(Msg, Status.StatusCode);
  }
  const IRef<IInterface> Doc = QvCreateJSONDoc(Body);
  const std::string Token = QvVarToStr(QvGetJSONDocValue(Doc, "$.access_token"));
  // A missing expires_in counts as 0, which Lifetime keeps as 0. The token still serves the
  // request it was fetched for, because GetOAuthBearerToken does not look at the expiry.
  const Int64 ExpiresIn = QvVarToInt64(QvGetJSONDocValue(Doc, "$.expires_in"), 0);
  // An answer without a token must not pass for a successful request.
  if (Token.empty()) throw EQvHTTPAuthenticationFailure(authOAuth2, "Failed to get an access token!", 401);
  AOAuth->SetAccessToken(Token, Lifetime(ExpiresIn));
}

TOAuthBufferGuard::TOAuthBufferGuard() {
  std::lock_guard<std::mutex> G(GBufferLock);
  // Only the first guard saves the value. If the size was 4096, a second guard would find 8192,
  // and saving that would make the raised size permanent.
  if (GBufferUsers++ == 0) GBufferSaved = RequestBufferSize;
  if (RequestBufferSize < cOAuthRequestBufferSize) RequestBufferSize = cOAuthRequestBufferSize;
}

TOAuthBufferGuard::~TOAuthBufferGuard() {
  std::lock_guard<std::mutex> G(GBufferLock);
  // With two guards alive, the first one to end only lowers the count to 1. The size stays raised
  // for the flow that is still running.
  if (--GBufferUsers == 0) RequestBufferSize = GBufferSaved;
}

TQvHTTPStatus OAuthProbe(const std::string& AURL) {
  const IRef<IQvHTTPClient> Client(new TQvHTTPClient(true));
  // The separate client keeps the probe apart from the settings, credentials and OAuth state of
  // the client being configured.
  return Client->Request(httpGET, AURL, false)->GetStatus();
}

bool OAuthOpenBrowser(const std::string& AURL) {
  const bool Web = (AURL.size() > 7 && QvSameText(std::string_view(AURL).substr(0, 7), "http://")) ||
                   (AURL.size() > 8 && QvSameText(std::string_view(AURL).substr(0, 8), "https://"));
  if (!Web) return false;
  TQvOAuthBrowserOpener Opener;
  {
    // The opener is copied under the lock and called after its release, so a slow opener blocks
    // nobody and one that calls QvSetOAuthBrowserOpener does not deadlock.
    std::lock_guard<std::mutex> G(GOpenerLock);
    Opener = GOpener;
  }
  return Opener ? Opener(AURL) : QvShellExecOpenWebSite(AURL);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Redirect servers
// ---------------------------------------------------------------------------
TQvRedirectServer::TQvRedirectServer(TComponent* AOwner) : TQvHTTPServer(AOwner) {
  // Answers each request with 200 whatever its query. That is enough for TestRedirectURL, which
  // only wants to know whether the address can be reached.
  SetOnResponse([](TQvCustomHTTPServer*, PQvHTTPServerRequest, TQvHTTPServerResponse* AResponse) {
    AnswerText(AResponse, 200, "OK", "<html><body>OK</body></html>");
  });
}

void TQvHTTPClientBase::HTTPServerOnResponse(TQvCustomHTTPServer*, PQvHTTPServerRequest ARequest,
                                             TQvHTTPServerResponse* AResponse) {
  const std::string& Query = ARequest->UrlData.QueryString;
  // The server calls this while GetOAuthAccessToken waits for the event or shows the form. The
  // lock covers the state, the captured query and the form flag that both sides use.
  std::lock_guard<std::mutex> G(FOAuthLock);
  if (Query.empty()) {
    // The first visit of an implicit grant: its fragment comes back as a query.
    AnswerText(AResponse, 200, "OK", SuccessPage(FOAuth.get(), FOAuthFormShown));
    return;
  }
  // The self-test that GetOAuthAccessToken sends before it sets a state. Once a state is pending,
  // the same query falls through to the check below and gets a 400.
  if (Query == "test" && FOAuthState.empty()) {
    AnswerText(AResponse, 200, "OK", SuccessPage(FOAuth.get(), FOAuthFormShown));
    FOAuthEvent.SetEvent();
    return;
  }
  // Only the redirect of the pending flow, once: anyone on this host can reach the port.
  const std::string State = QvURLDecode(detail::OAuthQueryValue(Query, "state"));
  if (FOAuthState.empty() || !SameSecret(State, FOAuthState)) {
    AnswerText(AResponse, 400, "Bad Request",
               TQvCustomHTTPServer::ErrorPage(400, "This request does not belong to a pending sign-in."));
    return;
  }
  AnswerText(AResponse, 200, "OK", SuccessPage(FOAuth.get(), FOAuthFormShown));
  // The whole query is kept, since a refusal arrives the same way with error_description in place
  // of a code. Clearing the state marks the capture as done and turns a second redirect away; both
  // must happen before the event wakes the waiting flow.
  FOAuthCode = Query;
  FOAuthState.clear();
  FOAuthEvent.SetEvent();
}

// ---------------------------------------------------------------------------
// Token acquisition
// ---------------------------------------------------------------------------
IRef<IQvHTTPResponse> TQvHTTPClientBase::OAuthTokenRequest(const std::string& AParams) {
  return Request(httpPOST, FOAuth->GetTokenEndpoint(), UTF8String(AParams), cFormContentType, false);
}

std::string TQvHTTPClientBase::GetOAuthBearerToken() const {
  // Empty during a token request, so that the request for a new token does not carry the old one
  // as its Authorization header.
  return FRequestingOAuthToken ? std::string() : FOAuth->GetAccessToken().Token();
}

void TQvHTTPClientBase::GetOAuthAccessToken() {
  // The requests sent below also pass through BeforeRequest, which calls this method again.
  // Without this return the token request would ask for a token without end.
  if (FRequestingOAuthToken) return;
  TFlagGuard Requesting(FRequestingOAuthToken);
  if (!FOAuth->GetAccessToken().GetExpired()) return;
  TQvOAuth& O = *FOAuth;
  if (O.GetAppID().empty()) throw EQvHTTPInvalidArgument("OAuth/OpenId Requires an AppID!");
  auto Alias = [&](std::string_view AName) { return O.GetParamAlias(AName); };

  // The client secret goes only into token requests, never through the browser.
  std::string Head = Alias("client_id") + "=" + QvURLEncode(O.GetAppID());
  std::string Secret;
  if (!O.GetClientSecret().empty()) Secret = "&" + Alias("client_secret") + "=" + QvURLEncode(O.GetClientSecret());
  std::string Rest;
  if (!O.GetScope().empty()) Rest += "&" + Alias("scope") + "=" + QvURLEncode(O.GetScope());

  // Head, Secret and Rest stay separate because the browser URL is built from Head and Rest alone,
  // while token requests use all three.
  const TQvOAuthGrantType Grant = O.GetGrantType();
  if (Grant == oagtPassword || Grant == oagtClientCredentials) {
    if (FCredentials->GetUserName().empty())
      throw EQvHTTPInvalidArgument(
          "A username is required for the \"Password\" and \"ClientCredentials\" granttypes!");
    Rest += "&username=" + QvURLEncode(FCredentials->GetUserName());
    if (!FCredentials->GetPassword().empty()) Rest += "&password=" + QvURLEncode(FCredentials->GetPassword());
  }
  switch (Grant) {
    case oagtAuthorize:
      Rest += "&grant_type=authorization_code&redirect_uri=" + QvURLEncode(O.GetRedirectURI());
      break;
    case oagtPassword: Rest += "&" + Alias("grant_type") + "=password"; break;
    case oagtClientCredentials: Rest += "&" + Alias("grant_type") + "=client_credentials"; break;
    case oagtImplicit: Rest += "&" + Alias("redirect_uri") + "=" + QvURLEncode(O.GetRedirectURI()); break;
  }

  // These two grants need no browser: one POST brings the token, and neither the redirect URI nor
  // the local server is involved.
  if (Grant == oagtPassword || Grant == oagtClientCredentials) {
    detail::OAuthReadTokenAnswer(OAuthTokenRequest(Head + Secret + Rest), detail::arPassword, &O);
    return;
  }

  const std::string& Redirect = O.GetRedirectURI();
  detail::OAuthCheckRedirectURI(Redirect, "The OAuth redirect is mandatory!");
  // Only the authorization-code grant has a second step in which the verifier can be shown. The
  // browser sees just its hash, and the verifier itself goes out with the code.
  const std::string Verifier = Grant == oagtAuthorize ? detail::OAuthRandomText(32) : std::string();
  std::string Captured;
  {
    // Declared before the server, so the larger buffer is in place when the server starts and is
    // given back only after the server is gone.
    detail::TOAuthBufferGuard Buffer;
    TQvHTTPServer Server(nullptr);
    // Only the redirect's folder: the server's default binding is a fixed port that may
    // be taken, and nothing else should reach this handler.
    Server.Bindings()->Clear();
    Server.Bindings()->Add(detail::OAuthRedirectBinding(Redirect));
    Server.SetOnResponse([this](TQvCustomHTTPServer* S, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
      HTTPServerOnResponse(S, R, A);
    });
    {
      // An empty state is what lets the handler accept the "?test" probe, so it must be cleared
      // before the server starts.
      std::lock_guard<std::mutex> G(FOAuthLock);
      FOAuthState.clear();
      FOAuthFormShown = false;
    }
    // Ends the pending sign-in on each exit, including the time-out. It is declared after Server
    // and so runs first, which means a late redirect finds no state to match while the server
    // shuts down.
    struct TStopGuard {
      TQvHTTPClientBase* Self;
      ~TStopGuard() {
        std::lock_guard<std::mutex> G(Self->FOAuthLock);
        Self->FOAuthState.clear();
        Self->FOAuthFormShown = false;
      }
    } Stop{this};
    Server.SetActive(true);

    // Checks the local address with a real request before the user sees a sign-in page whose
    // redirect would lead nowhere.
    if (Request(httpGET, Redirect + "?test", false)->GetStatus().StatusCode != 200)
      throw EQvHTTPAuthenticationFailure(authOAuth2, "Failed to start the local redirect service!", 401);
    // The probe has signalled the event. Left set, it would end the wait below at once, before the
    // user could sign in.
    FOAuthEvent.ResetEvent();

    const std::string State = detail::OAuthRandomText(24);
    std::string URL = O.GetAuthEndpoint() + "?" + Head + Rest + "&" + Alias("response_type") +
                      (Grant == oagtImplicit ? "=token" : "=code") + "&state=" + State;
    if (Grant == oagtAuthorize)
      URL += "&code_challenge=" + detail::OAuthCodeChallenge(Verifier) + "&code_challenge_method=S256";

    IRef<IQvHTTPOAuthAutorizeForm> Form = QvOnGetOAuthAuthorizeForm ? QvOnGetOAuthAuthorizeForm() : nullptr;
    {
      // State and form flag are set together before the page opens, because a redirect can arrive
      // as soon as the browser has the URL.
      std::lock_guard<std::mutex> G(FOAuthLock);
      FOAuthForm = Form;
      FOAuthFormShown = Form != nullptr;
      FOAuthState = State;
    }
    if (Form) {
      // Closes the form even if Show raises. Exceptions from Close are swallowed because one
      // leaving a destructor during unwinding would end the process.
      struct TCloseGuard {
        TQvHTTPClientBase* Self;
        IRef<IQvHTTPOAuthAutorizeForm> Form;
        ~TCloseGuard() {
          try {
            Form->Close();
          } catch (...) {
          }
          std::lock_guard<std::mutex> G(Self->FOAuthLock);
          Self->FOAuthForm = nullptr;
        }
      } Close{this, Form};
      // No wait follows, so the redirect has to be captured by the time Show returns. Otherwise
      // Captured stays empty and the flow ends in the failure below.
      Form->Show(URL);
    } else {
      detail::OAuthOpenBrowser(URL);
      if (FOAuthEvent.WaitFor(cBrowserWaitMs) != wrSignaled)
        throw EQvHTTPAuthenticationFailure(authOAuth2,
                                           "Failed to get an access token withing the specified timeout!", 401);
    }
    // Declared after Stop, this lock is released before Stop's destructor takes the same mutex.
    std::lock_guard<std::mutex> G(FOAuthLock);
    // Nothing captured (a form closed early) reads like a redirect without a code.
    if (FOAuthState.empty()) Captured = FOAuthCode;
  }

  const std::string Value =
      detail::OAuthQueryValue(Captured, Alias(Grant == oagtImplicit ? "access_token" : "code"));
  if (Value.empty()) {
    // When the user or the server refuses, the redirect carries a description instead of a code,
    // and that text becomes the message.
    const std::string Description = QvURLDecode(detail::OAuthQueryValue(Captured, "error_description"));
    throw EQvHTTPAuthenticationFailure(authOAuth2, Description.empty() ? "Failed to get an access token!" : Description,
                                       401);
  }
  if (Grant == oagtImplicit) {
    std::string ExpiresIn = detail::OAuthQueryValue(Captured, Alias("expires_in"));
    // An implicit answer may leave out its lifetime; one hour is then assumed.
    if (ExpiresIn.empty()) ExpiresIn = "3600";
    O.SetAccessToken(Value, Lifetime(StrToInt64(ExpiresIn)));
    return;
  }
  // Value is still percent-encoded as it came from the query, so it goes in as it is. Encoding it
  // again would turn "%2F" into "%252F" and the code would not match. Rest repeats the redirect
  // URI that the browser request named.
  std::string Params = Head + Secret + Rest + "&" + Alias("code") + "=" + Value + "&code_verifier=" + Verifier;
  detail::OAuthReadTokenAnswer(OAuthTokenRequest(Params), detail::arAuthorize, &O);
}

// ---------------------------------------------------------------------------
// Class operations of the settings
// ---------------------------------------------------------------------------
bool TQvOAuth::TestRedirectURL(std::string_view AURL, std::string& AMessage) {
  AMessage.clear();
  // Covers the URL check and the server start as well, so a bad URL or a taken port ends as text
  // in AMessage and a false result.
  try {
    detail::TOAuthBufferGuard Buffer;
    TQvRedirectServer Server(nullptr);
    detail::OAuthCheckRedirectURI(AURL, "No URL Specified!");
    // The URL's folder only; the default binding's fixed port may be taken.
    Server.Bindings()->Clear();
    Server.Bindings()->Add(detail::OAuthRedirectBinding(AURL));
    Server.SetActive(true);
    if (detail::OAuthProbe(std::string(AURL) + "?test").StatusCode != 200)
      throw EQvHTTPAuthenticationFailure(authOAuth2, "Failed to start the local redirect service!", 401);
    AMessage = Format("\"%s\" can be used as an OAuth Redirect URI.", std::string(AURL));
    return true;
  } catch (const EQvHTTPException& E) {
    AMessage = E.Message();
    // 5 is the API's refusal of the port; this server layer reports a port that another
    // program holds as 32.
    if (E.ErrorCode() == 5 || E.ErrorCode() == 32) AMessage += "\r\nTry a different port!";
  } catch (const Exception& E) {
    AMessage = E.Message();
  } catch (const std::exception& E) {
    AMessage = E.what();
  }
  return false;
}

void TQvOAuth::RegisterLocalhost() {
  if (QvGetElevationLevel() != 1)
    throw Exception(
        "127.0.0.1 can only be added to the \"IP Listen List\" from a process which has elevated access!");
  TQvHTTPServerConfiguration Config(nullptr);
  // The lookup keeps a second call from adding the address twice.
  if (Config.IPListenList()->IndexOf("127.0.0.1") == -1) Config.IPListenList()->Add("127.0.0.1");
}

}  // namespace qv
