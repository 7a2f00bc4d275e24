/*
 * Builds and runs the modal form that edits the connection settings of an EWS session.
 * ShowEWSProfileDlg creates the form, LoadFromSession copies the session into the controls, and
 * CopyToSession writes them back when the dialog ends with mrOk. OK starts disabled and is enabled
 * by btnTestClick, which opens a temporary session with the entered values; OnDataChanged takes
 * that approval back after an edit. The click and change rules switch one another's boxes through
 * Check, while SelectItem changes a combo without running its rule, so loading has to follow a
 * fixed order. Placeholder texts are found through the Tag of an edit, which indexes DefTexts.
 */
#include "Components/ews/VCL.fQvEWSProfile.h"

#include "Components/common/uQvUtils.h"
#include "Components/controls/Vcl.uQvBoxes.h"
#include "Packages/ews/uQvEWSConsts.h"
#include "Components/ews/uQvEWSForms_Impl.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

using detail::Make;

// Placeholder texts shared by all instances of the form, indexed by the Tag of an edit. Tags 1 to
// 5 have an entry; slot 0 is not filled, because tag 0 means an edit without a placeholder.
std::array<std::string, 6> DefTexts;

namespace {

// Horizontal layout inside a group box: labels start at 12 and edits run from 170 to 605, which
// leaves 12 free pixels at the right of the 617 wide box.
constexpr int cLabelLeft = 12;
constexpr int cEditLeft = 170;
constexpr int cEditWidth = 435;

// The left edge and the width are the same for all groups, so a caller chooses just the top and
// the height.
TGroupBox* Group(TComponent* Owner, TWinControl* Parent, std::string_view Name, std::string_view Caption, int T, int H) {
  auto* G = Make<TGroupBox>(Owner, Parent, Name, 8, T, 617, H);
  G->SetText(Caption);
  return G;
}

// The security shield of the Register button.
void DrawShield(TBitmap* B) {
  B->SetSize(16, 16);
  TCanvas* C = B->Canvas();
  C->Brush().Style = bsSolid;
  C->Brush().Color = clBtnFace;
  C->FillRect(Rect(0, 0, 16, 16));
  C->Pen().Color = clNavy;
  for (int Y = 1; Y < 15; ++Y) {
    // Rows 1 to 8 keep an inset of 2, so their line runs from x 2 to x 14. From row 9 the inset
    // grows by one per row: 3 at row 9, 7 at row 13, where the line runs from 7 to 9. That narrows
    // the shape to a point.
    const int Inset = Y < 9 ? 2 : Y - 6;
    C->Pen().Color = Y < 8 ? clBlue : clYellow;
    C->MoveTo(Inset, Y);
    C->LineTo(16 - Inset, Y);
  }
}

// The tags used on this form lie between 0 and 5, so narrowing to int loses nothing.
int TagOf(const TComponent* C) { return static_cast<int>(static_cast<std::int64_t>(C->GetTag())); }

// An edit's look for its state: enabled on the window colour, else on the button face.
void Paint(TEdit* E, bool Enabled) {
  // The font colour is left alone; callers whose edit can show a placeholder set it themselves.
  E->SetEnabled(Enabled);
  E->SetColor(Enabled ? clWindow : clBtnFace);
}

}  // namespace

namespace detail {
// Runs from the constructor while slot 1 is still empty. A second run would write the same texts
// again.
void QvEWSProfileInit() {
  DefTexts[1] = SEWSDefAutoDiscover;
  DefTexts[2] = SEWSDefServiceUrl;
  DefTexts[3] = SEWSDefRedirectUri;
  DefTexts[4] = SEWSDefAuthEndPoint;
  DefTexts[5] = SEWSDefTokenEndPoint;
}
}  // namespace detail

// The order is fixed: BuildControls copies the placeholder texts into the edits, so they must be
// filled first, and FormCreate uses the controls that BuildControls makes.
TFrmEWSProfile::TFrmEWSProfile(TComponent* AOwner) : TForm(AOwner) {
  if (DefTexts[1].empty()) detail::QvEWSProfileInit();
  BuildControls();
  FormCreate(this);
}

// Creates the controls with their design values at fixed positions. A parent must exist before its
// children, so the page control and the tab sheets come before the groups placed on them. Because
// handlers are attached at the end, none of the checks and texts set on the way runs a rule.
void TFrmEWSProfile::BuildControls() {
  SetName("FrmEWSProfile");
  SetText("EWS Profile");
  SetBorderStyle(bsToolWindow);
  SetBounds(0, 0, 657, 717);
  SetPosition(poOwnerFormCenter);
  SetShowHint(true);
  Font()->SetName("Tahoma");

  pnlHeader = Make<TPanel>(this, this, "pnlHeader", 0, 0, 657, 58);
  pnlHeader->SetBevelOuter(bvNone);
  pnlHeader->SetColor(clWhite);
  lblTitle = detail::MakeLabel(this, pnlHeader, "lblTitle", "EWS Profile", 16, 10);
  lblTitle->Font()->SetName("Tahoma");
  lblTitle->Font()->SetStyle({fsBold});
  lblTitle->SetText("EWS Profile");
  lblSubTitle = detail::MakeLabel(this, pnlHeader, "lblSubTitle", "Specify the logon parameters.", 32, 32);
  bvlHeader = Make<TBevel>(this, this, "bvlHeader", 0, 58, 657, 2);
  bvlHeader->SetShape(bsTopLine);

  // The pages end at y 676, which leaves 8 pixels above the button row at 684.
  pcMain = Make<TPageControl>(this, this, "pcMain", 8, 66, 641, 610);
  tsConnection = new TTabSheet(this);
  tsConnection->SetName("tsConnection");
  tsConnection->SetText("Connection");
  tsConnection->SetPageControl(pcMain);
  tsOptions = new TTabSheet(this);
  tsOptions->SetName("tsOptions");
  tsOptions->SetText("Options");
  tsOptions->SetPageControl(pcMain);
  tsAdvanced = new TTabSheet(this);
  tsAdvanced->SetName("tsAdvanced");
  tsAdvanced->SetText("Advanced");
  tsAdvanced->SetPageControl(pcMain);

  // Connection: Server.
  gbServer = Group(this, tsConnection, "gbServer", "Server", 4, 88);
  lblUseAutodiscover = detail::MakeLabel(this, gbServer, "lblUseAutodiscover",
                             "Use Autodiscover or use Exchange Web Service URL directly:", cLabelLeft, 16);
  rdBtnAutodiscover = Make<TRadioButton>(this, gbServer, "rdBtnAutodiscover", cLabelLeft, 36, 150, 17);
  rdBtnAutodiscover->SetText("Autodiscover E-Mail:");
  edtAutodiscoverEMail = Make<TEdit>(this, gbServer, "edtAutodiscoverEMail", cEditLeft, 34, cEditWidth, 21);
  // The tag selects DefTexts[1] as this edit's placeholder; the shadow colour below marks the text
  // as a placeholder and not as input. The other edits with tags 2 to 5 work the same way, so a
  // tag and its text must be changed together.
  edtAutodiscoverEMail->SetTag(1);
  edtAutodiscoverEMail->SetText(DefTexts[1]);
  edtAutodiscoverEMail->Font()->SetColor(clBtnShadow);
  rdbtnServiceURL = Make<TRadioButton>(this, gbServer, "rdbtnServiceURL", cLabelLeft, 60, 150, 17);
  rdbtnServiceURL->SetText("Service URL: ");
  // Leaves rdBtnAutodiscover unchecked, so the Check call in FormCreate sees a change and runs the
  // autodiscover rule once the handlers are attached.
  rdbtnServiceURL->SetChecked(true);
  edtServiceURL = Make<TEdit>(this, gbServer, "edtServiceURL", cEditLeft, 58, cEditWidth, 21);
  edtServiceURL->SetTag(2);
  edtServiceURL->SetText(DefTexts[2]);
  edtServiceURL->Font()->SetColor(clBtnShadow);
  Paint(edtServiceURL, false);

  // Connection: OAuth.
  gbOAuth2 = Group(this, tsConnection, "gbOAuth2", "OAuth Authentication", 96, 208);
  chkBxOAuth = Make<TCheckBox>(this, gbOAuth2, "chkBxOAuth", cLabelLeft, 16, 400, 17);
  chkBxOAuth->SetText("Use OAuth2 (Registration must have been completed first)");
  chkBxOAuth->SetChecked(true);
  // Top of a row: 24 pixels apart from 38 on, so Row(0) is 38 and Row(6) is 182. An edit of height
  // 21 in the last row ends at 203, inside the group's height of 208. Labels sit 3 pixels lower to
  // line up with the edit text. The credentials and impersonation groups use the same rows.
  const auto Row = [](int I) { return 38 + 24 * I; };
  lblOAuthGrantType = detail::MakeLabel(this, gbOAuth2, "lblOAuthGrantType", "Grant Type:", cLabelLeft, Row(0) + 3);
  lblOAuthGrantType->SetHint(
      "Suggestion: As an administrator, you can grant consent on behalf of all users in the active directory. "
      "Granting admin consent for all users means that end users will not be shown a consent screen when using the "
      "application. You can grant this permission on the Azure Active Directory admin center website.");
  lblOAuthGrantType->SetShowHint(true);
  cmbBxOAuthGrandType = Make<TComboBox>(this, gbOAuth2, "cmbBxOAuthGrandType", cEditLeft, Row(0), cEditWidth, 21);
  cmbBxOAuthGrandType->SetStyle(csDropDownList);
  for (const char* S : {"Authorize", "Password", "Client Credentials"}) cmbBxOAuthGrandType->Items()->Add(S);
  // Lies over the right end of the full-width combo. SetGrantComboWidth therefore has to narrow
  // the combo whenever this button is shown.
  spdBtnAuthorizeHint = Make<TSpeedButton>(this, gbOAuth2, "spdBtnAuthorizeHint", cEditLeft + cEditWidth - 23, Row(0) - 1, 23, 22);
  spdBtnAuthorizeHint->SetGlyphText("?");
  spdBtnAuthorizeHint->SetFlat(true);
  lblOAuthClientAppID = detail::MakeLabel(this, gbOAuth2, "lblOAuthClientAppID", "Client App ID:", cLabelLeft, Row(1) + 3);
  edtOAuthClientAppID = Make<TEdit>(this, gbOAuth2, "edtOAuthClientAppID", cEditLeft, Row(1), cEditWidth, 21);
  lblOAuthClientSecret = detail::MakeLabel(this, gbOAuth2, "lblOAuthClientSecret", "Client Secret:", cLabelLeft, Row(2) + 3);
  edtOAuthClientSecret = Make<TEdit>(this, gbOAuth2, "edtOAuthClientSecret", cEditLeft, Row(2), cEditWidth, 21);
  edtOAuthClientSecret->SetPasswordChar('*');
  lblOAuthRedirectURI = detail::MakeLabel(this, gbOAuth2, "lblOAuthRedirectURI", "Redirect URI:", cLabelLeft, Row(3) + 3);
  // The 31 pixels make room for the test button: the edit ends at 574 and the 23 wide button
  // starts at 582, a gap of 8.
  edtOAuthRedirectURI = Make<TEdit>(this, gbOAuth2, "edtOAuthRedirectURI", cEditLeft, Row(3), cEditWidth - 31, 21);
  edtOAuthRedirectURI->SetTag(3);
  edtOAuthRedirectURI->SetText(DefTexts[3]);
  edtOAuthRedirectURI->Font()->SetColor(clBtnShadow);
  spdBtnTestRedirectURI = Make<TSpeedButton>(this, gbOAuth2, "spdBtnTestRedirectURI", cEditLeft + cEditWidth - 23, Row(3) - 1, 23, 22);
  spdBtnTestRedirectURI->SetGlyphText("\xE2\x9A\xA1");  // a lightning glyph
  spdBtnTestRedirectURI->SetHint("Test the specified Redirect URL.");
  lblOAuthScope = detail::MakeLabel(this, gbOAuth2, "lblOAuthScope", "Scope", cLabelLeft, Row(4) + 3);
  cmbBxOAuthScope = Make<TComboBox>(this, gbOAuth2, "cmbBxOAuthScope", cEditLeft, Row(4), cEditWidth, 21);
  for (const char* S : {"https://mail.example.com/.default", "https://mail.example.com/full_access_as_app",
                        "https://mail.example.com/EWS.AccessAsUser.All"})
    cmbBxOAuthScope->Items()->Add(S);
  cmbBxOAuthScope->SetText(cmbBxOAuthScope->Items()->Strings(0));
  cmbBxOAuthScope->SetEnabled(false);
  lblOAuthAuthorizationEndpoint =
      detail::MakeLabel(this, gbOAuth2, "lblOAuthAuthorizationEndpoint", "Auth. Endpoint (V2):", cLabelLeft, Row(5) + 3);
  edtOAuthAuthorizationEndpoint = Make<TEdit>(this, gbOAuth2, "edtOAuthAuthorizationEndpoint", cEditLeft, Row(5), cEditWidth, 21);
  edtOAuthAuthorizationEndpoint->SetTag(4);
  edtOAuthAuthorizationEndpoint->SetText(DefTexts[4]);
  edtOAuthAuthorizationEndpoint->Font()->SetColor(clBtnShadow);
  lblOAuthTokenEndpoint = detail::MakeLabel(this, gbOAuth2, "lblOAuthTokenEndpoint", "Token Endpoint (V2):", cLabelLeft, Row(6) + 3);
  edtOAuthTokenEndpoint = Make<TEdit>(this, gbOAuth2, "edtOAuthTokenEndpoint", cEditLeft, Row(6), cEditWidth, 21);
  edtOAuthTokenEndpoint->SetTag(5);
  edtOAuthTokenEndpoint->SetText(DefTexts[5]);
  edtOAuthTokenEndpoint->Font()->SetColor(clBtnShadow);

  btnRegisterRedirectURI = Make<TBitBtn>(this, tsConnection, "btnRegisterRedirectURI", 528, 308, 97, 25);
  btnRegisterRedirectURI->SetText("Register");
  DrawShield(btnRegisterRedirectURI->Glyph());
  btnRegisterRedirectURI->SetHint(
      "When no connection can be made to the loopback host, 127.0.0.1 may have to be added to the \"IP Listen List\".");

  // Connection: basic authentication.
  gbCredentials = Group(this, tsConnection, "gbCredentials", "Basic Authentication", 336, 146);
  chkBxCredentials = Make<TCheckBox>(this, gbCredentials, "chkBxCredentials", cLabelLeft, 16, 300, 17);
  chkBxCredentials->SetText("Use the following credentials");
  lblUsername = detail::MakeLabel(this, gbCredentials, "lblUsername", "Username: ", cLabelLeft, Row(0) + 3);
  edtUsername = Make<TEdit>(this, gbCredentials, "edtUsername", cEditLeft, Row(0), cEditWidth, 21);
  lblPassword = detail::MakeLabel(this, gbCredentials, "lblPassword", "Password: ", cLabelLeft, Row(1) + 3);
  edtPassword = Make<TEdit>(this, gbCredentials, "edtPassword", cEditLeft, Row(1), cEditWidth, 21);
  edtPassword->SetPasswordChar('*');
  lblDomain = detail::MakeLabel(this, gbCredentials, "lblDomain", "Domain: ", cLabelLeft, Row(2) + 3);
  edtDomain = Make<TEdit>(this, gbCredentials, "edtDomain", cEditLeft, Row(2), cEditWidth, 21);
  for (TEdit* E : {edtUsername, edtPassword, edtDomain}) Paint(E, false);
  lblCredentialsHint = detail::MakeLabel(this, gbCredentials, "lblCredentialsHint",
                             "Suggestion: Use UPN/SMTP address as username and leave domain empty for Outlook 365",
                             cLabelLeft, 110);
  lblCredentialsHint->Font()->SetColor(clHighlight);
  lblPasswordNote = detail::MakeLabel(this, gbCredentials, "lblPasswordNote", "Note: The password is not stored in the profile!",
                          cLabelLeft, 126);
  lblPasswordNote->Font()->SetColor(clRed);
  // Takes nearly the same place as lblPasswordNote (top 124 against 126), so the two must not be
  // visible together. FormCreate and LoadFromSession show one or the other, depending on whether
  // the session has a profile container.
  chkBxStoreCredentials = Make<TCheckBox>(this, gbCredentials, "chkBxStoreCredentials", cLabelLeft, 124, 400, 17);
  chkBxStoreCredentials->SetText("Store the credentials with the profile (encrypted)");
  chkBxStoreCredentials->SetEnabled(false);

  // Connection: impersonation.
  gbImpersonation = Group(this, tsConnection, "gbImpersonation", "Impersonation", 486, 66);
  chkBxImpersonation = Make<TCheckBox>(this, gbImpersonation, "chkBxImpersonation", cLabelLeft, 16, 300, 17);
  chkBxImpersonation->SetText("Use impersonation to open the messagestore");
  lblIdType = detail::MakeLabel(this, gbImpersonation, "lblIdType", "Id Type: ", cLabelLeft, Row(0) + 3);
  cmbBxIdType = Make<TComboBox>(this, gbImpersonation, "cmbBxIdType", 80, Row(0), 150, 21);
  cmbBxIdType->SetStyle(csDropDownList);
  // The order of these items is part of the data: LoadFromSession casts a TConnectingSIDType to
  // the item index and CopyToSession casts the index back. Reordering the items would store
  // another type than the one shown.
  for (const char* S : {"PrincipalName", "SID", "SmtpAddress"}) cmbBxIdType->Items()->Add(S);
  SelectItem(cmbBxIdType, 2);
  cmbBxIdType->SetEnabled(false);
  lblId = detail::MakeLabel(this, gbImpersonation, "lblId", "Id: ", 250, Row(0) + 3);
  edtId = Make<TEdit>(this, gbImpersonation, "edtId", 280, Row(0), 325, 21);
  edtId->SetEnabled(false);
  // Tab order differs from the screen order.
  gbServer->SetTabOrder(0);
  gbImpersonation->SetTabOrder(1);
  gbOAuth2->SetTabOrder(2);
  btnRegisterRedirectURI->SetTabOrder(3);
  gbCredentials->SetTabOrder(4);

  // Options (hidden tab).
  gbHTTPOptions = Group(this, tsOptions, "gbHTTPOptions", "HTTP Options", 4, 76);
  lblUserAgent = detail::MakeLabel(this, gbHTTPOptions, "lblUserAgent", "User Agent", cLabelLeft, 23);
  edtUserAgent = Make<TEdit>(this, gbHTTPOptions, "edtUserAgent", cEditLeft, 20, cEditWidth, 21);
  edtUserAgent->SetText("Quorvik EWS Client");
  lblAccessType = detail::MakeLabel(this, gbHTTPOptions, "lblAccessType", "Access Type", cLabelLeft, 49);
  cmbBxAccessType = Make<TComboBox>(this, gbHTTPOptions, "cmbBxAccessType", cEditLeft, 46, 200, 21);
  cmbBxAccessType->SetStyle(csDropDownList);
  // The item index is cast to and from TQvHTTPAccessType, so the order must follow that type. The
  // proxy rules also rely on index 2 being Proxy and index 0 being Default.
  for (const char* S : {"Default", "Direct", "Proxy", "Default, No \"Auto Proxy\""}) cmbBxAccessType->Items()->Add(S);
  SelectItem(cmbBxAccessType, 0);
  gbSSLOptions = Group(this, tsOptions, "gbSSLOptions", "SSL Options", 84, 130);
  // Pointers to the form's fields, so that one loop can create the five boxes and store each in
  // its own field. The three arrays run in parallel; an entry added to one needs its partner in
  // the other two.
  TCheckBox** SSL[] = {&chkBoxIgnoreUnknownCA, &chkBxIgnoreInvalidCommonName, &chkBxIgnoreInvalidCertDate,
                       &chkBxIgnoreRevocation, &chkBxIgnoreWrongUsage};
  const char* SSLNames[] = {"chkBoxIgnoreUnknownCA", "chkBxIgnoreInvalidCommonName", "chkBxIgnoreInvalidCertDate",
                            "chkBxIgnoreRevocation", "chkBxIgnoreWrongUsage"};
  const char* SSLCaptions[] = {"Ignore Unknown Certificate Authority", "Ignore Invalid Common Name",
                               "Ignore Invalid Certificate Date", "Ignore Revocation",
                               "Ignore Wrong Usage (NT-Service Only)"};
  for (int I = 0; I < 5; ++I) {
    *SSL[I] = Make<TCheckBox>(this, gbSSLOptions, SSLNames[I], cLabelLeft, 18 + 22 * I, 300, 17);
    (*SSL[I])->SetText(SSLCaptions[I]);
  }
  gbProxy = Group(this, tsOptions, "gbProxy", "Proxy Server", 218, 140);
  chkBxUseProxy = Make<TCheckBox>(this, gbProxy, "chkBxUseProxy", cLabelLeft, 18, 400, 17);
  chkBxUseProxy->SetText("Use a Proxy Server to connect to the Exchange Server");
  lblProxyServer = detail::MakeLabel(this, gbProxy, "lblProxyServer", "Proxy server:", cLabelLeft, 45);
  edtProxyServer = Make<TEdit>(this, gbProxy, "edtProxyServer", cEditLeft, 42, cEditWidth, 21);
  lblProxyUsername = detail::MakeLabel(this, gbProxy, "lblProxyUsername", "Username: ", cLabelLeft, 69);
  edtProxyUsername = Make<TEdit>(this, gbProxy, "edtProxyUsername", cEditLeft, 66, cEditWidth, 21);
  lblProxyPassword = detail::MakeLabel(this, gbProxy, "lblProxyPassword", "Password: ", cLabelLeft, 93);
  edtProxyPassword = Make<TEdit>(this, gbProxy, "edtProxyPassword", cEditLeft, 90, cEditWidth, 21);
  edtProxyPassword->SetPasswordChar('*');
  for (TEdit* E : {edtProxyServer, edtProxyUsername, edtProxyPassword}) Paint(E, false);
  lblProxyPasswordNote = detail::MakeLabel(this, gbProxy, "lblProxyPasswordNote", "Note: The password is not stored in the profile!",
                               cLabelLeft, 117);
  lblProxyPasswordNote->Font()->SetColor(clRed);
  // Overlaps lblProxyPasswordNote in the same way as the credentials pair above, and is switched
  // with it.
  chkBoxStoreProxyCredentials = Make<TCheckBox>(this, gbProxy, "chkBoxStoreProxyCredentials", cLabelLeft, 115, 400, 17);
  chkBoxStoreProxyCredentials->SetText("Store the credentials with the profile (encrypted)");
  chkBoxStoreProxyCredentials->SetEnabled(false);
  gbHTTPOptions->SetTabOrder(1);
  gbSSLOptions->SetTabOrder(2);
  gbProxy->SetTabOrder(0);

  // Advanced (hidden tab).
  gbAdditionalMailboxes = Group(this, tsAdvanced, "gbAdditionalMailboxes", "Mailboxes", 4, 280);
  lblAdditionalMailboxes = detail::MakeLabel(this, gbAdditionalMailboxes, "lblAdditionalMailboxes", "Open these additional mailboxes:  ",
                                 cLabelLeft, 18);
  lbAdditionalMailboxes = Make<TListBox>(this, gbAdditionalMailboxes, "lbAdditionalMailboxes", cLabelLeft, 36, 593, 180);
  lblAdditionalMailbox = detail::MakeLabel(this, gbAdditionalMailboxes, "lblAdditionalMailbox",
                               "Primary SMTP Address of additional mailbox:", cLabelLeft, 226);
  edtAdditionalMailbox = Make<TEdit>(this, gbAdditionalMailboxes, "edtAdditionalMailbox", cLabelLeft, 244, 345, 21);
  btnReplaceAdditionalMailbox = Make<TButton>(this, gbAdditionalMailboxes, "btnReplaceAdditionalMailbox", 370, 242, 75, 25);
  btnReplaceAdditionalMailbox->SetText("Replace");
  // Replace and Delete act on existing entries, so both stay disabled until MailboxSelected finds
  // a selected one.
  btnReplaceAdditionalMailbox->SetEnabled(false);
  btnAddAdditionalMailbox = Make<TButton>(this, gbAdditionalMailboxes, "btnAddAdditionalMailbox", 450, 242, 75, 25);
  btnAddAdditionalMailbox->SetText("Add");
  btnDeleteAdditionalMailbox = Make<TButton>(this, gbAdditionalMailboxes, "btnDeleteAdditionalMailbox", 530, 242, 75, 25);
  btnDeleteAdditionalMailbox->SetText("Delete");
  btnDeleteAdditionalMailbox->SetEnabled(false);

  btnTest = Make<TButton>(this, this, "btnTest", 404, 684, 75, 25);
  btnTest->SetText("Test");
  // Enter runs the test first. After a passed test the default moves to OK, and OnDataChanged
  // moves it back.
  btnTest->SetDefault(true);
  btnOK = Make<TButton>(this, this, "btnOK", 486, 684, 75, 25);
  btnOK->SetText("OK");
  btnOK->SetEnabled(false);
  // A button with a modal result closes the form by itself, so OK needs no click handler;
  // ShowEWSProfileDlg acts on the returned mrOk.
  btnOK->SetModalResult(mrOk);
  Cancel = Make<TButton>(this, this, "Cancel", 568, 684, 75, 25);
  Cancel->SetText("Cancel");
  Cancel->SetModalResult(mrCancel);
  // Makes Esc press this button.
  Cancel->SetCancel(true);

  // Events, assigned after the designed texts so that building changes nothing.
  const auto Notify = [this](void (TFrmEWSProfile::*M)(TObject*)) { return [this, M](TObject* S) { (this->*M)(S); }; };
  for (TEdit* E : {edtAutodiscoverEMail, edtServiceURL, edtOAuthRedirectURI, edtOAuthAuthorizationEndpoint,
                   edtOAuthTokenEndpoint}) {
    // One pair of handlers serves all five edits, since it finds the edit through Sender and the
    // placeholder through its Tag.
    E->OnEnter = Notify(&TFrmEWSProfile::OnDefEdtEnter);
    E->OnExit = Notify(&TFrmEWSProfile::OnDefEdtExit);
  }
  edtAutodiscoverEMail->OnChange = Notify(&TFrmEWSProfile::edtAutodiscoverEMailChange);
  edtServiceURL->OnChange = Notify(&TFrmEWSProfile::edtServiceURLChange);
  edtOAuthRedirectURI->OnChange = Notify(&TFrmEWSProfile::edtOAuthRedirectURIChange);
  rdBtnAutodiscover->OnClick = Notify(&TFrmEWSProfile::rdBtnAutodiscoverClick);
  rdbtnServiceURL->OnClick = Notify(&TFrmEWSProfile::rdbtnServiceURLClick);
  chkBxOAuth->OnClick = Notify(&TFrmEWSProfile::chkBxOAuthClick);
  cmbBxOAuthGrandType->OnChange = Notify(&TFrmEWSProfile::cmbBxOAuthGrandTypeChange);
  spdBtnAuthorizeHint->OnClick = Notify(&TFrmEWSProfile::spdBtnAuthorizeHintClick);
  spdBtnTestRedirectURI->OnClick = Notify(&TFrmEWSProfile::spdBtnTestRedirectURIClick);
  btnRegisterRedirectURI->OnClick = Notify(&TFrmEWSProfile::btnRegisterRedirectURIClick);
  chkBxCredentials->OnClick = Notify(&TFrmEWSProfile::chkBxCredentialsClick);
  for (TEdit* E : {edtUsername, edtPassword, edtDomain, edtId, edtUserAgent, edtProxyServer, edtProxyUsername,
                   edtProxyPassword})
    E->OnChange = Notify(&TFrmEWSProfile::OnDataChanged);
  chkBxImpersonation->OnClick = Notify(&TFrmEWSProfile::chkBxImpersonationClick);
  cmbBxIdType->OnChange = Notify(&TFrmEWSProfile::OnDataChanged);
  cmbBxAccessType->OnChange = Notify(&TFrmEWSProfile::cmbBxAccessTypeChange);
  for (TCheckBox* B : {chkBoxIgnoreUnknownCA, chkBxIgnoreInvalidCommonName, chkBxIgnoreInvalidCertDate,
                       chkBxIgnoreRevocation, chkBxIgnoreWrongUsage})
    B->OnClick = Notify(&TFrmEWSProfile::OnDataChanged);
  chkBxUseProxy->OnClick = Notify(&TFrmEWSProfile::chkBxUseProxyClick);
  lbAdditionalMailboxes->OnClick = Notify(&TFrmEWSProfile::lbAdditionalMailboxesClick);
  // This event also passes the key by reference, so it does not fit the Notify helper and gets its
  // own lambda.
  lbAdditionalMailboxes->OnKeyPress = [this](TObject* S, Char& K) { lbAdditionalMailboxesKeyPress(S, K); };
  btnReplaceAdditionalMailbox->OnClick = Notify(&TFrmEWSProfile::btnReplaceAdditionalMailboxClick);
  btnAddAdditionalMailbox->OnClick = Notify(&TFrmEWSProfile::btnAddAdditionalMailboxClick);
  btnDeleteAdditionalMailbox->OnClick = Notify(&TFrmEWSProfile::btnDeleteAdditionalMailboxClick);
  btnTest->OnClick = Notify(&TFrmEWSProfile::btnTestClick);
}

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------
void TFrmEWSProfile::Check(TCheckBox* Box, bool Value) {
  // Sets a box from code and runs its click handler, so that the dependent controls follow. When
  // the box already has the value nothing runs at all; this ends the recursion between rules that
  // switch each other. It also means that a caller who needs the rule in any case, as
  // LoadFromSession does for chkBxOAuth, has to call the handler itself.
  if (Box->GetChecked() == Value) return;
  Box->SetChecked(Value);
  if (Box->OnClick) Box->OnClick(Box);
}

// The rule runs for checking but not for unchecking, because a radio button's handler describes
// the state in which that button is the chosen one. After Check(rdBtnAutodiscover, false) the form
// therefore still shows the autodiscover layout until the other button is checked.
void TFrmEWSProfile::Check(TRadioButton* Button, bool Value) {
  if (Button->GetChecked() == Value) return;
  Button->SetChecked(Value);
  if (Value && Button->OnClick) Button->OnClick(Button);
}

// Selects an item without running the combo's change rule. Loading a grant type through the rule
// would switch the credentials and impersonation boxes as if the user had picked it, and the proxy
// check box and the access type combo would answer each other.
void TFrmEWSProfile::SelectItem(TComboBox* Combo, int Index) {
  TNotifyEvent Saved = std::move(Combo->OnChange);
  // A moved-from handler is not guaranteed to be empty, so it is cleared explicitly before the
  // index changes.
  Combo->OnChange = nullptr;
  try {
    Combo->SetItemIndex(Index);
  } catch (...) {
    // The handler has to come back on the failure path too, or the combo would stay mute for as
    // long as the form lives.
    Combo->OnChange = std::move(Saved);
    throw;
  }
  Combo->OnChange = std::move(Saved);
}

// True when an edit holds no real input: it is empty or still shows its own placeholder. For
// example, edtOAuthTokenEndpoint has tag 5 and counts as missing while its text equals
// DefTexts[5]. The range test comes first and keeps the index inside the array; an edit with tag 0
// is missing only when it is empty.
bool TFrmEWSProfile::Missing(TEdit* Edit) const {
  const int Tag = TagOf(Edit);
  return Edit->GetText().empty() || (Tag >= 1 && Tag <= 5 && Edit->GetText() == DefTexts[static_cast<std::size_t>(Tag)]);
}

void TFrmEWSProfile::SetGrantComboWidth(bool Narrow) {
  // Uses edtOAuthClientAppID as the measure of the full width. Narrow takes off the button's 23
  // pixels and a gap of 8: 435 - 31 = 404, so the combo ends at 574 and the button starts at 582.
  cmbBxOAuthGrandType->SetWidth(edtOAuthClientAppID->GetWidth() - (Narrow ? spdBtnAuthorizeHint->GetWidth() + 8 : 0));
}

// ---------------------------------------------------------------------------
// Start-up, loading, writing back
// ---------------------------------------------------------------------------
void TFrmEWSProfile::FormCreate(TObject*) {
  FInitializing = false;
  pcMain->SetActivePage(tsConnection);
  // The two pages are hidden but still take part: LoadFromSession fills their controls and
  // CopyToSession reads them, so the session's HTTP, proxy and mailbox settings pass through the
  // form.
  tsOptions->SetTabVisible(false);
  tsAdvanced->SetTabVisible(false);
  // A panel that takes its parent's themed background would not show its own colour, so this is
  // switched off for the white header.
  pnlHeader->SetParentBackground(false);
  pnlHeader->SetColor(clWhite);
  // Replaces the design texts. The positions must stay 0 authorize, 1 password, 2 client
  // credentials, because the loading, saving, rule and test code all compare the index with these
  // numbers.
  cmbBxOAuthGrandType->Items()->Clear();
  for (const char* S : {SEWSAuthorizeItem, SEWSPasswordItem, SEWSClientCredentialsItem})
    cmbBxOAuthGrandType->Items()->Add(S);
  // No grant is selected yet. The refusals in chkBxCredentialsClick and chkBxImpersonationClick
  // ask for index 1 and 2, so neither applies until LoadFromSession selects a grant.
  SelectItem(cmbBxOAuthGrandType, -1);
  edtAutodiscoverEMail->SetText(SEWSDefAutoDiscover);
  edtAutodiscoverEMail->Font()->SetColor(clBtnShadow);
  edtServiceURL->SetText(SEWSDefServiceUrl);
  edtServiceURL->Font()->SetColor(clBtnShadow);
  // The owner need not be a session; in that case, or without an owner, the cast gives null and
  // the form behaves as if there were no profile container.
  auto* Session = dynamic_cast<TQvEWSCustomSession*>(Owner());
  const bool Container = Session && Session->GetProfileContainer();
  lblPasswordNote->SetVisible(!Container);
  lblProxyPasswordNote->SetVisible(!Container);
  chkBxStoreCredentials->SetVisible(Container);
  chkBoxStoreProxyCredentials->SetVisible(Container);
  // Runs rdBtnAutodiscoverClick, which enables the e-mail edit, disables the URL edit and checks
  // chkBxCredentials. A new form thus starts with the credentials open for input.
  Check(rdBtnAutodiscover, true);
  btnRegisterRedirectURI->SetVisible(QvGetElevationLevel() == 1);
  // The grant row as a loaded profile lays it out (a new profile runs no OAuth click):
  // the hint button only beside the Authorize grant, never over the combo's button.
  spdBtnAuthorizeHint->SetVisible(cmbBxOAuthGrandType->GetItemIndex() == 0);
  SetGrantComboWidth(spdBtnAuthorizeHint->GetVisible());
}

void TFrmEWSProfile::LoadFromSession(TQvEWSCustomSession* S) {
  // While this is set, chkBxCredentialsClick restores a required check mark silently instead of
  // raising its error.
  FInitializing = true;
  // 2. Autodiscover or service URL, and the active control.
  Check(rdBtnAutodiscover, S->GetUseAutoDiscover());
  if (rdBtnAutodiscover->GetChecked()) {
    SetActiveControl(rdBtnAutodiscover);
  } else {
    // Without autodiscover the service URL is chosen only if the session has one. With
    // UseAutoDiscover false and an empty ServiceUrl neither button would be checked, so the branch
    // below falls back to autodiscover.
    Check(rdbtnServiceURL, !S->GetServiceUrl().empty());
    if (rdbtnServiceURL->GetChecked()) {
      SetActiveControl(rdbtnServiceURL);
    } else {
      Check(rdBtnAutodiscover, true);
      SetActiveControl(rdBtnAutodiscover);
    }
  }
  // 3. The two server edits.
  edtAutodiscoverEMail->SetText(S->GetAutodiscoverEMail().empty() ? std::string(SEWSDefAutoDiscover) : S->GetAutodiscoverEMail());
  // An empty session value is shown as the placeholder. CopyToSession recognises that text and
  // does not write it back as an address.
  edtServiceURL->SetText(S->GetServiceUrl().empty() ? std::string(SEWSDefServiceUrl) : S->GetServiceUrl());
  // 4., 5.
  const std::string User = S->GetCredentials()->GetUserName();
  // A stored user name is taken as the sign that credentials are in use. The autodiscover rule
  // just below can check the box again.
  Check(chkBxCredentials, !User.empty());
  // Called directly, because Check ran nothing if the button was already checked, which is how
  // FormCreate leaves it. The rule also checks chkBxCredentials, so a session with autodiscover
  // and no user name still ends with that box checked.
  if (rdBtnAutodiscover->GetChecked()) rdBtnAutodiscoverClick(rdBtnAutodiscover);
  if (rdbtnServiceURL->GetChecked()) rdbtnServiceURLClick(rdbtnServiceURL);
  // 6.
  if (const auto P = User.find('\\'); P != std::string::npos) {
    edtDomain->SetText(User.substr(0, P));
    edtUsername->SetText(User.substr(P + 1));
  } else {
    edtDomain->SetText("");
    edtUsername->SetText(User);
  }
  edtPassword->SetText(S->GetCredentials()->GetPassword());
  Check(chkBxImpersonation, !S->GetConnectingSID().empty());
  // Selected silently, and the type is loaded even when impersonation is off.
  SelectItem(cmbBxIdType, static_cast<int>(S->GetConnectingSIDType()));
  edtId->SetText(S->GetConnectingSID());
  edtUserAgent->SetText(S->GetUserAgent());
  SelectItem(cmbBxAccessType, static_cast<int>(S->GetAccessType()));
  const TQvHTTPSecurityFlags F = S->GetSecurityFlags();
  Check(chkBoxIgnoreUnknownCA, F.Contains(sfIgnoreUnknownCA));
  Check(chkBxIgnoreInvalidCommonName, F.Contains(sfIgnoreInvalidCommonName));
  Check(chkBxIgnoreInvalidCertDate, F.Contains(sfIgnoreInvalidCertDate));
  Check(chkBxIgnoreRevocation, F.Contains(sfIgnoreRevocation));
  Check(chkBxIgnoreWrongUsage, F.Contains(sfIgnoreWrongUsage));
  TQvCredentials* Proxy = S->GetProxyCredentials();
  // Any one of the three values is enough to count as a proxy in use. This has to follow the
  // access type selection: when the box becomes checked, chkBxUseProxyClick moves the combo to
  // Proxy, so a session with access type Direct and a proxy server ends up showing Proxy.
  Check(chkBxUseProxy, !S->GetProxyServer().empty() || !Proxy->GetUserName().empty() || !Proxy->GetPassword().empty());
  edtProxyServer->SetText(S->GetProxyServer());
  edtProxyUsername->SetText(Proxy->GetUserName());
  edtProxyPassword->SetText(Proxy->GetPassword());
  // 7. OAuth.
  TQvOAuth* O = S->GetOAuth();
  // The selection is silent, so the credentials and impersonation loaded above stay as the session
  // had them. The default branch shows any remaining grant type as authorize.
  switch (O->GetGrantType()) {
    case oagtPassword: SelectItem(cmbBxOAuthGrandType, 1); break;
    case oagtClientCredentials: SelectItem(cmbBxOAuthGrandType, 2); break;
    default: SelectItem(cmbBxOAuthGrandType, 0); break;
  }
  edtOAuthClientAppID->SetText(O->GetAppID());
  edtOAuthClientSecret->SetText(O->GetClientSecret());
  edtOAuthRedirectURI->SetText(O->GetRedirectURI());
  cmbBxOAuthScope->SetText(O->GetScope());
  edtOAuthAuthorizationEndpoint->SetText(O->GetAuthEndpoint());
  edtOAuthTokenEndpoint->SetText(O->GetTokenEndpoint());
  Check(chkBxOAuth, !O->GetAppID().empty());
  // Called directly because chkBxOAuth is checked by design, so for a session with an app ID the
  // Check above changes nothing and runs no rule. It must come after the grant and the edits are
  // filled: it places the hint button by the selected grant and puts placeholders into empty
  // endpoint edits. When Check did run the rule, the second run gives the same result.
  chkBxOAuthClick(chkBxOAuth);
  // 8. The store flags of the container.
  if (TQvEWSProfileCustomContainer* C = S->GetProfileContainer()) {
    // FormCreate decided this by the form's owner, which need not be the session loaded here, so
    // the choice is made again for this session's container. SetChecked is enough below, as the
    // two store boxes have no click handler.
    lblPasswordNote->SetVisible(false);
    lblProxyPasswordNote->SetVisible(false);
    chkBxStoreCredentials->SetVisible(true);
    chkBxStoreCredentials->SetChecked(C->GetStoreCredentials());
    chkBoxStoreProxyCredentials->SetVisible(true);
    chkBoxStoreProxyCredentials->SetChecked(C->GetStoreProxyCredentials());
  }
  // 9.
  lbAdditionalMailboxes->Items()->Assign(S->GetAdditionalMailboxes());
  // From here on the rules raise their errors to the user. The rules that ran during loading ended
  // in OnDataChanged, so the form opens with Test as the default button and OK disabled.
  FInitializing = false;
}

// Serves both the caller's session after OK and the temporary session of btnTestClick, so the
// values that were tested are written in the same way as the values that are kept.
void TFrmEWSProfile::CopyToSession(TQvEWSCustomSession* S) {
  // A placeholder is not an address, so it is skipped and the session keeps the value it had. The
  // next line does the same for the URL.
  if (edtAutodiscoverEMail->GetText() != SEWSDefAutoDiscover) S->SetAutodiscoverEMail(edtAutodiscoverEMail->GetText());
  if (edtServiceURL->GetText() != SEWSDefServiceUrl) S->SetServiceUrl(edtServiceURL->GetText());
  S->SetUseAutoDiscover(rdBtnAutodiscover->GetChecked());
  if (chkBxCredentials->GetChecked()) {
    // With credentials given here the session's own password dialog is switched off; without them
    // it is switched on.
    S->SetPasswordDialog(false);
    // An empty domain gives the bare user name. Otherwise both are joined as domain, backslash,
    // user, the form that LoadFromSession splits.
    S->GetCredentials()->SetUserName(edtDomain->GetText().empty() ? edtUsername->GetText()
                                                                  : edtDomain->GetText() + "\\" + edtUsername->GetText());
    S->GetCredentials()->SetPassword(edtPassword->GetText());
  } else {
    S->SetPasswordDialog(true);
    // Old credentials are removed when the box is unchecked, so they cannot stay behind in the
    // session. Impersonation and proxy values are cleared in the same way below.
    S->GetCredentials()->SetUserName("");
    S->GetCredentials()->SetPassword("");
  }
  if (chkBxImpersonation->GetChecked()) {
    // A combo without a selection has index -1; max turns that into 0, so the cast gives the first
    // type and not a value outside the list. The access type below is guarded likewise.
    S->SetConnectingSIDType(static_cast<TConnectingSIDType>(std::max(0, cmbBxIdType->GetItemIndex())));
    S->SetConnectingSID(edtId->GetText());
  } else {
    S->SetConnectingSIDType(static_cast<TConnectingSIDType>(0));
    S->SetConnectingSID("");
  }
  S->SetUserAgent(edtUserAgent->GetText());
  S->SetAccessType(static_cast<TQvHTTPAccessType>(std::max(0, cmbBxAccessType->GetItemIndex())));
  // Starting from the empty set makes the session's flags match the five boxes exactly; the loop
  // then adds a flag for each checked box.
  S->SetSecurityFlags({});
  const std::pair<TCheckBox*, TQvHTTPSecurityFlag> Flags[] = {
      {chkBoxIgnoreUnknownCA, sfIgnoreUnknownCA},        {chkBxIgnoreInvalidCommonName, sfIgnoreInvalidCommonName},
      {chkBxIgnoreInvalidCertDate, sfIgnoreInvalidCertDate}, {chkBxIgnoreRevocation, sfIgnoreRevocation},
      {chkBxIgnoreWrongUsage, sfIgnoreWrongUsage}};
  for (const auto& [Box, Flag] : Flags)
    if (Box->GetChecked()) S->SetSecurityFlags(S->GetSecurityFlags() + TQvHTTPSecurityFlags{Flag});
  if (chkBxUseProxy->GetChecked()) {
    S->SetProxyServer(edtProxyServer->GetText());
    S->GetProxyCredentials()->SetUserName(edtProxyUsername->GetText());
    S->GetProxyCredentials()->SetPassword(edtProxyPassword->GetText());
  } else {
    S->SetProxyServer("");
    S->GetProxyCredentials()->SetUserName("");
    S->GetProxyCredentials()->SetPassword("");
  }
  S->GetAdditionalMailboxes()->Assign(lbAdditionalMailboxes->Items());
  if (chkBxOAuth->GetChecked()) {
    TQvOAuth* O = S->GetOAuth();
    const int I = cmbBxOAuthGrandType->GetItemIndex();
    // The reverse of the mapping in LoadFromSession: index 0 is authorize, 1 is password, and the
    // rest is client credentials.
    O->SetGrantType(I == 0 ? oagtAuthorize : I == 1 ? oagtPassword : oagtClientCredentials);
    O->SetAppID(edtOAuthClientAppID->GetText());
    O->SetClientSecret(edtOAuthClientSecret->GetText());
    O->SetRedirectURI(edtOAuthRedirectURI->GetText());
    O->SetScope(cmbBxOAuthScope->GetText());
    O->SetAuthEndpoint(edtOAuthAuthorizationEndpoint->GetText());
    O->SetTokenEndpoint(edtOAuthTokenEndpoint->GetText());
  }
}

TModalResult ShowEWSProfileDlg(TComponent* AOwner, TQvEWSCustomSession* ASession) {
  // The smart pointer frees the form on every way out, also when loading or showing it raises.
  std::unique_ptr<TFrmEWSProfile> F(new TFrmEWSProfile(AOwner));
  F->LoadFromSession(ASession);
  const TModalResult R = F->ShowModal();
  // With another result than mrOk nothing is written, so the session keeps its settings; loading
  // only reads from it.
  if (R == mrOk) F->CopyToSession(ASession);
  return R;
}

// ---------------------------------------------------------------------------
// Rules of the controls
// ---------------------------------------------------------------------------
void TFrmEWSProfile::OnDataChanged(TObject*) {
  // Withdraws a passed test: the values have changed, so OK is locked and Enter goes back to Test.
  // The rules of the controls end here, which makes it the one place that ties OK to tested
  // values.
  btnOK->SetEnabled(false);
  btnOK->SetDefault(false);
  btnTest->SetEnabled(true);
  btnTest->SetDefault(true);
}

void TFrmEWSProfile::OnDefEdtEnter(TObject* Sender) {
  auto* E = dynamic_cast<TEdit*>(Sender);
  if (!E) return;
  const int Tag = TagOf(E);
  // Clears the edit only while it shows its placeholder, so typed text survives getting the focus.
  // The tag range is tested before the array is indexed, and the order of these conditions must
  // stay.
  if (Tag < 1 || Tag > 5 || E->GetText() != DefTexts[static_cast<std::size_t>(Tag)]) return;
  E->SetText("");
  E->Font()->SetColor(clWindowText);
}

void TFrmEWSProfile::OnDefEdtExit(TObject* Sender) {
  auto* E = dynamic_cast<TEdit*>(Sender);
  if (!E) return;
  const int Tag = TagOf(E);
  if (Tag < 1 || Tag > 5) return;
  const std::string& Def = DefTexts[static_cast<std::size_t>(Tag)];
  // An edit left empty gets its placeholder back. The colour is then worked out from the text
  // itself, grey for the placeholder and normal otherwise, so the method also corrects edits that
  // were filled by code; chkBxOAuthClick uses it that way.
  if (E->GetText().empty()) E->SetText(Def);
  E->Font()->SetColor(E->GetText() == Def ? clBtnShadow : clWindowText);
}

void TFrmEWSProfile::edtAutodiscoverEMailChange(TObject* Sender) { OnDataChanged(Sender); }

void TFrmEWSProfile::edtServiceURLChange(TObject* Sender) { OnDataChanged(Sender); }

// Tag 0 means that the current URI has not been tested. After a change btnTestClick therefore
// probes it again, even if an earlier URI had passed.
void TFrmEWSProfile::edtOAuthRedirectURIChange(TObject*) { edtOAuthRedirectURI->SetTag(0); }

void TFrmEWSProfile::rdBtnAutodiscoverClick(TObject* Sender) {
  Paint(edtAutodiscoverEMail, true);
  edtAutodiscoverEMail->Font()->SetColor(clWindowText);
  Paint(edtServiceURL, false);
  edtServiceURL->Font()->SetColor(clBtnShadow);
  // Checks the credentials box through its rule, which also enables the three edits. Without
  // OAuth, btnTestClick refuses autodiscover when the user name or password is empty.
  Check(chkBxCredentials, true);
  OnDataChanged(Sender);
}

// Mirrors the autodiscover rule for the two server edits, but leaves chkBxCredentials as it is.
void TFrmEWSProfile::rdbtnServiceURLClick(TObject* Sender) {
  Paint(edtAutodiscoverEMail, false);
  edtAutodiscoverEMail->Font()->SetColor(clBtnShadow);
  Paint(edtServiceURL, true);
  edtServiceURL->Font()->SetColor(clWindowText);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxCredentialsClick(TObject* Sender) {
  // The password grant (index 1) needs a user name and password, so unchecking the box is undone.
  // A change of grant does not run into this: cmbBxOAuthGrandTypeChange unchecks the box for index
  // 0 and 2, and the combo already has its new index by then.
  if (!chkBxCredentials->GetChecked() && chkBxOAuth->GetChecked() && cmbBxOAuthGrandType->GetItemIndex() == 1) {
    Check(chkBxCredentials, true);  // runs this rule again with the box checked
    // Raised after the box has been restored, so the form is consistent again when the message
    // appears.
    if (!FInitializing) throw EArgumentException(SEWSCredentialsRequiredPG);
    return;
  }
  const bool On = chkBxCredentials->GetChecked();
  for (TEdit* E : {edtUsername, edtPassword, edtDomain}) Paint(E, On);
  chkBxStoreCredentials->SetEnabled(On);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxImpersonationClick(TObject* Sender) {
  // With the client credentials grant (index 2) and no autodiscover, impersonation cannot be
  // switched off. With autodiscover it can.
  if (!chkBxImpersonation->GetChecked() && chkBxOAuth->GetChecked() && !rdBtnAutodiscover->GetChecked() &&
      cmbBxOAuthGrandType->GetItemIndex() == 2) {
    // Restoring the box runs this rule again with the box checked, which skips the refusal and
    // enables the Id controls; the error follows after that.
    Check(chkBxImpersonation, true);
    throw EArgumentException(SEWSClientCredentialsGrantSMTPRequired);
  }
  const bool On = chkBxImpersonation->GetChecked();
  cmbBxIdType->SetEnabled(On);
  Paint(edtId, On);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxOAuthClick(TObject* Sender) {
  const bool On = chkBxOAuth->GetChecked();
  cmbBxOAuthGrandType->SetEnabled(On);
  cmbBxOAuthScope->SetEnabled(On);
  for (TEdit* E : {edtOAuthClientAppID, edtOAuthClientSecret, edtOAuthRedirectURI, edtOAuthAuthorizationEndpoint,
                   edtOAuthTokenEndpoint})
    Paint(E, On);
  Paint(edtDomain, !On);
  // The hint belongs to the authorize grant. Button and combo width must change together, as the
  // button would otherwise lie over the combo's drop-down arrow.
  spdBtnAuthorizeHint->SetVisible(cmbBxOAuthGrandType->GetItemIndex() == 0);
  SetGrantComboWidth(spdBtnAuthorizeHint->GetVisible());
  // Puts placeholders into empty edits and sets the text colours, which Paint does not touch. An
  // edit with tag 0 is left as it is.
  OnDefEdtExit(edtOAuthRedirectURI);
  OnDefEdtExit(edtOAuthAuthorizationEndpoint);
  OnDefEdtExit(edtOAuthTokenEndpoint);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::cmbBxOAuthGrandTypeChange(TObject* Sender) {
  // Choosing a grant implies OAuth. The box is checked first, so the rules called below already
  // see OAuth switched on together with the new index.
  Check(chkBxOAuth, true);
  switch (cmbBxOAuthGrandType->GetItemIndex()) {
    case 0:
      Check(chkBxCredentials, false);
      Check(chkBxImpersonation, false);
      // Enabled again too: the other grants disable it, and a visible dead button helps nobody.
      spdBtnAuthorizeHint->SetEnabled(true);
      spdBtnAuthorizeHint->SetVisible(true);
      SetGrantComboWidth(true);
      break;
    case 1:
      // This grant logs on with a user name and password, so their edits are opened; btnTestClick
      // later insists that both are filled.
      Check(chkBxCredentials, true);
      Check(chkBxImpersonation, false);
      spdBtnAuthorizeHint->SetEnabled(false);
      spdBtnAuthorizeHint->SetVisible(false);
      SetGrantComboWidth(false);
      break;
    case 2:
      Check(chkBxCredentials, false);
      // This grant has no user of its own, so the mailbox is named by impersonation, and the form
      // moves to the service URL below.
      Check(chkBxImpersonation, true);
      spdBtnAuthorizeHint->SetEnabled(false);
      spdBtnAuthorizeHint->SetVisible(false);
      SetGrantComboWidth(false);
      Check(rdbtnServiceURL, true);
      // Left empty and not set to the placeholder, because btnTestClick tests this edit for being
      // empty. With an empty Id as well, the test then reports that no mailbox is named.
      edtAutodiscoverEMail->SetText("");
      break;
    default: break;
  }
  OnDataChanged(Sender);
}

void TFrmEWSProfile::cmbBxAccessTypeChange(TObject* Sender) {
  // Selecting Proxy (index 2) checks the box and any other type unchecks it. The two rules do not
  // loop, since chkBxUseProxyClick changes the combo silently. Going from Proxy to Direct unchecks
  // the box, whose rule finds index 1 and leaves the choice alone.
  Check(chkBxUseProxy, cmbBxAccessType->GetItemIndex() == 2);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::chkBxUseProxyClick(TObject* Sender) {
  const bool On = chkBxUseProxy->GetChecked();
  // Checking selects Proxy; unchecking leaves Proxy for Default (a choice made in the
  // combo itself stays), so that the access type can leave Proxy at all.
  if (On) SelectItem(cmbBxAccessType, 2);
  else if (cmbBxAccessType->GetItemIndex() == 2) SelectItem(cmbBxAccessType, 0);
  for (TEdit* E : {edtProxyServer, edtProxyUsername, edtProxyPassword}) Paint(E, On);
  OnDataChanged(Sender);
}

// Brings the buttons and the edit in line with the list. Without a selection the edit keeps its
// text, so a half-typed address is not lost.
void TFrmEWSProfile::MailboxSelected() {
  const int I = lbAdditionalMailboxes->GetItemIndex();
  btnReplaceAdditionalMailbox->SetEnabled(I >= 0);
  btnDeleteAdditionalMailbox->SetEnabled(I >= 0);
  if (I >= 0) edtAdditionalMailbox->SetText(lbAdditionalMailboxes->Items()->Strings(I));
}

void TFrmEWSProfile::lbAdditionalMailboxesClick(TObject*) { MailboxSelected(); }

void TFrmEWSProfile::lbAdditionalMailboxesKeyPress(TObject*, Char&) { MailboxSelected(); }

void TFrmEWSProfile::btnAddAdditionalMailboxClick(TObject* Sender) {
  const std::string T = Trim(edtAdditionalMailbox->GetText());
  // Empty text and an address already in the list are ignored without a message, and a passed test
  // stays valid because nothing has changed.
  if (T.empty() || lbAdditionalMailboxes->Items()->IndexOf(T) >= 0) return;
  lbAdditionalMailboxes->Items()->Add(T);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::btnReplaceAdditionalMailboxClick(TObject* Sender) {
  const std::string T = Trim(edtAdditionalMailbox->GetText());
  const int I = lbAdditionalMailboxes->GetItemIndex();
  // The list is searched for the new text first, so replacing an entry with itself or with another
  // existing entry does nothing.
  if (T.empty() || I < 0 || lbAdditionalMailboxes->Items()->IndexOf(T) >= 0) return;
  lbAdditionalMailboxes->Items()->Put(I, T);
  OnDataChanged(Sender);
}

void TFrmEWSProfile::btnDeleteAdditionalMailboxClick(TObject* Sender) {
  // The entry is found by the text in the edit and not by the selection. Clicking an entry copies
  // its text there, so the two agree until the edit is changed.
  const int I = lbAdditionalMailboxes->Items()->IndexOf(Trim(edtAdditionalMailbox->GetText()));
  if (I < 0) return;
  lbAdditionalMailboxes->Items()->Delete(I);
  OnDataChanged(Sender);
}

// ---------------------------------------------------------------------------
// The test
// ---------------------------------------------------------------------------
void TFrmEWSProfile::btnTestClick(TObject*) {
  // The test has two stages. First the entries are checked in the form, which stops at the first
  // gap with a message; after that a temporary session is opened with them.
  if (chkBxOAuth->GetChecked()) {
    try {
      // Raises an exception that the handler at the end of this block catches, so any failed check
      // leaves the nested switch at once and shows its text.
      const auto Fail = [](const char* Text) { throw EAbort(Text); };
      // Autodiscover needs the token endpoint whatever the grant; for the service URL the cases
      // below decide.
      if (rdBtnAutodiscover->GetChecked() && Missing(edtOAuthTokenEndpoint)) Fail(SEWSNoTokenEndpoint);
      switch (cmbBxOAuthGrandType->GetItemIndex()) {
        case 2:
          // One of the two is enough to name the mailbox: the autodiscover e-mail or the
          // impersonation Id.
          if (edtAutodiscoverEMail->GetText().empty() && edtId->GetText().empty()) Fail(SEWSClientCredentialsGrantNoSMTP);
          if (Missing(edtOAuthTokenEndpoint)) Fail(SEWSNoTokenEndpoint);
          break;
        case 1:
          if (edtUsername->GetText().empty() || edtPassword->GetText().empty()) Fail(SEWSPasswordGrantNoCredentials);
          if (Missing(edtOAuthTokenEndpoint)) Fail(SEWSNoTokenEndpoint);
          break;
        default:
          if (Missing(edtOAuthAuthorizationEndpoint)) Fail(SEWSNoAuthEndpoint);
          if (edtOAuthRedirectURI->GetText().empty()) Fail(SEWSNoRedirectURI);
          break;
      }
      if (edtOAuthClientAppID->GetText().empty()) Fail(SEWSNoClientID);
      if (cmbBxOAuthScope->GetText().empty()) Fail(SEWSNoScope);
      if (cmbBxOAuthGrandType->GetText().empty()) Fail(SEWSNoGrantType);
      // The redirect URI is probed when one is given and has not already passed. Tag 1 is set by a
      // successful click on the lightning button and cleared by a change of the text.
      if (!edtOAuthRedirectURI->GetText().empty() && TagOf(edtOAuthRedirectURI) != 1) {
        std::string Msg;
        if (!TQvOAuth::TestRedirectURL(edtOAuthRedirectURI->GetText(), Msg)) throw EAbort(Format(SEWSRedirectURIError, Msg));
      }
    } catch (const EAbort& E) {
      QvMsgBoxError(E.Message(), "");
      return;
    }
  }
  // Autodiscover without OAuth depends on the entered credentials, so a missing user name or
  // password ends the test before a session is created.
  if (rdBtnAutodiscover->GetChecked() && !chkBxOAuth->GetChecked() &&
      (edtUsername->GetText().empty() || edtPassword->GetText().empty())) {
    QvMsgBoxError(SEWSCredentialsRequiredAD, "");
    return;
  }
  // The test works on its own session, which is freed when this method ends, so the caller's
  // session stays untouched until the dialog is closed with OK.
  auto Session = std::make_unique<TQvEWSSession>(this);
  CopyToSession(Session.get());
  try {
    Session->SetParentWnd(Handle());
    Session->SetPasswordDialog(!chkBxCredentials->GetChecked());
    // An exception from here on counts as a failed test and is shown by the handler at the end.
    Session->SetActive(true);
    edtServiceURL->SetText(Session->GetServiceUrl());
    TStrings* Boxes = Session->GetAdditionalMailboxes();
    for (int I = 0; I < Boxes->Count(); ++I) {
      const std::string Entry = Boxes->Strings(I);
      try {
        // Opens the store and then its root folder; a failure in either makes the mailbox count as
        // not accessible. Both references are released before the next entry.
        IRef<IQvEWSMsgStore> Store = Session->OpenMsgStore(Entry);
        IRef<IQvEWSFolder> Root = Store->OpenDistinguishedFolder(TDistinguishedFolderIdName::msgfolderroot, "");
      } catch (const Exception& E) {
        // Wraps the error to name the mailbox it belongs to. The outer handler shows it, so the
        // first failing mailbox ends the test.
        throw EAbort(Format(SEWSAdditionalStoreError, Entry, E.Message()));
      }
    }
    // Has to come after edtServiceURL is written above, because that edit's change rule disables
    // OK.
    btnOK->SetEnabled(true);
    btnOK->SetDefault(true);
    btnTest->SetEnabled(false);
    btnTest->SetDefault(false);
    QvMsgBoxInfo(SEWSProfileOk, "");
  } catch (const Exception& E) {
    // OK stays disabled after a failure, since Test can be clicked only while OK is disabled.
    QvMsgBoxError(E.Message(), "");
  }
}

void TFrmEWSProfile::spdBtnTestRedirectURIClick(TObject*) {
  const std::string Url = edtOAuthRedirectURI->GetText();
  std::string Msg;
  if (TQvOAuth::TestRedirectURL(Url, Msg)) {
    QvMsgBoxInfo(Format(SWESSValidRedirectURI, Url), "");
    // Remembers the success until the text changes, so btnTestClick does not probe the same URI
    // again.
    edtOAuthRedirectURI->SetTag(1);
  } else {
    QvMsgBoxError(Msg, "");
  }
}

void TFrmEWSProfile::btnRegisterRedirectURIClick(TObject*) { TQvOAuth::RegisterLocalhost(); }

void TFrmEWSProfile::spdBtnAuthorizeHintClick(TObject*) { QvMsgBoxInfo(SEWSAuthorizeHint, ""); }

}  // namespace qv
