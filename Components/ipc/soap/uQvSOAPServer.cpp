/*
 * Handles the protocol side of a SOAP call: reads version and action from HTTP header values,
 * peeks at the request's first body element, builds the response envelope, writes faults and works
 * out the address to announce. The functions share no state, so the caller carries the
 * TQvSOAPVersion from one to the next. The same version has to reach envelope and fault, because
 * it decides both the namespace bound to the soap prefix and the fault's layout.
 * QvSOAPFaultDocument shows the order: create the envelope, fetch its body, set the fault, take
 * the text.
 */
#include "Components/ipc/soap/uQvSOAPServer.h"

#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

namespace {

constexpr std::string_view cXSI = "http://www.w3.org/2001/XMLSchema-instance";
constexpr std::string_view cXSD = "http://www.w3.org/2001/XMLSchema";

std::string Lower(std::string_view A) {
  std::string R(A);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

// Letters, digits, dot and hyphen make up names and IPv4 addresses; colon and brackets admit a
// port and IPv6 literals. A slash, space, quote or angle bracket disqualifies the text.
bool IsHostChar(char C) {
  return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9') || C == '.' || C == '-' ||
         C == ':' || C == '[' || C == ']';
}

struct TParsedURL {
  std::string Scheme, Host, Port;
};

// scheme://host[:port]/... of a binding or a Host header (without scheme).
TParsedURL ParseBinding(std::string_view AURL) {
  TParsedURL R;
  const std::size_t S = AURL.find("://");
  // Text without "://" comes back with all fields empty; callers recognise an unusable binding by
  // its empty Scheme.
  if (S == std::string_view::npos) return R;
  R.Scheme = Lower(AURL.substr(0, S));
  std::string_view Rest = AURL.substr(S + 3);
  Rest = Rest.substr(0, Rest.find('/'));
  const std::size_t Close = Rest.rfind(']');
  const std::size_t Colon = Rest.rfind(':');
  if (Colon != std::string_view::npos && (Close == std::string_view::npos || Colon > Close)) {
    R.Host = Lower(Rest.substr(0, Colon));
    R.Port = std::string(Rest.substr(Colon + 1));
  } else {
    R.Host = Lower(Rest);
  }
  if (R.Port.empty()) R.Port = R.Scheme == "https" ? "443" : "80";
  return R;
}

}  // namespace

TQvSOAPVersion QvSOAPVersionOfContentType(std::string_view AContentType) noexcept {
  // 20 is the length of "application/soap+xml". Adding it to I, rather than subtracting it from
  // the size, keeps the unsigned arithmetic from wrapping on shorter text.
  for (std::size_t I = 0; I + 20 <= AContentType.size(); ++I)
    if (AsciiSameText(AContentType.substr(I, 20), "application/soap+xml")) return soap12;
  return soap11;
}

std::string_view QvSOAPContentType(TQvSOAPVersion AVersion) noexcept {
  return AVersion == soap12 ? "application/soap+xml; charset=utf-8" : "text/xml; charset=utf-8";
}

std::string QvSOAPActionOf(std::string_view AContentType, std::string_view ASOAPActionHeader) {
  // the content type's parameter, as SOAP 1.2 carries the action
  const std::string Type = Lower(AContentType);
  // The search runs on the lowered copy, which has the same length as the original, so its offsets
  // also fit AContentType. In application/soap+xml; action="urn:Get" the match is at 22, the
  // opening quote at 29 and the closing one at 37, which yields "urn:Get" in its original case. A
  // match not followed by an equals sign and a quote is passed over.
  for (std::size_t P = Type.find("action"); P != std::string::npos; P = Type.find("action", P + 1)) {
    std::size_t Q = P + 6;
    while (Q < Type.size() && Type[Q] == ' ') ++Q;
    if (Q >= Type.size() || Type[Q] != '=') continue;
    ++Q;
    while (Q < Type.size() && Type[Q] == ' ') ++Q;
    if (Q >= Type.size() || Type[Q] != '"') continue;
    const std::size_t End = Type.find('"', Q + 1);
    // Without a closing quote the parameter is dropped and the SOAPAction header decides.
    if (End == std::string::npos) break;
    return std::string(AContentType.substr(Q + 1, End - Q - 1));
  }
  std::string_view A = ASOAPActionHeader;
  while (!A.empty() && A.front() == ' ') A.remove_prefix(1);
  while (!A.empty() && A.back() == ' ') A.remove_suffix(1);
  // The size test keeps a lone quote character from counting as both the opening and the closing
  // one.
  if (A.size() >= 2 && A.front() == '"' && A.back() == '"') A = A.substr(1, A.size() - 2);
  return std::string(A);
}

std::string QvSOAPBodyElementName(std::string_view AEnvelope) {
  // The document is released through Free(), hence the custom deleter; it covers every return
  // below.
  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> D(nullptr, [](TQvDOMDocument* X) { X->Free(); });
  try {
    D.reset(TQvDOMDocument::CreateFromXML(AEnvelope));
  } catch (const Exception&) {
    return {};
  }
  TQvDOMElement* Root = D->RootNode();
  if (!Root) return {};
  // Takes the first child of the root whose local name is Body, ignoring case and namespace. An
  // empty Body ends the search with "".
  for (TQvDOMElement* E = Root->FirstElement(); E; E = E->NextElement())
    if (SameText(E->LocalNameView(), "Body"))
      return E->FirstElement() ? std::string(E->FirstElement()->LocalNameView()) : std::string();
  return {};
}

TQvDOMDocument* QvCreateSOAPEnvelope(TQvSOAPVersion AVersion) {
  auto* D = new TQvDOMDocument;
  try {
    D->SetProcessingInstruction("xml", "version=\"1.0\" encoding=\"utf-8\"");
    TQvDOMElement* E = D->CreateRootNode("soap:Envelope");
    E->SetAttribute("xmlns:xsi", cXSI);
    E->SetAttribute("xmlns:xsd", cXSD);
    // The version shows only here: the prefix stays "soap" and the namespace behind it changes, so
    // code that adds soap: elements needs no case for it.
    E->SetAttribute("xmlns:soap", SOAPEnvelopeArr[AVersion]);
    E->AddElement("soap:Body");
  } catch (...) {
    // D is a plain pointer until it is handed to the caller, so a failure while building has to
    // free it here.
    D->Free();
    throw;
  }
  return D;
}

// Relies on Body being the root's first element, as QvCreateSOAPEnvelope leaves it; an element
// inserted before it would be returned instead.
TQvDOMElement* QvSOAPEnvelopeBody(TQvDOMDocument* AEnvelope) { return AEnvelope->RootNode()->FirstElement(); }

// ABody must lie in an envelope that binds the soap prefix to the namespace of AVersion, since the
// fault elements are written with that prefix. Earlier content is removed first, so a partly
// written result does not stay beside the fault.
void QvSOAPSetFault(TQvDOMElement* ABody, TQvSOAPVersion AVersion, TQvSOAPFaultParty AParty,
                    std::string_view AFaultCode, std::string_view AMessage, std::string_view AActor,
                    std::string_view AErrorCode) {
  while (TQvDOMNode* C = ABody->FirstChild()) ABody->RemoveChild(C);
  TQvDOMElement* F = ABody->AddElement("soap:Fault");
  auto Detail = [&](std::string_view AName) {
    // The detail block depends on the error code alone; without one, the message appears only in
    // the reason or fault string.
    if (AErrorCode.empty()) return;
    TQvDOMElement* D = F->AddElement(AName)->AddElement("faultdetails");
    D->AddElement("errorcode")->SetNodeValue(AErrorCode);
    D->AddElement("message")->SetNodeValue(AMessage);
  };
  // SOAP 1.2 derives its code from AParty; AFaultCode is used only in the 1.1 branch below.
  if (AVersion == soap12) {
    F->AddElement("soap:Code")
        ->AddElement("soap:Value")
        ->SetNodeValue(AParty == sfpSender ? "soap:Sender" : "soap:Receiver");
    TQvDOMElement* T = F->AddElement("soap:Reason")->AddElement("soap:Text");
    T->SetAttribute("xml:lang", "en");
    T->SetNodeValue(AMessage);
    if (!AActor.empty()) F->AddElement("soap:Role")->SetNodeValue(AActor);
    Detail("soap:Detail");
    return;
  }
  // the children of a 1.1 fault are unqualified
  std::string Code(AFaultCode);
  if (Code.empty()) Code = AParty == sfpSender ? "soap:Client" : "soap:Server";
  F->AddElement("faultcode")->SetNodeValue(Code);
  F->AddElement("faultstring")->SetNodeValue(AMessage);
  if (!AActor.empty()) F->AddElement("faultactor")->SetNodeValue(AActor);
  Detail("detail");
}

std::string QvSOAPFaultDocument(TQvSOAPVersion AVersion, TQvSOAPFaultParty AParty, std::string_view AFaultCode,
                                std::string_view AMessage, std::string_view AActor, std::string_view AErrorCode) {
  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> D(QvCreateSOAPEnvelope(AVersion),
                                                              [](TQvDOMDocument* X) { X->Free(); });
  QvSOAPSetFault(QvSOAPEnvelopeBody(D.get()), AVersion, AParty, AFaultCode, AMessage, AActor, AErrorCode);
  // GetXML returns before D frees the document, so the caller gets text that no longer depends on
  // it.
  return D->GetXML();
}

int QvSOAPFaultStatus(TQvSOAPVersion AVersion, TQvSOAPFaultParty AParty) noexcept {
  return AVersion == soap12 && AParty == sfpSender ? 400 : 500;
}

// This does not invert QvSOAPFaultStatus: a SOAP 1.1 sender fault is sent as 500, which reads back
// here as sfpReceiver.
TQvSOAPFaultParty QvSOAPFaultPartyOfStatus(int AStatus) noexcept {
  return AStatus >= 400 && AStatus < 500 ? sfpSender : sfpReceiver;
}

std::string QvSOAPServiceLocation(std::string_view AExternalURL, std::string_view AHostHeader, bool ASecure,
                                  const std::vector<std::string>& ABindings, std::string_view APath) {
  if (!AExternalURL.empty()) {
    std::string_view U = AExternalURL;
    while (!U.empty() && U.back() == '/') U.remove_suffix(1);
    return std::string(U) + std::string(APath);
  }
  const std::string Scheme = ASecure ? "https" : "http";
  // the Host header is the client's text: used only when it is a plain host a binding
  // serves, so that no other text reaches the description
  bool Plain = !AHostHeader.empty() && AHostHeader.size() <= 255;
  // One character outside the set makes Plain false for good.
  for (char C : AHostHeader) Plain = Plain && IsHostChar(C);
  if (Plain) {
    const TParsedURL H = ParseBinding(Scheme + "://" + std::string(AHostHeader) + "/");
    for (const std::string& B : ABindings) {
      const TParsedURL P = ParseBinding(B);
      if (P.Scheme != Scheme || P.Port != H.Port) continue;
      if (P.Host == "+" || P.Host == "*" || P.Host == H.Host) return Scheme + "://" + std::string(AHostHeader) + std::string(APath);
    }
  }
  // a binding of the request's scheme first, then any
  for (bool SameScheme : {true, false})
    for (const std::string& B : ABindings) {
      const TParsedURL P = ParseBinding(B);
      if (P.Scheme.empty() || (SameScheme && P.Scheme != Scheme)) continue;
      const std::string Host = P.Host == "+" || P.Host == "*" ? std::string("localhost") : P.Host;
      return P.Scheme + "://" + Host + ":" + P.Port + std::string(APath);
    }
  // Reached only when no binding has a scheme, for example when the list is empty.
  return Scheme + "://localhost" + std::string(APath);
}

}  // namespace qv
