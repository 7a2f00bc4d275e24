// The SOAP message vocabulary: the response reader, the tables and the TXSDateTime
// layer with its serializer helpers.
#include "Components/ipc/soap/uQvSOAPTypes.h"

#include "Components/common/uQvStreams.h"
#include "Components/xml/formats/uQvXMLSerializer.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace qv::test {
namespace {

// These literals must stay independent of SOAPEnvelopeArr, because the table test compares that
// array with them.
constexpr std::string_view S11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view S12 = "http://www.w3.org/2003/05/soap-envelope";

// The stream is local and gone on return, so the callers depend on the constructor having read the
// whole text. The deleter calls Free, the way these objects are released when nobody counts
// references.
std::unique_ptr<TQvSOAPResponse, void (*)(TQvSOAPResponse*)> Parse(std::string_view AText, std::string_view AName) {
  TQvStringStream S(AText, 65001);
  return {new TQvSOAPResponse(&S, AName), [](TQvSOAPResponse* R) { R->Free(); }};
}

// Binds the prefix s to ANamespace and wraps ABody in envelope and body. The arguments are pasted
// in unescaped, so they have to be well-formed markup already. An empty AHeader leaves out the
// Header element, which is what the HasHeader cases depend on.
std::string Env(std::string_view ANamespace, std::string_view ABody, std::string_view AHeader = "",
                std::string_view ARoot = "Envelope") {
  std::string R = "<s:" + std::string(ARoot) + " xmlns:s=\"" + std::string(ANamespace) + "\">";
  if (!AHeader.empty()) R += "<s:Header>" + std::string(AHeader) + "</s:Header>";
  return R + "<s:Body>" + std::string(ABody) + "</s:Body></s:" + std::string(ARoot) + ">";
}

TEST(TQvSOAPTypes, TablesHoldThePublishedNamespaces) {
  EXPECT_EQ(SOAPEnvelopeArr[soap11], S11);
  EXPECT_EQ(SOAPEnvelopeArr[soap12], S12);
  EXPECT_EQ(SOAPEncodingArr[encSOAP], "http://schemas.xmlsoap.org/soap/encoding") << "no trailing slash";
  EXPECT_EQ(SOAPSchemaInstArr[sch2001], "http://www.w3.org/2001/XMLSchema-instance");
  EXPECT_EQ(SOAPWSSeUTPArr[wsseOasis200401].back(), '#');
  EXPECT_EQ(cQvSOAPFaultCodeTypes[qvSftServer], "Server");
  EXPECT_EQ(cQvSOAPFaultStringTypes[qvSftMustUnderstand], "Must Understand Error: ");
  // Starts at the other version, so reading soap12 afterwards proves that the call wrote it.
  TQvSOAPVersion V = soap11;
  EXPECT_TRUE(QvSOAPVersionOfNamespace(S12, V));
  EXPECT_EQ(V, soap12);
  // One lacks the final slash, one has another scheme and one has text in front, which rules out
  // prefix, suffix and substring matching.
  for (std::string_view Near : {"http://schemas.xmlsoap.org/soap/envelope", "https://www.w3.org/2003/05/soap-envelope",
                                "urn:x:http://schemas.xmlsoap.org/soap/envelope/"})
    EXPECT_FALSE(QvSOAPVersionOfNamespace(Near, V)) << Near << ": only the exact namespace counts";
}

TEST(TQvSOAPResponse, FindsThePartsInTheEnvelopesNamespace) {
  struct TCase {
    std::string Text;
    std::string Expected;
    TQvSOAPVersion Version;
    bool Fault;
    bool Header;
    // The qualified name as written in the document, prefix included, whereas Expected is matched
    // by local name: "AddResponse" finds m:AddResponse.
    std::string ResponseName;
    const char* Why;
  };
  const TCase Cases[] = {
      {Env(S11, "<m:AddResponse xmlns:m=\"urn:m\"><r>5</r></m:AddResponse>"), "AddResponse", soap11, false, false,
       "m:AddResponse", "plain 1.1 answer"},
      {Env(S11, "<AddResponse/>"), "m:AddResponse", soap11, false, false, "AddResponse",
       "the expected name's prefix is not compared"},
      {Env(S12, "<AddResponse/>", "<h/>"), "AddResponse", soap12, false, true, "AddResponse", "1.2 with header"},
      {Env("urn:other", "<AddResponse/>"), "AddResponse", soap11, false, false, "AddResponse",
       "an unknown namespace counts as 1.1 and is searched as it is"},
      {Env(S11, "<AddResponse/><s:Fault><faultcode>x</faultcode></s:Fault>"), "AddResponse", soap11, true, false,
       "s:Fault", "a fault wins over a response"},
      {Env(S12, "<s:Fault/>", "", "envelope"), "AddResponse", soap12, true, false, "s:Fault",
       "a lower-case root is accepted"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    auto R = Parse(C.Text, C.Expected);
    EXPECT_EQ(R->GetSOAPVersion(), C.Version);
    EXPECT_EQ(R->GetIsFault(), C.Fault);
    EXPECT_EQ(R->HasHeader(), C.Header);
    // HasHeader and GetHeader have to agree: a missing header is a null pointer, not an exception.
    EXPECT_EQ(R->GetHeader() != nullptr, C.Header);
    // Stops the test here, since the next check dereferences the response.
    ASSERT_NE(R->GetResponse(), nullptr);
    EXPECT_EQ(R->GetResponse()->GetQualifiedName(), C.ResponseName);
    EXPECT_EQ(R->GetBody()->LocalNameView(), "Body");
    EXPECT_EQ(R->GetEnvelope(), R->RootNode());
  }
}

TEST(TQvSOAPResponse, RefusesWhatIsNoUsableEnvelope) {
  struct TCase {
    std::string Text;
    int Kind;  // 0 EQvSOAPException, 1 EQvDomNotFound, 2 parse error
    const char* Why;
  };
  // Both local names are right and only the namespace of Body differs from that of its envelope,
  // so a search by local name alone would accept this text.
  const std::string Mixed = std::string("<s:Envelope xmlns:s=\"") + std::string(S12) + "\" xmlns:o=\"" +
                            std::string(S11) + "\"><o:Body><AddResponse/></o:Body></s:Envelope>";
  const TCase Cases[] = {
      {"<Answer xmlns=\"http://schemas.xmlsoap.org/soap/envelope/\"/>", 0, "root is no envelope"},
      {Mixed, 1, "a 1.1 Body inside a 1.2 envelope is not its body"},
      {Env(S11, "<OtherResponse/>"), 1, "no response element"},
      {"<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body>", 2, "ends inside the body"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TQvStringStream S(C.Text, 65001);
    // The class of the exception tells the kind. Handlers are tried from top to bottom, so a class
    // must stay above any base class it has. ADD_FAILURE does not end the test, and the remaining
    // cases still run.
    try {
      TQvSOAPResponse R(&S, "AddResponse");
      ADD_FAILURE() << "accepted";
    } catch (const EQvSOAPException& E) {
      EXPECT_EQ(C.Kind, 0);
      EXPECT_EQ(E.Message(), "The response returned by the server is not a valid SOAP response!");
    } catch (const EQvDomNotFound&) {
      EXPECT_EQ(C.Kind, 1);
    } catch (const EQvDomException&) {
      EXPECT_EQ(C.Kind, 2);
    }
  }
}

TEST(TQvSOAPResponse, ArgumentsAndCountedReferences) {
  // The temporary stream dies at the end of this statement, so everything asked of R later comes
  // from the parsed document.
  auto* R = new TQvSOAPResponse(
      std::make_unique<TQvStringStream>(Env(S11, "<AddResponse><AddResult>5</AddResult></AddResponse>"), 65001).get(),
      "AddResponse");
  // Makes the last release of a reference free the object, in place of the explicit Free that
  // Parse uses. It is set before Ref exists, so no release can come earlier.
  R->SetAutoDestroy(true);
  IRef<IQvSOAPResponse> Ref(R);
  EXPECT_TRUE(Ref->HasArgument("AddResult"));
  EXPECT_EQ(Ref->GetArgument("AddResult")->GetNodeValue(), "5");
  EXPECT_FALSE(Ref->HasArgument("Missing")) << "asks without raising";
  EXPECT_THROW((void)Ref->GetArgument("Missing"), EQvDomNotFound);

  // the envelope interface and the document's own interfaces come from one count
  void* P = nullptr;
  ASSERT_EQ(R->QueryInterface(IQvSOAPEnvelope::IID, &P), S_OK);
  IRef<IQvSOAPEnvelope> E;
  // QueryInterface has already counted the reference it hands out. Attach takes it over without
  // counting again; a second count would keep the document alive for good.
  E.Attach(static_cast<IQvSOAPEnvelope*>(P));
  EXPECT_EQ(E->GetBody(), R->GetBody());
  IRef<IQvDOMDocument> D = R->As<IQvDOMDocument>();
  // After these two resets D holds the last reference, so its call shows that each interface keeps
  // the whole document alive. R is only a plain pointer and must not be used once D has let go.
  Ref = nullptr;
  E = nullptr;
  EXPECT_EQ(D->GetRootNode()->GetLocalName(), "Envelope") << "alive while any reference is";
  // the last release frees the document (the leak check sees it otherwise)
}

TEST(TXSDateTime, ReadsAndWritesTheLexicalForm) {
  struct TCase {
    std::string_view Text;
    bool Valid;
    std::string_view Written;  // empty: as given
    int Offset;
  };
  // Offsets are signed minutes: -05:30 is -(5 * 60 + 30) = -330. A fraction is written with three
  // digits, so .5 becomes .500. Hour 24 is accepted only as 24:00:00 and means the next midnight,
  // which after 28 February 2024 is the 29th, a leap day; the same day in 2023 is refused. Text
  // without a zone has offset 0 like Z, but is written back without one.
  const TCase Cases[] = {
      {"2024-02-29T13:45:10Z", true, "", 0},
      {"2024-02-29T13:45:10.250+02:00", true, "", 120},
      {"2024-02-29T13:45:10-05:30", true, "", -330},
      {"2024-02-29T13:45:10", true, "", 0},
      {" 2024-02-29T13:45:10.5Z\n", true, "2024-02-29T13:45:10.500Z", 0},
      {"2024-02-28T24:00:00Z", true, "2024-02-29T00:00:00Z", 0},
      {"2023-02-29T00:00:00Z", false, "", 0},
      {"2024-02-29 13:45:10Z", false, "", 0},
      {"2024-02-29T13:45Z", false, "", 0},
      {"2024-02-29T13:45:10.Z", false, "", 0},
      {"2024-02-29T13:45:10+2:00", false, "", 0},
      {"2024-02-29T13:45:10Zjunk", false, "", 0},
      {"2024-02-29T24:00:01Z", false, "", 0},
      {"", false, "", 0},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Text));
    TXSDateTime X;
    if (!C.Valid) {
      EXPECT_THROW(X.XSToNative(C.Text), EConvertError);
      continue;
    }
    X.XSToNative(C.Text);
    // An empty Written means that the text has to come back unchanged, which does not hold for the
    // rows with outer blanks, a short fraction or hour 24.
    EXPECT_EQ(X.NativeToXS(), C.Written.empty() ? C.Text : C.Written);
    EXPECT_EQ(X.GetTimeZoneOffset(), C.Offset);
  }
  TXSDateTime Z;
  Z.XSToNative("2024-02-29T13:45:10+02:00");
  // The offset is subtracted to reach UTC: 13:45:10 at +02:00 is 11:45:10. The tolerance is in
  // days, so 1e-9 is a little under 0.1 milliseconds.
  EXPECT_NEAR(double(Z.GetAsUTCDateTime()), double(EncodeDateTime(2024, 2, 29, 11, 45, 10, 0)), 1e-9);
  // The local value depends on the zone of the machine, so the expectation goes through UTCToLocal
  // and holds wherever the test runs.
  EXPECT_NEAR(double(Z.GetAsDateTime()), double(UTCToLocal(EncodeDateTime(2024, 2, 29, 11, 45, 10, 0))), 1e-9);
  TXSDateTime L;
  L.SetAsDateTime(EncodeDateTime(2024, 7, 1, 8, 0, 0, 0));
  TXSDateTime Back;
  Back.XSToNative(L.NativeToXS());
  EXPECT_NEAR(double(Back.GetAsDateTime()), double(EncodeDateTime(2024, 7, 1, 8, 0, 0, 0)), 1e-9)
      << "a local time keeps its instant through the text";
}

// Owns FWhen and deletes it in the destructor. It may stay null, which is the first case of the
// test below.
struct TXsHolder : TObject {
  TXSDateTime* FWhen = nullptr;
  int FId = 0;
  ~TXsHolder() override { delete FWhen; }
};

// Describes the holder to the serializer. Getter and setter name the same member, so reading back
// writes straight into the object.
const TQvRegistration Registration([] {
  QvRegisterType<TXsHolder>("uSOAPTest.TXsHolder")
      .Parent<TObject>()
      .Property("When", &TXsHolder::FWhen, &TXsHolder::FWhen)
      .Property("Id", &TXsHolder::FId, &TXsHolder::FId);
});

TEST(TQvXSDateTimeHelpers, WriteTheDateTimeAndReadItBack) {
  TXsHolder H;
  H.FId = 3;
  const std::string Nil(QvSerialize(sfXML, TValue::FromObject(&H)));
  // A TDateTime counts days from 30 December 1899, so the value 0 is midnight of that day.
  EXPECT_NE(Nil.find("1899-12-30T00:00:00"), std::string::npos) << "a nil member is the value 0: " << Nil;

  H.FWhen = new TXSDateTime;
  H.FWhen->SetAsDateTime(EncodeDateTime(2024, 2, 29, 13, 45, 10, 0));
  const std::string X(QvSerialize(sfXML, TValue::FromObject(&H)));
  EXPECT_NE(X.find("2024-02-29T13:45:10"), std::string::npos) << X;

  TXsHolder Back;
  // Back begins with its own date object and FId 0, so the 3 and the date found afterwards can
  // only come from the text.
  Back.FWhen = new TXSDateTime;
  (void)QvDeserialize(sfXML, TValue::FromObject(&Back), TQvSerializedData(X));
  EXPECT_EQ(Back.FId, 3);
  // Wider than the tolerance above: 1e-6 of a day is about 0.09 seconds, still well below one
  // second.
  EXPECT_NEAR(double(Back.FWhen->GetAsDateTime()), double(EncodeDateTime(2024, 2, 29, 13, 45, 10, 0)), 1e-6) << X;
}

}  // namespace
}  // namespace qv::test
