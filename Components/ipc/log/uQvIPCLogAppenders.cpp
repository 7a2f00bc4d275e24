/*
 * Turns log records into one-line XML and delivers them to a viewer through a named pipe or by
 * HTTP POST. The appenders share one live writer per transport, found through Live or created in
 * Initialize. The pipe writer queues lines for its own thread, which connects, probes and sends,
 * so logging threads do not wait for the pipe; the HTTP writer posts on the calling thread. A
 * registered window message announces the viewer: the pipe appender then asks for a probe, and the
 * HTTP appender fetches a writer again after a failed post made it drop its own. Unit start-up
 * registers message and appenders, and unit shutdown stops the pipe thread.
 */
#include "Components/ipc/log/uQvIPCLogAppenders.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvUtils.h"
#include "Components/ipc/uQvIPCStartup_Impl.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/pipes/uQvNamedPipes.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/pipes/NamedPipes.h"
#include "Platform/rtl/AsciiCase.h"

#include <unistd.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <thread>

namespace qv {

// Zero until unit start-up registers the message. The window procedures test for that, so message
// number 0 is not mistaken for the viewer's signal.
UINT WM_TRACEDECK_STARTED = 0;

// ---------------------------------------------------------------------------
// The viewer log record
// ---------------------------------------------------------------------------
namespace {

// Resolved once, on first use; initialisation of a local static is thread-safe. readlink writes no
// terminating zero, so the string is built from the returned length, and a failure gives an empty
// path.
const std::string& ExePath() {
  static const std::string Path = [] {
    std::array<char, 4096> Buf{};
    const ssize_t N = ::readlink("/proc/self/exe", Buf.data(), Buf.size() - 1);
    return N > 0 ? std::string(Buf.data(), static_cast<std::size_t>(N)) : std::string();
  }();
  return Path;
}

// Inserts the content as it stands, so callers must escape text first. Numbers and the timestamp
// need no escaping.
void AddElement(std::string& AOut, std::string_view AName, std::string_view AEscaped) {
  AOut += '<';
  AOut += AName;
  AOut += '>';
  AOut += AEscaped;
  AOut += "</";
  AOut += AName;
  AOut += '>';
}

}  // namespace

namespace detail {

std::string QvTracedeckTimestamp(std::chrono::system_clock::time_point ATime) {
  using namespace std::chrono;
  const std::time_t T = system_clock::to_time_t(ATime);
  auto Ms = duration_cast<milliseconds>(ATime.time_since_epoch()).count() % 1000;
  // A remainder takes the sign of the dividend, so a time before the epoch can give -1, which
  // becomes 999. The field thus stays within 0 to 999.
  if (Ms < 0) Ms += 1000;
  // localtime_r fills this local structure, so threads that log at the same time share no buffer.
  std::tm Tm{};
  ::localtime_r(&T, &Tm);
  char Buf[64];
  std::snprintf(Buf, sizeof Buf, "%04d-%02d-%02dT%02d:%02d:%02d:%03d", Tm.tm_year + 1900, Tm.tm_mon + 1, Tm.tm_mday,
                Tm.tm_hour, Tm.tm_min, Tm.tm_sec, static_cast<int>(Ms));
  return Buf;
}

std::string QvTracedeckText(std::string_view AText) {
  // XML 1.0 carries tab, line feed and carriage return (escaped, they keep the record on
  // one line); no other control character, not even as a reference.
  bool Clean = true;
  // The scan lets ordinary text be escaped without a copy. The cast matters where char is signed:
  // bytes of UTF-8 sequences would be negative there and count as control characters.
  for (const char C : AText)
    if (static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != '\n' && C != '\r') {
      Clean = false;
      break;
    }
  if (Clean) return QvStrToXML(AText, true, true);
  // Each forbidden byte becomes U+FFFD, three bytes in UTF-8, so the text grows by two per
  // replacement. The eight spare bytes cover four of them before the string has to grow again.
  std::string S;
  S.reserve(AText.size() + 8);
  for (const char C : AText) {
    if (static_cast<unsigned char>(C) < 0x20 && C != '\t' && C != '\n' && C != '\r')
      S += "\xEF\xBF\xBD";
    else
      S += C;
  }
  return QvStrToXML(std::move(S), true, true);
}

}  // namespace detail

std::string FormatLogRecordXML(const std::string& ASender, const std::string& ALoggerName, TQvLogLevel ALogLevel,
                               const std::string& ALogMessage, const TValue* AValue, TQvLogIndent ALogIndent) {
  using detail::QvTracedeckText;
  // Built ahead of the record so that its size can go into the reservation below. Without a value
  // it stays empty and the record ends after the user name.
  std::string Tail;
  if (AValue) {
    TObject* Obj = AValue->IsObject() ? AValue->AsObject() : nullptr;
    // A value that holds a null object leaves Obj null. The cast then gives null too, and the
    // value is written by the last branch as plain data.
    if (auto* E = dynamic_cast<Exception*>(Obj)) {
      AddElement(Tail, "exceptionclass", QvTracedeckText(E->ClassName()));
      AddElement(Tail, "exceptionmsg", QvTracedeckText(E->Message()));
    } else if (Obj) {
      // The serialised XML is escaped like other text, so it travels as the content of one element
      // and adds none to the record.
      const TQvSerializedData Data = QvSerialize(sfXML, *AValue);
      AddElement(Tail, "value", QvTracedeckText(TQvEncoding::ConvertA(std::string_view(Data), 65001)));
    } else {
      AddElement(Tail, "value", QvTracedeckText(QvDataRecToString(*AValue)));
    }
  }
  std::string_view Category = ALoggerName;
  // "root.Orders" is sent as "Orders", whatever the case of the prefix. Plain "root" is too short
  // for the test and stays. Category is only a view, so ALoggerName itself is unchanged.
  if (Category.size() >= 5 && AsciiSameText(Category.substr(0, 5), "root.")) Category.remove_prefix(5);

  std::string R;
  R.reserve(384 + ALogMessage.size() + Tail.size());
  R += "<log>";
  AddElement(R, "indent", std::to_string(static_cast<int>(ALogIndent)));
  AddElement(R, "timestamp", detail::QvTracedeckTimestamp(std::chrono::system_clock::now()));
  AddElement(R, "loglevel", std::to_string(static_cast<int>(ALogLevel)));
  // The sender goes out as the logger element, while the logger's name becomes the category.
  AddElement(R, "logger", QvTracedeckText(ASender));
  AddElement(R, "appname", QvTracedeckText(ExePath()));
  AddElement(R, "category", QvTracedeckText(Category));
  AddElement(R, "message", QvTracedeckText(ALogMessage));
  AddElement(R, "threadid", std::to_string(QvGetCurrentThreadId()));
  AddElement(R, "processid", std::to_string(static_cast<long long>(::getpid())));
  AddElement(R, "computername", QvTracedeckText(QvGetComputerName()));
  AddElement(R, "username", QvTracedeckText(QvGetUserName()));
  R += Tail;
  R += "</log>";
  return R;
}

// ---------------------------------------------------------------------------
// Pipe writer
// ---------------------------------------------------------------------------
namespace {

// The unit pointers hold no reference of their own; the destructors clear them. Until then one may
// point to an object whose count is already 0, which is why a reference is taken through TakeLive
// only.
std::mutex GPipeWriterLock;
TQvPipeWriter* GPipeWriter = nullptr;
std::mutex GHttpWriterLock;
TQvHttpWriter* GHttpWriter = nullptr;

/// Counts one more reference unless the count has reached 0 (the object is on its way out).
bool AddRefUnlessZero(std::atomic<int>& ACount) noexcept {
  // A failed exchange reloads C, so the test for 0 is repeated on the fresh value. If C was read
  // as 1 and another thread releases the object first, the exchange fails, C becomes 0 and the
  // result is false.
  int C = ACount.load();
  while (C > 0)
    if (ACount.compare_exchange_weak(C, C + 1)) return true;
  return false;
}

/// The unit variable's writer AWriter (guarded by ALock) with a reference of its own,
/// or nullptr when there is none or it is on its way out.
template <class I, class W>
IRef<I> TakeLive(std::mutex& ALock, W* const& AWriter, bool (W::*ATryAddRef)() noexcept) {
  // The destructors take the same lock before they clear the pointer, so the object cannot vanish
  // while its count is tried.
  std::lock_guard<std::mutex> G(ALock);
  if (!AWriter || !(AWriter->*ATryAddRef)()) return nullptr;
  IRef<I> R;
  // Takes over the reference just counted, without adding a second one.
  R.Attach(AWriter);
  return R;
}

// Lines waiting for the writer's thread; a viewer that cannot keep up loses the newest.
constexpr std::size_t cMaxQueuedLines = 10000;
constexpr auto cProbeInterval = std::chrono::seconds(1);
// Carries no data and its handler is empty. It only gets the writer's thread out of its message
// wait.
constexpr UINT WM_WAKE = WM_USER + 100;

// The operator is noexcept, so an exception leaving Free would end the process; it is swallowed
// here.
struct TFreeComponent {
  void operator()(TObject* O) const noexcept {
    try {
      O->Free();
    } catch (...) {
    }
  }
};

}  // namespace

// State shared by the writer's thread, which executes Run, and the threads that log. The strings,
// the window and Started are guarded by Lock, and the flags are atomic. The pipe client is local
// to Run, so no other thread touches it.
struct TQvPipeWriter::TImpl {
  std::thread Thread;
  std::mutex Lock;
  std::condition_variable Ready;
  bool Started = false;
  std::deque<std::string> Queue;  // under Lock
  HWND Wnd = 0;                   // the thread's wake-up window, under Lock
  std::atomic<bool> Stopping{false};
  std::atomic<bool> ProbeNow{true};
  std::atomic<int> Status{npcsDisconnected};
  std::string PipeName;

  // Does nothing before the window exists or after the thread has taken it down.
  void Wake() {
    std::lock_guard<std::mutex> G(Lock);
    if (Wnd) PostWindowMessage(Wnd, WM_WAKE, 0, 0);
  }

  void Run() {
    std::unique_ptr<TQvNamedPipeClient, TFreeComponent> Client;
    try {
      Client.reset(new TQvNamedPipeClient(nullptr));
      Client->SetUserName("");
      Client->SetServerName(".");
      Client->SetPipeName(std::string(cTracedeckChannelGUID));
      Client->SetAutoReconnect(false);
      // The viewer is the only one who talks on this pipe: exceptions of the connection
      // are not the host's business.
      Client->OnNamedPipeException = [](TQvNamedPipeConnectionID, const Exception&, bool& Handled) { Handled = true; };
      Client->OnAutoConnectException = [](TQvNamedPipeConnectionID, const Exception&, bool& Handled) {
        Handled = true;
      };
    } catch (...) {
      Client.reset();
    }
    {
      // Started is set even when the client could not be created, or the constructor would wait
      // forever. Wnd then stays 0 and Write discards its lines.
      std::lock_guard<std::mutex> G(Lock);
      if (Client) {
        PipeName = Client->GetPipeName();
        // Created on this thread because this is the one that pumps its messages.
        Wnd = AllocateHWnd([](TMessage&) {});
      }
      Started = true;
    }
    Ready.notify_all();
    if (!Client) return;

    // Set back by one interval so that the first round may probe at once.
    auto LastProbe = std::chrono::steady_clock::now() - cProbeInterval;
    while (!Stopping) {
      try {
        ProcessWindowMessages(250);
      } catch (...) {
      }
      std::deque<std::string> Lines;
      {
        // The swap takes the whole queue in one step, so logging threads are not held up while the
        // lines are sent.
        std::lock_guard<std::mutex> G(Lock);
        Lines.swap(Queue);
      }
      for (const std::string& L : Lines) {
        // Lines still unsent when the connection goes or a stop is asked for are discarded with
        // the local list.
        if (Stopping || Client->Status() != npcsConnected) break;
        try {
          Client->SendMsg(L);
        } catch (...) {
        }
      }
      // Publishes the client's state, which Write, GetActive and Connected read from other
      // threads.
      Status = Client->Status();
      if (Status == npcsDisconnected && !Stopping) {
        const auto Now = std::chrono::steady_clock::now();
        // A request from CheckActive is used up here and skips the interval. With the last probe
        // 0.4 seconds ago, a set flag probes now; otherwise the round waits until a full second
        // has passed.
        if (ProbeNow.exchange(false) || Now - LastProbe >= cProbeInterval) {
          LastProbe = Now;
          // The gate: the viewer's socket is there (a stat, nothing is opened).
          if (pipeapi::WaitNamedPipe(PipeName, 0) == 0) {
            try {
              Client->Connect(-1);
            } catch (...) {
            }
            Status = Client->Status();
          }
        }
      }
    }
    try {
      Client->Disconnect(true);
    } catch (...) {
    }
    // The client goes first, then the window under the lock. With Wnd at 0, a later Wake or Write
    // finds nothing to post to.
    Client.reset();
    std::lock_guard<std::mutex> G(Lock);
    DeallocateHWnd(Wnd);
    Wnd = 0;
    Queue.clear();
  }
};

TQvPipeWriter::TQvPipeWriter() : FImpl(std::make_unique<TImpl>()) {
  // The thread works on a bare pointer to the implementation. That holds because the destructor
  // joins the thread before FImpl is destroyed.
  FImpl->Thread = std::thread([I = FImpl.get()] {
    QvSetThreadName("Tracedeck pipe");
    I->Run();
  });
  std::unique_lock<std::mutex> G(FImpl->Lock);
  // Once this wait ends, the pipe name and the window are settled. Only then is the writer
  // published, so Live does not hand out a half-started one.
  FImpl->Ready.wait(G, [&] { return FImpl->Started; });
  G.unlock();
  std::lock_guard<std::mutex> L(GPipeWriterLock);
  GPipeWriter = this;
}

TQvPipeWriter::~TQvPipeWriter() {
  {
    std::lock_guard<std::mutex> L(GPipeWriterLock);
    // A newer writer may have taken the place already, and its entry must stay.
    if (GPipeWriter == this) GPipeWriter = nullptr;
  }
  Stop();
}

// May run twice, once at unit shutdown and again from the destructor. The exchange tells the first
// call apart, and a later one finds the thread already joined. Comparing the ids keeps the
// writer's thread from joining itself.
void TQvPipeWriter::Stop() noexcept {
  if (FImpl->Stopping.exchange(true)) {
    if (FImpl->Thread.joinable() && FImpl->Thread.get_id() != std::this_thread::get_id()) FImpl->Thread.join();
    return;
  }
  FImpl->Wake();
  if (FImpl->Thread.joinable()) FImpl->Thread.join();
}

bool TQvPipeWriter::TryAddRef() noexcept { return AddRefUnlessZero(FRefCount); }

void TQvPipeWriter::CheckActive() {
  if (FImpl->Stopping) return;
  // Set before the wake-up, so the woken loop sees it and does not wait for the probe interval.
  FImpl->ProbeNow = true;
  FImpl->Wake();
}

// Queues the line and returns without touching the pipe. The line is dropped if the writer is
// stopping, not connected or has no window, or if the queue is full.
void TQvPipeWriter::Write(const std::string& ALine) {
  if (FImpl->Stopping || FImpl->Status != npcsConnected) return;
  std::lock_guard<std::mutex> G(FImpl->Lock);
  if (!FImpl->Wnd || FImpl->Queue.size() >= cMaxQueuedLines) return;
  const bool First = FImpl->Queue.empty();
  FImpl->Queue.push_back(ALine);
  // Only the line that ends an empty queue posts a message. Three lines queued before the thread
  // swaps cost one wake-up and leave together.
  if (First) PostWindowMessage(FImpl->Wnd, WM_WAKE, 0, 0);
}

bool TQvPipeWriter::GetActive() {
  // One reading serves both comparisons, so a change in between cannot make them disagree.
  const int S = FImpl->Status;
  return S == npcsConnecting || S == npcsConnected;
}

std::string TQvPipeWriter::GetPipeName() {
  std::lock_guard<std::mutex> G(FImpl->Lock);
  return FImpl->PipeName;
}

bool TQvPipeWriter::Connected() const noexcept { return FImpl->Status == npcsConnected; }

IRef<IQvLogPipeWriter> TQvPipeWriter::Live() {
  return TakeLive<IQvLogPipeWriter>(GPipeWriterLock, GPipeWriter, &TQvPipeWriter::TryAddRef);
}

namespace detail {
void QvStopTracedeckPipeWriter() noexcept {
  // The reference keeps the writer alive during Stop. Appenders may still hold it afterwards;
  // their lines are then ignored.
  if (IRef<IQvLogPipeWriter> W = TQvPipeWriter::Live()) dynamic_cast<TQvPipeWriter*>(W.get())->Stop();
}
}  // namespace detail

// ---------------------------------------------------------------------------
// HTTP writer
// ---------------------------------------------------------------------------
struct TQvHttpWriter::TImpl {
  std::mutex Lock;  // one post at a time: the client's settings are not shared between threads
  std::unique_ptr<TQvWinHTTPClient, TFreeComponent> Client;
};

TQvHttpWriter::TQvHttpWriter(std::string_view AURL)
    : FImpl(std::make_unique<TImpl>()), FURL(AURL.empty() ? std::string(cTracedeckDefaultURL) : std::string(AURL)) {
  FImpl->Client.reset(new TQvWinHTTPClient(nullptr));
  FImpl->Client->SetHTTPVersion(HTTP1_1);
  TQvHTTPTimeOuts* T = FImpl->Client->GetTimeOuts();
  // The post runs on the thread that logs, so these limits bound how long a silent viewer can hold
  // it.
  T->SetConnectTimeOut(100);
  T->SetSendTimeOut(100);
  T->SetReceiveTimeOut(100);
  std::lock_guard<std::mutex> L(GHttpWriterLock);
  GHttpWriter = this;
}

TQvHttpWriter::~TQvHttpWriter() {
  std::lock_guard<std::mutex> L(GHttpWriterLock);
  if (GHttpWriter == this) GHttpWriter = nullptr;
}

bool TQvHttpWriter::TryAddRef() noexcept { return AddRefUnlessZero(FRefCount); }

// Only a status of 200 counts as delivered. Exceptions of the client pass to the appender, which
// treats them like a refusal. The lock is held for the whole post, so other threads wait their
// turn.
bool TQvHttpWriter::Write(const std::string& ALine) {
  std::lock_guard<std::mutex> G(FImpl->Lock);
  const IRef<IQvHTTPResponse> R =
      FImpl->Client->RequestText(httpPOST, FURL, ALine, "text/xml; charset=utf-8", false);
  return R && R->GetStatus().StatusCode == 200;
}

IRef<IQvLogHttpWriter> TQvHttpWriter::Live() {
  return TakeLive<IQvLogHttpWriter>(GHttpWriterLock, GHttpWriter, &TQvHttpWriter::TryAddRef);
}

// ---------------------------------------------------------------------------
// Pipe appender
// ---------------------------------------------------------------------------
TQvTracedeckAppenderClient::TQvTracedeckAppenderClient(IQvLogger* ALogger, std::string_view AName)
    : TQvBaseAppender(ALogger, AName) {}

TQvTracedeckAppenderClient::~TQvTracedeckAppenderClient() {
  // The writer is moved out under the lock but released after it. Giving up the last reference can
  // run the writer's destructor, which waits for its thread.
  IRef<IQvLogPipeWriter> W;
  {
    std::lock_guard<std::mutex> G(FWriterLock);
    W = std::move(FWriter);
  }
  W.reset();
  if (FWnd) DeallocateHWnd(FWnd);
}

void TQvTracedeckAppenderClient::Initialize() {
  // Created only once, so Initialize can be called again. The callback captures this, which is why
  // the destructor has to remove the window.
  if (!FWnd) FWnd = AllocateHWnd([this](TMessage& M) { WndProc(M); });
  IRef<IQvLogPipeWriter> W = TQvPipeWriter::Live();
  if (!W) W = new TQvPipeWriter;
  {
    std::lock_guard<std::mutex> G(FWriterLock);
    FWriter = W;
  }
  W->CheckActive();
  TQvBaseAppender::Initialize();
}

// Hands out a reference of its own, so the writer outlives the call even if FWriter changes
// meanwhile.
IRef<IQvLogPipeWriter> TQvTracedeckAppenderClient::GetWriter() {
  std::lock_guard<std::mutex> G(FWriterLock);
  return FWriter;
}

void TQvTracedeckAppenderClient::Write(const std::string& ASender, const std::string& ALoggerName,
                                       TQvLogLevel ALogLevel, const std::string& ALogMessage, const TValue* AValue,
                                       TQvLogIndent ALogIndent) {
  TQvBaseAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  try {
    const IRef<IQvLogPipeWriter> W = GetWriter();
    // Tested before formatting, so without a viewer a record costs no serialising or escaping.
    if (!W || !W->GetActive()) return;
    const std::string Line = FormatLogRecordXML(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
    if (!Line.empty()) W->Write(Line);
  } catch (...) {
  }
}

void TQvTracedeckAppenderClient::WndProc(TMessage& AMessage) {
  if (WM_TRACEDECK_STARTED != 0 && AMessage.Msg == WM_TRACEDECK_STARTED) {
    if (const IRef<IQvLogPipeWriter> W = GetWriter()) W->CheckActive();
    AMessage.Result = 1;
    return;
  }
  AMessage.Result = DefWindowProc(FWnd, AMessage.Msg, AMessage.WParam, AMessage.LParam);
}

// ---------------------------------------------------------------------------
// HTTP appender
// ---------------------------------------------------------------------------
TQvTracedeckAppenderHttpClient::TQvTracedeckAppenderHttpClient(IQvLogger* ALogger, std::string_view AName)
    : TQvBaseAppender(ALogger, AName) {}

TQvTracedeckAppenderHttpClient::~TQvTracedeckAppenderHttpClient() {
  // The window goes first, so no start message can call Initialize while the writer is being given
  // up.
  if (FWnd) DeallocateHWnd(FWnd);
  IRef<IQvLogHttpWriter> W;
  {
    std::lock_guard<std::mutex> G(FWriterLock);
    W = std::move(FWriter);
  }
}

void TQvTracedeckAppenderHttpClient::SetConfig(IQvLogConfigurator* AConfig) {
  Lock();
  try {
    if (AConfig) {
      // Read before FWriterLock is taken, so the configurator is not called under that lock. A
      // null configurator leaves the address as it was.
      const std::string URL = AConfig->GetAppenderValue(GetName(), "URL");
      std::lock_guard<std::mutex> G(FWriterLock);
      FURL = URL;
    }
  } catch (...) {
    Unlock();
    throw;
  }
  Unlock();
}

std::string TQvTracedeckAppenderHttpClient::GetURL() {
  std::lock_guard<std::mutex> G(FWriterLock);
  return FURL;
}

void TQvTracedeckAppenderHttpClient::SetURL(std::string_view AURL) {
  std::lock_guard<std::mutex> G(FWriterLock);
  FURL = AURL;
}

IRef<IQvLogHttpWriter> TQvTracedeckAppenderHttpClient::GetWriter() {
  std::lock_guard<std::mutex> G(FWriterLock);
  return FWriter;
}

void TQvTracedeckAppenderHttpClient::Initialize() {
  if (!FWnd) FWnd = AllocateHWnd([this](TMessage& M) { WndProc(M); });
  IRef<IQvLogHttpWriter> W = TQvHttpWriter::Live();
  // The address counts only here, when no live writer is there to be shared.
  if (!W) W = new TQvHttpWriter(GetURL());
  {
    std::lock_guard<std::mutex> G(FWriterLock);
    FWriter = W;
  }
  TQvBaseAppender::Initialize();
}

void TQvTracedeckAppenderHttpClient::Write(const std::string& ASender, const std::string& ALoggerName,
                                           TQvLogLevel ALogLevel, const std::string& ALogMessage,
                                           const TValue* AValue, TQvLogIndent ALogIndent) {
  TQvBaseAppender::Write(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  IRef<IQvLogHttpWriter> W = GetWriter();
  if (!W) return;
  std::string Line;
  try {
    Line = FormatLogRecordXML(ASender, ALoggerName, ALogLevel, ALogMessage, AValue, ALogIndent);
  } catch (...) {
    return;  // a record that cannot be formatted says nothing about the viewer
  }
  if (Line.empty()) return;
  bool Sent = false;
  try {
    Sent = W->Write(Line);
  } catch (...) {
  }
  if (Sent) return;
  // Declared outside the block so that the reference is given up after the lock is released.
  IRef<IQvLogHttpWriter> Dropped;
  {
    std::lock_guard<std::mutex> G(FWriterLock);
    // Another thread may have stored a new writer during the post, and that one is kept. Once
    // FWriter is empty, later records return early until Initialize supplies a writer again.
    if (FWriter == W) Dropped = std::move(FWriter);
  }
}

void TQvTracedeckAppenderHttpClient::WndProc(TMessage& AMessage) {
  if (WM_TRACEDECK_STARTED != 0 && AMessage.Msg == WM_TRACEDECK_STARTED) {
    try {
      // Initialize is needed rather than a probe, because a failed post has left the appender
      // without a writer. Its exceptions are kept out of the message dispatch.
      Initialize();
    } catch (...) {
    }
    AMessage.Result = 1;
    return;
  }
  AMessage.Result = DefWindowProc(FWnd, AMessage.Msg, AMessage.WParam, AMessage.LParam);
}

// ---------------------------------------------------------------------------
// Unit start-up
// ---------------------------------------------------------------------------
namespace detail {

void QvIPCLogAppendersUnitInit() {
  // Programs that register the same string receive the same message number, which lets the
  // viewer's announcement be recognised here.
  WM_TRACEDECK_STARTED = RegisterWindowMessage(cTracedeckChannelGUID);
  RegisteredAppenders().Add<TQvTracedeckAppenderClient>("TQvTracedeckAppenderClient");
  RegisteredAppenders().Add<TQvTracedeckAppenderHttpClient>("TQvTracedeckAppenderHttpClient");
}

// A writer thread must not outlive the library it runs in.
void QvIPCLogAppendersUnitFinal() { QvStopTracedeckPipeWriter(); }

}  // namespace detail

}  // namespace qv
