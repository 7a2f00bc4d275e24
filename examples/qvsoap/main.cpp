// qvsoap: calls one SOAP operation with the SOAP client.
//
//   qvsoap URL ACTION [--user U:P [--digest] [--allow-clear]] [--soap12] [--header XML] < BODY.xml
//
// Wraps the request element read from standard input in an envelope (SOAP 1.1, or 1.2
// with --soap12, whose action goes into the "action" parameter of application/soap+xml
// instead of a SOAPAction header), adds the header block given with --header and, with
// --user, a WS-Security UsernameToken with a Timestamp: PasswordDigest with --digest,
// else PasswordText, which is refused over plain http unless --allow-clear. Posts it and
// prints the answer Body's content. Exit status: 0 for an answer, 1 for a SOAP fault
// (its fault string on standard error), 2 for any other failure or bad arguments.
#include "Components/ipc/soap/uQvSOAPClient.h"

#include "Components/common/uQvStreams.h"

#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

using namespace qv;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: qvsoap URL ACTION [--user U:P [--digest] [--allow-clear]] [--soap12] [--header XML] "
               "< BODY.xml\n");
  return 2;
}

// The request element as text: an XML declaration in front is dropped.
std::string RequestElement(std::string AText) {
  std::size_t P = AText.find_first_not_of(" \t\r\n\xEF\xBB\xBF");
  if (P == std::string::npos) return {};
  if (AText.compare(P, 5, "<?xml") == 0) {
    const std::size_t E = AText.find("?>", P);
    if (E == std::string::npos) return {};
    P = E + 2;
  }
  return AText.substr(P);
}

}  // namespace

int main(int argc, char** argv) {
  std::string URL, Action, User, Header;
  bool HasUser = false, Digest = false, AllowClear = false, Soap12 = false, HasHeader = false;
  for (int I = 1; I < argc; ++I) {
    const std::string A = argv[I];
    if (A == "--user" || A == "--header") {
      if (I + 1 >= argc) return Usage();
      (A == "--user" ? User : Header) = argv[++I];
      (A == "--user" ? HasUser : HasHeader) = true;
    } else if (A == "--digest") {
      Digest = true;
    } else if (A == "--allow-clear") {
      AllowClear = true;
    } else if (A == "--soap12") {
      Soap12 = true;
    } else if (!A.empty() && A[0] == '-') {
      return Usage();
    } else if (URL.empty()) {
      URL = A;
    } else if (Action.empty()) {
      Action = A;
    } else {
      return Usage();
    }
  }
  if (URL.empty() || Action.empty() || ((Digest || AllowClear) && !HasUser)) return Usage();
  const std::size_t Colon = User.find(':');
  if (HasUser && Colon == std::string::npos) return Usage();

  const std::string Body = RequestElement(std::string(std::istreambuf_iterator<char>(std::cin), {}));
  if (Body.empty()) {
    std::fprintf(stderr, "qvsoap: no request element on standard input\n");
    return 2;
  }
  try {
    const std::string EnvNS(SOAPEnvelopeArr[Soap12 ? soap12 : soap11]);
    TQvSOAPClient Client(nullptr);
    Client.SetNTService(true);
    Client.SetAllowClearTextPassword(AllowClear);
    Client.InitSOAPEnv(URL, "soap", {"xmlns:soap=\"" + EnvNS + "\""}, encNone);
    // The request document is loaded from an envelope around the given element, so the
    // element keeps its own namespaces.
    IRef<IQvSOAPRequest> Request = Client.CreateRequest("Request", "");
    TQvStringStream Text("<soap:Envelope xmlns:soap=\"" + EnvNS + "\"><soap:Body>" + Body + "</soap:Body></soap:Envelope>",
                         65001);
    dynamic_cast<TQvSOAPClientRequest&>(*Request).LoadFromStream(&Text, 65001);
    if (!Request->GetRequest()) {
      std::fprintf(stderr, "qvsoap: no request element on standard input\n");
      return 2;
    }
    if (HasHeader) Request->GetHeader()->SetInnerXML(Header);
    if (HasUser)
      Request->AddUsernameToken(wsseOasis200401, User.substr(0, Colon), User.substr(Colon + 1), true,
                                Digest ? wssePasswordDigest : wssePasswordText);
    IRef<IQvSOAPResponse> Answer;
    if (Soap12) {
      Request->SetContentType("application/soap+xml; charset=utf-8; action=\"" + Action + "\"");
      Answer = Request->Post(ctSync, nullptr);
    } else {
      Request->SetContentType("text/xml; charset=utf-8");
      Answer = Request->Post(Action, ctSync, nullptr);
    }
    std::printf("%s\n", Answer->GetBody()->GetInnerXML().c_str());
    return 0;
  } catch (const EQvSOAPServerException& E) {
    std::fprintf(stderr, "%s\n", E.GetFaultString().c_str());
    return 1;
  } catch (const std::exception& E) {
    std::fprintf(stderr, "qvsoap: %s\n", E.what());
    return 2;
  }
}
