// Calls SOAP services over HTTP. TQvSOAPClient holds the service address, the envelope's
// namespace prefix and namespace, further namespace declarations, the encoding style and
// the HTTP client; CreateRequest gives a request document to fill, and its Post sends
// the envelope by HTTP POST and answers the parsed response, or raises for HTTP errors,
// unusable replies and SOAP faults. Requests can carry WS-Addressing blocks, a
// WS-Security UsernameToken (with an optional Timestamp) and header blocks of the host's
// own. Every call is synchronous on the caller's thread; a client and its requests
// belong to one thread at a time.
#pragma once

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvObjects.h"
#include "Components/ipc/soap/uQvSOAPTypes.h"
#include "Components/network/client/uQvHTTPClient.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class TQvSOAPClientRequest;

using TQvOnSOAPRequest = std::function<void(TComponent* ASender, const IRef<IQvSOAPRequest>& ARequest)>;
using TQvOnSOAPResponse = std::function<void(TComponent* ASender, const IRef<IQvSOAPResponse>& AResponse)>;
/// Called with the raw HTTP response of each post.
using TQvHTTPOnResponseProc = std::function<void(const IRef<IQvHTTPResponse>& AResponse)>;

class IQvSOAPRequestEx : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{F230E927-7520-496A-AC2B-38CE8607BC30}");
  virtual TQvHTTPOnResponseProc GetOnHTTPResponseProc() = 0;
  virtual void SetOnHTTPResponseProc(TQvHTTPOnResponseProc AValue) = 0;

protected:
  ~IQvSOAPRequestEx() = default;
};

/// The SOAP client component. Asked for IQvHTTPClient (QueryInterface) it hands out its
/// HTTP client's interface.
class TQvSOAPClient : public TComponent, public virtual IQvSOAPClient {
public:
  explicit TQvSOAPClient(TComponent* AOwner);
  ~TQvSOAPClient() override;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  /// Sets the service location, replaces the extra declarations and sets the alias,
  /// the namespace (from an item that declares the alias) and the encoding. Each item is
  /// "xmlns", then ":" and a prefix or nothing, then "=" and the URI between two
  /// quoting characters. Raises Exception "The SOAP Namespace alias must contain a valid
  /// alias!\r\nThe SOAP Namespace may not be the default namespace." for an empty alias
  /// (nothing changes), "An item in the namespace array must start with \"xmlns\"!" and
  /// "\"%s\" is not a valid namespace definition!"; items before a bad one stay applied.
  void InitSOAPEnv(std::string_view AServiceLocation, std::string_view ASOAPNamespaceAlias,
                   std::span<const std::string> ANamespaces, TQvSOAPEncodingVersion ASOAPEncoding) override;
  void InitSOAPEnv(std::string_view AServiceLocation, std::string_view ASOAPNamespaceAlias,
                   std::initializer_list<std::string> ANamespaces, TQvSOAPEncodingVersion ASOAPEncoding);
  /// A new request document of this client; an empty response name stands for the
  /// request name followed by "Response".
  IRef<IQvSOAPRequest> CreateRequest(std::string_view AQualifiedRequestName,
                                     std::string_view AQualifiedResponseName) override;

  /// The transport: the HTTP client set, or the default one created (and owned) on
  /// first use: the WinHTTP client with NTService, else the WinINet client. nullptr
  /// while the component is being designed.
  [[nodiscard]] IQvHTTPClient* GetHTTPClientIntf();
  [[nodiscard]] TComponent* GetHTTPClient() const noexcept { return FHTTPClient; }
  /// Raises Exception "The Provided HTTP Client must implement the IQvHTTPClient
  /// interface!" for a component without it; nullptr is allowed. An owned default
  /// client is freed; a host's client is watched, never freed.
  void SetHTTPClient(TComponent* AValue);

  [[nodiscard]] bool GetNTService() const noexcept { return FNTService; }
  void SetNTService(bool AValue) noexcept { FNTService = AValue; }
  [[nodiscard]] const std::string& GetServiceLocation() const noexcept { return FServiceLocation; }
  [[nodiscard]] const std::string& GetSOAPNamespaceAlias() const noexcept { return FSOAPAlias; }
  [[nodiscard]] const std::string& GetSOAPNamespace() const noexcept { return FSOAPNamespace; }
  [[nodiscard]] TQvSOAPEncodingVersion GetSOAPEncoding() const noexcept { return FSOAPEncoding; }
  /// The extra declarations as (prefix, URI); an empty prefix is the default namespace.
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& GetNamespaces() const noexcept {
    return FNamespaces;
  }

  /// Whether a UsernameToken with PasswordText may be posted over plain http (default
  /// false: such a post raises before anything is sent).
  [[nodiscard]] bool GetAllowClearTextPassword() const noexcept { return FAllowClearTextPassword; }
  void SetAllowClearTextPassword(bool AValue) noexcept { FAllowClearTextPassword = AValue; }

  // Passed through to the HTTP client (created first when there is none).
  [[nodiscard]] TQvHTTPSecurityFlags GetSecurityFlags();
  /// Any flag relaxes the certificate checks; the first post over https with relaxed
  /// checks logs a warning.
  void SetSecurityFlags(TQvHTTPSecurityFlags AValue);
  [[nodiscard]] TQvHTTPAuthentication GetAuthentication();
  void SetAuthentication(TQvHTTPAuthentication AValue);
  [[nodiscard]] TQvCredentials* GetCredentials();
  /// Copies the object into the client's own.
  void SetCredentials(TQvCredentials* AValue);
  [[nodiscard]] TQvCredentials* GetProxyCredentials();
  void SetProxyCredentials(TQvCredentials* AValue);
  [[nodiscard]] TQvHTTPRequestHeaders* GetRequestHeaders();
  void SetRequestHeaders(TQvHTTPRequestHeaders* AValue);
  /// The error-dialog parent of a WinINet client; 0 (reads) or nothing (writes) with
  /// another client. Reading never creates a client; writing does.
  [[nodiscard]] void* GetErrorDlgParent() const;
  void SetErrorDlgParent(void* AValue);

  /// Called at the start of every post.
  TQvOnSOAPRequest OnRequest;
  /// Called after a successful post.
  TQvOnSOAPResponse OnResponse;

protected:
  friend class TQvSOAPClientRequest;
  void Notification(TComponent* AComponent, TOperation Operation) override;
  /// Logs the warning about relaxed certificate checks once.
  void WarnRelaxedTLS();

private:
  TComponent* FHTTPClient = nullptr;
  bool FNTService = false;
  std::string FServiceLocation;
  std::vector<std::pair<std::string, std::string>> FNamespaces;
  std::string FSOAPAlias = "soap";
  std::string FSOAPNamespace;
  TQvSOAPEncodingVersion FSOAPEncoding = encNone;
  bool FAllowClearTextPassword = false;
  bool FWarnedRelaxedTLS = false;
};

/// Watches the client for its request: when the client goes, the request forgets it.
class TQvSOAPClientRequestNotify : public TComponent {
public:
  explicit TQvSOAPClientRequestNotify(TQvSOAPClientRequest* ARequest) : TComponent(nullptr), FRequest(ARequest) {}

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TQvSOAPClientRequest* FRequest;
};

/// A request document. It lives as long as references to its interfaces (made with
/// auto-destroy on by CreateRequest). When its client is destroyed first it stays usable
/// as a document, but Post raises.
class TQvSOAPClientRequest : public TQvDOMDocument,
                             public virtual IQvSOAPRequest,
                             public virtual IQvSOAPRequestEx,
                             public virtual IQvObject {
public:
  TQvSOAPClientRequest(TQvSOAPClient* ASOAPClient, std::string_view AQualifiedRequestName,
                       std::string_view AQualifiedResponseName);
  ~TQvSOAPClientRequest() override;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int _AddRef() override { return TQvDOMDocument::_AddRef(); }
  int _Release() override { return TQvDOMDocument::_Release(); }
  TObject* Implementor() override { return this; }

  TQvDOMElement* GetEnvelope() override { return FEnvelope; }
  /// Created on first use as the envelope's first child.
  TQvDOMElement* GetHeader() override;
  TQvDOMElement* GetBody() override { return FBody; }
  TQvSOAPClient* GetClient() override { return FClient; }
  TQvDOMElement* GetRequest() override { return FRequest; }
  /// The element the qualified-name path selects under the request element (case
  /// ignored), created when missing.
  TQvDOMElement* GetArgument(std::string_view AName) override;
  std::string GetResponseElmName() override { return FResponseElmName; }
  std::string GetContentType() override { return FContentType; }
  void SetContentType(std::string_view AValue) override { FContentType = AValue; }
  /// One more HTTP header of the POST (sent in order).
  void AddHttpHeader(std::string_view AName, std::string_view AValue) override;
  /// A new element AName in ANamespaceURI appended to the header.
  TQvDOMElement* AddHeader(std::string_view AName, std::string_view ANamespaceURI) override;
  /// Created in UTC ("Z").
  void AddUsernameToken(TQvSOAPWSSeVersion AVersion, std::string_view AUserName, std::string_view APassword,
                        bool AAddTimeStamp, TQvSOAPWSSePasswordType AWssePasswordType) override;
  /// The password is taken as UTF-8 bytes; the digest form sends a fresh 16-byte nonce
  /// from the system's cryptographic source. Every post renews the token's times, nonce
  /// and digest.
  void AddUsernameToken(TQvSOAPWSSeVersion AVersion, std::string_view AUserName, std::string_view APassword,
                        bool AAddTimeStamp, TQvSOAPWSSePasswordType AWssePasswordType,
                        TQvTimeZoneFormat AFormat) override;
  std::string AddAddressing(TQvSOAPWSAVersion AVersion, std::string_view AAction, std::string_view ATo,
                            std::string_view AReplyTo) override;
  IRef<IQvSOAPResponse> Post(TQvSOAPCallType ACallType, TQvSOAPResponseClass AResponseClass) override;
  /// Sends the request and answers the response. Raises Exception "The SOAPClient
  /// already has been destroyed!", the messages of an empty, unreadable or HTTP error
  /// reply (EQvHTTPException with the status for those that have one), and
  /// EQvSOAPServerException for a fault; transport failures are the HTTP client's.
  IRef<IQvSOAPResponse> Post(std::string_view ASOAPAction, TQvSOAPCallType ACallType,
                             TQvSOAPResponseClass AResponseClass) override;

  /// Forgets body, header, request element and response name and loads the stream;
  /// then finds the body (local name "body", case ignored; EQvDomNotFound when missing),
  /// takes its first child element as the request and expects its name + "Response".
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  using TQvDOMDocument::LoadFromStream;

  TQvHTTPOnResponseProc GetOnHTTPResponseProc() override { return FOnHTTPResponseProc; }
  void SetOnHTTPResponseProc(TQvHTTPOnResponseProc AValue) override { FOnHTTPResponseProc = std::move(AValue); }

  [[nodiscard]] const TQvHTTPHeaders& GetRequestHTTPHeaders() const noexcept { return FRequestHTTPHeaders; }
  /// Created empty; the post does not fill it.
  [[nodiscard]] TStringList* GetResponseHTTPHeaders() const noexcept { return FResponseHTTPHeaders.get(); }

  /// One new GUID text: 36 upper-case characters, 8-4-4-4-12, no braces.
  [[nodiscard]] static std::string NewGUIDString();

private:
  friend class TQvSOAPClientRequestNotify;
  std::string Alias() const;

  std::string FContentType = "text/xml";
  TQvSOAPClient* FClient = nullptr;
  std::unique_ptr<TQvSOAPClientRequestNotify, void (*)(TQvSOAPClientRequestNotify*)> FNotify;
  TQvDOMElement* FEnvelope = nullptr;
  TQvDOMElement* FHeader = nullptr;
  TQvDOMElement* FBody = nullptr;
  TQvDOMElement* FRequest = nullptr;
  std::string FResponseElmName;
  std::string FAlias;
  TQvHTTPHeaders FRequestHTTPHeaders;
  std::unique_ptr<TStringList> FResponseHTTPHeaders;
  TQvHTTPOnResponseProc FOnHTTPResponseProc;
  bool FClearTextPassword = false;
  /// The tokens added, found again by their ids at each post for fresh times and
  /// nonces (a nonce-checking peer refuses a second post with the same nonce).
  struct TToken {
    std::string Id, TimestampId, Password;
    TQvSOAPWSSePasswordType Type;
    TQvTimeZoneFormat Format;
  };
  std::vector<TToken> FTokens;
  bool FPosted = false;
  void RefreshTokens();
};

namespace detail {
/// The UsernameToken PasswordDigest: Base64 of SHA-1 over the nonce bytes, the Created
/// text and the password bytes.
[[nodiscard]] std::string QvWSSePasswordDigest(std::string_view ANonce, std::string_view ACreated,
                                               std::string_view APassword);
/// Reply text for an exception message: at most 1024 bytes (cut on a character
/// boundary, "..." appended when cut).
[[nodiscard]] std::string QvSOAPReplyExcerpt(std::string_view AReply);
}  // namespace detail

}  // namespace qv
