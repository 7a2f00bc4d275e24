// The client cases, run against both back ends through the facade: local Python peers
// (plain and TLS), openssl s_server and tinyproxy on free loopback ports.
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINet.h"

#include "tests/network/PeerProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

using namespace qv;
using namespace std::chrono;

namespace {

const std::string cDir = QV_NETWORK_TEST_DIR;
const std::string cTLS = QV_NETWORK_TEST_DIR "/../data/tls/";

std::string FileText(const std::string& APath) {
  std::ifstream F(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

// Both back ends: the flag of the facade.
class ClientTest : public ::testing::TestWithParam<bool> {
protected:
  static void SetUpTestSuite() {
    // Our test CA stands in for the system store (OpenSSL's variable names it).
    setenv("SSL_CERT_FILE", (cTLS + "ca.pem").c_str(), 1);
    A = new qvtest::TPeerProcess({"python3", cDir + "/client_peer.py"});
    B = new qvtest::TPeerProcess({"python3", cDir + "/client_peer.py"});
    S = new qvtest::TPeerProcess({"python3", cDir + "/client_peer.py", "--tls", cTLS + "server.pem"});
    X = new qvtest::TPeerProcess({"python3", cDir + "/client_peer.py", "--tls", cTLS + "selfsigned.pem"});
  }
  static void TearDownTestSuite() {
    delete A;
    delete B;
    delete S;
    delete X;
    A = B = S = X = nullptr;
  }
  void SetUp() override {
    ASSERT_GT(A->Port(), 0);
    ASSERT_GT(B->Port(), 0);
    ASSERT_GT(S->Port(), 0);
    Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
    Client->GetTimeOuts()->SetReceiveTimeOut(5000);
  }
  static std::string Url(const qvtest::TPeerProcess* P, const std::string& APath, bool ATls = false) {
    return (ATls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(P->Port()) + APath;
  }
  std::string Get(const std::string& AUrl) { return Client->Request(httpGET, AUrl, false)->GetResponse(); }
  void SetCredentials(std::string_view AUser, std::string_view APassword) {
    TQvCredentials C;
    C.SetUserName(AUser);
    C.SetPassword(APassword);
    Client->SetCredentials(&C);
  }
  static inline qvtest::TPeerProcess* A = nullptr;  // plain
  static inline qvtest::TPeerProcess* B = nullptr;  // plain, another origin
  static inline qvtest::TPeerProcess* S = nullptr;  // TLS, certificate of the test CA
  static inline qvtest::TPeerProcess* X = nullptr;  // TLS, a self-signed certificate
  IRef<IQvHTTPClient> Client;
};

TEST_P(ClientTest, MethodsWithBodies) {
  struct TCase {
    TQvHTTPMethod Method;
    const char* Body;
    const char* Type;
  };
  const TCase Cases[] = {
      {httpGET, "", ""},
      {httpPOST, "a=1&b=2", "application/x-www-form-urlencoded"},
      {httpPUT, "{\"x\":\"\xC3\xA9\"}", "application/json"},
      {httpDELETE, "gone", "text/plain"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(QvHTTPMethod[C.Method]);
    IRef<IQvHTTPResponse> R = Client->Request(C.Method, Url(A, "/echo"), UTF8String(C.Body), C.Type, true);
    EXPECT_EQ(R->GetStatus().StatusCode, 200);
    const std::string T = R->GetResponse();
    EXPECT_NE(T.find("method=" + std::string(QvHTTPMethod[C.Method]) + "\n"), std::string::npos) << T;
    EXPECT_NE(T.find("type=" + std::string(C.Type) + "\n"), std::string::npos) << T;
    EXPECT_EQ(T.substr(T.find("body=") + 5), C.Body);
  }
  // A stream body is read from its position and stays the caller's.
  TMemoryStream Body;
  Body.WriteBuffer("skip:payload", 12);
  Body.SetPosition(5);
  IRef<IQvHTTPResponse> R = Client->Request(httpPOST, Url(A, "/echo"), &Body, "text/plain", true);
  const std::string T = R->GetResponse();
  EXPECT_EQ(T.substr(T.find("body=") + 5), "payload");
  // Request headers of the client and of the request both travel.
  Client->GetRequestHeaders()->GetCustomHeaders()->Add("X-Test=from-client");
  IRef<IQvHTTPRequestEx> Q = Client->PrepareRequest(httpGET, Url(A, "/echo"), UTF8String(), "");
  EXPECT_NE(Q->SendRequest()->GetResponse().find("x-test=from-client"), std::string::npos);
  EXPECT_THROW(Client->PrepareRequest(httpGET, Url(A, "/echo"), UTF8String(), "")->AddHeader("X-Bad", "a\r\nb: c"),
               EQvHTTPInvalidArgument);
}

TEST_P(ClientTest, StatusAndCheckError) {
  IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url(A, "/status?404"), false);
  EXPECT_EQ(R->GetStatus().StatusCode, 404);
  try {
    R->CheckError();
    ADD_FAILURE() << "no raise";
  } catch (const EQvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 404);
    EXPECT_EQ(E.Message(), "status 404");
  }
  EXPECT_THROW((void)Client->Request(httpGET, Url(A, "/status?500"), true), EQvHTTPException);
  EXPECT_EQ(Client->Options(Url(A, "/hello"), nullptr).Contains(httpGET), true);
  // Nothing listens on the port: a connection failure of the back end's own class.
  const std::string Dead = "http://127.0.0.1:" + std::to_string(qvtest::UnusedPort()) + "/";
  EXPECT_THROW((void)Client->Request(httpGET, Dead, false), EQvHTTPConnect);
}

TEST_P(ClientTest, ChallengesAnsweredWithTheStrongestScheme) {
  struct TCase {
    const char* Path;
    const char* User;
    Word Status;
    const char* Body;
  };
  const TCase Cases[] = {
      {"/basic", "user", 200, "basic ok"},
      {"/digest", "user", 200, "digest ok"},
      {"/strongest", "user", 200, "digest ok"},  // Basic offered first, Digest chosen
      {"/basic", "", 401, "who?"},                // no credentials: not resent
      {"/digest", "nobody", 401, "who?"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Path + std::string(" ") + C.User);
    Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
    if (*C.User) SetCredentials(C.User, "secret");
    IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url(A, C.Path), false);
    EXPECT_EQ(R->GetStatus().StatusCode, C.Status);
    EXPECT_EQ(R->GetResponse(), C.Body);
    if (C.Status == 401) {
      try {
        R->CheckError();
        ADD_FAILURE() << "no raise";
      } catch (const EQvHTTPClientApiException& E) {
        EXPECT_EQ(E.ErrorCode(), 12015);
        EXPECT_EQ(E.ApiFuncName(), Url(A, C.Path));
      }
    }
  }
  // Credentials in the URL belong to that URL.
  Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
  EXPECT_EQ(Get("http://user:secret@127.0.0.1:" + std::to_string(A->Port()) + "/basic"), "basic ok");
}

TEST_P(ClientTest, BasicGoesAheadOnlyToTheOriginThatAskedForIt) {
  SetCredentials("user", "secret");
  EXPECT_EQ(Get(Url(A, "/basic")), "basic ok");
  if (GetParam()) EXPECT_EQ(Client->GetAuthentication(), authBasic);
  // Another origin (another port) gets nothing before its own challenge.
  EXPECT_NE(Get(Url(B, "/echo")).find("auth=\n"), std::string::npos);
  EXPECT_NE(Get(Url(S, "/echo", true)).find("auth=\n"), std::string::npos);
  if (GetParam()) {
    // The origin that challenged gets the credentials at once now.
    EXPECT_NE(Get(Url(A, "/echo")).find("auth=Basic dXNlcjpzZWNyZXQ=\n"), std::string::npos);
  }
  // A redirect to another origin does not carry them either.
  Client->SetRedirectPolicy(rdpAlways);
  const std::string T = Get(Url(A, "/redirect?" + Url(B, "/echo")));
  EXPECT_NE(T.find("auth=\n"), std::string::npos) << T;
}

TEST_P(ClientTest, CookiesAutomaticAndManual) {
  IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url(A, "/setcookie"), false);
  EXPECT_EQ(R->GetCookie("sid"), "abc; Path=/");  // not "sidebar"
  EXPECT_EQ(R->GetCookie("sidebar"), "wide; Path=/");
  EXPECT_EQ(R->GetCookie("si"), "");
  EXPECT_EQ(Client->GetSession()->GetCookies()->Count(), 2);
  std::string T = Get(Url(A, "/echo"));
  EXPECT_NE(T.find("sid=abc"), std::string::npos) << T;
  EXPECT_THROW(Client->PrepareRequest(httpGET, Url(A, "/echo"), UTF8String(), "")->AddCookie("x", "1"), Exception);

  IRef<IQvHTTPClient> M(new TQvHTTPClient(GetParam()));
  M->SetCookieHandling(chManual);
  (void)M->Request(httpGET, Url(A, "/setcookie"), false);
  IRef<IQvHTTPRequestEx> Q = M->PrepareRequest(httpGET, Url(A, "/echo"), UTF8String(), "");
  Q->AddCookie("added", "1");
  T = Q->SendRequest()->GetResponse();
  const std::string Cookie = T.substr(T.find("cookie=") + 7, T.find('\n', T.find("cookie=")) - T.find("cookie=") - 7);
  EXPECT_NE(Cookie.find("sid=abc"), std::string::npos) << Cookie;
  EXPECT_NE(Cookie.find("sidebar=wide"), std::string::npos) << Cookie;
  EXPECT_TRUE(Cookie.ends_with("; added=1")) << Cookie;
}

TEST_P(ClientTest, DeflateAndIdentityBodies) {
  const std::string Plain = [] {
    std::string S;
    for (int I = 0; I < 50; ++I) S += "deflated text ";
    return S;
  }();
  EXPECT_EQ(Get(Url(A, "/deflate")), Plain);      // zlib-wrapped
  EXPECT_EQ(Get(Url(A, "/deflate?raw")), Plain);  // raw deflate
  EXPECT_EQ(Get(Url(A, "/hello")), "hello");
  EXPECT_EQ(Get(Url(A, "/gzip")).size(), 22u);  // other encodings pass unchanged
  // A deflate body that does not inflate is an error, not the compressed bytes.
  for (const char* Bad : {"/deflate?cut", "/deflate?bad"}) {
    SCOPED_TRACE(Bad);
    IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url(A, Bad), false);
    EXPECT_THROW((void)R->GetResponse(), EQvHTTPClientApiException);
  }
  // Only what the call wrote is inflated; the caller's bytes before it stay.
  TMemoryStream Out;
  Out.WriteBuffer("mine:", 5);
  int Calls = 0;
  Client->SetOnProgress([&](TObject*, TStream*, Integer, Integer) { ++Calls; });
  Client->Request(httpGET, Url(A, "/deflate"), false)->GetResponseData(&Out);
  EXPECT_EQ(std::string(static_cast<const char*>(Out.Memory()), static_cast<std::size_t>(Out.GetSize())),
            "mine:" + Plain);
  EXPECT_GE(Calls, 1);
  // The body is read once.
  IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url(A, "/hello"), false);
  EXPECT_EQ(R->GetResponse(), "hello");
  EXPECT_EQ(R->GetResponse(), "hello");
}

TEST_P(ClientTest, RedirectPolicies) {
  struct TCase {
    TQvHTTRedirectPolicy Policy;
    bool FromTls;
    Word Status;
  };
  const TCase Cases[] = {
      {rdpNever, false, 302},
      {rdpDisallowHttpsToHttp, false, 200},
      {rdpAlways, false, 200},
      {rdpDisallowHttpsToHttp, true, 302},  // https to plain http refused
      {rdpAlways, true, 200},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::to_string(C.Policy) + (C.FromTls ? " from https" : ""));
    Client->SetRedirectPolicy(C.Policy);
    const std::string From = C.FromTls ? Url(S, "/redirect?", true) : Url(A, "/redirect?");
    IRef<IQvHTTPResponse> R = Client->Request(httpGET, From + Url(B, "/hello"), false);
    EXPECT_EQ(R->GetStatus().StatusCode, C.Status);
    if (C.Status == 200) EXPECT_EQ(R->GetResponse(), "hello");
  }
}

TEST_P(ClientTest, RedirectHopsThatFailRaiseTheirError) {
  // The hop's own failure, not the last 302 as an answer.
  struct TCase {
    const char* Name;
    std::string Url;
    Cardinal Code;
  };
  const std::string Refused = "http://127.0.0.1:" + std::to_string(qvtest::UnusedPort()) + "/hello";
  const TCase Cases[] = {
      {"loop", Url(A, "/loop"), 12156},
      {"refused port", Url(A, "/redirect?" + Refused), 12029},
      {"self-signed certificate", Url(A, "/redirect?" + Url(X, "/hello", true)), 12045},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    for (const bool KeepAlive : {true, false}) {
      Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
      Client->SetRedirectPolicy(rdpAlways);
      if (!KeepAlive) Client->GetRequestHeaders()->GetCustomHeaders()->Add("Connection=close");
      try {
        IRef<IQvHTTPResponse> R = Client->Request(httpGET, C.Url, false);
        ADD_FAILURE() << "answered " << R->GetStatus().StatusCode;
      } catch (const EQvHTTPClientApiException& E) {
        EXPECT_EQ(E.ErrorCode(), static_cast<int>(C.Code)) << E.Message();
        if (C.Code == 12029) EXPECT_NE(dynamic_cast<const EQvHTTPConnect*>(&E), nullptr);
      }
    }
  }
}

TEST_P(ClientTest, ARedirectAfterTheChallengeIsFollowedWithoutTheCredentials) {
  // The HTTP/1.0 form a few times: the engine's own view of the redirect came and went.
  for (const char* Path : {"/authredirect?", "/digestredirect?", "/authredirect10?", "/authredirect10?",
                           "/authredirect10?", "/authredirect10?", "/authredirect10?"}) {
    SCOPED_TRACE(Path);
    Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
    SetCredentials("user", "secret");
    Client->SetRedirectPolicy(rdpAlways);
    IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url(A, Path + Url(B, "/echo")), false);
    EXPECT_EQ(R->GetStatus().StatusCode, 200);
    const std::string T = R->GetResponse();
    EXPECT_NE(T.find("method=GET\n"), std::string::npos) << T;
    EXPECT_NE(T.find("auth=\n"), std::string::npos) << T;
  }
}

TEST_P(ClientTest, ConnectionsCachedPerOrigin) {
  auto* Base = dynamic_cast<TQvCustomHTTPClient*>(Client->GetAsComponent());
  ASSERT_NE(Base, nullptr);
  EXPECT_EQ(Get(Url(A, "/hello")), "hello");
  EXPECT_EQ(Get(Url(A, "/hello")), "hello");
  TQvHTTPConnections* Cache = Base->GetSessionObject()->GetConnections();
  EXPECT_EQ(Cache->Count(), 1);
  EXPECT_EQ(Get(Url(B, "/hello")), "hello");  // same host, another port
  EXPECT_EQ(Get(Url(S, "/hello", true)), "hello");
  EXPECT_EQ(Cache->Count(), 3);
  Client->GetTimeOuts()->SetConnectTimeOut(1234);  // a changed connect time-out replaces it
  EXPECT_EQ(Get(Url(A, "/hello")), "hello");
  EXPECT_EQ(Cache->Count(), 3);
  Client->GetSession()->SetActive(false);
  EXPECT_EQ(Cache->Count(), 0);
  EXPECT_FALSE(Client->GetSession()->GetActive());
  EXPECT_EQ(Get(Url(A, "/hello")), "hello");  // opens again
}

TEST_P(ClientTest, OneSessionServesClientsOnSeveralThreads) {
  IRef<TQvHTTPSession> Shared(new TQvHTTPSession(GetParam()));
  std::atomic<int> Ok{0};
  std::vector<std::thread> Threads;
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&, T] {
      IRef<IQvHTTPClient> C(new TQvHTTPClient(GetParam()));
      C->SetSession(Shared->Session());
      for (int I = 0; I < 15; ++I)
        if (C->Request(httpGET, Url(T % 2 ? A : B, "/setcookie"), false)->GetResponse() == "set") ++Ok;
      C->SetSession(nullptr);
    });
  for (auto& T : Threads) T.join();
  EXPECT_EQ(Ok.load(), 60);
  EXPECT_EQ(Shared->Session()->GetCookies()->Count(), 2);  // one jar for all
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ClientTest, ::testing::Values(true, false),
                         [](const auto& I) { return I.param ? "WinHTTP" : "WinINet"; });

TEST(TQvHTTPClientFacade, ChoosesTheBackEnd) {
  IRef<IQvHTTPClient> H(new TQvHTTPClient(true));
  IRef<IQvHTTPClient> I(new TQvHTTPClient(false));
  EXPECT_NE(dynamic_cast<TQvWinHTTPClient*>(H->GetAsComponent()), nullptr);
  EXPECT_NE(dynamic_cast<TQvWinINetClient*>(I->GetAsComponent()), nullptr);
  EXPECT_EQ(H->GetHTTPVersion(), HTTP1_1);
  EXPECT_EQ(H->GetSession()->GetUserAgent(), "Quorvik WinHTTP Client");
  for (bool NT : {true, false}) {
    IRef<TQvHTTPSession> S(new TQvHTTPSession(NT));
    IQvHTTPSession* Intf = nullptr;
    ASSERT_EQ(S->QueryInterface(IQvHTTPSession::IID, reinterpret_cast<void**>(&Intf)), S_OK);
    IRef<IQvHTTPSession> Session;
    Session.Attach(Intf);
    EXPECT_FALSE(Session->GetActive());
    EXPECT_EQ(Session->GetUserAgent(), NT ? "Quorvik WinHTTP Client" : "Quorvik WinINet Client");
    // The facade's session can serve a client of the same back end, not of the other.
    IRef<IQvHTTPClient> C(new TQvHTTPClient(NT));
    EXPECT_NO_THROW(C->SetSession(Session));
    IRef<IQvHTTPClient> Other(new TQvHTTPClient(!NT));
    EXPECT_THROW(Other->SetSession(Session), EInvalidCast);
    C->SetSession(nullptr);
  }
}

TEST(TQvHTTPClientFacade, LastReleaseFreesTheBackEnd) {
  struct TWatch : TComponent {
    using TComponent::TComponent;
    bool Gone = false;
    void Notification(TComponent* C, TOperation Op) override {
      TComponent::Notification(C, Op);
      if (Op == opRemove) Gone = true;
    }
  } Watch(nullptr);
  {
    IRef<IQvHTTPClient> C(new TQvHTTPClient(true));
    Watch.FreeNotification(C->GetAsComponent());
  }
  EXPECT_TRUE(Watch.Gone);
}

}  // namespace
