// The request reader on arbitrary bytes fed in arbitrary splits: heads, then bodies in
// Content-Length or chunked framing, then the next pipelined request.
#include "Platform/httpapi/HttpParser.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace qv::httpapi;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  if (ASize < 1) return 0;
  // The first byte picks the split step, so one input covers several arrival patterns.
  const std::size_t Step = 1 + AData[0] % 64;
  const std::string Wire(reinterpret_cast<const char*>(AData + 1), ASize - 1);
  THttpLimits Limits;
  Limits.MaxRequestLine = 512;
  Limits.MaxHeaderBytes = 2048;
  Limits.MaxHeaderCount = 32;
  Limits.MaxBodyBytes = 4096;
  THttpHeadParser Parser(Limits);
  std::size_t Pos = 0, Have = 0;
  for (int Requests = 0; Requests < 16 && Pos < Wire.size(); ++Requests) {
    THttpRequestHead Head;
    std::size_t HeadLen = 0;
    THttpOutcome St = THttpOutcome::More;
    Parser.Reset();
    while (St == THttpOutcome::More) {
      Have = std::min(Wire.size(), Have + Step);
      St = Parser.Parse(Wire.data() + Pos, Have - Pos, Head, HeadLen);
      if (St == THttpOutcome::More && Have == Wire.size()) return 0;
    }
    if (St != THttpOutcome::Done) return 0;
    Pos += HeadLen;
    THttpCookedUrl Url;
    HttpCookUrl(Head.Target, Head.Find("Host"), false, 80, "localhost", Url);
    THttpBodyDecoder Body;
    Body.Start(Head.Chunked, Head.ContentLength, Limits.MaxBodyBytes);
    std::string Out;
    while (!Body.Done()) {
      if (Pos >= Have) Have = std::min(Wire.size(), Have + Step);
      if (Pos >= Have) return 0;
      std::size_t Used = 0;
      St = Body.Feed(Wire.data() + Pos, Have - Pos, &Out, 1024, Used);
      Pos += Used;
      if (St != THttpOutcome::More && St != THttpOutcome::Done) return 0;
      if (Out.size() > 1024) Out.clear();
      if (Used == 0 && St == THttpOutcome::More && Have == Wire.size()) return 0;
    }
    if (Have < Pos) Have = Pos;
  }
  return 0;
}
