// qvpipe serve NAME        serves the pipe NAME: prints each message received, answers
//                          each command with "echo: " and its text; stops on SIGINT/SIGTERM
// qvpipe send NAME TEXT    sends TEXT as one message
// qvpipe cmd NAME TEXT     sends TEXT as a command and prints the reply
#include "Components/network/pipes/uQvNamedPipes.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace qv;

namespace {

// The signal handlers do nothing but set this flag, as little else is allowed inside a handler;
// the loop in Serve reads it and does the actual shutdown.
volatile std::sig_atomic_t gStop = 0;

int Usage() {
  std::cerr << "usage: qvpipe serve NAME | send NAME TEXT | cmd NAME TEXT\n";
  return 2;
}

// Runs until a signal sets gStop. All callbacks are assigned before Start, so they are in place
// when the first client connects.
int Serve(const std::string& Name) {
  std::signal(SIGINT, [](int) { gStop = 1; });
  std::signal(SIGTERM, [](int) { gStop = 1; });
  TQvNamedPipeServer Server(nullptr);
  Server.SetPipeName(Name);
  Server.SetMaxConnections(0);
  Server.OnConnected = [](TQvNamedPipeConnectionID Id) { std::cout << "connected " << Id << std::endl; };
  Server.OnDisconnected = [](TQvNamedPipeConnectionID Id) { std::cout << "disconnected " << Id << std::endl; };
  Server.OnDataReceivedS = [](TQvNamedPipeConnectionID Id, const std::string& Text) {
    std::cout << "data " << Id << ": " << Text << std::endl;
  };
  Server.OnDataReceivedB = [](TQvNamedPipeConnectionID Id, PQvMemoryBuffer Data) {
    std::cout << "binary " << Id << ": " << Data->Count << " bytes" << std::endl;
  };
  // The returned string is the reply to the command: "hi" is answered with "echo: hi", which the
  // cmd side gets from SendCmd.
  Server.OnCmdReceivedS = [](TQvNamedPipeConnectionID Id, const std::string& Text) {
    std::cout << "command " << Id << ": " << Text << std::endl;
    return "echo: " + Text;
  };
  Server.OnNamedPipeException = [](TQvNamedPipeConnectionID Id, const Exception& E, bool&) {
    std::cerr << "error " << Id << ": " << E.Message() << std::endl;
  };
  Server.Start();
  std::cout << "serving " << Server.GetPipeName() << std::endl;
  // gStop is tested between calls, so a signal takes effect once ProcessWindowMessages returns.
  // The try block sits inside the loop so that an Exception thrown during one call is reported and
  // serving goes on.
  while (!gStop) {
    try {
      ProcessWindowMessages(100);
    } catch (const Exception& E) {
      std::cerr << "handler failed: " << E.Message() << std::endl;
    }
  }
  Server.Stop();
  return 0;
}

// Covers both client verbs: with Command set it prints the reply that SendCmd returns, otherwise
// it sends the text and prints nothing. Errors are left to main, which turns them into exit code
// 1.
int Client(const std::string& Name, const std::string& Text, bool Command) {
  TQvNamedPipeClient Client;
  Client.SetPipeName(Name);
  Client.SetAutoReconnect(false);
  Client.Connect(3000);
  if (Command)
    std::cout << Client.SendCmd(Text, 5000) << std::endl;
  else
    Client.SendMsg(Text);
  Client.Disconnect(true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string Verb = argv[1];
  try {
    if (Verb == "serve" && argc == 3) return Serve(argv[2]);
    if ((Verb == "send" || Verb == "cmd") && argc == 4) return Client(argv[2], argv[3], Verb == "cmd");
  } catch (const EQvNamedPipe& E) {
    // This handler stands before the general one so that a pipe error keeps its ErrorCode in the
    // message.
    std::cerr << "qvpipe: " << E.Message() << " (" << E.ErrorCode << ")\n";
    return 1;
  } catch (const Exception& E) {
    std::cerr << "qvpipe: " << E.Message() << "\n";
    return 1;
  }
  return Usage();
}
