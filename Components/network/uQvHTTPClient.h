// The client side's contracts and request data: request headers in their fixed order,
// Cache-Control and range texts, the ordered header list, time-outs, the per-session
// connection cache and the wrapper of a system request handle.
#pragma once

#include "Components/network/uQvHTTPBase.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SyncObjs.h"
#include "Platform/rtl/System.h"

#include <cstdint>
#include <memory>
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
