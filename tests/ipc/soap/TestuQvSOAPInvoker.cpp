// The SOAP invoker: request envelopes read into arguments, answers appended to the
// response element, and the envelopes it refuses.
#include "Components/ipc/soap/uQvSOAPInvoker.h"

#include "Components/common/uQvStreams.h"
#include "Components/xml/formats/uQvXMLSerializer.h"
#include "Platform/rtl/Rtti.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// Request and answer carry this record as child elements named after its registered fields, so
// Echo needs no conversion code of its own.
struct TEchoRec {
  std::string Name;
  int Qty = 0;
};

// Array items of this class appear in the answer as TPart, the registered name without its
// "uCalc." prefix.
class TPart : public TObject {
public:
  TPart() = default;
  std::string Code;
};

// The module under call. Its methods differ mainly in the kinds of argument and result they use,
// so each exercises another conversion in the invoker; a new method stays unreachable until it is
// registered below.
class TCalc : public TObject {
public:
  int Add(int A, int B) { return A + B; }
  std::string Concat(std::string A, std::string B) { return A + B; }
  TEchoRec Echo(TEchoRec R) { return R; }
  // Remainder is assigned only after the zero check, so a division by zero throws and leaves it
  // untouched. For 7 and 2 the result is 3 and Remainder is 1.
  int Divide(int A, int B, int& Remainder) {
    if (B == 0) throw Exception("Division by zero");
    Remainder = A % B;
    return A / B;
  }
  void Fail() { throw Exception("It failed"); }
  QvXMLString Markup() { return QvXMLString("<b>bold</b><i/>"); }
  // Text looks like markup but has the plain string type. The two values together show that
  // escaping follows the declared type and not the content.
  QvXMLString Note(std::string& Text) {
    Text = "<b>";
    return QvXMLString("<ok/>");
  }
  std::vector<int> Squares(int N) {
    std::vector<int> R;
    for (int I = 1; I <= N; ++I) R.push_back(I * I);
    return R;
  }
  int Total(std::vector<int> L) {
    int S = 0;
    for (int X : L) S += X;
    return S;
  }
  // The caller takes over the new object; nothing in this class keeps or frees it.
  std::vector<TPart*> Parts() {
    auto* A = new TPart();
    A->Code = "a1";
    return {A};
  }
  TStream* Picture() {
    auto* S = new TQvMemoryStream();
    // The hex escape ends at P, which is no hex digit, so the literal holds exactly the four bytes
    // written. They encode to iVBORw== in Base64.
    S->WriteBuffer("\x89PNG", 4);
    return S;
  }
  bool IsEven(int N) { return N % 2 == 0; }
  // H is dereferenced without a null check, so the invoker has to supply a header object even
  // though the request has no argument for it.
  std::string Who(TQvSessionHeader* H) { return H->SessionId + "/" + H->UserName; }
  std::string Hidden() { return "no"; }
};

// The names given here are the ones request elements are matched against, since C++ signatures
// carry no parameter names. They must follow the order of the parameters, and the "out " prefix
// marks a value that is written back after the result.
const TQvRegistration Registration([] {
  QvRegisterRecord<TEchoRec>("uCalc.TEchoRec").Field("Name", &TEchoRec::Name).Field("Qty", &TEchoRec::Qty);
  QvRegisterType<TPart>("uCalc.TPart").Parent<TObject>().Field("Code", &TPart::Code);
  // Each Attribute call applies to the Method before it. Hidden is registered with invJSON alone,
  // so a lookup finds it but a SOAP call is refused, which differs from a name that is not
  // registered.
  QvRegisterType<TCalc>("uCalc.TCalc")
      .Parent<TObject>()
      .Method("Add", &TCalc::Add, {"A", "B"}).Attribute<QvInvokableMethod>(false)
      .Method("Concat", &TCalc::Concat, {"A", "B"}).Attribute<QvInvokableMethod>(false)
      .Method("Echo", &TCalc::Echo, {"R"}).Attribute<QvInvokableMethod>(false)
      .Method("Divide", &TCalc::Divide, {"A", "B", "out Remainder"}).Attribute<QvInvokableMethod>(false)
      .Method("Fail", &TCalc::Fail).Attribute<QvInvokableMethod>(false)
      .Method("Markup", &TCalc::Markup).Attribute<QvInvokableMethod>(false)
      .Method("Note", &TCalc::Note, {"out Text"}).Attribute<QvInvokableMethod>(false)
      .Method("Squares", &TCalc::Squares, {"N"}).Attribute<QvInvokableMethod>(false)
      .Method("Total", &TCalc::Total, {"L"}).Attribute<QvInvokableMethod>(false)
      .Method("Parts", &TCalc::Parts).Attribute<QvInvokableMethod>(false)
      .Method("Picture", &TCalc::Picture).Attribute<QvInvokableMethod>(false)
      .Method("IsEven", &TCalc::IsEven, {"N"}).Attribute<QvInvokableMethod>(false)
      .Method("Who", &TCalc::Who, {"H"}).Attribute<QvInvokableMethod>(false)
      .Method("Hidden", &TCalc::Hidden)
      .Attribute<QvInvokableMethod>(TQvInvokableMethodTypes{invJSON}, false);
});

constexpr std::string_view S11 = "http://schemas.xmlsoap.org/soap/envelope/";
constexpr std::string_view S12 = "http://www.w3.org/2003/05/soap-envelope";

// ABody and AHeader are inserted as they are, so callers escape special characters themselves. The
// Header element is left out when AHeader is empty. Line breaks and blanks surround the method
// element, so the invoker has to cope with white space there.
std::string Env(std::string_view ABody, std::string_view ANamespace = S11, std::string_view AHeader = "") {
  std::string R = "<soap:Envelope xmlns:soap=\"" + std::string(ANamespace) + "\">\n";
  if (!AHeader.empty()) R += " <soap:Header>" + std::string(AHeader) + "</soap:Header>\n";
  return R + " <soap:Body>\n  " + std::string(ABody) + "\n </soap:Body>\n</soap:Envelope>";
}

// One call as the server makes it: a response envelope with the method-response
// element, the invoker over the request text.
struct TCall {
  TCalc Module;
  // The document is released through Free, so the pointer carries its own deleter.
  std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)> Answer{new TQvDOMDocument,
                                                                   [](TQvDOMDocument* D) { D->Free(); }};
  // Points into Answer and is owned by it; the next Run replaces the document and sets this again.
  TQvDOMElement* ResponseElm = nullptr;
  // Updated only when a call completes; after an exception it keeps its earlier value.
  TQvSOAPVersion Version = soap11;

  std::string Run(std::string_view AMethod, const std::string& ARequest) {
    Answer->LoadXML("<soap:Envelope xmlns:soap=\"" + std::string(S11) + "\"><soap:Body><Calc_" +
                    std::string(AMethod) + "Response xmlns=\"urn:calc\"/></soap:Body></soap:Envelope>");
    // Goes from Envelope to Body to the response element. This relies on the literal above having
    // no Header.
    ResponseElm = Answer->RootNode()->FirstElement()->FirstElement();
    TQvSOAPInvoker Invoker(nullptr, &Module, "Calc");
    TQvStringStream Request(ARequest, 65001);
    // Initialize has to come before Invoke, because it hands over the method name, the request and
    // the element that receives the answer.
    Invoker.Initialize(AMethod, &Request, ResponseElm);
    (void)Invoker.Invoke();
    Version = Invoker.GetSOAPVersion();
    // Only the content is returned, so expected answers omit the response element itself.
    return ResponseElm->GetInnerXML();
  }
};

TEST(TQvSOAPInvoker, ReadsArgumentsAndWritesTheAnswer) {
  struct TCase {
    std::string_view Method;
    std::string Request;
    std::string_view Answer;
    const char* Why;
  };
  // Answers are compared as exact text, including the order of elements and the blank in empty
  // tags such as <i />. In the lower-case row A is 2 and B is absent, so the sum is 2 + 0, and the
  // element is still spelled AddResult.
  const TCase Cases[] = {
      {"Add", Env("<Add xmlns=\"urn:calc\"><A>2</A><B>3</B></Add>"), "<AddResult>5</AddResult>", "SOAP 1.1"},
      {"Add", Env("<c:Calc_Add xmlns:c=\"urn:calc\"><c:B>3</c:B><c:A>2</c:A></c:Calc_Add>", S12),
       "<AddResult>5</AddResult>", "SOAP 1.2, module-qualified method element, any argument order"},
      {"add", Env("<add><a>2</a></add>"), "<AddResult>2</AddResult>",
       "names without case, the result named as the method is; a missing argument keeps 0"},
      {"Concat", Env("<Concat><A>x &amp; </A><B> y</B></Concat>"), "<ConcatResult>x &amp;  y</ConcatResult>",
       "text escaped again on the way out; blanks inside arguments kept"},
      {"Concat", Env("<Concat><A>  </A><B></B></Concat>"), "<ConcatResult>  </ConcatResult>",
       "an argument of blanks only"},
      {"Divide", Env("<Divide><A>7</A><B>2</B></Divide>"), "<DivideResult>3</DivideResult><Remainder>1</Remainder>",
       "result, then the out parameter"},
      {"Echo", Env("<Echo><R><Name>n&lt;1</Name><Qty>4</Qty></R></Echo>"),
       "<EchoResult><Name>n&lt;1</Name><Qty>4</Qty></EchoResult>", "a record in and out"},
      {"Markup", Env("<Markup/>"), "<MarkupResult><b>bold</b><i /></MarkupResult>", "QvXMLString is markup"},
      {"Note", Env("<Note/>"), "<NoteResult><ok /></NoteResult><Text>&lt;b&gt;</Text>",
       "a plain string out parameter stays text beside a QvXMLString result"},
      {"Squares", Env("<Squares><N>3</N></Squares>"), "<SquaresResult><int>1</int><int>4</int><int>9</int></SquaresResult>",
       "a dynamic array result"},
      {"Total", Env("<Total><L><int>4</int><int>5</int></L></Total>"), "<TotalResult>9</TotalResult>",
       "a dynamic array argument"},
      {"Parts", Env("<Parts/>"), "<PartsResult><TPart><Code>a1</Code></TPart></PartsResult>",
       "an array of objects, adopted by the invoker"},
      {"Picture", Env("<Picture/>"), "<PictureResult>iVBORw==</PictureResult>", "a stream as Base64"},
      {"IsEven", Env("<IsEven><N>4</N></IsEven>"), "<IsEvenResult>true</IsEvenResult>", "a Boolean"},
      {"Who", Env("<Who/>", S11, "<SessionId>s1</SessionId><UserName>ann</UserName>"),
       "<WhoResult>s1/ann</WhoResult>", "the header fills the session header"},
      {"Fail", "", "", "no envelope at all: nothing read, the method still runs"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TCall Call;
    // Fail has no answer to compare, so its row leaves the loop early and checks only that an
    // Exception arrives.
    if (C.Method == "Fail") {
      EXPECT_THROW((void)Call.Run(C.Method, C.Request), Exception);
      continue;
    }
    EXPECT_EQ(Call.Run(C.Method, C.Request), C.Answer);
  }
  TCall Call;
  (void)Call.Run("Add", Env("<Add/>", S12));
  // Version starts as soap11, so soap12 can only have come from the invoker.
  EXPECT_EQ(Call.Version, soap12);
}

TEST(TQvSOAPInvoker, RefusesBadEnvelopes) {
  const std::string Body = "<Add><A>1</A></Add>";
  const std::string Other = "<soap:Envelope xmlns:soap=\"urn:not-soap\"><soap:Body>" + Body + "</soap:Body></soap:Envelope>";
  // This namespace ends with the genuine SOAP 1.1 one, so a search for a substring or suffix would
  // accept it; only a full comparison refuses it.
  const std::string Near = "<soap:Envelope xmlns:soap=\"x-http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>" +
                           Body + "</soap:Body></soap:Envelope>";
  struct TCase {
    std::string Request;
    std::string Message;
  };
  const std::string BadNamespace =
      "The specified SOAP Request is not a valid request (missing and/or incorrect namespace detected)!";
  // An empty Message means that any Exception will do, as for the number that cannot be converted.
  // Text placed directly in the method element gets the same message as a wrong namespace.
  const TCase Cases[] = {
      {Other, BadNamespace},
      {Near, BadNamespace},
      {"<Envelope><Body>" + Body + "</Body></Envelope>", BadNamespace},
      {"<soap:Envelope xmlns:soap=\"" + std::string(S11) + "\"><soap:Tail/></soap:Envelope>",
       "The specified SOAP Request is not a valid request!\r\nThe \"Body\" element was expected, but the \"Tail\" "
       "element was found."},
      {Env("<Sub><A>1</A></Sub>"),
       "The specified SOAP Request is not a valid request!\r\nThe \"Calc_Add\" element was expected, but the \"Sub\" "
       "element was found."},
      {Env("<Add><C>1</C></Add>"), "There is no argument with the name \"C\"!"},
      {Env("<Add>7</Add>"), BadNamespace},
      {Env("<Add><A>x</A></Add>"), ""},
      {"<!DOCTYPE soap:Envelope [<!ENTITY e \"1\">]>" + Env("<Add><A>&e;</A></Add>"),
       "Document type declarations are not accepted in a SOAP request!"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Request);
    TCall Call;
    try {
      (void)Call.Run("Add", C.Request);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      if (!C.Message.empty()) {
        EXPECT_EQ(E.Message(), C.Message);
      }
    }
  }
}

TEST(TQvSOAPInvoker, RefusesWhatItMayNotCall) {
  TCall Call;
  try {
    (void)Call.Run("Hidden", Env("<Hidden/>"));
    ADD_FAILURE() << "a method for JSON only was called over SOAP";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The method with the name \"Hidden\" of module \"Calc\" cannot be invoked!");
  }
  // The same TCall can be used after a refusal, because Run loads a fresh response and builds a
  // new invoker.
  try {
    (void)Call.Run("Nope", Env("<Nope/>"));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(),
              "The specified module \"Calc\" does not contain a method or property with the name \"Nope\"!");
  }
}

TEST(TQvSOAPInvoker, RefusesAnOversizedRequestBeforeReadingIt) {
  // The limit is global to the process, so it is put back at the end for the tests that follow.
  const Int64 Saved = QvSOAPMaxRequestSize;
  // The opening Envelope tag alone takes 70 characters, so any request from Env exceeds this
  // limit.
  QvSOAPMaxRequestSize = 64;
  TCall Call;
  try {
    (void)Call.Run("Add", Env("<Add><A>1</A><B>2</B></Add>"));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "The SOAP request is larger than 64 bytes!");
  }
  QvSOAPMaxRequestSize = Saved;
}

TEST(TQvSOAPInvoker, ValuesTheInvokerCannotWrite) {
  TQvDOMDocument* D = new TQvDOMDocument;
  D->LoadXML("<r/>");
  // An untyped pointer has no written form and must raise an exception. It must also leave the
  // element unchanged, since the comparison below expects an empty root after both calls.
  EXPECT_THROW(TQvSOAPInvoker::WriteValue(D->RootNode(), TValue::From<void*>(nullptr)), Exception);
  // The type information is passed separately because a null pointer cannot reveal its class.
  TQvSOAPInvoker::WriteValue(D->RootNode(), TValue::FromObject(nullptr, TypeInfo<TPart*>()));
  EXPECT_EQ(D->RootNode()->GetXML(), "<r />") << "nil writes an empty element";
  D->Free();
}

}  // namespace
}  // namespace qv::test
