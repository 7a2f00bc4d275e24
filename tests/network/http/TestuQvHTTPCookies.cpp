/*
 * Gives Set-Cookie values to a cookie list and checks which cookies it returns for a later
 * request. QvDecodeURL turns the URL texts into records, Add stores, replaces or deletes a cookie,
 * and GetCookies passes the matches to a callback, from which Sent builds "name=value" texts. A
 * last test looks at the parsing in TQvHTTPCookie without a list. Expiry is measured against the
 * real clock, so the fixed dates lie far in the past or future.
 */
#include "Components/network/http/uQvHTTPBase.h"

#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

// Returns the matches in the order the list reports them, which the replacement test relies on.
// The callback fills R by reference, so it has to run before GetCookies returns.
std::vector<std::string> Sent(TQvHTTPCookieList& Jar, std::string_view URL) {
  std::vector<std::string> R;
  Jar.GetCookies(QvDecodeURL(URL),
                 [&](const std::string& N, const std::string& V) { R.push_back(N + "=" + V); });
  return R;
}

// SetBy is the URL that hands out the cookie, Request the one asked for afterwards. Cookie has to
// yield "id=1", since the test compares with exactly that text.
struct TMatchCase {
  const char* SetBy;
  const char* Cookie;
  const char* Request;
  bool Sent;
  const char* Why;
};

// Domains and paths match at boundaries, not as plain text: "badexample.com" ends in
// "example.com", but no dot stands before it, and "/docsother" goes on after "/docs" without a
// slash. Without a Path the directory of SetBy counts, so "/dir/page.htm" gives "/dir". A foreign
// domain or a public suffix drops the whole cookie, except when the host is that suffix itself:
// "co.uk" keeps it for its own host.
const TMatchCase MatchCases[] = {
    {"https://host/a", "id=1; Path=/; Secure", "https://host/b/c", true, "secure over https"},
    {"https://host/a", "id=1; Path=/; Secure", "http://host/b/c", false, "secure not over http"},
    {"http://host/", "id=1", "http://HOST/x", true, "host compares ignoring case"},
    {"http://host/", "id=1", "http://sub.host/", false, "host-only: not to subdomains"},
    {"http://host/", "id=1", "http://otherhost/", false, "another host"},
    {"http://www.example.com/", "id=1; Domain=example.com", "http://a.b.example.com/", true, "domain and below"},
    {"http://www.example.com/", "id=1; Domain=.example.com", "http://example.com/", true, "leading dot ignored"},
    {"http://www.example.com/", "id=1; Domain=example.com", "http://badexample.com/", false, "label boundary"},
    {"http://www.example.com/", "id=1; Domain=other.com", "http://other.com/", false, "foreign domain refused"},
    {"http://host/", "id=1; Path=/docs", "http://host/docs", true, "path equal"},
    {"http://host/", "id=1; Path=/docs", "http://host/docs/x.htm", true, "path prefix on /"},
    {"http://host/", "id=1; Path=/docs", "http://host/docsother", false, "prefix not on a / boundary"},
    {"http://host/", "id=1; Path=/docs/", "http://host/docs/x", true, "path ending in /"},
    {"http://host/", "id=1; Path=/docs", "http://host/x/docs", false, "not a substring match"},
    {"http://host/dir/page.htm", "id=1", "http://host/dir/other", true, "default path: the directory"},
    {"http://host/dir/page.htm", "id=1", "http://host/", false, "default path excludes the root"},
    {"http://host/page.htm", "id=1", "http://host/any/where", true, "default path / for a root document"},
    {"http://host/", "id=1; Max-Age=3600", "http://host/", true, "max-age in the future"},
    {"http://host/", "id=1; Max-Age=0", "http://host/", false, "max-age 0 deletes"},
    {"http://host/", "id=1; Expires=Wed, 21-Oct-15 07:28:00 GMT", "http://host/", false, "expired"},
    {"http://host/", "id=1; Expires=Fri, 01 Jan 2100 00:00:00 GMT", "http://host/", true, "expires later"},
    {"http://host/", "id=1; Max-Age=3600; Expires=Wed, 21-Oct-15 07:28:00 GMT", "http://host/", true,
     "max-age decides over expires"},
    {"http://host/", "id=1; SameSite=Lax; Version=1", "http://host/", true, "unknown attributes kept apart"},
    {"http://127.0.0.1:8080/", "id=1", "http://127.0.0.1:9090/", true, "ports are not part of the match"},
    {"http://127.0.0.1/", "id=1; Domain=0.0.1", "http://127.0.0.1/", false, "no domain cookies on IP hosts"},
    {"http://a.com/", "id=1; Domain=com", "http://b.com/", false, "a public suffix as domain is refused"},
    {"http://a.com/", "id=1; Domain=.COM", "http://a.com/", false, "refused whole, also for its own host"},
    {"http://www.a.co.uk/", "id=1; Domain=co.uk", "http://b.co.uk/", false, "a suffix of two labels"},
    {"http://www.a.co.uk/", "id=1; Domain=a.co.uk", "http://x.a.co.uk/", true, "the registrable domain is fine"},
    {"http://co.uk/", "id=1; Domain=co.uk", "http://co.uk/", true, "a suffix host keeps its host-only cookie"},
    {"http://co.uk/", "id=1; Domain=co.uk", "http://a.co.uk/", false, "... that goes nowhere else"},
    {"http://com/", "id=1", "http://com/", true, "no Domain: host-only, as before"},
};

TEST(TQvHTTPCookieList, MatchesByDomainPathSecureAndExpiry) {
  for (const TMatchCase& C : MatchCases) {
    SCOPED_TRACE(C.Why);
    // A new list for each row, so that a cookie from one row cannot satisfy the next.
    TQvHTTPCookieList Jar;
    Jar.Add(QvDecodeURL(C.SetBy), C.Cookie);
    const std::vector<std::string> S = Sent(Jar, C.Request);
    // Comparing the whole vector also catches a cookie that is sent twice.
    if (C.Sent) EXPECT_EQ(S, std::vector<std::string>{"id=1"});
    else EXPECT_TRUE(S.empty());
  }
}

TEST(TQvHTTPCookieList, ReplacesByNameDomainAndPath) {
  TQvHTTPCookieList Jar;
  const TQvURLData U = QvDecodeURL("http://host/");
  Jar.Add(U, "id=1");
  // Same name, host and default path "/" as the line before, so the value is replaced and the
  // count stays 1.
  Jar.Add(U, "id=2");
  EXPECT_EQ(Jar.Count(), 1);
  EXPECT_EQ(Sent(Jar, "http://host/"), std::vector<std::string>{"id=2"});
  // Another path or host is another cookie.
  Jar.Add(U, "id=3; Path=/a");
  Jar.Add(QvDecodeURL("http://other/"), "id=4");
  // Three keys now: "id" on host with "/", "id" on host with "/a", and "id" on other.
  EXPECT_EQ(Jar.Count(), 3);
  // The request path "/a/x" lies below both "/" and "/a", so two cookies of the same name are
  // sent.
  EXPECT_EQ(Sent(Jar, "http://host/a/x"), (std::vector<std::string>{"id=3", "id=2"}));  // newest first
  // An empty value deletes only its own cookie.
  Jar.Add(U, "id=");
  // "id=" had the path "/", so it removed id=2 and left the one under "/a" alone.
  EXPECT_EQ(Jar.Count(), 2);
  EXPECT_EQ(Sent(Jar, "http://host/a/x"), std::vector<std::string>{"id=3"});
  EXPECT_EQ(Sent(Jar, "http://other/"), std::vector<std::string>{"id=4"});
  // Max-Age=0 deletes as well; names are case-sensitive.
  Jar.Add(U, "ID=5; Path=/a");
  // The value x is not stored. The cookie only serves to address id=3 by name, host and path, and
  // "ID" survives it.
  Jar.Add(U, "id=x; Path=/a; Max-Age=0");
  EXPECT_EQ(Sent(Jar, "http://host/a/x"), std::vector<std::string>{"ID=5"});
}

TEST(TQvHTTPCookieList, DropsExpiredCookiesWhenAsked) {
  TQvHTTPCookieList Jar;
  const TQvURLData U = QvDecodeURL("http://host/");
  Jar.Add(U, "keep=1");
  // The counts and the lookup below have to run within this one second, because "soon" is still
  // expected among the two results.
  Jar.Add(U, "soon=1; Max-Age=1");
  EXPECT_EQ(Jar.Count(), 2);
  // Past cookies are refused on arrival; one that runs out later goes at the next lookup.
  Jar.Add(U, "old=1; expires=Wed, 21-Oct-15 07:28:00 GMT");
  // The outdated cookie is not stored even for a moment: the count is checked before a lookup
  // could have cleared it away.
  EXPECT_EQ(Jar.Count(), 2);
  EXPECT_EQ(Sent(Jar, "http://host/").size(), 2u);
  std::vector<std::string> None;
  TQvHTTPCookieList Empty;
  EXPECT_EQ(Sent(Empty, "http://host/"), None);
}

TEST(TQvHTTPCookie, ParsesTheSetCookieValue) {
  const TQvURLData U = QvDecodeURL("http://host/");
  {
    // Blanks around names and values are cut off and attribute names are read in either case.
    // Unknown attributes are passed over, and "Path2" must not be taken for "Path".
    const TQvHTTPCookie C(U, "  sid = abc ; path=/p; DOMAIN=host; secure; HttpOnly; Bogus; Path2=x  ");
    EXPECT_EQ(C.Name(), "sid");
    EXPECT_EQ(C.Value(), "abc");
    EXPECT_EQ(C.Path(), "/p");
    EXPECT_EQ(C.Domain(), "host");
    EXPECT_TRUE(C.Secure());
    EXPECT_TRUE(C.HttpOnly());
    // 0 stands for a cookie without an expiry time.
    EXPECT_EQ(C.Expires(), 0.0);
  }
  {
    // The first pair is the cookie even when named like an attribute.
    const TQvHTTPCookie C(U, "Path=/x; Max-Age=10");
    EXPECT_EQ(C.Name(), "Path");
    EXPECT_EQ(C.Value(), "/x");
    // A missing Path attribute reads as empty here; the parser does not fill in the directory of
    // the URL.
    EXPECT_TRUE(C.Path().empty());
  }
  struct TDateCase {
    const char* Attr;
    double UTC;  // 0: no expiry
  };
  // Dashes or blanks may separate the parts of a date, and the two-digit year 15 is read as 2015.
  // A date that cannot be read counts as none.
  const TDateCase Dates[] = {
      {"expires=Wed, 21-Oct-15 07:28:00 GMT", EncodeDateTime(2015, 10, 21, 7, 28, 0, 0)},
      {"Expires=Sun, 06 Nov 1994 08:49:37 GMT", EncodeDateTime(1994, 11, 6, 8, 49, 37, 0)},
      {"Expires=21 Oct 2015 07:28:00 GMT", 0},        // no comma
      {"Expires=Wed, 21 Foo 2015 07:28:00 GMT", 0},   // no month
      {"Expires=Wed, 31 Feb 2015 07:28:00 GMT", 0},   // no such day
      {"Expires=Wed, 21 Oct 2015 07:xx:00 GMT", 0},   // bad number
  };
  for (const TDateCase& D : Dates) {
    SCOPED_TRACE(D.Attr);
    // The date comes second, since the first pair would be taken as the cookie itself.
    const TQvHTTPCookie C(U, std::string("a=b; ") + D.Attr);
    // A bad date costs only the expiry: name and value must still be there.
    EXPECT_EQ(C.Name(), "a");
    EXPECT_EQ(C.Value(), "b");
    // Expires is held in local time, hence the conversion of the UTC value for real dates. The
    // tolerance of 1e-9 days is less than a tenth of a millisecond.
    if (D.UTC == 0) EXPECT_EQ(C.Expires(), 0.0);
    else EXPECT_NEAR(C.Expires(), UTCToLocal(D.UTC), 1e-9);
  }
}

}  // namespace
