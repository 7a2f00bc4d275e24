/*
 * Checks the HTTP base code by direct calls, without a network. URL texts go through QvDecodeURL
 * into a TQvURLData record whose fields are compared with a table; query coding, status texts,
 * exceptions, credentials and OAuth settings follow in tests of their own. The OAuth tests share
 * one global tick counter, which TFakeClock installs as the time source and the tests move by
 * hand, so expiry can be checked to the millisecond without waiting.
 */
#include "Components/network/http/uQvHTTPBase.h"

#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/Streams.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// One URL and the fields expected from it. A part the URL lacks is written as "", because the
// fields are compared by content.
struct TURLCase {
  const char* URL;
  const char* Scheme;
  const char* User;
  const char* Pass;
  const char* Host;
  Word Port;
  const char* Origin;
  const char* Resource;
  const char* FilePath;
  const char* SubPath;
  const char* Document;
  const char* DocumentUri;
  const char* Query;
  const char* Fragment;
};

const TURLCase URLCases[] = {
    {"https://host:8443/a/b/c.htm?x=1#f", "https", "", "", "host", 8443, "https://host:8443", "/a/b/c.htm?x=1#f",
     "/a/b/c.htm", "a/b", "c.htm", "https://host:8443/a/b/c.htm", "x=1", "f"},
    // no "//": scheme http, port 80, reading from the start
    {"host/path", "http", "", "", "host", 80, "http://host", "/path", "/path", "", "path", "http://host/path", "", ""},
    {"host", "http", "", "", "host", 80, "http://host", "", "", "", "", "http://host", "", ""},
    {"http://host", "http", "", "", "host", 80, "http://host", "", "", "", "", "http://host", "", ""},
    {"http://host/", "http", "", "", "host", 80, "http://host", "/", "/", "", "", "http://host/", "", ""},
    {"http://host/a/", "http", "", "", "host", 80, "http://host", "/a/", "/a/", "a", "", "http://host/a/", "", ""},
    {"http://user@host:81/x", "http", "user", "", "host", 81, "http://host:81", "/x", "/x", "", "x",
     "http://host:81/x", "", ""},
    {"ftp://u:p@files.example/pub/f.txt", "ftp", "u", "p", "files.example", 21, "ftp://files.example",
     "/pub/f.txt", "/pub/f.txt", "pub", "f.txt", "ftp://files.example/pub/f.txt", "", ""},
    {"http://u:p@[::1]:8080/x", "http", "u", "p", "[::1]", 8080, "http://[::1]:8080", "/x", "/x", "", "x",
     "http://[::1]:8080/x", "", ""},
    {"http://[::1]:8080/x", "http", "", "", "[::1]", 8080, "http://[::1]:8080", "/x", "/x", "", "x",
     "http://[::1]:8080/x", "", ""},
    {"http://[fe80::1%25eth0]/", "http", "", "", "[fe80::1%25eth0]", 80, "http://[fe80::1%25eth0]", "/", "/", "", "",
     "http://[fe80::1%25eth0]/", "", ""},
    // the scheme table is case-sensitive, so no default port and ":0" in the origin
    {"HTTPS://h/", "HTTPS", "", "", "h", 0, "HTTPS://h:0", "/", "/", "", "", "HTTPS://h:0/", "", ""},
    {"ws://h/", "ws", "", "", "h", 0, "ws://h:0", "/", "/", "", "", "ws://h:0/", "", ""},
    {"sftp://h/", "sftp", "", "", "h", 115, "sftp://h:115", "/", "/", "", "", "sftp://h:115/", "", ""},
    {"ftps://h:115/", "ftps", "", "", "h", 115, "ftps://h", "/", "/", "", "", "ftps://h/", "", ""},
    {"http://h:80/", "http", "", "", "h", 80, "http://h", "/", "/", "", "", "http://h/", "", ""},
    {"http://h?q=%41+b#frag", "http", "", "", "h", 80, "http://h", "?q=%41+b#frag", "", "", "", "http://h",
     "q=%41+b", "frag"},
    {"http://h/a/b#only", "http", "", "", "h", 80, "http://h", "/a/b#only", "/a/b", "a", "b", "http://h/a/b", "",
     "only"},
    {"http://h//x", "http", "", "", "h", 80, "http://h", "//x", "//x", "", "x", "http://h//x", "", ""},
    {"http://h/a%20b/C.HTM", "http", "", "", "h", 80, "http://h", "/a%20b/C.HTM", "/a%20b/C.HTM", "a%20b", "C.HTM",
     "http://h/a%20b/C.HTM", "", ""},
};

TEST(QvDecodeURL, TakesURLsApart) {
  for (const TURLCase& C : URLCases) {
    SCOPED_TRACE(C.URL);
    const TQvURLData D = QvDecodeURL(C.URL);
    // The text is kept as given and escapes are not decoded: "a%20b" is expected unchanged in
    // SubPath too.
    EXPECT_EQ(D.URL, C.URL);
    EXPECT_EQ(D.Scheme, C.Scheme);
    EXPECT_EQ(D.Username, C.User);
    EXPECT_EQ(D.Password, C.Pass);
    EXPECT_EQ(D.Hostname, C.Host);
    EXPECT_EQ(D.Port, C.Port);
    EXPECT_EQ(D.Origin, C.Origin);
    EXPECT_EQ(D.Resource, C.Resource);
    EXPECT_EQ(D.FilePath, C.FilePath);
    EXPECT_EQ(D.SubPath, C.SubPath);
    EXPECT_EQ(D.Document, C.Document);
    EXPECT_EQ(D.DocumentUri, C.DocumentUri);
    EXPECT_EQ(D.QueryString, C.Query);
    EXPECT_EQ(D.Fragment, C.Fragment);
  }
}

TEST(QvDecodeURL, RejectsMalformedURLs) {
  // The ports are not a number, empty, above the 65535 a Word can hold, or negative; the two
  // bracketed hosts are never closed, once without and once with user data in front.
  for (const char* U : {"http://h:abc/", "http://h:/x", "http://h:70000/", "http://[::1", "http://u:p@[::1",
                        "http://h:-1/"}) {
    SCOPED_TRACE(U);
    try {
      (void)QvDecodeURL(U);
      // Reached when no exception came. The failure is not fatal, so the remaining URLs are still
      // tried.
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidArgument& E) {
      EXPECT_EQ(E.Message(), "The provided URL is not a valid URL!");
    }
  }
  // Empty input breaks a precondition and raises EAssertionFailed, not the EInvalidArgument of a
  // malformed URL. In the buffer form the length decides: "x" with length 0 counts as empty.
  EXPECT_THROW((void)QvDecodeURL(""), EAssertionFailed);
  EXPECT_THROW((void)QvDecodeURL("x", 0, 65001), EAssertionFailed);
}

TEST(QvDecodeURL, BufferFormDecodesItsCodePage) {
  // The escape \xE9 ends at "?" because that is no hex digit; a following letter from a to f would
  // be drawn into it.
  const char Latin1[] = "http://h/caf\xE9?x=1";
  // The length leaves out the literal's terminating zero, which does not belong to the URL.
  const TQvURLData D = QvDecodeURL(Latin1, static_cast<int>(sizeof(Latin1) - 1), 28591);
  // The record holds UTF-8 whatever the input's code page: the single byte E9 comes out as the
  // pair C3 A9.
  EXPECT_EQ(D.URL, "http://h/caf\xC3\xA9?x=1");
  EXPECT_EQ(D.Document, "caf\xC3\xA9");
  EXPECT_EQ(D.QueryString, "x=1");
}

// The constructor takes empty text, where QvDecodeURL throws, and leaves Port at 0 rather than the
// 80 that a URL without a scheme gets. Malformed text that is not empty still throws.
TEST(TQvURLData, EmptyTextClearsTheRecord) {
  const TQvURLData E("");
  EXPECT_TRUE(E.URL.empty());
  EXPECT_TRUE(E.Scheme.empty());
  EXPECT_EQ(E.Port, 0);
  const TQvURLData D("http://h:81/");
  EXPECT_EQ(D.Port, 81);
  EXPECT_THROW(TQvURLData("http://h:x/"), EInvalidArgument);
}

TEST(QvURLCoding, EncodesAndDecodesQueryValues) {
  // A space is written as "%20", not "+", although the decoder below reads both as a space.
  EXPECT_EQ(QvURLEncode("a b&c=d/e?f#g@h+i%"), "a%20b%26c%3Dd%2Fe%3Ff%23g%40h%2Bi%25");
  EXPECT_EQ(QvURLEncode("caf\xC3\xA9~-._"), "caf%C3%A9~-._");
  // "%zz" is no valid escape and is copied as it stands instead of raising an error.
  EXPECT_EQ(QvURLDecode(std::string_view("a+b%20c%26%C3%A9%zz")), "a b c&\xC3\xA9%zz");

  TMemoryStream Src, Dst;
  const std::string In = "x=a%2Bb+c";
  Src.WriteBuffer(In.data(), static_cast<std::int64_t>(In.size()));
  Src.SetPosition(2);  // read from the current position, not rewound
  // The byte already in Dst shows that the decoder writes at the current position and does not
  // clear the target.
  Dst.WriteBuffer(">", 1);
  QvURLDecode(&Src, &Dst);
  // Position 2 skips "x=", so "a%2Bb+c" is decoded to the five characters "a+b c"; with the ">" in
  // front that makes 6. The "+" that comes from "%2B" must not be turned into a space afterwards.
  EXPECT_EQ(Dst.GetSize(), 6);
  std::string Out(static_cast<std::size_t>(Dst.GetSize()), '\0');
  Dst.SetPosition(0);
  Dst.ReadBuffer(Out.data(), Dst.GetSize());
  EXPECT_EQ(Out, ">a+b c");
}

TEST(HttpStatusMsg, KnowsTheTableAndNothingElse) {
  // The texts are matched to the letter, so a changed table entry has to be changed here too.
  // 65536 + 200 must give no text: a code cut to 16 bits would be taken for 200.
  const std::pair<Cardinal, const char*> Cases[] = {
      {100, "Continue"},
      {102, "Processing (WebDAV; RFC 2518) }"},
      {200, "OK"},
      {206, "Partial Content"},
      {226, "IM Used (RFC 3229)"},
      {308, "Permanent Redirect (Experimental RFC; RFC 7238)"},
      {404, "Not Found"},
      {418, "I'm a teapot (RFC 2324)"},
      {429, "Too Many Requests (RFC 6585)"},
      {451, "Redirect (Microsoft)"},
      {499, "Token required (Esri)"},
      {500, "Internal Server Error"},
      {509, "Bandwidth Limit Exceeded (Apache bw/limited extension)[25]"},
      {599, "Network connect timeout error (Unknown)"},
      {0, ""}, {99, ""}, {299, ""}, {421, ""}, {600, ""}, {65536 + 200, ""},
  };
  for (const auto& [Code, Text] : Cases) EXPECT_EQ(HttpStatusMsg(Code), Text) << Code;
  int Known = 0;
  for (Cardinal C = 0; C < 1000; ++C) Known += !HttpStatusMsg(C).empty();
  // Pins the number of codes below 1000 that have a text. Adding or removing a code fails here
  // until the number is adjusted.
  EXPECT_EQ(Known, 80);
}

TEST(EQvHTTPException, CarriesTheStatus) {
  // The codes 0 and -3 become status 500. Unlike HttpStatusMsg, the exception keeps the low 16
  // bits of a large code: 65536 + 201 gives 201.
  const std::pair<int, Word> Cases[] = {{0, 500}, {-3, 500}, {404, 404}, {403, 403}, {65536 + 201, 201}};
  for (const auto& [Code, Status] : Cases) {
    const EQvHTTPException E("boom", Code);
    EXPECT_EQ(E.HTTPStatus().StatusCode, Status) << Code;
    // The message is the exception's own text, not the table's: code 404 still reports "boom".
    EXPECT_EQ(E.HTTPStatus().StatusMsg, "boom");
  }
  try {
    // Thrown as the derived class and caught by reference to the base, so the cast below can show
    // that the type was kept.
    throw EQvHTTPNotFound("No %s here", std::string("page"), 404);
  } catch (const EQvHTTPException& E) {
    EXPECT_EQ(E.Message(), "No page here");
    EXPECT_EQ(E.ErrorCode(), 404);
    EXPECT_NE(dynamic_cast<const EQvHTTPNotFound*>(&E), nullptr);
  }
  // The error code stands before the format arguments: 5 becomes ErrorCode and 7 fills the "%d".
  const EQvHTTPApiException A = EQvHTTPApiException::CreateFmt("HttpSend", "failed: %d", 5, 7);
  EXPECT_EQ(A.ApiFuncName(), "HttpSend");
  EXPECT_EQ(A.Message(), "failed: 7");
  EXPECT_EQ(A.ErrorCode(), 5);
}

TEST(TQvCredentials, AssignCopiesAndRefusesForeignTargets) {
  TQvCredentials A, B;
  A.SetUserName("u");
  A.SetPassword("p");
  B.Assign(&A);
  EXPECT_EQ(B.GetUserName(), "u");
  EXPECT_EQ(B.GetPassword(), "p");
  TStringList L;
  // A string list cannot take over credentials, so the call must raise an error instead of leaving
  // the list silently unchanged.
  EXPECT_THROW(L.Assign(&A), EConvertError);
}

TEST(TQvCredentials, SecretsAreNotPublished) {
  for (auto [Cls, Secret] : {std::pair{ClassOf<TQvCredentials>(), "Password"},
                             std::pair{ClassOf<TQvOAuth>(), "ClientSecret"}}) {
    const TRttiType* T = TRttiContext::GetType(Cls);
    ASSERT_NE(T, nullptr);
    // The property has to exist and merely not be published. Dropping it from the type information
    // would therefore fail at the assertion below instead of passing unnoticed.
    const TRttiProperty* P = T->GetProperty(Secret);
    ASSERT_NE(P, nullptr) << Secret;
    EXPECT_NE(P->Visibility(), mvPublished) << Secret;
  }
  const TRttiType* T = TRttiContext::GetType<TQvCredentials>();
  // The counter-check: a published property is reported as such, so the loop above does not pass
  // just because nothing is.
  EXPECT_EQ(T->GetProperty("UserName")->Visibility(), mvPublished);
}

// ---------------------------------------------------------------------------
// OAuth settings and token
// ---------------------------------------------------------------------------
std::uint64_t GFakeTicks = 0;
// A plain function, because the clock takes a function pointer and a lambda with captures would
// not convert to one. That is why the ticks are a global.
std::uint64_t FakeTicks() { return GFakeTicks; }

// Puts the fake tick source in place for one scope. Use one at a time: they share GFakeTicks, and
// the end of one removes the source for all.
struct TFakeClock {
  explicit TFakeClock(std::uint64_t Start) {
    // Set before the source is installed, so that no reading returns the ticks of an earlier test.
    GFakeTicks = Start;
    QvSetTickCountSource(&FakeTicks);
  }
  ~TFakeClock() { QvSetTickCountSource(nullptr); }
};

TEST(TQvOAuthAccessToken, ExpiresOnAMonotonic64BitClock) {
  // Past 2^32 ms (49.7 days) nothing wraps.
  TFakeClock Clock(0xFFFFFFF0ull);
  const TQvOAuthAccessToken T("tok", 60);
  // 60 seconds become 60000 ms. In 32 bits the sum would wrap to 59984 and the token would look
  // long expired.
  EXPECT_EQ(T.FExpiresOn, 0xFFFFFFF0ull + 60000);
  EXPECT_FALSE(T.Expired());
  GFakeTicks += 59999;
  EXPECT_FALSE(T.Expired());
  // After 59999 ms the token is still good; at 60000 the clock equals FExpiresOn, and that already
  // counts as expired.
  GFakeTicks += 1;
  EXPECT_TRUE(T.Expired());
  EXPECT_TRUE(TQvOAuthAccessToken("tok", 0).Expired());
  // Without a token text the lifetime does not matter.
  EXPECT_TRUE(TQvOAuthAccessToken("", 3600).Expired());
  EXPECT_TRUE(TQvOAuthAccessToken().Expired());
}

TEST(TQvOAuth, DefaultsAliasesAndAssign) {
  TFakeClock Clock(1000);
  TQvOAuth A;
  EXPECT_EQ(A.GetGrantType(), oagtAuthorize);
  EXPECT_EQ(A.GetSuccessMessage()->Count(), 1);
  EXPECT_EQ(A.GetSuccessMessage()->Strings(0), "Successfully authenticated.<br/>You can close this window.");
  // A parameter without an alias answers with its own name, so callers need no special case.
  EXPECT_EQ(A.GetParamAlias("client_id"), "client_id");
  A.SetParamAlias("client_id", "appid");
  A.SetParamAlias("scope", "resource");
  EXPECT_EQ(A.GetParamAlias("client_id"), "appid");
  // An empty alias removes the earlier one: "scope" is "scope" again, not "resource" and not
  // empty.
  A.SetParamAlias("scope", "");
  EXPECT_EQ(A.GetParamAlias("scope"), "scope");
  A.SetAppID("app");
  A.SetClientSecret("s3cret");
  A.SetGrantType(oagtPassword);
  A.SetAccessToken("tok", 10);
  TStringList Msg;
  Msg.Add("Done");
  A.SetSuccessMessage(&Msg);

  TQvOAuth B;
  B.Assign(&A);
  EXPECT_EQ(B.GetAppID(), "app");
  EXPECT_EQ(B.GetClientSecret(), "s3cret");
  EXPECT_EQ(B.GetGrantType(), oagtPassword);
  EXPECT_EQ(B.GetParamAlias("client_id"), "appid");
  // The new text replaces the default message instead of being added to it.
  EXPECT_EQ(B.GetSuccessMessage()->GetText(), "Done\n");
  EXPECT_EQ(B.GetAccessToken().Token(), "tok");
  // Assign copies the moment of expiry and does not start the 10 seconds anew. Both tokens end at
  // tick 1000 + 10000 = 11000.
  EXPECT_EQ(B.GetAccessToken().FExpiresOn, A.GetAccessToken().FExpiresOn);
  GFakeTicks += 10000;
  EXPECT_TRUE(A.GetAccessToken().Expired());
  EXPECT_TRUE(B.GetAccessToken().Expired());
  TQvCredentials C;
  EXPECT_THROW(C.Assign(&A), EConvertError);
}

}  // namespace
