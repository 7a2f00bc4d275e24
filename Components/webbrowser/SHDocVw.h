// The system web browser object and its HTML document, on a headless Chromium engine
// (DevTools.h). The object is created with OleCreate(CLASS_WebBrowser, ...), embedded
// through IOleObject and activated in place into a native window of the container; it
// reports DWebBrowserEvents2 events to the sinks connected to it (NavigateComplete2 on
// each main-frame navigation, DocumentComplete when the page has loaded), and draws the
// page into its window from the engine's screenshots. Before each navigation and each
// document write it asks its client site's ambient DLCONTROL whether scripts may run.
// Events are delivered while the application processes its messages.
#pragma once

#include "Platform/fmx/ActiveX.h"
#include "Platform/rtl/Streams.h"

#include <string>

namespace qv::fmx {

constexpr TGUID CLASS_WebBrowser = TGUID::Parse("{8856F961-340A-11D0-A96B-00C04FD705A2}");
constexpr TGUID DIID_DWebBrowserEvents2 = TGUID::Parse("{34A715A0-6587-11D0-924A-0020AFC7AC4D}");
constexpr DISPID DISPID_NAVIGATECOMPLETE2 = 252;
constexpr DISPID DISPID_DOCUMENTCOMPLETE = 259;

class IHTMLStyle : public virtual IDispatch {
public:
  static constexpr TGUID IID = TGUID::Parse("{3050F25E-98B5-11CF-BB82-00AA00BDCE0B}");
  virtual HRESULT put_borderStyle(std::string_view Value) = 0;
  virtual HRESULT get_borderStyle(std::string& Value) = 0;
};

class IHTMLElement : public virtual IDispatch {
public:
  static constexpr TGUID IID = TGUID::Parse("{3050F1FF-98B5-11CF-BB82-00AA00BDCE0B}");
  virtual HRESULT setAttribute(std::string_view Name, const Variant& Value, int Flags) = 0;
  /// Null when the element has no such attribute.
  virtual HRESULT getAttribute(std::string_view Name, int Flags, Variant& Value) = 0;
  /// Empty when the element has no parent element.
  virtual HRESULT get_parentElement(IRef<IHTMLElement>& Parent) = 0;
  virtual HRESULT get_style(IRef<IHTMLStyle>& Style) = 0;
  virtual HRESULT get_outerHTML(std::string& Value) = 0;
};

class IHTMLDocument2 : public virtual IDispatch {
public:
  static constexpr TGUID IID = TGUID::Parse("{332C4425-26CB-11D0-B483-00C04FD90119}");
  virtual HRESULT clear() = 0;
  /// Writes the texts of the variants into the document, opening it anew when it was
  /// closed (its old content goes).
  virtual HRESULT write(const std::vector<Variant>& Texts) = 0;
  /// Ends the writing; the page loads what was written.
  virtual HRESULT close() = 0;
  /// Empty while the document has no body.
  virtual HRESULT get_body(IRef<IHTMLElement>& Body) = 0;
};

class IPersistStreamInit : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{7FD52380-4E07-101B-AE2D-08002B2EC713}");
  /// Writes the document's markup at the stream's position as UTF-16LE.
  virtual HRESULT Save(TStream* Stream, bool ClearDirty) = 0;
};

class IWebBrowser2 : public virtual IDispatch {
public:
  static constexpr TGUID IID = TGUID::Parse("{D30C1661-CDAF-11D0-8A3E-00C04FC9E26E}");
  /// Starts a navigation to URL (its text); the other arguments are not used by the
  /// engine. Answers when the navigation has begun; its events follow.
  virtual HRESULT Navigate2(const Variant& URL, const Variant& Flags, const Variant& TargetFrameName,
                            const Variant& PostData, const Variant& Headers) = 0;
  /// The current document (an IHTMLDocument2), empty when there is none.
  virtual HRESULT get_Document(IRef<IDispatch>& Document) = 0;
  /// Silent: script dialogs are dismissed as they open.
  virtual HRESULT put_Silent(bool Value) = 0;
  virtual HRESULT get_Silent(bool& Value) = 0;
  virtual HRESULT get_LocationURL(std::string& Value) = 0;
  /// The error text of the last navigation when it ended on the browser's error page
  /// (a refused connection, a missing file); "" when it loaded.
  virtual HRESULT get_NavigationError(std::string& Value) = 0;
};

/// Creates an embedded object of ClassID (only CLASS_WebBrowser here; anything else is
/// REGDB_E_CLASSNOTREG) and answers its interface IID. The browser engine starts here:
/// when it cannot, the status is E_FAIL and the reason is left as error information
/// (QvOleCheck raises it). RenderOpt is taken as OLERENDER_DRAW; Storage is kept.
HRESULT OleCreate(const TGUID& ClassID, const TGUID& IID, int RenderOpt, IOleClientSite* ClientSite, IStorage* Storage,
                  void** Obj);

/// The timeout of each engine command of browser objects created from now on (ms).
void QvSetBrowserTimeout(int Ms);

}  // namespace qv::fmx
