// The SAX JSON reader: JSON text reported through the SAX content handler as if it were
// an XML document, so that every consumer of the XML reader also accepts JSON.
//
// The root element is "object" or "array" and declares the prefixes xsi and xsd; each
// member becomes an element named after it (characters that may not stand in an XML
// name become "_"), arrays become a wrapper element named member + "Array" holding one
// element per item, and every scalar carries an xsd:type attribute ("string",
// "decimal", "boolean") or xsi:nil="true". Values reach Characters exactly as written:
// string escapes are not decoded, numbers, true, false and null arrive as their text.
#pragma once

#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/sax/uQvSAX.h"
#include "Platform/rtl/System.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

/// The JSON scanner as the SAX JSON reader uses it; nothing added.
class TQvJSONTextParserEx : public TQvJSONTextParser {
public:
  using TQvJSONTextParser::TQvJSONTextParser;
};

/// Reads JSON text and reports it as XML events (see the unit comment). Every
/// StartElement and EndElement has an empty namespace URI and a local name equal to
/// its qualified name; no prefix mapping and no lexical event is sent.
///
/// Errors: no content handler EQvJSONException 3, no error handler EQvJSONException 4
/// (both before any event). A character that cannot start what is expected raises
/// EQvJSONParseError 2 ("The document is not wellformed! ..."), as does nesting deeper
/// than GetMaxDepth(). Input that ends inside an object, array or string raises
/// EQvTextParserEOF (GetUnexpectedEOF() is then true and the locator gives where the
/// unfinished construct began). Every error reaches the error handler's FatalError
/// first. Automatic destruction is off: the creator frees the reader.
class TQvSAXJSONReader : public TQvSAXReader {
public:
  /// Default of MaxDepth.
  static constexpr Integer cQvDefaultMaxDepth = 1000;

  TQvSAXJSONReader();
  ~TQvSAXJSONReader() override;

  /// Deepest nesting of objects and arrays accepted; values below 1 count as 1.
  [[nodiscard]] Integer GetMaxDepth() const noexcept { return FMaxDepth; }
  void SetMaxDepth(Integer Value) noexcept { FMaxDepth = Value < 1 ? 1 : Value; }

protected:
  /// A TQvJSONTextParserEx over the stream (or buffer) in the code page; the read-mark
  /// flag is not used, the JSON scanner settles the encoding itself.
  std::unique_ptr<TQvTextParser> CreateParser(TStream* AStream, bool AStreamOwner, bool AReadMark, Word ACodePage,
                                              const void* ABuffer, std::size_t ASize) override;
  void InternalParse() override;

private:
  struct TScan;

  Integer FMaxDepth = cQvDefaultMaxDepth;
  std::unique_ptr<TQvSAXXMAttributes> FValueAttributes;  // reused for every scalar
};

}  // namespace qv
