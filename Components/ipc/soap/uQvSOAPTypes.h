// The vocabulary every SOAP participant shares: the message format (envelope, header,
// body, fault), the namespace tables of the SOAP versions, encodings, XML Schema,
// WS-Security and WS-Addressing, the fault-kind tables, the enumerations the SOAP client
// takes, the interfaces of SOAP clients, requests and responses, the parsed response
// document, the SOAP exceptions, and the serializer helpers of TXSDateTime.
#pragma once

#include "Components/common/uQvDateUtils.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/System.h"
#include "Platform/soaprtl/XSBuiltIns.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qv {

class TQvSOAPClient;
class TQvSOAPResponse;

// ---------------------------------------------------------------------------
// Enumerations
// ---------------------------------------------------------------------------
enum TQvSOAPVersion : std::uint8_t { soap11, soap12 };
/// Encoding style written on a request body; encNone writes none.
enum TQvSOAPEncodingVersion : std::uint8_t { encNone, encSOAP, enc2001 };
enum TQvSOAPSchemaVersion : std::uint8_t { schNone, sch2001 };
enum TQvSOAPWSSeVersion : std::uint8_t { wsse200306, wsseOasis200401 };
enum TQvSOAPWSAVersion : std::uint8_t { wsa200408 };
enum TQvSOAPWSSePasswordType : std::uint8_t { wssePasswordText, wssePasswordDigest };
enum TQvSOAPFaultType : std::uint8_t { qvSftVersionMismatch, qvSftMustUnderstand, qvSftClient, qvSftServer };
/// How a post is meant to wait; every post is synchronous.
enum TQvSOAPCallType : std::uint8_t { ctNoWait, ctASync, ctSync };

// ---------------------------------------------------------------------------
// Namespace and fault-kind tables, indexed by the enumerations above
// ---------------------------------------------------------------------------
inline constexpr std::array<std::string_view, 2> SOAPEnvelopeArr = {
    "http://schemas.xmlsoap.org/soap/envelope/",
    "http://www.w3.org/2003/05/soap-envelope",
};
/// The SOAP 1.1 encoding is written without its trailing slash.
inline constexpr std::array<std::string_view, 3> SOAPEncodingArr = {
    "",
    "http://schemas.xmlsoap.org/soap/encoding",
    "http://www.w3.org/2001/12/soap-encoding",
};
inline constexpr std::array<std::string_view, 2> SOAPSchemaArr = {"", "http://www.w3.org/2001/XMLSchema"};
inline constexpr std::array<std::string_view, 2> SOAPSchemaInstArr = {"",
                                                                      "http://www.w3.org/2001/XMLSchema-instance"};
inline constexpr std::array<std::string_view, 2> SOAPWSSeArr = {
    "http://schemas.xmlsoap.org/ws/2003/06/secext",
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd",
};
inline constexpr std::array<std::string_view, 2> SOAPWsuArr = {
    "http://schemas.xmlsoap.org/ws/2003/06/utility",
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd",
};
/// The prefix of the password type URIs ("PasswordText", "PasswordDigest" follow).
inline constexpr std::array<std::string_view, 2> SOAPWSSeUTPArr = {
    "wsse:",
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#",
};
inline constexpr std::array<std::string_view, 1> SOAPWSAArr = {"http://schemas.xmlsoap.org/ws/2004/08/addressing"};

inline constexpr std::array<std::string_view, 4> cQvSOAPFaultCodeTypes = {"VersionMismatch", "MustUnderstand",
                                                                          "Client", "Server"};
inline constexpr std::array<std::string_view, 4> cQvSOAPFaultStringTypes = {
    "VersionMismatch Error: ", "Must Understand Error: ", "Client Error: ", "Server Error: "};

/// The SOAP version whose envelope namespace is exactly AURI; false for any other text.
[[nodiscard]] bool QvSOAPVersionOfNamespace(std::string_view AURI, TQvSOAPVersion& AVersion) noexcept;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
class EQvSOAPException : public Exception {
public:
  using Exception::Exception;
};

/// Declared for hosts; the system raises it nowhere.
class EQvSOAPClientException : public EQvSOAPException {
public:
  using EQvSOAPException::EQvSOAPException;
};

/// A fault a SOAP server returned; the message is the fault string.
class EQvSOAPServerException : public EQvSOAPException {
public:
  EQvSOAPServerException(std::string AFaultCode, std::string AFaultString, std::string AFaultActor,
                         std::string ADetail)
      : EQvSOAPException(std::move(AFaultString)),
        FaultCode(std::move(AFaultCode)),
        FaultActor(std::move(AFaultActor)),
        Detail(std::move(ADetail)) {}
  [[nodiscard]] const std::string& GetFaultString() const noexcept { return Message(); }

  std::string FaultCode;
  std::string FaultActor;
  std::string Detail;
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
/// The three parts of a SOAP message; elements belong to the message's document.
class IQvSOAPEnvelope : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{B12B9FE3-EAFC-47ED-8F2C-3F3837C941C1}");
  virtual TQvDOMElement* GetEnvelope() = 0;
  /// nullptr when the message has no header.
  virtual TQvDOMElement* GetHeader() = 0;
  virtual TQvDOMElement* GetBody() = 0;

protected:
  ~IQvSOAPEnvelope() = default;
};

class IQvSOAPResponse : public virtual IQvSOAPEnvelope {
public:
  static constexpr TGUID IID = TGUID::Parse("{CCE6CD19-0055-4E4A-B9EB-BB27AB0F1B14}");
  virtual bool GetIsFault() = 0;
  /// The response element, or the fault element of a fault.
  virtual TQvDOMElement* GetResponse() = 0;
  /// The child of the response element the qualified-name path selects; raises
  /// EQvDomNotFound when there is none.
  virtual TQvDOMElement* GetArgument(std::string_view AQualifiedName) = 0;
  virtual bool HasHeader() = 0;
  virtual bool HasArgument(std::string_view AQualifiedName) = 0;

protected:
  ~IQvSOAPResponse() = default;
};

/// Makes the response of a post: the constructor of TQvSOAPResponse or a descendant
/// (QvSOAPResponseClass<T>()); nullptr stands for TQvSOAPResponse. The caller owns the
/// new document.
using TQvSOAPResponseClass = TQvSOAPResponse* (*)(TStream* ASOAPResponse, std::string_view ASOAPResponseElmName);

/// A request document of a SOAP client.
class IQvSOAPRequest : public virtual IQvSOAPEnvelope {
public:
  static constexpr TGUID IID = TGUID::Parse("{3C87387C-5749-475A-8C90-9DBFEE66B801}");
  virtual TQvSOAPClient* GetClient() = 0;
  virtual TQvDOMElement* GetRequest() = 0;
  virtual TQvDOMElement* GetArgument(std::string_view AName) = 0;
  virtual std::string GetResponseElmName() = 0;
  virtual std::string GetContentType() = 0;
  virtual void SetContentType(std::string_view AValue) = 0;
  virtual void AddHttpHeader(std::string_view AName, std::string_view AValue) = 0;
  virtual TQvDOMElement* AddHeader(std::string_view AName, std::string_view ANamespaceURI) = 0;
  virtual void AddUsernameToken(TQvSOAPWSSeVersion AVersion, std::string_view AUserName, std::string_view APassword,
                                bool AAddTimeStamp, TQvSOAPWSSePasswordType AWssePasswordType) = 0;
  virtual void AddUsernameToken(TQvSOAPWSSeVersion AVersion, std::string_view AUserName, std::string_view APassword,
                                bool AAddTimeStamp, TQvSOAPWSSePasswordType AWssePasswordType,
                                TQvTimeZoneFormat AFormat) = 0;
  /// Returns the message id.
  virtual std::string AddAddressing(TQvSOAPWSAVersion AVersion, std::string_view AAction, std::string_view ATo,
                                    std::string_view AReplyTo) = 0;
  virtual IRef<IQvSOAPResponse> Post(TQvSOAPCallType ACallType, TQvSOAPResponseClass AResponseClass) = 0;
  virtual IRef<IQvSOAPResponse> Post(std::string_view ASOAPAction, TQvSOAPCallType ACallType,
                                     TQvSOAPResponseClass AResponseClass) = 0;

protected:
  ~IQvSOAPRequest() = default;
};

class IQvSOAPClient : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{8CEFA73F-5398-4DDF-B82B-56118E0722B1}");
  /// ANamespaces: declaration texts, each xmlns[:prefix]= and the URI between quotes.
  virtual void InitSOAPEnv(std::string_view AServiceLocation, std::string_view ASOAPNamespaceAlias,
                           std::span<const std::string> ANamespaces, TQvSOAPEncodingVersion ASOAPEncoding) = 0;
  virtual IRef<IQvSOAPRequest> CreateRequest(std::string_view AQualifiedRequestName,
                                             std::string_view AQualifiedResponseName) = 0;

protected:
  ~IQvSOAPClient() = default;
};

// ---------------------------------------------------------------------------
// The response document
// ---------------------------------------------------------------------------
/// A parsed SOAP response. Header, body and fault are found by local name in the
/// envelope's own namespace, whatever prefix the sender used; the response element by
/// its local name alone. References through IQvSOAPResponse are counted like every DOM
/// document interface: a response made with new and SetAutoDestroy(true) dies with the
/// last one.
class TQvSOAPResponse : public TQvDOMDocument, public virtual IQvSOAPResponse {
public:
  /// Loads the stream (encoding detected as every document load does) and locates the
  /// parts. ASOAPResponseElmName is the expected response element, qualified or not.
  /// Raises the DOM's parse exception for text that is not well-formed,
  /// EQvSOAPException "The response returned by the server is not a valid SOAP
  /// response!" for a root that is not an Envelope (letter case ignored), and
  /// EQvDomNotFound for a missing body or, without a fault, a missing response element.
  TQvSOAPResponse(TStream* ASOAPResponse, std::string_view ASOAPResponseElmName);
  ~TQvSOAPResponse() override;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int _AddRef() override { return TQvDOMDocument::_AddRef(); }
  int _Release() override { return TQvDOMDocument::_Release(); }

  TQvDOMElement* GetEnvelope() override { return FEnvelope; }
  TQvDOMElement* GetHeader() override { return FHeader; }
  TQvDOMElement* GetBody() override { return FBody; }
  bool GetIsFault() override { return FIsFault; }
  TQvDOMElement* GetResponse() override { return FResponse; }
  TQvDOMElement* GetArgument(std::string_view AQualifiedName) override;
  bool HasHeader() override { return FHeader != nullptr; }
  bool HasArgument(std::string_view AQualifiedName) override;

  [[nodiscard]] TQvSOAPVersion GetSOAPVersion() const noexcept { return FSOAPVersion; }

private:
  TQvSOAPVersion FSOAPVersion = soap11;
  TQvDOMElement* FEnvelope = nullptr;
  TQvDOMElement* FHeader = nullptr;
  TQvDOMElement* FBody = nullptr;
  TQvDOMElement* FResponse = nullptr;
  bool FIsFault = false;
};

/// The response class of T (a TQvSOAPResponse descendant with the same constructor).
template <class T>
TQvSOAPResponseClass QvSOAPResponseClass() {
  return [](TStream* AStream, std::string_view AName) -> TQvSOAPResponse* { return new T(AStream, AName); };
}

/// Makes a response through AClass (nullptr: TQvSOAPResponse); the caller owns it.
[[nodiscard]] TQvSOAPResponse* QvCreateSOAPResponse(TQvSOAPResponseClass AClass, TStream* ASOAPResponse,
                                                    std::string_view ASOAPResponseElmName);

// ---------------------------------------------------------------------------
// TXSDateTime in the serializers
// ---------------------------------------------------------------------------
/// Writes a TXSDateTime member as its date-time value (nil: the value 0).
class TQvXSDateTimeSerializerHelper : public TQvSerializerHelper {
public:
  void Serialize(TQvSerializer* ASerializer, std::string_view AMemberName, const TQvTypeInfo* AType,
                 const TValue& AValue, bool& AHandled) override;
};

/// Reads a TXSDateTime from its lexical form into the deserializer's instance. Raises
/// EInvalidCast when the instance is no TXSDateTime, EConvertError for bad text.
class TQvXSDateTimeDeserializerHelper : public TQvDeserializerHelper {
public:
  /// desIgnore: the helper never claims a member during the lookup.
  TQvCanDeserialize CanDeserialize(TQvDeserializer* ADeserializer, std::string& ANamespace, std::string& AName,
                                   std::string& AQualifiedTypeName) override;
  void DeserializeValue(TQvDeserializer* ADeserializer, std::string_view ANamespace, std::string_view AName,
                        std::string_view AValue, std::string_view AQualifiedTypeName, bool& AHandled) override;
};

}  // namespace qv
