// The WinINet wrappers of the second client back end: the suite's strings, enumerations
// and sets in, exceptions of the client family out; the error-text table and the check
// routine.
#pragma once

#include "Components/network/client/uQvHTTPClient.h"
#include "Platform/httpclientapi/WinInet.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

enum THTTP_ADDREQ_FLAG : std::uint8_t {
  hmfAdd, hmfAddIfNew, hmfCoalesce, hmfCoalesceWithComma, hmfCoalesceWithSemiColon, hmfReplace
};
using THTTP_ADDREQ_FLAGS = TSet<THTTP_ADDREQ_FLAG>;
enum TINTERNET_SERVICE_TYPE : std::uint8_t { stFTP, stGopher, stHTTP };

class EQvWinINetException : public Exception {
public:
  using Exception::Exception;
};
class EQvWinINetInvalidArgument : public EQvHTTPInvalidArgument {
public:
  using EQvHTTPInvalidArgument::EQvHTTPInvalidArgument;
};
class EQvWinINetHException : public EQvHTTPClientApiException {
public:
  EQvWinINetHException(std::string_view ASender, Cardinal AErrorCode, std::string_view AServerError);
};
class EQvWinINetInternetTimeOut : public EQvHTTPTimeOut {
public:
  using EQvHTTPTimeOut::EQvHTTPTimeOut;
};
class EQvWinINetInternetConnect : public EQvHTTPConnect {
public:
  using EQvHTTPConnect::EQvHTTPConnect;
};

/// The English text of a WinINet or system code; other codes go to WinHttpErrorMsg.
[[nodiscard]] std::string WinINetErrorMsg(Cardinal AErrorCode);
/// As WinHttpCheckError, with this unit's classes and texts.
void HttpCheckError(std::string_view ASender, Cardinal AErrorCode, std::string_view AServerError = {});

[[nodiscard]] HINTERNET InternetOpen(std::string_view AUserAgent, TQvHTTPAccessType AAccessType, bool AAsync,
                                     std::string_view AProxyName, std::string_view AProxyBypass);
/// Passive mode only for FTP (EQvWinINetInvalidArgument otherwise).
[[nodiscard]] HINTERNET InternetConnect(HINTERNET ASession, std::string_view AServerName, Word APort,
                                        std::string_view AUserName, std::string_view APassword,
                                        TINTERNET_SERVICE_TYPE AService, bool APassive, std::uintptr_t AContext);
void InternetSetOption(HINTERNET AHandle, Cardinal AOption, const void* ABuffer, Cardinal ABufferLength);
void InternetQueryOption(HINTERNET AHandle, Cardinal AOption, void* ABuffer, Cardinal& ABufferLength);
[[nodiscard]] HINTERNET HttpOpenRequest(HINTERNET AConnect, std::string_view AVerb, std::string_view AObjectName,
                                        Cardinal AFlags, std::string_view AVersion, std::string_view AReferrer,
                                        std::string_view AAcceptTypes, std::uintptr_t AContext);
/// The first instance of a header (by name with HTTP_QUERY_CUSTOM) or of a level; empty
/// when absent.
[[nodiscard]] std::string HttpQueryInfo(HINTERNET ARequest, Cardinal AInfoLevel, std::string_view AHeaderName);
void HttpAddRequestHeaders(HINTERNET ARequest, std::string_view AHeaders, THTTP_ADDREQ_FLAGS AFlags);
void InternetCloseHandle(HINTERNET AHandle, bool ARaise);

}  // namespace qv
