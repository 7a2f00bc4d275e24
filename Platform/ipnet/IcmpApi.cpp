/*
 * Sends ICMP echo requests and waits in the calling thread for the answer. Opening a handle
 * creates a socket bound to one address family, and the two send calls check that family before
 * handing over to the shared Exchange template. Exchange builds the packet, sends it and polls
 * until a reply or ICMP error with its sequence number arrives or the deadline passes; the two Map
 * functions turn ICMP errors into the API's statuses. System errors are kept per thread, while the
 * sequence counter is shared by the whole process.
 */
#include "Platform/ipnet/IcmpApi.h"

#include <netinet/icmp6.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace qv {

namespace {

// Successful calls do not reset this, so the value means something only right after a call that
// reported failure.
thread_local Cardinal GLastError = 0;
// Shared by all handles, so concurrent sends draw different numbers until the 16 bits wrap from
// 65535 to 0.
std::atomic<std::uint16_t> GSequence{1};

// The object behind a TIcmpHandle, owned by the caller until IcmpCloseHandle. Raw records which
// kind of socket was obtained, because Exchange must then do the checksum, IP header and id work
// itself.
struct TIcmpSocket {
  int Fd = -1;
  int Family = AF_INET;
  bool Raw = false;
};

TIcmpHandle Open(int Family) {
  const int Proto = Family == AF_INET ? int{IPPROTO_ICMP} : int{IPPROTO_ICMPV6};
  auto* S = new TIcmpSocket;
  S->Family = Family;
  S->Fd = socket(Family, SOCK_DGRAM | SOCK_CLOEXEC, Proto);
  if (S->Fd < 0) {
    S->Fd = socket(Family, SOCK_RAW | SOCK_CLOEXEC, Proto);
    S->Raw = true;
  }
  if (S->Fd < 0) {
    // errno comes from the raw attempt here, as it replaced the datagram attempt's. Failures other
    // than missing permission are reported as lack of memory.
    GLastError = (errno == EPERM || errno == EACCES) ? Cardinal{ERROR_ACCESS_DENIED} : Cardinal{ERROR_NOT_ENOUGH_MEMORY};
    delete S;
    return nullptr;
  }
  if (Family == AF_INET6 && S->Raw) {
    // Only echo replies and the errors that may answer an echo.
    icmp6_filter F;
    // Blocking must come first: it overwrites the whole filter and would wipe out types already
    // passed.
    ICMP6_FILTER_SETBLOCKALL(&F);
    for (int T : {ICMP6_ECHO_REPLY, ICMP6_DST_UNREACH, ICMP6_PACKET_TOO_BIG, ICMP6_TIME_EXCEEDED, ICMP6_PARAM_PROB})
      ICMP6_FILTER_SETPASS(T, &F);
    setsockopt(S->Fd, IPPROTO_ICMPV6, ICMP6_FILTER, &F, sizeof F);
  }
  return S;
}

// Internet checksum: adds big-endian 16-bit words, folds the carries back in and inverts. The
// header 08 00 00 00 00 01 00 02 sums to 0x0803 and gives 0xF7FC. The checksum field itself must
// be zero during the sum.
std::uint16_t Checksum(const std::uint8_t* P, std::size_t N) {
  std::uint32_t Sum = 0;
  for (std::size_t I = 0; I + 1 < N; I += 2) Sum += static_cast<std::uint32_t>(P[I] << 8 | P[I + 1]);
  // An odd last byte is the high half of a word padded with zero, so 0x41 adds 0x4100.
  if (N & 1) Sum += static_cast<std::uint32_t>(P[N - 1] << 8);
  while (Sum >> 16) Sum = (Sum & 0xFFFF) + (Sum >> 16);
  return htons(static_cast<std::uint16_t>(~Sum));
}

// Codes without a case of their own, host unreachable among them, fall to the host status.
Cardinal MapV4Error(int Type, int Code) {
  switch (Type) {
    case ICMP_DEST_UNREACH:
      switch (Code) {
        case ICMP_NET_UNREACH: case ICMP_NET_UNKNOWN: case ICMP_NET_ANO: case ICMP_NET_UNR_TOS:
          return IP_DEST_NET_UNREACHABLE;
        case ICMP_PROT_UNREACH: return IP_DEST_PROT_UNREACHABLE;
        case ICMP_PORT_UNREACH: return IP_DEST_PORT_UNREACHABLE;
        case ICMP_FRAG_NEEDED: return IP_PACKET_TOO_BIG;
        case ICMP_SR_FAILED: return IP_BAD_ROUTE;
        default: return IP_DEST_HOST_UNREACHABLE;
      }
    case ICMP_SOURCE_QUENCH: return IP_SOURCE_QUENCH;
    case ICMP_TIME_EXCEEDED: return Code == ICMP_EXC_FRAGTIME ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case ICMP_PARAMETERPROB: return IP_PARAM_PROBLEM;
    default: return IP_GENERAL_FAILURE;
  }
}

// Administratively prohibited becomes 11004, a number the Windows API uses both for that and for
// an unreachable protocol.
Cardinal MapV6Error(int Type, int Code) {
  switch (Type) {
    case ICMP6_DST_UNREACH:
      switch (Code) {
        case ICMP6_DST_UNREACH_NOROUTE: return IP_DEST_NET_UNREACHABLE;
        case ICMP6_DST_UNREACH_NOPORT: return IP_DEST_PORT_UNREACHABLE;
        case ICMP6_DST_UNREACH_ADMIN: return IP_DEST_PROT_UNREACHABLE;
        default: return IP_DEST_HOST_UNREACHABLE;
      }
    case ICMP6_PACKET_TOO_BIG: return IP_PACKET_TOO_BIG;
    case ICMP6_TIME_EXCEEDED: return Code == ICMP6_TIME_EXCEED_REASSEMBLY ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case ICMP6_PARAM_PROB: return IP_PARAM_PROBLEM;
    default: return IP_GENERAL_FAILURE;
  }
}

using TClock = std::chrono::steady_clock;

// Sends the echo request and reads until the matching reply, an ICMP error about our
// request, or the time-out. Returns false when the request could not be sent.
template <class TAddr, class TReply>
bool Exchange(TIcmpSocket& S, const TAddr& Dest, const void* Data, Word Size, Cardinal Timeout, TReply& Reply) {
  const bool V4 = S.Family == AF_INET;
  const std::uint16_t Id = static_cast<std::uint16_t>(getpid() ^ reinterpret_cast<std::uintptr_t>(&S));
  const std::uint16_t Seq = GSequence.fetch_add(1);
  // The vector starts zeroed, which leaves bytes 2 and 3, the checksum field, at zero as Checksum
  // needs.
  std::vector<std::uint8_t> Pkt(8 + Size);
  Pkt[0] = V4 ? ICMP_ECHO : ICMP6_ECHO_REQUEST;
  Pkt[1] = 0;
  Pkt[4] = static_cast<std::uint8_t>(Id >> 8);
  Pkt[5] = static_cast<std::uint8_t>(Id);
  Pkt[6] = static_cast<std::uint8_t>(Seq >> 8);
  Pkt[7] = static_cast<std::uint8_t>(Seq);
  if (Size) std::memcpy(Pkt.data() + 8, Data, Size);
  // For the other sockets, datagram ones and raw ICMPv6, the kernel fills in the checksum.
  if (V4 && S.Raw) {
    const std::uint16_t C = Checksum(Pkt.data(), Pkt.size());
    std::memcpy(Pkt.data() + 2, &C, 2);
  }
  const auto Start = TClock::now();
  if (sendto(S.Fd, Pkt.data(), Pkt.size(), 0, reinterpret_cast<const sockaddr*>(&Dest), sizeof Dest) < 0) {
    GLastError = errno == EINVAL || errno == EAFNOSUPPORT ? ERROR_INVALID_PARAMETER
                 : errno == ENOBUFS || errno == ENOMEM    ? ERROR_NOT_ENOUGH_MEMORY
                                                          : static_cast<Cardinal>(IP_GENERAL_FAILURE);
    return false;
  }
  // Datagram sockets get their echo id rewritten by the kernel, which also filters
  // replies by it; raw sockets see every ICMP packet, so they match id and sequence.
  const bool MatchId = S.Raw;
  // The deadline is fixed once, so unrelated packets cannot prolong the wait. With a Timeout of 0
  // the request is sent but reported as timed out without a read.
  const auto Deadline = Start + std::chrono::milliseconds(Timeout);
  std::uint8_t Buf[2048];
  for (;;) {
    const auto Now = TClock::now();
    if (Now >= Deadline) break;
    pollfd P{S.Fd, POLLIN, 0};
    // The cast drops fractions: 0.4 ms left becomes 0, which the poll call raises to 1 so that the
    // loop does not spin.
    const int Left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - Now).count());
    const int R = poll(&P, 1, Left > 0 ? Left : 1);
    if (R < 0 && errno == EINTR) continue;
    if (R <= 0) break;
    TAddr From{};
    socklen_t FromLen = sizeof From;
    const ssize_t N = recvfrom(S.Fd, Buf, sizeof Buf, 0, reinterpret_cast<sockaddr*>(&From), &FromLen);
    if (N <= 0) continue;
    const std::uint8_t* Icmp = Buf;
    std::size_t Len = static_cast<std::size_t>(N);
    if (V4 && S.Raw) {  // raw IPv4 sockets deliver the IP header too
      // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20, so the ICMP
      // header starts at offset 20.
      const std::size_t Ihl = static_cast<std::size_t>(Buf[0] & 0x0F) * 4;
      if (Len < Ihl + 8) continue;
      Icmp += Ihl;
      Len -= Ihl;
    }
    if (Len < 8) continue;
    const int Type = Icmp[0], Code = Icmp[1];
    const std::uint16_t RId = static_cast<std::uint16_t>(Icmp[4] << 8 | Icmp[5]);
    const std::uint16_t RSeq = static_cast<std::uint16_t>(Icmp[6] << 8 | Icmp[7]);
    const bool IsReply = V4 ? Type == ICMP_ECHOREPLY : Type == ICMP6_ECHO_REPLY;
    const bool IsError = V4 ? (Type == ICMP_DEST_UNREACH || Type == ICMP_SOURCE_QUENCH ||
                               Type == ICMP_TIME_EXCEEDED || Type == ICMP_PARAMETERPROB)
                            : (Type >= ICMP6_DST_UNREACH && Type <= ICMP6_PARAM_PROB);
    if (!IsReply && !IsError) continue;  // our own request on loopback, other traffic
    Cardinal Status = IP_SUCCESS;
    if (IsReply) {
      // A late reply to an earlier, timed-out echo on this handle carries an older sequence number
      // and is dropped here.
      if (RSeq != Seq || (MatchId && RId != Id)) continue;
    } else {
      // An error carries the start of our request after its own 8 bytes.
      const std::uint8_t* Orig = Icmp + 8;
      std::size_t OLen = Len - 8;
      if (V4) {
        if (OLen < 20) continue;
        // The quoted datagram starts with its own IP header of variable length; the 8 bytes after
        // it hold the echo header with our sequence number.
        const std::size_t Ihl = static_cast<std::size_t>(Orig[0] & 0x0F) * 4;
        if (OLen < Ihl + 8) continue;
        Orig += Ihl;
        OLen -= Ihl;
      } else {
        // The IPv6 header is a fixed 40 bytes, so 48 are needed to reach the quoted sequence
        // number.
        if (OLen < 40 + 8) continue;
        Orig += 40;
        OLen -= 40;
      }
      const std::uint16_t OSeq = static_cast<std::uint16_t>(Orig[6] << 8 | Orig[7]);
      if (OSeq != Seq) continue;
      Status = V4 ? MapV4Error(Type, Code) : MapV6Error(Type, Code);
    }
    Reply.Status = Status;
    Reply.RoundTripTime = static_cast<Cardinal>(
        std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now() - Start).count());
    // The reply types differ in their fields, so the branch for the other type must be discarded
    // at compile time.
    if constexpr (std::is_same_v<TAddr, sockaddr_in>) {
      Reply.Address = From.sin_addr;
      Reply.DataSize = static_cast<Word>(Len - 8);
    } else {
      Reply.Address = From.sin6_addr;
      Reply.ScopeId = From.sin6_scope_id;
    }
    return true;
  }
  // A time-out counts as a completed call: the caller gets 1 and must look at Status. Address is
  // left as the caller passed it.
  Reply.Status = IP_REQ_TIMED_OUT;
  Reply.RoundTripTime = Timeout;
  return true;
}

}  // namespace

TIcmpHandle IcmpCreateFile() { return Open(AF_INET); }
TIcmpHandle Icmp6CreateFile() { return Open(AF_INET6); }

// No other thread may still be sending on the handle, since its socket and object go away here. A
// null handle returns false without setting the last error.
bool IcmpCloseHandle(TIcmpHandle AHandle) {
  auto* S = static_cast<TIcmpSocket*>(AHandle);
  if (!S) return false;
  close(S->Fd);
  delete S;
  return true;
}

Cardinal IcmpSendEcho(TIcmpHandle AHandle, in_addr ADestination, const void* AData, Word ASize, Cardinal ATimeout,
                      TIcmpEchoReply& AReply) {
  auto* S = static_cast<TIcmpSocket*>(AHandle);
  if (!S || S->Family != AF_INET) {
    GLastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  sockaddr_in D{};
  D.sin_family = AF_INET;
  D.sin_addr = ADestination;
  return Exchange(*S, D, AData, ASize, ATimeout, AReply) ? 1 : 0;
}

Cardinal Icmp6SendEcho2(TIcmpHandle AHandle, const sockaddr_in6& ASource, const sockaddr_in6& ADestination,
                        const void* AData, Word ASize, Cardinal ATimeout, TIcmpV6EchoReply& AReply) {
  auto* S = static_cast<TIcmpSocket*>(AHandle);
  if (!S || S->Family != AF_INET6) {
    GLastError = ERROR_INVALID_PARAMETER;
    return 0;
  }
  (void)ASource;  // the kernel picks the source for the unspecified address
  sockaddr_in6 D = ADestination;
  D.sin6_family = AF_INET6;
  // Linux reads the port of a raw IPv6 destination as a protocol number, so a caller's value must
  // not get through. The scope id is kept, as link-local targets need it.
  D.sin6_port = 0;
  return Exchange(*S, D, AData, ASize, ATimeout, AReply) ? 1 : 0;
}

Cardinal IcmpGetLastError() noexcept { return GLastError; }

}  // namespace qv
