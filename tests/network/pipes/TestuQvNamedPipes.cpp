/*
 * Runs the pipe client and server against each other over real local sockets. TServerHost keeps a
 * server on a thread with its own message loop, while the client lives on the test thread and gets
 * its synchronized events when PumpUntil handles messages. Handlers report through TLog, atomics
 * or locals, and the test waits for these before it compares. Later tests replace one side with a
 * bare socket, a Python script, a separate qvpipe process or a raw pipe instance.
 */
#include "Components/network/pipes/uQvNamedPipes.h"

#include "Platform/rtl/Rtti.h"

#include "tests/support/QvPipeTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program. SpawnQvpipe copies the list for its child.
extern char** environ;

using namespace qv;

namespace {

using namespace std::chrono_literals;

using qvtest::PumpUntil;

// Events seen by handlers on any thread.
class TLog {
public:
  void Add(std::string S) {
    std::lock_guard<std::mutex> G(FLock);
    FItems.push_back(std::move(S));
  }
  // Returns a copy, so the caller can compare at leisure while handlers on other threads go on
  // adding.
  [[nodiscard]] std::vector<std::string> Items() {
    std::lock_guard<std::mutex> G(FLock);
    return FItems;
  }
  [[nodiscard]] bool Has(const std::string& S) {
    std::lock_guard<std::mutex> G(FLock);
    return std::find(FItems.begin(), FItems.end(), S) != FItems.end();
  }

private:
  std::mutex FLock;
  std::vector<std::string> FItems;
};

// A server component living on a thread of its own that handles its messages.
class TServerHost {
public:
  // Setup runs on the new thread before Start, so its handlers are in place before the first
  // client can connect. It must not throw: it stands outside the try below, and an exception that
  // leaves a thread function ends the process.
  TServerHost(const std::string& Name, const std::function<void(TQvNamedPipeServer&)>& Setup) {
    std::promise<void> Ready;
    FThread = std::thread([&, Name] {
      TQvNamedPipeServer S(nullptr);
      S.SetPipeName(Name);
      Setup(S);
      // Takes the LParam of whatever message arrives as a pointer to a function and calls it.
      // Nothing but Call may therefore send to this window.
      FCall = AllocateHWnd([](TMessage& M) { (*reinterpret_cast<std::function<void()>*>(M.LParam))(); });
      FServer = &S;
      FThreadID = std::this_thread::get_id();
      S.Start();
      // Set after Start, so the constructor returns with a running server. The promise also makes
      // the fields written above visible to the test thread.
      Ready.set_value();
      while (!FStop) {
        try {
          ProcessWindowMessages(5);
        } catch (...) {
          // A failing handler is counted and the loop goes on; otherwise the exception would end
          // the process. Tests can check the counter afterwards.
          ++FHandlerErrors;
        }
      }
      // The server is stopped and the window released on the thread that created them.
      S.Stop();
      DeallocateHWnd(FCall);
    });
    Ready.get_future().wait();
  }
  // Waits for the server's thread. Locals that the handlers capture by reference must be declared
  // before the host, so that they outlive this join.
  ~TServerHost() {
    FStop = true;
    FThread.join();
  }
  /// Runs F on the server's thread and waits; its exception is raised here.
  void Call(const std::function<void()>& F) {
    // E and Run live on the caller's stack and are used by the other thread. This works because
    // SendWindowMessage returns only after the window has handled the message.
    std::exception_ptr E;
    std::function<void()> Run = [&] {
      try {
        F();
      } catch (...) {
        // Caught here so that it reaches the caller of Call and is not counted as a handler error
        // in the server's loop.
        E = std::current_exception();
      }
    };
    SendWindowMessage(FCall, WM_USER, 0, reinterpret_cast<LPARAM>(&Run));
    if (E) std::rethrow_exception(E);
  }
  // Refers to a local of the server's thread and is valid until the host is destroyed. Sending and
  // stopping go through Call, so that they run on that thread.
  TQvNamedPipeServer& Server() { return *FServer; }
  std::thread::id ThreadID() const { return FThreadID; }
  // Atomic because the server's thread counts while the test thread reads.
  std::atomic<int> FHandlerErrors{0};

private:
  // Started in the constructor's body, when the members declared below it already exist.
  std::thread FThread;
  std::atomic<bool> FStop{false};
  HWND FCall = 0;
  TQvNamedPipeServer* FServer = nullptr;
  std::thread::id FThreadID;
};

// The cast to unsigned char is needed because toupper is undefined for negative values, which a
// plain char above 127 can have.
std::string Upper(std::string S) {
  for (char& C : S) C = static_cast<char>(std::toupper(static_cast<unsigned char>(C)));
  return S;
}

// Google Test builds a new fixture for each test, so no test inherits the folder object of
// another.
class NamedPipes : public ::testing::Test {
protected:
  qvtest::TPipeFolder Folder;
  // The process number keeps test programs that run side by side from using the same pipe name.
  std::string Name = "p" + std::to_string(::getpid());
};

}  // namespace

TEST_F(NamedPipes, DataCommandsAndPingsBothWays) {
  TLog ServerLog, ClientLog;
  // Written on the server's thread and read here. 0 means that no client has been announced yet.
  std::atomic<TQvNamedPipeConnectionID> ServerSideID{0};
  std::thread::id ServerHandlerThread, ClientHandlerThread;
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) {
    S.OnConnected = [&](TQvNamedPipeConnectionID Id) { ServerSideID = Id; };
    S.OnDataReceivedS = [&](TQvNamedPipeConnectionID, const std::string& D) {
      // Stored before the Add: the log's lock then makes the value visible to the test once it has
      // seen the entry.
      ServerHandlerThread = std::this_thread::get_id();
      ServerLog.Add("S:" + D);
    };
    S.OnDataReceivedB = [&](TQvNamedPipeConnectionID, PQvMemoryBuffer D) {
      // Built from pointer and count, since binary data has no terminator and may contain zeros.
      ServerLog.Add("B:" + std::string(reinterpret_cast<char*>(D->Bytes()), D->Count));
    };
    S.OnCmdReceivedS = [](TQvNamedPipeConnectionID, const std::string& D) { return Upper(D); };
    S.OnCmdReceivedB = [](TQvNamedPipeConnectionID, PQvMemoryBuffer D) -> PQvMemoryBuffer {
      // No reply buffer for an empty command. The client must then get an empty result and not
      // wait until its time-out.
      if (D->Count == 0) return nullptr;
      PQvMemoryBuffer R = QvGetMem(D->Count);
      std::reverse_copy(D->Bytes(), D->Bytes() + D->Count, R->Bytes());
      return R;
    };
  });
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  // The handlers run on the connection's thread, so the client can answer the server's command
  // while the test thread waits in Host.Call.
  Client.SetReceiveSyncType(rsThreaded);
  Client.OnDataReceivedS = [&](TQvNamedPipeConnectionID, const std::string& D) {
    ClientHandlerThread = std::this_thread::get_id();
    ClientLog.Add(D);
  };
  Client.OnCmdReceivedS = [](TQvNamedPipeConnectionID, const std::string& D) { return "re:" + D; };
  Client.Connect(2000);
  EXPECT_EQ(Client.Status(), npcsConnected);
  // Connect may return before the server's thread has run OnConnected, and the ID is needed to
  // address this client later.
  ASSERT_TRUE(PumpUntil([&] { return ServerSideID != 0; }));

  Client.SendMsg(std::string("hello"));
  Client.SendMsg(std::string());
  Client.SendMsg(AnsiString("ansi"));
  Client.SendMsg("\x01\x02\x03", 3, btBinary);
  // The empty text counts as a message of its own, which makes four.
  ASSERT_TRUE(PumpUntil([&] { return ServerLog.Items().size() == 4; }));
  EXPECT_EQ(ServerLog.Items(), (std::vector<std::string>{"S:hello", "S:", "S:ansi", "B:\x01\x02\x03"}));
  EXPECT_EQ(ServerHandlerThread, Host.ThreadID()) << "synchronized: on the component's thread";

  // Commands block until the reply is there, so the result can be compared without pumping.
  EXPECT_EQ(Client.SendCmd(std::string("abc"), 2000), "ABC");
  EXPECT_EQ(Client.SendCmd(std::string(), 2000), "");
  EXPECT_EQ(Client.SendCmd(AnsiString("xy"), 2000), AnsiString("XY"));
  PQvDataBuffer R = Client.SendCmd("\x01\x02\x03", 3, 2000, btBinary);
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(R->DataType, btBinary);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(R->Data()), R->Size), "\x03\x02\x01");
  // The caller owns the reply buffer and has to release it, the empty one below included.
  QvFreeDataBuffer(R);
  R = Client.SendCmd(nullptr, 0, 2000, btBinary);
  ASSERT_NE(R, nullptr);
  const UInt32 EmptySize = R->Size;
  EXPECT_EQ(EmptySize, 0u) << "no reply: an empty binary result";
  QvFreeDataBuffer(R);
  const Int32 Ping = Client.SendPing(2000);
  EXPECT_GE(Ping, 0);
  EXPECT_LT(Ping, 1000);

  // The server side: to every connection, to one, to none; a command to the client.
  Host.Call([&] { Host.Server().SendMsg(0, std::string("to all")); });
  Host.Call([&] { Host.Server().SendMsg(ServerSideID, std::string("to one")); });
  // A message to an unknown ID is dropped without an error, as Call would raise it here. A command
  // to such an ID does throw, because somebody waits for its answer.
  Host.Call([&] { Host.Server().SendMsg(987654, std::string("to none")); });
  std::string Reply;
  Host.Call([&] { Reply = Host.Server().SendCmd(ServerSideID, std::string("q"), 2000); });
  EXPECT_EQ(Reply, "re:q");
  ASSERT_TRUE(PumpUntil([&] { return ClientLog.Items().size() == 2; }));
  // The exact list also shows that "to none" did not reach this client.
  EXPECT_EQ(ClientLog.Items(), (std::vector<std::string>{"to all", "to one"}));
  EXPECT_NE(ClientHandlerThread, std::this_thread::get_id()) << "threaded: on the connection thread";
  try {
    Host.Call([&] { Host.Server().SendCmd(987654, std::string("q"), 100); });
    ADD_FAILURE() << "no such connection";
  } catch (const EQvNamedPipe& E) {
    EXPECT_EQ(E.ErrorCode, 6u);
    EXPECT_EQ(E.Message(), "There is no connection for the given ID!");
  }
  Client.Disconnect(true);
  // Disconnect(true) returns when the connection is down, so the status can be checked without
  // pumping.
  EXPECT_EQ(Client.Status(), npcsDisconnected);
  EXPECT_EQ(Host.FHandlerErrors, 0);
}

TEST_F(NamedPipes, CommandTimeOutAndLateReply) {
  TServerHost Host(Name, [](TQvNamedPipeServer& S) {
    S.OnCmdReceivedS = [](TQvNamedPipeConnectionID, const std::string& D) {
      // Sleeps on the server's own thread, so the next command is not answered until this one is
      // done. 300 ms lie well above the 50 ms the client waits.
      if (D == "slow") std::this_thread::sleep_for(300ms);
      return Upper(D);
    };
  });
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.Connect(2000);
  try {
    Client.SendCmd(std::string("slow"), 50);
    ADD_FAILURE() << "no time-out";
  } catch (const EQvNamedPipeReadTimeOut& E) {
    EXPECT_EQ(E.ErrorCode, 232u);
    EXPECT_EQ(E.Message(), "The server has not responded within the specified timeout!");
  }
  // The late reply to "slow" arrives meanwhile and is dropped; the next one is matched.
  EXPECT_EQ(Client.SendCmd(std::string("fast"), 2000), "FAST");
  // A time-out ends the command, not the connection.
  EXPECT_EQ(Client.Status(), npcsConnected);
}

TEST_F(NamedPipes, MaxConnectionsAnswersBusy) {
  std::atomic<int> Connected{0};
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) {
    S.SetMaxConnections(1);
    S.OnConnected = [&](TQvNamedPipeConnectionID) { ++Connected; };
    // Tried before Start, and on the server's thread like the rest of Setup. EXPECT_THROW catches
    // both exceptions, so they do not leave the thread function.
    EXPECT_THROW(S.SetMaxConnections(-1), EArgumentException);
    EXPECT_THROW(S.SetServerName("x"), EInvalidOperation);
  });
  TQvNamedPipeClient A, B;
  A.SetPipeName(Name);
  B.SetPipeName(Name);
  // With reconnecting switched off, the refused attempt has to end as disconnected.
  B.SetAutoReconnect(false);
  A.Connect(2000);
  ASSERT_TRUE(PumpUntil([&] { return Connected == 1; }));
  try {
    B.Connect(3000);
    ADD_FAILURE() << "a second client got in";
  } catch (const EQvNamedPipeConnectError& E) {
    // 231 is the Windows code for a busy pipe: the name exists, but no instance is free.
    EXPECT_EQ(E.ErrorCode, 231u);
  }
  EXPECT_EQ(B.Status(), npcsDisconnected);
  A.Disconnect(true);
  // Once the first has gone a new instance is offered.
  bool In = false;
  // A new instance may take a moment to appear after A has left, so a refusal is retried up to 20
  // times.
  for (int I = 0; I < 20 && !In; ++I) {
    try {
      B.Connect(2000);
      In = true;
    } catch (const EQvNamedPipeConnectError&) {
      // The condition is never met: the call just handles messages for a while between two
      // attempts.
      PumpUntil([] { return false; }, 50);
    }
  }
  EXPECT_TRUE(In);
  EXPECT_EQ(B.SendPing(2000) >= 0, true);
}

TEST_F(NamedPipes, ConnectFailures) {
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name + "missing");
  const auto T0 = std::chrono::steady_clock::now();
  try {
    Client.Connect(5000);
    ADD_FAILURE() << "connected to nothing";
  } catch (const EQvNamedPipeConnectError& E) {
    EXPECT_EQ(E.ErrorCode, 2u);
    // Searching backwards from position 0 tests for the beginning only, so further details may
    // follow this text.
    EXPECT_EQ(E.Message().rfind("Failed to connect to the specified named pipe!", 0), 0u) << E.Message();
  }
  // Connect was given 5000 ms. A pipe that does not exist must be reported at once and not waited
  // for.
  EXPECT_LT(std::chrono::steady_clock::now() - T0, 2s) << "fails promptly";
  EXPECT_EQ(Client.Status(), npcsDisconnected);

  // Otherwise the failed attempt below could be repeated instead of ending in the disconnected
  // state.
  Client.SetAutoReconnect(false);
  // With -1 the call returns while the attempt is still running. The failure raises no exception
  // here and is read from LastConnectErrCode afterwards.
  Client.Connect(-1);
  EXPECT_EQ(Client.Status(), npcsConnecting);
  EXPECT_TRUE(PumpUntil([&] { return Client.Status() == npcsDisconnected; }));
  EXPECT_EQ(Client.LastConnectErrCode(), 2u);
  try {
    Client.SendMsg(std::string("x"));
    ADD_FAILURE();
  } catch (const EQvNamedPipe& E) {
    EXPECT_EQ(E.ErrorCode, 21u);
    EXPECT_EQ(E.Message(), "Not connected!");
  }
  Client.SetServerName("elsewhere");
  try {
    Client.Connect(2000);
    ADD_FAILURE();
  } catch (const EQvNamedPipeConnectError& E) {
    // Pipes on another computer are refused with the code for an unknown network path.
    EXPECT_EQ(E.ErrorCode, pipeapi::ERROR_BAD_NETPATH);
  }
}

TEST_F(NamedPipes, ClientReconnectsAfterServerRestart) {
  std::vector<TQvNamedPipeClientStatus> Seen;  // outlives the client, which reports while it goes
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.SetMinWaitBeforeReconnect(50);
  Client.OnStatusChanged = [&](TObject*) { Seen.push_back(Client.Status()); };
  // A reconnect shows as connected before this thread has taken the connection's
  // notice; a command sent before that waits out its time-out, so wait for the event.
  int Connects = 0;
  Client.OnConnected = [&](TQvNamedPipeConnectionID) { ++Connects; };
  // Used for both servers, so that the second one answers exactly like the first.
  auto Setup = [](TQvNamedPipeServer& S) {
    S.OnCmdReceivedS = [](TQvNamedPipeConnectionID, const std::string& D) { return Upper(D); };
  };
  {
    TServerHost Host(Name, Setup);
    Client.Connect(10000);
    EXPECT_EQ(Client.SendCmd(std::string("one"), 10000), "ONE");
  }
  // Leaving the block has destroyed the first host. The client must notice the loss and start
  // looking for the pipe without being told.
  EXPECT_TRUE(PumpUntil([&] { return Client.Status() == npcsConnecting; }));
  TServerHost Host(Name, Setup);
  EXPECT_TRUE(PumpUntil([&] { return Client.Status() == npcsConnected && Connects == 2; }));
  EXPECT_EQ(Client.SendCmd(std::string("two"), 10000), "TWO");
  Client.Disconnect(false);
  // Disconnect(false) only starts the disconnection. The final state appears while messages are
  // handled.
  EXPECT_EQ(Client.Status(), npcsDisconnecting);
  EXPECT_TRUE(PumpUntil([&] { return Client.Status() == npcsDisconnected; }));
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), npcsConnecting), Seen.end());
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), npcsDisconnecting), Seen.end());
  // The last report must match the final state, with no late "connecting" after it.
  EXPECT_EQ(Seen.back(), npcsDisconnected);
}

TEST_F(NamedPipes, StandbyRestartsAnActiveComponent) {
  std::atomic<int> Connects{0};
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) { S.OnConnected = [&](TQvNamedPipeConnectionID) { ++Connects; }; });
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.Connect(2000);
  ASSERT_TRUE(PumpUntil([&] { return Connects == 1; }));
  // Posted, not sent, so both notices wait in the queue until PumpUntil handles them, suspend
  // before resume.
  PostWindowMessage(Client.Handle(), WM_POWERBROADCAST, PBT_APMSUSPEND, 0);
  PostWindowMessage(Client.Handle(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0);
  // A second OnConnected at the server proves that a new connection was made; the status alone
  // could belong to the old one.
  EXPECT_TRUE(PumpUntil([&] { return Connects == 2 && Client.Status() == npcsConnected; }));
}

TEST_F(NamedPipes, StopWhileHandlersRun) {
  // In threaded mode the handlers run beside the thread that stops the server, in synchronized
  // mode on that very thread. The stop has to get along with both.
  for (auto Mode : {rsThreaded, rsSynchronized}) {
    SCOPED_TRACE(Mode == rsThreaded ? "threaded" : "synchronized");
    std::atomic<int> Running{0};
    TQvNamedPipeServer* Srv = nullptr;
    TServerHost Host(Name, [&](TQvNamedPipeServer& S) {
      Srv = &S;
      S.SetReceiveSyncType(Mode);
      // The handler answers through the server (its list lock) while the stop waits.
      S.OnDataReceivedS = [&](TQvNamedPipeConnectionID Id, const std::string&) {
        // Counted before the sleep, so the test can call Stop while a handler is still at work.
        ++Running;
        std::this_thread::sleep_for(50ms);
        try {
          // The connection may already be closing when the answer is sent. That error is expected
          // and must not leave the handler.
          Srv->SendMsg(Id, std::string("back"));
        } catch (const EQvNamedPipe&) {
        }
      };
      S.OnCmdReceivedS = [&](TQvNamedPipeConnectionID, const std::string& D) {
        std::this_thread::sleep_for(50ms);
        return D;
      };
    });
    TQvNamedPipeClient Client;
    Client.SetPipeName(Name);
    Client.SetReceiveSyncType(rsThreaded);
    Client.Connect(2000);
    // Five messages at 50 ms each leave handlers outstanding when the stop comes.
    for (int I = 0; I < 5; ++I) Client.SendMsg(std::string("m"));
    // Sent from another thread because the command blocks, while this thread has to watch Running
    // and stop the server.
    auto Cmd = std::async(std::launch::async, [&] {
      try {
        return Client.SendCmd(std::string("c"), 2000);
      } catch (const EQvNamedPipe&) {
        // A reply and an error are both fine, depending on how far the server got. What counts is
        // that the command returns.
        return std::string("failed");
      }
    });
    ASSERT_TRUE(PumpUntil([&] { return Running > 0; }));
    const auto T0 = std::chrono::steady_clock::now();
    Host.Call([&] { Host.Server().Stop(); });
    // The time limit is there to notice a stop that waits for handlers which in turn wait for the
    // stop.
    EXPECT_LT(std::chrono::steady_clock::now() - T0, 3s);
    EXPECT_FALSE(Host.Server().GetActive());
    // Gives out no result that matters, but waits for the command and would raise an exception of
    // an unexpected type.
    Cmd.get();
    EXPECT_TRUE(PumpUntil([&] { return Client.Status() != npcsConnected; }));
  }
}

TEST_F(NamedPipes, MalformedFramesArriveRaw) {
  std::atomic<TQvNamedPipeConnectionID> ID{0};
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) {
    // Periodic check frames would otherwise come between the frames sent by hand.
    S.SetDisableNetworkCheck(true);
    S.OnConnected = [&](TQvNamedPipeConnectionID Id) { ID = Id; };
  });
  TLog Log;
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.OnDataReceivedB = [&](TQvNamedPipeConnectionID, PQvMemoryBuffer D) {
    Log.Add("raw " + std::to_string(D->Count));
  };
  Client.OnDataReceivedS = [&](TQvNamedPipeConnectionID, const std::string& D) { Log.Add("text " + D); };
  Client.Connect(2000);
  ASSERT_TRUE(PumpUntil([&] { return ID != 0; }));
  // The length is given because the text starts with a zero byte and would end there otherwise.
  const std::string M("\x00\xFF\xFF\x00", 4);
  struct TCase {
    std::string Bytes;
    const char* Why;
  };
  // Frames that cannot be read are handed over whole, marker included. In "size claims more", E8
  // 03 00 00 is 1000 in little-endian order, but 5 bytes follow; 4 + 2 + 4 + 5 bytes arrive as
  // "raw 15". The good frame announces 2 bytes, and the 4 zeros after "ok" are not part of the
  // text. The two rows marked as dropped reach no handler.
  const TCase Cases[] = {
      {"123456789", "9 bytes"},
      {"0123456789", "10 bytes, no marker"},
      {M + std::string(9, '\0'), "network check: dropped"},
      {M + std::string(10, '\0'), "14 bytes of type 0"},
      {M + "\x05\x02" + std::string("\xE8\x03\x00\x00", 4) + "short", "size claims more than the frame holds"},
      {M + "\x09" + "xxxxx", "unknown type"},
      {M + "\x04" + std::string(17, '\0'), "late command reply: dropped"},
      {M + "\x05\x02" + std::string("\x02\x00\x00\x00", 4) + "ok" + std::string(4, '\0'), "a good data frame"},
  };
  for (const auto& C : Cases)
    Host.Call([&] { Host.Server().SendRaw(ID, C.Bytes.data(), static_cast<UInt32>(C.Bytes.size())); });
  // The good frame is sent last and frames keep their order, so once its text is there the earlier
  // ones have been dealt with.
  ASSERT_TRUE(PumpUntil([&] { return Log.Has("text ok"); }));
  EXPECT_EQ(Log.Items(), (std::vector<std::string>{"raw 9", "raw 10", "raw 14", "raw 15", "raw 10", "text ok"}));
}

TEST_F(NamedPipes, OverlongMessageEndsTheConnection) {
  std::atomic<TQvNamedPipeConnectionID> ID{0};
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) { S.OnConnected = [&](TQvNamedPipeConnectionID Id) { ID = Id; }; });
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.SetAutoReconnect(false);
  Client.SetMaxMessageSize(1000);
  // Smaller than the 900 bytes of the shortest message below.
  Client.FOutputBufferSize = 256;
  UInt32 Code = 0;
  bool Gone = false;
  Client.OnNamedPipeException = [&](TQvNamedPipeConnectionID, const Exception& E, bool&) {
    // Only a read error sets the code. It stays 0 if another kind of exception is reported.
    if (auto* P = dynamic_cast<const EQvNamedPipeReadError*>(&E)) Code = P->ErrorCode;
  };
  Client.OnDisconnected = [&](TQvNamedPipeConnectionID) { Gone = true; };
  Client.Connect(2000);
  ASSERT_TRUE(PumpUntil([&] { return ID != 0; }));
  std::vector<std::size_t> Got;
  // Set after connecting but before the first message is sent, so nothing is missed.
  Client.OnDataReceivedS = [&](TQvNamedPipeConnectionID, const std::string& D) { Got.push_back(D.size()); };
  // The cap is on the payload: exactly the cap arrives, one byte more ends the connection.
  Host.Call([&] { Host.Server().SendMsg(ID, std::string(900, 'a')); });
  Host.Call([&] { Host.Server().SendMsg(ID, std::string(1000, 'a')); });
  Host.Call([&] { Host.Server().SendMsg(ID, std::string(1001, 'a')); });
  EXPECT_TRUE(PumpUntil([&] { return Gone; }));
  EXPECT_EQ(Code, 13u);
  // The message of 1001 bytes must not arrive, not even cut short to the limit.
  EXPECT_EQ(Got, (std::vector<std::size_t>{900, 1000}));
}

TEST_F(NamedPipes, ACommandOnADroppedConnectionFailsAtOnce) {
  // A peer that takes the command and drops the connection instead of answering.
  std::string Path;
  // Translates the Windows style pipe name into the path of the socket that stands for it; 0 means
  // success. A bare socket bound there looks like a server to the client.
  ASSERT_EQ(pipeapi::PipeSocketPath("\\\\.\\pipe\\" + Name, Path), 0u);
  const int L = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un A{};
  A.sun_family = AF_UNIX;
  // The terminating zero comes from the initialization with {}, so the path has to be shorter than
  // sun_path.
  std::memcpy(A.sun_path, Path.data(), Path.size());
  ASSERT_EQ(::bind(L, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
  ASSERT_EQ(::listen(L, 4), 0);
  std::thread Peer([L] {
    // Two rounds, one for each client of the loop below.
    for (int I = 0; I < 2; ++I) {
      const int C = ::accept(L, nullptr, nullptr);
      if (C < 0) return;
      (void)::send(C, "\x01", 1, MSG_NOSIGNAL);  // the open is accepted
      char B[256];
      (void)::recv(C, B, sizeof B, 0);
      ::close(C);
    }
  });
  // Ends the peer on every way out, failed assertions included, since destroying a thread that was
  // not joined ends the process. The shutdown comes first because it wakes a waiting accept, which
  // then fails and lets the thread return.
  struct TJoin {
    std::thread& T;
    int Fd;
    ~TJoin() {
      ::shutdown(Fd, SHUT_RDWR);
      T.join();
    }
  } Join{Peer, L};
  for (const bool Reconnect : {false, true}) {
    TQvNamedPipeClient Client;
    Client.SetPipeName(Name);
    Client.SetAutoReconnect(Reconnect);
    // Longer than the test takes, so in the second round the client is still without a connection
    // when the next command is sent.
    Client.SetMinWaitBeforeReconnect(10000);
    // The peer reads once and then hangs up. What it reads should be the command and not a check
    // frame.
    Client.SetDisableNetworkCheck(true);
    ASSERT_NO_THROW(Client.Connect(2000));
    const auto T0 = std::chrono::steady_clock::now();
    EXPECT_THROW(Client.SendCmd(std::string("two"), 5000), EQvNamedPipe) << Reconnect;
    // Well below the 5000 ms of the command: it has to fail because the connection is gone, not
    // because its time ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - T0, 2s) << Reconnect;
    // And every command after it.
    const auto T1 = std::chrono::steady_clock::now();
    EXPECT_THROW(Client.SendCmd(std::string("three"), 5000), EQvNamedPipe) << Reconnect;
    EXPECT_LT(std::chrono::steady_clock::now() - T1, 2s) << Reconnect;
  }
  ::close(L);
  ::unlink(Path.c_str());
}

TEST_F(NamedPipes, AFailedInstanceIsRetriedAndReported) {
  // The folder is open to others while the server starts: its instance cannot be made.
  ASSERT_EQ(::chmod(Folder.Dir().c_str(), 0777), 0);
  // Counts on the server's thread and is read here, hence atomic.
  std::atomic<int> Errors{0};
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) {
    S.OnNamedPipeException = [&](TQvNamedPipeConnectionID, const Exception&, bool& AHandled) {
      ++Errors;
      // Marks the error as dealt with; the server itself is expected to go on and try again.
      AHandled = true;
    };
    S.OnCmdReceivedS = [](TQvNamedPipeConnectionID, const std::string& D) { return Upper(D); };
  });
  EXPECT_TRUE(PumpUntil([&] { return Errors >= 1; }));
  // Changed back only after a failure has been seen, so the success below must come from a later
  // attempt.
  ASSERT_EQ(::chmod(Folder.Dir().c_str(), 0700), 0);
  // Once the folder is right again the pipe is offered again.
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.SetAutoReconnect(false);
  // The condition does the connecting itself. An attempt that comes too early throws, counts as
  // "not yet" and is repeated until the 8000 ms are over.
  EXPECT_TRUE(PumpUntil([&] {
    try {
      Client.Connect(1000);
      return Client.Status() == npcsConnected;
    } catch (const EQvNamedPipe&) {
      return false;
    }
  }, 8000));
  EXPECT_EQ(Client.SendCmd(std::string("back"), 5000), "BACK");
}

namespace {
// Runs the script and returns all it prints. Error output is mixed in, so a Python traceback shows
// up in the failed comparison. The exit code is not passed on, so the script has to report success
// in its text. Both arguments are put in single quotes and must not contain one.
std::string RunPython(const std::string& Script, const std::string& Arg) {
  const std::string Cmd = "python3 '" + Script + "' '" + Arg + "' 2>&1";
  std::string Out;
  if (FILE* P = ::popen(Cmd.c_str(), "r")) {
    char B[256];
    while (std::fgets(B, sizeof B, P)) Out += B;
    ::pclose(P);
  }
  return Out;
}
}  // namespace

TEST_F(NamedPipes, PythonPeerChecksFrameBytes) {
  TLog Log;
  TQvNamedPipeServer* Srv = nullptr;
  TServerHost Host(Name, [&](TQvNamedPipeServer& S) {
    Srv = &S;
    S.SetDisableNetworkCheck(true);
    S.OnDataReceivedS = [&](TQvNamedPipeConnectionID Id, const std::string& D) {
      Log.Add(D);
      // Replies from inside the handler, with a different text for "end" so that the script can
      // tell the last answer.
      Srv->SendMsg(Id, std::string(D == "end" ? "bye" : "to python"));
    };
    S.OnDataReceivedB = [&](TQvNamedPipeConnectionID, PQvMemoryBuffer D) { Log.Add("raw " + std::to_string(D->Count)); };
    S.OnCmdReceivedS = [](TQvNamedPipeConnectionID, const std::string& D) { return Upper(D); };
  });
  std::string Socket;
  ASSERT_EQ(pipeapi::PipeSocketPath("\\\\.\\pipe\\" + Name, Socket), 0u);
  // Runs on another thread because reading the script's output blocks until it ends.
  auto Out = std::async(std::launch::async, RunPython, std::string(QV_NETWORK_TEST_DIR) + "/pipe_peer.py", Socket);
  // A wait of 0 s only asks whether the result is there, so messages are handled in between.
  ASSERT_TRUE(PumpUntil([&] { return Out.wait_for(0s) == std::future_status::ready; }, 8000));
  EXPECT_EQ(Out.get(), "ok\n");
  // The server must survive the two unreadable frames, since "end" arrives after them.
  EXPECT_EQ(Log.Items(), (std::vector<std::string>{"from python", "raw 9", "raw 15", "end"}));
}

namespace {
// The qvpipe example as the other process, with its pipe folder under Dir.
pid_t SpawnQvpipe(const std::vector<std::string>& Args, const std::string& RuntimeDir, const std::string& OutFile) {
  // The new value goes in first, and the loop leaves out an inherited one: 16 is the length of
  // "XDG_RUNTIME_DIR=" with its equals sign. The child would otherwise get the name twice.
  std::vector<std::string> Env = {"XDG_RUNTIME_DIR=" + RuntimeDir};
  for (char** E = environ; *E; ++E)
    if (std::strncmp(*E, "XDG_RUNTIME_DIR=", 16) != 0) Env.emplace_back(*E);
  std::vector<char*> Argv, Envp;
  const std::string Bin = std::string(QV_BIN_DIR) + "/qvpipe";
  Argv.push_back(const_cast<char*>(Bin.c_str()));
  for (const auto& A : Args) Argv.push_back(const_cast<char*>(A.c_str()));
  Argv.push_back(nullptr);
  // The pointers refer to the strings in Env, so this must follow the last insertion; a growing
  // vector would move them.
  for (auto& E : Env) Envp.push_back(E.data());
  Envp.push_back(nullptr);
  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  posix_spawn_file_actions_addopen(&Fa, 1, OutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Has to come after the open: descriptor 2 becomes a copy of 1, which by then leads to the file.
  posix_spawn_file_actions_adddup2(&Fa, 1, 2);
  pid_t Pid = -1;
  // posix_spawn returns an error number and does not use -1 for failure, so -1 is set here for the
  // callers.
  if (posix_spawn(&Pid, Bin.c_str(), &Fa, nullptr, Argv.data(), Envp.data()) != 0) Pid = -1;
  posix_spawn_file_actions_destroy(&Fa);
  return Pid;
}

// Also collects the child, so that no zombie remains. A child ended by a signal gives -1, which
// differs from each exit code.
int WaitExit(pid_t Pid) {
  int St = 0;
  ::waitpid(Pid, &St, 0);
  return WIFEXITED(St) ? WEXITSTATUS(St) : -1;
}

// A file that cannot be opened reads as empty, which then shows up as a missing text in the
// comparison.
std::string ReadFile(const std::string& Path) {
  std::string S;
  if (FILE* F = std::fopen(Path.c_str(), "r")) {
    char B[256];
    while (std::fgets(B, sizeof B, F)) S += B;
    std::fclose(F);
  }
  return S;
}
}  // namespace

TEST_F(NamedPipes, TwoProcesses) {
  const std::string Bin = std::string(QV_BIN_DIR) + "/qvpipe";
  if (::access(Bin.c_str(), X_OK) != 0) GTEST_SKIP() << "qvpipe not built";
  // The child finds its pipes in $XDG_RUNTIME_DIR/qv-pipes; so do we.
  const std::string Pipes = Folder.Dir() + "/qv-pipes";
  ASSERT_EQ(::mkdir(Pipes.c_str(), 0700), 0);
  // Read first and then changed, so that the settings other than the folder keep their values.
  pipeapi::TPipeSettings S = pipeapi::PipeGetSettings();
  S.Folder = Pipes;
  pipeapi::PipeSetSettings(S);
  const std::string Sock = Pipes + "/" + Name;
  // Starts a server and waits until its socket appears, for up to 1500 times 10 ms, or 15 seconds.
  // The number of the process is returned even if the socket never came; connecting then fails.
  auto Serve = [&](const std::string& Out) {
    const pid_t P = SpawnQvpipe({"serve", Name}, Folder.Dir(), Out);
    struct stat St {};
    for (int I = 0; I < 1500 && ::stat(Sock.c_str(), &St) != 0; ++I) std::this_thread::sleep_for(10ms);
    return P;
  };
  const std::string Out1 = Folder.Dir() + "/serve1.txt", Out2 = Folder.Dir() + "/serve2.txt";
  pid_t Server = Serve(Out1);
  // A failed start gives -1, which must not reach kill: there it means every process the caller
  // may signal.
  ASSERT_GT(Server, 0);

  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.SetMinWaitBeforeReconnect(50);
  int Connects = 0;
  Client.OnConnected = [&](TQvNamedPipeConnectionID) { ++Connects; };
  // Generous waits: a spawned sanitizer build starts slowly on a loaded machine.
  Client.Connect(15000);
  Client.SendMsg(std::string("from the test"));
  EXPECT_EQ(Client.SendCmd(std::string("hi"), 15000), "echo: hi");
  EXPECT_GE(Client.SendPing(15000), 0);

  const std::string SendOut = Folder.Dir() + "/send.txt", CmdOut = Folder.Dir() + "/cmd.txt";
  // A process of its own connects beside the client above, so the server holds two connections for
  // a moment.
  EXPECT_EQ(WaitExit(SpawnQvpipe({"send", Name, "from send"}, Folder.Dir(), SendOut)), 0) << ReadFile(SendOut);
  EXPECT_EQ(WaitExit(SpawnQvpipe({"cmd", Name, "ask"}, Folder.Dir(), CmdOut)), 0);
  EXPECT_EQ(ReadFile(CmdOut), "echo: ask\n");

  // The server goes and comes back: the client reconnects on its own.
  ::kill(Server, SIGTERM);
  // An exit code of 0 shows that the server handled the signal and shut down in order; if the
  // signal had killed it, WaitExit would give -1.
  EXPECT_EQ(WaitExit(Server), 0);
  // Read after the process has ended, when its output is complete.
  const std::string Log1 = ReadFile(Out1);
  EXPECT_NE(Log1.find(": from the test\n"), std::string::npos) << Log1;
  EXPECT_NE(Log1.find(": from send\n"), std::string::npos) << Log1;
  EXPECT_NE(Log1.find(": ask\n"), std::string::npos) << Log1;
  EXPECT_TRUE(PumpUntil([&] { return Client.Status() == npcsConnecting; }, 15000));
  Server = Serve(Out2);
  // Connected shows before this thread has taken the reconnect's notice (see above).
  EXPECT_TRUE(PumpUntil([&] { return Client.Status() == npcsConnected && Connects == 2; }, 15000));
  EXPECT_EQ(Client.SendCmd(std::string("again"), 15000), "echo: again");
  Client.Disconnect(true);
  ::kill(Server, SIGTERM);
  EXPECT_EQ(WaitExit(Server), 0);
  struct stat St {};
  // A socket left behind would also mislead Serve, which takes the file's presence as the sign
  // that a server is up.
  EXPECT_NE(::stat(Sock.c_str(), &St), 0) << "the server removed its socket";
  for (const auto& F : {Out1, Out2, SendOut, CmdOut}) ::unlink(F.c_str());
  ::rmdir(Pipes.c_str());
}

TEST_F(NamedPipes, IdleConnectionSendsNetworkChecks) {
  // A raw server instance sees what the client's check thread writes while it idles.
  const std::string Path = "\\\\.\\pipe\\" + Name;
  pipeapi::HANDLE Srv = pipeapi::INVALID_HANDLE_VALUE;
  ASSERT_EQ(pipeapi::CreateNamedPipe(Path, Srv), 0u);
  // Waits on another thread, because this one goes on to call Connect and the two need each other.
  auto Accept = std::async(std::launch::async, [&] { return pipeapi::ConnectNamedPipe(Srv); });
  // Applies to the whole process, so it is set before the client connects and put back at the end.
  detail::QvSetPipeNetworkCheckInterval(30);
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.SetAutoReconnect(false);
  bool Gone = false;
  Client.OnDisconnected = [&](TQvNamedPipeConnectionID) { Gone = true; };
  Client.Connect(2000);
  ASSERT_EQ(Accept.get(), 0u);
  Byte B[64];
  pipeapi::DWORD Got = 0;
  // Blocks until the client writes something. The test sends nothing itself, so this can only be a
  // check.
  ASSERT_EQ(pipeapi::ReadFile(Srv, B, sizeof B, Got), 0u);
  // 13 bytes are the marker of 4, a type byte of 0 and 8 more; the test of malformed frames has
  // the same length in its dropped row.
  EXPECT_EQ(Got, 13u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(B), 5), std::string("\x00\xFF\xFF\x00\x00", 5));
  // The peer goes: the connection ends and says so.
  pipeapi::CloseHandle(Srv);
  // The client is not told about the closing and has to find out through its own reading or
  // checking.
  EXPECT_TRUE(PumpUntil([&] { return Gone; }));
  detail::QvSetPipeNetworkCheckInterval(5000);
}

TEST(NamedPipeTypeInfo, PasswordIsNotPublished) {
  const TRttiType* T = TRttiContext::GetType<TQvNamedPipeClient>();
  ASSERT_NE(T, nullptr);
  struct TCase {
    const char* Name;
    TMemberVisibility Visibility;
  };
  // Password must be exactly public: still reachable through the type information, but not
  // published like the others.
  const TCase Cases[] = {{"Password", mvPublic}, {"UserName", mvPublished}, {"PipeName", mvPublished},
                         {"AutoReconnect", mvPublished}, {"ReceiveSyncType", mvPublished}};
  for (const auto& C : Cases) {
    const TRttiProperty* P = T->GetProperty(C.Name);
    ASSERT_NE(P, nullptr) << C.Name;
    EXPECT_EQ(P->Visibility(), C.Visibility) << C.Name;
  }
}
