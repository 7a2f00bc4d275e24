/*
 * Builds SOAP requests as DOM documents, posts them over HTTP and turns each reply into a response
 * object or an exception. The client component holds the service address, namespaces and encoding,
 * and a request copies the namespaces and encoding into its envelope when constructed, so
 * InitSOAPEnv has to run before CreateRequest. The caller then fills in arguments, headers and
 * tokens, and Post serializes the document and sends it through the client's HTTP component, which
 * is made on first use. The service address is read again at each Post. A request holds only a
 * plain pointer to its client, which a small notifier component clears when the client is
 * destroyed.
 */
#include "Components/ipc/soap/uQvSOAPClient.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvHash.h"
#include "Components/common/uQvLogger.h"
#include "Components/common/uQvStreams.h"
#include "Components/network/client/uQvWinHTTP.h"
#include "Components/network/client/uQvWinINet.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/SysUtils.h"

#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace qv {

namespace {

// TDateTime counts in days, so five minutes is 5/1440 of a day. This is the span between Created
// and Expires of a token's timestamp.
constexpr double cFiveMinutes = 5.0 / (24 * 60);
constexpr std::size_t cMaxReplyExcerpt = 1024;

// The nonce of a digest token: the kernel's cryptographic source.
std::string RandomBytes(std::size_t ACount) {
  std::string B(ACount, '\0');
  std::size_t Got = 0;
  while (Got < ACount) {
    // getrandom may deliver fewer bytes than asked for, so each round asks for the rest behind
    // what is already there: if 10 of 16 bytes came, the next call wants 6 at offset 10.
    const ssize_t N = ::getrandom(B.data() + Got, ACount - Got, 0);
    if (N < 0) {
      // A signal interrupted the call before it delivered anything, so the same request is
      // repeated. Any other error raises, because returning B would pass off its zero filling as a
      // nonce.
      if (errno == EINTR) continue;
      throw Exception("No random bytes for the UsernameToken nonce!");
    }
    Got += static_cast<std::size_t>(N);
  }
  return B;
}

// Leading blanks and letter case are ignored. Post uses the answer to decide whether a clear-text
// password may be sent.
bool IsHttps(std::string_view AURL) { return AsciiStartsText(TrimLeft(std::string(AURL)), "https://"); }

// Text of the first node a path selects from the fault element (local names, case
// ignored); false when there is none.
bool FaultText(TQvDOMElement* AFault, std::string_view APath, std::string& AText) {
  TQvDOMNode* N = AFault->SelectSingleNode(APath, TQvDOMSelectOptions{soCaseInsensitive, soLocalName});
  // AText stays untouched on a miss, so callers can chain several paths on one variable. A node
  // that exists with empty text counts as found and ends the chain.
  if (!N) return false;
  AText = N->GetText();
  return true;
}

// Throws the fault of AResponse as EQvSOAPServerException. The texts are collected in local
// strings first, because the caller's reference to the response is released while the exception
// unwinds.
[[noreturn]] void RaiseFault(TQvSOAPResponse* AResponse) {
  TQvDOMElement* F = AResponse->GetResponse();
  std::string Code, Str, Actor, Detail;
  // The standard element comes first, then the error code some services put into the detail; a
  // fault with neither is reported as "Server".
  if (!FaultText(F, "faultCode", Code) && !FaultText(F, "detail/faultdetails/errorcode", Code)) Code = "Server";
  // When no message is found on any of the three paths, the whole inner XML of the fault serves as
  // the message, so its content is not lost.
  if (!FaultText(F, "faultstring", Str) && !FaultText(F, "detail/faultdetails/message", Str) &&
      !FaultText(F, "//message", Str))
    Str = F->GetInnerXML();
  if (TQvDOMNode* A = F->SelectSingleNode("faultActor", TQvDOMSelectOptions{soCaseInsensitive, soLocalName}))
    Actor = A->GetNodeValue();
  if (TQvDOMNode* D = F->SelectSingleNode("detail", TQvDOMSelectOptions{soCaseInsensitive, soLocalName})) {
    // A detail that holds nothing but one CDATA section yields that section's content. Otherwise
    // the node value is taken, and the detail's markup when that value is empty, as for a detail
    // made up of child elements.
    TQvDOMNode* Only = D->NodeCount() == 1 ? D->FirstChild() : nullptr;
    if (Only && Only->GetNodeType() == ntCDATA) {
      Detail = Only->GetNodeValue();
    } else {
      Detail = D->GetNodeValue();
      if (Detail.empty()) Detail = D->GetXML();
    }
  }
  throw EQvSOAPServerException(Code, Str, Actor, Detail);
}

}  // namespace

namespace detail {

// Hashes nonce, creation time and password joined in that order. ANonce is the raw bytes, not
// their Base64 form, and ACreated must be exactly the text written to the token's Created element,
// or the receiver computes a different digest.
std::string QvWSSePasswordDigest(std::string_view ANonce, std::string_view ACreated, std::string_view APassword) {
  std::string In;
  In.reserve(ANonce.size() + ACreated.size() + APassword.size());
  In.append(ANonce).append(ACreated).append(APassword);
  return QvHashBuffer(In.data(), In.size(), hencBase64);
}

std::string QvSOAPReplyExcerpt(std::string_view AReply) {
  if (AReply.size() <= cMaxReplyExcerpt) return std::string(AReply);
  // A UTF-8 continuation byte has the form 10xxxxxx, so the cut moves back to a character's first
  // byte. With a three-byte character at offsets 1023 to 1025, byte 1024 is a continuation byte
  // and N becomes 1023; the character is left out whole.
  std::size_t N = cMaxReplyExcerpt;
  while (N > 0 && (static_cast<unsigned char>(AReply[N]) & 0xC0) == 0x80) --N;  // not inside a character
  return std::string(AReply.substr(0, N)) + "...";
}

}  // namespace detail

// ---------------------------------------------------------------------------
// TQvSOAPClient
// ---------------------------------------------------------------------------
TQvSOAPClient::TQvSOAPClient(TComponent* AOwner) : TComponent(AOwner) {}

TQvSOAPClient::~TQvSOAPClient() = default;

HRESULT TQvSOAPClient::QueryInterface(const TGUID& IID, void** Obj) {
  // A query for the HTTP interface is answered by the HTTP component, not by this object, so the
  // reference is counted there. It may create that component, and fails with E_NOINTERFACE at
  // design time.
  if (IID == IQvHTTPClient::IID) {
    if (!Obj) return E_INVALIDARG;
    IQvHTTPClient* C = GetHTTPClientIntf();
    if (!C) return E_NOINTERFACE;
    C->_AddRef();
    *Obj = C;
    return S_OK;
  }
  if (IID == IQvSOAPClient::IID) {
    if (!Obj) return E_INVALIDARG;
    *Obj = static_cast<IQvSOAPClient*>(this);
    return S_OK;
  }
  return TComponent::QueryInterface(IID, Obj);
}

void TQvSOAPClient::InitSOAPEnv(std::string_view AServiceLocation, std::string_view ASOAPNamespaceAlias,
                                std::initializer_list<std::string> ANamespaces, TQvSOAPEncodingVersion ASOAPEncoding) {
  InitSOAPEnv(AServiceLocation, ASOAPNamespaceAlias, std::span<const std::string>(ANamespaces.begin(), ANamespaces.size()),
              ASOAPEncoding);
}

// Takes namespace items written like XML attributes. The item whose prefix equals the alias
// supplies the envelope's namespace; the others are kept for declaration on the envelope of each
// request made afterwards.
void TQvSOAPClient::InitSOAPEnv(std::string_view AServiceLocation, std::string_view ASOAPNamespaceAlias,
                                std::span<const std::string> ANamespaces, TQvSOAPEncodingVersion ASOAPEncoding) {
  if (ASOAPNamespaceAlias.empty())
    throw Exception(
        "The SOAP Namespace alias must contain a valid alias!\r\nThe SOAP Namespace may not be the default namespace.");
  FServiceLocation = AServiceLocation;
  // A repeated call replaces the earlier list instead of adding to it.
  FNamespaces.clear();
  for (const std::string& Item : ANamespaces) {
    if (Item.compare(0, 5, "xmlns") != 0 || Item.size() < 5)
      throw Exception("An item in the namespace array must start with \"xmlns\"!");
    // For xmlns:tns="urn:x" Rest is :tns="urn:x" and Eq is 4, which gives the prefix tns and the
    // value urn:x. For xmlns="urn:y" Rest starts with the equals sign, and the empty prefix stands
    // for the default namespace.
    const std::string_view Rest = std::string_view(Item).substr(5);
    const std::size_t Eq = Rest.find('=');
    if (Rest.empty() || (Rest[0] != ':' && Rest[0] != '=') || Eq == std::string_view::npos)
      throw Exception(Format("\"%s\" is not a valid namespace definition!", Item));
    const std::string Prefix(Rest[0] == ':' ? Rest.substr(1, Eq - 1) : std::string_view());
    std::string_view Value = Rest.substr(Eq + 1);
    // the quotes, whatever they are
    Value = Value.size() >= 2 ? Value.substr(1, Value.size() - 2) : std::string_view();
    // The comparison is case-sensitive. The matching item stays out of FNamespaces because the
    // request's constructor declares the alias itself.
    if (Prefix == ASOAPNamespaceAlias) {
      FSOAPAlias = ASOAPNamespaceAlias;
      FSOAPNamespace = Value;
    } else {
      FNamespaces.emplace_back(Prefix, std::string(Value));
    }
  }
  FSOAPAlias = ASOAPNamespaceAlias;
  FSOAPEncoding = ASOAPEncoding;
}

IRef<IQvSOAPRequest> TQvSOAPClient::CreateRequest(std::string_view AQualifiedRequestName,
                                                  std::string_view AQualifiedResponseName) {
  auto* R = new TQvSOAPClientRequest(this, AQualifiedRequestName, AQualifiedResponseName);
  // No raw pointer is kept here: with auto-destroy on, the request's lifetime is left to the
  // references on it.
  R->SetAutoDestroy(true);
  return IRef<IQvSOAPRequest>(R);
}

// Returns the HTTP component, making one owned by this object when none is set. At design time it
// returns nullptr, so callers have to check the result.
IQvHTTPClient* TQvSOAPClient::GetHTTPClientIntf() {
  if (ComponentState().Contains(csDesigning)) return nullptr;
  if (!FHTTPClient) {
    // WinINet is not supported inside a Windows service, hence WinHTTP there. Once a component
    // exists, the flag is no longer looked at here.
    if (FNTService)
      FHTTPClient = new TQvWinHTTPClient(this);
    else
      FHTTPClient = new TQvWinINetClient(this);
  }
  return dynamic_cast<IQvHTTPClient*>(FHTTPClient);
}

void TQvSOAPClient::SetHTTPClient(TComponent* AValue) {
  // The type is checked before anything changes, so a rejected component leaves the current one in
  // place. GetHTTPClientIntf relies on this check for its cast.
  if (AValue && !dynamic_cast<IQvHTTPClient*>(AValue))
    throw Exception("The Provided HTTP Client must implement the IQvHTTPClient interface!");
  if (AValue == FHTTPClient) return;
  // The field is emptied before the old component is freed, so it never points to a half-destroyed
  // object while notifications run.
  TComponent* Old = std::exchange(FHTTPClient, nullptr);
  if (Old) {
    // Only a component owned by this object is freed. One that belongs to somebody else is merely
    // let go, together with the registration made for it below.
    if (Old->Owner() == this)
      Old->Free();
    else
      RemoveFreeNotification(Old);
  }
  FHTTPClient = AValue;
  // A foreign component may be destroyed at any time; the notification lets this object drop its
  // pointer then.
  if (AValue && AValue->Owner() != this) FreeNotification(AValue);
}

void TQvSOAPClient::Notification(TComponent* AComponent, TOperation Operation) {
  // With the pointer cleared, the next GetHTTPClientIntf makes a new component instead of using
  // the destroyed one.
  if (Operation == opRemove && AComponent == FHTTPClient) FHTTPClient = nullptr;
  TComponent::Notification(AComponent, Operation);
}

// Warns once for each client object, however many requests it posts.
void TQvSOAPClient::WarnRelaxedTLS() {
  if (FWarnedRelaxedTLS) return;
  FWarnedRelaxedTLS = true;
  // the address without credentials it may carry
  std::string Where = FServiceLocation;
  if (const std::size_t S = Where.find("://"); S != std::string::npos) {
    const std::size_t End = Where.find_first_of("/?#", S + 3);
    const std::size_t At = Where.rfind('@', End == std::string::npos ? Where.size() : End);
    if (At != std::string::npos && At > S) Where.erase(S + 3, At - S - 2);
  }
  GetLogger("SOAPClient")
      ->Warn("Certificate checks are relaxed for the SOAP service %s: its identity is not verified in full.", Where);
}

namespace {
/// What AGet answers on the HTTP client; ADefault without a client.
template <class T>
T FromClient(IQvHTTPClient* AClient, T (IQvHTTPClient::*AGet)(), T ADefault) {
  return AClient ? (AClient->*AGet)() : ADefault;
}
/// Sets a setting of the HTTP client; nothing without a client.
template <class T>
void ToClient(IQvHTTPClient* AClient, void (IQvHTTPClient::*ASet)(T), T AValue) {
  if (AClient) (AClient->*ASet)(AValue);
}
}  // namespace

// This and the following accessors keep no copy of their own: they read and write the HTTP
// component, so replacing that component also replaces these settings. Even reading makes the
// component if there is none. At design time getters return the default and setters drop the
// value.
TQvHTTPSecurityFlags TQvSOAPClient::GetSecurityFlags() {
  return FromClient(GetHTTPClientIntf(), &IQvHTTPClient::GetSecurityFlags, TQvHTTPSecurityFlags());
}
void TQvSOAPClient::SetSecurityFlags(TQvHTTPSecurityFlags AValue) {
  ToClient(GetHTTPClientIntf(), &IQvHTTPClient::SetSecurityFlags, AValue);
}
TQvHTTPAuthentication TQvSOAPClient::GetAuthentication() {
  return FromClient(GetHTTPClientIntf(), &IQvHTTPClient::GetAuthentication, authNone);
}
void TQvSOAPClient::SetAuthentication(TQvHTTPAuthentication AValue) {
  ToClient(GetHTTPClientIntf(), &IQvHTTPClient::SetAuthentication, AValue);
}
TQvCredentials* TQvSOAPClient::GetCredentials() {
  // The type is spelled out because nullptr as the default would make the template deduce a
  // conflicting type.
  return FromClient<TQvCredentials*>(GetHTTPClientIntf(), &IQvHTTPClient::GetCredentials, nullptr);
}
void TQvSOAPClient::SetCredentials(TQvCredentials* AValue) {
  ToClient(GetHTTPClientIntf(), &IQvHTTPClient::SetCredentials, AValue);
}
TQvCredentials* TQvSOAPClient::GetProxyCredentials() {
  return FromClient<TQvCredentials*>(GetHTTPClientIntf(), &IQvHTTPClient::GetProxyCredentials, nullptr);
}
void TQvSOAPClient::SetProxyCredentials(TQvCredentials* AValue) {
  ToClient(GetHTTPClientIntf(), &IQvHTTPClient::SetProxyCredentials, AValue);
}
TQvHTTPRequestHeaders* TQvSOAPClient::GetRequestHeaders() {
  return FromClient<TQvHTTPRequestHeaders*>(GetHTTPClientIntf(), &IQvHTTPClient::GetRequestHeaders, nullptr);
}
void TQvSOAPClient::SetRequestHeaders(TQvHTTPRequestHeaders* AValue) {
  ToClient(GetHTTPClientIntf(), &IQvHTTPClient::SetRequestHeaders, AValue);
}

// Looks at the field directly, so unlike the getters above it does not make an HTTP component.
// Only the WinINet client has this setting; with any other, or none, the result is nullptr.
void* TQvSOAPClient::GetErrorDlgParent() const {
  const auto* W = dynamic_cast<const TQvWinINetClient*>(FHTTPClient);
  return W ? W->GetErrorDlgParent() : nullptr;
}

void TQvSOAPClient::SetErrorDlgParent(void* AValue) {
  (void)GetHTTPClientIntf();
  // The call above makes the component first, so the value has somewhere to go. It is dropped when
  // the component is not a WinINet client.
  if (auto* W = dynamic_cast<TQvWinINetClient*>(FHTTPClient)) W->SetErrorDlgParent(AValue);
}

// ---------------------------------------------------------------------------
// TQvSOAPClientRequestNotify
// ---------------------------------------------------------------------------
void TQvSOAPClientRequestNotify::Notification(TComponent* AComponent, TOperation Operation) {
  // Clears the request's pointer only when its own client goes away. The request itself lives on
  // and can still be edited, but Post raises from then on.
  if (Operation == opRemove && FRequest && AComponent == FRequest->FClient) FRequest->FClient = nullptr;
  TComponent::Notification(AComponent, Operation);
}

// ---------------------------------------------------------------------------
// TQvSOAPClientRequest
// ---------------------------------------------------------------------------
TQvSOAPClientRequest::TQvSOAPClientRequest(TQvSOAPClient* ASOAPClient, std::string_view AQualifiedRequestName,
                                           std::string_view AQualifiedResponseName)
    : FClient(ASOAPClient),
      FNotify(nullptr, [](TQvSOAPClientRequestNotify* N) { N->Free(); }),
      FResponseHTTPHeaders(std::make_unique<TStringList>()) {
  SetProcessingInstruction("xml", "version=\"1.0\" encoding=\"utf-8\"");
  FNotify.reset(new TQvSOAPClientRequestNotify(this));
  // Registers the notifier with the client; without it FClient would dangle once the client is
  // destroyed before the request.
  if (FClient) FClient->FreeNotification(FNotify.get());
  // Without an explicit response name the usual convention applies: m:GetPrice expects
  // m:GetPriceResponse.
  FResponseElmName = AQualifiedResponseName.empty() ? std::string(AQualifiedRequestName) + "Response"
                                                    : std::string(AQualifiedResponseName);
  const std::string A = FClient ? FClient->GetSOAPNamespaceAlias() : std::string("soap");
  const std::string N = FClient ? FClient->GetSOAPNamespace() : std::string();
  // Copied so that headers added later still match the prefix of this envelope, even if the client
  // is set up anew in between.
  FAlias = A;
  FEnvelope = CreateRootNode(N, A + ":Envelope");
  // Adds the alias declaration only if creating the root has not already put it there.
  if (!FEnvelope->FindAttribute("xmlns:" + A)) FEnvelope->SetAttribute("xmlns:" + A, N);
  if (FClient)
    for (const auto& [Prefix, URI] : FClient->GetNamespaces())
      FEnvelope->SetAttribute(Prefix.empty() ? std::string("xmlns") : "xmlns:" + Prefix, URI);
  FBody = FEnvelope->AddElement(A + ":Body");
  const TQvSOAPEncodingVersion Enc = FClient ? FClient->GetSOAPEncoding() : encNone;
  if (Enc != encNone) FBody->SetAttribute(A + ":encodingStyle", SOAPEncodingArr[Enc]);
  FRequest = FBody->AddElement(AQualifiedRequestName);
}

TQvSOAPClientRequest::~TQvSOAPClientRequest() = default;

HRESULT TQvSOAPClientRequest::QueryInterface(const TGUID& IID, void** Obj) {
  // Each branch converts to the interface's own base before the pointer becomes void*, since the
  // bases lie at different addresses. The envelope interface is reached through IQvSOAPRequest to
  // name one definite path to it.
  void* P = nullptr;
  if (IID == IQvSOAPRequest::IID)
    P = static_cast<IQvSOAPRequest*>(this);
  else if (IID == IQvSOAPEnvelope::IID)
    P = static_cast<IQvSOAPEnvelope*>(static_cast<IQvSOAPRequest*>(this));
  else if (IID == IQvSOAPRequestEx::IID)
    P = static_cast<IQvSOAPRequestEx*>(this);
  else if (IID == IQvObject::IID)
    P = static_cast<IQvObject*>(this);
  if (P) {
    if (!Obj) return E_INVALIDARG;
    *Obj = P;
    _AddRef();
    return S_OK;
  }
  return TQvDOMDocument::QueryInterface(IID, Obj);
}

std::string TQvSOAPClientRequest::Alias() const { return FAlias; }

// The header is made on first use, so a request without headers has no empty element. It goes in
// as the first child because SOAP requires it ahead of the body.
TQvDOMElement* TQvSOAPClientRequest::GetHeader() {
  if (!FHeader) FHeader = FEnvelope->InsertElement(Alias() + ":Header", rdpFirst, nullptr);
  return FHeader;
}

// Finds the argument or creates it, so asking twice for one name gives the same element. FRequest
// must be set, which is not the case after loading an envelope with an empty body.
TQvDOMElement* TQvSOAPClientRequest::GetArgument(std::string_view AName) {
  return FRequest->SelectSingleElement(AName, TQvDOMSelectOptions{soCreate, soCaseInsensitive, soQualifiedName});
}

// The headers are kept with the request and sent on every Post. Equal names are not merged here.
void TQvSOAPClientRequest::AddHttpHeader(std::string_view AName, std::string_view AValue) {
  FRequestHTTPHeaders.emplace_back(AName, AValue);
}

TQvDOMElement* TQvSOAPClientRequest::AddHeader(std::string_view AName, std::string_view ANamespaceURI) {
  return GetHeader()->AddElement(ANamespaceURI, AName);
}

std::string TQvSOAPClientRequest::NewGUIDString() {
  const std::string S = TGUID::NewGuid().ToString();
  // Cuts off the enclosing braces of the GUID text.
  return S.substr(1, S.size() - 2);
}

// Adds the WS-Addressing headers and returns the bare message id; the MessageID element holds it
// with urn:uuid: in front, which matters when matching a reply. Call it once per request, as a
// second call adds a second set.
std::string TQvSOAPClientRequest::AddAddressing(TQvSOAPWSAVersion AVersion, std::string_view AAction,
                                                std::string_view ATo, std::string_view AReplyTo) {
  const std::string Id = NewGUIDString();
  const std::string NS(SOAPWSAArr[AVersion]);
  FEnvelope->SetAttribute("xmlns:wsa", NS);
  TQvDOMElement* H = GetHeader();
  H->AddElement(NS, "wsa:Action")->SetNodeValue(AAction);
  H->AddElement(NS, "wsa:MessageID")->SetNodeValue("urn:uuid:" + Id);
  H->AddElement(NS, "wsa:ReplyTo")
      ->AddElement(NS, "wsa:Address")
      ->SetNodeValue(AReplyTo.empty() ? NS + "/role/anonymous" : std::string(AReplyTo));
  H->AddElement(NS, "wsa:To")->SetNodeValue(ATo);
  return Id;
}

void TQvSOAPClientRequest::AddUsernameToken(TQvSOAPWSSeVersion AVersion, std::string_view AUserName,
                                            std::string_view APassword, bool AAddTimeStamp,
                                            TQvSOAPWSSePasswordType AWssePasswordType) {
  // Peers check the token's freshness against UTC.
  AddUsernameToken(AVersion, AUserName, APassword, AAddTimeStamp, AWssePasswordType, tzfUTC);
}

void TQvSOAPClientRequest::AddUsernameToken(TQvSOAPWSSeVersion AVersion, std::string_view AUserName,
                                            std::string_view APassword, bool AAddTimeStamp,
                                            TQvSOAPWSSePasswordType AWssePasswordType, TQvTimeZoneFormat AFormat) {
  // Text is UTF-8 here, so the password's bytes are its UTF-8 form.
  const TDateTime At = Now();
  const std::string Created = QvDateTimeToXML(At, AFormat);
  const std::string Expires = QvDateTimeToXML(At + cFiveMinutes, AFormat);
  const std::string SecNS(SOAPWSSeArr[AVersion]);
  const std::string UtilNS(SOAPWsuArr[AVersion]);

  // Remembers what RefreshTokens needs to find the elements again and to compute a new digest,
  // including the password itself. An empty timestamp id means that no Timestamp element was
  // added.
  TToken Rec{NewGUIDString(), AAddTimeStamp ? NewGUIDString() : std::string(), std::string(APassword),
             AWssePasswordType, AFormat};
  TQvDOMElement* Sec = GetHeader()->AddElement(SecNS, "wsse:Security");
  Sec->SetAttribute("xmlns:wsu", UtilNS);
  // In the envelope's namespace, under the envelope's own prefix.
  Sec->SetAttribute(Alias() + ":mustUnderstand", "1");
  if (AAddTimeStamp) {
    TQvDOMElement* TS = Sec->AddElement(UtilNS, "wsu:Timestamp");
    TS->SetAttribute("wsu:Id", "Timestamp-" + Rec.TimestampId);
    TS->AddElement(UtilNS, "wsu:Created")->SetNodeValue(Created);
    TS->AddElement(UtilNS, "wsu:Expires")->SetNodeValue(Expires);
  }
  TQvDOMElement* Tok = Sec->AddElement(SecNS, "wsse:UsernameToken");
  Tok->SetAttribute("wsu:Id", "SecurityToken-" + Rec.Id);
  Tok->AddElement(SecNS, "wsse:Username")->SetNodeValue(AUserName);
  TQvDOMElement* Pwd = Tok->AddElement(SecNS, "wsse:Password");
  const std::string TypePrefix(SOAPWSSeUTPArr[AVersion]);
  if (AWssePasswordType == wssePasswordDigest) {
    // The raw nonce goes into the digest and its Base64 form into the Nonce element; the receiver
    // decodes the latter to repeat the calculation.
    const std::string Nonce = RandomBytes(16);
    Pwd->SetAttribute("Type", TypePrefix + "PasswordDigest");
    Pwd->SetNodeValue(detail::QvWSSePasswordDigest(Nonce, Created, APassword));
    Tok->AddElement(SecNS, "wsse:Nonce")->SetNodeValue(QvBase64Encode(Nonce));
  } else {
    Pwd->SetAttribute("Type", TypePrefix + "PasswordText");
    Pwd->SetNodeValue(APassword);
    // Makes Post refuse any address that is not https, unless the client allows clear-text
    // passwords.
    FClearTextPassword = true;
  }
  // The same string that went into the digest, which the receiver needs to verify it.
  Tok->AddElement(UtilNS, "wsu:Created")->SetNodeValue(Created);
  FTokens.push_back(std::move(Rec));
}

namespace {

// The element below ARoot whose attribute "wsu:Id" is AId.
TQvDOMElement* ElementWithId(TQvDOMElement* ARoot, const std::string& AId) {
  // Searches depth first and returns the first match in document order. The attribute is looked up
  // by its prefixed name, just as AddUsernameToken writes it.
  for (TQvDOMElement* E = ARoot->FirstElement(); E; E = E->NextElement()) {
    if (TQvDOMAttribute* A = E->FindAttribute("wsu:Id"); A && A->GetNodeValue() == AId) return E;
    if (TQvDOMElement* F = ElementWithId(E, AId)) return F;
  }
  return nullptr;
}

// Looks at direct children only and compares the local name exactly, ignoring the prefix.
TQvDOMElement* ChildNamed(TQvDOMElement* AParent, std::string_view ALocalName) {
  for (TQvDOMElement* E = AParent->FirstElement(); E; E = E->NextElement())
    if (E->LocalNameView() == ALocalName) return E;
  return nullptr;
}

}  // namespace

// Renews the tokens in place before a repeated post, since receivers may reject an expired
// timestamp or a nonce they have already seen. Elements are found through their ids, so other
// headers stay untouched.
void TQvSOAPClientRequest::RefreshTokens() {
  if (FTokens.empty() || !FHeader) return;
  for (const TToken& T : FTokens) {
    TQvDOMElement* Tok = ElementWithId(FHeader, "SecurityToken-" + T.Id);
    if (!Tok) continue;  // the host took it out
    const TDateTime At = Now();
    const std::string Created = QvDateTimeToXML(At, T.Format);
    if (TQvDOMElement* TS = T.TimestampId.empty() ? nullptr : ElementWithId(FHeader, "Timestamp-" + T.TimestampId)) {
      if (TQvDOMElement* C = ChildNamed(TS, "Created")) C->SetNodeValue(Created);
      if (TQvDOMElement* X = ChildNamed(TS, "Expires")) X->SetNodeValue(QvDateTimeToXML(At + cFiveMinutes, T.Format));
    }
    if (TQvDOMElement* C = ChildNamed(Tok, "Created")) C->SetNodeValue(Created);
    // A clear-text token has no nonce or digest; its new creation time is all it needs.
    if (T.Type != wssePasswordDigest) continue;
    const std::string Nonce = RandomBytes(16);
    // Digest, nonce and creation time belong together: the new digest covers the new values of
    // both, so none of them may be renewed alone.
    if (TQvDOMElement* P = ChildNamed(Tok, "Password")) P->SetNodeValue(detail::QvWSSePasswordDigest(Nonce, Created, T.Password));
    if (TQvDOMElement* N = ChildNamed(Tok, "Nonce")) N->SetNodeValue(QvBase64Encode(Nonce));
  }
}

IRef<IQvSOAPResponse> TQvSOAPClientRequest::Post(TQvSOAPCallType ACallType, TQvSOAPResponseClass AResponseClass) {
  return Post({}, ACallType, AResponseClass);
}

// Sends the document and returns the parsed reply. SOAP faults, HTTP errors and unusable replies
// all leave as exceptions, so a returned response is never a fault. An empty ASOAPAction sends no
// SOAPAction header.
IRef<IQvSOAPResponse> TQvSOAPClientRequest::Post(std::string_view ASOAPAction, TQvSOAPCallType /*ACallType*/,
                                                 TQvSOAPResponseClass AResponseClass) {
  TQvSOAPClient* Client = FClient;
  if (!Client) throw Exception("The SOAPClient already has been destroyed!");
  // The handler runs before the address is read and the document is saved, so its changes to
  // either still take effect for this post.
  if (Client->OnRequest) Client->OnRequest(Client, IRef<IQvSOAPRequest>(this));
  const std::string& URL = Client->GetServiceLocation();
  const bool Secure = IsHttps(URL);
  if (FClearTextPassword && !Secure && !Client->GetAllowClearTextPassword())
    throw Exception("A UsernameToken with a clear-text password is only sent over https!");

  auto Body = std::make_unique<TQvStringStream>(65001);
  auto Reply = std::make_unique<TQvMemoryStream>();
  if (FPosted) RefreshTokens();  // the first post sends the token as it was added
  // Set before sending, so a retry after a failed attempt gets fresh tokens too.
  FPosted = true;
  // The declaration leaves the document for good here, so a later post finds none, hence the
  // check.
  if (TQvDOMProcessingInstruction* PI = FindProcessingInstruction("xml")) RemoveChild(PI);
  SaveToStream(Body.get(), static_cast<Word>(65001), false, false);
  // Saving left the position at the end; the request has to read from the start.
  Body->SetPosition(0);

  IQvHTTPClient* HTTP = Client->GetHTTPClientIntf();
  if (!HTTP) throw Exception("The SOAP client has no HTTP client while it is being designed!");
  // Any flag that is set counts as a relaxed check.
  if (Secure && !HTTP->GetSecurityFlags().IsEmpty()) Client->WarnRelaxedTLS();
  // Per call, so that a later call never carries this one's action.
  const IRef<IQvHTTPRequestEx> Req = HTTP->PrepareRequest(httpPOST, URL, Body.get(), FContentType);
  Req->AddHeader("Accept", FContentType);
  Req->AddHeader("Accept-Encoding", "identity, deflate");
  if (!ASOAPAction.empty()) Req->AddHeader("SOAPAction", "\"" + std::string(ASOAPAction) + "\"");
  for (const TQvHTTPHeader& H : FRequestHTTPHeaders) Req->AddHeader(H.Name, H.Value);
  const IRef<IQvHTTPResponse> HR = Req->SendRequest();
  // Called before the status and data are examined, so it also sees responses that end in an
  // exception below.
  if (FOnHTTPResponseProc) FOnHTTPResponseProc(HR);

  HR->GetResponseData(Reply.get());
  Reply->SetPosition(0);
  const TQvHTTPStatus Status = HR->GetStatus();
  // An empty reply is an error whatever the status, even 200, because there is no envelope to
  // return.
  if (Reply->GetSize() == 0) {
    if (Status.StatusMsg.empty()) throw Exception("The SOAP Server did not return any data!");
    throw EQvHTTPException(
        Format("The SOAP Server returned error %d (%s)!", static_cast<int>(Status.StatusCode), Status.StatusMsg),
        Status.StatusCode);
  }
  // Decided before parsing, so that a login or error page in the reply is not reported as invalid
  // SOAP.
  if (Status.StatusCode == 401 || Status.StatusCode == 403) throw EQvHTTPException(Status.StatusMsg, Status.StatusCode);

  TQvSOAPResponse* R = nullptr;
  try {
    R = QvCreateSOAPResponse(AResponseClass, Reply.get(), FResponseElmName);
  } catch (const EQvDomNotFound&) {
    const std::string Text(static_cast<const char*>(Reply->Memory()), static_cast<std::size_t>(Reply->GetSize()));
    if (Text.size() < 256)
      throw Exception("The server did not return a valid SOAP response!\r\nThe actual data returned was: \r\n" + Text);
    throw Exception("The server did not return a valid SOAP response!");
  } catch (const std::exception&) {
    // For an unreadable reply the HTTP status explains more than the parse error; only with status
    // 200 is the start of the reply shown instead.
    if (Status.StatusCode != 200) throw EQvHTTPException(Status.StatusMsg, Status.StatusCode);
    const std::string Text(static_cast<const char*>(Reply->Memory()), static_cast<std::size_t>(Reply->GetSize()));
    throw Exception(detail::QvSOAPReplyExcerpt(Text));
  }
  // Faults usually arrive with status 500, so a fault passes here and is raised below with its own
  // texts. Anything else from 400 up is an HTTP error, and R is freed by hand as no reference
  // holds it yet.
  if (!R->GetIsFault() && Status.StatusCode >= 400) {
    R->Free();
    throw EQvHTTPException(
        Format("The SOAP Server returned error %d (%s)!", static_cast<int>(Status.StatusCode), Status.StatusMsg),
        Status.StatusCode);
  }
  R->SetAutoDestroy(true);
  // From here the reference holds the response, so it is also released when RaiseFault throws.
  // OnResponse therefore only sees replies that are not faults.
  const IRef<IQvSOAPResponse> Result(R);
  if (R->GetIsFault()) RaiseFault(R);
  if (Client->OnResponse) Client->OnResponse(Client, Result);
  return Result;
}

// Replaces the built envelope with a loaded one. The cached element pointers are reset first
// because they point into the tree that Clear discards.
void TQvSOAPClientRequest::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  FBody = nullptr;
  FHeader = nullptr;
  FRequest = nullptr;
  FEnvelope = nullptr;
  FResponseElmName.clear();
  // The remembered tokens belong to the old envelope. With FPosted reset too, the first post sends
  // the loaded document without refreshing anything.
  FTokens.clear();
  FPosted = false;
  Clear();  // a stream load adds to the document: the built envelope goes first
  TQvDOMDocument::LoadFromStream(AStream, AStreamCodePage);
  FEnvelope = RootNode();
  if (FEnvelope) {
    // Headers added later take the loaded envelope's prefix, whatever the client's alias is.
    FAlias = std::string(FEnvelope->PrefixView());
    FBody = FEnvelope->FindElement("body", TQvDOMSelectOptions{soLocalName, soCaseInsensitive});
  }
  // Also reached when the stream yields no root element at all.
  if (!FBody) throw EQvDomNotFound("There is no child with the localname \"body\"!");
  // An empty body leaves FRequest null and the expected response name empty. Otherwise the name
  // follows the constructor's rule: tns:Get expects tns:GetResponse.
  FRequest = FBody->FirstElement();
  if (FRequest) FResponseElmName = FRequest->GetQualifiedName() + "Response";
}

}  // namespace qv
