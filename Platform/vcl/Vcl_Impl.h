// Internals shared by the control layer's sources: the thread's message queue and
// input state, the window table, and the back end interface (headless or X11).
#pragma once

#include "Platform/vcl/Controls.h"
#include "Platform/vcl/Messages.h"

#include <deque>
#include <string>
#include <vector>

namespace qv::detail {

struct TKeyState {
  bool Shift = false;
  bool Ctrl = false;
  bool Alt = false;
  bool LButton = false;
  bool RButton = false;
  bool MButton = false;
};

struct TQueued {
  HWND Wnd = 0;
  UINT Msg = 0;
  WPARAM WParam = 0;
  LPARAM LParam = 0;
  TKeyState Keys;
};

struct TThreadState {
  std::deque<TQueued> Queue;
  TKeyState Physical;  // what the input source says now
  TKeyState Logical;   // as of the message being handled
  HWND Focus = 0;
  TControl* Capture = nullptr;
  std::vector<TWinControl*> Dirty;  // top-level windows to repaint
  TQvCaretInfo Caret;
  int CaretHide = 0;
};
TThreadState& State() noexcept;

/// Posts with the physical key state (input events) instead of the logical one.
void PostInput(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam);
/// Pops and dispatches one queued message; false when the queue is empty.
bool DispatchOne();
/// Paints the windows marked dirty; false when none was.
bool PaintDirty();
void MarkDirty(TWinControl* TopLevel);
void ForgetWindow(TWinControl* W) noexcept;
/// The top-level window of a control (its last parent), which may be the control.
[[nodiscard]] TWinControl* TopLevelOf(const TControl* C) noexcept;

inline LPARAM MakeXY(int X, int Y) noexcept {
  return static_cast<LPARAM>((static_cast<std::uint32_t>(Y & 0xFFFF) << 16) | static_cast<std::uint32_t>(X & 0xFFFF));
}
inline int XOf(LPARAM L) noexcept { return static_cast<std::int16_t>(L & 0xFFFF); }
inline int YOf(LPARAM L) noexcept { return static_cast<std::int16_t>((L >> 16) & 0xFFFF); }

/// The input and output of real windows. Top-level windows are windowed controls
/// without a parent that are shown.
class TQvBackend {
public:
  virtual ~TQvBackend() = default;
  [[nodiscard]] virtual bool IsHeadless() const noexcept = 0;
  virtual void WindowShown(TWinControl* W) = 0;
  virtual void WindowHidden(TWinControl* W) = 0;
  virtual void WindowChanged(TWinControl* W) = 0;  // bounds or caption
  /// Draws the window's current content to the screen.
  virtual void Present(TWinControl* W) = 0;
  /// Turns native events into posted messages; with Wait, blocks up to TimeoutMs for
  /// one. True when anything arrived.
  virtual bool Pump(bool Wait, int TimeoutMs) = 0;
  [[nodiscard]] virtual std::string GetClipboardText() = 0;
  virtual void SetClipboardText(std::string_view Text) = 0;
  [[nodiscard]] virtual unsigned long NativeWindow(TWinControl* W) const = 0;
};
TQvBackend& Backend();
/// Replaces the back end (X11 only: nullptr restores headless).
void SetBackend(std::unique_ptr<TQvBackend> B);
std::unique_ptr<TQvBackend> CreateHeadlessBackend();
std::unique_ptr<TQvBackend> CreateX11Backend(std::string_view Display);

/// Renders a window's tree into a fresh image surface of its size.
void RenderTo(TWinControl* W, cairo_t* Cr);

}  // namespace qv::detail
