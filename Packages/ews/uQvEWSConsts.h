// Texts of the mail-services client that its dialogs show: placeholders of the profile
// form, grant-type items, and the messages of the profile checks. Those with %s are
// format strings.
#pragma once

namespace qv {

// Placeholders of the profile form's edits.
inline constexpr const char SEWSDefAutoDiscover[] = "Example: john.doe@example.com";
// Being inline, each of these arrays is one object shared by all source files that include the
// header.
inline constexpr const char SEWSDefServiceUrl[] = "Example: https://mail.example.com/ews/exchange.asmx";
inline constexpr const char SEWSDefRedirectUri[] = "http://localhost:8080/ews";
// The <tenant> part is literal text, here and in the token endpoint below: there is no %s in it
// for formatting to fill.
inline constexpr const char SEWSDefAuthEndPoint[] = "https://login.example.com/<tenant>/oauth2/v2.0/authorize";
inline constexpr const char SEWSDefTokenEndPoint[] = "https://login.example.com/<tenant>/oauth2/v2.0/token";

// Grant-type items.
inline constexpr const char SEWSAuthorizeItem[] = "Authorization Code (user signs in)";
inline constexpr const char SEWSPasswordItem[] = "Password (user name and password)";
inline constexpr const char SEWSClientCredentialsItem[] = "Client Credentials (application)";

// Rules of the check boxes.
inline constexpr const char SEWSCredentialsRequiredPG[] =
    "The password grant needs the user's credentials: the credentials box stays checked.";
// Explains a box that stays checked; SEWSClientCredentialsGrantNoSMTP below is the message for
// when neither source of the mailbox address is given.
inline constexpr const char SEWSClientCredentialsGrantSMTPRequired[] =
    "The client credentials grant needs the mailbox to open: impersonation stays checked unless Autodiscover is used.";

// The profile test.
inline constexpr const char SEWSAuthorizeHint[] =
    "With the authorization code grant the user signs in through the browser, and the application "
    "receives the code on the redirect URI. The redirect URI must be registered with the application.";
// Takes one string, the URI; the escaped quotation marks are part of the text shown.
inline constexpr const char SWESSValidRedirectURI[] = "\"%s\" can be used as the OAuth redirect URI.";
// Here the one argument is the reason for the failure, not the URI as in the text above.
inline constexpr const char SEWSRedirectURIError[] = "The redirect URI cannot be used: %s";
inline constexpr const char SEWSNoTokenEndpoint[] = "Please specify the token endpoint.";
// Either of the two addresses named is enough.
inline constexpr const char SEWSClientCredentialsGrantNoSMTP[] =
    "The client credentials grant needs the SMTP address of the mailbox: specify the Autodiscover e-mail or the "
    "impersonation id.";
// Same demand as SEWSCredentialsRequiredAD, but caused by the grant type; that one is caused by
// Autodiscover.
inline constexpr const char SEWSPasswordGrantNoCredentials[] =
    "The password grant needs a user name and a password.";
inline constexpr const char SEWSNoAuthEndpoint[] = "Please specify the authorization endpoint.";
inline constexpr const char SEWSNoRedirectURI[] = "Please specify the redirect URI.";
inline constexpr const char SEWSNoClientID[] = "Please specify the client app id.";
inline constexpr const char SEWSNoScope[] = "Please specify the scope.";
inline constexpr const char SEWSNoGrantType[] = "Please select the grant type.";
inline constexpr const char SEWSCredentialsRequiredAD[] = "Autodiscover needs a user name and a password.";
// Takes two strings in this order: the mailbox, then the error text. Both are %s, so swapped
// arguments would still format, but give a misleading message.
inline constexpr const char SEWSAdditionalStoreError[] = "The additional mailbox \"%s\" could not be opened: %s";
inline constexpr const char SEWSProfileOk[] = "The connection was made: the profile works.";

}  // namespace qv
