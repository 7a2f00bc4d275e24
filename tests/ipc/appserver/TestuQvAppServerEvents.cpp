// Session events against a live server: subscriptions, the long poll, the queue and the
// callbacks (socat as the TCP event server, a Python listener for HTTP).
#include "Components/ipc/appserver/uQvAppServerEvents.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace qv;
using namespace qvtest;
using Clock = std::chrono::steady_clock;

namespace {

// Percent-encodes each byte that is not a letter or digit, so JSON and URLs can stand in a query
// and inside the shell's quotes: a double quote becomes %22 and a space %20. The loop variable is
// unsigned because std::isalnum is undefined for negative values.
std::string Enc(const std::string& A) {
  std::string R;
  for (unsigned char C : A) {
    if (std::isalnum(C)) R += static_cast<char>(C);
    else R += Format("%%%.2X", static_cast<int>(C));
  }
  return R;
}

// A file that does not exist reads as an empty string, which the check of the refused target's
// file relies on.
std::string ReadFile(const std::filesystem::path& P) {
  std::ifstream F(P);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

/// A poll running on its own thread; Done holds when its answer came.
struct TPoll {
  // Reply and End are written by the thread and may be read only after Join. T is declared last so
  // that both exist before the thread starts.
  TReply Reply;
  Clock::time_point End;
  std::thread T;
  template <class F>
  explicit TPoll(F AFun) : T([this, AFun] {
      Reply = AFun();
      End = Clock::now();
    }) {}
  // Can be called more than once: the destructor calls it again after a test has already joined.
  void Join() {
    if (T.joinable()) T.join();
  }
  // Destroying a std::thread that is still joinable ends the process, so a test that leaves early
  // through an ASSERT waits here for its poll to finish.
  ~TPoll() { Join(); }
};

}  // namespace

class SessionEvents : public AppServerTest {
protected:
  // Has to run before Configure, which passes Manager to the server and would otherwise pass null.
  void ConfigureModules() override { Manager = new TQvAppServerSessionManager(Calc.get()); }
  void Configure(TQvAppServer& S) override {
    S.SetName("SessionEvents");
    S.SetSessionManager(Manager);
    // The hash comes from the server's own function, so the logon with "pw" matches whatever
    // scheme that function uses. Users other than alice are reported as unknown.
    S.OnGetStoredPassword = [&S](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                 std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser != "alice") return false;
      AHash = S.CalculatePasswordHash(AUser, "pw", "");
      ARole = "User";
      return true;
    };
    // The allowed targets are set before the server runs (its threads read them).
    AllowedPort = FreeLoopbackPort();
    // The ports are picked here because the list must be complete before the server runs. Nothing
    // listens on them until the callback test starts its listeners.
    HttpPort = FreeLoopbackPort();
    S.AllowedEventCallbacks()->Add("127.0.0.1:" + std::to_string(AllowedPort));
    S.AllowedEventCallbacks()->Add("127.0.0.1:" + std::to_string(HttpPort));
    S.AllowedEventCallbacks()->Add("127.0.0.1:1");  // nobody listens there
  }
  // The session id arrives as a JSON string, so the first and last characters, its quotes, are cut
  // off. A body of two characters or fewer gives an empty id. Each call logs on anew, which lets
  // one test hold several sessions of the same user.
  std::string Logon() {
    const TReply R = Curl("", "/json/SessionManager/Authenticate?userName=alice&passWord=pw");
    EXPECT_EQ(R.Status, 200) << R.Body;
    return R.Body.size() > 2 ? R.Body.substr(1, R.Body.size() - 2) : std::string();
  }
  TReply As(const std::string& AId, const std::string& APath) { return Curl("-H 'X-Session-Id: " + AId + "'", APath); }
  // An empty AEvents still sends the parameter and clears the subscriptions. An empty ACallBack
  // leaves its parameter out.
  TReply Advise(const std::string& AId, const std::string& AEvents, const std::string& ACallBack = "") {
    return As(AId, "/json/Calc/Advise?events=" + Enc(AEvents) +
                       (ACallBack.empty() ? std::string() : "&eventCallBack=" + Enc(ACallBack)));
  }
  // The path names no module, since one poll serves the whole session. ATimeOut is in
  // milliseconds, and the call blocks until an event arrives, the time is up or the session is
  // closed.
  TReply Poll(const std::string& AId, int ATimeOut) {
    return As(AId, "/json/GetEvent?timeOut=" + std::to_string(ATimeOut));
  }
  // Sent without a session id, so events reach the subscribers from outside their sessions. A
  // failed ASSERT leaves just this helper, and the calling test goes on.
  void Trigger(const std::string& AText) { ASSERT_EQ(Curl("", "/json/Calc/Trigger?Text=" + Enc(AText)).Status, 200); }

  TQvAppServerSessionManager* Manager = nullptr;
  int AllowedPort = 0;
  int HttpPort = 0;
};

TEST_F(SessionEvents, PollAnswersATriggerFromAnotherConnection) {
  const std::string Id = Logon();
  EXPECT_EQ(Advise(Id, R"([{"event":"Changed","format":"JSON"}])").Body, R"({"success": true, "timeOut": false})");
  TPoll P([&] { return Poll(Id, 5000); });
  // Gives the poll time to reach the server and wait there. Without it the trigger could come
  // first, and the test would cover the queue instead of the wake-up.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Trigger("hello \"you\"");
  const auto Triggered = Clock::now();
  P.Join();
  // End can lie before Triggered, since the poll may be answered before the trigger's own reply is
  // back. The difference is then negative and passes. The tight limit shows that the waiting poll
  // is woken and does not find the event by a slow periodic check.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(P.End - Triggered).count(), 50);
  EXPECT_EQ(P.Reply.Body, R"({"success": true, "timeOut": false, "moduleName": "Calc", "eventName": "Changed", )"
                          R"("value": {"Sender": null, "Text": "hello \"you\""}})");

  // Queued while nobody polls: answered at once, in order; XML arrives as a JSON string.
  Trigger("a");
  Trigger("b");
  EXPECT_NE(Poll(Id, 2000).Body.find(R"("Text": "a")"), std::string::npos);
  EXPECT_NE(Poll(Id, 2000).Body.find(R"("Text": "b")"), std::string::npos);
  const std::string X = Logon();
  Advise(X, R"([{"event":"Changed","format":"XML"}])");
  Trigger("<x>");
  const std::string XB = Poll(X, 2000).Body;
  // Two escapings are stacked: the text <x> becomes &lt;x&gt; in the XML, and the JSON string
  // around it writes each </ as <\/. The null sender, null in JSON, is an empty element here.
  EXPECT_NE(XB.find(R"("value": "<Changed><Sender><\/Sender><Text>&lt;x&gt;<\/Text><\/Changed>")"), std::string::npos) << XB;
}

TEST_F(SessionEvents, NonQueuingSubscriptionKeepsTheLastAndTimeOutsHold) {
  const std::string Id = Logon();
  // With "all":false a new event replaces the one still waiting, so of "one", "two" and "three" a
  // single event is left. The next poll timing out proves that the other two are gone.
  Advise(Id, R"([{"event":"Changed","all":false}])");
  for (const char* T : {"one", "two", "three"}) Trigger(T);
  EXPECT_NE(Poll(Id, 2000).Body.find(R"("Text": "three")"), std::string::npos);
  const auto Start = Clock::now();
  EXPECT_EQ(Poll(Id, 300).Body, R"({"success": false, "timeOut": true, "moduleName": "", "eventName": ""})");
  const auto Ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - Start).count();
  // The lower limit lies 20 ms under the requested 300 ms to allow for timer tolerance. The upper
  // one is wide, for slow machines.
  EXPECT_GE(Ms, 280);
  EXPECT_LT(Ms, 2000);

  // Without subscriptions nothing is queued.
  Advise(Id, "");
  // Leaving out the events parameter is accepted as well, and the session stays without
  // subscriptions.
  EXPECT_EQ(As(Id, "/json/Calc/Advise").Status, 200);
  Trigger("lost");
  EXPECT_NE(Poll(Id, 200).Body.find(R"("timeOut": true)"), std::string::npos);
}

TEST_F(SessionEvents, AFullQueueDropsTheOldest) {
  // The limit is shared by the whole process, so the old value is kept and put back at the end.
  // The checks in this body are EXPECTs, which let a failed run still reach that line.
  const int Old = QvMaxSessionEvents.exchange(3);
  const std::string Id = Logon();
  Advise(Id, R"([{"event":"Changed"}])");
  // With a limit of 3, the fourth event pushes out "1" and the fifth pushes out "2", leaving "3",
  // "4" and "5" in order. A fourth poll finds nothing.
  for (const char* T : {"1", "2", "3", "4", "5"}) Trigger(T);
  for (const char* T : {"3", "4", "5"})
    EXPECT_NE(Poll(Id, 1000).Body.find(std::string(R"("Text": ")") + T + "\""), std::string::npos) << T;
  EXPECT_NE(Poll(Id, 100).Body.find(R"("timeOut": true)"), std::string::npos);
  QvMaxSessionEvents = Old;
}

TEST_F(SessionEvents, OneEventWakesOnePollAndCloseWakesTheRest) {
  const std::string Id = Logon();
  Advise(Id, R"([{"event":"Changed"}])");
  TPoll A([&] { return Poll(Id, 4000); });
  TPoll B([&] { return Poll(Id, 4000); });
  // Both polls must be waiting before the single event is sent, or the test would not show which
  // of them wakes.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  Trigger("once");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto Closed = Clock::now();
  ASSERT_EQ(As(Id, "/json/SessionManager/CloseSession").Status, 200);
  A.Join();
  B.Join();
  const bool AGot = A.Reply.Body.find(R"("Text": "once")") != std::string::npos;
  const bool BGot = B.Reply.Body.find(R"("Text": "once")") != std::string::npos;
  // Comparing the two flags for inequality means exactly one poll got the event. It fails if both
  // did and also if neither did.
  EXPECT_NE(AGot, BGot) << A.Reply.Body << "\n" << B.Reply.Body;
  const TPoll& Other = AGot ? B : A;
  EXPECT_NE(Other.Reply.Body.find(R"("timeOut": true)"), std::string::npos) << Other.Reply.Body;
  // About 700 ms of the 4000 ms have passed when the session is closed, so a poll that was not
  // woken would run on for some 3300 ms. An answer within 1500 ms must come from the close.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Other.End - Closed).count(), 1500);
}

TEST_F(SessionEvents, TCPAndHTTPCallbacksOnlyToAllowedTargets) {
  const std::filesystem::path Lines = Dir / "tcp-lines.txt";
  const std::filesystem::path Bodies = Dir / "http-bodies.txt";
  const std::filesystem::path Refused = Dir / "refused.txt";
  // The line server answers every line with one line.
  const std::string Socat = "socat TCP-LISTEN:" + std::to_string(AllowedPort) +
                            ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'read l; echo \"$l\" >> " + Lines.string() +
                            "; echo ok' </dev/null >/dev/null 2>&1 & echo $!";
  // The result is the process id that "echo $!" prints. Its line end is trimmed before the id goes
  // into the kill command.
  const std::string SocatPid = Shell(Socat);
  // This port is never added to the allowed targets. Its listener records whatever it receives, so
  // a connection that sent data would leave a trace in the file.
  const int OtherPort = FreeLoopbackPort();
  const std::string OtherPid =
      Shell("socat TCP-LISTEN:" + std::to_string(OtherPort) + ",bind=127.0.0.1,reuseaddr,fork SYSTEM:'cat >> " +
               Refused.string() + "' </dev/null >/dev/null 2>&1 & echo $!");
  // The handler stores the content type and body first and then answers 500, so the test also
  // covers a callback whose receiver reports failure.
  const std::string Py =
      "import http.server,sys\n"
      "class H(http.server.BaseHTTPRequestHandler):\n"
      "  def do_POST(s):\n"
      "    b=s.rfile.read(int(s.headers['Content-Length']))\n"
      "    open(sys.argv[2],'ab').write(s.headers['Content-Type'].encode()+b' '+b+b'\\n')\n"
      "    s.send_response(500); s.send_header('Content-Length','0'); s.end_headers()\n"
      "  def log_message(s,*a): pass\n"
      "http.server.HTTPServer(('127.0.0.1',int(sys.argv[1])),H).serve_forever()\n";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before python3 opens it.
  std::ofstream(Dir / "listener.py") << Py;
  const std::string PyPid = Shell("python3 " + (Dir / "listener.py").string() + " " + std::to_string(HttpPort) +
                                     " " + Bodies.string() + " </dev/null >/dev/null 2>&1 & echo $!");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  const std::string T = Logon(), H = Logon(), Bad = Logon(), Dead = Logon();
  EXPECT_EQ(Advise(T, R"([{"event":"Changed"}])", "127.0.0.1:" + std::to_string(AllowedPort)).Status, 200);
  EXPECT_EQ(Advise(H, R"([{"event":"Changed"}])", "http://127.0.0.1:" + std::to_string(HttpPort) + "/cb").Status,
            200);
  // A target the host does not allow: refused, nothing subscribed, never contacted.
  for (const std::string& Target : {"127.0.0.1:" + std::to_string(OtherPort),
                                    "tcp://127.0.0.1:" + std::to_string(OtherPort),
                                    "http://127.0.0.1:" + std::to_string(OtherPort) + "/x"}) {
    const TReply R = Advise(Bad, R"([{"event":"Changed"}])", Target);
    EXPECT_EQ(R.Status, 403) << Target << " " << R.Body;
  }
  // An unsupported scheme gives 500, unlike the 403 for a well-formed target that is not on the
  // list.
  EXPECT_EQ(Advise(Bad, R"([{"event":"Changed"}])", "ftp://127.0.0.1:21").Status, 500);
  // A session whose allowed target is down does not stop the others.
  EXPECT_EQ(Advise(Dead, R"([{"event":"Changed"}])", "127.0.0.1:1").Status, 200);

  Trigger("cb");
  // A callback does not replace the queue: sessions with a TCP, an HTTP or an unreachable target
  // can all still poll the same event.
  EXPECT_NE(Poll(T, 1000).Body.find(R"("Text": "cb")"), std::string::npos);
  EXPECT_NE(Poll(H, 1000).Body.find(R"("Text": "cb")"), std::string::npos);
  EXPECT_NE(Poll(Dead, 1000).Body.find(R"("Text": "cb")"), std::string::npos);
  EXPECT_NE(Poll(Bad, 200).Body.find(R"("timeOut": true)"), std::string::npos);
  // Leaves the listeners time to write their files before they are stopped and the files are read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Shell("kill " + QvTrim(SocatPid) + " " + QvTrim(OtherPid) + " " + QvTrim(PyPid));
  // The shell's read strips the line feed and echo adds one back, so the \r in the file shows that
  // the server ended its line with CR LF.
  EXPECT_EQ(ReadFile(Lines), "{\"Sender\": null, \"Text\": \"cb\"}\r\n");  // the line as sent
  EXPECT_EQ(ReadFile(Bodies), "application/json {\"Sender\": null, \"Text\": \"cb\"}\n");
  EXPECT_EQ(ReadFile(Refused), "");
}

// An in-process listener: a component with a published method.
class TEventSink : public TComponent {
public:
  using TComponent::TComponent;
  // Called on the server's worker threads.
  void OnChanged(TObject*, std::string AText) {
    std::lock_guard G(Lock);
    FSeen += AText + ";";
  }
  std::string Seen() {
    std::lock_guard G(Lock);
    return FSeen;
  }

private:
  std::mutex Lock;
  std::string FSeen;
};
// AddEvent gets the method as text, so "OnChanged" has to be registered under that name. The
// parameter names are those of the event's own arguments.
static const TQvRegistration SinkRegistration([] {
  QvRegisterType<TEventSink>("TestEvents.TEventSink").Parent<TComponent>().Method("OnChanged", &TEventSink::OnChanged,
                                                                                  {"Sender", "Text"});
});

TEST_F(SessionEvents, InProcessListenersAndTriggerChecks) {
  auto* Sink = new TEventSink(nullptr);
  TQvAppServerCustomModule* M = Calc->Module();
  // The same listener may be added twice. Each registration has its own id and is called
  // separately, which is why one trigger gives "x;x;", and removing A leaves a single call for
  // "y".
  const int A = M->AddEvent("Changed", Sink, "OnChanged");
  const int B = M->AddEvent("Changed", Sink, "OnChanged");
  EXPECT_EQ(B, A + 1);
  EXPECT_THROW(M->AddEvent("Changed", Sink, "NoSuchMethod"), EQvAppServerException);
  Trigger("x");
  // No wait is needed, unlike with the TCP and HTTP callbacks: in-process listeners have run by
  // the time the trigger's reply arrives.
  EXPECT_EQ(Sink->Seen(), "x;x;");
  M->RemoveEvent(A);
  Trigger("y");
  EXPECT_EQ(Sink->Seen(), "x;x;y;");
  delete Sink;  // its registrations go with it
  EXPECT_EQ(M->GetEvents()->Count(), 0);
  // Would call into the deleted sink if a registration had stayed behind.
  Trigger("z");

  // Two matches the event's signature, an object and a string. Wrong has a double in place of the
  // string, and One lacks the sender. Each check below breaks one rule at a time, so the exception
  // can be put down to the name, the count, the type or the target.
  const TValue Two[] = {TValue::From<TObject*>(nullptr), TValue::From<std::string>("t")};
  const TValue Wrong[] = {TValue::From<TObject*>(nullptr), TValue::From<double>(1.5)};
  const TValue One[] = {TValue::From<std::string>("t")};
  EXPECT_THROW(M->TriggerEvent("Nope", Two, "**"), EQvAppServerException);
  EXPECT_THROW(M->TriggerEvent("Changed", One, "**"), EQvAppServerException);
  EXPECT_THROW(M->TriggerEvent("Changed", Wrong, "**"), EQvAppServerException);
  // The arguments are valid here, so the refusal comes from "*", which needs a current session.
  // This call is made directly on the test's thread, outside any request.
  EXPECT_THROW(M->TriggerEvent("Changed", Two, "*"), EQvAppServerException);  // no current session
}
