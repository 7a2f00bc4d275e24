// Message boxes of the controls package: a modal form with the text and the standard
// buttons. The buttons are components named btnOK, btnYes, btnNo and btnCancel of the
// box form, which is the active form while the box is shown.
#pragma once

#include <string_view>

namespace qv {

/// Information box with an OK button.
void QvMsgBoxInfo(std::string_view Text, std::string_view Caption);
/// Error box with an OK button.
void QvMsgBoxError(std::string_view Text, std::string_view Caption);
/// Yes and No; answers 6 (yes) or 7 (no). Closing the box otherwise answers no.
[[nodiscard]] int QvMsgBoxYesNo(std::string_view Text, std::string_view Caption);
/// Yes, No and Cancel; answers 6, 7 or 2 (Escape and closing the box cancel).
[[nodiscard]] int QvMsgBoxYesNoCancel(std::string_view Text, std::string_view Caption);

}  // namespace qv
