/*
 * Opens TCP connections with a time-out and moves bytes over them through a stream. SetActive
 * passes host and port to Connect, which tries the resolved addresses in turn and keeps the first
 * descriptor that connects. That descriptor is the only connection state: it is -1 when closed,
 * and Connected and Active are both derived from it. The stream borrows the socket and polls
 * before each transfer. Failed system calls reach the caller as ESocketError with a Winsock code.
 */
#include "Platform/ipnet/ScktComp.h"

#include "Platform/ipnet/Winsock.h"
#include "Platform/rtl/SysUtils.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace qv {

namespace {
std::string ErrorText(int ACode) {
  switch (ACode) {
    case WSAHOST_NOT_FOUND: return "Host not found";
    case WSATRY_AGAIN: return "Temporary failure in name resolution";
    case WSANO_RECOVERY: return "Non-recoverable failure in name resolution";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSAENOTCONN: return "Socket is not connected";
    default: return "Socket error";
  }
}

// Reads errno itself, so it must run straight after the failed call. It always throws; the return
// type is nominal.
int Fail(std::string_view AApi) {
  const int Code = WSAErrorFromErrno(errno);
  throw ESocketError(Code, AApi);
}
}  // namespace

ESocketError::ESocketError(int AErrorCode, std::string_view AApi)
    : Exception(Format("Socket error: %s (%d), on API '%s'", ErrorText(AErrorCode), AErrorCode, std::string(AApi))),
      FErrorCode(AErrorCode) {}

TCustomWinSocket::~TCustomWinSocket() { Close(); }

void TCustomWinSocket::Close() noexcept {
  if (FHandle >= 0) {
    ::close(FHandle);
    FHandle = -1;
  }
}

void TCustomWinSocket::Connect(std::string_view AHost, int APort, Cardinal ATimeoutMs) {
  // Drops an earlier connection first, so a failed attempt leaves the socket closed and not on its
  // old peer.
  Close();
  WSAStartup(0x0202);
  std::vector<sockaddr_storage> Addrs;
  if (const int R = GetAddrInfo(AHost, AF_UNSPEC, Addrs); R != 0 || Addrs.empty())
    throw ESocketError(R != 0 ? R : WSAHOST_NOT_FOUND, "getaddrinfo");
  int LastCode = WSAECONNREFUSED;
  for (sockaddr_storage& A : Addrs) {
    socklen_t Len;
    if (A.ss_family == AF_INET) {
      // The lookup was made without a service, so its addresses carry port 0 and the wanted port
      // is filled in here in network byte order.
      reinterpret_cast<sockaddr_in*>(&A)->sin_port = htons(static_cast<std::uint16_t>(APort));
      Len = sizeof(sockaddr_in);
    } else {
      reinterpret_cast<sockaddr_in6*>(&A)->sin6_port = htons(static_cast<std::uint16_t>(APort));
      Len = sizeof(sockaddr_in6);
    }
    const int Fd = ::socket(A.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (Fd < 0) Fail("socket");
    int R = ::connect(Fd, reinterpret_cast<sockaddr*>(&A), Len);
    // On a non-blocking socket connect only starts the handshake; poll then bounds the wait,
    // counted afresh for each address.
    if (R < 0 && errno == EINPROGRESS) {
      pollfd P{Fd, POLLOUT, 0};
      R = ::poll(&P, 1, static_cast<int>(ATimeoutMs));
      if (R == 0) {
        errno = ETIMEDOUT;
        R = -1;
      } else if (R > 0) {
        int Err = 0;
        socklen_t EL = sizeof Err;
        // Writable means the attempt has ended, not that it succeeded. SO_ERROR holds the outcome,
        // and 0 is a connection.
        getsockopt(Fd, SOL_SOCKET, SO_ERROR, &Err, &EL);
        if (Err != 0) {
          errno = Err;
          R = -1;
        } else {
          R = 0;
        }
      }
    }
    if (R == 0) {
      const int Flags = fcntl(Fd, F_GETFL);
      // Only the connect needed non-blocking mode; the stream's recv and send expect a blocking
      // descriptor.
      fcntl(Fd, F_SETFL, Flags & ~O_NONBLOCK);
      const int One = 1;
      // Without this, small writes could be held back until earlier data is acknowledged.
      setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
      FHandle = Fd;
      return;
    }
    // Taken before close, which may change errno. If no address works, the last one's code is
    // thrown.
    LastCode = WSAErrorFromErrno(errno);
    ::close(Fd);
  }
  throw ESocketError(LastCode, "connect");
}

TClientSocket::TClientSocket(TComponent* AOwner) : TComponent(AOwner) {}
TClientSocket::~TClientSocket() = default;

void TClientSocket::SetActive(bool Value) {
  if (Value == GetActive()) return;
  if (Value) FSocket.Connect(FHost, FPort, 30000);
  else FSocket.Close();
}

// The socket is borrowed, not owned, and must outlive the stream.
TWinSocketStream::TWinSocketStream(TCustomWinSocket* ASocket, Cardinal ATimeOut) : FSocket(ASocket), FTimeOut(ATimeOut) {}

bool TWinSocketStream::WaitForData(Cardinal ATimeout) {
  if (!FSocket->Connected()) return false;
  pollfd P{FSocket->SocketHandle(), POLLIN, 0};
  int R;
  do R = ::poll(&P, 1, static_cast<int>(ATimeout));
  while (R < 0 && errno == EINTR);
  if (R < 0) Fail("poll");
  return R > 0;
}

Int64 TWinSocketStream::Read(void* Buffer, Int64 Count) {
  // A 0 can mean no request, a closed socket, a time-out or the peer's close; Connected tells
  // afterwards whether the connection remains.
  if (Count <= 0 || !WaitForData(FTimeOut)) return 0;
  ssize_t N;
  do N = ::recv(FSocket->SocketHandle(), Buffer, static_cast<std::size_t>(Count), 0);
  while (N < 0 && errno == EINTR);
  if (N == 0) {  // the peer closed the connection
    FSocket->Close();
    return 0;
  }
  if (N < 0) {
    // Saves errno across Close so that Fail reports the recv error.
    const int E = errno;
    FSocket->Close();
    errno = E;
    Fail("recv");
  }
  return N;
}

Int64 TWinSocketStream::Write(const void* Buffer, Int64 Count) {
  if (!FSocket->Connected()) throw ESocketError(WSAENOTCONN, "send");
  const auto* P = static_cast<const char*>(Buffer);
  Int64 Done = 0;
  // send may take only part of the data, so the loop goes on from Done. The time-out applies to
  // each wait, not to the whole write, and unlike in Read an error leaves the socket open.
  while (Done < Count) {
    pollfd Pf{FSocket->SocketHandle(), POLLOUT, 0};
    const int R = ::poll(&Pf, 1, static_cast<int>(FTimeOut));
    if (R == 0) throw ESocketError(WSAETIMEDOUT, "send");
    if (R < 0) {
      if (errno == EINTR) continue;
      Fail("poll");
    }
    const ssize_t N = ::send(FSocket->SocketHandle(), P + Done, static_cast<std::size_t>(Count - Done), MSG_NOSIGNAL);
    if (N < 0) {
      if (errno == EINTR) continue;
      Fail("send");
    }
    Done += N;
  }
  return Done;
}

Int64 TWinSocketStream::Seek(Int64, TSeekOrigin) { return 0; }

}  // namespace qv
