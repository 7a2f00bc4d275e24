// Address and network utilities: socket start-up, Winsock error texts and the socket
// exceptions, IPv4/IPv6 address text conversions, name resolution, ICMP ping,
// wake-on-LAN, the local host name, addresses and MAC address, and the adapter list
// with interface-change notification.
#pragma once

#include "Platform/ipnet/IpHlpApi.h"
#include "Platform/ipnet/Winsock.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/System.h"

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TQvIPAddrType : std::uint8_t { ipV4, ipV6 };
using TQvIPAddrTypes = std::vector<TQvIPAddrType>;

enum TPingResult : std::uint8_t {
  prSuccess, prBufTooSmall, prDestNetUnreachable, prDestHostUnreachable, prDestProtUnreachable,
  prDestPortUnreachable, prNoResources, prBadIPOption, prHwError, prPacketTooBig, prReqTimedOut, prBadReq,
  prBadRoute, prTtlExpiredTransit, prTtlExpiredReassem, prParamProblem, prSourceQuench, prOptionTooBig,
  prBadDestination, prGeneralFailure
};

using TMIB_NOTIFICATION_TYPE = TMibNotificationType;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
/// A socket call failed with SocketErrorCode (a Winsock code).
class EQvSocketError : public Exception {
public:
  EQvSocketError() = default;
  /// Message: AMsg and CR LF when AMsg is not empty, then SocketErrorText(code).
  static EQvSocketError CreateError(int ASocketErrorCode, std::string_view AMsg = {});
  [[nodiscard]] int SocketErrorCode() const noexcept { return FSocketErrorCode; }

private:
  int FSocketErrorCode = 0;
};
class EQvSocketWaitForData : public Exception {
public:
  using Exception::Exception;
};
class EQvSocketNoConnection : public Exception {
public:
  using Exception::Exception;
};
class EQvSocketNotAllDataRetrieved : public Exception {
public:
  using Exception::Exception;
};

/// The text of a Winsock code ("Connection refused (10061)."), "Socket Error # %d" for
/// codes outside the table.
[[nodiscard]] std::string SocketErrorText(int ACode);

/// Starts the socket layer once per process (idempotent).
void InitializeWinsock();
/// When AResult is SOCKET_ERROR (-1): raises EQvSocketError for the thread's last socket
/// error unless that code is in AIgnore.
void QvCheckSocketResult(int AResult, std::initializer_list<int> AIgnore = {});

// ---------------------------------------------------------------------------
// Address text
// ---------------------------------------------------------------------------
/// Four "."-separated decimal parts of 0..255 each.
[[nodiscard]] bool QvIsValidIPV4Addr(std::string_view AText);
[[nodiscard]] std::string QvIPAddrToStr(const in_addr& AAddress);
[[nodiscard]] std::string QvIPAddrToStr(const in6_addr& AAddress);
/// A link-local (fe80:) text gets "%" + the scope id when the scope id is not 0.
[[nodiscard]] std::string QvIPAddrToStr(const in6_addr& AAddress, Cardinal AScopeId);
/// A socket address of family AF_INET, AF_INET6 (or the Winsock number 23); any other
/// raises Exception "Invalid socket fammilly".
[[nodiscard]] std::string QvIPAddrToStr(const sockaddr* AAddress);
/// Resolves the text (an address or a host name) for the family; False (and a zeroed
/// address) when it does not resolve or is empty.
[[nodiscard]] bool QvStrToIPAddr(std::string_view AText, in_addr& AAddress);
[[nodiscard]] bool QvStrToIPAddr(std::string_view AText, in6_addr& AAddress);
[[nodiscard]] bool QvStrToIPAddr(std::string_view AText, in6_addr& AAddress, Cardinal& AScopeId);
/// The address text of a host: no types = IPv4, else IPv6; two or more = the first,
/// else the second; one = that family. Empty when nothing resolves.
[[nodiscard]] std::string QvResolveHostName(std::string_view AHost, const TQvIPAddrTypes& ATypes = {});

// ---------------------------------------------------------------------------
// Ping, wake-on-LAN, local host
// ---------------------------------------------------------------------------
/// One ICMP echo; never raises for network conditions.
TPingResult PingV4(std::string_view AHost, Cardinal ATimeOut, in_addr& AAddress, std::uint64_t& ARoundTrip);
TPingResult PingV6(std::string_view AHost, Cardinal ATimeOut, in6_addr& AAddress, std::uint64_t& ARoundTrip);
/// No types: IPv4, then IPv6 when that did not succeed; two or more: the first, then the
/// second; one: that family. On success AAddrType and AAddress tell who answered.
TPingResult Ping(std::string_view AHost, Cardinal ATimeOut, TQvIPAddrType& AAddrType, std::string& AAddress,
                 std::uint64_t& ARoundTrip, const TQvIPAddrTypes& ATypes = {});
TPingResult Ping(std::string_view AHost, Cardinal ATimeOut, TQvIPAddrType AType);

[[nodiscard]] std::string QvGetHostName();
/// The MAC of the adapter that has an address and a gateway, else of one with an
/// address and a MAC, else the first MAC; empty when none.
[[nodiscard]] std::string QvGetMacAddress();
/// Sends the magic packet for AMac (12 hex digits, or 17 characters with separators)
/// ten times to UDP ports 9 and 7 of ADestination (dotted IPv4; empty = the limited
/// broadcast address). False for a MAC of another length, a destination that is not
/// an IPv4 address, or failed sends. Socket set-up failures raise EAbort.
bool QvWakeOnLan(std::string_view AMac, std::string_view ADestination);
/// Appends the addresses of every adapter that has a gateway.
void QvGetLocalIPs(TStrings* AList, bool AIPv4, bool AIPv6);

// ---------------------------------------------------------------------------
// Address classes
// ---------------------------------------------------------------------------
class TQvIPAddress : public TObject {
public:
  /// Raises Exception "Unknown IPType" at the base.
  [[nodiscard]] virtual TQvIPAddrType GetIPType() const;
  [[nodiscard]] virtual std::string GetAsString() const { return {}; }
  [[nodiscard]] virtual bool IsEmpty() const { return true; }
  [[nodiscard]] TQvIPAddrType IPType() const { return GetIPType(); }
  [[nodiscard]] std::string AsString() const { return GetAsString(); }
};

class TQvIPV4Address : public TQvIPAddress {
public:
  explicit TQvIPV4Address(const in_addr& AAddress) : FAddress(AAddress) {}
  [[nodiscard]] TQvIPAddrType GetIPType() const override { return ipV4; }
  [[nodiscard]] std::string GetAsString() const override { return QvIPAddrToStr(FAddress); }
  [[nodiscard]] bool IsEmpty() const override { return GetAsString() == "0.0.0.0"; }
  [[nodiscard]] const in_addr& Address() const noexcept { return FAddress; }

protected:
  in_addr FAddress;
};

class TQvIPV4AddressExt : public TQvIPV4Address {
public:
  TQvIPV4AddressExt(const in_addr& AAddress, Cardinal APrefixLength);
  [[nodiscard]] std::string Mask() const { return QvIPAddrToStr(FMask); }

private:
  in_addr FMask{};
};

class TQvIPV6Address : public TQvIPAddress {
public:
  TQvIPV6Address(const in6_addr& AAddress, Cardinal AScopeId) : FScopeId(static_cast<Integer>(AScopeId)), FAddress(AAddress) {}
  [[nodiscard]] TQvIPAddrType GetIPType() const override { return ipV6; }
  [[nodiscard]] std::string GetAsString() const override {
    return QvIPAddrToStr(FAddress, static_cast<Cardinal>(FScopeId));
  }
  [[nodiscard]] bool IsEmpty() const override;
  [[nodiscard]] Integer ScopeId() const noexcept { return FScopeId; }
  [[nodiscard]] const in6_addr& Address() const noexcept { return FAddress; }

protected:
  Integer FScopeId;
  in6_addr FAddress;
};

class TQvIPV6AddressExt : public TQvIPV6Address {
public:
  TQvIPV6AddressExt(const in6_addr& AAddress, Cardinal APrefixLength, TIpPrefixOrigin APrefixOrigin,
                    TIpSuffixOrigin ASuffixOrigin, Cardinal AScopeId)
      : TQvIPV6Address(AAddress, AScopeId), FPrefixLength(APrefixLength), FPrefixOrigin(APrefixOrigin),
        FSuffixOrigin(ASuffixOrigin) {}
  [[nodiscard]] Cardinal PrefixLength() const noexcept { return FPrefixLength; }
  [[nodiscard]] TIpPrefixOrigin PrefixOrigin() const noexcept { return FPrefixOrigin; }
  [[nodiscard]] TIpSuffixOrigin SuffixOrigin() const noexcept { return FSuffixOrigin; }

private:
  Cardinal FPrefixLength;
  TIpPrefixOrigin FPrefixOrigin;
  TIpSuffixOrigin FSuffixOrigin;
};

/// An owning list of addresses (itself an address with the base's behaviour).
class TQvIPAddressList : public TQvIPAddress {
public:
  TQvIPAddressList() = default;
  [[nodiscard]] int Count() const noexcept { return FList.Count(); }
  [[nodiscard]] TQvIPAddress* GetAddress(int AIndex) const { return FList[AIndex]; }
  [[nodiscard]] TQvIPAddress* Address(int AIndex) const { return GetAddress(AIndex); }
  /// Takes ownership.
  void Add(TQvIPAddress* AAddress) { FList.Add(AAddress); }

private:
  TObjectList<TQvIPAddress> FList;
};

// ---------------------------------------------------------------------------
// Adapters
// ---------------------------------------------------------------------------
class TQvNetworkInterfaceList : public TObject {
public:
  TQvNetworkInterfaceList() = default;
  [[nodiscard]] int Count() const { return FNameList.Count(); }
  [[nodiscard]] std::string GetAdapterName(int AIndex) const { return FNameList.Strings(AIndex); }
  [[nodiscard]] Integer GetInterfaceIdx(int AIndex) const;
  void Add(std::string_view AName, Cardinal AIndex);

private:
  TStringList FNameList;
  TStringList FIdxList;
};

class TQvNetworkAdapter : public TObject {
public:
  TQvNetworkAdapter();
  ~TQvNetworkAdapter() override;
  TQvNetworkAdapter(const TQvNetworkAdapter&) = delete;
  TQvNetworkAdapter& operator=(const TQvNetworkAdapter&) = delete;

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] const std::string& Description() const noexcept { return FDescription; }
  /// The MAC as "AA:BB:CC:DD:EE:FF" (empty when the link has none).
  [[nodiscard]] const std::string& Address() const noexcept { return FAddress; }
  [[nodiscard]] Cardinal AdapterIndex() const noexcept { return FAdapterIndex; }
  [[nodiscard]] TQvIPAddressList* IPAddresses() const noexcept { return FIPAddresses.get(); }
  [[nodiscard]] TQvIPAddressList* Gateways() const noexcept { return FGateways.get(); }
  [[nodiscard]] TQvIPAddressList* DNSServers() const noexcept { return FDNSServers.get(); }
  /// The interfaces whose name contains the adapter's name (built on first use).
  [[nodiscard]] TQvNetworkInterfaceList* Interfaces();
  /// DHCP release and renew: on Linux the DHCP client's business, so ERROR_NOT_SUPPORTED.
  Cardinal RenewIPV4Address();

private:
  friend class TQvNetworkAdapters;
  std::string FDescription;
  std::string FName;
  std::string FAddress;
  Cardinal FAdapterIndex = 0;
  std::unique_ptr<TQvIPAddressList> FIPAddresses;
  std::unique_ptr<TQvIPAddressList> FGateways;
  std::unique_ptr<TQvIPAddressList> FDNSServers;
  std::unique_ptr<TQvNetworkInterfaceList> FInterfaces;
};

/// AddrType, InterfaceIdx, Connected, NotificationType.
using TOnNotifyIpInterfaceChange =
    std::function<void(TQvIPAddrType AAddrType, Integer AInterfaceIdx, bool AConnected,
                       TMIB_NOTIFICATION_TYPE ANotificationType)>;

/// The adapters of the host (a snapshot from creation or the last Refresh).
class TQvNetworkAdapters : public TComponent {
public:
  explicit TQvNetworkAdapters(TComponent* AOwner);
  ~TQvNetworkAdapters() override;

  /// Raises EOSError with the system code when the adapters cannot be read.
  void Refresh();
  [[nodiscard]] int Count() const noexcept { return FAdapters.Count(); }
  [[nodiscard]] TQvNetworkAdapter* GetAdapter(int AIndex) const { return FAdapters[AIndex]; }
  [[nodiscard]] TQvNetworkAdapter* Adapter(int AIndex) const { return GetAdapter(AIndex); }
  /// By name ignoring case, or nullptr.
  [[nodiscard]] TQvNetworkAdapter* FindAdapter(std::string_view AName) const;

  [[nodiscard]] const TOnNotifyIpInterfaceChange& GetOnInterfaceChanged() const noexcept { return FOnInterfaceChanged; }
  /// Assigning registers for interface changes (called on a system thread); clearing
  /// cancels. A failed registration leaves no handle.
  void SetOnInterfaceChanged(TOnNotifyIpInterfaceChange Value);
  [[nodiscard]] bool Notifying() const noexcept { return FIPNotifyHandle != nullptr; }

protected:
  virtual void DoInterfaceChanged(const TMibIpInterfaceRow* ARow, TMIB_NOTIFICATION_TYPE ANotificationType);

private:
  TObjectList<TQvNetworkAdapter> FAdapters;
  TOnNotifyIpInterfaceChange FOnInterfaceChanged;
  TMibNotifyHandle FIPNotifyHandle = nullptr;
  std::mutex FEventLock;  // the handler is read on the notification thread
};

}  // namespace qv
