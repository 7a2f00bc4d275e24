// The X11 back end: one X window per shown top-level control, painted through cairo
// (the tree is drawn into an image and copied to the window in one operation), native
// key and mouse events turned into posted messages, and the CLIPBOARD selection.
#include "Platform/rtl/SysUtils.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/Vcl_Impl.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <cairo-xlib.h>
#include <cairo.h>
#include <poll.h>

#include <chrono>
#include <map>

namespace qv::detail {

namespace {

// Bridges the control layer and an X server in both directions. Outgoing calls find a control's X
// window and cairo surface in one table; incoming events find the control in the reverse table,
// and WindowShown and WindowHidden fill and clear both together. Pump drains the connection into
// Handle, which first refreshes the physical key state and then posts messages carrying it, so
// controls react when the queue is dispatched and not inside Pump. Clipboard traffic goes through
// a separate helper window. A window has to be shown before presenting or resizing it has any
// effect.
Word KeysymToVK(KeySym K) {
  // Both letter cases fold to the upper-case code, so XK_c and XK_C each give 'A' + 2 = 'C'; the
  // case of the typed character travels separately as Ch in Handle.
  if (K >= XK_a && K <= XK_z) return static_cast<Word>('A' + (K - XK_a));
  if (K >= XK_A && K <= XK_Z) return static_cast<Word>('A' + (K - XK_A));
  if (K >= XK_0 && K <= XK_9) return static_cast<Word>('0' + (K - XK_0));
  if (K >= XK_KP_0 && K <= XK_KP_9) return static_cast<Word>(VK_NUMPAD0 + (K - XK_KP_0));
  if (K >= XK_F1 && K <= XK_F12) return static_cast<Word>(VK_F1 + (K - XK_F1));
  switch (K) {
    case XK_BackSpace: return VK_BACK;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_space: return VK_SPACE;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_End: return VK_END;
    case XK_Home: return VK_HOME;
    case XK_Left: return VK_LEFT;
    case XK_Up: return VK_UP;
    case XK_Right: return VK_RIGHT;
    case XK_Down: return VK_DOWN;
    case XK_Insert: return VK_INSERT;
    case XK_Delete: return VK_DELETE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VK_MENU;
    case XK_semicolon: return 0xBA;
    case XK_equal: return 0xBB;
    case XK_comma: return 0xBC;
    case XK_minus: return 0xBD;
    case XK_period: return 0xBE;
    case XK_slash: return 0xBF;
    case XK_grave: return 0xC0;
    case XK_bracketleft: return 0xDB;
    case XK_backslash: return 0xDC;
    case XK_bracketright: return 0xDD;
    case XK_apostrophe: return 0xDE;
    // 0 means there is no key code; on a press Handle then posts the character alone as WM_CHAR,
    // if there is one.
    default: return 0;
  }
}

class TX11 final : public TQvBackend {
public:
  explicit TX11(std::string_view Name) {
    const std::string N(Name);
    // A null name makes Xlib fall back to the DISPLAY variable, which is why the error text below
    // reads that variable when the name is empty.
    FDisplay = XOpenDisplay(N.empty() ? nullptr : N.c_str());
    if (!FDisplay) {
      const char* E = std::getenv("DISPLAY");
      throw EInvalidOperation(Format("Cannot open display '%s'", N.empty() ? std::string(E ? E : "") : N));
    }
    FScreen = DefaultScreen(FDisplay);
    FDeleteWindow = XInternAtom(FDisplay, "WM_DELETE_WINDOW", False);
    FProtocols = XInternAtom(FDisplay, "WM_PROTOCOLS", False);
    FClipboard = XInternAtom(FDisplay, "CLIPBOARD", False);
    FUTF8 = XInternAtom(FDisplay, "UTF8_STRING", False);
    FTargets = XInternAtom(FDisplay, "TARGETS", False);
    FProperty = XInternAtom(FDisplay, "QV_SELECTION", False);
    // A 1x1 window that is never mapped. It owns the selection when we copy and receives the
    // converted text when we paste, so the clipboard does not depend on a form being shown.
    FHelper = XCreateSimpleWindow(FDisplay, RootWindow(FDisplay, FScreen), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(FDisplay, FHelper, PropertyChangeMask);
  }

  ~TX11() override {
    // Order matters: each cairo surface goes before the window it draws on, and the connection
    // closes last because the calls above still use it.
    for (auto& [W, Win] : FWins) {
      cairo_surface_destroy(Win.Surface);
      XDestroyWindow(FDisplay, Win.X);
    }
    XDestroyWindow(FDisplay, FHelper);
    XCloseDisplay(FDisplay);
  }

  bool IsHeadless() const noexcept override { return false; }

  void WindowShown(TWinControl* W) override {
    // A repeated show is ignored; a second X window would overwrite the table entry and leave the
    // first one without an owner.
    if (FWins.count(W)) return;
    // X rejects windows of zero width or height, so an empty control gets a 1x1 window.
    const int Wd = W->GetWidth() > 0 ? W->GetWidth() : 1, Ht = W->GetHeight() > 0 ? W->GetHeight() : 1;
    Window X = XCreateSimpleWindow(FDisplay, RootWindow(FDisplay, FScreen), W->GetLeft(), W->GetTop(), Wd, Ht, 0,
                                   BlackPixel(FDisplay, FScreen), WhitePixel(FDisplay, FScreen));
    XSelectInput(FDisplay, X,
                 KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                     ExposureMask | StructureNotifyMask | FocusChangeMask);
    // Registers for the close request, so that the window manager sends a ClientMessage, which
    // Handle turns into WM_CLOSE, instead of cutting the connection.
    XSetWMProtocols(FDisplay, X, &FDeleteWindow, 1);
    XStoreName(FDisplay, X, W->GetText().c_str());
    XSizeHints H{};
    H.flags = PPosition | PSize;
    H.x = W->GetLeft();
    H.y = W->GetTop();
    H.width = Wd;
    H.height = Ht;
    XSetWMNormalHints(FDisplay, X, &H);
    XMapRaised(FDisplay, X);
    cairo_surface_t* S = cairo_xlib_surface_create(FDisplay, X, DefaultVisual(FDisplay, FScreen), Wd, Ht);
    FWins[W] = TWin{X, S, Wd, Ht};
    FByX[X] = W;
    XFlush(FDisplay);
  }

  // Events still waiting for the destroyed window are dropped later, because Handle no longer
  // finds its id in FByX.
  void WindowHidden(TWinControl* W) override {
    auto It = FWins.find(W);
    if (It == FWins.end()) return;
    cairo_surface_destroy(It->second.Surface);
    XDestroyWindow(FDisplay, It->second.X);
    // Must come before the FWins erase, which invalidates It and the window id read through it.
    FByX.erase(It->second.X);
    FWins.erase(It);
    // A capture left inside the hidden window would keep drawing mouse events from other windows
    // to it in MouseTarget.
    if (detail::State().Capture && TopLevelOf(detail::State().Capture) == W) detail::State().Capture = nullptr;
    XFlush(FDisplay);
  }

  void WindowChanged(TWinControl* W) override {
    auto It = FWins.find(W);
    if (It == FWins.end()) return;
    TWin& Win = It->second;
    // The same lower bound of 1 as in WindowShown; without it a control of width 0 would differ
    // from the stored 1 on each call and be resized again.
    const int Wd = W->GetWidth() > 0 ? W->GetWidth() : 1, Ht = W->GetHeight() > 0 ? W->GetHeight() : 1;
    if (Wd != Win.W || Ht != Win.H) {
      XResizeWindow(FDisplay, Win.X, Wd, Ht);
      cairo_xlib_surface_set_size(Win.Surface, Wd, Ht);
      Win.W = Wd;
      Win.H = Ht;
    }
    XStoreName(FDisplay, Win.X, W->GetText().c_str());
    XFlush(FDisplay);
  }

  void Present(TWinControl* W) override {
    auto It = FWins.find(W);
    if (It == FWins.end()) return;
    TWin& Win = It->second;
    // Drawing goes to an off-screen image first, so a half-painted tree never reaches the screen,
    // even when RenderTo throws.
    cairo_surface_t* Img = cairo_image_surface_create(CAIRO_FORMAT_RGB24, Win.W, Win.H);
    cairo_t* Cr = cairo_create(Img);
    try {
      RenderTo(W, Cr);
    } catch (...) {
      cairo_destroy(Cr);
      cairo_surface_destroy(Img);
      throw;
    }
    // The caret is not part of the control tree: it is filled in after RenderTo, on top of the
    // content, and just for the window that holds its owner.
    const TQvCaretInfo C = QvCaretInfo();
    if (C.Visible)
      if (TWinControl* Owner = FindControl(C.Owner); Owner && TopLevelOf(Owner) == W) {
        const TPoint P = Owner->ClientToScreen(TPoint{C.Bounds.Left, C.Bounds.Top});
        cairo_set_source_rgb(Cr, 0, 0, 0);
        cairo_rectangle(Cr, P.X, P.Y, C.Bounds.Width(), C.Bounds.Height());
        cairo_fill(Cr);
      }
    cairo_destroy(Cr);
    cairo_t* Out = cairo_create(Win.Surface);
    cairo_set_source_surface(Out, Img, 0, 0);
    cairo_paint(Out);
    cairo_destroy(Out);
    cairo_surface_destroy(Img);
    cairo_surface_flush(Win.Surface);
    XFlush(FDisplay);
  }

  bool Pump(bool Wait, int TimeoutMs) override {
    bool Any = false;
    // XPending also counts events Xlib has already read from the socket. Polling without this
    // check could sleep while such events wait, since the socket itself would show nothing new.
    if (Wait && !XPending(FDisplay)) {
      pollfd P{ConnectionNumber(FDisplay), POLLIN, 0};
      poll(&P, 1, TimeoutMs);
    }
    while (XPending(FDisplay)) {
      XEvent E;
      XNextEvent(FDisplay, &E);
      Handle(E);
      Any = true;
    }
    return Any;
  }

  std::string GetClipboardText() override {
    // Our own text is returned directly. Asking the server would send a SelectionRequest to this
    // same thread, which answers it in Handle and not while it waits here.
    if (XGetSelectionOwner(FDisplay, FClipboard) == FHelper) return FClip;
    if (XGetSelectionOwner(FDisplay, FClipboard) == None) return {};
    XConvertSelection(FDisplay, FClipboard, FUTF8, FProperty, FHelper, CurrentTime);
    XFlush(FDisplay);
    // The owner is another client that may never answer, so the wait ends after one second with an
    // empty string.
    const auto Until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (std::chrono::steady_clock::now() < Until) {
      XEvent E;
      // Takes just the reply for the helper window out of the queue; key, mouse and other events
      // stay there for the next Pump.
      if (XCheckTypedWindowEvent(FDisplay, FHelper, SelectionNotify, &E)) {
        if (E.xselection.property == None) return {};
        Atom Type;
        int Format;
        unsigned long N, After;
        unsigned char* Data = nullptr;
        std::string R;
        // The length counts 32-bit units, so the limit is 64 MiB. True deletes the property once
        // it has been read to the end.
        if (XGetWindowProperty(FDisplay, FHelper, FProperty, 0, 1 << 24, True, AnyPropertyType, &Type, &Format, &N,
                               &After, &Data) == Success &&
            Data) {
          R.assign(reinterpret_cast<char*>(Data), N);
          XFree(Data);
        }
        return R;
      }
      pollfd P{ConnectionNumber(FDisplay), POLLIN, 0};
      poll(&P, 1, 20);
    }
    return {};
  }

  void SetClipboardText(std::string_view Text) override {
    // The text stays here because X keeps no copy: other clients ask for it later, and
    // AnswerSelection serves it from FClip as long as Pump runs.
    FClip = std::string(Text);
    XSetSelectionOwner(FDisplay, FClipboard, FHelper, CurrentTime);
    XFlush(FDisplay);
  }

  unsigned long NativeWindow(TWinControl* W) const override {
    auto It = FWins.find(W);
    return It == FWins.end() ? 0 : It->second.X;
  }

private:
  // W and H hold the last size known to both sides. WindowChanged and ConfigureNotify compare
  // against them to tell a real change from an echo.
  struct TWin {
    Window X;
    cairo_surface_t* Surface;
    int W;
    int H;
  };

  // Overwrites the whole physical state from an event's mask. X reports the mask as it was just
  // before the event, so the button handler corrects the pressed or released button itself.
  void SetModifiers(unsigned State) {
    auto& P = detail::State().Physical;
    P.Shift = State & ShiftMask;
    P.Ctrl = State & ControlMask;
    P.Alt = State & Mod1Mask;
    P.LButton = State & Button1Mask;
    P.MButton = State & Button2Mask;
    P.RButton = State & Button3Mask;
  }

  // The windowed control that takes a mouse event at (X, Y) of the top-level window,
  // with the point made relative to it.
  TWinControl* MouseTarget(TWinControl* Top, int& X, int& Y) {
    // A captured control receives the event wherever the pointer is, so a drag continues outside
    // its bounds. Otherwise the control under the point is used, and the loop climbs from graphic
    // controls, which have no handle, to a windowed parent.
    TControl* C = detail::State().Capture ? detail::State().Capture : Top->ControlAtPos(TPoint{X, Y});
    while (C && !dynamic_cast<TWinControl*>(C)) C = C->GetParent();
    auto* W = dynamic_cast<TWinControl*>(C);
    if (!W) return nullptr;
    const TPoint O = W->ClientToScreen(TPoint{0, 0});
    // With the control's origin at (30, 20), the point (35, 28) becomes (5, 8). During a capture
    // the result can be negative, which MakeXY and XOf preserve as signed 16-bit values.
    X -= O.X;
    Y -= O.Y;
    return W;
  }

  void Handle(XEvent& E) {
    // Has to precede the table lookup: these requests are addressed to the helper window, which is
    // not in FByX.
    if (E.type == SelectionRequest) {
      AnswerSelection(E.xselectionrequest);
      return;
    }
    auto It = FByX.find(E.xany.window);
    if (It == FByX.end()) return;
    TWinControl* Top = It->second;
    switch (E.type) {
      case Expose:
        // Count is the number of expose events still to follow; waiting for 0 gives one repaint
        // for a series of uncovered areas.
        if (E.xexpose.count == 0) MarkDirty(Top);
        break;
      case ConfigureNotify: {
        auto& Win = FWins[Top];
        if (E.xconfigure.width != Win.W || E.xconfigure.height != Win.H) {
          // The new size is stored before SetBounds, so a WindowChanged for these bounds finds
          // them equal and sends no resize back to the server.
          Win.W = E.xconfigure.width;
          Win.H = E.xconfigure.height;
          cairo_xlib_surface_set_size(Win.Surface, Win.W, Win.H);
          Top->SetBounds(Top->GetLeft(), Top->GetTop(), Win.W, Win.H);
          MarkDirty(Top);
        }
        break;
      }
      case KeyPress:
      case KeyRelease: {
        SetModifiers(E.xkey.state);
        char Buf[16] = {};
        KeySym Sym = 0;
        const int N = E.type == KeyPress ? XLookupString(&E.xkey, Buf, sizeof Buf - 1, &Sym, nullptr) : 0;
        // Index 0 is the unshifted symbol, so Shift+1 still gives the key code '1' while Ch holds
        // the shifted character.
        const Word VK = KeysymToVK(XLookupKeysym(&E.xkey, 0));
        Char Ch = N == 1 ? static_cast<unsigned char>(Buf[0]) : 0;
        // Delete yields character 127, which would otherwise travel along as typed text.
        if (VK == VK_DELETE || Ch == 127) Ch = 0;
        // Keys go to the focused control whichever window X reports; the top-level window is the
        // fallback when nothing has the focus.
        const HWND Target = GetFocus() ? GetFocus() : Top->Handle();
        if (E.type == KeyRelease)
          PostInput(Target, WM_KEYUP, VK, 0);
        else if (VK)
          PostInput(Target, WM_KEYDOWN, VK, static_cast<LPARAM>(Ch));
        else if (Ch)
          PostInput(Target, WM_CHAR, Ch, 0);
        break;
      }
      case ButtonPress:
      case ButtonRelease: {
        SetModifiers(E.xbutton.state);
        int X = E.xbutton.x, Y = E.xbutton.y;
        const unsigned B = E.xbutton.button;
        // X reports the wheel as buttons 4 and 5, with a press and a release for each notch; the
        // release is swallowed so that a notch counts once. The delta sits in the high word: 120
        // for button 4, and for button 5 -120 & 0xFFFF = 0xFF88, giving 0xFF880000.
        if (B == 4 || B == 5) {
          if (E.type == ButtonPress)
            if (TWinControl* W = MouseTarget(Top, X, Y))
              PostInput(W->Handle(), WM_MOUSEWHEEL, static_cast<WPARAM>(static_cast<std::uint32_t>((B == 4 ? 120 : -120) & 0xFFFF) << 16), 0);
          break;
        }
        auto& P = detail::State().Physical;
        bool& Held = B == 1 ? P.LButton : B == 2 ? P.MButton : P.RButton;
        const UINT Base = B == 1 ? WM_LBUTTONDOWN : B == 2 ? WM_MBUTTONDOWN : WM_RBUTTONDOWN;
        TWinControl* W = MouseTarget(Top, X, Y);
        if (!W) break;
        if (E.type == ButtonPress) {
          Held = true;
          // A double click is the same button within 500 ms and less than 4 pixels away on each
          // axis. The message numbers run down, up, double click, hence Base + 1 and Base + 2.
          const bool Dbl = B == FLastButton && E.xbutton.time - FLastTime < 500 && std::abs(E.xbutton.x - FLastX) < 4 &&
                           std::abs(E.xbutton.y - FLastY) < 4;
          PostInput(W->Handle(), Dbl ? Base + 2 : Base, 0, MakeXY(X, Y));
          // Forgetting the button after a double click makes a quick third press a plain one, not
          // a second double click.
          FLastButton = Dbl ? 0 : B;
          FLastTime = E.xbutton.time;
          FLastX = E.xbutton.x;
          FLastY = E.xbutton.y;
          // Set on press so that moves and the release reach the same control; with several
          // buttons down it lasts until the last one is released.
          detail::State().Capture = W;
        } else {
          Held = false;
          PostInput(W->Handle(), Base + 1, 0, MakeXY(X, Y));
          if (!P.LButton && !P.MButton && !P.RButton) detail::State().Capture = nullptr;
        }
        break;
      }
      case MotionNotify: {
        SetModifiers(E.xmotion.state);
        int X = E.xmotion.x, Y = E.xmotion.y;
        if (TWinControl* W = MouseTarget(Top, X, Y)) PostInput(W->Handle(), WM_MOUSEMOVE, 0, MakeXY(X, Y));
        break;
      }
      case ClientMessage:
        // Posts the request and leaves the window alone, so the form can still decide what closing
        // means.
        if (E.xclient.message_type == FProtocols && static_cast<Atom>(E.xclient.data.l[0]) == FDeleteWindow)
          PostMessage(Top->Handle(), WM_CLOSE, 0, 0);
        break;
      default: break;
    }
  }

  void AnswerSelection(const XSelectionRequestEvent& R) {
    XSelectionEvent A{};
    A.type = SelectionNotify;
    A.requestor = R.requestor;
    A.selection = R.selection;
    A.target = R.target;
    A.time = R.time;
    // None tells the requestor that the conversion was refused; it stays so for targets other than
    // the ones handled below.
    A.property = None;
    // Older clients may leave the property empty; the convention is then to use the target atom as
    // the property name.
    const Atom Prop = R.property == None ? R.target : R.property;
    if (R.target == FTargets) {
      const Atom List[] = {FTargets, FUTF8, XA_STRING};
      // Format 32 data is passed to Xlib as an array of longs, which is what Atom is, even where a
      // long has 64 bits.
      XChangeProperty(FDisplay, R.requestor, Prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(List), 3);
      A.property = Prop;
    } else if (R.target == FUTF8 || R.target == XA_STRING) {
      XChangeProperty(FDisplay, R.requestor, Prop, R.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(FClip.data()), static_cast<int>(FClip.size()));
      A.property = Prop;
    }
    XSendEvent(FDisplay, R.requestor, False, 0, reinterpret_cast<XEvent*>(&A));
    XFlush(FDisplay);
  }

  Display* FDisplay = nullptr;
  int FScreen = 0;
  Atom FDeleteWindow, FProtocols, FClipboard, FUTF8, FTargets, FProperty;
  Window FHelper;
  // Neither map owns its controls. Each shown window has one entry in both, so an id found in FByX
  // can be looked up in FWins without a check.
  std::map<TWinControl*, TWin> FWins;
  std::map<Window, TWinControl*> FByX;
  std::string FClip;
  // 0 is no X button number, so neither the first press nor one after a double click can match it.
  unsigned FLastButton = 0;
  Time FLastTime = 0;
  int FLastX = 0, FLastY = 0;
};

}  // namespace

// Throws EInvalidOperation when the display cannot be opened; an empty name selects the default
// display.
std::unique_ptr<TQvBackend> CreateX11Backend(std::string_view Display) { return std::make_unique<TX11>(Display); }

}  // namespace qv::detail
