/*
 * Reads and changes three HTTP service settings: URL reservations, listen addresses and
 * certificate bindings. The configuration object creates a list on first access and takes one use
 * of the HTTP API before that, because a list's constructor queries the service at once through
 * the bound entry points. The lists keep copies of what the service reported. A change goes to the
 * service first and reaches the cached copy only after it succeeded, so a raised error leaves the
 * cache as it was. Changes to URL reservations and listen addresses re-read the whole list, while
 * certificate changes edit the cached entries directly.
 */
#include "Components/network/server/uQvHTTPServerConfig.h"

#include "Components/common/uQvUtils.h"
#include "Platform/rtl/System.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

namespace qv {

namespace {
// Gives the numeric text of an IPv4 or IPv6 address without its port; another address family
// leaves the buffer untouched and gives an empty text.
std::string AddrText(const sockaddr* A) {
  char B[INET6_ADDRSTRLEN] = "";
  if (A->sa_family == AF_INET)
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(A)->sin_addr, B, sizeof B);
  else if (A->sa_family == AF_INET6)
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(A)->sin6_addr, B, sizeof B);
  return B;
}

std::string HexText(const void* P, ULONG N) {
  return BytesToHex(P, std::min<ULONG>(N, 127));  // at most 254 digits
}

// Turns pairs of hex digits into raw bytes, so "1F90" gives the two bytes 31 and 144. Empty text
// gives no bytes.
std::string HexBytes(const std::string& AHex) {
  std::string R;
  for (std::size_t I = 0; I + 1 < AHex.size(); I += 2) {
    const std::string Pair = AHex.substr(I, 2);
    char* End = nullptr;
    const unsigned long V = std::strtoul(Pair.c_str(), &End, 16);
    // strtoul stops at the first character it can't use, so anything but the terminator here means
    // the pair held a non-hex character, as in "1G".
    if (*End) throw EConvertError("'" + AHex + "' is not a valid hexadecimal text");
    R += static_cast<char>(V);
  }
  return R;
}

/// Walks the "next" queries of a list until the API says there are no more items.
template <class Q, class F>
void QueryAll(HTTP_SERVICE_CONFIG_ID AId, F AOnItem) {
  const TQvHttpApi& Api = HttpApi();
  // The token is the position of the wanted item, counted from 0. Each round asks twice: first
  // without a buffer to learn the size, then with one to get the record.
  for (ULONG Token = 0;; ++Token) {
    Q Query{};
    Query.QueryDesc = HttpServiceConfigQueryNext;
    Query.dwToken = Token;
    ULONG Need = 0;
    ULONG R = Api.QueryServiceConfiguration(0, AId, &Query, sizeof Query, nullptr, 0, &Need, nullptr);
    if (R == ERROR_FILE_NOT_FOUND || R == ERROR_NO_MORE_ITEMS || R == ERROR_NOT_FOUND) return;
    // Only "buffer too small" announces an item to fetch. Other codes raise in CheckResult, and a
    // plain success, which has no record to hand over, ends the walk.
    if (R != ERROR_INSUFFICIENT_BUFFER) {
      CheckResult(R);
      return;
    }
    // Whole 64-bit words keep the record aligned for the structures read from it. The size is
    // rounded up plus one spare word: 20 bytes give 27 / 8 + 1 = 4 words, or 32 bytes. The buffer
    // dies at the end of the round, so AOnItem must copy what it wants to keep.
    std::vector<std::uint64_t> Buf((Need + 7) / 8 + 1, 0);
    CheckResult(Api.QueryServiceConfiguration(0, AId, &Query, sizeof Query, Buf.data(), Need, &Need, nullptr));
    AOnItem(Buf.data());
  }
}
}  // namespace

// ---------------------------------------------------------------------------
TQvHTTPServerUrlAclList::TQvHTTPServerUrlAclList(TQvHTTPServerConfiguration* AOwner) : FOwner(AOwner) { Refresh(); }

// The reference points into the cached vector, so a Refresh, and with it a successful Add or
// Delete, invalidates it.
const TQvHTTPServerUrlAclReservation& TQvHTTPServerUrlAclList::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  return FList[static_cast<std::size_t>(AIndex)];
}

void TQvHTTPServerUrlAclList::Refresh() {
  ClearList();
  QueryAll<HTTP_SERVICE_CONFIG_URLACL_QUERY>(HttpServiceConfigUrlAclInfo, [&](void* P) {
    const auto* S = static_cast<const HTTP_SERVICE_CONFIG_URLACL_SET*>(P);
    // A null pointer in the record becomes an empty text, since a std::string can't be built from
    // null.
    FList.push_back({S->KeyDesc.pUrlPrefix ? S->KeyDesc.pUrlPrefix : "",
                     S->ParamDesc.pStringSecurityDescriptor ? S->ParamDesc.pStringSecurityDescriptor : ""});
  });
}

void TQvHTTPServerUrlAclList::Add(const std::string& APrefix, const std::string& ASecurityDescriptor) {
  // The structure takes non-const pointers, hence the casts. It only borrows the caller's strings,
  // which outlive the call.
  HTTP_SERVICE_CONFIG_URLACL_SET S{{const_cast<char*>(APrefix.c_str())}, {const_cast<char*>(ASecurityDescriptor.c_str())}};
  CheckResult(HttpApi().SetServiceConfiguration(0, HttpServiceConfigUrlAclInfo, &S, sizeof S, nullptr));
  Refresh();
}

void TQvHTTPServerUrlAclList::Delete(const std::string& APrefix, const std::string& ASecurityDescriptor) {
  HTTP_SERVICE_CONFIG_URLACL_SET S{{const_cast<char*>(APrefix.c_str())}, {const_cast<char*>(ASecurityDescriptor.c_str())}};
  CheckResult(HttpApi().DeleteServiceConfiguration(0, HttpServiceConfigUrlAclInfo, &S, sizeof S, nullptr));
  Refresh();
}

// ---------------------------------------------------------------------------
TQvHTTPServerIPListenList::TQvHTTPServerIPListenList(TQvHTTPServerConfiguration* AOwner) : FOwner(AOwner) { Refresh(); }

// Compares texts, not addresses. The list holds the form inet_ntop writes, so "0:0:0:0:0:0:0:1"
// isn't found where "::1" is listed; the result is then -1.
int TQvHTTPServerIPListenList::IndexOf(const std::string& AIPAddress) const {
  for (int I = 0; I < FList.GetCount(); ++I)
    if (QvSameText(FList.Get(I), AIPAddress)) return I;
  return -1;
}

void TQvHTTPServerIPListenList::FillIPList(TStrings* AList) const { AList->Assign(const_cast<TStringList*>(&FList)); }

void TQvHTTPServerIPListenList::Refresh() {
  FList.Clear();
  const TQvHttpApi& Api = HttpApi();
  ULONG Need = 0;
  ULONG R = Api.QueryServiceConfiguration(0, HttpServiceConfigIPListenList, nullptr, 0, nullptr, 0, &Need, nullptr);
  // Success without a buffer counts as an empty list, just like the "not found" codes; the list
  // has already been cleared.
  if (R == ERROR_FILE_NOT_FOUND || R == ERROR_NOT_FOUND || R == NO_ERROR) return;
  if (R != ERROR_INSUFFICIENT_BUFFER) CheckResult(R);
  std::vector<std::uint64_t> Buf((Need + 7) / 8 + 1, 0);
  // Unlike the other two settings, the addresses come in one record with a count, so there is no
  // walk by token.
  CheckResult(Api.QueryServiceConfiguration(0, HttpServiceConfigIPListenList, nullptr, 0, Buf.data(), Need, &Need, nullptr));
  const auto* Q = reinterpret_cast<const HTTP_SERVICE_CONFIG_IP_LISTEN_QUERY*>(Buf.data());
  for (ULONG I = 0; I < Q->AddrCount; ++I) FList.Add(AddrText(reinterpret_cast<const sockaddr*>(&Q->AddrList[I])));
}

void TQvHTTPServerIPListenList::Add(const std::string& AIPAddress) { Change(AIPAddress, false); }
void TQvHTTPServerIPListenList::Delete(const std::string& AIPAddress) { Change(AIPAddress, true); }

// Shared by Add and Delete, which differ in the API function called. The address is tried as IPv4
// first, then as IPv6; text that is neither raises before the service is touched.
void TQvHTTPServerIPListenList::Change(const std::string& AIPAddress, bool ADelete) {
  sockaddr_storage SS{};
  USHORT Len = 0;
  // Both references view the same storage, which is large enough for either family; Len later
  // tells the API how much of it is used.
  auto& S4 = reinterpret_cast<sockaddr_in&>(SS);
  auto& S6 = reinterpret_cast<sockaddr_in6&>(SS);
  std::string Host = AIPAddress;
  std::uint32_t Scope = 0;
  if (const auto P = Host.find('%'); P != std::string::npos) {
    if (ADelete) Scope = static_cast<std::uint32_t>(std::strtoul(Host.c_str() + P + 1, nullptr, 10));
    // inet_pton doesn't accept a scope suffix, so "fe80::1%3" is cut to "fe80::1" before parsing.
    Host.resize(P);
  }
  if (::inet_pton(AF_INET, Host.c_str(), &S4.sin_addr) == 1) {
    S4.sin_family = AF_INET;
    S4.sin_port = htons(8080);
    Len = sizeof(sockaddr_in);
  } else if (::inet_pton(AF_INET6, Host.c_str(), &S6.sin6_addr) == 1) {
    S6.sin6_family = AF_INET6;
    S6.sin6_port = htons(8080);
    S6.sin6_scope_id = Scope;
    Len = sizeof(sockaddr_in6);
  } else {
    throw Exception("Invalid IPAddress!");
  }
  HTTP_SERVICE_CONFIG_IP_LISTEN_PARAM P{Len, reinterpret_cast<sockaddr*>(&SS)};
  const TQvHttpApi& Api = HttpApi();
  CheckResult(ADelete ? Api.DeleteServiceConfiguration(0, HttpServiceConfigIPListenList, &P, sizeof P, nullptr)
                      : Api.SetServiceConfiguration(0, HttpServiceConfigIPListenList, &P, sizeof P, nullptr));
  Refresh();
}

// ---------------------------------------------------------------------------
TQvHTTPServerSSLList::TQvHTTPServerSSLList(TQvHTTPServerConfiguration* AOwner) : FOwner(AOwner) { Refresh(); }

const TQvHTTPServerSSLRegistration& TQvHTTPServerSSLList::Items(int AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) throw EListError(Format("List index out of bounds (%d)", AIndex));
  return FList[static_cast<std::size_t>(AIndex)];
}

void TQvHTTPServerSSLList::Refresh() {
  ClearList();
  QueryAll<HTTP_SERVICE_CONFIG_SSL_QUERY>(HttpServiceConfigSSLCertInfo, [&](void* P) {
    const auto* S = static_cast<const HTTP_SERVICE_CONFIG_SSL_SET*>(P);
    TQvHTTPServerSSLRegistration R;
    R.CertStoreName = S->ParamDesc.pSslCertStoreName ? S->ParamDesc.pSslCertStoreName : "";
    R.IP = AddrText(S->KeyDesc.pIpPort);
    // The port sits in network byte order in a structure that depends on the family; the bytes 1F
    // 90 read as 8080.
    R.Port = S->KeyDesc.pIpPort->sa_family == AF_INET6
                 ? ntohs(reinterpret_cast<const sockaddr_in6*>(S->KeyDesc.pIpPort)->sin6_port)
                 : ntohs(reinterpret_cast<const sockaddr_in*>(S->KeyDesc.pIpPort)->sin_port);
    R.CertThumbPrint = HexText(S->ParamDesc.pSslHash, S->ParamDesc.SslHashLength);
    FList.push_back(std::move(R));
  });
}

namespace {
// Holds a certificate binding together with the memory it points to. Set refers to Addr, Hash and
// Store of the same object, so a copied or moved instance would still point into the old one;
// build it in place and keep it alive during the API call.
struct TSslSet {
  sockaddr_in Addr{};
  std::string Hash;
  std::string Store;
  HTTP_SERVICE_CONFIG_SSL_SET Set{};
  TSslSet(const std::string& AStore, const std::string& AThumb, Integer APort) : Hash(HexBytes(AThumb)), Store(AStore) {
    Addr.sin_family = AF_INET;
    Addr.sin_port = htons(static_cast<std::uint16_t>(APort));
    Set.KeyDesc.pIpPort = reinterpret_cast<sockaddr*>(&Addr);
    Set.ParamDesc.SslHashLength = static_cast<ULONG>(Hash.size());
    Set.ParamDesc.pSslHash = Hash.data();
    Set.ParamDesc.AppId = SSLGUID;
    Set.ParamDesc.pSslCertStoreName = Store.data();
  }
};
}  // namespace

void TQvHTTPServerSSLList::Add(const std::string& ACertStoreName, const std::string& ACertThumbPrint,
                               const std::string& AIP, Integer APort) {
  TSslSet S(ACertStoreName, ACertThumbPrint, APort);
  const ULONG R = HttpApi().SetServiceConfiguration(0, HttpServiceConfigSSLCertInfo, &S.Set, sizeof S.Set, nullptr);
  // This code gets a longer message with likely causes. CheckResult raises for it, so the general
  // check below handles the remaining codes.
  if (R == ERROR_NO_SUCH_LOGON_SESSION)
    CheckResult(R, "The most common reasons for this error are: \r\n"
                   " - The specified certificate is not placed in the \"LocalComputer\" store, but in the \"User\" store.\r\n"
                   " - The specified certificate does not contain a private key. ");
  CheckResult(R);
  // The entry is built from the arguments rather than read back, so the thumbprint keeps the
  // caller's spelling until the next Refresh.
  FList.push_back({AIP, APort, ACertStoreName, ACertThumbPrint});
}

void TQvHTTPServerSSLList::Delete(int AIndex) {
  // An index out of range raises here, before the service is asked to remove anything.
  const TQvHTTPServerSSLRegistration Item = Items(AIndex);
  TSslSet S(Item.CertStoreName, Item.CertThumbPrint, Item.Port);
  CheckResult(HttpApi().DeleteServiceConfiguration(0, HttpServiceConfigSSLCertInfo, &S.Set, sizeof S.Set, nullptr));
  // Reached only when the service accepted the removal. Later entries move down by one, so indexes
  // held by a caller shift.
  FList.erase(FList.begin() + AIndex);
}

// ---------------------------------------------------------------------------
TQvHTTPServerConfiguration::~TQvHTTPServerConfiguration() {
  // The lists go before the API use they were created under is given back. That use is returned
  // only if it was taken, which keeps the process-wide count balanced.
  FUrlAclList.reset();
  FIPListenList.reset();
  FSSLList.reset();
  if (FInitialized) UnloadHttpApi();
}

void TQvHTTPServerConfiguration::CheckInitialized() {
  if (FInitialized) return;
  LoadHttpApi();
  // Set after the load, so a raised error leaves it false: the next access tries again and the
  // destructor doesn't return a use that was never taken.
  FInitialized = true;
}

TQvHTTPServerUrlAclList* TQvHTTPServerConfiguration::UrlAclList() {
  if (!FUrlAclList) {
    // Must come before the list is built, as the entry points are null while the API isn't loaded.
    CheckInitialized();
    FUrlAclList = std::make_unique<TQvHTTPServerUrlAclList>(this);
  }
  return FUrlAclList.get();
}

TQvHTTPServerIPListenList* TQvHTTPServerConfiguration::IPListenList() {
  if (!FIPListenList) {
    CheckInitialized();
    // If the first query raises, the pointer stays null and the next access builds the list anew.
    FIPListenList = std::make_unique<TQvHTTPServerIPListenList>(this);
  }
  return FIPListenList.get();
}

TQvHTTPServerSSLList* TQvHTTPServerConfiguration::SSLList() {
  if (!FSSLList) {
    CheckInitialized();
    FSSLList = std::make_unique<TQvHTTPServerSSLList>(this);
  }
  // The configuration keeps ownership; the pointer is valid until it is destroyed.
  return FSSLList.get();
}

}  // namespace qv
