// The platform DOM interfaces over the document model.
#include "Components/xml/dom/uQvXMLDOM_Platform.h"

#include "Components/common/uQvStreams.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

using namespace qv;

namespace {

// Passes no doctype and returns whatever createDocument produced. A blank Name gives a document
// without a root. EXPECT is used because the ASSERT macros need a function returning void, so
// after a failure the caller still runs.
IRef<IDOMDocument> NewDocument(std::string_view URI = "", std::string_view Name = "") {
  TQvDOMImplementation Impl;
  // Impl lives on the stack, so its lifetime must end with the scope and not with the last
  // interface reference.
  Impl.SetAutoDestroy(false);
  IRef<IDOMDocument> D;
  EXPECT_EQ(Impl.createDocument(URI, Name, nullptr, D), S_OK);
  return D;
}

// Loads through the IDOMPersist side of the same object that NewDocument returned. A load reports
// twice, in the result code and in Ok, and both are checked.
IRef<IDOMDocument> Parsed(std::string_view Xml) {
  IRef<IDOMDocument> D = NewDocument();
  IRef<IDOMPersist> P(dynamic_cast<IDOMPersist*>(D.get()));
  bool Ok = false;
  EXPECT_EQ(P->loadxml(Xml, Ok), S_OK);
  EXPECT_TRUE(Ok);
  return D;
}

// Expected strings in the tests follow the serializer's form, not the input's: an element parsed
// from <a/> comes back as <a />, and no line breaks are added.
std::string Xml(const IRef<IDOMDocument>& D) { return dynamic_cast<IDOMNodeEx*>(D.get())->xml(); }

TEST(TQvDOMImplementation, FeaturesAndDocuments) {
  TQvDOMImplementation Impl;
  Impl.SetAutoDestroy(false);
  // Both spellings of the feature name are accepted, versions 1.0 and 2.0 pass, and 3.0 is
  // refused.
  struct {
    std::string_view Feature, Version;
    bool Has;
  } const Features[] = {{"XML", "2.0", true}, {"xml", "1.0", true}, {"xml", "3.0", false}, {"core", "2.0", false}};
  for (const auto& F : Features) EXPECT_EQ(Impl.hasFeature(F.Feature, F.Version), F.Has) << F.Feature << F.Version;

  IRef<IDOMDocument> Empty = NewDocument("urn:x", "  ");
  EXPECT_EQ(Empty->documentElement(), nullptr) << "no root; the URI is ignored";

  // The prefix in the name is bound to the URI by a declaration written on the root, so p:root
  // with urn:x gains xmlns:p="urn:x".
  IRef<IDOMDocument> D = NewDocument("urn:x", "p:root");
  EXPECT_EQ(Xml(D), R"(<p:root xmlns:p="urn:x" />)");
  EXPECT_EQ(D->documentElement()->namespaceURI(), "urn:x");

  IRef<IDOMDocumentType> Type;
  EXPECT_EQ(Impl.createDocumentType("a", "", "", Type), E_UNEXPECTED);
  IRef<IDOMDocument> Refused;
  // The document adapter also implements IDOMDocumentType, which supplies a non-null doctype here.
  // A null one would be accepted, as NewDocument shows.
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
  // The get_ form reports an absent node as a failed result. Forms that return the node directly,
  // such as parentNode further down, give null instead.
  EXPECT_EQ(R->get_firstChild(Out), E_UNEXPECTED) << "a childless node has no first child";

  IRef<IDOMElement> A = D->createElement("a");
  IRef<IDOMElement> B = D->createElement("b");
  R->appendChild(A);
  R->appendChild(B);
  // The cast brings both sides to their IDOMNode base, so the comparison is about the object and
  // not about which interface the pointer has.
  EXPECT_EQ(R->firstChild().get(), static_cast<IDOMNode*>(A.get())) << "one adapter per node";
  EXPECT_EQ(R->firstChild(), R->firstChild());
  EXPECT_EQ(A->nextSibling().get(), static_cast<IDOMNode*>(B.get()));

  IRef<IDOMElement> C = D->createElement("c");
  // The new child comes first in the argument list and the old one second. Children a, b become c,
  // b, and a is handed back without a parent.
  IRef<IDOMNode> Old = R->replaceChild(C, A);
  EXPECT_EQ(Old.get(), static_cast<IDOMNode*>(A.get()));
  EXPECT_EQ(R->firstChild()->nodeName(), "c") << "the new child takes the old one's place";
  EXPECT_EQ(Xml(D), "<r><c /><b /></r>");
  EXPECT_EQ(A->parentNode(), nullptr);

  // Text is held unescaped and escaped only on output: data() still gives x<y where the XML has
  // x&lt;y.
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
  // doctype() returns a usable object even though this document declares no type; its name is
  // empty and its entity list has no items.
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
  // Items count from 0 and attributes are part of the child list, so a is item 0, the instruction
  // item 1 and the text item 2.
  IRef<IDOMNode> PINode = C->item(1);
  auto* PI = dynamic_cast<IDOMProcessingInstruction*>(PINode.get());
  ASSERT_NE(PI, nullptr);
  EXPECT_EQ(PI->target(), "t");
  EXPECT_EQ(PI->data(), "d");

  IRef<IDOMNode> TextNode = C->item(2);
  auto* T = dynamic_cast<IDOMText*>(TextNode.get());
  ASSERT_NE(T, nullptr);
  // The é takes two bytes in UTF-8, so the text is six bytes long but has five characters.
  EXPECT_EQ(T->length(), 5) << "characters, not bytes";
  // Positions are those of the model: characters, counted from 1.
  EXPECT_EQ(T->substringData(2, 2), "\xC3\xA9l");
  // OleCheck turns a failed result into an exception, which ends the test. The text goes from
  // héllo to héllo! and, once its first character is deleted, to éllo!.
  OleCheck(T->appendData("!"));
  OleCheck(T->deleteData(1, 1));
  EXPECT_EQ(T->data(), "\xC3\xA9llo!");
  // The argument works as the number of characters that stay: é and l remain in T and the tail
  // starts at the third character, giving lo!.
  IRef<IDOMText> Tail = T->splitText(2);
  EXPECT_EQ(Tail->data(), "lo!");
  // The split leaves the comment as the last child, so the tail went in before it.
  EXPECT_EQ(dynamic_cast<IDOMComment*>(R->lastChild().get())->data(), "c");
}

TEST(TQvDOMPlatformNodes, TransformIntoTextAndDocument) {
  IRef<IDOMDocument> D = Parsed("<r><a>x</a></r>");
  IRef<IDOMDocument> Sheet = Parsed(
      R"(<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">)"
      R"(<xsl:output method="xml" omit-xml-declaration="yes"/>)"
      R"(<xsl:template match="/"><out><xsl:value-of select="r/a"/></out></xsl:template></xsl:stylesheet>)");
  auto* Ex = dynamic_cast<IDOMNodeEx*>(D.get());
  // Searching for the fragment, not comparing the whole string, leaves room for other output
  // around it.
  EXPECT_NE(Ex->transformNode(Sheet).find("<out>x</out>"), std::string::npos);
  IRef<IDOMDocument> Out = NewDocument();
  // This overload fills a document the caller already owns, so Out has to exist first; an empty
  // one is enough.
  EXPECT_EQ(Ex->transformNode(Sheet, Out), S_OK);
  EXPECT_EQ(Out->documentElement()->nodeName(), "out");
  // An empty stylesheet reference gives a failed result, not an exception.
  EXPECT_EQ(Ex->transformNode(IRef<IDOMNode>(), Out), E_UNEXPECTED);
}

TEST(TQvDOMPlatformNodes, AttributesNeverDuplicate) {
  IRef<IDOMDocument> D = Parsed(R"(<r a="1" xmlns:p="urn:p" p:b="2"/>)");
  IRef<IDOMElement> R = D->documentElement();
  IRef<IDOMAttr> New = D->createAttribute("a");
  New->value("9");
  // The replaced attribute comes back with its old value intact, so a caller can tell a
  // replacement from an addition.
  IRef<IDOMAttr> Old = R->setAttributeNode(New);
  ASSERT_NE(Old, nullptr);
  EXPECT_EQ(Old->value(), "1");
  EXPECT_EQ(R->getAttribute("a"), "9");
  // Namespace declarations count as attributes: a, xmlns:p and p:b make three.
  EXPECT_EQ(R->attributes()->length(), 3);

  // A match here is by URI and local name, not by prefix. q:b and p:b both mean b in urn:p, so the
  // new node replaces the old one.
  IRef<IDOMAttr> NS = D->createAttributeNS("urn:p", "q:b");
  NS->value("7");
  IRef<IDOMAttr> OldNS = R->setAttributeNodeNS(NS);
  ASSERT_NE(OldNS, nullptr);
  EXPECT_EQ(OldNS->value(), "2");
  EXPECT_EQ(R->getAttributeNS("urn:p", "b"), "7");
  // Traced: a, xmlns:p, p:b becomes xmlns:p, p:b, a after the first replacement. The second
  // removes p:b and appends q:b, preceded by a declaration for its new prefix. xmlns:p stays
  // although nothing uses it now.
  EXPECT_EQ(Xml(D), R"(<r xmlns:p="urn:p" a="9" xmlns:q="urn:p" q:b="7" />)") << "replacements go last";
  EXPECT_EQ(R->setAttributeNode(D->createAttribute("c")), nullptr) << "nothing replaced";
  EXPECT_TRUE(R->hasAttribute("c"));
}

TEST(TQvDOMPlatformNodes, GetElementByIdComparesTheText) {
  // The first id holds a quote, brackets and a bar, which all have meaning in XPath. A lookup that
  // pasted the id into an expression would misread it; comparing text finds exactly this element.
  IRef<IDOMDocument> D = Parsed(R"(<r><a id="x&quot;]|//*[&quot;"/><b id="y"/></r>)");
  EXPECT_EQ(D->getElementById("x\"]|//*[\"")->nodeName(), "a");
  EXPECT_EQ(D->getElementById("y")->nodeName(), "b");
  EXPECT_EQ(D->getElementById("\"] | //*[\""), nullptr);
  // The count includes the root: r, a and b.
  EXPECT_EQ(D->getElementsByTagName("*")->length(), 3);
  EXPECT_EQ(D->getElementsByTagName("b")->length(), 1);
}

namespace {
// QueryInterface hands out a reference that is already counted, so Attach takes it over without
// adding another. P starts as null, so a refused query yields an empty reference, which the
// callers expecting E_NOINTERFACE discard.
template <class I>
IRef<I> Query(IInterface* AFrom, HRESULT AExpected = S_OK) {
  void* P = nullptr;
  EXPECT_EQ(AFrom->QueryInterface(I::IID, &P), AExpected);
  IRef<I> R;
  R.Attach(static_cast<I*>(P));
  return R;
}
}  // namespace

// A node's own interfaces and its platform interfaces answer for each other.
TEST(TQvDOMPlatformNodes, QueryInterfaceCrossesBetweenOwnAndPlatformInterfaces) {
  IRef<IQvDOMDocument> Doc = QvCreateDOM("<r>t</r>");
  IRef<IQvDOMElement> E = Doc->GetRootNode();
  IRef<IDOMElement> PE = Query<IDOMElement>(E.get());
  ASSERT_TRUE(PE);
  // Two routes to the platform interface, the query and QvDOMPlatformNode on the model node, must
  // end at the same adapter.
  EXPECT_EQ(static_cast<IDOMNode*>(PE.get()), QvDOMPlatformNode(QvDOMNodeOf(E.get())).get());
  EXPECT_TRUE(Query<IDOMPersist>(E.get()));
  // The way back returns the very pointer the test started from, not a second wrapper around the
  // node.
  IRef<IQvDOMElement> Back = Query<IQvDOMElement>(PE.get());
  EXPECT_EQ(Back.get(), E.get());
  EXPECT_TRUE(Query<IQvDOMNode>(Query<IDOMNodeSelect>(PE.get()).get()));
  // the model object answers both kinds too
  TQvDOMNode* T = QvDOMNodeOf(E.get())->FirstChild();
  void* Raw = nullptr;
  ASSERT_EQ(T->QueryInterface(IDOMText::IID, &Raw), S_OK);
  IRef<IDOMText> PT;
  // PT takes over the reference that Raw received, so Raw must not be released separately.
  PT.Attach(static_cast<IDOMText*>(Raw));
  EXPECT_TRUE(Query<IQvDOMText>(PT.get()));
  // what a node kind lacks stays refused, either way
  (void)Query<IDOMElement>(Query<IQvDOMText>(PT.get()).get(), E_NOINTERFACE);
  (void)Query<IQvDOMElement>(PT.get(), E_NOINTERFACE);
  (void)Query<IDOMDocumentFragment>(PE.get(), E_NOINTERFACE);
  // asked of a model object that has no interface object yet
  TQvDOMElement* Root = QvDOMNodeOf(E.get())->GetDOMDocument()->RootNode();
  TQvDOMNode* Fresh = Root->AddComment("c");
  // Raw still holds the text node's pointer from before, so finding null afterwards proves that a
  // refused query clears its output.
  EXPECT_EQ(Fresh->QueryInterface(IDOMElement::IID, &Raw), E_NOINTERFACE);
  EXPECT_EQ(Raw, nullptr);
  // This text node belongs to no document, so nothing else releases it and the test frees it by
  // hand. The refused query must therefore leave the object alive.
  auto* Free = new TQvDOMText;
  EXPECT_EQ(Free->QueryInterface(IDOMAttr::IID, &Raw), E_NOINTERFACE);
  Free->Free();
  // The comment is still in the tree, so the refused query did not destroy the node it was asked
  // of.
  EXPECT_EQ(QvDOMGetXML(Root, false), "<r>t<!--c--></r>");
  IRef<IDOMDocument> PD = Query<IDOMDocument>(Doc.get());
  ASSERT_TRUE(PD);
  EXPECT_EQ(Query<IQvDOMDocument>(PD.get()).get(), Doc.get());
}

TEST(TQvDOMPlatformPersist, LoadOnAnElementSetsItsContent) {
  IRef<IQvDOMDocument> Doc = QvCreateDOM("<r>t<a/></r>");
  IRef<IDOMPersist> P = Query<IDOMPersist>(Doc->GetRootNode().get());
  ASSERT_TRUE(P);
  bool Ok = false;
  // An element accepts a fragment with two top elements, which a whole document could not hold.
  // The old element a goes, while the text t stays in front.
  ASSERT_EQ(P->loadxml("<b/><c/>", Ok), S_OK);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Doc->GetXML(), "<r>t<b /><c /></r>");
  // load takes markup as well as a path. The second load replaces b and c in the same way and
  // again leaves t.
  ASSERT_EQ(P->load(Variant("<d/>"), Ok), S_OK);
  EXPECT_EQ(Doc->GetXML(), "<r>t<d /></r>");
}

TEST(TQvDOMPlatformPersist, LoadReportsFailures) {
  IRef<IDOMDocument> D = NewDocument();
  auto* P = dynamic_cast<IDOMPersist*>(D.get());
  bool Ok = true;
  EXPECT_EQ(P->load(Variant("<r><a/></r>"), Ok), S_OK);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Xml(D), "<r><a /></r>");

  // The address of a local keeps the name apart from others used at the same time in this process.
  const std::string Path = "/tmp/qv_platform_load_" + std::to_string(reinterpret_cast<std::uintptr_t>(&Ok)) + ".xml";
  { std::ofstream(Path) << "<f>1</f>"; }
  EXPECT_EQ(P->load(Variant(Path), Ok), S_OK);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Xml(D), "<f>1</f>");
  // Removing the file sets up the next check, which loads the same path and must fail.
  std::remove(Path.c_str());

  EXPECT_EQ(P->load(Variant(Path), Ok), E_UNEXPECTED) << "a missing file is a failure";
  // Ok was true after the previous load, so the failing call itself has to write false.
  EXPECT_FALSE(Ok);
  EXPECT_EQ(P->load(Variant("<r><a></r"), Ok), E_UNEXPECTED) << "so is text that does not parse";
  EXPECT_FALSE(Ok);
  EXPECT_EQ(P->loadxml("/etc/hostname", Ok), E_UNEXPECTED) << "loadxml never opens a file";

  // 65001 is the code page number of UTF-8. The loads that failed before do not stop the same
  // document from loading again.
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
  // The path is relative to the node it is asked of, so a finds the children of the root.
  EXPECT_EQ(S->selectNodes("a")->length(), 2);
  EXPECT_EQ(S->selectNode("b")->nodeName(), "b");
  IRef<IDOMNode> None;
  // No match is a failed result in this form, not success with an empty node.
  EXPECT_EQ(S->selectNode("zz", None), E_UNEXPECTED);
  IRef<IDOMNodeList> Children = D->documentElement()->childNodes();
  EXPECT_EQ(Children->length(), 3);
  EXPECT_EQ(Children->item(2)->nodeName(), "b");
  IRef<IDOMNode> Bad;
  // With three children the valid positions are 0 to 2.
  EXPECT_EQ(Children->get_item(7, Bad), E_UNEXPECTED);
}

}  // namespace

namespace {

// The cast is unchecked, so D must really be a document's adapter. The pointer is borrowed and
// lasts only as long as the document does.
TQvDOMDocument* ModelOf(const IRef<IDOMDocument>& D) {
  return static_cast<TQvDOMDocument*>(QvDOMPlatformModel(D.get()));
}

// Gives null when the object has no IDOMPersist. No reference is added, so the caller must hold
// the node while using the result.
IDOMPersist* Persist(IInterface* N) { return dynamic_cast<IDOMPersist*>(N); }

// Copies the whole buffer wherever the stream stands. The explicit length matters for UTF-16,
// whose zero bytes would otherwise end the string early.
std::string Bytes(const TMemoryStream& S) {
  return std::string(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.GetSize()));
}

// ASCII text with "é" as UTF-16LE bytes.
std::string UTF16LE(std::string_view Ascii) {
  std::string R;
  for (std::size_t I = 0; I < Ascii.size(); ++I) {
    // Near the end of the string compare sees fewer than two bytes and simply does not match. For
    // h followed by é the result is 68 00 E9 00.
    if (Ascii.compare(I, 2, "\xC3\xA9") == 0) {
      R += "\xE9";
      // Appended as a character, because a string literal holding only a zero would add nothing.
      R += '\0';
      // The é used two input bytes; the loop itself steps over just one of them.
      ++I;
    } else {
      R += Ascii[I];
      R += '\0';
    }
  }
  return R;
}

// The process id separates test runs in parallel and the key's address separates uses within one
// run. Only a name is made, not a file.
std::string TempPath(const void* Key, std::string_view Ext) {
  return "/tmp/qv_platform_" + std::to_string(::getpid()) + "_" + std::to_string(reinterpret_cast<std::uintptr_t>(Key)) +
         std::string(Ext);
}

// Binary mode keeps the bytes as written. A file that cannot be opened reads as an empty string.
std::string FileBytes(const std::string& Path) {
  std::ifstream F(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(F), {});
}

TEST(TQvDOMPlatformPersist, SaveToStreamWritesTheDocumentEncoding) {
  struct {
    const char* Encoding;  // nullptr: none set
    // Document is what saving the whole document gives, Root what saving its root element gives.
    // The XML declaration belongs to the first only. The é shows the encoding: C3 A9 in UTF-8, E9
    // 00 in UTF-16, E9 in ISO-8859-1.
    std::string Document, Root;
  } const Cases[] = {
      {nullptr, "<r a=\"1\">h\xC3\xA9</r>", "<r a=\"1\">h\xC3\xA9</r>"},
      {"UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"1\">h\xC3\xA9</r>", "<r a=\"1\">h\xC3\xA9</r>"},
      {"UTF-16", UTF16LE("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r a=\"1\">h\xC3\xA9</r>"),
       UTF16LE("<r a=\"1\">h\xC3\xA9</r>")},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a=\"1\">h\xE9</r>", "<r a=\"1\">h\xE9</r>"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Encoding ? C.Encoding : "none");
    IRef<IDOMDocument> D = Parsed("<r a=\"1\">h\xC3\xA9</r>");
    // The encoding is set on the model after parsing, so it affects only how the text is written.
    // Without one there is no declaration and the bytes are UTF-8.
    if (C.Encoding) ModelOf(D)->SetEncoding(C.Encoding);

    TMemoryStream Out;
    ASSERT_EQ(Persist(D.get())->saveToStream(&Out), S_OK);
    EXPECT_EQ(Bytes(Out), C.Document) << "no byte-order mark, not formatted";

    TMemoryStream Com;
    // The adapter only borrows Com, which is still read after the adapter is gone.
    ASSERT_EQ(Persist(D.get())->saveToStream(IRef<IStream>(new TStreamAdapter(&Com))), S_OK);
    EXPECT_EQ(Bytes(Com), C.Document) << "the COM stream gets the same bytes";

    TMemoryStream Root;
    // The temporary root reference lives until the end of the statement, which is long enough for
    // the borrowed IDOMPersist pointer.
    ASSERT_EQ(Persist(D->documentElement().get())->saveToStream(&Root), S_OK);
    EXPECT_EQ(Bytes(Root), C.Root) << "a node writes in its document's encoding";

    // The address of the table row is the key, so each row gets its own file.
    const std::string Path = TempPath(&C, ".xml");
    ASSERT_EQ(Persist(D.get())->save(Variant(Path)), S_OK);
    EXPECT_EQ(FileBytes(Path), C.Document);
    std::remove(Path.c_str());
  }
}

// A COM stream whose copy delivers one byte less than its size.
class TShortCopyStream : public TStreamAdapter {
public:
  using TStreamAdapter::TStreamAdapter;
  // The shortfall shows in the byte counts, which the loader must compare with the size. Count has
  // to be above 0: it is unsigned, and 0 less 1 would wrap to a huge value.
  HRESULT CopyTo(const IRef<IStream>& Dest, UInt64 Count, UInt64& BytesRead, UInt64& BytesWritten) noexcept override {
    return TStreamAdapter::CopyTo(Dest, Count - 1, BytesRead, BytesWritten);
  }
};

// A COM stream that takes at most 3 bytes per write.
class TShortWriteStream : public TStreamAdapter {
public:
  using TStreamAdapter::TStreamAdapter;
  // A writer must look at BytesWritten to notice: of an 8-byte text, the first call takes 3. The
  // explicit Cardinal gives min one type for both arguments.
  HRESULT Write(const void* Buffer, Cardinal Count, Cardinal& BytesWritten) noexcept override {
    return TStreamAdapter::Write(Buffer, std::min<Cardinal>(Count, 3), BytesWritten);
  }
};

TEST(TQvDOMPlatformPersist, ComStreams) {
  IRef<IDOMDocument> D = Parsed("<old/>");
  IDOMPersist* P = Persist(D.get());
  TQvStringStream In("<c>\xC3\xA9</c>", 65001);
  In.SetPosition(In.GetSize());  // read from the start wherever the stream stands
  bool Ok = false;
  EXPECT_EQ(P->loadFromStream(IRef<IStream>(new TStreamAdapter(&In)), Ok), S_OK);
  EXPECT_TRUE(Ok);
  EXPECT_EQ(Xml(D), "<c>\xC3\xA9</c>") << "the document's content is replaced, read as UTF-8";

  struct {
    IRef<IStream> Stream;
    const char* Why;
  } const Refused[] = {
      {IRef<IStream>(new TShortCopyStream(&In)), "a copy short of the size"},
      {IRef<IStream>(nullptr), "no stream"},
  };
  for (const auto& C : Refused) {
    // Reset on every round so that the false seen below comes from this call and not from the one
    // before.
    Ok = true;
    EXPECT_EQ(P->loadFromStream(C.Stream, Ok), E_UNEXPECTED) << C.Why;
    EXPECT_FALSE(Ok) << C.Why;
    // The old content survives, so the copy has to be checked before the document is touched.
    EXPECT_EQ(Xml(D), "<c>\xC3\xA9</c>") << C.Why << ": nothing is loaded";
  }

  TMemoryStream Out;
  EXPECT_EQ(P->saveToStream(IRef<IStream>(new TShortWriteStream(&Out))), E_UNEXPECTED)
      << "a stream that takes less than the text is a failure";
  EXPECT_EQ(P->saveToStream(IRef<IStream>()), E_UNEXPECTED);
  // The cast selects the TStream overload, since a bare nullptr could also stand for an empty
  // IStream reference.
  EXPECT_EQ(P->saveToStream(static_cast<TStream*>(nullptr)), E_UNEXPECTED);
}

// A derived document (as the service layer's messages are) sees every load that the
// platform interfaces run.
class TCountingDocument : public TQvDOMDocument {
public:
  int Loads = 0;
  // Counts and does nothing else; the inherited hook is not called.
  void DoXMLLoaded() override { ++Loads; }
};

TEST(TQvDOMPlatformPersist, LoadsReachTheDocumentsLoadedHook) {
  auto* Model = new TCountingDocument;
  // The model is on the heap and is to go with its last reference. N holds it for the whole test,
  // which keeps both Model and the borrowed P valid.
  Model->SetAutoDestroy(true);
  IRef<IDOMNode> N = QvDOMPlatformNode(Model);
  IDOMPersist* P = Persist(N.get());
  bool Ok = false;
  ASSERT_EQ(P->loadxml("<a/>", Ok), S_OK);
  TQvStringStream S("<b/>", 65001);
  ASSERT_EQ(P->loadFromStream(&S, Ok), S_OK);
  S.SetPosition(0);
  ASSERT_EQ(P->loadFromStream(IRef<IStream>(new TStreamAdapter(&S)), Ok), S_OK);
  const std::string Path = TempPath(Model, ".xml");
  { std::ofstream(Path) << "<f/>"; }
  ASSERT_EQ(P->load(Variant(Path), Ok), S_OK);
  std::remove(Path.c_str());
  // One for each route: text, TStream, COM stream and file.
  EXPECT_EQ(Model->Loads, 4);
  EXPECT_EQ(Model->GetDocumentURI(), Path) << "a file load remembers where the document came from";
  EXPECT_EQ(Model->GetXML(), "<f />");
  EXPECT_EQ(P->asyncLoadState(), static_cast<int>(lsLoaded));
}

TEST(TQvDOMPlatformNodes, NamespaceAttributes) {
  IRef<IDOMDocument> D = Parsed(R"(<r xmlns:p="urn:p" p:a="1"/>)");
  IRef<IDOMElement> R = D->documentElement();
  EXPECT_EQ(R->getAttributeNS("urn:p", "a"), "1");
  DOMString Value;
  // The failed result separates a missing attribute from one that is present but empty.
  EXPECT_EQ(R->getAttributeNS("urn:p", "zz", Value), E_UNEXPECTED) << "a missing attribute fails";
  IRef<IDOMAttr> Node;
  EXPECT_EQ(R->getAttributeNodeNS("urn:q", "a", Node), E_UNEXPECTED);
  EXPECT_EQ(R->getAttributeNodeNS("urn:p", "a")->value(), "1");

  // p:a already exists, so its value changes in place and it keeps its position, unlike the node
  // replacements in AttributesNeverDuplicate.
  OleCheck(R->setAttributeNS("urn:p", "p:a", "2"));
  OleCheck(R->setAttributeNS("urn:q", "q:b", "3"));
  EXPECT_EQ(Xml(D), R"(<r xmlns:p="urn:p" p:a="2" xmlns:q="urn:q" q:b="3" />)")
      << "an undeclared URI is declared right before the new attribute";
  EXPECT_TRUE(R->hasAttributeNS("urn:q", "b"));
}

TEST(TQvDOMPlatformNodes, ElementListsAreTheModelsLists) {
  IRef<IDOMDocument> D = Parsed(R"(<a xmlns:p="urn:p"><a><p:a/><B/></a><b/></a>)");
  IRef<IDOMElement> Root = D->documentElement();
  // The root's first child is its xmlns:p attribute, so the inner a is the sibling after it. The
  // cast gives null for a node that is not an element, which the next check catches.
  IRef<IDOMElement> Inner = dynamic_cast<IDOMElement*>(Root->firstChild()->nextSibling().get());
  ASSERT_TRUE(Inner);
  struct {
    IDOMElement* From;  // nullptr: the document
    std::string_view URI, Name;
    int Count;
    const char* Why;
  } const Cases[] = {
      {nullptr, "", "a", 2, "by qualified name: p:a is not a"},
      {nullptr, "", "b", 2, "names ignore case as the document's collation does"},
      {nullptr, "", "*", 4, "* matches the names without prefix"},
      {Inner.get(), "", "a", 1, "the element itself counts"},
      {nullptr, "urn:p", "a", 1, "by namespace and local name"},
      {Root.get(), "urn:p", "a", 1, "below the element"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    IRef<IDOMNodeList> L;
    // An empty URI selects the lookup by qualified name; otherwise the namespace form runs.
    if (C.URI.empty())
      L = C.From ? C.From->getElementsByTagName(C.Name) : D->getElementsByTagName(C.Name);
    else
      L = C.From ? C.From->getElementsByTagNameNS(C.URI, C.Name) : D->getElementsByTagNameNS(C.URI, C.Name);
    EXPECT_EQ(L->length(), C.Count);
  }
  EXPECT_EQ(NewDocument()->getElementsByTagName("*")->length(), 0) << "a document without root";
}

TEST(TQvDOMPlatformNodes, RefusedReplacementKeepsTheOldChild) {
  IRef<IDOMDocument> D = Parsed("<r><a/><b/></r>");
  IRef<IDOMElement> R = D->documentElement();
  IRef<IDOMNode> A = R->firstChild();
  IRef<IDOMNode> Out;
  struct {
    IRef<IDOMNode> New;
    const char* Why;
  } const Cases[] = {
      {IRef<IDOMNode>(), "no new child"},
      {IRef<IDOMNode>(R), "an ancestor"},
      {IRef<IDOMNode>(D), "a document"},
  };
  for (const auto& C : Cases) {
    // All rows reuse the same A, so a refusal must leave it in place. That requires the new child
    // to be checked before the old one is taken out.
    EXPECT_EQ(R->replaceChild(C.New, A, Out), E_UNEXPECTED) << C.Why;
    EXPECT_EQ(Xml(D), "<r><a /><b /></r>") << C.Why;
  }
  IRef<IDOMNode> B = A->nextSibling();
  // B is already a child of R, so it is moved and not copied: a, b becomes just b.
  EXPECT_EQ(R->replaceChild(B, A, Out), S_OK);
  EXPECT_EQ(Xml(D), "<r><b /></r>") << "a sibling takes the old child's place";
  IRef<IDOMNode> Root;
  // A document has a single root, so replacing it has to remove r before s can stand there.
  EXPECT_EQ(D->replaceChild(D->createElement("s"), R, Root), S_OK);
  EXPECT_EQ(D->documentElement()->nodeName(), "s") << "a new root";
}

TEST(QvDOMStartupHooks, ValuePathsRunFromTheRoot) {
  IRef<IInterface> D = CreateXMLDocHook(R"(<r xmlns:p="urn:p"><p:Item>5</p:Item></r>)");
  struct {
    std::string_view Path;
    // /R/item reaches p:Item because case and prefix are ignored. A path without a leading slash
    // starts at the root's children, so item finds the same node, and /x/item fails on the root's
    // name.
    const char* Value;  // nullptr: Unassigned
  } const Cases[] = {{"/R/item", "5"}, {"item", "5"}, {"missing", nullptr}, {"/x/item", nullptr}};
  for (const auto& C : Cases) {
    const Variant V = GetXMLDocValueHook(D, C.Path);
    if (C.Value)
      EXPECT_EQ(V.AsString(), C.Value) << C.Path;
    else
      EXPECT_TRUE(VarIsEmpty(V)) << C.Path;
  }
  EXPECT_THROW((void)GetXMLDocValueHook(D, ""), EQvDomNotFound) << "the document refuses an empty path";
  // Unlike an empty path, a missing root is not an error: the value is simply unassigned.
  EXPECT_TRUE(VarIsEmpty(GetXMLDocValueHook(CreateXMLDocHook(""), "a"))) << "a document without root";
}

}  // namespace
