// Describes the SOAP face of a module class as a WSDL 1.1 document: the XML Schema of
// the operations' request and response elements and of the types they use, the
// messages, the port type, one SOAP 1.1 and one SOAP 1.2 binding in document/literal
// style, and the service with its two ports. Several modules may be described into one
// document: types, schema, named types, header elements, port types and bindings are
// found before they are added.
#pragma once

#include "Components/common/uQvTypes.h"
#include "Components/ipc/uQvInvoker.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/System.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// Namespaces the definitions element declares (prefixes wsdl, soap, soap12, http, mime,
/// tm, soapenc, s; tns is the target namespace).
inline constexpr std::string_view cQvWSDLNamespace = "http://schemas.xmlsoap.org/wsdl/";
inline constexpr std::string_view cQvWSDLSOAPNamespace = "http://schemas.xmlsoap.org/wsdl/soap/";
inline constexpr std::string_view cQvWSDLSOAP12Namespace = "http://schemas.xmlsoap.org/wsdl/soap12/";
inline constexpr std::string_view cQvWSDLHTTPNamespace = "http://schemas.xmlsoap.org/wsdl/http/";
inline constexpr std::string_view cQvWSDLMIMENamespace = "http://schemas.xmlsoap.org/wsdl/mime/";
inline constexpr std::string_view cQvWSDLTextMatchingNamespace = "http://microsoft.com/wsdl/mime/textMatching/";
inline constexpr std::string_view cQvSOAPEncodingNamespace = "http://schemas.xmlsoap.org/soap/encoding/";
inline constexpr std::string_view cQvSOAPHTTPTransport = "http://schemas.xmlsoap.org/soap/http";

/// One operation of a module's SOAP face: a method, or a property read under its own
/// name (no parameters, the property's value as result).
struct TQvWSDLOperation {
  std::string Name;
  TRttiMethod* Method = nullptr;
  TRttiProperty* Property = nullptr;
  TQvInvokableMethodAccess Access = invAnonymous;
};

/// The operations the SOAP invoker accepts on the class: QvPublishedMembers for invSOAP
/// (methods, then properties read under their own name), each with its access over
/// SOAP; a second member of a name already listed (an overload) is left out, as a
/// document/literal operation has one signature.
[[nodiscard]] std::vector<TQvWSDLOperation> QvWSDLOperations(const TRttiType* AType);

/// A new document holding the empty definitions element with its declarations and the
/// target namespace; the caller frees it.
[[nodiscard]] TQvDOMDocument* QvCreateWSDLDocument(std::string_view ATargetNameSpace);

/// Fills ADocument (whose root is the definitions element) for the class: types,
/// messages, port type, the two bindings and the service with the location
/// ALocation. Raises Exception "Failed to retrieve the typeinfo for the %s.%s" /
/// "Failed to retrieve the typeinfo for %s.%s" for a published property / public field
/// without type information, and EAssertionFailed for a header attribute without class.
void GenerateWSDL(TQvDOMDocument* ADocument, TClass AModuleClass, std::string_view AModuleName,
                  std::string_view ATargetNameSpace, std::string_view ALocation);

// The steps of GenerateWSDL, exported with it.
void AddTypeInfo(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName,
                 std::string_view ATargetNameSpace);
void AddMessages(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName);
void AddOperations(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName);
void AddBindings(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName,
                 std::string_view ATargetNameSpace);
void AddService(TQvDOMDocument* ADocument, std::string_view AModuleName, std::string_view ALocation);
void AddMessage(TQvDOMDocument* ADocument, std::string_view AModuleName, std::string_view AMethodName);
void AddOperation(TQvDOMElement* APortType, std::string_view AModuleName, std::string_view AMethodName);
void AddBindingOp(TQvDOMElement* ABinding, std::string_view APrefix, std::string_view AModuleName,
                  const TQvWSDLOperation& AOperation);
/// The named-type rule: declares the type under ATypeName in the schema once (an empty
/// name declares it anonymously inside AContainer) and answers the declaration.
TQvDOMElement* AddSOAPType(TQvDOMElement* ASchema, TQvDOMElement* AContainer, std::string_view ATypeName,
                           const TQvTypeInfo* AType);
/// The member rule: appends an element for a member of the type to AContainer.
TQvDOMElement* AddSOAPTypeElement(TQvDOMElement* ASchema, TQvDOMElement* AContainer, std::string_view AMemberName,
                                  const TQvTypeInfo* AType);
/// Gives AElement its type and answers the complex type it declared or found, or nullptr.
TQvDOMElement* AddSOAPTypeAttrib(TQvDOMElement* ASchema, TQvDOMElement* AElement, const TQvTypeInfo* AType);

}  // namespace qv
