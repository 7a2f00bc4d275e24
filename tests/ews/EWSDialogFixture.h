// Scripted modal flows for the mail-services dialogs: each form that becomes active for
// the first time runs the next script (or is cancelled when none is left); message boxes
// are answered from Answers ("ok", "yes", "no") and their texts recorded. The server
// data holds one reachable service with a logon and two stores.
#pragma once

#include "Packages/ews/uQvEWSServer.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace qv::test {

inline constexpr const char cServiceUrl[] = "https://mail.test/ews/exchange.asmx";

struct TDialogFixture : testing::Test {
  TQvEWSServer& Srv = QvEWSServer();
  std::deque<std::function<void(TCustomForm*)>> Scripts;
  std::deque<std::string> Answers;
  std::vector<std::string> Boxes;
  std::vector<std::string> Shown;  // names of the scripted forms, in order

  void SetUp() override {
    Srv.Clear();
    Srv.AddServiceUrl(cServiceUrl);
    Srv.AddAutodiscover("corp.test", cServiceUrl);
    Srv.AddLogon("ann@corp.test", "pw");
    Srv.AddOAuthApp("app-1");
    Srv.AddMsgStore("ann@corp.test", "Ann")->AddStandardFolders();
    Srv.AddMsgStore("shared@corp.test")->AddStandardFolders();
    Screen()->OnActiveFormChange = [this](TObject*) { Activated(Screen()->GetActiveForm()); };
  }
  void TearDown() override {
    Screen()->OnActiveFormChange = nullptr;
    Srv.Clear();
    EXPECT_TRUE(Scripts.empty()) << Scripts.size() << " scripts left";
  }

  void Activated(TCustomForm* F) {
    if (!F || F->GetTag() != 0 || !F->Modal()) return;
    F->SetTag(1);  // first activation only: a box closing re-activates its owner
    if (F->GetName() == "QvMsgBox") {
      for (int I = 0; I < F->ControlCount(); ++I)
        if (auto* L = dynamic_cast<TLabel*>(F->Controls(I))) Boxes.push_back(L->GetText());
      const std::string A = Answers.empty() ? "ok" : Answers.front();
      if (!Answers.empty()) Answers.pop_front();
      const char* Name = A == "yes" ? "btnYes" : A == "no" ? "btnNo" : "btnOK";
      dynamic_cast<TButton*>(F->FindComponent(Name))->Click();
      return;
    }
    Shown.push_back(F->GetName());
    if (Scripts.empty()) {
      F->SetModalResult(mrCancel);
      return;
    }
    auto S = std::move(Scripts.front());
    Scripts.pop_front();
    S(F);
    if (F->GetModalResult() == mrNone) F->SetModalResult(mrCancel);
  }

  /// Writes a screenshot of the form under the build folder.
  static void Shot(TControl* F, const std::string& Name) {
    const std::string Dir = QV_SHOT_DIR;
    ::mkdir(Dir.c_str(), 0755);
    F->SaveToPNG(Dir + "/" + Name + ".png");
    struct stat St {};
    EXPECT_EQ(::stat((Dir + "/" + Name + ".png").c_str(), &St), 0);
    EXPECT_GT(St.st_size, 1000);
  }
};

}  // namespace qv::test
