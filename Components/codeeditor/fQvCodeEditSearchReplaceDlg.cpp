/*
 * Builds a find and replace form in code and keeps its controls in step with the chosen mode. Each
 * mode has a page with its own set of controls, and FDlgType is the switch between them:
 * SetDlgType flips the page, caption, height and button places, and the Get methods hand out the
 * matching controls. UpdateButtons reads the search box through the same switch, so it has to run
 * after a change of mode as well as after a change of text.
 */
#include "Components/codeeditor/fQvCodeEditSearchReplaceDlg.h"

#include "Platform/rtl/SysUtils.h"

namespace qv {

namespace {

// Owner frees the control and Parent shows it. The bounds are relative to Parent, so a control on
// a tab sheet counts from the sheet's corner, not the form's.
template <class T>
T* Make(TComponent* Owner, TWinControl* Parent, std::string_view Name, int L, int T_, int W, int H) {
  auto* C = new T(Owner);
  C->SetName(Name);
  C->SetParent(Parent);
  C->SetBounds(L, T_, W, H);
  return C;
}

// Builds a group with two choices. Index picks the one selected at first, 0 for A and 1 for B, and
// is set after both items exist because it refers to an entry in Items.
TRadioGroup* Radio(TComponent* Owner, TWinControl* Parent, std::string_view Name, std::string_view Caption, int L,
                   int T, int W, int H, std::string_view A, std::string_view B, int Index) {
  auto* R = Make<TRadioGroup>(Owner, Parent, Name, L, T, W, H);
  R->SetText(Caption);
  R->Items()->Add(A);
  R->Items()->Add(B);
  R->SetItemIndex(Index);
  return R;
}

// Left edge and size are fixed, so callers stack the boxes by T alone: 16, 36 and 56 give a step
// of 20.
TCheckBox* Check(TComponent* Owner, TWinControl* Parent, std::string_view Name, std::string_view Caption, int T) {
  auto* C = Make<TCheckBox>(Owner, Parent, Name, 8, T, 160, 17);
  C->SetText(Caption);
  return C;
}

}  // namespace

TFrmCodeEditSearchReplaceDlg::TFrmCodeEditSearchReplaceDlg(TComponent* AOwner) : TForm(AOwner) {
  SetName("FrmCodeEditSearchReplaceDlg");
  SetText("Find Text");
  SetBounds(0, 0, 421, 338);
  SetPosition(poOwnerFormCenter);
  // KeyPreview lets the form see keys before the focused edit box does, which FormKeyDown needs to
  // catch Escape.
  SetKeyPreview(true);
  SetColor(clWindow);
  SetCtl3D(false);
  Font()->SetName("MS Sans Serif");
  Font()->SetHeight(-11);
  OnShow = [this](TObject* S) { FormShow(S); };
  OnKeyDown = [this](TObject* S, Word& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };

  pcMain = Make<TPageControl>(this, this, "pcMain", 8, 8, 387, 255);
  pcMain->SetAnchors({akLeft, akTop, akRight, akBottom});
  // A sheet joins its page control through SetPageControl, not through SetParent as in Make, so
  // the two sheets are built by hand.
  tsFind = new TTabSheet(this);
  tsFind->SetName("tsFind");
  tsFind->SetText("Find");
  tsFind->SetPageControl(pcMain);
  tsReplace = new TTabSheet(this);
  tsReplace->SetName("tsReplace");
  tsReplace->SetText("Replace");
  tsReplace->SetPageControl(pcMain);

  lblTextToFind = Make<TLabel>(this, tsFind, "lblTextToFind", 8, 11, 65, 13);
  lblTextToFind->SetText("Text to find:");
  edtSearchTextToFind = Make<TEdit>(this, tsFind, "edtSearchTextToFind", 88, 8, 285, 19);
  gbSearchOptions = Make<TGroupBox>(this, tsFind, "gbSearchOptions", 8, 36, 177, 65);
  gbSearchOptions->SetText("Options");
  chkBxSearchCaseSensitive = Check(this, gbSearchOptions, "chkBxSearchCaseSensitive", "Case sensitive", 16);
  chkBxSearchWholeWordsOnly = Check(this, gbSearchOptions, "chkBxSearchWholeWordsOnly", "Whole words only", 36);
  rgSearchScope = Radio(this, tsFind, "rgSearchScope", "Scope", 8, 112, 177, 65, "Global", "Selected text", 0);
  rgSearchDirection = Radio(this, tsFind, "rgSearchDirection", "Direction", 196, 36, 177, 65, "Forward", "Backward", 0);
  rgSearchOrigin = Radio(this, tsFind, "rgSearchOrigin", "Origin", 196, 112, 177, 65, "From cursor", "Entire scope", 1);

  Label1 = Make<TLabel>(this, tsReplace, "Label1", 8, 11, 65, 13);
  Label1->SetText("Text to find:");
  lblReplaceWith = Make<TLabel>(this, tsReplace, "lblReplaceWith", 8, 35, 65, 13);
  lblReplaceWith->SetText("Replace with:");
  edtReplaceTextToFind = Make<TEdit>(this, tsReplace, "edtReplaceTextToFind", 88, 8, 285, 19);
  edtReplaceWith = Make<TEdit>(this, tsReplace, "edtReplaceWith", 88, 32, 285, 19);
  gbReplaceOptions = Make<TGroupBox>(this, tsReplace, "gbReplaceOptions", 8, 60, 177, 89);
  gbReplaceOptions->SetText("Options");
  chkBxReplaceCaseSensitive = Check(this, gbReplaceOptions, "chkBxReplaceCaseSensitive", "Case sensitive", 16);
  chkBxReplaceWholeWordsOnly = Check(this, gbReplaceOptions, "chkBxReplaceWholeWordsOnly", "Whole words only", 36);
  chkBxPromptOnReplace = Check(this, gbReplaceOptions, "chkBxPromptOnReplace", "Prompt on replace", 56);
  rgReplaceDirection = Radio(this, tsReplace, "rgReplaceDirection", "Direction", 196, 60, 177, 89, "Forward", "Backward", 0);
  rgReplaceScope = Radio(this, tsReplace, "rgReplaceScope", "Scope", 8, 156, 177, 65, "Global", "Selected text", 0);
  rgReplaceOrigin = Radio(this, tsReplace, "rgReplaceOrigin", "Origin", 196, 156, 177, 65, "From cursor", "Entire scope", 1);

  btnOK = Make<TButton>(this, this, "btnOK", 162, 269, 75, 25);
  btnOK->SetText("OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(mrOk);
  btnReplaceAll = Make<TButton>(this, this, "btnReplaceAll", 240, 269, 75, 25);
  btnReplaceAll->SetText("Replace &All");
  btnReplaceAll->SetModalResult(mrYesToAll);
  btnCancel = Make<TButton>(this, this, "btnCancel", 318, 269, 75, 25);
  btnCancel->SetText("Cancel");
  btnCancel->SetModalResult(mrCancel);
  // With these anchors the SetHeight calls in SetDlgType carry the buttons along with the lower
  // edge of the form.
  for (TButton* B : {btnOK, btnReplaceAll, btnCancel}) B->SetAnchors({akRight, akBottom});

  // Hooked up after the buttons exist, since UpdateButtons writes to btnOK and btnReplaceAll.
  edtSearchTextToFind->OnChange = [this](TObject*) { UpdateButtons(); };
  edtReplaceTextToFind->OnChange = [this](TObject*) { UpdateButtons(); };
  tsFind->SetTabVisible(false);
  tsReplace->SetTabVisible(false);
  // SetDlgType returns at once when the type does not change. Starting from replace, the layout
  // the buttons were placed for above, makes the call below do the whole switch to the find
  // layout.
  FDlgType = replace;
  SetDlgType(search);
}

void TFrmCodeEditSearchReplaceDlg::SetDlgType(TFrmCodeEditSearchReplaceDlgType Value) {
  // The button swap further down is a toggle, so it must run once per real change; a second run
  // for the same type would leave OK and Replace All in each other's place.
  if (Value == FDlgType) return;
  FDlgType = Value;
  if (Value == search) {
    SetText("Find Text");
    pcMain->SetActivePage(tsFind);
    btnReplaceAll->SetVisible(false);
    SetHeight(276);
  } else {
    SetText("Replace Text");
    pcMain->SetActivePage(tsReplace);
    btnReplaceAll->SetVisible(true);
    SetHeight(319);
  }
  // With the constructor's places, OK is at 162 and Replace All at 240. Going to search puts OK at
  // 240, beside Cancel at 318; going back to replace restores 162 and 240.
  const int L = btnReplaceAll->GetLeft();
  btnReplaceAll->SetLeft(btnOK->GetLeft());
  btnOK->SetLeft(L);
  UpdateButtons();
}

// The choice follows FDlgType, so a pointer kept across SetDlgType still names the box of the page
// that was left.
TEdit* TFrmCodeEditSearchReplaceDlg::GetEdtTextToFind() const {
  return FDlgType == replace ? edtReplaceTextToFind : edtSearchTextToFind;
}
TRadioGroup* TFrmCodeEditSearchReplaceDlg::GetRgScope() const {
  return FDlgType == replace ? rgReplaceScope : rgSearchScope;
}
TRadioGroup* TFrmCodeEditSearchReplaceDlg::GetRgOrigin() const {
  return FDlgType == replace ? rgReplaceOrigin : rgSearchOrigin;
}
TRadioGroup* TFrmCodeEditSearchReplaceDlg::GetRgDirection() const {
  return FDlgType == replace ? rgReplaceDirection : rgSearchDirection;
}
TCheckBox* TFrmCodeEditSearchReplaceDlg::GetChkBxCaseSensitive() const {
  return FDlgType == replace ? chkBxReplaceCaseSensitive : chkBxSearchCaseSensitive;
}
TCheckBox* TFrmCodeEditSearchReplaceDlg::GetChkBxWholeWordsOnly() const {
  return FDlgType == replace ? chkBxReplaceWholeWordsOnly : chkBxSearchWholeWordsOnly;
}

void TFrmCodeEditSearchReplaceDlg::UpdateButtons() {
  // Trim makes a text of blanks alone count as empty. Text left in the other page's box has no
  // influence.
  const bool Any = !Trim(GetEdtTextToFind()->GetText()).empty();
  btnOK->SetEnabled(Any);
  btnReplaceAll->SetEnabled(Any);
}

void TFrmCodeEditSearchReplaceDlg::FormShow(TObject*) {
  UpdateButtons();
  TEdit* E = GetEdtTextToFind();
  // A control that is hidden or disabled cannot take the focus, hence the test. Selecting the old
  // text lets the first key typed replace it.
  if (E->CanFocus()) E->SetFocus();
  E->SelectAll();
}

void TFrmCodeEditSearchReplaceDlg::FormKeyDown(TObject*, Word& Key, TShiftState) {
  if (Key == VK_ESCAPE) Close();
}

}  // namespace qv
