/*
 * Paints a tree's fold button as a fixed-size bordered square whose top-left corner is derived
 * from the target rectangle's midpoint.
 */
#include "Components/codeeditor/uQvPaintHelpers.h"

namespace qv {

void QvPaintTreeButton(TCanvas* ACanvas, const TRect& ARect, bool) {
  ACanvas->Pen().Color = clBlack;
  ACanvas->Brush().Color = clWhite;
  ACanvas->Brush().Style = bsSolid;
  const int X = ARect.Left + (ARect.Right - ARect.Left) / 2 - 7;
  const int Y = ARect.Top + (ARect.Bottom - ARect.Top) / 2 - 7;
  ACanvas->Rectangle(X, Y, X + 14, Y + 14);
}

}  // namespace qv
