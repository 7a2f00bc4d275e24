/*
 * Tests modal forms, exception handling, message boxes and the state kept by standard controls. A
 * modal call blocks until it gets an answer, so the tests install a handler that runs when a form
 * becomes active and queues clicks or keys for the modal loop to pick up. Screen and Application
 * each hold a single handler shared by the whole program, so a test must clear what it sets before
 * its captured locals go away.
 */
#include "Components/controls/Vcl.uQvBoxes.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace qv;

namespace {

// Runs Answer whenever a new form becomes active (a modal form is active before its
// loop runs, so queued input is handled by that loop).
struct TAnswer {
  // The handler slot is global and its former content is not saved, so two of these must not be
  // alive together: the first to be destroyed would clear the slot for both.
  explicit TAnswer(std::function<void(TCustomForm*)> A) {
    Screen()->OnActiveFormChange = [A](TObject*) {
      if (TCustomForm* F = Screen()->GetActiveForm()) A(F);
    };
  }
  ~TAnswer() { Screen()->OnActiveFormChange = nullptr; }
};

// Posts rather than sends, so that the click waits in the queue until the modal loop runs. The
// last argument packs y into the high word and x into the low word, here (5, 5). A null control,
// or one that is no TWinControl, fails the test without posting anything.
void PostClick(TControl* C) {
  auto* W = dynamic_cast<TWinControl*>(C);
  ASSERT_NE(W, nullptr);
  PostMessage(W->Handle(), WM_LBUTTONDOWN, 0, 0x00050005);
  PostMessage(W->Handle(), WM_LBUTTONUP, 0, 0x00050005);
}

}  // namespace

TEST(Forms, ModalLoopReturnsTheModalResult) {
  TForm F(nullptr);
  F.SetName("Dlg");
  auto* Ok = new TButton(&F);
  Ok->SetParent(&F);
  Ok->SetModalResult(mrOk);
  Ok->SetDefault(true);
  auto* Edit = new TEdit(&F);
  Edit->SetParent(&F);
  int Shown = 0, Closed = 0;
  F.OnShow = [&](TObject*) { ++Shown; };
  F.OnClose = [&](TObject*, TCloseAction&) { ++Closed; };
  {
    TAnswer A([&](TCustomForm* Active) {
      if (Active == &F) PostClick(Ok);
    });
    EXPECT_EQ(F.ShowModal(), mrOk);
  }
  // ShowModal hides the form when it returns, which is what lets the same form be shown again
  // below.
  EXPECT_FALSE(F.GetVisible());
  EXPECT_EQ(Shown, 1);
  EXPECT_EQ(Closed, 1);

  // Return clicks the default button even from an edit; a button of another result.
  {
    TAnswer A([&](TCustomForm* Active) {
      if (Active != &F) return;
      // Focus moves off the button first, so Return arrives at the edit and the default button has
      // to be found by the form.
      Edit->SetFocus();
      PostMessage(Edit->Handle(), WM_KEYDOWN, VK_RETURN, '\r');
    });
    EXPECT_EQ(F.ShowModal(), mrOk);
  }
  EXPECT_EQ(Edit->GetText(), "");

  // Close on a modal form cancels; OnClose with caNone keeps it open.
  int Refused = 0;
  F.OnClose = [&](TObject*, TCloseAction& Action) {
    // The first close sees 0 and is refused, the second sees 1 and goes through, which leaves
    // Refused at 2.
    if (Refused++ == 0) Action = caNone;
  };
  {
    TAnswer A([&](TCustomForm* Active) {
      if (Active != &F) return;
      // Both closes are queued up front: after the refused one, nothing else would be left to end
      // the loop.
      PostMessage(F.Handle(), WM_CLOSE, 0, 0);
      PostMessage(F.Handle(), WM_CLOSE, 0, 0);
    });
    EXPECT_EQ(F.ShowModal(), mrCancel);
  }
  EXPECT_EQ(Refused, 2);

  // Headless, a modal form that nothing answers fails instead of hanging.
  try {
    (void)F.ShowModal();
    ADD_FAILURE() << "returned";
  } catch (const EInvalidOperation& E) {
    EXPECT_STREQ(E.what(), "Modal form 'Dlg' has no input left");
  }
  // The form is hidden even when ShowModal leaves by an exception.
  EXPECT_FALSE(F.GetVisible());
  F.Show();
  // A form that is already visible cannot be shown modally.
  EXPECT_THROW((void)F.ShowModal(), EInvalidOperation);
}

TEST(Forms, ExceptionsOfMessagesGoToTheHandler) {
  TForm F(nullptr);
  auto* B = new TButton(&F);
  B->SetParent(&F);
  int Clicks = 0;
  B->OnClick = [&](TObject*) {
    // EAbort never reaches OnException, so "silent" is not added to Seen; the EConvertError of the
    // second click is. Neither exception escapes from QvSimulateClick.
    if (++Clicks == 1) throw EAbort("silent");
    throw EConvertError("loud");
  };
  std::string Seen;
  Application()->OnException = [&](TObject*, const Exception& E) { Seen += E.what(); };
  F.Show();
  QvSimulateClick(B, 1, 1);
  EXPECT_EQ(Seen, "");
  QvSimulateClick(B, 1, 1);
  EXPECT_EQ(Seen, "loud");
  // The handler refers to the local Seen, so it must be gone before the test returns.
  Application()->OnException = nullptr;
}

TEST(Forms, MessageBoxesAnswerTheStandardResults) {
  struct TCase {
    const char* Button;
    bool Cancel;
    int Expect;
  };
  // Yes, No and Cancel answer 6, 7 and 2, and Yes and No keep their values whether or not the box
  // has a Cancel button.
  const TCase Cases[] = {{"btnYes", false, 6}, {"btnNo", false, 7}, {"btnYes", true, 6},
                         {"btnNo", true, 7},   {"btnCancel", true, 2}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Button);
    std::string Text, Caption;
    TAnswer A([&](TCustomForm* Box) {
      // Read here because the box is created inside the call below and the test gets hold of it
      // only while it is active.
      Caption = Box->GetText();
      PostClick(Box->FindComponent(C.Button) ? static_cast<TControl*>(Box->FindComponent(C.Button)) : nullptr);
    });
    const int R = C.Cancel ? QvMsgBoxYesNoCancel("Replace?", "") : QvMsgBoxYesNo("Replace?", "");
    EXPECT_EQ(R, C.Expect);
    EXPECT_EQ(Caption, "");
  }
  // Escape cancels the three-button box; the information box closes with OK.
  {
    TAnswer A([](TCustomForm* Box) {
      // The key goes to the Yes button, yet the box must answer Cancel: Escape counts for the
      // whole box, whichever button receives it.
      if (auto* W = dynamic_cast<TWinControl*>(Box->FindComponent("btnYes")))
        PostMessage(W->Handle(), WM_KEYDOWN, VK_ESCAPE, 27);
    });
    EXPECT_EQ(QvMsgBoxYesNoCancel("Go on?", ""), 2);
  }
  {
    bool Seen = false;
    TAnswer A([&](TCustomForm* Box) {
      Seen = Box->FindComponent("btnOK") != nullptr;
      PostClick(static_cast<TControl*>(Box->FindComponent("btnOK")));
    });
    QvMsgBoxInfo("Search string 'x' not found.", "");
    EXPECT_TRUE(Seen);
  }
}

TEST(Forms, StandardControlsKeepTheirState) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 420, 340);
  auto* PC = new TPageControl(&F);
  PC->SetParent(&F);
  PC->SetBounds(8, 8, 387, 255);
  auto* T1 = new TTabSheet(&F);
  T1->SetPageControl(PC);
  T1->SetText("Find");
  auto* T2 = new TTabSheet(&F);
  T2->SetPageControl(PC);
  // The first sheet added becomes the active page by itself; adding the second does not change
  // that.
  EXPECT_EQ(PC->GetActivePage(), T1);
  EXPECT_FALSE(T2->GetVisible());
  PC->SetActivePage(T2);
  EXPECT_TRUE(T2->GetVisible());
  EXPECT_FALSE(T1->GetVisible());
  // Hiding the tabs removes only the tab row. T2 stays the shown page, and the radio group placed
  // on it below can still be clicked.
  T1->SetTabVisible(false);
  T2->SetTabVisible(false);
  EXPECT_EQ(PC->TabHeight(), 0);

  auto* RG = new TRadioGroup(&F);
  RG->SetParent(T2);
  RG->SetBounds(8, 8, 177, 65);
  RG->Items()->Add("Global");
  RG->Items()->Add("Selected text");
  EXPECT_EQ(RG->GetItemIndex(), -1);
  RG->SetItemIndex(1);
  EXPECT_THROW(RG->SetItemIndex(2), EListError);
  F.Show();
  // The item rows start 16 pixels down, below the caption, so y = 21 is 5 pixels into the first
  // row and selects item 0.
  QvSimulateClick(RG, 20, 16 + 5);
  EXPECT_EQ(RG->GetItemIndex(), 0);

  auto* CB = new TComboBox(&F);
  CB->SetParent(&F);
  CB->Items()->Add("one");
  CB->Items()->Add("two");
  CB->SetItemIndex(1);
  EXPECT_EQ(CB->GetText(), "two");
}
