/*
 * Pins the exact bytes and exceptions of a DOM library: its writer, its loader, code page
 * detection, style sheet transforms, element lists and document members, down to trees 30000
 * levels deep. The usual path runs from XML text through Load into a document, on through an edit
 * or query, and out through QvDOMGetXML or a stream, where the result is compared byte for byte.
 * Many tests feed that output back into Load to show that it means the same when read again. A
 * document owns its nodes, so order matters where nodes outlive it: interfaces are taken and nodes
 * detached before the document goes. Test rows carry a label through SCOPED_TRACE, so a failure
 * names its case.
 */
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/Streams.h"

#include "tests/support/QvTestSupport.h"

#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>

#include <exception>
#include <functional>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

using TDocPtr = qvtest::TOwned<TQvDOMDocument>;

// A load error leaves as an exception and the owning pointer then releases the half-built
// document, so a caller gets either a loaded document or none. Tests that look at what remains
// after a failure must create the document themselves and call QvDOMLoadDocumentXML directly.
TDocPtr Load(std::string_view AXML) {
  TDocPtr D(new TQvDOMDocument);
  QvDOMLoadDocumentXML(D.get(), AXML);
  return D;
}

// Copies the whole stream from its start, whatever the current position. The length comes from
// GetSize, not from a terminating zero, so UTF-16 output with its zero bytes is compared in full.
std::string Bytes(TMemoryStream& S) {
  return std::string(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.GetSize()));
}

// Takes a name relative to the dom folder of the test data.
std::string ReadFile(const std::string& AName) { return qvtest::ReadTestData("dom/" + AName); }

// <?xml version="1.0"?><root><a>x &amp; y</a><b/></root>, built by hand.
TDocPtr SmallTree() {
  TDocPtr D(new TQvDOMDocument);
  auto* PI = new TQvDOMProcessingInstruction;
  PI->SetQualifiedName("xml");
  PI->SetData("version=\"1.0\"");
  D->AppendChild(PI);
  TQvDOMElement* Root = D->CreateRootNode("root");
  // The text is passed unescaped: "x & y" is the value, and the writer turns it into "x &amp; y"
  // on output.
  Root->AddElement("a")->AddText("x & y");
  Root->AddElement("b");
  return D;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------
TEST(TQvDOMXMLWriter, CompactAndFormattedBytes) {
  TDocPtr D = SmallTree();
  // An empty element is written with a blank before the slash. The formatted form keeps an element
  // that holds only text on one line, ends lines with CR LF, indents by two blanks for each level
  // and adds no line break after the last tag.
  EXPECT_EQ(QvDOMGetXML(D.get(), false), "<?xml version=\"1.0\"?><root><a>x &amp; y</a><b /></root>");
  EXPECT_EQ(QvDOMGetXML(D.get(), true),
            "<?xml version=\"1.0\"?>\r\n<root>\r\n  <a>x &amp; y</a>\r\n  <b />\r\n</root>");
}

TEST(TQvDOMXMLWriter, LineBreakAtStartDependsOnWhatIsInFront) {
  struct TCase {
    const char* Why;
    std::string_view Before;  // bytes already in the stream
    Word CodePage;
    bool PI;                  // a declaration first, else the root element first
    std::string Expected;
  };
  // The first thing written gets no line break on an empty stream or behind a UTF-16 mark with
  // code page 1200. Any other bytes in front of an element, the UTF-8 mark included, bring a
  // break, but a declaration behind the UTF-8 mark gets none. The UTF-16 result needs its length
  // of 10, five characters of two bytes, since a plain literal would end at the first zero.
  const TCase Cases[] = {
      {"empty stream, element", "", 65001, false, "<r />"},
      {"behind the UTF-16 mark, element", "\xFF\xFE", 1200, false, std::string("<\0r\0 \0/\0>\0", 10)},
      {"behind two other bytes, element", "ab", 65001, false, "\r\n<r />"},
      {"behind the UTF-8 mark, element", "\xEF\xBB\xBF", 65001, false, "\r\n<r />"},
      {"behind the UTF-8 mark, declaration", "\xEF\xBB\xBF", 65001, true, "<?xml version=\"1.0\"?>\r\n<r />"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TDocPtr D(new TQvDOMDocument);
    if (C.PI) {
      auto* PI = new TQvDOMProcessingInstruction;
      PI->SetQualifiedName("xml");
      PI->SetData("version=\"1.0\"");
      D->AppendChild(PI);
    }
    D->CreateRootNode("r");
    TMemoryStream S;
    S.WriteBuffer(C.Before.data(), static_cast<Int64>(C.Before.size()));
    QvDOMSaveToStream(D.get(), &S, C.CodePage, true);
    // Cuts off the bytes put there beforehand, so that only what the writer added is compared.
    EXPECT_EQ(Bytes(S).substr(C.Before.size()), C.Expected);
  }
}

TEST(TQvDOMXMLWriter, PreserveSpaceAndMixedContent) {
  // The last child decides where an end tag goes. In c it is a processing instruction and </c>
  // follows directly; in e and r it is an element and the end tag starts a new line. A leading
  // text, as in e, stays right behind its start tag.
  TDocPtr D = Load("<r><p xml:space=\"preserve\"><q>a</q><s/></p><c><!--n--><?t d?></c><e>t<f/></e></r>");
  EXPECT_EQ(QvDOMGetXML(D.get(), true),
            // p preserves space, so it gets no line break or indent of its own
            "<r><p xml:space=\"preserve\"><q>a</q><s /></p>\r\n"
            "  <c>\r\n    <!--n-->\r\n    <?t d?></c>\r\n"
            "  <e>t\r\n    <f />\r\n  </e>\r\n"
            "</r>");
}

TEST(TQvDOMXMLWriter, StringFormsOfSingleNodes) {
  TDocPtr D = Load("<r a=\"1&quot;2\">t&lt;<?p?><![CDATA[c]]><!--m--></r>");
  TQvDOMElement* R = D->RootNode();
  // Attributes and content share one sibling chain with the attributes in front, so the first
  // child of r is the attribute a and the text is its next sibling.
  TQvDOMNode* A = R->FirstChild();
  TQvDOMNode* T = A->NextSibling();
  TQvDOMNode* PI = T->NextSibling();
  // An attribute is written with the blank that separates it from the element name, as it would
  // appear inside a start tag.
  EXPECT_EQ(QvDOMGetXML(A, false), " a=\"1&quot;2\"");
  EXPECT_EQ(QvDOMGetXML(T, false), "t&lt;");
  EXPECT_EQ(QvDOMGetXML(PI, false), "<?p?>");
  EXPECT_EQ(QvDOMGetXML(PI->NextSibling(), false), "<![CDATA[c]]>");
  EXPECT_EQ(QvDOMGetXML(R->LastChild(), false), "<!--m-->");
}

TEST(TQvDOMXMLWriter, RefusesOrSplitsWhatWouldNotReadBack) {
  TDocPtr D(new TQvDOMDocument);
  TQvDOMElement* R = D->CreateRootNode("r");
  // A CDATA section cannot contain its own end mark, so the writer breaks each "]]>" between "]]"
  // and ">". The value a]]>b]]> holds two of them and becomes three sections with the contents
  // "a]]", ">b]]" and ">", which read back as one joined value.
  TQvDOMCDATA* C = R->AddCDATA("a]]>b]]>");
  EXPECT_EQ(QvDOMGetXML(R, false), "<r><![CDATA[a]]]]><![CDATA[>b]]]]><![CDATA[>]]></r>");
  TDocPtr Back = Load(QvDOMGetXML(D.get(), false));
  EXPECT_EQ(Back->RootNode()->GetNodeValue(), "a]]>b]]>");
  // Each refused node is taken out again, because one left behind would make the next write of the
  // document fail for the wrong reason.
  R->RemoveChild(C);

  // XML allows no double hyphen inside a comment and no hyphen right before its end mark. There is
  // no way to escape one, so the writer has to refuse.
  for (std::string_view Bad : {"a--b", "a-", "--"}) {
    SCOPED_TRACE(Bad);
    TQvDOMComment* M = R->AddComment(Bad);
    EXPECT_THROW((void)QvDOMGetXML(D.get(), false), EQvDomInvalidCharacter);
    R->RemoveChild(M);
  }
  auto* PI = new TQvDOMProcessingInstruction;
  PI->SetQualifiedName("p");
  // The "?>" inside the data would end the instruction early and turn the rest into markup.
  PI->SetData("a ?> <x/>");
  R->AppendChild(PI);
  EXPECT_THROW((void)QvDOMGetXML(D.get(), false), EQvDomInvalidCharacter);
  R->RemoveChild(PI);

  // Names the forgiving reader lets through, or a caller sets, that would not read
  // back as the same name.
  for (std::string_view Bad : {"a b", "a\"", "a<b", "a/", "a=b", "", "1abc", "*", "text()", "a[1]", ":x", "x:",
                               "-a", "a\tb", "a;b"}) {
    SCOPED_TRACE(Bad);
    // The element starts with a good name and is renamed afterwards. Neither the creation nor the
    // rename is expected to throw, which places the name check in the writer.
    TQvDOMElement* E = R->AddElement("ok");
    E->SetQualifiedName(Bad);
    EXPECT_THROW((void)QvDOMGetXML(D.get(), false), EQvDomInvalidCharacter);
    R->RemoveChild(E);
    // The same names are tried on an attribute, so the element check alone cannot satisfy the
    // test.
    TQvDOMAttribute* A = R->AddAttribute("ok");
    A->SetQualifiedName(Bad);
    EXPECT_THROW((void)QvDOMGetXML(D.get(), false), EQvDomInvalidCharacter);
    R->RemoveChild(A);
  }
  // The root writes as empty again, which shows that the removals left neither a child nor an
  // attribute behind.
  EXPECT_EQ(QvDOMGetXML(D.get(), false), "<r />");
  // Names of the XML Name production are written, non-ASCII ones too.
  for (std::string_view Good : {"a:b", "_x-1.2", "\xC3\xA9l\xC3\xA9ment", "a:b:c", "x\xC2\xB7y", "\xF0\x90\x80\x80"}) {
    SCOPED_TRACE(Good);
    TQvDOMElement* E = R->AddElement(Good);
    E->AddAttribute(Good);
    EXPECT_EQ(QvDOMGetXML(E, false), "<" + std::string(Good) + " " + std::string(Good) + "=\"\" />");
    R->RemoveChild(E);
  }
  // The target of a processing instruction falls under the same rule, and "1p" begins with a
  // digit.
  auto* Target = new TQvDOMProcessingInstruction;
  Target->SetQualifiedName("1p");
  R->AppendChild(Target);
  EXPECT_THROW((void)QvDOMGetXML(D.get(), false), EQvDomInvalidCharacter);
  R->RemoveChild(Target);
}

TEST(TQvDOMXMLWriter, CodePagesAndByteOrderMarks) {
  // The euro sign does not exist in Latin-1, so the compact-latin1 file also fixes how the writer
  // represents a character that its code page lacks.
  TDocPtr D = Load("<?xml version=\"1.0\"?><r a=\"\xC3\xA9\"><b>\xE2\x82\xAC \xC3\xBC</b><c/></r>");
  struct TCase {
    Word CodePage;
    bool Formatted;
    bool BOM;
    const char* File;
  };
  // The rows pair each formatted save with a byte order mark and each compact one without, so the
  // expected files cover the mark, the line breaks and the encoding together.
  const TCase Cases[] = {
      {65001, true, true, "formatted-utf8-bom.xml"},
      {1200, true, true, "formatted-utf16-bom.xml"},
      {28591, false, false, "compact-latin1.xml"},
      {1200, false, false, "compact-utf16.xml"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    TMemoryStream S;
    QvDOMSaveDocument(D.get(), &S, C.CodePage, C.Formatted, C.BOM);
    EXPECT_EQ(Bytes(S), ReadFile(C.File));
  }
}

TEST(TQvDOMXMLWriter, NodePath) {
  // The three id values differ in the quotes they contain: none, double quotes only, and both
  // kinds. The path writer has to choose a delimiter that the value does not contain.
  TDocPtr D = Load("<list><item id=\"7\" name=\"n\"/><item id='say \"hi\"'/><item id=\"&quot;'\"/></list>");
  TQvDOMElement* Item = D->RootNode()->FirstElement();
  struct TCase {
    const TQvDOMNode* Node;
    bool Local;
    std::string_view Id;
    std::string Expected;
  };
  const TCase Cases[] = {
      {D.get(), true, "id", ""},
      {D->RootNode(), true, "", "/list"},
      {Item, true, "id", "/list/item[@id=\"7\"]"},
      {Item, true, "", "/list/item"},
      {Item, false, "ID", "/list/item[@ID=\"7\"]"},
      {Item, true, "missing", "/list/item"},
      {Item->LastAttribute(), true, "id", "/list/item/@name"},
      {Item->NextElement(), true, "id", "/list/item[@id='say \"hi\"']"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Expected);
    EXPECT_EQ(QvDOMNodePath(C.Node, C.Local, C.Id), C.Expected);
    // A path with a filter selects its node again.
    if (!C.Id.empty() && !C.Expected.empty()) {
      // Rows whose path carries no filter pass here too, because Item is the first element of that
      // name and a single selection returns the first match.
      EXPECT_EQ(D->SelectSingleNode(C.Expected), C.Node);
    }
  }
  // This id holds both kinds of quotes, and an XPath 1.0 literal has no escape for its own
  // delimiter, so no filter can be written.
  EXPECT_THROW((void)QvDOMNodePath(D->RootNode()->LastElement(), true, "id"), EQvDomInvalidCharacter);
}

// ---------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------
TEST(TQvDOMParser, StoresWhatItReadsAndWritesItBack) {
  struct TCase {
    const char* Why;
    std::string_view In;
    std::string_view Out;  // compact write
  };
  // In attribute values a line feed, a CR LF pair, a lone CR and a tab each become one blank:
  // "1\n2\r\n3\t4" gives "1 2 3 4". The reference &#10; is kept as written and so still stands for
  // a real line feed. A raw < is escaped on output while > stays as it is.
  const TCase Cases[] = {
      {"blanks before the markup", " \t\r\n<r/>", "<r />"},
      {"entity references stay escaped", "<r>x &amp; y &#65;</r>", "<r>x &amp; y &#65;</r>"},
      {"comments and PIs keep their text", "<?p  a b ?><r><!-- c --><?q?></r><!--e-->",
       "<?p a b ?><r><!-- c --><?q?></r><!--e-->"},
      {"CDATA is one child", "<r><![CDATA[<a>&]]></r>", "<r><![CDATA[<a>&]]></r>"},
      {"whitespace between elements dropped", "<r>\n  <a/>\n  <b/>\n</r>", "<r><a /><b /></r>"},
      {"whitespace kept under xml:space",
       "<r xml:space=\"preserve\">\n <a/> </r>", "<r xml:space=\"preserve\">\n <a /> </r>"},
      {"apostrophe-quoted value with a quote", "<r a='x\"y'/>", "<r a=\"x&quot;y\" />"},
      {"two text runs stay apart", "<r>a<![CDATA[b]]>c</r>", "<r>a<![CDATA[b]]>c</r>"},
      {"a bare & is written escaped, known references stay",
       "<r a=\"AT&T\">AT&T &amp; &nbsp;&#x41;&foo; a&b&amp; &</r>",
       "<r a=\"AT&amp;T\">AT&amp;T &amp; &nbsp;&#x41;&amp;foo; a&amp;b&amp;amp; &amp;</r>"},
      {"attribute values normalized", "<r a=\"1\n2\r\n3\t4\" b='&#10;'/>", "<r a=\"1 2 3 4\" b=\"&#10;\" />"},
      {"white space before > and a tab after a PI target", "<?p\tq?><r\n></r\t>", "<?p q?><r />"},
      {"a long apostrophe-quoted value with quotes and line breaks",
       "<r a='<a href=\"http://x.example/\" rel=\"n\">\r\nText</a>\r'/>",
       "<r a=\"&lt;a href=&quot;http://x.example/&quot; rel=&quot;n&quot;> Text&lt;/a> \" />"},
      {"a raw < in a value is written escaped, wherever it stands",
       "<r a=\"1\" b=\"x<y\"><c d=\"a value of some length before the < sign\"/><e f=\"plain\" g=\"2\n<\"/></r>",
       "<r a=\"1\" b=\"x&lt;y\"><c d=\"a value of some length before the &lt; sign\" /><e f=\"plain\" g=\"2 &lt;\" /></r>"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TDocPtr D = Load(C.In);
    EXPECT_EQ(QvDOMGetXML(D.get(), false), C.Out);
    // what was written reads back to the same values
    TDocPtr Back = Load(C.Out);
    // Values are compared here, not markup, so an escape that changed the meaning would show even
    // though the text above matched. The guard below is needed for roots without attributes.
    EXPECT_EQ(Back->RootNode()->GetText(), D->RootNode()->GetText());
    if (D->RootNode()->FirstAttribute()) {
      EXPECT_EQ(Back->RootNode()->FirstAttribute()->GetNodeValue(), D->RootNode()->FirstAttribute()->GetNodeValue());
    }
  }
}

// The writer's test for "&" runs by words: every length and place, up to past the point
// where it hands over to memchr.
TEST(TQvDOMParser, BareAmpersandFoundAtEveryPlace) {
  // Lengths 1 to 70 with the ampersand at each position make 70 * 71 / 2 = 2485 documents. The
  // same string serves as attribute value and as text, so both ways of writing are covered. No
  // semicolon follows, so the ampersand is never part of a reference.
  for (std::size_t N = 1; N <= 70; ++N)
    for (std::size_t At = 0; At < N; ++At) {
      std::string V(N, 'a');
      V[At] = '&';
      TDocPtr D = Load("<r v=\"" + V + "\">" + V + "</r>");
      std::string W = V;
      W.replace(At, 1, "&amp;");
      // An assertion that stops at the first failure, since one wrong position would otherwise be
      // reported many times over.
      ASSERT_EQ(QvDOMGetXML(D.get(), false), "<r v=\"" + W + "\">" + W + "</r>") << N << " " << At;
    }
}

TEST(TQvDOMElement, SetInnerXMLReplacesTheChildElements) {
  TDocPtr D = Load("<r a=\"1\">t<a/><!--c--><b><c/></b></r>");
  TQvDOMElement* R = D->RootNode();
  // Only the child elements are replaced: the attribute, the text t and the comment stay, and the
  // new content goes behind them. Text in the new content, the u here, becomes an ordinary child
  // and is not removed by the next call.
  R->SetInnerXML("<x i=\"&amp;\"/>u<y><z/></y>");
  EXPECT_EQ(QvDOMGetXML(R, false), "<r a=\"1\">t<!--c--><x i=\"&amp;\" />u<y><z /></y></r>");
  // The inner XML is made of the child elements alone, so t, the comment and u are absent from it.
  EXPECT_EQ(R->GetInnerXML(), "<x i=\"&amp;\" /><y><z /></y>");
  // through the interface; an empty text removes the elements only
  IRef<IQvDOMElement> I = R->As<IQvDOMElement>();
  I->SetInnerXML("");
  EXPECT_EQ(I->GetXML(), "<r a=\"1\">t<!--c-->u</r>");
  EXPECT_THROW(I->SetInnerXML("<q>"), EQvDomSyntax);
  EXPECT_THROW(D->RootNode()->FirstChild()->SetInnerXML("<x/>"), EQvDomNotSupported);  // a text node
}

TEST(TQvDOMParser, EscapedValuesDecodeOnRead) {
  TDocPtr D = Load("<r a='1&lt;2 \"q\"'>x &amp; y</r>");
  // References are kept as written in storage and resolved when the value is asked for, so the
  // same text that writes as "x &amp; y" is seen by callers as "x & y".
  EXPECT_EQ(D->RootNode()->GetNodeValue(), "x & y");
  EXPECT_EQ(D->RootNode()->FirstAttribute()->GetNodeValue(), "1<2 \"q\"");
}

TEST(TQvDOMParser, FatalErrorsRaiseUnlessHandled) {
  TDocPtr D(new TQvDOMDocument);
  try {
    QvDOMLoadDocumentXML(D.get(), "<r><a></r");
    ADD_FAILURE() << "accepted";
  } catch (const EQvDomSyntax& E) {
    // Searching backwards from position 0 can match only at the start, so this tests that the
    // message opens with its line position.
    EXPECT_EQ(E.Message().rfind("Line ", 0), 0u) << E.Message();
  }
  // A failed load still ends in the loaded state and does not empty the document. Callers cannot
  // tell from the state that the content is incomplete; only the exception says so.
  EXPECT_EQ(D->GetLoadState(), lsLoaded);
  EXPECT_NE(D->RootNode(), nullptr);  // what was built stays

  std::string Seen;
  // Setting H claims the error as handled, which suppresses EQvDomSyntax only. The load still ends
  // in an exception, now the reader's own, and the handler receives the message without a line
  // position in front.
  D->SetOnParseFatalError([&](IQvSAXLocator*, const std::string& M, bool& H) {
    Seen = M;
    H = true;
  });
  // Handled: no EQvDomSyntax; what the reader raises after that goes on unchanged.
  EXPECT_THROW(QvDOMLoadDocumentXML(D.get(), "<r><a x></a></r>"), EQvXMLParseError);
  EXPECT_EQ(Seen, "The document is not wellformed!\r\nMissing attribute value.");
}

TEST(TQvDOMParser, SecondRootAndNonMarkupInput) {
  EXPECT_THROW(Load("<a/><b/>"), EQvDomSyntax);
  // The reader does not pair end tags; one that closes nothing must not pass for a
  // complete document.
  for (std::string_view In : {"</r>", "<!--c-->x</r>"}) {
    SCOPED_TRACE(In);
    try {
      Load(In);
      ADD_FAILURE() << "accepted";
    } catch (const EQvDomSyntax& E) {
      // The wording is searched for inside the message, since a syntax error puts its position in
      // front of it.
      EXPECT_NE(E.Message().find("The end tag \"r\" closes no element."), std::string::npos) << E.Message();
    }
  }
}

TEST(TQvDOMParser, JSONInputIsEscapedOnLoad) {
  // JSON strings may hold markup characters and JSON escapes: stored escaped, so the
  // document writes back well-formed XML that reads back to the same values.
  TDocPtr D = Load("{\"a\": \"x<y & \\\"z\\\" \\u00e9\", \"b\": \"]]>\"}");
  const std::string Xml = QvDOMGetXML(D.get(), false);
  EXPECT_NE(Xml.find("x&lt;y &amp; \"z\" \xC3\xA9</a>"), std::string::npos) << Xml;
  EXPECT_NE(Xml.find("]]&gt;</b>"), std::string::npos) << Xml;
  TDocPtr Again = Load(Xml);
  EXPECT_EQ(QvDOMGetXML(Again.get(), false), Xml);
  // An empty string leaves its element empty (found by fuzzing: "" made an empty text
  // node, written <e></e>, which read back as <e />).
  TDocPtr Empty = Load("[\"\"]");
  const std::string E1 = QvDOMGetXML(Empty.get(), false);
  // The temporary document lives until the end of the full expression, so the raw pointer taken
  // from it is valid during the write.
  EXPECT_EQ(QvDOMGetXML(Load(E1).get(), false), E1);
  EXPECT_EQ(Empty->RootNode()->FirstElement()->CharNodeCount(), 0);
  // A string of spaces survives an XML round trip (found by fuzzing: written raw, it
  // read back as ignorable white space and was dropped).
  TDocPtr Blank = Load("[\" \", \"  \", \" a \"]");
  const std::string B1 = QvDOMGetXML(Blank.get(), false);
  TDocPtr BlankAgain = Load(B1);
  EXPECT_EQ(QvDOMGetXML(BlankAgain.get(), false), B1);
  // Values are read by position in the reloaded document, which proves that the blanks themselves
  // survived and not merely that two writes agree.
  TQvDOMElement* First = BlankAgain->RootNode()->FirstElement();
  EXPECT_EQ(First->GetText(), " ");
  EXPECT_EQ(First->NextElement()->GetText(), "  ");
  EXPECT_EQ(First->NextElement()->NextElement()->GetText(), " a ");
}

TEST(TQvDOMParser, LoadsBelowAnElement) {
  TDocPtr D = Load("<r><x/></r>");
  // The 12 is the byte count of the literal. Two elements at the top level are accepted here
  // because they are loaded below an existing element; a document itself refuses a second root.
  TQvMemoryStream S("<a>1</a><b/>", 12);
  TQvDOMElementList* Before = D->RootNode()->GetElements();  // a live view made before the load
  EXPECT_EQ(Before->Count(), 1);
  IRef<IQvDOMElement> Held = D->RootNode()->As<IQvDOMElement>();
  QvDOMLoadFromStream(D->RootNode(), &S, 65001);
  EXPECT_EQ(QvDOMGetXML(D.get(), false), "<r><x /><a>1</a><b /></r>");
  // The list counted one element before the load and must count three now, so a load has to
  // refresh a list that already exists.
  EXPECT_EQ(Before->Count(), 3);
  EXPECT_EQ(D->RootNode()->ElementCount(), 3);
  EXPECT_EQ(Held->GetXML(), "<r><x /><a>1</a><b /></r>");
}

// Loaded nodes share the document's name records without counting them, and their
// values live in the document's text arena: a node that leaves the document (held,
// moved, detached, or freed with it) must keep a valid name and value.
TEST(TQvDOMParser, LoadedNodesKeepTheirNamesAndValuesBeyondTheDocument) {
  TDocPtr D = Load("<r xml:space=\"preserve\"><a k=\"1\"><b n=\"2\"> t </b></a><c/></r>");
  TQvDOMElement* A = D->RootNode()->FirstElement();
  EXPECT_TRUE(A->GetPreserveSpace());  // inherited through the quick link
  EXPECT_EQ(A->AttributeCount(), 1);
  EXPECT_EQ(A->ElementCount(), 1);
  EXPECT_EQ(A->FirstElement()->CharNodeCount(), 1);

  // The interface must be taken while the document is alive. After the reset below, A and other
  // raw pointers into this tree can no longer be used; only what HeldB refers to remains.
  IRef<IQvDOMElement> HeldB = A->FirstElement()->As<IQvDOMElement>();  // held while its document goes
  TDocPtr Other = Load("<o/>");
  // Appending a node that already sits in another tree moves it, so c leaves D here and survives
  // the reset that follows.
  Other->RootNode()->AppendChild(D->RootNode()->LastElement());  // moved to another document
  D.reset();
  EXPECT_EQ(HeldB->GetXML(), "<b n=\"2\"> t </b>");
  EXPECT_EQ(QvDOMGetXML(Other.get(), false), "<o><c /></o>");

  // Deleted without Free: the tree still goes before the name table.
  auto* Raw = new TQvDOMDocument;
  QvDOMLoadDocumentXML(Raw, "<r><x a=\"1\"/><y/></r>");
  IRef<IQvDOMElement> HeldY = Raw->RootNode()->LastElement()->As<IQvDOMElement>();
  delete Raw;
  EXPECT_EQ(HeldY->GetXML(), "<y />");

  // Detached by the caller, then the document is cleared by a new load.
  TDocPtr Again = Load("<r k=\"a value longer than any inline buffer\">and a text node of some length</r>");
  // A detached node belongs to the caller, hence the owning pointers. The attribute goes first, so
  // that the first child left for the next line is the text.
  qvtest::TOwned<TQvDOMNode> Attr(Again->RootNode()->DetachChild(Again->RootNode()->FirstAttribute()));
  qvtest::TOwned<TQvDOMNode> Text(Again->RootNode()->DetachChild(Again->RootNode()->FirstChild()));
  QvDOMLoadDocumentXML(Again.get(), "<other/>");
  // The stored form of an attribute may contain references; this value has none, so it equals the
  // plain text.
  EXPECT_EQ(static_cast<TQvDOMAttribute*>(Attr.get())->GetStoredValue(), "a value longer than any inline buffer");
  EXPECT_EQ(Text->GetNodeValue(), "and a text node of some length");

  // A free-standing node of a document (as the platform binding makes them) loads
  // with names and values of its own: it may outlive the document.
  TDocPtr Owner = Load("<r/>");
  qvtest::TOwned<TQvDOMElement> Free(new TQvDOMElement);
  Free->SetDOMDocument(Owner.get());
  // The load is compared with this text only after the document is gone, so names and values still
  // borrowed from it would show up here.
  const std::string_view In = "<c k=\"some value of a certain length\">text of a certain length</c>";
  TQvMemoryStream S(In.data(), In.size());
  QvDOMLoadFromStream(Free.get(), &S, 65001);
  Owner.reset();
  EXPECT_EQ(Free->FirstElement()->GetXML(), In);
}

// A loaded tree whose nodes went their own ways before it is freed: nodes of another
// class deep inside (with loaded nodes below them), a node with its child list made,
// a renamed node, a text given a value of its own. Each is freed once (the sanitizers
// see the rest).
TEST(TQvDOMParser, FreeingALoadedTreeTakesEveryKindOfNode) {
  // Static because a local class cannot use the function's automatic variables. It is set to zero
  // again below, so the test also holds when run repeatedly in one process.
  static int Destroyed = 0;
  struct TCounted : TQvDOMElement {
    ~TCounted() override { ++Destroyed; }
  };
  Destroyed = 0;
  TDocPtr D = Load("<r><a k=\"1\"><b><c>t</c><d/></b><e/></a><f>u</f><g/></r>");
  TQvDOMElement* A = D->RootNode()->FirstElement();
  TQvDOMElement* B = A->FirstElement();
  auto* Deep = new TCounted;
  Deep->SetQualifiedName("deep");
  // The children of b are now c, deep and d, which puts the foreign class between two loaded
  // siblings.
  B->InsertBefore(Deep, B->LastElement());
  TDocPtr Part = Load("<p><q x=\"2\">v</q><s/></p>");
  // This moves q with its attribute and text out of Part. Part therefore writes as <p><s /></p> at
  // the end, and freeing D must not touch it.
  Deep->AppendChild(Part->RootNode()->FirstElement());  // loaded nodes below a node of another class
  Deep->AppendChild(new TCounted);
  (void)B->FirstElement()->GetChildNodes()->Count();  // c with its list
  B->LastElement()->SetQualifiedName("renamed");       // d with a counted name
  static_cast<TQvDOMText*>(D->RootNode()->FirstElement()->NextElement()->FirstChild())->SetNodeValue("own");
  A->AppendChild(new TCounted);  // last child of a: freed before its loaded siblings
  D.reset();
  // Three counted nodes were made: deep, the one below it and the last child of a. A lower number
  // would mean a leak, a higher one a double release.
  EXPECT_EQ(Destroyed, 3);
  EXPECT_EQ(QvDOMGetXML(Part.get(), false), "<p><s /></p>");
}

TEST(TQvDOMParser, RoundTripsAreStable) {
  // The first input packs in the awkward constructs: an empty CDATA section followed by a literal
  // "]]>" in text, default and prefixed namespaces, preserved blanks, and nodes before and after
  // the root.
  const std::string_view Inputs[] = {
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- head -->\n<r xmlns=\"u\" xmlns:p=\"v\">"
      "<p:a p:k='1' k=\"&quot;\">t<![CDATA[]]>]]></p:a>\n<b xml:space=\"preserve\"> <c> x </c> </b>"
      "<?pi data?><d/></r>\n<!--tail-->",
      "<r><a><b><c>deep</c></b></a><e>x</e></r>",
  };
  for (std::string_view In : Inputs) {
    for (bool Formatted : {false, true}) {
      SCOPED_TRACE(Formatted);
      std::string One = QvDOMGetXML(Load(In).get(), Formatted);
      std::string Two = QvDOMGetXML(Load(One).get(), Formatted);
      // The second write is compared with the first, not with the input, because the first may
      // drop white space between elements or change quotes. After that nothing may change, in
      // either layout.
      EXPECT_EQ(One, Two);
    }
  }
}

// ---------------------------------------------------------------------------
// Document load
// ---------------------------------------------------------------------------
TEST(TQvDOMDocumentLoad, ProbesTheCodePage) {
  struct TCase {
    const char* Why;
    std::string In;
    Word CodePage;
  };
  // The UTF-16 rows give their length of 12, a mark of two bytes and five characters, since the
  // zero bytes would cut a plain literal short. A declaration counts only inside an XML
  // declaration and near the start: an encoding attribute on an element is ignored, and one behind
  // 1100 blanks is not reached, so both give UTF-8.
  const TCase Cases[] = {
      {"UTF-16 mark", std::string("\xFF\xFE \0<\0r\0/\0>\0", 12), 1200},
      {"UTF-16BE mark", std::string("\xFE\xFF\0 \0<\0r\0/\0>", 12), 1201},
      {"UTF-8 mark", "\xEF\xBB\xBF<r/>", 65001},
      {"declared in double quotes", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r/>", 28591},
      {"declared in apostrophes", "  <?xml version='1.0' encoding='iso-8859-2'?><r/>", 28592},
      {"empty name", "<?xml version=\"1.0\" encoding=\"\"?><r/>", 65001},
      {"no declaration", "<r encoding=\"ISO-8859-1\"/>", 65001},
      {"not markup", "{}", 65001},
      {"declaration past the probe", "<?xml version=\"1.0\"" + std::string(1100, ' ') + "encoding=\"ISO-8859-1\"?><r/>",
       65001},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TQvMemoryStream S(C.In.data(), C.In.size());
    EXPECT_EQ(QvDOMProbeCodePage(&S), C.CodePage);
    // Left at the first character above 32.
    const char* P = C.In.data() + S.GetPosition() + (C.CodePage == 1201 ? 1 : 0);
    EXPECT_TRUE(*P == '<' || *P == '{');
  }
}

TEST(TQvDOMDocumentLoad, UnknownDeclaredEncodingRaises) {
  std::string In = "<?xml version=\"1.0\" encoding=\"no-such-set\"?><r/>";
  TQvMemoryStream S(In.data(), In.size());
  // A declared name that is unknown raises instead of falling back to UTF-8, unlike the empty name
  // in the test above.
  EXPECT_THROW((void)QvDOMProbeCodePage(&S), EQvDomNotSupported);
}

TEST(TQvDOMDocumentLoad, LoadsEveryCodePageItWrites) {
  TDocPtr Src = Load("<?xml version=\"1.0\"?><r a=\"\xC3\xA9\">\xC3\xBC</r>");
  for (Word CP : {Word(65001), Word(1200)}) {
    for (bool BOM : {false, true}) {
      if (CP == 1200 && !BOM) continue;  // UTF-16 needs its mark to be found
      SCOPED_TRACE(CP);
      TMemoryStream S;
      QvDOMSaveDocument(Src.get(), &S, CP, true, BOM);
      // Saving left the position at the end of the stream, so it has to be rewound for the load to
      // find the document.
      S.SetPosition(0);
      TDocPtr D(new TQvDOMDocument);
      QvDOMLoadDocument(D.get(), &S);
      EXPECT_EQ(D->GetLoadState(), lsLoaded);
      EXPECT_EQ(D->RootNode()->GetNodeValue(), "\xC3\xBC");
      EXPECT_EQ(D->RootNode()->GetAttribute("a"), "\xC3\xA9");
    }
  }
  // Bytes written elsewhere.
  struct TCase {
    const char* Why;
    std::string In;
  };
  // All three inputs hold the same letter, u with diaeresis, in different encodings, and each must
  // arrive in the document as the UTF-8 bytes C3 BC. The length 20 is the mark of two bytes and
  // nine characters of two bytes.
  const TCase Cases[] = {
      {"Latin-1 with its declaration", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xFC</r>"},
      {"UTF-16BE mark", std::string("\xFE\xFF\0 \0<\0r\0>\0\xFC\0<\0/\0r\0>", 20)},
      {"UTF-16LE mark", std::string("\xFF\xFE \0<\0r\0>\0\xFC\0<\0/\0r\0>\0", 20)},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TQvMemoryStream S(C.In.data(), C.In.size());
    TDocPtr D(new TQvDOMDocument);
    QvDOMLoadDocument(D.get(), &S);
    // Stops the test here if nothing was loaded, because the next line goes through the root.
    ASSERT_NE(D->RootNode(), nullptr);
    EXPECT_EQ(D->RootNode()->GetNodeValue(), "\xC3\xBC");
  }
}

TEST(TQvDOMDocumentLoad, TextLoadClearsStreamLoadAdds) {
  TDocPtr D = Load("<r/>");
  // Loading text first empties the document, and an empty text therefore leaves it with no nodes.
  // Loading from a stream keeps what is there and appends, which is why the comment k further down
  // stays in front.
  QvDOMLoadDocumentXML(D.get(), "");
  EXPECT_EQ(D->NodeCount(), 0);
  EXPECT_EQ(D->RootNode(), nullptr);
  QvDOMLoadDocumentXML(D.get(), "<a/>");
  QvDOMLoadDocumentXML(D.get(), "<b/>");
  EXPECT_EQ(QvDOMGetXML(D.get(), false), "<b />");
  QvDOMLoadDocumentXML(D.get(), "");
  D->AddComment("k");
  TQvMemoryStream S("<!--x--><c/>", 12);
  QvDOMLoadDocument(D.get(), &S);
  EXPECT_EQ(QvDOMGetXML(D.get(), false), "<!--k--><!--x--><c />");
  EXPECT_EQ(D->RootNode()->GetQualifiedName(), "c");
}

TEST(QvFormatXML, PrettyPrints) {
  EXPECT_EQ(QvFormatXML("<?xml version=\"1.0\"?><r><a>1</a></r>"), "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a>1</a>\r\n</r>");
  // The text goes through a parse before it is laid out, so an unclosed element raises instead of
  // being printed.
  EXPECT_THROW((void)QvFormatXML("<r>"), EQvDomSyntax);
}

// ---------------------------------------------------------------------------
// XSLT
// ---------------------------------------------------------------------------
namespace {
// An open stylesheet tag: each user appends its templates and the closing tag. The exsl prefix is
// declared as an extension so that the file-writing element in a later test is treated as an
// instruction, and leaving out the XML declaration keeps the expected strings short.
constexpr std::string_view cXslHead =
    "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\" "
    "xmlns:exsl=\"http://exslt.org/common\" extension-element-prefixes=\"exsl\">"
    "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>";
}  // namespace

TEST(QvDOMTransform, TransformsTheNodeAndLeavesItUnchanged) {
  TDocPtr D = Load("<r><i>a &amp; b</i><i>\xC3\xBC</i></r>");
  const std::string Before = QvDOMGetXML(D.get(), false);
  std::string Sheet = std::string(cXslHead) +
                      "<xsl:template match=\"/r\"><out n=\"{count(i)}\"><xsl:value-of select=\"i[1]\"/></out>"
                      "</xsl:template></xsl:stylesheet>";
  // The processor ends its output with a line feed, which is part of the expected text in these
  // tests.
  EXPECT_EQ(QvDOMTransform(D.get(), Sheet), "<out n=\"2\">a &amp; b</out>\n");
  EXPECT_EQ(QvDOMGetXML(D.get(), false), Before);
  // An element alone is its own source document.
  EXPECT_EQ(QvDOMTransform(D->RootNode()->LastElement(),
                           std::string(cXslHead) + "<xsl:template match=\"/i\"><o><xsl:value-of select=\".\"/></o>"
                                                   "</xsl:template></xsl:stylesheet>"),
            "<o>\xC3\xBC</o>\n");
}

TEST(QvDOMTransform, RefusesFileWritesNetworkAndEntities) {
  TDocPtr D = Load("<r/>");
  // The process number in the name keeps test runs at the same time from seeing each other's file.
  const std::string Target = "/tmp/qv-xslt-write-test-" + std::to_string(::getpid()) + ".xml";
  struct TCase {
    const char* Why;
    std::string Sheet;
  };
  const TCase Refused[] = {
      {"file write", std::string(cXslHead) + "<xsl:template match=\"/\"><exsl:document href=\"" + Target +
                         "\"><x/></exsl:document></xsl:template></xsl:stylesheet>"},
      {"network read", std::string(cXslHead) + "<xsl:template match=\"/\"><xsl:copy-of "
                                               "select=\"document('http://127.0.0.1:9/x.xml')\"/></xsl:template>"
                                               "</xsl:stylesheet>"},
      {"not a sheet", "<a/>"},
      {"not XML", "<a"},
  };
  for (const auto& C : Refused) {
    SCOPED_TRACE(C.Why);
    EXPECT_THROW((void)QvDOMTransform(D.get(), C.Sheet), EQvDomException);
  }
  // Checked apart from the exceptions, since a transform could write the file first and fail
  // afterwards.
  EXPECT_NE(::access(Target.c_str(), F_OK), 0) << "the sheet wrote a file";

  // An external entity in the sheet is neither loaded nor substituted.
  std::string Sheet = "<!DOCTYPE xsl:stylesheet [<!ENTITY e SYSTEM \"file:///etc/hostname\">]>" + std::string(cXslHead) +
                      "<xsl:template match=\"/\"><o>[&e;]</o></xsl:template></xsl:stylesheet>";
  // Stays empty if the sheet is refused, and the check below then passes as well.
  std::string Out;
  try {
    Out = QvDOMTransform(D.get(), Sheet);
  } catch (const EQvDomException&) {
    // refusing the sheet is as good
  }
  std::ifstream H("/etc/hostname");
  std::string Host;
  std::getline(H, Host);
  // An empty host name would be found at position 0 of any string and fail the check, so a machine
  // without this file or with an empty one skips it.
  if (!Host.empty()) {
    EXPECT_EQ(Out.find(Host), std::string::npos) << Out;
  }
}

// Style sheets are outside input: local files are refused to document(), xsl:include
// and xsl:import unless the host allows them.
TEST(QvDOMTransform, LocalFilesOnlyWhenTheHostAllowsThem) {
  const std::string Dir = "/tmp/qv-xslt-read-" + std::to_string(::getpid());
  const std::string Secret = Dir + "-secret.xml", Part = Dir + "-part.xsl";
  // The temporary stream is closed at the end of the statement, so the content is on disk before a
  // transform reads it.
  std::ofstream(Secret) << "<secret>s3cr3t</secret>";
  std::ofstream(Part) << "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                         "<xsl:template match=\"/\"><part/></xsl:template></xsl:stylesheet>";
  TDocPtr D = Load("<r/>");
  struct TCase {
    const char* Why;
    std::string Sheet;
    std::string Allowed;  // the output when the host allows local files
  };
  const std::string Open = "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">";
  const std::string Output = "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>";
  const std::string Head = Open + Output;
  // XSLT requires xsl:import before the other top-level elements, so that row puts it between the
  // opening tag and the output element. An empty Allowed marks a sheet that must fail even when
  // files may be read, because the included file is no stylesheet.
  const TCase Cases[] = {
      {"document() of a path", Head + "<xsl:template match=\"/\"><o><xsl:value-of select=\"document('" + Secret +
                                   "')\"/></o></xsl:template></xsl:stylesheet>",
       "<o>s3cr3t</o>\n"},
      {"document() of a file URL", Head + "<xsl:template match=\"/\"><o><xsl:value-of select=\"document('file://" +
                                       Secret + "')\"/></o></xsl:template></xsl:stylesheet>",
       "<o>s3cr3t</o>\n"},
      {"xsl:include", Head + "<xsl:include href=\"file://" + Part + "\"/></xsl:stylesheet>", "<part/>\n"},
      {"xsl:import", Open + "<xsl:import href=\"" + Part + "\"/>" + Output + "</xsl:stylesheet>", "<part/>\n"},
      {"include of a file that is no sheet", Head + "<xsl:include href=\"" + Secret + "\"/></xsl:stylesheet>", ""},
  };
  // Stops before any change if the setting is already on, because the first loop would then prove
  // nothing.
  ASSERT_FALSE(QvGetXSLTFileAccess());  // the default
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    try {
      const std::string Out = QvDOMTransform(D.get(), C.Sheet);
      ADD_FAILURE() << "read: " << Out;
    } catch (const EQvDomException& E) {
      // Refusing is not enough: the error text must not carry the content of the file either.
      EXPECT_EQ(E.Message().find("s3cr3t"), std::string::npos) << E.Message();
    }
  }
  QvSetXSLTFileAccess(true);
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    if (C.Allowed.empty()) {
      EXPECT_THROW((void)QvDOMTransform(D.get(), C.Sheet), EQvDomException);
    } else {
      EXPECT_EQ(QvDOMTransform(D.get(), C.Sheet), C.Allowed);
    }
  }
  // The switch belongs to no document, so it is turned off again for the tests that run later.
  QvSetXSLTFileAccess(false);
  std::remove(Secret.c_str());
  std::remove(Part.c_str());
}

// The processor knows only XML's own entities: the HTML names the model accepts reach it
// as characters, a bare "&" as "&amp;".
TEST(QvDOMTransform, ReferencesTheModelAcceptsReachTheProcessor) {
  const std::string Sheet = std::string(cXslHead) +
                            "<xsl:template match=\"/r\"><o a=\"{@a}\"><xsl:value-of select=\".\"/></o>"
                            "</xsl:template></xsl:stylesheet>";
  struct TCase {
    const char* Source;
    const char* Expected;
  };
  // The same kind of character comes out in two forms: in an attribute as a numeric reference,
  // &#xE9;, and in text as raw UTF-8 bytes, C2 A0. In the second row &#65; has become the letter
  // A, so numeric references are resolved on the way.
  const TCase Cases[] = {
      {"<r a=\"&eacute;\">x&nbsp;y</r>", "<o a=\"&#xE9;\">x\xC2\xA0y</o>\n"},
      {"<r a=\"AT&T\">AT&T &amp; &#65;</r>", "<o a=\"AT&amp;T\">AT&amp;T &amp; A</o>\n"},
      {"<r a=\"&lt;\">&unknown; &</r>", "<o a=\"&lt;\">&amp;unknown; &amp;</o>\n"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Source);
    TDocPtr D = Load(C.Source);
    EXPECT_EQ(QvDOMTransform(D.get(), Sheet), C.Expected);
  }
}

// ---------------------------------------------------------------------------
// Element lists
// ---------------------------------------------------------------------------
namespace {
// Lists made by QvDOMCreateElementList belong to the caller and are released through Free instead
// of delete.
struct TListFree {
  void operator()(TObject* O) const { O->Free(); }
};
// Takes over the list and frees it on every way out, so calls can be nested in an expectation.
// Each name is followed by a comma, which makes an empty list the empty string.
std::string Names(TQvDOMElementList* L) {
  std::unique_ptr<TQvDOMElementList, TListFree> Owner(L);
  std::string R;
  for (TQvDOMNode* N : *L) R += N->GetQualifiedName() + ",";
  return R;
}
}  // namespace

TEST(QvDOMCreateElementList, ByNameNamespaceAndPath) {
  TDocPtr D = Load("<r xmlns:p=\"urn:p\"><a><p:b/><c/></a><p:a/></r>");
  TQvDOMElement* R = D->RootNode();
  // The recursive form includes the start element itself, so r comes first. By default "*" selects
  // only names without a prefix, and prefixed ones need "p:*".
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "*", true)), "r,a,c,");
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "p:*", true)), "p:b,p:a,");
  // Without recursion only the start element is tested, not its children: "a" is a direct child of
  // r and still gives nothing, while "r" is found two lines down.
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "a", false)), "");
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "urn:p", "b", true)), "p:b,");
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "", "r", false)), "r,");
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "urn:p", "b", false)), "");
  // Now only the part behind the colon counts. "*" lists all elements in document order, and the
  // prefix x in "x:a" is ignored although it is not declared anywhere.
  D->SetSelectMatchOption(soLocalName);
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "*", true)), "r,a,p:b,c,p:a,");
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "x:a", true)), "a,p:a,");
}

// Options are passed typed: a bare {} would pick the overload by name and recursion flag.
TEST(QvDOMCreateElementList, PathSelection) {
  TDocPtr D = Load("<r><a><b/><b/></a><a/></r>");
  TQvDOMElement* R = D->RootNode();
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "a/b", TQvDOMSelectOptions{})), "b,b,");
  EXPECT_EQ(Names(QvDOMCreateElementList(R, "x", TQvDOMSelectOptions{})), "");
  try {
    (void)QvDOMCreateElementList(R, "x", TQvDOMSelectOptions{soRaise});
    ADD_FAILURE() << "no raise";
  } catch (const EQvDomNotFound& E) {
    EXPECT_EQ(E.Message(), "There are no nodes for the given path \"x\"!");
  }
  // Raising and creating contradict each other when nothing is found, as do the two case options,
  // so such a set is refused.
  EXPECT_THROW((void)QvDOMCreateElementList(R, "x", TQvDOMSelectOptions{soRaise, soCreate}), Exception);
  EXPECT_THROW((void)QvDOMCreateElementList(R, "x", TQvDOMSelectOptions{soCaseSensitive, soCaseInsensitive}), Exception);
  EXPECT_EQ(QvDOMSelectSingleElement(R, "a", TQvDOMSelectOptions{}), R->FirstElement());
  EXPECT_EQ(QvDOMSelectSingleElement(R, "zz", TQvDOMSelectOptions{}), nullptr);
}

TEST(QvDOMCreateElementList, ElementListItemByPath) {
  TDocPtr D = Load("<r><a><b>1</b><b>2</b></a><a/></r>");
  TQvDOMElementList* L = D->RootNode()->GetElements();
  TQvDOMElement* A = D->RootNode()->FirstElement();
  // A path given to a list starts at the element the list belongs to, here r, and may lead below
  // the list's own items: b is a grandchild of r.
  EXPECT_EQ(L->GetItem(Variant("a/b")), A->FirstElement());
  EXPECT_EQ(L->GetItemEx(Variant("a/zz"), coReturnNil), nullptr);
  EXPECT_THROW(L->GetItem(Variant("a/zz")), EQvDomNotFound);
  TQvDOMElement* Made = L->GetItemEx(Variant("a/n"), coCreate);
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(Made->ParentNode(), A) << "created by the path, below the first a";
  EXPECT_EQ(L->GetItemEx(Variant("a/n"), coCreate), Made) << "found, not created twice";
  std::unique_ptr<TQvDOMElementList, TListFree> Free(QvDOMCreateElementList(D->RootNode(), "a", TQvDOMSelectOptions{}));
  // This list was made by a query and belongs to no element, so even the path "a/b", which exists
  // in the document, finds nothing.
  EXPECT_EQ(Free->GetItemEx(Variant("a/b"), coReturnNil), nullptr) << "no owning element to start from";
}

TEST(TQvDOMInterfaces, NodeTextInAndOut) {
  TDocPtr D = Load("<r><a k=\"1\">x</a></r>");
  IRef<IQvDOMNode> A = D->RootNode()->FirstElement()->As<IQvDOMNode>();
  EXPECT_EQ(A->GetXML(), "<a k=\"1\">x</a>");
  TQvStringStream S(65001);
  A->SaveToStream(&S, 65001, false);
  EXPECT_EQ(std::string(S.GetBytes()), "<a k=\"1\">x</a>");
  TQvStringStream In("<c/>", 65001);
  // Loading through the interface adds to the node: the attribute and the text x stay and c is
  // appended.
  A->LoadFromStream(&In, 65001);
  EXPECT_EQ(A->GetXML(), "<a k=\"1\">x<c /></a>");
  IRef<IQvDOMDocument> DI = D->As<IQvDOMDocument>();
  EXPECT_EQ(DI->GetXML(), D->GetXML());
  try {
    DI->SaveToStream(&S, 65001, false);
    ADD_FAILURE() << "the document takes the Ex forms";
  } catch (const EQvDomNotSupported& E) {
    EXPECT_EQ(E.Message(), "The SaveToStream is not supported by the DOM Document. Use the SaveToStreamEx instead.");
  }
  EXPECT_THROW(DI->LoadFromStream(&In, 65001), EQvDomNotSupported);
}

// ---------------------------------------------------------------------------
// Document members
// ---------------------------------------------------------------------------
TEST(TQvDOMDocument, EncodingAndDeclaration) {
  struct TCase {
    const char* Why;
    std::string_view XML;      // loaded first ("" for a new document)
    std::string_view Encoding;  // set
    std::string Declaration;   // data afterwards
  };
  // The encoding is put behind the version if it was missing and replaced in place if it was
  // there. The quote style of the declaration and its other parts stay as they were. An empty name
  // stands for UTF-8.
  const TCase Cases[] = {
      {"new document, empty name", "", "", "version=\"1.0\" encoding=\"UTF-8\""},
      {"declaration without encoding", "<?xml version=\"1.0\"?><r/>", "ISO-8859-1",
       "version=\"1.0\" encoding=\"ISO-8859-1\""},
      {"double quotes", "<?xml version=\"1.0\" encoding=\"utf-8\"?><r/>", "UTF-16", "version=\"1.0\" encoding=\"UTF-16\""},
      {"apostrophes", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><r/>", "windows-1252",
       "version='1.0' encoding='windows-1252' standalone='yes'"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TDocPtr D = Load(C.XML);
    D->SetEncoding(C.Encoding);
    EXPECT_EQ(D->GetProcessingInstruction("xml"), C.Declaration);
    // XML permits the declaration only at the very start, so a newly made one has to become the
    // first child.
    EXPECT_EQ(D->FirstChild()->GetQualifiedName(), "xml");
  }
  TDocPtr D = Load("<r/>");
  EXPECT_THROW(D->SetEncoding("no-such-set"), EQvDomNotSupported);
  // A refused name changes nothing: the encoding is still UTF-8 and no declaration was added.
  // Setting a code page by number below takes effect but also adds no declaration.
  EXPECT_EQ(D->GetEncoding(), "UTF-8");
  EXPECT_EQ(D->FindProcessingInstruction("xml"), nullptr);
  D->SetCodePage(28591);
  EXPECT_EQ(D->GetCodePage(), 28591);
  EXPECT_EQ(D->FindProcessingInstruction("xml"), nullptr);
}

TEST(TQvDOMDocument, ProcessingInstructions) {
  TDocPtr D = Load("<?xml version=\"1.0\"?><r/>");
  D->SetProcessingInstruction("xml-stylesheet", "href=\"a.xsl\"");
  // A new instruction goes in front of the root but behind the declaration, which must stay first.
  EXPECT_EQ(D->GetXML(), "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl\"?><r />");
  // The name is given in capitals and still acts as the declaration: encoding and code page follow
  // its data. The encoding is then reported in lower case.
  D->SetProcessingInstruction("XML", "version=\"1.0\" encoding='ISO-8859-1'");
  EXPECT_EQ(D->GetEncoding(), "iso-8859-1");
  EXPECT_EQ(D->GetCodePage(), 28591);
  EXPECT_THROW((void)D->GetProcessingInstruction("none"), EQvDomNotFound);
  TDocPtr N = Load("<r/>");
  N->SetProcessingInstruction("p", "d");
  EXPECT_EQ(N->GetXML(), "<?p d?><r />");
}

TEST(TQvDOMDocument, SavesInItsEncoding) {
  TDocPtr D = Load("<r>\xC3\xBC</r>");
  D->SetEncoding("ISO-8859-1");
  TMemoryStream S;
  D->SaveToStream(&S, false, true);  // no mark for an 8-bit page
  // The third argument asks for a byte order mark, yet the output starts with the declaration, and
  // the letter takes the single byte FC.
  EXPECT_EQ(Bytes(S), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xFC</r>");
  S.SetPosition(0);
  TDocPtr Back(new TQvDOMDocument);
  Back->LoadFromStream(&S);
  EXPECT_EQ(Back->RootNode()->GetNodeValue(), "\xC3\xBC");
  // A loaded declaration sets the output encoding: what it saves reads back the same.
  EXPECT_EQ(Back->GetEncoding(), "iso-8859-1");
  TMemoryStream Again;
  Back->SaveToStream(&Again, false, false);
  EXPECT_EQ(Bytes(Again), Bytes(S));
  // Here the bytes are UTF-8 although the declaration names Latin-1. The check is that the
  // declaration sets the code page of the document for later saves.
  TDocPtr FromText = Load("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xBC</r>");
  EXPECT_EQ(FromText->GetCodePage(), 28591);
}

TEST(TQvDOMDocument, RootWithNamespaceAndSchemaInstance) {
  TDocPtr D(new TQvDOMDocument);
  TQvDOMElement* R = D->CreateRootNode("urn:x", "p:root");
  EXPECT_EQ(D->GetXML(), "<p:root xmlns:p=\"urn:x\" />");
  // A document takes one root at a time. After the call to Clear below a new one is accepted, and
  // R must not be used from then on because its element went with the content.
  EXPECT_THROW(D->CreateRootNode("again"), EQvDomException);
  D->SetUseSchemaInstance(true);
  EXPECT_EQ(R->GetAttribute("xmlns:xsi"), "http://www.w3.org/2001/XMLSchema-instance");
  EXPECT_EQ(R->GetAttribute("xmlns:xsd"), "http://www.w3.org/2001/XMLSchema");
  D->Clear();
  EXPECT_NE(D->CreateRootNode("again"), nullptr);

  TDocPtr L = Load("<r xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"/>");
  EXPECT_TRUE(L->GetUseSchemaInstance());
  // Only a declaration on the root counts; the prefix may be any, as the i in the case above
  // shows.
  TDocPtr Deep = Load("<r><a xmlns:i=\"http://www.w3.org/2001/XMLSchema-instance\"/></r>");
  EXPECT_FALSE(Deep->GetUseSchemaInstance());
}

TEST(TQvDOMDocument, LoadedHookAndFiles) {
  struct TCounting : TQvDOMDocument {
    int Loaded = 0;
    void DoXMLLoaded() override { ++Loaded; }
  };
  qvtest::TOwned<TCounting> D(new TCounting);
  D->LoadFromXML("");
  EXPECT_EQ(D->Loaded, 0);
  D->LoadFromXML("<r/>");
  EXPECT_THROW(D->LoadFromXML("<r>"), EQvDomSyntax);
  // Of the three loads only the second ran the hook: an empty text does not trigger it and a
  // failed load does not either.
  EXPECT_EQ(D->Loaded, 1);

  const std::string Name = "/tmp/qv-dom-file-test-" + std::to_string(::getpid()) + ".xml";
  TDocPtr Src = Load("<r><a>1</a></r>");
  Src->SaveToFile(Name, true, true);
  TDocPtr F(TQvDOMDocument::CreateFromFile(Name));
  EXPECT_EQ(F->GetDocumentURI(), Name);
  // The file was saved formatted, and its line breaks and indents are dropped on reading, so the
  // compact form matches the source again.
  EXPECT_EQ(F->GetXML(), "<r><a>1</a></r>");
  ::unlink(Name.c_str());
  EXPECT_THROW((void)TQvDOMDocument::CreateFromFile(Name), Exception);
}

TEST(TQvDOMNode, StringFormsPathAndTransform) {
  TDocPtr D = Load("<list><item id=\"7\">x</item></list>");
  TQvDOMElement* Item = D->RootNode()->FirstElement();
  EXPECT_EQ(Item->GetXML(), "<item id=\"7\">x</item>");
  EXPECT_EQ(D->GetFormattedXML(), "<list>\r\n  <item id=\"7\">x</item>\r\n</list>");
  EXPECT_EQ(Item->NodePath(true, "id"), "/list/item[@id=\"7\"]");
  TDocPtr Sheet = Load(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
      "<xsl:template match=\"/\"><n><xsl:value-of select=\"count(//item)\"/></n></xsl:template></xsl:stylesheet>");
  std::string Out;
  D->Transform(Sheet.get(), Out);
  EXPECT_EQ(Out, "<n>1</n>\n");
  // This form returns a new document that the caller owns. The line feed at the end of the string
  // form is not part of its content.
  TDocPtr R(D->Transform(Sheet.get()));
  EXPECT_EQ(R->GetXML(), "<n>1</n>");
  EXPECT_EQ(D->GetXML(), "<list><item id=\"7\">x</item></list>");
}

TEST(TQvDOMElement, LookupsByNamespaceWithCheckOptions) {
  TDocPtr D = Load("<r xmlns:p=\"urn:p\"><p:a/><b/><b>2</b></r>");
  TQvDOMElement* R = D->RootNode();
  EXPECT_EQ(R->FindElement("b")->GetNodeValue(), "2");  // the last of equal names
  EXPECT_EQ(R->ElementByName("urn:p", "a", coReturnNil), R->FirstElement());
  EXPECT_EQ(R->ElementByName("urn:p", "x", coReturnNil), nullptr);
  EXPECT_THROW(R->ElementByName("urn:p", "x", coRaise), EQvDomNotFound);
  // For a namespace that is already in scope the new element takes the declared prefix, so urn:p
  // gives p:x. For urn:q no prefix exists, so the next line expects a default namespace
  // declaration on the element itself.
  EXPECT_EQ(R->ElementByName("urn:p", "x", coCreate)->GetQualifiedName(), "p:x");  // declared prefix
  EXPECT_EQ(R->ElementByName("urn:q", "y", coCreate)->GetXML(), "<y xmlns=\"urn:q\" />");
  // With both options set the raise wins, and the following line shows that nothing was created.
  EXPECT_THROW(R->ElementByName("zz", TQvDOMSelectOptions{soRaise, soCreate}), EQvDomNotFound);
  EXPECT_EQ(R->FindElement("zz"), nullptr);
  // With the create flag: the declaration goes where it is missing.
  EXPECT_EQ(R->ElementByName("urn:n", "n:e", true)->GetXML(), "<n:e xmlns:n=\"urn:n\" />");
  EXPECT_THROW(R->ElementByName("urn:n", "n:f", false), EQvDomNotFound);
  TQvDOMElement* B = R->FindElement("b");
  B->AttributeByName("urn:m", "m:a", true)->SetNodeValue("1");
  EXPECT_EQ(B->GetXML(), "<b xmlns:m=\"urn:m\" m:a=\"1\">2</b>");
  B->AttributeByName("urn:p", "p:c", true);
  // The prefix p is already declared on r, so no second declaration appears on b, whereas urn:m
  // above had to be declared there.
  EXPECT_EQ(B->GetXML(), "<b xmlns:m=\"urn:m\" m:a=\"1\" p:c=\"\">2</b>");
  // Reading a missing attribute through GetAttribute creates it with an empty value, as the next
  // line proves. Use FindAttribute where the element must stay unchanged.
  EXPECT_EQ(B->GetAttribute("new"), "");
  EXPECT_NE(B->FindAttribute("new"), nullptr);
}

// ---------------------------------------------------------------------------
// Deep trees
// ---------------------------------------------------------------------------
namespace {
// Runs AWork on a thread with a stack of ABytes: a walk that recursed with the depth of a
// tree would overflow it.
void OnSmallStack(std::size_t ABytes, const std::function<void()>& AWork) {
  // Lives on the caller's stack and is shared with the thread, which is valid because the join
  // below waits for the thread before this function returns.
  struct TCtx {
    const std::function<void()>* Work;
    std::exception_ptr Error;
  } C{&AWork, nullptr};
  pthread_attr_t A;
  pthread_attr_init(&A);
  pthread_attr_setstacksize(&A, ABytes);
  pthread_t T;
  const int R = pthread_create(
      &T, &A,
      [](void* P) -> void* {
        auto* X = static_cast<TCtx*>(P);
        try {
          (*X->Work)();
        } catch (...) {
          // An exception must not leave a thread function, so it is kept here and thrown again on
          // the calling thread after the join.
          X->Error = std::current_exception();
        }
        return nullptr;
      },
      &C);
  pthread_attr_destroy(&A);
  // Leaves before the join if no thread was started, since T would then hold no valid thread.
  ASSERT_EQ(R, 0);
  pthread_join(T, nullptr);
  if (C.Error) std::rethrow_exception(C.Error);
}

// Counts what is written without keeping it.
class TCountingStream : public TStream {
public:
  Int64 Count = 0;
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void*, Int64 ACount) override {  // appends only
    Count += ACount;
    FPos = Count;
    return ACount;
  }
  // Positions past the end are pulled back to the number of bytes written, so seeking to the end
  // with offset 0 reports the size.
  Int64 Seek(Int64 AOffset, TSeekOrigin AOrigin) override {
    if (AOrigin == soBeginning) FPos = AOffset;
    else if (AOrigin == soCurrent) FPos += AOffset;
    else FPos = Count + AOffset;
    if (FPos > Count) FPos = Count;
    return FPos;
  }

private:
  Int64 FPos = 0;
};
}  // namespace

// A document to the reader's depth limit, and a host-built chain of any depth.
std::string DeepText(int ADepth) {
  std::string X;
  for (int I = 0; I < ADepth; ++I) X += "<x>";
  X += "t";
  for (int I = 0; I < ADepth; ++I) X += "</x>";
  return X;
}

TDocPtr DeepChain(int ADepth) {
  TDocPtr D(new TQvDOMDocument);
  TQvDOMElement* E = D->CreateRootNode("x");
  // Starts at 1 because the root is the first level, which makes ADepth elements in total with the
  // text in the innermost one. Built through calls, the chain is not bound by the reader's depth
  // limit.
  for (int I = 1; I < ADepth; ++I) E = E->AddElement("x");
  E->AddText("t");
  return D;
}

TEST(TQvDOMDeepTrees, SearchedOnASmallStack) {
  // The stack of 262144 bytes leaves less than 9 bytes for each of 30000 levels, so even one small
  // call frame per level would overflow it. The documents are made and destroyed inside the
  // lambda, so freeing them is tested on the small stack too.
  OnSmallStack(256 * 1024, [] {
    TDocPtr D = Load(DeepText(1000));
    EXPECT_EQ(D->CreateNodeList("//x")->Count(), 1000);
    // The condition holds for each x that has an x without x children somewhere below it, thus for
    // levels 1 to 999. The first child reached in document order is the element on level 2,
    // directly below the root.
    EXPECT_EQ(D->SelectSingleNode("//x[.//x[not(x)]]/x"), D->RootNode()->FirstElement());
    TDocPtr H = DeepChain(30000);
    EXPECT_EQ(H->CreateNodeList("//x")->Count(), 30000);
    EXPECT_EQ(H->SelectSingleNode("//x[not(x)]")->GetText(), "t");
    EXPECT_EQ(H->CreateNodeList("x//text()")->Count(), 1);
  });
}

TEST(TQvDOMDeepTrees, WrittenCopiedAndFreedOnASmallStack) {
  OnSmallStack(256 * 1024, [] {
    TDocPtr L = Load(DeepText(1000));
    const std::string Json = [&] {
      TMemoryStream J;
      L->SaveToJSONStream(&J, true, false);
      return Bytes(J);
    }();
    // The 20 characters are the first line of 8, its CR LF, and 10 of the second line. The output
    // has no enclosing braces around the root name.
    EXPECT_EQ(Json.substr(0, 20), "  \"x\": {\r\n    \"x\": {");
    EXPECT_NE(Json.find("\"x\": \"t\""), std::string::npos);
    EXPECT_EQ(L->RootNode()->GetText(), "t");

    constexpr int cDepth = 30000;
    TDocPtr D = DeepChain(cDepth);
    EXPECT_EQ(D->RootNode()->GetText(), "t");
    const std::string Compact = QvDOMGetXML(D.get(), false);
    // Each level has <x> with 3 bytes and </x> with 4, and the text adds one: 30000 * 7 + 1 =
    // 210001.
    EXPECT_EQ(Compact.size(), std::size_t(cDepth) * 7 + 1);
    TCountingStream J;
    D->SaveToJSONStream(&J, false, false);
    EXPECT_EQ(J.Count, Int64(cDepth) * 7 + 1);  // "x": { and } per level, "t" in quotes
    // The copy belongs to the caller and to no tree, so it is freed by hand two lines down.
    TQvDOMNode* Copy = D->RootNode()->CloneNode(true);
    EXPECT_EQ(QvDOMGetXML(Copy, false), Compact);
    Copy->Free();
    D->RootNode()->SetPreseveSpace(true);  // applies itself down the subtree
    EXPECT_TRUE(D->SelectSingleNode("//x[not(x)]")->GetPreserveSpace());

    // Formatted: every tag on a line of its own, indented by its depth (the output
    // grows with the square of the depth, so a shallower chain is counted).
    constexpr Int64 cLines = 3000;
    TDocPtr F = DeepChain(cLines);
    TCountingStream S;
    QvDOMSaveToStream(F.get(), &S, 65001, true);
    Int64 Expected = 1;  // the text
    // Each level counts its start tag with line break and indent, then its end tag with the same,
    // except that the root opens without a break and the innermost end tag follows the text
    // directly. For two levels this gives 1 + 9 + 11 = 21, the size of "<x>\r\n
    // <x>t</x>\r\n</x>".
    for (Int64 I = 0; I < cLines; ++I) Expected += (I ? 2 : 0) + 2 * I + 3 + (I + 1 < cLines ? 2 + 2 * I : 0) + 4;
    EXPECT_EQ(S.Count, Expected);
  });
}

