// The mail-services session for desktop applications: the client's session with a
// parent window, an hourglass while the client works, and the profile dialogs that the
// client asks for.
#pragma once

#include "Platform/ews/uQvEWSSession.h"
#include "Platform/vcl/Controls.h"
#include "Platform/vcl/Forms.h"

#include <string>
#include <string_view>

namespace qv {

class TQvEWSSession : public TQvEWSCustomSession {
public:
  /// Parent window: the owner form's window when the owner is a form, else the
  /// application's window.
  explicit TQvEWSSession(TComponent* AOwner);

  /// Nested: the first True shows the hourglass, the matching last False restores the
  /// cursor saved then; each change of the screen cursor processes pending messages.
  void SetWaitCursor(bool AWait) override;

  /// A new, unsaved item of the folder's default kind: in the default store, or, with
  /// an address, in that mailbox (its own store under the client-credentials grant,
  /// else the default store's view of it). Raises Exception for folders without a
  /// default kind (journal, sent items, ...).
  [[nodiscard]] IRef<IQvEWSItem> CreateMessage(TDistinguishedFolderIdName AFolderType, std::string_view ASmtpAddress);

  [[nodiscard]] int GetCursorCount() const noexcept { return FCursorCount; }

private:
  Integer FCursorCount = 0;
  TCursor FOldCursor = crDefault;
};

}  // namespace qv
