// The JavaScript proxy of fixture modules: the text's parts that matter, and node's
// syntax check of every text (odd names and documentation included).
#include "Components/ipc/appserver/uQvAppServerJSProxy.h"

#include "Components/ipc/appserver/uQvAppServer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

using namespace qv;

namespace jsproxy_fixture {

// Serves as both parameters and the result of Paint, three uses that must still yield a single
// declaration in the script.
enum TJsShade { jsLight, jsDark };
// No method signature mentions this enumeration; only the Mood field of TJsSpot leads to it, so
// the generator has to look inside records to find it.
enum TJsMood { jsCalm, jsBusy, jsOff };
// Reached only through the second parameter of TJsAlarmEvent, which covers the path from a web
// event to its types.
enum TJsLevel { jsLow, jsHigh };

struct TJsSpot {
  int X = 0;
  TJsMood Mood = jsCalm;
};

using TJsAlarmEvent = std::function<void(TObject* ASender, TJsLevel ALevel)>;

// Each method stands for one case of the generator and its body hardly matters, since the test
// reads the generated text and calls none of them. What the script shows comes from the
// registration below.
class TJsFixture : public TComponent {
public:
  explicit TJsFixture(TComponent* AOwner) : TComponent(AOwner) {
    // The test passes this component name to FindModule; FModule itself is given no name here.
    SetName("JsFixture");
    FModule = new TQvAppServerModule(this);
  }
  TJsShade Paint(TJsShade A, TJsShade B) { return A == B ? A : B; }
  void Place(TJsSpot S) { (void)S; }
  // C++ does not allow a parameter called class, so the lower-case reserved word comes in through
  // the names given at registration.
  int Reserved(int Class, std::string Text) { return Class + static_cast<int>(Text.size()); }
  void NoArgs() {}
  std::string Secure() { return "s"; }
  // Both parameters are plain references in C++. Only the registered names "X" and "out Y" tell
  // input-and-output from output-only.
  int Swap(int& X, double& Y) { Y = X; return X; }
  void SetAlarm(TJsAlarmEvent A) { FAlarm = std::move(A); }

private:
  TQvAppServerModule* FModule;
  TJsAlarmEvent FAlarm;
};

// Its one method is registered as published but without an invokable attribute, so the script must
// offer no function for it.
class TJsEmpty : public TComponent {
public:
  explicit TJsEmpty(TComponent* AOwner) : TComponent(AOwner) {
    SetName("JsEmpty");
    FModule = new TQvAppServerModule(this);
  }
  void Unlisted() {}

private:
  TQvAppServerModule* FModule;
};

const TQvRegistration Registration([] {
  // Names are listed in ordinal order: jsLight becomes 0 and jsDark 1 in the generated object.
  QvRegisterEnum<TJsShade>("uJsFixture.TJsShade", {"jsLight", "jsDark"});
  QvRegisterEnum<TJsMood>("uJsFixture.TJsMood", {"jsCalm", "jsBusy", "jsOff"});
  QvRegisterEnum<TJsLevel>("uJsFixture.TJsLevel", {"jsLow", "jsHigh"});
  QvRegisterRecord<TJsSpot>("uJsFixture.TJsSpot").Field("X", &TJsSpot::X).Field("Mood", &TJsSpot::Mood);
  // A std::function type carries no parameter names, so they are supplied here in the order of the
  // signature.
  QvRegisterMethodType<TJsAlarmEvent>("uJsFixture.TJsAlarmEvent", {"ASender", "ALevel"});
  using D = QvDocumentation;
  const TQvInvokableMethodTypes Json{invJSON};
  // An attribute belongs to the entry registered just before it: the first Summary describes the
  // class, the later ones a method or the event. Moving a line in this chain therefore changes
  // what it documents. Paint gets its second summary under the key "SUMMARY" to show that letter
  // case is ignored.
  QvRegisterType<TJsFixture>("uJsFixture.TJsFixture")
      .Parent<TComponent>()
      .Attribute<D>(std::string("Summary"), std::string("Fixture */ module"))
      .Method("Paint", &TJsFixture::Paint, {"A", "B"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Attribute<D>(std::string("Summary"), std::string("First\r\nline."))
      .Attribute<D>(std::string("SUMMARY"), std::string(" Second\nalert(1)"))
      .Attribute<D>(std::string("Argument:A:jsDark"), std::string("The first"))
      .Method("Place", &TJsFixture::Place, {"S"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Reserved", &TJsFixture::Reserved, {"class", "Text"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("NoArgs", &TJsFixture::NoArgs)
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Method("Secure", &TJsFixture::Secure)
      .Attribute<QvInvokableMethod>(Json, invAuthenticated, true)
      .Method("Swap", &TJsFixture::Swap, {"X", "out Y"})
      .Attribute<QvInvokableMethod>(Json, invAnonymous, false)
      .Property("Alarm", nullptr, &TJsFixture::SetAlarm)
      .Attribute<QvWebEvent>()
      .Attribute<D>(std::string("Summary"), std::string("Rings."));
  QvRegisterType<TJsEmpty>("uJsFixture.TJsEmpty")
      .Parent<TComponent>()
      .Method("Unlisted", &TJsEmpty::Unlisted, {}, mvPublished);
});

}  // namespace jsproxy_fixture

namespace {

using namespace jsproxy_fixture;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t Occurrences(const std::string& AText, const std::string& APart) {
  std::size_t N = 0;
  for (std::size_t P = AText.find(APart); P != std::string::npos; P = AText.find(APart, P + 1)) ++N;
  return N;
}

/// node's syntax check of the text.
void ExpectValidScript(const std::string& AText, const std::string& AName) {
  // Process id and caller's name keep test processes running side by side from overwriting each
  // other's script.
  const auto Path = std::filesystem::temp_directory_path() / ("qv-jsproxy-" + std::to_string(::getpid()) + "-" + AName + ".js");
  {
    // Binary mode keeps the CR LF pairs as generated, and the inner block closes the file so that
    // node reads it complete.
    std::ofstream F(Path, std::ios::binary);
    F << AText;
  }
  // A missing node also gives a non-zero status and fails the check. EXPECT does not leave the
  // function, so the temporary file is still removed.
  EXPECT_EQ(std::system(("node --check '" + Path.string() + "'").c_str()), 0) << AText;
  std::filesystem::remove(Path);
}

TEST(AppServerJSProxy, FunctionsEventsAndEnumerations) {
  TComponent Owner(nullptr);
  new TJsFixture(&Owner);
  TQvAppServerCustomModule* M = RegisteredModules()->FindModule("JsFixture");
  ASSERT_NE(M, nullptr);
  const std::string T = GenerateJS(M);
  ExpectValidScript(T, "fixture");

  // rfind with position 0 can match only at the very start, which makes this a "starts with" test.
  // It also fixes TJsShade as the first variable declared.
  EXPECT_EQ(T.rfind("/*!\r\n * JavaScript Library v2.0.0\r\n */\r\n\r\nvar\r\n  TJsShade = {\r\n", 0), 0u) << T;
  EXPECT_NE(T.find("  TJsShade = {\r\n    \"jsLight\" : 0\r\n    , \"jsDark\" : 1\r\n  }\r\nObject.freeze(TJsShade);\r\n"),
            std::string::npos);
  // used by two parameters and the result: declared once; reached through a record
  // field and through an event's parameter: declared too
  EXPECT_EQ(Occurrences(T, "  TJsShade = {"), 1u);
  EXPECT_EQ(Occurrences(T, "  TJsMood = {"), 1u);
  EXPECT_EQ(Occurrences(T, "  TJsLevel = {"), 1u);
  // The enumerations must be declared ahead of the constructor function. A missing TJsLevel would
  // give npos, the largest value, and fail here as well.
  EXPECT_LT(T.find("  TJsLevel = {"), T.find("function JsFixture() {"));

  // two summaries joined, the pair CR LF as <br/>, a lone line feed cannot end the comment
  EXPECT_NE(T.find("    ///   <summary>First<br/>line. Second alert(1)</summary>\r\n"), std::string::npos) << T;
  EXPECT_NE(T.find("  ///   <summary>Fixture */ module</summary>\r\n"), std::string::npos);
  EXPECT_NE(T.find("    ///   <param name=\"A\" type=\"TJsShade\">The first</param>\r\n"), std::string::npos);

  // Only the first letter of the method name is lowered; parameter names keep their case, and the
  // two callbacks come last.
  EXPECT_NE(T.find("  this.paint = function(A, B, onSuccess, onError) { \r\n"), std::string::npos);
  // a reserved word gets a safe name in the header; the server still reads "class"
  EXPECT_NE(T.find("  this.reserved = function(class_, Text, onSuccess, onError) { \r\n"), std::string::npos) << T;
  EXPECT_NE(T.find("      , \"arguments\": {  \"class\": class_, \"Text\": Text }\r\n"), std::string::npos);
  // nothing in, nothing out
  EXPECT_NE(T.find("  this.noArgs = function(onSuccess, onError) { \r\n"), std::string::npos);
  // The server is called with the registered name NoArgs, although the script's function is
  // noArgs.
  EXPECT_NE(T.find("      , \"methodName\": \"NoArgs\"\r\n      , \"arguments\": {  }\r\n"), std::string::npos);
  EXPECT_NE(T.find("    ///   <param name=\"onSuccess()\" type=\"function\"></param>\r\n"), std::string::npos);
  // authenticated: the session header is the last (here the only) argument
  EXPECT_NE(T.find("      , \"methodName\": \"Secure\"\r\n      , \"arguments\": {  \"sessionHeader\": "
                   "_sessionManager.sessionHeader }\r\n"),
            std::string::npos);
  // a var parameter is input and output, an out parameter output only, Result first
  EXPECT_NE(T.find("  this.swap = function(X, onSuccess, onError) { \r\n"), std::string::npos);
  // Swap returns int, takes X in and out, and gives Y out: the header takes X alone, while the
  // callback receives Result, X, Y.
  EXPECT_NE(T.find("    ///   <param name=\"onSuccess(Result, X, Y)\" type=\"function\"></param>\r\n"), std::string::npos);

  // The key has a lowered first letter for script code, while "name" keeps the registered spelling
  // for the server.
  EXPECT_NE(T.find("  this.events = {\r\n    \"alarm\": {\"type\":\"server\", \"name\":\"Alarm\"}\r\n  };\r\n"),
            std::string::npos);
  EXPECT_NE(T.find("  this.alarm = function(onEvent){\r\n    /// <signature>\r\n    ///   <summary>Rings.</summary>\r\n"),
            std::string::npos);
  EXPECT_NE(T.find("    this.addListener(this.events.alarm, onEvent);\r\n  }\r\n"), std::string::npos);
  EXPECT_EQ(T.substr(T.size() - 3), "}\r\n");
}

TEST(AppServerJSProxy, EmptyModuleAndOddModuleName) {
  TComponent Owner(nullptr);
  auto* E = new TJsEmpty(&Owner);
  TQvAppServerCustomModule* M = RegisteredModules()->FindModule("JsEmpty");
  ASSERT_NE(M, nullptr);
  const std::string T = GenerateJS(M);
  ExpectValidScript(T, "empty");
  EXPECT_NE(T.find("  this.events = {\r\n  };\r\n"), std::string::npos) << T;
  // Generated methods have the form "this.name = function(", so finding none proves that published
  // visibility alone does not expose Unlisted.
  EXPECT_EQ(T.find("= function("), std::string::npos) << T;

  // a host-given name that is no identifier: escaped in strings, made safe as the name
  TQvAppServerCustomModule* Odd = RegisteredModules()->RegisterModule(E, "9 a\"b</script>");
  // Same component, second module name. For the identifier, a leading underscore goes before the
  // digit and each unfit character turns into one underscore: the space, the quote, "<", "/" and
  // ">".
  const std::string O = GenerateJS(Odd);
  ExpectValidScript(O, "odd");
  EXPECT_NE(O.find("function _9_a_b__script_() {\r\n"), std::string::npos) << O;
  // Inside the string the quote is escaped and "<" becomes \x3C, so a page that embeds the script
  // inline does not see its script element closed early.
  EXPECT_NE(O.find("      return \"9 a\\\"b\\x3C/script>\";\r\n"), std::string::npos) << O;
  EXPECT_EQ(O.find("</script>"), std::string::npos);
  // The additional module is deleted by hand while E still exists; Owner leaves scope only
  // afterwards.
  delete Odd;
}

}  // namespace
