// The thin layer between the WinHTTP back end and the system HTTP library: wrappers that
// take the suite's strings, enumerations and sets and turn every failure into an
// exception of the client family, the error-text table and the check routine.
#pragma once

#include "Components/network/client/uQvHTTPClient.h"
#include "Platform/httpclientapi/WinHttp.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

enum TWINHTTP_OPENREQUEST_FLAG : std::uint8_t {
  orSecure, orEscapePercentage, orEscapeNullCodePage, orBypassProxyCache, orRefresh, orDisableEscaping,
  orDisableQueryEscaping
};
using TWINHTTP_OPENREQUEST_FLAGS = TSet<TWINHTTP_OPENREQUEST_FLAG>;
enum TWINHTTP_ADDREQ_FLAG : std::uint8_t {
  mfAdd, mfAddIfNew, mfCoalesce, mfCoalesceWithComma, mfCoalesceWithSemiColon, mfReplace
};
using TWINHTTP_ADDREQ_FLAGS = TSet<TWINHTTP_ADDREQ_FLAG>;
enum TWINHTTP_AUTH_SCHEME : std::uint8_t { asBASIC, asNTLM, asPASSPORT, asDIGEST, asNEGOTIATE };
using TWINHTTP_AUTH_SCHEMES = TSet<TWINHTTP_AUTH_SCHEME>;
enum TWINHTTP_AUTH_TARGET : std::uint8_t { authTargetServer, authTargetProxy };

/// Rule violations of the back end, with a fixed text.
class EQvWinHTTPException : public Exception {
public:
  using Exception::Exception;
};
class EQvWinHTTPInvalidArgument : public EQvHTTPInvalidArgument {
public:
  using EQvHTTPInvalidArgument::EQvHTTPInvalidArgument;
};
/// A failed call; the text comes from WinHttpErrorMsg.
class EQvWinHTTPHException : public EQvHTTPClientApiException {
public:
  EQvWinHTTPHException(std::string_view ASender, Cardinal AErrorCode, std::string_view AServerError);
};
class EQvWinHTTPTimeOut : public EQvHTTPTimeOut {
public:
  using EQvHTTPTimeOut::EQvHTTPTimeOut;
};
class EQvWinHTTPConnect : public EQvHTTPConnect {
public:
  using EQvHTTPConnect::EQvHTTPConnect;
};

/// The library is part of the suite's layer: loading only counts.
void QvLoadWinHTTP();
void QvUnloadWinHTTP();

/// The English text of a WinHTTP or system code; "Error <code>" for others.
[[nodiscard]] std::string WinHttpErrorMsg(Cardinal AErrorCode);
/// 0: nothing; 12002 (time-out): EQvWinHTTPTimeOut; 12017 (cancelled): EAbort (silent)
/// with the text of 12017; 12029..12031 (no or lost connection): EQvWinHTTPConnect; else
/// EQvWinHTTPHException.
void WinHttpCheckError(std::string_view ASender, Cardinal AErrorCode, std::string_view AServerError = {});
/// The same with the calling thread's last error.
void WinHttpCheckError(std::string_view ASender, std::string_view AServerError);

[[nodiscard]] HINTERNET WinHttpOpen(std::string_view AUserAgent, TQvHTTPAccessType AAccessType,
                                    std::string_view AProxyName, std::string_view AProxyBypass, bool AAsync);
void WinHttpCloseHandle(HINTERNET AHandle, bool ARaise);
[[nodiscard]] HINTERNET WinHttpConnect(HINTERNET ASession, std::string_view AServerName, Word APort);
/// AAcceptTypes: media types separated by ";" (empty: "*/*").
[[nodiscard]] HINTERNET WinHttpOpenRequest(HINTERNET AConnect, std::string_view AVerb, std::string_view AObjectName,
                                           TWINHTTP_OPENREQUEST_FLAGS AFlags, std::string_view AVersion,
                                           std::string_view AReferrer, std::string_view AAcceptTypes);
void WinHttpAddRequestHeaders(HINTERNET ARequest, std::string_view AHeaders, TWINHTTP_ADDREQ_FLAGS AFlags,
                              bool ARaise);
void WinHttpSetCredentials(HINTERNET ARequest, TWINHTTP_AUTH_TARGET ATarget, TWINHTTP_AUTH_SCHEME AScheme,
                           std::string_view AUserName, std::string_view APassword);
void WinHttpQueryAuthSchemes(HINTERNET ARequest, TWINHTTP_AUTH_SCHEMES& ASupported, TWINHTTP_AUTH_SCHEME& AFirst,
                             TWINHTTP_AUTH_TARGET& ATarget);
/// Sends; a send answered with 12032 (resend) is repeated up to cMaxResends times, then
/// reported. The result is 0 or the error code (raised first when ARaise).
Cardinal WinHttpSendRequest(HINTERNET ARequest, Cardinal ATotalLength, const void* AOptional,
                            Cardinal AOptionalLength, std::string_view AExtraHeaders, std::uintptr_t AContext,
                            bool ARaise);
constexpr int cMaxResends = 5;
bool WinHttpReceiveResponse(HINTERNET ARequest, bool ARaise);
/// Never raises a library failure; WINHTTP_QUERY_CUSTOM is refused (use the by-name form).
bool WinHttpQueryHeaders(HINTERNET ARequest, Cardinal AInfoLevel, void* ABuffer, Cardinal& ABufferLength);
/// Every instance of the header, joined by CR LF; empty when absent. A name needs the
/// level WINHTTP_QUERY_CUSTOM and that level needs a name (EQvWinHTTPInvalidArgument).
[[nodiscard]] std::string WinHttpQueryHeaders(HINTERNET ARequest, Cardinal AInfoLevel, std::string_view AHeaderName);
[[nodiscard]] Cardinal WinHttpQueryDataAvailable(HINTERNET ARequest);
Cardinal WinHttpReadData(HINTERNET ARequest, void* ABuffer, Cardinal ABufferSize, bool AAsync);
void WinHttpQueryOption(HINTERNET AHandle, Cardinal AOption, void* ABuffer, Cardinal& ABufferLength);
void WinHttpSetOption(HINTERNET AHandle, Cardinal AOption, const void* ABuffer, Cardinal ABufferLength);

}  // namespace qv
