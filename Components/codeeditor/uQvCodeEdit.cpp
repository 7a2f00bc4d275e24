/*
 * Implements a text editing control that keeps its text in FLines and draws itself. Keys,
 * clipboard messages and mouse events end in AddTxt, InsertText, DeleteSelected or
 * BackSpaceSelected, which change FLines and record steps for TQvUndoList. Change handlers on
 * FLines mark rows as stale; Paint then runs the language parser over the visible lines into a
 * kept bitmap and copies that to the screen. Positions are zero-based character columns and line
 * indexes. Moving the caret with SetCharPos or SetLinePos also updates the selection, so code that
 * wants a particular selection must set it after the move.
 */
#include "Components/codeeditor/uQvCodeEdit.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/Forms.h"

#include <algorithm>
#include <climits>
#include <cstdint>

namespace qv {

namespace {

// As the X of a selection end this stands for the end of the line, however long it is.
// DeleteSelected and GetSelected set it when the selection reaches past the last line.
constexpr int cMaxCol = INT_MAX;

// Columns count characters, not bytes: a line of one ASCII letter and one two-byte letter has
// length 2, not 3. Head, Tail and Mid cut by the same measure, so a cut never splits a UTF-8
// sequence.
int Len(std::string_view S) { return static_cast<int>(UTF8Length(S)); }
std::string Head(std::string_view S, int N) { return N <= 0 ? std::string() : UTF8Copy(S, 0, static_cast<std::size_t>(N)); }
// A negative start counts as 0, so the whole text comes back.
std::string Tail(std::string_view S, int From) {
  return UTF8Copy(S, static_cast<std::size_t>(From < 0 ? 0 : From), std::string::npos);
}
std::string Mid(std::string_view S, int From, int Count) {
  return Count <= 0 ? std::string() : UTF8Copy(S, static_cast<std::size_t>(From < 0 ? 0 : From), static_cast<std::size_t>(Count));
}
std::string TrimRightBlanks(std::string_view S) { return std::string(TrimRightView(S)); }
// Fills with blanks up to column Col and never shortens: "ab" with Col 5 gets three blanks. This
// lets the caret stand past the end of a line and still insert at its own column.
std::string PadTo(std::string S, int Col) {
  const int N = Len(S);
  if (N < Col) S.append(static_cast<std::size_t>(Col - N), ' ');
  return S;
}
// Text order: line first, then column. Equal points are not before each other, so an empty range
// is never swapped.
bool Before(TPoint A, TPoint B) { return A.Y < B.Y || (A.Y == B.Y && A.X < B.X); }

// Ten percent darker: every byte of the RGB value times 90 div 100.
TColor Darken(TColor C) {
  // System colours are resolved to real RGB first, since their own values are not colour bytes.
  // The division rounds down: 255 becomes 229.
  const auto V = static_cast<std::uint32_t>(ColorToRGB(C));
  std::uint32_t R = 0;
  for (int I = 0; I < 4; ++I) R |= (((V >> (8 * I)) & 0xFF) * 90 / 100) << (8 * I);
  return static_cast<TColor>(R);
}

// The Objects slot of a line holds a small number cast to a pointer, not an object; it must never
// be dereferenced or freed. ParserGetNewBuffer writes it.
int LineKindOf(TStrings* L, int I) {
  return static_cast<int>(reinterpret_cast<std::intptr_t>(L->Objects(I)));
}

// Ctrl+arrow motion uses this test and double-click selection the next one. This one accepts every
// code from 256 up without asking whether it is a letter; the other one accepts '_' explicitly.
bool IsMotionWordChar(Char C) { return detail::IsLetter(C) || detail::IsDigit(C) || C >= 256; }
bool IsSelectWordChar(Char C) { return detail::IsLetter(C) || detail::IsDigit(C) || C == '_'; }

}  // namespace

// ---------------------------------------------------------------------------
// TQvCaret
// ---------------------------------------------------------------------------
TQvCaret::TQvCaret(TWinControl*) {}

TQvCaret::~TQvCaret() { Hide(); }

// The parent is the window whose handle owns the caret. Setting the same one again changes
// nothing, so ResetCaret can call this on every move.
void TQvCaret::SetParent(TWinControl* Value) {
  if (FParent == Value) return;
  FParent = Value;
  UpdateCaret();
}

void TQvCaret::SetNormal(bool Value) {
  if (FNormal == Value) return;
  FNormal = Value;
  UpdateCaret();
}

void TQvCaret::Hide() {
  // Windows has one caret per thread, so it is destroyed only while this parent's window owns it;
  // otherwise another control would lose its caret.
  if (FParent && QvCaretInfo().Owner == FParent->Handle()) DestroyCaret();
}

void TQvCaret::UpdateCaret() {
  Hide();
  // The parent must itself sit in a window before its handle is asked for. The caret made here has
  // a default size and stays hidden; Show replaces it with one of the line's height.
  if (FParent && FParent->GetParent()) CreateCaret(FParent->Handle(), FNormal ? 2 : 10, 10);
}

// The caret is created anew at each call because its size is fixed at creation. The 2 pixels added
// to X match the text offset in PaintLines, so the caret stands at the left edge of its character.
void TQvCaret::Show(int X, int Y, int Width, int Height) {
  Hide();
  if (FParent && FParent->Focused()) {
    CreateCaret(FParent->Handle(), Width, Height);
    SetCaretPos(X + 2, Y);
    ShowCaret(FParent->Handle());
  }
}

// ---------------------------------------------------------------------------
// TQvUndoList
// ---------------------------------------------------------------------------
TQvUndoItem* TQvUndoList::AddUndo(TQvChangeType AChangeType, TPoint AStartPos, TPoint AEndPos, TPoint ACaretPos,
                                  std::string_view AValue) {
  // A full list drops its oldest step. The returned pointer stays owned by the list and is valid
  // until that step is dropped or undone.
  if (static_cast<int>(FUndoList.size()) >= FMaxUndo) FUndoList.erase(FUndoList.begin());
  FUndoList.push_back(std::make_unique<TQvUndoItem>(AChangeType, AStartPos, AEndPos, ACaretPos, AValue));
  return FUndoList.back().get();
}

void TQvUndoList::Undo() {
  if (FUndoList.empty()) return;
  std::unique_ptr<TQvUndoItem> Item = std::move(FUndoList.back());
  FUndoList.pop_back();  // removed whatever happens below
  TQvCodeEdit& E = *FOwner;
  switch (Item->ChangeType()) {
    case ctCut:
    case ctDelete: {
      // The removed text goes back into the line it was cut from, and the result is split at each
      // CR LF. For the line "ad", column 1 and the value "b", CR LF, "c", the pieces are "ab" and
      // "cd".
      const TPoint S = Item->StartPos();
      TStringList* L = E.FLines.get();
      const std::string Line = L->Strings(S.Y);
      const std::string Joined = S.X == 0 ? Item->Value() + Line : Head(Line, S.X) + Item->Value() + Tail(Line, S.X);
      std::vector<std::string> Pieces;
      std::size_t P = 0;
      for (;;) {
        const std::size_t Q = Joined.find("\r\n", P);
        Pieces.push_back(Joined.substr(P, Q == std::string::npos ? std::string::npos : Q - P));
        if (Q == std::string::npos) break;
        P = Q + 2;
      }
      // Pieces has at least one entry, so the line deleted here is always replaced.
      L->Delete(S.Y);
      for (std::size_t I = 0; I < Pieces.size(); ++I) L->Insert(S.Y + static_cast<int>(I), Pieces[I]);
      // The line is set before the column, and both before the selection, because each move runs
      // SetSelection and would collapse a range set earlier.
      E.SetLinePos(Item->CaretPos().Y);
      E.SetCharPos(Item->CaretPos().X);
      if (Item->ChangeType() == ctCut) {
        E.SetSelStart(Item->StartPos());
        E.SetSelEnd(Item->EndPos());
      }
      break;
    }
    case ctPaste:
    case ctInsert:
      // An insertion is undone by selecting the range it filled and deleting it. ctNone keeps that
      // deletion from being recorded as a new step.
      E.SetSelStart(Item->StartPos());
      E.SetSelEnd(Item->EndPos());
      E.DeleteSelected(ctNone);
      E.SetLinePos(Item->CaretPos().Y);
      E.SetCharPos(Item->CaretPos().X);
      break;
    default: throw Exception("This undo-action has not yet been implemented!");
  }
}

// ---------------------------------------------------------------------------
// TQvCodeEdit: construction, properties
// ---------------------------------------------------------------------------
TQvCodeEdit::TQvCodeEdit(TComponent* AOwner) : TCustomControl(AOwner) {
  // This already reaches PositionScollBars, which returns while there is no parent.
  SetBounds(GetLeft(), GetTop(), 100, 100);
  UINT Lines = 0;
  SystemParametersInfo(SPI_GETWHEELSCROLLLINES, 0, &Lines, 0);
  // As an int, the system's "scroll a whole page" setting is negative; that and 0 both fall back
  // to 3 lines.
  FScollLines = static_cast<int>(Lines) > 0 ? static_cast<int>(Lines) : 3;
  FRightMarginColor = clBtnFace;
  FOptions.Include(coShowRightMargin);
  FRightMargin = 80;
  SetTabStop(true);
  FCaret = std::make_unique<TQvCaret>(this);
  FLines = std::make_unique<TStringList>();
  // DeleteSelected, GetSelected and the parser feed join lines with the same CR LF, and Undo
  // splits at it, so these must stay alike.
  FLines->SetLineBreak("\r\n");
  FLines->SetOnChanging([this](TObject* S) { LinesChanged(S); });
  FLines->Add("");
  // The text starts with one empty line, which gives the caret a line to stand on.
  FGuttorWidth = 20;
  FOptions.Include(coShowGuttor);
  Font()->SetName("Courier new");
  Font()->SetSize(10);
  SetColor(clWindow);
  FHScrollBar = new TScrollBar(this);
  FHScrollBar->SetParent(this);
  FHScrollBar->OnChange = [this](TObject* S) { ScrollChange(S); };
  FVScrollBar = new TScrollBar(this);
  FVScrollBar->SetParent(this);
  FVScrollBar->SetKind(sbVertical);
  FVScrollBar->OnChange = [this](TObject* S) { ScrollChange(S); };
  FLines->SetOnChange([this](TObject* S) { CodeChange(S); });
  // Zero means not measured yet. Until the first paint or a call of GetCharWidth and GetLineWidth,
  // the scroll bars are not laid out and clicks do not move the caret.
  FCharWidth = 0;
  FLineWidth = 0;
  ClearSelection();
  FUndoList = std::make_unique<TQvUndoList>(this);
  // Adding the first empty line above ran LinesChanged and set the flag, so it is cleared last.
  FModified = false;
}

TQvCodeEdit::~TQvCodeEdit() {
  // FLines outlives this body as a member, so its handlers are cut first and cannot call into a
  // control that is being taken apart.
  FLines->SetOnChanging(nullptr);
  FLines->SetOnChange(nullptr);
  if (FParser && FParser->Owner() == this) FParser = nullptr;  // freed with the owned components
}

void TQvCodeEdit::Loaded() {
  TCustomControl::Loaded();
  // Properties set while a form loads count as edits in LinesChanged; a freshly loaded control
  // must start unmodified.
  FModified = false;
}

void TQvCodeEdit::Notification(TComponent* AComponent, TOperation Operation) {
  TCustomControl::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  // A parser owned by someone else can be freed at any time. Forgetting it here keeps the pointer
  // from dangling, and GetParser makes a new one on the next request.
  if (AComponent == FParser) FParser = nullptr;
}

// The fallback parser is made on first use and owned by this control. That ownership is how
// SetParser tells it from one supplied from outside.
TQvLangParser* TQvCodeEdit::GetParser() {
  if (!FParser) FParser = new TQvLangParser(this);
  return FParser;
}

// A parser owned by this control is deleted when replaced; a foreign one is merely let go. Passing
// null brings back a fallback parser through GetParser, so the control is not left without one.
void TQvCodeEdit::SetParser(TQvLangParser* Value) {
  if (Value == FParser) return;
  if (FParser && FParser->Owner() == this) {
    TQvLangParser* Old = FParser;
    // Cleared before the delete, so nothing that runs during it can reach the dying parser through
    // FParser.
    FParser = nullptr;
    delete Old;
  }
  FParser = Value;
  // Asks the foreign parser to report its own destruction, which arrives in Notification.
  if (Value && Value->Owner() != this) Value->FreeNotification(this);
  (void)GetParser();
  Invalidate();
}

void TQvCodeEdit::SetLines(TStrings* Value) {
  FLines->Assign(Value);
  // Assign changes FLines and so raises the flag through LinesChanged; clearing it has to come
  // second.
  FModified = false;
  Invalidate();
}

std::string TQvCodeEdit::GetText() const { return FLines->GetText(); }

void TQvCodeEdit::SetText(std::string_view Value) {
  FLines->SetText(Value);
  // Old steps name positions of the old text: they never apply to the new one.
  FUndoList->Clear();
  InitSelectionAndPosition();
}

void TQvCodeEdit::LoadFromFile(const std::string& aFileName) {
  // Position 0 is valid in a text of any length, so the caret and bars go home before the old text
  // is replaced.
  SetLinePos(0);
  SetCharPos(0);
  FHScrollBar->SetPosition(0);
  FVScrollBar->SetPosition(0);
  FLines->SetText(QvLoadStringFromFile(aFileName, 0));
  FUndoList->Clear();
  Invalidate();
}

void TQvCodeEdit::AddCode(std::string_view aTxt) {
  SetLinePos(FLines->Count());
  SetCharPos(0);
  InsertText(ctPaste, aTxt);
}

// SetLinePos clamps a line outside the text, and InsertText fills a column past the line's end
// with blanks. The whole insertion is one undo step. In a read-only editor the caret moves but
// nothing is inserted.
void TQvCodeEdit::InsertCode(int ALinePos, int ACharPos, std::string_view ATxt) {
  SetLinePos(ALinePos);
  SetCharPos(ACharPos);
  InsertText(ctPaste, ATxt);
}

void TQvCodeEdit::SetRightMargin(int Value) {
  FRightMargin = Value;
  Invalidate();
}

void TQvCodeEdit::SetRightMarginColor(TColor Value) {
  FRightMarginColor = Value;
  Invalidate();
}

void TQvCodeEdit::SetOptions(TQvCodeOptions Value) {
  FOptions = Value;
  // The gutter option shifts the left edge of the text area, so the bars are laid out again.
  PositionScollBars();
  Invalidate();
}

void TQvCodeEdit::SetShowGuttor(bool Value) {
  // Works on a copy and goes through SetOptions, so that the layout and the repaint follow.
  TQvCodeOptions O = FOptions;
  Value ? O.Include(coShowGuttor) : O.Exclude(coShowGuttor);
  SetOptions(O);
}

void TQvCodeEdit::SetShowRightMargin(bool Value) {
  TQvCodeOptions O = FOptions;
  Value ? O.Include(coShowRightMargin) : O.Exclude(coShowRightMargin);
  SetOptions(O);
}

bool TQvCodeEdit::GetReadOnly() const { return FReadOnly; }

void TQvCodeEdit::SetReadOnly(bool Value) {
  FReadOnly = Value;
  Invalidate();
}

bool TQvCodeEdit::CanPaste() const { return !Clipboard()->GetAsText().empty(); }

void TQvCodeEdit::LinesChanged(TObject*) {
  // Painting stores line kinds in FLines, which fires this handler too. Without this test each
  // paint would mark the text as modified and ask for another paint.
  if (InPaint) return;
  FModified = true;
  // FEditLine is set while AddTxt rewrites a single line, so one row is enough. Any other change
  // may move lines and repaints everything.
  if (FEditLine >= 0)
    InvalidateLine(FEditLine);
  else
    Invalidate();
}

// Sets the flag that makes Paint draw the whole bitmap again; it outweighs any row request made
// before the same paint.
void TQvCodeEdit::Invalidate() {
  FFullPaint = true;
  TCustomControl::Invalidate();
}

void TQvCodeEdit::InvalidateLine(int Line) {
  // A line is listed once, however often it changes before the next paint.
  if (std::find(FDirtyLines.begin(), FDirtyLines.end(), Line) == FDirtyLines.end()) FDirtyLines.push_back(Line);
  InvalidateRows();
}

// Asks for a paint that may keep the bitmap. If the selection really differs by then, Paint sees
// it in its view snapshot and draws everything; a plain caret move leaves the bitmap as it was.
void TQvCodeEdit::InvalidateRows() {
  FRowPaint = true;
  TCustomControl::Invalidate();
}

void TQvCodeEdit::Changed() {
  // AddTxt, InsertText and DeleteSelected call this before they touch FLines, so a handler reads
  // the text from before that step.
  if (OnChange) OnChange(this);
}

// ---------------------------------------------------------------------------
// Caret and selection
// ---------------------------------------------------------------------------
void TQvCodeEdit::SetCharPos(int Value) {
  FCharPos = Value;
  // A negative column means the caret left the line to the left: it goes to column 0, one line up
  // if there is one. There is no upper limit here, so the caret may stand past the end of the
  // text.
  if (Value < 0) {
    SetCharPos(0);
    if (FLinePos > 0) SetLinePos(FLinePos - 1);
  }
  // Scrolls just far enough to show the caret. With position 0, a page of 80 and column 95, the
  // bar goes to 15.
  const int P = FHScrollBar->GetPosition(), Page = FHScrollBar->GetPageSize();
  if (P > FCharPos)
    FHScrollBar->SetPosition(FCharPos);
  else if (P + Page < FCharPos)
    FHScrollBar->SetPosition(FCharPos - Page);
  ResetCaret();
  if (OnCursorChange) OnCursorChange(this);
  SetSelection(false);
}

void TQvCodeEdit::SetLinePos(int Value) {
  const int N = FLines->Count();
  // Any value is accepted and clamped to the existing lines, so callers may pass -1 or a whole
  // page too many. A new line must therefore be in FLines before the caret is sent to it.
  FLinePos = N == 0 ? 0 : std::clamp(Value, 0, N - 1);
  const int P = FVScrollBar->GetPosition(), Page = FVScrollBar->GetPageSize();
  if (P > FLinePos)
    FVScrollBar->SetPosition(FLinePos);
  else if (P + Page - 1 < FLinePos)
    FVScrollBar->SetPosition(FLinePos - Page);
  ResetCaret();
  if (OnCursorChange) OnCursorChange(this);
  SetSelection(false);
}

void TQvCodeEdit::SetSelStart(TPoint Value) {
  if (!(Value == FSelStart)) InvalidateRows();
  FSelStart = Value;
}

void TQvCodeEdit::SetSelEnd(TPoint Value) {
  if (!(Value == FSelEnd)) InvalidateRows();
  FSelEnd = Value;
}

void TQvCodeEdit::SetSelection(bool AReset) {
  // FSelStart is the moving end and follows the caret; FSelEnd is the anchor. The two may thus
  // stand in either order, which OrderSelection and DeleteSelected sort out.
  SetSelStart(TPoint{FCharPos, FLinePos});
  // The anchor follows the caret unless Shift is held (GetKeyState is negative then) or a drag is
  // under way. The first call of a drag still sets the anchor; FInMouseSetSelection then holds it.
  // AReset overrides Shift.
  if (!FInMouseSetSelection && (inMouseMove || AReset || GetKeyState(VK_SHIFT) >= 0)) SetSelEnd(FSelStart);
  FInMouseSetSelection = inMouseMove;
}

void TQvCodeEdit::ClearSelection() {
  // -1 is the mark NoSelection looks for. The caret itself is not moved.
  FSelStart = TPoint{-1, -1};
  FSelEnd = TPoint{-1, -1};
  Invalidate();
}

void TQvCodeEdit::InitSelectionAndPosition() {
  ClearSelection();
  SetCharPos(0);
  SetLinePos(0);
}

// Hands out ordered copies and leaves the members alone, because their order tells which end the
// caret is on.
void TQvCodeEdit::OrderSelection(TPoint& B, TPoint& E) const {
  B = FSelStart;
  E = FSelEnd;
  if (Before(E, B)) std::swap(B, E);
}

bool TQvCodeEdit::NoSelection() const {
  // An end at cMaxCol counts as no selection too, so DeleteSelected and GetSelected make this test
  // before they set that value.
  return FSelStart.X == -1 || FSelEnd.X == -1 || FSelStart.X == cMaxCol || FSelEnd.X == cMaxCol ||
         FSelStart == FSelEnd;
}

// ---------------------------------------------------------------------------
// Typing and inserting
// ---------------------------------------------------------------------------
void TQvCodeEdit::AddTxt(std::string_view aTxt) {
  if (GetReadOnly()) return;
  // The caret before the edit serves twice in the undo step: as the start of the inserted range
  // and as the place the caret returns to.
  const TPoint Start{FCharPos, FLinePos};
  Changed();
  while (FLinePos >= FLines->Count()) FLines->Add("");
  // A caret past the line's end gets blanks up to its column, so typing "x" at column 5 of "ab"
  // stores "ab", three blanks and "x".
  std::string S = PadTo(FLines->Strings(FLinePos), FCharPos);
  if (aTxt != "\r") {
    S = Head(S, FCharPos) + std::string(aTxt) + Tail(S, FCharPos);
    // Tells LinesChanged that one row is affected. TEnd puts the field back to -1 even if Put
    // throws; left set, it would turn later multi-line changes into one-row repaints.
    FEditLine = FLinePos;
    struct TEnd {
      int& Line;
      ~TEnd() { Line = -1; }
    } End{FEditLine};
    // Trailing blanks are not stored, yet the caret still advances. After "ab" and a blank the
    // line is "ab" with the caret at 3; a following "c" is padded again and gives "ab c".
    FLines->Put(FLinePos, TrimRightBlanks(S));
    FEditLine = -1;
    SetCharPos(FCharPos + Len(aTxt));
  } else {
    FLines->Put(FLinePos, TrimRightBlanks(Head(S, FCharPos)));
    FLines->Insert(FLinePos + 1, TrimRightBlanks(Tail(S, FCharPos)));
    SetLinePos(FLinePos + 1);
    SetCharPos(0);
    // Automatic indent: the nearest line above with anything but blanks lends its leading blanks.
    // After a line indented by 4, the new line gets 4 blanks and the caret stands at column 4.
    // Lines of blanks alone are passed over.
    for (int L = FLinePos - 1; L >= 0; --L) {
      const std::string Above = FLines->Strings(L);
      const std::size_t P = Above.find_first_not_of(' ');
      if (P == std::string::npos) continue;
      FLines->Put(FLinePos, std::string(P, ' ') + FLines->Strings(FLinePos));
      SetCharPos(static_cast<int>(P));
      // The recorded range ends after the indent, so one undo removes both the line break and the
      // added blanks.
      FUndoList->AddUndo(ctInsert, Start, TPoint{FCharPos, FLinePos}, Start, "");
      return;
    }
  }
  FUndoList->AddUndo(ctInsert, Start, TPoint{FCharPos, FLinePos}, Start, "");
  // A line break moves every row below it; other text stays within its row.
  if (aTxt == "\r")
    Invalidate();
  else
    InvalidateLine(FLinePos);
}

void TQvCodeEdit::InsertText(TQvChangeType AChangeType, std::string_view Text) {
  if (GetReadOnly()) return;
  const TPoint Start{FCharPos, FLinePos};
  Changed();
  // FSelStart serves as the insertion point from here on. A selection is not deleted here; callers
  // that replace one run DeleteSelected first.
  FSelStart = FSelEnd = Start;
  while (FLinePos >= FLines->Count()) FLines->Add("");
  FLines->Put(FLinePos, PadTo(FLines->Strings(FLinePos), FCharPos));
  // CR LF is one break; every other CR or LF is a break of its own, so blank lines
  // survive (a\n\nb keeps its empty line).
  std::size_t Seg = 0, I = 0;
  while (I < Text.size()) {
    const char C = Text[I];
    if (C != '\r' && C != '\n') {
      ++I;
      continue;
    }
    const std::size_t BreakLen = C == '\r' && I + 1 < Text.size() && Text[I + 1] == '\n' ? 2 : 1;
    // Each break closes the current line with the piece before it and carries the rest of the line
    // down. Inserting "x", CR LF, "y" at column 1 of "ab" gives "ax" and "b" here, and the last
    // piece then makes "yb".
    const std::string Piece(Text.substr(Seg, I - Seg));
    const int Y = FSelStart.Y, X = FSelStart.X;
    const std::string Line = FLines->Strings(Y);
    FLines->Put(Y, Head(Line, X) + Piece);
    FLines->Insert(Y + 1, Tail(Line, X));
    FSelStart = FSelEnd = TPoint{0, Y + 1};
    // Must follow the Insert, since SetLinePos would clamp a line that does not exist yet.
    SetLinePos(Y + 1);
    SetCharPos(0);
    I += BreakLen;
    Seg = I;
  }
  // The text after the last break, or all of it when there is none, goes in without closing the
  // line. FCharPos is 0 after a break and the old column otherwise.
  if (Seg < Text.size()) {
    const std::string Piece(Text.substr(Seg));
    const int Y = FSelStart.Y, X = FSelStart.X;
    const std::string Line = FLines->Strings(Y);
    FLines->Put(Y, Head(Line, X) + Piece + Tail(Line, X));
    SetCharPos(FCharPos + Len(Piece));
  }
  // One step covers the whole text, however many lines it has. The value stays empty because
  // undoing needs just the range.
  FUndoList->AddUndo(AChangeType, Start, TPoint{FCharPos, FLinePos}, Start, "");
  Invalidate();
}

// ---------------------------------------------------------------------------
// Deleting, selection text, backspace
// ---------------------------------------------------------------------------
void TQvCodeEdit::DeleteSelected(TQvChangeType AChangeType, std::string& Deleted) {
  if (GetReadOnly()) return;
  // Kept for the undo step before the caret is moved to the start of the range.
  const TPoint Caret{FCharPos, FLinePos};
  Changed();
  // The caret fields are written directly: SetCharPos would run SetSelection and collapse the
  // range that is about to be deleted.
  if (Before(FSelEnd, FSelStart)) {
    std::swap(FSelStart, FSelEnd);
    FCharPos = FSelStart.X;
    FLinePos = FSelStart.Y;
  }
  // With nothing selected the caller gets an empty string. A read-only editor returns earlier and
  // leaves the string as it was.
  Deleted.clear();
  if (NoSelection()) return;
  while (FSelStart.Y >= FLines->Count()) FLines->Add("");
  // Delete at the end of the last line selects up to a line that does not exist. An empty one is
  // added for it, and the loop below removes it again.
  if (FSelEnd.Y >= FLines->Count()) {
    FLines->Add("");
    FSelEnd = TPoint{cMaxCol, FLines->Count() - 1};
  }
  // The step is stored now and gets its text at the end through this pointer, so nothing in
  // between may add or undo a step.
  TQvUndoItem* Item = AChangeType != ctNone ? FUndoList->AddUndo(AChangeType, FSelStart, FSelEnd, Caret, "") : nullptr;
  const std::string First = FLines->Strings(FSelStart.Y);
  const std::string Last = FLines->Strings(FSelEnd.Y);
  const std::string HeadPart = Head(First, FSelStart.X);
  const std::string TailPart = FSelEnd.X == cMaxCol ? std::string() : Tail(Last, FSelEnd.X);
  if (FSelStart.Y == FSelEnd.Y) {
    Deleted = Mid(First, FSelStart.X, FSelEnd.X == cMaxCol ? Len(First) : FSelEnd.X - FSelStart.X);
  } else {
    // For the lines "abc", "def" and "ghi" with a selection from column 1 of the first to column 2
    // of the last, Deleted is "bc", "def" and "gh" joined by CR LF, and the line left over is
    // "ai".
    Deleted = Tail(First, FSelStart.X) + "\r\n";
    for (int L = FSelStart.Y + 1; L < FSelEnd.Y; ++L) Deleted += FLines->Strings(L) + "\r\n";
    Deleted += FSelEnd.X == cMaxCol ? Last : Head(Last, FSelEnd.X);
    // Runs from the bottom up so that the indexes still to be deleted do not shift.
    for (int L = FSelEnd.Y; L > FSelStart.Y; --L) FLines->Delete(L);
  }
  if (AChangeType == ctCut) Clipboard()->SetAsText(Deleted);
  FLines->Put(FSelStart.Y, HeadPart + TailPart);
  FSelEnd = FSelStart;
  // A copy is needed: SetCharPos rewrites FSelStart with the caret's old line before SetLinePos
  // reads the new one.
  const TPoint S = FSelStart;
  SetCharPos(S.X);
  SetLinePos(S.Y);
  if (Item) Item->SetValue(Deleted);
  Invalidate();
}

void TQvCodeEdit::GetSelected(std::string& Selected) {
  // The ends are swapped for the reading and swapped back at the end, so the caret keeps its side.
  // The text is built the same way as in DeleteSelected.
  const bool Swapped = Before(FSelEnd, FSelStart);
  if (Swapped) std::swap(FSelStart, FSelEnd);
  Selected.clear();
  if (!NoSelection()) {
    if (FSelEnd.Y >= FLines->Count()) {
      FLines->Add("");
      FSelEnd = TPoint{cMaxCol, FLines->Count() - 1};
    }
    const std::string First = FSelStart.Y < FLines->Count() ? FLines->Strings(FSelStart.Y) : std::string();
    const std::string Last = FLines->Strings(FSelEnd.Y);
    if (FSelStart.Y == FSelEnd.Y) {
      Selected = Mid(First, FSelStart.X, FSelEnd.X == cMaxCol ? Len(First) : FSelEnd.X - FSelStart.X);
    } else {
      Selected = Tail(First, FSelStart.X) + "\r\n";
      for (int L = FSelStart.Y + 1; L < FSelEnd.Y; ++L) Selected += FLines->Strings(L) + "\r\n";
      Selected += FSelEnd.X == cMaxCol ? Last : Head(Last, FSelEnd.X);
    }
  }
  if (Swapped) std::swap(FSelStart, FSelEnd);
}

// Counts the selected characters without line breaks. From column 1 of "abc" over "def" to column
// 2 of "ghi" it gives 2 + 3 + 2 = 7.
int TQvCodeEdit::SelLength() {
  TPoint B, E;
  OrderSelection(B, E);
  if (NoSelection()) return 0;
  if (B.Y == E.Y) return E.X - B.X;
  auto LineLen = [&](int L) { return L < FLines->Count() ? Len(FLines->Strings(L)) : 0; };
  int N = LineLen(B.Y) - B.X;
  for (int L = B.Y + 1; L < E.Y; ++L) N += LineLen(L);
  return N + E.X;
}

void TQvCodeEdit::BackSpaceSelected() {
  if (GetReadOnly()) return;
  while (FLinePos >= FLines->Count()) FLines->Add("");
  std::string S = FLines->Strings(FLinePos);
  const int C = FCharPos, L = FLinePos;
  if (C >= 1 && L > 0) {
    // With nothing but blanks left of the caret, Backspace steps back to an outer indent. P is the
    // 1-based place of a line's first non-blank; lines without an indent are skipped. With the
    // caret at column 8 and a line indented by 4 above, P is 5 and the caret goes to column 4. No
    // text changes.
    if (Trim(Head(S, C)).empty()) {
      for (int K = L; K >= 1; --K) {
        const std::u32string T = UTF8ToUTF32(FLines->Strings(K));
        int P = 1;  // 1-based: the character at P is T[P - 1]
        while (P < static_cast<int>(T.size()) && T[static_cast<std::size_t>(P - 1)] == ' ') ++P;
        if (P == 1) P = 0;
        if (P > 0 && P < C) {
          SetCharPos(P - 1);
          return;
        }
      }
    }
    // A caret past the end of the text first returns to that end without deleting anything.
    if (Len(S) < C) {
      SetCharPos(Len(S));
      Invalidate();
      return;
    }
  }
  if (C > 0) {
    // Recorded before the line changes, with the one character as its value, so that Undo can put
    // it back at column C - 1.
    FUndoList->AddUndo(ctDelete, TPoint{C - 1, L}, TPoint{C, L}, TPoint{C, L}, Mid(S, C - 1, 1));
    S = Head(S, C - 1) + Tail(S, C);
    if (S.empty()) {
      FLines->Delete(L);
      SetLinePos(L - 1);
      while (FLines->Count() <= FLinePos) FLines->Add("");
      SetCharPos(Len(FLines->Strings(FLinePos)));
    } else {
      FLines->Put(L, TrimRightBlanks(S));
      SetCharPos(C - 1);
    }
    Invalidate();
  } else if (L > 0) {
    // At column 0 the line is joined to the one above. The step records the break as deleted text,
    // so Undo splits the joined line at the old end of the upper one.
    const std::string P = FLines->Strings(L - 1);
    FUndoList->AddUndo(ctDelete, TPoint{Len(P), L - 1}, TPoint{0, L}, TPoint{0, L}, "\r\n");
    SetCharPos(Len(P));
    FLines->Put(L - 1, TrimRightBlanks(P + S));
    FLines->Delete(L);
    SetLinePos(L - 1);
    Invalidate();
  }
}

// ---------------------------------------------------------------------------
// Messages: characters, clipboard, focus, dialog keys, wheel, self-posted commands
// ---------------------------------------------------------------------------
void TQvCodeEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    case WM_CHAR: {
      TCustomControl::WndProc(Message);
      const Char Ch = static_cast<Char>(Message.WParam);
      // Code 13 becomes the carriage return that AddTxt takes as a line break. Typing over a
      // selection records two steps, one for the deletion and one for the typed text.
      if (Ch == 13 || (Ch >= 32 && Ch <= 255)) {
        DeleteSelected(ctDelete);
        std::string T;
        detail::Append(T, Ch);
        AddTxt(T);
      } else if (Ch == 8) {
        DeleteSelected(ctDelete);
        BackSpaceSelected();
      } else if (Ch == 9) {
        // Tab inserts blanks, not a tab character; a negative indent size counts as 0.
        AddTxt(std::string(static_cast<std::size_t>(FTabIndentSize > 0 ? FTabIndentSize : 0), ' '));
      } else {
        return;
      }
      // Reset is forced because Shift is often down while typing capitals, and the new text would
      // otherwise end up selected.
      SetSelection(true);
      return;
    }
    case WM_COPY: Clipboard()->SetAsText(GetSelected()); return;
    case WM_CUT: {
      std::string T;
      DeleteSelected(ctCut, T);
      Clipboard()->SetAsText(T);
      return;
    }
    case WM_PASTE: {
      // The clipboard is read before the selection is deleted, so the text to insert is in hand
      // before anything changes.
      const std::string T = Clipboard()->GetAsText();
      DeleteSelected(ctDelete);
      InsertText(ctPaste, T);
      SetSelection(true);
      return;
    }
    case WM_UNDO: Undo(); return;
    // Claims the background as already erased; Paint covers the area from its bitmap, and an erase
    // in between would flicker.
    case WM_ERASEBKGND: Message.Result = 1; return;
    case WM_MOUSEWHEEL: {
      TCustomControl::WndProc(Message);
      // The wheel distance is the signed high word: 0xFF88 is -120, a turn towards the user, which
      // scrolls down.
      const int Delta = static_cast<std::int16_t>((Message.WParam >> 16) & 0xFFFF);
      FVScrollBar->SetPosition(FVScrollBar->GetPosition() + (Delta <= 0 ? FScollLines : -FScollLines));
      return;
    }
    case WM_GETDLGCODE:
      TCustomControl::WndProc(Message);
      // Without this a dialog would take the arrow and Tab keys for moving between its controls.
      Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS | DLGC_WANTTAB;
      return;
    case CM_WANTSPECIALKEY:
      switch (Message.WParam) {
        // Claims Return as well, which would otherwise press the default button of the form.
        case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_RETURN: Message.Result = 1; return;
        default: break;
      }
      break;
    case CM_ENTER:
      TCustomControl::WndProc(Message);
      // Setting the same column again runs ResetCaret, which creates the caret now that the
      // control has the focus.
      SetCharPos(FCharPos);
      return;
    case CM_EXIT:
      FCaret->SetVisible(false);
      TCustomControl::WndProc(Message);
      FCaret->Hide();
      return;
    case WM_SELECTWORD: WMSselectWord(); return;
    case WM_SEARCHREPLACEDLG: WMSearchReplaceDlg(Message.WParam); return;
    case WM_SEARCHREPLACE: WMSearchReplace(); return;
    default: break;
  }
  TCustomControl::WndProc(Message);
}

// ---------------------------------------------------------------------------
// Keys and mouse
// ---------------------------------------------------------------------------
void TQvCodeEdit::KeyCommand(Word& Key, TShiftState Shift) {
  // Compares the whole shift state, so Ctrl together with Shift or Alt does not count as Ctrl.
  const bool Ctrl = Shift == TShiftState{ssCtrl};
  UINT Msg = 0;
  WPARAM W = 0;
  switch (Key) {
    case VK_INSERT:
      if (Ctrl) Msg = WM_COPY;
      else if (Shift == TShiftState{ssShift}) Msg = WM_PASTE;
      break;
    case 'C': case 0x63: if (Ctrl) Msg = WM_COPY; break;
    case 'F': case 0x66: if (Ctrl) Msg = WM_SEARCHREPLACEDLG; break;
    case 'R': if (Ctrl) { Msg = WM_SEARCHREPLACEDLG; W = 1; } break;
    case VK_F3:
      if (Ctrl) { Msg = WM_SEARCHREPLACEDLG; W = 1; }
      else Msg = WM_SEARCHREPLACE;
      break;
    case 'V': case 0x76: if (Ctrl) Msg = WM_PASTE; break;
    case 'X': case 0x78: if (Ctrl) Msg = WM_CUT; break;
    case 'Z': case 0x7A: if (Ctrl) Msg = WM_UNDO; break;
    default: break;
  }
  if (!Msg) return;
  // The command is posted and thus runs after this key has been handled. Clearing Key keeps
  // KeyDown from acting on the same key again. W travels with the message to WMSearchReplaceDlg.
  PostMessage(Handle(), Msg, W, 0);
  Key = 0;
}

void TQvCodeEdit::KeyDown(Word& Key, TShiftState Shift) {
  KeyCommand(Key, Shift);
  // Evaluated after KeyCommand, which may have cleared Key. The four arrow codes are consecutive,
  // so one range test covers them.
  const bool Caret = Key == VK_PRIOR || Key == VK_NEXT || (Key >= VK_LEFT && Key <= VK_DOWN);
  if (Caret) SetSelection(false);
  if ((Key == 'A' || Key == 0x61) && Shift.Contains(ssCtrl)) {
    // Selects all: the caret goes to the end of the text first, and then the anchor is put at the
    // start, because the moves would collapse it.
    SetLinePos(FLines->Count() - 1);
    SetCharPos(FLines->Count() > 0 ? Len(FLines->Strings(FLines->Count() - 1)) : 0);
    SetSelEnd(TPoint{0, 0});
    SetSelStart(TPoint{FCharPos, FLinePos});
    Key = 0;
  }
  TCustomControl::KeyDown(Key, Shift);
  const bool Ctl = Shift.Contains(ssCtrl);
  switch (Key) {
    case VK_PRIOR: SetLinePos(FLinePos - FVScrollBar->GetPageSize()); break;
    case VK_NEXT: SetLinePos(FLinePos + FVScrollBar->GetPageSize()); break;
    case VK_END:
      if (Shift.Contains(ssShift)) SetSelection(false);
      if (Ctl) SetLinePos(FLines->Count() - 1);
      if (FLinePos < FLines->Count()) SetCharPos(Len(FLines->Strings(FLinePos)));
      break;
    case VK_HOME:
      SetCharPos(0);
      if (Ctl) SetLinePos(0);
      break;
    case VK_LEFT:
      if (Ctl) GotoNextChar(false);
      else if (FCharPos > 0) SetCharPos(FCharPos - 1);
      break;
    case VK_RIGHT:
      // 500 is also the maximum of the horizontal bar, so the caret cannot leave the scrollable
      // range this way.
      if (Ctl) GotoNextChar(true);
      else if (FCharPos < 500) SetCharPos(FCharPos + 1);
      break;
    case VK_UP:
      if (FLinePos > 0) SetLinePos(FLinePos - 1);
      break;
    case VK_DOWN:
      if (FLinePos < FLines->Count()) SetLinePos(FLinePos + 1);
      break;
    case VK_DELETE:
      // With nothing selected, one is made: the character right of the caret, or the line break
      // when there is none. On "abc" with the caret at 3 the end becomes column 0 of the next
      // line.
      if (FSelEnd.X == -1 || FSelStart == FSelEnd) {
        SetSelStart(TPoint{FCharPos, FLinePos});
        SetSelEnd(TPoint{FCharPos + 1, FLinePos});
        if (FLinePos >= FLines->Count()) break;
        if (Len(FLines->Strings(FLinePos)) < FCharPos + 1) SetSelEnd(TPoint{0, FLinePos + 1});
      }
      DeleteSelected(Shift.Contains(ssShift) ? ctCut : ctDelete);
      break;
    default: break;
  }
  if (Caret) SetSelection(false);
}

void TQvCodeEdit::GotoNextChar(bool Forward) {
  if (FLinePos >= FLines->Count()) return;
  // Marks the step to another line, while 0 means the reader has run out. Being above 256 it
  // passes IsMotionWordChar, so the forward loops test for it by name.
  constexpr Char cLineEnd = 0xFFFFFFFF;
  const int StartCol = FCharPos, StartLine = FLinePos;
  int Ln = FLinePos;
  std::u32string Cur = UTF8ToUTF32(FLines->Strings(Ln));
  int TargetLine = Ln, TargetCol = 0;
  if (Forward) {
    int P = FCharPos;  // index of the next character to yield
    int At = P;        // column of the character read last
    auto Read = [&]() -> Char {
      if (P < static_cast<int>(Cur.size())) {
        At = P;
        return Cur[static_cast<std::size_t>(P++)];
      }
      if (Ln + 1 >= FLines->Count()) {
        At = static_cast<int>(Cur.size());
        return 0;
      }
      ++Ln;
      Cur = UTF8ToUTF32(FLines->Strings(Ln));
      P = 0;
      At = -1;
      return cLineEnd;
    };
    // Skips the rest of the word, then the character that ended it and further non-word
    // characters. In "foo bar" from column 0 the reader stops at the blank, goes on to "b" and the
    // caret lands on column 4.
    Char C = Read();
    while (C != 0 && C != cLineEnd && IsMotionWordChar(C)) C = Read();
    if (C != 0) C = Read();
    while (C != 0 && C != cLineEnd && !IsMotionWordChar(C)) C = Read();
    TargetLine = Ln;
    TargetCol = C == 0 ? static_cast<int>(Cur.size()) : At;
    // If the search ran into a later line while the caret still had text to its right, it stops at
    // the end of its own line first; the next call moves on from there.
    if (Ln > StartLine && StartCol < static_cast<int>(UTF8ToUTF32(FLines->Strings(StartLine)).size())) {
      TargetLine = StartLine;
      TargetCol = static_cast<int>(UTF8ToUTF32(FLines->Strings(StartLine)).size());
    }
  } else {
    int P = std::min(FCharPos, static_cast<int>(Cur.size()));  // characters left of the reader
    int At = P;
    auto Read = [&]() -> Char {
      if (P > 0) {
        At = --P;
        return Cur[static_cast<std::size_t>(P)];
      }
      // Backward motion goes to an earlier line only when it starts at column 0; otherwise the
      // start of the line is the limit.
      if (StartCol > 0 || Ln == 0) {
        At = 0;
        return 0;
      }
      --Ln;
      Cur = UTF8ToUTF32(FLines->Strings(Ln));
      P = static_cast<int>(Cur.size());
      At = P;
      return cLineEnd;
    };
    Char C = Read();
    while (C != 0 && !IsMotionWordChar(C)) C = Read();
    // WordCol follows the leftmost character of the word read so far. In "foo bar" from column 7
    // it runs 6, 5, 4 and stops at the blank, so the caret goes to 4.
    int WordCol = -1;
    while (C != 0 && IsMotionWordChar(C)) {
      WordCol = At;
      C = Read();
    }
    TargetLine = Ln;
    TargetCol = WordCol >= 0 ? WordCol : 0;
    // After a change of line the caret usually goes to the line's end instead of its last word.
    // With "foo bar" above, WordCol is 4 and the last column 6, so the target is 7.
    if (Ln < StartLine && !(WordCol >= 0 && WordCol == static_cast<int>(Cur.size()) - 1))
      TargetCol = static_cast<int>(Cur.size());
  }
  SetCharPos(TargetCol);
  SetLinePos(TargetLine);
}

void TQvCodeEdit::CalcCursor(int& X, int& Y) {
  // Turns pixels into a text position. With a gutter of 20, characters 8 wide and no scrolling, X
  // 60 becomes column 5. Both results are -1 while the sizes are unmeasured.
  X = FCharWidth > 0 ? (X - RealGuttorWidth()) / FCharWidth + FHScrollBar->GetPosition() : -1;
  Y = FLineWidth > 0 ? Y / FLineWidth + FVScrollBar->GetPosition() : -1;
}

void TQvCodeEdit::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseDown(Button, Shift, X, Y);
  if (CanFocus() && !Focused()) SetFocus();
  if (Button == mbLeft) {
    // The drag flags are reset before the caret moves, so SetSelection puts the anchor at the
    // click, or keeps the old one when Shift is held.
    InMouseDown = true;
    inMouseMove = false;
    FInMouseSetSelection = false;
    if (FCharWidth > 0) SetCharPos((X - RealGuttorWidth()) / FCharWidth + FHScrollBar->GetPosition());
    if (FLineWidth > 0) SetLinePos(Y / FLineWidth + FVScrollBar->GetPosition());
  } else if (Button == mbRight && GetPopupMenu()) {
    GetPopupMenu()->SetPopupComponent(this);
    const TPoint P = ClientToScreen(TPoint{X, Y});
    GetPopupMenu()->Popup(P.X, P.Y);
  }
}

void TQvCodeEdit::MouseMove(TShiftState Shift, int X, int Y) {
  TCustomControl::MouseMove(Shift, X, Y);
  if (!InMouseDown) return;
  // Set before the moves below, since SetSelection reads it to start or continue the drag.
  inMouseMove = true;
  if (FCharWidth > 0) SetCharPos((X - RealGuttorWidth()) / FCharWidth + FHScrollBar->GetPosition());
  if (FLineWidth > 0) SetLinePos(Y / FLineWidth + FVScrollBar->GetPosition());
  SetSelection(false);
}

void TQvCodeEdit::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TCustomControl::MouseUp(Button, Shift, X, Y);
  InMouseDown = false;
  inMouseMove = false;
  FInMouseSetSelection = false;
}

void TQvCodeEdit::DblClick() {
  TCustomControl::DblClick();
  // Posted so that the word is selected after the mouse handling of this click, whose caret moves
  // would undo the selection.
  PostMessage(Handle(), WM_SELECTWORD, 0, 0);
}

void TQvCodeEdit::WMSselectWord() {
  if (FLinePos >= FLines->Count()) return;
  const std::u32string S = UTF8ToUTF32(FLines->Strings(FLinePos));
  const int N = static_cast<int>(S.size()), C = FCharPos;
  // At column 0 there is no character left of the caret to start the word from: the
  // rules give no word there, so nothing is selected.
  if (C >= N || C <= 0) return;
  // B runs one past the first non-word character and then steps back. In "foo bar" with the caret
  // at 1 it reaches 4 and returns to 3, while A goes to 0: "foo" is selected. A word that ends the
  // line stops at N without the step back.
  int B = C;
  while (B < N && IsSelectWordChar(S[static_cast<std::size_t>(B - 1)])) ++B;
  if (B < N) --B;
  int A = C;
  while (A > 0 && IsSelectWordChar(S[static_cast<std::size_t>(A - 1)])) --A;
  SetCharPos(B);
  SetSelEnd(TPoint{A, FLinePos});
  SetSelStart(TPoint{B, FLinePos});
}

// ---------------------------------------------------------------------------
// Painting and scrolling
// ---------------------------------------------------------------------------
int TQvCodeEdit::GetCharWidth() {
  // Measured once and kept until Paint sets a new value. The width of one "X" stands for every
  // column, which presumes a fixed-pitch font.
  if (FCharWidth <= 0) {
    Canvas()->Font().Assign(Font());
    FCharWidth = Canvas()->TextWidth("X");
  }
  return FCharWidth;
}

int TQvCodeEdit::GetLineWidth() {
  if (FLineWidth <= 0) {
    Canvas()->Font().Assign(Font());
    FLineWidth = Canvas()->TextHeight("XygpPQIiJ");
  }
  return FLineWidth;
}

void TQvCodeEdit::SetCharWidth(int Value) {
  if (Value == FCharWidth) return;
  FCharWidth = Value;
  PositionScollBars();
}

void TQvCodeEdit::SetLineWidth(int Value) {
  if (Value == FLineWidth) return;
  FLineWidth = Value;
  PositionScollBars();
}

void TQvCodeEdit::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TCustomControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  PositionScollBars();
}

void TQvCodeEdit::SetParent(TWinControl* AParent) {
  TCustomControl::SetParent(AParent);
  // While a form is loading the layout is left alone, as size and options may still change.
  if (GetParent() && !ComponentState().Contains(csLoading)) {
    PositionScollBars();
    FCaret->SetParent(this);
  }
}

// The vertical range depends on the number of lines.
void TQvCodeEdit::CodeChange(TObject*) { PositionScollBars(); }

void TQvCodeEdit::ScrollChange(TObject*) {
  // The system caret is placed in pixels and does not move with the text, so it is put back after
  // each scroll.
  ResetCaret();
  Invalidate();
}

void TQvCodeEdit::PositionScollBars() {
  // Called from many places, some before the bars or sizes exist; it then does nothing. The
  // InPaint test matters because painting writes line kinds to FLines, which fires CodeChange.
  if (!GetParent() || FCharWidth == 0 || FLineWidth == 0 || InPaint || !FHScrollBar || !FVScrollBar) return;
  const int G = RealGuttorWidth(), H = FHScrollBar->GetHeight(), CW = FCharWidth, LH = FLineWidth;
  const int W = GetWidth(), Ht = GetHeight();
  FHScrollBar->SetTabStop(false);
  FHScrollBar->SetKind(sbHorizontal);
  FHScrollBar->SetBounds(G, Ht - H, W - H - G, H);
  FHScrollBar->SetMax(500);
  // The whole columns in view, less one. A width of 400 with a gutter of 20, a bar of 16 and
  // characters of 8 gives 356 / 8 = 44.
  const int HPage = (W - G - FVScrollBar->GetWidth() - CW) / CW;
  FHScrollBar->SetPageSize(HPage);
  if (HPage >= 0) FHScrollBar->SetLargeChange(HPage);
  FVScrollBar->SetTabStop(false);
  FVScrollBar->SetKind(sbVertical);
  FVScrollBar->SetBounds(W - H, 0, H, Ht - H);
  // The extra 100 lets the view scroll beyond the last line.
  FVScrollBar->SetMax(FLines->Count() + 100);
  const int VPage = (Ht - H - LH) / LH;
  FVScrollBar->SetPageSize(VPage);
  if (VPage >= 0) FVScrollBar->SetLargeChange(VPage);
}

void TQvCodeEdit::ResetCaret() {
  if (!FHScrollBar || !FVScrollBar) return;
  const int X = FCharWidth * (FCharPos - FHScrollBar->GetPosition());
  const int Y = FLineWidth * (FLinePos - FVScrollBar->GetPosition());
  const int G = RealGuttorWidth();
  // A caret outside the text area is hidden; otherwise it would be drawn over the gutter or the
  // bars.
  if (X >= 0 && X < ClientWidth() - G - FVScrollBar->GetWidth() && Y >= 0 && Y < ClientHeight() - FHScrollBar->GetHeight()) {
    FCaret->SetParent(this);
    FCaret->Show(X + G, Y, 2, FLineWidth);
  } else {
    FCaret->Hide();
  }
}

bool TQvCodeEdit::ParserGetNewBuffer(bool AReset, std::string& ABuffer) {
  if (AReset) {
    FParserLineNr = 0;
    return true;
  }
  if (FParserLineNr >= FLines->Count()) return false;
  // The parser's state at the start of the line is stored with the line, for example whether it
  // begins inside a block comment where a parser tracks that. It lets a later paint start parsing
  // here instead of at the top.
  FLines->PutObject(FParserLineNr, reinterpret_cast<TObject*>(static_cast<std::intptr_t>(FParser ? FParser->GetLineKind() : 0)));
  ABuffer = FLines->Strings(FParserLineNr);
  ABuffer += "\r\n";
  IsLineCollapse(FParserLineNr, ParserLineCollapsed);
  // While a line's tokens are read, FParserLineNr is thus one more than its index; the paint
  // methods subtract 1.
  ++FParserLineNr;
  return true;
}

// What one paint works with: the view's metrics, the ordered selection and which rows of
// the kept bitmap it draws again.
struct TQvCodeEdit::TPaintPass {
  TBitmap& TextBmp;
  TBitmap* Gutter;
  TCanvas* C;
  // Mind the case: CW and CH are the client size, while Cw below is the width of one character. G
  // is the width taken by the gutter.
  int CW, CH, G;
  int Cw = 0, Lh = 1, Hp = 0, Vp = 0, H = 0, V = 0;
  TColor Back = clWindow;
  TPoint B{-1, -1}, E{-1, -1};
  bool HasSel = false;
  bool Rows = false;  // only the rows of changed lines, the rest kept
  // LastDirty stays -1 when no changed line is in view, and PaintLines then has nothing to draw.
  int FirstLine = 0, LastDirty = -1;
  std::vector<int> OldKinds{};  // line kinds the kept rows were drawn with
  // The pixel band drawn in this pass. It limits what PaintMargin draws over.
  int PaintTop = 0, PaintBottom = 0;
};

// Where the token loop stands, and the colours a line handler forced on the line.
struct TQvCodeEdit::TLinePen {
  // X and Y are pixels and Col is the column in the text. LastLine holds the parser's one-based
  // line number, with -1 before the first line.
  int Y, X, Col = 0, LastLine = -1;
  bool Override = false;
  TColor OvBack = clWindow, OvText = clWindowText;
};

void TQvCodeEdit::Paint() {
  if (InPaint) return;
  InPaint = true;
  // Lowers the flag on every way out, including an exception; left raised, it would block all
  // later painting and layout.
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } Reset{InPaint};
  const int CW = ClientWidth(), CH = ClientHeight(), G = RealGuttorWidth();
  // The bitmaps are kept between paints: an edit of one line redraws that line's row
  // and copies the rest as it was.
  if (!FTextBmp || FTextBmp->Width() != CW || FTextBmp->Height() != CH) {
    FTextBmp = std::make_unique<TBitmap>(CW, CH);
    FPainted = TPaintedView{};
  }
  if (FOptions.Contains(coShowGuttor)) {
    if (!FGutterBmp || FGutterBmp->Width() != FGuttorWidth || FGutterBmp->Height() != CH)
      FGutterBmp = std::make_unique<TBitmap>(FGuttorWidth, CH);
  } else {
    FGutterBmp.reset();
  }
  TPaintPass Pass{*FTextBmp, FGutterBmp.get(), FTextBmp->Canvas(), CW, CH, G};
  Pass.C->Font().Assign(Font());
  InPaint = false;  // metric changes lay the bars out
  SetCharWidth(Pass.C->TextWidth("X"));
  SetLineWidth(Pass.C->TextHeight("XygpPQIiJ"));
  InPaint = true;
  Pass.Cw = FCharWidth;
  // At least 1, because PlanRows divides by it.
  Pass.Lh = FLineWidth > 0 ? FLineWidth : 1;
  Pass.Hp = FHScrollBar->GetPosition();
  Pass.Vp = FVScrollBar->GetPosition();
  Pass.H = FHScrollBar->GetHeight();
  Pass.V = FVScrollBar->GetWidth();
  Pass.Back = GetReadOnly() ? Darken(clWindow) : clWindow;
  OrderSelection(Pass.B, Pass.E);
  Pass.HasSel = !NoSelection();
  // A snapshot of what the bitmap depends on apart from the text. Without a selection its ends are
  // stored as -1, so a moved caret alone does not count as a difference.
  TPaintedView Now{Pass.Vp, Pass.Hp, CW, CH, Pass.Cw, Pass.Lh, G, GetReadOnly(), Pass.HasSel,
                   Pass.HasSel ? Pass.B : TPoint{-1, -1}, Pass.HasSel ? Pass.E : TPoint{-1, -1},
                   FOptions, FRightMargin, FRightMarginColor};
  // Rows only when nothing but lines named by InvalidateLine changed since the bitmap
  // was drawn; any other request, or a paint nobody asked for, draws everything.
  Pass.Rows = !FFullPaint && FRowPaint && FPainted == Now;
  // The requests are taken over and the flags cleared before drawing starts, so a request that
  // comes in during the paint is kept for the next one.
  std::vector<int> Dirty;
  Dirty.swap(FDirtyLines);
  FFullPaint = false;
  FRowPaint = false;
  FPainted = Now;
  // A paint that fails half way leaves the bitmap unknown: the next one draws it all.
  struct TForget {
    TPaintedView& View;
    bool Done = false;
    ~TForget() {
      if (!Done) View = TPaintedView{};
    }
  } Forget{FPainted};
  // PlanRows must come first, as it clears the background or picks the band. The margin follows
  // the lines because it is drawn on top of them.
  PlanRows(Pass, Dirty);
  if (Pass.Gutter && !Pass.Rows) PaintGutter(Pass);
  PaintLines(Pass);
  PaintMargin(Pass);
  // The bitmap is complete at this point, so a failure while copying it to the screen does not
  // make it stale.
  Forget.Done = true;
  ShowPainted(Pass);
}

void TQvCodeEdit::PlanRows(TPaintPass& Pass, std::vector<int>& Dirty) {
  const int CH = Pass.CH;
  Pass.FirstLine = Pass.Vp;
  if (Pass.Rows) {
    // Rounded up to include a row cut off at the bottom: a height of 100 with rows of 16 gives 7.
    const int SeenRows = (CH + Pass.Lh - 1) / Pass.Lh;
    std::sort(Dirty.begin(), Dirty.end());
    Dirty.erase(std::remove_if(Dirty.begin(), Dirty.end(),
                               [&](int L) { return L < Pass.Vp || L >= Pass.Vp + SeenRows || L >= FLines->Count(); }),
                Dirty.end());
    if (!Dirty.empty()) {
      Pass.FirstLine = Dirty.front();
      Pass.LastDirty = Dirty.back();
      const int Last = std::min(FLines->Count(), Pass.Vp + SeenRows + 1);
      // Taken before parsing, which overwrites the stored kinds; PaintLineStart compares the two.
      for (int L = Pass.FirstLine; L < Last; ++L) Pass.OldKinds.push_back(LineKindOf(FLines.get(), L));
    }
  } else {
    Pass.C->Brush().Style = bsSolid;
    Pass.C->Brush().Color = Pass.Back;
    Pass.C->FillRect(Rect(Pass.G, 0, Pass.CW, CH));
  }
  Pass.PaintTop = (Pass.FirstLine - Pass.Vp) * Pass.Lh;
  // For a row paint the band starts out empty and grows with each row that PaintLineStart clears.
  Pass.PaintBottom = Pass.Rows ? Pass.PaintTop : CH;
}

void TQvCodeEdit::PaintGutter(const TPaintPass& Pass) {
  TCanvas* GC = Pass.Gutter->Canvas();
  GC->Pen().Color = clBtnFace;
  GC->Brush().Color = clBtnFace;
  GC->Rectangle(0, 0, FGuttorWidth, Pass.CH);
  GC->Pen().Color = clBtnHighlight;
  GC->MoveTo(FGuttorWidth - 2, 0);
  GC->LineTo(FGuttorWidth - 2, Pass.CH);
  GC->Pen().Color = clBtnShadow;
  GC->MoveTo(FGuttorWidth - 1, 0);
  GC->LineTo(FGuttorWidth - 1, Pass.CH);
}

void TQvCodeEdit::PaintLines(TPaintPass& Pass) {
  TQvLangParser* P = GetParser();
  if (!P || Pass.Vp >= FLines->Count() || (Pass.Rows && Pass.LastDirty < 0)) return;
  P->ResetBuffer();
  P->SetRemarkEnd("");
  P->SetEndLines(true);
  // Parsing starts in the middle of the text with the state stored for that line. Kind and line
  // number are set after ResetBuffer, since a reset request to ParserGetNewBuffer puts the number
  // back to 0.
  P->SetLineKind(LineKindOf(FLines.get(), Pass.FirstLine));
  FParserLineNr = Pass.FirstLine;
  P->SetOnGetNewBuffer([this](bool R, std::string& Buf) { return ParserGetNewBuffer(R, Buf); });
  // Scrolled text starts left of the gutter: with a gutter of 20, 3 columns scrolled and
  // characters of 8 this is 20 + 2 - 24 = -2. PaintMargin draws the gutter over it later.
  const int LineX = Pass.G + 2 - Pass.Hp * Pass.Cw;
  TLinePen Pen{Pass.PaintTop, LineX};
  std::string Tok;
  TColor TokBack, TokText;
  TFontStyles Style;
  bool LineBreak = false;
  while (Pen.Y < GetHeight() && P->GetNextToken(Tok, TokBack, TokText, Style, LineBreak)) {
    // Tested before LineBreak, so a line that consists of its break alone is also started and, in
    // a row paint, cleared.
    if (FParserLineNr != Pen.LastLine && !PaintLineStart(Pass, Pen, TokBack, TokText)) break;
    if (FReadOnly) TokBack = Darken(TokBack);
    if (LineBreak) {
      Pen.Y += Pass.Lh;
      Pen.X = LineX;
      Pen.Col = 0;
      continue;
    }
    PaintToken(Pass, Pen, Tok, TokBack, TokText, Style);
  }
}

// Prepares the row for its first token. False ends the token loop: from here on the kept rows are
// still right. An edit that changes the kind of the lines below therefore redraws them until the
// kinds agree again.
bool TQvCodeEdit::PaintLineStart(TPaintPass& Pass, TLinePen& Pen, TColor TokBack, TColor TokText) {
  TCanvas* C = Pass.C;
  if (Pass.Rows) {
    // A row below the edit is kept when its line starts in the state it was drawn with.
    const int L = FParserLineNr - 1;
    if (L > Pass.LastDirty && L - Pass.FirstLine < static_cast<int>(Pass.OldKinds.size()) &&
        LineKindOf(FLines.get(), L) == Pass.OldKinds[static_cast<std::size_t>(L - Pass.FirstLine)])
      return false;
    C->Brush().Style = bsSolid;
    C->Brush().Color = Pass.Back;
    // The kept bitmap still shows the old text here, and a shorter line would leave its end
    // visible.
    C->FillRect(Rect(Pass.G, Pen.Y, Pass.CW, Pen.Y + Pass.Lh));
    Pass.PaintBottom = std::min(Pass.CH, Pen.Y + Pass.Lh);
  }
  C->Brush().Style = bsSolid;
  Pen.Override = false;
  if (OnParserLineChange) {
    TColor Bk = TokBack, Tx = TokText;
    // When the handler returns true, its colours fill the row to the right edge and apply to every
    // token of the line, even to selected ones.
    if (OnParserLineChange(FParserLineNr, Bk, Tx)) {
      Pen.Override = true;
      Pen.OvBack = Bk;
      Pen.OvText = Tx;
      C->Pen().Color = Bk;
      C->Brush().Color = Bk;
      C->Font().SetColor(Tx);
      C->Rectangle(Pen.X, Pen.Y, Pass.TextBmp.Width(), Pen.Y + Pass.Lh);
    }
  }
  Pen.LastLine = FParserLineNr;
  return true;
}

void TQvCodeEdit::PaintToken(const TPaintPass& Pass, TLinePen& Pen, std::string& Tok, TColor TokBack,
                             TColor TokText, TFontStyles Style) {
  TCanvas* C = Pass.C;
  const int Line = FParserLineNr - 1;
  // A tab (or other control character) is one column of the text model and is drawn
  // as one blank cell, so that painting, caret, clicks and selection agree. The
  // Pascal, VB and JS tokenizers hand it over inside a token; XML and SQL as an empty
  // token in its place.
  if (Tok.empty()) {
    if (Line >= 0 && Line < FLines->Count()) {
      const std::string& Src = FLines->Strings(Line);
      // Looks up the character the empty token stands for. If it is no control character, the
      // token stays empty and takes no column.
      const std::size_t At = UTF8Offset(Src, static_cast<std::size_t>(Pen.Col));
      if (At < Src.size() && static_cast<unsigned char>(Src[At]) < 32) Tok = " ";
    }
  } else {
    for (char& Ch : Tok)
      if (static_cast<unsigned char>(Ch) < 32) Ch = ' ';
  }
  auto Draw = [&](const std::string& S, bool Selected) {
    const int N = Len(S), W = Pass.TextBmp.Width();
    // Counted even when nothing is drawn, so that Col stays true to the text for the tokens that
    // follow.
    Pen.Col += N;
    if (Pen.X >= W) return;  // past the right edge: nothing of it can be seen
    if (Pen.Override) {
      C->Font().SetColor(Pen.OvText);
      C->Brush().Color = Pen.OvBack;
    } else {
      C->Font().SetColor(Selected ? clHighlightText : TokText);
      C->Brush().Color = Selected ? clHighlight : TokBack;
    }
    C->Brush().Style = bsSolid;
    C->Font().SetStyle(Style);
    // A run longer than the view is wide is drawn piece by piece up to the right
    // edge only; shaping the invisible rest would cost the most.
    int Room = (W - Pen.X) / std::max(Pass.Cw, 1) + 2;
    if (N <= Room) {
      C->TextOut(Pen.X, Pen.Y, S);
      // The canvas reports where the text really ended, which takes in glyphs that are not Cw
      // wide.
      Pen.X = C->PenPos().X;
      return;
    }
    std::string Rest = S;
    while (!Rest.empty() && Pen.X < W) {
      C->TextOut(Pen.X, Pen.Y, Head(Rest, Room));
      Pen.X = C->PenPos().X;
      Rest = Tail(Rest, Room);
      Room = (W - Pen.X) / std::max(Pass.Cw, 1) + 2;
    }
  };
  const TPoint &B = Pass.B, &E = Pass.E;
  const int Col = Pen.Col, N = Len(Tok);
  // The selection includes its start and excludes its end, so a token that just touches either
  // edge does not meet it.
  const bool Meets = Pass.HasSel && Line >= B.Y && Line <= E.Y && !(Line == B.Y && Col + N <= B.X) &&
                     !(Line == E.Y && Col >= E.X);
  if (!Meets) {
    Draw(Tok, false);
    return;
  }
  std::string T = Tok;
  // A token is cut into at most three parts. For "foobar" at column 0 with columns 2 to 4
  // selected, "fo" is drawn plain, "ob" highlighted and "ar" plain. Draw moves Pen.Col on, so the
  // second cut counts from column 2.
  if (Line == B.Y && Pen.Col < B.X) {
    const int K = B.X - Pen.Col;
    Draw(Head(T, K), false);
    T = Tail(T, K);
  }
  std::string TailPart;
  const int TN = Len(T);
  const bool HasTail = Line == E.Y && Pen.Col + TN > E.X;
  if (HasTail) {
    const int Keep = E.X - Pen.Col;
    TailPart = Tail(T, Keep);
    T = Head(T, Keep);
  }
  Draw(T, true);
  if (HasTail) Draw(TailPart, false);
}

void TQvCodeEdit::PaintMargin(const TPaintPass& Pass) {
  TCanvas* C = Pass.C;
  // Rows outside the band already have their margin and gutter from an earlier paint.
  if (Pass.Rows) C->SetClipRect(Rect(0, Pass.PaintTop, Pass.CW, Pass.PaintBottom));
  if (FOptions.Contains(coShowRightMargin)) {
    // With a margin of 80, no scrolling and characters of 8, M is 642, which includes the same
    // offset of 2 as the text.
    const int M = (FRightMargin - Pass.Hp) * Pass.Cw + 2;
    if (M > 0 && M < Pass.CW - Pass.G) {
      C->Pen().Color = FRightMarginColor;
      C->MoveTo(Pass.G + M, 0);
      C->LineTo(Pass.G + M, Pass.CH);
    }
  }
  // Drawn last, to cover text that was scrolled under the gutter.
  if (Pass.Gutter) C->Draw(0, 0, Pass.Gutter);
  C->ClearClip();
}

void TQvCodeEdit::ShowPainted(const TPaintPass& Pass) {
  const int CW = Pass.CW, CH = Pass.CH, G = Pass.G, H = Pass.H, V = Pass.V, Cw = Pass.Cw, Lh = Pass.Lh;
  TCanvas* Out = Canvas();
  Out->SetClipRect(Rect(0, 0, CW - V - 1, CH - H - 1));
  Out->Draw(0, 0, &Pass.TextBmp);
  Out->ClearClip();
  Out->Pen().Color = clBtnFace;
  Out->Brush().Color = clBtnFace;
  Out->Brush().Style = bsSolid;
  // These two corners, below the gutter and between the bars, are covered by neither the bitmap
  // copy nor a scroll bar.
  Out->Rectangle(0, CH - H - 1, G, CH);
  Out->Rectangle(CW - V, CH - H - 1, CW, CH);
  if (FBorderStyle == bsSingle && !GetCtl3D()) {
    Out->Brush().Color = clBlack;
    Out->FrameRect(Rect(0, 0, CW - (FVScrollBar->GetVisible() ? V : 0), CH - (FHScrollBar->GetVisible() ? H : 0)));
  }
  if (Lh > 0 && Cw > 0) {
    // The same page sizes as in PositionScollBars, checked again against the sizes of this paint.
    // They are set only when they differ, which spares the bars needless updates.
    const int VPage = (GetHeight() - H - Lh) / Lh, HPage = (GetWidth() - V - G) / Cw - 1;
    if (VPage != FVScrollBar->GetPageSize()) FVScrollBar->SetPageSize(VPage);
    if (HPage != FHScrollBar->GetPageSize()) FHScrollBar->SetPageSize(HPage);
  }
}

}  // namespace qv
