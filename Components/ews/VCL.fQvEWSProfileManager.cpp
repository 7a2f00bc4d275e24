/*
 * Runs the dialog in which the user adds, edits, copies and removes mail-services profiles and
 * picks the one used at start-up. The profiles stay in the container passed to
 * SetProfileContainer, which also fills the controls and is called again after an add, remove or
 * copy to refresh them. Profile changes reach the container at once through a temporary session,
 * so Cancel doesn't undo them. The start-up choice is written only by Apply or OK. The form holds
 * the container without owning it and relies on free notifications to learn that it has gone.
 */
#include "Components/ews/VCL.fQvEWSProfileManager.h"

#include "Components/controls/Vcl.uQvBoxes.h"
#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Components/ews/VCL.fQvEWSProfileName.h"
#include "Components/ews/uQvEWSForms_Impl.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

using detail::Make;

namespace {

// The logo: a small envelope.
void DrawLogo(TBitmap* B) {
  B->SetSize(32, 32);
  TCanvas* C = B->Canvas();
  C->Brush().Style = bsSolid;
  C->Brush().Color = clBtnFace;
  // The background takes the dialog's face colour, so only the envelope stands out. The flap's tip
  // is at x = 16, midway between the corners at 2 and 30.
  C->FillRect(Rect(0, 0, 32, 32));
  C->Brush().Color = clWhite;
  C->Pen().Color = clNavy;
  C->Rectangle(Rect(2, 7, 30, 26));
  C->MoveTo(2, 7);
  C->LineTo(16, 18);
  C->LineTo(30, 7);
}

}  // namespace

// Builds the controls without any profile data. Remove and Properties start disabled because
// nothing is selected until SetProfileContainer runs.
TFrmProfileManager::TFrmProfileManager(TComponent* AOwner) : TForm(AOwner) {
  SetName("FrmProfileManager");
  SetText("EWS");
  SetBorderStyle(bsToolWindow);
  SetBounds(0, 0, 352, 376);
  SetPosition(poOwnerFormCenter);
  pcMain = Make<TPageControl>(this, this, "pcMain", 8, 8, 336, 324);
  tsGeneral = new TTabSheet(this);
  tsGeneral->SetName("tsGeneral");
  tsGeneral->SetText("General");
  tsGeneral->SetPageControl(pcMain);
  imgLogo = Make<TImage>(this, tsGeneral, "imgLogo", 8, 8, 32, 32);
  DrawLogo(imgLogo->Picture());
  lblProfiles = Make<TLabel>(this, tsGeneral, "lblProfiles", 48, 18, 250, 13);
  lblProfiles->SetText("The following profiles are setup on this computer:");
  lstBxProfiles = Make<TListBox>(this, tsGeneral, "lstBxProfiles", 8, 46, 316, 120);
  btnAddProfile = Make<TButton>(this, tsGeneral, "btnAddProfile", 8, 172, 75, 25);
  btnAddProfile->SetText("A&dd...");
  btnRemoveProfile = Make<TButton>(this, tsGeneral, "btnRemoveProfile", 88, 172, 75, 25);
  btnRemoveProfile->SetText("R&emove");
  btnRemoveProfile->SetEnabled(false);
  btnProperties = Make<TButton>(this, tsGeneral, "btnProperties", 168, 172, 75, 25);
  btnProperties->SetText("P&roperties");
  btnProperties->SetEnabled(false);
  btnCopy = Make<TButton>(this, tsGeneral, "btnCopy", 248, 172, 75, 25);
  btnCopy->SetText("Cop&y...");
  lblStartup = Make<TLabel>(this, tsGeneral, "lblStartup", 8, 210, 250, 13);
  lblStartup->SetText("When starting the application, use this profile:");
  rdBtnPromptForProfile = Make<TRadioButton>(this, tsGeneral, "rdBtnPromptForProfile", 16, 230, 280, 17);
  rdBtnPromptForProfile->SetText("Propmpt for a profile to be used");
  rdBtnUseSelectedProfile = Make<TRadioButton>(this, tsGeneral, "rdBtnUseSelectedProfile", 16, 252, 280, 17);
  rdBtnUseSelectedProfile->SetText("Always use the following profile");
  cmbBxProfiles = Make<TComboBox>(this, tsGeneral, "cmbBxProfiles", 34, 274, 290, 21);
  cmbBxProfiles->SetStyle(csDropDownList);
  // The row ends 8 pixels from the form's right edge: 107 + 75 + 6 = 188, 188 + 75 + 6 = 269, and
  // 269 + 75 = 344 of 352. OK gets no modal result here, because its handler must store the choice
  // before the dialog closes.
  btnOK = Make<TButton>(this, this, "btnOK", 107, 342, 75, 25);
  btnOK->SetText("OK");
  btnOK->SetDefault(true);
  btnCancel = Make<TButton>(this, this, "btnCancel", 188, 342, 75, 25);
  btnCancel->SetText("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(mrCancel);
  btnApply = Make<TButton>(this, this, "btnApply", 269, 342, 75, 25);
  btnApply->SetText("Apply");

  lstBxProfiles->OnClick = [this](TObject* S) { lstBxProfilesClick(S); };
  lstBxProfiles->OnDblClick = [this](TObject* S) { lstBxProfilesDblClick(S); };
  btnAddProfile->OnClick = [this](TObject* S) { btnAddProfileClick(S); };
  btnRemoveProfile->OnClick = [this](TObject* S) { btnRemoveProfileClick(S); };
  btnProperties->OnClick = [this](TObject* S) { btnPropertiesClick(S); };
  btnCopy->OnClick = [this](TObject* S) { btnCopyClick(S); };
  btnApply->OnClick = [this](TObject* S) { btnApplyClick(S); };
  btnOK->OnClick = [this](TObject* S) { btnOKClick(S); };
}

TFrmProfileManager::~TFrmProfileManager() {
  // Withdraws the request made in SetProfileContainer, so a container that outlives the form
  // doesn't notify a destroyed object.
  if (FProfileContainer) FProfileContainer->RemoveFreeNotification(this);
}

void TFrmProfileManager::Notification(TComponent* AComponent, TOperation Operation) {
  TForm::Notification(AComponent, Operation);
  // Dropping the pointer here turns the handlers' null checks into a real guard: once the
  // container is destroyed, they return without touching it.
  if (Operation == opRemove && AComponent == FProfileContainer) FProfileContainer = nullptr;
}

void TFrmProfileManager::UpdateButtons() {
  const bool Sel = lstBxProfiles->GetItemIndex() >= 0;
  btnRemoveProfile->SetEnabled(Sel);
  btnProperties->SetEnabled(Sel);
}

// Attaches a container and reloads both lists from it. Passing the current container is the normal
// way to refresh, and it resets the selection to the default profile or the first entry.
void TFrmProfileManager::SetProfileContainer(TQvEWSProfileCustomContainer* Value) {
  // Only a real switch withdraws the old notification; a refresh keeps it.
  if (FProfileContainer && FProfileContainer != Value) FProfileContainer->RemoveFreeNotification(this);
  FProfileContainer = Value;
  if (!Value) return;
  Value->FreeNotification(this);
  lstBxProfiles->Items()->Clear();
  Value->GetProfileNames(lstBxProfiles->Items());
  cmbBxProfiles->Items()->Assign(lstBxProfiles->Items());
  cmbBxProfiles->SetItemIndex(-1);
  const std::string Default = Value->GetDefaultProfileName();
  if (const int I = lstBxProfiles->Items()->IndexOf(Default); !Default.empty() && I >= 0) {
    rdBtnUseSelectedProfile->SetChecked(true);
    lstBxProfiles->SetItemIndex(I);
    cmbBxProfiles->SetItemIndex(cmbBxProfiles->Items()->IndexOf(Default));
  }
  // Only a set flag changes the radio buttons: unchecking one checks nothing.
  rdBtnPromptForProfile->SetChecked(Value->GetPromptForProfile());
  if (lstBxProfiles->Count() > 0 && lstBxProfiles->GetItemIndex() < 0) lstBxProfiles->SetItemIndex(0);
  if (cmbBxProfiles->Items()->Count() > 0 && cmbBxProfiles->GetItemIndex() < 0) cmbBxProfiles->SetItemIndex(0);
  UpdateButtons();
}

void TFrmProfileManager::lstBxProfilesClick(TObject*) { UpdateButtons(); }

void TFrmProfileManager::lstBxProfilesDblClick(TObject* Sender) {
  UpdateButtons();
  btnPropertiesClick(Sender);
}

// Returns an empty string when the prompt is cancelled or left blank, which callers treat as "do
// nothing". A name already in the container raises an exception, so an add or copy can't overwrite
// an existing profile.
std::string TFrmProfileManager::AskNewName() {
  std::string Name;
  {
    std::unique_ptr<TFrmEWSProfileName> Prompt(new TFrmEWSProfileName(this, nullptr, ""));
    if (Prompt->ShowModal() != mrOk) return "";
    Name = Prompt->edtProfileName->GetText();
  }
  if (Name.empty() || !FProfileContainer) return Name;
  TStringList Names;
  FProfileContainer->GetProfileNames(&Names);
  if (Names.IndexOf(Name) >= 0) throw Exception(Format("A profile with the name \"%s\" already exists!", Name));
  return Name;
}

void TFrmProfileManager::btnAddProfileClick(TObject*) {
  // Adding needs somewhere to put the profile.
  if (!FProfileContainer) return;
  const std::string Name = AskNewName();
  if (Name.empty()) return;
  auto Session = std::make_unique<TQvEWSCustomSession>(this);
  Session->SetProfileContainer(FProfileContainer);
  {
    // The session owns the editor, so the inner block frees the editor first. The editor opens in
    // its start-up state, as a new profile has no settings to load.
    std::unique_ptr<TFrmEWSProfile> Editor(new TFrmEWSProfile(Session.get()));
    if (Editor->ShowModal() == mrOk) {
      Editor->CopyToSession(Session.get());
      FProfileContainer->SaveProfile(Name, Session.get());
    }
  }
  Session.reset();
  // Runs after a cancelled editor too, when the names are simply read again.
  SetProfileContainer(FProfileContainer);
}

void TFrmProfileManager::btnRemoveProfileClick(TObject*) {
  const int I = lstBxProfiles->GetItemIndex();
  if (I < 0 || !FProfileContainer) return;
  const std::string Name = lstBxProfiles->Items()->Strings(I);
  if (QvMsgBoxYesNo(Format("Are you sure you want to delete the profile \"%s\"?", Name), "") == mrNo) return;
  FProfileContainer->DeleteProfile(Name);
  SetProfileContainer(FProfileContainer);
}

void TFrmProfileManager::btnPropertiesClick(TObject*) {
  const int I = lstBxProfiles->GetItemIndex();
  if (I < 0 || !FProfileContainer) return;
  const std::string Name = lstBxProfiles->Items()->Strings(I);
  auto Session = std::make_unique<TQvEWSCustomSession>(this);
  Session->SetProfileContainer(FProfileContainer);
  Session->LoadProfile(Name);
  // The dialog has already written the settings into the session on OK, so saving under the same
  // name replaces the profile. The names don't change, so no refresh follows.
  if (ShowEWSProfileDlg(this, Session.get()) == mrOk) FProfileContainer->SaveProfile(Name, Session.get());
}

void TFrmProfileManager::btnCopyClick(TObject*) {
  const int I = lstBxProfiles->GetItemIndex();
  if (I < 0 || !FProfileContainer) return;
  // Read before the prompt opens, so the source is fixed whatever happens to the list meanwhile.
  const std::string Source = lstBxProfiles->Items()->Strings(I);
  const std::string Name = AskNewName();
  if (Name.empty()) return;
  {
    auto Session = std::make_unique<TQvEWSCustomSession>(this);
    Session->SetProfileContainer(FProfileContainer);
    // The copy is a load under the old name and a save under the new one; the source profile isn't
    // written.
    Session->LoadProfile(Source);
    FProfileContainer->SaveProfile(Name, Session.get());
  }
  SetProfileContainer(FProfileContainer);
}

void TFrmProfileManager::btnApplyClick(TObject*) {
  // Without a container there is nothing to apply the choice to.
  if (!FProfileContainer) return;
  FProfileContainer->SetPromptForProfile(rdBtnPromptForProfile->GetChecked());
  const int I = cmbBxProfiles->GetItemIndex();
  // The combo's name is stored whichever radio button is checked; with no item selected, an empty
  // name clears the default.
  FProfileContainer->SetDefaultProfileName(I >= 0 ? cmbBxProfiles->Items()->Strings(I) : std::string());
}

void TFrmProfileManager::btnOKClick(TObject* Sender) {
  // Applying comes first, so if the container raises an exception, the modal result isn't set and
  // the dialog stays open.
  btnApplyClick(Sender);
  SetModalResult(mrOk);
}

}  // namespace qv
