// The mail-services session for desktop applications: the client's session with a
// parent window, an hourglass while the client works, and the profile dialogs that the
// client asks for.
#pragma once

#include "Packages/ews/uQvEWSSession.h"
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
  /// Asks for a name when AProfileName is empty (used as typed), else takes it trimmed;
  /// raises Exception "A profile with the name \"%s\" already exists!" for a name the
  /// container holds (ASCII case ignored); shows the profile editor in its start-up
  /// state; on OK writes it into the session and saves the session under the name.
  /// Answers the name, "" when nothing was created.
  std::string CreateProfile(std::string_view AProfileName) override;
  /// The name picked in the prompt from the container's profiles ("" without a
  /// container, without profiles, or when cancelled).
  std::string SelectProfile() override;
  /// The profile editor for the session itself; True when it was left with OK.
  bool EditProfile(std::string_view AProfileName) override;

  /// A new, unsaved item of the folder's default kind: in the default store, or, with
  /// an address, in that mailbox (its own store under the client-credentials grant,
  /// else the default store's view of it). Raises Exception for folders without a
  /// default kind (journal, sent items, ...).
  [[nodiscard]] IRef<IQvEWSItem> CreateMessage(TDistinguishedFolderIdName AFolderType, std::string_view ASmtpAddress);

  /// The profile manager on the session's container (which may be nil); answers its
  /// modal result.
  TModalResult ShowProfileManager();

  [[nodiscard]] int GetCursorCount() const noexcept { return FCursorCount; }

private:
  Integer FCursorCount = 0;
  TCursor FOldCursor = crDefault;
};

}  // namespace qv
