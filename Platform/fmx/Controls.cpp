/*
 * Keeps the geometry of a tree of controls and paints it with cairo. Positions are relative to the
 * parent, so absolute coordinates and visibility come from walking up until the first object that
 * is not a control, while painting walks down and shifts the origin for each child.
 */
#include "Platform/fmx/Controls.h"

#include "Platform/fmx/Forms.h"

#include <cairo.h>

#include <algorithm>

namespace qv::fmx {

TControl::TControl(TComponent* AOwner) : TFmxObject(AOwner) {}

void TControl::SetBounds(float X, float Y, float AWidth, float AHeight) {
  // Clamping comes before the comparison, so a width of -5 on a control already 0 wide is no size
  // change.
  AWidth = std::max(AWidth, 0.0f);
  AHeight = std::max(AHeight, 0.0f);
  const bool Sized = AWidth != FWidth || AHeight != FHeight;
  const bool Moved = X != FPosition.X || Y != FPosition.Y;
  FPosition = PointF(X, Y);
  FWidth = AWidth;
  FHeight = AHeight;
  // Runs after the new bounds are stored, so an OnResize handler reads the new size.
  if (Sized) Resize();
  if (Sized || Moved) Repaint();
}

TPointF TControl::LocalToAbsolute(TPointF P) const noexcept {
  for (const TFmxObject* O = this; O; O = O->GetParent()) {
    auto* C = dynamic_cast<const TControl*>(O);
    if (!C) break;
    // Point (1, 1) of a control at (10, 5) inside a parent at (20, 30) becomes (31, 36).
    P.X += C->FPosition.X;
    P.Y += C->FPosition.Y;
  }
  return P;
}

TPointF TControl::AbsoluteToLocal(TPointF P) const noexcept {
  const TPointF Origin = LocalToAbsolute(PointF(0, 0));
  return PointF(P.X - Origin.X, P.Y - Origin.Y);
}

TRectF TControl::GetAbsoluteRect() const noexcept {
  const TPointF TL = LocalToAbsolute(PointF(0, 0));
  return RectF(TL.X, TL.Y, TL.X + FWidth, TL.Y + FHeight);
}

void TControl::SetVisible(bool Value) {
  if (Value == FVisible) return;
  FVisible = Value;
  Repaint();
}

bool TControl::IsVisible() const noexcept {
  for (const TFmxObject* O = this; O; O = O->GetParent()) {
    auto* C = dynamic_cast<const TControl*>(O);
    if (!C) break;
    if (!C->FVisible) return false;
  }
  return true;
}

TCommonCustomForm* TControl::GetParentForm() const noexcept {
  for (TFmxObject* O = GetParent(); O; O = O->GetParent())
    if (auto* F = dynamic_cast<TCommonCustomForm*>(O)) return F;
  return nullptr;
}

void TControl::Repaint() {
  if (TCommonCustomForm* F = GetParentForm()) F->Invalidate();
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::PaintTo(cairo_t* Cr) {
  if (!FVisible) return;
  TCanvas Canvas;
  cairo_save(Cr);
  cairo_rectangle(Cr, 0, 0, FWidth, FHeight);
  // The clip holds until the last restore, so children are cut off at this control's edges too.
  cairo_clip(Cr);
  Canvas.SetHandle(Cr);
  try {
    Paint(&Canvas);
  } catch (...) {
    Canvas.SetHandle(nullptr);
    cairo_restore(Cr);
    throw;
  }
  Canvas.SetHandle(nullptr);
  for (int I = 0; I < ChildrenCount(); ++I) {
    auto* C = dynamic_cast<TControl*>(Children(I));
    if (!C) continue;
    // The save and restore pair undoes the child's shift, so the next child starts from this
    // control's origin again; later children draw over earlier ones.
    cairo_save(Cr);
    cairo_translate(Cr, C->FPosition.X, C->FPosition.Y);
    C->PaintTo(Cr);
    cairo_restore(Cr);
  }
  cairo_restore(Cr);
}

std::unique_ptr<TBitmap> TControl::MakeScreenshot() {
  auto Result = std::make_unique<TBitmap>(Trunc(FWidth), Trunc(FHeight));
  cairo_t* Cr = cairo_create(Result->Surface());
  if (TCommonCustomForm* F = GetParentForm()) {
    // What the form's window shows there, native child windows included.
    Application()->ProcessMessages();
    std::unique_ptr<TBitmap> Whole = F->Window()->Snapshot();
    const TPointF TL = LocalToAbsolute(PointF(0, 0));
    // The negative offset moves the control's corner to the bitmap's origin: at X 40.7 the
    // snapshot shifts by -40.
    cairo_set_source_surface(Cr, Whole->Surface(), -Trunc(TL.X), -Trunc(TL.Y));
    cairo_paint(Cr);
  } else {
    PaintTo(Cr);
  }
  cairo_destroy(Cr);
  cairo_surface_mark_dirty(Result->Surface());
  return Result;
}

}  // namespace qv::fmx
