/*
 * Starts a headless Chromium as a child process and drives it over two pipes with JSON messages
 * that each end in a NUL byte. Send writes a numbered command, and Wait reads until the answer
 * with that number turns up or the time is over. Both Wait and Poll go through ReadSome, which
 * fills the reader's buffer, and TakeMessages, which sorts messages into the wanted answer and a
 * queue of page events. Poll alone hands that queue to the event handler. FEnded is the shared
 * stop mark: once set, Send throws and ReadSome reads nothing more.
 */
#include "Components/webbrowser/DevTools.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::fmx {

namespace {

// Screenshots of large pages are the biggest answers; anything past this is refused
// rather than buffered without end.
constexpr std::size_t cMaxMessage = 64u << 20;

std::mutex GPathLock;
// Callers hold GPathLock while they use the returned reference. The constructor copies the path
// into FProgram, so a later change affects only browsers started afterwards.
std::string& ChromiumPath() {
  static std::string Path = "chromium";
  return Path;
}

[[noreturn]] void StartFailed(const std::string& Program, const std::string& Why) {
  throw EQvDevToolsError("Cannot start the browser (" + Program + "): " + Why);
}

// Gives back a duplicate numbered 10 or higher and closes the original, so the caller must drop
// the old number. The duplicate is close-on-exec; only the dup2 copies reach the browser.
int MoveHigh(int Fd) {
  // Descriptors 3 and 4 of the child are set by dup2; ours must not sit there.
  int High = fcntl(Fd, F_DUPFD_CLOEXEC, 10);
  close(Fd);
  return High;
}

// Writes all of Data; a closed pipe gives false instead of SIGPIPE ending the process.
bool WriteAll(int Fd, std::string_view Data) {
  sigset_t Pipe, Old;
  sigemptyset(&Pipe);
  sigaddset(&Pipe, SIGPIPE);
  // The mask is per thread, and a failed pipe write signals the writing thread, so other threads
  // keep their own SIGPIPE handling.
  pthread_sigmask(SIG_BLOCK, &Pipe, &Old);
  bool Ok = true;
  while (!Data.empty()) {
    ssize_t N = write(Fd, Data.data(), Data.size());
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      Ok = false;
      break;
    }
    // A pipe may take only part of the data; the loop goes on with the rest.
    Data.remove_prefix(static_cast<std::size_t>(N));
  }
  // Must run before the old mask is restored, or the pending SIGPIPE would be delivered at that
  // moment. The zero time-out keeps this from waiting.
  if (!Ok && errno == EPIPE) {
    const timespec Zero{0, 0};
    sigtimedwait(&Pipe, nullptr, &Zero);  // take the pending signal back
  }
  pthread_sigmask(SIG_SETMASK, &Old, nullptr);
  return Ok;
}

std::string StatusText(int Status) {
  if (WIFEXITED(Status)) return "it ended with exit code " + std::to_string(WEXITSTATUS(Status));
  if (WIFSIGNALED(Status)) return "it ended by signal " + std::to_string(WTERMSIG(Status));
  return "it ended";
}

}  // namespace

void QvSetChromiumPath(std::string_view Path) {
  std::lock_guard<std::mutex> G(GPathLock);
  ChromiumPath() = std::string(Path);
}

std::string QvGetChromiumPath() {
  std::lock_guard<std::mutex> G(GPathLock);
  return ChromiumPath();
}

// A missing member and an empty text both give an empty string; use QvJSONNode where the
// difference matters.
std::string QvJSONText(TQvJSONBase* Obj, std::string_view Name) {
  TQvJSONBase* V = QvJSONNode(Obj, Name);
  if (!V) return std::string();
  // An object or array where text was expected (a malformed message) reads as its JSON.
  return V->JSONType() == jdtObject || V->JSONType() == jdtArray ? V->GetAsJSON() : V->GetAsString();
}

TQvJSONBase* QvJSONRoot(const IRef<IQvJSONDocument>& Doc) {
  auto* D = dynamic_cast<TQvJSONDocument*>(Doc.get());
  return D ? D->GetRootValueObj() : nullptr;
}

// Accepts a null or non-object Obj and gives nullptr, so lookups can be chained without checks
// between them.
TQvJSONBase* QvJSONNode(TQvJSONBase* Obj, std::string_view Name) {
  if (!Obj || Obj->JSONType() != jdtObject) return nullptr;
  TQvJSONMember* M = Obj->FindMemberObj(Name, false);
  return M ? M->GetValueObj() : nullptr;
}

void TQvDevToolsReader::Append(std::string_view Data) {
  // Consumed bytes are cut off only once they make up at least half the buffer, which keeps the
  // copying rare. With 100 bytes held and FStart at 60, the last 40 move to the front; with FStart
  // at 40 nothing moves yet.
  if (FStart > 0 && FStart >= FBuffer.size() / 2) {
    FBuffer.erase(0, FStart);
    FStart = 0;
  }
  const std::size_t Scan = FBuffer.size();
  FBuffer.append(Data);
  if (Pending() > cMaxMessage && FBuffer.find('\0', std::max(Scan, FStart)) == std::string::npos)
    throw EQvDevToolsError("A message of the browser is larger than 64 MiB");
}

// Gives the next complete message that is a JSON object. Unusable ones are counted and skipped
// within the same call; false means that no complete message is left, and a partial one stays for
// the next Append.
bool TQvDevToolsReader::Next(IRef<IQvJSONDocument>& Doc) {
  for (;;) {
    const std::size_t End = FBuffer.find('\0', FStart);
    if (End == std::string::npos) {
      if (FStart == FBuffer.size()) {
        FBuffer.clear();
        FStart = 0;
      }
      return false;
    }
    const std::string_view Text(FBuffer.data() + FStart, End - FStart);
    // Moves on before parsing, so a message that fails to parse is not read again.
    FStart = End + 1;
    try {
      IRef<IQvJSONDocument> D(TQvJSONDocument::CreateFromJSON(Text));
      if (QvJSONRoot(D) && QvJSONRoot(D)->JSONType() == jdtObject) {
        Doc = D;
        return true;
      }
      FLastDropReason = "not a JSON object";
    } catch (const std::exception& E) {
      FLastDropReason = E.what();
    }
    ++FDropped;
  }
}

TQvDevTools::TQvDevTools() : FProgram(QvGetChromiumPath()) {
  std::error_code Ec;
  std::string Tmpl = (std::filesystem::temp_directory_path(Ec) / "qvbrowser-XXXXXX").string();
  // mkdtemp writes the final name over the X characters, so it needs a writable, NUL-terminated
  // copy.
  std::vector<char> Dir(Tmpl.begin(), Tmpl.end());
  Dir.push_back('\0');
  if (!mkdtemp(Dir.data())) StartFailed(FProgram, std::string("no profile folder: ") + std::strerror(errno));
  FProfileDir = Dir.data();

  int ToChild[2], FromChild[2];
  if (pipe2(ToChild, O_CLOEXEC) != 0) {
    // The destructor does not run when a constructor throws, so each failure from here on calls
    // Shutdown itself to remove the profile folder.
    Shutdown();
    StartFailed(FProgram, std::strerror(errno));
  }
  if (pipe2(FromChild, O_CLOEXEC) != 0) {
    close(ToChild[0]);
    close(ToChild[1]);
    Shutdown();
    StartFailed(FProgram, std::strerror(errno));
  }
  // The browser reads commands from the first pipe and writes answers to the second; each side
  // keeps one end of each.
  int ChildIn = MoveHigh(ToChild[0]), ChildOut = MoveHigh(FromChild[1]);
  FToBrowser = MoveHigh(ToChild[1]);
  FFromBrowser = MoveHigh(FromChild[0]);

  std::vector<std::string> Args = {
      FProgram, "--headless", "--disable-gpu", "--disable-dev-shm-usage",
      "--remote-debugging-pipe", "--user-data-dir=" + FProfileDir, "--no-first-run",
      "--no-default-browser-check", "--disable-extensions", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--hide-scrollbars", "--mute-audio",
      "about:blank"};
  // Pages run scripts from outside: keep the browser's sandbox, which it refuses to
  // set up only for root (a CI run), where it must be switched off to start at all.
  if (geteuid() == 0) Args.insert(Args.begin() + 2, "--no-sandbox");
  // Argv points into the strings of Args, so Args must not change from here until the spawn.
  std::vector<char*> Argv;
  for (auto& A : Args) Argv.push_back(A.data());
  Argv.push_back(nullptr);

  posix_spawn_file_actions_t Fa;
  posix_spawn_file_actions_init(&Fa);
  // Both sources are numbered 10 or higher, so filling 3 cannot overwrite the source of 4. The
  // actions run in order: closing everything from 5 up has to come last, as it closes those
  // sources too.
  posix_spawn_file_actions_adddup2(&Fa, ChildIn, 3);
  posix_spawn_file_actions_adddup2(&Fa, ChildOut, 4);
  posix_spawn_file_actions_addopen(&Fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&Fa, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&Fa, 5);
  // The child starts with default signal handling and nothing blocked.
  posix_spawnattr_t Attr;
  posix_spawnattr_init(&Attr);
  sigset_t None, All;
  sigemptyset(&None);
  sigfillset(&All);
  posix_spawnattr_setsigmask(&Attr, &None);
  posix_spawnattr_setsigdefault(&Attr, &All);
  posix_spawnattr_setflags(&Attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  int Rc = posix_spawnp(&FPid, FProgram.c_str(), &Fa, &Attr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Fa);
  posix_spawnattr_destroy(&Attr);
  // With its own copies of the child's ends still open, this process would never see end of file
  // when the browser exits.
  close(ChildIn);
  close(ChildOut);
  // posix_spawnp returns the error number instead of setting errno. FPid goes to -1 so that
  // Shutdown neither waits for nor kills a process.
  if (Rc != 0) {
    FPid = -1;
    Shutdown();
    StartFailed(FProgram, std::strerror(Rc));
  }

  try {
    // These two commands go to the browser itself, as no page session exists yet. The session id
    // from the second is what later ties Call to the page.
    IRef<IQvJSONDocument> R = Wait(Send("Target.createTarget", R"({"url":"about:blank"})", false), "Target.createTarget");
    auto* Root = QvJSONRoot(R);
    std::string TargetId = QvJSONText(Root, "targetId");
    std::string Params = "{\"targetId\":\"" + QvStrToJSON(TargetId) + "\",\"flatten\":true}";
    R = Wait(Send("Target.attachToTarget", Params, false), "Target.attachToTarget");
    FSessionId = QvJSONText(QvJSONRoot(R), "sessionId");
    if (FSessionId.empty()) throw EQvDevToolsError("no page session");
    Call("Page.enable");
  } catch (const std::exception& E) {
    // Any failure of the start (an error answer, a time-out, a malformed reply) ends and
    // reaps the browser and removes its profile before the start error goes out.
    std::string Why = E.what();
    int Status = 0;
    // A browser that ended on its own says why through its status.
    for (int I = 0; I < 50 && FPid > 0; ++I) {
      if (waitpid(FPid, &Status, WNOHANG) == FPid) {
        FPid = -1;
        Why = StatusText(Status);
      } else if (!FEnded) {
        break;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    Shutdown();
    StartFailed(FProgram, Why);
  }
}

TQvDevTools::~TQvDevTools() { Shutdown(); }

// Can run twice: afterwards the process id and both descriptors are -1 and the folder name is
// empty, so a second call finds nothing to do.
void TQvDevTools::Shutdown() noexcept {
  if (FPid > 0) {
    if (!FEnded && FToBrowser >= 0) {
      std::string Msg = "{\"id\":" + std::to_string(++FNextId) + ",\"method\":\"Browser.close\",\"params\":{}}";
      Msg.push_back('\0');
      WriteAll(FToBrowser, Msg);
    }
    // A polite close first; a browser that does not go within two seconds is killed.
    int Status = 0;
    bool Reaped = false;
    for (int I = 0; I < 200 && !Reaped; ++I) {
      pid_t W = waitpid(FPid, &Status, WNOHANG);
      // ECHILD means there is no such child left to wait for, so it counts as reaped.
      if (W == FPid || (W < 0 && errno == ECHILD)) Reaped = true;
      else std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!Reaped) {
      kill(FPid, SIGKILL);
      while (waitpid(FPid, &Status, 0) < 0 && errno == EINTR) {
      }
    }
    FPid = -1;
  }
  FEnded = true;
  if (FToBrowser >= 0) close(FToBrowser);
  if (FFromBrowser >= 0) close(FFromBrowser);
  FToBrowser = FFromBrowser = -1;
  if (!FProfileDir.empty()) {
    std::error_code Ec;
    std::filesystem::remove_all(FProfileDir, Ec);
    FProfileDir.clear();
  }
}

// Returns the command's number without waiting for the answer. ParamsJSON goes in as it stands and
// must be valid JSON, while the method and session id are escaped.
int TQvDevTools::Send(std::string_view Method, std::string_view ParamsJSON, bool ToPage) {
  if (FEnded) throw EQvDevToolsError("The browser has ended");
  int Id = ++FNextId;
  std::string Msg = "{\"id\":" + std::to_string(Id) + ",\"method\":\"";
  QvStrToJSONAppend(Msg, Method);
  Msg += "\",\"params\":";
  Msg += ParamsJSON.empty() ? std::string_view("{}") : ParamsJSON;
  if (ToPage && !FSessionId.empty()) {
    Msg += ",\"sessionId\":\"";
    QvStrToJSONAppend(Msg, FSessionId);
    Msg += "\"";
  }
  Msg += "}";
  Msg.push_back('\0');
  if (!WriteAll(FToBrowser, Msg)) {
    FEnded = true;
    throw EQvDevToolsError("The browser has ended");
  }
  return Id;
}

IRef<IQvJSONDocument> TQvDevTools::Call(std::string_view Method, std::string_view ParamsJSON) {
  return Wait(Send(Method, ParamsJSON, true), Method);
}

// The deadline covers the whole wait, however many other messages arrive meanwhile. Buffered
// messages are checked before each read, so an answer that came just before the pipe closed is
// still found.
IRef<IQvJSONDocument> TQvDevTools::Wait(int Id, std::string_view Method) {
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(FTimeoutMs);
  for (;;) {
    if (IRef<IQvJSONDocument> R = TakeMessages(Id)) {
      auto* Root = QvJSONRoot(R);
      if (TQvJSONBase* Err = QvJSONNode(Root, "error"))
        throw EQvDevToolsError(std::string(Method) + ": " + QvJSONText(Err, "message"));
      TQvJSONBase* Result = QvJSONNode(Root, "result");
      // The result becomes a document of its own: from {"id":7,"result":{"targetId":"A"}} the
      // caller gets {"targetId":"A"} as the root. An answer without a result gives an empty
      // object.
      return IRef<IQvJSONDocument>(TQvJSONDocument::CreateFromJSON(Result ? Result->GetAsJSON() : "{}"));
    }
    auto Left = std::chrono::duration_cast<std::chrono::milliseconds>(Deadline - std::chrono::steady_clock::now());
    if (Left.count() <= 0) throw EQvDevToolsError(std::string(Method) + ": no answer in time");
    if (!ReadSome(static_cast<int>(Left.count())) && FEnded) throw EQvDevToolsError("The browser has ended");
  }
}

// True means carry on, not that data came: an interrupted call also gives true. False is a
// time-out or poll error while FEnded is clear, otherwise the end of the browser.
bool TQvDevTools::ReadSome(int TimeoutMs) {
  if (FEnded) return false;
  pollfd P{FFromBrowser, POLLIN, 0};
  int N = poll(&P, 1, TimeoutMs);
  if (N < 0 && errno == EINTR) return true;
  if (N <= 0) return false;
  char Chunk[65536];
  ssize_t Got = read(FFromBrowser, Chunk, sizeof Chunk);
  if (Got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  if (Got <= 0) {
    FEnded = true;
    return false;
  }
  try {
    FReader.Append(std::string_view(Chunk, static_cast<std::size_t>(Got)));
  } catch (...) {
    // After an oversized message the stream is given up, so later calls fail at once.
    FEnded = true;
    throw;
  }
  return true;
}

IRef<IQvJSONDocument> TQvDevTools::TakeMessages(int Want) {
  IRef<IQvJSONDocument> Found;
  for (;;) {
    IRef<IQvJSONDocument> Doc;
    const int Dropped = FReader.Dropped();
    const bool Got = FReader.Next(Doc);
    // One call of Next can skip several bad messages, hence one report per counted drop, made even
    // when no good message followed.
    if (FOnBadMessage)
      for (int I = Dropped; I < FReader.Dropped(); ++I) FOnBadMessage(FReader.LastDropReason());
    if (!Got) break;
    auto* Root = QvJSONRoot(Doc);
    if (TQvJSONBase* IdNode = QvJSONNode(Root, "id")) {
      // Compares the number's JSON text, so for Want 7 an id of 7 matches but the string "7" does
      // not.
      if (!Found && IdNode->JSONType() == jdtNumber && IdNode->GetAsJSON() == std::to_string(Want)) Found = Doc;
      continue;  // answers nobody waits for (dialog replies, stale calls) are dropped
    }
    std::string Method = QvJSONText(Root, "method");
    // Before the page is attached FSessionId is empty and messages without a session pass;
    // afterwards only those of this page do.
    if (QvJSONText(Root, "sessionId") != FSessionId) continue;
    if (Method == "Page.javascriptDialogOpening" && FDismissDialogs) {
      // The page is stopped until the dialog is answered; answer now, not at Poll.
      Send("Page.handleJavaScriptDialog", R"({"accept":false})", true);
      continue;
    }
    // The document is queued with its name because the handler later gets a node inside it.
    FEvents.emplace_back(std::move(Method), Doc);
    // Later messages stay in the reader for the next call.
    if (Found) break;
  }
  return Found;
}

bool TQvDevTools::Poll(int TimeoutMs) {
  // Waits only when no event is queued already; after the first read it takes whatever else is
  // there without waiting.
  if (FEvents.empty() && ReadSome(TimeoutMs)) {
    while (ReadSome(0)) {
    }
  }
  TakeMessages(0);
  bool Any = false;
  while (!FEvents.empty()) {
    auto [Method, Doc] = std::move(FEvents.front());
    // The event leaves the queue before its handler runs, so the handler may issue calls itself;
    // events queued by those calls are delivered in this same loop.
    FEvents.pop_front();
    Any = true;
    if (FOnEvent) {
      auto* Root = QvJSONRoot(Doc);
      FOnEvent(Method, QvJSONNode(Root, "params"));
    }
  }
  return Any;
}

}  // namespace qv::fmx
