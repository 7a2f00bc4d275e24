// Fuzz target of the ADO stream reader: each input is read as a saved recordset by the
// dump writer and the two formats, with a dataset without fields. Only the documented
// failures are caught: the reader's own stream error and the messages of the column
// tables (unsupported types and sub-types, string columns without a field).
#include "Components/xmldb/uQvADOSerializer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace qv;

namespace {
bool Documented(const Exception& E) {
  const std::string& M = E.Message();
  for (const char* P : {"FieldType ", "Field ", "Hidden stringfields", "SqlVariantType", "VarBinaryType",
                        "BinaryType", "TimeStampType", "Required TimeStampType"})
    if (M.starts_with(P)) return true;
  return false;
}

template <class S>
void Read(std::string_view AData, bool ARecNo) {
  TADODataSet D(nullptr);
  TQvSerializerPtr Ser(new S);
  Ser->Create(static_cast<TObject*>(&D), TypeInfo<TADODataSet>());
  auto* A = static_cast<TQvADODatasetSerializer*>(Ser.get());
  A->SetAddRecNoAsField(ARecNo);
  TMemoryStream Out;
  try {
    A->SerializeSaved(AData, &Out);
  } catch (const EQvADOStreamError&) {
  } catch (const EAssertionFailed&) {
    throw;
  } catch (const Exception& E) {
    if (!Documented(E)) throw;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  std::string_view In(reinterpret_cast<const char*>(Data), Size);
  Read<TQvADODumpSerializer>(In, false);
  Read<TQvMIDASADODatasetSerializer>(In, true);
  Read<TQvJSONADODatasetSerializer>(In, false);
  return 0;
}
