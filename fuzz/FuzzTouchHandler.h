// A SAX handler for the fuzz targets: touches every text it receives, so a view past
// the reader's buffer shows up under AddressSanitizer.
#pragma once

#include "Components/xml/sax/uQvSAX.h"

#include <cstddef>
#include <string_view>

namespace qvfuzz {

using namespace qv;

// Adds up the bytes of the texts it reads in one running Sum, with T as the common path for
// content, lexical and fatal error events. One object can serve as all three handlers of a reader,
// and Sum carries over from event to event.
class TTouchHandler : public TInterfacedObject,
                      public virtual IQvSAXContentHandler,
                      public virtual IQvSAXLexicalHandler,
                      public virtual IQvSAXErrorHandler {
public:
  // The fuzz targets keep the handler as a local variable and pass the reader its address, so
  // releasing an interface reference must not delete it.
  TTouchHandler() { SetAutoDestroy(false); }
  std::size_t Sum = 0;
  // Reads each byte as unsigned: "A\xFF" adds 65 + 255 = 320. An empty view adds nothing.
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
    // The commas make the four calls one loop body, run for each attribute until Next is null.
    for (PQvSAXXMAttribute R = A->FirstAttribute(); R; R = R->Next) T(R->QName), T(R->LocalName), T(R->URI), T(R->Value);
  }
  void StartPrefixMapping(std::string_view P, std::string_view U) override { T(P), T(U); }
  void Comment(std::string_view S) override { T(S); }
  void StartCDATA() override {}
  void StartDTD() override {}
  void StartEntity(std::string_view) override {}
  void EndCDATA() override {}
  void EndDTD() override {}
  void EndEntity(std::string_view) override {}
  void Warning(IQvSAXLocator*, std::string_view) override {}
  void Error(IQvSAXLocator*, std::string_view) override {}
  void FatalError(IQvSAXLocator* L, std::string_view M) override {
    T(M);
    // Queries the locator during the callback, while the reader is still parsing.
    Sum += static_cast<std::size_t>(L->GetLineNr() + L->GetColNr() + L->GetPosition());
  }
};

}  // namespace qvfuzz
