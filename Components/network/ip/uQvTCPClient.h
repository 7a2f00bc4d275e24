// A small blocking TCP client for line-style request and reply exchanges: connect on
// demand, write a command, wait for the first byte of the answer, then read until a
// chunk of the answer ends with the terminator.
#pragma once

#include "Components/network/ip/uQvIPHelper.h"
#include "Platform/ipnet/ScktComp.h"
#include "Platform/rtl/Streams.h"

#include <string>
#include <string_view>

namespace qv {

/// Set Host and Port, then Send or SendCmd; any failure during an exchange leaves the
/// client disconnected, and the next exchange connects anew. One exchange at a time.
class TQvTCPClient : public TClientSocket {
public:
  explicit TQvTCPClient(TComponent* AOwner);

  /// Milliseconds to wait for the first byte of an answer (default 10000).
  [[nodiscard]] Integer GetTimeOut() const noexcept { return FTimeOut; }
  void SetTimeOut(Integer Value) noexcept { FTimeOut = Value; }
  /// Most bytes one answer may have (default 1 MiB); a longer answer fails with
  /// EQvSocketError (10040) instead of growing without end.
  [[nodiscard]] Integer GetMaxAnswerSize() const noexcept { return FMaxAnswerSize; }
  void SetMaxAnswerSize(Integer Value) noexcept { FMaxAnswerSize = Value; }

  void Connect() { SetActive(true); }
  void Disconnect() { SetActive(false); }
  /// Writes ACmd; reads nothing.
  void Send(std::string_view ACmd);
  /// Writes ACmd and returns the answer, terminator included. Raises
  /// EQvSocketWaitForData when no byte comes within TimeOut, EQvSocketNotAllDataRetrieved
  /// when the peer closes while the answer is read; an answer that stops without the
  /// terminator for 1000 ms is returned as it is.
  [[nodiscard]] RawByteString SendCmd(std::string_view ACmd, char ATerminator);

protected:
  /// Waits in 100 ms steps until data is there or ATimeOut ms have passed.
  bool InternalWaitForData(TWinSocketStream* AStream, Integer ATimeOut, bool ARaise);
  /// Reads 1024-byte chunks into ADest until a chunk ends with ATerminator or a read
  /// returns nothing.
  void InternalReadSocket(TWinSocketStream* AStream, TStream* ADest, char ATerminator);

private:
  Integer FTimeOut = 10000;
  Integer FMaxAnswerSize = 1 << 20;
};

}  // namespace qv
