// TQvWebBrowser: a FireMonkey control that hosts the system web browser object as an
// embedded OLE object over its own rectangle, shows and edits HTML, and relays the
// browser's NavigateComplete2 and DocumentComplete events. Call Initialize once the
// control has its place on a form. Main thread only; events arrive while the
// application processes its messages.
#pragma once

#include "Platform/fmx/Forms.h"
#include "Components/webbrowser/SHDocVw.h"

#include <functional>

namespace qv {

using TQvWebBrowserOnComplete = std::function<void(fmx::TFmxObject* Sender, const WideString& AURL)>;

class TQvWebBrowser;

/// The event sink connected to the browser object; owned by the control.
class TQvWebBrowserEventDispatch : public fmx::TFmxObject, public virtual fmx::IDispatch {
public:
  explicit TQvWebBrowserEventDispatch(TQvWebBrowser* AControl);

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int _AddRef() override;
  int _Release() override;
  HRESULT GetTypeInfoCount(int& Count) override;
  HRESULT GetTypeInfo(int Index, IRef<IInterface>& TypeInfo) override;
  HRESULT GetIDsOfNames(std::string_view Name, fmx::DISPID& DispID) override;
  /// NavigateComplete2 (252) and DocumentComplete (259) go to the control with their
  /// URL; always S_OK.
  HRESULT Invoke(fmx::DISPID DispID, Word Flags, const std::vector<Variant>& Args, Variant* VarResult) override;

private:
  TQvWebBrowser* FControl;
};

class TQvWebBrowser : public fmx::TControl,
                      public virtual fmx::IOleClientSite,
                      public virtual fmx::IOleInPlaceSite,
                      public virtual fmx::IStorage,
                      public virtual fmx::IDispatch {
public:
  /// No browser object exists until Initialize.
  explicit TQvWebBrowser(TComponent* AOwner);
  /// Disconnects the sink, ends the browser object and releases it.
  ~TQvWebBrowser() override;

  /// Creates the browser object, activates it in place over the control, connects the
  /// event sink, makes it silent and navigates to "about:blank". Raises EOleException
  /// when the object cannot be created (the browser engine cannot start: the message
  /// says why) or activated. A second call starts over with a new object.
  void Initialize();
  /// Starts a navigation to URL. Raises EOleException on failure and EInvalidOperation
  /// "The web browser is not initialized" before Initialize.
  void Navigate(const Variant& URL);
  /// The browser's document (an IHTMLDocument2), or empty (also before Initialize).
  [[nodiscard]] IRef<fmx::IDispatch> GetDocument();
  /// Writes "<html><body></body></html>" as the page.
  void Clear();
  /// Redraws the object's window when the object exists and the control is visible.
  void Repaint() override;
  /// The markup of the page: the html element's outerHTML ("" without a document).
  [[nodiscard]] WideString GetSource();
  /// The browser's error text when the last navigation ended on its error page (a
  /// refused connection, a missing file); "" when it loaded or before Initialize.
  /// Navigate itself raises for a navigation the browser cannot start.
  [[nodiscard]] std::string NavigationError() const;
  /// Replaces the page by Value (document write), waiting for the document first.
  void SetSource(const WideString& Value);

  [[nodiscard]] bool GetFlat() const noexcept { return FFlat; }
  /// Stores the value; with a document, the body's border style is "none" (true) or
  /// unset (false).
  void SetFlat(bool Value);
  [[nodiscard]] bool GetEditState() const noexcept { return FEditState; }
  /// Makes the body editable (contentEditable) or not. Before Initialize only the value
  /// is stored. Raises Exception "No document loaded" when no document can be made.
  void SetEditState(bool Value);
  [[nodiscard]] bool GetScriptEnabled() const noexcept { return FScriptEnabled; }
  /// Read by the browser (ambient DLCONTROL) before each navigation and page write.
  void SetScriptEnabled(bool Value) noexcept { FScriptEnabled = Value; }

  void SetVisible(bool Value) override;

  /// The window the object is placed in: the active form's, else the first form's.
  [[nodiscard]] HWND GetParentHandle() const;
  [[nodiscard]] HWND GetTopParentHandle() const { return GetParentHandle(); }
  /// The object's in-place window (0 before it is shown).
  [[nodiscard]] HWND GetOleObjectHWND() const noexcept { return FOleObjectHWND; }

  TQvWebBrowserOnComplete OnDocumentComplete;
  TQvWebBrowserOnComplete OnNavigateComplete;

  // IInterface: the control's own interfaces; DWebBrowserEvents2 while the object exists.
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  // IOleClientSite
  HRESULT SaveObject() override;
  HRESULT GetMoniker(int AssignFlags, int WhichMoniker, IRef<fmx::IMoniker>& Moniker) override;
  HRESULT GetContainer(IRef<fmx::IOleContainer>& Container) override;
  HRESULT ShowObject() override;
  HRESULT OnShowWindow(bool Show) override;
  HRESULT RequestNewObjectLayout() override;
  // IOleWindow
  HRESULT GetWindow(HWND& Wnd) override;
  HRESULT ContextSensitiveHelp(bool EnterMode) override;
  // IOleInPlaceSite
  HRESULT CanInPlaceActivate() override;
  HRESULT OnInPlaceActivate() override;
  HRESULT OnUIActivate() override;
  HRESULT GetWindowContext(IRef<fmx::IOleInPlaceFrame>& Frame, IRef<fmx::IOleInPlaceUIWindow>& Doc, TRect& PosRect,
                           TRect& ClipRect, fmx::TOleInPlaceFrameInfo& FrameInfo) override;
  HRESULT Scroll(TPoint ScrollExtent) override;
  HRESULT OnUIDeactivate(bool Undoable) override;
  HRESULT OnInPlaceDeactivate() override;
  HRESULT DiscardUndoState() override;
  HRESULT DeactivateAndUndo() override;
  HRESULT OnPosRectChange(const TRect& PosRect) override;
  // IStorage: only SetClass succeeds.
  HRESULT CreateStream(std::string_view Name, int Mode, IRef<IStream>& Stream) override;
  HRESULT OpenStream(std::string_view Name, int Mode, IRef<IStream>& Stream) override;
  HRESULT CreateStorage(std::string_view Name, int Mode, IRef<fmx::IStorage>& Storage) override;
  HRESULT OpenStorage(std::string_view Name, int Mode, IRef<fmx::IStorage>& Storage) override;
  HRESULT CopyTo(fmx::IStorage* Dest) override;
  HRESULT MoveElementTo(std::string_view Name, fmx::IStorage* Dest, std::string_view NewName, int Flags) override;
  HRESULT Commit(int CommitFlags) override;
  HRESULT Revert() override;
  HRESULT EnumElements(IRef<fmx::IEnumSTATSTG>& Enum) override;
  HRESULT DestroyElement(std::string_view Name) override;
  HRESULT RenameElement(std::string_view OldName, std::string_view NewName) override;
  HRESULT SetElementTimes(std::string_view Name) override;
  HRESULT SetClass(const TGUID& ClassID) override;
  HRESULT SetStateBits(int StateBits, int Mask) override;
  HRESULT Stat(int StatFlag) override;
  // IDispatch: the ambient properties (property reads with a result only).
  HRESULT GetTypeInfoCount(int& Count) override;
  HRESULT GetTypeInfo(int Index, IRef<IInterface>& TypeInfo) override;
  HRESULT GetIDsOfNames(std::string_view Name, fmx::DISPID& DispID) override;
  HRESULT Invoke(fmx::DISPID DispID, Word Flags, const std::vector<Variant>& Args, Variant* VarResult) override;

protected:
  void Resize() override;
  void DoNavigateComplete(const WideString& URL);
  void DoDocumentComplete(const WideString& URL);

private:
  friend class TQvWebBrowserEventDispatch;
  [[nodiscard]] TRect ControlRect() const;
  void ReleaseBrowser() noexcept;
  void RequireBrowser() const;

  Variant EmptyParam;
  bool FFlat = true;
  bool FScriptEnabled = true;
  bool FEditState = false;
  IRef<fmx::IOleObject> FOleObject;
  HWND FOleObjectHWND = 0;
  bool FVisible = true;
  IRef<fmx::IOleInPlaceObject> FOleInPlaceObject;
  IRef<fmx::IOleInPlaceActiveObject> FOleInPlaceActiveObject;
  IRef<fmx::IWebBrowser2> FWebBrowser;
  int FWebBrowserEvents = 0;
  TQvWebBrowserEventDispatch* FEventDispatch;  // owned (component of this control)
};

}  // namespace qv
