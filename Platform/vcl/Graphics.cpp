/*
 * Draws shapes and images with cairo and text with pango behind small canvas, font, pen, brush and
 * bitmap types. A colour holds red in its lowest byte or names a system colour by index, and is
 * resolved only when something is drawn. A canvas borrows its cairo context through SetHandle;
 * without one it draws nothing, but can still measure text on a scratch surface. Each font change
 * raises a generation count, from which the canvas's cached text layout learns that it must be set
 * up again. A bitmap owns its surface and context and lends the context to its own canvas.
 */
#include "Platform/vcl/Graphics.h"

#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <cairo.h>
#include <pango/pangocairo.h>

#include <array>
#include <cmath>
#include <cstring>

namespace qv {

namespace {

// The platform's default ("classic with themes") system colour scheme, by index.
constexpr std::array<std::uint32_t, 31> cSystemRGB = {
    0xC8C8C8,  // scroll bar
    0x000000,  // background
    0xD1B499,  // active caption
    0xDBCDBF,  // inactive caption
    0xF0F0F0,  // menu
    0xFFFFFF,  // window
    0x646464,  // window frame
    0x000000,  // menu text
    0x000000,  // window text
    0x000000,  // caption text
    0xB4B4B4,  // active border
    0xFCF7F4,  // inactive border
    0xABABAB,  // app work space
    0xFF9933,  // highlight (RGB 51, 153, 255)
    0xFFFFFF,  // highlight text
    0xF0F0F0,  // button face
    0xA0A0A0,  // button shadow
    0x6D6D6D,  // gray text
    0x000000,  // button text
    0x000000,  // inactive caption text
    0xFFFFFF,  // button highlight
    0x696969,  // 3D dark shadow
    0xE3E3E3,  // 3D light
    0x000000,  // info text
    0xE1FFFF,  // info background
    0x000000,  // (unused index 25)
    0xCC6600,  // hot light
    0xEAD1B9,  // gradient active caption
    0xF2E4D7,  // gradient inactive caption
    0xFF9933,  // menu highlight
    0xF0F0F0,  // menu bar
};

struct TColorIdent {
  TColor Color;
  const char* Name;
};
// Searched in both directions, by value and by name; the first match wins, so order would matter
// if two names shared a value.
constexpr TColorIdent cColorIdents[] = {
    {clBlack, "clBlack"}, {clMaroon, "clMaroon"}, {clGreen, "clGreen"}, {clOlive, "clOlive"},
    {clNavy, "clNavy"}, {clPurple, "clPurple"}, {clTeal, "clTeal"}, {clGray, "clGray"},
    {clSilver, "clSilver"}, {clRed, "clRed"}, {clLime, "clLime"}, {clYellow, "clYellow"},
    {clBlue, "clBlue"}, {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"}, {clWhite, "clWhite"},
    {clMoneyGreen, "clMoneyGreen"}, {clSkyBlue, "clSkyBlue"}, {clCream, "clCream"},
    {clMedGray, "clMedGray"}, {clScrollBar, "clScrollBar"}, {clBackground, "clBackground"},
    {clActiveCaption, "clActiveCaption"}, {clInactiveCaption, "clInactiveCaption"},
    {clMenu, "clMenu"}, {clWindow, "clWindow"}, {clWindowFrame, "clWindowFrame"},
    {clMenuText, "clMenuText"}, {clWindowText, "clWindowText"}, {clCaptionText, "clCaptionText"},
    {clActiveBorder, "clActiveBorder"}, {clInactiveBorder, "clInactiveBorder"},
    {clAppWorkSpace, "clAppWorkSpace"}, {clHighlight, "clHighlight"},
    {clHighlightText, "clHighlightText"}, {clBtnFace, "clBtnFace"}, {clBtnShadow, "clBtnShadow"},
    {clGrayText, "clGrayText"}, {clBtnText, "clBtnText"},
    {clInactiveCaptionText, "clInactiveCaptionText"}, {clBtnHighlight, "clBtnHighlight"},
    {cl3DDkShadow, "cl3DDkShadow"}, {cl3DLight, "cl3DLight"}, {clInfoText, "clInfoText"},
    {clInfoBk, "clInfoBk"}, {clHotLight, "clHotLight"},
    {clGradientActiveCaption, "clGradientActiveCaption"},
    {clGradientInactiveCaption, "clGradientInactiveCaption"},
    {clMenuHighlight, "clMenuHighlight"}, {clMenuBar, "clMenuBar"}, {clNone, "clNone"},
    {clDefault, "clDefault"},
};


// Red is the lowest byte, so 0xFF9933 gives red 0x33 / 255 = 0.2, green 0.6 and blue 1.0.
void SetSourceColor(cairo_t* Cr, TColor Color) {
  const auto C = static_cast<std::uint32_t>(ColorToRGB(Color));
  cairo_set_source_rgb(Cr, (C & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, ((C >> 16) & 0xFF) / 255.0);
}

// A 1x1 surface for measuring text on a canvas that is not bound to anything.
cairo_t* ScratchContext() {
  // One per thread, freed when the thread ends. S has to be declared before Cr, because members
  // are initialised in order and Cr is created from S.
  thread_local struct TScratch {
    cairo_surface_t* S = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1);
    cairo_t* Cr = cairo_create(S);
    ~TScratch() {
      cairo_destroy(Cr);
      cairo_surface_destroy(S);
    }
  } Scratch;
  return Scratch.Cr;
}

}  // namespace

TColor ColorToRGB(TColor Color) noexcept {
  // A system colour has all the marker bits set and carries its table index in the low byte; an
  // index past the table gives black. For other colours the top byte is dropped.
  if ((Color & clSystemColor) == clSystemColor) {
    const auto Index = static_cast<std::uint32_t>(Color) & 0xFF;
    return Index < cSystemRGB.size() ? static_cast<TColor>(cSystemRGB[Index]) : 0;
  }
  return Color & 0x00FFFFFF;
}

// Ident is left untouched when the colour has no name.
bool ColorToIdent(TColor Color, std::string& Ident) {
  for (const auto& E : cColorIdents)
    if (E.Color == Color) {
      Ident = E.Name;
      return true;
    }
  return false;
}

bool IdentToColor(std::string_view Ident, TColor& Color) {
  for (const auto& E : cColorIdents)
    if (AsciiSameText(Ident, E.Name)) {
      Color = E.Color;
      return true;
    }
  return false;
}

std::string ColorToString(TColor Color) {
  std::string S;
  if (ColorToIdent(Color, S)) return S;
  // Eight hex digits with leading zeros, so an unnamed 0x123456 is written as $00123456.
  return Format("$%.8x", static_cast<std::uint32_t>(Color));
}

TColor StringToColor(std::string_view S) {
  TColor C;
  if (IdentToColor(S, C)) return C;
  // Text that is no known colour name has to be a number; what happens to anything else is up to
  // StrToInt.
  return static_cast<TColor>(StrToInt(S));
}

// Whole names are compared without regard to ASCII case, and an unlisted name is returned as it
// is. Liberation Sans, Mono and Serif share the character widths of Arial, Courier New and Times
// New Roman, so layouts made for those keep their widths.
std::string QvMapFontName(std::string_view Name) {
  struct TMap {
    const char* From;
    const char* To;
  };
  static constexpr TMap cMap[] = {
      {"Courier New", "Liberation Mono"}, {"Courier", "Liberation Mono"},
      {"Consolas", "Liberation Mono"},    {"Tahoma", "Liberation Sans"},
      {"MS Sans Serif", "Liberation Sans"}, {"Microsoft Sans Serif", "Liberation Sans"},
      {"Arial", "Liberation Sans"},       {"Segoe UI", "Liberation Sans"},
      {"Verdana", "DejaVu Sans"},         {"Times New Roman", "Liberation Serif"},
  };
  for (const auto& M : cMap)
    if (AsciiSameText(Name, M.From)) return M.To;
  return std::string(Name);
}

// ---------------------------------------------------------------------------
// TFont, TPen, TBrush
// ---------------------------------------------------------------------------
void TFont::Assign(TPersistent* Source) {
  if (auto* F = dynamic_cast<TFont*>(Source)) {
    // The fields are copied directly rather than through the setters, so OnChange fires once and
    // not once per field. The target keeps its own handler.
    FName = F->FName;
    FHeight = F->FHeight;
    FColor = F->FColor;
    FStyle = F->FStyle;
    Changed();
    return;
  }
  TPersistent::Assign(Source);
}

void TFont::SetName(std::string_view Value) {
  if (FName == Value) return;
  FName = std::string(Value);
  Changed();
}

int TFont::GetSize() const noexcept {
  // Height -13 is 10 points at 96 dpi; rounding as the platform's MulDiv does.
  const int H = FHeight < 0 ? -FHeight : FHeight;
  // Adding half the divisor rounds to nearest: height 13 gives (936 + 48) / 96 = 10. The sign of
  // the height makes no difference.
  return (H * 72 + 48) / 96;
}

// The inverse of GetSize: 10 points give (960 + 36) / 72 = 13, stored as -13.
void TFont::SetSize(int Value) { SetHeight(-((Value * 96 + 36) / 72)); }

void TFont::SetHeight(int Value) {
  // An equal value must not count as a change, or the text layout would be set up again for
  // nothing; the other setters do the same.
  if (FHeight == Value) return;
  FHeight = Value;
  Changed();
}

void TFont::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Changed();
}

void TFont::SetStyle(TFontStyles Value) {
  if (FStyle == Value) return;
  FStyle = Value;
  Changed();
}

void TFont::Changed() {
  // Raised before OnChange runs, so a handler that measures text already gets the new font.
  ++FGeneration;
  if (OnChange) OnChange(this);
}

// Unlike a font, a pen or brush announces no change; the canvas reads its fields afresh at each
// drawing call.
void TPen::Assign(TPersistent* Source) {
  if (auto* P = dynamic_cast<TPen*>(Source)) {
    Color = P->Color;
    Width = P->Width;
    Style = P->Style;
    return;
  }
  TPersistent::Assign(Source);
}

void TBrush::Assign(TPersistent* Source) {
  if (auto* B = dynamic_cast<TBrush*>(Source)) {
    Color = B->Color;
    Style = B->Style;
    return;
  }
  TPersistent::Assign(Source);
}

// ---------------------------------------------------------------------------
// TCanvas
// ---------------------------------------------------------------------------
// One pango layout per canvas and cairo context, rebuilt only when the context or the
// font changes: text drawing is the editor's hot path.
struct TCanvas::TTextCache {
  cairo_t* Cr = nullptr;
  PangoLayout* Layout = nullptr;
  unsigned FontGeneration = 0;
  ~TTextCache() {
    if (Layout) g_object_unref(Layout);
  }
  // Answers a layout ready for this context and font. It stays owned by the cache and is shared by
  // the text calls of the canvas, so each sets its own text first.
  PangoLayout* For(cairo_t* ACr, const TFont& Font) {
    if (ACr != Cr || !Layout) {
      if (Layout) g_object_unref(Layout);
      Layout = pango_cairo_create_layout(ACr);
      cairo_font_options_t* O = cairo_font_options_create();
      // Hinted metrics round the character advances to whole pixels.
      cairo_font_options_set_hint_metrics(O, CAIRO_HINT_METRICS_ON);
      cairo_font_options_set_hint_style(O, CAIRO_HINT_STYLE_SLIGHT);
      cairo_font_options_set_antialias(O, CAIRO_ANTIALIAS_GRAY);
      pango_cairo_context_set_font_options(pango_layout_get_context(Layout), O);
      cairo_font_options_destroy(O);
      // Pango requires this call after its context was changed directly; otherwise the layout
      // could go on using the old font options.
      pango_layout_context_changed(Layout);
      Cr = ACr;
      // The new layout has no font yet. Zero forces the block below to run, which needs a font's
      // own count to differ from 0.
      FontGeneration = 0;
    }
    if (FontGeneration != Font.Generation()) {
      PangoFontDescription* D = pango_font_description_new();
      const std::string Family = QvMapFontName(Font.GetName());
      pango_font_description_set_family(D, Family.c_str());
      // A negative height is the character size itself, while a positive one includes line spacing
      // and is cut to about three quarters: 16 gives (48 + 2) / 4 = 12. Zero falls back to 13.
      const int H = Font.GetHeight() < 0 ? -Font.GetHeight() : (Font.GetHeight() * 3 + 2) / 4;
      pango_font_description_set_absolute_size(D, (H > 0 ? H : 13) * PANGO_SCALE);
      const TFontStyles S = Font.GetStyle();
      pango_font_description_set_weight(D, S.Contains(fsBold) ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
      pango_font_description_set_style(D, S.Contains(fsItalic) ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
      pango_layout_set_font_description(Layout, D);
      pango_font_description_free(D);
      // A fresh list replaces the former one, so underline and strike-out vanish when the style
      // loses them. The layout takes its own reference, hence the unref.
      PangoAttrList* A = pango_attr_list_new();
      if (S.Contains(fsUnderline)) pango_attr_list_insert(A, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
      if (S.Contains(fsStrikeOut)) pango_attr_list_insert(A, pango_attr_strikethrough_new(TRUE));
      pango_layout_set_attributes(Layout, A);
      pango_attr_list_unref(A);
      FontGeneration = Font.Generation();
    }
    return Layout;
  }
};

TCanvas::TCanvas() : FText(std::make_unique<TTextCache>()) {}

TCanvas::~TCanvas() = default;

void TCanvas::SetHandle(cairo_t* Cr) {
  // Balances the cairo_save of SetClipRect on the old context, which therefore still has to exist
  // when the handle is changed.
  if (FClipped && FCr) cairo_restore(FCr);
  FClipped = false;
  FCr = Cr;
}

void TCanvas::MoveTo(int X, int Y) {
  FPenX = X;
  FPenY = Y;
}

void TCanvas::LineTo(int X, int Y) {
  if (FCr && FPen.Style != psClear) {
    SetSourceColor(FCr, FPen.Color);
    const int W = FPen.Width < 1 ? 1 : FPen.Width;
    // Straight lines are filled as rectangles on whole pixels, which keeps them sharp. The far end
    // is excluded in both directions: between y 2 and y 6 the rows 2 to 5 are painted.
    if (X == FPenX) {
      const int Y1 = std::min(Y, FPenY), Y2 = std::max(Y, FPenY);
      cairo_rectangle(FCr, X - (W - 1) / 2, Y1, W, Y2 - Y1);
      cairo_fill(FCr);
    } else if (Y == FPenY) {
      const int X1 = std::min(X, FPenX), X2 = std::max(X, FPenX);
      cairo_rectangle(FCr, X1, Y - (W - 1) / 2, X2 - X1, W);
      cairo_fill(FCr);
    } else {
      cairo_set_line_width(FCr, W);
      // The half pixel puts the line through the pixel centres.
      cairo_move_to(FCr, FPenX + 0.5, FPenY + 0.5);
      cairo_line_to(FCr, X + 0.5, Y + 0.5);
      cairo_stroke(FCr);
    }
  }
  // The pen position moves even when nothing is drawn, so the next LineTo starts from the right
  // place.
  FPenX = X;
  FPenY = Y;
}

void TCanvas::Rectangle(int X1, int Y1, int X2, int Y2) {
  if (!FCr) return;
  if (FBrush.Style == bsSolid) FillRect(Rect(X1, Y1, X2, Y2));
  if (FPen.Style != psClear) {
    // FrameRect paints with the brush, so the pen's colour is lent to it and the brush put back
    // afterwards. The edge is one pixel wide whatever the pen's width.
    const TColor Keep = FBrush.Color;
    FBrush.Color = FPen.Color;
    FrameRect(Rect(X1, Y1, X2, Y2));
    FBrush.Color = Keep;
  }
}

void TCanvas::FillRect(const TRect& R) {
  if (!FCr || R.Right <= R.Left || R.Bottom <= R.Top) return;
  SetSourceColor(FCr, FBrush.Color);
  cairo_rectangle(FCr, R.Left, R.Top, R.Width(), R.Height());
  cairo_fill(FCr);
}

void TCanvas::FrameRect(const TRect& R) {
  if (!FCr || R.Right <= R.Left || R.Bottom <= R.Top) return;
  SetSourceColor(FCr, FBrush.Color);
  // The four strips lie inside R and overlap at the corners; a single fill paints their union
  // once.
  cairo_rectangle(FCr, R.Left, R.Top, R.Width(), 1);
  cairo_rectangle(FCr, R.Left, R.Bottom - 1, R.Width(), 1);
  cairo_rectangle(FCr, R.Left, R.Top, 1, R.Height());
  cairo_rectangle(FCr, R.Right - 1, R.Top, 1, R.Height());
  cairo_fill(FCr);
}

void TCanvas::TextOut(int X, int Y, std::string_view Text) {
  if (!FCr) return;
  PangoLayout* L = FText->For(FCr, FFont);
  pango_layout_set_text(L, Text.data(), static_cast<int>(Text.size()));
  PangoRectangle Logical;
  pango_layout_get_pixel_extents(L, nullptr, &Logical);
  if (FBrush.Style == bsSolid) FillRect(Bounds(X, Y, Logical.width, Logical.height));
  // Set after the background, because FillRect leaves the brush colour as the source.
  SetSourceColor(FCr, FFont.GetColor());
  cairo_move_to(FCr, X, Y);
  pango_cairo_show_layout(FCr, L);
  // Drops the current point left by cairo_move_to, so it does not leak into the next path.
  cairo_new_path(FCr);
  // The pen ends at the right of the text on the same top line, ready for more text.
  FPenX = X + Logical.width;
  FPenY = Y;
}

// Accel receives a byte offset into the result, not into Caption: "Save &As" gives "Save As" and
// 5. "A && B" gives "A & B" with no accelerator, and a lone & at the end is kept. Only the first
// accelerator is reported.
std::string StripAccelChars(std::string_view Caption, std::size_t* Accel) {
  std::string R;
  R.reserve(Caption.size());
  if (Accel) *Accel = std::string::npos;
  for (std::size_t I = 0; I < Caption.size(); ++I) {
    if (Caption[I] == '&' && I + 1 < Caption.size()) {
      ++I;
      if (Caption[I] != '&' && Accel && *Accel == std::string::npos) *Accel = R.size();
    }
    R += Caption[I];
  }
  return R;
}

void TCanvas::TextOutCaption(int X, int Y, std::string_view Caption) {
  std::size_t Accel = std::string::npos;
  const std::string T = StripAccelChars(Caption, &Accel);
  if (!FCr || Accel == std::string::npos) {
    TextOut(X, Y, T);
    return;
  }
  PangoLayout* L = FText->For(FCr, FFont);
  // The underline has to cover a whole UTF-8 character, so the end moves past its continuation
  // bytes; a two-byte letter ends at Accel + 2.
  std::size_t End = Accel + 1;
  while (End < T.size() && (static_cast<unsigned char>(T[End]) & 0xC0) == 0x80) ++End;
  PangoAttrList* Keep = pango_layout_get_attributes(L);
  // A copy is extended, because the original list belongs to the cached font setup. The extra
  // reference keeps that list alive while the layout holds the other one.
  PangoAttrList* A = Keep ? pango_attr_list_copy(Keep) : pango_attr_list_new();
  if (Keep) pango_attr_list_ref(Keep);
  PangoAttribute* U = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
  U->start_index = static_cast<guint>(Accel);
  U->end_index = static_cast<guint>(End);
  pango_attr_list_insert(A, U);
  pango_layout_set_attributes(L, A);
  pango_attr_list_unref(A);
  // Context and font are unchanged, so TextOut gets this same layout with the underline still set.
  TextOut(X, Y, T);
  // Without this the next text drawn in the same font would be underlined too.
  pango_layout_set_attributes(L, Keep);
  if (Keep) pango_attr_list_unref(Keep);
}

int TCanvas::CaptionWidth(std::string_view Caption) { return TextWidth(StripAccelChars(Caption)); }

void TCanvas::Ellipse(int X1, int Y1, int X2, int Y2) {
  if (!FCr || X2 <= X1 || Y2 <= Y1) return;
  const double W = X2 - X1, H = Y2 - Y1;
  cairo_save(FCr);
  cairo_translate(FCr, X1 + W / 2, Y1 + H / 2);
  // Scaled to one pixel less than the box, so the outline stays inside: a width of 11 gives radius
  // 5 around 5.5, and the stroke spans 0 to 11.
  cairo_scale(FCr, (W - 1) / 2, (H - 1) / 2);
  cairo_arc(FCr, 0, 0, 1, 0, 2 * 3.14159265358979323846);
  // The path outlives the restore, but the scale does not, so the outline is stroked with an even
  // width.
  cairo_restore(FCr);
  if (FBrush.Style == bsSolid) {
    SetSourceColor(FCr, FBrush.Color);
    cairo_fill_preserve(FCr);
  }
  if (FPen.Style != psClear) {
    SetSourceColor(FCr, FPen.Color);
    cairo_set_line_width(FCr, 1);
    cairo_stroke_preserve(FCr);
  }
  cairo_new_path(FCr);
}

int TCanvas::TextWidth(std::string_view Text) {
  // Measures the advance width, spaces included, rather than the inked area. Unbound, it uses the
  // scratch context with the same font setup.
  PangoLayout* L = FText->For(FCr ? FCr : ScratchContext(), FFont);
  pango_layout_set_text(L, Text.data(), static_cast<int>(Text.size()));
  PangoRectangle Logical;
  pango_layout_get_pixel_extents(L, nullptr, &Logical);
  return Logical.width;
}

int TCanvas::TextHeight(std::string_view Text) {
  PangoLayout* L = FText->For(FCr ? FCr : ScratchContext(), FFont);
  pango_layout_set_text(L, Text.data(), static_cast<int>(Text.size()));
  PangoRectangle Logical;
  pango_layout_get_pixel_extents(L, nullptr, &Logical);
  return Logical.height;
}

void TCanvas::Draw(int X, int Y, TBitmap* Graphic) {
  if (!FCr || !Graphic || !Graphic->Surface()) return;
  cairo_surface_flush(Graphic->Surface());
  // The bitmap's origin is placed at (X, Y), and the rectangle keeps the painting within its area.
  cairo_set_source_surface(FCr, Graphic->Surface(), X, Y);
  cairo_rectangle(FCr, X, Y, Graphic->Width(), Graphic->Height());
  cairo_fill(FCr);
}

void TCanvas::SetClipRect(const TRect& R) {
  if (!FCr) return;
  // cairo_clip can only narrow the current clip, so the former one is undone first; clips
  // therefore replace each other and do not nest.
  ClearClip();
  cairo_save(FCr);
  cairo_rectangle(FCr, R.Left, R.Top, R.Width() > 0 ? R.Width() : 0, R.Height() > 0 ? R.Height() : 0);
  cairo_clip(FCr);
  FClipped = true;
}

void TCanvas::ClearClip() {
  // The restore also undoes other context settings made since SetClipRect, such as the source
  // colour or a transformation.
  if (FClipped && FCr) cairo_restore(FCr);
  FClipped = false;
}

TColor TCanvas::GetPixel(int X, int Y) {
  if (!FCr) return clNone;
  cairo_surface_t* S = cairo_get_target(FCr);
  if (cairo_surface_get_type(S) != CAIRO_SURFACE_TYPE_IMAGE) return clNone;
  double DX = X, DY = Y;
  // The context may be shifted, so the point is converted to surface pixels before the bounds
  // test.
  cairo_user_to_device(FCr, &DX, &DY);
  const int PX = static_cast<int>(std::floor(DX)), PY = static_cast<int>(std::floor(DY));
  cairo_surface_flush(S);
  if (PX < 0 || PY < 0 || PX >= cairo_image_surface_get_width(S) || PY >= cairo_image_surface_get_height(S))
    return clNone;
  const unsigned char* Row = cairo_image_surface_get_data(S) + PY * cairo_image_surface_get_stride(S);
  std::uint32_t V;
  std::memcpy(&V, Row + PX * 4, 4);
  // Cairo keeps red in the third byte, TColor in the lowest, so the two outer bytes trade places:
  // 0x3399FF becomes 0xFF9933.
  return static_cast<TColor>(((V >> 16) & 0xFF) | (V & 0xFF00) | ((V & 0xFF) << 16));
}

// ---------------------------------------------------------------------------
// TBitmap
// ---------------------------------------------------------------------------
TBitmap::TBitmap() = default;

TBitmap::TBitmap(int AWidth, int AHeight) { SetSize(AWidth, AHeight); }

TBitmap::~TBitmap() { Release(); }

void TBitmap::Release() noexcept {
  // The canvas lets go first, since SetHandle may still have to restore a clip on the context
  // destroyed next.
  FCanvas.SetHandle(nullptr);
  if (FCr) cairo_destroy(FCr);
  if (FSurface) cairo_surface_destroy(FSurface);
  FCr = nullptr;
  FSurface = nullptr;
}

void TBitmap::SetSize(int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  // The same size keeps the picture; a different size discards it and starts again in white.
  if (AWidth == FWidth && AHeight == FHeight && FSurface) return;
  Release();
  FWidth = AWidth;
  FHeight = AHeight;
  FSurface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, AWidth, AHeight);
  FCr = cairo_create(FSurface);
  // A new bitmap is white, as the platform's are.
  cairo_set_source_rgb(FCr, 1, 1, 1);
  cairo_paint(FCr);
  FCanvas.SetHandle(FCr);
}

TColor TBitmap::Pixel(int X, int Y) const {
  // Points outside the bitmap give clNone. Unlike GetPixel, the coordinates are surface pixels and
  // no transformation applies.
  if (!FSurface || X < 0 || Y < 0 || X >= FWidth || Y >= FHeight) return clNone;
  cairo_surface_flush(FSurface);
  const unsigned char* Row = cairo_image_surface_get_data(FSurface) + Y * cairo_image_surface_get_stride(FSurface);
  std::uint32_t V;
  std::memcpy(&V, Row + X * 4, 4);
  return static_cast<TColor>(((V >> 16) & 0xFF) | (V & 0xFF00) | ((V & 0xFF) << 16));
}

void TBitmap::SaveToPNG(const std::string& FileName) const {
  // A bitmap without a surface and a failed write both raise EFCreateError, so callers need to
  // handle only one type.
  if (!FSurface) throw EFCreateError(Format("Cannot create file \"%s\". No image", FileName));
  cairo_surface_flush(FSurface);
  if (cairo_surface_write_to_png(FSurface, FileName.c_str()) != CAIRO_STATUS_SUCCESS)
    throw EFCreateError(Format("Cannot create file \"%s\"", FileName));
}

}  // namespace qv
