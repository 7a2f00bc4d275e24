// The server's SOAP branch in process (so that the ThreadSanitizer pass sees it): calls
// and descriptions from several request threads at once, and the answers per version.
#include "Components/ipc/appserver/uQvAppServer.h"
#include "Components/common/uQvResources.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace qv;
using namespace qvtest;

namespace {

class AppServerSOAP : public AppServerTest {
protected:
  // descriptions are public here, as in qvappserver without users
  void Configure(TQvAppServer& AServer) override {
    AServer.OnCheckPermission = [](TQvAppServer*, TQvAppServerRequestEntry AEntry, PQvHTTPServerRequest,
                                   TQvAppServerPermission& APermission) {
      // Opens the description entry and nothing else; for other entries APermission keeps the
      // value it came in with.
      if (AEntry == reqWSDL) APermission = permOK;
    };
  }
  // Posts Calc_Add with the envelope namespace and content type of SOAP 1.2 for "12" and of 1.1
  // for other values. The body stands between single quotes in the curl arguments, so it must not
  // contain one.
  TReply Call(const std::string& AVersion, int A, int B) {
    const std::string NS = AVersion == "12" ? "http://www.w3.org/2003/05/soap-envelope"
                                            : "http://schemas.xmlsoap.org/soap/envelope/";
    const std::string Type = AVersion == "12" ? "application/soap+xml; action=\"Calc/Add\"" : "text/xml";
    const std::string Body = "<s:Envelope xmlns:s=\"" + NS + "\"><s:Body><Calc_Add xmlns=\"" +
                             Server->GetTargetNameSpace() + "\"><A>" + std::to_string(A) + "</A><B>" +
                             std::to_string(B) + "</B></Calc_Add></s:Body></s:Envelope>";
    return Curl("-X POST -H 'Content-Type: " + Type + "' -H 'SOAPAction: \"Calc/Add\"' --data-binary '" + Body + "'",
                "/soap/Calc");
  }
};

TEST_F(AppServerSOAP, CallsAndDescriptionsFromManyThreads) {
  std::vector<std::thread> Threads;
  // One slot per thread, all created before the threads start, so no lock is needed. An empty slot
  // means success; a failed thread leaves the reply's text for the check after the join.
  std::vector<std::string> Errors(6);
  for (int T = 0; T < 6; ++T)
    Threads.emplace_back([&, T] {
      for (int I = 0; I < 6; ++I) {
        // Odd threads speak 1.2 and even ones 1.1, so both versions are in flight together. Thread
        // 3 with I = 2 sends 1.2 and wants <AddResult>5</AddResult>.
        const TReply R = Call(T % 2 ? "12" : "11", T, I);
        const std::string Want = "<AddResult>" + std::to_string(T + I) + "</AddResult>";
        if (R.Status != 200 || R.Body.find(Want) == std::string::npos) Errors[T] = R.Body;
        // True for I = 0 and 3, which mixes two description requests per thread into its six
        // calls.
        if (I % 3 == 0 && Curl("", "/soap/Calc?WSDL").Body.find("<wsdl:operation name=\"Add\">") == std::string::npos)
          Errors[T] = "no description";
      }
    });
  for (std::thread& T : Threads) T.join();
  for (const std::string& E : Errors) EXPECT_EQ(E, "");
}

TEST_F(AppServerSOAP, AnswersInTheRequestsVersion) {
  const TReply R11 = Call("11", 1, 2);
  EXPECT_EQ(R11.Header("Content-Type"), "text/xml; charset=utf-8");
  EXPECT_NE(R11.Body.find("xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\""), std::string::npos) << R11.Body;
  const TReply R12 = Call("12", 1, 2);
  EXPECT_EQ(R12.Status, 200);
  EXPECT_EQ(R12.Header("Content-Type"), "application/soap+xml; charset=utf-8");
  EXPECT_NE(R12.Body.find("xmlns:soap=\"http://www.w3.org/2003/05/soap-envelope\""), std::string::npos) << R12.Body;
  EXPECT_NE(R12.Body.find("<AddResult>3</AddResult>"), std::string::npos) << R12.Body;
}

TEST_F(AppServerSOAP, AllModulesAndStoredSchemas) {
  static const char cSchema[] = "<s:schema xmlns:s=\"http://www.w3.org/2001/XMLSchema\"/>";
  // sizeof counts the closing NUL, and the -1 leaves it out so that the served body equals
  // cSchema. The array is static, so its bytes stay valid after the test.
  QvRegisterResource("CalcWSDL", RT_RCDATA, cSchema, sizeof cSchema - 1);
  const TReply All = Curl("", "/soap/AppServer?WSDL");
  ASSERT_EQ(All.Status, 200);
  for (const char* Part : {"<wsdl:service name=\"Calc\">", "<wsdl:service name=\"Shop\">",
                           "/soap/Calc.asmx\"", "/soap/Shop.asmx\"", "schemaLocation=\"Calc.xsd\""})
    EXPECT_NE(All.Body.find(Part), std::string::npos) << Part;
  EXPECT_EQ(All.Body.find("schemaLocation=\"Shop.xsd\""), std::string::npos) << "Shop stores no schema";
  const TReply Xsd = Curl("", "/soap/Calc.xsd");
  EXPECT_EQ(Xsd.Status, 200);
  EXPECT_EQ(Xsd.Body, cSchema);
  // A known module without a stored schema answers with an empty body, while an unknown module is
  // a 404.
  EXPECT_EQ(Curl("", "/soap/Shop.xsd").Body, "");
  EXPECT_EQ(Curl("", "/soap/Nope.xsd").Status, 404);
}

}  // namespace
