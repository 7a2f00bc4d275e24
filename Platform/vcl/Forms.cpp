/*
 * Keeps the forms, the screen, the application object and the back end, and drives them with one
 * message loop. HandleMessage and ProcessMessages let the back end pump, then dispatch a message
 * or, with none left, a paint, and pass exceptions that escape to HandleException. ShowModal nests
 * that loop inside a call and leaves it once a modal result stands and OnClose agrees. Forms enter
 * the screen's list when built and leave it when destroyed; showing and hiding move the active
 * form. The simulation functions post keyboard and mouse messages and drain the queue before they
 * return.
 */
#include "Platform/vcl/Forms.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/vcl/StdCtrls.h"
#include "Platform/vcl/Vcl_Impl.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

using detail::State;

namespace {

// The pointers start empty and are filled on first request. Kind describes Back only once Back
// exists, so ask through QvBackendKind rather than reading it here.
struct TGlobals {
  std::unique_ptr<TApplication> App;
  std::unique_ptr<TScreen> Scr;
  std::unique_ptr<detail::TQvBackend> Back;
  TQvBackendKind Kind = bkHeadless;
};
// Never destroyed: the library's final resets the members, and it runs after the
// destructors of function-local statics constructed later than the library loaded.
TGlobals& Globals() {
  static TGlobals* G = new TGlobals;
  return *G;
}

// The button of a form that answers Return (Default) or Escape (Cancel).
TButton* FindButton(TWinControl* W, bool Default) {
  for (int I = 0; I < W->ControlCount(); ++I) {
    TControl* C = W->Controls(I);
    // A hidden or disabled container is skipped with everything inside it, so its buttons cannot
    // answer the key either.
    if (!C->GetVisible() || !C->GetEnabled()) continue;
    if (auto* B = dynamic_cast<TButton*>(C); B && (Default ? B->GetDefault() : B->GetCancel())) return B;
    if (auto* CW = dynamic_cast<TWinControl*>(C))
      if (TButton* B = FindButton(CW, Default)) return B;
  }
  return nullptr;
}

// Climbs from C through its parents, so a control contains itself, and a null C (nothing focused)
// gives false.
bool Contains(const TWinControl* Outer, const TControl* C) {
  for (; C; C = C->GetParent())
    if (C == Outer) return true;
  return false;
}

}  // namespace

namespace detail {

TQvBackend& Backend() {
  auto& G = Globals();
  // The environment is read only while there is no back end, so an earlier QvUseBackend wins over
  // QV_VCL_BACKEND. Any value but exactly "x11" gives the headless one.
  if (!G.Back) {
    const char* Want = std::getenv("QV_VCL_BACKEND");
    if (Want && std::strcmp(Want, "x11") == 0) {
      G.Back = CreateX11Backend({});
      G.Kind = bkX11;
    } else {
      G.Back = CreateHeadlessBackend();
    }
  }
  return *G.Back;
}

// Takes ownership and destroys the previous back end; Kind stays as it was. After a null, the next
// Backend() call chooses again.
void SetBackend(std::unique_ptr<TQvBackend> B) { Globals().Back = std::move(B); }

namespace {
// Pump reports that nothing arrived, which lets the loops treat an empty queue as the end of
// input. The clipboard is a string of this object, so replacing the back end drops its text.
class THeadless final : public TQvBackend {
public:
  bool IsHeadless() const noexcept override { return true; }
  void WindowShown(TWinControl*) override {}
  void WindowHidden(TWinControl*) override {}
  void WindowChanged(TWinControl*) override {}
  void Present(TWinControl*) override {}
  bool Pump(bool, int) override { return false; }
  std::string GetClipboardText() override { return FClipboard; }
  void SetClipboardText(std::string_view Text) override { FClipboard = std::string(Text); }
  unsigned long NativeWindow(TWinControl*) const override { return 0; }

private:
  std::string FClipboard;
};
}  // namespace

std::unique_ptr<TQvBackend> CreateHeadlessBackend() { return std::make_unique<THeadless>(); }

}  // namespace detail

// The factory returns before the old back end is released. If it throws, the old back end and Kind
// both stay in place.
void QvUseBackend(TQvBackendKind Kind, std::string_view ADisplay) {
  auto& G = Globals();
  if (Kind == bkX11)
    G.Back = detail::CreateX11Backend(ADisplay);
  else
    G.Back = detail::CreateHeadlessBackend();
  G.Kind = Kind;
}

TQvBackendKind QvBackendKind() {
  (void)detail::Backend();
  return Globals().Kind;
}

unsigned long QvNativeWindow(TWinControl* W) { return detail::Backend().NativeWindow(W); }

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner) {}

TApplication::~TApplication() = default;

HWND TApplication::Handle() {
  if (!FWindow) {
    // The window has no owner; FWindow alone keeps it, so it lives until the application object
    // goes.
    FWindow = std::make_unique<TWinControl>(nullptr);
    FWindow->SetVisible(false);
  }
  return FWindow->Handle();
}

TApplication* Application() {
  auto& G = Globals();
  if (!G.App) G.App = std::make_unique<TApplication>(nullptr);
  return G.App.get();
}

TScreen* Screen() {
  auto& G = Globals();
  if (!G.Scr) G.Scr = std::make_unique<TScreen>(nullptr);
  return G.Scr.get();
}

namespace detail {
// Called by the library's final: the application and screen go before the back end.
void ShutdownGlobals() noexcept {
  auto& G = Globals();
  // A reset leaves the pointer empty, so a later call to Application(), Screen() or Backend()
  // would build a new object instead of failing.
  G.App.reset();
  G.Scr.reset();
  G.Back.reset();
}
}  // namespace detail

// ---------------------------------------------------------------------------
// TCustomForm
// ---------------------------------------------------------------------------
TCustomForm::TCustomForm(TComponent* AOwner) : TWinControl(AOwner) {
  // Named with its class so that the form's own SetVisible, with its events and its choice of the
  // next active form, does not run during construction.
  TControl::SetVisible(false);
  SetBounds(0, 0, 320, 240);
  // Forms are listed in order of creation; PlaceForShow takes the first one as the main form.
  Screen()->AddForm(this);
}

TCustomForm::~TCustomForm() {
  // The parts of derived classes are already gone when OnDestroy runs, but the form is still in
  // the screen's list. An exception must not leave a destructor, as that would end the process, so
  // it is dropped here.
  if (OnDestroy) {
    try {
      OnDestroy(this);
    } catch (...) {
    }
  }
  Screen()->RemoveForm(this);
}

void TCustomForm::AfterConstruction() {
  TWinControl::AfterConstruction();
  if (OnCreate) OnCreate(this);
}

void TCustomForm::SetActiveControl(TWinControl* Control) {
  // On the active, visible form this becomes a real focus change. Otherwise the control, or null,
  // is only remembered, and SetVisible tries it first when the form is shown.
  if (Control && Screen()->GetActiveForm() == this && GetVisible() && Control->CanFocus()) {
    Control->SetFocus();
    return;
  }
  FActiveControl = Control;
  FActiveEntered = false;
}

void TCustomForm::SetText(std::string_view Value) {
  TWinControl::SetText(Value);
  if (Showing()) detail::Backend().WindowChanged(this);
}

// Centres on the chosen form if that is visible, else on the screen; the remaining positions keep
// the bounds. A 320 wide form over one at left 100 and 400 wide goes to 100 + (400 - 320) / 2 =
// 140; on the 1024 wide screen it goes to 352.
void TCustomForm::PlaceForShow() {
  const TCustomForm* Center = nullptr;
  if (FPosition == poOwnerFormCenter) Center = dynamic_cast<const TCustomForm*>(Owner());
  if (FPosition == poMainFormCenter && Screen()->FormCount() > 0) Center = Screen()->Forms(0);
  // The first form cannot be centred on itself, so it falls through to the screen centre.
  if (Center == this) Center = nullptr;
  if (Center && Center->GetVisible()) {
    SetBounds(Center->GetLeft() + (Center->GetWidth() - GetWidth()) / 2,
              Center->GetTop() + (Center->GetHeight() - GetHeight()) / 2, GetWidth(), GetHeight());
  } else if (FPosition == poScreenCenter || FPosition == poDesktopCenter || FPosition == poOwnerFormCenter ||
             FPosition == poMainFormCenter) {
    SetBounds((Screen()->Width() - GetWidth()) / 2, (Screen()->Height() - GetHeight()) / 2, GetWidth(), GetHeight());
  }
}

void TCustomForm::SetVisible(bool Value) {
  if (Value == GetVisible()) return;
  if (Value) {
    // The order matters: the form gets its place before it becomes visible, and OnShow runs before
    // the form is made active.
    PlaceForShow();
    TWinControl::SetVisible(true);
    DoShow();
    Screen()->SetActiveForm(this);
    // OnShow or OnActivate may already have focused a control in this form, and that choice is
    // kept. Otherwise the remembered control comes first, then the first tab stop that can take
    // the focus; with neither, the focus is left alone.
    if (!Contains(this, FindControl(GetFocus()))) {
      TWinControl* Target = FActiveControl && FActiveControl->CanFocus() ? FActiveControl : nullptr;
      if (!Target)
        for (TWinControl* W : TabList())
          if (W->GetTabStop() && W->CanFocus()) {
            Target = W;
            break;
          }
      if (Target) Target->SetFocus();
    }
  } else {
    // Cleared before hiding, so that the focus does not stay on a control of a hidden form.
    if (Contains(this, FindControl(GetFocus()))) State().Focus = 0;
    TWinControl::SetVisible(false);
    if (OnHide) OnHide(this);
    if (Screen()->GetActiveForm() == this) {
      TCustomForm* Next = nullptr;
      // Searches from the end, so the visible form created last becomes active, which need not be
      // the one active before. With none visible the active form becomes null.
      for (int I = Screen()->FormCount() - 1; I >= 0; --I)
        if (Screen()->Forms(I) != this && Screen()->Forms(I)->GetVisible()) {
          Next = Screen()->Forms(I);
          break;
        }
      Screen()->SetActiveForm(Next);
    }
  }
}

void TCustomForm::DoShow() {
  if (OnShow) OnShow(this);
}

void TCustomForm::DoClose(TCloseAction& Action) {
  if (OnClose) OnClose(this, Action);
}

TModalResult TCustomForm::ShowModal() {
  if (GetVisible() || FInModal) throw EInvalidOperation("Cannot make a visible window modal");
  // Kept as a handle and looked up again afterwards, since the control may be destroyed while the
  // loop runs.
  const HWND PrevFocus = GetFocus();
  FModalResult = mrNone;
  FInModal = true;
  // Runs on the normal and the exception path. An Exception from giving the focus back is
  // reported, not thrown, so it neither loses the modal result nor replaces the exception being
  // rethrown.
  auto Finish = [&] {
    FInModal = false;
    SetVisible(false);
    if (TWinControl* W = FindControl(PrevFocus); W && W->CanFocus()) {
      try {
        W->SetFocus();
      } catch (const Exception& E) {
        Application()->HandleException(this, E);
      }
    }
  };
  try {
    SetVisible(true);
    for (;;) {
      // A handler called by SetVisible(true) may have set a result already; then no message is
      // handled first.
      if (FModalResult == mrNone) {
        if (Application()->Terminated()) FModalResult = mrCancel;
        else if (!Application()->HandleMessage() && detail::Backend().IsHeadless())
          throw EInvalidOperation(Format("Modal form '%s' has no input left", GetName()));
      }
      if (FModalResult != mrNone) {
        // OnClose can refuse by answering caNone: the result is wiped and the loop goes on.
        TCloseAction A = caHide;
        DoClose(A);
        if (A != caNone) break;
        FModalResult = mrNone;
      }
    }
  } catch (...) {
    Finish();
    throw;
  }
  Finish();
  return FModalResult;
}

void TCustomForm::Close() {
  // Only the result is set here; the modal loop calls DoClose itself, so OnClose is not run twice.
  if (FInModal) {
    FModalResult = mrCancel;
    return;
  }
  TCloseAction A = caHide;
  DoClose(A);
  if (A != caNone) SetVisible(false);
}

void TCustomForm::SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop) {
  std::vector<TWinControl*> L = TabList();
  if (L.empty()) return;
  // Reversing the list lets one forward search serve both directions.
  if (!GoForward) std::reverse(L.begin(), L.end());
  auto It = std::find(L.begin(), L.end(), CurControl);
  // A control outside the list counts as the last one, so the search begins at the first entry.
  // With four entries and the current one at index 2, the order tried is 3, 0, 1, 2.
  const std::size_t Start = It == L.end() ? L.size() - 1 : static_cast<std::size_t>(It - L.begin());
  for (std::size_t K = 1; K <= L.size(); ++K) {
    TWinControl* W = L[(Start + K) % L.size()];
    if ((!CheckTabStop || W->GetTabStop()) && W->CanFocus()) {
      W->SetFocus();
      return;
    }
  }
}

void TCustomForm::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case CM_DIALOGKEY:
      switch (Message.WParam) {
        case VK_TAB:
          SelectNext(FindControl(GetFocus()), !(GetKeyState(VK_SHIFT) < 0), true);
          Message.Result = 1;
          return;
        case VK_RETURN:
        case VK_ESCAPE:
          // Without a matching button Result stays untouched, which tells the sender that the key
          // was not used as a dialog key.
          if (TButton* B = FindButton(this, Message.WParam == VK_RETURN)) {
            B->Click();
            Message.Result = 1;
          }
          return;
        default: return;
      }
    case WM_CLOSE: Close(); return;
    default: break;
  }
  TWinControl::WndProc(Message);
}

// ---------------------------------------------------------------------------
// TScreen, TApplication
// ---------------------------------------------------------------------------
TWinControl* TScreen::ActiveControl() const noexcept { return FindControl(GetFocus()); }

void TScreen::AddForm(TCustomForm* F) { FForms.push_back(F); }

void TScreen::RemoveForm(TCustomForm* F) noexcept {
  FForms.erase(std::remove(FForms.begin(), FForms.end(), F), FForms.end());
  // Runs from the form's destructor, so it picks no successor and fires no event.
  if (FActiveForm == F) FActiveForm = nullptr;
}

void TScreen::SetActiveForm(TCustomForm* F) {
  if (FActiveForm == F) return;
  // Stored before the events fire, so both handlers already see the new active form.
  FActiveForm = F;
  if (F && F->OnActivate) F->OnActivate(F);
  if (OnActiveFormChange) OnActiveFormChange(this);
}

bool TApplication::HandleMessage() {
  auto& B = detail::Backend();
  B.Pump(false, 0);
  try {
    // A paint is tried only when no message was dispatched. A handled exception also answers true,
    // since a message was used up and the caller's loop should go on.
    if (detail::DispatchOne() || detail::PaintDirty()) return true;
  } catch (const Exception& E) {
    HandleException(this, E);
    return true;
  } catch (const std::exception& E) {
    HandleException(this, Exception(E.what()));
    return true;
  }
  if (OnIdle) OnIdle(this);
  // OnIdle may have posted something; without this test a headless loop would stop with work still
  // waiting.
  if (!State().Queue.empty()) return true;
  return B.IsHeadless() ? false : B.Pump(true, 50);
}

void TApplication::ProcessMessages() {
  auto& B = detail::Backend();
  for (;;) {
    B.Pump(false, 0);
    try {
      // The only way out of the loop. After an exception it carries on with the next message;
      // OnIdle is not run here.
      if (!detail::DispatchOne() && !detail::PaintDirty()) break;
    } catch (const Exception& E) {
      HandleException(this, E);
    } catch (const std::exception& E) {
      HandleException(this, Exception(E.what()));
    }
  }
}

void TApplication::Run() {
  while (!FTerminated) {
    bool AnyShown = false;
    for (int I = 0; I < Screen()->FormCount(); ++I) AnyShown = AnyShown || Screen()->Forms(I)->GetVisible();
    // With no form shown, messages still queued are handled before the loop ends.
    if (!AnyShown && State().Queue.empty()) break;
    if (!HandleMessage() && detail::Backend().IsHeadless()) break;
  }
}

// The sender passed in is not used; OnException receives the application object.
void TApplication::HandleException(TObject*, const Exception& E) {
  if (dynamic_cast<const EAbort*>(&E)) return;
  if (OnException)
    OnException(this, E);
  else
    ShowException(E);
}

void TApplication::ShowException(const Exception& E) {
  std::fprintf(stderr, "%s: %s\n", E.ClassName().c_str(), E.what());
}

// ---------------------------------------------------------------------------
// Synthetic input
// ---------------------------------------------------------------------------
namespace {

Char KeyChar(Word Key, TShiftState Shift) {
  const bool Sh = Shift.Contains(ssShift), Ct = Shift.Contains(ssCtrl);
  if (Shift.Contains(ssAlt)) return 0;
  // Ctrl is tested before Shift, so Ctrl+C and Ctrl+Shift+C both give 67 - 65 + 1 = 3. Zero, here
  // and below, means that the key types no character.
  if (Key >= 'A' && Key <= 'Z') return Ct ? Char(Key - 'A' + 1) : Char(Sh ? Key : Key + 32);
  if (Ct) return Key == VK_BACK ? Char(127) : 0;
  if (Key >= '0' && Key <= '9') return Sh ? Char(")!@#$%^&*("[Key - '0']) : Char(Key);
  if (Key >= VK_NUMPAD0 && Key <= VK_NUMPAD0 + 9) return Char('0' + Key - VK_NUMPAD0);
  switch (Key) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return 8;
    case VK_TAB: return 9;
    case VK_ESCAPE: return 27;
    case 0xBA: return Sh ? ':' : ';';
    case 0xBB: return Sh ? '+' : '=';
    case 0xBC: return Sh ? '<' : ',';
    case 0xBD: return Sh ? '_' : '-';
    case 0xBE: return Sh ? '>' : '.';
    case 0xBF: return Sh ? '?' : '/';
    case 0xC0: return Sh ? '~' : '`';
    case 0xDB: return Sh ? '{' : '[';
    case 0xDC: return Sh ? '|' : '\\';
    case 0xDD: return Sh ? '}' : ']';
    case 0xDE: return Sh ? '"' : '\'';
    default: return 0;
  }
}

// Falls back to the active form, so that dialog keys work with nothing focused; 0 when there is
// neither.
HWND KeyTarget() {
  if (HWND F = GetFocus()) return F;
  if (TCustomForm* A = Screen()->GetActiveForm()) return A->Handle();
  return 0;
}

// Mouse input goes to the windowed control under it; a graphic control's events go
// through its parent, which hands them on.
void PostMouse(TControl* Target, UINT Msg, int X, int Y) {
  TControl* C = Target;
  while (C && !dynamic_cast<TWinControl*>(C)) {
    // Each step outwards turns the point into the parent's coordinates: (3, 4) in a label at (10,
    // 5) becomes (13, 9).
    X += C->GetLeft();
    Y += C->GetTop();
    C = C->GetParent();
  }
  if (auto* W = dynamic_cast<TWinControl*>(C)) detail::PostInput(W->Handle(), Msg, 0, detail::MakeXY(X, Y));
}

void WithShift(TShiftState Shift) {
  auto& P = State().Physical;
  P.Shift = Shift.Contains(ssShift);
  P.Ctrl = Shift.Contains(ssCtrl);
  P.Alt = Shift.Contains(ssAlt);
}

}  // namespace

void QvSimulateKey(Word Key, TShiftState Shift) {
  const detail::TKeyState Keep = State().Physical;
  WithShift(Shift);
  // Fetched once for both messages, so the release goes to the same window even if the press moves
  // the focus.
  const HWND T = KeyTarget();
  detail::PostInput(T, WM_KEYDOWN, Key, static_cast<LPARAM>(KeyChar(Key, Shift)));
  detail::PostInput(T, WM_KEYUP, Key, 0);
  // The simulated modifiers cover only the posting; the former state is back before any handler
  // runs.
  State().Physical = Keep;
  Application()->ProcessMessages();
}

void QvSimulateText(std::string_view Text) {
  const char* P = Text.data();
  const char* E = P + Text.size();
  while (P < E) {
    // DecodeUTF8 has to advance P, or the loop would not end. All characters are posted before any
    // is handled, so they share one target.
    const Char C = DecodeUTF8(P, E);
    detail::PostInput(KeyTarget(), WM_CHAR, C, 0);
  }
  Application()->ProcessMessages();
}

void QvSimulateClick(TControl* Target, int X, int Y, TMouseButton Button, TShiftState Shift) {
  const detail::TKeyState Keep = State().Physical;
  WithShift(Shift);
  const UINT Down = Button == mbLeft ? WM_LBUTTONDOWN : Button == mbRight ? WM_RBUTTONDOWN : WM_MBUTTONDOWN;
  bool& Held = Button == mbLeft ? State().Physical.LButton : Button == mbRight ? State().Physical.RButton : State().Physical.MButton;
  Held = true;
  PostMouse(Target, Down, X, Y);
  Held = false;
  // Relies on the release message of a button being numbered one above its press, as on Windows
  // (0x0201 and 0x0202 for the left).
  PostMouse(Target, Down + 1, X, Y);
  State().Physical = Keep;
  Application()->ProcessMessages();
}

void QvSimulateDblClick(TControl* Target, int X, int Y) {
  const detail::TKeyState Keep = State().Physical;
  State().Physical.LButton = true;
  PostMouse(Target, WM_LBUTTONDOWN, X, Y);
  State().Physical.LButton = false;
  PostMouse(Target, WM_LBUTTONUP, X, Y);
  State().Physical.LButton = true;
  PostMouse(Target, WM_LBUTTONDBLCLK, X, Y);
  State().Physical.LButton = false;
  PostMouse(Target, WM_LBUTTONUP, X, Y);
  State().Physical = Keep;
  Application()->ProcessMessages();
}

void QvSimulateDrag(TControl* Target, int X1, int Y1, int X2, int Y2, int Steps, TShiftState Shift) {
  const detail::TKeyState Keep = State().Physical;
  WithShift(Shift);
  State().Physical.LButton = true;
  PostMouse(Target, WM_LBUTTONDOWN, X1, Y1);
  if (Steps < 1) Steps = 1;
  // Multiplying before dividing keeps the steps even and lands the last one exactly on the end:
  // from 10 to 50 in 4 steps gives 20, 30, 40, 50.
  for (int I = 1; I <= Steps; ++I)
    PostMouse(Target, WM_MOUSEMOVE, X1 + (X2 - X1) * I / Steps, Y1 + (Y2 - Y1) * I / Steps);
  State().Physical.LButton = false;
  PostMouse(Target, WM_LBUTTONUP, X2, Y2);
  State().Physical = Keep;
  Application()->ProcessMessages();
}

void QvSimulateWheel(TControl* Target, int Delta) {
  TControl* C = Target;
  while (C && !dynamic_cast<TWinControl*>(C)) C = C->GetParent();
  if (auto* W = dynamic_cast<TWinControl*>(C))
    detail::PostInput(W->Handle(), WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint32_t>(Delta & 0xFFFF) << 16), 0);
  Application()->ProcessMessages();
}

}  // namespace qv
