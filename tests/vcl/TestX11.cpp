// Real windows: an X server (Xvfb) on a free display, the X11 back end, and xdotool
// typing into an edit. Skipped, with the reason, only where Xvfb cannot start.
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"
#include "tests/vcl/XvfbFixture.h"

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
using namespace qv::test;

namespace {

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
