// qveditor in a real window under Xvfb, driven by xdotool: type, select, replace through
// the find and replace form, and a screenshot of the screen. Skipped, with the reason,
// only where Xvfb cannot start.
#include "tests/vcl/XvfbFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

using namespace qv::test;

namespace {

// Runs a shell command with DISPLAY set and answers its first output line.
std::string Shell(const std::string& Display, const std::string& Cmd) {
  const std::string Full = "DISPLAY=" + Display + " timeout 15 " + Cmd + " 2>/dev/null";
  std::FILE* P = popen(Full.c_str(), "r");
  if (!P) return {};
  char Buf[256] = {};
  std::string R;
  if (std::fgets(Buf, sizeof Buf, P)) R = Buf;
  pclose(P);
  while (!R.empty() && (R.back() == '\n' || R.back() == '\r')) R.pop_back();
  return R;
}

}  // namespace

TEST(QvEditorX11, TypesSelectsReplacesAndTakesAScreenshot) {
  TXvfb X;
  if (X.Display().empty()) GTEST_SKIP() << "Xvfb cannot start here (not installed or no display free)";
  const std::string Dir = testing::TempDir();
  const std::string File = Dir + "qv_x11_edit.pas", Shot = Dir + "qv_x11_edit.xwd";
  std::ofstream(File) << "hello world\n";
  const pid_t Ed = Spawn({QV_QVEDITOR, File}, X.Display());
  ASSERT_GT(Ed, 0);
  const std::string W = Shell(X.Display(), "xdotool search --sync --name 'qveditor - '");
  ASSERT_FALSE(W.empty()) << "no editor window";
  Shell(X.Display(), "xdotool type --window " + W + " --delay 20 'big '");
  Shell(X.Display(), "xdotool key --window " + W + " --delay 30 Home shift+Right shift+Right shift+Right ctrl+r");
  const std::string D = Shell(X.Display(), "xdotool search --sync --name 'Replace Text'");
  ASSERT_FALSE(D.empty()) << "no replace form";
  Shell(X.Display(), "xdotool key --window " + D + " --delay 30 Tab");
  Shell(X.Display(), "xdotool type --window " + D + " --delay 20 small");
  Shell(X.Display(), "xdotool key --window " + D + " Return");
  // The form closes once the request is taken.
  std::string Still = "x";
  for (int I = 0; I < 50 && !Still.empty(); ++I) {
    usleep(100000);
    Still = Shell(X.Display(), "xdotool search --name 'Replace Text'");
  }
  EXPECT_TRUE(Still.empty());
  Shell(X.Display(), "xwd -root -silent -out " + Shot);
  struct stat St{};
  EXPECT_EQ(stat(Shot.c_str(), &St), 0);
  EXPECT_GT(St.st_size, 100000);
  kill(Ed, SIGTERM);
  int Status = 0;
  waitpid(Ed, &Status, 0);
  std::remove(Shot.c_str());
  std::remove(File.c_str());
}
