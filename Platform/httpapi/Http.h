// The HTTP server API: request queues, server sessions and URL groups, requests received
// into the caller's buffer, entity bodies pulled on demand, responses pushed as a header
// block and entity chunks, and the service configuration (URL reservations, listen
// addresses, certificate bindings).
//
// A userland server stands behind these calls: reactor threads own the sockets, parse
// requests and route them by URL prefix to the queue of the longest match; the calls
// below block the caller the way the kernel API's synchronous forms do. Record layouts
// and numbering follow the published API; text is UTF-8 (narrow) where the API has
// wide strings, and file handles are file descriptors.
#pragma once

#include "Platform/rtl/WinError.h"

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace qv {

using ULONG = std::uint32_t;
using USHORT = std::uint16_t;
using UCHAR = std::uint8_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
/// A handle of this layer (request queue, event) or a file descriptor (file chunks).
using HANDLE = std::uintptr_t;
using PCSTR = const char*;
using PSOCKADDR = sockaddr*;

using HTTP_OPAQUE_ID = ULONGLONG;
using HTTP_REQUEST_ID = HTTP_OPAQUE_ID;
using HTTP_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_RAW_CONNECTION_ID = HTTP_OPAQUE_ID;
using HTTP_URL_GROUP_ID = HTTP_OPAQUE_ID;
using HTTP_SERVER_SESSION_ID = HTTP_OPAQUE_ID;
using HTTP_URL_CONTEXT = ULONGLONG;

// ---------------------------------------------------------------------------
// Result codes (the system's error numbers the API answers with)
// ---------------------------------------------------------------------------
constexpr ULONG ERROR_FILE_NOT_FOUND = 2;
constexpr ULONG ERROR_INVALID_DATA = 13;
constexpr ULONG ERROR_SHARING_VIOLATION = 32;
constexpr ULONG ERROR_HANDLE_EOF = 38;
constexpr ULONG ERROR_INVALID_NAME = 123;
constexpr ULONG ERROR_ALREADY_EXISTS = 183;
constexpr ULONG ERROR_MORE_DATA = 234;
constexpr ULONG ERROR_NO_MORE_ITEMS = 259;
constexpr ULONG ERROR_OPERATION_ABORTED = 995;
constexpr ULONG ERROR_IO_PENDING = 997;
constexpr ULONG ERROR_NOT_FOUND = 1168;
constexpr ULONG ERROR_CONNECTION_INVALID = 1229;
constexpr ULONG ERROR_NO_SUCH_LOGON_SESSION = 1312;
constexpr ULONG ERROR_DLL_INIT_FAILED = 1114;

/// The system's text for a result code ("The parameter is incorrect." ...).
[[nodiscard]] std::string HttpApiErrorMessage(ULONG Code);

// ---------------------------------------------------------------------------
// Versions, verbs, headers
// ---------------------------------------------------------------------------
struct HTTPAPI_VERSION {
  USHORT HttpApiMajorVersion;
  USHORT HttpApiMinorVersion;
};
constexpr HTTPAPI_VERSION HTTPAPI_VERSION_1{1, 0};
constexpr HTTPAPI_VERSION HTTPAPI_VERSION_2{2, 0};

constexpr ULONG HTTP_INITIALIZE_SERVER = 1;
constexpr ULONG HTTP_INITIALIZE_CONFIG = 2;

struct HTTP_VERSION {
  USHORT MajorVersion;
  USHORT MinorVersion;
};

enum HTTP_VERB : int {
  HttpVerbUnparsed = 0,
  HttpVerbUnknown = 1,
  HttpVerbInvalid = 2,
  HttpVerbOPTIONS = 3,
  HttpVerbGET = 4,
  HttpVerbHEAD = 5,
  HttpVerbPOST = 6,
  HttpVerbPUT = 7,
  HttpVerbDELETE = 8,
  HttpVerbTRACE = 9,
  HttpVerbCONNECT = 10,
  HttpVerbTRACK = 11,
  HttpVerbMOVE = 12,
  HttpVerbCOPY = 13,
  HttpVerbPROPFIND = 14,
  HttpVerbPROPPATCH = 15,
  HttpVerbMKCOL = 16,
  HttpVerbLOCK = 17,
  HttpVerbUNLOCK = 18,
  HttpVerbSEARCH = 19,
  HttpVerbMaximum = 20
};

/// Header ids. Request and response share 0 to 19; from 20 on the two lists differ.
enum HTTP_HEADER_ID : int {
  HttpHeaderCacheControl = 0,
  HttpHeaderConnection = 1,
  HttpHeaderDate = 2,
  HttpHeaderKeepAlive = 3,
  HttpHeaderPragma = 4,
  HttpHeaderTrailer = 5,
  HttpHeaderTransferEncoding = 6,
  HttpHeaderUpgrade = 7,
  HttpHeaderVia = 8,
  HttpHeaderWarning = 9,
  HttpHeaderAllow = 10,
  HttpHeaderContentLength = 11,
  HttpHeaderContentType = 12,
  HttpHeaderContentEncoding = 13,
  HttpHeaderContentLanguage = 14,
  HttpHeaderContentLocation = 15,
  HttpHeaderContentMd5 = 16,
  HttpHeaderContentRange = 17,
  HttpHeaderExpires = 18,
  HttpHeaderLastModified = 19,
  // request headers
  HttpHeaderAccept = 20,
  HttpHeaderAcceptCharset = 21,
  HttpHeaderAcceptEncoding = 22,
  HttpHeaderAcceptLanguage = 23,
  HttpHeaderAuthorization = 24,
  HttpHeaderCookie = 25,
  HttpHeaderExpect = 26,
  HttpHeaderFrom = 27,
  HttpHeaderHost = 28,
  HttpHeaderIfMatch = 29,
  HttpHeaderIfModifiedSince = 30,
  HttpHeaderIfNoneMatch = 31,
  HttpHeaderIfRange = 32,
  HttpHeaderIfUnmodifiedSince = 33,
  HttpHeaderMaxForwards = 34,
  HttpHeaderProxyAuthorization = 35,
  HttpHeaderReferer = 36,
  HttpHeaderRange = 37,
  HttpHeaderTe = 38,
  HttpHeaderTranslate = 39,
  HttpHeaderUserAgent = 40,
  HttpHeaderRequestMaximum = 41,
  // response headers
  HttpHeaderAcceptRanges = 20,
  HttpHeaderAge = 21,
  HttpHeaderEtag = 22,
  HttpHeaderLocation = 23,
  HttpHeaderProxyAuthenticate = 24,
  HttpHeaderRetryAfter = 25,
  HttpHeaderServer = 26,
  HttpHeaderSetCookie = 27,
  HttpHeaderVary = 28,
  HttpHeaderWwwAuthenticate = 29,
  HttpHeaderResponseMaximum = 30,
  HttpHeaderMaximum = 41
};

/// The header name of a request (AResponse false) or response known-header id; nullptr
/// for an id outside the list.
[[nodiscard]] const char* HttpKnownHeaderName(int AId, bool AResponse) noexcept;
/// The request known-header id of a header name (case ignored), -1 for unknown headers.
[[nodiscard]] int HttpRequestHeaderId(const char* AName, std::size_t ALength) noexcept;

struct HTTP_KNOWN_HEADER {
  USHORT RawValueLength;
  PCSTR pRawValue;
};

struct HTTP_UNKNOWN_HEADER {
  USHORT NameLength;
  USHORT RawValueLength;
  PCSTR pName;
  PCSTR pRawValue;
};

struct HTTP_REQUEST_HEADERS {
  USHORT UnknownHeaderCount;
  HTTP_UNKNOWN_HEADER* pUnknownHeaders;
  USHORT TrailerCount;
  HTTP_UNKNOWN_HEADER* pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderRequestMaximum];
};

struct HTTP_RESPONSE_HEADERS {
  USHORT UnknownHeaderCount;
  HTTP_UNKNOWN_HEADER* pUnknownHeaders;
  USHORT TrailerCount;
  HTTP_UNKNOWN_HEADER* pTrailers;
  HTTP_KNOWN_HEADER KnownHeaders[HttpHeaderResponseMaximum];
};

/// The cooked URL: scheme, host with port, decoded path without dot segments, query as
/// received. Lengths in bytes, without the terminating NUL that follows each text.
struct HTTP_COOKED_URL {
  USHORT FullUrlLength;
  USHORT HostLength;
  USHORT AbsPathLength;
  USHORT QueryStringLength;
  PCSTR pFullUrl;
  PCSTR pHost;
  PCSTR pAbsPath;
  PCSTR pQueryString;
};

struct HTTP_TRANSPORT_ADDRESS {
  PSOCKADDR pRemoteAddress;
  PSOCKADDR pLocalAddress;
};

struct HTTP_SSL_INFO {
  USHORT ServerCertKeySize;
  USHORT ConnectionKeySize;
  ULONG ServerCertIssuerSize;
  ULONG ServerCertSubjectSize;
  PCSTR pServerCertIssuer;
  PCSTR pServerCertSubject;
  void* pClientCertInfo;
  ULONG SslClientCertNegotiated;
};

enum HTTP_DATA_CHUNK_TYPE : int {
  HttpDataChunkFromMemory = 0,
  HttpDataChunkFromFileHandle = 1,
  HttpDataChunkFromFragmentCache = 2,
  HttpDataChunkMaximum = 3
};

struct HTTP_BYTE_RANGE {
  ULONGLONG StartingOffset;
  ULONGLONG Length;
};
/// A byte range length that runs to the end of the file.
constexpr ULONGLONG HTTP_BYTE_RANGE_TO_EOF = ~0ULL;

struct HTTP_DATA_CHUNK {
  HTTP_DATA_CHUNK_TYPE DataChunkType;
  union {
    struct {
      void* pBuffer;
      ULONG BufferLength;
    } FromMemory;
    struct {
      HTTP_BYTE_RANGE ByteRange;
      HANDLE FileHandle;
    } FromFileHandle;
  };
};

struct HTTP_REQUEST_V1 {
  ULONG Flags;
  HTTP_CONNECTION_ID ConnectionId;
  HTTP_REQUEST_ID RequestId;
  HTTP_URL_CONTEXT UrlContext;
  HTTP_VERSION Version;
  HTTP_VERB Verb;
  USHORT UnknownVerbLength;
  USHORT RawUrlLength;
  PCSTR pUnknownVerb;
  PCSTR pRawUrl;
  HTTP_COOKED_URL CookedUrl;
  HTTP_TRANSPORT_ADDRESS Address;
  HTTP_REQUEST_HEADERS Headers;
  ULONGLONG BytesReceived;
  USHORT EntityChunkCount;
  HTTP_DATA_CHUNK* pEntityChunks;
  HTTP_RAW_CONNECTION_ID RawConnectionId;
  HTTP_SSL_INFO* pSslInfo;
};

struct HTTP_REQUEST_V2 : HTTP_REQUEST_V1 {
  USHORT RequestInfoCount;
  void* pRequestInfo;
};
using HTTP_REQUEST = HTTP_REQUEST_V2;
using PHTTP_REQUEST = HTTP_REQUEST*;

/// Request flag: more entity body is to be read with HttpReceiveRequestEntityBody.
constexpr ULONG HTTP_REQUEST_FLAG_MORE_ENTITY_BODY_EXISTS = 1;

struct HTTP_RESPONSE_V1 {
  ULONG Flags;
  HTTP_VERSION Version;
  USHORT StatusCode;
  USHORT ReasonLength;
  PCSTR pReason;
  HTTP_RESPONSE_HEADERS Headers;
  USHORT EntityChunkCount;
  HTTP_DATA_CHUNK* pEntityChunks;
};
using HTTP_RESPONSE = HTTP_RESPONSE_V1;

/// Send flags: close the connection after this send; more entity body follows; buffer.
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_DISCONNECT = 1;
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_MORE_DATA = 2;
constexpr ULONG HTTP_SEND_RESPONSE_FLAG_BUFFER_DATA = 4;

/// Receive flag: copy what has arrived of the entity body into the request buffer.
constexpr ULONG HTTP_RECEIVE_REQUEST_FLAG_COPY_BODY = 1;

// ---------------------------------------------------------------------------
// Queues, sessions, URL groups and their properties
// ---------------------------------------------------------------------------
enum HTTP_SERVER_PROPERTY : int {
  HttpServerAuthenticationProperty = 0,
  HttpServerLoggingProperty = 1,
  HttpServerQosProperty = 2,
  HttpServerTimeoutsProperty = 3,
  HttpServerQueueLengthProperty = 4,
  HttpServerStateProperty = 5,
  HttpServer503VerbosityProperty = 6,
  HttpServerBindingProperty = 7,
  HttpServerExtendedAuthenticationProperty = 8,
  HttpServerListenEndpointProperty = 9,
  HttpServerChannelBindProperty = 10,
  HttpServerProtectionLevelProperty = 11
};

enum HTTP_ENABLED_STATE : int { HttpEnabledStateActive = 0, HttpEnabledStateInactive = 1 };
enum HTTP_503_RESPONSE_VERBOSITY : int { Http503ResponseVerbosityBasic = 0, Http503ResponseVerbosityLimited = 1, Http503ResponseVerbosityFull = 2 };

struct HTTP_PROPERTY_FLAGS {
  ULONG Present;
};

struct HTTP_BINDING_INFO {
  HTTP_PROPERTY_FLAGS Flags;
  HANDLE RequestQueueHandle;
};

constexpr ULONG HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING = 1;
constexpr ULONG HTTP_CREATE_REQUEST_QUEUE_FLAG_CONTROLLER = 2;

struct SECURITY_ATTRIBUTES {
  ULONG nLength;
  void* lpSecurityDescriptor;
  int bInheritHandle;
};

/// An asynchronous call's record; this layer uses only hEvent (HttpWaitForDisconnect).
struct OVERLAPPED {
  ULONG_PTR Internal;
  ULONG_PTR InternalHigh;
  ULONG Offset;
  ULONG OffsetHigh;
  HANDLE hEvent;
};

// ---------------------------------------------------------------------------
// Service configuration
// ---------------------------------------------------------------------------
enum HTTP_SERVICE_CONFIG_ID : int {
  HttpServiceConfigIPListenList = 0,
  HttpServiceConfigSSLCertInfo = 1,
  HttpServiceConfigUrlAclInfo = 2,
  HttpServiceConfigMax = 3
};

enum HTTP_SERVICE_CONFIG_QUERY_TYPE : int {
  HttpServiceConfigQueryExact = 0,
  HttpServiceConfigQueryNext = 1,
  HttpServiceConfigQueryMax = 2
};

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

struct HTTP_SERVICE_CONFIG_URLACL_KEY {
  char* pUrlPrefix;
};
struct HTTP_SERVICE_CONFIG_URLACL_PARAM {
  char* pStringSecurityDescriptor;
};
struct HTTP_SERVICE_CONFIG_URLACL_SET {
  HTTP_SERVICE_CONFIG_URLACL_KEY KeyDesc;
  HTTP_SERVICE_CONFIG_URLACL_PARAM ParamDesc;
};
struct HTTP_SERVICE_CONFIG_URLACL_QUERY {
  HTTP_SERVICE_CONFIG_QUERY_TYPE QueryDesc;
  HTTP_SERVICE_CONFIG_URLACL_KEY KeyDesc;
  ULONG dwToken;
};

struct HTTP_SERVICE_CONFIG_IP_LISTEN_PARAM {
  USHORT AddrLength;
  PSOCKADDR pAddress;
};
struct HTTP_SERVICE_CONFIG_IP_LISTEN_QUERY {
  ULONG AddrCount;
  sockaddr_storage AddrList[1];
};

struct HTTP_SERVICE_CONFIG_SSL_KEY {
  PSOCKADDR pIpPort;
};
struct HTTP_SERVICE_CONFIG_SSL_PARAM {
  ULONG SslHashLength;
  void* pSslHash;
  GUID AppId;
  char* pSslCertStoreName;
  ULONG DefaultCertCheckMode;
  ULONG DefaultRevocationFreshnessTime;
  ULONG DefaultRevocationUrlRetrievalTimeout;
  char* pDefaultSslCtlIdentifier;
  char* pDefaultSslCtlStoreName;
  ULONG DefaultFlags;
};
struct HTTP_SERVICE_CONFIG_SSL_SET {
  HTTP_SERVICE_CONFIG_SSL_KEY KeyDesc;
  HTTP_SERVICE_CONFIG_SSL_PARAM ParamDesc;
};
struct HTTP_SERVICE_CONFIG_SSL_QUERY {
  HTTP_SERVICE_CONFIG_QUERY_TYPE QueryDesc;
  HTTP_SERVICE_CONFIG_SSL_KEY KeyDesc;
  ULONG dwToken;
};

// ---------------------------------------------------------------------------
// The calls. Synchronous: every OVERLAPPED argument must be nullptr, except for
// HttpWaitForDisconnect(Ex), which answers ERROR_IO_PENDING and sets hEvent once the
// connection is gone.
// ---------------------------------------------------------------------------
extern "C" {
ULONG HttpInitialize(HTTPAPI_VERSION Version, ULONG Flags, void* pReserved);
ULONG HttpTerminate(ULONG Flags, void* pReserved);

ULONG HttpCreateHttpHandle(HANDLE* pReqQueueHandle, ULONG Reserved);
ULONG HttpCreateServerSession(HTTPAPI_VERSION Version, HTTP_SERVER_SESSION_ID* pServerSessionId, ULONG Reserved);
ULONG HttpCloseServerSession(HTTP_SERVER_SESSION_ID ServerSessionId);
ULONG HttpSetServerSessionProperty(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_SERVER_PROPERTY Property,
                                   void* pPropertyInformation, ULONG PropertyInformationLength);
/// Creates a queue (named when pName is given; names are unique) or, with
/// HTTP_CREATE_REQUEST_QUEUE_FLAG_OPEN_EXISTING, opens one more handle to a named queue.
ULONG HttpCreateRequestQueue(HTTPAPI_VERSION Version, PCSTR pName, SECURITY_ATTRIBUTES* pSecurityAttributes,
                             ULONG Flags, HANDLE* pReqQueueHandle);
/// Closes one handle; the queue goes when its last handle does, waking its receivers
/// with ERROR_OPERATION_ABORTED and cancelling the requests still in it.
ULONG HttpCloseRequestQueue(HANDLE ReqQueueHandle);
ULONG HttpCreateUrlGroup(HTTP_SERVER_SESSION_ID ServerSessionId, HTTP_URL_GROUP_ID* pUrlGroupId, ULONG Reserved);
ULONG HttpCloseUrlGroup(HTTP_URL_GROUP_ID UrlGroupId);
ULONG HttpAddUrlToUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, PCSTR pFullyQualifiedUrl, HTTP_URL_CONTEXT UrlContext,
                           ULONG Reserved);
ULONG HttpRemoveUrlFromUrlGroup(HTTP_URL_GROUP_ID UrlGroupId, PCSTR pFullyQualifiedUrl, ULONG Flags);
ULONG HttpSetUrlGroupProperty(HTTP_URL_GROUP_ID UrlGroupId, HTTP_SERVER_PROPERTY Property,
                              void* pPropertyInformation, ULONG PropertyInformationLength);
ULONG HttpSetRequestQueueProperty(HANDLE ReqQueueHandle, HTTP_SERVER_PROPERTY Property, void* pPropertyInformation,
                                  ULONG PropertyInformationLength, ULONG Reserved, void* pReserved);
ULONG HttpAddUrl(HANDLE ReqQueueHandle, PCSTR pFullyQualifiedUrl, void* pReserved);
ULONG HttpRemoveUrl(HANDLE ReqQueueHandle, PCSTR pFullyQualifiedUrl);

/// Waits for the next request (RequestId 0) and copies it into the buffer. When the
/// buffer is too small: ERROR_MORE_DATA, *pBytesReturned the size needed and the
/// buffer's RequestId set; receive again with that id and a larger buffer.
ULONG HttpReceiveHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, HTTP_REQUEST* pRequestBuffer,
                             ULONG RequestBufferLength, ULONG* pBytesReturned, OVERLAPPED* pOverlapped);
/// Reads entity body bytes as they arrive (chunked bodies decoded); ERROR_HANDLE_EOF once
/// the body has been read, ERROR_CONNECTION_INVALID when the client is gone or the body
/// broke the size cap.
ULONG HttpReceiveRequestEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, void* pBuffer,
                                   ULONG EntityBufferLength, ULONG* pBytesReturned, OVERLAPPED* pOverlapped);
ULONG HttpSendHttpResponse(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, HTTP_RESPONSE* pHttpResponse,
                           void* pCachePolicy, ULONG* pBytesSent, void* pReserved1, ULONG Reserved2,
                           OVERLAPPED* pOverlapped, void* pLogData);
ULONG HttpSendResponseEntityBody(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, ULONG Flags, USHORT EntityChunkCount,
                                 HTTP_DATA_CHUNK* pEntityChunks, ULONG* pBytesSent, void* pReserved1,
                                 ULONG Reserved2, OVERLAPPED* pOverlapped, void* pLogData);
/// Ends a request that will get no (further) answer: its connection is closed, so the
/// client fails at once. A request already answered is left alone (ERROR_NOT_FOUND).
ULONG HttpCancelHttpRequest(HANDLE ReqQueueHandle, HTTP_REQUEST_ID RequestId, OVERLAPPED* pOverlapped);
/// Blocks until the queue holds a request (or is closed: ERROR_OPERATION_ABORTED).
ULONG HttpWaitForDemandStart(HANDLE ReqQueueHandle, OVERLAPPED* pOverlapped);
ULONG HttpWaitForDisconnect(HANDLE ReqQueueHandle, HTTP_CONNECTION_ID ConnectionId, OVERLAPPED* pOverlapped);
ULONG HttpWaitForDisconnectEx(HANDLE ReqQueueHandle, HTTP_CONNECTION_ID ConnectionId, ULONG Reserved,
                              OVERLAPPED* pOverlapped);

ULONG HttpQueryServiceConfiguration(HANDLE ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId, void* pInput,
                                    ULONG InputLength, void* pOutput, ULONG OutputLength, ULONG* pReturnLength,
                                    OVERLAPPED* pOverlapped);
ULONG HttpSetServiceConfiguration(HANDLE ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId, void* pConfigInformation,
                                  ULONG ConfigInformationLength, OVERLAPPED* pOverlapped);
ULONG HttpDeleteServiceConfiguration(HANDLE ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId, void* pConfigInformation,
                                     ULONG ConfigInformationLength, OVERLAPPED* pOverlapped);
}

// ---------------------------------------------------------------------------
// Event handles (what the disconnect wait signals and WaitForMultipleObjects waits on)
// ---------------------------------------------------------------------------
constexpr ULONG WAIT_OBJECT_0 = 0;
constexpr ULONG WAIT_TIMEOUT = 258;
constexpr ULONG WAIT_FAILED = 0xFFFFFFFFu;
constexpr ULONG INFINITE_WAIT = 0xFFFFFFFFu;

/// A manual-reset or auto-reset event; 0 when none can be made.
[[nodiscard]] HANDLE CreateEventHandle(bool AManualReset, bool AInitialState);
bool SetEvent(HANDLE AEvent);
bool ResetEvent(HANDLE AEvent);
/// Closes an event or a version-1 request queue made by HttpCreateHttpHandle; any other
/// value is taken as a file descriptor.
bool CloseHandle(HANDLE AHandle);
/// WAIT_OBJECT_0 + i for the first signalled handle (an auto-reset event is reset by
/// the wait), WAIT_TIMEOUT, or WAIT_FAILED for a bad handle. Waits for any one handle.
ULONG WaitForMultipleObjects(ULONG ACount, const HANDLE* AHandles, bool AWaitAll, ULONG AMilliseconds);
inline ULONG WaitForSingleObject(HANDLE AHandle, ULONG AMilliseconds) {
  return WaitForMultipleObjects(1, &AHandle, false, AMilliseconds);
}

// ---------------------------------------------------------------------------
// Settings of the layer (what the kernel keeps in its own configuration)
// ---------------------------------------------------------------------------
struct THttpApiSettings {
  /// Folder of the configuration store (reservations, listen list, certificate
  /// bindings, certificate stores). Empty: $XDG_CONFIG_HOME/qv/httpapi or
  /// ~/.config/qv/httpapi.
  std::string ConfigDirectory;
  /// Request line (414 past it), whole header block (431), number of headers (431).
  ULONG MaxRequestLine = 16384;
  ULONG MaxHeaderBytes = 65536;
  ULONG MaxHeaderCount = 256;
  /// Request bodies, also chunked ones (413 past it).
  ULONGLONG MaxBodyBytes = 64ULL << 20;
  /// Time for a request's header block and for each body read to make progress (408).
  ULONG RequestTimeoutMs = 30000;
  /// Time a kept-alive connection may sit idle before it is closed.
  ULONG IdleTimeoutMs = 120000;
  /// Time a send may wait for a slow client before the connection is dropped.
  ULONG SendTimeoutMs = 60000;
  /// Requests a queue holds before new ones get 503 (a queue property may change it).
  ULONG DefaultQueueLength = 1000;
  /// Reactor threads (sockets are spread over them).
  ULONG ReactorThreads = 1;
  /// A request body as a whole must arrive within RequestTimeoutMs plus one second per
  /// this many bytes received (408 past it), so that a client trickling a body cannot
  /// hold a worker for long; 0: only the per-read time limit applies.
  ULONG MinBodyBytesPerSec = 4096;
  /// File the layer appends a line to for every request it answers itself (malformed,
  /// oversized, unrouted, timed out): time, client, local address, status, the reason
  /// and the request line. Empty: no log.
  std::string ErrorLogFile;
};

/// The settings in force. Changes apply to connections accepted afterwards; the folder
/// is read at every configuration call.
[[nodiscard]] THttpApiSettings HttpApiGetSettings();
void HttpApiSetSettings(const THttpApiSettings& ASettings);
/// The configuration folder in force (the setting or its default).
[[nodiscard]] std::string HttpApiConfigDirectory();

/// Copies a PEM certificate and its private key (key file empty: the certificate file
/// holds both) into the certificate store AStoreName of the configuration folder and
/// answers the certificate's thumbprint (SHA-1 of its DER form, upper-case hex) for a
/// certificate binding. NO_ERROR, ERROR_FILE_NOT_FOUND or ERROR_INVALID_DATA.
ULONG HttpApiImportCertificate(const std::string& AStoreName, const std::string& ACertFile, const std::string& AKeyFile,
                               std::string& AThumbprint);

}  // namespace qv
