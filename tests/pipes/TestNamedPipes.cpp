/*
 * Checks named pipe calls in the Windows style that are carried by Unix domain sockets. The calls
 * return a Windows error code, 0 for success, and hand out handles and byte counts through
 * reference parameters. Most tests first make a TPipeFolder for the socket files and then a TPair,
 * whose two handles are the ends of one connection; what is written at one end is read at the
 * other. The folder is declared first so that it outlives the pair. Calls that block run on a
 * second thread while the test's own thread connects to them or cancels them.
 */
#include "Platform/pipes/NamedPipes.h"

#include "tests/support/QvPipeTestSupport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace qv::pipeapi;
using qv::ERROR_ACCESS_DENIED;
using qv::ERROR_INVALID_HANDLE;

namespace {

// A server instance connected to a client: the server side accepts on a thread while
// the client opens.
struct TPair {
  HANDLE Server = INVALID_HANDLE_VALUE;
  HANDLE Client = INVALID_HANDLE_VALUE;
  // ConnectNamedPipe blocks until a client comes, so it runs on its own thread while this one
  // opens the client end. The instance is created first, since an open without a server finds
  // nothing. Accept.get() ends the thread before the constructor returns, so the captured
  // reference stays valid.
  explicit TPair(const std::string& Path) {
    EXPECT_EQ(CreateNamedPipe(Path, Server), 0u);
    auto Accept = std::async(std::launch::async, [&] { return ConnectNamedPipe(Server); });
    EXPECT_EQ(CreateFile(Path, Client), 0u);
    EXPECT_EQ(Accept.get(), 0u);
  }
  // A test that closes one end itself sets that field to INVALID_HANDLE_VALUE, so that its old
  // number is not closed a second time here.
  ~TPair() {
    CloseHandle(Client);
    CloseHandle(Server);
  }
};

// Joins the parts of one message: ERROR_MORE_DATA means that the message goes on, 0 that it is
// complete. Passes counts the reads, including the last. Any other code fails the test and returns
// what has arrived so far.
std::string ReadMessage(HANDLE H, DWORD Chunk, int& Passes) {
  std::string Msg;
  Passes = 0;
  for (;;) {
    std::string Part(Chunk, '\0');
    DWORD Got = 0;
    const DWORD E = ReadFile(H, Part.data(), Chunk, Got);
    ++Passes;
    // Part always has the full chunk size, so just the Got bytes that were read are added.
    Msg.append(Part.data(), Got);
    if (E == 0) return Msg;
    EXPECT_EQ(E, ERROR_MORE_DATA);
    if (E != ERROR_MORE_DATA) return Msg;
  }
}

}  // namespace

TEST(NamedPipes, MessagesKeepTheirBoundaries) {
  qvtest::TPipeFolder Folder;
  TPair P("\\\\.\\pipe\\bounds");
  const std::string Big(100000, 'x');
  // The empty message counts as a message too and must arrive as one. All four are written before
  // the first read, so the pipe has to hold them, the 100000 bytes included, with no reader at
  // work.
  const std::string Msgs[] = {"", "hello", Big, "z"};
  for (const auto& M : Msgs) {
    DWORD W = 0;
    ASSERT_EQ(WriteFile(P.Client, M.data(), static_cast<DWORD>(M.size()), W), 0u);
    EXPECT_EQ(W, M.size());
  }
  // Read with a chunk smaller than the big message: "more data" until it ends.
  for (const auto& M : Msgs) {
    int Passes = 0;
    EXPECT_EQ(ReadMessage(P.Server, 16384, Passes), M);
    // The big message takes 100000 / 16384 + 1 = 7 reads, the short and the empty ones take one
    // each.
    EXPECT_EQ(Passes, static_cast<int>(M.size() / 16384 + 1));
  }
  // And the other way, with a chunk of 3 bytes and a peek at what is left.
  DWORD W = 0;
  ASSERT_EQ(WriteFile(P.Server, "abcdefg", 7, W), 0u);
  char B[3];
  DWORD Got = 0;
  EXPECT_EQ(ReadFile(P.Client, B, 3, Got), ERROR_MORE_DATA);
  // Three of the seven bytes are read, so four are left in the current message. The next call
  // reads them as "def" and "g" and stops at the end of the message.
  std::uint64_t Left = 0;
  EXPECT_EQ(PeekNamedPipe(P.Client, Left), 0u);
  EXPECT_EQ(Left, 4u);
  int Passes = 0;
  EXPECT_EQ(ReadMessage(P.Client, 3, Passes), "defg");
}

TEST(NamedPipes, OpenErrors) {
  qvtest::TPipeFolder Folder;
  struct TCase {
    std::string Path;
    DWORD Code;
    const char* Why;
  };
  // The case with a NUL gives its length, 12, because a plain C string would end at the NUL and
  // turn into the valid name "a".
  const TCase Cases[] = {
      {"\\\\.\\pipe\\nobody", ERROR_FILE_NOT_FOUND, "no server"},
      {"\\\\otherhost\\pipe\\x", ERROR_BAD_NETPATH, "remote server"},
      {"\\\\.\\pipe\\", ERROR_INVALID_NAME, "empty name"},
      {"\\\\.\\pipe\\a/b", ERROR_INVALID_NAME, "slash"},
      {"\\\\.\\pipe\\..", ERROR_INVALID_NAME, "parent"},
      {std::string("\\\\.\\pipe\\a\0b", 12), ERROR_INVALID_NAME, "NUL"},
      {"\\\\.\\mailslot\\x", ERROR_INVALID_NAME, "not a pipe"},
      {"pipe", ERROR_INVALID_NAME, "no server part"},
      {"\\\\.\\pipe\\" + std::string(120, 'n'), ERROR_FILENAME_EXCED_RANGE, "too long"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The handle starts with a value that looks real, to show that a failed open overwrites it
    // with INVALID_HANDLE_VALUE.
    HANDLE H = 7;
    EXPECT_EQ(CreateFile(C.Path, H), C.Code);
    EXPECT_EQ(H, INVALID_HANDLE_VALUE);
    // "nobody" is a valid name that just has no server, so CreateNamedPipe would succeed with it.
    // The other paths must be refused with the same code by all three calls.
    if (C.Code != ERROR_FILE_NOT_FOUND) {
      EXPECT_EQ(CreateNamedPipe(C.Path, H), C.Code);
      EXPECT_EQ(WaitNamedPipe(C.Path, 10), C.Code);
    }
  }
  EXPECT_EQ(WaitNamedPipe("\\\\.\\pipe\\nobody", 10), ERROR_FILE_NOT_FOUND);
  DWORD Got = 0;
  // The handle is checked before the buffer, so the null pointer does no harm here.
  EXPECT_EQ(ReadFile(12345, nullptr, 0, Got), ERROR_INVALID_HANDLE);
  EXPECT_EQ(CloseHandle(12345), ERROR_INVALID_HANDLE);
}

TEST(NamedPipes, BusyWithoutWaitingInstance) {
  qvtest::TPipeFolder Folder;
  const std::string Path = "\\\\.\\pipe\\busy";
  TPair P(Path);  // the only instance is taken
  // The wait succeeds although the only instance is taken, so a 0 here does not promise that the
  // open that follows gets through.
  EXPECT_EQ(WaitNamedPipe(Path, 10), 0u);
  HANDLE H = INVALID_HANDLE_VALUE;
  const auto T0 = std::chrono::steady_clock::now();
  EXPECT_EQ(CreateFile(Path, H), ERROR_PIPE_BUSY);
  // The open keeps trying for at least 250 ms before it reports busy, so a server that is slow to
  // offer its next instance can still be reached.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(250));
  // A second instance that waits admits the next client; the client that gave up is
  // not handed to it.
  HANDLE S2 = INVALID_HANDLE_VALUE;
  ASSERT_EQ(CreateNamedPipe(Path, S2), 0u);
  auto Accept = std::async(std::launch::async, [&] { return ConnectNamedPipe(S2); });
  HANDLE C2 = INVALID_HANDLE_VALUE;
  EXPECT_EQ(CreateFile(Path, C2), 0u);
  EXPECT_EQ(Accept.get(), 0u);
  DWORD W = 0, Got = 0;
  char B[8];
  // The message shows that the new client was joined to the second instance and not to the first.
  ASSERT_EQ(WriteFile(C2, "two", 3, W), 0u);
  EXPECT_EQ(ReadFile(S2, B, sizeof B, Got), 0u);
  EXPECT_EQ(std::string(B, Got), "two");
  CloseHandle(C2);
  CloseHandle(S2);
}

// The codes depend on the state of the server's end. With the client gone, a read reports a broken
// pipe and a write reports no data. After DisconnectNamedPipe both report that the pipe is not
// connected.
TEST(NamedPipes, PeerGoneAndDisconnect) {
  qvtest::TPipeFolder Folder;
  TPair P("\\\\.\\pipe\\gone");
  CloseHandle(P.Client);
  P.Client = INVALID_HANDLE_VALUE;
  char B[4];
  DWORD Got = 0, W = 0;
  EXPECT_EQ(ReadFile(P.Server, B, sizeof B, Got), ERROR_BROKEN_PIPE);
  EXPECT_EQ(WriteFile(P.Server, "x", 1, W), ERROR_NO_DATA);
  EXPECT_EQ(DisconnectNamedPipe(P.Server), 0u);
  EXPECT_EQ(WriteFile(P.Server, "x", 1, W), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(ReadFile(P.Server, B, sizeof B, Got), ERROR_PIPE_NOT_CONNECTED);
}

TEST(NamedPipes, CancelWakesBlockedCalls) {
  qvtest::TPipeFolder Folder;
  const std::string Path = "\\\\.\\pipe\\cancel";
  {
    // The inner block closes this pair before the same name is used again below.
    TPair P(Path);
    auto Reader = std::async(std::launch::async, [&] {
      char B[4];
      DWORD Got = 0;
      return ReadFile(P.Server, B, sizeof B, Got);
    });
    // The timeout shows that the read is really blocked, so the cancel meets a pending call.
    EXPECT_EQ(Reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    EXPECT_EQ(CancelIo(P.Server), 0u);
    // The bounded wait comes before get(), which would otherwise block for as long as the read
    // does.
    ASSERT_EQ(Reader.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_EQ(Reader.get(), ERROR_OPERATION_ABORTED);
    // Closing a handle that another thread reads is safe and wakes the reader.
    auto Reader2 = std::async(std::launch::async, [&] {
      char B[4];
      DWORD Got = 0;
      return ReadFile(P.Client, B, sizeof B, Got);
    });
    EXPECT_EQ(Reader2.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    CloseHandle(P.Client);
    P.Client = INVALID_HANDLE_VALUE;
    ASSERT_EQ(Reader2.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    const DWORD E = Reader2.get();
    // Both codes are accepted because the reader may learn of the close as an aborted wait or as a
    // handle that no longer exists.
    EXPECT_TRUE(E == ERROR_OPERATION_ABORTED || E == ERROR_INVALID_HANDLE) << E;
  }
  HANDLE S = INVALID_HANDLE_VALUE;
  ASSERT_EQ(CreateNamedPipe(Path, S), 0u);
  auto Accept = std::async(std::launch::async, [&] { return ConnectNamedPipe(S); });
  // The same check for a server that waits for a client: the call must be blocked first and then
  // end with the abort code.
  EXPECT_EQ(Accept.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  CancelIo(S);
  ASSERT_EQ(Accept.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(Accept.get(), ERROR_OPERATION_ABORTED);
  CloseHandle(S);
}

TEST(NamedPipes, SocketFilesAndFolders) {
  qvtest::TPipeFolder Folder;
  const std::string Path = "\\\\.\\pipe\\files";
  std::string File;
  ASSERT_EQ(PipeSocketPath(Path, File), 0u);
  EXPECT_EQ(File, Folder.Dir() + "/files");
  {
    // A file left by a server that died is replaced.
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un A{};
    A.sun_family = AF_UNIX;
    std::strcpy(A.sun_path, File.c_str());
    // Binding creates the socket file, and closing the descriptor does not remove it. What remains
    // is a file without a listener, as a dead server leaves it.
    ASSERT_EQ(::bind(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
    ::close(Fd);
  }
  HANDLE S1 = INVALID_HANDLE_VALUE, S2 = INVALID_HANDLE_VALUE;
  ASSERT_EQ(CreateNamedPipe(Path, S1), 0u);
  // A second instance shares the socket file of the first, so it must not take the file for a
  // leftover and replace it.
  ASSERT_EQ(CreateNamedPipe(Path, S2), 0u);
  struct stat St {};
  // lstat does not follow links, so a link to a socket would not pass.
  ASSERT_EQ(::lstat(File.c_str(), &St), 0);
  EXPECT_TRUE(S_ISSOCK(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  CloseHandle(S1);
  EXPECT_EQ(::lstat(File.c_str(), &St), 0) << "still served by the second instance";
  CloseHandle(S2);
  EXPECT_NE(::lstat(File.c_str(), &St), 0) << "removed with the last instance";

  // A folder others may write into is refused.
  ASSERT_EQ(::chmod(Folder.Dir().c_str(), 0777), 0);
  HANDLE H = INVALID_HANDLE_VALUE;
  EXPECT_EQ(CreateNamedPipe(Path, H), ERROR_ACCESS_DENIED);
  // The folder gets its private mode back, as the cases above needed it.
  ASSERT_EQ(::chmod(Folder.Dir().c_str(), 0700), 0);

  // The default folder is made 0700.
  TPipeSettings S = PipeGetSettings();
  const TPipeSettings Saved = S;
  // An empty folder setting selects the default one. Asking for a socket path is enough to create
  // it, and the test then cuts the file name off to look at the folder itself.
  S.Folder.clear();
  PipeSetSettings(S);
  ASSERT_EQ(PipeSocketPath(Path, File), 0u);
  const std::string Dir = File.substr(0, File.rfind('/'));
  ASSERT_EQ(::lstat(Dir.c_str(), &St), 0);
  EXPECT_TRUE(S_ISDIR(St.st_mode));
  EXPECT_EQ(St.st_mode & 0777, 0700u);
  EXPECT_EQ(St.st_uid, ::geteuid());
  PipeSetSettings(Saved);
}

// Another user's process is turned away by the credential check (needs root to run a
// child as another user).
TEST(NamedPipes, PeerCredentialsChecked) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  qvtest::TPipeFolder Folder;
  ASSERT_EQ(::chmod(Folder.Dir().c_str(), 0755), 0);  // reachable, not writable
  const std::string Path = "\\\\.\\pipe\\cred";
  std::string File;
  ASSERT_EQ(PipeSocketPath(Path, File), 0u);
  // The child connects as nobody and reports the handshake byte (or 2 for none).
  auto Child = [&]() -> int {
    const pid_t Pid = ::fork();
    if (Pid == 0) {
      // The group is changed first, because a process that has given up root may no longer change
      // it. The exit codes 3 and 4 mark a failed setup and cannot be taken for the handshake
      // values 0 and 1.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un A{};
      A.sun_family = AF_UNIX;
      std::strcpy(A.sun_path, File.c_str());
      if (::connect(Fd, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0) ::_exit(4);
      // B starts as 2 so that a connection closed without a byte differs from a refusal, 0, and an
      // acceptance, 1. The child leaves by _exit, so it does not run the test program's exit
      // handlers a second time.
      char B = 2;
      ::_exit(::recv(Fd, &B, 1, 0) == 1 ? B : 2);
    }
    int St = 0;
    ::waitpid(Pid, &St, 0);
    // A child ended by a signal gives -1, which matches no case.
    return WIFEXITED(St) ? WEXITSTATUS(St) : -1;
  };
  struct TCase {
    std::int64_t Uid, Gid;
    int Byte;
    const char* Why;
  };
  const TCase Cases[] = {
      {-1, 12345, 0, "neither our user nor the allowed group: refused"},
      {65534, -1, 1, "the allowed user: accepted"},
      {-1, 65534, 1, "the allowed group: accepted"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // The allowed user and group are set before the instance is created. In these cases -1 stands
    // for no extra user or group.
    TPipeSettings S = PipeGetSettings();
    S.AllowedUid = C.Uid;
    S.AllowedGid = C.Gid;
    PipeSetSettings(S);
    HANDLE Srv = INVALID_HANDLE_VALUE;
    ASSERT_EQ(CreateNamedPipe(Path, Srv), 0u);
    std::thread T([&] { ConnectNamedPipe(Srv); });
    EXPECT_EQ(Child(), C.Byte);
    // A refused client leaves ConnectNamedPipe waiting for the next one, so without the cancel the
    // join would not return.
    CancelIo(Srv);
    T.join();
    CloseHandle(Srv);
  }
}

TEST(NamedPipes, ErrnoMapping) {
  struct TCase {
    int Errno;
    DWORD Code;
  };
  // Several errno values can share a code. ENOENT and ECONNREFUSED both give 2, since a missing
  // socket file and one without a listener both mean that there is no server.
  const TCase Cases[] = {
      {0, 0},           {ENOENT, 2},     {ECONNREFUSED, 2}, {EACCES, 5},   {EPERM, 5},
      {EBADF, 6},       {ENOMEM, 8},     {EMFILE, 4},       {EPIPE, 232},  {ECONNRESET, 109},
      {ENOTCONN, 233},  {ENAMETOOLONG, 206}, {EAGAIN, 231}, {ETIMEDOUT, 121}, {EINVAL, 87},
      {ECANCELED, 995}, {EXDEV, 31},
  };
  for (const auto& C : Cases) EXPECT_EQ(PipeErrorFromErrno(C.Errno), C.Code) << C.Errno;
  EXPECT_EQ(PipeErrorMessage(ERROR_PIPE_BUSY), "All pipe instances are busy.");
  EXPECT_EQ(PipeErrorMessage(ERROR_BAD_NETPATH), "The network path was not found.");
}

TEST(NamedPipes, ConcurrentWritersDoNotMix) {
  qvtest::TPipeFolder Folder;
  TPair P("\\\\.\\pipe\\mix");
  constexpr int cPerThread = 200;
  // Both threads write through the same client handle, so each message has to go out as a unit.
  // ASSERT_EQ leaves just this lambda, which ends that writer's loop.
  auto Writer = [&](char C) {
    const std::string M(5000, C);
    for (int I = 0; I < cPerThread; ++I) {
      DWORD W = 0;
      ASSERT_EQ(WriteFile(P.Client, M.data(), static_cast<DWORD>(M.size()), W), 0u);
    }
  };
  std::thread A(Writer, 'a'), B(Writer, 'b');
  // The test reads while the writers run, since 400 messages of 5000 bytes might not fit into the
  // pipe unread. The order of a and b is open, so each message is only compared with its own first
  // character.
  for (int I = 0; I < 2 * cPerThread; ++I) {
    int Passes = 0;
    const std::string M = ReadMessage(P.Server, 65536, Passes);
    // The size is checked first, so M[0] exists in the next line.
    ASSERT_EQ(M.size(), 5000u);
    ASSERT_EQ(M.find_first_not_of(M[0]), std::string::npos);
  }
  A.join();
  B.join();
}
