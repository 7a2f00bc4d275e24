/*
 * Paints a panel, a bevel and an image. The panel draws on a temporary canvas over the context it
 * is given, while the other two draw on their own Canvas in Paint. Edge, shared by panel and
 * bevel, draws the one-pixel border that looks raised or sunken.
 */
#include "Platform/vcl/ExtCtrls.h"

#include <cairo.h>

namespace qv {

namespace {

// Draws left and top in one colour, then right and bottom in the other, as one path: the second
// half starts where the pen stopped, so the order of calls matters. Right and Bottom lie just
// outside the border, hence the - 1.
void Edge(TCanvas& C, const TRect& R, bool Raised) {
  C.Pen().Color = Raised ? clBtnHighlight : clBtnShadow;
  C.MoveTo(R.Left, R.Bottom - 1);
  C.LineTo(R.Left, R.Top);
  C.LineTo(R.Right - 1, R.Top);
  C.Pen().Color = Raised ? clBtnShadow : clBtnHighlight;
  C.LineTo(R.Right - 1, R.Bottom - 1);
  C.LineTo(R.Left, R.Bottom - 1);
}

}  // namespace

// ---------------------------------------------------------------------------
// TPanel
// ---------------------------------------------------------------------------
TPanel::TPanel(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 185, 41); }

void TPanel::SetParentBackground(bool Value) {
  FParentBackground = Value;
  Invalidate();
}

void TPanel::PaintWindow(cairo_t* Cr) {
  TCanvas C;
  C.SetHandle(Cr);
  C.Brush().Style = bsSolid;
  C.Brush().Color = FParentBackground && GetParent() ? GetParent()->GetColor() : GetColor();
  C.FillRect(ClientRect());
  if (FOuter == bvRaised || FOuter == bvLowered) Edge(C, ClientRect(), FOuter == bvRaised);
  const std::string T = GetText();
  if (!T.empty()) {
    C.Font().Assign(Font());
    C.Brush().Style = bsClear;
    const int W = C.TextWidth(T);
    // With width 185 and a 45-pixel text, X is 4 on the left, 136 on the right and 70 centred. A
    // centred text wider than the panel gets a negative X.
    const int X = FAlignment == taLeftJustify ? 4 : FAlignment == taRightJustify ? GetWidth() - W - 4 : (GetWidth() - W) / 2;
    // The height of a fixed sample, not of T, keeps captions in one font at the same level
    // whatever letters they hold.
    C.TextOut(X, (GetHeight() - C.TextHeight("Xy")) / 2, T);
  }
  C.SetHandle(nullptr);
}

// ---------------------------------------------------------------------------
// TBevel
// ---------------------------------------------------------------------------
TBevel::TBevel(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 50, 50); }

void TBevel::Paint() {
  TCanvas& C = *Canvas();
  const int W = GetWidth(), H = GetHeight();
  // For a style other than bsLowered the colours swap, so Dark then holds the highlight.
  const TColor Dark = FStyle == bsLowered ? clBtnShadow : clBtnHighlight;
  const TColor Light = FStyle == bsLowered ? clBtnHighlight : clBtnShadow;
  const auto Line = [&C](TColor Col, int X1, int Y1, int X2, int Y2) {
    C.Pen().Color = Col;
    C.MoveTo(X1, Y1);
    C.LineTo(X2, Y2);
  };
  switch (FShape) {
    case bsBox: Edge(C, Rect(0, 0, W, H), FStyle == bsRaised); break;
    case bsFrame:
      Edge(C, Rect(0, 0, W - 1, H - 1), FStyle == bsRaised);
      // Same size as the first border but one pixel further right and down, with the opposite
      // relief, which makes a groove or a ridge.
      Edge(C, Rect(1, 1, W, H), FStyle != bsRaised);
      break;
    case bsTopLine: Line(Dark, 0, 0, W, 0); Line(Light, 0, 1, W, 1); break;
    case bsBottomLine: Line(Dark, 0, H - 2, W, H - 2); Line(Light, 0, H - 1, W, H - 1); break;
    case bsLeftLine: Line(Dark, 0, 0, 0, H); Line(Light, 1, 0, 1, H); break;
    case bsRightLine: Line(Dark, W - 2, 0, W - 2, H); Line(Light, W - 1, 0, W - 1, H); break;
    case bsSpacer: break;
  }
}

// ---------------------------------------------------------------------------
// TImage
// ---------------------------------------------------------------------------
TImage::TImage(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 105, 105); }

TImage::~TImage() = default;

// Creates the bitmap on first use; the image keeps ownership, so callers must not free it.
TBitmap* TImage::Picture() {
  if (!FPicture) FPicture = std::make_unique<TBitmap>();
  return FPicture.get();
}

void TImage::Paint() {
  if (!FPicture || FPicture->Width() == 0) return;
  // A picture larger than the control gives a negative offset: 125 wide in 105 starts at -10.
  const int X = FCenter ? (GetWidth() - FPicture->Width()) / 2 : 0;
  const int Y = FCenter ? (GetHeight() - FPicture->Height()) / 2 : 0;
  Canvas()->Draw(X, Y, FPicture.get());
}

}  // namespace qv
