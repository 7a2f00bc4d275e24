/*
 * Tests the serializer and deserializer framework through the recording format, comparing the
 * written lines, the logged calls and the resulting objects. The types at the top are registered
 * in one static block, which also registers the format, so names, hints and helpers resolve before
 * a test runs. Rec writes an object to text, and Read runs a script into an object and returns the
 * log; many tests are built on these two. Types with a critical section probe it from a second
 * thread to show that it is held during a walk and free after success or failure.
 */
#include "Components/xml/serializer/uQvSerializer.h"

#include "SerRecordingFormat.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/SyncObjs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qv::test {
namespace {

// ---------------------------------------------------------------------------
// Fixture types
// ---------------------------------------------------------------------------
struct TSerPt {
  int X = 0;
  int Y = 0;
};

enum TSerColor { scRed, scGreen, scBlue };
using TSerColors = TSet<TSerColor>;

class TSerAddr : public TObject {
public:
  std::string FStreet;
  int FNo = 0;
};

class TSerAddrEx : public TSerAddr {
public:
  std::string FZip;
};

class TSerUnrelated : public TObject {
public:
  int FX = 0;
};

// Descends from TSerAddr, so it fits where one is declared, but its only constructor needs an int;
// creating it from a class name in the data therefore has to fail.
class TSerNoDefault : public TSerAddr {
public:
  explicit TSerNoDefault(int) {}
};

class TSerSimple : public TObject {
public:
  ~TSerSimple() override { delete FChild; }
  int FNum = 0;
  TSerAddr* FChild = nullptr;  // owned
};

// The destructor frees FAddr and the elements of FAddrs only. FFriend and FBuddy may point back to
// the person itself or to an object on the stack, as in the cycle test, so they must not be
// deleted here.
class TSerPerson : public TObject {
public:
  ~TSerPerson() override {
    delete FAddr;
    for (TSerAddr* A : FAddrs) delete A;
  }
  std::string FName;
  int FAge = 0;
  TSerAddr* FAddr = nullptr;      // owned
  TSerPerson* FFriend = nullptr;  // observed
  TSerPerson* FBuddy = nullptr;   // observed
  std::vector<int> FScores;
  std::vector<std::vector<int>> FGrid;
  std::vector<TSerPt> FPts;
  std::vector<TSerAddr*> FAddrs;  // owned
  TSerPt FPos;
  TValue FAny;
  void* FPtr = nullptr;
  std::string FSecret;
  std::string FAlias;
  std::string FHidden;
  int FTag = 0;
  TSerColor FColor = scRed;
  TSerColors FColors;
  std::string FNote;
  std::string FMemo;
};

class TSerComp : public TComponent {
public:
  explicit TSerComp(TComponent* AOwner) : TComponent(AOwner) {}
  TComponent* FOther = nullptr;
  int FValue = 0;
};

/// Exposes the lock so that tests can see whether it is free.
class TSerLocked : public TQvSerializableObject {
public:
  ~TSerLocked() override { delete FChild; }
  // The attempt runs on another thread because a critical section lets its owning thread enter
  // again, so a try from the caller would succeed even while the caller holds it. The join comes
  // before the result is read.
  [[nodiscard]] bool LockIsFree() {
    std::atomic<bool> Free{false};
    std::thread T([&] {
      if (FCritSection->TryEnter()) {
        Free = true;
        FCritSection->Leave();
      }
    });
    T.join();
    return Free;
  }
  int GetBoom() const {
    if (FBoom) throw EConvertError("boom");
    return 1;
  }
  int FNum = 0;
  bool FBoom = false;
  TSerLocked* FChild = nullptr;  // owned
};

/// Writes itself: its bytes go into the output unchanged.
class TSerSelfWriter : public TQvObject, public virtual IQvSerializable {
public:
  bool CanSerialize(TQvSerializeFormat) override { return false; }  // not asked
  // C3 A9 is one character in UTF-8; a conversion on the way to the output would change these two
  // bytes.
  TQvSerializedData Serialize(TQvSerializeFormat, TStringList*) override { return TQvSerializedData("<raw \xC3\xA9/>\n"); }
};

class TSerIntfHolder : public TObject {
public:
  IRef<IQvSerializable> FIntf;
};

/// Records whether the object's lock was held while the walk read or wrote "Probe";
/// Probe values below 0 make the write fail, FBoom the read.
template <class Base>
class TSerProbe : public Base {
public:
  using Base::Base;
  [[nodiscard]] bool LockIsFree() {
    std::atomic<bool> Free{false};
    std::thread T([&] {
      if (this->FCritSection->TryEnter()) {
        Free = true;
        this->FCritSection->Leave();
      }
    });
    T.join();
    return Free;
  }
  int GetProbe() const {
    // The lock state is recorded before the throw, so a failing read of the property still shows
    // whether the lock was held.
    FHeld = !const_cast<TSerProbe*>(this)->LockIsFree();
    if (FBoom) throw EConvertError("boom");
    return FProbe;
  }
  void SetProbe(int AValue) {
    // A refused value throws before FHeld is touched, so a script meant to fail needs an accepted
    // value first to record the lock state.
    if (AValue < 0) throw EConvertError("bad probe");
    FHeld = !LockIsFree();
    FProbe = AValue;
  }
  int FProbe = 0;
  bool FBoom = false;
  mutable bool FHeld = false;
};
using TSerProbeObj = TSerProbe<TQvSerializableObject>;
using TSerProbeComp = TSerProbe<TQvSerializableComponent>;

/// Writes the member as the one value "helped".
class TSerNumWriter : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer* S, std::string_view AName, const TQvTypeInfo* AType, const TValue&,
                 bool& AHandled) override {
    // Name and value are written as a pair, as the walk does for a simple member. The value keeps
    // the declared type, so an integer member appears as System.Integer with the text helped;
    // AHandled then stops the walk from writing the member itself.
    S->SerializeName(AName, smtProperty, qtkClass, qtkString);
    S->SerializeValue(AName, AType, TValue::From<std::string>("helped"), -1);
    AHandled = true;
  }
};

/// Declines: the walk goes on as without a helper.
class TSerDecliner : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer*, std::string_view, const TQvTypeInfo*, const TValue&, bool& AHandled) override {
    AHandled = false;
  }
};

/// Reads every value of the child itself: the text in angle brackets into Street.
class TSerStreetReader : public TQvDeserializerHelper {
public:
  // Static because the framework creates the helper from its class name and the test has no
  // instance to ask; the counters keep counting across runs and have to be reset before each.
  static inline int Starts = 0;
  static inline int Ends = 0;
  // Answers by name alone without looking for a property, so names TSerAddr lacks are accepted
  // too, and Skip gets no value call.
  TQvCanDeserialize CanDeserialize(TQvDeserializer*, std::string&, std::string& AName, std::string&) override {
    return AName == "Skip" ? desIgnore : desYes;
  }
  void DeserializeStartType(TQvDeserializer*) override { ++Starts; }
  void DeserializeValue(TQvDeserializer* D, std::string_view, std::string_view, std::string_view AValue,
                        std::string_view, bool& AHandled) override {
    // The cast is unchecked, so the hint may only be put on members of class TSerAddr or a
    // descendant.
    static_cast<TSerAddr*>(D->GetInstancePtr())->FStreet = "<" + std::string(AValue) + ">";
    AHandled = true;
  }
  void DeserializeEndType(TQvDeserializer*) override { ++Ends; }
};

/// Members whose hints name helper classes.
class TSerHinted : public TObject {
public:
  ~TSerHinted() override { delete FAddr; }
  int FNum = 0;
  TSerAddr* FAddr = nullptr;  // owned
};

/// Self-locking, with hints that name no fitting helper class.
class TSerBadHints : public TSerProbeObj {
public:
  ~TSerBadHints() override { delete FAddr; }
  int FNum = 0;
  TSerAddr* FAddr = nullptr;  // owned
};

/// Members of narrow types, for values out of their range.
class TSerRanges : public TObject {
public:
  Byte FSmall = 0;
  ShortInt FTiny = 0;
  LongWord FWide = 0;
  TSerColor FColor = scRed;
  TSerColors FColors;
  std::vector<Byte> FBytes;
};

// Runs during static initialisation, before the tests. An Attribute call belongs to the Property
// or Field just before it, or to the type when it follows the type's registration. The order of
// members here is the order the expected outputs rely on, so moving an entry changes them.
const TQvRegistration Registration([] {
  QvRegisterInterface<IQvSerializable>("uQvSerializer.IQvSerializable");
  QvRegisterType<TSerIntfHolder>("uSerTest.TSerIntfHolder")
      .Parent<TObject>()
      .Property("Intf", &TSerIntfHolder::FIntf, &TSerIntfHolder::FIntf);
  QvRegisterRecord<TSerPt>("uSerTest.TSerPt").Field("X", &TSerPt::X).Field("Y", &TSerPt::Y);
  QvRegisterEnum<TSerColor>("uSerTest.TSerColor", {"scRed", "scGreen", "scBlue"})
      .Attribute<SerializerHint>(shoEnumPrefix, "sc");
  QvRegisterTypeName<TSerColors>("uSerTest.TSerColors");
  QvRegisterType<TSerAddr>("uSerTest.TSerAddr")
      .Parent<TObject>()
      .Property("Street", &TSerAddr::FStreet, &TSerAddr::FStreet)
      .Property("No", &TSerAddr::FNo, &TSerAddr::FNo);
  QvRegisterType<TSerAddrEx>("uSerTest.TSerAddrEx").Parent<TSerAddr>().Property("Zip", &TSerAddrEx::FZip, &TSerAddrEx::FZip);
  QvRegisterType<TSerUnrelated>("uSerTest.TSerUnrelated").Parent<TObject>().Property("X", &TSerUnrelated::FX, &TSerUnrelated::FX);
  QvRegisterType<TSerNoDefault>("uSerTest.TSerNoDefault").Parent<TSerAddr>().Constructor<int>({"A"});
  QvRegisterType<TSerSimple>("uSerTest.TSerSimple")
      .Parent<TObject>()
      .Property("Num", &TSerSimple::FNum, &TSerSimple::FNum)
      .Property("Child", &TSerSimple::FChild, &TSerSimple::FChild);
  // Secret and Alias are public and not published, and only the name hint on Alias gets it
  // written; Tag is a field, where a name hint has no effect on the name used.
  QvRegisterType<TSerPerson>("uSerTest.TSerPerson")
      .Parent<TObject>()
      .Property("Name", &TSerPerson::FName, &TSerPerson::FName)
      .Property("Age", &TSerPerson::FAge, &TSerPerson::FAge)
      .Property("Addr", &TSerPerson::FAddr, &TSerPerson::FAddr)
      .Property("Friend", &TSerPerson::FFriend, &TSerPerson::FFriend)
      .Property("Buddy", &TSerPerson::FBuddy, &TSerPerson::FBuddy)
      .Property("Secret", &TSerPerson::FSecret, &TSerPerson::FSecret, mvPublic)
      .Property("Alias", &TSerPerson::FAlias, &TSerPerson::FAlias, mvPublic)
      .Attribute<SerializerHint>(shoName, "alias")
      .Property("Hidden", &TSerPerson::FHidden, &TSerPerson::FHidden)
      .Attribute<SerializerHint>(shoName, "")
      .Property("Any", &TSerPerson::FAny, &TSerPerson::FAny)
      .Property("Color", &TSerPerson::FColor, &TSerPerson::FColor)
      .Property("Colors", &TSerPerson::FColors, &TSerPerson::FColors)
      .Property("Note", &TSerPerson::FNote, &TSerPerson::FNote)
      .Attribute<SerializerHint>(shoDoNotSerialize, "")
      .Field("Memo", &TSerPerson::FMemo)
      .Attribute<SerializerHint>(shoDoNotSerialize, "")
      .Field("Scores", &TSerPerson::FScores)
      .Field("Grid", &TSerPerson::FGrid)
      .Field("Pts", &TSerPerson::FPts)
      .Field("Addrs", &TSerPerson::FAddrs)
      .Field("Pos", &TSerPerson::FPos)
      .Field("Ptr", &TSerPerson::FPtr)
      .Field("Tag", &TSerPerson::FTag)
      .Attribute<SerializerHint>(shoName, "other")
      .Field("Name", &TSerPerson::FName);  // same name as a property: never written twice
  QvRegisterType<TSerComp>("uSerTest.TSerComp")
      .Parent<TComponent>()
      .Property("Other", &TSerComp::FOther, &TSerComp::FOther)
      .Property("Value", &TSerComp::FValue, &TSerComp::FValue);
  QvRegisterType<TSerLocked>("uSerTest.TSerLocked")
      .Parent<TObject>()
      .Property("Num", &TSerLocked::FNum, &TSerLocked::FNum)
      .Property("Child", &TSerLocked::FChild, &TSerLocked::FChild);
  QvRegisterType<TSerProbeObj>("uSerTest.TSerProbeObj")
      .Parent<TObject>()
      .Property("Probe", &TSerProbeObj::GetProbe, &TSerProbeObj::SetProbe);
  QvRegisterType<TSerProbeComp>("uSerTest.TSerProbeComp")
      .Parent<TComponent>()
      .Property("Probe", &TSerProbeComp::GetProbe, &TSerProbeComp::SetProbe);
  QvRegisterType<TSerNumWriter>("uSerTest.TSerNumWriter").Parent<TQvSerializerHelper>();
  QvRegisterType<TSerDecliner>("uSerTest.TSerDecliner").Parent<TQvSerializerHelper>();
  QvRegisterType<TSerStreetReader>("uSerTest.TSerStreetReader").Parent<TQvDeserializerHelper>();
  QvRegisterType<TSerHinted>("uSerTest.TSerHinted")
      .Parent<TObject>()
      .Property("Num", &TSerHinted::FNum, &TSerHinted::FNum)
      .Attribute<SerializerHint>(shoSerializerHelper, "uSerTest.TSerNumWriter")
      .Property("Addr", &TSerHinted::FAddr, &TSerHinted::FAddr)
      .Attribute<SerializerHint>(shoSerializerHelper, "uSerTest.TSerDecliner")
      .Attribute<SerializerHint>(shoDeserializerHelper, "uSerTest.TSerStreetReader");
  // Writing fails at Num, whose hint names a helper for reading, and reading fails at Addr, whose
  // hint names a class that is not registered.
  QvRegisterType<TSerBadHints>("uSerTest.TSerBadHints")
      .Parent<TSerProbeObj>()
      .Property("Num", &TSerBadHints::FNum, &TSerBadHints::FNum)
      .Attribute<SerializerHint>(shoSerializerHelper, "uSerTest.TSerStreetReader")
      .Property("Addr", &TSerBadHints::FAddr, &TSerBadHints::FAddr)
      .Attribute<SerializerHint>(shoDeserializerHelper, "uSerTest.NoSuchHelper");
  QvRegisterType<TSerRanges>("uSerTest.TSerRanges")
      .Parent<TObject>()
      .Property("Small", &TSerRanges::FSmall, &TSerRanges::FSmall)
      .Property("Tiny", &TSerRanges::FTiny, &TSerRanges::FTiny)
      .Property("Wide", &TSerRanges::FWide, &TSerRanges::FWide)
      .Field("Color", &TSerRanges::FColor)
      .Field("Colors", &TSerRanges::FColors)
      .Field("Bytes", &TSerRanges::FBytes);
  RegisterRecordingFormat();
});

std::string Rec(TObject* O, std::initializer_list<std::pair<const char*, const char*>> Params = {}) {
  TQvSerializerPtr S = QvCreateSerializer(cRecFormat, TValue::FromObject(O));
  for (auto& [N, V] : Params) S->SetParam(N, V);
  return std::string(S->Serialize());
}

// The added newline fixes the end of the match but not its start, so pass a full line: a shorter
// tail of one would match too.
bool Has(const std::string& Out, std::string_view Line) { return Out.find(std::string(Line) + "\n") != std::string::npos; }

// ---------------------------------------------------------------------------
// Serialization
// ---------------------------------------------------------------------------
TEST(TQvSerializer, WritesTheCallSequenceOfAnObjectWithAChild) {
  TSerSimple S;
  S.FNum = 5;
  S.FChild = new TSerAddr;
  S.FChild->FStreet = "Main";
  S.FChild->FNo = 7;
  // In Name lines the last two numbers are the kinds of the parent and of the member as the enum's
  // integers: Child has 28 twice because both it and its parent are classes, while Num has 7 for
  // an integer and Street 15 for a string. Start and End of the root carry an empty name, and -1
  // stands where there is no array index.
  EXPECT_EQ(Rec(&S),
            "Start(,uSerTest.TSerSimple,-1)\n"
            "Name(Num,1,28,7)\n"
            "Value(Num,System.Integer,5,-1)\n"
            "Name(Child,1,28,28)\n"
            "Start(Child,uSerTest.TSerAddr,-1)\n"
            "Name(Street,1,28,15)\n"
            "Value(Street,System.string,Main,-1)\n"
            "Name(No,1,28,7)\n"
            "Value(No,System.Integer,7,-1)\n"
            "End(Child,uSerTest.TSerAddr,-1)\n"
            "End(,uSerTest.TSerSimple,-1)\n");
  // a nil child is an empty value of the declared class
  delete std::exchange(S.FChild, nullptr);
  EXPECT_TRUE(Has(Rec(&S), "Value(Child,uSerTest.TSerAddr,(empty),-1)"));
}

TEST(TQvSerializer, ExcludeRootDropsTheFrameOfObjectsOnly) {
  TSerSimple S;
  std::string Out = Rec(&S, {{"excluderoot", "true"}});
  // rfind with position 0 can match only at the very start, so this tests that the output begins
  // with the first member.
  EXPECT_EQ(Out.rfind("Name(Num", 0), 0u);
  EXPECT_FALSE(Has(Out, "End(,uSerTest.TSerSimple,-1)"));
  int N = 42;
  EXPECT_EQ(std::string(QvSerialize(cRecFormat, TValue::From(N))), "Value(,System.Integer,42,-1)\n");
}


TEST(TQvSerializer, CycleGuardOmitsOnlyObjectsUpTheWalk) {
  TSerPerson P, Other;
  P.FFriend = &P;  // refers back to the instance being written
  P.FBuddy = &Other;
  Other.FFriend = &P;      // back to the root, two levels up
  Other.FBuddy = &Other;   // back to itself
  std::string Out = Rec(&P);
  // P is up the walk when Friend is reached, so not even its Name line is written. Buddy opens
  // Other, where Friend leads back to P and Buddy to Other itself; both are left out, which leaves
  // exactly one "Start(Buddy" in the text.
  EXPECT_FALSE(Has(Out, "Name(Friend,1,28,28)")) << Out;
  EXPECT_TRUE(Has(Out, "Start(Buddy,uSerTest.TSerPerson,-1)"));
  EXPECT_EQ(Out.find("Start(Friend"), std::string::npos);
  EXPECT_EQ(Out.find("Start(Buddy", Out.find("Start(Buddy") + 1), std::string::npos);
  // the same object in two sibling branches is written twice
  TSerPerson Q;
  // The guard looks at the objects being written at that moment, not at all written so far: Other
  // is finished as Friend before Buddy starts, so nothing keeps it from being written again. Its
  // own Buddy still points to itself and is still left out.
  Q.FFriend = &Other;
  Q.FBuddy = &Other;
  Other.FFriend = nullptr;
  std::string Out2 = Rec(&Q);
  EXPECT_TRUE(Has(Out2, "Start(Friend,uSerTest.TSerPerson,-1)"));
  EXPECT_TRUE(Has(Out2, "Start(Buddy,uSerTest.TSerPerson,-1)"));
}

TEST(TQvSerializer, VisibilityAndNameHints) {
  TSerPerson P;
  P.FSecret = "s";
  P.FAlias = "a";
  P.FHidden = "h";
  P.FTag = 3;
  P.FName = "n";
  P.FNote = "x";
  P.FMemo = "y";
  std::string Out = Rec(&P);
  struct TCase { const char* Line; bool Present; const char* Why; };
  const TCase Cases[] = {
      {"Name(Secret,1,28,15)", false, "public property without a name hint"},
      {"Value(alias,System.string,a,-1)", true, "public property written under its hint"},
      {"Name(Hidden,1,28,15)", false, "published property with an empty name hint"},
      {"Value(Tag,System.Integer,3,-1)", true, "a field keeps its own name despite the hint"},
      {"Name(other,1,28,7)", false, "the hint's value never names a field"},
      {"Name(Note,1,28,15)", false, "a property marked not to be serialized"},
      {"Name(Memo,1,28,15)", false, "a field marked not to be serialized"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Has(Out, C.Line), C.Present) << Out;
  }
  // the field "Name" repeats the property "Name": written once
  std::size_t First = Out.find("Name(Name,");
  // Stops here when the name is missing, because npos + 1 wraps to 0 and the next search would
  // start over from the beginning.
  ASSERT_NE(First, std::string::npos);
  EXPECT_EQ(Out.find("Name(Name,", First + 1), std::string::npos);
}

TEST(TQvSerializer, ExcludeChildrenLeavesSimpleMembers) {
  TSerPerson P;
  P.FAddr = new TSerAddr;
  P.FAge = 30;
  std::string Out = Rec(&P, {{"excludechildren", "true"}});
  EXPECT_TRUE(Has(Out, "Value(Age,System.Integer,30,-1)"));
  EXPECT_EQ(Out.find("(Addr,"), std::string::npos) << Out;
  // Pos is a record held by value, and it counts as a child like the object Addr.
  EXPECT_EQ(Out.find("Pos"), std::string::npos);
  EXPECT_EQ(Out.find("Start(Pos"), std::string::npos);
}

TEST(TQvSerializer, ComponentsOwnedElsewhereAreWrittenAsNames) {
  TComponent Owner(nullptr);
  auto* Foreign = new TSerComp(&Owner);
  Foreign->SetName("Foreign");
  TSerComp Root(nullptr);
  Root.FOther = Foreign;
  std::string Out = Rec(&Root);
  // Foreign belongs to Owner, so a value line with its component name takes the place of a Start
  // line and its members.
  EXPECT_TRUE(Has(Out, "Value(Other,uSerTest.TSerComp,Foreign,-1)")) << Out;
  // owned by the instance, or by nobody: written in full
  auto* Mine = new TSerComp(&Root);
  Root.FOther = Mine;
  EXPECT_TRUE(Has(Rec(&Root), "Start(Other,uSerTest.TSerComp,-1)"));
  TSerComp Free(nullptr);
  Root.FOther = &Free;
  EXPECT_TRUE(Has(Rec(&Root), "Start(Other,uSerTest.TSerComp,-1)"));
}

TEST(TQvSerializer, ValueMembersArraysRecordsAndPointers) {
  TSerPerson P;
  P.FAny = TValue::From<Integer>(42);
  P.FScores = {1, 2};
  P.FPos = {3, 4};
  // The address is made up and is not followed; it is written as a number, 0x1234 being 4660.
  P.FPtr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(0x1234));
  std::string Out = Rec(&P);
  // Array elements have no Name line of their own: they are named after their element type, int,
  // and carry their index, 0 for the value 1 and 1 for the value 2.
  const char* Lines[] = {
      "Name(Any,1,28,7)",
      "Value(Any,System.Integer,42,-1)",
      "Name(Scores,1,28,26)",
      "Value(int,System.Integer,1,0)",
      "Value(int,System.Integer,2,1)",
      "Start(Pos,uSerTest.TSerPt,-1)",
      "Name(X,1,27,7)",
      "Value(X,System.Integer,3,-1)",
      "Name(Ptr,1,28,30)",
      "Value(Ptr,System.Pointer,4660,-1)",
  };
  for (const char* L : Lines) EXPECT_TRUE(Has(Out, L)) << L << "\n" << Out;
  // an empty TValue member writes nothing at all
  P.FAny = TValue();
  EXPECT_EQ(Rec(&P).find("(Any,"), std::string::npos);
}

TEST(TQvSerializer, SelfWritingInterfacesAddTheirBytes) {
  TSerIntfHolder H;
  EXPECT_TRUE(Has(Rec(&H), "Value(Intf,uQvSerializer.IQvSerializable,(empty),-1)"));
  H.FIntf = new TSerSelfWriter;
  // The interface writes its own bytes, and the walk adds only the frame around them; the false
  // that TSerSelfWriter returns from CanSerialize makes no difference.
  EXPECT_EQ(Rec(&H),
            "Start(,uSerTest.TSerIntfHolder,-1)\n"
            "Name(Intf,1,28,29)\n"
            "Start(Intf,uQvSerializer.IQvSerializable,-1)\n"
            "<raw \xC3\xA9/>\n"
            "End(Intf,uQvSerializer.IQvSerializable,-1)\n"
            "End(,uSerTest.TSerIntfHolder,-1)\n");
}

TEST(TQvSerializer, ArraysInArraysAreWalkedElementByElement) {
  TSerPerson P;
  P.FGrid = {{1, 2}, {}, {3}};
  const std::string Out = Rec(&P);
  // Cuts out the part from Grid up to Pts, so this depends on Pts being registered right after
  // Grid.
  const std::string Grid = Out.substr(Out.find("Name(Grid"));
  // The outer index counts 0, 1, 2 and stands in Start and End, while the index of the inner
  // values begins again at 0 in each row. The empty second row still gets its frame, so the row
  // after it keeps its place.
  EXPECT_EQ(Grid.substr(0, Grid.find("Name(Pts")),
            "Name(Grid,1,28,26)\n"
            "Start(Grid,System.TArray<System.TArray<System.Integer>>,-1)\n"
            "Start(ArrayOfInt,System.TArray<System.Integer>,0)\n"
            "Value(int,System.Integer,1,0)\n"
            "Value(int,System.Integer,2,1)\n"
            "End(ArrayOfInt,System.TArray<System.Integer>,0)\n"
            "Start(ArrayOfInt,System.TArray<System.Integer>,1)\n"
            "End(ArrayOfInt,System.TArray<System.Integer>,1)\n"
            "Start(ArrayOfInt,System.TArray<System.Integer>,2)\n"
            "Value(int,System.Integer,3,0)\n"
            "End(ArrayOfInt,System.TArray<System.Integer>,2)\n"
            "End(Grid,System.TArray<System.TArray<System.Integer>>,-1)\n");
}

TEST(TQvSerializer, ParametersFollowTheParentChain) {
  TSerSimple S;
  TQvSerializerPtr Root = QvCreateSerializer(cRecFormat, TValue::FromObject(&S));
  Root->SetParam("a", "1");
  Root->SetParam("b", "2");
  TObject Owner;
  Root->SetObjParam("Owner", &Owner);
  Root->SetParam("Parent", "x");
  int N = 0;
  TQvSerializerPtr Child(Root->CreateChildSerializer(&N, TQvTypes::GetTypeInfo(TypeInfo<int>())));
  // Set on the child alone: it hides the root's 2 for b, while a is still found at the root.
  Child->SetParam("b", "3");
  EXPECT_EQ(Child->GetParam("a"), "1");
  EXPECT_EQ(Child->GetParam("b"), "3");
  EXPECT_TRUE(Child->HasParam("a"));
  EXPECT_FALSE(Child->HasParam("c"));
  EXPECT_EQ(Child->GetObjParam("Owner"), &Owner);
  EXPECT_EQ(Child->GetObjParam("Parent"), nullptr);  // a name=value entry is no object parameter
  // Changed after the child was created and still seen by it, so the lookup goes up the chain at
  // the time of the call and not to a copy.
  Root->SetParam("a", "");
  EXPECT_EQ(Child->GetParam("a"), "");
}

TEST(TQvSerializer, StringValuesAndUnsupportedValues) {
  TQvSerializerPtr S = QvCreateSerializer(cRecFormat, TValue::From<std::string>("x&y"));
  EXPECT_EQ(S->GetInstancePtr(), nullptr);
  EXPECT_EQ(std::string(S->Serialize()), "Value(,System.string,x&y,-1)\n");
  try {
    (void)QvCreateSerializer(cRecFormat, TValue::From<Pointer>(nullptr));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Values of type \"tkPointer\" cannot be serialized!");
  }
  try {
    (void)QvCreateSerializer(sfDataPacket, TValue::From<int>(1));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "There is no registered serializer for \"DataPacket\"!");
  }
}

TEST(TQvSerializer, InvokableFormChecksTheArgumentCountFirst) {
  using TEvent = std::function<void(int, std::string)>;
  QvRegisterMethodType<TEvent>("uSerTest.TSerEvent", {"ACount", "AText"});
  const TRttiType* T = TRttiContext::GetType(TypeInfo<TEvent>());
  TQvSerializerPtr S = QvCreateSerializer(cRecFormat, TValue::From<int>(0));
  TQvStringStream Out(65001, 16);
  const TValue Args[] = {TValue::From<int>(2), TValue::From<std::string>("t")};
  try {
    // The span covers one of the two arguments the prototype has. The size check after the
    // exception shows that the count is compared before the first byte goes out.
    S->Serialize(&Out, T, "", std::span<const TValue>(Args, 1), 0);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "Failed to trigger the event!\r\nThe paramatercount does not match the count of the prototype.");
  }
  EXPECT_EQ(Out.GetSize(), 0);
  S->SetName("call");
  S->Serialize(&Out, T, "", Args, 1);
  // The kind 32 in the Name lines is that of the event type, which takes the place of the parent
  // class, and the parameter names come from the registration above.
  EXPECT_EQ(std::string(Out.GetAsUTF8()),
            "Start(call,uSerTest.TSerEvent,-1)\nName(ACount,1,32,7)\nValue(ACount,System.Integer,2,-1)\n"
            "Name(AText,1,32,15)\nValue(AText,System.string,t,-1)\nEnd(call,uSerTest.TSerEvent,-1)\n");
}

TEST(TQvSerializer, LockIsReleasedWhenTheWalkFails) {
  // Adds Boom to the type registered at the top. Being static it does so once, even when the test
  // is repeated in one process, and the property stays there for later tests.
  static const TQvRegistration Boom([] {
    QvRegisterType<TSerLocked>("uSerTest.TSerLocked").Property("Boom", &TSerLocked::GetBoom);
  });
  TSerLocked L;
  L.FChild = new TSerLocked;
  // The failure comes from the child, so the exception has to pass through two locked objects, the
  // child and L.
  L.FChild->FBoom = true;
  L.FBoom = false;
  EXPECT_THROW((void)Rec(&L), EConvertError);
  EXPECT_TRUE(L.LockIsFree());
  EXPECT_TRUE(L.FChild->LockIsFree());
  L.FChild->FBoom = false;
  std::string Out = Rec(&L);
  EXPECT_TRUE(Has(Out, "Value(Boom,System.Integer,1,-1)"));
  EXPECT_TRUE(L.LockIsFree());
}


TEST(SerializerHint, HelperClassesByQualifiedName) {
  struct TCase {
    TSerializerHintOption Option;
    const char* Value;
    TClass Expected;     // nullptr: fails
    const char* Message; // start of the failure's message
    bool Assertion;
  };
  // The last column tells the two failures apart: a name that resolves to no class raises
  // EAssertionFailed, a class of the wrong kind another exception.
  const TCase Cases[] = {
      {shoSerializerHelper, "uSerTest.TSerNumWriter", ClassOf<TSerNumWriter>(), nullptr, false},
      {shoDeserializerHelper, "uSerTest.TSerStreetReader", ClassOf<TSerStreetReader>(), nullptr, false},
      {shoSerializerHelper, "uSerTest.NoSuchHelper", nullptr,
       "Check if you registered the helperclass and/or used the QualifiedName in the hint?", true},
      {shoSerializerHelper, "uSerTest.TSerStreetReader", nullptr,
       "The specified helperclass is not a descendant of TQvSerializerHelper!", false},
      {shoDeserializerHelper, "uSerTest.TSerNumWriter", nullptr,
       "The specified helperclass is not a descendant of TQvDeserializerHelper!", false},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Value);
    const SerializerHint H(C.Option, C.Value);
    try {
      TClass R = C.Option == shoSerializerHelper ? H.GetSerializerHelperClass() : H.GetDeserializerHelperClass();
      EXPECT_EQ(R, C.Expected);
    } catch (const Exception& E) {
      // A row without a message must not throw, so an exception ends the test here before the null
      // pointer is used.
      ASSERT_NE(C.Message, nullptr) << E.Message();
      EXPECT_EQ(E.Message().rfind(C.Message, 0), 0u) << E.Message();
      EXPECT_EQ(dynamic_cast<const EAssertionFailed*>(&E) != nullptr, C.Assertion);
    }
  }
}

TEST(TQvSerializer, HelpersNamedByHints) {
  TSerHinted H;
  H.FNum = 3;
  H.FAddr = new TSerAddr;
  H.FAddr->FStreet = "s";
  std::string Out = Rec(&H);
  EXPECT_TRUE(Has(Out, "Value(Num,System.Integer,helped,-1)")) << Out;  // a simple member too
  EXPECT_FALSE(Has(Out, "Value(Num,System.Integer,3,-1)"));
  // a helper that declines leaves the member to the walk
  EXPECT_TRUE(Has(Out, "Start(Addr,uSerTest.TSerAddr,-1)"));
  EXPECT_TRUE(Has(Out, "Value(Street,System.string,s,-1)"));
}

TEST(TQvSerializer, BadHelperHintFailsWithoutHoldingTheLock) {
  TSerBadHints B;
  try {
    (void)Rec(&B);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The specified helperclass is not a descendant of TQvSerializerHelper!");
  }
  EXPECT_TRUE(B.LockIsFree());
}

// ---------------------------------------------------------------------------
// Deserialization
// ---------------------------------------------------------------------------
/// Runs the script into the object; answers the log of the run.
std::vector<std::string> Read(TObject* O, std::string_view Script, TQvObjectList* Created = nullptr) {
  TQvDeserializerPtr D = QvCreateDeserializer(cRecFormat, TValue::FromObject(O));
  if (Created) D->SetCreatedObjects(Created);
  D->Deserialize(TQvSerializedData(Script));
  // Children write to the log of the root reader, so this one list holds the whole run. It is
  // copied out, since the reader goes away with D.
  return dynamic_cast<TRecDeserializer*>(D.get())->Log;
}

std::string Joined(const std::vector<std::string>& L) {
  std::string R;
  for (const std::string& S : L) R += S + "\n";
  return R;
}

TEST(TQvDeserializer, CallSequenceOfAnObjectMember) {
  TSerSimple S;
  S.FChild = new TSerAddr;
  auto Log = Read(&S, "= Num 5\n{ Child\n= Street Main\n}\n");
  // SetParent and StartType of Child stand before the root's CanDeserialize for it, because the
  // child is created inside that call and the line is logged when it returns. The 0 is desYes, and
  // the root's start and end enclose the script without having a line in it.
  EXPECT_EQ(Joined(Log),
            "StartType(root)\n"
            "CanDeserialize(root,Num)=0\n"
            "Value(root,Num,5)\n"
            "SetParent(Child)\n"
            "StartType(Child)\n"
            "CanDeserialize(root,Child)=0\n"
            "CanDeserialize(Child,Street)=0\n"
            "Value(Child,Street,Main)\n"
            "EndType(Child)\n"
            "EndType(root)\n");
  EXPECT_EQ(S.FNum, 5);
  EXPECT_EQ(S.FChild->FStreet, "Main");
}

TEST(TQvDeserializer, MemberLookups) {
  TSerPerson P;
  // names the instance lacks but the data may carry; case is ignored
  EXPECT_NO_THROW(Read(&P, "= type x\n= className y\n= Type z\n= OWNER o\n"));
  Read(&P, "= ALIAS viaHint\n");
  EXPECT_EQ(P.FAlias, "viaHint");
  try {
    Read(&P, "= Nope 1\n");
    ADD_FAILURE() << "accepted";
  } catch (const EQvSerializeException& E) {
    EXPECT_EQ(E.Message(), "Failed to find a property or field with the name uSerTest.TSerPerson.Nope!");
  }
}

TEST(TQvDeserializer, EnumerationsAndSets) {
  struct TCase { const char* Script; TSerColor Color; const char* Why; };
  const TCase Cases[] = {
      {"= Color 2\n", scBlue, "digits give the ordinal"},
      {"= Color \n", scRed, "empty gives ordinal 0"},
      {"= Color Green\n", scGreen, "the type's prefix hint goes in front"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TSerPerson P;
    // The start value differs from the expected one in each row, so a member left untouched cannot
    // pass.
    P.FColor = scGreen;
    if (C.Color == scGreen) P.FColor = scRed;
    Read(&P, C.Script);
    EXPECT_EQ(P.FColor, C.Color);
  }
  TSerPerson P;
  try {
    Read(&P, "= Color Purple\n");
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message(), "The value \"Purple\" is not a valid TSerColor value for the member uSerTest.TSerPerson.Color!");
  }
  Read(&P, "= Colors Red, Blue\n");
  EXPECT_EQ(P.FColors, (TSerColors{scRed, scBlue}));
  // Digits for a set are a bit mask: the ordinals 0, 1, 2 have the bits 1, 2, 4, so 2 is scGreen
  // alone.
  Read(&P, "= Colors 2\n");
  EXPECT_EQ(P.FColors, TSerColors{scGreen});
}

TEST(TQvDeserializer, ValuesOutOfTheMembersRangeAreRefused) {
  struct TCase { const char* Script; const char* Message; };
  // The rows go past these limits: Byte runs from 0 to 255, ShortInt ends at 127, LongWord at
  // 4294967295, the colours at ordinal 2, and the set mask at 1 + 2 + 4 = 7. LongWord shows up as
  // Cardinal in the message because both name one type.
  const TCase Bad[] = {
      {"= Small 300\n", "The value \"300\" is not a valid Byte value for the member uSerTest.TSerRanges.Small!"},
      {"= Small -1\n", "The value \"-1\" is not a valid Byte value for the member uSerTest.TSerRanges.Small!"},
      {"= Tiny 128\n", "The value \"128\" is not a valid ShortInt value for the member uSerTest.TSerRanges.Tiny!"},
      {"= Wide 4294967296\n",
       "The value \"4294967296\" is not a valid Cardinal value for the member uSerTest.TSerRanges.Wide!"},
      {"= Color 99\n", "The value \"99\" is not a valid TSerColor value for the member uSerTest.TSerRanges.Color!"},
      {"= Color 3\n", "The value \"3\" is not a valid TSerColor value for the member uSerTest.TSerRanges.Color!"},
      {"= Colors 8\n", "The value \"8\" is not a valid TSerColors value for the member uSerTest.TSerRanges.Colors!"},
      {"{ Bytes\n+ Byte\n. 256\n-\n}\n",
       "The value \"256\" is not a valid Byte value for the member uSerTest.TSerRanges.Bytes!"},
  };
  for (const TCase& C : Bad) {
    SCOPED_TRACE(C.Script);
    TSerRanges R;
    try {
      Read(&R, C.Script);
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // A refused value leaves the member as it was and is not cut to size: 300 would otherwise
    // arrive in a Byte as 44.
    EXPECT_EQ(R.FSmall, 0);
    EXPECT_EQ(R.FColor, scRed);
    EXPECT_TRUE(R.FColors.IsEmpty());
  }
  TSerRanges R;
  // These are the outermost values that still fit, so a check that is one step too strict fails
  // here.
  Read(&R, "= Small 255\n= Tiny -128\n= Wide 4294967295\n= Color 2\n= Colors 7\n{ Bytes\n+ Byte\n. 255\n-\n}\n");
  EXPECT_EQ(R.FSmall, 255);
  EXPECT_EQ(R.FTiny, -128);
  EXPECT_EQ(R.FWide, 4294967295u);
  EXPECT_EQ(R.FColor, scBlue);
  EXPECT_EQ(R.FColors, (TSerColors{scRed, scGreen, scBlue}));
  EXPECT_EQ(R.FBytes, std::vector<Byte>{255});
}

TEST(TQvDeserializer, ArraysGrowAndRecordsAreWrittenBack) {
  TSerPerson P;
  // Each + line adds one element to its array. The elements of Scores take their text from the "."
  // line, while those of Pts are records filled member by member. A record is a value, so what its
  // reader fills in has to end up in P's own member or array slot for the checks below to hold.
  Read(&P, "{ Scores\n+ int\n. 7\n-\n+ int\n. 8\n-\n+ int\n. 9\n-\n}\n"
           "{ Pos\n= X 3\n= Y 4\n}\n"
           "{ Pts\n+ TSerPt\n= X 1\n-\n+ TSerPt\n= Y 2\n-\n}\n");
  EXPECT_EQ(P.FScores, (std::vector<int>{7, 8, 9}));
  EXPECT_EQ(P.FPos.X, 3);
  EXPECT_EQ(P.FPos.Y, 4);
  ASSERT_EQ(P.FPts.size(), 2u);
  EXPECT_EQ(P.FPts[0].X, 1);
  EXPECT_EQ(P.FPts[1].Y, 2);
}

TEST(TQvDeserializer, RootArrayNeedsItsValue) {
  std::vector<int> V;
  // Built from a bare pointer and a type, the reader has no TValue for the array and Deserialize
  // throws; built from a TValue below, it takes the same kind of script.
  TQvDeserializerPtr D = QvCreateDeserializer(cRecFormat, &V, TypeInfo<std::vector<int>>());
  try {
    D->Deserialize(TQvSerializedData("+ int\n. 1\n-\n"));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The MemberValueType is NIL!");
  }
  TQvDeserializerPtr D2 = QvCreateDeserializer(cRecFormat, TValue::From(V));
  D2->Deserialize(TQvSerializedData("+ int\n. 1\n-\n+ int\n. 2\n-\n"));
  EXPECT_EQ(*static_cast<std::vector<int>*>(D2->GetInstancePtr()), (std::vector<int>{1, 2}));
}

TEST(TQvDeserializer, CreatesObjectsNamedByTheDataOnlyWhenTheyFit) {
  // The list does not own its entries: P's destructor frees the address, and an owning list would
  // free it a second time.
  TQvObjectList Created(false);
  {
    TSerPerson P;
    Read(&P, "{ Addr uSerTest.TSerAddrEx\n= Zip 123\n}\n", &Created);
    auto* A = dynamic_cast<TSerAddrEx*>(P.FAddr);
    ASSERT_NE(A, nullptr);
    EXPECT_EQ(A->FZip, "123");
    EXPECT_EQ(Created.Count(), 1);
    EXPECT_EQ(Created[0], A);
  }  // the graph frees it; the list never owned it
  Created.Clear();
  struct TCase { const char* Script; const char* Message; };
  // The three are refused for different reasons, though the message has the same form: a class
  // that does not fit the declared TSerAddr, one without a parameterless constructor, and one that
  // is not registered.
  const TCase Refused[] = {
      {"{ Addr uSerTest.TSerUnrelated\n}\n", "Failed to create an instance of uSerTest.TSerUnrelated!"},
      {"{ Addr uSerTest.TSerNoDefault\n}\n", "Failed to create an instance of uSerTest.TSerNoDefault!"},
      {"{ Addr uSerTest.NoSuchClass\n}\n", "Failed to create an instance of uSerTest.NoSuchClass!"},
  };
  for (const TCase& C : Refused) {
    SCOPED_TRACE(C.Script);
    TSerPerson P;
    try {
      Read(&P, C.Script);
      ADD_FAILURE() << "accepted";
    } catch (const ENotSupportedException& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_EQ(P.FAddr, nullptr);
  }
  // the declared class when the data names none; elements of object arrays too
  TSerPerson P;
  // Addr is empty and its line names no class, so TSerAddr is created as declared. In Addrs each
  // element decides for itself, and the second becomes a TSerAddrEx.
  Read(&P, "{ Addr\n= No 4\n}\n{ Addrs\n+ TSerAddr\n= No 1\n-\n+ TSerAddr uSerTest.TSerAddrEx\n= Zip z\n-\n}\n");
  ASSERT_NE(P.FAddr, nullptr);
  EXPECT_EQ(P.FAddr->FNo, 4);
  ASSERT_EQ(P.FAddrs.size(), 2u);
  EXPECT_EQ(P.FAddrs[0]->FNo, 1);
  EXPECT_EQ(dynamic_cast<TSerAddrEx*>(P.FAddrs[1])->FZip, "z");
}

TEST(TQvDeserializer, ComponentOwnedElsewhereKeepsItsValues) {
  TComponent Owner(nullptr);
  auto* Foreign = new TSerComp(&Owner);
  Foreign->FValue = 9;
  TSerComp Root(nullptr);
  Root.FOther = Foreign;
  // CanDeserialize answers 0, which is desYes, but no child reader is made, so the log has no
  // SetParent line and the recorder skips up to the closing brace. Value 1 is therefore not
  // stored.
  auto Log = Read(&Root, "{ Other\n= Value 1\n}\n");
  EXPECT_EQ(Foreign->FValue, 9);
  EXPECT_EQ(Joined(Log), "StartType(root)\nCanDeserialize(root,Other)=0\nEndType(root)\n");
}

TEST(TQvDeserializer, FailureHalfWayLeavesNoLockAndNoLeak) {
  TSerLocked L;
  L.FChild = new TSerLocked;
  try {
    // Nope is unknown to the child, so the failure comes while L and its child are both being
    // read, and the locks of both have to be given back.
    Read(&L, "= Num 1\n{ Child\n= Num 2\n= Nope 3\n}\n");
    ADD_FAILURE() << "accepted";
  } catch (const EQvSerializeException&) {
  }
  EXPECT_TRUE(L.LockIsFree());
  EXPECT_TRUE(L.FChild->LockIsFree());
  EXPECT_EQ(L.FNum, 1);
  EXPECT_EQ(L.FChild->FNum, 2);  // what was stored so far stays
  // objects created before the failure belong to the graph
  TSerPerson P;
  EXPECT_THROW(Read(&P, "{ Addr\n= No 4\n}\n{ Addrs\n+ TSerAddr\n= Bad 1\n-\n}\n"), EQvSerializeException);
  ASSERT_NE(P.FAddr, nullptr);
  EXPECT_EQ(P.FAddr->FNo, 4);
}

TEST(TQvDeserializer, CreateFromTheClassNameInTheData) {
  // The first line names the class; ReadClassName takes it from there, and the script loop passes
  // over it. The caller owns the object returned.
  std::unique_ptr<TObject> O(QvCreateFrom(cRecFormat, TQvSerializedData("@uSerTest.TSerAddr\n= Street S\n= No 2\n")));
  auto* A = dynamic_cast<TSerAddr*>(O.get());
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->FStreet, "S");
  EXPECT_EQ(A->FNo, 2);
  // a failure frees the instance nobody received
  EXPECT_THROW((void)QvCreateFrom(cRecFormat, TQvSerializedData("@uSerTest.TSerAddr\n= Nope 1\n")), EQvSerializeException);
  // the same with a self-locking object whose new child fails half way
  EXPECT_THROW((void)QvCreateFrom(cRecFormat, TQvSerializedData("@uSerTest.TSerLocked\n{ Child\n= Nope 1\n}\n")),
               EQvSerializeException);
  // Without an @ line ReadClassName returns an empty name, so there is no class to create.
  try {
    (void)QvCreateFrom(cRecFormat, TQvSerializedData("= No 1\n"));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Failed to read the ClassName from the stream!");
  }
}

TEST(TQvDeserializer, CreatedObjectsListOfTheCaller) {
  // The last argument is a pointer to the caller's list pointer. When that is null it stays null,
  // and the objects belong to the graph alone; when it is set, the created objects are added to
  // that list.
  TQvObjectList* Nil = nullptr;
  TSerPerson P;
  (void)QvDeserialize(cRecFormat, TValue::FromObject(&P), TQvSerializedData("{ Addr\n}\n"), &Nil);
  EXPECT_EQ(Nil, nullptr);
  EXPECT_NE(P.FAddr, nullptr);  // alive: it belongs to P
  TQvObjectList Mine(false);
  TQvObjectList* Given = &Mine;
  TSerSimple S;
  (void)QvDeserialize(cRecFormat, TValue::FromObject(&S), TQvSerializedData("{ Child\n= No 1\n}\n"), &Given);
  ASSERT_EQ(Mine.Count(), 1);
  EXPECT_EQ(Mine[0], S.FChild);
}

TEST(TQvDeserializer, HelperNamedByTheHintReadsTheChild) {
  for (bool Present : {true, false}) {
    SCOPED_TRACE(Present ? "member object present" : "member object created");
    // The counters are shared by all instances of the helper, so each round starts them at 0.
    TSerStreetReader::Starts = TSerStreetReader::Ends = 0;
    TSerHinted H;
    if (Present) H.FAddr = new TSerAddr;
    // Street first gives "<main>", Skip is answered with desIgnore and has no value call, and Nope
    // then overwrites the text with "<y>".
    auto Log = Read(&H, "{ Addr\n= Street main\n= Skip x\n= Nope y\n}\n");
    ASSERT_NE(H.FAddr, nullptr);
    EXPECT_EQ(H.FAddr->FStreet, "<y>");  // every value went to the helper, "Nope" too
    EXPECT_EQ(TSerStreetReader::Starts, 1);
    EXPECT_EQ(TSerStreetReader::Ends, 1);
    const std::string L = Joined(Log);
    EXPECT_NE(L.find("CanDeserialize(Addr,Skip)=2\n"), std::string::npos) << L;
    EXPECT_EQ(L.find("Value(Addr,Skip,x)"), std::string::npos);
  }
}

TEST(TQvDeserializer, BadHelperHintFailsHalfWayWithoutLockOrLeak) {
  TQvObjectList Created(false);
  // Created is handed over in the second round only, so its count of 1 below is that round's
  // object.
  for (TQvObjectList* List : {static_cast<TQvObjectList*>(nullptr), &Created}) {
    SCOPED_TRACE(List ? "caller's list" : "no list");
    TSerBadHints B;
    try {
      // Probe is stored, then the object for Addr is made and linked, and only then does the
      // unknown helper class stop the run. Num comes later in the script and keeps its 0.
      Read(&B, "= Probe 1\n{ Addr\n= No 1\n}\n= Num 2\n", List);
      ADD_FAILURE() << "accepted";
    } catch (const EAssertionFailed& E) {
      EXPECT_EQ(E.Message().rfind("Check if you registered the helperclass", 0), 0u) << E.Message();
    }
    EXPECT_TRUE(B.LockIsFree());
    EXPECT_EQ(B.FProbe, 1);  // stored before the failure
    EXPECT_EQ(B.FNum, 0);
    // the object made for the member belongs to the graph (and is listed for the caller)
    ASSERT_NE(B.FAddr, nullptr);
    if (List) {
      ASSERT_EQ(Created.Count(), 1);
      EXPECT_EQ(Created[0], B.FAddr);
    }
  }
}

// ---------------------------------------------------------------------------
// Serializable objects and components
// ---------------------------------------------------------------------------
template <class T>
void CheckLockOnEveryPath(T& O, const std::string& AWritten) {
  struct TCase { const char* Why; bool Read; bool Fail; };
  const TCase Cases[] = {
      {"serialize", false, false},
      {"serialize fails half way", false, true},
      {"deserialize", true, false},
      {"deserialize fails half way", true, true},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    O.FHeld = false;
    // Only a failing write uses FBoom; a failing read uses the value -1, which SetProbe refuses.
    O.FBoom = !C.Read && C.Fail;
    try {
      // The 2 goes in first because SetProbe notes the lock only for accepted values; -1 alone
      // would leave FHeld false.
      if (C.Read) (void)Read(&O, C.Fail ? "= Probe 2\n= Probe -1\n" : "= Probe 2\n");
      else EXPECT_EQ(Rec(&O), AWritten);  // the neutral hooks change nothing in the output
      EXPECT_FALSE(C.Fail) << "accepted";
    } catch (const EConvertError&) {
      EXPECT_TRUE(C.Fail);
    }
    EXPECT_TRUE(O.FHeld) << "the walk ran without the lock";
    EXPECT_TRUE(O.LockIsFree());
    O.FProbe = 0;
  }
}

TEST(TQvSerializableObject, LockIsHeldForTheWalkAndReleasedOnEveryPath) {
  TSerProbeObj O;
  CheckLockOnEveryPath(O, "Start(,uSerTest.TSerProbeObj,-1)\nName(Probe,1,28,7)\nValue(Probe,System.Integer,0,-1)\n"
                          "End(,uSerTest.TSerProbeObj,-1)\n");
}

TEST(TQvSerializableComponent, LockIsHeldForTheWalkAndReleasedOnEveryPath) {
  TComponent Owner(nullptr);
  auto* C = new TSerProbeComp(&Owner);
  CheckLockOnEveryPath(*C, "Start(,uSerTest.TSerProbeComp,-1)\nName(Probe,1,28,7)\n"
                           "Value(Probe,System.Integer,0,-1)\nEnd(,uSerTest.TSerProbeComp,-1)\n");
  // a second thread waits for the lock while a walk holds it
  ASSERT_TRUE(C->LockIsFree());
  std::atomic<bool> Done{false};
  std::thread Other;
  C->FBoom = false;
  {
    TQvSerializerPtr S = QvCreateSerializer(cRecFormat, TValue::FromObject(C));
    bool Handled = false;
    // Called by hand to take the lock without a walk, and paired with AfterSerialize below.
    // Without that second call the thread would wait for good and join would not return.
    C->BeforeSerialize(S.get(), Handled);
    Other = std::thread([&] {
      (void)Rec(C);
      Done = true;
    });
    // Gives the other thread time to reach the lock; Done is still false because it waits there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(Done);
    C->AfterSerialize(S.get());
  }
  // Joined before Done is read again and before Other is destroyed, since destroying a thread that
  // is still joinable ends the program.
  Other.join();
  EXPECT_TRUE(Done);
}

}  // namespace
}  // namespace qv::test
