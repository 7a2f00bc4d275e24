/*
 * Describes the machine's network interfaces and watches them for changes. GetAdaptersAddresses
 * merges its sources by interface index: addresses first, then gateways from a route dump, then
 * the system's DNS servers for adapters that have a gateway. The query calls keep no state between
 * them. NotifyIpInterfaceChange instead hands out a heap-allocated TNotifier as the handle, whose
 * thread waits on a netlink socket and a stop event. CancelMibChangeNotify2 signals that event,
 * joins the thread and only then frees everything.
 */
#include "Platform/ipnet/IpHlpApi.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace qv {

namespace {

// A missing or unreadable file gives an empty string, which ParseMac turns into no address and
// OperStatusOf into the unknown state.
std::string ReadSysFile(const std::string& AName, const std::string& AFile) {
  std::ifstream F("/sys/class/net/" + AName + "/" + AFile);
  std::string S;
  std::getline(F, S);
  return S;
}

// Steps three characters at a time over two digits and a separator: "02:1a:ff" is read at 0, 3 and
// 6 and gives the bytes 02, 1A, FF.
std::string ParseMac(const std::string& AText) {
  std::string R;
  for (std::size_t I = 0; I + 1 < AText.size(); I += 3) {
    // The digit test comes first because std::stoi throws when it finds nothing to convert.
    const int Hi = std::isxdigit(static_cast<unsigned char>(AText[I])) ? std::stoi(AText.substr(I, 2), nullptr, 16) : -1;
    if (Hi < 0) return {};
    R.push_back(static_cast<char>(Hi));
  }
  // An all-zero address (loopback) is no hardware address.
  if (std::all_of(R.begin(), R.end(), [](char C) { return C == 0; })) return {};
  return R;
}

// Words not listed here give the unknown state. Loopback usually reports "unknown" on Linux, so a
// working interface need not show as up.
TIfOperStatus OperStatusOf(const std::string& AText) {
  if (AText == "up") return IfOperStatusUp;
  if (AText == "down") return IfOperStatusDown;
  if (AText == "dormant") return IfOperStatusDormant;
  if (AText == "lowerlayerdown") return IfOperStatusLowerLayerDown;
  return IfOperStatusUnknown;
}

Byte PrefixLength(const sockaddr* AMask) {
  if (!AMask) return 0;
  const std::uint8_t* P;
  std::size_t N;
  if (AMask->sa_family == AF_INET) {
    P = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(AMask)->sin_addr);
    N = 4;
  } else if (AMask->sa_family == AF_INET6) {
    P = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(AMask)->sin6_addr);
    N = 16;
  } else {
    return 0;
  }
  int Bits = 0;
  for (std::size_t I = 0; I < N; ++I) Bits += __builtin_popcount(P[I]);
  return static_cast<Byte>(Bits);
}

// Default routes (destination length 0) with a gateway, by output interface.
void ReadGateways(std::map<Cardinal, std::vector<sockaddr_storage>>& AGateways) {
  const int Fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  // Gateways are optional: on failure the map stays as it was and the adapters are still listed.
  if (Fd < 0) return;
  for (int Family : {AF_INET, AF_INET6}) {
    struct {
      nlmsghdr H;
      rtmsg R;
    } Req{};
    // The length covers the netlink header and the rtmsg behind it, 16 + 12 = 28 bytes.
    Req.H.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    Req.H.nlmsg_type = RTM_GETROUTE;
    Req.H.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    Req.H.nlmsg_seq = static_cast<__u32>(Family);
    Req.R.rtm_family = static_cast<unsigned char>(Family);
    if (send(Fd, &Req, Req.H.nlmsg_len, 0) < 0) continue;
    // A dump can span several reads and ends with NLMSG_DONE. It is read to that point before the
    // next family is requested, because both dumps use the same socket.
    bool Done = false;
    char Buf[16384];
    while (!Done) {
      pollfd P{Fd, POLLIN, 0};
      // Waits at most a second per read, so a missing answer cannot hang the caller; routes
      // gathered so far are kept.
      if (poll(&P, 1, 1000) <= 0) break;
      const ssize_t N = recv(Fd, Buf, sizeof Buf, 0);
      if (N <= 0) break;
      int Len = static_cast<int>(N);
      for (auto* H = reinterpret_cast<nlmsghdr*>(Buf); NLMSG_OK(H, Len); H = NLMSG_NEXT(H, Len)) {
        if (H->nlmsg_type == NLMSG_DONE || H->nlmsg_type == NLMSG_ERROR) {
          Done = true;
          break;
        }
        if (H->nlmsg_type != RTM_NEWROUTE) continue;
        auto* R = static_cast<rtmsg*>(NLMSG_DATA(H));
        // The dump returns the routes of the family, so the choice of default routes in the main
        // table is made here.
        if (R->rtm_dst_len != 0 || R->rtm_table != RT_TABLE_MAIN) continue;
        int ALen = static_cast<int>(RTM_PAYLOAD(H));
        Cardinal Oif = 0;
        sockaddr_storage Gw{};
        bool HasGw = false;
        // The gateway and the output interface are separate attributes, so the route is judged
        // only after the loop has seen them all.
        for (auto* A = RTM_RTA(R); RTA_OK(A, ALen); A = RTA_NEXT(A, ALen)) {
          if (A->rta_type == RTA_OIF) std::memcpy(&Oif, RTA_DATA(A), sizeof Oif);
          if (A->rta_type == RTA_GATEWAY) {
            HasGw = true;
            if (Family == AF_INET) {
              auto* S = reinterpret_cast<sockaddr_in*>(&Gw);
              S->sin_family = AF_INET;
              std::memcpy(&S->sin_addr, RTA_DATA(A), 4);
            } else {
              auto* S = reinterpret_cast<sockaddr_in6*>(&Gw);
              S->sin6_family = AF_INET6;
              std::memcpy(&S->sin6_addr, RTA_DATA(A), 16);
            }
          }
        }
        // A default route straight onto a link has no gateway and is left out; index 0 names no
        // interface.
        if (HasGw && Oif) {
          // A link-local gateway such as fe80::1 can exist on several links, so it is usable only
          // together with its interface index.
          if (Family == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(&Gw)->sin6_addr))
            reinterpret_cast<sockaddr_in6*>(&Gw)->sin6_scope_id = Oif;
          AGateways[Oif].push_back(Gw);
        }
      }
    }
  }
  close(Fd);
}

// Keeps the order of the file. For "nameserver fe80::1%eth0" the address is the part before the
// percent sign, and the scope id is the index of eth0. A missing file gives an empty list.
std::vector<sockaddr_storage> ReadDnsServers() {
  std::vector<sockaddr_storage> R;
  std::ifstream F("/etc/resolv.conf");
  std::string Line;
  while (std::getline(F, Line)) {
    std::istringstream L(Line);
    std::string Key, Value;
    L >> Key >> Value;
    if (Key != "nameserver") continue;
    sockaddr_storage S{};
    auto* S4 = reinterpret_cast<sockaddr_in*>(&S);
    auto* S6 = reinterpret_cast<sockaddr_in6*>(&S);
    const std::size_t Pct = Value.find('%');
    // Without a percent sign Pct is npos, and substr then takes the whole value.
    const std::string Addr = Value.substr(0, Pct);
    if (inet_pton(AF_INET, Addr.c_str(), &S4->sin_addr) == 1) {
      S4->sin_family = AF_INET;
    } else if (inet_pton(AF_INET6, Addr.c_str(), &S6->sin6_addr) == 1) {
      S6->sin6_family = AF_INET6;
      if (Pct != std::string::npos) S6->sin6_scope_id = if_nametoindex(Value.substr(Pct + 1).c_str());
    } else {
      continue;
    }
    R.push_back(S);
  }
  return R;
}

}  // namespace

Cardinal GetAdaptersAddresses(int AFamily, std::vector<TIpAdapterAddresses>& AAdapters) {
  AAdapters.clear();
  ifaddrs* List = nullptr;
  if (getifaddrs(&List) != 0) return static_cast<Cardinal>(errno);
  // getifaddrs returns separate entries for the addresses of one interface; the map joins them and
  // also gives the result its index order.
  std::map<Cardinal, TIpAdapterAddresses> ByIndex;
  for (ifaddrs* I = List; I; I = I->ifa_next) {
    if (!I->ifa_name) continue;
    const Cardinal Idx = if_nametoindex(I->ifa_name);
    // The interface can disappear between the listing and this lookup, which then returns 0.
    if (Idx == 0) continue;
    TIpAdapterAddresses& A = ByIndex[Idx];
    // Index 0 marks an entry the map has just created, so the /sys files are read once per
    // interface and not once per address.
    if (A.IfIndex == 0) {
      A.IfIndex = Idx;
      A.AdapterName = I->ifa_name;
      A.Loopback = (I->ifa_flags & IFF_LOOPBACK) != 0;
      A.PhysicalAddress = ParseMac(ReadSysFile(A.AdapterName, "address"));
      A.OperStatus = OperStatusOf(ReadSysFile(A.AdapterName, "operstate"));
      // Linux names no adapter description; the driver's module is the nearest thing.
      char Link[256] = {};
      const std::string Drv = "/sys/class/net/" + A.AdapterName + "/device/driver";
      // readlink adds no terminator; the zeroed buffer and the byte held back supply it. A target
      // ending in "/drivers/e1000e" gives "e1000e", while an interface without a driver link falls
      // back to its name.
      const ssize_t N = readlink(Drv.c_str(), Link, sizeof Link - 1);
      A.Description = N > 0 ? std::string(std::strrchr(Link, '/') ? std::strrchr(Link, '/') + 1 : Link) : A.AdapterName;
    }
    // The adapter is already in the map at this point, so one without an address, or without one
    // of the requested family, is still listed.
    if (!I->ifa_addr) continue;
    const int F = I->ifa_addr->sa_family;
    if (F != AF_INET && F != AF_INET6) continue;
    if (AFamily != AF_UNSPEC && F != AFamily) continue;
    TIpAdapterUnicastAddress U;
    std::memcpy(&U.Address, I->ifa_addr, F == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6));
    U.OnLinkPrefixLength = PrefixLength(I->ifa_netmask);
    // getifaddrs does not tell where an address came from, so the origins are inferred for
    // loopback and IPv6 link-local only. The rest, including addresses from DHCP, stay at Other.
    if (A.Loopback) {
      U.PrefixOrigin = IpPrefixOriginWellKnown;
      U.SuffixOrigin = IpSuffixOriginWellKnown;
    } else if (F == AF_INET6 && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<sockaddr_in6*>(&U.Address)->sin6_addr)) {
      U.PrefixOrigin = IpPrefixOriginWellKnown;
      U.SuffixOrigin = IpSuffixOriginLinkLayerAddress;
    }
    A.UnicastAddresses.push_back(U);
  }
  freeifaddrs(List);

  std::map<Cardinal, std::vector<sockaddr_storage>> Gateways;
  ReadGateways(Gateways);
  const std::vector<sockaddr_storage> Dns = ReadDnsServers();
  for (auto& [Idx, A] : ByIndex) {
    // An index without a default route gets an empty list from the subscript, so the loop does
    // nothing.
    for (const sockaddr_storage& G : Gateways[Idx])
      if (AFamily == AF_UNSPEC || G.ss_family == AFamily) A.GatewayAddresses.push_back(G);
    // resolv.conf is system-wide: it belongs to every adapter that can reach the network.
    if (!A.Loopback && !A.GatewayAddresses.empty())
      for (const sockaddr_storage& D : Dns)
        if (AFamily == AF_UNSPEC || D.ss_family == AFamily) A.DnsServerAddresses.push_back(D);
    AAdapters.push_back(std::move(A));
  }
  return NO_ERROR;
}

Cardinal ConvertLengthToIpv4Mask(Cardinal AMaskLength, in_addr& AMask) {
  if (AMaskLength > 32) {
    // The output is all ones, the same bits as a /32 mask, so only the return value tells this
    // error apart.
    AMask.s_addr = INADDR_NONE;
    return 87;
  }
  // Length 20 shifts by 12 and gives 0xFFFFF000, or 255.255.240.0. Length 0 is handled apart
  // because shifting a 32-bit value by 32 is undefined.
  AMask.s_addr = AMaskLength == 0 ? 0 : htonl(~std::uint32_t{0} << (32 - AMaskLength));
  return NO_ERROR;
}

Cardinal GetInterfaceInfo(std::vector<TIpAdapterIndexMap>& ATable) {
  ATable.clear();
  struct if_nameindex* L = ::if_nameindex();
  if (!L) return static_cast<Cardinal>(errno);
  // An entry with index 0 ends the array. The names are copied into strings before the array is
  // freed.
  for (struct if_nameindex* I = L; I->if_index != 0; ++I) ATable.push_back({I->if_index, I->if_name});
  if_freenameindex(L);
  return NO_ERROR;
}

Cardinal IpReleaseAddress(const TIpAdapterIndexMap&) { return 50; }
Cardinal IpRenewAddress(const TIpAdapterIndexMap&) { return 50; }

// ---------------------------------------------------------------------------
// Interface changes
// ---------------------------------------------------------------------------
namespace {

// The object behind a TMibNotifyHandle. Its descriptors, family and callback are set before the
// thread starts and not changed while it runs, so they need no lock. The thread holds a plain
// pointer to it, so it must outlive the thread.
struct TNotifier {
  int Netlink = -1;
  int Stop = -1;
  int Family = AF_UNSPEC;
  TIpInterfaceChangeCallback Callback;
  std::thread Thread;

  void Run(bool AInitial) {
    // Runs on the new thread, so it may come before NotifyIpInterfaceChange has returned. The
    // socket is already subscribed, and changes arriving meanwhile queue there.
    if (AInitial) Callback(nullptr, MibInitialNotification);
    char Buf[8192];
    for (;;) {
      pollfd P[2] = {{Netlink, POLLIN, 0}, {Stop, POLLIN, 0}};
      if (poll(P, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Checked before the netlink socket, so changes still queued at cancellation are not
      // delivered.
      if (P[1].revents) return;
      const ssize_t N = recv(Netlink, Buf, sizeof Buf, 0);
      if (N <= 0) continue;
      int Len = static_cast<int>(N);
      for (auto* H = reinterpret_cast<nlmsghdr*>(Buf); NLMSG_OK(H, Len); H = NLMSG_NEXT(H, Len)) {
        TMibIpInterfaceRow Row;
        TMibNotificationType T = MibParameterNotification;
        // Link messages leave Row.Family at AF_UNSPEC and skip the family filter, so a watcher for
        // one family still hears of them.
        if (H->nlmsg_type == RTM_NEWLINK || H->nlmsg_type == RTM_DELLINK) {
          auto* I = static_cast<ifinfomsg*>(NLMSG_DATA(H));
          Row.InterfaceIndex = static_cast<Cardinal>(I->ifi_index);
          Row.Connected = H->nlmsg_type == RTM_NEWLINK && (I->ifi_flags & IFF_RUNNING) != 0;
          // The kernel sends RTM_NEWLINK for new links and for changed ones alike, so both are
          // reported as a parameter change.
          T = H->nlmsg_type == RTM_DELLINK ? MibDeleteInstance : MibParameterNotification;
        } else if (H->nlmsg_type == RTM_NEWADDR || H->nlmsg_type == RTM_DELADDR) {
          auto* A = static_cast<ifaddrmsg*>(NLMSG_DATA(H));
          Row.Family = A->ifa_family;
          Row.InterfaceIndex = A->ifa_index;
          char Name[IF_NAMESIZE] = {};
          // Address messages carry no link state, so it is read from /sys as it is now, not as it
          // was at the event. The unknown state counts as connected; an interface that no longer
          // has a name does not.
          Row.Connected = if_indextoname(A->ifa_index, Name) &&
                          OperStatusOf(ReadSysFile(Name, "operstate")) != IfOperStatusDown;
          T = H->nlmsg_type == RTM_NEWADDR ? MibAddInstance : MibDeleteInstance;
          if (Family != AF_UNSPEC && Row.Family != Family) continue;
        } else {
          continue;
        }
        // Row is a local variable: the callback must copy what it wants to keep.
        Callback(&Row, T);
      }
    }
  }
};

}  // namespace

Cardinal NotifyIpInterfaceChange(int AFamily, TIpInterfaceChangeCallback ACallback, bool AInitialNotification,
                                 TMibNotifyHandle& AHandle) {
  // Cleared first, so the error returns below leave the caller with a null handle.
  AHandle = nullptr;
  if (!ACallback) return 87;
  auto N = std::make_unique<TNotifier>();
  N->Family = AFamily;
  N->Callback = std::move(ACallback);
  N->Netlink = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (N->Netlink < 0) return static_cast<Cardinal>(errno);
  sockaddr_nl Sa{};
  Sa.nl_family = AF_NETLINK;
  // Binding with these groups is the subscription. It happens before the thread starts, so changes
  // from here on are queued.
  Sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (bind(N->Netlink, reinterpret_cast<sockaddr*>(&Sa), sizeof Sa) < 0) {
    // Saved first because close may overwrite errno.
    const int E = errno;
    close(N->Netlink);
    return static_cast<Cardinal>(E);
  }
  N->Stop = eventfd(0, EFD_CLOEXEC);
  if (N->Stop < 0) {
    const int E = errno;
    close(N->Netlink);
    return static_cast<Cardinal>(E);
  }
  TNotifier* Raw = N.get();
  N->Thread = std::thread([Raw, AInitialNotification] { Raw->Run(AInitialNotification); });
  AHandle = N.release();
  return NO_ERROR;
}

Cardinal CancelMibChangeNotify2(TMibNotifyHandle AHandle) {
  auto* N = static_cast<TNotifier*>(AHandle);
  if (!N) return 87;
  // An eventfd takes an 8-byte count; a nonzero one makes Stop readable and wakes the poll, which
  // has no time-out.
  const std::uint64_t One = 1;
  (void)!write(N->Stop, &One, sizeof One);
  // The join must precede the closes and the delete, as the thread uses both descriptors and the
  // object until Run returns.
  if (N->Thread.joinable()) N->Thread.join();
  close(N->Netlink);
  close(N->Stop);
  delete N;
  return NO_ERROR;
}

}  // namespace qv
