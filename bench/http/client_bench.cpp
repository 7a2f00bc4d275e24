// The client case of bench/http/run: COUNT keep-alive GETs of one URL through a client
// back end, each body read; prints the requests per second and the body bytes. A URL
// ending in "?" gets the request's number appended (1..COUNT), as curl's URL globbing
// does.
//   qv_bench_httpclient winhttp|wininet URL COUNT
#include "Components/network/client/uQvHTTPClient.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

using namespace qv;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: qv_bench_httpclient winhttp|wininet URL COUNT\n");
    return 2;
  }
  const bool NTService = std::string(argv[1]) == "winhttp";
  const std::string Url = argv[2];
  const long Count = std::atol(argv[3]);
  try {
    IRef<IQvHTTPClient> Client(new TQvHTTPClient(NTService));
    std::size_t Bytes = 0;
    const auto T0 = std::chrono::steady_clock::now();
    const bool Numbered = !Url.empty() && Url.back() == '?';
    for (long I = 1; I <= Count; ++I) {
      IRef<IQvHTTPResponse> R = Client->Request(httpGET, Numbered ? Url + std::to_string(I) : Url, true);
      Bytes += R->GetResponse().size();
    }
    const double S = std::chrono::duration<double>(std::chrono::steady_clock::now() - T0).count();
    std::printf("%.0f %zu\n", static_cast<double>(Count) / S, Bytes);
    return 0;
  } catch (const Exception& E) {
    std::fprintf(stderr, "qv_bench_httpclient: %s\n", E.Message().c_str());
    return 1;
  }
}
