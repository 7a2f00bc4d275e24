/*
 * Checks how the XML format writes and reads members that are more than plain values: nullable
 * value records, string lists, durations, owned components and DOM documents. The registrations
 * run during static initialisation and give the serializer the member names before a test starts.
 * Most tests write an object with Plain, compare exact fragments of the text, then Read that text
 * into a second object. Where that object is filled differently first, stale content would show.
 */
#include "Components/xml/formats/uQvXMLDOMSerializers.h"
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "XMLFormatFixture.h"

#include "Components/common/uQvStreams.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/StringList.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// The value records start null, and the tests build on that: a record left unassigned has to come
// out as a nil element.
class TXfValues : public TObject {
public:
  ~TXfValues() override { delete FLines; }
  TXsInt FCount;
  TXsString FText;
  TXsBase64Binary FBin;
  TXsBoolean FFlag;
  TXsDouble FRate;
  TStringList* FLines = new TStringList;  // owned
};

class TXfForm : public TComponent {
public:
  explicit TXfForm(TComponent* AOwner) : TComponent(AOwner) {}
};

class TXfButton : public TComponent {
public:
  explicit TXfButton(TComponent* AOwner) : TComponent(AOwner) {}
  int FTag = 0;
};

// The registered names, such as Count for FCount, become the element names in the data. FLines
// serves as both getter and setter of its property.
const TQvRegistration Registration([] {
  QvRegisterType<TXfValues>("uXfTest.TXfValues")
      .Parent<TObject>()
      .Field("Count", &TXfValues::FCount)
      .Field("Text", &TXfValues::FText)
      .Field("Bin", &TXfValues::FBin)
      .Field("Flag", &TXfValues::FFlag)
      .Field("Rate", &TXfValues::FRate)
      .Property("Lines", &TXfValues::FLines, &TXfValues::FLines);
  QvRegisterType<TXfForm>("uXfTest.TXfForm").Parent<TComponent>();
  QvRegisterType<TXfButton>("uXfTest.TXfButton").Parent<TComponent>().Property("Tag", &TXfButton::FTag, &TXfButton::FTag);
});

// Copies the serializer's result into a string while S is still alive, so callers hold text of
// their own.
std::string Plain(TObject* AObj) {
  TQvSerializerPtr S = QvCreateSerializer(sfXML, TValue::FromObject(AObj));
  return std::string(S->Serialize());
}

// Fills AObj in place, so what it held before the call matters. The value returned by
// QvDeserialize is dropped because the caller already has the object.
void Read(TObject* AObj, std::string_view AText) {
  (void)QvDeserialize(sfXML, TValue::FromObject(AObj), TQvSerializedData(AText));
}

bool Has(const std::string& S, std::string_view P) { return S.find(P) != std::string::npos; }

TEST(TQvXMLSpecialTypes, ValueRecordsAreSimpleMembers) {
  TXfValues V;
  V.FCount = 7;
  V.FText = TXsString("a&b");
  // The argument is already base64 text. The same text is expected in the element, typed as
  // xsd:string.
  V.FBin = TXsBase64Binary(AnsiString("AAEC/w=="));
  V.FLines->Add("x");
  V.FLines->Add("y & z");
  // An empty line must survive as an empty item without xsi:nil; dropping it would leave two lines
  // after reading instead of three.
  V.FLines->Add("");
  const std::string X = Plain(&V);
  EXPECT_EQ(XmlLint(X), "") << X;
  // The Lines fragment is two adjacent literals joined into one, so its three items must follow
  // each other with no white space between them.
  for (std::string_view P : {R"(<Count xsi:type="xsd:int">7</Count>)", R"(<Text xsi:type="xsd:string">a&amp;b</Text>)",
                             R"(<Bin xsi:type="xsd:string">AAEC/w==</Bin>)",
                             R"(<Flag xsi:type="xsd:boolean" xsi:nil="true"/>)",
                             R"(<Rate xsi:type="xsd:double" xsi:nil="true"/>)",
                             R"(<Lines xsi:type="StringList"><item xsi:type="xsd:string">x</item>)"
                             R"(<item xsi:type="xsd:string">y &amp; z</item><item xsi:type="xsd:string"></item></Lines>)"})
    EXPECT_TRUE(Has(X, P)) << P << "\n" << X;

  TXfValues Back;
  Back.FFlag = TXsBoolean(true);  // a nil element makes it null again
  // Reading has to clear the list first: if it appended, Count would be 4 and "old" would stay in
  // front.
  Back.FLines->Add("old");
  Read(&Back, X);
  EXPECT_EQ(Plain(&Back), X);
  EXPECT_TRUE(Back.FFlag.IsNull());
  EXPECT_EQ(Back.FText.FValue, "a&b");
  ASSERT_EQ(Back.FLines->Count(), 3);
  EXPECT_EQ(Back.FLines->Strings(1), "y & z");

  TXfValues Missing;
  // This input has no xsi:type attributes, so the member types can come only from the
  // registration.
  Read(&Missing, "<object><Text>t</Text></object>");
  EXPECT_TRUE(Missing.FCount.IsNull()) << "a missing element leaves the record null";
}

class TXfSpan : public TObject {
public:
  TXsDuration FSpan;
  TXsDuration FNone;
};

const TQvRegistration SpanRegistration([] {
  QvRegisterType<TXfSpan>("uXfTest.TXfSpan").Parent<TObject>().Field("Span", &TXfSpan::FSpan).Field("None", &TXfSpan::FNone);
});

TEST(TQvXMLSpecialTypes, DurationsAreTheirText) {
  TXfSpan S;
  // Negative, 14 months and 90061.5 seconds. 14 months are 1Y2M, and 90061.5 is 86400 + 3600 + 60
  // + 1.5, which gives 1DT1H1M1.5S.
  S.FSpan = TXsDuration(TQvDuration{true, 14, 90061.5});
  const std::string X = Plain(&S);
  EXPECT_EQ(XmlLint(X), "") << X;
  EXPECT_TRUE(Has(X, R"(<Span xsi:type="xsd:string">-P1Y2M1DT1H1M1.5S</Span>)")) << X;
  EXPECT_TRUE(Has(X, R"(<None xsi:type="xsd:string" xsi:nil="true"/>)")) << X;
  TXfSpan Back;
  // Starts with a value, so that IsNull below proves the nil element was applied and not just
  // passed over.
  Back.FNone = TXsDuration(TQvDuration{false, 1, 0});
  Read(&Back, X);
  EXPECT_EQ(Back.FSpan, S.FSpan);
  EXPECT_TRUE(Back.FNone.IsNull());
  EXPECT_THROW(Read(&Back, "<object><Span>P1X</Span></object>"), Exception);
}

TEST(TQvXMLSpecialTypes, ComponentsNameTheirOwnerFirst) {
  TXfForm Form(nullptr);
  Form.SetName("MainForm");
  auto* B = new TXfButton(&Form);
  B->SetName("Ok");
  B->FTag = 3;
  const std::string X = Plain(B);
  EXPECT_EQ(XmlLint(X), "") << X;
  const auto Owner = X.find(R"(<Owner xsi:type="xsd:string">MainForm</Owner>)");
  ASSERT_NE(Owner, std::string::npos) << X;
  // Only the order is checked here. That Tag was written at all is proven at the end, where
  // reading gives 3.
  EXPECT_LT(Owner, X.find("<Tag")) << X;
  // Back has no owner although X holds an Owner element; reading has to get past that element to
  // reach Tag.
  TXfButton Back(nullptr);
  Read(&Back, X);
  EXPECT_EQ(Back.FTag, 3);
}

TEST(TQvXMLSpecialTypes, DocumentsAreTheirXMLText) {
  // Written just as the document model writes it, with the space in <c />, because the text is
  // searched for unchanged in the output.
  const std::string Text = R"(<r a="1"><b>x &amp; y</b><c /></r>)";
  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> D(new TQvDOMDocument, [](TQvDOMDocument* P) { P->Free(); });
  D->LoadXML(Text);
  const std::string X(QvSerialize(sfXML, TValue::FromObject(D.get())));
  EXPECT_NE(X.find(Text), std::string::npos) << X;
  // The document is not wrapped in the object element that ordinary objects get.
  EXPECT_EQ(X.find("<object"), std::string::npos);

  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> Back(new TQvDOMDocument,
                                                                  [](TQvDOMDocument* P) { P->Free(); });
  Read(Back.get(), X);
  EXPECT_EQ(std::string(QvSerialize(sfXML, TValue::FromObject(Back.get()))), X);

  // in the JSON format a document is the document model's JSON form
  TQvStringStream Json(65001, 16);
  D->SaveToJSONStream(&Json, false, false);
  EXPECT_EQ(std::string(QvSerialize(sfJSON, TValue::FromObject(D.get()))), Json.GetString());
  // The JSON must hold the document's own content, with no className member added.
  EXPECT_EQ(Json.GetString().find("className"), std::string::npos) << Json.GetString();

  // an element is written as its XML and read only into an existing one
  TQvDOMElement* E = D->RootNode()->SelectSingleElement("b", TQvDOMSelectOptions{});
  ASSERT_NE(E, nullptr);
  EXPECT_EQ(std::string(QvSerialize(sfXML, TValue::FromObject(E))), "<b>x &amp; y</b>");
  // The null instance and the bare type give the reader no element to fill, which is the case it
  // refuses.
  try {
    (void)QvDeserialize(sfXML, nullptr, TypeInfo<TQvDOMElement*>(), TQvSerializedData("<b/>"));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& X) {
    EXPECT_EQ(X.Message(), "Not supported");
  }
}

}  // namespace
}  // namespace qv::test
