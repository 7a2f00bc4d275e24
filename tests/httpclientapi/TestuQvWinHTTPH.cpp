/*
 * Drives the WinHttp wrapper functions and the exceptions they raise, first with calls that need
 * no server and then against the local HTTP peer. In the fixture tests a request goes through a
 * fixed order: Open, then options or extra headers, send, receive, and after that status, headers
 * and body. Open replaces the request that the helpers Status and Body read from, so they speak of
 * the latest one. A send whose last argument is true raises on failure; with false it returns the
 * error code.
 */
#include "Components/network/client/uQvWinHTTPH.h"

#include "tests/httpclientapi/HTTPPeerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace qv;
using namespace std::chrono;

namespace {

// A code without a text of its own gives "Error " and the number, and 0 is treated the same way.
// Code 12031 has no text here, which the message test below depends on.
TEST(WinHttpErrorMsg, TableAndFallback) {
  EXPECT_EQ(WinHttpErrorMsg(12003), "Error 12003");
  EXPECT_EQ(WinHttpErrorMsg(12031), "Error 12031");
  EXPECT_EQ(WinHttpErrorMsg(12154), "Obsolete; no longer used.");
  EXPECT_EQ(WinHttpErrorMsg(12002), "The request has timed out.");
  EXPECT_EQ(WinHttpErrorMsg(259), "No more items have been found.");
  EXPECT_EQ(WinHttpErrorMsg(0), "Error 0");
}

// Code 0 returns quietly, so callers can pass on a result without testing it first. Timeout,
// cancel and the three connection codes each get an exception class that callers can catch
// separately.
TEST(WinHttpCheckError, ClassesByCode) {
  EXPECT_NO_THROW(WinHttpCheckError("X", 0, {}));
  EXPECT_THROW(WinHttpCheckError("X", 12002, {}), EQvWinHTTPTimeOut);
  EXPECT_THROW(WinHttpCheckError("X", 12017, {}), EAbort);
  for (Cardinal C : {12029u, 12030u, 12031u}) EXPECT_THROW(WinHttpCheckError("X", C, {}), EQvWinHTTPConnect) << C;
  // The message has up to three parts joined by CRLF: the call with its code, the text for the
  // code, and the server's text. ADD_FAILURE is needed because a call that returned normally would
  // skip the catch block and the test would pass.
  try {
    WinHttpCheckError("WinHttpSendRequest", 12007, "server said no");
    ADD_FAILURE() << "no raise";
  } catch (const EQvWinHTTPHException& E) {
    EXPECT_EQ(E.Message(),
              "The call to \"WinHttpSendRequest\" failed with errorcode \"12007\"!\r\nThe server name cannot be "
              "resolved.\r\nserver said no");
    EXPECT_EQ(E.ApiFuncName(), "WinHttpSendRequest");
    EXPECT_EQ(E.ServerError(), "server said no");
    EXPECT_EQ(E.ErrorCode(), 12007);
  }
  // The fallback "Error 12031" that WinHttpErrorMsg would give is not repeated in the message.
  try {
    WinHttpCheckError("WinHttpConnect", 12031, {});  // no text: only the first line
    ADD_FAILURE() << "no raise";
  } catch (const EQvWinHTTPConnect& E) {
    EXPECT_EQ(E.Message(), "The call to \"WinHttpConnect\" failed with errorcode \"12031\"!");
  }
}

TEST(WinHttpOpen, ChecksAccessTypeAndProxy) {
  // A proxy name is refused with direct access, and its absence is refused with atProxy.
  EXPECT_THROW((void)WinHttpOpen("qv", atDirect, "proxy:8080", "", false), EQvWinHTTPInvalidArgument);
  EXPECT_THROW((void)WinHttpOpen("qv", atProxy, "", "", false), EQvWinHTTPInvalidArgument);
  HINTERNET S = WinHttpOpen("qv-agent", atDefaultNoAutoProxy, "", "", false);
  ASSERT_NE(S, nullptr);
  char Buf[64];
  // L carries the buffer size in and the text length out: 64 goes in and 8 comes back for
  // "qv-agent". The string is built from that length, not from a terminator.
  Cardinal L = sizeof Buf;
  WinHttpQueryOption(S, WINHTTP_OPTION_USER_AGENT, Buf, L);
  EXPECT_EQ(std::string(Buf, L), "qv-agent");
  WinHttpCloseHandle(S, true);
  EXPECT_THROW(WinHttpCloseHandle(S, true), EQvWinHTTPHException);  // closed twice
}

// The peer is shared by the whole suite, but session and connection are made anew for each test,
// so options set on them do not leak into the next one.
class WinHttpTest : public qvtest::THTTPPeerTest {
protected:
  void SetUp() override {
    // A fatal failure here skips the test body, though TearDown still runs, with the handles at
    // null.
    ASSERT_GT(Server->Port(), 0);
    Session = WinHttpOpen("qv-test", atDirect, "", "", false);
    Connect = WinHttpConnect(Session, "127.0.0.1", static_cast<Word>(Server->Port()));
  }
  void TearDown() override {
    // Handles go in the reverse order of their creation. A test that has closed the request by
    // other means must set Request to null, or it is closed twice here.
    if (Request) WinHttpCloseHandle(Request, false);
    WinHttpCloseHandle(Connect, false);
    WinHttpCloseHandle(Session, false);
  }
  HINTERNET Open(std::string_view Verb, std::string_view Path, std::string_view Accept = "") {
    // The previous request ends here, so a handle kept from an earlier Open is dead after the next
    // one. The fixture owns the handle that is returned.
    if (Request) WinHttpCloseHandle(Request, false);
    Request = WinHttpOpenRequest(Connect, Verb, Path, {}, "", "", Accept);
    return Request;
  }
  std::string Body() {
    std::string R;
    // With 7 bytes at a time, the 11 bytes of "hello world" need at least two reads, which tests
    // that the pieces join up. Only the N bytes delivered are appended.
    char Buf[7];  // small pieces
    while (WinHttpQueryDataAvailable(Request) > 0) {
      const Cardinal N = WinHttpReadData(Request, Buf, sizeof Buf, false);
      R.append(Buf, N);
    }
    return R;
  }
  Cardinal Status() {
    DWORD V = 0;
    Cardinal L = sizeof V;
    // The number flag makes the status arrive as a DWORD instead of text, so L is the size of V in
    // bytes. If the query fails, the test is marked failed and 0 is returned.
    EXPECT_TRUE(WinHttpQueryHeaders(Request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, &V, L));
    return V;
  }
  HINTERNET Session = nullptr, Connect = nullptr, Request = nullptr;
};

TEST_F(WinHttpTest, HeadersByLevelAndByNameWithInstances) {
  Open("GET", "/hello", "text/plain;application/json");
  WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true);
  ASSERT_TRUE(WinHttpReceiveResponse(Request, true));
  EXPECT_EQ(Status(), 200u);
  EXPECT_EQ(WinHttpQueryHeaders(Request, WINHTTP_QUERY_STATUS_TEXT, ""), "OK");
  EXPECT_EQ(WinHttpQueryHeaders(Request, WINHTTP_QUERY_VERSION, ""), "HTTP/1.1");
  EXPECT_EQ(WinHttpQueryHeaders(Request, WINHTTP_QUERY_CONTENT_LENGTH, ""), "11");
  // Repeated headers come back as one text with CRLF between the values, and the name is matched
  // without regard to case. A header that is absent gives an empty string, not an exception.
  EXPECT_EQ(WinHttpQueryHeaders(Request, WINHTTP_QUERY_CUSTOM, "x-multi"), "one\r\ntwo\r\nthree");
  EXPECT_EQ(WinHttpQueryHeaders(Request, WINHTTP_QUERY_CUSTOM, "X-Absent"), "");
  EXPECT_NE(WinHttpQueryHeaders(Request, WINHTTP_QUERY_RAW_HEADERS_CRLF, "").find("Content-Type: text/plain\r\n"),
            std::string::npos);
  // A name belongs with the custom query and with no other level used here: a name with the status
  // code is refused, and so is a custom query without a name.
  EXPECT_THROW((void)WinHttpQueryHeaders(Request, WINHTTP_QUERY_STATUS_CODE, "X-Multi"), EQvWinHTTPInvalidArgument);
  EXPECT_THROW((void)WinHttpQueryHeaders(Request, WINHTTP_QUERY_CUSTOM, ""), EQvWinHTTPInvalidArgument);
  Cardinal L = 0;
  EXPECT_THROW(WinHttpQueryHeaders(Request, WINHTTP_QUERY_CUSTOM, nullptr, L), EQvWinHTTPInvalidArgument);
  EXPECT_EQ(Body(), "hello world");
}

TEST_F(WinHttpTest, BodiesBothWaysInPieces) {
  for (const char* Verb : {"POST", "PUT", "DELETE", "PATCH"}) {
    SCOPED_TRACE(Verb);
    Open(Verb, "/echo");
    WinHttpAddRequestHeaders(Request, "X-Test: yes\r\n", {mfAdd, mfReplace}, true);
    const std::string Data = "payload-" + std::string(Verb);
    WinHttpSendRequest(Request, static_cast<Cardinal>(Data.size()), Data.data(), static_cast<Cardinal>(Data.size()),
                       "", 0, true);
    WinHttpReceiveResponse(Request, true);
    // The peer answers with the verb, the X-Test value and the data, so POST gives "POST yes
    // payload-POST". That proves both the added header and the body arrived.
    EXPECT_EQ(Body(), std::string(Verb) + " yes " + Data);
  }
  Open("GET", "/big");
  WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true);
  WinHttpReceiveResponse(Request, true);
  std::string Big;
  char Buf[10000];
  while (const Cardinal N = WinHttpReadData(Request, Buf, sizeof Buf, false)) Big.append(Buf, N);
  ASSERT_EQ(Big.size(), 200000u);
  // The byte at position i is i % 251, so the last one is 203. Without the cast, a signed char
  // would hold it as -53 and the comparison would fail.
  EXPECT_EQ(static_cast<unsigned char>(Big[199999]), 199999 % 251);
  EXPECT_THROW(WinHttpAddRequestHeaders(Request, "Bad header\r\n", {mfAdd}, true), EQvWinHTTPHException);
}

TEST_F(WinHttpTest, OptionsSetAndReadBack) {
  Open("GET", "/hello");
  for (Cardinal Opt : {WINHTTP_OPTION_CONNECT_TIMEOUT, WINHTTP_OPTION_SEND_TIMEOUT, WINHTTP_OPTION_RECEIVE_TIMEOUT,
                       WINHTTP_OPTION_SECURITY_FLAGS, WINHTTP_OPTION_REDIRECT_POLICY}) {
    // The redirect policy needs a value of its own because it is checked when set: 7 is refused
    // below.
    const DWORD In = Opt == WINHTTP_OPTION_REDIRECT_POLICY ? 2 : Opt == WINHTTP_OPTION_SECURITY_FLAGS ? 0x3300 : 1234;
    WinHttpSetOption(Request, Opt, &In, sizeof In);
    DWORD Out = 0;
    Cardinal L = sizeof Out;
    WinHttpQueryOption(Request, Opt, &Out, L);
    EXPECT_EQ(Out, In) << Opt;
  }
  const DWORD Bad = 7;
  EXPECT_THROW(WinHttpSetOption(Request, WINHTTP_OPTION_REDIRECT_POLICY, &Bad, sizeof Bad), EQvWinHTTPHException);
  EXPECT_THROW(WinHttpSetOption(Request, 99999, &Bad, sizeof Bad), EQvWinHTTPHException);
}

TEST_F(WinHttpTest, AuthSchemesAndCredentials) {
  Open("GET", "/basic");
  WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true);
  WinHttpReceiveResponse(Request, true);
  ASSERT_EQ(Status(), 401u);
  TWINHTTP_AUTH_SCHEMES Supported;
  // First and Target start at values the query must overwrite, so a call that left them alone
  // would be noticed.
  TWINHTTP_AUTH_SCHEME First = asNTLM;
  TWINHTTP_AUTH_TARGET Target = authTargetProxy;
  WinHttpQueryAuthSchemes(Request, Supported, First, Target);
  EXPECT_EQ(Supported, (TWINHTTP_AUTH_SCHEMES{asBASIC, asDIGEST}));
  EXPECT_EQ(First, asDIGEST);
  EXPECT_EQ(Target, authTargetServer);
  (void)Body();
  // The same request handle is sent again after the 401 body has been read to its end. Basic is
  // chosen explicitly although the query named digest first.
  WinHttpSetCredentials(Request, authTargetServer, asBASIC, "user", "secret");
  WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true);
  WinHttpReceiveResponse(Request, true);
  EXPECT_EQ(Status(), 200u);
  EXPECT_EQ(Body(), "welcome");
  try {
    WinHttpSetCredentials(Request, authTargetProxy, asPASSPORT, "u", "p");
    ADD_FAILURE() << "no raise";
  } catch (const EQvWinHTTPHException& E) {
    // The function name in the exception also carries the target and scheme as numbers.
    EXPECT_EQ(E.ApiFuncName(), "WinHttpSetCredentials(Target:1; Scheme:2)");
  }
}

TEST_F(WinHttpTest, RedirectPolicies) {
  const std::string Local = "http://127.0.0.1:" + std::to_string(Server->Port()) + "/hello";
  struct TCase {
    DWORD Policy;
    std::string Target;
    Cardinal Status;
  };
  // A redirect that is not followed is no error: the receive succeeds and the 302 itself is the
  // final status.
  const TCase Cases[] = {
      {WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS, Local, 200},
      {WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP, Local, 200},  // http to http is fine
      {WINHTTP_OPTION_REDIRECT_POLICY_NEVER, Local, 302},
      {WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS, "ftp://127.0.0.1/x", 302},    // only http(s) targets
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Policy);
    Open("GET", "/redirect?" + C.Target);
    WinHttpSetOption(Request, WINHTTP_OPTION_REDIRECT_POLICY, &C.Policy, sizeof C.Policy);
    WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true);
    WinHttpReceiveResponse(Request, true);
    EXPECT_EQ(Status(), C.Status);
  }
  // A loop of redirects ends with the redirect failure.
  Open("GET", "/redirect?/redirect?/redirect?/hello");
  // Reaching /hello takes three redirects and one is allowed, so the second breaks the limit. The
  // failure is raised by the receive, not by the send.
  const DWORD Max = 1;
  WinHttpSetOption(Request, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &Max, sizeof Max);
  WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true);
  EXPECT_THROW(WinHttpReceiveResponse(Request, true), EQvWinHTTPHException);
}

TEST_F(WinHttpTest, TimeOutAndCancel) {
  Open("GET", "/slow");
  const DWORD T = 300;
  WinHttpSetOption(Request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &T, sizeof T);
  WinHttpSetOption(Request, WINHTTP_OPTION_SEND_TIMEOUT, &T, sizeof T);
  // The wait for the slow answer already happens inside the send, so the timeout of 300
  // milliseconds is raised there.
  EXPECT_THROW(WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, true), EQvWinHTTPTimeOut);

  Open("GET", "/slow");
  HINTERNET R = Request;
  // The handle is captured by value, so the thread does not touch the fixture's member. The 200
  // millisecond pause lets the send start waiting before the close interrupts it.
  std::thread Closer([R] {
    std::this_thread::sleep_for(milliseconds(200));
    WinHttpCloseHandle(R, false);
  });
  const auto Start = steady_clock::now();
  EXPECT_THROW(WinHttpSendRequest(R, 0, nullptr, 0, "", 0, true), EAbort);
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - Start).count(), 2000);
  // The thread must be joined before its object is destroyed, otherwise the program terminates.
  Closer.join();
  Request = nullptr;  // closed by the other thread
  // With the raise flag off the code comes back.
  Open("GET", "/slow");
  // Options belong to the request handle, so the new request needs its timeouts set again.
  WinHttpSetOption(Request, WINHTTP_OPTION_RECEIVE_TIMEOUT, &T, sizeof T);
  WinHttpSetOption(Request, WINHTTP_OPTION_SEND_TIMEOUT, &T, sizeof T);
  EXPECT_EQ(WinHttpSendRequest(Request, 0, nullptr, 0, "", 0, false), 12002u);
}

// A text longer than the engine takes for an option (8,000,000 bytes) fails the send
// instead of the request going out without it, and leaves the request not started.
TEST_F(WinHttpTest, AnOptionTheEngineRefusesFailsTheSend) {
  const std::string Huge(9'000'000, 'x');
  for (const bool InUserAgent : {false, true}) {
    SCOPED_TRACE(InUserAgent ? "user agent" : "referrer");
    // The user agent belongs to the session and the referrer to the request, so this test builds
    // its own three handles. Opening them succeeds even with the huge text; the refusal appears at
    // the send.
    HINTERNET S = WinHttpOpen(InUserAgent ? std::string_view(Huge) : "qv-test", atDirect, "", "", false);
    HINTERNET C = WinHttpConnect(S, "127.0.0.1", static_cast<Word>(Server->Port()));
    HINTERNET R = WinHttpOpenRequest(C, "GET", "/hello", {}, "", InUserAgent ? "" : std::string_view(Huge), "");
    EXPECT_EQ(WinHttpSendRequest(R, 0, nullptr, 0, "", 0, false), static_cast<Cardinal>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(WinHttpReceiveResponse(R, false));
    EXPECT_EQ(api::WinHttpGetLastError(), ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
    WinHttpCloseHandle(R, false);
    WinHttpCloseHandle(C, false);
    WinHttpCloseHandle(S, false);
  }
}

TEST(WinHttpErrors, RefusedConnectionsAndBadHosts) {
  HINTERNET S = WinHttpOpen("qv", atDirect, "", "", false);
  struct TCase {
    const char* Host;
    Word Port;
    Cardinal Code;
  };
  // Connecting and opening the request do not reach the host, so both failures appear at the send.
  // The .invalid domain is reserved and does not resolve.
  for (const TCase& C : {TCase{"127.0.0.1", static_cast<Word>(qvtest::UnusedPort()), 12029}, TCase{"no-such-host.invalid", 80, 12007}}) {
    SCOPED_TRACE(C.Host);
    HINTERNET Con = WinHttpConnect(S, C.Host, C.Port);
    HINTERNET R = WinHttpOpenRequest(Con, "GET", "/", {}, "", "", "");
    try {
      WinHttpSendRequest(R, 0, nullptr, 0, "", 0, true);
      ADD_FAILURE() << "no raise";
    } catch (const EQvHTTPClientApiException& E) {
      EXPECT_EQ(static_cast<Cardinal>(E.ErrorCode()), C.Code);
      EXPECT_EQ(E.ApiFuncName(), "WinHttpSendRequest");
      // Only the refused connection has the connect class; the unresolved name must not have it.
      EXPECT_EQ(C.Code == 12029, dynamic_cast<const EQvWinHTTPConnect*>(&E) != nullptr);
    }
    WinHttpCloseHandle(R, false);
    WinHttpCloseHandle(Con, false);
  }
  WinHttpCloseHandle(S, false);
}

}  // namespace
