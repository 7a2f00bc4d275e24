#include "Components/network/ip/uQvFirewall.h"

#include "Platform/rtl/SysUtils.h"

namespace qv {

IRef<INetFwMgr> QvWindowsFirewall() {
  INetFwMgr* M = nullptr;
  const HRESULT R = CoCreateNetFwMgr(M);
  if (R != S_OK || !M) throw EOleSysError("Class not registered", R);
  return IRef<INetFwMgr>(M);
}

bool QvWindowsFirewallEnabled() {
  try {
    (void)QvWindowsFirewall();
  } catch (const EOleSysError&) {
    return false;
  }
  // A manager exists only where the platform has one; none is implemented here.
  return false;
}

bool QvWindowsFirewallAppIsEnabled(std::string_view) {
  try {
    (void)QvWindowsFirewall();
  } catch (...) {
  }
  return false;
}

bool QvWindowsFirewallEnableApp(std::string_view) {
  (void)QvWindowsFirewall();  // raises: there is no list to add to
  return false;
}

void QvWindowsFirewallRemoveApp(std::string_view) {
  try {
    (void)QvWindowsFirewall();
  } catch (...) {
  }
}

}  // namespace qv
