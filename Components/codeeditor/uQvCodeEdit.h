// The code editor control: lines of text with a caret, a selection (SelStart moves,
// SelEnd is the anchor; (-1, -1) in both means none), virtual space, syntax colours from
// a tokenizer restarted per line from the comment state stored with each line, a gutter,
// a right margin, two scroll bars, typing, clipboard commands and a 100-step undo list.
// Positions are (column, line), both from 0, columns in characters (code points).
#pragma once

#include "Components/codeeditor/uQvCodeParser.h"
#include "Platform/rtl/StringList.h"
#include "Platform/vcl/Controls.h"
#include "Platform/vcl/Menus.h"
#include "Platform/vcl/StdCtrls.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TFrmCodeEditSearchReplaceDlg;
class TQvCodeEdit;

enum TQvCodeOption { coCanCollapse, coShowGuttor, coShowRightMargin };
using TQvCodeOptions = TSet<TQvCodeOption>;
enum TQvLineKind { lkNotSet, lkNormal, lkMainOpen, lkMainClose, lkHidden };
enum TQvChangeType { ctNone, ctCut, ctPaste, ctDelete, ctInsert };
using TQvParserLineChangeEvent = std::function<bool(int aLineNr, TColor& aBackGroundColor, TColor& aFontColor)>;

// Messages the editor posts to itself.
constexpr UINT WM_SELECTWORD = WM_USER + 1;
constexpr UINT WM_SEARCHREPLACEDLG = WM_USER + 2;
constexpr UINT WM_SEARCHREPLACE = WM_USER + 3;

enum TQvSearchOrigin { SearchFromCursor, SearchEntireScope };
enum TStringSearchOption { soDown, soMatchCase, soWholeWord };
using TStringSearchOptions = TSet<TStringSearchOption>;

struct TQvSearchReplaceOptions {
  std::string SearchString;
  bool CaseSensitive = false;
  bool WholeWordsOnly = false;
  bool SearchForward = true;
  TQvSearchOrigin Origin = SearchFromCursor;
  int StartLine = 0, StartPos = 0;
  int EndLine = 0, EndPos = 0;
  TStringSearchOptions Options;
  bool Replace = false;
  std::string ReplaceWith;
  bool PromptOnReplace = false;
  bool ReplaceAll = false;
};

/// The system caret of one window.
class TQvCaret : public TObject {
public:
  explicit TQvCaret(TWinControl* aParent);
  ~TQvCaret() override;
  [[nodiscard]] TWinControl* GetParent() const noexcept { return FParent; }
  void SetParent(TWinControl* Value);
  [[nodiscard]] bool GetNormal() const noexcept { return FNormal; }
  void SetNormal(bool Value);
  [[nodiscard]] bool GetVisible() const noexcept { return FVisible; }
  void SetVisible(bool) {}
  void UpdateCaret();
  /// A caret of Width x Height at (X + 2, Y) when the parent has the focus.
  void Show(int X, int Y, int Width, int Height);
  void Hide();

private:
  TWinControl* FParent = nullptr;
  bool FNormal = true;
  bool FVisible = false;
};

class TQvUndoItem : public TObject {
public:
  TQvUndoItem(TQvChangeType AChangeType, TPoint AStartPos, TPoint AEndPos, TPoint ACaretPos, std::string_view AValue)
      : FChangeType(AChangeType), FStartPos(AStartPos), FEndPos(AEndPos), FCaretPos(ACaretPos), FValue(AValue) {}
  [[nodiscard]] TQvChangeType ChangeType() const noexcept { return FChangeType; }
  [[nodiscard]] TPoint StartPos() const noexcept { return FStartPos; }
  [[nodiscard]] TPoint EndPos() const noexcept { return FEndPos; }
  [[nodiscard]] TPoint CaretPos() const noexcept { return FCaretPos; }
  [[nodiscard]] const std::string& Value() const noexcept { return FValue; }
  void SetValue(std::string_view V) { FValue = std::string(V); }

private:
  TQvChangeType FChangeType;
  TPoint FStartPos;
  TPoint FEndPos;
  TPoint FCaretPos;
  std::string FValue;
};

class TQvUndoList : public TObject {
public:
  explicit TQvUndoList(TQvCodeEdit* AOwner) : FOwner(AOwner) {}
  /// Drops the oldest step when 100 are held; the new step is the last.
  TQvUndoItem* AddUndo(TQvChangeType AChangeType, TPoint AStartPos, TPoint AEndPos, TPoint ACaretPos,
                       std::string_view AValue);
  /// Reverts and removes the newest step.
  void Undo();
  void Clear() noexcept { FUndoList.clear(); }
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FUndoList.size()); }
  [[nodiscard]] TQvUndoItem* Items(int Index) const { return FUndoList.at(static_cast<std::size_t>(Index)).get(); }

private:
  int FMaxUndo = 100;
  TQvCodeEdit* FOwner;
  std::vector<std::unique_ptr<TQvUndoItem>> FUndoList;
};

/// Kept for forms that stored it; the editor does not use it.
class TQvCodeList : public TPersistent {
public:
  [[nodiscard]] std::string GetStrings(int) const { return {}; }
  void SetStrings(int, std::string_view) {}
};

class TQvCodeEdit : public TCustomControl {
public:
  explicit TQvCodeEdit(TComponent* AOwner);
  ~TQvCodeEdit() override;

  // Text
  [[nodiscard]] TStringList* Lines() noexcept { return FLines.get(); }
  /// Assigns the strings, clears Modified and repaints.
  void SetLines(TStrings* Value);
  /// Every line followed by CR LF.
  [[nodiscard]] std::string GetText() const override;
  /// Replaces the text, clears the undo list, caret and selection to the start.
  void SetText(std::string_view Value) override;
  /// Loads a file's text (its byte-order mark decides the encoding); clears the undo
  /// list. Raises the stream's exception for a missing or unreadable file.
  virtual void LoadFromFile(const std::string& aFileName);
  virtual void AddCode(std::string_view aTxt);
  void InsertCode(int ALinePos, int ACharPos, std::string_view ATxt);
  /// Types text at the caret (one character, spaces for Tab, or a carriage return that
  /// splits the line with automatic indentation); trailing blanks of the line go.
  virtual void AddTxt(std::string_view aTxt);
  /// Inserts text of any length at the caret; CR LF is one break, every other CR or LF a
  /// break of its own; blanks are kept. One undo step of AChangeType.
  virtual void InsertText(TQvChangeType AChangeType, std::string_view Text);
  /// Removes the selection (one undo step unless ctNone) and answers the removed text.
  void DeleteSelected(TQvChangeType AChangeType, std::string& Deleted);
  void DeleteSelected(TQvChangeType AChangeType) {
    std::string D;
    DeleteSelected(AChangeType, D);
  }
  void BackSpaceSelected();
  void GetSelected(std::string& Selected);
  [[nodiscard]] std::string GetSelected() {
    std::string S;
    GetSelected(S);
    return S;
  }
  [[nodiscard]] int SelLength();
  void Undo() { FUndoList->Undo(); }
  [[nodiscard]] bool CanUndo() const noexcept { return FUndoList->Count() > 0; }
  [[nodiscard]] bool CanPaste() const;
  [[nodiscard]] TQvUndoList* UndoList() const noexcept { return FUndoList.get(); }

  // Caret and selection
  [[nodiscard]] int GetLinePos() const noexcept { return FLinePos; }
  void SetLinePos(int Value);
  [[nodiscard]] int GetCharPos() const noexcept { return FCharPos; }
  void SetCharPos(int Value);
  [[nodiscard]] TPoint GetSelStart() const noexcept { return FSelStart; }
  void SetSelStart(TPoint Value);
  [[nodiscard]] TPoint GetSelEnd() const noexcept { return FSelEnd; }
  void SetSelEnd(TPoint Value);
  void SetSelection(bool AReset);
  virtual void ClearSelection();
  void InitSelectionAndPosition();
  [[nodiscard]] TQvCaret* Caret() const noexcept { return FCaret.get(); }

  // Properties
  [[nodiscard]] TBorderStyle GetBorderStyle() const noexcept { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value) noexcept { FBorderStyle = Value; }
  [[nodiscard]] TQvLangParser* GetParser();
  void SetParser(TQvLangParser* Value);
  [[nodiscard]] int GetGuttorWidth() const noexcept { return FGuttorWidth; }
  void SetGuttorWidth(int Value) noexcept { FGuttorWidth = Value; }
  [[nodiscard]] int GetRightMargin() const noexcept { return FRightMargin; }
  void SetRightMargin(int Value);
  [[nodiscard]] TColor GetRightMarginColor() const noexcept { return FRightMarginColor; }
  void SetRightMarginColor(TColor Value);
  [[nodiscard]] TQvCodeOptions GetOptions() const noexcept { return FOptions; }
  void SetOptions(TQvCodeOptions Value);
  [[nodiscard]] bool GetShowGuttor() const noexcept { return FOptions.Contains(coShowGuttor); }
  void SetShowGuttor(bool Value);
  [[nodiscard]] bool GetShowRightMargin() const noexcept { return FOptions.Contains(coShowRightMargin); }
  void SetShowRightMargin(bool Value);
  [[nodiscard]] virtual bool GetReadOnly() const;
  virtual void SetReadOnly(bool Value);
  [[nodiscard]] int GetTabIndentSize() const noexcept { return FTabIndentSize; }
  void SetTabIndentSize(int Value) noexcept { FTabIndentSize = Value; }
  [[nodiscard]] bool GetModified() const noexcept { return FModified; }
  void SetModified(bool Value) noexcept { FModified = Value; }
  [[nodiscard]] int GetParserLineNr() const noexcept { return FParserLineNr; }
  [[nodiscard]] TScrollBar* HScrollBar() const noexcept { return FHScrollBar; }
  [[nodiscard]] TScrollBar* VScrollBar() const noexcept { return FVScrollBar; }
  [[nodiscard]] int GetCharWidth();
  [[nodiscard]] int GetLineWidth();
  [[nodiscard]] int RealGuttorWidth() const noexcept { return FOptions.Contains(coShowGuttor) ? FGuttorWidth : 0; }
  [[nodiscard]] int GetScollLines() const noexcept { return FScollLines; }
  [[nodiscard]] const TQvSearchReplaceOptions& SearchOptions() const noexcept { return FSearchOptions; }
  [[nodiscard]] TFrmCodeEditSearchReplaceDlg* SearchDlg() const noexcept { return FSearchDlg; }

  TNotifyEvent OnCursorChange;
  TNotifyEvent OnChange;
  TQvParserLineChangeEvent OnParserLineChange;

  /// Pixel coordinates of the client area to (column, line), in place; -1 where a
  /// metric is not known yet.
  void CalcCursor(int& X, int& Y);
  /// Word motion (Ctrl with Left or Right).
  void GotoNextChar(bool Forward);
  /// The tokenizer's buffer callback: one line (with CR LF) per call, storing the
  /// tokenizer's LineKind with the line.
  bool ParserGetNewBuffer(bool AReset, std::string& ABuffer);
  void PositionScollBars();
  void ResetCaret();
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight) override;
  void SetParent(TWinControl* AParent) override;
  void WndProc(TMessage& Message) override;
  void Loaded() override;
  /// The whole view is painted again on the next paint.
  void Invalidate() override;

protected:
  virtual void KeyCommand(Word& Key, TShiftState Shift);
  /// Called before every change of the text.
  virtual void Changed();
  void Paint() override;
  void KeyDown(Word& Key, TShiftState Shift) override;
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DblClick() override;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void LinesChanged(TObject* Sender);
  void CodeChange(TObject* Sender);
  void ScrollChange(TObject* Sender);
  void WMSselectWord();
  void WMSearchReplaceDlg(WPARAM WParam);
  void WMSearchReplace();
  bool IsLineCollapse(int, bool& Collapsed) {
    Collapsed = false;
    return false;
  }

  TBorderStyle FBorderStyle = bsSingle;
  bool FModified = false;
  std::unique_ptr<TQvUndoList> FUndoList;
  std::unique_ptr<TStringList> FLines;
  int FCharPos = 0;
  int FLinePos = 0;
  int FGuttorWidth = 20;
  TQvLangParser* FParser = nullptr;
  int FParserLineNr = 0;
  std::unique_ptr<TQvCaret> FCaret;
  int FCharWidth = 0;
  int FLineWidth = 0;
  TScrollBar* FHScrollBar = nullptr;
  TScrollBar* FVScrollBar = nullptr;
  bool InPaint = false;
  bool InMouseDown = false;
  bool inMouseMove = false;
  int FRightMargin = 80;
  TColor FRightMarginColor = clBtnFace;
  TQvCodeOptions FOptions;
  TPoint FSelStart{-1, -1};
  TPoint FSelEnd{-1, -1};
  int FScollLines = 3;
  bool FInMouseSetSelection = false;
  bool ParserLineCollapse = false;
  bool ParserLineCollapsed = false;
  bool FReadOnly = false;
  int FTabIndentSize = 2;
  TFrmCodeEditSearchReplaceDlg* FSearchDlg = nullptr;
  TQvSearchReplaceOptions FSearchOptions;

private:
  friend class TQvUndoList;
  // What the kept text bitmap shows; a paint may redraw only some rows of it when
  // nothing here has changed since.
  struct TPaintedView {
    int Vp = 0, Hp = 0, CW = 0, CH = 0, Cw = 0, Lh = 0, G = 0;
    bool ReadOnly = false, HasSel = false;
    TPoint B{-1, -1}, E{-1, -1};
    TQvCodeOptions Options;
    int RightMargin = 0;
    TColor RightMarginColor = clNone;
    bool operator==(const TPaintedView&) const = default;
  };
  /// Only this line changed: the next paint redraws its row (and the rows below while
  /// the comment state at their start differs from what they were drawn with).
  void InvalidateLine(int Line);
  /// A change the paint itself can judge (the selection): rows stay unless it differs.
  void InvalidateRows();
  struct TPaintPass;
  struct TLinePen;
  // The steps of Paint: which rows to draw, the gutter bitmap, the start of each line and
  // its tokens, then the margin over the text and the result shown with the frame.
  /// From the first changed line down when only rows are drawn, else every row on a
  /// cleared bitmap.
  void PlanRows(TPaintPass& Pass, std::vector<int>& Dirty);
  void PaintGutter(const TPaintPass& Pass);
  void PaintLines(TPaintPass& Pass);
  /// False where the kept rows below an edit begin.
  bool PaintLineStart(TPaintPass& Pass, TLinePen& Pen, TColor TokBack, TColor TokText);
  void PaintToken(const TPaintPass& Pass, TLinePen& Pen, std::string& Tok, TColor TokBack, TColor TokText,
                  TFontStyles Style);
  void PaintMargin(const TPaintPass& Pass);
  void ShowPainted(const TPaintPass& Pass);
  std::unique_ptr<TBitmap> FTextBmp, FGutterBmp;
  TPaintedView FPainted;
  bool FFullPaint = true;
  bool FRowPaint = false;
  std::vector<int> FDirtyLines;
  int FEditLine = -1;
  void SetCharWidth(int Value);
  void SetLineWidth(int Value);
  void OrderSelection(TPoint& Begin, TPoint& End) const;
  bool NoSelection() const;
};

}  // namespace qv
