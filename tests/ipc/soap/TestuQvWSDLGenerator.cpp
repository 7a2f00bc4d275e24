/*
 * Checks the WSDL generated for a small registered module against what the SOAP invoker accepts
 * and answers. The registration blocks describe the module's types and methods, ShopWSDL turns
 * that description into a fresh document for each test, and the path helpers read names and
 * attributes back out of it. Most tests compare these with fixed lists whose order follows the
 * registration. The last test closes the loop with outside tools: a Python client writes requests
 * from the description, the invoker answers them, two validators check the bodies, and the client
 * reads the answers. Its stages exchange files in one temporary directory, so they have to run in
 * that order.
 */
#include "Components/ipc/soap/uQvWSDLGenerator.h"
#include "Components/ipc/soap/uQvSOAPInvoker.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/Rtti.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace qv::test {
namespace {

enum TShade { shLight, shDark, shNone };
using TShades = TSet<TShade>;

// A plain record passed by value, in contrast to TPart, which travels as an object pointer; the
// schema declares a complex type for both.
struct TLine {
  std::string Item;
  int Qty = 0;
  double Price = 0;
};

class TPart : public TObject {
public:
  TPart() = default;
  std::string Code;
  TShade Shade = shLight;
};

// Deriving from the session header and registering with shdIn makes a parameter of this type
// travel in the SOAP header of the request, so it is missing from the body members.
class TTicket : public TQvSessionHeader {
public:
  TTicket() = default;
  std::string Ticket;
};

// The signatures cover one parameter or result kind each: out and var parameters, record, object
// array, number array, set, variant, stream, procedure, header and property. Changing a signature
// or a returned value changes the lists below and the replies the peer test expects.
class TShop : public TObject {
public:
  int Add(int A, int B) { return A + B; }
  int Divide(int A, int B, int& Remainder) { Remainder = A % B; return A / B; }
  // Result and parameter leave with the same value. The peer test expects 42 for both, so its
  // request carries 41.
  int Bump(int& Counter) { return ++Counter; }
  TLine Echo(TLine L) { return L; }
  // Passes the requested shade back in a new object that the method does not keep. The expected
  // reply holds shDark, which is not the default of TPart, so the shade must have come through the
  // request.
  std::vector<TPart*> Parts(TShade S) { auto* P = new TPart(); P->Shade = S; P->Code = "p"; return {P}; }
  // Gives N copies of 4, so the expected reply of three fours belongs to N = 3.
  std::vector<int> Squares(int N) { return std::vector<int>(static_cast<std::size_t>(N), 4); }
  // True only if the set has a member, the variant holds a value and a stream was passed.
  bool Check(TShades S, Variant V, TStream* Data) { return S.Bits() != 0 && !VarIsEmpty(V) && Data; }
  void Nothing() {}
  std::string Whoami() { return "me"; }
  // Registered for JSON only, so a SOAP call by this name has to be refused, as for Plain, which
  // has no attribute at all.
  std::string Hidden() { return "no"; }
  std::string Plain() { return "no"; }
  std::string Stamped(TTicket* T) { return T->Ticket; }
  int GetStock() const { return 12; }
};

const TQvRegistration Registration([] {
  // The names are matched to the values by position, so they have to stay in the order of the
  // enum.
  QvRegisterEnum<TShade>("uShopW.TShade", {"shLight", "shDark", "shNone"});
  QvRegisterTypeName<TShades>("uShopW.TShades");
  QvRegisterRecord<TLine>("uShopW.TLine").Field("Item", &TLine::Item).Field("Qty", &TLine::Qty).Field("Price", &TLine::Price);
  QvRegisterType<TPart>("uShopW.TPart").Parent<TObject>().Field("Code", &TPart::Code).Field("Shade", &TPart::Shade);
  // The attribute is on the class, so it holds for each method that takes a TTicket, without a
  // mark on the parameter.
  QvRegisterType<TTicket>("uShopW.TTicket")
      .Parent<TQvSessionHeader>()
      .Attribute<QvInvokableMethodHeader>(shdIn)
      .Field("Ticket", &TTicket::Ticket);
  // An attribute belongs to the method or property named just before it. The order of the entries
  // is the order of the operations in the description. The "out" in front of Remainder keeps it
  // out of the request; Counter is also a reference but has no such mark, and so goes both ways.
  QvRegisterType<TShop>("uShopW.TShop")
      .Parent<TObject>()
      .Method("Add", &TShop::Add, {"A", "B"}).Attribute<QvInvokableMethod>(false)
      .Method("Divide", &TShop::Divide, {"A", "B", "out Remainder"}).Attribute<QvInvokableMethod>(false)
      .Method("Bump", &TShop::Bump, {"Counter"}).Attribute<QvInvokableMethod>(false)
      .Method("Echo", &TShop::Echo, {"L"}).Attribute<QvInvokableMethod>(false)
      .Method("Parts", &TShop::Parts, {"S"}).Attribute<QvInvokableMethod>(false)
      .Method("Squares", &TShop::Squares, {"N"}).Attribute<QvInvokableMethod>(false)
      .Method("Check", &TShop::Check, {"S", "V", "Data"}).Attribute<QvInvokableMethod>(false)
      .Method("Nothing", &TShop::Nothing).Attribute<QvInvokableMethod>(false)
      .Method("Whoami", &TShop::Whoami).Attribute<QvInvokableMethod>(invAuthenticated, false)
      .Method("Hidden", &TShop::Hidden).Attribute<QvInvokableMethod>(TQvInvokableMethodTypes{invJSON}, false)
      .Method("Plain", &TShop::Plain)
      .Method("Stamped", &TShop::Stamped, {"T"}).Attribute<QvInvokableMethod>(false)
      .Property("Stock", &TShop::GetStock).Attribute<QvInvokableMethod>(false);
});

using TDoc = std::unique_ptr<TQvDOMDocument, void (*)(TQvDOMDocument*)>;
// Lists are released through Free, not delete, so a plain unique_ptr would not do.
struct TListFree {
  void operator()(TQvDOMElementList* L) const { L->Free(); }
};
using TList = std::unique_ptr<TQvDOMElementList, TListFree>;
// The deleter of TDoc is a function pointer, which has no usable default, so documents are wrapped
// here to get one.
TDoc Doc(TQvDOMDocument* D) { return TDoc(D, [](TQvDOMDocument* X) { X->Free(); }); }

// The address holds an ampersand and quotes on purpose: written unescaped into an attribute, they
// would break the document or cut the value short.
TDoc ShopWSDL() {
  TDoc D = Doc(QvCreateWSDLDocument("urn:shop"));
  GenerateWSDL(D.get(), ClassOf<TShop>(), "Shop", "urn:shop", "http://127.0.0.1:8080/soap/Shop.asmx?x=1&y=\"2\"");
  return D;
}

// Gives null if nothing matches, and several tests use that to show that an element is absent. The
// path has to use the prefixes of the document.
TQvDOMElement* Select(TQvDOMDocument* D, std::string_view APath) {
  return D->SelectSingleElement(APath, TQvDOMSelectOptions{soQualifiedName});
}

// Collects the name attributes in document order, so comparing the result with a list checks order
// and duplicates as well as presence.
std::vector<std::string> Names(TQvDOMDocument* D, std::string_view APath) {
  std::vector<std::string> R;
  TList L(D->CreateElementList(APath, TQvDOMSelectOptions{soQualifiedName}));
  for (int I = 0; I < L->Count(); ++I) R.push_back(L->GetElement(I)->GetAttribute("name"));
  return R;
}

// The sequence member names of the schema element named AName.
std::vector<std::string> Members(TQvDOMDocument* D, std::string_view AName) {
  // An element whose complex type has no sequence members gives an empty list, as expected for
  // Shop_Nothing.
  return Names(D, "/wsdl:definitions/wsdl:types/s:schema/s:element[@name=\"" + std::string(AName) +
                      "\"]/s:complexType/s:sequence/s:element");
}

using TNames = std::vector<std::string>;

TEST(GenerateWSDL, ListsExactlyTheOperationsTheSOAPInvokerAccepts) {
  TDoc D = ShopWSDL();
  // Eleven of the thirteen registered entries, in registration order; Hidden and Plain are the two
  // left out.
  const TNames Ops{"Add", "Divide", "Bump", "Echo", "Parts", "Squares", "Check", "Nothing", "Whoami", "Stamped", "Stock"};
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:portType/wsdl:operation"), Ops)
      << "no JSON-only method, no method without attribute; a property under its own name";
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:binding[@name=\"ShopSoap\"]/wsdl:operation"), Ops);
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:binding[@name=\"ShopSoap12\"]/wsdl:operation"), Ops);
  // every operation the description lists is one the invoker resolves, and the others
  // are refused
  TShop Module;
  for (const std::string& Op : {std::string("Add"), std::string("Stock"), std::string("Hidden"), std::string("Plain")}) {
    // Each name gets its own invoker, so an earlier Initialize cannot influence the result.
    // Resolving a name needs neither a request nor a response element, so both are null.
    TQvSOAPInvoker Invoker(nullptr, &Module, "Shop");
    const bool Listed = std::find(Ops.begin(), Ops.end(), Op) != Ops.end();
    if (Listed) EXPECT_NO_THROW(Invoker.Initialize(Op, static_cast<TStream*>(nullptr), nullptr)) << Op;
    else EXPECT_THROW(Invoker.Initialize(Op, static_cast<TStream*>(nullptr), nullptr), Exception) << Op;
  }
}

TEST(GenerateWSDL, DescribesRequestAndResponseMembers) {
  TDoc D = ShopWSDL();
  struct TCase {
    const char* Element;
    TNames Members;
    const char* Why;
  };
  // Element names are built from module and method: Shop_Divide for the request,
  // Shop_DivideResponse for the answer, with DivideResult inside. The result comes first and the
  // returned parameters follow.
  const TCase Cases[] = {
      {"Shop_Divide", {"A", "B"}, "an out parameter is no request member"},
      {"Shop_DivideResponse", {"DivideResult", "Remainder"}, "the invoker writes it after the result"},
      {"Shop_Bump", {"Counter"}, "a var parameter goes both ways"},
      {"Shop_BumpResponse", {"BumpResult", "Counter"}, ""},
      {"Shop_Nothing", {}, "no parameters: an empty complex type"},
      {"Shop_NothingResponse", {}, "a procedure: an empty complex type"},
      {"Shop_Stamped", {}, "a header parameter is no body member"},
      {"Shop_StockResponse", {"StockResult"}, "a property read answers its value"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Element);
    EXPECT_EQ(Members(D.get(), C.Element), C.Members) << C.Why;
  }
  // Joins type and minOccurs so that one comparison covers both. A missing element gives the word
  // "missing" instead of a null access, and the failure then says so.
  auto Type = [&](std::string_view AElement, std::string_view AMember) {
    TQvDOMElement* E = Select(D.get(), "/wsdl:definitions/wsdl:types/s:schema/s:element[@name=\"" + std::string(AElement) +
                                           "\"]/s:complexType/s:sequence/s:element[@name=\"" + std::string(AMember) + "\"]");
    return E ? E->GetAttribute("type") + "/" + E->GetAttribute("minOccurs") : std::string("missing");
  };
  // A set, a variant and a Boolean must be present, hence minOccurs 1. The stream, the record and
  // the array below may be left out, hence 0.
  EXPECT_EQ(Type("Shop_Check", "S"), "tns:SetOfTShade/1");
  EXPECT_EQ(Type("Shop_Check", "V"), "s:anyType/1");
  EXPECT_EQ(Type("Shop_Check", "Data"), "s:base64Binary/0");
  EXPECT_EQ(Type("Shop_CheckResponse", "CheckResult"), "s:boolean/1");
  EXPECT_EQ(Type("Shop_Echo", "L"), "tns:TLine/0");
  EXPECT_EQ(Type("Shop_PartsResponse", "PartsResult"), "tns:ArrayOfTPart/0");
}

TEST(GenerateWSDL, DeclaresNamedTypesOnce) {
  TDoc D = ShopWSDL();
  const std::string Schema = "/wsdl:definitions/wsdl:types/s:schema";
  EXPECT_EQ(Names(D.get(), Schema + "/s:simpleType"), TNames{"TShade"}) << "used by a parameter, a set and a class";
  TList Values(D->CreateElementList(
      Schema + "/s:simpleType/s:restriction/s:enumeration", TQvDOMSelectOptions{soQualifiedName}));
  // The next check reads index 2, so the test has to stop if there are fewer values.
  ASSERT_EQ(Values->Count(), 3);
  EXPECT_EQ(Values->GetElement(2)->GetAttribute("value"), "shNone") << "identifiers in ordinal order";
  const TNames Complex = Names(D.get(), Schema + "/s:complexType");
  // The extra parentheses keep the macro from splitting the braced list at its commas. An array
  // type comes before the type of its items, as ArrayOfTPart before TPart.
  EXPECT_EQ(Complex, (TNames{"TLine", "ArrayOfTPart", "TPart", "ArrayOfInt", "SetOfTShade", "TTicket", "TQvSessionHeader"}));
  TQvDOMElement* Item = Select(D.get(), Schema + "/s:complexType[@name=\"ArrayOfTPart\"]/s:sequence/s:element");
  ASSERT_NE(Item, nullptr);
  // An array item is named after its type, may repeat without limit and may be nil.
  EXPECT_EQ(Item->GetAttribute("name") + " " + Item->GetAttribute("maxOccurs") + " " + Item->GetAttribute("nillable"),
            "TPart unbounded true");
  // The anyAttribute entry lets a session header carry attributes that its type does not list.
  EXPECT_NE(Select(D.get(), Schema + "/s:complexType[@name=\"TQvSessionHeader\"]/s:anyAttribute"), nullptr);
}

TEST(GenerateWSDL, HeadersOfBindingsAndMessages) {
  TDoc D = ShopWSDL();
  for (std::string_view Binding : {"ShopSoap", "ShopSoap12"}) {
    SCOPED_TRACE(std::string(Binding));
    // Each binding uses its own extension prefix, so the header and operation paths depend on the
    // binding being checked.
    const std::string P = Binding == "ShopSoap" ? "soap" : "soap12";
    const std::string Op = "/wsdl:definitions/wsdl:binding[@name=\"" + std::string(Binding) + "\"]/wsdl:operation";
    TQvDOMElement* In = Select(D.get(), Op + "[@name=\"Whoami\"]/wsdl:input/" + P + ":header");
    ASSERT_NE(In, nullptr) << "an authenticated method carries the session header";
    // The header has a message of its own, named from module, method and header type.
    EXPECT_EQ(In->GetAttribute("message"), "tns:Shop_WhoamiTQvSessionHeader");
    EXPECT_EQ(Select(D.get(), Op + "[@name=\"Whoami\"]/wsdl:output/" + P + ":header"), nullptr);
    EXPECT_NE(Select(D.get(), Op + "[@name=\"Stamped\"]/wsdl:input/" + P + ":header"), nullptr);
    EXPECT_EQ(Select(D.get(), Op + "[@name=\"Stamped\"]/wsdl:output/" + P + ":header"), nullptr)
        << "an input header is no output header";
    EXPECT_EQ(Select(D.get(), Op + "[@name=\"Add\"]/" + P + ":operation")->GetAttribute("soapAction"), "Shop/Add");
  }
  const TNames Messages = Names(D.get(), "/wsdl:definitions/wsdl:message");
  // Both bindings refer to this message, but a second declaration under the same name would make
  // the description invalid.
  EXPECT_EQ(std::count(Messages.begin(), Messages.end(), "Shop_WhoamiTQvSessionHeader"), 1);
  EXPECT_EQ(std::count(Messages.begin(), Messages.end(), "Shop_StampedTTicket"), 1);
  // the location is an attribute value, never markup
  EXPECT_EQ(Select(D.get(), "/wsdl:definitions/wsdl:service/wsdl:port[@name=\"ShopSoap12\"]/soap12:address")
                ->GetAttribute("location"),
            "http://127.0.0.1:8080/soap/Shop.asmx?x=1&y=\"2\"");
}

// A second module with one method, just enough to show what is shared and what is added when two
// modules go into one document.
class TCounter : public TObject {
public:
  int Count() { return 1; }
};

const TQvRegistration CounterRegistration([] {
  QvRegisterType<TCounter>("uShopW.TCounter").Parent<TObject>().Method("Count", &TCounter::Count).Attribute<QvInvokableMethod>(false);
});

TEST(GenerateWSDL, TwoModulesShareOneSchema) {
  TDoc D = ShopWSDL();
  // Adds to the document that already describes Shop. The target namespace is the same, so the
  // existing schema is extended; the port type, the two bindings and the service are added behind
  // those of Shop.
  GenerateWSDL(D.get(), ClassOf<TCounter>(), "Counter", "urn:shop", "http://127.0.0.1:8080/soap/Counter");
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:types/s:schema").size(), 1u);
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:portType"), (TNames{"ShopSoap", "CounterSoap"}));
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:binding"),
            (TNames{"ShopSoap", "ShopSoap12", "CounterSoap", "CounterSoap12"}));
  EXPECT_EQ(Names(D.get(), "/wsdl:definitions/wsdl:service"), (TNames{"Shop", "Counter"}));
  const TNames Headers = Names(D.get(), "/wsdl:definitions/wsdl:types/s:schema/s:element[@name=\"TQvSessionHeader\"]");
  EXPECT_EQ(Headers.size(), 1u) << "the session header is declared once";
}

// Real peers: zeep (strict) writes requests from the description, the invoker answers
// them, zeep reads the answers; xmllint and xmlschema validate both bodies against the
// schema the description holds.
struct TPeerDir {
  // Empty if no directory could be created. The test checks this before using any file, and the
  // destructor then has nothing to remove.
  std::string Path;
  TPeerDir() {
    // Has to be a writable array, because mkdtemp replaces the six X in place.
    char T[] = "/tmp/qv_soap_XXXXXX";
    Path = mkdtemp(T) ? T : "";
  }
  ~TPeerDir() {
    if (!Path.empty()) (void)std::system(("rm -rf " + Path).c_str());
  }
  std::string File(std::string_view AName) const { return Path + "/" + std::string(AName); }
  void Write(std::string_view AName, std::string_view AText) const {
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // tool opens it.
    std::ofstream(File(AName), std::ios::binary) << AText;
  }
  // A file that cannot be opened gives an empty string, so a request the client did not write
  // shows up as a parse failure later on.
  std::string Read(std::string_view AName) const {
    std::ifstream F(File(AName), std::ios::binary);
    std::stringstream S;
    S << F.rdbuf();
    return S.str();
  }
};

// Error output is merged into the result so that a failed check can print it. ARc is the raw wait
// status of pclose, not the exit code: an exit with 1 reads as 256 on Linux. Compare it with 0
// only; -1 means that the command could not be started.
std::string RunTool(const std::string& ACommand, int& ARc) {
  std::string Out;
  if (FILE* P = popen((ACommand + " 2>&1").c_str(), "r")) {
    char Buf[4096];
    std::size_t N;
    while ((N = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, N);
    ARc = pclose(P);
  } else {
    ARc = -1;
  }
  return Out;
}

const std::string cPeer = std::string(QV_TEST_DATA) + "/../ipc/soap/peers/zeep_peer.py";

TEST(GenerateWSDL, StrictPeersCallWhatItDescribes) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3-zeep is missing (scripts/setup-deps)";
  TPeerDir Dir;
  ASSERT_FALSE(Dir.Path.empty());
  TDoc W = ShopWSDL();
  Dir.Write("shop.wsdl", W->GetXML());
  // the schema alone, with the declarations it relies on
  std::string Schema = Select(W.get(), "/wsdl:definitions/wsdl:types/s:schema")->GetXML();
  // The cut-out schema has lost the prefixes declared on the root of the description, so s and tns
  // are declared again. They are inserted right behind the element name, which relies on the text
  // starting with exactly that opening tag.
  Schema.insert(std::string_view("<s:schema").size(), " xmlns:s=\"http://www.w3.org/2001/XMLSchema\" xmlns:tns=\"urn:shop\"");
  Dir.Write("shop.xsd", Schema);

  int Rc = 0;
  // The script leaves one file per port and operation, such as ShopSoap-Add.req.xml, and the loop
  // below builds the same names.
  std::string Out = RunTool("/usr/bin/python3 " + cPeer + " requests " + Dir.File("shop.wsdl") + " " + Dir.Path, Rc);
  ASSERT_EQ(Rc, 0) << Out;

  // Check, Whoami and Stamped are not called here. The last two need a SOAP header, and the loop
  // takes the first child of the envelope as its body.
  const std::vector<std::string> Ops{"Add", "Divide", "Bump", "Echo", "Parts", "Squares", "Nothing", "Stock"};
  std::string Bodies;
  for (std::string_view Port : {"ShopSoap", "ShopSoap12"}) {
    for (const std::string& Op : Ops) {
      const std::string Name = std::string(Port) + "-" + Op;
      SCOPED_TRACE(Name);
      const std::string Request = Dir.Read(Name + ".req.xml");
      TDoc R = Doc(TQvDOMDocument::CreateFromXML(Request));
      const std::string EnvNS = R->RootNode()->GetNamespaceURI();
      EXPECT_EQ(EnvNS, Port == "ShopSoap" ? SOAPEnvelopeArr[soap11] : SOAPEnvelopeArr[soap12]);
      // From the root, the first step leads to Body and the second to the operation element, the
      // only part the schema describes.
      Dir.Write(Name + ".req.body.xml", R->RootNode()->FirstElement()->FirstElement()->GetXML());
      Bodies += " " + Dir.File(Name + ".req.body.xml");

      // The invoker fills a response element that already exists, so an empty one is prepared in
      // the envelope namespace of the request, with urn:shop as the default namespace.
      TDoc A = Doc(TQvDOMDocument::CreateFromXML("<soap:Envelope xmlns:soap=\"" + EnvNS + "\"><soap:Body><Shop_" + Op +
                                                 "Response xmlns=\"urn:shop\"/></soap:Body></soap:Envelope>"));
      TQvDOMElement* ResponseElm = A->RootNode()->FirstElement()->FirstElement();
      TShop Module;
      TQvSOAPInvoker Invoker(nullptr, &Module, "Shop");
      // Holds the whole request and has to live until Invoke has run. The answer is complete only
      // after that call, so the files are written behind it.
      TQvStringStream Body(Request, 65001);
      Invoker.Initialize(Op, &Body, ResponseElm);
      (void)Invoker.Invoke();
      Dir.Write(Name + ".resp.xml", A->GetXML());
      Dir.Write(Name + ".resp.body.xml", ResponseElm->GetXML());
      Bodies += " " + Dir.File(Name + ".resp.body.xml");
    }
  }
  // Checks 32 files in one run: eight operations, two ports, and a request and a response body for
  // each.
  Out = RunTool("xmllint --noout --schema " + Dir.File("shop.xsd") + Bodies, Rc);
  EXPECT_EQ(Rc, 0) << Out;
  Out = RunTool("/usr/bin/python3 -c 'import sys, xmlschema; s = xmlschema.XMLSchema(sys.argv[1]); "
            "[s.validate(f) for f in sys.argv[2:]]' " + Dir.File("shop.xsd") + Bodies, Rc);
  EXPECT_EQ(Rc, 0) << Out;

  // Needs the response files from the loop above, which the client finds by the same naming
  // scheme.
  Out = RunTool("/usr/bin/python3 " + cPeer + " replies " + Dir.File("shop.wsdl") + " " + Dir.Path, Rc);
  ASSERT_EQ(Rc, 0) << Out;
  // Each port adds its lines in the order of Ops. The fields of a structure appear sorted by name,
  // so Price stands before Qty although the record registers them the other way round, and a
  // procedure answers null.
  std::string Expected;
  for (std::string_view Port : {"ShopSoap", "ShopSoap12"})
    Expected += std::string(Port) + " Add 5\n" + std::string(Port) + " Divide {\"DivideResult\": 3, \"Remainder\": 1}\n" +
                std::string(Port) + " Bump {\"BumpResult\": 42, \"Counter\": 42}\n" + std::string(Port) +
                " Echo {\"Item\": \"x & <y>\", \"Price\": 1.5, \"Qty\": 2}\n" + std::string(Port) +
                " Parts [{\"Code\": \"p\", \"Shade\": \"shDark\"}]\n" + std::string(Port) + " Squares [4, 4, 4]\n" +
                std::string(Port) + " Nothing null\n" + std::string(Port) + " Stock 12\n";
  EXPECT_EQ(Out, Expected);
}

}  // namespace
}  // namespace qv::test
