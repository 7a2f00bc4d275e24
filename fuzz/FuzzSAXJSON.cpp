// Fuzz target of the SAX JSON reader: every input is read as UTF-8 and as bytes whose
// code page the scanner settles. Only the reader's documented exceptions are expected;
// anything else (or a sanitizer report) is a fault.
#include "Components/xml/sax/uQvSAX_JSON.h"
#include "fuzz/FuzzTouchHandler.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace qv;

namespace {

using qvfuzz::TTouchHandler;

void Run(const std::uint8_t* Data, std::size_t Size, Word CodePage) {
  TTouchHandler H;
  TQvSAXJSONReader R;
  R.SetMaxDepth(200);
  R.SetContentHandler(&H);
  R.SetErrorHandler(&H);
  try {
    R.ParseBuffer(Data, Size, CodePage, "");
  } catch (const EQvJSONException&) {
  } catch (const EQvTextParserEOF&) {
  } catch (const EEncodingError&) {
  } catch (const Exception& E) {
    if (E.Message() != _cQvJSONEncodingNotSupported) throw;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  Run(Data, Size, 65001);
  Run(Data, Size, 1252);
  return 0;
}
