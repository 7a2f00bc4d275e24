// Basic and Digest checks with curl and raw sockets, the failure limit, challenges.
#include "tests/network/server/HttpServerFixture.h"

#include "Components/network/server/uQvHTTPServer_Impl.h"

using namespace qv;
using namespace qvtest;

namespace {

// Each test gets a live server whose two handlers decide every outcome. The first supplies a
// stored password hash for a known user, and the second either greets the authenticated user or
// throws, which yields the 401. The path picks the scheme offered: "/basic" asks for Basic, any
// other path except "/logoff" for Digest.
class Auth : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    // Returning false reports an unknown user. The names tested are exact, so "DOM\\carl" is
    // matched with its domain part.
    Server->OnGetStoredPassword = [this](TQvCustomHTTPServer* S, TQvHTTPAuthentication, const std::string& AUser,
                                         std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser == "ann") AHash = QvUpper(S->CalculatePasswordHash("ann", "s3cret", ""));  // case is ignored
      else if (AUser == "bob") AHash = S->CalculatePasswordHash("bob", "a:b", "");
      else if (AUser == "DOM\\carl") AHash = S->CalculatePasswordHash("DOM\\carl", "pw", "");
      else return false;
      ARole = "Users";
      return true;
    };
    // "/logoff" is tested first, so it throws with or without a login. The other exception carries
    // the scheme for the challenge.
    Server->SetOnResponse([this](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
      if (R->UrlData.FilePath == "/logoff") throw EQvHTTPLogoff(R->AuthenticationType, "401 Unauthorized.", 401);
      if (R->AuthenticationType == authNone)
        throw EQvHTTPAuthenticationFailure(R->UrlData.FilePath == "/basic" ? authBasic : authDigest,
                                           "401 Unauthorized.", 401);
      A->SetResponseText("hello " + R->LogonName + " as " + R->RoleName);
    });
    // Activation comes last, so no request can arrive before both handlers are set.
    Server->SetActive(true);
  }
  static std::string QvUpper(std::string S) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
    return S;
  }
  // Drops the body and returns just the status code as text, such as "401".
  std::string Code(const std::string& AArgs, const std::string& APath) {
    return Curl("-o /dev/null -w '%{http_code}' " + AArgs, APath);
  }
};

TEST_F(Auth, BasicAcceptsTheRightPasswordOnly) {
  EXPECT_EQ(Curl("--basic -u ann:s3cret", "/basic"), "hello ann as Users");
  EXPECT_EQ(Curl("--basic -u bob:a:b", "/basic"), "hello bob as Users");  // the user ends at the first ":"
  EXPECT_EQ(Code("--basic -u ann:wrong", "/basic"), "401");
  EXPECT_EQ(Code("--basic -u nobody:x", "/basic"), "401");
  const std::string Out = Curl("-i", "/basic");
  EXPECT_NE(Out.find("WWW-Authenticate: Basic realm=\"Quorvik\"\r\n"), std::string::npos);
  // Scheme names are case-insensitive.
  EXPECT_EQ(Curl("-H 'Authorization: basic YW5uOnMzY3JldA=='", "/basic"), "hello ann as Users");
}

TEST_F(Auth, BasicTextThatIsNotBase64Is401AndCounted) {
  // Each bad value is answered with the challenge and a pipelined request behind it
  // is still served.
  const std::string Out = Python(Port, R"PY(
for v in ['!!!!', 'YQ', '====']:
  s=conn()
  s.sendall(('GET /basic HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic %s\r\n\r\n' % v +
             'GET /basic HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Basic YW5uOnMzY3JldA==\r\nConnection: close\r\n\r\n').encode())
  d=readall(s).decode('latin-1'); s.close()
  print(d[9:12], 'WWW-Authenticate: Basic realm="Quorvik"' in d, d.count('HTTP/1.1 '), d.endswith('hello ann as Users'))
)PY");
  // Offset 9 skips "HTTP/1.1 ", so each line starts with the first reply's status. The count of 2
  // shows that the connection survived the refusal.
  EXPECT_EQ(Out, "401 True 2 True\n401 True 2 True\n401 True 2 True\n");
  Integer Cnt = 0;
  Server->AuthMonitor()->GetLastAuthAttempt("127.0.0.1", "", Cnt);
  // One failure per bad value; the good logins pipelined behind them leave this count standing.
  EXPECT_EQ(Cnt, 3);
}

TEST_F(Auth, FailureLimitAnswers429UntilTheEntryExpires) {
  // With --basic curl sends the credentials at once, so one call is one failure. Six are still
  // answered with 401 and the seventh request gets 429.
  for (int I = 1; I <= 6; ++I) EXPECT_EQ(Code("--basic -u ann:wrong", "/basic"), "401") << I;
  const std::string Out = Curl("-i --basic -u ann:wrong", "/basic");
  EXPECT_EQ(Out.substr(0, 12), "HTTP/1.1 429");
  EXPECT_NE(Out.find("Retry-After: 300\r\n"), std::string::npos);
  EXPECT_NE(Out.find("ERROR 429: Too many authentication failures!"), std::string::npos);
  // The right password is not even checked while the entry lives.
  EXPECT_EQ(Code("--basic -u ann:s3cret", "/basic"), "429");
  EXPECT_EQ(Code("--basic -u bob:a:b", "/basic"), "200");  // another user is not affected
  // The pause gives the entry an age above zero before Expire(0) looks at it.
  Sleep(5);
  Server->AuthMonitor()->Expire(0);
  EXPECT_EQ(Code("--basic -u ann:s3cret", "/basic"), "200");
}

TEST_F(Auth, DigestWithCurl) {
  EXPECT_EQ(Curl("--digest -u ann:s3cret", "/digest"), "hello ann as Users");
  // The method is part of the digest, so the server must hash HEAD here, not GET.
  EXPECT_EQ(Curl("--digest -u ann:s3cret -I -o /dev/null -w '%{http_code}'", "/digest"), "200");  // HEAD too
  EXPECT_EQ(Code("--digest -u ann:wrong", "/digest"), "401");
  const std::string Out = Curl("-i", "/digest");
  const auto P = Out.find("WWW-Authenticate: Digest realm=\"Quorvik\",qop=\"auth,auth-int\",nonce=\"");
  ASSERT_NE(P, std::string::npos) << Out;
  const std::string Rest = Out.substr(P);
  // 7 and 8 are the lengths of the searched prefixes, so both positions point at the first
  // character of the value.
  const auto N1 = Rest.find("nonce=\"") + 7, O1 = Rest.find("opaque=\"") + 8;
  EXPECT_EQ(Rest.find('"', N1) - N1, 50u);
  EXPECT_EQ(Rest.find('"', O1) - O1, 50u);
  // A logoff has no challenge.
  EXPECT_EQ(Curl("-i --basic -u ann:s3cret", "/logoff").find("WWW-Authenticate"), std::string::npos);
}

TEST_F(Auth, DigestReplaysAndForeignUrisAreRefused) {
  // All requests reuse the nonce of one challenge and differ in their nc count. The user name is
  // sent with two backslashes, because a quoted header string escapes a backslash, while h2 is
  // hashed over the name with one.
  const std::string Out = Python(Port, R"PY(
import hashlib, re
def md5(t): return hashlib.md5(t.encode()).hexdigest()
def ask(path, auth=None):
  s=conn()
  h='GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n' % path
  if auth: h+='Authorization: %s\r\n' % auth
  s.sendall((h+'\r\n').encode()); d=readall(s).decode(); s.close(); return d
ch=ask('/digest')
nonce=re.search(r'nonce="([^"]+)"', ch).group(1)
ha1=md5('ann:Quorvik:s3cret')
def auth(uri, nc, user='ann', h1=ha1, n=nonce):
  r=md5('%s:%s:%s:c0ffee:auth:%s' % (h1, n, nc, md5('GET:'+uri)))
  return 'Digest username="%s", realm="Quorvik", nonce="%s", uri="%s", qop=auth, nc=%s, cnonce="c0ffee", response="%s"' % (user, n, uri, nc, r)
print(ask('/digest', auth('/digest','00000001'))[9:12])
print(ask('/digest', auth('/digest','00000001'))[9:12])
print(ask('/digest', auth('/digest','00000002'))[9:12])
print(ask('/digest', auth('/other','00000003'))[9:12])
print(ask('/digest', auth('/digest','00000004', n='X'*50))[9:12])
h2=md5('DOM\\carl:Quorvik:pw')
print(ask('/digest', auth('/digest','00000005', user='DOM\\\\carl', h1=h2))[9:12])
# A quoted uri may hold commas (a query list).
for i in range(8):
  print(ask('/digest?a=1,2', auth('/digest?a=1,2','0000010%d' % i))[9:12], end=' ')
print()
)PY");
  // In order: first use of count 1, its replay, count 2, a digest made for "/other", an invented
  // nonce, and carl with count 5. Counts may skip, as the last eight run from 00000100 to
  // 00000107.
  EXPECT_EQ(Out, "200\n401\n200\n401\n401\n200\n200 200 200 200 200 200 200 200 \n");
}

TEST(AuthMonitor, CountsAndExpires) {
  TQvAuthMonitor M;
  // M is a plain local object, so the test calls AfterConstruction itself and stops the monitor
  // before M goes out of scope.
  M.AfterConstruction();
  EXPECT_EQ(M.ProcessAuthAttempt("1.2.3.4", "u", false), 1);
  EXPECT_EQ(M.ProcessAuthAttempt("1.2.3.4", "U", false), 2);  // case-insensitive keys
  Integer Cnt = 0;
  EXPECT_NE(M.GetLastAuthAttempt("1.2.3.4", "u", Cnt), 0u);
  EXPECT_EQ(Cnt, 2);
  // Cnt still holds 2 here, so the 0 proves that a lookup without an entry overwrites it.
  M.GetLastAuthAttempt("5.6.7.8", "u", Cnt);
  EXPECT_EQ(Cnt, 0);
  // A success returns 0 and removes the entry rather than keeping it with a zero count.
  EXPECT_EQ(M.ProcessAuthAttempt("1.2.3.4", "u", true), 0);
  EXPECT_EQ(M.Count(), 0u);
  M.ProcessAuthAttempt("1.2.3.4", "u", false);
  // The entry was made just now, so it is younger than cIdleTime and stays.
  M.Expire(TQvAuthMonitor::cIdleTime);
  EXPECT_EQ(M.Count(), 1u);
  Sleep(5);
  M.Expire(0);
  EXPECT_EQ(M.Count(), 0u);
  // The stop request must precede WaitFor, which waits for the monitor to end.
  M.TerminateMonitor();
  M.WaitFor();
}

TEST(Nonces, FiftyCharactersOfTheSet) {
  const std::string A = CreateNonce(), B = CreateNonce();
  EXPECT_EQ(A.size(), 50u);
  EXPECT_NE(A, B);
  // The set has 63 characters: 52 letters, nine digits (no 5), "_" and "+". None of them needs
  // escaping inside a quoted header value.
  EXPECT_EQ(A.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012346789_+"), std::string::npos);
}

}  // namespace
