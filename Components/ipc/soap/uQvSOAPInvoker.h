// The SOAP invoker: reads a request envelope (Envelope, optional Header, Body, method
// element, one element per argument) into a web method's arguments and header object,
// invokes it and appends the result and the var and out parameters to the
// method-response element that the server prepared in the response envelope.
#pragma once

#include "Components/ipc/soap/uQvSOAPTypes.h"
#include "Components/ipc/uQvInvoker.h"
#include "Components/ipc/uQvJSONInvoker.h"
#include "Components/xml/dom/uQvXMLDOM.h"

#include <cstdint>
#include <string_view>

namespace qv {

/// How far the reader has come in the envelope.
enum TQvSOAPElementType : std::uint8_t { elmUnknown, elmEnvelope, elmHeader, elmBody, elmMethodName, elmArgument };

/// Largest request envelope the invoker reads, in bytes (16 MiB); a larger one is
/// refused before it is parsed. Set by the host before it starts a server.
extern Int64 QvSOAPMaxRequestSize;

class TQvSOAPInvoker;

/// Reads a SOAP request into the invoker's arguments. The envelope's namespace must be
/// exactly the SOAP 1.1 or the SOAP 1.2 envelope namespace; the method element is named
/// by the method or by module name + "_" + method (ASCII case ignored); argument
/// elements may come in any order and select parameters by local name. A Header fills
/// the call's header object. Objects the reading makes go into the invoker's
/// CreatedObjects.
///
/// Raises Exception "The specified SOAP Request is not a valid request (missing and/or
/// incorrect namespace detected)!", "The specified SOAP Request is not a valid
/// request!\r\nThe "%s" element was expected, but the "%s" element was found.", "There
/// is no argument with the name "%s"!", "Document type declarations are not accepted in
/// a SOAP request!" and what the argument conversions raise.
class TQvSOAPDeserializer : public TQvXMLInvokerDeserializer {
public:
  explicit TQvSOAPDeserializer(TQvSOAPInvoker* AInvoker);

  void StartDTD() override;
  void IgnorableWhitespace(std::string_view AText) override;

  [[nodiscard]] TQvSOAPElementType GetElmType() const noexcept { return ElmType; }
  /// The version of the envelope read (soap11 until the envelope starts).
  [[nodiscard]] TQvSOAPVersion GetSOAPVersion() const noexcept { return FVersion; }

  TQvSOAPInvoker* SOAPInvoker;  // not owned
  TQvSOAPElementType ElmType = elmUnknown;

protected:
  void StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override;
  void Characters(std::string_view AText) override;
  void EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) override;

private:
  void Expect(std::string_view AURI, std::string_view ALocalName, std::string_view AExpected);
  TQvSOAPVersion FVersion = soap11;
};

/// Serves one SOAP call; transport invSOAP.
class TQvSOAPInvoker : public TQvInvoker {
public:
  TQvSOAPInvoker(TObject* AAppServer, TObject* AModule, std::string_view AModuleName);

  [[nodiscard]] TQvInvokableMethodType GetInvokeType() const override { return invSOAP; }

  using TQvInvoker::Initialize;
  /// Resolves and prepares the call as the base does; for a method, reads the request
  /// envelope from the stream's position (nothing when it is at the end). AResponseElm
  /// receives the answer (not owned). Raises Exception "The SOAP request is larger than
  /// %d bytes!" above QvSOAPMaxRequestSize, and what the reader raises.
  void Initialize(std::string_view AMethodName, TStream* ARequest, TQvDOMElement* AResponseElm);

  [[nodiscard]] TQvDOMElement* GetResponseElm() const noexcept { return FResponseElm; }
  /// The SOAP version of the request envelope (soap11 when none was read).
  [[nodiscard]] TQvSOAPVersion GetSOAPVersion() const noexcept { return FSOAPVersion; }

  /// Writes one value into an element: numbers, Booleans and enumeration names, dates
  /// in their XML Schema form and escaped text as the element's text; QvXMLString
  /// values as markup; streams as Base64; objects, records, dynamic arrays and
  /// serializable interfaces as their XML serialization without root. Raises
  /// "Only IQvSerializable interfaces can be used as function AValues for WebMethods!"
  /// and "The "%s" type may not be used as a function AValue type of a WebMethod!".
  static void WriteValue(TQvDOMElement* AElement, const TValue& AValue);

protected:
  /// Runs the call, then appends name + "Result" (when the result has a type) and one
  /// element per var or out parameter, in parameter order, to the response element.
  TValue _Invoke() override;

private:
  TQvDOMElement* FResponseElm = nullptr;  // not owned
  TQvSOAPVersion FSOAPVersion = soap11;
};

}  // namespace qv
