// Points and rectangles of the control layer: pixel and text coordinates.
#pragma once

namespace qv {

struct TPoint {
  int X = 0;
  int Y = 0;
  friend constexpr bool operator==(TPoint A, TPoint B) noexcept { return A.X == B.X && A.Y == B.Y; }
};

/// Left and top inside, right and bottom outside (the platform's convention).
struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  [[nodiscard]] constexpr int Width() const noexcept { return Right - Left; }
  [[nodiscard]] constexpr int Height() const noexcept { return Bottom - Top; }
  [[nodiscard]] constexpr bool Contains(TPoint P) const noexcept {
    return P.X >= Left && P.X < Right && P.Y >= Top && P.Y < Bottom;
  }
  friend constexpr bool operator==(const TRect&, const TRect&) noexcept = default;
};

[[nodiscard]] constexpr TPoint Point(int X, int Y) noexcept { return TPoint{X, Y}; }
[[nodiscard]] constexpr TRect Rect(int Left, int Top, int Right, int Bottom) noexcept {
  return TRect{Left, Top, Right, Bottom};
}
[[nodiscard]] constexpr TRect Bounds(int Left, int Top, int Width, int Height) noexcept {
  return TRect{Left, Top, Left + Width, Top + Height};
}

}  // namespace qv
