// The API description: fixture modules that use every kind of type, compared byte for
// byte with golden files (QV_UPDATE_GOLDEN=1 rewrites them), checked by xmllint, and read
// back through the records.
#include "Components/ipc/appserver/uQvAppServerRtti.h"

#include "Components/ipc/appserver/uQvAppServer.h"
#include "examples/qvappserver/QvDemoModules.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;

namespace rtti_fixture {

// Ordinals run from 0 to 2, and the read-back test expects 2 as the maximum value.
enum TColor { clRed, clGreen, clBlue };
using TColors = TSet<TColor>;
using TTriple = std::array<int, 3>;

// Returned by methods of both fixture modules, so its description must list two module names while
// appearing once.
struct TPoint {
  int X = 0;
  double Y = 0;
  std::string Label;
};
using TPoints = std::vector<TPoint>;

class IThing : public virtual IInterface {
public:
  // Being constexpr, the identifier is parsed at compile time, and a malformed text would not
  // build.
  static constexpr TGUID IID = TGUID::Parse("{1D1E0B8A-4C55-4F3C-9F57-2A3B1C7D9E01}");
};

// Holds the Caption property that TCircle must show as inherited, and is the base type read back
// for TCircle.
class TShape : public TObject {
public:
  std::string GetCaption() const { return FCaption; }
  void SetCaption(std::string A) { FCaption = std::move(A); }

private:
  std::string FCaption;
};

// Covers a read-write property (Radius), a read-only one (Color) and an inherited one. A further
// property, Hidden, is registered over GetRadius as merely public and must stay out of the
// description.
class TCircle : public TShape {
public:
  double GetRadius() const { return FRadius; }
  void SetRadius(double A) { FRadius = A; }
  TColor GetColor() const { return FColor; }

private:
  double FRadius = 0;
  TColor FColor = clRed;
};

/// A class with a member of its own class.
class TNode : public TObject {
public:
  // The property type is the class being described, so a generator that simply followed property
  // types would never finish.
  TNode* GetNext() const { return FNext; }
  void SetNext(TNode* A) { FNext = A; }

private:
  TNode* FNext = nullptr;
};

// Declared ahead because TPartA mentions TPartB before its definition; a pointer needs no more
// than the name.
class TPartB;
/// Two classes naming each other.
class TPartA : public TObject {
public:
  TPartB* GetOther() const { return FOther; }

private:
  TPartB* FOther = nullptr;
};
class TPartB : public TObject {
public:
  TPartA* GetOther() const { return FOther; }

private:
  TPartA* FOther = nullptr;
};

/// A component: described, its base chain ends at the framework's component class.
class TGadget : public TComponent {
public:
  explicit TGadget(TComponent* AOwner) : TComponent(AOwner) {}
  // Read-only property that gives TGadget something of its own to describe besides what it takes
  // from TComponent.
  int GetSize() const { return FSize; }

private:
  int FSize = 0;
};

using TChangedEvent = std::function<void(TObject* ASender, const std::string& AText, int& ACount)>;

/// The module of the golden file.
class TFixture : public TComponent {
public:
  // The name is a parameter here, unlike in TOther. Tests must pass the same text to GetRtti, and
  // "RttiFixture" is also what the golden file contains.
  explicit TFixture(TComponent* AOwner, std::string_view AName) : TComponent(AOwner) {
    SetName(AName);
    FModule = new TQvAppServerModule(this);
  }
  // Five numeric parameters, each paired at registration with a different way of writing, or
  // omitting, a default value.
  int Numbers(int Count, Int64 Big, Byte Small, double Factor, int Delta) { return Count + static_cast<int>(Big) + Small + static_cast<int>(Factor) + Delta; }
  std::string Texts(std::string Name, bool Flag, std::string Empty) { return Name + (Flag ? Empty : ""); }
  TDateTime When(TDate Day) { return TDateTime(Day.Value); }
  TColors Colors(TColor First) { return TColors{First}; }
  TPoint Point(const TPoint& P) { return P; }
  TPoints Points(TTriple Indexes) { return TPoints(static_cast<std::size_t>(Indexes[0])); }
  TCircle* Circle() { return new TCircle(); }
  TNode* Node(TNode* First) { return First; }
  // Leads to TPartA and, through its Other property, to TPartB, which refers back to TPartA. The
  // null result does not matter, as only the signature is described.
  TPartA* Parts() { return nullptr; }
  IRef<IThing> Thing() { return nullptr; }
  TGadget* Gadget(TComponent* AOwner) { return new TGadget(AOwner); }
  TObjectList<TShape>* Shapes() { return new TObjectList<TShape>(); }
  // Registered under the same name as Overload2 below, so the description contains two methods
  // called Overload.
  void Overload(int A) { (void)A; }
  void Overload2(std::string A) { (void)A; }
  void Divide(double A, double& Rest) { Rest = A; }
  // Has an invokable attribute with an empty set of transports, and is left out of the description
  // for it.
  void NoTransport() {}
  // Published but without an invokable attribute, the second way for a method to be left out.
  void NoAttribute() {}
  void SetChanged(TChangedEvent A) { FChanged = std::move(A); }

private:
  TQvAppServerModule* FModule;
  TChangedEvent FChanged;
};

/// A second module using one of the same types.
class TOther : public TComponent {
public:
  explicit TOther(TComponent* AOwner) : TComponent(AOwner) {
    SetName("RttiOther");
    FModule = new TQvAppServerModule(this);
  }
  // Exists only to use TPoint from a second module.
  TPoint Origin() { return {}; }

private:
  TQvAppServerModule* FModule;
};

const TQvRegistration Registration([] {
  // The position in the list is the ordinal, so the names must follow the order of the C++
  // enumerators.
  QvRegisterEnum<TColor>("uRttiFixture.TColor", {"clRed", "clGreen", "clBlue"});
  // Only a name is registered for the set type; the enumeration it is built on is registered
  // separately above.
  QvRegisterTypeName<TColors>("uRttiFixture.TColors");
  QvRegisterTypeName<TTriple>("uRttiFixture.TTriple");
  QvRegisterRecord<TPoint>("uRttiFixture.TPoint")
      .Field("X", &TPoint::X)
      .Field("Y", &TPoint::Y)
      .Field("Label", &TPoint::Label);
  QvRegisterTypeName<TPoints>("uRttiFixture.TPoints");
  QvRegisterInterface<IThing>("uRttiFixture.IThing");
  QvRegisterType<TShape>("uRttiFixture.TShape")
      .Parent<TObject>()
      .Property("Caption", &TShape::GetCaption, &TShape::SetCaption);
  // Hidden reuses the Radius getter with mvPublic, so visibility is what separates the two in the
  // output.
  QvRegisterType<TCircle>("uRttiFixture.TCircle")
      .Parent<TShape>()
      .Property("Radius", &TCircle::GetRadius, &TCircle::SetRadius)
      .Property("Color", &TCircle::GetColor)
      .Property("Hidden", &TCircle::GetRadius, mvPublic);
  QvRegisterType<TNode>("uRttiFixture.TNode").Parent<TObject>().Property("Next", &TNode::GetNext, &TNode::SetNext);
  QvRegisterType<TPartA>("uRttiFixture.TPartA").Parent<TObject>().Property("Other", &TPartA::GetOther);
  QvRegisterType<TPartB>("uRttiFixture.TPartB").Parent<TObject>().Property("Other", &TPartB::GetOther);
  QvRegisterType<TGadget>("uRttiFixture.TGadget").Parent<TComponent>().Property("Size", &TGadget::GetSize);
  // The prefix "out " marks the last parameter as output. The described event leaves it out and
  // keeps ASender and AText.
  QvRegisterMethodType<TChangedEvent>("uRttiFixture.TChangedEvent", {"ASender", "AText", "out ACount"});
  using D = QvDocumentation;
  const TQvInvokableMethodTypes All{invSOAP, invJSON, invREST};
  // The order of registration is the order in the golden file and the order the read-back test
  // indexes, where Divide is method 14. A method added before it shifts that index. Documentation
  // keys take the form Argument:name:default, and each attribute applies to the method or property
  // named last before it.
  QvRegisterType<TFixture>("uRttiFixture.TFixture")
      .Parent<TComponent>()
      .Attribute<D>(std::string("Summary"), std::string("A module that uses every kind of type."))
      .Method("Numbers", &TFixture::Numbers, {"Count", "Big", "Small", "Factor", "Delta"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(std::string("Summary"), std::string("Adds numbers."))
      .Attribute<D>(std::string("Summary"), std::string("Second line."))
      .Attribute<D>(std::string("Description"), std::string("Integers & floats <all>."))
      .Attribute<D>(std::string("Result"), std::string("The sum"))
      .Attribute<D>(std::string("Argument:Count:10"), std::string("How many"))
      .Attribute<D>(std::string("Argument:Big:"), std::string("A big one, empty default"))
      .Attribute<D>(std::string("Argument:Small"), std::string("No default"))
      .Attribute<D>(std::string("Argument:Factor:\"1.5\""), std::string("Quoted float"))
      .Attribute<D>(std::string("Argument:Delta:-1"), std::string("Kept as text"))
      .Attribute<D>(std::string("EXCEPTION:EMyError"), std::string("When it fails"))
      .Attribute<D>(std::string("Exception:EOther"), std::string("Another failure"))
      .Method("Texts", &TFixture::Texts, {"Name", "Flag", "Empty"})
      .Attribute<QvInvokableMethod>(TQvInvokableMethodTypes{invJSON}, invAuthenticated, true)
      .Attribute<D>(std::string("Argument:Name:'abc'"), std::string("A name"))
      .Attribute<D>(std::string("Argument:Flag:true"), std::string("A flag"))
      .Method("When", &TFixture::When, {"Day"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Colors", &TFixture::Colors, {"First"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(std::string("Summary"), std::string("An enumeration and a set."))
      .Method("Point", &TFixture::Point, {"P"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Points", &TFixture::Points, {"Indexes"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Circle", &TFixture::Circle)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Node", &TFixture::Node, {"First"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Parts", &TFixture::Parts)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Thing", &TFixture::Thing)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Gadget", &TFixture::Gadget, {"AOwner"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Shapes", &TFixture::Shapes)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Overload", &TFixture::Overload, {"A"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Overload", &TFixture::Overload2, {"A"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Method("Divide", &TFixture::Divide, {"A", "out Rest"})
      .Attribute<QvInvokableMethod>(All, invAnonymous, false)
      .Attribute<D>(std::string("Summary"), std::string("Only documentation besides the attribute."))
      .Method("NoTransport", &TFixture::NoTransport, {}, mvPublished)
      .Attribute<QvInvokableMethod>(TQvInvokableMethodTypes{}, invAnonymous, false)
      .Method("NoAttribute", &TFixture::NoAttribute, {}, mvPublished)
      .Property("Changed", nullptr, &TFixture::SetChanged)
      .Attribute<QvWebEvent>()
      .Attribute<D>(std::string("Summary"), std::string("Raised with a text."))
      .Attribute<D>(std::string("Argument:AText"), std::string("The text"));
  // Nothing but Origin is registered, which keeps the second module's share of the golden file
  // small.
  QvRegisterType<TOther>("uRttiFixture.TOther")
      .Parent<TComponent>()
      .Method("Origin", &TOther::Origin)
      .Attribute<QvInvokableMethod>(All, invAnonymous, false);
});

}  // namespace rtti_fixture

namespace {

// Callers append a bare file name, so the closing slash is required.
std::string DataDir() { return std::string(QV_IPC_TEST_DIR) + "/appserver/data/"; }

std::string ReadFile(const std::string& APath) {
  // Binary mode makes the comparison exact to the byte, line ends included. A file that cannot be
  // opened yields empty text, which then fails the comparison instead of throwing.
  std::ifstream F(APath, std::ios::binary);
  std::stringstream S;
  S << F.rdbuf();
  return S.str();
}

/// Saves the description, compares it with the golden file (rewritten with
/// QV_UPDATE_GOLDEN=1) and lets xmllint check that the golden file is well formed.
void ExpectGolden(const TQvAppServerRtti& ARtti, const std::string& AName) {
  const std::string Golden = DataDir() + AName;
  // Process id and golden name together keep parallel runs from sharing one output file.
  const std::string Out = (std::filesystem::temp_directory_path() / ("qv-rtti-" + std::to_string(::getpid()) + "-" + AName)).string();
  ARtti.SaveToFile(Out);
  // Only a value starting with 1 rewrites; unset or "0" leaves the golden file alone. The copy
  // comes before the comparison, so a rewriting run compares the new golden file with its own
  // source and says nothing about the change itself.
  if (const char* U = std::getenv("QV_UPDATE_GOLDEN"); U && *U == '1') std::filesystem::copy_file(Out, Golden, std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(ReadFile(Out), ReadFile(Golden)) << "golden file " << Golden << " (QV_UPDATE_GOLDEN=1 rewrites it after an intended change)";
  // The golden file is checked, not the temporary output, so a broken file is reported even when
  // both agree. A machine without xmllint fails here too.
  EXPECT_EQ(std::system(("xmllint --noout '" + Golden + "'").c_str()), 0);
  std::filesystem::remove(Out);
}

// Gives each test a fresh server. Modules are not handed to it: the tests create them as local
// objects, and the server finds them by name.
class AppServerRtti : public ::testing::Test {
protected:
  void SetUp() override {
    Server = std::make_unique<TQvAppServer>(nullptr);
    // This text becomes the default namespace of the root element, so it is part of both golden
    // files and of the bare root expected below.
    Server->SetTargetNameSpace("urn:qv-rtti-fixture");
  }
  std::unique_ptr<TQvAppServer> Server;
};

}  // namespace

// Both fixture modules must exist before the description is built and stay alive while it is
// extended, hence the local objects at the top.
TEST_F(AppServerRtti, FixtureModulesMatchTheGoldenFile) {
  rtti_fixture::TFixture Fixture(nullptr, "RttiFixture");
  rtti_fixture::TOther Other(nullptr);
  TQvAppServerRtti R = Server->GetRtti("RttiFixture");
  // a type used by a second module lists both and is not described again
  TQvASRTypes Types = R.GetTypes();
  TQvAppServerCustomModule* OtherModule = RegisteredModules()->FindModule("RttiOther");
  ASSERT_NE(OtherModule, nullptr);
  // The same Types record is passed on, so types already described for the first module gain a
  // second module name instead of a second entry.
  R.GetModules().AddModule(OtherModule, Types);
  ExpectGolden(R, "rtti_fixture.xml");
}

// Same steps with the demo modules: Calc is described by name, then the module of Shop is added to
// the same document.
TEST_F(AppServerRtti, DemoModulesMatchTheGoldenFile) {
  TQvDemoCalc Calc(nullptr);
  TQvDemoShop Shop(nullptr);
  TQvAppServerRtti R = Server->GetRtti("Calc");
  TQvASRTypes Types = R.GetTypes();
  R.GetModules().AddModule(Shop.Module(), Types);
  ExpectGolden(R, "rtti_demo.xml");
}

TEST_F(AppServerRtti, NamesMatchExactlyAndUnknownNamesGiveTheBareRoot) {
  TQvDemoCalc Calc(nullptr);
  // "calc" differs from the created module only in letter case and must be treated like a name
  // that does not exist.
  for (const char* Name : {"calc", "NoSuchModule"}) {
    const std::string X = Server->GetRtti(Name).GetXML();
    EXPECT_NE(X.find("<API xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                     "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:qv-rtti-fixture\" />"),
              std::string::npos)
        << Name << "\n" << X;
  }
  TQvAppServerRtti All = Server->GetRtti("");
  std::vector<std::string> Names;
  for (TQvASRModule M : All.GetModules()) Names.push_back(M.GetName());
  // Looks for single names rather than comparing the whole list, as the registry may hold further
  // modules.
  EXPECT_NE(std::find(Names.begin(), Names.end(), "Calc"), Names.end());
  EXPECT_NE(std::find(Names.begin(), Names.end(), "AppServer"), Names.end());
}

// Reads the golden file from disk and needs no fixture object or server call. The registrations
// still matter, because type names in the file are resolved to the type information of the running
// program.
TEST_F(AppServerRtti, RecordsReadBackTheGoldenFile) {
  IRef<IQvDOMDocument> Doc = QvCreateDOM(ReadFile(DataDir() + "rtti_fixture.xml"));
  // With coCreate a missing child element is created when it is read, so optional parts can be
  // queried without a check first.
  Doc->SetSelectCheckOption(coCreate);
  TQvAppServerRtti R(Doc);
  ASSERT_EQ(R.GetModules().Count(), 2);
  TQvASRModule M = R.GetModules().GetModule(0);
  EXPECT_EQ(M.GetName(), "RttiFixture");
  EXPECT_EQ(M.GetDescription(), "A module that uses every kind of type.");

  std::vector<std::string> Methods;
  for (TQvASRMethod Mt : M.GetMethods()) Methods.push_back(Mt.GetName());
  // Registration order, with both overloads kept; NoTransport and NoAttribute are absent.
  EXPECT_EQ(Methods, (std::vector<std::string>{"Numbers", "Texts", "When", "Colors", "Point", "Points", "Circle",
                                                "Node", "Parts", "Thing", "Gadget", "Shapes", "Overload", "Overload",
                                                "Divide"}));

  TQvASRMethod Numbers = M.GetMethods().GetMethod(0);
  // Repeated summaries are joined by CR LF in the order they were registered.
  EXPECT_EQ(Numbers.GetSummary(), "Adds numbers.\r\nSecond line.");
  EXPECT_EQ(Numbers.GetDescription(), "Integers & floats <all>.");
  EXPECT_EQ(Numbers.GetReturnType(), TQvTypes::GetTypeInfo<Integer>());
  EXPECT_EQ(Numbers.GetReturnTypeDescription(), "The sum");
  EXPECT_EQ(Numbers.GetMethodKind(), mkFunction);
  // Registered without a visibility, unlike the methods marked mvPublished.
  EXPECT_EQ(Numbers.GetVisibility(), mvPublic);
  EXPECT_EQ(Numbers.GetParent(), std::optional<std::string>("uRttiFixture.TFixture"));
  TQvASRParameters P = Numbers.GetAllParameters();
  ASSERT_EQ(P.Count(), 5);
  // Has tells whether a default exists at all; when it is false, Value is not compared and the
  // record must report null.
  struct TDefault {
    const char* Name;
    bool Has;
    Variant Value;
  };
  // How each key reads: "Argument:Count:10" gives the integer 10, "Argument:Big:" has nothing
  // after the colon and so no default, and "Argument:Small" has no default part. The quoted "1.5"
  // gives a floating-point value, while -1 is kept as the string "-1".
  const TDefault Defaults[] = {{"Count", true, Variant(10)},
                               {"Big", false, Null()},
                               {"Small", false, Null()},
                               {"Factor", true, Variant(1.5)},
                               {"Delta", true, Variant(std::string("-1"))}};
  for (const TDefault& D : Defaults) {
    TQvASRParameter X = P.ParameterByName(D.Name);
    EXPECT_EQ(X.GetHasDefaultValue(), D.Has) << D.Name;
    if (D.Has) EXPECT_TRUE(X.GetDefaultValue() == D.Value) << D.Name;
    else EXPECT_TRUE(VarIsNull(X.GetDefaultValue())) << D.Name;
  }
  EXPECT_EQ(P.ParameterByName("count").GetDescription(), "How many");  // letter case ignored
  EXPECT_THROW((void)P.ParameterByName("Nothing"), EQvDomNotFound);
  // Both exceptions count, although one was registered with the key in capitals.
  ASSERT_EQ(Numbers.GetExceptions().Count(), 2);
  EXPECT_EQ(Numbers.GetExceptions().GetException(0).GetCode(), "EMyError");
  EXPECT_EQ(Numbers.GetInvokableBy(), (TQvInvokableMethodTypes{invSOAP, invJSON, invREST}));
  EXPECT_EQ(Numbers.GetAccess(), invAnonymous);

  TQvASRMethod Texts = M.GetMethods().GetMethod(1);
  EXPECT_EQ(Texts.GetInvokableBy(), TQvInvokableMethodTypes{invJSON});
  EXPECT_EQ(Texts.GetAccess(), invAuthenticated);
  EXPECT_TRUE(Texts.GetSessionRequired());
  // The single quotes around 'abc' in the key are delimiters and do not belong to the value.
  EXPECT_TRUE(Texts.GetAllParameters().ParameterByName("Name").GetDefaultValue() == Variant(std::string("abc")));
  EXPECT_TRUE(Texts.GetAllParameters().ParameterByName("Flag").GetDefaultValue() == Variant(true));

  // Last of the fifteen methods listed above, hence index 14.
  TQvASRMethod Divide = M.GetMethods().GetMethod(14);
  TQvASRParameters Outs = Divide.GetParameters(pfOut);
  EXPECT_EQ(Outs.Count(), 1);
  EXPECT_EQ(Outs.GetParameter(0).GetName(), "Rest");
  int Walked = 0;
  // Count and GetParameter keep to the pfOut filter, but the loop meets two non-empty records, as
  // many as Divide has parameters. Code that walks a filtered list must not expect Count steps.
  for (TQvASRParameter X : Outs) Walked += X.IsEmpty() ? 0 : 1;
  EXPECT_EQ(Walked, 2);
  EXPECT_EQ(Divide.GetAllParameters().InputCount(), 1);
  EXPECT_EQ(Divide.GetAllParameters().OutputCount(), 1);
  // A method without a result reads back as a null type.
  EXPECT_EQ(Divide.GetReturnType(), nullptr);
  EXPECT_THROW((void)Divide.GetParameters(7), Exception);
  // Divide was registered with an invokable attribute and a summary; only one attribute is listed,
  // since documentation goes into its own elements.
  EXPECT_EQ(Divide.GetAttributes().GetAttributes().size(), 1u);

  TQvASREvent E = M.GetEvents().GetEvent(0);
  EXPECT_EQ(E.GetName(), "Changed");
  EXPECT_EQ(E.GetParameters().Count(), 2);  // the out parameter is left out
  EXPECT_EQ(E.GetParameters().GetParameter(1).GetDescription(), "The text");

  TQvASRType T;
  // FindType fills T, which is reused for one type after another. ASSERT stops the test on a miss,
  // so that later checks do not read the previous type.
  ASSERT_TRUE(R.GetTypes().FindType("uRttiFixture.TColor", T));
  EXPECT_EQ(T.GetKind(), tkEnumeration);
  std::vector<std::string> Colors;
  for (const TQvASREnumName& N : T.GetEnumTypeInfo().GetNames()) Colors.push_back(N.GetName());
  EXPECT_EQ(Colors, (std::vector<std::string>{"clRed", "clGreen", "clBlue"}));
  EXPECT_EQ(T.GetEnumTypeInfo().GetMaxValue(), 2);
  EXPECT_EQ(T.GetModules(), std::vector<std::string>{"RttiFixture"});
  ASSERT_TRUE(R.GetTypes().FindType("uRttiFixture.TPoint", T));
  EXPECT_EQ(T.GetModules(), (std::vector<std::string>{"RttiFixture", "RttiOther"}));
  EXPECT_EQ(T.GetRecordType().GetFields().Count(), 3);
  // Taken from offsetof, so padding before Y may differ between platforms without breaking the
  // check.
  EXPECT_EQ(T.GetRecordType().GetFields().GetField(1).GetOffset(), static_cast<Integer>(offsetof(rtti_fixture::TPoint, Y)));
  ASSERT_TRUE(R.GetTypes().FindType("uRttiFixture.TCircle", T));
  EXPECT_EQ(T.GetClassTypeInfo().GetBaseType(), TQvTypes::GetTypeInfo<rtti_fixture::TShape>());
  EXPECT_TRUE(T.GetClassTypeInfo().GetProperties().HasProperty("Caption"));  // inherited
  EXPECT_FALSE(T.GetClassTypeInfo().GetProperties().HasProperty("Hidden"));  // not published
  ASSERT_TRUE(R.GetTypes().FindType("uRttiFixture.TNode", T));
  // The self-reference resolves to the registered class, which shows that the description names
  // the type instead of nesting it.
  EXPECT_EQ(T.GetClassTypeInfo().GetProperties().GetProperty(0).GetType(), TQvTypes::GetTypeInfo<rtti_fixture::TNode>());
  ASSERT_TRUE(R.GetTypes().FindType("uRttiFixture.TTriple", T));
  // Three elements in a single dimension, from std::array<int, 3>.
  EXPECT_EQ(T.GetArrayType().GetTotalElementCount(), 3);
  EXPECT_EQ(T.GetArrayType().DimensionCount(), 1);
  ASSERT_TRUE(R.GetTypes().FindType("uRttiFixture.TPoints", T));
  EXPECT_EQ(T.GetDynArrayType().GetElementType(), TQvTypes::GetTypeInfo<rtti_fixture::TPoint>());
  EXPECT_FALSE(R.GetTypes().FindType("System.Integer", T));  // built-in XML Schema types are only named
  EXPECT_FALSE(R.GetTypes().FindType("System.Classes.TComponent", T));
}

TEST(TQvAppServerRttiRecords, CollectionsAndNilMarks) {
  // D is used for settings that are not made through the interface. Auto destroy is switched on
  // before Doc takes its reference, and nothing here deletes D, so D may be used only while Doc
  // holds the document.
  auto* D = new TQvDOMDocument();
  D->SetAutoDestroy(true);
  IRef<IQvDOMDocument> Doc = D->As<IQvDOMDocument>();
  D->CreateRootNode("API");
  D->SetUseSchemaInstance(true);
  // Needed by everything below: the document starts with a bare root, and the lists and records
  // come into being when they are asked for.
  D->SetSelectCheckOption(coCreate);
  TQvAppServerRtti R(Doc);
  TQvASRMethod M = R.GetModules().Add("M").GetMethods().Add("Run");
  // Adding ignores letter case and returns the existing record with its first spelling, whereas
  // GetRtti matches names exactly.
  EXPECT_EQ(R.GetModules().Add("m").GetName(), "M");  // found, not added
  EXPECT_EQ(R.GetModules().Count(), 1);

  TQvASRExceptions X = M.GetExceptions();
  X.Add("EOne", "first");
  // A repeated exception code overwrites the description, unlike a repeated ordinal in AddName
  // further down, where the first entry wins.
  X.Add("EOne", "replaced");
  EXPECT_EQ(X.Count(), 1);
  EXPECT_EQ(X.GetException(0).GetDescription(), "replaced");

  M.SetReturnType(nullptr);
  EXPECT_EQ(M.GetReturnType(), nullptr);
  // An absent parent reads back as an empty optional, distinct from a parent whose name is an
  // empty text.
  M.SetParent(std::nullopt);
  EXPECT_FALSE(M.GetParent().has_value());
  EXPECT_EQ(M.GetSummary(), "");  // reading creates the empty child
  EXPECT_NE(M.GetElement()->FindElement("summary", TQvDOMSelectOptions{soCaseInsensitive, soLocalName}), nullptr);
  // no invokable attribute element: all transports, authenticated, no session
  EXPECT_EQ(M.GetInvokableBy(), (TQvInvokableMethodTypes{invSOAP, invJSON, invREST}));
  EXPECT_EQ(M.GetAccess(), invAuthenticated);
  EXPECT_FALSE(M.GetSessionRequired());

  TQvASRType T = R.GetTypes().Add("uX.TArr");
  TQvASRArrayType A = T.GetArrayType();
  // Setting index 3 on an empty array creates the entries before it, so the count is 4 and entries
  // such as 0 have no type.
  A.SetDimensionType(3, TQvTypes::GetTypeInfo<Integer>());
  ASSERT_EQ(A.DimensionCount(), 4);
  EXPECT_EQ(A.GetDimensionType(0), nullptr);
  EXPECT_EQ(A.GetDimensionType(3), TQvTypes::GetTypeInfo<Integer>());
  TQvASREnumType E = T.GetEnumTypeInfo();
  E.AddName("a", 0);
  EXPECT_EQ(E.AddName("b", 0).GetName(), "a");  // same ordinal: the first stays
  EXPECT_EQ(T.AddSchemaName("TArr", sdtArray).GetSchemaType(), sdtArray);
  // Schema names are compared without letter case, and the first entry keeps its kind: asking for
  // sdtComplex still returns sdtArray.
  EXPECT_EQ(T.AddSchemaName("tarr", sdtComplex).GetSchemaType(), sdtArray);
  EXPECT_EQ(T.GetSchemaNames().size(), 1u);

  TQvASRModule Empty;
  // A record that wraps no element can be read, but writing to it throws.
  EXPECT_EQ(Empty.GetName(), "");
  EXPECT_THROW(Empty.SetName("x"), EQvAppServerException);
}

// Checks that an error raised while describing a method carries the module and method name as well
// as the original cause.
TEST_F(AppServerRtti, FailuresNameTheMethod) {
  rtti_fixture::TFixture Fixture(nullptr, "RttiFixture");
  auto* D = new TQvDOMDocument();
  D->SetAutoDestroy(true);
  IRef<IQvDOMDocument> Doc = D->As<IQvDOMDocument>();
  D->CreateRootNode("API");
  D->SetSelectCheckOption(coCreate);
  TQvAppServerRtti R(Doc);
  TQvASRTypes Types = R.GetTypes();
  const TRttiType* T = TRttiContext::GetType(TypeInfo<rtti_fixture::TFixture>());
  const TRttiMethod* Numbers = T->GetMethod("Numbers");
  // Stops before a null method could be passed to AddMethod below.
  ASSERT_NE(Numbers, nullptr);
  // a methods record over no element fails on the first write
  try {
    // The default-constructed list wraps no element, while Types is a valid record, so the failure
    // comes from the list alone.
    TQvASRMethods().AddMethod("RttiFixture", Types, Numbers);
    // FAIL returns from the test rather than throwing by default, so the handler below does not
    // take it for the expected exception.
    FAIL() << "no exception";
  } catch (const Exception& E) {
    // The message has two parts split by CR LF. This takes the first line, with the qualified
    // method name; the next check finds the cause after the break.
    EXPECT_EQ(E.Message().substr(0, E.Message().find("\r\n")), "Failed to add method \"RttiFixture.Numbers\"");
    EXPECT_NE(E.Message().find("\r\nThe description record wraps no element"), std::string::npos);
  }
}
