// The profile manager: lists the profiles of a container, adds, copies, removes and
// edits them, and sets which profile the application uses at start-up. Adding, copying,
// removing and editing act on the container at once; the start-up choice waits for
// Apply or OK. The container is not owned; one destroyed meanwhile leaves the form
// without one.
#pragma once

#include "Packages/ews/uQvEWSSession.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

namespace qv {

class TFrmProfileManager : public TForm {
public:
  explicit TFrmProfileManager(TComponent* AOwner);
  ~TFrmProfileManager() override;

  [[nodiscard]] TQvEWSProfileCustomContainer* GetProfileContainer() const noexcept { return FProfileContainer; }
  /// Sets the container and fills the form from it; nullptr leaves the form as it is.
  void SetProfileContainer(TQvEWSProfileCustomContainer* Value);

  TPageControl* pcMain;
  TTabSheet* tsGeneral;
  TImage* imgLogo;
  TLabel* lblProfiles;
  TListBox* lstBxProfiles;
  TButton* btnAddProfile;
  TButton* btnRemoveProfile;
  TButton* btnProperties;
  TButton* btnCopy;
  TLabel* lblStartup;
  TRadioButton* rdBtnPromptForProfile;
  TRadioButton* rdBtnUseSelectedProfile;
  TComboBox* cmbBxProfiles;
  TButton* btnOK;
  TButton* btnCancel;
  TButton* btnApply;

  void lstBxProfilesClick(TObject* Sender);
  void lstBxProfilesDblClick(TObject* Sender);
  void btnAddProfileClick(TObject* Sender);
  void btnRemoveProfileClick(TObject* Sender);
  void btnPropertiesClick(TObject* Sender);
  void btnCopyClick(TObject* Sender);
  void btnApplyClick(TObject* Sender);
  void btnOKClick(TObject* Sender);

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  void UpdateButtons();
  /// The new name the prompt asks for ("" when cancelled), checked against the
  /// container's names.
  std::string AskNewName();
  TQvEWSProfileCustomContainer* FProfileContainer = nullptr;
};

}  // namespace qv
