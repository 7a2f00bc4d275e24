// Real windows: an X server (Xvfb) on a free display, the X11 back end, and xdotool
// typing into an edit. Skipped, with the reason, only where Xvfb cannot start.
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace qv;

namespace {

class TXvfb {
public:
  TXvfb() {
    int Fds[2];
    if (pipe(Fds) != 0) return;
    FPid = fork();
    if (FPid == 0) {
      close(Fds[0]);
      const std::string Fd = std::to_string(Fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", Fd.c_str(), "-screen", "0", "800x600x24", "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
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

pid_t Spawn(const std::vector<std::string>& Args, const std::string& Display) {
  std::vector<char*> Argv;
  for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  setenv("DISPLAY", Display.c_str(), 1);
  pid_t Pid = -1;
  if (posix_spawnp(&Pid, Args[0].c_str(), nullptr, nullptr, Argv.data(), environ) != 0) return -1;
  return Pid;
}

// Pumps the X11 loop until Done holds or the time is up.
bool PumpUntil(const std::function<bool()>& Done, int Ms) {
  const auto Until = std::chrono::steady_clock::now() + std::chrono::milliseconds(Ms);
  while (std::chrono::steady_clock::now() < Until) {
    Application()->HandleMessage();
    if (Done()) return true;
  }
  return Done();
}

}  // namespace

TEST(X11, XdotoolTypesIntoAnEdit) {
  TXvfb X;
  if (X.Display().empty()) GTEST_SKIP() << "Xvfb cannot start here (not installed or no display free)";
  QvUseBackend(bkX11, X.Display());
  ASSERT_EQ(QvBackendKind(), bkX11);
  {
    TForm F(nullptr);
    F.SetText("qv x11 test");
    F.SetBounds(10, 10, 300, 120);
    auto* E = new TEdit(&F);
    E->SetParent(&F);
    E->SetBounds(10, 10, 200, 21);
    F.Show();
    const unsigned long Win = QvNativeWindow(&F);
    ASSERT_NE(Win, 0u);
    EXPECT_TRUE(E->Focused());
    PumpUntil([] { return false; }, 200);  // let the window map and paint

    const pid_t T = Spawn({"xdotool", "type", "--window", std::to_string(Win), "--delay", "10", "Hello x11!"},
                          X.Display());
    ASSERT_GT(T, 0) << "xdotool not found";
    int Status = -1;
    bool Exited = false;
    PumpUntil(
        [&] {
          if (!Exited && waitpid(T, &Status, WNOHANG) == T) Exited = true;
          return Exited && E->GetText() == "Hello x11!";
        },
        8000);
    EXPECT_TRUE(Exited);
    EXPECT_EQ(E->GetText(), "Hello x11!");

    // The clipboard is the CLIPBOARD selection, owned by this process after a copy.
    E->SelectAll();
    E->Perform(WM_COPY);
    EXPECT_EQ(Clipboard()->GetAsText(), "Hello x11!");
    const auto Png = testing::TempDir() + "qv_x11_edit.png";
    F.SaveToPNG(Png);
    std::remove(Png.c_str());
  }
  QvUseBackend(bkHeadless);
}
