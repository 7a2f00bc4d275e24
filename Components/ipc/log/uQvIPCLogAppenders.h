// Appenders that send the records of the named loggers to the Tracedeck log viewer on
// the same machine: TQvTracedeckAppenderClient writes each record as one message on the
// viewer's named pipe, TQvTracedeckAppenderHttpClient posts it to the viewer's HTTP
// endpoint. Both send the same one-line XML document, the viewer log record.
//
// Logging never fails the caller: a missing viewer means nothing is sent, and any error
// while sending is swallowed. All appenders of one kind share one writer.
#pragma once

#include "Components/common/uQvLogger.h"
#include "Platform/rtl/MessageQueue.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

/// The name of the viewer's pipe and of its start message.
inline constexpr std::string_view cTracedeckChannelGUID = "17FE2257-8920-4E50-92C3-1E30D0748C33";
/// The endpoint the HTTP appender posts to when no "URL" is configured.
inline constexpr std::string_view cTracedeckDefaultURL = "http://127.0.0.1:44488/tracedeck";

/// The message number registered for the channel name (0 until qvipc has started).
/// There is no broadcast between processes here: a host that learns of the viewer's
/// start posts it to an appender's window (GetWindowHandle) itself.
extern UINT WM_TRACEDECK_STARTED;

/// The viewer log record of one logger record: one "log" element on one line, children
/// indent, timestamp (local "yyyy-mm-ddThh:mm:ss:zzz"), loglevel, logger, appname,
/// category (the logger name less a leading "root."), message, threadid, processid,
/// computername, username, then exceptionclass and exceptionmsg for an exception value,
/// or value (an object's XML serialization, or the value's text), or nothing.
/// Texts are escaped; control characters XML 1.0 cannot carry become U+FFFD.
[[nodiscard]] std::string FormatLogRecordXML(const std::string& ASender, const std::string& ALoggerName,
                                             TQvLogLevel ALogLevel, const std::string& ALogMessage,
                                             const TValue* AValue, TQvLogIndent ALogIndent);

namespace detail {
/// The record's timestamp of a moment, in local time.
[[nodiscard]] std::string QvTracedeckTimestamp(std::chrono::system_clock::time_point ATime);
/// Text for an element of the record: escaped, control characters replaced.
[[nodiscard]] std::string QvTracedeckText(std::string_view AText);
/// Stops the live pipe writer's thread (library unload): records are dropped from then on.
void QvStopTracedeckPipeWriter() noexcept;
}  // namespace detail

/// The writer the pipe appenders share.
class IQvLogPipeWriter : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3A0F6E2D-91B4-4C7E-8D25-6B1E0F4A9C73}");
  /// Asks for a connection attempt now, when the pipe is not connected and the viewer's
  /// pipe is present; never raises.
  virtual void CheckActive() = 0;
  /// Sends ALine as one pipe message while connected; drops it otherwise.
  virtual void Write(const std::string& ALine) = 0;
  /// Connecting or connected.
  [[nodiscard]] virtual bool GetActive() = 0;
  /// "\\.\pipe\" + the channel name.
  [[nodiscard]] virtual std::string GetPipeName() = 0;

protected:
  ~IQvLogPipeWriter() = default;
};

/// The writer the HTTP appenders share.
class IQvLogHttpWriter : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{C52B7A18-4E6D-4F93-A0B1-7D3C8E2F5A64}");
  /// Posts ALine (UTF-8, "text/xml; charset=utf-8"); true for status 200. Transport
  /// errors raise.
  virtual bool Write(const std::string& ALine) = 0;
  [[nodiscard]] virtual std::string GetURL() = 0;

protected:
  ~IQvLogHttpWriter() = default;
};

/// The pipe to the viewer. The pipe client lives on a thread of the writer's own, which
/// handles its messages (so connecting and noticing a lost viewer need nothing of the
/// host's threads) and sends the queued lines in order. While the pipe is not connected
/// the thread looks for the viewer's pipe at most once per second (the pipe layer's
/// per-user socket: no other local user can offer it) and connects when it is there.
/// Write may be called from any thread.
class TQvPipeWriter : public TInterfacedObject, public virtual IQvLogPipeWriter {
public:
  TQvPipeWriter();
  ~TQvPipeWriter() override;
  TQvPipeWriter(const TQvPipeWriter&) = delete;
  TQvPipeWriter& operator=(const TQvPipeWriter&) = delete;

  void CheckActive() override;
  void Write(const std::string& ALine) override;
  bool GetActive() override;
  std::string GetPipeName() override;
  /// Whether the pipe is connected now.
  [[nodiscard]] bool Connected() const noexcept;
  /// Ends the thread; later writes are dropped. Called by the destructor.
  void Stop() noexcept;

  /// The live pipe writer, or nullptr.
  [[nodiscard]] static IRef<IQvLogPipeWriter> Live();

private:
  bool TryAddRef() noexcept;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

/// Posts to the viewer's HTTP endpoint through an owned WinHTTP client (HTTP/1.1,
/// connect, send and receive time-outs of 100 ms). Posts of several threads are sent one
/// at a time.
class TQvHttpWriter : public TInterfacedObject, public virtual IQvLogHttpWriter {
public:
  /// An empty URL stands for cTracedeckDefaultURL.
  explicit TQvHttpWriter(std::string_view AURL = {});
  ~TQvHttpWriter() override;
  TQvHttpWriter(const TQvHttpWriter&) = delete;
  TQvHttpWriter& operator=(const TQvHttpWriter&) = delete;

  bool Write(const std::string& ALine) override;
  std::string GetURL() override { return FURL; }

  /// The live HTTP writer, or nullptr.
  [[nodiscard]] static IRef<IQvLogHttpWriter> Live();

private:
  bool TryAddRef() noexcept;
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
  std::string FURL;
};

/// Sends each record on the viewer's pipe. Registered as "TQvTracedeckAppenderClient".
class TQvTracedeckAppenderClient : public TQvBaseAppender {
public:
  TQvTracedeckAppenderClient(IQvLogger* ALogger, std::string_view AName);
  ~TQvTracedeckAppenderClient() override;

  /// Makes the hidden window (once, on the calling thread), takes the live pipe writer
  /// or makes one, and asks it to connect.
  void Initialize() override;
  void Write(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
             const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent) override;

  /// The hidden window that takes WM_TRACEDECK_STARTED (0 before Initialize).
  [[nodiscard]] HWND GetWindowHandle() const noexcept { return FWnd; }
  [[nodiscard]] IRef<IQvLogPipeWriter> GetWriter();

private:
  void WndProc(TMessage& AMessage);

  std::mutex FWriterLock;
  IRef<IQvLogPipeWriter> FWriter;
  HWND FWnd = 0;
};

/// Posts each record to the viewer's HTTP endpoint. A failed post (a status other than
/// 200, or a transport error) drops the writer: nothing more is sent until the appender
/// is initialized again or its window gets WM_TRACEDECK_STARTED. Registered as
/// "TQvTracedeckAppenderHttpClient".
class TQvTracedeckAppenderHttpClient : public TQvBaseAppender {
public:
  TQvTracedeckAppenderHttpClient(IQvLogger* ALogger, std::string_view AName);
  ~TQvTracedeckAppenderHttpClient() override;

  /// Reads this appender's setting "URL" (empty when absent).
  void SetConfig(IQvLogConfigurator* AConfig) override;
  /// Makes the hidden window (once, on the calling thread) and takes the live HTTP
  /// writer, or makes one for this appender's URL.
  void Initialize() override;
  void Write(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
             const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent) override;

  [[nodiscard]] HWND GetWindowHandle() const noexcept { return FWnd; }
  [[nodiscard]] std::string GetURL();
  void SetURL(std::string_view AURL);
  [[nodiscard]] IRef<IQvLogHttpWriter> GetWriter();

private:
  void WndProc(TMessage& AMessage);

  std::mutex FWriterLock;
  IRef<IQvLogHttpWriter> FWriter;
  std::string FURL;
  HWND FWnd = 0;
};

}  // namespace qv
