/*
 * Tests the XPath engine in two layers: single function terms evaluated for one candidate node,
 * and whole paths selected from a document. Most tests load a small document, run a table of
 * expressions and compare the outcome as text, because variants and node lists then fit in one
 * string. The function part covers the registry, results and errors; the path part covers names,
 * order, predicates, node creation, nesting limits and the agreement of the fast name test with
 * the collations. Positions in brackets count from 0 throughout, while position() counts from 1.
 */
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/RegularExpressions.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

using namespace qv;

namespace {

// The expectations depend on this layout. Children 0 to 3 of the root are two plain i elements,
// one with a prefix, and a j without attributes. The first n is 7.0, which equals 7 only as a
// number, and the second i holds CDATA but no text node. There is no white space between the
// elements, so no extra text nodes appear.
const char* const cFixture =
    "<r xmlns:p=\"urn:p\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
    "<i id=\"1\" n=\"7.0\">xaby</i>"
    "<i id=\"2\" n=\"-3\"><![CDATA[c]]></i>"
    "<p:i id=\"3\" xsi:nil=\"true\"/>"
    "<j>a b</j>"
    "</r>";

// Owns a parsed document for the length of one test. Nodes taken from it belong to the document,
// so none of them may be used after the TDoc has gone.
struct TDoc {
  TQvDOMDocument Doc;
  explicit TDoc(std::string_view AXML = cFixture) { QvDOMLoadDocumentXML(&Doc, AXML); }
  // Counts child elements from 0. The walk does not look for the end, so AIdx has to be below the
  // number of child elements.
  TQvDOMElement* Child(Integer AIdx) const {
    TQvDOMElement* E = Doc.RootNode()->FirstElement();
    while (AIdx-- > 0) E = E->NextElement();
    return E;
  }
};

// Evaluates one term (a function call) for a candidate.
Variant Eval(TQvDOMNode* ACandidate, std::string_view AExpr,
             TQvXPathCollationClass ACollation = TQvXPathCollationASCIICI::ClassType(),
             TQvDOMSelectMatchOption AMatch = soLocalName) {
  // The equation is declared before the term read from it, so the term is destroyed first.
  TQvXPathEquation E(AMatch, ACollation);
  TQvTextParser P(AExpr);
  TQvXPathTermPtr T = E.ReadTerm(P);
  // The candidate is the only entry of the list and is therefore evaluated at index 0.
  TQvDOMObjectList L;
  L.push_back(ACandidate);
  return T->Value(L, 0);
}

// Makes Null, an unassigned variant and an empty string look different, so a table can tell them
// apart. Booleans are handled before the general conversion to give them a fixed lower-case
// spelling.
std::string Show(const Variant& V) {
  if (VarIsNull(V)) return "<null>";
  if (VarIsEmpty(V)) return "<empty>";
  if (VarType(V) == varBoolean) return V.AsBoolean() ? "true" : "false";
  return QvVarToStr(V);
}

// Writes each node as its qualified name followed directly by its id, so the fixture's i with id 1
// shows as i1. Attributes and elements without an id show the name alone, which is why two id
// attributes appear as id,id. The list order is kept, so expectations also check the order of the
// result.
std::string Names(const TQvDOMNodeListBase& L) {
  std::string R;
  for (TQvDOMNode* N : L) {
    if (!R.empty()) R += ',';
    R += N->GetQualifiedName();
    if (auto* E = dynamic_cast<TQvDOMElement*>(N); E && E->FindAttribute("id")) R += E->FindAttribute("id")->GetNodeValue();
  }
  return R;
}

std::string Select(TQvDOMNode* AContext, std::string_view APath, TQvDOMSelectOptions AOptions = {}) {
  return Names(*QvXPathCreateNodeList(AContext, APath, AOptions));
}

// A row with this value checks only the text of the result, not its variant type.
constexpr TVarType cAny = 0xFFFF;

// One function call and its result. The type matters where equal text hides a difference:
// ceiling(1.2) gives a 32-bit integer, but floor(9999999999) does not fit one and gives an Int64.
struct TValueCase {
  int Candidate;  // child of the root element
  std::string_view Expr;
  std::string_view Expected;
  TVarType Type;
};

// -- registry ------------------------------------------------------------------------

TEST(TQvXPathFunctionRegistry, NamesAreExactAndFirstRegistrationWins) {
  TDoc D;
  EXPECT_EQ(Show(Eval(D.Child(0), "concat(\"a\", \"b\")")), "ab");
  // A prefix, a different case and an unknown name must all fail in the same way.
  for (std::string_view Bad : {"fn:concat(\"a\")", "Concat(\"a\")", "nosuch()"}) {
    SCOPED_TRACE(Bad);
    // The message quotes the name up to the parenthesis, prefix included.
    const std::string Name(Bad.substr(0, Bad.find('(')));
    try {
      (void)Eval(D.Child(0), Bad);
      ADD_FAILURE() << "accepted";
    } catch (const EQvDomSyntax& E) {
      EXPECT_EQ(E.Message(), "The filter contains an unsupported function (" + Name + ")!");
    }
  }
  // Registers the false function under the name of the true one. The registration lasts beyond
  // this test, and only because the earlier entry wins do the later tests still get true from
  // true().
  RegisterXPathFunction("true", QvXPathFunctionClass<TQvXPathFnFalse>());
  EXPECT_EQ(Show(Eval(D.Child(0), "true()")), "true");
  // White space between the parentheses does not count as a parameter.
  EXPECT_EQ(Show(Eval(D.Child(0), "true( )")), "true");
}

TEST(TQvXPathFunctionRegistry, AllBuiltinsAreRegistered) {
  static constexpr std::string_view Names[] = {
    "text", "node-name", "nilled", "string", "data", "base-uri", "document-uri", "error", "trace", "abs",
    "ceiling", "floor", "round", "half-to-even", "number", "codepoints-to-string", "string-to-codepoints",
    "compare", "codepoint-equal", "concat", "string-join", "substring", "string-length", "normalize-space",
    "normalize-unicode", "simplify", "upper-case", "lower-case", "translate", "contains", "starts-with",
    "ends-with", "substring-before", "substring-after", "matches", "replace", "tokenize", "true", "false",
    "boolean", "not", "years-from-duration", "months-from-duration", "days-from-duration",
    "hours-from-duration", "minutes-from-duration", "seconds-from-duration", "dateTime", "year-from-dateTime",
    "month-from-dateTime", "day-from-dateTime", "hours-from-dateTime", "minutes-from-dateTime",
    "seconds-from-dateTime", "timezone-from-dateTime", "year-from-date", "month-from-date", "day-from-date",
    "timezone-from-date", "hours-from-time", "minutes-from-time", "seconds-from-time", "timezone-from-time",
    "adjust-dateTime-to-timezone", "adjust-date-to-timezone", "adjust-time-to-timezone"};
  TQvXPathEquation E(soLocalName, TQvXPathCollationASCIICI::ClassType());
  for (std::string_view N : Names) {
    SCOPED_TRACE(N);
    // It is enough here that a term is made for the name; what the functions return is checked by
    // the value table.
    EXPECT_NE(CreateFunctionTerm(N, &E, nullptr), nullptr);
  }
}

TEST(TQvXPathFunctionRegistry, CollationsByURI) {
  EXPECT_EQ(FindXPathCollation(cQvXPathCollationASCIICIURI), TQvXPathCollationASCIICI::ClassType());
  EXPECT_EQ(FindXPathCollation(cQvXPathCollationCodepointURI), TQvXPathCollationCodepoint::ClassType());
  try {
    (void)FindXPathCollation("urn:x");
    ADD_FAILURE() << "accepted";
  } catch (const EQvDomSyntax& E) {
    EXPECT_EQ(E.Message(), "The collation \"urn:x\" is not supported!");
  }
}

// -- values ------------------------------------------------------------------------

const TValueCase ValueCases[] = {
    // nodes
    {0, "text()", "true", varBoolean},
    {1, "text()", "false", varBoolean},  // CDATA only
    {2, "node-name()", "i", cAny},
    {0, "string(@id)", "1", cAny},
    {0, "string()", "xaby", cAny},
    {0, "data(@n)", "7.0", cAny},
    {2, "nilled()", "true", varBoolean},  // local-name mode finds xsi:nil by its local name
    {0, "nilled()", "false", varBoolean},
    {2, "nilled(.)", "true", varBoolean},
    {2, "nilled(@id)", "<null>", cAny},
    // numbers
    {0, "round(2.5)", "2", varInt64},
    {0, "round(3.5)", "4", varInt64},
    {0, "half-to-even(2.5)", "2", varInt64},
    {0, "ceiling(1.2)", "2", varInteger},
    {0, "floor(1.8)", "1", varInteger},
    {0, "ceiling(3000000000.5)", "3000000001", varInt64},
    {0, "floor(9999999999)", "9999999999", varInt64},
    {1, "abs(@n)", "<null>", cAny},
    {1, "abs(number(@n))", "3", varDouble},
    {0, "abs(true())", "1", varByte},
    {0, "number(\"12\")", "12", varDouble},
    // Booleans
    {0, "boolean(\"\")", "false", cAny},
    {0, "boolean(\"x\")", "true", cAny},
    {0, "boolean(0)", "false", cAny},
    {0, "boolean((@id))", "true", cAny},
    {0, "not(0)", "true", cAny},
    {0, "trace(\"v\", \"l\")", "<empty>", cAny},
    // strings
    {0, "contains(\"xaby\", \"B\")", "true", cAny},
    {0, "ends-with(\"xaby\", \"BY\")", "false", cAny},
    {0, "ends-with(\"xaby\", \"by\")", "true", cAny},
    {0, "starts-with(\"xaby\", \"XA\")", "true", cAny},
    {0, "translate(\"banana\", \"an\", \"o\")", "booa", cAny},
    {0, "translate(\"banana\", \"\", \"o\")", "banana", cAny},
    {0, "substring(\"hello\", 2, 3)", "ell", cAny},
    {0, "substring(\"hello\", 0, 2)", "he", cAny},
    {0, "substring(\"hello\", 2)", "ello", cAny},
    {0, "substring(\"hello\", 1.5)", "<null>", cAny},
    {0, "substring(\"hello\", 9, 2)", "", cAny},
    {0, "substring(\"h\xC3\xA9llo\", 2, 3)", "\xC3\xA9ll", cAny},
    {0, "string-length(\"h\xC3\xA9llo\")", "5", varInteger},
    {0, "string-length()", "4", varInteger},
    {0, "substring-before(\"a-b-c\", \"-\")", "a", cAny},
    {0, "substring-after(\"a-b-c\", \"-\")", "b-c", cAny},
    {0, "substring-after(\"\xC3\xA9-b\", \"-\")", "b", cAny},
    {0, "substring-after(\"abc\", \"x\")", "", cAny},
    {0, "normalize-space(\"  a  b  \")", "a b", cAny},
    {0, "normalize-space(\"a\tb\")", "a\tb", cAny},
    {0, "string-to-codepoints(\"AB\")", "(65, 66)", cAny},
    {0, "string-to-codepoints(\"\")", "()", cAny},
    {0, "string-to-codepoints(\"\xC3\xA9\")", "(233)", cAny},
    {0, "codepoints-to-string((72,105))", "Hi", cAny},
    {0, "codepoints-to-string((233))", "\xC3\xA9", cAny},
    {0, "codepoints-to-string((55296))", "<null>", cAny},
    {0, "codepoints-to-string((\"a\"))", "<null>", cAny},
    {0, "compare(\"b\", \"a\")", "1", varInteger},
    {0, "compare(\"a\", \"A\")", "0", varInteger},
    {0, "codepoint-equal(\"a\", \"A\")", "false", cAny},
    {0, "concat(\"a\", 1)", "a1", cAny},
    {0, "concat()", "", cAny},
    {0, "string-join((\"a\", \"b\"), \"-\")", "a-b", cAny},
    {0, "string-join(\"abc\", \"-\")", "a-b-c", cAny},
    {0, "upper-case(\"a\xC3\xA9z\")", "A\xC3\xA9Z", cAny},
    {0, "lower-case(\"ABC\")", "abc", cAny},
    {0, "upper-case(1)", "<null>", cAny},
    {0, "simplify(\"  a  b \")", "a b", cAny},
    {0, "normalize-unicode(\"e\xCC\x81\")", "\xC3\xA9", cAny},
    {0, "normalize-unicode(\"\xC3\xA9\", \"NFD\")", "e\xCC\x81", cAny},
    {0, "normalize-unicode(\"e\xCC\x81\", \"\")", "e\xCC\x81", cAny},
    {0, "matches(\"ABC\", \"b\", \"i\")", "true", cAny},
    {0, "matches(\"ABC\", \"b\", \"I\")", "true", cAny},  // flags go through the collation
    {0, "matches(\"ABC\", \"b\")", "false", cAny},
    {0, "replace(\"aXa\", \"x\", \"-\", \"i\")", "a-a", cAny},
    {0, "tokenize(\"a b\")", "(\"a\", \"b\")", cAny},
    {0, "tokenize(\"a1b22c\", \"[0-9]+\")", "(\"a\", \"b\", \"c\")", cAny},
    // durations, dates and times
    {0, "years-from-duration(\"P1Y2M\")", "1", varInteger},
    {0, "months-from-duration(\"P1Y2M\")", "2", varInteger},
    {0, "days-from-duration(\"P2DT3H\")", "2", varInt64},
    {0, "hours-from-duration(\"P2DT3H\")", "3", varInt64},
    {0, "minutes-from-duration(\"PT1H5M\")", "5", varInt64},
    {0, "seconds-from-duration(\"PT1M30.5S\")", "30.5", varDouble},
    {0, "years-from-duration(\"-P2Y\")", "-2", varInteger},
    {0, "years-from-duration(())", "<null>", cAny},
    {0, "month-from-date(\"2024-02-29\")", "2", varWord},
    {0, "hours-from-time(\"13:20:00\")", "13", varWord},
    {0, "seconds-from-time(\"13:20:05.25\")", "5.25", varDouble},
    {0, "year-from-dateTime(\"2024-02-29T10:00:00\")", "2024", varWord},
    {0, "year-from-date(\"-0044-03-15\")", "-44", cAny},
    {0, "timezone-from-dateTime(\"2024-01-01T10:00:00\")", "<null>", cAny},
    {0, "dateTime(\"2024-01-02\", \"10:20:30Z\")", "2024-01-02T10:20:30.000Z", cAny},
    {0, "dateTime(\"2024-01-02+01:30\", \"10:20:30\")", "2024-01-02T10:20:30.000+01:30", cAny},
    {0, "adjust-dateTime-to-timezone(\"2024-01-01T10:00:00+02:00\", \"PT5H\")", "2024-01-01T13:00:00.000+05:00", cAny},
    {0, "adjust-dateTime-to-timezone(\"2024-01-01T22:00:00Z\", \"PT5H30M\")", "2024-01-02T03:30:00.000+05:30", cAny},
    {0, "adjust-dateTime-to-timezone(\"2024-01-01T01:00:00Z\", \"-PT2H\")", "2023-12-31T23:00:00.000-02:00", cAny},
    {0, "adjust-dateTime-to-timezone(\"2024-01-01T10:00:00\", \"PT1H\")", "2024-01-01T10:00:00+01:00", cAny},
    {0, "adjust-dateTime-to-timezone(\"2024-01-01T10:00:00+02:00\", @none)", "2024-01-01T10:00:00.000", cAny},
    {0, "adjust-date-to-timezone(\"2024-01-01\")", "<empty>", cAny},
};

// The time zone rows keep the instant and change the clock: 10:00 at +02:00 is 08:00 UTC and so
// 13:00 at +05:00, and 01:00 UTC at -02:00 is 23:00 on the day before. A time without a zone keeps
// its clock and just receives the zone, and a missing zone argument removes the one that is there.
TEST(TQvXPathFunctions, Values) {
  TDoc D;
  // The string rows count characters, not bytes: in a five-letter word whose second letter takes
  // two bytes, substring from 2 for 3 still returns three letters. A start of 0 reads from the
  // first character, and a fractional start gives Null. Code point 55296 is 0xD800, a surrogate
  // and no character, so it gives Null as well.
  for (const TValueCase& C : ValueCases) {
    SCOPED_TRACE(C.Expr);
    // Declared outside the try block, because the checks after it need the result.
    Variant V;
    try {
      V = Eval(D.Child(C.Candidate), C.Expr);
    } catch (const Exception& E) {
      ADD_FAILURE() << E.Message();
      // An unexpected exception fails only its own row, and V then has no result worth comparing.
      continue;
    }
    // Attribute values are text, so abs(@n) gives Null and only abs(number(@n)) turns -3 into 3.
    // round(2.5) and round(3.5) give 2 and 4, since halves go to the even neighbour.
    EXPECT_EQ(Show(V), C.Expected);
    if (C.Type != cAny) {
      EXPECT_EQ(VarType(V), C.Type);
    }
  }
}

TEST(TQvXPathFunctions, ValuesDependOnCollationAndMatchOption) {
  TDoc D;
  const auto CS = TQvXPathCollationCodepoint::ClassType();
  EXPECT_EQ(Show(Eval(D.Child(0), "contains(\"xaby\", \"B\")", CS)), "false");
  EXPECT_EQ(Show(Eval(D.Child(0), "contains(\"xaby\", \"by\")", CS)), "true");
  // An empty search text is not contained in anything, not even in an empty string: the
  // collation's search reports position 0 for it, which means not found.
  EXPECT_EQ(Show(Eval(D.Child(0), "contains(\"xaby\", \"\")", CS)), "false");
  EXPECT_EQ(Show(Eval(D.Child(0), "contains(\"\", \"\")", CS)), "false");
  EXPECT_EQ(Show(Eval(D.Child(0), "matches(\"ABC\", \"b\", \"I\")", CS)), "false");
  // The third argument replaces the collation of the equation, which ignores case and would call
  // the two letters equal. Only the inequality is checked, not which letter comes first.
  EXPECT_NE(Show(Eval(D.Child(0), std::string("compare(\"a\", \"A\", \"") + std::string(cQvXPathCollationCodepointURI) +
                                      "\")")),
            "0");
  // With qualified names the prefix is part of the name. nilled() finds the attribute under both
  // options.
  EXPECT_EQ(Show(Eval(D.Child(2), "node-name()", CS, soQualifiedName)), "p:i");
  EXPECT_EQ(Show(Eval(D.Child(2), "nilled()", CS, soQualifiedName)), "true");
  EXPECT_EQ(Show(Eval(D.Child(2), "nilled()", CS, soLocalName)), "true");
}

TEST(TQvXPathFunctions, BaseAndDocumentURI) {
  TDoc D("<r xmlns:p=\"urn:p\"><p:i/><i><k/></i></r>");
  D.Doc.SetDocumentURI("file:///data/d.xml");
  struct TCase {
    int Candidate;
    std::string_view Expr, Expected;
  } const Cases[] = {
      {0, "base-uri()", "urn:p"},                   // the node's namespace first
      {1, "base-uri()", "file:///data/d.xml"},      // else the document's URI
      {1, "base-uri(k)", "file:///data/d.xml"},
      {0, "document-uri()", "file:///data/d.xml"},  // namespaces do not count
      {1, "document-uri(..)", "file:///data/d.xml"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Expr);
    EXPECT_EQ(Show(Eval(D.Child(C.Candidate), C.Expr)), C.Expected);
  }
  EXPECT_EQ(Show(Eval(&D.Doc, "document-uri()")), "file:///data/d.xml");
  // Each candidate in the predicate asks for its own document, and r has just one i without a
  // prefix.
  EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "r/i[document-uri()=\"file:///data/d.xml\"]")->Count(), 1);
  // a node of no document has no document URI
  TQvDOMElement Loose;
  Loose.SetQualifiedName("x");
  EXPECT_EQ(Show(Eval(&Loose, "document-uri()")), "");
  // Without a namespace and without a document the base URI is empty text, not Null.
  EXPECT_EQ(Show(Eval(&Loose, "base-uri()")), "");
}

TEST(TQvXPathFunctions, TimeZones) {
  TDoc D;
  TQvDuration FiveThirty;
  // 5 hours and 30 minutes are 19800 seconds. The expected text comes from the library's own
  // duration writer, so the test checks the offset and not its spelling.
  FiveThirty.Seconds = 5 * 3600 + 30 * 60;
  EXPECT_EQ(Show(Eval(D.Child(0), "timezone-from-dateTime(\"2024-01-01T10:00:00+05:30\")")), QvDurationToXML(FiveThirty));
  // The sign is kept apart from the amount, so the same seconds serve for -05:30.
  FiveThirty.Negative = true;
  EXPECT_EQ(Show(Eval(D.Child(0), "timezone-from-time(\"10:00:00-05:30\")")), QvDurationToXML(FiveThirty));
  // UTC is a zero offset whatever the local zone
  EXPECT_EQ(Show(Eval(D.Child(0), "timezone-from-dateTime(\"2024-07-01T10:00:00Z\")")), QvDurationToXML(TQvDuration{}));
}

// -- errors ------------------------------------------------------------------------

struct TErrorCase {
  int Candidate;
  std::string_view Expr;
  std::string_view Code;  // "" for EQvDomSyntax
  std::string_view Message;
};

// A row without a code stands for a syntax error, and the others for an error with an XPath code.
// Parameter counts are syntax errors, and so are an unknown collation and a blank before the comma
// in concat. A wrong kind of node, a sequence or an unusable value has a code. The message of
// not() names fn:boolean, so the text does not always show the function that was called.
const TErrorCase ErrorCases[] = {
    {0, "abs()", "", "The \"fn:abs(num)\" function must contain 1 parameter!"},
    {0, "ceiling(1, 2)", "", "The \"fn:ceiling(num)\" function must contain 1 parameter!"},
    {0, "node-name(a, b)", "", "The \"fn:node-name(node)\" function may only have 1 parameter!"},
    {0, "node-name(\"x\")", "XPTY0004", "The node parameter of function \"fn:node-name(node)\" must be a node!"},
    {0, "node-name(nosuch)", "XPDY0002", "The node parameter of function \"fn:node-name(node)\" may not be nil!"},
    {0, "node-name(../i)", "XPTY0004", "The node parameter of function \"fn:node-name(node)\" must be a single node!"},
    {0, "string((1))", "XPTY0004", "The arg parameter of function \"fn:string(arg)\" may not be a sequence!"},
    {0, "string([1])", "FOTY0014", "The arg parameter of function \"fn:string(arg)\" may not be a map or array!"},
    {0, "string(1, 2)", "", "The \"fn:string(arg)\" function may contain 0 or 1 parameter, but not more!"},
    {0, "error()", "FOER0000", "An exception was raised"},
    {0, "error(\"E1\", \"boom\")", "E1", "boom"},
    {0, "error(1, 2, 3, 4)", "", "The \"fn:error()\" function has a maximum of 3 parameters!"},
    {0, "trace(1)", "", "The \"fn:trace(value, label)\" function must contain 2 parameters!"},
    {0, "boolean(@id)", "FORG0006", "An invalid parameter was passed to fn:boolean(arg)"},
    {0, "not(true())", "FORG0006", "An invalid parameter was passed to fn:boolean(arg)"},  // a call is no constant
    {0, "not(1, 2)", "", "The \"fn:boolean(arg)\" function must have 1 parameter!"},
    {0, "substring(\"a\", 1, 2, 3)", "", "The \"fn:substring(string,start,len)\" function must contain 3 or less parameters!"},
    {0, "compare(\"a\")", "", "The \"fn:compare(comp1, comp2, collation*)\" function must contain at least parameters!"},
    {0, "compare(\"a\", \"b\", \"urn:x\")", "", "The collation \"urn:x\" is not supported!"},
    {0, "codepoints-to-string(72)", "", "The \"fn:codepoints-to-string((int,int,...))\" requires a list of integers!"},
    {0, "string-join()", "", "The \"fn:string-join((string,string,...),sep*)\" function must contain at least 1 parameter!"},
    {0, "normalize-unicode(\"a\", \"nfc\")", "",
     "An unsupported normalizationForm was specified for \"fn:normalize-unicode(string, normalizationForm)\"!"},
    {0, "matches(\"a\")", "", "Invalid parameter for \"fn:matches(string,pattern,flags*)\"!"},
    {0, "tokenize()", "", "Invalid parameter for \"fn:tokenize()\"!"},
    {0, "contains(\"a\")", "", "The \"fn:contains(string1,string2)\" function must have 2 parameters!"},
    {0, "years-from-duration(\"x\")", "FORG0006", "An invalid parameter was passed to fn:years-from-duration(arg)"},
    {0, "days-from-duration(1, 2)", "", "The \"fn:days-from-duration(arg)\" function must have 1 parameter!"},
    {0, "dateTime(\"2024-01-02Z\", \"10:00:00+01:00\")", "FORG0008", "An invalid parameter was passed to fn:dateTime(arg)"},
    {0, "hours-from-time()", "", "The \"fn:hours-from-time(time)\" function must have 1 parameter!"},
    {0, "adjust-dateTime-to-timezone(1, 2, 3)", "",
     "The \"fn:adjust-dateTime-to-timezone(dt,timezone)\" function may not have more than 2 parameters!"},
    {0, "concat(\"a\" ,\"b\")", "", "The specified XPath statement is not valid!"},
    {0, "base-uri(a, b)", "", "The \"fn:base-uri(arg)\" function may contain 0 or 1 parameter, but not more!"},
    {0, "base-uri(\"x\")", "XPTY0004", "The arg parameter of function \"fn:base-uri(arg)\" must be a node!"},
    {0, "document-uri(a, b)", "", "The \"fn:document-uri(arg)\" function may contain 0 or 1 parameter, but not more!"},
    {0, "document-uri(1)", "XPTY0004", "The arg parameter of function \"fn:document-uri(arg)\" must be a node!"},
};

TEST(TQvXPathFunctions, Errors) {
  TDoc D;
  for (const TErrorCase& C : ErrorCases) {
    SCOPED_TRACE(C.Expr);
    try {
      (void)Eval(D.Child(C.Candidate), C.Expr);
      ADD_FAILURE() << "no error";
    } catch (const EQvXPathException& E) {
      // The class with a code has its own handler, placed before the one for syntax errors. Any
      // other exception escapes both and fails the test.
      EXPECT_EQ(E.ErrorCode(), C.Code);
      EXPECT_EQ(E.Message(), C.Message);
    } catch (const EQvDomSyntax& E) {
      // Makes a row fail if it expects a code but ends in a plain syntax error, even when the text
      // is the same.
      EXPECT_EQ(C.Code, "");
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

// The first pattern has an unclosed group and cannot be compiled. The second can split the run of
// a's into ones and twos in exponentially many ways, and the exclamation mark before the end makes
// every split fail.
TEST(TQvXPathFunctions, RegularExpressionsFailCleanly) {
  TDoc D;
  EXPECT_THROW((void)Eval(D.Child(0), "matches(\"a\", \"(\")"), ERegularExpressionError);
  // catastrophic backtracking stops at the match limit instead of running for hours
  EXPECT_THROW((void)Eval(D.Child(0), "matches(\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa!\", \"^(a|aa)+$\")"),
               ERegularExpressionError);
}

// -- path selection ------------------------------------------------------------------

struct TPathCase {
  std::string_view Path;
  std::string_view Expected;  // names (with id) joined by ","
};

// The root element is the context. Numbers in brackets start at 0, so i[1] is the second i, and
// each step counts within its own parent unless parentheses group the result first. A comparison
// with a bare number is numeric, so 7.0 equals 7. The row with or before and gives only i2, which
// means it groups as (id 1 or id 2) and n. A union keeps the order of its branches, not of the
// document: j|i starts with j.
const TPathCase PathCases[] = {
    {"i", "i1,i2"},
    {"I", "i1,i2"},  // case-insensitive by default
    {"*:i", "i1,i2,p:i3"},
    {"p:*", "p:i3"},
    {"i[0]", "i1"},
    {"i[1]", "i2"},
    {"*[2]", "p:i3"},
    {"*[position()=1]", "i1"},
    {"*[last()]", "j"},
    {"*[first()]", "i1"},
    {"*[@id]", "i1,i2,p:i3"},
    {"*[@id=\"2\"]", "i2"},
    {"i[@n=7]", "i1"},
    {"i[@n>10]", ""},
    {"i[@id>1]", "i2"},
    {"*[@id=\"1\" or @id=\"2\" and @n=\"-3\"]", "i2"},
    {"*[not(@n)]", "p:i3,j"},
    {"*[not @n]", "p:i3,j"},
    {"*[(@id=1 or @id=3) and not(@n)]", "p:i3"},
    {"*[text()]", "i1,j"},
    {"*[contains(., \"B\")]", "i1,j"},
    {"*[substring(., 1.5)]", ""},
    {"*[round(2.5)=2]", "i1,i2,p:i3,j"},
    {"*[true()]", "i1,i2,p:i3,j"},
    {"*[not(true())]", ""},  // the predicate's own negation, not the function
    {"*[trace(., \"x\")]", ""},
    {"i|j", "i1,i2,j"},
    {"j|i", "j,i1,i2"},
    {"/r/j", "j"},
    {"//i", "i1,i2"},
    {"i/..", "r"},
    {"(i)[1]", "i2"},
    {"(i)[0]", "i1"},  // positions count within the group's result
    {"(*)[2]", "p:i3"},
    {"(i/@id)[1]", "id"},
    {"i[0]/@*[0]", "id"},  // and within the attribute list
    {"i/@*[1]", "n,n"},
    {"*[matches(., \"(a|aa)b\")]", "i1"},  // a "|" inside a literal is no union
    {"*[@id=\"1|2\"]|j", "j"},
    {"*[@id='2']", "i2"},  // apostrophes quote literals too
    {"*[contains(., 'B') and @id!='2']", "i1"},
    {"*[concat('x', \"'\")=\"x'\"]", "i1,i2,p:i3,j"},
    {"i/@id", "id,id"},
    {"nosuch", ""},
    {"Text()", ""},
};

TEST(TQvXPathEngine, Paths) {
  TDoc D;
  for (const TPathCase& C : PathCases) {
    SCOPED_TRACE(C.Path);
    EXPECT_EQ(Select(D.Doc.RootNode(), C.Path), C.Expected);
  }
}

TEST(TQvXPathEngine, NamesByOption) {
  TDoc D;
  TQvDOMElement* R = D.Doc.RootNode();
  // Case counts only when asked for; without the option the same path finds both i elements.
  EXPECT_EQ(Select(R, "I", {soCaseSensitive}), "");
  EXPECT_EQ(Select(R, "i", {soQualifiedName}), "i1,i2");
  // The local name drops the prefix, so p:i is an i as well.
  EXPECT_EQ(Select(R, "i", {soLocalName}), "i1,i2,p:i3");
  // namespace declarations count as attributes only in local-name mode
  EXPECT_EQ(QvXPathCreateNodeList(R, "@*", {soQualifiedName})->Count(), 0);
  // The two are the root's declarations of p and xsi, its only attributes.
  EXPECT_EQ(QvXPathCreateNodeList(R, "@*", {soLocalName})->Count(), 2);
  EXPECT_EQ(QvXPathCreateNodeList(R, "i/text()")->Count(), 2);  // text and CDATA
  // attribute names in predicates follow the match option too
  EXPECT_EQ(Select(R, "*[@nil]", {soLocalName}), "p:i3");
  // The attribute is written xsi:nil, so its qualified name is not nil.
  EXPECT_EQ(Select(R, "*[@nil]", {soQualifiedName}), "");
  EXPECT_EQ(Select(R, "*[@xsi:nil]", {soQualifiedName}), "p:i3");
  EXPECT_EQ(Select(R, "*[@nil=\"true\"]", {soLocalName}), "p:i3");
  EXPECT_EQ(Select(&D.Doc, "r[@p=\"urn:p\"]", {soLocalName}), "");  // a declaration's value is Null
  EXPECT_EQ(Select(R, "*[@ID=\"3\"]", {soCaseSensitive}), "");
  // A lone slash gives the root element, not the document node.
  EXPECT_EQ(QvXPathSelectSingleNode(R, "/"), R);
  // An absolute path starts at the top of the document, whichever node is the context.
  EXPECT_EQ(QvXPathSelectSingleNode(D.Child(3), "/r"), R);
  // The first branch finds nothing, so the search has to go on with the second.
  EXPECT_EQ(QvXPathSelectSingleNode(R, "nosuch|j"), D.Child(3));
  // the node's own entry points run the same engine
  EXPECT_EQ(Names(*R->CreateNodeList("i")), "i1,i2");
  EXPECT_EQ(D.Doc.SelectSingleNode("r/j"), D.Child(3));
  // Without soRaise an empty result is no error for a list, as the path table shows.
  EXPECT_THROW((void)R->SelectSingleNode("nosuch", {soRaise}), EQvDomNotFound);
}

TEST(TQvXPathEngine, DescendantOrderAndNoDuplicates) {
  TDoc D("<p><x id=\"1\"><x id=\"2\"/></x><x id=\"3\"/></p>");
  // The children of one parent come before anything deeper: x1 and x3 are children of p, and x2
  // lies inside x1.
  EXPECT_EQ(Select(&D.Doc, "//x"), "x1,x3,x2");
  // All three branches find known nodes, and each node stays at the place where it was first
  // found.
  EXPECT_EQ(Select(&D.Doc, "//x|//x|p/x"), "x1,x3,x2");
  EXPECT_THROW((void)Select(&D.Doc, "//x//.."), EQvDomSyntax);
  // x1 and x3 share the parent p, which is listed once; x2 adds x1.
  EXPECT_EQ(Select(&D.Doc, "//x/.."), "p,x1");
  EXPECT_EQ(Select(&D.Doc, "//*//x"), "x1,x3,x2");
  EXPECT_EQ(Select(&D.Doc, "(p//x)"), "x1,x3,x2");
  EXPECT_EQ(Select(&D.Doc, "p/x/../x"), "x1,x3");
  // A trailing double slash selects the elements below each x, and only x1 has one.
  EXPECT_EQ(Select(D.Doc.RootNode(), "x//"), "x2");
  EXPECT_EQ(Select(&D.Doc, "p//x"), "x1,x3,x2");
  EXPECT_EQ(Select(&D.Doc, "p/x[1]"), "x3");
  // An index past the last candidate gives an empty list and no error.
  EXPECT_EQ(Select(&D.Doc, "p/x[2]"), "");
  TDoc T("<p>t<x/></p>");
  EXPECT_EQ(QvXPathCreateNodeList(&T.Doc, "//.")->Count(), 4);  // document, p, the text, x
  TDoc A("<r><a id=\"1\"/><b><c id=\"2\"><d/></c></b></r>");
  EXPECT_EQ(QvXPathCreateNodeList(&A.Doc, "//@id")->Count(), 2);  // also on elements with attributes only
  // The attribute test also works on a, which has no children, and on c inside b.
  EXPECT_EQ(Select(&A.Doc, "//*[@id]"), "a1,c2");
  // elements whose one child is a leaf: found below them when the leaf matches
  TDoc L("<r><a>t</a><a><b/></a><a><b id=\"5\"/></a><a><!--c--></a><b>u</b></r>");
  EXPECT_EQ(Select(&L.Doc, "//b"), "b,b,b5");  // r's own b first
  EXPECT_EQ(QvXPathCreateNodeList(&L.Doc, "//a")->Count(), 4);
}

// A "//" name search applies its predicates to each parent's children: positions count
// per parent, on lists shorter and longer than 64 candidates alike.
TEST(TQvXPathEngine, DescendantPredicatesPerParent) {
  // The counts lie below, at, just above and well above 64, so both ways of handling the candidate
  // list run.
  for (const int Many : {3, 64, 65, 130}) {
    std::string X = "<r>";
    for (int I = 0; I < Many; ++I) X += "<b id=\"" + std::to_string(I) + "\"/>";
    // Three parents hold b elements: r has the numbered ones and w, a has x and y, and y has z
    // alone.
    X += "<a><b id=\"x\"/><b id=\"y\"><b id=\"z\"/></b></a><b id=\"w\"/></r>";
    TDoc D(X);
    SCOPED_TRACE(Many);
    // Index 1 is the second b of each parent: b1 in r and by in a. The list below y has only one
    // entry and adds nothing.
    EXPECT_EQ(Select(&D.Doc, "//b[1]"), "b1,by");
    EXPECT_EQ(Select(&D.Doc, "//b[last()]"), "bw,by,bz");
    // position() starts at 1, so this picks the first b of each of the three parents.
    EXPECT_EQ(Select(&D.Doc, "//b[position()=1]"), "b0,bx,bz");
    EXPECT_EQ(Select(&D.Doc, "//b[@id=\"2\" or @id=\"z\"]"), Many > 2 ? "b2,bz" : "bz");
    // Ids that start with 1: among 0 to 2 it is one, up to 63 or 64 it is 1 and 10 to 19, so 11,
    // and up to 129 there are 100 to 129 as well, so 41.
    EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "//b[starts-with(@id, \"1\")]")->Count(),
              Many == 3 ? 1 : Many == 130 ? 41 : 11);
    EXPECT_EQ(Select(D.Doc.RootNode(), "a//b"), "bx,by,bz");
    // The index applies to each parent below a, so x and z are both first. The second branch is
    // appended after them.
    EXPECT_EQ(Select(&D.Doc, "//a//b[0]|//b[@id=\"w\"]"), "bx,bz,bw");
  }
}

// A path used as a Boolean stops at its first node: nested existence tests on a deep
// document were evaluated in full at every level (seconds for 300 levels).
TEST(TQvXPathEngine, ExistenceTestsStopAtTheFirstNode) {
  std::string X;
  for (int I = 0; I < 300; ++I) X += "<a>";
  X += std::string(300 * 4, ' ');
  for (int I = 0; I < 300; ++I) X += "</a>";
  TDoc D(X);
  // An element needs three more levels below it to match, so of the 300 the innermost three drop
  // out.
  EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "//a[.//a[.//a[.//a]]]")->Count(), 297);
  // Only the innermost two elements have fewer than two levels below them.
  EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "//a[not(.//a[.//a])]")->Count(), 2);
}

TEST(TQvXPathEngine, RepeatedStepsAreWalkedOnce) {
  // Twelve a, each with twelve b: "a/.." leads back to r from every a, and "//" below
  // "//" meets every node again; each step is walked once per node, in the same order.
  std::string X = "<r>";
  // Leaves 48 blanks in each a, as room for twelve child elements of four characters.
  for (int I = 0; I < 12; ++I) X += "<a id=\"" + std::to_string(I) + "\">" + std::string(12 * 4, ' ') + "</a>";
  // Replaces every four blanks by an element of the same length. The inserted text has no blanks,
  // and the start tags have just single ones, so the search runs out and the loop ends.
  for (std::size_t P; (P = X.find("    ")) != std::string::npos;) X.replace(P, 4, "<b/>");
  X += "</r>";
  TDoc D(X);
  // Walking each path separately would mean 12 * 12 * 12 * 12 * 12 * 12 visits, all ending at the
  // same r.
  EXPECT_EQ(Select(&D.Doc, "r/a/../a/../a/../a/../a/../a/../a/.."), "r");
  // Twelve a with twelve b each make 144, without repeats from the detours.
  EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "r/a/../a/../a/../a/../a/b")->Count(), 144);
  // A b has only two elements above it, r and a, so a pattern that asks for three finds nothing.
  // With two, on the next line, all 144 match.
  EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "//*//*//*//b")->Count(), 0);
  EXPECT_EQ(QvXPathCreateNodeList(&D.Doc, "//*//*//b")->Count(), 144);
  TDoc N("<r><a id=\"1\"><a id=\"2\"><b id=\"3\"/></a><b id=\"4\"/></a></r>");
  // b4 is a child of the outer a and comes first; b3 is one level deeper.
  EXPECT_EQ(Select(&N.Doc, "//a//b"), "b4,b3");
  EXPECT_EQ(Select(&N.Doc, "//a//b/..|//b"), "a1,a2,b4,b3");
}

TEST(TQvXPathEngine, RepeatedSelectionsSeeTheCurrentTree) {
  // Parsed paths are kept between selections; names and options are not.
  for (int Round = 0; Round < 3; ++Round) {
    TDoc A("<r><y id=\"1\"/><z id=\"2\"/></r>");
    EXPECT_EQ(Select(&A.Doc, "r/y"), "y1");
    EXPECT_EQ(Select(&A.Doc, "r/Y"), "y1");
    EXPECT_EQ(Select(&A.Doc, "r/Y", {soCaseSensitive}), "");
    // The renamed element must no longer match y, although the same path found it a moment ago. A
    // result or a name match kept from the first call would show here.
    A.Doc.RootNode()->FirstElement()->SetQualifiedName("w");
    EXPECT_EQ(Select(&A.Doc, "r/y"), "");
    EXPECT_EQ(Select(&A.Doc, "r/w"), "w1");
    // In this document y comes second, so a kept position would pick the wrong element.
    TDoc B("<r><z id=\"3\"/><y id=\"4\"/></r>");
    EXPECT_EQ(Select(&B.Doc, "r/y"), "y4");
    EXPECT_EQ(Select(&B.Doc, "//y[@id=\"4\"]"), "y4");
  }
}

TEST(TQvXPathEngine, ComparesEveryValueOfAPath) {
  TDoc D("<r><e id=\"1\"><a>x</a><a>Y</a></e><e id=\"2\"><a>z</a></e><e id=\"3\"/></r>");
  TQvDOMElement* R = D.Doc.RootNode();
  EXPECT_EQ(Select(R, "e[a=\"y\"]"), "e1");  // the second value matches, case ignored
  EXPECT_EQ(Select(R, "e[a=\"y\"]", {soCaseSensitive}), "");
  // One differing value is enough: e1 matches through its Y although it also has an x. e3 has no
  // value to compare and fails.
  EXPECT_EQ(Select(R, "e[a!=\"x\"]"), "e1,e2");
  EXPECT_EQ(Select(R, "e[a]"), "e1,e2");
  EXPECT_EQ(Select(R, "e[not(a)]"), "e3");
  // The bare 2 makes this a comparison of numbers, whereas the quoted one below compares text.
  EXPECT_EQ(Select(R, "e[@id>=2]"), "e2,e3");
  EXPECT_EQ(Select(R, "e[@id<\"2\"]"), "e1");  // two strings compare by collation
}

// Element and attribute names are mostly told apart by their first byte; the rest, the
// case rules of the two collations and names outside ASCII go through the full test.
TEST(TQvXPathEngine, NameTestsAndStringPredicatesFollowTheCollation) {
  // The names differ only in case, in one accent or not at all. The first x has lang and Lang with
  // different values, which count as one name with two values as soon as case is ignored.
  TDoc D("<r><Ab id=\"1\"/><ab id=\"2\"/><aB id=\"3\"/><b id=\"4\"/>"
         "<x id=\"5\" lang=\"ja\" Lang=\"en\" N=\"jb\"/><x id=\"6\" LANG=\"ja\" n=\"Ja\"/>"
         "<\xC3\xA9 id=\"7\"/><e id=\"8\"/></r>");
  struct TCase {
    std::string_view Path;
    std::string_view CaseInsensitive;
    std::string_view CaseSensitive;
  };
  // With case ignored, x5 has the language values ja and en, so it passes the test for ja, for en
  // and for not ja; x6 has only ja. With case observed, lang on x5 is just ja, and x6 has no lang
  // at all. The accented element never answers to a plain e.
  const TCase Cases[] = {
      {"//ab", "Ab1,ab2,aB3", "ab2"},
      {"//AB", "Ab1,ab2,aB3", ""},
      {"r/*[@lang]", "x5,x6", "x5"},
      {"//x[@lang=\"ja\"]", "x5,x6", "x5"},  // x5: one of its two values
      {"//x[@lang=\"en\"]", "x5", ""},
      {"//x[@lang!=\"ja\"]", "x5", ""},
      {"//x[@Lang=\"en\"]", "x5", "x5"},
      {"//x[not(@LANG=\"ja\")]", "", ""},  // a missing value makes the test fail
      {"//*[starts-with(@n, \"J\")]", "x5,x6", "x6"},
      {"//*[starts-with(@n, \"j\")]", "x5,x6", ""},
      {"//*[starts-with(@n, \"\")]", "", ""},
      {"//*[starts-with(@id, \"8\") or contains(@n, \"B\")]", "x5,e8", "e8"},
      {"//\xC3\x89", "\xC3\xA9" "7", ""},
      {"//e", "e8", "e8"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Path);
    // The option is given explicitly on both calls, so neither depends on the default.
    EXPECT_EQ(Select(&D.Doc, C.Path, {soCaseInsensitive}), C.CaseInsensitive);
    EXPECT_EQ(Select(&D.Doc, C.Path, {soCaseSensitive}), C.CaseSensitive);
  }
}

TEST(TQvXPathEngine, CreatesChains) {
  TDoc D("<r xmlns:p=\"urn:p\"><a/></r>");
  TQvDOMElement* R = D.Doc.RootNode();
  // a exists and is used as it is; only b and c are added below it.
  TQvDOMNode* C = QvXPathSelectSingleNode(R, "a/b/c", {soCreate});
  ASSERT_NE(C, nullptr);
  // A plain selection has to find the very node that the creation returned.
  EXPECT_EQ(QvXPathSelectSingleNode(R, "a/b/c"), C);
  // Index 0 is allowed, since the first new element meets it. The prefix is resolved through the
  // declaration on r, as the check of the namespace shows.
  TQvDOMNode* P = QvXPathSelectSingleNode(R, "p:x[0]/p:y", {soCreate});
  ASSERT_NE(P, nullptr);
  EXPECT_EQ(P->GetQualifiedName(), "p:y");
  EXPECT_EQ(P->GetNamespaceURI(), "urn:p");
  EXPECT_EQ(QvXPathCreateNodeList(R, "p:x/p:y")->Count(), 1);
  try {
    (void)QvXPathSelectSingleNode(R, "z[1]", {soCreate});
    ADD_FAILURE() << "created";
  } catch (const EQvDomNotFound& E) {
    // There is no z yet, and creating one element would not give an index of 1.
    EXPECT_EQ(E.Message(), "The given path \"z[1]\" was too complex to use the soCreate option!");
  }
  EXPECT_THROW((void)QvXPathSelectSingleNode(R, "//zz", {soCreate}), Exception);
  // steps that are no element name are refused, not made into elements of that name
  for (const char* Step : {"a/n/*", "a/n/text()", "a/n/node()", "a/n/@id"}) {
    // n does not exist below a, so the engine would have to create nodes before it could reach the
    // last step.
    SCOPED_TRACE(Step);
    EXPECT_THROW((void)QvXPathSelectSingleNode(R, Step, {soCreate}), EQvDomSyntax);
  }
  EXPECT_EQ(QvXPathCreateNodeList(R, "a/b/*")->Count(), 1);  // only c
  // a search never enters what the selection created, so this ends (at the first element
  // without children, where creating below "//" is refused) instead of growing forever
  EXPECT_THROW((void)QvXPathCreateNodeList(R, ".//node()/zz", {soCreate}), Exception);
}

struct TPathError {
  std::string_view Path;
  std::string_view Message;
  // Options come last so that rows can also test combinations that are refused whatever the path
  // is.
  TQvDOMSelectOptions Options;
};

// An empty path is an error of its own, but the row that combines both case options reports the
// options instead, so these are checked before the path. Messages about the path quote it from the
// place of the error onward, and a second line gives the reason.
const TPathError PathErrors[] = {
    {"a/", "The XPath expression does not return a DOM Node!", {}},
    {"", "The XPath expression is not valid!", {}},
    {"..x", "The XPath expression contains an error at \"..x\"!\r\na \"/\" or \"[\" was expected after the \"..\".", {}},
    {".x", "The XPath expression contains an error at \".x\"!\r\na \"/\" or \"[\" was expected after the \"..\".", {}},
    {"*x", "The XPath expression contains an error at \"*x\"!\r\na \"/\" or \"[\" was expected after the \"*\".", {}},
    {"//..", "The XPath expression contains an error at \"..\"!\r\nThe \"//\" cannot be used in combination with \"..\".", {}},
    {"i[@id==1]", "The filter \"[@id==1]\" contains an invalid compare operator (==)!", {}},
    {"i[]", "The specified XPath statement is not valid!", {}},
    {"i[a b]", "\"[a b]\" is an invalid filter expression!", {}},
    {"i[1=1]", "\"[1=1]\" is an invalid filter expression!", {}},
    {"i[fn:true()]", "The filter contains an unsupported function (fn:true)!", {}},
    {"", "It is not possible to specify both soCaseSensitive and soCaseInsensitive!", {soCaseSensitive, soCaseInsensitive}},
    {"i", "It is not possible to specify both soRaise and soCreate!", {soRaise, soCreate}},
    {"nosuch", "There are no nodes for the given path \"nosuch!.", {soRaise}},
};

std::string Repeat(std::string_view AText, int ACount) {
  std::string R;
  while (ACount-- > 0) R += AText;
  return R;
}

// The four paths nest parentheses in a predicate, parentheses in a function's parameters,
// predicates in predicates and groups around a path. Each must stop at a depth limit before the
// recursion uses up the stack. The limit lies above 100 levels and below 3000.
TEST(TQvXPathEngine, DeepNestingFailsCleanly) {
  TDoc D;
  // The second path never closes its parentheses, yet it reports the depth: the limit is reached
  // before the missing end is.
  for (const std::string& Path : {"i[" + std::string(5000, '(') + "1" + std::string(5000, ')') + "]",
                                  "i[concat(" + std::string(5000, '(') + "]",
                                  "i[" + Repeat(".[", 3000) + "1" + std::string(3000, ']') + "]",
                                  std::string(5000, '(') + "i" + std::string(5000, ')')}) {
    try {
      (void)QvXPathCreateNodeList(D.Doc.RootNode(), Path);
      ADD_FAILURE() << "accepted";
    } catch (const EQvDomSyntax& E) {
      EXPECT_EQ(E.Message(), "The XPath expression is nested too deeply!");
    }
  }
  // nesting below the bound is fine
  EXPECT_EQ(Select(D.Doc.RootNode(), "i[" + std::string(100, '(') + "@id=1" + std::string(100, ')') + "]"), "i1");
}

TEST(TQvXPathEngine, Errors) {
  TDoc D;
  for (const TPathError& C : PathErrors) {
    SCOPED_TRACE(C.Path);
    try {
      (void)QvXPathCreateNodeList(D.Doc.RootNode(), C.Path, C.Options);
      ADD_FAILURE() << "no error";
    } catch (const Exception& E) {
      // The rows raise different exception classes, so the common base is caught and only the
      // message is compared.
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
}

}  // namespace

namespace {
// Name matching skips the collator for printable ASCII and relies on this agreement.
TEST(TQvXPathEngine, PrintableASCIINamesMatchAsTheCollationsDo) {
  const auto CI = TQvXPathCollationASCIICI::ClassType();
  const auto CS = TQvXPathCollationCodepoint::ClassType();
  // The loops run from the blank to the tilde, 95 characters and so 9025 pairs, and stop below
  // 0x7F, where a char has no trouble with its sign.
  for (char A = 0x20; A < 0x7F; ++A)
    for (char B = 0x20; B < 0x7F; ++B) {
      // The characters stand in the middle, between equal letters, where a collation could ignore
      // one of them or join it with its neighbour.
      const std::string X = std::string("a") + A + "b", Y = std::string("a") + B + "b";
      SCOPED_TRACE(X + " / " + Y);
      // An assertion ends the test at the first mismatch instead of reporting thousands of pairs.
      ASSERT_EQ(CI->SameText(X, Y), QvSameText(X, Y));
      ASSERT_EQ(CS->SameText(X, Y), X == Y);
    }
  // a different printable ASCII first character decides, whatever follows
  for (std::string_view Tail : {"", "\x01", "\xCC\x81", "\xEF\xBD\x95", "\xC3\x9F"})
    for (char A = 0x20; A < 0x7F; ++A)
      for (char B = 0x20; B < 0x7F; ++B) {
        // The tails are an empty one, a control character, a combining accent, a full-width letter
        // and a sharp s. Those are the kinds of text that a collator may ignore, merge or expand,
        // and none of them may make up for a different first character.
        const std::string X = std::string(1, A) + std::string(Tail), Y = std::string(1, B) + "\xEF\xBD\x95";
        SCOPED_TRACE(X + " / " + Y);
        // Pairs that differ only in case are left out, because for this collation the tails then
        // decide. The case-sensitive check below leaves out only identical characters.
        if (!QvSameText(std::string(1, A), std::string(1, B))) {
          ASSERT_FALSE(CI->SameText(X, Y));
        }
        if (A != B) {
          ASSERT_FALSE(CS->SameText(X, Y));
        }
      }
  // Linguistic comparison can give blanks and hyphens little or no weight, but in names they have
  // to count.
  EXPECT_FALSE(CS->SameText("a b", "ab"));
  EXPECT_FALSE(CI->SameText("a-b", "ab"));
}
}  // namespace
