/*
 * Turns raw connection bytes into a checked request head, a decoded body and a normalized URL, and
 * maps each refusal to a status and a reason. A head parser is fed the same growing buffer until
 * it finds the empty line, then splits and checks the whole head in one pass. The framing it
 * settles on, chunked or a length, is what the body decoder is started with, and that decoder
 * keeps its state between feeds so input may be cut anywhere. Cooking the URL is a separate step
 * that needs the parsed target and Host field. The outcome table is indexed by enumeration value,
 * so its order is part of the contract.
 */
#include "Platform/httpapi/HttpParser.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/detail/DotSegments.h"
#include "Platform/rtl/detail/HttpSyntax.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <iterator>

namespace qv::httpapi {

namespace {

using detail::HttpIsToken;
using detail::HttpIsTokenChar;
using detail::HttpTrimValue;
using O = THttpOutcome;

struct TOutcomeInfo {
  THttpOutcome Outcome;
  USHORT Status;
  const char* Reason;
};
// In the order of the enumeration (checked below).
constexpr TOutcomeInfo cOutcomes[] = {
    {O::More, 0, "more"},
    {O::Done, 0, "done"},
    {O::BlankLinesTooLong, 400, "blank lines before the request line past the request line limit"},
    {O::RequestLineTooLong, 414, "request line too long"},
    {O::BadRequestLine, 400, "request line is not method, target and version"},
    {O::BadMethod, 400, "method is not a token"},
    {O::BadTarget, 400, "request target holds a control character"},
    {O::BadVersion, 400, "invalid HTTP version"},
    {O::VersionNotSupported, 505, "HTTP major version other than 1"},
    {O::HeaderTooLarge, 431, "header block too large"},
    {O::FoldedHeader, 400, "folded header line"},
    {O::HeaderWithoutColon, 400, "header line without a colon"},
    {O::BadHeaderName, 400, "header name is not a token"},
    {O::BadHeaderValue, 400, "header value holds a control character"},
    {O::TooManyHeaders, 431, "too many header fields"},
    {O::HeaderFieldTooLong, 431, "header name or value past 65535 bytes"},
    {O::BadContentLength, 400, "invalid Content-Length"},
    {O::ConflictingContentLength, 400, "Content-Length fields that differ"},
    {O::RepeatedTransferEncoding, 400, "repeated Transfer-Encoding"},
    {O::UnknownTransferEncoding, 501, "transfer coding other than chunked"},
    {O::LengthWithChunked, 400, "both Content-Length and Transfer-Encoding"},
    {O::UnknownExpectation, 417, "expectation other than 100-continue"},
    {O::BodyTooLarge, 413, "Content-Length past the body limit"},
    {O::MissingHost, 400, "HTTP/1.1 request without Host"},
    {O::RepeatedHost, 400, "more than one Host"},
    {O::BadUrl, 400, "request target or host that cannot be cooked"},
    {O::BadChunkSize, 400, "invalid chunk size"},
    {O::ChunkSizeTooLong, 400, "chunk size of more than 15 digits"},
    {O::ChunkLineTooLong, 400, "chunk extension too long"},
    {O::BadChunkLineEnd, 400, "chunk size line without LF"},
    {O::BadChunkDataEnd, 400, "chunk data not followed by a line end"},
    {O::TrailerLineTooLong, 400, "trailer line too long"},
    {O::ChunkedBodyTooLarge, 413, "chunked body past the body limit"},
    {O::NoUrlPrefix, 404, "no URL prefix matches"},
    {O::UrlGroupInactive, 503, "URL group inactive"},
    {O::QueueUnavailable, 503, "request queue full, closed or inactive"},
    {O::HeadTimeout, 408, "header block not complete in time"},
    {O::BodyTimeout, 408, "request body not read in time"},
};
// Runs at compile time. The loop catches a row out of place, the last line a missing or surplus
// row. BodyTimeout has to stay the last enumerator for that count to cover the whole table.
constexpr bool OutcomesInOrder() {
  for (std::size_t I = 0; I < std::size(cOutcomes); ++I)
    if (static_cast<std::size_t>(cOutcomes[I].Outcome) != I) return false;
  return static_cast<std::size_t>(O::BodyTimeout) + 1 == std::size(cOutcomes);
}
static_assert(OutcomesInOrder());

/// Whether the comma-separated list holds the token (case ignored).
bool ListHas(std::string_view AList, std::string_view AToken) noexcept {
  // For "keep-alive, x" the first comma is at 10, so "keep-alive" is compared first and " x" is
  // trimmed and compared next. After a trailing comma nothing is left and the loop ends.
  while (!AList.empty()) {
    const std::size_t P = AList.find(',');
    if (AsciiSameText(HttpTrimValue(AList.substr(0, P)), AToken)) return true;
    if (P == std::string_view::npos) break;
    AList.remove_prefix(P + 1);
  }
  return false;
}

struct TVerbName {
  const char* Name;
  HTTP_VERB Verb;
};
// ParseHead scans the rows in order and compares with case, so "get" stays HttpVerbUnknown. PATCH
// shares its code with PROPPATCH, so code that must tell them apart has to look at the method text
// as well.
constexpr TVerbName cVerbs[] = {
    {"OPTIONS", HttpVerbOPTIONS}, {"GET", HttpVerbGET},       {"HEAD", HttpVerbHEAD},
    {"POST", HttpVerbPOST},       {"PUT", HttpVerbPUT},       {"DELETE", HttpVerbDELETE},
    {"TRACE", HttpVerbTRACE},     {"CONNECT", HttpVerbCONNECT}, {"TRACK", HttpVerbTRACK},
    {"MOVE", HttpVerbMOVE},       {"COPY", HttpVerbCOPY},     {"PROPFIND", HttpVerbPROPFIND},
    {"PROPPATCH", HttpVerbPROPPATCH}, {"MKCOL", HttpVerbMKCOL}, {"LOCK", HttpVerbLOCK},
    {"UNLOCK", HttpVerbUNLOCK},   {"SEARCH", HttpVerbSEARCH},
    // The server API has no code for PATCH; callers read it as 15 and find its name in
    // the unknown-verb text.
    {"PATCH", HttpVerbPROPPATCH}};

}  // namespace

// The value is used as an index without a range check; the static_assert above is what makes that
// index hit the right row.
USHORT HttpOutcomeStatus(THttpOutcome AOutcome) noexcept { return cOutcomes[static_cast<std::size_t>(AOutcome)].Status; }

std::string_view HttpOutcomeReason(THttpOutcome AOutcome) noexcept {
  return cOutcomes[static_cast<std::size_t>(AOutcome)].Reason;
}

// The pointer leads into Fields, so it is good only until that vector or the field changes.
const std::string* THttpRequestHead::Find(std::string_view AName) const noexcept {
  for (const auto& F : Fields)
    if (AsciiSameText(F.Name, AName)) return &F.Value;
  return nullptr;
}

THttpOutcome THttpHeadParser::Parse(const char* AData, std::size_t ALength, THttpRequestHead& AHead, std::size_t& AHeadLength) {
  // Blank lines before a request line are skipped (clients may send CR LF after a body).
  std::size_t Start = 0;
  while (Start < ALength && (AData[Start] == '\r' || AData[Start] == '\n')) ++Start;
  // Nothing but line ends so far. They are left in the buffer and counted again on the next call,
  // and the request line limit also caps how many may pile up.
  if (Start >= ALength) {
    FScanned = 0;
    return Start > FLimits.MaxRequestLine ? O::BlankLinesTooLong : O::More;
  }
  // The search resumes at FScanned, so a head that trickles in is not searched from its start
  // again. The caller must therefore pass the same bytes from the same first byte, or call Reset.
  std::size_t I = std::max(FScanned, Start);
  const std::string_view Data(AData, ALength);
  // The request line must end within its limit.
  const std::size_t FirstLF = Data.find('\n', Start);
  if (FirstLF == std::string_view::npos) {
    FScanned = ALength;
    if (ALength - Start > FLimits.MaxRequestLine) return O::RequestLineTooLong;
    return O::More;
  }
  if (FirstLF - Start > FLimits.MaxRequestLine) return O::RequestLineTooLong;
  // The head ends at an empty line: LF followed by LF or CR LF.
  for (;; ++I) {
    I = Data.find('\n', I);
    if (I == std::string_view::npos || I + 1 >= ALength) {
      // When LF is the last byte, the next byte decides whether the head ends here, so the scan
      // has to come back to this LF. Without any LF all bytes so far are done with.
      FScanned = I == std::string_view::npos ? ALength : I;
      if (ALength - Start > FLimits.MaxHeaderBytes) return O::HeaderTooLarge;
      return O::More;
    }
    if (Data[I + 1] == '\n') {
      // AHeadLength counts from AData, skipped blank lines included, so the caller can advance by
      // it. For "GET / HTTP/1.1", CR LF, "Host: a", CR LF, CR LF the deciding LF is at 24 and the
      // length comes out as 27.
      AHeadLength = I + 2;
      break;
    }
    if (Data[I + 1] == '\r') {
      // LF CR at the end of the data is still undecided: the scan goes back to the LF and waits
      // for the byte after the CR.
      if (I + 2 >= ALength) {
        FScanned = I;
        if (ALength - Start > FLimits.MaxHeaderBytes) return O::HeaderTooLarge;
        return O::More;
      }
      if (Data[I + 2] == '\n') {
        AHeadLength = I + 3;
        break;
      }
    }
  }
  // The next head begins at another place in the buffer, so the old scan position must not carry
  // over.
  FScanned = 0;
  if (AHeadLength - Start > FLimits.MaxHeaderBytes) return O::HeaderTooLarge;
  // A head object that is used again starts from its defaults, so no field or flag of an earlier
  // request survives.
  AHead = THttpRequestHead{};
  return ParseHead(Data.substr(Start, AHeadLength - Start), AHead);
}

// Checks run in a fixed order: request line, fields, framing, Host, then persistence. The first
// broken rule is returned, and AResult may be partly filled by then, so it means something only
// with Done.
THttpOutcome THttpHeadParser::ParseHead(std::string_view AHead, THttpRequestHead& R) const {
  std::size_t Pos = 0;
  auto NextLine = [&](std::string_view& ALine) {
    const std::size_t E = AHead.find('\n', Pos);
    if (E == std::string_view::npos) return false;
    ALine = AHead.substr(Pos, E - Pos);
    // At most one CR is taken off, so lines ended by a bare LF are accepted too, as the
    // end-of-head search does.
    if (!ALine.empty() && ALine.back() == '\r') ALine.remove_suffix(1);
    Pos = E + 1;
    return true;
  };
  std::string_view Line;
  if (!NextLine(Line)) return O::BadRequestLine;
  // method SP target SP HTTP/x.y
  const std::size_t S1 = Line.find(' ');
  if (S1 == std::string_view::npos || S1 == 0) return O::BadRequestLine;
  // The version is everything after the second space. In "GET /a b HTTP/1.1" the target is "/a"
  // and the version "b HTTP/1.1", whose 10 characters fail the length test below.
  const std::size_t S2 = Line.find(' ', S1 + 1);
  if (S2 == std::string_view::npos || S2 == S1 + 1) return O::BadRequestLine;
  const std::string_view Method = Line.substr(0, S1);
  const std::string_view Target = Line.substr(S1 + 1, S2 - S1 - 1);
  const std::string_view Version = Line.substr(S2 + 1);
  if (!HttpIsToken(Method)) return O::BadMethod;
  for (char C : Target)
    if (static_cast<unsigned char>(C) <= ' ' || C == 0x7F) return O::BadTarget;
  // "HTTP/1.1" has exactly 8 characters, with the digits at 5 and 7. A well-formed version with
  // another major number passes here and is refused just below with 505 instead of 400.
  if (Version.size() != 8 || Version.substr(0, 5) != "HTTP/" || Version[6] != '.' || Version[5] < '0' ||
      Version[5] > '9' || Version[7] < '0' || Version[7] > '9')
    return O::BadVersion;
  R.Major = static_cast<USHORT>(Version[5] - '0');
  R.Minor = static_cast<USHORT>(Version[7] - '0');
  if (R.Major != 1) return O::VersionNotSupported;
  R.Method.assign(Method);
  R.Target.assign(Target);
  R.Verb = HttpVerbUnknown;
  for (const auto& V : cVerbs)
    if (Method == V.Name) {
      R.Verb = V.Verb;
      break;
    }

  while (NextLine(Line)) {
    if (Line.empty()) break;
    if (Line.front() == ' ' || Line.front() == '\t') return O::FoldedHeader;
    const std::size_t Colon = Line.find(':');
    if (Colon == std::string_view::npos) return O::HeaderWithoutColon;
    const std::string_view Name = Line.substr(0, Colon);
    if (!HttpIsToken(Name)) return O::BadHeaderName;
    const std::string_view Value = HttpTrimValue(Line.substr(Colon + 1));
    for (char C : Value) {
      const auto U = static_cast<unsigned char>(C);
      if ((U < ' ' && U != '\t') || U == 0x7F) return O::BadHeaderValue;
    }
    if (R.Fields.size() >= FLimits.MaxHeaderCount) return O::TooManyHeaders;
    // CopyRequest hands names and values to the caller with 16-bit lengths, so a longer one is
    // refused here instead of being cut there.
    if (Name.size() > 0xFFFF || Value.size() > 0xFFFF) return O::HeaderFieldTooLong;
    R.Fields.push_back({std::string(Name), std::string(Value)});
  }

  // Framing: one of chunked or a single length, never both (no request smuggling).
  bool HaveLength = false;
  bool HaveTE = false;
  for (const auto& F : R.Fields) {
    if (AsciiSameText(F.Name, "Content-Length")) {
      std::uint64_t N = 0;
      const auto* B = F.Value.data();
      const auto* E = B + F.Value.size();
      // from_chars reports a number past 64 bits as an error, and P short of E means trailing
      // text. A value such as "10, 10" is therefore refused.
      auto [P, Ec] = std::from_chars(B, E, N);
      if (F.Value.empty() || Ec != std::errc() || P != E || F.Value[0] == '+' || F.Value[0] == '-') return O::BadContentLength;
      // Repeated fields are compared as numbers, so "5" and "05" agree and pass.
      if (HaveLength && N != R.ContentLength) return O::ConflictingContentLength;
      HaveLength = true;
      R.ContentLength = N;
    } else if (AsciiSameText(F.Name, "Transfer-Encoding")) {
      if (HaveTE) return O::RepeatedTransferEncoding;
      HaveTE = true;
      // The whole value has to be "chunked"; a list such as "gzip, chunked" is refused as well.
      if (!AsciiSameText(F.Value, "chunked")) return O::UnknownTransferEncoding;
      R.Chunked = true;
    } else if (AsciiSameText(F.Name, "Expect")) {
      if (!AsciiSameText(F.Value, "100-continue")) return O::UnknownExpectation;
      // An HTTP/1.0 client does not know interim answers, so its expectation is accepted but not
      // acted on.
      R.Expect100 = R.Minor >= 1;
    }
  }
  if (HaveLength && HaveTE) return O::LengthWithChunked;
  // Refuses an announced length before any of the body is read. A chunked body has no length yet,
  // so the decoder applies the same cap as it goes.
  if (!R.Chunked && R.ContentLength > FLimits.MaxBodyBytes) return O::BodyTooLarge;
  int Hosts = 0;
  for (const auto& F : R.Fields)
    if (AsciiSameText(F.Name, "Host")) ++Hosts;
  if (Hosts > 1) return O::RepeatedHost;
  if (R.Minor >= 1 && Hosts == 0) return O::MissingHost;

  const std::string* Conn = R.Find("Connection");
  // The default depends on the version: 1.0 closes unless the client asked for keep-alive, later
  // minors stay open unless it asked for close.
  if (R.Minor == 0)
    R.KeepAlive = Conn && ListHas(*Conn, "keep-alive");
  else
    R.KeepAlive = !(Conn && ListHas(*Conn, "close"));
  return O::Done;
}

// ---------------------------------------------------------------------------

void THttpBodyDecoder::Start(bool AChunked, std::uint64_t ALength, std::uint64_t AMaxBytes) noexcept {
  FDecoded = 0;
  FMax = AMaxBytes;
  FLineLength = 0;
  FSizeDigits = 0;
  // A chunked body ignores ALength and begins with a size line. A length of zero starts in sDone,
  // so Done() holds before any input is fed.
  if (AChunked) {
    FState = sSize;
    FRemaining = 0;
  } else {
    FRemaining = ALength;
    FState = ALength ? sLength : sDone;
  }
}

// A state machine that takes single bytes in the framing and whole runs in the data. Feeding "5",
// CR LF, "hello", CR LF, "0", CR LF, CR LF consumes 15 bytes, decodes 5 and ends in sDone. Some
// transitions leave the byte unread, so the next state sees it again.
THttpOutcome THttpBodyDecoder::Feed(const char* AData, std::size_t ALength, std::string* AOut, std::size_t ARoom,
                           std::size_t& AConsumed) {
  std::size_t I = 0;
  // Takes the smallest of the bytes at hand, the bytes left in this chunk or body and, when there
  // is an output, the room. It moves I, FRemaining and FDecoded together, so the states need no
  // counting of their own.
  auto Emit = [&](std::size_t AWant) -> std::size_t {
    std::size_t N = std::min<std::uint64_t>(AWant, FRemaining);
    if (AOut) N = std::min(N, ARoom);
    if (AOut) AOut->append(AData + I, N), ARoom -= N;
    I += N;
    FRemaining -= N;
    FDecoded += N;
    return N;
  };
  constexpr std::size_t cMaxLine = 4096;
  while (I < ALength && FState != sDone) {
    const char C = AData[I];
    switch (FState) {
      case sLength:
        if (AOut && ARoom == 0) goto out;
        Emit(ALength - I);
        if (FRemaining == 0) FState = sDone;
        break;
      case sSize: {
        const int H = HexDigitValue(C);
        if (H >= 0) {
          // Fifteen hex digits are 60 bits, so the multiplication by 16 cannot overflow
          // FRemaining. Leading zeros count as digits too.
          if (++FSizeDigits > 15) { AConsumed = I; return O::ChunkSizeTooLong; }
          FRemaining = FRemaining * 16 + static_cast<unsigned>(H);
          ++I;
        } else if (FSizeDigits == 0) {
          AConsumed = I;
          return O::BadChunkSize;
        } else if (C == ';' || C == ' ' || C == '\t') {
          FState = sSizeExt;
          ++I;
        } else if (C == '\r') {
          FState = sSizeLF;
          ++I;
        } else if (C == '\n') {
          // The bare LF is not consumed here; sSizeLF takes it, so both line endings pass through
          // the same checks.
          FState = sSizeLF;
        } else {
          AConsumed = I;
          return O::BadChunkSize;
        }
        break;
      }
      case sSizeExt:
        if (++FLineLength > cMaxLine) { AConsumed = I; return O::ChunkLineTooLong; }
        if (C == '\n') FState = sSizeLF;
        else ++I;
        break;
      case sSizeLF:
        if (C != '\n') { AConsumed = I; return O::BadChunkLineEnd; }
        ++I;
        FLineLength = 0;
        FSizeDigits = 0;
        // The cap is tested on the announced size, before any data of the chunk is given out.
        // FDecoded plus this chunk must stay within FMax: with a cap of 100 and 90 decoded, a
        // chunk of 11 is refused and one of 10 passes.
        if (FRemaining > FMax || FDecoded + FRemaining > FMax) { AConsumed = I; return O::ChunkedBodyTooLarge; }
        if (FRemaining == 0) {
          FState = sTrailer;
          FTrailerLineEmpty = true;
        } else {
          FState = sData;
        }
        break;
      case sData:
        // With no room left the rest of the input stays with the caller, who gets More and a short
        // AConsumed and feeds again once the output has been emptied.
        if (AOut && ARoom == 0) goto out;
        Emit(ALength - I);
        if (FRemaining == 0) FState = sDataCR;
        break;
      case sDataCR:
        if (C == '\r') { ++I; FState = sDataLF; }
        else if (C == '\n') FState = sDataLF;
        else { AConsumed = I; return O::BadChunkDataEnd; }
        break;
      case sDataLF:
        if (C != '\n') { AConsumed = I; return O::BadChunkDataEnd; }
        ++I;
        FState = sSize;
        FRemaining = 0;
        break;
      case sTrailer:
        if (C == '\n') {
          ++I;
          // An empty trailer line ends the body, and the CR before its LF does not count as
          // content. After a last chunk without trailers the next CR LF therefore finishes at
          // once.
          if (FTrailerLineEmpty) FState = sDone;
          FTrailerLineEmpty = true;
          FLineLength = 0;
        } else {
          if (C != '\r') FTrailerLineEmpty = false;
          if (++FLineLength > cMaxLine) { AConsumed = I; return O::TrailerLineTooLong; }
          ++I;
        }
        break;
      case sTrailerLF:
      case sDone:
        break;
    }
  }
out:
  AConsumed = I;
  return FState == sDone ? O::Done : O::More;
}

// ---------------------------------------------------------------------------

bool HttpPercentDecode(std::string_view AText, std::string& AResult) {
  // The result is cleared first and holds a partial text when false is returned, so callers must
  // not use it then.
  AResult.clear();
  AResult.reserve(AText.size());
  for (std::size_t I = 0; I < AText.size(); ++I) {
    char C = AText[I];
    if (C == '%') {
      // Both digits must lie inside the text: for "%41" the last index is 2 and the size 3, which
      // passes and gives 'A' (4 * 16 + 1 = 65), while "%4" at the end is refused.
      if (I + 2 >= AText.size()) return false;
      const int H = HexDigitValue(AText[I + 1]), L = HexDigitValue(AText[I + 2]);
      if (H < 0 || L < 0) return false;
      C = static_cast<char>(H * 16 + L);
      // The decoded byte is not looked at again, so "%2541" becomes "%41" and not "A".
      I += 2;
    }
    if (C == '\0') return false;
    AResult.push_back(C);
  }
  return true;
}

std::string HttpRemoveDotSegments(std::string_view APath) {
  std::string Path(APath);
  // Backslashes are turned first, otherwise a ".." between them would not be seen as a segment.
  std::replace(Path.begin(), Path.end(), '\\', '/');
  return detail::RemoveDotSegments(Path, true);
}

bool HttpCookUrl(std::string_view ATarget, const std::string* AHostField, bool ASecure, USHORT ALocalPort,
                 std::string_view ADefaultHost, THttpCookedUrl& R) {
  std::string_view Host;
  std::string_view PathQuery;
  if (ATarget == "*") {
    PathQuery = "/";
  } else if (!ATarget.empty() && ATarget.front() == '/') {
    PathQuery = ATarget;
  } else {
    // absolute form: scheme://authority/path
    const std::size_t Sep = ATarget.find("://");
    if (Sep == std::string_view::npos) return false;
    const std::string_view Scheme = ATarget.substr(0, Sep);
    if (!AsciiSameText(Scheme, "http") && !AsciiSameText(Scheme, "https")) return false;
    std::string_view Rest = ATarget.substr(Sep + 3);
    const std::size_t Slash = Rest.find_first_of("/?");
    Host = Rest.substr(0, Slash);
    PathQuery = Slash == std::string_view::npos ? std::string_view("/") : Rest.substr(Slash);
    if (Host.find('@') != std::string_view::npos) return false;
  }
  // The host of an absolute target outranks the Host field, which outranks the default. An empty
  // Host field also falls through to the default.
  if (Host.empty() && AHostField) Host = *AHostField;
  if (Host.empty()) Host = ADefaultHost;
  // host[:port], IPv6 literals in brackets
  std::string_view Name = Host;
  std::string_view PortText;
  if (!Host.empty() && Host.front() == '[') {
    const std::size_t E = Host.find(']');
    if (E == std::string_view::npos) return false;
    // The brackets stay part of the name, so the colons inside an IPv6 literal are not mistaken
    // for the port separator.
    Name = Host.substr(0, E + 1);
    if (E + 1 < Host.size()) {
      if (Host[E + 1] != ':') return false;
      PortText = Host.substr(E + 2);
    }
  } else {
    const std::size_t C = Host.find(':');
    if (C != std::string_view::npos) {
      Name = Host.substr(0, C);
      PortText = Host.substr(C + 1);
    }
  }
  if (Name.empty()) return false;
  for (char C : Name)
    if (!(HttpIsTokenChar(static_cast<unsigned char>(C)) || C == '[' || C == ']' || C == ':')) return false;
  // Stays at ALocalPort when the host has no port or ends in a bare colon.
  unsigned Port = ALocalPort;
  if (!PortText.empty()) {
    auto [P, Ec] = std::from_chars(PortText.data(), PortText.data() + PortText.size(), Port);
    if (Ec != std::errc() || P != PortText.data() + PortText.size() || Port > 65535) return false;
  }
  // The query is split off before decoding, so an escaped "%3F" stays in the path. Decoding then
  // comes before dot removal, so escaped dots count as dots: "/a/%2e%2e/b?x=1#f" gives the path
  // "/b" and the query "?x=1".
  const std::size_t Q = PathQuery.find('?');
  std::string_view RawPath = PathQuery.substr(0, Q);
  const std::size_t Hash = RawPath.find('#');
  RawPath = RawPath.substr(0, Hash);
  R.Query = Q == std::string_view::npos ? std::string() : std::string(PathQuery.substr(Q));
  if (const std::size_t H = R.Query.find('#'); H != std::string::npos) R.Query.resize(H);
  std::string Decoded;
  if (!HttpPercentDecode(RawPath, Decoded)) return false;
  R.Path = HttpRemoveDotSegments(Decoded);
  std::string LowerName(Name);
  for (char& C : LowerName) C = AsciiLower(C);
  // The port is written even when it is the scheme's default. Deliver cuts the host at the last
  // colon, and CopyRequest finds host, path and query inside Full by adding up their lengths, so
  // Full must stay their plain concatenation.
  R.Host = LowerName + ":" + std::to_string(Port);
  R.Full = std::string(ASecure ? "https://" : "http://") + R.Host + R.Path + R.Query;
  return true;
}

}  // namespace qv::httpapi
