// The configuration lists round-trip through the store; https end to end with a
// certificate made by openssl and bound through the SSL list; server-side includes.
#include "tests/network/server/HttpServerFixture.h"

#include "Components/network/server/uQvHTTPServerConfig.h"

using namespace qv;
using namespace qvtest;

namespace {

class Config : public HttpServerTest {
protected:
  TQvHTTPServerConfiguration Cfg{nullptr};
};

// Adding a prefix that is already reserved raises an exception and does not replace the entry. The
// list keeps insertion order, so deleting the first entry moves the https one down to index 0.
TEST_F(Config, UrlReservationsRoundTrip) {
  TQvHTTPServerUrlAclList* L = Cfg.UrlAclList();
  EXPECT_EQ(L->Count(), 0);
  L->Add("http://+:8080/app/", "D:(A;;GX;;;WD)");
  L->Add("https://+:8443/", "D:(A;;GX;;;S-1-5-20)");
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(L->Items(0).UrlPrefix, "http://+:8080/app/");
  EXPECT_EQ(L->Items(0).SecurityDescriptor, "D:(A;;GX;;;WD)");
  EXPECT_THROW(L->Add("http://+:8080/app/", "D:(A;;GX;;;WD)"), EQvHTTPException);  // exists
  TQvHTTPServerConfiguration Other(nullptr);  // another reader sees the store
  EXPECT_EQ(Other.UrlAclList()->Count(), 2);
  // Delete is given the prefix and the descriptor exactly as they were added.
  L->Delete("http://+:8080/app/", "D:(A;;GX;;;WD)");
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(L->Items(0).UrlPrefix, "https://+:8443/");
}

TEST_F(Config, ListenAddressesRoundTrip) {
  TQvHTTPServerIPListenList* L = Cfg.IPListenList();
  EXPECT_EQ(L->Count(), 0);
  L->Add("127.0.0.1");
  L->Add("::1");
  ASSERT_EQ(L->Count(), 2);
  EXPECT_EQ(L->IndexOf("127.0.0.1"), 0);
  EXPECT_EQ(L->IndexOf("::1"), 1);
  // FAIL() leaves the test at once if no exception comes, so the message check runs just for a
  // rejected address.
  try {
    L->Add("not an address");
    FAIL();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Invalid IPAddress!");
  }
  TStringList Copy;
  L->FillIPList(&Copy);
  EXPECT_EQ(Copy.GetCount(), 2);
  // The two overloads are used in turn: the index removes "::1" at position 1 while both entries
  // exist, then the text removes the one left at position 0.
  L->Delete(1);
  L->Delete("127.0.0.1");
  EXPECT_EQ(L->Count(), 0);
}

class Https : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    Cert = (Dir / "cert.pem").string();
    Key = (Dir / "key.pem").string();
    // The certificate signs itself, so the same file can later serve curl as its CA. The
    // subjectAltName must hold the IP because the URLs name the host by address, and -nodes leaves
    // the key without a passphrase.
    Shell("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -addext "
          "subjectAltName=IP:127.0.0.1 -keyout " + Key + " -out " + Cert);
    ASSERT_TRUE(std::filesystem::exists(Cert));
  }
  std::string Cert, Key;
};

TEST_F(Https, CertificateBoundThroughTheSSLList) {
  std::string Thumb;
  // The import stores certificate and key under the "MY" folder and hands back the thumbprint, 40
  // hex digits for 20 bytes, which is both the file name and the key for the SSL list.
  ASSERT_EQ(HttpApiImportCertificate("MY", Cert, Key, Thumb), NO_ERROR);
  EXPECT_EQ(Thumb.size(), 40u);
  EXPECT_EQ(std::filesystem::status(Dir / "certs" / "MY" / (Thumb + ".pem")).permissions() &
                std::filesystem::perms::group_read,
            std::filesystem::perms::none);  // the key is readable by its owner only
  TQvHTTPServerConfiguration Cfg(nullptr);
  TQvHTTPServerSSLList* L = Cfg.SSLList();
  L->Add("MY", Thumb, "127.0.0.1", Port);
  ASSERT_EQ(L->Count(), 1);
  L->Refresh();
  ASSERT_EQ(L->Count(), 1);
  EXPECT_EQ(L->Items(0).IP, "0.0.0.0");  // bound on every address
  EXPECT_EQ(L->Items(0).Port, Port);
  EXPECT_EQ(L->Items(0).CertThumbPrint, Thumb);
  EXPECT_EQ(L->Items(0).CertStoreName, "MY");

  const std::string Https = "https://127.0.0.1:" + std::to_string(Port) + "/";
  // The plain binding is replaced before activation, and the new one uses the same port as the SSL
  // entry, which is how the certificate is found.
  Server->Bindings()->Clear();
  Server->Bindings()->Add(Https);
  Server->SetOnResponse([](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
    A->SetResponseText(R->Secure ? "secure" : "plain");
  });
  Server->SetActive(true);
  EXPECT_TRUE(Server->SSLModes().Contains(ssmCustomSSL));
  // The first call accepts the certificate through --cacert. The second has no such CA, so the
  // handshake fails before any HTTP status exists and curl prints 000.
  EXPECT_EQ(Shell("curl -s --cacert " + Cert + " " + Https + "x"), "secure");
  EXPECT_EQ(Shell("curl -s -o /dev/null -w '%{http_code}' " + Https + "x"), "000");  // not trusted without it
  // The server is stopped before its certificate entry is removed. The Refresh after Delete shows
  // that the entry has gone from the store too, not just from the list in memory.
  Server->SetActive(false);
  L->Delete(0);
  EXPECT_EQ(L->Count(), 0);
  L->Refresh();
  EXPECT_EQ(L->Count(), 0);
}

TEST_F(Https, BindingWithoutItsKeyExplainsTheFailure) {
  TQvHTTPServerConfiguration Cfg(nullptr);
  try {
    // Forty letters A have the length of a real thumbprint, but nothing was imported under it, so
    // Add itself fails and no entry has to be removed afterwards.
    Cfg.SSLList()->Add("MY", std::string(40, 'A'), "0.0.0.0", Port);
    FAIL();
  } catch (const EQvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 1312);
    EXPECT_NE(E.Message().find("The most common reasons for this error are: "), std::string::npos);
  }
}

// Serves files from a web root of its own as text/shtml, so that the tests can write a page, fetch
// it and compare the expanded body.
class SSI : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    Root = Dir / "www";
    std::filesystem::create_directories(Root / "inc");
    Write("inc/part.txt", "PART");
    Write("inc/marked.txt", "head<!-- s1 -->middle<!-- e1 -->tail");
    Write("outside.txt", "SECRET");
    Server->SetWebRoot(Root.string());
    Server->SetOnResponse([this](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
      A->SetContentType("text/shtml");
      // The leading slash is cut off because joining a path with an absolute one drops the left
      // side: Root / "/p1.shtml" would be just "/p1.shtml".
      A->SetResponseFileName((Root / R->UrlData.FilePath.substr(1)).string());
      // The query string lets one page be asked for with and without the header that has the
      // expanded text written back.
      if (R->UrlData.QueryString == "cached") A->AddUnknownHeader("Vemta-Cached", "1");
    });
    Server->SetActive(true);
  }
  void Write(const std::string& AName, const std::string& AText) {
    // The temporary stream closes at the end of the statement, so the file is complete before curl
    // asks for it. Binary mode keeps the bytes as given.
    std::ofstream(Root / AName, std::ios::binary) << AText;
  }
  std::filesystem::path Root;
};

// A start or end mark may be given bare or as the whole comment, and both marks stay in the
// output. A missing end mark runs to the end of the file, while a missing start mark gives
// nothing. An unknown directive vanishes, and a file problem puts a message in its place.
TEST_F(SSI, Directives) {
  struct TCase {
    const char* Page;
    const char* Expanded;
  } Cases[] = {
      {"plain", "plain"},
      {"a<!--#include file=\"inc/part.txt\" -->b", "aPARTb"},
      {"<!--#include file=\"inc/marked.txt\" start=\"s1\" end=\"e1\" -->", "<!-- s1 -->middle<!-- e1 -->"},
      {"<!--#include file=\"inc/marked.txt\" start=\"<!-- s1 -->\" -->", "<!-- s1 -->middle<!-- e1 -->tail"},
      {"<!--#include file=\"inc/marked.txt\" start=\"s1\" end=\"zz\" -->", "<!-- s1 -->middle<!-- e1 -->tail"},
      {"<!--#include file=\"inc/marked.txt\" start=\"zz\" -->", ""},
      {"x<!--#echo var=\"v\" -->y", "xy"},
      {"<!--#include file=\"inc/none.txt\" -->", "File inc/none.txt not found!"},
      {"<!--#include file=\"../outside.txt\" -->", "File ../outside.txt not allowed!"},
      {"<!--#include file=\"/etc/passwd\" -->", "File /etc/passwd not allowed!"},
      {"ok<!--#include file=\"inc/part.txt\"", "ok<!--#include file=\"inc/part.txt\""},  // unterminated: once
  };
  int N = 0;
  for (const auto& C : Cases) {
    // Each case gets its own page, p1.shtml to p11.shtml, so no answer can come from an earlier
    // case.
    const std::string Name = "p" + std::to_string(++N) + ".shtml";
    Write(Name, C.Page);
    const std::string Out = Curl("-i", "/" + Name);
    EXPECT_EQ(Out.substr(Out.find("\r\n\r\n") + 4), C.Expanded) << C.Page;
    EXPECT_NE(Out.find("Content-Type: text/html\r\n"), std::string::npos);
  }
  // The handler sends this page as text/shtml as well, so the content type alone does not start
  // the expansion.
  Write("upper.HTM", "<!--#include file=\"inc/part.txt\" -->");
  EXPECT_EQ(Curl("", "/upper.HTM"), "<!--#include file=\"inc/part.txt\" -->");  // not expanded
}

TEST_F(SSI, CachedCopyIsWrittenBack) {
  Write("c.shtml", "[<!--#include file=\"inc/part.txt\" -->]");
  EXPECT_EQ(Curl("", "/c.shtml"), "[PART]");
  std::ifstream F1(Root / "c.shtml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(F1), {}), "[<!--#include file=\"inc/part.txt\" -->]");
  // The first request left the directive on disk. This one replaces the source by its expansion,
  // so a later change to part.txt would no longer show in the page.
  EXPECT_EQ(Curl("", "/c.shtml?cached"), "[PART]");
  std::ifstream F2(Root / "c.shtml");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(F2), {}), "[PART]");
}

}  // namespace
