// The request dispatcher: standard headers, pre-flight answers, the service root, the
// protocol routing, the session lookup, the JSON, JSONP and REST handlers with the event
// poll and subscriptions, the policy documents and the error documents.
#include "Components/ipc/appserver/uQvAppServer.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvHash.h"
#include "Components/common/uQvTypes.h"
#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Components/ipc/soap/uQvSOAPServer.h"
#include "Components/ipc/uQvRESTInvoker.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"

#include <algorithm>
#include <utility>

namespace qv {

namespace {

// Carries an HTTP request from thread setup to the logged answer. HTTPServerResponse adds the
// standard headers, answers OPTIONS itself, and otherwise splits the path after the service root
// into protocol and module path, looks up the session and routes to a handler. Handlers report
// errors by exception, and WriteErrorDocument turns these into a body that suits the response's
// content type; connection and authentication failures go on to the caller. The current session is
// thread state: cleared at the start, set during the lookup, read through Session() and cleared
// again on the way out. Event polls block their worker thread, so a shared atomic counter limits
// how many wait at once.
std::string LowerText(std::string_view A) {
  std::string R(A);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

// Indexed by the numeric value of THTTP_VERB, so the order must follow that enumeration: entry 4
// is GET and entry 15 is PROPPATCH. An entry inserted or left out would shift the logged names
// after it.
constexpr const char* cVerbNames[] = {"Unparsed", "Unknown", "Invalid", "OPTIONS", "GET", "HEAD", "POST",
                                      "PUT", "DELETE", "TRACE", "CONNECT", "TRACK", "MOVE", "COPY",
                                      "PROPFIND", "PROPPATCH", "MKCOL", "LOCK", "UNLOCK", "SEARCH", "Maximum"};
constexpr const char* cJSONType = "application/json; charset=utf-8";
constexpr const char* cAllowedHeaders =
    "Authorization, Origin, x-csrftoken, x-requested-with, Content-Type, Accept, X-Session-Id";
// The longest client-chosen poll, and the workers a full set of polls leaves free.
constexpr int cMaxPollTimeOut = 60000;
constexpr int cPollReserve = 16;

std::string VerbName(THTTP_VERB AVerb) {
  const int V = static_cast<int>(AVerb);
  return V >= 0 && V <= HttpVerbMaximum ? cVerbNames[V] : "Unknown";
}

// The path without its first character, with control characters and the characters
// that cannot stand in a file name replaced by "-".
std::string LogPathOf(std::string_view AFilePath) {
  // "/json/App/Get" becomes "json-App-Get". The test for empty is needed because substr(1) of an
  // empty view throws.
  std::string R(AFilePath.empty() ? std::string_view() : AFilePath.substr(1));
  for (char& C : R) {
    switch (C) {
      case '"': case '*': case '/': case ':': case '<': case '>': case '?': case '\\': case '|': C = '-'; break;
      default:
        if (static_cast<unsigned char>(C) < 32) C = '-';
    }
  }
  return R;
}

// Header values never carry CR, LF or other control characters.
bool IsHeaderText(std::string_view AText) {
  // The cast matters where char is signed: without it, bytes from 128 up would be negative and
  // UTF-8 text would be refused.
  return std::none_of(AText.begin(), AText.end(),
                      [](char C) { return static_cast<unsigned char>(C) < 32 || C == 127; });
}

std::string ClassNameOf(const std::exception& E) {
  if (const auto* O = dynamic_cast<const TObject*>(&E)) return O->ClassName();
  return "Exception";
}

// Query and form parameters that carry secrets are logged as "***".
bool IsSecretName(std::string_view AName) {
  // The name is decoded first, so "pass%77ord" is recognised too. The match is by substring, which
  // covers names such as "newPassword" and "sessionId".
  const std::string N = LowerText(QvURLDecode(AName));
  return N.find("password") != std::string::npos || N.find("session") != std::string::npos ||
         N.find("token") != std::string::npos || N.find("secret") != std::string::npos;
}

// "a=1&token=x&b" becomes "a=1&token=***&b". The name stays readable, and a piece without '=' is
// copied unchanged.
std::string RedactQuery(std::string_view AQuery) {
  std::string R;
  std::size_t Start = 0;
  // The comparison includes the size so that a trailing '&' survives: for "a=1&" the last turn
  // starts at 4, finds an empty piece and still writes the separator.
  while (Start <= AQuery.size()) {
    std::size_t End = AQuery.find('&', Start);
    if (End == std::string_view::npos) End = AQuery.size();
    const std::string_view Piece = AQuery.substr(Start, End - Start);
    const std::size_t Eq = Piece.find('=');
    // R alone cannot tell whether a piece came before, since the first one may be empty: for
    // "&a=1" only Start > 0 keeps the leading '&'.
    if (!R.empty() || Start > 0) R += '&';
    if (Eq != std::string_view::npos && IsSecretName(Piece.substr(0, Eq))) {
      R.append(Piece.substr(0, Eq + 1));
      R += "***";
    } else {
      R.append(Piece);
    }
    if (End == AQuery.size()) break;
    Start = End + 1;
  }
  return R;
}

// Bodies and answers that may carry a password or a session id are not logged.
bool MayCarrySecrets(std::string_view AText) {
  // A plain substring search that errs on the side of withholding: an answer that merely mentions
  // a token is kept out of the log as well.
  const std::string L = LowerText(AText);
  return L.find("password") != std::string::npos || L.find("session") != std::string::npos ||
         L.find("token") != std::string::npos;
}

// A JavaScript identifier path (letters, digits, "_", "$", dots between identifiers).
bool IsCallbackName(std::string_view AName) {
  if (AName.empty() || AName.size() > 128) return false;
  // Start is true where an identifier has to begin, at the front and after a dot. Thus "a.b1"
  // passes, "1a" and "a..b" fail inside the loop, and "a." fails at the final return.
  bool Start = true;
  for (char C : AName) {
    const bool Letter = (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || C == '_' || C == '$';
    const bool Digit = C >= '0' && C <= '9';
    if (C == '.') {
      if (Start) return false;
      Start = true;
    } else if (Letter || (Digit && !Start)) {
      Start = false;
    } else {
      return false;
    }
  }
  return !Start;
}

// When both parameters are present, "success" wins over "callback".
std::string CallbackOf(TQvAppServerQueryParams* AQuery) {
  std::string Name = AQuery->ValueOfField("success", false);
  if (Name.empty()) Name = AQuery->ValueOfField("callback", false);
  return Name;
}

// Must run before the name is put into an answer, because it is written into the script without
// escaping.
void CheckCallback(std::string_view AName) {
  if (!IsCallbackName(AName))
    throw EQvHTTPException("The callback name must be a JavaScript identifier (letters, digits, \"_\", \"$\" and dots)!",
                           400);
}

// Control characters are dropped, not replaced: "a\r\nb" becomes "ab", so text from a client
// cannot start a header line of its own.
std::string HeaderText(std::string_view AText) {
  if (IsHeaderText(AText)) return std::string(AText);
  std::string R;
  R.reserve(AText.size());
  for (char C : AText)
    if (static_cast<unsigned char>(C) >= 32 && C != 127) R += C;
  return R;
}

// The content type a JSON or REST call starts with: the first type of the Accept list
// that the invoker can answer, else JSON.
std::string_view ContentTypeFor(std::string_view AAccept) {
  if (AAccept.empty()) return cJSONType;
  for (const std::string& Item : QvTokenize(AAccept, ",")) {
    // Parameters such as ";q=0.9" are cut off and ignored, so the order of the list decides and
    // not the weights: "text/html, application/xml;q=0.9" gives application/xml. The returned view
    // points to a string literal and outlives the call.
    const std::string Type = LowerText(QvTrim(std::string_view(Item).substr(0, Item.find(';'))));
    if (Type == "application/json") return cJSONType;
    for (std::string_view Known : {"text/xml", "application/xml", "text/plain"})
      if (Type == Known) return Known;
  }
  return cJSONType;
}

// A string stream hands over its text directly. Another stream is read from the start and then put
// back where it stood, because the response log calls this on a stream that is still to be sent.
std::string StreamText(TStream* S) {
  if (!S) return {};
  if (auto* T = dynamic_cast<TQvStringStream*>(S)) return T->GetString();
  const Int64 Pos = S->GetPosition();
  S->SetPosition(0);
  std::string R(static_cast<std::size_t>(S->GetSize()), '\0');
  if (!R.empty()) S->ReadBuffer(R.data(), static_cast<Int64>(R.size()));
  S->SetPosition(Pos);
  return R;
}

// The module path "Module/Method/params" or "Method".
struct TModulePath {
  std::string Module, Method, Params;
  // Tells "Method", which goes to this server's own module, from "/Method", which names an empty
  // module.
  bool HasModule = false;
};
// Only the first two slashes split: "App/Get/1/2" gives module "App", method "Get" and parameters
// "1/2". "Get" alone is a method, and "App/" is a module with an empty method.
TModulePath ParseModulePath(std::string_view APath) {
  TModulePath R;
  const std::size_t Slash = APath.find('/');
  if (Slash == std::string_view::npos) {
    R.Method = APath;
    return R;
  }
  R.HasModule = true;
  R.Module = APath.substr(0, Slash);
  std::string_view Rest = APath.substr(Slash + 1);
  const std::size_t P = Rest.find('/');
  if (P != std::string_view::npos) {
    R.Params = Rest.substr(P + 1);
    Rest = Rest.substr(0, P);
  }
  R.Method = Rest;
  return R;
}

constexpr std::string_view cClientAccessPolicy =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>  <access-policy>    <cross-domain-access>      <policy>        "
    "<allow-from http-request-headers=\"*\">          <domain uri=\"*\"/>        </allow-from>        <grant-to>   "
    "       <resource path=\"/\" include-subpaths=\"true\"/>        </grant-to>      </policy>    "
    "</cross-domain-access>  </access-policy>";
constexpr std::string_view cCrossDomainPolicy =
    "<?xml version=\"1.0\"?><!DOCTYPE cross-domain-policy SYSTEM "
    "\"http://www.adobe.com/xml/dtds/cross-domain-policy.dtd\"><cross-domain-policy>"
    "<allow-http-request-headers-from domain=\"*\" headers=\"SOAPAction,Content-Type\"/></cross-domain-policy>";

}  // namespace

// ---------------------------------------------------------------------------
// The dispatcher
// ---------------------------------------------------------------------------
void TQvAppServer::AddCORSHeaders(PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse) {
  // Without a list every origin may read answers, but never with credentials; with a
  // list only a listed origin is answered, with its own name and credentials.
  if (FAllowedOrigins.GetCount() == 0) {
    AResponse->AddUnknownHeader("Access-Control-Allow-Origin", "*");
    AResponse->AddUnknownHeader("Access-Control-Allow-Headers", cAllowedHeaders);
    return;
  }
  const std::string Origin = ARequest->GetUnknownHeaderValue ? ARequest->GetUnknownHeaderValue("Origin") : "";
  // A request without an Origin header, or with one that is not listed, gets no CORS headers, and
  // a browser then keeps the answer from a page of another origin.
  if (Origin.empty()) return;
  for (int N = 0; N < FAllowedOrigins.GetCount(); ++N)
    if (AsciiSameText(FAllowedOrigins.Get(N), Origin)) {
      AResponse->AddUnknownHeader("Access-Control-Allow-Origin", HeaderText(Origin));
      // The answer now depends on the Origin header, so a shared cache must not give one origin's
      // copy to another.
      AResponse->AddUnknownHeader("Vary", "Origin");
      AResponse->AddUnknownHeader("Access-Control-Allow-Headers", cAllowedHeaders);
      AResponse->AddUnknownHeader("Access-Control-Allow-Credentials", "true");
      return;
    }
}

void TQvAppServer::HTTPServerResponse(TQvCustomHTTPServer* Sender, PQvHTTPServerRequest Request,
                                      TQvHTTPServerResponse* Response) {
  const UInt64 Start = GetTickCount64();
  // The session and resource of the thread; the HTTP server's request stays set.
  detail::ClearSession();
  // A thread serves many requests in turn; a session or resource left over from the previous one
  // would otherwise be taken for this request's.
  detail::SetCurrentResource(nullptr);
  const TQvURLData& Url = Request->UrlData;
  const std::string LogPath = LogPathOf(Url.FilePath);
  const UInt64 RequestId = Request->HTTP_REQUEST ? Request->HTTP_REQUEST->RequestId : 0;
  {
    // a thread keeps its id: asked for once
    static thread_local const std::string ThreadId = std::to_string(QvGetCurrentThreadId());
    std::string Name;
    // The 24 spare characters cover the two underscores and the at most 20 digits of a 64-bit id,
    // so the name is built without growing the buffer.
    Name.reserve(ThreadId.size() + LogPath.size() + 24);
    Name += ThreadId;
    Name += '_';
    Name += LogPath;
    Name += '_';
    Name += std::to_string(RequestId);
    QvSetThreadName(Name);
  }

  const std::string Verb = VerbName(Request->HttpVerb);
  const TQvLogLevel ReqLevel = FRequestLogger->GetLevel();
  // Detailed logging needs both loggers at the same level, and that level at llDebug or below. The
  // answer then goes to the request logger, inside the scope opened here. Otherwise request and
  // answer are logged as separate "REQ" and "RES" entries that share the request id.
  const bool Detailed = ReqLevel == FResponseLogger->GetLevel() && ReqLevel <= llDebug;
  const bool LogRequest = FRequestLogger->IsEnabled(llDebug);
  const std::string LoggedQuery = !LogRequest || Url.QueryString.empty() ? std::string() : RedactQuery(Url.QueryString);
  if (Detailed) {
    FRequestLogger->EnterScope(Verb + LogPath + (LoggedQuery.empty() ? "" : "?" + LoggedQuery));
    IRef<IQvBodyContent> Body;
    if (Request->GetBody && Request->GetBody(Body)) {
      const std::string Type = Body->GetContentType();
      if (Type.rfind("application/octet-stream", 0) == 0) {
        FRequestLogger->Debug("Binary Body (Size= " + std::to_string(Body->GetSize()) + ")");
      } else {
        std::string Text = Body->AsString();
        // The test for secrets comes first and applies to each text type. After it, JSON and form
        // bodies are logged whole, while other text of more than 1021 characters is cut to 1021
        // plus "...", which makes 1024.
        if (MayCarrySecrets(Text)) Text = "(withheld: it may carry a password or a session id)";
        else if (Text.size() > 1021 && Type.rfind("application/json", 0) != 0 &&
                 Type.rfind("application/x-www-form-urlencoded", 0) != 0)
          Text = Text.substr(0, 1021) + "...";
        FRequestLogger->LogValue(llDebug, "Body (" + Type + ")", Text);
      }
    }
  } else if (LogRequest) {
    FRequestLogger->Debug("REQ: %s; %s %s", std::to_string(RequestId), Verb, LogPath + "?" + LoggedQuery);
  }

  // A handler that leaves a status other than 200 has settled the answer: the routing below is
  // skipped, though the standard headers are still added. OPTIONS requests are answered in any
  // case.
  if (OnPrepareResponse) OnPrepareResponse(Sender, Request, Response);
  Response->AddUnknownHeader("X-UA-Compatible", "IE=edge");
  AddCORSHeaders(Request, Response);
  Response->AddUnknownHeader("Cache-Control", "no-cache, no-store");

  std::unique_ptr<TQvAppServerQueryParams> Query;
  // Must stay declared before Cleanup. Locals are destroyed in reverse order, so this reference
  // still holds the session while ~TCleanup resets its timer through Session().
  IRef<IQvAppServerSession> CallSession;
  // Does its work on every way out, including the exceptions that are rethrown below. The timer
  // call is wrapped because an exception leaving a destructor would end the program.
  struct TCleanup {
    TQvAppServer* Self;
    bool Detailed;
    const std::string& Name;
    ~TCleanup() {
      if (TQvAppServerSession* S = Session()) {
        try {
          S->ResetSessionTimer();
        } catch (...) {
        }
      }
      detail::ClearSession();
      if (Detailed) Self->FRequestLogger->LeaveScope(Name);
    }
  };
  // TCleanup keeps only a reference to this text, so it has to be a named variable that lives
  // longer than Cleanup.
  const std::string ScopeName = Verb + LogPath;
  TCleanup Cleanup{this, Detailed, ScopeName};

  // Browsers send pre-flight requests without credentials, so these are answered before the path,
  // the session or a permission is looked at. Max-Age lets a browser reuse the answer for 1000
  // seconds.
  if (Request->HttpVerb == HttpVerbOPTIONS) {
    Response->SetStatusCode(200);
    Response->SetContentType("text/html");
    Response->SetResponseText("");
    Response->AddUnknownHeader("Access-Control-Max-Age", "1000");
    Response->AddUnknownHeader("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, PATCH, OPTIONS, HEAD");
  } else if (Response->StatusCode() == 200) {
    // Declared outside the try block because the handlers at its end pass both to
    // WriteErrorDocument. They are still empty if the path itself was at fault.
    std::string Protocol, ModulePath;
    try {
      const std::string& Path = Url.FilePath;
      // The extra test is needed because an empty root would match any path; a server without a
      // service root answers 400.
      if (Path.compare(0, FServiceRootPath.size(), FServiceRootPath) != 0 || FServiceRootPath.empty())
        throw EQvHTTPException("The request cannot be fulfilled due to bad syntax!", 400);
      // The root has to end with '/'. With root "/qv/", the path "/qv/json/App/Get" gives protocol
      // "json" and module path "App/Get"; with root "/qv" the rest would begin with a slash, the
      // protocol would be empty and the request refused.
      const std::string_view Rest = std::string_view(Path).substr(FServiceRootPath.size());
      const std::size_t Slash = Rest.find('/');
      if (Slash != std::string_view::npos) {
        Protocol = Rest.substr(0, Slash);
        ModulePath = Rest.substr(Slash + 1);
      }
      Query = std::make_unique<TQvAppServerQueryParams>(Url.QueryString);
      // These names must match in full and in lower case, whereas the routing below looks at the
      // first letters only. An HTML request therefore reaches its handler with a null CallSession.
      if (FSessionManager && (Protocol == "soap" || Protocol == "json" || Protocol == "jsonp" ||
                              Protocol == "rest" || Protocol == "doc"))
        CallSession = LookupSession(Request, Query.get(), Response, Protocol);
      if (Protocol.empty()) throw EQvHTTPException("The specified request url does not contain a valid protocol!", 400);
      const char First = Protocol[0];
      if (First == 'a' || First == 'j') {
        // Four letters, as in "json", mean a plain JSON call; another length, as in "jsonp", means
        // JSONP. The content type set here is what HTTPServerJSONResponse later uses to tell the
        // two apart.
        if (Protocol.size() == 4) {
          Response->AddUnknownHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
          const std::string Accept =
              Request->GetKnownHeaderValue ? Request->GetKnownHeaderValue(HttpHeaderAccept) : std::string();
          Response->SetContentType(ContentTypeFor(Accept));
        } else {
          Response->AddUnknownHeader("Access-Control-Allow-Methods", "GET, OPTIONS");
          // JSONP answers are loaded by script elements, which can only send GET.
          if (Request->HttpVerb != HttpVerbGET)
            throw EQvHTTPException("Only HTTP GET is supported for JSONP calls", 400);
          Response->SetContentType("application/javascript");
        }
        HTTPServerJSONResponse(CallSession, Request, Query.get(), Response, ModulePath);
      } else if (First == 'h') {
        Response->AddUnknownHeader("Access-Control-Allow-Methods", "GET, OPTIONS, HEAD");
        HTTPServerHTMLResponse(CallSession, Request, Query.get(), Response);
      } else if (First == 'r') {
        Response->AddUnknownHeader("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, PATCH, OPTIONS");
        const std::string Accept =
            Request->GetKnownHeaderValue ? Request->GetKnownHeaderValue(HttpHeaderAccept) : std::string();
        Response->SetContentType(ContentTypeFor(Accept));
        HTTPServerRESTResponse(CallSession, Request, Query.get(), Response, ModulePath);
      } else if (First == 's' && Protocol.size() > 1 && Protocol[1] == 'o') {
        Response->AddUnknownHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        HTTPServerSOAPResponse(CallSession, Request, Query.get(), Response, ModulePath);
      } else if (First == 's') {
        // the response keeps its defaults
      } else if (AsciiSameText(Url.Document, "clientaccesspolicy.xml") || AsciiSameText(Url.Document, "crossdomain.xml")) {
        Response->AddUnknownHeader("Access-Control-Allow-Methods", "POST, GET, PUT, DELETE, PATCH, OPTIONS");
        Response->SetStatusCode(200);
        Response->SetContentType("text/xml");
        Response->SetResponseText(AsciiSameText(Url.Document, "crossdomain.xml") ? cCrossDomainPolicy
                                                                                   : cClientAccessPolicy);
      } else {
        throw EQvHTTPException(Format("The specified protocol \"%s\" is not valid!", Protocol), 400);
      }
    } catch (const EQvHTTPConnection&) {
      // This handler and the next must stand before the general ones, which would turn these
      // exceptions into error documents. The authentication failure is what DoCheckPermission
      // throws for permUnauthorized, and the caller needs to see it to challenge the client.
      throw;
    } catch (const EQvHTTPAuthenticationFailure&) {
      throw;
    } catch (const Exception& E) {
      WriteErrorDocument(E, Request, Response, Protocol, ModulePath, Query.get());
    } catch (const std::exception& E) {
      // Wrapped in a plain Exception, the error keeps its text and is reported with status 500.
      WriteErrorDocument(Exception(E.what()), Request, Response, Protocol, ModulePath, Query.get());
    }
  }

  // The answer's log.
  if (FResponseLogger->GetLevel() <= llDebug) {
    try {
      std::string Text;
      const bool JSON = Response->ContentType().rfind("application/json", 0) == 0;
      // Only text answers and JSON streams are copied for the log. For files and other streams
      // Text stays empty, so the "RES" entry records just the id, the duration and the path.
      if (Response->ResponseType() == rtText) Text = Response->ResponseText();
      else if (JSON && Response->ResponseType() == rtStream && Response->ResponseStream())
        Text = StreamText(Response->ResponseStream());
      // The path is tested as well as the text, because an answer may be a bare session id without
      // any word that gives it away.
      if (MayCarrySecrets(Text) || LowerText(Url.FilePath).find("session") != std::string::npos ||
          LowerText(Url.FilePath).find("authenticate") != std::string::npos)
        Text = Text.empty() ? Text : "(withheld: it may carry a session id)";
      if (Detailed) {
        if (!Text.empty()) {
          // The thread's session is still set at this point, since Cleanup runs only when the
          // method ends. The id itself would open the session to a reader of the log, so only its
          // hash is written.
          if (TQvAppServerSession* S = Session())
            Text = "SessionId: " + QvHashString(S->GetSessionId()) + "\r\nLogonName: " + S->GetLogonName() +
                   "\r\n\r\n" + Text;
          FRequestLogger->LogValue(llDebug, "Response", Text);
        }
      } else {
        FResponseLogger->LogValue(
            llDebug, Format("RES: %s (%d msec); %s", std::to_string(RequestId), static_cast<Int64>(GetTickCount64() - Start), LogPath),
            Text);
      }
    } catch (const Exception& E) {
      // A failure while logging stops here; the answer is already complete and still goes out.
      FResponseLogger->Error("HTTPServerResponse " + E.ClassName() + ": " + E.Message());
    }
  }
}

// ---------------------------------------------------------------------------
// The session lookup
// ---------------------------------------------------------------------------
IRef<IQvAppServerSession> TQvAppServer::LookupSession(PQvHTTPServerRequest ARequest,
                                                      TQvAppServerQueryParams* AQueryParams,
                                                      TQvHTTPServerResponse* AResponse, std::string_view AProtocol) {
  // The candidates are tried in order: the "sessionHeader" query parameter, the X-Session-Id
  // header, the Session-Id header and the opaque value of a Digest logon. The first one the
  // manager knows wins. Without a match, a temporary session is created if the request is
  // authenticated and the protocol makes calls; otherwise the result is null.
  TQvAppServerSessionManager* M = FSessionManager;
  // The candidate ids come from the request alone; the manager's lock is taken only when
  // there is one to look up or a session to create.
  std::string Ids[4];
  if (AQueryParams->MayHaveMember("sessionHeader"))
    if (TQvJSONBase* N = AQueryParams->SelectNode("$.sessionHeader.sessionId", false)) Ids[0] = N->GetAsString();
  auto Header = [&](std::string_view AName) {
    return ARequest->GetUnknownHeaderValue ? ARequest->GetUnknownHeaderValue(AName) : std::string();
  };
  Ids[1] = Header("X-Session-Id");
  if (std::string S = Header("Session-Id"); !S.empty() && S[0] != '!') {
    // The id is the fourth field, up to its first '-'. For "a:b:c:ID-7:x" three turns leave
    // "ID-7:x", the next colon cuts it to "ID-7", and the dash cut gives "ID". Without a colon
    // after the fourth field the candidate stays empty and is ignored.
    for (int N = 0; N < 3; ++N)
      if (const std::size_t C = S.find(':'); C != std::string::npos) S.erase(0, C + 1);
    const std::size_t C = S.find(':');
    S = C == std::string::npos ? std::string() : S.substr(0, C);
    if (const std::size_t D = S.find('-'); D != std::string::npos) S.erase(D);
    Ids[2] = std::move(S);
  }
  if (ARequest->AuthenticationType == authDigest && ARequest->GetKnownHeaderValue) {
    const std::string A = ARequest->GetKnownHeaderValue(HttpHeaderAuthorization);
    std::size_t P = A.find("opaque");
    if (P == std::string::npos) P = 0;
    // Takes the text between the next two quotes: opaque="abc" gives abc. If either quote is
    // missing, this candidate stays empty.
    const std::size_t Q1 = A.find('"', P);
    const std::size_t Q2 = Q1 == std::string::npos ? Q1 : A.find('"', Q1 + 1);
    if (Q2 != std::string::npos) Ids[3] = A.substr(Q1 + 1, Q2 - Q1 - 1);
  }
  // An id that starts with '!' is never looked up, whichever source it came from.
  const auto Usable = [](const std::string& AId) { return !AId.empty() && AId[0] != '!'; };
  // The "doc" protocol is left out: it can use an existing session but never creates one.
  const bool MayCreate = ARequest->AuthenticationType != authNone &&
                         (AProtocol == "soap" || AProtocol == "json" || AProtocol == "jsonp" || AProtocol == "rest");
  if (!MayCreate && std::none_of(std::begin(Ids), std::end(Ids), Usable)) return nullptr;

  // The lock's reason names the path only: it may be shown in another request's error.
  M->Lock("Request: " + ARequest->UrlData.FilePath, 5000);
  struct TUnlock {
    TQvAppServerSessionManager* M;
    // M is set to null before the unlock, so the destructor does not unlock a second time. If a
    // lookup throws, Release has not run and the destructor frees the lock.
    void Release() { std::exchange(M, nullptr)->Unlock(); }
    ~TUnlock() {
      if (M) M->Unlock();
    }
  } Unlock{M};
  IRef<IQvAppServerSession> Found;
  for (const std::string& Id : Ids)
    if (!Found && Usable(Id)) Found = M->FindSessionById(Id);
  if (Found) {
    // Makes this the session that Session() returns for the rest of the request. Found keeps a
    // reference, so the session stays alive after the lock is gone.
    SetSession(dynamic_cast<TQvAppServerSession*>(Found->Implementor()));
  } else if (MayCreate) {
    // A temporary session is listed nowhere: the host's callbacks run without the lock.
    Unlock.Release();
    Found = M->CreateSession(ARequest->LogonName, ARequest->RoleName, true);
    if (Found) {
      Found->SetHttpAuthSessionId(GenerateSessionToken());
      if (FUseSessionCookies) {
        // Browsers do not return a Secure cookie over plain HTTP, so the attribute is added only
        // when SSLModes contains ssmDefaultSSL or this request came in secure.
        const bool Secure = SSLModes().Contains(ssmDefaultSSL) || ARequest->Secure;
        AResponse->AddCookie("X-Session-Id", Found->GetSessionId() + (Secure ? "; Secure; Path=/; SameSite=Lax"
                                                                             : "; Path=/; SameSite=Lax"));
      }
    }
  }
  return Found;
}

// ---------------------------------------------------------------------------
// JSON, JSONP and REST
// ---------------------------------------------------------------------------
TQvAppServerCustomModule* TQvAppServer::FindModuleFor(std::string& AModuleName) {
  // This server's own built-in module first: with two servers each answers for itself.
  if (FAppServerModule->IsModule(AModuleName)) {
    // The parameter works both ways: the client's text is replaced by the module's own name, which
    // callers go on to use in comparisons and messages.
    AModuleName = FAppServerModule->GetModuleName();
    return FAppServerModule;
  }
  TQvAppServerCustomModule* M = nullptr;
  if (!RegisteredModules()->FindModule(AModuleName, M))
    throw EQvHTTPNotFound(Format("The requested module \"%s\" does not exist or is not loaded!", AModuleName), 404);
  return M;
}

// Serves JSON and JSONP calls. With a session manager present, "Advise" for modules other than
// SessionManager, and "GetEvent", are handled here; other methods go to the module. A plain JSON
// result is passed on as a stream, while a JSONP result is turned into text and wrapped in a call
// to the client's callback. The caller must have set the content type, because
// "application/javascript" is what selects JSONP.
void TQvAppServer::HTTPServerJSONResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                                          TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                                          std::string_view AModulePath) {
  (void)ASession;
  Assert(!AResponse->ContentType().empty(), "AResponse.ContentType must be set by caller");
  AResponse->SetStatusCode(200);
  AResponse->SetStatusDescription("OK");
  AResponse->SetResponseText("");
  const bool JSONP = AResponse->ContentType() == "application/javascript";
  std::string Callback;
  if (JSONP) {
    Callback = CallbackOf(AQueryParams);
    if (Callback.empty())
      throw EQvHTTPInvalidArgument(
          "A \"success\" parameter with the name of the callback method is required for JSONP calls!");
    CheckCallback(Callback);
    AResponse->AddUnknownHeader("X-Content-Type-Options", "nosniff");
  }
  const TModulePath P = ParseModulePath(AModulePath);
  std::string ModuleName = P.HasModule ? P.Module : GetModuleName();
  // Both cases skip the lookup, so an event poll works whatever module name the client puts in the
  // path and cannot fail with a 404.
  TQvAppServerCustomModule* Module =
      ModuleName == "*" || P.Method == "GetEvent" ? FAppServerModule : FindModuleFor(ModuleName);

  if (P.Method == "Advise" && ModuleName != "SessionManager" && FSessionManager) {
    TQvAppServerSession* S = Session();
    DoCheckPermission(reqJSON, S ? permOK : permUnauthorized, ARequest, AResponse);
    // This test must stay: given a response, DoCheckPermission goes by the status code, which was
    // set to 200 above, and not by the permission passed in. The calls to S below rely on it.
    if (!S)
      throw EQvHTTPException(Format("The RegisterEvents requires a valid session (module %s)!!", ModuleName), 401);
    const std::string CallBack = AQueryParams->ValueOfField("eventCallBack", false);
    if (TQvJSONMember* Events = AQueryParams->FindMember("events")) {
      TQvJSONArray* List = Events->GetAsArrayObj();
      if (!List) throw EQvHTTPException("The parameter \"events\" must be a JSON array!", 400);
      for (int N = 0; N < List->Count(); ++N) {
        // Missing members get defaults: {"event": "Changed"} subscribes with all = true and format
        // 0, and an item without "event" passes an empty event name.
        TQvJSONBase* E = List->Item(N);
        TQvJSONMember* Name = E ? E->FindMemberObj("event", false) : nullptr;
        TQvJSONMember* All = E ? E->FindMemberObj("all", false) : nullptr;
        TQvJSONMember* Fmt = E ? E->FindMemberObj("format", false) : nullptr;
        S->Advise(P.HasModule ? P.Module : ModuleName, Name ? Name->GetAsString() : std::string(),
                  All ? All->GetAsBoolean() : true, Fmt ? static_cast<int>(GetDataSerializationFormat(Fmt->GetAsString())) : 0,
                  CallBack);
      }
    } else {
      // Leaving out "events" is how a client gives up its subscriptions. An empty array is
      // different: the loop runs zero times and nothing changes.
      S->ClearEvents();
    }
    // The empty comment in front keeps the client's chosen name from forming the first bytes of
    // the answer, which a browser might otherwise take for another kind of file.
    AResponse->SetResponseText(JSONP ? "/**/" + Callback + "({\"success\": true, \"timeOut\": false});"
                                     : std::string("{\"success\": true, \"timeOut\": false}"));
    return;
  }
  if (P.Method == "GetEvent" && FSessionManager) {
    HTTPServerJSONResponse_Event(reqJSON, ARequest, AQueryParams, AResponse, Callback);
    return;
  }

  TQvStringStream PathParams(P.Params, 65001);
  // Goes in as the type chosen by the dispatcher and is read back after the call, so the module
  // can replace it. That is why it is checked for control characters before it becomes a header.
  std::string MimeType = AResponse->ContentType();
  std::unique_ptr<TStream> Result(
      Module->ExecuteJSONMethod(this, ARequest, P.Method, AQueryParams, P.Params.empty() ? nullptr : &PathParams, MimeType));
  if (JSONP) {
    std::string Text = StreamText(Result.get());
    // An empty value would leave "value": with nothing behind it, which is a syntax error in the
    // script.
    if (Text.empty()) Text = "{}";
    AResponse->SetResponseText("/**/" + Callback + "({\"success\": true, \"value\": " + Text + "});");
    return;
  }
  if (IsHeaderText(MimeType)) AResponse->SetContentType(MimeType);
  else AResponse->SetContentType(HeaderText(MimeType));
  // A missing result of whatever type, and an empty JSON one, become "{}", as an empty body is not
  // valid JSON. An empty result of another type goes out as an empty stream.
  if (!Result || (Result->GetSize() == 0 && LowerText(MimeType).find("json") != std::string::npos)) {
    AResponse->SetResponseText("{}");
    return;
  }
  // The module may have left the position at the end of what it wrote. After release() the
  // response holds the only pointer, and SetReleaseContent(true) makes it responsible for freeing
  // the stream.
  Result->SetPosition(0);
  AResponse->SetResponseStream(Result.release());
  AResponse->SetReleaseContent(true);
}

// A long poll: the worker waits inside the session until an event arrives or the time is up, then
// the outcome is written as one JSON object. Without a lasting session it answers at once with
// success false. The JSON handler reaches it through "GetEvent", the REST handler through GET on
// "SessionManager/Event".
void TQvAppServer::HTTPServerJSONResponse_Event(TQvAppServerRequestEntry ARequestEntry, PQvHTTPServerRequest ARequest,
                                                TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                                                std::string_view ACallback) {
  (void)ARequestEntry;
  // In milliseconds. The query parameter replaces this default, and a "timeOut" in the body, read
  // later, replaces both. The result is then clamped: 90000 becomes 60000 and -5 becomes 0.
  int TimeOut = 30000;
  if (const std::string T = AQueryParams->ValueOfField("timeOut", false); !T.empty())
    TimeOut = static_cast<int>(QvXMLToInt64Def(T, 30000));
  IRef<IQvBodyContent> Body;
  if (ARequest->GetBody && ARequest->GetBody(Body)) {
    const std::string Text = Body->AsString();
    const std::size_t F = Text.find_first_not_of(" \t\r\n");
    IRef<TQvJSONDocument> Doc;
    // The first character that is not white space picks the parser: '[' or '{' means JSON, and
    // anything else, an empty body included, goes to CreateFromStream.
    if (F != std::string::npos && (Text[F] == '[' || Text[F] == '{')) {
      Doc = TQvJSONDocument::CreateFromJSON(Text);
    } else {
      TQvStringStream S(Text, 65001);
      Doc = TQvJSONDocument::CreateFromStream(&S, 65001, true);
    }
    if (TQvJSONBase* Root = Doc->GetRootValueObj())
      if (TQvJSONMember* M = Root->FindMemberObj("timeOut", false)) TimeOut = static_cast<int>(M->GetAsLargeInt());
  }
  // A client cannot hold a worker for longer than a minute.
  TimeOut = std::clamp(TimeOut, 0, cMaxPollTimeOut);

  TQvAppServerSession* S = Session();
  // A temporary session is listed nowhere, so a later request could not find it again and it
  // cannot collect events from one poll to the next.
  const bool Active = S && !S->GetTempSession();
  bool Success = false, TimedOut = false;
  std::string ModuleName, EventName, Text;
  int Format = 0;
  if (Active) {
    // With no configured limit, 64 workers allow 48 waiting polls and keep 16 for other requests.
    // With 17 workers or fewer the limit is 1, so polling still works.
    const int Limit = FMaxWaitingPolls > 0 ? FMaxWaitingPolls : std::max(1, MaxWorkerThreadCnt() - cPollReserve);
    // fetch_add returns the count before this poll: with a limit of 48, the 49th poll sees 48,
    // takes its place back and is refused. Adding first and testing the returned value keeps two
    // polls from both taking the last place.
    if (FWaitingPolls.fetch_add(1) >= Limit) {
      FWaitingPolls.fetch_sub(1);
      throw EQvHTTPException("Too many event polls are waiting; try again later!", 503);
    }
    // Created only after the limit check, so a refused poll neither touches the timer nor lowers
    // the counter twice. Its destructor also runs when WaitForEvent throws; without that, each
    // failed poll would use up a place for good.
    struct TRelease {
      std::atomic<int>& N;
      TQvAppServerSession* S;
      ~TRelease() {
        try {
          S->StartSessionTimer();
        } catch (...) {
        }
        N.fetch_sub(1);
      }
    } Release{FWaitingPolls, S};
    // The timer rests during the wait, so that a client sitting in a long poll does not count as
    // idle. Release starts it again.
    S->StopSessionTimer();
    Text = S->WaitForEvent(this, TimeOut, ARequest->WaitForEvents, ModuleName, EventName, TimedOut, Format);
    Success = !TimedOut;
  } else if (Log()) {
    Log()->Warn("A \"GetEvent\" was triggered, however there is no active session!");
  }
  // There are three forms. Without event text the answer has no "value". Format 1 sends the text
  // as an escaped JSON string. For another format the text is inserted as it is, so it must be
  // valid JSON already.
  std::string Answer;
  const std::string Mod = QvStrToJSON(ModuleName), Evt = QvStrToJSON(EventName);
  if (Text.empty() || TimedOut || !Active)
    Answer = "{\"success\": " + QvBoolToXML(Success) + ", \"timeOut\": " + QvBoolToXML(TimedOut) +
             ", \"moduleName\": \"" + Mod + "\", \"eventName\": \"" + Evt + "\"}";
  else if (Format == 1)
    Answer = "{\"success\": true, \"timeOut\": " + QvBoolToXML(TimedOut) + ", \"moduleName\": \"" + Mod +
             "\", \"eventName\": \"" + Evt + "\", \"value\": \"" + QvStrToJSON(Text) + "\"}";
  else
    Answer = "{\"success\": true, \"timeOut\": " + QvBoolToXML(TimedOut) + ", \"moduleName\": \"" + Mod +
             "\", \"eventName\": \"" + Evt + "\", \"value\": " + Text + "}";
  // The name is empty for JSON and REST calls. A JSONP name has already passed CheckCallback in
  // HTTPServerJSONResponse.
  if (!ACallback.empty()) {
    AResponse->SetContentType("application/javascript");
    Answer = "/**/" + std::string(ACallback) + "(" + Answer + ");";
  }
  AResponse->SetResponseText(Answer);
}

// Works like the JSON handler, but passes the HTTP verb to the module along with the method name.
// The result stream is handed to the response, which then owns it. The content type must be set
// beforehand, as it is the module's starting value for the answer's type.
void TQvAppServer::HTTPServerRESTResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                                          TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse,
                                          std::string_view AModulePath) {
  (void)ASession;
  Assert(!AResponse->ContentType().empty(), "The contenttype of the response must be set by the caller!");
  THTTP_VERB Verb = ARequest->HttpVerb;
  if (ARequest->GetUnknownHeaderValue) {
    std::string Override;
    // Lets a client that can send only GET and POST name the verb it means. The first non-empty
    // header wins and must be in upper case; other values leave the verb unchanged. PATCH has no
    // entry of its own in the verb table and travels as PROPPATCH.
    for (const char* H : {"X-HTTP-Method", "X-HTTP-Method-Override", "X-METHOD-OVERRIDE"})
      if (Override.empty()) Override = ARequest->GetUnknownHeaderValue(H);
    if (Override == "PUT") Verb = HttpVerbPUT;
    else if (Override == "PATCH") Verb = HttpVerbPROPPATCH;
    else if (Override == "DELETE") Verb = HttpVerbDELETE;
  }
  AResponse->SetStatusCode(200);
  AResponse->SetStatusDescription("OK");
  AResponse->SetResponseText("");
  const TModulePath P = ParseModulePath(AModulePath);
  // Only an empty module path fails here. "App/" names a module, so it goes on with an empty
  // method name and the module decides.
  if (!P.HasModule && P.Method.empty()) throw EQvHTTPException("The module and/or methodname are missing!", 400);
  std::string ModuleName = P.HasModule ? P.Module : GetModuleName();
  // Tested after the override headers are applied and before the module lookup, since the poll
  // needs the session and not a module.
  if (Verb == HttpVerbGET && ModuleName == "SessionManager" && P.Method == "Event" && FSessionManager) {
    HTTPServerJSONResponse_Event(reqREST, ARequest, AQueryParams, AResponse, "");
    return;
  }
  TQvAppServerCustomModule* Module = FindModuleFor(ModuleName);
  TQvStringStream PathParams(P.Params, 65001);
  std::string MimeType = AResponse->ContentType();
  std::unique_ptr<TStream> Result(Module->ExecuteRESTMethod(this, ARequest, Verb, P.Method, AQueryParams,
                                                            P.Params.empty() ? nullptr : &PathParams, MimeType));
  AResponse->SetContentType(HeaderText(MimeType));
  // Here a missing result keeps the empty text set above as the body; the JSON handler would send
  // "{}".
  if (!Result) return;
  Result->SetPosition(0);
  AResponse->SetResponseStream(Result.release());
  AResponse->SetReleaseContent(true);
}

// ---------------------------------------------------------------------------
// Error documents
// ---------------------------------------------------------------------------
void TQvAppServer::WriteErrorDocument(const Exception& E, PQvHTTPServerRequest ARequest,
                                      TQvHTTPServerResponse* AResponse, std::string_view AProtocol,
                                      std::string_view AModulePath, TQvAppServerQueryParams* AQueryParams) {
  (void)ARequest;
  // The form of the body follows the content type the response had when the exception came. An
  // error raised before the protocol is known, such as a bad service root, therefore gets whatever
  // type the response held by then.
  const std::string ClassName = ClassNameOf(E);
  int Status = 500;
  // An HTTP exception brings its own status and is logged as a warning. Any other exception is
  // logged in full and becomes a 500 whose status line names only the class.
  if (const auto* H = dynamic_cast<const EQvHTTPException*>(&E)) {
    if (Log()) Log()->Warn(E.Message());
    Status = H->GetHTTPStatus().StatusCode;
    AResponse->SetStatusDescription(HTTPEncode(E.Message()));
  } else {
    if (Log()) Log()->LogException(E);
    AResponse->SetStatusDescription(HTTPEncode(Format("Internal Server Error (%s)", ClassName)));
  }
  AResponse->SetStatusCode(Status);
  // A REST verb the resource does not serve names the ones it does.
  if (const auto* N = dynamic_cast<const EQvHTTPMethodNotAllowed*>(&E)) {
    // Clients send verb 15 as PATCH (PROPPATCH reaches it too).
    std::string Allow;
    // Rebuilds the list with the name clients use: "GET, PROPPATCH" is sent as "GET, PATCH".
    for (const std::string& V : QvTokenize(N->GetAllow(), ", "))
      Allow += (Allow.empty() ? "" : ", ") + (V == "PROPPATCH" ? std::string("PATCH") : V);
    AResponse->AddUnknownHeader("Allow", HeaderText(Allow));
  }
  std::string ErrorCode;
  // Exceptions that are of neither class report the HTTP status as their code, for example "500".
  if (const auto* A = dynamic_cast<const EQvAppServerHTTPException*>(&E)) ErrorCode = A->GetErrorCode();
  else if (const auto* Q = dynamic_cast<const EQvException*>(&E)) ErrorCode = std::to_string(Q->ErrorCode());
  else ErrorCode = std::to_string(Status);

  const std::string& Type = AResponse->ContentType();
  const std::string& Msg = E.Message();
  auto JSONBody = [&] {
    return "{\"className\":\"" + QvStrToJSON(ClassName) + "\",\"errorCode\":\"" + QvStrToJSON(ErrorCode) +
           "\",\"errorMessage\":\"" + QvStrToJSON(Msg) + "\"}";
  };
  auto XML = [](std::string_view T) { return QvStrToXML(T, false, false); };
  std::string Body;
  if (Type.rfind("application/json", 0) == 0) {
    Body = JSONBody();
  } else if (AsciiSameText(AProtocol, "SOAP") && QvSOAPVersionOfContentType(Type) == soap12) {
    // a SOAP 1.2 request gets a 1.2 fault; 4xx blame the sender
    Body = QvSOAPFaultDocument(soap12, QvSOAPFaultPartyOfStatus(Status), "", Msg, AModulePath, ClassName);
  } else if (AsciiSameText(AProtocol, "SOAP")) {
    // The SOAP branches must come before the XML one: SOAP 1.1 answers are text/xml as well and
    // would otherwise get the plain Error element, which a SOAP client cannot read as a fault.
    Body = "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
           "<faultcode>soap:Server</faultcode><faultstring>" +
           XML(Msg) + "</faultstring><faultActor>" + XML(AModulePath) + "</faultActor><detail><faultdetails><errorcode>" +
           XML(ClassName) + "</errorcode><message>" + XML(Msg) +
           "</message></faultdetails></detail></soap:Fault></soap:Body></soap:Envelope>";
  } else if (Type.rfind("text/xml", 0) == 0 || Type.rfind("application/xml", 0) == 0) {
    Body = "<Error><ClassName>" + XML(ClassName) + "</ClassName><ErrorCode>" + XML(ErrorCode) +
           "</ErrorCode><ErrorMessage>" + XML(Msg) + "</ErrorMessage></Error>";
  } else if (Type.rfind("text/html", 0) == 0) {
    // The heading drops the class prefix: "EQvHTTPNotFound" becomes "HTTPNotFound" and
    // "EConvertError" becomes "ConvertError". The size tests keep a very short name from ending up
    // empty.
    const std::string Short = ClassName.size() > 3 && ClassName.compare(1, 2, "Qv") == 0 ? ClassName.substr(3)
                              : ClassName.size() > 1                                     ? ClassName.substr(1)
                                                                                         : ClassName;
    Body = "<html><body><h2>Error: " + XML(Short) + "</h2><div>" + QvStrToXML(Msg, false, true) + "</div></body></html>";
  } else if (Type.rfind("application/javascript", 0) == 0) {
    std::string Callback;
    if (AQueryParams) {
      // The "error" parameter names the function to call. Without it, success=cb gives "cbError",
      // and without either the name is "onError". The check below runs after the suffix is added,
      // so a name of 125 characters grows to 130, exceeds the limit of 128 and also ends as
      // "onError".
      Callback = AQueryParams->ValueOfField("error", false);
      if (Callback.empty()) {
        Callback = AQueryParams->ValueOfField("success", false);
        if (!Callback.empty()) Callback += "Error";
      }
    }
    // A name that is no identifier path never reaches the script.
    if (Callback.empty() || !IsCallbackName(Callback)) Callback = "onError";
    AResponse->AddUnknownHeader("X-Content-Type-Options", "nosniff");
    Body = "/**/" + Callback + "(" + JSONBody() + ")";
  } else {
    Body = Msg;
  }
  AResponse->SetResponseText(Body);
  // Called last, when status, headers and body are in place, so that a handler can still replace
  // them before the answer is logged and sent.
  if (OnException) OnException(E, AResponse);
}

}  // namespace qv
