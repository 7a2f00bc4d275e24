// The server core and the response pipeline with curl: body kinds, HEAD, ranges,
// deflate, security headers, keep-alive, error pages, the pool limit, stopping.
#include "tests/network/server/HttpServerFixture.h"

#include "Components/common/uQvStreams.h"
#include "Components/network/server/uQvHTTPServer_Impl.h"

#include <zlib.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

// One handler picks the kind of answer by path, so a test just activates the server and asks for
// the path it needs.
class Pipeline : public HttpServerTest {
protected:
  void SetUp() override {
    HttpServerTest::SetUp();
    File = Dir / "data.bin";
    // The file has 100 bytes, the alphabet and then 74 times x, so a range can be told by its
    // letters: offset 10 is k.
    std::ofstream(File, std::ios::binary) << std::string(100, 'x').replace(0, 26, "abcdefghijklmnopqrstuvwxyz");
    Server->SetOnResponse([this](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) { Handle(R, A); });
  }

  void Handle(PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
    const std::string& P = R->UrlData.FilePath;
    if (P == "/text") {
      A->SetResponseText("plain text");
    } else if (P == "/big") {
      A->SetResponseText(std::string(100000, 'b'));
    } else if (P == "/buffer") {
      // The response gets a bare pointer and sends after the handler has returned, so the buffer
      // is static; an automatic array would be gone by then.
      static char Buf[] = "from a buffer";
      A->SetResponseBuffer(Buf);
      A->SetResponseBufSize(static_cast<Cardinal>(std::strlen(Buf)));
    } else if (P == "/stream") {
      A->SetResponseStream(TQvStringStream::CreateFromText("from a stream", 65001));
      // The handler keeps no reference to the stream, so the response is told to release it.
      A->SetReleaseContent(true);
    } else if (P == "/file") {
      A->SetContentType("application/octet-stream");
      A->SetResponseFileName(File.string());
      // Ranges are honoured only where the handler allows them: /file does, while /text ignores
      // the Range header.
      A->SetPartialContent(true);
    } else if (P == "/deflate") {
      A->SetResponseText(std::string(2000, 'd'));
      // This is a request, not a command: the body is compressed just for a client that accepts
      // deflate.
      A->SetContentEncoding("deflate");
    } else if (P == "/e404") {
      throw EQvHTTPNotFound("nothing here", 404);
    } else if (P == "/crash") {
      // The body is set before the exception on purpose, to show that the error page replaces it.
      A->SetResponseStream(TQvStringStream::CreateFromText("half a body", 65001));
      A->SetReleaseContent(true);
      throw EConvertError("secret <b>detail</b>");
    } else if (P == "/negative") {
      // A negative status goes out as 500 with the description given here, and the connection is
      // closed.
      A->SetStatusCode(-1);
      A->SetStatusDescription("Gone Away");
    } else if (P == "/silent") {
      // An empty content type means that no answer is sent at all.
      A->SetContentType("");
    } else if (P == "/cookies") {
      A->AddCookie("a", "1");
      // A second cookie of the same name replaces the first, so a=1 must not appear in the
      // headers.
      A->AddCookie("a", "2");
      A->AddCookie("b", "3");
      A->SetResponseText("c");
    } else if (P == "/slow") {
      Sleep(1500);
      A->SetResponseText("slow");
    } else {
      A->SetResponseText("other");
    }
  }
  std::filesystem::path File;
};

TEST_F(Pipeline, BodyKindsAndHead) {
  Server->SetActive(true);
  struct TCase {
    const char* Path;
    const char* Body;
  } Cases[] = {{"/text", "plain text"}, {"/buffer", "from a buffer"}, {"/stream", "from a stream"}};
  for (const auto& C : Cases) EXPECT_EQ(Curl("", C.Path), C.Body) << C.Path;
  EXPECT_EQ(Curl("", "/file").size(), 100u);
  EXPECT_EQ(Curl("", "/big"), std::string(100000, 'b'));  // two chunks of 65535 and 34465
  // HEAD has to report the length of the body it leaves out: "plain text" has 10 characters.
  const std::string Head = Curl("-I", "/text");
  EXPECT_NE(Head.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << Head;
  EXPECT_NE(Head.find("Content-Length: 10\r\n"), std::string::npos);
  EXPECT_NE(Head.find("Content-Type: text/html\r\n"), std::string::npos);
  EXPECT_EQ(Curl("-I", "/file").find("Accept-Ranges: bytes\r\n") != std::string::npos, true);
}

// Both ends of a range are inclusive, so 10-19 is ten bytes, k to t, and 5-5 is one. An open end
// and an end past the file both stop at byte 99, and -3 means the last three bytes. A start at 100
// is outside the file and gives 416 with the size alone.
TEST_F(Pipeline, Ranges) {
  Server->SetActive(true);
  struct TCase {
    const char* Range;
    const char* Status;
    const char* ContentRange;
    const char* Body;
  } Cases[] = {
      {"10-19", "206", "bytes 10-19/100", "klmnopqrst"},
      {"5-5", "206", "bytes 5-5/100", "f"},
      {"90-", "206", "bytes 90-99/100", "xxxxxxxxxx"},
      {"-3", "206", "bytes 97-99/100", "xxx"},
      {"95-500", "206", "bytes 95-99/100", "xxxxx"},
      {"100-", "416", "bytes */100", ""},
  };
  for (const auto& C : Cases) {
    const std::string Out = Shell("curl -s -i -H 'Range: bytes=" + std::string(C.Range) + "' '" + Url("/file") + "'");
    // The status follows the nine characters of "HTTP/1.1 ".
    EXPECT_EQ(Out.substr(9, 3), C.Status) << C.Range;
    EXPECT_NE(Out.find(std::string("Content-Range: ") + C.ContentRange + "\r\n"), std::string::npos) << Out;
    EXPECT_EQ(Out.substr(Out.find("\r\n\r\n") + 4), C.Body) << C.Range;
  }
  // A range is ignored on other verbs and bodies.
  EXPECT_EQ(Curl("-H 'Range: bytes=1-2' -d x", "/file").size(), 100u);
  EXPECT_EQ(Curl("-H 'Range: bytes=1-2'", "/text"), "plain text");
}

// Calls the parser directly, without a server. Unreadable numbers do not reject a range: a bad
// start counts as 0 and a bad end as the last byte. ToEnd is also true when an explicit end
// reaches the last byte, as with 0-99 of 100. The large end is 2^63, one more than a signed 64-bit
// number holds, and counts as unreadable.
TEST(HttpRangeParse, OneRangeAgainstTheBodySize) {
  struct TCase {
    const char* Range;
    UInt64 Total;
    bool Satisfiable;
    UInt64 Start, Length;
    bool ToEnd;
    const char* ContentRange;
  } Cases[] = {
      {"bytes=10-19", 100, true, 10, 10, false, "bytes 10-19/100"},
      {"bytes=0-99", 100, true, 0, 100, true, "bytes 0-99/100"},
      {"bytes=90-", 100, true, 90, 10, true, "bytes 90-99/100"},
      {"bytes=95-500", 100, true, 95, 5, true, "bytes 95-99/100"},    // end clamped
      {"bytes=-3", 100, true, 97, 3, true, "bytes 97-99/100"},        // suffix
      {"bytes=-500", 100, true, 0, 100, true, "bytes 0-99/100"},      // suffix past the start
      {"bytes=20-10", 100, true, 20, 80, true, "bytes 20-99/100"},    // end before start: to the end
      {"bytes= 5 - 9 ", 100, true, 5, 5, false, "bytes 5-9/100"},     // blanks around the numbers
      {"bytes=x-9", 100, true, 0, 10, false, "bytes 0-9/100"},        // unreadable start
      {"bytes=5-y", 100, true, 5, 95, true, "bytes 5-99/100"},        // unreadable end
      {"5-9", 100, true, 5, 5, false, "bytes 5-9/100"},               // no unit
      {"bytes=100-", 100, false, 0, 0, true, "bytes */100"},
      {"bytes=-0", 100, false, 0, 0, true, "bytes */100"},
      {"bytes=0-", 0, false, 0, 0, true, "bytes */0"},
      {"bytes=0-9223372036854775808", 100, true, 0, 100, true, "bytes 0-99/100"},  // end too large to read
  };
  for (const auto& C : Cases) {
    const detail::TQvByteRange R = detail::ParseByteRange(C.Range, C.Total);
    EXPECT_EQ(R.Satisfiable, C.Satisfiable) << C.Range;
    EXPECT_EQ(R.ContentRange, C.ContentRange) << C.Range;
    if (!C.Satisfiable) continue;
    EXPECT_EQ(R.Start, C.Start) << C.Range;
    EXPECT_EQ(R.Length, C.Length) << C.Range;
    EXPECT_EQ(R.ToEnd, C.ToEnd) << C.Range;
  }
}

TEST_F(Pipeline, Deflate) {
  Server->SetActive(true);
  // Decoded by curl to the same bytes; the header only on an encoded body.
  EXPECT_EQ(Curl("--compressed", "/deflate"), std::string(2000, 'd'));
  // Without --compressed curl leaves the body encoded, so the test can look at the header and the
  // raw bytes.
  const std::string Enc = Curl("-i -H 'Accept-Encoding: gzip, deflate'", "/deflate");
  EXPECT_NE(Enc.find("Content-Encoding: deflate\r\n"), std::string::npos);
  EXPECT_NE(Enc.find("Vary: Accept-Encoding\r\n"), std::string::npos);
  const std::string Body = Enc.substr(Enc.find("\r\n\r\n") + 4);
  EXPECT_LT(Body.size(), 100u);
  // Len goes in as the room in the buffer and comes back as the decoded size, so just the first
  // Len bytes are compared.
  uLongf Len = 4000;
  std::string Out(Len, '\0');
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef*>(Out.data()), &Len, reinterpret_cast<const Bytef*>(Body.data()), Body.size()),
            Z_OK);  // zlib-wrapped
  EXPECT_EQ(Out.substr(0, Len), std::string(2000, 'd'));
  // A client that accepts gzip but not deflate gets the plain body without the encoding header.
  const std::string Plain = Curl("-i -H 'Accept-Encoding: gzip'", "/deflate");
  EXPECT_EQ(Plain.find("Content-Encoding"), std::string::npos);
  EXPECT_EQ(Plain.substr(Plain.find("\r\n\r\n") + 4), std::string(2000, 'd'));
}

TEST_F(Pipeline, ErrorPagesAndOddAnswers) {
  Server->SetActive(true);
  std::string Out = Curl("-i", "/e404");
  EXPECT_EQ(Out.substr(0, 22), "HTTP/1.1 404 Not Found");
  EXPECT_NE(Out.find("<H1>ERROR 404: </H1>"), std::string::npos);
  // The client sees a generic 500 page in place of the half-set body; details are logged.
  Out = Curl("-i", "/crash");
  EXPECT_EQ(Out.substr(0, 34), "HTTP/1.1 500 Internal Server Error");
  EXPECT_NE(Out.find("<H1>Internal Server Error</H1>"), std::string::npos);
  // The exception text must not reach the client, neither as text nor as the markup it contains.
  EXPECT_EQ(Out.find("secret"), std::string::npos);
  EXPECT_EQ(Out.find("half a body"), std::string::npos);
  Out = Curl("-i", "/negative");
  EXPECT_EQ(Out.substr(0, 22), "HTTP/1.1 500 Gone Away");
  EXPECT_NE(Out.find("Connection: close"), std::string::npos);
  // curl prints 000 when the connection closes without a status line.
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}'", "/silent"), "000");  // no answer: closed at once
  Out = Curl("-i", "/cookies");
  EXPECT_NE(Out.find("Set-Cookie: a=2\r\n"), std::string::npos);
  EXPECT_NE(Out.find("Set-Cookie: b=3\r\n"), std::string::npos);
  EXPECT_EQ(Out.find("a=1"), std::string::npos);
}

TEST_F(Pipeline, SecurityHeadersAndKeepAlive) {
  Server->CSPDirectives()->Add("default-src 'self'");
  Server->CSPDirectives()->Add("img-src *");
  Server->SetActive(true);
  // Each directive becomes a header of its own, in list order, and they are not joined into one.
  std::string Out = Curl("-i", "/text");
  EXPECT_NE(Out.find("Content-Security-Policy: default-src 'self'\r\nContent-Security-Policy: img-src *\r\n"),
            std::string::npos);
  EXPECT_EQ(Out.find("Strict-Transport-Security"), std::string::npos);  // no https binding on 443
  // Both URLs go to one curl process, since a connection can be reused only within it. The note
  // about reuse is part of the -v output on stderr, hence 2>&1.
  Out = Shell("curl -s -v '" + Url("/text") + "' '" + Url("/buffer") + "' 2>&1");
  EXPECT_NE(Out.find("Re-using existing connection"), std::string::npos);
  // An HTTP/1.0 client that does not ask for keep-alive gets its connection closed.
  Out = Curl("-i --http1.0", "/text");
  EXPECT_NE(Out.find("Connection: close"), std::string::npos);
}

TEST_F(Pipeline, PoolLimitAnswers503) {
  Server->SetMaxWorkerThreadCnt(2);
  Server->SetActive(true);
  // Two slow requests take both workers for 1.5 seconds each. The third request has to arrive in
  // that time, so the loop waits for both workers to exist and the pause lets them enter the
  // handler.
  std::thread A([this] { Curl("", "/slow"); }), B([this] { Curl("", "/slow"); });
  for (int I = 0; I < 100 && Server->WorkerCount() < 2; ++I) Sleep(10);
  Sleep(200);
  const std::string Out = Curl("-i", "/text");
  // Both clients are joined before the checks, so no slow request is still running when the
  // fixture ends.
  A.join();
  B.join();
  EXPECT_EQ(Out.substr(0, Out.find("\r\n")), "HTTP/1.1 503 Server resources exhausted... Try again later.");
  EXPECT_NE(Out.find("Content-Length: 0"), std::string::npos);
}

// A worker that has answered but not yet returned to the pool is waited for: a burst on
// keep-alive connections against a one-worker pool gets no 503.
TEST_F(Pipeline, BurstWaitsForAnsweringWorker) {
  Server->SetMaxWorkerThreadCnt(1);
  Server->SetActive(true);
  std::string Urls;
  // Each -o covers just one URL, so it is repeated 25 times; otherwise the bodies would mix with
  // the status codes.
  for (int I = 0; I < 25; ++I) Urls += " -o /dev/null '" + Url("/text") + "'";
  // Each client thread writes to its own string, so no lock is needed before the joins. Four
  // clients with 25 requests each make 100 requests for one worker.
  std::string Codes[4];
  std::vector<std::thread> Clients;
  for (std::string& C : Codes)
    Clients.emplace_back([&C, &Urls] { C = Shell("curl -s -w '%{http_code} '" + Urls); });
  for (std::thread& T : Clients) T.join();
  std::string Expected;
  for (int I = 0; I < 25; ++I) Expected += "200 ";
  for (const std::string& C : Codes) EXPECT_EQ(C, Expected);
}

TEST_F(Pipeline, StopAcceptingAndActivation) {
  // Activation without bindings must throw and leave the server inactive, so that it can be
  // activated below once a binding is there.
  EXPECT_THROW(
      {
        Server->Bindings()->Clear();
        Server->SetActive(true);
      },
      Exception);
  EXPECT_FALSE(Server->Active());
  Server->Bindings()->Add("HTTP://127.0.0.1:" + std::to_string(Port) + "/MiXed/");
  Server->SetActive(true);
  EXPECT_EQ(Curl("", "/mixed/x"), "other");  // registered lower case
  // Lower case is used for the registration only; the list keeps the text as the caller wrote it.
  EXPECT_EQ(Server->Bindings()->Get(0), "HTTP://127.0.0.1:" + std::to_string(Port) + "/MiXed/");
  // After this call new connections fail, hence 000. Switching the server off and on again brings
  // the same binding back.
  Server->StopAcceptingRequests();
  EXPECT_EQ(Curl("-o /dev/null -w '%{http_code}'", "/mixed/x"), "000");
  Server->SetActive(false);
  Server->SetActive(true);
  EXPECT_EQ(Curl("", "/mixed/x"), "other");
}

TEST_F(Pipeline, HandlersExcludeEachOther) {
  // The fixture has already set OnResponse, and setting the raw handler clears it. The second half
  // shows the same the other way round.
  Server->SetOnResponseRaw([](TQvCustomHTTPServer*, TQvHTTPServerResponseThread*) {});
  EXPECT_FALSE(static_cast<bool>(Server->OnResponse()));
  Server->SetOnResponse([](TQvCustomHTTPServer*, PQvHTTPServerRequest, TQvHTTPServerResponse* A) { A->SetResponseText("r"); });
  EXPECT_FALSE(static_cast<bool>(Server->OnResponseRaw()));
}

TEST_F(Pipeline, VersionTwo) {
  // The version can change only while the API is not loaded, so the server is made inactive before
  // each switch.
  Server->SetActive(false);
  SetHttpServerVersion(HTTPServerV2);
  Server->SetActive(true);
  EXPECT_EQ(Curl("", "/text"), "plain text");
  EXPECT_EQ(Curl("", "/buffer"), "from a buffer");
  Server->SetActive(false);
  // The version outlives this server object, so it is set back for the tests that follow.
  SetHttpServerVersion(HTTPServerV1);
}

}  // namespace
