// qvdataset: a host program over the dataset layer and the dataset serializers.
//
//   qvdataset info DB SQL        one line per field of the query's result: name, type
//                                ordinal and name, size, precision, required, read-only
//   qvdataset packet DB SQL [--max N]           the rows as the XML data packet
//   qvdataset xml DB SQL [--fields] [--max N]   the rows as the dataset XML document
//   qvdataset json DB SQL [--fields] [--max N]  the rows as the dataset JSON document
//   qvdataset ado DB SQL --dump  the column descriptions the ADO stream reader finds in
//                                the saved recordset, then the raw values of each row
//   qvdataset ado DB SQL packet|json [--fields]  the rows through the ADO writers
//   qvdataset load PACKET        loads a data packet file (XML or binary) into a client
//                                dataset and prints its rows as JSON, the form of
//                                `sqlite3 -json`: one array of row objects, one row a line,
//                                NULL as null, numbers and booleans unquoted, dates and
//                                texts as strings, blobs as base64 strings
//
// DB is an SQLite database file (or ":memory:"). The documents go to standard output
// without a line break at the end, and only once they are complete: a failed run writes
// nothing there. Exit codes: 0 done, 1 the query or the writer failed (message on standard
// error), 2 usage error.
#include "Components/common/uQvByteEncodings.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xmldb/uQvADOSerializer.h"
#include "Components/xmldb/uQvDatasetSerializer.h"
#include "Components/xmldb/DBClient.h"
#include "Platform/db/SQLiteDataSet.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using namespace qv;

namespace {

int Usage() {
  std::cerr << "usage: qvdataset info DB SQL\n"
               "       qvdataset packet DB SQL [--max N]\n"
               "       qvdataset xml|json DB SQL [--fields] [--max N]\n"
               "       qvdataset ado DB SQL --dump|packet|json [--fields]\n"
               "       qvdataset load PACKET\n";
  return 2;
}

int Precision(TField* F) {
  if (auto* B = dynamic_cast<TBCDField*>(F)) return B->Precision();
  if (auto* D = dynamic_cast<TFloatField*>(F)) return D->Precision();
  return 0;
}

int Info(TDataSet& D) {
  D.Open();
  for (int I = 0; I < D.FieldCount(); ++I) {
    TField* F = D.Fields(I);
    std::cout << Format("%s\t%d\t%s\tsize=%d\tprecision=%d\trequired=%s\treadonly=%s\n", F->FieldName(),
                        static_cast<int>(F->DataType()), FieldTypeName(F->DataType()), F->Size(), Precision(F),
                        F->Required() ? "true" : "false", F->ReadOnly() ? "true" : "false");
  }
  return 0;
}

// A dataset whose record limit the command line sets.
class TLimitedDataSet : public TQvSQLiteDataSet, public virtual IQvSerializableDataset {
public:
  explicit TLimitedDataSet(Integer AMax) : TQvSQLiteDataSet(nullptr), FMax(AMax) {}
  Integer GetMaxRecords() override { return FMax; }
  TQvAllowedDataSetFieldOptionsSet GetNotAllowedFieldOptions() override { return {}; }
  bool CanSerialize(TQvSerializeFormat) override { return true; }
  TQvSerializedData Serialize(TQvSerializeFormat, TStringList*) override { return {}; }

private:
  Integer FMax;
};

class TStdoutStream : public TStream {
public:
  Int64 Read(void*, Int64) override { return 0; }
  Int64 Write(const void* Buffer, Int64 Count) override {
    return static_cast<Int64>(std::fwrite(Buffer, 1, static_cast<std::size_t>(Count), stdout));
  }
  Int64 Seek(Int64, TSeekOrigin) override { return 0; }
};

int Write(TDataSet& D, std::string_view ACommand, bool AFields) {
  TQvSerializeFormat Fmt = ACommand == "packet" ? sfDataPacket : ACommand == "xml" ? sfXML : sfJSON;
  TQvSerializerPtr S = QvCreateSerializer(Fmt, TValue::FromObject(&D, TypeInfo<TQvSQLiteDataSet>()));
  if (auto* Ex = dynamic_cast<TQvDatasetSerializerEx*>(S.get())) Ex->SetSerializeFieldInfo(AFields);
  S->SetParam("excluderoot", "true");
  TStdoutStream Out;
  S->Serialize(&Out);
  std::fflush(stdout);
  return 0;
}

int Ado(std::string_view ADB, std::string_view ASQL, std::string_view AWhat, bool AFields) {
  TADODataSet D(nullptr);
  D.SetDatabaseName(ADB);
  D.SetSQL(ASQL);
  TStdoutStream Out;
  if (AWhat == "--dump") {
    TQvSerializerPtr S(new TQvADODumpSerializer);
    S->Create(static_cast<TObject*>(&D), TypeInfo<TADODataSet>());
    S->Serialize(&Out);
  } else if (AWhat == "packet" || AWhat == "json") {
    TQvSerializerPtr S = QvCreateSerializer(AWhat == "packet" ? sfDataPacket : sfJSON, TValue::FromObject(&D));
    if (auto* Ex = dynamic_cast<TQvADODatasetSerializerEx*>(S.get())) Ex->SetSerializeFieldInfo(AFields);
    S->Serialize(&Out);
  } else {
    return Usage();
  }
  std::fflush(stdout);
  return 0;
}

// Whether S is a number as JSON writes one (no "+", no leading ".", no "inf").
bool IsJSONNumber(std::string_view S) {
  std::size_t P = 0;
  auto Digits = [&] {
    const std::size_t B = P;
    while (P < S.size() && S[P] >= '0' && S[P] <= '9') ++P;
    return P > B;
  };
  if (P < S.size() && S[P] == '-') ++P;
  if (!Digits()) return false;
  if (P < S.size() && S[P] == '.' && (++P, !Digits())) return false;
  if (P < S.size() && (S[P] == 'e' || S[P] == 'E')) {
    ++P;
    if (P < S.size() && (S[P] == '+' || S[P] == '-')) ++P;
    if (!Digits()) return false;
  }
  return P == S.size();
}

std::string JSONFloat(double AValue) { return std::isfinite(AValue) ? QvDBFloatText(AValue) : "null"; }

std::string JSONValue(TField* F) {
  if (F->IsNull()) return "null";
  switch (F->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
    case ftLargeint: return std::to_string(F->AsLargeInt());
    case ftBoolean: return F->AsBoolean() ? "true" : "false";
    case ftFloat:
    case ftCurrency: return JSONFloat(F->AsFloat());
    case ftBCD: {
      const std::string T = F->AsString();  // the decimal as stored, when JSON takes it
      return IsJSONNumber(T) ? T : JSONFloat(F->AsFloat());
    }
    case ftBlob:
    case ftGraphic: {
      const TBytes B = F->AsBytes();
      return "\"" + QvBase64Encode(std::string_view(reinterpret_cast<const char*>(B.data()), B.size())) + "\"";
    }
    default: return "\"" + QvStrToJSON(F->AsString()) + "\"";
  }
}

int Load(std::string_view AFile) {
  TFileStream In(std::string(AFile), fmOpenRead);
  TClientDataSet D(nullptr);
  D.LoadFromStream(&In);
  std::string Out = "[";
  bool FirstRow = true;
  for (D.First(); !D.Eof(); D.Next()) {
    Out += FirstRow ? "{" : ",\n{";
    FirstRow = false;
    for (int I = 0; I < D.FieldCount(); ++I) {
      TField* F = D.Fields(I);
      Out += (I ? ",\"" : "\"") + QvStrToJSON(F->FieldName()) + "\":" + JSONValue(F);
    }
    Out += "}";
  }
  Out += "]\n";
  std::cout << Out;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> Args(argv + 1, argv + argc);
  if (Args.size() == 2 && Args[0] == "load") {
    try {
      return Load(Args[1]);
    } catch (const std::exception& E) {
      std::cerr << "qvdataset: " << E.what() << "\n";
      return 1;
    }
  }
  if (Args.size() < 3) return Usage();
  std::string_view Cmd = Args[0];
  if (Cmd == "ado") {
    if (Args.size() < 4 || Args.size() > 5 || (Args.size() == 5 && Args[4] != "--fields")) return Usage();
    try {
      return Ado(Args[1], Args[2], Args[3], Args.size() == 5);
    } catch (const std::exception& E) {
      std::cerr << "qvdataset: " << E.what() << "\n";
      return 1;
    }
  }
  bool Fields = false;
  Integer Max = 2147483647;
  for (std::size_t I = 3; I < Args.size(); ++I) {
    if (Args[I] == "--fields") Fields = true;
    else if (Args[I] == "--max" && I + 1 < Args.size()) Max = StrToInt(Args[++I]);
    else return Usage();
  }
  try {
    TLimitedDataSet D(Max);
    D.SetDatabaseName(Args[1]);
    D.SetSQL(Args[2]);
    if (Cmd == "info") return Info(D);
    if (Cmd == "packet" || Cmd == "xml" || Cmd == "json") return Write(D, Cmd, Fields);
    return Usage();
  } catch (const std::exception& E) {
    std::cerr << "qvdataset: " << E.what() << "\n";
    return 1;
  }
}
