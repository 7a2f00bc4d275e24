/*
 * Paints two kinds of button through one shared routine that centres a glyph and a caption as a
 * single row. Each button paints its own background first, then hands over its canvas, bitmap and
 * glyph text.
 */
#include "Platform/vcl/Buttons.h"

#include <cairo.h>

#include <algorithm>

namespace qv {

namespace {

// The glyph at the left of the text, or centred when there is no text.
void DrawGlyphAndText(TCanvas& C, TControl* Ctl, TBitmap* Glyph, const std::string& GlyphText) {
  const std::string T = Ctl->GetText();
  C.Font().Assign(Ctl->Font());
  if (!Ctl->GetEnabled()) C.Font().SetColor(clGrayText);
  C.Brush().Style = bsClear;
  const int W = Ctl->GetWidth(), H = Ctl->GetHeight();
  int GW = 0;
  // A bitmap wins over the glyph text, but only with a width: Glyph() creates an empty one on
  // first access.
  if (Glyph && Glyph->Width() > 0) GW = Glyph->Width();
  else if (!GlyphText.empty()) GW = C.TextWidth(GlyphText);
  const int TW = T.empty() ? 0 : C.CaptionWidth(T);
  const int Gap = GW && TW ? 4 : 0;
  // With width 100, glyph 16, gap 4 and text 40, the row starts at 20 and the text at 40.
  int X = (W - GW - Gap - TW) / 2;
  if (Glyph && Glyph->Width() > 0) C.Draw(X, (H - Glyph->Height()) / 2, Glyph);
  else if (!GlyphText.empty()) {
    TFontStyles S = C.Font().GetStyle();
    S.Include(fsBold);
    C.Font().SetStyle(S);
    C.TextOut(X, (H - C.TextHeight("Xy")) / 2, GlyphText);
    // Drops the bold before the caption is drawn; Assign also replaces the colour, so the disabled
    // grey is set again.
    C.Font().Assign(Ctl->Font());
    if (!Ctl->GetEnabled()) C.Font().SetColor(clGrayText);
  }
  X += GW + Gap;
  if (TW) C.TextOutCaption(X, (H - C.TextHeight("Xy")) / 2, T);
}

}  // namespace

TSpeedButton::TSpeedButton(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 23, 22); }

TSpeedButton::~TSpeedButton() = default;

TBitmap* TSpeedButton::Glyph() {
  if (!FGlyph) FGlyph = std::make_unique<TBitmap>();
  return FGlyph.get();
}

void TSpeedButton::Click() {
  if (GetEnabled()) TGraphicControl::Click();
}

void TSpeedButton::Paint() {
  TCanvas& C = *Canvas();
  // A flat button fills nothing, leaving whatever is behind it visible.
  if (!FFlat) {
    C.Brush().Style = bsSolid;
    C.Brush().Color = clBtnFace;
    C.Pen().Color = clBtnShadow;
    C.Rectangle(ClientRect());
  }
  DrawGlyphAndText(C, this, FGlyph.get(), FGlyphText);
}

TBitBtn::TBitBtn(TComponent* AOwner) : TButton(AOwner) {}

TBitBtn::~TBitBtn() = default;

TBitmap* TBitBtn::Glyph() {
  if (!FGlyph) FGlyph = std::make_unique<TBitmap>();
  return FGlyph.get();
}

void TBitBtn::PaintWindow(cairo_t* Cr) {
  TCanvas C;
  C.SetHandle(Cr);
  C.Brush().Style = bsSolid;
  C.Brush().Color = clBtnFace;
  C.Pen().Color = GetDefault() ? clWindowText : clBtnShadow;
  C.Rectangle(ClientRect());
  DrawGlyphAndText(C, this, FGlyph.get(), FGlyphText);
  // The context came from the caller, so the local canvas lets go of it before it is destroyed.
  C.SetHandle(nullptr);
}

}  // namespace qv
