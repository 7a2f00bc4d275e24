// The binding of the server API and what a worker reads of a request: headers, bodies,
// languages, the disconnect wait and the thread variables.
#include "tests/network/server/HttpServerFixture.h"

#include "Components/common/uQvStreams.h"
#include "Platform/httpapi/HttpParser.h"

#include <atomic>
#include <thread>

using namespace qv;
using namespace qvtest;

namespace {

// Loads are counted: two loads need two unloads, and the function table stays filled until the
// last one. The test compares with the count it found, since other users in the process may hold
// the API already.
TEST(HttpApiBinding, UseCountAndVersion) {
  const int Before = HttpApiUseCount();
  LoadHttpApi();
  LoadHttpApi();
  EXPECT_TRUE(HttpApiInitialized());
  // The version cannot be changed while the API is loaded, so a switch has to come before the
  // first load or after the last unload.
  EXPECT_THROW(SetHttpServerVersion(HTTPServerV2), Exception);
  UnloadHttpApi();
  EXPECT_TRUE(HttpApiInitialized());
  EXPECT_NE(HttpApi().ReceiveHttpRequest, nullptr);
  UnloadHttpApi();
  EXPECT_EQ(HttpApiUseCount(), Before);
  // The table is emptied just when the count falls to zero, which can be seen here only if nobody
  // held the API before.
  if (Before == 0) {
    EXPECT_FALSE(HttpApiInitialized());
    EXPECT_EQ(HttpApi().ReceiveHttpRequest, nullptr);
  }
}

TEST(HttpApiBinding, CheckResult) {
  EXPECT_NO_THROW(CheckResult(0, "ignored"));
  try {
    CheckResult(5, "more text");
    FAIL();
  } catch (const EQvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 5);
    // The system text brings its own full stop, so the added exclamation mark gives ".!", and the
    // caller's text follows on a new line.
    EXPECT_EQ(E.Message(), "System Error: Access is denied.!\r\nmore text");
  }
}

/// A raw handler that runs the test's probe on the worker and answers with its text.
class RequestAccess : public HttpServerTest {
protected:
  // The probe is stored before the server starts, because a worker may call it as soon as a
  // request arrives. It runs on the worker's thread, so what it shares with the test must be
  // atomic or otherwise synchronised.
  void Start(std::function<std::string(TQvHTTPServerResponseThread*)> AProbe) {
    Probe = std::move(AProbe);
    Server->SetOnResponseRaw([this](TQvCustomHTTPServer*, TQvHTTPServerResponseThread* W) {
      std::string Text;
      // An exception from the probe becomes the response text, so it shows up in the comparison of
      // the curl output.
      try {
        Text = Probe(W);
      } catch (const std::exception& E) {
        Text = std::string("raised: ") + E.what();
      }
      HTTP_RESPONSE_V1 R{};
      R.StatusCode = 200;
      R.pReason = "OK";
      R.ReasonLength = 2;
      // The header entry takes a bare pointer and a length, so Len has to be a named string that
      // lives until the head is sent.
      const std::string Len = std::to_string(Text.size());
      R.Headers.KnownHeaders[HttpHeaderContentLength] = {static_cast<USHORT>(Len.size()), Len.c_str()};
      Cardinal Sent = 0;
      // The flag says that a body follows in a separate call. The body call passes 0 and so ends
      // the response.
      W->SendHttpResponse(HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &R, Sent);
      HTTP_DATA_CHUNK C{};
      C.DataChunkType = HttpDataChunkFromMemory;
      C.FromMemory.pBuffer = Text.data();
      C.FromMemory.BufferLength = static_cast<ULONG>(Text.size());
      W->SendHttpResponseEntityBody(0, 1, &C, Sent);
    });
    Server->SetActive(true);
  }
  std::function<std::string(TQvHTTPServerResponseThread*)> Probe;
};

TEST_F(RequestAccess, KnownAndUnknownHeaders) {
  Start([](TQvHTTPServerResponseThread* W) {
    std::string Name;
    // The index equals the header count, one past the last entry. Value and name both come back
    // empty, so nothing follows "past=".
    const std::string Past = W->GetUnknownHeaderValue(W->Request()->Headers.UnknownHeaderCount, Name) + Name;
    // Known headers are found by their id only: the lookup by the name "Content-Type" gives
    // nothing. The lookup by name ignores case and strips the quotes. X-Quoted is at index 0
    // because the headers curl adds by itself are known ones.
    return "ct=" + W->GetHeaderValue(HttpHeaderContentType) + "|byname=" + W->GetHeaderValue("Content-Type") +
           "|x=" + W->GetHeaderValue("x-quoted") + "|first=" + W->GetUnknownHeaderValue(0, Name) + ":" + Name +
           "|past=" + Past;
  });
  const std::string Out = Curl("-H 'Content-Type: text/x-test' -H 'X-Quoted: \"q v\"'", "/h");
  EXPECT_EQ(Out, "ct=text/x-test|byname=|x=q v|first=q v:X-Quoted|past=");
}

TEST_F(RequestAccess, Bodies) {
  Start([](TQvHTTPServerResponseThread* W) {
    IRef<IQvBodyContent> B1, B2;
    const bool Has = W->GetBody(B1);
    // Without a body GetBody returns false and must leave the reference empty; "+obj" would reveal
    // an object created all the same.
    if (!Has) return std::string("none") + (B1 ? "+obj" : "");
    W->GetBody(B2);
    // If the body were not a string stream, the output would show cp=1, which none of the cases
    // expects.
    auto* S = dynamic_cast<TQvStringStream*>(B1->AsStream(true));
    return std::to_string(B1->GetSize()) + "|cp=" + std::to_string(S ? S->GetCodePage() : 1) +
           "|same=" + (B1.get() == B2.get() ? "yes" : "no") + "|type=" + B1->GetContentType() + "|head=" +
           B1->AsString().substr(0, 5);
  });
  EXPECT_EQ(Curl("", "/b"), "none");
  // The seven bytes of {"a":1} are read as UTF-8 (65001) because of the JSON type. The second
  // GetBody returns the same object and does not read the connection again.
  EXPECT_EQ(Curl("-H 'Content-Type: application/json' -d '{\"a\":1}'", "/b"),
            "7|cp=65001|same=yes|type=application/json|head={\"a\":");
  EXPECT_EQ(Curl("-H 'Content-Type: text/plain' -d 'hello'", "/b"), "5|cp=28591|same=yes|type=text/plain|head=hello");
  // No charset and no text type: code page 0, the system ANSI code page of the stream.
  EXPECT_EQ(Curl("-H 'Content-Type: application/octet-stream' -d 'hello'", "/b"),
            "5|cp=65001|same=yes|type=application/octet-stream|head=hello");
  // An unknown charset raises no error: the code page is the one text/plain gets without a
  // charset, 28591.
  EXPECT_EQ(Curl("-H 'Content-Type: text/plain; charset=no-such-set' -d 'hello'", "/b"),
            "5|cp=28591|same=yes|type=text/plain; charset=no-such-set|head=hello");
  // A chunked body past the growth step ends with exactly the received size.
  const std::string Out = Shell("head -c 70000 /dev/zero | tr '\\0' 'c' | curl -s -H 'Transfer-Encoding: chunked' "
                                "-H 'Content-Type: text/plain' --data-binary @- '" + Url("/b") + "'");
  EXPECT_EQ(Out, "70000|cp=28591|same=yes|type=text/plain|head=ccccc");
}

// Languages are ordered by weight, and one without a q value counts as 1, so de-DE comes before en
// at 0.8. A bare "en" becomes en-US, the unknown xx-YY is dropped, and a request without the
// header gets en-US.
TEST_F(RequestAccess, AcceptedLanguages) {
  Start([](TQvHTTPServerResponseThread* W) {
    std::string R;
    for (PQvLanguageIdent L : W->GetAcceptedLanguages()) R += std::string(L->Language) + "-" + L->Sublanguage + ";";
    return R;
  });
  EXPECT_EQ(Curl("-H 'Accept-Language: en;q=0.8, de-DE'", "/l"), "de-DE;en-US;");
  EXPECT_EQ(Curl("", "/l"), "en-US;");
  EXPECT_EQ(Curl("-H 'Accept-Language: xx-YY, fr-CH;q=0.5'", "/l"), "fr-CH;");
}

// With n caller handles the result is 0 to n-1 for one of them, n for the server's terminate event
// and n+1 for a lost client. Here n is 1, so the disconnect gives 2, and 258 is the timeout.
TEST_F(RequestAccess, WaitForEvents) {
  const HANDLE Event = CreateEventHandle(true, false);
  // 12345 is no possible result of the wait, so it marks that the worker has not stored one yet.
  std::atomic<Cardinal> Disconnected{12345};
  Start([&](TQvHTTPServerResponseThread* W) {
    const std::string Path(W->Request()->CookedUrl.pAbsPath, W->Request()->CookedUrl.AbsPathLength);
    if (Path == "/signal") {
      std::thread([Event] {
        // The delay gives the worker time to enter the wait, so the event wakes a blocked call.
        Sleep(50);
        SetEvent(Event);
      }).detach();
      return std::to_string(W->WaitForEvents(5000, {Event}));
    }
    if (Path == "/timeout") return std::to_string(W->WaitForEvents(50, {Event}));
    Disconnected = W->WaitForEvents(5000, {Event});
    return std::string("late");
  });
  EXPECT_EQ(Curl("", "/signal"), "0");
  // An event still set from /signal would end the next wait with 0 instead of the timeout.
  ResetEvent(Event);
  EXPECT_EQ(Curl("", "/timeout"), "258");
  Python(Port, "s=conn(); s.sendall(b'GET /gone HTTP/1.1\\r\\nHost: 127.0.0.1\\r\\n\\r\\n'); time.sleep(0.2); s.close()\n");
  // The worker notices the closed socket in its own time, so the test polls for up to 2 seconds,
  // well below the 5 second wait.
  for (int I = 0; I < 100 && Disconnected == 12345; ++I) Sleep(20);
  EXPECT_EQ(Disconnected.load(), 2u);
  CloseHandle(Event);
}

TEST_F(RequestAccess, DeactivationEndsAWait) {
  std::atomic<Cardinal> Result{12345};
  Start([&](TQvHTTPServerResponseThread* W) {
    Result = W->WaitForEvents(10000, {});
    return std::string("x");
  });
  std::thread Client([this] { Curl("-m 5", "/wait"); });
  // The loop waits until a worker exists, and the pause after it lets that worker reach the wait.
  // Stopping earlier could end the server before there is a wait to interrupt.
  for (int I = 0; I < 100 && Server->WorkerCount() == 0; ++I) Sleep(20);
  Sleep(100);
  Server->SetActive(false);
  Client.join();
  EXPECT_EQ(Result.load(), 0u);  // n = 0 caller handles: the terminate event
}

TEST_F(HttpServerTest, ATrickledBodyIsCutOffAt408AndTheWorkerIsFreed) {
  // Each byte comes well within the per-read wait, but the body as a whole is too slow.
  THttpApiSettings S = HttpApiGetSettings();
  const THttpApiSettings Saved = S;
  S.RequestTimeoutMs = 1000;
  S.ErrorLogFile = (Dir / "error.log").string();
  HttpApiSetSettings(S);
  std::atomic<int> Ended{0};
  Server->SetOnResponse([&](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
    // The destructor counts the end of the handler however it is left, by return or by exception,
    // which shows that the worker did not stay stuck in GetBody.
    struct TEnd {
      std::atomic<int>& E;
      ~TEnd() { ++E; }
    } End{Ended};
    IRef<IQvBodyContent> B;
    R->GetBody(B);
    A->SetResponseText(std::to_string(B->GetSize()));
  });
  Server->SetActive(true);
  // At one byte each 0.3 seconds the 100 bytes would take 30 seconds, against a limit of 1. The
  // socket does not block, so the script can go on sending while it looks for an early answer.
  // Characters 9 to 11 of the answer are the status, and it has to come within 4 seconds.
  const std::string Out = Python(Port, R"PY(
s=conn()
s.sendall(b'POST /b HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n')
t0=time.time(); d=b''
s.setblocking(False)
while time.time()-t0 < 8 and not d:
  try:
    s.send(b'x')
  except OSError:
    pass
  time.sleep(0.3)
  try:
    d=s.recv(4096)
  except BlockingIOError:
    pass
  except OSError:
    break
print(d[9:12].decode(), time.time()-t0 < 4)
)PY");
  HttpApiSetSettings(Saved);
  EXPECT_EQ(Out, "408 True\n");
  EXPECT_EQ(Ended, 1);
  // The error log tells this 408 from the one of a head that came too slowly.
  std::ifstream In(Dir / "error.log");
  const std::string Log((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  EXPECT_NE(Log.find(" 408 \"" + std::string(httpapi::HttpOutcomeReason(httpapi::THttpOutcome::BodyTimeout)) +
                     "\" \"POST /b HTTP/1.1\"\n"),
            std::string::npos)
      << Log;
  // A body that keeps a fair pace still arrives whole.
  HttpApiSetSettings(S);
  // 300000 bytes at 200k a second take about 1.5 seconds, longer than the 1000 ms limit, so the
  // limit cannot be a plain cap on the total time.
  EXPECT_EQ(Shell("head -c 300000 /dev/zero | curl -s --limit-rate 200k --data-binary @- '" + Url("/b") + "'"), "300000");
  HttpApiSetSettings(Saved);
}

TEST_F(HttpServerTest, ThreadVariablesLiveForOneRequest) {
  std::atomic<bool> Seen{false};
  Server->SetOnResponse([&](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
    // The comparison runs on the worker, where the thread variables must be the very pointers
    // passed to the handler.
    Seen = HTTPRequest() == R && HTTPResponse() == A && R->RoleName == "Anonymous" && R->RemoteIp == "127.0.0.1" &&
           R->AuthTokenName == "X-Auth-Token-" + std::to_string(Port);
    A->SetResponseText("ok");
  });
  Server->SetActive(true);
  EXPECT_EQ(Curl("", "/t"), "ok");
  EXPECT_TRUE(Seen);
  // These calls run on the test's own thread, which serves no request and so sees null.
  EXPECT_EQ(HTTPRequest(), nullptr);
  EXPECT_EQ(HTTPResponse(), nullptr);
}

}  // namespace
