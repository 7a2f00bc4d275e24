// The database run time the dataset serializers stand on: datasets with typed fields,
// navigation, insertion and posting, over storage that a descendant supplies (SQLite in
// SQLiteDataSet.h, memory in DBClient.h).
//
// A dataset hands its current record to the fields as TQvDBValue views (null, integer,
// float, text or bytes); the fields convert them by their type. Views stay valid until the
// dataset moves or changes.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TDataSet;

/// Field data types; the ordinals are observable (the writers choose by them).
enum TFieldType : std::uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,
  ftGuid = 35,
};

/// "ftInteger" and so on; "ft" followed by the ordinal for codes without a name here.
[[nodiscard]] std::string FieldTypeName(TFieldType AType);

enum TDataSetState : std::uint8_t { dsInactive, dsBrowse, dsEdit, dsInsert };

/// What a dataset tells its data sources (and they their links).
enum TDataEvent : std::uint8_t { deFieldChange, deRecordChange, deDataSetChange, deUpdateRecord, deUpdateState };

enum TBlobStreamMode : std::uint8_t { bmRead, bmWrite, bmReadWrite };

class TDataSource;

/// Failures of datasets and fields ("Field 'X' not found", "Dataset not in edit or
/// insert mode", ...).
class EDatabaseError : public Exception {
public:
  using Exception::Exception;
  EDatabaseError() = default;
};

enum class TQvDBKind : std::uint8_t { Null, Int, Float, Text, Blob };

/// One value of the current record as the storage holds it; S views text or bytes.
struct TQvDBValue {
  TQvDBKind Kind = TQvDBKind::Null;
  Int64 I = 0;
  double D = 0;
  std::string_view S;
};

/// An owned value (edit buffers, records held in memory).
struct TQvDBCell {
  TQvDBKind Kind = TQvDBKind::Null;
  Int64 I = 0;
  double D = 0;
  std::string S;
  [[nodiscard]] TQvDBValue View() const noexcept { return TQvDBValue{Kind, I, D, S}; }
  static TQvDBCell FromValue(const TQvDBValue& V) { return TQvDBCell{V.Kind, V.I, V.D, std::string(V.S)}; }
};

/// A column of a dataset. Fields are made by their dataset when it opens and freed when
/// it closes; getters read the dataset's current record, setters write its edit buffer
/// (EDatabaseError "Dataset not in edit or insert mode" otherwise).
///
/// Conversions: getters raise EConvertError for a value that has no such form (text that
/// is no number, a date text that is no date); AsString of a null value is "", the
/// numeric getters give 0 and AsVariant gives Null. Dates, times and date-times are read
/// from ISO text ("YYYY-MM-DD", "hh:nn:ss[.zzz]", "YYYY-MM-DD hh:nn:ss[.zzz]", also with
/// "T") or from a number of days since 1899-12-30.
class TField : public TObject {
public:
  TField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType ADataType, int ASize);
  ~TField() override;
  TField(const TField&) = delete;
  TField& operator=(const TField&) = delete;

  [[nodiscard]] TDataSet* DataSet() const noexcept { return FDataSet; }
  [[nodiscard]] const std::string& FieldName() const noexcept { return FFieldName; }
  [[nodiscard]] TFieldType DataType() const noexcept { return FDataType; }
  /// Characters for strings, decimals for BCD fields, 0 for most others.
  [[nodiscard]] int Size() const noexcept { return FSize; }
  void SetSize(int AValue) noexcept { FSize = AValue; }
  /// 1-based position in the dataset's field list.
  [[nodiscard]] int FieldNo() const noexcept { return FIndex + 1; }
  [[nodiscard]] int Index() const noexcept { return FIndex; }
  /// The label set, else the field name.
  [[nodiscard]] const std::string& DisplayLabel() const noexcept { return FDisplayLabel.empty() ? FFieldName : FDisplayLabel; }
  void SetDisplayLabel(std::string_view AValue) { FDisplayLabel = AValue; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  void SetRequired(bool AValue) noexcept { FRequired = AValue; }
  [[nodiscard]] bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool AValue) noexcept { FReadOnly = AValue; }
  /// Where the value comes from ("TABLE.COLUMN"), empty for computed columns.
  [[nodiscard]] const std::string& Origin() const noexcept { return FOrigin; }
  void SetOrigin(std::string_view AValue) { FOrigin = AValue; }
  /// The field of a lookup dataset whose value a lookup field shows; empty otherwise.
  [[nodiscard]] const std::string& LookupResultField() const noexcept { return FLookupResultField; }
  void SetLookupResultField(std::string_view AValue) { FLookupResultField = AValue; }

  /// The stored value of the current record.
  [[nodiscard]] TQvDBValue Value() const;
  [[nodiscard]] bool IsNull() const { return Value().Kind == TQvDBKind::Null; }

  [[nodiscard]] std::string AsString() const;
  /// Raises EConvertError "<n> is not a valid smallint value (field '<name>')" (word,
  /// integer) when the value does not fit the field's type (QvDBIntFits).
  [[nodiscard]] Integer AsInteger() const;
  [[nodiscard]] Int64 AsLargeInt() const;
  [[nodiscard]] double AsFloat() const;
  [[nodiscard]] Currency AsCurrency() const;
  [[nodiscard]] bool AsBoolean() const;
  [[nodiscard]] TDateTime AsDateTime() const;
  /// By type: integers Integer (large integers Int64), Boolean, Double, Currency (also for
  /// BCD), dates varDate, texts strings, blobs byte arrays, GUIDs their text; null Null.
  [[nodiscard]] Variant AsVariant() const;
  /// Raises EConvertError when the text is no GUID.
  [[nodiscard]] TGUID AsGuid() const;
  [[nodiscard]] TBytes AsBytes() const;

  void SetAsString(std::string_view AValue);
  void SetAsInteger(Integer AValue) { SetAsLargeInt(AValue); }
  /// Raises EConvertError "<n> is out of the range of field '<name>'" for an integer field
  /// whose type cannot hold the value (QvDBIntFits).
  void SetAsLargeInt(Int64 AValue);
  void SetAsFloat(double AValue);
  void SetAsCurrency(Currency AValue);
  void SetAsBoolean(bool AValue);
  void SetAsDateTime(TDateTime AValue);
  /// Null and Empty clear the field; other values are converted by the field's type
  /// (EVariantTypeCastError or EConvertError when they cannot be).
  void SetAsVariant(const Variant& AValue);
  void SetAsGuid(const TGUID& AValue) { SetAsString(AValue.ToString()); }
  void SetAsBytes(std::string_view ABytes);
  void Clear();

protected:
  void Store(TQvDBCell ACell);

private:
  friend class TDataSet;
  TDataSet* FDataSet;
  std::string FFieldName;
  std::string FDisplayLabel;
  std::string FOrigin;
  std::string FLookupResultField;
  TFieldType FDataType;
  int FSize;
  int FIndex = -1;
  bool FRequired = false;
  bool FReadOnly = false;
};

class TStringField : public TField {
public:
  TStringField(TDataSet* ADataSet, std::string_view AFieldName, int ASize, bool AFixedChar = false);
  [[nodiscard]] bool FixedChar() const noexcept { return DataType() == ftFixedChar; }
protected:
  TStringField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType, int ASize)
      : TField(ADataSet, AFieldName, AType, ASize) {}
};
class TWideStringField : public TStringField {
public:
  TWideStringField(TDataSet* ADataSet, std::string_view AFieldName, int ASize)
      : TStringField(ADataSet, AFieldName, ftWideString, ASize) {}
};
class TGuidField : public TStringField {
public:
  TGuidField(TDataSet* ADataSet, std::string_view AFieldName) : TStringField(ADataSet, AFieldName, ftGuid, 38) {}
};

class TNumericField : public TField {
public:
  using TField::TField;
};
/// Bounds of 0 mean "none".
class TIntegerField : public TNumericField {
public:
  TIntegerField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType = ftInteger)
      : TNumericField(ADataSet, AFieldName, AType, 0) {}
  [[nodiscard]] Integer MinValue() const noexcept { return FMinValue; }
  [[nodiscard]] Integer MaxValue() const noexcept { return FMaxValue; }
  void SetMinValue(Integer AValue) noexcept { FMinValue = AValue; }
  void SetMaxValue(Integer AValue) noexcept { FMaxValue = AValue; }
private:
  Integer FMinValue = 0;
  Integer FMaxValue = 0;
};
class TSmallintField : public TIntegerField {
public:
  TSmallintField(TDataSet* ADataSet, std::string_view AFieldName) : TIntegerField(ADataSet, AFieldName, ftSmallint) {}
};
class TWordField : public TIntegerField {
public:
  TWordField(TDataSet* ADataSet, std::string_view AFieldName) : TIntegerField(ADataSet, AFieldName, ftWord) {}
};
class TAutoIncField : public TIntegerField {
public:
  TAutoIncField(TDataSet* ADataSet, std::string_view AFieldName) : TIntegerField(ADataSet, AFieldName, ftAutoInc) {}
};
class TLargeintField : public TNumericField {
public:
  TLargeintField(TDataSet* ADataSet, std::string_view AFieldName) : TNumericField(ADataSet, AFieldName, ftLargeint, 0) {}
};
class TFloatField : public TNumericField {
public:
  TFloatField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType = ftFloat)
      : TNumericField(ADataSet, AFieldName, AType, 0) {}
  [[nodiscard]] int Precision() const noexcept { return FPrecision; }
  void SetPrecision(int AValue) noexcept { FPrecision = AValue; }
  [[nodiscard]] double MinValue() const noexcept { return FMinValue; }
  [[nodiscard]] double MaxValue() const noexcept { return FMaxValue; }
  void SetMinValue(double AValue) noexcept { FMinValue = AValue; }
  void SetMaxValue(double AValue) noexcept { FMaxValue = AValue; }
private:
  int FPrecision = 15;
  double FMinValue = 0;
  double FMaxValue = 0;
};
class TCurrencyField : public TFloatField {
public:
  TCurrencyField(TDataSet* ADataSet, std::string_view AFieldName) : TFloatField(ADataSet, AFieldName, ftCurrency) {}
};
/// Size holds the decimals, Precision the total digits.
class TBCDField : public TNumericField {
public:
  TBCDField(TDataSet* ADataSet, std::string_view AFieldName, int APrecision, int AScale)
      : TNumericField(ADataSet, AFieldName, ftBCD, AScale), FPrecision(APrecision) {}
  [[nodiscard]] int Precision() const noexcept { return FPrecision; }
  void SetPrecision(int AValue) noexcept { FPrecision = AValue; }
  [[nodiscard]] Currency MinValue() const noexcept { return FMinValue; }
  [[nodiscard]] Currency MaxValue() const noexcept { return FMaxValue; }
  void SetMinValue(Currency AValue) noexcept { FMinValue = AValue; }
  void SetMaxValue(Currency AValue) noexcept { FMaxValue = AValue; }
private:
  int FPrecision;
  Currency FMinValue;
  Currency FMaxValue;
};
class TBooleanField : public TField {
public:
  TBooleanField(TDataSet* ADataSet, std::string_view AFieldName) : TField(ADataSet, AFieldName, ftBoolean, 0) {}
};
class TDateTimeField : public TField {
public:
  TDateTimeField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType = ftDateTime)
      : TField(ADataSet, AFieldName, AType, 0) {}
};
class TDateField : public TDateTimeField {
public:
  TDateField(TDataSet* ADataSet, std::string_view AFieldName) : TDateTimeField(ADataSet, AFieldName, ftDate) {}
};
class TTimeField : public TDateTimeField {
public:
  TTimeField(TDataSet* ADataSet, std::string_view AFieldName) : TDateTimeField(ADataSet, AFieldName, ftTime) {}
};
class TBlobField : public TField {
public:
  TBlobField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType = ftBlob)
      : TField(ADataSet, AFieldName, AType, 0) {}
  /// Writes the bytes (a memo's UTF-8 text) at the stream's position.
  void SaveToStream(TStream* AStream) const;
  void LoadFromStream(TStream* AStream);
  /// Hook for a check of the value being written; nothing to check here.
  void Validate(const void* /*ABuffer*/) const noexcept {}
};
class TMemoField : public TBlobField {
public:
  TMemoField(TDataSet* ADataSet, std::string_view AFieldName, TFieldType AType = ftMemo)
      : TBlobField(ADataSet, AFieldName, AType) {}
};
class TGraphicField : public TBlobField {
public:
  TGraphicField(TDataSet* ADataSet, std::string_view AFieldName) : TBlobField(ADataSet, AFieldName, ftGraphic) {}
};

/// A new field of the class that goes with the type (ftString with FixedChar gives
/// ftFixedChar; AScale is the BCD decimals). Raises EDatabaseError "Field type %d is not
/// supported" for a type without a class here.
[[nodiscard]] std::unique_ptr<TField> CreateFieldOfType(TDataSet* ADataSet, std::string_view AFieldName,
                                                        TFieldType AType, int ASize, int APrecision = 0);

/// Records with a current position. Descendants supply the storage through the Internal
/// operations; the base keeps the fields, the state, the edit buffer and the controls
/// counter. A dataset that fails to open stays closed.
class TDataSet : public TComponent {
public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  [[nodiscard]] bool Active() const noexcept { return FState != dsInactive; }
  void SetActive(bool AValue) { AValue ? Open() : Close(); }
  /// Opens and stands on the first record (Eof when there is none).
  void Open();
  /// Drops a pending insert, frees the fields.
  void Close();
  [[nodiscard]] TDataSetState State() const noexcept { return FState; }

  void First();
  void Next();
  [[nodiscard]] bool Eof() const noexcept { return FEof; }
  /// The record count when the storage knows it cheaply, else -1.
  [[nodiscard]] virtual int RecordCount() const { return -1; }

  [[nodiscard]] int FieldCount() const noexcept { return static_cast<int>(FFields.size()); }
  [[nodiscard]] TField* Fields(int AIndex) const;
  /// Case-insensitive; nullptr when none.
  [[nodiscard]] TField* FindField(std::string_view AFieldName) const;
  /// Raises EDatabaseError "<name>: Field '<field>' not found".
  [[nodiscard]] TField* FieldByName(std::string_view AFieldName) const;

  void DisableControls() noexcept { ++FDisableCount; }
  void EnableControls() noexcept { if (FDisableCount > 0) --FDisableCount; }
  [[nodiscard]] bool ControlsDisabled() const noexcept { return FDisableCount > 0; }

  /// Starts a new record (all fields null); a pending one is posted first.
  void Insert();
  void Append() { Insert(); }
  /// Stores the record being inserted. Raises EDatabaseError "Field '%s' must have a
  /// value" for a required field left null (auto-increment fields excepted).
  void Post();
  /// Drops the record being inserted or the changes of the one being edited.
  void Cancel();
  /// Copies the current record into the edit buffer (an empty dataset starts an insert);
  /// Post writes it back, Cancel drops it.
  void Edit();

  /// A stream over the value of blob field AField: bmRead reads a copy of the current
  /// value; bmWrite (empty) and bmReadWrite (the current value) need edit or insert state
  /// and store the bytes into the field when the stream is freed.
  [[nodiscard]] std::unique_ptr<TStream> CreateBlobStream(TField* AField, TBlobStreamMode AMode);

  /// Tells the data sources and their links (field, record and state changes).
  void DataEvent(TDataEvent AEvent, TField* AField = nullptr);

  /// The value of field AIndex in the current record (the edit buffer while inserting).
  [[nodiscard]] TQvDBValue GetFieldValue(int AIndex) const {
    if (FState == dsInsert || FState == dsEdit) return FBuffer[static_cast<std::size_t>(AIndex)].View();
    if (FEof) return TQvDBValue{};
    if (FHasPosted) return FPosted[static_cast<std::size_t>(AIndex)].View();
    return InternalGetValue(AIndex);
  }
  /// Writes field AIndex of the edit buffer.
  void SetFieldValue(int AIndex, TQvDBCell ACell);
  /// The values of all fields of the current record, in field order, as the storage holds
  /// them; nullptr where GetFieldValue has to be asked field by field (editing, inserting,
  /// after a post, at Eof, or storage that keeps no such row). Valid as long as the views.
  [[nodiscard]] const TQvDBValue* CurrentRowValues() const {
    if (FState != dsBrowse || FEof || FHasPosted) return nullptr;
    return InternalRowValues();
  }

protected:
  /// Prepares the storage and creates the fields (AddField).
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  /// Moves to the first or next record; answers false when there is none.
  virtual bool InternalFirst() = 0;
  virtual bool InternalNext() = 0;
  [[nodiscard]] virtual TQvDBValue InternalGetValue(int AIndex) const = 0;
  /// The whole current record as views (one per field), or nullptr (the default).
  [[nodiscard]] virtual const TQvDBValue* InternalRowValues() const { return nullptr; }
  /// Stores a new record (one cell per field).
  virtual void InternalInsert(const std::vector<TQvDBCell>& ARecord) = 0;
  /// Writes the edited current record back (AOld as it was read, ANew as edited). The
  /// base raises EDatabaseError: the storage cannot be edited.
  virtual void InternalUpdate(const std::vector<TQvDBCell>& AOld, const std::vector<TQvDBCell>& ANew);

  TField* AddField(std::unique_ptr<TField> AField);
  void DestroyFields() noexcept;

private:
  friend class TDataSource;
  void Moved() noexcept { FHasPosted = false; FPosted.clear(); }
  std::vector<std::unique_ptr<TField>> FFields;
  std::vector<TQvDBCell> FBuffer;
  std::vector<TQvDBCell> FOldValues;  // the edited record as it was read
  std::vector<TQvDBCell> FPosted;     // the current record after an edit was posted
  bool FHasPosted = false;
  std::vector<TDataSource*> FDataSources;
  TDataSetState FState = dsInactive;
  bool FEof = true;
  int FDisableCount = 0;
};

class TDataLink;

/// Connects a dataset to the links of data-aware controls. AutoEdit (default true) lets a
/// link put a browsing dataset into edit state.
class TDataSource : public TComponent {
public:
  explicit TDataSource(TComponent* AOwner);
  ~TDataSource() override;
  [[nodiscard]] TDataSet* DataSet() const noexcept { return FDataSet; }
  void SetDataSet(TDataSet* AValue);
  [[nodiscard]] bool AutoEdit() const noexcept { return FAutoEdit; }
  void SetAutoEdit(bool AValue) noexcept { FAutoEdit = AValue; }
  /// The dataset's state, dsInactive without one.
  [[nodiscard]] TDataSetState State() const noexcept { return FDataSet ? FDataSet->State() : dsInactive; }
  /// Puts a browsing dataset into edit state when AutoEdit is set.
  void Edit();

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent AEvent, TField* AField);
  TDataSet* FDataSet = nullptr;
  bool FAutoEdit = true;
  std::vector<TDataLink*> FLinks;
};

/// The base of the links that data-aware controls hold to a data source: it follows the
/// dataset's state (Active, Editing) and hands the events on to the virtual handlers.
class TDataLink : public TObject {
public:
  TDataLink() = default;
  ~TDataLink() override;
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  [[nodiscard]] TDataSource* DataSource() const noexcept { return FDataSource; }
  void SetDataSource(TDataSource* AValue);
  [[nodiscard]] TDataSet* DataSet() const noexcept { return FDataSource ? FDataSource->DataSet() : nullptr; }
  [[nodiscard]] bool Active() const noexcept { return FActive; }
  [[nodiscard]] bool Editing() const noexcept { return FEditing; }
  [[nodiscard]] bool ReadOnly() const noexcept { return FReadOnly; }
  void SetReadOnly(bool AValue);
  /// While set, a host that is loading keeps the data source it was given.
  bool DataSourceFixed = false;
  /// Puts the dataset into edit state through the data source (AutoEdit) unless the link
  /// is read-only; answers Editing.
  virtual bool Edit();
  /// Lets the control write its pending change (UpdateData).
  void UpdateRecord();

protected:
  virtual void ActiveChanged() {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void RecordChanged(TField* /*AField*/) {}
  virtual void EditingChanged() {}
  virtual void UpdateData() {}
  /// Recomputes Active and Editing and calls the handlers of what changed.
  void UpdateState();

private:
  friend class TDataSource;
  void DataEvent(TDataEvent AEvent, TField* AField);
  TDataSource* FDataSource = nullptr;
  bool FActive = false;
  bool FEditing = false;
  bool FReadOnly = false;
  bool FUpdating = false;
};

/// Text of a value for storage and display: ISO dates ("YYYY-MM-DD", "hh:nn:ss.zzz",
/// "YYYY-MM-DD hh:nn:ss.zzz").
[[nodiscard]] std::string QvDBDateText(TDateTime AValue);
[[nodiscard]] std::string QvDBTimeText(TDateTime AValue);
[[nodiscard]] std::string QvDBDateTimeText(TDateTime AValue);
/// The shortest text that reads back to the same double, with ".".
[[nodiscard]] std::string QvDBFloatText(double AValue);
/// A Currency with its four decimals ("12.5000", "-0.0100").
[[nodiscard]] std::string QvDBCurrencyText(Currency AValue);
/// The same text written at AOut (at most 25 bytes); answers its end.
char* QvDBPutCurrencyText(char* AOut, Currency AValue) noexcept;
/// Whether a Currency (a 64-bit count of ten-thousandths) holds AValue.
[[nodiscard]] bool QvDBCurrencyFits(double AValue) noexcept;
/// The Currency of AValue; raises EConvertError "<value> is out of the range of a currency
/// value" where it would wrap (and for non-finite values).
[[nodiscard]] Currency QvDBToCurrency(double AValue);
/// Whether AValue lies in the range of a field of type AType: 16 bits for ftSmallint,
/// unsigned 16 bits for ftWord, 64 for ftLargeint, 32 for the other types.
[[nodiscard]] bool QvDBIntFits(TFieldType AType, Int64 AValue) noexcept;
/// Parses the date forms TField reads; raises EConvertError.
[[nodiscard]] TDateTime QvDBParseDateTime(std::string_view AText);

}  // namespace qv
