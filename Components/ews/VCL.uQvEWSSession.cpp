/*
 * Adds the desktop side to the mail session: wait cursor, profile dialogs and a shortcut for new
 * items. The dialogs are created for one call, owned by a unique_ptr and run modally, and their
 * result is read before they are destroyed. Creating a profile goes from the name through the
 * duplicate check and the editor into the session, and from there into the profile container. The
 * container is optional, so the methods that use it directly test for it first.
 */
#include "Components/ews/VCL.uQvEWSSession.h"

#include "Components/ews/VCL.fQvEWSProfile.h"
#include "Components/ews/VCL.fQvEWSProfileManager.h"
#include "Components/ews/VCL.fQvEWSProfileName.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

// An owner that is null or no form fails the cast and leads to the application's window.
TQvEWSSession::TQvEWSSession(TComponent* AOwner) : TQvEWSCustomSession(AOwner) {
  FCursorCount = 0;
  if (auto* F = dynamic_cast<TCustomForm*>(AOwner)) SetParentWnd(F->Handle());
  else SetParentWnd(Application()->Handle());
}

// True, True, False, False counts 1, 2, 1, 0: the cursor is saved and changed at the first 1 and
// restored at 0. The test of AWait keeps the 1 on the way down from saving the hourglass as the
// old cursor. Processing messages can run other event handlers before this returns, so callers
// must be ready for that.
void TQvEWSSession::SetWaitCursor(bool AWait) {
  FCursorCount += AWait ? 1 : -1;
  if (FCursorCount == 1 && AWait) {
    FOldCursor = Screen()->GetCursor();
    Screen()->SetCursor(crHourGlass);
    Application()->ProcessMessages();
  } else if (FCursorCount == 0) {
    Screen()->SetCursor(FOldCursor);
    Application()->ProcessMessages();
  }
}

IRef<IQvEWSItem> TQvEWSSession::CreateMessage(TDistinguishedFolderIdName AFolderType, std::string_view ASmtpAddress) {
  IRef<IQvEWSMsgStore> Store;
  IRef<IQvEWSFolder> Folder;
  if (ASmtpAddress.empty()) {
    Store = OpenDefaultMsgStore();
    Folder = Store->OpenDistinguishedFolder(AFolderType, "");
  } else if (GetOAuth()->GetGrantType() == oagtClientCredentials) {
    Store = OpenMsgStore(ASmtpAddress);
    Folder = Store->OpenDistinguishedFolder(AFolderType, "");
  } else {
    Store = OpenDefaultMsgStore();
    Folder = Store->OpenDistinguishedFolder(AFolderType, ASmtpAddress);
  }
  TQvEWSItemType Kind;
  // The kind is looked up after the folder was opened, so an unsupported folder type raises only
  // after that work is done.
  switch (AFolderType) {
    case TDistinguishedFolderIdName::calendar: Kind = TQvEWSItemType::CalendarItem; break;
    case TDistinguishedFolderIdName::contacts: Kind = TQvEWSItemType::Contact; break;
    case TDistinguishedFolderIdName::drafts:
    case TDistinguishedFolderIdName::inbox:
    case TDistinguishedFolderIdName::outbox: Kind = TQvEWSItemType::Message; break;
    case TDistinguishedFolderIdName::notes: Kind = TQvEWSItemType::Item; break;
    case TDistinguishedFolderIdName::tasks: Kind = TQvEWSItemType::Task; break;
    default:
      throw Exception(
          "There is no default itemtype for the specified folder. Use the IQvEWSFolder.CreateItem() method instead!");
  }
  return Folder->CreateItem(Kind);
}

std::string TQvEWSSession::CreateProfile(std::string_view AProfileName) {
  std::string Result;
  if (AProfileName.empty()) {
    std::unique_ptr<TFrmEWSProfileName> Prompt(new TFrmEWSProfileName(this, nullptr, ""));
    if (Prompt->ShowModal() == mrOk) Result = Prompt->edtProfileName->GetText();
  } else {
    Result = Trim(AProfileName);
  }
  if (Result.empty()) return Result;
  // Checked before the editor opens, so the user does not fill in a whole profile only to have its
  // name refused. Without a container both this check and the save below are skipped, and the name
  // is still answered.
  if (TQvEWSProfileCustomContainer* C = GetProfileContainer()) {
    TStringList Names;
    C->GetProfileNames(&Names);
    if (Names.IndexOf(Result) >= 0) throw Exception(Format("A profile with the name \"%s\" already exists!", Result));
  }
  {
    std::unique_ptr<TFrmEWSProfile> Editor(new TFrmEWSProfile(this));
    DoOnShowProfileDialog(Editor.get());
    // The editor's values reach the session only on OK. They must be there before SaveProfile
    // below, which is given the session as its source.
    if (Editor->ShowModal() == mrOk) Editor->CopyToSession(this);
    else Result = TQvEWSCustomSession::CreateProfile("");
  }
  if (TQvEWSProfileCustomContainer* C = GetProfileContainer(); C && !Result.empty()) C->SaveProfile(Result, this);
  return Result;
}

std::string TQvEWSSession::SelectProfile() {
  std::string Result;
  TQvEWSProfileCustomContainer* C = GetProfileContainer();
  if (!C) return Result;
  TStringList Names;
  // The prompt raises for an empty list, so a container without profiles has to leave here.
  if (GetProfileNames(&Names) == 0) return Result;
  std::unique_ptr<TFrmEWSProfileName> Prompt(new TFrmEWSProfileName(this, &Names, C->GetDefaultProfileName()));
  if (Prompt->ShowModal() == mrOk) Result = Prompt->cmbBoxProfiles->GetText();
  return Result;
}

bool TQvEWSSession::EditProfile(std::string_view) { return ShowEWSProfileDlg(this, this) == mrOk; }

TModalResult TQvEWSSession::ShowProfileManager() {
  std::unique_ptr<TFrmProfileManager> F(new TFrmProfileManager(this));
  F->SetProfileContainer(GetProfileContainer());
  return F->ShowModal();
}

}  // namespace qv
