// The SOAP entry of the application server: the WSDL of a module (or of all modules),
// the schemas the host stores as resources, and SOAP 1.1 and 1.2 calls run by the
// module's SOAP invoker.
#include "Components/ipc/appserver/uQvAppServer.h"
#include "Components/ipc/appserver/uQvAppServerFiles.h"

#include "Components/common/uQvResources.h"
#include "Components/ipc/soap/uQvSOAPInvoker.h"
#include "Components/ipc/soap/uQvSOAPServer.h"
#include "Components/ipc/soap/uQvWSDLGenerator.h"
#include "Components/network/server/uQvHTTPH.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <memory>

namespace qv {

namespace {

using TDoc = std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)>;
// Documents are released through Free, so the deleter calls that instead of delete. The
// captureless lambda converts to the function pointer TDoc expects.
TDoc Owned(TQvDOMDocument* D) { return TDoc(D, [](TQvDOMDocument* X) { X->Free(); }); }

// The getter on the request is a callback that may be unset. A null request or an unset callback
// gives an empty string, which callers treat like a missing header.
std::string HeaderOf(PQvHTTPServerRequest ARequest, THTTP_HEADER_ID AKnownId) {
  return ARequest && ARequest->GetKnownHeaderValue ? std::string(ARequest->GetKnownHeaderValue(AKnownId))
                                                    : std::string();
}

std::string UnknownHeaderOf(PQvHTTPServerRequest ARequest, std::string_view AName) {
  return ARequest && ARequest->GetUnknownHeaderValue ? std::string(ARequest->GetUnknownHeaderValue(AName))
                                                      : std::string();
}

// Orders.asmx, Orders/x and Orders?y all name the module Orders.
std::string ModuleNameOf(std::string_view AModulePath) {
  for (char C : {'.', '/', '?'})
    if (const std::size_t P = AModulePath.find(C); P != std::string_view::npos) return std::string(AModulePath.substr(0, P));
  return std::string(AModulePath);
}

/// The module named AName: the server's own module AOwn first (with two servers each
/// answers for itself; AName becomes its own spelling), else a registered one; nullptr
/// when there is none.
TQvAppServerCustomModule* ServedModule(TQvAppServerCustomModule* AOwn, std::string& AName) {
  if (AOwn->IsModule(AName)) {
    AName = AOwn->GetModuleName();
    return AOwn;
  }
  TQvAppServerCustomModule* M = nullptr;
  return RegisteredModules()->FindModule(AName, M) ? M : nullptr;
}

// Serialises the document as UTF-8 (code page 65001) into memory and rewinds it, since the stream
// stands at its end after writing. The response then takes the stream over: release gives up
// ownership here and SetReleaseContent makes the response free it.
void AnswerDocument(TQvHTTPServerResponse* AResponse, const TQvDOMDocument* ADocument) {
  auto Out = std::make_unique<TQvMemoryStream>();
  ADocument->SaveToStream(Out.get(), Word(65001), false, false);
  Out->SetPosition(0);
  AResponse->SetResponseStream(Out.release());
  AResponse->SetReleaseContent(true);
}

}  // namespace

// Returns a copy made under the lock, so the caller can go on using it while another thread sets a
// new value.
std::string TQvAppServer::GetExternalURL() const {
  std::lock_guard G(FSettingsLock);
  return FExternalURL;
}

void TQvAppServer::SetExternalURL(std::string_view AValue) {
  std::lock_guard G(FSettingsLock);
  FExternalURL = AValue;
}

// Answers in one of three ways, tested in this order: a WSDL query, a document ending in .xsd, and
// otherwise a SOAP call. The first two return early, so the envelope is built only for calls.
void TQvAppServer::HTTPServerSOAPResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                                          TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                                          std::string_view AModulePath) {
  (void)ASession, (void)AQueryParams;
  const std::string ContentType = HeaderOf(ARequest, HttpHeaderContentType);
  const TQvSOAPVersion Version = QvSOAPVersionOfContentType(ContentType);
  // set before any work that can fail: the error document follows it
  AResponse->SetStatusCode(200);
  AResponse->SetContentType(std::string(QvSOAPContentType(Version)));
  std::string ModuleName = ModuleNameOf(AModulePath);
  const TQvURLData& Url = ARequest->UrlData;
  const std::string& Query = Url.QueryString;
  // documents need credentials unless a session or the host's permission handler allows
  const TQvAppServerPermission DocPermission =
      Session() || ARequest->AuthenticationType != authNone ? permOK : permUnauthorized;
  // The local list hides the member function of the same name, hence the explicit this-> in the
  // loop.
  std::vector<std::string> Bindings;
  for (int I = 0; I < this->Bindings()->Count(); ++I) Bindings.push_back(this->Bindings()->Get(I));
  const std::string External = GetExternalURL();
  const std::string Host = HeaderOf(ARequest, HttpHeaderHost);

  // The first four letters choose this branch and the whole query must then match. "wsdl" is
  // served, while "wsdl2" gets a 404 here instead of being run as a SOAP call.
  if (Query.size() >= 4 && AsciiSameText(std::string_view(Query).substr(0, 4), "WSDL")) {
    AResponse->SetContentType("text/xml; charset=utf-8");
    if (!AsciiSameText(Query, "WSDL")) {
      AResponse->SetStatusCode(404);
      AResponse->SetStatusDescription(Format("The requested file \"%s\" does not exist!", Query));
      AResponse->SetResponseText("");
      return;
    }
    // No result is tested, so a refusal has to leave by an exception. The check comes before the
    // lookup and before any document is built.
    DoCheckPermission(reqWSDL, DocPermission, ARequest, AResponse);
    TQvAppServerCustomModule* Module = ServedModule(FAppServerModule, ModuleName);
    if (!Module) {
      AResponse->SetStatusCode(404);
      AResponse->SetStatusDescription(
          Format("The requested module \"%s\" does not exist or is not loaded!", ModuleName));
      AResponse->SetResponseText("");
      if (Log()) Log()->Warn(Format("Module \"%s\" not found!", ModuleName));
      return;
    }
    const std::string TNS = GetTargetNameSpace();
    TDoc W = Owned(QvCreateWSDLDocument(TNS));
    // A registered module is described alone, at the path of the request. The server's own module
    // stands for the whole server and lists the registered ones.
    if (Module != FAppServerModule) {
      GenerateWSDL(W.get(), Module->GetInstance()->ClassType(), ModuleName, TNS,
                   QvSOAPServiceLocation(External, Host, ARequest->Secure, Bindings, Url.FilePath));
    } else {
      // every registered module, each under its own address
      const std::size_t Soap = Url.FilePath.find("/soap/");
      // Keeps what precedes "/soap/": for "/app/soap/Main" the position is 4, which leaves "/app"
      // and gives "/app/soap/". A path without that part gives plain "/soap/".
      const std::string Base = Url.FilePath.substr(0, Soap == std::string::npos ? 0 : Soap) + "/soap/";
      for (const std::string& Name : RegisteredModules()->ModuleNames()) {
        TQvAppServerCustomModule* M = RegisteredModules()->FindModule(Name);
        // The description is generated from the class of the instance, so a name without a module
        // or an instance is passed over.
        if (!M || !M->GetInstance()) continue;
        GenerateWSDL(W.get(), M->GetInstance()->ClassType(), Name, TNS,
                     QvSOAPServiceLocation(External, Host, ARequest->Secure, Bindings, Base + Name + GetExtension()));
        if (!QvHasResource(Name + "WSDL")) continue;
        // Exactly one slash separates the two parts: "urn:demo" and "urn:demo/" both give
        // "urn:demo/Orders" for the module Orders.
        const std::string NS = TNS.ends_with("/") ? TNS + Name : TNS + "/" + Name;
        TQvDOMElement* Schema = W->SelectSingleElement(
            "/definitions/types/schema", TQvDOMSelectOptions{soRaise, soLocalName, soCaseInsensitive});
        // XML Schema wants imports ahead of the declarations, so the element goes in first. Its
        // relative location, such as Orders.xsd, leads a client back to the .xsd branch below.
        TQvDOMElement* Import = Schema->InsertElement("s:import", rdpFirst, nullptr);
        Import->SetAttribute("namespace", NS);
        Import->SetAttribute("schemaLocation", Name + ".xsd");
        W->RootNode()->SetAttribute("xmlns:" + Name, NS);
      }
    }
    AResponse->SetStatusCode(200);
    AResponse->SetStatusDescription("OK");
    AnswerDocument(AResponse, W.get());
    return;
  }

  // The length test comes first because the subtraction is unsigned and would wrap for a name
  // shorter than four characters.
  if (Url.Document.size() >= 4 && AsciiSameText(std::string_view(Url.Document).substr(Url.Document.size() - 4), ".xsd")) {
    AResponse->SetContentType("text/xml; charset=utf-8");
    TQvAppServerCustomModule* Module = FindModuleFor(ModuleName);
    // the schemas follow the description's access rule
    DoCheckPermission(reqWSDL, DocPermission, ARequest, AResponse);
    AResponse->SetStatusCode(200);
    AResponse->SetStatusDescription("OK");
    // The same resource name, module name plus "WSDL", decides in the branch above whether a
    // schema import is written.
    AResponse->SetResponseText(GetStringResource(Module->GetModuleHandle(), Module->GetModuleName() + "WSDL", 65001));
    return;
  }

  TDoc Answer = Owned(QvCreateSOAPEnvelope(Version));
  TQvDOMElement* Body = QvSOAPEnvelopeBody(Answer.get());
  // Two kinds of failure are kept apart: an EQvHTTPException passes through to the caller as an
  // HTTP error, while other exceptions derived from Exception become a SOAP fault inside the
  // envelope.
  try {
    TQvAppServerCustomModule* Module = FindModuleFor(ModuleName);
    if (ARequest->HttpVerb != HttpVerbPOST)
      throw EQvHTTPException("SOAP Calls must be executed via a HTTP POST command!!", 405);
    // These are substring tests, so parameters after the type, as in "text/xml; charset=utf-8", do
    // no harm.
    if (ContentType.find("text/xml") == std::string::npos && ContentType.find("soap+xml") == std::string::npos)
      throw EQvHTTPException("The contenttype of a SOAP call must either be \"text/xml\" or contain \"soap+xml\"!",
                             400);
    IRef<IQvBodyContent> Content;
    // Request stays null when there is no body, so it is tested before each use in this method. It
    // is handed to the module as it is.
    TStream* Request = ARequest->GetBody && ARequest->GetBody(Content) && Content ? Content->AsStream(true) : nullptr;
    // refused before anything reads it
    if (Request && Request->GetSize() > QvSOAPMaxRequestSize)
      RaiseFmt<Exception>("The SOAP request is larger than %d bytes!", QvSOAPMaxRequestSize);
    std::string Action = QvSOAPActionOf(ContentType, UnknownHeaderOf(ARequest, "SOAPAction"));
    if (Action.empty() && Version == soap12 && Request) {
      // SOAP 1.2 makes the action optional: the body's element names the operation
      Action = QvSOAPBodyElementName(QvStreamToAnsiString(Request, true, false));
      // Reading the element name used up the stream. Without the rewind the invoker would start at
      // its end.
      Request->SetPosition(0);
      const std::string Prefix = Module->GetModuleName() + "_";
      // With the module Orders, "Orders_GetList" becomes "GetList". The name must be longer than
      // the prefix, so the cut never leaves it empty.
      if (Action.size() > Prefix.size() && AsciiSameText(std::string_view(Action).substr(0, Prefix.size()), Prefix))
        Action.erase(0, Prefix.size());
    }
    // An action may name its module: "Orders/GetList" runs GetList on Orders. If no such module is
    // served, the one from the path stays, and the part up to the first slash is removed all the
    // same.
    if (const std::size_t Slash = Action.find('/'); Slash != std::string::npos) {
      std::string Named = Action.substr(0, Slash);
      if (TQvAppServerCustomModule* Other = ServedModule(FAppServerModule, Named)) {
        Module = Other;
        ModuleName = Named;
      }
      Action.erase(0, Slash + 1);
    }
    // Tested after the cuts, so an action of just "Orders/" is refused as well.
    if (Action.empty()) throw EQvHTTPException("No SOAPAction provided", 400);
    // The element exists before the call because the invoker writes its results into it. Orders
    // and GetList give "Orders_GetListResponse".
    TQvDOMElement* ResponseElm = Body->AddElement(ModuleName + "_" + Action + "Response");
    ResponseElm->SetAttribute("xmlns", GetTargetNameSpace());
    // Receives the version the invoker reports. The envelope was already built for Version and is
    // not changed by it.
    TQvSOAPVersion Read = Version;
    Module->ExecuteSOAPMethod(this, ARequest, Action, Request, ResponseElm, Read);
  } catch (const EQvHTTPException&) {
    throw;
  } catch (const Exception& E) {
    // an application failure is a fault of the service, with the status the bindings give
    QvSOAPSetFault(Body, Version, sfpReceiver, E.ClassName(), E.Message(), "", "");
    // Replaces the 200 set at the start. The fault then leaves through the same AnswerDocument
    // call as a normal result.
    AResponse->SetStatusCode(QvSOAPFaultStatus(Version, sfpReceiver));
    AResponse->SetStatusDescription("Internal Server Error");
  }
  AnswerDocument(AResponse, Answer.get());
}

// Hands Run two steps that share one invoker, the first binding it to the request and the response
// element, the second making the call. Both capture by reference, so the invoker has to outlive
// Run. The call returns no stream because its result goes into AResponseElm.
void TQvAppServerCustomModule::ExecuteSOAPMethod(TQvAppServer* ASender, PQvHTTPServerRequest AServerRequest,
                                                 const std::string& AMethodName, TStream* ARequest,
                                                 TQvDOMElement* AResponseElm, TQvSOAPVersion& AVersion) {
  TQvSOAPInvoker Invoker(ASender, GetInstance(), GetModuleName());
  std::unique_ptr<TStream> None(Run(
      ASender, AServerRequest, AMethodName, reqSOAP, &Invoker,
      [&](std::string&) { Invoker.Initialize(AMethodName, ARequest, AResponseElm); },
      [&]() -> TStream* {
        (void)Invoker.Invoke();
        return nullptr;
      }));
  // Read after Run, once the invoker has been through the request.
  AVersion = Invoker.GetSOAPVersion();
}

}  // namespace qv
