/*
 * Ties a control to one dataset field and reports changes through callbacks. UpdateField looks the
 * field up again after a new name or an active change, then editing state and data follow from it.
 */
#include "Platform/vcl/DBCtrls.h"

namespace qv {

void TFieldDataLink::SetFieldName(std::string_view AValue) {
  if (FFieldName == AValue) return;
  FFieldName = AValue;
  UpdateField();
}

bool TFieldDataLink::CanModify() const noexcept { return !ReadOnly() && FField && !FField->ReadOnly(); }

bool TFieldDataLink::Edit() {
  if (CanModify()) TDataLink::Edit();
  return FEditing;
}

void TFieldDataLink::Reset() { RecordChanged(nullptr); }

void TFieldDataLink::UpdateField() {
  TDataSet* D = DataSet();
  // fields live while their dataset is open
  FField = (Active() && D && !FFieldName.empty()) ? D->FieldByName(FFieldName) : nullptr;
  SetEditing(TDataLink::Editing() && CanModify());
  if (OnDataChange) OnDataChange(this);
  // Cleared after OnDataChange, so a handler that calls Modified while loading the value leaves no
  // pending change.
  FModified = false;
}

void TFieldDataLink::SetEditing(bool AValue) {
  if (FEditing == AValue) return;
  FEditing = AValue;
  FModified = false;
  if (OnEditingChange) OnEditingChange(this);
}

void TFieldDataLink::ActiveChanged() {
  UpdateField();
  if (OnActiveChange) OnActiveChange(this);
}

void TFieldDataLink::RecordChanged(TField* AField) {
  // A null AField stands for the whole record and passes; another field's change is ignored.
  if (AField && AField != FField) return;
  if (OnDataChange) OnDataChange(this);
  FModified = false;
}

void TFieldDataLink::EditingChanged() { SetEditing(TDataLink::Editing() && CanModify()); }

void TFieldDataLink::UpdateData() {
  if (!FModified) return;
  // If the handler throws, FModified stays set and the change is still pending.
  if (FField && OnUpdateData) OnUpdateData(this);
  FModified = false;
}

}  // namespace qv
