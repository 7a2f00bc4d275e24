// The modal two-page find and replace form of the code editor. The pages' tabs are
// hidden: DlgType switches between the find layout (276 pixels high, OK next to Cancel)
// and the replace layout (319 high, Replace All between OK and Cancel). OK and Replace
// All stay disabled while the text to find is empty, since a search for nothing finds
// everywhere and a Replace All with it would never end.
#pragma once

#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

namespace qv {

enum TFrmCodeEditSearchReplaceDlgType { search, replace };

class TFrmCodeEditSearchReplaceDlg : public TForm {
public:
  explicit TFrmCodeEditSearchReplaceDlg(TComponent* AOwner);

  [[nodiscard]] TFrmCodeEditSearchReplaceDlgType GetDlgType() const noexcept { return FDlgType; }
  void SetDlgType(TFrmCodeEditSearchReplaceDlgType Value);
  // The controls of the current page.
  [[nodiscard]] TEdit* GetEdtTextToFind() const;
  [[nodiscard]] TRadioGroup* GetRgScope() const;
  [[nodiscard]] TRadioGroup* GetRgOrigin() const;
  [[nodiscard]] TRadioGroup* GetRgDirection() const;
  [[nodiscard]] TCheckBox* GetChkBxCaseSensitive() const;
  [[nodiscard]] TCheckBox* GetChkBxWholeWordsOnly() const;

  TPageControl* pcMain;
  TTabSheet* tsFind;
  TTabSheet* tsReplace;
  TLabel* lblTextToFind;
  TEdit* edtSearchTextToFind;
  TGroupBox* gbSearchOptions;
  TCheckBox* chkBxSearchCaseSensitive;
  TCheckBox* chkBxSearchWholeWordsOnly;
  TRadioGroup* rgSearchScope;
  TRadioGroup* rgSearchDirection;
  TRadioGroup* rgSearchOrigin;
  TLabel* Label1;
  TLabel* lblReplaceWith;
  TEdit* edtReplaceTextToFind;
  TEdit* edtReplaceWith;
  TGroupBox* gbReplaceOptions;
  TCheckBox* chkBxReplaceCaseSensitive;
  TCheckBox* chkBxReplaceWholeWordsOnly;
  TCheckBox* chkBxPromptOnReplace;
  TRadioGroup* rgReplaceDirection;
  TRadioGroup* rgReplaceScope;
  TRadioGroup* rgReplaceOrigin;
  TButton* btnOK;
  TButton* btnReplaceAll;
  TButton* btnCancel;

  void FormShow(TObject* Sender);
  void FormKeyDown(TObject* Sender, Word& Key, TShiftState Shift);

private:
  void UpdateButtons();
  TFrmCodeEditSearchReplaceDlgType FDlgType = replace;
};

}  // namespace qv
