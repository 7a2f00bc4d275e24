/*
 * Implements the accessors of the records that wrap the elements of the API description document,
 * and the document's reading and saving. A record holds just an element reference (a parameter
 * list also holds a filter name), so state lives in the DOM and a write through one copy shows in
 * the others. Getters and setters go through the helpers of TQvASRElement, which find a child by
 * name and, depending on the document's check option, may create it. Enumerations, numbers and
 * sets travel as typed values through the type registry, which is why the names are registered
 * before the accessors run. Type references are stored as qualified names and resolved through the
 * same registry.
 */
#include "Components/ipc/appserver/uQvAppServerRtti.h"

#include "Components/common/uQvStreams.h"
#include "Components/ipc/appserver/uQvAppServer.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/Classes.h"

#include <array>

namespace qv {

namespace {

// A namespace-scope object whose constructor takes the lambda, so the names are registered as part
// of static initialization and no accessor has to do it.
const TQvRegistration Registration([] {
  QvRegisterEnum<TTypeKind>("System.TypInfo.TTypeKind",
                            {"tkUnknown", "tkInteger", "tkChar", "tkEnumeration", "tkFloat", "tkString", "tkSet",
                             "tkClass", "tkMethod", "tkWChar", "tkLString", "tkWString", "tkVariant", "tkArray",
                             "tkRecord", "tkInterface", "tkInt64", "tkDynArray", "tkUString", "tkClassRef",
                             "tkPointer", "tkProcedure", "tkMRecord"});
  QvRegisterEnum<TMemberVisibility>("System.Rtti.TMemberVisibility",
                                    {"mvPrivate", "mvProtected", "mvPublic", "mvPublished"});
  QvRegisterEnum<TMethodKind>("System.TypInfo.TMethodKind",
                              {"mkProcedure", "mkFunction", "mkConstructor", "mkDestructor", "mkClassProcedure",
                               "mkClassFunction", "mkClassConstructor", "mkClassDestructor", "mkOperatorOverload",
                               "mkSafeProcedure", "mkSafeFunction"});
  QvRegisterEnum<TOrdType>("System.TypInfo.TOrdType", {"otSByte", "otUByte", "otSWord", "otUWord", "otSLong", "otULong"});
  // The names stand in ordinal order, because an ordinal is all that links a value to its name:
  // dkMessage has the value 3 and is the fourth entry. A new enumerator must go into both lists at
  // the same position.
  QvRegisterEnum<TDispatchKind>("uQvAppServerRtti.TDispatchKind",
                                {"dkStatic", "dkVtable", "dkDynamic", "dkMessage", "dkInterface"});
  QvRegisterTypeName<TQvInvokableMethodTypes>("uQvInvoker.TQvInvokableMethodTypes");
});

// The index of a name is the ordinal of its TParamFlag: "var" is 0, "out" is 5, "result" is 6.
// GetFlags, SetFlags and GetParameters cast between the two, so reordering this list would change
// the meaning of stored documents.
constexpr std::array<std::string_view, 7> cFlagNames = {"var", "const", "array", "address", "reference", "out", "result"};

[[noreturn]] void RaiseEmpty() { throw EQvAppServerException("The description record wraps no element"); }

// An element without a document is treated as coCreate, so records over it can still be filled in.
TQvDOMSelectCheckOption CheckOptionOf(const IRef<IQvDOMElement>& AElement) {
  IRef<IQvDOMDocument> D = AElement->Document();
  return D ? D->GetSelectCheckOption() : coCreate;
}

bool IsNil(const IRef<IQvDOMElement>& AElement) {
  IRef<IQvDOMAttribute> A = AElement->FindAttribute("xsi:nil", TQvDOMSelectOptions{soCaseInsensitive, soQualifiedName});
  return A && A->GetNodeValue() == "true";
}

// The text is emptied as well, so that a value written earlier doesn't remain behind the nil mark.
void MarkNil(const IRef<IQvDOMElement>& AElement) {
  AElement->SetAttrib("xsi:nil", "true");
  AElement->SetNodeValue("");
}

void ClearNil(const IRef<IQvDOMElement>& AElement) {
  if (AElement->FindAttribute("xsi:nil", TQvDOMSelectOptions{soCaseInsensitive, soQualifiedName}))
    AElement->RemoveAttribute("xsi:nil");
}

// Takes a snapshot of the child list. Callers can change the tree while they loop over the result,
// and a null element simply gives an empty list.
std::vector<IRef<IQvDOMElement>> Children(const IRef<IQvDOMElement>& AElement) {
  std::vector<IRef<IQvDOMElement>> R;
  if (!AElement) return R;
  for (IRef<IQvDOMElement> C = AElement->FirstElement(); C; C = C->NextElement()) R.push_back(C);
  return R;
}

void RemoveChildren(const IRef<IQvDOMElement>& AElement) {
  // Walks the snapshot, not the live list: asking a removed element for its next sibling could end
  // the walk early. The vector also holds a reference to each child during the removal call.
  for (const IRef<IQvDOMElement>& C : Children(AElement)) AElement->RemoveElement(C.get());
}

/// The child elements of AElement, each wrapped in a record R.
template <class R>
std::vector<R> Records(const IRef<IQvDOMElement>& AElement) {
  std::vector<R> Result;
  for (const IRef<IQvDOMElement>& C : Children(AElement)) Result.emplace_back(C);
  return Result;
}

/// The element's text; std::nullopt for a missing or nil element.
std::optional<std::string> TextOrNil(const IRef<IQvDOMElement>& AElement) {
  // Nil and empty text stay distinct here: nil gives std::nullopt, an element without text gives
  // an empty string.
  if (!AElement || IsNil(AElement)) return std::nullopt;
  return AElement->GetNodeValue();
}

/// AValue as the element's text; std::nullopt writes the nil mark.
void SetTextOrNil(const IRef<IQvDOMElement>& AElement, const std::optional<std::string>& AValue) {
  if (!AValue) {
    MarkNil(AElement);
    return;
  }
  // A mark left by an earlier nil value must go, otherwise TextOrNil would still answer
  // std::nullopt for the new text.
  ClearNil(AElement);
  AElement->SetAsString(*AValue);
}

}  // namespace

// ---------------------------------------------------------------------------
// Shared helpers
// ---------------------------------------------------------------------------
namespace detail {

// Guards the writers. Getters don't call it, since they answer empty values for an empty record.
void TQvASRElement::Check() const {
  if (!FElement) RaiseEmpty();
}

// The first child that matches by local or qualified name wins. With coCreate a miss adds the
// child, so even a plain getter can change the document: GetText("summary") on a method without
// one adds an empty "summary" and answers an empty string. Use FindItem or FElement->FindElement
// where a lookup must leave the tree alone.
IRef<IQvDOMElement> TQvASRElement::Child(std::string_view AName) const {
  if (!FElement) return nullptr;
  for (IRef<IQvDOMElement> C = FElement->FirstElement(); C; C = C->NextElement())
    if (AsciiSameText(C->GetLocalName(), AName) || AsciiSameText(C->GetQualifiedName(), AName)) return C;
  switch (CheckOptionOf(FElement)) {
    case coCreate: return FElement->AddElement(AName);
    case coRaise: throw EListError(Format("There is no child element \"%s\"!", std::string(AName)));
    case coReturnNil: return nullptr;
  }
  return nullptr;
}

IRef<IQvDOMElement> TQvASRElement::ChildAt(int AIndex) const {
  // A negative index is refused here; one past the end runs the loop below until C is null, so
  // both answer nullptr. Access by index walks the siblings from the first one, which makes a
  // range-for over n items take on the order of n squared steps.
  if (!FElement || AIndex < 0) return nullptr;
  IRef<IQvDOMElement> C = FElement->FirstElement();
  for (int I = 0; C && I < AIndex; ++I) C = C->NextElement();
  return C;
}

int TQvASRElement::ChildCount() const { return FElement ? FElement->ElementCount() : 0; }

// Adds without looking for an existing child of that name, which lets lists hold repeated elements
// such as several "parameter" entries.
IRef<IQvDOMElement> TQvASRElement::Append(std::string_view AName) const {
  Check();
  return FElement->AddElement(AName);
}

// Unlike Child, this ignores the check option: a miss answers nullptr and creates nothing. The
// methods that add an item only when it is missing rely on that. With duplicates the first one in
// document order is found.
IRef<IQvDOMElement> TQvASRElement::FindItem(std::string_view AItem, std::string_view AKey,
                                            std::string_view AValue) const {
  if (!FElement) return nullptr;
  for (IRef<IQvDOMElement> C = FElement->FirstElement(); C; C = C->NextElement()) {
    if (!AsciiSameText(C->GetLocalName(), AItem)) continue;
    IRef<IQvDOMAttribute> A = C->FindAttribute(AKey, TQvDOMSelectOptions{soCaseInsensitive, soLocalName});
    if (A && AsciiSameText(A->GetNodeValue(), AValue)) return C;
  }
  return nullptr;
}

std::string TQvASRElement::GetText(std::string_view AChild) const {
  IRef<IQvDOMElement> C = Child(AChild);
  return C ? C->GetNodeValue() : std::string();
}

void TQvASRElement::SetText(std::string_view AChild, std::string_view AValue) const {
  Check();
  Child(AChild)->SetAsString(AValue);
}

std::string TQvASRElement::GetAttr(std::string_view AName) const {
  if (!FElement) return {};
  IRef<IQvDOMAttribute> A = FElement->FindAttribute(AName, TQvDOMSelectOptions{soCaseInsensitive, soQualifiedName});
  // A missing attribute and an empty one look the same to the caller.
  return A ? A->GetNodeValue() : std::string();
}

void TQvASRElement::SetAttr(std::string_view AName, std::string_view AValue) const {
  Check();
  FElement->SetAttrib(AName, AValue);
}

TValue TQvASRElement::GetValue(std::string_view AChild) const {
  IRef<IQvDOMElement> C = Child(AChild);
  // The empty TValue for a missing child is what Typed turns into the default of its type.
  return C ? C->GetAsValue() : TValue();
}

void TQvASRElement::SetValue(std::string_view AChild, const TValue& AValue) const {
  Check();
  Child(AChild)->SetAsValue(AValue);
}

const TQvTypeInfo* TQvASRElement::GetTypeRef(std::string_view AChild) const {
  const std::optional<std::string> Name = TextOrNil(Child(AChild));
  // Nil, empty text and a name the registry doesn't know all end as nullptr, so a caller can't
  // tell "no type" from "type not registered" by the result alone.
  return !Name || Name->empty() ? nullptr : TQvTypes::GetTypeInfo(*Name);
}

void TQvASRElement::SetTypeRef(std::string_view AChild, const TQvTypeInfo* AType) const {
  Check();
  // Stores the qualified name, the key GetTypeRef looks up later. The pointer itself is not kept.
  SetTextOrNil(Child(AChild), AType ? std::optional<std::string>(AType->GetQualifiedName()) : std::nullopt);
}

}  // namespace detail

namespace {
/// A new item AItem named AName under AOwner.
template <class R>
R AppendNamed(const detail::TQvASRElement& AOwner, std::string_view AItem, std::string_view AName) {
  // Append raises for an empty owner, so E comes from a real parent element.
  IRef<IQvDOMElement> E = AOwner.Append(AItem);
  E->SetAttrib("name", AName);
  return R(E);
}

/// The item named AName under AOwner: the one found, else a new one.
template <class R>
R FindOrAdd(const detail::TQvASRElement& AOwner, std::string_view AItem, std::string_view AName) {
  // The name is the key, compared without ASCII case: adding "Count" and then "count" gives one
  // item, which keeps its first spelling.
  if (IRef<IQvDOMElement> E = AOwner.FindItem(AItem, "name", AName)) return R(E);
  return AppendNamed<R>(AOwner, AItem, AName);
}

/// Sets AFound to the item named AName under AOwner (an empty record when there is none).
template <class R>
bool FindNamed(const detail::TQvASRElement& AOwner, std::string_view AItem, std::string_view AName, R& AFound) {
  IRef<IQvDOMElement> E = AOwner.FindItem(AItem, "name", AName);
  // Overwritten on failure too, so a record the caller held in AFound before is lost when the name
  // isn't found.
  AFound = R(E);
  return static_cast<bool>(E);
}

/// Child AChild of ARecord read by the DOM's typed getter and cast to T. The registry
/// entry of T is made first, so that its schema name (the xsi:type) is known to lookups.
template <class T>
T Typed(const detail::TQvASRElement& ARecord, std::string_view AChild) {
  (void)TQvTypes::GetTypeInfo<T>();
  const TValue V = ARecord.GetValue(AChild);
  // An empty value becomes T{}, the zero value: a "dispatchKind" without a value reads as
  // dkStatic, a flag as false, a number as 0.
  if (V.IsEmpty()) return T{};
  return V.AsType<T>();
}
}  // namespace

// ---------------------------------------------------------------------------
// Single records
// ---------------------------------------------------------------------------
std::string TQvASRSchemaName::GetName() const { return FElement ? FElement->GetNodeValue() : std::string(); }
void TQvASRSchemaName::SetName(std::string_view AValue) const {
  Check();
  FElement->SetNodeValue(AValue);
}
TQvSchemaDataType TQvASRSchemaName::GetSchemaType() const {
  const Int64 V = GetEnumValue(TypeInfo<TQvSchemaDataType>(), GetAttr("schemaType"));
  // GetEnumValue answers a negative number for a name it doesn't know; that is mapped to sdtNone
  // instead of being cast to an enumerator that doesn't exist.
  return V < 0 ? sdtNone : static_cast<TQvSchemaDataType>(V);
}
void TQvASRSchemaName::SetSchemaType(TQvSchemaDataType AValue) const {
  SetAttr("schemaType", GetEnumName(TypeInfo<TQvSchemaDataType>(), AValue));
}

std::string TQvASREnumName::GetName() const { return FElement ? FElement->GetNodeValue() : std::string(); }
void TQvASREnumName::SetName(std::string_view AValue) const {
  Check();
  FElement->SetAsString(AValue);
}
// A missing or unreadable "value" reads as 0 and doesn't raise.
Integer TQvASREnumName::GetValue() const { return QvXMLToIntDef(GetAttr("value"), 0); }
void TQvASREnumName::SetValue(Integer AValue) const { SetAttr("value", QvIntToXML(AValue)); }

std::string TQvASRException::GetDescription() const { return FElement ? FElement->GetNodeValue() : std::string(); }
void TQvASRException::SetDescription(std::string_view AValue) const {
  Check();
  FElement->SetAsString(AValue);
}

TQvASRException TQvASRExceptions::Add(std::string_view ACode, std::string_view ADescription) const {
  // Codes are compared without ASCII case, so "E1" and "e1" share one entry and the description
  // added last stays.
  IRef<IQvDOMElement> E = FindItem("exception", "code", ACode);
  if (!E) {
    E = Append("exception");
    E->SetAttrib("code", ACode);
  }
  TQvASRException R(E);
  R.SetDescription(ADescription);
  return R;
}

std::vector<IRef<IQvDOMElement>> TQvASRAttributes::GetAttributes() const {
  std::vector<IRef<IQvDOMElement>> R;
  // Other child elements are left out. Moving is fine because the vector of Children is a
  // temporary that belongs to this loop.
  for (IRef<IQvDOMElement>& C : Children(FElement))
    if (AsciiSameText(C->GetLocalName(), "attribute")) R.push_back(std::move(C));
  return R;
}

void TQvASRAttributes::AddAttribute(TCustomAttribute* AAttribute) const {
  // A null attribute is ignored, so callers needn't test for it.
  if (!AAttribute || dynamic_cast<QvDocumentation*>(AAttribute)) return;
  IRef<IQvDOMElement> E = Append("attribute");
  // The class name is the key by which InvokableAttribute finds the element again.
  E->SetAttrib("name", AAttribute->ClassName());
  // This attribute gets three plain children in place of a serialized object. Their names and
  // value types must match what GetInvokableBy, GetAccess and GetSessionRequired read.
  if (auto* I = dynamic_cast<QvInvokableMethod*>(AAttribute)) {
    E->AddElement("invokableBy")->SetAsValue(TValue::From(I->GetInvokableBy()));
    E->AddElement("access")->SetAsValue(TValue::From(I->GetAccess()));
    E->AddElement("sessionRequired")->SetAsBoolean(I->GetSessionRequired());
    return;
  }
  // the element inherits the document's xsi and xsd declarations: no namespaces of its own
  TQvSerializerPtr S = QvCreateSerializer(sfXML, TValue::FromObject(AAttribute));
  S->SetParam("excludenamespaces", "true");
  const TQvSerializedData Data = S->Serialize();
  // The length is passed explicitly, so the serialized data needn't end in a zero character.
  E->SetInnerXML(std::string_view(Data.data(), Data.size()));
}

bool TQvASRParameter::GetHasDefaultValue() const {
  IRef<IQvDOMElement> D = Child("default");
  // The nil mark decides, not the text: a default of empty text counts as a default, which keeps
  // it apart from having none.
  return D && !IsNil(D);
}

Variant TQvASRParameter::GetDefaultValue() const {
  if (!GetHasDefaultValue()) return Null();
  Variant V = Child("default")->GetAsVariant();
  // For a parameter of variant type, empty text is read as Null. For other types the value passes
  // unchanged, so a string parameter can have an empty string as its default.
  if (const TQvTypeInfo* T = GetType();
      T && T->GetMainTypeKind() == mtkVariant && (VarIsEmpty(V) || (VarIsStr(V) && V.AsString().empty())))
    return Null();
  return V;
}

void TQvASRParameter::SetDefaultValue(const Variant& AValue) const {
  Check();
  IRef<IQvDOMElement> D = Child("default");
  // Only Null and Empty mean "no default"; an empty string is written as a value below.
  if (VarIsNull(AValue) || VarIsEmpty(AValue)) {
    MarkNil(D);
    return;
  }
  D->SetAsVariant(AValue);
  ClearNil(D);
}

TParamFlags TQvASRParameter::GetFlags() const {
  TParamFlags R;
  IRef<IQvDOMElement> F = Child("flags");
  int N = 0;
  // Flags are read by position, not by element name: if only the second child is true, the result
  // is the flag with ordinal 1, "const". Children after the seventh are ignored.
  for (const IRef<IQvDOMElement>& C : Children(F)) {
    if (N >= static_cast<int>(cFlagNames.size())) break;
    if (QvXMLToBool(C->GetNodeValue())) R.Include(static_cast<TParamFlag>(N));
    ++N;
  }
  return R;
}

void TQvASRParameter::SetFlags(TParamFlags AFlags) const {
  Check();
  IRef<IQvDOMElement> F = Child("flags");
  // Writes all seven flags, the false ones too. Leaving any out would shift the later ones and
  // make GetFlags, which counts positions, report the wrong flag.
  for (std::size_t I = 0; I < cFlagNames.size(); ++I) {
    IRef<IQvDOMElement> C = F->FindElement(cFlagNames[I], TQvDOMSelectOptions{soCaseInsensitive, soLocalName});
    if (!C) C = F->AddElement(cFlagNames[I]);
    C->SetAsBoolean(AFlags.Contains(static_cast<TParamFlag>(I)));
  }
}

bool TQvASRParameters::Passes(const IRef<IQvDOMElement>& AParam) const {
  if (FFilter.empty()) return true;
  // A parameter without a "flags" element, or without the one the filter names, doesn't pass. The
  // lookup doesn't go through Child, so counting adds nothing to the document.
  IRef<IQvDOMElement> F = AParam->FindElement("flags", TQvDOMSelectOptions{soCaseInsensitive, soLocalName});
  IRef<IQvDOMElement> C = F ? F->FindElement(FFilter, TQvDOMSelectOptions{soCaseInsensitive, soLocalName}) : nullptr;
  return C && C->GetNodeValue() == "true";
}

// Hides the Count of the collection and doesn't override it, as that one isn't virtual. The
// inherited begin and end therefore still run over the unfiltered list.
int TQvASRParameters::Count() const {
  if (FFilter.empty()) return ChildCount();
  int N = 0;
  for (const IRef<IQvDOMElement>& C : Children(FElement)) N += Passes(C) ? 1 : 0;
  return N;
}

TQvASRParameter TQvASRParameters::GetParameter(int AIndex) const {
  if (FFilter.empty()) return TQvASRParameter(ChildAt(AIndex));
  int N = 0;
  // N advances only on parameters that pass. If those at positions 1 and 3 pass, index 1 skips
  // position 0, counts position 1 as number 0 and answers position 3. A negative or too large
  // index ends in an empty record.
  for (const IRef<IQvDOMElement>& C : Children(FElement))
    if (Passes(C) && N++ == AIndex) return TQvASRParameter(C);
  return TQvASRParameter();
}

std::vector<TQvASRParameter> TQvASRParameters::All() const { return Records<TQvASRParameter>(FElement); }

// Ignores the filter, as it runs over All. Parameters with the flags none, const, out and result
// give two inputs here and two outputs in OutputCount. A "var" parameter counts as an input only,
// while one with both const and out counts in both.
int TQvASRParameters::InputCount() const {
  int N = 0;
  for (const TQvASRParameter& P : All()) {
    const TParamFlags F = P.GetFlags();
    if (F.IsEmpty() || F.Contains(pfVar) || F.Contains(pfConst) || F.Contains(pfArray) || F.Contains(pfAddress) ||
        F.Contains(pfReference))
      ++N;
  }
  return N;
}

int TQvASRParameters::OutputCount() const {
  int N = 0;
  for (const TQvASRParameter& P : All()) {
    const TParamFlags F = P.GetFlags();
    if (F.Contains(pfOut) || F.Contains(pfResult)) ++N;
  }
  return N;
}

TQvASRParameter TQvASRParameters::Add(std::string_view AName) const {
  return AppendNamed<TQvASRParameter>(*this, "parameter", AName);
}

bool TQvASRParameters::FindParameter(std::string_view AParamName, TQvASRParameter& AParameter) const {
  return FindNamed(*this, "parameter", AParamName, AParameter);
}

TQvASRParameter TQvASRParameters::ParameterByName(std::string_view AParamName) const {
  IRef<IQvDOMElement> E = FindItem("parameter", "name", AParamName);
  // The message shows the lookup as a path, for example parameter[@name="A"]. Where a missing name
  // is a normal case, FindParameter answers false and doesn't raise.
  if (!E) throw EQvDomNotFound(Format("There is no node for the given path \"%s\".", "parameter[@name=\"" + std::string(AParamName) + "\"]"));
  return TQvASRParameter(E);
}

std::optional<std::string> TQvASRMethod::GetParent() const { return TextOrNil(Child("parent")); }

void TQvASRMethod::SetParent(const std::optional<std::string>& AValue) const {
  Check();
  SetTextOrNil(Child("parent"), AValue);
}

TMemberVisibility TQvASRMethod::GetVisibility() const { return Typed<TMemberVisibility>(*this, "visibility"); }
void TQvASRMethod::SetVisibility(TMemberVisibility AValue) const { SetValue("visibility", TValue::From(AValue)); }
TMethodKind TQvASRMethod::GetMethodKind() const { return Typed<TMethodKind>(*this, "methodKind"); }
void TQvASRMethod::SetMethodKind(TMethodKind AValue) const { SetValue("methodKind", TValue::From(AValue)); }
TDispatchKind TQvASRMethod::GetDispatchKind() const { return Typed<TDispatchKind>(*this, "dispatchKind"); }
void TQvASRMethod::SetDispatchKind(TDispatchKind AValue) const { SetValue("dispatchKind", TValue::From(AValue)); }

TQvASRParameters TQvASRMethod::GetParameters(int AFlag) const {
  // The check comes before the cast and the array access, so a negative number or one above 6
  // can't index outside cFlagNames. A valid 5 gives a list filtered by "out".
  if (AFlag < 0 || AFlag >= static_cast<int>(cFlagNames.size())) throw Exception("Invalid Flag");
  return TQvASRParameters(Child("parameters"), std::string(cFlagNames[static_cast<std::size_t>(AFlag)]));
}

IRef<IQvDOMElement> TQvASRMethod::InvokableAttribute() const {
  // FindElement is used and not Child, so that asking about access doesn't add an empty
  // "attributes" list to the method.
  IRef<IQvDOMElement> A = FElement ? FElement->FindElement("attributes", TQvDOMSelectOptions{soCaseInsensitive, soLocalName})
                                   : nullptr;
  return A ? TQvASRAttributes(A).FindItem("attribute", "name", "QvInvokableMethod") : nullptr;
}

TQvInvokableMethodTypes TQvASRMethod::GetInvokableBy() const {
  IRef<IQvDOMElement> A = InvokableAttribute();
  if (!A) return TQvInvokableMethodTypes{invSOAP, invJSON, invREST};
  // A is the single "attribute" element here, not the list; the record is wrapped around it only
  // to reach its children through the shared helpers.
  return Typed<TQvInvokableMethodTypes>(TQvASRAttributes(A), "invokableBy");
}

TQvInvokableMethodAccess TQvASRMethod::GetAccess() const {
  IRef<IQvDOMElement> A = InvokableAttribute();
  if (!A) return invAuthenticated;
  return Typed<TQvInvokableMethodAccess>(TQvASRAttributes(A), "access");
}

bool TQvASRMethod::GetSessionRequired() const {
  IRef<IQvDOMElement> A = InvokableAttribute();
  // Without the attribute the answer is false and the text isn't read.
  return A && QvXMLToBool(TQvASRAttributes(A).GetText("sessionRequired"));
}

TQvASRMethod TQvASRMethods::Add(std::string_view AName) const {
  return AppendNamed<TQvASRMethod>(*this, "method", AName);
}

TMemberVisibility TQvASREvent::GetVisibility() const { return Typed<TMemberVisibility>(*this, "visibility"); }
void TQvASREvent::SetVisibility(TMemberVisibility AValue) const { SetValue("visibility", TValue::From(AValue)); }

TQvASREvent TQvASREvents::Add(std::string_view AName) const {
  return FindOrAdd<TQvASREvent>(*this, "event", AName);
}
TQvASRModule TQvASRModules::Add(std::string_view AName) const {
  return FindOrAdd<TQvASRModule>(*this, "module", AName);
}
TQvASRProperty TQvASRProperties::Add(std::string_view AName) const {
  return FindOrAdd<TQvASRProperty>(*this, "property", AName);
}
bool TQvASRProperties::HasProperty(std::string_view AName) const {
  return static_cast<bool>(FindItem("property", "name", AName));
}
TQvASRField TQvASRFields::Add(std::string_view AName) const {
  return FindOrAdd<TQvASRField>(*this, "field", AName);
}
TQvASRType TQvASRTypes::Add(std::string_view AName) const {
  return FindOrAdd<TQvASRType>(*this, "type", AName);
}
bool TQvASRTypes::FindType(std::string_view AName, TQvASRType& AType) const {
  return FindNamed(*this, "type", AName, AType);
}

bool TQvASRProperty::GetIsReadable() const { return Typed<bool>(*this, "isReadable"); }
void TQvASRProperty::SetIsReadable(bool AValue) const { SetValue("isReadable", TValue::From(AValue)); }
bool TQvASRProperty::GetIsWritable() const { return Typed<bool>(*this, "isWritable"); }
void TQvASRProperty::SetIsWritable(bool AValue) const { SetValue("isWritable", TValue::From(AValue)); }

Integer TQvASRField::GetOffset() const { return Typed<Integer>(*this, "offset"); }
void TQvASRField::SetOffset(Integer AValue) const { SetValue("offset", TValue::From(AValue)); }

TTypeKind TQvASRType::GetKind() const { return Typed<TTypeKind>(*this, "kind"); }
void TQvASRType::SetKind(TTypeKind AValue) const { SetValue("kind", TValue::From(AValue)); }

std::vector<TQvASRSchemaName> TQvASRType::GetSchemaNames() const {
  return Records<TQvASRSchemaName>(Child("schemaNames"));
}

void TQvASRType::SetSchemaNames(const std::vector<std::pair<std::string, TQvSchemaDataType>>& ANames) const {
  Check();
  // The old entries go first, since AddSchemaName would otherwise keep them. It also drops repeats
  // in ANames: of "int" and "INT" only the first stays, with its own schema type.
  RemoveChildren(Child("schemaNames"));
  for (const auto& [Name, Type] : ANames) AddSchemaName(Name, Type);
}

TQvASRSchemaName TQvASRType::AddSchemaName(std::string_view AName, TQvSchemaDataType AType) const {
  Check();
  IRef<IQvDOMElement> S = Child("schemaNames");
  // The name is the element's text, not an attribute, so FindItem can't do this search.
  for (const IRef<IQvDOMElement>& C : Children(S))
    if (AsciiSameText(C->GetNodeValue(), AName)) return TQvASRSchemaName(C);
  TQvASRSchemaName R(S->AddElement("schemaname"));
  R.SetSchemaType(AType);
  R.SetName(AName);
  return R;
}

std::vector<std::string> TQvASRType::GetModules() const {
  std::vector<std::string> R;
  for (const IRef<IQvDOMElement>& C : Children(Child("modules"))) R.push_back(C->GetAttrib("name"));
  return R;
}

void TQvASRType::AddModule(std::string_view AName) const {
  Check();
  TQvASRModules M(Child("modules"));
  // Repeated calls with one name leave a single entry, so a type used by many members of a module
  // lists that module once.
  if (!M.FindItem("module", "name", AName)) M.Append("module")->SetAttrib("name", AName);
}

const TQvTypeInfo* TQvASRType::GetTypeInfo() const {
  const std::string N = GetQualifiedName();
  return N.empty() ? nullptr : TQvTypes::GetTypeInfo(N);
}
// The kind views share this element and aren't checked against "kind". Choose one by GetKind
// first: on a type of another kind a getter may create children that don't belong there.
TQvASREnumType TQvASRType::GetEnumTypeInfo() const { return TQvASREnumType(FElement); }
TQvASRSetType TQvASRType::GetSetTypeInfo() const { return TQvASRSetType(FElement); }
TQvASRClassType TQvASRType::GetClassTypeInfo() const { return TQvASRClassType(FElement); }
TQvASRRecordType TQvASRType::GetRecordType() const { return TQvASRRecordType(FElement); }
TQvASRArrayType TQvASRType::GetArrayType() const { return TQvASRArrayType(FElement); }
TQvASRDynArrayType TQvASRType::GetDynArrayType() const { return TQvASRDynArrayType(FElement); }

TOrdType TQvASREnumType::GetOrdType() const { return Typed<TOrdType>(*this, "ordType"); }
void TQvASREnumType::SetOrdType(TOrdType AValue) const { SetValue("ordType", TValue::From(AValue)); }
Integer TQvASREnumType::GetMinValue() const { return Typed<Integer>(*this, "minValue"); }
void TQvASREnumType::SetMinValue(Integer AValue) const { SetValue("minValue", TValue::From(AValue)); }
Integer TQvASREnumType::GetMaxValue() const { return Typed<Integer>(*this, "maxValue"); }
void TQvASREnumType::SetMaxValue(Integer AValue) const { SetValue("maxValue", TValue::From(AValue)); }

std::vector<TQvASREnumName> TQvASREnumType::GetNames() const { return Records<TQvASREnumName>(Child("names")); }

void TQvASREnumType::SetNames(const std::vector<std::pair<std::string, Integer>>& ANames) const {
  Check();
  // AddName keeps an existing ordinal, so without this the old names would survive. Within ANames
  // the first name of an ordinal wins: ("A", 0) followed by ("B", 0) leaves just "A".
  RemoveChildren(Child("names"));
  for (const auto& [Name, Value] : ANames) AddName(Name, Value);
}

TQvASREnumName TQvASREnumType::AddName(std::string_view AName, Integer AValue) const {
  Check();
  IRef<IQvDOMElement> N = Child("names");
  // The ordinal is the key, not the name, and the loop must finish before anything is appended.
  for (const IRef<IQvDOMElement>& C : Children(N))
    if (TQvASREnumName(C).GetValue() == AValue) return TQvASREnumName(C);
  TQvASREnumName R(N->AddElement("name"));
  R.SetName(AName);
  R.SetValue(AValue);
  return R;
}

Integer TQvASRArrayType::GetTotalElementCount() const { return Typed<Integer>(*this, "totalElementCount"); }
void TQvASRArrayType::SetTotalElementCount(Integer AValue) const {
  SetValue("totalElementCount", TValue::From(AValue));
}
// Dimensions are read through TQvASRFields because a dimension, like a record field, keeps its
// type reference in a "type" child.
int TQvASRArrayType::DimensionCount() const { return TQvASRFields(Child("dimensions")).Count(); }

const TQvTypeInfo* TQvASRArrayType::GetDimensionType(int AIndex) const {
  IRef<IQvDOMElement> D = TQvASRFields(Child("dimensions")).GetItem(AIndex).GetElement();
  // An index outside the list gives a null element and so nullptr, the same answer as for a
  // dimension whose type is nil.
  return D ? TQvASRField(D).GetFieldType() : nullptr;
}

void TQvASRArrayType::SetDimensionType(int AIndex, const TQvTypeInfo* AType) const {
  Check();
  IRef<IQvDOMElement> Dims = Child("dimensions");
  // Fills the gap up to AIndex. With no dimensions and AIndex 2 it adds three, numbered 0, 1 and
  // 2; the number is the count after adding, less one. A negative AIndex adds nothing, and
  // SetFieldType then raises for the empty record.
  while (AIndex >= Dims->ElementCount()) {
    IRef<IQvDOMElement> D = Dims->AddElement("dimension");
    D->SetAttrib("index", QvIntToXML(Dims->ElementCount() - 1));
    // Marked nil so that dimensions added on the way read as having no type until they are set.
    MarkNil(D->AddElement("type"));
  }
  TQvASRField(TQvASRFields(Dims).GetItem(AIndex).GetElement()).SetFieldType(AType);
}

Integer TQvASRDynArrayType::GetElementSize() const { return Typed<Integer>(*this, "elementSize"); }
void TQvASRDynArrayType::SetElementSize(Integer AValue) const { SetValue("elementSize", TValue::From(AValue)); }
Word TQvASRDynArrayType::GetOleAutoVarType() const { return Typed<Word>(*this, "oleAutoVarType"); }
void TQvASRDynArrayType::SetOleAutoVarType(Word AValue) const { SetValue("oleAutoVarType", TValue::From(AValue)); }

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------
TQvAppServerRtti::TQvAppServerRtti(IRef<IQvDOMDocument> ADocument) : FDocument(std::move(ADocument)) {}

TQvASRModules TQvAppServerRtti::GetModules() const {
  // Without a document or a root the result is an empty record, over which loops run zero times.
  // With a root, a missing "modules" is handled by the check option and may be created.
  IRef<IQvDOMElement> Root = FDocument ? FDocument->GetRootNode() : nullptr;
  return TQvASRModules(Root ? detail::TQvASRElement(Root).Child("modules") : nullptr);
}

TQvASRTypes TQvAppServerRtti::GetTypes() const {
  IRef<IQvDOMElement> Root = FDocument ? FDocument->GetRootNode() : nullptr;
  return TQvASRTypes(Root ? detail::TQvASRElement(Root).Child("types") : nullptr);
}

void TQvAppServerRtti::SaveToFile(const std::string& AFileName) const {
  // Raises for a missing document, so no file is written, whereas GetXML answers an empty string.
  if (!FDocument) RaiseEmpty();
  FDocument->SaveToFile(AFileName, true, false);
}

std::string TQvAppServerRtti::GetXML() const {
  if (!FDocument) return {};
  TQvStringStream S;
  // Passes the same two options as SaveToFile; change them together, or the text and the file will
  // differ.
  FDocument->SaveToStreamEx(&S, true, false);
  return S.GetString();
}

}  // namespace qv
