/*
 * Keeps a tree of named loggers and carries records from them to appenders that write lines to
 * stderr or a file. A record is checked against the level of the logger that receives it, then
 * Emit offers it to that logger's appenders and on up through the parents until one has additivity
 * off. Levels are inherited by copying them down the tree, so the check is one atomic read.
 * TreeLock covers children and level changes, while each logger has its own lock for its appender
 * list; scope depth and the recursion guard are per thread.
 */
#include "Components/common/uQvLogger.h"

#include "Components/common/uQvUtils.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <shared_mutex>

namespace qv {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
std::string_view QvLogLevelName(TQvLogLevel ALevel) noexcept {
  switch (ALevel) {
    case llTrace: return "TRACE";
    case llDebug: return "DEBUG";
    case llInfo: return "INFO";
    case llWarn: return "WARN";
    case llError: return "ERROR";
    case llFatal: return "FATAL";
    case llOff: return "OFF";
  }
  // Reached for a number cast to TQvLogLevel that matches none of the names.
  return "?";
}

// An exception object is shown as class name and message. The cast yields null for a null object,
// which then falls to the "nil" test.
std::string QvDataRecToString(const TValue& AValue) {
  if (AValue.IsObject()) {
    TObject* Obj = AValue.AsObject();
    if (auto* E = dynamic_cast<Exception*>(Obj)) return E->ClassName() + ": " + E->Message();
    if (!Obj) return "nil";
  }
  return AValue.ToString();
}

namespace {

// Per thread: the scope depth shown by the line layouts, and a guard that drops records
// an appender writes while it is being called (no recursion, no self-deadlock).
thread_local int GScopeDepth = 0;
thread_local bool GInLog = false;

std::string FormatLine(const std::string& ALoggerName, TQvLogLevel ALogLevel, const std::string& ALogMessage,
                       const TValue* AValue) {
  using namespace std::chrono;
  const auto Now = system_clock::now();
  const std::time_t T = system_clock::to_time_t(Now);
  // The remainder within the second: 1234567 ms since the epoch gives 567.
  const int Ms = static_cast<int>(duration_cast<milliseconds>(Now.time_since_epoch()).count() % 1000);
  std::tm Tm{};
  ::localtime_r(&T, &Tm);
  char Stamp[96];
  std::snprintf(Stamp, sizeof(Stamp), "%04d-%02d-%02d %02d:%02d:%02d.%03d", Tm.tm_year + 1900, Tm.tm_mon + 1,
                Tm.tm_mday, Tm.tm_hour, Tm.tm_min, Tm.tm_sec, Ms);
  std::string Line = Stamp;
  Line += ' ';
  Line += QvLogLevelName(ALogLevel);
  Line += " [";
  Line += std::to_string(QvGetCurrentThreadId());
  Line += "] ";
  Line += ALoggerName;
  Line += ": ";
  // Two blanks per open scope of the calling thread, so depth 2 indents the message by four.
  // Formatting must therefore run on the thread that logs.
  Line.append(static_cast<std::size_t>(GScopeDepth > 0 ? GScopeDepth * 2 : 0), ' ');
  Line += ALogMessage;
  if (AValue) {
    Line += "; ";
    // A value that fails to convert costs just its own text; the rest of the line is still
    // written.
    try {
      Line += QvDataRecToString(*AValue);
    } catch (...) {
      Line += "?";
    }
  }
  return Line;
}

class TQvLogger;

// Guards the shape of the tree and the levels; loggers themselves are never freed.
std::recursive_mutex& TreeLock() {
  static std::recursive_mutex* L = new std::recursive_mutex;  // lives to the end of the process
  return *L;
}

class TQvLogger final : public TInterfacedObject, public IQvLogger {
public:
  // A child starts with a copy of its parent's level and FLevelSet false, so it follows later
  // changes. The root has nothing to inherit from, so it starts at llInfo and counts as set.
  // GetLogger holds TreeLock while creating children, which keeps a level change from slipping in
  // between the copy and the insertion.
  TQvLogger(TQvLogger* AParent, std::string_view AName)
      : FName(AName), FParent(AParent),
        FFullName(AParent ? AParent->FFullName + "." + std::string(AName) : std::string(AName)),
        FLevel(AParent ? AParent->FLevel.load() : static_cast<int>(llInfo)), FLevelSet(AParent == nullptr) {
    SetAutoDestroy(false);  // the tree owns its loggers
  }

  std::string GetName() const override { return FName; }
  std::string GetFullName() const override { return FFullName; }
  IQvLogger* GetParent() const noexcept override { return FParent; }

  // Walks the dotted name downwards from this logger and creates what is missing. Empty parts are
  // skipped, so "Net..Http" finds the same logger as "Net.Http", and an empty name returns this
  // logger.
  IRef<IQvLogger> GetLogger(std::string_view AName) override {
    TQvLogger* L = this;
    std::lock_guard<std::recursive_mutex> G(TreeLock());
    while (!AName.empty()) {
      const std::size_t Dot = AName.find('.');
      const std::string_view Part = AName.substr(0, Dot);
      AName = Dot == std::string_view::npos ? std::string_view() : AName.substr(Dot + 1);
      if (Part.empty()) continue;
      auto It = L->FChildren.find(Part);
      if (It == L->FChildren.end())
        It = L->FChildren.emplace(std::string(Part), std::make_unique<TQvLogger>(L, Part)).first;
      L = It->second.get();
    }
    return IRef<IQvLogger>(L);
  }

  TQvLogLevel GetLevel() const noexcept override {
    return static_cast<TQvLogLevel>(FLevel.load(std::memory_order_relaxed));
  }

  // Marks the level as this logger's own, which shields it from later changes further up.
  void SetLevel(TQvLogLevel ALevel) override {
    std::lock_guard<std::recursive_mutex> G(TreeLock());
    FLevelSet = true;
    Propagate(ALevel);
  }

  void ResetLevel() override {
    // The root has no parent to take a level from, so it keeps its own.
    if (!FParent) return;
    std::lock_guard<std::recursive_mutex> G(TreeLock());
    FLevelSet = false;
    Propagate(FParent->GetLevel());
  }

  // llOff is refused as a record level because it would otherwise pass the comparison in a logger
  // that is itself set to llOff.
  bool IsEnabled(TQvLogLevel ALevel) const noexcept override {
    return ALevel != llOff && static_cast<int>(ALevel) >= FLevel.load(std::memory_order_relaxed);
  }

  TQvBaseAppender* AddAppender(std::unique_ptr<TQvBaseAppender> AAppender) override {
    if (!AAppender) return nullptr;
    TQvBaseAppender* A = AAppender.get();
    // Runs before the appender joins the list, so no record reaches it uninitialized. If it
    // throws, the appender is destroyed and the list is unchanged.
    A->Initialize();
    std::unique_lock<std::shared_mutex> G(FAppenderLock);
    FAppenders.push_back(std::move(AAppender));
    return A;
  }

  TQvBaseAppender* AddAppender(std::string_view AClassName, std::string_view AName) override {
    const TQvAppenderClass* C = RegisteredAppenders().Find(AClassName);
    if (!C || !C->Create) return nullptr;
    return AddAppender(C->Create(this, AName));
  }

  // The exclusive lock waits for writes in progress. The appenders are destroyed after it is
  // released, so a destructor that logs here does not meet a lock its own thread holds. Pointers
  // returned by AddAppender are invalid afterwards.
  void ClearAppenders() override {
    std::vector<std::unique_ptr<TQvBaseAppender>> Old;
    {
      std::unique_lock<std::shared_mutex> G(FAppenderLock);
      Old.swap(FAppenders);
    }
  }

  void SetAdditivity(bool AValue) noexcept override { FAdditivity.store(AValue, std::memory_order_relaxed); }
  bool GetAdditivity() const noexcept override { return FAdditivity.load(std::memory_order_relaxed); }

  void SetConfig(IQvLogConfigurator* AConfig) override {
    // A shared lock is enough as the list does not change, but writes may run at the same time, so
    // an appender must guard its own settings.
    std::shared_lock<std::shared_mutex> G(FAppenderLock);
    for (auto& A : FAppenders) A->SetConfig(AConfig);
  }

  void Log(TQvLogLevel ALevel, std::string_view AMessage, const TValue* AValue) noexcept override {
    if (IsEnabled(ALevel)) Emit(ALevel, AMessage, AValue, liNone);
  }

  void LogValue(TQvLogLevel ALevel, std::string_view ALabel, std::string_view AValue) noexcept override {
    if (!IsEnabled(ALevel)) return;
    try {
      const TValue V = TValue::From(std::string(AValue));
      Emit(ALevel, ALabel, &V, liNone);
    } catch (...) {
    }
  }

  void LogException(const Exception& AException, std::string_view AMessage) noexcept override {
    if (!IsEnabled(llError)) return;
    try {
      std::string Text = AMessage.empty() ? AException.ClassName() + ": " + AException.Message() : std::string(AMessage);
      TValue V;
      // Passes the exception object itself where possible, so that appenders can inspect it, and
      // falls back to its text.
      try {
        V = TValue::FromObject(const_cast<Exception*>(&AException));
      } catch (...) {
        V = TValue::From(AException.ClassName() + ": " + AException.Message());
      }
      Emit(llError, Text, &V, liNone);
    } catch (...) {
    }
  }

  void EnterScope(std::string_view AName) noexcept override {
    if (IsEnabled(llDebug)) {
      try {
        Emit(llDebug, "Enter " + std::string(AName), nullptr, liEnter);
      } catch (...) {
      }
    }
    // Raised after the "Enter" record and lowered before "Leave", so both stand at the outer
    // indent with the records between them deeper. The count changes even when llDebug is
    // disabled, which keeps pairs balanced if the level changes inside a scope.
    ++GScopeDepth;
  }

  void LeaveScope(std::string_view AName) noexcept override {
    // A surplus LeaveScope leaves the depth at 0.
    if (GScopeDepth > 0) --GScopeDepth;
    if (IsEnabled(llDebug)) {
      try {
        Emit(llDebug, "Leave " + std::string(AName), nullptr, liLeave);
      } catch (...) {
      }
    }
  }

  // Write and its helpers are called by the logger that received the record, which may
  // be a descendant of this one.
  void WriteToAppenders(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALevel,
                        const std::string& AMessage, const TValue* AValue, TQvLogIndent AIndent) noexcept {
    // Shared, so several threads can be inside the same appender's Write at once; an appender with
    // state needs its own lock.
    std::shared_lock<std::shared_mutex> G(FAppenderLock);
    for (auto& A : FAppenders) {
      try {
        A->Write(ASender, ALoggerName, ALevel, AMessage, AValue, AIndent);
      } catch (...) {
        // An appender that fails must not fail the code that logs.
      }
    }
  }

private:
  // The caller holds TreeLock. A child with its own level stops the descent, and its subtree stays
  // as it is: with "A" set to llDebug, a change at the root reaches neither "A" nor "A.B".
  void Propagate(TQvLogLevel ALevel) {
    FLevel.store(static_cast<int>(ALevel), std::memory_order_relaxed);
    for (auto& [Name, Child] : FChildren)
      if (!Child->FLevelSet) Child->Propagate(ALevel);
  }

  void Emit(TQvLogLevel ALevel, std::string_view AMessage, const TValue* AValue, TQvLogIndent AIndent) noexcept {
    if (GInLog) return;
    GInLog = true;
    try {
      const std::string Msg(AMessage);
      // Ancestors are offered the record without a check of their own levels, and with the name of
      // the logger that received it. Additivity is tested after the write, so a logger with it off
      // still serves its own appenders.
      for (TQvLogger* L = this; L; L = L->FParent) {
        L->WriteToAppenders(FName, FFullName, ALevel, Msg, AValue, AIndent);
        if (!L->GetAdditivity()) break;
      }
    } catch (...) {
    }
    // Must be reached on each path after the flag was set, or this thread would log nothing more.
    GInLog = false;
  }

  // The transparent comparison lets FChildren be searched by string_view without building a
  // string.
  struct TLess {
    using is_transparent = void;
    bool operator()(std::string_view A, std::string_view B) const noexcept { return A < B; }
  };

  const std::string FName;
  TQvLogger* const FParent;
  const std::string FFullName;
  std::atomic<int> FLevel;
  bool FLevelSet;  // under TreeLock
  std::atomic<bool> FAdditivity{true};
  std::map<std::string, std::unique_ptr<TQvLogger>, TLess> FChildren;  // under TreeLock
  mutable std::shared_mutex FAppenderLock;
  std::vector<std::unique_ptr<TQvBaseAppender>> FAppenders;
};

TQvLogger& RootLogger() {
  // Never freed: loggers are used from other units' shut-down and from detached threads.
  static TQvLogger* Root = new TQvLogger(nullptr, "root");
  return *Root;
}

}  // namespace

// ---------------------------------------------------------------------------
// Appenders
// ---------------------------------------------------------------------------
TQvBaseAppender::TQvBaseAppender(IQvLogger* ALogger, std::string_view AName) : FLogger(ALogger), FName(AName) {}

// Does nothing, so an appender class that does not override it drops its records.
void TQvBaseAppender::Write(const std::string&, const std::string&, TQvLogLevel, const std::string&, const TValue*,
                            TQvLogIndent) {}

// Registering a name again replaces the entry in place, which lets a program substitute a built-in
// appender.
void TQvAppenderClassList::Add(const TQvAppenderClass& AClass) {
  std::lock_guard<std::mutex> G(FLock);
  for (auto& C : FClasses)
    if (QvSameText(C.ClassName, AClass.ClassName)) {
      C = AClass;
      return;
    }
  FClasses.push_back(AClass);
}

const TQvAppenderClass* TQvAppenderClassList::Find(std::string_view AClassName) const {
  std::lock_guard<std::mutex> G(FLock);
  for (const auto& C : FClasses)
    if (QvSameText(C.ClassName, AClassName)) return &C;
  return nullptr;
}

std::vector<std::string> TQvAppenderClassList::Names() const {
  std::lock_guard<std::mutex> G(FLock);
  std::vector<std::string> R;
  for (const auto& C : FClasses) R.push_back(C.ClassName);
  return R;
}

TQvAppenderClassList& RegisteredAppenders() {
  // The built-in classes are added inside the initializer, which runs once even with several
  // threads, so no caller sees the list without them.
  static TQvAppenderClassList* List = [] {
    auto* L = new TQvAppenderClassList;  // lives to the end of the process
    L->Add<TQvConsoleAppender>("TQvConsoleAppender");
    L->Add<TQvFileAppender>("TQvFileAppender");
    return L;
  }();
  return *List;
}

void TQvConsoleAppender::Write(const std::string&, const std::string& ALoggerName, TQvLogLevel ALogLevel,
                               const std::string& ALogMessage, const TValue* AValue, TQvLogIndent) {
  std::string Line = FormatLine(ALoggerName, ALogLevel, ALogMessage, AValue);
  Line += '\n';
  // One write per line keeps lines of several threads apart.
  std::fwrite(Line.data(), 1, Line.size(), stderr);
}

// Lock guards both the name and the handle. An open File belongs to the current FileName; Close
// resets it to null, so closing twice is harmless and the next Write reopens.
struct TQvFileAppender::TImpl {
  std::mutex Lock;
  std::string FileName;
  std::FILE* File = nullptr;
  void Close() {
    if (File) std::fclose(File);
    File = nullptr;
  }
};

TQvFileAppender::TQvFileAppender(IQvLogger* ALogger, std::string_view AName)
    : TQvBaseAppender(ALogger, AName), FImpl(std::make_unique<TImpl>()) {}

TQvFileAppender::~TQvFileAppender() { FImpl->Close(); }

// Without a configurator or a "FileName" value for this appender's name, the current file stays in
// use.
void TQvFileAppender::SetConfig(IQvLogConfigurator* AConfig) {
  if (!AConfig) return;
  const std::string Name = AConfig->GetAppenderValue(GetName(), "FileName");
  if (!Name.empty()) SetFileName(Name);
}

void TQvFileAppender::SetFileName(std::string_view AFileName) {
  std::lock_guard<std::mutex> G(FImpl->Lock);
  // An unchanged name keeps the open handle. A new one merely closes the old file; the new file is
  // opened by the first record written to it.
  if (FImpl->FileName == AFileName) return;
  FImpl->Close();
  FImpl->FileName = AFileName;
}

std::string TQvFileAppender::GetFileName() {
  std::lock_guard<std::mutex> G(FImpl->Lock);
  return FImpl->FileName;
}

void TQvFileAppender::Write(const std::string&, const std::string& ALoggerName, TQvLogLevel ALogLevel,
                            const std::string& ALogMessage, const TValue* AValue, TQvLogIndent) {
  // Formatted before the lock is taken, so threads wait just for the file access. Lines of
  // different threads can therefore land slightly out of time order.
  std::string Line = FormatLine(ALoggerName, ALogLevel, ALogMessage, AValue);
  Line += '\n';
  std::lock_guard<std::mutex> G(FImpl->Lock);
  if (FImpl->FileName.empty()) return;
  if (!FImpl->File) {
    // Appends to existing content; "e" keeps the handle from being inherited by executed programs.
    // If opening fails, this record is dropped and the next one tries again.
    FImpl->File = std::fopen(FImpl->FileName.c_str(), "ae");
    if (!FImpl->File) return;
  }
  std::fwrite(Line.data(), 1, Line.size(), FImpl->File);
  // Hands each line to the system at once, so it survives a crash of the process.
  std::fflush(FImpl->File);
}

// ---------------------------------------------------------------------------
// Registry
// ---------------------------------------------------------------------------
IRef<IQvLogger> Logger() { return IRef<IQvLogger>(&RootLogger()); }

// Names are relative to the root: "A.B" has the full name "root.A.B", and "root" would name a
// child of the root.
IRef<IQvLogger> GetLogger(std::string_view AName) { return RootLogger().GetLogger(AName); }

}  // namespace qv
