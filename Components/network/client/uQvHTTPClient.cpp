/*
 * Holds the part of the HTTP client that does not depend on a system API: header texts, time-outs,
 * the request flow and a cache of open connections. The header classes keep a set of assigned
 * fields beside the values; setters add to it, and what goes into a request is decided from it.
 * The Request overloads turn their body into a stream and meet in one method, which prepares the
 * request, sends it and checks the answer on demand. The connection cache owns its entries and
 * guards its list with a critical section, so a caller walking it by index must hold Lock
 * meanwhile. Text set for a header is checked for line breaks before it is stored, because a break
 * would start a new header line.
 */
#include "Components/network/client/uQvHTTPClient.h"

#include "Components/common/uQvStreams.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/detail/HttpSyntax.h"

#include <algorithm>

namespace qv {

// Indexed by TQvHTTPConnectionHeader, so the order must follow the enum: ctKeepAlive is 0, ctClose
// is 1.
const char* const QvHTTPConnectionHeader[2] = {"keep-alive", "close"};

namespace {
// Holds the lock for a scope and releases it on return and on an exception alike. Not copyable,
// since a copy would leave the section a second time.
struct TCriticalSectionGuard {
  explicit TCriticalSectionGuard(TCriticalSection& L) : FLock(L) { FLock.Enter(); }
  ~TCriticalSectionGuard() { FLock.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;
  TCriticalSection& FLock;
};
}  // namespace

namespace {
// Builds up to three lines: the failed call with its code, the API's message and the server's
// text; empty parts are left out. Sender "Open" with code 5 starts as: The call to "Open" failed
// with errorcode "5"!
std::string ClientApiMessage(std::string_view ASender, Cardinal AErrorCode, std::string_view AErrorMsg,
                             std::string_view AServerError) {
  const Integer Code = static_cast<Integer>(AErrorCode);
  std::string M = Format("The call to \"%s\" failed with errorcode \"%d\"!", std::string(ASender), Code);
  // A message that merely reads "Error 5" repeats the code already in the first line, so it is
  // dropped.
  if (!AErrorMsg.empty() && AErrorMsg != Format("Error %d", Code)) {
    M += "\r\n";
    M += AErrorMsg;
  }
  if (!AServerError.empty()) {
    M += "\r\n";
    M += AServerError;
  }
  return M;
}
}  // namespace

// The base receives the finished message, server text included; FServerError keeps that text
// separately, so a handler need not cut it out of the message.
EQvHTTPClientApiException::EQvHTTPClientApiException(std::string_view ASender, Cardinal AErrorCode,
                                                     std::string_view AErrorMsg, std::string_view AServerError)
    : EQvHTTPApiException(ASender, ClientApiMessage(ASender, AErrorCode, AErrorMsg, AServerError),
                          static_cast<int>(AErrorCode)),
      FServerError(AServerError) {}

// Raises before a bad text reaches a header. The name is cut at its first break, so the error
// message stays on one line: a name "X-A", CR LF, "X-B" is reported as "X-A". If only the value is
// bad, the whole name is shown.
void QvCheckHeaderText(std::string_view AName, std::string_view AValue) {
  if (detail::HttpHasLineBreak(AName) || detail::HttpHasLineBreak(AValue))
    throw EQvHTTPInvalidArgument(Format("The header \"%s\" contains a line break or NUL character!",
                                        std::string(AName.substr(0, detail::HttpFindLineBreak(AName)))));
}

// ---------------------------------------------------------------------------
// Time-outs
// ---------------------------------------------------------------------------
void TQvHTTPTimeOuts::AssignTo(TPersistent* Dest) {
  // The AssignTo methods here share this form: a destination of a known class is filled field by
  // field, and any other is left to the base class.
  if (auto* T = dynamic_cast<TQvHTTPTimeOuts*>(Dest)) {
    T->FConnectTimeOut = FConnectTimeOut;
    T->FSendTimeOut = FSendTimeOut;
    T->FReceiveTimeOut = FReceiveTimeOut;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Header list
// ---------------------------------------------------------------------------
TQvHTTPHeaderList::TQvHTTPHeaderList() : FHeaders(std::make_unique<TStringList>()) {}
TQvHTTPHeaderList::~TQvHTTPHeaderList() = default;

int TQvHTTPHeaderList::Count() const { return FHeaders->Count(); }

// Keeps one header as one string "Name: value". It does not look for an existing name, so repeated
// headers such as Set-Cookie stay as separate lines.
void TQvHTTPHeaderList::Add(std::string_view AName, std::string_view AValue) {
  QvCheckHeaderText(AName, AValue);
  std::string L(AName);
  L += ": ";
  L += AValue;
  FHeaders->Add(L);
}

void TQvHTTPHeaderList::Delete(int AIndex) { FHeaders->Delete(AIndex); }
void TQvHTTPHeaderList::Clear() { FHeaders->Clear(); }
std::string TQvHTTPHeaderList::GetLine(int AIndex) const { return FHeaders->Strings(AIndex); }

// The name ends at the first colon, so "Host: a:80" gives "Host" here and "a:80" from GetValue. A
// line without a colon, such as the status line "HTTP/1.1 200 OK", has an empty name, and GetValue
// returns it whole.
std::string TQvHTTPHeaderList::GetName(int AIndex) const {
  const std::string L = FHeaders->Strings(AIndex);
  const std::size_t C = L.find(':');
  return C == std::string::npos ? std::string() : Trim(std::string_view(L).substr(0, C));
}

std::string TQvHTTPHeaderList::GetValue(int AIndex) const {
  const std::string L = FHeaders->Strings(AIndex);
  const std::size_t C = L.find(':');
  return C == std::string::npos ? Trim(L) : Trim(std::string_view(L).substr(C + 1));
}

void TQvHTTPHeaderList::SetValue(int AIndex, std::string_view AValue) {
  const std::string N = GetName(AIndex);
  // The stored name is checked again along with the new value; on failure the old line remains.
  QvCheckHeaderText(N, AValue);
  FHeaders->Put(AIndex, N + ": " + std::string(AValue));
}

// Compares without regard to ASCII case and returns the first match, so of several headers with
// one name the later ones are reached by index only. Gives -1 when the name is absent.
int TQvHTTPHeaderList::IndexOfName(std::string_view AName) const {
  for (int I = 0; I < FHeaders->Count(); ++I)
    if (SameText(GetName(I), AName)) return I;
  return -1;
}

std::string TQvHTTPHeaderList::ValueOfName(std::string_view AName) const {
  const int I = IndexOfName(AName);
  // An absent header and one with nothing after its colon both give an empty text; IndexOfName
  // tells them apart.
  if (I < 0) return {};
  const std::string L = FHeaders->Strings(I);
  const std::size_t C = L.find(':');
  return C == std::string::npos ? std::string() : L.substr(C + 1);
}

std::string TQvHTTPHeaderList::GetText() const { return FHeaders->GetText(); }

// Takes a whole header block. Splitting happens in a temporary list, so that the lines can be
// trimmed and blank ones dropped, such as the empty line that ends a block.
void TQvHTTPHeaderList::SetText(std::string_view AText) {
  TStringList Lines;
  Lines.SetText(AText);
  FHeaders->Clear();
  for (int I = 0; I < Lines.Count(); ++I) {
    std::string L = QvTrim(Lines.Strings(I));
    // The split has already used up the line breaks, which leaves NUL as the character to look
    // for; QvCheckHeaderText then raises the usual error.
    if (L.find('\0') != std::string::npos) QvCheckHeaderText(L, {});
    if (!L.empty()) FHeaders->Add(L);
  }
}

void TQvHTTPHeaderList::AssignTo(TPersistent* Dest) {
  if (auto* L = dynamic_cast<TQvHTTPHeaderList*>(Dest)) {
    // Replaces the destination's lines, unlike the request headers' AssignTo, which adds to them.
    L->FHeaders->Assign(FHeaders.get());
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Cache-Control and range
// ---------------------------------------------------------------------------
void TQvHTTPCacheControl::SetAssignedValues(TQvHTTPCacheControlFields Value) {
  // A field taken out of the set returns to its default, so no old value comes back if it is
  // included again later. Including a field here keeps its present value: adding ccfMaxAge to a
  // fresh object makes AsString give "max-age=0".
  FAssignedValues = Value;
  if (!Value.Contains(ccfType)) FCacheControlType = ccPublic;
  if (!Value.Contains(ccfNoCache)) FNoCache = false;
  if (!Value.Contains(ccfNoStore)) FNoStore = false;
  if (!Value.Contains(ccfMaxAge)) FMaxAge = 0;
  if (!Value.Contains(ccfMaxStale)) FMaxStale = 0;
  if (!Value.Contains(ccfMinFresh)) FMinFresh = 0;
  if (!Value.Contains(ccfNoTransform)) FNoTransform = false;
  if (!Value.Contains(ccfOnlyIfCached)) FOnlyIfCached = false;
  if (!Value.Contains(ccfExtensions)) FExtensions.clear();
}

// These setters mark their field as assigned even when given the default. SetMaxAge(0) therefore
// produces "max-age=0", while SetNoCache(false) marks the field but adds no directive.
void TQvHTTPCacheControl::SetCacheControlType(TQvHTTPCacheControlType V) { FCacheControlType = V; FAssignedValues.Include(ccfType); }
void TQvHTTPCacheControl::SetNoCache(bool V) { FNoCache = V; FAssignedValues.Include(ccfNoCache); }
void TQvHTTPCacheControl::SetNoStore(bool V) { FNoStore = V; FAssignedValues.Include(ccfNoStore); }
void TQvHTTPCacheControl::SetMaxAge(Integer V) { FMaxAge = V; FAssignedValues.Include(ccfMaxAge); }
void TQvHTTPCacheControl::SetMaxStale(Integer V) { FMaxStale = V; FAssignedValues.Include(ccfMaxStale); }
void TQvHTTPCacheControl::SetMinFresh(Integer V) { FMinFresh = V; FAssignedValues.Include(ccfMinFresh); }
void TQvHTTPCacheControl::SetNoTransform(bool V) { FNoTransform = V; FAssignedValues.Include(ccfNoTransform); }
void TQvHTTPCacheControl::SetOnlyIfCached(bool V) { FOnlyIfCached = V; FAssignedValues.Include(ccfOnlyIfCached); }
void TQvHTTPCacheControl::SetExtensions(std::string_view V) {
  // Extensions go into the header word for word, so they are the one value here that needs the
  // line break check.
  QvCheckHeaderText("Cache-Control", V);
  FExtensions = V;
  FAssignedValues.Include(ccfExtensions);
}

// Each part is written with a leading ", " and the first one is cut off at the end. Public,
// no-store and a max-age of 60 build ", public, no-store, max-age=60" and return "public,
// no-store, max-age=60". Switches appear when assigned and true, numbers whenever assigned.
std::string TQvHTTPCacheControl::AsString() const {
  std::string R;
  const auto& A = FAssignedValues;
  if (A.Contains(ccfType)) R += FCacheControlType == ccPublic ? ", public" : ", private";
  if (A.Contains(ccfNoCache) && FNoCache) R += ", no-cache";
  if (A.Contains(ccfNoStore) && FNoStore) R += ", no-store";
  if (A.Contains(ccfMaxAge)) R += ", max-age=" + std::to_string(FMaxAge);
  if (A.Contains(ccfMaxStale)) R += ", max-stale=" + std::to_string(FMaxStale);
  if (A.Contains(ccfMinFresh)) R += ", min-fresh=" + std::to_string(FMinFresh);
  if (A.Contains(ccfNoTransform) && FNoTransform) R += ", no-transform";
  if (A.Contains(ccfOnlyIfCached) && FOnlyIfCached) R += ", only-if-cached";
  if (A.Contains(ccfExtensions) && !FExtensions.empty()) R += ", " + FExtensions;
  // With no part written, R is empty and substr(2) would throw, hence the size test.
  return R.size() >= 2 ? R.substr(2) : std::string();
}

void TQvHTTPCacheControl::AssignTo(TPersistent* Dest) {
  // Fields are copied directly because the setters would mark each one as assigned in the
  // destination; the copied set keeps unassigned fields unassigned.
  if (auto* C = dynamic_cast<TQvHTTPCacheControl*>(Dest)) {
    C->FAssignedValues = FAssignedValues;
    C->FCacheControlType = FCacheControlType;
    C->FNoCache = FNoCache;
    C->FNoStore = FNoStore;
    C->FMaxAge = FMaxAge;
    C->FMaxStale = FMaxStale;
    C->FMinFresh = FMinFresh;
    C->FNoTransform = FNoTransform;
    C->FOnlyIfCached = FOnlyIfCached;
    C->FExtensions = FExtensions;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// Which ends are set chooses the form. First 0 and last 499 give "bytes=0-499", the first 500
// bytes, as both positions are inclusive.
std::string TQvHTTPByteRange::AsString() const {
  if (FFirstByteSet && FLastByteSet) return "bytes=" + std::to_string(FFirstBytePos) + "-" + std::to_string(FLastBytePos);
  // An open end: 500 gives "bytes=500-", from that byte to the end.
  if (FFirstByteSet) return "bytes=" + std::to_string(FFirstBytePos) + "-";
  // With only the last position set, the number is a length counted from the end: 500 gives
  // "bytes=-500", the final 500 bytes.
  if (FLastByteSet) return "bytes=-" + std::to_string(FLastBytePos);
  // With neither end set, the range covers the whole resource.
  return "bytes=0-";
}

void TQvHTTPByteRange::AssignTo(TPersistent* Dest) {
  if (auto* R = dynamic_cast<TQvHTTPByteRange*>(Dest)) {
    // The two flags travel with the positions; without them AsString would ignore the copied
    // numbers.
    R->FLastBytePos = FLastBytePos;
    R->FLastByteSet = FLastByteSet;
    R->FFirstBytePos = FFirstBytePos;
    R->FFirstByteSet = FFirstByteSet;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Request headers
// ---------------------------------------------------------------------------
TQvHTTPRequestHeaders::TQvHTTPRequestHeaders()
    : FCustomHeaders(std::make_unique<TStringList>()), FCacheControl(std::make_unique<TQvHTTPCacheControl>()) {}
TQvHTTPRequestHeaders::~TQvHTTPRequestHeaders() = default;

// Common path of the text setters. The check comes first, so a rejected value leaves both the
// field and its assigned flag as they were. AName serves the error message only.
void TQvHTTPRequestHeaders::SetText(std::string& AField, TQvHTTPRequestHeaderField AFlag, std::string_view AName,
                                    std::string_view V) {
  QvCheckHeaderText(AName, V);
  AField = V;
  FAssignedValues.Include(AFlag);
}

// An empty text counts as assigned in these setters, yet ForEachStandard skips it, so no empty
// header is sent.
void TQvHTTPRequestHeaders::SetAccept(std::string_view V) { SetText(FAccept, rhfAccept, "Accept", V); }
void TQvHTTPRequestHeaders::SetAcceptCharset(std::string_view V) { SetText(FAcceptCharset, rhfAcceptCharset, "Accept-Charset", V); }
void TQvHTTPRequestHeaders::SetAcceptEncoding(std::string_view V) { SetText(FAcceptEncoding, rhfAcceptEncoding, "Accept-Encoding", V); }
void TQvHTTPRequestHeaders::SetAcceptLanguage(std::string_view V) { SetText(FAcceptLanguage, rhfAcceptLanguage, "Accept-Language", V); }
void TQvHTTPRequestHeaders::SetAcceptDatetime(std::string_view V) { SetText(FAcceptDatetime, rhfAcceptDatetime, "Accept-Datetime", V); }
void TQvHTTPRequestHeaders::SetCookie(std::string_view V) { SetText(FCookie, rhfCookie, "Cookie", V); }
void TQvHTTPRequestHeaders::SetExpect(std::string_view V) { SetText(FExpect, rhfExpect, "Expect", V); }
void TQvHTTPRequestHeaders::SetFrom(std::string_view V) { SetText(FFrom, rhfFrom, "From", V); }
void TQvHTTPRequestHeaders::SetOrigin(std::string_view V) { SetText(FOrigin, rhfOrigin, "Origin", V); }
void TQvHTTPRequestHeaders::SetPragma(std::string_view V) { SetText(FPragma, rhfPragma, "Pragma", V); }
void TQvHTTPRequestHeaders::SetReferer(std::string_view V) { SetText(FReferer, rhfReferer, "Referer", V); }
void TQvHTTPRequestHeaders::SetUserAgent(std::string_view V) { SetText(FUserAgent, rhfUserAgent, "User-Agent", V); }
// Negative numbers are accepted and marked as assigned, but ForEachStandard leaves them out.
void TQvHTTPRequestHeaders::SetMaxForwards(Integer V) { FMaxForwards = V; FAssignedValues.Include(rhfMaxForwards); }
void TQvHTTPRequestHeaders::SetConnection(TQvHTTPConnectionHeader V) { FConnection = V; FAssignedValues.Include(rhfConnection); }
// Copies into the owned object; the caller keeps V. GetAssignedValues of the request headers does
// not reflect it, as the cache control tracks its own fields.
void TQvHTTPRequestHeaders::SetCacheControl(TQvHTTPCacheControl* V) { FCacheControl->Assign(V); }
// The lines are not checked for line breaks here; that happens when AssignTo passes them to
// TQvHTTPHeaderList::Add.
void TQvHTTPRequestHeaders::SetCustomHeaders(TStrings* V) { FCustomHeaders->Assign(V); }

void TQvHTTPRequestHeaders::SetAssignedValues(TQvHTTPRequestHeaderFields Value) {
  // Clears what is no longer in the set, as in the cache control. The custom headers and the cache
  // control have no flag here and stay untouched.
  FAssignedValues = Value;
  auto Reset = [&](TQvHTTPRequestHeaderField F, std::string& S) {
    if (!Value.Contains(F)) S.clear();
  };
  // -1 means no limit was given; 0 is a real value and is sent.
  if (!Value.Contains(rhfMaxForwards)) FMaxForwards = -1;
  Reset(rhfAcceptEncoding, FAcceptEncoding);
  Reset(rhfPragma, FPragma);
  Reset(rhfReferer, FReferer);
  Reset(rhfUserAgent, FUserAgent);
  Reset(rhfAccept, FAccept);
  Reset(rhfAcceptLanguage, FAcceptLanguage);
  Reset(rhfAcceptCharset, FAcceptCharset);
  Reset(rhfExpect, FExpect);
  Reset(rhfCookie, FCookie);
  Reset(rhfFrom, FFrom);
  Reset(rhfAcceptDatetime, FAcceptDatetime);
  Reset(rhfOrigin, FOrigin);
  if (!Value.Contains(rhfConnection)) FConnection = ctKeepAlive;
}

// The standard fields in their fixed order, each only when assigned (and, for texts,
// not empty).
template <class F>
void TQvHTTPRequestHeaders::ForEachStandard(F&& AEmit) const {
  const auto& A = FAssignedValues;
  if (A.Contains(rhfMaxForwards) && FMaxForwards >= 0) AEmit("Max-Forwards", std::to_string(FMaxForwards));
  // Pairs each flag with its header name and a pointer to the field, so the texts are not copied.
  // The order of the rows is the order of output; a new text header needs a row here as well as a
  // Reset call and a line in AssignTo.
  const std::pair<TQvHTTPRequestHeaderField, std::pair<const char*, const std::string*>> Texts[] = {
      {rhfAcceptEncoding, {"Accept-Encoding", &FAcceptEncoding}},
      {rhfPragma, {"Pragma", &FPragma}},
      {rhfReferer, {"Referer", &FReferer}},
      {rhfUserAgent, {"User-Agent", &FUserAgent}},
      {rhfAccept, {"Accept", &FAccept}},
      {rhfAcceptLanguage, {"Accept-Language", &FAcceptLanguage}},
      {rhfAcceptCharset, {"Accept-Charset", &FAcceptCharset}},
      {rhfExpect, {"Expect", &FExpect}},
      {rhfCookie, {"Cookie", &FCookie}},
      {rhfFrom, {"From", &FFrom}},
      {rhfAcceptDatetime, {"Accept-Datetime", &FAcceptDatetime}},
      {rhfOrigin, {"Origin", &FOrigin}},
  };
  for (const auto& [Flag, NV] : Texts)
    if (A.Contains(Flag) && !NV.second->empty()) AEmit(NV.first, *NV.second);
  if (A.Contains(rhfConnection)) AEmit("Connection", QvHTTPConnectionHeader[FConnection]);
  // Depends on the cache control's own set of fields, since no request header flag stands for it.
  if (!FCacheControl->GetAssignedValues().IsEmpty()) AEmit("Cache-Control", FCacheControl->AsString());
}

// Custom headers go in first and the standard fields are then set by name, so a standard field
// wins over a custom one of the same name. What AStringList held before is lost.
void TQvHTTPRequestHeaders::GetHTTPHeaders(TStrings* AStringList) const {
  AStringList->Assign(FCustomHeaders.get());
  ForEachStandard([&](std::string_view N, const std::string& V) { AStringList->SetValue(N, V); });
}

void TQvHTTPRequestHeaders::AssignTo(TPersistent* Dest) {
  // For a header list the fields are added, not replaced: lines already there stay, and a name
  // present both as a standard and as a custom header appears twice. Custom headers come last.
  if (auto* L = dynamic_cast<TQvHTTPHeaderList*>(Dest)) {
    ForEachStandard([&](std::string_view N, const std::string& V) { L->Add(N, V); });
    for (int I = 0; I < FCustomHeaders->Count(); ++I)
      L->Add(FCustomHeaders->Names(I), FCustomHeaders->ValueFromIndex(I));
    return;
  }
  // For another object of this class everything is copied, including the flags, so unassigned
  // fields stay unassigned in the copy.
  if (auto* H = dynamic_cast<TQvHTTPRequestHeaders*>(Dest)) {
    H->FAssignedValues = FAssignedValues;
    H->FCustomHeaders->Assign(FCustomHeaders.get());
    H->FMaxForwards = FMaxForwards;
    H->FAcceptEncoding = FAcceptEncoding;
    H->FPragma = FPragma;
    H->FCacheControl->Assign(FCacheControl.get());
    H->FReferer = FReferer;
    H->FUserAgent = FUserAgent;
    H->FAccept = FAccept;
    H->FAcceptLanguage = FAcceptLanguage;
    H->FAcceptCharset = FAcceptCharset;
    H->FExpect = FExpect;
    H->FCookie = FCookie;
    H->FFrom = FFrom;
    H->FAcceptDatetime = FAcceptDatetime;
    H->FOrigin = FOrigin;
    H->FConnection = FConnection;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Client base
// ---------------------------------------------------------------------------
TQvHTTPOnGetOAuthAuthorizeForm QvOnGetOAuthAuthorizeForm;

// The client creates and owns its option objects. The property setters below copy into them, so a
// pointer obtained from a getter stays the same object for the client's lifetime.
TQvHTTPClientBase::TQvHTTPClientBase(TComponent* AOwner)
    : TComponent(AOwner), FRequestHeaders(std::make_unique<TQvHTTPRequestHeaders>()),
      FCredentials(std::make_unique<TQvCredentials>()), FProxyCredentials(std::make_unique<TQvCredentials>()),
      FTimeOuts(std::make_unique<TQvHTTPTimeOuts>()), FOAuth(std::make_unique<TQvOAuth>()) {}

TQvHTTPClientBase::~TQvHTTPClientBase() = default;

// Null is ignored and the present credentials are kept; SetProxyCredentials and SetOAuth do the
// same.
void TQvHTTPClientBase::SetCredentials(TQvCredentials* Value) {
  if (Value) FCredentials->Assign(Value);
}
void TQvHTTPClientBase::SetProxyCredentials(TQvCredentials* Value) {
  if (Value) FProxyCredentials->Assign(Value);
}
void TQvHTTPClientBase::SetOAuth(TQvOAuth* Value) {
  if (Value) FOAuth->Assign(Value);
}
void TQvHTTPClientBase::SetRequestHeaders(TQvHTTPRequestHeaders* Value) { FRequestHeaders->Assign(Value); }
void TQvHTTPClientBase::SetTimeOuts(TQvHTTPTimeOuts* Value) { FTimeOuts->Assign(Value); }

// The handler is one variable for the whole program, not one per client: setting it through one
// client changes it for the others too.
TQvHTTPOnGetOAuthAuthorizeForm TQvHTTPClientBase::GetOnGetOAuthAuthorizeForm() const {
  return QvOnGetOAuthAuthorizeForm;
}
void TQvHTTPClientBase::SetOnGetOAuthAuthorizeForm(TQvHTTPOnGetOAuthAuthorizeForm Value) {
  QvOnGetOAuthAuthorizeForm = std::move(Value);
}

// The Do methods call their handler when one is set and otherwise do nothing, so the code that
// raises events need not test for it.
void TQvHTTPClientBase::DoProgress(TStream* AData, Cardinal BytesRead, Cardinal TotalBytes) {
  if (FOnProgress) FOnProgress(this, AData, static_cast<Integer>(BytesRead), static_cast<Integer>(TotalBytes));
}
void TQvHTTPClientBase::DoOnRequest(const IRef<IQvHTTPRequest>& ARequest) {
  if (FOnRequest) FOnRequest(this, ARequest);
}
void TQvHTTPClientBase::DoOnRequestError(const IRef<IQvHTTPRequest>& ARequest, Cardinal AErrorCode) {
  if (FOnRequestError) FOnRequestError(this, ARequest, AErrorCode);
}
void TQvHTTPClientBase::DoOnResponse(const IRef<IQvHTTPResponse>& AResponse) {
  if (FOnResponse) FOnResponse(this, AResponse);
}

// The other Request overloads end up here. With ARaiseError false, CheckError is skipped and an
// error status comes back as a normal response, which the caller must inspect; failures raised
// while sending still pass through.
IRef<IQvHTTPResponse> TQvHTTPClientBase::Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, TStream* ABody,
                                                 std::string_view ABodyContentType, bool ARaiseError) {
  IRef<IQvHTTPRequestEx> R = PrepareRequest(AHTTPMethod, AURL, ABody, ABodyContentType);
  IRef<IQvHTTPResponse> Resp = R->SendRequest();
  if (ARaiseError) Resp->CheckError();
  return Resp;
}

IRef<IQvHTTPResponse> TQvHTTPClientBase::Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                 const UTF8String& ABody, std::string_view ABodyContentType,
                                                 bool ARaiseError) {
  TMemoryStream S;
  // An empty body still goes on as an empty stream, not as null, which is how the overload without
  // a body calls.
  if (!ABody.empty()) S.WriteBuffer(ABody.data(), static_cast<Int64>(ABody.size()));
  // Writing leaves the position at the end; without the rewind a reader starting there would find
  // no data.
  S.SetPosition(0);
  return Request(AHTTPMethod, AURL, &S, ABodyContentType, ARaiseError);
}

IRef<IQvHTTPResponse> TQvHTTPClientBase::RequestText(TQvHTTPMethod AHTTPMethod, std::string_view AURL,
                                                     std::string_view ABody, std::string_view ABodyContentType,
                                                     bool ARaiseError) {
  // 65001 is the Windows code page number of UTF-8, the encoding in which the text is sent.
  TQvStringStream S(65001, 16);
  S.WriteString(ABody);
  S.SetPosition(0);
  return Request(AHTTPMethod, AURL, &S, ABodyContentType, ARaiseError);
}

IRef<IQvHTTPResponse> TQvHTTPClientBase::Request(TQvHTTPMethod AHTTPMethod, std::string_view AURL, bool ARaiseError) {
  // The typed null selects the stream overload and means that there is no body.
  return Request(AHTTPMethod, AURL, static_cast<TStream*>(nullptr), {}, ARaiseError);
}

// Starts from the full range of methods and removes those the server does not list, so a server
// that says nothing is taken to accept them all. An error status does not raise, because
// CheckError is not called.
TQvHTTPMethods TQvHTTPClientBase::Options(std::string_view AURL, TStream* AOutput) {
  TQvHTTPMethods Result;
  for (int M = httpTRACE; M <= httpPATCH; ++M) Result.Include(static_cast<TQvHTTPMethod>(M));
  IRef<IQvHTTPRequestEx> R = PrepareRequest(httpOPTIONS, AURL, static_cast<TStream*>(nullptr), {});
  IRef<IQvHTTPResponse> Resp = R->SendRequest();
  if (AOutput) Resp->GetResponseData(AOutput);
  const Word Status = Resp->GetStatus().StatusCode;
  // A 404 is also used, since its headers can still name methods; for other statuses from 400 up
  // the headers are ignored and the full set is returned.
  if (Status == 404 || Status <= 399) {
    std::string List = Resp->GetHeaderValue("Allow");
    // Allow has precedence; the CORS header is read only when Allow is missing or empty.
    if (List.empty()) List = Resp->GetHeaderValue("Access-Control-Allow-Methods");
    if (!List.empty()) {
      // Upper case makes the search independent of how the server writes the names. With "get,
      // post", a method stays if its text occurs in "GET, POST".
      List = UpperCase(List);
      for (int M = httpTRACE; M <= httpPATCH; ++M)
        if (List.find(QvHTTPMethod[M]) == std::string::npos) Result.Exclude(static_cast<TQvHTTPMethod>(M));
    }
  }
  return Result;
}

// ---------------------------------------------------------------------------
// Request handle
// ---------------------------------------------------------------------------
TQvHTTPRequestHandle::~TQvHTTPRequestHandle() {
  // Only the base's part is left here; subclasses close their system handle in their
  // own destructor.
  if (FHandle) TQvHTTPRequestHandle::CloseHandle();
}

// EAbort is the RTL's silent exception, so using a closed request ends the operation as a cancel.
// With ARaiseIfClosed false, a closed handle is returned as null.
void* TQvHTTPRequestHandle::GetHandle(bool ARaiseIfClosed) {
  if (!FHandle && ARaiseIfClosed) throw EAbort("The handle has already been closed!");
  return FHandle;
}

// Only forgets the pointer. Releasing the system handle is up to the subclass, which needs the
// value before this runs.
void TQvHTTPRequestHandle::CloseHandle() { FHandle = nullptr; }

// ---------------------------------------------------------------------------
// Connection cache
// ---------------------------------------------------------------------------
TQvHTTPConnection::TQvHTTPConnection(const void* AClientId, void* AConnection, const TQvHTTPTimeOuts* ATimeOuts,
                                     std::string_view AScheme, std::string_view AHostName, Word APort)
    : FConnection(AConnection), FTimeOuts(std::make_unique<TQvHTTPTimeOuts>()), FHostName(AHostName),
      FClientId(AClientId), FScheme(AScheme), FPort(APort) {
  // The connection keeps its own copy of the time-outs, so later changes at the client do not
  // reach it; null leaves the defaults. The cast is needed because Assign takes a non-const
  // source, though AssignTo only reads from it.
  if (ATimeOuts) FTimeOuts->Assign(const_cast<TQvHTTPTimeOuts*>(ATimeOuts));
}

TQvHTTPConnection::~TQvHTTPConnection() = default;

// May be called repeatedly. The flag is set first, so CloseConnection runs once even if it raises
// or leads back here. The destructor does not close, so the owner must call this before deleting.
void TQvHTTPConnection::Close() {
  if (FClosed) return;
  FClosed = true;
  CloseConnection();
}

// Scheme and host ignore ASCII case, so "HTTPS" matches "https"; the port must be equal.
bool TQvHTTPConnection::SameOrigin(std::string_view AScheme, std::string_view AHostName, Word APort) const {
  return FPort == APort && SameText(FScheme, AScheme) && SameText(FHostName, AHostName);
}

// An empty factory is allowed: AddConnection then creates plain TQvHTTPConnection entries.
TQvHTTPConnections::TQvHTTPConnections(TQvHTTPConnectionFactory AFactory) : FFactory(std::move(AFactory)) {}

TQvHTTPConnections::~TQvHTTPConnections() { Clear(); }

// For callers that need several calls to see the same list. A Windows critical section can be
// entered again by the thread that holds it, so the methods that lock for themselves also work
// between Lock and Unlock.
void TQvHTTPConnections::Lock() { FCriticalSection.Enter(); }
void TQvHTTPConnections::Unlock() { FCriticalSection.Leave(); }

int TQvHTTPConnections::Count() {
  TCriticalSectionGuard G(FCriticalSection);
  return static_cast<int>(FCache.size());
}

// Takes no lock, as the index and the returned pointer would be stale once it was released. Hold
// Lock from Count until the connection is no longer needed.
TQvHTTPConnection* TQvHTTPConnections::GetConnection(int AIndex) const {
  if (AIndex < 0 || AIndex >= static_cast<int>(FCache.size())) throw EListError("List index out of bounds");
  return FCache[static_cast<std::size_t>(AIndex)];
}

// A connection belongs to one client and one origin, so two clients do not share one even for the
// same host. The result remains the cache's property and is valid until it is removed; null means
// none was found.
TQvHTTPConnection* TQvHTTPConnections::FindConnection(const void* AClientId, std::string_view AScheme,
                                                      std::string_view AHostName, Word APort) {
  TCriticalSectionGuard G(FCriticalSection);
  for (TQvHTTPConnection* C : FCache)
    if (C->ClientId() == AClientId && C->SameOrigin(AScheme, AHostName, APort)) return C;
  return nullptr;
}

TQvHTTPConnection* TQvHTTPConnections::AddConnection(const void* AClientId, void* AConnection,
                                                     const TQvHTTPTimeOuts* ATimeOuts, std::string_view AScheme,
                                                     std::string_view AHostName, Word APort) {
  TCriticalSectionGuard G(FCriticalSection);
  // Keeps the pair of client and origin unique, on which FindConnection relies when it returns the
  // first match. If this raises, no entry has taken AConnection and it stays with the caller.
  for (TQvHTTPConnection* C : FCache)
    if (C->ClientId() == AClientId && C->SameOrigin(AScheme, AHostName, APort))
      throw EListError("The client already has a connection in the list!");
  // The entry is held here until the list has it: should push_back throw, it is deleted rather
  // than leaked. Ownership passes to the cache with release.
  std::unique_ptr<TQvHTTPConnection> E(
      FFactory ? FFactory(AClientId, AConnection, ATimeOuts, AScheme, AHostName, APort)
               : new TQvHTTPConnection(AClientId, AConnection, ATimeOuts, AScheme, AHostName, APort));
  FCache.push_back(E.get());
  return E.release();
}

// For callers that hold the lock and pass a valid index. The entry leaves the list before it is
// closed, so an exception from Close cannot leave a half-closed connection to be found; Close must
// come before delete, as the destructor does not do it.
void TQvHTTPConnections::FreeAt(int AIndex) {
  TQvHTTPConnection* C = FCache[static_cast<std::size_t>(AIndex)];
  FCache.erase(FCache.begin() + AIndex);
  C->Close();
  delete C;
}

void TQvHTTPConnections::RemoveClient(const void* AClientId) {
  TCriticalSectionGuard G(FCriticalSection);
  // Runs backwards because erasing moves the later entries down: after removing index 1 of 3, the
  // old index 2 sits at 1 and has already been visited.
  for (int I = static_cast<int>(FCache.size()) - 1; I >= 0; --I)
    if (FCache[static_cast<std::size_t>(I)]->ClientId() == AClientId) FreeAt(I);
}

// Compares addresses without reading through the pointer, so a connection that is no longer in the
// list is ignored.
void TQvHTTPConnections::RemoveConnection(TQvHTTPConnection* AConnection) {
  TCriticalSectionGuard G(FCriticalSection);
  for (int I = static_cast<int>(FCache.size()) - 1; I >= 0; --I)
    if (FCache[static_cast<std::size_t>(I)] == AConnection) {
      FreeAt(I);
      return;
    }
}

void TQvHTTPConnections::Clear() {
  TCriticalSectionGuard G(FCriticalSection);
  // Freeing from the end means no remaining entry has to move.
  for (int I = static_cast<int>(FCache.size()) - 1; I >= 0; --I) FreeAt(I);
}

// ---------------------------------------------------------------------------
// Type information
// ---------------------------------------------------------------------------
static const TQvRegistration Registration([] {
  // Runs during static initialisation. The names stand in enum order, the same order that
  // QvHTTPConnectionHeader uses.
  QvRegisterEnum<TQvHTTPConnectionHeader>("uQvHTTPClient.TQvHTTPConnectionHeader", {"ctKeepAlive", "ctClose"});
  QvRegisterEnum<TQvHTTPCacheControlType>("uQvHTTPClient.TQvHTTPCacheControlType", {"ccPrivate", "ccPublic"});
  // Properties are bound to the getters and setters, not to the fields, so access through type
  // information follows the same rules as code.
  QvRegisterType<TQvHTTPTimeOuts>("uQvHTTPClient.TQvHTTPTimeOuts")
      .Parent<TPersistent>()
      .Property("ConnectTimeOut", &TQvHTTPTimeOuts::GetConnectTimeOut, &TQvHTTPTimeOuts::SetConnectTimeOut)
      .Property("SendTimeOut", &TQvHTTPTimeOuts::GetSendTimeOut, &TQvHTTPTimeOuts::SetSendTimeOut)
      .Property("ReceiveTimeOut", &TQvHTTPTimeOuts::GetReceiveTimeOut, &TQvHTTPTimeOuts::SetReceiveTimeOut)
      .Constructor<>();
  // Writing a property by name therefore marks it as assigned and checks Extensions for line
  // breaks. The set of assigned fields itself is not registered.
  QvRegisterType<TQvHTTPCacheControl>("uQvHTTPClient.TQvHTTPCacheControl")
      .Parent<TPersistent>()
      .Property("CacheControlType", &TQvHTTPCacheControl::GetCacheControlType, &TQvHTTPCacheControl::SetCacheControlType)
      .Property("NoCache", &TQvHTTPCacheControl::GetNoCache, &TQvHTTPCacheControl::SetNoCache)
      .Property("NoStore", &TQvHTTPCacheControl::GetNoStore, &TQvHTTPCacheControl::SetNoStore)
      .Property("MaxAge", &TQvHTTPCacheControl::GetMaxAge, &TQvHTTPCacheControl::SetMaxAge)
      .Property("MaxStale", &TQvHTTPCacheControl::GetMaxStale, &TQvHTTPCacheControl::SetMaxStale)
      .Property("MinFresh", &TQvHTTPCacheControl::GetMinFresh, &TQvHTTPCacheControl::SetMinFresh)
      .Property("NoTransform", &TQvHTTPCacheControl::GetNoTransform, &TQvHTTPCacheControl::SetNoTransform)
      .Property("OnlyIfCached", &TQvHTTPCacheControl::GetOnlyIfCached, &TQvHTTPCacheControl::SetOnlyIfCached)
      .Property("Extensions", &TQvHTTPCacheControl::GetExtensions, &TQvHTTPCacheControl::SetExtensions)
      .Constructor<>();
  // CacheControl and CustomHeaders are objects: writing them copies the contents into the owned
  // instance through their setters. A property added to the class needs an entry here to be
  // reachable by name.
  QvRegisterType<TQvHTTPRequestHeaders>("uQvHTTPClient.TQvHTTPRequestHeaders")
      .Parent<TPersistent>()
      .Property("Accept", &TQvHTTPRequestHeaders::GetAccept, &TQvHTTPRequestHeaders::SetAccept)
      .Property("AcceptCharset", &TQvHTTPRequestHeaders::GetAcceptCharset, &TQvHTTPRequestHeaders::SetAcceptCharset)
      .Property("AcceptEncoding", &TQvHTTPRequestHeaders::GetAcceptEncoding, &TQvHTTPRequestHeaders::SetAcceptEncoding)
      .Property("AcceptLanguage", &TQvHTTPRequestHeaders::GetAcceptLanguage, &TQvHTTPRequestHeaders::SetAcceptLanguage)
      .Property("AcceptDatetime", &TQvHTTPRequestHeaders::GetAcceptDatetime, &TQvHTTPRequestHeaders::SetAcceptDatetime)
      .Property("CacheControl", &TQvHTTPRequestHeaders::GetCacheControl, &TQvHTTPRequestHeaders::SetCacheControl)
      .Property("Connection", &TQvHTTPRequestHeaders::GetConnection, &TQvHTTPRequestHeaders::SetConnection)
      .Property("Cookie", &TQvHTTPRequestHeaders::GetCookie, &TQvHTTPRequestHeaders::SetCookie)
      .Property("Expect", &TQvHTTPRequestHeaders::GetExpect, &TQvHTTPRequestHeaders::SetExpect)
      .Property("From", &TQvHTTPRequestHeaders::GetFrom, &TQvHTTPRequestHeaders::SetFrom)
      .Property("MaxForwards", &TQvHTTPRequestHeaders::GetMaxForwards, &TQvHTTPRequestHeaders::SetMaxForwards)
      .Property("Origin", &TQvHTTPRequestHeaders::GetOrigin, &TQvHTTPRequestHeaders::SetOrigin)
      .Property("Pragma", &TQvHTTPRequestHeaders::GetPragma, &TQvHTTPRequestHeaders::SetPragma)
      .Property("Referer", &TQvHTTPRequestHeaders::GetReferer, &TQvHTTPRequestHeaders::SetReferer)
      .Property("UserAgent", &TQvHTTPRequestHeaders::GetUserAgent, &TQvHTTPRequestHeaders::SetUserAgent)
      .Property("CustomHeaders", &TQvHTTPRequestHeaders::GetCustomHeaders, &TQvHTTPRequestHeaders::SetCustomHeaders)
      .Constructor<>();
});

}  // namespace qv
