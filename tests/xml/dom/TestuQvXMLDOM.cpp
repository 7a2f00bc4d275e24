/*
 * Checks the DOM classes by building small trees, changing them and comparing names, values,
 * counts and exceptions. Each test makes its own nodes and shares no state with the others. Two
 * ways of holding nodes run through the file: raw pointers, whose creator calls Free unless a
 * parent or a reference has taken the node over, and IRef references, which keep a node alive
 * after its tree is gone. Statement order matters for that reason: a node taken out of its tree
 * without a reference may be gone by the next line. Several tests only touch or release memory and
 * leave it to the sanitizers to report a mistake.
 */
#include "Components/xml/dom/uQvXMLDOM.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;

namespace {

// Builds <root><a/>text<b/></root> in a document created with new (its creator frees it).
struct TTree {
  // Members are initialized in the order they are declared, so Doc has to come first. The order of
  // A, T and B also fixes the child order a, #text, b that the tests expect.
  TQvDOMDocument* Doc = new TQvDOMDocument;
  TQvDOMElement* Root = Doc->CreateRootNode("root");
  TQvDOMElement* A = Root->AddElement("a");
  TQvDOMText* T = Root->AddText("text");
  TQvDOMElement* B = Root->AddElement("b");
  // Only what still hangs in the document goes here. A node that a test has moved out of the tree
  // has to be freed by that test or by a reference.
  ~TTree() { FreeObj(Doc); }
};

// The walk follows the sibling chain, so attributes are listed too, ahead of the content. Nodes
// without a name of their own show up under a fixed one, such as #text.
std::vector<std::string> ChildNames(TQvDOMNode* N) {
  std::vector<std::string> R;
  for (TQvDOMNode* C = N->FirstChild(); C; C = C->NextSibling()) R.push_back(C->GetQualifiedName());
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------
// Lifetime
// ---------------------------------------------------------------------------
TEST(TQvDOMLifetime, InterfaceOutlivesDocument) {
  auto* Doc = new TQvDOMDocument;
  TQvDOMElement* Root = Doc->CreateRootNode("root");
  TQvDOMElement* Item = Root->AddElement("item");
  Item->AddElement("child");
  Root->AddElement("other");
  // The reference is taken on an inner node, not on the root, so that the test covers what happens
  // to the nodes above it as well as those below.
  IRef<IQvDOMElement> I = Item->As<IQvDOMElement>();
  Doc->Free();  // allowed: only the tree's own interface objects refer to it
  EXPECT_EQ(I->GetQualifiedName(), "item");
  EXPECT_EQ(I->ElementCount(), 1);
  // The element's top ancestor below the document is now parentless, and alive.
  IRef<IQvDOMNode> P = I->ParentNode();
  ASSERT_TRUE(P);
  EXPECT_EQ(P->GetQualifiedName(), "root");
  EXPECT_FALSE(P->ParentNode());
  EXPECT_FALSE(I->Document());
  // P goes first so that the last release comes from the inner element. Its parent has to be freed
  // along with it, although nothing refers to that parent directly any more.
  P = nullptr;
  I = nullptr;  // frees the detached subtree (LeakSanitizer checks)
}

TEST(TQvDOMLifetime, DocumentUsedThroughInterfacesDiesWithLastReference) {
  auto* Doc = new TQvDOMDocument;
  // This passes ownership from the creator to the references, which is why the test has no call to
  // Free. Without it the document would outlive its last reference.
  Doc->SetAutoDestroy(true);
  IRef<IQvDOMDocument> D = Doc->As<IQvDOMDocument>();
  // The references to r and x are temporaries that end with this statement. From here on only D
  // and Leaf hold the tree.
  IRef<IQvDOMElement> Leaf = D->CreateRootNode("r")->AddElement("x")->AddElement("y");
  D = nullptr;  // the leaf keeps the whole tree alive
  EXPECT_EQ(Leaf->ParentNode()->GetQualifiedName(), "x");
  ASSERT_TRUE(Leaf->Document());
  EXPECT_EQ(Leaf->Document()->GetRootNode()->GetQualifiedName(), "r");
  Leaf = nullptr;  // frees document and tree
}

TEST(TQvDOMLifetime, RemovingChildFreesUnlessHeld) {
  TTree F;
  F.Root->RemoveChild(F.A);  // nobody holds it: freed at once (ASan would catch reuse)
  EXPECT_EQ(ChildNames(F.Root), (std::vector<std::string>{"#text", "b"}));
  // The parent's counters have to follow as well, not just its sibling chain: T was the only
  // character node, so CharNodeCount drops from 1 to 0.
  F.T->Free();  // freeing a child directly unlinks it from its parent
  EXPECT_EQ(ChildNames(F.Root), (std::vector<std::string>{"b"}));
  EXPECT_EQ(F.Root->CharNodeCount(), 0);
  // This reference must be taken before RemoveChild. Afterwards it would be too late, since an
  // unheld child is freed inside that call, as happened to A above.
  IRef<IQvDOMElement> B = F.B->As<IQvDOMElement>();
  F.Root->RemoveChild(F.B);
  EXPECT_EQ(F.Root->ElementCount(), 0);
  EXPECT_FALSE(B->ParentNode());
  EXPECT_EQ(B->GetQualifiedName(), "b");
  // A detached node still works as a parent. The new child belongs to it and is freed together
  // with it.
  B->AddElement("c");
  B = nullptr;  // the detached node goes with its last reference
}

TEST(TQvDOMLifetime, FreeRefusedWhileReferencedFromOutside) {
  auto* Doc = new TQvDOMDocument;
  Doc->CreateRootNode("r");
  {
    // The inner block limits the life of D. The second Free below succeeds only because this
    // reference has been released by then.
    IRef<IQvDOMDocument> D = Doc->As<IQvDOMDocument>();
    // The DOM exception class is caught ahead of the general one. The refusal must be a plain
    // Exception, and a handler for Exception placed first would hide the difference.
    try {
      Doc->Free();
      ADD_FAILURE() << "freed";
    } catch (const EQvDomException&) {
      ADD_FAILURE() << "wrong class";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), "An instance of TQvDOMDocument is destroyed while it's refcount is not 0!");
    }
    // Nothing was destroyed: the tree is intact.
    ASSERT_TRUE(D->GetRootNode());
    EXPECT_EQ(D->GetRootNode()->GetQualifiedName(), "r");
  }
  Doc->Free();  // the creator still owns it
}

TEST(TQvDOMLifetime, NodeOfCreatorIsNotFreedByInterfaceRelease) {
  // SetAutoDestroy is not called here, so the element stays with its creator. The reference in the
  // inner block comes and goes without freeing it, and the closing Free is required.
  auto* E = new TQvDOMElement;
  E->SetQualifiedName("loose");
  { IRef<IQvDOMElement> I = E->As<IQvDOMElement>(); }
  EXPECT_EQ(E->GetQualifiedName(), "loose");  // still valid
  E->Free();
}

TEST(TQvDOMLifetime, HeldNodeSurvivesParentFree) {
  auto* Parent = new TQvDOMElement;
  TQvDOMElement* Child = Parent->AddElement("child");
  IRef<IQvDOMElement> I = Child->As<IQvDOMElement>();
  // The parent is freed at once, while the held child is merely unlinked. The child then belongs
  // to I, so the test does not free it by hand.
  Parent->Free();
  EXPECT_FALSE(I->ParentNode());
  EXPECT_EQ(I->GetQualifiedName(), "child");
}

TEST(TQvDOMLifetime, QueryInterfaceAnswersByKind) {
  TTree F;
  IRef<IQvDOMElement> E = F.A->As<IQvDOMElement>();
  IRef<IQvDOMNode> N;
  ASSERT_TRUE(Supports<IQvDOMNode>(E, N));
  // The objects behind the references are compared, because pointers to two different interfaces
  // of one object need not be equal.
  EXPECT_EQ(ObjectOf(N.get()), ObjectOf(E.get()));  // one interface object
  void* P = nullptr;
  // QueryInterface reports a refusal through its result code, while As turns the same refusal into
  // EIntfCastError two lines below.
  EXPECT_EQ(F.T->QueryInterface(IQvDOMElement::IID, &P), E_NOINTERFACE);
  EXPECT_EQ(F.T->GetDOMImpl(), nullptr);  // a failed request leaves no interface object
  EXPECT_THROW(F.T->As<IQvDOMElement>(), EIntfCastError);
  EXPECT_TRUE(F.T->As<IQvDOMText>());
  EXPECT_TRUE(F.T->As<IQvDOMCharacterData>());
  // An interface that is no DOM node cannot stand for one.
  IRef<IQvDOMNodeList> L = F.Root->GetChildNodes()->As<IQvDOMNodeList>();
  EXPECT_THROW(QvDOMNodeOf(L.get()), EInvalidCast);
  // B has not been asked for an interface in this test, so there is no count to lower. The call
  // has to raise instead of counting below zero.
  EXPECT_THROW(F.B->_Release(), Exception);  // no interface object
}

TEST(TQvDOMLifetime, CloneDeepAndShallow) {
  TTree F;
  F.A->SetAttribute("id", "1");
  F.A->AddText("x & y");
  F.A->AddElement("sub")->AddComment("c");
  // A clone has no parent and no owner but the caller, so each copy made through the class is
  // freed by hand.
  TQvDOMNode* Shallow = F.A->CloneNode(false);
  EXPECT_EQ(Shallow->GetQualifiedName(), "a");
  EXPECT_EQ(Shallow->NodeCount(), 0);  // no attributes either
  EXPECT_EQ(Shallow->ParentNode(), nullptr);
  Shallow->Free();
  // CloneNode returns the base node type. The cast is valid because the copy has the same class as
  // its source, and A is an element.
  auto* Deep = static_cast<TQvDOMElement*>(F.A->CloneNode(true));
  EXPECT_EQ(ChildNames(Deep), (std::vector<std::string>{"id", "#text", "sub"}));
  EXPECT_EQ(Deep->GetAttribute("id"), "1");
  EXPECT_EQ(Deep->GetNodeValue(), "x & y");
  EXPECT_EQ(Deep->FirstElement()->FirstChild()->GetNodeValue(), "c");
  Deep->Free();
  // Through the interface the copy belongs to the interface.
  IRef<IQvDOMNode> Copy;
  // The count of 3 checked below covers the direct children a, #text and b. The attribute, text
  // and element inside a are copied too but belong to the level beneath.
  F.Root->As<IQvDOMElement>()->CloneNode(true, Copy);
  ASSERT_TRUE(Copy);
  EXPECT_EQ(Copy->NodeCount(), 3);
  Copy = nullptr;
  EXPECT_THROW(F.Doc->CloneNode(true), EQvDomNotSupported);
}

TEST(TQvDOMLifetime, ReparentingMovesNodesAndReferences) {
  TTree F;
  // This reference serves twice: it shows that an interface follows its node to a new parent, and
  // it keeps A alive once its tree is freed near the end.
  IRef<IQvDOMElement> AI = F.A->As<IQvDOMElement>();
  F.B->AppendChild(F.A);  // taken from root, not freed
  EXPECT_EQ(ChildNames(F.Root), (std::vector<std::string>{"#text", "b"}));
  EXPECT_EQ(AI->ParentNode()->GetQualifiedName(), "b");
  EXPECT_EQ(F.A->GetDOMDocument(), F.Doc);
  // At this point root contains b and b contains a. Putting root or a itself below a would close a
  // ring, so both are refused.
  EXPECT_THROW(F.A->AppendChild(F.Root), EQvDomHierarchyRequest);
  EXPECT_THROW(F.A->AppendChild(F.A), EQvDomHierarchyRequest);
  auto* Other = new TQvDOMElement;
  // Other belongs to no document, and A sits two levels below it. The change of document must
  // therefore reach the whole subtree, not just the node that was moved.
  Other->AppendChild(F.B);  // a subtree leaves the document
  EXPECT_EQ(F.A->GetDOMDocument(), nullptr);
  EXPECT_EQ(AI->ParentNode()->GetQualifiedName(), "b");
  // A and B are no longer part of the fixture's tree, so its destructor does not touch them. They
  // go when AI is released.
  Other->Free();  // A is held, so its parent B is held too: detached, alive
  EXPECT_EQ(AI->ParentNode()->GetQualifiedName(), "b");
  EXPECT_FALSE(AI->ParentNode()->ParentNode());
}

TEST(TQvDOMLifetime, Refusals) {
  TTree F;
  auto* PI = new TQvDOMProcessingInstruction;
  // The node is attached before the refused calls, so the fixture frees it whichever way they end.
  F.Root->AppendChild(PI);
  try {
    PI->SetNodeValue("x");
    ADD_FAILURE();
  } catch (const EQvDomNotSupported& E) {
    EXPECT_EQ(E.Message(), "The SetNodeValue is not supported by the TQvDomNode");
  }
  try {
    PI->SetInnerXML("x");
    ADD_FAILURE();
  } catch (const EQvDomNotSupported& E) {
    EXPECT_EQ(E.Message(), "The SetInnerXML is not supported by the TQvDomNode");
  }
  try {
    F.Doc->CreateRootNode("again");
    ADD_FAILURE();
  } catch (const EQvDomException& E) {
    EXPECT_EQ(E.Message(), "This DOM document already contains a rootnode!");
  }
  auto* Stranger = new TQvDOMElement;
  // RemoveChild accepts direct children only. Stranger has no parent, and "deep" is a grandchild
  // of root. A refused call frees nothing: Stranger is freed by hand, and "deep" goes with the
  // tree.
  EXPECT_THROW(F.Root->RemoveChild(Stranger), EAssertionFailed);
  EXPECT_THROW(F.Root->RemoveChild(F.A->AddElement("deep")), EAssertionFailed);
  Stranger->Free();
  // From here on F.Root, F.A, F.T and F.B must not be used. The fixture's destructor needs only
  // Doc, which stays valid.
  F.Doc->Clear();
  EXPECT_EQ(F.Doc->RootNode(), nullptr);
  EXPECT_NO_THROW(F.Doc->CreateRootNode("fresh"));
}

// ---------------------------------------------------------------------------
// Names and options
// ---------------------------------------------------------------------------
TEST(TQvDOMNode, QualifiedNamesSplitAtFirstColon) {
  // The full name must come back exactly as it was set, even where the parts cannot tell: "plain"
  // and ":x" both have an empty prefix, yet only the second one has a colon.
  struct TCase { const char* Name; const char* Prefix; const char* Local; } Cases[] = {
      {"a:b:c", "a", "b:c"}, {"plain", "", "plain"}, {":x", "", "x"}, {"p:", "p", ""}};
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    TQvDOMElement E;
    E.SetQualifiedName(C.Name);
    EXPECT_EQ(E.GetPrefix(), C.Prefix);
    EXPECT_EQ(E.GetLocalName(), C.Local);
    EXPECT_EQ(E.GetQualifiedName(), C.Name);
  }
  TQvDOMElement E;
  E.SetQualifiedName("p:item");
  // Changing the prefix replaces what stands before the colon and keeps the local name. An empty
  // prefix also drops the colon, which gives "item" and not ":item".
  E.SetPrefix("q");
  EXPECT_EQ(E.GetQualifiedName(), "q:item");
  E.SetPrefix("");
  EXPECT_EQ(E.GetQualifiedName(), "item");
}

TEST(TQvDOMNode, OptionsAndDefaults) {
  // Each option is one bit: 16 is bit 4 alone, and 34 is 32 + 2, bits 5 and 1. Giving these
  // options other positions would change the sums and fail here.
  EXPECT_EQ(TQvDOMSelectOptions({soLocalName}).Bits(), 16u);
  EXPECT_EQ(TQvDOMSelectOptions({soCreate, soQualifiedName}).Bits(), 34u);
  EXPECT_STREQ(QvDOMNodeTypes[ntProcessingInstruction], "ProcessingInstruction");
  TQvDOMElement E;
  // A loose element has no document to ask, so these are the defaults that apply without one.
  EXPECT_FALSE(E.GetCaseSensitive());
  EXPECT_EQ(E.GetSelectMatchOption(), soQualifiedName);
  TQvDOMDocument D;
  EXPECT_EQ(D.GetSelectCheckOption(), coRaise);
}

TEST(TQvDOMNode, SiblingsAndPlacement) {
  TTree F;
  EXPECT_EQ(F.A->NextSibling(), F.T);
  EXPECT_EQ(F.B->NextSibling(), nullptr);
  EXPECT_EQ(F.Doc->RootNode()->NextSibling(), nullptr);
  TQvDOMComment* C = F.Doc->AddComment("trailer");
  EXPECT_EQ(F.Root->NextSibling(), C);  // the root's sibling in the document
  // UseRef selects the text node, the middle child, as the reference. Before and after it are then
  // different places from first and last, so a mix-up of the four positions shows.
  struct TCase { TQvDOMPosition Pos; bool UseRef; std::vector<std::string> Order; } Cases[] = {
      {rdpFirst, false, {"n", "a", "#text", "b"}},
      {rdpLast, false, {"a", "#text", "b", "n"}},
      {rdpBefore, false, {"n", "a", "#text", "b"}},  // nil reference: first
      {rdpAfter, false, {"a", "#text", "b", "n"}},   // nil reference: last
      {rdpBefore, true, {"a", "n", "#text", "b"}},
      {rdpAfter, true, {"a", "#text", "n", "b"}},
  };
  for (const auto& K : Cases) {
    SCOPED_TRACE(static_cast<int>(K.Pos));
    // A new node is needed in each round, because RemoveChild at the end of the loop frees it.
    // That removal also restores the order a, #text, b for the next case.
    auto* N = new TQvDOMElement;
    N->SetQualifiedName("n");
    F.Root->AddChild(N, K.UseRef ? F.T : nullptr, K.Pos);
    EXPECT_EQ(ChildNames(F.Root), K.Order);
    // The element list follows document order.
    std::vector<std::string> Elems, Expected;
    for (TQvDOMNode* E : *F.Root->GetElements()) Elems.push_back(E->GetQualifiedName());
    // The expected elements come from the case's own order with the text left out: a, n, #text, b
    // becomes a, n, b.
    for (const auto& Name : K.Order)
      if (Name != "#text") Expected.push_back(Name);
    EXPECT_EQ(Elems, Expected);
    F.Root->RemoveChild(N);
  }
  // Attributes stand before the content, whatever order they are added in.
  F.Root->SetAttribute("x", "1");
  EXPECT_EQ(F.Root->FirstChild()->GetQualifiedName(), "x");
  EXPECT_EQ(F.Root->FirstAttribute()->NextSibling(), F.A);  // attributes count as siblings
}

// ---------------------------------------------------------------------------
// Character data
// ---------------------------------------------------------------------------
TEST(TQvDOMCharacterData, StoredFormsAndValues) {
  TQvDOMElement E;
  TQvDOMText* T = E.AddText("<a & 'b' \"c\">");
  // Text escapes both kinds of quotes besides the ampersand and the angle brackets. An attribute
  // value escapes the double quote but leaves the apostrophe alone, as the attribute case below
  // shows.
  EXPECT_EQ(T->GetStoredValue(), "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;");
  EXPECT_EQ(T->GetNodeValue(), "<a & 'b' \"c\">");
  // A text node gives its content through GetNodeValue only. GetText collects the text nodes below
  // a node, and there are none here.
  EXPECT_EQ(T->GetText(), "");
  TQvDOMComment* C = E.AddComment("<a & b>");
  EXPECT_EQ(C->GetStoredValue(), "<a & b>");
  TQvDOMCDATA* D = E.AddCDATA("x<y");
  EXPECT_EQ(D->GetStoredValue(), "x<y");
  TQvDOMAttribute* A = E.AddAttribute("v");
  A->SetNodeValue("say \"hi\" 'there'");
  EXPECT_EQ(A->GetStoredValue(), "say &quot;hi&quot; 'there'");
  EXPECT_EQ(A->GetNodeValue(), "say \"hi\" 'there'");
  // Stored escaped text reads decoded, and edits keep it escaped.
  auto* Amp = new TQvDOMText;
  E.AppendChild(Amp);
  // SetStoredValue takes the escaped form as it is. AddText would have escaped the ampersand a
  // second time, so the node is made by hand.
  Amp->SetStoredValue("a&amp;b");
  EXPECT_EQ(Amp->GetNodeValue(), "a&b");
  Amp->AppendStr("!");
  EXPECT_EQ(Amp->GetStoredValue(), "a&amp;b!");
}

TEST(TQvDOMCharacterData, PositionsCountCodePoints) {
  // Positions start at 1, and a count that runs past the end is cut: deleting 9 from position 5 of
  // "abcdef" leaves "abcd". Offset 0 differs by operation: a substring reads from the start, so
  // (0, 2) gives "ab", but a deletion does nothing. Inserting far beyond the end appends, and
  // replacing 0 characters is an insertion.
  struct TCase { const char* Op; Integer Offset; Integer Count; const char* Data; const char* Result; } Cases[] = {
      {"sub", 1, 3, "", "abc"},      {"sub", 5, 10, "", "ef"},       {"sub", 7, 1, "", ""},
      {"sub", 0, 2, "", "ab"},       {"ins", 1, 0, "X", "Xabcdef"},  {"ins", 99, 0, "X", "abcdefX"},
      {"ins", 3, 0, "X", "abXcdef"}, {"del", 0, 2, "", "abcdef"},    {"del", 2, 2, "", "adef"},
      {"del", 5, 9, "", "abcd"},     {"del", 7, 1, "", "abcdef"},    {"rep", 2, 3, "XY", "aXYef"},
      {"rep", 1, 0, "X", "Xabcdef"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(std::string(C.Op) + " " + std::to_string(C.Offset));
    TQvDOMText T;
    T.SetNodeValue("abcdef");
    std::string Op = C.Op;
    if (Op == "sub") { EXPECT_EQ(T.Substring(C.Offset, C.Count), C.Result); }
    if (Op == "ins") { T.InsertStr(C.Offset, C.Data); EXPECT_EQ(T.GetNodeValue(), C.Result); }
    // The result is 0 even when the range matches nothing, so it does not tell whether anything
    // was deleted.
    if (Op == "del") { EXPECT_EQ(T.DeleteStr(C.Offset, C.Count), 0); EXPECT_EQ(T.GetNodeValue(), C.Result); }
    if (Op == "rep") { T.ReplaceStr(C.Offset, C.Count, C.Data); EXPECT_EQ(T.GetNodeValue(), C.Result); }
  }
  TQvDOMText U;
  U.SetNodeValue("\xC3\xA4\xF0\x9F\x98\x80z");  // a-umlaut, an emoji (non-BMP), z
  // The string takes 2 + 4 + 1 = 7 bytes but has three positions. Counting bytes would give 7 and
  // counting UTF-16 units 4, so either mistake shows.
  EXPECT_EQ(U.GetLength(), 3);
  EXPECT_EQ(U.Substring(2, 1), "\xF0\x9F\x98\x80");
  U.DeleteStr(1, 1);
  EXPECT_EQ(U.GetNodeValue(), "\xF0\x9F\x98\x80z");
}

TEST(TQvDOMCharacterData, SplitText) {
  TQvDOMElement E;
  TQvDOMText* T = E.AddText("hello");
  TQvDOMElement* After = E.AddElement("after");
  // Here the number says how many characters stay in the first node, unlike the positions of
  // Substring and InsertStr, which start at 1: 2 turns "hello" into "he" and "llo".
  TQvDOMText* R = T->SplitText(2);
  EXPECT_EQ(T->GetNodeValue(), "he");
  EXPECT_EQ(R->GetNodeValue(), "llo");
  EXPECT_EQ(T->NextSibling(), R);
  EXPECT_EQ(R->NextSibling(), After);
  TQvDOMCDATA* C = E.AddCDATA("a<b");
  TQvDOMText* S = C->SplitText(1);
  EXPECT_EQ(S->GetNodeType(), ntText);  // a plain text node, escaped again
  EXPECT_EQ(S->GetStoredValue(), "&lt;b");
  EXPECT_EQ(C->GetNodeValue(), "a");
  TQvDOMText Loose;
  // The second half has to be put next to the first, which needs a parent. A loose text has none,
  // so the split is refused.
  EXPECT_THROW(Loose.SplitText(1), EQvDomHierarchyRequest);
  IRef<IQvDOMText> I = T->As<IQvDOMText>();
  // T was cut to "he" above, so splitting after one character leaves "h" and returns "e".
  IRef<IQvDOMText> Tail = I->SplitTxt(1);
  EXPECT_EQ(Tail->GetNodeValue(), "e");
}

// ---------------------------------------------------------------------------
// Element values and text merge
// ---------------------------------------------------------------------------
TEST(TQvDOMElement, TextValuesAndMerge) {
  TQvDOMElement E;
  E.AddText("a");
  E.AddElement("child")->AddText("b");
  E.AddText("c");
  // GetText takes the element's own text first and then that of its child elements, so the result
  // is "acb" and not the document order "abc". GetNodeValue leaves the child elements out.
  EXPECT_EQ(E.GetText(), "acb");
  EXPECT_EQ(E.GetNodeValue(), "ac");
  E.AddCDATA("<d>");
  E.AddComment("skip");
  E.SetNodeValue("x&y");  // texts and comments go, CDATA stays
  EXPECT_EQ(E.GetNodeValue(), "<d>x&y");
  // The two are the kept CDATA section and the new text, which was added after it. That is why
  // "<d>" comes first in the value.
  EXPECT_EQ(E.CharNodeCount(), 2);

  // Each letter of Kinds adds one node: t a text, C a CDATA section, ! a comment, E an element.
  // Every node takes a number, text or not, so in "ttCtt" the CDATA section uses up 3 and the
  // second run reads t4t5.
  struct TCase { const char* Kinds; const char* Expected; } Cases[] = {
      {"ttt", "t:t1t2t3"},         // one run
      {"ttCtt", "t:t1t2|C|t:t4t5"},  // a CDATA section separates runs
      {"tt!t", "t:t1t2|!|t:t4"},   // so does a comment
      {"tEt", "t:t1|E|t:t3"},      // and an element
      {"t", "t:t1"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Kinds);
    TQvDOMElement M;
    int I = 0;
    for (const char* K = C.Kinds; *K; ++K) {
      std::string V = "t" + std::to_string(++I);
      if (*K == 't') M.AddText(V);
      if (*K == 'C') M.AddCDATA(V);
      if (*K == '!') M.AddComment(V);
      if (*K == 'E') M.AddElement(V);
    }
    M.NormalizeTextNodes();
    std::string Got;
    for (TQvDOMNode* N = M.FirstChild(); N; N = N->NextSibling()) {
      if (!Got.empty()) Got += "|";
      // Only text nodes print their value. For the others the letter is enough to show that they
      // still stand where they separated the runs.
      switch (N->GetNodeType()) {
        case ntText: Got += "t:" + N->GetNodeValue(); break;
        case ntCDATA: Got += "C"; break;
        case ntComment: Got += "!"; break;
        default: Got += "E"; break;
      }
    }
    EXPECT_EQ(Got, C.Expected);
  }
}

TEST(TQvDOMElement, CDATAByIndex) {
  TQvDOMElement E;
  // An index equal to the count makes a new section, so reading can change the tree. A larger one
  // raises: with one section present, 5 is out of range.
  TQvDOMCDATA* First = E.GetCDATA(0);  // one past the last: appended
  EXPECT_EQ(E.GetCDATACount(), 1);
  EXPECT_EQ(E.GetCDATA(0), First);
  try {
    E.GetCDATA(5);
    ADD_FAILURE();
  } catch (const EListError& X) {
    EXPECT_EQ(X.Message(), "There is no CDATA element with index 5!");
  }
}

// ---------------------------------------------------------------------------
// Namespaces
// ---------------------------------------------------------------------------
TEST(TQvDOMElement, NamespaceResolution) {
  TQvDOMDocument D;
  TQvDOMElement* R = D.CreateRootNode("r");
  R->SetAttribute("xmlns", "urn:default");
  R->SetAttribute("xmlns:p", "urn:p");
  TQvDOMElement* Plain = R->AddElement("plain");
  TQvDOMElement* Pre = R->AddElement("p:pre");
  // Nothing declares the prefix q. Such an element is accepted and reports an empty URI until a
  // declaration comes into scope, which happens at the end of this test.
  TQvDOMElement* Unbound = R->AddElement("q:x");
  TQvDOMElement* Undeclared = Plain->AddElement("inner");
  Undeclared->SetAttribute("xmlns", "");
  // The prefix xml is bound by the XML namespace rules themselves, so it resolves without a
  // declaration anywhere in the tree.
  TQvDOMAttribute* Lang = Pre->AddAttribute("xml:lang");
  TQvDOMAttribute* PA = Pre->AddAttribute("p:a");
  TQvDOMAttribute* NA = Pre->AddAttribute("a");
  struct TCase { TQvDOMNode* Node; const char* URI; } Cases[] = {
      {R, "urn:default"},
      {Plain, "urn:default"},  // the default namespace is inherited
      {Pre, "urn:p"},
      {Unbound, ""},
      {Undeclared, ""},  // xmlns="" takes the default away
      {Lang, "http://www.w3.org/XML/1998/namespace"},
      {PA, "urn:p"},
      {NA, ""},  // attributes without prefix are in no namespace
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Node->GetQualifiedName());
    EXPECT_EQ(C.Node->GetNamespaceURI(), C.URI);
  }
  // Declarations are found by their URI and shadowed by inner ones.
  Pre->SetAttribute("xmlns:p", "urn:inner");
  EXPECT_EQ(Pre->GetNamespaceURI(), "urn:inner");
  EXPECT_EQ(PA->GetNamespaceURI(), "urn:inner");
  TQvDOMAttrList* NS = Pre->GetNamespaces();
  // The list holds one entry for each prefix in scope: the default inherited from R and Pre's own
  // p. R's declaration of p is hidden by the inner one and does not appear as a third.
  ASSERT_EQ(NS->Count(), 2);
  EXPECT_EQ(NS->GetAttribute(0)->GetQualifiedName(), "xmlns");
  EXPECT_EQ(NS->GetAttribute(1)->GetNodeValue(), "urn:inner");
  // This search goes by URI, so R's declaration is still found from Pre although p itself now
  // resolves to "urn:inner" there.
  EXPECT_EQ(Pre->FindNamespace("urn:p"), R->FindAttribute("xmlns:p"));
  EXPECT_EQ(R->FindElement("urn:inner", "pre"), Pre);
  EXPECT_EQ(R->FindElement("urn:p", "pre"), nullptr);
  EXPECT_EQ(R->FindElement("urn:default", "plain"), Plain);
  // Renaming an attribute into a declaration takes effect at once.
  Unbound->AddAttribute("xmlns:zz")->SetNodeValue("urn:q");
  // The element is named q:x and had no URI so far. Renaming its only attribute from xmlns:zz to
  // xmlns:q binds that prefix.
  Unbound->FirstAttribute()->SetQualifiedName("xmlns:q");
  EXPECT_EQ(Unbound->GetNamespaceURI(), "urn:q");
}

TEST(TQvDOMElement, NamespaceDeclarationsOnAdd) {
  TQvDOMDocument D;
  TQvDOMElement* R = D.CreateRootNode("r");
  TQvDOMElement* E = R->AddElement("urn:x", "p:e");
  // FindAttribute is asked first because GetAttribute adds a missing attribute with an empty
  // value, and so cannot show that one was there.
  ASSERT_NE(E->FindAttribute("xmlns:p"), nullptr);
  EXPECT_EQ(E->GetAttribute("xmlns:p"), "urn:x");
  EXPECT_EQ(E->GetNamespaceURI(), "urn:x");
  TQvDOMElement* Same = E->AddElement("urn:x", "p:f");  // declared above: nothing new
  EXPECT_EQ(Same->AttributeCount(), 0);
  EXPECT_EQ(Same->GetNamespaceURI(), "urn:x");
  TQvDOMElement* Def = R->AddElement("urn:d", "d");
  EXPECT_EQ(Def->GetAttribute("xmlns"), "urn:d");
  TQvDOMElement* NoNS = Def->AddElement("", "plain");  // must leave the default namespace
  // The URI is read before GetAttribute is called, since that call would itself put an empty xmlns
  // on the element if it were missing.
  EXPECT_EQ(NoNS->GetNamespaceURI(), "");
  EXPECT_EQ(NoNS->GetAttribute("xmlns"), "");
  TQvDOMAttribute* A = R->AddAttribute("urn:a", "q:att");
  // The next line follows this pointer, so a missing declaration must end the test here.
  ASSERT_NE(A->PreviousAttribute(), nullptr);
  EXPECT_EQ(A->PreviousAttribute()->GetQualifiedName(), "xmlns:q");  // right before it
  EXPECT_EQ(A->GetNamespaceURI(), "urn:a");
  // Lookups by namespace with a check option.
  EXPECT_EQ(R->ElementByName("urn:none", "item", coReturnNil), nullptr);
  try {
    R->ElementByName("urn:none", "item", coRaise);
    ADD_FAILURE();
  } catch (const EQvDomNotFound& X) {
    EXPECT_EQ(X.Message(), "There is no child with the localname \"item\" and namespace \"urn:none\"!");
  }
  // No prefix is bound to "urn:none", so the new element gets a plain name and its own default
  // declaration. For "urn:a" below, the prefix in scope goes into the name instead and no
  // attribute is needed.
  TQvDOMElement* New = R->ElementByName("urn:none", "item", coCreate);
  EXPECT_EQ(New->GetQualifiedName(), "item");
  EXPECT_EQ(New->GetAttribute("xmlns"), "urn:none");
  TQvDOMElement* Q = R->ElementByName("urn:a", "item2", coCreate);  // xmlns:q is in scope
  EXPECT_EQ(Q->GetQualifiedName(), "q:item2");
  EXPECT_EQ(Q->AttributeCount(), 0);
}

TEST(TQvDOMElement, NamespaceKeptWhenMoved) {
  TQvDOMDocument D;
  TQvDOMElement* R = D.CreateRootNode("r");
  TQvDOMElement* Src = R->AddElement("src");
  Src->SetAttribute("xmlns:p", "urn:p");
  TQvDOMElement* Moved = Src->AddElement("p:m");
  TQvDOMElement* Dst = R->AddElement("dst");
  // Without this reference RemoveChild would free the element, and the lines after it would read
  // freed memory.
  IRef<IQvDOMElement> Hold = Moved->As<IQvDOMElement>();
  Src->RemoveChild(Moved);
  EXPECT_EQ(Moved->GetNamespaceURI(), "urn:p");  // remembered while detached
  // Dst has no declaration for p in scope. To keep its meaning the element takes its own xmlns:p
  // with it when it is attached.
  Dst->AppendChild(Moved);
  EXPECT_EQ(Moved->GetNamespaceURI(), "urn:p");  // declared where it landed
  EXPECT_EQ(Moved->GetAttribute("xmlns:p"), "urn:p");
  TQvDOMElement* Back = Src->AddElement("p:n");
  Dst->AppendChild(Back);  // moved directly, no declaration in scope either
  EXPECT_EQ(Back->GetNamespaceURI(), "urn:p");
  Src->AppendChild(Dst->AddElement("p:stay"));  // lands where p means the same
  EXPECT_EQ(Src->LastElement()->AttributeCount(), 0);
}

// ---------------------------------------------------------------------------
// xml:space
// ---------------------------------------------------------------------------
TEST(TQvDOMElement, PreserveSpace) {
  TQvDOMDocument D;
  TQvDOMElement* R = D.CreateRootNode("r");
  TQvDOMElement* Old = R->AddElement("old");
  TQvDOMElement* Own = R->AddElement("own");
  // An xml:space of its own cuts the element and what lies below it off from the setting of its
  // ancestors. That is why Own and "below" stay false in the table.
  Own->SetAttribute("xml:space", "default");
  EXPECT_FALSE(R->GetPreserveSpace());
  // The setting must reach Old, which existed before the call, as well as nodes added later.
  R->SetPreseveSpace(true);
  EXPECT_EQ(R->GetAttribute("xml:space"), "preserve");
  // The table is filled after the call above, so "later", "t" and "below" are created while it is
  // already in force and have to pick it up from their parents.
  struct TCase { TQvDOMNode* Node; bool Preserve; } Cases[] = {
      {R, true}, {Old, true}, {Own, false}, {R->AddElement("later"), true}, {R->AddText("t"), true},
      {Own->AddElement("below"), false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Node->GetQualifiedName());
    EXPECT_EQ(C.Node->GetPreserveSpace(), C.Preserve);
  }
  TQvDOMElement* Moved = Own->FirstElement();
  R->AppendChild(Moved);  // inherits where it lands
  EXPECT_TRUE(Moved->GetPreserveSpace());
  // Turning the setting off writes "default" and keeps the attribute, so the element still states
  // its own choice instead of inheriting one.
  R->SetPreseveSpace(false);
  EXPECT_EQ(R->GetAttribute("xml:space"), "default");
  EXPECT_FALSE(Old->GetPreserveSpace());
  TQvDOMText Loose;
  EXPECT_EQ(Loose.GetPreserveSpace(), DefaultPreserveCase);
}

// ---------------------------------------------------------------------------
// Node lists
// ---------------------------------------------------------------------------
TEST(TQvDOMNodeList, FreeListOperations) {
  TTree F;
  // A list that belongs to no node just refers to its entries. They stay where they are in the
  // tree, and the fixture still frees them.
  TQvDOMNodeList L;
  EXPECT_EQ(L.Next(F.A), nullptr);  // empty
  try {
    (void)L.Last();
    ADD_FAILURE();
  } catch (const EQvDomNotFound& E) {
    EXPECT_EQ(E.Message(), "Failed to get the first node!\nThe list contains no nodes.");
  }
  // The list grows as a; then b, a; then b, a, #text; and at last b, a, root, #text. Add takes the
  // reference and the position in either order.
  L.Add(F.A, rdpLast);
  L.Add(F.B, rdpBefore, F.T);  // reference not in the list: front
  L.Add(F.T, rdpAfter, F.Root);  // not in the list: end
  L.Add(F.Root, F.A, rdpAfter);
  ASSERT_EQ(L.Count(), 4);
  std::vector<TQvDOMNode*> Expected{F.B, F.A, F.Root, F.T};
  for (Integer I = 0; I < 4; ++I) EXPECT_EQ(L.GetItem(I), Expected[static_cast<std::size_t>(I)]);
  EXPECT_EQ(L.Next(F.T), nullptr);
  EXPECT_EQ(L.Next(F.Doc), F.B);  // not in the list: the first
  EXPECT_EQ(L.Previous(F.B), nullptr);
  // The two directions treat an unknown node differently: Next starts at the first entry, while
  // Previous raises.
  EXPECT_THROW((void)L.Previous(F.Doc), EListError);
  EXPECT_THROW((void)L.GetItem(4), EListError);
  EXPECT_EQ(L.Delete(F.A), F.A);
  EXPECT_EQ(L.Delete(F.A), nullptr);
  L.Clear();
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(F.Root->ElementCount(), 2);  // nothing was freed or moved
}

TEST(TQvDOMNodeList, FindByNameFromTheEnd) {
  TQvDOMElement E;
  TQvDOMElement* First = E.AddElement("item");
  TQvDOMElement* Second = E.AddElement("Item");
  TQvDOMElement* Pre = E.AddElement("p:item");
  TQvDOMElement* Umlaut = E.AddElement("\xC3\xA4nd");
  TQvDOMElementList* L = E.GetElements();
  // The search runs backwards and returns the first hit. By local name, p:item also matches "item"
  // and stands after the other two, so it wins even when case counts. By qualified name it does
  // not match, and Item is the last hit.
  struct TCase { const char* Name; TQvDOMSelectOptions Options; TQvDOMNode* Result; } Cases[] = {
      {"item", {}, Second},  // qualified, ASCII case ignored, last wins
      {"item", {soCaseSensitive}, First},
      {"item", {soLocalName}, Pre},
      {"p:ITEM", {}, Pre},
      {"item", {soLocalName, soCaseSensitive}, Pre},
      {"none", {}, nullptr},
      {"\xC3\x84ND", {}, Umlaut},  // the collation ignores case beyond ASCII
      {"\xC3\x84ND", {soCaseSensitive}, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Name);
    EXPECT_EQ(L->Find(C.Name, C.Options), C.Result);
  }
  struct TBad { TQvDOMSelectOptions Options; const char* Message; } Bad[] = {
      {{soCaseSensitive, soCaseInsensitive}, "It is not possible to specify both soCaseSensitive and soCaseInsensitive!"},
      {{soCreate}, "It is not possible to specify soCreate!"},
  };
  for (const auto& B : Bad) {
    // An element named "item" exists, so a search would succeed. The exception can come only from
    // the check of the options.
    try {
      (void)L->Find("item", B.Options);
      ADD_FAILURE();
    } catch (const EQvDomException&) {
      ADD_FAILURE() << "plain Exception expected";
    } catch (const Exception& X) {
      EXPECT_EQ(X.Message(), B.Message);
    }
  }
  try {
    (void)L->Find("none", {soRaise});
    ADD_FAILURE();
  } catch (const EQvDomNotFound& X) {
    EXPECT_EQ(X.Message(), "There is no node for the given name \"none\".");
  }
  EXPECT_EQ(E.FindElement("item"), Second);
  // soRaise with soCreate raises and creates nothing.
  EXPECT_THROW(E.ElementByName("new", {soRaise, soCreate}), EQvDomNotFound);
  EXPECT_EQ(E.ElementCount(), 4);
  // The class for a new child must be an element class. It matters here because nothing is named
  // "new" and soCreate asks for a node to be made.
  EXPECT_THROW(E.ElementByName("new", {soCreate}, ClassOf<TQvDOMText>()), EInvalidCast);
  EXPECT_EQ(E.GetAttribute("missing"), "");  // created with an empty value
  EXPECT_EQ(E.AttributeCount(), 1);
}

TEST(TQvDOMNodeList, ElementListByVariant) {
  TQvDOMDocument D;
  TQvDOMElement* R = D.CreateRootNode("r");
  TQvDOMElement* A = R->AddElement("a");
  TQvDOMElement* B = R->AddElement("p:b");
  TQvDOMElementList* L = R->GetElements();
  // The type of the variant decides: an integer is an index from 0, a string is a name, and "."
  // stands for the element that owns the list. Other types, such as the 1.5 below, are refused.
  EXPECT_EQ(L->GetItem(Variant(0)), A);
  EXPECT_EQ(L->GetItem(Variant(Int64(1))), B);
  EXPECT_EQ(L->GetItem(Variant(".")), R);
  EXPECT_EQ(L->GetItem(Variant("A")), A);  // document ignores case by default
  EXPECT_EQ(L->GetItem(Variant("p:b")), B);
  // GetItemEx takes the check option with the call, while GetItem uses the one set in the
  // document. The same missing name therefore gives nullptr here and an exception in the next
  // line.
  EXPECT_EQ(L->GetItemEx(Variant("zz"), coReturnNil), nullptr);
  EXPECT_THROW(L->GetItem(Variant("zz")), EQvDomNotFound);  // coRaise from the document
  TQvDOMElement* Made = L->GetItemEx(Variant("made"), coCreate);
  ASSERT_NE(Made, nullptr);
  EXPECT_EQ(R->LastElement(), Made);
  try {
    L->GetItem(Variant(1.5));
    ADD_FAILURE();
  } catch (const EListError& X) {
    EXPECT_EQ(X.Message(), "Invalid idx value");
  }
  // The list was fetched before this change and still obeys it, so it asks the document at each
  // lookup instead of keeping a copy of the setting.
  D.SetCaseSensitive(true);
  EXPECT_THROW(L->GetItem(Variant("A")), EQvDomNotFound);
  EXPECT_EQ(R->FindElement("A"), A);  // node lists keep the default collation
  EXPECT_EQ(D.GetCollation(), TQvXPathCollationCodepoint::ClassType());
  D.SetCaseSensitive(false);
  EXPECT_EQ(D.GetCollation(), TQvXPathCollationASCIICI::ClassType());
  // An element without text yields a null variant, not an empty string, so callers can tell the
  // two apart.
  EXPECT_EQ(R->GetChildElementValue(Variant("a")).VType(), varNull);
  A->AddText("v");
  EXPECT_EQ(R->GetChildElementValue(Variant(0)).AsString(), "v");
}

TEST(TQvDOMNodeList, ViewsFollowTheTree) {
  TTree F;
  F.Root->SetAttribute("id", "1");
  TQvDOMNodeList* All = F.Root->GetChildNodes();
  EXPECT_EQ(All->Count(), 4);
  EXPECT_EQ(F.Root->GetAttributes()->Count(), 1);
  EXPECT_EQ(F.Root->GetCharNodes()->GetItem(0), F.T);
  EXPECT_EQ(F.Root->GetElements()->Last(), F.B);
  EXPECT_EQ(All->Previous(F.A)->GetQualifiedName(), "id");
  // Delete on a view detaches without freeing: the caller owns the node.
  TQvDOMNode* Out = F.Root->GetElements()->Delete(F.A);
  EXPECT_EQ(Out, F.A);
  EXPECT_EQ(Out->ParentNode(), nullptr);
  // All was fetched before the node was removed through another list. Both show the same tree, so
  // the count falls from 4 to 3 without fetching it again.
  EXPECT_EQ(All->Count(), 3);
  Out->Free();
  // Add on a view links the node.
  auto* N = new TQvDOMElement;
  // From here on the node belongs to Root and must not be freed by hand. First means before the
  // other elements; the id attribute still precedes it in the full list.
  F.Root->GetElements()->Add(N, rdpFirst);
  EXPECT_EQ(N->ParentNode(), F.Root);
  EXPECT_EQ(F.Root->FirstElement(), N);
  // Lists of a node belong to it; through interfaces they keep it alive.
  IRef<IQvDOMNodeList> I = All->As<IQvDOMNodeList>();
  EXPECT_EQ(I->Count(), 4);
  EXPECT_EQ(I->GetItem(3)->GetQualifiedName(), "b");
  // The reference returned by GetItem lives until the end of the statement, so the raw pointer
  // stays valid during the call. Index 3 is b, after id, the new element and the text.
  IRef<IQvDOMNode> Gone = I->Delete(I->GetItem(3).get());
  EXPECT_EQ(I->Count(), 3);
  EXPECT_EQ(Gone->GetQualifiedName(), "b");  // owned by the interface now
}

TEST(TQvDOMNodeList, IndexWalkIsLinear) {
  // Both directions walk through the cache; a quadratic walk of 200000 children would
  // take minutes under the sanitizers.
  TQvDOMElement E;
  const Integer N = 200000;
  for (Integer I = 0; I < N; ++I) E.AddElement("e");
  TQvDOMNodeList* L = E.GetChildNodes();
  Integer Seen = 0;
  // Count is asked in each round, so it has to be cheap as well, or the loop would be slow
  // whatever the cache does.
  for (Integer I = 0; I < L->Count(); ++I) Seen += L->GetItem(I) != nullptr;
  for (Integer I = L->Count() - 1; I >= 0; --I) Seen += L->GetItem(I) != nullptr;
  EXPECT_EQ(Seen, 2 * N);
  Integer Walked = 0;
  // This walk goes from element to element without an index, so it does not depend on the cache of
  // the list.
  for (TQvDOMElement* C = E.FirstElement(); C; C = C->NextElement()) ++Walked;
  EXPECT_EQ(Walked, N);
  while (E.HasChildElements()) E.RemoveChild(E.FirstElement());
  EXPECT_EQ(E.NodeCount(), 0);
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
TEST(TQvDOMInterfaces, ElementForwarding) {
  TTree F;
  IRef<IQvDOMElement> R = F.Root->As<IQvDOMElement>();
  IRef<IQvDOMElement> X = R->AddElement("urn:x", "p:x");
  EXPECT_EQ(X->GetNamespaceURI(), "urn:x");
  X->SetAttrib("k", "v<");
  EXPECT_EQ(X->GetAttrib("k"), "v<");
  // The two are xmlns:p, added with the element because nothing above declares that prefix, and k.
  // The declaration comes first, which the next lines rely on.
  EXPECT_EQ(X->AttributeCount(), 2);
  EXPECT_TRUE(X->FirstAttribute()->IsNamespace());
  EXPECT_EQ(X->FirstAttribute()->NamespacePrefix(), "p");
  EXPECT_EQ(X->FirstAttribute()->NextAttribute()->GetLocalName(), "k");
  EXPECT_FALSE(X->FirstElement());
  EXPECT_EQ(R->FirstElement()->NextElement()->GetQualifiedName(), "b");
  EXPECT_EQ(X->ParentElement()->GetQualifiedName(), "root");
  // ParentElement needs a parent that is an element. Where it is of another kind the cast raises,
  // so callers at the root should use ParentNode.
  EXPECT_THROW(R->ParentElement(), EIntfCastError);  // the root's parent is the document
  EXPECT_EQ(R->GetElements()->GetElement(Variant("b"))->GetQualifiedName(), "b");
  EXPECT_EQ(R->GetAttributes()->Count(), 0);
  R->RemoveElement("a");
  // Three elements were there, a, b and p:x, and a is gone. F.A is no longer valid after this.
  EXPECT_EQ(R->ElementCount(), 2);
  EXPECT_THROW(R->RemoveElement("urn:none", "x"), EQvDomNotFound);
  R->RemoveElement("urn:x", "x");
  EXPECT_EQ(R->ElementCount(), 1);
  EXPECT_EQ(X->ParentNode(), nullptr);  // held: detached, not freed
  // Root now holds the text and b, so the comment lands between them. The text therefore stays
  // first among the character nodes.
  IRef<IQvDOMComment> C = R->InsertComment("c", rdpBefore, R->FirstElement().get());
  EXPECT_EQ(R->GetCharNodes()->First()->GetNodeType(), ntText);
  EXPECT_EQ(C->NextSibling()->GetQualifiedName(), "b");
  EXPECT_EQ(R->GetCDATA(0)->GetNodeType(), ntCDATA);
  IRef<IQvDOMDocument> D = R->Document();
  EXPECT_EQ(D->GetRootNode().get(), R.get());
}

TEST(TQvDOMInterfaces, FreeListsAndClasses) {
  TTree F;
  // A list made for an interface user goes with its last reference; its nodes stay.
  auto* L = new TQvDOMElementList;
  // As with documents, this makes the last reference free the list. A list made with new and left
  // without it would have to be freed by hand.
  L->SetAutoDestroy(true);
  L->Add(F.A, rdpLast);
  L->Add(F.B, rdpLast);
  IRef<IQvDOMElementList> I = L->As<IQvDOMElementList>();
  EXPECT_EQ(I->Count(), 2);
  EXPECT_EQ(I->Find("b", TQvDOMSelectOptions{})->GetQualifiedName(), "b");
  I = nullptr;  // frees the list (LeakSanitizer checks), not the elements
  EXPECT_EQ(F.Root->ElementCount(), 2);
  // Node classes: the virtual constructor by metaclass.
  TQvDOMNode* C = F.Root->AddChild(ClassOf<TQvDOMComment>(), F.A, rdpAfter);
  EXPECT_EQ(C->GetNodeType(), ntComment);
  EXPECT_EQ(C->PreviousSibling(), F.A);
  EXPECT_THROW(F.Root->AddChild(ClassOf<TQvDOMElementList>(), nullptr, rdpLast), EInvalidCast);
  auto* NS = F.Root->AddAttribute("xmlns:p");
  EXPECT_EQ(NS->NamespacePrefix(), "p");
  // The prefix can be asked only of an attribute that is a declaration. Check IsNamespace first
  // when the kind is not known.
  EXPECT_THROW((void)F.Root->AddAttribute("plain")->NamespacePrefix(), EAssertionFailed);
}

TEST(TQvDOMLifetime, DeepTreeIsFreedWithoutRecursion) {
  auto* Doc = new TQvDOMDocument;
  TQvDOMElement* E = Doc->CreateRootNode("r");
  TQvDOMElement* Held = nullptr;
  for (int I = 0; I < 200000; ++I) {
    // Each round goes one level deeper, so the elements form a single chain 200001 deep, with a
    // text beside the next element on each level.
    E = E->AddElement("e");
    E->AddText("t");
    // Held is well down the chain, so many ancestors stay above it and far more elements below it.
    if (I == 1000) Held = E;
  }
  IRef<IQvDOMElement> H = Held->As<IQvDOMElement>();
  Doc->Free();  // a recursive free would overflow the stack at this depth
  // The held element keeps its ancestors; the part below it is its own subtree.
  EXPECT_EQ(H->ElementCount(), 1);
  EXPECT_EQ(H->ParentNode()->GetQualifiedName(), "e");
  // The held element still has 198999 elements nested below it, so this release also has to work
  // without recursion.
  H = nullptr;
}
