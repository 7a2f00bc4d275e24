/*
 * Reports the firewall manager as unregistered, clearing the caller's pointer first.
 */
#include "Platform/ipnet/NetFw.h"

namespace qv {

HRESULT CoCreateNetFwMgr(INetFwMgr*& AManager) noexcept {
  AManager = nullptr;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace qv
