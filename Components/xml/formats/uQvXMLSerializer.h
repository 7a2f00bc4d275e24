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

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/System.h"

#include <string>
#include <string_view>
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

}  // namespace qv
