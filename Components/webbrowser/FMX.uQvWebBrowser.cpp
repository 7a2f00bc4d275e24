/*
 * Hosts the browser as an OLE object inside the control and plays the container's side of the
 * conversation. Initialize creates the object with the control as both its site and its storage,
 * then activates it; during activation the object calls back into the site methods, which supply
 * the parent window and rectangle and collect the in-place pointers. Page methods go through
 * GetDocument to the HTML interfaces. Events come the other way, from the browser to the sink's
 * Invoke and on to the control's handlers. ReleaseBrowser undoes it all and must run before a new
 * object is made.
 */
#include "Components/webbrowser/FMX.uQvWebBrowser.h"

#include "Components/common/uQvStreams.h"

#include <chrono>
#include <thread>

namespace qv {

using namespace qv::fmx;

namespace {

constexpr std::string_view cEmptyPage = "<html><body></body></html>";
// Wide enough to clip nothing in practice; the browser is told its position separately.
constexpr TRect cNoClip = {0, 0, 32767, 32767};

}  // namespace

// ---------------------------------------------------------------------------
// Event sink
// ---------------------------------------------------------------------------
TQvWebBrowserEventDispatch::TQvWebBrowserEventDispatch(TQvWebBrowser* AControl)
    : TFmxObject(AControl), FControl(AControl) {}

// Obj is cleared before the tests, so a refused request leaves nullptr. The event interface is
// answered with the plain IDispatch, because a dispinterface is called through Invoke alone.
HRESULT TQvWebBrowserEventDispatch::QueryInterface(const TGUID& IID, void** Obj) {
  if (!Obj) return E_INVALIDARG;
  *Obj = nullptr;
  if (IID == IDispatch::IID) return QvGiveInterface<IDispatch>(this, Obj);
  if (IID == IInterface::IID) return QvGiveInterface<IInterface>(static_cast<IDispatch*>(this), Obj);
  if (FControl && IID == DIID_DWebBrowserEvents2) return QvGiveInterface<IDispatch>(this, Obj);
  return E_NOINTERFACE;
}

// A reference to the sink counts on the control that owns it, so the sink has no count of its own;
// without a control both calls answer -1.
int TQvWebBrowserEventDispatch::_AddRef() { return FControl ? FControl->_AddRef() : -1; }
int TQvWebBrowserEventDispatch::_Release() { return FControl ? FControl->_Release() : -1; }

HRESULT TQvWebBrowserEventDispatch::GetTypeInfoCount(int& Count) {
  // Zero means no type information, in line with the two refusals below: callers have to know the
  // DISPIDs already.
  Count = 0;
  return S_OK;
}

HRESULT TQvWebBrowserEventDispatch::GetTypeInfo(int, IRef<IInterface>& TypeInfo) {
  TypeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT TQvWebBrowserEventDispatch::GetIDsOfNames(std::string_view, DISPID&) { return E_NOTIMPL; }

HRESULT TQvWebBrowserEventDispatch::Invoke(DISPID DispID, Word, const std::vector<Variant>& Args, Variant*) {
  // Other events are acknowledged and ignored, so the browser does not see an error for them.
  if ((DispID != DISPID_NAVIGATECOMPLETE2 && DispID != DISPID_DOCUMENTCOMPLETE) || !FControl) return S_OK;
  // The call's arguments come last first; in declaration order the URL is the second.
  const std::vector<Variant> Declared(Args.rbegin(), Args.rend());
  // With two arguments Args is {URL, browser}, reversed to {browser, URL}, so Declared[1] is
  // Args[0]. A shorter call carries no URL and is dropped.
  if (Declared.size() < 2) return S_OK;
  const WideString URL(VarToStr(Declared[1]));
  if (DispID == DISPID_NAVIGATECOMPLETE2) FControl->DoNavigateComplete(URL);
  else FControl->DoDocumentComplete(URL);
  return S_OK;
}

// ---------------------------------------------------------------------------
// Control
// ---------------------------------------------------------------------------
TQvWebBrowser::TQvWebBrowser(TComponent* AOwner)
    : fmx::TControl(AOwner), EmptyParam(Null()), FEventDispatch(new TQvWebBrowserEventDispatch(this)) {}

TQvWebBrowser::~TQvWebBrowser() {
  // Has to come first: the base destructor frees the owned components, and the sink must be
  // disconnected while it still exists.
  ReleaseBrowser();
  // The sink is owned as a component and goes with the control.
}

// Also runs when no object exists, then just resetting the fields, so Initialize and the
// destructor call it without a test. Being noexcept, it would end the program if an exception
// escaped from here.
void TQvWebBrowser::ReleaseBrowser() noexcept {
  if (FOleObject) {
    // 0 stands for "not connected", for example when Initialize failed before the connection was
    // made.
    if (FWebBrowserEvents != 0)
      QvInterfaceDisconnect(FOleObject.get(), DIID_DWebBrowserEvents2, FWebBrowserEvents);
    // Ends the browser now, whoever still holds its document.
    FOleObject->Close(0);
  }
  FWebBrowserEvents = 0;
  FWebBrowser = nullptr;
  FOleInPlaceActiveObject = nullptr;
  FOleInPlaceObject = nullptr;
  FOleObject = nullptr;
  FOleObjectHWND = 0;
}

void TQvWebBrowser::RequireBrowser() const {
  if (!FWebBrowser) throw EInvalidOperation("The web browser is not initialized");
}

// The origin is the control's own corner, not its place on the form. Fractions are cut: 200.7 by
// 100.2 gives (0, 0, 200, 100).
TRect TQvWebBrowser::ControlRect() const {
  const TRectF L = GetLocalRect();
  return Rect(0, 0, Trunc(L.Width()), Trunc(L.Height()));
}

void TQvWebBrowser::Initialize() {
  ReleaseBrowser();
  FVisible = true;
  const TRect R = ControlRect();
  void* Created = nullptr;
  // The control is passed twice, first as the client site and then as the storage.
  QvOleCheck(OleCreate(CLASS_WebBrowser, IOleObject::IID, OLERENDER_DRAW, this, this, &Created));
  FOleObject.Attach(static_cast<IOleObject*>(Created));
  // Connected before activation and the first navigation, so the events of "about:blank" already
  // reach the handlers. The number returned is what ReleaseBrowser needs to disconnect.
  FWebBrowserEvents = QvInterfaceConnect(FOleObject.get(), DIID_DWebBrowserEvents2,
                                         static_cast<IDispatch*>(FEventDispatch));
  // The site must be set before the verb, since activation calls back into it, and FOleObject must
  // be set too, because OnInPlaceActivate queries it.
  FOleObject->SetClientSite(this);
  QvOleCheck(FOleObject->DoVerb(OLEIVERB_INPLACEACTIVATE, this, -1, GetParentHandle(), R));
  FWebBrowser = QueryIntf<IWebBrowser2>(FOleObject.get());
  // Checking a fixed failure code is how a missing interface is turned into an exception.
  if (!FWebBrowser) QvOleCheck(E_NOINTERFACE);
  QvOleCheck(FWebBrowser->put_Silent(true));
  Navigate(Variant(std::string("about:blank")));
}

void TQvWebBrowser::Navigate(const Variant& URL) {
  RequireBrowser();
  // The four empty values are the optional flags, target frame, post data and headers.
  QvOleCheck(FWebBrowser->Navigate2(URL, EmptyParam, EmptyParam, EmptyParam, EmptyParam));
}

std::string TQvWebBrowser::NavigationError() const {
  std::string Value;
  if (FWebBrowser) QvOleCheck(FWebBrowser->get_NavigationError(Value));
  return Value;
}

IRef<IDispatch> TQvWebBrowser::GetDocument() {
  IRef<IDispatch> Doc;
  if (!FWebBrowser) return Doc;
  QvOleCheck(FWebBrowser->get_Document(Doc));
  return Doc;
}

void TQvWebBrowser::Clear() { SetSource(WideString(std::string(cEmptyPage))); }

void TQvWebBrowser::Repaint() {
  fmx::TControl::Repaint();
  // The window handle is 0 until ShowObject has run, so an earlier repaint leaves the browser
  // alone. Child windows are included in the redraw.
  if (FOleObject && GetVisible() && FOleObjectHWND != 0)
    RedrawWindow(FOleObjectHWND, RDW_INVALIDATE | RDW_NOERASE | RDW_ALLCHILDREN);
}

// Prefers the live element tree over the saved document. The result starts at the html element, so
// a doctype in front of it is not part of it.
WideString TQvWebBrowser::GetSource() {
  IRef<IHTMLDocument2> Doc = QueryIntf<IHTMLDocument2>(GetDocument().get());
  if (!Doc) return WideString();
  IRef<IHTMLElement> Body;
  QvOleCheck(Doc->get_body(Body));
  if (Body) {
    IRef<IHTMLElement> Html;
    QvOleCheck(Body->get_parentElement(Html));
    std::string Markup;
    // The body's parent is the html element; if there is none, the body's own markup is returned.
    QvOleCheck((Html ? Html : Body)->get_outerHTML(Markup));
    return WideString(std::move(Markup));
  }
  // A document without a body (a frameset, or not parsed yet) saves itself.
  IRef<IPersistStreamInit> Persist = QueryIntf<IPersistStreamInit>(Doc.get());
  if (!Persist) QvOleCheck(E_NOINTERFACE);
  TMemoryStream Saved;
  QvOleCheck(Persist->Save(&Saved, false));
  // Saving leaves the position at the end, so it is moved back before the bytes are read.
  Saved.SetPosition(0);
  std::string Bytes(static_cast<std::size_t>(Saved.GetSize()), '\0');
  if (!Bytes.empty()) Saved.ReadBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
  TQvStringStream Text(Bytes, 1200);
  return WideString(Text.GetString());
}

void TQvWebBrowser::SetSource(const WideString& Value) {
  RequireBrowser();
  if (!GetDocument()) Navigate(Variant(std::string("about:blank")));
  IRef<IDispatch> Doc = GetDocument();
  // The document turns up while messages are processed, so sleeping alone would not bring it.
  // Application handlers can run inside this loop, before SetSource has written anything.
  while (!Doc) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fmx::Application()->ProcessMessages();
    Doc = GetDocument();
  }
  IRef<IHTMLDocument2> Html = QueryIntf<IHTMLDocument2>(Doc.get());
  if (!Html) QvOleCheck(E_NOINTERFACE);
  QvOleCheck(Html->clear());
  QvOleCheck(Html->write({Variant(Value.str())}));
  // Writing replaces the body and its inline style with it, so the stored flag is applied again to
  // the new one.
  SetFlat(FFlat);
  QvOleCheck(Html->close());
}

void TQvWebBrowser::SetFlat(bool Value) {
  // Stored before any early return: without a document or body the value waits for the next
  // SetSource.
  FFlat = Value;
  IRef<IHTMLDocument2> Doc = QueryIntf<IHTMLDocument2>(GetDocument().get());
  if (!Doc) return;
  IRef<IHTMLElement> Body;
  QvOleCheck(Doc->get_body(Body));
  if (!Body) return;
  IRef<IHTMLStyle> Style;
  QvOleCheck(Body->get_style(Style));
  QvOleCheck(Style->put_borderStyle(Value ? "none" : ""));
}

void TQvWebBrowser::SetEditState(bool Value) {
  if (Value == FEditState) return;
  if (!FWebBrowser) {
    // A form that stores the control sets it while loading, before Initialize.
    FEditState = Value;
    return;
  }
  IRef<IHTMLDocument2> Doc = QueryIntf<IHTMLDocument2>(GetDocument().get());
  // The attribute needs a body to sit on, so an empty page is written first when there is no
  // document.
  if (!Doc) {
    SetSource(WideString(std::string(cEmptyPage)));
    Doc = QueryIntf<IHTMLDocument2>(GetDocument().get());
  }
  IRef<IHTMLElement> Body;
  if (Doc) QvOleCheck(Doc->get_body(Body));
  if (!Body) throw Exception("No document loaded");
  QvOleCheck(Body->setAttribute("contentEditable", Variant(std::string(Value ? "true" : "false")), 0));
  // Set last, so a failure above keeps the old value and a retry is not stopped by the equality
  // test at the top.
  FEditState = Value;
}

void TQvWebBrowser::SetVisible(bool Value) {
  FVisible = Value;
  // The base keeps the same value, so IsVisible and the form's drawing agree with it.
  fmx::TControl::SetVisible(Value);
  if (!FOleObject) return;
  const TRect R = ControlRect();
  const HWND Parent = GetParentHandle();
  // Hiding comes first even if the control stays visible, so that showing it again hands over the
  // current rectangle. A control resized to 300 by 200 gets both verbs with (0, 0, 300, 200).
  // Results are not checked.
  FOleObject->DoVerb(OLEIVERB_HIDE, this, -1, Parent, R);
  if (fmx::TControl::GetVisible()) FOleObject->DoVerb(OLEIVERB_SHOW, this, -1, Parent, R);
}

void TQvWebBrowser::Resize() {
  fmx::TControl::Resize();
  // Setting the unchanged value is deliberate: SetVisible passes the new size to the browser.
  SetVisible(FVisible);
}

void TQvWebBrowser::DoNavigateComplete(const WideString& URL) {
  if (OnNavigateComplete) OnNavigateComplete(this, URL);
}

void TQvWebBrowser::DoDocumentComplete(const WideString& URL) {
  if (OnDocumentComplete) OnDocumentComplete(this, URL);
}

HWND TQvWebBrowser::GetParentHandle() const {
  fmx::TScreen* S = fmx::Screen();
  // Without forms the answer is 0, which GetWindow reports as E_FAIL.
  if (S->FormCount() == 0) return 0;
  fmx::TCommonCustomForm* Form = S->Forms(0);
  for (int I = 0; I < S->FormCount(); ++I)
    if (S->Forms(I)->GetActive()) {
      Form = S->Forms(I);
      break;
    }
  return FmxHandleToHWND(Form->GetHandle());
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
HRESULT TQvWebBrowser::QueryInterface(const TGUID& IID, void** Obj) {
  if (!Obj) return E_INVALIDARG;
  *Obj = nullptr;
  if (IID == IOleClientSite::IID) return QvGiveInterface<IOleClientSite>(this, Obj);
  if (IID == IOleInPlaceSite::IID) return QvGiveInterface<IOleInPlaceSite>(this, Obj);
  if (IID == IOleWindow::IID) return QvGiveInterface<IOleWindow>(static_cast<IOleInPlaceSite*>(this), Obj);
  if (IID == IStorage::IID) return QvGiveInterface<IStorage>(this, Obj);
  if (IID == IDispatch::IID) return QvGiveInterface<IDispatch>(this, Obj);
  // The route to IInterface is fixed, because COM compares objects by this pointer and it must be
  // the same on each request.
  if (IID == IInterface::IID) return QvGiveInterface<IInterface>(static_cast<IOleClientSite*>(this), Obj);
  if (FOleObject && IID == DIID_DWebBrowserEvents2) return QvGiveInterface<IDispatch>(this, Obj);
  return E_NOINTERFACE;
}

HRESULT TQvWebBrowser::SaveObject() { return S_OK; }

HRESULT TQvWebBrowser::GetMoniker(int, int, IRef<IMoniker>& Moniker) {
  Moniker = nullptr;
  return E_NOTIMPL;
}

HRESULT TQvWebBrowser::GetContainer(IRef<IOleContainer>& Container) {
  Container = nullptr;
  return E_NOINTERFACE;
}

HRESULT TQvWebBrowser::ShowObject() {
  HWND Wnd = 0;
  // Relies on the pointer fetched by OnInPlaceActivate; without it the handle stays as it was.
  if (FOleInPlaceObject && FOleInPlaceObject->GetWindow(Wnd) == S_OK) FOleObjectHWND = Wnd;
  return S_OK;
}

HRESULT TQvWebBrowser::OnShowWindow(bool) { return S_OK; }

HRESULT TQvWebBrowser::RequestNewObjectLayout() {
  // A fixed size is taken; the object is not asked for the one it wants.
  SetSize(32, 32);
  return S_OK;
}

HRESULT TQvWebBrowser::GetWindow(HWND& Wnd) {
  Wnd = GetParentHandle();
  return Wnd == 0 ? E_FAIL : S_OK;
}

HRESULT TQvWebBrowser::ContextSensitiveHelp(bool) { return S_OK; }
HRESULT TQvWebBrowser::CanInPlaceActivate() { return S_OK; }

// Called from within the activating DoVerb. The two pointers last until OnInPlaceDeactivate or
// ReleaseBrowser clears them.
HRESULT TQvWebBrowser::OnInPlaceActivate() {
  FOleInPlaceObject = QueryIntf<IOleInPlaceObject>(FOleObject.get());
  FOleInPlaceActiveObject = QueryIntf<IOleInPlaceActiveObject>(FOleObject.get());
  return S_OK;
}

HRESULT TQvWebBrowser::OnUIActivate() { return S_OK; }

HRESULT TQvWebBrowser::GetWindowContext(IRef<IOleInPlaceFrame>& Frame, IRef<IOleInPlaceUIWindow>& Doc, TRect& PosRect,
                                        TRect& ClipRect, TOleInPlaceFrameInfo& FrameInfo) {
  Frame = nullptr;
  Doc = nullptr;
  const TRectF L = GetLocalRect();
  const TPointF TL = LocalToAbsolute(L.TopLeft());
  // Leaves a one-unit margin on each side. A 200 by 100 control at (10, 20) gives a rectangle at
  // (11, 21) of 198 by 98, ending at 209 and 119 where the control ends at 210 and 120.
  const int X = Trunc(TL.X) + 1, Y = Trunc(TL.Y) + 1;
  PosRect = Bounds(X, Y, Trunc(L.Width()) - 2, Trunc(L.Height()) - 2);
  ClipRect = cNoClip;
  FrameInfo.fMDIApp = false;
  FrameInfo.hwndFrame = GetParentHandle();
  // The control offers no accelerator table, so the handle and the count are both empty.
  FrameInfo.haccel = nullptr;
  FrameInfo.cAccelEntries = 0;
  return S_OK;
}

HRESULT TQvWebBrowser::Scroll(TPoint) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::OnUIDeactivate(bool) { return S_OK; }

HRESULT TQvWebBrowser::OnInPlaceDeactivate() {
  // From here on DeactivateAndUndo and OnPosRectChange find no object and just answer S_OK.
  FOleInPlaceActiveObject = nullptr;
  FOleInPlaceObject = nullptr;
  return S_OK;
}

HRESULT TQvWebBrowser::DiscardUndoState() { return E_NOTIMPL; }

HRESULT TQvWebBrowser::DeactivateAndUndo() {
  // Leaves the active user interface state; nothing is undone.
  if (FOleInPlaceObject) FOleInPlaceObject->UIDeactivate();
  return S_OK;
}

HRESULT TQvWebBrowser::OnPosRectChange(const TRect& PosRect) {
  // The rectangle the object asks for is granted unchanged, with the same wide clip as at
  // activation.
  if (FOleInPlaceObject) FOleInPlaceObject->SetObjectRects(PosRect, cNoClip);
  return S_OK;
}

// The storage holds nothing: this and the other open and create calls clear their result and
// refuse.
HRESULT TQvWebBrowser::CreateStream(std::string_view, int, IRef<IStream>& Stream) {
  Stream = nullptr;
  return E_NOTIMPL;
}
HRESULT TQvWebBrowser::OpenStream(std::string_view, int, IRef<IStream>& Stream) {
  Stream = nullptr;
  return E_NOTIMPL;
}
HRESULT TQvWebBrowser::CreateStorage(std::string_view, int, IRef<IStorage>& Storage) {
  Storage = nullptr;
  return E_NOTIMPL;
}
HRESULT TQvWebBrowser::OpenStorage(std::string_view, int, IRef<IStorage>& Storage) {
  Storage = nullptr;
  return E_NOTIMPL;
}
HRESULT TQvWebBrowser::CopyTo(IStorage*) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::MoveElementTo(std::string_view, IStorage*, std::string_view, int) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::Commit(int) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::Revert() { return E_NOTIMPL; }
HRESULT TQvWebBrowser::EnumElements(IRef<IEnumSTATSTG>& Enum) {
  Enum = nullptr;
  return E_NOTIMPL;
}
HRESULT TQvWebBrowser::DestroyElement(std::string_view) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::RenameElement(std::string_view, std::string_view) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::SetElementTimes(std::string_view) { return E_NOTIMPL; }
// Accepted, but the class id is not kept.
HRESULT TQvWebBrowser::SetClass(const TGUID&) { return S_OK; }
HRESULT TQvWebBrowser::SetStateBits(int, int) { return E_NOTIMPL; }
HRESULT TQvWebBrowser::Stat(int) { return E_NOTIMPL; }

HRESULT TQvWebBrowser::GetTypeInfoCount(int& Count) {
  Count = 0;
  return S_OK;
}

HRESULT TQvWebBrowser::GetTypeInfo(int, IRef<IInterface>& TypeInfo) {
  TypeInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT TQvWebBrowser::GetIDsOfNames(std::string_view, DISPID&) { return E_NOTIMPL; }

HRESULT TQvWebBrowser::Invoke(DISPID DispID, Word Flags, const std::vector<Variant>&, Variant* VarResult) {
  // Ambient properties are read-only here, and a read without a place for its result is refused as
  // well.
  if (!(Flags & DISPATCH_PROPERTYGET) || !VarResult) return DISP_E_MEMBERNOTFOUND;
  const bool Design = IsInDesignMode();
  switch (DispID) {
    case DISPID_AMBIENT_DLCONTROL:
      // With scripts enabled the result is left untouched and the call still succeeds, so no
      // restriction is passed on. With scripts disabled images still load, while scripts and Java
      // are off.
      if (!FScriptEnabled) *VarResult = Variant(DLCTL_DLIMAGES | DLCTL_NO_SCRIPTS | DLCTL_NO_JAVA | DLCTL_SILENT);
      return S_OK;
    case DISPID_AMBIENT_MESSAGEREFLECT: *VarResult = Variant(true); return S_OK;
    // Opposite of UIDEAD below: at design time user mode is false and the interface is dead, at
    // run time the reverse.
    case DISPID_AMBIENT_USERMODE: *VarResult = Variant(!Design); return S_OK;
    case DISPID_AMBIENT_UIDEAD: *VarResult = Variant(Design); return S_OK;
    case DISPID_AMBIENT_SHOWGRABHANDLES: *VarResult = Variant(false); return S_OK;
    case DISPID_AMBIENT_SHOWHATCHING: *VarResult = Variant(false); return S_OK;
    case DISPID_AMBIENT_SUPPORTSMNEMONICS: *VarResult = Variant(true); return S_OK;
    case DISPID_AMBIENT_AUTOCLIP: *VarResult = Variant(true); return S_OK;
    // An unlisted property is reported as unknown, not answered with an empty value.
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace qv
