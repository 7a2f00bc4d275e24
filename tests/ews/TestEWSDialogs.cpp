// The address book, folder and properties dialogs driven by the client stand-in.
#include "Components/common/uQvObjects.h"
#include "Components/ews/VCL.fQvEWSAddressbookDialog.h"
#include "Components/ews/VCL.fQvEWSFolderDialog.h"
#include "Components/ews/VCL.fQvEWSProperties.h"
#include "Packages/ews/uQvEWSServer.h"
#include "Packages/ews/uQvEWSSession.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/vcl/Clipbrd.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

using DF = TDistinguishedFolderIdName;

// Screenshots of the dialogs go to the build folder.
void Shot(TControl* C, const std::string& Name) {
  std::filesystem::create_directories(QV_SHOT_DIR);
  C->SaveToPNG(std::string(QV_SHOT_DIR) + "/" + Name + ".png");
}

// Runs A once, on the form that becomes active next (a modal form is active before its
// loop runs, so what A queues or does happens inside the loop).
struct TOnModal {
  explicit TOnModal(std::function<void(TCustomForm*)> A) {
    Screen()->OnActiveFormChange = [this, A](TObject*) {
      TCustomForm* F = Screen()->GetActiveForm();
      if (!F || Done) return;
      Done = true;
      A(F);
    };
  }
  ~TOnModal() { Screen()->OnActiveFormChange = nullptr; }
  bool Done = false;
};

struct TEWSDialogs : testing::Test {
  TQvEWSServer& Srv = QvEWSServer();
  std::unique_ptr<TQvEWSCustomSession> Session;
  TQvEWSStoreData* Ann = nullptr;
  void SetUp() override {
    Srv.Clear();
    Srv.AddServiceUrl("https://mail.test/ews/exchange.asmx");
    Ann = Srv.AddMsgStore("ann@corp.test", "Ann");
    Srv.AddMsgStore("shared@corp.test", "Shared")->AddStandardFolders();
    Session = std::make_unique<TQvEWSCustomSession>(nullptr);
    Session->SetServiceUrl("https://mail.test/ews/exchange.asmx");
    Session->GetCredentials()->SetUserName("corp\\ann");
    Session->GetCredentials()->SetPassword("pw");
    Session->GetAdditionalMailboxes()->Add("shared@corp.test");
    Clipboard()->SetAsText("");
  }
  void TearDown() override {
    Session.reset();
    Srv.Clear();
  }
};

// ---------------------------------------------------------------------------
// Properties dialog
// ---------------------------------------------------------------------------
TQvEWSFieldDef Def(std::string_view Element) {
  TQvEWSFieldDef D;
  D.ElementShortName = EWSStrToShortName(Element);
  return D;
}

IRef<TQvEWSPropObject> SampleProps() {
  IRef<TQvEWSPropObject> P(new TQvEWSPropObject);
  P->AddProp("Subject", Def("Subject"))->SetAsString("Hello");
  P->AddProp("size", Def("Size"))->SetAsInteger(1234);
  TQvEWSFieldDef ById = Def("ExtendedProperty");
  ById.Extended = true;
  ById.PropertyId = 0x8005;
  ById.HasPropertySetId = true;
  ById.PropertySetId = TGUID::Create("{00062004-0000-0000-C000-000000000046}");
  P->AddProp("FileAs", ById)->SetAsString("Doe, John");
  TQvEWSFieldDef ByName = Def("ExtendedProperty");
  ByName.Extended = true;
  ByName.PropertyName = EWSStrToShortName("Keywords");
  ByName.DistinguishedPropertySetId = EWSStrToShortName("PublicStrings");
  P->AddProp("Categories", ByName)->SetAsBoolean(true);
  P->AddProp("Body", Def("Body"))->SetAsString("text");
  P->AddProp("body", Def("Body"))->SetAsString("TEXT");
  return P;
}

std::vector<std::string> Column(TListView* LV, int Index) {
  std::vector<std::string> R;
  for (int I = 0; I < LV->Items()->Count(); ++I) {
    TListItem* It = LV->Items()->Item(I);
    R.push_back(Index == 0 ? It->GetCaption()
                           : (Index - 1 < It->SubItems()->Count() ? It->SubItems()->Strings(Index - 1) : "<none>"));
  }
  return R;
}

TEST_F(TEWSDialogs, PropertiesListSortsByEveryColumnAscending) {
  TFrmQvEWSProperties F(nullptr);
  IRef<TQvEWSPropObject> P = SampleProps();
  F.SetPropObj(IRef<IQvEWSPropObject>(P.get()));
  TListView* LV = F.lvProps;
  // Sorted by name; "Body" and "body" compare equal and keep their order.
  EXPECT_EQ(Column(LV, 0), (std::vector<std::string>{"Body", "body", "Categories", "FileAs", "size", "Subject"}));
  EXPECT_EQ(Column(LV, 1), (std::vector<std::string>{"Body", "Body", "ExtendedProperty", "ExtendedProperty", "Size",
                                                     "Subject"}));
  EXPECT_EQ(Column(LV, 2), (std::vector<std::string>{"string", "string", "Boolean", "string", "Integer", "string"}));
  EXPECT_EQ(Column(LV, 3), (std::vector<std::string>{"text", "TEXT", "True", "Doe, John", "1234", "Hello"}));
  EXPECT_EQ(Column(LV, 4), (std::vector<std::string>{"", "", "Keywords", "32773", "", ""}));
  EXPECT_EQ(Column(LV, 5), (std::vector<std::string>{"", "", "PublicStrings", "{00062004-0000-0000-C000-000000000046}",
                                                     "", ""}));

  // A header click sorts by that column; the same click again sorts the same way.
  F.Show();
  const int Y = 3;
  QvSimulateClick(LV, 80 + 150 + 10, Y);  // Type
  EXPECT_EQ(F.GetSortIndex(), 2);
  const auto ByType = Column(LV, 0);
  EXPECT_EQ(ByType, (std::vector<std::string>{"Categories", "size", "Body", "body", "FileAs", "Subject"}));
  QvSimulateClick(LV, 80 + 150 + 10, Y);
  EXPECT_EQ(Column(LV, 0), ByType);
  QvSimulateClick(LV, 80 + 150 + 70 + 10, Y);  // Value
  EXPECT_EQ(Column(LV, 3), (std::vector<std::string>{"1234", "Doe, John", "Hello", "text", "TEXT", "True"}));
}

TEST_F(TEWSDialogs, PropertiesCopyIsAlignedTextOfTheSelectedRows) {
  TFrmQvEWSProperties F(nullptr);
  IRef<TQvEWSPropObject> P = SampleProps();
  F.SetPropObj(IRef<IQvEWSPropObject>(P.get()));

  Clipboard()->SetAsText("old");
  F.BtnToClibBrdClick(nullptr);
  EXPECT_EQ(Clipboard()->GetAsText(), "");  // nothing selected

  // Selected rows in list order, whatever the order of selecting.
  F.lvProps->Items()->Item(3)->SetSelected(true);  // FileAs
  F.lvProps->Items()->Item(2)->SetSelected(true);  // Categories
  F.btnCopy->Click();
  EXPECT_EQ(Clipboard()->GetAsText(),
            "Categories                               - ExtendedProperty - True            - Keywords             - Boolean \r\n"
            "FileAs                                   - ExtendedProperty - Doe, John       - 32773                - string \r\n");

  // An empty object: an empty list and an empty clipboard.
  IRef<TQvEWSPropObject> None(new TQvEWSPropObject);
  F.SetPropObj(IRef<IQvEWSPropObject>(None.get()));
  EXPECT_EQ(F.lvProps->Items()->Count(), 0);
  Clipboard()->SetAsText("old");
  F.BtnToClibBrdClick(nullptr);
  EXPECT_EQ(Clipboard()->GetAsText(), "");
}

TEST_F(TEWSDialogs, PropertiesUnreadableValuesAndRows) {
  IRef<TQvEWSPropObject> P(new TQvEWSPropObject);
  TQvEWSFieldDef Ext = Def("ExtendedProperty");
  Ext.Extended = true;
  Ext.PropertyId = 7;
  P->AddProp("Broken", Ext)->SetAsString("x");
  P->AddProp("NoValue", Ext)->SetAsInteger(5);
  P->AddProp("Fine", Def("Fine"))->SetAsString("ok");
  P->FindProp("Broken")->SetReadError("cannot read");
  P->FindProp("NoValue")->SetValueReadError("cannot read the value");
  TFrmQvEWSProperties F(nullptr);
  // A value that fails shows "AValue" without id and set; a type that fails leaves the
  // row with its names only; the rest of the list fills.
  F.SetPropObj(IRef<IQvEWSPropObject>(P.get()));
  EXPECT_EQ(Column(F.lvProps, 0), (std::vector<std::string>{"Broken", "Fine", "NoValue"}));
  EXPECT_EQ(Column(F.lvProps, 1), (std::vector<std::string>{"ExtendedProperty", "Fine", "ExtendedProperty"}));
  EXPECT_EQ(Column(F.lvProps, 2), (std::vector<std::string>{"<none>", "string", "Integer"}));
  EXPECT_EQ(Column(F.lvProps, 3), (std::vector<std::string>{"<none>", "ok", "AValue"}));
  EXPECT_EQ(Column(F.lvProps, 4), (std::vector<std::string>{"<none>", "", "<none>"}));

  // Sorting and copying read missing columns as empty.
  F.lvPropsColumnClick(nullptr, F.lvProps->Columns()->Items(3));
  EXPECT_EQ(Column(F.lvProps, 0), (std::vector<std::string>{"Broken", "NoValue", "Fine"}));
  F.lvProps->SelectAll();
  F.BtnToClibBrdClick(nullptr);
  EXPECT_EQ(Clipboard()->GetAsText(),
            "Broken                                   - ExtendedProperty -                 -                      -  \r\n"
            "NoValue                                  - ExtendedProperty - AValue          -                      - Integer \r\n"
            "Fine                                     - Fine            - ok              -                      - string \r\n");
}

TEST_F(TEWSDialogs, ShowPropertiesHookRunsTheModalFormAndEscapeCloses) {
  ASSERT_NE(ShowProperties, nullptr);
  IRef<TQvEWSPropObject> P = SampleProps();
  int Rows = -1;
  TOnModal Answer([&](TCustomForm* F) {
    auto* Dlg = dynamic_cast<TFrmQvEWSProperties*>(F);
    ASSERT_NE(Dlg, nullptr);
    Rows = Dlg->lvProps->Items()->Count();
    Dlg->lvProps->SetSelected(Dlg->lvProps->Items()->Item(0));
    Shot(Dlg, "ews_properties");
    QvSimulateKey(VK_ESCAPE);
  });
  const int Forms = Screen()->FormCount();
  ShowProperties(IRef<IQvEWSPropObject>(P.get()));
  EXPECT_EQ(Rows, 6);
  EXPECT_EQ(Screen()->FormCount(), Forms);  // freed after the call
}

// ---------------------------------------------------------------------------
// Folder dialog
// ---------------------------------------------------------------------------
// Ann's store: a generic folder with children, distinguished folders of each kind,
// folders that are never shown, and a folder whose children are all hidden.
struct TFolderDialogs : TEWSDialogs {
  TQvEWSFolderData* Inbox = nullptr;
  TQvEWSFolderData* Projects = nullptr;
  void SetUp() override {
    TEWSDialogs::SetUp();
    TQvEWSFolderData* R = Ann->Root.get();
    Inbox = R->AddFolder("Inbox", TQvEWSFolderType::Folder, static_cast<int>(DF::inbox));
    Projects = Inbox->AddFolder("Projects");
    Projects->AddFolder("Alpha");
    R->AddFolder("Drafts", TQvEWSFolderType::Folder, static_cast<int>(DF::drafts));
    R->AddFolder("Junk", TQvEWSFolderType::Folder, static_cast<int>(DF::junkemail));
    R->AddFolder("Calendar", TQvEWSFolderType::CalendarFolder, static_cast<int>(DF::calendar));
    R->AddFolder("Contacts", TQvEWSFolderType::ContactsFolder, static_cast<int>(DF::contacts));
    R->AddFolder("Tasks", TQvEWSFolderType::TasksFolder, static_cast<int>(DF::tasks));
    R->AddFolder("Sent", TQvEWSFolderType::Folder, static_cast<int>(DF::sentitems));
    R->AddFolder("Journal", TQvEWSFolderType::Folder, static_cast<int>(DF::journal));
    R->AddFolder("Finder", TQvEWSFolderType::SearchFolder, static_cast<int>(DF::searchfolders))
        ->AddFolder("Saved search", TQvEWSFolderType::SearchFolder);
    R->AddFolder("Archive")->AddFolder("Old drafts", TQvEWSFolderType::Folder, static_cast<int>(DF::drafts));
    R->AddFolder("Plans", TQvEWSFolderType::TasksFolder);
  }
  IRef<IQvEWSFolderDialog> Create() { return DoCreateFolderDialog(Session.get()); }
  static TFrmQvEWSFolderDialog* Form(const IRef<IQvEWSFolderDialog>& D) {
    return dynamic_cast<TFrmQvEWSFolderDialog*>(D.get());
  }
  // "name:image+" per shown node, depth by dots; "+" for an expand button.
  static std::string Tree(TFrmQvEWSFolderDialog* F) {
    std::string S;
    for (TTreeNode* N = F->tvFolders->Items()->GetFirstNode(); N; N = N->GetNext()) {
      if (!S.empty()) S += " ";
      S += std::string(N->Level(), '.') + N->GetText() + ":" + std::to_string(N->GetImageIndex()) +
           (N->GetHasChildren() ? "+" : "");
    }
    return S;
  }
  static TTreeNode* Find(TFrmQvEWSFolderDialog* F, std::string_view Text) {
    for (TTreeNode* N = F->tvFolders->Items()->GetFirstNode(); N; N = N->GetNext())
      if (N->GetText() == Text) return N;
    return nullptr;
  }
};

TEST_F(TFolderDialogs, StoresListedAndTreeWaitsForAChoice) {
  IRef<IQvEWSFolderDialog> D = Create();
  TFrmQvEWSFolderDialog* F = Form(D);
  EXPECT_EQ(F->GetCaption(), "Select a folder...");
  EXPECT_EQ(F->CmbBxMsgStores->Items()->GetText(), "ann@corp.test\nshared@corp.test\n");
  EXPECT_EQ(F->CmbBxMsgStores->GetItemIndex(), 0);
  EXPECT_EQ(D->GetMsgStore(), "ann@corp.test");
  EXPECT_EQ(F->tvFolders->Items()->Count(), 0);
  EXPECT_EQ(F->tvImages->Count(), 12);

  D->SetTitle("Pick");
  EXPECT_EQ(D->GetTitle(), "Pick");
  D->SetAllowSelectMsgStore(false);
  EXPECT_FALSE(D->GetAllowSelectMsgStore());
  EXPECT_FALSE(F->CmbBxMsgStores->GetEnabled());

  // A session of another class is refused.
  TQvEWSBaseSession Plain(nullptr);
  EXPECT_THROW((void)DoCreateFolderDialog(&Plain), EInvalidCast);
}

TEST_F(TFolderDialogs, FlagsDecideWhichFoldersShowAndImagesFollowTheKind) {
  IRef<IQvEWSFolderDialog> D = Create();
  TFrmQvEWSFolderDialog* F = Form(D);
  D->SetMsgStore("ann@corp.test");
  // Drafts and junk mail never show; the root keeps the given caption and image 8.
  EXPECT_EQ(Tree(F), "ann@corp.test:8+ .Inbox:4+ .Calendar:0 .Contacts:2 .Tasks:10 .Sent:9 .Journal:5 .Finder:3+ "
                     ".Archive:3+ .Plans:10");
  EXPECT_TRUE(F->tvFolders->Items()->GetFirstNode()->GetExpanded());

  // The flags are copied in; the caller's object stays its own.
  TQvEWSFolderDialogDisplayTypes T;
  T.ShowInbox = false;
  T.ShowTaskFolders = false;
  T.ShowJournal = false;
  D->SetFolderTypes(&T);
  EXPECT_NE(D->GetFolderTypes(), &T);
  EXPECT_FALSE(D->GetFolderTypes()->ShowInbox);
  D->SetMsgStore("ann@corp.test");
  // Inbox hidden though generic folders show; tasks hidden by type and by name.
  EXPECT_EQ(Tree(F), "ann@corp.test:8+ .Calendar:0 .Contacts:2 .Sent:9 .Finder:3+ .Archive:3+");

  TQvEWSFolderDialogDisplayTypes NoGeneric;
  NoGeneric.ShowGenericFolders = false;
  D->SetFolderTypes(&NoGeneric);
  D->SetMsgStore("ann@corp.test");
  EXPECT_EQ(Tree(F), "ann@corp.test:8+ .Calendar:0 .Contacts:2 .Tasks:10 .Finder:3+ .Plans:10");
}

TEST_F(TFolderDialogs, LevelsFillOnFirstExpansionOnly) {
  IRef<IQvEWSFolderDialog> D = Create();
  TFrmQvEWSFolderDialog* F = Form(D);
  D->SetMsgStore("ann@corp.test");
  TTreeNode* InboxNode = Find(F, "Inbox");
  ASSERT_NE(InboxNode, nullptr);
  EXPECT_EQ(InboxNode->Count(), 0);  // an expand button without children
  EXPECT_TRUE(InboxNode->GetHasChildren());

  InboxNode->Expand(false);
  ASSERT_EQ(InboxNode->Count(), 1);
  EXPECT_EQ(InboxNode->Item(0)->GetText(), "Projects");
  // Filled nodes are not read again: a folder added now does not appear.
  Inbox->AddFolder("Later");
  InboxNode->Collapse(false);
  InboxNode->Expand(false);
  EXPECT_EQ(InboxNode->Count(), 1);

  // A folder whose only child is hidden loses its expand button.
  TTreeNode* Archive = Find(F, "Archive");
  Archive->Expand(false);
  EXPECT_EQ(Archive->Count(), 0);
  EXPECT_FALSE(Archive->GetHasChildren());
  EXPECT_FALSE(Archive->GetExpanded());

  // Each record holds the store, the id and the name.
  auto* Info = static_cast<PQvFolderInfo>(InboxNode->Item(0)->GetData());
  ASSERT_NE(Info, nullptr);
  EXPECT_EQ(Info->FolderID, Projects->FolderId);
  EXPECT_EQ(Info->FolderName, "Projects");
  EXPECT_EQ(Info->MsgStore->GetName(), "ann@corp.test");
  EXPECT_EQ(F->tvFolders->Items()->GetFirstNode()->GetData(), nullptr);

  // A store whose root has no shown child: the root alone, without a button.
  Srv.AddMsgStore("empty@corp.test")->Root->AddFolder("Drafts", TQvEWSFolderType::Folder, static_cast<int>(DF::drafts));
  Session->GetAdditionalMailboxes()->Add("empty@corp.test");
  IRef<IQvEWSFolderDialog> D2 = Create();
  D2->SetMsgStore("empty@corp.test");
  EXPECT_EQ(Tree(Form(D2)), "empty@corp.test:8");
}

TEST_F(TFolderDialogs, SelectionIsTheResultAndSurvivesReloads) {
  IRef<IQvEWSFolderDialog> D = Create();
  TFrmQvEWSFolderDialog* F = Form(D);
  // Not listed: the combo has no selection and the client opens its empty text,
  // which this client refuses.
  EXPECT_THROW(D->SetMsgStore("Mine"), EQvEWSError);
  EXPECT_EQ(F->CmbBxMsgStores->GetItemIndex(), -1);
  EXPECT_EQ(F->tvFolders->Items()->Count(), 0);
  F->CmbBxMsgStores->SetItemIndex(0);  // a choice in the combo reloads
  EXPECT_EQ(F->tvFolders->Items()->GetFirstNode()->GetText(), "Mine");

  // Selecting the root changes nothing; a folder becomes the result.
  F->tvFolders->SetSelected(F->tvFolders->Items()->GetFirstNode());
  EXPECT_EQ(D->GetFolderId(), TItemId{});
  TTreeNode* InboxNode = Find(F, "Inbox");
  InboxNode->Expand(false);
  F->tvFolders->SetSelected(Find(F, "Projects"));
  EXPECT_EQ(D->GetFolderId(), Projects->FolderId);
  EXPECT_EQ(D->GetFolderName(), "Projects");
  EXPECT_EQ(F->EdtFolderName->GetText(), "Projects");
  F->EdtFolderName->SetText("typed");  // typing is not a choice
  EXPECT_EQ(D->GetFolderName(), "Projects");

  // Another store and back: the chosen folder is selected again when its level fills.
  F->CmbBxMsgStores->SetItemIndex(1);
  EXPECT_EQ(F->tvFolders->Items()->GetFirstNode()->GetText(), "Mine");
  EXPECT_EQ(D->GetFolderName(), "Projects");
  D->SetMsgStore("ann@corp.test");
  EXPECT_EQ(F->tvFolders->GetSelected(), nullptr);
  Find(F, "Inbox")->Expand(false);
  ASSERT_NE(F->tvFolders->GetSelected(), nullptr);
  EXPECT_EQ(F->tvFolders->GetSelected()->GetText(), "Projects");
}

TEST_F(TFolderDialogs, ClientFailuresPassOnAndRestoreTheCursor) {
  IRef<IQvEWSFolderDialog> D = Create();
  TFrmQvEWSFolderDialog* F = Form(D);
  D->SetMsgStore("ann@corp.test");
  TTreeNode* InboxNode = Find(F, "Inbox");
  // The folder vanished on the server: expansion raises, the tree keeps its nodes.
  Ann->Root->Children.erase(Ann->Root->Children.begin());
  Screen()->SetCursor(crArrow);
  EXPECT_THROW(InboxNode->Expand(false), EQvEWSError);
  EXPECT_EQ(InboxNode->Count(), 0);
  EXPECT_NE(Find(F, "Calendar"), nullptr);
  // A store that cannot be opened fails before the tree is touched.
  EXPECT_THROW(D->SetMsgStore("nobody@corp.test"), EQvEWSError);
  EXPECT_EQ(Screen()->GetCursor(), crArrow);
  Ann->Root.reset(new TQvEWSFolderData);  // no root folder any more
  EXPECT_THROW(F->CmbBxMsgStores->SetItemIndex(0), EQvEWSError);
  EXPECT_EQ(Screen()->GetCursor(), crArrow);
  Screen()->SetCursor(crDefault);
}

TEST_F(TFolderDialogs, ModalChoiceThroughTheHook) {
  ASSERT_NE(CreateFolderDialog, nullptr);
  IRef<IQvEWSFolderDialog> D = CreateFolderDialog(Session.get());
  D->SetMsgStore("ann@corp.test");
  TOnModal Answer([&](TCustomForm* Form) {
    auto* F = dynamic_cast<TFrmQvEWSFolderDialog*>(Form);
    ASSERT_NE(F, nullptr);
    F->tvFolders->SetFocus();
    TTreeNode* InboxNode = Find(F, "Inbox");
    const TRect B = F->tvFolders->ButtonRect(InboxNode);
    QvSimulateClick(F->tvFolders, B.Left + 4, B.Top + 4);  // expands, filling the level
    const TRect R = F->tvFolders->NodeRect(InboxNode->Item(0));
    QvSimulateClick(F->tvFolders, 2 * 24 + 24, R.Top + 4);
    Shot(F, "ews_folder_dialog");
    QvSimulateClick(F->BtnOk, 5, 5);
  });
  EXPECT_EQ(D->ShowModal(), mrOk);
  EXPECT_EQ(D->GetFolderName(), "Projects");
  EXPECT_FALSE(Form(D)->GetVisible());  // closing hides; the reference keeps it
  EXPECT_EQ(Form(D)->GetRefCount(), 1);
}

// ---------------------------------------------------------------------------
// Address book
// ---------------------------------------------------------------------------
struct TAddressBook : TEWSDialogs {
  void SetUp() override {
    TEWSDialogs::SetUp();
    TQvEWSDirectoryEntry A;
    A.Name = "Ann Lee";
    A.EmailAddress = "ann@corp.test";
    A.DisplayName = "Lee, Ann";
    A.JobTitle = "Engineer";
    A.CompanyName = "Corp";
    A.Department = "R&D";
    A.PhoneNumbers = {"", "+1 555 0100", "+1 555 0199"};
    Srv.AddDirectoryEntry(A);
    TQvEWSDirectoryEntry B;
    B.Name = "Bob Roe";
    B.EmailAddress = "bob@corp.test";
    B.RoutingType = "EX";
    B.MailboxType = TMailboxTypeType::PublicDL;
    Srv.AddDirectoryEntry(B);
    TQvEWSDirectoryEntry C;
    C.Name = "No Mail";
    Srv.AddDirectoryEntry(C);
  }
  IRef<IQvEWSAddressBookDialog> Create(TComponent* Owner = nullptr) {
    return DoCreateAddressBookDialog(Owner, Session.get());
  }
  static TFrmAddressBookDialog* Form(const IRef<IQvEWSAddressBookDialog>& D) {
    return dynamic_cast<TFrmAddressBookDialog*>(D.get());
  }
  static std::vector<std::string> Row(TFrmAddressBookDialog* F, int I) {
    TListItem* It = F->lvSearchResult->Items()->Item(I);
    std::vector<std::string> R{It->GetCaption()};
    for (int C = 0; C < It->SubItems()->Count(); ++C) R.push_back(It->SubItems()->Strings(C));
    return R;
  }
};

TEST_F(TAddressBook, ShowingSearchesSmtpAddressesAndFillsTheRows) {
  IRef<IQvEWSAddressBookDialog> D = Create();
  D->SetButtonName(abdbTo, "To ->");
  D->SetButtonName(abdbCC, "Cc ->");
  D->SetButtonName(abdbBCC, "Bcc ->");
  TFrmAddressBookDialog* F = Form(D);
  EXPECT_EQ(D->GetTitle(), "Address Book: Global Address List");
  EXPECT_EQ(D->GetSearchScope(), ssActiveDirectoryContacts);
  EXPECT_EQ(D->GetDefaultButton(), abdbTo);
  EXPECT_FALSE(F->lblWarning->GetVisible());
  F->Show();
  // "smtp:" lists the entries with an address; the name falls back to the mailbox's.
  ASSERT_EQ(F->lvSearchResult->Items()->Count(), 2);
  EXPECT_EQ(Row(F, 0), (std::vector<std::string>{"Lee, Ann", "Engineer", "Corp", "R&D", "ann@corp.test", "+1 555 0100"}));
  EXPECT_EQ(Row(F, 1), (std::vector<std::string>{"Bob Roe", "", "", "", "bob@corp.test", ""}));
  EXPECT_EQ(F->lvSearchResult->GetSelected(), F->lvSearchResult->Items()->Item(0));
  EXPECT_FALSE(F->lblWarning->GetVisible());
  EXPECT_EQ(F->btnTwo->GetText(), "Cc ->");
  ASSERT_TRUE(D->GetRecipients(abdbBCC));  // every list exists once shown

  // The selection goes to the row's list with address, routing and mailbox type.
  F->lvSearchResult->SetSelected(F->lvSearchResult->Items()->Item(1));
  F->btnThree->Click();
  IRef<IQvEWSRecipients> Bcc = D->GetRecipients(abdbBCC);
  ASSERT_EQ(Bcc->GetCount(), 1);
  EXPECT_EQ(Bcc->GetItem(0)->GetName(), "Bob Roe");
  EXPECT_EQ(Bcc->GetItem(0)->GetEmailAddress(), "bob@corp.test");
  EXPECT_EQ(Bcc->GetItem(0)->GetRoutingType(), "EX");
  EXPECT_EQ(Bcc->GetItem(0)->GetMailboxType(), TMailboxTypeType::PublicDL);
  EXPECT_EQ(F->edtThree->GetText(), "Bob Roe <bob@corp.test>");
  EXPECT_EQ(D->GetRecipients(abdbTo)->GetCount(), 0);

  // A search by name, and a double click adding to the first row's list.
  F->edtUnresolvedEntry->SetText("  ann ");
  F->spdBtnGoClick(nullptr);
  ASSERT_EQ(F->lvSearchResult->Items()->Count(), 1);
  F->lvSearchResultDblClick(nullptr);
  EXPECT_EQ(F->edtOne->GetText(), "Ann Lee <ann@corp.test>");
  bool Allow = true;
  F->lvSearchResultEditing(nullptr, F->lvSearchResult->Items()->Item(0), Allow);
  EXPECT_FALSE(Allow);
  EXPECT_FALSE(F->lvSearchResult->Items()->Item(0)->EditCaption());
  F->Hide();
}

TEST_F(TAddressBook, OfferedKindsDecideTheRows) {
  struct TCase {
    TQvEWSAddressBookDialogButtons Buttons;
    int Rows;
    int PanelHeight;
  };
  for (const TCase& C : {TCase{{abdbTo, abdbCC, abdbBCC}, 3, 99}, TCase{{abdbCC, abdbBCC}, 2, 66},
                         TCase{{abdbBCC}, 1, 33}, TCase{{}, 0, 0}}) {
    IRef<IQvEWSAddressBookDialog> D = Create();
    D->SetButtons(C.Buttons);
    D->SetButtonName(abdbBCC, "Blind");
    IRef<IQvEWSRecipients> Given = Session->CreateRecipients();
    Given->SetText("Old <old@corp.test>");
    D->SetRecipients(abdbBCC, Given);
    TFrmAddressBookDialog* F = Form(D);
    F->Show();
    EXPECT_EQ(F->pnlSelection->GetVisible(), C.Rows > 0);
    if (C.Rows > 0) {
      EXPECT_EQ(F->pnlSelection->GetHeight(), C.PanelHeight);
    }
    EXPECT_EQ(F->btnOne->GetVisible(), C.Rows > 0);
    EXPECT_EQ(F->btnTwo->GetVisible(), C.Rows > 1);
    EXPECT_EQ(F->btnThree->GetVisible(), C.Rows > 2);
    EXPECT_EQ(D->GetRecipients(abdbBCC), Given);
    if (C.Rows == 2) {
      // Row 1 is CC's (a name never set: an empty caption), row 2 BCC's.
      EXPECT_EQ(F->btnOne->GetText(), "");
      EXPECT_EQ(F->btnTwo->GetText(), "Blind");
      EXPECT_EQ(F->edtTwo->GetText(), "Old <old@corp.test>");
      F->btnOne->Click();
      EXPECT_EQ(D->GetRecipients(abdbCC)->GetText(), "Ann Lee <ann@corp.test>");
      // Editing a row's text replaces its list when the edit is left.
      F->edtTwo->SetFocus();
      F->edtTwo->SetText("New <new@corp.test>; Other");
      F->edtOne->SetFocus();
      EXPECT_EQ(Given->GetCount(), 2);
      EXPECT_EQ(Given->GetItem(0)->GetEmailAddress(), "new@corp.test");
    }
    if (C.Rows == 0) F->lvSearchResultDblClick(nullptr);  // no kind offered: nothing
    F->Hide();
  }
}

TEST_F(TAddressBook, EnterAddsThenClosesAndArrowsRearm) {
  IRef<IQvEWSAddressBookDialog> D = Create();
  D->SetButtonName(abdbTo, "To ->");
  std::string ToText;
  TOnModal Answer([&](TCustomForm* Form) {
    auto* F = dynamic_cast<TFrmAddressBookDialog*>(Form);
    ASSERT_NE(F, nullptr);
    F->lvSearchResult->SetFocus();
    QvSimulateKey(VK_RETURN);  // adds Ann to To
    QvSimulateKey(VK_DOWN);    // to Bob, and the next Enter adds again
    QvSimulateKey(VK_RETURN);
    ToText = F->edtOne->GetText();
    F->edtUnresolvedEntry->SetFocus();
    QvSimulateText("bob");
    QvSimulateKey(VK_RETURN);  // searches, focus to the list
    EXPECT_EQ(F->lvSearchResult->Items()->Count(), 1);
    EXPECT_TRUE(F->lvSearchResult->Focused());
    Shot(F, "ews_address_book");
    // Six 150-pixel columns in the list: the last ones are reached by scrolling.
    TScrollBar* Bar = F->lvSearchResult->HorzScrollBar();
    ASSERT_TRUE(Bar->GetVisible());
    Bar->SetPosition(Bar->GetMax());
    TListColumn* Last = F->lvSearchResult->Columns()->Items(F->lvSearchResult->Columns()->Count() - 1);
    EXPECT_EQ(F->lvSearchResult->ColumnAt(F->lvSearchResult->ClientWidth() - 2), Last);
    Bar->SetPosition(0);
    QvSimulateKey(VK_RETURN);  // the last Enter added, so this one closes with OK
  });
  EXPECT_EQ(D->ShowModal(), mrOk);
  EXPECT_EQ(ToText, "Ann Lee <ann@corp.test>; Bob Roe <bob@corp.test>");
  EXPECT_EQ(D->GetRecipients(abdbTo)->GetCount(), 2);
  EXPECT_FALSE(Form(D)->GetVisible());
}

TEST_F(TAddressBook, DefaultButtonScopeAndWarning) {
  IRef<IQvEWSAddressBookDialog> D = Create();
  TFrmAddressBookDialog* F = Form(D);
  EXPECT_TRUE(F->btnOK->GetDefault());
  D->SetDefaultButton(abdbCC);
  EXPECT_EQ(D->GetDefaultButton(), abdbCC);
  EXPECT_TRUE(F->btnTwo->GetDefault());
  EXPECT_FALSE(F->btnOK->GetDefault());
  D->SetDefaultButton(abdbBCC);
  EXPECT_FALSE(F->btnTwo->GetDefault());
  EXPECT_TRUE(F->btnThree->GetDefault());
  EXPECT_THROW(D->SetButtonName(static_cast<TQvEWSAddressBookDialogButton>(3), "x"), EArgumentOutOfRangeException);

  D->SetSearchScope(ssContacts);
  EXPECT_EQ(F->cmbBoxSearchScope->GetItemIndex(), 2);
  F->Search("");
  EXPECT_EQ(F->lvSearchResult->Items()->Count(), 0);  // no contacts in the directory

  // More matches than the client answers: the warning shows.
  D->SetSearchScope(ssActiveDirectory);
  for (int I = 0; I < TQvEWSServer::cMaxResolutions + 1; ++I) {
    TQvEWSDirectoryEntry E;
    E.Name = "User " + std::to_string(I);
    E.EmailAddress = "user" + std::to_string(I) + "@corp.test";
    Srv.AddDirectoryEntry(E);
  }
  F->Search("user");
  EXPECT_EQ(F->lvSearchResult->Items()->Count(), TQvEWSServer::cMaxResolutions);
  EXPECT_TRUE(F->lblWarning->GetVisible());
  F->Search("user 7");
  EXPECT_FALSE(F->lblWarning->GetVisible());
}

// ---------------------------------------------------------------------------
// Lifetimes of the counted forms (run under AddressSanitizer)
// ---------------------------------------------------------------------------
TEST_F(TAddressBook, FreedOnceWhicheverGoesFirst) {
  // The last release frees the form and it leaves its owner.
  auto Owner = std::make_unique<TForm>(nullptr);
  {
    IRef<IQvEWSAddressBookDialog> D = CreateAddressBookDialog(Owner.get(), Session.get());
    EXPECT_EQ(Form(D)->GetRefCount(), 1);
    EXPECT_EQ(Form(D)->Owner(), Owner.get());
    EXPECT_EQ(Owner->ComponentCount(), 1);
    IRef<IQvEWSAddressBookDialog> Copy = D;
    EXPECT_EQ(Form(D)->GetRefCount(), 2);
  }
  EXPECT_EQ(Owner->ComponentCount(), 0);
  Owner.reset();

  // The owner goes first: the form leaves it and lives on for the reference.
  Owner = std::make_unique<TForm>(nullptr);
  IRef<IQvEWSAddressBookDialog> D = Create(Owner.get());
  D->SetTitle("kept");
  Owner.reset();
  EXPECT_EQ(Form(D)->Owner(), nullptr);
  EXPECT_EQ(D->GetTitle(), "kept");
  Form(D)->Show();  // still a whole form
  EXPECT_EQ(Form(D)->lvSearchResult->Items()->Count(), 2);
  Form(D)->Hide();
  D = nullptr;

  // Without references the owner frees it as any component.
  Owner = std::make_unique<TForm>(nullptr);
  TFrmAddressBookDialog* Raw = Form(Create(Owner.get()).Detach());
  EXPECT_EQ(Raw->GetRefCount(), 1);
  Raw->_Release();  // nobody holds it now: freed, leaving the owner
  EXPECT_EQ(Owner->ComponentCount(), 0);

  // Freeing by hand while referenced is refused before anything is destroyed.
  IRef<IQvEWSAddressBookDialog> Held = Create(Owner.get());
  try {
    Form(Held)->Free();
    ADD_FAILURE() << "Free while referenced";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), Format(SObjRefCountNotZero, std::string("TFrmAddressBookDialog")));
  }
  EXPECT_EQ(Form(Held)->GetTitle(), "Address Book: Global Address List");

  // The session going first leaves the dialog without one; using it then raises.
  Session.reset();
  EXPECT_THROW(Form(Held)->Search("x"), EInvalidOperation);
}

TEST_F(TFolderDialogs, FreedByTheLastReleaseWithItsRecords) {
  TFrmQvEWSFolderDialog* Raw = nullptr;
  const int Forms = Screen()->FormCount();
  {
    IRef<IQvEWSFolderDialog> D = CreateFolderDialog(Session.get());
    Raw = Form(D);
    D->SetMsgStore("ann@corp.test");
    Find(Raw, "Inbox")->Expand(false);
    Raw->tvFolders->SetSelected(Find(Raw, "Projects"));
    IRef<IQvEWSFolderDialog> Other = D;
    EXPECT_EQ(Raw->GetRefCount(), 2);
    EXPECT_THROW(Raw->Free(), Exception);
  }
  // Freed with every node's record (a leak or second free would fail under ASan).
  EXPECT_EQ(Screen()->FormCount(), Forms);
  // A dialog outlives the session it was made with.
  IRef<IQvEWSFolderDialog> D = Create();
  Session.reset();
  EXPECT_THROW(D->SetMsgStore("ann@corp.test"), EInvalidOperation);
}

}  // namespace
