/*
 * Wraps the WinHTTP calls so that callers pass string views, enum sets and C++ types, and most
 * failures surface as exceptions with a readable text. Handles build on one another: a session
 * from WinHttpOpen gives a connection, a connection gives a request, and the request is then sent,
 * answered, queried and read. A failed call's last error goes through WinHttpCheckError, which
 * gets its text from the table below. The wrappers share their names with the functions they call,
 * so the api:: prefix decides which one runs. They keep no state between calls; the handles belong
 * to the caller.
 */
#include "Components/network/client/uQvWinHTTPH.h"

#include "Components/network/client/uQvHTTPApi_Impl.h"
#include "Platform/httpclientapi/WinInet.h"
#include "Platform/rtl/SysUtils.h"

#include <vector>

namespace qv {

namespace {

using detail::TQvErrorText;

// Texts that WinHttpErrorMsg looks up by code. The codes below 12000 are general Windows errors
// that WinHTTP calls can also report. Rows ascend by code with no duplicates, and a new row should
// keep to that.
constexpr TQvErrorText cErrorTexts[] = {
    {6, "The handle passed to the application programming interface (API) has been either invalidated or closed."},
    {8, "Not enough memory was available to complete the requested operation."},
    {18, "No more files have been found."},
    {50, "The required protocol stack is not loaded and the application cannot start WinSock."},
    {122, "The size, in bytes, of the buffer supplied to a function was insufficient to contain the returned data. "
          "For more information, see the specific function."},
    {259, "No more items have been found."},
    {12001, "Obsolete; no longer used."},
    {12002, "The request has timed out."},
    {12004, "An internal error has occurred."},
    {12005, "The URL is not valid."},
    {12006, "The URL specified a scheme other than \"http:\" or \"https:\"."},
    {12007, "The server name cannot be resolved."},
    {12009, "A request to WinHttpQueryOption or WinHttpSetOption specified an invalid option value."},
    {12011, "The requested option cannot be set, only queried."},
    {12012, "The WinHTTP function support is being shut down or unloaded."},
    {12015, "The login attempt failed. When this error is encountered, the request handle should be closed with "
            "WinHttpCloseHandle. A new request handle must be created before retrying the function that originally "
            "produced this error."},
    {12017, "The operation was canceled, usually because the handle on which the request was operating was closed "
            "before the operation completed."},
    {12018, "The type of handle supplied is incorrect for this operation."},
    {12019, "The requested operation cannot be carried out because the handle supplied is not in the correct state."},
    {12029, "Returned if connection to the server failed."},
    {12030, "The connection with the server has been reset or terminated, or an incompatible SSL protocol was "
            "encountered."},
    {12032, "The WinHTTP function failed. The desired function can be retried on the same request handle."},
    {12037, "The required certificate date is invalid, or the certificate has expired."},
    {12038, "The certificate common name (host name field) is incorrect."},
    {12044, "The server requests client authentication."},
    {12045, "The function is unfamiliar with the Certificate Authority that generated the server's certificate."},
    {12057, "Indicates that revocation cannot be checked because the revocation server was offline."},
    {12100, "The requested operation cannot be performed before calling the Open function."},
    {12101, "The requested operation cannot be performed before calling the Send function."},
    {12102, "The requested operation cannot be performed after calling the Send function."},
    {12103, "The specified option cannot be requested after the Open function has been called."},
    {12150, "The requested header cannot be located."},
    {12152, "The server response cannot be parsed."},
    {12154, "Obsolete; no longer used."},
    {12155, "Obsolete; no longer used."},
    {12156, "The redirection failed because either the scheme changed or all attempts made to redirect failed "
            "(default is five attempts)."},
    {12157, "An error occurred in the Secure Sockets Layer (SSL) or Transport Layer Security (TLS) channel."},
    {12166, "An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file."},
    {12167, "The PAC file cannot be downloaded."},
    {12169, "Indicates that a certificate is invalid."},
    {12170, "Indicates that a certificate has been revoked."},
    {12172, "Obsolete; no longer used."},
    {12175, "One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server."},
    {12176, "The script type is not supported."},
    {12177, "The script could not be executed."},
    {12178, "The proxy auto-configuration service is not available."},
    {12179, "Indicates that a certificate is not valid for the requested usage."},
    {12180, "Returned by WinHttpDetectAutoProxyConfigUrl if WinHTTP was unable to discover the URL of the "
            "Proxy Auto-Configuration (PAC) file."},
    {12181, "Returned when the number of headers in a response exceeds the limit."},
    {12182, "Returned when the size of the headers in a response exceeds the limit."},
    {12183, "Returned when an incoming response exceeds an internal WinHTTP size limit on chunked encoding headers."},
    {12184, "Returned when an incoming response exceeds an internal WinHTTP size limit while draining the response."},
    {12185, "The context for the SSL client certificate does not have a private key associated with it."},
    {12186, "The application does not have the required privileges to access the private key associated with the "
            "client certificate."},
};
// Catches a row lost or added by accident: the build stops until this number matches the table.
static_assert(std::size(cErrorTexts) == 54);

// Turns the enum set into the flag word. A flag's ordinal is its index in cBits, so the table must
// follow the order of the enumerators; with ordinals 0 and 1 in the set the result is
// WINHTTP_FLAG_SECURE | WINHTTP_FLAG_ESCAPE_PERCENT. An empty set gives 0.
DWORD FlagWord(TWINHTTP_OPENREQUEST_FLAGS F) {
  static constexpr DWORD cBits[] = {WINHTTP_FLAG_SECURE, WINHTTP_FLAG_ESCAPE_PERCENT, WINHTTP_FLAG_NULL_CODEPAGE,
                                    WINHTTP_FLAG_BYPASS_PROXY_CACHE, WINHTTP_FLAG_REFRESH, WINHTTP_FLAG_ESCAPE_DISABLE,
                                    WINHTTP_FLAG_ESCAPE_DISABLE_QUERY};
  DWORD W = 0;
  // The bound equals the length of cBits. Raise both together when a flag is added: a higher bound
  // alone reads past the table, and a longer table alone leaves the new flag ignored.
  for (int I = 0; I < 7; ++I)
    if (F.Contains(static_cast<TWINHTTP_OPENREQUEST_FLAG>(I))) W |= cBits[I];
  return W;
}

// Works as the overload above, for the flags that add headers. The bits are joined with OR and not
// added up because WinHTTP gives COALESCE and COALESCE_WITH_COMMA the same value, and a sum of the
// two would carry into another bit.
DWORD FlagWord(TWINHTTP_ADDREQ_FLAGS F) {
  static constexpr DWORD cBits[] = {WINHTTP_ADDREQ_FLAG_ADD, WINHTTP_ADDREQ_FLAG_ADD_IF_NEW,
                                    WINHTTP_ADDREQ_FLAG_COALESCE, WINHTTP_ADDREQ_FLAG_COALESCE_WITH_COMMA,
                                    WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON, WINHTTP_ADDREQ_FLAG_REPLACE};
  DWORD W = 0;
  for (int I = 0; I < 6; ++I)
    if (F.Contains(static_cast<TWINHTTP_ADDREQ_FLAG>(I))) W |= cBits[I];
  return W;
}


}  // namespace

// The text is derived from the code here, so a thrower supplies just the code and the two cannot
// disagree.
EQvWinHTTPHException::EQvWinHTTPHException(std::string_view ASender, Cardinal AErrorCode,
                                           std::string_view AServerError)
    : EQvHTTPClientApiException(ASender, AErrorCode, WinHttpErrorMsg(AErrorCode), AServerError) {}

void QvLoadWinHTTP() {}
void QvUnloadWinHTTP() {}

// A code without a row still gets a usable text: 12002 finds its row, while 12003 has none and
// becomes "Error 12003".
std::string WinHttpErrorMsg(Cardinal AErrorCode) {
  if (const char* T = detail::QvFindErrorText(cErrorTexts, AErrorCode)) return T;
  return Format("Error %d", static_cast<Integer>(AErrorCode));
}

// The template arguments name the exception classes for a timeout, a failed connection and
// everything else, so callers can catch the first two separately. WinHttpErrorMsg is handed over
// as the source of the text.
void WinHttpCheckError(std::string_view ASender, Cardinal AErrorCode, std::string_view AServerError) {
  detail::QvCheckApiError<EQvWinHTTPTimeOut, EQvWinHTTPConnect, EQvWinHTTPHException>(ASender, AErrorCode, AServerError,
                                                                                      WinHttpErrorMsg);
}

// Reads the last error itself, so call it straight after the failed function. Any system call in
// between may overwrite the thread's last error and change what is reported.
void WinHttpCheckError(std::string_view ASender, std::string_view AServerError) {
  WinHttpCheckError(ASender, api::WinHttpGetLastError(), AServerError);
}

// Opens a session that the caller must close with WinHttpCloseHandle. The two checks tie the proxy
// name to atProxy in both directions: atDefault with a proxy name throws, and so does atProxy
// without one. The bypass list is not checked.
HINTERNET WinHttpOpen(std::string_view AUserAgent, TQvHTTPAccessType AAccessType, std::string_view AProxyName,
                      std::string_view AProxyBypass, bool AAsync) {
  if (AAccessType != atProxy && !AProxyName.empty())
    throw EQvWinHTTPInvalidArgument(
        "You must set the AccessType to atNAMED_PROXY is you wish to specify a Proxy Server!");
  if (AAccessType == atProxy && AProxyName.empty())
    throw EQvWinHTTPInvalidArgument("You must specify a ProxyServer when the accesstype is set to atNAMED_PROXY!");
  // Indexed by the ordinal of AAccessType, so the entries must stay in the order of its
  // enumerators.
  static constexpr DWORD cAccess[] = {WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_ACCESS_TYPE_NO_PROXY,
                                      WINHTTP_ACCESS_TYPE_NAMED_PROXY, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY};
  // A string_view need not end in a null character, but the API reads C strings. These copies
  // supply the terminator and live until the call returns.
  const std::string Agent(AUserAgent), Proxy(AProxyName), Bypass(AProxyBypass);
  HINTERNET H = api::WinHttpOpen(Agent.c_str(), cAccess[AAccessType], detail::QvOrNull(Proxy), detail::QvOrNull(Bypass),
                                AAsync ? WINHTTP_FLAG_ASYNC : 0);
  if (!H) WinHttpCheckError("WinHttpOpen", api::WinHttpGetLastError(), {});
  return H;
}

// The handle is closed whatever ARaise says; the flag just decides whether a failure throws or is
// dropped. Pass false where an exception must not escape, as in a destructor.
void WinHttpCloseHandle(HINTERNET AHandle, bool ARaise) {
  if (!api::WinHttpCloseHandle(AHandle) && ARaise) WinHttpCheckError("WinHttpCloseHandle", api::WinHttpGetLastError(), {});
}

// WinHTTP does no network work here, so an unknown or unreachable host shows up when the request
// is sent. Port 0 means the default port of the scheme, 80 or 443.
HINTERNET WinHttpConnect(HINTERNET ASession, std::string_view AServerName, Word APort) {
  const std::string Server(AServerName);
  HINTERNET H = api::WinHttpConnect(ASession, Server.c_str(), APort, 0);
  if (!H) WinHttpCheckError("WinHttpConnect", api::WinHttpGetLastError(), {});
  return H;
}

// Creates the request without sending it. Whether TLS is used depends on WINHTTP_FLAG_SECURE in
// AFlags and not on the port given to WinHttpConnect, so port 443 without the flag still means
// plain HTTP.
HINTERNET WinHttpOpenRequest(HINTERNET AConnect, std::string_view AVerb, std::string_view AObjectName,
                             TWINHTTP_OPENREQUEST_FLAGS AFlags, std::string_view AVersion,
                             std::string_view AReferrer, std::string_view AAcceptTypes) {
  // Types must outlive the API call, because Ptrs refers to its strings. WinHTTP expects the
  // pointer array to end with a null pointer.
  const std::vector<std::string> Types = detail::QvAcceptTypeList(AAcceptTypes);
  std::vector<const char*> Ptrs = detail::QvAcceptTypePointers(Types);
  const std::string Verb(AVerb), Obj(AObjectName), Ver(AVersion), Ref(AReferrer);
  HINTERNET H = api::WinHttpOpenRequest(AConnect, Verb.c_str(), detail::QvOrNull(Obj), detail::QvOrNull(Ver), detail::QvOrNull(Ref), Ptrs.data(),
                                       FlagWord(AFlags));
  if (!H) WinHttpCheckError("WinHttpOpenRequest", api::WinHttpGetLastError(), {});
  return H;
}

// AHeaders may hold several headers separated by CRLF; the length is passed explicitly. With
// ARaise false a failure leaves no trace in the result, so use that where a header that was not
// applied does not matter.
void WinHttpAddRequestHeaders(HINTERNET ARequest, std::string_view AHeaders, TWINHTTP_ADDREQ_FLAGS AFlags,
                              bool ARaise) {
  const std::string H(AHeaders);
  if (!api::WinHttpAddRequestHeaders(ARequest, H.c_str(), static_cast<DWORD>(H.size()), FlagWord(AFlags)) && ARaise)
    WinHttpCheckError("WinHttpAddRequestHeaders", api::WinHttpGetLastError(), {});
}

// The ordinal of AScheme is the bit position of the WinHTTP scheme: asDIGEST has ordinal 3, and 1
// << 3 gives 8, the value WinHttpQueryAuthSchemes maps back to asDIGEST. Reordering the enum would
// break both functions. The error's sender text names target and scheme by number and leaves out
// the user name and password.
void WinHttpSetCredentials(HINTERNET ARequest, TWINHTTP_AUTH_TARGET ATarget, TWINHTTP_AUTH_SCHEME AScheme,
                           std::string_view AUserName, std::string_view APassword) {
  const std::string U(AUserName), P(APassword);
  const DWORD Target = ATarget == authTargetProxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
  if (!api::WinHttpSetCredentials(ARequest, Target, DWORD{1} << AScheme, detail::QvOrNull(U), detail::QvOrNull(P), nullptr))
    WinHttpCheckError("WinHttpSetCredentials(Target:" + std::to_string(int(ATarget)) +
                          "; Scheme:" + std::to_string(int(AScheme)) + ")",
                      api::WinHttpGetLastError(), {});
}

// Reads the schemes of a 401 or 407 challenge, so a response must have been received first. The
// outputs are assigned after the check, so an exception leaves the caller's variables unchanged. A
// Supported value of 11 (1 + 2 + 8) yields asBASIC, asNTLM and asDIGEST.
void WinHttpQueryAuthSchemes(HINTERNET ARequest, TWINHTTP_AUTH_SCHEMES& ASupported, TWINHTTP_AUTH_SCHEME& AFirst,
                             TWINHTTP_AUTH_TARGET& ATarget) {
  DWORD Supported = 0, First = 0, Target = 0;
  if (!api::WinHttpQueryAuthSchemes(ARequest, &Supported, &First, &Target))
    WinHttpCheckError("WinHttpQueryAuthSchemes", api::WinHttpGetLastError(), {});
  ASupported = {};
  for (int I = 0; I < 5; ++I)
    if (Supported & (DWORD{1} << I)) ASupported.Include(static_cast<TWINHTTP_AUTH_SCHEME>(I));
  // First holds a single scheme bit. The default branch takes 1 and also any value not listed, so
  // look in ASupported to learn whether Basic was really offered.
  switch (First) {
    case 2: AFirst = asNTLM; break;
    case 4: AFirst = asPASSPORT; break;
    case 8: AFirst = asDIGEST; break;
    case 16: AFirst = asNEGOTIATE; break;
    default: AFirst = asBASIC; break;
  }
  ATarget = Target != 0 ? authTargetProxy : authTargetServer;
}

// Returns 0 or the error code, which lets a caller with ARaise false act on the code itself.
// ATotalLength is the size of the whole body and AOptionalLength the part sent with this call; if
// the total is larger, the rest has to be written afterwards. The total comes first here but after
// the optional data in the API, and swapped lengths would still compile.
Cardinal WinHttpSendRequest(HINTERNET ARequest, Cardinal ATotalLength, const void* AOptional,
                            Cardinal AOptionalLength, std::string_view AExtraHeaders, std::uintptr_t AContext,
                            bool ARaise) {
  const std::string H(AExtraHeaders);
  Cardinal Code = 0;
  // A dropped connection may ask for a resend; a few resends, then the error.
  for (int Attempt = 0; Attempt <= cMaxResends; ++Attempt) {
    Code = api::WinHttpSendRequest(ARequest, detail::QvOrNull(H), static_cast<DWORD>(H.size()), AOptional, AOptionalLength,
                                  ATotalLength, AContext)
               ? 0
               : api::WinHttpGetLastError();
    // Success and every other error leave the loop at once. If the last attempt also asks for a
    // resend, Code keeps that error and is raised or returned below.
    if (Code != ERROR_WINHTTP_RESEND_REQUEST) break;
  }
  if (Code != 0 && ARaise) WinHttpCheckError("WinHttpSendRequest", Code, {});
  return Code;
}

// Waits for the response headers after a send. No resend happens here: with ARaise false the
// caller gets false and must read the last error before making another call.
bool WinHttpReceiveResponse(HINTERNET ARequest, bool ARaise) {
  const bool R = api::WinHttpReceiveResponse(ARequest, nullptr);
  if (!R && ARaise) WinHttpCheckError("WinHttpReceiveResponse", api::WinHttpGetLastError(), {});
  return R;
}

// Fills a caller's buffer, for example with a numeric status code. A false result does not throw;
// the caller reads the last error.
bool WinHttpQueryHeaders(HINTERNET ARequest, Cardinal AInfoLevel, void* ABuffer, Cardinal& ABufferLength) {
  // The low 16 bits select the header and the high bits hold modifiers such as the number flag, so
  // the mask catches a custom query even when modifiers are set.
  if ((AInfoLevel & 0xFFFF) == WINHTTP_QUERY_CUSTOM)
    throw EQvWinHTTPInvalidArgument("You must the overloaded WinHttpQueryHeaders to request headers by name!");
  DWORD L = ABufferLength;
  const bool R = api::WinHttpQueryHeaders(ARequest, AInfoLevel, nullptr, ABuffer, &L, nullptr);
  // Copied back on failure too, because WinHTTP then reports the size it needs when the buffer was
  // too small.
  ABufferLength = L;
  return R;
}

// Returns a header as text, or an empty string when it is absent. A query by name collects
// repeated headers: values "a=1" and "b=2" are read at index 0 and 1, index 2 is not found, and
// the result is "a=1\r\nb=2".
std::string WinHttpQueryHeaders(HINTERNET ARequest, Cardinal AInfoLevel, std::string_view AHeaderName) {
  const bool Custom = (AInfoLevel & 0xFFFF) == WINHTTP_QUERY_CUSTOM;
  if (!AHeaderName.empty() && !Custom)
    throw EQvWinHTTPInvalidArgument(
        "You must set the AInfoLevel to WINHTTP_QUERY_CUSTOM if you want to retrieve a header by name!");
  if (AHeaderName.empty() && Custom) throw EQvWinHTTPInvalidArgument("You must specify a Header name!");
  const std::string Name(AHeaderName);
  std::string Result;
  for (DWORD Index = 0;;) {
    // The size query gets a copy of the index, so that Index moves on just once per value, in the
    // call that fetches the text.
    DWORD Size = 0, Probe = Index;
    if (!api::WinHttpQueryHeaders(ARequest, AInfoLevel, detail::QvOrNull(Name), nullptr, &Size, &Probe)) {
      const DWORD E = api::WinHttpGetLastError();
      if (E == ERROR_WINHTTP_HEADER_NOT_FOUND) return Result;
      // A too small buffer is the expected answer to a query without one, and Size then holds the
      // bytes needed.
      if (E != ERROR_INSUFFICIENT_BUFFER) WinHttpCheckError("WinHttpQueryHeaders", E, {});
    }
    std::string Buf(Size, '\0');
    DWORD Got = Size;
    const DWORD Before = Index;
    if (!api::WinHttpQueryHeaders(ARequest, AInfoLevel, detail::QvOrNull(Name), Buf.data(), &Got, &Index))
      WinHttpCheckError("WinHttpQueryHeaders", api::WinHttpGetLastError(), {});
    // WinHTTP counts the terminator in the size it asks for but not in the size it delivers, so
    // "a=1" needs 4 bytes and yields 3. Without the cut each value would end in a null character.
    Buf.resize(Got);  // the layer counts bytes of UTF-8
    if (!Result.empty()) Result += "\r\n";
    Result += Buf;
    // An index that did not move would fetch the same value forever, so that ends the loop as
    // well.
    if (!Custom || Index == Before) return Result;  // a level has one value
  }
}

// A result of 0 means the body has been read to its end, which is what ends a read loop.
Cardinal WinHttpQueryDataAvailable(HINTERNET ARequest) {
  DWORD N = 0;
  if (!api::WinHttpQueryDataAvailable(ARequest, &N)) WinHttpCheckError("WinHttpQueryDataAvailable", api::WinHttpGetLastError(), {});
  return N;
}

// In asynchronous mode the count arrives through the status callback, so the 0 returned then does
// not mean the end of the body, and ABuffer must stay valid until the read completes. In
// synchronous mode 0 does mark the end.
Cardinal WinHttpReadData(HINTERNET ARequest, void* ABuffer, Cardinal ABufferSize, bool AAsync) {
  DWORD N = 0;
  if (!api::WinHttpReadData(ARequest, ABuffer, ABufferSize, AAsync ? nullptr : &N))
    WinHttpCheckError("WinHttpReadData", api::WinHttpGetLastError(), {});
  return AAsync ? 0 : N;
}

// ABufferLength goes in as the capacity and comes back as the size written. It is updated after
// success; when the call throws it keeps the caller's value.
void WinHttpQueryOption(HINTERNET AHandle, Cardinal AOption, void* ABuffer, Cardinal& ABufferLength) {
  DWORD L = ABufferLength;
  if (!api::WinHttpQueryOption(AHandle, AOption, ABuffer, &L)) WinHttpCheckError("WinHttpQueryOption", api::WinHttpGetLastError(), {});
  ABufferLength = L;
}

// ABuffer points to the value even when it is a number, and the length counts bytes: a DWORD
// option takes its address and 4.
void WinHttpSetOption(HINTERNET AHandle, Cardinal AOption, const void* ABuffer, Cardinal ABufferLength) {
  if (!api::WinHttpSetOption(AHandle, AOption, ABuffer, ABufferLength)) WinHttpCheckError("WinHttpSetOption", api::WinHttpGetLastError(), {});
}

}  // namespace qv
