/*
 * Drives the editor's find and replace form through simulated keys and mouse messages, then checks
 * the caret, selection, text and message boxes that result. Open stores a setup step and sends
 * Ctrl+F or Ctrl+R; the active form handler runs that step on the form once it appears and answers
 * the message boxes that follow. Search settings carry over from one Open to the next within a
 * test, and some steps rely on that. FormLayouts instead builds the form directly, without going
 * through the editor.
 */
#include "Components/codeeditor/fQvCodeEditSearchReplaceDlg.h"
#include "Components/codeeditor/uQvCodeEdit.h"
#include "Platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Answers every modal form that becomes active: the find form with Fill, message boxes
// with the next of Answers ("yes", "no", "cancel", "ok"), recording their texts.
struct TSearchFixture : testing::Test {
  TForm Form{nullptr};
  // Owned by Form, which deletes it, so the fixture must not.
  TQvCodeEdit* Ed = nullptr;
  std::function<void(TFrmCodeEditSearchReplaceDlg*)> Fill;
  // Taken from the front, one per message box; once it is empty, boxes get "ok".
  std::vector<std::string> Answers;
  // Grows across searches, so a test clears it before counting the boxes of a new one.
  std::vector<std::string> Boxes;
  void SetUp() override {
    Form.SetBounds(0, 0, 640, 400);
    Ed = new TQvCodeEdit(&Form);
    Ed->SetParent(&Form);
    Ed->SetBounds(0, 0, 620, 380);
    Form.Show();
    Ed->SetFocus();
    Screen()->OnActiveFormChange = [this](TObject*) {
      TCustomForm* F = Screen()->GetActiveForm();
      if (auto* D = dynamic_cast<TFrmCodeEditSearchReplaceDlg*>(F)) {
        if (Fill) Fill(D);
        return;
      }
      // The handler also runs when focus returns to the editor's form, which must not use up an
      // answer.
      if (!F || F == &Form) return;
      std::string Text;
      for (int I = 0; I < F->ControlCount(); ++I)
        if (auto* L = dynamic_cast<TLabel*>(F->Controls(I))) Text = L->GetText();
      Boxes.push_back(Text);
      const std::string A = Answers.empty() ? "ok" : Answers.front();
      if (!Answers.empty()) Answers.erase(Answers.begin());
      const char* Name = A == "yes" ? "btnYes" : A == "no" ? "btnNo" : A == "cancel" ? "btnCancel" : "btnOK";
      if (auto* B = dynamic_cast<TButton*>(F->FindComponent(Name))) B->Click();
    };
  }
  // The handler captures this fixture, so it must be gone before the fixture is destroyed.
  void TearDown() override { Screen()->OnActiveFormChange = nullptr; }
  // Opens the form on a page, lets Fill set it up, and closes it with the button.
  void Open(bool ReplacePage, std::function<void(TFrmCodeEditSearchReplaceDlg*)> Setup, const char* Button = "OK") {
    // Setup and Button are captured by value because Fill stays set after Open returns.
    Fill = [Setup, Button](TFrmCodeEditSearchReplaceDlg* D) {
      Setup(D);
      TButton* B = std::string(Button) == "OK" ? D->btnOK : std::string(Button) == "All" ? D->btnReplaceAll : D->btnCancel;
      // Posted rather than clicked directly, so the press is handled after the activation handler
      // has returned. The coordinates pack x = 2 in the low word and y = 2 in the high word, a
      // point just inside the button.
      PostMessage(B->Handle(), WM_LBUTTONDOWN, 0, 0x00020002);
      PostMessage(B->Handle(), WM_LBUTTONUP, 0, 0x00020002);
    };
    QvSimulateKey(ReplacePage ? 'R' : 'F', {ssCtrl});
  }
  TPoint Caret() { return TPoint{Ed->GetCharPos(), Ed->GetLinePos()}; }
  void At(int Col, int Line) {
    Ed->SetLinePos(Line);
    Ed->SetCharPos(Col);
  }
};

}  // namespace

TEST_F(TSearchFixture, FormLayouts) {
  TFrmCodeEditSearchReplaceDlg D(nullptr);
  EXPECT_EQ(D.GetDlgType(), search);
  EXPECT_EQ(D.GetHeight(), 276);
  EXPECT_EQ(D.GetText(), "Find Text");
  EXPECT_EQ(D.btnOK->GetLeft(), 240);
  EXPECT_FALSE(D.btnReplaceAll->GetVisible());
  EXPECT_EQ(D.pcMain->GetActivePage(), D.tsFind);
  D.SetDlgType(replace);
  EXPECT_EQ(D.GetHeight(), 319);
  EXPECT_EQ(D.GetText(), "Replace Text");
  // Replace All takes the place OK had at 240, and the buttons stand 78 apart: 162, 240, 318.
  EXPECT_EQ(D.btnOK->GetLeft(), 162);
  EXPECT_EQ(D.btnReplaceAll->GetLeft(), 240);
  EXPECT_EQ(D.btnCancel->GetLeft(), 318);
  EXPECT_TRUE(D.btnReplaceAll->GetVisible());
  EXPECT_EQ(D.GetEdtTextToFind(), D.edtReplaceTextToFind);
  EXPECT_EQ(D.GetRgOrigin()->GetItemIndex(), 1);
  // An empty text to find is refused: OK and Replace All are disabled.
  EXPECT_FALSE(D.btnOK->GetEnabled());
  D.edtReplaceTextToFind->SetText("x");
  EXPECT_TRUE(D.btnOK->GetEnabled());
  EXPECT_TRUE(D.btnReplaceAll->GetEnabled());
}

TEST_F(TSearchFixture, OpeningTakesTheSelection) {
  Ed->SetText("one two\nthree\nfour");
  // SelEnd is the anchor and SelStart the moving end; the end column is exclusive, so 4 to 7 is
  // "two".
  Ed->SetSelEnd(TPoint{4, 0});
  Ed->SetSelStart(TPoint{7, 0});
  // Values are copied out while the form is open; Seen just shows that the setup ran and is not
  // dereferenced.
  TFrmCodeEditSearchReplaceDlg* Seen = nullptr;
  int Scope = -1, Origin = -1;
  std::string Find;
  Open(false, [&](TFrmCodeEditSearchReplaceDlg* D) {
    Seen = D;
    Find = D->GetEdtTextToFind()->GetText();
    Scope = D->GetRgScope()->GetItemIndex();
    Origin = D->GetRgOrigin()->GetItemIndex();
  }, "Cancel");
  ASSERT_NE(Seen, nullptr);
  EXPECT_EQ(Find, "two");
  EXPECT_EQ(Scope, 0);
  EXPECT_EQ(Origin, 0);
  EXPECT_FALSE(Ed->SearchOptions().SearchForward && Ed->SearchOptions().SearchString == "two");  // cancel stores nothing
  // This selection spans three lines, and both groups then open at index 1 instead of 0.
  Ed->SetSelEnd(TPoint{1, 0});
  Ed->SetSelStart(TPoint{2, 2});
  Open(false, [&](TFrmCodeEditSearchReplaceDlg* D) {
    Scope = D->GetRgScope()->GetItemIndex();
    Origin = D->GetRgOrigin()->GetItemIndex();
  }, "Cancel");
  EXPECT_EQ(Scope, 1);
  EXPECT_EQ(Origin, 1);
}

TEST_F(TSearchFixture, FindSteps) {
  Ed->SetText("band and\nx and\nAND");
  At(0, 0);
  Open(false, [](TFrmCodeEditSearchReplaceDlg* D) {
    D->edtSearchTextToFind->SetText("and");
    D->chkBxSearchWholeWordsOnly->SetChecked(true);
  });
  EXPECT_EQ(Ed->GetSelected(), "and");
  EXPECT_EQ(Caret(), (TPoint{8, 0}));  // after the separate word at column 5
  QvSimulateKey(VK_F3);
  EXPECT_EQ(Caret(), (TPoint{5, 1}));
  QvSimulateKey(VK_F3);                // case is ignored without the check box
  EXPECT_EQ(Caret(), (TPoint{3, 2}));
  // "AND" was the last match: the search does not wrap to the top, and the caret stays put.
  QvSimulateKey(VK_F3);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], "Search string 'and' not found.");
  EXPECT_EQ(Caret(), (TPoint{3, 2}));

  // Backward from column 0 continues at the end of the line above.
  At(0, 1);
  // The text to find is not set here; "and" remains from the search before.
  Open(false, [](TFrmCodeEditSearchReplaceDlg* D) {
    D->chkBxSearchWholeWordsOnly->SetChecked(false);
    D->chkBxSearchCaseSensitive->SetChecked(true);
    D->rgSearchDirection->SetItemIndex(1);
  });
  // A backward match leaves the caret at its start, column 5, while SelStart holds its end, column
  // 8.
  EXPECT_EQ(Caret(), (TPoint{5, 0}));
  EXPECT_EQ(Ed->GetSelStart(), (TPoint{8, 0}));
  QvSimulateKey(VK_F3);
  EXPECT_EQ(Caret(), (TPoint{1, 0}));  // band
}

TEST_F(TSearchFixture, ReplaceAll) {
  struct TCase {
    bool Backward;
    int Col;
  };
  // Backward starts at column 3, the end of "aaa", so that the three matches lie before the caret.
  for (const TCase C : {TCase{false, 0}, TCase{true, 3}}) {
    SCOPED_TRACE(C.Backward);
    Boxes.clear();
    Ed->SetText("aaa");
    At(C.Col, 0);
    Open(true, [&](TFrmCodeEditSearchReplaceDlg* D) {
      D->edtReplaceTextToFind->SetText("a");
      // The replacement contains the text to find, so inserted text must not be matched again:
      // three matches give six letters, not an endless run.
      D->edtReplaceWith->SetText("aa");
      D->chkBxPromptOnReplace->SetChecked(false);
      D->rgReplaceDirection->SetItemIndex(C.Backward ? 1 : 0);
    }, "All");
    EXPECT_EQ(Ed->Lines()->Strings(0), "aaaaaa");
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], "Search string 'a' not found.");
    // SetText empties the undo list, so the count covers this pass alone: 3 replacements of 2
    // steps.
    EXPECT_EQ(Ed->UndoList()->Count(), 6);  // two steps per replacement
  }
  // With the prompt: No, No, Yes replaces only the third; Cancel stops at once.
  Boxes.clear();
  Ed->SetText("x x x");
  At(0, 0);
  // Three answers go to the prompts, one per "x"; the fourth closes the box shown when no match is
  // left.
  Answers = {"no", "no", "yes", "ok"};
  Open(true, [](TFrmCodeEditSearchReplaceDlg* D) {
    D->edtReplaceTextToFind->SetText("x");
    D->edtReplaceWith->SetText("y");
    D->chkBxPromptOnReplace->SetChecked(true);
    // Set back to forward, as the last pass of the loop above searched backward.
    D->rgReplaceDirection->SetItemIndex(0);
  }, "All");
  EXPECT_EQ(Ed->Lines()->Strings(0), "x x y");
  ASSERT_EQ(Boxes.size(), 4u);
  EXPECT_EQ(Boxes[0], "Do you want to replace this occurrence of 'x'?");
  Boxes.clear();
  Ed->SetText("x x x");
  At(0, 0);
  Answers = {"cancel"};
  // The empty setup reuses the text, prompt and direction of the previous replace. Cancel ends the
  // run without a closing "not found" box and leaves the first match selected.
  Open(true, [](TFrmCodeEditSearchReplaceDlg*) {}, "All");
  EXPECT_EQ(Ed->Lines()->Strings(0), "x x x");
  EXPECT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Ed->GetSelected(), "x");
}
