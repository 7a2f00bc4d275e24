// ICMP echo in the shape of the Windows ICMP API, on ICMP datagram sockets (allowed by
// net.ipv4.ping_group_range) with raw sockets as the fallback when the process may
// open them. ICMP errors and time-outs come back as the API's status codes.
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/WinError.h"

#include <netinet/in.h>

namespace qv {

// Reply statuses of the ICMP API.
enum : Cardinal {
  IP_SUCCESS = 0, IP_BUF_TOO_SMALL = 11001, IP_DEST_NET_UNREACHABLE = 11002, IP_DEST_HOST_UNREACHABLE = 11003,
  IP_DEST_PROT_UNREACHABLE = 11004, IP_DEST_PORT_UNREACHABLE = 11005, IP_NO_RESOURCES = 11006,
  IP_BAD_OPTION = 11007, IP_HW_ERROR = 11008, IP_PACKET_TOO_BIG = 11009, IP_REQ_TIMED_OUT = 11010,
  IP_BAD_REQ = 11011, IP_BAD_ROUTE = 11012, IP_TTL_EXPIRED_TRANSIT = 11013, IP_TTL_EXPIRED_REASSEM = 11014,
  IP_PARAM_PROBLEM = 11015, IP_SOURCE_QUENCH = 11016, IP_OPTION_TOO_BIG = 11017, IP_BAD_DESTINATION = 11018,
  IP_GENERAL_FAILURE = 11050,
};
// The send leaves system errors (Platform/rtl/WinError.h) in IcmpGetLastError.

using TIcmpHandle = void*;

struct TIcmpEchoReply {
  in_addr Address{};        ///< who answered (the target, or a router reporting an error)
  Cardinal Status = IP_GENERAL_FAILURE;
  Cardinal RoundTripTime = 0;  ///< milliseconds
  Word DataSize = 0;
};

struct TIcmpV6EchoReply {
  in6_addr Address{};
  Cardinal ScopeId = 0;
  Cardinal Status = IP_GENERAL_FAILURE;
  Cardinal RoundTripTime = 0;
};

/// A handle for IPv4 or IPv6 echoes, or nullptr (IcmpGetLastError tells why: 5 when
/// neither a datagram nor a raw ICMP socket may be opened).
[[nodiscard]] TIcmpHandle IcmpCreateFile();
[[nodiscard]] TIcmpHandle Icmp6CreateFile();
bool IcmpCloseHandle(TIcmpHandle AHandle);
/// Sends one echo and waits up to ATimeout ms: 1 with AReply filled (its status tells
/// success, an ICMP error or IP_REQ_TIMED_OUT), or 0 when the echo could not be sent.
Cardinal IcmpSendEcho(TIcmpHandle AHandle, in_addr ADestination, const void* AData, Word ASize, Cardinal ATimeout,
                      TIcmpEchoReply& AReply);
/// The same over IPv6; ASource may be the unspecified address.
Cardinal Icmp6SendEcho2(TIcmpHandle AHandle, const sockaddr_in6& ASource, const sockaddr_in6& ADestination,
                        const void* AData, Word ASize, Cardinal ATimeout, TIcmpV6EchoReply& AReply);
/// The system error of the calling thread's last failed ICMP call.
[[nodiscard]] Cardinal IcmpGetLastError() noexcept;

}  // namespace qv
