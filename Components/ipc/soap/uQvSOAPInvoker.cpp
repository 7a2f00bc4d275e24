/*
 * Reads a SOAP request stream into the arguments of one method, runs that method and writes its
 * result and output parameters as child elements of a response element. Initialize has to come
 * before _Invoke: it keeps the response element and passes the stream to a TQvSOAPDeserializer,
 * which follows the parser's events and tracks its place in ElmType, from envelope through body
 * and method element to the arguments. _Invoke then lets the base class run the method, and
 * WriteValue picks the XML form from the value's type kind, leaving objects, records and arrays to
 * the XML serializers. A malformed envelope or unknown argument raises during reading, before the
 * method runs.
 */
#include "Components/ipc/soap/uQvSOAPInvoker.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvTypes.h"
#include "Components/xml/formats/uQvXMLSerializer.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

// Limit in bytes for the unread part of a request stream, 16777216 by default. It is a variable,
// so a new value applies from the next Initialize; a request of exactly this size is still
// accepted.
Int64 QvSOAPMaxRequestSize = 16 * 1024 * 1024;

namespace {

const TQvRegistration Registration([] {
  QvRegisterEnum<TQvSOAPElementType>("uQvSOAPInvoker.TQvSOAPElementType",
                                     {"elmUnknown", "elmEnvelope", "elmHeader", "elmBody", "elmMethodName",
                                      "elmArgument"});
  QvRegisterType<TQvSOAPDeserializer>("uQvSOAPInvoker.TQvSOAPDeserializer").Parent<TQvXMLInvokerDeserializer>();
});

constexpr std::string_view cBadNamespace =
    "The specified SOAP Request is not a valid request (missing and/or incorrect namespace detected)!";

[[noreturn]] void RaiseExpected(std::string_view AExpected, std::string_view AFound) {
  RaiseFmt<Exception>(
      "The specified SOAP Request is not a valid request!\r\nThe \"%s\" element was expected, but the \"%s\" element "
      "was found.",
      AExpected, AFound);
}

[[noreturn]] void RaiseNoValueType(PTypeInfo AType) {
  RaiseFmt<Exception>("The \"%s\" type may not be used as a function AValue type of a WebMethod!",
                      std::string(GetKindName(AType ? AType->Kind : tkUnknown)));
}

// The XML of a value through the serializer registry, its root left out.
std::string Serialized(TQvSerializerPtr ASerializer, bool AExcludeRoot) {
  ASerializer->SetParam("excludenamespaces", "true");
  // With the root excluded only its content comes back, because the element that receives the text
  // already takes the root's place.
  ASerializer->SetParam("excluderoot", AExcludeRoot ? "true" : "false");
  return std::string(ASerializer->Serialize());
}

void WriteObject(TQvDOMElement* AElement, TObject* AObject, bool AExcludeRoot) {
  if (!AObject) return;  // nil: an empty element
  if (auto* S = dynamic_cast<TStream*>(AObject)) {
    // The method may have left the position at the end after writing, so the stream is rewound to
    // send its whole content.
    S->SetPosition(0);
    AElement->SetNodeValue(QvBase64Encode(std::string(QvStreamToAnsiString(S, true, false))));
    return;
  }
  // The lookup uses the object's runtime class, so a descendant is written by its own type info
  // rather than by that of the declared result type.
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AObject->ClassType());
  AElement->SetInnerXML(
      Serialized(QvCreateSerializer(sfXML, TValue::FromObject(AObject, T ? T->TypeInfo() : nullptr)), AExcludeRoot));
}

}  // namespace

// ---------------------------------------------------------------------------
// TQvSOAPDeserializer
// ---------------------------------------------------------------------------
TQvSOAPDeserializer::TQvSOAPDeserializer(TQvSOAPInvoker* AInvoker)
    : TQvXMLInvokerDeserializer(AInvoker), SOAPInvoker(AInvoker) {}

void TQvSOAPDeserializer::StartDTD() {
  // the envelope comes from outside: a declaration could carry entities the reader
  // would silently leave out
  throw Exception("Document type declarations are not accepted in a SOAP request!");
}

// The namespace is tested before the name, so an element wrong in both reports the namespace. Only
// the envelope arrives while ElmType is still elmUnknown, so it alone sets the version; a Body in
// another recognised SOAP namespace passes without changing it.
void TQvSOAPDeserializer::Expect(std::string_view AURI, std::string_view ALocalName, std::string_view AExpected) {
  TQvSOAPVersion V;
  if (!QvSOAPVersionOfNamespace(AURI, V)) throw Exception(std::string(cBadNamespace));
  if (!SameText(ALocalName, AExpected)) RaiseExpected(AExpected, ALocalName);
  if (ElmType == elmUnknown) FVersion = V;
}

// Each case checks the element against the current state and then moves the state on. EnterElement
// comes after the checks, so a refused element is never entered.
void TQvSOAPDeserializer::StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                                       IQvSAXAttributes* AAttributes) {
  switch (ElmType) {
    case elmUnknown:
      Expect(AURI, ALocalName, "Envelope");
      EnterElement();
      ElmType = elmEnvelope;
      return;
    case elmEnvelope:
      // Header is optional: any other name falls through to the Body check, so a Body directly
      // under the envelope is accepted.
      if (SameText(ALocalName, "Header")) {
        EnterElement();
        ElmType = elmHeader;
        if (TQvInvokableMethodHeader* H = SOAPInvoker->GetMethodHeader())
          ReadChild(ALocalName, static_cast<TObject*>(H), TQvTypes::GetTypeInfo(H->ClassType()), AAttributes);
        return;
      }
      [[fallthrough]];
    case elmHeader:
      Expect(AURI, ALocalName, "Body");
      EnterElement();
      ElmType = elmBody;
      return;
    case elmBody: {
      const std::string& Method = SOAPInvoker->GetMethodOrPropertyName();
      // Both the plain and the module-qualified name are accepted, ignoring case: for module Calc
      // and method Add, either "Add" or "Calc_Add". The error message names the qualified form.
      const std::string Qualified = SOAPInvoker->GetModuleName() + "_" + Method;
      if (!SameText(ALocalName, Method) && !SameText(ALocalName, Qualified)) RaiseExpected(Qualified, ALocalName);
      EnterElement();
      ElmType = elmMethodName;
      return;
    }
    case elmMethodName:
    case elmArgument:
      if (!SOAPInvoker->FindArgument(ALocalName, ArgIndex))
        RaiseFmt<Exception>("There is no argument with the name \"%s\"!", ALocalName);
      EnterElement();
      SelectArgument(ALocalName, AAttributes);
      // Only an argument that takes text moves to elmArgument, the one state in which Characters
      // accepts text. For others the state stays at elmMethodName.
      if (TakesText()) ElmType = elmArgument;
      return;
  }
  (void)AQName;
}

void TQvSOAPDeserializer::Characters(std::string_view AText) {
  if (ElmType != elmArgument) throw Exception(std::string(cBadNamespace));
  TQvXMLInvokerDeserializer::Characters(AText);
}

void TQvSOAPDeserializer::IgnorableWhitespace(std::string_view AText) {
  // blanks between the envelope's elements; inside an argument they are its text
  if (ElmType == elmArgument) TQvXMLInvokerDeserializer::Characters(AText);
}

void TQvSOAPDeserializer::EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) {
  TQvXMLInvokerDeserializer::EndElement(AURI, ALocalName, AQName);
  // Closing a text argument returns to elmMethodName, so blanks before the next argument are
  // dropped instead of being read as text.
  if (ElmType == elmArgument) ElmType = elmMethodName;
}

// ---------------------------------------------------------------------------
// TQvSOAPInvoker
// ---------------------------------------------------------------------------
TQvSOAPInvoker::TQvSOAPInvoker(TObject* AAppServer, TObject* AModule, std::string_view AModuleName)
    : TQvInvoker(AAppServer, AModule, AModuleName) {}

// Without a method, a stream or unread bytes, no arguments are read and no error is raised.
// Reading starts at the stream's current position, so the caller must place it at the envelope.
void TQvSOAPInvoker::Initialize(std::string_view AMethodName, TStream* ARequest, TQvDOMElement* AResponseElm) {
  FResponseElm = AResponseElm;
  TQvInvoker::Initialize(AMethodName);
  if (!GetMethod() || !ARequest) return;
  const Int64 Left = ARequest->GetSize() - ARequest->GetPosition();
  if (Left <= 0) return;
  if (Left > QvSOAPMaxRequestSize) RaiseFmt<Exception>("The SOAP request is larger than %d bytes!", QvSOAPMaxRequestSize);
  TQvSOAPDeserializer Reader(this);
  Reader.SetCreatedObjects(GetCreatedObjects());
  Reader.TQvDeserializer::Deserialize(ARequest);
  // Reached only after a complete read; when parsing raises, the earlier version value stays.
  FSOAPVersion = Reader.GetSOAPVersion();
}

TValue TQvSOAPInvoker::_Invoke() {
  TValue Result = TQvInvoker::_Invoke();
  // the method has run: what it answered is the invoker's also when writing fails
  try {
    if (FResponseElm) {
      // the member's own spelling, as the description names the result
      const std::string& Name = GetResolvedName();
      // A method without a result has no type info and gets no result element. Otherwise Add
      // yields "AddResult", followed by one element per output parameter under the parameter's own
      // name.
      if (Result.TypeInfo()) WriteValue(FResponseElm->AddElement(Name + "Result"), Result);
      for (const auto& [Index, Param] : GetOutputParams())
        WriteValue(FResponseElm->AddElement(Param->Name()), GetArgument(Index));
    }
  } catch (...) {
    // The exception keeps Result from reaching the caller, so the invoker has to take it over
    // here. Elements already added to the response are not removed.
    AdoptResult(Result);
    throw;
  }
  return Result;
}

// Fills an element the caller has already added, so an empty value or a nil object or interface
// leaves it empty. SetNodeValue is for plain text and SetInnerXML for ready markup; swapping them
// would escape markup or let text be parsed as XML.
void TQvSOAPInvoker::WriteValue(TQvDOMElement* AElement, const TValue& AValue) {
  PTypeInfo T = AValue.TypeInfo();
  if (!T) return;
  const TQvTypeInfo* QT = TQvTypes::GetTypeInfo(T);
  // The type kind alone cannot tell a Boolean from other enumerations or a date from a plain
  // float; Fine does. An unregistered type gets qtkUnknown and is written in the general form of
  // its kind.
  const TQvTypeKind Fine = QT ? QT->TypeKind() : qtkUnknown;
  switch (T->Kind) {
    case tkInteger: AElement->SetNodeValue(QvInt64ToXML(AValue.AsInt64())); return;
    case tkInt64:
      // Unsigned values travel in the signed 64-bit slot, so they are cast back: a stored -1 is
      // written as 18446744073709551615.
      AElement->SetNodeValue(Fine == qtkUInt64 ? UIntToStr(static_cast<std::uint64_t>(AValue.AsInt64()))
                                               : QvInt64ToXML(AValue.AsInt64()));
      return;
    case tkEnumeration:
      if (Fine == qtkBoolean) AElement->SetNodeValue(QvBoolToXML(AValue.AsOrdinal() != 0));
      else AElement->SetNodeValue(GetEnumName(T, static_cast<int>(AValue.AsOrdinal())));
      return;
    case tkFloat:
      // dates are written in their schema form, as the description declares them
      if (Fine == qtkDateTime) AElement->SetNodeValue(QvDateTimeToXML(TDateTime(AValue.AsExtended()), xdtfLocal));
      else if (Fine == qtkDate) AElement->SetNodeValue(QvDateToXML(TDateTime(AValue.AsExtended()), xdtfLocal));
      else if (Fine == qtkTime) AElement->SetNodeValue(QvTimeToXML(TDateTime(AValue.AsExtended()), xdtfLocal));
      else AElement->SetNodeValue(QvDoubleToXML(static_cast<Double>(AValue.AsExtended())));
      return;
    case tkString: case tkWChar: case tkLString: case tkWString: case tkUString:
      // judged by the value's own type: only a QvXMLString is markup
      if (T == TypeInfo<QvXMLString>()) AElement->SetInnerXML(AValue.ToString());
      else AElement->SetNodeValue(AValue.ToString());
      return;
    case tkVariant: AElement->SetNodeValue(AValue.ToString()); return;
    case tkClass: WriteObject(AElement, AValue.AsObject(), true); return;
    case tkRecord:
    case tkMRecord:
      // A TValue held inside another is unwrapped and written by its own type, through as many
      // levels as there are.
      if (T == TypeInfo<TValue>()) {
        WriteValue(AElement, AValue.AsType<TValue>());
        return;
      }
      // The serializer works on the record's storage inside AValue, which must stay alive until
      // the text has been produced.
      AElement->SetInnerXML(
          Serialized(QvCreateSerializerEx(sfXML, const_cast<void*>(AValue.GetReferenceToRawData()), QT), true));
      return;
    case tkDynArray: AElement->SetInnerXML(Serialized(QvCreateSerializer(sfXML, AValue), true)); return;
    case tkInterface: {
      IRef<IInterface> I = AValue.AsInterface();
      if (!I) return;
      // An interface that can serialize itself takes precedence over writing its implementing
      // object. Both paths keep the root element, unlike the tkClass case.
      if (auto* S = dynamic_cast<IQvSerializable*>(I.get())) {
        TStringList Params;
        Params.Add("excludenamespaces=true");
        Params.Add("excluderoot=false");
        AElement->SetInnerXML(std::string(S->Serialize(sfXML, &Params)));
        return;
      }
      if (auto* O = dynamic_cast<IQvObject*>(I.get())) {
        WriteObject(AElement, O->Implementor(), false);
        return;
      }
      throw Exception("Only IQvSerializable interfaces can be used as function AValues for WebMethods!");
    }
    // Kinds without a case raise; when _Invoke is the caller, its handler then adopts the method's
    // result.
    default: RaiseNoValueType(T);
  }
}

}  // namespace qv
