/*
 * Runs the address search and collects the chosen matches into recipient lists, one for each
 * recipient kind. Showing the form maps the enabled kinds to consecutive rows of a button and an
 * edit, then starts a first search; later searches refill the result list. FButtonAssigments links
 * a row to its kind, and FSearchResult stays parallel to the list rows, so a selected row leads to
 * its match. A session is needed from the first showing on, not for construction.
 */
#include "Components/ews/VCL.fQvEWSAddressbookDialog.h"

#include "Components/ews/uQvEWSForms_Impl.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

namespace {

constexpr int cRowHeight = 33;

// Turns a kind into an index for the arrays of three and throws for anything outside 0 to 2, so a
// bad value from the client cannot reach them.
std::size_t KindIndex(TQvEWSAddressBookDialogButton Idx) {
  const int I = static_cast<int>(Idx);
  if (I < 0 || I > 2) throw EArgumentOutOfRangeException(Format("Invalid recipient kind (%d)", I));
  return static_cast<std::size_t>(I);
}

// Skips blank entries; a contact without a number gives an empty string, which leaves the column
// blank.
std::string FirstPhone(TEwsContactItem* C) {
  for (const std::string& P : C->GetPhoneNumbers())
    if (!P.empty()) return P;
  return {};
}

}  // namespace

// Creates the controls at fixed positions, with all three recipient rows; which of them are used
// is settled in FormShow.
TFrmAddressBookDialog::TFrmAddressBookDialog(TComponent* AOwner, TQvEWSBaseSession* ASession)
    : TQvEWSCountedForm(AOwner), FSession(ASession) {
  SetName("FrmAddressBookDialog");
  SetText("Address Book: Global Address List");
  SetBounds(0, 0, 604, 395);
  SetPosition(poOwnerFormCenter);
  Font()->SetName("Tahoma");
  // Lets the form see keys before the focused control does, which FormKeyDown depends on.
  SetKeyPreview(true);
  OnShow = [this](TObject* S) { FormShow(S); };
  OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
  OnKeyDown = [this](TObject* S, Word& K, TShiftState Sh) { FormKeyDown(S, K, Sh); };
  // Asks to be told when the session is destroyed, so that Notification can drop the pointer.
  if (FSession) FSession->FreeNotification(this);

  lblSearch = detail::Make<TLabel>(this, this, "lblSearch", 8, 12, 0, 0);
  lblSearch->SetText("Search");
  edtUnresolvedEntry = detail::Make<TEdit>(this, this, "edtUnresolvedEntry", 56, 8, 200, 21);
  spdBtnGo = detail::Make<TSpeedButton>(this, this, "spdBtnGo", 260, 7, 40, 23);
  spdBtnGo->SetText("Go");
  spdBtnGo->OnClick = [this](TObject* S) { spdBtnGoClick(S); };
  lblAddressBook = detail::Make<TLabel>(this, this, "lblAddressBook", 316, 12, 0, 0);
  lblAddressBook->SetText("Address Book");
  cmbBoxSearchScope = detail::Make<TComboBox>(this, this, "cmbBoxSearchScope", 396, 8, 200, 21);
  cmbBoxSearchScope->SetStyle(csDropDownList);
  for (const char* S : {"ActiveDirectory", "ActiveDirectory first, then Contacts", "Contacts",
                        "Contacts first, then ActiveDirectory"})
    cmbBoxSearchScope->Items()->Add(S);
  // The item index is cast to and from TSearchScope, so the items must keep the order of that
  // enumeration. Index 1 is the directory first, then the contacts.
  cmbBoxSearchScope->SetItemIndex(1);

  lvSearchResult = detail::Make<TListView>(this, this, "lvSearchResult", 8, 36, 588, 210);
  lvSearchResult->SetViewStyle(vsReport);
  lvSearchResult->SetRowSelect(true);
  for (const char* C : {"Name", "Job Title", "Company", "Department", "E-Mail Address", "Phone No."}) {
    TListColumn* Col = lvSearchResult->Columns()->Add();
    Col->SetCaption(C);
    Col->SetWidth(150);
  }
  lvSearchResult->OnDblClick = [this](TObject* S) { lvSearchResultDblClick(S); };
  lvSearchResult->OnEditing = [this](TObject* S, TListItem* I, bool& A) { lvSearchResultEditing(S, I, A); };

  pnlSelection = detail::Make<TPanel>(this, this, "pnlSelection", 0, 250, 604, 3 * cRowHeight);
  pnlSelection->SetBevelOuter(bvNone);
  const char* Captions[] = {"To ->", "CC ->", "BCC ->"};
  // Pointers to the fields let one loop create the three rows and still fill the named members.
  TButton** Buttons[] = {&btnOne, &btnTwo, &btnThree};
  TEdit** Edits[] = {&edtOne, &edtTwo, &edtThree};
  const char* ButtonNames[] = {"btnOne", "btnTwo", "btnThree"};
  const char* EditNames[] = {"edtOne", "edtTwo", "edtThree"};
  for (int I = 0; I < 3; ++I) {
    TButton* B = detail::Make<TButton>(this, pnlSelection, ButtonNames[I], 8, I * cRowHeight + 4, 75, 25);
    B->SetText(Captions[I]);
    // The tag carries the row number, from which the shared click, enter and exit handlers find
    // their row.
    B->SetTag(I);
    B->OnClick = [this](TObject* S) { btnSelectClick(S); };
    TEdit* E = detail::Make<TEdit>(this, pnlSelection, EditNames[I], 91, I * cRowHeight + 6, 505, 21);
    E->SetTag(I);
    E->OnEnter = [this](TObject* S) { edtSelectOnEnter(S); };
    E->OnExit = [this](TObject* S) { edtSelectOnExit(S); };
    *Buttons[I] = B;
    *Edits[I] = E;
  }

  pnlFooter = detail::Make<TPanel>(this, this, "pnlFooter", 0, 395 - 41, 604, 41);
  pnlFooter->SetBevelOuter(bvNone);
  lblWarning = detail::Make<TLabel>(this, pnlFooter, "lblWarning", 8, 14, 0, 0);
  lblWarning->SetText("More than 100 records found! Only the first 100 are displayed.");
  lblWarning->Font()->SetColor(clRed);
  lblWarning->Hide();
  btnOK = detail::Make<TButton>(this, pnlFooter, "btnOK", 604 - 8 - 75 - 8 - 75, 8, 75, 25);
  btnOK->SetText("OK");
  btnOK->SetModalResult(mrOk);
  btnOK->SetDefault(true);
  btnCancel = detail::Make<TButton>(this, pnlFooter, "btnCancel", 604 - 8 - 75, 8, 75, 25);
  btnCancel->SetText("Cancel");
  btnCancel->SetModalResult(mrCancel);
  btnCancel->SetCancel(true);

  // With the footer at 354, three rows take 99: the panel moves to 255 and the list gets 354 - 99
  // - 4 - 36 = 215.
  LayoutRows(3);
  SetActiveControl(lvSearchResult);
  // Gives up the reference held during construction, so it has to stay the last step.
  EndConstruction();
}

TFrmAddressBookDialog::~TFrmAddressBookDialog() {
  FSearchResult = nullptr;
  for (auto& R : FRecipients) R = nullptr;
}

// Checks the session at each use: a missing or destroyed one raises EInvalidOperation, one of
// another class EInvalidCast.
TQvEWSCustomSession* TFrmAddressBookDialog::Session() const {
  auto* S = dynamic_cast<TQvEWSCustomSession*>(FSession);
  if (!S) {
    if (!FSession) throw EInvalidOperation("The address book has no session");
    throw EInvalidCast("Invalid class typecast");
  }
  return S;
}

// Clears the pointer when the session goes first; later calls then fail in Session with a clear
// message instead of using freed memory.
void TFrmAddressBookDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TQvEWSCountedForm::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent && AComponent == FSession) FSession = nullptr;
}

TSearchScope TFrmAddressBookDialog::GetSearchScope() {
  return static_cast<TSearchScope>(cmbBoxSearchScope->GetItemIndex());
}

void TFrmAddressBookDialog::SetSearchScope(TSearchScope Value) { cmbBoxSearchScope->SetItemIndex(static_cast<int>(Value)); }

std::string TFrmAddressBookDialog::GetButtonName(TQvEWSAddressBookDialogButton Idx) {
  return FButtonNames[KindIndex(Idx)];
}

void TFrmAddressBookDialog::SetButtonName(TQvEWSAddressBookDialogButton Idx, std::string_view Value) {
  FButtonNames[KindIndex(Idx)] = std::string(Value);
}

IRef<IQvEWSRecipients> TFrmAddressBookDialog::GetRecipients(TQvEWSAddressBookDialogButton Idx) {
  return FRecipients[KindIndex(Idx)];
}

void TFrmAddressBookDialog::SetRecipients(TQvEWSAddressBookDialogButton Idx, const IRef<IQvEWSRecipients>& Value) {
  FRecipients[KindIndex(Idx)] = Value;
}

void TFrmAddressBookDialog::SetDefaultButton(TQvEWSAddressBookDialogButton Value) {
  // Checked before anything is changed, so an invalid kind leaves the current default button in
  // place.
  const std::size_t K = KindIndex(Value);
  FDefaultButton = Value;
  btnOK->SetDefault(false);
  for (int I = 0; I < 3; ++I) RowButton(I)->SetDefault(static_cast<std::size_t>(I) == K);
}

TButton* TFrmAddressBookDialog::RowButton(int Row) const {
  return Row == 0 ? btnOne : (Row == 1 ? btnTwo : btnThree);
}

TEdit* TFrmAddressBookDialog::RowEdit(int Row) const { return Row == 0 ? edtOne : (Row == 1 ? edtTwo : edtThree); }

// Stacks the first Rows rows directly above the footer and gives the height left over to the
// result list. With the footer at 354, two rows put the panel at 288 and make the list 248 high;
// with no rows the panel is hidden.
void TFrmAddressBookDialog::LayoutRows(int Rows) {
  for (int I = 0; I < 3; ++I) {
    RowButton(I)->SetVisible(I < Rows);
    RowEdit(I)->SetVisible(I < Rows);
  }
  const int H = Rows * cRowHeight;
  const int Bottom = pnlFooter->GetTop();
  pnlSelection->SetVisible(Rows > 0);
  pnlSelection->SetBounds(0, Bottom - H, ClientWidth(), H);
  lvSearchResult->SetHeight(Bottom - H - 4 - lvSearchResult->GetTop());
}

void TFrmAddressBookDialog::FormShow(TObject*) {
  // Kinds without a list from the client get an empty one, so the texts below can be read from
  // each list.
  for (auto& R : FRecipients)
    if (!R) R = Session()->CreateRecipients();
  // Rebuilt at each showing, since the client may change the buttons in between. The rows close
  // up: with To and BCC enabled, row 0 is To and row 1 is BCC.
  FButtonAssigments.clear();
  for (TQvEWSAddressBookDialogButton K : {abdbTo, abdbCC, abdbBCC})
    if (FButtons.Contains(K)) FButtonAssigments.push_back({K, FButtonNames[KindIndex(K)]});
  const int N = static_cast<int>(FButtonAssigments.size());
  LayoutRows(N);
  for (int I = 0; I < N; ++I) {
    const TButtonAssignment& A = FButtonAssigments[static_cast<std::size_t>(I)];
    RowButton(I)->SetText(A.Caption);
    RowEdit(I)->SetText(FRecipients[KindIndex(A.Kind)]->GetText());
  }
  Search("smtp:");
}

void TFrmAddressBookDialog::Search(std::string_view AUnresolvedEntry) {
  std::string Entry = Trim(AUnresolvedEntry);
  if (Entry.empty()) Entry = "smtp:";
  TListItems* Items = lvSearchResult->Items();
  Items->BeginUpdate();
  try {
    Items->Clear();
    // The old matches go before the new request. If that fails, the list is empty and AddSelected
    // finds no result to read from.
    FSearchResult = nullptr;
    FSearchResult = Session()->ResolveName(Entry, GetSearchScope());
    // Rows are added in the order of the result set, because AddSelected uses the row index to
    // fetch the match. Sorting the list on its own would pick the wrong person.
    for (int I = 0; I < FSearchResult->GetCount(); ++I) {
      IRef<IQvEWSResolution> R = FSearchResult->GetItem(I);
      TEwsEmailAddressType* M = R->GetMailbox();
      TEwsContactItem* C = R->GetContact();
      TListItem* Row = Items->Add();
      // The contact's display name comes first; the mailbox name stands in when it is empty.
      std::string Name = C->GetStringValue(TEwsContactItem::idxDisplayName);
      if (Name.empty()) Name = M->GetStringValue(TEwsEmailAddressType::idxName);
      Row->SetCaption(Name);
      Row->SubItems()->Add(C->GetStringValue(TEwsContactItem::idxJobTitle));
      Row->SubItems()->Add(C->GetStringValue(TEwsContactItem::idxCompanyName));
      Row->SubItems()->Add(C->GetStringValue(TEwsContactItem::idxDepartment));
      Row->SubItems()->Add(M->GetStringValue(TEwsEmailAddressType::idxEmailAddress));
      Row->SubItems()->Add(FirstPhone(C));
    }
  } catch (...) {
    // The update lock is released on failure too, or the list would stop repainting.
    Items->EndUpdate();
    throw;
  }
  Items->EndUpdate();
  // Shown when there are matches but the result does not reach the last one.
  lblWarning->SetVisible(FSearchResult->GetCount() > 0 && !FSearchResult->GetIncludesLastItemInRange());
  SetActiveControl(lvSearchResult);
  // Preselects the first match, so Return or a row button can add it at once.
  if (Items->Count() > 0) lvSearchResult->SetSelected(Items->Item(0));
}

void TFrmAddressBookDialog::AddSelected(int Row) {
  TListItem* Sel = lvSearchResult->GetSelected();
  // Without a selection, a result or a matching row there is nothing to add, and the call returns
  // quietly.
  if (!Sel || !FSearchResult || Row < 0 || Row >= static_cast<int>(FButtonAssigments.size())) return;
  const TButtonAssignment& A = FButtonAssigments[static_cast<std::size_t>(Row)];
  // A reference to the array slot, so that a list created here is kept for the client and not just
  // for this call.
  IRef<IQvEWSRecipients>& List = FRecipients[KindIndex(A.Kind)];
  if (!List) List = Session()->CreateRecipients();
  IRef<IQvEWSResolution> R = FSearchResult->GetItem(Sel->Index());
  TEwsEmailAddressType* M = R->GetMailbox();
  IRef<IQvEWSRecipient> Rcpt = List->Add(M->GetStringValue(TEwsEmailAddressType::idxName));
  Rcpt->SetEmailAddress(M->GetStringValue(TEwsEmailAddressType::idxEmailAddress));
  Rcpt->SetRoutingType(M->GetStringValue(TEwsEmailAddressType::idxRoutingType));
  Rcpt->SetMailboxType(M->GetMailboxType());
  // The edit shows the text of the whole list, not only of the new entry.
  RowEdit(Row)->SetText(List->GetText());
}

void TFrmAddressBookDialog::btnSelectClick(TObject* Sender) {
  if (auto* C = dynamic_cast<TComponent*>(Sender)) AddSelected(static_cast<int>(C->GetTag()));
}

// Remembers the text on entry, for edtSelectOnExit to tell whether the user changed it.
void TFrmAddressBookDialog::edtSelectOnEnter(TObject* Sender) {
  if (auto* E = dynamic_cast<TEdit*>(Sender)) FOldValue = E->GetText();
}

void TFrmAddressBookDialog::edtSelectOnExit(TObject* Sender) {
  auto* E = dynamic_cast<TEdit*>(Sender);
  // Unchanged text is not written back, so recipients added from the matches keep the address and
  // types set in AddSelected.
  if (!E || E->GetText() == FOldValue) return;
  // A negative tag becomes a huge value here and is caught by the same bounds check.
  const auto Row = static_cast<std::size_t>(E->GetTag());
  if (Row >= FButtonAssigments.size()) return;
  IRef<IQvEWSRecipients>& List = FRecipients[KindIndex(FButtonAssigments[Row].Kind)];
  if (!List) List = Session()->CreateRecipients();
  List->SetText(E->GetText());
}

void TFrmAddressBookDialog::spdBtnGoClick(TObject*) { Search(edtUnresolvedEntry->GetText()); }

// A double click adds to the first row, whichever kind that is.
void TFrmAddressBookDialog::lvSearchResultDblClick(TObject*) {
  if (lvSearchResult->GetSelected() && !FButtonAssigments.empty()) AddSelected(0);
}

// The rows show search results, so their captions are not editable in place.
void TFrmAddressBookDialog::lvSearchResultEditing(TObject*, TListItem*, bool& AllowEdit) { AllowEdit = false; }

void TFrmAddressBookDialog::WndProc(TMessage& Message) {
  // Return in the search edit and the result list is the form's own key (FormKeyDown),
  // not the default button's.
  if (Message.Msg == CM_DIALOGKEY && Message.WParam == VK_RETURN) {
    TWinControl* Active = Screen()->ActiveControl();
    if (Active == edtUnresolvedEntry || Active == lvSearchResult) {
      // Zero reports the key as not handled; it then arrives as an ordinary key press and reaches
      // FormKeyDown through the key preview.
      Message.Result = 0;
      return;
    }
  }
  TQvEWSCountedForm::WndProc(Message);
}

// Return in the search edit starts a search. In the result list it works in two steps: the first
// adds the selected match to row 0, the next one confirms the dialog. Moving with the arrows
// starts over, so from a clear flag Return, Down, Return adds two matches and a further Return
// closes with OK.
void TFrmAddressBookDialog::FormKeyDown(TObject*, Word& Key, TShiftState) {
  TWinControl* Active = Screen()->ActiveControl();
  if (Key == VK_RETURN && Active == edtUnresolvedEntry) {
    Search(edtUnresolvedEntry->GetText());
    lvSearchResult->SetFocus();
    // Zero marks the key as used, so the focused control does not get it as well.
    Key = 0;
  } else if (Key == VK_RETURN && Active == lvSearchResult) {
    Key = 0;
    if (FNextEnterIsOK) {
      SetModalResult(mrOk);
    } else {
      AddSelected(0);
      FNextEnterIsOK = true;
    }
  } else if ((Key == VK_UP || Key == VK_DOWN) && Active == lvSearchResult) {
    FNextEnterIsOK = false;
  }
}

// Hiding keeps the form alive, so the client can still read the lists after it is closed.
void TFrmAddressBookDialog::FormClose(TObject*, TCloseAction& Action) { Action = caHide; }

IRef<IQvEWSAddressBookDialog> DoCreateAddressBookDialog(TComponent* AOwner, TQvEWSBaseSession* ASession) {
  auto* F = new TFrmAddressBookDialog(AOwner, ASession);
  // The count is 0 after the constructor. Taking the reference before AfterConstruction keeps a
  // reference taken and dropped in there from freeing the form.
  IRef<IQvEWSAddressBookDialog> R(F);
  F->AfterConstruction();
  return R;
}

}  // namespace qv
