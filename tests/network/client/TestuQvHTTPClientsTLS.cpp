// The client back ends against openssl s_server (certificates of tests/data/tls) and a
// tinyproxy that asks for credentials; cancel from another thread and time-outs.
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINet.h"

#include "tests/network/PeerProcess.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

using namespace qv;
using namespace std::chrono;

namespace {

const std::string cDir = QV_NETWORK_TEST_DIR;
const std::string cTLS = QV_NETWORK_TEST_DIR "/../data/tls/";

std::string FileText(const std::string& APath) {
  std::ifstream F(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

// Waits until something accepts on the port (the peers print nothing when ready).
bool WaitListening(int APort) {
  for (int I = 0; I < 300; ++I) {
    const int Fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in A{};
    A.sin_family = AF_INET;
    A.sin_port = htons(static_cast<uint16_t>(APort));
    A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool Ok = connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) == 0;
    close(Fd);
    if (Ok) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return false;
}

// openssl s_server on a free port with one certificate (and key) file.
struct TTLSServer {
  TTLSServer(const std::string& ACert, const std::string& AExtra = "") {
    Port = qvtest::UnusedPort();
    // The first line is the port the runner reads; -www answers GET with a status page.
    Peer = std::make_unique<qvtest::TPeerProcess>(std::vector<std::string>{
        "sh", "-c",
        "echo " + std::to_string(Port) + "; exec openssl s_server -quiet -www -accept 127.0.0.1:" +
            std::to_string(Port) + " -cert " + cTLS + ACert + " " + AExtra + " >/dev/null 2>&1"});
    Ready = WaitListening(Port);
  }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(Port) + "/"; }
  int Port;
  bool Ready;
  std::unique_ptr<qvtest::TPeerProcess> Peer;
};

class ClientTLSTest : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override {
    setenv("SSL_CERT_FILE", (cTLS + "ca.pem").c_str(), 1);  // the test CA as the system store
    Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
    Client->GetTimeOuts()->SetReceiveTimeOut(5000);
  }
  IRef<IQvHTTPClient> Client;
};

TEST_P(ClientTLSTest, CertificatesRefusedUnlessAFlagNamesTheFault) {
  struct TCase {
    const char* Cert;
    TQvHTTPSecurityFlags Flags;
    int Code;  // 0: accepted
  };
  const TCase Cases[] = {
      {"server.pem", {}, 0},  // issued by the trusted CA, for 127.0.0.1
      {"selfsigned.pem", {}, 12045},
      {"selfsigned.pem", {sfIgnoreInvalidCertDate, sfIgnoreInvalidCommonName}, 12045},
      {"selfsigned.pem", {sfIgnoreUnknownCA}, 0},
      {"wronghost.pem", {}, 12038},
      {"wronghost.pem", {sfIgnoreUnknownCA, sfIgnoreInvalidCertDate}, 12038},
      {"wronghost.pem", {sfIgnoreInvalidCommonName}, 0},
      {"expired.pem", {}, 12037},
      {"expired.pem", {sfIgnoreUnknownCA, sfIgnoreInvalidCommonName}, 12037},
      {"expired.pem", {sfIgnoreInvalidCertDate}, 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Cert + std::string(" flags ") + std::to_string(C.Flags.Bits()));
    TTLSServer Srv(C.Cert);
    ASSERT_TRUE(Srv.Ready);
    Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
    Client->SetSecurityFlags(C.Flags);
    try {
      IRef<IQvHTTPResponse> R = Client->Request(httpGET, Srv.Url(), false);
      EXPECT_EQ(C.Code, 0) << "accepted";
      EXPECT_EQ(R->GetStatus().StatusCode, 200);
      EXPECT_NE(R->GetResponse().find("s_server"), std::string::npos);
    } catch (const EQvHTTPClientApiException& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code) << E.Message();
    }
  }
}

TEST_P(ClientTLSTest, ClientCertificateRequiredByTheServer) {
  TTLSServer Srv("server.pem", "-Verify 1 -CAfile " + cTLS + "ca.pem");
  ASSERT_TRUE(Srv.Ready);
  EXPECT_THROW((void)Client->Request(httpGET, Srv.Url(), false), EQvHTTPClientApiException);
  const std::string Cert = FileText(cTLS + "client.pem");
  int Asked = 0;
  Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
  Client->SetOnGetClientCertificate([&](const TQvHTTPSetClientCertificate& Set) {
    ++Asked;
    Set(Cert.data(), static_cast<Cardinal>(Cert.size()));
  });
  IRef<IQvHTTPResponse> R = Client->Request(httpGET, Srv.Url(), false);
  EXPECT_EQ(R->GetStatus().StatusCode, 200);
  EXPECT_GE(Asked, 1);
}

// tinyproxy with basic authentication in front of a Python peer.
TEST_P(ClientTLSTest, ProxyChallengeAnsweredWithProxyCredentials) {
  if (std::system("command -v tinyproxy >/dev/null 2>&1") != 0) GTEST_SKIP() << "tinyproxy is not installed";
  qvtest::TPeerProcess Origin({"python3", cDir + "/client_peer.py"});
  ASSERT_GT(Origin.Port(), 0);
  const int ProxyPort = qvtest::UnusedPort();
  const auto Conf = std::filesystem::temp_directory_path() / ("qv_tinyproxy_" + std::to_string(getpid()) + ".conf");
  {
    std::ofstream O(Conf);
    O << "Port " << ProxyPort << "\nListen 127.0.0.1\nTimeout 10\nMaxClients 10\nAllow 127.0.0.1\n"
      << "BasicAuth proxyuser proxypass\nLogLevel Critical\n";
  }
  qvtest::TPeerProcess Proxy({"sh", "-c", "echo 1; exec tinyproxy -d -c " + Conf.string() + " >/dev/null 2>&1"});
  ASSERT_TRUE(WaitListening(ProxyPort));
  const std::string Url = "http://127.0.0.1:" + std::to_string(Origin.Port()) + "/echo";
  Client->GetSession()->SetProxyServer("127.0.0.1:" + std::to_string(ProxyPort));
  EXPECT_EQ(Client->Request(httpGET, Url, false)->GetStatus().StatusCode, 407);
  Client = IRef<IQvHTTPClient>(new TQvHTTPClient(GetParam()));
  Client->GetSession()->SetProxyServer("127.0.0.1:" + std::to_string(ProxyPort));
  TQvCredentials P;
  P.SetUserName("proxyuser");
  P.SetPassword("proxypass");
  Client->SetProxyCredentials(&P);
  IRef<IQvHTTPResponse> R = Client->Request(httpGET, Url, false);
  EXPECT_EQ(R->GetStatus().StatusCode, 200);
  // The proxy's credentials are the proxy's: the origin sees no Authorization.
  EXPECT_NE(R->GetResponse().find("auth=\n"), std::string::npos);
  std::filesystem::remove(Conf);
}

TEST_P(ClientTLSTest, CancelFromAnotherThreadAndTimeOuts) {
  qvtest::TPeerProcess Origin({"python3", cDir + "/client_peer.py"});
  ASSERT_GT(Origin.Port(), 0);
  const std::string Slow = "http://127.0.0.1:" + std::to_string(Origin.Port()) + "/slow?3000";
  // Cancel: the waiting send ends as a silent abort, soon.
  IRef<IQvHTTPRequestEx> Q = Client->PrepareRequest(httpGET, Slow, UTF8String(), "");
  std::thread Canceller([&] {
    std::this_thread::sleep_for(milliseconds(300));
    Q->CancelRequest();
  });
  auto T0 = steady_clock::now();
  EXPECT_THROW((void)Q->SendRequest(), EAbort);
  Canceller.join();
  EXPECT_LT(steady_clock::now() - T0, milliseconds(2500));
  // Closing the session from another thread cancels its requests too.
  std::thread Closer([&] {
    std::this_thread::sleep_for(milliseconds(300));
    Client->GetSession()->SetActive(false);
  });
  T0 = steady_clock::now();
  EXPECT_THROW((void)Client->Request(httpGET, Slow, false), EAbort);
  Closer.join();
  EXPECT_LT(steady_clock::now() - T0, milliseconds(2500));
  // Receive time-out: the back end's time-out class.
  Client->GetTimeOuts()->SetReceiveTimeOut(300);
  T0 = steady_clock::now();
  EXPECT_THROW((void)Client->Request(httpGET, Slow, false), EQvHTTPTimeOut);
  EXPECT_LT(steady_clock::now() - T0, milliseconds(2500));
}

INSTANTIATE_TEST_SUITE_P(BothBackEnds, ClientTLSTest, ::testing::Values(true, false),
                         [](const auto& I) { return I.param ? "WinHTTP" : "WinINet"; });

}  // namespace
