// Serializer helpers for objects whose members do not describe their content: custom
// simple types, generic lists, object lists and object dictionaries. They register in
// the helper registry at load; the format classes turn what they emit into arrays and
// values.
#pragma once

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// One dictionary entry as it is written (schema alias "KeyValuePair").
struct TSchemaPair {
  TValue Key;
  TValue Value;
};
/// A written dictionary (schema alias "ArrayOfKeysAndValues").
using TSchemaDictionary = std::vector<TSchemaPair>;

/// Writes a custom simple type object as its one value.
class TQvSimpleTypeSerializerHelper : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer* ASerializer, std::string_view AMemberName, const TQvTypeInfo* AType,
                 const TValue& AValue, bool& AHandled) override;
};

/// Writes a generic list (TList<T>) as an array of its items.
class TQvListSerializerHelper : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer* ASerializer, std::string_view AMemberName, const TQvTypeInfo* AType,
                 const TValue& AValue, bool& AHandled) override;
};

/// Writes an object list (TObjectList<T>) as an array of its objects, named after the
/// item class's schema name; a nil item is an empty value of the item class.
class TQvObjectListSerializerHelper : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer* ASerializer, std::string_view AMemberName, const TQvTypeInfo* AType,
                 const TValue& AValue, bool& AHandled) override;
};

/// Writes an object dictionary as an array of "item" entries with "Key" and "Value".
class TQvDictionarySerializerHelper : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer* ASerializer, std::string_view AMemberName, const TQvTypeInfo* AType,
                 const TValue& AValue, bool& AHandled) override;
};

/// Reads the one value of a custom simple type object.
class TQvSimpleTypeDeserializerHelper : public TQvDeserializerHelper {
public:
  TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace, std::string& AName,
                                   std::string& AQualifiedTypeName) override;
  void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                        std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled) override;
};

/// Adds each value read to a generic list through its "Add" method.
class TQvListDeserializerHelper : public TQvDeserializerHelper {
public:
  TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace, std::string& AName,
                                   std::string& AQualifiedTypeName) override;
  void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                        std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled) override;
};

/// Creates each item of an owning object list from the type name the data gives. The
/// class must be the list's item class or derive from it and have the parameterless
/// constructor; otherwise, or when the list does not own its objects, desNo.
class TQvObjectListDeserializerHelper : public TQvDeserializerHelper {
public:
  TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace, std::string& AName,
                                   std::string& AQualifiedTypeName) override;
};

}  // namespace qv
