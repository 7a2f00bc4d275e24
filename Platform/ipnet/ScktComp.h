// The blocking client socket component of the run-time library, on BSD sockets and
// poll: host and port settings, the connection (Active) and the socket stream through
// which a blocking client reads and writes with time-outs.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"

#include <string>
#include <string_view>

namespace qv {

/// A socket failure: the Winsock code, the system's text and the call that failed.
class ESocketError : public Exception {
public:
  ESocketError(int AErrorCode, std::string_view AApi);
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode;
};

enum TClientType : std::uint8_t { ctNonBlocking, ctBlocking };

/// The connected socket of a client.
class TCustomWinSocket : public TObject {
public:
  TCustomWinSocket() = default;
  ~TCustomWinSocket() override;
  TCustomWinSocket(const TCustomWinSocket&) = delete;
  TCustomWinSocket& operator=(const TCustomWinSocket&) = delete;

  [[nodiscard]] int SocketHandle() const noexcept { return FHandle; }
  [[nodiscard]] bool Connected() const noexcept { return FHandle >= 0; }
  /// Connects to AHost (name or address, IPv4 or IPv6) and APort within ATimeoutMs;
  /// raises ESocketError (WSAHOST_NOT_FOUND, WSAECONNREFUSED, WSAETIMEDOUT, ...).
  void Connect(std::string_view AHost, int APort, Cardinal ATimeoutMs);
  /// Closes the connection (nothing when closed).
  void Close() noexcept;

private:
  int FHandle = -1;
};

/// A client connection to Host:Port. Setting Active connects (raising ESocketError on
/// failure, leaving it inactive) or closes.
class TClientSocket : public TComponent {
public:
  explicit TClientSocket(TComponent* AOwner);
  ~TClientSocket() override;

  [[nodiscard]] const std::string& GetHost() const noexcept { return FHost; }
  void SetHost(std::string_view Value) { FHost = Value; }
  [[nodiscard]] int GetPort() const noexcept { return FPort; }
  void SetPort(int Value) noexcept { FPort = Value; }
  [[nodiscard]] TClientType GetClientType() const noexcept { return FClientType; }
  void SetClientType(TClientType Value) noexcept { FClientType = Value; }
  [[nodiscard]] bool GetActive() const noexcept { return FSocket.Connected(); }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  [[nodiscard]] TCustomWinSocket* Socket() noexcept { return &FSocket; }

private:
  std::string FHost;
  int FPort = 0;
  TClientType FClientType = ctNonBlocking;
  TCustomWinSocket FSocket;
};

/// Reads and writes a connected socket with a time-out. A read waits up to TimeOut ms
/// for data and answers 0 when none came; a read that finds the peer gone closes the
/// socket (so the client reads inactive) and answers 0. Writes send everything or raise.
class TWinSocketStream : public TStream {
public:
  TWinSocketStream(TCustomWinSocket* ASocket, Cardinal ATimeOut);
  /// Whether data (or the peer's close) is there within ATimeout ms.
  [[nodiscard]] bool WaitForData(Cardinal ATimeout);
  Int64 Read(void* Buffer, Int64 Count) override;
  Int64 Write(const void* Buffer, Int64 Count) override;
  /// Not seekable: answers 0.
  Int64 Seek(Int64 Offset, TSeekOrigin Origin) override;
  [[nodiscard]] Cardinal TimeOut() const noexcept { return FTimeOut; }

private:
  TCustomWinSocket* FSocket;
  Cardinal FTimeOut;
};

}  // namespace qv
