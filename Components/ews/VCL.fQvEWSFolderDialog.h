// The folder dialog: the session's message stores in a combo box and the folders of the
// chosen store as a tree filled one level at a time, when a node is first expanded.
// Which folders show is decided by their folder type and distinguished name against
// the display flags. The client holds the dialog as IQvEWSFolderDialog; the last
// release frees it.
#pragma once

#include "Components/ews/VCL.fQvEWSCountedForm.h"
#include "Packages/ews/uQvEWSSession.h"
#include "Platform/vcl/ComCtrls.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/ImgList.h"
#include "Platform/vcl/StdCtrls.h"

#include <memory>
#include <string>

namespace qv {

/// What a folder node holds (the root node holds none).
struct TQvFolderInfo {
  IRef<IQvEWSMsgStore> MsgStore;
  TItemId FolderID;
  std::string FolderName;
};
using PQvFolderInfo = TQvFolderInfo*;

class TFrmQvEWSFolderDialog final : public TQvEWSCountedForm, public virtual IQvEWSFolderDialog {
public:
  /// Raises EInvalidCast when ASession is not a TQvEWSCustomSession.
  explicit TFrmQvEWSFolderDialog(TQvEWSBaseSession* ASession);
  ~TFrmQvEWSFolderDialog() override;

  // IQvEWSFolderDialog
  [[nodiscard]] TItemId GetFolderId() override { return FFolderId; }
  [[nodiscard]] std::string GetFolderName() override { return FFolderName; }
  [[nodiscard]] std::string GetMsgStore() override { return CmbBxMsgStores->GetText(); }
  [[nodiscard]] std::string GetTitle() override { return GetCaption(); }
  [[nodiscard]] TQvEWSFolderDialogDisplayTypes* GetFolderTypes() override { return FFolderTypes.get(); }
  [[nodiscard]] bool GetAllowSelectMsgStore() override { return CmbBxMsgStores->GetEnabled(); }
  void SetMsgStore(std::string_view Value) override;
  void SetTitle(std::string_view Value) override { SetCaption(Value); }
  void SetFolderTypes(TQvEWSFolderDialogDisplayTypes* Value) override { FFolderTypes->Assign(Value); }
  void SetAllowSelectMsgStore(bool Value) override { CmbBxMsgStores->SetEnabled(Value); }
  Integer ShowModal() override { return TQvEWSCountedForm::ShowModal(); }

  void CmbBxMsgStoresChange(TObject* Sender);
  void tvFoldersChange(TObject* Sender, TTreeNode* Node);
  void tvFoldersExpanding(TObject* Sender, TTreeNode* Node, bool& AllowExpansion);
  void FormClose(TObject* Sender, TCloseAction& Action);

  TPanel* pnlHeader;
  TLabel* lblMsgStores;
  TComboBox* CmbBxMsgStores;
  TTreeView* tvFolders;
  TImageList* tvImages;
  TPanel* pnlFolder;
  TLabel* lblFolder;
  TEdit* EdtFolderName;
  TPanel* pnlFooter;
  TButton* BtnCancel;
  TButton* BtnOk;

private:
  void ParseFolder(const IRef<IQvEWSMsgStore>& AMsgStore, const IRef<IQvEWSFolder>& AFolder, TTreeNode* ANode);
  void ClearTreeView();
  void Notification(TComponent* AComponent, TOperation Operation) override;
  [[nodiscard]] TQvEWSCustomSession* Session() const;
  TQvEWSCustomSession* FSession;
  std::string FMsgStore;
  std::unique_ptr<TQvEWSFolderDialogDisplayTypes> FFolderTypes;
  TItemId FFolderId;
  std::string FFolderName;
};

/// The client's CreateFolderDialog: a new dialog held by the returned reference.
[[nodiscard]] IRef<IQvEWSFolderDialog> DoCreateFolderDialog(TQvEWSBaseSession* ASession);

}  // namespace qv
