// Test peers: a free-port helper, and a runner that starts a peer program for a test (a Python server), reads the port it prints on its
// first line, and stops it (its own process only) at the end.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace qvtest {

/// A loopback port that nobody listens on (bound, read and released).
inline int UnusedPort() {
  const int Fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A);
  socklen_t L = sizeof A;
  getsockname(Fd, reinterpret_cast<sockaddr*>(&A), &L);
  close(Fd);
  return ntohs(A.sin_port);
}

class TPeerProcess {
public:
  explicit TPeerProcess(const std::vector<std::string>& AArgs) {
    int Out[2];
    if (pipe(Out) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      dup2(Out[1], 1);
      close(Out[0]);
      close(Out[1]);
      std::vector<char*> Argv;
      for (const std::string& A : AArgs) Argv.push_back(const_cast<char*>(A.c_str()));
      Argv.push_back(nullptr);
      execvp(Argv[0], Argv.data());
      _exit(127);
    }
    close(Out[1]);
    FOut = fdopen(Out[0], "r");
    char Line[256] = {};
    if (FOut && fgets(Line, sizeof Line, FOut)) FPort = std::atoi(Line);
  }
  ~TPeerProcess() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
    if (FOut) fclose(FOut);
  }
  TPeerProcess(const TPeerProcess&) = delete;
  TPeerProcess& operator=(const TPeerProcess&) = delete;
  [[nodiscard]] int Port() const noexcept { return FPort; }

private:
  pid_t FPid = -1;
  FILE* FOut = nullptr;
  int FPort = 0;
};

}  // namespace qvtest
