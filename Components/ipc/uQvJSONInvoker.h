// The JSON invoker: fills the arguments of a web method from the query string, the path
// after the method name and the request body (JSON, form, XML or a raw stream), invokes it
// and writes the answer as JSON, as XML or as the stream the method produced. The two
// argument readers read request text straight into an invoker's argument array: each
// top-level member or element selects an argument by name, nested content goes to the
// ordinary child deserializers of the serializer framework.
#pragma once

#include "Components/common/uQvStreams.h"
#include "Components/ipc/uQvInvoker.h"
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/xml/formats/uQvJSONSerializer.h"
#include "Components/xml/formats/uQvXMLSerializer.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

/// Reads JSON or form-urlencoded text into an invoker's arguments. Member names select
/// parameters (ASCII case ignored); names that are no parameter are skipped, except the
/// whole trailing words of the header object's class name ("sessionHeader" for
/// TQvAppServerSessionHeader), which fill the header object. Objects the reading makes
/// go into the invoker's CreatedObjects.
///
/// Raises Exception "The argument with the name "%s" is of an unsupported type!",
/// "Failed to deserialize the value "%s!\r\nNo argument found to store the value in.",
/// "Failed to deserialize the value "%s!\r\nNo matching enumeration value found." and
/// "The value "%s" of type "%s" is not supported!", and what the JSON reader and the
/// conversions raise.
class TQvJSONInvokerDeserializer : public TQvJSONDeserializer {
public:
  explicit TQvJSONInvokerDeserializer(TQvInvoker* AInvoker);

  /// Reads the whole stream (UTF-8) as JSON, or as name=value pairs when AIsUrlFormEncoded.
  void Deserialize(TStream* AStream, bool AIsUrlFormEncoded);
  using TQvJSONDeserializer::Deserialize;

  /// There is no single instance to read into.
  IRef<TQvDeserializer> CheckInstance() override { return {}; }
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void DeserializeValue(std::string_view ANamespace, std::string_view AName, std::string_view AValue,
                        std::string_view AQualifiedTypeName) override;
  /// The form reader keeps percent-encoded control characters ("%00" is data).
  [[nodiscard]] TQvJSONReader* CreateJSONReader() override;
  /// An object or array for a number, string, character or Boolean argument raises
  /// "An invalid argument was specified (%s)!" with the member name.
  void StartObject() override;
  void StartArray() override;

  TQvInvoker* Invoker;  // not owned
  /// The argument the last member selected: 0 at start, -1 none, -2 the header object.
  int ArgIndex = 0;
  bool IsUrlFormEncoded = false;

private:
  void StoreArgument(const TValue& AValue);
  void FlushPending();
  [[nodiscard]] bool AtOwnMember() const;
  [[nodiscard]] char PeekValueStart() const;
  int FPending = -1;  // an array or record argument read through FMemberValue
};

/// Reads an XML body into an invoker's arguments: an element whose local name is a
/// parameter's (ASCII case ignored, at any depth) selects it; its text is the value, or
/// a child deserializer fills the argument's object, array or record. Document type
/// declarations are refused; the reader resolves no entities and limits the depth.
///
/// Raises Exception "The argument with the name "%s" is of an unsupported type!",
/// "Failed to deserialize the value "%s!\r\nNo matching enumeration value found.",
/// "The value "%s" of type "%s" is not supported!" (sets included) and "Document type
/// declarations are not accepted in an argument body!", and the reader's parse errors.
class TQvXMLInvokerDeserializer : public TQvXMLDeserializer {
public:
  explicit TQvXMLInvokerDeserializer(TQvInvoker* AInvoker);

  IRef<TQvDeserializer> CheckInstance() override { return {}; }
  void StartDTD() override;
  void IgnorableWhitespace(std::string_view AText) override;

  TQvInvoker* Invoker;  // not owned
  int ArgIndex = -1;

protected:
  void StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override;
  void Characters(std::string_view AText) override;
  void EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) override;

  /// Notes an element start at this reader's level (StartElement's first step).
  void EnterElement();
  /// Reads argument ArgIndex from the element that has just started: a child
  /// deserializer for objects, arrays and records, else the element's text.
  void SelectArgument(std::string_view ALocalName, IQvSAXAttributes* AAttributes);
  /// Hands the element that has just started to a child deserializer over AData.
  void ReadChild(std::string_view ALocalName, void* AData, const TQvTypeInfo* AType, IQvSAXAttributes* AAttributes);
  /// Whether the selected argument takes the text of the element now open.
  [[nodiscard]] bool TakesText() const noexcept { return ArgIndex >= 0 && FSelectedDepth == FDepth; }

private:
  void FlushPending();
  void StoreText();
  int FDepth = 0;
  int FSelectedDepth = -1;  // depth of the selected simple argument's element
  std::string FText;
  bool FGotText = false;
  int FPending = -1;
};

/// Serves one JSON (and JSONP) call; transport invJSON.
class TQvJSONInvoker : public TQvInvoker {
public:
  TQvJSONInvoker(TObject* AAppServer, TObject* AModule, std::string_view AModuleName);
  ~TQvJSONInvoker() override;

  [[nodiscard]] TQvInvokableMethodType GetInvokeType() const override { return invJSON; }

  using TQvInvoker::Initialize;
  /// Resolves and prepares the call as the base does, then reads the query text, the
  /// path text (method calls only) and the body into the arguments. Each source may be
  /// nullptr. The path text is the HTTP layer's cooked path, already percent-decoded:
  /// it is not decoded again (a second decode would turn "%252e" into "."). Path items
  /// split at "/" keep their positions; an empty item is the parameter's empty value, and
  /// one closing "/" ends the path. Raises "Too many parameters!", "The specified WebMethod cannot be called
  /// using a PATH based REST call!", "An invalid argument was specified (%s)!" and what
  /// the readers raise.
  void Initialize(std::string_view AMethodOrPropName, TStream* AQueryParams, TStream* APathParams,
                  IQvBodyContent* ABodyContent, const TRttiType* AModuleType = nullptr,
                  TRttiMethod* AMethod = nullptr, TRttiProperty* AProp = nullptr, bool AIsInvokable = false);
  using TQvInvoker::Invoke;
  /// Performs the call. AResultMimeType: in, the mime type the caller asks for; out, the
  /// mime type of the answer. The caller owns the answered stream (at position 0).
  [[nodiscard]] TStream* Invoke(std::string& AResultMimeType);

  /// The default namespace the XML answer declares: the application server's target
  /// namespace, set by the module layer.
  void SetTargetNameSpace(std::string_view AValue) { FTargetNameSpace = AValue; }
  [[nodiscard]] const std::string& GetTargetNameSpace() const noexcept { return FTargetNameSpace; }
  [[nodiscard]] const std::string& GetResultMimeType() const noexcept { return FResultMimeType; }

protected:
  TValue _Invoke() override;

private:
  void ReadBody(IQvBodyContent* ABody, int AStreamParam);
  void ReadPath(TStream* APath);
  bool ReadPlainQuery(std::string_view AQuery);
  [[nodiscard]] int FindStreamParameter() const;
  [[nodiscard]] TValue WriteResult(TValue Result);
  [[nodiscard]] bool RawResult(TValue& AResult);
  void WriteAnswer(const TValue& AResult, std::optional<TQvSerializeFormat> AFormat);
  void WriteValue(TQvStringStream& AOut, const TValue& AValue, std::optional<TQvSerializeFormat> AFormat,
                  bool AExcludeNamespaces);

  std::string FResultMimeType;
  std::unique_ptr<TStream> FResultStream;
  std::string FTargetNameSpace;
};

}  // namespace qv
