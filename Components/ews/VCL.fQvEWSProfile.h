// The profile editor: how a mail-services session connects (Autodiscover or service
// URL, OAuth2, basic credentials, impersonation, and, on two hidden tabs, HTTP, proxy,
// SSL and additional-mailbox settings). OK is enabled only after Test connected with
// the settings as they stand; every change disables it again.
#pragma once

#include "Components/ews/VCL.uQvEWSSession.h"
#include "Platform/vcl/Buttons.h"
#include "Platform/vcl/ExtCtrls.h"
#include "Platform/vcl/Forms.h"
#include "Platform/vcl/StdCtrls.h"

#include <array>
#include <string>

namespace qv {

/// The placeholder texts of the five placeholder edits, by the edit's Tag (1 to 5;
/// index 0 is unused). Filled when the package starts.
extern std::array<std::string, 6> DefTexts;

class TFrmEWSProfile : public TForm {
public:
  /// Builds the form in its start-up state (FormCreate has run).
  explicit TFrmEWSProfile(TComponent* AOwner);

  /// Writes every setting from the controls into the session.
  void CopyToSession(TQvEWSCustomSession* ASession);
  /// Loads the session's settings (as ShowEWSProfileDlg does before showing).
  void LoadFromSession(TQvEWSCustomSession* ASession);
  [[nodiscard]] bool GetInitializing() const noexcept { return FInitializing; }

  TPanel* pnlHeader;
  TLabel* lblTitle;
  TLabel* lblSubTitle;
  TBevel* bvlHeader;
  TPageControl* pcMain;
  TTabSheet* tsConnection;
  TTabSheet* tsOptions;
  TTabSheet* tsAdvanced;
  TButton* btnTest;
  TButton* btnOK;
  TButton* Cancel;

  TGroupBox* gbServer;
  TLabel* lblUseAutodiscover;
  TRadioButton* rdBtnAutodiscover;
  TEdit* edtAutodiscoverEMail;
  TRadioButton* rdbtnServiceURL;
  TEdit* edtServiceURL;

  TGroupBox* gbOAuth2;
  TCheckBox* chkBxOAuth;
  TLabel* lblOAuthGrantType;
  TComboBox* cmbBxOAuthGrandType;
  TSpeedButton* spdBtnAuthorizeHint;
  TLabel* lblOAuthClientAppID;
  TEdit* edtOAuthClientAppID;
  TLabel* lblOAuthClientSecret;
  TEdit* edtOAuthClientSecret;
  TLabel* lblOAuthRedirectURI;
  TEdit* edtOAuthRedirectURI;
  TSpeedButton* spdBtnTestRedirectURI;
  TLabel* lblOAuthScope;
  TComboBox* cmbBxOAuthScope;
  TLabel* lblOAuthAuthorizationEndpoint;
  TEdit* edtOAuthAuthorizationEndpoint;
  TLabel* lblOAuthTokenEndpoint;
  TEdit* edtOAuthTokenEndpoint;
  TBitBtn* btnRegisterRedirectURI;

  TGroupBox* gbCredentials;
  TCheckBox* chkBxCredentials;
  TLabel* lblUsername;
  TEdit* edtUsername;
  TLabel* lblPassword;
  TEdit* edtPassword;
  TLabel* lblDomain;
  TEdit* edtDomain;
  TLabel* lblCredentialsHint;
  TLabel* lblPasswordNote;
  TCheckBox* chkBxStoreCredentials;

  TGroupBox* gbImpersonation;
  TCheckBox* chkBxImpersonation;
  TLabel* lblIdType;
  TComboBox* cmbBxIdType;
  TLabel* lblId;
  TEdit* edtId;

  TGroupBox* gbHTTPOptions;
  TLabel* lblUserAgent;
  TEdit* edtUserAgent;
  TLabel* lblAccessType;
  TComboBox* cmbBxAccessType;
  TGroupBox* gbSSLOptions;
  TCheckBox* chkBoxIgnoreUnknownCA;
  TCheckBox* chkBxIgnoreInvalidCommonName;
  TCheckBox* chkBxIgnoreInvalidCertDate;
  TCheckBox* chkBxIgnoreRevocation;
  TCheckBox* chkBxIgnoreWrongUsage;
  TGroupBox* gbProxy;
  TCheckBox* chkBxUseProxy;
  TLabel* lblProxyServer;
  TEdit* edtProxyServer;
  TLabel* lblProxyUsername;
  TEdit* edtProxyUsername;
  TLabel* lblProxyPassword;
  TEdit* edtProxyPassword;
  TLabel* lblProxyPasswordNote;
  TCheckBox* chkBoxStoreProxyCredentials;

  TGroupBox* gbAdditionalMailboxes;
  TLabel* lblAdditionalMailboxes;
  TListBox* lbAdditionalMailboxes;
  TLabel* lblAdditionalMailbox;
  TEdit* edtAdditionalMailbox;
  TButton* btnReplaceAdditionalMailbox;
  TButton* btnAddAdditionalMailbox;
  TButton* btnDeleteAdditionalMailbox;

  // Handlers (the form's published methods).
  void FormCreate(TObject* Sender);
  void OnDataChanged(TObject* Sender);
  void OnDefEdtEnter(TObject* Sender);
  void OnDefEdtExit(TObject* Sender);
  void edtAutodiscoverEMailChange(TObject* Sender);
  void edtServiceURLChange(TObject* Sender);
  void edtOAuthRedirectURIChange(TObject* Sender);
  void rdBtnAutodiscoverClick(TObject* Sender);
  void rdbtnServiceURLClick(TObject* Sender);
  void chkBxCredentialsClick(TObject* Sender);
  void chkBxImpersonationClick(TObject* Sender);
  void chkBxOAuthClick(TObject* Sender);
  void cmbBxOAuthGrandTypeChange(TObject* Sender);
  void cmbBxAccessTypeChange(TObject* Sender);
  void chkBxUseProxyClick(TObject* Sender);
  void lbAdditionalMailboxesClick(TObject* Sender);
  void lbAdditionalMailboxesKeyPress(TObject* Sender, Char& Key);
  void btnAddAdditionalMailboxClick(TObject* Sender);
  void btnReplaceAdditionalMailboxClick(TObject* Sender);
  void btnDeleteAdditionalMailboxClick(TObject* Sender);
  void btnTestClick(TObject* Sender);
  void spdBtnTestRedirectURIClick(TObject* Sender);
  void btnRegisterRedirectURIClick(TObject* Sender);
  void spdBtnAuthorizeHintClick(TObject* Sender);

private:
  void BuildControls();
  /// Checks a box or radio button and runs its click rule when the state changed (as
  /// the platform's Checked property does).
  void Check(TCheckBox* Box, bool Value);
  void Check(TRadioButton* Button, bool Value);
  /// Selects a combo item without running its change rule (as the platform's ItemIndex
  /// property does).
  static void SelectItem(TComboBox* Combo, int Index);
  [[nodiscard]] bool Missing(TEdit* Edit) const;
  void SetGrantComboWidth(bool Narrow);
  void MailboxSelected();
  bool FInitializing = false;
};

/// Loads the session into a new profile form owned by AOwner, shows it modally and on
/// OK writes the settings back; frees the form on every path; answers the modal result.
TModalResult ShowEWSProfileDlg(TComponent* AOwner, TQvEWSCustomSession* ASession);

namespace detail {
/// The unit's start-up: fills DefTexts.
void QvEWSProfileInit();
}  // namespace detail

}  // namespace qv
