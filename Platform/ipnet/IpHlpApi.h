// The adapter, route and interface-change calls of the IP helper API on Linux: adapters
// from getifaddrs, hardware addresses and operational state from /sys/class/net,
// gateways from an rtnetlink route dump, DNS servers from /etc/resolv.conf, interface
// changes through an rtnetlink subscription on a thread of its own.
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/WinError.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <string>
#include <vector>

namespace qv {

// NO_ERROR: Platform/rtl/WinError.h

// Origins of an address's prefix and suffix, as the API numbers them.
enum TIpPrefixOrigin : int {
  IpPrefixOriginOther = 0, IpPrefixOriginManual, IpPrefixOriginWellKnown, IpPrefixOriginDhcp,
  IpPrefixOriginRouterAdvertisement
};
enum TIpSuffixOrigin : int {
  IpSuffixOriginOther = 0, IpSuffixOriginManual, IpSuffixOriginWellKnown, IpSuffixOriginDhcp,
  IpSuffixOriginLinkLayerAddress, IpSuffixOriginRandom
};
enum TIfOperStatus : int { IfOperStatusUp = 1, IfOperStatusDown = 2, IfOperStatusUnknown = 4,
                           IfOperStatusDormant = 5, IfOperStatusLowerLayerDown = 7 };

struct TIpAdapterUnicastAddress {
  sockaddr_storage Address{};  ///< AF_INET or AF_INET6 (scope id set for link-local)
  Byte OnLinkPrefixLength = 0;
  TIpPrefixOrigin PrefixOrigin = IpPrefixOriginOther;
  TIpSuffixOrigin SuffixOrigin = IpSuffixOriginOther;
};

struct TIpAdapterAddresses {
  std::string AdapterName;     ///< the interface name ("eth0")
  std::string Description;     ///< Linux has none: the driver name when known, else the name
  Cardinal IfIndex = 0;
  std::string PhysicalAddress;  ///< hardware address bytes (empty when the link has none)
  TIfOperStatus OperStatus = IfOperStatusUnknown;
  bool Loopback = false;
  std::vector<TIpAdapterUnicastAddress> UnicastAddresses;
  std::vector<sockaddr_storage> GatewayAddresses;
  std::vector<sockaddr_storage> DnsServerAddresses;
};

/// The adapters with their addresses (AFamily AF_UNSPEC, AF_INET or AF_INET6), in
/// interface-index order. NO_ERROR, or an errno-based system code.
Cardinal GetAdaptersAddresses(int AFamily, std::vector<TIpAdapterAddresses>& AAdapters);

/// The IPv4 mask of a prefix length (0..32); ERROR_INVALID_PARAMETER (87) beyond.
Cardinal ConvertLengthToIpv4Mask(Cardinal AMaskLength, in_addr& AMask);

/// One interface of the interface table.
struct TIpAdapterIndexMap {
  Cardinal Index = 0;
  std::string Name;
};
/// The interface table (every link, by index).
Cardinal GetInterfaceInfo(std::vector<TIpAdapterIndexMap>& ATable);
/// DHCP release and renew are the DHCP client's business on Linux: ERROR_NOT_SUPPORTED.
Cardinal IpReleaseAddress(const TIpAdapterIndexMap& AAdapter);
Cardinal IpRenewAddress(const TIpAdapterIndexMap& AAdapter);

enum TMibNotificationType : int {
  MibParameterNotification = 0, MibAddInstance, MibDeleteInstance, MibInitialNotification
};
/// What changed: the family of the address or link (AF_INET, AF_INET6; AF_UNSPEC for a
/// link), the interface and whether it is up.
struct TMibIpInterfaceRow {
  int Family = AF_UNSPEC;
  Cardinal InterfaceIndex = 0;
  bool Connected = false;
};
using TIpInterfaceChangeCallback = std::function<void(const TMibIpInterfaceRow* ARow, TMibNotificationType AType)>;
using TMibNotifyHandle = void*;

/// Calls ACallback on a thread of its own for every link and address change (AFamily
/// AF_UNSPEC: all). With AInitialNotification one MibInitialNotification call (no row)
/// comes first. NO_ERROR and the handle, or a system code.
Cardinal NotifyIpInterfaceChange(int AFamily, TIpInterfaceChangeCallback ACallback, bool AInitialNotification,
                                 TMibNotifyHandle& AHandle);
/// Stops the thread and frees the handle; no callback runs after it returns (it must not
/// be called from the callback).
Cardinal CancelMibChangeNotify2(TMibNotifyHandle AHandle);

}  // namespace qv
