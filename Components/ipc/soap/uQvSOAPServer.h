// The SOAP side of the application server's SOAP entry, independent of the server
// component: which SOAP version and action a request carries, the response envelope and
// its faults in SOAP 1.1 and 1.2, the HTTP status and content type of a fault, and the
// service address a description announces.
#pragma once

#include "Components/ipc/soap/uQvSOAPTypes.h"
#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/Streams.h"

#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// soap12 for the SOAP 1.2 content type (application/soap+xml), else soap11.
[[nodiscard]] TQvSOAPVersion QvSOAPVersionOfContentType(std::string_view AContentType) noexcept;
/// "text/xml; charset=utf-8" or "application/soap+xml; charset=utf-8".
[[nodiscard]] std::string_view QvSOAPContentType(TQvSOAPVersion AVersion) noexcept;

/// The action of a request: the action parameter of the content type (action="..."),
/// else the SOAPAction header without its enclosing double quotes.
[[nodiscard]] std::string QvSOAPActionOf(std::string_view AContentType, std::string_view ASOAPActionHeader);
/// The local name of the first element inside the envelope's Body, or "" when the text
/// has none (it is not read further; the invoker checks the envelope).
[[nodiscard]] std::string QvSOAPBodyElementName(std::string_view AEnvelope);

/// A new response envelope of the version (soap:Envelope declaring xsi, xsd and soap,
/// holding one empty soap:Body); the caller frees it.
[[nodiscard]] TQvDOMDocument* QvCreateSOAPEnvelope(TQvSOAPVersion AVersion);
/// The Body element of an envelope made by QvCreateSOAPEnvelope.
[[nodiscard]] TQvDOMElement* QvSOAPEnvelopeBody(TQvDOMDocument* AEnvelope);

/// Who a fault blames: the request (Sender, 1.1 "Client") or the service (Receiver,
/// 1.1 "Server").
enum TQvSOAPFaultParty : std::uint8_t { sfpSender, sfpReceiver };

/// Replaces the body's content by a fault. SOAP 1.1: faultcode AFaultCode (the prefixed
/// standard code when empty), faultstring, faultActor when given, and detail/faultdetails
/// with errorcode and message. SOAP 1.2: Code/Value (env:Sender or env:Receiver),
/// Reason/Text (xml:lang "en"), Role when an actor is given, and the same Detail.
void QvSOAPSetFault(TQvDOMElement* ABody, TQvSOAPVersion AVersion, TQvSOAPFaultParty AParty,
                    std::string_view AFaultCode, std::string_view AMessage, std::string_view AActor,
                    std::string_view AErrorCode);
/// The text of a whole fault envelope (for error documents).
[[nodiscard]] std::string QvSOAPFaultDocument(TQvSOAPVersion AVersion, TQvSOAPFaultParty AParty,
                                              std::string_view AFaultCode, std::string_view AMessage,
                                              std::string_view AActor, std::string_view AErrorCode);
/// The HTTP status the SOAP bindings give a fault: 400 for a SOAP 1.2 Sender fault,
/// else 500.
[[nodiscard]] int QvSOAPFaultStatus(TQvSOAPVersion AVersion, TQvSOAPFaultParty AParty) noexcept;
/// The party an HTTP status blames: 4xx the sender, anything else the receiver.
[[nodiscard]] TQvSOAPFaultParty QvSOAPFaultPartyOfStatus(int AStatus) noexcept;

/// The address a description announces for a request. With AExternalURL (a setting, for
/// a server behind a proxy) that URL, its trailing "/" dropped, followed by APath.
/// Otherwise the request's Host header when it is a plain host[:port] that one of the
/// bindings (URL prefixes such as "http://+:8080/") serves: the binding's scheme, the
/// Host and APath; else the first binding of the request's scheme (else of any) with
/// its host (a wildcard host as "localhost") and port, followed by APath. APath is the request's path without query.
[[nodiscard]] std::string QvSOAPServiceLocation(std::string_view AExternalURL, std::string_view AHostHeader,
                                                bool ASecure, const std::vector<std::string>& ABindings,
                                                std::string_view APath);

}  // namespace qv
