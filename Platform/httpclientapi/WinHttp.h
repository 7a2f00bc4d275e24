// The WinHTTP calls the HTTP client back end makes, on one libcurl engine. A session
// holds user agent, proxy and (with automatic cookies) a shared cookie engine; a request
// is an easy handle driven through a multi handle, so that receiving the response stops
// after the headers and the body is pulled by the read calls. Redirects are followed by a
// loop of our own so the three redirect policies are exact. Texts are UTF-8.
#pragma once

#include "Platform/rtl/WinError.h"

#include <cstdint>

namespace qv {

using HINTERNET = void*;
using DWORD = std::uint32_t;
using INTERNET_PORT = std::uint16_t;

// Access types and open flags.
constexpr DWORD WINHTTP_ACCESS_TYPE_DEFAULT_PROXY = 0, WINHTTP_ACCESS_TYPE_NO_PROXY = 1,
                WINHTTP_ACCESS_TYPE_NAMED_PROXY = 3, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY = 4;
constexpr DWORD WINHTTP_FLAG_ASYNC = 0x10000000;
constexpr DWORD WINHTTP_FLAG_SECURE = 0x00800000, WINHTTP_FLAG_ESCAPE_PERCENT = 0x4,
                WINHTTP_FLAG_NULL_CODEPAGE = 0x8, WINHTTP_FLAG_BYPASS_PROXY_CACHE = 0x100,
                WINHTTP_FLAG_REFRESH = 0x100, WINHTTP_FLAG_ESCAPE_DISABLE = 0x40,
                WINHTTP_FLAG_ESCAPE_DISABLE_QUERY = 0x80;
// Header modifiers.
constexpr DWORD WINHTTP_ADDREQ_FLAG_ADD = 0x20000000, WINHTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000,
                WINHTTP_ADDREQ_FLAG_COALESCE = 0x40000000, WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000,
                WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000, WINHTTP_ADDREQ_FLAG_REPLACE = 0x80000000;
// Query levels.
constexpr DWORD WINHTTP_QUERY_CONTENT_TYPE = 1, WINHTTP_QUERY_CONTENT_LENGTH = 5, WINHTTP_QUERY_VERSION = 18,
                WINHTTP_QUERY_STATUS_CODE = 19, WINHTTP_QUERY_STATUS_TEXT = 20, WINHTTP_QUERY_RAW_HEADERS = 21,
                WINHTTP_QUERY_RAW_HEADERS_CRLF = 22, WINHTTP_QUERY_LOCATION = 33, WINHTTP_QUERY_SET_COOKIE = 43,
                WINHTTP_QUERY_CONTENT_ENCODING = 29, WINHTTP_QUERY_WWW_AUTHENTICATE = 40,
                WINHTTP_QUERY_PROXY_AUTHENTICATE = 41, WINHTTP_QUERY_CUSTOM = 65535,
                WINHTTP_QUERY_FLAG_NUMBER = 0x20000000,
                WINHTTP_QUERY_FLAG_REQUEST_HEADERS = 0x80000000;
// Options.
constexpr DWORD WINHTTP_OPTION_CONNECT_TIMEOUT = 3, WINHTTP_OPTION_SEND_TIMEOUT = 5,
                WINHTTP_OPTION_RECEIVE_TIMEOUT = 6, WINHTTP_OPTION_HANDLE_TYPE = 9,
                WINHTTP_OPTION_SECURITY_FLAGS = 31, WINHTTP_OPTION_URL = 34, WINHTTP_OPTION_USER_AGENT = 41,
                WINHTTP_OPTION_CLIENT_CERT_CONTEXT = 47, WINHTTP_OPTION_DISABLE_FEATURE = 63,
                WINHTTP_OPTION_REDIRECT_POLICY = 88, WINHTTP_OPTION_AUTOLOGON_POLICY = 77,
                WINHTTP_OPTION_ENABLE_FEATURE = 79, WINHTTP_OPTION_SECURE_PROTOCOLS = 84, WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS = 89,
                WINHTTP_OPTION_HTTP_PROTOCOL_USED = 134, WINHTTP_OPTION_CLIENT_CERT_PEM = 0x10001,
                WINHTTP_OPTION_CLIENT_CERT_PKCS12 = 0x10002, WINHTTP_OPTION_CA_FILE = 0x10003;
constexpr DWORD WINHTTP_DISABLE_COOKIES = 0x1, WINHTTP_DISABLE_REDIRECTS = 0x2;
constexpr DWORD WINHTTP_ENABLE_SSL_REVOCATION = 0x1, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH = 2;
constexpr DWORD WINHTTP_FLAG_SECURE_PROTOCOL_SSL2 = 0x8, WINHTTP_FLAG_SECURE_PROTOCOL_SSL3 = 0x20,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1 = 0x80, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_1 = 0x200,
                WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 = 0x800;
constexpr DWORD WINHTTP_OPTION_REDIRECT_POLICY_NEVER = 0, WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP = 1,
                WINHTTP_OPTION_REDIRECT_POLICY_ALWAYS = 2;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100, SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x2000,
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x1000, SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE = 0x200;
constexpr DWORD WINHTTP_HANDLE_TYPE_SESSION = 1, WINHTTP_HANDLE_TYPE_CONNECT = 2, WINHTTP_HANDLE_TYPE_REQUEST = 3;
// Authentication.
constexpr DWORD WINHTTP_AUTH_SCHEME_BASIC = 1, WINHTTP_AUTH_SCHEME_NTLM = 2, WINHTTP_AUTH_SCHEME_PASSPORT = 4,
                WINHTTP_AUTH_SCHEME_DIGEST = 8, WINHTTP_AUTH_SCHEME_NEGOTIATE = 16;
constexpr DWORD WINHTTP_AUTH_TARGET_SERVER = 0, WINHTTP_AUTH_TARGET_PROXY = 1;
// Errors the engine reports.
constexpr DWORD ERROR_WINHTTP_TIMEOUT = 12002, ERROR_WINHTTP_INTERNAL_ERROR = 12004,
                ERROR_WINHTTP_INVALID_URL = 12005, ERROR_WINHTTP_UNRECOGNIZED_SCHEME = 12006,
                ERROR_WINHTTP_NAME_NOT_RESOLVED = 12007, ERROR_WINHTTP_INVALID_OPTION = 12009,
                ERROR_WINHTTP_LOGIN_FAILURE = 12015, ERROR_WINHTTP_OPERATION_CANCELLED = 12017, ERROR_WINHTTP_INCORRECT_HANDLE_TYPE = 12018,
                ERROR_WINHTTP_INCORRECT_HANDLE_STATE = 12019, ERROR_WINHTTP_CANNOT_CONNECT = 12029,
                ERROR_WINHTTP_CONNECTION_ERROR = 12030, ERROR_WINHTTP_RESEND_REQUEST = 12032,
                ERROR_WINHTTP_SECURE_CERT_DATE_INVALID = 12037, ERROR_WINHTTP_SECURE_CERT_CN_INVALID = 12038,
                ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED = 12044, ERROR_WINHTTP_SECURE_INVALID_CA = 12045,
                ERROR_WINHTTP_HEADER_NOT_FOUND = 12150, ERROR_WINHTTP_INVALID_SERVER_RESPONSE = 12152,
                ERROR_WINHTTP_HEADER_ALREADY_EXISTS = 12155,
                ERROR_WINHTTP_REDIRECT_FAILED = 12156, ERROR_WINHTTP_SECURE_CHANNEL_ERROR = 12157,
                ERROR_WINHTTP_SECURE_FAILURE = 12175;

// The calls live in their own namespace: the suite's wrappers keep the same names.
namespace api {

HINTERNET WinHttpOpen(const char* AUserAgent, DWORD AAccessType, const char* AProxy, const char* AProxyBypass,
                      DWORD AFlags);
/// Closes any handle. Closing a request that another thread is sending or reading
/// cancels that call (it fails with ERROR_WINHTTP_OPERATION_CANCELLED) and frees the request when the call returns.
bool WinHttpCloseHandle(HINTERNET AHandle);
HINTERNET WinHttpConnect(HINTERNET ASession, const char* AServerName, INTERNET_PORT APort, DWORD AReserved);
HINTERNET WinHttpOpenRequest(HINTERNET AConnect, const char* AVerb, const char* AObjectName, const char* AVersion,
                             const char* AReferrer, const char* const* AAcceptTypes, DWORD AFlags);
/// AHeaders: lines separated by CR LF; ALength in bytes or DWORD(-1) for a zero-terminated text.
bool WinHttpAddRequestHeaders(HINTERNET ARequest, const char* AHeaders, DWORD ALength, DWORD AModifiers);
bool WinHttpSendRequest(HINTERNET ARequest, const char* AHeaders, DWORD AHeadersLength, const void* AOptional,
                        DWORD AOptionalLength, DWORD ATotalLength, std::uintptr_t AContext);
bool WinHttpReceiveResponse(HINTERNET ARequest, void* AReserved);
/// AName for WINHTTP_QUERY_CUSTOM; ABuffer nullptr asks for the size (fails with 122 and
/// sets ABufferLength to the bytes needed, the terminating zero included). AIndex
/// selects the instance of a repeated header and is advanced on success.
bool WinHttpQueryHeaders(HINTERNET ARequest, DWORD AInfoLevel, const char* AName, void* ABuffer,
                         DWORD* ABufferLength, DWORD* AIndex);
bool WinHttpQueryDataAvailable(HINTERNET ARequest, DWORD* AAvailable);
bool WinHttpReadData(HINTERNET ARequest, void* ABuffer, DWORD AToRead, DWORD* ARead);
bool WinHttpQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD* ABufferLength);
bool WinHttpSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ABufferLength);
bool WinHttpQueryAuthSchemes(HINTERNET ARequest, DWORD* ASupported, DWORD* AFirst, DWORD* ATarget);
bool WinHttpSetCredentials(HINTERNET ARequest, DWORD ATarget, DWORD AScheme, const char* AUserName,
                           const char* APassword, void* AParams);
/// Server credentials that nothing sends before the server's challenge, which is then
/// answered with the strongest scheme it offers (Negotiate, NTLM, Digest, Basic).
bool EngineSetChallengeCredentials(HINTERNET ARequest, const char* AUserName, const char* APassword);
/// The calling thread's last error of this layer.
[[nodiscard]] DWORD WinHttpGetLastError() noexcept;
void WinHttpSetLastError(DWORD ACode) noexcept;

}  // namespace api

}  // namespace qv
