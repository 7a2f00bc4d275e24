// qvhttp: a small HTTP client on the client facade.
//
//   qvhttp [--winhttp|--wininet] [-X METHOD] [-H 'Name: value'] [-d DATA] [-u USER:PASS]
//          [--proxy URL] URL
//
// Sends one request (GET, or POST when -d is given, unless -X names the method) and
// prints the status line, the response headers, a blank line and the body. Credentials
// of -u answer the server's challenge; a proxy URL may carry the proxy's own
// credentials (http://user:pass@host:port). Exit status: 0 for a response below 400,
// 1 for an error status, 2 for a transport failure or bad arguments.
#include "Components/network/client/uQvHTTPClient.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace qv;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qvhttp [--winhttp|--wininet] [-X METHOD] [-H 'Name: value'] [-d DATA] [-u USER:PASS] "
               "[--proxy URL] URL\n");
  return 2;
}

bool MethodOf(const std::string& AText, TQvHTTPMethod& AMethod) {
  for (int M = httpTRACE; M <= httpPATCH; ++M)
    if (SameText(AText, QvHTTPMethod[M])) {
      AMethod = static_cast<TQvHTTPMethod>(M);
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  bool NTService = true;
  std::string Method, Data, User, Proxy, Url;
  bool HasData = false;
  std::vector<std::pair<std::string, std::string>> Headers;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    auto Next = [&]() -> const char* { return I + 1 < argc ? argv[++I] : nullptr; };
    if (A == "--winhttp") {
      NTService = true;
    } else if (A == "--wininet") {
      NTService = false;
    } else if (A == "-X" || A == "-H" || A == "-d" || A == "-u" || A == "--proxy") {
      const char* V = Next();
      if (!V) return Usage();
      if (A == "-X") Method = V;
      if (A == "-d") Data = V, HasData = true;
      if (A == "-u") User = V;
      if (A == "--proxy") Proxy = V;
      if (A == "-H") {
        const std::string H = V;
        const std::size_t C = H.find(':');
        if (C == std::string::npos || C == 0) return Usage();
        Headers.emplace_back(Trim(H.substr(0, C)), Trim(H.substr(C + 1)));
      }
    } else if (!A.empty() && A[0] == '-') {
      return Usage();
    } else if (Url.empty()) {
      Url = A;
    } else {
      return Usage();
    }
  }
  if (Url.empty()) return Usage();
  TQvHTTPMethod M = HasData ? httpPOST : httpGET;
  if (!Method.empty() && !MethodOf(Method, M)) {
    std::fprintf(stderr, "qvhttp: unknown method %s\n", Method.c_str());
    return 2;
  }
  try {
    IRef<IQvHTTPClient> Client(new TQvHTTPClient(NTService));
    if (!User.empty()) {
      const std::size_t C = User.find(':');
      TQvCredentials Cr;
      Cr.SetUserName(User.substr(0, C));
      if (C != std::string::npos) Cr.SetPassword(User.substr(C + 1));
      Client->SetCredentials(&Cr);
    }
    if (!Proxy.empty()) {
      const TQvURLData P = QvDecodeURL(Proxy.find("://") == std::string::npos ? "http://" + Proxy : Proxy);
      Client->GetSession()->SetProxyServer(P.Hostname + (P.Port ? ":" + std::to_string(P.Port) : ""));
      if (!P.Username.empty() || !P.Password.empty()) {
        TQvCredentials Cr;
        Cr.SetUserName(QvURLDecode(P.Username));
        Cr.SetPassword(QvURLDecode(P.Password));
        Client->SetProxyCredentials(&Cr);
      }
    }
    std::string ContentType;
    for (const auto& [N, V] : Headers)
      if (SameText(N, "Content-Type")) ContentType = V;
    if (HasData && ContentType.empty()) ContentType = "application/x-www-form-urlencoded";
    IRef<IQvHTTPRequestEx> R = Client->PrepareRequest(M, Url, UTF8String(Data), ContentType);
    for (const auto& [N, V] : Headers)
      if (!SameText(N, "Content-Type")) R->AddHeader(N, V);
    IRef<IQvHTTPResponse> Resp = R->SendRequest();
    TQvHTTPHeaderList* H = Resp->GetHeaders();
    for (int I = 0; I < H->Count(); ++I) std::printf("%s\n", H->GetLine(I).c_str());
    std::printf("\n");
    const std::string Body = Resp->GetResponse();
    std::fwrite(Body.data(), 1, Body.size(), stdout);
    if (!Body.empty() && Body.back() != '\n') std::printf("\n");
    return Resp->GetStatus().StatusCode >= 400 ? 1 : 0;
  } catch (const Exception& E) {
    std::fprintf(stderr, "qvhttp: %s\n", E.Message().c_str());
    return 2;
  }
}
