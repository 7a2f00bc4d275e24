/*
 * Connects event sinks to objects through their connection points, carries error text per thread
 * from a failing method to the check that raises it, and passes redraw requests to the control
 * behind a window handle.
 */
#include "Platform/fmx/ActiveX.h"

#include "Platform/vcl/Controls.h"

#include <utility>

namespace qv::fmx {

int QvInterfaceConnect(IInterface* Source, const TGUID& IID, IInterface* Sink) {
  IRef<IConnectionPointContainer> Container = QueryIntf<IConnectionPointContainer>(Source);
  if (!Container) OleCheck(E_NOINTERFACE);
  IRef<IConnectionPoint> Point;
  OleCheck(Container->FindConnectionPoint(IID, Point));
  int Cookie = 0;
  OleCheck(Point->Advise(Sink, Cookie));
  return Cookie;
}

void QvInterfaceDisconnect(IInterface* Source, const TGUID& IID, int Cookie) noexcept {
  if (Cookie == 0) return;
  IRef<IConnectionPointContainer> Container = QueryIntf<IConnectionPointContainer>(Source);
  IRef<IConnectionPoint> Point;
  // A null source, or one without connection points, gives an empty reference here, so the call
  // ends quietly.
  if (Container && Container->FindConnectionPoint(IID, Point) >= 0 && Point) Point->Unadvise(Cookie);
}

namespace {
thread_local std::string GErrorInfo;
}

void QvSetErrorInfo(std::string Message) { GErrorInfo = std::move(Message); }

HRESULT QvOleCheck(HRESULT Status) {
  // The text is taken before the status is tested, so a success also discards it and a later
  // failure cannot raise with a stale message.
  std::string Info = std::exchange(GErrorInfo, std::string());
  if (Failed(Status)) [[unlikely]] {
    throw EOleException(Info.empty() ? StatusMessage(Status) : Info, Status);
  }
  return Status;
}

bool RedrawWindow(HWND Wnd, unsigned Flags) {
  (void)Flags;  // the VCL layer always repaints whole windows, children included
  TWinControl* W = FindControl(Wnd);
  if (!W) return false;
  W->Invalidate();
  return true;
}

}  // namespace qv::fmx
