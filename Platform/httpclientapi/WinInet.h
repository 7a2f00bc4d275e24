// The WinINet calls the second HTTP client back end makes, on the same libcurl engine as
// the WinHTTP calls (a WinINet handle is an engine handle). Sending includes receiving
// the response headers, as WinINet does. The error dialog has no window here: the
// no-parent path is taken, and a hook (for tests) may answer as the dialog would.
#pragma once

#include "Platform/httpclientapi/WinHttp.h"

#include <cstdint>

namespace qv {

constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0, INTERNET_OPEN_TYPE_DIRECT = 1, INTERNET_OPEN_TYPE_PROXY = 3,
                INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY = 4;
constexpr DWORD INTERNET_FLAG_ASYNC = 0x10000000, INTERNET_FLAG_PASSIVE = 0x08000000,
                INTERNET_FLAG_SECURE = 0x00800000, INTERNET_FLAG_NO_AUTO_REDIRECT = 0x00200000,
                INTERNET_FLAG_NO_COOKIES = 0x00080000, INTERNET_FLAG_RELOAD = 0x80000000,
                INTERNET_FLAG_KEEP_CONNECTION = 0x00400000, INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS = 0x00004000,
                INTERNET_FLAG_NO_CACHE_WRITE = 0x04000000, INTERNET_FLAG_PRAGMA_NOCACHE = 0x00000100;
constexpr DWORD INTERNET_SERVICE_FTP = 1, INTERNET_SERVICE_GOPHER = 2, INTERNET_SERVICE_HTTP = 3;
constexpr DWORD HTTP_ADDREQ_FLAG_ADD = 0x20000000, HTTP_ADDREQ_FLAG_ADD_IF_NEW = 0x10000000,
                HTTP_ADDREQ_FLAG_COALESCE = 0x40000000, HTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA = 0x40000000,
                HTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON = 0x01000000, HTTP_ADDREQ_FLAG_REPLACE = 0x80000000;
constexpr DWORD HTTP_QUERY_CONTENT_TYPE = 1, HTTP_QUERY_CONTENT_LENGTH = 5, HTTP_QUERY_VERSION = 18,
                HTTP_QUERY_STATUS_CODE = 19, HTTP_QUERY_STATUS_TEXT = 20, HTTP_QUERY_RAW_HEADERS_CRLF = 22,
                HTTP_QUERY_CUSTOM = 65535, HTTP_QUERY_FLAG_NUMBER = 0x20000000;
constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2, INTERNET_OPTION_SEND_TIMEOUT = 5,
                INTERNET_OPTION_RECEIVE_TIMEOUT = 6, INTERNET_OPTION_USERNAME = 28, INTERNET_OPTION_PASSWORD = 29,
                INTERNET_OPTION_SECURITY_FLAGS = 31, INTERNET_OPTION_PROXY_USERNAME = 43,
                INTERNET_OPTION_PROXY_PASSWORD = 44;
constexpr DWORD SECURITY_FLAG_IGNORE_REVOCATION = 0x80;
constexpr DWORD FLAGS_ERROR_UI_FILTER_FOR_ERRORS = 1, FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS = 2;
constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002, ERROR_INTERNET_UNRECOGNIZED_SCHEME = 12006,
                ERROR_INTERNET_INCORRECT_PASSWORD = 12014, ERROR_INTERNET_LOGIN_FAILURE = 12015,
                ERROR_INTERNET_OPERATION_CANCELLED = 12017, ERROR_INTERNET_CANNOT_CONNECT = 12029,
                ERROR_INTERNET_CONNECTION_ABORTED = 12030, ERROR_INTERNET_CONNECTION_RESET = 12031,
                ERROR_INTERNET_FORCE_RETRY = 12032,
                ERROR_HTTP_HEADER_NOT_FOUND = 12150, ERROR_INTERNET_DECODING_FAILED = 12175, ERROR_CANCELLED = 1223;
// The errors the error dialog can resolve (certificate, redirect and security warnings).
constexpr DWORD ERROR_INTERNET_SEC_CERT_DATE_INVALID = 12037, ERROR_INTERNET_SEC_CERT_CN_INVALID = 12038,
                ERROR_INTERNET_HTTP_TO_HTTPS_ON_REDIR = 12039, ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR = 12040,
                ERROR_INTERNET_MIXED_SECURITY = 12041, ERROR_INTERNET_CHG_POST_IS_NON_SECURE = 12042,
                ERROR_INTERNET_POST_IS_NON_SECURE = 12043, ERROR_INTERNET_INVALID_CA = 12045,
                ERROR_INTERNET_HTTPS_HTTP_SUBMIT_REDIR = 12052, ERROR_INTERNET_SEC_CERT_ERRORS = 12055,
                ERROR_INTERNET_SEC_CERT_REV_FAILED = 12057, ERROR_INTERNET_BAD_AUTO_PROXY_SCRIPT = 12166,
                ERROR_INTERNET_UNABLE_TO_DOWNLOAD_SCRIPT = 12167, ERROR_HTTP_REDIRECT_NEEDS_CONFIRMATION = 12168,
                ERROR_INTERNET_SEC_CERT_REVOKED = 12170;

namespace api {

HINTERNET InternetOpen(const char* AAgent, DWORD AAccessType, const char* AProxy, const char* AProxyBypass,
                       DWORD AFlags);
/// Server name and port; user name and password become the request's Basic credentials.
HINTERNET InternetConnect(HINTERNET ASession, const char* AServerName, INTERNET_PORT APort, const char* AUserName,
                          const char* APassword, DWORD AService, DWORD AFlags, std::uintptr_t AContext);
HINTERNET HttpOpenRequest(HINTERNET AConnect, const char* AVerb, const char* AObjectName, const char* AVersion,
                          const char* AReferrer, const char* const* AAcceptTypes, DWORD AFlags,
                          std::uintptr_t AContext);
bool HttpAddRequestHeaders(HINTERNET ARequest, const char* AHeaders, DWORD ALength, DWORD AModifiers);
/// Sends and receives the response headers.
bool HttpSendRequest(HINTERNET ARequest, const char* AHeaders, DWORD AHeadersLength, const void* AOptional,
                     DWORD AOptionalLength);
/// AIndex may be nullptr; the name of a custom header is the start of ABuffer.
bool HttpQueryInfo(HINTERNET ARequest, DWORD AInfoLevel, void* ABuffer, DWORD* ABufferLength, DWORD* AIndex);
bool InternetQueryDataAvailable(HINTERNET ARequest, DWORD* AAvailable, DWORD AFlags, std::uintptr_t AContext);
bool InternetReadFile(HINTERNET ARequest, void* ABuffer, DWORD AToRead, DWORD* ARead);
bool InternetSetOption(HINTERNET AHandle, DWORD AOption, const void* ABuffer, DWORD ABufferLength);
bool InternetQueryOption(HINTERNET AHandle, DWORD AOption, void* ABuffer, DWORD* ABufferLength);
bool InternetCloseHandle(HINTERNET AHandle);
/// Without a window: the hook's answer when one is set, else ERROR_CANCELLED.
DWORD InternetErrorDlg(void* AWindow, HINTERNET ARequest, DWORD AError, DWORD AFlags, void** AData);
using TInternetErrorDlgHook = DWORD (*)(HINTERNET ARequest, DWORD AError, DWORD AFlags);
void SetInternetErrorDlgHook(TInternetErrorDlgHook AHook) noexcept;
[[nodiscard]] DWORD InternetGetLastError() noexcept;

}  // namespace api

}  // namespace qv
