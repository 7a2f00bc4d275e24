// Colours, fonts, pens, brushes, canvases and bitmaps of the control layer, drawn with
// cairo and pango. Windows font names are mapped to metric-compatible free fonts
// (Courier New to Liberation Mono, Tahoma and MS Sans Serif to Liberation Sans), so text
// measures as the forms were designed. Pixel sizes assume 96 dots per inch.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"
#include "Platform/vcl/Types.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace qv {

// ---------------------------------------------------------------------------
// Colours: 0x00BBGGRR, or a system colour (clSystemColor | index)
// ---------------------------------------------------------------------------
using TColor = std::int32_t;

constexpr TColor clSystemColor = static_cast<TColor>(0xFF000000u);
constexpr TColor clScrollBar = clSystemColor | 0;
constexpr TColor clBackground = clSystemColor | 1;
constexpr TColor clActiveCaption = clSystemColor | 2;
constexpr TColor clInactiveCaption = clSystemColor | 3;
constexpr TColor clMenu = clSystemColor | 4;
constexpr TColor clWindow = clSystemColor | 5;
constexpr TColor clWindowFrame = clSystemColor | 6;
constexpr TColor clMenuText = clSystemColor | 7;
constexpr TColor clWindowText = clSystemColor | 8;
constexpr TColor clCaptionText = clSystemColor | 9;
constexpr TColor clActiveBorder = clSystemColor | 10;
constexpr TColor clInactiveBorder = clSystemColor | 11;
constexpr TColor clAppWorkSpace = clSystemColor | 12;
constexpr TColor clHighlight = clSystemColor | 13;
constexpr TColor clHighlightText = clSystemColor | 14;
constexpr TColor clBtnFace = clSystemColor | 15;
constexpr TColor clBtnShadow = clSystemColor | 16;
constexpr TColor clGrayText = clSystemColor | 17;
constexpr TColor clBtnText = clSystemColor | 18;
constexpr TColor clInactiveCaptionText = clSystemColor | 19;
constexpr TColor clBtnHighlight = clSystemColor | 20;
constexpr TColor cl3DDkShadow = clSystemColor | 21;
constexpr TColor cl3DLight = clSystemColor | 22;
constexpr TColor clInfoText = clSystemColor | 23;
constexpr TColor clInfoBk = clSystemColor | 24;
constexpr TColor clHotLight = clSystemColor | 26;
constexpr TColor clGradientActiveCaption = clSystemColor | 27;
constexpr TColor clGradientInactiveCaption = clSystemColor | 28;
constexpr TColor clMenuHighlight = clSystemColor | 29;
constexpr TColor clMenuBar = clSystemColor | 30;

constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clMoneyGreen = 0xC0DCC0;
constexpr TColor clSkyBlue = 0xF0CAA6;
constexpr TColor clCream = 0xF0FBFF;
constexpr TColor clMedGray = 0xA4A0A0;
constexpr TColor clNone = 0x1FFFFFFF;
constexpr TColor clDefault = 0x20000000;

/// The RGB value of a colour: system colours through the fixed table of the platform's
/// default scheme, others with the high byte cleared.
[[nodiscard]] TColor ColorToRGB(TColor Color) noexcept;
/// The identifier of a named colour ("clRed", "clWindow"); false for other values.
bool ColorToIdent(TColor Color, std::string& Ident);
/// The colour of an identifier (ASCII case ignored); false for unknown text.
bool IdentToColor(std::string_view Ident, TColor& Color);
/// The identifier, or "$00BBGGRR" for unnamed colours.
[[nodiscard]] std::string ColorToString(TColor Color);
/// An identifier or an integer text ("$FF0000", "255"); raises EConvertError
/// "'<text>' is not a valid integer value" otherwise.
[[nodiscard]] TColor StringToColor(std::string_view S);
/// The font family that stands in for a Windows font name (other names unchanged).
[[nodiscard]] std::string QvMapFontName(std::string_view Name);

// ---------------------------------------------------------------------------
// Fonts, pens, brushes
// ---------------------------------------------------------------------------
enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;
enum TPenStyle { psSolid, psDash, psDot, psClear };
enum TBrushStyle { bsSolid, bsClear };

/// Font of a canvas or control. Size in points; Height in pixels, negative for the em
/// height (the form files' "Height -11"); setting one sets the other.
class TFont : public TPersistent {
public:
  TFont() = default;
  void Assign(TPersistent* Source) override;

  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  void SetName(std::string_view Value);
  [[nodiscard]] int GetSize() const noexcept;
  void SetSize(int Value);
  [[nodiscard]] int GetHeight() const noexcept { return FHeight; }
  void SetHeight(int Value);
  [[nodiscard]] TColor GetColor() const noexcept { return FColor; }
  void SetColor(TColor Value);
  [[nodiscard]] TFontStyles GetStyle() const noexcept { return FStyle; }
  void SetStyle(TFontStyles Value);
  TNotifyEvent OnChange;
  /// Bumped on every change, so a canvas knows when to rebuild its font description.
  [[nodiscard]] unsigned Generation() const noexcept { return FGeneration; }

private:
  void Changed();
  std::string FName = "Tahoma";
  int FHeight = -11;
  TColor FColor = clWindowText;
  TFontStyles FStyle;
  unsigned FGeneration = 1;
};

class TPen : public TPersistent {
public:
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
  void Assign(TPersistent* Source) override;
};

class TBrush : public TPersistent {
public:
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  void Assign(TPersistent* Source) override;
};

class TBitmap;

/// A caption without its accelerator marks ("&x" gives x, "&&" gives "&"); Accel is the
/// byte offset of the accelerator character in the result, or npos.
[[nodiscard]] std::string StripAccelChars(std::string_view Caption, std::size_t* Accel = nullptr);

// ---------------------------------------------------------------------------
// Canvas
// ---------------------------------------------------------------------------
/// Drawing surface. Coordinates are pixels; a pixel (x, y) covers [x, x+1) x [y, y+1).
/// Rectangle and FillRect follow the platform: Rectangle frames with the pen and fills
/// the inside with the brush, both exclusive of Right and Bottom.
class TCanvas : public TPersistent {
public:
  TCanvas();
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  [[nodiscard]] TFont& Font() noexcept { return FFont; }
  [[nodiscard]] TPen& Pen() noexcept { return FPen; }
  [[nodiscard]] TBrush& Brush() noexcept { return FBrush; }

  /// The pen position: where the last line or text output ended.
  [[nodiscard]] TPoint PenPos() const noexcept { return TPoint{FPenX, FPenY}; }
  void MoveTo(int X, int Y);
  /// A line from the pen position to (X, Y), the end pixel excluded.
  void LineTo(int X, int Y);
  void Rectangle(int X1, int Y1, int X2, int Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  /// Draws Text with its top left at (X, Y); with a solid brush the text's cell is
  /// filled with the brush colour first (opaque output).
  void TextOut(int X, int Y, std::string_view Text);
  /// Draws a caption as controls show it: "&x" draws x underlined (the accelerator),
  /// "&&" draws one "&".
  void TextOutCaption(int X, int Y, std::string_view Caption);
  /// The width of a caption drawn by TextOutCaption.
  [[nodiscard]] int CaptionWidth(std::string_view Caption);
  /// Frames the ellipse inside (X1, Y1)-(X2, Y2) with the pen and fills it with the
  /// brush, Right and Bottom exclusive like Rectangle.
  void Ellipse(int X1, int Y1, int X2, int Y2);
  [[nodiscard]] int TextWidth(std::string_view Text);
  [[nodiscard]] int TextHeight(std::string_view Text);
  /// Copies the bitmap with its top left at (X, Y).
  void Draw(int X, int Y, TBitmap* Graphic);
  /// Restricts later drawing to R (in this canvas's coordinates) until ClearClip.
  void SetClipRect(const TRect& R);
  void ClearClip();
  [[nodiscard]] bool HasClip() const noexcept { return FClipped; }
  /// The colour of one pixel of the surface (clNone outside it or without a surface).
  [[nodiscard]] TColor GetPixel(int X, int Y);

  /// The cairo context drawn on; nullptr when the canvas has no surface.
  [[nodiscard]] cairo_t* Handle() const noexcept { return FCr; }
  /// Binds the canvas to a cairo context (not owned; nullptr unbinds). Used by the
  /// control layer during painting and by bitmaps.
  void SetHandle(cairo_t* Cr);

private:
  struct TTextCache;
  void Prepare();
  TFont FFont;
  TPen FPen;
  TBrush FBrush;
  cairo_t* FCr = nullptr;
  bool FClipped = false;
  int FPenX = 0;
  int FPenY = 0;
  std::unique_ptr<TTextCache> FText;
};

/// An off-screen image (32-bit RGB) with its own canvas.
class TBitmap : public TPersistent {
public:
  TBitmap();
  TBitmap(int AWidth, int AHeight);
  ~TBitmap() override;
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  void SetSize(int AWidth, int AHeight);
  [[nodiscard]] int Width() const noexcept { return FWidth; }
  [[nodiscard]] int Height() const noexcept { return FHeight; }
  void SetWidth(int Value) { SetSize(Value, FHeight); }
  void SetHeight(int Value) { SetSize(FWidth, Value); }
  [[nodiscard]] TCanvas* Canvas() noexcept { return &FCanvas; }
  [[nodiscard]] cairo_surface_t* Surface() const noexcept { return FSurface; }
  /// The colour (RGB) at (X, Y); clNone outside the image.
  [[nodiscard]] TColor Pixel(int X, int Y) const;
  /// Writes the image as PNG; raises EFCreateError when the file cannot be written.
  void SaveToPNG(const std::string& FileName) const;

private:
  void Release() noexcept;
  int FWidth = 0;
  int FHeight = 0;
  cairo_surface_t* FSurface = nullptr;
  cairo_t* FCr = nullptr;
  TCanvas FCanvas;
};

}  // namespace qv
