// FireMonkey base types: float points and rectangles, the object tree (TFmxObject) and
// the window handle a form hands to native code. The FireMonkey classes live in
// qv::fmx because their names (TControl, TForm, TScreen) are the VCL layer's too.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/vcl/Messages.h"

#include <cmath>
#include <vector>

namespace qv::fmx {

struct TPointF {
  float X = 0;
  float Y = 0;
  friend constexpr bool operator==(TPointF A, TPointF B) noexcept { return A.X == B.X && A.Y == B.Y; }
};

/// Left and top inside, right and bottom outside.
struct TRectF {
  float Left = 0;
  float Top = 0;
  float Right = 0;
  float Bottom = 0;
  [[nodiscard]] constexpr float Width() const noexcept { return Right - Left; }
  [[nodiscard]] constexpr float Height() const noexcept { return Bottom - Top; }
  [[nodiscard]] constexpr TPointF TopLeft() const noexcept { return TPointF{Left, Top}; }
  friend constexpr bool operator==(const TRectF&, const TRectF&) noexcept = default;
};

[[nodiscard]] constexpr TPointF PointF(float X, float Y) noexcept { return TPointF{X, Y}; }
[[nodiscard]] constexpr TRectF RectF(float Left, float Top, float Right, float Bottom) noexcept {
  return TRectF{Left, Top, Right, Bottom};
}

/// A component with a parent and children. The owner frees; a parent only lists its
/// children, and a child freed first leaves that list (a parent freed first detaches
/// them).
class TFmxObject : public TComponent {
public:
  explicit TFmxObject(TComponent* AOwner);
  ~TFmxObject() override;

  [[nodiscard]] TFmxObject* GetParent() const noexcept { return FParent; }
  /// Moves the object into AParent's children (nullptr detaches it).
  virtual void SetParent(TFmxObject* AParent);
  [[nodiscard]] int ChildrenCount() const noexcept { return static_cast<int>(FChildren.size()); }
  [[nodiscard]] TFmxObject* Children(int Index) const { return FChildren.at(static_cast<std::size_t>(Index)); }
  void AddObject(TFmxObject* AObject) { AObject->SetParent(this); }
  void RemoveObject(TFmxObject* AObject) {
    if (AObject->FParent == this) AObject->SetParent(nullptr);
  }

protected:
  /// Told after a child joined or left.
  virtual void ChildrenChanged() {}

private:
  TFmxObject* FParent = nullptr;
  std::vector<TFmxObject*> FChildren;  // not owned
};

/// The native window of a form (a window of the VCL layer's back end).
class TWindowHandle {
public:
  explicit TWindowHandle(HWND Wnd) noexcept : FWnd(Wnd) {}
  [[nodiscard]] HWND Wnd() const noexcept { return FWnd; }

private:
  HWND FWnd;
};

/// The native window behind a form handle; 0 for nullptr.
[[nodiscard]] inline HWND FmxHandleToHWND(const TWindowHandle* Handle) noexcept {
  return Handle ? Handle->Wnd() : 0;
}

/// Truncation toward zero, as the platform's Trunc.
[[nodiscard]] inline int Trunc(float Value) noexcept { return static_cast<int>(std::trunc(Value)); }

}  // namespace qv::fmx
