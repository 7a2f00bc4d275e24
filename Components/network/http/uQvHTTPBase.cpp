/*
 * Supplies the data side of HTTP: splitting URLs, storing cookies, and holding credentials and
 * OAuth2 settings. A URL is decoded into a TQvURLData; a cookie is built from that and the header
 * text and settles its domain, path and expiry in its constructor, so that the list can later
 * match it against the URL of another request. The cookie list guards its entries with one lock.
 * Token lifetimes are measured with QvGetTickCount64, whose source can be replaced. A static
 * object at the end registers the types for run-time type information.
 */
#include "Components/network/http/uQvHTTPBase.h"

#include "Components/common/uQvDateUtils.h"
#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvUtils.h"
#include "Platform/httpapi/HttpStatus.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SysUtils.h"

#include <arpa/inet.h>
#include <libpsl.h>

#include <atomic>
#include <charconv>
#include <chrono>

namespace qv {

// The order is that of the names registered for TQvHTTPMethod at the end of the file: "GET" and
// httpGET both stand at position 4. Keep the two lists in step.
const char* const QvHTTPMethod[9] = {"TRACE", "CONNECT", "OPTIONS", "HEAD", "GET",
                                     "DELETE", "POST", "PUT", "PATCH"};
const char* const QvHTTPVersion[2] = {"HTTP/1.0", "HTTP/1.1"};

// ---------------------------------------------------------------------------
// URL parser
// ---------------------------------------------------------------------------
namespace {

constexpr std::string_view cInvalidURL = "The provided URL is not a valid URL!";

// Internal signal of the parser. DecodeText catches it and turns it into EInvalidArgument, so
// callers see one kind of failure whatever part of the URL was bad.
struct TURLFailure {};

// A cursor over text it does not own, so the text must outlive the scanner. FP is public because
// ParseURL saves positions, jumps forward and rewinds.
class TURLScanner {
public:
  explicit TURLScanner(std::string_view S) : FS(S) {}
  // Returns a zero character at the end, which lets the parser compare and switch on the current
  // character without a bounds check.
  [[nodiscard]] char Cur() const noexcept { return FP < FS.size() ? FS[FP] : '\0'; }
  [[nodiscard]] bool AtEnd() const noexcept { return FP >= FS.size(); }
  // Stops on the found character without consuming it, or at the end when there is none. The
  // caller then looks at Cur() to learn which of the two happened.
  void SkipTo(std::string_view Set) noexcept {
    while (FP < FS.size() && Set.find(FS[FP]) == std::string_view::npos) ++FP;
  }
  // Stepping over the end is the "reading past the end" failure.
  void Step() {
    if (FP >= FS.size()) throw TURLFailure{};
    ++FP;
  }
  [[nodiscard]] std::string_view Text(std::size_t From, std::size_t To) const { return FS.substr(From, To - From); }
  std::size_t FP = 0;

private:
  std::string_view FS;
};

// The whole text must be a number up to 65535: "", "80a" and "70000" fail. "0" is accepted, and
// ParseURL then treats it like a missing port and fills in the scheme's default.
Word ParsePort(std::string_view S) {
  unsigned V = 0;
  auto [P, Ec] = std::from_chars(S.data(), S.data() + S.size(), V);
  if (S.empty() || Ec != std::errc() || P != S.data() + S.size() || V > 65535) throw TURLFailure{};
  return static_cast<Word>(V);
}

void ParseURL(std::string_view S, TQvURLData& D) {
  TURLScanner R(S);
  // 1. Scheme: only when the first "/" starts "//".
  R.SkipTo("/");
  // Text such as "host:8080/a//b" has no scheme, because its first slash is followed by "a". It is
  // read again from the start as http; the 80 set here is overwritten by the explicit 8080 in the
  // next step.
  if (R.AtEnd() || R.FP + 1 >= S.size() || S[R.FP + 1] != '/') {
    D.Scheme = "http";
    D.Port = 80;
    R.FP = 0;
  } else {
    // FP stands on the first slash, so the minus one drops the colon before it. With "//host/x" FP
    // is 0 and the scheme stays empty.
    D.Scheme = R.FP > 0 ? R.Text(0, R.FP - 1) : std::string_view();
    R.FP += 2;
  }
  // 2. Authority.
  std::size_t Mark = R.FP;
  R.SkipTo(":@/[?#");
  switch (R.Cur()) {
    case '/': case '?': case '#':
      D.Hostname = R.Text(Mark, R.FP);
      break;
    case ':': {
      const std::size_t Colon = R.FP;
      R.Step();
      const std::size_t Mark2 = R.FP;
      // After a colon the text may be a password or a port, and only the next delimiter tells
      // which. In "bob:pw@host" it is "@", so both parts are user information; in "host:8080/x" it
      // is "/", so the parts are host and port.
      R.SkipTo("@/[?#");
      if (R.Cur() == '@') {
        D.Username = R.Text(Mark, Colon);
        D.Password = R.Text(Mark2, R.FP);
        R.Step();
      } else {
        D.Hostname = R.Text(Mark, Colon);
        D.Port = ParsePort(R.Text(Mark2, R.FP));
      }
      break;
    }
    case '@':
      D.Username = R.Text(Mark, R.FP);
      R.Step();
      break;
    case '[':
      // An IPv6 address contains colons, so it is skipped as a unit up to "]". If the bracket is
      // never closed, Step throws. Hostname keeps the brackets, as in "[::1]", and IsIPLiteral
      // depends on that.
      R.SkipTo("]");
      R.Step();
      D.Hostname = R.Text(Mark, R.FP);
      break;
    default:
      // No delimiter was found, so the cursor is at the end and the remaining text is the host.
      // The later steps then see no port, path or query.
      D.Hostname = R.Text(Mark, S.size());
      R.FP = S.size();
      break;
  }
  // 3. Host after user information.
  if (D.Hostname.empty()) {
    Mark = R.FP;
    if (R.Cur() == '[') {
      R.SkipTo("]");
      R.Step();
    } else {
      R.SkipTo(":/?#");
    }
    D.Hostname = R.Text(Mark, R.FP);
  }
  // 4. Port.
  if (R.Cur() == ':') {
    // Reached after a bracketed host or after user information; for a plain "host:8080" the port
    // was already taken in step 2.
    R.Step();
    Mark = R.FP;
    R.SkipTo("/?#");
    D.Port = ParsePort(R.Text(Mark, R.FP));
  }
  // 5. Default port; the scheme is compared case-sensitively on purpose.
  if (D.Port == 0) {
    if (D.Scheme == "https") D.Port = 443;
    else if (D.Scheme == "http") D.Port = 80;
    else if (D.Scheme == "ftp") D.Port = 21;
    else if (D.Scheme == "sftp") D.Port = 115;
  }
  // 6. Path.
  int Dirs = 0;
  bool HasDocument = false;
  while (R.Cur() == '/') {
    R.Step();
    Mark = R.FP;
    R.SkipTo("/?#");
    if (R.Cur() == '/') {
      // Counting the segments, instead of testing SubPath for empty, preserves empty ones. For the
      // path "//a/x" the segments are "" and "a", SubPath becomes "/a" and FilePath is again
      // "//a/x".
      if (Dirs++ > 0) D.SubPath += '/';
      D.SubPath += R.Text(Mark, R.FP);
    } else {
      D.Document = R.Text(Mark, R.FP);
      HasDocument = true;
    }
  }
  // 7. File path.
  if (Dirs > 0) D.FilePath = "/" + D.SubPath + "/" + D.Document;
  else if (HasDocument) D.FilePath = "/" + D.Document;
  // 8. Query and fragment.
  if (R.Cur() == '?') {
    R.Step();
    Mark = R.FP;
    R.SkipTo("#");
    D.QueryString = R.Text(Mark, R.FP);
  }
  if (R.Cur() == '#') {
    R.Step();
    D.Fragment = R.Text(R.FP, S.size());
  }
  // 9. Origin: the port is left out only for these exact pairs ("ftps" on 115 is kept
  // as the system has it).
  D.Origin = D.Scheme + "://" + D.Hostname;
  const bool DefaultPort = (D.Port == 21 && D.Scheme == "ftp") || (D.Port == 80 && D.Scheme == "http") ||
                           (D.Port == 115 && D.Scheme == "ftps") || (D.Port == 443 && D.Scheme == "https");
  if (!DefaultPort) D.Origin += ":" + std::to_string(D.Port);
  // 10.
  D.DocumentUri = D.Origin + D.FilePath;
  // DocumentUri ends with the path, whereas Resource adds query and fragment: "/a/b/c.htm?x=1#top"
  // in the example above. An empty query leaves no trailing "?".
  D.Resource = D.FilePath;
  if (!D.QueryString.empty()) D.Resource += "?" + D.QueryString;
  if (!D.Fragment.empty()) D.Resource += "#" + D.Fragment;
}

TQvURLData DecodeText(std::string_view AURL) {
  TQvURLData D;
  // The result is built in a local, so a failure never hands out a half-filled record. URL is set
  // last and holds the text exactly as it was parsed.
  try {
    ParseURL(AURL, D);
  } catch (const TURLFailure&) {
    throw EInvalidArgument(std::string(cInvalidURL));
  }
  D.URL = AURL;
  return D;
}

}  // namespace

TQvURLData::TQvURLData(std::string_view AURL) {
  // An empty text simply leaves a default record here, whereas QvDecodeURL asserts on it.
  if (!AURL.empty()) *this = QvDecodeURL(AURL);
}

TQvURLData QvDecodeURL(std::string_view AURL) {
  Assert(!AURL.empty(), "The URL may not be empty");
  return DecodeText(AURL);
}

TQvURLData QvDecodeURL(const void* ABuffer, int ALength, Word ACodePage) {
  Assert(ALength >= 1 && ABuffer != nullptr, "The URL may not be empty");
  // The bytes are converted from ACodePage before parsing, so the URL field holds the converted
  // text and not the original bytes.
  const std::string Text =
      TQvEncoding::ConvertA(std::string_view(static_cast<const char*>(ABuffer), static_cast<std::size_t>(ALength)),
                            ACodePage);
  return DecodeText(Text);
}

void QvURLDecode(TStream* ASource, TStream* ADest) {
  // The source is read into memory as a whole before decoding, so size is bounded by memory. When
  // the result is empty nothing is written to ADest.
  const RawByteString Bytes = QvStreamToAnsiString(ASource, false, true, false, 65001, 65001);
  const std::string Decoded = QvURLDecode(std::string_view(Bytes), true);
  if (!Decoded.empty()) ADest->WriteBuffer(Decoded.data(), static_cast<std::int64_t>(Decoded.size()));
}

// ---------------------------------------------------------------------------
// Status texts
// ---------------------------------------------------------------------------
std::string HttpStatusMsg(Cardinal ACode) { return std::string(httpapi::HttpStatusText(ACode)); }

// ---------------------------------------------------------------------------
// Exceptions and credentials
// ---------------------------------------------------------------------------
TQvHTTPStatus EQvHTTPException::GetHTTPStatus() const {
  TQvHTTPStatus S;
  // A positive code is cut to its low 16 bits, so 404 stays 404 and a WinINet code such as 12002
  // is passed on as it is. Zero or a negative code becomes 500.
  S.StatusCode = ErrorCode() > 0 ? static_cast<Word>(ErrorCode() & 0xFFFF) : Word{500};
  S.StatusMsg = Message();
  return S;
}

void TQvCredentials::AssignTo(TPersistent* Dest) {
  // Copies the password as well as the name. A Dest of another class is left to the base class.
  if (auto* C = dynamic_cast<TQvCredentials*>(Dest)) {
    C->FUserName = FUserName;
    C->FPassword = FPassword;
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Cookies
// ---------------------------------------------------------------------------
namespace {

// ParseURL keeps the brackets of an IPv6 host, so the first character is enough to recognise one.
// Only dotted IPv4 needs parsing, and the copy gives inet_pton its terminating zero.
bool IsIPLiteral(std::string_view Host) {
  if (!Host.empty() && Host.front() == '[') return true;
  in_addr A4;
  const std::string H(Host);
  return inet_pton(AF_INET, H.c_str(), &A4) == 1;
}

// "Wdy, DD Mon YYYY HH:MM:SS GMT" with " " or "-" between the date parts; the zone is
// not read (always UTC). 0 when anything does not fit.
TDateTime ReadCookieDate(std::string_view S) {
  // The weekday before the comma is skipped unread. A result of 0 means "no expiry" to the cookie,
  // so a date that can't be read is treated as if it had not been sent.
  std::size_t P = S.find(',');
  if (P == std::string_view::npos) return 0.0;
  ++P;
  while (P < S.size() && S[P] == ' ') ++P;
  // Returns the text up to the next stop character and consumes exactly one stop. Two spaces in a
  // row therefore give an empty part, which Num rejects, as it does when the text ends early.
  auto Part = [&](std::string_view Stops) {
    const std::size_t B = P;
    while (P < S.size() && Stops.find(S[P]) == std::string_view::npos) ++P;
    std::string_view R = S.substr(B, P - B);
    if (P < S.size()) ++P;
    return R;
  };
  auto Num = [](std::string_view T, int& V) {
    auto [E, Ec] = std::from_chars(T.data(), T.data() + T.size(), V);
    return !T.empty() && Ec == std::errc() && E == T.data() + T.size();
  };
  int Day = 0, Year = 0, Hour = 0, Min = 0, Sec = 0;
  if (!Num(Part(" -"), Day)) return 0.0;
  const std::string Mon = UpperCase(Part(" -"));
  // The position gives the month: "MAR" is found at 6, and 6 / 3 + 1 = 3. The remainder test below
  // rejects hits across two names, such as "ANF" at 1.
  const std::size_t MPos = Mon.size() == 3 ? std::string_view("JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC").find(Mon)
                                           : std::string_view::npos;
  if (MPos == std::string_view::npos || MPos % 3 != 0) return 0.0;
  const int Month = static_cast<int>(MPos / 3) + 1;
  if (!Num(Part(" -"), Year)) return 0.0;
  if (Year < 100) Year += 2000;
  if (!Num(Part(":"), Hour) || !Num(Part(":"), Min) || !Num(Part(" "), Sec)) return 0.0;
  TDateTime R;
  // In the time parts "-" is not a stop, so "-1" can arrive here as a number. The ranges are
  // checked before the casts, because a negative value would turn into a large Word.
  if (Year < 1 || Year > 9999 || Hour < 0 || Min < 0 || Sec < 0 ||
      !TryEncodeDateTime(static_cast<Word>(Year), static_cast<Word>(Month), static_cast<Word>(Day),
                         static_cast<Word>(Hour), static_cast<Word>(Min), static_cast<Word>(Sec), 0, R))
    return 0.0;
  return R;
}

// The directory of the request path (RFC 6265 5.1.4).
std::string DefaultCookiePath(std::string_view FilePath) {
  // "/a/b/c.htm" gives "/a/b", and "/c.htm" gives "/". An empty path, from a URL without one, also
  // gives "/".
  if (FilePath.empty() || FilePath.front() != '/') return "/";
  const std::size_t Last = FilePath.rfind('/');
  if (Last == 0) return "/";
  return std::string(FilePath.substr(0, Last));
}

// The public-suffix list the system carries (the library's own copy when none is
// installed); loaded once.
bool IsPublicSuffix(const std::string& ADomain) {
  // The list stays loaded for the life of the process, and the initialisation of a local static is
  // thread-safe. If neither source yields a list, no domain counts as a public suffix.
  // PSL_TYPE_NO_STAR_RULE keeps unlisted single-label names, such as those of an internal network,
  // from counting as suffixes.
  static const psl_ctx_t* const Ctx = [] {
    const psl_ctx_t* C = psl_latest(nullptr);
    return C ? C : psl_builtin();
  }();
  return Ctx && psl_is_public_suffix2(Ctx, ADomain.c_str(), PSL_TYPE_ANY | PSL_TYPE_NO_STAR_RULE) != 0;
}

bool DomainMatch(std::string_view Host, std::string_view Domain) {
  if (Host == Domain) return true;
  return Host.size() > Domain.size() && Host.ends_with(Domain) && Host[Host.size() - Domain.size() - 1] == '.' &&
         !IsIPLiteral(Host);
}

// "/docs" covers "/docs/x" but not "/docsx". Once equality is ruled out and the prefix holds, the
// request path is longer, so the index below is in range.
bool PathMatch(std::string_view RequestPath, std::string_view CookiePath) {
  if (RequestPath == CookiePath) return true;
  if (!RequestPath.starts_with(CookiePath)) return false;
  return CookiePath.ends_with('/') || RequestPath[CookiePath.size()] == '/';
}

}  // namespace

TQvHTTPCookie::TQvHTTPCookie(const TQvURLData& AURLData, std::string_view ACookieData) : FURLData(AURLData) {
  // The added ";" is a sentinel: each piece now ends in one, so the inner loops can search without
  // a bounds check. Removing it would let them run past the end.
  const std::string Text = Trim(ACookieData) + ";";
  std::size_t P = 0;
  bool First = true;
  bool HasMaxAge = false;
  long long MaxAge = 0;
  while (P < Text.size()) {
    while (P < Text.size() && Text[P] == ' ') ++P;
    if (P >= Text.size()) break;
    const std::size_t B = P;
    while (Text[P] != '=' && Text[P] != ';') ++P;
    const std::string Name = Trim(std::string_view(Text).substr(B, P - B));
    if (Text[P] == '=') {
      ++P;
      const std::size_t VB = P;
      while (Text[P] != ';') ++P;
      // Only the first "=" separates; the value runs on to the ";", so "a=b=c" gives the name a
      // and the value "b=c".
      const std::string Value = Trim(std::string_view(Text).substr(VB, P - VB));
      if (First) {
        // The first pair is the cookie, whatever its name.
        FName = Name;
        FValue = Value;
      } else if (SameText(Name, "Path")) {
        FPath = Value;
      } else if (SameText(Name, "Domain")) {
        FDomain = Value;
      } else if (SameText(Name, "Expires")) {
        FExpiresUTC = ReadCookieDate(Value);
      } else if (SameText(Name, "Max-Age")) {
        long long V = 0;
        auto [E, Ec] = std::from_chars(Value.data(), Value.data() + Value.size(), V);
        // The whole value must be a number. Something like "10x" is ignored, and an Expires
        // attribute then still counts.
        if (!Value.empty() && Ec == std::errc() && E == Value.data() + Value.size()) {
          HasMaxAge = true;
          MaxAge = V;
        }
      }
      // Other attributes (SameSite, ...) are ignored.
    } else if (!First) {
      // Flags have no "=". If the very first piece has none, it is skipped, FName stays empty and
      // the cookie list drops the cookie.
      if (SameText(Name, "Secure")) FSecure = true;
      else if (SameText(Name, "HttpOnly")) FHttpOnly = true;
    }
    First = false;
    ++P;  // the ";"
  }
  // Settled after the loop because the attributes may come in any order. The value 1.0 is a day
  // long past but still above 0, which would mean "no expiry". A TDateTime counts days, so a
  // Max-Age of 43200 seconds adds 0.5.
  if (HasMaxAge) {
    // Max-Age decides over Expires; 0 or less means "expired now".
    FExpiresUTC = MaxAge <= 0 ? TDateTime(1.0) : TDateTime(NowUTC() + static_cast<double>(MaxAge) / 86400.0);
  }
  if (FExpiresUTC > 0) FExpires = QvUTCToLocal(FExpiresUTC);

  const std::string Host = LowerCase(FURLData.Hostname);
  std::string_view Dom = FDomain;
  while (!Dom.empty() && Dom.front() == '.') Dom.remove_prefix(1);
  // Leading dots were removed, so ".shop.test" and "shop.test" are the same domain, and a value of
  // nothing but dots counts as no Domain at all.
  if (Dom.empty()) {
    FMatchDomain = Host;
  } else {
    FMatchDomain = LowerCase(Dom);
    // A server may name its own host or a parent domain of it, not a sibling or a subdomain. The
    // constructor only records the verdict; TQvHTTPCookieList::Add acts on it.
    FDomainAllowed = !Host.empty() && (Host == FMatchDomain || (DomainMatch(Host, FMatchDomain)));
    // A public suffix as Domain would reach every site under it: refused, unless it is
    // the host itself, whose cookie then stays host-only.
    FHostOnly = false;
    if (FDomainAllowed && !IsIPLiteral(Host) && IsPublicSuffix(FMatchDomain)) {
      if (Host == FMatchDomain)
        FHostOnly = true;
      else
        FDomainAllowed = false;
    }
  }
  // A Path that does not begin with "/" is ignored in favour of the directory of the URL that set
  // the cookie.
  FMatchPath = !FPath.empty() && FPath.front() == '/' ? FPath : DefaultCookiePath(FURLData.FilePath);
}

bool TQvHTTPCookie::IsExpired(TDateTime ANowUTC) const noexcept {
  // Zero means a cookie without an expiry, which never expires here.
  return FExpiresUTC.Value > 0 && FExpiresUTC.Value < ANowUTC.Value;
}

bool TQvHTTPCookie::Matches(const TQvURLData& AURLData) const {
  // A cookie set from a URL without a host has an empty domain and must match nothing.
  if (FMatchDomain.empty()) return false;
  const std::string Host = LowerCase(AURLData.Hostname);
  if (FHostOnly ? Host != FMatchDomain : !DomainMatch(Host, FMatchDomain)) return false;
  // A URL without a path is a request for "/", and without this a cookie whose path is "/" would
  // not match it.
  const std::string_view ReqPath = AURLData.FilePath.empty() ? std::string_view("/") : AURLData.FilePath;
  if (!PathMatch(ReqPath, FMatchPath)) return false;
  if (FSecure && !SameText(AURLData.Scheme, "https")) return false;
  return true;
}

// The list owns its cookies: Add hands them over with release(), and Delete and Clear dispose of
// them.
TQvHTTPCookieList::TQvHTTPCookieList() : FCookies(true) {}

TQvHTTPCookieList::~TQvHTTPCookieList() { Clear(); }

void TQvHTTPCookieList::Add(const TQvURLData& AURLData, std::string_view ACookieData) {
  // Parsed before the lock is taken, so neither date parsing nor the suffix lookup holds up other
  // threads.
  auto Cookie = std::make_unique<TQvHTTPCookie>(AURLData, ACookieData);
  if (Cookie->Name().empty() || !Cookie->DomainAllowed()) return;
  const bool HostOnly = Cookie->HostOnly();
  TQvLockGuard L(FCriticalSesion);
  for (int I = FCookies.Count() - 1; I >= 0; --I) {
    const TQvHTTPCookie* C = FCookies[I];
    const bool CHostOnly = C->HostOnly();
    // Name, domain, host-only state and path together identify a cookie. Add removes the old one
    // before storing the new, so at most one can match and the loop may stop. The removal must
    // come before the test for an empty or expired cookie, since that is how a server deletes one.
    if (C->Name() == Cookie->Name() && C->MatchDomain() == Cookie->MatchDomain() && CHostOnly == HostOnly &&
        C->MatchPath() == Cookie->MatchPath()) {
      FCookies.Delete(I);
      break;
    }
  }
  // An empty value or an expiry in the past deletes the cookie.
  if (!Cookie->Value().empty() && !Cookie->IsExpired(NowUTC())) FCookies.Add(Cookie.release());
}

void TQvHTTPCookieList::GetCookies(const TQvURLData& AURLData, const TQvHTTPAddCookie& AAddCookieProc) {
  TQvLockGuard L(FCriticalSesion);
  const TDateTime Now = NowUTC();
  // Runs backwards so that Delete does not shift entries still to be visited; the most recently
  // added cookies are therefore reported first. Expired cookies are removed only if they match
  // this URL.
  for (int I = FCookies.Count() - 1; I >= 0; --I) {
    const TQvHTTPCookie* C = FCookies[I];
    if (!C->Matches(AURLData)) continue;
    if (C->IsExpired(Now)) {
      FCookies.Delete(I);
      continue;
    }
    // The callback runs while the lock is held, so it should be short. Copy the name and value if
    // they are needed later, because the cookie may be deleted once the lock is released.
    if (AAddCookieProc) AAddCookieProc(C->Name(), C->Value());
  }
}

void TQvHTTPCookieList::Clear() {
  TQvLockGuard L(FCriticalSesion);
  FCookies.Clear();
}

int TQvHTTPCookieList::Count() {
  // Expired cookies that no matching request has removed yet are included.
  TQvLockGuard L(FCriticalSesion);
  return FCookies.Count();
}

// ---------------------------------------------------------------------------
// OAuth2 settings
// ---------------------------------------------------------------------------
namespace {
// Null selects the steady clock. It is atomic so that the source can be changed while other
// threads read the time.
std::atomic<std::uint64_t (*)()> GTickSource{nullptr};
}

std::uint64_t QvGetTickCount64() {
  if (auto* S = GTickSource.load(std::memory_order_acquire)) return S();
  // The steady clock does not follow changes of the system time, so setting the clock can neither
  // expire a token nor prolong it. The value has no fixed origin; only differences mean anything.
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// Passing nullptr restores the steady clock. Tokens made earlier keep a deadline on the old
// source's scale, so switch before creating them.
void QvSetTickCountSource(std::uint64_t (*ASource)()) { GTickSource.store(ASource, std::memory_order_release); }

// Seconds become a deadline in milliseconds: 3600 adds 3600000. The cast comes before the
// multiplication because 32 bits would overflow above 4294967 seconds.
TQvOAuthAccessToken::TQvOAuthAccessToken(std::string_view AToken, Cardinal AExpiresIn)
    : FToken(AToken), FExpiresOn(QvGetTickCount64() + static_cast<std::uint64_t>(AExpiresIn) * 1000u) {}

bool TQvOAuthAccessToken::GetExpired() const {
  // ">=": a lifetime of 0 seconds is expired at once, also within the same millisecond.
  return FToken.empty() || QvGetTickCount64() >= FExpiresOn;
}

TQvOAuth::TQvOAuth() : FParamNames(std::make_unique<TStringList>()), FSuccessMessage(std::make_unique<TStringList>()) {
  FSuccessMessage->SetText("Successfully authenticated.<br/>You can close this window.");
}

TQvOAuth::~TQvOAuth() = default;

// Copies the lines; the caller keeps its own list.
void TQvOAuth::SetSuccessMessage(TStringList* Value) { FSuccessMessage->Assign(Value); }

std::string TQvOAuth::GetParamAlias(std::string_view AName) const {
  // Aliases are kept as name and value pairs. A parameter without an alias goes by its own name,
  // so callers need no separate test.
  const int I = FParamNames->IndexOfName(AName);
  if (I < 0) return std::string(AName);
  return FParamNames->ValueFromIndex(I);
}

void TQvOAuth::SetParamAlias(std::string_view AName, std::string_view Value) {
  const int I = FParamNames->IndexOfName(AName);
  // An empty value removes the alias, after which GetParamAlias returns the original name again.
  // Removing one that does not exist has no effect.
  if (Value.empty()) {
    if (I >= 0) FParamNames->Delete(I);
  } else if (I >= 0) {
    FParamNames->SetValueFromIndex(I, Value);
  } else {
    FParamNames->AddPair(AName, Value);
  }
}

void TQvOAuth::SetAccessToken(std::string_view AAccessToken, Cardinal AExpiresIn) {
  // The lifetime starts now, not when the server issued the token, so call this as soon as the
  // response arrives.
  FAccessToken = TQvOAuthAccessToken(AAccessToken, AExpiresIn);
}

void TQvOAuth::AssignTo(TPersistent* Dest) {
  if (auto* O = dynamic_cast<TQvOAuth*>(Dest)) {
    O->FAppID = FAppID;
    O->FClientSecret = FClientSecret;
    O->FRedirectURI = FRedirectURI;
    O->FAuthEndpoint = FAuthEndpoint;
    O->FTokenEndpoint = FTokenEndpoint;
    O->FGrantType = FGrantType;
    O->FScope = FScope;
    // The token is copied with its deadline, so the copy expires at the same moment as the
    // original.
    O->FAccessToken = FAccessToken;
    // Each object owns its lists, so the contents are copied and not the pointers.
    O->FParamNames->Assign(FParamNames.get());
    O->FSuccessMessage->Assign(FSuccessMessage.get());
    return;
  }
  TPersistent::AssignTo(Dest);
}

// ---------------------------------------------------------------------------
// Type information: secrets (password, client secret, token) stay unpublished, so a
// serializer walk of an owner never writes them.
// ---------------------------------------------------------------------------
static const TQvRegistration Registration([] {
  // Runs during static initialisation. Enumeration names are given by position, so each list must
  // follow the order of its enumeration.
  QvRegisterEnum<TQvHTTPVersion>("uQvHTTPBase.TQvHTTPVersion", {"HTTP1_0", "HTTP1_1"});
  QvRegisterEnum<TQvHTTPMethod>("uQvHTTPBase.TQvHTTPMethod", {"httpTRACE", "httpCONNECT", "httpOPTIONS", "httpHEAD",
                                                              "httpGET", "httpDELETE", "httpPOST", "httpPUT",
                                                              "httpPATCH"});
  QvRegisterEnum<TQvHTTPAuthentication>("uQvHTTPBase.TQvHTTPAuthentication",
                                        {"authNone", "authBasic", "authDigest", "authNTLM", "authNEGIOTIATE",
                                         "authPassport", "authOAuth2", "authOther"});
  QvRegisterEnum<TQvHTTRedirectPolicy>("uQvHTTPBase.TQvHTTRedirectPolicy",
                                       {"rdpNever", "rdpDisallowHttpsToHttp", "rdpAlways"});
  QvRegisterEnum<TQvOAuthGrantType>("uQvHTTPBase.TQvOAuthGrantType",
                                    {"oagtImplicit", "oagtAuthorize", "oagtPassword", "oagtClientCredentials"});
  QvRegisterType<TQvCredentials>("uQvHTTPBase.TQvCredentials")
      .Parent<TPersistent>()
      .Property("UserName", &TQvCredentials::GetUserName, &TQvCredentials::SetUserName)
      .Property("Password", &TQvCredentials::GetPassword, &TQvCredentials::SetPassword, mvPublic)
      .Constructor<>();
  // The access token and the parameter aliases have no property here, so code that walks the
  // properties does not see them; AssignTo does copy them.
  QvRegisterType<TQvOAuth>("uQvHTTPBase.TQvOAuth")
      .Parent<TPersistent>()
      .Property("AppID", &TQvOAuth::GetAppID, &TQvOAuth::SetAppID)
      .Property("ClientSecret", &TQvOAuth::GetClientSecret, &TQvOAuth::SetClientSecret, mvPublic)
      .Property("RedirectURI", &TQvOAuth::GetRedirectURI, &TQvOAuth::SetRedirectURI)
      .Property("AuthEndpoint", &TQvOAuth::GetAuthEndpoint, &TQvOAuth::SetAuthEndpoint)
      .Property("TokenEndpoint", &TQvOAuth::GetTokenEndpoint, &TQvOAuth::SetTokenEndpoint)
      .Property("GrantType", &TQvOAuth::GetGrantType, &TQvOAuth::SetGrantType)
      .Property("Scope", &TQvOAuth::GetScope, &TQvOAuth::SetScope)
      .Property("SuccessMessage", &TQvOAuth::GetSuccessMessage, &TQvOAuth::SetSuccessMessage)
      .Constructor<>();
});

}  // namespace qv
