// The server's HTTP/1.1 request reader: the head (request line and header fields) read
// incrementally from whatever bytes have arrived, the body decoded from Content-Length
// or chunked framing in pieces of any size, and the cooked URL.
//
// Every limit is a setting. A request the layer refuses gets a named outcome: the rule
// it broke, with the status the server sends before it closes the connection (400,
// 413, 414, 417, 431, 501, 505) and the reason its error log writes.
#pragma once

#include "Platform/httpapi/Http.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv::httpapi {

/// What reading a request came to: more bytes wanted, a complete part, or the rule the
/// request broke. The layer's own answers that are not about the bytes (no route, queue
/// unavailable, time-outs) are named here too, so that one table gives every status and
/// reason the layer answers with.
enum class THttpOutcome : std::uint8_t {
  More,
  Done,
  // request line
  BlankLinesTooLong,
  RequestLineTooLong,
  BadRequestLine,
  BadMethod,
  BadTarget,
  BadVersion,
  VersionNotSupported,
  // header fields
  HeaderTooLarge,
  FoldedHeader,
  HeaderWithoutColon,
  BadHeaderName,
  BadHeaderValue,
  TooManyHeaders,
  HeaderFieldTooLong,
  // framing and expectations
  BadContentLength,
  ConflictingContentLength,
  RepeatedTransferEncoding,
  UnknownTransferEncoding,
  LengthWithChunked,
  UnknownExpectation,
  BodyTooLarge,
  MissingHost,
  RepeatedHost,
  // URL
  BadUrl,
  // chunked body
  BadChunkSize,
  ChunkSizeTooLong,
  ChunkLineTooLong,
  BadChunkLineEnd,
  BadChunkDataEnd,
  TrailerLineTooLong,
  ChunkedBodyTooLarge,
  // the server's own answers
  NoUrlPrefix,
  UrlGroupInactive,
  QueueUnavailable,
  HeadTimeout,
  BodyTimeout,
};

/// The HTTP status the layer answers a refused request with (0 for More and Done).
[[nodiscard]] USHORT HttpOutcomeStatus(THttpOutcome AOutcome) noexcept;
/// The outcome's reason as the error log writes it, for example "header name is not a
/// token"; "more" and "done" for the two that are not refusals.
[[nodiscard]] std::string_view HttpOutcomeReason(THttpOutcome AOutcome) noexcept;

struct THttpLimits {
  std::size_t MaxRequestLine = 16384;
  std::size_t MaxHeaderBytes = 65536;
  std::size_t MaxHeaderCount = 256;
  std::uint64_t MaxBodyBytes = 64ULL << 20;
};

struct THttpHeaderField {
  std::string Name;
  std::string Value;
};

/// A request head as read.
struct THttpRequestHead {
  std::string Method;
  std::string Target;
  USHORT Major = 1;
  USHORT Minor = 1;
  HTTP_VERB Verb = HttpVerbUnknown;
  /// Every field in arrival order, values without surrounding blanks.
  std::vector<THttpHeaderField> Fields;
  bool Chunked = false;
  std::uint64_t ContentLength = 0;
  bool KeepAlive = true;
  bool Expect100 = false;
  /// The value of the field Name (case ignored), first occurrence; nullptr when absent.
  [[nodiscard]] const std::string* Find(std::string_view AName) const noexcept;
};

/// Reads one request head. Feed it the connection's unread bytes (always from the first
/// byte of the request, growing as more arrive); it resumes the scan where it stopped.
class THttpHeadParser {
public:
  explicit THttpHeadParser(const THttpLimits& ALimits) : FLimits(ALimits) {}
  /// More: the head is not complete yet; Done: complete, AHead filled and AHeadLength
  /// the bytes it took (blank lines before the request line included); otherwise the
  /// rule the head broke.
  THttpOutcome Parse(const char* AData, std::size_t ALength, THttpRequestHead& AHead, std::size_t& AHeadLength);
  void Reset() noexcept { FScanned = 0; }

private:
  THttpOutcome ParseHead(std::string_view AHead, THttpRequestHead& AResult) const;
  THttpLimits FLimits;
  std::size_t FScanned = 0;
};

/// Decodes a request body in pieces: Content-Length bytes or chunked framing (chunk
/// extensions and trailer fields are read and dropped).
class THttpBodyDecoder {
public:
  void Start(bool AChunked, std::uint64_t ALength, std::uint64_t AMaxBytes) noexcept;
  /// Consumes up to ALength bytes of AData, appending at most ARoom decoded bytes to
  /// AOut (nullptr: the bytes are dropped); AConsumed tells how much input was taken.
  /// More, Done, or the rule a broken body (400) or one past the cap (413) broke.
  THttpOutcome Feed(const char* AData, std::size_t ALength, std::string* AOut, std::size_t ARoom, std::size_t& AConsumed);
  [[nodiscard]] bool Done() const noexcept { return FState == sDone; }
  [[nodiscard]] std::uint64_t Decoded() const noexcept { return FDecoded; }

private:
  enum TState { sLength, sSize, sSizeExt, sSizeLF, sData, sDataCR, sDataLF, sTrailer, sTrailerLF, sDone };
  TState FState = sDone;
  std::uint64_t FRemaining = 0;
  std::uint64_t FDecoded = 0;
  std::uint64_t FMax = 0;
  std::size_t FLineLength = 0;
  int FSizeDigits = 0;
  bool FTrailerLineEmpty = true;
};

/// The parts of a cooked URL.
struct THttpCookedUrl {
  std::string Full;   // scheme://host:port/path?query
  std::string Host;   // host:port
  std::string Path;   // decoded, dot segments removed, always starting with "/"
  std::string Query;  // "?..." as received, or empty
};

/// Cooks a request target: origin form, absolute form or "*". The host comes from the
/// absolute form, else the Host field, else ADefaultHost; the port from it, else
/// ALocalPort. False for a target that cannot be cooked (answered 400).
bool HttpCookUrl(std::string_view ATarget, const std::string* AHostField, bool ASecure, USHORT ALocalPort,
                 std::string_view ADefaultHost, THttpCookedUrl& AResult);

/// Decodes %XX escapes of a path (a "+" stays); false for a bad escape or a NUL byte.
bool HttpPercentDecode(std::string_view AText, std::string& AResult);
/// Removes "." and ".." segments (a ".." never climbs above the root); backslashes are
/// taken as slashes.
std::string HttpRemoveDotSegments(std::string_view APath);

}  // namespace qv::httpapi
