// The client dataset: records held in memory, loaded from and saved to data packets.
//
// Two packet forms: the XML data packet ("DATAPACKET" version 2.0, the form the dataset
// serializers write; read with the suite's SAX reader) and a binary packet of our own
// layout (docs/datasets.md), which only this class reads and writes.
#pragma once

#include "Platform/db/DB.h"

#include <string>
#include <vector>

namespace qv {

/// The packet form to save: dfBinary is our own binary layout; dfXML and dfXMLUTF8 both
/// write the XML data packet in UTF-8.
enum TDataPacketFormat : std::uint8_t { dfBinary, dfXML, dfXMLUTF8 };

/// The description of one field of a client dataset.
struct TQvClientFieldDef {
  std::string Name;
  TFieldType DataType = ftString;
  int Size = 0;
  int Precision = 0;
  bool Required = false;
  bool ReadOnly = false;
  std::string Origin;
  Variant MinValue = Null();
  Variant MaxValue = Null();
};

/// A dataset over records in memory. The field definitions and the records survive Close;
/// Open (or CreateDataSet) makes the fields from the definitions. Insert and Append add
/// the record at the end and make it current when posted.
class TCustomClientDataSet : public TDataSet {
public:
  explicit TCustomClientDataSet(TComponent* AOwner);
  ~TCustomClientDataSet() override;

  std::vector<TQvClientFieldDef> FieldDefs;

  /// Opens with the field definitions and no records.
  void CreateDataSet();
  /// Drops every record (the dataset stays as it is otherwise).
  void EmptyDataSet();
  [[nodiscard]] int RecordCount() const override { return static_cast<int>(FRecords.size()); }
  /// 1-based number of the current record; 0 at the end or when empty.
  [[nodiscard]] int RecNo() const noexcept;

  /// Loads an XML data packet or a binary packet (told apart by their first bytes),
  /// replacing definitions and records, and opens. Raises EDatabaseError for a packet
  /// it cannot read (a truncated or malformed binary packet, an XML document that is no
  /// data packet, an unknown field type, a field described twice, a value its field
  /// cannot hold, such as "Data packet row 2, field id: '99999999999' is out of the range
  /// of field type i4", a GUID that is none, ...); the dataset is left closed and empty
  /// then.
  void LoadFromStream(TStream* AStream);
  /// Writes the definitions and every record in the form.
  void SaveToStream(TStream* AStream, TDataPacketFormat AFormat = dfBinary);

protected:
  void InternalOpen() override;
  void InternalClose() override;
  bool InternalFirst() override;
  bool InternalNext() override;
  [[nodiscard]] TQvDBValue InternalGetValue(int AIndex) const override;
  void InternalInsert(const std::vector<TQvDBCell>& ARecord) override;

private:
  void LoadBinary(std::string_view ABytes);
  void LoadXML(std::string_view ABytes);
  std::vector<std::vector<TQvDBCell>> FRecords;
  std::size_t FCurrent = 0;
};

class TClientDataSet : public TCustomClientDataSet {
public:
  explicit TClientDataSet(TComponent* AOwner) : TCustomClientDataSet(AOwner) {}
};

}  // namespace qv
