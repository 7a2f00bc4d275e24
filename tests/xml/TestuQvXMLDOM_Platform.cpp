// The platform DOM interfaces over the document model.
#include "Components/xml/uQvXMLDOM_Platform.h"

#include "Components/common/uQvStreams.h"
#include "Components/xml/uQvXMLDOM_IO.h"
#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace qv;

namespace {

// Impl lives on the stack, so SetAutoDestroy(false) has to come before anything takes a counted
// reference to it; otherwise the last release would try to delete it. The returned document
// outlives Impl. With both defaults the document has no root, which is what the loading tests
// start from.
IRef<IDOMDocument> NewDocument(std::string_view URI = "", std::string_view Name = "") {
  TQvDOMImplementation Impl;
  Impl.SetAutoDestroy(false);
  IRef<IDOMDocument> D;
  EXPECT_EQ(Impl.createDocument(URI, Name, nullptr, D), S_OK);
  return D;
}

// Loads through the IDOMPersist side of a fresh document and checks both the status and the Ok
// flag. The checks are EXPECTs, so a failed load is reported but the caller still gets the
// document and runs on.
IRef<IDOMDocument> Parsed(std::string_view Xml) {
  IRef<IDOMDocument> D = NewDocument();
  IRef<IDOMPersist> P(dynamic_cast<IDOMPersist*>(D.get()));
  bool Ok = false;
  EXPECT_EQ(P->loadxml(Xml, Ok), S_OK);
  EXPECT_TRUE(Ok);
  return D;
}

// The cast pointer is borrowed and not released here; the reference in D keeps the object alive
// during the call.
std::string Xml(const IRef<IDOMDocument>& D) { return dynamic_cast<IDOMNodeEx*>(D.get())->xml(); }

TEST(TQvDOMImplementation, FeaturesAndDocuments) {
  TQvDOMImplementation Impl;
  Impl.SetAutoDestroy(false);
  struct {
    std::string_view Feature, Version;
    bool Has;
  } const Features[] = {{"XML", "2.0", true}, {"xml", "1.0", true}, {"xml", "3.0", false}, {"core", "2.0", false}};
  for (const auto& F : Features) EXPECT_EQ(Impl.hasFeature(F.Feature, F.Version), F.Has) << F.Feature << F.Version;

  // A name made only of blanks counts as no name, so no root element is built.
  IRef<IDOMDocument> Empty = NewDocument("urn:x", "  ");
  EXPECT_EQ(Empty->documentElement(), nullptr) << "no root; the URI is ignored";

  IRef<IDOMDocument> D = NewDocument("urn:x", "p:root");
  EXPECT_EQ(Xml(D), R"(<p:root xmlns:p="urn:x" />)");
  EXPECT_EQ(D->documentElement()->namespaceURI(), "urn:x");

  IRef<IDOMDocumentType> Type;
  EXPECT_EQ(Impl.createDocumentType("a", "", "", Type), E_UNEXPECTED);
  IRef<IDOMDocument> Refused;
  // NewDocument("", "r") succeeds with the same URI and name and a null document type, so this
  // refusal is caused by the third argument. The document itself is cast to IDOMDocumentType to
  // obtain one that is not null.
  EXPECT_EQ(Impl.createDocument("", "r", IRef<IDOMDocumentType>(dynamic_cast<IDOMDocumentType*>(D.get())), Refused),
            E_UNEXPECTED);

  TQvDOMVendor V;
  EXPECT_EQ(V.Description(), "Quorvik");
  EXPECT_NE(V.DOMImplementation(), nullptr);
}

TEST(TQvDOMPlatformNodes, TreeOperations) {
  IRef<IDOMDocument> D = NewDocument("", "r");
  IRef<IDOMElement> R = D->documentElement();
  IRef<IDOMNode> Out;
  // The get_ forms report through their status and an out parameter, while the short forms return
  // the interface itself, with null for a missing parent or attribute.
  EXPECT_EQ(R->get_firstChild(Out), E_UNEXPECTED) << "a childless node has no first child";

  IRef<IDOMElement> A = D->createElement("a");
  IRef<IDOMElement> B = D->createElement("b");
  R->appendChild(A);
  R->appendChild(B);
  // Both sides are brought to IDOMNode before comparing, because the element and node interfaces
  // of one object may have different addresses.
  EXPECT_EQ(R->firstChild().get(), static_cast<IDOMNode*>(A.get())) << "one adapter per node";
  EXPECT_EQ(R->firstChild(), R->firstChild());
  EXPECT_EQ(A->nextSibling().get(), static_cast<IDOMNode*>(B.get()));

  IRef<IDOMElement> C = D->createElement("c");
  // The new child comes first and the old one second. The old child is returned detached, hence
  // its null parent below.
  IRef<IDOMNode> Old = R->replaceChild(C, A);
  EXPECT_EQ(Old.get(), static_cast<IDOMNode*>(A.get()));
  EXPECT_EQ(R->firstChild()->nodeName(), "c") << "the new child takes the old one's place";
  EXPECT_EQ(Xml(D), "<r><c /><b /></r>");
  EXPECT_EQ(A->parentNode(), nullptr);

  // Escaping happens on output only: the node keeps x<y while the markup shows x&lt;y.
  IRef<IDOMText> T = D->createTextNode("x<y");
  C->appendChild(T);
  EXPECT_EQ(Xml(D), "<r><c>x&lt;y</c><b /></r>");
  EXPECT_EQ(T->data(), "x<y");
  EXPECT_EQ(T->nodeType(), TEXT_NODE);
  IRef<IDOMNamedNodeMap> Attrs;
  EXPECT_EQ(T->get_attributes(Attrs), E_UNEXPECTED);
  EXPECT_EQ(D->nodeName(), "#document");
  EXPECT_EQ(C->ownerDocument().get(), D.get());

  IRef<IDOMDocumentFragment> F;
  EXPECT_EQ(D->createDocumentFragment(F), E_UNEXPECTED);
  IRef<IDOMEntityReference> Ref;
  EXPECT_EQ(D->createEntityReference("e", Ref), E_UNEXPECTED);
  // A document without a DOCTYPE still answers with a document type object, one with an empty name
  // and no entities.
  EXPECT_EQ(D->doctype()->name(), "");
  EXPECT_EQ(D->doctype()->entities()->length(), 0);
}

TEST(TQvDOMPlatformNodes, CharacterDataAttributesAndInstructions) {
  IRef<IDOMDocument> D = Parsed("<r a=\"1&amp;2\"><?t d?>h\xC3\xA9llo<!--c--></r>");
  IRef<IDOMElement> R = D->documentElement();
  IRef<IDOMAttr> A = R->getAttributeNode("a");
  EXPECT_EQ(A->name(), "a");
  EXPECT_EQ(A->value(), "1&2");
  EXPECT_TRUE(A->specified());
  EXPECT_EQ(A->ownerElement().get(), R.get());
  EXPECT_EQ(R->getAttributeNode("zz"), nullptr);

  IRef<IDOMNodeList> C = R->childNodes();
  // Items count from 0 and the attribute a takes the first place in the list, so the instruction
  // is item 1 and the text item 2.
  IRef<IDOMNode> PINode = C->item(1);
  auto* PI = dynamic_cast<IDOMProcessingInstruction*>(PINode.get());
  ASSERT_NE(PI, nullptr);
  EXPECT_EQ(PI->target(), "t");
  EXPECT_EQ(PI->data(), "d");

  IRef<IDOMNode> TextNode = C->item(2);
  auto* T = dynamic_cast<IDOMText*>(TextNode.get());
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->length(), 5) << "characters, not bytes";
  // Positions are those of the model: characters, counted from 1.
  EXPECT_EQ(T->substringData(2, 2), "\xC3\xA9l");
  // Traced: "héllo" becomes "héllo!" and then, without its first character, "éllo!". The argument
  // of splitText is the number of characters that stay, so 2 leaves "él" in this node and puts
  // "lo!" in the new one.
  OleCheck(T->appendData("!"));
  OleCheck(T->deleteData(1, 1));
  EXPECT_EQ(T->data(), "\xC3\xA9llo!");
  IRef<IDOMText> Tail = T->splitText(2);
  EXPECT_EQ(Tail->data(), "lo!");
  EXPECT_EQ(dynamic_cast<IDOMComment*>(R->lastChild().get())->data(), "c");
}

TEST(TQvDOMPlatformNodes, TransformIntoTextAndDocument) {
  IRef<IDOMDocument> D = Parsed("<r><a>x</a></r>");
  IRef<IDOMDocument> Sheet = Parsed(
      R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
      R"(<xsl:output method="xml" omit-xml-declaration="yes"/>)"
      R"(<xsl:template match="/"><out><xsl:value-of select="r/a"/></out></xsl:template></xsl:stylesheet>)");
  auto* Ex = dynamic_cast<IDOMNodeEx*>(D.get());
  // Only the element is searched for, so the test does not fix what else the text form may put
  // around it.
  EXPECT_NE(Ex->transformNode(Sheet).find("<out>x</out>"), std::string::npos);
  IRef<IDOMDocument> Out = NewDocument();
  // This overload fills an existing document and reports by status; a null stylesheet gives a
  // failure status.
  EXPECT_EQ(Ex->transformNode(Sheet, Out), S_OK);
  EXPECT_EQ(Out->documentElement()->nodeName(), "out");
  EXPECT_EQ(Ex->transformNode(IRef<IDOMNode>(), Out), E_UNEXPECTED);
}

TEST(TQvDOMPlatformNodes, AttributesNeverDuplicate) {
  IRef<IDOMDocument> D = Parsed(R"(<r a="1" xmlns:p="urn:p" p:b="2"/>)");
  IRef<IDOMElement> R = D->documentElement();
  IRef<IDOMAttr> New = D->createAttribute("a");
  New->value("9");
  IRef<IDOMAttr> Old = R->setAttributeNode(New);
  ASSERT_NE(Old, nullptr);
  EXPECT_EQ(Old->value(), "1");
  EXPECT_EQ(R->getAttribute("a"), "9");
  // The namespace declaration counts as an attribute: a, xmlns:p and p:b make three, before and
  // after the replacement.
  EXPECT_EQ(R->attributes()->length(), 3);

  // The match is by namespace and local name, so q:b replaces p:b although the prefixes differ.
  // The new prefix brings its own declaration, xmlns:q, written just before it.
  IRef<IDOMAttr> NS = D->createAttributeNS("urn:p", "q:b");
  NS->value("7");
  IRef<IDOMAttr> OldNS = R->setAttributeNodeNS(NS);
  ASSERT_NE(OldNS, nullptr);
  EXPECT_EQ(OldNS->value(), "2");
  EXPECT_EQ(R->getAttributeNS("urn:p", "b"), "7");
  EXPECT_EQ(Xml(D), R"(<r xmlns:p="urn:p" a="9" xmlns:q="urn:p" q:b="7" />)") << "replacements go last";
  EXPECT_EQ(R->setAttributeNode(D->createAttribute("c")), nullptr) << "nothing replaced";
  EXPECT_TRUE(R->hasAttribute("c"));
}

TEST(TQvDOMPlatformNodes, GetElementByIdComparesTheText) {
  // The first id contains quotes and XPath operators. A lookup that pasted the id into a quoted
  // path would change the query, so the text has to be compared as a whole; the third lookup then
  // finds nothing.
  IRef<IDOMDocument> D = Parsed(R"(<r><a id="x&quot;]|//*[&quot;"/><b id="y"/></r>)");
  EXPECT_EQ(D->getElementById("x\"]|//*[\"")->nodeName(), "a");
  EXPECT_EQ(D->getElementById("y")->nodeName(), "b");
  EXPECT_EQ(D->getElementById("\"] | //*[\""), nullptr);
  // The star counts the root as well: r, a and b.
  EXPECT_EQ(D->getElementsByTagName("*")->length(), 3);
  EXPECT_EQ(D->getElementsByTagName("b")->length(), 1);
}

TEST(TQvDOMPlatformPersist, LoadReportsFailures) {
  IRef<IDOMDocument> D = NewDocument();
  auto* P = dynamic_cast<IDOMPersist*>(D.get());
  bool Ok = true;
  // load takes either markup or a file path in the same Variant; both forms are used below.
  EXPECT_EQ(P->load(Variant("<r><a/></r>"), Ok), S_OK);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Xml(D), "<r><a /></r>");

  // The address of a local makes the name differ between concurrent runs. The stream is a
  // temporary, so the file is closed and complete before load reads it.
  const std::string Path = "/tmp/qv_platform_load_" + std::to_string(reinterpret_cast<std::uintptr_t>(&Ok)) + ".xml";
  { std::ofstream(Path) << "<f>1</f>"; }
  EXPECT_EQ(P->load(Variant(Path), Ok), S_OK);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Xml(D), "<f>1</f>");
  std::remove(Path.c_str());

  EXPECT_EQ(P->load(Variant(Path), Ok), E_UNEXPECTED) << "a missing file is a failure";
  EXPECT_FALSE(Ok);
  EXPECT_EQ(P->load(Variant("<r><a></r"), Ok), E_UNEXPECTED) << "so is text that does not parse";
  EXPECT_FALSE(Ok);
  EXPECT_EQ(P->loadxml("/etc/hostname", Ok), E_UNEXPECTED) << "loadxml never opens a file";

  // 65001 is the UTF-8 code page. The saved text is compared whole, so it also shows that no XML
  // declaration is added.
  TQvStringStream In(R"(<s x="1"/>)", 65001);
  EXPECT_EQ(P->loadFromStream(&In, Ok), S_OK);
  TQvStringStream Out(65001);
  EXPECT_EQ(P->saveToStream(&Out), S_OK);
  EXPECT_EQ(Out.GetString(), R"(<s x="1" />)");
}

TEST(TQvDOMPlatformSelect, SelectAndLists) {
  IRef<IDOMDocument> D = Parsed("<r><a>1</a><a>2</a><b/></r>");
  IRef<IDOMElement> Root = D->documentElement();
  auto* S = dynamic_cast<IDOMNodeSelect*>(Root.get());
  EXPECT_EQ(S->selectNodes("a")->length(), 2);
  EXPECT_EQ(S->selectNode("b")->nodeName(), "b");
  IRef<IDOMNode> None;
  EXPECT_EQ(S->selectNode("zz", None), E_UNEXPECTED);
  IRef<IDOMNodeList> Children = D->documentElement()->childNodes();
  EXPECT_EQ(Children->length(), 3);
  EXPECT_EQ(Children->item(2)->nodeName(), "b");
  IRef<IDOMNode> Bad;
  EXPECT_EQ(Children->get_item(7, Bad), E_UNEXPECTED);
}

}  // namespace
