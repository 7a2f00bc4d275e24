// The desktop session (hourglass, parent window, CreateMessage, the profile dialogs), the
// profile-name prompt and the profile manager, in scripted modal flows.
#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Components/ews/VCL.fQvEWSProfileManager.h"
#include "Components/ews/VCL.fQvEWSProfileName.h"
#include "Components/ews/VCL.uQvEWSSession.h"
#include "tests/ews/EWSDialogFixture.h"

#include <algorithm>
#include <memory>

using namespace qv;
using namespace qv::test;

namespace {

// Drives modal dialogs without a user. A test queues callbacks in Scripts in the order the dialogs
// will open, then calls a session or manager method, and each callback fills its dialog and clicks
// a button to end it. TypeName and EditAndOk build such callbacks for the name prompt and the
// profile editor. Results are read back from the return value, from the session, and from
// Container, which the tests in one fixture hand to their sessions and managers. Because callbacks
// are used up in order, one that is queued too early or left over would meet the wrong dialog.
struct TSessionUI : TDialogFixture {
  TQvEWSProfileContainer Container{nullptr};
  // Has to be on before a profile is saved, so that the password goes into the profile; the logon
  // test connects with what it loads from there.
  TSessionUI() { Container.SetStoreCredentials(true); }

  // A session with settings that connect, saved as a profile.
  void AddProfile(std::string_view Name, std::string_view Agent = "Agent") {
    // This session lives for the length of the call and merely carries the settings. Later loads
    // still find them, so a saved profile does not depend on the session it came from.
    TQvEWSCustomSession S(nullptr);
    S.SetServiceUrl(cServiceUrl);
    S.SetUserAgent(Agent);
    S.GetCredentials()->SetUserName("ann@corp.test");
    S.GetCredentials()->SetPassword("pw");
    Container.SaveProfile(Name, &S);
  }
  // Joins the names in the container's order without trimming or quoting, so a name with outer
  // spaces shows up as in "Work,Home, Spaced ". An empty container gives "".
  std::string Names() {
    TStringList L;
    Container.GetProfileNames(&L);
    std::string R;
    for (int I = 0; I < L.Count(); ++I) R += (I ? "," : "") + L.Strings(I);
    return R;
  }
  // Scripts the name prompt: types the name and leaves with OK (or Cancel for "").
  void TypeName(std::string Name) {
    // Name is captured by value because the callback runs after TypeName has returned.
    Scripts.push_back([Name](TCustomForm* F) {
      auto* P = dynamic_cast<TFrmEWSProfileName*>(F);
      // A failed ASSERT leaves just this callback, not the test that queued it.
      ASSERT_NE(P, nullptr);
      // The text goes in before the click because the prompt enables OK by whether there is text.
      P->edtProfileName->SetText(Name);
      (Name.empty() ? P->btnCancel : P->btnOK)->Click();
    });
  }
  // Scripts the profile editor: adjusts it, tests and leaves with OK.
  void EditAndOk(std::function<void(TFrmEWSProfile*)> Edit) {
    // Edit runs before Test, so the connection is tried with the edited settings. If OK is not
    // enabled after that, the callback stops before clicking it. Edit is copied into the callback,
    // which outlives this call.
    Scripts.push_back([Edit](TCustomForm* F) {
      auto* P = dynamic_cast<TFrmEWSProfile*>(F);
      ASSERT_NE(P, nullptr);
      Edit(P);
      P->btnTest->Click();
      ASSERT_TRUE(P->btnOK->GetEnabled());
      P->btnOK->Click();
    });
  }
};

// Fits EditAndOk as its Edit argument. Each SetChecked is followed by a direct call of the click
// handler, so the dialog reacts whether or not SetChecked raises the event. The user agent is left
// as the editor shows it.
void UseServiceUrl(TFrmEWSProfile* P) {
  P->chkBxOAuth->SetChecked(false);
  P->chkBxOAuthClick(P->chkBxOAuth);
  P->rdbtnServiceURL->SetChecked(true);
  P->rdbtnServiceURLClick(P->rdbtnServiceURL);
  P->edtServiceURL->SetText(cServiceUrl);
  P->edtUsername->SetText("ann@corp.test");
  P->edtPassword->SetText("pw");
}

}  // namespace

// SetWaitCursor counts up for true and down for false. The hourglass shows while the count is
// above 0, and the cursor saved on the way up returns when it falls to 0.
TEST_F(TSessionUI, WaitCursorNestsAndParentWindow) {
  TQvEWSSession S(nullptr);
  // A cursor that is neither the default nor the hourglass, so its return can be recognised.
  Screen()->SetCursor(crIBeam);
  struct TStep {
    bool Wait;
    int Depth;
    TCursor Cursor;
  };
  // The counts run 1, 2, 1, 0, -1. The inner false keeps the hourglass because one wait is still
  // open, and the surplus false is counted too instead of stopping at 0.
  for (const TStep& T : {TStep{true, 1, crHourGlass}, TStep{true, 2, crHourGlass}, TStep{false, 1, crHourGlass},
                         TStep{false, 0, crIBeam}, TStep{false, -1, crIBeam}}) {
    S.SetWaitCursor(T.Wait);
    EXPECT_EQ(S.GetCursorCount(), T.Depth);
    EXPECT_EQ(Screen()->GetCursor(), T.Cursor);
  }
  // Differs from the saved cursor, so the next check can tell a restore from a cursor left alone.
  // The count stands at -1, so one more true brings it to 0 and not to an hourglass.
  Screen()->SetCursor(crArrow);
  S.SetWaitCursor(true);  // back at 0: the cursor saved at the first call comes back
  EXPECT_EQ(S.GetCursorCount(), 0);
  EXPECT_EQ(Screen()->GetCursor(), crIBeam);
  // Screen() is shared with code outside this test, so the cursor is put back.
  Screen()->SetCursor(crDefault);

  TForm Owner(nullptr);
  // The parent window follows the session's owner: a form supplies its own handle, any other
  // component such as the one below falls back to the application's.
  TQvEWSSession OnForm(&Owner);
  EXPECT_EQ(OnForm.GetParentWnd(), Owner.Handle());
  TComponent DataModule(nullptr);
  TQvEWSSession OnModule(&DataModule);
  EXPECT_EQ(OnModule.GetParentWnd(), Application()->Handle());
  // Without this the comparison above could hold with two zero handles.
  EXPECT_NE(Application()->Handle(), 0u);
}

TEST_F(TSessionUI, CreateMessageByFolder) {
  TQvEWSSession S(nullptr);
  // No SetActive call comes before CreateMessage, so the connection settings have to be complete
  // before the first message is created.
  S.SetServiceUrl(cServiceUrl);
  S.GetCredentials()->SetUserName("ann@corp.test");
  S.GetCredentials()->SetPassword("pw");
  struct TCase {
    TDistinguishedFolderIdName Folder;
    TQvEWSItemType Kind;
  };
  // The folder alone decides the item type. Notes has no type of its own in this table and yields
  // the plain Item.
  for (const TCase& C : {TCase{TDistinguishedFolderIdName::inbox, TQvEWSItemType::Message},
                         TCase{TDistinguishedFolderIdName::calendar, TQvEWSItemType::CalendarItem},
                         TCase{TDistinguishedFolderIdName::contacts, TQvEWSItemType::Contact},
                         TCase{TDistinguishedFolderIdName::notes, TQvEWSItemType::Item},
                         TCase{TDistinguishedFolderIdName::tasks, TQvEWSItemType::Task}}) {
    // An empty mailbox name stands for the default store, here Ann's.
    IRef<IQvEWSItem> I = S.CreateMessage(C.Folder, "");
    EXPECT_EQ(I->GetItemType(), C.Kind);
    EXPECT_EQ(I->GetMsgStoreName(), "ann@corp.test");
    // The expected id is read straight from the server's data, so the item is checked against the
    // real folder and not against the session's own answer.
    EXPECT_EQ(I->GetParentFolderId().Id, Srv.FindMsgStore("ann@corp.test")->FindDistinguished(C.Folder)->FolderId.Id);
  }
  // Journal is a valid folder name without a default item type, so the call must raise rather than
  // pick one. ADD_FAILURE catches the case where it returns normally.
  try {
    (void)S.CreateMessage(TDistinguishedFolderIdName::journal, "");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "There is no default itemtype for the specified folder. Use the IQvEWSFolder.CreateItem() method instead!");
  }
  // Another mailbox: through the default store, or its own store under client credentials.
  EXPECT_EQ(S.CreateMessage(TDistinguishedFolderIdName::drafts, "shared@corp.test")->GetMsgStoreName(), "shared@corp.test");
  S.GetOAuth()->SetGrantType(oagtClientCredentials);
  EXPECT_EQ(S.CreateMessage(TDistinguishedFolderIdName::outbox, "shared@corp.test")->GetMsgStoreName(), "shared@corp.test");
  // The same folder worked for Ann above, so the unknown mailbox is what makes this fail.
  EXPECT_THROW((void)S.CreateMessage(TDistinguishedFolderIdName::inbox, "ghost@corp.test"), EQvEWSError);
}

TEST_F(TSessionUI, CreateProfileFlows) {
  TQvEWSSession S(nullptr);
  S.SetProfileContainer(&Container);
  AddProfile("Work");

  // A duplicate (another case, after trimming) raises before anything is shown.
  try {
    (void)S.CreateProfile("  WORK ");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    // The message quotes the name as given after trimming, "WORK", not the stored "Work".
    EXPECT_EQ(E.Message(), "A profile with the name \"WORK\" already exists!");
  }
  EXPECT_TRUE(Shown.empty());

  // A given name is trimmed; the editor starts in its start-up state, the application
  // sees it first, and OK saves the settings under the name.
  std::string SeenByApp;
  S.OnShowProfileDialog = [&](TObject* F) { SeenByApp = dynamic_cast<TComponent*>(F)->GetName(); };
  // This value must not reach the editor. After OK the editor's own agent replaces it in the
  // session, which shows that settings flow from the editor to the session here and not the other
  // way.
  S.SetUserAgent("not loaded into the editor");
  EditAndOk([](TFrmEWSProfile* P) {
    EXPECT_EQ(P->edtUserAgent->GetText(), "Quorvik EWS Client");
    EXPECT_TRUE(P->chkBxStoreCredentials->GetVisible());
    UseServiceUrl(P);
  });
  // The returned name is the trimmed one, the same as the name saved in the container.
  EXPECT_EQ(S.CreateProfile("  Home "), "Home");
  EXPECT_EQ(SeenByApp, "FrmEWSProfile");
  EXPECT_EQ(Names(), "Work,Home");
  EXPECT_EQ(S.GetServiceUrl(), cServiceUrl);
  EXPECT_EQ(S.GetUserAgent(), "Quorvik EWS Client");

  // A typed name is used as typed; Cancel in the editor creates nothing.
  TypeName(" Spaced ");
  // Second in the queue: an empty name opens the prompt first and the editor after it, so both
  // need a callback even though the editor is cancelled.
  Scripts.push_back([](TCustomForm* F) { dynamic_cast<TFrmEWSProfile*>(F)->Cancel->Click(); });
  EXPECT_EQ(S.CreateProfile(""), "");
  TypeName(" Spaced ");
  EditAndOk(UseServiceUrl);
  // Unlike the name passed in above, the typed one keeps its spaces, both in the result and in the
  // container.
  EXPECT_EQ(S.CreateProfile(""), " Spaced ");
  EXPECT_EQ(Names(), "Work,Home, Spaced ");
  TypeName("");  // cancelled prompt
  EXPECT_EQ(S.CreateProfile(""), "");

  // Without a container: the editor's settings go into the session, nothing is saved.
  TQvEWSSession Bare(nullptr);
  // A given name needs no prompt, so one callback is enough. The option to store credentials is
  // hidden because there is no container to store them in.
  EditAndOk([](TFrmEWSProfile* P) {
    UseServiceUrl(P);
    EXPECT_FALSE(P->chkBxStoreCredentials->GetVisible());
  });
  EXPECT_EQ(Bare.CreateProfile("Solo"), "Solo");
  EXPECT_EQ(Bare.GetCredentials()->GetUserName(), "ann@corp.test");
  EXPECT_EQ(Names(), "Work,Home, Spaced ");
}

TEST_F(TSessionUI, SelectProfileAndTheRequiredProfileAtLogon) {
  TQvEWSSession Bare(nullptr);
  // With no container the result is empty straight away; the check of Shown below covers this call
  // as well.
  EXPECT_EQ(Bare.SelectProfile(), "");
  TQvEWSSession S(nullptr);
  S.SetProfileContainer(&Container);
  EXPECT_EQ(S.SelectProfile(), "");  // no profiles: nothing shown
  EXPECT_TRUE(Shown.empty());
  AddProfile("Work");
  // The agent differs from the one AddProfile uses by default, so the end of the test can tell
  // which profile was loaded.
  AddProfile("Home", "Home agent");
  Container.SetDefaultProfileName("home");
  Scripts.push_back([](TCustomForm* F) {
    auto* P = dynamic_cast<TFrmEWSProfileName*>(F);
    // The same form serves for picking and for naming; here the list replaces the edit box.
    EXPECT_TRUE(P->cmbBoxProfiles->GetVisible());
    EXPECT_FALSE(P->edtProfileName->GetVisible());
    EXPECT_EQ(P->cmbBoxProfiles->GetText(), "Home");  // the default, found without regard to case
    EXPECT_TRUE(P->btnOK->GetDefault());
    Shot(P, "profile-name-pick");
    P->btnOK->Click();
  });
  EXPECT_EQ(S.SelectProfile(), "Home");

  // Logging on with a required profile and prompting: the picked profile is loaded.
  Container.SetPromptForProfile(true);
  // Required and prompting together make SetActive open the picker before it connects, so its
  // callback has to be queued first.
  S.SetProfileRequired(true);
  Scripts.push_back([](TCustomForm* F) {
    auto* P = dynamic_cast<TFrmEWSProfileName*>(F);
    // Index 1 is Home, since Work was added first.
    P->cmbBoxProfiles->SetItemIndex(1);
    P->btnOK->Click();
  });
  S.SetActive(true);
  EXPECT_TRUE(S.GetActive());
  EXPECT_EQ(S.GetProfileName(), "Home");
  // Proves that the settings were loaded and not just the name taken over.
  EXPECT_EQ(S.GetUserAgent(), "Home agent");
}

TEST_F(TSessionUI, ProfileNamePrompt) {
  TStringList Empty;
  try {
    // The list argument chooses the mode: an empty list is refused, a filled one gives the picker,
    // and a null one gives the prompt for a new name.
    TFrmEWSProfileName P(nullptr, &Empty, "");
    ADD_FAILURE() << "no exception";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "No Profiles Specified!");
  }
  TStringList L;
  L.Add("a");
  L.Add("b");
  // A default that is not in the list falls back to the first entry. That entry counts as a
  // choice, so OK is enabled at once.
  TFrmEWSProfileName Pick(nullptr, &L, "missing");
  EXPECT_EQ(Pick.cmbBoxProfiles->GetItemIndex(), 0);
  EXPECT_EQ(Pick.lblDescription->GetText(), "Select a profile.");
  EXPECT_TRUE(Pick.btnOK->GetEnabled());

  TFrmEWSProfileName New(nullptr, nullptr, "");
  EXPECT_EQ(New.lblDescription->GetText(), "Create a new profile.");
  EXPECT_EQ(New.GetWidth(), 311);
  struct TStep {
    const char* Text;
    bool Ok;
  };
  // While the text is empty Cancel is the default button, and once there is text OK takes over.
  // The third step checks that clearing the text switches back.
  for (const TStep& T : {TStep{"", false}, TStep{"x", true}, TStep{"", false}}) {
    New.edtProfileName->SetText(T.Text);
    EXPECT_EQ(New.btnOK->GetEnabled(), T.Ok);
    EXPECT_EQ(New.btnOK->GetDefault(), T.Ok);
    EXPECT_EQ(New.btnCancel->GetDefault(), !T.Ok);
  }
  New.edtProfileName->SetText("New profile");
  Shot(&New, "profile-name-new");
}

TEST_F(TSessionUI, ManagerFillsFromTheContainer) {
  TFrmProfileManager M(nullptr);
  M.SetProfileContainer(nullptr);  // accepted, nothing changes
  M.SetProfileContainer(&Container);
  EXPECT_EQ(M.lstBxProfiles->Count(), 0);
  EXPECT_EQ(M.cmbBxProfiles->Items()->Count(), 0);
  EXPECT_FALSE(M.btnRemoveProfile->GetEnabled());
  EXPECT_FALSE(M.btnProperties->GetEnabled());
  // Applying with no profiles must leave the default name empty.
  M.btnApplyClick(nullptr);
  EXPECT_EQ(Container.GetDefaultProfileName(), "");

  AddProfile("Work");
  AddProfile("Home");
  Container.SetDefaultProfileName("Elsewhere");  // not listed
  TFrmProfileManager N(nullptr);
  N.SetProfileContainer(&Container);
  // A default that is missing from the list checks neither start-up choice, while both lists still
  // select entry 0.
  EXPECT_FALSE(N.rdBtnUseSelectedProfile->GetChecked());
  EXPECT_FALSE(N.rdBtnPromptForProfile->GetChecked());
  EXPECT_EQ(N.lstBxProfiles->GetItemIndex(), 0);
  EXPECT_EQ(N.cmbBxProfiles->GetItemIndex(), 0);
  EXPECT_TRUE(N.btnRemoveProfile->GetEnabled());

  Container.SetDefaultProfileName("Home");
  // Passing the same container again has to refill the dialog, because the default has changed
  // since the first call.
  N.SetProfileContainer(&Container);
  EXPECT_TRUE(N.rdBtnUseSelectedProfile->GetChecked());
  EXPECT_EQ(N.lstBxProfiles->GetItemIndex(), 1);
  EXPECT_EQ(N.cmbBxProfiles->GetText(), "Home");
  Shot(&N, "profile-manager");

  {
    // The container dies before the dialog that refers to it, so the dialog has to drop its
    // pointer by itself.
    TQvEWSProfileContainer Gone(nullptr);
    N.SetProfileContainer(&Gone);
  }
  EXPECT_EQ(N.GetProfileContainer(), nullptr);
}

TEST_F(TSessionUI, ManagerAddsCopiesRemovesAndEdits) {
  AddProfile("Work");
  TQvEWSSession S(nullptr);
  S.SetProfileContainer(&Container);
  // Runs while the manager is open. The nested prompts and editors take their callbacks from the
  // same queue, so these are added just before the click that needs them.
  Scripts.push_back([this](TCustomForm* F) {
    auto* M = dynamic_cast<TFrmProfileManager*>(F);
    ASSERT_NE(M, nullptr);
    // Add: a name that differs only in case is refused; nothing is added.
    TypeName("work");
    // The handler is called directly so that the exception arrives here. No editor callback is
    // queued, as the name is refused before an editor opens.
    EXPECT_THROW(M->btnAddProfileClick(nullptr), Exception);
    TypeName("Home");
    EditAndOk(UseServiceUrl);
    M->btnAddProfileClick(nullptr);
    EXPECT_EQ(Names(), "Work,Home");
    // Copy the selected profile without the editor.
    M->lstBxProfiles->SetItemIndex(1);
    TypeName("Home 2");
    M->btnCopyClick(nullptr);
    EXPECT_EQ(Names(), "Work,Home,Home 2");
    EXPECT_EQ(M->lstBxProfiles->Count(), 3);
    // Properties: edit and save under the same name.
    M->lstBxProfiles->SetItemIndex(2);
    // Here the editor starts with the stored settings, unlike the one for a new profile. The
    // changed agent is checked after the manager has closed.
    EditAndOk([](TFrmEWSProfile* P) {
      EXPECT_EQ(P->edtServiceURL->GetText(), cServiceUrl);
      P->edtUserAgent->SetText("Edited");
    });
    M->btnPropertiesClick(nullptr);
    // Remove: No keeps it, Yes deletes it.
    M->lstBxProfiles->SetItemIndex(0);
    // One answer is used per question. The selection is not set again in between, so both
    // questions concern Work at index 0.
    Answers = {"no", "yes"};
    M->btnRemoveProfileClick(nullptr);
    EXPECT_EQ(M->lstBxProfiles->Count(), 3);
    M->btnRemoveProfileClick(nullptr);
    EXPECT_EQ(Names(), "Home,Home 2");
    EXPECT_EQ(M->lstBxProfiles->Count(), 2);
    // A changed start-up choice, then Cancel: not applied.
    M->rdBtnUseSelectedProfile->SetChecked(true);
    M->cmbBxProfiles->SetItemIndex(1);
    M->btnCancel->Click();
  });
  // The whole callback above runs inside this call.
  EXPECT_EQ(S.ShowProfileManager(), mrCancel);
  EXPECT_EQ(std::count(Boxes.begin(), Boxes.end(), "Are you sure you want to delete the profile \"Work\"?"), 2);
  // Cancel drops the start-up choice alone; profiles added, copied or removed before it stay as
  // they are.
  EXPECT_EQ(Names(), "Home,Home 2");
  EXPECT_EQ(Container.GetDefaultProfileName(), "");
  TQvEWSCustomSession L(nullptr);
  Container.LoadProfile("Home 2", &L);
  EXPECT_EQ(L.GetUserAgent(), "Edited");
  Container.LoadProfile("Home", &L);
  EXPECT_EQ(L.GetCredentials()->GetUserName(), "ann@corp.test");

  // OK applies the start-up choice.
  Scripts.push_back([](TCustomForm* F) {
    auto* M = dynamic_cast<TFrmProfileManager*>(F);
    M->rdBtnPromptForProfile->SetChecked(true);
    // The list now holds Home and Home 2, so index 1 is Home 2.
    M->cmbBxProfiles->SetItemIndex(1);
    M->btnOK->Click();
  });
  EXPECT_EQ(S.ShowProfileManager(), mrOk);
  EXPECT_TRUE(Container.GetPromptForProfile());
  EXPECT_EQ(Container.GetDefaultProfileName(), "Home 2");
}
