// Forms, the screen and the application: modal forms with their result, the message
// loop (ProcessMessages, a nested loop per modal form), the exception handler, and the
// choice of back end. The headless back end (the default) draws into memory and takes
// synthetic input (QvSimulate*); the X11 back end shows real windows (Xlib with
// cairo-xlib) and takes their keyboard and mouse input, for example under Xvfb.
#pragma once

#include "Platform/vcl/Controls.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;
constexpr TModalResult mrAbort = 3;
constexpr TModalResult mrRetry = 4;
constexpr TModalResult mrIgnore = 5;
constexpr TModalResult mrYes = 6;
constexpr TModalResult mrNo = 7;
constexpr TModalResult mrClose = 8;
constexpr TModalResult mrAll = 12;
constexpr TModalResult mrNoToAll = 13;
constexpr TModalResult mrYesToAll = 14;

enum TPosition { poDesigned, poDefault, poDefaultPosOnly, poDefaultSizeOnly, poScreenCenter,
                 poDesktopCenter, poMainFormCenter, poOwnerFormCenter };
enum TCloseAction { caNone, caHide, caFree, caMinimize };
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;
using TExceptionEvent = std::function<void(TObject* Sender, const Exception& E)>;

class TCustomForm : public TWinControl {
public:
  /// A new form is hidden; OnCreate runs from AfterConstruction.
  explicit TCustomForm(TComponent* AOwner);
  ~TCustomForm() override;
  void AfterConstruction() override;

  [[nodiscard]] TWinControl* GetActiveControl() const noexcept { return FActiveControl; }
  /// Remembers the control; focuses it when the form is the active one.
  void SetActiveControl(TWinControl* Control);
  [[nodiscard]] bool GetKeyPreview() const noexcept { return FKeyPreview; }
  void SetKeyPreview(bool Value) { FKeyPreview = Value; }
  [[nodiscard]] TModalResult GetModalResult() const noexcept { return FModalResult; }
  void SetModalResult(TModalResult Value) { FModalResult = Value; }
  [[nodiscard]] TPosition GetPosition() const noexcept { return FPosition; }
  void SetPosition(TPosition Value) { FPosition = Value; }
  [[nodiscard]] TBorderStyle GetBorderStyle() const noexcept { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value) { FBorderStyle = Value; }
  [[nodiscard]] bool Modal() const noexcept { return FInModal; }

  /// Shows the form and runs a nested message loop until ModalResult is set; answers
  /// it. Raises EInvalidOperation "Cannot make a visible window modal" when shown, and,
  /// headless, "Modal form '<name>' has no input left" when the queue runs dry before
  /// a result is set (nothing could ever set it).
  virtual TModalResult ShowModal();
  /// Modal: ModalResult = mrCancel. Otherwise OnClose, then hides (or frees) the form.
  void Close();
  /// Focuses the next (or previous) control in tab order after CurControl.
  void SelectNext(TWinControl* CurControl, bool GoForward, bool CheckTabStop);
  void SetVisible(bool Value) override;
  void SetText(std::string_view Value) override;
  void WndProc(TMessage& Message) override;

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TNotifyEvent OnActivate;

protected:
  virtual void DoShow();
  virtual void DoClose(TCloseAction& Action);

private:
  friend class TWinControl;
  void PlaceForShow();
  TWinControl* FActiveControl = nullptr;
  bool FActiveEntered = false;  // FActiveControl has had its CM_ENTER
  bool FKeyPreview = false;
  TModalResult FModalResult = mrNone;
  TPosition FPosition = poDesigned;
  TBorderStyle FBorderStyle = bsSizeable;
  bool FInModal = false;
};

class TForm : public TCustomForm {
public:
  explicit TForm(TComponent* AOwner) : TCustomForm(AOwner) {}
};

/// The forms of the thread and the active one.
class TScreen : public TComponent {
public:
  explicit TScreen(TComponent* AOwner) : TComponent(AOwner) {}
  [[nodiscard]] int FormCount() const noexcept { return static_cast<int>(FForms.size()); }
  [[nodiscard]] TCustomForm* Forms(int Index) const { return FForms.at(static_cast<std::size_t>(Index)); }
  [[nodiscard]] TCustomForm* GetActiveForm() const noexcept { return FActiveForm; }
  [[nodiscard]] TWinControl* ActiveControl() const noexcept;
  [[nodiscard]] TCursor GetCursor() const noexcept { return FCursor; }
  void SetCursor(TCursor Value) { FCursor = Value; }
  [[nodiscard]] int Width() const noexcept { return 1024; }
  [[nodiscard]] int Height() const noexcept { return 768; }
  /// Fired after the active form changed (a modal form becomes active before its loop
  /// runs, so a handler can queue input for it).
  TNotifyEvent OnActiveFormChange;

  // Internal bookkeeping of the forms.
  void AddForm(TCustomForm* F);
  void RemoveForm(TCustomForm* F) noexcept;
  void SetActiveForm(TCustomForm* F);

private:
  std::vector<TCustomForm*> FForms;
  TCustomForm* FActiveForm = nullptr;
  TCursor FCursor = crDefault;
};

class TApplication : public TComponent {
public:
  explicit TApplication(TComponent* AOwner);
  ~TApplication() override;
  /// The application's hidden window (created on first use): the parent of windows
  /// that belong to no form.
  [[nodiscard]] HWND Handle();
  /// Handles every queued message, posted ones first and pending paints after,
  /// including messages posted while it runs; then returns.
  void ProcessMessages();
  /// Handles one message or paint; with nothing to do, waits for native input (X11) or
  /// runs OnIdle. Answers false when there was nothing to do.
  bool HandleMessage();
  /// Runs the loop until Terminate, or until no form is shown any more.
  void Run();
  void Terminate() noexcept { FTerminated = true; }
  [[nodiscard]] bool Terminated() const noexcept { return FTerminated; }
  /// The handler of exceptions that escape a message: EAbort is silent; others go to
  /// OnException, or, without one, to ShowException.
  void HandleException(TObject* Sender, const Exception& E);
  /// Writes the message to standard error (the headless stand-in for the error box).
  void ShowException(const Exception& E);
  [[nodiscard]] const std::string& GetTitle() const noexcept { return FTitle; }
  void SetTitle(std::string_view Value) { FTitle = std::string(Value); }

  TExceptionEvent OnException;
  TNotifyEvent OnIdle;

private:
  bool FTerminated = false;
  std::string FTitle;
  std::unique_ptr<TWinControl> FWindow;
};

/// The application and screen objects of the process (created on first use; forms
/// and controls run on the thread that created them).
[[nodiscard]] TApplication* Application();
[[nodiscard]] TScreen* Screen();

// ---------------------------------------------------------------------------
// Back ends
// ---------------------------------------------------------------------------
enum TQvBackendKind { bkHeadless, bkX11 };
/// Switches to a back end. X11 opens ADisplay (empty: $DISPLAY) and raises
/// EInvalidOperation "Cannot open display '<name>'" when it cannot. Call it before
/// showing windows. The environment variable QV_VCL_BACKEND=x11 chooses X11 at first
/// use.
void QvUseBackend(TQvBackendKind Kind, std::string_view ADisplay = {});
[[nodiscard]] TQvBackendKind QvBackendKind();
/// The X11 window of a shown top-level control (0 headless or when not shown).
[[nodiscard]] unsigned long QvNativeWindow(TWinControl* W);

// ---------------------------------------------------------------------------
// Synthetic input (any back end): events enter the queue as real input would, then
// the queue is processed.
// ---------------------------------------------------------------------------
/// Presses and releases Key with the modifiers of Shift held, on the focused control.
/// The character that the key types (letters, digits, space, punctuation of a US
/// layout, Return, Backspace, Tab, Escape; Ctrl with a letter gives its control code)
/// follows as WM_CHAR unless the key was taken as a dialog key.
void QvSimulateKey(Word Key, TShiftState Shift = {});
/// Types text (code points) into the focused control as WM_CHAR messages.
void QvSimulateText(std::string_view Text);
/// A click of Button at the client point (X, Y) of Target, with Shift held.
void QvSimulateClick(TControl* Target, int X, int Y, TMouseButton Button = mbLeft, TShiftState Shift = {});
/// The platform's double click: down, up, double-click, up.
void QvSimulateDblClick(TControl* Target, int X, int Y);
/// A press at (X1, Y1), moves to (X2, Y2) in Steps, and a release there.
void QvSimulateDrag(TControl* Target, int X1, int Y1, int X2, int Y2, int Steps = 4, TShiftState Shift = {});
/// One notch (Delta 120, negative downwards) of the wheel over Target.
void QvSimulateWheel(TControl* Target, int Delta);

}  // namespace qv
