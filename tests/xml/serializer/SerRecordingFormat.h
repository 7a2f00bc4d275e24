// A test-only format for the serializer framework. The serializer writes one line per
// write operation it receives; the deserializer reads a small line script and drives
// the framework as the XML and JSON deserializers do, logging what it is asked.
//
// Script lines: "@Class" (class of the root), "{ Name [Class]" (complex member starts),
// "= Name Text" (simple member), "+ Name" / "-" (array element starts / ends),
// ". Text" (value of the element in hand), "}" (member ends).
#pragma once

#include "Components/xml/serializer/uQvSerializer.h"

#include <string>
#include <vector>

namespace qv::test {

/// The format number the recording classes are registered under (the default pair).
inline constexpr TQvSerializeFormat cRecFormat = static_cast<TQvSerializeFormat>(4);

class TRecSerializer : public TQvSerializer {
public:
  [[nodiscard]] TQvSerializeFormat Format() const override { return cRecFormat; }
  void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeName(std::string_view AMemberName, TQvSerializerMemberType AMemberType, TQvTypeKind AParentKind,
                     TQvTypeKind AKind) override;
  void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                      int AIndex) override;
};

class TRecDeserializer : public TQvDeserializer {
public:
  TRecDeserializer() = default;
  ~TRecDeserializer() override;

  [[nodiscard]] TQvSerializeFormat Format() const override { return cRecFormat; }
  void SetParent(TQvCustomSerializer* AParent) override;
  std::string ReadClassName(std::string_view AText) override;
  bool ReadClassName(std::string& AClassName) override;
  void DoDeserialize() override;
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void DeserializeStartType() override;
  void DeserializeValue(std::string_view ANamespace, std::string_view AName, std::string_view AValue,
                        std::string_view AQualifiedTypeName) override;
  void DeserializeEndType() override;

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

  /// The calls of the whole run (kept on the root).
  std::vector<std::string> Log;

private:
  TRecDeserializer* Top();
  void Note(std::string Line) { Top()->Log.push_back(std::move(Line)); }
  // children hold by the running reader, as the real formats hold them
  std::vector<IRef<TQvDeserializer>> FStack;
  std::string FPendingClass;
};

/// Registers the recording pair as the default of cRecFormat (idempotent).
void RegisterRecordingFormat();

}  // namespace qv::test
