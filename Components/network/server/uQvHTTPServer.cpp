/*
 * Loads the HTTP server API from a shared library at run time and gives request worker threads
 * access to the request they are serving. LoadHttpApi fills one process-wide table of function
 * pointers, counted by use, and UnloadHttpApi empties it when the last use ends; the worker
 * methods call through that table, so a load must come first. A worker reads headers straight from
 * FHTTP_REQUEST, fetches the body from the request queue on first demand and keeps it, and sends
 * its answer through the same queue. Failing API codes become exceptions through CheckResult,
 * except in the send and wait methods, which hand a code back.
 */
#include "Components/network/server/uQvHTTPServer.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvUtils.h"
#include "Components/network/server/uQvHTTPServer_Impl.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace qv {

// ===========================================================================
// Binding of the API
// ===========================================================================
Cardinal RequestBufferSize = 2048;
const GUID SSLGUID = {0xCCAFDD84, 0x764F, 0x4A5A, {0xAA, 0x8B, 0x2F, 0x1A, 0xCE, 0x4A, 0xE9, 0x9F}};
const char* const cHttpApiLibrary = "libqvhttpapi.so.0";

namespace {
void* gLibrary = nullptr;
int gUseCount = 0;
bool gInitialized = false;
// Decides which entry points LoadHttpApi binds, so it has to be settled before the first load.
TQvHTTPServerVersion gServerVersion = HTTPServerV1;
TQvHttpApi gApi;

// F is deduced from the table field, so the untyped symbol address takes exactly the signature
// that field declares.
template <class F>
void Bind(F& AProc, const char* AName) {
  void* P = nullptr;
  GetHttpApiProc(P, AName);
  AProc = reinterpret_cast<F>(P);
}

// One pair per thread, so each worker sees its own request and response. They are plain pointers
// that own nothing; InitThreadVars drops them without freeing.
thread_local PQvHTTPServerRequest tRequest = nullptr;
thread_local TQvHTTPServerResponse* tResponse = nullptr;
}  // namespace

const TQvHttpApi& HttpApi() noexcept { return gApi; }
int HttpApiUseCount() noexcept { return gUseCount; }
bool HttpApiInitialized() noexcept { return gInitialized; }
TQvHTTPServerVersion GetHttpServerVersion() noexcept { return gServerVersion; }

// Refused once the API is initialized, because the bound entries and the version passed to
// Initialize already follow the old value.
void SetHttpServerVersion(TQvHTTPServerVersion AVersion) {
  if (gInitialized) throw Exception("You can not change the version when the Http API is initialized!");
  gServerVersion = AVersion;
}

void GetHttpApiProc(void*& AProc, const char* AName) {
  // With no library loaded the address is null as well, so a failed dlopen surfaces here, at the
  // first name that is looked up.
  AProc = gLibrary ? ::dlsym(gLibrary, AName) : nullptr;
  Assert(AProc != nullptr, std::string("There is no function ") + AName + " in " + cHttpApiLibrary + ".");
}

// Zero is success. Any other code is thrown as both message text and numeric error code, with
// AText, if given, on a second line.
void CheckResult(Cardinal AResult, std::string_view AText) {
  if (AResult == 0) return;
  std::string Msg = "System Error: " + HttpApiErrorMessage(AResult) + "!";
  if (!AText.empty()) {
    Msg += "\r\n";
    Msg.append(AText);
  }
  throw EQvHTTPException(std::move(Msg), static_cast<int>(AResult));
}

void LoadHttpApi() {
  const Word Version = QvGetWindowsVersion();
  if (Version < 515) throw Exception("The Http Server only works on Windows XP SP2 or higher!");
  if (gServerVersion == HTTPServerV2 && Version < 601)
    throw Exception("The Http Server V2 features are only supported by Windows Vista, Windows Server 2008 or newer!");
  // Counted after the version checks, so a refused call leaves the count alone, and before
  // loading, so the UnloadHttpApi in the catch block has a use to take back. When the library is
  // already loaded, raising the count is the whole job.
  ++gUseCount;
  if (gLibrary) return;
  try {
    gLibrary = ::dlopen(cHttpApiLibrary, RTLD_NOW | RTLD_LOCAL);
    Bind(gApi.Initialize, "HttpInitialize");
    Bind(gApi.Terminate, "HttpTerminate");
    const HTTPAPI_VERSION V = gServerVersion == HTTPServerV2 ? HTTPAPI_VERSION_2 : HTTPAPI_VERSION_1;
    CheckResult(gApi.Initialize(V, HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr));
    // Set only after Initialize has succeeded; UnloadHttpApi relies on it to call Terminate only
    // for a matching Initialize.
    gInitialized = true;
    // The two versions bind different entries, and those of the other one stay null in the table.
    // Under V1, for example, CreateUrlGroup is null; under V2, CreateHttpHandle is.
    if (gServerVersion == HTTPServerV1) {
      Bind(gApi.CreateHttpHandle, "HttpCreateHttpHandle");
    } else {
      Bind(gApi.CreateServerSession, "HttpCreateServerSession");
      Bind(gApi.CloseServerSession, "HttpCloseServerSession");
      Bind(gApi.SetServerSessionProperty, "HttpSetServerSessionProperty");
      Bind(gApi.CreateRequestQueue, "HttpCreateRequestQueue");
      Bind(gApi.CloseRequestQueue, "HttpCloseRequestQueue");
      Bind(gApi.CreateUrlGroup, "HttpCreateUrlGroup");
      Bind(gApi.CloseUrlGroup, "HttpCloseUrlGroup");
      Bind(gApi.AddUrlToUrlGroup, "HttpAddUrlToUrlGroup");
      Bind(gApi.RemoveUrlFromUrlGroup, "HttpRemoveUrlFromUrlGroup");
      Bind(gApi.SetUrlGroupProperty, "HttpSetUrlGroupProperty");
      Bind(gApi.SetRequestQueueProperty, "HttpSetRequestQueueProperty");
    }
    Bind(gApi.QueryServiceConfiguration, "HttpQueryServiceConfiguration");
    Bind(gApi.SetServiceConfiguration, "HttpSetServiceConfiguration");
    Bind(gApi.DeleteServiceConfiguration, "HttpDeleteServiceConfiguration");
    Bind(gApi.AddUrl, "HttpAddUrl");
    Bind(gApi.RemoveUrl, "HttpRemoveUrl");
    Bind(gApi.SendHttpResponse, "HttpSendHttpResponse");
    Bind(gApi.SendResponseEntityBody, "HttpSendResponseEntityBody");
    Bind(gApi.ReceiveHttpRequest, "HttpReceiveHttpRequest");
    Bind(gApi.ReceiveRequestEntityBody, "HttpReceiveRequestEntityBody");
    Bind(gApi.WaitForDemandStart, "HttpWaitForDemandStart");
    Bind(gApi.WaitForDisconnect, "HttpWaitForDisconnect");
    // Ends requests that get no answer, so their clients fail at once.
    Bind(gApi.CancelHttpRequest, "HttpCancelHttpRequest");
    // Stays null on lower versions, so a caller has to test the pointer before using it.
    if (Version >= 601) Bind(gApi.WaitForDisconnectEx, "HttpWaitForDisconnectEx");
  } catch (...) {
    UnloadHttpApi();
    throw;
  }
}

void UnloadHttpApi() {
  // A surplus call leaves the count at 0 instead of taking it negative, which would upset the next
  // load.
  if (gUseCount > 0) --gUseCount;
  if (gUseCount > 0) return;
  if (gLibrary) {
    try {
      // Terminate lives in the library, so it has to run before dlclose.
      if (gInitialized && gApi.Terminate) gApi.Terminate(HTTP_INITIALIZE_SERVER | HTTP_INITIALIZE_CONFIG, nullptr);
      gInitialized = false;
      ::dlclose(gLibrary);
    } catch (...) {
    }
  }
  gLibrary = nullptr;
  // The old pointers lead into the closed library; clearing the table keeps them from being
  // called.
  gApi = TQvHttpApi{};
  gInitialized = false;
}

namespace detail {
void HTTPServerFinal() {
  // Forces the count to 1 so that the unload below reaches 0 and releases the library, however
  // many uses are still open.
  gUseCount = 1;
  UnloadHttpApi();
}
}  // namespace detail

// ===========================================================================
// Thread variables, bodies
// ===========================================================================
PQvHTTPServerRequest HTTPRequest() noexcept { return tRequest; }
TQvHTTPServerResponse* HTTPResponse() noexcept { return tResponse; }
void InitThreadVars() noexcept {
  tRequest = nullptr;
  tResponse = nullptr;
}
namespace detail {
void SetHTTPRequest(PQvHTTPServerRequest R) noexcept { tRequest = R; }
void SetHTTPResponse(TQvHTTPServerResponse* R) noexcept { tResponse = R; }
}  // namespace detail

TQvBodyContent::TQvBodyContent(TQvStringStream* AStream, std::string AContentType)
    : FObject(AStream), FContentType(std::move(AContentType)) {}
bool TQvBodyContent::IsEmpty() { return GetSize() == 0; }
Int64 TQvBodyContent::GetSize() { return FObject ? FObject->GetSize() : 0; }
// The stream stays owned by this object, so the pointer is good only while the object lives.
// Without AResetPos, reading goes on from wherever the last reader stopped.
TStream* TQvBodyContent::AsStream(bool AResetPos) {
  if (AResetPos && FObject) FObject->SetPosition(0);
  return FObject.get();
}
std::string TQvBodyContent::AsString() { return FObject ? FObject->GetString() : std::string(); }

// ===========================================================================
// Request access of the worker
// ===========================================================================
std::string TQvHTTPServerResponseThread::GetHeaderValue(THTTP_HEADER_ID AHeader) {
  // The id indexes a fixed array, hence the range check. No request, an id out of range and an
  // absent header all give an empty string.
  if (!FHTTP_REQUEST || AHeader < 0 || AHeader >= HttpHeaderRequestMaximum) return {};
  const HTTP_KNOWN_HEADER& K = FHTTP_REQUEST->Headers.KnownHeaders[AHeader];
  if (!K.RawValueLength || !K.pRawValue) return {};
  return std::string(K.pRawValue, K.RawValueLength);
}

std::string TQvHTTPServerResponseThread::GetHeaderValue(std::string_view AHeader) {
  if (!FHTTP_REQUEST) return {};
  const auto& H = FHTTP_REQUEST->Headers;
  // Searches only the headers the API has no id for; one with an id is reached through the other
  // overload. The first match wins when a name is repeated.
  for (USHORT I = 0; I < H.UnknownHeaderCount; ++I) {
    const HTTP_UNKNOWN_HEADER& U = H.pUnknownHeaders[I];
    if (QvSameText(std::string_view(U.pName, U.NameLength), AHeader))
      return QvStripLiterals(std::string_view(U.pRawValue, U.RawValueLength));
  }
  return {};
}

std::string TQvHTTPServerResponseThread::GetUnknownHeaderValue(Word AHeaderIdx, std::string& AHeader) {
  // Cleared first, so an index past the end leaves an empty name, which tells the caller apart
  // from a header whose value is empty.
  AHeader.clear();
  if (!FHTTP_REQUEST) return {};
  const auto& H = FHTTP_REQUEST->Headers;
  if (H.UnknownHeaderCount == 0 || AHeaderIdx >= H.UnknownHeaderCount) return {};
  const HTTP_UNKNOWN_HEADER& U = H.pUnknownHeaders[AHeaderIdx];
  AHeader.assign(U.pName, U.NameLength);
  return QvStripLiterals(std::string_view(U.pRawValue, U.RawValueLength));
}

namespace {
/// The code page of a body from its Content-Type.
Cardinal BodyCodePage(const std::string& AContentType) {
  // A charset in the header comes first, then the media type. "text/html; charset=utf-8; a=b" is
  // cut at the second semicolon to "utf-8", while a charset that QvCodePage rejects by throwing
  // falls back to 28591, Latin-1.
  const std::string Main = AContentType.substr(0, AContentType.find('/'));
  std::string Charset;
  if (const auto P = AContentType.find("charset="); P != std::string::npos) {
    Charset = AContentType.substr(P + 8);
    Charset = QvTrim(Charset.substr(0, Charset.find(';')));
  }
  if (!Charset.empty()) {
    try {
      return QvCodePage(QvStripLiterals(Charset));
    } catch (...) {
      return 28591;
    }
  }
  // Tested before the text type, so "text/xml" without a charset gives 65001, UTF-8, and not
  // 28591. Types that match neither test give 0.
  if (AContentType.find("xml") != std::string::npos || AContentType.find("json") != std::string::npos) return 65001;
  if (Main == "text") return 28591;
  return 0;
}
}  // namespace

bool TQvHTTPServerResponseThread::GetBody(IRef<IQvBodyContent>& Body) {
  // The API hands out the entity body only once, so later calls must be served from the kept copy.
  if (FBody) {
    Body = FBody;
    return FBody->GetSize() > 0;
  }
  Body = nullptr;
  const std::string LengthText = GetHeaderValue(HttpHeaderContentLength);
  UInt64 Length = 0;
  {
    auto [P, Ec] = std::from_chars(LengthText.data(), LengthText.data() + LengthText.size(), Length);
    // The whole text must be a number: "12a" counts as 0, just like a missing header, and then
    // only a chunked body is read.
    if (Ec != std::errc() || P != LengthText.data() + LengthText.size()) Length = 0;
  }
  bool Chunked = false;
  if (Length == 0) {
    if (!QvSameText(GetHeaderValue(HttpHeaderTransferEncoding), "Chunked")) return false;
    Chunked = true;
  }
  const std::string ContentType = GetHeaderValue(HttpHeaderContentType);
  // The layer has refused bodies past its size cap (413) before the request got here,
  // so a Content-Length is within that cap.
  std::unique_ptr<TQvStringStream> S(new TQvStringStream(BodyCodePage(ContentType), 0));
  const HTTP_REQUEST_ID Id = FHTTP_REQUEST->RequestId;
  if (!Chunked) {
    S->SetSize(static_cast<Int64>(Length));
    auto* P = static_cast<char*>(S->Memory());
    UInt64 Got = 0;
    while (Got < Length) {
      ULONG N = 0;
      // Each call asks for at most 1 GiB, which keeps the size within ULONG; a short read just
      // moves Got on and the loop asks for the rest.
      const ULONG E = gApi.ReceiveRequestEntityBody(FReqQueue, Id, 0, P + Got,
                                                    static_cast<ULONG>(std::min<UInt64>(Length - Got, 1u << 30)), &N, nullptr);
      if (E == ERROR_CONNECTION_INVALID) throw EQvHTTPConnection(HttpApiErrorMessage(E), static_cast<int>(E));
      // The end came before Length bytes arrived, so the partial body is given up and FBody stays
      // unset.
      if (E == ERROR_HANDLE_EOF || (E == NO_ERROR && N == 0)) throw EAbort("Failed to retrieve the complete content!");
      CheckResult(E);
      Got += N;
    }
  } else {
    // With RequestBufferSize at 2048 the step is 32768 bytes.
    const Int64 Step = static_cast<Int64>(RequestBufferSize) * 16;
    Int64 Used = 0;
    S->SetSize(Step);
    for (;;) {
      ULONG N = 0;
      // Memory() is asked for on every pass, since growing the stream may move its buffer.
      const ULONG E = gApi.ReceiveRequestEntityBody(FReqQueue, Id, 0, static_cast<char*>(S->Memory()) + Used,
                                                    static_cast<ULONG>(S->GetSize() - Used), &N, nullptr);
      if (E == ERROR_HANDLE_EOF) break;
      if (E == ERROR_CONNECTION_INVALID) throw EQvHTTPConnection(HttpApiErrorMessage(E), static_cast<int>(E));
      CheckResult(E);
      Used += N;
      // Keeps at least one step free for the next read. After a first read of 1000 bytes, 31768
      // are free, so the stream grows to 65536; if 30000 more arrive, 34536 are free and it stays
      // as it is.
      if (S->GetSize() - Used < Step) S->SetSize(S->GetSize() + Step);
    }
    // Cuts off the unused tail, so that GetSize reports the bytes received.
    S->SetSize(Used);
  }
  S->SetPosition(0);
  // The stream passes to the body object here; until this point S frees it if a read throws. An
  // empty chunked body is kept too, and gives false with a non-null Body.
  FBody = new TQvBodyContent(S.release(), ContentType);
  Body = FBody;
  return FBody->GetSize() > 0;
}

Cardinal TQvHTTPServerResponseThread::WaitForEvents(Integer ATimeOut, const std::vector<HANDLE>& AHandles) {
  FDisconnectWaited = true;
  // The overlapped record is a member because the pending wait can outlast this call, for instance
  // after a timeout.
  FDisconnectOverlapped = TOVERLAPPED{};
  FDisconnectOverlapped.hEvent = FDisconnectEvent;
  const ULONG R = gApi.WaitForDisconnect(FReqQueue, FHTTP_REQUEST->ConnectionId, &FDisconnectOverlapped);
  // Any other result means no disconnect wait is pending, so there is nothing to wait on and the
  // caller gets 0xFFFFFFFF.
  if (R != ERROR_IO_PENDING) return 0xFFFFFFFFu;
  std::vector<HANDLE> All(AHandles);
  // The caller's handles stay in front, so their indexes hold in the result. With two handles, 2
  // means termination and 3 a disconnect.
  All.push_back(FTerminateEvent);
  All.push_back(FDisconnectEvent);
  return WaitForMultipleObjects(static_cast<ULONG>(All.size()), All.data(), false,
                                ATimeOut < 0 ? INFINITE_WAIT : static_cast<ULONG>(ATimeOut));
}

TQvHTTPAcceptedLanguages TQvHTTPServerResponseThread::GetAcceptedLanguages() {
  // The added comma closes the last entry, so the loop needs no special case for the end of the
  // text.
  const std::string Text = GetHeaderValue(HttpHeaderAcceptLanguage) + ",";
  std::vector<TQvHttpLanguage> Entries;
  bool Open = false;
  std::size_t Mark = 0, P = 0;
  // The first text becomes the language and the next the sublanguage: in "de-AT" the dash has
  // already stored "de", so "AT" lands in Sublanguage.
  auto Assign = [&](TQvHttpLanguage& E, const std::string& AText) {
    if (E.Sublanguage.empty()) {
      if (E.Language.empty()) E.Language = AText;
      else E.Sublanguage = AText;
    }
  };
  auto Close = [&]() {
    TQvHttpLanguage& E = Entries.back();
    E.LanguageIdent = QvGetLanguage(QvTrim(E.Language), QvTrim(E.Sublanguage), false);
    // A language that QvGetLanguage does not know is dropped and never reaches the result.
    if (!E.LanguageIdent) Entries.pop_back();
    Open = false;
  };
  while (P < Text.size()) {
    if (!Open) {
      Entries.emplace_back();
      Open = true;
    }
    Mark = P;
    while (P < Text.size() && Text[P] != ',' && Text[P] != '-' && Text[P] != ';') ++P;
    if (P >= Text.size()) break;
    const std::string Marked = QvTrim(Text.substr(Mark, P - Mark));
    TQvHttpLanguage& E = Entries.back();
    if (Text[P] == ',') {
      Assign(E, Marked);
      Close();
    } else if (Text[P] == '-') {
      E.Language = Marked;
    } else {
      // For "en;q=0.5" this stores "en", then the scan skips past the equals sign and reads "0.5"
      // up to the comma as the weight.
      Assign(E, Marked);
      while (P < Text.size() && Text[P] != '=') ++P;
      if (P < Text.size()) ++P;
      Mark = P;
      while (P < Text.size() && Text[P] != ',') ++P;
      E.Weight = QvStrToFloat(Text.substr(Mark, P - Mark));
      Close();
    }
    ++P;
  }
  if (Open && !Entries.empty() && !Entries.back().LanguageIdent) Entries.pop_back();
  // Highest weight first; the stable sort keeps entries of equal weight in the order the client
  // sent them.
  std::stable_sort(Entries.begin(), Entries.end(),
                   [](const TQvHttpLanguage& A, const TQvHttpLanguage& B) { return A.Weight > B.Weight; });
  TQvHTTPAcceptedLanguages R;
  for (const auto& E : Entries) R.push_back(E.LanguageIdent);
  // The result is never empty, so callers can take its first element without a check.
  if (R.empty()) R.push_back(LANGID_ENGLISH_US);
  return R;
}

Cardinal TQvHTTPServerResponseThread::SendHttpResponse(Cardinal AFlags, PHTTP_RESPONSE_V1 AResponse, Cardinal& BytesSent) {
  BytesSent = 0;
  // Set before the call, so even a failed send counts as an answer. The code is returned, not
  // thrown, and the caller has to check it.
  FAnswered = true;
  ULONG Sent = 0;
  const ULONG R = gApi.SendHttpResponse(FReqQueue, FHTTP_REQUEST->RequestId, AFlags, AResponse, nullptr, &Sent,
                                        nullptr, 0, nullptr, nullptr);
  BytesSent = Sent;
  return R;
}

// Sends body chunks for the same request id, in the usual order after SendHttpResponse has sent
// the headers. It leaves FAnswered alone and returns the API code unchecked.
Cardinal TQvHTTPServerResponseThread::SendHttpResponseEntityBody(Cardinal AFlags, Word AChunkCount,
                                                                 PHTTP_DATA_CHUNK AChunks, Cardinal& BytesSent) {
  BytesSent = 0;
  ULONG Sent = 0;
  const ULONG R = gApi.SendResponseEntityBody(FReqQueue, FHTTP_REQUEST->RequestId, AFlags, AChunkCount, AChunks, &Sent,
                                              nullptr, 0, nullptr, nullptr);
  BytesSent = Sent;
  return R;
}

}  // namespace qv
