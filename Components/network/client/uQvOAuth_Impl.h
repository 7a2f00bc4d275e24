// Pieces of the OAuth2 flows that the client and its tests share: random texts and the
// PKCE challenge, the redirect's query pairs, the redirect URI checks, the token answer
// rules, the request-buffer guard and the redirect probe.
#pragma once

#include "Components/network/client/uQvHTTPClient.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qv::detail {

/// ABytes from the system's strong random source as base64url without padding.
[[nodiscard]] std::string OAuthRandomText(std::size_t ABytes);
/// The S256 challenge of a PKCE verifier: base64url(SHA-256(verifier)) without padding.
[[nodiscard]] std::string OAuthCodeChallenge(std::string_view AVerifier);
/// The raw value of the first pair named AName (ASCII case ignored) among the
/// "&"-separated pairs of AQuery; empty when there is none.
[[nodiscard]] std::string OAuthQueryValue(std::string_view AQuery, std::string_view AName);

/// Raises Exception unless AURL is a loopback http URL ("http://localhost:" or
/// "http://127.0.0.1:", case ignored) that does not end with "/"; AEmptyMessage for "".
void OAuthCheckRedirectURI(std::string_view AURL, std::string_view AEmptyMessage);
/// AURL up to and including its last "/".
[[nodiscard]] std::string OAuthRedirectBinding(std::string_view AURL);

/// How a failed token request is reported: the password and client-credentials grants
/// raise EQvHTTPInvalidArgument, the authorization-code grant EQvHTTPException with the
/// server's status.
enum TOAuthAnswerRule : std::uint8_t { arPassword, arAuthorize };
/// Stores the token of a 200 answer in AOAuth, or raises (AOAuth is then unchanged).
void OAuthReadTokenAnswer(const IRef<IQvHTTPResponse>& AResponse, TOAuthAnswerRule ARule, TQvOAuth* AOAuth);

/// Raises the server unit's RequestBufferSize to at least 8192 while alive; when the
/// last guard of the process ends, the value the first one found comes back.
class TOAuthBufferGuard {
public:
  TOAuthBufferGuard();
  ~TOAuthBufferGuard();
  TOAuthBufferGuard(const TOAuthBufferGuard&) = delete;
  TOAuthBufferGuard& operator=(const TOAuthBufferGuard&) = delete;
};
constexpr Cardinal cOAuthRequestBufferSize = 8192;

/// GET of AURL through a WinHTTP client facade of its own; the response's status.
/// Raises the client's exceptions when nothing answers.
[[nodiscard]] TQvHTTPStatus OAuthProbe(const std::string& AURL);

/// Opens AURL with the current opener; false for anything but http(s) URLs.
bool OAuthOpenBrowser(const std::string& AURL);

}  // namespace qv::detail
