/*
 * Objects and plain values are serialized to XML, and the text is compared with literal XML, whole
 * for small inputs and by fragments for the large sample order. Parameters are set by name before
 * the run and decide prefixes, namespaces and whether type attributes appear at all. Several
 * documents also go through XmlLint, where an empty answer counts as well-formed. The remaining
 * tests cover refused input, the name check and control characters.
 */
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "XMLFormatFixture.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <functional>

namespace qv::test {
namespace {

std::string Xml(TObject* AObj, std::initializer_list<std::pair<std::string_view, std::string_view>> AParams = {}) {
  TQvSerializerPtr S = QvCreateSerializer(sfXML, TValue::FromObject(AObj));
  for (const auto& [N, V] : AParams) S->SetParam(N, V);
  return std::string(S->Serialize());
}

// The fragments in MembersCarryTypeValueAndEscapedText spell out these values, so a change here
// needs the same change there. The caller takes ownership.
TXfOrder* SampleOrder() {
  auto* O = new TXfOrder;
  O->FCount = 5;
  O->FName = "a<b & 'c' \"d\"";
  O->FPaid = true;
  O->FColor = xcBlue;
  O->FColors = TXfColors{xcRed, xcBlue};
  O->FWhen = EncodeDateTime(2024, 2, 29, 13, 14, 15, 16);
  O->FTotal = Currency(12.5);
  O->FBig = -9007199254740993LL;
  O->FRate = 0.25f;
  O->FMarkup = "<b>x</b>";
  O->FExtra = Variant(std::string("v"));
  O->FAt = {3, -4};
  O->FMain = new TXfLine;
  O->FMain->FSku = "M1";
  O->FMain->FQty = 1;
  O->FMain->FPrice = 1.5;
  O->FCodes = {7, 8};
  O->FGrid = {{1, 2}, {}};
  auto* L = new TXfLineEx;
  L->FSku = "L1";
  L->FQty = 2;
  L->FPrice = 0.1;
  L->FNote = "n";
  O->FLines = {L};
  return O;
}

// Takes any value, where Xml takes only objects; RootForms needs it for records, arrays and simple
// roots.
std::string XmlOf(const TValue& AValue, std::initializer_list<std::pair<std::string_view, std::string_view>> AParams = {}) {
  TQvSerializerPtr S = QvCreateSerializer(sfXML, AValue);
  for (const auto& [N, V] : AParams) S->SetParam(N, V);
  return std::string(S->Serialize());
}

// The order matters because whole documents are compared: xsi is declared before xsd, and the type
// attribute and default namespace follow.
constexpr std::string_view cDecl =
    R"(xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xsd="http://www.w3.org/2001/XMLSchema")";

TEST(TQvXMLSerializer, RootDeclaresPrefixesTypeAndDefaultNamespace) {
  TXfCount C;
  C.FCount = 5;
  EXPECT_EQ(Xml(&C), "<object " + std::string(cDecl) +
                         R"( xsi:type="TXfCount" xmlns="urn:qv_tests_xml"><Count xsi:type="xsd:int">5</Count></object>)");
}

TEST(TQvXMLSerializer, ParametersShapeTheDeclarations) {
  struct TCase {
    std::initializer_list<std::pair<std::string_view, std::string_view>> Params;
    std::string_view Expected;
    const char* Why;
  };
  // Leaving out namespaces also drops the nil mark, so a null Main is just <Main/>. In the last
  // case the new prefixes must appear in the attribute names and also inside the values, as in
  // i:type="s:int".
  const TCase Cases[] = {
      {{{"excludenamespaces", "true"}}, "<object><Count>5</Count><Main/></object>", "no attribute at all"},
      {{{"excludenamespaces", "true"}, {"xmlns", "urn:x"}, {"xsi-prefix", "i"}},
       "<object><Count>5</Count><Main/></object>",
       "excluded namespaces win over the other parameters"},
      {{{"xsi-prefix", "i"}, {"xsi-namespace", "urn:i"}, {"xsd-prefix", "s"}, {"xmlns", "urn:t&u"}},
       R"(<object xmlns:i="urn:i" xmlns:s="http://www.w3.org/2001/XMLSchema" i:type="TXfCountRef" xmlns="urn:t&amp;u">)"
       R"(<Count i:type="s:int">5</Count><Main i:type="TXfCount" i:nil="true"/></object>)",
       "own prefixes; the default namespace escaped"},
  };
  TXfCountRef C;
  C.FCount = 5;
  for (const TCase& K : Cases) {
    SCOPED_TRACE(K.Why);
    const std::string X = Xml(&C, K.Params);
    EXPECT_EQ(X, K.Expected);
    EXPECT_EQ(XmlLint(X), "");
  }
  // an empty "xmlns" is the same as none given: the default applies
  EXPECT_NE(Xml(&C, {{"xmlns", ""}}).find(R"(xmlns="urn:qv_tests_xml")"), std::string::npos);
}

TEST(TQvXMLSerializer, MembersCarryTypeValueAndEscapedText) {
  std::unique_ptr<TXfOrder> O(SampleOrder());
  const std::string X = Xml(O.get());
  EXPECT_EQ(XmlLint(X), "") << X;
  // An enumeration carries its ordinal and a set its bits: Red is bit 0 and Blue bit 2, so
  // [Red,Blue] gives 1 + 4 = 5. In the derived line, Note comes directly after the start tag,
  // ahead of the inherited members.
  const std::string_view Parts[] = {
      R"(<Count xsi:type="xsd:int">5</Count>)",
      R"(<Name xsi:type="xsd:string">a&lt;b &amp; &apos;c&apos; &quot;d&quot;</Name>)",
      R"(<Paid xsi:type="xsd:boolean">true</Paid>)",
      R"(<Color xsi:type="TXfColor" value="2">Blue</Color>)",  // prefix "xc" cut
      R"(<Colors xsi:type="SetOfTXfColor" value="5">[Red,Blue]</Colors>)",
      R"(<When xsi:type="xsd:dateTime">2024-02-29T13:14:15.016</When>)",
      R"(<Total xsi:type="xsd:decimal">12.5</Total>)",
      R"(<Big xsi:type="xsd:long">-9007199254740993</Big>)",
      R"(<Rate xsi:type="xsd:float">0.25</Rate>)",
      R"(<Markup xsi:type="xsd:string"><b>x</b></Markup>)",  // QvXMLString: markup as it is
      R"(<Extra xsi:type="xsd:string">v</Extra>)",           // a Variant by its content
      R"(<Main xsi:type="TXfLine"><Sku xsi:type="xsd:string">M1</Sku><Qty xsi:type="xsd:int">1</Qty>)"
      R"(<Price xsi:type="xsd:double">1.5</Price></Main>)",
      R"(<At xsi:type="TXfPoint"><X xsi:type="xsd:int">3</X><Y xsi:type="xsd:int">-4</Y></At>)",
      R"(<Codes xsi:type="ArrayOfInt"><int xsi:type="xsd:int">7</int><int xsi:type="xsd:int">8</int></Codes>)",
      R"(<Grid xsi:type="ArrayOfArrayOfInt"><ArrayOfInt xsi:type="ArrayOfInt"><int xsi:type="xsd:int">1</int>)"
      R"(<int xsi:type="xsd:int">2</int></ArrayOfInt><ArrayOfInt xsi:type="ArrayOfInt"></ArrayOfInt></Grid>)",
      // items are named by the item type, typed by what they are
      R"(<Lines xsi:type="ArrayOfTXfLine"><TXfLine xsi:type="TXfLineEx"><Note xsi:type="xsd:string">n</Note>)",
  };
  for (std::string_view P : Parts) EXPECT_NE(X.find(P), std::string::npos) << P;

  const std::string Plain = Xml(O.get(), {{"excludenamespaces", "true"}});
  EXPECT_EQ(XmlLint(Plain), "") << Plain;
  // Without attributes the item is still called TXfLine although it is a TXfLineEx, so the plain
  // form no longer tells its class.
  for (std::string_view P : {"<Color>Blue</Color>", "<Colors>[Red,Blue]</Colors>", "<Lines><TXfLine><Note>n</Note>"})
    EXPECT_NE(Plain.find(P), std::string::npos) << P;
}

TEST(TQvXMLSerializer, SetsAndNullsAtTheEdges) {
  TXfOrder O;
  O.FExtra = Null();
  const std::string X = Xml(&O);
  EXPECT_EQ(XmlLint(X), "") << X;
  // Empty and null must stay distinct: an empty string or array has a start and an end tag, while
  // a null object or Variant is a single tag marked nil. An empty set is written as [] with value
  // 0.
  for (std::string_view P : {R"(<Colors xsi:type="SetOfTXfColor" value="0">[]</Colors>)",
                             R"(<Main xsi:type="TXfLine" xsi:nil="true"/>)",
                             R"(<Extra xsi:type="xsd:anyType" xsi:nil="true"/>)",
                             R"(<Name xsi:type="xsd:string"></Name>)", R"(<Codes xsi:type="ArrayOfInt"></Codes>)"})
    EXPECT_NE(X.find(P), std::string::npos) << P;
}

TEST(TQvXMLSerializer, RootForms) {
  struct TCase {
    TValue Value;
    std::string Expected;
    const char* Why;
  };
  const std::string D(cDecl);
  const TCase Cases[] = {
      {TValue::From(TXfPoint{1, 2}),
       "<record " + D + R"( xsi:type="TXfPoint"><X>1</X><Y>2</Y></record>)", "record"},
      {TValue::From(std::vector<int>{1, 2}),
       "<array " + D + R"( xsi:type="ArrayOfInt"><int>1</int><int>2</int></array>)", "array"},
      {TValue::From(42), "42", "a simple root is bare text"},
      {TValue::From(std::string("<&>")), "&lt;&amp;&gt;", "escaped bare text"},
      {TValue::From(Variant()), "", "a null simple root writes nothing"},
      {TValue::From(TValue::From(1)), "<array " + D + R"( xsi:type="TValue"></array>)", "kind 31 is complex"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    // member text without the attributes keeps the expected lines short
    std::string X = XmlOf(C.Value, {{"xmlns", "-"}});
    for (std::string_view A : {R"( xmlns="-")"})
      if (auto P = X.find(A); P != std::string::npos) X.erase(P, A.size());
    // The type attribute can occur once per member or item, so it is erased until none is left;
    // the namespace above occurs only on the root.
    for (std::string_view A : {R"( xsi:type="xsd:int")"})
      for (auto P = X.find(A); P != std::string::npos; P = X.find(A)) X.erase(P, A.size());
    EXPECT_EQ(X, C.Expected);
  }
}

TEST(TQvXMLSerializer, RefusesWhatCannotBeWrittenAsXML) {
  TXfBadName B;
  TXfPointer P;
  TXfCount C;
  struct TCase {
    // The call is stored and not made here, so that its exception is thrown inside the try block
    // of the loop and not while the table is being built.
    std::function<std::string()> Run;
    std::string Message;
  };
  // The path in the first two messages is empty because the failure lies in the root object
  // itself. "a:b" is refused for its colon, and "xsi" as the xsd prefix because the typing
  // attributes already use it by default.
  const TCase Cases[] = {
      {[&] { return Xml(&B); }, "Serialization failure at \"\"\r\nThe name \"two words\" is not a valid XML name!"},
      {[&] { return Xml(&P); },
       "Serialization failure at \"\"\r\nThe field \"Ptr\" of type \"System.Pointer\" cannot be serialized!"},
      {[&] { return Xml(&C, {{"xsi-prefix", "a:b"}}); }, "The parameter \"xsi-prefix\" is not a valid XML prefix!"},
      {[&] { return Xml(&C, {{"xsd-prefix", "xsi"}}); }, "The parameter \"xsd-prefix\" is not a valid XML prefix!"},
  };
  for (const TCase& K : Cases) {
    try {
      const std::string X = K.Run();
      ADD_FAILURE() << "accepted: " << X;
    } catch (const EQvSerializeException& E) {
      EXPECT_EQ(E.Message(), K.Message);
    }
  }
}

TEST(TQvXMLSerializer, NamesAreCheckedAsXMLNames) {
  struct TCase {
    std::string_view Name;
    bool Valid;
  };
  // Digits, dots and hyphens are allowed after the first character but not as the first, so
  // "_a.b-c9" passes while "9a" and "-a" fail. A colon is refused because it separates a prefix
  // from a local name.
  const TCase Cases[] = {
      {"a", true},         {"_a.b-c9", true}, {"\xC3\xA9t\xC3\xA9", true},  // été
      {"", false},         {"9a", false},     {"-a", false},
      {"a b", false},      {"a:b", false},    {"a<b", false},
      {"\xC3", false},                                                     // cut UTF-8
      {"\xE2\x80\x8B", false},                                             // U+200B may not start
      {"\xC1\x81", false},                                                 // overlong "A"
      {"a\xED\xA0\x80", false},                                            // a surrogate
      {"\xEF\xBF\xBD", true},                                             // U+FFFD itself
  };
  for (const TCase& C : Cases) EXPECT_EQ(QvIsXMLNCName(C.Name), C.Valid) << C.Name;
}

TEST(TQvXMLSerializer, ControlCharactersBecomeReferences) {
  TXfOrder O;
  // The literal is split after \x01 because b is a hex digit and would be read as part of the
  // escape. The length 6 counts a, U+0001, b, tab, c and U+001F.
  O.FName = std::string("a\x01" "b\tc\x1F", 6);
  O.FName += '\0';
  // Without type attributes the start tag is a bare <Name>, which lets the expected fragment
  // include both tags and so prove that nothing follows the last reference.
  const std::string X = Xml(&O, {{"excludenamespaces", "true"}});
  // NUL is dropped; XML 1.0 has no form for U+0001..U+001F other than tab, LF and CR, so
  // this document is one that a strict XML 1.0 reader refuses
  EXPECT_NE(X.find("<Name>a&#1;b&#9;c&#31;</Name>"), std::string::npos) << X;
}

}  // namespace
}  // namespace qv::test
