/*
 * Builds a small modal form around a text and a row of buttons, runs it and turns its modal result
 * into the answer. The public functions differ in the button list they hand to ShowBox and in how
 * they treat a result that belongs to none of their buttons. Each call makes its own form and
 * frees it on return, so nothing is kept between boxes.
 */
#include "Components/controls/Vcl.uQvBoxes.h"

#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <memory>

namespace qv {

namespace {

struct TButtonSpec {
  const char* Name;
  const char* Caption;
  TModalResult Result;
};

int ShowBox(std::string_view Text, std::string_view Caption, std::initializer_list<TButtonSpec> Buttons,
            bool CancelIsLast) {
  auto F = std::make_unique<TForm>(nullptr);
  F->SetName("QvMsgBox");
  F->SetText(Caption);
  F->SetPosition(poScreenCenter);
  F->SetBorderStyle(bsDialog);
  auto* L = new TLabel(F.get());
  L->SetParent(F.get());
  L->SetLeft(16);
  L->SetTop(16);
  L->SetShowAccelChar(false);  // a message is shown as it is, "&" included
  // Set before the width and height are read below, since the label sizes itself to its text.
  L->SetText(Text);
  const int N = static_cast<int>(Buttons.size());
  // Buttons are 75 wide with gaps of 8, so two take 158. With a label 200 wide, Width becomes 232,
  // the row starts at 37 and the second button at 120.
  const int RowWidth = N * 75 + (N - 1) * 8;
  const int Width = std::max(L->GetWidth() + 32, RowWidth + 32);
  F->SetBounds(0, 0, Width, L->GetHeight() + 32 + 25 + 16);
  int Left = (Width - RowWidth) / 2, I = 0;
  for (const auto& S : Buttons) {
    auto* B = new TButton(F.get());
    B->SetName(S.Name);
    B->SetParent(F.get());
    B->SetBounds(Left, L->GetHeight() + 32, 75, 25);
    B->SetText(S.Caption);
    B->SetModalResult(S.Result);
    B->SetDefault(I == 0);
    B->SetCancel(CancelIsLast && I == N - 1);
    Left += 83;
    ++I;
  }
  return F->ShowModal();
}

}  // namespace

void QvMsgBoxInfo(std::string_view Text, std::string_view Caption) {
  (void)ShowBox(Text, Caption, {{"btnOK", "OK", mrOk}}, true);
}

void QvMsgBoxError(std::string_view Text, std::string_view Caption) {
  (void)ShowBox(Text, Caption, {{"btnOK", "OK", mrOk}}, true);
}

int QvMsgBoxYesNo(std::string_view Text, std::string_view Caption) {
  const int R = ShowBox(Text, Caption, {{"btnYes", "&Yes", mrYes}, {"btnNo", "&No", mrNo}}, false);
  // The box can be closed without pressing a button; that result is folded into no.
  return R == mrYes ? mrYes : mrNo;
}

int QvMsgBoxYesNoCancel(std::string_view Text, std::string_view Caption) {
  const int R = ShowBox(Text, Caption,
                        {{"btnYes", "&Yes", mrYes}, {"btnNo", "&No", mrNo}, {"btnCancel", "Cancel", mrCancel}}, true);
  return R == mrYes || R == mrNo ? R : mrCancel;
}

}  // namespace qv
