// The code editor bound to one field of a dataset: it shows the field's text, puts the
// dataset into edit state on the first change, writes the lines back when the record is
// updated and follows the field's read-only state. Memo and blob fields go through the
// dataset's blob streams, other fields through their text.
#pragma once

#include "Components/codeeditor/uQvCodeEdit.h"
#include "Platform/db/DB.h"
#include "Platform/vcl/DBCtrls.h"

#include <memory>
#include <string>
#include <string_view>

namespace qv {

class TQvDbCodeEdit : public TQvCodeEdit {
public:
  explicit TQvDbCodeEdit(TComponent* AOwner);
  ~TQvDbCodeEdit() override;

  [[nodiscard]] std::string GetDataField() const { return FDataLink->FieldName(); }
  void SetDataField(std::string_view Value) { FDataLink->SetFieldName(Value); }
  [[nodiscard]] TDataSource* GetDataSource() const noexcept { return FDataLink->DataSource(); }
  void SetDataSource(TDataSource* Value);
  [[nodiscard]] TField* Field() const noexcept { return FDataLink->Field(); }
  [[nodiscard]] TFieldDataLink* DataLink() const noexcept { return FDataLink.get(); }
  /// The editor's own flag or the link's.
  [[nodiscard]] bool GetReadOnly() const override;
  /// Sets the editor's flag and the link's.
  void SetReadOnly(bool Value) override;
  /// Fired after the text was loaded from a field.
  TNotifyEvent OnLoadData;

  void Loaded() override;
  void WndProc(TMessage& Message) override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void KeyCommand(Word& Key, TShiftState Shift) override;
  void KeyDown(Word& Key, TShiftState Shift) override;
  /// Raises the edit state (or EAbort "Can't go to editstate") before every change.
  void Changed() override;

private:
  void DataChange(TObject* Sender);
  void EditingChange(TObject* Sender);
  void UpdateData(TObject* Sender);
  void LoadMemo();
  void EnsureEditState();
  void SetFocused(bool Value);
  void UpdateReadOnly();
  [[nodiscard]] bool IsBlob() const noexcept { return dynamic_cast<TBlobField*>(Field()) != nullptr; }

  std::unique_ptr<TFieldDataLink> FDataLink;
  bool FFocused = false;
  bool FBeginEdit = false;  // the next data change echoes our own switch to edit state
};

}  // namespace qv
