// The ADO dataset: a dataset over SQLite whose recordset saves itself as an Advanced Data
// TableGram stream (the persisted-recordset form the ADO readers parse). The writer is
// our own; its byte layout is in docs/datasets.md.
#pragma once

#include "Platform/db/SQLiteDataSet.h"
#include "Platform/xmlrtl/XMLDOM.h"

namespace qv {

enum TCursorLocation : std::uint8_t { clUseServer, clUseClient };
enum TCursorType : std::uint8_t { ctUnspecified, ctOpenForwardOnly, ctKeyset, ctDynamic, ctStatic };
enum TADOLockType : std::uint8_t { ltUnspecified, ltReadOnly, ltPessimistic, ltOptimistic, ltBatchOptimistic };

/// Persist formats of a recordset's Save.
constexpr int adPersistADTG = 0;

class TADODataSet;

/// The recordset behind an open ADO dataset.
class TQvADORecordset : public TObject {
public:
  explicit TQvADORecordset(TADODataSet* ADataSet) : FDataSet(ADataSet) {}
  /// Writes every record of the dataset, from the first, as a TableGram stream into the
  /// destination (written at its position). Raises EDatabaseError for a persist format
  /// other than adPersistADTG, for a field type the stream has no column type for, and
  /// when the destination fails.
  void Save(const IRef<IStream>& ADestination, int APersistFormat);

private:
  TADODataSet* FDataSet;
};

/// The column type, size, precision, scale and flag word a field is saved with (the
/// ADO type codes: 2, 3, 5, 6, 7, 11, 20, 72, 128, 130, 131, 135).
struct TQvADOColumnType {
  std::uint16_t FieldType = 0;
  std::uint16_t Length = 0;
  std::uint16_t Precision = 0;
  std::uint16_t Scale = 0;
  std::uint16_t Flags = 0;
};
/// Raises EDatabaseError "Field type %d cannot be saved" for types without a column type.
[[nodiscard]] TQvADOColumnType QvADOColumnTypeOf(const TField* AField);

/// A dataset over SQLite with the cursor settings of ADO. The settings are kept (the
/// rows are always read forward); Recordset is there while the dataset is open.
class TADODataSet : public TQvSQLiteDataSet {
public:
  explicit TADODataSet(TComponent* AOwner);
  ~TADODataSet() override;

  [[nodiscard]] TCursorLocation CursorLocation() const noexcept { return FCursorLocation; }
  void SetCursorLocation(TCursorLocation AValue) noexcept { FCursorLocation = AValue; }
  [[nodiscard]] TCursorType CursorType() const noexcept { return FCursorType; }
  void SetCursorType(TCursorType AValue) noexcept { FCursorType = AValue; }
  [[nodiscard]] TADOLockType LockType() const noexcept { return FLockType; }
  void SetLockType(TADOLockType AValue) noexcept { FLockType = AValue; }
  /// Raises EDatabaseError when the dataset is closed.
  [[nodiscard]] TQvADORecordset* Recordset();

private:
  TCursorLocation FCursorLocation = clUseClient;
  TCursorType FCursorType = ctStatic;
  TADOLockType FLockType = ltOptimistic;
  std::unique_ptr<TQvADORecordset> FRecordset;
};

}  // namespace qv
