/*
 * Implements an embeddable web browser object whose page lives in a separate browser engine driven
 * through TQvDevTools. OleCreate builds the object, DoVerb gives it a window inside the
 * container's, and Navigate2 or the document's write fill the page. Calls travel as JSON commands,
 * and document, element and style objects turn their methods into scripts run by Evaluate. Events
 * come back through PollMessages and OnEvent, which update the stored address and call the
 * connected sinks. The window shows a stored screenshot, so a change in the page becomes visible
 * only after another Capture. Close ends the engine, and get_Document fails from then on.
 */
#include "Components/webbrowser/SHDocVw.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/webbrowser/DevTools.h"
#include "Platform/fmx/Forms.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/vcl/Controls.h"

#include <cairo.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>

namespace qv::fmx {

namespace {

// The cast wraps the value to a negative number, which is what marks a failure here: OleCreate
// tests a status with Hr < 0.
constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
// Read once in the constructor of TWebBrowserObject, so a change does not reach objects that
// already exist.
std::atomic<int> GTimeoutMs{10000};

// The result serves both as a JSON string and as a script string literal. A value placed in a
// script is quoted twice: a"b becomes "a\"b" in the expression, and Evaluate then escapes that
// whole expression again for the command.
std::string Quoted(std::string_view Text) { return "\"" + QvStrToJSON(Text) + "\""; }

// IDispatch answers of objects that are reached only through their own interface.
class TDispatchBase : public TInterfacedObject, public virtual IDispatch {
public:
  HRESULT GetTypeInfoCount(int& Count) override {
    Count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(int, IRef<IInterface>& TypeInfo) override {
    TypeInfo = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetIDsOfNames(std::string_view, DISPID&) override { return E_NOTIMPL; }
  // Late-bound calls by number are refused; callers have to query for the typed interface.
  HRESULT Invoke(DISPID, Word, const std::vector<Variant>&, Variant*) override { return DISP_E_MEMBERNOTFOUND; }
  // Last stop for the derived classes, which test their own interfaces first and pass the rest
  // here. The null check and the clearing of Obj for a refused IID therefore happen here for them.
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (!Obj) return E_INVALIDARG;
    *Obj = nullptr;
    if (IID == IDispatch::IID) return QvGiveInterface<IDispatch>(this, Obj);
    if (IID == IInterface::IID) return QvGiveInterface<IInterface>(static_cast<IDispatch*>(this), Obj);
    return E_NOINTERFACE;
  }
  int _AddRef() override { return TInterfacedObject::_AddRef(); }
  int _Release() override { return TInterfacedObject::_Release(); }
};

// Declared ahead because the window and the object refer to each other; the window methods that
// call the object are defined after its class.
class TWebBrowserObject;

// The object's window inside the container's window: shows the last picture of the page.
class TBrowserWindow final : public qv::TCustomControl {
public:
  // No owner component is passed: the window's life is managed by
  // TWebBrowserObject::DestroyWindow.
  TBrowserWindow(TWebBrowserObject* AObject, TWinControl* AParent) : qv::TCustomControl(nullptr), FObject(AObject) {
    SetColor(clWhite);
    SetTabStop(true);
    SetParent(AParent);
  }
  ~TBrowserWindow() override { SetPicture(nullptr); }
  /// A redraw request refreshes the picture first.
  void Invalidate() override;
  // Takes over the caller's reference to Picture and releases the previous one. Pass a surface not
  // already held here, or null to drop the picture.
  void SetPicture(cairo_surface_t* Picture) {
    if (FPicture) cairo_surface_destroy(FPicture);
    FPicture = Picture;
  }
  // Called just before the window is deleted, so that input or redraw requests raised during its
  // destruction no longer reach the object.
  void Detach() noexcept { FObject = nullptr; }

protected:
  // Input reaches the page as the engine's own input events.
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void KeyPress(Char& Key) override;

  // The picture goes over the normal background, unscaled from the top left corner. Until a first
  // capture succeeds only the background shows.
  void PaintWindow(cairo_t* Cr) override {
    qv::TCustomControl::PaintWindow(Cr);
    if (FPicture) {
      cairo_set_source_surface(Cr, FPicture, 0, 0);
      cairo_paint(Cr);
    }
  }

private:
  TWebBrowserObject* FObject;
  cairo_surface_t* FPicture = nullptr;
};

// One instance plays all the roles a container asks for: embedded object, in-place object, browser
// and its own single connection point. It owns the engine connection and the window, while
// document, element and style objects hold references that keep it alive.
class TWebBrowserObject final : public TDispatchBase,
                                public virtual IOleObject,
                                public virtual IOleInPlaceObject,
                                public virtual IOleInPlaceActiveObject,
                                public virtual IWebBrowser2,
                                public virtual IConnectionPointContainer,
                                public virtual IConnectionPoint,
                                public IQvMessageSource {
public:
  TWebBrowserObject() : FTools(std::make_unique<TQvDevTools>()) {
    FTools->SetTimeout(GTimeoutMs.load());
    // Engine events arrive through this callback, so OnEvent runs inside whatever engine call
    // delivers them.
    FTools->SetOnEvent([this](const std::string& Method, TQvJSONBase* Params) { OnEvent(Method, Params); });
    // Registered last, when the engine exists, because PollMessages uses FTools without a check.
    QvAddMessageSource(this);
  }
  ~TWebBrowserObject() override {
    // Polling stops before the window and the members go, so no event is delivered to a
    // half-destroyed object.
    QvRemoveMessageSource(this);
    DestroyWindow();
  }

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (!Obj) return E_INVALIDARG;
    *Obj = nullptr;
    if (IID == IOleObject::IID) return QvGiveInterface<IOleObject>(this, Obj);
    if (IID == IOleInPlaceObject::IID) return QvGiveInterface<IOleInPlaceObject>(this, Obj);
    if (IID == IOleInPlaceActiveObject::IID) return QvGiveInterface<IOleInPlaceActiveObject>(this, Obj);
    if (IID == IOleWindow::IID) return QvGiveInterface<IOleWindow>(static_cast<IOleInPlaceObject*>(this), Obj);
    if (IID == IWebBrowser2::IID) return QvGiveInterface<IWebBrowser2>(this, Obj);
    if (IID == IConnectionPointContainer::IID) return QvGiveInterface<IConnectionPointContainer>(this, Obj);
    if (IID == IConnectionPoint::IID) return QvGiveInterface<IConnectionPoint>(this, Obj);
    if (IID == IDispatch::IID) return QvGiveInterface<IDispatch>(static_cast<IWebBrowser2*>(this), Obj);
    // COM compares objects by this pointer, so the base interface has to be answered through the
    // same cast on each query.
    if (IID == IInterface::IID) return QvGiveInterface<IInterface>(static_cast<IOleObject*>(this), Obj);
    return E_NOINTERFACE;
  }
  // All interfaces of the object share the one reference count of TInterfacedObject.
  int _AddRef() override { return TDispatchBase::_AddRef(); }
  int _Release() override { return TDispatchBase::_Release(); }
  HRESULT GetTypeInfoCount(int& Count) override { return TDispatchBase::GetTypeInfoCount(Count); }
  HRESULT GetTypeInfo(int I, IRef<IInterface>& T) override { return TDispatchBase::GetTypeInfo(I, T); }
  HRESULT GetIDsOfNames(std::string_view N, DISPID& D) override { return TDispatchBase::GetIDsOfNames(N, D); }
  HRESULT Invoke(DISPID D, Word F, const std::vector<Variant>& A, Variant* R) override {
    return TDispatchBase::Invoke(D, F, A, R);
  }

  // The engine, for the document objects.
  TQvDevTools& Tools() { return *FTools; }
  /// Runs a script in the page and answers its value (returned by value).
  Variant Evaluate(const std::string& Expression) {
    // The command waits for its reply. returnByValue asks for the result itself as JSON instead of
    // a handle to an object in the page.
    IRef<IQvJSONDocument> R =
        FTools->Call("Runtime.evaluate", "{\"expression\":" + Quoted(Expression) + ",\"returnByValue\":true}");
    TQvJSONBase* Root = QvJSONRoot(R);
    // A script that throws still gives a normal reply, so the error has to be looked for. The
    // exception's description is preferred; the general text serves when a script threw something
    // without one.
    if (TQvJSONBase* Ex = QvJSONNode(Root, "exceptionDetails")) {
      std::string Text = QvJSONText(QvJSONNode(Ex, "exception"), "description");
      throw EQvDevToolsError("Script failed: " + (Text.empty() ? QvJSONText(Ex, "text") : Text));
    }
    TQvJSONBase* Value = QvJSONNode(QvJSONNode(Root, "result"), "value");
    // A result without a value, such as undefined, is answered as Null just like a script null.
    if (!Value || Value->JSONType() == jdtNull) return Null();
    if (Value->JSONType() == jdtBoolean) return Variant(Value->GetAsBoolean());
    // Anything but null and booleans comes back as text, so a script result of 5 is the string
    // "5". Callers that need a condition let the script compare, as in "document.body !== null".
    return Variant(Value->GetAsString());
  }
  /// Scripts of pages follow the container's DLCONTROL answer (asked each time).
  void ApplyAmbient() {
    bool NoScripts = false;
    // Without a site, or when the site gives no usable answer, scripts stay enabled.
    if (IRef<IDispatch> Ambient = QueryIntf<IDispatch>(FSite.get())) {
      Variant V;
      if (Ambient->Invoke(DISPID_AMBIENT_DLCONTROL, DISPATCH_PROPERTYGET, {}, &V) == S_OK && !VarIsEmpty(V) &&
          !VarIsNull(V))
        NoScripts = (V.AsInteger() & DLCTL_NO_SCRIPTS) != 0;
    }
    // FAmbientSent forces the first command out even though the answer may equal the initial
    // FNoScripts. Both fields change only after the call returns, so a failed command is sent
    // again next time.
    if (NoScripts != FNoScripts || !FAmbientSent) {
      FTools->Call("Emulation.setScriptExecutionDisabled", NoScripts ? R"({"value":true})" : R"({"value":false})");
      FNoScripts = NoScripts;
      FAmbientSent = true;
    }
  }
  /// A new picture of the page for the window.
  void Capture() {
    // Does nothing without a window. A request that arrives while a capture is waiting for its
    // reply is dropped, so captures do not nest.
    if (!FWindow || FCapturing) return;
    FCapturing = true;
    try {
      IRef<IQvJSONDocument> R = FTools->Call("Page.captureScreenshot", R"({"format":"png"})");
      std::string Png(QvBase64Decode(QvJSONText(QvJSONRoot(R), "data")));
      // Cairo pulls the image in pieces through a callback. Left is a view of the bytes in Png
      // still to be read, so Png has to outlive the call.
      struct TReader {
        std::string_view Left;
      } Reader{Png};
      cairo_surface_t* S = cairo_image_surface_create_from_png_stream(
          [](void* Closure, unsigned char* Data, unsigned Length) -> cairo_status_t {
            auto* Rd = static_cast<TReader*>(Closure);
            // A truncated image becomes a read error here instead of a copy past the end of the
            // data.
            if (Rd->Left.size() < Length) return CAIRO_STATUS_READ_ERROR;
            std::memcpy(Data, Rd->Left.data(), Length);
            Rd->Left.remove_prefix(Length);
            return CAIRO_STATUS_SUCCESS;
          },
          &Reader);
      // On success the window takes over the surface. Cairo returns a surface object even on
      // failure; that one is released and the window keeps its old picture.
      if (cairo_surface_status(S) == CAIRO_STATUS_SUCCESS) FWindow->SetPicture(S);
      else cairo_surface_destroy(S);
    } catch (...) {
      // The flag is reset on this path too; left set, it would block all later captures.
      FCapturing = false;
      throw;
    }
    FCapturing = false;
  }
  [[nodiscard]] bool HasWindow() const noexcept { return FWindow != nullptr; }
  // Sends a full press and release at once. The coordinates need no conversion because Place sets
  // a device scale factor of 1 and the picture is drawn unscaled from the corner.
  void Click(int X, int Y) {
    for (const char* Kind : {"mousePressed", "mouseReleased"})
      FTools->Call("Input.dispatchMouseEvent", std::string("{\"type\":\"") + Kind + "\",\"x\":" + std::to_string(X) +
                                                   ",\"y\":" + std::to_string(Y) +
                                                   ",\"button\":\"left\",\"clickCount\":1}");
    Capture();
  }
  void Type(Char Key) {
    if (Key == 8 || Key == 13) {
      // Keys that edit rather than insert go as key events.
      const std::string Code = Key == 8 ? R"("key":"Backspace","code":"Backspace","windowsVirtualKeyCode":8)"
                                        : R"("key":"Enter","code":"Enter","windowsVirtualKeyCode":13,"text":"\r")";
      FTools->Call("Input.dispatchKeyEvent", "{\"type\":\"" + std::string(Key == 8 ? "rawKeyDown" : "keyDown") + "\"," + Code + "}");
      FTools->Call("Input.dispatchKeyEvent", "{\"type\":\"keyUp\"," + Code + "}");
    } else if (Key >= 32) {
      // Printable characters are inserted as text without key events. Other control characters,
      // such as Tab (9), match neither branch and send nothing.
      std::string Text;
      AppendUTF8(Text, Key);
      FTools->Call("Input.insertText", "{\"text\":" + Quoted(Text) + "}");
    }
    Capture();
  }

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* ClientSite) override {
    FSite = ClientSite;
    return S_OK;
  }
  HRESULT GetClientSite(IRef<IOleClientSite>& ClientSite) override {
    ClientSite = FSite;
    return S_OK;
  }
  // Failures inside are thrown, and QvSafeCall turns them into the returned status.
  HRESULT DoVerb(int Verb, IOleClientSite* ActiveSite, int, HWND Parent, const TRect& PosRect) override {
    return QvSafeCall([&] {
      switch (Verb) {
        case OLEIVERB_INPLACEACTIVATE: Activate(ActiveSite, Parent, PosRect); break;
        case OLEIVERB_HIDE:
          if (FWindow) FWindow->Hide();
          break;
        case OLEIVERB_SHOW:
          // Showing an object that was never activated activates it; an existing window is first
          // moved to where the site wants it now.
          if (!FWindow) Activate(ActiveSite, Parent, PosRect);
          else {
            PlaceFromSite(ActiveSite);
            FWindow->Show();
          }
          break;
        default: throw EQvDevToolsError("Verb not supported");
      }
    });
  }
  // The window goes first, while the engine and the in-place site are still there. Dropping the
  // sinks and the site releases the references to the container, which may itself hold this
  // object.
  HRESULT Close(int) override {
    InPlaceDeactivate();
    FSinks.clear();
    FSite = nullptr;
    FTools->Terminate();  // documents still held elsewhere answer that the browser ended
    return S_OK;
  }

  // IOleWindow / IOleInPlaceObject / IOleInPlaceActiveObject
  HRESULT GetWindow(HWND& Wnd) override {
    Wnd = FWindow ? FWindow->Handle() : 0;
    return FWindow ? S_OK : E_FAIL;
  }
  HRESULT ContextSensitiveHelp(bool) override { return S_OK; }
  HRESULT InPlaceDeactivate() override {
    // Without a window there is nothing to report, so a repeated call, or Close after a
    // deactivation, does not notify the site twice.
    if (!FWindow) return S_OK;
    DestroyWindow();
    if (IRef<IOleInPlaceSite> Site = QueryIntf<IOleInPlaceSite>(FInPlaceSite.get())) Site->OnInPlaceDeactivate();
    FInPlaceSite = nullptr;
    return S_OK;
  }
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(const TRect& PosRect, const TRect&) override {
    return QvSafeCall([&] { Place(PosRect); });
  }
  HRESULT ReactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT OnFrameWindowActivate(bool) override { return S_OK; }
  HRESULT OnDocWindowActivate(bool) override { return S_OK; }

  // IWebBrowser2
  HRESULT Navigate2(const Variant& URL, const Variant&, const Variant&, const Variant&, const Variant&) override {
    return QvSafeCall([&] {
      // Comes before the navigation so that the new page's first scripts already run under the
      // container's current answer.
      ApplyAmbient();
      const std::string Target = VarToStr(URL);
      IRef<IQvJSONDocument> R = FTools->Call("Page.navigate", "{\"url\":" + Quoted(Target) + "}");
      TQvJSONBase* Root = QvJSONRoot(R);
      const std::string Error = QvJSONText(Root, "errorText");
      // A navigation the browser does not start at all (an unknown scheme, a script
      // URL) fails now; one that fails on the way (refused, not found) goes on to the
      // browser's error page, and its text is kept for the host.
      if (!Error.empty() && (Error == "net::ERR_ABORTED" || !QvJSONNode(Root, "loaderId")))
        throw EQvDevToolsError(Target + ": " + Error);
      FNavigationError = Error;
    });
  }
  HRESULT get_Document(IRef<IDispatch>& Document) override;
  HRESULT put_Silent(bool Value) override {
    FSilent = Value;
    FTools->SetDismissDialogs(Value);
    return S_OK;
  }
  HRESULT get_Silent(bool& Value) override {
    Value = FSilent;
    return S_OK;
  }
  HRESULT get_LocationURL(std::string& Value) override {
    Value = FURL;
    return S_OK;
  }
  HRESULT get_NavigationError(std::string& Value) override {
    Value = FNavigationError;
    return S_OK;
  }

  // IConnectionPointContainer / IConnectionPoint (DWebBrowserEvents2 only)
  HRESULT FindConnectionPoint(const TGUID& IID, IRef<IConnectionPoint>& Point) override {
    if (IID != DIID_DWebBrowserEvents2) {
      Point = nullptr;
      return CONNECT_E_NOCONNECTION;
    }
    Point = static_cast<IConnectionPoint*>(this);
    return S_OK;
  }
  // Accepts any sink that offers IDispatch. Cookies count up from 1 and are not reused after
  // Unadvise, so 0 can stand for no connection. A sink connected twice gets two cookies and is
  // called twice.
  HRESULT Advise(IInterface* Sink, int& Cookie) override {
    Cookie = 0;
    IRef<IDispatch> D = QueryIntf<IDispatch>(Sink);
    if (!D) return E_NOINTERFACE;
    Cookie = ++FLastCookie;
    FSinks[Cookie] = D;
    return S_OK;
  }
  HRESULT Unadvise(int Cookie) override { return FSinks.erase(Cookie) ? S_OK : CONNECT_E_NOCONNECTION; }

  // IQvMessageSource
  void PollMessages() override {
    // Declared outside the try block so that the object lives until polling and error handling are
    // over; releasing it at the end may delete the object.
    IRef<IOleObject> Keep(this);  // a handler may release the last outside reference
    try {
      FTools->Poll(0);
    } catch (const Exception&) {
      // A browser that went away leaves the page as it was; calls report it.
    }
  }

  void WindowGone() noexcept { FWindow = nullptr; }

private:
  // Every check comes before the first change, so a refusal leaves an existing window as it was.
  // The site is told before the window is built, and its own rectangle takes precedence over
  // PosRect.
  void Activate(IOleClientSite* ActiveSite, HWND Parent, const TRect& PosRect) {
    IRef<IOleInPlaceSite> Site = QueryIntf<IOleInPlaceSite>(ActiveSite);
    if (!Site) throw EQvDevToolsError("The site cannot activate the object in place");
    if (Site->CanInPlaceActivate() != S_OK) throw EQvDevToolsError("The site refused in-place activation");
    TWinControl* ParentWindow = FindControl(Parent);
    if (!ParentWindow) throw EQvDevToolsError("No parent window for the object");
    FInPlaceSite = ActiveSite;
    Site->OnInPlaceActivate();
    DestroyWindow();
    FWindow = new TBrowserWindow(this, ParentWindow);
    if (!PlaceFromSite(ActiveSite)) Place(PosRect);
    if (FSite) FSite->ShowObject();
  }
  /// Places the window where the site says; false when the site does not say.
  bool PlaceFromSite(IOleClientSite* ActiveSite) {
    // A caller may pass no site when showing the object again; the site of the last activation is
    // used then.
    IRef<IOleInPlaceSite> Site = QueryIntf<IOleInPlaceSite>(ActiveSite ? ActiveSite : FInPlaceSite.get());
    if (!Site) return false;
    IRef<IOleInPlaceFrame> Frame;
    IRef<IOleInPlaceUIWindow> Doc;
    TRect Pos, Clip;
    TOleInPlaceFrameInfo Info;
    if (Site->GetWindowContext(Frame, Doc, Pos, Clip, Info) != S_OK) return false;
    Place(Pos);
    return true;
  }
  void Place(const TRect& PosRect) {
    if (!FWindow) return;
    // The page's view needs at least one pixel each way, while the native window gets the
    // rectangle as given: a width of 0 gives W = 1 for the engine.
    const int W = std::max(PosRect.Width(), 1), H = std::max(PosRect.Height(), 1);
    FWindow->SetBounds(PosRect.Left, PosRect.Top, PosRect.Width(), PosRect.Height());
    // The size is sent only when it changes. FViewW and FViewH start at 0, which W and H never
    // are, so the first placement always sends it. They are stored after the call, so a failed one
    // is repeated.
    if (W != FViewW || H != FViewH) {
      FTools->Call("Emulation.setDeviceMetricsOverride", "{\"width\":" + std::to_string(W) + ",\"height\":" +
                                                             std::to_string(H) +
                                                             ",\"deviceScaleFactor\":1,\"mobile\":false}");
      FViewW = W;
      FViewH = H;
    }
    Capture();
  }
  void DestroyWindow() noexcept {
    if (!FWindow) return;
    TBrowserWindow* W = FWindow;
    // Cleared before the deletion so that calls arriving meanwhile find no window.
    FWindow = nullptr;
    W->Detach();
    delete W;
  }
  void Fire(DISPID Id, const std::string& URL) {
    // Arguments in reverse order of declaration (pDisp, URL): the URL comes first.
    const std::vector<Variant> Args = {Variant(URL), Null()};
    // The copy keeps the iteration valid and holds references to the sinks. One that disconnects
    // during this round may therefore still be called in it.
    auto Sinks = FSinks;  // a handler may disconnect
    for (auto& [Cookie, Sink] : Sinks) Sink->Invoke(Id, DISPATCH_METHOD, Args, nullptr);
  }
  void OnEvent(const std::string& Method, TQvJSONBase* Params) {
    if (Method == "Page.frameNavigated") {
      TQvJSONBase* Frame = QvJSONNode(Params, "frame");
      // Frames inside the page carry a parentId. Without this return an embedded frame would
      // replace FURL and be reported as a navigation of the whole page.
      if (QvJSONNode(Frame, "parentId")) return;  // frames inside the page
      FURL = QvJSONText(Frame, "url");
      Fire(DISPID_NAVIGATECOMPLETE2, FURL);
    } else if (Method == "Page.loadEventFired") {
      // The qualified call skips TBrowserWindow::Invalidate, which would take a second screenshot.
      // The picture is renewed before the sinks hear that the document is complete.
      if (FWindow) Capture(), FWindow->qv::TCustomControl::Invalidate();
      Fire(DISPID_DOCUMENTCOMPLETE, FURL);
    }
  }

  std::unique_ptr<TQvDevTools> FTools;
  IRef<IOleClientSite> FSite;
  IRef<IOleClientSite> FInPlaceSite;
  TBrowserWindow* FWindow = nullptr;  // owned; a parent window freed first only detaches it
  std::map<int, IRef<IDispatch>> FSinks;
  int FLastCookie = 0;
  std::string FURL;
  std::string FNavigationError;
  bool FSilent = false;
  bool FNoScripts = false;
  bool FAmbientSent = false;
  bool FCapturing = false;
  int FViewW = 0;
  int FViewH = 0;
};

void TBrowserWindow::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  qv::TCustomControl::MouseDown(Button, Shift, X, Y);
  if (FObject && Button == mbLeft) FObject->Click(X, Y);
}

void TBrowserWindow::KeyPress(Char& Key) {
  qv::TCustomControl::KeyPress(Key);
  // The inherited method receives the key by reference and may set it to 0 to consume it; such a
  // key is not sent to the page.
  if (FObject && Key != 0) FObject->Type(Key);
}

// After Detach this is a plain redraw request. With an object attached each call costs a
// screenshot, so avoid it where a new picture has just been taken.
void TBrowserWindow::Invalidate() {
  if (FObject) {
    try {
      FObject->Capture();
    } catch (const Exception&) {
      // the old picture stays
    }
  }
  qv::TCustomControl::Invalidate();
}

// Elements are named by a script path from the document ("document.body", ...).
class TStyleObject final : public TDispatchBase, public virtual IHTMLStyle {
public:
  TStyleObject(TWebBrowserObject* AObject, std::string APath) : FObject(AObject), FPath(std::move(APath)) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (Obj && IID == IHTMLStyle::IID) return QvGiveInterface<IHTMLStyle>(this, Obj);
    return TDispatchBase::QueryInterface(IID, Obj);
  }
  HRESULT put_borderStyle(std::string_view Value) override {
    return QvSafeCall([&] { FObject->Evaluate(FPath + ".style.borderStyle = " + Quoted(Value)); });
  }
  HRESULT get_borderStyle(std::string& Value) override {
    return QvSafeCall([&] { Value = VarToStr(FObject->Evaluate(FPath + ".style.borderStyle")); });
  }

private:
  TWebBrowserObject* FObject;
  // FObject has to be declared before this field, because members are initialised in declaration
  // order and this one is built from it.
  IRef<IOleObject> FKeep{FObject};  // the object lives while its parts are held
  std::string FPath;
};

// Holds no handle to an element, only the path, which is evaluated again on each call. If the page
// changes, the same object speaks for whatever the path finds then.
class TElementObject final : public TDispatchBase, public virtual IHTMLElement {
public:
  TElementObject(TWebBrowserObject* AObject, std::string APath) : FObject(AObject), FPath(std::move(APath)) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (Obj && IID == IHTMLElement::IID) return QvGiveInterface<IHTMLElement>(this, Obj);
    return TDispatchBase::QueryInterface(IID, Obj);
  }
  HRESULT setAttribute(std::string_view Name, const Variant& Value, int) override {
    return QvSafeCall([&] {
      FObject->Evaluate(FPath + ".setAttribute(" + Quoted(Name) + ", " + Quoted(VarToStr(Value)) + ")");
    });
  }
  HRESULT getAttribute(std::string_view Name, int, Variant& Value) override {
    return QvSafeCall([&] { Value = FObject->Evaluate(FPath + ".getAttribute(" + Quoted(Name) + ")"); });
  }
  HRESULT get_parentElement(IRef<IHTMLElement>& Parent) override {
    return QvSafeCall([&] {
      Parent = nullptr;
      // Paths grow by one step per level. From document.body this gives
      // document.body.parentElement, the html element; its own parent is null, so the next call
      // leaves Parent empty.
      std::string P = FPath + ".parentElement";
      if (static_cast<bool>(FObject->Evaluate(P + " !== null"))) Parent = new TElementObject(FObject, P);
    });
  }
  HRESULT get_style(IRef<IHTMLStyle>& Style) override {
    Style = new TStyleObject(FObject, FPath);
    return S_OK;
  }
  HRESULT get_outerHTML(std::string& Value) override {
    return QvSafeCall([&] { Value = VarToStr(FObject->Evaluate(FPath + ".outerHTML")); });
  }

private:
  TWebBrowserObject* FObject;
  IRef<IOleObject> FKeep{FObject};  // the object lives while its parts are held
  std::string FPath;
};

// Keeps no state of the document: its methods act on the page that is loaded at the time of the
// call, even after a navigation.
class TDocumentObject final : public TDispatchBase, public virtual IHTMLDocument2, public virtual IPersistStreamInit {
public:
  explicit TDocumentObject(TWebBrowserObject* AObject) : FObject(AObject) {}
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override {
    if (Obj && IID == IHTMLDocument2::IID) return QvGiveInterface<IHTMLDocument2>(this, Obj);
    if (Obj && IID == IPersistStreamInit::IID) return QvGiveInterface<IPersistStreamInit>(this, Obj);
    return TDispatchBase::QueryInterface(IID, Obj);
  }
  HRESULT clear() override { return S_OK; }
  HRESULT write(const std::vector<Variant>& Texts) override {
    return QvSafeCall([&] {
      // Written markup can contain scripts, so the container's answer has to be in force before
      // the text reaches the page.
      FObject->ApplyAmbient();
      std::string Text;
      // The pieces are joined and written in one call, so a tag split between two variants, such
      // as "<b" and ">x</b>", reaches the parser whole.
      for (const Variant& V : Texts) Text += VarToStr(V);
      FObject->Evaluate("document.write(" + Quoted(Text) + ")");
    });
  }
  HRESULT close() override {
    return QvSafeCall([&] {
      FObject->Evaluate("document.close()");
      if (FObject->HasWindow()) FObject->Capture();
    });
  }
  HRESULT get_body(IRef<IHTMLElement>& Body) override {
    return QvSafeCall([&] {
      Body = nullptr;
      if (static_cast<bool>(FObject->Evaluate("document.body !== null")))
        Body = new TElementObject(FObject, "document.body");
    });
  }
  HRESULT Save(TStream* Stream, bool) override {
    return QvSafeCall([&] {
      // The root element's outerHTML does not include the doctype, so that is serialized
      // separately and put in front. A missing doctype or root adds an empty string.
      std::string Markup = VarToStr(FObject->Evaluate(
          "(document.doctype ? new XMLSerializer().serializeToString(document.doctype) : '') + "
          "(document.documentElement ? document.documentElement.outerHTML : '')"));
      std::string Bytes;
      const char* P = Markup.data();
      const char* End = P + Markup.size();
      while (P < End) {
        const char32_t C = DecodeUTF8(P, End);
        // Appends one 16-bit unit, low byte first: 0x0041 becomes 41 00.
        auto Unit = [&Bytes](unsigned U) {
          Bytes.push_back(static_cast<char>(U & 0xFF));
          Bytes.push_back(static_cast<char>(U >> 8));
        };
        // Characters above U+FFFF need a surrogate pair. For U+1F600 the offset is 0xF600; its
        // upper bits give 0xD800 + 0x3D = 0xD83D, its lower ten bits 0xDC00 + 0x200 = 0xDE00.
        if (C >= 0x10000) {
          Unit(0xD800 + ((C - 0x10000) >> 10));
          Unit(0xDC00 + ((C - 0x10000) & 0x3FF));
        } else {
          Unit(static_cast<unsigned>(C));
        }
      }
      // Written in one piece after the whole conversion, so a failed script leaves the stream
      // untouched. No byte order mark is put in front.
      Stream->WriteBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
    });
  }

private:
  TWebBrowserObject* FObject;
  IRef<IOleObject> FKeep{FObject};  // the object lives while its parts are held
};

HRESULT TWebBrowserObject::get_Document(IRef<IDispatch>& Document) {
  return QvSafeCall([&] {
    Document = nullptr;
    // Checked here so that a caller learns of an ended browser at once, not at the first use of
    // the document.
    if (!FTools->Running()) throw EQvDevToolsError("The browser has ended");
    Document = static_cast<IHTMLDocument2*>(new TDocumentObject(this));
  });
}

}  // namespace

void QvSetBrowserTimeout(int Ms) { GTimeoutMs = Ms; }

HRESULT OleCreate(const TGUID& ClassID, const TGUID& IID, int, IOleClientSite* ClientSite, IStorage*, void** Obj) {
  if (!Obj) return E_INVALIDARG;
  *Obj = nullptr;
  if (ClassID != CLASS_WebBrowser) return REGDB_E_CLASSNOTREG;
  IRef<IOleObject> Created;
  // The constructor starts the engine and may throw; the error becomes the status returned below,
  // and Obj stays null.
  HRESULT Hr = QvSafeCall([&] { Created = new TWebBrowserObject(); });
  if (Hr < 0) return Hr;
  if (ClientSite) Created->SetClientSite(ClientSite);
  // Created holds its own reference until the return, so an object that does not support IID is
  // freed here.
  return Created->QueryInterface(IID, Obj);
}

}  // namespace qv::fmx
