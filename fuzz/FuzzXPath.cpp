// Fuzz target of path selection: the first line of the input is a path, the rest a
// document (a fixed small document when the rest does not load). The path is selected
// from the document and from its root element with a few option sets, soCreate on a
// copy of the document. Errors of the document model's own exception family are
// expected; anything else (another exception, a crash, a hang, a leak) is a fault.
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/xpath/uQvXPath_Functions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

using namespace qv;

namespace {

struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};
using TDocPtr = std::unique_ptr<TQvDOMDocument, TFree>;

const char* const cFallback =
    "<r xmlns:p=\"urn:p\" a=\"1\"><i id=\"1\" n=\"7\">x<b/>y</i><p:i id=\"2\"><![CDATA[c]]><!--k--></p:i>"
    "<j>a b<i id=\"3\"/></j><?pi t?></r>";

// Work grows with the power of the nesting of predicates and "//" searches, and with
// the size of the document: both are kept small, so that every input runs quickly.
constexpr std::size_t cMaxPath = 256;
constexpr std::size_t cMaxDocument = 2048;

bool Bounded(std::string_view APath) {
  int Searches = 0, Blocks = 0;
  for (std::size_t I = 0; I < APath.size(); ++I) {
    if (APath[I] == '[') ++Blocks;
    if (APath[I] == '/' && I + 1 < APath.size() && APath[I + 1] == '/') ++Searches;
  }
  return Searches <= 3 && Blocks <= 4;
}

TDocPtr Load(std::string_view AText) {
  TDocPtr D(new TQvDOMDocument);
  try {
    if (!AText.empty() && AText.size() <= cMaxDocument) {
      QvDOMLoadDocumentXML(D.get(), AText);
      if (D->RootNode()) return D;
    }
  } catch (const Exception&) {
  }
  D.reset(new TQvDOMDocument);
  QvDOMLoadDocumentXML(D.get(), cFallback);
  return D;
}

void Select(TQvDOMNode* AContext, const std::string& APath, TQvDOMSelectOptions AOptions) {
  if (!AContext) return;
  try {
    std::unique_ptr<TQvDOMNodeList> L = QvXPathCreateNodeList(AContext, APath, AOptions);
    for (TQvDOMNode* N : *L)
      if (!N) std::abort();
    (void)QvXPathSelectSingleNode(AContext, APath, AOptions);
  } catch (const EQvDomException&) {  // syntax, not found, function errors
  } catch (const EConvertError&) {     // number() of a text that is no number
  } catch (const ERegularExpressionError&) {  // a bad pattern in matches() or replace()
  } catch (const Exception& E) {
    // The plain exceptions the engine raises by design: conflicting options, malformed
    // predicate blocks, soCreate with "//"; anything else is a fault.
    const std::string& M = E.Message();
    if (M.find("is an invalid filter expression!") == std::string::npos &&
        M.find("An invalid expression was detected!") == std::string::npos &&
        M.find("An invalid operation has been detected!") == std::string::npos &&
        M.find("cannot be used in combination with the \"//\" search option!") == std::string::npos)
      std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view In(reinterpret_cast<const char*>(Data), Size);
  const std::size_t Eol = In.find('\n');
  const std::string Path(In.substr(0, Eol));
  if (Path.size() > cMaxPath || !Bounded(Path)) return 0;
  TDocPtr D = Load(Eol == std::string_view::npos ? std::string_view() : In.substr(Eol + 1));
  Select(D.get(), Path, {});
  Select(D->RootNode(), Path, {soCaseSensitive, soQualifiedName});
  Select(D->RootNode(), Path, {soCaseInsensitive, soLocalName});
  // soCreate changes the tree: on a copy
  TDocPtr Copy(new TQvDOMDocument);
  try {
    QvDOMLoadDocumentXML(Copy.get(), QvDOMGetXML(D.get(), false));
  } catch (const Exception&) {
    return 0;  // a node the writer refuses (a comment with "--")
  }
  Select(Copy->RootNode(), Path, {soCreate});
  Select(Copy->RootNode(), Path, {soCreate, soLocalName, soCaseSensitive});
  return 0;
}
