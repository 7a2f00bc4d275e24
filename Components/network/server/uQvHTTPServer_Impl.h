// What the sources of the server unit share.
#pragma once

#include "Components/network/server/uQvHTTPServer.h"

#include <string>
#include <string_view>

namespace qv::detail {
void SetHTTPRequest(PQvHTTPServerRequest R) noexcept;
void SetHTTPResponse(TQvHTTPServerResponse* R) noexcept;
/// Gives back what the process still holds of the API (unit shut-down).
void HTTPServerFinal();
/// The client address as text.
std::string SockAddrText(const sockaddr* A);
/// &, <, > and " as character references.
std::string HtmlEscape(std::string_view AText);
/// Lower-case hexadecimal MD5 of the bytes.
std::string MD5Hex(std::string_view ABytes);
/// The deflate form HTTP clients read (zlib-wrapped), of the bytes.
std::string DeflateBytes(std::string_view ABytes);

/// The part of a body a Range header asks for.
struct TQvByteRange {
  bool Satisfiable = true;  // false: the start lies at or past the body's end (416)
  UInt64 Start = 0;
  UInt64 Length = 0;  // bytes to send (0 when not satisfiable)
  bool ToEnd = true;  // the range reaches the body's last byte
  std::string ContentRange;  // "bytes 10-19/100", or "bytes */100"
};
/// Reads one range of a Range header value ("bytes=10-19", "bytes=90-", "bytes=-3" for
/// the last three bytes) against a body of ATotal bytes: an end past the body is clamped,
/// a missing or unreadable end, or one before the start, means to the end; an unreadable
/// start is 0.
[[nodiscard]] TQvByteRange ParseByteRange(std::string_view ARange, UInt64 ATotal);
}  // namespace qv::detail
