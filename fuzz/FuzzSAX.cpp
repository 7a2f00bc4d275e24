// Fuzz target of the XML reader: every input is read in document and in fragment mode,
// once with the code page settled from the bytes and once as UTF-16. Only the reader's
// documented exceptions are expected; anything else (or a sanitizer report) is a fault.
#include "Components/xml/sax/uQvSAX.h"
#include "fuzz/FuzzTouchHandler.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace qv;

namespace {

using qvfuzz::TTouchHandler;

void Run(const std::uint8_t* Data, std::size_t Size, bool SingleRoot, Word CodePage) {
  TTouchHandler H;
  TQvSAXXMLReader R;
  R.SetSingleRoot(SingleRoot);
  R.SetMaxDepth(200);
  R.SetContentHandler(&H);
  R.SetLexicalHandler(&H);
  R.SetErrorHandler(&H);
  try {
    R.ParseBuffer(Data, Size, CodePage, "");
  } catch (const EQvXMLParseError&) {
  } catch (const EQvTextParserEOF&) {
  } catch (const EQvException&) {  // an encoding name the library does not know
  } catch (const EEncodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  Run(Data, Size, true, 0);
  Run(Data, Size, false, 0);
  Run(Data, Size, true, 1200);
  return 0;
}
