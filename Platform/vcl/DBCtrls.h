// The link a data-aware control holds to one field of a data source: it finds the field
// by name when the dataset opens, reports data and editing changes to the control and
// asks it for the value to write back (OnUpdateData) when the record is updated.
#pragma once

#include "Platform/db/DB.h"
#include "Platform/rtl/Classes.h"

#include <string>
#include <string_view>

namespace qv {

class TFieldDataLink : public TDataLink {
public:
  TFieldDataLink() = default;

  /// The control that owns the link (not owned).
  [[nodiscard]] TComponent* Control() const noexcept { return FControl; }
  void SetControl(TComponent* AValue) noexcept { FControl = AValue; }
  [[nodiscard]] const std::string& FieldName() const noexcept { return FFieldName; }
  void SetFieldName(std::string_view AValue);
  /// The field of the open dataset with FieldName; nullptr when none.
  [[nodiscard]] TField* Field() const noexcept { return FField; }
  /// The link, the field and the dataset allow a change.
  [[nodiscard]] bool CanModify() const noexcept;
  /// Editing of the dataset and a field that can be modified.
  [[nodiscard]] bool Editing() const noexcept { return FEditing; }
  /// Puts the dataset into edit state when the field can be modified; answers Editing.
  bool Edit() override;
  /// The control's value differs from the field's: UpdateData will ask for it.
  void Modified() noexcept { FModified = true; }
  [[nodiscard]] bool IsModified() const noexcept { return FModified; }
  /// Drops a pending change: the control shows the field's value again.
  void Reset();

  TNotifyEvent OnDataChange;
  TNotifyEvent OnEditingChange;
  TNotifyEvent OnUpdateData;
  TNotifyEvent OnActiveChange;

protected:
  void ActiveChanged() override;
  void RecordChanged(TField* AField) override;
  void EditingChanged() override;
  void UpdateData() override;

private:
  void UpdateField();
  void SetEditing(bool AValue);
  TComponent* FControl = nullptr;
  std::string FFieldName;
  TField* FField = nullptr;
  bool FEditing = false;
  bool FModified = false;
};

}  // namespace qv
