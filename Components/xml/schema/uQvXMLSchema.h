// Schema element wrappers: typed, schema-ordered access to the children and attributes
// of one DOM element. A subclass registers one schema entry per child element or
// attribute under an integer index (usually in its constructor) and reads and writes
// the values by index through the typed accessors. Missing children are created on
// demand and inserted in schema order; required ones (and those with a minimum of 1)
// even when they are only read.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// One schema entry: a child element, or an attribute when the node type is ntAttribute.
class TQvXMLSchemaInfo : public TObject {
public:
  /// The other fields start at 0 and false.
  TQvXMLSchemaInfo(std::string_view AName, TQvDOMNodeType ANodeType);

  [[nodiscard]] TQvDOMNodeType NodeType() const noexcept { return FNodeType; }
  /// The qualified name of the child element or attribute.
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  [[nodiscard]] Integer MinOccurs() const noexcept { return FMinOccurs; }
  /// Serves subclasses; the wrapper does not read it.
  [[nodiscard]] Integer MaxOccurs() const noexcept { return FMaxOccurs; }
  [[nodiscard]] bool Required() const noexcept { return FRequired; }
  /// Serves subclasses; the wrapper does not read it.
  [[nodiscard]] Integer ChoiceIdx() const noexcept { return FChoiceIdx; }

private:
  friend class TQvXMLSchemaElement;
  TQvDOMNodeType FNodeType;
  std::string FName;
  Integer FMinOccurs = 0;
  Integer FMaxOccurs = 0;
  bool FRequired = false;
  Integer FChoiceIdx = 0;
};

class TQvXMLSchemaElement;

/// Runs on every lookup of a schema entry (never for a lookup made from inside itself).
using TQvXMLSchemaElementOnGetValue = std::function<void(TQvXMLSchemaElement* Sender, TQvXMLSchemaInfo* AInfo)>;
/// The virtual constructor of a wrapper class (see QvXMLSchemaElementClass).
using TQvXMLSchemaElementClass = TQvXMLSchemaElement* (*)(const IRef<IQvDOMElement>& AElement);

/// Wraps one DOM element, which it keeps alive through its interface reference.
///
/// Errors: an index that was never registered raises EListError "Invalid Schema Index";
/// GetNode with a name no entry has raises EListError "The specified nodename (%s) is
/// not part of the Schema!"; the typed getters raise the conversion errors of
/// uQvXMLUtils for text that is no valid lexical form (an empty text reads as 0).
class TQvXMLSchemaElement : public TQvObjectEx {
public:
  explicit TQvXMLSchemaElement(const IRef<IQvDOMElement>& AElement);
  ~TQvXMLSchemaElement() override;
  TQvXMLSchemaElement(const TQvXMLSchemaElement&) = delete;
  TQvXMLSchemaElement& operator=(const TQvXMLSchemaElement&) = delete;

  /// The wrapped element.
  [[nodiscard]] IRef<IQvDOMElement> AsElement() const { return FDOMElement; }
  /// Frees the array elements and the sub-element wrappers and clears the wrapped
  /// element; the schema entries stay.
  void Clear();
  /// The first entry whose name equals AName, ASCII case ignored; nullptr when none.
  [[nodiscard]] TQvXMLSchemaInfo* FindSchemaInfo(std::string_view AName) const;
  /// "" gives the wrapped element; otherwise the node of the first entry whose name is
  /// AName exactly, or whose name after its first ":" is AName, when it exists.
  [[nodiscard]] IRef<IQvDOMNode> FindNode(std::string_view AName);
  /// As FindNode, but a missing node is created; raises EListError for an unknown name.
  [[nodiscard]] IRef<IQvDOMNode> GetNode(std::string_view AName);
  /// Removes the first node that AName, read as a path (case ignored, local names),
  /// selects from the wrapped element, with the sub-element wrappers of it.
  void RemoveNode(std::string_view AName);
  /// The wrapped element's XML text.
  [[nodiscard]] std::string GetXML() const;

  TQvXMLSchemaElementOnGetValue OnGetValue;

protected:
  /// A destination wrapper is cleared and gets this element's inner XML.
  void AssignTo(TQvObjectEx* Dest) override;

  /// Registers an entry; a second one under the same index raises EListError
  /// "Duplicates not allowed".
  void AddSchemaInfo(Integer AIndex, TQvDOMNodeType ANodeType, std::string_view AName, Integer AMinOccurs,
                     Integer AMaxOccurs, bool ARequired, Integer AChoiceIdx);
  /// The child element or attribute of the entry, created when asked for or when the
  /// entry is required (elements also for a minimum of 1); nil when missing.
  IRef<IQvDOMNode> GetNodeByIndex(Integer AIndex, bool ACreate);
  /// The node's decoded value when the node exists (true); "" and false otherwise.
  bool GetValue(Integer AIndex, std::string& AText);
  /// Sets the value; a missing optional node is created only for a non-empty text.
  void SetValue(Integer AIndex, std::string_view AText);

public:
  // Typed accessors over GetValue / SetValue; a getter gives its default when the node
  // is missing. Public: code outside the subclasses reads values by index too.
  Byte GetByteValue(Integer AIndex);
  void SetByteValue(Integer AIndex, Byte AValue);
  SmallInt GetShortValue(Integer AIndex);
  void SetShortValue(Integer AIndex, SmallInt AValue);
  Integer GetIntValue(Integer AIndex);
  void SetIntValue(Integer AIndex, Integer AValue);
  Integer GetIntegerValue(Integer AIndex);
  void SetIntegerValue(Integer AIndex, Integer AValue);
  Int64 GetLongValue(Integer AIndex);
  void SetLongValue(Integer AIndex, Int64 AValue);
  Int64 GetInt64Value(Integer AIndex);
  void SetInt64Value(Integer AIndex, Int64 AValue);
  Int64 GetInteger64Value(Integer AIndex);
  void SetInteger64Value(Integer AIndex, Int64 AValue);
  Byte GetUnsignedByteValue(Integer AIndex);
  void SetUnsignedByteValue(Integer AIndex, Byte AValue);
  Word GetUnsignedShortValue(Integer AIndex);
  void SetUnsignedShortValue(Integer AIndex, Word AValue);
  LongWord GetUnsignedIntValue(Integer AIndex);
  void SetUnsignedIntValue(Integer AIndex, LongWord AValue);
  UInt64 GetUnsignedLongValue(Integer AIndex);
  void SetUnsignedLongValue(Integer AIndex, UInt64 AValue);
  LongWord GetNonNegativeIntegerValue(Integer AIndex);
  void SetNonNegativeIntegerValue(Integer AIndex, LongWord AValue);
  TDateTime GetDateValue(Integer AIndex);
  void SetDateValue(Integer AIndex, TDateTime AValue);
  TDateTime GetTimeValue(Integer AIndex);
  void SetTimeValue(Integer AIndex, TDateTime AValue);
  TDateTime GetTimeInstantValue(Integer AIndex);
  void SetTimeInstantValue(Integer AIndex, TDateTime AValue);
  /// Written with the UTC zone ("Z").
  TDateTime GetDatetimeValue(Integer AIndex);
  void SetDatetimeValue(Integer AIndex, TDateTime AValue);
  std::string GetDurationValue(Integer AIndex);
  void SetDurationValue(Integer AIndex, std::string_view AValue);
  Double GetFloatValue(Integer AIndex);
  void SetFloatValue(Integer AIndex, Double AValue);
  Double GetDecimalValue(Integer AIndex);
  void SetDecimalValue(Integer AIndex, Double AValue);
  Double GetDoubleValue(Integer AIndex);
  void SetDoubleValue(Integer AIndex, Double AValue);
  std::string GetXmlValue(Integer AIndex);
  void SetXmlValue(Integer AIndex, std::string_view AValue);
  std::string GetJsonValue(Integer AIndex);
  void SetJsonValue(Integer AIndex, std::string_view AValue);
  std::string GetStringValue(Integer AIndex);
  void SetStringValue(Integer AIndex, std::string_view AValue);
  std::string GetLanguageValue(Integer AIndex);
  void SetLanguageValue(Integer AIndex, std::string_view AValue);
  std::string GetAnyValue(Integer AIndex);
  void SetAnyValue(Integer AIndex, std::string_view AValue);
  std::string GetAnyUriValue(Integer AIndex);
  void SetAnyUriValue(Integer AIndex, std::string_view AValue);
  /// The UTF-8 bytes of the text; the setter takes UTF-8 bytes.
  RawByteString GetBase64binaryValue(Integer AIndex);
  void SetBase64binaryValue(Integer AIndex, const RawByteString& AValue);
  Boolean GetBooleanValue(Integer AIndex);
  void SetBooleanValue(Integer AIndex, Boolean AValue);
  /// Raises EConvertError for text that is no GUID.
  TGUID GetGuidValue(Integer AIndex);
  void SetGuidValue(Integer AIndex, const TGUID& AValue);

protected:
  /// Entries whose OnGetValue handler is running.
  std::vector<TQvXMLSchemaInfo*> FCreating;
  IRef<IQvDOMElement> FDOMElement;
  /// The entries by index (owned).
  std::map<Integer, std::unique_ptr<TQvXMLSchemaInfo>> FSchemaInfo;
  /// The same entries in the order of registration: the schema order.
  std::vector<TQvXMLSchemaInfo*> FSchemaInfoList;
  /// Wrappers of child elements that subclasses keep (owned).
  std::vector<std::unique_ptr<TQvXMLSchemaElement>> FSubElements;
  /// Objects of repeated elements by index; each value holds an object that Clear and
  /// the destructor free.
  std::map<Integer, TValue> FArrayElements;

private:
  [[nodiscard]] TQvDOMElement* Element() const;
  [[nodiscard]] TQvXMLSchemaInfo* Info(Integer AIndex) const;
  void FreeArrayElements() noexcept;
};

/// The virtual constructor of T, a descendant of TQvXMLSchemaElement.
template <class T>
TQvXMLSchemaElementClass QvXMLSchemaElementClass() {
  return [](const IRef<IQvDOMElement>& AElement) -> TQvXMLSchemaElement* { return new T(AElement); };
}

/// A wrapper of an element with simple content of type T; GetValue gives its text.
template <class T>
class TQvXMLSchemaSimpleContentElement : public TQvXMLSchemaElement {
public:
  using TQvXMLSchemaElement::TQvXMLSchemaElement;
  /// The decoded text of the element.
  [[nodiscard]] std::string GetValue() const { return FDOMElement->GetNodeValue(); }

protected:
  using TQvXMLSchemaElement::GetValue;
};

}  // namespace qv
