/*
 * Lets the user pick a message store and then a folder from a tree that is loaded one level at a
 * time. Choosing a store clears the tree and reads the folders below its root; expanding a node
 * reads that node's children through ParseFolder, which also applies the display flags. Each
 * folder node owns a TQvFolderInfo through its data pointer, while the root node has none and the
 * handlers pass over it. Selecting a node copies its id and name into the form, so the choice
 * outlives the tree.
 */
#include "Components/ews/VCL.fQvEWSFolderDialog.h"

#include "Components/ews/VCL.fQvEWSImages_Impl.h"
#include "Components/ews/uQvEWSForms_Impl.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

namespace {

using DF = TDistinguishedFolderIdName;

// A null session fails the cast as well, so the dialog cannot be built without a usable session.
TQvEWSCustomSession* CustomSession(TQvEWSBaseSession* ASession) {
  auto* S = dynamic_cast<TQvEWSCustomSession*>(ASession);
  if (!S) throw EInvalidCast("Invalid class typecast");
  return S;
}

// The flag that decides over a distinguished folder; nullptr hides it whatever the
// flags say (drafts, the root, junk mail, ...).
const bool* DistinguishedFlag(const TQvEWSFolderDialogDisplayTypes& T, int Name) {
  switch (static_cast<DF>(Name)) {
    case DF::calendar: return &T.ShowCalendarFolders;
    case DF::contacts: return &T.ShowContactFolders;
    case DF::deleteditems: return &T.ShowDeletedItems;
    case DF::inbox: return &T.ShowInbox;
    case DF::journal: return &T.ShowJournal;
    case DF::notes: return &T.ShowNotes;
    case DF::outbox: return &T.ShowOutbox;
    case DF::sentitems: return &T.ShowSentItems;
    case DF::tasks: return &T.ShowTaskFolders;
    case DF::searchfolders: return &T.ShowSearchFolders;
    default: return nullptr;
  }
}

// Kinds without a flag of their own, such as mail folders, fall under the generic flag.
bool TypeFlag(const TQvEWSFolderDialogDisplayTypes& T, TQvEWSFolderType Type) {
  switch (Type) {
    case TQvEWSFolderType::CalendarFolder: return T.ShowCalendarFolders;
    case TQvEWSFolderType::ContactsFolder: return T.ShowContactFolders;
    case TQvEWSFolderType::SearchFolder: return T.ShowSearchFolders;
    case TQvEWSFolderType::TasksFolder: return T.ShowTaskFolders;
    default: return T.ShowGenericFolders;
  }
}

// Name is the distinguished folder's ordinal, -1 for none.
int FolderImage(TQvEWSFolderType Type, int Name) {
  // The type decides first and the distinguished name only for the remaining types. The numbers
  // are positions in the list that QvEWSAddFolderImages fills, so both must keep the same order; 3
  // serves search folders and folders without an image of their own.
  switch (Type) {
    case TQvEWSFolderType::CalendarFolder: return 0;
    case TQvEWSFolderType::ContactsFolder: return 2;
    case TQvEWSFolderType::SearchFolder: return 3;
    case TQvEWSFolderType::TasksFolder: return 10;
    default: break;
  }
  switch (static_cast<DF>(Name)) {
    case DF::calendar: return 0;
    case DF::contacts: return 2;
    case DF::deleteditems: return 11;
    case DF::inbox: return 4;
    case DF::journal: return 5;
    case DF::notes: return 6;
    case DF::outbox: return 7;
    case DF::sentitems: return 9;
    case DF::tasks: return 10;
    default: return 3;
  }
}

void SetImage(TTreeNode* N, int Index) {
  N->SetImageIndex(Index);
  N->SetStateIndex(Index);
  // The same image as in the normal state, so the icon does not change when the node is selected.
  N->SetSelectedIndex(Index);
}

}  // namespace

// The form has no owner, so its life depends on the references alone. The stores are listed here,
// but no folder is read yet.
TFrmQvEWSFolderDialog::TFrmQvEWSFolderDialog(TQvEWSBaseSession* ASession)
    : TQvEWSCountedForm(nullptr), FSession(CustomSession(ASession)),
      FFolderTypes(std::make_unique<TQvEWSFolderDialogDisplayTypes>()) {
  SetName("FrmQvEWSFolderDialog");
  SetText("Select a folder...");
  SetBorderStyle(bsDialog);
  SetBounds(0, 0, 437, 355);
  SetPosition(poOwnerFormCenter);
  OnClose = [this](TObject* S, TCloseAction& A) { FormClose(S, A); };
  FSession->FreeNotification(this);

  pnlHeader = detail::Make<TPanel>(this, this, "pnlHeader", 0, 0, 437, 41);
  pnlHeader->SetBevelOuter(bvNone);
  lblMsgStores = detail::Make<TLabel>(this, pnlHeader, "lblMsgStores", 8, 14, 0, 0);
  lblMsgStores->SetText("Messagestores");
  CmbBxMsgStores = detail::Make<TComboBox>(this, pnlHeader, "CmbBxMsgStores", 96, 10, 333, 21);

  tvImages = new TImageList(this);
  tvImages->SetName("tvImages");
  QvEWSAddFolderImages(tvImages);
  tvFolders = detail::Make<TTreeView>(this, this, "tvFolders", 8, 41, 421, 240);
  tvFolders->SetImages(tvImages);
  tvFolders->SetIndent(24);
  tvFolders->SetReadOnly(true);
  tvFolders->OnChange = [this](TObject* S, TTreeNode* N) { tvFoldersChange(S, N); };
  // Children are fetched on expansion, which keeps a large store from being read as a whole.
  tvFolders->OnExpanding = [this](TObject* S, TTreeNode* N, bool& A) { tvFoldersExpanding(S, N, A); };

  pnlFolder = detail::Make<TPanel>(this, this, "pnlFolder", 0, 281, 437, 33);
  pnlFolder->SetBevelOuter(bvNone);
  lblFolder = detail::Make<TLabel>(this, pnlFolder, "lblFolder", 8, 10, 0, 0);
  lblFolder->SetText("Folder");
  EdtFolderName = detail::Make<TEdit>(this, pnlFolder, "EdtFolderName", 96, 6, 333, 21);

  pnlFooter = detail::Make<TPanel>(this, this, "pnlFooter", 0, 314, 437, 41);
  pnlFooter->SetBevelOuter(bvNone);
  BtnOk = detail::Make<TButton>(this, pnlFooter, "BtnOk", 437 - 8 - 75 - 8 - 75, 8, 75, 25);
  BtnOk->SetText("OK");
  BtnOk->SetModalResult(mrOk);
  BtnCancel = detail::Make<TButton>(this, pnlFooter, "BtnCancel", 437 - 8 - 75, 8, 75, 25);
  BtnCancel->SetText("Cancel");
  BtnCancel->SetModalResult(mrCancel);

  TQvEWSMsgStores* Stores = FSession->GetMsgStores();
  for (int I = 0; I < Stores->Count(); ++I) CmbBxMsgStores->Items()->Add(Stores->GetName(I));
  // Chosen before the change handler is attached: the tree waits for a store choice.
  CmbBxMsgStores->SetItemIndex(CmbBxMsgStores->Items()->IndexOf(FSession->GetDefaultMsgStore()));
  // From here on a choice by the user loads the tree.
  CmbBxMsgStores->OnChange = [this](TObject* S) { CmbBxMsgStoresChange(S); };
  SetActiveControl(tvFolders);
  EndConstruction();
}

// The tree does not free the records behind its nodes, so this has to run while the tree still
// exists.
TFrmQvEWSFolderDialog::~TFrmQvEWSFolderDialog() { ClearTreeView(); }

// Raises an error once Notification has cleared the pointer, so a dialog that outlives its session
// fails cleanly.
TQvEWSCustomSession* TFrmQvEWSFolderDialog::Session() const {
  if (!FSession) throw EInvalidOperation("The session of the folder dialog is gone");
  return FSession;
}

void TFrmQvEWSFolderDialog::Notification(TComponent* AComponent, TOperation Operation) {
  TQvEWSCountedForm::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FSession) FSession = nullptr;
}

// Selects the store and loads its folders. The change handler is detached meanwhile and then
// called directly, so the tree is loaded once, even if the item was already selected.
void TFrmQvEWSFolderDialog::SetMsgStore(std::string_view Value) {
  FMsgStore = std::string(Value);
  auto Handler = std::move(CmbBxMsgStores->OnChange);
  // A moved-from handler has no defined content, so it is emptied explicitly.
  CmbBxMsgStores->OnChange = nullptr;
  const int I = CmbBxMsgStores->Items()->IndexOf(Value);
  CmbBxMsgStores->SetItemIndex(I);
  CmbBxMsgStores->OnChange = std::move(Handler);
  CmbBxMsgStoresChange(CmbBxMsgStores);
}

void TFrmQvEWSFolderDialog::CmbBxMsgStoresChange(TObject*) {
  TQvEWSCustomSession* S = Session();
  const std::string Text = CmbBxMsgStores->GetText();
  // Opened before the tree is touched: if this fails, the folders shown so far stay.
  IRef<IQvEWSMsgStore> Store = Text == S->GetDefaultMsgStore() ? S->OpenDefaultMsgStore() : S->OpenMsgStore(Text);
  const TCursor OldCursor = Screen()->GetCursor();
  Screen()->SetCursor(crHourGlass);
  TTreeNodes* Items = tvFolders->Items();
  Items->BeginUpdate();
  try {
    ClearTreeView();
    IRef<IQvEWSFolder> Root = Store->OpenDistinguishedFolder(TDistinguishedFolderIdName::msgfolderroot, "");
    // This node gets no data, which is how the change and expand handlers recognise that it is not
    // a folder to choose or load.
    TTreeNode* Node = Items->AddChild(nullptr, FMsgStore);
    SetImage(Node, 8);
    ParseFolder(Store, Root, Node);
    // False opens this level only; true would expand the levels below as well and so load them.
    Node->Expand(false);
  } catch (...) {
    // The update lock and the cursor are restored on failure too, before the error goes on to the
    // caller.
    Items->EndUpdate();
    Screen()->SetCursor(OldCursor);
    throw;
  }
  Items->EndUpdate();
  Screen()->SetCursor(OldCursor);
}

// Adds the visible child folders of AFolder below ANode, one level deep. The table supplies the
// ids, the distinguished names and the child counts; each folder is opened for its type and
// display name. A hidden folder gets no node, so its subfolders cannot be reached either.
void TFrmQvEWSFolderDialog::ParseFolder(const IRef<IQvEWSMsgStore>& AMsgStore, const IRef<IQvEWSFolder>& AFolder,
                                        TTreeNode* ANode) {
  IRef<IQvEWSTable> Table = AFolder->GetChildFolders();
  Table->GetFields()->Add(FLD_FOLDER_FOLDERID);
  Table->GetFields()->Add(FLD_FOLDER_DISPLAYNAME);
  Table->GetFields()->Add(FLD_FOLDER_CHILDFOLDERCOUNT);
  Table->GetFields()->Add(FLD_FOLDER_DISTINGUISHEDFOLDERID);
  Table->Open();
  Table->First();
  for (; !Table->Eof(); Table->Next()) {
    IRef<IQvEWSFolder> Folder = AMsgStore->OpenFolder(Table->GetField(FLD_FOLDER_FOLDERID)->GetAsFolderId());
    const TQvEWSFolderType Type = Folder->GetFolderType();
    // Ordinary folders have no distinguished name; -1 keeps them out of the second check below.
    const int Name = Table->HasValue(FLD_FOLDER_DISTINGUISHEDFOLDERID)
                         ? Table->GetField(FLD_FOLDER_DISTINGUISHEDFOLDERID)->GetAsInteger()
                         : -1;
    // A distinguished folder needs two flags, that of its type and its own. An inbox of a generic
    // type shows only if ShowGenericFolders and ShowInbox are both set; drafts have no flag of
    // their own and stay hidden.
    bool Shown = TypeFlag(*FFolderTypes, Type);
    if (Shown && Name >= 0) {
      const bool* Flag = DistinguishedFlag(*FFolderTypes, Name);
      Shown = Flag && *Flag;
    }
    if (!Shown) continue;

    // Held by the smart pointer until the node has it, so a failure while adding the node does not
    // leak the record.
    auto Info = std::make_unique<TQvFolderInfo>(TQvFolderInfo{AMsgStore, Folder->GetFolderId(), Folder->GetDisplayName()});
    TTreeNode* Node = tvFolders->Items()->AddChild(ANode, Info->FolderName);
    Node->SetData(Info.get());
    TQvFolderInfo* I = Info.release();  // the node holds it now
    SetImage(Node, FolderImage(Type, Name));
    // Shows the expand button without reading the children. The count includes folders that the
    // flags will hide.
    Node->SetHasChildren(Table->GetField(FLD_FOLDER_CHILDFOLDERCOUNT)->GetAsInteger() > 0);
    // Restores an earlier choice when its level is loaded. The data must be set by now, because
    // selecting the node runs tvFoldersChange, which reads it.
    if (I->FolderID.Id == FFolderId.Id) Node->SetSelected(true);
  }
}

void TFrmQvEWSFolderDialog::tvFoldersExpanding(TObject*, TTreeNode* Node, bool& AllowExpansion) {
  AllowExpansion = true;
  auto* Info = static_cast<PQvFolderInfo>(Node->GetData());
  // Nodes that already have children are not read again, so collapsing and reopening costs no
  // request.
  if (!Info || Node->Count() > 0) return;
  IRef<IQvEWSFolder> Folder = Info->MsgStore->OpenFolder(Info->FolderID);
  ParseFolder(Info->MsgStore, Folder, Node);
  // If the flags hid all the children, the button is taken away. A folder with a child count of 2
  // and both hidden ends up here.
  if (Node->Count() == 0) Node->SetHasChildren(false);
}

void TFrmQvEWSFolderDialog::tvFoldersChange(TObject*, TTreeNode* Node) {
  auto* Info = Node ? static_cast<PQvFolderInfo>(Node->GetData()) : nullptr;
  // The root node, or no node at all, leaves the last chosen folder as it was.
  if (!Info) return;
  EdtFolderName->SetText(Info->FolderName);
  FFolderId = Info->FolderID;
  FFolderName = Info->FolderName;
}

// Frees the records before the nodes. GetNext walks the whole tree, children of collapsed nodes
// included, so no level is missed.
void TFrmQvEWSFolderDialog::ClearTreeView() {
  TTreeNodes* Items = tvFolders->Items();
  for (TTreeNode* N = Items->GetFirstNode(); N; N = N->GetNext()) {
    delete static_cast<PQvFolderInfo>(N->GetData());
    // Clearing the nodes can report a selection change; with null data tvFoldersChange returns
    // instead of reading a freed record.
    N->SetData(nullptr);
  }
  Items->Clear();
}

// The hidden form stays alive, so the chosen folder can be read after closing; the last release
// frees it.
void TFrmQvEWSFolderDialog::FormClose(TObject*, TCloseAction& Action) { Action = caHide; }

IRef<IQvEWSFolderDialog> DoCreateFolderDialog(TQvEWSBaseSession* ASession) {
  auto* F = new TFrmQvEWSFolderDialog(ASession);
  // Taken before AfterConstruction, since the count is 0 here and a passing reference would
  // otherwise free the form.
  IRef<IQvEWSFolderDialog> R(F);
  F->AfterConstruction();
  return R;
}

}  // namespace qv
