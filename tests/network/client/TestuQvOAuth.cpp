// OAuth2 token acquisition against a local authorization server (oauth_server.py): the
// four grants, expiry and renewal, the redirect server's state check, error answers,
// the redirect URI test, the listen-list entry, and the code grant in headless Chromium.
#include "tests/network/server/HttpServerFixture.h"
#include "tests/network/PeerProcess.h"

#include "Components/common/uQvDocHooks.h"
#include "Components/common/uQvUtils.h"
#include "Components/network/server/uQvHTTPServerConfig.h"
#include "Components/network/client/uQvOAuth_Impl.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINet.h"
#include "Components/xml/json/uQvJSON.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <atomic>
#include <regex>

extern char** environ;

using namespace qv;
using namespace qvtest;

namespace {

std::atomic<std::uint64_t> GNow{1000000};
std::uint64_t FakeTicks() { return GNow.load(); }

// The status code curl got (000 when nothing answered).
std::string CurlStatus(const std::string& AURL) {
  return Shell("curl -s -o /dev/null -w '%{http_code}' '" + AURL + "'");
}

class OAuth : public ::testing::Test {
protected:
  void SetUp() override {
    Dir = std::filesystem::temp_directory_path() / ("qv_oauth_cfg_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    THttpApiSettings S = HttpApiGetSettings();
    S.ConfigDirectory = Dir.string();
    HttpApiSetSettings(S);
    // Token answers are read through the JSON hooks the XML library installs.
    (void)QvStrToJSON("a");
    ASSERT_NE(GetCreateJSONDoc(), nullptr);
    ASSERT_GT(Peer.Port(), 0) << "the authorization server did not start";
    Base = "http://127.0.0.1:" + std::to_string(Peer.Port());
    RedirectPort = FreeLoopbackPort();
    Redirect = "http://127.0.0.1:" + std::to_string(RedirectPort) + "/cb/done";
    C.SetAuthentication(authOAuth2);
    TQvOAuth* O = C.GetOAuth();
    O->SetAppID("app");
    O->SetClientSecret("s3cret");
    O->SetAuthEndpoint(Base + "/authorize");
    O->SetTokenEndpoint(Base + "/token");
    O->SetRedirectURI(Redirect);
    O->SetScope("read write");
  }
  void TearDown() override {
    QvSetOAuthBrowserOpener(nullptr);
    QvOnGetOAuthAuthorizeForm = nullptr;
    QvSetTickCountSource(nullptr);
    std::filesystem::remove_all(Dir);
  }
  /// The resource's answer with the client's current token.
  std::string Api() { return C.Request(httpGET, Base + "/api", false)->GetResponse(); }
  /// What a browser does with the authorization URL: follows the redirect; a fragment
  /// comes back as a query, as the success page's script does it.
  static void Browse(const std::string& AURL) {
    const std::string Location = Shell("curl -s -o /dev/null -w '%{redirect_url}' '" + AURL + "'");
    std::string Next = Location;
    if (const auto H = Next.find('#'); H != std::string::npos) {
      EXPECT_EQ(CurlStatus(Next.substr(0, H)), "200");  // the first visit without fragment
      Next[H] = '?';
    }
    EXPECT_EQ(CurlStatus(Next), "200") << Next;
  }

  std::filesystem::path Dir;
  TPeerProcess Peer{{"python3", QV_NETWORK_TEST_DIR "/oauth_server.py"}};
  std::string Base, Redirect;
  int RedirectPort = 0;
  TQvWinHTTPClient C{nullptr};
};

TEST(OAuthPieces, ChallengeStateAndQueryValues) {
  // The verifier and challenge of RFC 7636's worked example.
  EXPECT_EQ(detail::OAuthCodeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  const std::string A = detail::OAuthRandomText(32), B = detail::OAuthRandomText(32);
  EXPECT_EQ(A.size(), 43u);
  EXPECT_NE(A, B);
  EXPECT_TRUE(std::regex_match(A, std::regex("[A-Za-z0-9_-]+")));
  EXPECT_EQ(detail::OAuthQueryValue("code=a%2Bb&state=s", "code"), "a%2Bb");  // raw
  EXPECT_EQ(detail::OAuthQueryValue("x=1&STATE=s&state=t", "state"), "s");
  EXPECT_EQ(detail::OAuthQueryValue("state&code=", "state"), "");
  EXPECT_EQ(detail::OAuthQueryValue("", "code"), "");
}

TEST(OAuthPieces, RedirectURIChecks) {
  const struct {
    const char* URL;
    const char* Error;  // nullptr: accepted
  } Cases[] = {
      {"http://127.0.0.1:5000/cb", nullptr},
      {"HTTP://127.0.0.1:5000/cb", nullptr},
      {"http://LocalHost:5000/a/b", nullptr},
      {"", "The OAuth redirect is mandatory!"},
      {"http://127.0.0.1:5000/cb/", "The OAuth redirect may not end with \"/\"!"},
      {"https://127.0.0.1:5000/cb", "must start with"},
      {"http://127.0.0.2:5000/cb", "must start with"},
      {"http://localhost/cb", "must start with"},
  };
  for (const auto& T : Cases) {
    SCOPED_TRACE(T.URL);
    try {
      detail::OAuthCheckRedirectURI(T.URL, "The OAuth redirect is mandatory!");
      EXPECT_EQ(T.Error, nullptr);
    } catch (const Exception& E) {
      ASSERT_NE(T.Error, nullptr) << E.Message();
      EXPECT_NE(E.Message().find(T.Error), std::string::npos) << E.Message();
    }
  }
  EXPECT_EQ(detail::OAuthRedirectBinding("http://127.0.0.1:5/a/b"), "http://127.0.0.1:5/a/");
}

TEST_F(OAuth, PasswordAndClientCredentialGrants) {
  const struct {
    TQvOAuthGrantType Grant;
    const char* User;
    const char* Password;
    const char* Secret;
    const char* Error;  // nullptr: a token comes
  } Cases[] = {
      {oagtPassword, "alice", "wonder land&co", "", nullptr},
      {oagtPassword, "alice", "wrong", "", "Bad user name or password"},
      {oagtPassword, "", "", "", "A username is required for the \"Password\" and \"ClientCredentials\" granttypes!"},
      {oagtClientCredentials, "svc", "", "s3cret", nullptr},
      {oagtClientCredentials, "svc", "", "guess", "Unknown client"},
  };
  for (const auto& T : Cases) {
    SCOPED_TRACE(T.Error ? T.Error : "success");
    TQvWinINetClient Cl(nullptr);  // the other back end: the acquisition is the base's
    Cl.SetAuthentication(authOAuth2);
    Cl.SetOAuth(C.GetOAuth());
    Cl.GetOAuth()->SetGrantType(T.Grant);
    Cl.GetOAuth()->SetClientSecret(T.Secret);
    Cl.GetCredentials()->SetUserName(T.User);
    Cl.GetCredentials()->SetPassword(T.Password);
    try {
      const std::string Body = Cl.Request(httpGET, Base + "/api", false)->GetResponse();
      EXPECT_EQ(T.Error, nullptr);
      EXPECT_EQ(Body, "hello " + Cl.GetOAuth()->GetAccessToken().Token());
      EXPECT_FALSE(Cl.GetOAuth()->GetAccessToken().GetExpired());
    } catch (const EQvHTTPInvalidArgument& E) {
      ASSERT_NE(T.Error, nullptr) << E.Message();
      EXPECT_EQ(E.Message(), T.Error);
      EXPECT_TRUE(Cl.GetOAuth()->GetAccessToken().Token().empty());
    }
  }
  C.GetOAuth()->SetAppID("");
  try {
    C.GetOAuthAccessToken();
    ADD_FAILURE() << "no AppID accepted";
  } catch (const EQvHTTPInvalidArgument& E) {
    EXPECT_EQ(E.Message(), "OAuth/OpenId Requires an AppID!");
  }
}

TEST_F(OAuth, TokenExpiresAndIsRenewed) {
  QvSetTickCountSource(&FakeTicks);
  C.GetOAuth()->SetGrantType(oagtClientCredentials);
  C.GetCredentials()->SetUserName("svc");
  const std::string First = Api();
  ASSERT_EQ(First.rfind("hello tok-", 0), 0u) << First;
  GNow += 3599 * 1000;
  EXPECT_EQ(Api(), First);  // still valid: no new token request
  GNow += 2 * 1000;
  const std::string Second = Api();
  ASSERT_EQ(Second.rfind("hello tok-", 0), 0u) << Second;
  EXPECT_NE(Second, First);

  // Without "expires_in" the lifetime is 0: every request fetches a new token, and
  // still carries the one fetched for it.
  C.GetOAuth()->SetAppID("noexp");
  C.GetOAuth()->SetAccessToken(TQvOAuthAccessToken());
  const std::string A = Api(), B = Api();
  EXPECT_EQ(A.rfind("hello tok-", 0), 0u) << A;
  EXPECT_NE(A, B);
  EXPECT_TRUE(C.GetOAuth()->GetAccessToken().GetExpired());
}

TEST_F(OAuth, AuthorizationCodeGrantWithStateAndPKCE) {
  const Cardinal BufferBefore = RequestBufferSize;
  std::string Seen;
  Cardinal BufferDuring = 0;
  QvSetOAuthBrowserOpener([&](const std::string& AURL) {
    Seen = AURL;
    BufferDuring = RequestBufferSize;
    // Requests without the flow's state are refused and do not end the wait.
    EXPECT_EQ(CurlStatus(Redirect + "?code=forged&state=guess"), "400");
    EXPECT_EQ(CurlStatus(Redirect + "?code=forged"), "400");
    EXPECT_EQ(CurlStatus(Redirect + "?test"), "400");
    Browse(AURL);
    return true;
  });
  EXPECT_EQ(Api().rfind("hello tok-", 0), 0u);
  EXPECT_NE(Seen.find("response_type=code"), std::string::npos) << Seen;
  EXPECT_NE(Seen.find("&state="), std::string::npos);
  EXPECT_NE(Seen.find("&code_challenge_method=S256"), std::string::npos);
  EXPECT_NE(Seen.find("scope=read%20write"), std::string::npos);
  EXPECT_EQ(Seen.find("s3cret"), std::string::npos) << "the secret went through the browser";
  EXPECT_EQ(BufferDuring, detail::cOAuthRequestBufferSize);
  EXPECT_EQ(RequestBufferSize, BufferBefore);
  EXPECT_EQ(CurlStatus(Redirect + "?x"), "000") << "the redirect server still runs";
}

TEST_F(OAuth, ImplicitGrantReadsTheFragment) {
  QvSetTickCountSource(&FakeTicks);
  QvSetOAuthBrowserOpener([](const std::string& AURL) {
    EXPECT_NE(AURL.find("response_type=token"), std::string::npos);
    EXPECT_EQ(AURL.find("code_challenge"), std::string::npos);
    Browse(AURL);
    return true;
  });
  C.GetOAuth()->SetGrantType(oagtImplicit);
  C.GetOAuth()->SetAppID("noexp");  // no "expires_in" in the redirect: 3600 seconds
  C.GetOAuthAccessToken();
  const TQvOAuthAccessToken T = C.GetOAuth()->GetAccessToken();
  EXPECT_EQ(T.Token().rfind("tok-", 0), 0u);
  GNow += 3599 * 1000;
  EXPECT_FALSE(C.GetOAuth()->GetAccessToken().GetExpired());
  GNow += 2 * 1000;
  EXPECT_TRUE(C.GetOAuth()->GetAccessToken().GetExpired());
}

TEST_F(OAuth, FailedBrowserFlowsRaise) {
  const struct {
    TQvOAuthGrantType Grant;
    const char* AppID;
    const char* Secret;
    const char* Message;
    int Code;
    bool AuthFailure;  // EQvHTTPAuthenticationFailure, else EQvHTTPException
  } Cases[] = {
      {oagtAuthorize, "deny", "s3cret", "The user said no & left", 401, true},
      {oagtImplicit, "deny", "s3cret", "The user said no & left", 401, true},
      {oagtAuthorize, "nocode", "s3cret", "Failed to get an access token!", 401, true},
      {oagtAuthorize, "app", "guess", "Unknown client", 401, false},      // JSON error answer
      {oagtAuthorize, "textfail", "s3cret", "token service down", 500, false},  // text answer
  };
  QvSetOAuthBrowserOpener([](const std::string& AURL) {
    Browse(AURL);
    return true;
  });
  for (const auto& T : Cases) {
    SCOPED_TRACE(std::string(T.AppID) + " " + T.Message);
    C.GetOAuth()->SetGrantType(T.Grant);
    C.GetOAuth()->SetAppID(T.AppID);
    C.GetOAuth()->SetClientSecret(T.Secret);
    try {
      C.GetOAuthAccessToken();
      ADD_FAILURE() << "no raise";
    } catch (const EQvHTTPException& E) {
      EXPECT_EQ(dynamic_cast<const EQvHTTPAuthenticationFailure*>(&E) != nullptr, T.AuthFailure);
      EXPECT_EQ(E.Message(), T.Message);
      EXPECT_EQ(E.ErrorCode(), T.Code);
    }
    EXPECT_TRUE(C.GetOAuth()->GetAccessToken().Token().empty());
  }
  // The redirect URI is checked before any server starts.
  C.GetOAuth()->SetRedirectURI(Redirect + "/");
  int Sent = 0;
  C.SetOnRequest([&](TObject*, const IRef<IQvHTTPRequest>&) { ++Sent; });
  EXPECT_THROW(C.GetOAuthAccessToken(), Exception);
  EXPECT_EQ(Sent, 0);
}

class TTestForm : public TInterfacedObject, public virtual IQvHTTPOAuthAutorizeForm {
public:
  std::string Page;
  bool Closed = false;
  void Show(std::string_view AURL) override {
    const std::string Location = Shell("curl -s -o /dev/null -w '%{redirect_url}' '" + std::string(AURL) + "'");
    Page = Shell("curl -s '" + Location + "'");
  }
  void Close() override { Closed = true; }
};

TEST_F(OAuth, FormShowsThePageWithoutScript) {
  IRef<TTestForm> Form(new TTestForm);
  bool Opened = false;
  QvSetOAuthBrowserOpener([&](const std::string&) { return Opened = true; });
  QvOnGetOAuthAuthorizeForm = [&]() { return IRef<IQvHTTPOAuthAutorizeForm>(Form.get()); };
  C.GetOAuthAccessToken();
  EXPECT_FALSE(Opened);
  EXPECT_TRUE(Form->Closed);
  EXPECT_NE(Form->Page.find("Successfully authenticated."), std::string::npos) << Form->Page;
  EXPECT_EQ(Form->Page.find("<script>"), std::string::npos);
  EXPECT_FALSE(C.GetOAuth()->GetAccessToken().GetExpired());
}

TEST_F(OAuth, TestRedirectURLReports) {
  const int Taken = FreeLoopbackPort();
  const int Fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(Taken));
  ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
  ASSERT_EQ(::listen(Fd, 1), 0);
  const std::string TakenURL = "http://127.0.0.1:" + std::to_string(Taken) + "/cb";
  const struct {
    std::string URL;
    bool Ok;
    std::string Message;  // a part of it
  } Cases[] = {
      {Redirect, true, "\"" + Redirect + "\" can be used as an OAuth Redirect URI."},
      {"http://LOCALHOST:" + std::to_string(FreeLoopbackPort()) + "/x", true, "can be used"},
      {TakenURL, false, "\r\nTry a different port!"},
      {"", false, "No URL Specified!"},
      {"http://example.com/cb", false, "\"http://localhost:\" or \"http://127.0.0.1:\""},
      {Redirect + "/", false, "may not end with"},
  };
  const Cardinal BufferBefore = RequestBufferSize;
  for (const auto& T : Cases) {
    SCOPED_TRACE(T.URL);
    std::string Msg = "stale";
    EXPECT_EQ(TQvOAuth::TestRedirectURL(T.URL, Msg), T.Ok);
    EXPECT_NE(Msg.find(T.Message), std::string::npos) << Msg;
  }
  ::close(Fd);
  EXPECT_EQ(RequestBufferSize, BufferBefore);
}

TEST_F(OAuth, RegisterLocalhostUsesTheStore) {
  if (QvGetElevationLevel() != 1) {
    EXPECT_THROW(TQvOAuth::RegisterLocalhost(), Exception);
    return;
  }
  TQvOAuth::RegisterLocalhost();
  TQvOAuth::RegisterLocalhost();  // present already: no second entry
  TQvHTTPServerConfiguration Cfg(nullptr);
  EXPECT_EQ(Cfg.IPListenList()->Count(), 1);
  EXPECT_EQ(Cfg.IPListenList()->IndexOf("127.0.0.1"), 0);
  EXPECT_TRUE(std::filesystem::exists(Dir));
}

// Headless Chromium goes from the authorization URL to the loopback redirect.
class TChromium {
public:
  TChromium() : FProfile(std::filesystem::temp_directory_path() / ("qv_oauth_chromium_" + std::to_string(::getpid()))) {}
  ~TChromium() {
    Stop();
    std::error_code E;
    std::filesystem::remove_all(FProfile, E);
  }
  TChromium(const TChromium&) = delete;
  TChromium& operator=(const TChromium&) = delete;
  /// Whether Chromium runs here at all (a page dumped within 20 s); AWhy says why not.
  bool Usable(std::string& AWhy) {
    const std::string Out = Shell("timeout 20 chromium " + Flags() + " --dump-dom 'data:text/html,<p>qv</p>' 2>&1");
    if (Out.find("<p>qv</p>") != std::string::npos) return true;
    AWhy = Out.empty() ? "chromium is not installed" : Out.substr(0, 400);
    return false;
  }
  bool Open(const std::string& AURL) {
    std::vector<std::string> Args = {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                                     "--user-data-dir=" + FProfile.string(), AURL};
    std::vector<char*> Argv;
    for (auto& S : Args) Argv.push_back(S.data());
    Argv.push_back(nullptr);
    posix_spawn_file_actions_t Fa;
    posix_spawn_file_actions_init(&Fa);
    posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&Fa, 2, "/dev/null", O_WRONLY, 0);
    const bool Ok = posix_spawnp(&FPid, "chromium", &Fa, nullptr, Argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&Fa);
    return Ok;
  }
  void Stop() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
      FPid = -1;
    }
  }

private:
  std::string Flags() const {
    return "--headless --no-sandbox --disable-gpu --no-first-run --user-data-dir='" + FProfile.string() + "'";
  }
  std::filesystem::path FProfile;
  pid_t FPid = -1;
};

TEST_F(OAuth, BrowserFlowsInHeadlessChromium) {
  TChromium Browser;
  std::string Why;
  if (!Browser.Usable(Why)) GTEST_SKIP() << "Chromium cannot start here: " << Why;
  QvSetOAuthBrowserOpener([&](const std::string& AURL) { return Browser.Open(AURL); });
  for (TQvOAuthGrantType G : {oagtAuthorize, oagtImplicit}) {
    SCOPED_TRACE(G == oagtAuthorize ? "code" : "implicit");
    C.GetOAuth()->SetGrantType(G);
    C.GetOAuth()->SetAccessToken(TQvOAuthAccessToken());
    C.GetOAuthAccessToken();
    Browser.Stop();
    EXPECT_EQ(C.GetOAuth()->GetAccessToken().Token().rfind("tok-", 0), 0u);
  }
}

}  // namespace
