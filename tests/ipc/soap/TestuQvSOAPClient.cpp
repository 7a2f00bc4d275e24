/*
 * A SOAP client is tested from the inside out: the request document and its security token first,
 * then the choice of HTTP client, then real posts. The usual path is InitSOAPEnv, which sets
 * address and namespaces, then CreateRequest, arguments or tokens, and Post, which returns a
 * response or throws an exception whose class tells the kind of failure. The peers are a Python
 * script with fixed replies, a Spyne server, a Node server and the application server from the
 * fixture. Clients live in a TSOAPClientOwner, and several tests check what happens around the end
 * of that lifetime.
 */
#include "Components/ipc/soap/uQvSOAPClient.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvLogger.h"
#include "Components/common/uQvStreams.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINet.h"
#include "Components/xml/text/uQvXMLUtils.h"

#include "tests/ipc/appserver/AppServerFixture.h"
#include "tests/network/PeerProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace qv;

namespace {

const std::string cSoapDir = QV_IPC_TEST_DIR "/soap";
const std::string cEnv11(SOAPEnvelopeArr[soap11]);
// Debian's interpreter: the python3-spyne and python3-zeep packages live there.
const std::string cDebianPython = "/usr/bin/python3";

// Gives the standard output of a shell command without its trailing line ends. If the command
// cannot be started the result is empty, which callers have to check.
std::string RunOutput(const std::string& ACommand) {
  std::string Out;
  if (FILE* P = ::popen(ACommand.c_str(), "r")) {
    char Buf[512];
    while (std::fgets(Buf, sizeof Buf, P)) Out += Buf;
    ::pclose(P);
  }
  while (!Out.empty() && (Out.back() == '\n' || Out.back() == '\r')) Out.pop_back();
  return Out;
}

// Works for text without a single quote, which would end the quoting early.
std::string Quote(const std::string& S) { return "'" + S + "'"; }

// The text of the first element named ALocal (any prefix) in AXML.
std::string ElementText(const std::string& AXML, const std::string& ALocal) {
  // Accepts an optional prefix and optional attributes, but needs plain text up to the closing
  // tag, so an element with children does not match. Entities stay as written:
  // <wsse:Nonce>a&amp;b</wsse:Nonce> gives "a&amp;b".
  const std::regex Re("<(?:[A-Za-z0-9_]+:)?" + ALocal + "(?: [^>]*)?>([^<]*)</");
  std::smatch M;
  return std::regex_search(AXML, M, Re) ? M[1].str() : std::string("<missing>");
}

std::size_t Count(const std::string& AText, const std::string& APart) {
  std::size_t N = 0;
  // The search moves on by one character, so overlapping finds count too: "aa" is found twice in
  // "aaa".
  for (std::size_t P = AText.find(APart); P != std::string::npos; P = AText.find(APart, P + 1)) ++N;
  return N;
}

// Ends the client through Free at the close of the scope, including when a test leaves early
// through an assertion or exception.
struct TSOAPClientOwner {
  std::unique_ptr<TQvSOAPClient, void (*)(TQvSOAPClient*)> Client{new TQvSOAPClient(nullptr),
                                                                   [](TQvSOAPClient* C) { C->Free(); }};
  TQvSOAPClient* operator->() const { return Client.get(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// The envelope
// ---------------------------------------------------------------------------
TEST(TQvSOAPClient, InitSOAPEnvReadsTheDeclarations) {
  TSOAPClientOwner C;
  // Three different quote characters are used on purpose, as the reader must accept each of them.
  // The declaration of the envelope's own alias goes to GetSOAPNamespace, so two of the three
  // remain in the list, and the one without a prefix is stored under an empty name.
  C->InitSOAPEnv("http://127.0.0.1:1/x", "soap", {"xmlns:soap='" + cEnv11 + "'", "xmlns:m=\"u\"", "xmlns=|d|"},
                 encSOAP);
  EXPECT_EQ(C->GetSOAPNamespace(), cEnv11);
  EXPECT_EQ(C->GetServiceLocation(), "http://127.0.0.1:1/x");
  ASSERT_EQ(C->GetNamespaces().size(), 2u);
  EXPECT_EQ(C->GetNamespaces()[0], (std::pair<std::string, std::string>{"m", "u"}));
  EXPECT_EQ(C->GetNamespaces()[1], (std::pair<std::string, std::string>{"", "d"}));

  struct TBad {
    std::string Item, Message;
  };
  // The cases differ in where reading stops: wrong case, too short for the keyword, the keyword
  // with nothing after it, and a prefix with no colon before it.
  const TBad Bad[] = {
      {"XMLNS:m='u'", "An item in the namespace array must start with \"xmlns\"!"},
      {"xml", "An item in the namespace array must start with \"xmlns\"!"},
      {"xmlns", "\"xmlns\" is not a valid namespace definition!"},
      {"xmlnsm='u'", "\"xmlnsm='u'\" is not a valid namespace definition!"},
  };
  for (const TBad& B : Bad) {
    SCOPED_TRACE(B.Item);
    try {
      C->InitSOAPEnv("http://h/y", "soap", {"xmlns:k='v'", B.Item}, encNone);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), B.Message);
    }
    // items before the bad one stay applied
    ASSERT_EQ(C->GetNamespaces().size(), 1u);
    // The prefixes from the earlier call are gone, so the list is cleared before the new items are
    // read.
    EXPECT_EQ(C->GetNamespaces()[0].first, "k");
  }
  try {
    C->InitSOAPEnv("http://other/", "", {}, encNone);
    ADD_FAILURE() << "accepted an empty alias";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "The SOAP Namespace alias must contain a valid alias!\r\nThe SOAP Namespace may not be the default "
              "namespace.");
  }
  // An empty alias is refused before anything is stored, so the location is still the one from the
  // loop above.
  EXPECT_EQ(C->GetServiceLocation(), "http://h/y");
}

TEST(TQvSOAPClient, RequestDocumentShape) {
  TSOAPClientOwner C;
  C->InitSOAPEnv("http://h/", "s", {"xmlns:s='" + cEnv11 + "'", "xmlns:m='urn:m'"}, encSOAP);
  IRef<IQvSOAPRequest> R = C->CreateRequest("m:Add", "");
  // The expected reply element is the request's name, prefix included, with "Response" added.
  EXPECT_EQ(R->GetResponseElmName(), "m:AddResponse");
  EXPECT_EQ(R->GetContentType(), "text/xml");
  EXPECT_EQ(R->GetClient(), C.Client.get());
  // The first call creates the argument and the second finds it again, so 3 replaces 2 and the
  // envelope below has a single m:a.
  R->GetArgument("m:a")->SetNodeValue("2");
  R->GetArgument("M:A")->SetNodeValue("3");  // the same argument, case ignored
  auto* Doc = dynamic_cast<TQvSOAPClientRequest*>(R.get());
  ASSERT_NE(Doc, nullptr);
  EXPECT_EQ(Doc->GetProcessingInstruction("xml"), "version=\"1.0\" encoding=\"utf-8\"");
  // encSOAP is what puts the encodingStyle attribute on the body. There is no header element yet,
  // since nothing has asked for one.
  EXPECT_EQ(R->GetEnvelope()->GetXML(),
            "<s:Envelope xmlns:s=\"" + cEnv11 +
                "\" xmlns:m=\"urn:m\"><s:Body s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding\">"
                "<m:Add><m:a>3</m:a></m:Add></s:Body></s:Envelope>");
  // The first call creates the header and the second must return the same element, or the envelope
  // would end up with two.
  EXPECT_EQ(R->GetHeader(), R->GetHeader());
  R->AddHeader("h:Session", "urn:h")->SetNodeValue("42");
  // The header is the first child although the body existed before it, so it is inserted in front
  // and not appended.
  EXPECT_EQ(R->GetEnvelope()->FirstElement()->GetXML(),
            "<s:Header><h:Session xmlns:h=\"urn:h\">42</h:Session></s:Header>");

  // Loading a request takes the expected name from the loaded request element.
  TQvStringStream S("<e:Envelope xmlns:e='" + cEnv11 + "' xmlns:q='urn:q'><e:BODY><q:Ping/></e:BODY></e:Envelope>",
                    65001);
  // 65001 is the code page number of UTF-8. The loaded document uses another prefix and "BODY" in
  // capitals: the body is found without regard to case, and a header made afterwards takes the
  // loaded envelope's prefix "e".
  Doc->LoadFromStream(&S, 65001);
  EXPECT_EQ(R->GetResponseElmName(), "q:PingResponse");
  EXPECT_EQ(R->GetRequest()->GetQualifiedName(), "q:Ping");
  EXPECT_EQ(R->GetHeader()->GetQualifiedName(), "e:Header");
}

TEST(TQvSOAPClient, AddressingBlocks) {
  TSOAPClientOwner C;
  C->InitSOAPEnv("http://h/", "soap", {"xmlns:soap='" + cEnv11 + "'"}, encNone);
  IRef<IQvSOAPRequest> R = C->CreateRequest("Ping", "");
  // The empty last argument means no reply address, which is written as the anonymous address. The
  // returned text is the identifier used in this block's MessageID.
  const std::string A = R->AddAddressing(wsa200408, "urn:act", "http://h/", "");
  const std::string B = R->AddAddressing(wsa200408, "urn:act2", "http://h/", "http://me/");
  EXPECT_NE(A, B);
  EXPECT_TRUE(std::regex_match(A, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"))) << A;
  const std::string X = R->GetEnvelope()->GetXML();
  EXPECT_NE(X.find("xmlns:wsa=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""), std::string::npos);
  // The blocks are appended in call order, so the first To is directly followed by the second
  // Action.
  EXPECT_NE(X.find("<soap:Header><wsa:Action>urn:act</wsa:Action><wsa:MessageID>urn:uuid:" + A +
                   "</wsa:MessageID><wsa:ReplyTo><wsa:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/"
                   "anonymous</wsa:Address></wsa:ReplyTo><wsa:To>http://h/</wsa:To><wsa:Action>urn:act2"),
            std::string::npos)
      << X;
  EXPECT_EQ(Count(X, "<wsa:Address>http://me/</wsa:Address>"), 1u);
}

// ---------------------------------------------------------------------------
// The UsernameToken
// ---------------------------------------------------------------------------
TEST(TQvSOAPClient, PasswordDigestMatchesZeep) {
  const std::string Nonce = "0123456789abcdef", Created = "2024-03-02T09:05:03", Password = "p\xC3\xA4sswort";
  const std::string Zeep = RunOutput(cDebianPython + " " + Quote(cSoapDir + "/zeep_digest.py") + " " + Nonce + " " +
                                     Created + " " + Quote(Password));
  // Two blanks mean three parts, with the digest first and the creation time last. A script that
  // failed would print something else, and the cuts below would be meaningless.
  ASSERT_EQ(Count(Zeep, " "), 2u) << Zeep;
  const std::string ZDigest = Zeep.substr(0, Zeep.find(' '));
  const std::string ZCreated = Zeep.substr(Zeep.rfind(' ') + 1);
  EXPECT_EQ(ZCreated, Created + "Z");
  // The digest covers the creation time as text, so it has to be computed with the script's form
  // ending in "Z"; the plain Created would give another result.
  EXPECT_EQ(detail::QvWSSePasswordDigest(Nonce, ZCreated, Password), ZDigest);
}

TEST(TQvSOAPClient, UsernameTokenForms) {
  TSOAPClientOwner C;
  C->InitSOAPEnv("http://h/", "env", {"xmlns:env='" + cEnv11 + "'"}, encNone);
  IRef<IQvSOAPRequest> R = C->CreateRequest("Ping", "");
  // The flag asks for a Timestamp element in addition to the token; the next call leaves it out.
  R->AddUsernameToken(wsseOasis200401, "alice", "secret", true, wssePasswordDigest);
  R->AddUsernameToken(wsseOasis200401, "alice", "secret", false, wssePasswordDigest);
  const std::string X = R->GetEnvelope()->GetXML();
  // the attribute is in the envelope's namespace under its own prefix
  EXPECT_NE(X.find("<wsse:Security xmlns:wsse=\"" + std::string(SOAPWSSeArr[wsseOasis200401]) + "\" xmlns:wsu=\"" +
                   std::string(SOAPWsuArr[wsseOasis200401]) + "\" env:mustUnderstand=\"1\"><wsu:Timestamp wsu:Id=\"Timestamp-"),
            std::string::npos)
      << X;
  EXPECT_NE(X.find("Type=\"" + std::string(SOAPWSSeUTPArr[wsseOasis200401]) + "PasswordDigest\""), std::string::npos);
  const std::regex Nonce("<wsse:Nonce>([^<]*)</wsse:Nonce>");
  std::set<std::string> Nonces;
  for (auto It = std::sregex_iterator(X.begin(), X.end(), Nonce); It != std::sregex_iterator(); ++It) {
    const std::string N = (*It)[1].str();
    // 16 random bytes take 24 characters in Base64: six groups of four, the last one padded.
    EXPECT_EQ(N.size(), 24u);
    EXPECT_EQ(QvBase64Decode(N).size(), 16u);
    Nonces.insert(N);
  }
  EXPECT_EQ(Nonces.size(), 2u) << "every token has a fresh nonce";
  // A SHA-1 digest has 20 bytes, which Base64 turns into 28 characters.
  EXPECT_EQ(ElementText(X, "Password").size(), 28u);
  // Created: UTC, seconds, "Z"; the same text in the Timestamp and the token
  const std::regex CreatedRe("<wsu:Created>([^<]*)</wsu:Created>");
  std::vector<std::string> Created;
  for (auto It = std::sregex_iterator(X.begin(), X.end(), CreatedRe); It != std::sregex_iterator(); ++It)
    Created.push_back((*It)[1].str());
  // One from the Timestamp and one from each token. The third is not compared with the others,
  // because the clock may have moved on by a second before the second token was added.
  ASSERT_EQ(Created.size(), 3u);
  EXPECT_EQ(Created[0], Created[1]);
  EXPECT_TRUE(std::regex_match(Created[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)"))) << Created[0];
  EXPECT_NE(ElementText(X, "Expires"), Created[0]);

  // PasswordText goes only over https, unless allowed.
  IRef<IQvSOAPRequest> T = C->CreateRequest("Ping", "");
  // Adding a clear-text token succeeds whatever the address is; the refusal comes at Post.
  T->AddUsernameToken(wsse200306, "alice", "secret", false, wssePasswordText);
  const std::string TX = T->GetEnvelope()->GetXML();
  EXPECT_NE(TX.find("<wsse:Password Type=\"wsse:PasswordText\">secret</wsse:Password>"), std::string::npos) << TX;
  try {
    (void)T->Post("", ctSync, nullptr);
    ADD_FAILURE() << "posted a clear-text password over http";
  } catch (const Exception& E) {
    // This message and not a connection error shows that the check comes before anything is sent,
    // so the host "h" need not exist.
    EXPECT_EQ(E.Message(), "A UsernameToken with a clear-text password is only sent over https!");
  }
}

// ---------------------------------------------------------------------------
// The transport
// ---------------------------------------------------------------------------
TEST(TQvSOAPClient, DefaultAndHostHTTPClients) {
  TSOAPClientOwner C;
  EXPECT_EQ(C->GetErrorDlgParent(), nullptr);
  // Checked before the next call on purpose: reading the security flags is what creates the
  // default client.
  EXPECT_EQ(C->GetHTTPClient(), nullptr) << "reading the dialog parent creates no client";
  (void)C->GetSecurityFlags();
  // The default client is a component owned by the SOAP client, which is why it counts in
  // ComponentCount and can be freed when a host sets another.
  ASSERT_NE(dynamic_cast<TQvWinINetClient*>(C->GetHTTPClient()), nullptr);
  EXPECT_EQ(C->GetHTTPClient()->Owner(), C.Client.get());
  void* P = nullptr;
  ASSERT_EQ(C->QueryInterface(IQvHTTPClient::IID, &P), S_OK);  // components count no references
  EXPECT_EQ(static_cast<IQvHTTPClient*>(P)->GetAsComponent(), C->GetHTTPClient());

  auto* Host = new TQvWinHTTPClient(nullptr);
  C->SetHTTPClient(Host);
  EXPECT_EQ(C->ComponentCount(), 0) << "the default client was freed";
  // A client set by the host is used but not owned, so the host frees it. The SOAP client must
  // then drop its pointer, or the next use would reach a freed object.
  EXPECT_EQ(C->GetHTTPClient(), Host);
  Host->Free();
  EXPECT_EQ(C->GetHTTPClient(), nullptr) << "the host's client went away";

  auto* Plain = new TComponent(nullptr);
  try {
    C->SetHTTPClient(Plain);
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The Provided HTTP Client must implement the IQvHTTPClient interface!");
  }
  // The refused component was not taken over, so it is still this test's to free.
  Plain->Free();

  TSOAPClientOwner W;
  // Set before the first access, because the kind of default client is decided when it is created.
  W->SetNTService(true);
  (void)W->GetAuthentication();
  EXPECT_NE(dynamic_cast<TQvWinHTTPClient*>(W->GetHTTPClient()), nullptr);

  TSOAPClientOwner D;
  D->SetDesigning(true);
  EXPECT_EQ(D->GetHTTPClientIntf(), nullptr);
  EXPECT_EQ(D->GetCredentials(), nullptr);
  EXPECT_EQ(D->ComponentCount(), 0) << "nothing is created while designing";
}

TEST(TQvSOAPClient, PostAfterTheClientWentAway) {
  IRef<IQvSOAPRequest> R;
  {
    TSOAPClientOwner C;
    C->InitSOAPEnv("http://127.0.0.1:1/", "soap", {"xmlns:soap='" + cEnv11 + "'"}, encNone);
    // The request outlives its client, which is freed when this block ends, and must learn of that
    // instead of keeping a dead pointer.
    R = C->CreateRequest("Ping", "");
  }
  EXPECT_EQ(R->GetClient(), nullptr);
  try {
    (void)R->Post("a", ctSync, nullptr);
    ADD_FAILURE() << "posted";
  } catch (const Exception& E) {
    // Post notices the missing client first and does not try to connect to the address it was made
    // with.
    EXPECT_EQ(E.Message(), "The SOAPClient already has been destroyed!");
  }
}

// ---------------------------------------------------------------------------
// Posting: canned replies
// ---------------------------------------------------------------------------
namespace {

// Adds nothing of its own; its type alone lets a test see that the response was made through the
// class it passed in.
class TMyResponse : public TQvSOAPResponse {
public:
  using TQvSOAPResponse::TQvSOAPResponse;
};

class SOAPPost : public ::testing::Test {
protected:
  // One peer process serves the whole suite and is started here because its port is not known
  // earlier. It is a plain pointer, so the teardown has to delete it.
  static void SetUpTestSuite() { Peer = new qvtest::TPeerProcess({"python3", cSoapDir + "/soap_peer.py"}); }
  static void TearDownTestSuite() {
    delete Peer;
    Peer = nullptr;
  }
  std::string URL(const std::string& APath) const { return "http://127.0.0.1:" + std::to_string(Peer->Port()) + APath; }
  // Sets up the client before creating the request, since the request takes address and prefixes
  // from it. Calling this again on the same client starts with a fresh set of namespaces.
  IRef<IQvSOAPRequest> Request(TSOAPClientOwner& C, const std::string& APath) {
    C->InitSOAPEnv(URL(APath), "soap", {"xmlns:soap='" + cEnv11 + "'", "xmlns:m='urn:m'"}, encNone);
    return C->CreateRequest("m:Add", "");
  }
  // Returns the last post as the peer received it, headers and body together. It uses an HTTP
  // client of its own, so the client under test is not disturbed.
  std::string LastRequest() {
    TQvWinHTTPClient H(nullptr);
    return H.Request(httpGET, URL("/last"), true)->GetResponse();
  }
  static qvtest::TPeerProcess* Peer;
};
qvtest::TPeerProcess* SOAPPost::Peer = nullptr;

}  // namespace

TEST_F(SOAPPost, PostedBodyAndHeaders) {
  // Both HTTP clients must put the same thing on the wire, and they are exchanged through the NT
  // service flag.
  for (bool NTService : {false, true}) {
    SCOPED_TRACE(NTService ? "WinHTTP" : "WinINet");
    TSOAPClientOwner C;
    C->SetNTService(NTService);
    int Requests = 0, Responses = 0, Raw = 0;
    C->OnRequest = [&](TComponent* S, const IRef<IQvSOAPRequest>&) { Requests += S == C.Client.get(); };
    C->OnResponse = [&](TComponent*, const IRef<IQvSOAPResponse>& R) { Responses += R->GetIsFault() ? 0 : 1; };
    IRef<IQvSOAPRequest> R = Request(C, "/add");
    R->AddHttpHeader("X-Extra", "one");
    IRef<IQvSOAPRequestEx> Ex = IntfCast<IQvSOAPRequestEx>(R);
    // Adds the status up instead of storing it, so 200 at the end also proves a single call; two
    // would give 400.
    Ex->SetOnHTTPResponseProc([&](const IRef<IQvHTTPResponse>& H) { Raw += H->GetStatus().StatusCode; });
    const IRef<IQvSOAPResponse> A = R->Post("urn:m/Add", ctSync, QvSOAPResponseClass<TMyResponse>());
    EXPECT_EQ(A->GetArgument("m:sum")->GetText(), "5");
    EXPECT_NE(dynamic_cast<TMyResponse*>(A.get()), nullptr) << "made through the host's response class";
    EXPECT_EQ(Requests, 1);
    EXPECT_EQ(Responses, 1);
    EXPECT_EQ(Raw, 200);
    std::string L = LastRequest();
    // The blank line that ends the headers is four characters long, and the body starts right
    // after it.
    const std::string Body = L.substr(L.find("\r\n\r\n") + 4);
    EXPECT_EQ(Body.rfind("<soap:Envelope xmlns:soap=", 0), 0u) << "no declaration, no byte-order mark: " << Body;
    EXPECT_NE(L.find("SOAPAction: \"urn:m/Add\"\r\n"), std::string::npos) << L;
    EXPECT_NE(L.find("Content-Type: text/xml\r\n"), std::string::npos) << L;
    EXPECT_NE(L.find("Accept: text/xml\r\n"), std::string::npos) << L;
    // The transport must not add an Accept header of its own next to the one set for the call.
    EXPECT_EQ(Count(L, "Accept:"), 1u) << L;
    EXPECT_NE(L.find("X-Extra: one\r\n"), std::string::npos) << L;

    // the next call without an action sends none (the action is per call)
    (void)R->Post(ctSync, nullptr);
    L = LastRequest();
    // The same request was posted with an action before, so a header kept from that call would
    // show up here.
    EXPECT_EQ(L.find("SOAPAction"), std::string::npos) << L;

    // every post of a digest token carries a fresh nonce
    R->AddUsernameToken(wsseOasis200401, "alice", "pw", false, wssePasswordDigest);
    std::set<std::string> Nonces;
    for (int I = 0; I < 3; ++I) {
      (void)R->Post(ctSync, nullptr);
      const std::string N = ElementText(LastRequest(), "Nonce");
      EXPECT_EQ(QvBase64Decode(N).size(), 16u) << N;
      Nonces.insert(N);
    }
    EXPECT_EQ(Nonces.size(), 3u);
  }
}

TEST_F(SOAPPost, FailuresByReply) {
  // Kind says which handler below must catch the failure. Message is compared with the fault
  // string for kind 2 and with the exception's message otherwise; Status counts for kind 1, and
  // Code, Actor and Detail for kind 2.
  struct TCase {
    std::string Path;
    int Kind;  // 0 Exception, 1 EQvHTTPException, 2 EQvSOAPServerException
    std::string Message;
    int Status = 0;
    std::string Code = {}, Actor = {}, Detail = {};
  };
  const std::string NoResponse = "The server did not return a valid SOAP response!";
  // Even the success status 202 is a failure when no response comes with it. A fault without a
  // code reports "Server", and one with faultdetails takes the errorcode instead. Detail that is
  // plain text comes back decoded, while detail with elements stays XML. The 1.2 fault maps
  // Receiver to "Server" and keeps its inner XML as the fault string. Without a usable response, a
  // short document is quoted in the message, a long one is not, and text that is no XML is cut to
  // 1024 characters plus dots.
  const TCase Cases[] = {
      {"/accepted", 1, "The SOAP Server returned error 202 (Accepted)!", 202},
      {"/fault500", 2, "bad & wrong", 0, "s:Client", "urn:actor", "<raw> & text"},
      {"/faultnocode", 2, "no code", 0, "Server", "", "<detail><info><why>because</why></info></detail>"},
      {"/faultdetails", 2, "from details", 0, "E42", "",
       "<detail><faultdetails><errorcode>E42</errorcode><message>from details</message></faultdetails></detail>"},
      {"/fault12", 2,
       "<s:Code><s:Value>s:Receiver</s:Value></s:Code><s:Reason><s:Text>broken</s:Text></s:Reason>", 0, "Server"},
      {"/error500", 1, "The SOAP Server returned error 500 (Internal Server Error)!", 500},
      {"/unauthorized", 1, "Unauthorized", 401},
      {"/notxml500", 1, "Internal Server Error", 500},
      {"/noresponse", 0,
       NoResponse + "\r\nThe actual data returned was: \r\n<s:Envelope xmlns:s=\"" + cEnv11 +
           "\" xmlns:m=\"urn:m\"><s:Body><m:Other/></s:Body></s:Envelope>"},
      {"/noresponselong", 0, NoResponse},
      {"/notxml200", 0, std::string(1024, 'x') + "..."},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(T.Path);
    TSOAPClientOwner C;
    int Responses = 0;
    C->OnResponse = [&](TComponent*, const IRef<IQvSOAPResponse>&) { ++Responses; };
    IRef<IQvSOAPRequest> R = Request(C, T.Path);
    // The two specific handlers stand before the general one, which would otherwise catch their
    // exceptions too. Each checks Kind, so an exception of the wrong class fails even if its text
    // fits.
    try {
      (void)R->Post("urn:m/Add", ctSync, nullptr);
      ADD_FAILURE() << "no exception";
    } catch (const EQvSOAPServerException& E) {
      EXPECT_EQ(T.Kind, 2);
      EXPECT_EQ(E.GetFaultString(), T.Message);
      EXPECT_EQ(E.FaultCode, T.Code);
      EXPECT_EQ(E.FaultActor, T.Actor);
      EXPECT_EQ(E.Detail, T.Detail);
    } catch (const EQvHTTPException& E) {
      EXPECT_EQ(T.Kind, 1);
      EXPECT_EQ(E.Message(), T.Message);
      EXPECT_EQ(E.GetHTTPStatus().StatusCode, T.Status);
    } catch (const Exception& E) {
      EXPECT_EQ(T.Kind, 0) << E.ClassName();
      EXPECT_EQ(E.Message(), T.Message);
    }
    EXPECT_EQ(Responses, 0) << "no OnResponse after a failure";
  }
}

// ---------------------------------------------------------------------------
// Real peers
// ---------------------------------------------------------------------------
TEST(SOAPPeers, SpyneAddAndFault) {
  qvtest::TPeerProcess Spyne({cDebianPython, cSoapDir + "/spyne_server.py"});
  // The addresses below are built from this port, so the test stops here if there is none.
  ASSERT_GT(Spyne.Port(), 0);
  const std::string Base = "http://127.0.0.1:" + std::to_string(Spyne.Port());
  TSOAPClientOwner C;
  C->SetNTService(true);
  C->InitSOAPEnv(Base + "/soap11", "soap", {"xmlns:soap='" + cEnv11 + "'", "xmlns:t='urn:qvtest:spyne'"}, encNone);
  IRef<IQvSOAPRequest> R = C->CreateRequest("t:Add", "");
  R->GetArgument("t:a")->SetNodeValue("2");
  R->GetArgument("t:b")->SetNodeValue("40");
  IRef<IQvSOAPResponse> A = R->Post("Add", ctSync, nullptr);
  // The result is asked for under the prefix the server writes, "tns", and not under the request's
  // "t".
  EXPECT_EQ(A->GetArgument("tns:AddResult")->GetText(), "42");

  IRef<IQvSOAPRequest> F = C->CreateRequest("t:Refuse", "");
  F->GetArgument("t:reason")->SetNodeValue("no <way> & never");
  try {
    (void)F->Post("Refuse", ctSync, nullptr);
    ADD_FAILURE() << "no fault";
  } catch (const EQvSOAPServerException& E) {
    // The text has gone through escaping twice, in the request and in the fault. The fault string
    // comes back decoded, while the detail is XML and keeps its entities.
    EXPECT_EQ(E.GetFaultString(), "no <way> & never");
    EXPECT_EQ(E.FaultCode, "soap11env:Client.Refused");
    EXPECT_NE(E.Detail.find("<why>no &lt;way&gt; &amp; never</why>"), std::string::npos) << E.Detail;
  }

  // SOAP 1.2: the action travels in the content type
  C->InitSOAPEnv(Base + "/soap12", "soap",
                 {"xmlns:soap='" + std::string(SOAPEnvelopeArr[soap12]) + "'", "xmlns:t='urn:qvtest:spyne'"}, encNone);
  IRef<IQvSOAPRequest> R12 = C->CreateRequest("t:Add", "");
  // Replaces the default text/xml. The Post below gets no action, so this is the one place where
  // the server can read it.
  R12->SetContentType("application/soap+xml; charset=utf-8; action=\"Add\"");
  R12->GetArgument("t:a")->SetNodeValue("1");
  R12->GetArgument("t:b")->SetNodeValue("1");
  IRef<IQvSOAPResponse> A12 = R12->Post(ctSync, nullptr);
  EXPECT_EQ(A12->GetArgument("tns:AddResult")->GetText(), "2");
  // The version is taken from the reply itself, since the client was used for 1.1 just before.
  EXPECT_EQ(dynamic_cast<TQvSOAPResponse*>(A12.get())->GetSOAPVersion(), soap12);
}

TEST(SOAPPeers, NodeSoapChecksTheUsernameToken) {
  const std::string Modules = std::string(QV_IPC_BUILD_DIR) + "/soap-node";
  // Has to succeed before the server starts, because the server loads its modules from this
  // folder.
  ASSERT_EQ(std::system((Quote(cSoapDir + "/node/install.sh") + " " + Quote(Modules)).c_str()), 0);
  ::setenv("NODE_PATH", (Modules + "/node_modules").c_str(), 1);
  // A child process receives the environment as it is at its start, so NODE_PATH had to be set
  // first. The password has a non-ASCII letter in UTF-8, so both sides must hash the same bytes.
  qvtest::TPeerProcess Node({"node", cSoapDir + "/node/server.js", "s3cr\xC3\xABt"});
  ASSERT_GT(Node.Port(), 0);
  TSOAPClientOwner C;
  C->InitSOAPEnv("http://127.0.0.1:" + std::to_string(Node.Port()) + "/calc", "soap",
                 {"xmlns:soap='" + cEnv11 + "'", "xmlns:c='urn:qvtest:calc'"}, encNone);
  // Builds a new request with its own token per call and returns the text of the response element;
  // a failed login leaves it as an exception.
  auto Call = [&](const std::string& APassword, TQvSOAPWSSePasswordType AType) {
    IRef<IQvSOAPRequest> R = C->CreateRequest("c:Add", "");
    R->AddUsernameToken(wsseOasis200401, "alice", APassword, true, AType);
    R->GetArgument("c:a")->SetNodeValue("20");
    R->GetArgument("c:b")->SetNodeValue("22");
    return R->Post("urn:qvtest:calc/Add", ctSync, nullptr)->GetResponse()->GetText();
  };
  EXPECT_EQ(Call("s3cr\xC3\xABt", wssePasswordDigest), "42");
  {
    // a request posted again carries a fresh nonce with a digest the server accepts
    IRef<IQvSOAPRequest> R = C->CreateRequest("c:Add", "");
    R->AddUsernameToken(wsseOasis200401, "alice", "s3cr\xC3\xABt", true, wssePasswordDigest);
    R->GetArgument("c:a")->SetNodeValue("1");
    R->GetArgument("c:b")->SetNodeValue("2");
    const std::string First = ElementText(R->GetEnvelope()->GetXML(), "Nonce");
    // Both posts must be accepted, so the digest is computed again together with the new nonce.
    // Changing the nonce alone would make the password check fail.
    for (int I = 0; I < 2; ++I) EXPECT_EQ(R->Post("urn:qvtest:calc/Add", ctSync, nullptr)->GetResponse()->GetText(), "3");
    // The renewal changes the request's own document, not just a copy made for sending.
    EXPECT_NE(ElementText(R->GetEnvelope()->GetXML(), "Nonce"), First);
  }
  try {
    (void)Call("wrong", wssePasswordDigest);
    ADD_FAILURE() << "a wrong password was accepted";
  } catch (const EQvHTTPException& E) {
    // The refusal arrives as an HTTP status and not as a SOAP fault, hence the other exception
    // class.
    EXPECT_EQ(E.GetHTTPStatus().StatusCode, 401);
  }
  // The server is reached over plain http, where Post refuses a clear-text password without this
  // setting.
  C->SetAllowClearTextPassword(true);
  EXPECT_EQ(Call("s3cr\xC3\xABt", wssePasswordText), "42");
}

TEST(TQvSOAPClient, RelaxedCertificateChecksAreLogged) {
  // Keeps the warnings sent to its logger in a list that belongs to the test.
  struct TCapture : TQvBaseAppender {
    using TQvBaseAppender::TQvBaseAppender;
    void Write(const std::string&, const std::string&, TQvLogLevel ALevel, const std::string& AMessage,
               const TValue*, TQvLogIndent) override {
      if (ALevel == llWarn) Lines->push_back(AMessage);
    }
    std::vector<std::string>* Lines = nullptr;
  };
  std::vector<std::string> Lines;
  IRef<IQvLogger> L = GetLogger("SOAPClient");
  auto Cap = std::make_unique<TCapture>(L.get(), "capture");
  // Points at a local vector, so the appender has to be removed before that vector goes out of
  // scope; the ClearAppenders below does that.
  Cap->Lines = &Lines;
  L->AddAppender(std::move(Cap));
  // nobody listens: the post fails after the check, which is all this needs
  const std::string HostPort = "127.0.0.1:" + std::to_string(qvtest::UnusedPort());
  // Carries a user and password on purpose, to see that the logged address leaves them out.
  const std::string URL = "https://bob:pw@" + HostPort + "/svc";
  // The strict client comes first, so the list is still empty after its two posts. The relaxed one
  // also posts twice but adds one line: the warning is given once per client and not per post.
  for (bool Relaxed : {false, true}) {
    TSOAPClientOwner C;
    C->SetNTService(true);
    C->InitSOAPEnv(URL, "soap", {"xmlns:soap='" + cEnv11 + "'"}, encNone);
    if (Relaxed) C->SetSecurityFlags(TQvHTTPSecurityFlags{sfIgnoreUnknownCA});
    for (int I = 0; I < 2; ++I) EXPECT_ANY_THROW((void)C->CreateRequest("Ping", "")->Post("a", ctSync, nullptr));
    EXPECT_EQ(Lines.size(), Relaxed ? 1u : 0u);
  }
  L->ClearAppenders();
  ASSERT_EQ(Lines.size(), 1u);
  EXPECT_NE(Lines[0].find("https://" + HostPort + "/svc"), std::string::npos) << "no credentials logged: " << Lines[0];
}

// ---------------------------------------------------------------------------
// Against the application server's SOAP entry (the demo module "Calc")
// ---------------------------------------------------------------------------
namespace {

class SOAPAppServer : public qvtest::AppServerTest {
protected:
  // The version picks the envelope namespace. For 1.2 the action is put into the content type
  // here, and for 1.1 it is left to Post below, so both must be called with the same version.
  IRef<IQvSOAPRequest> Request(TSOAPClientOwner& C, const std::string& AMethod, TQvSOAPVersion AVersion) {
    C->SetNTService(true);
    C->InitSOAPEnv(Url("/soap/Calc"), "soap",
                   {"xmlns:soap='" + std::string(SOAPEnvelopeArr[AVersion]) + "'", "xmlns:q='urn:qv-appserver'"},
                   encNone);
    IRef<IQvSOAPRequest> R = C->CreateRequest("q:Calc_" + AMethod, "");
    if (AVersion == soap12) R->SetContentType("application/soap+xml; charset=utf-8; action=\"Calc/" + AMethod + "\"");
    return R;
  }
  IRef<IQvSOAPResponse> Post(const IRef<IQvSOAPRequest>& R, const std::string& AMethod, TQvSOAPVersion AVersion) {
    return AVersion == soap12 ? R->Post(ctSync, nullptr) : R->Post("Calc/" + AMethod, ctSync, nullptr);
  }
};

}  // namespace

TEST_F(SOAPAppServer, CallsHeadersAndFaults) {
  for (TQvSOAPVersion V : {soap11, soap12}) {
    SCOPED_TRACE(V == soap11 ? "SOAP 1.1" : "SOAP 1.2");
    TSOAPClientOwner C;
    IRef<IQvSOAPRequest> R = Request(C, "Divide", V);
    R->GetArgument("q:A")->SetNodeValue("7");
    R->GetArgument("q:B")->SetNodeValue("2");
    IRef<IQvSOAPResponse> A = Post(R, "Divide", V);
    // Divide has two results: 7 / 2 = 3.5 as the return value and the remainder 1 as a separate
    // output argument.
    EXPECT_EQ(A->GetArgument("DivideResult")->GetText(), "3.5");
    EXPECT_EQ(A->GetArgument("Remainder")->GetText(), "1");

    // The header reaches the server: Whoami needs a caller (401 without one); a session
    // header naming no session is refused as such (403).
    IRef<IQvSOAPRequest> W = Request(C, "Whoami", V);
    // The order matters, because the same request is posted twice and the header stays on it once
    // added. The call without a header must come first.
    for (int Status : {401, 403}) {
      if (Status == 403) W->AddHeader("q:SessionId", "urn:qv-appserver")->SetNodeValue("no-such-session");
      try {
        (void)Post(W, "Whoami", V);
        ADD_FAILURE() << "answered without a caller";
      } catch (const EQvHTTPException& E) {
        EXPECT_EQ(E.GetHTTPStatus().StatusCode, Status);
      }
    }

    // The server's fault document, read by the fault table.
    IRef<IQvSOAPRequest> F = Request(C, "Fail", V);
    F->GetArgument("q:Msg")->SetNodeValue("it broke & <stays>");
    try {
      (void)Post(F, "Fail", V);
      ADD_FAILURE() << "no fault";
    } catch (const EQvSOAPServerException& E) {
      // The versions are read differently. For 1.1 the fault string is decoded and the code is the
      // server's own; for 1.2 the fault string is the inner XML, so the entities stay, and the
      // code is the general "Server".
      if (V == soap11) {
        EXPECT_EQ(E.GetFaultString(), "it broke & <stays>");
        EXPECT_EQ(E.FaultCode, "Exception");
        EXPECT_EQ(E.FaultActor, "");
        EXPECT_EQ(E.Detail, "");
      } else {
        EXPECT_EQ(E.FaultCode, "Server");
        EXPECT_NE(E.GetFaultString().find("it broke &amp; &lt;stays&gt;"), std::string::npos) << E.GetFaultString();
      }
    }
  }

  // The error document of an unknown module carries actor and details.
  TSOAPClientOwner C;
  C->InitSOAPEnv(Url("/soap/Nope"), "soap", {"xmlns:soap='" + cEnv11 + "'"}, encNone);
  try {
    (void)C->CreateRequest("X", "")->Post("Nope/X", ctSync, nullptr);
    ADD_FAILURE() << "no fault";
  } catch (const EQvSOAPServerException& E) {
    // Holds double quotes, and the detail below is compared as XML text, so the message has to go
    // through QvStrToXML there but not in the fault string.
    const std::string Msg = "The requested module \"Nope\" does not exist or is not loaded!";
    EXPECT_EQ(E.GetFaultString(), Msg);
    EXPECT_EQ(E.FaultCode, "soap:Server");
    EXPECT_EQ(E.FaultActor, "Nope");
    EXPECT_EQ(E.Detail, "<detail><faultdetails><errorcode>EQvHTTPNotFound</errorcode><message>" +
                            QvStrToXML(Msg, false, false) + "</message></faultdetails></detail>");
  }
}
