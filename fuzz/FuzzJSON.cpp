// Fuzz target of the JSON document loader: each input is loaded as JSON (code page from
// its byte-order mark, or sniffed) and as form-urlencoded text, and written back compact
// and formatted. Only the documented exceptions of the loader are caught: the JSON
// exception family, the end-of-input exception, conversion errors of bad \u escapes and
// the platform's plain exceptions for unsupported encodings and broken form keys.
#include "Components/common/uQvStreams.h"
#include "Components/xml/json/uQvJSON.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace qv;

namespace {
// The plain exceptions the loader raises by design; anything else is a fault.
bool Documented(const Exception& E) {
  const std::string& M = E.Message();
  return M == _cQvJSONEncodingNotSupported || M == "Invalid UTF8 Encoding detected" ||
         M == "Invalid objecttype" ||
         M.starts_with("The parser expected to read a \"[\" character, but ");
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  for (bool Form : {false, true}) {
    TQvMemoryStream S(Data, Size);
    TQvJSONDocument D;
    try {
      D.LoadFromStream(&S, Form ? 65001 : 0, Form);
    } catch (const EQvException&) {  // the JSON family and the end of input
    } catch (const EConvertError&) {
    } catch (const EEncodingError&) {
    } catch (const Exception& E) {
      if (!Documented(E)) throw;
    }
    // What was built up to a failure must still write.
    try {
      (void)D.GetAsJSON();
      (void)D.GetFormattedJSON();
    } catch (const EQvJSONException&) {
    }
  }
  return 0;
}
