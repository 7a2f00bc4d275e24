/*
 * Builds one small form that serves two uses, chosen once in the constructor by whether a list is
 * passed. Every control exists in both uses; the list decides which input is shown, focused and
 * described. With a list, OK is ready at once, while without one the edit's change handler keeps
 * OK and the default button in step with the text. The form hands back no value itself, only the
 * modal result and its public controls.
 */
#include "Components/ews/VCL.fQvEWSProfileName.h"

#include "Components/ews/uQvEWSForms_Impl.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

using detail::Make;

TFrmEWSProfileName::TFrmEWSProfileName(TComponent* AOwner, TStrings* AProfiles, std::string_view ADefaultProfile)
    : TForm(AOwner) {
  SetName("FrmEWSProfileName");
  SetText("EWS Profile");
  SetBorderStyle(bsToolWindow);
  SetBounds(0, 0, 311, 128);
  SetPosition(poOwnerFormCenter);
  pnlHeader = Make<TPanel>(this, this, "pnlHeader", 0, 0, 311, 44);
  pnlHeader->SetBevelOuter(bvNone);
  pnlHeader->SetParentBackground(false);
  pnlHeader->SetColor(clWhite);
  lblTitle = Make<TLabel>(this, pnlHeader, "lblTitle", 12, 6, 80, 13);
  lblTitle->Font()->SetName("Tahoma");
  lblTitle->Font()->SetStyle({fsBold});
  lblTitle->SetText("EWS Profile");
  lblDescription = Make<TLabel>(this, pnlHeader, "lblDescription", 24, 24, 200, 13);
  bvlHeader = Make<TBevel>(this, this, "bvlHeader", 0, 44, 311, 2);
  bvlHeader->SetShape(bsTopLine);
  lblProfileName = Make<TLabel>(this, this, "lblProfileName", 12, 59, 70, 13);
  lblProfileName->SetText("Profile Name:");
  // The edit and the combo below share the same place, so exactly one of them may be visible at a
  // time.
  edtProfileName = Make<TEdit>(this, this, "edtProfileName", 96, 56, 203, 21);
  cmbBoxProfiles = Make<TComboBox>(this, this, "cmbBoxProfiles", 96, 56, 203, 21);
  cmbBoxProfiles->SetStyle(csDropDownList);
  btnOK = Make<TButton>(this, this, "btnOK", 143, 94, 75, 25);
  btnOK->SetText("OK");
  btnOK->SetEnabled(false);
  btnOK->SetModalResult(mrOk);
  btnCancel = Make<TButton>(this, this, "btnCancel", 224, 94, 75, 25);
  btnCancel->SetText("Cancel");
  btnCancel->SetDefault(true);
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  SetActiveControl(edtProfileName);
  edtProfileName->OnChange = [this](TObject* S) { edtProfileNameChange(S); };

  if (AProfiles) {
    if (AProfiles->Count() == 0) throw Exception("No Profiles Specified!");
    cmbBoxProfiles->SetVisible(true);
    edtProfileName->SetVisible(false);
    cmbBoxProfiles->Items()->Assign(AProfiles);
    // With the items "Home" and "Work", the default "Work" gives 1; an unknown "Old" gives -1 and
    // falls back to 0, which exists because an empty list has already raised.
    const int I = AProfiles->IndexOf(ADefaultProfile);
    cmbBoxProfiles->SetItemIndex(I >= 0 ? I : 0);
    SetActiveControl(cmbBoxProfiles);
    lblDescription->SetText("Select a profile.");
    btnOK->SetEnabled(true);
    btnOK->SetDefault(true);
    btnCancel->SetDefault(false);
  } else {
    cmbBoxProfiles->SetVisible(false);
    edtProfileName->SetVisible(true);
    lblDescription->SetText("Create a new profile.");
    btnCancel->SetDefault(true);
  }
}

// Typing the first character enables OK and makes Enter press it; deleting the last one gives
// Enter back to Cancel. The checks on the default state skip the switch while nothing changes.
void TFrmEWSProfileName::edtProfileNameChange(TObject*) {
  btnOK->SetEnabled(!edtProfileName->GetText().empty());
  if (btnOK->GetEnabled() && !btnOK->GetDefault()) {
    btnOK->SetDefault(true);
    btnCancel->SetDefault(false);
  } else if (!btnOK->GetEnabled() && !btnCancel->GetDefault()) {
    btnCancel->SetDefault(true);
    btnOK->SetDefault(false);
  }
}

}  // namespace qv
