/*
 * Checks how controls paint, take messages, hold focus, own the caret, use the clipboard and
 * follow their parent's size. A probe control paints a fixed picture and logs what reaches it, so
 * the tests compare pixels from a snapshot or the order of log entries. Input goes in through
 * posted or sent messages and the simulated key, text and click calls. Message queue, focus, caret
 * and clipboard are reached through global functions rather than through a form, so each test sets
 * up the part of that state it relies on.
 */
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/Controls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// A control that paints a red square, an opaque text run and a clipped fill, and logs
// the messages and keys it receives.
class TProbe : public TCustomControl {
public:
  explicit TProbe(TComponent* AOwner) : TCustomControl(AOwner) {
    SetBounds(0, 0, 100, 50);
    SetTabStop(true);
  }
  std::vector<std::string> Log;
  int TextWidth = 0;

  // Messages in the WM_USER range are logged, answered with 42 and kept from the base class, so a
  // caller that gets 42 knows this method ran. CM_ENTER and CM_EXIT are only logged and still go
  // on to the base.
  void WndProc(TMessage& M) override {
    if (M.Msg >= WM_USER && M.Msg < WM_USER + 100) {
      Log.push_back("user" + std::to_string(M.Msg - WM_USER));
      // Posting from inside the handler puts user9 behind whatever is already queued, which the
      // ordering test relies on.
      if (M.Msg == WM_USER + 1 && M.WParam == 1) PostMessage(Handle(), WM_USER + 9, 0, 0);
      M.Result = 42;
      return;
    }
    if (M.Msg == WM_ERASEBKGND) {
      M.Result = 1;
      return;
    }
    if (M.Msg == CM_ENTER) Log.push_back("enter");
    if (M.Msg == CM_EXIT) Log.push_back("exit");
    if (M.Msg == WM_GETDLGCODE) {
      // Claims the arrow keys but not Tab, so Left arrives in KeyDown while Tab stays free for
      // moving the focus.
      M.Result = DLGC_WANTARROWS;
      return;
    }
    TCustomControl::WndProc(M);
  }

protected:
  void Paint() override {
    TCanvas* C = Canvas();
    C->Brush().Color = clWhite;
    C->FillRect(ClientRect());
    C->Brush().Color = clRed;
    C->FillRect(Rect(2, 2, 12, 12));
    C->Font().SetName("Courier New");
    C->Font().SetSize(10);
    C->Brush().Color = clAqua;
    C->TextOut(20, 2, "ab");
    // Measured while the font used for the text is still set; the pixel test uses it to find the
    // column where the aqua cell ends.
    TextWidth = C->TextWidth("ab");
    // The fill below spans x 50 to 100, but this clip lets only columns 60 to 69 turn blue.
    C->SetClipRect(Rect(60, 0, 70, 50));
    C->Brush().Color = clBlue;
    C->FillRect(Rect(50, 0, 100, 50));
    C->ClearClip();
  }
  void KeyDown(Word& Key, TShiftState Shift) override {
    // S comes from the Shift argument and C from GetKeyState, so one entry checks both sources.
    // The entry is written before the base call because Key is passed by reference and could be
    // changed there.
    Log.push_back("down" + std::to_string(Key) + (Shift.Contains(ssShift) ? "S" : "") +
                  (GetKeyState(VK_CONTROL) < 0 ? "C" : ""));
    TCustomControl::KeyDown(Key, Shift);
  }
  void KeyPress(Char& Key) override {
    Log.push_back(std::string("char") + std::to_string(static_cast<unsigned>(Key)));
    TCustomControl::KeyPress(Key);
  }
};

}  // namespace

TEST(Controls, ProbePaintsToPNGPixels) {
  TProbe P(nullptr);
  auto B = P.Snapshot();
  // Colours hold red in the low byte and blue in the high one, so 0x0000FF is red. Right and
  // bottom edges are exclusive: the square from 2 to 12 ends at pixel 11.
  EXPECT_EQ(B->Pixel(2, 2), 0x0000FF);
  EXPECT_EQ(B->Pixel(11, 11), 0x0000FF);
  EXPECT_EQ(B->Pixel(12, 12), 0xFFFFFF);
  EXPECT_EQ(B->Pixel(20, 2), 0xFFFF00);                  // opaque text background
  EXPECT_EQ(B->Pixel(20 + P.TextWidth - 1, 2), 0xFFFF00);
  EXPECT_EQ(B->Pixel(20 + P.TextWidth, 2), 0xFFFFFF);
  EXPECT_EQ(B->Pixel(55, 20), 0xFFFFFF);                  // outside the clip
  EXPECT_EQ(B->Pixel(65, 20), 0xFF0000);                  // inside
  EXPECT_EQ(B->Pixel(75, 20), 0xFFFFFF);

  // A child is drawn at its place within the parent, clipped to its bounds.
  TForm F(nullptr);
  F.SetBounds(0, 0, 200, 100);
  F.SetColor(clGreen);
  TProbe* Child = new TProbe(&F);
  Child->SetParent(&F);
  Child->SetBounds(50, 30, 100, 50);
  auto FB = F.Snapshot();
  EXPECT_EQ(FB->Pixel(10, 10), 0x008000);
  // The child sits at (50, 30), so form pixel (52, 32) is its own (2, 2), the red square. Likewise
  // (115, 50) is its (65, 20), inside the blue clip.
  EXPECT_EQ(FB->Pixel(52, 32), 0x0000FF);
  EXPECT_EQ(FB->Pixel(115, 50), 0xFF0000);
  const std::string Path = testing::TempDir() + "qv_vcl_form.png";
  F.SaveToPNG(Path);
  // Deletes the picture and at the same time proves that it was written, since remove fails for a
  // file that does not exist.
  EXPECT_EQ(std::remove(Path.c_str()), 0);
}

TEST(Controls, PostKeepsOrderSendRunsAtOnce) {
  TProbe P(nullptr);
  EXPECT_TRUE(PostMessage(P.Handle(), WM_USER + 1, 1, 0));  // posts user9 when handled
  EXPECT_TRUE(PostMessage(P.Handle(), WM_USER + 2, 0, 0));
  // Runs WndProc before returning, ahead of the two messages still queued, hence user3 alone in
  // the log at this point.
  EXPECT_EQ(SendMessage(P.Handle(), WM_USER + 3, 0, 0), 42);
  EXPECT_EQ(P.Log, (std::vector<std::string>{"user3"}));
  Application()->ProcessMessages();
  // user9 is posted while user1 is being handled; user2 was already waiting, so it goes first.
  EXPECT_EQ(P.Log, (std::vector<std::string>{"user3", "user1", "user2", "user9"}));
  EXPECT_EQ(P.Perform(WM_USER + 4), 42);

  // A message posted to a control that is gone is dropped.
  HWND Gone;
  {
    TProbe Q(nullptr);
    Gone = Q.Handle();
    // Still queued when Q is destroyed at the end of this block; the ProcessMessages call at the
    // end of the test has to get past it.
    EXPECT_TRUE(PostMessage(Gone, WM_USER + 1, 0, 0));
  }
  EXPECT_FALSE(PostMessage(Gone, WM_USER + 1, 0, 0));
  EXPECT_EQ(SendMessage(Gone, WM_USER + 1, 0, 0), 0);
  Application()->ProcessMessages();
}

TEST(Controls, FocusAndKeyRouting) {
  TForm F(nullptr);
  auto* A = new TProbe(&F);
  A->SetParent(&F);
  auto* B = new TProbe(&F);
  B->SetParent(&F);
  F.Show();
  EXPECT_TRUE(A->Focused());  // first control in tab order
  EXPECT_EQ(A->Log, (std::vector<std::string>{"enter"}));
  B->SetFocus();
  EXPECT_EQ(A->Log.back(), "exit");
  EXPECT_EQ(B->Log.back(), "enter");
  EXPECT_EQ(F.GetActiveControl(), B);
  EXPECT_EQ(GetFocus(), B->Handle());

  // Keys reach the focused control: the key first, its character after; the shift
  // state is that of the moment the key was pressed.
  B->Log.clear();
  QvSimulateKey('A', {ssShift});
  QvSimulateKey('A', {ssCtrl});
  // Shift+A gives character 65, while Ctrl+A gives the control character 1 (65 - 64).
  EXPECT_EQ(B->Log, (std::vector<std::string>{"down65S", "char65", "down65C", "char1"}));
  EXPECT_FALSE(GetKeyState(VK_SHIFT) < 0);

  // Arrows are wanted by the probe; Tab is not, so the form moves the focus.
  B->Log.clear();
  QvSimulateKey(VK_LEFT);
  EXPECT_EQ(B->Log, (std::vector<std::string>{"down37"}));
  QvSimulateKey(VK_TAB);
  // B is last in the tab order, so Tab wraps round to A.
  EXPECT_TRUE(A->Focused());

  // KeyPreview: the form sees the key first and may swallow it.
  F.SetKeyPreview(true);
  // Setting Key to 0 ends its journey: F3 never shows up in A's log, while F1 (112) passes
  // through.
  F.OnKeyDown = [](TObject*, Word& Key, TShiftState) {
    if (Key == VK_F3) Key = 0;
  };
  A->Log.clear();
  QvSimulateKey(VK_F3);
  QvSimulateKey(VK_F1);
  EXPECT_EQ(A->Log, (std::vector<std::string>{"down112"}));
  F.Hide();
  EXPECT_EQ(GetFocus(), 0u);
}

TEST(Controls, MouseClicksGoToTheControlUnderThem) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 300, 200);
  auto* Btn = new TButton(&F);
  Btn->SetParent(&F);
  Btn->SetBounds(10, 10, 75, 25);
  int Clicks = 0;
  Btn->OnClick = [&](TObject*) { ++Clicks; };
  auto* Chk = new TCheckBox(&F);
  Chk->SetParent(&F);
  Chk->SetBounds(10, 50, 97, 17);
  F.Show();
  // The point is relative to the control, not to the form; the check box click at (3, 3) works the
  // same way.
  QvSimulateClick(Btn, 5, 5);
  QvSimulateClick(Chk, 3, 3);
  EXPECT_EQ(Clicks, 1);
  EXPECT_TRUE(Chk->GetChecked());
  EXPECT_TRUE(Chk->Focused());
  // Space goes to the focused control, so this depends on the click above having focused the check
  // box, and it toggles the box back.
  QvSimulateKey(VK_SPACE);
  EXPECT_FALSE(Chk->GetChecked());
}

TEST(Controls, CaretBelongsToOneWindow) {
  TProbe A(nullptr), B(nullptr);
  EXPECT_TRUE(CreateCaret(A.Handle(), 2, 16));
  EXPECT_TRUE(SetCaretPos(34, 16));
  // A new caret starts hidden and appears only after ShowCaret is called with its owner's handle;
  // B's handle is refused.
  EXPECT_FALSE(QvCaretInfo().Visible);
  EXPECT_TRUE(ShowCaret(A.Handle()));
  EXPECT_FALSE(ShowCaret(B.Handle()));
  TPoint P;
  EXPECT_TRUE(GetCaretPos(P));
  EXPECT_EQ(P, (TPoint{34, 16}));
  const TQvCaretInfo I = QvCaretInfo();
  EXPECT_EQ(I.Owner, A.Handle());
  EXPECT_TRUE(I.Visible);
  // Position comes from SetCaretPos and size from CreateCaret.
  EXPECT_EQ(I.Bounds, Bounds(34, 16, 2, 16));
  EXPECT_TRUE(HideCaret(A.Handle()));
  EXPECT_FALSE(QvCaretInfo().Visible);
  EXPECT_TRUE(CreateCaret(B.Handle(), 10, 10));  // a new caret replaces the old one
  EXPECT_EQ(QvCaretInfo().Owner, B.Handle());
  EXPECT_TRUE(DestroyCaret());
  EXPECT_FALSE(DestroyCaret());
  {
    TProbe C(nullptr);
    CreateCaret(C.Handle(), 2, 2);
  }
  EXPECT_EQ(QvCaretInfo().Owner, 0u);  // a destroyed window takes its caret along
}

TEST(Controls, ClipboardRoundTripAndEdit) {
  Clipboard()->SetAsText("h\xC3\xA9llo");
  EXPECT_EQ(Clipboard()->GetAsText(), "h\xC3\xA9llo");
  EXPECT_TRUE(Clipboard()->HasFormat(CF_TEXT));
  Clipboard()->Clear();
  EXPECT_FALSE(Clipboard()->HasFormat(CF_TEXT));

  TForm F(nullptr);
  auto* E = new TEdit(&F);
  E->SetParent(&F);
  F.Show();
  // The last character takes two bytes in UTF-8; one Backspace must remove both, or half a
  // character would stay in the text.
  QvSimulateText("ab\xC3\xA9");
  EXPECT_EQ(E->GetText(), "ab\xC3\xA9");
  QvSimulateKey(VK_BACK);
  EXPECT_EQ(E->GetText(), "ab");
  E->SelectAll();
  QvSimulateKey('C', {ssCtrl});
  EXPECT_EQ(Clipboard()->GetAsText(), "ab");
  // End drops the selection left by SelectAll. Without it the paste would replace "ab" with itself
  // instead of appending to "abab".
  QvSimulateKey(VK_END);
  QvSimulateKey('V', {ssCtrl});
  EXPECT_EQ(E->GetText(), "abab");
}

TEST(Controls, AnchorsFollowTheParentsSize) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 400, 300);
  auto* B = new TButton(&F);
  B->SetParent(&F);
  B->SetBounds(300, 250, 75, 25);
  B->SetAnchors({akRight, akBottom});
  auto* P = new TPageControl(&F);
  P->SetParent(&F);
  P->SetBounds(8, 8, 384, 230);
  P->SetAnchors({akLeft, akTop, akRight, akBottom});
  // The form grows by 20 across and shrinks by 40 down. The button, held right and bottom, moves:
  // 300 + 20 = 320 and 250 - 40 = 210. The page control, held on all four sides, stretches
  // instead: 384 + 20 = 404 and 230 - 40 = 190.
  F.SetBounds(0, 0, 420, 260);
  EXPECT_EQ(B->GetLeft(), 320);
  EXPECT_EQ(B->GetTop(), 210);
  EXPECT_EQ(P->GetWidth(), 404);
  EXPECT_EQ(P->GetHeight(), 190);
}

TEST(Controls, ScrollBarClampsAndNotifies) {
  TScrollBar S(nullptr);
  int Changes = 0;
  S.OnChange = [&](TObject*) { ++Changes; };
  S.SetMax(110);
  S.SetPageSize(10);
  S.SetPosition(500);
  // The highest position leaves room for one page: 110 - 10 + 1 = 101.
  EXPECT_EQ(S.GetPosition(), 101);
  S.SetPosition(-3);
  EXPECT_EQ(S.GetPosition(), 0);
  // OnChange was set before SetMax and SetPageSize, so the count also shows that those two calls
  // fire nothing; only the two moves do.
  EXPECT_EQ(Changes, 2);
  S.SetKind(sbVertical);
  EXPECT_EQ(S.GetWidth(), 17);
}
