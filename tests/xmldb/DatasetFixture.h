// Shared fixtures of the dataset serializer tests: an SQLite database in memory, datasets
// over it, and a run of a serializer into a string.
#pragma once

#include "Components/xmldb/uQvDatasetSerializer.h"
#include "Platform/db/SQLiteDataSet.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv::test {

/// A dataset that restricts what serializers write of it.
class TRestrictedDataSet : public TQvSQLiteDataSet, public virtual IQvSerializableDataset {
public:
  TRestrictedDataSet(Integer AMax, TQvAllowedDataSetFieldOptionsSet ANot)
      : TQvSQLiteDataSet(nullptr), FMax(AMax), FNot(ANot) {}
  Integer GetMaxRecords() override { return FMax; }
  TQvAllowedDataSetFieldOptionsSet GetNotAllowedFieldOptions() override { return FNot; }
  bool CanSerialize(TQvSerializeFormat) override { return true; }
  TQvSerializedData Serialize(TQvSerializeFormat, TStringList*) override { return {}; }

private:
  Integer FMax;
  TQvAllowedDataSetFieldOptionsSet FNot;
};

struct TDB {
  TQvSQLiteConnection Conn{nullptr};
  explicit TDB(std::string_view ASchema) {
    Conn.Open(":memory:");
    Conn.ExecScript(ASchema);
  }
  template <class D = TQvSQLiteDataSet, class... A>
  std::unique_ptr<D> Query(std::string_view ASQL, A&&... AArgs) {
    std::unique_ptr<D> R;
    if constexpr (sizeof...(A) == 0) R = std::make_unique<D>(nullptr);
    else R = std::make_unique<D>(std::forward<A>(AArgs)...);
    R->SetConnection(&Conn);
    R->SetSQL(ASQL);
    return R;
  }
};

/// The registry's serializer of the format for the dataset.
inline TQvSerializerPtr SerializerFor(TQvSerializeFormat AFormat, TDataSet& AData) {
  return QvCreateSerializer(AFormat, TValue::FromObject(&AData, TypeInfo<TQvSQLiteDataSet>()));
}

/// What the serializer writes into a fresh stream.
inline std::string RunSer(TQvSerializer& S) {
  TStringStream Out;
  S.Serialize(&Out);
  return Out.DataString();
}

inline std::string RunSer(TQvSerializeFormat AFormat, TDataSet& AData, bool AFieldInfo = true) {
  TQvSerializerPtr S = SerializerFor(AFormat, AData);
  if (auto* Ex = dynamic_cast<TQvDatasetSerializerEx*>(S.get())) Ex->SetSerializeFieldInfo(AFieldInfo);
  S->SetParam("excluderoot", "true");
  return RunSer(*S);
}

/// The text between "<ROWDATA>" and "</ROWDATA>" of a data packet.
inline std::string RowData(const std::string& APacket) {
  auto B = APacket.find("<ROWDATA>");
  auto E = APacket.find("</ROWDATA>");
  if (B == std::string::npos || E == std::string::npos) return "<no rowdata>";
  return APacket.substr(B + 9, E - B - 9);
}

}  // namespace qv::test
