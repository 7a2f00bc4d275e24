/*
 * Gives the SOAP types their run-time registration, parses a server's response into its parts and
 * carries TXSDateTime through the serializers. TQvSOAPResponse does its locating in the
 * constructor, so the accessors afterwards only return stored element pointers or search below the
 * response element. Those elements belong to the document itself and live no longer than it does.
 * The two date-time helpers are registered as a pair for TXSDateTime: one writes the member as a
 * TDateTime value, the other parses text into an existing object.
 */
#include "Components/ipc/soap/uQvSOAPTypes.h"

#include "Components/common/uQvTypes.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

namespace {

// The registrations hang on the construction of this namespace-scope constant, so no other code
// calls them. Each name list follows the declaration order of its enumeration; a new enumerator
// needs its name at the same position.
const TQvRegistration Registration([] {
  QvRegisterEnum<TQvSOAPVersion>("uQvSOAPTypes.TQvSOAPVersion", {"soap11", "soap12"});
  QvRegisterEnum<TQvSOAPEncodingVersion>("uQvSOAPTypes.TQvSOAPEncodingVersion", {"encNone", "encSOAP", "enc2001"});
  QvRegisterEnum<TQvSOAPSchemaVersion>("uQvSOAPTypes.TQvSOAPSchemaVersion", {"schNone", "sch2001"});
  QvRegisterEnum<TQvSOAPWSSeVersion>("uQvSOAPTypes.TQvSOAPWSSeVersion", {"wsse200306", "wsseOasis200401"});
  QvRegisterEnum<TQvSOAPWSAVersion>("uQvSOAPTypes.TQvSOAPWSAVersion", {"wsa200408"});
  QvRegisterEnum<TQvSOAPWSSePasswordType>("uQvSOAPTypes.TQvSOAPWSSePasswordType",
                                          {"wssePasswordText", "wssePasswordDigest"});
  QvRegisterEnum<TQvSOAPFaultType>("uQvSOAPTypes.TQvSOAPFaultType",
                                   {"qvSftVersionMismatch", "qvSftMustUnderstand", "qvSftClient", "qvSftServer"});
  QvRegisterEnum<TQvSOAPCallType>("uQvSOAPTypes.TQvSOAPCallType", {"ctNoWait", "ctASync", "ctSync"});
  QvRegisterType<TQvXSDateTimeSerializerHelper>("uQvSOAPTypes.TQvXSDateTimeSerializerHelper")
      .Parent<TQvSerializerHelper>();
  QvRegisterType<TQvXSDateTimeDeserializerHelper>("uQvSOAPTypes.TQvXSDateTimeDeserializerHelper")
      .Parent<TQvDeserializerHelper>();
  QvRegisterSerializerHelper(ClassOf<TXSDateTime>(), QvClassRef<TQvXSDateTimeSerializerHelper>(),
                             QvClassRef<TQvXSDateTimeDeserializerHelper>());
});

}  // namespace

// The comparison is exact, so case and the trailing slash of the 1.1 namespace count. AVersion is
// left untouched when the result is false.
bool QvSOAPVersionOfNamespace(std::string_view AURI, TQvSOAPVersion& AVersion) noexcept {
  for (TQvSOAPVersion V : {soap11, soap12})
    if (AURI == SOAPEnvelopeArr[V]) {
      AVersion = V;
      return true;
    }
  return false;
}

// ---------------------------------------------------------------------------
// TQvSOAPResponse
// ---------------------------------------------------------------------------
TQvSOAPResponse::TQvSOAPResponse(TStream* ASOAPResponse, std::string_view ASOAPResponseElmName) {
  LoadFromStream(ASOAPResponse);
  FEnvelope = RootNode();
  if (!FEnvelope || !SameText(FEnvelope->LocalNameView(), "Envelope"))
    throw EQvSOAPException("The response returned by the server is not a valid SOAP response!");
  // Header, body and fault live in the envelope's own namespace; an unknown namespace is
  // taken as SOAP 1.1 but still searched as it is.
  const std::string NS = FEnvelope->GetNamespaceURI();
  FSOAPVersion = NS == SOAPEnvelopeArr[soap12] ? soap12 : soap11;
  // A header is optional and may stay nullptr, whereas the lookup of the body raises when there is
  // none.
  FHeader = FEnvelope->ElementByName(NS, "Header", coReturnNil);
  FBody = FEnvelope->ElementByName(NS, "Body", coRaise);
  // The fault is looked for before the response element, because a faulted reply need not contain
  // the expected one. FResponse then points to the fault, and ASOAPResponseElmName is not
  // examined.
  if (TQvDOMElement* Fault = FBody->ElementByName(NS, "Fault", coReturnNil)) {
    FIsFault = true;
    FResponse = Fault;
    return;
  }
  std::string_view Name = ASOAPResponseElmName;
  // Drops the prefix, which the sender may choose freely: for "m:GetResponse" the colon is at 1,
  // two characters go and "GetResponse" is searched by local name.
  if (const std::size_t Colon = Name.find(':'); Colon != std::string_view::npos) Name.remove_prefix(Colon + 1);
  FResponse = FBody->ElementByName(Name, TQvDOMSelectOptions{soLocalName});
  if (!FResponse) throw EQvDomNotFound(Format("There is no child with the localname \"%s\"!", Name));
}

TQvSOAPResponse::~TQvSOAPResponse() = default;

// Answers for the two SOAP interfaces and leaves every other IID to the DOM document. The casts
// matter because each interface is its own subobject and the address is stored as void*. The
// reference added here belongs to the caller.
HRESULT TQvSOAPResponse::QueryInterface(const TGUID& IID, void** Obj) {
  if (IID == IQvSOAPResponse::IID || IID == IQvSOAPEnvelope::IID) {
    if (!Obj) return E_INVALIDARG;
    if (IID == IQvSOAPResponse::IID) *Obj = static_cast<IQvSOAPResponse*>(this);
    else *Obj = static_cast<IQvSOAPEnvelope*>(this);
    _AddRef();
    return S_OK;
  }
  return TQvDOMDocument::QueryInterface(IID, Obj);
}

// Searches from FResponse, so on a fault the path selects among the fault's children. HasArgument
// runs the same search without soRaise and can therefore report absence without an exception.
TQvDOMElement* TQvSOAPResponse::GetArgument(std::string_view AQualifiedName) {
  return FResponse->SelectSingleElement(AQualifiedName, TQvDOMSelectOptions{soRaise, soQualifiedName});
}

bool TQvSOAPResponse::HasArgument(std::string_view AQualifiedName) {
  return FResponse->SelectSingleElement(AQualifiedName, TQvDOMSelectOptions{soQualifiedName}) != nullptr;
}

TQvSOAPResponse* QvCreateSOAPResponse(TQvSOAPResponseClass AClass, TStream* ASOAPResponse,
                                      std::string_view ASOAPResponseElmName) {
  // AClass is a plain function pointer, so a descendant's constructor runs through it; nullptr
  // selects the base response.
  if (AClass) return AClass(ASOAPResponse, ASOAPResponseElmName);
  return new TQvSOAPResponse(ASOAPResponse, ASOAPResponseElmName);
}

// ---------------------------------------------------------------------------
// TXSDateTime helpers
// ---------------------------------------------------------------------------
void TQvXSDateTimeSerializerHelper::Serialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                              const TQvTypeInfo* /*AType*/, const TValue& AValue, bool& AHandled) {
  // a property declared as a class, written as a double
  ASerializer->SerializeName(AMemberName, smtProperty, qtkClass, qtkDouble);
  const TQvTypeInfo* DT = TQvTypes::GetTypeInfo(TypeInfo<TDateTime>());
  // Testing for the base class TXSCustomDateTime accepts its other descendants too. A nil object,
  // or one of another class, gives nullptr and is written as TDateTime(0).
  auto* X = AValue.IsObject() ? dynamic_cast<TXSCustomDateTime*>(AValue.AsObject()) : nullptr;
  ASerializer->SerializeValue(AMemberName, DT, TValue::From<TDateTime>(X ? X->GetAsDateTime() : TDateTime(0)), -1);
  // Tells the serializer that the member is already written.
  AHandled = true;
}

TQvCanDeserialize TQvXSDateTimeDeserializerHelper::CanDeserialize(TQvDeserializer*, std::string&, std::string&,
                                                                  std::string&) {
  return desIgnore;
}

void TQvXSDateTimeDeserializerHelper::DeserializeValue(TQvDeserializer* ADeserializer, std::string_view,
                                                       std::string_view, std::string_view AValue, std::string_view,
                                                       bool& AHandled) {
  // The instance must already exist, as the helper fills it and creates none. A null pointer fails
  // the dynamic_cast as well and ends in EInvalidCast.
  auto* X = dynamic_cast<TXSDateTime*>(static_cast<TObject*>(ADeserializer->GetInstancePtr()));
  if (!X) throw EInvalidCast("Invalid class typecast");
  X->XSToNative(AValue);
  // Set only after the text was converted; if XSToNative raises, AHandled keeps the caller's
  // value.
  AHandled = true;
}

}  // namespace qv
