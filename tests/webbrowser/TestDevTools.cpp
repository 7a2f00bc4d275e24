// The DevTools pipe client against a real headless Chromium.
#include "Components/webbrowser/DevTools.h"

#include "tests/webbrowser/ChromiumFixture.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace qv::fmx;

namespace {

// One browser serves the whole suite, so page state and the event handler carry over from test to
// test. A start failure leaves its message in Why, and SetUp then skips each test; an exception
// with another text is passed on by ChromiumStarted and fails the suite.
class DevTools : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    qvtest::ChromiumStarted([] { Tools = new TQvDevTools(); }, Why);
  }
  static void TearDownTestSuite() {
    delete Tools;
    Tools = nullptr;
  }
  void SetUp() override { QV_SKIP_WITHOUT_CHROMIUM(Why); }
  // The answer nests the value as {"result":{"value":...}}, hence the step through "result".
  // returnByValue asks for the value itself instead of a handle to a remote object.
  static std::string Eval(const std::string& Expr) {
    IRef<IQvJSONDocument> R =
        Tools->Call("Runtime.evaluate", "{\"expression\":\"" + QvStrToJSON(Expr) + "\",\"returnByValue\":true}");
    return QvJSONText(QvJSONNode(QvJSONRoot(R), "result"), "value");
  }
  static inline TQvDevTools* Tools = nullptr;
  static inline std::string Why;
};

}  // namespace

TEST_F(DevTools, NavigationReportsItsEventsWithTheURL) {
  std::vector<std::string> Seen;
  std::string NavigatedURL;
  Tools->SetOnEvent([&](const std::string& Method, TQvJSONBase* Params) {
    Seen.push_back(Method);
    if (Method == "Page.frameNavigated") NavigatedURL = QvJSONText(QvJSONNode(Params, "frame"), "url");
  });
  const std::string URL = "data:text/html,<p>one</p>";
  Tools->Call("Page.navigate", "{\"url\":\"" + QvStrToJSON(URL) + "\"}");
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::find(Seen.begin(), Seen.end(), "Page.loadEventFired") == Seen.end() &&
         std::chrono::steady_clock::now() < Deadline)
    Tools->Poll(100);
  // The handler captures this test's locals by reference while Tools lives on for the next test,
  // so it is removed before anything can leave the function.
  Tools->SetOnEvent(nullptr);
  EXPECT_NE(std::find(Seen.begin(), Seen.end(), "Page.loadEventFired"), Seen.end());
  EXPECT_EQ(NavigatedURL, URL);
  EXPECT_EQ(Eval("document.body.textContent"), "one");
}

TEST_F(DevTools, ErrorAnswersAndDialogs) {
  try {
    Tools->Call("No.suchMethod");
    ADD_FAILURE() << "accepted";
  } catch (const EQvDevToolsError& E) {
    EXPECT_NE(E.Message().find("No.suchMethod: "), std::string::npos) << E.Message();
    EXPECT_EQ(E.ErrorCode(), E_FAIL);
  }
  // A dialog stops the page until answered; it is dismissed, so the call returns.
  EXPECT_EQ(Eval("String(confirm('sure?')) + 'x'"), "falsex");
  // The browser receives the escapes as text and evaluates them; the answer must come back as two
  // bytes for the first accented letter and three for the euro sign.
  EXPECT_EQ(Eval("'a\\u00e9\\u20ac'"), "a\xC3\xA9\xE2\x82\xAC");  // UTF-8 both ways
}

TEST(DevToolsProcess, EndsAndCleansUpWithTheObject) {
  pid_t Pid;
  std::string Dir, Why;
  {
    // The inner block ends the object's life before the checks below; Pid and Dir are copied out
    // because they are needed after that.
    std::unique_ptr<TQvDevTools> T;
    if (!qvtest::ChromiumStarted([&] { T = std::make_unique<TQvDevTools>(); }, Why)) GTEST_SKIP() << Why;
    Pid = T->ProcessId();
    Dir = T->ProfileDir();
    ASSERT_GT(Pid, 0);
    EXPECT_TRUE(std::filesystem::is_directory(Dir));
  }
  // Signal 0 only tests whether the process exists. It would still succeed on a zombie, so ESRCH
  // proves that the destructor also waited for the child.
  errno = 0;
  EXPECT_EQ(kill(Pid, 0), -1);  // ended and reaped: no zombie left
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(std::filesystem::exists(Dir));
}

TEST(DevToolsProcess, ABrowserThatCannotStartIsAClearError) {
  struct TCase {
    const char* Program;
    const char* Reason;
  };
  // The two cases fail at different points: the first program cannot be executed at all, the
  // second starts but exits with code 1 before it answers.
  const TCase Cases[] = {
      {"/nonexistent/chromium", "No such file or directory"},
      {"false", "it ended with exit code 1"},
  };
  const std::string Saved = QvGetChromiumPath();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Program);
    QvSetChromiumPath(C.Program);
    try {
      TQvDevTools T;
      ADD_FAILURE() << "started";
    } catch (const EQvDevToolsError& E) {
      // ChromiumStarted compares the first 24 characters, "Cannot start the browser", to tell a
      // skip from a failure, so a change of this wording must be made there too.
      EXPECT_EQ(E.Message(), std::string("Cannot start the browser (") + C.Program + "): " + C.Reason);
    }
  }
  QvSetChromiumPath(Saved);
}

namespace {

// The stand-in browser of standin_browser.py in one of its modes, with the file where it
// notes its process id and profile folder.
struct TStandIn {
  std::string Saved = QvGetChromiumPath();
  // One file per test process: ctest runs the tests side by side.
  std::string Info = ::testing::TempDir() + "qv_standin_info_" + std::to_string(::getpid()) + ".txt";
  // Must be constructed before the TQvDevTools it is meant for, because the path and the variables
  // have to be in place when the browser starts. Saved is initialized before this body replaces
  // the path.
  explicit TStandIn(const char* Mode) {
    ::setenv("QV_STANDIN_MODE", Mode, 1);
    ::setenv("QV_STANDIN_INFO", Info.c_str(), 1);
    QvSetChromiumPath(QV_STANDIN_BROWSER);
  }
  ~TStandIn() {
    QvSetChromiumPath(Saved);
    ::unsetenv("QV_STANDIN_MODE");
    ::unsetenv("QV_STANDIN_INFO");
    std::filesystem::remove(Info);
  }
  // Reads two fields separated by white space. If the file cannot be opened, both arguments keep
  // their values, which is why the caller starts with Pid = 0.
  void Noted(pid_t& Pid, std::string& Dir) const {
    std::ifstream In(Info);
    In >> Pid >> Dir;
  }
};

}  // namespace

TEST(DevToolsProcess, AStartThatFailsOnAMalformedAnswerEndsTheBrowser) {
  TStandIn S("bad-start");
  try {
    TQvDevTools T;
    ADD_FAILURE() << "started";
  } catch (const EQvDevToolsError& E) {
    EXPECT_EQ(E.Message(), std::string("Cannot start the browser (") + QV_STANDIN_BROWSER +
                               "): Target.createTarget: refused");
  }
  pid_t Pid = 0;
  std::string Dir;
  S.Noted(Pid, Dir);
  // Has to stop the test here: kill with process id 0 addresses the caller's own process group and
  // would succeed.
  ASSERT_GT(Pid, 0);
  errno = 0;
  EXPECT_EQ(kill(Pid, 0), -1);  // ended and reaped
  EXPECT_EQ(errno, ESRCH);
  EXPECT_FALSE(Dir.empty());
  EXPECT_FALSE(std::filesystem::exists(Dir));
}

TEST(DevToolsProcess, MalformedMessagesAreDroppedAndReadingGoesOn) {
  TStandIn S("bad-each");
  TQvDevTools T;
  std::vector<std::string> Bad, Events;
  T.SetOnBadMessage([&](const std::string& Why) { Bad.push_back(Why); });
  T.SetOnEvent([&](const std::string& Method, TQvJSONBase* Params) { Events.push_back(Method + " " + QvJSONText(Params, "of")); });
  for (const char* M : {"Runtime.one", "Runtime.two"}) {
    IRef<IQvJSONDocument> R = T.Call(M);
    EXPECT_EQ(QvJSONText(QvJSONRoot(R), "echo"), M);
  }
  // One bad message comes with each of the two calls; both calls still got their own answer above.
  EXPECT_EQ(T.DroppedMessages(), 2);
  EXPECT_EQ(Bad.size(), 2u);
  // The events follow their answers and may still be on the way.
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Events.size() < 2 && std::chrono::steady_clock::now() < Deadline) T.Poll(100);
  EXPECT_EQ(Events, (std::vector<std::string>{"Page.loadEventFired Runtime.one", "Page.loadEventFired Runtime.two"}));
}

TEST(DevToolsReader, SplitsParsesAndDropsWhatDoesNotParse) {
  TQvDevToolsReader R;
  IRef<IQvJSONDocument> D;
  using namespace std::literals;
  // The sv suffix keeps the embedded zero bytes that separate messages; a plain C string would end
  // at the first one. The input holds three complete messages and the start of a fourth.
  R.Append("{\"id\":1}\0{bad\0[1]\0{\"method\":"sv);
  ASSERT_TRUE(R.Next(D));
  EXPECT_EQ(QvJSONText(QvJSONRoot(D), "id"), "1");
  EXPECT_FALSE(R.Next(D));  // "{bad" and the array dropped, the last one incomplete
  EXPECT_EQ(R.Dropped(), 2);
  // The reason belongs to the latest drop, here the array [1], which is valid JSON but no object.
  EXPECT_EQ(R.LastDropReason(), "not a JSON object");
  // Completes the held-back piece to {"method":"x"}, so an incomplete message must survive a Next
  // that returned false.
  R.Append("\"x\"}\0"sv);
  ASSERT_TRUE(R.Next(D));
  EXPECT_EQ(QvJSONText(QvJSONRoot(D), "method"), "x");
  EXPECT_EQ(R.Pending(), 0u);
}
