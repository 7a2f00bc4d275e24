// A headless Chromium child process driven over its DevTools protocol on a pipe pair
// (--remote-debugging-pipe: commands go to the child's descriptor 3, answers and
// events come from its descriptor 4, each message JSON text ended by a NUL byte). No
// TCP port is opened. The browser runs with a temporary profile folder that goes with
// the object; freeing the object ends the browser and reaps it.
#pragma once

#include "Components/xml/json/uQvJSON.h"
#include "Platform/xmlrtl/XMLDOM.h"

#include <sys/types.h>

#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace qv::fmx {

/// A browser that could not start, a command the browser refused, a time-out or a
/// browser that went away. The code is E_FAIL.
class EQvDevToolsError : public EOleException {
public:
  explicit EQvDevToolsError(std::string Message) : EOleException(std::move(Message), E_FAIL) {}
};

/// The browser program started by the next TQvDevTools (a name looked up in PATH, or a
/// path); "chromium" by default.
void QvSetChromiumPath(std::string_view Path);
[[nodiscard]] std::string QvGetChromiumPath();

/// Splits what the browser writes into its messages (JSON texts ended by a NUL byte)
/// and parses them one by one. A message that does not parse is dropped and counted, and
/// reading goes on with the next one.
class TQvDevToolsReader {
public:
  /// Bytes as they were read; raises EQvDevToolsError when one message grows past the
  /// 64 MiB limit without its end.
  void Append(std::string_view Data);
  /// The next complete message that parses as a JSON object; false when no complete
  /// message is left.
  bool Next(IRef<IQvJSONDocument>& Doc);
  /// Messages dropped because they did not parse, and why the last one failed.
  [[nodiscard]] int Dropped() const noexcept { return FDropped; }
  [[nodiscard]] const std::string& LastDropReason() const noexcept { return FLastDropReason; }
  /// Bytes waiting for the end of their message.
  [[nodiscard]] std::size_t Pending() const noexcept { return FBuffer.size() - FStart; }

private:
  std::string FBuffer;
  std::size_t FStart = 0;  // where the first message not yet taken begins
  int FDropped = 0;
  std::string FLastDropReason;
};

class TQvDevTools {
public:
  /// An event of the page session: its method and its params object.
  using TEventHandler = std::function<void(const std::string& Method, TQvJSONBase* Params)>;

  /// Starts the browser and attaches to a new blank page. Raises EQvDevToolsError
  /// "Cannot start the browser (<program>): <reason>" when it cannot.
  TQvDevTools();
  ~TQvDevTools();
  TQvDevTools(const TQvDevTools&) = delete;
  TQvDevTools& operator=(const TQvDevTools&) = delete;

  /// Sends a command to the page (ParamsJSON: an object's JSON text) and waits for its
  /// answer; the result object's document (owned by the reference). Events that arrive
  /// meanwhile are queued for Poll. Raises EQvDevToolsError with the browser's message
  /// for an error answer, on time-out and when the browser ended.
  IRef<IQvJSONDocument> Call(std::string_view Method, std::string_view ParamsJSON = "{}");
  /// Reads what has arrived (waiting up to TimeoutMs for the first message), then hands
  /// every queued event to the handler. Answers whether an event was handled.
  bool Poll(int TimeoutMs = 0);
  void SetOnEvent(TEventHandler Handler) { FOnEvent = std::move(Handler); }
  /// Called once for each message of the browser that did not parse (it is dropped).
  void SetOnBadMessage(std::function<void(const std::string& Why)> Handler) { FOnBadMessage = std::move(Handler); }
  [[nodiscard]] int DroppedMessages() const noexcept { return FReader.Dropped(); }
  /// JavaScript dialogs (alert, confirm, prompt) are dismissed as they open.
  void SetDismissDialogs(bool Value) noexcept { FDismissDialogs = Value; }
  /// Longest wait for one answer; 10000 ms by default.
  void SetTimeout(int Ms) noexcept { FTimeoutMs = Ms; }

  /// Ends the browser now (as the destructor does); later calls raise.
  void Terminate() noexcept { Shutdown(); }

  [[nodiscard]] pid_t ProcessId() const noexcept { return FPid; }
  [[nodiscard]] const std::string& ProfileDir() const noexcept { return FProfileDir; }
  [[nodiscard]] bool Running() const noexcept { return FPid > 0 && !FEnded; }

private:
  int Send(std::string_view Method, std::string_view ParamsJSON, bool ToPage);
  IRef<IQvJSONDocument> Wait(int Id, std::string_view Method);
  /// Reads one chunk (waiting up to TimeoutMs); false on time-out.
  bool ReadSome(int TimeoutMs);
  /// Takes the complete messages out of the buffer; answers the one with id Want (0:
  /// none wanted).
  IRef<IQvJSONDocument> TakeMessages(int Want);
  void Shutdown() noexcept;

  pid_t FPid = -1;
  int FToBrowser = -1;    // our end of the child's descriptor 3
  int FFromBrowser = -1;  // our end of the child's descriptor 4
  bool FEnded = false;
  std::string FProgram;
  std::string FProfileDir;
  std::string FSessionId;
  TQvDevToolsReader FReader;
  int FNextId = 0;
  int FTimeoutMs = 10000;
  bool FDismissDialogs = true;
  std::deque<std::pair<std::string, IRef<IQvJSONDocument>>> FEvents;
  TEventHandler FOnEvent;
  std::function<void(const std::string& Why)> FOnBadMessage;
};

/// The member Name of Obj as text ("" when absent or Obj is nullptr; an object or array
/// as its JSON text).
[[nodiscard]] std::string QvJSONText(TQvJSONBase* Obj, std::string_view Name);
/// The root value of a document that Call answered.
[[nodiscard]] TQvJSONBase* QvJSONRoot(const IRef<IQvJSONDocument>& Doc);
/// The member Name of Obj as a node (nullptr when absent).
[[nodiscard]] TQvJSONBase* QvJSONNode(TQvJSONBase* Obj, std::string_view Name);

}  // namespace qv::fmx
