// The pipe frame reader on arbitrary messages: every field it reports must lie inside
// the message, and the payload it points at is read whole (ASan catches any overrun).
#include "Components/network/pipes/uQvNamedPipes.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace qv;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* AData, std::size_t ASize) {
  // An exact-size copy, so reading one byte past the message is an error.
  std::vector<Byte> Msg(AData, AData + ASize);
  const detail::TQvPipeFrame F = detail::QvReadPipeFrame(Msg.data(), Msg.size());
  using K = detail::TQvPipeFrameKind;
  if (F.Kind == K::Data || F.Kind == K::CmdRequest || F.Kind == K::CmdResponse) {
    const auto* B = reinterpret_cast<const TQvDataBuffer*>(Msg.data() + F.DataOffset);
    UInt32 Size;
    std::memcpy(&Size, Msg.data() + F.DataOffset + 1, 4);
    if (F.DataOffset + 5 + static_cast<std::uint64_t>(Size) + 4 > Msg.size()) std::abort();
    unsigned Sum = 0;
    for (UInt32 I = 0; I < Size; ++I) Sum += B->Data()[I];
    PQvDataBuffer Copy = QvCloneDataBuffer(B);
    if (std::memcmp(Copy->Data(), B->Data(), Size) != 0) std::abort();
    QvFreeDataBuffer(Copy);
    (void)Sum;
  } else if (F.Kind == K::PingRequest || F.Kind == K::PingResponse) {
    if (Msg.size() != 21) std::abort();
  } else if (F.Kind == K::NetworkCheck) {
    if (Msg.size() != 13) std::abort();
  }
  return 0;
}
