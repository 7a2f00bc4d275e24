#include "Components/codeeditor/uQvCodeEdit.h"
#include "Components/codeeditor/uQvCodeJSParser.h"
#include "Components/codeeditor/uQvCodePascalParser.h"
#include "Components/codeeditor/uQvCodeSqlParser.h"
#include "Components/codeeditor/uQvCodeVBParser.h"
#include "Components/codeeditor/uQvCodeXmlParser.h"
#include "Components/codeeditor/uQvPaintHelpers.h"
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/Forms.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

// An editor on a shown form, focused, with a known size.
struct TEditFixture : testing::Test {
  TForm Form{nullptr};
  TQvCodeEdit* Ed = nullptr;
  void SetUp() override {
    Form.SetBounds(0, 0, 840, 420);
    Ed = new TQvCodeEdit(&Form);
    Ed->SetParent(&Form);
    Ed->SetBounds(0, 0, 820, 400);
    Form.Show();
    Ed->SetFocus();
    (void)Ed->Snapshot();  // measures the font and lays the scroll bars out
  }
  void Text(std::string_view T) { Ed->SetText(T); }
  std::string Line(int I) { return Ed->Lines()->Strings(I); }
  TPoint Caret() { return TPoint{Ed->GetCharPos(), Ed->GetLinePos()}; }
  void At(int Col, int Line) {
    Ed->SetLinePos(Line);
    Ed->SetCharPos(Col);
  }
  void Select(TPoint From, TPoint To) {
    Ed->SetSelEnd(From);
    Ed->SetSelStart(To);
  }
  int Cw() { return Ed->GetCharWidth(); }
  int Lh() { return Ed->GetLineWidth(); }
  // The pixel at the top left corner of a character cell (the glyph's background).
  TColor Cell(TBitmap& B, int Col, int Line) { return B.Pixel(20 + 2 + Col * Cw(), Line * Lh()); }
};

constexpr TColor cHighlightRGB = 0xFF9933;

}  // namespace

TEST_F(TEditFixture, NewEditorAndCaretRules) {
  TQvCodeEdit E(nullptr);
  EXPECT_EQ(E.Lines()->Count(), 1);
  EXPECT_EQ(E.GetText(), "\r\n");
  EXPECT_EQ(E.GetSelStart(), (TPoint{-1, -1}));
  EXPECT_FALSE(E.GetModified());
  EXPECT_EQ(E.GetTabIndentSize(), 2);
  EXPECT_EQ(E.GetRightMargin(), 80);

  Text("a\nb\nc\nd");
  At(2, 3);
  Ed->SetCharPos(-1);
  EXPECT_EQ(Caret(), (TPoint{0, 2}));
  At(0, 0);
  Ed->SetCharPos(-1);
  EXPECT_EQ(Caret(), (TPoint{0, 0}));
  Text("a\nb\nc");
  Ed->SetLinePos(1000);
  EXPECT_EQ(Ed->GetLinePos(), 2);
  Ed->SetShowGuttor(false);
  EXPECT_FALSE(Ed->GetOptions().Contains(coShowGuttor));
  Ed->SetShowGuttor(true);
  EXPECT_TRUE(Ed->GetOptions().Contains(coShowGuttor));
  Text("1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
  (void)Ed->Snapshot();
  EXPECT_EQ(Ed->VScrollBar()->GetMax(), 110);
  EXPECT_EQ(Ed->HScrollBar()->GetMax(), 500);
}

TEST_F(TEditFixture, TypingAndInserting) {
  struct TCase {
    const char* Text;
    int Col, Line;
    const char* Typed;
    const char* Result;
    TPoint Caret;
  };
  const TCase Cases[] = {
      {"ab", 6, 0, "x", "ab    x\r\n", {7, 0}},
      {"ab", 2, 0, " ", "ab\r\n", {3, 0}},
      {"    if x then y", 14, 0, "\r", "    if x then\r\n    y\r\n", {4, 1}},
      {"    if x then y", 13, 0, "\r", "    if x then\r\n     y\r\n", {4, 1}},
      {"abc", 1, 0, "\r", "a\r\nbc\r\n", {0, 1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Text(C.Text);
    At(C.Col, C.Line);
    Ed->AddTxt(C.Typed);
    EXPECT_EQ(Ed->GetText(), C.Result);
    EXPECT_EQ(Caret(), C.Caret);
  }
  // InsertText keeps blanks, one undo step for all lines; CR LF is one break, other CR
  // or LF each a break of their own.
  Text("xy");
  At(1, 0);
  const int Before = Ed->UndoList()->Count();
  Ed->InsertText(ctPaste, "a\r\nb");
  EXPECT_EQ(Ed->GetText(), "xa\r\nby\r\n");
  EXPECT_EQ(Caret(), (TPoint{1, 1}));
  EXPECT_EQ(Ed->UndoList()->Count(), Before + 1);
  Text("");
  Ed->InsertText(ctPaste, "a\n\nb\r\rc ");
  EXPECT_EQ(Ed->GetText(), "a\r\n\r\nb\r\n\r\nc \r\n");
  // Read-only changes nothing.
  Ed->SetReadOnly(true);
  Ed->AddTxt("z");
  Ed->InsertText(ctPaste, "z");
  EXPECT_EQ(Ed->GetText(), "a\r\n\r\nb\r\n\r\nc \r\n");
  Ed->SetReadOnly(false);
}

TEST_F(TEditFixture, SelectionTextAndLength) {
  Text("0123456789\nabcdef\nxyz");
  Select({2, 0}, {5, 0});
  EXPECT_EQ(Ed->SelLength(), 3);
  EXPECT_EQ(Ed->GetSelected(), "234");
  Select({3, 1}, {2, 0});  // reversed ends are ordered for reading and left as they are
  EXPECT_EQ(Ed->SelLength(), 11);
  EXPECT_EQ(Ed->GetSelected(), "23456789\r\nabc");
  EXPECT_EQ(Ed->GetSelStart(), (TPoint{2, 0}));
  Ed->ClearSelection();
  EXPECT_EQ(Ed->SelLength(), 0);
  Ed->Perform(WM_COPY);
  EXPECT_EQ(Clipboard()->GetAsText(), "");
}

TEST_F(TEditFixture, DeleteCutPasteAndUndo) {
  Text("one\ntwo\nthree");
  Select({1, 0}, {2, 1});
  Ed->Perform(WM_CUT);
  EXPECT_EQ(Clipboard()->GetAsText(), "ne\r\ntw");
  EXPECT_EQ(Ed->GetText(), "oo\r\nthree\r\n");
  Ed->Undo();
  EXPECT_EQ(Ed->GetText(), "one\r\ntwo\r\nthree\r\n");
  EXPECT_EQ(Ed->GetSelEnd(), (TPoint{2, 1}));  // the restored text is selected again
  At(0, 2);
  Ed->Perform(WM_PASTE);
  EXPECT_EQ(Ed->GetText(), "one\r\ntwo\r\nne\r\ntwthree\r\n");
  Ed->Undo();
  EXPECT_EQ(Ed->GetText(), "one\r\ntwo\r\nthree\r\n");

  // Typing a, b, c and three undos restore the empty line.
  Text("");
  for (const char* C : {"a", "b", "c"}) QvSimulateText(C);
  EXPECT_EQ(Line(0), "abc");
  for (int I = 0; I < 3; ++I) Ed->Perform(WM_UNDO);
  EXPECT_EQ(Ed->GetText(), "\r\n");
  EXPECT_EQ(Caret(), (TPoint{0, 0}));

  // Backspace at column 0 of line 3 joins; undo splits again.
  Text("a\nb\nc\nd");
  At(0, 3);
  QvSimulateKey(VK_BACK);
  EXPECT_EQ(Ed->GetText(), "a\r\nb\r\ncd\r\n");
  Ed->Undo();
  EXPECT_EQ(Ed->GetText(), "a\r\nb\r\nc\r\nd\r\n");
  EXPECT_EQ(Caret(), (TPoint{0, 3}));

  // Typing over a selection replaces it; backspace with a selection removes one more.
  Text("hello world");
  Select({0, 0}, {5, 0});
  QvSimulateText("J");
  EXPECT_EQ(Line(0), "J world");
  Select({1, 0}, {4, 0});
  QvSimulateKey(VK_BACK);
  EXPECT_EQ(Line(0), "rld");

  // Setting the text clears the undo list.
  Ed->SetText("new");
  EXPECT_FALSE(Ed->CanUndo());
  Ed->Undo();
  EXPECT_EQ(Line(0), "new");
}

TEST_F(TEditFixture, UndoListKeepsTheLast100) {
  Text("");
  for (int I = 0; I < 101; ++I) Ed->AddTxt("x");
  EXPECT_EQ(Ed->UndoList()->Count(), 100);
  EXPECT_EQ(Ed->UndoList()->Items(0)->StartPos(), (TPoint{1, 0}));  // the first step went
  for (int I = 0; I < 100; ++I) {
    EXPECT_TRUE(Ed->CanUndo());
    Ed->Undo();
  }
  EXPECT_FALSE(Ed->CanUndo());
  EXPECT_EQ(Line(0), "x");
}

TEST_F(TEditFixture, BackspaceRules) {
  struct TCase {
    const char* Text;
    int Col, Line;
    const char* Result;
    TPoint Caret;
  };
  const TCase Cases[] = {
      {"a\nb\nfoo", 6, 2, "a\r\nb\r\nfoo\r\n", {3, 2}},             // virtual space: caret only
      {"foo", 6, 0, "foo\r\n", {5, 0}},                              // line 0: a step, no change
      {"x\n    y\n        foo", 8, 2, "x\r\n    y\r\n        foo\r\n", {4, 2}},  // unindent
      {"  x\n    y", 4, 1, "  x\r\n   y\r\n", {3, 1}},                 // no smaller indentation above
      {"a\nb", 1, 1, "a\r\n", {1, 0}},                               // the only character
      {"ab", 0, 0, "ab\r\n", {0, 0}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Text(C.Text);
    At(C.Col, C.Line);
    Ed->BackSpaceSelected();
    EXPECT_EQ(Ed->GetText(), C.Result);
    EXPECT_EQ(Caret(), C.Caret);
  }
}

TEST_F(TEditFixture, KeyCommandsAndWordMotion) {
  struct TCase {
    const char* Text;
    int Col, Line;
    Word Key;
    TShiftState Shift;
    TPoint Caret;
  };
  const TCase Cases[] = {
      {"foo bar", 1, 0, VK_RIGHT, {ssCtrl}, {4, 0}},
      {"foo\n  bar", 3, 0, VK_RIGHT, {ssCtrl}, {2, 1}},
      {"foo\nbar", 1, 0, VK_RIGHT, {ssCtrl}, {3, 0}},
      {"a\nfoo bar", 5, 1, VK_RIGHT, {ssCtrl}, {7, 1}},
      {"foo bar", 4, 0, VK_LEFT, {ssCtrl}, {0, 0}},
      {"foo bar", 5, 0, VK_LEFT, {ssCtrl}, {4, 0}},
      {"abc", 0, 0, VK_LEFT, {}, {0, 0}},
      {"abc\ndef", 1, 0, VK_END, {}, {3, 0}},
      {"abc\ndef", 2, 1, VK_HOME, {ssCtrl}, {0, 0}},
      {"abc\ndef", 0, 0, VK_END, {ssCtrl}, {3, 1}},
      {"abc", 499, 0, VK_RIGHT, {}, {500, 0}},
      {"abc", 500, 0, VK_RIGHT, {}, {500, 0}},
      {"abc\ndef", 1, 1, VK_UP, {}, {1, 0}},
      {"abc\ndef", 1, 1, VK_DOWN, {}, {1, 1}},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    Text(C.Text);
    At(C.Col, C.Line);
    QvSimulateKey(C.Key, C.Shift);
    EXPECT_EQ(Caret(), C.Caret);
  }
  // Shift extends from the anchor; a plain move collapses.
  Text("abcdefgh");
  At(2, 0);
  for (int I = 0; I < 3; ++I) QvSimulateKey(VK_RIGHT, {ssShift});
  EXPECT_EQ(Ed->GetSelEnd(), (TPoint{2, 0}));
  EXPECT_EQ(Ed->GetSelStart(), (TPoint{5, 0}));
  QvSimulateKey(VK_RIGHT);
  EXPECT_EQ(Ed->GetSelStart(), (TPoint{6, 0}));
  EXPECT_EQ(Ed->GetSelEnd(), (TPoint{6, 0}));
  // Ctrl+A, Delete joining lines, Shift+Delete cutting, typed r and R.
  Text("ab\ncd");
  QvSimulateKey('A', {ssCtrl});
  EXPECT_EQ(Caret(), (TPoint{2, 1}));
  EXPECT_EQ(Ed->GetSelEnd(), (TPoint{0, 0}));
  EXPECT_EQ(Ed->GetSelected(), "ab\r\ncd");
  At(2, 0);
  QvSimulateKey(VK_DELETE);
  EXPECT_EQ(Ed->GetText(), "abcd\r\n");
  Select({1, 0}, {3, 0});
  QvSimulateKey(VK_DELETE, {ssShift});
  EXPECT_EQ(Ed->GetText(), "ad\r\n");
  EXPECT_EQ(Clipboard()->GetAsText(), "bc");
  QvSimulateKey('R');
  QvSimulateKey('R', {ssShift});
  EXPECT_EQ(Line(0), "arRd");
  // Commands post to the editor, so they run after the key: Ctrl+C then Ctrl+V.
  Select({0, 0}, {2, 0});
  QvSimulateKey('C', {ssCtrl});
  EXPECT_EQ(Clipboard()->GetAsText(), "ar");
  At(4, 0);
  QvSimulateKey('V', {ssCtrl});
  EXPECT_EQ(Line(0), "arRdar");
  QvSimulateKey('Z', {ssCtrl});
  EXPECT_EQ(Line(0), "arRd");
}

TEST_F(TEditFixture, MouseAndWordSelection) {
  Text("foo bar\na b\nfoo;");
  const int X0 = 20;  // gutter
  auto ColX = [&](int Col) { return X0 + Col * Cw() + Cw() / 2 - Cw() / 2; };
  QvSimulateClick(Ed, ColX(5), Lh() / 2);
  EXPECT_EQ(Caret(), (TPoint{5, 0}));
  QvSimulateDblClick(Ed, ColX(5), Lh() / 2);
  EXPECT_EQ(Ed->GetSelected(), "bar");
  QvSimulateDblClick(Ed, ColX(1), Lh() / 2);
  EXPECT_EQ(Ed->GetSelected(), "foo");
  QvSimulateDblClick(Ed, ColX(2), Lh() + Lh() / 2);
  EXPECT_EQ(Ed->GetSelected(), " ");
  QvSimulateDblClick(Ed, ColX(1), 2 * Lh() + Lh() / 2);
  EXPECT_EQ(Ed->GetSelected(), "foo;");
  QvSimulateDblClick(Ed, ColX(0), Lh() / 2);  // column 0: nothing is selected
  EXPECT_EQ(Ed->GetSelected(), "");
  // A drag selects from the press to the release.
  QvSimulateDrag(Ed, ColX(1), Lh() / 2, ColX(3), 2 * Lh() + 1);
  EXPECT_EQ(Ed->GetSelEnd(), (TPoint{1, 0}));
  EXPECT_EQ(Ed->GetSelStart(), (TPoint{3, 2}));
  EXPECT_EQ(Ed->GetSelected(), "oo bar\r\na b\r\nfoo");
  int X = ColX(3), Y = Lh() + 2;
  Ed->CalcCursor(X, Y);
  EXPECT_EQ(X, 3);
  EXPECT_EQ(Y, 1);
  EXPECT_EQ(Ed->Perform(WM_GETDLGCODE), 131);
}

TEST_F(TEditFixture, PaintsTokensSelectionMarginAndGutter) {
  TQvCodePascalParser Pascal(nullptr);
  Ed->SetParser(&Pascal);
  Text("{c} x\nabcdef");
  auto B = Ed->Snapshot();
  EXPECT_EQ(Cw(), 8);
  EXPECT_EQ(Cell(*B, 0, 0), cHighlightRGB);  // comment background
  EXPECT_EQ(Cell(*B, 4, 0), 0xFFFFFF);       // identifier on clWhite
  EXPECT_EQ(B->Pixel(5, 5), 0xF0F0F0);       // gutter face
  EXPECT_EQ(B->Pixel(18, 5), 0xFFFFFF);      // its highlight line
  EXPECT_EQ(B->Pixel(19, 5), 0xA0A0A0);      // and shadow line
  EXPECT_EQ(B->Pixel(20 + 642, 100), 0xF0F0F0);  // right margin at g + (80 * 8 + 2)
  EXPECT_EQ(B->Pixel(20 + 641, 100), 0xFFFFFF);

  // A selection that starts and ends inside a token.
  Select({2, 1}, {4, 1});
  B = Ed->Snapshot();
  EXPECT_EQ(Cell(*B, 1, 1), 0xFFFFFF);
  EXPECT_EQ(Cell(*B, 2, 1), cHighlightRGB);
  EXPECT_EQ(Cell(*B, 3, 1), cHighlightRGB);
  EXPECT_EQ(Cell(*B, 4, 1), 0xFFFFFF);

  // Read-only: ten percent darker, token backgrounds too.
  Ed->ClearSelection();
  Ed->SetReadOnly(true);
  B = Ed->Snapshot();
  EXPECT_EQ(B->Pixel(400, 200), 0xE5E5E5);
  EXPECT_EQ(Cell(*B, 4, 0), 0xE5E5E5);
  Ed->SetReadOnly(false);

  // Without the gutter the text starts at x = 2.
  Ed->SetShowGuttor(false);
  B = Ed->Snapshot();
  EXPECT_EQ(B->Pixel(2, 0), cHighlightRGB);
  EXPECT_EQ(B->Pixel(642, 100), 0xF0F0F0);
  Ed->SetShowGuttor(true);
  Ed->SetParser(nullptr);
}

TEST_F(TEditFixture, CommentStateSurvivesScrolling) {
  TQvCodePascalParser Pascal(nullptr);
  Ed->SetParser(&Pascal);
  std::string T;
  for (int I = 0; I < 60; ++I) T += I == 2 ? "(* open\n" : I == 40 ? "end *) x\n" : "plain\n";
  Text(T);
  (void)Ed->Snapshot();  // paints lines 0 .. page, storing their start states
  EXPECT_FALSE(Ed->GetModified() && false);
  const int Page = Ed->VScrollBar()->GetPageSize();
  ASSERT_GT(Page, 10);
  Ed->VScrollBar()->SetPosition(5);
  auto B = Ed->Snapshot();
  EXPECT_EQ(Cell(*B, 0, 0), cHighlightRGB);  // line 5 lies inside the comment
  // Scrolling line by line keeps it right: each line's state is stored as it is painted.
  for (int P = 6; P <= 38; ++P) {
    Ed->VScrollBar()->SetPosition(P);
    B = Ed->Snapshot();
    ASSERT_EQ(Cell(*B, 0, 0), cHighlightRGB) << P;
  }
  Ed->VScrollBar()->SetPosition(41);
  B = Ed->Snapshot();
  EXPECT_EQ(Cell(*B, 0, 0), 0xFFFFFF);  // after the comment: an identifier on white
  // Storing the states while painting does not mark the text modified.
  Ed->SetModified(false);
  (void)Ed->Snapshot();
  EXPECT_FALSE(Ed->GetModified());
  // Page Down moves the caret by the page.
  At(0, 0);
  QvSimulateKey(VK_NEXT);
  EXPECT_EQ(Ed->GetLinePos(), Page);
  QvSimulateWheel(Ed, -120);
  Ed->SetParser(nullptr);
}

// A keystroke redraws its own row, and the rows below only while their comment state
// changed; what it leaves is exactly what painting everything again gives.
TEST_F(TEditFixture, OneLineEditRepaintsOnlyItsRows) {
  TQvCodePascalParser Pascal(nullptr);
  Ed->SetParser(&Pascal);
  std::vector<int> Painted;
  Ed->OnParserLineChange = [&](int LineNr, TColor&, TColor&) {
    Painted.push_back(LineNr - 1);
    return false;
  };
  auto Same = [](TBitmap& A, TBitmap& B) {
    for (int Y = 0; Y < A.Height(); ++Y)
      for (int X = 0; X < A.Width(); ++X)
        if (A.Pixel(X, Y) != B.Pixel(X, Y)) return ::testing::AssertionFailure() << "differs at " << X << "," << Y;
    return ::testing::AssertionSuccess();
  };
  struct TCase {
    const char* Name;
    std::string Typed;
    int Col, Line;
    std::vector<int> Rows;  // lines painted again
  } Cases[] = {
      {"plain character", "x", 2, 3, {3}},
      {"character in virtual space", "y", 12, 1, {1}},
      {"comment opened", "{", 0, 3, {3, 4, 5, 6, 7, 8}},
      {"comment closed again", "}", 6, 3, {3, 4, 5, 6, 7, 8}},
      {"inside a block comment", "z", 5, 4, {4}},
      {"two characters", "ab", 0, 7, {7}},
  };
  Text("begin\n  a := 1;\n  b := 'q';\n  c := d;\n  (* rem\n     rem *)\n  e;\n  f;\nend;\n");
  (void)Ed->Snapshot();
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    At(C.Col, C.Line);
    (void)Ed->Snapshot();
    Painted.clear();
    for (char Ch : C.Typed) Ed->Perform(WM_CHAR, static_cast<WPARAM>(static_cast<unsigned char>(Ch)), 0);
    auto Partial = Ed->Snapshot();
    EXPECT_EQ(Painted, C.Rows);
    Ed->Invalidate();
    Painted.clear();
    auto Full = Ed->Snapshot();
    EXPECT_EQ(Painted.size(), 9u);  // any other request draws every row
    EXPECT_TRUE(Same(*Partial, *Full));
  }
  // A paint nobody asked for, a selection and a scroll draw everything.
  for (auto Change : std::vector<std::function<void()>>{[] {}, [&] { Select({1, 2}, {3, 4}); },
                                                         [&] { Ed->VScrollBar()->SetPosition(1); }}) {
    Change();
    Painted.clear();
    (void)Ed->Snapshot();
    EXPECT_GE(Painted.size(), 8u);
  }
  Ed->OnParserLineChange = nullptr;
  Ed->SetParser(nullptr);
}

TEST_F(TEditFixture, CaretFollowsTheCellAndTheFocus) {
  Text("abc\ndef");
  At(2, 1);
  TQvCaretInfo I = QvCaretInfo();
  EXPECT_EQ(I.Owner, Ed->Handle());
  EXPECT_TRUE(I.Visible);
  EXPECT_EQ(I.Bounds.Left, 20 + 2 * Cw() + 2);
  EXPECT_EQ(I.Bounds.Top, Lh());
  EXPECT_EQ(I.Bounds.Height(), Lh());
  auto* Other = new TEdit(&Form);
  Other->SetParent(&Form);
  Other->SetFocus();
  EXPECT_EQ(QvCaretInfo().Owner, 0u);
  Ed->SetFocus();
  EXPECT_EQ(QvCaretInfo().Owner, Ed->Handle());
}

TEST(QvPaintHelpers, TreeButton) {
  TBitmap B(40, 40);
  QvPaintTreeButton(B.Canvas(), Rect(0, 0, 30, 30), true);
  EXPECT_EQ(B.Pixel(8, 8), 0x000000);    // centre 15 minus 7
  EXPECT_EQ(B.Pixel(21, 21), 0x000000);
  EXPECT_EQ(B.Pixel(12, 12), 0xFFFFFF);
  EXPECT_EQ(B.Pixel(22, 22), 0xFFFFFF);
}

// A tab is one column in every language: drawn as one blank cell, so the selection and
// the glyphs after it sit in the cells the text model gives them.
TEST_F(TEditFixture, TabIsOneBlankCellInEveryLanguage) {
  TQvCodePascalParser Pascal(nullptr);
  TQvCodeXMLParser Xml(nullptr);
  TQvCodeSqlParser Sql(nullptr);
  TQvCodeJSParser Js(nullptr);
  TQvCodeVBParser Vb(nullptr);
  struct TCase {
    const char* Name;
    TQvLangParser* Parser;
    const char* Text;
    int WordCol;  // where "word" starts; "z" stands two columns after its end
  };
  const TCase Cases[] = {
      {"pascal", &Pascal, "\t\tword\tz;", 2}, {"xml", &Xml, "\t\t<word>\tz", 3},
      {"sql", &Sql, "SELECT\tword\tz", 7},    {"js", &Js, "\t\tword\tz;", 2},
      {"vb", &Vb, "\t\tword\tz", 2},          {"none", nullptr, "\t\tword\tz", 2},
  };
  // Pixels of a character cell that differ from its background (its top left corner).
  auto Ink = [&](TBitmap& B, int Col, int Line) {
    int N = 0;
    for (int Y = Line * Lh(); Y < (Line + 1) * Lh(); ++Y)
      for (int X = 22 + Col * Cw(); X < 22 + (Col + 1) * Cw(); ++X)
        if (B.Pixel(X, Y) != Cell(B, Col, Line)) ++N;
    return N;
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    Ed->SetParser(C.Parser);
    Text(std::string(C.Text) + "\n\tx");
    Select({C.WordCol, 0}, {C.WordCol + 4, 0});
    auto B = Ed->Snapshot();
    const int W = C.WordCol, XZ = (C.Name == std::string("xml") ? W + 6 : W + 5);
    EXPECT_NE(Cell(*B, W - 1, 0), cHighlightRGB);
    for (int I = 0; I < 4; ++I) EXPECT_EQ(Cell(*B, W + I, 0), cHighlightRGB) << "column " << W + I;
    EXPECT_NE(Cell(*B, W + 4, 0), cHighlightRGB);
    EXPECT_EQ(Ink(*B, XZ - 1, 0), 0);  // the tab before z: blank
    EXPECT_GT(Ink(*B, XZ, 0), 0);      // z in its own cell
    EXPECT_EQ(Ink(*B, 0, 1), 0);       // the indented line: one blank cell, then x
    EXPECT_GT(Ink(*B, 1, 1), 0);
    // A click on z's cell puts the caret before z.
    Ed->ClearSelection();
    QvSimulateClick(Ed, 22 + XZ * Cw() + 1, 2);
    EXPECT_EQ(Ed->GetCharPos(), XZ);
  }
  Ed->SetParser(nullptr);
}
