/*
 * Implements the standard controls: label, edit, check box, radio button, button, group boxes,
 * combo box, list box, scroll bar and tabbed pages. Input arrives through overridden WndProc, key
 * and mouse methods, which change state through setters; these keep indexes and positions in range
 * and call Invalidate where a repaint is needed. PaintWindow then draws from that state with a
 * short-lived TPaintCanvas. Where clicks must hit what was drawn, painting and hit testing share a
 * helper or the same arithmetic, so both sides must change together.
 */
#include "Platform/vcl/StdCtrls.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"
#include "Platform/vcl/Clipbrd.h"

#include <cairo.h>

#include <algorithm>

namespace qv {

namespace {

// The round indicator's size, pixels across.
constexpr int cRadioSize = 12;

// A canvas on the paint context with the control's font, for the simple looks below.
struct TPaintCanvas {
  TCanvas C;
  // Borrows the paint context for the life of this object. The font is copied into C, so graying
  // it for a disabled control leaves the control's own font alone.
  TPaintCanvas(cairo_t* Cr, TControl* Ctl) {
    C.SetHandle(Cr);
    C.Font().Assign(Ctl->Font());
    if (!Ctl->GetEnabled()) C.Font().SetColor(clGrayText);
    C.Brush().Style = bsClear;
  }
  // Detaches the borrowed context before C is destroyed.
  ~TPaintCanvas() { C.SetHandle(nullptr); }
  void Box(const TRect& R, TColor Fill, TColor Frame) {
    C.Brush().Style = bsSolid;
    C.Brush().Color = Fill;
    C.Pen().Color = Frame;
    C.Rectangle(R);
    // Box and Radio both put back the clear brush set by the constructor, so the drawing that
    // follows starts from a known state.
    C.Brush().Style = bsClear;
  }
  // The round indicator of a radio button or radio-group item.
  void Radio(int X, int Y, bool Checked, bool Enabled) {
    C.Brush().Style = bsSolid;
    C.Brush().Color = Enabled ? clWindow : clBtnFace;
    C.Pen().Color = clBtnShadow;
    C.Ellipse(X, Y, X + cRadioSize, Y + cRadioSize);
    if (Checked) {
      C.Brush().Color = Enabled ? clWindowText : clGrayText;
      C.Pen().Color = C.Brush().Color;
      // The dot spans pixels 3 to 9 of the 12-pixel circle, leaving 3 on each side; these offsets
      // must change along with cRadioSize.
      C.Ellipse(X + 3, Y + 3, X + 9, Y + 9);
    }
    C.Brush().Style = bsClear;
  }
};

int Clamp(int V, int Lo, int Hi) { return V < Lo ? Lo : (V > Hi ? Hi : V); }

}  // namespace

// ---------------------------------------------------------------------------
// TLabel
// ---------------------------------------------------------------------------
TLabel::TLabel(TComponent* AOwner) : TGraphicControl(AOwner) { SetBounds(0, 0, 65, 13); }

void TLabel::SetText(std::string_view Value) {
  TGraphicControl::SetText(Value);
  // Comes after the base call because it measures the stored text.
  AdjustSize();
}

// Switching it off keeps the present size, since AdjustSize then returns at once.
void TLabel::SetAutoSize(bool Value) {
  FAutoSize = Value;
  AdjustSize();
}

void TLabel::SetShowAccelChar(bool Value) {
  FShowAccelChar = Value;
  AdjustSize();
  // The drawn text changes even when AdjustSize leaves the bounds as they are.
  Invalidate();
}

void TLabel::AdjustSize() {
  if (!FAutoSize) return;
  TCanvas M;
  M.Font().Assign(Font());
  const std::string T = GetText();
  // An empty label takes the height of "X", so it keeps one line's height while its width follows
  // the empty text.
  SetBounds(GetLeft(), GetTop(), FShowAccelChar ? M.CaptionWidth(T) : M.TextWidth(T), M.TextHeight(T.empty() ? "X" : T));
}

// The choice between caption and plain text must match the one in AdjustSize, or the measured
// width would not fit what is drawn. Assigning the font anew each time drops the gray of an
// earlier disabled paint.
void TLabel::Paint() {
  Canvas()->Font().Assign(Font());
  if (!GetEnabled()) Canvas()->Font().SetColor(clGrayText);
  Canvas()->Brush().Style = bsClear;
  if (FShowAccelChar)
    Canvas()->TextOutCaption(0, 0, GetText());
  else
    Canvas()->TextOut(0, 0, GetText());
}

// ---------------------------------------------------------------------------
// TEdit
// ---------------------------------------------------------------------------
TEdit::TEdit(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 21);
  SetColor(clWindow);
  SetTabStop(true);
}

void TEdit::SetText(std::string_view Value) {
  // Must be compared before the base call replaces the old text.
  const bool Changed = GetText() != Value;
  TWinControl::SetText(Value);
  const int N = static_cast<int>(UTF8Length(GetText()));
  // The start is clamped first because the limit of the length depends on it. With start 5 and
  // length 2, a new text of 3 characters gives start 3 and length 0.
  FSelStart = std::min(FSelStart, N);
  FSelLength = std::min(FSelLength, N - FSelStart);
  if (Changed && OnChange) OnChange(this);
}

// Clears the selection, so a caller that wants a range sets the start first and the length second.
// KeyDown relies on the clamping here when it asks for one step beyond either end.
void TEdit::SetSelStart(int Value) {
  FSelStart = Clamp(Value, 0, static_cast<int>(UTF8Length(GetText())));
  FSelLength = 0;
  Invalidate();
}

void TEdit::SetSelLength(int Value) {
  FSelLength = Clamp(Value, 0, static_cast<int>(UTF8Length(GetText())) - FSelStart);
  Invalidate();
}

std::string TEdit::GetSelText() const { return UTF8Copy(GetText(), FSelStart, FSelLength); }

void TEdit::SelectAll() {
  FSelStart = 0;
  FSelLength = static_cast<int>(UTF8Length(GetText()));
  Invalidate();
}

// Typing, deleting, cutting and pasting all come through here, so the read-only and maximum-length
// rules are kept in this one place.
void TEdit::ReplaceSelection(std::string_view S) {
  if (FReadOnly) return;
  const std::string T = GetText();
  std::string N = UTF8Copy(T, 0, FSelStart);
  std::string Ins(S);
  if (FMaxLength > 0) {
    // The selected characters make room, as they are about to go: a limit of 10 with 9 characters,
    // 3 of them selected, leaves 10 - 9 + 3 = 4. Text already over the limit can make this
    // negative, and then nothing is inserted.
    const int Room = FMaxLength - static_cast<int>(UTF8Length(T)) + FSelLength;
    Ins = UTF8Copy(Ins, 0, Room > 0 ? Room : 0);
  }
  N += Ins;
  N += UTF8Copy(T, FSelStart + FSelLength, std::string::npos);
  // Uses the inserted text after it was cut to the limit, so the caret lands right behind what
  // went in.
  const int Caret = FSelStart + static_cast<int>(UTF8Length(Ins));
  FSelLength = 0;
  SetText(N);
  // Set after SetText, which clamps against the stored text. OnChange runs inside that call and so
  // still sees the start from before the move.
  FSelStart = Caret;
}

void TEdit::SetPasswordChar(Char Value) {
  FPasswordChar = Value;
  Invalidate();
}

void TEdit::WndProc(TMessage& Message) {
  switch (Message.Msg) {
    // Asks for the arrow keys and characters, which a form's dialog handling could otherwise use
    // for navigation.
    case WM_GETDLGCODE: Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS; return;
    case WM_COPY:
      // With a password character set, neither copy nor cut hands the hidden text to the
      // clipboard, and cut removes nothing.
      if (!FPasswordChar) Clipboard()->SetAsText(GetSelText());
      return;
    case WM_CUT:
      if (FPasswordChar) return;
      Clipboard()->SetAsText(GetSelText());
      ReplaceSelection("");
      return;
    case WM_PASTE: ReplaceSelection(Clipboard()->GetAsText()); return;
    // Selects the whole text on entry, then lets the base class handle the message as well.
    case CM_ENTER: SelectAll(); break;
    default: break;
  }
  TWinControl::WndProc(Message);
}

void TEdit::KeyDown(Word& Key, TShiftState Shift) {
  // Key is passed by reference, so the switch below acts on whatever the base call left in it.
  TWinControl::KeyDown(Key, Shift);
  const int N = static_cast<int>(UTF8Length(GetText()));
  switch (Key) {
    // With a selection, Left and Right only collapse it to its start or end; without one they move
    // the caret by one character.
    case VK_LEFT: SetSelStart(FSelLength ? FSelStart : FSelStart - 1); break;
    case VK_RIGHT: SetSelStart(FSelLength ? FSelStart + FSelLength : FSelStart + 1); break;
    case VK_HOME: SetSelStart(0); break;
    case VK_END: SetSelStart(N); break;
    case VK_DELETE:
      // Without a selection, the character after the caret is selected so that ReplaceSelection
      // removes it. At the end of the text nothing is selected and nothing goes.
      if (!FSelLength && FSelStart < N) FSelLength = 1;
      ReplaceSelection("");
      break;
    default:
      // Needs Ctrl alone: with Shift or Alt held too, the sets differ. The clipboard commands go
      // through WndProc and so follow its password rule.
      if (Shift == TShiftState{ssCtrl}) {
        if (Key == 'C') Perform(WM_COPY);
        if (Key == 'X') Perform(WM_CUT);
        if (Key == 'V') Perform(WM_PASTE);
        if (Key == 'A') SelectAll();
      }
      break;
  }
}

void TEdit::KeyPress(Char& Key) {
  TWinControl::KeyPress(Key);
  // Backspace (8) without a selection steps back over the previous character and selects it for
  // removal.
  if (Key == 8) {
    if (!FSelLength && FSelStart > 0) {
      --FSelStart;
      FSelLength = 1;
    }
    ReplaceSelection("");
  } else if (Key >= 32 && Key != 127) {
    ReplaceSelection(UTF32ToUTF8(Key));
  }
}

void TEdit::PaintWindow(cairo_t* Cr) {
  TPaintCanvas P(Cr, this);
  P.Box(ClientRect(), GetEnabled() ? GetColor() : clBtnFace, clBtnShadow);
  std::string T = GetText();
  if (FPasswordChar) {
    const std::size_t N = UTF8Length(T);
    T.clear();
    // One mask character per text character keeps the selection offsets valid for the masked text.
    for (std::size_t I = 0; I < N; ++I) AppendUTF8(T, FPasswordChar);
  }
  if (FSelLength > 0 && Focused()) {
    // The highlight's edges come from measuring the text up to each end of the selection, with the
    // same 3-pixel margin as the text below.
    const int X1 = P.C.TextWidth(UTF8Copy(T, 0, FSelStart));
    const int X2 = P.C.TextWidth(UTF8Copy(T, 0, FSelStart + FSelLength));
    P.C.Brush().Style = bsSolid;
    P.C.Brush().Color = clHighlight;
    P.C.FillRect(Rect(3 + X1, 2, 3 + X2, GetHeight() - 2));
    P.C.Brush().Style = bsClear;
  }
  // Centers by the height of a fixed sample, so the line does not shift with the letters typed.
  P.C.TextOut(3, (GetHeight() - P.C.TextHeight("Xy")) / 2, T);
}

// ---------------------------------------------------------------------------
// TIndicatorControl, TCheckBox, TRadioButton
// ---------------------------------------------------------------------------
namespace {
// The check mark sits this far inside the box.
constexpr int cBoxMarkInset = 3;
}  // namespace

TIndicatorControl::TIndicatorControl(TComponent* AOwner, int AWidth, TIndicatorMetrics AMetrics)
    : TWinControl(AOwner), FMetrics(AMetrics) {
  SetBounds(0, 0, AWidth, 17);
  SetTabStop(true);
}

// CheckedChanged is called after the new state is stored and only on a real change. Radio buttons
// depend on both when they switch each other off.
void TIndicatorControl::SetChecked(bool Value) {
  if (FChecked == Value) return;
  FChecked = Value;
  CheckedChanged();
  Invalidate();
}

void TIndicatorControl::KeyPress(Char& Key) {
  TWinControl::KeyPress(Key);
  // Click is overridden by the check box and radio button, so the space bar has the same effect as
  // a click.
  if (Key == ' ') Click();
}

void TIndicatorControl::PaintWindow(cairo_t* Cr) {
  TWinControl::PaintWindow(Cr);
  TPaintCanvas P(Cr, this);
  const int S = FMetrics.Size;
  const int Y = (GetHeight() - S) / 2;
  if (FMetrics.Shape == isRound) {
    P.Radio(0, Y, FChecked, GetEnabled());
  } else {
    P.Box(Bounds(0, Y, S, S), GetEnabled() ? clWindow : clBtnFace, clBtnShadow);
    const TColor Mark = GetEnabled() ? clWindowText : clGrayText;
    // The mark is the box less the inset on both sides: 13 - 2 * 3 = 7 pixels for a check box.
    const int M = S - 2 * cBoxMarkInset;
    if (FChecked) P.Box(Bounds(cBoxMarkInset, Y + cBoxMarkInset, M, M), Mark, Mark);
  }
  P.C.TextOutCaption(FMetrics.CaptionLeft, (GetHeight() - P.C.TextHeight("Xy")) / 2, GetText());
}

// A 13-pixel box with the caption starting at 17, which leaves a 4-pixel gap.
TCheckBox::TCheckBox(TComponent* AOwner) : TIndicatorControl(AOwner, 97, {isBox, 13, 17}) {}

void TCheckBox::Click() {
  // Toggles before the base Click, so whatever that runs sees the new state.
  SetChecked(!GetChecked());
  TWinControl::Click();
}

TRadioButton::TRadioButton(TComponent* AOwner) : TIndicatorControl(AOwner, 113, {isRound, cRadioSize, 16}) {}

// Checking one button unchecks the other radio buttons directly under the same parent. Each of
// those calls arrives here with GetChecked() false and stops, so there is no endless recursion.
// Buttons that need separate groups need separate parents.
void TRadioButton::CheckedChanged() {
  if (GetChecked() && GetParent())
    for (int I = 0; I < GetParent()->ControlCount(); ++I)
      if (auto* R = dynamic_cast<TRadioButton*>(GetParent()->Controls(I)); R && R != this) R->SetChecked(false);
}

void TRadioButton::Click() {
  // Sets rather than toggles, so clicking a checked button leaves it checked.
  SetChecked(true);
  TWinControl::Click();
}

// ---------------------------------------------------------------------------
// TButton
// ---------------------------------------------------------------------------
TButton::TButton(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 75, 25);
  SetTabStop(true);
}

void TButton::Click() {
  // The base Click runs first, and the modal result is read only afterwards, so a change made to
  // it during the click still counts.
  TWinControl::Click();
  if (FModalResult != mrNone)
    if (TCustomForm* F = GetParentForm(this)) F->SetModalResult(FModalResult);
}

void TButton::KeyPress(Char& Key) {
  TWinControl::KeyPress(Key);
  if (Key == ' ') Click();
}

void TButton::PaintWindow(cairo_t* Cr) {
  TPaintCanvas P(Cr, this);
  // The default button is marked by a frame in the text color.
  P.Box(ClientRect(), clBtnFace, FDefault ? clWindowText : clBtnShadow);
  const std::string T = GetText();
  P.C.TextOutCaption((GetWidth() - P.C.CaptionWidth(T)) / 2, (GetHeight() - P.C.TextHeight("Xy")) / 2, T);
}

// ---------------------------------------------------------------------------
// TGroupBox, TRadioGroup
// ---------------------------------------------------------------------------
TGroupBox::TGroupBox(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 185, 105); }

void TGroupBox::PaintWindow(cairo_t* Cr) {
  TWinControl::PaintWindow(Cr);
  TPaintCanvas P(Cr, this);
  const int H = P.C.TextHeight("Xy");
  P.C.Pen().Color = clBtnShadow;
  P.C.Brush().Style = bsClear;
  // The frame starts at half the text height so that its top line runs through the middle of the
  // caption.
  P.C.Rectangle(Rect(0, H / 2, GetWidth(), GetHeight()));
  const std::string T = GetText();
  if (T.empty()) return;
  // The frame line stops a little before and after the caption.
  P.C.Brush().Style = bsSolid;
  P.C.Brush().Color = GetColor();
  // The caption starts at 8, and the gap reaches 2 pixels beyond it on both sides: a caption 40
  // wide clears 6 to 50.
  P.C.FillRect(Rect(6, 0, 8 + P.C.CaptionWidth(T) + 2, H));
  P.C.Brush().Style = bsClear;
  P.C.TextOutCaption(8, 0, T);
}

TRadioGroup::TRadioGroup(TComponent* AOwner) : TGroupBox(AOwner) {
  SetTabStop(true);
  // If the list shrinks past the selected index, the selection is dropped without calling
  // OnChange.
  FItems.SetOnChange([this](TObject*) {
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    Invalidate();
  });
}

// An index outside -1 to Count - 1 raises, whereas the combo box and list box turn it into -1.
// OnChange follows only a real change.
void TRadioGroup::SetItemIndex(int Value) {
  if (Value < -1 || Value >= FItems.Count()) throw EListError(Format("List index out of bounds (%d)", Value));
  if (FItemIndex == Value) return;
  FItemIndex = Value;
  Invalidate();
  if (OnChange) OnChange(this);
}

// Divides the height below the caption evenly among the items. At height 105 with 3 items, 85
// pixels are available, each row gets 28, and item 1 starts at 44. An empty list counts as one row
// to avoid dividing by zero; pixels left over stay at the bottom.
TRect TRadioGroup::ItemRect(int Index) const {
  const int N = FItems.Count() > 0 ? FItems.Count() : 1;
  const int Top = 16, Avail = GetHeight() - Top - 4;
  const int H = Avail / N;
  return Bounds(8, Top + Index * H, GetWidth() - 16, H);
}

void TRadioGroup::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TGroupBox::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  // Uses the same rectangles as PaintWindow, so the whole row responds, not just the circle.
  for (int I = 0; I < FItems.Count(); ++I)
    if (ItemRect(I).Contains(TPoint{X, Y})) SetItemIndex(I);
}

void TRadioGroup::PaintWindow(cairo_t* Cr) {
  TGroupBox::PaintWindow(Cr);
  TPaintCanvas P(Cr, this);
  for (int I = 0; I < FItems.Count(); ++I) {
    const TRect R = ItemRect(I);
    P.Radio(R.Left, R.Top + (R.Height() - cRadioSize) / 2, I == FItemIndex, GetEnabled());
    P.C.TextOutCaption(R.Left + 16, R.Top + (R.Height() - P.C.TextHeight("Xy")) / 2, FItems.Strings(I));
  }
}

// ---------------------------------------------------------------------------
// TComboBox
// ---------------------------------------------------------------------------
TComboBox::TComboBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 145, 21);
  SetColor(clWindow);
  SetTabStop(true);
}

// An index out of range clears both the selection and the text. OnChange is called even if the
// index stays the same, so KeyDown checks the limits before calling this.
void TComboBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  FItemIndex = Value;
  SetText(Value >= 0 ? FItems.Strings(Value) : std::string());
  if (OnChange) OnChange(this);
}

void TComboBox::WndProc(TMessage& Message) {
  if (Message.Msg == WM_GETDLGCODE) {
    Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
    return;
  }
  TWinControl::WndProc(Message);
}

void TComboBox::KeyDown(Word& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  // From no selection (-1), Down picks item 0. Neither key wraps around at the ends.
  if (Key == VK_DOWN && FItemIndex + 1 < FItems.Count()) SetItemIndex(FItemIndex + 1);
  if (Key == VK_UP && FItemIndex > 0) SetItemIndex(FItemIndex - 1);
}

void TComboBox::KeyPress(Char& Key) {
  TWinControl::KeyPress(Key);
  // In this style the text can come only from the list, so typing is ignored.
  if (FStyle == csDropDownList) return;
  std::string T = GetText();
  if (Key == 8) {
    const std::size_t N = UTF8Length(T);
    // Editing works at the end of the text only: backspace drops the last character and other keys
    // append.
    if (N) T = UTF8Copy(T, 0, N - 1);
  } else if (Key >= 32) {
    AppendUTF8(T, Key);
  } else {
    return;
  }
  // Typed text that matches an item selects it. SetItemIndex is not used here because without a
  // match it would erase the text just typed.
  FItemIndex = FItems.IndexOf(T);
  SetText(T);
  if (OnChange) OnChange(this);
}

void TComboBox::PaintWindow(cairo_t* Cr) {
  TPaintCanvas P(Cr, this);
  P.Box(ClientRect(), GetEnabled() ? GetColor() : clBtnFace, clBtnShadow);
  const int BL = GetWidth() - 17, BR = GetWidth() - 1;
  P.Box(Rect(BL, 1, BR, GetHeight() - 1), clBtnFace, clBtnShadow);
  // The drop-down arrow: a triangle 7 pixels wide, point down.
  P.C.Brush().Style = bsSolid;
  P.C.Brush().Color = GetEnabled() ? clWindowText : clGrayText;
  const int AX = BL + (BR - BL - 7) / 2, AY = (GetHeight() - 4) / 2;
  // Each row loses a pixel on both sides, giving widths of 7, 5, 3 and 1.
  for (int I = 0; I < 4; ++I) P.C.FillRect(Rect(AX + I, AY + I, AX + 7 - I, AY + I + 1));
  P.C.Brush().Style = bsClear;
  // Keeps long text from running over the drop-down button.
  P.C.SetClipRect(Rect(1, 1, BL, GetHeight() - 1));
  P.C.TextOut(3, (GetHeight() - P.C.TextHeight("Xy")) / 2, GetText());
  P.C.ClearClip();
}

// ---------------------------------------------------------------------------
// TListBox
// ---------------------------------------------------------------------------
TListBox::TListBox(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 121, 97);
  SetColor(clWindow);
  SetTabStop(true);
  // Removing items may leave the selection or the first visible row beyond the end; both are reset
  // before the repaint.
  FItems.SetOnChange([this](TObject*) {
    if (FItemIndex >= FItems.Count()) FItemIndex = -1;
    if (FTopIndex >= FItems.Count()) FTopIndex = 0;
    Invalidate();
  });
}

// Does not call Click; KeyDown does that itself after moving the selection.
void TListBox::SetItemIndex(int Value) {
  if (Value < -1 || Value >= FItems.Count()) Value = -1;
  FItemIndex = Value;
  MakeVisible();
  Invalidate();
}

// Scrolls just far enough to show the selected item. At height 97 with rows of 13, 93 / 13 gives 7
// full rows, so selecting item 9 with item 0 on top moves the top to 3.
void TListBox::MakeVisible() {
  if (FItemIndex < 0) return;
  const int Rows = std::max(1, (GetHeight() - 4) / FItemHeight);
  if (FItemIndex < FTopIndex) FTopIndex = FItemIndex;
  else if (FItemIndex >= FTopIndex + Rows) FTopIndex = FItemIndex - Rows + 1;
}

// The 2 pixels above the first row match the border in PaintWindow. With item 3 on top and rows of
// 13, Y = 30 gives 3 + 28 / 13 = 5. Space below the last item gives -1.
int TListBox::ItemAtPos(TPoint P) const {
  if (P.X < 0 || P.X >= GetWidth() || P.Y < 2) return -1;
  const int I = FTopIndex + (P.Y - 2) / FItemHeight;
  return I < FItems.Count() ? I : -1;
}

void TListBox::WndProc(TMessage& Message) {
  if (Message.Msg == WM_GETDLGCODE) {
    Message.Result = DLGC_WANTARROWS | DLGC_WANTCHARS;
    return;
  }
  TWinControl::WndProc(Message);
}

void TListBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  if (Button == mbLeft) {
    const int I = ItemAtPos(TPoint{X, Y});
    // A click on empty space keeps the present selection. The base call comes later and so sees
    // the new one.
    if (I >= 0) SetItemIndex(I);
  }
  TWinControl::MouseDown(Button, Shift, X, Y);
}

void TListBox::KeyDown(Word& Key, TShiftState Shift) {
  TWinControl::KeyDown(Key, Shift);
  int I = FItemIndex;
  if (Key == VK_DOWN) I = std::min(FItemIndex + 1, FItems.Count() - 1);
  else if (Key == VK_UP) I = std::max(FItemIndex - 1, 0);
  else if (Key == VK_HOME) I = 0;
  else if (Key == VK_END) I = FItems.Count() - 1;
  else return;
  // Stops for an empty list and for a key that would not move the selection, so Click marks a real
  // move.
  if (FItems.Count() == 0 || I == FItemIndex) return;
  SetItemIndex(I);
  Click();
}

void TListBox::PaintWindow(cairo_t* Cr) {
  TPaintCanvas P(Cr, this);
  P.Box(ClientRect(), GetColor(), clBtnShadow);
  // Measured from the font while painting and kept in the field, so MakeVisible and ItemAtPos work
  // with the row height last drawn. The minimum of 13 also keeps their divisions from meeting
  // zero.
  FItemHeight = std::max(13, P.C.TextHeight("Xy") + 2);
  for (int I = FTopIndex, Y = 2; I < FItems.Count() && Y < GetHeight() - 2; ++I, Y += FItemHeight) {
    if (I == FItemIndex) {
      P.C.Brush().Style = bsSolid;
      P.C.Brush().Color = clHighlight;
      P.C.FillRect(Rect(2, Y, GetWidth() - 2, Y + FItemHeight));
      P.C.Brush().Style = bsClear;
    }
    P.C.Font().SetColor(I == FItemIndex ? clHighlightText : Font()->GetColor());
    P.C.TextOut(4, Y + 1, FItems.Strings(I));
  }
}

// ---------------------------------------------------------------------------
// TScrollBar
// ---------------------------------------------------------------------------
TScrollBar::TScrollBar(TComponent* AOwner) : TWinControl(AOwner) { SetBounds(0, 0, 121, 17); }

void TScrollBar::SetKind(TScrollBarKind Value) {
  if (FKind == Value) return;
  FKind = Value;
  // Height and width are passed in swapped order, which turns the bar while its top left corner
  // stays put.
  SetBounds(GetLeft(), GetTop(), GetHeight(), GetWidth());
}

// Stores the range before clamping the position and before calling OnChange, so a handler sees
// values that agree. A maximum below the minimum is raised to it.
void TScrollBar::SetParams(int APosition, int AMin, int AMax) {
  if (AMax < AMin) AMax = AMin;
  FMin = AMin;
  FMax = AMax;
  // The position is the start of the visible page, so it must stop a page short of the end: range
  // 0 to 100 with page 10 allows at most 91.
  const int Hi = FPageSize > 0 ? std::max(FMin, FMax - FPageSize + 1) : FMax;
  const int P = Clamp(APosition, FMin, Hi);
  if (P != FPosition) {
    FPosition = P;
    Invalidate();
    if (OnChange) OnChange(this);
  } else {
    Invalidate();
  }
}

void TScrollBar::SetPageSize(int Value) {
  if (Value < 0) Value = 0;
  if (Value > FMax - FMin + 1) Value = FMax - FMin + 1;
  FPageSize = Value;
  // A larger page lowers the highest position allowed, so the current one is clamped again.
  SetParams(FPosition, FMin, FMax);
}

// Gives the thumb's start and size along the bar, for painting, clicks and dragging alike. With
// length 121, arrows of 17, range 0 to 100 and page 10, the track is 87 and the thumb 870 / 101 =
// 8. At position 91 it starts at 17 + 79 * 91 / 91 = 96 and so ends at 104, right where the far
// arrow begins.
void TScrollBar::ThumbSpan(int& Start, int& Size) const noexcept {
  const int Arrow = Thickness();
  const int Track = std::max(0, Length() - 2 * Arrow);
  const int Range = std::max(1, FMax - FMin + 1);
  Size = FPageSize > 0 ? std::max(8, Track * FPageSize / Range) : std::max(8, Track / 10);
  if (Size > Track) Size = Track;
  const int Span = std::max(1, Range - std::max(FPageSize, 1));
  Start = Arrow + (Track - Size) * (FPosition - FMin) / Span;
}

void TScrollBar::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Button != mbLeft) return;
  const int P = FKind == sbHorizontal ? X : Y;
  int TS, TZ;
  ThumbSpan(TS, TZ);
  // The tests run from the ends inward: arrows step by the small change, the track on either side
  // of the thumb by the large one, and only what remains is the thumb.
  if (P < Thickness())
    SetPosition(FPosition - FSmallChange);
  else if (P >= Length() - Thickness())
    SetPosition(FPosition + FSmallChange);
  else if (P < TS)
    SetPosition(FPosition - FLargeChange);
  else if (P >= TS + TZ)
    SetPosition(FPosition + FLargeChange);
  else
    FDragOffset = P - TS;
}

void TScrollBar::MouseMove(TShiftState Shift, int X, int Y) {
  TWinControl::MouseMove(Shift, X, Y);
  if (FDragOffset < 0) return;
  const int P = (FKind == sbHorizontal ? X : Y) - FDragOffset;
  int TS, TZ;
  ThumbSpan(TS, TZ);
  const int Track = std::max(1, Length() - 2 * Thickness() - TZ);
  const int Span = std::max(1, FMax - FMin + 1 - std::max(FPageSize, 1));
  // Reverses the formula in ThumbSpan: in its example, a thumb start of 96 gives (96 - 17) * 91 /
  // 79 = 91. Both lower limits of 1 keep a thumb that fills the track, or a range without play,
  // from causing a division by zero.
  SetPosition(FMin + (P - Thickness()) * Span / Track);
}

void TScrollBar::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) {
  FDragOffset = -1;
  TWinControl::MouseUp(Button, Shift, X, Y);
}

void TScrollBar::PaintWindow(cairo_t* Cr) {
  TPaintCanvas P(Cr, this);
  P.Box(ClientRect(), clScrollBar, clScrollBar);
  const int A = Thickness();
  int TS, TZ;
  ThumbSpan(TS, TZ);
  if (FKind == sbHorizontal) {
    P.Box(Bounds(0, 0, A, A), clBtnFace, clBtnShadow);
    P.Box(Bounds(GetWidth() - A, 0, A, A), clBtnFace, clBtnShadow);
    P.Box(Bounds(TS, 1, TZ, A - 2), clBtnShadow, clBtnShadow);
  } else {
    P.Box(Bounds(0, 0, A, A), clBtnFace, clBtnShadow);
    P.Box(Bounds(0, GetHeight() - A, A, A), clBtnFace, clBtnShadow);
    P.Box(Bounds(1, TS, A - 2, TZ), clBtnShadow, clBtnShadow);
  }
}

// ---------------------------------------------------------------------------
// TPageControl, TTabSheet
// ---------------------------------------------------------------------------
TTabSheet::TTabSheet(TComponent* AOwner) : TWinControl(AOwner) {}

// Leaves the page list before the object goes, so the page control keeps no pointer to a destroyed
// page.
TTabSheet::~TTabSheet() { SetPageControl(nullptr); }

// Detaches from the old control first, then joins the new one. If the active page leaves, no other
// page is activated in its place.
void TTabSheet::SetPageControl(TPageControl* Value) {
  if (FPageControl == Value) return;
  if (FPageControl) {
    auto& P = FPageControl->FPages;
    P.erase(std::remove(P.begin(), P.end(), this), P.end());
    if (FPageControl->FActivePage == this) FPageControl->FActivePage = nullptr;
    FPageControl->Invalidate();
  }
  // Must precede SetActivePage, which refuses a page whose control is not itself.
  FPageControl = Value;
  SetParent(Value);
  if (Value) {
    Value->FPages.push_back(this);
    if (!Value->FActivePage)
      Value->SetActivePage(this);
    else
      SetVisible(false);
    Value->LayoutPages();
  }
}

void TTabSheet::SetTabVisible(bool Value) {
  FTabVisible = Value;
  // Only the tab is hidden, not the page. Hiding the last tab removes the whole strip, so the
  // pages need new bounds.
  if (FPageControl) FPageControl->LayoutPages();
}

TPageControl::TPageControl(TComponent* AOwner) : TWinControl(AOwner) {
  SetBounds(0, 0, 289, 193);
  SetTabStop(true);
}

TPageControl::~TPageControl() {
  // A page destroyed later then finds no control and returns early from SetPageControl, without
  // reaching into this object's list.
  for (TTabSheet* P : FPages) P->FPageControl = nullptr;
}

// Null is accepted and hides every page; a page of another control is ignored.
void TPageControl::SetActivePage(TTabSheet* Page) {
  if (Page && Page->FPageControl != this) return;
  FActivePage = Page;
  for (TTabSheet* P : FPages) P->SetVisible(P == Page);
  Invalidate();
}

int TPageControl::GetActivePageIndex() const {
  auto It = std::find(FPages.begin(), FPages.end(), FActivePage);
  return It == FPages.end() ? -1 : static_cast<int>(It - FPages.begin());
}

int TPageControl::TabHeight() const {
  for (TTabSheet* P : FPages)
    if (P->FTabVisible) return 20;
  return 0;
}

void TPageControl::LayoutPages() {
  const int T = TabHeight();
  // Pages sit 4 pixels inside the frame below the tabs: at 289 by 193 with tabs shown, each is 281
  // by 165.
  for (TTabSheet* P : FPages) P->SetBounds(4, T + 4, GetWidth() - 8, GetHeight() - T - 8);
  Invalidate();
}

void TPageControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  TWinControl::SetBounds(ALeft, ATop, AWidth, AHeight);
  // Comes after the base call because the layout reads the new width and height.
  LayoutPages();
}

void TPageControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) {
  TWinControl::MouseDown(Button, Shift, X, Y);
  if (Y >= TabHeight()) return;
  TCanvas M;
  M.Font().Assign(Font());
  int Left = 2;
  for (TTabSheet* P : FPages) {
    if (!P->FTabVisible) continue;
    // The walk over the tabs, from 2 with 16 pixels of padding each, must match PaintWindow, or
    // clicks would pick the wrong tab.
    const int W = M.TextWidth(P->GetText()) + 16;
    if (X >= Left && X < Left + W) SetActivePage(P);
    Left += W;
  }
}

void TPageControl::PaintWindow(cairo_t* Cr) {
  TWinControl::PaintWindow(Cr);
  TPaintCanvas P(Cr, this);
  const int T = TabHeight();
  P.C.Pen().Color = clBtnShadow;
  P.C.Brush().Style = bsClear;
  P.C.Rectangle(Rect(0, T, GetWidth(), GetHeight()));
  int Left = 2;
  for (TTabSheet* S : FPages) {
    if (!S->FTabVisible) continue;
    const int W = P.C.TextWidth(S->GetText()) + 16;
    // The active tab starts 2 pixels higher than the others. All reach one pixel past the strip,
    // over the top line of the frame drawn before them.
    P.Box(Rect(Left, S == FActivePage ? 0 : 2, Left + W, T + 1), S == FActivePage ? GetColor() : clBtnFace, clBtnShadow);
    P.C.TextOut(Left + 8, 3, S->GetText());
    Left += W;
  }
}

}  // namespace qv
