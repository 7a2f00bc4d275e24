// Winsock-shaped calls over BSD sockets: start-up, the Winsock error codes (errno is
// mapped to them), address text conversions on inet_ntop/inet_pton and name resolution
// on getaddrinfo.
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/WinError.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Error codes as the Winsock API numbers them.
enum : int {
  WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
  WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037,
  WSAENOTSOCK = 10038, WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040, WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042, WSAEPROTONOSUPPORT = 10043, WSAESOCKTNOSUPPORT = 10044, WSAEOPNOTSUPP = 10045,
  WSAEPFNOSUPPORT = 10046, WSAEAFNOSUPPORT = 10047, WSAEADDRINUSE = 10048, WSAEADDRNOTAVAIL = 10049,
  WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052, WSAECONNABORTED = 10053,
  WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056, WSAENOTCONN = 10057, WSAESHUTDOWN = 10058,
  WSAETOOMANYREFS = 10059, WSAETIMEDOUT = 10060, WSAECONNREFUSED = 10061, WSAELOOP = 10062,
  WSAENAMETOOLONG = 10063, WSAEHOSTDOWN = 10064, WSAEHOSTUNREACH = 10065, WSAENOTEMPTY = 10066,
  WSAHOST_NOT_FOUND = 11001, WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004,
};
constexpr int SOCKET_ERROR = -1;
/// The IPv6 family number of the Winsock API; socket addresses of this layer carry the
/// host's AF_INET6, and readers accept both.
constexpr int WS_AF_INET6 = 23;
/// System error of an unsupported operation (ERROR_NOT_SUPPORTED).
// ERROR_NOT_SUPPORTED: Platform/rtl/WinError.h

/// Counted start of the socket layer (0 = success). Nothing needs starting on Linux
/// but SIGPIPE, which a write to a closed peer would raise: it is ignored from here on.
int WSAStartup(Word AVersion);
/// Counted stop; 0.
int WSACleanup();
[[nodiscard]] bool WSAStarted() noexcept;

/// The Winsock code of an errno value (unknown values pass through unchanged).
[[nodiscard]] int WSAErrorFromErrno(int AErrno) noexcept;
/// The code of the calling thread's last failed socket call: the value set by
/// WSASetLastError, else errno mapped.
[[nodiscard]] int WSAGetLastError() noexcept;
void WSASetLastError(int ACode) noexcept;

/// Text of an IPv6 address in the system's short form (inet_ntop), no scope.
[[nodiscard]] std::string RtlIpv6AddressToString(const in6_addr& AAddress);
/// Dotted IPv4 text to an address; AStrict asks for exactly four decimal parts.
[[nodiscard]] bool RtlIpv4StringToAddress(std::string_view AText, bool AStrict, in_addr& AAddress);
/// IPv6 text (optionally in brackets, optionally with "%scope" as a number or an
/// interface name) to an address and scope id.
[[nodiscard]] bool RtlIpv6StringToAddress(std::string_view AText, in6_addr& AAddress, Cardinal& AScopeId);

/// Resolves a host name or address text for one family (AF_INET or AF_INET6; AF_UNSPEC
/// for both) with getaddrinfo: 0 and the addresses in the system's order, or the
/// Winsock code of the failure (WSAHOST_NOT_FOUND, WSATRY_AGAIN, ...).
int GetAddrInfo(std::string_view ANode, int AFamily, std::vector<sockaddr_storage>& AResult);

}  // namespace qv
