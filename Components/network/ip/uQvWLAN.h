// Thin wrappers of the Native Wifi calls that turn error results into exceptions. On
// Linux the "library" is present only when the host has a wireless device.
#pragma once

#include "Platform/rtl/System.h"

#include <cstdint>

namespace qv {

struct TWLAN_INTERFACE_INFO {
  TGUID InterfaceGuid;
  char strInterfaceDescription[256];  ///< UTF-8, zero-terminated
  Cardinal isState;
};
struct TWLAN_INTERFACE_INFO_LIST {
  Cardinal dwNumberOfItems;
  Cardinal dwIndex;
  TWLAN_INTERFACE_INFO InterfaceInfo[1];  ///< dwNumberOfItems entries
};
struct TDOT11_SSID {
  Cardinal uSSIDLength;
  std::uint8_t ucSSID[32];
};
struct TWLAN_RAW_DATA {
  Cardinal dwDataSize;
  std::uint8_t DataBlob[1];
};
using PWLAN_INTERFACE_INFO_LIST = TWLAN_INTERFACE_INFO_LIST*;
using PDOT11_SSID = TDOT11_SSID*;
using PWLAN_RAW_DATA = TWLAN_RAW_DATA*;

/// Whether the Wlan service is there (a wireless device exists).
[[nodiscard]] bool WlanAvailable();
/// Each call below binds its function on first use; without the service that fails
/// with EAssertionFailed "There is no function <name> in the specfied library.". A
/// non-zero system result raises Exception "Error: <code>".
[[nodiscard]] void* WlanOpenHandle(Cardinal& ANegotiatedVersion);
Cardinal WlanCloseHandle(void* AHandle);
/// The caller frees the list with WlanFreeMemory.
[[nodiscard]] PWLAN_INTERFACE_INFO_LIST WlanEnumInterfaces(void* AHandle);
Cardinal WlanScan(void* AHandle, const TGUID* AInterfaceGuid, PDOT11_SSID ASSID, PWLAN_RAW_DATA AIeData);
void WlanFreeMemory(void* AMemory);

}  // namespace qv
