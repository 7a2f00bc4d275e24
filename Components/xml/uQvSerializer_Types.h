// Type descriptions the serializer framework works with: the cached TQvTypeInfo of a
// type, the TQvTypeKind ordinals, the serialization formats and the (type, format)
// store of serializer pairs.
//
// Stand-in until the common library's type unit offers these; the names and ordinals are
// the ones the framework and the format classes rely on, so switching means replacing
// this include by the common library's header.
#pragma once

#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/TypInfo.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

/// Kinds of types as the framework and the format classes see them; the ordinals are
/// part of the contract (18 Boolean, 21 date ... 28 class, 29 interface).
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
  qtkExtended = 11,
  qtkWideChar = 12,
  qtkAnsiChar = 13,
  qtkChar = 14,
  qtkString = 15,
  qtkAnsiString = 16,
  qtkUnicodeString = 17,
  qtkBoolean = 18,
  qtkEnumeration = 19,
  qtkSet = 20,
  qtkDate = 21,
  qtkTime = 22,
  qtkDateTime = 23,
  qtkVariant = 24,
  qtkArray = 25,
  qtkDynArray = 26,
  qtkRecord = 27,
  qtkClass = 28,
  qtkInterface = 29,
  qtkGUID = 30,
  qtkMethod = 31,
  qtkClassRef = 32,
  qtkPointer = 33,
  qtkProcedure = 34
};
using PQvTypeKind = TQvTypeKind*;

/// "qtkInteger", "qtkClass", ...
[[nodiscard]] std::string_view GetQvTypeKindName(TQvTypeKind Kind) noexcept;

/// Serialization formats: 0 JSON, 1 XML, 2 the dataset data packet.
enum TQvDataSerializationFormatType : std::uint8_t { sfJSON = 0, sfXML = 1, sfDataPacket = 2 };
/// Display name of a format ("JSON", "XML", "DataPacket").
[[nodiscard]] std::string_view QvSerializationFormatName(TQvDataSerializationFormatType Format) noexcept;

/// The framework's cached description of one type. Created once per type, never freed;
/// callers never free it. Names follow the type's current registered names.
class TQvTypeInfo {
public:
  explicit TQvTypeInfo(PTypeInfo Info);
  TQvTypeInfo(const TQvTypeInfo&) = delete;
  TQvTypeInfo& operator=(const TQvTypeInfo&) = delete;

  /// The platform type information.
  [[nodiscard]] PTypeInfo TypeInfo() const noexcept { return FInfo; }
  /// The run-time type description (never nullptr).
  [[nodiscard]] TRttiType* RttiType() const noexcept { return FRtti; }
  [[nodiscard]] const std::string& Name() const noexcept { return FInfo->Name(); }
  [[nodiscard]] const std::string& QualifiedName() const noexcept { return FInfo->QualifiedName(); }
  [[nodiscard]] TQvTypeKind TypeKind() const noexcept { return FKind; }
  /// The platform type kind.
  [[nodiscard]] TTypeKind GetKind() const noexcept { return FInfo->Kind; }
  /// Ordinals, floats, strings, sets and Variants.
  [[nodiscard]] bool GetIsSimpleType() const noexcept;
  /// The class of a class type, else nullptr.
  [[nodiscard]] TClass ClassType() const noexcept { return FInfo->ClassType; }
  /// The XML Schema name of a simple type ("int", "string", ...) or the type's own name;
  /// Prefix (with ":") is put in front when not empty.
  [[nodiscard]] std::string SchemaName(std::string_view Prefix) const;

private:
  PTypeInfo FInfo;
  TRttiType* FRtti;
  TQvTypeKind FKind;
};

/// A pair of serializer and deserializer classes (either may be nullptr); stored once,
/// never freed.
struct TQvSerializerPair;

class TQvTypes {
public:
  /// The cached description of the type; nullptr for nullptr. Never allocates after the
  /// first request for a type.
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(PTypeInfo Info);
  /// Of the class's type information; nullptr when the class has none.
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(TClass Class);
  /// By qualified or plain name (aliases included); nullptr when unknown.
  [[nodiscard]] static const TQvTypeInfo* GetTypeInfo(std::string_view Name);
  /// Another name (schema alias) under which GetTypeInfo(Name) finds the type.
  static void RegisterTypeAlias(PTypeInfo Info, std::initializer_list<std::string_view> Names);
  /// Stores Pair for (Info, Format); a nullptr Info is the format's default.
  static void RegisterTypeSerializers(PTypeInfo Info, TQvDataSerializationFormatType Format,
                                      const TQvSerializerPair* Pair);
  /// The pair of the type, else of its nearest ancestor class that has one, else the
  /// format's default; nullptr when none.
  [[nodiscard]] static const TQvSerializerPair* FindSerializers(const TQvTypeInfo* Info,
                                                                TQvDataSerializationFormatType Format);
};

}  // namespace qv
