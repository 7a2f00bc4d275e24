// The client side's contracts and request data: request headers in their fixed order,
// Cache-Control and range texts, the ordered header list, time-outs, the per-session
// connection cache and the wrapper of a system request handle.
#pragma once

#include "Components/network/http/uQvHTTPBase.h"
#include "Components/network/server/uQvHTTPServer.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SyncObjs.h"
#include "Platform/rtl/System.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TQvHTTPSecurityFlag : std::uint8_t {
  sfIgnoreInvalidCertDate, sfIgnoreUnknownCA, sfIgnoreInvalidCommonName, sfIgnoreRevocation, sfIgnoreWrongUsage
};
using TQvHTTPSecurityFlags = TSet<TQvHTTPSecurityFlag>;
enum TQvHTTPAccessType : std::uint8_t { atDefault, atDirect, atProxy, atDefaultNoAutoProxy };
enum TQvHTTPCookieHandling : std::uint8_t { chAutomatic, chManual };
enum TQvHTTPConnectionHeader : std::uint8_t { ctKeepAlive, ctClose };

/// A failed call of the system HTTP library. The message is "The call to "<sender>"
/// failed with errorcode "<code>"!", then CR LF and the error text unless it is the
/// fallback "Error <code>", then CR LF and the server's error text when there is one.
class EQvHTTPClientApiException : public EQvHTTPApiException {
public:
  EQvHTTPClientApiException(std::string_view ASender, Cardinal AErrorCode, std::string_view AErrorMsg,
                            std::string_view AServerError);
  [[nodiscard]] const std::string& ServerError() const noexcept { return FServerError; }

private:
  std::string FServerError;
};
class EQvHTTPTimeOut : public EQvHTTPClientApiException {
public:
  using EQvHTTPClientApiException::EQvHTTPClientApiException;
};
class EQvHTTPConnect : public EQvHTTPClientApiException {
public:
  using EQvHTTPClientApiException::EQvHTTPClientApiException;
};
/// "keep-alive", "close".
extern const char* const QvHTTPConnectionHeader[2];

/// Raises EQvHTTPInvalidArgument when a header name or value holds CR, LF or NUL, so a
/// value can never start a header line of its own.
void QvCheckHeaderText(std::string_view AName, std::string_view AValue);

// ---------------------------------------------------------------------------
// Time-outs
// ---------------------------------------------------------------------------
/// Milliseconds: connect 30000, send 120000, receive 120000.
class TQvHTTPTimeOuts : public TPersistent {
public:
  TQvHTTPTimeOuts() = default;
  [[nodiscard]] Integer GetConnectTimeOut() const noexcept { return FConnectTimeOut; }
  void SetConnectTimeOut(Integer V) noexcept { FConnectTimeOut = V; }
  [[nodiscard]] Integer GetSendTimeOut() const noexcept { return FSendTimeOut; }
  void SetSendTimeOut(Integer V) noexcept { FSendTimeOut = V; }
  [[nodiscard]] Integer GetReceiveTimeOut() const noexcept { return FReceiveTimeOut; }
  void SetReceiveTimeOut(Integer V) noexcept { FReceiveTimeOut = V; }

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  Integer FConnectTimeOut = 30000;
  Integer FSendTimeOut = 120000;
  Integer FReceiveTimeOut = 120000;
};

// ---------------------------------------------------------------------------
// Header list
// ---------------------------------------------------------------------------
/// Header lines "Name: Value" in order. Names compare ignoring case; nothing is merged.
class TQvHTTPHeaderList : public TPersistent {
public:
  TQvHTTPHeaderList();
  ~TQvHTTPHeaderList() override;
  TQvHTTPHeaderList(const TQvHTTPHeaderList&) = delete;
  TQvHTTPHeaderList& operator=(const TQvHTTPHeaderList&) = delete;

  [[nodiscard]] int Count() const;
  /// Appends AName + ": " + AValue; EQvHTTPInvalidArgument for CR, LF or NUL.
  void Add(std::string_view AName, std::string_view AValue);
  void Delete(int AIndex);
  void Clear();
  [[nodiscard]] std::string GetLine(int AIndex) const;
  /// The trimmed text before the first ":" (empty when there is none).
  [[nodiscard]] std::string GetName(int AIndex) const;
  /// The trimmed text after the first ":" (the whole line trimmed when there is none).
  [[nodiscard]] std::string GetValue(int AIndex) const;
  /// Rewrites line AIndex as GetName + ": " + AValue.
  void SetValue(int AIndex, std::string_view AValue);
  /// The first line whose name equals AName ignoring case, or -1.
  [[nodiscard]] int IndexOfName(std::string_view AName) const;
  /// The text after the first ":" of that line, untrimmed (so usually with its leading
  /// blank), or an empty string.
  [[nodiscard]] std::string ValueOfName(std::string_view AName) const;
  /// Lines joined by line breaks.
  [[nodiscard]] std::string GetText() const;
  /// Replaces every line with the trimmed lines of AText (empty lines dropped).
  void SetText(std::string_view AText);

  [[nodiscard]] std::string Names(int I) const { return GetName(I); }
  [[nodiscard]] std::string Values(int I) const { return GetValue(I); }
  [[nodiscard]] std::string Lines(int I) const { return GetLine(I); }

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  std::unique_ptr<TStringList> FHeaders;
};

/// One header as a record (used by the service layers).
struct TQvHTTPHeader {
  std::string Name;
  std::string Value;
  TQvHTTPHeader() = default;
  TQvHTTPHeader(std::string_view AName, std::string_view AValue) : Name(AName), Value(AValue) {}
};
using TQvHTTPHeaders = std::vector<TQvHTTPHeader>;

// ---------------------------------------------------------------------------
// Cache-Control and range
// ---------------------------------------------------------------------------
enum TQvHTTPCacheControlField : std::uint8_t {
  ccfType, ccfNoCache, ccfNoStore, ccfMaxAge, ccfMaxStale, ccfMinFresh, ccfNoTransform, ccfOnlyIfCached, ccfExtensions
};
using TQvHTTPCacheControlFields = TSet<TQvHTTPCacheControlField>;
enum TQvHTTPCacheControlType : std::uint8_t { ccPrivate, ccPublic };

/// The "Cache-Control" request value; a field takes part only while its bit is set.
class TQvHTTPCacheControl : public TPersistent {
public:
  TQvHTTPCacheControl() = default;
  [[nodiscard]] TQvHTTPCacheControlFields GetAssignedValues() const noexcept { return FAssignedValues; }
  /// Stores the set; fields whose bit is now clear go back to their defaults.
  void SetAssignedValues(TQvHTTPCacheControlFields Value);
  [[nodiscard]] TQvHTTPCacheControlType GetCacheControlType() const noexcept { return FCacheControlType; }
  void SetCacheControlType(TQvHTTPCacheControlType V);
  [[nodiscard]] bool GetNoCache() const noexcept { return FNoCache; }
  void SetNoCache(bool V);
  [[nodiscard]] bool GetNoStore() const noexcept { return FNoStore; }
  void SetNoStore(bool V);
  [[nodiscard]] Integer GetMaxAge() const noexcept { return FMaxAge; }
  void SetMaxAge(Integer V);
  [[nodiscard]] Integer GetMaxStale() const noexcept { return FMaxStale; }
  void SetMaxStale(Integer V);
  [[nodiscard]] Integer GetMinFresh() const noexcept { return FMinFresh; }
  void SetMinFresh(Integer V);
  [[nodiscard]] bool GetNoTransform() const noexcept { return FNoTransform; }
  void SetNoTransform(bool V);
  [[nodiscard]] bool GetOnlyIfCached() const noexcept { return FOnlyIfCached; }
  void SetOnlyIfCached(bool V);
  [[nodiscard]] const std::string& GetExtensions() const noexcept { return FExtensions; }
  /// EQvHTTPInvalidArgument for CR, LF or NUL.
  void SetExtensions(std::string_view V);
  /// The header value, e.g. "public, no-cache, max-age=0".
  [[nodiscard]] std::string AsString() const;

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  TQvHTTPCacheControlFields FAssignedValues;
  TQvHTTPCacheControlType FCacheControlType = ccPublic;
  bool FNoCache = false;
  bool FNoStore = false;
  Integer FMaxAge = 0;
  Integer FMaxStale = 0;
  Integer FMinFresh = 0;
  bool FNoTransform = false;
  bool FOnlyIfCached = false;
  std::string FExtensions;
};

/// A byte range for the "Range" header; positions are 64-bit.
class TQvHTTPByteRange : public TPersistent {
public:
  TQvHTTPByteRange() = default;
  [[nodiscard]] std::uint64_t GetFirstBytePos() const noexcept { return FFirstBytePos; }
  void SetFirstBytePos(std::uint64_t V) noexcept { FFirstBytePos = V; FFirstByteSet = true; }
  [[nodiscard]] std::uint64_t GetLastBytePos() const noexcept { return FLastBytePos; }
  void SetLastBytePos(std::uint64_t V) noexcept { FLastBytePos = V; FLastByteSet = true; }
  [[nodiscard]] bool GetFirstByteSet() const noexcept { return FFirstByteSet; }
  void SetFirstByteSet(bool V) noexcept { FFirstByteSet = V; }
  [[nodiscard]] bool GetLastByteSet() const noexcept { return FLastByteSet; }
  void SetLastByteSet(bool V) noexcept { FLastByteSet = V; }
  /// "bytes=F-L", "bytes=F-", "bytes=-L" or "bytes=0-".
  [[nodiscard]] std::string AsString() const;

protected:
  void AssignTo(TPersistent* Dest) override;

private:
  std::uint64_t FLastBytePos = 0;
  bool FLastByteSet = false;
  std::uint64_t FFirstBytePos = 0;
  bool FFirstByteSet = false;
};

// ---------------------------------------------------------------------------
// Request headers
// ---------------------------------------------------------------------------
enum TQvHTTPRequestHeaderField : std::uint8_t {
  rhfMaxForwards, rhfAcceptEncoding, rhfPragma, rhfReferer, rhfUserAgent, rhfAccept, rhfAcceptLanguage,
  rhfAcceptCharset, rhfExpect, rhfCookie, rhfFrom, rhfAcceptDatetime, rhfOrigin, rhfConnection
};
using TQvHTTPRequestHeaderFields = TSet<TQvHTTPRequestHeaderField>;

/// The standard request headers a client sends; a field takes part only while its bit
/// is set (each setter sets it). Setters refuse values with CR, LF or NUL
/// (EQvHTTPInvalidArgument).
class TQvHTTPRequestHeaders : public TPersistent {
public:
  TQvHTTPRequestHeaders();
  ~TQvHTTPRequestHeaders() override;
  TQvHTTPRequestHeaders(const TQvHTTPRequestHeaders&) = delete;
  TQvHTTPRequestHeaders& operator=(const TQvHTTPRequestHeaders&) = delete;

  [[nodiscard]] TQvHTTPRequestHeaderFields GetAssignedValues() const noexcept { return FAssignedValues; }
  /// Stores the set; fields whose bit is now clear go back to their defaults.
  void SetAssignedValues(TQvHTTPRequestHeaderFields Value);

  [[nodiscard]] const std::string& GetAccept() const noexcept { return FAccept; }
  void SetAccept(std::string_view V);
  [[nodiscard]] const std::string& GetAcceptCharset() const noexcept { return FAcceptCharset; }
  void SetAcceptCharset(std::string_view V);
  [[nodiscard]] const std::string& GetAcceptEncoding() const noexcept { return FAcceptEncoding; }
  void SetAcceptEncoding(std::string_view V);
  [[nodiscard]] const std::string& GetAcceptLanguage() const noexcept { return FAcceptLanguage; }
  void SetAcceptLanguage(std::string_view V);
  [[nodiscard]] const std::string& GetAcceptDatetime() const noexcept { return FAcceptDatetime; }
  void SetAcceptDatetime(std::string_view V);
  [[nodiscard]] TQvHTTPCacheControl* GetCacheControl() const noexcept { return FCacheControl.get(); }
  /// Copies the given object; sets no bit.
  void SetCacheControl(TQvHTTPCacheControl* V);
  [[nodiscard]] TQvHTTPConnectionHeader GetConnection() const noexcept { return FConnection; }
  void SetConnection(TQvHTTPConnectionHeader V);
  [[nodiscard]] const std::string& GetCookie() const noexcept { return FCookie; }
  void SetCookie(std::string_view V);
  [[nodiscard]] const std::string& GetExpect() const noexcept { return FExpect; }
  void SetExpect(std::string_view V);
  [[nodiscard]] const std::string& GetFrom() const noexcept { return FFrom; }
  void SetFrom(std::string_view V);
  [[nodiscard]] Integer GetMaxForwards() const noexcept { return FMaxForwards; }
  void SetMaxForwards(Integer V);
  [[nodiscard]] const std::string& GetOrigin() const noexcept { return FOrigin; }
  void SetOrigin(std::string_view V);
  [[nodiscard]] const std::string& GetPragma() const noexcept { return FPragma; }
  void SetPragma(std::string_view V);
  [[nodiscard]] const std::string& GetReferer() const noexcept { return FReferer; }
  void SetReferer(std::string_view V);
  [[nodiscard]] const std::string& GetUserAgent() const noexcept { return FUserAgent; }
  void SetUserAgent(std::string_view V);
  /// Name=Value pairs sent after the standard headers.
  [[nodiscard]] TStringList* GetCustomHeaders() const noexcept { return FCustomHeaders.get(); }
  /// Copies the given list; sets no bit.
  void SetCustomHeaders(TStrings* V);

  /// The same data as name-value pairs: AStringList becomes a copy of the custom
  /// headers, then each standard field replaces or adds its pair (standard fields win).
  virtual void GetHTTPHeaders(TStrings* AStringList) const;

protected:
  /// Onto a TQvHTTPHeaderList: the header lines in their fixed order (a custom header
  /// with CR, LF or NUL raises EQvHTTPInvalidArgument). Onto TQvHTTPRequestHeaders: a copy.
  void AssignTo(TPersistent* Dest) override;

private:
  void SetText(std::string& AField, TQvHTTPRequestHeaderField AFlag, std::string_view AName, std::string_view V);
  template <class F>
  void ForEachStandard(F&& AEmit) const;

  TQvHTTPRequestHeaderFields FAssignedValues;
  std::unique_ptr<TStringList> FCustomHeaders;
  Integer FMaxForwards = -1;
  std::string FAcceptEncoding;
  std::string FPragma;
  std::unique_ptr<TQvHTTPCacheControl> FCacheControl;
  std::string FReferer;
  std::string FUserAgent;
  std::string FAccept;
  std::string FAcceptLanguage;
  std::string FAcceptCharset;
  std::string FExpect;
  std::string FCookie;
  std::string FFrom;
  std::string FAcceptDatetime;
  std::string FOrigin;
  TQvHTTPConnectionHeader FConnection = ctKeepAlive;
};

// ---------------------------------------------------------------------------
// Client contracts
// ---------------------------------------------------------------------------
class IQvHTTPRequest;
class IQvHTTPRequestEx;
class IQvHTTPResponse;
class IQvHTTPSession;
class IQvHTTPOAuthAutorizeForm;

/// (Sender, AData, BytesRead, TotalBytes)
using TQvHTTPProgress = std::function<void(TObject* Sender, TStream* AData, Integer BytesRead, Integer TotalBytes)>;
using TQvHTTPOnRequest = std::function<void(TObject* Sender, const IRef<IQvHTTPRequest>& ARequest)>;
using TQvHTTPOnRequestError =
    std::function<void(TObject* Sender, const IRef<IQvHTTPRequest>& ARequest, Cardinal AErrorCode)>;
using TQvHTTPOnResponse = std::function<void(TObject* Sender, const IRef<IQvHTTPResponse>& AResponse)>;
/// Hands a client certificate to the back end (the bytes of a PEM or PKCS#12 file).
using TQvHTTPSetClientCertificate = std::function<void(const void* ACertContext, Cardinal ACertContextSize)>;
using TQvHTTPOnGetClientCertificate = std::function<void(const TQvHTTPSetClientCertificate& SetClientCertificate)>;
using TQvHTTPOnGetOAuthAuthorizeForm = std::function<IRef<IQvHTTPOAuthAutorizeForm>()>;

class IQvHTTPResponse : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{F80A489E-AFD4-481F-961A-F0A7B87B87EE}");
  virtual TQvHTTPStatus GetStatus() = 0;
  /// Owned by the response.
  virtual TQvHTTPHeaderList* GetHeaders() = 0;
  virtual std::string GetHeaderValue(std::string_view AName) = 0;
  virtual std::string GetCookie(std::string_view AName) = 0;
  /// Copies the body into AStream.
  virtual void GetResponseData(TStream* AStream) = 0;
  virtual std::string GetResponse() = 0;
  /// Raises when the status is an error.
  virtual void CheckError() = 0;

protected:
  ~IQvHTTPResponse() = default;
};

class IQvHTTPRequest : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{D987B870-66DB-4E51-B62E-991B93CCA239}");
  /// The request headers as lines separated by CR LF.
  virtual std::string GetRawHeaders() = 0;
  virtual TStream* GetBody() = 0;
  virtual std::string GetURL() = 0;
  virtual TQvURLData GetURLData() = 0;
  virtual void AddHeader(std::string_view AName, std::string_view AValue) = 0;
  /// Only with manual cookie handling.
  virtual void AddCookie(std::string_view AName, std::string_view AValue) = 0;

protected:
  ~IQvHTTPRequest() = default;
};

class IQvHTTPRequestEx : public virtual IQvHTTPRequest {
public:
  static constexpr TGUID IID = TGUID::Parse("{07BAA665-C253-4647-9DD0-755759AA555A}");
  virtual IRef<IQvHTTPResponse> SendRequest() = 0;
  virtual void CancelRequest() = 0;

protected:
  ~IQvHTTPRequestEx() = default;
};

class IQvHTTPSession : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6517AD7C-869C-4649-AF5F-5D4F6E6B35E1}");
  virtual bool GetActive() = 0;
  virtual std::string GetUserAgent() = 0;
  virtual TQvHTTPAccessType GetAccessType() = 0;
  virtual std::string GetProxyServer() = 0;
  virtual std::string GetProxyServerBypass() = 0;
  virtual TQvHTTPCookieList* GetCookies() = 0;
  virtual void SetActive(bool Value) = 0;
  virtual void SetUserAgent(std::string_view Value) = 0;
  virtual void SetAccessType(TQvHTTPAccessType Value) = 0;
  virtual void SetProxyServer(std::string_view Value) = 0;
  virtual void SetProxyServerBypass(std::string_view Value) = 0;

protected:
  ~IQvHTTPSession() = default;
};

/// The application's window that shows an authorization page.
class IQvHTTPOAuthAutorizeForm : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{4CC65C79-D517-4F6D-8332-0A26DA67D452}");
  virtual void Show(std::string_view AURL) = 0;
  virtual void Close() = 0;

protected:
  ~IQvHTTPOAuthAutorizeForm() = default;
};

class IQvHTTPClient : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{E37C291B-D671-4F63-A042-A21982015483}");
  virtual TComponent* GetAsComponent() = 0;
  virtual IRef<IQvHTTPSession> GetSession() = 0;
  virtual TQvHTTPCookieHandling GetCookieHandling() = 0;
  virtual TQvHTTPAccessType GetAccessType() = 0;
  virtual TQvHTTPAuthentication GetAuthentication() = 0;
  virtual TQvCredentials* GetCredentials() = 0;
  virtual TQvCredentials* GetProxyCredentials() = 0;
  virtual TQvOAuth* GetOAuth() = 0;
  virtual TQvHTTPRequestHeaders* GetRequestHeaders() = 0;
  virtual TQvHTTPSecurityFlags GetSecurityFlags() = 0;
  virtual TQvHTTPVersion GetHTTPVersion() = 0;
  virtual TQvHTTPTimeOuts* GetTimeOuts() = 0;
  virtual TQvHTTRedirectPolicy GetRedirectPolicy() = 0;
  virtual TQvHTTPProgress GetOnProgress() = 0;
  virtual TQvHTTPOnRequest GetOnRequest() = 0;
  virtual TQvHTTPOnRequestError GetOnRequestError() = 0;
  virtual TQvHTTPOnResponse GetOnResponse() = 0;
  virtual TQvHTTPOnGetClientCertificate GetOnGetClientCertificate() = 0;
  virtual void SetSession(const IRef<IQvHTTPSession>& Value) = 0;
  virtual void SetCookieHandling(TQvHTTPCookieHandling Value) = 0;
  virtual void SetAccessType(TQvHTTPAccessType Value) = 0;
  virtual void SetAuthentication(TQvHTTPAuthentication Value) = 0;
  virtual void SetCredentials(TQvCredentials* Value) = 0;
  virtual void SetProxyCredentials(TQvCredentials* Value) = 0;
  virtual void SetOAuth(TQvOAuth* Value) = 0;
  virtual void SetRequestHeaders(TQvHTTPRequestHeaders* Value) = 0;
  virtual void SetSecurityFlags(TQvHTTPSecurityFlags Value) = 0;
  virtual void SetHTTPVersion(TQvHTTPVersion Value) = 0;
  virtual void SetTimeOuts(TQvHTTPTimeOuts* Value) = 0;
  virtual void SetRedirectPolicy(TQvHTTRedirectPolicy Value) = 0;
  virtual void SetOnProgress(TQvHTTPProgress Value) = 0;
  virtual void SetOnRequest(TQvHTTPOnRequest Value) = 0;
  virtual void SetOnRequestError(TQvHTTPOnRequestError Value) = 0;
  virtual void SetOnResponse(TQvHTTPOnResponse Value) = 0;
  virtual void SetOnGetClientCertificate(TQvHTTPOnGetClientCertificate Value) = 0;
  virtual TQvHTTPMethods Options(std::string_view AURL, TStream* AOutput) = 0;
  virtual IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                const UTF8String& ABody, std::string_view ABodyContentType) = 0;
  virtual IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                                std::string_view ABodyContentType) = 0;
  virtual IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                        std::string_view ABodyContentType, bool ARaiseError) = 0;
  virtual IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, const UTF8String& ABody,
                                        std::string_view ABodyContentType, bool ARaiseError) = 0;
  virtual IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, bool ARaiseError) = 0;

protected:
  ~IQvHTTPClient() = default;
};

/// The OAuth authorization form every client of the process uses (unassigned at start).
extern TQvHTTPOnGetOAuthAuthorizeForm QvOnGetOAuthAuthorizeForm;

/// Opens the authorization page of a browser flow; true when a browser was started.
using TQvOAuthBrowserOpener = std::function<bool(const std::string& AURL)>;
/// Replaces the opener the browser flows use when no form is supplied (nullptr restores
/// QvShellExecOpenWebSite, which starts the desktop's opener without a shell). Only
/// http and https URLs are handed to it. Process-wide, like the form callback.
void QvSetOAuthBrowserOpener(TQvOAuthBrowserOpener AOpener);

/// The server TQvOAuth::TestRedirectURL starts: every request is answered 200 with
/// "<html><body>OK</body></html>".
class TQvRedirectServer : public TQvHTTPServer {
public:
  explicit TQvRedirectServer(TComponent* AOwner);
};

/// The settings, events and Request/Options of a client; the back ends implement the
/// abstract operations (access type and PrepareRequest). Settings objects are owned:
/// their setters copy.
class TQvHTTPClientBase : public TComponent, public virtual IQvHTTPClient {
public:
  explicit TQvHTTPClientBase(TComponent* AOwner);
  ~TQvHTTPClientBase() override;

  TComponent* GetAsComponent() override { return this; }
  TQvHTTPCookieHandling GetCookieHandling() override { return FCookieHandling; }
  TQvHTTPAuthentication GetAuthentication() override { return FAuthentication; }
  TQvCredentials* GetCredentials() override { return FCredentials.get(); }
  TQvCredentials* GetProxyCredentials() override { return FProxyCredentials.get(); }
  TQvOAuth* GetOAuth() override { return FOAuth.get(); }
  TQvHTTPRequestHeaders* GetRequestHeaders() override { return FRequestHeaders.get(); }
  TQvHTTPSecurityFlags GetSecurityFlags() override { return FSecurityFlags; }
  TQvHTTPVersion GetHTTPVersion() override { return FHTTPVersion; }
  TQvHTTPTimeOuts* GetTimeOuts() override { return FTimeOuts.get(); }
  TQvHTTRedirectPolicy GetRedirectPolicy() override { return FRedirectPolicy; }
  TQvHTTPProgress GetOnProgress() override { return FOnProgress; }
  TQvHTTPOnRequest GetOnRequest() override { return FOnRequest; }
  TQvHTTPOnRequestError GetOnRequestError() override { return FOnRequestError; }
  TQvHTTPOnResponse GetOnResponse() override { return FOnResponse; }
  TQvHTTPOnGetClientCertificate GetOnGetClientCertificate() override { return FOnGetClientCertificate; }
  void SetCookieHandling(TQvHTTPCookieHandling Value) override { FCookieHandling = Value; }
  void SetAuthentication(TQvHTTPAuthentication Value) override { FAuthentication = Value; }
  /// Copies; nullptr is ignored.
  void SetCredentials(TQvCredentials* Value) override;
  void SetProxyCredentials(TQvCredentials* Value) override;
  void SetOAuth(TQvOAuth* Value) override;
  /// Copies (nullptr fails in Assign).
  void SetRequestHeaders(TQvHTTPRequestHeaders* Value) override;
  void SetSecurityFlags(TQvHTTPSecurityFlags Value) override { FSecurityFlags = Value; }
  void SetHTTPVersion(TQvHTTPVersion Value) override { FHTTPVersion = Value; }
  void SetTimeOuts(TQvHTTPTimeOuts* Value) override;
  void SetRedirectPolicy(TQvHTTRedirectPolicy Value) override { FRedirectPolicy = Value; }
  void SetOnProgress(TQvHTTPProgress Value) override { FOnProgress = std::move(Value); }
  void SetOnRequest(TQvHTTPOnRequest Value) override { FOnRequest = std::move(Value); }
  void SetOnRequestError(TQvHTTPOnRequestError Value) override { FOnRequestError = std::move(Value); }
  void SetOnResponse(TQvHTTPOnResponse Value) override { FOnResponse = std::move(Value); }
  void SetOnGetClientCertificate(TQvHTTPOnGetClientCertificate Value) override {
    FOnGetClientCertificate = std::move(Value);
  }
  /// The process-wide form callback (QvOnGetOAuthAuthorizeForm).
  [[nodiscard]] TQvHTTPOnGetOAuthAuthorizeForm GetOnGetOAuthAuthorizeForm() const;
  void SetOnGetOAuthAuthorizeForm(TQvHTTPOnGetOAuthAuthorizeForm Value);

  /// An OPTIONS request: the methods named by "Allow" (or
  /// "Access-Control-Allow-Methods") for a status of 404 or below 400, else all nine.
  TQvHTTPMethods Options(std::string_view AURL, TStream* AOutput) override;
  /// Prepares and sends; with ARaiseError the response's CheckError runs first. The body
  /// stream stays the caller's.
  IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                std::string_view ABodyContentType, bool ARaiseError) override;
  IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, const UTF8String& ABody,
                                std::string_view ABodyContentType, bool ARaiseError) override;
  IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, bool ARaiseError) override;
  /// The text as UTF-8 (not part of the interface).
  IRef<IQvHTTPResponse> RequestText(TQvHTTPMethod AHTTPMethod, std::string_view AURL, std::string_view ABody,
                                    std::string_view ABodyContentType, bool ARaiseError);

  /// Leaves a valid token in OAuth's AccessToken or raises; the back ends call it before
  /// every request of an authOAuth2 client. Returns at once while the client is already
  /// fetching (its token requests pass through here too) or the token is still valid.
  /// The browser flows run a server on the redirect URI's folder for the wait (at most
  /// 30000 ms) and accept only the redirect that carries the flow's random state;
  /// the authorization-code flow sends a PKCE (S256) challenge.
  /// Raises EQvHTTPInvalidArgument (no AppID, no user name, a failed password or
  /// client-credentials request), Exception (a missing or malformed redirect URI),
  /// EQvHTTPAuthenticationFailure (authOAuth2, 401: the local server did not answer, the
  /// wait timed out, the redirect or answer carried no token), EQvHTTPException (a failed
  /// authorization-code token request, with the server's status).
  void GetOAuthAccessToken();
  /// The bearer token an authOAuth2 request carries: the stored token, also one whose
  /// lifetime is 0 (it was fetched for this very request); empty while the token is
  /// being fetched, so token requests never carry a stale one.
  [[nodiscard]] std::string GetOAuthBearerToken() const;
  /// The local redirect server's handler (runs on its worker threads).
  void HTTPServerOnResponse(TQvCustomHTTPServer* Sender, PQvHTTPServerRequest ARequest,
                            TQvHTTPServerResponse* AResponse);

protected:
  virtual void DoProgress(TStream* AData, Cardinal BytesRead, Cardinal TotalBytes);
  virtual void DoOnRequest(const IRef<IQvHTTPRequest>& ARequest);
  virtual void DoOnRequestError(const IRef<IQvHTTPRequest>& ARequest, Cardinal AErrorCode);
  virtual void DoOnResponse(const IRef<IQvHTTPResponse>& AResponse);

  TQvHTTPVersion FHTTPVersion = HTTP1_1;
  TQvHTTPCookieHandling FCookieHandling = chAutomatic;
  std::unique_ptr<TQvHTTPRequestHeaders> FRequestHeaders;
  TQvHTTPSecurityFlags FSecurityFlags;
  std::unique_ptr<TQvCredentials> FCredentials;
  std::unique_ptr<TQvCredentials> FProxyCredentials;
  TQvHTTPAuthentication FAuthentication = authNone;
  std::unique_ptr<TQvHTTPTimeOuts> FTimeOuts;
  TQvHTTRedirectPolicy FRedirectPolicy = rdpDisallowHttpsToHttp;
  TQvHTTPProgress FOnProgress;
  TQvHTTPOnRequest FOnRequest;
  TQvHTTPOnRequestError FOnRequestError;
  TQvHTTPOnResponse FOnResponse;
  TQvHTTPOnGetClientCertificate FOnGetClientCertificate;
  std::unique_ptr<TQvOAuth> FOAuth;
  TQvSimpleEvent FOAuthEvent;
  IRef<IQvHTTPOAuthAutorizeForm> FOAuthForm;
  std::string FOAuthCode;
  bool FRequestingOAuthToken = false;

private:
  /// The one place the token requests leave through (this client's Request).
  IRef<IQvHTTPResponse> OAuthTokenRequest(const std::string& AParams);

  // The redirect worker and the waiting thread share these.
  std::mutex FOAuthLock;
  std::string FOAuthState;  ///< the pending flow's state; empty: no redirect is accepted
  bool FOAuthFormShown = false;
};

/// Hands out a client of the back end chosen by one flag: ANTService True gives the
/// WinHTTP client, False the WinINet client. The back end lives exactly as long as the
/// facade, which dies with its last interface reference.
class TQvHTTPClient : public TInterfacedObject, public virtual IQvHTTPClient {
public:
  explicit TQvHTTPClient(bool ANTService);
  ~TQvHTTPClient() override;
  TQvHTTPClient(const TQvHTTPClient&) = delete;
  TQvHTTPClient& operator=(const TQvHTTPClient&) = delete;

  /// The back-end component.
  TComponent* GetAsComponent() override { return FObj.get(); }
  IRef<IQvHTTPSession> GetSession() override { return FIntf->GetSession(); }
  TQvHTTPCookieHandling GetCookieHandling() override { return FIntf->GetCookieHandling(); }
  TQvHTTPAccessType GetAccessType() override { return FIntf->GetAccessType(); }
  TQvHTTPAuthentication GetAuthentication() override { return FIntf->GetAuthentication(); }
  TQvCredentials* GetCredentials() override { return FIntf->GetCredentials(); }
  TQvCredentials* GetProxyCredentials() override { return FIntf->GetProxyCredentials(); }
  TQvOAuth* GetOAuth() override { return FIntf->GetOAuth(); }
  TQvHTTPRequestHeaders* GetRequestHeaders() override { return FIntf->GetRequestHeaders(); }
  TQvHTTPSecurityFlags GetSecurityFlags() override { return FIntf->GetSecurityFlags(); }
  TQvHTTPVersion GetHTTPVersion() override { return FIntf->GetHTTPVersion(); }
  TQvHTTPTimeOuts* GetTimeOuts() override { return FIntf->GetTimeOuts(); }
  TQvHTTRedirectPolicy GetRedirectPolicy() override { return FIntf->GetRedirectPolicy(); }
  TQvHTTPProgress GetOnProgress() override { return FIntf->GetOnProgress(); }
  TQvHTTPOnRequest GetOnRequest() override { return FIntf->GetOnRequest(); }
  TQvHTTPOnRequestError GetOnRequestError() override { return FIntf->GetOnRequestError(); }
  TQvHTTPOnResponse GetOnResponse() override { return FIntf->GetOnResponse(); }
  TQvHTTPOnGetClientCertificate GetOnGetClientCertificate() override { return FIntf->GetOnGetClientCertificate(); }
  void SetSession(const IRef<IQvHTTPSession>& Value) override { FIntf->SetSession(Value); }
  void SetCookieHandling(TQvHTTPCookieHandling Value) override { FIntf->SetCookieHandling(Value); }
  void SetAccessType(TQvHTTPAccessType Value) override { FIntf->SetAccessType(Value); }
  void SetAuthentication(TQvHTTPAuthentication Value) override { FIntf->SetAuthentication(Value); }
  void SetCredentials(TQvCredentials* Value) override { FIntf->SetCredentials(Value); }
  void SetProxyCredentials(TQvCredentials* Value) override { FIntf->SetProxyCredentials(Value); }
  void SetOAuth(TQvOAuth* Value) override { FIntf->SetOAuth(Value); }
  void SetRequestHeaders(TQvHTTPRequestHeaders* Value) override { FIntf->SetRequestHeaders(Value); }
  void SetSecurityFlags(TQvHTTPSecurityFlags Value) override { FIntf->SetSecurityFlags(Value); }
  void SetHTTPVersion(TQvHTTPVersion Value) override { FIntf->SetHTTPVersion(Value); }
  void SetTimeOuts(TQvHTTPTimeOuts* Value) override { FIntf->SetTimeOuts(Value); }
  void SetRedirectPolicy(TQvHTTRedirectPolicy Value) override { FIntf->SetRedirectPolicy(Value); }
  void SetOnProgress(TQvHTTPProgress Value) override { FIntf->SetOnProgress(std::move(Value)); }
  void SetOnRequest(TQvHTTPOnRequest Value) override { FIntf->SetOnRequest(std::move(Value)); }
  void SetOnRequestError(TQvHTTPOnRequestError Value) override { FIntf->SetOnRequestError(std::move(Value)); }
  void SetOnResponse(TQvHTTPOnResponse Value) override { FIntf->SetOnResponse(std::move(Value)); }
  void SetOnGetClientCertificate(TQvHTTPOnGetClientCertificate Value) override {
    FIntf->SetOnGetClientCertificate(std::move(Value));
  }
  TQvHTTPMethods Options(std::string_view AURL, TStream* AOutput) override { return FIntf->Options(AURL, AOutput); }
  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, const UTF8String& ABody,
                                        std::string_view ABodyContentType) override {
    return FIntf->PrepareRequest(AHTTPMethod, AURL, ABody, ABodyContentType);
  }
  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                        std::string_view ABodyContentType) override {
    return FIntf->PrepareRequest(AHTTPMethod, AURL, ABody, ABodyContentType);
  }
  IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                std::string_view ABodyContentType, bool ARaiseError) override {
    return FIntf->Request(AHTTPMethod, AURL, ABody, ABodyContentType, ARaiseError);
  }
  IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, const UTF8String& ABody,
                                std::string_view ABodyContentType, bool ARaiseError) override {
    return FIntf->Request(AHTTPMethod, AURL, ABody, ABodyContentType, ARaiseError);
  }
  IRef<IQvHTTPResponse> Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, bool ARaiseError) override {
    return FIntf->Request(AHTTPMethod, AURL, ARaiseError);
  }

private:
  std::unique_ptr<TComponent> FObj;
  IRef<IQvHTTPClient> FIntf;
};

/// Hands out a session of the back end chosen by ANTService (True: WinHTTP, False:
/// WinINet). A request for IQvHTTPSession is answered with the back end's own session.
class TQvHTTPSession : public TInterfacedObject {
public:
  explicit TQvHTTPSession(bool ANTService);
  ~TQvHTTPSession() override;
  TQvHTTPSession(const TQvHTTPSession&) = delete;
  TQvHTTPSession& operator=(const TQvHTTPSession&) = delete;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  /// The back end's session interface.
  [[nodiscard]] const IRef<IQvHTTPSession>& Session() const noexcept { return FIntf; }

private:
  std::unique_ptr<TComponent> FObj;
  IRef<IQvHTTPSession> FIntf;
};

// ---------------------------------------------------------------------------
// System request handles and the connection cache
// ---------------------------------------------------------------------------
class IQvHTTPRequestHandle : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{221505A5-EAD6-4CDA-B550-02DBFD5AD0EE}");
  /// The handle; nullptr when closed, or EAbort "The handle has already been closed!"
  /// when ARaiseIfClosed.
  virtual void* GetHandle(bool ARaiseIfClosed) = 0;
  virtual void CloseHandle() = 0;

protected:
  ~IQvHTTPRequestHandle() = default;
};

/// A counted wrapper of a system request handle; subclasses close the handle in
/// CloseHandle before calling the base. Destruction closes a handle still open.
class TQvHTTPRequestHandle : public TInterfacedObject, public virtual IQvHTTPRequestHandle {
public:
  explicit TQvHTTPRequestHandle(void* AHandle) : FHandle(AHandle) {}
  ~TQvHTTPRequestHandle() override;
  void* GetHandle(bool ARaiseIfClosed) override;
  void CloseHandle() override;

protected:
  void* FHandle;
};

/// A request handle of a back end whose close call (AClose, given the handle and false
/// for "do not raise") may come from any thread: closing cancels a call in progress, and
/// a lock keeps a reader from seeing the handle while it closes.
template <void (*AClose)(void*, bool)>
class TQvLockedRequestHandle : public TQvHTTPRequestHandle {
public:
  explicit TQvLockedRequestHandle(void* AHandle) : TQvHTTPRequestHandle(AHandle) {}
  ~TQvLockedRequestHandle() override { TQvLockedRequestHandle::CloseHandle(); }
  void* GetHandle(bool ARaiseIfClosed) override {
    std::lock_guard<std::mutex> L(FLock);
    return TQvHTTPRequestHandle::GetHandle(ARaiseIfClosed);
  }
  void CloseHandle() override {
    std::lock_guard<std::mutex> L(FLock);
    if (FHandle) AClose(FHandle, false);
    TQvHTTPRequestHandle::CloseHandle();
  }

private:
  std::mutex FLock;
};

/// One cached connection of a client to one origin (scheme, host, port). The back end's
/// subclass closes the handle in CloseConnection; freeing the entry calls it.
class TQvHTTPConnection : public TObject {
public:
  TQvHTTPConnection(const void* AClientId, void* AConnection, const TQvHTTPTimeOuts* ATimeOuts,
                    std::string_view AScheme, std::string_view AHostName, Word APort);
  ~TQvHTTPConnection() override;
  TQvHTTPConnection(const TQvHTTPConnection&) = delete;
  TQvHTTPConnection& operator=(const TQvHTTPConnection&) = delete;

  [[nodiscard]] void* Handle() const noexcept { return FConnection; }
  [[nodiscard]] const std::string& HostName() const noexcept { return FHostName; }
  [[nodiscard]] const std::string& Scheme() const noexcept { return FScheme; }
  [[nodiscard]] Word Port() const noexcept { return FPort; }
  [[nodiscard]] const void* ClientId() const noexcept { return FClientId; }
  [[nodiscard]] TQvHTTPTimeOuts* TimeOuts() const noexcept { return FTimeOuts.get(); }
  /// Whether the entry serves that origin (scheme and host ignoring case).
  [[nodiscard]] bool SameOrigin(std::string_view AScheme, std::string_view AHostName, Word APort) const;

protected:
  /// Closes the back end's handle; the base does nothing (the handle is the back end's).
  virtual void CloseConnection() {}
  /// Destructors cannot reach an override, so the cache closes before it frees.
  friend class TQvHTTPConnections;
  void Close();

private:
  void* FConnection;
  std::unique_ptr<TQvHTTPTimeOuts> FTimeOuts;
  std::string FHostName;
  const void* FClientId;
  std::string FScheme;
  Word FPort;
  bool FClosed = false;
};

/// Makes the back end's connection entry.
using TQvHTTPConnectionFactory =
    std::function<TQvHTTPConnection*(const void* AClientId, void* AConnection, const TQvHTTPTimeOuts* ATimeOuts,
                                     std::string_view AScheme, std::string_view AHostName, Word APort)>;

/// The connections of a session's clients, keyed by (client, scheme, host, port). Every
/// operation but GetConnection holds the cache's lock; Lock/Unlock hold it across
/// Count and GetConnection.
class TQvHTTPConnections : public TObject {
public:
  /// Entries are made by AFactory (nullptr: plain TQvHTTPConnection entries).
  explicit TQvHTTPConnections(TQvHTTPConnectionFactory AFactory = nullptr);
  ~TQvHTTPConnections() override;
  TQvHTTPConnections(const TQvHTTPConnections&) = delete;
  TQvHTTPConnections& operator=(const TQvHTTPConnections&) = delete;

  void Lock();
  void Unlock();
  [[nodiscard]] int Count();
  /// No lock taken: call between Lock and Unlock.
  [[nodiscard]] TQvHTTPConnection* GetConnection(int AIndex) const;
  /// The client's entry for that origin, or nullptr.
  [[nodiscard]] TQvHTTPConnection* FindConnection(const void* AClientId, std::string_view AScheme,
                                                  std::string_view AHostName, Word APort);
  /// Adds an entry; EListError "The client already has a connection in the list!" when
  /// the client has one for that origin (the cache is unchanged then).
  TQvHTTPConnection* AddConnection(const void* AClientId, void* AConnection, const TQvHTTPTimeOuts* ATimeOuts,
                                   std::string_view AScheme, std::string_view AHostName, Word APort);
  /// Frees every entry of that client (last to first).
  void RemoveClient(const void* AClientId);
  /// Frees that entry.
  void RemoveConnection(TQvHTTPConnection* AConnection);
  void Clear();

private:
  void FreeAt(int AIndex);

  TCriticalSection FCriticalSection;
  std::vector<TQvHTTPConnection*> FCache;
  TQvHTTPConnectionFactory FFactory;
};

}  // namespace qv
