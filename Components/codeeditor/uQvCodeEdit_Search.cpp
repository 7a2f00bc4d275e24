// Find and replace of the code editor: opening the form (WM_SEARCHREPLACEDLG) and one
// search or replace step per WM_SEARCHREPLACE message, so Replace All proceeds a step
// per message and F3 repeats the last request.
#include "Components/codeeditor/fQvCodeEditSearchReplaceDlg.h"
#include "Components/codeeditor/uQvCodeEdit.h"
#include "Components/controls/Vcl.uQvBoxes.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/Unicode.h"

#include <algorithm>

namespace qv {

namespace {

// Decides where a whole word ends. The underscore and digits count as part of a word, so a
// whole-word search for "foo" does not stop at "foo_1" or "foo2".
bool IsWordChar(Char C) { return C == '_' || (C < 128 ? (detail::IsLetter(C) || detail::IsDigit(C)) : IsLetter(C) || IsDigit(C)); }

// The platform's buffer search over T[Off, Off + Len) with the start position Start
// (relative to Off): forward the first occurrence that begins at or after Start,
// backward the last that ends at or before it. Answers the column in T, or -1.
int SearchBuf(const std::u32string& T, int Off, int Len, int Start, const std::u32string& What,
              TStringSearchOptions Options) {
  const int K = static_cast<int>(What.size());
  // An empty text or one longer than the window cannot match. Leaving here also keeps K at 1 or
  // more for the loops below.
  if (K == 0 || Len < K) return -1;
  const bool Case = Options.Contains(soMatchCase), Whole = Options.Contains(soWholeWord);
  auto Matches = [&](int I) {
    for (int J = 0; J < K; ++J) {
      Char A = T[static_cast<std::size_t>(Off + I + J)], B = What[static_cast<std::size_t>(J)];
      if (!Case) {
        A = CharLower(A);
        B = CharLower(B);
      }
      if (A != B) return false;
    }
    // The neighbours are taken from the whole line, not from the window, so a word cut by the edge
    // of the scope does not pass as a whole word.
    if (Whole) {
      const int At = Off + I;
      if (At > 0 && IsWordChar(T[static_cast<std::size_t>(At - 1)])) return false;
      if (At + K < static_cast<int>(T.size()) && IsWordChar(T[static_cast<std::size_t>(At + K)])) return false;
    }
    return true;
  };
  if (Options.Contains(soDown)) {
    for (int I = std::max(Start, 0); I + K <= Len; ++I)
      if (Matches(I)) return Off + I;
  } else {
    // The match must end at or before Start. With "abcabc", "abc" and Start 6 the first try is
    // column 3; a repeat from column 3 then tries column 0.
    for (int I = std::min(Start, Len) - K; I >= 0; --I)
      if (Matches(I)) return Off + I;
  }
  return -1;
}

}  // namespace

void TQvCodeEdit::WMSearchReplaceDlg(WPARAM WParam) {
  // The form is created once and kept, and WMSearchReplace takes its absence to mean that no
  // request was ever made.
  if (!FSearchDlg) {
    FSearchDlg = new TFrmCodeEditSearchReplaceDlg(this);
    FSearchDlg->SetCtl3D(GetCtl3D());
  }
  TFrmCodeEditSearchReplaceDlg* D = FSearchDlg;
  D->SetDlgType(WParam == 1 ? replace : search);
  D->GetRgScope()->SetItemIndex(0);
  D->GetRgOrigin()->SetItemIndex(0);
  TPoint B, E;
  OrderSelection(B, E);
  // A selection within one line and without a space is offered as the text to find. Any other
  // selection becomes the scope, and one over several lines is also searched from its edge instead
  // of from the caret.
  if (SelLength() > 0) {
    if (B.Y == E.Y) {
      const std::string T = GetSelected();
      if (T.find(' ') != std::string::npos || T.empty())
        D->GetRgScope()->SetItemIndex(1);
      else
        D->GetEdtTextToFind()->SetText(T);
    } else {
      D->GetRgScope()->SetItemIndex(1);
      D->GetRgOrigin()->SetItemIndex(1);
    }
  }
  const TModalResult R = D->ShowModal();
  // Any other answer leaves FSearchOptions untouched, so the previous request can still be
  // repeated.
  if (R != mrOk && R != mrYesToAll) return;
  TQvSearchReplaceOptions& O = FSearchOptions;
  // Blanks around the text to find are dropped, so a text of spaces ends up empty and is not
  // searched. The replacement text is taken as typed.
  O.SearchString = Trim(D->GetEdtTextToFind()->GetText());
  O.CaseSensitive = D->GetChkBxCaseSensitive()->GetChecked();
  O.WholeWordsOnly = D->GetChkBxWholeWordsOnly()->GetChecked();
  const int Last = FLines->Count() > 0 ? FLines->Count() - 1 : 0;
  if (D->GetRgScope()->GetItemIndex() == 0) {
    O.StartLine = 0;
    O.StartPos = 0;
    O.EndLine = Last;
    O.EndPos = FLines->Count() > 0 ? static_cast<int>(UTF8Length(FLines->Strings(Last))) : 0;
  } else {
    O.StartLine = B.Y;
    O.StartPos = B.X;
    O.EndLine = E.Y;
    O.EndPos = E.X;
  }
  O.SearchForward = D->GetRgDirection()->GetItemIndex() == 0;
  O.Origin = D->GetRgOrigin()->GetItemIndex() == 0 ? SearchFromCursor : SearchEntireScope;
  O.Options = TStringSearchOptions{};
  if (O.SearchForward) O.Options.Include(soDown);
  if (O.CaseSensitive) O.Options.Include(soMatchCase);
  if (O.WholeWordsOnly) O.Options.Include(soWholeWord);
  O.Replace = D->GetDlgType() == replace;
  O.ReplaceWith = D->edtReplaceWith->GetText();
  O.PromptOnReplace = D->chkBxPromptOnReplace->GetChecked();
  O.ReplaceAll = R == mrYesToAll;
  PostMessage(Handle(), WM_SEARCHREPLACE, 0, 0);
}

void TQvCodeEdit::WMSearchReplace() {
  if (!FSearchDlg) return;
  TQvSearchReplaceOptions& O = FSearchOptions;
  // An empty text to find matches everywhere: never searched (the form refuses it too).
  if (O.SearchString.empty()) return;
  const std::u32string What = UTF8ToUTF32(O.SearchString);
  const int K = static_cast<int>(What.size());
  const bool Fwd = O.SearchForward;
  // From the cursor the search begins on the caret line, otherwise at the edge of the scope that
  // the direction starts from. A caret line outside the scope ends the loop at once and reports
  // "not found".
  int L = O.Origin == SearchFromCursor ? FLinePos : (Fwd ? O.StartLine : O.EndLine);
  int Found = -1;
  while (O.StartLine <= L && L <= O.EndLine) {
    const std::u32string T = L < FLines->Count() ? UTF8ToUTF32(FLines->Strings(L)) : std::u32string();
    const int N = static_cast<int>(T.size());
    int Off = 0, Len = N, Start = 0;
    const bool CaretLine = O.Origin == SearchFromCursor && L == FLinePos;
    // Columns become a window (Off, Len) and a Start relative to Off. Backward, with the scope on
    // one line from column 4 to 10 and no caret origin, Len is first 10, then Off = 4 and Len =
    // Start = 6. SearchBuf adds Off back, so Found is a column of the line.
    if (Fwd) {
      if (CaretLine)
        Start = FCharPos;
      else if (L == O.StartLine)
        Start = O.StartPos;
      if (L == O.EndLine) Len = O.EndPos;
    } else {
      Start = N;
      if (CaretLine)
        Start = Len = FCharPos;
      else if (L == O.EndLine)
        Start = Len = O.EndPos;
      if (L == O.StartLine) {
        Off = O.StartPos;
        Len -= O.StartPos;
        Start = Len;
      }
    }
    // Stored columns can lie beyond the end of this line. Off is clamped first, so that N - Off is
    // not negative when it serves as the upper bound for Len.
    Off = std::clamp(Off, 0, N);
    Len = std::clamp(Len, 0, N - Off);
    Found = SearchBuf(T, Off, Len, Start, What, O.Options);
    if (Found >= 0) break;
    L += Fwd ? 1 : -1;
  }
  if (Found < 0) {
    QvMsgBoxInfo("Search string '" + O.SearchString + "' not found.", "");
    return;
  }
  // The caret goes to the far end of the match in the search direction, so a repeat from the
  // cursor continues behind it instead of finding it again.
  SetLinePos(L);
  if (Fwd) {
    SetCharPos(Found + K);
    SetSelStart(TPoint{Found, L});
    SetSelEnd(TPoint{Found + K, L});
  } else {
    SetCharPos(Found);
    SetSelStart(TPoint{Found + K, L});
    SetSelEnd(TPoint{Found, L});
  }
  const int Last = FLines->Count() > 0 ? FLines->Count() - 1 : 0;
  O.StartLine = 0;
  O.StartPos = 0;
  O.EndLine = Last;
  O.EndPos = FLines->Count() > 0 ? static_cast<int>(UTF8Length(FLines->Strings(Last))) : 0;
  // Without this, a repeat of a request for the entire scope would start at its edge again and
  // find the same match.
  O.Origin = SearchFromCursor;
  if (!O.Replace) return;
  int Answer = mrYes;
  if (O.PromptOnReplace) {
    const std::string Q = "Do you want to replace this occurrence of '" + O.SearchString + "'?";
    // With Replace All, No skips this match and goes on, while Cancel ends the run.
    Answer = O.ReplaceAll ? QvMsgBoxYesNoCancel(Q, "") : QvMsgBoxYesNo(Q, "");
  }
  if (Answer == mrYes) {
    DeleteSelected(ctDelete);
    InsertText(ctPaste, O.ReplaceWith);
    SetSelection(true);
    // Backward, the caret returns to the front of the inserted text, so the next step does not
    // search the replacement. Replacing "a" with "aa" would otherwise find its own result.
    if (!Fwd) {
      SetLinePos(L);
      SetCharPos(Found);
    }
    // The replacement can change the number of lines or the length of the last one, so the end of
    // the scope is measured again. With "abc" as the last line and "b" replaced by "xyz", EndPos
    // goes from 3 to 5.
    const int NewLast = FLines->Count() > 0 ? FLines->Count() - 1 : 0;
    O.EndLine = NewLast;
    O.EndPos = FLines->Count() > 0 ? static_cast<int>(UTF8Length(FLines->Strings(NewLast))) : 0;
  }
  if (O.ReplaceAll && Answer != mrCancel) PostMessage(Handle(), WM_SEARCHREPLACE, 0, 0);
}

}  // namespace qv
