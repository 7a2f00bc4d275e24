/*
 * Implements the base controls and the window services beneath them. Each thread has its own table
 * from handle to control, message queue and list of dirty top-level windows. Input is queued with
 * the key state of its moment; DispatchOne hands it to Perform, and WndProc turns messages into
 * virtual methods, which by default fire the events. Changes to a control go through Invalidate,
 * which marks the whole top-level window, and PaintDirty or Update presents it. Painting runs from
 * parent to children through PaintControl, with a cairo context that is borrowed for that one
 * pass.
 */
#include "Platform/vcl/Controls.h"

#include "Platform/vcl/Forms.h"
#include "Platform/vcl/Menus.h"
#include "Platform/vcl/Vcl_Impl.h"

#include <cairo.h>

#include <algorithm>
#include <unordered_map>

#include <sys/syscall.h>
#include <unistd.h>

namespace qv {

namespace detail {

namespace {
// Handles count up from 1 and are not reused within a thread. So 0 can mean "no window", and a
// message still queued for a destroyed window finds no control instead of a newer one.
struct TWindowTable {
  std::unordered_map<HWND, TWinControl*> Map;
  HWND Next = 1;
};

// A thread's window table and message state. The library's final (and a static
// application or screen) destroys windows after the main thread's thread-local objects
// are gone, so the main thread's state is never destroyed; other threads free theirs
// when they end.
struct TThreadData {
  TWindowTable Windows;
  TThreadState State;
};
thread_local TThreadData* GThreadData = nullptr;
// Frees the state of a thread other than the main one when that thread ends, and resets the
// pointer so that it does not dangle.
struct TThreadDataOwner {
  ~TThreadDataOwner() {
    delete GThreadData;
    GThreadData = nullptr;
  }
};
// Creates the thread's state on first use. On Linux the main thread's id equals the process id; in
// any other thread the thread_local Owner is constructed here, which registers its destructor to
// run at thread end.
TThreadData& ThreadData() noexcept {
  if (!GThreadData) {
    GThreadData = new TThreadData;
    if (static_cast<pid_t>(::syscall(SYS_gettid)) != ::getpid()) {
      thread_local TThreadDataOwner Owner;
      (void)Owner;
    }
  }
  return *GThreadData;
}
TWindowTable& Windows() noexcept { return ThreadData().Windows; }
// Shared by all threads, unlike the state above.
UINT GWheelLines = 3;
}  // namespace

TThreadState& State() noexcept { return ThreadData().State; }

// Stores the physical key state along with the input, so that a handler running later sees the
// keys as they were when the input arrived. Input for an unknown handle is dropped.
void PostInput(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!FindControl(Wnd)) return;
  State().Queue.push_back(TQueued{Wnd, Msg, WParam, LParam, State().Physical});
}

// Takes one message off the queue and delivers it; false means that the queue was empty. The
// message is copied and removed first, because its handler may post more messages or dispatch the
// next ones itself.
bool DispatchOne() {
  auto& S = State();
  if (S.Queue.empty()) return false;
  const TQueued Q = S.Queue.front();
  S.Queue.pop_front();
  TWinControl* W = FindControl(Q.Wnd);
  // The window went away after the message was queued. The message is used up, so the answer is
  // still true and a caller that loops goes on to the next one.
  if (!W) return true;
  // While the handler runs, GetKeyState and QvCurrentShiftState answer with the keys stored in the
  // message. The former state comes back afterwards, also on an exception, so nested dispatching
  // leaves the outer message's keys intact.
  const TKeyState Keep = S.Logical;
  S.Logical = Q.Keys;
  try {
    W->Perform(Q.Msg, Q.WParam, Q.LParam);
  } catch (...) {
    S.Logical = Keep;
    throw;
  }
  S.Logical = Keep;
  return true;
}

// A window is listed once however often it is invalidated, so many changes cost one presentation.
void MarkDirty(TWinControl* TopLevel) {
  auto& D = State().Dirty;
  if (std::find(D.begin(), D.end(), TopLevel) == D.end()) D.push_back(TopLevel);
}

bool PaintDirty() {
  auto& D = State().Dirty;
  if (D.empty()) return false;
  std::vector<TWinControl*> Now;
  // Swapping the list out leaves an empty one behind: a window invalidated while it is being
  // presented is listed for the next round and does not disturb this loop. Windows hidden in the
  // meantime are dropped without painting.
  Now.swap(D);
  for (TWinControl* W : Now)
    if (W->Showing()) Backend().Present(W);
  return true;
}

// Clears the references to a dying window from the dirty list, focus, caret and capture. It
// compares handles, so it has to run while W still has its own. Queued messages stay; DispatchOne
// discards them when the handle is no longer found.
void ForgetWindow(TWinControl* W) noexcept {
  auto& S = State();
  S.Dirty.erase(std::remove(S.Dirty.begin(), S.Dirty.end(), W), S.Dirty.end());
  if (S.Focus == W->Handle()) S.Focus = 0;
  if (S.Caret.Owner == W->Handle()) S.Caret = TQvCaretInfo{};
  if (S.Capture == W) S.Capture = nullptr;
}

// Walks up to the control without a parent. The result is nullptr when that one is not a windowed
// control, as with a graphic control that has not been placed on a parent yet.
TWinControl* TopLevelOf(const TControl* C) noexcept {
  const TControl* T = C;
  while (T->GetParent()) T = T->GetParent();
  return dynamic_cast<TWinControl*>(const_cast<TControl*>(T));
}

void RenderTo(TWinControl* W, cairo_t* Cr) {
  cairo_save(Cr);
  cairo_rectangle(Cr, 0, 0, W->GetWidth(), W->GetHeight());
  cairo_clip(Cr);
  W->PaintControl(Cr);
  cairo_restore(Cr);
}

}  // namespace detail

using detail::State;

// ---------------------------------------------------------------------------
// Window services
// ---------------------------------------------------------------------------
TWinControl* FindControl(HWND Handle) noexcept {
  // The table belongs to the calling thread. Every thread numbers its windows from 1, so a handle
  // has meaning only in the thread that created the window.
  auto& M = detail::Windows().Map;
  auto It = M.find(Handle);
  return It == M.end() ? nullptr : It->second;
}

bool PostMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  if (!FindControl(Wnd)) return false;
  // Takes the logical key state, not the physical one as PostInput does: a message posted from a
  // handler carries on the keys of the message being handled.
  State().Queue.push_back(detail::TQueued{Wnd, Msg, WParam, LParam, State().Logical});
  return true;
}

LRESULT SendMessage(HWND Wnd, UINT Msg, WPARAM WParam, LPARAM LParam) {
  TWinControl* W = FindControl(Wnd);
  return W ? W->Perform(Msg, WParam, LParam) : 0;
}

// Knows the modifier keys and mouse buttons; any other key reads as up. -32768 is the 16-bit value
// with just the top bit set, so callers can test for a negative result or mask with 0x8000.
std::int16_t GetKeyState(int VirtKey) noexcept {
  const auto& K = State().Logical;
  bool Down = false;
  switch (VirtKey) {
    case VK_SHIFT: Down = K.Shift; break;
    case VK_CONTROL: Down = K.Ctrl; break;
    case VK_MENU: Down = K.Alt; break;
    case VK_LBUTTON: Down = K.LButton; break;
    case VK_RBUTTON: Down = K.RButton; break;
    case VK_MBUTTON: Down = K.MButton; break;
    default: break;
  }
  return Down ? static_cast<std::int16_t>(-32768) : 0;
}

HWND GetFocus() noexcept { return State().Focus; }

bool SystemParametersInfo(UINT Action, UINT UiParam, void* PvParam, UINT) {
  if (Action == SPI_GETWHEELSCROLLLINES && PvParam) {
    *static_cast<UINT*>(PvParam) = detail::GWheelLines;
    return true;
  }
  if (Action == SPI_SETWHEELSCROLLLINES) {
    detail::GWheelLines = UiParam;
    return true;
  }
  return false;
}

namespace {
// The qualified call bypasses overrides of Invalidate, so a control that does extra work there is
// not told that its content changed when just the caret moved.
void CaretChanged() {
  auto& C = State().Caret;
  if (C.Owner)
    // The caret is drawn over the window when it is presented: the window's content
    // stays as it is.
    if (TWinControl* W = FindControl(C.Owner)) W->TControl::Invalidate();
}
}  // namespace

// A thread has one caret, so a former one is destroyed first, which also repaints its owner. The
// new caret starts with a hide count of 1 and appears after one ShowCaret.
bool CreateCaret(HWND Wnd, int Width, int Height) {
  if (!FindControl(Wnd)) return false;
  DestroyCaret();
  auto& S = State();
  S.Caret.Owner = Wnd;
  S.Caret.Bounds = Bounds(0, 0, Width, Height);
  S.Caret.Visible = false;
  S.CaretHide = 1;
  return true;
}

bool DestroyCaret() {
  auto& S = State();
  if (!S.Caret.Owner) return false;
  // Has to come before the reset, since it finds the window to repaint through the caret's owner.
  CaretChanged();
  S.Caret = TQvCaretInfo{};
  return true;
}

bool SetCaretPos(int X, int Y) {
  auto& C = State().Caret;
  if (!C.Owner) return false;
  C.Bounds = Bounds(X, Y, C.Bounds.Width(), C.Bounds.Height());
  CaretChanged();
  return true;
}

bool GetCaretPos(TPoint& Point) {
  const auto& C = State().Caret;
  Point = TPoint{C.Bounds.Left, C.Bounds.Top};
  return C.Owner != 0;
}

// Hiding is counted. After creation the count is 1; ShowCaret makes it 0 and the caret visible.
// Two HideCaret calls then make it 2, and two more ShowCaret calls are needed. The count stops at
// 0, so surplus shows are not saved up. Wnd 0 means whichever window owns the caret.
bool ShowCaret(HWND Wnd) {
  auto& S = State();
  if (!S.Caret.Owner || (Wnd && Wnd != S.Caret.Owner)) return false;
  if (S.CaretHide > 0) --S.CaretHide;
  S.Caret.Visible = S.CaretHide == 0;
  CaretChanged();
  return true;
}

bool HideCaret(HWND Wnd) {
  auto& S = State();
  if (!S.Caret.Owner || (Wnd && Wnd != S.Caret.Owner)) return false;
  ++S.CaretHide;
  S.Caret.Visible = false;
  CaretChanged();
  return true;
}

TQvCaretInfo QvCaretInfo() noexcept { return State().Caret; }

TShiftState QvCurrentShiftState() noexcept {
  const auto& K = State().Logical;
  TShiftState S;
  if (K.Shift) S.Include(ssShift);
  if (K.Ctrl) S.Include(ssCtrl);
  if (K.Alt) S.Include(ssAlt);
  if (K.LButton) S.Include(ssLeft);
  if (K.RButton) S.Include(ssRight);
  if (K.MButton) S.Include(ssMiddle);
  return S;
}

// Returns Control itself when it is a form without a parent, and nullptr when the top-level
// control is not a form.
TCustomForm* GetParentForm(const TControl* Control) noexcept {
  if (!Control) return nullptr;
  return dynamic_cast<TCustomForm*>(detail::TopLevelOf(Control));
}

// ---------------------------------------------------------------------------
// TControl
// ---------------------------------------------------------------------------
TControl::TControl(TComponent* AOwner) : TComponent(AOwner) {}

TControl::~TControl() {
  if (State().Capture == this) State().Capture = nullptr;
  if (FParent) FParent->RemoveControl(this);
}

// The old parent is invalidated while the control is still attached. Insertion must precede
// UpdateAnchorRules and Realign, because both work from the new parent. The final Invalidate then
// marks the new top-level window.
void TControl::SetParent(TWinControl* AParent) {
  if (AParent == FParent) return;
  if (AParent == this) throw EInvalidOperation("A control cannot have itself as its parent");
  if (FParent) {
    FParent->Invalidate();
    FParent->RemoveControl(this);
  }
  if (AParent) {
    AParent->InsertControl(this);
    UpdateAnchorRules();
    if (FAlign != alNone) AParent->Realign();
  }
  Invalidate();
}

// Negative sizes become 0, and a call that changes nothing returns before any repaint or event.
// New bounds also become the new reference for anchoring. A showing window without a parent passes
// the change on to the backend.
void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  if (AWidth < 0) AWidth = 0;
  if (AHeight < 0) AHeight = 0;
  const bool Resized = AWidth != FWidth || AHeight != FHeight;
  if (ALeft == FLeft && ATop == FTop && !Resized) return;
  if (FParent) FParent->Invalidate();
  FLeft = ALeft;
  FTop = ATop;
  FWidth = AWidth;
  FHeight = AHeight;
  UpdateAnchorRules();
  Invalidate();
  if (auto* W = dynamic_cast<TWinControl*>(this); W && !FParent && W->Showing()) detail::Backend().WindowChanged(W);
  if (Resized) Resize();
}

// Records the distances from the control's right and bottom edges to those of the parent's client
// area. With a client width of 300, Left 10 and Width 100, the right distance is 190.
void TControl::UpdateAnchorRules() {
  if (!FParent) return;
  FAnchorRight = FParent->ClientWidth() - (FLeft + FWidth);
  FAnchorBottom = FParent->ClientHeight() - (FTop + FHeight);
}

// Moves or stretches the control for a new parent size. Anchored right only, it keeps its width
// and moves; anchored left and right, it keeps Left and changes its width. The bottom edge works
// likewise.
void TControl::AnchorTo(int ParentWidth, int ParentHeight) {
  int L = FLeft, T = FTop, W = FWidth, H = FHeight;
  if (FAnchors.Contains(akRight)) {
    if (FAnchors.Contains(akLeft))
      W = ParentWidth - FAnchorRight - L;
    else
      L = ParentWidth - FAnchorRight - W;
  }
  if (FAnchors.Contains(akBottom)) {
    if (FAnchors.Contains(akTop))
      H = ParentHeight - FAnchorBottom - T;
    else
      T = ParentHeight - FAnchorBottom - H;
  }
  // SetBounds records the distances anew, and from a clamped size they would be wrong. With Left
  // 60 and a right distance of 10, a parent 50 wide gives -20, clamped to 0, and a recorded
  // distance of -10. Keeping the 10 lets a parent 200 wide restore the width to 130.
  const int KeepRight = FAnchorRight, KeepBottom = FAnchorBottom;
  SetBounds(L, T, W, H);
  FAnchorRight = KeepRight;
  FAnchorBottom = KeepBottom;
}

// Adds the positions of the control and its parents but stops before the top-level window's own,
// so the result is relative to that window's corner. Point (1, 2) in a button at (10, 20) on a
// panel at (100, 50) in a form gives (111, 72).
TPoint TControl::ClientToScreen(TPoint P) const {
  for (const TControl* C = this; C->FParent; C = C->FParent) {
    P.X += C->FLeft;
    P.Y += C->FTop;
  }
  return P;
}

TPoint TControl::ScreenToClient(TPoint P) const {
  const TPoint O = ClientToScreen(TPoint{0, 0});
  return TPoint{P.X - O.X, P.Y - O.Y};
}

void TControl::SetVisible(bool Value) {
  if (FVisible == Value) return;
  if (FParent) FParent->Invalidate();
  FVisible = Value;
  // Realign passes over invisible controls, so the aligned siblings take up the space of a hidden
  // control or give it back.
  if (FParent && FAlign != alNone) FParent->Realign();
  Invalidate();
}

bool TControl::Showing() const noexcept {
  for (const TControl* C = this; C; C = C->FParent)
    if (!C->FVisible) return false;
  return true;
}

void TControl::SetEnabled(bool Value) {
  if (FEnabled == Value) return;
  FEnabled = Value;
  Perform(CM_ENABLEDCHANGED);
  Invalidate();
}

void TControl::SetAlign(TAlign Value) {
  if (FAlign == Value) return;
  FAlign = Value;
  if (FParent) FParent->Realign();
}

void TControl::SetAnchors(TAnchors Value) {
  FAnchors = Value;
  UpdateAnchorRules();
}

void TControl::SetColor(TColor Value) {
  if (FColor == Value) return;
  FColor = Value;
  Invalidate();
}

void TControl::SetText(std::string_view Value) {
  if (FText == Value) return;
  FText = std::string(Value);
  Perform(CM_TEXTCHANGED);
  Invalidate();
}

void TControl::SetPopupMenu(TPopupMenu* Value) {
  FPopupMenu = Value;
  // Asks the menu to report its destruction; Notification then clears the pointer.
  if (Value) Value->FreeNotification(this);
}

void TControl::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FPopupMenu) FPopupMenu = nullptr;
}

void TControl::Invalidate() {
  if (ComponentState().Contains(csDestroying)) return;
  TWinControl* T = detail::TopLevelOf(this);
  if (T && T->Showing()) detail::MarkDirty(T);
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// Presents the window now, but just when it is marked. It leaves the list first, so PaintDirty
// does not paint it again, and an Invalidate during the presentation marks it afresh.
void TControl::Update() {
  TWinControl* T = detail::TopLevelOf(this);
  auto& D = State().Dirty;
  if (T && std::find(D.begin(), D.end(), T) != D.end()) {
    D.erase(std::remove(D.begin(), D.end(), T), D.end());
    detail::Backend().Present(T);
  }
}

LRESULT TControl::Perform(UINT Msg, WPARAM WParam, LPARAM LParam) {
  TMessage M{Msg, WParam, LParam, 0};
  WndProc(M);
  return M.Result;
}

// Turns mouse messages into the mouse methods. A double click calls DblClick and then MouseDown
// with ssDouble, and counts as a press, so the release after it can cause a Click too.
void TControl::WndProc(TMessage& Message) {
  const int X = detail::XOf(Message.LParam), Y = detail::YOf(Message.LParam);
  switch (Message.Msg) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN: {
      const TMouseButton B = Message.Msg == WM_LBUTTONDOWN ? mbLeft : Message.Msg == WM_RBUTTONDOWN ? mbRight : mbMiddle;
      if (B == mbLeft) ++FButtonsDown;
      MouseDown(B, QvCurrentShiftState(), X, Y);
      break;
    }
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDBLCLK: {
      const TMouseButton B = Message.Msg == WM_LBUTTONDBLCLK ? mbLeft : Message.Msg == WM_RBUTTONDBLCLK ? mbRight : mbMiddle;
      if (B == mbLeft) {
        ++FButtonsDown;
        DblClick();
      }
      MouseDown(B, QvCurrentShiftState() + TShiftState{ssDouble}, X, Y);
      break;
    }
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP: {
      const TMouseButton B = Message.Msg == WM_LBUTTONUP ? mbLeft : Message.Msg == WM_RBUTTONUP ? mbRight : mbMiddle;
      // A Click needs a left press that this control received and a release inside its bounds;
      // dragging off before releasing cancels it. The press count is cleared before MouseUp, and
      // Click follows MouseUp.
      const bool WasDown = B == mbLeft && FButtonsDown > 0;
      if (B == mbLeft) FButtonsDown = 0;
      MouseUp(B, QvCurrentShiftState(), X, Y);
      if (WasDown && X >= 0 && Y >= 0 && X < FWidth && Y < FHeight) Click();
      break;
    }
    case WM_MOUSEMOVE: MouseMove(QvCurrentShiftState(), X, Y); break;
    default: break;
  }
}

void TControl::Click() {
  if (OnClick) OnClick(this);
}

void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}

void TControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseDown) OnMouseDown(this, Button, Shift, X, Y);
}

void TControl::MouseMove(TShiftState Shift, int X, int Y) {
  if (OnMouseMove) OnMouseMove(this, Shift, X, Y);
}

void TControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (OnMouseUp) OnMouseUp(this, Button, Shift, X, Y);
}

void TControl::Resize() {
  if (OnResize) OnResize(this);
}

void TControl::PaintControl(cairo_t*) {}

void TControl::PaintTo(TCanvas* Target, int X, int Y) {
  cairo_t* Cr = Target ? Target->Handle() : nullptr;
  if (!Cr) return;
  Target->ClearClip();
  cairo_save(Cr);
  cairo_translate(Cr, X, Y);
  cairo_rectangle(Cr, 0, 0, FWidth, FHeight);
  cairo_clip(Cr);
  PaintControl(Cr);
  cairo_restore(Cr);
}

std::unique_ptr<TBitmap> TControl::Snapshot() {
  auto B = std::make_unique<TBitmap>(FWidth, FHeight);
  PaintTo(B->Canvas(), 0, 0);
  return B;
}

void TControl::SaveToPNG(const std::string& FileName) { Snapshot()->SaveToPNG(FileName); }

// ---------------------------------------------------------------------------
// TGraphicControl
// ---------------------------------------------------------------------------
TGraphicControl::TGraphicControl(TComponent* AOwner) : TControl(AOwner) {}

// The canvas has a context for the duration of Paint only. The handle is cleared on an exception
// as well, because the caller owns the context and may destroy it after the pass.
void TGraphicControl::PaintControl(cairo_t* Cr) {
  FCanvas.SetHandle(Cr);
  try {
    Paint();
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    throw;
  }
  FCanvas.SetHandle(nullptr);
}

// ---------------------------------------------------------------------------
// TWinControl
// ---------------------------------------------------------------------------
TWinControl::TWinControl(TComponent* AOwner) : TControl(AOwner) {
  auto& T = detail::Windows();
  FHandle = T.Next++;
  T.Map.emplace(FHandle, this);
}

// A window without a parent is first hidden in the backend. The children are detached, not freed:
// with FParent cleared, their own destructors do not reach back into this object. Removal from
// this control's own parent follows in the TControl destructor.
TWinControl::~TWinControl() {
  if (!GetParent() && FHandle) detail::Backend().WindowHidden(this);
  detail::ForgetWindow(this);
  detail::Windows().Map.erase(FHandle);
  for (TControl* C : FControls) C->FParent = nullptr;
  FControls.clear();
}

void TWinControl::InsertControl(TControl* AControl) {
  AControl->FParent = this;
  FControls.push_back(AControl);
  if (auto* W = dynamic_cast<TWinControl*>(AControl)) FTabList.push_back(W);
}

// The form must forget a removed active control, or SetFocus would later send CM_EXIT to it. The
// entered flag goes with it, so the next control to get the focus is entered without an exit
// before it.
void TWinControl::RemoveControl(TControl* AControl) noexcept {
  if (auto* F = GetParentForm(this)) {
    if (F->FActiveControl == AControl) {
      F->FActiveControl = nullptr;
      F->FActiveEntered = false;
    }
  }
  FControls.erase(std::remove(FControls.begin(), FControls.end(), AControl), FControls.end());
  FTabList.erase(std::remove(FTabList.begin(), FTabList.end(), AControl), FTabList.end());
  AControl->FParent = nullptr;
}

// Searches from the last child to the first, the reverse of painting order, so the topmost control
// wins. Hidden and disabled children are passed over and the point falls to what lies beneath. P
// is relative to this control, which is itself the answer when no child is hit.
TControl* TWinControl::ControlAtPos(TPoint P) {
  for (auto It = FControls.rbegin(); It != FControls.rend(); ++It) {
    TControl* C = *It;
    if (!C->GetVisible() || !C->GetEnabled() || !C->BoundsRect().Contains(P)) continue;
    if (auto* W = dynamic_cast<TWinControl*>(C)) return W->ControlAtPos(TPoint{P.X - C->GetLeft(), P.Y - C->GetTop()});
    return C;
  }
  return this;
}

int TWinControl::GetTabOrder() const {
  if (!GetParent()) return -1;
  const auto& L = GetParent()->FTabList;
  auto It = std::find(L.begin(), L.end(), this);
  return It == L.end() ? -1 : static_cast<int>(It - L.begin());
}

void TWinControl::SetTabOrder(int Value) {
  if (!GetParent()) return;
  auto& L = GetParent()->FTabList;
  L.erase(std::remove(L.begin(), L.end(), this), L.end());
  // The limit is taken after this control has left the list. Among three siblings two remain, so a
  // Value of 5 or -1 becomes 2, the last place.
  if (Value < 0 || Value > static_cast<int>(L.size())) Value = static_cast<int>(L.size());
  L.insert(L.begin() + Value, this);
}

// Lists each child window followed directly by its own descendants, in tab order at every level.
std::vector<TWinControl*> TWinControl::TabList() const {
  std::vector<TWinControl*> R;
  for (TWinControl* W : FTabList) {
    R.push_back(W);
    auto Sub = W->TabList();
    R.insert(R.end(), Sub.begin(), Sub.end());
  }
  return R;
}

bool TWinControl::Focused() const noexcept { return FHandle && State().Focus == FHandle; }

bool TWinControl::CanFocus() const {
  for (const TControl* C = this; C; C = C->GetParent())
    if (!C->GetVisible() || !C->GetEnabled()) return false;
  return true;
}

// Moves the focus and sends CM_EXIT and CM_ENTER. Within a form, the control entered last gets
// CM_EXIT while GetFocus still answers the old handle; then the focus and the form's active
// control change, and CM_ENTER follows.
void TWinControl::SetFocus() {
  auto& S = State();
  TCustomForm* F = GetParentForm(this);
  // A form that takes the focus itself goes the way of windows without a form, below; otherwise it
  // would become its own active control.
  if (F == this) F = nullptr;
  if (F) {
    // CM_EXIT and CM_ENTER follow the form's own focused control: focus that returns
    // from another form (a dialog closing) enters nothing anew.
    if (F->FActiveControl == this && F->FActiveEntered) {
      S.Focus = FHandle;
      Invalidate();
      return;
    }
    TWinControl* Old = F->FActiveEntered ? F->FActiveControl : nullptr;
    if (Old && Old != this) Old->Perform(CM_EXIT);
    S.Focus = FHandle;
    F->FActiveControl = this;
    F->FActiveEntered = true;
    Perform(CM_ENTER);
    Invalidate();
    return;
  }
  if (S.Focus == FHandle) return;
  // Controls that belong to a form, and forms themselves, get no CM_EXIT here: a form keeps its
  // active control as entered while the focus is elsewhere.
  if (TWinControl* Old = FindControl(S.Focus); Old && !GetParentForm(Old)) Old->Perform(CM_EXIT);
  S.Focus = FHandle;
  Perform(CM_ENTER);
  Invalidate();
}

// After a change of size, unaligned children follow their anchors, then the aligned ones are laid
// out. The base call comes first, since both steps read the new client size; it also calls Resize,
// so OnResize runs before the children have moved.
void TWinControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  const int OldW = GetWidth(), OldH = GetHeight();
  TControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  if (GetWidth() != OldW || GetHeight() != OldH) {
    for (TControl* C : FControls)
      if (C->GetAlign() == alNone) C->AnchorTo(ClientWidth(), ClientHeight());
    Realign();
  }
}

void TWinControl::Realign() {
  // Placing a child can lead back here, for instance when a resize handler changes a sibling's
  // Align. The nested call is ignored and the running layout goes on.
  if (FRealigning) return;
  FRealigning = true;
  TRect R = ClientRect();
  // Each placed control cuts its strip off R, and the next one gets what is left. In a client area
  // of 200 by 100, an alTop child 20 high and an alLeft child 50 wide leave alClient the rectangle
  // at (50, 20), 150 by 80. Children with the same alignment are placed in the order of insertion.
  auto Place = [&](TAlign A) {
    for (TControl* C : FControls) {
      if (C->GetAlign() != A || !C->GetVisible()) continue;
      switch (A) {
        case alTop: C->SetBounds(R.Left, R.Top, R.Width(), C->GetHeight()); R.Top += C->GetHeight(); break;
        case alBottom: C->SetBounds(R.Left, R.Bottom - C->GetHeight(), R.Width(), C->GetHeight()); R.Bottom -= C->GetHeight(); break;
        case alLeft: C->SetBounds(R.Left, R.Top, C->GetWidth(), R.Height()); R.Left += C->GetWidth(); break;
        case alRight: C->SetBounds(R.Right - C->GetWidth(), R.Top, C->GetWidth(), R.Height()); R.Right -= C->GetWidth(); break;
        case alClient: C->SetBounds(R.Left, R.Top, R.Width(), R.Height()); break;
        default: break;
      }
    }
  };
  Place(alTop);
  Place(alBottom);
  Place(alLeft);
  Place(alRight);
  Place(alClient);
  FRealigning = false;
}

void TWinControl::SetVisible(bool Value) {
  const bool Was = Showing();
  TControl::SetVisible(Value);
  // Only a window without a parent is known to the backend as shown or hidden; a child appears
  // through the repaint of its top-level window.
  if (!GetParent() && Was != Showing()) ShowingChanged();
}

void TWinControl::ShowingChanged() {
  if (Showing()) {
    detail::Backend().WindowShown(this);
    detail::MarkDirty(this);
  } else {
    detail::Backend().WindowHidden(this);
  }
}

// Offers Tab, the arrows, Enter and Escape to the form as dialog keys first, unless the control
// claims them through CM_WANTSPECIALKEY or the matching WM_GETDLGCODE bit. A nonzero answer from
// the form uses the key up: neither KeyDown nor a character follows.
void TWinControl::HandleKeyDown(Word Key, Char Ch) {
  LRESULT Mask = 0;
  switch (Key) {
    case VK_TAB: Mask = DLGC_WANTTAB; break;
    case VK_LEFT:
    case VK_UP:
    case VK_RIGHT:
    case VK_DOWN: Mask = DLGC_WANTARROWS; break;
    case VK_RETURN:
    case VK_ESCAPE: Mask = DLGC_WANTALLKEYS; break;
    default: break;
  }
  if (Mask && Perform(CM_WANTSPECIALKEY, Key) == 0 && (Perform(WM_GETDLGCODE) & Mask) == 0) {
    if (TCustomForm* F = GetParentForm(this))
      if (F->Perform(CM_DIALOGKEY, Key) != 0) return;
  }
  // Queued, not sent, so KeyPress comes after the KeyDown below. Setting Key to 0 in KeyDown does
  // not take the character back.
  if (Ch) PostMessage(FHandle, WM_CHAR, Ch, 0);
  const TShiftState Shift = QvCurrentShiftState();
  TCustomForm* F = GetParentForm(this);
  if (F && F != this && F->GetKeyPreview()) {
    // With KeyPreview the form sees the key before the control and can swallow it by setting Key
    // to 0. The cast names the method through this class, where it is accessible; the call is
    // virtual and still reaches the form's override.
    static_cast<TWinControl*>(F)->KeyDown(Key, Shift);
    if (Key == 0) return;
  }
  KeyDown(Key, Shift);
}

void TWinControl::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_KEYDOWN:
      HandleKeyDown(static_cast<Word>(Message.WParam), static_cast<Char>(Message.LParam));
      return;
    case WM_KEYUP: {
      Word K = static_cast<Word>(Message.WParam);
      KeyUp(K, QvCurrentShiftState());
      return;
    }
    case WM_CHAR: {
      Char C = static_cast<Char>(Message.WParam);
      KeyPress(C);
      return;
    }
    case CM_ENTER: DoEnter(); return;
    case CM_EXIT: DoExit(); return;
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MOUSEMOVE: {
      // Graphic children have no window: their parent hands their mouse events on.
      const TPoint P{detail::XOf(Message.LParam), detail::YOf(Message.LParam)};
      // The topmost graphic child under the point gets a copy of the message with coordinates
      // relative to itself. This control then neither takes the focus nor handles the message.
      // Child windows are skipped here, as they have handles and receive messages of their own.
      for (auto It = FControls.rbegin(); It != FControls.rend(); ++It) {
        TControl* C = *It;
        if (dynamic_cast<TWinControl*>(C) || !C->GetVisible() || !C->GetEnabled() || !C->BoundsRect().Contains(P)) continue;
        TMessage M = Message;
        M.LParam = detail::MakeXY(P.X - C->GetLeft(), P.Y - C->GetTop());
        C->WndProc(M);
        Message.Result = M.Result;
        return;
      }
      // The focus moves before MouseDown runs, so a handler already finds this control focused.
      // Controls without TabStop are not focused by a click.
      if ((Message.Msg == WM_LBUTTONDOWN || Message.Msg == WM_RBUTTONDOWN || Message.Msg == WM_LBUTTONDBLCLK) &&
          CanFocus() && GetTabStop() && !Focused())
        SetFocus();
      break;
    }
    default: break;
  }
  TControl::WndProc(Message);
}

void TWinControl::KeyDown(Word& Key, TShiftState Shift) {
  if (OnKeyDown) OnKeyDown(this, Key, Shift);
}

void TWinControl::KeyUp(Word& Key, TShiftState Shift) {
  if (OnKeyUp) OnKeyUp(this, Key, Shift);
}

void TWinControl::KeyPress(Char& Key) {
  if (OnKeyPress) OnKeyPress(this, Key);
}

void TWinControl::DoEnter() {
  if (OnEnter) OnEnter(this);
}

void TWinControl::DoExit() {
  if (OnExit) OnExit(this);
}

void TWinControl::PaintWindow(cairo_t* Cr) {
  // A nonzero answer means that the control has dealt with its background, so the fill with its
  // colour is left out.
  if (Perform(WM_ERASEBKGND) != 0) return;
  // The lowest byte is red and the third is blue: 0x0000FF paints red and 0xFF0000 paints blue.
  // cairo expects each part as 0 to 1.
  const auto C = static_cast<std::uint32_t>(ColorToRGB(GetColor()));
  cairo_set_source_rgb(Cr, (C & 0xFF) / 255.0, ((C >> 8) & 0xFF) / 255.0, ((C >> 16) & 0xFF) / 255.0);
  cairo_rectangle(Cr, 0, 0, GetWidth(), GetHeight());
  cairo_fill(Cr);
}

// Paints this window first and then its visible children from first to last, so later children
// cover earlier ones. Each child draws with its own corner as the origin, clipped to its bounds.
// The context is restored on an exception too, which keeps cairo's save and restore calls paired.
void TWinControl::PaintControl(cairo_t* Cr) {
  PaintWindow(Cr);
  for (TControl* C : FControls) {
    if (!C->GetVisible()) continue;
    cairo_save(Cr);
    cairo_translate(Cr, C->GetLeft(), C->GetTop());
    cairo_rectangle(Cr, 0, 0, C->GetWidth(), C->GetHeight());
    cairo_clip(Cr);
    try {
      C->PaintControl(Cr);
    } catch (...) {
      cairo_restore(Cr);
      throw;
    }
    cairo_restore(Cr);
  }
}

// ---------------------------------------------------------------------------
// TCustomControl
// ---------------------------------------------------------------------------
TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner) {}

// Paint draws over the background and beneath the children, which PaintControl adds afterwards. As
// with graphic controls, the canvas is usable just during Paint.
void TCustomControl::PaintWindow(cairo_t* Cr) {
  TWinControl::PaintWindow(Cr);
  FCanvas.SetHandle(Cr);
  try {
    Paint();
  } catch (...) {
    FCanvas.SetHandle(nullptr);
    throw;
  }
  FCanvas.SetHandle(nullptr);
}

}  // namespace qv
