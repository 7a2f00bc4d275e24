// The bridges between the JSON and XML sides: the SAX JSON reader and typed element
// values.
#include "Components/xml/sax/uQvSAX_JSON.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/dom/uQvXMLDOM_Typed.h"

#include "Components/common/uQvStreams.h"
#include "Components/common/uQvTextParser.h"
#include "Platform/rtl/Startup.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Records the events of a reader as one line each.
class TRecorder : public TInterfacedObject, public virtual IQvSAXContentHandler, public virtual IQvSAXErrorHandler {
public:
  // Recorders are locals passed to readers by address, so reference counting must not delete them.
  TRecorder() { SetAutoDestroy(false); }
  // Fatal messages are kept apart from Events, so a test can count them without regard to what was
  // reported before the failure.
  std::vector<std::string> Events;
  std::vector<std::string> Fatal;
  static std::string S(std::string_view V) { return std::string(V); }

  void SetDocumentLocator(IQvSAXLocator*) override {}
  void Characters(std::string_view T) override { Events.push_back("chars[" + S(T) + "]"); }
  void EndDocument() override { Events.push_back("endDoc"); }
  // An end event reads end{URI}local|qualified, so an element a without namespace gives end{}a|a.
  // Start events share this form and add their attributes.
  void EndElement(std::string_view U, std::string_view L, std::string_view Q) override {
    Events.push_back("end{" + S(U) + "}" + S(L) + "|" + S(Q));
  }
  void EndPrefixMapping(std::string_view) override { Events.push_back("endNS"); }
  void IgnorableWhitespace(std::string_view) override { Events.push_back("ws"); }
  void ProcessingInstruction(std::string_view, std::string_view) override { Events.push_back("pi"); }
  void SkippedEntity(std::string_view) override {}
  void StartDocument() override { Events.push_back("startDoc"); }
  void StartElement(std::string_view U, std::string_view L, std::string_view Q, IQvSAXAttributes* A) override {
    std::string E = "start{" + S(U) + "}" + S(L) + "|" + S(Q);
    // The attributes form a linked list that ends at null. Their order in the list is kept in the
    // line, so the expected strings fix the order too.
    for (PQvSAXXMAttribute R = A->FirstAttribute(); R; R = R->Next)
      E += " @{" + S(R->URI) + "}" + S(R->LocalName) + "|" + S(R->QName) + "=" + S(R->Value);
    Events.push_back(E);
  }
  void StartPrefixMapping(std::string_view, std::string_view) override { Events.push_back("ns"); }
  void Warning(IQvSAXLocator*, std::string_view) override {}
  void Error(IQvSAXLocator*, std::string_view) override {}
  // The message is only stored and nothing is thrown here, so an exception seen by a test comes
  // from Parse itself.
  void FatalError(IQvSAXLocator*, std::string_view M) override { Fatal.push_back(S(M)); }
};

// The separator is left out while the result is still empty, so there is none at the front.
std::string Join(const std::vector<std::string>& V) {
  std::string R;
  for (const auto& S : V) R += (R.empty() ? "" : "; ") + S;
  return R;
}

const std::string cRootAttrs =
    " @{}xsi|xmlns:xsi=http://www.w3.org/2001/XMLSchema-instance @{}xsd|xmlns:xsd=http://www.w3.org/2001/XMLSchema";
const std::string cStr = " @{http://www.w3.org/2001/XMLSchema}type|xsd:type=string";
// Integers and fractions get the same type: both 1 and -1.5e3 are reported as decimal.
const std::string cNum = " @{http://www.w3.org/2001/XMLSchema}type|xsd:type=decimal";
const std::string cBool = " @{http://www.w3.org/2001/XMLSchema}type|xsd:type=boolean";
const std::string cNil = " @{http://www.w3.org/2001/XMLSchema-instance}nil|xsi:nil=true";

// The events between the root's start and end, joined.
std::string Inner(std::string_view Json) {
  // Runs a fresh reader over the text and cuts two events from each end: the start of document and
  // root, then the end of root and document. For {"a": 1} that leaves start a, chars[1] and end a.
  // Root name and root attributes are therefore not compared by callers.
  TRecorder H;
  TQvSAXJSONReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  R.Parse(Json, "");
  std::vector<std::string> E = H.Events;
  // With fewer than four events the cut below would make an invalid range. The question mark keeps
  // such a result from matching an expected string by chance.
  if (E.size() < 4) return "?" + Join(E);
  return Join(std::vector<std::string>(E.begin() + 2, E.end() - 2));
}

TEST(TQvSAXJSONReader, ReportsAnObjectAsADocument) {
  TRecorder H;
  TQvSAXJSONReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  R.Parse(R"({"a": 1})", "");
  // This is the one comparison of the whole sequence, with the root and its two namespace
  // declarations. The root is called object because the text starts with a brace; for a bracket it
  // is array.
  EXPECT_EQ(Join(H.Events), "startDoc; start{}object|object" + cRootAttrs + "; start{}a|a" + cNum +
                                "; chars[1]; end{}a|a; end{}object|object; endDoc");
}

// Expected owns its text because it is put together at run time from the attribute constants; the
// other members point at literals.
struct TFormCase {
  std::string_view Json;
  std::string Expected;
  const char* Why;
};

TEST(TQvSAXJSONReader, ElementForms) {
  // Array names build up by level. In [[1], []] the root is array, each inner array becomes an
  // arrayArray element, and the 1 inside is an array element again; the empty one yields a wrapper
  // with nothing in it. Names are made valid one character at a time, so the four-byte character
  // gives a single underscore.
  const TFormCase Cases[] = {
      {"[1, 2]", "start{}array|array" + cNum + "; chars[1]; end{}array|array; start{}array|array" + cNum +
                     "; chars[2]; end{}array|array",
       "top-level array items are named after the root"},
      {R"({"items": ["x", "y"]})",
       "start{}itemsArray|itemsArray; start{}items|items" + cStr + "; chars[x]; end{}items|items; start{}items|items" +
           cStr + "; chars[y]; end{}items|items; end{}itemsArray|itemsArray",
       "array member: wrapper plus one element per item"},
      {R"({"n": null, "t": true, "f": false})",
       "start{}n|n" + cNil + "; chars[null]; end{}n|n; start{}t|t" + cBool + "; chars[true]; end{}t|t; start{}f|f" +
           cBool + "; chars[false]; end{}f|f",
       "null and Booleans"},
      {R"({"s": "a\nb\"c"})", "start{}s|s" + cStr + R"(; chars[a\nb\"c]; end{}s|s)", "escapes stay as written"},
      {R"({"o": {}, "p": {"q": -1.5e3}})",
       "start{}o|o; end{}o|o; start{}p|p; start{}q|q" + cNum + "; chars[-1.5e3]; end{}q|q; end{}p|p",
       "nested and empty objects"},
      {R"({"a:b c": 1})", "start{}a_b_c|a_b_c" + cNum + "; chars[1]; end{}a_b_c|a_b_c", "colon and blank"},
      {R"({"1x": 1})", "start{}_1x|_1x" + cNum + "; chars[1]; end{}_1x|_1x", "leading digit"},
      {R"({"": 1})", "start{}_|_" + cNum + "; chars[1]; end{}_|_", "empty name"},
      {"{\"a\xF0\x9F\x98\x80\xC3\xA9\": 1}",
       "start{}a_\xC3\xA9|a_\xC3\xA9" + cNum + "; chars[1]; end{}a_\xC3\xA9|a_\xC3\xA9",
       "a character outside the BMP becomes _, other letters stay"},
      {"[[1], []]", "start{}arrayArray|arrayArray; start{}array|array" + cNum +
                        "; chars[1]; end{}array|array; end{}arrayArray|arrayArray; start{}arrayArray|arrayArray; "
                        "end{}arrayArray|arrayArray",
       "nested arrays"},
      {R"([1,])", "start{}array|array" + cNum + "; chars[1]; end{}array|array", "comma before ]"},
      {R"({"a": 1,})", "start{}a|a" + cNum + "; chars[1]; end{}a|a", "comma before }"},
      {R"({"a": 1x, "b": 2})",
       "start{}a|a" + cNum + "; chars[1]; end{}a|a; start{}b|b" + cNum + "; chars[2]; end{}b|b",
       "text after a number is passed over"},
      {R"({"a": 1} {"b": 2})",
       "start{}a|a" + cNum + "; chars[1]; end{}a|a; start{}b|b" + cNum + "; chars[2]; end{}b|b",
       "several top-level values share the root"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Inner(C.Json), C.Expected);
  }
}

struct TBadCase {
  std::string_view Json;
  std::string_view Message;
  const char* Why;
};

TEST(TQvSAXJSONReader, RejectsMalformedInput) {
  // The messages quote the characters allowed at that point and then the one found. For tru} the
  // reader has already matched t, r and u, so only e is still allowed.
  const TBadCase Cases[] = {
      {R"({"a": x})", "The document is not wellformed!\r\n\"\", t, f, n, 0..9, ., + or -\" expected, but \"x\" found!",
       "a value cannot start with x"},
      {R"({"a": tru})", "The document is not wellformed!\r\n\"e\" expected, but \"}\" found!", "true misspelt"},
      {R"({"a": "\q"})", "The document is not wellformed!\r\n\"\", \\, /, b, f, n, r, t or u\" expected, but \"q\" found!",
       "bad escape"},
      {"{} x", "The document is not wellformed!\r\n\"\" expected, but \"x\" found!", "text after the top value"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Recorder and reader are new for each case, so the count of fatal messages below starts at
    // zero.
    TRecorder H;
    TQvSAXJSONReader R;
    R.SetContentHandler(&H);
    R.SetErrorHandler(&H);
    try {
      // The error handler is told first and the exception follows with the same text. The failure
      // on the next line is reached only if Parse returns normally.
      R.Parse(C.Json, "");
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      EXPECT_EQ(E.ErrorCode(), cQvJSONErrNotWellFormed);
      EXPECT_EQ(std::string(E.what()), C.Message);
      // ASSERT leaves the test here if the list has another size, so the index below stays in
      // range.
      ASSERT_EQ(H.Fatal.size(), 1u);
      EXPECT_EQ(H.Fatal[0], C.Message);
    }
  }
}

TEST(TQvSAXJSONReader, InputEndingInsideAConstructIsAnError) {
  // The inputs stop after a member, inside a string, after an array item and inside a name. Each
  // raises the end-of-input exception instead of the malformed-text one, and the reader keeps a
  // flag that can be asked afterwards.
  for (std::string_view Json : {R"({"a": 1)", R"({"a": "x)", "[1, 2", R"({"a)"}) {
    SCOPED_TRACE(std::string(Json));
    TRecorder H;
    TQvSAXJSONReader R;
    R.SetContentHandler(&H);
    R.SetErrorHandler(&H);
    EXPECT_THROW(R.Parse(Json, ""), EQvTextParserEOF);
    EXPECT_TRUE(R.GetUnexpectedEOF());
    EXPECT_EQ(H.Fatal.size(), 1u);
  }
}

TEST(TQvSAXJSONReader, DepthLimitAndMissingHandlers) {
  TRecorder H;
  TQvSAXJSONReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  // The limit is inclusive: three open brackets are accepted and the fourth raises, with the same
  // error code as malformed text. The same reader is used for both inputs.
  R.SetMaxDepth(3);
  EXPECT_NO_THROW(R.Parse("[[[1]]]", ""));
  try {
    R.Parse("[[[[1]]]]", "");
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), cQvJSONErrNotWellFormed);
  }

  // Both handlers are required. Each missing one has its own error code, so the two cases can be
  // told apart even for a document as small as {}.
  TQvSAXJSONReader NoContent;
  NoContent.SetErrorHandler(&H);
  try {
    NoContent.Parse("{}", "");
    ADD_FAILURE();
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), cQvJSONErrNoContentHandler);
  }
  TQvSAXJSONReader NoError;
  NoError.SetContentHandler(&H);
  try {
    NoError.Parse("{}", "");
    ADD_FAILURE();
  } catch (const EQvJSONException& E) {
    EXPECT_EQ(E.ErrorCode(), cQvJSONErrNoErrorHandler);
  }
}

TEST(TQvSAXJSONReader, ReadsUTF16Input) {
  std::string Bytes;
  // Writes each UTF-16 unit low byte first, the order code page 1200 stands for; é becomes E9 00.
  // No byte order mark is put in front, so the reader depends on the code page it is given.
  for (char16_t C : std::u16string(u"{\"\u00E9\": \"x\"}")) {
    Bytes.push_back(static_cast<char>(C & 0xFF));
    Bytes.push_back(static_cast<char>(C >> 8));
  }
  TRecorder H;
  TQvSAXJSONReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  R.Parse(Bytes, 1200, "");
  // The first two events are the start of document and root, so the member starts at index 2. Its
  // name arrives as UTF-8, where é is C3 A9.
  ASSERT_GE(H.Events.size(), 4u);
  EXPECT_EQ(H.Events[2], "start{}\xC3\xA9|\xC3\xA9" + cStr);
  EXPECT_EQ(H.Events[3], "chars[x]");
}

TEST(TQvSAXJSONReader, TheParserComponentPicksItForJSON) {
  TQvSAXParser P(nullptr);
  std::vector<std::string> Names;
  // The lambda holds Names by reference and stays assigned for both parses, so the list is cleared
  // between them.
  P.OnStartElement = [&](TObject*, std::string_view, std::string_view L, std::string_view, IQvSAXAttributes*) {
    Names.emplace_back(L);
  };
  // The choice depends on the first character after the blanks and line breaks: a bracket leads to
  // the JSON reader, while < leads to the XML one. The single item of the JSON array gives the
  // second name.
  P.Parse(" \n [true]", "");
  EXPECT_EQ(Join(Names), "array; array");
  Names.clear();
  P.Parse(" <x/>", "");
  EXPECT_EQ(Join(Names), "x");
}

// ---------------------------------------------------------------------------
// Typed element values
// ---------------------------------------------------------------------------

struct TDoc {
  // The member is created before the constructor body loads the text into it. The document owns
  // its nodes, so references from Root and First are valid only while this TDoc lives.
  std::unique_ptr<TQvDOMDocument> D = std::make_unique<TQvDOMDocument>();
  explicit TDoc(std::string_view Xml) { QvDOMLoadDocumentXML(D.get(), Xml); }
  TQvDOMElement& Root() { return *D->RootNode(); }
  // Dereferences without a check, so the text given must have a root with at least one child
  // element.
  TQvDOMElement& First() { return *D->RootNode()->FirstElement(); }
};

// The root declares a prefix for both schema namespaces, which typing needs: one for the attribute
// names and one for the type name inside the value.
constexpr std::string_view cTyped =
    R"(<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xs="http://www.w3.org/2001/XMLSchema"><v/></r>)";

TEST(QvDOMTypedValues, SettersWithoutTypingReplaceTextKeepCDATA) {
  TDoc T("<r><v>old<!--c--><![CDATA[cd]]></v></r>");
  // The old text and the comment are removed, the CDATA section stays, and the new text is added
  // behind it. Reading joins both pieces to cd5, which explains the 0 below.
  QvDOMSetAsInteger(T.First(), 5, false);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), "<v><![CDATA[cd]]>5</v>");
  EXPECT_EQ(QvDOMGetAsInteger(T.First()), 0) << "cd5 is no integer";
  QvDOMSetAsString(T.First(), "a<b", false);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), "<v><![CDATA[cd]]>a&lt;b</v>");
  EXPECT_EQ(QvDOMGetAsString(T.First()), "cda<b");
}

TEST(QvDOMTypedValues, TypingWritesTypeAndNil) {
  struct TCase {
    Variant Value;
    std::string_view Xml;
  };
  // The type name follows the Variant's own type. 1 shifted by 40 is 1099511627776, beyond 32
  // bits, so it is held as a 64-bit value and written as xs:long. Null has no type to name and is
  // marked by nil alone.
  const TCase Cases[] = {
      {Variant(5), R"(<v xsi:type="xs:int">5</v>)"},
      {Variant(static_cast<long long>(1) << 40), R"(<v xsi:type="xs:long">1099511627776</v>)"},
      {Variant(true), R"(<v xsi:type="xs:boolean">true</v>)"},
      {Variant(1.5), R"(<v xsi:type="xs:double">1.5</v>)"},
      {Variant("a&b"), R"(<v xsi:type="xs:string">a&amp;b</v>)"},
      {Variant::MakeNull(), R"(<v xsi:nil="true"></v>)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Xml));
    TDoc T(cTyped);
    QvDOMSetAsVariant(T.First(), C.Value, true);
    std::string Xml = QvDOMGetXML(&T.First(), false);
    EXPECT_EQ(Xml, C.Xml);
    // And it reads back as the same value.
    Variant Back = QvDOMGetAsVariant(T.First());
    EXPECT_EQ(Back.VType(), C.Value.VType());
    // For Null the type comparison above already says everything, so the text is not compared.
    if (!VarIsNull(C.Value)) {
      EXPECT_EQ(Back.AsString(), C.Value.AsString());
    }
  }
}

TEST(QvDOMTypedValues, TypedSettersGoThroughTheVariantForm) {
  TDoc T(cTyped);
  QvDOMSetAsInteger(T.First(), 5, true);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), R"(<v xsi:type="xs:int">5</v>)");
  // Null leaves the earlier type attribute in place and only adds nil. The next typed value then
  // has to replace the type and drop nil, or the element would still read as Null.
  QvDOMSetAsVariant(T.First(), Variant::MakeNull(), true);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), R"(<v xsi:type="xs:int" xsi:nil="true"></v>)");
  QvDOMSetAsBoolean(T.First(), false, true);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), R"(<v xsi:type="xs:boolean">false</v>)") << "nil removed";
}

TEST(QvDOMTypedValues, MemberFormsFollowTheDocumentOption) {
  TDoc T(cTyped);
  ASSERT_TRUE(T.D->GetUseSchemaInstance()) << "the loader sets it for a root declaring xsi";
  // The free functions take typing as an argument, while the member forms take it from this
  // document option. Switching it off and on again shows that it is consulted at each call.
  T.D->SetUseSchemaInstance(false);
  T.First().SetAsInteger(5);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), "<v>5</v>") << "option off: no typing attributes";
  T.D->SetUseSchemaInstance(true);
  T.First().SetAsInteger(5);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), R"(<v xsi:type="xs:int">5</v>)");
  EXPECT_EQ(T.First().GetAsInteger(), 5);
  EXPECT_EQ(T.First().GetAsVariant().VType(), varInteger);
  EXPECT_EQ(T.Root().GetChildElementValue(Variant("v")).VType(), varInteger) << "typed through the child";
  // The interface gives the same behaviour on the same element: Null keeps xs:int and adds nil,
  // and the following Double clears it again.
  IRef<IQvDOMElement> V = T.First().As<IQvDOMElement>();
  V->SetAsVariant(Variant::MakeNull());
  EXPECT_EQ(V->GetXML(), R"(<v xsi:type="xs:int" xsi:nil="true"></v>)");
  EXPECT_TRUE(VarIsNull(V->GetAsVariant()));
  V->SetAsDouble(1.5);
  EXPECT_EQ(V->GetAsDouble(), 1.5);
  EXPECT_EQ(V->GetAsString(), "1.5");
  // Typing needs an option and declarations from a document. An element without one has neither,
  // so the setter writes only text and the value still reads back.
  TQvDOMElement Detached;
  Detached.SetAsBoolean(true);
  EXPECT_TRUE(Detached.GetAsBoolean()) << "an element without document writes untyped";
  EXPECT_FALSE(Detached.HasAttributes());
}

// Typing is asked for in every case but cannot be written. A default namespace does not apply to
// attribute names, so the instance namespace needs a prefix, and so does the schema namespace for
// the type name. The setter then falls back to plain text and does not fail.
TEST(QvDOMTypedValues, NoTypingWithoutPrefixedDeclarations) {
  for (std::string_view Xml :
       {R"(<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns="http://www.w3.org/2001/XMLSchema"><v/></r>)",
        R"(<r xmlns="http://www.w3.org/2001/XMLSchema-instance" xmlns:xs="http://www.w3.org/2001/XMLSchema"><v/></r>)",
        "<r><v/></r>"}) {
    SCOPED_TRACE(std::string(Xml));
    TDoc T(Xml);
    QvDOMSetAsInteger(T.First(), 5, true);
    EXPECT_EQ(T.First().AttributeCount(), 0);
    EXPECT_EQ(QvDOMGetAsString(T.First()), "5");
  }
}

TEST(QvDOMTypedValues, GetAsVariantByTypeAndNil) {
  struct TCase {
    std::string_view Inner;
    TVarType Type;
    std::string_view Text;
  };
  const std::string Pre =
      R"(<r xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xs="http://www.w3.org/2001/XMLSchema">)";
  // Nil wins over content, with both true and 1 accepted. A missing type gives a string, or Null
  // if there is no text at all. Base64 content is returned as written and not as bytes. A Boolean
  // turned into a string reads True, whatever spelling the element had.
  const TCase Cases[] = {
      {R"(<v xsi:nil="true">x</v>)", varNull, ""},
      {R"(<v xsi:nil="1">x</v>)", varNull, ""},
      {R"(<v xsi:nil="false">x</v>)", varUString, "x"},
      {R"(<v xsi:type="xs:int">42</v>)", varInteger, "42"},
      {R"(<v xsi:type="xs:string">4&amp;2</v>)", varUString, "4&2"},
      {R"(<v xsi:type="xs:boolean">1</v>)", varBoolean, "True"},
      {R"(<v xsi:type="xs:time">10:30:00</v>)", varDate, ""},
      {R"(<v xsi:type="xs:base64Binary">QUJD</v>)", varUString, "QUJD"},
      {"<v>t</v>", varUString, "t"},
      {"<v/>", varNull, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Inner));
    TDoc T(Pre + std::string(C.Inner) + "</r>");
    Variant V = QvDOMGetAsVariant(T.First());
    EXPECT_EQ(V.VType(), C.Type);
    // An empty Text means that only the type is compared, as for the time value and the Null
    // cases.
    if (!C.Text.empty()) {
      EXPECT_EQ(V.AsString(), C.Text);
    }
  }
  // An empty type attribute is not the same as a missing one: the missing one reads as a string,
  // the empty one raises in both the Variant and the TValue form.
  TDoc Empty(Pre + R"(<v xsi:type="">1</v></r>)");
  EXPECT_THROW((void)QvDOMGetAsVariant(Empty.First()), EQvDomException);
  EXPECT_THROW((void)QvDOMGetAsValue(Empty.First()), EQvDomException);
}

TEST(QvDOMTypedValues, GettersNeverRaiseOnBadText) {
  TDoc T("<r><v>abc</v></r>");
  // Text that cannot be converted gives zero or False, so a caller cannot tell abc from a real 0
  // through these getters.
  EXPECT_EQ(QvDOMGetAsInteger(T.First()), 0);
  EXPECT_EQ(QvDOMGetAsInt64(T.First()), 0);
  EXPECT_EQ(QvDOMGetAsDouble(T.First()), 0.0);
  EXPECT_EQ(QvDOMGetAsDateTime(T.First()).Value, 0.0);
  EXPECT_FALSE(QvDOMGetAsBoolean(T.First()));
}

TEST(QvDOMTypedValues, ValueRoundTrip) {
  TDoc T(cTyped);
  // A TValue follows the same path as a Variant: the type held decides the attribute, and reading
  // uses that attribute to rebuild an Integer or a string. An empty TValue comes back empty.
  QvDOMSetAsValue(T.First(), TValue::From<Integer>(7), true);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), R"(<v xsi:type="xs:int">7</v>)");
  TValue V = QvDOMGetAsValue(T.First());
  EXPECT_EQ(V.AsType<Integer>(), 7);
  QvDOMSetAsValue(T.First(), TValue::From(std::string("a<")), true);
  EXPECT_EQ(QvDOMGetXML(&T.First(), false), R"(<v xsi:type="xs:string">a&lt;</v>)");
  EXPECT_EQ(QvDOMGetAsValue(T.First()).AsString(), "a<");
  QvDOMSetAsValue(T.First(), TValue::Empty(), true);
  EXPECT_TRUE(QvDOMGetAsValue(T.First()).IsEmpty());
}

}  // namespace

// ---------------------------------------------------------------------------
// JSON form of XML
// ---------------------------------------------------------------------------
namespace {

// Saves from the root element, so the result is wrapped in braces with the element's name as its
// one member.
std::string ElementJSON(std::string_view Xml, bool Formatted = false) {
  TDoc T(Xml);
  TQvStringStream S(65001);
  QvDOMSaveToJSONStream(&T.Root(), &S, 65001, Formatted);
  return S.GetString();
}

// The leading blank lets the text follow directly after a tag name, as in "<v" + N.
constexpr std::string_view cNs =
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xmlns:xs="http://www.w3.org/2001/XMLSchema")";

TEST(QvDOMJSON, ElementForms) {
  struct TCase {
    std::string Xml;
    std::string_view Json;
    const char* Why;
  };
  const std::string N(cNs);
  // Attribute keys are built from element name, underscore and attribute name, so id on r becomes
  // r_id. In the clash case a child already has that name, so the key gets another underscore in
  // front, _r_id. Number text is tested against the JSON grammar and not only by its type: +7
  // loses its sign, while INF is quoted.
  const TCase Cases[] = {
      {"<v" + N + R"( xsi:type="xs:int">5</v>)", R"({"v": 5})", "typed integer; declarations left out"},
      {"<v" + N + R"( xsi:type="xs:double">1.5</v>)", R"({"v": 1.5})", "floating point unchanged"},
      {"<v" + N + R"( xsi:type="xs:int">+7</v>)", R"({"v": 7})", "a plus sign is no part of a JSON number"},
      {"<v" + N + R"( xsi:type="xs:double">INF</v>)", R"({"v": "INF"})", "text that is no JSON number is a string"},
      {"<r" + N + R"(><v xsi:type="xs:int">+1</v><v xsi:type="xs:int">-2</v><v xsi:type="xs:int"></v></r>)",
       R"({"r": {"v": [1,-2,null]}})", "array items too"},
      {"<v" + N + R"( xsi:type="xs:boolean">1</v>)", R"({"v": true})", "Boolean from the value"},
      {"<v" + N + R"( xsi:type="xs:dateTime">2020-01-02T03:04:05</v>)", R"({"v": "2020-01-02T03:04:05"})",
       "date-time quoted"},
      {"<v" + N + R"( xsi:nil="true">x</v>)", R"({"v": null})", "nil"},
      {"<v>t&quot;</v>", R"({"v": "t\""})", "untyped text is a string, escaped for JSON"},
      {"<v/>", R"({"v": null})", "no text"},
      {"<r><b>1</b><c>x</c><b>2</b></r>", R"({"r": {"b": ["1","2"],"c": "x"}})",
       "same-name children gathered where the first stands"},
      {"<r><a.b>1</a.b></r>", R"({"r": {"a_b": "1"}})", "dots in a member name"},
      {"<r><a.b>1</a.b><a.b>2</a.b></r>", R"({"r": {"a.b": ["1","2"]}})", "an array keeps the dots"},
      {R"(<r><e k="v">1</e></r>)", R"({"r": {"e": "1", "e_k": "v"}})", "a leaf's attributes follow it"},
      {R"(<r id="5"><r_id>1</r_id></r>)", R"({"r": {"_r_id": "5","r_id": "1"}})", "attribute key clashing"},
      {"<r><i><x>1</x><x>2</x></i><i>3</i></r>", R"({"r": {"i": [{"x": "1","x": "2"},"3"]}})",
       "array items are not gathered again"},
      {"<r><!--c--><?p d?>t<e/></r>", R"({"r": {"e": null}})", "comments, instructions, text write nothing"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(ElementJSON(C.Xml), C.Json);
  }
}

TEST(QvDOMJSON, FormattedAndDocumentForms) {
  // Formatting breaks lines with CR and LF and indents by two blanks for each level.
  EXPECT_EQ(ElementJSON(R"(<r a="1"><b>x</b></r>)", true),
            "{\r\n  \"r\": {\r\n    \"r_a\": \"1\",\r\n    \"b\": \"x\"\r\n  }\r\n}");
  TDoc T("<!--c--><r><b>x</b></r>");
  EXPECT_EQ(QvDOMGetAsFormattedJSON(T.D.get()), "{\r\n  \"r\": {\r\n    \"b\": \"x\"\r\n  }\r\n}");
  TQvStringStream S(65001);
  QvDOMSaveDocumentToJSONStream(T.D.get(), &S, false, true);
  // The raw bytes are compared because the UTF-8 byte order mark, EF BB BF, is part of what is
  // checked. The first flag leaves the formatting off and the second asks for the mark.
  EXPECT_EQ(std::string(S.GetBytes()), "\xEF\xBB\xBF\"r\": {\"b\": \"x\"}") << "members without braces";
  TQvDOMDocument Empty;
  // A document without a root still gives a valid empty object in the formatted form.
  EXPECT_EQ(QvDOMGetAsFormattedJSON(&Empty), "{}");
}

TEST(QvDOMJSON, MemberFormsForward) {
  TDoc T("<r><b>x</b></r>");
  EXPECT_EQ(T.D->GetAsFormattedJSON(), QvDOMGetAsFormattedJSON(T.D.get()));
  TQvStringStream S(65001);
  T.D->SaveToJSONStream(&S, false, true);
  EXPECT_EQ(std::string(S.GetBytes()), "\xEF\xBB\xBF\"r\": {\"b\": \"x\"}");
  TQvStringStream E(65001);
  T.First().SaveToJSONStream(&E, 65001, false);
  EXPECT_EQ(std::string(E.GetBytes()), "{\"b\": \"x\"}");
}

TEST(QvDOMJSON, TypedValueErrorsPassOn) {
  TDoc T("<v" + std::string(cNs) + R"( xsi:type="xs:int">1</v>)");
  // The type is emptied after loading, so the failure comes when the value is read during saving.
  T.Root().FindAttribute("xsi:type")->SetNodeValue("");
  TQvStringStream S(65001);
  EXPECT_THROW(QvDOMSaveToJSONStream(&T.Root(), &S, 65001, false), EQvDomException);
  // The opening brace and the member name are written before the value is read, and nothing is
  // taken back when that raises. A caller that catches the exception has to discard the stream
  // contents.
  EXPECT_EQ(S.GetString(), R"({"v": )") << "what was written stays";
}

}  // namespace

// ---------------------------------------------------------------------------
// Start-up: vendor and document hooks
// ---------------------------------------------------------------------------
#include "Components/common/uQvDocHooks.h"
#include "Components/xml/dom/uQvXMLDOM_Platform.h"

namespace {

TEST(QvDOMStartup, HooksReadDocumentsByPath) {
  ASSERT_NE(GetCreateXMLDoc(), nullptr);
  ASSERT_NE(GetGetXMLDocValue(), nullptr);
  IRef<IInterface> D = QvCreateXMLDoc(R"(<r xmlns:p="urn:p"><p:Item>5</p:Item><n/></r>)");
  ASSERT_NE(dynamic_cast<IQvDOMDocument*>(D.get()), nullptr);
  EXPECT_EQ(QvGetXMLDocValue(D, "/R/item").AsString(), "5") << "case and prefix ignored";
  // A path that finds no element gives Empty, while one that finds an element without text gives
  // Null, so the two cases can be told apart.
  EXPECT_TRUE(VarIsEmpty(QvGetXMLDocValue(D, "/r/missing")));
  EXPECT_TRUE(VarIsNull(QvGetXMLDocValue(D, "/r/n"))) << "an element without text reads as Null";
  // This object is a valid interface but no document, so the value hook raises a cast error
  // instead of returning Empty.
  IRef<IInterface> Foreign(static_cast<IInterface*>(new TInterfacedObject));
  EXPECT_THROW((void)QvGetXMLDocValue(Foreign, "/r"), EIntfCastError);
  EXPECT_THROW((void)QvCreateXMLDoc("<r><a></r>"), Exception);
}

// The name differs from the library's own only in case, so the lookups below also show that
// vendors are found without regard to case.
class TForeignVendor : public TDOMVendor {
public:
  DOMString Description() const override { return "quorvik"; }
  IRef<IDOMImplementation> DOMImplementation() override { return nullptr; }
};

TEST(QvDOMStartup, VendorRegisteredOnceAndForeignOneKept) {
  TQvUnitTable* Units = QvFindUnitTable("qvxml");
  ASSERT_NE(Units, nullptr);
  // The table counts its starts and stands at one when the test begins. The extra start raises it
  // to two, so the first stop only lowers it again and the same vendor object must still be
  // registered.
  TDOMVendor* Ours = DOMVendors().Find("Quorvik");
  ASSERT_NE(dynamic_cast<TQvDOMVendor*>(Ours), nullptr);
  Units->Start();  // a second start changes nothing
  EXPECT_EQ(DOMVendors().Find("Quorvik"), Ours);
  Units->Stop();
  EXPECT_EQ(DOMVendors().Find("Quorvik"), Ours);

  Units->Stop();  // the last stop removes the vendor it created
  EXPECT_EQ(DOMVendors().Find("Quorvik"), nullptr);
  // A local object, so it has to be unregistered before the test ends, or the registry would keep
  // a pointer to a dead vendor.
  TForeignVendor Foreign;
  RegisterDOMVendor(&Foreign);
  Units->Start();
  EXPECT_EQ(DOMVendors().Find("Quorvik"), &Foreign) << "an existing vendor is kept";
  // The stop leaves this vendor alone because the start before it found the name taken and created
  // none of its own.
  Units->Stop();
  EXPECT_EQ(DOMVendors().Find("Quorvik"), &Foreign) << "and left registered";
  UnRegisterDOMVendor(&Foreign);
  // Brings the start count back to one, the state other tests in the same process rely on, and
  // with the name free again the library registers a new vendor.
  Units->Start();  // back to the library's own state
  EXPECT_NE(dynamic_cast<TQvDOMVendor*>(DOMVendors().Find("Quorvik")), nullptr);
  EXPECT_NE(GetDOM("Quorvik"), nullptr);
}

}  // namespace
