// Convenience routines over the platform DOM interfaces, pretty printing, inner XML and
// the interface methods that hand out lists, documents and text forms.
#include "Components/xml/dom/uQvXMLDOM.h"

#include "Components/common/uQvEncoding.h"
#include "Platform/xmlrtl/XMLDOM.h"

#include "tests/support/QvTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

using TDocPtr = qvtest::TOwned<TQvDOMDocument>;

TDocPtr Load(std::string_view AXML) { return TDocPtr(TQvDOMDocument::CreateFromXML(AXML)); }

// The cast to IDOMNodeEx is needed because the text form is called on that interface and not on
// IDOMNode. Its result is used without a test, so N must be a node whose implementation supports
// it.
std::string Xml(const IRef<IDOMNode>& N) { return IntfCast<IDOMNodeEx>(N)->xml(); }

// A vendor whose implementation misbehaves on purpose (or hands out Quorvik documents
// without root), to show that QvCreateDOM checks what comes back.
enum TFakeMode { fmFailStatus, fmNilDocument, fmRootless };

// The mode is fixed at construction and createDocument alone acts on it. The object is reference
// counted through TInterfacedObject, so it lives as long as an interface reference to it is held.
class TFakeImplementation : public TInterfacedObject, public virtual IDOMImplementation {
public:
  explicit TFakeImplementation(TFakeMode AMode) : FMode(AMode) {}
  bool hasFeature(std::string_view, std::string_view) override { return false; }
  // A document type cannot be had from this vendor. If QvCreateDOM came to depend on one, the
  // failing status would be E_NOTIMPL and the E_FAIL expected in ChecksWhatTheVendorAnswers would
  // no longer come out.
  HRESULT createDocumentType(std::string_view, std::string_view, std::string_view,
                             IRef<IDOMDocumentType>&) noexcept override {
    return E_NOTIMPL;
  }
  // Status and result are separate answers, and the modes cover both ways to get no document:
  // E_FAIL, or S_OK with a nil reference. The rootless mode passes the call on to the Quorvik
  // vendor with an empty qualified name in place of the one it was given, so that document
  // succeeds but has no documentElement.
  HRESULT createDocument(std::string_view ANamespaceURI, std::string_view, const IRef<IDOMDocumentType>& ADocType,
                         IRef<IDOMDocument>& AResult) noexcept override {
    switch (FMode) {
      case fmFailStatus: return E_FAIL;
      case fmNilDocument: AResult = nullptr; return S_OK;
      case fmRootless: return GetDOM("Quorvik")->createDocument(ANamespaceURI, "", ADocType, AResult);
    }
    // Each enumerator returns inside the switch, so this answers only for a value outside the
    // enumeration and keeps the function from ending without a result.
    return E_FAIL;
  }

private:
  TFakeMode FMode;
};

// Registration lasts exactly as long as the object: the constructor enters it in the process-wide
// vendor list and the destructor takes it out. Keep it in a block of its own, because all
// instances have the same description and two at a time could not be told apart by name.
class TFakeVendor : public TDOMVendor {
public:
  explicit TFakeVendor(TFakeMode AMode) : FMode(AMode) { RegisterDOMVendor(this); }
  ~TFakeVendor() override { UnRegisterDOMVendor(this); }
  DOMString Description() const override { return "hconv fake"; }
  // Each call makes a new implementation, which the returned reference holds; the vendor keeps no
  // pointer to it.
  IRef<IDOMImplementation> DOMImplementation() override { return new TFakeImplementation(FMode); }

private:
  TFakeMode FMode;
};

// Restores the process's system ANSI code page.
struct TSystemCodePage {
  // FOld is read in the initializer list, before the body changes the setting, so the destructor
  // can put the earlier page back even when a test leaves its block early. The setting belongs to
  // the process, so 8-bit conversions elsewhere see it too while the object lives.
  explicit TSystemCodePage(Cardinal ACodePage) : FOld(QvGetSystemCodePage()) { QvSetSystemCodePage(ACodePage); }
  ~TSystemCodePage() { QvSetSystemCodePage(FOld); }
  Cardinal FOld;
};

}  // namespace

// ---------------------------------------------------------------------------
// QvFormatXML
// ---------------------------------------------------------------------------
TEST(QvFormatXML, AllThreeForms) {
  // The expected text fixes the details of the form: lines are parted by CR LF, an empty element
  // has a blank before its slash, an element with only text stays on one line, and no line break
  // follows the root.
  const std::string Expected = "<?xml version=\"1.0\"?>\r\n<r>\r\n  <a>\xC3\xBC</a>\r\n  <b />\r\n</r>";
  EXPECT_EQ(QvFormatXML("<?xml version=\"1.0\"?><r><a>\xC3\xBC</a><b/></r>"), Expected)
      << "one line becomes lines with two-space indents and no byte-order mark";
  {
    // Page 28591 is ISO-8859-1, where the single byte FC is U+00FC. Read that way it comes out as
    // the UTF-8 bytes C3 BC, so the same expected text serves both string forms.
    TSystemCodePage Latin1(28591);
    EXPECT_EQ(QvFormatXML(AnsiString("<?xml version=\"1.0\"?><r><a>\xFC</a><b/></r>")), Expected)
        << "8-bit text is read in the system code page";
  }
  // A document built node by node has no XML declaration, so its formatted text starts at the
  // root, unlike the two results above.
  IRef<IDOMDocument> D = QvCreateDOM("Quorvik", "", "r");
  QvAddText(QvAddElement(D->documentElement(), "a"), "\xC3\xBC");
  QvAddElement(D->documentElement(), "b");
  EXPECT_EQ(QvFormatXML(D), "<r>\r\n  <a>\xC3\xBC</a>\r\n  <b />\r\n</r>");
  EXPECT_THROW((void)QvFormatXML(std::string("<r>")), EQvDomSyntax);
}

TEST(QvFormatXML, PlatformDocumentFailures) {
  // The writer refuses a comment holding "--": get_xml answers a failure status.
  IRef<IDOMDocument> D = QvCreateDOM("Quorvik", "", "r");
  // Adding the comment succeeds, since the content is looked at only when the tree is written. The
  // failure therefore shows up in QvFormatXML and not here.
  QvAddComment(D->documentElement(), "a--b");
  try {
    (void)QvFormatXML(D);
    ADD_FAILURE() << "accepted";
  } catch (const EOleException& E) {
    // The status of the platform call has to travel inside the exception, which is why the test
    // catches it by hand instead of using EXPECT_THROW. A nil document gives no status at all and
    // raises EQvDomException below.
    EXPECT_EQ(E.ErrorCode(), E_UNEXPECTED);
  }
  EXPECT_THROW((void)QvFormatXML(IRef<IDOMDocument>()), EQvDomException);
}

// ---------------------------------------------------------------------------
// QvCreateDOM
// ---------------------------------------------------------------------------
TEST(QvCreateDOM, VendorDocumentWithRoot) {
  // The three rows cover the ways a root gets its namespace: a prefixed name declares xmlns:p, a
  // plain name with a URI declares the default namespace, and an empty URI declares nothing.
  struct {
    std::string_view URI, Name, XML, Prefix;
  } const Cases[] = {
      {"urn:x", "p:root", "<p:root xmlns:p=\"urn:x\" />", "p"},
      {"urn:x", "root", "<root xmlns=\"urn:x\" />", ""},
      {"", "root", "<root />", ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    IRef<IDOMDocument> D = QvCreateDOM("Quorvik", C.URI, C.Name);
    IRef<IDOMElement> Root = D->documentElement();
    // The check must be fatal, because the lines after it call through Root.
    ASSERT_TRUE(Root);
    EXPECT_EQ(Root->prefix(), C.Prefix);
    EXPECT_EQ(Root->namespaceURI(), C.URI);
    EXPECT_EQ(Xml(D), C.XML);
  }
}

// Each kind of bad answer has its own error: an unknown vendor name gives EDOMVendorError, a
// failing status gives EOleException with that status, and success without a document gives
// EQvDomException. A document without a root is the one case that is completed and not refused.
TEST(QvCreateDOM, ChecksWhatTheVendorAnswers) {
  EXPECT_THROW((void)QvCreateDOM("no such vendor", "", "r"), EDOMVendorError);
  {
    // The block ends the registration of this fake before the next one registers under the same
    // description.
    TFakeVendor V(fmFailStatus);
    try {
      (void)QvCreateDOM("hconv fake", "", "r");
      ADD_FAILURE() << "accepted";
    } catch (const EOleException& E) {
      EXPECT_EQ(E.ErrorCode(), E_FAIL);
    }
  }
  {
    TFakeVendor V(fmNilDocument);
    EXPECT_THROW((void)QvCreateDOM("hconv fake", "", "r"), EQvDomException);
  }
  {
    // A document that comes without root gets one made with createElementNS.
    TFakeVendor V(fmRootless);
    // D is declared after V, so it is released first and the document is gone before its vendor
    // leaves the list.
    IRef<IDOMDocument> D = QvCreateDOM("hconv fake", "urn:q", "q:top");
    EXPECT_EQ(Xml(D), "<q:top xmlns:q=\"urn:q\" />");
    EXPECT_EQ(D->documentElement()->namespaceURI(), "urn:q");
  }
}

TEST(QvCreateDOM, FromTextOwnedByTheReference) {
  IRef<IQvDOMDocument> D = QvCreateDOM("<r><a/></r>");
  // The count is 1 because it covers the child elements of r and not r itself.
  EXPECT_EQ(D->GetRootNode()->ElementCount(), 1);
  IRef<IQvDOMElement> A = D->GetRootNode()->FirstElement();
  D = nullptr;  // A keeps the document alive; LeakSanitizer sees it go with A
  EXPECT_EQ(A->GetXML(), "<a />");
  EXPECT_THROW((void)QvCreateDOM("<r>"), EQvDomSyntax);
}

// ---------------------------------------------------------------------------
// Node routines
// ---------------------------------------------------------------------------
TEST(QvAddNodes, CreatesAttachesAndReturns) {
  // All rows below append to the same root, so their order in the table is also the order of the
  // children in the text compared at the end. A row added or moved changes that text.
  IRef<IDOMDocument> D = QvCreateDOM("Quorvik", "", "r");
  IRef<IDOMElement> R = D->documentElement();
  struct {
    const char* What;
    std::function<IRef<IDOMNode>()> Add;
    DOMNodeType Type;
  } const Cases[] = {
      {"element", [&] { return IRef<IDOMNode>(QvAddElement(R, "a")); }, ELEMENT_NODE},
      {"element NS", [&] { return IRef<IDOMNode>(QvAddElement(R, "urn:y", "y:b")); }, ELEMENT_NODE},
      {"text", [&] { return IRef<IDOMNode>(QvAddText(R, "x & y")); }, TEXT_NODE},
      {"CDATA", [&] { return IRef<IDOMNode>(QvAddCDATA(R, "<c>")); }, CDATA_SECTION_NODE},
      {"comment", [&] { return IRef<IDOMNode>(QvAddComment(R, "k")); }, COMMENT_NODE},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.What);
    IRef<IDOMNode> N = C.Add();
    ASSERT_TRUE(N);
    EXPECT_EQ(N->nodeType(), C.Type);
    // Pointers are compared to show identity, not equal content. R has to be cast to IDOMNode
    // first, so that both sides are pointers to the same interface.
    EXPECT_EQ(N->parentNode().get(), static_cast<IDOMNode*>(R.get()));
    EXPECT_EQ(R->lastChild().get(), N.get()) << "appended last";
  }
  // Attributes come back without a value; the caller sets it.
  IRef<IDOMAttr> A = QvAddAttribute(R, "n");
  // The new attribute is already attached at this point, as ownerElement shows, so setting its
  // value afterwards changes the element's text.
  EXPECT_EQ(A->value(), "");
  EXPECT_EQ(A->ownerElement().get(), R.get());
  A->value("1");
  IRef<IDOMAttr> NS = QvAddAttribute(R, "urn:z", "z:m");
  EXPECT_EQ(NS->value(), "");
  EXPECT_EQ(NS->namespaceURI(), "urn:z");
  // The namespace declarations appear where they are first needed: xmlns:z on r just before z:m,
  // and xmlns:y on the child that uses it. The ampersand is escaped in the text node, while the
  // CDATA section keeps its angle brackets as they are.
  EXPECT_EQ(Xml(D), "<r n=\"1\" xmlns:z=\"urn:z\" z:m=\"\"><a /><y:b xmlns:y=\"urn:y\" />x &amp; y"
                    "<![CDATA[<c>]]><!--k--></r>");
}

// A nil parent raises an exception before anything is attached, so a chained call such as
// QvAddText(QvAddElement(...)) cannot go on from nothing.
TEST(QvAddNodes, Refusals) {
  EXPECT_THROW(QvAddElement(IRef<IDOMElement>(), "a"), EQvDomException);
  EXPECT_THROW(QvAddText(IRef<IDOMElement>(), "a"), EQvDomException);
}

// ---------------------------------------------------------------------------
// Inner XML
// ---------------------------------------------------------------------------
TEST(TQvDOMElement, InnerXML) {
  // Inner XML holds the child elements only: in the third row the text, comment, processing
  // instruction and CDATA between a and b are dropped. The formatted form puts each element on its
  // own line, indents from zero and ends without a line break. With xml:space="preserve" on the
  // parent, both forms are the same text.
  struct {
    std::string_view Doc, Inner, Formatted;
  } const Cases[] = {
      {"<r>only text</r>", "", ""},
      {"<r/>", "", ""},
      {"<r>t<a>1</a><!--c--><?p d?><![CDATA[x]]><b><c/></b>u</r>", "<a>1</a><b><c /></b>",
       "<a>1</a>\r\n<b>\r\n  <c />\r\n</b>"},
      {"<r xml:space=\"preserve\"><a><b/></a><c/></r>", "<a><b /></a><c />", "<a><b /></a><c />"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Doc);
    TDocPtr D = Load(C.Doc);
    EXPECT_EQ(D->RootNode()->GetInnerXML(), C.Inner);
    EXPECT_EQ(D->RootNode()->GetFormattedInnerXML(), C.Formatted);
    // The virtual slot of the node answers the element's form.
    const TQvDOMNode* N = D->RootNode();
    EXPECT_EQ(N->GetInnerXML(), C.Inner);
  }
  TDocPtr D = Load("<r>t<a/></r>");
  EXPECT_EQ(D->GetInnerXML(), "") << "other nodes have no inner XML";
  // The first child of r is the text node t, so this call goes to a node that is not an element
  // and gets the empty answer.
  EXPECT_EQ(D->RootNode()->FirstChild()->GetFormattedInnerXML(), "");
}

// ---------------------------------------------------------------------------
// Interface methods
// ---------------------------------------------------------------------------
TEST(TQvDOMInterfaces, TextFormsListsAndLookups) {
  IRef<IQvDOMDocument> D = QvCreateDOM("<r xmlns:p=\"urn:p\"><a id=\"7\">x<i/></a><p:b p:k=\"v\"/>t</r>");
  IRef<IQvDOMElement> R = D->GetRootNode();
  IRef<IQvDOMElement> A = R->FirstElement();
  // Every answer is turned into a string so that one loop can compare them; a boolean passes
  // through to_string and comes out as 1 or 0. The lambdas hold R, A and D by reference, so those
  // variables must stay as they are until the loop has run.
  struct {
    const char* What;
    std::function<std::string()> Get;
    std::string Expected;
  } const Cases[] = {
      {"GetInnerXML", [&] { return R->GetInnerXML(); }, "<a id=\"7\">x<i /></a><p:b p:k=\"v\" />"},
      {"GetFormattedInnerXML", [&] { return A->GetFormattedInnerXML(); }, "<i />"},
      {"GetFormattedXML", [&] { return A->GetFormattedXML(); }, "<a id=\"7\">x\r\n  <i />\r\n</a>"},
      {"GetInnerXML of a document", [&] { return D->GetInnerXML(); }, ""},
      {"SelectSingleNode", [&] { return R->SelectSingleNode("a/@id", {})->GetNodeValue(); }, "7"},
      {"SelectSingleNode miss", [&] { return std::to_string(!R->SelectSingleNode("zz", {})); }, "1"},
      {"CreateNodeList", [&] { return std::to_string(R->CreateNodeList("*", {})->Count()); }, "2"},
      {"NodePath", [&] { return A->NodePath(true, "id"); }, "/r/a[@id=\"7\"]"},
      {"GetAttribNS", [&] { return R->LastElement()->GetAttribNS("urn:p", "k"); }, "v"},
      {"HasChildElement by name", [&] { return std::to_string(R->HasChildElement("p:b", TQvDOMSelectOptions{})); },
       "1"},
      {"HasChildElement by URI", [&] { return std::to_string(R->HasChildElement("urn:p", "b")); }, "1"},
      {"HasChildElement miss", [&] { return std::to_string(R->HasChildElement("urn:q", "b")); }, "0"},
      {"HasAttribute by name", [&] { return std::to_string(A->HasAttribute("id", TQvDOMSelectOptions{})); }, "1"},
      {"HasAttribute by URI", [&] { return std::to_string(R->LastElement()->HasAttribute("urn:p", "k")); }, "1"},
      {"HasAttribute miss", [&] { return std::to_string(A->HasAttribute("ID", TQvDOMSelectOptions{soCaseSensitive})); },
       "0"},
      {"CreateElementList by name", [&] { return std::to_string(R->CreateElementList("*", true)->Count()); }, "3"},
      {"CreateElementList by URI", [&] { return std::to_string(R->CreateElementList("urn:p", "b", true)->Count()); },
       "1"},
      {"CreateElementList by path",
       [&] { return std::to_string(R->CreateElementList("a/i", TQvDOMSelectOptions{})->Count()); }, "1"},
      {"SelectSingleElement", [&] { return R->SelectSingleElement("a/i", {})->GetQualifiedName(); }, "i"},
  };
  // No row may change the tree, because later rows and the whole-text check after the loop work on
  // the same document. The calls that do change it follow afterwards.
  for (const auto& C : Cases) EXPECT_EQ(C.Get(), C.Expected) << C.What;
  EXPECT_EQ(D->GetXML(), "<r xmlns:p=\"urn:p\"><a id=\"7\">x<i /></a><p:b p:k=\"v\" />t</r>") << "nothing changed";

  // Lookups that create, and their refusals.
  EXPECT_THROW((void)A->GetAttribNS("urn:p", "none"), EQvDomNotFound);
  // The prefix n is not declared anywhere yet, so setting the attribute also puts xmlns:n on a.
  // The attribute is then found by its URI and local name, without the prefix.
  A->SetAttribNS("urn:n", "n:z", "1");
  EXPECT_EQ(A->GetAttribNS("urn:n", "z"), "1");
  EXPECT_EQ(A->ElementByName("urn:e", "e:c", true)->GetXML(), "<e:c xmlns:e=\"urn:e\" />");
  // With false as the last argument a missing element raises instead of being made. The text of a
  // compared below has no e:d, so the refused call left nothing behind.
  EXPECT_THROW(A->ElementByName("urn:e", "e:d", false), EQvDomNotFound);
  // The prefix p is already bound to urn:p on r, so the new attribute needs no declaration of its
  // own. It starts with an empty value.
  EXPECT_EQ(A->AttributeByName("urn:p", "p:w", true)->GetQualifiedName(), "p:w");
  EXPECT_EQ(A->GetXML(), "<a id=\"7\" xmlns:n=\"urn:n\" n:z=\"1\" p:w=\"\">x<i /><e:c xmlns:e=\"urn:e\" /></a>");
  EXPECT_THROW(R->SelectSingleNode("zz", TQvDOMSelectOptions{soRaise}), EQvDomNotFound);
}

TEST(TQvDOMInterfaces, ListsAndDocumentsBelongToTheReference) {
  IRef<IQvDOMDocument> D = QvCreateDOM("<r><a/><b/></r>");
  IRef<IQvDOMElement> R = D->GetRootNode();
  IRef<IQvDOMNodeList> L = R->CreateNodeList("*", {});
  // Indexes start at zero, so item 1 is the second element, b.
  IRef<IQvDOMNode> B = L->GetItem(1);
  L = nullptr;  // the list goes (LeakSanitizer), its nodes stay
  EXPECT_EQ(B->GetQualifiedName(), "b");
  EXPECT_EQ(R->ElementCount(), 2);
  IRef<IQvDOMElementList> E = R->CreateElementList("b", false);
  EXPECT_EQ(E->Count(), 0) << "without recursion only the element itself is tested";

  // Transform: a new, independent document; the node is unchanged.
  IRef<IQvDOMDocument> Sheet = QvCreateDOM(
      "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
      "<xsl:output method=\"xml\" omit-xml-declaration=\"yes\"/>"
      "<xsl:template match=\"/\"><n><xsl:value-of select=\"count(//b)\"/></n></xsl:template></xsl:stylesheet>");
  std::string Out;
  // The stylesheet is passed as a plain pointer, so Sheet must hold its reference during the call.
  // This form gives the serialized text with a line feed at its end; the document form below gives
  // a tree, whose text has none.
  R->Transform(Sheet.get(), Out);
  EXPECT_EQ(Out, "<n>1</n>\n");
  IRef<IQvDOMDocument> T = R->Transform(Sheet.get());
  EXPECT_EQ(T->GetXML(), "<n>1</n>");
  EXPECT_NE(T.get(), D.get());
  // Changing the result and then writing the source shows that the two share no nodes.
  T->GetRootNode()->AddElement("m");
  EXPECT_EQ(D->GetXML(), "<r><a /><b /></r>");
  T = nullptr;  // freed with its reference
}

TEST(TQvDOMInterfaces, DocumentLoadsEightBitText) {
  IRef<IQvDOMDocument> D = QvCreateDOM("<old/>");
  // The first row is decoded by the encoding named in its declaration, so byte FC becomes U+00FC.
  // The second has no declaration and is read as UTF-8, so the same letter takes two bytes. Both
  // go into the same document one after the other, which is what shows the clearing.
  struct {
    std::string_view Bytes, Text;
  } const Cases[] = {
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xFC</r>", "\xC3\xBC"},
      {"<r>\xC3\xBC</r>", "\xC3\xBC"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Bytes);
    D->LoadFromXML(AnsiString(C.Bytes));
    EXPECT_EQ(D->GetRootNode()->GetText(), C.Text);
    EXPECT_EQ(D->GetRootNode()->GetQualifiedName(), "r") << "cleared first";
  }
  // The 8-bit form treats empty input as a syntax error, unlike the text form in the next line.
  // Code that moves from one to the other must handle the empty case itself.
  EXPECT_THROW(D->LoadFromXML(AnsiString("")), EQvDomSyntax);
  D->LoadFromXML("");  // the text form: empty text, empty document
  EXPECT_FALSE(D->GetRootNode());
}

// A node written by a serializer walk writes itself: XML and JSON as its own text.
TEST(TQvDOMInterfaces, NodesAreSerializable) {
  TDocPtr D = Load("<r a=\"1\"><x>t &amp; u</x></r>");
  IRef<IQvDOMElement> E = D->RootNode()->As<IQvDOMElement>();
  // The interface reached here is the one a serializer uses for a member, so the test takes that
  // way and does not call the node directly.
  IRef<IQvSerializable> S = IntfCast<IQvSerializable>(E);
  ASSERT_TRUE(S);
  EXPECT_TRUE(S->CanSerialize(sfXML));
  EXPECT_TRUE(S->CanSerialize(sfJSON));
  EXPECT_FALSE(S->CanSerialize(sfBinary));
  EXPECT_EQ(S->Serialize(sfXML, nullptr).str(), "<r a=\"1\"><x>t &amp; u</x></r>");
  EXPECT_EQ(S->Serialize(sfJSON, nullptr).str(), D->RootNode()->Serialize(sfJSON, nullptr).str());
  // The line above compares two results that could both lack the content; finding the child's name
  // shows that the JSON really holds the element.
  EXPECT_NE(S->Serialize(sfJSON, nullptr).str().find("\"x\""), std::string::npos);
}
