/*
 * Checks the interface side of the JSON library: which exception class and code a failure carries,
 * what a reader demands before it parses, how a syntax error travels, and how nodes answer
 * interface queries. The reader tests attach one counting handler as content and error handler,
 * run a parse that must fail, then compare the raised exception with what the handler recorded.
 * The last test starts from a document object and works through interface references.
 */
#include "Components/xml/json/uQvJSONInterfaces.h"

#include "Components/xml/json/uQvJSON.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

// Counts content events and keeps the fatal messages, so a test can tell whether a parse got as
// far as reporting anything. Warnings and ordinary errors are dropped without a trace.
class TCounter : public TInterfacedObject,
                 public virtual IQvJSONContentHandler,
                 public virtual IQvJSONErrorHandler {
public:
  // Instances live on the stack, so releasing the last interface reference must not delete them.
  TCounter() { SetAutoDestroy(false); }
  int Events = 0;
  std::vector<std::string> Fatal;
  void SetDocumentLocator(const IRef<IQvJSONLocator>&) override {}
  void StartDocument() override { ++Events; }
  void StartObject() override { ++Events; }
  void StartMember(std::string_view) override { ++Events; }
  void StartArray() override { ++Events; }
  void Value(TQvJSONDataType, std::string_view) override { ++Events; }
  void EndArray() override { ++Events; }
  void EndMember() override { ++Events; }
  void EndObject() override { ++Events; }
  void EndDocument() override { ++Events; }
  void Warning(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void Error(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void FatalError(const IRef<IQvJSONLocator>&, std::string_view M) override { Fatal.emplace_back(M); }
};

}  // namespace

TEST(TQvJSONInterfaces, ParseErrorIsAJSONExceptionWithItsCode) {
  try {
    throw EQvJSONParseError("bad %s", std::string("x"), 2);
  } catch (const EQvJSONException& E) {
    EXPECT_NE(dynamic_cast<const EQvJSONParseError*>(&E), nullptr);
    EXPECT_EQ(E.ErrorCode(), 2);
    EXPECT_EQ(E.Message(), "bad x");
  }
}

TEST(TQvJSONInterfaces, ReaderNeedsItsHandlersBeforeAnyEvent) {
  struct TCase {
    bool Content, Error;
    int Code;
    std::string_view Message;
  };
  const TCase Cases[] = {
      {false, true, 3, "No contenthandler has been assigned!"},
      {true, false, 4, "No errorhandler has been assigned!"},
  };
  for (const auto& C : Cases) {
    // Declared before the reader, so the handler is destroyed after it and outlives any reference
    // the reader still holds.
    TCounter H;
    TQvJSONReader R;
    if (C.Content) R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
    if (C.Error) R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
    try {
      R.Parse("{}", "");
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONException& E) {
      // A missing handler raises the general exception, not the parse error, which callers can use
      // to tell wrong setup from bad input.
      EXPECT_EQ(dynamic_cast<const EQvJSONParseError*>(&E), nullptr);
      EXPECT_EQ(E.ErrorCode(), C.Code);
      EXPECT_EQ(E.Message(), C.Message);
    }
    EXPECT_EQ(H.Events, 0);
    EXPECT_TRUE(H.Fatal.empty());
  }
}

TEST(TQvJSONInterfaces, SyntaxErrorReachesFatalErrorOnceThenRaises) {
  TCounter H;
  TQvJSONReader R;
  R.SetContentHandler(IRef<IQvJSONContentHandler>(&H));
  R.SetErrorHandler(IRef<IQvJSONErrorHandler>(&H));
  try {
    R.Parse("[x]", "id");
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
    ASSERT_EQ(H.Fatal.size(), 1u);
    EXPECT_EQ(H.Fatal[0], E.Message());
  }
  EXPECT_EQ(R.GetPublicID(), "id");
  EXPECT_EQ(R.GetLineNr(), -1);  // no position outside a parse
}

TEST(TQvJSONInterfaces, NodeInterfacesAnswerQueries) {
  IRef<IQvJSONDocument> D(new TQvJSONDocument);
  D->SetAsJSON(R"({"a": [1]})");
  IRef<IQvJSONBase> Root = D->GetRootValue();
  void* P = nullptr;
  ASSERT_EQ(Root->QueryInterface(IQvJSONObject::IID, &P), S_OK);
  // A successful query hands out a counted reference through a raw pointer, so it has to be
  // released by hand.
  static_cast<IQvJSONObject*>(P)->_Release();
  EXPECT_NE(Root->QueryInterface(IQvJSONArray::IID, &P), S_OK);
  IRef<IQvJSONMember> M = Root->GetMember("a");
  ASSERT_TRUE(M);
  EXPECT_TRUE(Supports<IQvJSONBase>(M.get()));
  EXPECT_EQ(M->GetAsArray()->Count(), 1);
}
