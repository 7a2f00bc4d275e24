// The API description document of an application server: an XML document ("API") that
// describes the registered modules (their methods with documentation, signatures,
// parameters, defaults, results, exceptions and attributes, and their events) and every
// type those members use. A family of small value records wraps one element each, so the
// same records build the document and walk one that was built (or loaded) before.
//
// The host reaches it through TQvAppServer::GetRtti(AModuleName) and saves it with
// SaveToFile. The members described are exactly those QvPublishedMembers answers over
// any transport (uQvInvoker.h): what a client can call, not what is merely published.
//
// Records are values: copies wrap the same element. Every accessor acts on the element
// when it is called; a child that a getter asks for and that is missing is created empty
// when the document's check option is coCreate (the built document), raised as EListError
// for coRaise, and read as empty for coReturnNil. A record over no element (an empty
// record) answers empty values and raises EQvAppServerException on writes.
//
// Signatures: C++ keeps no declaration text at run time, so signatures are written in
// one defined form built from the names and types of the type information:
//   method:    "function Add(A: Integer; B: Integer): Integer;" (procedure, function,
//              constructor, destructor, class procedure, class function, ...)
//   parameter: "const A: string", "var Remainder: Double", "out mimeType: string",
//              "A: Integer" (no flag)
//   event:     "property Changed: TQvDemoChangedEvent write;"
//   property read as a method: "property Count: Integer read;"
#pragma once

#include "Components/common/uQvTypes.h"
#include "Components/ipc/uQvInvoker.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Variants.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TQvAppServer;
class TQvAppServerCustomModule;
class TQvASRTypes;

/// How a method is dispatched; written as "dispatchKind". C++ registrations do not say
/// whether a member function is virtual, so every described method is dkStatic.
enum TDispatchKind : std::uint8_t { dkStatic, dkVtable, dkDynamic, dkMessage, dkInterface };

namespace detail {
/// What every record shares: the wrapped element and the child helpers.
class TQvASRElement {
public:
  TQvASRElement() = default;
  explicit TQvASRElement(IRef<IQvDOMElement> AElement) : FElement(std::move(AElement)) {}
  [[nodiscard]] const IRef<IQvDOMElement>& GetElement() const noexcept { return FElement; }
  [[nodiscard]] bool IsEmpty() const noexcept { return !FElement; }

  // Helpers of the records (and of hosts that read elements the records do not name).
  /// The child element named AName (ASCII case ignored), as the check option decides.
  [[nodiscard]] IRef<IQvDOMElement> Child(std::string_view AName) const;
  /// The index-th child element (nullptr outside).
  [[nodiscard]] IRef<IQvDOMElement> ChildAt(int AIndex) const;
  [[nodiscard]] int ChildCount() const;
  /// Appends a child element (raises on an empty record).
  IRef<IQvDOMElement> Append(std::string_view AName) const;
  /// The first child named AItem whose attribute AKey equals AValue (ASCII case ignored).
  [[nodiscard]] IRef<IQvDOMElement> FindItem(std::string_view AItem, std::string_view AKey,
                                             std::string_view AValue) const;
  [[nodiscard]] std::string GetText(std::string_view AChild) const;
  void SetText(std::string_view AChild, std::string_view AValue) const;
  [[nodiscard]] std::string GetAttr(std::string_view AName) const;
  void SetAttr(std::string_view AName, std::string_view AValue) const;
  [[nodiscard]] TValue GetValue(std::string_view AChild) const;
  void SetValue(std::string_view AChild, const TValue& AValue) const;
  /// A type reference: the registry's entry for the child's text (nullptr when empty or
  /// unknown); nullptr writes the nil mark.
  [[nodiscard]] const TQvTypeInfo* GetTypeRef(std::string_view AChild) const;
  void SetTypeRef(std::string_view AChild, const TQvTypeInfo* AType) const;
  void Check() const;

protected:
  IRef<IQvDOMElement> FElement;
};

template <class TItem>
class TQvASRCollection : public TQvASRElement {
public:
  using TQvASRElement::TQvASRElement;
  [[nodiscard]] int Count() const { return ChildCount(); }
  [[nodiscard]] TItem GetItem(int AIndex) const { return TItem(ChildAt(AIndex)); }
  // Range-for over the items.
  class iterator {
  public:
    iterator(const TQvASRCollection* AOwner, int AIndex) : FOwner(AOwner), FIndex(AIndex) {}
    TItem operator*() const { return FOwner->GetItem(FIndex); }
    iterator& operator++() {
      ++FIndex;
      return *this;
    }
    bool operator!=(const iterator& AOther) const { return FIndex != AOther.FIndex; }

  private:
    const TQvASRCollection* FOwner;
    int FIndex;
  };
  [[nodiscard]] iterator begin() const { return iterator(this, 0); }
  [[nodiscard]] iterator end() const { return iterator(this, Count()); }
};

/// A record named by its attribute "name".
class TQvASRNamed : public TQvASRElement {
public:
  using TQvASRElement::TQvASRElement;
  [[nodiscard]] std::string GetName() const { return GetAttr("name"); }
  void SetName(std::string_view AValue) const { SetAttr("name", AValue); }
};

/// A named record with a "description" and a "signature".
class TQvASRDocumented : public TQvASRNamed {
public:
  using TQvASRNamed::TQvASRNamed;
  [[nodiscard]] std::string GetDescription() const { return GetText("description"); }
  void SetDescription(std::string_view AValue) const { SetText("description", AValue); }
  [[nodiscard]] std::string GetSignature() const { return GetText("signature"); }
  void SetSignature(std::string_view AValue) const { SetText("signature", AValue); }
};
}  // namespace detail

/// One schema name of a type ("schemaname").
class TQvASRSchemaName : public detail::TQvASRElement {
public:
  using TQvASRElement::TQvASRElement;
  [[nodiscard]] std::string GetName() const;
  void SetName(std::string_view AValue) const;
  [[nodiscard]] TQvSchemaDataType GetSchemaType() const;
  void SetSchemaType(TQvSchemaDataType AValue) const;
};

/// One enumeration value ("name").
class TQvASREnumName : public detail::TQvASRElement {
public:
  using TQvASRElement::TQvASRElement;
  [[nodiscard]] std::string GetName() const;
  void SetName(std::string_view AValue) const;
  [[nodiscard]] Integer GetValue() const;
  void SetValue(Integer AValue) const;
};

/// One documented exception ("exception").
class TQvASRException : public detail::TQvASRElement {
public:
  using TQvASRElement::TQvASRElement;
  [[nodiscard]] std::string GetCode() const { return GetAttr("code"); }
  void SetCode(std::string_view AValue) const { SetAttr("code", AValue); }
  [[nodiscard]] std::string GetDescription() const;
  void SetDescription(std::string_view AValue) const;
};

class TQvASRExceptions : public detail::TQvASRCollection<TQvASRException> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASRException GetException(int AIndex) const { return GetItem(AIndex); }
  /// The exception of that code (created when missing); its text becomes ADescription.
  TQvASRException Add(std::string_view ACode, std::string_view ADescription) const;
};

/// The attribute list ("attributes").
class TQvASRAttributes : public detail::TQvASRElement {
public:
  using TQvASRElement::TQvASRElement;
  /// The "attribute" children.
  [[nodiscard]] std::vector<IRef<IQvDOMElement>> GetAttributes() const;
  /// Appends one "attribute" for AAttribute; QvDocumentation is skipped.
  void AddAttribute(TCustomAttribute* AAttribute) const;
};

/// One parameter ("parameter").
class TQvASRParameter : public detail::TQvASRDocumented {
public:
  using TQvASRDocumented::TQvASRDocumented;
  [[nodiscard]] const TQvTypeInfo* GetType() const { return GetTypeRef("type"); }
  void SetType(const TQvTypeInfo* AValue) const { SetTypeRef("type", AValue); }
  /// False when "default" is nil.
  [[nodiscard]] bool GetHasDefaultValue() const;
  /// Null without a default.
  [[nodiscard]] Variant GetDefaultValue() const;
  /// Null marks "default" nil.
  void SetDefaultValue(const Variant& AValue) const;
  [[nodiscard]] TParamFlags GetFlags() const;
  void SetFlags(TParamFlags AFlags) const;
};

/// The parameters of a method or event ("parameters"), optionally only those with one
/// flag (Count and GetParameter honour the filter; range-for walks them all).
class TQvASRParameters : public detail::TQvASRCollection<TQvASRParameter> {
public:
  TQvASRParameters() = default;
  explicit TQvASRParameters(IRef<IQvDOMElement> AElement, std::string AFilter = {})
      : TQvASRCollection(std::move(AElement)), FFilter(std::move(AFilter)) {}
  [[nodiscard]] int Count() const;
  [[nodiscard]] TQvASRParameter GetParameter(int AIndex) const;
  /// Parameters with no flag or var, const, array, address or reference.
  [[nodiscard]] int InputCount() const;
  /// Parameters with out or result.
  [[nodiscard]] int OutputCount() const;
  /// Always appends (overloads may repeat names).
  TQvASRParameter Add(std::string_view AName) const;
  bool FindParameter(std::string_view AParamName, TQvASRParameter& AParameter) const;
  /// Raises EQvDomNotFound when there is none.
  [[nodiscard]] TQvASRParameter ParameterByName(std::string_view AParamName) const;
  /// Every parameter, whatever the filter.
  [[nodiscard]] std::vector<TQvASRParameter> All() const;
  [[nodiscard]] const std::string& GetFilter() const noexcept { return FFilter; }

  TQvASRParameter AddParameter(std::string_view AModuleName, TQvASRTypes& ATypes, const TRttiObject* AOwner,
                               std::string_view AName, PTypeInfo AType, TParamFlags AFlags) const;

private:
  [[nodiscard]] bool Passes(const IRef<IQvDOMElement>& AParam) const;
  std::string FFilter;
};

/// One method ("method").
class TQvASRMethod : public detail::TQvASRDocumented {
public:
  using TQvASRDocumented::TQvASRDocumented;
  [[nodiscard]] std::string GetSummary() const { return GetText("summary"); }
  void SetSummary(std::string_view AValue) const { SetText("summary", AValue); }
  /// std::nullopt when "parent" is nil.
  [[nodiscard]] std::optional<std::string> GetParent() const;
  void SetParent(const std::optional<std::string>& AValue) const;
  [[nodiscard]] TMemberVisibility GetVisibility() const;
  void SetVisibility(TMemberVisibility AValue) const;
  /// nullptr for a method without result ("returnType" nil).
  [[nodiscard]] const TQvTypeInfo* GetReturnType() const { return GetTypeRef("returnType"); }
  void SetReturnType(const TQvTypeInfo* AValue) const { SetTypeRef("returnType", AValue); }
  [[nodiscard]] std::string GetReturnTypeDescription() const { return GetText("returnTypeDescription"); }
  void SetReturnTypeDescription(std::string_view AValue) const { SetText("returnTypeDescription", AValue); }
  [[nodiscard]] TMethodKind GetMethodKind() const;
  void SetMethodKind(TMethodKind AValue) const;
  [[nodiscard]] TDispatchKind GetDispatchKind() const;
  void SetDispatchKind(TDispatchKind AValue) const;
  [[nodiscard]] TQvASRExceptions GetExceptions() const { return TQvASRExceptions(Child("exceptions")); }
  [[nodiscard]] TQvASRParameters GetAllParameters() const { return TQvASRParameters(Child("parameters")); }
  /// Only the parameters with flag AFlag; raises Exception "Invalid Flag" beyond pfResult.
  [[nodiscard]] TQvASRParameters GetParameters(int AFlag) const;
  [[nodiscard]] TQvASRAttributes GetAttributes() const { return TQvASRAttributes(Child("attributes")); }
  /// From the "QvInvokableMethod" attribute element; without one all transports,
  /// invAuthenticated and no session.
  [[nodiscard]] TQvInvokableMethodTypes GetInvokableBy() const;
  [[nodiscard]] TQvInvokableMethodAccess GetAccess() const;
  [[nodiscard]] bool GetSessionRequired() const;

private:
  [[nodiscard]] IRef<IQvDOMElement> InvokableAttribute() const;
};

class TQvASRMethods : public detail::TQvASRCollection<TQvASRMethod> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASRMethod GetMethod(int AIndex) const { return GetItem(AIndex); }
  /// Always appends (overloads get one element each).
  TQvASRMethod Add(std::string_view AName) const;
  TQvASRMethod AddMethod(std::string_view AModuleName, TQvASRTypes& ATypes, const TRttiMethod* AMethod) const;
  /// A readable property that clients call under its own name, described as a method
  /// without parameters answering the property's type.
  TQvASRMethod AddPropertyRead(std::string_view AModuleName, TQvASRTypes& ATypes, const TRttiProperty* AProp) const;
};

/// One event ("event").
class TQvASREvent : public detail::TQvASRDocumented {
public:
  using TQvASRDocumented::TQvASRDocumented;
  [[nodiscard]] TMemberVisibility GetVisibility() const;
  void SetVisibility(TMemberVisibility AValue) const;
  [[nodiscard]] TQvASRParameters GetParameters() const { return TQvASRParameters(Child("parameters")); }
  [[nodiscard]] TQvASRAttributes GetAttributes() const { return TQvASRAttributes(Child("attributes")); }
};

class TQvASREvents : public detail::TQvASRCollection<TQvASREvent> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASREvent GetEvent(int AIndex) const { return GetItem(AIndex); }
  /// Finds or appends the event of that name.
  TQvASREvent Add(std::string_view AName) const;
  TQvASREvent AddEvent(std::string_view AModuleName, TQvASRTypes& ATypes, const TRttiProperty* AProperty) const;
};

/// One module ("module").
class TQvASRModule : public detail::TQvASRNamed {
public:
  using TQvASRNamed::TQvASRNamed;
  [[nodiscard]] std::string GetDescription() const { return GetText("description"); }
  void SetDescription(std::string_view AValue) const { SetText("description", AValue); }
  [[nodiscard]] TQvASRMethods GetMethods() const { return TQvASRMethods(Child("methods")); }
  [[nodiscard]] TQvASREvents GetEvents() const { return TQvASREvents(Child("events")); }
};

class TQvASRModules : public detail::TQvASRCollection<TQvASRModule> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASRModule GetModule(int AIndex) const { return GetItem(AIndex); }
  /// Finds or appends the module of that name.
  TQvASRModule Add(std::string_view AName) const;
  TQvASRModule AddModule(TQvAppServerCustomModule* AModule, TQvASRTypes& ATypes) const;
};

/// One class property ("property").
class TQvASRProperty : public detail::TQvASRNamed {
public:
  using TQvASRNamed::TQvASRNamed;
  [[nodiscard]] const TQvTypeInfo* GetType() const { return GetTypeRef("type"); }
  void SetType(const TQvTypeInfo* AValue) const { SetTypeRef("type", AValue); }
  [[nodiscard]] bool GetIsReadable() const;
  void SetIsReadable(bool AValue) const;
  [[nodiscard]] bool GetIsWritable() const;
  void SetIsWritable(bool AValue) const;
  [[nodiscard]] const TQvTypeInfo* GetParent() const { return GetTypeRef("parent"); }
  void SetParent(const TQvTypeInfo* AValue) const { SetTypeRef("parent", AValue); }
};

class TQvASRProperties : public detail::TQvASRCollection<TQvASRProperty> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASRProperty GetProperty(int AIndex) const { return GetItem(AIndex); }
  TQvASRProperty Add(std::string_view AName) const;
  [[nodiscard]] bool HasProperty(std::string_view AName) const;
};

/// One record field ("field").
class TQvASRField : public detail::TQvASRNamed {
public:
  using TQvASRNamed::TQvASRNamed;
  [[nodiscard]] const TQvTypeInfo* GetFieldType() const { return GetTypeRef("type"); }
  void SetFieldType(const TQvTypeInfo* AValue) const { SetTypeRef("type", AValue); }
  [[nodiscard]] Integer GetOffset() const;
  void SetOffset(Integer AValue) const;
};

class TQvASRFields : public detail::TQvASRCollection<TQvASRField> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASRField GetField(int AIndex) const { return GetItem(AIndex); }
  TQvASRField Add(std::string_view AName) const;
};

class TQvASREnumType;
class TQvASRSetType;
class TQvASRClassType;
class TQvASRRecordType;
class TQvASRArrayType;
class TQvASRDynArrayType;

/// One type ("type"); the kind views wrap the same element.
class TQvASRType : public detail::TQvASRNamed {
public:
  using TQvASRNamed::TQvASRNamed;
  [[nodiscard]] std::string GetUnitName() const { return GetText("unit"); }
  void SetUnitName(std::string_view AValue) const { SetText("unit", AValue); }
  [[nodiscard]] std::string GetQualifiedName() const { return GetText("qualifiedName"); }
  void SetQualifiedName(std::string_view AValue) const { SetText("qualifiedName", AValue); }
  [[nodiscard]] TTypeKind GetKind() const;
  void SetKind(TTypeKind AValue) const;
  [[nodiscard]] std::vector<TQvASRSchemaName> GetSchemaNames() const;
  void SetSchemaNames(const std::vector<std::pair<std::string, TQvSchemaDataType>>& ANames) const;
  /// The entry with that name; appended when missing (an existing one is unchanged).
  TQvASRSchemaName AddSchemaName(std::string_view AName, TQvSchemaDataType AType) const;
  [[nodiscard]] std::vector<std::string> GetModules() const;
  void AddModule(std::string_view AName) const;
  /// The registry's entry for "qualifiedName".
  [[nodiscard]] const TQvTypeInfo* GetTypeInfo() const;
  [[nodiscard]] TQvASREnumType GetEnumTypeInfo() const;
  [[nodiscard]] TQvASRSetType GetSetTypeInfo() const;
  [[nodiscard]] TQvASRClassType GetClassTypeInfo() const;
  [[nodiscard]] TQvASRRecordType GetRecordType() const;
  [[nodiscard]] TQvASRArrayType GetArrayType() const;
  [[nodiscard]] TQvASRDynArrayType GetDynArrayType() const;
};

namespace detail {
/// A type whose values hold elements of one type ("elementType").
class TQvASRElementsType : public TQvASRType {
public:
  using TQvASRType::TQvASRType;
  [[nodiscard]] const TQvTypeInfo* GetElementType() const { return GetTypeRef("elementType"); }
  void SetElementType(const TQvTypeInfo* AValue) const { SetTypeRef("elementType", AValue); }
};
}  // namespace detail

class TQvASREnumType : public TQvASRType {
public:
  using TQvASRType::TQvASRType;
  [[nodiscard]] TOrdType GetOrdType() const;
  void SetOrdType(TOrdType AValue) const;
  [[nodiscard]] Integer GetMinValue() const;
  void SetMinValue(Integer AValue) const;
  [[nodiscard]] Integer GetMaxValue() const;
  void SetMaxValue(Integer AValue) const;
  [[nodiscard]] const TQvTypeInfo* GetUnderlyingType() const { return GetTypeRef("underlyingType"); }
  void SetUnderlyingType(const TQvTypeInfo* AValue) const { SetTypeRef("underlyingType", AValue); }
  [[nodiscard]] std::vector<TQvASREnumName> GetNames() const;
  void SetNames(const std::vector<std::pair<std::string, Integer>>& ANames) const;
  /// The entry with that ordinal; appended when missing (an existing one is unchanged).
  TQvASREnumName AddName(std::string_view AName, Integer AValue) const;
};

class TQvASRSetType : public detail::TQvASRElementsType {
public:
  using TQvASRElementsType::TQvASRElementsType;
};

class TQvASRClassType : public TQvASRType {
public:
  using TQvASRType::TQvASRType;
  [[nodiscard]] const TQvTypeInfo* GetBaseType() const { return GetTypeRef("baseType"); }
  void SetBaseType(const TQvTypeInfo* AValue) const { SetTypeRef("baseType", AValue); }
  [[nodiscard]] std::string GetDeclaringUnitName() const { return GetText("declaringUnitName"); }
  void SetDeclaringUnitName(std::string_view AValue) const { SetText("declaringUnitName", AValue); }
  [[nodiscard]] const TQvTypeInfo* GetMetaClassType() const { return GetTypeRef("metaclassType"); }
  void SetMetaClassType(const TQvTypeInfo* AValue) const { SetTypeRef("metaclassType", AValue); }
  [[nodiscard]] TQvASRProperties GetProperties() const { return TQvASRProperties(Child("properties")); }
};

class TQvASRRecordType : public TQvASRType {
public:
  using TQvASRType::TQvASRType;
  [[nodiscard]] TQvASRFields GetFields() const { return TQvASRFields(Child("fields")); }
};

class TQvASRArrayType : public detail::TQvASRElementsType {
public:
  using TQvASRElementsType::TQvASRElementsType;
  [[nodiscard]] Integer GetTotalElementCount() const;
  void SetTotalElementCount(Integer AValue) const;
  [[nodiscard]] int DimensionCount() const;
  [[nodiscard]] const TQvTypeInfo* GetDimensionType(int AIndex) const;
  /// Adds dimensions (nil "type") up to AIndex first; nullptr marks the type nil.
  void SetDimensionType(int AIndex, const TQvTypeInfo* AType) const;
};

class TQvASRDynArrayType : public detail::TQvASRElementsType {
public:
  using TQvASRElementsType::TQvASRElementsType;
  [[nodiscard]] Integer GetElementSize() const;
  void SetElementSize(Integer AValue) const;
  [[nodiscard]] Word GetOleAutoVarType() const;
  void SetOleAutoVarType(Word AValue) const;
  [[nodiscard]] std::string GetDeclaringUnitName() const { return GetText("declaringUnitName"); }
  void SetDeclaringUnitName(std::string_view AValue) const { SetText("declaringUnitName", AValue); }
};

/// The "types" part: one "type" per described type, in the order of first description.
class TQvASRTypes : public detail::TQvASRCollection<TQvASRType> {
public:
  using TQvASRCollection::TQvASRCollection;
  [[nodiscard]] TQvASRType GetType(int AIndex) const { return GetItem(AIndex); }
  /// Finds or appends the type of that name.
  TQvASRType Add(std::string_view AName) const;
  bool FindType(std::string_view AName, TQvASRType& AType) const;
  /// Describes ARttiType (and what it reaches) once, records AModuleName as a user and
  /// answers the registry's entry to write as the reference (nullptr for nullptr).
  /// Built-in XML Schema types and a few framework types are only named.
  const TQvTypeInfo* GetTypeInfo(std::string_view AModuleName, const TRttiType* ARttiType);
  const TQvTypeInfo* GetTypeInfo(std::string_view AModuleName, PTypeInfo AType);
};

/// The API description document and its entry records.
class TQvAppServerRtti {
public:
  /// Describes the module named AModuleName (exact name), or every registered module
  /// when it is empty, for AAppServer (its target namespace; nullptr: none).
  TQvAppServerRtti(TQvAppServer* AAppServer, std::string_view AModuleName);
  /// Wraps a document built before (loaded from a file or text).
  explicit TQvAppServerRtti(IRef<IQvDOMDocument> ADocument);

  [[nodiscard]] const IRef<IQvDOMDocument>& GetDocument() const noexcept { return FDocument; }
  [[nodiscard]] TQvASRModules GetModules() const;
  [[nodiscard]] TQvASRTypes GetTypes() const;
  /// Formatted, UTF-8 without byte-order mark; file-system errors pass on.
  void SaveToFile(const std::string& AFileName) const;
  /// The formatted document text, as SaveToFile writes it.
  [[nodiscard]] std::string GetXML() const;

private:
  IRef<IQvDOMDocument> FDocument;
};

}  // namespace qv
