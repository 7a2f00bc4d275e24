/*
 * Exercises TQvInvoker, which finds a method or property by name on a registered module, prepares
 * its arguments and a header object, calls it and tracks the objects it has to free. The fixture
 * classes are registered with attributes that open a member to some transports, set its access or
 * mark results as kept. The tests create a TTestInvoker per call, run Initialize before they set
 * arguments and call Invoke, and then look at the outcome. Ownership is measured through a live
 * counter on TPayload, which returns to zero once the invoker is destroyed.
 */
#include "Components/ipc/uQvInvoker.h"

#include "Platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace qv;

namespace fixture {

// Counts live instances, so that a test sees exactly what the invoker freed.
class TPayload : public TObject {
public:
  static inline int Live = 0;
  TPayload() { ++Live; }
  ~TPayload() override { --Live; }
  int Value = 0;
};

class TOwnedComp : public TComponent {
public:
  explicit TOwnedComp(TComponent* AOwner) : TComponent(AOwner) {}
};

class TMyHeader : public TQvInvokableMethodHeader {
public:
  TMyHeader() = default;
};

// It descends from TObject rather than TQvInvokableMethodHeader, which is why WithMarked is
// refused at Initialize in spite of the attribute.
class TMarkedHeader : public TObject {  // a header class by its attribute
public:
  TMarkedHeader() = default;
};

class TModule : public TComponent {
public:
  // The component gets this module as its owner, which is what keeps the invoker from treating the
  // result of OwnedComp() as an object to free.
  TModule() : TComponent(nullptr) { Comp = new TOwnedComp(this); }
  std::string Echo(std::string S) { return "echo:" + S; }
  int JsonOnly(int X) { return X * 2; }
  int Plain() { return 1; }
  int GetStatus() { return 42; }
  int getStatus2() { return 0; }
  int Over1(int) { return 1; }
  int Over2(std::string) { return 2; }
  // Remembers the header pointer so that a test can compare it with GetMethodHeader(). H is used
  // unchecked, so the invoker has to supply it.
  std::string WithHeader(TQvSessionHeader* H, int X) {
    LastHeader = H;
    return H->SessionId + std::to_string(X);
  }
  int WithMarked(TMarkedHeader* H) { return H ? 1 : 0; }
  void TakesComp(TOwnedComp*) {}
  void TakesIntf(IRef<IInterface>) {}
  TPayload* MakeObj() { return new TPayload(); }
  std::vector<TPayload*> MakeMany() { return {new TPayload(), new TPayload()}; }
  TOwnedComp* OwnedComp() { return Comp; }
  void OutObj(TPayload*& P) { P = new TPayload(); }
  // Throws either way; the text tells whether the invoker had created an argument object (boom) or
  // passed null (no argument).
  int UsesArg(TPayload* P) {
    if (!P) throw Exception("no argument");
    throw Exception("boom");
  }
  TValue Wrapped() { return TValue::From<int>(7); }
  void Secure() {}
  void Headered() {}
  void BadHeader() {}
  int Status() const { return 5; }
  TQvSessionHeader* LastHeader = nullptr;
  TOwnedComp* Comp;
};

// A module that hands out objects it keeps, and a property with accessors of its own.
class TKeepsake : public TObject {
public:
  TKeepsake() = default;
  int V = 3;
};

// Keep owns the object for the module's lifetime, while the methods and the property hand out bare
// pointers to it. If an invoker freed one of them, the next call would read a dead object and the
// unique_ptr would free it a second time.
class TKeeper : public TObject {
public:
  TKeeper() : Keep(std::make_unique<TKeepsake>()) {}
  TKeepsake* Kept() { return Keep.get(); }
  std::vector<TKeepsake*> KeptMany() { return {Keep.get()}; }
  void KeptOut(TKeepsake*& K) { K = Keep.get(); }
  TKeepsake* Keepsake() const { return Keep.get(); }
  int GetLevel() const { return Level; }
  void SetLevel(int L) { Level = L; }
  void Mixed() {}
  std::unique_ptr<TKeepsake> Keep;
  int Level = 1;
  // Registered below without a getter, as write-only properties. OnChanged and OnJsonOnly carry
  // QvWebEvent; OnUnmarked carries nothing and therefore must not be listed.
  std::function<void(std::string)> OnChanged, OnJsonOnly, OnUnmarked;
  std::function<void(std::string)> ReadableEvent() const { return OnChanged; }
};

class TDefaultsModule : public TObject {  // attributes first queried after the host changed the defaults
public:
  void Later() {}
};

// An Attribute call applies to the method or property registered just before it, so the order
// inside a chain matters: moving a line gives the attribute to a different member.
const TQvRegistration Registration([] {
  QvRegisterType<TPayload>("uFix.TPayload").Parent<TObject>();
  QvRegisterType<TOwnedComp>("uFix.TOwnedComp").Parent<TComponent>().Constructor<TComponent*>({"AOwner"});
  QvRegisterType<TMyHeader>("uFix.TMyHeader").Parent<TQvInvokableMethodHeader>();
  QvRegisterType<TMarkedHeader>("uFix.TMarkedHeader")
      .Parent<TObject>()
      .Attribute<QvInvokableMethodHeader>(shdIn);
  const TQvInvokableMethodTypes JsonOnly{invJSON};
  // Near-identical members differ in one attribute. The Over that takes a string is invokable and
  // the one taking an int is not; Status and Hidden read the same function but just Status is
  // opened; GetStatus and getStatus differ in case and neither has an attribute. Secure lists
  // authenticated before anonymous because the first attribute decides when no transport is given.
  // BadHeader has a header attribute without a class, which Initialize must reject.
  QvRegisterType<TModule>("uFix.TModule")
      .Parent<TComponent>()
      .Method("Echo", &TModule::Echo, {"S"}, mvPublished).Attribute<QvInvokableMethod>(false)
      .Method("JsonOnly", &TModule::JsonOnly, {"X"}, mvPublished).Attribute<QvInvokableMethod>(JsonOnly, false)
      .Method("Plain", &TModule::Plain, {}, mvPublished)
      .Method("GetStatus", &TModule::GetStatus)
      .Method("getStatus", &TModule::getStatus2)
      .Method("Over", &TModule::Over1, {"A"})
      .Method("Over", &TModule::Over2, {"A"}).Attribute<QvInvokableMethod>(false)
      .Method("WithHeader", &TModule::WithHeader, {"H", "X"}).Attribute<QvInvokableMethod>(false)
      .Method("WithMarked", &TModule::WithMarked, {"H"}).Attribute<QvInvokableMethod>(false)
      .Method("TakesComp", &TModule::TakesComp, {"C"}).Attribute<QvInvokableMethod>(false)
      .Method("TakesIntf", &TModule::TakesIntf, {"I"}).Attribute<QvInvokableMethod>(false)
      .Method("MakeObj", &TModule::MakeObj).Attribute<QvInvokableMethod>(false)
      .Method("MakeMany", &TModule::MakeMany).Attribute<QvInvokableMethod>(false)
      .Method("OwnedComp", &TModule::OwnedComp).Attribute<QvInvokableMethod>(false)
      .Method("OutObj", &TModule::OutObj, {"out P"}).Attribute<QvInvokableMethod>(false)
      .Method("UsesArg", &TModule::UsesArg, {"P"}).Attribute<QvInvokableMethod>(false)
      .Method("Wrapped", &TModule::Wrapped).Attribute<QvInvokableMethod>(false)
      .Method("Secure", &TModule::Secure)
      .Attribute<QvInvokableMethod>(invAuthenticated, false)
      .Attribute<QvInvokableMethod>(invAnonymous, false)
      .Method("Headered", &TModule::Headered)
      .Attribute<QvInvokableMethod>(false)
      .Attribute<QvInvokableMethodHeader>(ClassOf<TQvSessionHeader>(), shdInOut)
      .Attribute<QvInvokableMethodHeader>(ClassOf<TMyHeader>(), shdIn)
      .Method("BadHeader", &TModule::BadHeader)
      .Attribute<QvInvokableMethod>(false)
      .Attribute<QvInvokableMethodHeader>(shdOut)
      .Property("Status", &TModule::Status).Attribute<QvInvokableMethod>(false)
      .Property("Hidden", &TModule::Status);
  QvRegisterType<TKeepsake>("uFix.TKeepsake").Parent<TObject>().Field("V", &TKeepsake::V);
  const TQvInvokableMethodTypes Rest{invREST};
  // Kept and KeptMany mark the result as kept, while KeptOut marks parameter 0. The property
  // Keepsake has no such mark, and its object must survive all the same. Mixed has one JSON
  // attribute and two REST ones that disagree on access and on the last argument, so the merge per
  // transport can be observed. The accessors of Level are published without attributes of their
  // own.
  QvRegisterType<TKeeper>("uFix.TKeeper")
      .Parent<TObject>()
      .Method("Kept", &TKeeper::Kept).Attribute<QvInvokableMethod>(false).Attribute<QvKeptObject>()
      .Method("KeptMany", &TKeeper::KeptMany).Attribute<QvInvokableMethod>(false).Attribute<QvKeptObject>()
      .Method("KeptOut", &TKeeper::KeptOut, {"out K"}).Attribute<QvInvokableMethod>(false)
      .ParamAttribute<QvKeptObject>(0)
      .Method("GetLevel", &TKeeper::GetLevel, {}, mvPublished)
      .Method("SetLevel", &TKeeper::SetLevel, {"L"}, mvPublished)
      .Method("Mixed", &TKeeper::Mixed)
      .Attribute<QvInvokableMethod>(JsonOnly, invAnonymous, false)
      .Attribute<QvInvokableMethod>(Rest, invAuthenticated, false)
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, true)
      .Property("Keepsake", &TKeeper::Keepsake).Attribute<QvInvokableMethod>(false)
      .Property("Level", &TKeeper::GetLevel, &TKeeper::SetLevel)
      .Attribute<QvInvokableMethod>(invAuthenticated, false)
      .Property("OnChanged", nullptr, &TKeeper::OnChanged).Attribute<QvWebEvent>()
      .Property("OnJsonOnly", nullptr, &TKeeper::OnJsonOnly)
      .Attribute<QvWebEvent>()
      .Attribute<QvInvokableMethod>(JsonOnly, invAuthenticated, false)
      .Property("OnUnmarked", nullptr, &TKeeper::OnUnmarked)
      .Property("ReadableEvent", &TKeeper::ReadableEvent).Attribute<QvInvokableMethod>(false);
  QvRegisterType<TDefaultsModule>("uFix.TDefaultsModule")
      .Parent<TObject>()
      .Method("Later", &TDefaultsModule::Later, {}, mvPublished)
      .Attribute<QvInvokableMethod>(false);
});

// Fixes the transport at construction; GetInvokeType() decides which attributes count for the
// call. The module name Mod is the one quoted in the expected messages.
class TTestInvoker : public TQvInvoker {
public:
  TTestInvoker(TObject* AModule, TQvInvokableMethodType AType) : TQvInvoker(nullptr, AModule, "Mod"), FType(AType) {}
  [[nodiscard]] TQvInvokableMethodType GetInvokeType() const override { return FType; }

private:
  TQvInvokableMethodType FType;
};

}  // namespace fixture

namespace {

using namespace fixture;

template <class F>
std::string MessageOf(F&& Fn) {
  try {
    Fn();
  } catch (const Exception& E) {
    return E.Message();
  }
  return "(no exception)";
}

class Invoker : public ::testing::Test {
protected:
  TModule Module;
  std::unique_ptr<TTestInvoker> Make(TQvInvokableMethodType T = invJSON) {
    return std::make_unique<TTestInvoker>(&Module, T);
  }
  TRttiType* ModuleType() { return TRttiContext::GetType(ClassOf<TModule>()); }
};

TEST_F(Invoker, ResolutionByTransportAndName) {
  // The names vary in case on purpose. JsonOnly passes over JSON and fails over SOAP; Plain is
  // published but has no attribute, so visibility alone does not open it.
  struct {
    const char* Name;
    TQvInvokableMethodType Transport;
    bool Invokable;
  } const Cases[] = {
      {"echo", invSOAP, true},       {"ECHO", invREST, true},      {"JsonOnly", invJSON, true},
      {"JsonOnly", invSOAP, false},  {"Plain", invJSON, false},    {"GetStatus", invSOAP, false},
      {"Status", invREST, true},     {"Hidden", invJSON, false},   {"Over", invJSON, true},
      {"Create", invJSON, false},    {"Nothing", invJSON, false},
  };
  for (const auto& C : Cases) {
    auto Inv = Make(C.Transport);
    TRttiMethod* M;
    TRttiProperty* P;
    EXPECT_EQ(Inv->HasMethod(ModuleType(), C.Name, M, P), C.Invokable) << C.Name << " over " << C.Transport;
  }
  // of two overloads the invokable one is resolved
  auto Inv = Make();
  TRttiMethod* M;
  TRttiProperty* P;
  ASSERT_TRUE(Inv->HasMethod(ModuleType(), "over", M, P));
  // The overloads differ in parameter type, so a std::string parameter proves that Over2 was
  // chosen although Over1 was registered first.
  EXPECT_EQ(M->GetParameters()[0]->ParamTypeInfo(), TypeInfo<std::string>());
  // a property's attribute covers no accessor method, whatever its spelling
  for (TRttiMethod* X : ModuleType()->GetMethods("getstatus")) EXPECT_FALSE(Inv->CanInvoke(X)) << X->Name();
}

// A property's attribute makes the property a read under its own name, with its access;
// its accessors stay closed without attributes of their own.
TEST(InvokerRules, PropertyAccessorsNeedTheirOwnAttribute) {
  TKeeper K;
  for (TQvInvokableMethodType T : {invSOAP, invJSON, invREST}) {
    // The refusal comes from Initialize, before anything runs; Level still being 1 at the end
    // confirms that SetLevel was not reached.
    for (const char* Accessor : {"SetLevel", "GetLevel"})
      EXPECT_EQ(MessageOf([&] { TTestInvoker(&K, T).Initialize(Accessor); }),
                std::string("The method with the name \"") + Accessor + "\" of module \"Mod\" cannot be invoked!");
    TTestInvoker Read(&K, T);
    Read.Initialize("level");
    EXPECT_EQ(Read.GetAccess(), invAuthenticated);
    EXPECT_EQ(Read.Invoke().AsInteger(), 1);
  }
  EXPECT_EQ(K.Level, 1);
}

// The access of the attribute that admitted the transport; the strictest of several.
TEST(InvokerRules, AccessPerTransport) {
  TKeeper K;
  TRttiMethod* Mixed = TRttiContext::GetType(ClassOf<TKeeper>())->GetMethod("Mixed");
  EXPECT_EQ(QvGetAccess(Mixed), invAnonymous);  // the declaration: the first attribute
  struct {
    TQvInvokableMethodType Transport;
    TQvInvokableMethodAccess Access;
  } const Cases[] = {{invJSON, invAnonymous}, {invREST, invAuthenticated}};
  // For REST the attributes say both authenticated and anonymous, and authenticated wins. For JSON
  // the single matching attribute is anonymous, so the REST rule must not leak into it.
  for (const auto& C : Cases) {
    EXPECT_EQ(QvGetAccess(Mixed, C.Transport), C.Access) << C.Transport;
    TTestInvoker Inv(&K, C.Transport);
    Inv.Initialize("Mixed");
    EXPECT_EQ(Inv.GetAccess(), C.Access) << C.Transport;
  }
  TTestInvoker Soap(&K, invSOAP);
  EXPECT_EQ(MessageOf([&] { Soap.Initialize("Mixed"); }),
            "The method with the name \"Mixed\" of module \"Mod\" cannot be invoked!");
}

// A kept object is never freed by the invoker: each call twice, the object stays usable.
TEST(InvokerRules, KeptObjectsSurviveEveryCall) {
  TKeeper K;
  // The second round hands out the same pointer again, so an object freed after the first round
  // would be touched once more.
  for (const char* Name : {"Kept", "KeptMany", "KeptOut", "Keepsake"})
    for (int Round = 0; Round < 2; ++Round) {
      TTestInvoker Inv(&K, invJSON);
      Inv.Initialize(Name);
      TValue R = Inv.Invoke();
      // KeptMany returns a vector and KeptOut returns nothing, so the value is checked where the
      // result itself is an object; the check of the created objects below covers all four names.
      if (R.IsObject()) {
        EXPECT_EQ(static_cast<TKeepsake*>(R.AsObject())->V, 3) << Name;
      }
      EXPECT_LT(Inv.GetCreatedObjects()->IndexOf(K.Keep.get()), 0) << Name;
    }
  EXPECT_EQ(K.Keep->V, 3);
}

TEST(InvokerRules, PublishedMembersPerTransport) {
  // Renders a list as text: members, a bar, then events, with a star after authenticated names.
  // "Level* | OnChanged" thus reads as an authenticated member followed by an event that is not.
  auto Names = [](const TQvPublishedMemberList& L) {
    std::string R;
    for (const auto& M : L.Members) R += M.Name() + (M.Access == invAuthenticated ? "*" : "") + " ";
    R += "|";
    for (const auto& E : L.Events) R += " " + E.Name() + (E.Access == invAuthenticated ? "*" : "");
    return R;
  };
  // Mixed is absent for SOAP, plain for JSON and starred for REST, following its three attributes.
  // Level is starred in all three lists because its attribute names no transport.
  EXPECT_EQ(Names(QvPublishedMembers(ClassOf<TKeeper>(), invSOAP)),
            "Kept KeptMany KeptOut Keepsake Level* | OnChanged");
  EXPECT_EQ(Names(QvPublishedMembers(ClassOf<TKeeper>(), invJSON)),
            "Kept KeptMany KeptOut Mixed Keepsake Level* | OnChanged OnJsonOnly*");
  const TQvPublishedMemberList& Rest = QvPublishedMembers(ClassOf<TKeeper>(), invREST);
  EXPECT_EQ(Names(Rest), "Kept KeptMany KeptOut Mixed* Keepsake Level* | OnChanged");
  ASSERT_NE(Rest.Find("mixed"), nullptr);
  // One REST attribute of Mixed is authenticated with false as its last argument, the other
  // anonymous with true. The merged entry takes the stricter part of both: authenticated and bound
  // to a session.
  EXPECT_TRUE(Rest.Find("mixed")->SessionRequired);
  EXPECT_EQ(Rest.Find("OnChanged"), nullptr);  // an event is never callable
  EXPECT_EQ(Rest.Find("SetLevel"), nullptr);
  EXPECT_EQ(Rest.Find("ReadableEvent"), nullptr);  // a method-typed value has no answer
  EXPECT_TRUE(QvPublishedMembers(TClass(nullptr), invJSON).Members.empty());

  // an event is never invoked as a read
  TKeeper K;
  TTestInvoker Inv(&K, invJSON);
  EXPECT_EQ(MessageOf([&] { Inv.Initialize("OnChanged"); }),
            "The method with the name \"OnChanged\" of module \"Mod\" cannot be invoked!");
}

TEST_F(Invoker, RefusalsCarryTheExactMessages) {
  // A name that does not exist and one that exists without permission get different texts. For an
  // unsupported parameter the message quotes the class name if it is a class, but the type kind if
  // it is an interface.
  struct {
    const char* Name;
    const char* Message;
  } const Cases[] = {
      {"Nothing", "The specified module \"Mod\" does not contain a method or property with the name \"Nothing\"!"},
      {"Plain", "The method with the name \"Plain\" of module \"Mod\" cannot be invoked!"},
      {"Hidden", "The method with the name \"Hidden\" of module \"Mod\" cannot be invoked!"},
      {"TakesComp", "Arguments of type \"TOwnedComp\" are not supported by Invokable Methods!"},
      {"TakesIntf", "Arguments of type \"tkInterface\" are not supported by Invokable Methods!"},
  };
  for (const auto& C : Cases) EXPECT_EQ(MessageOf([&] { Make()->Initialize(C.Name); }), C.Message) << C.Name;
  try {
    Make()->Initialize("BadHeader");
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& E) {
    EXPECT_NE(E.Message().find("A Header of an Invokable Method must have a HeaderClass Assigned!"), std::string::npos);
  }
}

TEST_F(Invoker, ArgumentsAndInvoke) {
  auto Inv = Make();
  Inv->Initialize("Echo");
  ASSERT_EQ(Inv->ArgumentCount(), 1);
  EXPECT_EQ(Inv->GetArgument(0).AsString(), "");
  int Index;
  ASSERT_TRUE(Inv->FindArgument("s", Index));
  EXPECT_EQ(Index, 0);
  EXPECT_FALSE(Inv->FindArgument("t", Index));
  // A failed lookup overwrites the 0 of the previous success with -1, so a stale index is not left
  // behind.
  EXPECT_EQ(Index, -1);
  TValue V;
  // This overload also demands a parameter flag. S is passed by value, so asking for pfVar finds
  // nothing although the name matches.
  EXPECT_FALSE(Inv->FindArgument("S", pfVar, V));
  Inv->SetArgument(0, TValue::From<std::string>("hi"));
  EXPECT_TRUE(Inv->FindArgument("S", V));
  EXPECT_EQ(V.AsString(), "hi");
  EXPECT_THROW(Inv->SetArgument(1, V), EArgumentOutOfRangeException);
  EXPECT_EQ(Inv->Invoke().AsString(), "echo:hi");
  EXPECT_EQ(Inv->GetAccess(), invAnonymous);
  ASSERT_NE(Inv->GetMethodHeader(), nullptr);  // the default session header
  EXPECT_EQ(Inv->GetMethodHeader()->ClassType(), ClassOf<TQvSessionHeader>());

  auto Wrapped = Make();
  Wrapped->Initialize("Wrapped");
  EXPECT_EQ(Wrapped->Invoke().AsInteger(), 7);  // the inner value, not the wrapper
}

TEST_F(Invoker, HeaderObjects) {
  auto Inv = Make();
  Inv->Initialize("WithHeader");
  auto* H = dynamic_cast<TQvSessionHeader*>(Inv->GetMethodHeader());
  ASSERT_NE(H, nullptr);
  // Argument 0 and the method header are one object, so the SessionId written through H reaches
  // the method: "s" plus 3 gives "s3".
  EXPECT_EQ(Inv->GetArgument(0).AsObject(), H);
  H->SessionId = "s";
  Inv->SetArgument(1, TValue::From<int>(3));
  EXPECT_EQ(Inv->Invoke().AsString(), "s3");
  EXPECT_EQ(Module.LastHeader, H);  // the header survives the call

  // a class marked as header class must still be a header object to serve as one
  EXPECT_EQ(MessageOf([&] { Make()->Initialize("WithMarked"); }),
            "Arguments of type \"TMarkedHeader\" are not supported by Invokable Methods!");
  auto Attr = Make();
  Attr->Initialize("Headered");  // shdInOut is passed over; the shdIn attribute names the class
  EXPECT_EQ(Attr->GetMethodHeader()->ClassType(), ClassOf<TMyHeader>());

  auto Prop = Make();
  Prop->Initialize("status");
  EXPECT_EQ(Prop->ArgumentCount(), 0);
  EXPECT_EQ(Prop->GetMethodHeader()->ClassType(), ClassOf<TQvSessionHeader>());
  EXPECT_EQ(Prop->Invoke().AsInteger(), 5);
}

// Each block ends the invoker's life at its closing brace, and the count after it shows what the
// destructor freed. Inside a block the result is still valid, because the invoker, not the caller,
// owns the objects it has collected.
TEST_F(Invoker, OwnershipOnSuccessAndFailure) {
  {
    auto Inv = Make();
    Inv->Initialize("MakeObj");
    TValue R = Inv->Invoke();
    EXPECT_EQ(TPayload::Live, 1);
    EXPECT_EQ(Inv->GetCreatedObjects()->IndexOf(R.AsObject()), 0);
  }
  EXPECT_EQ(TPayload::Live, 0);
  {
    auto Inv = Make();
    Inv->Initialize("MakeMany");
    (void)Inv->Invoke();
    EXPECT_EQ(Inv->GetCreatedObjects()->Count(), 2);
  }
  EXPECT_EQ(TPayload::Live, 0);
  {
    auto Inv = Make();
    Inv->Initialize("OwnedComp");
    // The component has an owner, so it is returned but not collected; freeing it would also take
    // it away from the module.
    EXPECT_EQ(Inv->Invoke().AsObject(), Module.Comp);
    EXPECT_EQ(Inv->GetCreatedObjects()->Count(), 0);
  }
  EXPECT_EQ(Module.ComponentCount(), 1);  // the module's own component was left alone
  {
    auto Inv = Make();
    Inv->Initialize("OutObj");
    EXPECT_EQ(Inv->GetOutputParams().count(0), 1u);
    (void)Inv->Invoke();
    // the method's object was freed right after the answer; the invoker's own initial
    // argument stays with the invoker
    EXPECT_EQ(TPayload::Live, 1);
  }
  EXPECT_EQ(TPayload::Live, 0);
  {
    auto Inv = Make();
    Inv->Initialize("UsesArg");  // the argument object is the invoker's
    // Initialize creates the object argument, so the count is 1 before the call. The exception
    // from UsesArg leaves it in place until the invoker goes.
    EXPECT_EQ(TPayload::Live, 1);
    EXPECT_EQ(MessageOf([&] { (void)Inv->Invoke(); }), "boom");
    EXPECT_EQ(TPayload::Live, 1);
  }
  EXPECT_EQ(TPayload::Live, 0);
}

TEST(InvocationAttributes, LookupsAndDefaults) {
  TRttiType* T = TRttiContext::GetType(ClassOf<TModule>());
  auto Method = [&](const char* N) { return T->GetMethods(N).front(); };
  EXPECT_EQ(QvGetAccess(Method("Plain")), invAnonymous);
  EXPECT_EQ(QvGetAccess(Method("Secure")), invAuthenticated);  // the first attribute decides
  EXPECT_EQ(QvGetHeaderAttribute(ClassOf<TMarkedHeader>())->GetDirection(), shdIn);
  TRttiMethod* WithHeader = Method("WithHeader");
  EXPECT_TRUE(IsMethodHeaderParam(WithHeader->GetParameters()[0]));
  EXPECT_TRUE(IsSessionHeaderParam(WithHeader->GetParameters()[0]));
  EXPECT_FALSE(IsMethodHeaderParam(WithHeader->GetParameters()[1]));
  EXPECT_EQ(QvGetHeaderAttribute(WithHeader->GetParameters()[1]), nullptr);
  QvInvokableMethodHeader* A = nullptr;
  EXPECT_TRUE(QvGetHeaderAttribute(Method("WithMarked")->GetParameters()[0], A));
  TClass C = nullptr;
  EXPECT_TRUE(HasSessionHeaderAttribute(Method("Headered"), C));
  EXPECT_EQ(C, ClassOf<TQvSessionHeader>());
  // C still holds the session header class from the call before, so the null checked next proves
  // that a failed lookup resets it.
  EXPECT_FALSE(HasSessionHeaderAttribute(Method("BadHeader"), C));
  EXPECT_EQ(C, nullptr);
  EXPECT_EQ(DefSessionHeaderClass, ClassOf<TQvSessionHeader>());

  // defaults are read when the attribute is first created
  const TQvInvokableMethodTypes Saved = DefInvokableBy;
  // Must come before anything reads the attribute of Later, because the attribute keeps the
  // default it saw when it was created. No other test here touches TDefaultsModule, which keeps
  // that order intact.
  DefInvokableBy = TQvInvokableMethodTypes{invJSON};
  TDefaultsModule M;
  TTestInvoker Soap(&M, invSOAP), Json(&M, invJSON);
  TRttiMethod* Later = TRttiContext::GetType(ClassOf<TDefaultsModule>())->GetMethods("Later").front();
  EXPECT_FALSE(Soap.CanInvoke(Later));
  EXPECT_TRUE(Json.CanInvoke(Later));
  // Puts the shared default back, or attributes first created later in the same run would be open
  // to JSON alone.
  DefInvokableBy = Saved;
}

}  // namespace
