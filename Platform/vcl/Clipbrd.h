// The clipboard's text: in-process with the headless back end, the X11 CLIPBOARD
// selection with the X11 back end.
#pragma once

#include <string>
#include <string_view>

namespace qv {

constexpr unsigned CF_TEXT = 1;
constexpr unsigned CF_UNICODETEXT = 13;

class TClipboard {
public:
  /// The text on the clipboard ("" when it holds none).
  [[nodiscard]] std::string GetAsText() const;
  void SetAsText(std::string_view Value);
  [[nodiscard]] bool HasFormat(unsigned Format) const;
  void Clear() { SetAsText({}); }
};

/// The clipboard object of the process.
[[nodiscard]] TClipboard* Clipboard();

}  // namespace qv
