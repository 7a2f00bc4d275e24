// The profile editor in a real window under Xvfb: Return on the default button tests the
// settings, and Return again leaves with OK. Skipped, with the reason, only where Xvfb
// cannot start.
#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Packages/ews/uQvEWSConsts.h"
#include "tests/ews/EWSDialogFixture.h"
#include "tests/vcl/XvfbFixture.h"

#include <sys/wait.h>

using namespace qv;
using namespace qv::test;

namespace {

using TProfileFormX11 = TDialogFixture;

bool PressReturn(const TXvfb& X, unsigned long Win) {
  const pid_t T = Spawn({"xdotool", "key", "--window", std::to_string(Win), "Return"}, X.Display());
  if (T <= 0) return false;
  int Status = 0;
  bool Exited = false;
  PumpUntil([&] { return Exited || (Exited = waitpid(T, &Status, WNOHANG) == T); }, 5000);
  return Exited && WIFEXITED(Status) && WEXITSTATUS(Status) == 0;
}

}  // namespace

TEST_F(TProfileFormX11, ReturnTestsThenLeavesWithOK) {
  TXvfb X;
  if (X.Display().empty()) GTEST_SKIP() << "Xvfb cannot start here (not installed or no display free)";
  QvUseBackend(bkX11, X.Display());
  {
    TQvEWSCustomSession S(nullptr);
    S.SetServiceUrl(cServiceUrl);
    S.GetCredentials()->SetUserName("ann@corp.test");
    S.GetCredentials()->SetPassword("pw");
    TFrmEWSProfile F(nullptr);
    F.LoadFromSession(&S);
    F.Show();
    const unsigned long Win = QvNativeWindow(&F);
    ASSERT_NE(Win, 0u);
    PumpUntil([] { return false; }, 200);  // mapped and painted
    ASSERT_TRUE(PressReturn(X, Win)) << "xdotool failed";
    ASSERT_TRUE(PumpUntil([&] { return F.btnOK->GetEnabled(); }, 5000));
    EXPECT_EQ(Boxes, std::vector<std::string>{SEWSProfileOk});
    EXPECT_TRUE(F.btnOK->GetDefault());
    Shot(&F, "profile-editor-x11");
    ASSERT_TRUE(PressReturn(X, Win));
    EXPECT_TRUE(PumpUntil([&] { return F.GetModalResult() == mrOk; }, 5000));
  }
  QvUseBackend(bkHeadless);
}
