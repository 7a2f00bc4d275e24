/*
 * Checks the schema element wrapper against real DOM documents: each test parses a small XML text,
 * reads or writes entries through TMessage by index or name, and compares the serialized text or
 * the value read back. TMessage fills the schema in its constructor, and its enum values are the
 * indices the accessors take. TFixture holds the document and the wrapper over its root, so a
 * change made through the wrapper shows in the XML text the fixture returns.
 */
#include "Components/xml/schema/uQvXMLSchema.h"

#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace qv;

namespace {

// A message type: elements a (optional), b (optional), c (minimum 1), d (required) in
// that order, and an attribute id (required) and lang (optional).
class TMessage : public TQvXMLSchemaElement {
public:
  // These values are the schema indices, so each entry has to be registered below under its own
  // enumerator.
  enum { iA, iB, iC, iD, iId, iLang, iPrefixed };
  explicit TMessage(const IRef<IQvDOMElement>& E) : TQvXMLSchemaElement(E) {
    AddSchemaInfo(iA, ntElement, "a", 0, 1, false, 0);
    AddSchemaInfo(iB, ntElement, "b", 0, 1, false, 0);
    AddSchemaInfo(iC, ntElement, "c", 1, 1, false, 0);
    AddSchemaInfo(iD, ntElement, "d", 0, 1, true, 0);
    AddSchemaInfo(iId, ntAttribute, "id", 0, 1, true, 0);
    AddSchemaInfo(iLang, ntAttribute, "lang", 0, 1, false, 0);
    AddSchemaInfo(iPrefixed, ntElement, "t:p", 0, 1, false, 0);
  }
  using TQvXMLSchemaElement::AddSchemaInfo;
  using TQvXMLSchemaElement::GetNodeByIndex;
  using TQvXMLSchemaElement::FSubElements;
};

// Members are destroyed in reverse order, so M goes before the document whose root element it
// wraps.
struct TFixture {
  std::unique_ptr<TQvDOMDocument> D = std::make_unique<TQvDOMDocument>();
  std::unique_ptr<TMessage> M;
  explicit TFixture(std::string_view Xml) {
    QvDOMLoadDocumentXML(D.get(), Xml);
    M = std::make_unique<TMessage>(D->RootNode()->As<IQvDOMElement>());
  }
  std::string Xml() { return QvDOMGetXML(D->RootNode(), false); }
};

TEST(TQvXMLSchemaElement, OptionalEntriesAreNotCreatedByReadsOrEmptyWrites) {
  TFixture F("<m><c>1</c><d /></m>");
  F.M->AsElement()->SetAttrib("id", "1");
  EXPECT_EQ(F.M->GetIntValue(TMessage::iA), 0);
  F.M->SetStringValue(TMessage::iB, "");
  EXPECT_EQ(F.M->GetStringValue(TMessage::iLang), "");
  EXPECT_EQ(F.Xml(), R"(<m id="1"><c>1</c><d /></m>)");
}

TEST(TQvXMLSchemaElement, RequiredEntriesAreCreatedWhenRead) {
  TFixture F("<m/>");
  // The reads add the missing nodes by two different rules: c has a minimum of 1, while id and d
  // have a minimum of 0 but carry the required flag.
  EXPECT_EQ(F.M->GetStringValue(TMessage::iC), "");
  EXPECT_EQ(F.M->GetStringValue(TMessage::iId), "");
  EXPECT_EQ(F.M->GetStringValue(TMessage::iD), "");
  EXPECT_EQ(F.Xml(), R"(<m id=""><c /><d /></m>)");
  // The empty text of a required element reads as 0 for numbers.
  EXPECT_EQ(F.M->GetIntValue(TMessage::iC), 0);
}

TEST(TQvXMLSchemaElement, NewChildrenLandInSchemaOrder) {
  TFixture F("<m><d /></m>");
  // b is written before a, and c last, so appending alone would give the wrong order; each new
  // child has to be placed by its position in the schema.
  F.M->SetStringValue(TMessage::iB, "b");
  EXPECT_EQ(F.Xml(), "<m><b>b</b><d /></m>");
  F.M->SetStringValue(TMessage::iA, "a");
  EXPECT_EQ(F.Xml(), "<m><a>a</a><b>b</b><d /></m>");
  F.M->SetIntValue(TMessage::iC, 3);
  EXPECT_EQ(F.Xml(), "<m><a>a</a><b>b</b><c>3</c><d /></m>");
  F.M->SetStringValue(TMessage::iA, "x&y");
  EXPECT_EQ(F.M->GetStringValue(TMessage::iA), "x&y");
  EXPECT_EQ(F.Xml(), "<m><a>x&amp;y</a><b>b</b><c>3</c><d /></m>");
}

TEST(TQvXMLSchemaElement, TypedAccessorsRoundTrip) {
  TFixture F("<m/>");
  F.M->SetBooleanValue(TMessage::iA, true);
  EXPECT_TRUE(F.M->GetBooleanValue(TMessage::iA));
  // -2^40 needs more than 32 bits, and the all-ones value below exceeds the signed 64-bit maximum,
  // so a narrower or signed conversion would not give the same number back.
  F.M->SetInt64Value(TMessage::iA, -(Int64(1) << 40));
  EXPECT_EQ(F.M->GetInt64Value(TMessage::iA), -(Int64(1) << 40));
  F.M->SetUnsignedLongValue(TMessage::iA, ~UInt64(0));
  EXPECT_EQ(F.M->GetUnsignedLongValue(TMessage::iA), ~UInt64(0));
  F.M->SetDoubleValue(TMessage::iA, 2.5);
  EXPECT_EQ(F.M->GetDoubleValue(TMessage::iA), 2.5);
  const TGUID G = TGUID::Parse("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  F.M->SetGuidValue(TMessage::iA, G);
  EXPECT_EQ(F.M->GetGuidValue(TMessage::iA), G);
  F.M->SetDateValue(TMessage::iB, TDateTime(45000.0));
  EXPECT_EQ(F.M->GetDateValue(TMessage::iB).Value, 45000.0);
  F.M->SetDatetimeValue(TMessage::iB, TDateTime(45000.5));
  EXPECT_EQ(F.M->GetStringValue(TMessage::iB).back(), 'Z');
  F.M->SetStringValue(TMessage::iB, "abc");
  EXPECT_THROW((void)F.M->GetIntValue(TMessage::iB), EConvertError);
  EXPECT_THROW((void)F.M->GetGuidValue(TMessage::iB), EConvertError);
}

TEST(TQvXMLSchemaElement, LookupsByName) {
  TFixture F("<m><c>1</c></m>");
  EXPECT_NE(F.M->FindSchemaInfo("C"), nullptr) << "FindSchemaInfo ignores case";
  EXPECT_EQ(F.M->FindNode("C"), nullptr) << "FindNode does not";
  ASSERT_NE(F.M->FindNode("c"), nullptr);
  EXPECT_EQ(F.M->FindNode("c")->GetNodeValue(), "1");
  EXPECT_EQ(F.M->FindNode("a"), nullptr);
  EXPECT_EQ(F.M->FindNode("")->GetQualifiedName(), "m");
  // The document has no t:p, yet GetNode returns one: it creates the missing node, where FindNode
  // answered null for the equally optional a.
  ASSERT_NE(F.M->GetNode("p"), nullptr) << "the local part of a prefixed entry";
  EXPECT_EQ(F.M->GetNode("p")->GetQualifiedName(), "t:p");
  try {
    (void)F.M->GetNode("zz");
    ADD_FAILURE();
  } catch (const EListError& E) {
    EXPECT_STREQ(E.what(), "The specified nodename (zz) is not part of the Schema!");
  }
  try {
    (void)F.M->GetNodeByIndex(99, false);
    ADD_FAILURE();
  } catch (const EListError& E) {
    EXPECT_STREQ(E.what(), "Invalid Schema Index");
  }
  EXPECT_THROW(F.M->AddSchemaInfo(TMessage::iA, ntElement, "x", 0, 0, false, 0), EListError);
}

TEST(TQvXMLSchemaElement, OnGetValueDoesNotRecurse) {
  TFixture F("<m/>");
  int Calls = 0;
  F.M->OnGetValue = [&](TQvXMLSchemaElement* Sender, TQvXMLSchemaInfo* I) {
    ++Calls;
    // The handler reads the entry it is being told about; the count of 1 below shows that this
    // inner read raises no second event.
    if (I->Name() == "a") (void)static_cast<TMessage*>(Sender)->GetStringValue(TMessage::iA);
  };
  (void)F.M->GetStringValue(TMessage::iA);
  EXPECT_EQ(Calls, 1);
  F.M->OnGetValue = [&](TQvXMLSchemaElement*, TQvXMLSchemaInfo*) { throw EConvertError("handler"); };
  EXPECT_THROW((void)F.M->GetStringValue(TMessage::iA), EConvertError);
  F.M->OnGetValue = nullptr;
  EXPECT_EQ(F.M->GetStringValue(TMessage::iA), "");
}

TEST(TQvXMLSchemaElement, RemoveNodeAndAssign) {
  TFixture F("<m><a>1</a><b><x/></b></m>");
  auto Sub = std::make_unique<TMessage>(F.D->RootNode()->FindElement("b")->As<IQvDOMElement>());
  F.M->FSubElements.push_back(std::move(Sub));
  // The name is matched without case here, and both the DOM element b and the wrapper standing for
  // it in FSubElements are gone afterwards.
  F.M->RemoveNode("B");
  EXPECT_TRUE(F.M->FSubElements.empty());
  EXPECT_EQ(F.Xml(), "<m><a>1</a></m>");
  F.M->RemoveNode("nothing");

  TFixture G("<n k=\"v\"><z/></n>");
  // Assign replaces the content of the root, attribute k and child z included, but the root keeps
  // its own name n.
  G.M->Assign(F.M.get());
  EXPECT_EQ(G.Xml(), "<n><a>1</a></n>");
  EXPECT_EQ(F.M->GetXML(), "<m><a>1</a></m>");
}

}  // namespace
