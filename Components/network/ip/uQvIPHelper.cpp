/*
 * Turns host names and IP addresses into each other's text and binary forms, pings hosts, sends
 * wake-on-LAN packets and lists the machine's network adapters with their addresses. Name lookups,
 * pings and the adapter list first pass through InitializeWinsock, whose process-wide flag is
 * guarded by a mutex. Text conversion feeds the rest: QvResolveHostName and both ping routines get
 * their binary address from QvStrToIPAddr, and Ping turns the answering address back into text.
 * TQvNetworkAdapters takes a snapshot in Refresh, which QvGetMacAddress and QvGetLocalIPs read
 * through a temporary instance. Its change events arrive on another thread, so the handler is
 * guarded by a lock of its own.
 */
#include "Components/network/ip/uQvIPHelper.h"

#include "Components/network/uQvNetworkStartup_Impl.h"
#include "Platform/ipnet/IcmpApi.h"
#include "Platform/rtl/SysUtils.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace qv {

// ---------------------------------------------------------------------------
// Start-up, errors
// ---------------------------------------------------------------------------
namespace {
std::mutex GWinsockLock;
bool GWinsockStarted = false;
}  // namespace

// May be called any number of times and from several threads: the lock lets one caller start the
// library while the others wait. The flag is set only after success, so a failed start raises and
// the next call tries again.
void InitializeWinsock() {
  std::lock_guard<std::mutex> L(GWinsockLock);
  if (GWinsockStarted) return;
  if (WSAStartup(0x0202) != 0) throw Exception("Failed to initialize Winsock!");
  GWinsockStarted = true;
}

// Balances the single successful WSAStartup, and does nothing if there was none. Clearing the flag
// lets a later InitializeWinsock start the library again.
void detail::IPHelperFinal() {
  std::lock_guard<std::mutex> L(GWinsockLock);
  if (!GWinsockStarted) return;
  WSACleanup();
  GWinsockStarted = false;
}

// Looks the code up in a table of formats that each take the code as their one argument: 10061
// gives "Connection refused (10061).". A code that is not listed, such as 10067, gives "Socket
// Error # 10067".
std::string SocketErrorText(int ACode) {
  struct TText {
    int Code;
    const char* Text;
  };
  static constexpr TText cTexts[] = {
      {10004, "Interrupted system call (%d)."},
      {10009, "Bad file number (%d)."},
      {10013, "Access denied (%d)."},
      {10014, "Bad address (%d)."},
      {10022, "Invalid argument (%d)."},
      {10024, "Too many open files (%d)."},
      {10035, "Operation would block. (%d) "},
      {10036, "Operation now in progress (%d)."},
      {10037, "Operation already in progress (%d)."},
      {10038, "Socket operation on non-socket (%d)."},
      {10039, "Destination address required (%d)."},
      {10040, "Message too long (%d)."},
      {10041, "Protocol wrong type for socket (%d)."},
      {10042, "Bad protocol option (%d)."},
      {10043, "Protocol not supported (%d)."},
      {10044, "Socket type not supported (%d)."},
      {10045, "Operation not supported on socket (%d)."},
      {10046, "Protocol family not supported (%d)."},
      {10047, "Address family not supported by protocol family (%d)."},
      {10048, "Address already in use (%d)."},
      {10049, "Cannot assign requested address (%d)."},
      {10050, "Network is down (%d)."},
      {10051, "Network is unreachable (%d)."},
      {10052, "Net dropped connection or reset (%d)."},
      {10053, "Software caused connection abort (%d)."},
      {10054, "Connection reset by peer (%d)."},
      {10055, "No buffer space available (%d)."},
      {10056, "Socket is already connected (%d)."},
      {10057, "Socket is not connected (%d)."},
      {10058, "Cannot send or receive after socket is closed (%d)."},
      {10059, "Too many references, cannot splice (%d)."},
      {10060, "Connection timed out (%d)."},
      {10061, "Connection refused (%d)."},
      {10062, "Too many levels of symbolic links (%d)."},
      {10063, "File name too long (%d)."},
      {10064, "Host is down (%d)."},
      {10065, "No route to host (%d)."},
      {10066, "Directory not empt (%d)y"},
  };
  for (const TText& T : cTexts)
    if (T.Code == ACode) return Format(T.Text, ACode);
  return Format("Socket Error # %d", ACode);
}

// Puts the caller's text, when there is one, on a line of its own before the system text, and
// keeps the number in FSocketErrorCode so that handlers need not parse the message.
EQvSocketError EQvSocketError::CreateError(int ASocketErrorCode, std::string_view AMsg) {
  EQvSocketError E;
  std::string M;
  if (!AMsg.empty()) {
    M.assign(AMsg);
    M += "\r\n";
  }
  M += SocketErrorText(ASocketErrorCode);
  E.SetMessage(std::move(M));
  E.FSocketErrorCode = ASocketErrorCode;
  return E;
}

// AResult is the return value of the socket call just made. The error code is read at once,
// because a further socket call could replace it. Codes in AIgnore return silently, for instance
// 10035 when a non-blocking call is expected to have to wait.
void QvCheckSocketResult(int AResult, std::initializer_list<int> AIgnore) {
  if (AResult != SOCKET_ERROR) return;
  const int Code = WSAGetLastError();
  if (std::find(AIgnore.begin(), AIgnore.end(), Code) != AIgnore.end()) return;
  throw EQvSocketError::CreateError(Code);
}

// ---------------------------------------------------------------------------
// Address text
// ---------------------------------------------------------------------------
bool QvIsValidIPV4Addr(std::string_view AText) {
  // Cuts at the first three dots only, and the fourth part takes all that remains. "10.0.1" leaves
  // the fourth part empty and fails; "1.2.3.4.5" leaves "4.5" there, which is no integer and fails
  // too.
  std::string_view Parts[4];
  std::string_view Rest = AText;
  for (int I = 0; I < 3; ++I) {
    const std::size_t D = Rest.find('.');
    if (D == std::string_view::npos) {
      Parts[I] = Rest;
      Rest = {};
      continue;
    }
    Parts[I] = Rest.substr(0, D);
    Rest = Rest.substr(D + 1);
  }
  Parts[3] = Rest;
  for (std::string_view P : Parts) {
    Integer V = 0;
    if (P.empty() || !TryStrToInt(P, V) || V < 0 || V > 255) return false;
  }
  return true;
}

std::string QvIPAddrToStr(const in_addr& AAddress) {
  // An in_addr holds its bytes in network order, so reading them by memory position gives the
  // groups from left to right on any processor.
  const auto* B = reinterpret_cast<const std::uint8_t*>(&AAddress);
  return std::to_string(B[0]) + "." + std::to_string(B[1]) + "." + std::to_string(B[2]) + "." + std::to_string(B[3]);
}

std::string QvIPAddrToStr(const in6_addr& AAddress) { return QvIPAddrToStr(AAddress, 0); }

// Appends the scope only to addresses whose text begins with "fe80:", since a link-local address
// is ambiguous without its interface. Scope 3 turns "fe80::1" into "fe80::1%3"; a scope of 0 means
// none and adds nothing.
std::string QvIPAddrToStr(const in6_addr& AAddress, Cardinal AScopeId) {
  std::string S = RtlIpv6AddressToString(AAddress);
  if (AScopeId != 0 && S.size() >= 5 && SameText(std::string_view(S).substr(0, 5), "fe80:"))
    S += "%" + std::to_string(AScopeId);
  return S;
}

std::string QvIPAddrToStr(const sockaddr* AAddress) {
  if (AAddress && AAddress->sa_family == AF_INET)
    return QvIPAddrToStr(reinterpret_cast<const sockaddr_in*>(AAddress)->sin_addr);
  // Both numbers for the IPv6 family are accepted, the platform's own and WS_AF_INET6. A null
  // pointer fails both family tests and ends in the exception below.
  if (AAddress && (AAddress->sa_family == AF_INET6 || AAddress->sa_family == WS_AF_INET6)) {
    const auto* A6 = reinterpret_cast<const sockaddr_in6*>(AAddress);
    return QvIPAddrToStr(A6->sin6_addr, A6->sin6_scope_id);
  }
  throw Exception("Invalid socket fammilly");
}

namespace {
// Takes the first result of the wanted family and leaves AOut untouched on failure. The text may
// be a host name as well as a literal address, so a call can block on a name server.
bool Resolve(std::string_view AText, int AFamily, sockaddr_storage& AOut) {
  InitializeWinsock();
  std::vector<sockaddr_storage> L;
  if (GetAddrInfo(AText, AFamily, L) != 0) return false;
  for (const sockaddr_storage& S : L)
    if (S.ss_family == AFamily) {
      AOut = S;
      return true;
    }
  return false;
}
}  // namespace

bool QvStrToIPAddr(std::string_view AText, in_addr& AAddress) {
  // Cleared before anything can fail, so a caller that gets False finds a zero address and not an
  // old one.
  AAddress = in_addr{};
  if (AText.empty()) return false;
  sockaddr_storage S;
  if (!Resolve(AText, AF_INET, S)) return false;
  AAddress = reinterpret_cast<const sockaddr_in*>(&S)->sin_addr;
  return true;
}

bool QvStrToIPAddr(std::string_view AText, in6_addr& AAddress) {
  Cardinal Scope = 0;
  return QvStrToIPAddr(AText, AAddress, Scope);
}

// Clears both results first, as the IPv4 form does. The scope comes from the lookup, so
// "[fe80::1%3]" loses its brackets and yields the address with scope 3.
bool QvStrToIPAddr(std::string_view AText, in6_addr& AAddress, Cardinal& AScopeId) {
  AAddress = in6_addr{};
  AScopeId = 0;
  if (AText.empty()) return false;
  // getaddrinfo takes no brackets; the literal form with a scope goes through it as is.
  std::string_view T = AText;
  if (T.size() >= 2 && T.front() == '[' && T.back() == ']') T = T.substr(1, T.size() - 2);
  sockaddr_storage S;
  if (!Resolve(T, AF_INET6, S)) return false;
  const auto* A6 = reinterpret_cast<const sockaddr_in6*>(&S);
  AAddress = A6->sin6_addr;
  AScopeId = A6->sin6_scope_id;
  return true;
}

// The order of ATypes is the order of preference: the second type is tried only when the first
// gives nothing, and entries after the second are not read. An empty list means IPv4, then IPv6.
// The result is empty when no lookup succeeds.
std::string QvResolveHostName(std::string_view AHost, const TQvIPAddrTypes& ATypes) {
  if (AHost.empty()) return {};
  auto One = [&](TQvIPAddrType T) -> std::string {
    if (T == ipV4) {
      in_addr A;
      return QvStrToIPAddr(AHost, A) ? QvIPAddrToStr(A) : std::string();
    }
    in6_addr A;
    Cardinal Scope = 0;
    return QvStrToIPAddr(AHost, A, Scope) ? QvIPAddrToStr(A, Scope) : std::string();
  };
  if (ATypes.empty()) {
    std::string R = One(ipV4);
    return R.empty() ? One(ipV6) : R;
  }
  if (ATypes.size() >= 2) {
    std::string R = One(ATypes[0]);
    return R.empty() ? One(ATypes[1]) : R;
  }
  return One(ATypes[0]);
}

// ---------------------------------------------------------------------------
// Ping
// ---------------------------------------------------------------------------
namespace {
// Both ping routines send 4 bytes, the letters without the terminating zero; sizeof would count 5.
constexpr char cPayload[] = "ping";

TPingResult MapStatus(Cardinal AStatus) {
  if (AStatus == IP_SUCCESS) return prSuccess;
  // Relies on TPingResult listing its values in the order of the IP_ status codes, with the one
  // for IP_BUF_TOO_SMALL at ordinal 1. A status 3 above IP_BUF_TOO_SMALL thus becomes ordinal 4.
  // Reordering the enumeration would silently change the results.
  if (AStatus >= IP_BUF_TOO_SMALL && AStatus <= IP_BAD_DESTINATION)
    return static_cast<TPingResult>(AStatus - IP_BUF_TOO_SMALL + 1);
  return prGeneralFailure;
}

// Serves the case where the send call returned no reply at all, so there is no reply status to map
// and only the last error tells the cause.
TPingResult MapSendError(Cardinal AError) {
  if (AError == ERROR_NOT_ENOUGH_MEMORY || AError == ERROR_INSUFFICIENT_BUFFER) return prBufTooSmall;
  if (AError == ERROR_INVALID_PARAMETER) return prParamProblem;
  return prGeneralFailure;
}

// Closes the ICMP handle on every way out of the ping routines; a null handle from a failed open
// is skipped.
struct TIcmpCloser {
  TIcmpHandle H;
  ~TIcmpCloser() {
    if (H) IcmpCloseHandle(H);
  }
};
}  // namespace

// AAddress and ARoundTrip are written only on prSuccess. A host that cannot be resolved and a
// handle that cannot be opened both give prGeneralFailure.
TPingResult PingV4(std::string_view AHost, Cardinal ATimeOut, in_addr& AAddress, std::uint64_t& ARoundTrip) {
  InitializeWinsock();
  in_addr Dest;
  if (!QvStrToIPAddr(AHost, Dest)) return prGeneralFailure;
  TIcmpCloser H{IcmpCreateFile()};
  if (!H.H) return prGeneralFailure;
  TIcmpEchoReply Reply;
  // The error is read while the return value is being built, before the destructor of H runs, so
  // closing the handle cannot replace it.
  if (IcmpSendEcho(H.H, Dest, cPayload, 4, ATimeOut, Reply) == 0) return MapSendError(IcmpGetLastError());
  const TPingResult R = MapStatus(Reply.Status);
  if (R == prSuccess) {
    AAddress = Reply.Address;
    ARoundTrip = Reply.RoundTripTime;
  }
  return R;
}

TPingResult PingV6(std::string_view AHost, Cardinal ATimeOut, in6_addr& AAddress, std::uint64_t& ARoundTrip) {
  InitializeWinsock();
  sockaddr_in6 Dest{};
  Dest.sin6_family = AF_INET6;
  Cardinal Scope = 0;
  if (!QvStrToIPAddr(AHost, Dest.sin6_addr, Scope)) return prGeneralFailure;
  // The scope found by the lookup must travel with the address: a link-local destination cannot be
  // reached without knowing its interface.
  Dest.sin6_scope_id = Scope;
  TIcmpCloser H{Icmp6CreateFile()};
  if (!H.H) return prGeneralFailure;
  // Only the family is set. The address stays unspecified, which leaves the choice of the source
  // address to the system.
  sockaddr_in6 Source{};
  Source.sin6_family = AF_INET6;
  TIcmpV6EchoReply Reply;
  if (Icmp6SendEcho2(H.H, Source, Dest, cPayload, 4, ATimeOut, Reply) == 0) return MapSendError(IcmpGetLastError());
  const TPingResult R = MapStatus(Reply.Status);
  if (R == prSuccess) {
    AAddress = Reply.Address;
    ARoundTrip = Reply.RoundTripTime;
  }
  return R;
}

// Tries the families in the order of ATypes, by the same rules as QvResolveHostName, and returns
// the result of the last attempt. AAddrType, AAddress and ARoundTrip describe the attempt that
// succeeded; on failure AAddress is empty and the other two keep the caller's values. ATimeOut
// applies to each attempt, so a fallback can wait for it twice.
TPingResult Ping(std::string_view AHost, Cardinal ATimeOut, TQvIPAddrType& AAddrType, std::string& AAddress,
                 std::uint64_t& ARoundTrip, const TQvIPAddrTypes& ATypes) {
  AAddress.clear();
  auto One = [&](TQvIPAddrType T) {
    TPingResult R;
    if (T == ipV6) {
      in6_addr A{};
      R = PingV6(AHost, ATimeOut, A, ARoundTrip);
      if (R == prSuccess) AAddress = QvIPAddrToStr(A);
    } else {
      in_addr A{};
      R = PingV4(AHost, ATimeOut, A, ARoundTrip);
      if (R == prSuccess) AAddress = QvIPAddrToStr(A);
    }
    if (R == prSuccess) AAddrType = T;
    return R;
  };
  if (ATypes.empty()) {
    const TPingResult R = One(ipV4);
    return R == prSuccess ? R : One(ipV6);
  }
  if (ATypes.size() >= 2) {
    const TPingResult R = One(ATypes[0]);
    return R == prSuccess ? R : One(ATypes[1]);
  }
  return One(ATypes[0]);
}

// Passing a list of one type prevents the fallback to the other family. The address and the time
// go to locals and are dropped.
TPingResult Ping(std::string_view AHost, Cardinal ATimeOut, TQvIPAddrType AType) {
  TQvIPAddrType T = AType;
  std::string A;
  std::uint64_t Rtt = 0;
  return Ping(AHost, ATimeOut, T, A, Rtt, {AType});
}

// ---------------------------------------------------------------------------
// Local host, wake-on-LAN
// ---------------------------------------------------------------------------
std::string QvGetHostName() {
  InitializeWinsock();
  char Buf[256] = {};
  // One byte less than the buffer is offered and the buffer starts zeroed, so the name ends in a
  // zero even when the system cuts a long one without terminating it.
  if (gethostname(Buf, sizeof Buf - 1) != 0) return {};
  return std::string(Buf, strnlen(Buf, sizeof Buf));
}

// Searches in three passes of falling strictness: an adapter with an IP address and a gateway,
// which is probably the one in use, then one with an IP address, then one that merely has a
// hardware address. Only the first entry of each address list is looked at. The result is empty
// when no pass finds an adapter.
std::string QvGetMacAddress() {
  TQvNetworkAdapters A(nullptr);
  auto FirstIP = [](const TQvNetworkAdapter* N) {
    return N->IPAddresses()->Count() > 0 && !N->IPAddresses()->Address(0)->IsEmpty();
  };
  for (int I = 0; I < A.Count(); ++I) {
    const TQvNetworkAdapter* N = A.Adapter(I);
    if (FirstIP(N) && N->Gateways()->Count() > 0 && !N->Gateways()->Address(0)->IsEmpty()) return N->Address();
  }
  for (int I = 0; I < A.Count(); ++I)
    if (FirstIP(A.Adapter(I)) && !A.Adapter(I)->Address().empty()) return A.Adapter(I)->Address();
  for (int I = 0; I < A.Count(); ++I)
    if (!A.Adapter(I)->Address().empty()) return A.Adapter(I)->Address();
  return {};
}

namespace {
// Closes the socket also when one of the later set-up steps raises; a negative descriptor was
// never opened and is skipped.
struct TFdCloser {
  int Fd;
  ~TFdCloser() {
    if (Fd >= 0) close(Fd);
  }
};
}  // namespace

// Unusable input returns False before a socket exists, while failures to set up the socket raise
// EAbort. An empty destination means the limited broadcast address.
bool QvWakeOnLan(std::string_view AMac, std::string_view ADestination) {
  InitializeWinsock();
  std::string Hex;
  if (AMac.size() == 12) {
    Hex = AMac;
  } else if (AMac.size() == 17) {
    // Takes two digits and steps over one separator, whatever character it is. "00:1A:2B:3C:4D:5E"
    // is read at 0, 3, 6, 9, 12 and 15 and becomes "001A2B3C4D5E".
    for (std::size_t I = 0; I < 17; I += 3) {
      Hex += AMac[I];
      Hex += AMac[I + 1];
    }
  } else {
    return false;
  }
  // Only where the caller says: an explicit destination must be an IPv4 address.
  sockaddr_in To{};
  To.sin_family = AF_INET;
  if (ADestination.empty()) {
    To.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (!RtlIpv4StringToAddress(ADestination, true, To.sin_addr)) {
    return false;
  }
  TFdCloser S{socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP)};
  if (S.Fd < 0) throw EAbort("Failed to create a socket");
  // Address and port stay zero, so the socket is bound to all interfaces and the system picks a
  // free port.
  sockaddr_in Any{};
  Any.sin_family = AF_INET;
  if (bind(S.Fd, reinterpret_cast<sockaddr*>(&Any), sizeof Any) != 0) throw EAbort("Failed to bind a socket!");
  const int One = 1;
  // Without this option the system refuses to send to a broadcast address.
  if (setsockopt(S.Fd, SOL_SOCKET, SO_BROADCAST, &One, sizeof One) != 0)
    throw EAbort("Failed to set the socket options!");
  std::uint8_t Mac[6];
  for (int I = 0; I < 6; ++I) {
    const int Hi = HexDigitValue(Hex[2 * I]), Lo = HexDigitValue(Hex[2 * I + 1]);
    // The first digit is the high half of the byte: "5E" gives 5 * 16 + 14 = 94.
    Mac[I] = Hi < 0 || Lo < 0 ? 0 : static_cast<std::uint8_t>(Hi << 4 | Lo);
  }
  // A magic packet is 6 bytes of 0xFF followed by the MAC 16 times: 6 + 16 * 6 = 102. The last
  // copy starts at 6 + 6 * 15 = 96 and fills the array exactly.
  std::uint8_t Packet[102];
  std::memset(Packet, 0xFF, 6);
  for (int I = 0; I < 16; ++I) std::memcpy(Packet + 6 + 6 * I, Mac, 6);
  bool Ok9 = false, Ok7 = false;
  // Repeats the packet because UDP may lose it without notice. Both flags are overwritten in each
  // pass, so the result speaks for the tenth pass alone, and True means that the system took the
  // packets, not that a machine woke up.
  for (int Pass = 0; Pass < 10; ++Pass) {
    To.sin_port = htons(9);
    Ok9 = sendto(S.Fd, Packet, sizeof Packet, 0, reinterpret_cast<sockaddr*>(&To), sizeof To) == sizeof Packet;
    To.sin_port = htons(7);
    Ok7 = sendto(S.Fd, Packet, sizeof Packet, 0, reinterpret_cast<sockaddr*>(&To), sizeof To) == sizeof Packet;
  }
  return Ok9 && Ok7;
}

// Appends to AList without clearing it. Adapters without a gateway are left out, which normally
// drops loopback and isolated networks.
void QvGetLocalIPs(TStrings* AList, bool AIPv4, bool AIPv6) {
  TQvNetworkAdapters A(nullptr);
  for (int I = 0; I < A.Count(); ++I) {
    const TQvNetworkAdapter* N = A.Adapter(I);
    if (N->Gateways()->Count() == 0) continue;
    for (int J = 0; J < N->IPAddresses()->Count(); ++J) {
      const TQvIPAddress* Ip = N->IPAddresses()->Address(J);
      if (Ip->IsEmpty()) continue;
      if ((Ip->IPType() == ipV4 && AIPv4) || (Ip->IPType() == ipV6 && AIPv6)) AList->Add(Ip->AsString());
    }
  }
}

// ---------------------------------------------------------------------------
// Address classes
// ---------------------------------------------------------------------------
TQvIPAddrType TQvIPAddress::GetIPType() const { throw Exception("Unknown IPType"); }

TQvIPV4AddressExt::TQvIPV4AddressExt(const in_addr& AAddress, Cardinal APrefixLength) : TQvIPV4Address(AAddress) {
  if (ConvertLengthToIpv4Mask(APrefixLength, FMask) != NO_ERROR) FMask = in_addr{};
}

// The unspecified address "::" counts as empty; the scope plays no part.
bool TQvIPV6Address::IsEmpty() const {
  static const in6_addr Zero{};
  return std::memcmp(&FAddress, &Zero, sizeof Zero) == 0;
}

// ---------------------------------------------------------------------------
// Adapters
// ---------------------------------------------------------------------------
Integer TQvNetworkInterfaceList::GetInterfaceIdx(int AIndex) const { return StrToInt(FIdxList.Strings(AIndex)); }

// Name and index share one position in two parallel lists, so both must grow together and keep
// their order. The index is stored as decimal text, which GetInterfaceIdx turns back into a
// number.
void TQvNetworkInterfaceList::Add(std::string_view AName, Cardinal AIndex) {
  FNameList.Add(AName);
  FIdxList.Add(std::to_string(AIndex));
}

TQvNetworkAdapter::TQvNetworkAdapter()
    : FIPAddresses(std::make_unique<TQvIPAddressList>()), FGateways(std::make_unique<TQvIPAddressList>()),
      FDNSServers(std::make_unique<TQvIPAddressList>()) {}
TQvNetworkAdapter::~TQvNetworkAdapter() = default;

// Builds the list on the first call and keeps it for the life of the adapter. A failed query is
// kept as well, as an empty list. An interface belongs to the adapter when its name contains
// FName, so the two need not be equal.
TQvNetworkInterfaceList* TQvNetworkAdapter::Interfaces() {
  if (!FInterfaces) {
    auto L = std::make_unique<TQvNetworkInterfaceList>();
    std::vector<TIpAdapterIndexMap> Table;
    if (GetInterfaceInfo(Table) == NO_ERROR)
      for (const TIpAdapterIndexMap& M : Table)
        if (M.Name.find(FName) != std::string::npos) L->Add(M.Name, M.Index);
    FInterfaces = std::move(L);
  }
  return FInterfaces.get();
}

// Releases and renews each interface whose name contains FName. The result is the error of the
// table query or else that of the last renewal; it is also NO_ERROR when no interface matched. The
// outcome of the release is not reported.
Cardinal TQvNetworkAdapter::RenewIPV4Address() {
  std::vector<TIpAdapterIndexMap> Table;
  Cardinal R = GetInterfaceInfo(Table);
  if (R != NO_ERROR) return R;
  for (const TIpAdapterIndexMap& M : Table)
    if (M.Name.find(FName) != std::string::npos) {
      IpReleaseAddress(M);
      R = IpRenewAddress(M);
    }
  return R;
}

namespace {
// Expects one of the two IP families, since whatever is not AF_INET is read as IPv6. The caller
// takes over the new object.
TQvIPAddress* MakeAddress(const sockaddr_storage& S) {
  if (S.ss_family == AF_INET) return new TQvIPV4Address(reinterpret_cast<const sockaddr_in*>(&S)->sin_addr);
  const auto* A6 = reinterpret_cast<const sockaddr_in6*>(&S);
  return new TQvIPV6Address(A6->sin6_addr, A6->sin6_scope_id);
}
}  // namespace

TQvNetworkAdapters::TQvNetworkAdapters(TComponent* AOwner) : TComponent(AOwner) {
  InitializeWinsock();
  Refresh();
}

TQvNetworkAdapters::~TQvNetworkAdapters() {
  // The registered callback holds this object's pointer, so it must be cancelled before the
  // members it uses are destroyed.
  if (FIPNotifyHandle) CancelMibChangeNotify2(FIPNotifyHandle);
}

void TQvNetworkAdapters::Refresh() {
  // The old entries go first, so an enumeration that fails leaves the list empty. Adapter pointers
  // taken before a refresh must not be used after it.
  FAdapters.Clear();
  std::vector<TIpAdapterAddresses> List;
  if (const Cardinal R = GetAdaptersAddresses(AF_UNSPEC, List); R != NO_ERROR)
    throw EOSError(Format("System Error.  Code: %d.", R));
  for (const TIpAdapterAddresses& A : List) {
    auto N = std::make_unique<TQvNetworkAdapter>();
    N->FName = A.AdapterName;
    N->FDescription = A.Description;
    N->FAdapterIndex = A.IfIndex;
    std::string Mac;
    // Uses at most 6 bytes, so a longer hardware address is cut and an adapter without one gets an
    // empty text. The bytes 0, 26 and 43 become "00:1A:2B".
    for (std::size_t I = 0; I < std::min<std::size_t>(6, A.PhysicalAddress.size()); ++I) {
      if (I) Mac += ':';
      Mac += Format("%.2X", static_cast<unsigned>(static_cast<std::uint8_t>(A.PhysicalAddress[I])));
    }
    N->FAddress = Mac;
    for (const TIpAdapterUnicastAddress& U : A.UnicastAddresses) {
      if (U.Address.ss_family == AF_INET) {
        N->FIPAddresses->Add(new TQvIPV4AddressExt(reinterpret_cast<const sockaddr_in*>(&U.Address)->sin_addr,
                                                   U.OnLinkPrefixLength));
      } else if (U.Address.ss_family == AF_INET6) {
        const auto* A6 = reinterpret_cast<const sockaddr_in6*>(&U.Address);
        N->FIPAddresses->Add(new TQvIPV6AddressExt(A6->sin6_addr, U.OnLinkPrefixLength, U.PrefixOrigin,
                                                   U.SuffixOrigin, A6->sin6_scope_id));
      }
    }
    for (const sockaddr_storage& G : A.GatewayAddresses) N->FGateways->Add(MakeAddress(G));
    for (const sockaddr_storage& D : A.DnsServerAddresses) N->FDNSServers->Add(MakeAddress(D));
    // The adapter is handed over only once it is complete; until then the unique_ptr frees it if a
    // step raises.
    FAdapters.Add(N.release());
  }
}

TQvNetworkAdapter* TQvNetworkAdapters::FindAdapter(std::string_view AName) const {
  for (int I = 0; I < FAdapters.Count(); ++I)
    if (SameText(FAdapters[I]->Name(), AName)) return FAdapters[I];
  return nullptr;
}

// An empty handler ends the notifications. Replacing one handler by another keeps the existing
// registration and only swaps the function.
void TQvNetworkAdapters::SetOnInterfaceChanged(TOnNotifyIpInterfaceChange Value) {
  const bool Assigned = static_cast<bool>(Value);
  if (!Assigned && FIPNotifyHandle) {
    // Done before FEventLock is taken: the notification thread needs that lock in
    // DoInterfaceChanged, and waiting for the thread while holding it would deadlock.
    CancelMibChangeNotify2(FIPNotifyHandle);  // joins the thread: no call after this
    FIPNotifyHandle = nullptr;
  }
  {
    std::lock_guard<std::mutex> L(FEventLock);
    FOnInterfaceChanged = std::move(Value);
  }
  // Registers only after the handler is stored, so that the first event already finds it. If
  // registration fails, the handle stays null and the next assignment of a handler tries again.
  if (Assigned && !FIPNotifyHandle) {
    TMibNotifyHandle H = nullptr;
    if (NotifyIpInterfaceChange(
            AF_UNSPEC, [this](const TMibIpInterfaceRow* R, TMibNotificationType T) { DoInterfaceChanged(R, T); },
            false, H) == NO_ERROR)
      FIPNotifyHandle = H;
  }
}

// Copies the handler under the lock and calls it after the lock is released, so a slow handler
// does not block SetOnInterfaceChanged and may itself assign another handler. An event without a
// row is dropped, and a family other than AF_INET is reported as ipV6.
void TQvNetworkAdapters::DoInterfaceChanged(const TMibIpInterfaceRow* ARow, TMIB_NOTIFICATION_TYPE ANotificationType) {
  TOnNotifyIpInterfaceChange H;
  {
    std::lock_guard<std::mutex> L(FEventLock);
    H = FOnInterfaceChanged;
  }
  if (H && ARow)
    H(ARow->Family == AF_INET ? ipV4 : ipV6, static_cast<Integer>(ARow->InterfaceIndex), ARow->Connected,
      ANotificationType);
}

}  // namespace qv
