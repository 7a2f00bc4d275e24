// Further standard controls: the panel, the bevel (frames and separator lines) and the
// image.
#pragma once

#include "Platform/vcl/Controls.h"
#include "Platform/vcl/Graphics.h"

#include <memory>

namespace qv {

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

/// A container with an optional caption and a raised or lowered edge. With
/// ParentBackground (the default) it takes its parent's colour; off, its own Color.
class TPanel : public TWinControl {
public:
  explicit TPanel(TComponent* AOwner);
  [[nodiscard]] bool GetParentBackground() const noexcept { return FParentBackground; }
  void SetParentBackground(bool Value);
  [[nodiscard]] TAlignment GetAlignment() const noexcept { return FAlignment; }
  void SetAlignment(TAlignment Value) { FAlignment = Value; Invalidate(); }
  [[nodiscard]] TBevelCut GetBevelOuter() const noexcept { return FOuter; }
  void SetBevelOuter(TBevelCut Value) { FOuter = Value; Invalidate(); }

protected:
  void PaintWindow(cairo_t* Cr) override;

private:
  bool FParentBackground = true;
  TAlignment FAlignment = taCenter;
  TBevelCut FOuter = bvRaised;
};

enum TBevelShape { bsBox, bsFrame, bsTopLine, bsBottomLine, bsLeftLine, bsRightLine, bsSpacer };
enum TBevelStyle { bsLowered, bsRaised };

class TBevel : public TGraphicControl {
public:
  explicit TBevel(TComponent* AOwner);
  [[nodiscard]] TBevelShape GetShape() const noexcept { return FShape; }
  void SetShape(TBevelShape Value) { FShape = Value; Invalidate(); }
  [[nodiscard]] TBevelStyle GetStyle() const noexcept { return FStyle; }
  void SetStyle(TBevelStyle Value) { FStyle = Value; Invalidate(); }

protected:
  void Paint() override;

private:
  TBevelShape FShape = bsBox;
  TBevelStyle FStyle = bsLowered;
};

/// Shows a bitmap at its top left (or centred with Center).
class TImage : public TGraphicControl {
public:
  explicit TImage(TComponent* AOwner);
  ~TImage() override;
  /// The picture (owned; empty until drawn into or assigned).
  [[nodiscard]] TBitmap* Picture();
  [[nodiscard]] bool GetCenter() const noexcept { return FCenter; }
  void SetCenter(bool Value) { FCenter = Value; Invalidate(); }

protected:
  void Paint() override;

private:
  std::unique_ptr<TBitmap> FPicture;
  bool FCenter = false;
};

}  // namespace qv
