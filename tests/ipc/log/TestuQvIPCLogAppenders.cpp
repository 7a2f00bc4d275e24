/*
 * Log calls become one-line XML records here, which a viewer receives over a named pipe or as HTTP
 * posts. The first group of tests checks the record text straight from FormatLogRecordXML. The
 * appender tests attach an appender to a logger from TestLogger, log through it, and read back
 * what a TPipeViewer thread or a THttpViewer process received, using ReadRecord to split it into
 * names and texts. Appenders of one kind share a writer across loggers, so these tests end with
 * ClearAppenders; a leftover appender would keep the writer alive for the next test.
 */
#include "Components/ipc/log/uQvIPCLogAppenders.h"

#include "Components/common/uQvUtils.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/pipes/uQvNamedPipes.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/Rtti.h"

#include "tests/network/PeerProcess.h"
#include "tests/support/QvPipeTestSupport.h"
#include "tests/support/QvTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <future>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

using namespace qv;

namespace tracedeck_test {

class TTraceItem : public TObject {
public:
  TTraceItem() = default;
  // The "<" makes this value need escaping twice: once in the object's own XML and again when that
  // XML becomes the text of the record.
  std::string Name = "a<b";
  int Count = 3;
};

// Gives the type a name, a parent and two described fields, so that TailByValue can serialize an
// instance and ask for its TypeInfo.
static const TQvRegistration Registration([] {
  QvRegisterType<TTraceItem>("uTraceTest.TTraceItem")
      .Parent<TObject>()
      .Field("Name", &TTraceItem::Name)
      .Field("Count", &TTraceItem::Count);
});

}  // namespace tracedeck_test

namespace {

using namespace std::chrono_literals;
using Children = std::vector<std::pair<std::string, std::string>>;
using qvtest::PumpUntil;

// Compared as a whole list, so a missing, extra or swapped element fails the test. Elements for a
// logged value come after these, see WithTail.
const std::vector<std::string> cOrder = {"indent",   "timestamp", "loglevel",     "logger",
                                         "appname",  "category",  "message",      "threadid",
                                         "processid", "computername", "username"};

// The children of a record (name, text), read by the DOM: the record must be one
// well-formed element "log" whose children hold text only.
Children ReadRecord(const std::string& ARecord) {
  // Names and texts are collected as strings, so the result holds no pointers into the document.
  Children R;
  qvtest::TOwned<TQvDOMDocument> Doc(TQvDOMDocument::CreateFromXML(ARecord));
  TQvDOMElement* Root = Doc->RootNode();
  EXPECT_NE(Root, nullptr);
  // EXPECT_NE records the failure but does not stop the function, so the null root has to be left
  // here before it is used.
  if (!Root) return R;
  EXPECT_EQ(Root->GetLocalName(), "log");
  for (TQvDOMNode* N = Root->FirstChild(); N; N = N->NextSibling()) {
    // A value written without escaping, such as <b/>, would still parse as well-formed XML. It
    // would show up here as a child element instead of text.
    for (TQvDOMNode* C = N->FirstChild(); C; C = C->NextSibling())
      EXPECT_NE(C->GetNodeType(), ntElement) << "child element in " << N->GetLocalName();
    R.emplace_back(N->GetLocalName(), N->GetText());
  }
  return R;
}

std::vector<std::string> Names(const Children& C) {
  std::vector<std::string> R;
  for (const auto& [N, V] : C) R.push_back(N);
  return R;
}

std::string Child(const Children& C, const std::string& AName) {
  // The first match wins. An absent name gives a marker text instead of an empty string, so a test
  // can tell a missing element from an empty one.
  for (const auto& [N, V] : C)
    if (N == AName) return V;
  return "<missing>";
}

// A is taken by value, so the shared cOrder passed in stays unchanged.
std::vector<std::string> WithTail(std::vector<std::string> A, const std::vector<std::string>& ATail) {
  A.insert(A.end(), ATail.begin(), ATail.end());
  return A;
}


// A logger of its own per test, cut off from the root's appenders.
IRef<IQvLogger> TestLogger(const std::string& AName) {
  IRef<IQvLogger> L = GetLogger("TracedeckTest." + AName);
  L->SetAdditivity(false);
  // Opens the logger for the Info calls the tests make, whatever level its parent has.
  L->SetLevel(llTrace);
  return L;
}

}  // namespace

// ---------------------------------------------------------------------------
// The record
// ---------------------------------------------------------------------------
TEST(TracedeckRecord, ElementsInOrderWithoutValue) {
  const std::string R = FormatLogRecordXML("Http", "root.Net.Http", llWarn, "hello", nullptr, liEnter);
  EXPECT_EQ(R.find('\n'), std::string::npos);
  // The closing tags are 11 + 6 = 17 characters, so this holds when they are the very end of the
  // record, with no line end or padding after them.
  EXPECT_EQ(R.rfind("</username></log>"), R.size() - 17);
  const Children C = ReadRecord(R);
  EXPECT_EQ(Names(C), cOrder);
  EXPECT_EQ(Child(C, "indent"), "1");
  EXPECT_EQ(Child(C, "loglevel"), "3");
  EXPECT_EQ(Child(C, "logger"), "Http");
  EXPECT_EQ(Child(C, "message"), "hello");
  EXPECT_EQ(Child(C, "processid"), std::to_string(::getpid()));
  EXPECT_EQ(Child(C, "threadid"), std::to_string(QvGetCurrentThreadId()));
  EXPECT_EQ(Child(C, "username"), QvGetUserName());
  EXPECT_EQ(Child(C, "computername"), QvGetComputerName());
  EXPECT_NE(Child(C, "appname").find("/qv_tests_ipc"), std::string::npos) << Child(C, "appname");
  EXPECT_EQ(Child(C, "appname").front(), '/');
  // The form checked in TimestampForm has 10 characters of date, the "T", 8 of time, a colon and 3
  // of milliseconds: 23.
  EXPECT_EQ(Child(C, "timestamp").size(), 23u);
}

TEST(TracedeckRecord, CategoryDropsALeadingRoot) {
  // What gets cut is "root" plus its dot, in either case of letters. "rootNet" has no dot after
  // the prefix and "root" has nothing behind it, so both stay whole.
  const std::pair<std::string, std::string> Cases[] = {
      {"root.Net.Http", "Net.Http"}, {"ROOT.Net", "Net"}, {"rootNet", "rootNet"}, {"Net", "Net"}, {"root", "root"}};
  for (const auto& [Name, Category] : Cases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(Child(ReadRecord(FormatLogRecordXML("x", Name, llInfo, "m", nullptr, liNone)), "category"), Category);
  }
}

TEST(TracedeckRecord, TextsEscapedAndControlCharactersReplaced) {
  // The NUL is added as a single char because a string built from a literal ends at the first NUL,
  // which would drop the rest of the message.
  const std::string Msg = std::string("a<b & 'c' \"d\"\x01|\x1F|") + '\0' + "|\ttab\r\nline";
  const std::string R = FormatLogRecordXML("x", "root.x", llInfo, Msg, nullptr, liNone);
  EXPECT_NE(R.find("a&lt;b &amp; &apos;c&apos; &quot;d&quot;"), std::string::npos) << R;
  // XML 1.0 forbids these characters even as numeric references, so a record holding "&#1;" would
  // be refused by a conforming parser.
  EXPECT_EQ(R.find("&#1;"), std::string::npos);
  EXPECT_EQ(R.find("&#31;"), std::string::npos);
  // The message has a line break, yet the record must stay on one line. The break therefore has to
  // travel as a reference; a raw CR LF would also come back from a parser as a plain LF.
  EXPECT_EQ(R.find('\n'), std::string::npos);
  // The bytes EF BF BD are U+FFFD in UTF-8 and stand once for each of 0x01, 0x1F and NUL. Tab, CR
  // and LF are legal in XML and come back unchanged.
  EXPECT_EQ(Child(ReadRecord(R), "message"),
            "a<b & 'c' \"d\"\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD|\ttab\r\nline");
}

TEST(TracedeckRecord, TailByValue) {
  {
    SCOPED_TRACE("exception");
    EConvertError E("bad <input> & more");
    const TValue V = TValue::FromObject(&E);
    // An exception object is not serialized like other objects: its class name and message become
    // two elements, and there is no "value" element.
    const Children C = ReadRecord(FormatLogRecordXML("x", "root.x", llError, "m", &V, liNone));
    EXPECT_EQ(Names(C), WithTail(cOrder, {"exceptionclass", "exceptionmsg"}));
    EXPECT_EQ(Child(C, "exceptionclass"), E.ClassName());
    EXPECT_EQ(Child(C, "exceptionmsg"), "bad <input> & more");
  }
  {
    SCOPED_TRACE("object");
    tracedeck_test::TTraceItem Item;
    const TValue V = TValue::FromObject(&Item);
    // The expected text comes from the serializer itself. The DOM undoes one level of escaping, so
    // the "value" text must equal this XML exactly.
    const std::string Xml(QvSerialize(sfXML, V));
    const std::string R = FormatLogRecordXML("x", "root.x", llInfo, "m", &V, liNone);
    const Children C = ReadRecord(R);
    EXPECT_EQ(Names(C), WithTail(cOrder, {"value"}));
    EXPECT_EQ(Child(C, "value"), Xml);
    EXPECT_NE(Xml.find(">3</Count>"), std::string::npos) << Xml;
    EXPECT_NE(R.find("&gt;3&lt;/Count&gt;"), std::string::npos) << R;
    // Traces both layers: Name "a<b" is "a&lt;b" in the object's XML, and the record escapes that
    // ampersand again, giving "a&amp;lt;b".
    EXPECT_NE(R.find("a&amp;lt;b"), std::string::npos) << R;
  }
  {
    SCOPED_TRACE("plain value and nil object");
    const TValue V = TValue::From(std::string("it's 5"));
    EXPECT_EQ(Child(ReadRecord(FormatLogRecordXML("x", "root.x", llInfo, "m", &V, liNone)), "value"), "it's 5");
    // A typed value with no instance has nothing to serialize, so the record must fall back to the
    // plain text form of the value.
    const TValue N = TValue::FromObject(nullptr, TypeInfo<tracedeck_test::TTraceItem>());
    EXPECT_EQ(Child(ReadRecord(FormatLogRecordXML("x", "root.x", llInfo, "m", &N, liNone)), "value"),
              QvDataRecToString(N));
  }
}

TEST(TracedeckRecord, TimestampForm) {
  std::tm Tm{};
  // tm_year counts from 1900 and tm_mon from 0, so the month value 2 below is March.
  Tm.tm_year = 2024 - 1900;
  Tm.tm_mon = 2;
  Tm.tm_mday = 2;
  Tm.tm_hour = 9;
  Tm.tm_min = 5;
  Tm.tm_sec = 3;
  // With -1 mktime works out by itself whether daylight saving time applies on that date. A fixed
  // value could shift the hour in some time zones.
  Tm.tm_isdst = -1;
  const auto T = std::chrono::system_clock::from_time_t(std::mktime(&Tm)) + 7ms;
  // The expected text is local time, since mktime reads its fields as local. Milliseconds follow a
  // colon and are padded to three digits: 7 becomes "007".
  EXPECT_EQ(detail::QvTracedeckTimestamp(T), "2024-03-02T09:05:03:007");
}

TEST(TracedeckRecord, StartMessageRegistered) {
  EXPECT_NE(WM_TRACEDECK_STARTED, 0u);
  // Registering the same string again returns the same number within a session, so viewer and
  // appender can agree on the message by name; 0 would mean the registration failed.
  EXPECT_EQ(RegisterWindowMessage(cTracedeckChannelGUID), WM_TRACEDECK_STARTED);
  // The tests below create the pipe appender by this registered class name, so a missing
  // registration would break AddAppender there.
  const std::vector<std::string> N = RegisteredAppenders().Names();
  EXPECT_NE(std::find(N.begin(), N.end(), "TQvTracedeckAppenderClient"), N.end());
  EXPECT_NE(std::find(N.begin(), N.end(), "TQvTracedeckAppenderHttpClient"), N.end());
}

// ---------------------------------------------------------------------------
// The pipe appender
// ---------------------------------------------------------------------------
namespace {

// A viewer on the pipe layer: a server component on a thread of its own that keeps
// every message it receives.
class TPipeViewer {
public:
  // Returns once the server has started, so a test may expect connections right away. The server
  // is created, pumped and stopped on its own thread, and the wait also keeps the local Ready
  // alive until the thread has signalled it.
  TPipeViewer() {
    std::promise<void> Ready;
    FThread = std::thread([this, &Ready] {
      TQvNamedPipeServer S(nullptr);
      S.SetPipeName(std::string(cTracedeckChannelGUID));
      // Runs on the viewer's thread while the test thread reads the list, hence the lock.
      S.OnDataReceivedS = [this](TQvNamedPipeConnectionID, const std::string& Data) {
        std::lock_guard<std::mutex> G(FLock);
        FRecords.push_back(Data);
      };
      S.Start();
      Ready.set_value();
      while (!FStop) ProcessWindowMessages(5);
      S.Stop();
    });
    Ready.get_future().wait();
  }
  ~TPipeViewer() {
    // The flag ends the pump loop, after which the thread stops its server. The join must come
    // before the members go, because the thread uses the flag, the lock and the list.
    FStop = true;
    FThread.join();
  }
  // Hands out a copy made under the lock, so callers can index and loop over it while more records
  // arrive.
  std::vector<std::string> Records() {
    std::lock_guard<std::mutex> G(FLock);
    return FRecords;
  }
  // Satisfied by ACount or more records. A test that must rule out extra ones has to check the
  // exact size itself.
  bool WaitFor(std::size_t ACount, int AMs = 15000) {
    return PumpUntil([&] { return Records().size() >= ACount; }, AMs);
  }

private:
  // Declared first but started in the constructor's body, by which time the members below already
  // exist.
  std::thread FThread;
  std::atomic<bool> FStop{false};
  std::mutex FLock;
  std::vector<std::string> FRecords;
};

bool PipeConnected(TQvTracedeckAppenderClient* A) {
  // The reference keeps the writer alive during the check. A missing writer, or one of another
  // class, counts as not connected.
  const IRef<IQvLogPipeWriter> W = A->GetWriter();
  auto* P = W ? dynamic_cast<TQvPipeWriter*>(W.get()) : nullptr;
  return P && P->Connected();
}

}  // namespace

TEST(TracedeckPipeAppender, NoViewerNothingSent) {
  qvtest::TPipeFolder Folder;
  IRef<IQvLogger> L = TestLogger("PipeAlone");
  // The logger keeps the appender and A is merely borrowed, so it must not be used after
  // ClearAppenders.
  auto* A = static_cast<TQvTracedeckAppenderClient*>(L->AddAppender("TQvTracedeckAppenderClient", "viewer"));
  ASSERT_NE(A, nullptr);
  EXPECT_NE(A->GetWindowHandle(), 0u);
  const IRef<IQvLogPipeWriter> W = A->GetWriter();
  // The writer exists even with nobody listening; what it lacks is an active connection.
  ASSERT_TRUE(W);
  EXPECT_EQ(W->GetPipeName(), "\\\\.\\pipe\\" + std::string(cTracedeckChannelGUID));
  L->Info("nobody listens");
  // Leaves time for a connection attempt, so that the inactive state below is a result and not
  // just an early look.
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(W->GetActive());
  L->Info("still fine");
  L->ClearAppenders();
}

TEST(TracedeckPipeAppender, RecordsReachTheViewerAndResumeAfterItsRestart) {
  // Declared before the logger and the viewer, so it is destroyed after them.
  qvtest::TPipeFolder Folder;
  IRef<IQvLogger> L = TestLogger("Pipe");
  auto Viewer = std::make_unique<TPipeViewer>();
  auto* A = static_cast<TQvTracedeckAppenderClient*>(L->AddAppender("TQvTracedeckAppenderClient", "viewer"));
  // The connection comes up in the background. A record logged before it stands would be dropped
  // and the wait for it would time out.
  ASSERT_TRUE(PumpUntil([&] { return PipeConnected(A); }));

  L->Warn("first <one>");
  ASSERT_TRUE(Viewer->WaitFor(1));
  // WaitFor is content with one record; the pause gives a duplicate the time to show up before the
  // exact count is taken.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(Viewer->Records().size(), 1u);
  Children C = ReadRecord(Viewer->Records()[0]);
  EXPECT_EQ(Names(C), cOrder);
  EXPECT_EQ(Child(C, "message"), "first <one>");
  EXPECT_EQ(Child(C, "category"), "TracedeckTest.Pipe");
  EXPECT_EQ(Child(C, "logger"), "Pipe");

  // The viewer goes away: records are dropped, logging goes on; it comes back and the
  // appender finds it again by itself.
  Viewer.reset();
  // Waits until the appender has noticed the loss. Otherwise "lost" could still go into the old
  // connection, and the next wait for a connection could be met by the old one.
  ASSERT_TRUE(PumpUntil([&] { return !PipeConnected(A); }));
  L->Info("lost");
  Viewer = std::make_unique<TPipeViewer>();
  ASSERT_TRUE(PumpUntil([&] { return PipeConnected(A); }));
  L->Info("again");
  ASSERT_TRUE(Viewer->WaitFor(1));
  // The new viewer starts with an empty list, so "again" in first place shows that "lost" was
  // dropped and not queued for later.
  EXPECT_EQ(Child(ReadRecord(Viewer->Records()[0]), "message"), "again");

  // A second appender shares the writer.
  IRef<IQvLogger> L2 = TestLogger("Pipe2");
  auto* B = static_cast<TQvTracedeckAppenderClient*>(L2->AddAppender("TQvTracedeckAppenderClient", "viewer"));
  // Same writer object, although the two appenders hang on different loggers.
  EXPECT_EQ(B->GetWriter().get(), A->GetWriter().get());
  L2->ClearAppenders();
  L->ClearAppenders();
  // The references taken from GetWriter above were temporaries, so once both loggers are cleared
  // nothing here keeps the writer alive.
  EXPECT_FALSE(TQvPipeWriter::Live());
}

TEST(TracedeckPipeAppender, RecordsOfFourThreadsArriveWhole) {
  qvtest::TPipeFolder Folder;
  TPipeViewer Viewer;
  IRef<IQvLogger> L = TestLogger("PipeThreads");
  auto* A = static_cast<TQvTracedeckAppenderClient*>(L->AddAppender("TQvTracedeckAppenderClient", "viewer"));
  ASSERT_TRUE(PumpUntil([&] { return PipeConnected(A); }));
  constexpr int cThreads = 4, cEach = 50;
  // A long tail makes a record that was cut short or mixed with another visible in the last check
  // of the loop.
  const std::string Long(2000, 'x');
  std::vector<std::thread> T;
  for (int I = 0; I < cThreads; ++I)
    T.emplace_back([&, I] {
      for (int N = 0; N < cEach; ++N) L->Info(std::to_string(I) + ":" + std::to_string(N) + ":" + Long);
    });
  for (auto& Th : T) Th.join();
  ASSERT_TRUE(Viewer.WaitFor(cThreads * cEach));
  // Next[I] is the number expected next from thread I. Records of different threads may mix
  // freely, but those of one thread must keep their order: "2:7:xxx" needs Next[2] to be 7 and
  // leaves it at 8.
  std::vector<int> Next(cThreads, 0);
  for (const std::string& R : Viewer.Records()) {
    const std::string M = Child(ReadRecord(R), "message");
    std::istringstream S(M);
    int I = -1, N = -1;
    char Sep = 0;
    S >> I >> Sep >> N;
    ASSERT_TRUE(I >= 0 && I < cThreads) << M.substr(0, 40);
    EXPECT_EQ(N, Next[I]++) << "thread " << I << " out of order";
    EXPECT_EQ(M.substr(M.size() - Long.size()), Long);
  }
  L->ClearAppenders();
}

// ---------------------------------------------------------------------------
// The HTTP appender
// ---------------------------------------------------------------------------
namespace {

const std::string cLogDir = QV_IPC_TEST_DIR "/log";

struct TPost {
  std::string Path, Type, Body;
};

class THttpViewer {
public:
  THttpViewer() : FPeer({"python3", cLogDir + "/viewer_http.py"}) {}
  [[nodiscard]] std::string URL(const std::string& APath) const {
    return "http://127.0.0.1:" + std::to_string(FPeer.Port()) + APath;
  }
  // The peer lists one post per line as path, tab, type, tab, body. For "/tracedeck" and
  // "text/xml; charset=utf-8" the tabs are at A = 10 and B = 34, so the type is the 23 characters
  // from 11. The body is everything after the second tab and may hold tabs itself, but no line
  // break, which the one-line record form ensures.
  std::vector<TPost> Posts() {
    TQvWinHTTPClient C(nullptr);
    const IRef<IQvHTTPResponse> R = C.Request(httpGET, URL("/records"), true);
    std::vector<TPost> P;
    std::istringstream S(R->GetResponse());
    for (std::string Line; std::getline(S, Line);) {
      const std::size_t A = Line.find('\t'), B = Line.find('\t', A + 1);
      P.push_back({Line.substr(0, A), Line.substr(A + 1, B - A - 1), Line.substr(B + 1)});
    }
    return P;
  }

private:
  qvtest::TPeerProcess FPeer;
};

// A configuration with a single entry, the URL of the appender named "viewer"; other names and
// keys get an empty string.
class TConfig : public TInterfacedObject, public virtual IQvLogConfigurator {
public:
  explicit TConfig(std::string AURL) : FURL(std::move(AURL)) {}
  std::string GetAppenderValue(std::string_view AAppenderName, std::string_view AKey) override {
    return AAppenderName == "viewer" && AKey == "URL" ? FURL : std::string();
  }

private:
  std::string FURL;
};

}  // namespace

TEST(TracedeckHttpAppender, PostsOneRecordPerWrite) {
  THttpViewer Viewer;
  IRef<IQvLogger> L = TestLogger("Http");
  auto A = std::make_unique<TQvTracedeckAppenderHttpClient>(L.get(), "viewer");
  // Held here for the rest of the test, because SetConfig receives just the raw pointer.
  IRef<IQvLogConfigurator> Cfg(new TConfig(Viewer.URL("/tracedeck")));
  A->SetConfig(Cfg.get());
  EXPECT_EQ(A->GetURL(), Viewer.URL("/tracedeck"));
  // The logger takes ownership and A is empty afterwards, so configuring and checking the appender
  // has to come first.
  L->AddAppender(std::move(A));

  L->Error("posted & seen");
  // Read without waiting: the test counts on the post being finished when Error returns.
  std::vector<TPost> P = Viewer.Posts();
  ASSERT_EQ(P.size(), 1u);
  EXPECT_EQ(P[0].Path, "/tracedeck");
  EXPECT_EQ(P[0].Type, "text/xml; charset=utf-8");
  const Children C = ReadRecord(P[0].Body);
  EXPECT_EQ(Names(C), cOrder);
  EXPECT_EQ(Child(C, "message"), "posted & seen");
  EXPECT_EQ(Child(C, "loglevel"), "4");

  std::vector<std::thread> T;
  for (int I = 0; I < 4; ++I)
    T.emplace_back([&] {
      for (int N = 0; N < 5; ++N) L->Info("threaded");
    });
  for (auto& Th : T) Th.join();
  P = Viewer.Posts();
  // The first post plus 4 threads with 5 each makes 21.
  ASSERT_EQ(P.size(), 21u);
  for (const TPost& X : P) EXPECT_EQ(Names(ReadRecord(X.Body)), cOrder);
  L->ClearAppenders();
  EXPECT_FALSE(TQvHttpWriter::Live());
  // A writer nobody has configured starts with this local default address.
  EXPECT_EQ(TQvHttpWriter().GetURL(), "http://127.0.0.1:44488/tracedeck");
}

TEST(TracedeckHttpAppender, StopsAfterAFailedPostAndResumesOnTheStartMessage) {
  THttpViewer Viewer;
  IRef<IQvLogger> L = TestLogger("HttpGone");
  auto Owned = std::make_unique<TQvTracedeckAppenderHttpClient>(L.get(), "viewer");
  // The peer counts posts to this path but answers in a way the appender takes as a failure.
  Owned->SetURL(Viewer.URL("/gone"));
  auto* A = static_cast<TQvTracedeckAppenderHttpClient*>(L->AddAppender(std::move(Owned)));
  L->Info("one");
  // The failed post makes the appender let go of its writer, so "two" is not sent and the peer
  // still has one post.
  EXPECT_FALSE(A->GetWriter());
  L->Info("two");
  EXPECT_EQ(Viewer.Posts().size(), 1u);

  ASSERT_TRUE(PostWindowMessage(A->GetWindowHandle(), WM_TRACEDECK_STARTED, 0, 0));
  // The posted message sits in this thread's queue until it is pumped here; the handler then gives
  // the appender a writer again.
  ProcessWindowMessages(0);
  EXPECT_TRUE(A->GetWriter());
  L->Info("three");
  const std::vector<TPost> P = Viewer.Posts();
  ASSERT_EQ(P.size(), 2u);
  // "three" comes directly after "one", so the message logged during the pause was dropped and not
  // sent late.
  EXPECT_EQ(Child(ReadRecord(P[1].Body), "message"), "three");
  L->ClearAppenders();
}

TEST(TracedeckHttpAppender, NoViewerCostsLittleAndStopsSending) {
  IRef<IQvLogger> L = TestLogger("HttpNone");
  auto Owned = std::make_unique<TQvTracedeckAppenderHttpClient>(L.get(), "viewer");
  // Nothing listens on this port, so the very first post fails and the writer is gone after one
  // message.
  Owned->SetURL("http://127.0.0.1:" + std::to_string(qvtest::UnusedPort()) + "/tracedeck");
  auto* A = static_cast<TQvTracedeckAppenderHttpClient*>(L->AddAppender(std::move(Owned)));
  L->Info("nobody");
  EXPECT_FALSE(A->GetWriter());
  L->ClearAppenders();
}

TEST(TracedeckHttpAppender, SecondAppenderSharesTheFirstWriter) {
  THttpViewer Viewer;
  IRef<IQvLogger> L = TestLogger("HttpShared");
  auto First = std::make_unique<TQvTracedeckAppenderHttpClient>(L.get(), "a");
  First->SetURL(Viewer.URL("/tracedeck"));
  auto Second = std::make_unique<TQvTracedeckAppenderHttpClient>(L.get(), "b");
  Second->SetURL(Viewer.URL("/gone"));
  L->AddAppender(std::move(First));
  auto* B = static_cast<TQvTracedeckAppenderHttpClient*>(L->AddAppender(std::move(Second)));
  // The first appender's writer already exists, so the second one joins it and its own URL has no
  // effect.
  EXPECT_EQ(B->GetWriter()->GetURL(), Viewer.URL("/tracedeck"));
  L->Info("shared");
  const std::vector<TPost> P = Viewer.Posts();
  // Both appenders hang on one logger, so a single Info is posted twice, both times to the first
  // URL.
  ASSERT_EQ(P.size(), 2u);
  EXPECT_EQ(P[0].Path, "/tracedeck");
  EXPECT_EQ(P[1].Path, "/tracedeck");
  L->ClearAppenders();
}
