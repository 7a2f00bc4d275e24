// The server behind the calls: listeners, reactor threads, connections, routing, queues,
// and the blocking receive and send calls.
//
// Locks, always taken in this order: a connection's lock, the API lock, a queue's lock,
// the request-table lock. A connection's socket is only touched under its lock; a
// sender waits for room with the lock released (the socket is then only shut down, not
// closed, by others, so the wait ends).
#include "Platform/httpapi/Http.h"
#include "Platform/httpapi/HttpApi_Impl.h"
#include "Platform/httpapi/HttpParser.h"
#include "Platform/httpapi/HttpStatus.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/detail/HttpSyntax.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <thread>
#include <unordered_map>

namespace qv::httpapi {

namespace {

using TClock = std::chrono::steady_clock;
constexpr std::size_t cBodyWindow = 256 * 1024;  // decoded body bytes held for the reader
constexpr std::size_t cReadChunk = 16384;

struct TQueue;
struct TConn;

// One request from delivery to its last response byte. It is reachable by id through gRequests
// until ForgetRequest. It owns its connection while the connection's Current owns it; Process and
// CloseNow break that cycle by resetting Current.
struct TRequest {
  HTTP_REQUEST_ID Id = 0;
  std::shared_ptr<TConn> Conn;
  THttpRequestHead Head;
  THttpCookedUrl Url;
  std::size_t HeadBytes = 0;
  HTTP_URL_CONTEXT Context = 0;
  std::string Known[HttpHeaderRequestMaximum];
  std::vector<std::pair<std::string, std::string>> Unknown;
  // body and response state, under the connection's lock
  THttpBodyDecoder Body;
  // Decoded bytes that wait for the application. Process limits what it decodes to the room left
  // in cBodyWindow, so a slow reader holds back the client instead of filling memory.
  std::string BodyBuf;
  bool BodyFailed = false;
  bool ContinueSent = false;
  // Once set, the layer can no longer send an error page for this request; a failure then has to
  // end the connection.
  bool HeaderSent = false;
  // The answer is finished or the request was given up. Body bytes that still come are decoded
  // without output, only to find where the next request begins.
  bool Complete = false;
  bool ChunkedOut = false;
  bool CloseAfter = false;
  // HEAD requests and statuses without a body: chunk data handed in by the application is then not
  // sent.
  bool NoBody = false;
  bool BodyReadStarted = false;
  TClock::time_point BodyReadStart;
  // The built head waits here until the first chunks are sent, so both can leave in one write.
  std::string PendingHead;
  // Waited on with the connection's lock, which also guards the state the reader tests.
  std::condition_variable BodyCv;
};

// One accepted socket and its protocol state. PeerEOF means the client sends no more, Draining
// that the answer is out and input is dropped, Closed that the connection is over although the
// descriptor may stay open while Busy is above zero.
struct TConn {
  std::mutex M;
  HTTP_CONNECTION_ID Id = 0;
  int Fd = -1;
  SSL* Ssl = nullptr;
  bool Tls = false;
  bool HandshakeDone = false;
  bool Closed = false;
  bool PeerEOF = false;
  bool Draining = false;
  bool ReadStalled = false;  // reading stopped at a full buffer with the socket unread
  // Counts the writers that may be polling the socket with the lock released. The descriptor must
  // stay open while it is above zero, or its number could be given to another file under them.
  int Busy = 0;
  // Unread input runs from InOff to the end of In. Consuming moves InOff instead of erasing, and
  // ReadAvailable empties the string once all of it is used.
  std::string In;
  std::size_t InOff = 0;
  THttpHeadParser Parser{THttpLimits{}};
  THttpLimits Limits;
  bool HeadStarted = false;
  // HeadStart limits how long a head may take, LastActive how long a connection may idle, and
  // Deadline how long draining may last; Sweep compares them.
  TClock::time_point HeadStart, LastActive, Deadline;
  std::shared_ptr<TRequest> Current;
  std::vector<HANDLE> DisconnectEvents;
  sockaddr_storage Remote{}, Local{};
  USHORT LocalPort = 0;
  std::size_t InLen() const noexcept { return In.size() - InOff; }
  // Also covers connections that did not reach a reactor, such as those without a TLS context.
  // CloseFd clears both members, so nothing is freed twice.
  ~TConn() {
    if (Ssl) SSL_free(Ssl);
    if (Fd >= 0) ::close(Fd);
  }
};

// Requests waiting for a receiver, guarded by M. Handles counts the open handles; when the last
// one goes the queue is closed for good and the waiters are woken.
struct TQueue {
  std::mutex M;
  std::condition_variable Cv;
  std::deque<std::shared_ptr<TRequest>> Items;
  std::map<HTTP_REQUEST_ID, std::shared_ptr<TRequest>> Held;  // too big for the first buffer
  bool Closed = false;
  int Handles = 0;
  std::string Name;
  // Limits Items alone: a request moved to Held no longer counts.
  ULONG MaxLength = 1000;
  int Verbosity = 0;
  bool Enabled = true;
};

struct TQueueHandle : THandleObject {
  std::shared_ptr<TQueue> Queue;
};

// A registered prefix. A nonzero Group means the queue is looked up through the group at routing
// time, else Queue is used. Both ways lead to weak references, so a route does not keep a closed
// queue alive.
struct TRoute {
  bool Https = false;
  int HostKind = 1;  // 0 strong wildcard "+", 1 a host name, 2 weak wildcard "*"
  std::string Host;
  USHORT Port = 0;
  std::string Path;  // lower case, ends with "/"
  std::string Text;  // the prefix as registered (lower case)
  std::weak_ptr<TQueue> Queue;  // version 1: the queue itself
  HTTP_URL_GROUP_ID Group = 0;  // version 2: the group
  HTTP_URL_CONTEXT Context = 0;
  // One counted use of each of these listeners belongs to the route and is given back when the
  // route goes.
  std::vector<std::string> ListenKeys;
};

struct TGroup {
  HTTP_SERVER_SESSION_ID Session = 0;
  std::weak_ptr<TQueue> Queue;
  bool Enabled = true;
};

// Refs counts the routes that use the listener. The socket itself is closed by the last shared
// pointer, which a reactor may still hold while it accepts.
struct TListener {
  int Fd = -1;
  std::string Key;
  USHORT Port = 0;
  bool Tls = false;
  int Refs = 0;
  std::uint64_t Id = 0;
  ~TListener() {
    if (Fd >= 0) ::close(Fd);
  }
};

// One thread around one epoll set. A connection stays with the reactor it was added to. FConns
// needs no lock, since that thread alone uses it until the destructor has joined the thread; other
// threads hand connections over through FIncoming.
class TReactor {
public:
  TReactor();
  ~TReactor();
  void Add(std::shared_ptr<TConn> C);
  void Watch(int AFd, std::uint64_t AKey, std::uint32_t AEvents);
  void Unwatch(int AFd);
  void Stop();

private:
  void Run();
  void Sweep();
  int FEp = -1;
  int FWake = -1;
  std::atomic<bool> FStop{false};
  std::mutex FIncomingLock;
  std::vector<std::shared_ptr<TConn>> FIncoming;
  std::unordered_map<std::uint64_t, std::shared_ptr<TConn>> FConns;
  std::thread FThread;
};

// The top bit marks a listener in an epoll key, 0 is the wake-up descriptor, and other keys are
// connection ids. NextId starts at 1, so a connection's key does not collide with the wake-up key.
constexpr std::uint64_t cListenerKey = 1ULL << 63;

// The state behind the calls, under M except for the two atomic counters. NextId numbers sessions,
// groups, listeners, connections and requests alike, so an id of one kind does not equal an id of
// another.
struct TApi {
  std::mutex M;
  int InitCount = 0;
  THttpApiSettings Settings;
  std::map<HTTP_SERVER_SESSION_ID, int> Sessions;
  std::map<HTTP_URL_GROUP_ID, TGroup> Groups;
  std::map<std::string, std::weak_ptr<TQueue>> NamedQueues;
  std::vector<TRoute> Routes;
  std::map<std::string, std::shared_ptr<TListener>> Listeners;  // key "addr|port"
  std::map<std::uint64_t, std::shared_ptr<TListener>> ListenersById;
  std::vector<std::unique_ptr<TReactor>> Reactors;
  std::atomic<std::uint64_t> NextId{1};
  std::atomic<std::size_t> NextReactor{0};
};

TApi& Api() {
  static TApi* A = new TApi;  // outlives every thread that might still call in at exit
  return *A;
}

std::mutex gRequestsLock;
std::unordered_map<HTTP_REQUEST_ID, std::shared_ptr<TRequest>> gRequests;
std::mutex gConnsLock;
// Weak references: the table lets a caller find a connection by id without keeping it alive.
std::unordered_map<HTTP_CONNECTION_ID, std::weak_ptr<TConn>> gConns;

std::shared_ptr<TRequest> FindRequest(HTTP_REQUEST_ID AId) {
  std::lock_guard G(gRequestsLock);
  auto It = gRequests.find(AId);
  return It == gRequests.end() ? nullptr : It->second;
}
void ForgetRequest(HTTP_REQUEST_ID AId) {
  std::lock_guard G(gRequestsLock);
  gRequests.erase(AId);
}

std::shared_ptr<TQueue> QueueOf(HANDLE AHandle) {
  // A handle of another type fails the cast and gives nullptr, just as an unknown handle does.
  auto H = std::dynamic_pointer_cast<TQueueHandle>(FindHandle(AHandle));
  return H ? H->Queue : nullptr;
}

std::string LowerAscii(std::string_view S) {
  std::string R(S);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

// ---------------------------------------------------------------------------
// Dates and status texts of the layer's own answers
// ---------------------------------------------------------------------------
std::string HttpDate() {
  // Each thread keeps its last text and formats again when the second has changed, so no lock is
  // needed.
  static thread_local std::time_t Last = 0;
  static thread_local char Buf[64];
  const std::time_t Now = std::time(nullptr);
  if (Now != Last) {
    std::tm T{};
    ::gmtime_r(&Now, &T);
    std::strftime(Buf, sizeof Buf, "%a, %d %b %Y %H:%M:%S GMT", &T);
    Last = Now;
  }
  return Buf;
}

/// "ip:port", IPv6 addresses in brackets; "-" for an address of another family.
std::string AddressText(const sockaddr_storage& A) {
  char Text[INET6_ADDRSTRLEN] = "";
  USHORT Port = 0;
  if (A.ss_family == AF_INET) {
    const auto& A4 = reinterpret_cast<const sockaddr_in&>(A);
    ::inet_ntop(AF_INET, &A4.sin_addr, Text, sizeof Text);
    Port = ntohs(A4.sin_port);
    return std::string(Text) + ":" + std::to_string(Port);
  }
  if (A.ss_family == AF_INET6) {
    const auto& A6 = reinterpret_cast<const sockaddr_in6&>(A);
    ::inet_ntop(AF_INET6, &A6.sin6_addr, Text, sizeof Text);
    Port = ntohs(A6.sin6_port);
    return "[" + std::string(Text) + "]:" + std::to_string(Port);
  }
  return "-";
}

/// The request as the error log shows it: its request line, at most 256 bytes, with
/// every byte outside printable ASCII (and the quote and backslash) as \xHH, so that a
/// request cannot write a line of its own into the log.
std::string LoggedRequestLine(std::string_view ALine) {
  constexpr std::size_t cMaxLogged = 256;
  std::string R;
  for (const char C : ALine.substr(0, cMaxLogged)) {
    const auto U = static_cast<unsigned char>(C);
    if (U >= 0x20 && U < 0x7F && C != '"' && C != '\\') {
      R.push_back(C);
    } else {
      static constexpr char cHex[] = "0123456789ABCDEF";
      R += "\\x";
      R.push_back(cHex[U >> 4]);
      R.push_back(cHex[U & 15]);
    }
  }
  if (ALine.size() > cMaxLogged) R += "...";
  return R;
}

// ---------------------------------------------------------------------------
// Socket I/O under the connection's lock
// ---------------------------------------------------------------------------
void CloseFd(TConn& C) {
  // The TLS object goes before its descriptor. The members are reset, so a second call does
  // nothing; that matters because CloseNow, TBusy and Sweep can all get here.
  if (C.Ssl) {
    SSL_free(C.Ssl);
    C.Ssl = nullptr;
  }
  if (C.Fd >= 0) {
    ::close(C.Fd);
    C.Fd = -1;
  }
}

void FailBody(TConn& C) {
  // The reader blocked in HttpReceiveRequestEntityBody tests BodyFailed after waking, so the flag
  // is set before the notify.
  if (C.Current) {
    C.Current->BodyFailed = true;
    C.Current->BodyCv.notify_all();
  }
}

/// Ends the connection at once.
void CloseNow(TConn& C) {
  // A second call is a no-op, so events are not signalled twice. Current is reset below, so a
  // caller that goes on using the request must hold its own reference.
  if (C.Closed) return;
  C.Closed = true;
  FailBody(C);
  C.Current.reset();  // the request keeps the connection, not the other way round
  for (HANDLE E : C.DisconnectEvents) SignalEvent(E);
  C.DisconnectEvents.clear();
  // With a writer still inside, the socket is shut down, which ends its poll; the last TBusy then
  // closes the descriptor.
  if (C.Busy == 0)
    CloseFd(C);
  else if (C.Fd >= 0)
    ::shutdown(C.Fd, SHUT_RDWR);
}

/// Ends the connection after what was sent: the write side is shut, what the client
/// still sends is read and dropped for a moment, so the answer is not lost to a reset.
void CloseGracefully(TConn& C) {
  // Current is left in place, unlike in CloseNow. Draining ends when the client closes its side,
  // seen by Process, or at the deadline, seen by Sweep.
  if (C.Closed || C.Draining) return;
  if (C.Ssl && C.HandshakeDone) SSL_shutdown(C.Ssl);
  if (C.Fd >= 0) ::shutdown(C.Fd, SHUT_WR);
  C.Draining = true;
  C.Deadline = TClock::now() + std::chrono::seconds(2);
  // For a waiting application the connection is over from here on, although the socket lives on
  // until draining ends.
  for (HANDLE E : C.DisconnectEvents) SignalEvent(E);
  C.DisconnectEvents.clear();
  FailBody(C);
}

/// Waits (lock released) until the socket can take or give data; false on time-out or
/// when the connection was closed meanwhile.
bool WaitSocket(TConn& C, std::unique_lock<std::mutex>& L, short AEvents, TClock::time_point ADeadline) {
  // The number is copied while the lock is held. Callers must hold a TBusy, or the descriptor
  // could be closed and its number used again during the poll.
  const int Fd = C.Fd;
  L.unlock();
  pollfd P{Fd, static_cast<short>(AEvents | POLLRDHUP), 0};
  const auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
  // With the deadline already past, the poll is skipped and N stays 0, which counts as a time-out.
  int N = Left > 0 ? ::poll(&P, 1, static_cast<int>(Left)) : 0;
  while (N < 0 && errno == EINTR) N = ::poll(&P, 1, 10);
  L.lock();
  return N > 0 && !C.Closed && !(P.revents & (POLLERR | POLLNVAL));
}

// Marks a writer that may give up the lock. It has to be created and destroyed with the
// connection's lock held, and the last one out closes a socket that CloseNow could only shut down.
struct TBusy {
  TConn& C;
  explicit TBusy(TConn& A) : C(A) { ++C.Busy; }
  ~TBusy() {
    if (--C.Busy == 0 && C.Closed) CloseFd(C);
  }
};

bool SslWrite(TConn& C, std::unique_lock<std::mutex>& L, const char* P, std::size_t N, TClock::time_point D) {
  while (N > 0) {
    // Tested again in each round, because the lock was released during the wait and the connection
    // may have ended meanwhile.
    if (C.Closed || !C.Ssl) return false;
    // SSL_write takes an int length, so long pieces are cut to 1 MiB. After a want-read or
    // want-write result P and N are unchanged, so the call is repeated with the same bytes, as
    // OpenSSL demands.
    const int W = SSL_write(C.Ssl, P, static_cast<int>(std::min<std::size_t>(N, 1 << 20)));
    if (W > 0) {
      P += W;
      N -= static_cast<std::size_t>(W);
      continue;
    }
    const int E = SSL_get_error(C.Ssl, W);
    if (E == SSL_ERROR_WANT_WRITE) {
      if (!WaitSocket(C, L, POLLOUT, D)) return false;
    } else if (E == SSL_ERROR_WANT_READ) {
      if (!WaitSocket(C, L, POLLIN, D)) return false;
    } else {
      // OpenSSL's error queue belongs to the thread, and leftovers would spoil the next
      // SSL_get_error on another connection.
      ERR_clear_error();
      return false;
    }
  }
  return true;
}

/// The send deadline, taken when a write first has to wait (the settings are read under
/// the API's lock, which the answer of a small request should not need).
struct TSendDeadline {
  TClock::time_point D{};
  TClock::time_point Get() {
    // The default time point stands for "not taken yet". Once taken, the deadline is kept, so it
    // covers all waits of one write together and a client that trickles cannot renew it.
    if (D == TClock::time_point{}) D = TClock::now() + std::chrono::milliseconds(Settings().SendTimeoutMs);
    return D;
  }
};

/// Writes every byte of the pieces; false when the client is gone or too slow.
/// AMore: a file body follows at once, so the kernel joins these bytes with its first part.
bool WriteAll(TConn& C, std::unique_lock<std::mutex>& L, iovec* AIov, int ACount, bool AMore = false) {
  if (C.Closed || C.Draining) return false;
  TBusy B(C);
  TSendDeadline Deadline;
  if (C.Tls) {
    const auto D = Deadline.Get();
    std::size_t Total = 0;
    for (int I = 0; I < ACount; ++I) Total += AIov[I].iov_len;
    // 16384 bytes is the largest plaintext of one TLS record. Joining head and body up to that
    // size avoids a record for each piece.
    if (Total <= 16384 && ACount > 1) {  // one record for a small answer
      std::string Buf;
      Buf.reserve(Total);
      for (int I = 0; I < ACount; ++I) Buf.append(static_cast<const char*>(AIov[I].iov_base), AIov[I].iov_len);
      return SslWrite(C, L, Buf.data(), Buf.size(), D);
    }
    for (int I = 0; I < ACount; ++I)
      if (!SslWrite(C, L, static_cast<const char*>(AIov[I].iov_base), AIov[I].iov_len, D)) return false;
    return true;
  }
  while (ACount > 0) {
    if (C.Closed || C.Fd < 0) return false;
    msghdr H{};
    H.msg_iov = AIov;
    // Linux takes at most 1024 pieces in one call; further ones wait for the next round.
    H.msg_iovlen = static_cast<std::size_t>(std::min(ACount, 512));
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
    const ssize_t W = ::sendmsg(C.Fd, &H, MSG_NOSIGNAL | (AMore ? MSG_MORE : 0));
    if (W < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!WaitSocket(C, L, POLLOUT, Deadline.Get())) return false;
        continue;
      }
      return false;
    }
    std::size_t Left = static_cast<std::size_t>(W);
    // A short write moves the array on. With pieces of 100 and 50 bytes and 120 written, the first
    // is passed and the second continues at 20 with 30 left. The caller's array is changed, so it
    // cannot be sent again.
    while (ACount > 0 && Left >= AIov->iov_len) {
      Left -= AIov->iov_len;
      ++AIov;
      --ACount;
    }
    if (ACount > 0 && Left) {
      AIov->iov_base = static_cast<char*>(AIov->iov_base) + Left;
      AIov->iov_len -= Left;
    }
  }
  return true;
}

bool WriteText(TConn& C, std::unique_lock<std::mutex>& L, std::string_view T) {
  // The cast drops const only because iovec has no const form; sending does not write to the text.
  iovec V{const_cast<char*>(T.data()), T.size()};
  return WriteAll(C, L, &V, 1);
}

bool SendFileRange(TConn& C, std::unique_lock<std::mutex>& L, int AFd, ULONGLONG AOffset, ULONGLONG ALength) {
  if (C.Closed || C.Draining) return false;
  TBusy B(C);
  TSendDeadline Deadline;
  off_t Off = static_cast<off_t>(AOffset);
  ULONGLONG Left = ALength;
  if (C.Tls) {
    const auto D = Deadline.Get();
    std::string Buf(65536, '\0');
    while (Left > 0) {
      const ssize_t R = ::pread(AFd, Buf.data(), std::min<ULONGLONG>(Left, Buf.size()), Off);
      // End of file or a read error leaves the announced length unmet. The caller has to end the
      // connection, as the client could not tell where the answer stops.
      if (R <= 0) return false;
      if (!SslWrite(C, L, Buf.data(), static_cast<std::size_t>(R), D)) return false;
      Off += R;
      Left -= static_cast<ULONGLONG>(R);
    }
    return true;
  }
  while (Left > 0) {
    if (C.Closed || C.Fd < 0) return false;
    // sendfile moves Off by what it sent, so a retry after a wait continues at the right place.
    const ssize_t W = ::sendfile(C.Fd, AFd, &Off, std::min<ULONGLONG>(Left, 1 << 30));
    if (W < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (!WaitSocket(C, L, POLLOUT, Deadline.Get())) return false;
        continue;
      }
      return false;
    }
    if (W == 0) return false;  // the file is shorter than the range
    Left -= static_cast<ULONGLONG>(W);
  }
  return true;
}

/// Appends the line of a refused request to the error log, when the settings name one.
/// AHead: the request's head when it was read, else the request line is taken from the
/// unread input.
void LogRefusal(const TConn& C, THttpOutcome AOutcome, const THttpRequestHead* AHead) {
  const std::string File = Settings().ErrorLogFile;
  // Without a file name in the settings nothing is logged.
  if (File.empty()) return;
  std::string Request;
  if (AHead) {
    Request = AHead->Method + " " + AHead->Target + " HTTP/" + std::to_string(AHead->Major) + "." +
              std::to_string(AHead->Minor);
  } else {
    std::string_view In(C.In.data() + C.InOff, C.InLen());
    while (!In.empty() && (In.front() == '\r' || In.front() == '\n')) In.remove_prefix(1);
    In = In.substr(0, In.find('\n'));
    if (!In.empty() && In.back() == '\r') In.remove_suffix(1);
    Request.assign(In.substr(0, 257));  // enough to show that it was cut
  }
  char Time[32];
  const std::time_t Now = std::time(nullptr);
  std::tm T{};
  ::gmtime_r(&Now, &T);
  std::strftime(Time, sizeof Time, "%Y-%m-%dT%H:%M:%SZ", &T);
  const USHORT Status = HttpOutcomeStatus(AOutcome);
  const std::string Line = std::string(Time) + " " + AddressText(C.Remote) + " " + AddressText(C.Local) + " " +
                           std::to_string(Status) + " \"" + std::string(HttpOutcomeReason(AOutcome)) + "\" \"" +
                           (Request.empty() ? std::string("-") : LoggedRequestLine(Request)) + "\"\n";
  // The file is opened for one line and closed again, so it may be renamed or removed between
  // refusals. A failure to open or write is ignored: logging must not keep the client from its
  // answer.
  const int Fd = ::open(File.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (Fd < 0) return;
  // One write per line: appends of several threads do not interleave.
  [[maybe_unused]] const ssize_t W = ::write(Fd, Line.data(), Line.size());
  ::close(Fd);
}

/// The layer's own answer (malformed, oversized, unrouted or timed-out requests); the
/// connection is closed after it.
void SendError(TConn& C, std::unique_lock<std::mutex>& L, THttpOutcome AOutcome,
               const THttpRequestHead* AHead = nullptr) {
  // Logged before anything is sent, while the unread input still holds the request line; once
  // draining starts, ReadAvailable throws that input away.
  LogRefusal(C, AOutcome, AHead);
  const USHORT Status = HttpOutcomeStatus(AOutcome);
  std::string_view Phrase = HttpReasonPhrase(Status);
  const std::string Text(Phrase.empty() ? std::string_view("Error") : Phrase);
  const std::string Body = std::string("<!DOCTYPE html><html><head><title>") + Text +
                           "</title></head><body><h2>" + Text + "</h2><hr><p>HTTP Error " +
                           std::to_string(Status) + ". " + Text + "</p></body></html>\r\n";
  std::string H = "HTTP/1.1 " + std::to_string(Status) + " " + Text +
                  "\r\nContent-Type: text/html; charset=us-ascii\r\nDate: " + HttpDate() +
                  "\r\nConnection: close\r\nContent-Length: " + std::to_string(Body.size()) + "\r\n\r\n";
  iovec V[2] = {{H.data(), H.size()}, {const_cast<char*>(Body.data()), Body.size()}};
  // The result is not needed, since the connection is closed either way. If the client is already
  // gone, CloseGracefully still starts the draining that leads to the close.
  WriteAll(C, L, V, 2);
  CloseGracefully(C);
}

// ---------------------------------------------------------------------------
// Routing and delivery
// ---------------------------------------------------------------------------
struct TRouteResult {
  std::shared_ptr<TQueue> Queue;
  HTTP_URL_CONTEXT Context = 0;
  THttpOutcome Refusal = THttpOutcome::Done;  // Done: routed
};

// Host kinds are tried in the order 0, 1, 2, so "+" outranks a matching name and a name outranks
// "*", whatever the path lengths. Within one kind the longest path wins.
TRouteResult Route(bool AHttps, std::string_view AHost, USHORT APort, std::string_view APath) {
  TApi& A = Api();
  std::lock_guard G(A.M);
  // The added slash makes a prefix match whole segments: "/App" becomes "/app/" and matches the
  // prefix "/app/", while "/apple" becomes "/apple/" and does not.
  const std::string Path = LowerAscii(APath) + (APath.ends_with('/') ? "" : "/");
  const TRoute* Best = nullptr;
  for (int Kind = 0; Kind <= 2 && !Best; ++Kind) {
    for (const auto& R : A.Routes) {
      if (R.HostKind != Kind || R.Https != AHttps || R.Port != APort) continue;
      if (Kind == 1 && R.Host != AHost) continue;
      if (!Path.starts_with(R.Path)) continue;
      if (!Best || R.Path.size() > Best->Path.size()) Best = &R;
    }
  }
  TRouteResult Res;
  if (!Best) {
    Res.Refusal = THttpOutcome::NoUrlPrefix;
    return Res;
  }
  Res.Context = Best->Context;
  if (Best->Group) {
    // The group is looked up at this moment, so binding a queue or disabling the group takes
    // effect with the next request.
    auto G2 = A.Groups.find(Best->Group);
    if (G2 == A.Groups.end() || !G2->second.Enabled) {
      Res.Refusal = THttpOutcome::UrlGroupInactive;
      return Res;
    }
    Res.Queue = G2->second.Queue.lock();
  } else {
    Res.Queue = Best->Queue.lock();
  }
  // The weak reference has run out or the group was not bound yet; both are answered as an
  // unavailable queue.
  if (!Res.Queue) Res.Refusal = THttpOutcome::QueueUnavailable;
  return Res;
}

void ClassifyHeaders(TRequest& R) {
  for (const auto& F : R.Head.Fields) {
    const int Id = HttpRequestHeaderId(F.Name.data(), F.Name.size());
    if (Id < 0) {
      R.Unknown.emplace_back(F.Name, F.Value);
      continue;
    }
    std::string& V = R.Known[Id];
    // Repeated known fields are joined into one value, cookies with a semicolon because a comma
    // may be part of a cookie. Unknown fields keep one entry each.
    if (!V.empty()) V += Id == HttpHeaderCookie ? "; " : ", ";
    V += F.Value;
    // Single values were limited by the parser, but joined ones can grow past the 16-bit length of
    // the caller's structure, so the excess is cut.
    if (V.size() > 0xFFFF) V.resize(0xFFFF);
  }
}

/// Hands a complete head to its queue; false when the layer answered it itself.
bool Deliver(const std::shared_ptr<TConn>& AConn, std::unique_lock<std::mutex>& L, THttpRequestHead&& AHead,
             std::size_t AHeadBytes) {
  TConn& C = *AConn;
  auto R = std::make_shared<TRequest>();
  R->Head = std::move(AHead);
  R->HeadBytes = AHeadBytes;
  R->Conn = AConn;
  // The server's own address stands in when neither the target nor a Host field names a host, as
  // an HTTP/1.0 request may do. An IPv6 address gets the brackets that HttpCookUrl needs.
  char LocalText[INET6_ADDRSTRLEN + 2] = "localhost";
  if (C.Local.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in&>(C.Local).sin_addr, LocalText, sizeof LocalText);
  } else if (C.Local.ss_family == AF_INET6) {
    char Tmp[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6&>(C.Local).sin6_addr, Tmp, sizeof Tmp);
    std::snprintf(LocalText, sizeof LocalText, "[%s]", Tmp);
  }
  if (!HttpCookUrl(R->Head.Target, R->Head.Find("Host"), C.Tls, C.LocalPort, LocalText, R->Url)) {
    SendError(C, L, THttpOutcome::BadUrl, &R->Head);
    return false;
  }
  // The cooked host ends in ":port", so the last colon is the separator even for "[::1]:80".
  // Routing uses the port the connection came in on, not the one the client wrote.
  const std::string Host = R->Url.Host.substr(0, R->Url.Host.rfind(':'));
  TRouteResult RR = Route(C.Tls, Host, C.LocalPort, R->Url.Path);
  if (RR.Refusal != THttpOutcome::Done) {
    SendError(C, L, RR.Refusal, &R->Head);
    return false;
  }
  ClassifyHeaders(*R);
  R->Context = RR.Context;
  R->Id = Api().NextId++;
  R->Body.Start(R->Head.Chunked, R->Head.ContentLength, C.Limits.MaxBodyBytes);
  {
    std::lock_guard G(RR.Queue->M);
    // Tested under the queue's lock together with the insertion, so no request can slip into a
    // queue that CloseQueue has just emptied.
    if (RR.Queue->Closed || !RR.Queue->Enabled || RR.Queue->Items.size() >= RR.Queue->MaxLength) {
      RR.Refusal = THttpOutcome::QueueUnavailable;
    } else {
      {
        // The request is entered in the table before it shows up in Items, so whoever receives it
        // can already find it by its id.
        std::lock_guard G2(gRequestsLock);
        gRequests.emplace(R->Id, R);
      }
      RR.Queue->Items.push_back(R);
    }
  }
  // Woken after the lock is given up, so the receiver does not wake into a held lock.
  if (RR.Refusal != THttpOutcome::Done) {
    SendError(C, L, RR.Refusal, &R->Head);
    return false;
  }
  RR.Queue->Cv.notify_one();
  // Set after the wake-up, which does no harm: a receiver that wants to answer needs the
  // connection's lock first, and this thread still holds it.
  C.Current = R;
  return true;
}

// ---------------------------------------------------------------------------
// Reading and processing a connection's input
// ---------------------------------------------------------------------------
/// Reads what the socket has; true when it stopped because the buffer is full.
bool ReadAvailable(TConn& C) {
  // Room for a whole head plus two body windows. A client that sends faster than the application
  // reads is stopped at this size, and TCP then slows it down.
  const std::size_t Cap = C.Limits.MaxHeaderBytes + 2 * cBodyWindow;
  C.ReadStalled = false;
  for (;;) {
    if (C.Closed || C.PeerEOF || C.Fd < 0) return false;
    if (C.InOff > 0 && C.InOff == C.In.size()) {
      C.In.clear();
      C.InOff = 0;
    }
    if (C.InLen() >= Cap) {
      // The socket is watched edge-triggered, so epoll will not report these unread bytes again.
      // The flag tells Pump that it must read on its own accord.
      C.ReadStalled = true;
      return true;
    }
    if (C.Draining) C.In.clear(), C.InOff = 0;
    // Read into a scratch block and append what came (no zero-filling of the buffer).
    static thread_local char Scratch[cReadChunk];
    ssize_t N;
    if (C.Ssl) {
      N = SSL_read(C.Ssl, Scratch, static_cast<int>(cReadChunk));
      if (N <= 0) {
        const int E = SSL_get_error(C.Ssl, static_cast<int>(N));
        if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) return false;
        ERR_clear_error();
        // The peer closed its side of the TLS session properly. That is treated like an end of
        // file, so an answer may still be sent; other errors end the connection.
        if (E == SSL_ERROR_ZERO_RETURN) {
          C.PeerEOF = true;
          return false;
        }
        CloseNow(C);
        return false;
      }
    } else {
      N = ::recv(C.Fd, Scratch, cReadChunk, 0);
      if (N < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        CloseNow(C);
        return false;
      }
      if (N == 0) {
        C.PeerEOF = true;
        return false;
      }
    }
    C.In.append(Scratch, static_cast<std::size_t>(N));
    C.LastActive = TClock::now();
    if (C.Draining) C.In.clear(), C.InOff = 0;
    // A short read means a plain socket is empty, which saves one more call, and newer data raises
    // a new edge. TLS has to go on, since SSL_read can return less than it still has buffered.
    if (static_cast<std::size_t>(N) < cReadChunk && !C.Ssl) return false;
  }
}

// Advances the connection as far as its input allows. Requests are handled one at a time: while
// Current is set the next head stays in the buffer, so pipelined requests are answered in order.
void Process(const std::shared_ptr<TConn>& AConn, std::unique_lock<std::mutex>& L) {
  TConn& C = *AConn;
  for (;;) {
    if (C.Closed) return;
    if (C.Draining) {
      if (C.PeerEOF) CloseNow(C);
      return;
    }
    if (C.Current) {
      TRequest& R = *C.Current;
      if (!R.Body.Done() && !R.BodyFailed) {
        const bool Discard = R.Complete;
        if (Discard && R.Head.Expect100 && !R.ContinueSent) {
          // The client holds its body back for a 100 that will not come.
          CloseNow(C);
          return;
        }
        // With nobody left to read, the room is unlimited and the bytes are dropped. With a full
        // window nothing is fed, and the input waits until the application has taken some.
        const std::size_t Room = Discard ? SIZE_MAX : (R.BodyBuf.size() < cBodyWindow ? cBodyWindow - R.BodyBuf.size() : 0);
        if (C.InLen() > 0 && Room > 0) {
          std::size_t Used = 0;
          const THttpOutcome St =
              R.Body.Feed(C.In.data() + C.InOff, C.InLen(), Discard ? nullptr : &R.BodyBuf, Room, Used);
          C.InOff += Used;
          if (St != THttpOutcome::More && St != THttpOutcome::Done) {
            R.BodyFailed = true;
            R.BodyCv.notify_all();
            // An error page is possible only while no response has been started; after that a
            // broken body can only end the connection.
            if (!R.HeaderSent) SendError(C, L, St, &R.Head);
            else CloseNow(C);
            return;
          }
          if (Used) R.BodyCv.notify_all();
        }
        if (!R.Body.Done()) {
          // The client stopped in the middle of its body, so the rest will not come. The reader is
          // told, but the connection stays open for an answer unless that has been sent already.
          if (C.PeerEOF) {
            R.BodyFailed = true;
            R.BodyCv.notify_all();
            if (R.Complete) CloseNow(C);
          }
          return;
        }
        R.BodyCv.notify_all();
      }
      if (!R.Complete) return;  // waiting for the application's answer
      // Copied first, because resetting Current may drop the last reference to R.
      const bool Close = R.CloseAfter;
      C.Current.reset();
      if (Close) {
        CloseGracefully(C);
        return;
      }
      // The idle time of a kept connection counts from the end of its last request. The loop then
      // goes on with a request that is already buffered.
      C.LastActive = TClock::now();
      continue;
    }
    if (C.InLen() == 0) {
      if (C.PeerEOF) CloseNow(C);
      return;
    }
    // The head's time runs from when its first bytes are looked at, and later bytes do not restart
    // it, so a head sent in tiny pieces still runs into the time-out.
    if (!C.HeadStarted) {
      C.HeadStarted = true;
      C.HeadStart = TClock::now();
    }
    THttpRequestHead Head;
    std::size_t HeadBytes = 0;
    const THttpOutcome St = C.Parser.Parse(C.In.data() + C.InOff, C.InLen(), Head, HeadBytes);
    if (St == THttpOutcome::More) {
      // The client left in the middle of a head; there is no complete request to answer.
      if (C.PeerEOF) CloseNow(C);
      return;
    }
    if (St != THttpOutcome::Done) {
      SendError(C, L, St);
      return;
    }
    C.InOff += HeadBytes;
    C.HeadStarted = false;
    // The result is not needed: either Current now holds the request or an error answer has
    // started the close, and in both cases there is nothing more to parse for now.
    Deliver(AConn, L, std::move(Head), HeadBytes);
    return;
  }
}

/// Reads and processes until nothing more can be done now. Without ARead a plain
/// connection is read only when reading had stopped at a full buffer: otherwise the
/// reactor has read all the socket had and is told by epoll of anything newer.
void Pump(const std::shared_ptr<TConn>& AConn, std::unique_lock<std::mutex>& L, bool ARead = true) {
  TConn& C = *AConn;
  // The bound keeps one busy connection from holding the thread for good. A further round is made
  // only when the buffer was full and processing took something from it.
  for (int Round = 0; Round < 64; ++Round) {
    if (C.Closed) return;
    if (C.Tls && !C.HandshakeDone) {
      const int R = SSL_do_handshake(C.Ssl);
      if (R != 1) {
        const int E = SSL_get_error(C.Ssl, R);
        // The handshake waits for the network. Its next step is made when epoll reports the socket
        // or when the connection is pumped again.
        if (E == SSL_ERROR_WANT_READ || E == SSL_ERROR_WANT_WRITE) return;
        ERR_clear_error();
        CloseNow(C);
        return;
      }
      C.HandshakeDone = true;
    }
    // TLS is read in any case, because OpenSSL may hold decrypted bytes that epoll knows nothing
    // about.
    const bool Full = ARead || C.Tls || C.ReadStalled ? ReadAvailable(C) : false;
    const std::size_t Before = C.InLen();
    Process(AConn, L);
    // Reading stopped at a full buffer: go on once processing made room.
    if (!Full || C.InLen() >= Before) return;
  }
}

// ---------------------------------------------------------------------------
// Reactor
// ---------------------------------------------------------------------------
TReactor::TReactor() {
  FEp = ::epoll_create1(EPOLL_CLOEXEC);
  FWake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  epoll_event E{};
  E.events = EPOLLIN;
  E.data.u64 = 0;
  ::epoll_ctl(FEp, EPOLL_CTL_ADD, FWake, &E);
  // The thread starts last, since Run uses both descriptors at once.
  FThread = std::thread([this] { Run(); });
}

TReactor::~TReactor() {
  // Joining comes first: only then may this thread touch FConns. CloseNow also wakes body readers
  // and disconnect waiters, so no caller stays blocked on a stopped reactor.
  Stop();
  for (auto& [Id, C] : FConns) {
    std::unique_lock L(C->M);
    CloseNow(*C);
  }
  FConns.clear();
  ::close(FWake);
  ::close(FEp);
}

void TReactor::Stop() {
  // The exchange makes a second call a no-op. The write below ends a running epoll_wait at once
  // instead of after its time-out.
  if (FStop.exchange(true)) return;
  std::uint64_t One = 1;
  [[maybe_unused]] auto W = ::write(FWake, &One, sizeof One);
  if (FThread.joinable()) FThread.join();
}

void TReactor::Add(std::shared_ptr<TConn> C) {
  {
    std::lock_guard G(FIncomingLock);
    // Stored before the wake-up, so the woken thread is certain to find it.
    FIncoming.push_back(std::move(C));
  }
  std::uint64_t One = 1;
  [[maybe_unused]] auto W = ::write(FWake, &One, sizeof One);
}

void TReactor::Watch(int AFd, std::uint64_t AKey, std::uint32_t AEvents) {
  epoll_event E{};
  E.events = AEvents;
  E.data.u64 = AKey;
  ::epoll_ctl(FEp, EPOLL_CTL_ADD, AFd, &E);
}

void TReactor::Unwatch(int AFd) { ::epoll_ctl(FEp, EPOLL_CTL_DEL, AFd, nullptr); }

void AcceptOn(const std::shared_ptr<TListener>& AL);

// SIGPIPE is ignored for the whole process, because OpenSSL writes to the socket without
// MSG_NOSIGNAL and a vanished client would otherwise kill the program. Then the loop serves
// wake-ups, listeners and connections, and sweeps time-outs between batches.
void TReactor::Run() {
  ::signal(SIGPIPE, SIG_IGN);
  epoll_event Events[128];
  auto LastSweep = TClock::now();
  while (!FStop) {
    // The limit of 250 ms keeps Sweep running on an idle server.
    const int N = ::epoll_wait(FEp, Events, 128, 250);
    for (int I = 0; I < N; ++I) {
      const std::uint64_t Key = Events[I].data.u64;
      if (Key == 0) {
        std::uint64_t V;
        while (::read(FWake, &V, sizeof V) > 0) {
        }
        std::vector<std::shared_ptr<TConn>> New;
        {
          std::lock_guard G(FIncomingLock);
          // Taken out in one swap, so Add is not blocked while the new connections are pumped.
          New.swap(FIncoming);
        }
        for (auto& C : New) {
          FConns.emplace(C->Id, C);
          // Edge-triggered and for both directions, so the set need not be changed later. It is
          // registered before the first Pump: bytes that arrive in between raise an event, and
          // bytes already there are read by that Pump.
          Watch(C->Fd, C->Id, EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET);
          std::unique_lock L(C->M);
          Pump(C, L);
        }
        continue;
      }
      if (Key & cListenerKey) {
        std::shared_ptr<TListener> Lst;
        {
          std::lock_guard G(Api().M);
          // The key carries an id and not a pointer, so an event for a listener closed in the
          // meantime simply finds nothing. The shared pointer keeps the socket open while AcceptOn
          // uses it.
          auto It = Api().ListenersById.find(Key & ~cListenerKey);
          if (It != Api().ListenersById.end()) Lst = It->second;
        }
        if (Lst) AcceptOn(Lst);
        continue;
      }
      auto It = FConns.find(Key);
      if (It == FConns.end()) continue;
      auto C = It->second;
      std::unique_lock L(C->M);
      if (Events[I].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
        // Read what is left first: the peer may have sent a request and half-closed.
        Pump(C, L);
        // Both directions are gone. If the application still works on a request, the connection is
        // kept until its send fails or finishes; without one it is closed here.
        if (!C->Closed && (Events[I].events & (EPOLLHUP | EPOLLERR))) {
          C->PeerEOF = true;
          FailBody(*C);
          for (HANDLE E : C->DisconnectEvents) SignalEvent(E);
          C->DisconnectEvents.clear();
          if (!C->Current) CloseNow(*C);
        } else if (!C->Closed && C->PeerEOF && C->Current) {
          // The client closed only its sending side and may still read the answer, so waiters are
          // told but the connection stays usable.
          for (HANDLE E : C->DisconnectEvents) SignalEvent(E);
          C->DisconnectEvents.clear();
        }
      } else {
        Pump(C, L);
      }
    }
    if (TClock::now() - LastSweep > std::chrono::milliseconds(250)) {
      Sweep();
      LastSweep = TClock::now();
    }
  }
}

void TReactor::Sweep() {
  const auto Now = TClock::now();
  // One copy for the whole round, so the API lock is not taken again for each connection.
  const THttpApiSettings S = Settings();
  for (auto It = FConns.begin(); It != FConns.end();) {
    auto C = It->second;
    std::unique_lock L(C->M);
    if (!C->Closed) {
      // One rule applies to a connection, by its state: draining, handshake, head or idle. While a
      // request is with the application no time-out runs here; reading its body and sending have
      // deadlines of their own.
      if (C->Draining) {
        if (Now > C->Deadline) CloseNow(*C);
      } else if (C->Tls && !C->HandshakeDone) {
        // LastActive is still the time of accepting, because nothing is read through ReadAvailable
        // before the handshake is done.
        if (Now - C->LastActive > std::chrono::milliseconds(S.RequestTimeoutMs)) CloseNow(*C);
      } else if (!C->Current) {
        if (C->HeadStarted && Now - C->HeadStart > std::chrono::milliseconds(S.RequestTimeoutMs))
          SendError(*C, L, THttpOutcome::HeadTimeout);
        else if (!C->HeadStarted && C->InLen() == 0 && Now - C->LastActive > std::chrono::milliseconds(S.IdleTimeoutMs))
          CloseNow(*C);
      }
    }
    // A closed connection with a writer inside is left for a later round, after TBusy has let go
    // of the socket.
    if (C->Closed && C->Busy == 0) {
      CloseFd(*C);
      // The connection's lock is given up before the table's lock is taken, so the two are not
      // held together.
      L.unlock();
      {
        std::lock_guard G(gConnsLock);
        gConns.erase(C->Id);
      }
      It = FConns.erase(It);
    } else {
      ++It;
    }
  }
}

// Accepts until the backlog is empty. The listener is watched level-triggered, so after a return
// on another error the event comes again while connections wait.
void AcceptOn(const std::shared_ptr<TListener>& AL) {
  TApi& A = Api();
  const THttpApiSettings S = Settings();
  for (;;) {
    sockaddr_storage Remote{};
    socklen_t Len = sizeof Remote;
    const int Fd = ::accept4(AL->Fd, reinterpret_cast<sockaddr*>(&Remote), &Len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (Fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    auto C = std::make_shared<TConn>();
    C->Id = A.NextId++;
    C->Fd = Fd;
    C->Remote = Remote;
    socklen_t LLen = sizeof C->Local;
    ::getsockname(Fd, reinterpret_cast<sockaddr*>(&C->Local), &LLen);
    C->LocalPort = AL->Port;
    // The limits are fixed when the connection is accepted; later changes to these settings apply
    // to new connections.
    C->Limits = {S.MaxRequestLine, S.MaxHeaderBytes, S.MaxHeaderCount, S.MaxBodyBytes};
    C->Parser = THttpHeadParser(C->Limits);
    C->LastActive = TClock::now();
    const int One = 1;
    ::setsockopt(Fd, IPPROTO_TCP, TCP_NODELAY, &One, sizeof One);
    if (AL->Tls) {
      SSL_CTX* Ctx = TlsContextForPort(reinterpret_cast<sockaddr*>(&C->Local));
      if (!Ctx) {
        // The connection object closes the socket as it goes: closing it here as well
        // would close whatever descriptor got the number in between.
        continue;
      }
      C->Tls = true;
      C->Ssl = SSL_new(Ctx);
      SSL_set_fd(C->Ssl, Fd);
      SSL_set_accept_state(C->Ssl);
      // Partial writes let SslWrite account for progress piece by piece. The moving-buffer mode
      // drops OpenSSL's demand that a retried write use the same address.
      SSL_set_mode(C->Ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    }
    {
      std::lock_guard G(gConnsLock);
      // Entered before the reactor gets the connection, since from then on a request may be
      // delivered whose caller looks it up by id.
      gConns.emplace(C->Id, C);
    }
    TReactor* R = nullptr;
    {
      std::lock_guard G(A.M);
      // Connections are dealt out in turn, so the one reactor that accepts does not have to serve
      // them all.
      if (!A.Reactors.empty()) R = A.Reactors[A.NextReactor++ % A.Reactors.size()].get();
    }
    if (!R) {
      std::lock_guard G(gConnsLock);
      gConns.erase(C->Id);
      return;  // the connection object closes the socket
    }
    R->Add(std::move(C));
  }
}

// ---------------------------------------------------------------------------
// Listeners and URL prefixes
// ---------------------------------------------------------------------------
struct TPrefix {
  bool Https = false;
  int HostKind = 1;
  std::string Host;
  USHORT Port = 0;
  std::string Path;
};

bool ParsePrefix(std::string_view AUrl, TPrefix& P) {
  const std::string U = LowerAscii(AUrl);
  std::string_view S(U);
  if (S.starts_with("http://")) {
    S.remove_prefix(7);
  } else if (S.starts_with("https://")) {
    P.Https = true;
    S.remove_prefix(8);
  } else {
    return false;
  }
  const std::size_t Slash = S.find('/');
  std::string_view Auth = S.substr(0, Slash);
  std::string_view Path = Slash == std::string_view::npos ? std::string_view("/") : S.substr(Slash);
  std::string_view HostPart = Auth, PortPart;
  if (!Auth.empty() && Auth.front() == '[') {
    const std::size_t E = Auth.find(']');
    if (E == std::string_view::npos) return false;
    HostPart = Auth.substr(0, E + 1);
    if (E + 1 < Auth.size()) {
      if (Auth[E + 1] != ':') return false;
      PortPart = Auth.substr(E + 2);
    }
  } else if (const std::size_t C = Auth.rfind(':'); C != std::string_view::npos) {
    HostPart = Auth.substr(0, C);
    PortPart = Auth.substr(C + 1);
  }
  if (HostPart.empty()) return false;
  // Only the bare "+" or "*" is a wildcard; any other text counts as a host name to be compared in
  // full.
  P.HostKind = HostPart == "+" ? 0 : HostPart == "*" ? 2 : 1;
  P.Host.assign(HostPart);
  unsigned Port = P.Https ? 443 : 80;
  if (!PortPart.empty()) {
    Port = 0;
    for (char C : PortPart) {
      if (C < '0' || C > '9') return false;
      Port = Port * 10 + static_cast<unsigned>(C - '0');
      // Tested after each digit, so a long run of digits cannot overflow the number.
      if (Port > 65535) return false;
    }
  }
  if (Port == 0) return false;
  P.Port = static_cast<USHORT>(Port);
  std::string Decoded;
  if (!HttpPercentDecode(Path, Decoded)) return false;
  // Prefixes go through the same decoding and dot removal as request paths, otherwise the two
  // could not be compared byte by byte.
  P.Path = HttpRemoveDotSegments(Decoded);
  if (!P.Path.ends_with('/')) P.Path += '/';
  return true;
}

/// The addresses a prefix listens on.
std::vector<std::string> ListenAddresses(const TPrefix& P) {
  // A literal address or "localhost" binds just that address. Other names are not resolved: they
  // listen on the configured addresses, and Route tells them apart by the request's host.
  if (P.HostKind == 1) {
    std::string H = P.Host;
    if (H.size() > 2 && H.front() == '[') H = H.substr(1, H.size() - 2);
    in6_addr A6;
    in_addr A4;
    if (::inet_pton(AF_INET, H.c_str(), &A4) == 1 || ::inet_pton(AF_INET6, H.c_str(), &A6) == 1) return {H};
    if (H == "localhost") return {"127.0.0.1"};
  }
  auto L = ConfigListenAddresses();
  if (L.empty()) L.push_back("0.0.0.0");
  return L;
}

/// Opens (or counts one more use of) a listener; a result code.
ULONG OpenListener(const std::string& AAddr, USHORT APort, bool ATls, std::string& AKey) {
  // The API lock must be held. AKey is set even on failure, so callers keep it only after
  // NO_ERROR.
  TApi& A = Api();
  AKey = AAddr + "|" + std::to_string(APort);
  auto It = A.Listeners.find(AKey);
  if (It != A.Listeners.end()) {
    if (It->second->Tls != ATls) return ERROR_INVALID_PARAMETER;
    ++It->second->Refs;
    return NO_ERROR;
  }
  // One port cannot serve both plain and TLS connections, not even on different addresses.
  for (auto& [K, Lst] : A.Listeners)
    if (Lst->Port == APort && Lst->Tls != ATls) return ERROR_INVALID_PARAMETER;
  sockaddr_storage SS{};
  socklen_t Len;
  if (AAddr.find(':') != std::string::npos) {
    auto& S6 = reinterpret_cast<sockaddr_in6&>(SS);
    S6.sin6_family = AF_INET6;
    S6.sin6_port = htons(APort);
    if (::inet_pton(AF_INET6, AAddr.c_str(), &S6.sin6_addr) != 1) return ERROR_INVALID_PARAMETER;
    Len = sizeof S6;
  } else {
    auto& S4 = reinterpret_cast<sockaddr_in&>(SS);
    S4.sin_family = AF_INET;
    S4.sin_port = htons(APort);
    if (::inet_pton(AF_INET, AAddr.c_str(), &S4.sin_addr) != 1) return ERROR_INVALID_PARAMETER;
    Len = sizeof S4;
  }
  const int Fd = ::socket(SS.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (Fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  const int One = 1;
  ::setsockopt(Fd, SOL_SOCKET, SO_REUSEADDR, &One, sizeof One);
  if (SS.ss_family == AF_INET6) ::setsockopt(Fd, IPPROTO_IPV6, IPV6_V6ONLY, &One, sizeof One);
  if (::bind(Fd, reinterpret_cast<sockaddr*>(&SS), Len) != 0 || ::listen(Fd, 1024) != 0) {
    // Saved first, because closing the socket may change errno.
    const int E = errno;
    ::close(Fd);
    return E == EADDRINUSE ? ERROR_SHARING_VIOLATION : E == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
  }
  auto Lst = std::make_shared<TListener>();
  Lst->Fd = Fd;
  Lst->Key = AKey;
  Lst->Port = APort;
  Lst->Tls = ATls;
  Lst->Refs = 1;
  Lst->Id = A.NextId++;
  // The threads start with the first listener and their number is read at that moment. A changed
  // setting counts again only after the reactors were stopped and a new listener is opened.
  if (A.Reactors.empty()) {
    const ULONG N = std::max<ULONG>(1, A.Settings.ReactorThreads);
    for (ULONG I = 0; I < N; ++I) A.Reactors.push_back(std::make_unique<TReactor>());
  }
  A.Listeners.emplace(AKey, Lst);
  A.ListenersById.emplace(Lst->Id, Lst);
  // The first reactor watches all listeners; AcceptOn spreads what it accepts over the others.
  A.Reactors[0]->Watch(Fd, cListenerKey | Lst->Id, EPOLLIN);
  return NO_ERROR;
}

void CloseListener(const std::string& AKey) {
  TApi& A = Api();
  auto It = A.Listeners.find(AKey);
  if (It == A.Listeners.end()) return;
  if (--It->second->Refs > 0) return;
  // Taken out of epoll before the last reference can close the socket. A reactor that is accepting
  // right now still holds its own reference.
  if (!A.Reactors.empty()) A.Reactors[0]->Unwatch(It->second->Fd);
  A.ListenersById.erase(It->second->Id);
  A.Listeners.erase(It);
}

// Version 1 callers pass a queue and group 0, version 2 callers a group and no queue. The prefix
// must be new in the whole process: one that belongs to another queue or group counts as existing
// too.
ULONG AddRoute(std::string_view AUrl, const std::shared_ptr<TQueue>& AQueue, HTTP_URL_GROUP_ID AGroup,
               HTTP_URL_CONTEXT AContext) {
  if (!AUrl.data()) return ERROR_INVALID_PARAMETER;
  TPrefix P;
  if (!ParsePrefix(AUrl, P)) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::lock_guard G(A.M);
  if (A.InitCount == 0) return ERROR_DLL_INIT_FAILED;
  for (const auto& R : A.Routes)
    if (R.Https == P.Https && R.HostKind == P.HostKind && R.Host == P.Host && R.Port == P.Port && R.Path == P.Path)
      return ERROR_ALREADY_EXISTS;
  TRoute R;
  R.Https = P.Https;
  R.HostKind = P.HostKind;
  R.Host = P.Host;
  R.Port = P.Port;
  R.Path = P.Path;
  R.Text = LowerAscii(AUrl);
  R.Queue = AQueue;
  R.Group = AGroup;
  R.Context = AContext;
  for (const auto& Addr : ListenAddresses(P)) {
    std::string Key;
    const ULONG E = OpenListener(Addr, P.Port, P.Https, Key);
    if (E != NO_ERROR) {
      // One address could not be opened, so the uses gained so far are given back and no
      // half-working route is left.
      for (const auto& K : R.ListenKeys) CloseListener(K);
      return E;
    }
    R.ListenKeys.push_back(Key);
  }
  A.Routes.push_back(std::move(R));
  return NO_ERROR;
}

/// Removes routes matching the predicate (API lock held).
template <class F>
int RemoveRoutes(F APred) {
  TApi& A = Api();
  int N = 0;
  for (auto It = A.Routes.begin(); It != A.Routes.end();) {
    if (APred(*It)) {
      // The listener's use count goes down with the route, so a port closes with the last prefix
      // on it.
      for (const auto& K : It->ListenKeys) CloseListener(K);
      It = A.Routes.erase(It);
      ++N;
    } else {
      ++It;
    }
  }
  return N;
}

ULONG RemoveRoute(std::string_view AUrl, const std::shared_ptr<TQueue>& AQueue, HTTP_URL_GROUP_ID AGroup) {
  if (!AUrl.data()) return ERROR_INVALID_PARAMETER;
  TPrefix P;
  if (!ParsePrefix(AUrl, P)) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::lock_guard G(A.M);
  // The owner has to match as well, so one queue or group cannot remove another's prefix; such a
  // try ends as not found.
  const int N = RemoveRoutes([&](const TRoute& R) {
    return R.Https == P.Https && R.HostKind == P.HostKind && R.Host == P.Host && R.Port == P.Port && R.Path == P.Path &&
           R.Group == AGroup && (AGroup || R.Queue.lock() == AQueue);
  });
  return N ? NO_ERROR : ERROR_FILE_NOT_FOUND;
}

// ---------------------------------------------------------------------------
// Queues
// ---------------------------------------------------------------------------
/// Ends the requests that a closed queue still held: their connections are closed.
void CancelQueued(std::deque<std::shared_ptr<TRequest>>& AItems) {
  // Called without locks held, since it takes each request's connection lock, which comes first in
  // the order.
  for (auto& R : AItems) {
    ForgetRequest(R->Id);
    if (auto C = R->Conn) {
      std::unique_lock L(C->M);
      R->Complete = true;
      // The connection may have moved on or been closed already, so it is closed only if this
      // request is still its current one.
      if (C->Current == R) CloseNow(*C);
    }
  }
  AItems.clear();
}

void CloseQueue(const std::shared_ptr<TQueue>& Q) {
  std::deque<std::shared_ptr<TRequest>> Left;
  {
    std::lock_guard G(Q->M);
    // Several handles can share a named queue, and only the last one to go closes it.
    if (--Q->Handles > 0) return;
    Q->Closed = true;
    // The requests are moved out under the queue's lock and cancelled after it is released,
    // because cancelling takes connection locks, which must not be taken inside a queue's lock.
    // For the same reason the routes are removed in a block of their own.
    Left.swap(Q->Items);
    for (auto& [Id, R] : Q->Held) Left.push_back(R);
    Q->Held.clear();
    Q->Cv.notify_all();
  }
  {
    TApi& A = Api();
    std::lock_guard G(A.M);
    // Routes of URL groups stay registered. They reach this queue through a weak reference, so
    // their requests are answered with 503 once it is gone.
    RemoveRoutes([&](const TRoute& R) { return !R.Group && R.Queue.lock() == Q; });
    if (!Q->Name.empty()) A.NamedQueues.erase(Q->Name);
  }
  CancelQueued(Left);
}

HANDLE NewQueueHandle(const std::shared_ptr<TQueue>& Q) {
  auto H = std::make_shared<TQueueHandle>();
  H->Queue = Q;
  {
    std::lock_guard G(Q->M);
    // Counted before the handle exists, so closing the handle cannot find the count too low.
    ++Q->Handles;
  }
  return AllocHandle(std::move(H));
}

// ---------------------------------------------------------------------------
// Copying a request into the caller's buffer
// ---------------------------------------------------------------------------
constexpr std::size_t Align8(std::size_t N) noexcept { return (N + 7) & ~std::size_t(7); }

// Must count at least what CopyRequest writes, block by block, as nothing checks the bounds there.
// The method is counted although it is copied only for some verbs, so the result can be slightly
// more than is used.
std::size_t RequestSize(const TRequest& R) {
  std::size_t N = Align8(sizeof(HTTP_REQUEST_V2));
  N += Align8(R.Unknown.size() * sizeof(HTTP_UNKNOWN_HEADER));
  N += 2 * sizeof(sockaddr_storage);
  if (R.Conn && R.Conn->Tls) N += Align8(sizeof(HTTP_SSL_INFO));
  N += R.Head.Method.size() + 1 + R.Head.Target.size() + 1 + R.Url.Full.size() + 1;
  for (const auto& K : R.Known) N += K.empty() ? 0 : K.size() + 1;
  for (const auto& [Name, Value] : R.Unknown) N += Name.size() + Value.size() + 2;
  return N;
}

// Fills one caller buffer: the fixed structure, the unknown-header array, two addresses, the
// optional TLS block, then the texts with a NUL after each. The structures come first because the
// texts leave the position unaligned. The pointers lead into this same buffer, so its content
// cannot be moved elsewhere as plain bytes.
void CopyRequest(const TRequest& R, HTTP_REQUEST_V2* B) {
  char* Base = reinterpret_cast<char*>(B);
  std::memset(B, 0, sizeof *B);
  std::size_t Pos = Align8(sizeof(HTTP_REQUEST_V2));
  auto Text = [&](std::string_view S) -> PCSTR {
    char* P = Base + Pos;
    std::memcpy(P, S.data(), S.size());
    P[S.size()] = '\0';
    Pos += S.size() + 1;
    return P;
  };
  auto* Unknown = reinterpret_cast<HTTP_UNKNOWN_HEADER*>(Base + Pos);
  Pos += Align8(R.Unknown.size() * sizeof(HTTP_UNKNOWN_HEADER));
  auto* Remote = reinterpret_cast<sockaddr_storage*>(Base + Pos);
  Pos += sizeof(sockaddr_storage);
  auto* Local = reinterpret_cast<sockaddr_storage*>(Base + Pos);
  Pos += sizeof(sockaddr_storage);
  HTTP_SSL_INFO* Ssl = nullptr;
  if (R.Conn && R.Conn->Tls) {
    Ssl = reinterpret_cast<HTTP_SSL_INFO*>(Base + Pos);
    std::memset(Ssl, 0, sizeof *Ssl);
    Pos += Align8(sizeof(HTTP_SSL_INFO));
  }
  B->ConnectionId = R.Conn ? R.Conn->Id : 0;
  B->RequestId = R.Id;
  B->UrlContext = R.Context;
  B->Version = {R.Head.Major, R.Head.Minor};
  B->Verb = R.Head.Verb;
  // PATCH has no verb code of its own, so its name is passed here for callers to recognize it.
  if (R.Head.Verb == HttpVerbUnknown || R.Head.Method == "PATCH") {
    B->UnknownVerbLength = static_cast<USHORT>(R.Head.Method.size());
    B->pUnknownVerb = Text(R.Head.Method);
  }
  B->RawUrlLength = static_cast<USHORT>(std::min<std::size_t>(R.Head.Target.size(), 0xFFFF));
  B->pRawUrl = Text(R.Head.Target);
  const PCSTR Full = Text(R.Url.Full);
  const std::size_t SchemeLen = R.Url.Full.find("://") + 3;
  B->CookedUrl.FullUrlLength = static_cast<USHORT>(std::min<std::size_t>(R.Url.Full.size(), 0xFFFF));
  B->CookedUrl.pFullUrl = Full;
  B->CookedUrl.pHost = Full + SchemeLen;
  B->CookedUrl.HostLength = static_cast<USHORT>(R.Url.Host.size());
  B->CookedUrl.pAbsPath = Full + SchemeLen + R.Url.Host.size();
  B->CookedUrl.AbsPathLength = static_cast<USHORT>(std::min<std::size_t>(R.Url.Path.size(), 0xFFFF));
  if (!R.Url.Query.empty()) {
    B->CookedUrl.pQueryString = B->CookedUrl.pAbsPath + R.Url.Path.size();
    B->CookedUrl.QueryStringLength = static_cast<USHORT>(std::min<std::size_t>(R.Url.Query.size(), 0xFFFF));
  }
  if (R.Conn) {
    *Remote = R.Conn->Remote;
    *Local = R.Conn->Local;
  }
  B->Address.pRemoteAddress = reinterpret_cast<sockaddr*>(Remote);
  B->Address.pLocalAddress = reinterpret_cast<sockaddr*>(Local);
  for (int I = 0; I < HttpHeaderRequestMaximum; ++I) {
    if (R.Known[I].empty()) continue;
    B->Headers.KnownHeaders[I].RawValueLength = static_cast<USHORT>(R.Known[I].size());
    B->Headers.KnownHeaders[I].pRawValue = Text(R.Known[I]);
  }
  B->Headers.UnknownHeaderCount = static_cast<USHORT>(std::min<std::size_t>(R.Unknown.size(), 0xFFFF));
  B->Headers.pUnknownHeaders = R.Unknown.empty() ? nullptr : Unknown;
  for (std::size_t I = 0; I < R.Unknown.size(); ++I) {
    Unknown[I].NameLength = static_cast<USHORT>(R.Unknown[I].first.size());
    Unknown[I].pName = Text(R.Unknown[I].first);
    Unknown[I].RawValueLength = static_cast<USHORT>(R.Unknown[I].second.size());
    Unknown[I].pRawValue = Text(R.Unknown[I].second);
  }
  B->BytesReceived = R.HeadBytes;
  // A Content-Length of zero counts as no body, so the caller need not try to read one.
  if (R.Head.Chunked || R.Head.ContentLength > 0) B->Flags |= HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS;
  B->pSslInfo = Ssl;
}

// ---------------------------------------------------------------------------
// Responses
// ---------------------------------------------------------------------------
/// Ends a request whose answer is complete (connection lock held).
void FinishRequest(const std::shared_ptr<TRequest>& R, std::unique_lock<std::mutex>& L) {
  // Set before pumping: Process then discards what is left of the body, releases the request and
  // may at once deliver the next one from the buffer. The caller's own reference keeps R alive
  // through this.
  R->Complete = true;
  ForgetRequest(R->Id);
  // What came meanwhile is in the buffer already (the reactor reads it): no read here.
  if (R->Conn && !R->Conn->Closed) Pump(R->Conn, L, false);
}

// Builds the response head and decides how the body is framed. All checks come before the first
// change to the request, so after false the application may try again with a corrected response.
bool BuildHead(TRequest& R, ULONG AFlags, const HTTP_RESPONSE_V1& AResp, std::string& H) {
  if (AResp.ReasonLength && !AResp.pReason) return false;
  const std::string_view Reason(AResp.pReason ? AResp.pReason : "", AResp.ReasonLength);
  if (detail::HttpHasLineBreak(Reason)) return false;
  const USHORT Status = AResp.StatusCode;
  if (Status < 100 || Status > 999) return false;
  H.reserve(256);
  H.append("HTTP/1.1 ");
  H.append(std::to_string(Status));
  H.push_back(' ');
  H.append(Reason);
  H.append("\r\n");
  bool HaveDate = false;
  bool HaveLength = false;
  for (int I = 0; I < HttpHeaderResponseMaximum; ++I) {
    const HTTP_KNOWN_HEADER& K = AResp.Headers.KnownHeaders[I];
    if (!K.RawValueLength) continue;
    if (!K.pRawValue) return false;
    const std::string_view V(K.pRawValue, K.RawValueLength);
    // A line break inside a value would start a header line of its own, so such a response is
    // refused as a whole.
    if (detail::HttpHasLineBreak(V)) return false;
    if (I == HttpHeaderConnection || I == HttpHeaderTransferEncoding) continue;  // the layer frames
    if (I == HttpHeaderDate) HaveDate = true;
    // With a length given by the application, neither chunked framing nor a length of the layer's
    // own is added.
    if (I == HttpHeaderContentLength) HaveLength = true;
    H.append(HttpKnownHeaderName(I, true));
    H.append(": ");
    H.append(V);
    H.append("\r\n");
  }
  for (USHORT I = 0; I < AResp.Headers.UnknownHeaderCount; ++I) {
    const HTTP_UNKNOWN_HEADER& U = AResp.Headers.pUnknownHeaders[I];
    if ((U.NameLength && !U.pName) || (U.RawValueLength && !U.pRawValue)) return false;
    const std::string_view N(U.pName ? U.pName : "", U.NameLength), V(U.pRawValue ? U.pRawValue : "", U.RawValueLength);
    if (!detail::HttpIsToken(N) || detail::HttpHasLineBreak(V)) return false;
    H.append(N);
    H.append(": ");
    H.append(V);
    H.append("\r\n");
  }
  if (!HaveDate) {
    H.append("Date: ");
    H.append(HttpDate());
    H.append("\r\n");
  }
  const bool IsHead = R.Head.Verb == HttpVerbHEAD;
  // Such responses end with the head in HTTP, so body bytes after it would be taken for the start
  // of the next answer.
  R.NoBody = IsHead || Status < 200 || Status == 204 || Status == 304;
  // The connection cannot be used again if either side wants it closed. The same holds if the
  // client waits for a 100 that was not sent: it may or may not send the body now, so the start of
  // its next request could not be found.
  R.CloseAfter = (AFlags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT) || !R.Head.KeepAlive || R.Conn->PeerEOF ||
                 (R.Head.Expect100 && !R.ContinueSent && !R.Body.Done());
  if (!HaveLength && !R.NoBody) {
    if (AFlags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) {
      // The length is unknown while more data is to come. HTTP/1.1 clients get chunks; HTTP/1.0
      // has no chunked coding, so there the close marks the end.
      if (R.Head.Minor >= 1) {
        R.ChunkedOut = true;
        H.append("Transfer-Encoding: chunked\r\n");
      } else {
        R.CloseAfter = true;  // the body ends with the connection
      }
    } else {
      std::uint64_t Total = 0;
      for (USHORT I = 0; I < AResp.EntityChunkCount; ++I)
        if (AResp.pEntityChunks[I].DataChunkType == HttpDataChunkFromMemory)
          Total += AResp.pEntityChunks[I].FromMemory.BufferLength;
      H.append("Content-Length: ");
      H.append(std::to_string(Total));
      H.append("\r\n");
    }
  }
  if (R.CloseAfter)
    H.append("Connection: close\r\n");
  else if (R.Head.Minor == 0)
    H.append("Connection: keep-alive\r\n");
  H.append("\r\n");
  return true;
}

/// Sends entity chunks (connection lock held); false when the connection failed.
ULONG SendChunks(TRequest& R, std::unique_lock<std::mutex>& L, USHORT ACount, const HTTP_DATA_CHUNK* AChunks,
                 bool ALast, ULONG& ASent) {
  TConn& C = *R.Conn;
  // The first pass checks the chunks and adds up their lengths before anything is sent. The sum is
  // needed early because all chunks of one call go out as a single HTTP chunk, whose size line
  // comes first.
  std::uint64_t Total = 0;
  for (USHORT I = 0; I < ACount; ++I) {
    const HTTP_DATA_CHUNK& D = AChunks[I];
    if (D.DataChunkType == HttpDataChunkFromMemory) {
      if (D.FromMemory.BufferLength && !D.FromMemory.pBuffer) return ERROR_INVALID_PARAMETER;
      Total += D.FromMemory.BufferLength;
    } else if (D.DataChunkType == HttpDataChunkFromFileHandle) {
      ULONGLONG Len = D.FromFileHandle.ByteRange.Length;
      if (Len == HTTP_BYTE_RANGE_TO_EOF) {
        struct stat St{};
        if (::fstat(static_cast<int>(D.FromFileHandle.FileHandle), &St) != 0) return ERROR_INVALID_HANDLE;
        const auto Size = static_cast<ULONGLONG>(St.st_size);
        // An offset at or past the end of the file gives an empty range instead of wrapping around
        // below zero.
        Len = Size > D.FromFileHandle.ByteRange.StartingOffset ? Size - D.FromFileHandle.ByteRange.StartingOffset : 0;
      }
      Total += Len;
    } else {
      return ERROR_INVALID_PARAMETER;
    }
  }
  const bool Body = !R.NoBody;
  // Moved out so the head is sent once. The local string has to live until the flush, since the
  // pieces only point to its bytes.
  std::string Pre = std::move(R.PendingHead);
  R.PendingHead.clear();
  char SizeLine[32];
  std::vector<iovec> V;
  V.reserve(ACount + 3);
  if (!Pre.empty()) V.push_back({Pre.data(), Pre.size()});
  // An empty call must not write a size line: a size of 0 would end the whole body. For 300 bytes
  // the line reads "12c".
  if (Body && R.ChunkedOut && Total > 0) {
    const int N = std::snprintf(SizeLine, sizeof SizeLine, "%llx\r\n", static_cast<unsigned long long>(Total));
    V.push_back({SizeLine, static_cast<std::size_t>(N)});
  }
  static const char cCRLF[] = "\r\n";
  static const char cLastChunk[] = "0\r\n\r\n";
  // Sends the gathered pieces and empties the list. It has to run before a file range, which goes
  // out by a call of its own and would otherwise overtake them.
  auto Flush = [&](bool AMore = false) {
    if (V.empty()) return true;
    const bool Ok = WriteAll(C, L, V.data(), static_cast<int>(V.size()), AMore);
    V.clear();
    return Ok;
  };
  if (Body) {
    for (USHORT I = 0; I < ACount; ++I) {
      const HTTP_DATA_CHUNK& D = AChunks[I];
      if (D.DataChunkType == HttpDataChunkFromMemory) {
        if (D.FromMemory.BufferLength) V.push_back({D.FromMemory.pBuffer, D.FromMemory.BufferLength});
      } else {
        ULONGLONG Len = D.FromFileHandle.ByteRange.Length;
        const ULONGLONG Off = D.FromFileHandle.ByteRange.StartingOffset;
        if (Len == HTTP_BYTE_RANGE_TO_EOF) {
          struct stat St{};
          ::fstat(static_cast<int>(D.FromFileHandle.FileHandle), &St);
          Len = static_cast<ULONGLONG>(St.st_size) > Off ? static_cast<ULONGLONG>(St.st_size) - Off : 0;
        }
        // Tells the kernel that file data follows, so the head and the file's first bytes can
        // share a packet. Nothing follows an empty range, so it is not announced then.
        if (!Flush(Len > 0 && !C.Tls)) return ERROR_CONNECTION_INVALID;
        if (Len && !SendFileRange(C, L, static_cast<int>(D.FromFileHandle.FileHandle), Off, Len))
          return ERROR_CONNECTION_INVALID;
      }
    }
    if (R.ChunkedOut && Total > 0) V.push_back({const_cast<char*>(cCRLF), 2});
    // The last chunk and the empty trailer, 5 bytes without the literal's NUL. It may be all that
    // is sent when the final call brings no data.
    if (R.ChunkedOut && ALast) V.push_back({const_cast<char*>(cLastChunk), 5});
  }
  if (!Flush()) return ERROR_CONNECTION_INVALID;
  ASent = static_cast<ULONG>(std::min<std::uint64_t>(Total + Pre.size(), 0xFFFFFFFFu));
  return NO_ERROR;
}

/// Sends a response's chunks and ends the request with its last piece; a failed send
/// ends the connection.
ULONG SendAndFinish(const std::shared_ptr<TRequest>& R, std::unique_lock<std::mutex>& L, USHORT ACount,
                    const HTTP_DATA_CHUNK* AChunks, bool AMore, ULONG* pBytesSent) {
  ULONG Sent = 0;
  const ULONG E = SendChunks(*R, L, ACount, AChunks, !AMore, Sent);
  if (pBytesSent) *pBytesSent = Sent;
  if (E != NO_ERROR) {
    // Part of the response may already be with the client and cannot be taken back, so the
    // connection is not used again.
    CloseNow(*R->Conn);
    return E;
  }
  if (!AMore) FinishRequest(R, L);
  return NO_ERROR;
}

}  // namespace

THttpApiSettings Settings() {
  // Returns a copy under the API lock. The mutex is not recursive, so this must not be called with
  // that lock held; code that holds it reads Api().Settings directly.
  std::lock_guard G(Api().M);
  return Api().Settings;
}

void ShutdownServer() noexcept {
  std::vector<std::unique_ptr<TReactor>> Stopping;
  {
    TApi& A = Api();
    std::lock_guard G(A.M);
    A.InitCount = 0;
    A.Routes.clear();
    A.ListenersById.clear();
    A.Listeners.clear();
    // The reactors are only moved out under the lock and destroyed after it. Their threads take
    // the API lock for routing and settings, so joining them while holding it could block for
    // ever.
    Stopping.swap(A.Reactors);
  }
  Stopping.clear();
  ClearTlsContexts();
}

bool CloseQueueHandle(HANDLE AHandle) {
  auto H = std::dynamic_pointer_cast<TQueueHandle>(FindHandle(AHandle));
  // False for a handle of another kind, so CloseHandle can go on and treat it as an ordinary one.
  if (!H) return false;
  // The handle leaves the table before the queue is counted down, so later calls with it already
  // fail. H keeps the queue alive for the rest.
  ReleaseHandle(AHandle);
  CloseQueue(H->Queue);
  return true;
}

}  // namespace qv::httpapi

// ===========================================================================
// The calls
// ===========================================================================
namespace qv {

using namespace httpapi;

THttpApiSettings HttpApiGetSettings() { return Settings(); }

void HttpApiSetSettings(const THttpApiSettings& ASettings) {
  std::lock_guard G(Api().M);
  // Code that asks for the settings as it runs sees the change at once; an accepted connection
  // keeps its parser limits and running reactors keep their number.
  Api().Settings = ASettings;
}

extern "C" {

ULONG HttpInitialize(HTTPAPI_VERSION Version, ULONG Flags, void* pReserved) {
  if (pReserved || (Flags & ~(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG)) || !Flags) return ERROR_INVALID_PARAMETER;
  if (Version.HttpApiMajorVersion != 1 && Version.HttpApiMajorVersion != 2) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::lock_guard G(A.M);
  // Calls are counted and must be matched by HttpTerminate. No thread or socket is created here;
  // that happens with the first listener.
  ++A.InitCount;
  return NO_ERROR;
}

ULONG HttpTerminate(ULONG Flags, void* pReserved) {
  (void)Flags;
  (void)pReserved;
  std::vector<std::unique_ptr<TReactor>> Stopping;
  {
    TApi& A = Api();
    std::lock_guard G(A.M);
    if (A.InitCount == 0) return ERROR_INVALID_PARAMETER;
    // Only the call that brings the count to zero takes the server down. Queues are not touched,
    // since their handles belong to the application.
    if (--A.InitCount > 0) return NO_ERROR;
    A.Routes.clear();
    A.ListenersById.clear();
    A.Listeners.clear();
    A.Groups.clear();
    A.Sessions.clear();
    Stopping.swap(A.Reactors);
  }
  Stopping.clear();  // joins the reactor threads and closes their connections
  ClearTlsContexts();
  return NO_ERROR;
}

ULONG HttpCreateHttpHandle(HANDLE* pReqQueueHandle, ULONG Reserved) {
  if (!pReqQueueHandle || Reserved) return ERROR_INVALID_PARAMETER;
  {
    // The lock's block ends before Settings() is called below, which takes the same mutex.
    std::lock_guard G(Api().M);
    if (Api().InitCount == 0) return ERROR_DLL_INIT_FAILED;
  }
  auto Q = std::make_shared<TQueue>();
  Q->MaxLength = Settings().DefaultQueueLength;
  *pReqQueueHandle = NewQueueHandle(Q);
  return NO_ERROR;
}

ULONG HttpCreateServerSession(HTTPAPI_VERSION Version, HTTP_SERVER_SESSION_ID* pServerSessionId, ULONG Reserved) {
  if (!pServerSessionId || Reserved || Version.HttpApiMajorVersion != 2) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::lock_guard G(A.M);
  if (A.InitCount == 0) return ERROR_DLL_INIT_FAILED;
  *pServerSessionId = A.NextId++;
  A.Sessions.emplace(*pServerSessionId, 0);
  return NO_ERROR;
}

ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID ServerSessionId) {
  TApi& A = Api();
  std::lock_guard G(A.M);
  if (!A.Sessions.erase(ServerSessionId)) return ERROR_INVALID_PARAMETER;
  // A session owns its groups and they own their routes, so both go with it. Listeners close as
  // far as no other route uses them.
  for (auto It = A.Groups.begin(); It != A.Groups.end();) {
    if (It->second.Session == ServerSessionId) {
      const HTTP_URL_GROUP_ID Id = It->first;
      RemoveRoutes([&](const TRoute& R) { return R.Group == Id; });
      It = A.Groups.erase(It);
    } else {
      ++It;
    }
  }
  return NO_ERROR;
}

ULONG HttpSetServerSessionProperty(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_SERVER_PROPERTY Property,
                                   void* pPropertyInformation, ULONG PropertyInformationLength) {
  (void)Property;
  std::lock_guard G(Api().M);
  if (!Api().Sessions.count(ServerSessionId)) return ERROR_INVALID_PARAMETER;
  if (!pPropertyInformation || !PropertyInformationLength) return ERROR_INVALID_PARAMETER;
  return NO_ERROR;
}

ULONG HttpCreateRequestQueue(HTTPAPI_VERSION Version, PCSTR pName, SECURITY_ATTRIBUTES* pSecurityAttributes,
                             ULONG Flags, HANDLE* pReqQueueHandle) {
  if (!pReqQueueHandle || Version.HttpApiMajorVersion != 2) return ERROR_INVALID_PARAMETER;
  if (pSecurityAttributes && pSecurityAttributes->nLength != sizeof(SECURITY_ATTRIBUTES)) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::shared_ptr<TQueue> Q;
  {
    std::lock_guard G(A.M);
    if (A.InitCount == 0) return ERROR_DLL_INIT_FAILED;
    const std::string Name = pName ? pName : "";
    if (Flags & HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING) {
      if (Name.empty()) return ERROR_INVALID_PARAMETER;
      auto It = A.NamedQueues.find(Name);
      // A name can outlive its queue in the map, so the weak reference decides whether there is
      // still something to open.
      if (It == A.NamedQueues.end() || !(Q = It->second.lock())) return ERROR_FILE_NOT_FOUND;
    } else {
      if (!Name.empty()) {
        auto It = A.NamedQueues.find(Name);
        // An expired entry does not block the name and is overwritten by the new queue below.
        if (It != A.NamedQueues.end() && !It->second.expired()) return ERROR_ALREADY_EXISTS;
      }
      Q = std::make_shared<TQueue>();
      Q->Name = Name;
      Q->MaxLength = A.Settings.DefaultQueueLength;
      if (!Name.empty()) A.NamedQueues[Name] = Q;
    }
  }
  *pReqQueueHandle = NewQueueHandle(Q);
  return NO_ERROR;
}

ULONG HttpCloseRequestQueue(HANDLE ReqQueueHandle) {
  return CloseQueueHandle(ReqQueueHandle) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_URL_GROUP_ID* pUrlGroupId, ULONG Reserved) {
  if (!pUrlGroupId || Reserved) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::lock_guard G(A.M);
  if (!A.Sessions.count(ServerSessionId)) return ERROR_INVALID_PARAMETER;
  *pUrlGroupId = A.NextId++;
  // The new group is enabled but has no queue, so requests for its URLs are answered with 503
  // until the binding property is set.
  A.Groups[*pUrlGroupId].Session = ServerSessionId;
  return NO_ERROR;
}

ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID UrlGroupId) {
  TApi& A = Api();
  std::lock_guard G(A.M);
  // The id is gone from the map first, yet the routes still carry it and are found by it. Both
  // steps happen under one lock, so Route does not see the state in between.
  if (!A.Groups.erase(UrlGroupId)) return ERROR_INVALID_PARAMETER;
  RemoveRoutes([&](const TRoute& R) { return R.Group == UrlGroupId; });
  return NO_ERROR;
}

ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, PCSTR pFullyQualifiedUrl, HTTP_URL_CONTEXT UrlContext,
                           ULONG Reserved) {
  if (Reserved || !pFullyQualifiedUrl) return ERROR_INVALID_PARAMETER;
  {
    std::lock_guard G(Api().M);
    if (!Api().Groups.count(UrlGroupId)) return ERROR_INVALID_PARAMETER;
  }
  return AddRoute(pFullyQualifiedUrl, nullptr, UrlGroupId, UrlContext);
}

ULONG HttpRemoveUrlFromUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, PCSTR pFullyQualifiedUrl, ULONG Flags) {
  (void)Flags;
  if (!pFullyQualifiedUrl) return ERROR_INVALID_PARAMETER;
  return RemoveRoute(pFullyQualifiedUrl, nullptr, UrlGroupId);
}

ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID UrlGroupId, HTTP_SERVER_PROPERTY Property, void* pPropertyInformation,
                              ULONG PropertyInformationLength) {
  if (!pPropertyInformation) return ERROR_INVALID_PARAMETER;
  TApi& A = Api();
  std::lock_guard G(A.M);
  auto It = A.Groups.find(UrlGroupId);
  if (It == A.Groups.end()) return ERROR_INVALID_PARAMETER;
  if (Property == HttpServerBindingProperty) {
    if (PropertyInformationLength != sizeof(HTTP_BINDING_INFO)) return ERROR_INVALID_PARAMETER;
    const auto* B = static_cast<const HTTP_BINDING_INFO*>(pPropertyInformation);
    // Without the present flag the call removes the binding; the URLs stay registered and are
    // answered with 503.
    if (!B->Flags.Present) {
      It->second.Queue.reset();
      return NO_ERROR;
    }
    auto H = std::dynamic_pointer_cast<TQueueHandle>(FindHandle(B->RequestQueueHandle));
    if (!H) return ERROR_INVALID_PARAMETER;
    // The group refers to the queue weakly and holds no handle, so closing the queue's last handle
    // still closes it.
    It->second.Queue = H->Queue;
  } else if (Property == HttpServerStateProperty) {
    if (PropertyInformationLength != sizeof(ULONG)) return ERROR_INVALID_PARAMETER;
    It->second.Enabled = *static_cast<const ULONG*>(pPropertyInformation) == HttpEnabledStateActive;
  }
  return NO_ERROR;
}

ULONG HttpSetRequestQueueProperty(HANDLE ReqQueueHandle, HTTP_SERVER_PROPERTY Property, void* pPropertyInformation,
                                  ULONG PropertyInformationLength, ULONG Reserved, void* pReserved) {
  // All properties handled here are a single ULONG, so one length check serves them all.
  if (Reserved || pReserved || !pPropertyInformation || PropertyInformationLength != sizeof(ULONG))
    return ERROR_INVALID_PARAMETER;
  auto Q = QueueOf(ReqQueueHandle);
  if (!Q) return ERROR_INVALID_HANDLE;
  const ULONG V = *static_cast<const ULONG*>(pPropertyInformation);
  std::lock_guard G(Q->M);
  switch (Property) {
    case HttpServerQueueLengthProperty:
      if (V == 0) return ERROR_INVALID_PARAMETER;
      // Deliver tests the limit when a request arrives. Lowering it refuses new ones but does not
      // drop those already queued.
      Q->MaxLength = V;
      break;
    case HttpServerStateProperty:
      Q->Enabled = V == HttpEnabledStateActive;
      break;
    case HttpServer503VerbosityProperty:
      Q->Verbosity = static_cast<int>(V);
      break;
    default:
      return ERROR_INVALID_PARAMETER;
  }
  return NO_ERROR;
}

ULONG HttpAddUrl(HANDLE ReqQueueHandle, PCSTR pFullyQualifiedUrl, void* pReserved) {
  if (pReserved || !pFullyQualifiedUrl) return ERROR_INVALID_PARAMETER;
  auto Q = QueueOf(ReqQueueHandle);
  if (!Q) return ERROR_INVALID_HANDLE;
  // Group 0 marks the route as belonging to the queue itself, which is also how CloseQueue finds
  // it again.
  return AddRoute(pFullyQualifiedUrl, Q, 0, 0);
}

ULONG HttpRemoveUrl(HANDLE ReqQueueHandle, PCSTR pFullyQualifiedUrl) {
  auto Q = QueueOf(ReqQueueHandle);
  if (!Q) return ERROR_INVALID_HANDLE;
  if (!pFullyQualifiedUrl) return ERROR_INVALID_PARAMETER;
  return RemoveRoute(pFullyQualifiedUrl, Q, 0);
}

// Hands one request to the caller, waiting for it if need be. With a buffer too small the request
// is parked in Held and its id and size are returned; the caller comes back with that id and a
// larger buffer. The body is not included and is fetched through its own call.
ULONG HttpReceiveHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, HTTP_REQUEST* pRequestBuffer,
                             ULONG RequestBufferLength, ULONG* pBytesReturned, OVERLAPPED* pOverlapped) {
  (void)Flags;
  if (pOverlapped || !pRequestBuffer) return ERROR_INVALID_PARAMETER;
  if (pBytesReturned) *pBytesReturned = 0;
  auto Q = QueueOf(ReqQueueHandle);
  if (!Q) return ERROR_INVALID_HANDLE;
  std::shared_ptr<TRequest> R;
  {
    std::unique_lock G(Q->M);
    if (RequestId) {
      auto It = Q->Held.find(RequestId);
      if (It == Q->Held.end()) return ERROR_CONNECTION_INVALID;
      R = It->second;
    } else {
      Q->Cv.wait(G, [&] { return Q->Closed || !Q->Items.empty(); });
      // Waking with no items means the queue was closed, as the wait ends for nothing else.
      if (Q->Items.empty()) return ERROR_OPERATION_ABORTED;
      R = std::move(Q->Items.front());
      Q->Items.pop_front();
    }
    const std::size_t Need = RequestSize(*R);
    if (Need > RequestBufferLength) {
      // Not even the id fits, so the caller could not ask for this request again. It goes back to
      // the front and keeps its turn.
      if (RequestBufferLength < offsetof(HTTP_REQUEST_V1, RequestId) + sizeof(HTTP_REQUEST_ID)) {
        if (!RequestId) Q->Items.push_front(R);
        return ERROR_INSUFFICIENT_BUFFER;
      }
      // Parked by id, so other receivers do not get it. For a repeated call with a buffer that is
      // still too small this just stores the same entry again.
      Q->Held[R->Id] = R;
      pRequestBuffer->RequestId = R->Id;
      if (pBytesReturned) *pBytesReturned = static_cast<ULONG>(Need);
      return ERROR_MORE_DATA;
    }
    // Once copied the request is no longer the queue's. It stays in gRequests, where the body and
    // response calls look it up.
    Q->Held.erase(R->Id);
    CopyRequest(*R, pRequestBuffer);
    if (pBytesReturned) *pBytesReturned = static_cast<ULONG>(Need);
  }
  return NO_ERROR;
}

ULONG HttpReceiveRequestEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, void* pBuffer,
                                   ULONG EntityBufferLength, ULONG* pBytesReturned, OVERLAPPED* pOverlapped) {
  (void)Flags;
  if (pOverlapped || (!pBuffer && EntityBufferLength)) return ERROR_INVALID_PARAMETER;
  if (pBytesReturned) *pBytesReturned = 0;
  if (!QueueOf(ReqQueueHandle)) return ERROR_INVALID_HANDLE;
  auto R = FindRequest(RequestId);
  if (!R || !R->Conn) return ERROR_CONNECTION_INVALID;
  TConn& C = *R->Conn;
  std::unique_lock L(C.M);
  // The client is asked for its body only when the application first wants to read it. An
  // application that refuses the request beforehand thus spares the client the upload.
  if (R->Head.Expect100 && !R->ContinueSent && !R->HeaderSent && !R->Body.Done()) {
    // Set before writing, because the write may release the lock while it waits and a second
    // reader must not send another 100.
    R->ContinueSent = true;
    if (!WriteText(C, L, "HTTP/1.1 100 Continue\r\n\r\n")) return ERROR_CONNECTION_INVALID;
  }
  const THttpApiSettings S = Settings();
  const auto Timeout = std::chrono::milliseconds(S.RequestTimeoutMs);
  // The clock of the whole body starts with the first read, so time the application spent before
  // that is not held against the client.
  if (!R->BodyReadStarted) {
    R->BodyReadStarted = true;
    R->BodyReadStart = TClock::now();
  }
  // The whole body's deadline grows with what arrived: a minimum average rate.
  auto BodyDeadline = [&] {
    if (!S.MinBodyBytesPerSec) return TClock::time_point::max();
    // At 150 bytes per second, 3000 decoded bytes add 3000 * 1000 / 150 = 20000 ms to the plain
    // time-out. A rate of 0 switches this limit off.
    return R->BodyReadStart + Timeout + std::chrono::milliseconds(R->Body.Decoded() * 1000 / S.MinBodyBytesPerSec);
  };
  for (;;) {
    // Buffered bytes are handed out before any error is reported, so what arrived ahead of a
    // failure is not lost.
    if (!R->BodyBuf.empty()) {
      const std::size_t N = std::min<std::size_t>(EntityBufferLength, R->BodyBuf.size());
      std::memcpy(pBuffer, R->BodyBuf.data(), N);
      R->BodyBuf.erase(0, N);
      if (pBytesReturned) *pBytesReturned = static_cast<ULONG>(N);
      // The window has room again. No new edge comes for bytes that were left in the socket, so
      // this thread has to carry on reading.
      if (!C.Closed) Pump(R->Conn, L);  // room for more
      return NO_ERROR;
    }
    if (R->Body.Done()) return ERROR_HANDLE_EOF;
    if (R->BodyFailed || C.Closed || C.Draining) return ERROR_CONNECTION_INVALID;
    Pump(R->Conn, L);
    if (!R->BodyBuf.empty() || R->Body.Done() || R->BodyFailed || C.Closed) continue;
    // The nearer of two limits: the time without any progress, which is renewed for each wait, and
    // the deadline of the whole body.
    const auto Until = std::min(TClock::now() + Timeout, BodyDeadline());
    // The wait releases the lock, so the reactor can feed the buffer meanwhile. The state is
    // tested again after a time-out, because data may have come just as the time ran out.
    if (R->BodyCv.wait_until(L, Until) == std::cv_status::timeout && R->BodyBuf.empty() && !R->Body.Done() &&
        !R->BodyFailed && !C.Closed) {
      // Too slow: the client is told so and the connection ends, which frees the reader.
      R->BodyFailed = true;
      if (!R->HeaderSent && !C.Draining) SendError(C, L, THttpOutcome::BodyTimeout, &R->Head);
      else CloseNow(C);
      return ERROR_CONNECTION_INVALID;
    }
  }
}

ULONG HttpSendHttpResponse(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, HTTP_RESPONSE* pHttpResponse,
                           void* pCachePolicy, ULONG* pBytesSent, void* pReserved1, ULONG Reserved2,
                           OVERLAPPED* pOverlapped, void* pLogData) {
  (void)pCachePolicy;
  (void)pLogData;
  if (pBytesSent) *pBytesSent = 0;
  if (!pHttpResponse || pReserved1 || Reserved2 || pOverlapped) return ERROR_INVALID_PARAMETER;
  if (!QueueOf(ReqQueueHandle)) return ERROR_INVALID_HANDLE;
  auto R = FindRequest(RequestId);
  if (!R || !R->Conn) return ERROR_CONNECTION_INVALID;
  TConn& C = *R->Conn;
  std::unique_lock L(C.M);
  // A request takes one response head; further data goes through the entity body call.
  if (R->HeaderSent || R->Complete) return ERROR_INVALID_PARAMETER;
  std::string Head;
  if (!BuildHead(*R, Flags, *pHttpResponse, Head)) return ERROR_INVALID_PARAMETER;
  // Set only after the head was accepted, so a rejected response leaves the request open for
  // another try.
  R->HeaderSent = true;
  if (C.Closed) return ERROR_CONNECTION_INVALID;
  const bool More = (Flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) != 0;
  R->PendingHead = std::move(Head);
  if (More && !pHttpResponse->EntityChunkCount) return NO_ERROR;  // goes out with the first body piece
  return SendAndFinish(R, L, pHttpResponse->EntityChunkCount, pHttpResponse->pEntityChunks, More, pBytesSent);
}

ULONG HttpSendResponseEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, USHORT EntityChunkCount,
                                 HTTP_DATA_CHUNK* pEntityChunks, ULONG* pBytesSent, void* pReserved1,
                                 ULONG Reserved2, OVERLAPPED* pOverlapped, void* pLogData) {
  (void)pLogData;
  if (pBytesSent) *pBytesSent = 0;
  if (pReserved1 || Reserved2 || pOverlapped || (EntityChunkCount && !pEntityChunks)) return ERROR_INVALID_PARAMETER;
  if (!QueueOf(ReqQueueHandle)) return ERROR_INVALID_HANDLE;
  auto R = FindRequest(RequestId);
  if (!R || !R->Conn) return ERROR_CONNECTION_INVALID;
  TConn& C = *R->Conn;
  std::unique_lock L(C.M);
  // Body pieces need a head first and are refused once the last piece has gone out.
  if (!R->HeaderSent || R->Complete) return ERROR_INVALID_PARAMETER;
  if (C.Closed) return ERROR_CONNECTION_INVALID;
  const bool More = (Flags & HTTP_SEND_RESPONSE_FLAG_MORE_DATA) != 0;
  // The disconnect flag counts only with the last piece. It works even after a head that promised
  // keep-alive, since the server may close after any complete answer.
  if (!More && (Flags & HTTP_SEND_RESPONSE_FLAG_DISCONNECT)) R->CloseAfter = true;
  return SendAndFinish(R, L, EntityChunkCount, pEntityChunks, More, pBytesSent);
}

ULONG HttpCancelHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, OVERLAPPED* pOverlapped) {
  if (pOverlapped) return ERROR_INVALID_PARAMETER;
  auto Q = QueueOf(ReqQueueHandle);
  if (!Q) return ERROR_INVALID_HANDLE;
  {
    std::lock_guard G(Q->M);
    // The request may be parked for a larger buffer. The queue's lock is released before the
    // connection's lock is taken, as the lock order demands.
    Q->Held.erase(RequestId);
  }
  auto R = FindRequest(RequestId);
  if (!R) return ERROR_NOT_FOUND;
  ForgetRequest(RequestId);
  if (R->Conn) {
    std::unique_lock L(R->Conn->M);
    // Set even if the connection stays open to finish its closing, so calls that already hold the
    // request find it ended.
    R->Complete = true;
    // A connection already closing after the layer's own answer is left to finish it.
    if (R->Conn->Current == R && !R->Conn->Draining) CloseNow(*R->Conn);
  }
  return NO_ERROR;
}

ULONG HttpWaitForDemandStart(HANDLE ReqQueueHandle, OVERLAPPED* pOverlapped) {
  if (pOverlapped) return ERROR_INVALID_PARAMETER;
  auto Q = QueueOf(ReqQueueHandle);
  if (!Q) return ERROR_INVALID_HANDLE;
  std::unique_lock G(Q->M);
  // Waits until there is something to receive but leaves it in the queue, so a receive call must
  // follow and another thread may be faster.
  Q->Cv.wait(G, [&] { return Q->Closed || !Q->Items.empty(); });
  return Q->Closed ? ERROR_OPERATION_ABORTED : NO_ERROR;
}

ULONG HttpWaitForDisconnect(HANDLE ReqQueueHandle, HTTP_CONNECTION_ID ConnectionId, OVERLAPPED* pOverlapped) {
  if (!QueueOf(ReqQueueHandle)) return ERROR_INVALID_HANDLE;
  // Unlike the other calls this one needs an overlapped structure: its event is how the caller
  // learns of the disconnect.
  if (!pOverlapped || !pOverlapped->hEvent) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<TConn> C;
  {
    std::lock_guard G(gConnsLock);
    auto It = gConns.find(ConnectionId);
    if (It != gConns.end()) C = It->second.lock();
  }
  if (!C) return ERROR_CONNECTION_INVALID;
  std::unique_lock L(C->M);
  // Tested under the connection's lock, under which the events are also signalled. The event is
  // therefore either stored in time or the caller learns at once that the connection is ending.
  if (C->Closed || C->Draining || C->PeerEOF) return ERROR_CONNECTION_INVALID;
  C->DisconnectEvents.push_back(pOverlapped->hEvent);
  return ERROR_IO_PENDING;
}

ULONG HttpWaitForDisconnectEx(HANDLE ReqQueueHandle, HTTP_CONNECTION_ID ConnectionId, ULONG Reserved,
                              OVERLAPPED* pOverlapped) {
  if (Reserved) return ERROR_INVALID_PARAMETER;
  return HttpWaitForDisconnect(ReqQueueHandle, ConnectionId, pOverlapped);
}

}  // extern "C"

}  // namespace qv
