// What the standard controls look like: disabled controls, radio indicators, combo
// arrows, group box captions and accelerator letters, checked on snapshots.
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qv;

namespace {

int Luma(TColor C) {
  const auto V = static_cast<std::uint32_t>(C);
  return static_cast<int>(((V & 0xFF) + ((V >> 8) & 0xFF) + ((V >> 16) & 0xFF)) / 3);
}

// The darkest pixel inside R of the snapshot.
int Darkest(const TBitmap& B, const TRect& R) {
  int Min = 255;
  for (int Y = R.Top; Y < R.Bottom; ++Y)
    for (int X = R.Left; X < R.Right; ++X) Min = std::min(Min, Luma(B.Pixel(X, Y)));
  return Min;
}

}  // namespace

TEST(StdCtrlsLooks, DisabledControlsPaintTheirTextGrey) {
  struct TCase {
    const char* Name;
    std::function<TControl*(TForm&)> Make;
  };
  const TCase Cases[] = {
      {"button", [](TForm& F) { return new TButton(&F); }},
      {"check box", [](TForm& F) { return new TCheckBox(&F); }},
      {"radio button", [](TForm& F) { return new TRadioButton(&F); }},
      {"label", [](TForm& F) { return new TLabel(&F); }},
      {"combo box", [](TForm& F) {
         auto* C = new TComboBox(&F);
         C->SetStyle(csDropDownList);
         C->Items()->Add("MMMM");
         C->SetItemIndex(0);
         return C;
       }},
      {"edit", [](TForm& F) { return new TEdit(&F); }},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    TForm F(nullptr);
    F.SetBounds(0, 0, 200, 60);
    F.SetColor(clBtnFace);
    TControl* Ctl = C.Make(F);
    Ctl->SetParent(&F);
    if (!dynamic_cast<TComboBox*>(Ctl)) Ctl->SetText("MMMM");
    Ctl->SetBounds(10, 10, 120, 25);
    F.Show();
    // The text area: right of any indicator, left of a combo's button.
    const TRect Text = Rect(28, 12, 100, 33);
    auto On = F.Snapshot();
    EXPECT_LT(Darkest(*On, Text), 60);
    Ctl->SetEnabled(false);
    auto Off = F.Snapshot();
    const int D = Darkest(*Off, Text);
    EXPECT_GE(D, Luma(ColorToRGB(clGrayText)) - 4);
    EXPECT_LT(D, Luma(ColorToRGB(clBtnFace)) - 40);  // still drawn
    if (dynamic_cast<TComboBox*>(Ctl) || dynamic_cast<TEdit*>(Ctl)) {
      EXPECT_EQ(On->Pixel(12, 13), ColorToRGB(clWindow));
      EXPECT_EQ(Off->Pixel(12, 13), ColorToRGB(clBtnFace));
    }
  }
}

TEST(StdCtrlsLooks, RadioIndicatorIsRoundAndComboHasAnArrow) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 200, 120);
  F.SetColor(clBtnFace);
  auto* R = new TRadioButton(&F);
  R->SetParent(&F);
  R->SetBounds(10, 10, 100, 20);
  R->SetChecked(true);
  auto* G = new TRadioGroup(&F);
  G->SetParent(&F);
  G->SetBounds(10, 40, 150, 40);
  G->Items()->Add("one");
  auto* C = new TComboBox(&F);
  C->SetParent(&F);
  C->SetBounds(10, 90, 120, 21);
  F.Show();
  auto B = F.Snapshot();
  // The indicator is 12 pixels across, centred on the control's height.
  const int Top = 10 + (20 - 12) / 2;
  EXPECT_EQ(B->Pixel(10, Top), ColorToRGB(clBtnFace));       // corner outside the circle
  EXPECT_EQ(B->Pixel(10 + 11, Top + 11), ColorToRGB(clBtnFace));
  EXPECT_LT(Luma(B->Pixel(10, Top + 6)), 235);                // the ring at the left
  EXPECT_LT(Luma(B->Pixel(10 + 6, Top + 6)), 60);             // the dot
  EXPECT_EQ(B->Pixel(10 + 6, Top + 2), ColorToRGB(clWindow));  // white between ring and dot
  // One item in a 40-pixel group: its row runs from 16 to 36, the indicator at x 8.
  const int IL = 10 + 8, IT = 40 + 16 + (20 - 12) / 2;
  EXPECT_EQ(B->Pixel(IL, IT), ColorToRGB(clBtnFace));
  EXPECT_LT(Luma(B->Pixel(IL, IT + 6)), 235);
  // The combo's button holds a dark arrow.
  EXPECT_LT(Darkest(*B, Rect(10 + 120 - 17, 92, 10 + 119, 109)), 60);
}

TEST(StdCtrlsLooks, GroupBoxCaptionHasAGapInTheFrame) {
  TForm F(nullptr);
  F.SetBounds(0, 0, 200, 100);
  F.SetColor(clBtnFace);
  auto* G = new TGroupBox(&F);
  G->SetParent(&F);
  G->SetBounds(0, 0, 180, 80);
  G->SetText("Server");
  F.Show();
  auto B = F.Snapshot();
  TCanvas M;
  M.Font().Assign(G->Font());
  const int Line = M.TextHeight("Xy") / 2, W = M.TextWidth("Server");
  EXPECT_EQ(B->Pixel(3, Line), ColorToRGB(clBtnShadow));
  EXPECT_EQ(B->Pixel(7, Line), ColorToRGB(clBtnFace));
  EXPECT_EQ(B->Pixel(8 + W + 1, Line), ColorToRGB(clBtnFace));
  EXPECT_EQ(B->Pixel(8 + W + 6, Line), ColorToRGB(clBtnShadow));
}

TEST(StdCtrlsLooks, AcceleratorIsUnderlinedAndItsMarkDropped) {
  struct TCase {
    const char* Caption;
    const char* Shown;
    std::size_t Accel;
  };
  const TCase Cases[] = {
      {"&Close", "Close", 0}, {"Cop&y...", "Copy...", 3}, {"R&&D", "R&D", std::string::npos},
      {"&&&x", "&x", 1},      {"end&", "end&", std::string::npos}, {"&\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9", 0},
  };
  for (const TCase& C : Cases) {
    std::size_t A = 7;
    EXPECT_EQ(StripAccelChars(C.Caption, &A), C.Shown) << C.Caption;
    EXPECT_EQ(A, C.Accel) << C.Caption;
  }
  // Drawn: the underlined caption has ink below the letters that the plain text has not,
  // under the accelerator only.
  TBitmap Plain(100, 30), Marked(100, 30);
  for (TBitmap* B : {&Plain, &Marked}) {
    B->Canvas()->Brush().Color = clWhite;
    B->Canvas()->FillRect(Rect(0, 0, 100, 30));
    B->Canvas()->Brush().Style = bsClear;
  }
  Plain.Canvas()->TextOutCaption(2, 2, "MMx");
  Marked.Canvas()->TextOutCaption(2, 2, "M&Mx");
  EXPECT_EQ(Plain.Canvas()->CaptionWidth("MMx"), Marked.Canvas()->CaptionWidth("M&Mx"));
  const int M = Plain.Canvas()->TextWidth("M");
  int Extra = 0, Outside = 0;
  for (int Y = 0; Y < 30; ++Y)
    for (int X = 0; X < 100; ++X)
      if (Plain.Pixel(X, Y) != Marked.Pixel(X, Y)) ++((X >= 2 + M && X < 2 + 2 * M + 1) ? Extra : Outside);
  EXPECT_GT(Extra, M / 2);
  EXPECT_EQ(Outside, 0);
  // A label sizes itself to what it shows; without ShowAccelChar (message texts) the
  // "&" stays.
  TLabel L(nullptr);
  L.SetText("Tom & Jerry &Co");
  EXPECT_EQ(L.GetWidth(), Plain.Canvas()->TextWidth("Tom  Jerry Co"));
  L.SetShowAccelChar(false);
  EXPECT_EQ(L.GetWidth(), Plain.Canvas()->TextWidth("Tom & Jerry &Co"));
}
