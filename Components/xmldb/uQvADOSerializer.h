// Serializers of ADO datasets: the recordset saves itself as a TableGram stream, whose
// column descriptors and rows are parsed and written as the XML data packet (format 2)
// or the dataset JSON document (format 0), values decoded straight from the bytes.
//
// Every read is checked against the end of the saved bytes; a short, truncated or corrupt
// stream raises EQvADOStreamError. A failed run leaves nothing in the output stream: one
// that can be cut back (a memory stream, a seekable file written at its end) takes the
// document as it grows and is cut back on failure, any other gets it only when it is
// complete. An empty text that the format drops is taken back from the buffer.
#pragma once

#include "Components/xmldb/uQvDatasetSerializer.h"
#include "Platform/db/ADODB.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// A saved recordset that cannot be read: it holds no column descriptor, ends before its
/// last descriptor, inside a descriptor or value or before the rows' end token, or a
/// length in it is out of range.
class EQvADOStreamError : public Exception {
public:
  using Exception::Exception;
  EQvADOStreamError() = default;
};

/// Implemented by a host's ADO dataset class to add the row-number column and to restrict
/// what the ADO serializers write of it.
class IQvSerializableADODataset : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0F3894D1-4F97-42A2-AE93-4D9F335092B9}");
  [[nodiscard]] virtual bool GetAddRecNoAsField() = 0;
  [[nodiscard]] virtual TQvAllowedDataSetFieldOptionsSet GetNotAllowedFieldOptions() = 0;

protected:
  ~IQvSerializableADODataset() = default;
};

/// Base of the ADO writers. A run saves the dataset's recordset into memory, reads the
/// column descriptors (SerializeFields) and the rows (SerializeRows) and leaves the
/// dataset closed, with a client-side, forward-only, read-only cursor.
class TQvADODatasetSerializer : public TQvSerializer {
public:
  /// One column of the saved recordset.
  struct TFieldInfo;
  using PFieldInfo = TFieldInfo*;
  using TWriteFieldValueProc = void (TQvADODatasetSerializer::*)(void* PtrFieldInfo);
  struct TFieldInfo {
    std::int16_t FieldIdx = 0;  // ordinal in the descriptor, from 1
    std::string FieldName;      // UTF-8, whole
    std::int16_t FieldType = 0;
    std::int16_t FieldLength = 0;
    std::int16_t Unknown01 = 0;
    std::int16_t FieldWidth = 0;  // precision
    std::int16_t Unknown02 = 0;
    std::int16_t Unknown03 = 0;   // scale
    std::int16_t Unknown04 = 0;
    std::int16_t FieldSubType = 0;  // flags; 0x40: may be null
    std::int16_t Unknown05 = 0;
    std::int16_t Unknown06 = 0;
    TWriteFieldValueProc WriteFieldValueProc = nullptr;
    std::int32_t NullCheckByteIdx = 0;  // 32 bits: a stream may describe more columns than 16 bits count
    std::uint8_t NullCheckByteVal = 0;  // 0: no bit in the row bitmap
    bool Required = false;
    std::string CDSFieldType;
    bool Hidden = false;
    std::string Origin;
    std::string LookupResultField;
    std::string Subtype;
    bool ReadOnly = false;
    Variant MinValue = Null();
    Variant MaxValue = Null();
    TField* Field = nullptr;  // not owned
  };

  /// Raises EAssertionFailed for a nil instance or a type that is no class, EInvalidCast
  /// for an instance that is no TADODataSet.
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvSerializer::Create;
  /// Saves, parses and writes (see the class comment).
  void Serialize(TStream* AStream) override;
  using TQvSerializer::Serialize;
  /// Parses saved bytes with the dataset's fields as they are (its state is not
  /// changed) and writes them in the format: the run of Serialize without the saving.
  void SerializeSaved(std::string_view ASaved, TStream* AStream);

  [[nodiscard]] bool AddRecNoAsField() const noexcept { return FAddRecNoAsField; }
  void SetAddRecNoAsField(bool AValue) noexcept { FAddRecNoAsField = AValue; }
  [[nodiscard]] TQvAllowedDataSetFieldOptionsSet NotAllowedFieldOptions() const noexcept { return FNotAllowedFieldOptions; }
  void SetNotAllowedFieldOptions(TQvAllowedDataSetFieldOptionsSet AValue) noexcept { FNotAllowedFieldOptions = AValue; }
  [[nodiscard]] Integer RecordCount() const noexcept { return FRecordCount; }
  /// The column descriptions of the current run (empty outside a run).
  [[nodiscard]] const std::vector<std::unique_ptr<TFieldInfo>>& FieldList() const noexcept { return FFieldList; }

protected:
  virtual void GetFieldMetadata(PFieldInfo AInfo);
  virtual void SerializeFields();
  virtual void SerializeFieldMetadata(PFieldInfo AInfo) = 0;
  virtual void SerializeRows() = 0;

  virtual void WriteShortIntValue(void* P);
  virtual void WriteSmallIntValue(void* P);
  virtual void WriteIntegerValue(void* P);
  virtual void WriteBigIntValue(void* P);
  virtual void WriteDoubleValue(void* P);
  virtual void WriteSingleValue(void* P);
  virtual void WriteCurrencyValue(void* P);
  virtual void WriteDecimalValue(void* P);
  /// ACount UTF-16 code units; 0 sets FFieldValueNull.
  virtual void WriteWideStringValue(Integer ACount);
  virtual void WriteFixedWideStringValue(void* P);
  virtual void WriteVarWideShortStringValue(void* P);
  virtual void WriteVarWideStringValue(void* P);
  virtual void WriteVarWideTextValue(void* P);
  /// ACount bytes; 0 sets FFieldValueNull.
  virtual void WriteStringValue(Integer ACount);
  virtual void WriteFixedStringValue(void* P);
  virtual void WriteVarStringValue(void* P);
  virtual void WriteLongVarStringValue(void* P);
  virtual void WriteVarTextValue(void* P);
  virtual void WriteDateValue(void* P);
  virtual void WriteDateTimeValue(void* P);
  virtual void WriteBooleanValue(void* P);
  virtual void WriteGuidValue(void* P);
  virtual void WriteImageValue(void* P);

  // Readers: little-endian, checked against the end (EQvADOStreamError).
  void IncParsePos(std::size_t ACount);
  void ReadBuffer(void* ABuffer, std::size_t ACount);
  Integer ReadInteger();
  Int64 ReadInt64();
  SmallInt ReadSmallInt();
  Single ReadSingle();
  Currency ReadCurrency();
  Double ReadDouble();
  Byte ReadByte();
  Word ReadWord();
  LongWord ReadLongWord();
  ShortInt ReadShortInt();
  std::u16string ReadWideString(std::size_t ACount);
  /// A 32-bit length prefix, refused when negative or beyond the bytes left divided by
  /// AUnit.
  std::size_t ReadLength(std::size_t AUnit);
  void WriteString(std::string_view AText) { FOut.append(AText); }
  void FlushOut();
  /// The text of the current row's value of the column: the base writers' text.
  [[nodiscard]] std::size_t Left() const noexcept { return static_cast<std::size_t>(FInputEnd - FInputPos); }
  /// Whether the current row has the column's value (its bitmap bit, when it has one).
  [[nodiscard]] bool Present(const TFieldInfo& AInfo) const noexcept {
    return AInfo.NullCheckByteVal == 0 || (FBitmap[static_cast<std::size_t>(AInfo.NullCheckByteIdx)] & AInfo.NullCheckByteVal);
  }
  /// Reads the row bitmap; answers false at the end of the rows.
  bool ReadRowStart();
  /// Reads the row end; answers whether another row follows.
  bool ReadRowEnd();
  /// The column "RecNo" (the last description, with AddRecNoAsField).
  [[nodiscard]] bool IsRecNo(std::size_t AIndex) const noexcept {
    return FAddRecNoAsField && AIndex + 1 == FFieldList.size();
  }
  /// The dataset's field count (0 without a dataset).
  [[nodiscard]] int FieldCount() const noexcept { return FDataset ? FDataset->FieldCount() : 0; }

  bool FFieldValueNull = false;
  bool FAddRecNoAsField = false;
  TADODataSet* FDataset = nullptr;  // not owned
  TQvAllowedDataSetFieldOptionsSet FNotAllowedFieldOptions;
  Integer FRecordCount = 0;
  const std::uint8_t* FInputStart = nullptr;
  const std::uint8_t* FInputEnd = nullptr;
  Integer FInputLength = 0;
  const std::uint8_t* FInputPos = nullptr;
  std::vector<std::unique_ptr<TFieldInfo>> FFieldList;
  Integer FColumnCountNotAutoInc = 0;
  std::uint32_t FColumnStart = 0x00018000;  // 00 80 01 00 in stream order
  std::uint16_t FColumnEnd = 0xFFFF;
  std::string FOut;
  std::string FScratch;
  std::string FText;
  std::string FBitmap;
  bool FLastRow = false;
  bool FWriteThrough = false;  // the output stream can be cut back: rows go out as they come

private:
  void Run(std::string_view ASaved, TStream* AStream);
};

/// Format 2: the XML data packet of an ADO dataset.
class TQvMIDASADODatasetSerializer : public TQvADODatasetSerializer {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfDataPacket; }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;

protected:
  void SerializeFieldMetadata(PFieldInfo AInfo) override;
  void SerializeRows() override;
};

class TQvADODatasetSerializerEx : public TQvADODatasetSerializer {
public:
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvADODatasetSerializer::Create;
  [[nodiscard]] bool SerializeFieldInfo() const noexcept { return FSerializeFieldInfo; }
  void SetSerializeFieldInfo(bool AValue) noexcept { FSerializeFieldInfo = AValue; }
  bool FSerializeFieldInfo = true;
};

/// Format 0: the dataset JSON document of an ADO dataset.
class TQvJSONADODatasetSerializer : public TQvADODatasetSerializerEx {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfJSON; }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;

protected:
  void SerializeFieldMetadata(PFieldInfo AInfo) override;
  void SerializeRows() override;
  void WriteWideStringValue(Integer ACount) override;
  void WriteStringValue(Integer ACount) override;
  void WriteDateValue(void* P) override;
  void WriteDateTimeValue(void* P) override;
  void WriteBooleanValue(void* P) override;
  void WriteGuidValue(void* P) override;
  void WriteImageValue(void* P) override;
  void WriteDoubleValue(void* P) override;
  void WriteSingleValue(void* P) override;

private:
  bool FFirstField = true;
};

/// A diagnostic writer (not registered): one line per column description, then one line
/// per row with each column's raw text (the base writers' text, "NULL" for a null).
class TQvADODumpSerializer : public TQvADODatasetSerializer {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfText; }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;

protected:
  void SerializeFieldMetadata(PFieldInfo AInfo) override;
  void SerializeRows() override;
};

/// A memory stream holding the data packet of an ADO dataset; read it from position 0.
class TQvADODatasetConverter : public TMemoryStream {
public:
  TQvADODatasetConverter(TADODataSet* ADataset, bool AAddRecNoAsField);
  TQvADODatasetConverter(TADODataSet* ADataset, TQvAllowedDataSetFieldOptionsSet ANotAllowed, bool AAddRecNoAsField);
  [[nodiscard]] Integer RecordCount() const noexcept { return FRecordCount; }

private:
  Integer FRecordCount = 0;
};

/// The decimal text of a 128-bit magnitude (bytes least significant first) with the scale
/// and sign of a numeric value: exact for every scale; a sign byte other than 1 is
/// negative.
[[nodiscard]] std::string QvADODecimalText(const std::uint8_t (&AMagnitude)[16], std::uint8_t AScale, std::uint8_t ASign);

}  // namespace qv
