// Sessions and the session manager: ids, names, value stores, shared user values, the
// timed lock, the list, time-outs on the one timer service (with a held lock and with
// thousands of sessions), and the web methods of "SessionManager" driven with curl.
#include "Components/ipc/appserver/uQvAppServerSessionManager.h"
#include "Components/common/uQvHash.h"
#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

using namespace qv;
using namespace qvtest;
using namespace std::chrono_literals;

namespace {

// Plain range checks on ASCII keep the result independent of the locale. An empty text passes, so
// the tests that call this also check the length of the id or token.
bool IsAlnum(const std::string& A) {
  for (char C : A)
    if (!((C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z') || (C >= '0' && C <= '9'))) return false;
  return true;
}

// The Linux directory /proc/self/task holds one entry per live thread of the process, so counting
// the entries counts the threads, including those started by libraries.
int ThreadCount() {
  int N = 0;
  for ([[maybe_unused]] const auto& E : std::filesystem::directory_iterator("/proc/self/task")) ++N;
  return N;
}

// Waits up to ALimit for ACond.
template <class F>
bool WaitFor(F ACond, std::chrono::milliseconds ALimit) {
  // The steady clock is used because a change of the system time must not shorten or stretch the
  // wait.
  const auto End = std::chrono::steady_clock::now() + ALimit;
  while (std::chrono::steady_clock::now() < End) {
    if (ACond()) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last check after the deadline catches a condition that became true during the final 20 ms
  // sleep. With a limit of zero it is the only check made.
  return ACond();
}

// A manager on its own owner, with a server made first (a manager takes its loggers).
class SessionManagerTest : public ::testing::Test {
protected:
  // The manager is created with Owner as its owner, so it is freed with Owner and the fixture
  // keeps just a plain pointer to it.
  void SetUp() override {
    Server = std::make_unique<TQvAppServer>(nullptr);
    Owner = std::make_unique<TComponent>(nullptr);
    Manager = new TQvAppServerSessionManager(Owner.get());
    Server->SetSessionManager(Manager);
  }
  // The current session is cleared before its manager goes. SESSIONTIMEOUT is shared by the whole
  // program and one test lowers it to 2, so it is put back to 300 here. Owner, and the manager
  // with it, is then released ahead of the server, the reverse of the order in SetUp.
  void TearDown() override {
    SetSession(nullptr);
    SESSIONTIMEOUT = 300;
    Owner.reset();
    Server.reset();
  }
  // Reaches the class behind the interface for members such as GetSessionHash and SetLogonName. S
  // must not be null. The answer is null when the implementor is of another class, and it holds no
  // reference, so S has to outlive it.
  TQvAppServerSession* Obj(const IRef<IQvAppServerSession>& S) {
    return dynamic_cast<TQvAppServerSession*>(S->Implementor());
  }
  std::unique_ptr<TQvAppServer> Server;
  std::unique_ptr<TComponent> Owner;
  TQvAppServerSessionManager* Manager = nullptr;
};

// A component that reports its destruction.
class TWatched : public TComponent {
public:
  // The flag is written in the destructor, so the variable behind AFreed must live longer than the
  // component, including one that is freed late by its owner.
  explicit TWatched(bool* AFreed, TComponent* AOwner = nullptr) : TComponent(AOwner), FFreed(AFreed) {}
  ~TWatched() override { *FFreed = true; }

private:
  bool* FFreed;
};

TEST(GenerateSessionToken, FortyLettersAndDigitsNeverRepeating) {
  // A set drops duplicates, so 2000 entries after 2000 inserts prove that no token came twice.
  std::set<std::string> Seen;
  for (int N = 0; N < 2000; ++N) {
    const std::string T = GenerateSessionToken();
    ASSERT_EQ(T.size(), 40u);
    ASSERT_TRUE(IsAlnum(T)) << T;
    Seen.insert(T);
  }
  EXPECT_EQ(Seen.size(), 2000u);
}

TEST_F(SessionManagerTest, IdsNamesAndLanguage) {
  // The escaped literal is the text D\U: the part before the backslash becomes the domain and the
  // part after it the user name.
  const IRef<IQvAppServerSession> S = Manager->CreateSession("D\\U", "User", false);
  const IRef<IQvAppServerSession> T = Manager->CreateSession("bob", "User", true);
  EXPECT_EQ(S->GetSessionId().size(), 40u);
  EXPECT_TRUE(IsAlnum(S->GetSessionId()));
  EXPECT_EQ(T->GetSessionId().size(), 40u);
  // A temporary id has the same length of 40 but starts with an exclamation mark, which is why
  // IsAlnum is asked for S and not for T.
  EXPECT_EQ(T->GetSessionId()[0], '!');
  EXPECT_EQ(Obj(S)->GetSessionHash(), QvHashString(S->GetSessionId()));
  EXPECT_EQ(S->GetDomainName(), "D");
  EXPECT_EQ(S->GetUserName(), "U");
  EXPECT_EQ(S->GetUserAlias(), "U");
  Obj(S)->SetLogonName("plain");  // the user name stays, the domain goes
  EXPECT_EQ(S->GetDomainName(), "");
  EXPECT_EQ(S->GetUserName(), "U");
  EXPECT_EQ(S->GetUserAlias(), "U");
  EXPECT_EQ(S->GetLogonName(), "plain");
  EXPECT_EQ(Obj(S)->GetLanguageId(), 9);
  EXPECT_EQ(Obj(S)->GetRemoteIp(), "0.0.0.0");  // made outside a request
  EXPECT_EQ(Obj(T)->GetLanguageId(), 9);
  // A temporary session refuses a time-out, and below it refuses user values as well. Both belong
  // to sessions that last.
  EXPECT_THROW(T->SetSessionTimeOut(10), Exception);
  // The message is compared too, which needs a try block. The ADD_FAILURE reports the case in
  // which nothing is thrown.
  try {
    (void)T->GetUserValues();
    ADD_FAILURE();
  } catch (const ENotSupportedException& E) {
    EXPECT_EQ(E.Message(), "User values are not supported by temporary sessions!");
  }
}

TEST_F(SessionManagerTest, ValueStoresDisposeWhatTheyOwn) {
  const IRef<IQvAppServerSession> S = Manager->CreateSession("alice", "User", false);
  // The rows show where emptiness ends: an empty text and the number 0 are values, while an unset
  // TValue, an empty Variant and a null object count as nothing stored.
  struct TCase {
    const char* Name;
    TValue Value;
    bool Has;
  } const Cases[] = {
      {"empty", TValue(), false},
      {"variant-empty", TValue::From<Variant>(Variant()), false},
      {"variant", TValue::From<Variant>(Variant(3)), true},
      {"nil-object", TValue::FromObject(nullptr), false},
      {"text", TValue::From<std::string>(""), true},
      {"number", TValue::From<int>(0), true},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    S->SetValue(C.Name, C.Value);
    EXPECT_EQ(S->HasValue(C.Name), C.Has);
  }
  EXPECT_FALSE(S->HasValue("never-set"));
  EXPECT_TRUE(S->GetValue("never-set").IsEmpty());

  // An interface is held by one reference while stored.
  IRef<TQvObject> I(new TQvObject());
  // The count is compared with its starting value, not with a fixed number. The temporary
  // references in the SetValue statement are gone when it ends, so the one extra reference left
  // belongs to the store.
  const int Before = I->GetRefCount();
  S->SetValue("intf", TValue::From<IRef<IQvObject>>(IRef<IQvObject>(I.get())));
  EXPECT_EQ(I->GetRefCount(), Before + 1);
  S->ClearValue("intf");
  EXPECT_EQ(I->GetRefCount(), Before);

  // An ownerless component goes when its value is replaced; an owned one stays.
  bool FreedA = false, FreedB = false;
  // Keeper is declared after the two flags and so is destroyed before them. It frees the component
  // behind Owned at the end of the test, and that destructor still writes to FreedB.
  TComponent Keeper(nullptr);
  auto* Owned = new TWatched(&FreedB, &Keeper);
  S->SetValue("comp", TValue::FromObject(new TWatched(&FreedA)));
  // Storing under a name already in use disposes of the old value first held there, which frees
  // the ownerless component. The new value has an owner, so clearing it later leaves it alive.
  S->SetValue("comp", TValue::FromObject(Owned));
  EXPECT_TRUE(FreedA);
  S->ClearValue("comp");
  EXPECT_FALSE(FreedB);

  // Close frees the ownerless components left.
  bool FreedC = false;
  S->SetValue("left", TValue::FromObject(new TWatched(&FreedC)));
  S->Close();
  EXPECT_TRUE(FreedC);
  // The loop above stored 3 under this name and nothing cleared it since, so its absence shows
  // that Close empties the store and does not just free components.
  EXPECT_FALSE(S->HasValue("variant"));
}

TEST_F(SessionManagerTest, UserValuesAreSharedPerLogonName) {
  const IRef<IQvAppServerSession> A1 = Manager->CreateSession("alice", "User", false);
  const IRef<IQvAppServerSession> A2 = Manager->CreateSession("alice", "User", false);
  const IRef<IQvAppServerSession> B = Manager->CreateSession("bob", "User", false);
  A1->GetUserValues()->SetValue("colour", TValue::From<std::string>("blue"));
  EXPECT_EQ(A2->GetUserValues()->GetValue("colour").AsString(), "blue");
  // Comparing the addresses shows that both sessions use one and the same store, not two stores
  // with equal content.
  EXPECT_EQ(A1->GetUserValues().get(), A2->GetUserValues().get());
  EXPECT_FALSE(B->GetUserValues()->HasValue("colour"));
}

TEST_F(SessionManagerTest, ListFindAndClose) {
  std::vector<std::string> Created;
  // The handler records just the names that begin with "cb-", so the sessions b, c and d created
  // further down do not reach the list.
  AddOnSessionCreated([&](const IRef<IQvAppServerSession>& S) {
    if (S->GetLogonName().rfind("cb-", 0) == 0) Created.push_back(S->GetLogonName());
  });
  const IRef<IQvAppServerSession> A = Manager->CreateSession("cb-alice", "User", false);
  const IRef<IQvAppServerSession> T = Manager->CreateSession("cb-temp", "User", true);
  EXPECT_EQ(Created, (std::vector<std::string>{"cb-alice", "cb-temp"}));  // temporary ones too
  EXPECT_EQ(Session(), Obj(T));                                          // the newest is current
  EXPECT_EQ(Manager->Count(), 1);                                        // temporary ones are not listed
  EXPECT_EQ(Manager->FindSessionById(A->GetSessionId()).get(), A.get());
  EXPECT_EQ(Manager->FindSessionById(T->GetSessionId()), nullptr);
  EXPECT_EQ(Manager->FindSessionById(""), nullptr);
  EXPECT_EQ(Manager->FindSession("cb-alice", A->GetSessionId()).get(), A.get());
  // The id is right and the logon name is wrong, so nothing is found: FindSession wants both to
  // match.
  EXPECT_EQ(Manager->FindSession("other", A->GetSessionId()), nullptr);
  EXPECT_EQ(Manager->FindSessionByLogonName("cb-alice").get(), A.get());
  EXPECT_EQ(Manager->GetSession(0).get(), A.get());
  // GetSesssion by index demands that the calling thread holds the lock, since an index means
  // little while other threads can change the list. GetSession above is called without it.
  Manager->Lock("test", 5000);
  EXPECT_EQ(Manager->GetSesssion(0).get(), A.get());
  bool Refused = false;
  // The refusal depends on who holds the lock, not on whether it is held, so the call has to come
  // from a second thread. The immediate join makes the plain bool Refused readable afterwards.
  std::thread([&] {  // another thread while this one holds the lock
    try {
      (void)Manager->GetSesssion(0);
    } catch (const Exception& E) {
      Refused = E.Message() == "You must lock the sessionmanager before you can get a session!";
    }
  }).join();
  EXPECT_TRUE(Refused);
  Manager->Unlock();

  // The marker as logon name with an ordinary id closes a session of that name: none.
  Manager->CloseSessionByName(TQvAppServerSessionManager::cAllSessions, A->GetSessionId());
  EXPECT_TRUE(A->GetActive());
  Manager->CloseSessionByName("cb-alice", A->GetSessionId());
  EXPECT_FALSE(A->GetActive());
  EXPECT_EQ(Manager->Count(), 0);  // closed sessions leave the list
  EXPECT_EQ(Manager->FindSessionById(A->GetSessionId()), nullptr);

  // A session closed by its holder leaves the list too; the marker closes all.
  const IRef<IQvAppServerSession> B = Manager->CreateSession("b", "User", false);
  const IRef<IQvAppServerSession> C = Manager->CreateSession("c", "User", false);
  B->Close();
  // B left the list by its own Close, so the one session counted here is C.
  EXPECT_EQ(Manager->Count(), 1);
  Manager->CloseSessionByName(TQvAppServerSessionManager::cAllSessions, TQvAppServerSessionManager::cAllSessions);
  EXPECT_FALSE(C->GetActive());
  EXPECT_EQ(Manager->Count(), 0);

  // A changed id is found under the new id only.
  const IRef<IQvAppServerSession> D = Manager->CreateSession("d", "User", false);
  // The old id is copied before it changes, so that the lookup below can show that the manager's
  // list follows the change and keeps no entry under the former id.
  const std::string Old = D->GetSessionId();
  D->SetSessionId("NEWID");
  EXPECT_EQ(Manager->FindSessionById(Old), nullptr);
  EXPECT_EQ(Manager->FindSessionById("NEWID").get(), D.get());
}

// A host's session whose Close counts.
std::atomic<int> HostCloses{0};
class THostSession : public TQvAppServerSession {
public:
  using TQvAppServerSession::TQvAppServerSession;
  // The count goes up first and the inherited Close still does the real work. A session that
  // overrides Close without calling the inherited one would not be closed at all.
  void Close() override {
    ++HostCloses;
    TQvAppServerSession::Close();
  }
};

TEST_F(SessionManagerTest, OnCreateSessionMayAnswerItsOwnSession) {
  // The handler gets the manager, the logon name and the temporary flag, and its answer is the
  // session that CreateSession returns. A null answer, tried at the end of this test, makes
  // CreateSession fall back to its own class.
  Manager->OnCreateSession = [](TQvAppServerSessionManager* M, const std::string& U, bool Temp) {
    return IRef<IQvAppServerSession>(new THostSession(M, U, Temp));
  };
  {
    const IRef<IQvAppServerSession> S = Manager->CreateSession("host", "User", false);
    EXPECT_NE(dynamic_cast<THostSession*>(Obj(S)), nullptr);
    // With the current session cleared and the list emptied by the next call, S goes at the end of
    // the block as a session already closed, which is the case in which a second Close could slip
    // in.
    SetSession(nullptr);
    Manager->CloseSessionByName(TQvAppServerSessionManager::cAllSessions, TQvAppServerSessionManager::cAllSessions);
  }
  EXPECT_EQ(HostCloses.load(), 1);  // closed once, not again when it goes
  {
    // The last reference of a session still active closes it through the descendant.
    IRef<IQvAppServerSession> S(new THostSession(nullptr, "loose", false));
    S = nullptr;
  }
  EXPECT_EQ(HostCloses.load(), 2);
  Manager->OnCreateSession = [](TQvAppServerSessionManager*, const std::string&, bool) {
    return IRef<IQvAppServerSession>();  // the manager makes a plain one
  };
  EXPECT_NE(Manager->CreateSession("plain", "User", false), nullptr);
}

TEST_F(SessionManagerTest, LockFailureNamesTheHolder) {
  std::atomic<bool> Held{false}, Release{false};
  std::thread Holder([&] {
    // The thread is named before it takes the lock because the expected error text quotes this
    // name next to the text given to Lock.
    QvSetThreadName("holder-thread");
    Manager->Lock("Holder.Work", 5000);
    // Held is set only after Lock has returned. The main thread waits for it, so its own attempt
    // cannot come first.
    Held = true;
    while (!Release) std::this_thread::sleep_for(5ms);
    Manager->Unlock();
  });
  while (!Held) std::this_thread::sleep_for(5ms);
  const auto T0 = std::chrono::steady_clock::now();
  try {
    Manager->Lock("Other", 300);
    ADD_FAILURE() << "locked";
    // Should the lock be granted against expectation, it is given back, so that the holder's
    // thread and the last lines of the test do not hang on it.
    Manager->Unlock();
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "Failed to get a SessionManagerLock!\r\nThe session is already locked by: Holder.Work (Thread: holder-thread)!");
  }
  // The attempt must use up its limit of 300 ms before it fails. The check asks for 280 ms to
  // leave 20 ms for the coarseness of timers.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, 280ms);
  Release = true;
  Holder.join();
  // A limit of 0 is enough when the lock is free: the joined thread has released it, so no waiting
  // is needed.
  EXPECT_NO_THROW(Manager->Lock("again", 0));
  Manager->Unlock();
}

// ---------------------------------------------------------------------------
// Time-outs
// ---------------------------------------------------------------------------
TEST_F(SessionManagerTest, TimeOutsCloseAndUnlist) {
  // Set before the sessions are made, because the default is read at creation. A value of 2 is
  // raised to 5 there, whereas SetSessionTimeOut below takes 1 as given.
  SESSIONTIMEOUT = 2;
  const IRef<IQvAppServerSession> Idle = Manager->CreateSession("idle", "User", false);
  const IRef<IQvAppServerSession> Busy = Manager->CreateSession("busy", "User", false);
  const IRef<IQvAppServerSession> Paused = Manager->CreateSession("paused", "User", false);
  SetSession(nullptr);
  EXPECT_EQ(Idle->GetSessionTimeOut(), 5);  // at least 5 seconds at creation
  Idle->SetSessionTimeOut(1);
  Busy->SetSessionTimeOut(1);
  Paused->SetSessionTimeOut(1);
  // The stopped timer keeps its time-out of 1 second but does not run, so the session outlives the
  // idle one without being reset.
  Paused->StopSessionTimer();
  const auto T0 = std::chrono::steady_clock::now();
  // Eight steps of 250 ms last 2000 ms, twice the time-out. Idle runs out about halfway, while
  // Busy never goes more than about 250 ms without a reset.
  for (int N = 0; N < 8; ++N) {  // 2 s of requests every 250 ms
    std::this_thread::sleep_for(250ms);
    Busy->ResetSessionTimer();
  }
  EXPECT_FALSE(Idle->GetActive());
  EXPECT_TRUE(Busy->GetActive());
  EXPECT_TRUE(Paused->GetActive());
  EXPECT_EQ(Manager->FindSessionById(Idle->GetSessionId()), nullptr);
  EXPECT_EQ(Manager->Count(), 2);
  EXPECT_TRUE(WaitFor([&] { return !Busy->GetActive(); }, 3000ms));
  // The last reset comes about 2000 ms after T0 and the time-out adds 1000 ms, so Busy ends near
  // 3000 ms. The bound of 2900 ms leaves some tolerance and still rules out an end counted from an
  // earlier reset.
  EXPECT_GE(std::chrono::steady_clock::now() - T0, 2900ms);  // a second after its last reset
  Paused->StartSessionTimer();
  EXPECT_TRUE(WaitFor([&] { return !Paused->GetActive(); }, 3000ms));
  EXPECT_EQ(Manager->Count(), 0);
}

// A time-out that cannot take the manager's lock tries again until it can.
TEST_F(SessionManagerTest, TimeOutWaitsForTheLock) {
  const IRef<IQvAppServerSession> S = Manager->CreateSession("locked", "User", false);
  SetSession(nullptr);
  std::atomic<bool> Release{false};
  std::thread Holder([&] {
    Manager->Lock("Holder", 5000);
    while (!Release) std::this_thread::sleep_for(5ms);
    Manager->Unlock();
  });
  // Gives the holder's thread time to take the lock before the short time-out is set. Otherwise
  // the session could be closed before anybody holds the lock.
  std::this_thread::sleep_for(50ms);
  S->SetSessionTimeOut(1);
  // Waiting 2 seconds for a time-out of 1 second means that it came due about a second before the
  // check and was held back for that long.
  std::this_thread::sleep_for(2000ms);
  EXPECT_TRUE(S->GetActive());  // still locked out
  Release = true;
  Holder.join();
  EXPECT_TRUE(WaitFor([&] { return !S->GetActive(); }, 2000ms));
  EXPECT_EQ(Manager->Count(), 0);
}

// Thousands of sessions share the one timer thread; sessions that go leave it.
TEST_F(SessionManagerTest, ManySessionsOneTimerThread) {
  // The timer count covers the whole process, so the test measures against this starting value and
  // not against zero.
  const std::size_t Timers = detail::QvSessionTimerCount();
  (void)Manager->CreateSession("warm-up", "User", false);  // the timer thread runs from here on
  SetSession(nullptr);
  // Taken after the warm-up session, when the timer thread already runs. The later comparison then
  // fails if even one more thread is started for the 5000 sessions.
  const int Threads = ThreadCount();
  {
    std::vector<IRef<IQvAppServerSession>> Keep;
    // N % 50 spreads the sessions over 50 logon names, u0 to u49, with 100 sessions for each name.
    // Keep holds a reference to each of them until the block ends.
    for (int N = 0; N < 5000; ++N) Keep.push_back(Manager->CreateSession("u" + std::to_string(N % 50), "User", false));
    SetSession(nullptr);
    EXPECT_EQ(ThreadCount(), Threads);
    // The 5000 sessions of the loop and the warm-up session make 5001 timers on top of the
    // starting value.
    EXPECT_EQ(detail::QvSessionTimerCount(), Timers + 5001);
    EXPECT_EQ(Manager->Count(), 5001);
    Manager->CloseSessionByName(TQvAppServerSessionManager::cAllSessions, TQvAppServerSessionManager::cAllSessions);
  }
  EXPECT_EQ(detail::QvSessionTimerCount(), Timers);
  // Sessions dropped while their time-out comes due go without a trace.
  for (int N = 0; N < 200; ++N) {
    IRef<IQvAppServerSession> S = Manager->CreateSession("short", "User", false);
    // A time-out of 0 is due at once, while S gives up its reference at the end of the same pass.
    // The timer thread and this thread thus meet on the same session, 200 times over.
    S->SetSessionTimeOut(0);
  }
  SetSession(nullptr);
  EXPECT_TRUE(WaitFor([&] { return Manager->Count() == 0; }, 3000ms));
}

// ---------------------------------------------------------------------------
// The web methods over HTTP
// ---------------------------------------------------------------------------
class SessionWeb : public AppServerTest {
protected:
  // Has to run before Configure, which hands Manager to the server. The manager is owned by Calc
  // and is freed with it.
  void ConfigureModules() override {
    Manager = new TQvAppServerSessionManager(Calc.get());
  }
  void Configure(TQvAppServer& S) override {
    S.SetName("SessionWeb");
    S.SetSessionManager(Manager);
    S.SetUseSessionCookies(true);
    // Two users exist: alice with the role User and root as administrator. Answering false means
    // that the user is unknown. The hash is computed by the server itself, so it fits the way in
    // which the server checks a password.
    S.OnGetStoredPassword = [&S](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                 std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser != "alice" && AUser != "root") return false;
      AHash = S.CalculatePasswordHash(AUser, AUser == "root" ? "pw2" : "pw-secret", "");
      ARole = AUser == "root" ? "administrator" : "User";
      return true;
    };
    IRef<IQvLogger> Root = Logger();
    // The lowest level lets everything reach the appender, so that a search for the password or
    // the id in the kept text covers the trace lines too.
    Root->SetLevel(llTrace);
    // The logger takes ownership of the appender. Keep only borrows it and is valid until
    // ClearAppenders runs in TearDown.
    Keep = static_cast<TKeepAppender*>(Root->AddAppender(std::make_unique<TKeepAppender>(Root.get(), "keep-all")));
  }
  void TearDown() override {
    AppServerTest::TearDown();
    // The logger is shared by the tests of the process, so the appender and the trace level added
    // in Configure are taken off again.
    Logger()->ClearAppenders();
    Logger()->ResetLevel();
  }
  // A text as the JSON writer puts it into a string ("/" escaped).
  static std::string InJSON(std::string A) {
  // The step of 2 passes over the inserted backslash and the slash itself. In "a/b" the slash is
  // found at 1 and moves to 2, and the search goes on at 3. A smaller step would find the same
  // slash without end.
  for (std::size_t P = 0; (P = A.find('/', P)) != std::string::npos; P += 2) A.insert(P, "\\");
  return A;
}

// The id answered by Authenticate (a JSON string).
  std::string Logon(const std::string& AUser, const std::string& APassword) {
    const TReply R = Curl("-X POST -H 'Content-Type: application/json' -d '{\"userName\":\"" + AUser +
                              "\",\"passWord\":\"" + APassword + "\"}'",
                          "/json/SessionManager/Authenticate");
    EXPECT_EQ(R.Status, 200) << R.Body;
    // Cuts off the two quotes around the JSON string. A body of two characters or fewer holds no
    // id and gives an empty text instead of an invalid range.
    return R.Body.size() > 2 ? R.Body.substr(1, R.Body.size() - 2) : std::string();
  }
  TReply As(const std::string& AId, const std::string& APath, const std::string& AArgs = "") {
    return Curl("-H 'X-Session-Id: " + AId + "' " + AArgs, APath);
  }
  TQvAppServerSessionManager* Manager = nullptr;
  TKeepAppender* Keep = nullptr;
};

TEST_F(SessionWeb, AuthenticateAndCallWithTheSession) {
  const TReply R = Curl("-X POST -H 'Content-Type: application/json' -d '{\"userName\":\"alice\",\"passWord\":\"pw-secret\"}'",
                        "/json/SessionManager/Authenticate");
  ASSERT_EQ(R.Status, 200) << R.Body;
  const std::string Id = R.Body.substr(1, R.Body.size() - 2);
  EXPECT_EQ(Id.size(), 40u);
  EXPECT_EQ(R.Header("Set-Cookie"), "X-Session-Id=" + Id + "; Path=/; SameSite=Lax");
  EXPECT_EQ(As(Id, "/json/Calc/Whoami").Body, "\"alice\"");
  // Without a session the caller is unknown and gets 401. On the next line alice is known but
  // lacks the role, which gives 403.
  EXPECT_EQ(Curl("", "/json/Calc/Whoami").Status, 401);
  EXPECT_EQ(As(Id, "/json/Calc/AdminOnly").Status, 403);

  // By GET too (what JSONP can do); the password reaches no log.
  const TReply G = Curl("", "/json/SessionManager/Authenticate?userName=alice&passWord=pw-secret");
  EXPECT_EQ(G.Status, 200) << G.Body;
  const TReply J = Curl("", "/jsonp/SessionManager/Authenticate?userName=alice&passWord=pw-secret&callback=cb");
  // Searching backwards from position 0 tests whether the body starts with this text. The rest is
  // left out because it holds a new id.
  EXPECT_EQ(J.Body.rfind("/**/cb({\"success\": true, \"value\": \"", 0), 0u) << J.Body;
  const TReply Bad = Curl("", "/json/SessionManager/Authenticate?userName=alice&passWord=nope");
  EXPECT_EQ(Bad.Status, 404);
  EXPECT_NE(Bad.Body.find("Invalid username and or password!"), std::string::npos);

  const TReply Info = As(Id, "/json/SessionManager/GetCurrentSession");
  EXPECT_NE(Info.Body.find("\"sessionHash\":\"" + InJSON(QvHashString(Id)) + "\""), std::string::npos) << Info.Body;
  EXPECT_NE(Info.Body.find("\"userName\":\"alice\""), std::string::npos) << Info.Body;
  // The answer identifies the session by its hash alone. The id itself would be enough to act as
  // alice, so it must not appear.
  EXPECT_EQ(Info.Body.find(Id), std::string::npos);
  EXPECT_EQ(Curl("", "/json/SessionManager/GetCurrentSession").Status, 403);
  EXPECT_NE(Curl("-u alice:pw-secret", "/json/SessionManager/GetCurrentSession").Body.find("\"temporary\":true"),
            std::string::npos);

  // The server's threads may still write to the kept text, so it is read under the appender's own
  // lock.
  std::lock_guard L(Keep->Lock);
  // Proves that the call was logged at all. Without this line an empty log would pass the two
  // checks for the password and the id.
  EXPECT_NE(Keep->Text.find("Authenticate(alice)"), std::string::npos);
  EXPECT_EQ(Keep->Text.find("pw-secret"), std::string::npos) << Keep->Text;
  EXPECT_EQ(Keep->Text.find(Id), std::string::npos);
}

// A call that names no session never waits for the manager's lock; one that names a
// session is looked up under it.
TEST_F(SessionWeb, OnlyCallsNamingASessionTakeTheManagersLock) {
  const std::string Id = Logon("alice", "pw-secret");
  // The test's own thread holds the lock while the server answers on another one, so the anonymous
  // call below could not finish if it needed the lock.
  Manager->Lock("test holds the lock", 5000);
  EXPECT_EQ(Curl("", "/json/Calc/Add?A=1&B=2").Body, "3");
  std::atomic<bool> Done{false};
  TReply Named;
  std::thread Caller([&] {
    Named = As(Id, "/json/Calc/Whoami");
    Done = true;
  });
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(Done);
  Manager->Unlock();
  // Named is an ordinary object written by the other thread and may be read only after the join.
  Caller.join();
  EXPECT_EQ(Named.Body, "\"alice\"");
}

TEST_F(SessionWeb, TransportLogonSessionsAndNewSession) {
  // Basic and Digest requests get temporary sessions; NewSession makes a lasting one.
  EXPECT_EQ(Curl("-u alice:pw-secret", "/json/Calc/Whoami").Body, "\"alice\"");
  EXPECT_EQ(Curl("--digest -u alice:pw-secret", "/json/Calc/Whoami").Body, "\"alice\"");
  // The Basic and the Digest call have both been answered by now, and neither left a session in
  // the list.
  EXPECT_EQ(Manager->Count(), 0);
  const TReply N = Curl("-u root:pw2", "/json/SessionManager/NewSession");
  ASSERT_EQ(N.Status, 200) << N.Body;
  const std::string Id = N.Body.substr(1, N.Body.size() - 2);
  EXPECT_EQ(As(Id, "/json/Calc/AdminOnly").Body, "\"Hello, administrator root!\"");
  EXPECT_EQ(Curl("", "/json/SessionManager/NewSession").Status, 404);
  // A transport logon keeps its role through Authenticate.
  const TReply A = Curl("-u root:pw2 -X POST -H 'Content-Type: application/json' -d '{\"userName\":\"root\",\"passWord\":\"x\"}'",
                        "/json/SessionManager/Authenticate");
  // The password in the JSON body is not root's. The answer is still 200, because the user was
  // already accepted through the Basic header.
  ASSERT_EQ(A.Status, 200) << A.Body;
  EXPECT_EQ(As(A.Body.substr(1, A.Body.size() - 2), "/json/Calc/AdminOnly").Status, 200);
}

TEST_F(SessionWeb, AdministratorsSeeHashesAndDropSessions) {
  const std::string Alice = Logon("alice", "pw-secret");
  const std::string Root = Logon("root", "pw2");
  EXPECT_EQ(As(Alice, "/json/SessionManager/GetSessions").Status, 403);
  EXPECT_EQ(Curl("", "/json/SessionManager/GetSessions").Status, 401);
  const TReply L = As(Root, "/json/SessionManager/GetSessions");
  ASSERT_EQ(L.Status, 200) << L.Body;
  EXPECT_NE(L.Body.find(InJSON(QvHashString(Alice))), std::string::npos) << L.Body;
  EXPECT_NE(L.Body.find(InJSON(QvHashString(Root))), std::string::npos);
  EXPECT_EQ(L.Body.find(Alice), std::string::npos);
  EXPECT_EQ(L.Body.find(Root), std::string::npos);
  // The hash goes into a query string, so characters with a meaning there have to be encoded.
  // Alice may not drop a session, and root's stays usable for the next call.
  EXPECT_EQ(As(Alice, "/json/SessionManager/DropSession?sessionHash=" + QvURLEncode(QvHashString(Root))).Status, 403);
  EXPECT_EQ(As(Root, "/json/SessionManager/DropSession?sessionHash=" + QvURLEncode(QvHashString(Alice))).Status, 200);
  EXPECT_EQ(As(Alice, "/json/Calc/Whoami").Status, 401);
  EXPECT_EQ(Manager->Count(), 1);
}

TEST_F(SessionWeb, CloseLogoffExistsAndTimeOut) {
  const std::string A1 = Logon("alice", "pw-secret");
  const std::string A2 = Logon("alice", "pw-secret");
  const std::string A3 = Logon("alice", "pw-secret");
  const std::string R = Logon("root", "pw2");
  struct TCase {
    const char* User;
    std::string Id;
    const char* Answer;
  } const Cases[] = {
      {"alice", A1, "true"},
      {"root", A1, "false"},  // another user's id tells nothing
      {"alice", "!" + A1.substr(1), "false"},
      {"alice", "", "false"},
  };
  // The third row swaps the first character of a real id for an exclamation mark, the sign of a
  // temporary session, and the last one sends no id. Both are answered with false and not with an
  // error.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.User + std::string(" ") + C.Id);
    EXPECT_EQ(Curl("", "/json/SessionManager/SessionExists?userName=" + std::string(C.User) + "&sessionId=" + C.Id +
                           "&clearEventQueue=true")
                  .Body,
              C.Answer);
  }
  const TReply Closed = As(A1, "/json/SessionManager/CloseSession");
  EXPECT_EQ(Closed.Status, 200);
  EXPECT_NE(Closed.Header("Set-Cookie").find("X-Session-Id=deleted"), std::string::npos);
  EXPECT_EQ(As(A1, "/json/Calc/Whoami").Status, 401);
  // CloseSession above ended A1 alone. Logoff through A2 also ends A3, which sent no request
  // itself, and leaves root's session untouched.
  EXPECT_EQ(As(A2, "/json/SessionManager/Logoff").Status, 200);
  EXPECT_EQ(As(A2, "/json/Calc/Whoami").Status, 401);
  EXPECT_EQ(As(A3, "/json/Calc/Whoami").Status, 401);  // every session of alice
  EXPECT_EQ(As(R, "/json/Calc/Whoami").Body, "\"root\"");
  EXPECT_EQ(Curl("-u alice:pw-secret", "/json/SessionManager/Logoff").Status, 401);  // the browser forgets

  EXPECT_EQ(As(R, "/json/SessionManager/SetSessionTimeOut?timeOut=1").Status, 200);
  // Alice's sessions are gone by now, so the count reaches 0 when root's session times out. It is
  // read from the manager directly, without a request that names the session.
  EXPECT_TRUE(WaitFor([&] { return Manager->Count() == 0; }, 3000ms));
  EXPECT_EQ(As(R, "/json/Calc/Whoami").Status, 401);
  EXPECT_EQ(As(R, "/json/SessionManager/KeepSessionAlive").Status, 404);
  EXPECT_EQ(Curl("", "/json/SessionManager/GetEvent").Status, 200);  // the dispatcher's poll
}

TEST_F(SessionWeb, RepeatedFailuresAnswer429) {
  int Last = 0;
  // Only the last status is kept: the test asks that the limit is reached within eight failures,
  // not at which one.
  for (int N = 0; N < 8; ++N) Last = Curl("", "/json/SessionManager/Authenticate?userName=root&passWord=bad").Status;
  EXPECT_EQ(Last, 429);
  // Past the limit even the right password is not checked.
  EXPECT_EQ(Curl("", "/json/SessionManager/Authenticate?userName=root&passWord=pw2").Status, 429);
}

}  // namespace
