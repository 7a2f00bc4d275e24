// Named loggers: a process-wide tree under the root logger "root", levels inherited
// from the parent unless set, log scopes, messages with an attached value, and
// appenders (console, file, and classes registered by other units) inherited by child
// loggers. Configuration is by code only.
#pragma once

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// Log levels by number; a logger writes the records at or above its level.
enum TQvLogLevel {
  llTrace = 0,
  llDebug = 1,
  llInfo = 2,
  llWarn = 3,
  llError = 4,
  llFatal = 5,
  llOff = 6
};

/// How a record moves the indentation of the scope display.
enum TQvLogIndent {
  liNone = 0,   // a plain record
  liEnter = 1,  // a scope opens after this record
  liLeave = 2   // a scope closed before this record
};

/// The text of a level: "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF".
[[nodiscard]] std::string_view QvLogLevelName(TQvLogLevel ALevel) noexcept;
/// The text form of an attached value: an exception object gives "<class>: <message>",
/// any other value its platform text.
[[nodiscard]] std::string QvDataRecToString(const TValue& AValue);

class IQvLogger;

/// Settings handed to appenders by code (a host's configuration source).
class IQvLogConfigurator : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{5C7E2B8A-4D1F-4A36-9E0B-2F6C8D1A7E43}");
  /// The value AKey of the appender named AAppenderName; empty when absent.
  virtual std::string GetAppenderValue(std::string_view AAppenderName, std::string_view AKey) = 0;

protected:
  ~IQvLogConfigurator() = default;
};

/// The base of appenders: receives every record a logger (or one of its children) writes.
/// A logger owns the appenders attached to it. Write may be called from any thread at
/// once; Lock/Unlock guard an appender's own settings.
class TQvBaseAppender : public TObject {
public:
  TQvBaseAppender(IQvLogger* ALogger, std::string_view AName);
  TQvBaseAppender(const TQvBaseAppender&) = delete;
  TQvBaseAppender& operator=(const TQvBaseAppender&) = delete;
  ~TQvBaseAppender() override = default;

  /// Called once the appender is attached; the base does nothing.
  virtual void Initialize() {}
  /// Reads the appender's settings; the base does nothing.
  virtual void SetConfig(IQvLogConfigurator* AConfig) { (void)AConfig; }
  /// One record. ASender is the name of the logger that wrote it, ALoggerName its full
  /// dotted name ("root.Server.Request"), AValue the attached value or nullptr. The base
  /// does nothing. Must not raise; an exception escaping it is swallowed by the logger.
  virtual void Write(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
                     const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent);

  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  /// The logger the appender is attached to (not owned).
  [[nodiscard]] IQvLogger* GetLogger() const noexcept { return FLogger; }
  void Lock() { FLock.lock(); }
  void Unlock() { FLock.unlock(); }

private:
  IQvLogger* FLogger;
  std::string FName;
  std::recursive_mutex FLock;
};

/// A metaclass of appenders: creates an appender of that class. Register one with
/// RegisteredAppenders().Add so that hosts can create appenders by class name.
struct TQvAppenderClass {
  std::string ClassName;
  std::unique_ptr<TQvBaseAppender> (*Create)(IQvLogger* ALogger, std::string_view AName) = nullptr;
};

/// The list of appender classes known to the process (thread-safe).
class TQvAppenderClassList {
public:
  /// Adds a class; a class of the same name replaces the earlier one.
  void Add(const TQvAppenderClass& AClass);
  /// The class named AClassName (ASCII case ignored); nullptr when none.
  [[nodiscard]] const TQvAppenderClass* Find(std::string_view AClassName) const;
  [[nodiscard]] std::vector<std::string> Names() const;

  /// Shorthand for a class T with the constructor T(IQvLogger*, std::string_view).
  template <class T>
  void Add(std::string_view AClassName) {
    Add(TQvAppenderClass{std::string(AClassName), [](IQvLogger* L, std::string_view N) -> std::unique_ptr<TQvBaseAppender> {
                           return std::make_unique<T>(L, N);
                         }});
  }

private:
  mutable std::mutex FLock;
  std::vector<TQvAppenderClass> FClasses;
};
/// The process-wide appender class list; "TQvConsoleAppender" and "TQvFileAppender" are
/// registered from the start.
[[nodiscard]] TQvAppenderClassList& RegisteredAppenders();

/// Writes each record as one line to the standard error stream:
/// "yyyy-mm-dd hh:nn:ss.zzz LEVEL [thread] root.Name: message[; value]".
class TQvConsoleAppender : public TQvBaseAppender {
public:
  TQvConsoleAppender(IQvLogger* ALogger, std::string_view AName) : TQvBaseAppender(ALogger, AName) {}
  void Write(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
             const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent) override;
};

/// Appends each record as one line (the console layout) to a file and flushes it, so
/// that lines of several threads never mix. The file is opened on the first record
/// after SetFileName; a file that cannot be opened drops the records.
class TQvFileAppender : public TQvBaseAppender {
public:
  TQvFileAppender(IQvLogger* ALogger, std::string_view AName);
  ~TQvFileAppender() override;
  /// The setting "FileName" of this appender, when given.
  void SetConfig(IQvLogConfigurator* AConfig) override;
  void SetFileName(std::string_view AFileName);
  [[nodiscard]] std::string GetFileName();
  void Write(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
             const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent) override;

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

/// A named logger. Loggers live until the process ends; references never free them.
/// Every method is thread-safe. Logging never raises.
class IQvLogger : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{8E3A1C52-7B64-4F0D-A9E2-6D15B0C47F38}");

  /// The last part of the name ("Request"); "root" for the root.
  [[nodiscard]] virtual std::string GetName() const = 0;
  /// The dotted name from the root ("root.Server.Request").
  [[nodiscard]] virtual std::string GetFullName() const = 0;
  /// The parent; nullptr for the root.
  [[nodiscard]] virtual IQvLogger* GetParent() const noexcept = 0;
  /// The child of that name, created on first request; a dotted name walks down
  /// ("A.B" is the child B of the child A). Names compare exactly; empty parts are skipped,
  /// so an empty name gives this logger.
  [[nodiscard]] virtual IRef<IQvLogger> GetLogger(std::string_view AName) = 0;

  /// The effective level: the own one when set, else the parent's.
  [[nodiscard]] virtual TQvLogLevel GetLevel() const noexcept = 0;
  /// Sets the own level; children without an own level follow.
  virtual void SetLevel(TQvLogLevel ALevel) = 0;
  /// Drops the own level so that the parent's applies again (the root keeps its level).
  virtual void ResetLevel() = 0;
  /// Whether a record of ALevel would be written (one atomic read).
  [[nodiscard]] virtual bool IsEnabled(TQvLogLevel ALevel) const noexcept = 0;

  /// Attaches an appender (the logger owns it) and calls its Initialize.
  virtual TQvBaseAppender* AddAppender(std::unique_ptr<TQvBaseAppender> AAppender) = 0;
  /// Creates an appender of a registered class and attaches it; nullptr for an unknown class.
  virtual TQvBaseAppender* AddAppender(std::string_view AClassName, std::string_view AName) = 0;
  /// Detaches and frees the appenders of this logger.
  virtual void ClearAppenders() = 0;
  /// Whether records also go to the parent's appenders (default true).
  virtual void SetAdditivity(bool AValue) noexcept = 0;
  [[nodiscard]] virtual bool GetAdditivity() const noexcept = 0;
  /// Hands the configurator to every appender of this logger (SetConfig).
  virtual void SetConfig(IQvLogConfigurator* AConfig) = 0;

  /// Writes one record when ALevel is enabled. AValue, when given, is attached.
  virtual void Log(TQvLogLevel ALevel, std::string_view AMessage, const TValue* AValue = nullptr) noexcept = 0;
  /// A message at ALevel with a text value attached (a labelled value).
  virtual void LogValue(TQvLogLevel ALevel, std::string_view ALabel, std::string_view AValue) noexcept = 0;
  /// Logs AException at llError: "<class>: <message>", the exception attached.
  virtual void LogException(const Exception& AException, std::string_view AMessage = {}) noexcept = 0;
  /// Opens a scope: "Enter " + AName at llDebug; following records of this thread are
  /// indented one step.
  virtual void EnterScope(std::string_view AName) noexcept = 0;
  /// Closes the scope opened last on this thread: "Leave " + AName at llDebug.
  virtual void LeaveScope(std::string_view AName) noexcept = 0;

  void Trace(std::string_view AMessage) noexcept { Log(llTrace, AMessage); }
  void Debug(std::string_view AMessage) noexcept { Log(llDebug, AMessage); }
  void Info(std::string_view AMessage) noexcept { Log(llInfo, AMessage); }
  void Warn(std::string_view AMessage) noexcept { Log(llWarn, AMessage); }
  void Error(std::string_view AMessage) noexcept { Log(llError, AMessage); }
  void Fatal(std::string_view AMessage) noexcept { Log(llFatal, AMessage); }

  /// Format(AFormat, AArgs...) at ALevel; formatted only when the level is enabled. A
  /// format error logs the format text itself.
  template <class... T>
    requires(sizeof...(T) > 0)
  void Log(TQvLogLevel ALevel, std::string_view AFormat, const T&... AArgs) noexcept {
    if (!IsEnabled(ALevel)) return;
    std::string Text;
    try {
      Text = Format(AFormat, AArgs...);
    } catch (...) {
      Text = std::string(AFormat);
    }
    Log(ALevel, Text);
  }
  template <class... T> requires(sizeof...(T) > 0)
  void Trace(std::string_view AFormat, const T&... AArgs) noexcept { Log(llTrace, AFormat, AArgs...); }
  template <class... T> requires(sizeof...(T) > 0)
  void Debug(std::string_view AFormat, const T&... AArgs) noexcept { Log(llDebug, AFormat, AArgs...); }
  template <class... T> requires(sizeof...(T) > 0)
  void Info(std::string_view AFormat, const T&... AArgs) noexcept { Log(llInfo, AFormat, AArgs...); }
  template <class... T> requires(sizeof...(T) > 0)
  void Warn(std::string_view AFormat, const T&... AArgs) noexcept { Log(llWarn, AFormat, AArgs...); }
  template <class... T> requires(sizeof...(T) > 0)
  void Error(std::string_view AFormat, const T&... AArgs) noexcept { Log(llError, AFormat, AArgs...); }
  template <class... T> requires(sizeof...(T) > 0)
  void Fatal(std::string_view AFormat, const T&... AArgs) noexcept { Log(llFatal, AFormat, AArgs...); }

protected:
  ~IQvLogger() = default;
};

/// The root logger "root" (level llInfo, no appender until a host attaches one).
[[nodiscard]] IRef<IQvLogger> Logger();
/// The logger AName below the root: Logger()->GetLogger(AName).
[[nodiscard]] IRef<IQvLogger> GetLogger(std::string_view AName);

}  // namespace qv
