// Swagger 1.2 documents of fixture modules that use every kind of parameter: both
// validators (npm swagger-tools, python3 swagger_spec_validator) accept every document,
// and check_swagger_docs.py reads the cases that matter back out of them.
#include "Components/ipc/appserver/uQvAppServerSwagger.h"

#include "Components/common/uQvStreams.h"
#include "Components/ipc/appserver/uQvAppServer.h"
#include "examples/qvappserver/QvDemoModules.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace qv;

namespace swagger_fixture {

// The registration below lists the names in this same order, so a new value has to be added in
// both places.
enum TSwColor { swRed, swGreen, swBlue };
using TSwColors = TSet<TSwColor>;
using TSwTriple = std::array<Int64, 2>;

struct TSwPoint {
  int X = 0;
  double Y = 0;
  std::string Label;
};
using TSwPoints = std::vector<TSwPoint>;

// Needed because TSwPartA holds a pointer to a class defined after it. The two Other properties
// form a cycle, A to B and back to A, which a generator that simply followed the types would never
// leave.
class TSwPartB;
/// Two classes naming each other.
class TSwPartA : public TObject {
public:
  TSwPartB* GetOther() const { return FOther; }
  void SetOther(TSwPartB* A) { FOther = A; }

private:
  TSwPartB* FOther = nullptr;
};
class TSwPartB : public TObject {
public:
  TSwPartA* GetOther() const { return FOther; }
  void SetOther(TSwPartA* A) { FOther = A; }

private:
  TSwPartA* FOther = nullptr;
};

using TSwChangedEvent = std::function<void(TObject* ASender, double ALevel)>;

/// JSON calls: every kind of parameter.
class TSwFixture : public TComponent {
public:
  // The test looks the module up as "SwFixture", so the name set here matters. The module is
  // created with this component as its owner and is not deleted by hand.
  explicit TSwFixture(TComponent* AOwner) : TComponent(AOwner) {
    SetName("SwFixture");
    FModule = new TQvAppServerModule(this);
  }
  // The 64-bit value and the factor are added as double and then cut to int. Count 1, Big 2,
  // Factor 0.5, Flag true and Name "ab" give 1 + 2 + 1 + 2 = 6.
  int Numbers(int Count, Int64 Big, double Factor, bool Flag, std::string Name) {
    return Count + static_cast<int>(Big + Factor) + Flag + static_cast<int>(Name.size());
  }
  TSwColors Colors(TSwColor First, TSwColors More) { return More + TSwColors{First}; }
  TSwPoint Point(TSwPoint P) { return P; }
  // The mask keeps the length between 0 and 3 whatever the caller sends: 6 gives 2 points and -1
  // gives 3. The second index is not used.
  TSwPoints Points(TSwTriple Indexes) { return TSwPoints(static_cast<std::size_t>(Indexes[0] & 3)); }
  TSwPartA* Parts(TSwPartB* B) { return B ? B->GetOther() : nullptr; }
  // The result travels back through the reference. The registration marks this parameter as "out
  // Rest", while the reference parameter of Swap is registered without that word.
  void Divide(double A, double& Rest) { Rest = A; }
  // The old value is the result and the raised one goes back through X: a call with 5 answers 5
  // and leaves X at 6.
  int Swap(int& X) { return X++; }
  // A missing stream counts as 0 bytes, so the method can be called without a body.
  int Upload(TStream* Data) { return Data ? static_cast<int>(Data->GetSize()) : 0; }
  std::string Secure(std::string Name) { return Name; }
  std::string WithHeader(TQvSessionHeader* Header, int A) { return Header ? Header->SessionId + std::to_string(A) : ""; }
  std::vector<std::string> Tags() { return {"a"}; }
  int GetLevel() const { return FLevel; }
  void SetChanged(TSwChangedEvent A) { FChanged = std::move(A); }

private:
  TQvAppServerModule* FModule;
  TSwChangedEvent FChanged;
  int FLevel = 3;
};

/// REST calls: one resource per verb, so that no two entries share a path.
class TSwRest : public TComponent {
public:
  explicit TSwRest(TComponent* AOwner) : TComponent(AOwner) {
    SetName("SwRest");
    FModule = new TQvAppServerModule(this);
  }
  // The names vary on purpose for the path and verb rules: some begin with a verb followed by a
  // resource, Get stands alone, and Store begins with none of the verbs used by the others.
  std::string GetCustomer(int Id) { return std::to_string(Id); }
  int Getter() { return 1; }
  int CreateOrder(TSwPoint Where) { return Where.X; }
  void UpdateInvoice(int Id, std::string Text) { (void)Id, (void)Text; }
  void DeleteThing(int Id) { (void)Id; }
  void PartialUpdateNote(int Id) { (void)Id; }
  int Get() { return 0; }
  void Store(int Id) { (void)Id; }

private:
  TQvAppServerModule* FModule;
};

/// Listed only with permission.
class TSwHidden : public TComponent {
public:
  explicit TSwHidden(TComponent* AOwner) : TComponent(AOwner) {
    SetName("SwHidden");
    FModule = new TQvAppServerModule(this);
    // The handler changes the permission for GetApiDocumentation only. For other methods, Ping
    // among them, the value passed in stays as it is.
    FModule->OnGetPermission = [](TQvAppServerCustomModule*, Int64, const std::string& AMethod,
                                  TQvAppServerPermission& APermission) {
      if (AMethod == "GetApiDocumentation") APermission = permForbidden;
    };
  }
  int Ping() { return 1; }

private:
  TQvAppServerModule* FModule;
};

// A constant at namespace level, so the types are handed over during program start, before a test
// asks for documents. Element types come before the types built on them, such as TSwPoint before
// TSwPoints.
const TQvRegistration Registration([] {
  QvRegisterEnum<TSwColor>("uSwFixture.TSwColor", {"swRed", "swGreen", "swBlue"});
  QvRegisterTypeName<TSwColors>("uSwFixture.TSwColors");
  QvRegisterTypeName<TSwTriple>("uSwFixture.TSwTriple");
  QvRegisterRecord<TSwPoint>("uSwFixture.TSwPoint")
      .Field("X", &TSwPoint::X)
      .Field("Y", &TSwPoint::Y)
      .Field("Label", &TSwPoint::Label);
  QvRegisterTypeName<TSwPoints>("uSwFixture.TSwPoints");
  QvRegisterType<TSwPartA>("uSwFixture.TSwPartA")
      .Parent<TObject>()
      .Property("Other", &TSwPartA::GetOther, &TSwPartA::SetOther);
  QvRegisterType<TSwPartB>("uSwFixture.TSwPartB")
      .Parent<TObject>()
      .Property("Other", &TSwPartB::GetOther, &TSwPartB::SetOther);
  QvRegisterMethodType<TSwChangedEvent>("uSwFixture.TSwChangedEvent", {"ASender", "ALevel"});
  using D = QvDocumentation;
  // These two sets keep the fixtures apart: TSwFixture and TSwHidden answer JSON calls and TSwRest
  // answers REST calls, which is why the test asks for a different kind of declaration for SwRest.
  const TQvInvokableMethodTypes Json{invJSON};
  const TQvInvokableMethodTypes Rest{invREST};
  // An attribute belongs to the type, method or property named just before it, so moving a line
  // changes what it describes. The documentation keys vary in case and spacing and carry sample
  // values, as in "Argument:Count:10". Hidden is registered without QvInvokableMethod, and Changed
  // has a setter but no getter.
  QvRegisterType<TSwFixture>("uSwFixture.TSwFixture")
      .Parent<TComponent>()
      .Attribute<D>(std::string("Summary"), std::string("Every kind of parameter."))
      .Method("Numbers", &TSwFixture::Numbers, {"Count", "Big", "Factor", "Flag", "Name"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Attribute<D>(std::string("Summary"), std::string("Adds numbers.\r\n"))
      .Attribute<D>(std::string("summary"), std::string("Second line."))
      .Attribute<D>(std::string("Result"), std::string("The sum"))
      .Attribute<D>(std::string("Argument:Count:10"), std::string("How many"))
      .Attribute<D>(std::string("argument:flag:true"), std::string("A flag"))
      .Attribute<D>(std::string("Argument:Name:'abc'"), std::string("A name"))
      .Attribute<D>(std::string("Exception: 404 "), std::string("Not there"))
      .Attribute<D>(std::string("Exception:EMyError"), std::string("A class, no status"))
      .Method("Colors", &TSwFixture::Colors, {"First", "More"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Point", &TSwFixture::Point, {"P"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Points", &TSwFixture::Points, {"Indexes"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Parts", &TSwFixture::Parts, {"B"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Divide", &TSwFixture::Divide, {"A", "out Rest"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Swap", &TSwFixture::Swap, {"X"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Upload", &TSwFixture::Upload, {"Data"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Secure", &TSwFixture::Secure, {"Name"})
      .Attribute<QvInvokableMethod>(Json, invAuthenticated, true)
      .Method("WithHeader", &TSwFixture::WithHeader, {"Header", "A"})
      .Attribute<QvInvokableMethod>(Json, invAuthenticated, true)
      .Method("Tags", &TSwFixture::Tags)
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Hidden", &TSwFixture::Tags, {}, mvPublished)
      .Property("Level", &TSwFixture::GetLevel)
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Property("Changed", nullptr, &TSwFixture::SetChanged)
      .Attribute<QvWebEvent>();
  // TSwRest takes just the REST set. PartialUpdateNote is the one method here that demands an
  // authenticated caller, so the documents contain both open and protected REST operations.
  QvRegisterType<TSwRest>("uSwFixture.TSwRest")
      .Parent<TComponent>()
      .Method("GetCustomer", &TSwRest::GetCustomer, {"Id"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Method("Getter", &TSwRest::Getter)
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Method("CreateOrder", &TSwRest::CreateOrder, {"Where"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Method("UpdateInvoice", &TSwRest::UpdateInvoice, {"Id", "Text"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Method("DeleteThing", &TSwRest::DeleteThing, {"Id"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Method("PartialUpdateNote", &TSwRest::PartialUpdateNote, {"Id"})
      .Attribute<QvInvokableMethod>(Rest, invAuthenticated, false)
      .Method("Get", &TSwRest::Get)
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false)
      .Method("Store", &TSwRest::Store, {"Id"})
      .Attribute<QvInvokableMethod>(Rest, invAnonymous, false);
  QvRegisterType<TSwHidden>("uSwFixture.TSwHidden")
      .Parent<TComponent>()
      .Method("Ping", &TSwHidden::Ping)
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false);
});

}  // namespace swagger_fixture

namespace {

using namespace swagger_fixture;

// Single quotes stop the shell from reading spaces or dollar signs in a path. The text itself must
// not contain a single quote, which would end the quoting early.
std::string Quote(const std::string& S) { return "'" + S + "'"; }

// Binary mode writes the text byte for byte. The stream closes when the function returns, so the
// programs started later see the complete file.
void WriteFile(const std::filesystem::path& APath, const std::string& AText) {
  std::ofstream F(APath, std::ios::binary);
  F << AText;
}

class AppServerSwagger : public ::testing::Test {
protected:
  void SetUp() override {
    Server = std::make_unique<TQvAppServer>(nullptr);
    // The process id in the name keeps test programs that run at the same time from writing into
    // each other's documents.
    Dir = std::filesystem::temp_directory_path() / ("qv-swagger-" + std::to_string(::getpid()));
    std::filesystem::create_directories(Dir);
  }
  void TearDown() override { std::filesystem::remove_all(Dir); }

  std::unique_ptr<TQvAppServer> Server;
  std::filesystem::path Dir;
};

TEST_F(AppServerSwagger, FixtureDocumentsValidateAndDescribeTheirMembers) {
  // The three fixtures below are created with new and freed by Owner. Owner and the two demo
  // modules are locals, so they are gone before TearDown runs and before the server is released.
  TComponent Owner(nullptr);
  new TSwFixture(&Owner);
  new TSwRest(&Owner);
  new TSwHidden(&Owner);
  TQvDemoCalc Calc(nullptr);
  TQvDemoShop Shop(nullptr);
  Server->AppTitle = "Fixture server";
  // The contact is plainly no mail address, and the validators still have to accept the listing
  // made with it.
  Server->Contact = "not an address";
  const std::string Base = "http://127.0.0.1:1/";

  // the listing of every permitted module with one declaration each; the JSONP and
  // REST forms of the fixtures join as listings of their own
  WriteFile(Dir / "api-docs.json", GenerateResourceListing(Server.get(), Base + "swagger"));
  TQvAppServerModules* Modules = RegisteredModules();
  std::vector<std::string> Declarations;
  for (int I = 0; I < Modules->Count(); ++I) {
    TQvAppServerCustomModule* M = Modules->GetModule(I);
    // This module forbids its documentation, so a declaration written for it would have no entry
    // in the listing of permitted modules.
    if (M->GetModuleName() == "SwHidden") continue;
    // The methods of SwRest are registered for REST calls only, so a JSON declaration would not
    // describe them. The other modules are described by their JSON form.
    const TQvInvokerMainType T = M->GetModuleName() == "SwRest" ? imtREST : imtJSON;
    const std::string F = (Dir / (M->GetModuleName() + ".json")).string();
    WriteFile(F, GenerateApiDeclaration(M, T, Base + "json/" + M->GetModuleName()));
    Declarations.push_back(F);
  }
  TQvAppServerCustomModule* FixtureModule = Modules->FindModule("SwFixture");
  // Stops the test here, because the pointer is passed to both generators below.
  ASSERT_NE(FixtureModule, nullptr);
  WriteFile(Dir / "jsonp-docs.json", GenerateResourceListing(Server.get(), FixtureModule));
  WriteFile(Dir / "SwFixture.jsonp.json", GenerateApiDeclaration(FixtureModule, imtJSONP, Base + "jsonp/SwFixture"));

  const std::string Here = std::string(QV_IPC_TEST_DIR) + "/appserver/";
  const std::string NodeDir = std::string(QV_IPC_BUILD_DIR) + "/appserver-node";
  // The validator script loads its packages from this directory, so the installation has to
  // succeed first. A result of 0 from std::system means that the command ran and ended without an
  // error.
  ASSERT_EQ(std::system((Quote(Here + "node/install.sh") + " " + Quote(NodeDir)).c_str()), 0);
  // The listing comes first on the command line and the declarations follow in the next loop.
  // NODE_PATH points node to the packages in the build directory, outside the directory of the
  // script.
  std::string Cmd = "NODE_PATH=" + Quote(NodeDir + "/node_modules") + " node " + Quote(Here + "node/validate-swagger.js") +
                    " " + Quote((Dir / "api-docs.json").string());
  for (const std::string& F : Declarations) Cmd += " " + Quote(F);
  EXPECT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
  // The JSONP form is checked in a run of its own, since its listing covers just the fixture
  // module and goes with a single declaration.
  Cmd = "NODE_PATH=" + Quote(NodeDir + "/node_modules") + " node " + Quote(Here + "node/validate-swagger.js") + " " +
        Quote((Dir / "jsonp-docs.json").string()) + " " + Quote((Dir / "SwFixture.jsonp.json").string());
  EXPECT_EQ(std::system(Cmd.c_str()), 0) << Cmd;
  // The Python script gets only the directory, so the documents have to be complete in it by now,
  // under the file names used above.
  EXPECT_EQ(std::system(("/usr/bin/python3 " + Quote(Here + "check_swagger_docs.py") + " " + Quote(Dir.string())).c_str()),
            0);
}

}  // namespace
