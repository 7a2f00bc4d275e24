// qvnet ping HOST | addr | resolve NAME | wol MAC [ADDR]
#include "Components/network/ip/uQvIPHelper.h"

#include <cstdio>
#include <string>
#include <string_view>

using namespace qv;

namespace {

int Usage() {
  std::fputs("usage: qvnet ping HOST\n"
             "       qvnet addr\n"
             "       qvnet resolve NAME\n"
             "       qvnet wol MAC [ADDR]\n",
             stderr);
  return 2;
}

// DoPing uses the numeric TPingResult as the index, so the texts must follow the order of that
// enum, and a result added there needs its text at the same position here.
const char* const cPingTexts[] = {
    "success", "buffer too small", "destination net unreachable", "destination host unreachable",
    "destination protocol unreachable", "destination port unreachable", "no resources", "bad IP option",
    "hardware error", "packet too big", "request timed out", "bad request", "bad route", "TTL expired in transit",
    "TTL expired during reassembly", "parameter problem", "source quench", "option too big", "bad destination",
    "general failure"};

// Returns 0 on a reply and 1 on every other result. Ping gets Type, Addr and Rtt to fill in, and
// they are printed only after prSuccess.
int DoPing(std::string_view AHost) {
  TQvIPAddrType Type = ipV4;
  std::string Addr;
  std::uint64_t Rtt = 0;
  const TPingResult R = Ping(AHost, 2000, Type, Addr, Rtt);
  if (R != prSuccess) {
    // A string_view need not end in a null character, so its length goes along through "%.*s",
    // which takes an int.
    std::printf("%.*s: %s\n", static_cast<int>(AHost.size()), AHost.data(), cPingTexts[R]);
    return 1;
  }
  std::printf("reply from %s (%s): time=%llu ms\n", Addr.c_str(), Type == ipV4 ? "IPv4" : "IPv6",
              static_cast<unsigned long long>(Rtt));
  return 0;
}

// The list holds addresses through their base type. The dynamic_cast finds out whether an entry
// also carries a mask (IPv4) or a prefix length (IPv6); an entry of neither type prints its text
// alone.
void PrintList(const char* ALabel, const TQvIPAddressList* AList) {
  for (int I = 0; I < AList->Count(); ++I) {
    const TQvIPAddress* A = AList->Address(I);
    std::printf("    %s %s", ALabel, A->AsString().c_str());
    if (auto* V4 = dynamic_cast<const TQvIPV4AddressExt*>(A)) std::printf(" mask %s", V4->Mask().c_str());
    if (auto* V6 = dynamic_cast<const TQvIPV6AddressExt*>(A)) std::printf(" prefix %u", V6->PrefixLength());
    std::printf("\n");
  }
}

int DoAddr() {
  TQvNetworkAdapters Adapters(nullptr);
  for (int I = 0; I < Adapters.Count(); ++I) {
    const TQvNetworkAdapter* A = Adapters.Adapter(I);
    // An adapter without a hardware address passes two empty strings, so the " mac " label
    // vanishes with it.
    std::printf("%u: %s (%s)%s%s\n", A->AdapterIndex(), A->Name().c_str(), A->Description().c_str(),
                A->Address().empty() ? "" : " mac ", A->Address().c_str());
    PrintList("address", A->IPAddresses());
    PrintList("gateway", A->Gateways());
    PrintList("dns", A->DNSServers());
  }
  std::printf("host name: %s\n", QvGetHostName().c_str());
  return 0;
}

// Asks once per address family, so a name with both kinds prints two lines. An empty result counts
// as no address of that family, and only two empty results make the exit code 1.
int DoResolve(std::string_view AName) {
  const std::string V4 = QvResolveHostName(AName, {ipV4});
  const std::string V6 = QvResolveHostName(AName, {ipV6});
  if (V4.empty() && V6.empty()) {
    std::printf("%.*s: not found\n", static_cast<int>(AName.size()), AName.data());
    return 1;
  }
  if (!V4.empty()) std::printf("IPv4 %s\n", V4.c_str());
  if (!V6.empty()) std::printf("IPv6 %s\n", V6.c_str());
  return 0;
}

int DoWol(std::string_view AMac, std::string_view AAddr) {
  if (!QvWakeOnLan(AMac, AAddr)) {
    std::fputs("wol: not sent (a MAC of 12 hex digits, optionally separated, and an IPv4 address)\n", stderr);
    return 1;
  }
  // The temporary std::string lives until the whole printf call ends, so its c_str() stays valid.
  // An empty AAddr goes to QvWakeOnLan unchanged; the broadcast text here is only for display.
  std::printf("magic packet for %.*s sent to %s\n", static_cast<int>(AMac.size()), AMac.data(),
              AAddr.empty() ? "255.255.255.255" : std::string(AAddr).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view Cmd = argv[1];
  try {
    // The argument count is part of each test, so a known command with too few or too many
    // arguments falls through to Usage and exit code 2.
    if (Cmd == "ping" && argc == 3) return DoPing(argv[2]);
    if (Cmd == "addr" && argc == 2) return DoAddr();
    if (Cmd == "resolve" && argc == 3) return DoResolve(argv[2]);
    if (Cmd == "wol" && (argc == 3 || argc == 4)) return DoWol(argv[2], argc == 4 ? argv[3] : "");
  } catch (const Exception& E) {
    std::fprintf(stderr, "qvnet: %s\n", E.Message().c_str());
    return 1;
  }
  return Usage();
}
