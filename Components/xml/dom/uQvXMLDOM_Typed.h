// Typed values of DOM elements: an element's text read and written as Booleans,
// integers, floating point, date-times, strings, Variants and run-time values in their
// XML Schema lexical forms, with xsi:type and xsi:nil when schema-instance typing is on.
//
// Schema-instance typing needs both the document's UseSchemaInstance option (passed in
// as AUseSchemaInstance) and, in scope of the element, prefixed declarations of the XML
// Schema instance namespace and of the XML Schema namespace. A namespace bound only as
// the default namespace counts as not declared, so no attribute with a bare ":" name is
// ever written. The attributes read are found by namespace and local name, whatever
// their prefix. Only the xsi:nil values "true" and "1" mean nil.
#pragma once

#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <string>
#include <string_view>

namespace qv {

/// "http://www.w3.org/2001/XMLSchema-instance".
inline constexpr std::string_view cQvDOMXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
/// "http://www.w3.org/2001/XMLSchema".
inline constexpr std::string_view cQvDOMXSDNamespace = "http://www.w3.org/2001/XMLSchema";

/// The prefixes typing writes with: AInstance is the instance declaration's prefix
/// followed by ":", ASchema the schema declaration's prefix. True only when both are
/// declared with a prefix in scope of the element.
bool QvDOMSchemaPrefixes(const TQvDOMElement& AElement, std::string& AInstance, std::string& ASchema);
/// Whether the element carries an xsi:nil attribute whose value is "true" or "1".
[[nodiscard]] bool QvDOMIsNil(const TQvDOMElement& AElement);

/// GetNodeValue (the decoded text of the text and CDATA children).
[[nodiscard]] std::string QvDOMGetAsString(const TQvDOMElement& AElement);
/// GetNodeValue converted to the system ANSI code page.
[[nodiscard]] AnsiString QvDOMGetAsAnsiString(const TQvDOMElement& AElement);
/// QvXMLToBool of the text.
[[nodiscard]] Boolean QvDOMGetAsBoolean(const TQvDOMElement& AElement);
/// The text as number or date-time; text that does not convert gives 0 (never raises).
[[nodiscard]] Integer QvDOMGetAsInteger(const TQvDOMElement& AElement);
[[nodiscard]] Int64 QvDOMGetAsInt64(const TQvDOMElement& AElement);
[[nodiscard]] Double QvDOMGetAsDouble(const TQvDOMElement& AElement);
[[nodiscard]] TDateTime QvDOMGetAsDateTime(const TQvDOMElement& AElement);

/// Setters: with AUseSchemaInstance the value goes to QvDOMSetAsVariant; otherwise its
/// lexical form replaces the text children (CDATA sections stay).
void QvDOMSetAsBoolean(TQvDOMElement& AElement, Boolean AValue, bool AUseSchemaInstance);
void QvDOMSetAsInteger(TQvDOMElement& AElement, Integer AValue, bool AUseSchemaInstance);
void QvDOMSetAsInt64(TQvDOMElement& AElement, Int64 AValue, bool AUseSchemaInstance);
void QvDOMSetAsDouble(TQvDOMElement& AElement, Double AValue, bool AUseSchemaInstance);
void QvDOMSetAsDateTime(TQvDOMElement& AElement, TDateTime AValue, bool AUseSchemaInstance);
/// The text, escaped for XML.
void QvDOMSetAsString(TQvDOMElement& AElement, std::string_view AValue, bool AUseSchemaInstance);
/// The bytes (system ANSI code page) converted to text, then QvDOMSetAsString.
void QvDOMSetAsAnsiString(TQvDOMElement& AElement, const AnsiString& AValue, bool AUseSchemaInstance);

/// The element's value as a Variant: Null for nil; with xsi:type the type the registry
/// gives for its name (strings, objects, records and arrays as text; xs:time as a
/// date-time; base64Binary as its text in an ANSI string); without it the text, or Null
/// when the element has no character data. Raises EQvDomException "The type attribute
/// does not contain valid typeinfo." for an empty xsi:type; conversion errors pass on.
[[nodiscard]] Variant QvDOMGetAsVariant(const TQvDOMElement& AElement);
/// Writes the Variant. Without typing (see the unit comment) only the text changes.
/// With it: Empty and Null set xsi:nil="true" and an empty text (xsi:type stays); any
/// other value removes xsi:nil, sets the text (strings escaped) and sets xsi:type to the
/// schema name of the Variant's type.
void QvDOMSetAsVariant(TQvDOMElement& AElement, const Variant& AValue, bool AUseSchemaInstance);
/// The element's value as a run-time value: empty for nil; with xsi:type converted to
/// the registered type (an enumeration or set without text is read from an attribute
/// named "value"); without it the text as a string value; empty without character data.
/// Raises as QvDOMGetAsVariant.
[[nodiscard]] TValue QvDOMGetAsValue(const TQvDOMElement& AElement);
/// Writes the run-time value as QvDOMSetAsVariant writes a Variant; xsi:type is the
/// schema name of the value's type.
void QvDOMSetAsValue(TQvDOMElement& AElement, const TValue& AValue, bool AUseSchemaInstance);

// ---------------------------------------------------------------------------
// JSON form of elements and documents (built on the typed values)
// ---------------------------------------------------------------------------
// An element becomes a member named after its local name ("." becomes "_"); a leaf's
// value is a JSON scalar chosen by its typed value (QvDOMGetAsValue), other elements
// become objects of their attributes and children, and children that share a local
// name are gathered into one array, written where the first of them stands. Namespace
// declarations and attributes of the two XML Schema namespaces are left out. Formatted
// output breaks lines with CR LF and indents two blanks per level.

/// Writes the node's JSON form in the code page (1200 UTF-16LE, others converted): an
/// element as an object holding its member ({"name": ...}), a document as its root's
/// member without braces, an attribute as its member, any other node nothing. Errors of
/// the typed values (an unknown xsi:type, text that does not convert) and of the stream
/// pass to the caller; what was written before stays written.
void QvDOMSaveToJSONStream(const TQvDOMNode* ANode, TStream* AStream, Word ACodePage, bool AFormatted);
/// The document's JSON form in UTF-8, after the UTF-8 byte-order mark when AWriteBOM.
void QvDOMSaveDocumentToJSONStream(const TQvDOMDocument* ADocument, TStream* AStream, bool AFormatted,
                                   bool AWriteBOM);
/// The root element's JSON object, formatted; "{}" for a document without root.
[[nodiscard]] std::string QvDOMGetAsFormattedJSON(const TQvDOMDocument* ADocument);

}  // namespace qv
