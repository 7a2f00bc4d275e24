// Buttons with a glyph: the speed button (a flat, windowless button) and the bitmap
// button. A glyph is a short text drawn in place of an image ("?" for a question
// mark), or a bitmap when one is assigned.
#pragma once

#include "Platform/vcl/Controls.h"
#include "Platform/vcl/StdCtrls.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TSpeedButton : public TGraphicControl {
public:
  explicit TSpeedButton(TComponent* AOwner);
  ~TSpeedButton() override;
  [[nodiscard]] bool GetFlat() const noexcept { return FFlat; }
  void SetFlat(bool Value) { FFlat = Value; Invalidate(); }
  [[nodiscard]] const std::string& GetGlyphText() const noexcept { return FGlyphText; }
  void SetGlyphText(std::string_view Value) { FGlyphText = Value; Invalidate(); }
  /// The glyph bitmap (owned; created on first use).
  [[nodiscard]] TBitmap* Glyph();
  /// OnClick, when enabled (the control layer delivers no mouse input to a disabled
  /// control; this guards calls from code).
  void Click() override;

protected:
  void Paint() override;

private:
  bool FFlat = false;
  std::string FGlyphText;
  std::unique_ptr<TBitmap> FGlyph;
};

class TBitBtn : public TButton {
public:
  explicit TBitBtn(TComponent* AOwner);
  ~TBitBtn() override;
  [[nodiscard]] const std::string& GetGlyphText() const noexcept { return FGlyphText; }
  void SetGlyphText(std::string_view Value) { FGlyphText = Value; Invalidate(); }
  [[nodiscard]] TBitmap* Glyph();

protected:
  void PaintWindow(cairo_t* Cr) override;

private:
  std::string FGlyphText;
  std::unique_ptr<TBitmap> FGlyph;
};

}  // namespace qv
