// The HTTP server layer against real clients: curl and raw Python sockets on 127.0.0.1.
#include "Platform/httpapi/Http.h"
#include "Platform/httpapi/HttpParser.h"
#include "Platform/rtl/SysUtils.h"
#include "tests/support/QvHttpTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace qv;
using qvtest::Python;
using qvtest::Shell;

namespace {

/// A version-1 queue on a free port, answered by a thread: the body echoes the verb,
/// the cooked URL, the known Host and User-Agent slots, the unknown headers and the
/// request body.
class HttpApiServer : public qvtest::LoopbackServerTest {
protected:
  void SetUp() override {
    THttpApiSettings S;
    S.MaxBodyBytes = 1 << 20;
    // Short enough for the slow client test, whose socket waits 4 seconds and so receives the 408
    // first.
    S.RequestTimeoutMs = 1500;
    UseConfigDirectory("httpapi", S);
    // The settings are read back and extended, so adding the log file keeps the limits passed in
    // above.
    S = HttpApiGetSettings();
    S.ErrorLogFile = (Dir / "error.log").string();
    HttpApiSetSettings(S);
    // The order matters: the layer is initialised before a queue exists, and the queue exists
    // before a URL is added to it.
    ASSERT_EQ(HttpInitialize(HTTPAPI_VERSION_1, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr), NO_ERROR);
    ASSERT_EQ(HttpCreateHttpHandle(&Queue, 0), NO_ERROR);
    Prefix = "http://127.0.0.1:" + std::to_string(Port) + "/app/";
    ASSERT_EQ(HttpAddUrl(Queue, Prefix.c_str(), nullptr), NO_ERROR);
    // Started last, because the thread uses Queue at once.
    Worker = std::thread([this] { Serve(); });
  }
  void TearDown() override {
    // Closing the queue makes the waiting receive call return an error, which ends Serve. Joining
    // first would wait for a thread that has no reason to stop.
    HttpCloseRequestQueue(Queue);
    Worker.join();
    HttpTerminate(HTTP_INITIALIZE_SERVER, nullptr);
    LoopbackServerTest::TearDown();
  }

  // Runs on the worker thread and handles one request at a time. The request lies in Buf with
  // pointers into it, so Answer has to finish before the next receive overwrites it.
  void Serve() {
    std::vector<char> Buf(1024);
    for (;;) {
      auto* Req = reinterpret_cast<HTTP_REQUEST*>(Buf.data());
      ULONG Got = 0;
      ULONG E = HttpReceiveHttpRequest(Queue, 0, 0, Req, static_cast<ULONG>(Buf.size()), &Got, nullptr);
      if (E == ERROR_MORE_DATA) {
        // Saved before the resize, which may move the storage and leave Req pointing at freed
        // memory.
        const HTTP_REQUEST_ID Id = Req->RequestId;
        Buf.resize(Got);
        Req = reinterpret_cast<HTTP_REQUEST*>(Buf.data());
        // Passing the id fetches the same request again, where the id 0 above asks for the next
        // one. Got now holds the size that the first call reported as needed.
        E = HttpReceiveHttpRequest(Queue, Id, 0, Req, Got, &Got, nullptr);
        ++Retried;
      }
      // Any other error, including the closed queue in TearDown, ends the thread.
      if (E != NO_ERROR) return;
      Answer(*Req);
    }
  }

  // Reads the whole request body before it answers, then sends the head and the body in two calls.
  // The paths /app/silent and /app/split turn off the normal answer for the tests of those cases.
  void Answer(const HTTP_REQUEST& R) {
    // The API gives lengths with its strings, so they are built from pointer and length and not
    // read up to a terminator.
    std::string Path(R.CookedUrl.pAbsPath, R.CookedUrl.AbsPathLength);
    if (Path == "/app/silent") {
      // Dropping the request without a response is what the silent test observes as a closed
      // connection.
      HttpCancelHttpRequest(Queue, R.RequestId, nullptr);
      return;
    }
    std::string Text = "verb=" + std::to_string(R.Verb) + "\nurl=" + std::string(R.CookedUrl.pFullUrl, R.CookedUrl.FullUrlLength);
    auto Known = [&](int Id) {
      const auto& K = R.Headers.KnownHeaders[Id];
      // A header that was not sent has a null pointer, which must not reach the string
      // constructor.
      return std::string(K.pRawValue ? K.pRawValue : "", K.RawValueLength);
    };
    Text += "\nhost=" + Known(HttpHeaderHost) + "\nua=" + Known(HttpHeaderUserAgent);
    for (USHORT I = 0; I < R.Headers.UnknownHeaderCount; ++I) {
      const auto& U = R.Headers.pUnknownHeaders[I];
      Text += "\nx:" + std::string(U.pName, U.NameLength) + "=" + std::string(U.pRawValue, U.RawValueLength);
    }
    std::string Body;
    // Smaller than the 3000-byte body of one test, so that body takes several reads.
    char Chunk[1000];
    for (;;) {
      ULONG N = 0;
      const ULONG E = HttpReceiveRequestEntityBody(Queue, R.RequestId, 0, Chunk, sizeof Chunk, &N, nullptr);
      if (E != NO_ERROR) {
        // End of data is the normal way out of the loop. Any other error, such as a client that
        // has left, gives up this request alone, and the worker goes on to the next.
        if (E != ERROR_HANDLE_EOF) return;
        break;
      }
      Body.append(Chunk, N);
    }
    Text += "\nbody=" + Body + "\n";
    HTTP_RESPONSE_V1 Resp{};
    Resp.StatusCode = 200;
    Resp.pReason = "OK";
    Resp.ReasonLength = 2;
    // The header entries below hold pointers into this string, so it has to live until the
    // response head has been sent.
    const std::string Len = std::to_string(Text.size());
    Resp.Headers.KnownHeaders[HttpHeaderContentType] = {10, "text/plain"};
    Resp.Headers.KnownHeaders[HttpHeaderContentLength] = {static_cast<USHORT>(Len.size()), Len.c_str()};
    // Five bytes of name and three of value, the middle one a carriage return that the layer must
    // refuse to send.
    HTTP_UNKNOWN_HEADER Bad{5, 3, "X-Bad", "a\rb"};
    if (Path == "/app/split") {
      Resp.Headers.UnknownHeaderCount = 1;
      Resp.Headers.pUnknownHeaders = &Bad;
    }
    // Also receives the byte count of the second send; the value is not used.
    ULONG Sent = 0;
    // The flag announces that a body follows, so the response stays open until the call below ends
    // it with flags 0.
    if (HttpSendHttpResponse(Queue, R.RequestId, HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &Resp, nullptr, &Sent, nullptr, 0,
                             nullptr, nullptr) != NO_ERROR) {
      // Counted before the cancel, so the number is up to date by the time the client sees its
      // connection fail.
      Refused++;
      HttpCancelHttpRequest(Queue, R.RequestId, nullptr);
      return;
    }
    HTTP_DATA_CHUNK C{};
    C.DataChunkType = HttpDataChunkFromMemory;
    C.FromMemory.pBuffer = Text.data();
    C.FromMemory.BufferLength = static_cast<ULONG>(Text.size());
    HttpSendResponseEntityBody(Queue, R.RequestId, 0, 1, &C, &Sent, nullptr, 0, nullptr, nullptr);
  }

  /// The error log's text; emptied after reading.
  std::string TakeErrorLog() const {
    const auto F = Dir / "error.log";
    // A log that does not exist yet reads as empty text.
    std::ifstream In(F);
    std::string Text((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
    // Truncating lets the next call return just the lines written since this one.
    std::ofstream(F, std::ios::trunc).close();
    return Text;
  }

  HANDLE Queue = 0;
  std::string Prefix;
  std::thread Worker;
  // Written by the worker and read by the test thread, hence atomic.
  std::atomic<int> Retried{0};
  std::atomic<int> Refused{0};
};

TEST_F(HttpApiServer, CurlRequestsOfEveryForm) {
  // GET: cooked URL (decoded, dot segments removed), known and unknown headers apart.
  std::string Out = Shell("curl -s -H 'X-One: 1' -A qvtest '" + Url("/app/a%20b/../c?q=%41") + "'");
  // 4 is the API's number for GET; the POST requests below report 6.
  EXPECT_NE(Out.find("verb=4\n"), std::string::npos) << Out;
  // The path loses "a%20b/.." while the query keeps its "%41" undecoded.
  EXPECT_NE(Out.find("url=http://127.0.0.1:" + std::to_string(Port) + "/app/c?q=%41\n"), std::string::npos) << Out;
  EXPECT_NE(Out.find("ua=qvtest\n"), std::string::npos);
  EXPECT_NE(Out.find("x:X-One=1\n"), std::string::npos);
  // A header with a known slot must not turn up among the unknown ones as well.
  EXPECT_EQ(Out.find("x:User-Agent"), std::string::npos);

  // HEAD: headers only.
  Out = Shell("curl -s -I '" + Url("/app/x") + "'");
  EXPECT_NE(Out.find("HTTP/1.1 200 OK"), std::string::npos) << Out;
  EXPECT_NE(Out.find("Content-Length:"), std::string::npos);
  // Answer sets no Date header, so the layer has to add it.
  EXPECT_NE(Out.find("Date:"), std::string::npos);

  // POST with Content-Length and chunked.
  Out = Shell("curl -s -d 'hello=world' '" + Url("/app/p") + "'");
  EXPECT_NE(Out.find("verb=6\n"), std::string::npos);
  EXPECT_NE(Out.find("body=hello=world\n"), std::string::npos) << Out;
  Out = Shell("curl -s -H 'Transfer-Encoding: chunked' --data-binary 'chunked body' '" + Url("/app/p") + "'");
  EXPECT_NE(Out.find("body=chunked body\n"), std::string::npos) << Out;

  // Expect: 100-continue with a larger body.
  Out = Shell("head -c 3000 /dev/zero | tr '\\0' 'z' | curl -s -H 'Expect: 100-continue' --data-binary @- '" +
              Url("/app/p") + "'");
  // The echo has to contain the 3000 bytes without a gap, although Answer read them in pieces.
  EXPECT_NE(Out.find("body=" + std::string(3000, 'z')), std::string::npos);

  // HTTP/1.0 and keep-alive reuse.
  Out = Shell("curl -s -v --http1.0 '" + Url("/app/x") + "' 2>&1");
  EXPECT_NE(Out.find("verb=4"), std::string::npos);
  Out = Shell("curl -s -v '" + Url("/app/1") + "' '" + Url("/app/2") + "' 2>&1");
  EXPECT_NE(Out.find("Re-using existing connection"), std::string::npos) << Out;

  // Not routed.
  Out = Shell("curl -s -o /dev/null -w '%{http_code}' '" + Url("/other/") + "'");
  // The registered prefix ends in /app/, so the layer answers this path by itself and Answer never
  // sees it.
  EXPECT_EQ(Out, "404");
}

TEST_F(HttpApiServer, PipelinedRequestsAnsweredInOrder) {
  // Three requests go out in one send. "xyz" runs straight into the next GET, so Content-Length
  // alone marks where the body ends. The last request asks for the connection to be closed, which
  // lets readall finish.
  const std::string Out = Python(Port, R"(
s=conn()
s.sendall(b'GET /app/1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nPOST /app/2 HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 3\r\n\r\nxyzGET /app/3 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
d=readall(s).decode()
print(d.count('HTTP/1.1 200'), d.index('/app/1') < d.index('/app/2') < d.index('/app/3'), 'body=xyz' in d)
)");
  EXPECT_EQ(Out, "3 True True\n");
}

TEST_F(HttpApiServer, MalformedAndOversizedRequests) {
  using O = httpapi::THttpOutcome;
  // Send is the text of a Python expression that is pasted into the script, so long input can be
  // written as b'a'*20000. The chunked case announces 200000 hex, which is 2097152 bytes and above
  // the limit of 1048576 set in SetUp.
  struct TCase {
    const char* Send;
    const char* Status;
    O Rule;  // the reason the error log names
  } Cases[] = {
      {"b'GARBAGE\\r\\n\\r\\n'", "400", O::BadRequestLine},
      {"b'GET /app/ HTTP/1.1\\r\\n\\r\\n'", "400", O::MissingHost},
      {"b'GET /app/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n bad fold\\r\\n\\r\\n'", "400", O::FoldedHeader},
      {"b'GET /app/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: 1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n'", "400",
       O::LengthWithChunked},
      {"b'GET /' + b'a'*20000 + b' HTTP/1.1\\r\\n\\r\\n'", "414", O::RequestLineTooLong},
      {"b'GET /app/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n' + b'X-Big: ' + b'b'*70000 + b'\\r\\n\\r\\n'", "431",
       O::HeaderTooLarge},
      {"b'POST /app/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nContent-Length: 99999999\\r\\n\\r\\n'", "413", O::BodyTooLarge},
      {"b'POST /app/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n200000\\r\\n' + b'c'*2100000",
       "413", O::ChunkedBodyTooLarge},
      {"b'POST /app/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\nzz\\r\\n'", "400",
       O::BadChunkSize},
      {"b'GET /app/ HTTP/2.0\\r\\nHost: 127.0.0.1\\r\\n\\r\\n'", "505", O::VersionNotSupported},
      {"b'GET /app/%00 HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n'", "400", O::BadUrl},
      {"b'GET /other/ HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n'", "404", O::NoUrlPrefix},
  };
  // Drops earlier lines, so the first case sees its own entry alone.
  TakeErrorLog();
  for (const auto& C : Cases) {
    // A failing send is ignored because the server may answer and close before the oversized input
    // is through; the answer is still read. The first 12 characters are enough for "HTTP/1.1 400".
    const std::string Out = Python(Port, std::string("s=conn()\ntry:\n  s.sendall(") + C.Send +
                                             ")\nexcept Exception: pass\nprint(readall(s)[:12].decode())\n");
    EXPECT_EQ(Out, std::string("HTTP/1.1 ") + C.Status + "\n") << C.Send;
    const std::string Log = TakeErrorLog();
    // The quoted reason tells apart the rules that share a status, such as the many that answer
    // 400.
    EXPECT_NE(Log.find(std::string(" ") + C.Status + " \"" + std::string(httpapi::HttpOutcomeReason(C.Rule)) + "\" "),
              std::string::npos)
        << C.Send << "\n" << Log;
    // One refusal writes exactly one line, however much input followed it.
    EXPECT_EQ(std::count(Log.begin(), Log.end(), '\n'), 1) << Log;
  }
}

TEST_F(HttpApiServer, ErrorLogLineNamesClientReasonAndEscapedRequest) {
  TakeErrorLog();
  // The script prints the status and then its own port, because the log line has to name that very
  // client.
  const std::string Out = Python(Port, R"(
s=conn()
s.sendall(b'GET /app/a\x01"b HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
d=readall(s)
print(d[:12].decode(), s.getsockname()[1])
)");
  ASSERT_EQ(Out.substr(0, 13), "HTTP/1.1 400 ") << Out;
  // The status part takes 13 characters with its space and the output ends in a line break, so the
  // port is the length less 14.
  const std::string ClientPort = Out.substr(13, Out.size() - 14);
  const std::string Log = TakeErrorLog();
  // time, client, local address, status, reason, request line with its control byte and quote escaped
  EXPECT_NE(Log.find("Z 127.0.0.1:" + ClientPort + " 127.0.0.1:" + std::to_string(Port) +
                     " 400 \"request target holds a control character\" \"GET /app/a\\x01\\x22b HTTP/1.1\"\n"),
            std::string::npos)
      << Log;
  // Without the setting nothing is written.
  THttpApiSettings S = HttpApiGetSettings();
  // Changed while the server is running, so the next request has to see the new setting.
  S.ErrorLogFile.clear();
  HttpApiSetSettings(S);
  // readall waits for the end of the connection, so the refusal is over before the log is checked.
  Python(Port, "s=conn()\ns.sendall(b'BAD\\r\\n\\r\\n')\nreadall(s)\n");
  EXPECT_EQ(TakeErrorLog(), "");
}

TEST_F(HttpApiServer, BigHeadersAreReceivedAgainWithTheReportedSize) {
  const std::string Out =
      Shell("curl -s -H 'X-Long: " + std::string(3000, 'L') + "' '" + Url("/app/big") + "'");
  EXPECT_NE(Out.find("x:X-Long=LLL"), std::string::npos);
  // The 3000-byte header does not fit into the 1024-byte start buffer, so at least one receive had
  // to be repeated.
  EXPECT_GE(Retried.load(), 1);
}

TEST_F(HttpApiServer, LineBreaksInResponseHeadersAreRefused) {
  const std::string Out = Shell("curl -s -o /dev/null -w '%{http_code}' '" + Url("/app/split") + "'");
  EXPECT_EQ(Out, "000");  // refused, the request cancelled: the client fails at once
  EXPECT_EQ(Refused.load(), 1);
}

TEST_F(HttpApiServer, UnansweredRequestsCloseTheConnection) {
  const std::string Out = Python(Port, R"(
s=conn(); t=time.time()
s.sendall(b'GET /app/silent HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')
d=readall(s)
print(len(d), time.time()-t < 2)
)");
  // The client reads the end of the stream without a single byte, not even an error status.
  EXPECT_EQ(Out, "0 True\n");
}

TEST_F(HttpApiServer, SlowAndVanishingClients) {
  // A head that never completes is answered 408 after the request time-out.
  TakeErrorLog();
  // The blank line that ends the head is never sent. The socket waits 4 seconds, longer than the
  // server's 1500 ms.
  std::string Out = Python(Port, R"(
s=conn(); s.settimeout(4)
s.sendall(b'GET /app/ HTTP/1.1\r\nHost: 127.0.0.1\r\n')
print(readall(s)[:12].decode())
)");
  EXPECT_EQ(Out, "HTTP/1.1 408\n");
  const std::string Log = TakeErrorLog();
  // The request line had arrived in full, so the log can quote it although the head was
  // incomplete.
  EXPECT_NE(Log.find(" 408 \"" + std::string(httpapi::HttpOutcomeReason(httpapi::THttpOutcome::HeadTimeout)) +
                     "\" \"GET /app/ HTTP/1.1\"\n"),
            std::string::npos)
      << Log;
  // A client that leaves in the middle of its body: the server goes on serving.
  Out = Python(Port, R"(
s=conn()
s.sendall(b'POST /app/ HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nabc')
s.close()
time.sleep(0.2)
s=conn(); s.sendall(b'GET /app/ok HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n')
print(readall(s)[:12].decode())
)");
  // The earlier client announced 100 bytes and sent 3. This answer shows that the single worker
  // thread survived it.
  EXPECT_EQ(Out, "HTTP/1.1 200\n");
}

TEST(HttpApiEvents, DisconnectWaitAndEvents) {
  // The first argument chooses manual reset, so A stays set until ResetEvent, while B resets
  // itself once a wait has seen it.
  HANDLE A = CreateEventHandle(true, false), B = CreateEventHandle(false, false);
  HANDLE Both[] = {A, B};
  EXPECT_EQ(WaitForMultipleObjects(2, Both, false, 10), WAIT_TIMEOUT);
  SetEvent(B);
  // The result is the base value plus the index of the event that was set; B is at index 1.
  EXPECT_EQ(WaitForMultipleObjects(2, Both, false, 10), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, Both, false, 10), WAIT_TIMEOUT);  // auto reset
  SetEvent(A);
  EXPECT_EQ(WaitForSingleObject(A, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(A, 0), WAIT_OBJECT_0);  // manual reset stays set
  ResetEvent(A);
  EXPECT_EQ(WaitForSingleObject(A, 0), WAIT_TIMEOUT);
  // A number that belongs to no handle must fail at once and not time out.
  EXPECT_EQ(WaitForSingleObject(0x7FFFFFFF, 0), WAIT_FAILED);
  CloseHandle(A);
  CloseHandle(B);
}

TEST(HttpApiParser, CookedUrls) {
  // The host is lower-cased and port 80 is added when Host names none. In the second case "%2e%2e"
  // is decoded before the dot segments are removed, and the surplus ".." stop at the root. A full
  // URL as target wins over the Host header, a backslash becomes a slash, and "%20" in the query
  // stays as it is.
  struct TCase {
    const char* Target;
    const char* Host;
    const char* Full;
  } Cases[] = {
      {"/a/./b/../c", "h", "http://h:80/a/c"},
      {"/%2e%2e/%2e%2e/etc", "h:81", "http://h:81/etc"},
      {"/a\\b?x=%20", "H", "http://h:80/a/b?x=%20"},
      {"http://other:90/x", "h", "http://other:90/x"},
      {"*", "h", "http://h:80/"},
      {"/dir/", "[::1]:8080", "http://[::1]:8080/dir/"},
  };
  for (const auto& C : Cases) {
    httpapi::THttpCookedUrl U;
    const std::string Host = C.Host;
    ASSERT_TRUE(httpapi::HttpCookUrl(C.Target, &Host, false, 80, "localhost", U)) << C.Target;
    EXPECT_EQ(U.Full, C.Full);
  }
  httpapi::THttpCookedUrl U;
  const std::string Host = "h";
  // "%zz" is not a hex escape, and "%00" would put a zero byte into the path; both are refused
  // instead of being passed on undecoded.
  EXPECT_FALSE(httpapi::HttpCookUrl("/a%zz", &Host, false, 80, "", U));
  EXPECT_FALSE(httpapi::HttpCookUrl("/a%00", &Host, false, 80, "", U));
}

// URL paths and file names share the dot-segment walk; they part on a trailing "." or ".."
// (a URL keeps the folder's slash) and on backslashes (a separator only in a URL).
TEST(HttpApiParser, DotSegmentsOfUrlPathsAndFileNames) {
  // Repeated slashes collapse in both forms, and ".." at the root is dropped. "..b" and ".c" stay,
  // because a segment counts as a dot segment only when it is exactly "." or "..".
  struct TCase {
    const char* In;
    const char* Url;
    const char* File;
  } Cases[] = {
      {"/a/./b/../c", "/a/c", "/a/c"},
      {"/a/b/..", "/a/", "/a"},
      {"/a/b/.", "/a/b/", "/a/b"},
      {"/a/b/", "/a/b/", "/a/b/"},
      {"/", "/", "/"},
      {"/..", "/", "/"},
      {"/../../x/", "/x/", "/x/"},
      {"//a//b", "/a/b", "/a/b"},
      {"/a/..b/.c", "/a/..b/.c", "/a/..b/.c"},
      {"/a\\..\\b", "/b", "/a\\..\\b"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.In);
    EXPECT_EQ(httpapi::HttpRemoveDotSegments(C.In), C.Url);
    EXPECT_EQ(ExpandFileName(C.In), C.File);
  }
  // An empty path, or a relative one that cancels itself out, still yields the root slash.
  EXPECT_EQ(httpapi::HttpRemoveDotSegments(""), "/");
  EXPECT_EQ(httpapi::HttpRemoveDotSegments("a/.."), "/");
}

TEST(HttpApiParser, EachRefusedHeadNamesItsRule) {
  using O = httpapi::THttpOutcome;
  const std::string H = "Host: h\r\n";
  // Apart from the rule it breaks, a head is meant to stay within the limits set below, as the
  // first broken rule is the one reported. The literal "a\x01" "b" is split because "\x01b" would
  // be read as one longer hex escape.
  struct TCase {
    std::string Head;
    O Rule;
    USHORT Status;
  } Cases[] = {
      {std::string(40, '\n'), O::BlankLinesTooLong, 400},
      {"GET /" + std::string(40, 'a') + " HTTP/1.1\r\n" + H + "\r\n", O::RequestLineTooLong, 414},
      {"GET /" + std::string(40, 'a'), O::RequestLineTooLong, 414},  // no line end yet
      {"GET / HTTP/1.1\r\n" + H + "X: " + std::string(100, 'x') + "\r\n\r\n", O::HeaderTooLarge, 431},
      {"GET\r\n\r\n", O::BadRequestLine, 400},
      {"GET  / HTTP/1.1\r\n\r\n", O::BadRequestLine, 400},
      {" / HTTP/1.1\r\n\r\n", O::BadRequestLine, 400},
      {"G(T / HTTP/1.1\r\n" + H + "\r\n", O::BadMethod, 400},
      {"GET /\x7f HTTP/1.1\r\n" + H + "\r\n", O::BadTarget, 400},
      {"GET / HTTP/1.x\r\n" + H + "\r\n", O::BadVersion, 400},
      {"GET / HTTP/11\r\n" + H + "\r\n", O::BadVersion, 400},
      {"GET / HTTP/2.0\r\n" + H + "\r\n", O::VersionNotSupported, 505},
      {"GET / HTTP/1.1\r\n" + H + "\tfolded\r\n\r\n", O::FoldedHeader, 400},
      {"GET / HTTP/1.1\r\n" + H + "NoColon\r\n\r\n", O::HeaderWithoutColon, 400},
      {"GET / HTTP/1.1\r\n" + H + "Bad Name: x\r\n\r\n", O::BadHeaderName, 400},
      {"GET / HTTP/1.1\r\n" + H + ": x\r\n\r\n", O::BadHeaderName, 400},
      {"GET / HTTP/1.1\r\n" + H + "X: a\x01" "b\r\n\r\n", O::BadHeaderValue, 400},
      {"GET / HTTP/1.1\r\n" + H + "A: 1\r\nB: 2\r\nC: 3\r\n\r\n", O::TooManyHeaders, 431},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: +5\r\n\r\n", O::BadContentLength, 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5x\r\n\r\n", O::BadContentLength, 400},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 5\r\nContent-Length: 6\r\n\r\n", O::ConflictingContentLength, 400},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n",
       O::RepeatedTransferEncoding, 400},
      {"POST / HTTP/1.1\r\n" + H + "Transfer-Encoding: gzip\r\n\r\n", O::UnknownTransferEncoding, 501},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", O::LengthWithChunked, 400},
      {"POST / HTTP/1.1\r\n" + H + "Expect: 200-ok\r\n\r\n", O::UnknownExpectation, 417},
      {"POST / HTTP/1.1\r\n" + H + "Content-Length: 1001\r\n\r\n", O::BodyTooLarge, 413},
      {"GET / HTTP/1.1\r\n\r\n", O::MissingHost, 400},
      {"GET / HTTP/1.1\r\n" + H + H + "\r\n", O::RepeatedHost, 400},
  };
  // Small limits keep the cases short. Forty letters pass the 32-byte request line, even before a
  // line end has arrived. Host with A, B and C makes 4 headers against 3, and a length of 1001 is
  // one above the body limit.
  httpapi::THttpLimits Limits;
  Limits.MaxRequestLine = 32;
  Limits.MaxHeaderBytes = 100;
  Limits.MaxHeaderCount = 3;
  Limits.MaxBodyBytes = 1000;
  for (const auto& C : Cases) {
    // A new parser per case, so nothing carries over from a refused head.
    httpapi::THttpHeadParser P(Limits);
    httpapi::THttpRequestHead Head;
    std::size_t Len = 0;
    const O Got = P.Parse(C.Head.data(), C.Head.size(), Head, Len);
    // Compares the reason texts, which makes a failure readable; the status is checked separately.
    EXPECT_EQ(httpapi::HttpOutcomeReason(Got), httpapi::HttpOutcomeReason(C.Rule)) << C.Head;
    EXPECT_EQ(httpapi::HttpOutcomeStatus(Got), C.Status) << C.Head;
  }
  // The same heads within the rules are read.
  httpapi::THttpHeadParser P(Limits);
  httpapi::THttpRequestHead Head;
  std::size_t Len = 0;
  const std::string Good = "GET / HTTP/1.0\r\nX: a\tb\r\n\r\n";  // no Host needed for 1.0
  EXPECT_EQ(P.Parse(Good.data(), Good.size(), Head, Len), O::Done);
  // A head that was accepted has no error status, which is expressed as 0.
  EXPECT_EQ(httpapi::HttpOutcomeStatus(O::Done), 0);
}

TEST(HttpApiParser, EachRefusedChunkedBodyNamesItsRule) {
  using O = httpapi::THttpOutcome;
  // "3E9" is hex for 1001, one above the limit of 1000 given to Start, so the size line is refused
  // before any data arrives. The size with 16 digits is refused for its length.
  struct TCase {
    std::string Body;
    O Rule;
  } Cases[] = {
      {"x\r\n", O::BadChunkSize},
      {"5z\r\n", O::BadChunkSize},
      {"1000000000000000\r\n", O::ChunkSizeTooLong},
      {"5;" + std::string(5000, 'e') + "\r\n", O::ChunkLineTooLong},
      {"5\rX", O::BadChunkLineEnd},
      {"5\r\nhelloX", O::BadChunkDataEnd},
      {"5\r\nhello\rX", O::BadChunkDataEnd},
      {"0\r\nT: " + std::string(5000, 't') + "\r\n\r\n", O::TrailerLineTooLong},
      {"3E9\r\n", O::ChunkedBodyTooLarge},
  };
  for (const auto& C : Cases) {
    httpapi::THttpBodyDecoder D;
    // A new decoder is started for chunked input, with no announced length and at most 1000 bytes
    // of body.
    D.Start(true, 0, 1000);
    std::string Out;
    std::size_t Used = 0;
    const O Got = D.Feed(C.Body.data(), C.Body.size(), &Out, 10000, Used);
    // The case is named by the first 30 characters, as some bodies are thousands long.
    EXPECT_EQ(httpapi::HttpOutcomeReason(Got), httpapi::HttpOutcomeReason(C.Rule)) << C.Body.substr(0, 30);
  }
}

TEST(HttpApiParser, ChunkedBodyInAnySplit) {
  // Holds a chunk extension and a trailer, which must not reach the output, and "NEXT", which
  // stands for the start of the following request.
  const std::string Wire = "5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nTrailer: x\r\n\r\nNEXT";
  // Step 1 feeds single bytes and the last step feeds the whole text at once, so a piece can end
  // at any point, even between a carriage return and its line feed.
  for (std::size_t Step = 1; Step <= Wire.size(); ++Step) {
    httpapi::THttpBodyDecoder D;
    D.Start(true, 0, 1000);
    std::string Out;
    std::size_t Pos = 0;
    httpapi::THttpOutcome St = httpapi::THttpOutcome::More;
    while (Pos < Wire.size() && St == httpapi::THttpOutcome::More) {
      std::size_t Used = 0;
      St = D.Feed(Wire.data() + Pos, std::min(Step, Wire.size() - Pos), &Out, 1000, Used);
      // Moves on by what was consumed, so bytes the decoder left over are offered again in the
      // next round.
      Pos += Used;
      // Without progress the same bytes would be fed forever; leaving here lets the check for Done
      // report it.
      if (Used == 0 && St == httpapi::THttpOutcome::More) break;
    }
    EXPECT_EQ(St, httpapi::THttpOutcome::Done) << Step;
    EXPECT_EQ(Out, "hello world");
    // The decoder must stop right after the blank line that ends the trailer and leave the next
    // request untouched.
    EXPECT_EQ(Wire.substr(Pos), "NEXT");
  }
}

}  // namespace
