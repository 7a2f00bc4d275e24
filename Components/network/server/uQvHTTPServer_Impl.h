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
}  // namespace qv::detail
