// qvappserver: an application server with the demo modules "Calc" and "Shop".
//
//   qvappserver [--port P] [--root DIR] [--user NAME:PASSWORD[:ROLE]]... [--cookies]
//               [--origin URL]... [--callback-allow HOST:PORT]...
//
// Serves on http://127.0.0.1:P/ (P = 0 or no --port: a free port), prints that base URL
// as the first line of standard output once it accepts requests, and ends with exit
// code 0 on SIGINT or SIGTERM. --user adds a user that Basic and Digest authentication
// and SessionManager/Authenticate accept (ROLE "administrator" for the administrator
// methods; "User" without one); --cookies sends session ids as the cookie "X-Session-Id";
// --origin lists a web origin whose cross-origin calls are answered. --root and
// --callback-allow are taken for the static files and events of the server.
#include "Components/ipc/appserver/uQvAppServer.h"
#include "examples/qvappserver/QvDemoModules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

using namespace qv;

namespace {

struct TUser {
  std::string Password;
  std::string Role;
};

struct TOptions {
  int Port = 0;
  std::string Root;
  std::map<std::string, TUser> Users;
  bool Cookies = false;
  std::vector<std::string> Origins;
  std::vector<std::string> CallbackAllow;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: qvappserver [--port P] [--root DIR] [--user NAME:PASSWORD[:ROLE]]... [--cookies]\n"
               "                   [--origin URL]... [--callback-allow HOST:PORT]...\n");
  std::exit(2);
}

int FreePort() {
  const int S = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  if (S < 0 || ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
      ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L) != 0) {
    if (S >= 0) ::close(S);
    return 0;
  }
  ::close(S);
  return ntohs(A.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions O;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Next = [&]() -> std::string {
      if (I + 1 >= argc) Usage();
      return argv[++I];
    };
    if (A == "--port") {
      const std::string P = Next();
      char* End = nullptr;
      const long V = std::strtol(P.c_str(), &End, 10);
      if (P.empty() || *End || V < 0 || V > 65535) Usage();
      O.Port = static_cast<int>(V);
    } else if (A == "--root") {
      O.Root = Next();
    } else if (A == "--user") {
      const std::string U = Next();
      const auto C1 = U.find(':');
      if (C1 == std::string::npos || C1 == 0) Usage();
      const auto C2 = U.find(':', C1 + 1);
      TUser User{U.substr(C1 + 1, C2 == std::string::npos ? std::string::npos : C2 - C1 - 1),
                 C2 == std::string::npos ? "User" : U.substr(C2 + 1)};
      O.Users[U.substr(0, C1)] = User;
    } else if (A == "--cookies") {
      O.Cookies = true;
    } else if (A == "--origin") {
      O.Origins.push_back(Next());
    } else if (A == "--callback-allow") {
      O.CallbackAllow.push_back(Next());
    } else {
      Usage();
    }
  }

  // A shell starts background jobs with SIGINT ignored; sigwait needs it delivered.
  ::signal(SIGINT, SIG_DFL);
  ::signal(SIGTERM, SIG_DFL);
  sigset_t Signals;
  sigemptyset(&Signals);
  sigaddset(&Signals, SIGINT);
  sigaddset(&Signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &Signals, nullptr);  // threads made from here on inherit it

  try {
    QvSetAppVersion("1.0.0.0");
    const int Port = O.Port ? O.Port : FreePort();
    if (!Port) throw Exception("No free port on 127.0.0.1");
    const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + "/";

    TQvAppServer Server(nullptr);
    Server.SetName("qvappserver");
    Server.Bindings()->Clear();
    Server.Bindings()->Add(Url);
    Server.SetWebServerRootDir(O.Root);
    Server.SetUseSessionCookies(O.Cookies);
    for (const std::string& Origin : O.Origins) Server.AllowedOrigins()->Add(Origin);
    for (const std::string& Target : O.CallbackAllow) Server.AllowedEventCallbacks()->Add(Target);
    if (!O.Users.empty()) {
      Server.OnGetStoredPassword = [&O, &Server](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                                 std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
        const auto It = O.Users.find(AUser);
        if (It == O.Users.end()) return false;
        AHash = Server.CalculatePasswordHash(AUser, It->second.Password, "");
        ARole = It->second.Role;
        return true;
      };
    }
    // without users the descriptions (WSDL, schemas) are public; with users they need
    // credentials, as the server's rule has it
    if (O.Users.empty())
      Server.OnCheckPermission = [](TQvAppServer*, TQvAppServerRequestEntry AEntry, PQvHTTPServerRequest,
                                    TQvAppServerPermission& APermission) {
        if (AEntry == reqWSDL || AEntry == reqDOC) APermission = permOK;
      };
    TQvDemoCalc Calc(nullptr);
    TQvDemoShop Shop(nullptr);
    TComponent Sessions(nullptr);
    auto* Manager = new TQvAppServerSessionManager(&Sessions);  // Sessions owns it
    Server.SetSessionManager(Manager);

    Server.SetActive(true);
    std::printf("%s\n", Url.c_str());
    std::fflush(stdout);
    int Sig = 0;
    sigwait(&Signals, &Sig);
    Server.SetActive(false);
  } catch (const std::exception& E) {
    std::fprintf(stderr, "qvappserver: %s\n", E.what());
    return 1;
  }
  return 0;
}
