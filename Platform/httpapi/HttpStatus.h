// The status texts of HTTP codes, one table for the server layer and the libraries above.
#pragma once

#include <string_view>

namespace qv::httpapi {

/// The system's text of a status code (for example "Not Found", "Too Many Requests (RFC
/// 6585)"); empty for a code it does not name.
[[nodiscard]] std::string_view HttpStatusText(unsigned ACode) noexcept;

/// The reason phrase for a status line: the text without the note in parentheses that
/// some texts carry ("Too Many Requests"); empty for a code the table does not name.
[[nodiscard]] std::string_view HttpReasonPhrase(unsigned ACode) noexcept;

}  // namespace qv::httpapi
