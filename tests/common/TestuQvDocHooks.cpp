/*
 * Checks that XML and JSON document calls are passed on to replaceable process-wide hooks, and
 * that they raise a clear error while no hook is set. Two fake functions stand in for a document
 * library: one creates a document that keeps its text, the other finds that object behind the
 * interface and builds a value from it. The fixture clears all four hooks after each test, so the
 * tests can run in any order.
 */
#include "Components/common/uQvDocHooks.h"

#include "Components/common/uQvObjects.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;

namespace {

// A document that remembers its text; the value of a path is the text plus the path.
class TFakeDoc : public TQvObject {
public:
  explicit TFakeDoc(std::string_view AText) : Text(AText) {}
  std::string Text;
};

IRef<IInterface> CreateFake(std::string_view AText) {
  // The code 3 lets a test tell this error from the one raised for a missing hook, which has the
  // same class.
  if (AText == "bad") throw EQvException("parse error", 3);
  return IRef<IInterface>(static_cast<IInterface*>(new TFakeDoc(AText)));
}

Variant GetFake(const IRef<IInterface>& ADoc, std::string_view APath) {
  // A null reference and an object of another class both end up as a null pointer here, so both
  // raise EIntfCastError.
  auto* D = dynamic_cast<TFakeDoc*>(ADoc.get());
  if (!D) throw EIntfCastError("Interface not supported");
  if (APath == "$.none") return Unassigned();
  return Variant(D->Text + "|" + std::string(APath));
}

// Hooks are process-wide: each test leaves them as it found them (none).
struct THooks : ::testing::Test {
  void TearDown() override {
    SetCreateXMLDoc(nullptr);
    SetGetXMLDocValue(nullptr);
    SetCreateJSONDoc(nullptr);
    SetGetJSONDocValue(nullptr);
  }
};

TEST_F(THooks, UninstalledRaiseWithClearText) {
  // Lambdas without captures convert to this plain function pointer.
  struct TCase { const char* Why; void (*Call)(); const char* Text; };
  const TCase Cases[] = {
      {"create XML", [] { (void)QvCreateXMLDoc("<a/>"); },
       "No XML document handler installed (the XML library is not loaded)!"},
      {"XML value", [] { (void)QvGetXMLDocValue(nullptr, "a"); },
       "No XML document handler installed (the XML library is not loaded)!"},
      {"create JSON", [] { (void)QvCreateJSONDoc("{}"); },
       "No JSON document handler installed (the XML library is not loaded)!"},
      {"JSON value", [] { (void)QvGetJSONDocValue(nullptr, "$.a"); },
       "No JSON document handler installed (the XML library is not loaded)!"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      C.Call();
      ADD_FAILURE() << "no exception";
    } catch (const EQvException& E) {
      EXPECT_EQ(E.Message(), C.Text);
    }
  }
}

TEST_F(THooks, InstalledHooksAreCalledAndTheirErrorsPass) {
  SetCreateJSONDoc(&CreateFake);
  SetGetJSONDocValue(&GetFake);
  EXPECT_EQ(GetCreateJSONDoc(), &CreateFake);
  // The XML pair stays uninstalled: the four hooks are independent.
  EXPECT_THROW((void)QvCreateXMLDoc("<a/>"), EQvException);

  IRef<IInterface> Doc = QvCreateJSONDoc(R"({"access_token":"t"})");
  ASSERT_TRUE(Doc);
  // The value holds both the text and the path, which shows that both arguments reached the hook
  // unchanged.
  EXPECT_EQ(VarToStr(QvGetJSONDocValue(Doc, "$.access_token")), R"({"access_token":"t"}|$.access_token)");
  EXPECT_TRUE(VarIsEmpty(QvGetJSONDocValue(Doc, "$.none")));

  try {
    (void)QvCreateJSONDoc("bad");
    ADD_FAILURE() << "no exception";
  } catch (const EQvException& E) {
    EXPECT_EQ(E.Code(), 3);
  }
  EXPECT_THROW((void)QvGetJSONDocValue(nullptr, "$.x"), EIntfCastError);

  // Setting null uninstalls a hook, and the next call raises again.
  SetCreateJSONDoc(nullptr);
  EXPECT_THROW((void)QvCreateJSONDoc("{}"), EQvException);
}

}  // namespace
