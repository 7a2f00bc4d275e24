// Radio buttons, list boxes, password edits and the panel's own background.
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

using namespace qv;

TEST(StdCtrlsBehaviour, RadioButtonsOfOneParentExcludeEachOther) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 200, 120);
  auto* G = new TGroupBox(&F);
  G->SetParent(&F);
  auto* A = new TRadioButton(&F);
  auto* B = new TRadioButton(&F);
  auto* Other = new TRadioButton(&F);  // another parent: not touched
  // Exclusion works per parent, so A and B must share the group box, although the form owns all
  // three buttons.
  for (auto* R : {A, B}) R->SetParent(G);
  Other->SetParent(&F);
  A->SetBounds(8, 20, 100, 17);
  B->SetBounds(8, 40, 100, 17);
  int Clicks = 0;
  B->OnClick = [&](TObject*) { ++Clicks; };
  A->SetChecked(true);
  Other->SetChecked(true);
  F.Show();
  // Checking B by a click unchecks A, leaves Other alone and runs B's OnClick once.
  QvSimulateClick(B, 5, 5);
  EXPECT_TRUE(B->GetChecked());
  EXPECT_FALSE(A->GetChecked());
  EXPECT_TRUE(Other->GetChecked());
  EXPECT_EQ(Clicks, 1);
  B->SetChecked(false);  // unchecking checks nothing else and runs no event
  EXPECT_FALSE(A->GetChecked());
  EXPECT_EQ(Clicks, 1);
}

TEST(StdCtrlsBehaviour, ListBoxSelectsByClickAndArrowsAndReportsIt) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 200, 200);
  auto* L = new TListBox(&F);
  L->SetParent(&F);
  L->SetBounds(0, 0, 150, 100);
  for (const char* S : {"a", "b", "c"}) L->Items()->Add(S);
  std::vector<int> Seen;
  L->OnClick = [&](TObject*) { Seen.push_back(L->GetItemIndex()); };
  F.Show();
  (void)F.Snapshot();  // lays out the rows with the real font height
  // Skips the first row's height and lands just inside the second row, so item 1 is selected.
  QvSimulateClick(L, 10, 2 + L->GetItemHeight() + 2);
  L->SetFocus();
  QvSimulateKey(VK_DOWN);
  QvSimulateKey(VK_DOWN);  // already on the last: no event
  L->SetItemIndex(0);      // from code: no event
  // The click gives 1 and the first Down gives 2; the second Down and the change from code add
  // nothing.
  EXPECT_EQ(Seen, (std::vector<int>{1, 2}));
  L->Items()->Delete(0);
  // Two items are left, so 5 is out of range and clears the selection instead of throwing.
  L->SetItemIndex(5);
  EXPECT_EQ(L->GetItemIndex(), -1);
}

TEST(StdCtrlsBehaviour, PasswordEditRefusesCopyAndPanelPaintsItsOwnColour) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 200, 100);
  F.SetColor(clBtnFace);
  auto* E = new TEdit(&F);
  E->SetParent(&F);
  E->SetText("secret");
  E->SetPasswordChar('*');
  Clipboard()->SetAsText("before");
  E->SelectAll();
  // Perform hands the message straight to the edit, so neither focus nor a visible form is needed.
  // Cut must neither fill the clipboard nor remove the text.
  E->Perform(WM_COPY);
  E->Perform(WM_CUT);
  EXPECT_EQ(Clipboard()->GetAsText(), "before");
  EXPECT_EQ(E->GetText(), "secret");

  auto* P = new TPanel(&F);
  P->SetParent(&F);
  P->SetBounds(0, 40, 200, 40);
  P->SetBevelOuter(bvNone);
  P->SetColor(clWhite);
  // The point (100, 60) lies inside the panel, which covers y 40 to 79. Its white shows only once
  // ParentBackground is off, even though the colour was set earlier.
  EXPECT_NE(F.Snapshot()->Pixel(100, 60), 0xFFFFFF);  // takes the parent's background
  P->SetParentBackground(false);
  EXPECT_EQ(F.Snapshot()->Pixel(100, 60), 0xFFFFFF);
}
