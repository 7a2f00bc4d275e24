// Text in and out of the document model: the loader that turns reader events into
// nodes, the XML writer (exact bytes, compact or formatted), the document's load and
// save entry points, and the routines built on them (pretty printing, XSLT).
//
// The model stores text and attribute values escaped, as read; the writer copies them
// out unchanged and escapes nothing itself. The loader makes sure what it stores is
// really escaped, so that what is written reads back as the same tree.
#pragma once

#include "Components/xml/sax/uQvSAX.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qv {

// ---------------------------------------------------------------------------
// Writer
// ---------------------------------------------------------------------------

/// Writes nodes as XML text. Output is gathered as UTF-8 and converted to the code page
/// in blocks; the line-break rules that look at the stream position see the position
/// the bytes would have. A line break is CR LF, an indent two spaces.
///
/// Refuses to write what would not read back as the same node: a comment holding "--"
/// or ending in "-", and a processing instruction whose data holds "?>", raise
/// EQvDomInvalidCharacter, as does a name that is empty or holds a blank or one of
/// < > " ' = / & ? ! or NUL. A CDATA section holding "]]>" is written as two sections.
class TQvDOMXMLWriter {
public:
  /// Output to a stream at its position, in the code page (1200 UTF-16LE, 65001 UTF-8,
  /// others through the converter). The stream is not owned.
  TQvDOMXMLWriter(TStream* AStream, Word ACodePage, bool AFormatted);
  /// Output to a string (UTF-8); the position rules see a UTF-16 stream, as the string
  /// forms of the model do.
  explicit TQvDOMXMLWriter(bool AFormatted);
  TQvDOMXMLWriter(const TQvDOMXMLWriter&) = delete;
  TQvDOMXMLWriter& operator=(const TQvDOMXMLWriter&) = delete;
  /// Does not flush: call Flush (an exception in the walk leaves the stream as it was
  /// at the last block).
  ~TQvDOMXMLWriter();

  /// Writes the node and its subtree at indentation level ALevel (-1 at the top).
  void Write(const TQvDOMNode* ANode, Integer ALevel = -1);
  /// Hands what is gathered to the stream.
  void Flush();
  /// The text written (string output only).
  [[nodiscard]] std::string& Text() noexcept { return FBuf; }
  /// Named references beyond XML's own five are written as their characters (for
  /// processors that know no other names). Off by default.
  void SetExpandNamedReferences(bool AValue) noexcept { FExpandNamed = AValue; }

private:
  void WriteElementStart(const TQvDOMElement* E, Integer ALevel);
  void WriteElementEnd(const TQvDOMElement* E, Integer ALevel);
  void WriteLeaf(const TQvDOMNode* N, Integer ALevel);
  void LineBreak() { FBuf.append("\r\n", 2); }
  void Indent(Integer ALevel);
  [[nodiscard]] Int64 Position();
  [[nodiscard]] Int64 Size();
  [[nodiscard]] bool AfterUTF16Mark();
  void MaybeFlush();

  void AppendStored(std::string_view AValue);

  TStream* FStream;
  Word FCodePage;
  bool FFormatted;
  bool FExpandNamed = false;
  std::string FBuf;
};

/// The node and its subtree as XML text (UTF-8), compact or formatted; no byte-order
/// mark. Raises EQvDomInvalidCharacter as the writer does.
[[nodiscard]] std::string QvDOMGetXML(const TQvDOMNode* ANode, bool AFormatted);
/// Writes the node at the stream's position in the code page, starting at level -1.
void QvDOMSaveToStream(const TQvDOMNode* ANode, TStream* AStream, Word ACodePage, bool AFormatted);
/// The document with a byte-order mark first when AWriteBOM (FF FE for 1200, EF BB BF
/// for 65001, nothing for other code pages).
void QvDOMSaveDocument(const TQvDOMDocument* ADocument, TStream* AStream, Word ACodePage, bool AFormatted,
                       bool AWriteBOM);

/// The text path of a node: "" for a document; the parent's path, "/" and the node's
/// name (local or qualified); "@" before an attribute's name; an element with the
/// attribute AIdAttribName gets [@name="value"] with the decoded value; a value holding
/// a double quote goes in apostrophes ([@name='value']), and one holding both quote
/// kinds raises EQvDomInvalidCharacter, so that no value can change the path.
[[nodiscard]] std::string QvDOMNodePath(const TQvDOMNode* ANode, bool ALocalNames, std::string_view AIdAttribName);

// ---------------------------------------------------------------------------
// Loader
// ---------------------------------------------------------------------------

/// Turns the events of a reader into nodes below one target node. The reader is picked
/// by the first character above code 32: "<" the XML reader (one root element when the
/// target is a document), anything else the JSON reader.
///
/// Stored values are escaped: text and attribute values as the reader delivers them,
/// except that a raw "<" or double quote in an attribute value is stored as "&lt;" /
/// "&quot;", and JSON values are decoded and escaped for XML.
class TQvDOMParser : public TInterfacedObject,
                     public virtual IQvSAXErrorHandler,
                     public virtual IQvSAXContentHandler,
                     public virtual IQvSAXLexicalHandler,
                     public IQvSAXElementSink {
public:
  explicit TQvDOMParser(TQvDOMNode* ADOMNode);
  ~TQvDOMParser() override;

  /// Loads the stream from its position (code page 1200 reads UTF-16LE; 0 lets the XML
  /// reader settle it from the declaration). Fatal errors raise EQvDomSyntax "Line %d,
  /// column %d: %s" unless the fatal-error event sets Handled; the nodes built so far
  /// stay. Character data outside an element raises EInvalidCast; an end tag that
  /// closes no element is a fatal error "The end tag "%s" closes no element.".
  void Parse(TStream* AStream, Word AStreamCodePage);

  TQvDOMParseError FOnParseWarning;
  TQvDOMParseError FOnParseError;
  TQvDOMParseError FOnParseFatalError;

  // IQvSAXErrorHandler
  void Warning(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  void Error(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  void FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  // IQvSAXContentHandler
  void SetDocumentLocator(IQvSAXLocator* ALocator) override;
  void Characters(std::string_view AText) override;
  void EndDocument() override {}
  void EndElement(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AQName) override;
  void EndPrefixMapping(std::string_view) override {}
  void IgnorableWhitespace(std::string_view AText) override;
  void ProcessingInstruction(std::string_view ATarget, std::string_view AData) override;
  void SkippedEntity(std::string_view) override {}
  void StartDocument() override {}
  void StartElement(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override;
  void StartPrefixMapping(std::string_view, std::string_view) override {}
  // IQvSAXElementSink (the XML reader's tags; the handler's methods forward to it)
  void SinkStartElement(std::string_view AQName, IQvSAXAttributes* AAttributes) final;
  void SinkEndElement(std::string_view AQName) final;
  // IQvSAXLexicalHandler
  void Comment(std::string_view AText) override;
  void StartCDATA() override { FInCDATA = true; }
  void StartDTD() override {}
  void StartEntity(std::string_view) override {}
  void EndCDATA() override { FInCDATA = false; }
  void EndDTD() override {}
  void EndEntity(std::string_view) override {}

private:
  [[nodiscard]] TQvDOMElement* CurrentElement() const;
  [[nodiscard]] detail::TQvDOMName* Name(std::string_view AQName);
  struct TNameSlot;
  /// The record for a node made here, trying the hint first (see FElementHints).
  detail::TQvDOMName* NameFor(std::string_view AQName, TNameSlot* AHint);
  template <class T, class... TArgs>
  static T* MakeLoaded(TArgs... AArgs);
  static void LinkLast(TQvDOMElement* AParent, TQvDOMNode* ANode);
  void Link(TQvDOMElement* AParent, TQvDOMNode* ANode);
  /// Stores the value of a node made here.
  void Store(TQvDOMNode* ANode, detail::TQvDOMStoredText& AText, std::string_view AValue);
  /// Appends a node made here: the quick link below nodes made here, AppendChild
  /// below the target.
  void Add(TQvDOMNode* AParent, TQvDOMNode* ANode);
  void AddToTarget(TQvDOMNode* ANode);

  // The fields every event reads come first, together.
  TQvDOMNode* FDOMNode;  // not owned: the current node
  TQvDOMNode* FTarget;   // not owned: the node being loaded
  TQvDOMDocument* FDocument;
  std::size_t FDepth = 0;
  detail::TQvDOMName* FTextName;   // the kind names of loaded text and CDATA
  detail::TQvDOMName* FCDATAName;
  bool FInCDATA = false;
  bool FJSONInput = false;
  bool FInTree = false;  // the target hangs in its document's tree
  // The XML reader counts values with a raw '<'; while the count stands, the values of
  // a start tag need no escaping (the reader escapes a '"' itself). Nil for JSON.
  const TQvSAXXMLReader* FXMLReader = nullptr;
  std::uint64_t FLtSeen = 0;
  // A name seen before: its record (of the document's table, which outlives the load)
  // and, when it fits, its bytes, so that a hit reads no record.
  struct TNameSlot {
    detail::TQvDOMName* Name = nullptr;
    std::uint32_t Size = 0;
    char Bytes[20] = {};
    [[nodiscard]] bool Holds(std::string_view AQName) const;
    void Fill(detail::TQvDOMName* AName, std::string_view AQName);
  };
  // Per depth, the elements' names by their place among their siblings (the i-th child
  // is mostly named like the i-th child of the last parent there; the places past the
  // last share its slot), and the last element's attributes' names by position; depths
  // below the last share its slots.
  // Records with many attributes are mostly shallow: their hints cover fewer depths.
  static constexpr std::size_t cHintDepth = 32;
  static constexpr std::size_t cHintAttrDepth = 16;
  static constexpr std::size_t cHintAttributes = 32;
  static constexpr std::size_t cHintChildren = 8;
  std::array<std::array<TNameSlot, cHintChildren>, cHintDepth> FElementHints{};
  std::array<std::uint32_t, cHintDepth> FChildIndex{};  // children started so far, per depth
  std::array<std::array<TNameSlot, cHintAttributes>, cHintAttrDepth> FAttributeHints{};
  // Names seen last, by a hash of the whole name: most names repeat, and the document's
  // table is only asked on a miss.
  std::array<TNameSlot, 1024> FNameCache{};
  std::array<std::uint64_t, 1024> FNameHashes{};
  std::string FScratch;  // an attribute value being escaped
};

/// Loads the stream into the node from its position with a TQvDOMParser whose events
/// forward to the node's OnParseWarning, OnParseError and OnParseFatalError. Adds to
/// what the node holds.
void QvDOMLoadFromStream(TQvDOMNode* ANode, TStream* AStream, Word AStreamCodePage);

// ---------------------------------------------------------------------------
// Document load and save
// ---------------------------------------------------------------------------

/// The code page a document load uses for the stream at its position: a byte-order
/// mark (stepped over), else for input whose first character above 32 is "<" the
/// encoding named in the XML declaration (only the declaration is read, up to 1025
/// bytes or its ">", both quote forms; an empty or unknown name gives UTF-8), else
/// 65001. Leaves the stream at the first character above 32 (behind any mark).
[[nodiscard]] Word QvDOMProbeCodePage(TStream* AStream);

/// Loads the stream into the document with the probed code page (load state loading,
/// then loaded however it ends). Adds to what the document holds.
void QvDOMLoadDocument(TQvDOMDocument* ADocument, TStream* AStream);
/// Clears the document and loads the text (UTF-8); an empty text leaves it empty.
void QvDOMLoadDocumentXML(TQvDOMDocument* ADocument, std::string_view AXML);

// ---------------------------------------------------------------------------
// Convenience routines and XSLT
// ---------------------------------------------------------------------------

/// Runs the style sheet (XML text) over the node's XML and returns the result text
/// (UTF-8) as the style sheet's output method writes it. Neither input loads a DTD or
/// substitutes entities; the style sheet may not write files, create directories or
/// reach the network (document(), xsl:document and the like fail). Raises
/// EQvDomException with the processor's message when a text does not parse, the style
/// sheet is not valid or the transformation fails.
[[nodiscard]] std::string QvDOMTransform(const TQvDOMNode* ANode, std::string_view AStylesheet);

}  // namespace qv

namespace qv {

// ---------------------------------------------------------------------------
// Element lists and path selection from an element
// ---------------------------------------------------------------------------

/// Every node the path selects from the element, in a new list the caller owns (an
/// empty list when nothing matches). Raises Exception "It is not possible to specify
/// both soCaseSensitive and soCaseInsensitive!" / "It is not possible to specify both
/// soRaise and soCreate!"; EQvDomNotFound "There are no nodes for the given path "%s"!"
/// (soRaise) or "The given path "%s" was too complex to use the soCreate option!"
/// (soCreate) when nothing is found; the path engine's syntax errors.
[[nodiscard]] TQvDOMElementList* QvDOMCreateElementList(TQvDOMElement* AElement, std::string_view ANodePath,
                                                        TQvDOMSelectOptions ASelectOptions);
/// The first element the path selects, or nil; raises as the path engine's single
/// selection, EInvalidCast when the path selects a node that is no element.
[[nodiscard]] TQvDOMElement* QvDOMSelectSingleElement(TQvDOMElement* AElement, std::string_view ANodePath,
                                                      TQvDOMSelectOptions ASelectOptions);
/// The element (and with ARecursive its descendant elements, in document order) whose
/// namespace URI and local name match, in a new list the caller owns.
[[nodiscard]] TQvDOMElementList* QvDOMCreateElementList(TQvDOMElement* AElement, std::string_view ANamespaceURI,
                                                        std::string_view ALocalName, bool ARecursive);
/// The same by a name "prefix:local" or "local" ("*" matches any), matched by local
/// name or qualified as the element's match option says (qualified: no prefix matches
/// only elements without one).
[[nodiscard]] TQvDOMElementList* QvDOMCreateElementList(TQvDOMElement* AElement, std::string_view ANodeName,
                                                        bool ARecursive);

}  // namespace qv
