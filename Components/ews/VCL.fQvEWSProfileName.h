// The small profile prompt: asks for a new profile name (no list given) or lets the user
// pick one of a list.
#pragma once

#include "Platform/rtl/StringList.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <string_view>

namespace qv {

class TFrmEWSProfileName : public TForm {
public:
  /// AProfiles given: pick mode (the combo, ADefaultProfile selected, else item 0);
  /// raises Exception "No Profiles Specified!" for an empty list. nullptr: new-name mode
  /// (the edit). The caller reads edtProfileName or cmbBoxProfiles.
  TFrmEWSProfileName(TComponent* AOwner, TStrings* AProfiles, std::string_view ADefaultProfile);

  TPanel* pnlHeader;
  TLabel* lblTitle;
  TLabel* lblDescription;
  TBevel* bvlHeader;
  TLabel* lblProfileName;
  TEdit* edtProfileName;
  TComboBox* cmbBoxProfiles;
  TButton* btnOK;
  TButton* btnCancel;

  void edtProfileNameChange(TObject* Sender);
};

}  // namespace qv
