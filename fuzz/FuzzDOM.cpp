// Fuzz target of the document load and the XML writer: every input is loaded as a
// document; what loads is written compact and formatted, and both writes must load
// again, the compact one giving the same text when written once more. Only documented
// exceptions of the load and the writer's refusals are expected; any other exception
// escapes and is reported.
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include "Components/common/uQvStreams.h"
#include "Components/xml/json/uQvJSON.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

using namespace qv;

namespace {

struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};
using TDocPtr = std::unique_ptr<TQvDOMDocument, TFree>;

// Loads the writer's own output; any failure here is a fault.
TDocPtr Reload(const std::string& AXML) {
  TDocPtr D(new TQvDOMDocument);
  try {
    QvDOMLoadDocumentXML(D.get(), AXML);
  } catch (...) {
    std::abort();
  }
  return D;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TDocPtr D(new TQvDOMDocument);
  try {
    TQvMemoryStream S(Data, Size);
    QvDOMLoadDocument(D.get(), &S);
  } catch (const EQvDomException&) {
    return 0;  // refusals of the tree
  } catch (const EQvException&) {
    return 0;  // XML and JSON parse errors, end of input, unknown encoding names
  } catch (const EEncodingError&) {
    return 0;
  } catch (const Exception& E) {
    if (E.Message() != _cQvJSONEncodingNotSupported) throw;  // anything else is a fault
    return 0;
  }
  std::string Compact, Formatted;
  try {
    Compact = QvDOMGetXML(D.get(), false);
    Formatted = QvDOMGetXML(D.get(), true);
  } catch (const EQvDomInvalidCharacter&) {
    return 0;  // a comment or instruction that cannot be written
  }
  if (Compact.empty()) return 0;  // nothing but dropped whitespace
  TDocPtr Again = Reload(Compact);
  if (QvDOMGetXML(Again.get(), false) != Compact) std::abort();
  (void)Reload(Formatted);
  return 0;
}
