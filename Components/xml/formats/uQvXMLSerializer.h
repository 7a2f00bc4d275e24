// The XML format (format 1) of the serializer framework: the serializer that turns the
// framework's member walk into the serializer XML form.
//
// The form: a complex root is one element "object", "record" or "array" that declares
// the schema-instance and schema prefixes, carries the schema-instance "type" attribute
// and, when set, the default namespace; members follow as child elements in the order of
// the walk. A complex member is an element named by the member with its declared type's
// "type"; a simple member an element with the effective type's "type", "value" holding
// the ordinal of enumerations and sets, and the text; a null member is an empty element
// with "nil" set to "true". With "excludenamespaces" "true" no attribute is written. A
// simple root value is bare text. No XML declaration and no byte-order mark.
//
// Parameters (read through the parents): "excludenamespaces", "xsi-namespace",
// "xsi-prefix", "xsd-namespace", "xsd-prefix", "xmlns", and the framework's
// "excluderoot" and "excludechildren".
#pragma once

#include "Components/xml/sax/uQvSAX.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/uQvSAXQuietHandler.h"
#include "Platform/rtl/System.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeinfo>
#include <utility>
#include <vector>

namespace qv {

/// A string type whose text is XML markup: the XML serializer writes it unescaped.
struct TQvXMLStringTag {};
using QvXMLString = TStrongString<TQvXMLStringTag>;

/// The W3C namespaces the root declares by default.
inline constexpr std::string_view cQvXSINamespace = "http://www.w3.org/2001/XMLSchema-instance";
inline constexpr std::string_view cQvXSDNamespace = "http://www.w3.org/2001/XMLSchema";

/// Whether AName may be written as an element or attribute name without a prefix: an XML
/// name (UTF-8) that contains no colon.
[[nodiscard]] bool QvIsXMLNCName(std::string_view AName) noexcept;

/// The XML serializer. Made through the registry (or directly with a class reference and
/// Create); the creator frees it.
///
/// Raises EQvSerializeException "Serialization failure at "<path>"\r\nThe field "<name>"
/// of type "<type>" cannot be serialized!" for a kind it has no text for, and
/// "Serialization failure at "<path>"\r\nThe name "<name>" is not a valid XML name!" for a
/// member name that cannot be an element name; Exception "XML Arrays must be serialized
/// by a ChildSerializer!" / "XML ComplexTypes must be serialized by a ChildSerializer!"
/// when such a value reaches SerializeValue; EQvSerializeException "The parameter "%s"
/// is not a valid XML prefix!" when a prefix parameter cannot be a prefix.
class TQvXMLSerializer : public TQvSerializer {
public:
  TQvXMLSerializer() = default;

  /// The root (AParent nullptr) fills or clears the namespace parameters; every
  /// serializer then takes them into its fields.
  void SetParent(TQvCustomSerializer* AParent) override;
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfXML; }

  void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  /// Writes nothing: names are written with the start tags.
  void SerializeName(std::string_view AMemberName, TQvSerializerMemberType AMemberType, TQvTypeKind AParentKind,
                     TQvTypeKind AKind) override;
  void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                      int AIndex) override;

  /// "record" for kind 27, "object" for 28, "array" for every other kind.
  [[nodiscard]] virtual std::string GetRootElementName(TQvTypeKind AKind);
  /// Whether a complex value's start tag carries the declarations (root) or its "type"
  /// attribute (member). True.
  virtual bool WriteRootAttributes(std::string_view AName);
  /// Whether a simple value's element carries "type", "nil" and "value". True.
  virtual bool WriteValueAttributes(std::string_view AName, int AIndex);

  bool FExcludeNamespaces = false;
  std::string FDefaultNamespace;
  std::string FXSINamespace;
  std::string FXSIPrefix;
  std::string FXSDNamespace;
  std::string FXSDPrefix;

protected:
  /// Create and SetParent reset all this class keeps (descendants: not reused).
  [[nodiscard]] bool Reusable() const noexcept override { return typeid(*this) == typeid(TQvXMLSerializer); }
  /// The type's schema name with FXSDPrefix, kept per serializer tree.
  const std::string& TypeName(const TQvTypeInfo* AType);
  /// Appends "<" and the name, checking that it is a valid element name.
  void OpenTag(std::string& AOut, std::string_view AName);

private:
  struct TNameCache {
    std::vector<std::pair<const TQvTypeInfo*, std::string>> Items;
  };
  void AppendText(std::string& AOut, std::string_view AMemberName, const TQvTypeInfo* ADeclared,
                  const TQvTypeInfo* AEffective, const TValue& AValue);
  TNameCache FOwnNames;
  TNameCache* FNames = &FOwnNames;  // the root's cache, shared by the tree
  std::string FBuf;                 // the element being built
};

struct TQvXMLReadState;
class TQvXMLRoute;

/// The XML deserializer: reads the serializer XML form through the SAX XML reader, for
/// which it is lexical and error handler and, through the parse's route (the reader's one
/// content handler), content handler. The root deserializer owns the reader for the time
/// of DoDeserialize; child deserializers (complex members) share it, take over its events
/// until their element ends and then hand them back. A derived reader may still set the
/// reader's content handler itself: from then on the parse hands over that way.
///
/// Element depth relative to the deserializer's own element is FLevel: -1 before it, 0
/// inside it, 1 inside a member element, 2 and more inside markup nested in a member
/// element (collected as text). Readers of other packages derive from it and override
/// CheckInstance, StartElement, Characters and EndElement.
///
/// Raises EParserError "Line %d, column %d: %s" for input that is not well-formed (the
/// reader's coded EQvXMLParseError is its cause and reaches the error handler first), the
/// framework's EQvSerializeException "Failed to find a property or field with the name
/// %s.%s!" for a member element the type does not have, and the conversions' errors.
class TQvXMLDeserializer : public TQvDeserializer,
                           public detail::TQvSAXQuietHandler,
                           public virtual IQvSAXLexicalHandler {
public:
  TQvXMLDeserializer() = default;
  ~TQvXMLDeserializer() override;

  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvDeserializer::Create;
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfXML; }
  /// Links a child: shares the reader, takes over its events.
  void SetParent(TQvCustomSerializer* AParent) override;
  /// The class named by the first "xsi:type" attribute of the text ("" when none).
  [[nodiscard]] std::string ReadClassName(std::string_view AText) override;
  /// The class the member element being started names by its "type" attribute; true
  /// with an empty name when "nil" is true.
  bool ReadClassName(std::string& AClassName) override;
  /// Parses FStream with a new reader.
  void DoDeserialize() override;
  TQvDeserializer* CreateChildDeserializerIfNeeded(std::string_view AName) override;
  Int64 ValueToInt(std::string_view AText) override;
  Int64 ValueToInt64(std::string_view AText) override;
  Extended ValueToFloat(std::string_view AText) override;
  std::string ValueToStr(std::string_view AText) override;
  TDate ValueToDate(std::string_view AText) override;
  TTime ValueToTime(std::string_view AText) override;
  TDateTime ValueToDateTime(std::string_view AText) override;
  bool ValueToBool(std::string_view AText) override;
  Variant ValueToVar(std::string_view AText, std::string_view AQualifiedTypeName) override;
  TValue ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) override;

  // Warnings and errors are ignored (the quiet base), a fatal error raises.
  void FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  // IQvSAXLexicalHandler: nothing.
  void Comment(std::string_view) override {}
  void StartCDATA() override {}
  void StartDTD() override {}
  void StartEntity(std::string_view) override {}
  void EndCDATA() override {}
  void EndDTD() override {}
  void EndEntity(std::string_view) override {}
  // IQvSAXContentHandler: the element events are the protected operations below.
  /// Blank text inside a member element is its value (a string of spaces is kept);
  /// elsewhere it is dropped.
  void IgnorableWhitespace(std::string_view AText) override;

  [[nodiscard]] const std::string& ElmLocalName() const noexcept { return FLocalName; }
  [[nodiscard]] const std::string& ElmURI() const noexcept { return FURI; }
  [[nodiscard]] IQvSAXAttributes* ElmAttributes() const noexcept { return FAttribs; }

protected:
  // What derived readers override and use (the reader calls them through the handler
  // interface).
  using TQvDeserializer::CheckInstance;
  void StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override;
  void Characters(std::string_view AText) override;
  void EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) override;
  /// Feeds the attributes of the element being started to ATarget as member elements.
  void DeserializeAttributes(TQvXMLDeserializer* ATarget, IQvSAXAttributes* AAttributes);
  /// A child kept from an earlier nested value of AClass, else a new one.
  TQvDeserializer* NewChildDeserializer(TQvDeserializerClass AClass) override;

  /// The reader of the running parse (shared by the tree); nullptr outside it.
  TQvSAXXMLReader* FSAXReader = nullptr;
  std::string FLocalName;
  std::string FURI;
  /// Qualified type name from the member element's schema-instance "type" ("" none).
  std::string FDataType;
  TQvCanDeserialize FCanDeserialize = desNo;
  int FLevel = 0;
  /// Keeps a parent that is itself a child alive while this child exists (the
  /// framework's FParent is the plain link).
  IRef<IQvObject> FParentRef;
  /// The member element's attributes while its start is handled.
  IQvSAXAttributes* FAttribs = nullptr;
  /// Markup collected inside a member element (UTF-8); only while collecting.
  std::optional<std::string> FXMLString;
  /// Text directly inside the own element is the value itself.
  bool FProcessRootChars = false;
  /// True while attributes are fed as member elements.
  bool FDeserializingAttribs = false;

private:
  friend class TQvXMLXsDeserializer;
  friend class TQvXMLValueDeserializer;
  /// The namespace of the typing attributes ("" before the parse sets it).
  [[nodiscard]] const std::string& XSINamespace() const noexcept;
  [[nodiscard]] bool IsXSINamespace(std::string_view AURI) const noexcept;
  /// The parse's route while it is still the reader's content handler, else nullptr.
  [[nodiscard]] TQvXMLRoute* ActiveRoute() const noexcept;
  /// The type a qualified type name denotes, looked up once per parse.
  const TQvTypeInfo* TypeNamed(std::string_view AQualifiedName);
  /// The type an "xsi:type" value (as written) denotes, looked up once per parse.
  const TQvTypeInfo* SchemaTypeNamed(std::string_view AValue);
  /// SchemaTypeNamed for the type attribute of the next member element.
  const TQvTypeInfo* MemberSchemaType(std::string_view AValue);
  const TQvTypeInfo* LearnSchemaType(std::size_t AOrdinal, std::string_view AValue);
  // the less common element events, out of the short common paths
  void OtherCharacters(std::string_view AText);
  void OtherEndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName);
  void DeliverMarkup(std::string_view AURI, std::string_view ALocalName);
  void NodeValue(std::string_view AText);
  void ResolveComponent(const std::string& AName);
  // What a member element's attributes hold, read once while its start is handled
  // (ReadClassName and the item attributes ask again during that call).
  struct TAttrScan {
    IQvSAXAttributes* Of = nullptr;            // the list scanned; nullptr: none
    PQvSAXXMAttribute FirstType = nullptr;     // the first typing "type"
    PQvSAXXMAttribute LastType = nullptr;      // the last typing "type"
    bool Nil = false;                          // a typing "nil" that reads true
    bool Members = false;                      // one outside the W3C's namespaces
  };
  void ScanAttributes(IQvSAXAttributes* AAttributes);
  TAttrScan FScan;
  const TQvTypeInfo* FDataTypeInfo = nullptr;  // what FDataType was taken from
  /// The type FDataType names; nullptr when empty or unknown.
  const TQvTypeInfo* DataTypeInfo();

  bool FOwnsReader = false;
  bool FRawText = false;  // collected markup is stored as it is
  bool FArrayItems = false;  // IsArraySerializer(), taken when the parent is set
  std::shared_ptr<TQvXMLReadState> FState;  // shared by the deserializers of one parse
  std::string FPendingText;   // the text of the member element so far
  TQvXMLDeserializer* FLastChild = nullptr;  // the child SetParent linked last
  TQvCustomSerializer* FXMLParentOf = nullptr;  // the parent FXMLParent was cast from
  TQvXMLDeserializer* FXMLParent = nullptr;
  // Finished children kept for the next nested value of their class (plain XML and
  // value deserializers only: Create and SetParent reset all they keep).
  [[nodiscard]] bool Reusable() const noexcept;
  mutable signed char FReusable = -1;  // Reusable(), once known
  void KeepSpare(IRef<TQvXMLDeserializer>& AChild) noexcept;
  TQvSpareChildren<TQvXMLDeserializer> FSpares;
  // the type attribute's value and type by member place, kept while the object lives
  // (its children are released at the end of each parse; the root clears it)
  static constexpr std::size_t cTypeMemo = 32;
  std::vector<std::pair<std::string, const TQvTypeInfo*>> FTypeMemo;
  std::size_t FMemberOrdinal = 0;
  IRef<TQvXMLDeserializer> FDetached;         // a child made outside a parse
};

/// XML Schema value records (TXsBoolean, TXsInteger of the eight integer types,
/// TXsRational of Single and Double, TXsString, the base64 and hex byte strings,
/// TXsDateTime, TXsDate, TXsTime) and TValue, written as one simple member of their plain
/// type; a null record is a nil element. Byte strings are written in their own lexical
/// form. Raises Exception "The type is not an XsType!" for other types.
class TQvXMLXsSerializer : public TQvXMLSerializer {
public:
  void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
  void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                      int AIndex) override;
};

/// Reads the element text into the value record (a nil or missing element leaves it null).
class TQvXMLXsDeserializer : public TQvXMLDeserializer {
public:
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void DeserializeStartType() override;
  void DeserializeEndType() override;

protected:
  void Characters(std::string_view AText) override;

private:
  bool FNil = false;
  bool FGotText = false;
};

/// String lists: one element "item" per line.
class TQvXMLStringsSerializer : public TQvXMLSerializer {
public:
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
};

/// Clears the list, then adds each "item" element's text as a line.
class TQvXMLStringsDeserializer : public TQvXMLDeserializer {
public:
  void SetParent(TQvCustomSerializer* AParent) override;
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void IgnorableWhitespace(std::string_view AText) override;

protected:
  void StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override;
  void Characters(std::string_view AText) override;
  void EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) override;

private:
  bool FGotItemText = false;
};

/// Components: an element "Owner" with the owner's name first (when it has a named
/// owner), then the member walk.
class TQvXMLComponentSerializer : public TQvXMLSerializer {
public:
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
};

/// Components read like any object ("Owner" is a name that never raises).
class TQvXMLComponentDeserializer : public TQvXMLDeserializer {};

/// A TValue member: the element text, as the value of the simple type the element's
/// "type" attribute names, else as a string.
class TQvXMLValueDeserializer : public TQvXMLDeserializer {
protected:
  void Characters(std::string_view AText) override;
};

/// Registers the special types' pairs in the XML format (at library start-up).
void QvXMLRegisterSpecialSerializers();

}  // namespace qv
