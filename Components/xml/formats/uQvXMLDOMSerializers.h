// Serializers of the document model: in the XML format a document is its XML text, an
// element the XML text of the element; in the JSON format a document is the document
// model's JSON form. Registered at library start-up.
#pragma once

#include "Components/xml/formats/uQvJSONSerializer.h"
#include "Components/xml/formats/uQvXMLSerializer.h"

namespace qv {

/// Writes a TQvDOMDocument as its XML text (not formatted, no byte-order mark); no root
/// element, parameter or namespace of the serializer XML form is involved.
class TQvXMLDocSerializer : public TQvXMLSerializer {
public:
  void Serialize(TStream* AStream) override;
  using TQvXMLSerializer::Serialize;
};

/// Loads a TQvDOMDocument from the text (code page detected); makes an empty document
/// when there is no instance.
class TQvXMLDocDeserializer : public TQvXMLDeserializer {
public:
  TObject* CreateInstance(const TQvTypeInfo*& AType) override;
  void Deserialize(TStream* AStream) override;
  using TQvXMLDeserializer::Deserialize;
};

/// Writes a TQvDOMDocument in the document model's JSON form (not formatted, no
/// byte-order mark) instead of the member walk.
class TQvXMLDocJSONSerializer : public TQvJSONSerializer {
public:
  void Serialize(TStream* AStream) override;
  using TQvJSONSerializer::Serialize;
};

/// Writes a TQvDOMElement as its XML text in its document's code page (65001 without).
class TQvDOMElementSerializer : public TQvXMLSerializer {
public:
  void Serialize(TStream* AStream) override;
  using TQvXMLSerializer::Serialize;
};

/// Loads the text into an existing TQvDOMElement. Raises Exception "Not supported" when
/// an element would have to be created.
class TQvDOMElementDeserializer : public TQvXMLDeserializer {
public:
  TObject* CreateInstance(const TQvTypeInfo*& AType) override;
  void Deserialize(TStream* AStream) override;
  using TQvXMLDeserializer::Deserialize;
};

}  // namespace qv
