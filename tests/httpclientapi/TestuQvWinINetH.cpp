/*
 * Tests the WinINet wrapper functions against the same kind of local peer, with the error texts
 * and the error dialog checked without it. Get connects, opens and sends in one step, so a
 * returned request is ready for HttpQueryInfo and then for Body. The raw api calls report failure
 * by a false result and a last error, which HttpCheckError turns into an exception.
 */
#include "Components/network/client/uQvWinHTTPH.h"
#include "Components/network/client/uQvWinINetH.h"

#include "tests/httpclientapi/HTTPPeerTest.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// The lookup tries its own table, then the WinHttp one, and last falls back to the number. Code
// 12031 has a text only here, 12100 takes the WinHttp text, and 12035 has none in either.
TEST(WinINetErrorMsg, OwnTableThenWinHttps) {
  EXPECT_EQ(WinINetErrorMsg(12031), "The connection with the server has been reset.");
  EXPECT_EQ(WinHttpErrorMsg(12031), "Error 12031");
  EXPECT_EQ(WinINetErrorMsg(12100), WinHttpErrorMsg(12100));
  EXPECT_NE(WinINetErrorMsg(12100), "Error 12100");
  EXPECT_EQ(WinINetErrorMsg(12035), "Error 12035");
  EXPECT_EQ(WinINetErrorMsg(12051), "Error 12051");
  EXPECT_EQ(WinINetErrorMsg(234), "More data is available.");
}

TEST(HttpCheckError, ClassesByCode) {
  EXPECT_NO_THROW(HttpCheckError("X", 0));
  EXPECT_THROW(HttpCheckError("X", 12002), EQvWinINetInternetTimeOut);
  EXPECT_THROW(HttpCheckError("X", 12017), EAbort);
  EXPECT_THROW(HttpCheckError("X", 12030), EQvWinINetInternetConnect);
  try {
    HttpCheckError("HttpOpenRequest", 12005);
    ADD_FAILURE() << "no raise";
  } catch (const EQvWinINetHException& E) {
    EXPECT_EQ(E.Message(), "The call to \"HttpOpenRequest\" failed with errorcode \"12005\"!\r\nThe URL is invalid.");
  }
}

class WinINetTest : public qvtest::THTTPPeerTest {
protected:
  void SetUp() override {
    ASSERT_GT(Server->Port(), 0);
    Session = InternetOpen("qv-test", atDirect, false, "", "");
  }
  void TearDown() override {
    // Each request is stored before its connection, so this loop closes the child first, and the
    // session goes last.
    for (HINTERNET H : Handles) InternetCloseHandle(H, false);
    InternetCloseHandle(Session, false);
  }
  HINTERNET Get(std::string_view Path, std::string_view User = "", std::string_view Pass = "") {
    HINTERNET C = InternetConnect(Session, "127.0.0.1", static_cast<Word>(Server->Port()), User, Pass, stHTTP, false, 0);
    HINTERNET R = HttpOpenRequest(C, "GET", Path, 0, "", "", "", 0);
    // The handles are stored before the send, so they are still closed in TearDown when the send
    // fails and raises.
    Handles.push_back(R);
    Handles.push_back(C);
    if (!api::HttpSendRequest(R, nullptr, 0, nullptr, 0)) HttpCheckError("HttpSendRequest", api::InternetGetLastError());
    return R;
  }
  std::string Body(HINTERNET R) {
    std::string B;
    char Buf[5];
    DWORD N = 0;
    while (api::InternetReadFile(R, Buf, sizeof Buf, &N) && N > 0) B.append(Buf, N);
    return B;
  }
  HINTERNET Session = nullptr;
  std::vector<HINTERNET> Handles;
};

TEST_F(WinINetTest, QueryInfoGivesTheFirstInstance) {
  HINTERNET R = Get("/hello");
  EXPECT_EQ(HttpQueryInfo(R, HTTP_QUERY_STATUS_CODE, ""), "200");
  // Only the first of the repeated headers is returned, where the WinHttp query joins all three.
  EXPECT_EQ(HttpQueryInfo(R, HTTP_QUERY_CUSTOM, "X-Multi"), "one");
  EXPECT_EQ(HttpQueryInfo(R, HTTP_QUERY_CUSTOM, "X-Absent"), "");
  EXPECT_THROW((void)HttpQueryInfo(R, HTTP_QUERY_STATUS_CODE, "X-Multi"), EQvWinINetInvalidArgument);
  EXPECT_THROW((void)HttpQueryInfo(R, HTTP_QUERY_CUSTOM, ""), EQvWinINetInvalidArgument);
  EXPECT_EQ(Body(R), "hello world");
  HINTERNET L = Get("/long");
  EXPECT_EQ(HttpQueryInfo(L, HTTP_QUERY_CUSTOM, "X-Long"), std::string(400, 'L'));  // two queries
}

TEST_F(WinINetTest, ConnectChecksAndCredentials) {
  // The true flag is refused together with stHTTP.
  EXPECT_THROW((void)InternetConnect(Session, "127.0.0.1", 80, "", "", stHTTP, true, 0), EQvWinINetInvalidArgument);
  HINTERNET R = Get("/basic");
  // A 401 is an ordinary answer, so Get does not raise for it.
  EXPECT_EQ(HttpQueryInfo(R, HTTP_QUERY_STATUS_CODE, ""), "401");
  // The connection's credentials answer the challenge (with the strongest scheme offered).
  HINTERNET A = Get("/basiconly", "user", "secret");
  // One Get is enough: the challenge is answered within the send, without a second call.
  EXPECT_EQ(HttpQueryInfo(A, HTTP_QUERY_STATUS_CODE, ""), "200");
  EXPECT_EQ(Body(A), "welcome");
  // This is written out instead of using Get, which would raise before the raw result could be
  // checked.
  HINTERNET C = InternetConnect(Session, "127.0.0.1", static_cast<Word>(qvtest::UnusedPort()), "", "", stHTTP, false, 0);
  HINTERNET Q = HttpOpenRequest(C, "GET", "/", 0, "", "", "", 0);
  Handles.push_back(Q);
  Handles.push_back(C);
  EXPECT_FALSE(api::HttpSendRequest(Q, nullptr, 0, nullptr, 0));
  EXPECT_THROW(HttpCheckError("HttpSendRequest", api::InternetGetLastError()), EQvWinINetInternetConnect);
}

TEST(InternetErrorDlg, NoWindowPathAndHook) {
  EXPECT_EQ(api::InternetErrorDlg(nullptr, nullptr, 12044, 0, nullptr), ERROR_CANCELLED);
  // With a hook set, its result becomes the result of the dialog call; without one and without a
  // window the answer is ERROR_CANCELLED.
  api::SetInternetErrorDlgHook([](HINTERNET, DWORD AError, DWORD) -> DWORD { return AError == 12044 ? 12032 : 0; });
  EXPECT_EQ(api::InternetErrorDlg(nullptr, nullptr, 12044, 0, nullptr), 12032u);
  // The hook is not tied to a handle, so it would stay in force for later tests if not removed.
  api::SetInternetErrorDlgHook(nullptr);
}

}  // namespace
