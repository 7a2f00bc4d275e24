// Messages of 64 bytes and 64 KiB from one thread to another: through the pipe layer
// (WriteFile/ReadFile), through the pipe components (client SendMsg to a threaded
// server handler), and through a raw socketpair doing the same writes and reads.
#include "Components/network/pipes/uQvNamedPipes.h"
#include "Platform/pipes/NamedPipes.h"

#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

// A private pipe folder for the run, removed at exit.
struct TFolder {
  std::string Dir;
  // mkdtemp writes the final name over the X's, so T has to be a writable array and not a literal.
  // The settings are read, changed and written back so that only Folder differs.
  TFolder() {
    char T[] = "/tmp/qv-pipebench-XXXXXX";
    Dir = ::mkdtemp(T);
    pipeapi::TPipeSettings S = pipeapi::PipeGetSettings();
    S.Folder = Dir;
    pipeapi::PipeSetSettings(S);
  }
  ~TFolder() { ::rmdir(Dir.c_str()); }
};
// Built by the first pipe benchmark that asks for it and shared by the later ones; BM_SocketPair
// needs no folder.
TFolder& Folder() {
  static TFolder F;
  return F;
}

void Report(benchmark::State& State, std::size_t Size) {
  State.SetItemsProcessed(State.iterations());
  State.SetBytesProcessed(State.iterations() * static_cast<std::int64_t>(Size));
}

void BM_PipeLayer(benchmark::State& State) {
  Folder();
  const auto Size = static_cast<std::size_t>(State.range(0));
  using namespace pipeapi;
  const std::string Path = "\\\\.\\pipe\\bench-layer";
  HANDLE Srv = INVALID_HANDLE_VALUE, Cli = INVALID_HANDLE_VALUE;
  CreateNamedPipe(Path, Srv);
  // The accept waits on a thread of its own so that this thread can open the client end meanwhile.
  auto Accept = std::async(std::launch::async, [&] { return ConnectNamedPipe(Srv); });
  if (CreateFile(Path, Cli) != 0 || Accept.get() != 0) {
    State.SkipWithError("no pipe");
    return;
  }
  std::atomic<std::int64_t> Got{0};
  std::thread Reader([&] {
    std::vector<char> B(Size);
    for (;;) {
      DWORD N = 0;
      const DWORD E = ReadFile(Srv, B.data(), static_cast<DWORD>(B.size()), N);
      // ERROR_MORE_DATA means that part of a message is still to come, so the loop reads on
      // without counting. Got thus counts whole messages, however many reads each took; any other
      // error ends the thread.
      if (E != 0 && E != ERROR_MORE_DATA) return;
      if (E == 0) Got.fetch_add(1, std::memory_order_release);
    }
  });
  const std::string Msg(Size, 'x');
  std::int64_t Sent = 0;
  for (auto _ : State) {
    DWORD W = 0;
    WriteFile(Cli, Msg.data(), static_cast<DWORD>(Size), W);
    ++Sent;
  }
  while (Got.load(std::memory_order_acquire) < Sent) std::this_thread::yield();
  // Closing the client end makes the pending ReadFile fail, which ends the reader. Srv may be
  // closed only after the join, since the reader uses it until then.
  CloseHandle(Cli);
  Reader.join();
  CloseHandle(Srv);
  Report(State, Size);
}

void BM_PipeComponents(benchmark::State& State) {
  Folder();
  const auto Size = static_cast<std::size_t>(State.range(0));
  // Declared before the server, so that it outlives the handler that captures it by reference. It
  // is atomic because the handler runs on another thread than the loop that waits for it.
  std::atomic<std::int64_t> Got{0};
  TQvNamedPipeServer Server(nullptr);
  Server.SetPipeName("bench-comp");
  Server.SetReceiveSyncType(rsThreaded);
  Server.SetDisableNetworkCheck(true);
  Server.FOutputBufferSize = 65536;
  Server.OnDataReceivedB = [&](TQvNamedPipeConnectionID, PQvMemoryBuffer) {
    Got.fetch_add(1, std::memory_order_release);
  };
  Server.Start();
  TQvNamedPipeClient Client;
  Client.SetPipeName("bench-comp");
  Client.SetDisableNetworkCheck(true);
  Client.Connect(2000);
  const std::string Msg(Size, 'x');
  std::int64_t Sent = 0;
  for (auto _ : State) {
    Client.SendMsg(Msg.data(), static_cast<UInt32>(Size), btBinary);
    ++Sent;
  }
  while (Got.load(std::memory_order_acquire) < Sent) std::this_thread::yield();
  Client.Disconnect(true);
  Server.Stop();
  Report(State, Size);
}

void BM_SocketPair(benchmark::State& State) {
  const auto Size = static_cast<std::size_t>(State.range(0));
  int Fd[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, Fd) != 0) {
    State.SkipWithError("no socketpair");
    return;
  }
  // A stream socket keeps no message borders, so this case counts bytes: one read of 65536 bytes
  // can take in up to 1024 messages of 64 bytes.
  std::atomic<std::int64_t> Bytes{0};
  std::thread Reader([&] {
    std::vector<char> B(65536);
    for (;;) {
      const ssize_t N = ::read(Fd[1], B.data(), B.size());
      if (N <= 0) return;
      Bytes.fetch_add(N, std::memory_order_release);
    }
  });
  const std::string Msg(Size, 'x');
  std::int64_t Sent = 0;
  for (auto _ : State) {
    std::size_t Off = 0;
    // write may accept only part of the data. If it takes 40000 of 65536 bytes, the next turn
    // sends the remaining 25536 from offset 40000.
    while (Off < Size) {
      const ssize_t N = ::write(Fd[0], Msg.data() + Off, Size - Off);
      if (N <= 0) break;
      Off += static_cast<std::size_t>(N);
    }
    Sent += static_cast<std::int64_t>(Size);
  }
  while (Bytes.load(std::memory_order_acquire) < Sent) std::this_thread::yield();
  ::close(Fd[0]);
  // With the write end closed, read answers 0 once the data is drained and the reader returns. Its
  // own end is closed after the join.
  Reader.join();
  ::close(Fd[1]);
  Report(State, Size);
}

}  // namespace

// Real time is measured because half of the work happens in the receiving thread, which the CPU
// time of the benchmark's thread would leave out.
BENCHMARK(BM_PipeLayer)->Name("messages/64B/qv")->Arg(64)->UseRealTime();
BENCHMARK(BM_PipeComponents)->Name("messages/64B/qv_components")->Arg(64)->UseRealTime();
BENCHMARK(BM_SocketPair)->Name("messages/64B/socketpair")->Arg(64)->UseRealTime();
BENCHMARK(BM_PipeLayer)->Name("messages/64KiB/qv")->Arg(65536)->UseRealTime();
BENCHMARK(BM_PipeComponents)->Name("messages/64KiB/qv_components")->Arg(65536)->UseRealTime();
BENCHMARK(BM_SocketPair)->Name("messages/64KiB/socketpair")->Arg(65536)->UseRealTime();

BENCHMARK_MAIN();
