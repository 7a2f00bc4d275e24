/*
 * Passes clipboard text to and from the active back end; a text format counts as present only
 * while that text is not empty.
 */
#include "Platform/vcl/Clipbrd.h"

#include "Platform/vcl/Vcl_Impl.h"

namespace qv {

std::string TClipboard::GetAsText() const { return detail::Backend().GetClipboardText(); }

void TClipboard::SetAsText(std::string_view Value) { detail::Backend().SetClipboardText(Value); }

bool TClipboard::HasFormat(unsigned Format) const {
  return (Format == CF_TEXT || Format == CF_UNICODETEXT) && !GetAsText().empty();
}

TClipboard* Clipboard() {
  static TClipboard C;
  return &C;
}

}  // namespace qv
