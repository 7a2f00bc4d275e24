/*
 * Drives the SAX reader, its text parser, its attribute and namespace lists and the event-firing
 * parser component with small documents, and compares what comes out with exact strings. A
 * recording handler turns each callback it logs into one line of text, and those lines joined by
 * "; " form the string that a case expects. Failures are judged by exception type, code and
 * message, and by the position that the locator gives while the fatal error is being reported. The
 * larger groups of cases are tables walked by one loop, so a new case is usually one more row.
 */
#include "Components/xml/sax/uQvSAX.h"

#include "Components/common/uQvStreams.h"
#include "Components/common/uQvTextParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Records every event as one line of text.
class TRecorder : public TInterfacedObject,
                  public virtual IQvSAXContentHandler,
                  public virtual IQvSAXLexicalHandler,
                  public virtual IQvSAXErrorHandler {
public:
  // Recorders are local variables, so they must not delete themselves when the last interface
  // reference to them is dropped.
  TRecorder() { SetAutoDestroy(false); }
  std::vector<std::string> Events;
  // Fatal messages are kept apart from Events, so a case can check that exactly one was reported
  // without disturbing the expected event string.
  std::vector<std::string> Fatal;
  // Stays -1 until FatalError runs, which no reported position in the tables uses.
  Integer FatalLine = -1, FatalCol = -1;
  // Compared as a prefix of the event line: "chars" matches "chars[x]" whatever the text is. An
  // empty string switches the raising off.
  std::string ThrowOn;  // raise from the handler at this event

  // The check comes before the push, so the event that raises is not itself recorded.
  void Add(std::string S) {
    if (!ThrowOn.empty() && S.rfind(ThrowOn, 0) == 0) throw EConvertError("handler failed");
    Events.push_back(std::move(S));
  }
  static std::string S(std::string_view V) { return std::string(V); }

  void SetDocumentLocator(IQvSAXLocator*) override {}
  void Characters(std::string_view T) override { Add("chars[" + S(T) + "]"); }
  void EndDocument() override { Add("endDoc"); }
  void EndElement(std::string_view U, std::string_view L, std::string_view Q) override {
    Add("end{" + S(U) + "}" + S(L) + "|" + S(Q));
  }
  void EndPrefixMapping(std::string_view P) override { Add("endNS " + S(P)); }
  void IgnorableWhitespace(std::string_view T) override { Add("ws[" + S(T) + "]"); }
  void ProcessingInstruction(std::string_view T, std::string_view D) override { Add("pi " + S(T) + "[" + S(D) + "]"); }
  // The entity callbacks leave nothing in Events, here and in StartEntity and EndEntity, so an
  // expected string cannot show whether one was fired.
  void SkippedEntity(std::string_view) override {}
  void StartDocument() override { Add("startDoc"); }
  // Writes {URI}local|qualified for the element, then @{URI}local|qualified=value for each
  // attribute in list order. With p bound to u2, <p:b xmlns:p="u2" p:x="1"/> gives "start{u2}b|p:b
  // @{}p|xmlns:p=u2 @{u2}x|p:x=1". Changing this format means changing the expected strings in all
  // the tables.
  void StartElement(std::string_view U, std::string_view L, std::string_view Q, IQvSAXAttributes* A) override {
    std::string E = "start{" + S(U) + "}" + S(L) + "|" + S(Q);
    for (PQvSAXXMAttribute R = A->FirstAttribute(); R; R = R->Next)
      E += " @{" + S(R->URI) + "}" + S(R->LocalName) + "|" + S(R->QName) + "=" + S(R->Value);
    Add(E);
  }
  void StartPrefixMapping(std::string_view P, std::string_view U) override { Add("ns " + S(P) + "=" + S(U)); }
  void Comment(std::string_view T) override { Add("comment[" + S(T) + "]"); }
  void StartCDATA() override { Add("cdata"); }
  void StartDTD() override { Add("dtd"); }
  void StartEntity(std::string_view) override {}
  void EndCDATA() override { Add("/cdata"); }
  void EndDTD() override { Add("/dtd"); }
  void EndEntity(std::string_view) override {}
  void Warning(IQvSAXLocator*, std::string_view) override { Add("warning"); }
  void Error(IQvSAXLocator*, std::string_view) override { Add("error"); }
  // The position is read during the callback because that is the moment the error tables describe.
  // Returning normally lets the reader's own exception go on to the caller.
  void FatalError(IQvSAXLocator* L, std::string_view M) override {
    Fatal.push_back(S(M));
    FatalLine = L->GetLineNr();
    FatalCol = L->GetColNr();
  }
};

// The separator depends on the result so far being empty, which works because no recorded line is
// empty. Two lines "a" and "b" give "a; b", and an empty vector gives an empty string.
std::string Join(const std::vector<std::string>& V) {
  std::string R;
  for (const auto& S : V) R += (R.empty() ? "" : "; ") + S;
  return R;
}

// Runs the reader over Text; the events joined by "; ".
std::string Events(std::string_view Text, bool SingleRoot = true, Word CodePage = 0) {
  // The handler is declared before the reader and so is destroyed after it; the reader holds
  // pointers to the handler for its whole life.
  TRecorder H;
  TQvSAXXMLReader R;
  R.SetSingleRoot(SingleRoot);
  R.SetContentHandler(&H);
  R.SetLexicalHandler(&H);
  R.SetErrorHandler(&H);
  // An exception from the parse passes straight through and the recorded events are lost with H,
  // so this helper suits documents that are expected to parse. Code page 0 leaves the encoding to
  // be settled from the bytes.
  R.ParseBuffer(Text.data(), Text.size(), CodePage, "");
  return Join(H.Events);
}

// The views are built from plain literals, whose length stops at the first zero byte, so a row
// cannot hold text with embedded zeros.
struct TEventCase {
  std::string_view Text;
  std::string_view Expected;
  const char* Why;
};

// The recorder's closing bracket follows the text directly: in the CDATA row the content is
// "<x>]", which prints as "chars[<x>]]", and the "]]>" after the section prints as "chars[]]>]".
// In the normalization row each tab, line feed, lone CR and CR LF pair becomes one space, so
// '1\t2\r\n3\r4' arrives as "1 2 3 4". A double quote inside an apostrophe value arrives as
// &quot;, while written references such as &#10; stay as they are.
const TEventCase EventCases[] = {
    {"<a>x &amp; y</a>", "startDoc; start{}a|a; chars[x &amp; y]; end{}a|a; endDoc", "references stay"},
    {"<a v=\"&lt;\"/>", "startDoc; start{}a|a @{}v|v=&lt;; end{}a|a; endDoc", "value as written"},
    {"<a>  </a>", "startDoc; start{}a|a; ws[  ]; end{}a|a; endDoc", "blank text"},
    {"<a xmlns=\"urn:d\" b=\"1\"/>",
     "startDoc; ns =urn:d; start{urn:d}a|a @{}xmlns|xmlns=urn:d @{urn:d}b|b=1; end{urn:d}a|a; endNS ; endDoc",
     "default namespace applies to the element and its plain attributes"},
    {"<p:a/>", "startDoc; start{}a|p:a; end{}a|p:a; endDoc", "undeclared prefix"},
    {"<a></b>", "startDoc; start{}a|a; end{}b|b; endDoc", "end tag names not matched"},
    {"<a x:y:z=\"1\"><p:q:r/></a>",
     "startDoc; start{}a|a @{}y:z|x:y:z=1; start{}q:r|p:q:r; end{}q:r|p:q:r; end{}a|a; endDoc",
     "second colon stays in the local name"},
    {"<a\n b=\"1\"\n/>", "startDoc; start{}a|a @{}b|b=1; end{}a|a; endDoc", "line break after an attribute"},
    {"<a\tp:b=\"1\" xmlns:p=\"u\"/>", "startDoc; ns p=u; start{}a|a @{}b|p:b=1 @{}p|xmlns:p=u; end{}a|a; endNS p; endDoc",
     "a prefix declared later in the tag does not apply; a tab before a prefix is not part of it"},
    {"<a b='say \"hi\"'/>", "startDoc; start{}a|a @{}b|b=say &quot;hi&quot;; end{}a|a; endDoc",
     "apostrophe value with double quotes"},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\" ?><r/>",
     "startDoc; pi xml[version=\"1.0\" encoding=\"UTF-8\" ]; start{}r|r; end{}r|r; endDoc", "declaration as PI"},
    {"<?pi a?b?><r/>", "startDoc; pi pi[a?b]; start{}r|r; end{}r|r; endDoc", "a lone ? stays in the data"},
    {"<?p x ? y?><r/>", "startDoc; pi p[x ? y]; start{}r|r; end{}r|r; endDoc", "data runs to the first ?>"},
    {"<?MyInstruct AVOID ? BEFORE > IN PI ?><r/>",
     "startDoc; pi MyInstruct[AVOID ? BEFORE > IN PI ]; start{}r|r; end{}r|r; endDoc", "? and > inside the data"},
    {"<?pi\tdata\r\n?><r/>", "startDoc; pi pi[data\r\n]; start{}r|r; end{}r|r; endDoc",
     "a tab ends the target"},
    {"<a\t></a\n>", "startDoc; start{}a|a; end{}a|a; endDoc", "tab and line break before >"},
    {"<a\r\n/>", "startDoc; start{}a|a; end{}a|a; endDoc", "CR LF before />"},
    {"<p:a\t\n></p:a\r>", "startDoc; start{}a|p:a; end{}a|p:a; endDoc", "blanks after a prefixed name"},
    {"<e b=\"p\nq\" c='1\t2\r\n3\r4' d=\"&#10;&#9;\" f='\n\"'/>",
     "startDoc; start{}e|e @{}b|b=p q @{}c|c=1 2 3 4 @{}d|d=&#10;&#9; @{}f|f= &quot;; end{}e|e; endDoc",
     "attribute values normalized, references kept"},
    {"<?pi?><r/>", "startDoc; pi pi[]; start{}r|r; end{}r|r; endDoc", "no data"},
    {"<a><!--c-->x!y</a>", "startDoc; start{}a|a; comment[c]; chars[x!y]; end{}a|a; endDoc", "text after comment"},
    {"<a><!-- a -- b --></a>", "startDoc; start{}a|a; comment[ a -- b ]; end{}a|a; endDoc", "inner -- accepted"},
    {"<a><![CDATA[<x>]]]>]]></a>", "startDoc; start{}a|a; cdata; chars[<x>]]; /cdata; chars[]]>]; end{}a|a; endDoc",
     "CDATA ends at the first ]]>; ]]> in text is not tested"},
    {"junk<!-- c --> text <a/>", "startDoc; comment[ c ]; start{}a|a; end{}a|a; endDoc", "text before the root"},
    {"< x <a/>", "startDoc; start{}a|a; end{}a|a; endDoc", "a < followed by a blank in the prolog is passed over"},
    {"<!DOCTYPE r [<!ENTITY e \"v\">]><r>&e;</r>", "startDoc; dtd; /dtd; start{}r|r; chars[&e;]; end{}r|r; endDoc",
     "internal subset skipped, entity not expanded"},
    {"<r/> <!--t--> <?p d?>", "startDoc; start{}r|r; end{}r|r; comment[t]; pi p[d]; endDoc", "trailing items"},
    {"<a><b/>x</a>", "startDoc; start{}a|a; start{}b|b; end{}b|b; chars[x]; end{}a|a; endDoc", "text after empty"},
    {"<a>\xC3\xA9<b\xC3\xA9 \xC3\xA7=\"\xE2\x82\xAC\"/></a>",
     "startDoc; start{}a|a; chars[\xC3\xA9]; start{}b\xC3\xA9|b\xC3\xA9 @{}\xC3\xA7|\xC3\xA7=\xE2\x82\xAC; "
     "end{}b\xC3\xA9|b\xC3\xA9; end{}a|a; endDoc",
     "non-ASCII names and text"},
};

TEST(TQvSAXXMLReader, ReportsEventsAsWritten) {
  for (const auto& C : EventCases) {
    // Adds the row's reason to any failure message, since the loop would otherwise not tell which
    // row failed.
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(Events(C.Text), C.Expected);
  }
}

TEST(TQvSAXXMLReader, NamespaceScopesNest) {
  // A mapping is announced before the start of the element that declares it and withdrawn after
  // that element's end. The inner p=u2 ends with p:b, so the sibling p:c resolves to u1 again.
  EXPECT_EQ(Events("<a xmlns:p=\"u1\"><p:b xmlns:p=\"u2\" p:x=\"1\"/><p:c/></a>"),
            "startDoc; ns p=u1; start{}a|a @{}p|xmlns:p=u1; ns p=u2; start{u2}b|p:b @{}p|xmlns:p=u2 @{u2}x|p:x=1; "
            "end{u2}b|p:b; endNS p; start{u1}c|p:c; end{u1}c|p:c; end{}a|a; endNS p; endDoc");
  // The default namespace comes and goes with the elements that declare it.
  EXPECT_EQ(Events("<a><b xmlns=\"u2\"><d/></b><c/></a>"),
            "startDoc; start{}a|a; ns =u2; start{u2}b|b @{}xmlns|xmlns=u2; start{u2}d|d; end{u2}d|d; end{u2}b|b; "
            "endNS ; start{}c|c; end{}c|c; end{}a|a; endDoc");
  // End events: EndElement, then the element's declarations newest first.
  EXPECT_EQ(Events("<a xmlns:p=\"1\" xmlns:q=\"2\"></a>"),
            "startDoc; ns p=1; ns q=2; start{}a|a @{}p|xmlns:p=1 @{}q|xmlns:q=2; end{}a|a; endNS q; endNS p; endDoc");
}

TEST(TQvSAXXMLReader, FragmentModeAcceptsSeveralTopLevelItems) {
  // With the single root rule on, this same text raises code 9, as the error table shows.
  EXPECT_EQ(Events("<a/><b/>", false), "startDoc; start{}a|a; end{}a|a; start{}b|b; end{}b|b; endDoc");
  // The blank between the root and the text is dropped, so the handler gets "tail" and not "
  // tail".
  EXPECT_EQ(Events("<a/> tail", false), "startDoc; start{}a|a; end{}a|a; chars[tail]; endDoc");
}

struct TErrorCase {
  std::string_view Text;
  // A marker of this table, not a code that the reader reports. A row with -1 fails if a coded
  // parse error arrives, and a row with a code fails if the end-of-input exception arrives.
  int Code;  // -1: the end-of-input exception
  std::string_view Message;
  // Both count from 1.
  Integer Line, Col;  // of the locator during FatalError
  const char* Why;
};

const TErrorCase ErrorCases[] = {
    {"<a><b c=\"1\"></b ></a x>", 2, "The document is not wellformed!\r\n\">\" expected, but \"x\" found!", 1, 22,
     "end tag with something before >"},
    {"<a></a\x01>", 2, "The document is not wellformed!\r\n\">\" expected, but \"\x01\" found!", 1, 7,
     "end tag with a control character before >"},
    {"<:a/>", 3, "The current character \":\" is only a valid NameStartChar when NameSpaces are not supported!", 1, 2,
     "colon starts a name"},
    {"<a><1/></a>", 3, "The current character \"1\" is not a valid NameStartChar!", 1, 5, "digit starts a name"},
    {"<a><p:-x/></a>", 3, "The current character \"-\" is not a valid NameStartChar!", 1, 7, "bad local name start"},
    {"<!DOCTYPEX r><r/>", 5, "\"DOCTYPE\" expected, but \"DOCTYPEX\" found", 1, 3, "misspelt DOCTYPE"},
    {"<a><!x></a>", 6, "![CDATA[ expected, but \"!x></a>\" found", 1, 5, "bad CDATA opening"},
    {"<a b></a>", 7, "The document is not wellformed!\r\nMissing attribute value.", 1, 5, "attribute without value"},
    {"<a\x01></a>", 7, "The document is not wellformed!\r\nMissing attribute value.", 1, 4,
     "control character before >"},
    {"<a b=></a>", 7, "The document is not wellformed!\r\nMissing attribute value.", 1, 6, "no quote"},
    {"<r>\n  <ab<c/></r>", 8, "The document is not wellformed!\r\nAn element was not closed correctly (Row: 2, Col: 3).",
     2, 6, "< inside a tag name"},
    {"<a/><b/>", 9, "The document is not wellformed!\r\nA XML document may not contain multiple root elements.", 1, 5,
     "two roots"},
    {"<a/> x", 12,
     "The document is not wellformed!\r\nAn invalid token was detected at the root level of the document.", 1, 6,
     "text after the root"},
    {"<a>text", -1, "Unexpected end of input", 1, 4, "text runs to the end"},
    {"<a><b/>", -1, "Unexpected end of input", 1, 8, "element never closed: the end"},
    {"<a><b", -1, "Unexpected end of input", 1, 4, "ends inside a tag"},
    {"<a b=\"1", -1, "Unexpected end of input", 1, 1, "ends inside a value"},
    {"<a><!-- c", -1, "Unexpected end of input", 1, 4, "ends inside a comment"},
    {"<a><![CDATA[x", -1, "Unexpected end of input", 1, 4, "ends inside CDATA"},
    {"<?pi x", -1, "Unexpected end of input", 1, 1, "ends inside a PI"},
    {"<!DOCTYPE r [", -1, "Unexpected end of input", 1, 1, "ends inside the DOCTYPE"},
    {"", -1, "Unexpected end of input", 1, 1, "empty input"},
    {"  <!-- only -->", -1, "Unexpected end of input", 1, 16, "no root element: the end"},
    {"<a><![CDA", -1, "Unexpected end of input", 1, 4, "ends inside a CDATA opening"},
};

TEST(TQvSAXXMLReader, RaisesCodedErrorsWithPosition) {
  for (const auto& C : ErrorCases) {
    SCOPED_TRACE(C.Why);
    // A fresh recorder and reader for each row keep messages and state of one failure out of the
    // next.
    TRecorder H;
    TQvSAXXMLReader R;
    R.SetContentHandler(&H);
    R.SetErrorHandler(&H);
    try {
      R.ParseBuffer(C.Text.data(), C.Text.size(), 0, "");
      ADD_FAILURE() << "accepted";
    } catch (const EQvXMLParseError& E) {
      EXPECT_EQ(E.ErrorCode(), C.Code);
      EXPECT_EQ(E.Message(), C.Message);
      // This flag is how a caller can tell a malformed document from a truncated one without
      // looking at the exception type.
      EXPECT_FALSE(R.GetUnexpectedEOF());
    } catch (const EQvTextParserEOF& E) {
      EXPECT_EQ(C.Code, -1);
      EXPECT_EQ(E.Message(), C.Message);
      EXPECT_TRUE(R.GetUnexpectedEOF());
      EXPECT_EQ(R.GetLineNr(), C.Line);  // kept after the parse
    }
    // Must come before the next line, which indexes Fatal[0]. Being an ASSERT, a mismatch leaves
    // the whole test and the remaining rows are not run.
    ASSERT_EQ(H.Fatal.size(), 1u);
    EXPECT_EQ(H.Fatal[0], C.Message);
    EXPECT_EQ(H.FatalLine, C.Line);
    EXPECT_EQ(H.FatalCol, C.Col);
    // A failed document must not look finished to the handler. The empty check comes first because
    // back() on an empty vector is undefined.
    EXPECT_TRUE(H.Events.empty() || H.Events.back() != "endDoc");
  }
}

// Names, values, text and blank runs are scanned in blocks; each length puts the stop
// inside a block, on its edge or in the bytes after the last whole block, and every cut
// of the document ends a run at the end of the buffer. The buffer has exactly the
// document's size, so a read past its end is a sanitizer report.
TEST(TQvSAXXMLReader, ScansRunsUpToTheBufferEnd) {
  // The lengths sit on and around multiples of 16, so a run ends just before, on and just after
  // each such edge.
  for (std::size_t N : {1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 49u}) {
    SCOPED_TRACE(N);
    const std::string Name(N, 'n'), Attr(N, 'a'), Value(N, 'v'), Text(N, 't'), Blanks(N, ' ');
    // Names, an attribute with and without a prefix, values, text, a blank run alone and a blank
    // run before a letter all have length N here. The last two must differ: blanks alone are
    // reported as ws, but blanks followed by z are reported as chars with the blanks kept.
    const std::string Doc = "<p:" + Name + " " + Attr + "=\"" + Value + "\" q:" + Attr + "=\"" + Value + "\">" +
                            Text + "<m" + Name + "/><x>" + Blanks + "</x><y>" + Blanks + "z</y></p:" + Name + ">";
    const std::string Expected = "startDoc; start{}" + Name + "|p:" + Name + " @{}" + Attr + "|" + Attr + "=" + Value +
                                 " @{}" + Attr + "|q:" + Attr + "=" + Value + "; chars[" + Text + "]; start{}m" +
                                 Name + "|m" + Name + "; end{}m" + Name + "|m" + Name + "; start{}x|x; ws[" + Blanks +
                                 "]; end{}x|x; start{}y|y; chars[" + Blanks + "z]; end{}y|y; end{}" + Name + "|p:" +
                                 Name + "; endDoc";
    // The upper bound is included, so the last round parses the complete document and the others
    // parse each shorter prefix, from zero bytes on.
    for (std::size_t Cut = 0; Cut <= Doc.size(); ++Cut) {
      // A heap block of its own for each cut lets a memory checker notice a read past the end. A
      // cut of zero still gets one byte, so the pointer refers to real storage.
      std::unique_ptr<char[]> Buf(new char[Cut ? Cut : 1]);
      std::memcpy(Buf.get(), Doc.data(), Cut);
      TRecorder H;
      TQvSAXXMLReader R;
      R.SetContentHandler(&H);
      R.SetErrorHandler(&H);
      if (Cut == Doc.size()) {
        R.ParseBuffer(Buf.get(), Cut, 65001, "");
        EXPECT_EQ(Join(H.Events), Expected);
      } else {
        // Every shorter prefix lacks at least the final ">" of the root's end tag, so the result
        // must be the end-of-input exception and not a coded error about half a token.
        EXPECT_THROW(R.ParseBuffer(Buf.get(), Cut, 65001, ""), EQvTextParserEOF) << "cut at " << Cut;
      }
    }
  }
}

// An attribute name is split at its colon and ends at "=" from the compares of one block
// where it fits: every length of prefix and local part puts the colon and the "=" at
// each offset of the block, inside it and past it; blanks around the parts are trimmed.
TEST(TQvSAXXMLReader, SplitsAttributeNamesAtEveryOffsetOfABlock) {
  // Counted from the start of the name, the colon is at offset P and the "=" at P+1+L. With P=15
  // and L=1 they are at 15 and 17; with both at 18 they are at 18 and 37.
  for (std::size_t P = 1; P <= 18; ++P)
    for (std::size_t L = 1; L <= 18; ++L) {
      SCOPED_TRACE(std::to_string(P) + ":" + std::to_string(L));
      const std::string Pfx(P, 'p'), Loc(L, 'l');
      // The prefix is declared on the outer element, so it is already in force when the attributes
      // of e are read. The second attribute has the same local name without a prefix and must come
      // out with no URI.
      EXPECT_EQ(Events("<r xmlns:" + Pfx + "=\"u\"><e " + Pfx + ":" + Loc + "=\"v\" " + Loc + "=\"w\"/></r>"),
                "startDoc; ns " + Pfx + "=u; start{}r|r @{}" + Pfx + "|xmlns:" + Pfx + "=u; start{}e|e @{u}" + Loc +
                    "|" + Pfx + ":" + Loc + "=v @{}" + Loc + "|" + Loc + "=w; end{}e|e; end{}r|r; endNS " + Pfx +
                    "; endDoc");
      // Here the prefix is undeclared, so the URI is empty though the name is still split. The
      // control character after e ends the element name just as a blank does, and the blank, tab
      // and line feed around the names must not end up in them.
      EXPECT_EQ(Events("<e\x01" + Pfx + ":" + Loc + " =\"v\"\t" + Loc + "\n='w'/>"),
                "startDoc; start{}e|e @{}" + Loc + "|" + Pfx + ":" + Loc + "=v @{}" + Loc + "|" + Loc +
                    "=w; end{}e|e; endDoc");
    }
}

TEST(TQvSAXXMLReader, MissingHandlersRaiseBeforeAnyEvent) {
  TRecorder H;
  TQvSAXXMLReader R;
  try {
    R.Parse("<a/>", "");
    ADD_FAILURE();
  } catch (const EQvXMLParseError& E) {
    // The content handler is checked before the error handler: with neither set, the code is 10
    // and not 11.
    EXPECT_EQ(E.ErrorCode(), 10);
    EXPECT_EQ(E.Message(), "No contenthandler has been assigned!");
  }
  R.SetContentHandler(&H);
  try {
    R.Parse("<a/>", "");
    ADD_FAILURE();
  } catch (const EQvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 11);
    EXPECT_EQ(E.Message(), "No errorhandler has been assigned!");
  }
  // The second call had a content handler, so this shows that the missing error handler is noticed
  // before startDoc is sent.
  EXPECT_TRUE(H.Events.empty());
  EXPECT_EQ(R.GetLineNr(), -1);
  EXPECT_EQ(R.GetPosition(), -1);
}

TEST(TQvSAXXMLReader, DepthLimitFailsWithCode13) {
  // Builds N start tags followed by N end tags, so Nested(2) is "<e><e></e></e>" and its greatest
  // depth equals N.
  auto Nested = [](int N) {
    std::string S;
    for (int I = 0; I < N; ++I) S += "<e>";
    for (int I = 0; I < N; ++I) S += "</e>";
    return S;
  };
  TRecorder H;
  TQvSAXXMLReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  EXPECT_EQ(R.GetMaxDepth(), 1000);
  // The limit is inclusive: 1000 open elements pass and the 1001st raises.
  EXPECT_NO_THROW(R.Parse(Nested(1000), ""));
  try {
    R.Parse(Nested(1001), "");
    ADD_FAILURE();
  } catch (const EQvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 13);
    EXPECT_EQ(E.Message(), "The document is not wellformed!\r\nThe elements are nested deeper than 1000 levels.");
  }
  // The same reader goes on after the failed parse, so this also relies on the depth count
  // starting afresh for each document.
  R.SetMaxDepth(2);
  EXPECT_NO_THROW(R.Parse("<a><b/></a>", ""));
  // An empty element counts as a level too: c would be the third with a limit of 2.
  EXPECT_THROW(R.Parse("<a><b><c/></b></a>", ""), EQvXMLParseError);
  // Depth counts open elements, not elements seen: a long flat list passes.
  EXPECT_NO_THROW(R.Parse("<a><b/><b/><b/><b/></a>", ""));
}

TEST(TQvSAXXMLReader, HandlerExceptionReachesFatalErrorAndCaller) {
  TRecorder H;
  H.ThrowOn = "chars";
  TQvSAXXMLReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  // The handler's exception keeps its own type on the way out and is not turned into a parse
  // error.
  EXPECT_THROW(R.Parse("<a>\n  x</a>", ""), EConvertError);
  ASSERT_EQ(H.Fatal.size(), 1u);
  EXPECT_EQ(H.Fatal[0], "handler failed");
  EXPECT_EQ(H.FatalLine, 1);
  EXPECT_EQ(H.FatalCol, 4);
  // An exception of FatalError itself replaces the reader's.
  class TRaisingErrors : public TRecorder {
  public:
    // Raises in place of recording, so the code 9 error for two roots is not what the caller of
    // the second reader sees.
    void FatalError(IQvSAXLocator*, std::string_view) override { throw EAbort("stop"); }
  } Raising;
  TQvSAXXMLReader R2;
  R2.SetContentHandler(&Raising);
  R2.SetErrorHandler(&Raising);
  EXPECT_THROW(R2.Parse("<a/><b/>", ""), EAbort);
  // The reader is reusable after a failure.
  H.ThrowOn.clear();
  // Without this the events of the failed parse would stand in front of the new ones, because the
  // recorder does not reset itself at startDoc.
  H.Events.clear();
  R.Parse("<b/>", "");
  EXPECT_EQ(Join(H.Events), "startDoc; start{}b|b; end{}b|b; endDoc");
}

// -- encoding settlement ------------------------------------------------------------------

struct TEncodingCase {
  // Owns its bytes, unlike the views in the other tables, because the rows are put together at run
  // time and some contain zero bytes.
  std::string Bytes;
  // 0 lets the parser decide from the bytes; 65001 is UTF-8.
  Word CodePage;
  std::string_view Text;  // the characters of <r> as the handler receives them
  const char* Why;
};

TEST(TQvXMLParser, SettlesTheEncoding) {
  const std::string Latin1E = "\xE9";        // é in ISO-8859-1
  const std::string Utf8E = "\xC3\xA9";      // é in UTF-8
  // The length is given because the literal contains zeros: 2 bytes of mark and 8 characters of 2
  // bytes make 18.
  const std::string Utf16 = std::string("\xFF\xFE<\0r\0>\0\xE9\0<\0/\0r\0>\0", 18);
  const std::string Utf16BE = std::string("\xFE\xFF\0<\0r\0>\0\xE9\0<\0/\0r\0>", 18);
  // Together the rows fix the precedence: a given code page or a byte order mark overrides the
  // declaration, and without any of the three the bytes are taken as UTF-8. Whatever the input,
  // the handler receives UTF-8, so the single Latin-1 byte E9 arrives as C3 A9.
  const TEncodingCase Cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>" + Utf8E + "</r>", 0, Utf8E, "UTF-8 declared"},
      {"<?xml version='1.0' encoding='ISO-8859-1'?><r>" + Latin1E + "</r>", 0, Utf8E, "apostrophes, Latin-1"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + Latin1E + "</r>", 0, Utf8E, "quotes, Latin-1"},
      {"<?xml\tversion=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + Utf8E + "</r>", 0, Utf8E,
       "tab after xml: declaration not examined, UTF-8"},
      {"<r>" + Utf8E + "</r>", 0, Utf8E, "no declaration: UTF-8"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + Utf8E + "</r>", 0, Utf8E,
       "UTF-8 mark wins over the declaration"},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>" + Utf8E + "</r>", 65001, Utf8E,
       "given code page wins over the declaration"},
      {Utf16, 0, Utf8E, "UTF-16LE mark"},
      {Utf16BE, 0, Utf8E, "UTF-16BE mark"},
      {"<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>" + Utf8E + "</r>", 0, Utf8E,
       "UTF-16 claimed by a byte-wise declaration: read as UTF-8"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    std::string Ev = Events(C.Bytes, true, C.CodePage);
    // Only the text is looked for, since the event for the declaration differs from row to row.
    // The brackets make the match exact: UTF-8 input wrongly read as Latin-1 would arrive as C3 83
    // C2 A9 and not be found.
    EXPECT_NE(Ev.find("chars[" + std::string(C.Text) + "]"), std::string::npos) << Ev;
  }
}

TEST(TQvXMLParser, FileAndStreamEntryPoints) {
  const std::string Path = ::testing::TempDir() + "qv_sax_latin1.xml";
  {
    // The inner block closes the stream, which flushes the file before the reader opens it. Binary
    // mode keeps the bytes as written.
    std::ofstream F(Path, std::ios::binary);
    F << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r a='\xE9'>\xE9</r>";
  }
  TRecorder H;
  TQvSAXXMLReader R;
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  R.ParseFile(Path, fmOpenRead, "pub");
  EXPECT_EQ(R.GetPublicID(), "pub");
  // The conversion has to cover attribute values as well as text, so the same byte stands in both
  // places.
  EXPECT_NE(Join(H.Events).find("start{}r|r @{}a|a=\xC3\xA9; chars[\xC3\xA9]"), std::string::npos);
  std::remove(Path.c_str());

  H.Events.clear();
  TQvMemoryStream S("xx<r/>", 6);
  S.SetPosition(2);  // the stream is read from its position
  R.ParseStream(&S, 65001, "");
  EXPECT_EQ(Join(H.Events), "startDoc; start{}r|r; end{}r|r; endDoc");
}

TEST(TQvXMLParser, ChecksCharacters) {
  TQvXMLParser P("<a", 2, 65001);
  // The second argument chooses what a mismatch does: true raises code 2, false just returns
  // false.
  EXPECT_TRUE(P.CheckCurrChar('<', true));
  EXPECT_FALSE(P.CheckCurrChar('>', false));
  try {
    P.CheckCurrChar('>', true);
    ADD_FAILURE();
  } catch (const EQvXMLParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
    EXPECT_EQ(E.Message(), "The document is not wellformed!\r\n\">\" expected, but \"<\" found!");
  }
  // Checking does not consume: after a match and two mismatches the parser still stands on the
  // first character.
  EXPECT_EQ(P.CurPtr(), P.BeginPtr());
}

TEST(XMLNameChars, FollowTheNameProductions) {
  struct TCase {
    WideChar C;
    bool Start, Name;
  };
  // Each character that may start a name may also continue one, but not the reverse: "-", ".",
  // "0", 0xB7, 0x300 and 0x203F may only continue. The colon is refused in both roles because it
  // separates prefix from local name. The remaining refusals include the gaps at 0xD7 and 0xF7
  // between accented letters, and a surrogate.
  const TCase Cases[] = {
      {u'A', true, true},   {u'z', true, true},     {u'_', true, true},     {u':', false, false},
      {u'-', false, true},  {u'.', false, true},    {u'0', false, true},    {0xB7, false, true},
      {0xC0, true, true},   {0xD7, false, false},   {0xF7, false, false},   {0x300, false, true},
      {0x37E, false, false}, {0x203F, false, true}, {0x3001, true, true},   {0xD800, false, false},
      {0xFFFD, true, true}, {0xFFFE, false, false}, {u' ', false, false},
  };
  for (const auto& C : Cases) {
    // The cast makes the trace show the character's number.
    SCOPED_TRACE(static_cast<int>(C.C));
    EXPECT_EQ(IsXMLNameStartChar(C.C), C.Start);
    EXPECT_EQ(IsXMLNameChar(C.C), C.Name);
  }
}

// -- attribute list and namespace list ----------------------------------------------------

TEST(TQvSAXXMAttributes, LooksUpByIndexNameAndURI) {
  TQvSAXXMAttributes A;
  // The arguments are local name, qualified name, URI and value.
  A.Add("lang", "xml:lang", "http://www.w3.org/XML/1998/namespace", "en");
  A.Add("id", "id", "", "7");
  EXPECT_EQ(A.Count(), 2);
  EXPECT_EQ(A.GetValue("*", "lang"), "en");
  // "*" stands for any URI in GetValue, but GetIndex takes it literally, finds no such URI and
  // returns -1 without raising.
  EXPECT_EQ(A.GetIndex("*", "lang"), -1);
  EXPECT_EQ(A.GetValue("ID"), "7");
  // Names are matched without regard to case, so "ID" finds "id".
  EXPECT_EQ(A.GetIndex("ID"), 1);
  EXPECT_EQ(A.GetIndex("http://www.w3.org/XML/1998/namespace", "LANG"), 0);
  EXPECT_EQ(A.GetQName(0), "xml:lang");
  EXPECT_EQ(A.GetType(1), CDATA);
  EXPECT_EQ(A.FirstAttribute()->Next->Prev, A.FirstAttribute());
  struct TCase {
    std::function<void()> Call;
    std::string_view Message;
  };
  // Out-of-range indexes and unknown names share code 4, and the message repeats what was asked
  // for. A lookup by URI and local name joins the two with "-", giving "urn:x-id".
  const TCase Cases[] = {
      {[&] { (void)A.GetValue(2); }, "List index (2) out of bounds!"},
      {[&] { (void)A.GetAttribute(-1); }, "List index (-1) out of bounds!"},
      {[&] { (void)A.GetValue("nope"); }, "List index (nope) out of bounds!"},
      {[&] { (void)A.GetType("urn:x", "id"); }, "List index (urn:x-id) out of bounds!"},
      {[&] { (void)A.GetValue("urn:x", "id"); }, "List index (urn:x-id) out of bounds!"},
  };
  for (const auto& C : Cases) {
    try {
      C.Call();
      ADD_FAILURE() << C.Message;
    } catch (const EQvXMLParseError& E) {
      EXPECT_EQ(E.ErrorCode(), 4);
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // Records are reused after Clear; copies made by Add stay valid.
  std::string Temp = "temp";
  A.Clear();
  A.Add(Temp, Temp, "", Temp);
  Temp = "gone";
  EXPECT_EQ(A.GetValue(0), "temp");
  // The reused record must get a new index and no link back, or a walk of the list could run into
  // entries from before Clear.
  EXPECT_EQ(A.FirstAttribute()->Idx, 0);
  EXPECT_EQ(A.FirstAttribute()->Prev, nullptr);
}

TEST(TQvSAXNamespaceList, StacksDeclarationsByLevel) {
  TRecorder H;
  TQvSAXXMLReader R;
  // No error handler is set because nothing is parsed; the list is worked directly and reports its
  // mappings to this content handler.
  R.SetContentHandler(&H);
  TQvSAXNamespaceList& L = R.GetNamespaceList();
  L.AddURI(1, "p", "u1");
  L.AddURI(2, "p", "u2");
  // The newest declaration hides the older one for the same prefix, as an inner element does in a
  // document.
  EXPECT_EQ(L.GetURI("P"), "u2");  // ASCII case ignored
  // Drops the declarations made at level 2 and fires endNS for them, which brings the level 1
  // binding back into view.
  L.RemoveLevel(2);
  EXPECT_EQ(L.GetURI("p"), "u1");
  // An unknown prefix gives an empty URI here, whereas GetNamespace returns null for it.
  EXPECT_EQ(L.GetURI("other"), "");
  L.RemoveLevel(1);
  EXPECT_EQ(L.Count(), 0);
  EXPECT_EQ(L.GetNamespace("p"), nullptr);
  EXPECT_EQ(Join(H.Events), "ns p=u1; ns p=u2; endNS p; endNS p");
}

// -- SAX parser component ------------------------------------------------------------------

TEST(TQvSAXParser, FiresEventsAndPicksTheReader) {
  TQvSAXParser P(nullptr);
  std::vector<std::string> Log;
  P.OnStart = [&](TObject*) { Log.push_back("start"); };
  P.OnFinished = [&](TObject*) { Log.push_back("finished"); };
  P.OnStartElement = [&](TObject* Sender, std::string_view, std::string_view L, std::string_view,
                         IQvSAXAttributes* A) {
    // The sender must be the component itself, not the reader working behind it.
    EXPECT_EQ(Sender, &P);
    Log.push_back("element " + std::string(L) + " " + std::to_string(A->Count()));
  };
  P.OnCharacters = [&](TObject*, std::string_view T) { Log.push_back("chars " + std::string(T)); };
  P.OnComment = [&](TObject*, std::string_view T) { Log.push_back("comment " + std::string(T)); };
  // This event passes no sender; the column is taken from the locator while the callback runs.
  P.OnFatalError = [&](IQvSAXLocator* L, std::string_view M) {
    Log.push_back("fatal " + std::string(M) + " " + std::to_string(L->GetColNr()));
  };
  // The blanks before the root leave no trace in the log, and an attribute count of 1 shows that
  // the list is filled when the element event fires.
  P.Parse(" \r\n\t<a b=\"1\">x<!--c--></a>", "");
  EXPECT_EQ(Join(Log), "start; element a 1; chars x; comment c; finished");
  // The reader is gone from the component once the parse has returned, so a caller must not expect
  // to query it afterwards.
  EXPECT_EQ(P.GetReader(), nullptr);

  Log.clear();
  // The event does not swallow the error: the fatal callback runs, the exception still reaches the
  // caller, and "finished" is not logged. The 5 at the end of the log is the column of the second
  // root.
  EXPECT_THROW(P.Parse("<a/><b/>", ""), EQvXMLParseError);
  EXPECT_EQ(Join(Log),
            "start; element a 0; fatal The document is not wellformed!\r\nA XML document may not contain multiple "
            "root elements. 5");

  Log.clear();
  // Five characters of two bytes, with no byte order mark, so the code page has to tell the byte
  // order: 1200 is little-endian and 1201, used below, is big-endian.
  const std::string Utf16 = std::string(" \0<\0a\0/\0>\0", 10);
  P.ParseBuffer(Utf16.data(), Utf16.size(), 1200, "");
  EXPECT_EQ(Join(Log), "start; element a 0; finished");
  Log.clear();
  const std::string Utf16BE = std::string("\0 \0<\0a\0/\0>", 10);
  P.ParseBuffer(Utf16BE.data(), Utf16BE.size(), 1201, "");
  EXPECT_EQ(Join(Log), "start; element a 0; finished");

  const std::string Path = ::testing::TempDir() + "qv_sax_component.xml";
  {
    std::ofstream F(Path, std::ios::binary);
    // A UTF-8 mark followed by blanks: neither may show up as an event or hide the root element.
    F << "\xEF\xBB\xBF  <r>t</r>";
  }
  Log.clear();
  P.ParseFile(Path, fmOpenRead, "");
  EXPECT_EQ(Join(Log), "start; element r 0; chars t; finished");
  std::remove(Path.c_str());
}

}  // namespace
