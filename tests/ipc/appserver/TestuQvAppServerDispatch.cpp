// The request dispatcher and the error documents, driven with curl over loopback: the
// routing table, pre-flight answers, JSONP, verb overrides, CORS and one error document
// per form.
#include "Components/ipc/appserver/uQvAppServer.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

using namespace qv;
using namespace qvtest;

namespace {

// The tests compare this with the complete Content-Type header, so a change of charset, spacing or
// letter case fails each row that names it.
constexpr const char* cJSON = "application/json; charset=utf-8";

class AppServerDispatch : public AppServerTest {};

// The expected values show which input won. The POST with A=1&B=1 in its body and B=5 in the query
// expects 2 (1+1), where the query's B would have given 6. With text/xml;q=0.9 beside
// application/json the answer is XML, so the weights do not decide that row.
TEST_F(AppServerDispatch, RoutesByProtocolSegment) {
  struct TCase {
    const char* Args;
    const char* Path;
    int Status;
    const char* Body;  // a part of the body; empty: the body must be empty
    const char* Type;  // empty: not checked
  } const Cases[] = {
      {"-X OPTIONS", "/anything/outside", 200, "", "text/html"},
      {"", "/", 400, "The specified request url does not contain a valid protocol!", "text/html"},
      {"", "/json", 400, "The specified request url does not contain a valid protocol!", "text/html"},
      {"-X POST -d x=1", "/jsonp/Calc/Add?A=1&B=2&callback=cb", 400, "Only HTTP GET is supported for JSONP calls",
       "text/html"},
      {"", "/ajax/Calc/Add?A=1&B=2", 200, "3", cJSON},
      {"", "/japi/Calc/Add?A=1&B=2", 200, "3", cJSON},
      {"", "/js/Calc/Add?A=1&B=2&success=cb", 200, "/**/cb({\"success\": true, \"value\": 3});",
       "application/javascript"},
      {"", "/swagger/whatever", 200, "", "text/html"},
      {"", "/doc/clientaccesspolicy.xml", 200, "<allow-from http-request-headers=\"*\">", "text/xml"},
      {"", "/x/crossdomain.xml", 200, "<allow-http-request-headers-from domain=\"*\" headers=\"SOAPAction,Content-Type\"/>",
       "text/xml"},
      {"", "/clientaccesspolicy.xml", 400, "does not contain a valid protocol", ""},
      {"", "/doc/other.xml", 400, "The specified protocol &quot;doc&quot; is not valid!", "text/html"},
      {"", "/json/Calc/Add/4/5", 200, "9", cJSON},  // path arguments
      {"-X POST -H 'Content-Type: application/json' -d '{\"A\":6,\"B\":7}'", "/json/Calc/Add", 200, "13", cJSON},
      {"-X POST -d 'A=1&B=1'", "/json/Calc/Add?B=5", 200, "2", cJSON},  // the body after the query
      {"-H 'Accept: text/xml;q=0.9, application/json'", "/json/Calc/Add?A=1&B=2", 200, ">3</Add>",
       "application/xml; charset=utf-8"},
      {"-H 'Accept: image/webp, */*;q=0.8'", "/json/Calc/Add?A=1&B=2", 200, "3", cJSON},
      {"", "/json/Calc/Divide?A=7&B=2&success=x", 200, "{\"divideResult\":3.5,\"remainder\":1}", cJSON},
  };
  // Several rows share a path and differ in their curl arguments, so the trace names the path but
  // does not always single out the row.
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    const TReply R = Curl(C.Args, C.Path);
    EXPECT_EQ(R.Status, C.Status) << R.Body;
    // An empty Body is a check of its own: the reply must have no body at all. Searching for an
    // empty string would match any reply.
    if (*C.Body) {
      EXPECT_NE(R.Body.find(C.Body), std::string::npos) << R.Body;
    } else {
      EXPECT_EQ(R.Body, "");
    }
    if (*C.Type) {
      EXPECT_EQ(R.Header("Content-Type"), C.Type);
    }
  }
  // The table's OPTIONS row uses a path outside the routing table and checks status, body and
  // type. This request takes a module path and checks the pre-flight headers.
  const TReply Pre = Curl("-X OPTIONS -H 'Origin: http://a.test'", "/json/Calc/Add");
  EXPECT_EQ(Pre.Header("Access-Control-Allow-Methods"), "POST, GET, PUT, DELETE, PATCH, OPTIONS, HEAD");
  EXPECT_EQ(Pre.Header("Access-Control-Max-Age"), "1000");
  // The allowed headers are searched, not compared as a whole. X-Session-Id has to be among them
  // because a script on another origin can send that custom header only after a pre-flight answer
  // permits it.
  EXPECT_NE(Pre.Header("Access-Control-Allow-Headers").find("X-Session-Id"), std::string::npos);
}

// A callback name is accepted as identifiers joined by dots, with $ and _ allowed. An empty part
// (a..b) or a leading digit (1abc) gives 400, and the error is then wrapped in onError instead of
// the rejected name. A request without any callback name gives 500.
TEST_F(AppServerDispatch, JSONPCallbacks) {
  struct TCase {
    const char* Query;
    int Status;
    const char* Body;
  } const Cases[] = {
      {"success=app.done", 200, "/**/app.done({\"success\": true, \"value\": \"ab\"});"},
      {"callback=$cb_1", 200, "/**/$cb_1({\"success\": true, \"value\": \"ab\"});"},
      {"callback=alert(1)//", 400, "/**/onError("},
      {"success=a..b", 400, "/**/onError("},
      {"success=1abc", 400, "/**/onError("},
      {"", 500, "/**/onError({\"className\":\"EQvHTTPInvalidArgument\""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Query);
    const TReply R = Curl("", std::string("/jsonp/Calc/Concat?A=a&B=b&") + C.Query);
    EXPECT_EQ(R.Status, C.Status);
    EXPECT_EQ(R.Body.find(C.Body), 0u) << R.Body;
    EXPECT_EQ(R.Header("X-Content-Type-Options"), "nosniff");
  }
  // The error callback: "error", else "success" + "Error".
  EXPECT_EQ(Curl("", "/jsonp/Calc/Fail?Msg=no&success=cb").Body.find("/**/cbError({"), 0u);
  // An explicit error name wins over the derived one: with success=cb and error=onFail the call
  // goes to onFail, not to cbError.
  EXPECT_EQ(Curl("", "/jsonp/Calc/Fail?Msg=no&success=cb&error=onFail").Body.find("/**/onFail({"), 0u);
}

// The steps build on each other and must keep their order: item 1 is created and deleted, then
// item 2 is created, patched and read back. The second create answers 2, so the id of the deleted
// item is not used again.
TEST_F(AppServerDispatch, VerbOverridesAreExact) {
  // The leading space separates these arguments from the ones they are appended to.
  const std::string Body = " -H 'Content-Type: application/json' -d '{\"Item\":{\"Name\":\"a\",\"Price\":1}}'";
  EXPECT_EQ(Curl("-X POST -H 'X-HTTP-Method: PUT'" + Body, "/rest/Shop/Item").Body, "1");  // created
  // The request line says PUT and has no body, so status 200 alone would not prove a delete. The
  // GET that follows does, by expecting 404.
  EXPECT_EQ(Curl("-X PUT -H 'X-HTTP-Method-Override: DELETE'", "/rest/Shop/Item/1").Status, 200);
  EXPECT_EQ(Curl("", "/rest/Shop/Item/1").Status, 404);  // deleted
  // "delete" in lower case is no override: the PUT creates.
  EXPECT_EQ(Curl("-X PUT -H 'X-HTTP-Method: delete'" + Body, "/rest/Shop/Item").Body, "2");
  // This third header name also carries an override. The body holds the Id beside the Item, since
  // the path names no item.
  EXPECT_EQ(Curl("-X POST -H 'X-METHOD-OVERRIDE: PATCH' -H 'Content-Type: application/json' "
                 "-d '{\"Id\":2,\"Item\":{\"Name\":\"b\"}}'",
                 "/rest/Shop/Item")
                .Status,
            200);
  EXPECT_NE(Curl("", "/rest/Shop/Item/2").Body.find("\"b\""), std::string::npos);
}

// Msg=a%3Cb%26c reaches the method as a<b&c and shows the escaping of each form: JSON and plain
// text keep the characters, while XML turns them into &lt; and &amp;. The JSONP row passes
// callback=cb, from which no error name is derived, so onError is called.
TEST_F(AppServerDispatch, ErrorDocumentPerForm) {
  struct TCase {
    const char* Args;
    const char* Path;
    int Status;
    const char* Reason;  // the status description, URL-encoded
    const char* Body;
  } const Cases[] = {
      {"", "/json/Calc/Fail?Msg=a%3Cb%26c", 500, "Internal+Server+Error+%28Exception%29",
       R"({"className":"Exception","errorCode":"500","errorMessage":"a<b&c"})"},
      {"", "/json/Nothing/Add", 404, "", R"({"className":"EQvHTTPNotFound","errorCode":"404",)"},
      {"-H 'Accept: text/xml'", "/json/Calc/Fail?Msg=a%3Cb%26c", 500, "",
       "<Error><ClassName>Exception</ClassName><ErrorCode>500</ErrorCode><ErrorMessage>a&lt;b&amp;c</ErrorMessage></Error>"},
      {"-H 'Accept: application/xml'", "/rest/Shop/Item/99", 404, "There+is+no+item+99%21",
       "<Error><ClassName>EQvHTTPNotFound</ClassName><ErrorCode>404</ErrorCode>"},
      {"", "/outside", 400, "The+specified+request+url+does+not+contain+a+valid+protocol%21",
       "<html><body><h2>Error: HTTPException</h2><div>The specified request url does not contain a valid protocol!</div>"
       "</body></html>"},
      {"-H 'Accept: text/plain'", "/json/Calc/Fail?Msg=a%3Cb", 500, "", "a<b"},
      // the error callback is "error", else "success" + "Error", else onError
      {"", "/jsonp/Calc/Fail?Msg=x&callback=cb", 500, "",
       R"(/**/onError({"className":"Exception","errorCode":"500","errorMessage":"x"}))"},
      // a SOAP call must be a POST
      {"", "/soap/Calc", 405, "", "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                                  "<soap:Fault><faultcode>soap:Server</faultcode>"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Path);
    const TReply R = Curl(C.Args, C.Path);
    EXPECT_EQ(R.Status, C.Status) << R.Body;
    // An empty Reason means that the status description is not checked. Where it is given, the
    // complete text must match, with + for a space and %21 for an exclamation mark.
    if (*C.Reason) {
      EXPECT_EQ(R.Reason, C.Reason);
    }
    // Matching at position 0 lets a row give just the beginning of a document and still rules out
    // anything written before it.
    EXPECT_EQ(R.Body.find(C.Body), 0u) << R.Body;
  }
  // The module path follows the protocol segment, also under a root that contains "/json".
  int Port2 = 0;
  // StartServer fills Port2, which directs the next two requests to this second server. In
  // "/jsonapi/json/Calc/Add" the first "/json" is at position 0, inside the root, and the protocol
  // segment starts at position 8. Taking the first match would give a wrong module path.
  auto Rooted = StartServer(Port2, "/jsonapi/");
  EXPECT_EQ(Curl("", "/jsonapi/json/Calc/Add?A=1&B=2", Port2).Body, "3");
  EXPECT_EQ(Curl("", "/jsonapi/jsonp/Calc/Add?A=1&B=2&success=f", Port2).Body,
            "/**/f({\"success\": true, \"value\": 3});");

  // Without a port argument this goes to the fixture's own server again. The exception's message
  // has to arrive unchanged in the document.
  EXPECT_EQ(Curl("", "/json/Calc/Divide?A=1&B=0").Body,
            R"({"className":"Exception","errorCode":"500","errorMessage":"Division by zero"})");
}

class AppServerOnException : public AppServerTest {
protected:
  void Configure(TQvAppServer& S) override {
    // The handler runs on a server thread while the test body reads Seen on its own, hence the
    // lock on both sides.
    S.OnException = [this](const Exception& E, TQvHTTPServerResponse* A) {
      std::lock_guard G(Lock);
      Seen = E.Message();
      // Calc.Fail answers 500 in the other tests, so 418 at the client shows that the status is
      // sent after the handler has run.
      A->SetStatusCode(418);
    };
  }
  std::mutex Lock;
  std::string Seen;
};

// OnException sees every error document and may change it.
TEST_F(AppServerOnException, SeesTheErrorDocument) {
  EXPECT_EQ(Curl("", "/json/Calc/Fail?Msg=hook").Status, 418);
  std::lock_guard G(Lock);
  EXPECT_EQ(Seen, "hook");
}

class AppServerCORS : public AppServerTest {
protected:
  // One entry is enough to switch from answering "*" for any origin to answering listed origins
  // only.
  void Configure(TQvAppServer& S) override { S.AllowedOrigins()->Add("http://app.test:8000"); }
};

// The host is matched without regard to case, but the answer repeats the origin as the request
// spelled it, because browsers compare the two exactly. Vary: Origin keeps a shared cache from
// handing one origin's answer to another.
TEST_F(AppServerCORS, ListedOriginsOnly) {
  const TReply Listed = Curl("-H 'Origin: http://APP.test:8000'", "/json/Calc/Add?A=1&B=2");
  EXPECT_EQ(Listed.Header("Access-Control-Allow-Origin"), "http://APP.test:8000");
  EXPECT_EQ(Listed.Header("Access-Control-Allow-Credentials"), "true");
  EXPECT_EQ(Listed.Header("Vary"), "Origin");
  const TReply Other = Curl("-H 'Origin: http://evil.test'", "/json/Calc/Add?A=1&B=2");
  // An unlisted origin is still served. Leaving out the CORS headers is what makes a browser
  // withhold the answer from the calling script.
  EXPECT_EQ(Other.Status, 200);
  EXPECT_FALSE(Other.HasHeader("Access-Control-Allow-Origin"));
  EXPECT_FALSE(Other.HasHeader("Access-Control-Allow-Credentials"));
  EXPECT_FALSE(Curl("", "/json/Calc/Add?A=1&B=2").HasHeader("Access-Control-Allow-Origin"));
}

// The CORS standard does not let "*" be combined with credentials, so the credentials header must
// be absent here.
TEST_F(AppServerDispatch, NoListAllowsEveryOriginWithoutCredentials) {
  const TReply R = Curl("-H 'Origin: http://any.test'", "/json/Calc/Add?A=1&B=2");
  EXPECT_EQ(R.Header("Access-Control-Allow-Origin"), "*");
  EXPECT_FALSE(R.HasHeader("Access-Control-Allow-Credentials"));
  EXPECT_EQ(R.Header("Cache-Control"), "no-cache, no-store");
  EXPECT_EQ(R.Header("X-UA-Compatible"), "IE=edge");
}

}  // namespace
