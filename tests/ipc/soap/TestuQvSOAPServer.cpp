// The SOAP side of the server's SOAP entry: versions, actions, envelopes, faults and
// the announced service address.
#include "Components/ipc/soap/uQvSOAPServer.h"

#include "Components/common/uQvStreams.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

// A text/xml request takes its action from the header, while application/soap+xml takes it from
// the content type's action parameter, so the row whose header says "Other" still gives Calc/Add.
// Quotes and outer blanks are stripped from the header value. The noaction row shows that a
// parameter name has to match as a whole, since "action" also ends "noaction".
TEST(QvSOAPServer, VersionAndActionOfARequest) {
  struct TCase {
    std::string_view ContentType, Header, Action;
    TQvSOAPVersion Version;
  };
  const TCase Cases[] = {
      {"text/xml; charset=utf-8", "\"Calc/Add\"", "Calc/Add", soap11},
      {"text/xml", "Calc/Add", "Calc/Add", soap11},
      {"text/xml", " \"\" ", "", soap11},
      {"application/soap+xml; charset=utf-8; action=\"Calc/Divide\"", "", "Calc/Divide", soap12},
      {"Application/SOAP+XML; Action = \"Calc/Add\"", "\"Other\"", "Calc/Add", soap12},
      {"application/soap+xml; charset=utf-8", "", "", soap12},
      {"application/soap+xml; noaction=1; action=\"X\"", "", "X", soap12},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.ContentType));
    EXPECT_EQ(QvSOAPVersionOfContentType(C.ContentType), C.Version);
    EXPECT_EQ(QvSOAPActionOf(C.ContentType, C.Header), C.Action);
  }
  // The answer is the local name of the first element inside Body: the prefix m is dropped and the
  // line break before the element is skipped.
  EXPECT_EQ(QvSOAPBodyElementName("<e:Envelope xmlns:e=\"urn:e\"><e:Header/><e:Body>\n <m:Calc_Add xmlns:m=\"u\"/>"
                                  "</e:Body></e:Envelope>"),
            "Calc_Add");
  EXPECT_EQ(QvSOAPBodyElementName("<e:Envelope"), "") << "not XML: no name, the invoker reports the fault";
  EXPECT_EQ(QvSOAPContentType(soap12), "application/soap+xml; charset=utf-8");
}

TEST(QvSOAPServer, FaultsInBothVersions) {
  for (TQvSOAPVersion V : {soap11, soap12}) {
    SCOPED_TRACE(static_cast<int>(V));
    // With the third argument empty, the code derives from the party, so sfpSender reads back as
    // soap:Client in 1.1 and soap:Sender in 1.2. The angle brackets in the message must be escaped
    // on writing, or the document would not parse back to the same text.
    const std::string Text = QvSOAPFaultDocument(V, sfpSender, "", "bad <input>", "Calc", "EQvHTTPException");
    TQvStringStream S(Text, 65001);
    // No element is called "x"; the reader still accepts the document because a fault is taken in
    // place of the expected response.
    TQvSOAPResponse R(&S, "x");
    EXPECT_EQ(R.GetSOAPVersion(), V);
    ASSERT_TRUE(R.GetIsFault());
    TQvDOMElement* F = R.GetResponse();
    // The 1.1 children carry no prefix, while the 1.2 children are in the soap namespace and
    // nested one level deeper, so each version needs its own paths.
    if (V == soap11) {
      EXPECT_EQ(F->SelectSingleElement("faultcode", TQvDOMSelectOptions{})->GetNodeValue(), "soap:Client");
      EXPECT_EQ(F->SelectSingleElement("faultstring", TQvDOMSelectOptions{})->GetNodeValue(), "bad <input>");
      EXPECT_EQ(F->SelectSingleElement("faultactor", TQvDOMSelectOptions{})->GetNodeValue(), "Calc");
      EXPECT_EQ(F->SelectSingleElement("detail/faultdetails/errorcode", TQvDOMSelectOptions{})->GetNodeValue(),
                "EQvHTTPException");
    } else {
      EXPECT_EQ(F->SelectSingleElement("soap:Code/soap:Value", TQvDOMSelectOptions{})->GetNodeValue(), "soap:Sender");
      TQvDOMElement* T = F->SelectSingleElement("soap:Reason/soap:Text", TQvDOMSelectOptions{});
      EXPECT_EQ(T->GetNodeValue(), "bad <input>");
      EXPECT_EQ(T->GetAttribute("xml:lang"), "en");
      EXPECT_NE(F->SelectSingleElement("soap:Detail/faultdetails/message", TQvDOMSelectOptions{}), nullptr);
    }
  }
  // an application fault names the exception class as its code
  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> E(QvCreateSOAPEnvelope(soap11),
                                                              [](TQvDOMDocument* X) { X->Free(); });
  QvSOAPEnvelopeBody(E.get())->AddElement("Partial");
  // The two empty arguments leave out faultactor and detail altogether instead of writing them
  // empty. The given code stands without the soap prefix that the party-derived codes carry.
  QvSOAPSetFault(QvSOAPEnvelopeBody(E.get()), soap11, sfpReceiver, "Exception", "It failed", "", "");
  EXPECT_EQ(QvSOAPEnvelopeBody(E.get())->GetInnerXML(),
            "<soap:Fault><faultcode>Exception</faultcode><faultstring>It failed</faultstring></soap:Fault>")
      << "what the call wrote before it failed is gone";
  struct TStatus {
    TQvSOAPVersion V;
    int HTTP;
    int Fault;
  };
  // Two mappings are chained, from HTTP status to party and from party to fault status. In 1.2,
  // 404 comes back as 400 and 503 as 500; in 1.1 even a 400 becomes 500.
  for (const TStatus& C : {TStatus{soap11, 400, 500}, TStatus{soap12, 400, 400}, TStatus{soap12, 404, 400},
                           TStatus{soap12, 500, 500}, TStatus{soap12, 503, 500}})
    EXPECT_EQ(QvSOAPFaultStatus(C.V, QvSOAPFaultPartyOfStatus(C.HTTP)), C.Fault) << C.HTTP;
}

TEST(QvSOAPServer, ServiceLocation) {
  const std::vector<std::string> Wild{"http://+:8080/"};
  const std::vector<std::string> Named{"https://api.example.test:8443/", "http://127.0.0.1:8080/"};
  struct TCase {
    std::string_view External, Host;
    bool Secure;
    // Points at one of the two vectors above, which have to outlive the table.
    const std::vector<std::string>* Bindings;
    std::string_view Expected;
    const char* Why;
  };
  // The request's host is used if a binding covers both host and port, and it keeps the spelling
  // of the request. Otherwise the address comes from a binding: the plain request for evil.test
  // gets the http entry of Named although the https one stands first, and a wildcard turns into
  // localhost. The external base ends in a slash and the path starts with one, but the result has
  // a single slash there.
  const TCase Cases[] = {
      {"", "127.0.0.1:8080", false, &Wild, "http://127.0.0.1:8080/soap/Calc.asmx", "a host a wildcard binding serves"},
      {"", "evil.test:8080", false, &Named, "http://127.0.0.1:8080/soap/Calc.asmx", "a host no binding names"},
      {"", "127.0.0.1:9999", false, &Wild, "http://localhost:8080/soap/Calc.asmx", "another port"},
      {"", "a\"b:8080", false, &Wild, "http://localhost:8080/soap/Calc.asmx", "a quote in the Host header"},
      {"", "API.example.test:8443", true, &Named, "https://API.example.test:8443/soap/Calc.asmx", "case of the host"},
      {"https://proxy.test/base/", "127.0.0.1:8080", false, &Wild, "https://proxy.test/base/soap/Calc.asmx",
       "a configured external URL wins"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    EXPECT_EQ(QvSOAPServiceLocation(C.External, C.Host, C.Secure, *C.Bindings, "/soap/Calc.asmx"), C.Expected);
  }
}

}  // namespace
}  // namespace qv::test
