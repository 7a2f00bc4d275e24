/*
 * Presents the host's wireless interfaces through Native Wifi style calls by reading sysfs afresh
 * on each query. The address of one static variable is the only valid handle; it is shared by all
 * opens and closing it changes nothing.
 */
#include "Platform/ipnet/WlanApi.h"

#include <net/if.h>

#include <filesystem>
#include <fstream>

namespace qv {

namespace {
std::vector<std::string> WirelessNames() {
  std::vector<std::string> R;
  std::error_code Ec;
  // The error code overload yields an empty list, not an exception, when the directory cannot be
  // opened.
  for (const auto& E : std::filesystem::directory_iterator("/sys/class/net", Ec)) {
    std::error_code Ec2;
    if (std::filesystem::exists(E.path() / "wireless", Ec2) || std::filesystem::exists(E.path() / "phy80211", Ec2))
      R.push_back(E.path().filename().string());
  }
  return R;
}
int GHandle = 0;
}  // namespace

bool WlanApiPresent() { return !WirelessNames().empty(); }

Cardinal WlanApiOpenHandle(Cardinal AClientVersion, Cardinal& ANegotiatedVersion, void*& AHandle) {
  if (!WlanApiPresent()) return 1062;  // ERROR_SERVICE_NOT_ACTIVE
  ANegotiatedVersion = AClientVersion;
  AHandle = &GHandle;
  return 0;
}

Cardinal WlanApiCloseHandle(void* AHandle) { return AHandle == &GHandle ? 0 : 6; }

Cardinal WlanApiEnumInterfaces(void* AHandle, std::vector<TWlanInterface>& AList) {
  AList.clear();
  if (AHandle != &GHandle) return 6;  // ERROR_INVALID_HANDLE
  for (const std::string& N : WirelessNames()) {
    TWlanInterface I;
    // Only D1 is filled, with the kernel's interface index.
    I.InterfaceGuid.D1 = if_nametoindex(N.c_str());
    I.Description = N;
    std::ifstream F("/sys/class/net/" + N + "/operstate");
    std::string S;
    std::getline(F, S);
    // An unreadable state file leaves S empty, which counts as disconnected.
    I.State = S == "up" ? 1 : 4;
    AList.push_back(I);
  }
  return 0;
}

// 50 is ERROR_NOT_SUPPORTED; a wrong handle gives 6.
Cardinal WlanApiScan(void* AHandle, const TGUID&) { return AHandle == &GHandle ? 50 : 6; }

}  // namespace qv
