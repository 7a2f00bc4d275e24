/*
 * Feeds small texts to five tokenizers and compares the kinds and texts of their tokens with one
 * expected string. Stream reads a whole text at once, so a comment token may contain line breaks.
 * Lines goes through the line feed helper as the editor does, which splits comments at line ends
 * and carries their state in LineKind. Both collect tokens with Scan until the end kind appears,
 * and Join turns them into the compared form. The expected strings pin down exact splits, so a
 * changed rule shows up as a changed token list.
 */
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"
#include "TokenFeed.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;

namespace {

// Escapes carriage return, line feed and tab, so an expected string can tell an empty token, as in
// ptComment(), from one that holds such a character.
std::string Show(const std::string& T) {
  std::string R;
  for (char C : T) R += C == '\r' ? std::string("\\r") : C == '\n' ? std::string("\\n") : C == '\t' ? std::string("\\t") : std::string(1, C);
  return R;
}

template <class E>
std::string Join(const std::vector<std::pair<E, std::string>>& Toks) {
  std::string R;
  for (const auto& [K, T] : Toks) {
    if (!R.empty()) R += ' ';
    R += std::string(QvTokenName(K)) + "(" + Show(T) + ")";
  }
  return R;
}

// The tokens of a whole text read from a stream.
template <class TParser, class E>
std::string Stream(std::string_view Text, E End, bool EndLines = false) {
  TParser P(nullptr);
  P.SetEndLines(EndLines);
  P.SetInputStream(new TStringStream(Text), true);
  return Join(test::Scan(P, End));
}

// The tokens as the editor sees them: line by line, comment state carried.
template <class TParser, class E>
std::string Lines(std::string_view Text, E End, std::vector<int>* Kinds = nullptr) {
  // SplitLines cuts at line feeds and the feed adds CR LF to each piece, so the last line also
  // ends in a break token even when the text has none.
  TParser P(nullptr);
  test::TLineFeed F;
  F.Lines = test::SplitLines(Text);
  F.Attach(P);
  const std::string R = Join(test::Scan(P, End));
  if (Kinds) *Kinds = F.Kinds;
  return R;
}

struct TCase {
  const char* Text;
  const char* Tokens;
};

}  // namespace

TEST(Tokenizers, Pascal) {
  using P = TPascalToken;
  // The range 1..2 must not be taken for a float that starts with 1. and an open string stops at
  // the line end, while an open comment runs to the end of the text. A tab ends a run of spaces as
  // an unknown token. Keywords ignore case but keep their spelling; repeat is no keyword here, and
  // object counts as class.
  const TCase Cases[] = {
      {"begin Begin BEGIN", "ptBegin(begin) ptSpace( ) ptBegin(Begin) ptSpace( ) ptBegin(BEGIN)"},
      {"as AS repeat object", "ptAs(as) ptSpace( ) ptAs(AS) ptSpace( ) ptIdentifier(repeat) ptSpace( ) ptClass(object)"},
      {"x:=1.5;", "ptIdentifier(x) ptAssign(:=) ptFloat(1.5) ptSemicolon(;)"},
      {"a[1..2]", "ptIdentifier(a) ptOpenBracket([) ptNumber(1) ptRange(..) ptNumber(2) ptCloseBracket(])"},
      {"$1Fg", "ptNumber($1F) ptIdentifier(g)"},
      {"$1\xC5\x81", "ptNumber($1) ptUnknown(\xC5\x81)"},  // U+0141: its low byte is 'A'
      {"'it''s'", "ptString('it''s')"},
      {"'open\r\nx", "ptString('open) ptLineBreak(\\r) ptIdentifier(x)"},
      {"   \t", "ptSpace(   ) ptUnknown(\\t)"},
      {"<><=>=<>=^@#", "ptNotEquals(<>) ptLessEqual(<=) ptGreaterEqual(>=) ptNotEquals(<>) ptEquals(=) ptCaret(^) ptAddress(@) ptHash(#)"},
      {"a.b/c(d)*", "ptIdentifier(a) ptPeriod(.) ptIdentifier(b) ptDivide(/) ptIdentifier(c) ptOpenParen(() ptIdentifier(d) ptCloseParen()) ptMultiply(*)"},
      {"_x1 \xC3\xA9", "ptIdentifier(_x1) ptSpace( ) ptUnknown(\xC3\xA9)"},
      {"{ a\r\nb } (* c *) // d", "ptComment({ a\\r\\nb }) ptSpace( ) ptComment((* c *)) ptSpace( ) ptComment(// d)"},
      {"(* open", "ptComment((* open)"},
      {"{ no end", "ptComment({ no end)"},
  };
  for (const auto& C : Cases) EXPECT_EQ((Stream<TQvCodePascalParser>(C.Text, P::ptEndOfFile)), C.Tokens) << C.Text;

  // Line by line: a "(*" comment continues on the next line with LineKind 1 stored.
  std::vector<int> Kinds;
  EXPECT_EQ((Lines<TQvCodePascalParser>("(* one\ntwo *) x", P::ptEndOfFile, &Kinds)),
            "ptComment((* one) ptLineBreak(\\r) ptComment(two *)) ptSpace( ) ptIdentifier(x) ptLineBreak(\\r)");
  // Each entry is the kind in force when the line was handed over, so it tells how the line
  // starts: the first outside, the second inside the comment.
  EXPECT_EQ(Kinds, (std::vector<int>{0, 1}));
  EXPECT_EQ((Lines<TQvCodePascalParser>("{ a\n\nb } x // c\ny", P::ptEndOfFile, &Kinds)),
            "ptComment({ a) ptLineBreak(\\r) ptComment() ptLineBreak(\\r) ptComment(b }) ptSpace( ) ptIdentifier(x) ptSpace( ) "
            "ptComment(// c) ptLineBreak(\\r) ptIdentifier(y) ptLineBreak(\\r)");
  // A brace comment stores 2 where the other form stores 1, so the next line knows which end mark
  // to look for. The empty line keeps the 2 and gives an empty comment token. The // comment
  // carries nothing over, so y starts at 0.
  EXPECT_EQ(Kinds, (std::vector<int>{0, 2, 2, 0}));
}

TEST(Tokenizers, PascalStartsInsideAComment) {
  // The editor restarts at line 1 with the kind it stored for that line.
  TQvCodePascalParser P(nullptr);
  test::TLineFeed F;
  F.Lines = {"(* a", "b *) c"};
  F.Attach(P, 1);
  // Has to be set before the first token is scanned; without it, b would be read as an identifier.
  P.SetLineKind(1);
  EXPECT_EQ(Join(test::Scan(P, TPascalToken::ptEndOfFile)),
            "ptComment(b *)) ptSpace( ) ptIdentifier(c) ptLineBreak(\\r)");
}

TEST(Tokenizers, PascalStyles) {
  TQvCodePascalParser P(nullptr);
  P.SetInputStream(new TStringStream("{c} begin x"), true);
  std::string T;
  TColor B, F;
  TFontStyles S;
  bool LB;
  ASSERT_TRUE(P.GetNextToken(T, B, F, S, LB));
  EXPECT_EQ(B, clHighlight);
  EXPECT_EQ(F, clHighlightText);
  ASSERT_TRUE(P.GetNextToken(T, B, F, S, LB));
  EXPECT_EQ(B, clWindow);  // a space takes entry 0
  ASSERT_TRUE(P.GetNextToken(T, B, F, S, LB));
  EXPECT_EQ(S, TFontStyles{fsBold});
  P.GetNextToken(T, B, F, S, LB);
  ASSERT_TRUE(P.GetNextToken(T, B, F, S, LB));
  EXPECT_EQ(F, clRed);
  EXPECT_FALSE(P.GetNextToken(T, B, F, S, LB));
  EXPECT_EQ(P.GetLanguage(), "Pascal");
}

TEST(Tokenizers, VisualBasic) {
  using V = TVBToken;
  // An apostrophe comment at the end of the text gives a line break token although the text has no
  // line end. A doubled quote stays inside its string, Dimension is not cut at Dim, and braces are
  // unknown characters.
  const TCase Cases[] = {
      {"Dim x", "vtDim(Dim) vtUnknown( ) vtIdentifier(x)"},
      {"dim DIM Dimension", "vtDim(dim) vtUnknown( ) vtDim(DIM) vtUnknown( ) vtIdentifier(Dimension)"},
      {"\"a\"\"b\"", "vtString(\"a\"\"b\")"},
      {"\"open\r\n", "vtString(\"open) vtLineBreak(\\r)"},
      {"Rem a note\r\nx", "vtComment(Rem a note) vtLineBreak(\\r) vtIdentifier(x)"},
      {"' c", "vtComment(' c) vtLineBreak(\\r)"},
      {"a & 1.5 $FF 12", "vtIdentifier(a) vtUnknown( ) vtConcat(&) vtUnknown( ) vtFloat(1.5) vtUnknown( ) vtNumber($FF) vtUnknown( ) vtNumber(12)"},
      {"a\\b:c<>d", "vtIdentifier(a) vtDivideInt(\\) vtIdentifier(b) vtUnknown(:) vtIdentifier(c) vtNotEquals(<>) vtIdentifier(d)"},
      {"End Sub", "vtEnd(End) vtUnknown( ) vtSub(Sub)"},
      {"{x}", "vtUnknown({) vtIdentifier(x) vtUnknown(})"},
  };
  for (const auto& C : Cases) EXPECT_EQ((Stream<TQvCodeVBParser>(C.Text, V::vtEndOfFile)), C.Tokens) << C.Text;
}

TEST(Tokenizers, JavaScript) {
  using J = TJSToken;
  // Single quotes do not open a string here, so 'x' falls into three tokens. A lone slash is
  // division; a second slash or a star makes it a comment.
  const TCase Cases[] = {
      {"{ }", "vtBegin({) vtUnknown( ) vtEnd(})"},
      {"then until exit x", "vtThen(then) vtUnknown( ) vtUntil(until) vtUnknown( ) vtExit(exit) vtUnknown( ) vtIdentifier(x)"},
      {"'x'", "vtUnknown(') vtIdentifier(x) vtUnknown(')"},
      {"a/b // c", "vtIdentifier(a) vtDivide(/) vtIdentifier(b) vtUnknown( ) vtComment(// c)"},
      {"/* open", "vtComment(/* open)"},
  };
  for (const auto& C : Cases) EXPECT_EQ((Stream<TQvCodeJSParser>(C.Text, J::vtEndOfFile)), C.Tokens) << C.Text;
  std::vector<int> Kinds;
  EXPECT_EQ((Lines<TQvCodeJSParser>("/* a\nb */ x", J::vtEndOfFile, &Kinds)),
            "vtComment(/* a) vtLineBreak(\\r) vtComment(b */) vtUnknown( ) vtIdentifier(x) vtLineBreak(\\r)");
  EXPECT_EQ(Kinds, (std::vector<int>{0, 1}));
}

TEST(Tokenizers, Xml) {
  using X = TQvXmlToken;
  // The angle brackets are tokens of their own, so a comment's text starts at the exclamation mark
  // and stops before the closing bracket. A line break has the fixed text ~~, a tab gives an empty
  // token, and DOCTYPE is not recognized as a unit and falls apart into letters.
  const TCase Cases[] = {
      {"<a x=\"1\">t</a>",
       "vtElmStart(<) vtElmName(a) vtAttrName( ) vtAttrName(x) vtAttrEqual(=) vtAttrQuote(\") vtAttrValue(1) "
       "vtAttrQuote(\") vtElmEnd(>) vtElmCharacters(t) vtElmStart(<) vtElmEndSlash(/) vtElmName(a) vtElmEnd(>)"},
      {"<?xml v=\"1\"?>", "vtElmStart(<) vtProcessing(?xml v=\"1\"?) vtElmEnd(>)"},
      {"<!-- c -->", "vtElmStart(<) vtComment(!-- c --) vtElmEnd(>)"},
      {"<![CDATA[x<]]>y", "vtElmStart(<) vtCDATAStart(![CDATA[) vtCDATACharacters(x) vtCDATACharacters(<) vtCDATAEnd(]]>) vtElmCharacters(y)"},
      {"<a>\t", "vtElmStart(<) vtElmName(a) vtElmEnd(>) vtElmCharacters()"},
      {"<?x", "vtElmStart(<) vtProcessing(?x)"},
      {"<!DOCTYPE", "vtElmStart(<) vtAttrName(!) vtElmName(D) vtElmName(O) vtElmName(C) vtElmName(T) vtElmName(Y) vtElmName(P) vtElmName(E)"},
      {"<!-", "vtElmStart(<) vtAttrName(!) vtElmName(-)"},
      {"a\r\nb", "vtElmStart(a) vtLineBreak(~~) vtElmStart(b)"},
  };
  for (const auto& C : Cases) EXPECT_EQ((Stream<TQvCodeXMLParser>(C.Text, X::vtEndOfFile)), C.Tokens) << C.Text;
  // A comment over two lines is split at the line end, its state in LineKind 1.
  std::vector<int> Kinds;
  EXPECT_EQ((Lines<TQvCodeXMLParser>("<!-- a\nb --><x/>", X::vtEndOfFile, &Kinds)),
            "vtElmStart(<) vtComment(!-- a) vtLineBreak(~~) vtComment(b --) vtElmEnd(>) vtElmStart(<) "
            "vtElmName(x) vtElmEndSlash(/) vtElmEnd(>) vtLineBreak(~~)");
  EXPECT_EQ(Kinds, (std::vector<int>{0, 1}));
}

TEST(Tokenizers, Sql) {
  using Q = TQvSqlToken;
  const TCase Cases[] = {
      {"select SELECT Select", "vtKeyWord(select) vtUnknown( ) vtKeyWord(SELECT) vtUnknown( ) vtKeyWord(Select)"},
      {"(x)from", "vtUnknown(() vtUnknown(x) vtUnknown()) vtKeyWord(from)"},
      {"a.from", "vtUnknown(a) vtUnknown(.) vtUnknown(f) vtUnknown(r) vtUnknown(o) vtUnknown(m)"},
      {"SESSION_USER SELECTED", "vtKeyWord(SESSION_USER) vtUnknown( ) vtUnknown(SELECTE) vtUnknown(D)"},
      {"(1,2,3)", "vtUnknown(() vtNumber(1,2,3) vtUnknown())"},
      {" 12x", "vtUnknown( ) vtUnknown(12) vtUnknown(x)"},
      {"a=@p", "vtUnknown(a) vtUnknown(=) vtUnknown(@) vtUnknown(p)"},
      {" @p1, x", "vtUnknown( ) vtParameter(@p1,) vtUnknown( ) vtUnknown(x)"},
      {"'abc\r\nx", "vtQuotedValue('abc) vtLineBreak(\\r\\n) vtUnknown(x)"},
      {"'a b' -- note\r\n", "vtQuotedValue('a b') vtUnknown( ) vtComment(-- note) vtLineBreak(\\r\\n)"},
      {"/*/x", "vtComment(/*/) vtUnknown(x)"},
      {"\tx\n", "vtUnknown() vtUnknown(x) vtUnknown(\\n)"},
  };
  for (const auto& C : Cases) EXPECT_EQ((Stream<TQvCodeSqlParser>(C.Text, Q::vtEndOfFile)), C.Tokens) << C.Text;
  TQvCodeSqlParser P(nullptr);
  test::TLineFeed F;
  F.Lines = {"/* a", "b", "c */ x"};
  F.Attach(P);
  EXPECT_EQ(Join(test::Scan(P, Q::vtEndOfFile)),
            "vtComment(/* a) vtLineBreak(\\r\\n) vtComment(b) vtLineBreak(\\r\\n) vtComment(c */) vtUnknown( ) "
            "vtUnknown(x) vtLineBreak(\\r\\n)");
  EXPECT_FALSE(P.GetInComment());
  // Peeking past the end fills the result with #0 instead of shortening it.
  EXPECT_EQ(P.PeekString(3), std::string(3, '\0'));
}

TEST(Tokenizers, SqlKeywordTableIsChecked) {
  // The keyword table is global and can be changed, so a copy is kept and put back at the end; SQL
  // parsers built later would otherwise fail on the bad entry.
  const auto Keep = QvSqlKeyWords;
  QvSqlKeyWords.push_back("BAD-WORD");
  try {
    // The constructor itself checks the table, so no text is needed; getting past this line means
    // the hyphen was accepted.
    TQvCodeSqlParser P(nullptr);
    ADD_FAILURE() << "built";
  } catch (const Exception& E) {
    EXPECT_STREQ(E.what(), "Invalid Character \"-\" in keyword \"BAD-WORD\" ");
  }
  QvSqlKeyWords = Keep;
}
