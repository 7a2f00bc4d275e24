// The address book: the user searches the directory and the contacts with the client's
// name resolution, sees the matches in a list and adds them to up to three recipient
// lists (To, CC, BCC) that the client reads back. The client holds the dialog as
// IQvEWSAddressBookDialog; the last release frees it, and an owner that goes first
// leaves it to the references (see TQvEWSCountedForm).
#pragma once

#include "Components/ews/VCL.fQvEWSCountedForm.h"
#include "Packages/ews/uQvEWSSession.h"
#include "Platform/vcl/Buttons.h"
#include "Platform/vcl/ComCtrls.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/StdCtrls.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TFrmAddressBookDialog final : public TQvEWSCountedForm, public virtual IQvEWSAddressBookDialog {
public:
  TFrmAddressBookDialog(TComponent* AOwner, TQvEWSBaseSession* ASession);
  ~TFrmAddressBookDialog() override;

  // IQvEWSAddressBookDialog
  [[nodiscard]] std::string GetTitle() override { return GetCaption(); }
  [[nodiscard]] TSearchScope GetSearchScope() override;
  [[nodiscard]] TQvEWSAddressBookDialogButtons GetButtons() override { return FButtons; }
  [[nodiscard]] std::string GetButtonName(TQvEWSAddressBookDialogButton Idx) override;
  [[nodiscard]] TQvEWSAddressBookDialogButton GetDefaultButton() override { return FDefaultButton; }
  [[nodiscard]] IRef<IQvEWSRecipients> GetRecipients(TQvEWSAddressBookDialogButton Idx) override;
  void SetTitle(std::string_view Value) override { SetCaption(Value); }
  void SetSearchScope(TSearchScope Value) override;
  void SetButtons(TQvEWSAddressBookDialogButtons Value) override { FButtons = Value; }
  void SetButtonName(TQvEWSAddressBookDialogButton Idx, std::string_view Value) override;
  /// OK stops being the default button; the row button of Value becomes it.
  void SetDefaultButton(TQvEWSAddressBookDialogButton Value) override;
  void SetRecipients(TQvEWSAddressBookDialogButton Idx, const IRef<IQvEWSRecipients>& Value) override;
  Integer ShowModal() override { return TQvEWSCountedForm::ShowModal(); }

  /// Resolves the trimmed entry ("smtp:" when empty) and lists the matches.
  void Search(std::string_view AUnresolvedEntry);
  void WndProc(TMessage& Message) override;

  void FormShow(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void FormKeyDown(TObject* Sender, Word& Key, TShiftState Shift);
  void spdBtnGoClick(TObject* Sender);
  void btnSelectClick(TObject* Sender);
  void edtSelectOnEnter(TObject* Sender);
  void edtSelectOnExit(TObject* Sender);
  void lvSearchResultDblClick(TObject* Sender);
  void lvSearchResultEditing(TObject* Sender, TListItem* Item, bool& AllowEdit);

  TLabel* lblSearch;
  TEdit* edtUnresolvedEntry;
  TSpeedButton* spdBtnGo;
  TLabel* lblAddressBook;
  TComboBox* cmbBoxSearchScope;
  TListView* lvSearchResult;
  TPanel* pnlSelection;
  TButton* btnOne;
  TButton* btnTwo;
  TButton* btnThree;
  TEdit* edtOne;
  TEdit* edtTwo;
  TEdit* edtThree;
  TPanel* pnlFooter;
  TLabel* lblWarning;
  TButton* btnCancel;
  TButton* btnOK;

private:
  struct TButtonAssignment {
    TQvEWSAddressBookDialogButton Kind;
    std::string Caption;
  };
  [[nodiscard]] TQvEWSCustomSession* Session() const;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  [[nodiscard]] TButton* RowButton(int Row) const;
  [[nodiscard]] TEdit* RowEdit(int Row) const;
  /// Adds the selected match to the recipient list of assignment row Row.
  void AddSelected(int Row);
  void LayoutRows(int Rows);

  bool FNextEnterIsOK = false;
  TQvEWSBaseSession* FSession;
  TQvEWSAddressBookDialogButtons FButtons{abdbTo, abdbCC, abdbBCC};
  std::array<std::string, 3> FButtonNames;
  TQvEWSAddressBookDialogButton FDefaultButton = abdbTo;
  std::array<IRef<IQvEWSRecipients>, 3> FRecipients;
  std::vector<TButtonAssignment> FButtonAssigments;
  IRef<IQvEWSResolutionSet> FSearchResult;
  std::string FOldValue;
};

/// The client's CreateAddressBookDialog: a new dialog held by the returned reference.
[[nodiscard]] IRef<IQvEWSAddressBookDialog> DoCreateAddressBookDialog(TComponent* AOwner,
                                                                      TQvEWSBaseSession* ASession);

}  // namespace qv
