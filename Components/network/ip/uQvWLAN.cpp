/*
 * Wraps the Wlan layer so that each call first asserts the layer is present and a non-zero code,
 * where it is checked, becomes an exception. A session opens a handle, enumerates or scans with it
 * and closes it again; a list handed out comes from calloc and so goes back through
 * WlanFreeMemory.
 */
#include "Components/network/ip/uQvWLAN.h"

#include "Platform/ipnet/WlanApi.h"
#include "Platform/rtl/SysUtils.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace qv {

namespace {
void Bind(const char* AName) {
  Assert(WlanApiPresent(), std::string("There is no function ") + AName + " in the specfied library.");
}
void Check(Cardinal AResult) {
  if (AResult != 0) throw Exception(Format("Error: %d", AResult));
}
}  // namespace

bool WlanAvailable() { return WlanApiPresent(); }

void* WlanOpenHandle(Cardinal& ANegotiatedVersion) {
  Bind("WlanOpenHandle");
  void* H = nullptr;
  Check(WlanApiOpenHandle(2, ANegotiatedVersion, H));
  return H;
}

Cardinal WlanCloseHandle(void* AHandle) {
  Bind("WlanCloseHandle");
  return WlanApiCloseHandle(AHandle);
}

PWLAN_INTERFACE_INFO_LIST WlanEnumInterfaces(void* AHandle) {
  Bind("WlanEnumInterfaces");
  std::vector<TWlanInterface> L;
  Check(WlanApiEnumInterfaces(AHandle, L));
  // The list type already holds one entry, so three interfaces add room for two more, and none or
  // one add nothing.
  const std::size_t Size = sizeof(TWLAN_INTERFACE_INFO_LIST) + (L.empty() ? 0 : L.size() - 1) * sizeof(TWLAN_INTERFACE_INFO);
  auto* R = static_cast<PWLAN_INTERFACE_INFO_LIST>(std::calloc(1, Size));
  if (!R) throw std::bad_alloc();
  R->dwNumberOfItems = static_cast<Cardinal>(L.size());
  for (std::size_t I = 0; I < L.size(); ++I) {
    TWLAN_INTERFACE_INFO& E = R->InterfaceInfo[I];
    E.InterfaceGuid = L[I].InterfaceGuid;
    // The block is zeroed and at most 255 bytes are copied, so a longer description is cut but
    // still ends with a zero.
    std::strncpy(E.strInterfaceDescription, L[I].Description.c_str(), sizeof E.strInterfaceDescription - 1);
    E.isState = L[I].State;
  }
  return R;
}

Cardinal WlanScan(void* AHandle, const TGUID* AInterfaceGuid, PDOT11_SSID, PWLAN_RAW_DATA) {
  Bind("WlanScan");
  const Cardinal R = WlanApiScan(AHandle, AInterfaceGuid ? *AInterfaceGuid : TGUID{});
  Check(R);
  return R;
}

void WlanFreeMemory(void* AMemory) {
  Bind("WlanFreeMemory");
  std::free(AMemory);
}

}  // namespace qv
