/*
 * Tests how components own, name and notify one another, how persistent objects copy themselves,
 * and how classes are registered and created by name. The notification tests build small owner
 * trees of logging components that write to one shared log, clear the lines left by the setup,
 * perform one action and compare the exact order of what remains. The log must outlive the
 * components that write to it. The registry tests share one registry, so they remove what they
 * add.
 */
#include "Platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

// Records every notification and destruction in one shared log.
struct TLog {
  // Three forms of entry: "~Name" for a destruction, "Name +Other" for an insertion and "Name
  // -Other" for a removal, with the receiver of the notification first.
  std::vector<std::string> Lines;
};

class TLogged : public TComponent {
public:
  TLogged(TComponent* AOwner, std::string_view AName, TLog* ALog) : TComponent(AOwner), Log(ALog) {
    // The name is set only after the base constructor has finished. Until then the component is
    // unnamed, Log is not yet set, and virtual calls on it do not reach the override below.
    SetName(AName);
  }
  // Runs before ~TComponent, while the name can still be read. Once the base destructor starts,
  // the override below is out of reach, so a dying component logs nothing about its own children:
  // freeing Form yields no "Form -B" line.
  ~TLogged() override { Log->Lines.push_back("~" + GetName()); }
  TLog* Log;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // Logged before the base class handles the call, so lines stand in order of arrival even if
    // the base call leads to more notifications.
    Log->Lines.push_back(GetName() + (Operation == opInsert ? " +" : " -") + AComponent->GetName());
    TComponent::Notification(AComponent, Operation);
  }
};

class TPoint2 : public TPersistent {
public:
  int X = 0;
  void Assign(TPersistent* Source) override {
    // The cast gives null both for a foreign type and for a null Source, so both end in the base
    // class, which raises the error.
    if (auto* P = dynamic_cast<TPoint2*>(Source)) X = P->X;
    else TPersistent::Assign(Source);
  }
};

// A type TPoint2 cannot copy from. The registry tests also use it as a recognisable product of a
// factory and as one side of a name clash.
class TOther : public TPersistent {};

}  // namespace

TEST(TPersistent, AssignCopiesKnownSourcesAndRejectsOthers) {
  TPoint2 A, B;
  B.X = 7;
  A.Assign(&B);
  EXPECT_EQ(A.X, 7);

  TOther O;
  struct TCase { TPersistent* Source; const char* Message; };
  const TCase Cases[] = {
      {&O, "Cannot assign a TOther to a TPoint2"},
      {nullptr, "Cannot assign a nil to a TPoint2"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    try {
      A.Assign(C.Source);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

TEST(TComponent, DestructionNotifiesSubscribersThenFreesChildrenThenLeavesOwner) {
  TLog Log;
  auto* Root = new TLogged(nullptr, "Root", &Log);
  auto* Form = new TLogged(Root, "Form", &Log);
  new TLogged(Form, "A", &Log);
  new TLogged(Form, "B", &Log);
  auto* Watcher = new TLogged(nullptr, "Watcher", &Log);
  // Links two components that do not own each other, so Watcher is told when Form dies.
  Watcher->FreeNotification(Form);
  Log.Lines.clear();

  // Frees A and B along with Form, so none of the three may be touched afterwards.
  Form->Free();
  const std::vector<std::string> Expected = {
      "~Form",           // the derived destructor runs first
      "Watcher -Form",   // subscribers, before the children go
      "~B", "~A",        // children, last inserted first
      "Root -Form",      // the owner hears last
  };
  EXPECT_EQ(Log.Lines, Expected);
  EXPECT_EQ(Root->ComponentCount(), 0);

  // The subscription is gone in both directions: freeing the watcher tells nobody.
  Log.Lines.clear();
  // A leftover link to Form would lead into freed memory here, or show up as an extra line.
  Watcher->Free();
  EXPECT_EQ(Log.Lines, std::vector<std::string>{"~Watcher"});
  Root->Free();
}

TEST(TComponent, InsertAndRemoveNotifyOwnerAndItsComponents) {
  TLog Log;
  // Declared after Log and so destroyed before it; Root and the children it still owns write their
  // last lines into a live log.
  TLogged Root(nullptr, "Root", &Log);
  new TLogged(&Root, "A", &Log);
  Log.Lines.clear();
  auto* B = new TLogged(nullptr, "B", &Log);
  Root.InsertComponent(B);
  // the owner first, then its components, last first (the new one included)
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Root +B", "B +B", "A +B"}));
  EXPECT_EQ(B->Owner(), &Root);
  EXPECT_EQ(B->ComponentIndex(), 1);

  Log.Lines.clear();
  // Removal gives up ownership without freeing. B still hears of its own removal, and the test
  // must delete it at the end, whereas A goes with Root.
  Root.RemoveComponent(B);
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"Root -B", "B -B", "A -B"}));
  EXPECT_EQ(B->Owner(), nullptr);
  EXPECT_EQ(B->ComponentIndex(), -1);
  EXPECT_EQ(Root.ComponentCount(), 1);
  delete B;
}

TEST(TComponent, FreeingASubscriberUnsubscribes) {
  TLog Log;
  TLogged Source(nullptr, "Source", &Log);
  auto* Sub = new TLogged(nullptr, "Sub", &Log);
  Source.FreeNotification(Sub);
  // Subscribing marks the component with the flag, here Source, on which FreeNotification was
  // called.
  EXPECT_TRUE(Source.ComponentState().Contains(csFreeNotification));
  Log.Lines.clear();
  delete Sub;  // Source is told and forgets Sub: its own destruction must not call Sub
  EXPECT_EQ(Log.Lines, (std::vector<std::string>{"~Sub", "Source -Sub"}));
}

TEST(TComponent, NamesAreValidatedAndUniqueWithinTheOwner) {
  TComponent Owner(nullptr);
  auto* A = new TComponent(&Owner);
  A->SetName("Button1");
  auto* B = new TComponent(&Owner);

  struct TCase { const char* Name; const char* Message; };
  // The first three break the identifier rules with a leading digit, a blank and a dot. The last
  // is well formed but differs from Button1 only in case, which counts as the same name.
  const TCase Bad[] = {
      {"1Button", "Component name \"1Button\" is not a valid identifier"},
      {"my button", "Component name \"my button\" is not a valid identifier"},
      {"a.b", "Component name \"a.b\" is not a valid identifier"},
      {"BUTTON1", "A component named BUTTON1 already exists"},
  };
  for (const auto& C : Bad) {
    SCOPED_TRACE(C.Name);
    try {
      B->SetName(C.Name);
      ADD_FAILURE() << "accepted";
    } catch (const EComponentError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // A refused name leaves the old one in place, here the empty name B started with.
    EXPECT_EQ(B->GetName(), "");
  }
  // changing only the case of one's own name is no clash
  A->SetName("BUTTON1");
  EXPECT_EQ(A->GetName(), "BUTTON1");
  B->SetName("_Edit_2");
  EXPECT_EQ(Owner.FindComponent("_edit_2"), B);
  EXPECT_EQ(Owner.FindComponent("button1"), A);
  EXPECT_EQ(Owner.FindComponent(""), nullptr);  // unnamed components are not found by ""
  EXPECT_EQ(Owner.FindComponent("Nope"), nullptr);

  // a component whose name is taken cannot move in
  TComponent Other(nullptr);
  // The same name is fine under another owner, since uniqueness holds per owner. The clash comes
  // only with the move, against A, which is called BUTTON1 by now.
  auto* C = new TComponent(&Other);
  C->SetName("Button1");
  EXPECT_THROW(Owner.InsertComponent(C), EComponentError);
  EXPECT_EQ(C->Owner(), &Other);  // refused: it stays where it was
  // Owner still has just A and B at indexes 0 and 1, so 2 is the first index out of range.
  EXPECT_THROW((void)Owner.Components(2), EListError);
}

TEST(TComponent, StateFlagsAndInterfaceCounting) {
  TComponent Owner(nullptr);
  auto* Child = new TComponent(&Owner);
  // Set on the owner but checked on the child: the flag has to travel down to owned components.
  Owner.SetDesigning(true);
  EXPECT_TRUE(Child->ComponentState().Contains(csDesigning));
  Child->SetComponentStateItem(csLoading, true);
  Child->Loaded();
  EXPECT_FALSE(Child->ComponentState().Contains(csLoading));

  // a reference does not keep a component alive, nor free it when it goes
  {
    IRef<IInterface> R(static_cast<IInterface*>(Child));
    void* Obj = nullptr;
    EXPECT_EQ(R->QueryInterface(IInterface::IID, &Obj), S_OK);
    EXPECT_EQ(Obj, static_cast<IInterface*>(Child));
    // The result -1 stands for "not counted", so this call needs no matching _Release.
    EXPECT_EQ(Child->_AddRef(), -1);
  }
  EXPECT_EQ(Owner.ComponentCount(), 1);
  // Marks the owned components as well, without freeing anything yet.
  Owner.Destroying();
  EXPECT_TRUE(Child->ComponentState().Contains(csDestroying));
}

namespace {
class TRegA : public TPersistent {
public:
  // A value other than zero, so that reading 42 shows the constructor really ran.
  int Value = 42;
};
class TRegComp : public TComponent {
public:
  using TComponent::TComponent;
};
// The pure virtual method means no instance can be made, so registration succeeds but leaves the
// class without a factory.
class TRegAbstract : public TPersistent {
public:
  virtual void F() = 0;
};
}  // namespace

TEST(ClassRegistry, FindsByNameCaseInsensitivelyAndCreatesThroughTheFactory) {
  TClass A = RegisterClass<TRegA>();
  TClass Comp = RegisterClass<TRegComp>();
  TClass Abs = RegisterClass<TRegAbstract>();
  EXPECT_EQ(RegisterClass<TRegA>(), A);  // again: no error

  EXPECT_EQ(FindClass("tregA"), A);
  EXPECT_EQ(GetClass("TREGCOMP"), Comp);
  EXPECT_FALSE(Abs->HasFactory());

  TObject* O = FindClass("TRegA")->Create();
  // Stops the test on a wrong type, because the next line dereferences the same cast.
  ASSERT_NE(dynamic_cast<TRegA*>(O), nullptr);
  EXPECT_EQ(dynamic_cast<TRegA*>(O)->Value, 42);
  O->Free();
  TObject* C = Comp->Create();
  auto* RC = dynamic_cast<TRegComp*>(C);
  ASSERT_NE(RC, nullptr);
  EXPECT_EQ(RC->Owner(), nullptr);
  C->Free();

  // After this, GetClass answers an unknown name with null, while FindClass raises an error.
  UnRegisterClass(A);
  EXPECT_EQ(GetClass("TRegA"), nullptr);
  try {
    (void)FindClass("TRegA");
    ADD_FAILURE() << "found";
  } catch (const EClassNotFound& E) {
    EXPECT_EQ(E.Message(), "Class TRegA not found");
  }
  UnRegisterClass(Comp);
  UnRegisterClass(Abs);
}

TEST(ClassRegistry, KeepsAFactorySetEarlierAndRejectsANameClash) {
  struct TPre : TPersistent {};
  TClass P = ClassOf<TPre>();
  auto Factory = []() -> TObject* { return new TOther; };
  // The factory makes a TOther instead of a TPre on purpose: the type of the created object then
  // tells whether registration replaced it.
  const_cast<TMetaClass*>(P)->SetFactory(Factory);
  RegisterClass<TPre>();
  TObject* O = P->Create();
  EXPECT_NE(dynamic_cast<TOther*>(O), nullptr);  // the type-information factory stays
  O->Free();

  // From here on plain TOther means this local struct, and the outer one needs the leading ::. The
  // lambda above was written before this point and still creates the outer one.
  struct TOther : TPersistent {};  // same bare name as the outer TOther
  RegisterClass(ClassOf<::TOther>());
  EXPECT_THROW(RegisterClass(ClassOf<TOther>()), EComponentError);
  // Only the outer class got in, so only that one has to be removed.
  UnRegisterClass(ClassOf<::TOther>());
  UnRegisterClass(P);
}
