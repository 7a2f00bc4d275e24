// The OLE embedding and automation interfaces a container and an embedded object
// speak, as a plain interface table of our own: dispatch with variant arguments,
// client site, in-place site, storage, the object, its in-place interfaces and event
// connection points. Statuses are the published result codes; failures of the calls
// are raised with OleCheck (EOleException, Platform/xmlrtl).
#pragma once

#include "Platform/fmx/Types.h"
#include "Platform/rtl/Variants.h"
#include "Platform/vcl/Types.h"
#include "Platform/xmlrtl/XMLDOM.h"

#include <vector>

namespace qv::fmx {

using DISPID = int;
constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
constexpr HRESULT CONNECT_E_NOCONNECTION = static_cast<HRESULT>(0x80040200u);
constexpr HRESULT OLE_E_NOTRUNNING = static_cast<HRESULT>(0x80040005u);

constexpr Word DISPATCH_METHOD = 1;
constexpr Word DISPATCH_PROPERTYGET = 2;
constexpr Word DISPATCH_PROPERTYPUT = 4;

// Ambient properties a container answers through its IDispatch.
constexpr DISPID DISPID_AMBIENT_DLCONTROL = -5512;
constexpr DISPID DISPID_AMBIENT_MESSAGEREFLECT = -706;
constexpr DISPID DISPID_AMBIENT_USERMODE = -709;
constexpr DISPID DISPID_AMBIENT_UIDEAD = -710;
constexpr DISPID DISPID_AMBIENT_SHOWGRABHANDLES = -711;
constexpr DISPID DISPID_AMBIENT_SHOWHATCHING = -712;
constexpr DISPID DISPID_AMBIENT_SUPPORTSMNEMONICS = -714;
constexpr DISPID DISPID_AMBIENT_AUTOCLIP = -715;

// Download control flags (the DLCONTROL ambient property).
constexpr int DLCTL_DLIMAGES = 0x00000010;
constexpr int DLCTL_NO_SCRIPTS = 0x00000080;
constexpr int DLCTL_NO_JAVA = 0x00000100;
constexpr int DLCTL_SILENT = 0x40000000;

// Verbs.
constexpr int OLEIVERB_SHOW = -1;
constexpr int OLEIVERB_HIDE = -3;
constexpr int OLEIVERB_INPLACEACTIVATE = -5;
constexpr int OLERENDER_DRAW = 1;

// RedrawWindow flags.
constexpr unsigned RDW_INVALIDATE = 0x0001;
constexpr unsigned RDW_NOERASE = 0x0020;
constexpr unsigned RDW_ALLCHILDREN = 0x0080;

/// Late-bound calls. Args hold the arguments in reverse order of their declaration (the
/// last one first), as the automation call passes them.
class IDispatch : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{00020400-0000-0000-C000-000000000046}");
  virtual HRESULT GetTypeInfoCount(int& Count) = 0;
  virtual HRESULT GetTypeInfo(int Index, IRef<IInterface>& TypeInfo) = 0;
  virtual HRESULT GetIDsOfNames(std::string_view Name, DISPID& DispID) = 0;
  virtual HRESULT Invoke(DISPID DispID, Word Flags, const std::vector<Variant>& Args, Variant* VarResult) = 0;
};

class IOleWindow : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000114-0000-0000-C000-000000000046}");
  virtual HRESULT GetWindow(HWND& Wnd) = 0;
  virtual HRESULT ContextSensitiveHelp(bool EnterMode) = 0;
};

class IOleInPlaceObject : public virtual IOleWindow {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000113-0000-0000-C000-000000000046}");
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  virtual HRESULT SetObjectRects(const TRect& PosRect, const TRect& ClipRect) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;
};

class IOleInPlaceActiveObject : public virtual IOleWindow {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000117-0000-0000-C000-000000000046}");
  virtual HRESULT OnFrameWindowActivate(bool Activate) = 0;
  virtual HRESULT OnDocWindowActivate(bool Activate) = 0;
};

class IMoniker : public virtual IInterface {};
class IOleContainer : public virtual IInterface {};
class IOleInPlaceFrame : public virtual IOleWindow {};
class IOleInPlaceUIWindow : public virtual IOleWindow {};
class IEnumSTATSTG : public virtual IInterface {};

class IOleClientSite : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000118-0000-0000-C000-000000000046}");
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(int AssignFlags, int WhichMoniker, IRef<IMoniker>& Moniker) = 0;
  virtual HRESULT GetContainer(IRef<IOleContainer>& Container) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(bool Show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

struct TOleInPlaceFrameInfo {
  bool fMDIApp = false;
  HWND hwndFrame = 0;
  void* haccel = nullptr;
  int cAccelEntries = 0;
};

class IOleInPlaceSite : public virtual IOleWindow {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000119-0000-0000-C000-000000000046}");
  virtual HRESULT CanInPlaceActivate() = 0;
  virtual HRESULT OnInPlaceActivate() = 0;
  virtual HRESULT OnUIActivate() = 0;
  virtual HRESULT GetWindowContext(IRef<IOleInPlaceFrame>& Frame, IRef<IOleInPlaceUIWindow>& Doc, TRect& PosRect,
                                   TRect& ClipRect, TOleInPlaceFrameInfo& FrameInfo) = 0;
  virtual HRESULT Scroll(TPoint ScrollExtent) = 0;
  virtual HRESULT OnUIDeactivate(bool Undoable) = 0;
  virtual HRESULT OnInPlaceDeactivate() = 0;
  virtual HRESULT DiscardUndoState() = 0;
  virtual HRESULT DeactivateAndUndo() = 0;
  virtual HRESULT OnPosRectChange(const TRect& PosRect) = 0;
};

/// The storage a container offers an object; only the class is kept here.
class IStorage : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0000000B-0000-0000-C000-000000000046}");
  virtual HRESULT CreateStream(std::string_view Name, int Mode, IRef<IStream>& Stream) = 0;
  virtual HRESULT OpenStream(std::string_view Name, int Mode, IRef<IStream>& Stream) = 0;
  virtual HRESULT CreateStorage(std::string_view Name, int Mode, IRef<IStorage>& Storage) = 0;
  virtual HRESULT OpenStorage(std::string_view Name, int Mode, IRef<IStorage>& Storage) = 0;
  virtual HRESULT CopyTo(IStorage* Dest) = 0;
  virtual HRESULT MoveElementTo(std::string_view Name, IStorage* Dest, std::string_view NewName, int Flags) = 0;
  virtual HRESULT Commit(int CommitFlags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(IRef<IEnumSTATSTG>& Enum) = 0;
  virtual HRESULT DestroyElement(std::string_view Name) = 0;
  virtual HRESULT RenameElement(std::string_view OldName, std::string_view NewName) = 0;
  virtual HRESULT SetElementTimes(std::string_view Name) = 0;
  virtual HRESULT SetClass(const TGUID& ClassID) = 0;
  virtual HRESULT SetStateBits(int StateBits, int Mask) = 0;
  virtual HRESULT Stat(int StatFlag) = 0;
};

class IOleObject : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000112-0000-0000-C000-000000000046}");
  virtual HRESULT SetClientSite(IOleClientSite* ClientSite) = 0;
  virtual HRESULT GetClientSite(IRef<IOleClientSite>& ClientSite) = 0;
  /// Runs a verb: in-place activation places the object's window into Parent at the
  /// site's window context; hide and show hide and show that window.
  virtual HRESULT DoVerb(int Verb, IOleClientSite* ActiveSite, int LIndex, HWND Parent, const TRect& PosRect) = 0;
  /// Ends the object: its window and whatever runs behind it.
  virtual HRESULT Close(int SaveOption) = 0;
};

class IConnectionPoint : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{B196B286-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT Advise(IInterface* Sink, int& Cookie) = 0;
  virtual HRESULT Unadvise(int Cookie) = 0;
};

class IConnectionPointContainer : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{B196B284-BAB4-101A-B69C-00AA00341D07}");
  virtual HRESULT FindConnectionPoint(const TGUID& IID, IRef<IConnectionPoint>& Point) = 0;
};

/// Connects Sink to Source's connection point for IID; answers the cookie (raises
/// EOleException when Source has no such point or refuses).
int QvInterfaceConnect(IInterface* Source, const TGUID& IID, IInterface* Sink);
/// Ends the connection of Cookie (0: nothing); failures are ignored, as at tear-down.
void QvInterfaceDisconnect(IInterface* Source, const TGUID& IID, int Cookie) noexcept;

/// Error information of the calling thread: a failing method of an object may leave a
/// message for its caller (the last one counts); QvOleCheck takes it.
void QvSetErrorInfo(std::string Message);
/// Raises EOleException for a failure status, with the message the failing method left
/// (else the status text); answers the status otherwise. Clears the error information.
HRESULT QvOleCheck(HRESULT Status);

/// Runs Body and answers S_OK; an exception becomes E_FAIL with its message left as
/// error information.
template <class F>
[[nodiscard]] HRESULT QvSafeCall(F&& Body) noexcept {
  try {
    Body();
    return S_OK;
  } catch (const Exception& E) {
    QvSetErrorInfo(E.Message());
  } catch (const std::exception& E) {
    QvSetErrorInfo(E.what());
  } catch (...) {
    QvSetErrorInfo("Unexpected failure");
  }
  return E_FAIL;
}

/// Asks a native window (a windowed control of the VCL layer) to redraw; false for an
/// unknown handle.
bool RedrawWindow(HWND Wnd, unsigned Flags);

/// The interface I of Obj through its QueryInterface, or an empty reference.
template <class I>
[[nodiscard]] IRef<I> QueryIntf(IInterface* Obj) {
  void* P = nullptr;
  if (!Obj || Obj->QueryInterface(I::IID, &P) < 0 || !P) return IRef<I>();
  IRef<I> R;
  R.Attach(static_cast<I*>(P));  // QueryInterface already counted it
  return R;
}

/// The QueryInterface answer for an interface I that Self implements.
template <class I, class T>
HRESULT QvGiveInterface(T* Self, void** Obj) {
  I* P = Self;
  P->_AddRef();
  *Obj = P;
  return S_OK;
}

}  // namespace qv::fmx
