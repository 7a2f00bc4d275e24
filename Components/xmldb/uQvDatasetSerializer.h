// Dataset serializers: datasets written through the serializer framework as the XML data
// packet (format 2), the dataset XML document (format 1) or the dataset JSON document
// (format 0). The package registers them at load; nothing links against it, so a host
// loads the package to serialize datasets.
//
// Output rules shared by every format here:
// - field names are written whole, as the field description holds them;
// - floats are the shortest text that reads back to the same double, always with ".";
//   Currency values have their four decimals;
// - XML text values escape every code point outside printable ASCII as one decimal
//   character reference (one per character, also above the Basic Multilingual Plane);
// - a run that fails (a value its field type cannot hold, an unsupported field type)
//   leaves nothing in the stream: a stream that can be cut back (a memory stream, a
//   seekable file written at its end) takes the document as it grows and is cut back,
//   any other gets the document only once it is complete.
#pragma once

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/db/DB.h"
#include "Components/xmldb/DBClient.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

enum TQvAllowedDataSetFieldOptions : std::uint8_t { aoRequired, aoReadOnly, aoAutoInc, aoUnicode };
/// Options that are not to be written.
using TQvAllowedDataSetFieldOptionsSet = TSet<TQvAllowedDataSetFieldOptions>;

/// Implemented by a host's dataset class to restrict what any serializer writes of it.
class IQvSerializableDataset : public virtual IQvSerializable {
public:
  static constexpr TGUID IID = TGUID::Parse("{674CAB6D-3869-46B3-9E14-B43839BD2737}");
  [[nodiscard]] virtual Integer GetMaxRecords() = 0;
  [[nodiscard]] virtual TQvAllowedDataSetFieldOptionsSet GetNotAllowedFieldOptions() = 0;

protected:
  ~IQvSerializableDataset() = default;
};

/// Raised by a text writer for an empty text ("empty"); the row writers take the value as
/// null. It never leaves a row writer.
class EQvFieldValueNull : public EAbort {
public:
  using EAbort::EAbort;
  EQvFieldValueNull() = default;
};

class TQvDatasetSerializer;
/// A value writer of the serializer; the argument is the PFieldInfo.
using TWriteFieldValueProc = void (TQvDatasetSerializer::*)(void* PtrFieldInfo);

/// One field's description for one run.
struct TFieldInfo {
  TField* Field = nullptr;  // not owned
  std::string FieldName;    // whole name, UTF-8
  TWriteFieldValueProc WriteFieldValueProc = nullptr;
  bool Required = false;
  std::string Origin;
  bool ReadOnly = false;
  std::string SubType;
  Variant MinValue = Null();
  Variant MaxValue = Null();
  // What a row writes before and after the value, prepared once per run by the format.
  std::string RowOpen;
  std::string RowClose;
  // The field's value in the row being written, read once by the row writer.
  TQvDBValue Current;
};
using PFieldInfo = TFieldInfo*;

/// Base of the three text writers. One run is one Serialize(TStream): the dataset is
/// opened when closed (and closed again afterwards, also after a failure), the field
/// descriptions are built, then the rows up to the record limit. The current record stays
/// where the row loop stopped.
class TQvDatasetSerializer : public TQvSerializer {
public:
  TQvDatasetSerializer() = default;

  /// The registry's constructor: AInstance is the dataset. Raises EAssertionFailed when
  /// the type is no class.
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvSerializer::Create;
  /// Takes the record limit and options from the dataset's IQvSerializableDataset, else
  /// 2147483647 and none. Raises EAssertionFailed for nil.
  virtual void Create(TDataSet* ADataset);

  /// Writes the dataset at the stream's position. Raises Exception "FieldType %d is not
  /// supported" for a field type the formats have no form for (after the frame and the
  /// earlier field descriptions are written).
  void Serialize(TStream* AStream) override;
  using TQvSerializer::Serialize;

  [[nodiscard]] TQvAllowedDataSetFieldOptionsSet NotAllowedFieldOptions() const noexcept { return FNotAllowedFieldOptions; }
  void SetNotAllowedFieldOptions(TQvAllowedDataSetFieldOptionsSet AValue) noexcept { FNotAllowedFieldOptions = AValue; }
  [[nodiscard]] Integer RecordCount() const noexcept { return FRecordCount; }

  TDataSet* FDataset = nullptr;  // not owned
  TQvAllowedDataSetFieldOptionsSet FNotAllowedFieldOptions;
  Integer FRecordCount = 0;
  /// The descriptions of the current run; null outside a run.
  std::unique_ptr<std::vector<std::unique_ptr<TFieldInfo>>> FFieldList;
  Integer FMaxRecords = 2147483647;

protected:
  /// Builds the descriptions and has each described (SerializeFieldMetadata).
  virtual void SerializeFields();
  virtual void SerializeFieldMetadata(PFieldInfo AFieldInfo) = 0;
  /// Writes the rows from the first record up to the limit.
  virtual void SerializeRows();
  /// Writes the current record; ARowNo counts from 1.
  virtual void SerializeRow(Integer ARowNo) = 0;
  /// What a row writes around the value of the field (RowOpen, RowClose).
  virtual void PrepareRowPieces(TFieldInfo& AInfo) = 0;

  /// A text value, escaped for both XML formats; raises EQvFieldValueNull for "".
  virtual void _WriteStringValue(std::string_view AText);
  /// The same for 8-bit text: each byte from 127 is a reference with its value.
  virtual void _WriteStringValueA(std::string_view ABytes);
  virtual void WriteDateValue(void* PtrFieldInfo);
  virtual void WriteTimeValue(void* PtrFieldInfo);
  virtual void WriteDateTimeValue(void* PtrFieldInfo);
  virtual void WriteBooleanValue(void* PtrFieldInfo);
  virtual void WriteGuidValue(void* PtrFieldInfo);
  virtual void WriteImageValue(void* PtrFieldInfo);

  void WriteIntValue(void* PtrFieldInfo);
  void WriteBigIntValue(void* PtrFieldInfo);
  void WriteFloatValue(void* PtrFieldInfo);
  void WriteCurrencyValue(void* PtrFieldInfo);
  void WriteDecimalValue(void* PtrFieldInfo);
  void WriteStringValue(void* PtrFieldInfo);
  void WriteWideStringValue(void* PtrFieldInfo);

  /// Appends to the run's output buffer.
  void Out(std::string_view AText) { FOut.append(AText); }
  void Out(char C) { FOut.push_back(C); }
  /// Hands the buffer on: to the run's held document while a run holds its output (see
  /// BeginHold), else to the stream.
  void FlushOut();
  void HandOut(const char* AData, std::size_t ACount);
  /// A run leaves nothing of a failed document in the stream: one that can be cut back
  /// (a memory stream, a seekable file written at its end) takes the document as it grows
  /// and is cut back on failure; any other gets the document, held in memory, only when it
  /// is complete. Answers whether this call started the run's guard (an outer run may
  /// have).
  bool BeginHold();
  /// Ends the hold started by BeginHold (AOuter): the held document goes to the stream when
  /// AComplete, else it is dropped.
  void EndHold(bool AOuter, bool AComplete);
  /// The row rule: nothing for a null field; otherwise RowOpen, the value, RowClose, all
  /// taken back when the writer signals null. Answers whether something was written.
  bool WriteRowValue(TFieldInfo& AInfo);
  /// Whether a run is going on (the list exists).
  [[nodiscard]] bool InRun() const noexcept { return FFieldList != nullptr; }
  /// Frees the descriptions.
  void FreeFieldList() noexcept { FFieldList.reset(); }
  /// Runs a document body. Without Serialize(TStream) (the dataset as a member of another
  /// value) it builds its own list, opening the dataset when needed, and undoes both
  /// afterwards; the buffer is flushed in every case.
  template <class F>
  void RunDocument(F&& ABody);

  std::string FOut;
  std::string FHeld;
  bool FHolding = false;
  Int64 FRollbackAt = -1;  // where the run's document starts in a stream that can be cut back
  /// Non-finite floats are written as "null" (JSON has no form for them).
  bool FNonFiniteAsNull = false;
};

/// Adds the switch between the documents with and without field descriptions.
class TQvDatasetSerializerEx : public TQvDatasetSerializer {
public:
  void Create(TDataSet* ADataset) override;
  using TQvDatasetSerializer::Create;
  [[nodiscard]] bool SerializeFieldInfo() const noexcept { return FSerializeFieldInfo; }
  void SetSerializeFieldInfo(bool AValue) noexcept { FSerializeFieldInfo = AValue; }
  bool FSerializeFieldInfo = true;
};

/// Format 2: the XML data packet ("DATAPACKET" version 2.0, fields and rows as attributes).
class TQvMIDASDatasetSerializer : public TQvDatasetSerializer {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return TQvSerializeFormat(2); }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;

protected:
  void SerializeFieldMetadata(PFieldInfo AFieldInfo) override;
  void SerializeRow(Integer ARowNo) override;
  void PrepareRowPieces(TFieldInfo& AInfo) override;
};

/// Format 1: the dataset XML document.
class TQvXMLDatasetSerializer : public TQvDatasetSerializerEx {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return TQvSerializeFormat(1); }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;

protected:
  void SerializeFieldMetadata(PFieldInfo AFieldInfo) override;
  void SerializeRow(Integer ARowNo) override;
  void PrepareRowPieces(TFieldInfo& AInfo) override;
};

/// Format 0: the dataset JSON document.
class TQvJSONDatasetSerializer : public TQvDatasetSerializerEx {
public:
  void Create(TDataSet* ADataset) override;
  using TQvDatasetSerializerEx::Create;
  [[nodiscard]] TQvSerializeFormat Format() const override { return TQvSerializeFormat(0); }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
  void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeName(std::string_view AMemberName, TQvSerializerMemberType AMemberType, TQvTypeKind AParentKind,
                     TQvTypeKind AKind) override;
  void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                      int AIndex) override;

protected:
  void SerializeFieldMetadata(PFieldInfo AFieldInfo) override;
  void SerializeRow(Integer ARowNo) override;
  void PrepareRowPieces(TFieldInfo& AInfo) override;
  void _WriteStringValue(std::string_view AText) override;
  void _WriteStringValueA(std::string_view ABytes) override;
  void WriteDateValue(void* PtrFieldInfo) override;
  void WriteTimeValue(void* PtrFieldInfo) override;
  void WriteDateTimeValue(void* PtrFieldInfo) override;
  void WriteBooleanValue(void* PtrFieldInfo) override;
  void WriteGuidValue(void* PtrFieldInfo) override;
  void WriteImageValue(void* PtrFieldInfo) override;

  /// Plans the rows (see FPlan), then writes them.
  void SerializeRows() override;

private:
  // A column of the row plan: common stored forms of the field's type are written from
  // the dataset's row by pointer into FRowBuf; the rest goes through the value writer.
  struct TRowColumn {
    TFieldInfo* Info = nullptr;
    int Index = 0;              // in the dataset's row
    std::uint8_t Kind = 0;      // how the value is written (0: the value writer)
    std::uint32_t FirstLen = 0;  // the piece before the value as the first field
    std::uint32_t NextAt = 0, NextLen = 0;  // ... and after another field
    std::string Pieces;          // both pieces, each padded to whole 16-byte blocks
  };
  bool PutRowValue(const TRowColumn& AColumn, const TQvDBValue& AValue, bool AFirst);
  void AppendRowText(std::string_view AText);
  void SerializeRowByWriters(Integer ARowNo);
  bool FFirstField = true;
  std::string FScratch;
  std::vector<TRowColumn> FPlan;  // the run's plan while its rows are written
  std::string FRowBuf;            // room for the row being written; its size is the room
  std::size_t FRowLen = 0;        // what the row holds so far
};

/// A memory stream holding the format-2 packet of a dataset: the XML data packet written
/// with the given record limit and options, or, for a client dataset, its binary packet
/// (limit and options do not apply). Read it from position 0; the caller owns it.
class TQvMIDASDatasetConverter : public TMemoryStream {
public:
  TQvMIDASDatasetConverter(TDataSet* ADataset, Integer AMaxRecords, TQvAllowedDataSetFieldOptionsSet ANotAllowed);
};

/// Format 2 of client datasets: the client dataset's own binary packet.
class TQvMIDASClientDatasetSerializer : public TQvSerializer {
public:
  /// Raises EAssertionFailed unless the instance is a TCustomClientDataSet.
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvSerializer::Create;
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfDataPacket; }
  /// SaveToStream(AStream, dfBinary); nothing else is written.
  void Serialize(TStream* AStream) override;
  using TQvSerializer::Serialize;
};

/// Loads a client dataset from a data packet (binary or XML) by its LoadFromStream; used
/// only through Deserialize.
class TQvMIDASClientDatasetDeserializer : public TQvDeserializer {
public:
  /// Raises EAssertionFailed unless the instance is a TCustomClientDataSet, or the
  /// instance is nil and the class registered under the type's name is one.
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvDeserializer::Create;
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfDataPacket; }
  /// Raises EDatabaseError "There is no client dataset to load the packet into" without
  /// an instance.
  void Deserialize(TStream* AStream) override;
  using TQvDeserializer::Deserialize;

  // The walk of the framework is not used: each of these raises ENotSupportedException.
  [[nodiscard]] std::string ReadClassName(std::string_view AText) override;
  using TQvDeserializer::ReadClassName;
  void DoDeserialize() override;
  Int64 ValueToInt(std::string_view AText) override;
  Int64 ValueToInt64(std::string_view AText) override;
  Extended ValueToFloat(std::string_view AText) override;
  std::string ValueToStr(std::string_view AText) override;
  TDate ValueToDate(std::string_view AText) override;
  TTime ValueToTime(std::string_view AText) override;
  TDateTime ValueToDateTime(std::string_view AText) override;
  bool ValueToBool(std::string_view AText) override;
  Variant ValueToVar(std::string_view AText, std::string_view AQualifiedTypeName) override;
  TValue ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) override;
};

/// Appends AText escaped as the XML formats write text values: the five markup
/// characters as entity references, printable ASCII as itself, every other code point
/// (invalid UTF-8 as U+FFFD) as "&#N;".
void QvDatasetEscapeXML(std::string& AOut, std::string_view AText);

}  // namespace qv
