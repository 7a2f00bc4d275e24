// The response object and the response pipeline: request record, security headers,
// credentials, handler, error pages, then the header block and the body (text, memory,
// stream or file) with ranges, deflate and keep-alive.
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/network/server/uQvHTTPServer_Impl.h"

#include "Components/common/uQvUtils.h"
#include "Platform/rtl/detail/HttpSyntax.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <typeinfo>

namespace qv {

// ===========================================================================
// Response object
// ===========================================================================
TQvHTTPServerResponse::TQvHTTPServerResponse(TQvCustomHTTPServer* AServer, PQvHTTPServerRequest ARequest)
    : FHTTPServer(AServer), FRequest(ARequest) {}

TQvHTTPServerResponse::~TQvHTTPServerResponse() { ReleaseAll(); }

// The buffer and the stream are freed only when FReleaseContent is set and the type matches, while
// an open file handle is closed in either case because it belongs to the response. Clearing the
// fields afterwards lets a second call find nothing to free. A buffer handed over for release must
// come from malloc, and a stream from new.
void TQvHTTPServerResponse::ReleaseAll() noexcept {
  if (FReleaseContent) {
    if (FResponseType == rtMemory && FResponseBuffer) std::free(FResponseBuffer);
    if (FResponseType == rtStream && FResponseStream) delete FResponseStream;
  }
  // Zero stands for no open file, so descriptor 0 cannot be kept here.
  if (FResponseFileHandle) ::close(static_cast<int>(FResponseFileHandle));
  FResponseFileHandle = 0;
  FResponseBuffer = nullptr;
  FResponseStream = nullptr;
}

void TQvHTTPServerResponse::SetResponseText(std::string_view AText) {
  // Text may replace text, but a buffer, stream or open file has to be dropped first through
  // SetResponseType, as ResetBody does before an error page is set.
  Assert(!FResponseStream && !FResponseBuffer && !FResponseFileHandle, "A response body is already set");
  FResponseType = rtText;
  FResponseText = AText;
  // The text is copied into the response, so no outside memory is left to release.
  FReleaseContent = false;
}

void TQvHTTPServerResponse::SetResponseBuffer(void* ABuffer) {
  // A memory body needs both this call and SetResponseBufSize. They may come in either order,
  // because each accepts rtText and switches the type to rtMemory.
  Assert(FResponseType == rtText || FResponseType == rtMemory, "The response is not a memory response");
  FResponseType = rtMemory;
  FResponseBuffer = ABuffer;
}

void TQvHTTPServerResponse::SetResponseBufSize(Cardinal ASize) {
  Assert(FResponseType == rtText || FResponseType == rtMemory, "The response is not a memory response");
  FResponseType = rtMemory;
  FResponseBufSize = ASize;
}

void TQvHTTPServerResponse::SetResponseStream(TStream* AStream) {
  // Only the pointer is stored here. Ownership is passed separately through
  // SetReleaseContent(true), as ParseSSI does right after this call.
  Assert(FResponseType == rtText || FResponseType == rtStream, "The response is not a stream response");
  FResponseType = rtStream;
  FResponseStream = AStream;
}

void TQvHTTPServerResponse::SetResponseFileName(std::string_view AFileName) {
  Assert(FResponseType == rtText || FResponseType == rtFile, "The response is not a file response");
  FResponseType = rtFile;
  FResponseFileName = AFileName;
  FReleaseContent = false;
  // The file is kept by name and opened only in SendResponse; a handle still open for an earlier
  // name is closed so that it cannot be taken for the new one.
  if (FResponseFileHandle) ::close(static_cast<int>(FResponseFileHandle));
  FResponseFileHandle = 0;
}

// A stream or buffer of a kind being left is released if owned and otherwise just forgotten, while
// one of the kind being entered is kept. The file name is not cleared, so DoOnResponse can still
// test its extension on a stream response.
void TQvHTTPServerResponse::SetResponseType(TQvHTTPServerResponseType AType) {
  if (AType != rtStream && FResponseStream) {
    if (FReleaseContent) delete FResponseStream;
    FResponseStream = nullptr;
  }
  if (AType != rtMemory && FResponseBuffer) {
    if (FReleaseContent) std::free(FResponseBuffer);
    FResponseBuffer = nullptr;
  }
  if (FResponseFileHandle) ::close(static_cast<int>(FResponseFileHandle));
  FResponseFileHandle = 0;
  if (AType != rtText) FResponseText.clear();
  FResponseType = AType;
}

void TQvHTTPServerResponse::AddUnknownHeader(std::string_view AName, std::string_view AValue) {
  // Names may repeat: DoOnResponse relies on this to send one Content-Security-Policy header per
  // directive.
  FUnknownHeaders.push_back({std::string(AName), std::string(AValue)});
}

void TQvHTTPServerResponse::AddCookie(std::string_view AName, std::string_view AValue) {
  for (auto& H : FUnknownHeaders) {
    if (H.Name == "Set-Cookie" && H.Value.starts_with(AName)) {
      H.Value = std::string(AName) + "=" + std::string(AValue);
      return;
    }
  }
  AddUnknownHeader("Set-Cookie", std::string(AName) + "=" + std::string(AValue));
}

// ===========================================================================
// Helpers
// ===========================================================================
namespace detail {
std::string HtmlEscape(std::string_view AText) {
  std::string R;
  R.reserve(AText.size());
  for (char C : AText) {
    // Each input character is looked at once, so the ampersand of a reference just written is not
    // escaped again. Single quotes pass unchanged, which means the result does not fit inside a
    // single-quoted attribute.
    switch (C) {
      case '&': R += "&amp;"; break;
      case '<': R += "&lt;"; break;
      case '>': R += "&gt;"; break;
      case '"': R += "&quot;"; break;
      default: R += C;
    }
  }
  return R;
}

std::string DeflateBytes(std::string_view ABytes) {
  // compressBound gives the largest size the result can take, so the buffer cannot run short.
  // compress2 then overwrites Len with the size really used, and the string is cut down to it.
  uLongf Len = compressBound(static_cast<uLong>(ABytes.size()));
  std::string Out(Len, '\0');
  if (compress2(reinterpret_cast<Bytef*>(Out.data()), &Len, reinterpret_cast<const Bytef*>(ABytes.data()),
                static_cast<uLong>(ABytes.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    throw EQvException("Compression failed", 0);
  Out.resize(Len);
  return Out;
}
}  // namespace detail

namespace {
constexpr std::string_view cPageHead =
    "<HTML><HEAD> <TITLE>Error</TITLE> <META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\"></HEAD><BODY><H1>";
constexpr std::string_view cPageTail = "</H1></BODY></HTML>";

std::string ClassNameOf(const std::exception& E) {
  // Classes derived from TObject report their own name; others fall back to the type name of the
  // C++ runtime, which may be mangled.
  if (const auto* O = dynamic_cast<const TObject*>(&E)) return O->ClassName();
  return typeid(E).name();
}

/// Whether the comma-separated coding list accepts deflate (q=0 refuses it).
bool AcceptsDeflate(const std::string& AList) {
  for (const auto& Part : QvTokenize(AList, ",")) {
    const std::string T = QvTrim(Part);
    const std::string Name = QvTrim(T.substr(0, T.find(';')));
    if (!QvSameText(Name, "deflate")) continue;
    const auto Q = T.find("q=");
    // The first deflate entry decides. For "gzip, deflate;q=0" the entry is "deflate;q=0", its
    // weight reads as 0 and the answer is false; with q=0.5, or with no weight, it is true. A "*"
    // entry does not count as deflate.
    return Q == std::string::npos || QvStrToFloat(T.substr(Q + 2), 1) > 0;
  }
  return false;
}

/// Drops what the response holds (a handler's body) so an error page takes its place.
void ResetBody(TQvHTTPServerResponse* R) {
  // Going through SetResponseType releases an owned stream or buffer and closes the file, which is
  // what the assertion in SetResponseText demands. Old text stays until the caller sets the new
  // page.
  R->SetResponseType(rtText);
}

Int64 ParseInt(std::string_view S, Int64 ADefault) {
  S = detail::HttpTrimValue(S);
  Int64 V = 0;
  auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  // The whole trimmed text has to be a non-negative number. " 12 " gives 12, whereas an empty
  // text, "12x", "-5" or a number too large for Int64 gives the default.
  if (S.empty() || Ec != std::errc() || P != S.data() + S.size() || V < 0) return ADefault;
  return V;
}
}  // namespace

detail::TQvByteRange detail::ParseByteRange(std::string_view ARange, UInt64 ATotal) {
  // Without "=" find returns npos, and npos + 1 wraps to 0, so the whole value is read as the
  // range.
  const std::string_view RangeText = TrimView(ARange.substr(std::min(ARange.find('=') + 1, ARange.size())));
  const auto Dash = RangeText.find('-');
  const std::string_view StartText = RangeText.substr(0, Dash);
  const std::string_view EndText = Dash == std::string_view::npos ? std::string_view() : RangeText.substr(Dash + 1);
  const auto Total = static_cast<Int64>(ATotal);
  Int64 Start = ParseInt(StartText, 0);
  // The default of -1 marks a missing or unreadable end. A list such as "0-1,5-6" has the end text
  // "1,5-6", which is unreadable, so it is answered as one range from 0 to the end of the body.
  Int64 End = ParseInt(EndText, -1);
  if (TrimView(StartText).empty() && End >= 0) {  // the last N bytes
    // "bytes=-3" on 100 bytes gives Start 97 and End 99. A count as large as the body or larger
    // starts at 0, and "-0" gives Start 100, which the next test reports as not satisfiable.
    Start = End >= Total ? 0 : Total - End;
    End = Total - 1;
  }
  TQvByteRange R;
  // An empty body ends here for any range, since even Start 0 is not below a total of 0.
  if (static_cast<UInt64>(Start) >= ATotal) {
    R.Satisfiable = false;
    R.ContentRange = "bytes */" + std::to_string(ATotal);
    return R;
  }
  if (End >= Total) End = Total - 1;
  R.Start = static_cast<UInt64>(Start);
  // Both ends are inclusive, hence the + 1: "10-19" of 100 has Length 10 and ToEnd false. "90-"
  // arrives with End -1 and takes the other branch, giving Length 10 and End 99. "90-200" was
  // clamped to 99 above and gives the same result.
  if (End >= Start) {
    R.Length = static_cast<UInt64>(End - Start + 1);
    R.ToEnd = End == Total - 1;
  } else {
    R.Length = ATotal - R.Start;
    End = Total - 1;
  }
  R.ContentRange = "bytes " + std::to_string(Start) + "-" + std::to_string(End) + "/" + std::to_string(ATotal);
  return R;
}

std::string TQvCustomHTTPServer::ErrorPage(int AStatus, std::string_view AMessage) {
  std::string R(cPageHead);
  // The message is escaped because it may hold text from the request. With an empty message the
  // heading reads, for example, "ERROR 404: ".
  R += "ERROR " + std::to_string(AStatus) + ": " + detail::HtmlEscape(AMessage);
  R += cPageTail;
  return R;
}

std::string TQvCustomHTTPServer::PlainErrorPage(std::string_view AText) {
  std::string R(cPageHead);
  R += detail::HtmlEscape(AText);
  R += cPageTail;
  return R;
}

// ===========================================================================
// The pipeline
// ===========================================================================
void TQvCustomHTTPServer::AnswerAuthFailure(TQvHTTPServerResponse* Resp, const EQvHTTPAuthenticationFailure& E) {
  const int Code = E.HTTPStatus().StatusCode;
  // The old body must go first, because a handler may have set a stream or buffer before it threw.
  ResetBody(Resp);
  Resp->SetStatusCode(Code);
  Resp->SetStatusDescription(HttpStatusMsg(Code));
  Resp->SetContentType("text/html");
  Resp->SetResponseText(PlainErrorPage(E.Message()));
  if (dynamic_cast<const EQvHTTPLogoff*>(&E)) {
    // SendResponse leaves the header out when its value is empty, so a logoff carries the status
    // without a new challenge.
    Resp->SetWwwAuthenticate("");
  } else if (E.AuthenticationType() == authBasic) {
    Resp->SetWwwAuthenticate(Format("Basic realm=\"%s\"", FAuthenticationRealm));
  } else {
    const std::string Nonce = CreateNonce(), Opaque = CreateNonce();
    // The nonce goes to IssueNonce before it is put into the challenge. The opaque value is made
    // the same way but is not passed on there.
    IssueNonce(Nonce);
    Resp->SetWwwAuthenticate(Format("Digest realm=\"%s\",qop=\"auth,auth-int\",nonce=\"%s\",opaque=\"%s\"",
                                    FAuthenticationRealm, Nonce, Opaque));
  }
}

// Failures from the credentials and the handler are turned into response state (a status, an error
// page or an empty content type) rather than leaving this method, so the tests at the end decide
// in one place whether SendResponse runs. The request and the response live only for this call, so
// a handler must not keep pointers to them.
void TQvCustomHTTPServer::DoOnResponse(TQvHTTPServerResponseThread* AResponseThread, const TQvHTTPServerOnResponse& AHandler) {
  PHTTP_REQUEST_V2 B = AResponseThread->FHTTP_REQUEST;
  TQvHTTPServerRequest Req;
  Req.HTTP_REQUEST = B;
  Req.HttpVerb = B->Verb;
  Req.UrlData = QvDecodeURL(B->CookedUrl.pFullUrl, B->CookedUrl.FullUrlLength, 65001);
  Req.Secure = QvSameText(Req.UrlData.Scheme, "https");
  Req.RemoteIp = detail::SockAddrText(B->Address.pRemoteAddress);
  using W = TQvHTTPServerResponseThread;
  // The callbacks are bound to the worker thread object and read from it on demand, so they hold
  // only as long as it does.
  Req.GetBody = {AResponseThread, &W::GetBody};
  Req.GetKnownHeaderValue = {AResponseThread, static_cast<std::string (W::*)(THTTP_HEADER_ID)>(&W::GetHeaderValue)};
  Req.GetUnknownHeaderValue = {AResponseThread, static_cast<std::string (W::*)(std::string_view)>(&W::GetHeaderValue)};
  Req.GetUnknownHeaderValueEx = {AResponseThread, &W::GetUnknownHeaderValue};
  Req.WaitForEvents = {AResponseThread, &W::WaitForEvents};
  Req.AuthTokenName = "X-Auth-Token";
  // Port 8080, for example, gives "X-Auth-Token-8080", while ports 80 and 443 keep the plain name.
  if (Req.UrlData.Port != 80 && Req.UrlData.Port != 443) Req.AuthTokenName += "-" + std::to_string(Req.UrlData.Port);
  detail::SetHTTPRequest(&Req);
  std::unique_ptr<TQvHTTPServerResponse> Resp(FResponseClass ? FResponseClass(this, &Req)
                                                             : new TQvHTTPServerResponse(this, &Req));
  detail::SetHTTPResponse(Resp.get());
  bool ReadLocked = false;
  // Declared after Resp, so it is destroyed first on every way out. It withdraws the published
  // pointer before the response is deleted, and gives up the read lock only after the response has
  // closed its file.
  struct TCleanup {
    std::unique_ptr<TQvHTTPServerResponse>& R;
    TMultiReadExclusiveWriteSynchronizer& L;
    bool& Locked;
    ~TCleanup() {
      detail::SetHTTPResponse(nullptr);
      R.reset();
      if (Locked) L.EndRead();
    }
  } Cleanup{Resp, FFileSystemLock, ReadLocked};

  // Security headers.
  if (FSSLModes.Contains(ssmDefaultSSL))
    Resp->AddUnknownHeader("Strict-Transport-Security", "max-age=31536000; includeSubDomains");
  {
    // The directive list is shared between requests, so it is read under its lock.
    TQvLockGuard G(FCSPDirectivesLock);
    for (int I = 0; I < FCSPDirectives.GetCount(); ++I)
      Resp->AddUnknownHeader("Content-Security-Policy", FCSPDirectives.Get(I));
  }

  // Credentials.
  bool Skip = false;
  // Only these two schemes are checked here, in any letter case. A request without credentials or
  // with another scheme still reaches the handler, which can demand a login by throwing
  // EQvHTTPAuthenticationFailure.
  const std::string Auth = AResponseThread->GetHeaderValue(HttpHeaderAuthorization);
  if ((Auth.size() >= 6 && QvSameText(Auth.substr(0, 6), "Basic ")) ||
      (Auth.size() >= 7 && QvSameText(Auth.substr(0, 7), "Digest "))) {
    try {
      DoAuthenticate(AResponseThread, Auth, &Req);
    } catch (const EQvHTTPConnection& E) {
      Resp->SetStatusCode(E.ErrorCode());
      // An empty content type is the signal for the end of DoOnResponse to send nothing, unless
      // the status is negative.
      Resp->SetContentType("");
      Skip = true;
    } catch (const EQvHTTPAuthenticationFailure& E) {
      Skip = true;
      AnswerAuthFailure(Resp.get(), E);
    } catch (const EQvHTTPException& E) {
      Skip = true;
      const int Code = E.HTTPStatus().StatusCode;
      ResetBody(Resp.get());
      Resp->SetStatusCode(Code);
      Resp->SetStatusDescription(HttpStatusMsg(Code));
      Resp->SetContentType("text/html");
      Resp->SetResponseText(ErrorPage(Code, E.Message()));
      // Retry-After counts in seconds, hence the division by 1000.
      if (Code == 429) Resp->AddUnknownHeader("Retry-After", std::to_string(TQvAuthMonitor::cIdleTime / 1000));
    }
  }

  // Handler.
  if (!Skip) {
    try {
      // A response already marked 429 does not reach the handler; the throw leads it through the
      // same error page as other HTTP exceptions.
      if (Resp->StatusCode() == 429) throw EQvHTTPException("Too many authentication attempts!", 429);
      if (AHandler) AHandler(this, &Req, Resp.get());
    } catch (const EQvHTTPConnection& E) {
      Resp->SetStatusCode(E.ErrorCode());
      Resp->SetContentType("");
    } catch (const EQvHTTPAuthenticationFailure& E) {
      AnswerAuthFailure(Resp.get(), E);
    } catch (const EQvHTTPException& E) {
      const int Code = E.HTTPStatus().StatusCode;
      ResetBody(Resp.get());
      Resp->SetStatusCode(Code);
      Resp->SetStatusDescription(HttpStatusMsg(Code));
      Resp->SetContentType("text/html");
      // Unlike the credentials step, the message of a handler's exception is left out of the page,
      // so the client sees only the status number in the heading.
      Resp->SetResponseText(ErrorPage(Code, ""));
    } catch (const std::exception& E) {
      // The client sees a generic page; the details go to the log.
      if (FLogger) FLogger->Error("%s: %s", ClassNameOf(E), std::string(E.what()));
      ResetBody(Resp.get());
      Resp->SetStatusCode(500);
      Resp->SetStatusDescription(HttpStatusMsg(500));
      Resp->SetContentType("text/html");
      Resp->SetResponseText(PlainErrorPage(HttpStatusMsg(500)));
    }
  }

  // A negative status cannot be sent as it is. The client gets a bare 500 carrying the response's
  // description as reason, and the connection is closed.
  if (Resp->StatusCode() < 0) {
    HTTP_RESPONSE_V1 R{};
    R.StatusCode = 500;
    R.pReason = Resp->StatusDescription().c_str();
    R.ReasonLength = static_cast<USHORT>(std::min<std::size_t>(Resp->StatusDescription().size(), 0xFFFF));
    Cardinal Sent = 0;
    AResponseThread->SendHttpResponse(HTTP_SEND_RESPONSE_FLAG_DISCONNECT, &R, Sent);
    return;
  }
  if (Resp->ResponseType() == rtFile) {
    FFileSystemLock.BeginRead();
    // The flag, not the response type, tells Cleanup to release the lock, because ParseSSI may
    // turn the file response into a stream or a text in the meantime. The lock is held until
    // sending is over.
    ReadLocked = true;
  }
  if ((Resp->ResponseType() == rtStream || Resp->ResponseType() == rtFile) &&
      (Resp->ResponseFileName().ends_with(".shtml") || Resp->ResponseFileName().ends_with(".htm")))
    ParseSSI(Resp.get());
  if (Resp->ContentType().empty() || AResponseThread->Terminated()) return;
  SendResponse(AResponseThread, Resp.get(), &Req);
}

// Fills one header block, sends it, then sends the body from its source. The block holds raw
// pointers into local strings and into Resp, so these must stay alive and unchanged until
// SendHttpResponse returns.
void TQvCustomHTTPServer::SendResponse(TQvHTTPServerResponseThread* AWorker, TQvHTTPServerResponse* Resp,
                                       PQvHTTPServerRequest ARequest) {
  PHTTP_REQUEST_V2 B = AWorker->FHTTP_REQUEST;
  HTTP_RESPONSE_V1 R{};
  R.StatusCode = static_cast<USHORT>(Resp->StatusCode() & 0xFFFF);
  std::string Reason = Resp->StatusDescription();
  std::vector<HTTP_UNKNOWN_HEADER> Unknown;
  std::vector<TQvHTTPHeaderPair> Extra;  // headers the pipeline adds (owned strings)
  auto Known = [&](int AId, const std::string& AValue) {
    // Lengths are 16-bit fields, so longer values are cut to 65535 bytes. The lambda stores the
    // address of AValue's text, which rules out passing a temporary.
    R.Headers.KnownHeaders[AId].RawValueLength = static_cast<USHORT>(std::min<std::size_t>(AValue.size(), 0xFFFF));
    R.Headers.KnownHeaders[AId].pRawValue = AValue.c_str();
  };
  const std::string& WwwAuth = Resp->WwwAuthenticate();
  if (!WwwAuth.empty()) Known(HttpHeaderWwwAuthenticate, WwwAuth);
  static const std::string cBytes = "bytes";
  if (Resp->ResponseType() == rtFile && Resp->PartialContent()) Known(HttpHeaderAcceptRanges, cBytes);
  const std::string ContentType = Resp->ContentType();
  Known(HttpHeaderContentType, ContentType);

  // Compression: only a deflate-encoded body carries the header.
  std::string Encoding = Resp->ContentEncoding();
  std::string Compressed;
  bool VaryEncoding = false;
  if (!Encoding.empty()) {
    if (Resp->ResponseType() == rtText && QvSameText(Encoding, "deflate")) {
      // Vary is sent even when the body stays plain, because the choice depended on
      // Accept-Encoding and a cache must keep the two forms apart.
      VaryEncoding = true;
      if (AcceptsDeflate(AWorker->GetHeaderValue(HttpHeaderAcceptEncoding)) && !Resp->ResponseText().empty())
        Compressed = detail::DeflateBytes(Resp->ResponseText());
      else
        Encoding.clear();
    }
    // An encoding other than deflate, or one on a body that is not text, is announced as set, and
    // the bytes go out unchanged.
    if (!Encoding.empty()) Known(HttpHeaderContentEncoding, Encoding);
  }
  if (VaryEncoding) Extra.push_back({"Vary", "Accept-Encoding"});

  // Connection.
  static const std::string cKeepAlive = "Keep-Alive";
  // A minor version other than 0, as in HTTP/1.1, keeps the connection open by default; an
  // HTTP/1.0 client has to ask for it.
  const bool KeepAlive =
      QvSameText(AWorker->GetHeaderValue(HttpHeaderKeepAlive), "Keep-Alive") || B->Version.MinorVersion != 0;
  if (KeepAlive) Known(HttpHeaderKeepAlive, cKeepAlive);
  const ULONG ConnFlags = KeepAlive ? 0 : HTTP_SEND_RESPONSE_FLAG_DISCONNECT;

  // Length and body source.
  const char* Data = nullptr;
  UInt64 Length = 0;
  std::string StreamCopy;
  int FileFd = -1;
  switch (Resp->ResponseType()) {
    case rtText:
      if (!Compressed.empty()) {
        Data = Compressed.data();
        Length = Compressed.size();
      } else {
        Data = Resp->ResponseText().data();
        Length = Resp->ResponseText().size();
      }
      break;
    case rtMemory:
      Data = static_cast<const char*>(Resp->ResponseBuffer());
      Length = Data ? Resp->ResponseBufSize() : 0;
      break;
    case rtStream:
      if (TStream* S = Resp->ResponseStream()) {
        // A memory stream is sent from its own memory without a copy, whatever its position. Other
        // streams are rewound and read whole into StreamCopy, which must outlive the sending.
        if (auto* M = dynamic_cast<TCustomMemoryStream*>(S)) {
          Data = static_cast<const char*>(M->Memory());
          Length = static_cast<UInt64>(M->GetSize());
        } else {
          const Int64 Size = S->GetSize();
          StreamCopy.resize(static_cast<std::size_t>(std::max<Int64>(Size, 0)));
          S->SetPosition(0);
          if (Size > 0) S->ReadBuffer(StreamCopy.data(), Size);
          Data = StreamCopy.data();
          Length = StreamCopy.size();
        }
      }
      break;
    case rtFile: {
      const Int64 Size = QvGetFileSize(Resp->ResponseFileName());
      Length = Size < 0 ? 0 : static_cast<UInt64>(Size);
      break;
    }
  }

  // Range (files only): one range of the file.
  UInt64 RangeStart = 0;
  bool ToEnd = true;
  bool Unsatisfiable = false;
  std::string ContentRange;
  const std::string RangeHeader = AWorker->GetHeaderValue(HttpHeaderRange);
  // A range is honoured only for a GET on a file response that allows partial content and has
  // succeeded so far, so an error status is not overwritten by 206.
  if (Resp->PartialContent() && B->Verb == HttpVerbGET && Resp->ResponseType() == rtFile && Resp->StatusCode() >= 200 &&
      Resp->StatusCode() <= 299 && !RangeHeader.empty()) {
    detail::TQvByteRange Range = detail::ParseByteRange(RangeHeader, Length);
    ContentRange = std::move(Range.ContentRange);
    if (!Range.Satisfiable) {
      Unsatisfiable = true;
      Length = 0;
      Resp->SetStatusCode(416);
      Resp->SetStatusDescription(HttpStatusMsg(416));
      // R received its status before the range was known, so it has to be changed along with Resp.
      R.StatusCode = 416;
    } else {
      RangeStart = Range.Start;
      Length = Range.Length;
      ToEnd = Range.ToEnd;
      Resp->SetStatusCode(206);
      R.StatusCode = 206;
      Reason = HttpStatusMsg(206);
    }
    Known(HttpHeaderContentRange, ContentRange);
  }
  if (Unsatisfiable) Reason = HttpStatusMsg(416);
  R.pReason = Reason.c_str();
  R.ReasonLength = static_cast<USHORT>(std::min<std::size_t>(Reason.size(), 0xFFFF));
  // Taken after the range step, so that it counts the bytes of the part: 10 for "bytes=10-19", 0
  // for a 416.
  const std::string LengthText = std::to_string(Length);
  Known(HttpHeaderContentLength, LengthText);

  // From here on neither header list may grow, since the entries point into their strings.
  for (const auto& H : Resp->UnknownHeaders())
    Unknown.push_back({static_cast<USHORT>(H.Name.size()), static_cast<USHORT>(std::min<std::size_t>(H.Value.size(), 0xFFFF)),
                       H.Name.c_str(), H.Value.c_str()});
  for (const auto& H : Extra)
    Unknown.push_back({static_cast<USHORT>(H.Name.size()), static_cast<USHORT>(H.Value.size()), H.Name.c_str(), H.Value.c_str()});
  R.Headers.UnknownHeaderCount = static_cast<USHORT>(Unknown.size());
  R.Headers.pUnknownHeaders = Unknown.empty() ? nullptr : Unknown.data();

  const bool Head = B->Verb == HttpVerbHEAD;
  Cardinal Sent = 0;
  // A HEAD request or a 416 ends with the headers, so the final connection flags go out now.
  // Otherwise MORE_DATA announces a body, and the last body call carries the final flags.
  const ULONG HeadFlags = Head || Unsatisfiable ? ConnFlags : HTTP_SEND_RESPONSE_FLAG_MORE_DATA;
  if (AWorker->SendHttpResponse(HeadFlags, &R, Sent) != NO_ERROR || Head || Unsatisfiable) return;

  if (Resp->ResponseType() == rtFile) {
    if (!Resp->ResponseFileName().empty() && Length != 0) {
      FileFd = ::open(Resp->ResponseFileName().c_str(), O_RDONLY | O_CLOEXEC);
      if (FileFd >= 0) {
        // The response takes over the descriptor, and ReleaseAll closes it when Cleanup destroys
        // the response.
        Resp->FResponseFileHandle = static_cast<std::uintptr_t>(FileFd);
        Resp->SetReleaseContent(true);
      }
    }
    HTTP_DATA_CHUNK C{};
    C.DataChunkType = HttpDataChunkFromFileHandle;
    C.FromFileHandle.ByteRange.StartingOffset = RangeStart;
    // The whole file, also when asked for as "bytes=0-", is sent up to its end. A later start or
    // an earlier end uses the exact Length.
    C.FromFileHandle.ByteRange.Length = ToEnd && RangeStart == 0 ? HTTP_BYTE_RANGE_TO_EOF : Length;
    C.FromFileHandle.FileHandle = static_cast<HANDLE>(FileFd);
    // An empty file is not opened, yet the call is still made with no chunk, because the headers
    // promised more data.
    AWorker->SendHttpResponseEntityBody(ConnFlags, FileFd >= 0 ? 1 : 0, &C, Sent);
    return;
  }
  // Memory bodies go out where they lie, in chunks of MaxChunkSize; a call carries at
  // most 65535 chunks, so very large bodies take several calls.
  const UInt64 ChunkSize = Resp->MaxChunkSize();
  std::vector<HTTP_DATA_CHUNK> Chunks;
  UInt64 Pos = 0;
  // The body runs at least once, so an empty body still gets a closing call with no chunks. 200000
  // bytes at a chunk size of 65536 give three full chunks and one of 3392, all in a single call.
  do {
    Chunks.clear();
    while (Pos < Length && Chunks.size() < 65535) {
      HTTP_DATA_CHUNK C{};
      C.DataChunkType = HttpDataChunkFromMemory;
      C.FromMemory.pBuffer = const_cast<char*>(Data + Pos);
      C.FromMemory.BufferLength = static_cast<ULONG>(std::min(ChunkSize, Length - Pos));
      Pos += C.FromMemory.BufferLength;
      Chunks.push_back(C);
    }
    const bool Last = Pos >= Length;
    if (AWorker->SendHttpResponseEntityBody(Last ? ConnFlags : HTTP_SEND_RESPONSE_FLAG_MORE_DATA,
                                            static_cast<Word>(Chunks.size()), Chunks.empty() ? nullptr : Chunks.data(),
                                            Sent) != NO_ERROR)
      return;
  } while (Pos < Length);
  (void)ARequest;
}

}  // namespace qv
