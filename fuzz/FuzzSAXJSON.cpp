// Fuzz target of the SAX JSON reader: every input is read as UTF-8 and as bytes whose
// code page the scanner settles. Only the reader's documented exceptions are expected;
// anything else (or a sanitizer report) is a fault.
#include "Components/xml/uQvSAX_JSON.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace qv;

namespace {

// Touches every text it receives, so views past the buffer show up under ASan.
class TTouchHandler : public TInterfacedObject, public virtual IQvSAXContentHandler, public virtual IQvSAXErrorHandler {
public:
  TTouchHandler() { SetAutoDestroy(false); }
  std::size_t Sum = 0;
  void T(std::string_view S) {
    for (char C : S) Sum += static_cast<unsigned char>(C);
  }
  void SetDocumentLocator(IQvSAXLocator*) override {}
  void Characters(std::string_view S) override { T(S); }
  void EndDocument() override {}
  void EndElement(std::string_view U, std::string_view L, std::string_view Q) override { T(U), T(L), T(Q); }
  void EndPrefixMapping(std::string_view P) override { T(P); }
  void IgnorableWhitespace(std::string_view S) override { T(S); }
  void ProcessingInstruction(std::string_view A, std::string_view B) override { T(A), T(B); }
  void SkippedEntity(std::string_view) override {}
  void StartDocument() override {}
  void StartElement(std::string_view U, std::string_view L, std::string_view Q, IQvSAXAttributes* A) override {
    T(U), T(L), T(Q);
    for (PQvSAXXMAttribute R = A->FirstAttribute(); R; R = R->Next) T(R->QName), T(R->LocalName), T(R->URI), T(R->Value);
  }
  void StartPrefixMapping(std::string_view P, std::string_view U) override { T(P), T(U); }
  void Warning(IQvSAXLocator*, std::string_view) override {}
  void Error(IQvSAXLocator*, std::string_view) override {}
  void FatalError(IQvSAXLocator* L, std::string_view M) override {
    T(M);
    Sum += static_cast<std::size_t>(L->GetLineNr() + L->GetColNr() + L->GetPosition());
  }
};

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
