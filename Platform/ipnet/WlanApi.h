// The Native Wifi calls of the platform on Linux. The library counts as present when
// the host has a wireless device (/sys/class/net/*/wireless); interfaces are listed from
// sysfs, and a scan, which needs nl80211 and its privileges, answers ERROR_NOT_SUPPORTED.
#pragma once

#include "Platform/rtl/System.h"

#include <string>
#include <vector>

namespace qv {

/// Whether a wireless device exists (the stand-in for loading the library).
[[nodiscard]] bool WlanApiPresent();

struct TWlanInterface {
  TGUID InterfaceGuid;      ///< derived from the interface index
  std::string Description;  ///< the interface name
  Cardinal State = 0;       ///< 1 connected, 4 disconnected
};

Cardinal WlanApiOpenHandle(Cardinal AClientVersion, Cardinal& ANegotiatedVersion, void*& AHandle);
Cardinal WlanApiCloseHandle(void* AHandle);
Cardinal WlanApiEnumInterfaces(void* AHandle, std::vector<TWlanInterface>& AList);
Cardinal WlanApiScan(void* AHandle, const TGUID& AInterface);

}  // namespace qv
