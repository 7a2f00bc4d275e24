/*
 * Checks the network helpers against fixed tables and against what the running machine reports.
 * Where a result depends on the host, a system tool supplies the expectation: ping for
 * reachability and ip for the adapter list, both run through RunCommand. Tests skip when a tool or
 * a privilege is missing, so a skipped test says nothing about the code. The wake-on-LAN test
 * receives its own packets on a loopback address, and the last test covers the firewall and
 * wireless calls on a system without those services.
 */
#include "Components/network/ip/uQvFirewall.h"
#include "Components/network/ip/uQvIPHelper.h"
#include "Components/network/ip/uQvWLAN.h"
#include "Platform/ipnet/IcmpApi.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <sstream>
#include <string>

using namespace qv;

namespace {

// Returns the standard output only. If the command cannot be started, AStatus keeps the caller's
// value, so callers should preset it with something other than 0.
std::string RunCommand(const std::string& ACmd, int* AStatus = nullptr) {
  std::string Out;
  FILE* P = popen(ACmd.c_str(), "r");
  if (!P) return Out;
  char Buf[4096];
  std::size_t N;
  while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
  const int S = pclose(P);
  if (AStatus) *AStatus = S;
  return Out;
}

// The shell prints a path or name for a command it finds and nothing otherwise, so any output
// means that it exists.
bool HaveCommand(const char* AName) { return RunCommand(std::string("command -v ") + AName + " 2>/dev/null").size() > 0; }

TEST(SocketErrorText, TableAndDefault) {
  // The texts are compared to the character, blanks included. A code outside the table, such as
  // 11001 or 0, gives the generic text with its number.
  const std::pair<int, const char*> Cases[] = {
      {10004, "Interrupted system call (10004)."},
      {10035, "Operation would block. (10035) "},
      {10061, "Connection refused (10061)."},
      {10066, "Directory not empt (10066)y"},
      {11001, "Socket Error # 11001"},
      {0, "Socket Error # 0"},
  };
  for (const auto& [Code, Text] : Cases) EXPECT_EQ(SocketErrorText(Code), Text);
  // The context goes on a line of its own before the text; without one, as for 10060 below, the
  // text stands alone.
  const EQvSocketError E = EQvSocketError::CreateError(10061, "connect");
  EXPECT_EQ(E.Message(), "connect\r\nConnection refused (10061).");
  EXPECT_EQ(E.SocketErrorCode(), 10061);
  EXPECT_EQ(EQvSocketError::CreateError(10060).Message(), "Connection timed out (10060).");
}

TEST(QvCheckSocketResult, RaisesUnlessIgnored) {
  // Sets the error that the check picks up by itself. A result of 0 passes even though this error
  // is still pending, so the result decides, not the stored code.
  WSASetLastError(WSAECONNREFUSED);
  EXPECT_NO_THROW(QvCheckSocketResult(0));
  EXPECT_NO_THROW(QvCheckSocketResult(SOCKET_ERROR, {WSAECONNREFUSED}));
  try {
    // The list names a different code from the one pending, so the call has to raise.
    QvCheckSocketResult(SOCKET_ERROR, {WSAEWOULDBLOCK});
    ADD_FAILURE() << "no raise";
  } catch (const EQvSocketError& E) {
    EXPECT_EQ(E.SocketErrorCode(), WSAECONNREFUSED);
  }
  // Clears the code again so that later tests do not start with it.
  WSASetLastError(0);
}

TEST(QvIsValidIPV4Addr, Table) {
  for (const char* T : {"0.0.0.0", "255.255.255.255", "127.0.0.1", "10.1.2.3"}) EXPECT_TRUE(QvIsValidIPV4Addr(T)) << T;
  // Exactly four decimal parts up to 255 are accepted, and nothing may follow: even one trailing
  // blank makes the text invalid.
  for (const char* T : {"256.1.1.1", "1.2.3", "1.2.3.4.5", "a.b.c.d", "", "1..2.3", "-1.2.3.4", "1.2.3.4 "})
    EXPECT_FALSE(QvIsValidIPV4Addr(T)) << T;
}

TEST(QvIPAddrToStr, BothFamiliesAndScopes) {
  in_addr A4;
  ASSERT_EQ(inet_pton(AF_INET, "192.168.0.1", &A4), 1);
  EXPECT_EQ(QvIPAddrToStr(A4), "192.168.0.1");

  struct TCase {
    const char* Addr;
    Cardinal Scope;
    const char* Text;
  };
  // The scope is appended only if it is not zero and the address is link-local: fe80::1 with scope
  // 5 gives fe80::1%5.
  const TCase Cases[] = {
      {"fe80::1", 5, "fe80::1%5"},
      {"fe80::1", 0, "fe80::1"},
      {"2001:db8::1", 5, "2001:db8::1"},  // no suffix for a global address
      {"::1", 0, "::1"},
      {"::", 0, "::"},
      {"::ffff:10.0.0.1", 0, "::ffff:10.0.0.1"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Addr);
    sockaddr_in6 S{};
    S.sin6_family = AF_INET6;
    ASSERT_EQ(inet_pton(AF_INET6, C.Addr, &S.sin6_addr), 1);
    S.sin6_scope_id = C.Scope;
    EXPECT_EQ(QvIPAddrToStr(S.sin6_addr, C.Scope), C.Text);
    EXPECT_EQ(QvIPAddrToStr(reinterpret_cast<sockaddr*>(&S)), C.Text);
    S.sin6_family = WS_AF_INET6;  // the Winsock family number reads alike
    EXPECT_EQ(QvIPAddrToStr(reinterpret_cast<sockaddr*>(&S)), C.Text);
  }
  sockaddr_in S4{};
  S4.sin_family = AF_INET;
  S4.sin_addr = A4;
  EXPECT_EQ(QvIPAddrToStr(reinterpret_cast<sockaddr*>(&S4)), "192.168.0.1");
  // A family that is neither IPv4 nor IPv6 has no text form and raises.
  sockaddr Other{};
  Other.sa_family = AF_UNIX;
  try {
    (void)QvIPAddrToStr(&Other);
    ADD_FAILURE() << "no raise";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Invalid socket fammilly");
  }
}

TEST(QvStrToIPAddr, TextToAddressBothWays) {
  in_addr A4;
  EXPECT_TRUE(QvStrToIPAddr("127.0.0.1", A4));
  EXPECT_EQ(QvIPAddrToStr(A4), "127.0.0.1");
  EXPECT_TRUE(QvStrToIPAddr("localhost", A4));
  EXPECT_EQ(QvIPAddrToStr(A4), "127.0.0.1");
  for (const char* Bad : {"", "999.1.1.1", "no.such.host.invalid", "::1"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(QvStrToIPAddr(Bad, A4));
    EXPECT_EQ(A4.s_addr, 0u);
  }
  in6_addr A6;
  // Preset to a value that cannot be the answer, so the 0 below shows that an address without a
  // scope resets it.
  Cardinal Scope = 7;
  EXPECT_TRUE(QvStrToIPAddr("::1", A6, Scope));
  EXPECT_EQ(QvIPAddrToStr(A6), "::1");
  EXPECT_EQ(Scope, 0u);
  EXPECT_TRUE(QvStrToIPAddr("[2001:db8::a]", A6));
  EXPECT_EQ(QvIPAddrToStr(A6), "2001:db8::a");
  EXPECT_TRUE(QvStrToIPAddr("fe80::1%1", A6, Scope));
  EXPECT_EQ(Scope, 1u);
  EXPECT_EQ(QvIPAddrToStr(A6, Scope), "fe80::1%1");
  // Assumes the loopback interface has index 1, as is usual on Linux.
  EXPECT_TRUE(QvStrToIPAddr("fe80::2%lo", A6, Scope));
  EXPECT_EQ(Scope, 1u);  // by interface name
  for (const char* Bad : {"", "1:2:3", "127.0.0.1x", "fe80::1%nosuchif0"}) {
    SCOPED_TRACE(Bad);
    EXPECT_FALSE(QvStrToIPAddr(Bad, A6, Scope));
  }
  EXPECT_EQ(QvResolveHostName(""), "");
  EXPECT_EQ(QvResolveHostName("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(QvResolveHostName("::1"), "::1");  // IPv4 first, then IPv6
  // The set limits the families tried, so an IPv6 literal finds nothing when only IPv4 is allowed.
  // In the next line the IPv6 attempt fails first and IPv4 then answers.
  EXPECT_EQ(QvResolveHostName("::1", {ipV4}), "");
  EXPECT_EQ(QvResolveHostName("127.0.0.1", {ipV6, ipV4}), "127.0.0.1");
}

bool SystemPingReaches(const char* AHost, bool AV6) {
  // Preset so that a ping that could not be started counts as not reached.
  int Status = -1;
  RunCommand(std::string("ping ") + (AV6 ? "-6 " : "-4 ") + "-c 1 -W 2 " + AHost + " >/dev/null 2>&1", &Status);
  return Status == 0;
}

TEST(Ping, LoopbackAgreesWithThePingTool) {
  if (!HaveCommand("ping")) GTEST_SKIP() << "no ping tool";
  // Without ping_group_range or root, no ICMP socket opens here, while the tool has its
  // own privileges: nothing to compare then.
  if (TIcmpHandle H = IcmpCreateFile()) IcmpCloseHandle(H);
  else GTEST_SKIP() << "this process may not open ICMP sockets";
  struct TCase {
    const char* Host;
    TQvIPAddrType Type;
    bool V6;
  };
  for (const TCase& C : {TCase{"127.0.0.1", ipV4, false}, TCase{"::1", ipV6, true}}) {
    SCOPED_TRACE(C.Host);
    const bool Tool = SystemPingReaches(C.Host, C.V6);
    TQvIPAddrType T = ipV4;
    std::string Addr;
    // Above the limit checked later, so a call that leaves it untouched fails.
    std::uint64_t Rtt = 99999;
    const TPingResult R = Ping(C.Host, 2000, T, Addr, Rtt, {C.Type});
    // Compares both ways: if the tool cannot reach the host, the function may not report success
    // either. This keeps the test valid on hosts without IPv6.
    EXPECT_EQ(R == prSuccess, Tool) << "result " << int(R);
    if (R == prSuccess) {
      EXPECT_EQ(T, C.Type);
      EXPECT_EQ(Addr, C.Host);
      EXPECT_LT(Rtt, 2000u);
    }
  }
  // No types: IPv4 first, which cannot reach "::1", then IPv6.
  TQvIPAddrType T = ipV4;
  std::string Addr;
  std::uint64_t Rtt = 0;
  if (SystemPingReaches("::1", true)) {
    EXPECT_EQ(Ping("::1", 2000, T, Addr, Rtt), prSuccess);
    EXPECT_EQ(T, ipV6);
  }
  // A name that cannot be resolved is reported as a general failure.
  EXPECT_EQ(Ping("no.such.host.invalid", 500, ipV4), prGeneralFailure);
}

// Adapters as `ip -o addr` lists them: "<idx>: <name>    inet <addr>/<len> ...".
TEST(TQvNetworkAdapters, MatchTheSystemsListing) {
  if (!HaveCommand("ip")) GTEST_SKIP() << "no ip tool";
  std::set<std::string> Expected;
  std::istringstream In(RunCommand("ip -o addr show"));
  std::string Line;
  while (std::getline(In, Line)) {
    std::istringstream L(Line);
    std::string Idx, Name, Family, Addr;
    L >> Idx >> Name >> Family >> Addr;
    if (Family != "inet" && Family != "inet6") continue;
    Idx.pop_back();  // "1:"
    Name = Name.substr(0, Name.find('@'));  // "eth0@if5"
    Expected.insert(Idx + " " + Name + " " + Addr);
  }
  ASSERT_FALSE(Expected.empty());
  TQvNetworkAdapters A(nullptr);
  std::set<std::string> Got;
  for (int I = 0; I < A.Count(); ++I) {
    const TQvNetworkAdapter* N = A.Adapter(I);
    for (int J = 0; J < N->IPAddresses()->Count(); ++J) {
      const TQvIPAddress* Ip = N->IPAddresses()->Address(J);
      std::string Text = Ip->AsString();
      Text = Text.substr(0, Text.find('%'));  // ip prints no scope
      Cardinal Len = 0;
      if (auto* V4 = dynamic_cast<const TQvIPV4AddressExt*>(Ip)) {
        in_addr M;
        inet_pton(AF_INET, V4->Mask().c_str(), &M);
        Len = static_cast<Cardinal>(__builtin_popcount(M.s_addr));
      } else if (auto* V6 = dynamic_cast<const TQvIPV6AddressExt*>(Ip)) {
        Len = V6->PrefixLength();
      }
      Got.insert(std::to_string(N->AdapterIndex()) + " " + N->Name() + " " + Text + "/" + std::to_string(Len));
    }
  }
  EXPECT_EQ(Got, Expected);
  // The adapter is named "lo", so finding it as "LO" shows that case is ignored.
  TQvNetworkAdapter* Lo = A.FindAdapter("LO");
  ASSERT_NE(Lo, nullptr);
  EXPECT_EQ(Lo->Address(), "");  // no hardware address
  EXPECT_EQ(A.FindAdapter("no-such-adapter"), nullptr);
  EXPECT_EQ(Lo->Interfaces()->Count() >= 1, true);
  EXPECT_EQ(Lo->Interfaces()->GetAdapterName(0), "lo");
  EXPECT_EQ(Lo->Interfaces()->GetInterfaceIdx(0), static_cast<Integer>(Lo->AdapterIndex()));
  EXPECT_EQ(Lo->RenewIPV4Address(), ERROR_NOT_SUPPORTED);
  // Notification registers and cancels without touching anything.
  A.SetOnInterfaceChanged([](TQvIPAddrType, Integer, bool, TMIB_NOTIFICATION_TYPE) {});
  EXPECT_TRUE(A.Notifying());
  A.SetOnInterfaceChanged(nullptr);
  EXPECT_FALSE(A.Notifying());
}

TEST(TQvIPAddress, Classes) {
  in_addr Zero{};
  EXPECT_TRUE(TQvIPV4Address(Zero).IsEmpty());
  in_addr A;
  inet_pton(AF_INET, "10.0.0.1", &A);
  const TQvIPV4AddressExt E(A, 24);
  EXPECT_FALSE(E.IsEmpty());
  EXPECT_EQ(E.Mask(), "255.255.255.0");
  // A prefix longer than 32 bits gives an empty mask, not a full one.
  EXPECT_EQ(TQvIPV4AddressExt(A, 33).Mask(), "0.0.0.0");
  in6_addr Z6{};
  EXPECT_TRUE(TQvIPV6Address(Z6, 0).IsEmpty());
  // The base class stands for no family, so asking for its type raises.
  EXPECT_THROW((void)TQvIPAddress().IPType(), Exception);
  TQvIPAddressList L;
  L.Add(new TQvIPV4Address(A));
  EXPECT_EQ(L.Count(), 1);
  EXPECT_EQ(L.Address(0)->AsString(), "10.0.0.1");
  EXPECT_TRUE(L.IsEmpty());  // the list keeps the base's answers
}

// Receives on UDP ports 9 and 7 of a loopback address of its own (all of 127/8 is local).
TEST(QvWakeOnLan, SendsTheMagicPacketWhereAsked) {
  std::mt19937 Rng(std::random_device{}());
  // Each of the last two parts lies between 1 and 250, which makes it unlikely that two test runs
  // at the same time choose the same address and receive each other's packets.
  const std::string Host = "127.77." + std::to_string(Rng() % 250 + 1) + "." + std::to_string(Rng() % 250 + 1);
  int Socks[2];
  const int Ports[2] = {9, 7};
  for (int I = 0; I < 2; ++I) {
    Socks[I] = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in S{};
    S.sin_family = AF_INET;
    S.sin_port = htons(static_cast<std::uint16_t>(Ports[I]));
    inet_pton(AF_INET, Host.c_str(), &S.sin_addr);
    if (bind(Socks[I], reinterpret_cast<sockaddr*>(&S), sizeof S) != 0) {
      // At this point socket 0 is open in either case and socket 1 only if the second bind failed,
      // so just those are closed.
      close(Socks[0]);
      if (I) close(Socks[1]);
      GTEST_SKIP() << "cannot bind UDP port " << Ports[I] << " (needs root)";
    }
  }
  for (const char* Mac : {"01-23-45-67-89-AB", "01:23:45:67:89:ab", "0123456789AB"}) {
    SCOPED_TRACE(Mac);
    ASSERT_TRUE(QvWakeOnLan(Mac, Host));
    for (int Sock : Socks) {
      int Count = 0;
      std::uint8_t Buf[200];
      pollfd P{Sock, POLLIN, 0};
      // Reads until 200 milliseconds pass without a packet, so surplus packets are counted too.
      while (poll(&P, 1, 200) > 0) {
        const ssize_t N = recv(Sock, Buf, sizeof Buf, 0);
        // Six bytes of 0xFF plus 16 copies of the six-byte address make 102. Copy R starts at 6 +
        // 6 * R, so the last one starts at 96 and fills the packet.
        ASSERT_EQ(N, 102);
        for (int I = 0; I < 6; ++I) EXPECT_EQ(Buf[I], 0xFF);
        const std::uint8_t M[6] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB};
        for (int R = 0; R < 16; ++R) EXPECT_EQ(std::memcmp(Buf + 6 + 6 * R, M, 6), 0) << R;
        ++Count;
      }
      // Each call sends ten packets to each of the two ports.
      EXPECT_EQ(Count, 10);
    }
  }
  close(Socks[0]);
  close(Socks[1]);
  EXPECT_FALSE(QvWakeOnLan("0123456789", Host));      // ten digits
  EXPECT_FALSE(QvWakeOnLan("0123456789AB", "not an address"));  // never falls back to broadcast
}

TEST(QvLocalHost, NameAndAddresses) {
  char Buf[256] = {};
  // One byte less than the buffer is offered, so the zeroed last byte ends the text even for a
  // very long name.
  gethostname(Buf, sizeof Buf - 1);
  EXPECT_EQ(QvGetHostName(), Buf);
  TStringList L;
  QvGetLocalIPs(&L, true, true);  // only adapters with a gateway; may be none
  for (int I = 0; I < L.Count(); ++I) EXPECT_NE(L.Strings(I), "127.0.0.1");
  (void)QvGetMacAddress();
}

TEST(FirewallAndWlan, AnswerHonestlyWhereLinuxHasNone) {
  EXPECT_FALSE(QvWindowsFirewallEnabled());
  EXPECT_FALSE(QvWindowsFirewallAppIsEnabled("/usr/bin/app"));
  try {
    QvWindowsFirewallEnableApp("/usr/bin/app");
    ADD_FAILURE() << "no raise";
  } catch (const EOleSysError& E) {
    // The same error that COM gives for an unregistered class, so callers can handle it as they
    // would a missing service.
    EXPECT_EQ(E.ErrorCode(), REGDB_E_CLASSNOTREG);
  }
  EXPECT_NO_THROW(QvWindowsFirewallRemoveApp("/usr/bin/app"));
  // Placed after the firewall checks, so those have run even where a wireless device makes the
  // rest pointless.
  if (WlanAvailable()) GTEST_SKIP() << "this host has a wireless device";
  try {
    Cardinal V = 0;
    (void)WlanOpenHandle(V);
    ADD_FAILURE() << "no raise";
  } catch (const EAssertionFailed& E) {
    // Looks for the sentence inside the message, so text around it does not matter.
    EXPECT_NE(E.Message().find("There is no function WlanOpenHandle in the specfied library."), std::string::npos);
  }
}

}  // namespace
