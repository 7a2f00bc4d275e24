/*
 * Sends commands over a blocking client socket and, where an answer is wanted, waits for its first
 * bytes and collects it up to a terminator. Both sending methods connect on demand and leave the
 * connection open on success, so later calls reuse it. Errors disconnect and reach the caller.
 */
#include "Components/network/ip/uQvTCPClient.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <chrono>
#include <thread>

namespace qv {

TQvTCPClient::TQvTCPClient(TComponent* AOwner) : TClientSocket(AOwner) { SetClientType(ctBlocking); }

void TQvTCPClient::Send(std::string_view ACmd) {
  try {
    if (!GetActive()) Connect();
    TWinSocketStream S(Socket(), static_cast<Cardinal>(FTimeOut));
    S.WriteBuffer(ACmd.data(), static_cast<Int64>(ACmd.size()));
  } catch (...) {
    Disconnect();
    throw;
  }
}

RawByteString TQvTCPClient::SendCmd(std::string_view ACmd, char ATerminator) {
  try {
    if (!GetActive()) Connect();
    // FTimeOut limits only the wait for the first bytes; later reads run under this stream's own
    // 1000.
    TWinSocketStream S(Socket(), 1000);
    TQvStringStream Result(0, 16);
    S.WriteBuffer(ACmd.data(), static_cast<Int64>(ACmd.size()));
    InternalWaitForData(&S, FTimeOut, true);
    InternalReadSocket(&S, &Result, ATerminator);
    return Result.GetBytes();
  } catch (...) {
    // Disconnecting keeps the rest of a half-read answer from being taken as the reply to the next
    // command.
    Disconnect();
    throw;
  }
}

bool TQvTCPClient::InternalWaitForData(TWinSocketStream* AStream, Integer ATimeOut, bool ARaise) {
  using namespace std::chrono;
  const auto Start = steady_clock::now();
  bool Data = false;
  for (;;) {
    Data = AStream->WaitForData(100);
    if (Data) break;
    std::this_thread::sleep_for(milliseconds(100));
    // Checked after the poll and pause, so even a zero timeout polls once.
    if (duration_cast<milliseconds>(steady_clock::now() - Start).count() > ATimeOut) break;
  }
  if (!Data && ARaise)
    throw EQvSocketWaitForData(
        "The server did not send data within the specified timeframe!\r\nThis can be caused by a low WaitForData "
        "value!");
  return Data;
}

void TQvTCPClient::InternalReadSocket(TWinSocketStream* AStream, TStream* ADest, char ATerminator) {
  char Buf[1024];
  Int64 Total = 0;
  for (;;) {
    const Int64 N = AStream->Read(Buf, sizeof Buf);
    if (N > 0) {
      Total += N;
      // Tested before writing: with a limit of 1500, a second full block makes 2048 and throws,
      // leaving 1024 bytes in ADest.
      if (Total > FMaxAnswerSize)
        throw EQvSocketError::CreateError(
            10040, Format("The answer exceeds the maximum size of %d bytes!", FMaxAnswerSize));
      ADest->WriteBuffer(Buf, N);
    }
    if (!GetActive())
      throw EQvSocketNotAllDataRetrieved("The connection has dropped before the result could be fetched!");
    // Only a block's last byte is compared, so a terminator inside it does not end reading.
    if (N == 0 || Buf[N - 1] == ATerminator) return;
  }
}

}  // namespace qv
