// Controls: the widget tree (bounds, visibility, anchors, focus), painting through a
// canvas, key and mouse events, and message dispatch by message number. A control is
// a component; its owner frees it, and a parent frees nothing: a windowed control only
// lists its children (destroying a parent first detaches them).
//
// Messages: every control has a virtual WndProc(TMessage&) that handles the messages it
// knows and passes the others to its base class; Perform sends one to the control
// itself. Windowed controls have a handle and receive posted messages through the
// thread's queue (Messages.h).
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"
#include "Platform/vcl/Graphics.h"
#include "Platform/vcl/Messages.h"
#include "Platform/vcl/Types.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TWinControl;
class TPopupMenu;
class TCustomForm;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = TSet<TAnchorKind>;
enum TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftStateItem { ssShift, ssAlt, ssCtrl, ssLeft, ssRight, ssMiddle, ssDouble };
using TShiftState = TSet<TShiftStateItem>;
enum TBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum TBevelCut { bvNone, bvLowered, bvRaised, bvSpace };
enum TBevelEdge { beLeft, beTop, beRight, beBottom };
using TBevelEdges = TSet<TBevelEdge>;
enum TBevelKind { bkNone, bkTile, bkSoft, bkFlat };
using TCursor = int;
constexpr TCursor crDefault = 0;
constexpr TCursor crArrow = -2;
constexpr TCursor crIBeam = -4;
constexpr TCursor crHourGlass = -11;

using TKeyEvent = std::function<void(TObject* Sender, Word& Key, TShiftState Shift)>;
using TKeyPressEvent = std::function<void(TObject* Sender, Char& Key)>;
using TMouseEvent = std::function<void(TObject* Sender, TMouseButton Button, TShiftState Shift, int X, int Y)>;
using TMouseMoveEvent = std::function<void(TObject* Sender, TShiftState Shift, int X, int Y)>;

/// The shift state as of the message being handled (GetKeyState of the modifiers and
/// buttons).
[[nodiscard]] TShiftState QvCurrentShiftState() noexcept;

class TControl : public TComponent {
public:
  explicit TControl(TComponent* AOwner);
  ~TControl() override;

  [[nodiscard]] TWinControl* GetParent() const noexcept { return FParent; }
  /// Moves the control into AParent's children (nullptr detaches it).
  virtual void SetParent(TWinControl* AParent);

  [[nodiscard]] int GetLeft() const noexcept { return FLeft; }
  [[nodiscard]] int GetTop() const noexcept { return FTop; }
  [[nodiscard]] int GetWidth() const noexcept { return FWidth; }
  [[nodiscard]] int GetHeight() const noexcept { return FHeight; }
  void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
  void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
  void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
  void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
  /// Position in the parent's client area and outer size.
  virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  [[nodiscard]] TRect BoundsRect() const noexcept { return Bounds(FLeft, FTop, FWidth, FHeight); }
  /// The client area has the control's size (there is no non-client frame).
  [[nodiscard]] virtual int ClientWidth() const { return FWidth; }
  [[nodiscard]] virtual int ClientHeight() const { return FHeight; }
  void SetClientWidth(int Value) { SetWidth(Value); }
  void SetClientHeight(int Value) { SetHeight(Value); }
  [[nodiscard]] TRect ClientRect() const { return Rect(0, 0, ClientWidth(), ClientHeight()); }
  /// Client coordinates to coordinates of the top-level window, and back.
  [[nodiscard]] TPoint ClientToScreen(TPoint P) const;
  [[nodiscard]] TPoint ScreenToClient(TPoint P) const;

  [[nodiscard]] bool GetVisible() const noexcept { return FVisible; }
  virtual void SetVisible(bool Value);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  /// Visible here and in every parent.
  [[nodiscard]] bool Showing() const noexcept;
  [[nodiscard]] bool GetEnabled() const noexcept { return FEnabled; }
  virtual void SetEnabled(bool Value);
  [[nodiscard]] TAlign GetAlign() const noexcept { return FAlign; }
  void SetAlign(TAlign Value);
  [[nodiscard]] TAnchors GetAnchors() const noexcept { return FAnchors; }
  void SetAnchors(TAnchors Value);

  [[nodiscard]] TFont* Font() noexcept { return &FFont; }
  [[nodiscard]] TColor GetColor() const noexcept { return FColor; }
  void SetColor(TColor Value);
  [[nodiscard]] bool GetCtl3D() const noexcept { return FCtl3D; }
  void SetCtl3D(bool Value) { FCtl3D = Value; }
  [[nodiscard]] TCursor GetCursor() const noexcept { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value; }
  /// Caption and Text are one value, as on the platform.
  [[nodiscard]] virtual std::string GetText() const { return FText; }
  virtual void SetText(std::string_view Value);
  [[nodiscard]] std::string GetCaption() const { return GetText(); }
  void SetCaption(std::string_view Value) { SetText(Value); }
  [[nodiscard]] TPopupMenu* GetPopupMenu() const noexcept { return FPopupMenu; }
  virtual void SetPopupMenu(TPopupMenu* Value);
  /// The help text shown over the control (when ShowHint is on here or in the form).
  [[nodiscard]] const std::string& GetHint() const noexcept { return FHint; }
  void SetHint(std::string_view Value) { FHint = Value; }
  [[nodiscard]] bool GetShowHint() const noexcept { return FShowHint; }
  void SetShowHint(bool Value) noexcept { FShowHint = Value; }

  /// Asks for a repaint of the control's top-level window when the queue is idle.
  virtual void Invalidate();
  /// Invalidate and paint what is pending now.
  void Repaint();
  void Update();

  /// Dispatches a message to this control at once and answers its result.
  LRESULT Perform(UINT Msg, WPARAM WParam = 0, LPARAM LParam = 0);
  /// Handles one message; subclasses handle theirs and call the base for the rest.
  virtual void WndProc(TMessage& Message);

  /// Draws the control and its children with the top left at (X, Y) of Target.
  void PaintTo(TCanvas* Target, int X, int Y);
  /// A new bitmap of the control's size with the control drawn into it.
  [[nodiscard]] std::unique_ptr<TBitmap> Snapshot();
  /// Snapshot written as PNG; raises EFCreateError when the file cannot be written.
  void SaveToPNG(const std::string& FileName);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  /// Draws the control itself into a context whose origin is its top left (internal:
  /// the painter calls it; windowed controls then draw their children).
  virtual void PaintControl(cairo_t* Cr);

protected:
  virtual void Click();
  virtual void DblClick();
  virtual void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void MouseMove(TShiftState Shift, int X, int Y);
  virtual void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y);
  virtual void Resize();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  /// The anchor distances are taken again from the current place in the parent.
  void UpdateAnchorRules();

private:
  friend class TWinControl;
  void AnchorTo(int ParentWidth, int ParentHeight);
  TWinControl* FParent = nullptr;
  int FLeft = 0;
  int FTop = 0;
  int FWidth = 0;
  int FHeight = 0;
  bool FVisible = true;
  bool FEnabled = true;
  bool FCtl3D = true;
  TAlign FAlign = alNone;
  TAnchors FAnchors{akLeft, akTop};
  int FAnchorRight = 0;   // distance of the right edge to the parent's right edge
  int FAnchorBottom = 0;  // and of the bottom edge
  TFont FFont;
  TColor FColor = clBtnFace;
  TCursor FCursor = crDefault;
  std::string FText;
  std::string FHint;
  bool FShowHint = false;
  TPopupMenu* FPopupMenu = nullptr;
  int FButtonsDown = 0;
};

/// A control without a window of its own, drawn by its parent (labels).
class TGraphicControl : public TControl {
public:
  explicit TGraphicControl(TComponent* AOwner);
  [[nodiscard]] TCanvas* Canvas() noexcept { return &FCanvas; }
  void PaintControl(cairo_t* Cr) override;

protected:
  virtual void Paint() {}

private:
  TCanvas FCanvas;
};

/// A control with a window handle: it has children, takes the focus and receives keys
/// and posted messages.
class TWinControl : public TControl {
public:
  explicit TWinControl(TComponent* AOwner);
  ~TWinControl() override;

  [[nodiscard]] HWND Handle() const noexcept { return FHandle; }
  [[nodiscard]] int ControlCount() const noexcept { return static_cast<int>(FControls.size()); }
  [[nodiscard]] TControl* Controls(int Index) const { return FControls.at(static_cast<std::size_t>(Index)); }
  /// The deepest visible, enabled control under the client point P (this one when no
  /// child is there).
  [[nodiscard]] TControl* ControlAtPos(TPoint P);

  [[nodiscard]] bool GetTabStop() const noexcept { return FTabStop; }
  void SetTabStop(bool Value) { FTabStop = Value; }
  [[nodiscard]] int GetTabOrder() const;
  void SetTabOrder(int Value);
  [[nodiscard]] bool Focused() const noexcept;
  [[nodiscard]] virtual bool CanFocus() const;
  /// Moves the keyboard focus here: CM_EXIT to the control that had it, then CM_ENTER
  /// to this one. An exception from CM_EXIT leaves the focus where it was.
  virtual void SetFocus();
  [[nodiscard]] TBevelEdges GetBevelEdges() const noexcept { return FBevelEdges; }
  void SetBevelEdges(TBevelEdges Value) { FBevelEdges = Value; }
  [[nodiscard]] TBevelCut GetBevelInner() const noexcept { return FBevelInner; }
  void SetBevelInner(TBevelCut Value) { FBevelInner = Value; }
  [[nodiscard]] TBevelCut GetBevelOuter() const noexcept { return FBevelOuter; }
  void SetBevelOuter(TBevelCut Value) { FBevelOuter = Value; }
  [[nodiscard]] TBevelKind GetBevelKind() const noexcept { return FBevelKind; }
  void SetBevelKind(TBevelKind Value) { FBevelKind = Value; }
  [[nodiscard]] int GetBevelWidth() const noexcept { return FBevelWidth; }
  void SetBevelWidth(int Value) { FBevelWidth = Value; }

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void SetVisible(bool Value) override;
  void WndProc(TMessage& Message) override;
  void PaintControl(cairo_t* Cr) override;
  /// Lays out the children with an alignment.
  void Realign();

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  /// Handles a key as the platform's key message does: dialog keys first (Tab, arrows,
  /// Return, Escape that the control does not want go to its form), then the character
  /// is queued (WM_CHAR of Ch, when not 0), then KeyDown (through the form first when
  /// its KeyPreview is set). Internal: the queue calls it for WM_KEYDOWN.
  void HandleKeyDown(Word Key, Char Ch);
  /// The control's children in tab order.
  [[nodiscard]] std::vector<TWinControl*> TabList() const;

protected:
  virtual void KeyDown(Word& Key, TShiftState Shift);
  virtual void KeyUp(Word& Key, TShiftState Shift);
  virtual void KeyPress(Char& Key);
  virtual void DoEnter();
  virtual void DoExit();
  /// Draws the window's own surface (children come after); the base fills Color unless
  /// WM_ERASEBKGND answers non-zero.
  virtual void PaintWindow(cairo_t* Cr);
  /// Called when the window becomes or stops being a shown top-level window.
  virtual void ShowingChanged();

private:
  friend class TControl;
  void InsertControl(TControl* AControl);
  void RemoveControl(TControl* AControl) noexcept;
  HWND FHandle = 0;
  std::vector<TControl*> FControls;  // not owned
  std::vector<TWinControl*> FTabList;
  bool FTabStop = false;
  TBevelEdges FBevelEdges{beLeft, beTop, beRight, beBottom};
  TBevelCut FBevelInner = bvRaised;
  TBevelCut FBevelOuter = bvLowered;
  TBevelKind FBevelKind = bkNone;
  int FBevelWidth = 1;
  bool FRealigning = false;
};

/// A windowed control that draws itself on its Canvas in Paint.
class TCustomControl : public TWinControl {
public:
  explicit TCustomControl(TComponent* AOwner);
  /// During Paint the canvas draws on the window; outside it, it measures only.
  [[nodiscard]] TCanvas* Canvas() noexcept { return &FCanvas; }

protected:
  virtual void Paint() {}
  void PaintWindow(cairo_t* Cr) override;

private:
  TCanvas FCanvas;
};

/// The form a control sits on (its top parent when that is a form), or nullptr.
[[nodiscard]] TCustomForm* GetParentForm(const TControl* Control) noexcept;
/// The windowed control of a handle of this thread, or nullptr.
[[nodiscard]] TWinControl* FindControl(HWND Handle) noexcept;

}  // namespace qv
