/*
 * Carries message-mode named pipes over Unix stream sockets. A pipe path becomes a socket file in
 * a checked folder; server instances of one name share a listening socket, and each accepts its
 * own client. After connecting, the client waits for one answer byte, which the server sends from
 * ConnectNamedPipe once it has checked the peer's user. From then on each message travels as an
 * 8-byte length and its body. Handles are numbers looked up in a table of shared objects, so a
 * call in progress keeps its pipe alive while another thread closes the handle.
 */
#include "Platform/pipes/NamedPipes.h"

#include "Platform/rtl/AsciiCase.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qv::pipeapi {

namespace {

constexpr DWORD ERROR_PATH_NOT_FOUND = 3;
// Handshake bytes of an open: the server's answer once it has checked the peer.
constexpr char cAckAccepted = 1;
// Also the initial value of the client's answer, so only an explicit acceptance byte opens the
// pipe.
constexpr char cAckRefused = 0;
// Both the size of a pipe's read buffer and the limit from which ReadExact bypasses that buffer.
constexpr std::size_t cReadBufferSize = 64 * 1024;
constexpr int cListenBacklog = 16;

std::mutex gSettingsLock;
TPipeSettings gSettings;

// Hands out a copy, so a caller works on one consistent set even if another thread changes the
// settings meanwhile.
TPipeSettings Settings() {
  std::lock_guard<std::mutex> G(gSettingsLock);
  return gSettings;
}

bool IsLocalServer(std::string_view Server) {
  if (Server == "." || AsciiSameText(Server, "localhost")) return true;
  // One byte is held back from gethostname, so the zeroed array stays terminated.
  char Host[256] = {};
  if (::gethostname(Host, sizeof Host - 1) == 0 && AsciiSameText(Server, Host)) return true;
  return false;
}

// A folder we may keep sockets in: ours, a real folder (no link), and nobody else may
// write into it (Strict: nobody else may even enter it).
DWORD CheckFolder(const std::string& Dir, bool Strict) {
  struct stat St {};
  // lstat does not follow links, so a symbolic link fails the directory test below.
  if (::lstat(Dir.c_str(), &St) != 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : PipeErrorFromErrno(errno);
  if (!S_ISDIR(St.st_mode) || St.st_uid != ::geteuid()) return ERROR_ACCESS_DENIED;
  // Mode 0755 passes the loose test, as 0755 & 022 is 0, but fails the strict one, as 0755 & 077
  // is 055.
  if ((St.st_mode & (Strict ? 077 : 022)) != 0) return ERROR_ACCESS_DENIED;
  return 0;
}

// Picks the folder in order: the configured one, one under XDG_RUNTIME_DIR, then one in /tmp named
// after the user id. Client and server must arrive at the same folder to meet.
DWORD ResolveFolder(std::string& Dir) {
  const TPipeSettings S = Settings();
  if (!S.Folder.empty()) {
    Dir = S.Folder;
    while (Dir.size() > 1 && Dir.back() == '/') Dir.pop_back();
    // A configured folder is not created here; it must exist already. The loose check lets others
    // enter it, which clients of another user need.
    return CheckFolder(Dir, false);
  }
  Dir.clear();
  if (const char* Run = std::getenv("XDG_RUNTIME_DIR"); Run && *Run == '/') {
    struct stat St {};
    // The runtime directory is used only when it is a directory of this user; otherwise the choice
    // falls to /tmp.
    if (::stat(Run, &St) == 0 && S_ISDIR(St.st_mode) && St.st_uid == ::geteuid())
      Dir = std::string(Run) + "/qv-pipes";
  }
  if (Dir.empty()) Dir = "/tmp/qv-pipes-" + std::to_string(::geteuid());
  // An existing folder is accepted at this step, since earlier runs leave it behind. The strict
  // check that follows is what rejects one made by another user or opened to others.
  if (::mkdir(Dir.c_str(), 0700) != 0 && errno != EEXIST) return PipeErrorFromErrno(errno);
  return CheckFolder(Dir, true);
}

// The own user always passes. A negative setting switches its test off, and either matching id is
// enough. Only the one group id in the credentials is compared, not the peer's supplementary
// groups.
bool PeerAllowed(const ucred& Cred, const TPipeSettings& S) {
  if (Cred.uid == ::geteuid()) return true;
  if (S.AllowedUid >= 0 && static_cast<std::int64_t>(Cred.uid) == S.AllowedUid) return true;
  if (S.AllowedGid >= 0 && static_cast<std::int64_t>(Cred.gid) == S.AllowedGid) return true;
  return false;
}

// The kernel supplies these credentials, so the peer has no part in stating them.
bool PeerCred(int Fd, ucred& Cred) {
  socklen_t Len = sizeof Cred;
  return ::getsockopt(Fd, SOL_SOCKET, SO_PEERCRED, &Cred, &Len) == 0;
}

// ---------------------------------------------------------------------------------
// Listening sockets, one per pipe name, counted by the instances that use it.
// ---------------------------------------------------------------------------------
struct TListener {
  // Key of the entry in gListeners, and the file to remove at the end.
  std::string Path;
  int Fd = -1;
  // Device and inode identify the socket file made by this listener, so that a later file under
  // the same path can be told apart.
  dev_t Dev = 0;
  ino_t Ino = 0;
  // Number of pipe instances holding this listener; changed only under gListenLock.
  int Refs = 0;
};

std::mutex gListenLock;
// Owns the listeners. Pipes keep plain pointers, which stay valid while their reference is counted
// because the map holds each listener by unique_ptr.
std::map<std::string, std::unique_ptr<TListener>> gListeners;

// Returns a bound descriptor that is not yet listening, or -1 with the cause in Err. One retry is
// allowed, after removing a dead socket file. When the address is in use and cannot be taken over,
// Err stays EADDRINUSE, which the caller reports as a busy pipe.
int BindListener(const std::string& Path, int& Err) {
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  // Relies on PipeSocketPath having limited the length; the zeroed structure supplies the
  // terminator.
  std::memcpy(Addr.sun_path, Path.data(), Path.size());
  for (int Attempt = 0; Attempt < 2; ++Attempt) {
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Fd < 0) {
      Err = errno;
      return -1;
    }
    if (::bind(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) == 0) return Fd;
    Err = errno;
    ::close(Fd);
    if (Err != EADDRINUSE || Attempt > 0) return -1;
    // A file left behind by a server that died: replace it when nobody listens on it.
    const int Probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (Probe < 0) return -1;
    // Only a refused connection proves that nobody listens. The probe is non-blocking, so a live
    // server with a full backlog answers EAGAIN and keeps its file.
    const bool Stale = ::connect(Probe, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0 &&
                       errno == ECONNREFUSED;
    ::close(Probe);
    if (!Stale) return -1;
    struct stat St {};
    // Only a socket is ever removed; a regular file of that name stays and the bind fails.
    if (::lstat(Path.c_str(), &St) != 0 || !S_ISSOCK(St.st_mode)) return -1;
    ::unlink(Path.c_str());
  }
  return -1;
}

// The lock is held across lookup and bind, so two threads creating the same name end up sharing
// one listener instead of the second finding the address in use.
DWORD AcquireListener(const std::string& Path, TListener*& Out) {
  std::lock_guard<std::mutex> G(gListenLock);
  if (auto It = gListeners.find(Path); It != gListeners.end()) {
    ++It->second->Refs;
    Out = It->second.get();
    return 0;
  }
  int Err = 0;
  const int Fd = BindListener(Path, Err);
  if (Fd < 0) return Err == EADDRINUSE ? ERROR_PIPE_BUSY : PipeErrorFromErrno(Err);
  const TPipeSettings S = Settings();
  // Connecting to a Unix socket needs write permission on its file. With another user or group
  // allowed the file is opened to everyone, and PeerAllowed does the selection after accept. The
  // mode is fixed when the first instance is created.
  const mode_t Mode = (S.AllowedUid >= 0 || S.AllowedGid >= 0) ? 0666 : 0600;
  struct stat St {};
  // The mode is set before listen, so no client can connect while the file still has its initial
  // permissions.
  if (::chmod(Path.c_str(), Mode) != 0 || ::listen(Fd, cListenBacklog) != 0 || ::lstat(Path.c_str(), &St) != 0) {
    // errno is converted before close and unlink can overwrite it.
    const DWORD E = PipeErrorFromErrno(errno);
    ::close(Fd);
    ::unlink(Path.c_str());
    return E;
  }
  auto L = std::make_unique<TListener>();
  L->Path = Path;
  L->Fd = Fd;
  L->Dev = St.st_dev;
  L->Ino = St.st_ino;
  L->Refs = 1;
  Out = L.get();
  gListeners.emplace(Path, std::move(L));
  return 0;
}

void ReleaseListener(TListener* L) {
  std::lock_guard<std::mutex> G(gListenLock);
  // Other instances of the name still accept on this socket.
  if (--L->Refs > 0) return;
  ::close(L->Fd);
  // Remove the file only while it is still the one we made.
  struct stat St {};
  if (::lstat(L->Path.c_str(), &St) == 0 && St.st_dev == L->Dev && St.st_ino == L->Ino) ::unlink(L->Path.c_str());
  // Destroys the listener, so L must not be used after this.
  gListeners.erase(L->Path);
}

// ---------------------------------------------------------------------------------
// Handles
// ---------------------------------------------------------------------------------
struct TPipe {
  bool Server = false;
  // Set on server ends only; holds one counted reference, given back by the destructor.
  TListener* Listener = nullptr;
  // On a server the accepted client, or -1 between clients; on a client the connected socket.
  std::atomic<int> Fd{-1};
  int CancelFd = -1;
  std::atomic<bool> Cancelled{false};
  std::mutex StateLock;  // Fd changes (connect, disconnect)
  std::mutex ReadLock;   // the read state below
  std::mutex WriteLock;  // one message at a time
  // True once a length header has been read and its body is not fully delivered; Left then counts
  // the body bytes still owed to the reader.
  bool InMessage = false;
  std::uint64_t Left = 0;
  std::unique_ptr<char[]> Buf;
  // Unread bytes in Buf lie from Pos up to End; equal values mean it is empty.
  std::size_t Pos = 0, End = 0;

  // A failed eventfd leaves CancelFd at -1, which both creators check before using the object.
  TPipe() { CancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
  // Runs when the last shared reference goes, so no call can still be using these descriptors. The
  // last server instance of a name also takes the listening socket down with it.
  ~TPipe() {
    if (Fd >= 0) ::close(Fd);
    if (CancelFd >= 0) ::close(CancelFd);
    if (Listener) ReleaseListener(Listener);
  }
  // The flag stops loops that are not waiting and the eventfd wakes those that are. The eventfd is
  // never drained and the flag never cleared, so later waits on the handle abort too.
  void Cancel() {
    Cancelled = true;
    const std::uint64_t One = 1;
    [[maybe_unused]] auto R = ::write(CancelFd, &One, sizeof One);
  }
  void ResetRead() {
    InMessage = false;
    Left = 0;
    Pos = End = 0;
  }
};

std::mutex gHandleLock;
std::unordered_map<HANDLE, std::shared_ptr<TPipe>> gHandles;
// Counts up, so the number of a closed handle is not given to the next pipe.
HANDLE gNextHandle = 1;

// The shared pointer keeps the pipe alive for the whole call, even if CloseHandle removes the
// table entry meanwhile.
std::shared_ptr<TPipe> Lookup(HANDLE H) {
  std::lock_guard<std::mutex> G(gHandleLock);
  auto It = gHandles.find(H);
  return It == gHandles.end() ? nullptr : It->second;
}

HANDLE Register(std::shared_ptr<TPipe> P) {
  std::lock_guard<std::mutex> G(gHandleLock);
  const HANDLE H = gNextHandle++;
  gHandles.emplace(H, std::move(P));
  return H;
}

// Waits for Events on Fd or for the handle's cancellation: 0, ERROR_OPERATION_ABORTED
// or ERROR_SEM_TIMEOUT.
DWORD WaitFd(TPipe& P, int Fd, short Events, int TimeoutMs) {
  pollfd F[2] = {{Fd, Events, 0}, {P.CancelFd, POLLIN, 0}};
  for (;;) {
    if (P.Cancelled) return ERROR_OPERATION_ABORTED;
    const int R = ::poll(F, 2, TimeoutMs);
    if (R < 0 && errno == EINTR) continue;
    if (R < 0) return PipeErrorFromErrno(errno);
    if (R == 0) return ERROR_SEM_TIMEOUT;
    // Cancellation wins when both descriptors are ready. A hang-up or error on Fd counts as ready,
    // and the caller's next accept, recv or send reveals it.
    if (F[1].revents) return ERROR_OPERATION_ABORTED;
    return 0;
  }
}

// Delivers between 1 and N bytes, waiting without limit for the first. An orderly close by the
// peer gives ERROR_BROKEN_PIPE, so success with Got at 0 does not occur; N must not be 0.
DWORD RecvSome(TPipe& P, int Fd, char* Dst, std::size_t N, std::size_t& Got) {
  for (;;) {
    if (P.Cancelled) return ERROR_OPERATION_ABORTED;
    const ssize_t R = ::recv(Fd, Dst, N, MSG_DONTWAIT);
    if (R > 0) {
      Got = static_cast<std::size_t>(R);
      return 0;
    }
    if (R == 0) return ERROR_BROKEN_PIPE;
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (const DWORD E = WaitFd(P, Fd, POLLIN, -1)) return E;
      continue;
    }
    return errno == ECONNRESET ? ERROR_BROKEN_PIPE : PipeErrorFromErrno(errno);
  }
}

// Exactly N bytes: from the read buffer first; large remainders straight into Dst.
DWORD ReadExact(TPipe& P, int Fd, char* Dst, std::size_t N) {
  // For a 200,000-byte message whose first recv fills the buffer, 8 bytes serve the header and
  // 65,528 the body. The other 134,472 go straight to Dst while at least 65,536 are missing, and
  // the rest passes through the buffer.
  while (N > 0) {
    if (P.Pos < P.End) {
      const std::size_t Take = std::min(N, P.End - P.Pos);
      std::memcpy(Dst, P.Buf.get() + P.Pos, Take);
      P.Pos += Take;
      Dst += Take;
      N -= Take;
      continue;
    }
    std::size_t Got = 0;
    if (N >= cReadBufferSize) {
      if (const DWORD E = RecvSome(P, Fd, Dst, N, Got)) return E;
      Dst += Got;
      N -= Got;
      continue;
    }
    if (!P.Buf) P.Buf = std::make_unique<char[]>(cReadBufferSize);
    // Asks for a full buffer even when fewer bytes are needed. One call can thus fetch a header
    // with its body, and even the start of the next message, which waits in the buffer for a later
    // read.
    if (const DWORD E = RecvSome(P, Fd, P.Buf.get(), cReadBufferSize, Got)) return E;
    P.Pos = 0;
    P.End = Got;
  }
  return 0;
}

// Splits \\server\pipe\name. In \\.\pipe\demo the separator is at index 3, the server is "." and
// the name "demo". Server and the word pipe ignore case, but the name keeps its own, since it
// becomes a file name.
DWORD ParsePath(std::string_view PipePath, std::string& Name) {
  if (PipePath.size() < 3 || PipePath.substr(0, 2) != "\\\\") return ERROR_INVALID_NAME;
  const std::size_t Sep = PipePath.find('\\', 2);
  if (Sep == std::string_view::npos || Sep == 2) return ERROR_INVALID_NAME;
  const std::string_view Server = PipePath.substr(2, Sep - 2);
  const std::string_view Rest = PipePath.substr(Sep + 1);
  if (Rest.size() < 5 || !AsciiSameText(Rest.substr(0, 5), "pipe\\")) return ERROR_INVALID_NAME;
  const std::string_view N = Rest.substr(5);
  // The name must stay a single entry of the pipe folder: a slash or a dot name would lead
  // elsewhere, and a zero byte would cut the socket path short. Further backslashes are allowed,
  // being ordinary characters in a Linux file name.
  if (N.empty() || N == "." || N == ".." || N.find('/') != std::string_view::npos ||
      N.find('\0') != std::string_view::npos)
    return ERROR_INVALID_NAME;
  // Checked last, so a malformed path gives ERROR_INVALID_NAME whichever server it names.
  if (!IsLocalServer(Server)) return ERROR_BAD_NETPATH;
  Name.assign(N);
  return 0;
}

}  // namespace

void PipeSetSettings(const TPipeSettings& S) {
  std::lock_guard<std::mutex> G(gSettingsLock);
  gSettings = S;
}

TPipeSettings PipeGetSettings() { return Settings(); }

// Used by servers and clients alike, which makes both arrive at the same file. It may create the
// default folder as a side effect. SocketFile is written only on success.
DWORD PipeSocketPath(std::string_view PipePath, std::string& SocketFile) {
  std::string Name;
  if (const DWORD E = ParsePath(PipePath, Name)) return E;
  std::string Dir;
  if (const DWORD E = ResolveFolder(Dir)) return E;
  std::string Path = Dir + "/" + Name;
  // An equal length is refused as well, because the terminating zero needs the last place.
  if (Path.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_FILENAME_EXCED_RANGE;
  SocketFile = std::move(Path);
  return 0;
}

// Creates one server instance; clients can queue on the listener from here on, but are answered
// only in ConnectNamedPipe. If a step fails, the destructor of P releases what was acquired, and
// Pipe stays invalid.
DWORD CreateNamedPipe(std::string_view PipePath, HANDLE& Pipe) {
  Pipe = INVALID_HANDLE_VALUE;
  std::string Path;
  if (const DWORD E = PipeSocketPath(PipePath, Path)) return E;
  auto P = std::make_shared<TPipe>();
  if (P->CancelFd < 0) return PipeErrorFromErrno(errno);
  P->Server = true;
  if (const DWORD E = AcquireListener(Path, P->Listener)) return E;
  Pipe = Register(std::move(P));
  return 0;
}

// Waits until an acceptable client arrives or the handle is cancelled. Clients that have left or
// are refused do not end the call; it goes back to waiting.
DWORD ConnectNamedPipe(HANDLE Pipe) {
  const auto P = Lookup(Pipe);
  if (!P || !P->Server) return ERROR_INVALID_HANDLE;
  if (P->Fd >= 0) return ERROR_PIPE_CONNECTED;
  const int L = P->Listener->Fd;
  for (;;) {
    if (const DWORD E = WaitFd(*P, L, POLLIN, -1)) return E;
    const int C = ::accept4(L, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (C < 0) {
      // Several instances may be woken by one client and only one gets it. The listener is
      // non-blocking, so the others see EAGAIN and wait again.
      if (errno == EAGAIN || errno == EINTR || errno == ECONNABORTED) continue;
      return PipeErrorFromErrno(errno);
    }
    // A client that gave up while it waited in the backlog has hung up already.
    pollfd F{C, POLLRDHUP, 0};
    if (::poll(&F, 1, 0) > 0 && (F.revents & (POLLRDHUP | POLLHUP | POLLERR))) {
      ::close(C);
      continue;
    }
    ucred Cred{};
    if (!PeerCred(C, Cred) || !PeerAllowed(Cred, Settings())) {
      // The refusal byte lets the client report access denied instead of a vanished server.
      // Settings are read for each client, so a change applies from the next one.
      [[maybe_unused]] auto R = ::send(C, &cAckRefused, 1, MSG_NOSIGNAL);
      ::close(C);
      continue;
    }
    if (::send(C, &cAckAccepted, 1, MSG_NOSIGNAL) != 1) {
      ::close(C);
      continue;
    }
    std::lock_guard<std::mutex> G(P->StateLock);
    // CloseHandle sets the flag before it takes StateLock. Either the flag is seen here, or
    // CloseHandle finds the new descriptor and shuts it down.
    if (P->Cancelled) {
      ::close(C);
      return ERROR_OPERATION_ABORTED;
    }
    {
      // Buffered bytes or a half-read message of the previous client must not reach the new one.
      std::lock_guard<std::mutex> R(P->ReadLock);
      P->ResetRead();
    }
    P->Fd = C;
    return 0;
  }
}

DWORD DisconnectNamedPipe(HANDLE Pipe) {
  const auto P = Lookup(Pipe);
  if (!P || !P->Server) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> G(P->StateLock);
  const int Fd = P->Fd;
  if (Fd < 0) return ERROR_PIPE_NOT_CONNECTED;
  // Wake a read or write blocked on it; the descriptor itself closes once nobody uses it.
  ::shutdown(Fd, SHUT_RDWR);
  // Both locks are only tried, because a running read or write holds its lock until it notices the
  // shutdown. Closing without them could let the kernel reuse the number while that call still
  // works with it.
  std::unique_lock<std::mutex> R(P->ReadLock, std::try_to_lock);
  std::unique_lock<std::mutex> W(P->WriteLock, std::try_to_lock);
  if (R.owns_lock() && W.owns_lock()) {
    P->Fd = -1;
    ::close(Fd);
    P->ResetRead();
  }
  return 0;
}

DWORD WaitNamedPipe(std::string_view PipePath, DWORD /*TimeoutMs*/) {
  std::string Path;
  if (const DWORD E = PipeSocketPath(PipePath, Path)) return E;
  struct stat St {};
  // Looks only for the socket file and makes no connection, so success does not promise a free
  // instance; CreateFile finds that out.
  if (::stat(Path.c_str(), &St) != 0 || !S_ISSOCK(St.st_mode)) return ERROR_FILE_NOT_FOUND;
  return 0;
}

// Opens the client end: connect, check the server's user, then wait for the server's answer byte.
// Each early return destroys P and with it the socket, which the server later sees as a client
// that hung up.
DWORD CreateFile(std::string_view PipePath, HANDLE& Pipe) {
  Pipe = INVALID_HANDLE_VALUE;
  std::string Path;
  if (const DWORD E = PipeSocketPath(PipePath, Path)) return E;
  auto P = std::make_shared<TPipe>();
  if (P->CancelFd < 0) return PipeErrorFromErrno(errno);
  const int Fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (Fd < 0) return PipeErrorFromErrno(errno);
  P->Fd = Fd;  // closed with P from here on
  sockaddr_un Addr{};
  Addr.sun_family = AF_UNIX;
  std::memcpy(Addr.sun_path, Path.data(), Path.size());
  if (::connect(Fd, reinterpret_cast<sockaddr*>(&Addr), sizeof Addr) != 0) {
    // A file without a listener is what a dead server leaves, so it counts as no pipe at all.
    if (errno == ENOENT || errno == ECONNREFUSED) return ERROR_FILE_NOT_FOUND;
    if (errno == EAGAIN) return ERROR_PIPE_BUSY;  // the backlog is full
    return PipeErrorFromErrno(errno);
  }
  const TPipeSettings S = Settings();
  ucred Cred{};
  // The client checks the server too. Only the own user or AllowedUid will do; AllowedGid has no
  // say here.
  if (!PeerCred(Fd, Cred) || (Cred.uid != ::geteuid() && !(S.AllowedUid >= 0 && Cred.uid == S.AllowedUid)))
    return ERROR_ACCESS_DENIED;
  pollfd F{Fd, POLLIN, 0};
  int R;
  do R = ::poll(&F, 1, static_cast<int>(S.OpenWaitMs));
  while (R < 0 && errno == EINTR);
  // The connection sat in the backlog, but no instance reached ConnectNamedPipe within OpenWaitMs.
  if (R == 0) return ERROR_PIPE_BUSY;
  char Ack = cAckRefused;
  // Exactly one byte is taken, so message data sent right behind the answer stays in the socket
  // for ReadFile.
  const ssize_t N = ::recv(Fd, &Ack, 1, MSG_DONTWAIT);
  if (N == 0 || (N < 0 && errno == ECONNRESET)) return ERROR_FILE_NOT_FOUND;  // the server went away
  if (N < 0) return PipeErrorFromErrno(errno);
  if (Ack != cAckAccepted) return ERROR_ACCESS_DENIED;
  Pipe = Register(std::move(P));
  return 0;
}

// Reads from one message at most. If the buffer is too small it returns ERROR_MORE_DATA, and the
// next call goes on in the same message. With 10 bytes sent and a Size of 4, three calls deliver
// 4, 4 and 2, the last with success. A Size of 0 reads just the header.
DWORD ReadFile(HANDLE Pipe, void* Buffer, DWORD Size, DWORD& Read) {
  Read = 0;
  const auto P = Lookup(Pipe);
  if (!P) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> G(P->ReadLock);
  const int Fd = P->Fd;
  if (Fd < 0) return P->Server ? ERROR_PIPE_NOT_CONNECTED : ERROR_INVALID_HANDLE;
  if (!P->InMessage) {
    unsigned char H[8];
    if (const DWORD E = ReadExact(*P, Fd, reinterpret_cast<char*>(H), sizeof H)) return E;
    std::uint64_t Len = 0;
    // The lowest byte comes first on the wire, so the loop starts at the top: 2C 01 and six zeros
    // give 0x012C, which is 300.
    for (int I = 7; I >= 0; --I) Len = (Len << 8) | H[I];
    P->Left = Len;
    P->InMessage = true;
  }
  const std::size_t Take = static_cast<std::size_t>(std::min<std::uint64_t>(Size, P->Left));
  if (const DWORD E = ReadExact(*P, Fd, static_cast<char*>(Buffer), Take)) return E;
  P->Left -= Take;
  Read = static_cast<DWORD>(Take);
  if (P->Left > 0) return ERROR_MORE_DATA;
  P->InMessage = false;
  return 0;
}

// Sends header and body as one message, holding WriteLock throughout so that messages of two
// threads cannot mix. Written is set only when the last byte has been handed to the socket.
DWORD WriteFile(HANDLE Pipe, const void* Buffer, DWORD Size, DWORD& Written) {
  Written = 0;
  const auto P = Lookup(Pipe);
  if (!P) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> G(P->WriteLock);
  const int Fd = P->Fd;
  if (Fd < 0) return P->Server ? ERROR_PIPE_NOT_CONNECTED : ERROR_INVALID_HANDLE;
  unsigned char H[8];
  std::uint64_t Len = Size;
  for (unsigned char& B : H) {
    B = static_cast<unsigned char>(Len & 0xFF);
    Len >>= 8;
  }
  iovec Io[2] = {{H, sizeof H}, {const_cast<void*>(Buffer), Size}};
  msghdr M{};
  M.msg_iov = Io;
  // An empty message is its header alone; the reader gets success with 0 bytes.
  M.msg_iovlen = Size ? 2 : 1;
  std::size_t Left = sizeof H + Size;
  while (Left > 0) {
    if (P->Cancelled) return ERROR_OPERATION_ABORTED;
    const ssize_t R = ::sendmsg(Fd, &M, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (R < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        if (const DWORD E = WaitFd(*P, Fd, POLLOUT, -1)) return E;
        continue;
      }
      return (errno == EPIPE || errno == ECONNRESET) ? ERROR_NO_DATA : PipeErrorFromErrno(errno);
    }
    Left -= static_cast<std::size_t>(R);
    std::size_t Done = static_cast<std::size_t>(R);
    // Skips what was sent. Of 308 bytes for a 300-byte body, a first send of 108 uses up the
    // 8-byte header entry, then moves the body entry on by 100 and leaves 200 in it.
    while (Done > 0 && M.msg_iovlen > 0) {
      if (Done >= M.msg_iov->iov_len) {
        Done -= M.msg_iov->iov_len;
        ++M.msg_iov;
        --M.msg_iovlen;
      } else {
        M.msg_iov->iov_base = static_cast<char*>(M.msg_iov->iov_base) + Done;
        M.msg_iov->iov_len -= Done;
        Done = 0;
      }
    }
  }
  Written = Size;
  return 0;
}

// Reports the rest of a message that ReadFile has begun. A message that has arrived but not been
// started counts as 0, because the socket is not examined.
DWORD PeekNamedPipe(HANDLE Pipe, std::uint64_t& BytesLeftThisMessage) {
  BytesLeftThisMessage = 0;
  const auto P = Lookup(Pipe);
  if (!P) return ERROR_INVALID_HANDLE;
  // Only tried, since a blocked ReadFile holds this lock; the answer is then 0 instead of a wait.
  std::unique_lock<std::mutex> G(P->ReadLock, std::try_to_lock);
  if (G.owns_lock() && P->InMessage) BytesLeftThisMessage = P->Left;
  return 0;
}

DWORD CancelIo(HANDLE Pipe) {
  const auto P = Lookup(Pipe);
  if (!P) return ERROR_INVALID_HANDLE;
  P->Cancel();
  return 0;
}

DWORD CloseHandle(HANDLE Pipe) {
  std::shared_ptr<TPipe> P;
  {
    std::lock_guard<std::mutex> G(gHandleLock);
    auto It = gHandles.find(Pipe);
    if (It == gHandles.end()) return ERROR_INVALID_HANDLE;
    // Moved out so that, if this is the last reference, the destructor runs after gHandleLock is
    // released.
    P = std::move(It->second);
    gHandles.erase(It);
  }
  P->Cancel();
  // Declared after P and therefore unlocked before P lets go of the pipe, which may destroy this
  // very mutex.
  std::lock_guard<std::mutex> G(P->StateLock);
  if (P->Fd >= 0) ::shutdown(P->Fd, SHUT_RDWR);
  return 0;  // descriptors close when the last call using the handle has returned
}

// Unlisted codes yield a text with their number, so the result is never empty.
std::string PipeErrorMessage(DWORD Code) {
  switch (Code) {
    case ERROR_SUCCESS: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_PATH_NOT_FOUND: return "The system cannot find the path specified.";
    case ERROR_TOO_MANY_OPEN_FILES: return "The system cannot open the file.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_GEN_FAILURE: return "A device attached to the system is not functioning.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_BAD_NETPATH: return "The network path was not found.";
    case ERROR_NETNAME_DELETED: return "The specified network name is no longer available.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_BROKEN_PIPE: return "The pipe has been ended.";
    case ERROR_SEM_TIMEOUT: return "The semaphore timeout period has expired.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_FILENAME_EXCED_RANGE: return "The filename or extension is too long.";
    case ERROR_BAD_PIPE: return "The pipe state is invalid.";
    case ERROR_PIPE_BUSY: return "All pipe instances are busy.";
    case ERROR_NO_DATA: return "The pipe is being closed.";
    case ERROR_PIPE_NOT_CONNECTED: return "No process is on the other end of the pipe.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_PIPE_CONNECTED: return "There is a process on other end of the pipe.";
    case ERROR_OPERATION_ABORTED: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_IO_PENDING: return "Overlapped I/O operation is in progress.";
    case ERROR_LOGON_FAILURE: return "The user name or password is incorrect.";
    default: return "Unknown error " + std::to_string(Code) + ".";
  }
}

// Several causes share a code: a refused connection means the same as a missing file, since both
// leave no server to talk to. Unlisted values become ERROR_GEN_FAILURE, so no raw errno reaches
// the callers of the pipe functions.
DWORD PipeErrorFromErrno(int Errno) noexcept {
  switch (Errno) {
    case 0: return ERROR_SUCCESS;
    case ENOENT:
    case ECONNREFUSED: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case ENOBUFS: return ERROR_NOT_ENOUGH_MEMORY;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EPIPE: return ERROR_NO_DATA;
    case ECONNRESET: return ERROR_BROKEN_PIPE;
    case ENOTCONN: return ERROR_PIPE_NOT_CONNECTED;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EAGAIN:
    case EADDRINUSE: return ERROR_PIPE_BUSY;
    case ETIMEDOUT: return ERROR_SEM_TIMEOUT;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

}  // namespace qv::pipeapi
