/*
 * Tests the logic of the HTTP client base without any network. The client under test prepares a
 * request that already holds its response, so the base's Request and Options run their normal path
 * and get back the status and the one header the test has chosen. Covered are the defaults, the
 * copying of assigned settings, the raise flag, and how Options turns a header into a set of
 * methods.
 */
#include "Components/network/client/uQvHTTPClient.h"

#include <gtest/gtest.h>

using namespace qv;

namespace {

// A back end that answers every request with a fixed status and headers, so the base's
// own logic (raise flag, Options' header reading) shows.
class TFixedResponse : public TInterfacedObject, public virtual IQvHTTPResponse {
public:
  TFixedResponse(Word AStatus, std::string AHeaderName, std::string AHeaderValue)
      : FStatus(AStatus), FName(std::move(AHeaderName)), FValue(std::move(AHeaderValue)) {}
  TQvHTTPStatus GetStatus() override { return {FStatus, HttpStatusMsg(FStatus)}; }
  TQvHTTPHeaderList* GetHeaders() override { return &FHeaders; }
  // Only the configured header is known, matched without regard to case; another name gives an
  // empty string, just as a missing header would.
  std::string GetHeaderValue(std::string_view AName) override { return SameText(AName, FName) ? FValue : ""; }
  std::string GetCookie(std::string_view) override { return {}; }
  void GetResponseData(TStream* AStream) override { AStream->WriteBuffer("body", 4); }
  std::string GetResponse() override { return "body"; }
  void CheckError() override {
    // The same status drives both GetStatus and this check, so a test can see the error code
    // either way.
    if (FStatus >= 400) throw EQvHTTPException(HttpStatusMsg(FStatus), FStatus);
  }

private:
  Word FStatus;
  std::string FName, FValue;
  TQvHTTPHeaderList FHeaders;
};

class TFixedRequest : public TInterfacedObject, public virtual IQvHTTPRequestEx {
public:
  explicit TFixedRequest(IRef<IQvHTTPResponse> AResponse) : FResponse(std::move(AResponse)) {}
  std::string GetRawHeaders() override { return {}; }
  TStream* GetBody() override { return nullptr; }
  std::string GetURL() override { return {}; }
  TQvURLData GetURLData() override { return {}; }
  void AddHeader(std::string_view, std::string_view) override {}
  void AddCookie(std::string_view, std::string_view) override {}
  // Hands out the response made along with the request; sending again returns the same object.
  IRef<IQvHTTPResponse> SendRequest() override { return FResponse; }
  void CancelRequest() override {}

private:
  IRef<IQvHTTPResponse> FResponse;
};

// The public fields are the test's controls. Status, HeaderName and HeaderValue are read when a
// request is prepared, so they must be set before the call; LastMethod tells afterwards which
// method the base asked for.
class TFixedClient : public TQvHTTPClientBase {
public:
  using TQvHTTPClientBase::TQvHTTPClientBase;
  Word Status = 200;
  std::string HeaderName = "Allow", HeaderValue;
  TQvHTTPMethod LastMethod = httpGET;
  IRef<IQvHTTPSession> GetSession() override { return {}; }
  void SetSession(const IRef<IQvHTTPSession>&) override {}
  TQvHTTPAccessType GetAccessType() override { return atDefault; }
  void SetAccessType(TQvHTTPAccessType) override {}
  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod M, std::string_view, const UTF8String&,
                                        std::string_view) override {
    LastMethod = M;
    return Make();
  }
  IRef<IQvHTTPRequestEx> PrepareRequest(TQvHTTPMethod M, std::string_view, TStream*, std::string_view) override {
    LastMethod = M;
    return Make();
  }

private:
  IRef<IQvHTTPRequestEx> Make() {
    // The values are copied into a new response here, so changing the fields later does not alter
    // a request that is already prepared.
    return IRef<IQvHTTPRequestEx>(new TFixedRequest(IRef<IQvHTTPResponse>(new TFixedResponse(Status, HeaderName, HeaderValue))));
  }
};

TEST(TQvHTTPClientBase, DefaultsAndOwnedSettings) {
  TFixedClient C(nullptr);
  EXPECT_EQ(C.GetHTTPVersion(), HTTP1_1);
  EXPECT_EQ(C.GetCookieHandling(), chAutomatic);
  EXPECT_EQ(C.GetRedirectPolicy(), rdpDisallowHttpsToHttp);
  EXPECT_EQ(C.GetAuthentication(), authNone);
  EXPECT_TRUE(C.GetSecurityFlags().IsEmpty());
  EXPECT_EQ(C.GetTimeOuts()->GetConnectTimeOut(), 30000);
  EXPECT_EQ(C.GetOAuth()->GetGrantType(), oagtAuthorize);
  TQvCredentials Cr;
  Cr.SetUserName("u");
  Cr.SetPassword("p");
  C.SetCredentials(&Cr);
  Cr.SetUserName("changed");  // the client keeps its own copy
  EXPECT_EQ(C.GetCredentials()->GetUserName(), "u");
  C.SetCredentials(nullptr);  // ignored
  EXPECT_EQ(C.GetCredentials()->GetPassword(), "p");
  // Unlike null credentials, which leave the stored ones as they are, null timeouts raise an
  // error.
  EXPECT_THROW(C.SetTimeOuts(nullptr), EConvertError);
  TQvHTTPRequestHeaders H;
  H.SetAccept("text/xml");
  C.SetRequestHeaders(&H);
  EXPECT_EQ(C.GetRequestHeaders()->GetAccept(), "text/xml");
  IRef<IQvHTTPClient> I(&C);
  EXPECT_EQ(I->GetAsComponent(), &C);
}

TEST(TQvHTTPClientBase, RequestRaisesOnlyWhenAsked) {
  TFixedClient C(nullptr);
  C.Status = 404;
  // With the flag off, a 404 comes back as an ordinary response and the caller has to look at the
  // status.
  IRef<IQvHTTPResponse> R = C.Request(httpGET, "http://h/", false);
  EXPECT_EQ(R->GetStatus().StatusCode, 404);
  try {
    (void)C.Request(httpPOST, "http://h/", UTF8String("x"), "text/plain", true);
    ADD_FAILURE() << "no raise";
  } catch (const EQvHTTPException& E) {
    EXPECT_EQ(E.ErrorCode(), 404);
  }
  EXPECT_EQ(C.LastMethod, httpPOST);
}

TEST(TQvHTTPClientBase, OptionsReadsTheAllowedMethods) {
  struct TCase {
    Word Status;
    const char* Header;
    const char* Value;
    TQvHTTPMethods Expected;
  };
  // The result expected when the answer tells nothing usable: every method listed here counts as
  // allowed.
  const TQvHTTPMethods All{httpTRACE, httpCONNECT, httpOPTIONS, httpHEAD, httpGET,
                           httpDELETE, httpPOST, httpPUT, httpPATCH};
  // The status decides first whether the header is read: 404 still yields HEAD, while 500 ignores
  // its "GET" and gives the full set. An empty header value also gives the full set, not an empty
  // one. The second case shows the other accepted header name and lower-case methods without a
  // space after the comma.
  const TCase Cases[] = {
      {200, "Allow", "GET, POST", TQvHTTPMethods{httpGET, httpPOST}},
      {204, "Access-Control-Allow-Methods", "get,put", TQvHTTPMethods{httpGET, httpPUT}},
      {404, "Allow", "HEAD", TQvHTTPMethods{httpHEAD}},
      {500, "Allow", "GET", All},
      {200, "Allow", "", All},
  };
  for (const TCase& T : Cases) {
    SCOPED_TRACE(T.Value);
    TFixedClient C(nullptr);
    C.Status = T.Status;
    C.HeaderName = T.Header;
    C.HeaderValue = T.Value;
    TMemoryStream Out;
    // The body is written to the stream for each status in the table, so even the 500 case yields
    // the four bytes of "body" and no exception.
    EXPECT_EQ(C.Options("http://h/", &Out), T.Expected);
    EXPECT_EQ(Out.GetSize(), 4);
    EXPECT_EQ(C.LastMethod, httpOPTIONS);
  }
}

}  // namespace
