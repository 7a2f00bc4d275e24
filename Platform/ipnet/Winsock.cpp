/*
 * Gives socket code the Winsock conventions on top of the host's calls. Start and stop share one
 * counter under a lock, while the last error is kept per thread and falls back to errno. Address
 * text is copied into terminated strings before the C functions see it. Name lookup turns the
 * resolver's list into plain sockaddr_storage values, so callers have nothing to free.
 */
#include "Platform/ipnet/Winsock.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <mutex>

namespace qv {

namespace {
std::mutex GStartLock;
int GStartCount = 0;
// Zero means no code was set, which makes WSAGetLastError look at errno.
thread_local int GLastError = 0;
}  // namespace

int WSAStartup(Word /*AVersion*/) {
  std::lock_guard<std::mutex> L(GStartLock);
  // Only a start from zero installs the setting, for the whole process. WSACleanup lowers the
  // count but does not restore the signal's handling.
  if (GStartCount++ == 0) std::signal(SIGPIPE, SIG_IGN);
  return 0;
}

int WSACleanup() {
  std::lock_guard<std::mutex> L(GStartLock);
  // Surplus stops are ignored, so the count cannot go negative and a later start still counts from
  // zero.
  if (GStartCount > 0) --GStartCount;
  return 0;
}

bool WSAStarted() noexcept {
  std::lock_guard<std::mutex> L(GStartLock);
  return GStartCount > 0;
}

// Some errno values share one code: EPIPE becomes WSAECONNRESET just as ECONNRESET does, and
// ENOMEM becomes WSAENOBUFS. The mapping therefore cannot be reversed.
int WSAErrorFromErrno(int AErrno) noexcept {
  switch (AErrno) {
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEINPROGRESS;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    default: return AErrno;
  }
}

// A code set by WSASetLastError hides errno on this thread until it is set back to 0.
int WSAGetLastError() noexcept { return GLastError != 0 ? GLastError : WSAErrorFromErrno(errno); }
void WSASetLastError(int ACode) noexcept { GLastError = ACode; }

std::string RtlIpv6AddressToString(const in6_addr& AAddress) {
  char Buf[INET6_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET6, &AAddress, Buf, sizeof Buf)) return {};
  return Buf;
}

bool RtlIpv4StringToAddress(std::string_view AText, bool AStrict, in_addr& AAddress) {
  const std::string T(AText);
  if (AStrict) return inet_pton(AF_INET, T.c_str(), &AAddress) == 1;
  return inet_aton(T.c_str(), &AAddress) != 0;  // also "127.1" and hex parts
}

bool RtlIpv6StringToAddress(std::string_view AText, in6_addr& AAddress, Cardinal& AScopeId) {
  std::string_view T = AText;
  // For "[::1]:80" the closing bracket is at index 4, so three characters from index 1 give "::1";
  // what follows the bracket is ignored.
  if (T.size() >= 2 && T.front() == '[') {
    const std::size_t Close = T.find(']');
    if (Close == std::string_view::npos) return false;
    T = T.substr(1, Close - 1);
  }
  AScopeId = 0;
  const std::size_t Pct = T.find('%');
  if (Pct != std::string_view::npos) {
    const std::string_view Scope = T.substr(Pct + 1);
    unsigned V = 0;
    auto [E, Ec] = std::from_chars(Scope.data(), Scope.data() + Scope.size(), V);
    // The number must fill the whole scope: "%2" gives 2, while "%2x" is looked up as an interface
    // name.
    if (!Scope.empty() && Ec == std::errc() && E == Scope.data() + Scope.size()) {
      AScopeId = V;
    } else {
      const std::string Name(Scope);
      AScopeId = if_nametoindex(Name.c_str());
      // Index 0 means no such interface, so an unknown or empty scope fails the whole conversion.
      if (AScopeId == 0) return false;
    }
    T = T.substr(0, Pct);
  }
  const std::string S(T);
  return inet_pton(AF_INET6, S.c_str(), &AAddress) == 1;
}

int GetAddrInfo(std::string_view ANode, int AFamily, std::vector<sockaddr_storage>& AResult) {
  // Cleared first, so a failed lookup leaves an empty list and not earlier results.
  AResult.clear();
  addrinfo Hints{};
  Hints.ai_family = AFamily;
  Hints.ai_socktype = SOCK_STREAM;  // one entry per address instead of one per socket type
  addrinfo* List = nullptr;
  const std::string Node(ANode);
  const int R = getaddrinfo(Node.c_str(), nullptr, &Hints, &List);
  if (R != 0) {
    switch (R) {
      case EAI_AGAIN: return WSATRY_AGAIN;
      case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
      // Not each C library defines this code, hence the guard.
      case EAI_NODATA: return WSANO_DATA;
#endif
      case EAI_FAMILY: return WSAEAFNOSUPPORT;
      case EAI_MEMORY: return WSAENOBUFS;
      // Here the resolver leaves the real cause in errno.
      case EAI_SYSTEM: return WSAErrorFromErrno(errno);
      default: return WSAHOST_NOT_FOUND;
    }
  }
  for (addrinfo* A = List; A; A = A->ai_next) {
    // The length check keeps the copy below inside S; shorter addresses leave its tail zeroed.
    if (!A->ai_addr || A->ai_addrlen > sizeof(sockaddr_storage)) continue;
    sockaddr_storage S{};
    std::memcpy(&S, A->ai_addr, A->ai_addrlen);
    AResult.push_back(S);
  }
  freeaddrinfo(List);
  return 0;
}

}  // namespace qv
