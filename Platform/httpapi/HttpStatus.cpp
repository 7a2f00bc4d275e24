/*
 * Looks up the text of an HTTP status code in one constant table and gives it back whole or cut
 * down to the bare phrase. HttpStatusText does a binary search by code, and HttpReasonPhrase calls
 * it and drops the note in parentheses, so both know the same codes. The views returned point into
 * string literals: they stay valid for the whole run and need no freeing.
 */
#include "Platform/httpapi/HttpStatus.h"

#include <algorithm>
#include <iterator>

namespace qv::httpapi {

namespace {
// One row of the table. The lookup compares Code after widening it to unsigned, so a large
// argument such as 65936 is not cut down to 400.
struct TStatusText {
  unsigned short Code;
  const char* Text;
};
// Sorted by code; the texts are the system's, suffixes and the stray brace included.
constexpr TStatusText cStatusTexts[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing (WebDAV; RFC 2518) }"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information (since HTTP/1.1)"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status (WebDAV; RFC 4918)"},
    {208, "Already Reported (WebDAV; RFC 5842)"},
    {226, "IM Used (RFC 3229)"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other (since HTTP/1.1)"},
    {304, "Not Modified"},
    {305, "Use Proxy (since HTTP/1.1)"},
    {306, "Switch Proxy"},
    {307, "Temporary Redirect (since HTTP/1.1)"},
    {308, "Permanent Redirect (Experimental RFC; RFC 7238)"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request-URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Requested Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot (RFC 2324)"},
    {419, "Authentication Timeout (not in RFC 2616)"},
    {420, "Enhance Your Calm (Twitter)"},
    {422, "Unprocessable Entity (WebDAV; RFC 4918)"},
    {423, "Locked (WebDAV; RFC 4918)"},
    {424, "Failed Dependency (WebDAV; RFC 4918)"},
    {426, "Upgrade Required"},
    {428, "Precondition Required (RFC 6585)"},
    {429, "Too Many Requests (RFC 6585)"},
    {431, "Request Header Fields Too Large (RFC 6585)"},
    {440, "Login Timeout (Microsoft)"},
    {444, "No Response (Nginx)"},
    {449, "Retry With (Microsoft)"},
    {450, "Blocked by Windows Parental Controls (Microsoft)"},
    {451, "Redirect (Microsoft)"},
    {494, "Request Header Too Large (Nginx)"},
    {495, "Cert Error (Nginx)"},
    {496, "No Cert (Nginx)"},
    {497, "HTTP to HTTPS (Nginx)"},
    {498, "Token expired/invalid (Esri)"},
    {499, "Token required (Esri)"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates (RFC 2295)"},
    {507, "Insufficient Storage (WebDAV; RFC 4918)"},
    {508, "Loop Detected (WebDAV; RFC 5842)"},
    {509, "Bandwidth Limit Exceeded (Apache bw/limited extension)[25]"},
    {510, "Not Extended (RFC 2774)"},
    {511, "Network Authentication Required (RFC 6585)"},
    {520, "Origin Error (Cloudflare)"},
    {521, "Web server is down (Cloudflare)"},
    {522, "Connection timed out (Cloudflare)"},
    {523, "Proxy Declined Request (Cloudflare)"},
    {524, "A timeout occurred (Cloudflare)"},
    {598, "Network read timeout error (Unknown)"},
    {599, "Network connect timeout error (Unknown)"},
};
// Stops the build when a row is added or lost without this count being changed. The order, which
// the binary search needs, is not checked: a new code has to go in at its sorted place.
static_assert(std::size(cStatusTexts) == 80);
}  // namespace

std::string_view HttpStatusText(unsigned ACode) noexcept {
  // Stops at the first row whose code is not below ACode. For 421 that is the row of 422, so the
  // test for equality turns a gap into an empty result; for 600 it is the end, which must be ruled
  // out before E is read.
  const auto* E = std::lower_bound(std::begin(cStatusTexts), std::end(cStatusTexts), ACode,
                                   [](const TStatusText& T, unsigned C) { return T.Code < C; });
  if (E != std::end(cStatusTexts) && E->Code == ACode) return E->Text;
  return {};
}

std::string_view HttpReasonPhrase(unsigned ACode) noexcept {
  const std::string_view T = HttpStatusText(ACode);
  // Without a note find gives npos and substr keeps the whole text. The space is part of the
  // search, so 429 yields "Too Many Requests" with no trailing blank, and 102 loses its brace
  // along with the note.
  return T.substr(0, T.find(" ("));
}

}  // namespace qv::httpapi
