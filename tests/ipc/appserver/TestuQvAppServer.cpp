// The application-server core: query parameters, the thread-safe wrappers, session
// threads, the module registry, the execution road with its events, and the server on a
// real port (two servers side by side).
#include "Components/ipc/appserver/uQvAppServer.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include "Components/xml/json/uQvJSON.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

// A session of the test's own: a logon, a role and a value store.
class TTestSession : public TQvAppServerSession {
public:
  // The base class is initialised before the members, so ALogon is still whole when it is handed
  // on and is moved into FLogon afterwards.
  TTestSession(std::string AId, std::string ALogon, std::string ARole = "User", bool ATemp = false)
      : TQvAppServerSession(nullptr, ALogon, ATemp), FId(std::move(AId)), FLogon(std::move(ALogon)),
        FRole(std::move(ARole)), FTemp(ATemp) {}
  bool GetActive() override { return true; }
  std::string GetHttpAuthSessionId() override { return FAuthId; }
  void SetHttpAuthSessionId(std::string_view A) override { FAuthId = A; }
  std::string GetSessionId() override { return FId; }
  std::string GetLogonName() override { return FLogon; }
  std::string GetRoleName() override { return FRole; }
  bool GetTempSession() override { return FTemp; }
  // Hands out a copy made under the lock, so a caller on another thread holds no reference into
  // the map. A missing name gives an empty TValue, which looks the same as a stored empty value;
  // HasValue tells the two apart.
  TValue GetValue(std::string_view N) override {
    std::lock_guard G(FLock);
    const auto It = FValues.find(std::string(N));
    return It == FValues.end() ? TValue() : It->second;
  }
  bool HasValue(std::string_view N) override {
    std::lock_guard G(FLock);
    return FValues.count(std::string(N)) > 0;
  }
  void SetValue(std::string_view N, const TValue& V) override {
    std::lock_guard G(FLock);
    FValues[std::string(N)] = V;
  }
  void StopSessionTimer() override {}
  void StartSessionTimer() override {}
  void ResetSessionTimer() override { ++Resets; }
  void Advise(const std::string&, const std::string&, bool, int, const std::string&) override {}
  void ClearEvents() override {}
  // Waits at most WaitCap ms and answers a time-out; records the time-out asked for.
  std::string WaitForEvent(TQvAppServer*, int ATimeOut, const TQvHTTPRequestWaitForEvents&, std::string&,
                           std::string&, bool& ATimedOut, int&) override {
    // The time-out is stored before the sleep, and Waiting is up just while the call is parked, so
    // a test can see from outside that a poll has arrived. With WaitCap at 0 a request for 60000
    // ms sleeps min(60000, 0) = 0 ms and returns at once.
    LastTimeOut = ATimeOut;
    ++Waiting;
    std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ATimeOut, WaitCap.load())));
    --Waiting;
    ATimedOut = true;
    return {};
  }
  std::atomic<int> Resets{0};
  // -1 stands for no poll so far, since a poll may well ask for 0.
  std::atomic<int> LastTimeOut{-1};
  std::atomic<int> Waiting{0};
  std::atomic<int> WaitCap{0};

private:
  std::string FId, FLogon, FRole, FAuthId;
  bool FTemp;
  std::mutex FLock;
  std::map<std::string, TValue> FValues;
};

// ---------------------------------------------------------------------------
// Query parameters
// ---------------------------------------------------------------------------
TEST(TQvAppServerQueryParams, MembersKeepQueryOrderAndDecodedTexts) {
  // The JSON is compared as exact text, so member order, repeated names and the quotes that tell
  // "007" from a number all count.
  struct TCase {
    const char* Query;
    const char* JSON;  // the parameters as one object
  } const Cases[] = {
      {"a=1&a=2", R"({"a": "1", "a": "2"})"},
      {"x.y=5", R"({"x.y": "5"})"},
      {"n=007&v=1.5.2&m=-3", R"({"n": "007", "v": "1.5.2", "m": "-3"})"},
      // texts starting with t or f stay texts (a callback "test", a word "fine")
      {"b=true&c=test&d=fine", R"({"b": "true", "c": "test", "d": "fine"})"},
      {"o=%7B%22k%22%3A%5B1%2C2%5D%7D", R"({"o": {"k": [1, 2]}})"},
      {"debug&e=", R"({"debug": null, "e": null})"},
      {"s=a+b%20c%26d", R"({"s": "a b c&d"})"},
      {"", "{}"},
  };
  // IsEmpty goes by the query text, not by the values: "debug&e=" holds two nulls and still counts
  // as not empty.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Query);
    TQvAppServerQueryParams Q(C.Query);
    EXPECT_EQ(Q.GetObj()->GetAsJSON(), C.JSON);
    EXPECT_EQ(Q.IsEmpty(), std::string_view(C.Query).empty());
    EXPECT_EQ(Q.GetData()->GetString(), C.Query);  // the raw text, still encoded
  }
}

TEST(TQvAppServerQueryParams, LookupsAndTheirErrors) {
  // The escaped value decodes to {"sessionId":"ABC"}. It becomes a nested object, which is why a
  // path can reach into it below.
  TQvAppServerQueryParams Q("a=1&a=2&sessionHeader=%7B%22sessionId%22%3A%22ABC%22%7D");
  // Of two members with the same name the first one answers, here "1" and not "2".
  EXPECT_EQ(Q.ValueOfField("a", true), "1");
  EXPECT_EQ(Q.ValueOfField("missing", false), "");
  ASSERT_NE(Q.SelectNode("$.sessionHeader.sessionId", false), nullptr);
  EXPECT_EQ(Q.SelectNode("$.sessionHeader.sessionId", false)->GetAsString(), "ABC");
  EXPECT_EQ(Q.FindMember("A"), nullptr);  // names are exact
  // The error is caught by hand rather than with EXPECT_THROW because its code and text are
  // checked too; ADD_FAILURE covers the road on which nothing is thrown.
  try {
    (void)Q.ValueOfField("missing", true);
    ADD_FAILURE() << "no error";
  } catch (const EQvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 400);
    EXPECT_EQ(E.Message(), "There is no value for the parameter with the name missing!");
  }
  TQvAppServerQueryParams Empty("");
  EXPECT_THROW((void)Empty.ValueOfField("x", true), EQvHTTPException);
  EXPECT_THROW(TQvAppServerQueryParams("=1"), Exception);
  try {
    TQvAppServerQueryParams Bad("a=1&=2");
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Invalid QueryString (missing keyname)!");
  }
}

// The object is built only when a lookup needs it; the text alone rules a name out.
TEST(TQvAppServerQueryParams, MayHaveMemberOnlyRulesOutWhatTheTextCannotHold) {
  const struct {
    const char* Query;
    bool May;
  } Cases[] = {
      {"A=1&B=2", false},
      {"A=1&sessionheader=x", true},         // any letter case
      {"A=%73essionHeader", true},           // escapes are not decoded for this
      {"sessionHeader=%7B%7D", true},
      {"x=SESSIONHEADER", true},             // values count too: the check only rules out
      {"", false},
  };
  // A "no" from MayHaveMember must agree with the real lookup, so for those rows SelectNode has to
  // find nothing either. A "yes" promises nothing: "x=SESSIONHEADER" gives true although no member
  // has that name.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Query);
    TQvAppServerQueryParams Q(C.Query);
    EXPECT_EQ(Q.MayHaveMember("sessionHeader"), C.May);
    if (!C.May) EXPECT_EQ(Q.SelectNode("$.sessionHeader.sessionId", false), nullptr);
  }
}

// ---------------------------------------------------------------------------
// Thread-safe values and session threads
// ---------------------------------------------------------------------------
TEST(TQvThreadSafeType, LockTryLockAndOwnership) {
  TQvThreadSafeType<int> V(5);
  V.Lock();
  EXPECT_TRUE(V.GetLocked());
  // This second lock has to be paid back by its own Unlock. After the one on the next line the
  // count is back at one, so the value is still held when the other thread tries.
  EXPECT_TRUE(V.TryLock(0));  // re-entrant for the holder
  V.Unlock();
  bool Other = true;
  // A second thread is needed because the holder would get the lock again. Other starts as true,
  // so false can come from TryLock alone, and the join makes it safe to read without an atomic.
  std::thread([&] { Other = V.TryLock(0); }).join();
  EXPECT_FALSE(Other);
  V.SetValue(6);  // the holder stores without waiting
  V.Unlock();
  EXPECT_FALSE(V.GetLocked());
  EXPECT_EQ(V.GetValue(), 6);

  // Writers on many threads, each holding the lock for a read-modify-write.
  TQvThreadSafeObject<std::vector<int>> L(new std::vector<int>(), true);
  std::vector<std::thread> T;
  for (int N = 0; N < 4; ++N)
    T.emplace_back([&] {
      // W holds the lock for one turn of the loop, so the push_back calls of the four threads
      // cannot overlap. 4 threads times 500 turns give the 2000 entries expected below; unguarded
      // writers could lose some or corrupt the vector.
      for (int I = 0; I < 500; ++I) {
        TQvLockedValue W(L);
        (*W)->push_back(I);
      }
    });
  for (auto& X : T) X.join();
  EXPECT_EQ(L.GetValue()->size(), 2000u);

  // The wrapper is built with false for ownership and goes out of scope on the next line, so the
  // vector stays the test's own to delete.
  auto* Kept = new std::vector<int>{1};
  { TQvThreadSafeObject<std::vector<int>> NotOwning(Kept, false); }
  EXPECT_EQ(Kept->size(), 1u);  // still alive
  delete Kept;
}

// Notes the session its thread runs with, so that the test can compare it after the thread has
// ended.
class TRecordingThread : public TQvSessionThread {
public:
  // Starts at an address that is neither null nor a real session and is not dereferenced. A null
  // read later therefore proves that Execute ran and stored it.
  std::atomic<TQvAppServerSession*> Seen{reinterpret_cast<TQvAppServerSession*>(1)};

protected:
  void Execute() override {
    // The base class runs first, so Session() is read once its part of the thread's set-up is
    // done.
    TQvSessionThread::Execute();
    Seen = Session();
  }
};

TEST(TQvSessionThread, RunsWithTheCreatorsSession) {
  {
    TRecordingThread T;  // no session: none in the thread
    // C++ does not call this by itself. It comes after the constructor has finished, when the
    // virtual Execute already resolves to the override; WaitFor then makes Seen final before it is
    // read.
    T.AfterConstruction();
    T.WaitFor();
    EXPECT_EQ(T.Seen.load(), nullptr);
  }
  IRef<TTestSession> S(new TTestSession("S1", "alice"));
  // The session is set on the test's thread before T is created, because the new thread takes over
  // what its creator has at that time.
  SetSession(S.get());
  {
    TRecordingThread T;
    T.AfterConstruction();
    T.WaitFor();
    EXPECT_EQ(T.Seen.load(), S.get());
    EXPECT_EQ(T.GetSession().get(), static_cast<IQvAppServerSession*>(S.get()));
  }
  // Clears the test thread's session before S goes out of scope, so later tests on this thread do
  // not start with this one.
  SetSession(nullptr);
}

TEST(TQvInterfaceList, HoldsOneReferencePerEntry) {
  TQvInterfaceList<IQvAppServerSession> L;
  IRef<TTestSession> A(new TTestSession("A", "a")), B(new TTestSession("B", "b"));
  EXPECT_EQ(L.Add(IRef<IQvAppServerSession>(A.get())), 0);
  EXPECT_EQ(L.Add(IRef<IQvAppServerSession>(B.get())), 1);
  // One reference is A's own and one belongs to the list; the temporary IRef passed to Add is gone
  // by now. After Remove the count must be back at 1.
  EXPECT_EQ(A->GetRefCount(), 2);
  EXPECT_EQ(L.IndexOf(B.get()), 1);
  EXPECT_EQ(L.Remove(A.get()), 0);
  EXPECT_EQ(A->GetRefCount(), 1);
  // Remove answers the index the entry had, or -1 when it is not in the list. B has moved up from
  // 1 to 0 by then, which the Get(0) below relies on.
  EXPECT_EQ(L.Remove(A.get()), -1);
  EXPECT_EQ(L.Get(0)->GetSessionId(), "B");
  EXPECT_EQ(L.Get(5), nullptr);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(B->GetRefCount(), 1);
}

// ---------------------------------------------------------------------------
// Modules and the registry
// ---------------------------------------------------------------------------

// An observer that notes which objects told it of their end.
class TObserver : public TQvObject, public virtual IQvObjectEx {
public:
  // The object is on its way out, so its address is merely noted for comparison and not used to
  // reach it.
  void OnObjectDestroyed(TObject* AObject) override { Gone.push_back(AObject); }
  void AddDestroyObserver(IQvObjectEx*) override {}
  void RemoveDestroyObserver(IQvObjectEx*) override {}
  std::vector<TObject*> Gone;
};

TEST(TQvAppServerCustomModule, TellsItsDestroyObservers) {
  IRef<TObserver> Kept(new TObserver()), Dropped(new TObserver());
  auto Owner = std::make_unique<TComponent>(nullptr);
  auto* M = new TQvAppServerModule(Owner.get());
  IRef<IQvObjectEx> Module;
  ASSERT_TRUE(Supports<IQvObjectEx>(static_cast<TObject*>(M), Module));
  Module->AddDestroyObserver(Kept.get());
  Module->AddDestroyObserver(Kept.get());  // once per observer
  Module->AddDestroyObserver(Dropped.get());
  Module->RemoveDestroyObserver(Dropped.get());
  // The interface reference is given up before the owner frees the module, so it does not outlive
  // the object it points to.
  Module = nullptr;
  Owner.reset();
  // Exactly one entry is expected although Kept was added twice. M is dangling here and is
  // compared as an address, not dereferenced.
  EXPECT_EQ(Kept->Gone, std::vector<TObject*>{M});
  EXPECT_TRUE(Dropped->Gone.empty());
}

// The modules get no name of their own; they are found under the name of their owner, without
// regard to letter case. "Zeta" and "ZETA" therefore compete for the same name.
TEST(TQvAppServerModules, FindsByNameAndForgetsFreedModules) {
  auto Owner1 = std::make_unique<TComponent>(nullptr);
  Owner1->SetName("Zeta");
  auto Owner2 = std::make_unique<TComponent>(nullptr);
  Owner2->SetName("ZETA");
  auto* M1 = new TQvAppServerModule(Owner1.get());
  auto* M2 = new TQvAppServerModule(Owner2.get());
  EXPECT_EQ(RegisteredModules()->FindModule("zeta"), M1);  // the first registered wins
  std::string Name = "zEtA";
  TQvAppServerCustomModule* Found = nullptr;
  // Name goes in as typed and comes back in the registered spelling, so "zEtA" turns into "Zeta".
  ASSERT_TRUE(RegisteredModules()->FindModule(Name, Found));
  EXPECT_EQ(Name, "Zeta");
  Owner1.reset();  // frees M1
  // With M1 gone the second module of that name takes its place, so a duplicate is kept in the
  // registry rather than refused.
  EXPECT_EQ(RegisteredModules()->FindModule("zeta"), M2);
  Owner2.reset();
  EXPECT_EQ(RegisteredModules()->FindModule("zeta"), nullptr);

  auto Designed = std::make_unique<TComponent>(nullptr);
  Designed->SetName("Designed");
  // A module whose owner is in the designing state stays out of reach by name, even though it is
  // created just like the two above.
  Designed->SetDesigning(true);
  new TQvAppServerModule(Designed.get());
  EXPECT_EQ(RegisteredModules()->FindModule("Designed"), nullptr);
}

TEST(TQvAppServerModules, RegisterModuleCallsTheComponent) {
  TQvDemoCalc Calc(nullptr);
  // With its own name emptied, Calc can be found as "arith" just because of the name passed to
  // RegisterAppServerModule.
  Calc.SetName("");  // published under the name given below
  TQvAppServerCustomModule* M = RegisterAppServerModule(&Calc, "Arith");
  ASSERT_EQ(RegisteredModules()->FindModule("arith"), M);
  std::string Mime = "application/json";
  TQvAppServerQueryParams Q("A=40&B=2");
  // The caller owns the returned stream, hence the unique_ptr. The arguments arrive as the texts
  // "40" and "2" and are turned into numbers for Add, whose result is written as the JSON text 42.
  std::unique_ptr<TStream> R(M->ExecuteJSONMethod(nullptr, nullptr, "Add", &Q, nullptr, Mime));
  ASSERT_NE(R, nullptr);
  EXPECT_EQ(dynamic_cast<TQvStringStream*>(R.get())->GetString(), "42");
  // The module leaves the registry before it is deleted, so no lookup in between can return a dead
  // pointer.
  RegisteredModules()->RemoveModule(M);
  delete M;
}

// The permission, before, after and error events with their execution ids.
TEST(TQvAppServerCustomModule, EventsCountAndOrderPerModule) {
  TQvDemoCalc Calc(nullptr);
  TQvAppServerModule* M = Calc.Module();
  std::vector<std::string> Log;
  // P comes in with the module's own verdict and may be changed. The log line is written before
  // the change, so for Whoami it shows 1, the refusal, while the call still goes through.
  M->OnGetPermission = [&](TQvAppServerCustomModule*, Int64 Id, const std::string& Name, TQvAppServerPermission& P) {
    Log.push_back("perm " + std::to_string(Id) + " " + Name + " " + std::to_string(P));
    if (Name == "Whoami") P = permOK;  // the host lets it through
  };
  M->BeforeExecute = [&](TQvAppServerCustomModule*, Int64 Id, const std::string& Name) {
    Log.push_back("before " + std::to_string(Id) + " " + Name);
  };
  M->AfterExecute = [&](TQvAppServerCustomModule*, Int64 Id, const std::string& Name) {
    Log.push_back("after " + std::to_string(Id) + " " + Name);
  };
  M->OnError = [&](TQvAppServerCustomModule*, Int64 Id, const std::string& Name, const Exception& E) {
    Log.push_back("error " + std::to_string(Id) + " " + Name + " " + E.Message());
  };
  // One query serves the calls below: Add takes A and B, Fail takes Msg as the text of its error.
  // Members a method does not use do no harm.
  TQvAppServerQueryParams Q("A=1&B=2&Msg=boom");
  std::string Mime = "application/json";
  std::unique_ptr<TStream>(M->ExecuteJSONMethod(nullptr, nullptr, "Add", &Q, nullptr, Mime));
  // Wrapping the result in a unique_ptr frees the stream should the call return instead of
  // throwing.
  EXPECT_THROW(std::unique_ptr<TStream>(M->ExecuteJSONMethod(nullptr, nullptr, "Fail", &Q, nullptr, Mime)), Exception);
  TQvAppServerPermission P = permOK;
  M->HasPermission("Probe", P);
  std::unique_ptr<TStream>(M->ExecuteJSONMethod(nullptr, nullptr, "Whoami", &Q, nullptr, Mime));
  // The verb is turned down before the permission is asked, so the log holds an error line for
  // this call but no "perm" line. The call still uses up an execution id, number 5.
  EXPECT_THROW(std::unique_ptr<TStream>(M->ExecuteRESTMethod(nullptr, nullptr, HttpVerbTRACE, "Add", &Q, nullptr, Mime)),
               EQvHTTPException);
  const std::vector<std::string> Expected = {
      "perm 1 Add 0",       "before 1 Add",  "after 1 Add",
      "perm 2 Fail 0",      "before 2 Fail", "error 2 Fail boom",
      "perm 3 Probe 0",     // HasPermission counts too
      "perm 4 Whoami 1",    "before 4 Whoami", "after 4 Whoami",
      "error 5 Add REST calls do not support the specified HTTP VERB!",
  };
  EXPECT_EQ(Log, Expected);
  // Add, Fail, the Probe question, Whoami and the refused TRACE make five: failed calls and bare
  // permission checks count as well.
  EXPECT_EQ(M->GetExecCount(), 5);
}

// ---------------------------------------------------------------------------
// The server on a port
// ---------------------------------------------------------------------------
class AppServerCore : public AppServerTest {};

TEST_F(AppServerCore, BuiltInModuleAndDemoCalls) {
  // Each row is one request with the answer expected. An empty Body or Type skips that check, for
  // answers whose text is long or not fixed here.
  struct TCase {
    const char* Args;
    const char* Path;
    int Status;
    const char* Body;  // empty: not checked
    const char* Type;
  } const Cases[] = {
      {"", "/json/GetLoadedModules", 200, "", "application/json; charset=utf-8"},
      {"", "/json/Calc/Add?A=2&B=3", 200, "5", "application/json; charset=utf-8"},
      {"", "/json/Calc/Add?A=2147483647&B=1", 500, "", "application/json; charset=utf-8"},  // no wrap-around
      {"", "/json/calc/Concat?A=x&B=y", 200, "\"xy\"", "application/json; charset=utf-8"},
      {"", "/json/Calc/Divide?A=7&B=2", 200, R"({"divideResult":3.5,"remainder":1})", "application/json; charset=utf-8"},
      {"-X POST -H 'Content-Type: application/json' -d '{\"P\":{\"X\":1,\"Y\":2.5,\"Name\":\"n\",\"Tags\":[\"a\"]}}'",
       "/json/Calc/Echo", 200, R"({"x":1,"y":2.5,"name":"n","tags":["a"]})",
       "application/json; charset=utf-8"},
      {"", "/json/Calc/Picture", 200, "", "image/png"},
      {"-X TRACE", "/rest/Calc/Add", 405, "", "application/json; charset=utf-8"},
      {"", "/json/GetVersion", 401, "", ""},  // authenticated callers only
      {"", "/json/GetTargetNameSpace", 401, "", ""},
      // nothing else of the server is published
      {"", "/json/SetTargetNameSpace?AValue=x", 500, "", "application/json; charset=utf-8"},
      {"", "/json/GetRtti?AModuleName=x", 500, "", "application/json; charset=utf-8"},
      {"", "/json/AppServer/GetLoadedModules", 200, "", "application/json; charset=utf-8"},
      {"", "/json/Nothing/Add", 404, "", "application/json; charset=utf-8"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    const TReply R = Curl(C.Args, C.Path);
    EXPECT_EQ(R.Status, C.Status) << R.Body;
    if (*C.Body) {
      EXPECT_EQ(R.Body, C.Body);
    }
    if (*C.Type) {
      EXPECT_EQ(R.Header("Content-Type"), C.Type);
    }
  }
  const TReply Mods = Curl("", "/json/GetLoadedModules");
  for (const char* Name : {"\"AppServer\"", "\"Calc\"", "\"Shop\""}) EXPECT_NE(Mods.Body.find(Name), std::string::npos);
  const TReply Trace = Curl("-X TRACE", "/rest/Calc/Add");
  EXPECT_NE(Trace.Body.find("REST calls do not support the specified HTTP VERB!"), std::string::npos);
  // A PNG file begins with one byte that is not a letter, followed by the letters PNG, so the
  // comparison starts at index 1.
  EXPECT_EQ(Curl("", "/json/Calc/Picture").Body.substr(1, 3), "PNG");
}

TEST_F(AppServerCore, ShopRestResource) {
  const TReply Created =
      Curl("-X PUT -H 'Content-Type: application/json' -d '{\"Item\":{\"Name\":\"pen\",\"Price\":1.25}}'", "/rest/Shop/Item");
  EXPECT_EQ(Created.Status, 200);
  // PUT answers the id of the new item. The later requests of this test rely on it being 1, so
  // their order matters.
  EXPECT_EQ(Created.Body, "1");
  EXPECT_EQ(Curl("", "/rest/Shop/Item/1").Body, R"({"id":1,"name":"pen","price":1.25})");
  EXPECT_EQ(Curl("-X POST -H 'Content-Type: application/json' -d '{\"Id\":1,\"Item\":{\"Name\":\"ink\",\"Price\":2}}'",
                 "/rest/Shop/Item")
                .Status,
            200);
  EXPECT_NE(Curl("", "/rest/Shop/Items").Body.find("\"ink\""), std::string::npos);
  // The body carries just a name, without the price that the POST above sent along.
  EXPECT_EQ(Curl("-X PATCH -H 'Content-Type: application/json' -d '{\"Id\":1,\"Item\":{\"Name\":\"nib\"}}'",
                 "/rest/Shop/Item")
                .Status,
            200);  // PATCH reaches UpdateItem
  EXPECT_NE(Curl("", "/rest/Shop/Item/1").Body.find("\"nib\""), std::string::npos);
  const TReply Refused = Curl("", "/rest/Shop/DeleteItem/1");  // a read never reaches a Delete method
  EXPECT_EQ(Refused.Status, 405);
  EXPECT_EQ(Refused.Header("Allow"), "PUT, POST, DELETE, PATCH");  // the verbs that reach Shop's Item methods
  EXPECT_EQ(Curl("-X DELETE", "/rest/Shop/Item/1").Status, 200);
  EXPECT_EQ(Curl("", "/rest/Shop/Item/1").Status, 404);
}

// Two servers in one process each apply their own settings; destroying one leaves the
// other working, and CurrentAppServer never names a dead one.
class AppServerTwo : public AppServerTest {
protected:
  // Runs before the first server is started. The handler is then called on server threads while
  // the test reads Seen, which is why Seen is atomic.
  void ConfigureModules() override {
    Calc->Module()->BeforeExecute = [this](TQvAppServerCustomModule* M, Int64, const std::string&) {
      Seen = M->AppServer();
    };
  }
  // Server is assigned only after StartServer has returned, so it is still null while the first
  // server is configured, which gives "urn:first". On the second call it is set and the result is
  // "urn:second".
  void Configure(TQvAppServer& S) override { S.SetTargetNameSpace(Server ? "urn:second" : "urn:first"); }
  std::atomic<TQvAppServer*> Seen{nullptr};
};

TEST_F(AppServerTwo, TwoServersKeepTheirOwnSettings) {
  EXPECT_EQ(CurrentAppServer(), Server.get());
  int Port2 = 0;
  auto Second = StartServer(Port2, "/app/");
  EXPECT_EQ(CurrentAppServer(), nullptr);  // two servers and no request: none is current

  // The XML form is asked for because the target namespace shows up in it; the JSON answer to the
  // same call is the bare number.
  auto XmlAnswer = [&](int APort, const std::string& ARoot) {
    return Curl("-H 'Accept: text/xml'", ARoot + "json/Calc/Add?A=1&B=1", APort).Body;
  };
  EXPECT_NE(XmlAnswer(Port, "/").find("urn:first"), std::string::npos);
  EXPECT_NE(XmlAnswer(Port2, "/app/").find("urn:second"), std::string::npos);
  EXPECT_EQ(Curl("", "/json/Calc/Add?A=1&B=1", Port2).Status, 404);  // no prefix of that server

  (void)Curl("", "/app/json/Calc/Add?A=1&B=1", Port2);
  // Both servers share the one Calc module, so AppServer() has to name the server whose request is
  // running, not a fixed owner. Curl returns after the answer, by which time the handler has
  // stored it.
  EXPECT_EQ(Seen.load(), Second.get());
  (void)Curl("", "/json/Calc/Add?A=1&B=1");
  EXPECT_EQ(Seen.load(), Server.get());

  // The fixture's own server goes first, while the second still runs. TearDown resets the same
  // pointer again, which does nothing on an empty unique_ptr.
  Server.reset();
  EXPECT_EQ(CurrentAppServer(), Second.get());
  EXPECT_EQ(Curl("", "/app/json/Calc/Add?A=2&B=2", Port2).Body, "4");
  Second.reset();
  EXPECT_EQ(CurrentAppServer(), nullptr);
}

TEST_F(AppServerCore, VersionAndServiceRoot) {
  QvSetAppVersion("2.5.1");
  TQvAppServer S(nullptr);
  EXPECT_EQ(S.GetVersion().FileVersion, "2.5.1.0");
  EXPECT_EQ(S.GetVersion().Minor, 5);
  S.Bindings()->Clear();
  S.Bindings()->Add("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/app");
  S.SetActive(true);
  // The binding was added as "/app" without a slash at the end; the root path is reported with
  // one.
  EXPECT_EQ(S.GetServiceRootPath(), "/app/");
  S.SetActive(false);
  EXPECT_EQ(Server->GetServiceRootPath(), "/");
  S.SetResourceDir("/no/such/folder");
  // A folder that does not exist leaves the setting empty, whereas the existing one below is kept
  // and gets a slash at its end.
  EXPECT_EQ(S.GetResourceDir(), "");
  S.SetResourceDir(Dir.string());
  EXPECT_EQ(S.GetResourceDir(), Dir.string() + "/");
  EXPECT_EQ(S.GetWebServerRootDir(), "");
  EXPECT_EQ(S.GetExtension(), ".asmx");
}

}  // namespace

namespace {

// A session manager of the test's own: sessions by id, temporary ones made on request.
class TTestSessionManager : public TQvAppServerSessionManager {
public:
  using TQvAppServerSessionManager::TQvAppServerSessionManager;
  // Failing to get the lock in time raises an error instead of returning, so code after Lock can
  // count on holding it and owing one Unlock.
  void Lock(std::string_view, int ATimeOut) override {
    if (!FLock.TryEnter(static_cast<Cardinal>(ATimeOut))) throw Exception("Failed to get a SessionManagerLock!");
  }
  void Unlock() override { FLock.Leave(); }
  IRef<IQvAppServerSession> FindSessionById(std::string_view AId) override {
    TQvLockGuard G(FLock);
    const auto It = Sessions.find(std::string(AId));
    return It == Sessions.end() ? IRef<IQvAppServerSession>() : IRef<IQvAppServerSession>(It->second.get());
  }
  // The id decides and the logon just confirms it: an empty ALogon accepts whatever session has
  // the id, while a different logon gives null.
  IRef<IQvAppServerSession> FindSession(std::string_view ALogon, std::string_view AId) override {
    IRef<IQvAppServerSession> S = FindSessionById(AId);
    return S && (ALogon.empty() || S->GetLogonName() == ALogon) ? S : IRef<IQvAppServerSession>();
  }
  // Ids run T1, T2 and so on. The session becomes the calling thread's current one but is not
  // entered in Sessions, so a later request cannot find it by id; the returned reference keeps it
  // alive.
  IRef<IQvAppServerSession> CreateSession(std::string_view ALogon, std::string_view ARole, bool ATemp) override {
    IRef<TTestSession> S(new TTestSession("T" + std::to_string(++Created), std::string(ALogon), std::string(ARole), ATemp));
    SetSession(S.get());
    return IRef<IQvAppServerSession>(S.get());
  }
  void CloseSessionByName(std::string_view, std::string_view) override {}
  void Advise(const std::string&, const std::string&, bool, const std::string&, const std::string&) override {}
  void Unadvise(const std::string&, const std::string&) override {}
  bool IsListeningFor(const std::string&, const std::string&) override { return false; }

  // Filled by the test before the server starts; requests afterwards just look sessions up, under
  // FLock.
  std::map<std::string, IRef<TTestSession>> Sessions;
  std::atomic<int> Created{0};

private:
  TQvCriticalSection FLock;
};

// Users for Basic authentication and a session manager with the session "SID".
class AppServerSessions : public AppServerTest {
protected:
  void ConfigureModules() override {
    // TearDown frees the server before Calc, so the manager outlives the server that was given a
    // pointer to it.
    Manager = new TTestSessionManager(Calc.get());  // Calc owns it
    Manager->Sessions["SID"] = IRef<TTestSession>(new TTestSession("SID", "carol", "Administrator"));
  }
  void Configure(TQvAppServer& S) override {
    S.SetSessionManager(Manager);
    // Capturing S by reference is fine because the handler is stored in S itself and goes with it.
    // Returning false means the user is not known.
    S.OnGetStoredPassword = [&S](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                 std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser != "alice" && AUser != "root") return false;
      // The hash is worked out by the server's own method, so it matches what the server compares
      // with; the Basic and the Digest logon of alice both pass with it.
      AHash = S.CalculatePasswordHash(AUser, "pw", "");
      // The spelling differs on purpose from the "Administrator" of session SID: both root and
      // carol get through to AdminOnly, so letter case does not matter for the role.
      ARole = AUser == "root" ? "administrator" : "User";
      return true;
    };
  }
  TTestSessionManager* Manager = nullptr;
};

TEST_F(AppServerSessions, SessionsAndHTTPAuthenticationReachTheMethods) {
  // In the Session-Id header the session is taken from the fourth field between colons, up to the
  // dash: "a:b:c:SID-7:x" leads to SID. The shorter "a:b:c:SID" is refused.
  struct TCase {
    const char* Args;
    const char* Path;
    int Status;
    const char* Body;
  } const Cases[] = {
      {"", "/json/Calc/Whoami", 401, ""},
      {"-u alice:pw", "/json/Calc/Whoami", 200, "\"alice\""},  // a temporary session for alice
      {"--digest -u alice:pw", "/json/Calc/Whoami", 200, "\"alice\""},
      {"-u alice:wrong", "/json/Calc/Whoami", 401, ""},
      {"-u alice:pw", "/json/Calc/AdminOnly", 403, ""},
      {"-u root:pw", "/json/Calc/AdminOnly", 200, "\"Hello, administrator root!\""},
      {"-u alice:pw", "/json/GetVersion", 200, ""},
      {"-H 'X-Session-Id: SID'", "/json/Calc/Whoami", 200, "\"carol\""},
      {"-H 'X-Session-Id: !SID'", "/json/Calc/Whoami", 401, ""},  // "!" marks a token, no id
      {"-H 'Session-Id: a:b:c:SID-7:x'", "/json/Calc/Whoami", 200, "\"carol\""},
      {"-H 'Session-Id: a:b:c:SID'", "/json/Calc/Whoami", 401, ""},
      {"", "/json/Calc/Whoami?sessionHeader=%7B%22sessionId%22%3A%22SID%22%7D", 200, "\"carol\""},
      {"-H 'X-Session-Id: SID'", "/json/Calc/AdminOnly", 200, "\"Hello, administrator carol!\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Args) + " " + C.Path);
    const TReply R = Curl(C.Args, C.Path);
    EXPECT_EQ(R.Status, C.Status) << R.Body;
    if (*C.Body) {
      EXPECT_EQ(R.Body, C.Body);
    }
  }
  // The five are the two Whoami calls of alice (Basic and Digest), her refused AdminOnly, root's
  // AdminOnly and GetVersion. The wrong password makes none, and requests that name SID use the
  // session that is there.
  EXPECT_EQ(Manager->Created.load(), 5);  // one temporary session per authenticated request without one
  EXPECT_GT(Manager->Sessions["SID"]->Resets.load(), 0);  // the dispatcher restarts the time-out
}

}  // namespace

namespace {

class AppServerPolls : public AppServerSessions {
protected:
  // The base settings come first because the polls below need the session manager; with a limit of
  // 1 a single parked poll uses up the allowance.
  void Configure(TQvAppServer& S) override {
    AppServerSessions::Configure(S);
    S.SetMaxWaitingPolls(1);
  }
};

// A client's time-out is clamped to a minute, and polls beyond the limit answer 503 at once.
TEST_F(AppServerPolls, TimeOutClampAndPollLimit) {
  TTestSession& S = *Manager->Sessions["SID"];
  const TReply R = Curl("-H 'X-Session-Id: SID'", "/json/GetEvent?timeOut=99999999");
  EXPECT_EQ(R.Body, R"({"success": false, "timeOut": true, "moduleName": "", "eventName": ""})");
  // 99999999 was asked for and 60000 reached the session. The request still came back quickly,
  // because WaitCap is 0 at this point.
  EXPECT_EQ(S.LastTimeOut.load(), 60000);
  // A POST to the REST poll's path is a call of the manager's method "Event", no poll.
  (void)Curl("-H 'X-Session-Id: SID' -H 'Content-Type: application/json' -d '{\"timeOut\":500}'",
             "/rest/SessionManager/Event?timeOut=7");
  // Unchanged from the request before: had the POST been taken for a poll, 500 or 7 would stand
  // here.
  EXPECT_EQ(S.LastTimeOut.load(), 60000);
  (void)Curl("-H 'X-Session-Id: SID' -H 'Content-Type: application/json' -X GET -d '{\"timeOut\":500}'",
             "/rest/SessionManager/Event?timeOut=7");
  EXPECT_EQ(S.LastTimeOut.load(), 500);  // the body wins over the query

  // Raised before the thread starts, so that the first poll really stays parked, for min(3000,
  // 3000) ms.
  S.WaitCap = 3000;
  std::thread First([&] { (void)Curl("-H 'X-Session-Id: SID'", "/json/GetEvent?timeOut=3000"); });
  // Waits up to 200 times 10 ms for the first poll to be inside WaitForEvent. Without this the
  // second request could arrive first and take the one place itself.
  for (int N = 0; N < 200 && S.Waiting.load() == 0; ++N) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto T0 = std::chrono::steady_clock::now();
  const TReply Second = Curl("-H 'X-Session-Id: SID'", "/json/GetEvent?timeOut=3000");
  EXPECT_EQ(Second.Status, 503);
  // A poll that had been let in would have taken about 3000 ms, so staying under 2000 shows that
  // the refusal did not wait.
  EXPECT_LT(std::chrono::steady_clock::now() - T0, std::chrono::milliseconds(2000));
  EXPECT_EQ(Curl("", "/json/Calc/Add?A=1&B=1").Body, "2");  // other requests still find a worker
  // The first poll must be over before the next one, which would otherwise get a 503 as well. That
  // last poll asks for 1 ms and so ends quickly in spite of the raised WaitCap.
  First.join();
  EXPECT_EQ(Curl("-H 'X-Session-Id: SID'", "/jsonp/GetEvent?timeOut=1&callback=cb").Body,
            R"(/**/cb({"success": false, "timeOut": true, "moduleName": "", "eventName": ""});)");
}

class AppServerLogs : public AppServerSessions {
protected:
  void Configure(TQvAppServer& S) override {
    AppServerSessions::Configure(S);
    // The loggers are looked up under the server's name, so this name and the prefixes in the list
    // below have to stay the same.
    S.SetName("LogServer");
    for (const char* N : {"LogServer.Request", "LogServer.Response"}) {
      IRef<IQvLogger> L = GetLogger(N);
      L->SetLevel(llDebug);
      // The logger takes over the appender; Keep holds plain pointers to it, which are good until
      // ClearAppenders is called in TearDown.
      Keep.push_back(static_cast<TKeepAppender*>(L->AddAppender(std::make_unique<TKeepAppender>(L.get(), "keep"))));
    }
  }
  void TearDown() override {
    // The server is stopped first, so none of its threads is still writing when the appenders are
    // freed. The loggers are found by name and outlast the test, hence the level is put back too.
    AppServerSessions::TearDown();
    for (const char* N : {"LogServer.Request", "LogServer.Response"}) {
      GetLogger(N)->ClearAppenders();
      GetLogger(N)->ResetLevel();
    }
  }
  std::string Logged() {
    std::string R;
    for (TKeepAppender* K : Keep) {
      // Server threads write to Text under the same lock, so it is taken for the time of the copy.
      std::lock_guard G(K->Lock);
      R += K->Text;
    }
    return R;
  }
  std::vector<TKeepAppender*> Keep;
};

// The detailed logs never show a password or a session id.
TEST_F(AppServerLogs, SecretsStayOutOfTheLogs) {
  (void)Curl("-H 'X-Session-Id: SID'", "/json/Calc/Concat?A=x&passWord=hunter2&B=y&sessionId=SID");
  (void)Curl("-X POST -H 'Content-Type: application/json' -d '{\"userName\":\"a\",\"passWord\":\"hunter2\"}'",
             "/json/Calc/Concat");
  (void)Curl("", "/json/Calc/Concat?A=x&B=y");
  const std::string L = Logged();
  // Shows that something was logged at all; without it the checks for missing secrets would also
  // pass on an empty log.
  EXPECT_NE(L.find("Concat"), std::string::npos) << L;
  EXPECT_NE(L.find("passWord=***"), std::string::npos) << L;
  EXPECT_EQ(L.find("hunter2"), std::string::npos) << L;
  // The id was sent twice in the first request, in the header and as a query parameter, and
  // neither may leave a trace.
  EXPECT_EQ(L.find("SID"), std::string::npos) << L;
  EXPECT_NE(L.find("\"xy\""), std::string::npos) << L;  // answers are logged
}

}  // namespace

namespace {

TEST(TQvAppServerResponse, SessionCookieFollowsTheAuthTokenCookie) {
  // Headers lists the expected Set-Cookie values in order. A token "tok" is repeated as "!tok"
  // under X-Session-Id, while a "deleted" value is repeated without the mark, so that both cookies
  // are removed together.
  struct TCase {
    bool Cookies;
    const char* Name;
    const char* Value;
    std::vector<std::string> Headers;
  } const Cases[] = {
      {true, "X-Auth-Token", "tok", {"X-Auth-Token=tok", "X-Session-Id=!tok"}},
      {true, "X-Auth-Token-8080", "tok", {"X-Auth-Token-8080=tok", "X-Session-Id=!tok"}},
      {true, "X-Auth-Token", "deleted; Max-Age=0", {"X-Auth-Token=deleted; Max-Age=0", "X-Session-Id=deleted; Max-Age=0"}},
      {true, "Other", "v", {"Other=v"}},
      {false, "X-Auth-Token", "tok", {"X-Auth-Token=tok"}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    // The server is not activated, since the response can be tried without a port. S and R are
    // declared before A, which is given pointers to both, and so they outlive it.
    TQvAppServer S(nullptr);
    S.SetUseSessionCookies(C.Cookies);
    TQvHTTPServerRequest R;
    TQvAppServerResponse A(&S, &R);
    A.AddCookie(C.Name, C.Value);
    std::vector<std::string> Got;
    for (const auto& H : A.UnknownHeaders())
      if (H.Name == "Set-Cookie") Got.push_back(H.Value);
    EXPECT_EQ(Got, C.Headers);
  }
}

}  // namespace

namespace {

class TConfigSpy : public TQvBaseAppender {
public:
  using TQvBaseAppender::TQvBaseAppender;
  // Appends instead of assigning, so a logger that was configured twice would show its name twice
  // and fail the comparison.
  void SetConfig(IQvLogConfigurator* AConfig) override { Seen += AConfig->GetAppenderValue(GetName(), "k"); }
  std::string Seen;
};
class TConfig : public TInterfacedObject, public virtual IQvLogConfigurator {
public:
  // Gives back the name it was asked for, which lets the spy prove that the configuration reached
  // it under its own name.
  std::string GetAppenderValue(std::string_view AName, std::string_view) override { return std::string(AName) + ";"; }
};

TEST(TQvAppServer, SetLoggerConfigReachesServerAndModuleLoggers) {
  TQvAppServer S(nullptr);
  S.SetName("CfgServer");
  TComponent Owner(nullptr);
  Owner.SetName("CfgModule");
  // Owned by Owner and known by its name, so the module's logger is "CfgModule.Invoker", the last
  // one in the list below.
  new TQvAppServerModule(&Owner);
  // The logger reference is kept beside the spy because the logger owns the spy and must live as
  // long as the pointer is used.
  std::vector<std::pair<IRef<IQvLogger>, TConfigSpy*>> Spies;
  for (const char* N : {"CfgServer", "CfgServer.Request", "CfgServer.Response", "CfgModule.Invoker"}) {
    IRef<IQvLogger> L = GetLogger(N);
    Spies.emplace_back(L, static_cast<TConfigSpy*>(L->AddAppender(std::make_unique<TConfigSpy>(L.get(), N))));
  }
  IRef<TConfig> C(new TConfig());
  S.SetLoggerConfig(C.get());
  for (auto& [L, Spy] : Spies) {
    // The spy was named after its logger, so "root.CfgServer" less its first five characters gives
    // "CfgServer" and the text expected is "CfgServer;". The check has to come before
    // ClearAppenders, which frees the spy.
    EXPECT_EQ(Spy->Seen, L->GetFullName().substr(5) + ";");  // "root." dropped
    L->ClearAppenders();
  }
}

}  // namespace
