// Type registry of the common library: one cached TQvTypeInfo per type with the kinds,
// names and XML Schema names that serializers dispatch on, type aliases, the Variant
// kind helpers, the serialization formats and the store of serializer class pairs
// keyed by (type, format).
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Variants.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace qv {

class TRttiType;

/// The finer kind of a type; ordinals are observable (serializers test them by number).
enum TQvTypeKind : std::uint8_t {
  qtkUnknown = 0,
  qtkByte = 1,
  qtkWord = 2,
  qtkLongWord = 3,
  qtkUInt64 = 4,
  qtkShortInt = 5,
  qtkSmallInt = 6,
  qtkInteger = 7,
  qtkInt64 = 8,
  qtkSingle = 9,
  qtkDouble = 10,
  qtkExtended = 11,  // also Currency and Comp (fixed-point and 64-bit float storage)
  qtkWideChar = 12,  // one UTF-16 unit
  qtkAnsiChar = 13,  // one byte
  qtkChar = 14,      // the platform character (a code point here)
  qtkString = 15,    // the platform string (UnicodeString)
  qtkAnsiString = 16,  // single-byte strings (AnsiString, UTF8String, RawByteString, short)
  qtkWideString = 17,
  qtkBoolean = 18,  // Boolean, ByteBool, WordBool, LongBool
  qtkEnumeration = 19,
  qtkSet = 20,
  qtkDate = 21,
  qtkTime = 22,
  qtkDateTime = 23,
  qtkVariant = 24,
  qtkArray = 25,     // static array
  qtkDynArray = 26,  // dynamic array
  qtkRecord = 27,
  qtkClass = 28,
  qtkInterface = 29,
  qtkPointer = 30,
  qtkValue = 31,  // the run-time value record TValue: structured, carries any value
  qtkMethod = 32,  // method pointer (event handler); never serialized as a property
  qtkProcedure = 33,
  qtkClassRef = 34
};

/// The coarse kind of a Variant or of a type.
enum TQvMainTypeKind : std::uint8_t {
  mtkNone = 0,
  mtkInteger = 1,
  mtkFloat = 2,
  mtkString = 3,
  mtkBoolean = 4,
  mtkDateTime = 5,
  mtkArray = 6,
  mtkVariant = 7  // types only: a Variant type, whose values may be of any kind
};

/// How TQvTypes::GetTypeInfo reads a name.
enum TQvTypeNameKind : std::uint8_t {
  /// A type name or unit-qualified name as the code spells it ("Integer", "uDemo.TPerson").
  tnkTypeName = 1,
  /// A schema or class name as read from data ("xsd:int", "int", "TPerson", an alias).
  tnkSchemaName = 2
};

/// The XML Schema data type of a type; 0 for none, 3 to 21 the XML Schema simple types.
enum TQvSchemaDataType : std::uint8_t {
  sdtNone = 0,
  sdtComplex = 1,  // records, classes, interfaces
  sdtArray = 2,
  sdtByte = 3,
  sdtShort = 4,
  sdtInt = 5,
  sdtLong = 6,
  sdtUnsignedByte = 7,
  sdtUnsignedShort = 8,
  sdtUnsignedInt = 9,
  sdtUnsignedLong = 10,
  sdtFloat = 11,
  sdtDouble = 12,
  sdtDecimal = 13,
  sdtString = 14,
  sdtBase64Binary = 15,
  sdtHexBinary = 16,
  sdtBoolean = 17,
  sdtDate = 18,
  sdtTime = 19,
  sdtDateTime = 20,
  sdtDuration = 21
};

/// The serialization formats of the serializer registry.
enum TQvDataSerializationFormatType : std::uint8_t {
  sfJSON = 0,
  sfXML = 1,
  sfDataPacket = 2,  // the dataset data packet
  sfBinary = 3,
  sfText = 4
};

/// Display names of the formats by ordinal: "JSON", "XML", "DataPacket", "Binary", "Text".
extern const std::array<std::string_view, 5> QvDataSerializationFormatNames;

/// The format of a display name (ASCII case ignored); false when none matches.
[[nodiscard]] bool TryGetDataSerializationFormat(std::string_view AName, TQvDataSerializationFormatType& AFormat) noexcept;
/// The format of a display name (ASCII case ignored): "JSON" 0, "XML" 1. Raises
/// EConvertError "Unknown serialization format "%s"" for any other name.
[[nodiscard]] TQvDataSerializationFormatType GetDataSerializationFormat(std::string_view AName);

/// The identifier of a kind as messages name it: "qtkInteger", "qtkRecord", ...;
/// "qtkUnknown" for a number outside the enumeration. The enumerations of this unit are
/// also registered with the platform's type information under these identifiers.
[[nodiscard]] std::string_view GetQvTypeKindName(TQvTypeKind AKind) noexcept;
/// Display name of a format ("JSON", "XML", ...); "" outside the enumeration.
[[nodiscard]] std::string_view QvSerializationFormatName(TQvDataSerializationFormatType AFormat) noexcept;

/// The registry's description of one type. Created once per type by TQvTypes, never
/// freed, never copied; callers never free it. Thread-safe to read.
class TQvTypeInfo {
public:
  /// The platform type information; nullptr for a virtual type made from a name only
  /// ("ArrayOf..." types asked for with the main-kind hint mtkArray).
  [[nodiscard]] PTypeInfo GetTypeInfo() const noexcept { return FTypeInfo; }
  /// The run-time type description; nullptr for a virtual type without platform type.
  [[nodiscard]] TRttiType* GetRttiType() const;
  /// "Integer", "TPerson", "TObjectList<uDemo.TPerson>".
  [[nodiscard]] const std::string& GetName() const noexcept {
    return FTypeInfo && !FIsVirtual ? FTypeInfo->Name() : FName;
  }
  /// "System.Integer", "uDemo.TPerson", "System.Rtti.TValue"; the name when no unit is known.
  [[nodiscard]] const std::string& GetQualifiedName() const noexcept {
    return FTypeInfo && !FIsVirtual ? FTypeInfo->QualifiedName() : FQualifiedName;
  }
  /// The finer kind.
  [[nodiscard]] TQvTypeKind Kind() const noexcept { return FKind; }
  /// The platform kind (tkUnknown for a virtual type).
  [[nodiscard]] TTypeKind GetKind() const noexcept { return FTypeInfo ? FTypeInfo->Kind : tkUnknown; }
  [[nodiscard]] TQvMainTypeKind GetMainTypeKind() const noexcept;
  /// False for the structured kinds (static and dynamic arrays, records, classes,
  /// interfaces, TValue), true for every other kind.
  [[nodiscard]] bool GetIsSimpleType() const noexcept;
  [[nodiscard]] bool IsSimpleType() const noexcept { return GetIsSimpleType(); }
  /// The XML Schema name: for the built-in XML Schema types (schema data types 3 to 21,
  /// and "anyType" for Variant) APrefix + ":" + the name ("xsd:int"), or the name alone
  /// when APrefix is empty; for every other type the name alone, whatever the prefix
  /// ("TPerson", "ArrayOfInt", "TObjectListOfTPerson", the first registered alias).
  [[nodiscard]] std::string SchemaName(std::string_view APrefix) const;
  [[nodiscard]] TQvSchemaDataType GetSchemaDataType() const noexcept { return FSchemaDataType; }
  /// The Variant type code of a value of the type (varInteger for Integer, varArray or
  /// the element's code for arrays, varUnknown for classes, interfaces and the rest).
  [[nodiscard]] TVarType GetVarType() const noexcept { return FVarType; }
  /// Element type of a static or dynamic array and of a set; nullptr otherwise.
  [[nodiscard]] const TQvTypeInfo* GetElementType() const noexcept { return FElementType; }
  /// The class of a class type; nullptr otherwise.
  [[nodiscard]] TClass GetClassType() const noexcept { return FTypeInfo ? FTypeInfo->ClassType : nullptr; }
  // Shorter spellings of the accessors above.
  [[nodiscard]] PTypeInfo TypeInfo() const noexcept { return FTypeInfo; }
  [[nodiscard]] TRttiType* RttiType() const { return GetRttiType(); }
  [[nodiscard]] const std::string& Name() const noexcept { return GetName(); }
  [[nodiscard]] const std::string& QualifiedName() const noexcept { return GetQualifiedName(); }
  [[nodiscard]] TQvTypeKind TypeKind() const noexcept { return FKind; }
  [[nodiscard]] TClass ClassType() const noexcept { return GetClassType(); }

  /// True for a type made by VirtualType or from an "ArrayOf..." name.
  [[nodiscard]] bool GetIsVirtual() const noexcept { return FIsVirtual; }
  /// This type seen with another schema data type, cached. sdtArray gives a dynamic
  /// array view (kind 26) of a list type: same platform type, element type from the
  /// first generic argument (TObject without one), schema name "ArrayOf" + the element's
  /// schema name with its first letter upper case. Any other data type gives a copy of
  /// this type that reports that data type. Never nullptr.
  [[nodiscard]] const TQvTypeInfo* VirtualType(TQvSchemaDataType ADataType) const;

  TQvTypeInfo(const TQvTypeInfo&) = delete;
  TQvTypeInfo& operator=(const TQvTypeInfo&) = delete;

private:
  friend struct TQvTypeInfoAccess;
  TQvTypeInfo() = default;
  ~TQvTypeInfo() = default;

  PTypeInfo FTypeInfo = nullptr;
  std::string FName;
  std::string FQualifiedName;
  std::string FSchemaName;
  TQvTypeKind FKind = qtkUnknown;
  TQvSchemaDataType FSchemaDataType = sdtNone;
  bool FIsXsdType = false;
  bool FIsVirtual = false;
  TVarType FVarType = varUnknown;
  const TQvTypeInfo* FElementType = nullptr;
  mutable std::atomic<const TQvTypeInfo*> FVirtualTypes[22] = {};
};

/// The serializer and deserializer classes registered for a (type, format) key; either
/// may be nullptr. The classes derive from the serializer framework's base classes.
struct TQvTypeSerializers {
  TClass Serializer = nullptr;
  TClass Deserializer = nullptr;
};

/// The type registry. All members are static and thread-safe; entries are created on
/// first request and live until the process ends.
class TQvTypes {
public:
  TQvTypes() = delete;

  /// The entry of a platform type; nullptr for nullptr.
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(PTypeInfo AInfo);
  /// The entry of the platform type behind a run-time type; nullptr for nullptr.
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(const TRttiType* AType);
  /// The entry of a class; nullptr for nullptr. A class without platform type
  /// information gets the entry of its nearest ancestor that has one.
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(TClass AClass);
  /// The entry of T.
  template <class T>
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo() {
    return GetTypeInfo(qv::TypeInfo<T>());
  }
  /// The entry of a type found by name (ASCII case ignored). tnkTypeName: a type name,
  /// qualified name or alias known to the platform or registered here. tnkSchemaName:
  /// a schema name with or without a namespace prefix ("xsd:int", "dateTime"; the XML
  /// Schema names match with case), an alias registered here, or a type or class name.
  /// With AMainKind mtkArray a name "ArrayOf<E>" that names no type gives a virtual
  /// dynamic array of the element type E (found as a schema name; Variant when unknown),
  /// cached like every entry. Unknown names give nullptr, or with ARaise raise
  /// EQvException "The type "%s" is not registered!".
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(std::string_view AName, TQvTypeNameKind ANameKind = tnkTypeName,
                                                      bool ARaise = false, TQvMainTypeKind AMainKind = mtkNone);

  /// The Variant type code of the named type (found as by GetTypeInfo), ADefault when
  /// the name is unknown.
  [[nodiscard]] static TVarType GetVarType(std::string_view AName, TQvTypeNameKind ANameKind, TVarType ADefault);
  /// The main kind of a Variant: empty, null and the other codes give mtkNone.
  [[nodiscard]] static TQvMainTypeKind VarMainTypeKind(const Variant& AValue) noexcept;
  [[nodiscard]] static TQvMainTypeKind VarMainTypeKind(TVarType AVarType) noexcept;
  /// The entry of the type that a Variant's content has (Integer for varInteger, string
  /// for varUString, TDateTime for varDate, TBytes for a byte array; Variant for empty,
  /// null, other arrays and codes without a type of their own). Never nullptr.
  [[nodiscard]] static const TQvTypeInfo* VarTypeInfo(const Variant& AValue);

  /// Adds names under which GetTypeInfo (both name kinds) finds AInfo; the first name
  /// registered for a type becomes its schema name. Works before this unit started.
  static void RegisterTypeAlias(PTypeInfo AInfo, std::initializer_list<std::string_view> ANames);
  static void RegisterTypeAlias(PTypeInfo AInfo, std::string_view AName) { RegisterTypeAlias(AInfo, {AName}); }
  /// Changes whenever an alias (and so a schema name) or a serializer pair is
  /// registered: callers that keep schema names or lookups compare it.
  [[nodiscard]] static std::uint64_t RegistrationGeneration() noexcept;

  /// Stores the pair for (AInfo, AFormat), replacing an earlier one; a nullptr AInfo
  /// stores the format's default pair. Works before this unit started.
  static void RegisterTypeSerializers(PTypeInfo AInfo, TQvDataSerializationFormatType AFormat,
                                      const TQvTypeSerializers& ASerializers);
  /// The pair for the type in the format: the type's own, else (for classes) that of the
  /// nearest registered ancestor class, else the format's default; nullptr when none.
  /// A nullptr type answers the default. The pair lives until the process ends.
  [[nodiscard]] static const TQvTypeSerializers* FindSerializers(const TQvTypeInfo* AType,
                                                                 TQvDataSerializationFormatType AFormat);
  [[nodiscard]] static const TQvTypeSerializers* FindSerializers(PTypeInfo AInfo, TQvDataSerializationFormatType AFormat);
};

}  // namespace qv
