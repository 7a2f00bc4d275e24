// What the HTTP client and server share: methods, versions and authentication kinds,
// the status record, the URL record and its parser, URL percent coding, the status
// texts, the exceptions that carry an HTTP status, credentials, the cookie jar and the
// OAuth2 settings with their access token.
#pragma once

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvObjects.h"
#include "Components/common/uQvSync.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/System.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------
enum TQvHTTPVersion : std::uint8_t { HTTP1_0, HTTP1_1 };
enum TQvHTTPMethod : std::uint8_t {
  httpTRACE, httpCONNECT, httpOPTIONS, httpHEAD, httpGET, httpDELETE, httpPOST, httpPUT, httpPATCH
};
/// Subranges of TQvHTTPMethod: the methods without and with a request body.
using TQvHTTPNoBodyMethod = TQvHTTPMethod;  // httpTRACE..httpDELETE
using TQvHTTPBodyMethod = TQvHTTPMethod;    // httpPOST..httpPATCH
[[nodiscard]] constexpr bool QvIsBodyMethod(TQvHTTPMethod M) noexcept { return M >= httpPOST; }
/// Set of methods in 16 bits: bit n is the method of ordinal n.
using TQvHTTPMethods = TSet<TQvHTTPMethod>;
enum TQvHTTPCompression : std::uint8_t { identity, deflate };
enum TQvHTTPAuthentication : std::uint8_t {
  authNone, authBasic, authDigest, authNTLM, authNEGIOTIATE, authPassport, authOAuth2, authOther
};
enum TQvHTTPAcceptContentType : std::uint8_t { ctANSI, ctISO_10646_UCS2, ctUTF8 };
enum TQvHTTRedirectPolicy : std::uint8_t { rdpNever, rdpDisallowHttpsToHttp, rdpAlways };

/// Wire texts by ordinal.
extern const char* const QvHTTPMethod[9];
extern const char* const QvHTTPVersion[2];

/// The status of a response or of an exception.
struct TQvHTTPStatus {
  Word StatusCode = 0;
  std::string StatusMsg;
};

// ---------------------------------------------------------------------------
// URLs
// ---------------------------------------------------------------------------
/// A URL taken apart. No field is percent-decoded or lower-cased; an IPv6 host keeps
/// its brackets. See QvDecodeURL for the quirks kept (case-sensitive scheme table,
/// origins with ":0").
struct TQvURLData {
  std::string URL;
  std::string Scheme;
  std::string Username;
  std::string Password;
  std::string Hostname;
  Word Port = 0;
  std::string Origin;       ///< scheme://host[:port]
  std::string Resource;     ///< path, "?" query, "#" fragment
  std::string FilePath;     ///< the path; empty when the URL has none
  std::string SubPath;      ///< directory segments without leading or trailing "/"
  std::string Document;     ///< the last path segment
  std::string DocumentUri;  ///< Origin + FilePath
  std::string QueryString;  ///< without "?", not decoded
  std::string Fragment;     ///< without "#"

  TQvURLData() = default;
  /// An empty text clears every field; any other is parsed by QvDecodeURL (and raises
  /// as it does).
  explicit TQvURLData(std::string_view AURL);
};

/// Parses a URL. Raises EAssertionFailed for an empty text and EInvalidArgument "The
/// provided URL is not a valid URL!" for a malformed one (a port that is not a decimal
/// number from 0 to 65535, an unclosed "[").
[[nodiscard]] TQvURLData QvDecodeURL(std::string_view AURL);
/// The same for ALength bytes of text in code page ACodePage (the server's raw URL);
/// URL becomes the decoded UTF-8 text. EAssertionFailed for a length below 1.
[[nodiscard]] TQvURLData QvDecodeURL(const void* ABuffer, int ALength, Word ACodePage);

// QvURLEncode (text) and QvURLDecode (text) of the common library serve query values
// and form bodies: spaces encode as %20, and decoding reads "+" as a space.
/// Decodes the whole content of ASource (read as UTF-8 from its current position) and
/// writes the UTF-8 result to ADest at its position. Neither stream is rewound or freed.
void QvURLDecode(TStream* ASource, TStream* ADest);

/// The status text of a code (for example "Not Found"), or an empty string.
[[nodiscard]] std::string HttpStatusMsg(Cardinal ACode);

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
/// An exception whose ErrorCode is an HTTP status. Raise it as
/// EQvHTTPException("Text", 404) or, formatted, EQvHTTPException("No %s", Name, 404).
class EQvHTTPException : public EQvException {
public:
  using EQvException::EQvException;
  EQvHTTPException() = default;
  /// StatusCode is ErrorCode (its low 16 bits) when above 0, else 500; StatusMsg is the
  /// message.
  [[nodiscard]] TQvHTTPStatus GetHTTPStatus() const;
  [[nodiscard]] TQvHTTPStatus HTTPStatus() const { return GetHTTPStatus(); }
};
/// Marks a refusal; the raiser passes the status (403 as a rule).
class EQvHTTPForbidden : public EQvHTTPException {
public:
  using EQvHTTPException::EQvHTTPException;
  EQvHTTPForbidden() = default;
};
/// Marks a missing resource; the raiser passes the status (404 as a rule).
class EQvHTTPNotFound : public EQvHTTPException {
public:
  using EQvHTTPException::EQvHTTPException;
  EQvHTTPNotFound() = default;
};
class EQvHTTPInvalidArgument : public Exception {
public:
  using Exception::Exception;
  EQvHTTPInvalidArgument() = default;
};
/// A failed call of a system API, named by ApiFuncName.
class EQvHTTPApiException : public EQvException {
public:
  EQvHTTPApiException() = default;
  EQvHTTPApiException(std::string_view AApiFuncName, std::string AMsg, int AErrorCode)
      : EQvException(std::move(AMsg), AErrorCode), FApiFuncName(AApiFuncName) {}
  /// The message is Format(AMsg, Args...).
  template <class... T>
  static EQvHTTPApiException CreateFmt(std::string_view AApiFuncName, std::string_view AMsg, int AErrorCode,
                                       const T&... Args) {
    return EQvHTTPApiException(AApiFuncName, Format(AMsg, Args...), AErrorCode);
  }
  [[nodiscard]] const std::string& ApiFuncName() const noexcept { return FApiFuncName; }

protected:
  std::string FApiFuncName;
};

// ---------------------------------------------------------------------------
// Credentials
// ---------------------------------------------------------------------------
/// A user name and password. Owners copy credentials into their own instance. The
/// password is not published, so serializing an owner never writes it.
class TQvCredentials : public TPersistent {
public:
  TQvCredentials() = default;
  [[nodiscard]] const std::string& GetUserName() const noexcept { return FUserName; }
  void SetUserName(std::string_view Value) { FUserName = Value; }
  [[nodiscard]] const std::string& GetPassword() const noexcept { return FPassword; }
  void SetPassword(std::string_view Value) { FPassword = Value; }

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  std::string FUserName;
  std::string FPassword;
};

// ---------------------------------------------------------------------------
// Cookies
// ---------------------------------------------------------------------------
/// One cookie parsed from a "Set-Cookie" value, with the URL of the response that set
/// it. The first name=value pair is the cookie; attribute pairs never replace it.
class TQvHTTPCookie : public TObject {
public:
  TQvHTTPCookie(const TQvURLData& AURLData, std::string_view ACookieData);

  [[nodiscard]] const TQvURLData& URLData() const noexcept { return FURLData; }
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] const std::string& Value() const noexcept { return FValue; }
  /// The Domain attribute as given (empty: a host-only cookie).
  [[nodiscard]] const std::string& Domain() const noexcept { return FDomain; }
  /// The Path attribute as given (empty: the default path of the setting URL applies).
  [[nodiscard]] const std::string& Path() const noexcept { return FPath; }
  /// Expiry in local time; 0 means none. Max-Age, when given, decides over Expires.
  [[nodiscard]] TDateTime Expires() const noexcept { return FExpires; }
  [[nodiscard]] bool Secure() const noexcept { return FSecure; }
  [[nodiscard]] bool HttpOnly() const noexcept { return FHttpOnly; }

  /// The host the cookie goes to (lower case; the Domain without its leading dot, or
  /// the setting host) and the path it goes under.
  [[nodiscard]] const std::string& MatchDomain() const noexcept { return FMatchDomain; }
  [[nodiscard]] const std::string& MatchPath() const noexcept { return FMatchPath; }
  /// Whether the cookie was set for an origin that the Domain attribute may name (a
  /// foreign domain is refused by the jar).
  [[nodiscard]] bool DomainAllowed() const noexcept { return FDomainAllowed; }
  /// Whether the cookie goes to the setting host only (no Domain, or a Domain that is a
  /// public suffix and the host itself).
  [[nodiscard]] bool HostOnly() const noexcept { return FHostOnly; }
  /// Expired at ANowUTC (a UTC date-time).
  [[nodiscard]] bool IsExpired(TDateTime ANowUTC) const noexcept;
  /// Whether the cookie goes with a request to that URL (domain, path, Secure).
  [[nodiscard]] bool Matches(const TQvURLData& AURLData) const;

private:
  TQvURLData FURLData;
  std::string FName;
  std::string FValue;
  std::string FDomain;
  std::string FPath;
  TDateTime FExpires{0.0};
  bool FSecure = false;
  bool FHttpOnly = false;
  TDateTime FExpiresUTC{0.0};
  std::string FMatchDomain;
  std::string FMatchPath;
  bool FDomainAllowed = true;
  bool FHostOnly = true;
};

/// Receives one cookie pair to send.
using TQvHTTPAddCookie = std::function<void(const std::string& AName, const std::string& AValue)>;

/// The cookie jar of a client session (thread-safe; each call holds the jar's lock,
/// also while the callback of GetCookies runs).
class TQvHTTPCookieList : public TObject {
public:
  TQvHTTPCookieList();
  ~TQvHTTPCookieList() override;
  TQvHTTPCookieList(const TQvHTTPCookieList&) = delete;
  TQvHTTPCookieList& operator=(const TQvHTTPCookieList&) = delete;

  /// Stores a cookie set by a response from that URL. A cookie of the same name,
  /// domain and path is replaced; an empty value, a Max-Age of 0 or less or an Expires
  /// in the past removes it. A Domain attribute that does not cover the setting host
  /// is refused (nothing stored).
  void Add(const TQvURLData& AURLData, std::string_view ACookieData);
  /// Calls AAddCookieProc (name, value) for each cookie to send to that URL, newest
  /// first; expired cookies are dropped on the way.
  void GetCookies(const TQvURLData& AURLData, const TQvHTTPAddCookie& AAddCookieProc);
  void Clear();
  [[nodiscard]] int Count();

private:
  TQvCriticalSection FCriticalSesion;
  TObjectList<TQvHTTPCookie> FCookies;
};

// ---------------------------------------------------------------------------
// OAuth2 settings
// ---------------------------------------------------------------------------
enum TQvOAuthGrantType : std::uint8_t { oagtImplicit, oagtAuthorize, oagtPassword, oagtClientCredentials };

/// Milliseconds of a monotonic 64-bit clock (no wrap). Tests may put their own clock
/// in its place (nullptr restores the system's).
[[nodiscard]] std::uint64_t QvGetTickCount64();
void QvSetTickCountSource(std::uint64_t (*ASource)());

/// An access token and the tick (QvGetTickCount64) at which it expires.
struct TQvOAuthAccessToken {
  std::string FToken;
  std::uint64_t FExpiresOn = 0;

  TQvOAuthAccessToken() = default;
  /// Expires AExpiresIn seconds from now.
  TQvOAuthAccessToken(std::string_view AToken, Cardinal AExpiresIn);
  /// True when the token is empty or its time has come (a lifetime of 0 is expired at once).
  [[nodiscard]] bool GetExpired() const;
  [[nodiscard]] bool Expired() const { return GetExpired(); }
  [[nodiscard]] const std::string& Token() const noexcept { return FToken; }
};

/// OAuth2 settings of an HTTP client. The client secret and the token are not
/// published, so serializing a client never writes them.
class TQvOAuth : public TPersistent {
public:
  TQvOAuth();
  ~TQvOAuth() override;
  TQvOAuth(const TQvOAuth&) = delete;
  TQvOAuth& operator=(const TQvOAuth&) = delete;

  [[nodiscard]] const std::string& GetAppID() const noexcept { return FAppID; }
  void SetAppID(std::string_view V) { FAppID = V; }
  [[nodiscard]] const std::string& GetClientSecret() const noexcept { return FClientSecret; }
  void SetClientSecret(std::string_view V) { FClientSecret = V; }
  [[nodiscard]] const std::string& GetRedirectURI() const noexcept { return FRedirectURI; }
  void SetRedirectURI(std::string_view V) { FRedirectURI = V; }
  [[nodiscard]] const std::string& GetAuthEndpoint() const noexcept { return FAuthEndpoint; }
  void SetAuthEndpoint(std::string_view V) { FAuthEndpoint = V; }
  [[nodiscard]] const std::string& GetTokenEndpoint() const noexcept { return FTokenEndpoint; }
  void SetTokenEndpoint(std::string_view V) { FTokenEndpoint = V; }
  [[nodiscard]] const std::string& GetScope() const noexcept { return FScope; }
  void SetScope(std::string_view V) { FScope = V; }
  [[nodiscard]] TQvOAuthGrantType GetGrantType() const noexcept { return FGrantType; }
  void SetGrantType(TQvOAuthGrantType V) noexcept { FGrantType = V; }
  [[nodiscard]] TStringList* GetSuccessMessage() const noexcept { return FSuccessMessage.get(); }
  /// Copies the lines.
  void SetSuccessMessage(TStringList* Value);

  /// The wire name stored for a standard parameter ("client_id", "client_secret",
  /// "scope", "grant_type", "redirect_uri", "response_type", "code", "access_token",
  /// "expires_in"), or AName itself.
  [[nodiscard]] std::string GetParamAlias(std::string_view AName) const;
  /// Stores the alias; an empty Value removes it.
  void SetParamAlias(std::string_view AName, std::string_view Value);

  /// A copy of the token record.
  [[nodiscard]] TQvOAuthAccessToken GetAccessToken() const { return FAccessToken; }
  void SetAccessToken(std::string_view AAccessToken, Cardinal AExpiresIn);
  void SetAccessToken(const TQvOAuthAccessToken& AAccessToken) { FAccessToken = AAccessToken; }

  /// Proves that AURL can serve as a redirect URI: a server of its own on the URL's
  /// folder must answer AURL + "?test" with 200. Never raises for a failed test; AMessage
  /// says what happened.
  static bool TestRedirectURL(std::string_view AURL, std::string& AMessage);
  /// Adds "127.0.0.1" to the server API's IP listen list (its configuration store) when
  /// missing. Raises Exception unless the process runs elevated.
  static void RegisterLocalhost();

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  std::string FAppID;
  std::string FClientSecret;
  std::string FRedirectURI;
  std::string FAuthEndpoint;
  std::string FTokenEndpoint;
  std::string FScope;
  TQvOAuthGrantType FGrantType = oagtAuthorize;
  TQvOAuthAccessToken FAccessToken;
  std::unique_ptr<TStringList> FParamNames;
  std::unique_ptr<TStringList> FSuccessMessage;
};

}  // namespace qv
