// A live server on the loopback host fed whole connections: each input is sent on a
// connection of its own (write side shut after it), then a plain request goes out on a
// fresh connection. A complete first request must be answered, and the plain request
// always; a connection that gets no bytes aborts the run. A first request the reader
// refuses must be answered with the status of the rule it broke, and the error log must
// name that rule for the connection.
#include "Components/network/server/uQvHTTPServer.h"
#include "Platform/httpapi/HttpParser.h"
#include "tests/support/QvFreePort.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

using namespace qv;

namespace {

constexpr int cAnswerWaitMs = 10000;

struct TLiveServer {
  int Port = 0;
  std::string ErrorLog;
  std::unique_ptr<TQvHTTPServer> Server;
  TLiveServer() {
    const auto Dir = std::filesystem::temp_directory_path() / ("qv_fuzz_httpserver_" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
    ErrorLog = (Dir / "error.log").string();
    THttpApiSettings S = HttpApiGetSettings();
    S.ConfigDirectory = Dir.string();
    S.ErrorLogFile = ErrorLog;
    S.RequestTimeoutMs = 2000;
    HttpApiSetSettings(S);
    Port = qvtest::FreeLoopbackPort();
    Server = std::make_unique<TQvHTTPServer>(nullptr);
    Server->SetName("FuzzServer");
    Server->Bindings()->Clear();
    Server->Bindings()->Add("http://127.0.0.1:" + std::to_string(Port) + "/");
    Server->OnGetStoredPassword = [](TQvCustomHTTPServer* ASender, TQvHTTPAuthentication, const std::string& AUser,
                                     std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser != "ann") return false;
      AHash = ASender->CalculatePasswordHash("ann", "s3cret", "");
      ARole = "Users";
      return true;
    };
    Server->SetOnResponse([](TQvCustomHTTPServer*, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
      const std::string& P = R->UrlData.FilePath;
      if (R->AuthenticationType == authNone && (P == "/basic" || P == "/digest"))
        throw EQvHTTPAuthenticationFailure(P == "/basic" ? authBasic : authDigest, "401 Unauthorized.", 401);
      IRef<IQvBodyContent> B;
      R->GetBody(B);
      A->SetResponseText("ok " + std::to_string(B ? B->GetSize() : 0));
    });
    Server->SetActive(true);
    // The crypto library is started first, so its own exit work runs after the server
    // (and its workers' per-thread state) is gone.
    (void)CreateNonce();
    std::atexit([] { Instance().Server.reset(); });
  }
  static TLiveServer& Instance() {
    static TLiveServer S;
    return S;
  }
};

/// Sends the bytes on a new connection, shuts the write side and reads until the server
/// closes or falls silent; what came back. With AAbandon the connection is closed right
/// after the bytes went out, unread (a reset when the server has answered meanwhile).
/// ALocalPort: the client's port, as the error log shows it.
std::string Exchange(int APort, const std::string& AWire, bool AAbandon = false, int* ALocalPort = nullptr) {
  const int S = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_port = htons(static_cast<uint16_t>(APort));
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string Got;
  if (::connect(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) {
    ::close(S);
    std::fprintf(stderr, "connect failed\n");
    std::abort();
  }
  if (ALocalPort) {
    sockaddr_in Me{};
    socklen_t Len = sizeof Me;
    ::getsockname(S, reinterpret_cast<sockaddr*>(&Me), &Len);
    *ALocalPort = ntohs(Me.sin_port);
  }
  std::size_t Off = 0;
  while (Off < AWire.size()) {
    const ssize_t W = ::send(S, AWire.data() + Off, AWire.size() - Off, MSG_NOSIGNAL);
    if (W <= 0) break;  // the server may close early on a bad head
    Off += static_cast<std::size_t>(W);
  }
  if (AAbandon) {
    ::close(S);
    return Got;
  }
  ::shutdown(S, SHUT_WR);
  const auto End = std::chrono::steady_clock::now() + std::chrono::milliseconds(cAnswerWaitMs);
  for (;;) {
    const auto Left =
        std::chrono::duration_cast<std::chrono::milliseconds>(End - std::chrono::steady_clock::now()).count();
    if (Left <= 0) break;
    pollfd P{S, POLLIN, 0};
    if (::poll(&P, 1, static_cast<int>(Left)) <= 0) break;
    char Buf[8192];
    const ssize_t N = ::recv(S, Buf, sizeof Buf, 0);
    if (N <= 0) break;
    Got.append(Buf, static_cast<std::size_t>(N));
  }
  ::close(S);
  return Got;
}

/// What the reader makes of the input's first head (the server's limits are the
/// defaults).
httpapi::THttpOutcome FirstHead(const std::string& AWire, httpapi::THttpRequestHead& AHead, std::size_t& AHeadLen) {
  httpapi::THttpHeadParser Parser{httpapi::THttpLimits{}};
  return Parser.Parse(AWire.data(), AWire.size(), AHead, AHeadLen);
}

bool IsRefusal(httpapi::THttpOutcome AOutcome) {
  return AOutcome != httpapi::THttpOutcome::More && AOutcome != httpapi::THttpOutcome::Done;
}

/// Whether the input starts with a request the server must answer: a head it reads
/// (or refuses with a status) and, for a head it reads, the whole body.
bool FirstRequestComplete(const std::string& AWire) {
  httpapi::THttpRequestHead Head;
  std::size_t HeadLen = 0;
  const httpapi::THttpOutcome St = FirstHead(AWire, Head, HeadLen);
  if (St == httpapi::THttpOutcome::More) return false;
  if (IsRefusal(St)) return true;
  if (Head.Chunked) return false;  // left to the chunked framing checks of the parser target
  return AWire.size() - HeadLen >= Head.ContentLength;
}

/// The error log's line for the client port, or an empty text.
std::string LogLineOf(const std::string& AFile, int AClientPort) {
  std::ifstream In(AFile);
  const std::string Client = " 127.0.0.1:" + std::to_string(AClientPort) + " ";
  std::string Line;
  while (std::getline(In, Line))
    if (Line.find(Client) != std::string::npos) return Line;
  return {};
}

/// The input as C-escaped text, for the report of a failure.
std::string Printable(const std::string& AWire) {
  std::string R;
  for (const char C : AWire.substr(0, 400)) {
    const auto U = static_cast<unsigned char>(C);
    if (C == '\\') R += "\\\\";
    else if (U >= 0x20 && U < 0x7F) R += C;
    else {
      char B[5];
      std::snprintf(B, sizeof B, "\\x%02x", U);
      R += B;
    }
  }
  return R;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  TLiveServer& L = TLiveServer::Instance();
  const std::string Wire(reinterpret_cast<const char*>(AData), ASize);
  std::ofstream(L.ErrorLog, std::ios::trunc).close();  // the log holds this input's lines only
  int ClientPort = 0;
  const std::string Answer = Exchange(L.Port, Wire, false, &ClientPort);
  if (FirstRequestComplete(Wire) && !Answer.starts_with("HTTP/1.1 ")) {
    std::fprintf(stderr, "a complete request got %zu bytes and no answer: %s\n", Answer.size(), Printable(Wire).c_str());
    std::abort();
  }
  httpapi::THttpRequestHead Head;
  std::size_t HeadLen = 0;
  if (const httpapi::THttpOutcome St = FirstHead(Wire, Head, HeadLen); IsRefusal(St)) {
    const std::string Status = std::to_string(httpapi::HttpOutcomeStatus(St));
    const std::string Reason(httpapi::HttpOutcomeReason(St));
    const std::string Line = LogLineOf(L.ErrorLog, ClientPort);
    if (!Answer.starts_with("HTTP/1.1 " + Status + " ") ||
        Line.find(" " + Status + " \"" + Reason + "\" ") == std::string::npos) {
      std::fprintf(stderr, "refused for \"%s\" (%s), answered %.12s, logged \"%s\": %s\n", Reason.c_str(),
                   Status.c_str(), Answer.c_str(), Line.c_str(), Printable(Wire).c_str());
      std::abort();
    }
  }
  Exchange(L.Port, Wire, true);
  const std::string Alive = Exchange(
      L.Port, "GET /alive HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(L.Port) + "\r\nConnection: close\r\n\r\n");
  if (!Alive.starts_with("HTTP/1.1 200 ")) {
    std::fprintf(stderr, "GET /alive on a fresh connection got %zu bytes: %.80s\nafter: %s\n", Alive.size(),
                 Alive.c_str(), Printable(Wire).c_str());
    std::abort();
  }
  return 0;
}
