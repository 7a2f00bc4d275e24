#include "Components/ews/VCL.uQvEWSSession.h"

namespace qv {

TQvEWSSession::TQvEWSSession(TComponent* AOwner) : TQvEWSCustomSession(AOwner) {
  FCursorCount = 0;
  if (auto* F = dynamic_cast<TCustomForm*>(AOwner)) SetParentWnd(F->Handle());
  else SetParentWnd(Application()->Handle());
}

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

}  // namespace qv
