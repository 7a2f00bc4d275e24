// Fuzz target of the JSON deserializer over the qvser example's order model: each input
// is read as the serializer JSON form and as form-urlencoded text into a fresh batch,
// which is then written again. Only the documented failures are caught: the JSON and
// text-parser exception family, conversion errors, the framework's lookup and creation
// failures and the deserializer's fixed messages; anything else (an assertion, a
// sanitizer report) is a fault.
#include "QvsOrders.h"

#include "Components/xml/formats/uQvJSONSerializer.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace qv;

namespace {
bool Documented(const Exception& E) {
  const std::string& M = E.Message();
  return M.starts_with("Records are not nillable!") || M == "Record/Object data must start with \"{\"." ||
         M.starts_with("\"The JSON Enum Deserializer expected") || M.starts_with("Failed to convert \"") ||
         M == "Invalid UTF8 Encoding detected" || M.starts_with("The parser expected to read a \"[\" character") ||
         M == "The specified encoding is not supported!" ||
         M.starts_with("An array was given for ") || M.starts_with("An object was given for ") ||
         (M.starts_with("The value \"") && M.ends_with("\" is not supported!")) ||  // a scalar for an object
         (M.starts_with("The component \"") && M.ends_with("was not found under its owner!"));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const TQvSerializedData Text(std::string(reinterpret_cast<const char*>(Data), Size));
  for (bool Form : {false, true}) {
    qvs::TOrderBatch Batch;
    try {
      TQvDeserializerPtr D = QvCreateDeserializer(sfJSON, TValue::FromObject(&Batch));
      if (Form) D->SetParam("UrlEncoded", "true");
      D->Deserialize(Text);
    } catch (const EQvException&) {  // the JSON family and the end of input
    } catch (const EConvertError&) {
    } catch (const EQvSerializeException&) {
    } catch (const ENotSupportedException&) {
    } catch (const EEncodingError&) {
    } catch (const Exception& E) {
      if (!Documented(E)) throw;
    }
    // whatever was read must write again
    (void)QvSerialize(sfJSON, TValue::FromObject(&Batch));
  }
  return 0;
}
