// The small pictures of the mail-services dialogs, drawn in code.
#pragma once

#include "Platform/vcl/ImgList.h"

namespace qv {

/// Fills AList with the twelve 16 x 16 folder pictures of the folder dialog: 0 calendar,
/// 1 folder with a pencil, 2 contacts, 3 plain folder, 4 inbox, 5 journal, 6 notes,
/// 7 outbox, 8 message store, 9 sent items, 10 tasks, 11 deleted items.
void QvEWSAddFolderImages(TCustomImageList* AList);

}  // namespace qv
