// The facades of uQvHTTPClient: they need both back ends, which stand on the unit.
#include "Components/network/client/uQvHTTPClient.h"

#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINet.h"

namespace qv {

// The flag picks the back end, WinHTTP when true and WinINet when false; FObj and FIntf then both
// refer to that one object.
TQvHTTPClient::TQvHTTPClient(bool ANTService) {
  if (ANTService) {
    auto* C = new TQvWinHTTPClient(nullptr);
    FObj.reset(C);
    FIntf = IRef<IQvHTTPClient>(C);
  } else {
    auto* C = new TQvWinINetClient(nullptr);
    FObj.reset(C);
    FIntf = IRef<IQvHTTPClient>(C);
  }
}

TQvHTTPClient::~TQvHTTPClient() {
  // The interface reference goes first, since releasing it calls into the object that resetting
  // FObj may destroy.
  FIntf = nullptr;
  FObj.reset();
}

TQvHTTPSession::TQvHTTPSession(bool ANTService) {
  if (ANTService) {
    auto* S = new TQvWinHTTPSession(nullptr);
    FObj.reset(S);
    FIntf = IRef<IQvHTTPSession>(S);
  } else {
    auto* S = new TQvWinINetSession(nullptr);
    FObj.reset(S);
    FIntf = IRef<IQvHTTPSession>(S);
  }
}

TQvHTTPSession::~TQvHTTPSession() {
  // Same order as in the client: FIntf is released while its object still exists.
  FIntf = nullptr;
  FObj.reset();
}

// Hands out the back end's own session interface, not the facade; a null Obj or another IID goes
// to the base class.
HRESULT TQvHTTPSession::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IQvHTTPSession::IID && Obj) {
    *Obj = FIntf.get();
    // This reference belongs to the caller, who must release it.
    FIntf->_AddRef();
    return S_OK;
  }
  return TInterfacedObject::QueryInterface(IID, Obj);
}

}  // namespace qv
