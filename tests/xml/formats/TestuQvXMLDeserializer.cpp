/*
 * Objects are written to XML and read back, and hand-written or damaged text is read to see which
 * members, types and errors come out. The round-trip tests give writer and reader the same
 * parameters, then write the result again and compare the texts, which covers members that no
 * single check names. Elsewhere a test supplies the object to fill and checks its fields or the
 * exception. Two registrations outlast their place in the code: the test types are registered
 * before the tests run, and one test registers a reader class that stays for the rest of the
 * process.
 */
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "XMLFormatFixture.h"

#include "examples/qvser/QvsOrders.h"

#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace qv::test {
namespace {

std::string Xml(TObject* AObj, std::initializer_list<std::pair<std::string_view, std::string_view>> AParams = {}) {
  // Parameters go in before Serialize, since they shape the text it returns. The text is turned
  // into a string of its own while S is still alive.
  TQvSerializerPtr S = QvCreateSerializer(sfXML, TValue::FromObject(AObj));
  for (const auto& [N, V] : AParams) S->SetParam(N, V);
  return std::string(S->Serialize());
}

void Read(TObject* AObj, std::string_view AText,
          std::initializer_list<std::pair<std::string_view, std::string_view>> AParams = {}) {
  // AObj is filled in place and nothing is caught here, so after a failing read the caller still
  // holds whatever was set before the error. The tests on cut text depend on that.
  TQvDeserializerPtr D = QvCreateDeserializer(sfXML, TValue::FromObject(AObj));
  for (const auto& [N, V] : AParams) D->SetParam(N, V);
  D->Deserialize(TQvSerializedData(AText));
}

TXfOrder* SampleOrder() {
  auto* O = new TXfOrder;
  O->FCount = 5;
  // Four characters that XML text or attributes may need escaped, and a two-byte UTF-8 letter (C3
  // A9 is U+00E9), so both escaping and encoding have to survive the trip.
  O->FName = "a<b & 'c' \"d\" \xC3\xA9";
  O->FPaid = true;
  O->FColor = xcBlue;
  O->FColors = TXfColors{xcRed, xcBlue};
  // A leap day, and 16 milliseconds, which must be written as .016; without the padding the
  // fraction would read back as 160.
  O->FWhen = EncodeDateTime(2024, 2, 29, 13, 14, 15, 16);
  O->FTotal = Currency(12.5);
  // This is -(2^53 + 1), which a double cannot hold. A conversion passing through a double would
  // return -9007199254740992.
  O->FBig = -9007199254740993LL;
  O->FRate = 0.25f;
  // Double quotes and a full end tag are used on purpose: the reader returns markup in that form,
  // so only such text can be compared byte for byte after a round trip.
  O->FMarkup = "<b x=\"1\">x &amp; y</b>";
  O->FExtra = Variant(std::string("v"));
  O->FAt = {3, -4};
  O->FMain = new TXfLine;
  O->FMain->FSku = "M1";
  O->FMain->FQty = 1;
  O->FMain->FPrice = 1.5;
  O->FCodes = {7, 8};
  // The empty row in the middle must keep its place; if it were skipped, the grid would read back
  // with two rows instead of three.
  O->FGrid = {{1, 2}, {}, {3}};
  // A derived object in a list of TXfLine pointers. Only the type attribute of its element tells
  // the reader to create a TXfLineEx.
  auto* L = new TXfLineEx;
  L->FSku = "L1";
  L->FQty = 2;
  L->FPrice = 0.1;
  L->FNote = "n";
  auto* L2 = new TXfLine;
  L2->FSku = "   ";  // blank text is a value too
  O->FLines = {L, L2};
  return O;
}

TEST(TQvXMLDeserializer, WrittenFormReadsBackIntoAnEqualObject) {
  std::unique_ptr<TXfOrder> Src(SampleOrder());
  // The third list replaces the namespace of the typing attributes. The reader needs the same list
  // as the writer, or it would not recognise these attributes and the derived line would lose its
  // class.
  for (auto Params : {std::initializer_list<std::pair<std::string_view, std::string_view>>{},
                      {{"xsi-prefix", "i"}, {"xsd-prefix", "s"}},
                      {{"xsi-prefix", "t"}, {"xsi-namespace", "urn:own-typing"}}}) {
    const std::string X = Xml(Src.get(), Params);
    TXfOrder Back;
    Read(&Back, X, Params);
    // Writing the copy again compares everything the XML form carries in one step. The checks
    // below repeat the cases that are easiest to lose, so a failure names its cause.
    EXPECT_EQ(Xml(&Back, Params), X);
    ASSERT_EQ(Back.FLines.size(), 2u);
    EXPECT_NE(dynamic_cast<TXfLineEx*>(Back.FLines[0]), nullptr) << "class named by the type attribute";
    EXPECT_EQ(Back.FLines[1]->FSku, "   ");
    EXPECT_EQ(Back.FMarkup, Src->FMarkup) << "nested markup keeps its bytes";
    EXPECT_EQ(Back.FGrid, Src->FGrid);
  }
}

TEST(TQvXMLDeserializer, RootAttributesAreMembers) {
  TXfCountRef C;
  // The namespace declarations and xsi:type are not taken for members. An attribute without a
  // matching member is passed over, unlike an unknown element, which is an error in
  // BadInputFailsWithClearErrors.
  Read(&C, R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:type="TXfCountRef" xmlns="urn:x")"
           R"( Count="5" Unknown="1"/>)");
  EXPECT_EQ(C.FCount, 5);
}

TEST(TQvXMLDeserializer, ArrayItemAttributesFillTheItems) {
  TXfOrder O;
  // Attributes and child elements may fill the same item. References in attribute values are
  // decoded too, so a&amp;b arrives as a&b.
  Read(&O, R"(<object><Lines><TXfLine Sku="a&amp;b" Qty="3"><Price>2.5</Price></TXfLine></Lines></object>)");
  ASSERT_EQ(O.FLines.size(), 1u);
  EXPECT_EQ(O.FLines[0]->FSku, "a&b");
  EXPECT_EQ(O.FLines[0]->FQty, 3);
  EXPECT_EQ(O.FLines[0]->FPrice, 2.5);
}

// A finished item's deserializer may read the next item: nothing of the last one shows.
TEST(TQvXMLDeserializer, SiblingItemsReadAlone) {
  TXfOrder O;
  // Each item leaves something the next must not show: the first has markup text, a note and a
  // derived class, the second is a plain line given by attributes, and the third is derived again
  // but sets only its price.
  Read(&O, R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><Lines>)"
           R"(<TXfLine xsi:type="TXfLineEx"><Sku>a<b>x</b></Sku><Note xsi:type="xsd:string">n</Note></TXfLine>)"
           R"(<TXfLine Sku="s" Qty="2"/>)"
           R"(<TXfLine xsi:type="TXfLineEx"><Price>1.5</Price></TXfLine></Lines>)"
           R"(<Grid><ArrayOfInt><int>1</int><int>2</int></ArrayOfInt><ArrayOfInt/>)"
           R"(<ArrayOfInt><int>3</int></ArrayOfInt></Grid></object>)");
  ASSERT_EQ(O.FLines.size(), 3u);
  auto* A = dynamic_cast<TXfLineEx*>(O.FLines[0]);
  ASSERT_NE(A, nullptr);
  EXPECT_EQ(A->FSku, "a<b>x</b>");
  EXPECT_EQ(A->FNote, "n");
  // The second item has no type attribute, so it must fall back to the declared class and not
  // repeat the TXfLineEx before it.
  EXPECT_EQ(dynamic_cast<TXfLineEx*>(O.FLines[1]), nullptr);
  EXPECT_EQ(O.FLines[1]->FSku, "s");
  EXPECT_EQ(O.FLines[1]->FQty, 2);
  auto* C = dynamic_cast<TXfLineEx*>(O.FLines[2]);
  ASSERT_NE(C, nullptr);
  EXPECT_EQ(C->FSku, "");
  EXPECT_EQ(C->FNote, "");
  EXPECT_EQ(C->FPrice, 1.5);
  EXPECT_EQ(O.FGrid, (std::vector<std::vector<int>>{{1, 2}, {}, {3}}));
}

TEST(TQvXMLDeserializer, MarkupInsideAMemberArrivesAsText) {
  TXfOrder O;
  O.FMain = new TXfLine;
  Read(&O, "<object><Markup>a<b k='&quot;'>x<i/></b>c</Markup><Name><u>1</u></Name><Main><Sku><v>2</v></Sku></Main>"
           "</object>");
  // Markup comes back rebuilt, not copied: k='&quot;' turns into k="&quot;", where the reference
  // has to stay because a bare quote would end the value, and <i/> turns into <i></i>.
  EXPECT_EQ(O.FMarkup, "a<b k=\"&quot;\">x<i></i></b>c");
  EXPECT_EQ(O.FName, "<u>1</u>") << "each member gets only its own markup";
  EXPECT_EQ(O.FMain->FSku, "<v>2</v>");
}

TEST(TQvXMLDeserializer, TypedValuesAndNils) {
  TXfOrder O;
  O.FMain = nullptr;
  // The type attribute decides what a Variant holds, here an integer instead of text. For Main the
  // nil mark wins over the type named beside it.
  Read(&O, R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)"
           R"(<Extra xsi:type="xsd:int">42</Extra><Main xsi:type="TXfLine" xsi:nil="true"/></object>)");
  EXPECT_EQ(O.FExtra.VType(), varInteger);
  EXPECT_EQ(O.FMain, nullptr) << "nil creates no object";
}


TEST(TQvXMLDeserializer, ANilItemIsANilElement) {
  TXfOrder O;
  // Nil items stand at both ends of the list, one without a type and one with it, and each must
  // keep its position. Count follows the list to show that the reader carries on properly after a
  // closing nil item.
  Read(&O, R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><Lines>)"
           R"(<TXfLine xsi:nil="true"/><TXfLine><Sku>a</Sku></TXfLine><TXfLine xsi:type="TXfLine" xsi:nil="true"/>)"
           R"(</Lines><Count>2</Count></object>)");
  ASSERT_EQ(O.FLines.size(), 3u);
  EXPECT_EQ(O.FLines[0], nullptr);
  ASSERT_NE(O.FLines[1], nullptr);
  EXPECT_EQ(O.FLines[1]->FSku, "a");
  EXPECT_EQ(O.FLines[2], nullptr);
  EXPECT_EQ(O.FCount, 2);
}

TEST(TQvXMLDeserializer, ObjectsInsideElementsOfAFailingReadStayOwned) {
  // records holding objects and arrays of arrays of objects are filled in copies: what
  // a failing read made there reaches the member
  TXfNest N;
  auto Line = [](const char* ASku) {
    auto* L = new TXfLine;
    L->FSku = ASku;
    return L;
  };
  N.FSlots = {TXfSlot{Line("s1"), 1}, TXfSlot{Line("s2"), 2}};
  N.FRows = {{Line("r1")}, {Line("r2"), Line("r3")}};
  const std::string Text = Xml(&N);
  // The text is cut after every byte except the last, so the read breaks off inside tags,
  // attributes and values alike. G is new on each pass and is destroyed after the failure, which
  // runs its destructor on every partly filled state.
  for (std::size_t Cut = 1; Cut < Text.size(); ++Cut) {
    SCOPED_TRACE(Text.substr(0, Cut));
    TXfNest G;
    EXPECT_THROW(Read(&G, Text.substr(0, Cut)), EParserError);
    // Once the cut lies past the start of "s2", the first slot has been read completely, so its
    // line must have reached G in spite of the error.
    if (Cut > Text.find("s2")) {
      ASSERT_FALSE(G.FSlots.empty());
      ASSERT_NE(G.FSlots[0].Line, nullptr);
      EXPECT_EQ(G.FSlots[0].Line->FSku, "s1");
    }
  }
  TXfNest Whole;
  Read(&Whole, Text);
  EXPECT_EQ(Xml(&Whole), Text);
}

// Type names are looked up once per parse: each element must still get the type its own
// attribute names, references decoded, whatever the elements before it named.
TEST(TQvXMLDeserializer, EachElementGetsTheTypeItNames) {
  // Before is placed ahead of the Extra element and names a type first; Want is what Extra must
  // still become. &#105; is the letter i, so the encoded and the plain spelling of xsd:int mean
  // the same type, while an unknown name leaves the value as text.
  const struct {
    std::string_view Before, Extra;
    TVarType Want;
  } Cases[] = {
      {"", R"(xsi:type="xsd:&#105;nt")", varInteger},
      {R"(<Main><Qty xsi:type="xsd:int">2</Qty></Main>)", R"(xsi:type="xsd:string")", varUString},
      {R"(<Main><Qty xsi:type="xsd:&#105;nt">2</Qty></Main>)", R"(xsi:type="xsd:int")", varInteger},
      {R"(<Main><Qty xsi:type="xsd:int">2</Qty></Main>)", R"(xsi:type="xsd:unknownName")", varUString},
  };
  for (const auto& C : Cases) {
    TXfOrder O;
    O.FMain = new TXfLine;
    Read(&O, std::string(R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">)") +
                 std::string(C.Before) + "<Extra " + std::string(C.Extra) + ">42</Extra></object>");
    EXPECT_EQ(O.FExtra.VType(), C.Want) << C.Before << " " << C.Extra;
    if (!C.Before.empty()) EXPECT_EQ(O.FMain->FQty, 2);
  }
}

// The typing attribute is told by its namespace, compared whole at every length: a URI
// that differs in one byte (first, middle or last) names no type.
TEST(TQvXMLDeserializer, TypingNamespaceMatchesOnlyWhole) {
  std::vector<std::string> Namespaces = {std::string(cQvXSINamespace)};
  // "urn:" takes four characters, so each entry is exactly Len long; 5 gives "urn:n". Lengths at
  // and just past 16, 32 and 48 put the changed byte both inside full blocks and in the remainder,
  // should the comparison work in blocks.
  for (std::size_t Len : {5u, 8u, 16u, 17u, 32u, 33u, 41u, 48u, 49u, 64u, 70u})
    Namespaces.push_back("urn:" + std::string(Len - 4, 'n'));
  for (const std::string& N : Namespaces) {
    const bool Default = N == cQvXSINamespace;
    auto ReadWith = [&](const std::string& AURI) {
      TXfOrder O;
      const std::string Text = "<object xmlns:t=\"" + AURI + "\"><Extra t:type=\"xsd:int\">42</Extra></object>";
      // The built-in namespace is tested without the parameter, so the reader's default is what
      // gets compared.
      if (Default) Read(&O, Text);
      else Read(&O, Text, {{"xsi-namespace", N}});
      return O.FExtra.VType();
    };
    EXPECT_EQ(ReadWith(N), varInteger) << N;
    // For "urn:n" the near misses are "#rn:n", "ur#:n" and "urn:#". The attribute then counts as
    // an ordinary one: no error, and the value stays a string.
    for (std::size_t At : {std::size_t{0}, N.size() / 2, N.size() - 1}) {
      std::string Near = N;
      Near[At] = '#';
      EXPECT_EQ(ReadWith(Near), varUString) << Near;
    }
  }
}

// The reader of one order reads the next: the same member may name another type there.
TEST(TQvXMLDeserializer, ItemsNameTheirOwnTypesAtTheSamePlace) {
  qvs::TOrderBatch B;
  Read(&B, R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><Orders>)"
           R"(<TOrder><Extra xsi:type="xsd:int">1</Extra></TOrder>)"
           R"(<TOrder><Extra xsi:type="xsd:string">2</Extra></TOrder>)"
           R"(<TOrder><Extra xsi:type="xsd:int">3</Extra></TOrder></Orders></object>)");
  ASSERT_EQ(B.FOrders.size(), 3u);
  EXPECT_EQ(B.FOrders[0]->FExtra.Kind(), tkInteger);
  EXPECT_NE(B.FOrders[1]->FExtra.Kind(), tkInteger);
  EXPECT_EQ(B.FOrders[1]->FExtra.ToString(), "2");
  EXPECT_EQ(B.FOrders[2]->FExtra.Kind(), tkInteger);
}

// Plain numbers take a short way: it must give what the full conversion gives, value
// and error alike, for the plain forms and for everything next to them.
TEST(TQvXMLDeserializer, NumberTextReadsAsTheFullConversionReadsIt) {
  // Turns a result or an exception into one string, so both conversions can be compared whichever
  // way they end. The exception's class is part of it, so the right message from the wrong class
  // still fails.
  auto Outcome = [](auto AConvert) -> std::string {
    try {
      const auto V = AConvert();
      // Doubles are compared by their bits: == would take -0.0 for 0.0 and would find NaN unequal
      // to itself. As bits, 0.0 gives 0 and -0.0 gives 9223372036854775808.
      if constexpr (std::is_floating_point_v<decltype(V)>) {
        std::uint64_t Bits;
        std::memcpy(&Bits, &V, sizeof Bits);
        return "bits " + std::to_string(Bits);
      } else {
        return "value " + std::to_string(V);
      }
    } catch (const Exception& E) {
      return std::string(E.ClassName()) + ": " + E.Message();
    }
  };
  // The integers sit on both sides of the 32-bit and 64-bit limits. 2147483648 is one too many for
  // 32 bits but fine for 64, so the same text can end differently in the two integer conversions.
  const std::string_view Texts[] = {
      "0", "-0", "7", "007", "-42", "2147483647", "2147483648", "-2147483648", "-2147483649",
      "999999999999999999", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
      "", "-", "+5", " 5", "5 ", "0x1F", "$1F", "1e3", "12a", "--1",
      "9.99", "-9.99", "0.1", "-0.0", "0.00005", "1.23455", "922337203685477.5807", "5.", ".5",
      "123456789012345678901234567890.5", "1.7976931348623157", "INF", "NAN", "1.5E2",
      "0.123456789012345", "99999999999999.9", "1234567890123456", "-0.000000000000001", "4.35", "0.3"};
  TXfOrder O;
  TQvDeserializerPtr Made = QvCreateDeserializer(sfXML, TValue::FromObject(&O));
  // The conversions are called directly on the XML class, hence the cast. Made keeps the object
  // alive; D only borrows it.
  auto* D = dynamic_cast<TQvXMLDeserializer*>(Made.get());
  ASSERT_NE(D, nullptr);
  for (std::string_view T : Texts) {
    EXPECT_EQ(Outcome([&] { return D->ValueToInt(T); }), Outcome([&] { return Int64(QvXMLToInt(T)); })) << T;
    EXPECT_EQ(Outcome([&] { return D->ValueToInt64(T); }), Outcome([&] { return QvXMLToInt64(T); })) << T;
    EXPECT_EQ(Outcome([&] { return D->ValueToFloat(T); }), Outcome([&] { return QvXMLToDouble(T); })) << T;
    // Currency rounds the double it is read as
    std::string Total = "?";
    O.FTotal = Currency();  // empty text sends no event
    try {
      Read(&O, "<object><Total>" + std::string(T) + "</Total></object>");
      Total = std::to_string(O.FTotal.Scaled);
    } catch (const Exception&) {
    }
    // ... and refuses one beyond its 64-bit range instead of wrapping
    std::string Want = "?";
    try {
      const double F = QvXMLToDouble(T);
      // The bound is the largest 64-bit integer divided by 10000, the scale of Currency. The text
      // 922337203685477.5807 reads as this same double, so it is not below the bound and counts as
      // refused; INF and NAN fail the comparison as well.
      if (std::fabs(F) < 922337203685477.5807) Want = std::to_string(Currency(F).Scaled);
    } catch (const Exception&) {
    }
    EXPECT_EQ(Total, Want) << T;
  }
}

TEST(TQvXMLDeserializer, BadInputFailsWithClearErrors) {
  struct TCase {
    std::string Text;
    std::string Message;  // prefix
    int Code;             // EParserError's code, -1 for other classes
  };
  std::string Nested = "<object><Name>";
  // 1100 open elements must end in the nesting error before the reader gets to notice that the
  // text is unfinished, which would give code 0.
  for (int I = 0; I < 1100; ++I) Nested += "<a>";
  // An empty Message matches any text, so that case checks only the class of the error. The type
  // case names a registered class that does not fit Main, which is declared as TXfLine.
  const TCase Cases[] = {
      {"<object><Nope>1</Nope></object>", "Failed to find a property or field with the name uXfTest.TXfOrder.Nope!", -1},
      {"<object><Count>1</Count>", "Line ", 0},
      {"<object><Count>1</Cou", "Line ", 0},
      {"<object><Count>x</Count></object>", "", -1},
      {Nested, "Line ", cQvXMLErrNestingTooDeep},
      {R"(<object xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance"><Main xsi:type="TXfCount"/></object>)",
       "Failed to create an instance of TXfCount!", -1},
      {"<object><Total>1e300</Total></object>",
       "The value \"1e300\" is not a valid Currency value for the member uXfTest.TXfOrder.Total!", -1},
  };
  // The trace is cut to 60 characters because the nested case is over 3000 long.
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text.substr(0, 60));
    TXfOrder O;
    try {
      Read(&O, C.Text);
      ADD_FAILURE() << "accepted";
    } catch (const EParserError& E) {
      EXPECT_EQ(E.Message().substr(0, C.Message.size()), C.Message);
      EXPECT_EQ(E.ErrorCode(), C.Code);
    } catch (const Exception& E) {
      EXPECT_EQ(C.Code, -1) << E.Message();
      EXPECT_EQ(E.Message().substr(0, C.Message.size()), C.Message);
    }
  }
}

// Readers of other packages may set the reader's content handler themselves when they
// take over; their members, the plain values under them and the ones after still read.
class TXfOwnCount : public TObject {
public:
  ~TXfOwnCount() override { delete FLine; }
  int FCount = 0;
  TXfLine* FLine = nullptr;  // owned
};
// The member with its own reader lies between two ordinary lines, so events that still go to the
// wrong reader afterwards show up as a missing or wrong Last.
class TXfOwnHolder : public TObject {
public:
  ~TXfOwnHolder() override {
    delete FFirst;
    delete FOwn;
    delete FLast;
  }
  TXfLine* FFirst = nullptr;  // owned, all three
  TXfOwnCount* FOwn = nullptr;
  TXfLine* FLast = nullptr;
};
class TXfOwnHandlerReader : public TQvXMLDeserializer {
public:
  void SetParent(TQvCustomSerializer* AParent) override {
    // The base call comes first, so the handler set here is the one that remains. FSAXReader may
    // be null at this point.
    TQvXMLDeserializer::SetParent(AParent);
    if (FSAXReader) FSAXReader->SetContentHandler(IRef<IQvSAXContentHandler>(this));
  }
};
// The constructor of this constant runs the registrations during static initialisation, so the
// member names are known before the first test reads them.
const TQvRegistration OwnHandlerTypes([] {
  QvRegisterType<TXfOwnCount>("uXfTest.TXfOwnCount")
      .Parent<TObject>()
      .Property("Count", &TXfOwnCount::FCount, &TXfOwnCount::FCount)
      .Property("Line", &TXfOwnCount::FLine, &TXfOwnCount::FLine);
  QvRegisterType<TXfOwnHolder>("uXfTest.TXfOwnHolder")
      .Parent<TObject>()
      .Property("First", &TXfOwnHolder::FFirst, &TXfOwnHolder::FFirst)
      .Property("Own", &TXfOwnHolder::FOwn, &TXfOwnHolder::FOwn)
      .Property("Last", &TXfOwnHolder::FLast, &TXfOwnHolder::FLast);
});

TEST(TQvXMLDeserializer, ReadersSettingTheContentHandlerThemselvesStillRead) {
  // Only TXfOwnCount gets this reader. Control therefore passes from the holder's reader to this
  // one, on to the reader of Line inside it, and back out again. Nothing undoes the registration,
  // so it uses a type no other test reads.
  QvRegisterSerializer(sfXML, TypeInfo<TXfOwnCount>(), QvClassRef<TQvXMLSerializer>(),
                       QvClassRef<TXfOwnHandlerReader>());
  const std::string X = "<object><First><Sku>a</Sku></First>"
                        "<Own><Count>3</Count><Line><Sku>in</Sku><Qty>4</Qty></Line></Own>"
                        "<Last><Sku>b</Sku><Qty>2</Qty></Last></object>";
  for (int Round = 0; Round < 2; ++Round) {  // the second from the kept readers
    TXfOwnHolder H;
    Read(&H, X);
    ASSERT_TRUE(H.FFirst && H.FOwn && H.FOwn->FLine && H.FLast);
    EXPECT_EQ(H.FFirst->FSku, "a");
    EXPECT_EQ(H.FOwn->FCount, 3);
    EXPECT_EQ(H.FOwn->FLine->FSku, "in");
    EXPECT_EQ(H.FOwn->FLine->FQty, 4);
    EXPECT_EQ(H.FLast->FSku, "b");
    EXPECT_EQ(H.FLast->FQty, 2);
  }
  TXfOwnHolder H;
  // The cut falls in the end tag of Line, two readers deep; the parser's error must still come out
  // with its own class.
  EXPECT_THROW(Read(&H, "<object><Own><Count>3</Count><Line><Sku>x</Sku></Li"), EParserError);
}

TEST(TQvXMLDeserializer, CreatesTheRootTheDataNames) {
  std::unique_ptr<TXfOrder> Src(SampleOrder());
  // No object is given, so the class comes from the root's type attribute. The reader is not told
  // about the prefix "q" and has to find the attribute by its namespace. The caller owns the
  // result.
  std::unique_ptr<TObject> O(QvCreateFrom(sfXML, TQvSerializedData(Xml(Src.get(), {{"xsi-prefix", "q"}}))));
  auto* Back = dynamic_cast<TXfOrder*>(O.get());
  ASSERT_NE(Back, nullptr);
  EXPECT_EQ(Back->FCount, 5);
}

}  // namespace
}  // namespace qv::test

namespace qv::test {
namespace {

// The example program's model: the XML form reads back byte for byte, and the model read
// from XML writes the same JSON as the original for every member the XML form carries.
TEST(TQvXMLDeserializer, ExampleModelRoundTripsAndMatchesItsJSON) {
  std::unique_ptr<qvs::TOrderBatch> B(qvs::SampleOrders(6));
  const std::string X(QvSerialize(sfXML, TValue::FromObject(B.get())));
  EXPECT_EQ(XmlLint(X), "");
  qvs::TOrderBatch R;
  (void)QvDeserialize(sfXML, TValue::FromObject(&R), TQvSerializedData(X));
  EXPECT_EQ(std::string(QvSerialize(sfXML, TValue::FromObject(&R))), X);
  // the JSON of the read model matches up to the stream and JSON-document members, which
  // the XML format does not carry
  const std::string J(QvSerialize(sfJSON, TValue::FromObject(&R)));
  const std::string Want(QvSerialize(sfJSON, TValue::FromObject(B.get())));
  // Both texts are cut at their first "attachment" member, so the comparison covers what is
  // written before it. Where the name does not occur, find returns npos and the whole text is
  // kept.
  EXPECT_EQ(J.substr(0, J.find(",\"attachment\"")), Want.substr(0, Want.find(",\"attachment\"")));
}

}  // namespace
}  // namespace qv::test
