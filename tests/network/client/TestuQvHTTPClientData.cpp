/*
 * Checks the data classes behind the HTTP client: request headers, cache control, byte range,
 * header list, timeouts, connection cache and request handle. Request headers remember which
 * fields were assigned; assigning them to a header list turns those into text lines, and that is
 * where most results are compared. The cache tests use a connection subclass that logs closed
 * handles in a global vector, so the order of closing can be checked as well.
 */
#include "Components/network/client/uQvHTTPClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

std::vector<std::string> LinesOf(TQvHTTPRequestHeaders& H) {
  TQvHTTPHeaderList L;
  // The conversion happens in this Assign, which builds the lines from the assigned fields and
  // raises if a custom header holds a line break.
  L.Assign(&H);
  std::vector<std::string> R;
  for (int I = 0; I < L.Count(); ++I) R.push_back(L.GetLine(I));
  return R;
}

using TLines = std::vector<std::string>;

TEST(TQvHTTPRequestHeaders, LinesInTheirFixedOrder) {
  TQvHTTPRequestHeaders H;
  EXPECT_TRUE(LinesOf(H).empty());
  H.SetUserAgent("");  // bit set, but no line for an empty text
  EXPECT_TRUE(LinesOf(H).empty());
  // -1 is the unset value and gives no line, whereas 0, set further down, is a real value and
  // gives "Max-Forwards: 0".
  H.SetMaxForwards(-1);
  EXPECT_TRUE(LinesOf(H).empty());

  // Set in reverse; the lines come in the fixed order.
  H.GetCustomHeaders()->Add("X-Trace=1");
  H.GetCustomHeaders()->Add("Accept=text/plain");  // repeats a standard name: a second line
  H.GetCacheControl()->SetNoCache(true);
  H.SetConnection(ctClose);
  H.SetOrigin("http://o");
  H.SetAcceptDatetime("Thu, 31 May 2007 20:35:00 GMT");
  H.SetFrom("me@example.com");
  H.SetCookie("a=1");
  H.SetExpect("100-continue");
  H.SetAcceptCharset("utf-8");
  H.SetAcceptLanguage("en");
  H.SetAccept("*/*");
  H.SetUserAgent("qv");
  H.SetReferer("http://r/");
  H.SetPragma("no-cache");
  H.SetAcceptEncoding("deflate");
  H.SetMaxForwards(0);
  // The 15 standard lines come first, then the custom headers in the order they were added, with
  // "name=value" rewritten as "name: value".
  EXPECT_EQ(LinesOf(H), (TLines{"Max-Forwards: 0", "Accept-Encoding: deflate", "Pragma: no-cache",
                                "Referer: http://r/", "User-Agent: qv", "Accept: */*", "Accept-Language: en",
                                "Accept-Charset: utf-8", "Expect: 100-continue", "Cookie: a=1",
                                "From: me@example.com", "Accept-Datetime: Thu, 31 May 2007 20:35:00 GMT",
                                "Origin: http://o", "Connection: close", "Cache-Control: no-cache", "X-Trace: 1",
                                "Accept: text/plain"}));

  // The name-value form: standard fields win over custom headers of the same name.
  TStringList Pairs;
  H.GetHTTPHeaders(&Pairs);
  EXPECT_EQ(Pairs.Values("Accept"), "*/*");
  EXPECT_EQ(Pairs.Values("X-Trace"), "1");
  EXPECT_EQ(Pairs.IndexOfName("Accept"), 1);  // replaced in place
  // There are 15 standard fields and 2 custom ones, but the two Accept entries share one place,
  // which leaves 16.
  EXPECT_EQ(Pairs.Count(), 16);

  // A copy keeps everything, the assigned set included.
  TQvHTTPRequestHeaders C;
  C.Assign(&H);
  EXPECT_EQ(LinesOf(C), LinesOf(H));

  // Clearing a bit removes the line and resets the value.
  TQvHTTPRequestHeaderFields A = H.GetAssignedValues();
  A.Exclude(rhfConnection);
  A.Exclude(rhfMaxForwards);
  // Fields missing from the new set go back to their defaults, so excluding a bit drops the stored
  // value too.
  H.SetAssignedValues(A);
  EXPECT_EQ(H.GetConnection(), ctKeepAlive);
  EXPECT_EQ(H.GetMaxForwards(), -1);
  const TLines L = LinesOf(H);
  EXPECT_EQ(L.front(), "Accept-Encoding: deflate");
  EXPECT_EQ(std::count(L.begin(), L.end(), "Connection: close"), 0);
}

TEST(TQvHTTPRequestHeaders, RefusesLineBreaksAndNul) {
  TQvHTTPRequestHeaders H;
  EXPECT_THROW(H.SetUserAgent("qv\r\nX-Evil: 1"), EQvHTTPInvalidArgument);
  // The length is given explicitly because construction from the literal alone would stop at the
  // NUL and pass just "a".
  EXPECT_THROW(H.SetCookie(std::string("a\0b", 3)), EQvHTTPInvalidArgument);
  EXPECT_THROW(H.GetCacheControl()->SetExtensions("x\ny"), EQvHTTPInvalidArgument);
  EXPECT_TRUE(H.GetUserAgent().empty());
  // A refused value leaves no trace: neither the text nor the assigned bit is set, also for the
  // cache control.
  EXPECT_TRUE(H.GetAssignedValues().IsEmpty());
  // The custom list itself accepts this text; the check comes only when the lines are built. A
  // single CR is enough to be refused.
  H.GetCustomHeaders()->Add("X-A=1\rX-B: 2");
  TQvHTTPHeaderList L;
  EXPECT_THROW(L.Assign(&H), EQvHTTPInvalidArgument);
  EXPECT_THROW(L.Add("X\n", "1"), EQvHTTPInvalidArgument);
  L.Add("X", "1");
  EXPECT_THROW(L.SetValue(0, "2\r\n"), EQvHTTPInvalidArgument);
  // The failed SetValue kept the old value.
  EXPECT_EQ(L.GetLine(0), "X: 1");
}

TEST(TQvHTTPCacheControl, Text) {
  struct TCase {
    void (*Set)(TQvHTTPCacheControl&);
    const char* Text;
  };
  // Directives appear in a fixed order, joined by a comma and a space. A number shows once it has
  // been assigned, even if it is 0, while a flag set to false adds nothing.
  const TCase Cases[] = {
      {[](TQvHTTPCacheControl& C) { C.SetMaxAge(0); }, "max-age=0"},
      {[](TQvHTTPCacheControl& C) { C.SetCacheControlType(ccPublic); C.SetNoCache(true); }, "public, no-cache"},
      {[](TQvHTTPCacheControl& C) { C.SetNoCache(false); }, ""},
      {[](TQvHTTPCacheControl& C) {
         C.SetCacheControlType(ccPrivate); C.SetNoStore(true); C.SetMaxStale(5); C.SetMinFresh(6);
         C.SetNoTransform(true); C.SetOnlyIfCached(true); C.SetExtensions("ext=1");
       },
       "private, no-store, max-stale=5, min-fresh=6, no-transform, only-if-cached, ext=1"},
  };
  for (const TCase& T : Cases) {
    TQvHTTPCacheControl C;
    T.Set(C);
    EXPECT_EQ(C.AsString(), T.Text);
    TQvHTTPCacheControl D;
    D.Assign(&C);
    EXPECT_EQ(D.AsString(), T.Text);
  }
  // An assigned cache control gives its line even when the text is empty.
  TQvHTTPRequestHeaders H;
  H.GetCacheControl()->SetNoCache(false);
  EXPECT_EQ(LinesOf(H), TLines{"Cache-Control: "});
  TQvHTTPCacheControl C;
  C.SetMaxAge(9);
  // The empty set unassigns everything, so the 9 falls back to 0.
  C.SetAssignedValues({});
  EXPECT_EQ(C.GetMaxAge(), 0);
}

TEST(TQvHTTPByteRange, Text) {
  TQvHTTPByteRange R;
  EXPECT_EQ(R.AsString(), "bytes=0-");
  R.SetLastBytePos(500);
  // With only the last position set, the range has no start, which in HTTP means the final 500
  // bytes rather than bytes 0 to 500.
  EXPECT_EQ(R.AsString(), "bytes=-500");
  R.SetFirstBytePos(5000000000ull);  // past 32 bits
  R.SetLastBytePos(6000000000ull);
  EXPECT_EQ(R.AsString(), "bytes=5000000000-6000000000");
  // Dropping the last position leaves the range open at the end, while the first position stays.
  R.SetLastByteSet(false);
  EXPECT_EQ(R.AsString(), "bytes=5000000000-");
  TQvHTTPByteRange C;
  C.Assign(&R);
  EXPECT_EQ(C.AsString(), "bytes=5000000000-");
}

TEST(TQvHTTPHeaderList, NamesValuesAndText) {
  TQvHTTPHeaderList L;
  L.SetText("  Content-Type:  text/html \r\nno colon here\r\n\r\nX-Empty:\nSet-Cookie: a=1\nset-cookie: b=2");
  // Both CRLF and LF end a line, and the blank line is skipped, so six pieces of text give five
  // entries.
  ASSERT_EQ(L.Count(), 5);
  EXPECT_EQ(L.GetName(0), "Content-Type");
  EXPECT_EQ(L.GetValue(0), "text/html");
  EXPECT_EQ(L.GetName(1), "");
  // A line without a colon is kept, with an empty name and the whole text as value, which is why a
  // search for the empty name finds index 1.
  EXPECT_EQ(L.GetValue(1), "no colon here");
  EXPECT_EQ(L.IndexOfName(""), 1);
  // Names match without regard to case, and of two equal names the first wins: index 3, not 4.
  EXPECT_EQ(L.IndexOfName("SET-COOKIE"), 3);
  // ValueOfName returns the text right after the colon with its two spaces, whereas GetValue trims
  // it. The blank at the end of the line is already gone after loading.
  EXPECT_EQ(L.ValueOfName("content-type"), "  text/html");
  EXPECT_EQ(L.ValueOfName("X-Empty"), "");
  EXPECT_EQ(L.ValueOfName("Missing"), "");
  L.SetValue(0, "application/json");
  EXPECT_EQ(L.GetLine(0), "Content-Type: application/json");
  L.Delete(1);
  EXPECT_EQ(L.GetText(), "Content-Type: application/json\nX-Empty:\nSet-Cookie: a=1\nset-cookie: b=2\n");
  TQvHTTPHeaderList C;
  C.Assign(&L);
  EXPECT_EQ(C.GetText(), L.GetText());
}

TEST(TQvHTTPTimeOuts, DefaultsAndCopy) {
  TQvHTTPTimeOuts T;
  EXPECT_EQ(T.GetConnectTimeOut(), 30000);
  EXPECT_EQ(T.GetSendTimeOut(), 120000);
  EXPECT_EQ(T.GetReceiveTimeOut(), 120000);
  T.SetConnectTimeOut(5);
  TQvHTTPTimeOuts C;
  C.Assign(&T);
  EXPECT_EQ(C.GetConnectTimeOut(), 5);
}

// A back end's connection entry that records when its handle is closed.
std::vector<void*> GClosed;
class TTestConnection : public TQvHTTPConnection {
public:
  using TQvHTTPConnection::TQvHTTPConnection;

protected:
  // Handle() is the pointer passed to AddConnection, here the address of a test variable, so the
  // log shows exactly which entry was closed.
  void CloseConnection() override { GClosed.push_back(Handle()); }
};

TEST(TQvHTTPConnections, KeyedByClientSchemeHostAndPort) {
  // The log is global and outlives the test, so a repeated run in the same process would otherwise
  // start with old entries.
  GClosed.clear();
  int ClientA = 0, ClientB = 0, H1 = 0, H2 = 0, H3 = 0, H4 = 0;
  // The cache creates its entries through this function, which lets a back end supply its own
  // connection class.
  TQvHTTPConnections Cache([](const void* Id, void* Conn, const TQvHTTPTimeOuts* T, std::string_view S,
                              std::string_view H, Word P) -> TQvHTTPConnection* {
    return new TTestConnection(Id, Conn, T, S, H, P);
  });
  TQvHTTPTimeOuts T;
  T.SetConnectTimeOut(1234);
  EXPECT_EQ(Cache.FindConnection(&ClientA, "http", "h", 80), nullptr);
  TQvHTTPConnection* C1 = Cache.AddConnection(&ClientA, &H1, &T, "http", "h", 80);
  T.SetConnectTimeOut(1);
  EXPECT_EQ(C1->TimeOuts()->GetConnectTimeOut(), 1234);  // its own copy
  // Scheme and host are compared without regard to case.
  EXPECT_EQ(Cache.FindConnection(&ClientA, "HTTP", "H", 80), C1);
  // Another scheme, port or host is another connection, also for the same client.
  EXPECT_EQ(Cache.FindConnection(&ClientA, "https", "h", 80), nullptr);
  EXPECT_EQ(Cache.FindConnection(&ClientA, "http", "h", 8080), nullptr);
  Cache.AddConnection(&ClientA, &H2, &T, "https", "h", 443);
  Cache.AddConnection(&ClientA, &H3, &T, "http", "h", 8080);
  Cache.AddConnection(&ClientB, &H4, &T, "http", "h", 80);
  EXPECT_EQ(Cache.Count(), 4);
  try {
    // Client, scheme, host and port all equal the first entry, so the add is refused and the count
    // stays at 4.
    Cache.AddConnection(&ClientA, &H1, &T, "http", "h", 80);
    ADD_FAILURE() << "accepted";
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "The client already has a connection in the list!");
  }
  EXPECT_EQ(Cache.Count(), 4);
  // The lock is held around access by index, since an index is only good while the list does not
  // change.
  Cache.Lock();
  EXPECT_EQ(Cache.GetConnection(3)->ClientId(), &ClientB);
  Cache.Unlock();

  int Unknown = 0;
  // Removing a client without entries does nothing and raises nothing.
  Cache.RemoveClient(&Unknown);
  EXPECT_EQ(Cache.Count(), 4);
  Cache.RemoveClient(&ClientA);  // last to first
  EXPECT_EQ(GClosed, (std::vector<void*>{&H3, &H2, &H1}));
  EXPECT_EQ(Cache.Count(), 1);
  Cache.RemoveConnection(Cache.FindConnection(&ClientB, "http", "h", 80));
  EXPECT_EQ(Cache.Count(), 0);
  Cache.AddConnection(&ClientB, &H4, &T, "http", "h", 80);
  Cache.Clear();
  // Three handles were closed by RemoveClient, one by RemoveConnection and one by Clear; H4 is in
  // the log twice because it was added again.
  EXPECT_EQ(GClosed.size(), 5u);
}

TEST(TQvHTTPRequestHandle, CloseAndGet) {
  int H = 0;
  IRef<IQvHTTPRequestHandle> R(new TQvHTTPRequestHandle(&H));
  // The flag chooses what happens once the handle is closed: true raises EAbort, false returns
  // null. While it is open, the handle is returned.
  EXPECT_EQ(R->GetHandle(true), &H);
  R->CloseHandle();
  EXPECT_EQ(R->GetHandle(false), nullptr);
  try {
    (void)R->GetHandle(true);
    ADD_FAILURE() << "no raise";
  } catch (const EAbort& E) {
    EXPECT_EQ(E.Message(), "The handle has already been closed!");
  }
}

}  // namespace
