/*
 * Runs the blocking TCP client against a Python line server on loopback. One server process is
 * shared by the fixture's tests, while each test gets a new client aimed at the port that process
 * printed. No test opens the connection itself: sending a command does it, and the tests then
 * check the answer or error and whether the connection is still active.
 */
#include "Components/network/ip/uQvTCPClient.h"

#include "tests/network/PeerProcess.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace qv;
using namespace std::chrono;

namespace {

class TCPClientTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Server = new qvtest::TPeerProcess({"python3", QV_NETWORK_TEST_DIR "/line_server.py"});
  }
  static void TearDownTestSuite() {
    delete Server;
    Server = nullptr;
  }
  void SetUp() override {
    // Port() stays 0 when no port could be read from the server's first line. The fatal assertion
    // in SetUp keeps the test body from running against it.
    ASSERT_GT(Server->Port(), 0) << "line server did not start";
    Client.SetHost("127.0.0.1");
    Client.SetPort(Server->Port());
  }
  static qvtest::TPeerProcess* Server;
  TQvTCPClient Client{nullptr};
};
qvtest::TPeerProcess* TCPClientTest::Server = nullptr;

TEST_F(TCPClientTest, CollectsTheAnswerUpToTheTerminator) {
  EXPECT_EQ(Client.GetTimeOut(), 10000);
  EXPECT_EQ(Client.GetClientType(), ctBlocking);
  EXPECT_EQ(Client.SendCmd("echo ok\r\n", '\n'), "ok\n");  // two letters and LF
  EXPECT_EQ(Client.SendCmd("echo several-pieces\r\n", '\n'), "several-pieces\n");
  EXPECT_TRUE(Client.GetActive());
}

TEST_F(TCPClientTest, ReturnsWhatCameWhenTheTerminatorNeverComes) {
  const auto Start = steady_clock::now();
  EXPECT_EQ(Client.SendCmd("noterm\r\n", '\n'), "abc");
  // The lower bound shows that the client kept waiting for the LF after "abc" had arrived, instead
  // of returning with the first bytes.
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - Start).count(), 900);
}

TEST_F(TCPClientTest, FailuresDisconnectAndTheNextCallReconnects) {
  Client.SetTimeOut(300);
  const auto Start = steady_clock::now();
  try {
    (void)Client.SendCmd("silent\r\n", '\n');
    ADD_FAILURE() << "no raise";
  } catch (const EQvSocketWaitForData& E) {
    EXPECT_EQ(E.Message(),
              "The server did not send data within the specified timeframe!\r\nThis can be caused by a low "
              "WaitForData value!");
  }
  const auto Took = duration_cast<milliseconds>(steady_clock::now() - Start).count();
  EXPECT_GE(Took, 300);
  // The upper bound is far below the default of 10000, so passing proves that the 300 set above is
  // in force.
  EXPECT_LT(Took, 1500);
  EXPECT_FALSE(Client.GetActive());

  try {
    (void)Client.SendCmd("drop\r\n", '\n');
    ADD_FAILURE() << "no raise";
  } catch (const EQvSocketNotAllDataRetrieved& E) {
    EXPECT_EQ(E.Message(), "The connection has dropped before the result could be fetched!");
  }
  EXPECT_FALSE(Client.GetActive());
  // The same client object works again after two failures without any explicit reconnect.
  EXPECT_EQ(Client.SendCmd("echo again\r\n", '\n'), "again\n");
}

TEST_F(TCPClientTest, AnOversizedAnswerFailsInsteadOfGrowing) {
  Client.SetMaxAnswerSize(4096);
  try {
    (void)Client.SendCmd("big 100000\r\n", '\n');
    ADD_FAILURE() << "no raise";
  } catch (const EQvSocketError& E) {
    EXPECT_EQ(E.SocketErrorCode(), 10040);
    EXPECT_NE(E.Message().find("exceeds the maximum size of 4096 bytes"), std::string::npos);
  }
  EXPECT_FALSE(Client.GetActive());
  Client.SetMaxAnswerSize(1 << 20);
  // The answer is 5000 bytes plus the LF, which counts towards the size. It would not have fitted
  // the earlier limit of 4096.
  EXPECT_EQ(Client.SendCmd("big 5000\r\n", '\n').size(), 5001u);
}

TEST_F(TCPClientTest, SendDoesNotWait) {
  const auto Start = steady_clock::now();
  Client.Send("silent\r\n");
  // The server gives no answer to this command, so a Send that waited for one would run into the
  // timeout of 10000 and miss this bound.
  EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - Start).count(), 500);
  EXPECT_TRUE(Client.GetActive());
}

TEST(TQvTCPClient, RefusedConnection) {
  TQvTCPClient C(nullptr);
  C.SetHost("127.0.0.1");
  C.SetPort(static_cast<Word>(qvtest::UnusedPort()));
  try {
    (void)C.SendCmd("x\r\n", '\n');
    ADD_FAILURE() << "no raise";
  } catch (const ESocketError& E) {
    EXPECT_EQ(E.ErrorCode(), WSAECONNREFUSED);
  }
  EXPECT_FALSE(C.GetActive());
}

}  // namespace
