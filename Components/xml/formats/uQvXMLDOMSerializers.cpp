// The document model's XML serializers and their registration.
#include "Components/xml/formats/uQvXMLDOMSerializers.h"

#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/uQvXMLStartup_Impl.h"
#include "Platform/rtl/Rtti.h"

namespace qv {

namespace {

// Hands the reading and writing of documents and elements to the document model's own save and
// load methods, so the framework's member walk is not used. The overrides fetch their object from
// FInstancePtr through InstanceOf and pass the stream on. Reading works on the root alone: a
// missing document is created first, while a missing element is an error. The static registration
// makes the classes known by name, and the unit init function then binds them to a format and a
// model type.
constexpr std::string_view cNeedsAClass = "The DOM serializers need the type information of a class";

template <class T>
T* InstanceOf(TQvCustomSerializer& S) {
  // FInstancePtr is untyped and is cast back to TObject, so whatever fills it must store a TObject
  // pointer. A null pointer or an object of another class gives nullptr, and the callers then do
  // nothing.
  Assert(S.FInstanceTypeInfo != nullptr && S.FInstanceTypeInfo->TypeKind() == qtkClass, cNeedsAClass);
  return dynamic_cast<T*>(static_cast<TObject*>(S.FInstancePtr));
}

Word CodePageOf(const TQvDOMElement& E) {
  // An element outside a document and a document whose code page is 0 both fall back to 65001,
  // which is UTF-8.
  const TQvDOMDocument* D = E.GetDOMDocument();
  return D && D->GetCodePage() ? D->GetCodePage() : Word(65001);
}

}  // namespace

void TQvXMLDocSerializer::Serialize(TStream* AStream) {
  if (TQvDOMDocument* D = InstanceOf<TQvDOMDocument>(*this)) D->SaveToStream(AStream, false, false);
}

void TQvXMLDocJSONSerializer::Serialize(TStream* AStream) {
  if (TQvDOMDocument* D = InstanceOf<TQvDOMDocument>(*this)) D->SaveToJSONStream(AStream, false, false);
}

TObject* TQvXMLDocDeserializer::CreateInstance(const TQvTypeInfo*& AType) {
  auto* D = new TQvDOMDocument;
  AType = TQvTypes::GetTypeInfo(ClassOf<TQvDOMDocument>());
  return D;
}

void TQvXMLDocDeserializer::Deserialize(TStream* AStream) {
  Assert(!FParent, "The \"Deserialize\" method may only be called on the root!");
  FStream = AStream;
  if (!FInstancePtr) {
    // CreateInstance changes its argument, so a local copy carries the type back. It must be
    // stored before InstanceOf runs, which asserts that the type is a class.
    const TQvTypeInfo* T = FInstanceTypeInfo;
    FInstancePtr = CreateInstance(T);
    FInstanceTypeInfo = T;
  }
  if (TQvDOMDocument* D = InstanceOf<TQvDOMDocument>(*this)) D->LoadFromStream(AStream);
}

void TQvDOMElementSerializer::Serialize(TStream* AStream) {
  if (TQvDOMElement* E = InstanceOf<TQvDOMElement>(*this)) E->SaveToStream(AStream, CodePageOf(*E), false);
}

TObject* TQvDOMElementDeserializer::CreateInstance(const TQvTypeInfo*&) { throw Exception("Not supported"); }

void TQvDOMElementDeserializer::Deserialize(TStream* AStream) {
  Assert(!FParent, "The \"Deserialize\" method may only be called on the root!");
  FStream = AStream;
  if (!FInstancePtr) {
    const TQvTypeInfo* T = FInstanceTypeInfo;
    // CreateInstance throws here, so FInstancePtr stays null and nothing is read from the stream.
    FInstancePtr = CreateInstance(T);
  }
  if (TQvDOMElement* E = InstanceOf<TQvDOMElement>(*this)) E->LoadFromStream(AStream, CodePageOf(*E));
}

namespace {
const TQvRegistration Registration([] {
  QvRegisterType<TQvXMLDocSerializer>("uQvXMLDOM.TQvXMLDocSerializer").Parent<TQvXMLSerializer>();
  QvRegisterType<TQvXMLDocDeserializer>("uQvXMLDOM.TQvXMLDocDeserializer").Parent<TQvXMLDeserializer>();
  QvRegisterType<TQvXMLDocJSONSerializer>("uQvXMLDOM.TQvXMLDocJSONSerializer").Parent<TQvJSONSerializer>();
  QvRegisterType<TQvDOMElementSerializer>("uQvXMLDOM.TQvDOMElementSerializer").Parent<TQvXMLSerializer>();
  QvRegisterType<TQvDOMElementDeserializer>("uQvXMLDOM.TQvDOMElementDeserializer").Parent<TQvXMLDeserializer>();
});
}  // namespace

void detail::QvXMLDOMSerializersUnitInit() {
  QvRegisterSerializer(sfXML, TypeInfo<TQvDOMDocument>(), QvClassRef<TQvXMLDocSerializer>(),
                       QvClassRef<TQvXMLDocDeserializer>());
  // The JSON format gets a writer for documents but no reader, hence the nullptr.
  QvRegisterSerializer(sfJSON, TypeInfo<TQvDOMDocument>(), QvClassRef<TQvXMLDocJSONSerializer>(), nullptr);
  QvRegisterSerializer(sfXML, TypeInfo<TQvDOMElement>(), QvClassRef<TQvDOMElementSerializer>(),
                       QvClassRef<TQvDOMElementDeserializer>());
}

}  // namespace qv
