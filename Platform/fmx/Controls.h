// FireMonkey controls: a control has a float position in its parent, a size, a
// visibility and a resize notification; its local rectangle starts at (0, 0) and its
// absolute rectangle is in the coordinates of its form. Controls are drawn by their
// form onto the form's native window (Forms.h).
#pragma once

#include "Platform/fmx/Types.h"
#include "Platform/vcl/Graphics.h"

#include <memory>

namespace qv::fmx {

class TCommonCustomForm;

class TControl : public TFmxObject {
public:
  explicit TControl(TComponent* AOwner);

  [[nodiscard]] TPointF GetPosition() const noexcept { return FPosition; }
  void SetPosition(TPointF Value) { SetBounds(Value.X, Value.Y, FWidth, FHeight); }
  [[nodiscard]] float GetWidth() const noexcept { return FWidth; }
  [[nodiscard]] float GetHeight() const noexcept { return FHeight; }
  void SetWidth(float Value) { SetBounds(FPosition.X, FPosition.Y, Value, FHeight); }
  void SetHeight(float Value) { SetBounds(FPosition.X, FPosition.Y, FWidth, Value); }
  void SetSize(float AWidth, float AHeight) { SetBounds(FPosition.X, FPosition.Y, AWidth, AHeight); }
  /// Moves and sizes the control; Resize runs when the size changed. Negative sizes
  /// count as 0.
  virtual void SetBounds(float X, float Y, float AWidth, float AHeight);

  /// (0, 0, Width, Height).
  [[nodiscard]] TRectF GetLocalRect() const noexcept { return RectF(0, 0, FWidth, FHeight); }
  /// A local point in the coordinates of the form (the positions of the control and
  /// its parent controls added up).
  [[nodiscard]] TPointF LocalToAbsolute(TPointF P) const noexcept;
  [[nodiscard]] TPointF AbsoluteToLocal(TPointF P) const noexcept;
  /// The local rectangle in form coordinates.
  [[nodiscard]] TRectF GetAbsoluteRect() const noexcept;

  [[nodiscard]] bool GetVisible() const noexcept { return FVisible; }
  virtual void SetVisible(bool Value);
  /// Visible here and in every parent control.
  [[nodiscard]] bool IsVisible() const noexcept;
  [[nodiscard]] bool IsInDesignMode() const noexcept { return ComponentState().Contains(csDesigning); }

  /// The form the control sits on (through its parents), or nullptr.
  [[nodiscard]] TCommonCustomForm* GetParentForm() const noexcept;
  /// Asks the form for a redraw.
  virtual void Repaint();
  /// The control as it shows on its form (native windows over it included), or, off a
  /// form, drawn alone; a bitmap of the truncated size.
  [[nodiscard]] std::unique_ptr<TBitmap> MakeScreenshot();

  /// Draws the control and its children with its top left at the canvas origin
  /// (internal: the form's painter calls it).
  void PaintTo(cairo_t* Cr);

  TNotifyEvent OnResize;

protected:
  /// Draws the control itself; the canvas origin is its top left.
  virtual void Paint(TCanvas* Canvas) { (void)Canvas; }
  /// After the size changed: fires OnResize.
  virtual void Resize();
  void ChildrenChanged() override { Repaint(); }

private:
  TPointF FPosition;
  float FWidth = 0;
  float FHeight = 0;
  bool FVisible = true;
};

}  // namespace qv::fmx
