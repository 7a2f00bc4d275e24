// An X server for tests: Xvfb on a display it picks itself (-displayfd), and child
// processes started with that display.
#pragma once

#include "Platform/vcl/Forms.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace qv::test {

class TXvfb {
public:
  // The pipe's write end is handed to Xvfb, which writes its chosen display number there: "7" and
  // a newline give ":7". If the pipe, the fork or the start fails, or no digit arrives, FDisplay
  // stays empty, and callers test for that.
  TXvfb() {
    int Fds[2];
    if (pipe(Fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(Fds[0]);
      const std::string Fd = std::to_string(Fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      // _exit leaves the forked copy without running the exit handlers or flushing the buffers it
      // shares with the test process.
      _exit(127);
    }
    // With the parent's copy closed, a child that dies causes end of file, so the loop ends at
    // once instead of after 10 seconds.
    close(Fds[1]);
    pollfd P{Fds[0], POLLIN, 0};
    std::string N;
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < Until && poll(&P, 1, 100) >= 0) {
      if (!(P.revents & (POLLIN | POLLHUP))) continue;
      char C;
      if (read(Fds[0], &C, 1) != 1 || C == '\n') break;
      N += C;
    }
    close(Fds[0]);
    if (!N.empty()) FDisplay = ":" + N;
  }
  ~TXvfb() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      waitpid(FPid, nullptr, 0);
    }
  }
  [[nodiscard]] const std::string& Display() const { return FDisplay; }

private:
  pid_t FPid = -1;
  std::string FDisplay;
};

// Returns -1 when the program cannot be started; otherwise the caller must reap the process with
// waitpid.
inline pid_t Spawn(const std::vector<std::string>& Args, const std::string& Display) {
  std::vector<char*> Argv;
  for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  // This also changes the test process's own DISPLAY, and the change stays after the call.
  setenv("DISPLAY", Display.c_str(), 1);
  pid_t Pid = -1;
  if (posix_spawnp(&Pid, Args[0].c_str(), nullptr, nullptr, Argv.data(), environ) != 0) return -1;
  return Pid;
}

// Pumps the X11 loop until Done holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& Done, int Ms) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < Until) {
    Application()->HandleMessage();
    if (Done()) return true;
  }
  return Done();
}

}  // namespace qv::test
