// Typed element values over the XML Schema lexical forms of uQvXMLUtils.
#include "Components/xml/dom/uQvXMLDOM_Typed.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"

#include "Components/common/uQvEncoding.h"
#include "Components/common/uQvTypes.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Platform/rtl/SysUtils.h"

#include <string>

namespace qv {

namespace {

constexpr std::string_view cInvalidTypeInfo = "The type attribute does not contain valid typeinfo.";

TQvDOMAttribute* XSIAttribute(const TQvDOMElement& E, std::string_view ALocalName) {
  return E.FindAttribute(cQvDOMXSINamespace, ALocalName);
}

// The text of a non-empty xsi:type attribute; "" when there is none. Raises for an
// empty one.
bool TypeName(const TQvDOMElement& E, std::string& AName) {
  // Without the attribute AName is left untouched, so callers pass a fresh string and go by the
  // result.
  TQvDOMAttribute* A = XSIAttribute(E, "type");
  if (!A) return false;
  AName = A->GetNodeValue();
  if (AName.empty()) throw EQvDomException(std::string(cInvalidTypeInfo));
  return true;
}

// These types hold plain text: reading returns it unconverted, and writing uses SetNodeValue
// instead of a lexical form.
bool IsStringVarType(TVarType VT) { return VT == varOleStr || VT == varString || VT == varUString; }

// Has to run before a new value is written with typing, because the Variant and run-time value
// readers test xsi:nil first and would ignore the new text.
void RemoveNil(TQvDOMElement& E) {
  if (TQvDOMAttribute* A = XSIAttribute(E, "nil")) E.RemoveAttribute(A);
}

// AInstance already ends in a colon, so "xsi:" gives the attribute name "xsi:nil".
void SetNil(TQvDOMElement& E, const std::string& AInstance) {
  E.SetAttribute(AInstance + "nil", "true");
  E.SetNodeValue("");
}

}  // namespace

// Both results are cleared first, so they are empty whenever the function returns false. With
// xmlns:xsi and xmlns:xs in scope they become "xsi:" and "xs": the first is glued to attribute
// names, the second is handed to SchemaName, hence no colon.
bool QvDOMSchemaPrefixes(const TQvDOMElement& AElement, std::string& AInstance, std::string& ASchema) {
  AInstance.clear();
  ASchema.clear();
  const TQvDOMAttribute* XSI = AElement.FindNamespace(cQvDOMXSINamespace);
  const TQvDOMAttribute* XSD = AElement.FindNamespace(cQvDOMXSDNamespace);
  if (!XSI || !XSD) return false;
  std::string I = XSI->NamespacePrefix();
  std::string S = XSD->NamespacePrefix();
  // A default-namespace binding would give the bare ":" prefix, which makes no name.
  if (I.empty() || S.empty()) return false;
  AInstance = I + ":";
  ASchema = std::move(S);
  return true;
}

// Blanks around the value are ignored but case counts: " 1 " means nil, "TRUE" does not.
bool QvDOMIsNil(const TQvDOMElement& AElement) {
  const TQvDOMAttribute* A = XSIAttribute(AElement, "nil");
  if (!A) return false;
  const std::string V = Trim(A->GetNodeValue());
  return V == "true" || V == "1";
}

std::string QvDOMGetAsString(const TQvDOMElement& AElement) { return AElement.GetNodeValue(); }

// Code page 0 stands for the system ANSI code page, here and in QvDOMSetAsAnsiString.
AnsiString QvDOMGetAsAnsiString(const TQvDOMElement& AElement) {
  return AnsiString(TQvEncoding::ConvertW(AElement.GetNodeValue(), 0));
}

Boolean QvDOMGetAsBoolean(const TQvDOMElement& AElement) { return QvXMLToBool(AElement.GetNodeValue()); }
// The numeric and date-time getters look at neither xsi:nil nor xsi:type. A nil element with empty
// text reads as 0, just like a stored zero; callers that must tell them apart use
// QvDOMGetAsVariant.
Integer QvDOMGetAsInteger(const TQvDOMElement& AElement) { return QvXMLToIntDef(AElement.GetNodeValue(), 0); }
Int64 QvDOMGetAsInt64(const TQvDOMElement& AElement) { return QvXMLToInt64Def(AElement.GetNodeValue(), 0); }
Double QvDOMGetAsDouble(const TQvDOMElement& AElement) { return QvXMLToDoubleDef(AElement.GetNodeValue(), 0.0); }
// Reading and writing both pass tzfNone, and the two must stay alike for a date-time to come back
// unchanged.
TDateTime QvDOMGetAsDateTime(const TQvDOMElement& AElement) {
  return QvXMLToDateTimeDef(AElement.GetNodeValue(), TDateTime(0.0), tzfNone);
}

// The scalar setters share this pattern. The typed branch may still end as plain text, since
// QvDOMSetAsVariant writes no attributes when the schema prefixes are not in scope.
void QvDOMSetAsBoolean(TQvDOMElement& AElement, Boolean AValue, bool AUseSchemaInstance) {
  if (AUseSchemaInstance)
    QvDOMSetAsVariant(AElement, Variant(AValue), true);
  else
    AElement.SetNodeValueEx(QvBoolToXML(AValue));
}

void QvDOMSetAsInteger(TQvDOMElement& AElement, Integer AValue, bool AUseSchemaInstance) {
  if (AUseSchemaInstance)
    QvDOMSetAsVariant(AElement, Variant(AValue), true);
  else
    AElement.SetNodeValueEx(QvIntToXML(AValue));
}

// The cast names the argument type outright, so the choice of Variant constructor does not depend
// on which type Int64 stands for.
void QvDOMSetAsInt64(TQvDOMElement& AElement, Int64 AValue, bool AUseSchemaInstance) {
  if (AUseSchemaInstance)
    QvDOMSetAsVariant(AElement, Variant(static_cast<long long>(AValue)), true);
  else
    AElement.SetNodeValueEx(QvInt64ToXML(AValue));
}

void QvDOMSetAsDouble(TQvDOMElement& AElement, Double AValue, bool AUseSchemaInstance) {
  if (AUseSchemaInstance)
    QvDOMSetAsVariant(AElement, Variant(AValue), true);
  else
    AElement.SetNodeValueEx(QvDoubleToXML(AValue));
}

void QvDOMSetAsDateTime(TQvDOMElement& AElement, TDateTime AValue, bool AUseSchemaInstance) {
  if (AUseSchemaInstance)
    QvDOMSetAsVariant(AElement, Variant(AValue), true);
  else
    AElement.SetNodeValueEx(QvDateTimeToXML(AValue, tzfNone));
}

// SetNodeValueEx is given text already in XML form, so the string is escaped first. The typed
// branch passes it raw, because QvDOMSetAsVariant hands strings to SetNodeValue.
void QvDOMSetAsString(TQvDOMElement& AElement, std::string_view AValue, bool AUseSchemaInstance) {
  if (AUseSchemaInstance)
    QvDOMSetAsVariant(AElement, Variant(AValue), true);
  else
    AElement.SetNodeValueEx(QvStrToXML(AValue, true, true));
}

void QvDOMSetAsAnsiString(TQvDOMElement& AElement, const AnsiString& AValue, bool AUseSchemaInstance) {
  QvDOMSetAsString(AElement, TQvEncoding::ConvertA(AValue, 0), AUseSchemaInstance);
}

// Nil is tested before the type, so a nil element gives Null even when its xsi:type is empty and
// would otherwise raise.
Variant QvDOMGetAsVariant(const TQvDOMElement& AElement) {
  if (QvDOMIsNil(AElement)) return Variant::MakeNull();
  std::string Type;
  if (TypeName(AElement, Type)) {
    const TVarType VT = TQvTypes::GetVarType(Type, tnkSchemaName, varUnknown);
    if (VT == varEmpty || IsStringVarType(VT)) return Variant(AElement.GetNodeValue());
    // A time has its own conversion and is picked out by name. "xs:time" contains ":time", while
    // "xs:dateTime" does not and goes on to the general conversion below.
    if (Type == "time" || Type.find(":time") != std::string::npos)
      return Variant(QvXMLToTime(AElement.GetNodeValue(), tzfNone));
    const TQvTypeInfo* Info = TQvTypes::GetTypeInfo(Type, tnkSchemaName);
    // Arrays, objects, records and interfaces have no simple lexical form to convert, so their
    // text is returned as it stands. Info may be null here; the array flag of VT is then the only
    // sign.
    const bool Structured = (VT & varArray) != 0 ||
                            (Info && (Info->Kind() == qtkClass || Info->Kind() == qtkRecord ||
                                      Info->Kind() == qtkInterface || Info->Kind() == qtkArray ||
                                      Info->Kind() == qtkDynArray));
    if (Structured) return Variant(AElement.GetNodeValue());
    // The base64 text is not decoded; the caller gets the encoded characters.
    if (ContainsText(LowerCase(Type), "base64binary")) return Variant(QvDOMGetAsAnsiString(AElement));
    return QvXMLToVariant(AElement.GetNodeValue(), VT);
  }
  if (AElement.CharNodeCount() > 0) return Variant(AElement.GetNodeValue());
  return Variant::MakeNull();
}

void QvDOMSetAsVariant(TQvDOMElement& AElement, const Variant& AValue, bool AUseSchemaInstance) {
  std::string Instance, Schema;
  // The prefixes are looked up only when typing is wanted. In this branch only the text changes:
  // xsi:nil and xsi:type already on the element stay and still steer later Variant reads.
  if (!AUseSchemaInstance || !QvDOMSchemaPrefixes(AElement, Instance, Schema)) {
    AElement.SetNodeValueEx(QvVariantToXML(AValue));
    return;
  }
  // Empty and Null are stored alike, so an Empty value reads back as Null.
  if (VarIsEmpty(AValue) || VarIsNull(AValue)) {
    SetNil(AElement, Instance);
    return;
  }
  RemoveNil(AElement);
  if (IsStringVarType(AValue.VType()))
    AElement.SetNodeValue(AValue.AsString());
  else
    AElement.SetNodeValueEx(QvVariantToXML(AValue));
  // The attribute name takes the instance prefix found in scope and its value the schema prefix,
  // so both resolve where the element stands.
  AElement.SetAttribute(Instance + "type", TQvTypes::VarTypeInfo(AValue)->SchemaName(Schema));
}

// Follows the order of QvDOMGetAsVariant, but the text is converted to the registered type itself.
// Info stays null without an xsi:type, and the text then comes back as a string.
TValue QvDOMGetAsValue(const TQvDOMElement& AElement) {
  if (QvDOMIsNil(AElement)) return TValue::Empty();
  const TQvTypeInfo* Info = nullptr;
  std::string Type;
  if (TypeName(AElement, Type)) Info = TQvTypes::GetTypeInfo(Type, tnkSchemaName, false, mtkNone);
  if (AElement.CharNodeCount() > 0) {
    if (Info) return QvXMLToValue(AElement.GetNodeValue(), Info->TypeInfo());
    return TValue::From(AElement.GetNodeValue());
  }
  // An enumeration or set may carry its value in an attribute instead of text, as in value="2".
  // The name is compared without prefix or case, and the first match wins.
  if (Info && (Info->Kind() == qtkEnumeration || Info->Kind() == qtkSet)) {
    for (TQvDOMAttribute* A = AElement.FirstAttribute(); A; A = A->NextAttribute())
      if (SameText(A->LocalNameView(), "value")) return QvXMLToValue(A->GetNodeValue(), Info->TypeInfo());
  }
  // A typed string without character data also ends here and gives an empty value, whereas
  // QvDOMGetAsVariant gives an empty string.
  return TValue::Empty();
}

void QvDOMSetAsValue(TQvDOMElement& AElement, const TValue& AValue, bool AUseSchemaInstance) {
  std::string Instance, Schema;
  if (!AUseSchemaInstance || !QvDOMSchemaPrefixes(AElement, Instance, Schema)) {
    AElement.SetNodeValueEx(QvValToXML(AValue));
    return;
  }
  if (AValue.IsEmpty()) {
    SetNil(AElement, Instance);
    return;
  }
  RemoveNil(AElement);
  const TQvTypeInfo* Info = TQvTypes::GetTypeInfo(AValue.TypeInfo());
  // A type without registered information is written in its lexical form and gets no xsi:type;
  // only registered string kinds go through SetNodeValue.
  if (!Info || Info->GetMainTypeKind() != mtkString)
    AElement.SetNodeValueEx(QvValToXML(AValue));
  else
    AElement.SetNodeValue(AValue.AsString());
  if (Info) AElement.SetAttribute(Instance + "type", Info->SchemaName(Schema));
}

// ---------------------------------------------------------------------------
// Member forms
// ---------------------------------------------------------------------------
namespace {

// The option is read anew for each write, so a change on the document applies from the next setter
// call. An element outside a document is written without typing.
bool UsesSchemaInstance(const TQvDOMElement& AElement) {
  const TQvDOMDocument* D = AElement.GetDOMDocument();
  return D && D->GetUseSchemaInstance();
}

}  // namespace

// The getters do not consult the document's option: xsi:nil and xsi:type found on the element
// steer the Variant and run-time value reads even when typing is off for writing.
std::string TQvDOMElement::GetAsString() const { return QvDOMGetAsString(*this); }
AnsiString TQvDOMElement::GetAsAnsiString() const { return QvDOMGetAsAnsiString(*this); }
Boolean TQvDOMElement::GetAsBoolean() const { return QvDOMGetAsBoolean(*this); }
Integer TQvDOMElement::GetAsInteger() const { return QvDOMGetAsInteger(*this); }
Int64 TQvDOMElement::GetAsInt64() const { return QvDOMGetAsInt64(*this); }
Double TQvDOMElement::GetAsDouble() const { return QvDOMGetAsDouble(*this); }
TDateTime TQvDOMElement::GetAsDateTime() const { return QvDOMGetAsDateTime(*this); }
Variant TQvDOMElement::GetAsVariant() const { return QvDOMGetAsVariant(*this); }
TValue TQvDOMElement::GetAsValue() const { return QvDOMGetAsValue(*this); }
// The member setters take the typing choice from the document; callers that want to choose it per
// call use the free functions.
void TQvDOMElement::SetAsString(std::string_view AValue) { QvDOMSetAsString(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsAnsiString(const AnsiString& AValue) {
  QvDOMSetAsAnsiString(*this, AValue, UsesSchemaInstance(*this));
}
void TQvDOMElement::SetAsBoolean(Boolean AValue) { QvDOMSetAsBoolean(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsInteger(Integer AValue) { QvDOMSetAsInteger(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsInt64(Int64 AValue) { QvDOMSetAsInt64(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsDouble(Double AValue) { QvDOMSetAsDouble(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsDateTime(TDateTime AValue) { QvDOMSetAsDateTime(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsVariant(const Variant& AValue) { QvDOMSetAsVariant(*this, AValue, UsesSchemaInstance(*this)); }
void TQvDOMElement::SetAsValue(const TValue& AValue) { QvDOMSetAsValue(*this, AValue, UsesSchemaInstance(*this)); }

// The interface side holds no conversion of its own. Everything goes through the element's
// members, so interface callers get the same results and the same document option.
Boolean TQvDOMElementImpl::GetAsBoolean() { return Element()->GetAsBoolean(); }
TDateTime TQvDOMElementImpl::GetAsDateTime() { return Element()->GetAsDateTime(); }
Double TQvDOMElementImpl::GetAsDouble() { return Element()->GetAsDouble(); }
Int64 TQvDOMElementImpl::GetAsInt64() { return Element()->GetAsInt64(); }
Integer TQvDOMElementImpl::GetAsInteger() { return Element()->GetAsInteger(); }
std::string TQvDOMElementImpl::GetAsString() { return Element()->GetAsString(); }
AnsiString TQvDOMElementImpl::GetAsAnsiString() { return Element()->GetAsAnsiString(); }
Variant TQvDOMElementImpl::GetAsVariant() { return Element()->GetAsVariant(); }
TValue TQvDOMElementImpl::GetAsValue() { return Element()->GetAsValue(); }
void TQvDOMElementImpl::SetAsBoolean(Boolean AValue) { Element()->SetAsBoolean(AValue); }
void TQvDOMElementImpl::SetAsDateTime(TDateTime AValue) { Element()->SetAsDateTime(AValue); }
void TQvDOMElementImpl::SetAsDouble(Double AValue) { Element()->SetAsDouble(AValue); }
void TQvDOMElementImpl::SetAsInt64(Int64 AValue) { Element()->SetAsInt64(AValue); }
void TQvDOMElementImpl::SetAsInteger(Integer AValue) { Element()->SetAsInteger(AValue); }
void TQvDOMElementImpl::SetAsString(std::string_view AValue) { Element()->SetAsString(AValue); }
void TQvDOMElementImpl::SetAsVariant(const Variant& AValue) { Element()->SetAsVariant(AValue); }
void TQvDOMElementImpl::SetAsAnsiString(const AnsiString& AValue) { Element()->SetAsAnsiString(AValue); }
void TQvDOMElementImpl::SetAsValue(const TValue& AValue) { Element()->SetAsValue(AValue); }

}  // namespace qv
