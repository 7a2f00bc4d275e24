// The profile editor: its start-up state, the load and save tables, the control rules,
// the test with its validation, the redirect-URI check on a loopback server, and the
// modal round trip.
#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Components/ews/VCL.uQvEWSSession.h"
#include "Components/common/uQvUtils.h"
#include "Packages/ews/uQvEWSConsts.h"
#include "tests/ews/EWSDialogFixture.h"
#include "tests/support/QvTestSupport.h"

#include <arpa/inet.h>
#include <memory>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qv;
using namespace qv::test;

namespace {

// The form is a member with an initialiser, so a test starts with a newly built editor that has no
// owner and no session loaded. Members of a derived class are destroyed before its base, so the
// form goes while the fixture's message-box list, scripts and fake server still exist.
struct TProfileForm : TDialogFixture {
  std::unique_ptr<TFrmEWSProfile> F = std::make_unique<TFrmEWSProfile>(nullptr);
};

// One row of expected control state, keyed by component name. Checked holds 1 for checked, 0 for
// unchecked, and -1 where the control has no such state.
struct TState {
  const char* Name;
  bool Enabled;
  bool Visible;
  int Checked;  // -1: not a check box
};

// Compares controls with a table of rows, finding them by name so that one table can mix edits,
// boxes, buttons and labels. The ASSERT returns from this helper alone: a name that isn't found
// drops the remaining rows, but the calling test goes on.
void ExpectStates(TFrmEWSProfile* F, std::initializer_list<TState> States) {
  for (const auto& S : States) {
    SCOPED_TRACE(S.Name);
    // The cast passes a null pointer through, so an unknown name and a component that is not a
    // control both end at the assertion below.
    auto* C = dynamic_cast<TControl*>(F->FindComponent(S.Name));
    ASSERT_NE(C, nullptr);
    EXPECT_EQ(C->GetEnabled(), S.Enabled);
    EXPECT_EQ(C->GetVisible(), S.Visible);
    if (S.Checked < 0) continue;
    // The checked state has to be read through the concrete class, so both casts are tried. A row
    // with 0 or 1 for some other kind of control would compare nothing here.
    if (auto* B = dynamic_cast<TCheckBox*>(C)) {
      EXPECT_EQ(B->GetChecked(), S.Checked == 1);
    }
    if (auto* R = dynamic_cast<TRadioButton*>(C)) {
      EXPECT_EQ(R->GetChecked(), S.Checked == 1);
    }
  }
}

// A click on a radio button or check box, as the user makes it.
void Pick(TRadioButton* R) {
  // The new state is set before the handler is called, so a rule that reads the button sees it as
  // already chosen. A control without a handler just changes state.
  R->SetChecked(true);
  if (R->OnClick) R->OnClick(R);
}
void Toggle(TCheckBox* B) {
  // This inverts the current state, so the result depends on where the form stands. The OAuth box
  // starts checked, which means that one Toggle on a fresh form turns OAuth off.
  B->SetChecked(!B->GetChecked());
  if (B->OnClick) B->OnClick(B);
}

// A form loaded from a session that connects with the service URL and basic logon.
void Connectable(TQvEWSCustomSession& S) {
  S.SetServiceUrl(cServiceUrl);
  S.GetCredentials()->SetUserName("ann@corp.test");
  S.GetCredentials()->SetPassword("pw");
}

}  // namespace

// Pins the state of an editor that nothing has been loaded into. The other tests build on it:
// Autodiscover chosen, OAuth and credentials checked, no grant selected and OK disabled.
TEST_F(TProfileForm, StartUpState) {
  EXPECT_EQ(F->GetText(), "EWS Profile");
  EXPECT_EQ(F->GetWidth(), 657);
  EXPECT_EQ(F->GetHeight(), 717);
  EXPECT_EQ(F->pcMain->GetActivePage(), F->tsConnection);
  EXPECT_FALSE(F->tsOptions->GetTabVisible());
  EXPECT_FALSE(F->tsAdvanced->GetTabVisible());
  EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Count(), 3);
  EXPECT_EQ(F->cmbBxOAuthGrandType->Items()->Strings(1), SEWSPasswordItem);
  EXPECT_EQ(F->cmbBxOAuthGrandType->GetItemIndex(), -1);
  EXPECT_EQ(F->edtAutodiscoverEMail->GetText(), DefTexts[1]);
  // This edit's tag changes during use: setting the text brings it to 0, and a passed redirect
  // check brings it to 1. The start value of 3 is neither of these.
  EXPECT_EQ(F->edtOAuthRedirectURI->GetTag(), 3);
  // Colour follows the enabled state: the disabled service URL edit has the button-face colour,
  // while the enabled user name edit has the window colour.
  EXPECT_EQ(F->edtServiceURL->GetColor(), clBtnFace);
  EXPECT_EQ(F->edtUsername->GetColor(), clWindow);
  // The visibility of the register button is computed rather than fixed, because it depends on the
  // elevation level of the process running the test.
  ExpectStates(F.get(), {
      {"rdBtnAutodiscover", true, true, 1},    {"rdbtnServiceURL", true, true, 0},
      {"edtAutodiscoverEMail", true, true, -1}, {"edtServiceURL", false, true, -1},
      {"chkBxOAuth", true, true, 1},           {"cmbBxOAuthScope", false, true, -1},
      {"chkBxCredentials", true, true, 1},     {"edtUsername", true, true, -1},
      {"edtDomain", true, true, -1},           {"chkBxStoreCredentials", true, false, 0},
      {"lblPasswordNote", true, true, -1},     {"chkBxImpersonation", true, true, 0},
      {"cmbBxIdType", false, true, -1},        {"edtId", false, true, -1},
      {"btnOK", false, true, -1},              {"btnTest", true, true, -1},
      {"btnReplaceAdditionalMailbox", false, true, -1},
      {"btnRegisterRedirectURI", true, QvGetElevationLevel() == 1, -1},
  });
  // Test is the default button for as long as OK is disabled, so the form opens with testing as
  // its first action.
  EXPECT_TRUE(F->btnTest->GetDefault());
  EXPECT_EQ(F->cmbBxIdType->GetItemIndex(), 2);
  // No grant chosen yet: no hint button over the combo's drop-down.
  EXPECT_FALSE(F->spdBtnAuthorizeHint->GetVisible());
  EXPECT_EQ(F->cmbBxOAuthGrandType->GetWidth(), F->edtOAuthClientAppID->GetWidth());
  Shot(F.get(), "profile-editor");
  F->cmbBxOAuthGrandType->SetItemIndex(0);
  EXPECT_TRUE(F->spdBtnAuthorizeHint->GetVisible());
  // The narrowed combo must end at or before the button's left edge, otherwise the two would
  // overlap.
  EXPECT_LE(F->cmbBxOAuthGrandType->BoundsRect().Right, F->spdBtnAuthorizeHint->GetLeft());

  // Owned by a session with a container: the store boxes replace the notes.
  TQvEWSProfileContainer C(nullptr);
  // The declaration order matters. Locals are destroyed in reverse, so the form goes before the
  // session that owns it, and the session before the container it refers to.
  TQvEWSCustomSession S(nullptr);
  S.SetProfileContainer(&C);
  TFrmEWSProfile G(&S);
  ExpectStates(&G, {{"chkBxStoreCredentials", true, true, 0}, {"lblPasswordNote", true, false, -1},
                    {"chkBoxStoreProxyCredentials", false, true, 0}, {"lblProxyPasswordNote", true, false, -1}});
}

// Runs each case through a full trip: session to form, an optional edit in the form, then form to
// a second session. The cases cover values that change on the way as well as values that must
// survive.
TEST_F(TProfileForm, LoadAndSaveTables) {
  // Set prepares a session, Loaded checks the form and may also edit it before the save, and Saved
  // checks what was written.
  struct TCase {
    const char* Why;
    std::function<void(TQvEWSCustomSession&)> Set;
    std::function<void(TFrmEWSProfile*)> Loaded;
    std::function<void(TQvEWSCustomSession&)> Saved;  // into a session that had Set too
  };
  const TCase Cases[] = {
      {"domain split, then an empty domain writes the user alone",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); S.GetCredentials()->SetUserName("CORP\\ann\\x"); },
       [](auto* F) {
         // The split is made at the first backslash, so CORP\ann\x gives the domain CORP and the
         // user ann\x, with the second backslash kept in the user name.
         EXPECT_EQ(F->edtDomain->GetText(), "CORP");
         EXPECT_EQ(F->edtUsername->GetText(), "ann\\x");
         // With the domain empty, the save must not put a separator in front: the result is ann\x,
         // not \ann\x.
         F->edtDomain->SetText("");
       },
       [](auto& S) { EXPECT_EQ(S.GetCredentials()->GetUserName(), "ann\\x"); EXPECT_FALSE(S.GetPasswordDialog()); }},
      {"autodiscover checks the credentials box without a user name",
       [](auto& S) { S.SetUseAutoDiscover(true); S.SetAutodiscoverEMail("ann@corp.test"); },
       [](auto* F) {
         // The last case in this table is the counterpart: with a service URL and no user name,
         // the same box loads unchecked.
         EXPECT_TRUE(F->chkBxCredentials->GetChecked());
         EXPECT_EQ(F->GetActiveControl(), F->rdBtnAutodiscover);
         EXPECT_FALSE(F->edtServiceURL->GetEnabled());
       },
       [](auto& S) { EXPECT_TRUE(S.GetUseAutoDiscover()); }},
      {"a proxy server with access type Default loads as Proxy",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); S.SetProxyServer("proxy:3128"); },
       [](auto* F) {
         // Set never gives an access type, so the Proxy choice is derived from the server name
         // alone. The save then writes that derived choice back as atProxy.
         EXPECT_EQ(F->cmbBxAccessType->GetItemIndex(), 2);
         EXPECT_TRUE(F->chkBxUseProxy->GetChecked());
         EXPECT_TRUE(F->edtProxyServer->GetEnabled());
       },
       [](auto& S) { EXPECT_EQ(S.GetAccessType(), atProxy); EXPECT_EQ(S.GetProxyServer(), "proxy:3128"); }},
      {"the implicit grant loads as item 0 and saves as authorize",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); S.GetOAuth()->SetAppID("app-1"); S.GetOAuth()->SetGrantType(oagtImplicit); },
       [](auto* F) {
         // The implicit grant has no item of its own and shares item 0 with authorize. The form
         // can't tell them apart afterwards, so a load followed by a save turns implicit into
         // authorize.
         EXPECT_EQ(F->cmbBxOAuthGrandType->GetItemIndex(), 0);
         EXPECT_TRUE(F->spdBtnAuthorizeHint->GetVisible());
         // The combo gives up 23 + 8 = 31 to make room for the hint button, the same 31 that the
         // grant-type test subtracts.
         EXPECT_EQ(F->cmbBxOAuthGrandType->GetWidth(), F->edtOAuthClientAppID->GetWidth() - 23 - 8);
         // Empty endpoints show their placeholders, which are written back as they are.
         EXPECT_EQ(F->edtOAuthTokenEndpoint->GetText(), DefTexts[5]);
         EXPECT_EQ(F->edtOAuthTokenEndpoint->Font()->GetColor(), clBtnShadow);
       },
       [](auto& S) {
         EXPECT_EQ(S.GetOAuth()->GetGrantType(), oagtAuthorize);
         EXPECT_EQ(S.GetOAuth()->GetTokenEndpoint(), DefTexts[5]);
       }},
      {"an unchecked OAuth box leaves the OAuth settings alone",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); S.GetOAuth()->SetAppID("app-1"); S.GetOAuth()->SetScope("s"); },
       [](auto* F) {
         EXPECT_TRUE(F->chkBxOAuth->GetChecked());
         // The edit is made while OAuth is still checked, so the form really holds a different id
         // when the box is cleared. The save must then skip the OAuth fields and leave app-1 in
         // the target.
         F->edtOAuthClientAppID->SetText("changed");
         F->chkBxOAuth->SetChecked(false);
         F->chkBxOAuthClick(F->chkBxOAuth);
         EXPECT_TRUE(F->edtDomain->GetEnabled());
       },
       [](auto& S) { EXPECT_EQ(S.GetOAuth()->GetAppID(), "app-1"); EXPECT_EQ(S.GetOAuth()->GetScope(), "s"); }},
      {"placeholders leave the Autodiscover address and service URL as they were",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); },
       [](auto* F) {
         // These two edits differ from the OAuth endpoints above: their placeholder counts as no
         // input. The address therefore stays empty in the target, and the service URL keeps its
         // earlier value.
         EXPECT_EQ(F->edtAutodiscoverEMail->GetText(), SEWSDefAutoDiscover);
         F->edtServiceURL->SetText(SEWSDefServiceUrl);
       },
       [](auto& S) { EXPECT_EQ(S.GetServiceUrl(), cServiceUrl); EXPECT_EQ(S.GetAutodiscoverEMail(), ""); }},
      {"each SSL box has its own flag",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); S.SetSecurityFlags({sfIgnoreWrongUsage}); },
       [](auto* F) {
         // One flag is set and the four other boxes must stay clear, which would reveal two boxes
         // wired to the same flag. The save compares the whole set, so an extra flag fails too.
         EXPECT_TRUE(F->chkBxIgnoreWrongUsage->GetChecked());
         for (TCheckBox* B : {F->chkBoxIgnoreUnknownCA, F->chkBxIgnoreInvalidCommonName, F->chkBxIgnoreInvalidCertDate,
                              F->chkBxIgnoreRevocation})
           EXPECT_FALSE(B->GetChecked());
       },
       [](auto& S) { EXPECT_EQ(S.GetSecurityFlags(), TQvHTTPSecurityFlags{sfIgnoreWrongUsage}); }},
      {"impersonation and additional mailboxes",
       [](auto& S) {
         S.SetServiceUrl(cServiceUrl);
         // The SID type maps to item 1, which differs from the start-up item 2, so the check on
         // the combo can't pass by leaving it untouched. Impersonation has no setting here: its
         // box follows from the connecting SID.
         S.SetConnectingSIDType(TConnectingSIDType::SID);
         S.SetConnectingSID("S-1-5");
         S.GetAdditionalMailboxes()->Add("shared@corp.test");
       },
       [](auto* F) {
         EXPECT_TRUE(F->chkBxImpersonation->GetChecked());
         EXPECT_EQ(F->cmbBxIdType->GetItemIndex(), 1);
         EXPECT_EQ(F->lbAdditionalMailboxes->Count(), 1);
       },
       [](auto& S) {
         EXPECT_EQ(S.GetConnectingSIDType(), TConnectingSIDType::SID);
         EXPECT_EQ(S.GetConnectingSID(), "S-1-5");
         EXPECT_EQ(S.GetAdditionalMailboxes()->GetCommaText(), "shared@corp.test");
       }},
      {"no credentials box: password dialog on, logon emptied",
       [](auto& S) { S.SetServiceUrl(cServiceUrl); S.GetCredentials()->SetPassword("left"); },
       [](auto* F) { EXPECT_FALSE(F->chkBxCredentials->GetChecked()); },
       [](auto& S) { EXPECT_TRUE(S.GetPasswordDialog()); EXPECT_EQ(S.GetCredentials()->GetPassword(), ""); }},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    TQvEWSCustomSession S(nullptr);
    C.Set(S);
    TFrmEWSProfile Form(nullptr);
    Form.LoadFromSession(&S);
    // The load must have ended its initialising phase before Loaded edits the form as a user
    // would.
    EXPECT_FALSE(Form.GetInitializing());
    C.Loaded(&Form);
    TQvEWSCustomSession Out(nullptr);
    // The target is prepared in the same way as the source. A setting the form skips thus keeps a
    // recognisable value, such as app-1, while in a blank session skipped and cleared would look
    // alike.
    C.Set(Out);
    Form.CopyToSession(&Out);
    C.Saved(Out);
  }
}

// Checks how the grant combo, the check boxes and the proxy controls drive one another, including
// the choices that a grant forbids.
TEST_F(TProfileForm, GrantTypeAndCheckBoxRules) {
  struct TCase {
    int Item;
    bool Credentials, Impersonation, Hint, ServiceUrl;
  };
  // The rows share one form, so a row starts from what the previous grant left behind, and the
  // expected values belong to this order: password, client credentials, authorize. For example,
  // Autodiscover is still chosen in the first row because it was the start-up choice.
  for (const TCase& C : {TCase{1, true, false, false, false}, TCase{2, false, true, false, true},
                         TCase{0, false, false, true, true}}) {
    SCOPED_TRACE(C.Item);
    F->cmbBxOAuthGrandType->SetItemIndex(C.Item);  // runs the change rule
    EXPECT_EQ(F->chkBxCredentials->GetChecked(), C.Credentials);
    EXPECT_EQ(F->chkBxImpersonation->GetChecked(), C.Impersonation);
    EXPECT_EQ(F->spdBtnAuthorizeHint->GetVisible(), C.Hint);
    EXPECT_EQ(F->spdBtnAuthorizeHint->GetEnabled(), C.Hint);
    EXPECT_EQ(F->rdbtnServiceURL->GetChecked(), C.ServiceUrl);
    // With the hint button shown the combo is 31 narrower than the client id edit. Without it the
    // width must return to the full value, so repeated changes can't shrink the combo step by
    // step.
    EXPECT_EQ(F->cmbBxOAuthGrandType->GetWidth(), F->edtOAuthClientAppID->GetWidth() - (C.Hint ? 31 : 0));
  }
  EXPECT_EQ(F->edtAutodiscoverEMail->GetText(), "");  // emptied by the client-credentials grant

  // The password grant needs the credentials: unchecking is undone with a message.
  F->cmbBxOAuthGrandType->SetItemIndex(1);
  F->chkBxCredentials->SetChecked(false);
  // A try block is used instead of EXPECT_THROW because the message text is compared as well as
  // the type.
  try {
    F->chkBxCredentialsClick(F->chkBxCredentials);
    ADD_FAILURE() << "no exception";
  } catch (const EArgumentException& E) {
    EXPECT_EQ(E.Message(), SEWSCredentialsRequiredPG);
  }
  // The handler has to restore the box before it throws, and the logon edits must stay usable.
  // Otherwise the form would show a state that the grant forbids.
  EXPECT_TRUE(F->chkBxCredentials->GetChecked());
  EXPECT_TRUE(F->edtUsername->GetEnabled());

  // The client-credentials grant with a service URL needs impersonation.
  F->cmbBxOAuthGrandType->SetItemIndex(2);
  F->chkBxImpersonation->SetChecked(false);
  EXPECT_THROW(F->chkBxImpersonationClick(F->chkBxImpersonation), EArgumentException);
  EXPECT_TRUE(F->chkBxImpersonation->GetChecked());

  // Proxy: checking selects Proxy; unchecking leaves Proxy for Default; the combo drives the box.
  F->chkBxUseProxy->SetChecked(true);
  F->chkBxUseProxyClick(F->chkBxUseProxy);
  EXPECT_EQ(F->cmbBxAccessType->GetItemIndex(), 2);
  // Leaving Proxy through the combo clears the box, but clearing the box must not run back into
  // the combo: item 1 stays selected instead of being replaced by Default.
  F->cmbBxAccessType->SetItemIndex(1);
  EXPECT_FALSE(F->chkBxUseProxy->GetChecked());
  EXPECT_EQ(F->cmbBxAccessType->GetItemIndex(), 1);
  EXPECT_FALSE(F->edtProxyServer->GetEnabled());
}

// Calls the enter and exit handlers directly, so no focus change is needed. Text and colour go
// together: the placeholder is grey, and real or empty input has the normal text colour.
TEST_F(TProfileForm, PlaceholdersAndTheRedirectTag) {
  TEdit* E = F->edtOAuthAuthorizationEndpoint;
  F->OnDefEdtEnter(E);
  EXPECT_EQ(E->GetText(), "");
  EXPECT_EQ(E->Font()->GetColor(), clWindowText);
  F->OnDefEdtExit(E);
  EXPECT_EQ(E->GetText(), DefTexts[4]);
  EXPECT_EQ(E->Font()->GetColor(), clBtnShadow);
  E->SetText("https://login.test/t/authorize");
  F->OnDefEdtEnter(E);  // not the placeholder: kept
  EXPECT_EQ(E->GetText(), "https://login.test/t/authorize");
  // On exit the edit holds real text, so the placeholder is not put back and the colour stays
  // normal.
  F->OnDefEdtExit(E);
  EXPECT_EQ(E->Font()->GetColor(), clWindowText);
  F->edtOAuthClientAppID->SetText(DefTexts[4]);  // Tag 0: not a placeholder edit
  F->OnDefEdtEnter(F->edtOAuthClientAppID);
  EXPECT_EQ(F->edtOAuthClientAppID->GetText(), DefTexts[4]);
  // Setting the text is enough to change the tag from its start value to 0, which marks the new
  // URI as not yet checked.
  F->edtOAuthRedirectURI->SetText("http://127.0.0.1:1/x");
  EXPECT_EQ(F->edtOAuthRedirectURI->GetTag(), 0);
}

// Walks one list through add, replace and delete, with the OK button as the probe: a step that
// changes the list must disable it.
TEST_F(TProfileForm, AdditionalMailboxButtons) {
  auto OK = [this] { return F->btnOK->GetEnabled(); };
  // OK is switched on by hand before a step. If it is still on afterwards, the step changed
  // nothing; if it is off, the change was noticed.
  F->btnOK->SetEnabled(true);
  F->edtAdditionalMailbox->SetText("  a@corp.test ");
  F->btnAddAdditionalMailboxClick(nullptr);
  EXPECT_FALSE(OK());
  F->btnOK->SetEnabled(true);
  F->edtAdditionalMailbox->SetText("A@CORP.TEST");
  F->btnAddAdditionalMailboxClick(nullptr);  // already listed, ASCII case ignored
  EXPECT_TRUE(OK());
  F->edtAdditionalMailbox->SetText("b@corp.test");
  F->btnReplaceAdditionalMailboxClick(nullptr);  // nothing selected
  EXPECT_TRUE(OK());
  // Selecting from code is followed by an explicit call of the click handler, which copies the
  // entry into the edit and enables Delete.
  F->lbAdditionalMailboxes->SetItemIndex(0);
  F->lbAdditionalMailboxesClick(nullptr);
  EXPECT_EQ(F->edtAdditionalMailbox->GetText(), "a@corp.test");
  EXPECT_TRUE(F->btnDeleteAdditionalMailbox->GetEnabled());
  F->edtAdditionalMailbox->SetText("b@corp.test");
  F->btnReplaceAdditionalMailboxClick(nullptr);
  EXPECT_EQ(F->lbAdditionalMailboxes->Items()->GetCommaText(), "b@corp.test");
  EXPECT_FALSE(OK());
  F->lbAdditionalMailboxes->SetItemIndex(-1);
  F->edtAdditionalMailbox->SetText(" B@corp.test");
  F->btnDeleteAdditionalMailboxClick(nullptr);  // by text, whatever is selected
  EXPECT_EQ(F->lbAdditionalMailboxes->Count(), 0);
}

// Presses Test on forms with differing settings and expects exactly one message box per press.
// Cases with missing input stop at validation, and the others get as far as the fake server.
TEST_F(TProfileForm, TestValidatesThenConnects) {
  struct TCase {
    const char* Why;
    std::function<void(TFrmEWSProfile*)> Set;
    std::string Box;  // the one message box; SEWSProfileOk when it connects
  };
  // Shared start for the OAuth cases. The grant comes first because its change rule resets boxes,
  // radio buttons and the address, so a case must make its own choices after calling this.
  const auto OAuth = [](TFrmEWSProfile* F, int Item) {
    F->cmbBxOAuthGrandType->SetItemIndex(Item);
    F->edtOAuthClientAppID->SetText("app-1");
    // The value 1 keeps the Test button from starting the loopback listener, so these cases need
    // no free port.
    F->edtOAuthRedirectURI->SetTag(1);  // tested already
  };
  const TCase Cases[] = {
      {"authorize grant, service URL, no token endpoint: passes",
       [&](auto* F) {
         OAuth(F, 0);
         Pick(F->rdbtnServiceURL);
         F->edtServiceURL->SetText(cServiceUrl);
         F->edtOAuthAuthorizationEndpoint->SetText("https://login.test/t/authorize");
         F->edtOAuthRedirectURI->SetTag(1);
       },
       SEWSProfileOk},
      {"authorize grant, Autodiscover, no token endpoint", [&](auto* F) { OAuth(F, 0); Pick(F->rdBtnAutodiscover); },
       SEWSNoTokenEndpoint},
      {"authorization endpoint showing its placeholder",
       [&](auto* F) { OAuth(F, 0); Pick(F->rdbtnServiceURL); }, SEWSNoAuthEndpoint},
      {"client credentials without address or id",
       [&](auto* F) { OAuth(F, 2); F->edtId->SetText(""); }, SEWSClientCredentialsGrantNoSMTP},
      {"client credentials without token endpoint",
       [&](auto* F) { OAuth(F, 2); F->edtId->SetText("ann@corp.test"); }, SEWSNoTokenEndpoint},
      {"password grant without password",
       [&](auto* F) { OAuth(F, 1); Pick(F->rdbtnServiceURL); F->edtUsername->SetText("ann"); },
       SEWSPasswordGrantNoCredentials},
      {"no client id",
       [&](auto* F) {
         // All the other input of the password grant is filled in, and the id set by the helper is
         // emptied last. That leaves the missing client id as the one thing to report.
         OAuth(F, 1);
         F->edtUsername->SetText("ann");
         F->edtPassword->SetText("pw");
         F->edtOAuthTokenEndpoint->SetText("https://login.test/t/token");
         F->edtOAuthClientAppID->SetText("");
       },
       SEWSNoClientID},
      {"no grant type",
       [&](auto* F) {
         // The helper is not used here because it would select a grant: the combo must stay at its
         // start-up value of -1 while the other OAuth fields are filled.
         Pick(F->rdbtnServiceURL);
         F->edtOAuthAuthorizationEndpoint->SetText("https://login.test/t/authorize");
         F->edtOAuthClientAppID->SetText("app-1");
         F->cmbBxOAuthScope->SetText("scope");
       },
       SEWSNoGrantType},
      {"no OAuth, Autodiscover, no password: no connection tried",
       [&](auto* F) {
         // Autodiscover is the start-up choice, so turning OAuth off is enough to reach this
         // branch. The password stays empty, which must be reported without contacting the server.
         Toggle(F->chkBxOAuth);
         F->edtAutodiscoverEMail->SetText("ann@corp.test");
         F->edtUsername->SetText("ann@corp.test");
       },
       SEWSCredentialsRequiredAD},
      {"no OAuth, Autodiscover with credentials: connects",
       [&](auto* F) {
         Toggle(F->chkBxOAuth);
         F->edtAutodiscoverEMail->SetText("ann@corp.test");
         F->edtUsername->SetText("ann@corp.test");
         F->edtPassword->SetText("pw");
       },
       SEWSProfileOk},
      {"no OAuth, service URL, wrong password: the client's message",
       [&](auto* F) {
         // The logon is complete, so validation passes and the failure comes from the connection.
         // Its text is shown unchanged, with no prefix.
         Toggle(F->chkBxOAuth);
         Pick(F->rdbtnServiceURL);
         F->edtServiceURL->SetText(cServiceUrl);
         F->edtUsername->SetText("ann@corp.test");
         F->edtPassword->SetText("nope");
       },
       "The credentials were rejected (401)"},
      {"an additional mailbox that cannot be opened",
       [&](auto* F) {
         Toggle(F->chkBxOAuth);
         Pick(F->rdbtnServiceURL);
         F->edtServiceURL->SetText(cServiceUrl);
         F->edtUsername->SetText("ann@corp.test");
         F->edtPassword->SetText("pw");
         // The mailbox that opens is listed before the one that doesn't, so the check has to get
         // past the first entry. The message names the failing mailbox and includes the reason.
         F->lbAdditionalMailboxes->Items()->Add("shared@corp.test");
         F->lbAdditionalMailboxes->Items()->Add("ghost@corp.test");
       },
       Format(SEWSAdditionalStoreError, "ghost@corp.test", "The message store \"ghost@corp.test\" could not be opened")},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    Boxes.clear();
    // A new form per case keeps the grant, boxes and tag of one case from affecting the next.
    TFrmEWSProfile Form(nullptr);
    C.Set(&Form);
    const int Before = Srv.ConnectCount;
    Form.btnTestClick(Form.btnTest);
    // This has to be an ASSERT, since the next line reads the first element. A failure ends the
    // whole test, including the cases after it.
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0], C.Box);
    const bool Ok = C.Box == SEWSProfileOk;
    // OK and Test swap roles on success: OK becomes enabled and the default while Test is
    // disabled. After a failure Test stays enabled and OK is neither enabled nor the default.
    EXPECT_EQ(Form.btnOK->GetEnabled(), Ok);
    EXPECT_EQ(Form.btnTest->GetEnabled(), !Ok);
    EXPECT_EQ(Form.btnOK->GetDefault(), Ok);
    if (C.Box == SEWSCredentialsRequiredAD) {
      EXPECT_EQ(Srv.ConnectCount, Before);
    }
    if (Ok) {
      // In the Autodiscover case this edit was never filled by the test, so the URL in it must
      // have come from the connection.
      EXPECT_EQ(Form.edtServiceURL->GetText(), cServiceUrl);  // what the connection used
      Form.edtUserAgent->SetText("changed");                 // any change disables OK again
      EXPECT_FALSE(Form.btnOK->GetEnabled());
      EXPECT_TRUE(Form.btnTest->GetDefault());
    }
  }
}

// Follows the tested mark through its life: set by a passed check, honoured by the full test,
// dropped by an edit, and not set by a refused URI.
TEST_F(TProfileForm, RedirectUriCheckOnTheLoopbackServer) {
  const std::string Url = "http://127.0.0.1:" + std::to_string(qvtest::FreeLoopbackPort()) + "/ews";
  F->edtOAuthRedirectURI->SetText(Url);
  F->spdBtnTestRedirectURIClick(nullptr);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0], Format(SWESSValidRedirectURI, Url));
  EXPECT_EQ(F->edtOAuthRedirectURI->GetTag(), 1);

  // Marked as tested: the full test does not start the listener again (a port that is
  // busy now would fail it); a change makes it test again.
  const int Busy = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  A.sin_port = htons(static_cast<uint16_t>(std::stoi(Url.substr(17, Url.find('/', 17) - 17))));
  // The bind also shows that the check above has released the port, because it couldn't succeed
  // while that listener was still open.
  ASSERT_EQ(::bind(Busy, reinterpret_cast<sockaddr*>(&A), sizeof A), 0);
  ASSERT_EQ(::listen(Busy, 1), 0);
  // These settings are the authorize grant with a service URL, which passes without a token
  // endpoint. None of them touches the redirect edit, so its tag stays at 1.
  F->cmbBxOAuthGrandType->SetItemIndex(0);
  Pick(F->rdbtnServiceURL);
  F->edtServiceURL->SetText(cServiceUrl);
  F->edtOAuthClientAppID->SetText("app-1");
  F->edtOAuthAuthorizationEndpoint->SetText("https://login.test/t/authorize");
  Boxes.clear();
  F->btnTestClick(nullptr);
  EXPECT_EQ(Boxes, std::vector<std::string>{SEWSProfileOk});
  // The text is changed and then put back, so it ends as the URI that passed before. The mark must
  // still be gone, which makes the next test listen again and meet the busy port.
  F->edtOAuthRedirectURI->SetText(Url + "x");
  F->edtOAuthRedirectURI->SetText(Url);
  Boxes.clear();
  F->btnTestClick(nullptr);
  ASSERT_EQ(Boxes.size(), 1u);
  // A search with rfind limited to position 0 is a starts-with test. The rest of the message is
  // left open and is printed if the check fails.
  EXPECT_EQ(Boxes[0].rfind("The redirect URI cannot be used: ", 0), 0u) << Boxes[0];
  ::close(Busy);

  // A URI the check refuses without listening.
  Boxes.clear();
  F->edtOAuthRedirectURI->SetText(Url + "/");
  F->spdBtnTestRedirectURIClick(nullptr);
  EXPECT_EQ(Boxes, std::vector<std::string>{"The OAuth redirect may not end with \"/\"!"});
  EXPECT_EQ(F->edtOAuthRedirectURI->GetTag(), 0);
}

TEST_F(TProfileForm, HintButtonAndModalRoundTrip) {
  F->spdBtnAuthorizeHintClick(nullptr);
  EXPECT_EQ(Boxes, std::vector<std::string>{SEWSAuthorizeHint});

  // Open, edit, test, OK: the settings go back into the session.
  TQvEWSSession S(nullptr);
  Connectable(S);
  // The script is queued before the dialog opens because the modal call doesn't return until the
  // dialog closes. The fixture hands the open form to it, and the script must end by closing that
  // form.
  Scripts.push_back([](TCustomForm* Form) {
    auto* P = dynamic_cast<TFrmEWSProfile*>(Form);
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->edtServiceURL->GetText(), cServiceUrl);
    P->edtUserAgent->SetText("Agent 2");
    // OK must be off after the edit, so the script has to press Test before OK can close the
    // dialog.
    EXPECT_FALSE(P->btnOK->GetEnabled());
    P->btnTest->Click();
    Shot(P, "profile-editor-tested");
    P->btnOK->Click();
  });
  EXPECT_EQ(ShowEWSProfileDlg(nullptr, &S), mrOk);
  EXPECT_EQ(S.GetUserAgent(), "Agent 2");
  // The last box is read because the list still holds the hint from the start of the test.
  EXPECT_EQ(Boxes.back(), SEWSProfileOk);
  // Cancel writes nothing.
  Scripts.push_back([](TCustomForm* Form) {
    dynamic_cast<TFrmEWSProfile*>(Form)->edtUserAgent->SetText("Agent 3");
    dynamic_cast<TFrmEWSProfile*>(Form)->Cancel->Click();
  });
  EXPECT_EQ(ShowEWSProfileDlg(nullptr, &S), mrCancel);
  // The value is still the one from the accepted round, so the edit to Agent 3 stayed in the
  // discarded form.
  EXPECT_EQ(S.GetUserAgent(), "Agent 2");
  EXPECT_TRUE(S.EditProfile("ignored") == false);  // no script left: cancelled
}
