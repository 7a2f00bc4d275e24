/*
 * Runs TQvJSONInvoker and TQvRESTInvoker end to end: a request made of query, path and body goes
 * in through Initialize, and Invoke returns the answer as a stream together with its mime type.
 * The shop classes offer methods with many argument and result types, registered with the
 * attributes that open them. Table-driven tests send their requests through Call(), which builds
 * the streams, runs both steps and reads the answer back as text, and then compare the bytes, the
 * mime type or the error message. Further tests cover kept objects, session headers, verb
 * fallbacks and parallel calls.
 */
#include "Components/ipc/uQvJSONInvoker.h"
#include "Components/ipc/uQvRESTInvoker.h"

#include "Components/common/uQvStreams.h"
#include "Platform/rtl/Classes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace shop {

// The ordinals 0, 1 and 2 are part of the cases: clBlue answers 2, asInt 1 answers 1, and 7 is
// refused as no member.
enum TColorKind { clRed, clGreen, clBlue };
// The bits are 1, 2 and 4 by position, so the number 5 and the names fA,fC describe the same set
// and both answer 5.
enum TFlag { fA, fB, fC };
using TFlags = TSet<TFlag>;

// The parameter type of Describe. A request may pick the registered descendant TDog by className;
// TRock is not an animal, so naming it leaves a plain TAnimal.
class TAnimal : public TObject {
public:
  TAnimal() = default;
  std::string Name;
};
class TDog : public TAnimal {
public:
  TDog() = default;
};
class TRock : public TObject {
public:
  TRock() = default;
};

class TItem : public TObject {
public:
  TItem() = default;
  int Value = 7;
};

// Writes itself; the text names the parameters it was given.
class TCard : public TQvObject, public virtual IQvSerializable {
public:
  bool CanSerialize(TQvSerializeFormat) override { return true; }
  // The JSON branch returns a bare member without braces and the XML branch a bare element,
  // because the invoker adds the enclosing object or element itself. The expected "true,true"
  // shows that both parameters arrive set, so adding a root or namespaces here would duplicate
  // them.
  TQvSerializedData Serialize(TQvSerializeFormat AFormat, TStringList* AParams) override {
    const std::string P = AParams->Values("excluderoot") + "," + AParams->Values("excludenamespaces");
    return TQvSerializedData(AFormat == sfJSON ? "\"p\":\"" + P + "\"" : "<p>" + P + "</p>");
  }
};

struct TPoint {
  int X = 0;
  int Y = 0;
};

class TShop : public TObject {
public:
  int Add(int A, int B) { return A + B; }
  std::string Concat(int N, std::string S) { return std::to_string(N) + S; }
  std::string One(std::string S) { return S; }
  void Nothing() {}
  // Has a result and an output parameter, so the answer needs two named parts: X of 3 gives the
  // result 4 and Doubled 6.
  int WithOut(int X, int& Doubled) {
    Doubled = X * 2;
    return X + 1;
  }
  TItem* MakeItem() { return new TItem(); }
  TStream* Picture(std::string& mimeType) {
    mimeType = "image/png";
    auto* S = new TQvMemoryStream();
    // After the write the position equals the size of 4 bytes, so an answer copied from the
    // current position would be empty.
    S->WriteBuffer("\x89PNG", 4);  // left at its end on purpose
    return S;
  }
  int Color(TColorKind C) { return static_cast<int>(C); }
  int Flags(TFlags S) { return static_cast<int>(S.Bits()); }
  // Reads from the current position to the end and appends where it began. A body stream handed
  // over at the wrong place would give a shorter text and a number other than 0 after the @.
  std::string Upload(TStream* Data) {
    const Int64 Pos = Data->GetPosition();
    std::string Bytes(static_cast<std::size_t>(Data->GetSize() - Pos), '\0');
    Data->ReadBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
    return Bytes + "@" + std::to_string(Pos);
  }
  std::string Who(TQvSessionHeader* H) { return H->SessionId; }
  std::string Describe(TAnimal* A) { return A->ClassName() + ":" + A->Name; }
  int Sum(TPoint P) { return P.X + P.Y; }
  std::string Three(int A, int B, int C) { return std::to_string(A) + "," + std::to_string(B) + "," + std::to_string(C); }
  std::string Flag(bool B) { return B ? "yes" : "no"; }
  std::string Text(std::string S) { return "[" + S + "]"; }
  // Shows what an untyped argument became: the class name for an object, or the text with a
  // prefix. A request that names an unregistered class therefore answers with the text: prefix
  // instead of a class name.
  std::string Kind(TValue V) { return V.IsObject() ? V.AsObject()->ClassName() : "text:" + V.ToString(); }
  std::string Any(TObject* O) { return O->ClassName(); }
  int Count(std::vector<int> L) { return static_cast<int>(L.size()); }
  std::vector<int> List() { return {1, 2}; }
  TPoint Point() { return {1, 2}; }
  TItem* NoItem() { return nullptr; }
  IRef<IQvSerializable> Card() { return IRef<IQvSerializable>(new TCard()); }
  // Points into the shop itself, so freeing the result would be invalid. The QvKeptObject
  // attributes in the registration tell the invoker so, on the result here and on parameter 0 of
  // KeptOut.
  TItem* Kept() { return &KeptItem; }
  void KeptOut(TItem*& Item) { Item = &KeptItem; }
  TItem KeptItem;
  std::string Note(std::string& Text) {
    Text = "<b>";  // a plain string: escaped in XML, not taken as markup
    return "ok";
  }
};

// The method names carry the verb prefixes that the REST fallback tries. There is a CreateOrder
// but no UpdateOrder, and no CreateInvoice, so a related prefix has to be found for those.
// DeleteCustomer exists but is registered without an attribute.
class TCustomers : public TObject {
public:
  std::string GetCustomer(int Id) { return "get" + std::to_string(Id); }
  std::string CreateOrder() { return "create-order"; }
  std::string SetInvoice() { return "set-invoice"; }
  std::string UpdateInvoice() { return "update-invoice"; }
  std::string DeleteCustomer() { return "deleted"; }
  int Stock() const { return 12; }
  std::string DeleteAll() { return "all gone"; }
  std::string GetReport() { return "report"; }
};

const TQvRegistration Registration([] {
  QvRegisterInterface<IQvSerializable>("uShop.IQvSerializable");
  QvRegisterEnum<TColorKind>("uShop.TColorKind", {"clRed", "clGreen", "clBlue"});
  QvRegisterEnum<TFlag>("uShop.TFlag", {"fA", "fB", "fC"});
  QvRegisterTypeName<TFlags>("uShop.TFlags");
  QvRegisterType<TAnimal>("uShop.TAnimal").Parent<TObject>().Field("Name", &TAnimal::Name);
  QvRegisterType<TDog>("uShop.TDog").Parent<TAnimal>();
  QvRegisterArgumentClass(ClassOf<TDog>());  // the host lets requests name a TDog
  QvRegisterType<TRock>("uShop.TRock").Parent<TObject>();
  QvRegisterType<TItem>("uShop.TItem").Parent<TObject>().Field("Value", &TItem::Value);
  QvRegisterRecord<TPoint>("uShop.TPoint").Field("X", &TPoint::X).Field("Y", &TPoint::Y);
  // The "out" in a parameter name marks it as output. For WithOut that puts Doubled into the
  // answer beside the result; for Picture the mimeType parameter instead becomes the mime type of
  // the raw stream.
  QvRegisterType<TShop>("uShop.TShop")
      .Parent<TObject>()
      .Method("Add", &TShop::Add, {"A", "B"}).Attribute<QvInvokableMethod>(false)
      .Method("Concat", &TShop::Concat, {"N", "S"}).Attribute<QvInvokableMethod>(false)
      .Method("One", &TShop::One, {"S"}).Attribute<QvInvokableMethod>(false)
      .Method("Nothing", &TShop::Nothing).Attribute<QvInvokableMethod>(false)
      .Method("WithOut", &TShop::WithOut, {"X", "out Doubled"}).Attribute<QvInvokableMethod>(false)
      .Method("MakeItem", &TShop::MakeItem).Attribute<QvInvokableMethod>(false)
      .Method("Picture", &TShop::Picture, {"out mimeType"}).Attribute<QvInvokableMethod>(false)
      .Method("Color", &TShop::Color, {"C"}).Attribute<QvInvokableMethod>(false)
      .Method("Flags", &TShop::Flags, {"S"}).Attribute<QvInvokableMethod>(false)
      .Method("Upload", &TShop::Upload, {"Data"}).Attribute<QvInvokableMethod>(false)
      .Method("Who", &TShop::Who, {"H"}).Attribute<QvInvokableMethod>(false)
      .Method("Describe", &TShop::Describe, {"A"}).Attribute<QvInvokableMethod>(false)
      .Method("Sum", &TShop::Sum, {"P"}).Attribute<QvInvokableMethod>(false)
      .Method("Three", &TShop::Three, {"A", "B", "C"}).Attribute<QvInvokableMethod>(false)
      .Method("Flag", &TShop::Flag, {"B"}).Attribute<QvInvokableMethod>(false)
      .Method("Text", &TShop::Text, {"S"}).Attribute<QvInvokableMethod>(false)
      .Method("Kind", &TShop::Kind, {"V"}).Attribute<QvInvokableMethod>(false)
      .Method("Any", &TShop::Any, {"O"}).Attribute<QvInvokableMethod>(false)
      .Method("Count", &TShop::Count, {"L"}).Attribute<QvInvokableMethod>(false)
      .Method("List", &TShop::List).Attribute<QvInvokableMethod>(false)
      .Method("Point", &TShop::Point).Attribute<QvInvokableMethod>(false)
      .Method("NoItem", &TShop::NoItem).Attribute<QvInvokableMethod>(false)
      .Method("Card", &TShop::Card).Attribute<QvInvokableMethod>(false)
      .Method("Note", &TShop::Note, {"out Text"}).Attribute<QvInvokableMethod>(false)
      .Method("Kept", &TShop::Kept).Attribute<QvInvokableMethod>(false).Attribute<QvKeptObject>()
      .Method("KeptOut", &TShop::KeptOut, {"out Item"}).Attribute<QvInvokableMethod>(false)
      .ParamAttribute<QvKeptObject>(0);
  const TQvInvokableMethodTypes Rest{invREST};
  QvRegisterType<TCustomers>("uShop.TCustomers")
      .Parent<TObject>()
      .Method("GetCustomer", &TCustomers::GetCustomer, {"Id"}).Attribute<QvInvokableMethod>(Rest, false)
      .Method("CreateOrder", &TCustomers::CreateOrder).Attribute<QvInvokableMethod>(Rest, false)
      .Method("SetInvoice", &TCustomers::SetInvoice).Attribute<QvInvokableMethod>(Rest, false)
      .Method("UpdateInvoice", &TCustomers::UpdateInvoice).Attribute<QvInvokableMethod>(Rest, false)
      .Method("DeleteCustomer", &TCustomers::DeleteCustomer)
      .Method("DeleteAll", &TCustomers::DeleteAll).Attribute<QvInvokableMethod>(Rest, false)
      .Method("GetReport", &TCustomers::GetReport).Attribute<QvInvokableMethod>(Rest, false)
      .Property("Stock", &TCustomers::Stock).Attribute<QvInvokableMethod>(Rest, false);
});

}  // namespace shop

namespace {

using namespace shop;

constexpr const char* cJSON = "application/json; charset=utf-8";
constexpr const char* cXML = "application/xml; charset=utf-8";
// Carried by the element that directly holds the result: the Add element for a lone result, but
// the inner WithOutResult element, not the outer one, when there are output parameters.
const std::string cNS =
    "xmlns=\"urn:shop\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"";

// An empty Body means that no body object is passed at all, while an empty Query or Path still
// arrives as an empty stream.
struct TRequest {
  std::string Query, Path, Body, ContentType;
};

std::string ReadAll(TStream* S) { return std::string(QvStreamToAnsiString(S, false, false)); }

// Runs one call the way the module layer does; the answer's bytes and mime type.
template <class TInvoker, class TInit>
std::pair<std::string, std::string> Call(TObject* AModule, const TRequest& R, std::string AAccept, TInit&& AInit) {
  // The module is not owned here, so the caller keeps it alive for the whole call. The namespace
  // is set before Invoke, because it ends up in the XML answers as the urn:shop of cNS.
  TInvoker Inv(nullptr, AModule, "Shop");
  Inv.SetTargetNameSpace("urn:shop");
  TQvStringStream Query(R.Query, 65001), Path(R.Path, 65001);
  IRef<IQvBodyContent> Body;
  if (!R.Body.empty()) Body = IRef<IQvBodyContent>(new TQvBodyContent(new TQvStringStream(R.Body, 65001), R.ContentType));
  // Initialize differs between the invokers (REST adds a verb and a resource name), so the caller
  // supplies that step. Body is handed over as a bare pointer, and the local reference keeps it
  // alive until the answer has been read.
  AInit(Inv, &Query, &Path, Body.get());
  // AAccept goes in as the accepted type and comes back as the mime type of the answer, which is
  // why it is taken by value and returned. A null answer is reported as a marker text, to tell it
  // from an empty one.
  std::unique_ptr<TStream> Answer(Inv.Invoke(AAccept));
  return {Answer ? ReadAll(Answer.get()) : std::string("<none>"), AAccept};
}

std::pair<std::string, std::string> CallJSON(std::string_view AMethod, const TRequest& R, std::string AAccept = "") {
  TShop Shop;
  return Call<TQvJSONInvoker>(&Shop, R, std::move(AAccept), [&](TQvJSONInvoker& I, TStream* Q, TStream* P, IQvBodyContent* B) {
    I.Initialize(AMethod, Q, P, B);
  });
}

// Takes the same route as CallJSON but returns the message; a call that succeeds yields a marker
// that equals none of the expected messages.
std::string ErrorOf(std::string_view AMethod, const TRequest& R, std::string AAccept = "") {
  try {
    (void)CallJSON(AMethod, R, std::move(AAccept));
  } catch (const Exception& E) {
    return E.Message();
  }
  return "<no error>";
}

// Accept is the input and Mime the type expected back. Why names the rule a row stands for and is
// shown as the trace when the row fails.
struct TCallCase {
  const char* Method;
  TRequest Request;
  const char* Accept;
  std::string Answer;
  const char* Mime;
  const char* Why;
};

TEST(TQvJSONInvoker, AnswersByQueryPathBodyAndAccept) {
  // Several sources can feed one call, and the later one wins: a=1&b=1 with a body where b is 5
  // gives 6, and N=1&S=q with the path 5 gives 5q. Path items go by position: 1//2 for A, B and C
  // gives 1,0,2, whereas the closing slash in 1/2/ adds no third item, so C=9 from the query
  // survives. Member names match in any letter case, and the answer builds its names from the
  // registered spelling, so WITHOUT still answers withOutResult.
  const TCallCase Cases[] = {
      {"Add", {"a=1&b=2", "", "", ""}, "", "3", cJSON, "query as form"},
      {"Add", {"%7B%22a%22%3A4%2C%22B%22%3A5%7D", "", "", ""}, "*/*", "9", cJSON, "query that decodes to JSON"},
      {"Add", {"", "", "{\"a\":2,\"b\":3,\"cache\":1}", "application/json"}, "", "5", cJSON, "undeclared member skipped"},
      {"Add", {"", "", " \r\n{\"a\":2,\"b\":3}", "application/json"}, "", "5", cJSON, "blanks before the brace"},
      {"Add", {"", "", "\xEF\xBB\xBF{\"a\":1,\"b\":1}", "application/json"}, "", "2", cJSON, "byte-order mark"},
      {"Add", {"", "", "a=7&b=1", "application/json"}, "", "8", cJSON, "form text under a JSON type"},
      {"Add", {"", "", "a=7&b=1", "application/x-www-form-urlencoded"}, "", "8", cJSON, "form body"},
      {"Add", {"a=1&b=1", "", "{\"b\":5}", "application/json"}, "", "6", cJSON, "body after query"},
      {"Add", {"", "", "<Add><a>4</a><b>6</b></Add>", "text/xml"}, "", "10", cJSON, "XML body"},
      {"Concat", {"", "", "<Concat>stray<N>3</N><S>a&amp;b</S>text</Concat>", "application/xml"}, "", "\"3a&b\"",
       cJSON, "XML references decoded, text outside arguments ignored"},
      {"Add", {"a=4&b=6", "", "", ""}, "text/xml", "<Add " + cNS + ">10</Add>", cXML, "XML answer"},
      {"Add", {"a=1&b=1", "", "", ""}, "text/html", "2", cJSON, "html asks for JSON"},
      {"Concat", {"", "12/abc", "", ""}, "", "\"12abc\"", cJSON, "path items by position"},
      {"Concat", {"N=1&S=q", "5", "", ""}, "", "\"5q\"", cJSON, "path overwrites the query"},
      {"One", {"", "12/abc", "", ""}, "", "\"12\\/abc\"", cJSON, "one parameter takes the whole path"},
      {"Nothing", {"", "", "", ""}, "", "{}", cJSON, "no result"},
      {"Nothing", {"", "", "", ""}, "text/xml", "<Nothing " + cNS + "></Nothing>", cXML, "no result as XML"},
      {"WithOut", {"X=3", "", "", ""}, "", "{\"withOutResult\":4,\"doubled\":6}", cJSON, "result and var parameter"},
      {"WithOut", {"X=3", "", "", ""}, "application/soap+xml",
       "<WithOut><WithOutResult " + cNS + ">4</WithOutResult><Doubled>6</Doubled></WithOut>", cXML, "the same in XML"},
      {"Note", {"", "", "", ""}, "text/xml", "<Note><NoteResult " + cNS + ">ok</NoteResult><Text>&lt;b&gt;</Text></Note>",
       cXML, "a plain string out-parameter is text"},
      {"Picture", {"", "", "", ""}, "", "\x89PNG", "image/png", "raw stream at its start"},
      {"Picture", {"", "", "", ""}, "text/plain", "iVBORw==", "text/plain", "raw stream as base64 text"},
      {"MakeItem", {"", "", "", ""}, "", "{\"value\":7}", cJSON, "object"},
      {"MakeItem", {"", "", "", ""}, "text/xml", "<MakeItem " + cNS + "><Value>7</Value></MakeItem>", cXML,
       "object as XML"},
      {"NoItem", {"", "", "", ""}, "", "{}", cJSON, "nil object"},
      {"List", {"", "", "", ""}, "", "[1,2]", cJSON, "array result"},
      {"List", {"", "", "", ""}, "text/xml", "<List " + cNS + "><int>1</int><int>2</int></List>", cXML,
       "array result as XML"},
      {"Point", {"", "", "", ""}, "", "{\"className\":\"TPoint\",\"x\":1,\"y\":2}", cJSON, "record result"},
      {"Card", {"", "", "", ""}, "", "{\"p\":\"true,true\"}", cJSON, "a serializable interface writes itself"},
      {"Card", {"", "", "", ""}, "text/xml", "<Card " + cNS + "><p>true,true</p></Card>", cXML,
       "the same in XML"},
      {"Color", {"C=clBlue", "", "", ""}, "", "2", cJSON, "enumeration by name"},
      {"Color", {"C=1", "", "", ""}, "", "1", cJSON, "enumeration by ordinal"},
      {"Color", {"", "", "{\"C\":{\"className\":\"uShop.TColorKind\",\"asString\":\"clBlue\"}}", "application/json"},
       "", "2", cJSON, "enumeration object, asString"},
      {"Color", {"", "", "{\"C\":{\"asInt\":1}}", "application/json"}, "", "1", cJSON, "enumeration object, asInt"},
      {"Flags", {"S=5", "", "", ""}, "", "5", cJSON, "set by its bits"},
      {"Flags", {"S=fA%2CfC", "", "", ""}, "", "5", cJSON, "set by its names"},
      {"Upload", {"", "", "hello", "application/octet-stream"}, "", "\"hello@0\"", cJSON, "raw body at position 0"},
      {"Upload", {"", "", "aGVsbG8=", "text/plain; charset=utf-8"}, "", "\"hello@0\"", cJSON, "base64 body"},
      {"Who", {"", "", "{\"sessionHeader\":{\"SessionId\":\"s1\"}}", "application/json"}, "", "\"s1\"", cJSON,
       "header member by whole words"},
      {"Who", {"t=1&v=2&app=3&ion=4", "", "", ""}, "", "\"\"", cJSON, "query names are not header parts"},
      {"Describe", {"", "", "{\"A\":{\"className\":\"uShop.TDog\",\"Name\":\"rex\"}}", "application/json"}, "",
       "\"TDog:rex\"", cJSON, "subclass named by the data"},
      {"Describe", {"", "", "{\"A\":{\"className\":\"uShop.TRock\",\"Name\":\"rex\"}}", "application/json"}, "",
       "\"TAnimal:rex\"", cJSON, "unrelated class ignored"},
      {"Describe", {"", "", "<Describe><A><Name>rex</Name></A></Describe>", "text/xml"}, "", "\"TAnimal:rex\"", cJSON,
       "object argument from XML"},
      {"Sum", {"", "", "{\"P\":{\"X\":2,\"Y\":3}}", "application/json"}, "", "5", cJSON, "record argument"},
      {"Sum", {"", "", "<Sum><P><X>2</X><Y>4</Y></P></Sum>", "text/xml"}, "", "6", cJSON, "record argument from XML"},
      {"Count", {"", "", "{\"L\":[1,2,3]}", "application/json"}, "", "3", cJSON, "array argument"},
      {"WITHOUT", {"x=3", "", "", ""}, "", "{\"withOutResult\":4,\"doubled\":6}", cJSON, "the member's name"},
      {"without", {"x=3", "", "", ""}, "text/xml",
       "<WithOut><WithOutResult " + cNS + ">4</WithOutResult><Doubled>6</Doubled></WithOut>", cXML,
       "the member's name in XML"},
      {"nOTHING", {"", "", "", ""}, "text/xml", "<Nothing " + cNS + "></Nothing>", cXML, "the member's name, no result"},
      {"Three", {"", "1//2", "", ""}, "", "\"1,0,2\"", cJSON, "an empty path item keeps its position"},
      {"Three", {"C=9", "1/2/", "", ""}, "", "\"1,2,9\"", cJSON, "a closing slash ends the path"},
      {"Three", {"B=9", "1//3", "", ""}, "", "\"1,0,3\"", cJSON, "an empty item is the empty value"},
      {"Text", {"S=a%00b", "", "", ""}, "", "\"[a\\u0000b]\"", cJSON, "a form value keeps its NUL"},
      {"Text", {"", "", "{\"S\":\"a\\u0000b\"}", "application/json"}, "", "\"[a\\u0000b]\"", cJSON,
       "as JSON does"},
      {"Flag", {"B=TRUE", "", "", ""}, "", "\"yes\"", cJSON, "a Boolean's letter case does not count"},
      {"Flag", {"", "", "{\"B\":0}", "application/json"}, "", "\"no\"", cJSON, "a Boolean as a digit"},
      {"Color", {"C=%7B%22asString%22%3A%22clBlue%22%7D", "", "", ""}, "", "2", cJSON,
       "the enumeration object in a query field"},
      {"Color", {"", "", "C=%7B%22asInt%22%3A1%7D", "application/x-www-form-urlencoded"}, "", "1", cJSON,
       "the enumeration object in a form field"},
      {"Color", {"", "", "{\"C\":\"{\\\"asString\\\":\\\"clBlue\\\"}\"}", "application/json"}, "", "2",
       cJSON, "the enumeration object as a JSON string"},
      {"Any", {"", "", "{\"O\":{\"className\":\"uShop.TDog\"}}", "application/json"}, "", "\"TDog\"", cJSON,
       "a registered argument class for a TObject parameter"},
      {"Any", {"", "", "{\"O\":{\"className\":\"System.Classes.TStringList\"}}", "application/json"}, "",
       "\"TObject\"", cJSON, "any other class is not made"},
      {"Kind", {"", "", "{\"V\":{\"className\":\"uQvJSON.TQvJSONDocument\"}}", "application/json"}, "",
       "\"text:\"", cJSON, "nor for a TValue"},
      {"Kind", {"", "", "{\"V\":{\"className\":\"uShop.TDog\"}}", "application/json"}, "", "\"TDog\"", cJSON,
       "a registered one is"},
      {"Kind",
       {"", "", "<Kind><V xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:type=\"TStringList\">x</V></Kind>",
        "text/xml"},
       "", "\"text:x\"", cJSON, "nor through xsi:type"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Why);
    // Both halves are checked, because an answer with the right bytes can still be labelled with
    // the wrong type.
    const auto [Answer, Mime] = CallJSON(C.Method, C.Request, C.Accept);
    EXPECT_EQ(Answer, C.Answer);
    EXPECT_EQ(Mime, C.Mime);
  }
}

// A query of plain pairs is read without the form reader; a percent escape sends the same
// pairs through the reader, and both must answer alike, errors included.
TEST(TQvJSONInvoker, PlainQueriesReadAsTheFormReaderReadsThem) {
  struct TCase {
    const char* Method;
    const char* Plain;
    const char* Escaped;
  };
  // Each row holds the same pairs twice, with one character percent-escaped in the second
  // spelling: %34 is the digit 4, so A=%340 means A=40. Rows with an undeclared Z, a name repeated
  // in two letter cases, a non-number and a number beyond 32 bits make sure that skipping, order
  // and errors agree as well.
  const TCase Cases[] = {
      {"Add", "A=40&B=2", "A=%340&B=2"},
      {"Add", "b=2&a=40", "b=%32&a=40"},
      {"Concat", "N=7&S=abc", "N=7&S=%61bc"},
      {"Add", "A=1&B=2&Z=3", "A=1&B=2&Z=%33"},
      {"Add", "a=1&A=5&B=1", "a=%31&A=5&B=1"},
      {"Add", "A=x&B=1", "A=%78&B=1"},
      {"Add", "A=99999999999&B=1", "A=%399999999999&B=1"},
      {"Add", "A=2147483647&B=0", "A=%32147483647&B=0"},
      {"WithOut", "X=3", "X=%33"},
      {"Flag", "B=true", "B=%74rue"},
  };
  // Turns an exception into text, so that a refused query can be compared with its twin like an
  // ordinary answer.
  auto Outcome = [](const char* AMethod, const char* AQuery) {
    try {
      return CallJSON(AMethod, {AQuery, "", "", ""}).first;
    } catch (const Exception& E) {
      return "error: " + E.Message();
    }
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Plain);
    EXPECT_EQ(Outcome(C.Method, C.Plain), Outcome(C.Method, C.Escaped));
  }
  // Equality alone would also hold if both routes were wrong in the same way, so two values are
  // pinned down. The second is the lowest 32-bit integer, whose escaped minus sign sends it
  // through the form reader.
  EXPECT_EQ(Outcome("Add", "A=40&B=2"), "42");
  EXPECT_EQ(Outcome("Add", "A=%2D2147483648&B=0"), "-2147483648");
}

// Objects the module keeps are answered and left alone, call after call.
TEST(TQvJSONInvoker, KeptObjectsAnsweredTwice) {
  TShop Shop;
  // These calls share one Shop, unlike CallJSON, which makes a new one per call and could not show
  // that KeptItem survives.
  auto Once = [&](const char* AMethod, std::string AAccept) {
    return Call<TQvJSONInvoker>(&Shop, {}, std::move(AAccept), [&](TQvJSONInvoker& I, TStream* Q, TStream* P,
                                                                   IQvBodyContent* B) { I.Initialize(AMethod, Q, P, B); })
        .first;
  };
  // KeptItem is a member of a local object, so a single delete on it would already be invalid; the
  // second round also shows that its value is unchanged.
  for (int Round = 0; Round < 2; ++Round) {
    EXPECT_EQ(Once("Kept", ""), "{\"value\":7}");
    EXPECT_EQ(Once("Kept", "text/xml"), "<Kept " + cNS + "><Value>7</Value></Kept>");
    EXPECT_EQ(Once("KeptOut", ""), "{\"item\":{\"value\":7}}");
  }
  EXPECT_EQ(Shop.KeptItem.Value, 7);
}

// The session header comes from the client: a user name alone names no session.
TEST(TQvJSONInvoker, SessionHeaderUserNameAloneBindsNothing) {
  TShop Shop;
  // Built by hand rather than through Call(), because the header has to be inspected after
  // Initialize and before the invoker is gone. Query and path are null here, which Initialize
  // accepts.
  TQvJSONInvoker Inv(nullptr, &Shop, "Shop");
  IRef<IQvBodyContent> Body(new TQvBodyContent(
      new TQvStringStream("{\"sessionHeader\":{\"UserName\":\"admin\"}}", 65001), "application/json"));
  Inv.Initialize("Who", nullptr, nullptr, Body.get());
  auto* H = dynamic_cast<TQvSessionHeader*>(Inv.GetMethodHeader());
  ASSERT_NE(H, nullptr);
  EXPECT_EQ(H->UserName, "admin");
  EXPECT_FALSE(H->NamesSession());
  // Both sides have an empty id and the names are equal, yet this is no match: a session id has to
  // be present before the name is considered.
  EXPECT_FALSE(H->Matches("", "admin"));
  H->SessionId = "s1";
  EXPECT_TRUE(H->Matches("s1", "admin"));
  EXPECT_FALSE(H->Matches("s1", "guest"));  // the name narrows the match
  EXPECT_FALSE(H->Matches("s2", "admin"));
}

TEST(TQvJSONInvoker, BadArgumentsAndResultsRaise) {
  struct TCase {
    const char* Method;
    TRequest Request;
    const char* Accept;
    const char* Message;
  };
  // Conversion refuses instead of falling back to a default. Flag accepts TRUE and 0 in the table
  // above, but 2 and maybe fail, whether they come by query, path, JSON or XML. A scalar parameter
  // given an object or an array is refused by its name, as is the list parameter given a number.
  // Add has two parameters, so the path 1/2/3 has one item too many, and WithOut, which works by
  // query, cannot take a path at all.
  const TCase Cases[] = {
      {"Add", {"", "1/2/3", "", ""}, "", "Too many parameters!"},
      {"Add", {"", "x/1", "", ""}, "", "An invalid argument was specified (x)!"},
      {"WithOut", {"", "1/2", "", ""}, "", "The specified WebMethod cannot be called using a PATH based REST call!"},
      {"Color", {"", "", "{\"C\":\"clPurple\"}", "application/json"}, "",
       "Failed to deserialize the value \"clPurple!\r\nNo matching enumeration value found."},
      {"Color", {"C=7", "", "", ""}, "", "Failed to deserialize the value \"7!\r\nNo matching enumeration value found."},
      {"Nothing", {"", "", "[5]", "application/json"}, "",
       "Failed to deserialize the value \"5!\r\nNo argument found to store the value in."},
      {"Flags", {"", "", "<Flags><S>5</S></Flags>", "text/xml"}, "", "The value \"5\" of type \"tkSet\" is not supported!"},
      {"Add", {"", "", "<!DOCTYPE Add [<!ENTITY x \"1\">]><Add><a>&x;</a></Add>", "text/xml"}, "",
       "Document type declarations are not accepted in an argument body!"},
      {"MakeItem", {"", "", "", ""}, "text/csv", "No serializer found for TItem!"},
      {"Add", {"a=1&b=1", "", "", ""}, "text/csv", "The \"tkInteger\" type may not be used as a function Result type of a WebMethod!"},
      {"Flag", {"B=maybe", "", "", ""}, "", "An invalid argument was specified (maybe)!"},
      {"Flag", {"B=2", "", "", ""}, "", "An invalid argument was specified (2)!"},
      {"Flag", {"", "", "{\"B\":\"maybe\"}", "application/json"}, "", "An invalid argument was specified (maybe)!"},
      {"Flag", {"", "", "<Flag><B>2</B></Flag>", "text/xml"}, "", "An invalid argument was specified (2)!"},
      {"Flag", {"", "maybe", "", ""}, "", "An invalid argument was specified (maybe)!"},
      {"Text", {"", "", "{\"S\":{\"a\":1}}", "application/json"}, "", "An invalid argument was specified (S)!"},
      {"Text", {"", "", "{\"S\":[1]}", "application/json"}, "", "An invalid argument was specified (S)!"},
      {"Text", {"S[a]=1", "", "", ""}, "", "An invalid argument was specified (S)!"},
      {"Add", {"", "", "{\"a\":{},\"b\":1}", "application/json"}, "", "An invalid argument was specified (a)!"},
      {"Count", {"", "", "{\"L\":5}", "application/json"}, "", "An invalid argument was specified (L)!"},
      {"Count", {"", "", "{\"L\":{\"a\":1}}", "application/json"}, "", "An invalid argument was specified (L)!"},
      {"Text", {"S=a%ZZb", "", "", ""}, "", "Invalid percent-encoding in the form data (\"%ZZ\")!"},
      {"Text", {"", "", "S=a%2", "application/x-www-form-urlencoded"}, "",
       "Invalid percent-encoding in the form data (\"%2\")!"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Message);
    EXPECT_EQ(ErrorOf(C.Method, C.Request, C.Accept), C.Message);
  }
}

TEST(TQvRESTInvoker, VerbsFallBackToRelatedNames) {
  struct TCase {
    TQvRESTInvokeType Verb;
    const char* Resource;
    const char* Path;
    const char* Resolved;
    const char* Answer;  // or the message
  };
  // Customer resolves to GetCustomer, and with an empty path Id stays 0, giving get0. Order has no
  // update or set method, so restUpdate ends at CreateOrder; Invoice has no create method, so
  // restCreate ends at SetInvoice, while restPartialUpdate picks UpdateInvoice. Stock has no
  // prefixed method and is found by its exact name. DeleteCustomer lacks the attribute, so
  // restDelete falls back to the name Customer and is refused under it.
  const TCase Cases[] = {
      {restGet, "Customer", "7", "GetCustomer", "\"get7\""},
      {restGet, "customer", "", "GetCustomer", "\"get0\""},
      {restUpdate, "Order", "", "CreateOrder", "\"create-order\""},
      {restCreate, "Invoice", "", "SetInvoice", "\"set-invoice\""},
      {restPartialUpdate, "Invoice", "", "UpdateInvoice", "\"update-invoice\""},
      {restGet, "Stock", "", "Stock", "12"},
      {restDelete, "Customer", "", "Customer",
       "The method with the name \"Customer\" of module \"Shop\" cannot be invoked!"},
      {restDelete, "Nothing", "", "Nothing",
       "The specified module \"Shop\" does not contain a method or property with the name \"Nothing\"!"},
      {static_cast<TQvRESTInvokeType>(7), "Customer", "", "Customer",
       "An unsupported TQvRESTInvokeType was used in the TQvRESTInvoker.Initialize!"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Resource);
    TCustomers Module;
    // Passed by reference into Initialize, which replaces it with the resolved name; in the
    // refused rows it still holds the resource as requested.
    std::string Name = C.Resource;
    std::string Answer;
    try {
      Answer = Call<TQvRESTInvoker>(&Module, {"", C.Path, "", ""}, "", [&](TQvRESTInvoker& I, TStream* Q, TStream* P,
                                                                          IQvBodyContent* B) {
                 I.Initialize(C.Verb, Name, Q, P, B);
               }).first;
    } catch (const Exception& E) {
      Answer = E.Message();
    }
    EXPECT_EQ(Answer, C.Answer);
    EXPECT_EQ(Name, C.Resolved);
  }
}

// The exact-name fallback: reads never change anything, the other verbs never read.
TEST(TQvRESTInvoker, ExactNamesKeepToTheirVerbs) {
  struct TCase {
    TQvRESTInvokeType Verb;
    const char* Resource;
    const char* Answer;  // or the Allow header of the 405
  };
  // These names match a member without an added prefix, so the member itself tells which verbs
  // fit. DeleteAll counts as changing something: GET is refused and the Allow list offers the
  // changing verbs. GetReport and the property Stock count as reads, so the other verbs are
  // refused and GET and HEAD are offered.
  const TCase Cases[] = {
      {restGet, "DeleteAll", "405 PUT, POST, DELETE, PROPPATCH"},
      {restDelete, "DeleteAll", "\"all gone\""},
      {restDelete, "Stock", "405 GET, HEAD"},
      {restUpdate, "Stock", "405 GET, HEAD"},
      {restPartialUpdate, "stock", "405 GET, HEAD"},
      {restCreate, "GetReport", "405 GET, HEAD"},
      {restGet, "GetReport", "\"report\""},
      {restGet, "Stock", "12"},
  };
  for (const auto& C : Cases) {
    // The resource alone would be ambiguous in a failure report, since DeleteAll, GetReport and
    // Stock occur with several verbs.
    SCOPED_TRACE(std::string(C.Resource) + " " + std::to_string(C.Verb));
    TCustomers Module;
    std::string Name = C.Resource;
    std::string Answer;
    try {
      Answer = Call<TQvRESTInvoker>(&Module, {}, "", [&](TQvRESTInvoker& I, TStream* Q, TStream* P, IQvBodyContent* B) {
                 I.Initialize(C.Verb, Name, Q, P, B);
               }).first;
    } catch (const EQvHTTPMethodNotAllowed& E) {
      // Status and message are checked here, and the Allow list is then folded into Answer, so
      // that refusals and successes share one comparison. An exception of an unrelated type is not
      // caught and fails the test.
      EXPECT_EQ(E.GetHTTPStatus().StatusCode, 405);
      EXPECT_EQ(E.Message(), "The resource \"" + std::string(C.Resource) +
                                 "\" of module \"Shop\" does not accept this HTTP verb!");
      Answer = "405 " + E.GetAllow();
    }
    EXPECT_EQ(Answer, C.Answer);
  }
}

TEST(TQvJSONInvoker, ParallelCallsShareTypeInformation) {
  // one module, one invoker per call and thread, as request threads do
  TShop Shop;
  std::vector<std::thread> Threads;
  // Add uses no fields of the shop, so four threads can call it on the same object without a lock;
  // what they have in common is the registered type information.
  for (int T = 0; T < 4; ++T)
    Threads.emplace_back([&Shop, T] {
      for (int R = 0; R < 25; ++R) {
        TQvJSONInvoker Inv(nullptr, &Shop, "Shop");
        // The operands vary by thread and round, up to 3 + 24 = 27, so an argument taken from
        // another thread's call would in general show as a wrong sum.
        TQvStringStream Query("a=" + std::to_string(T) + "&b=" + std::to_string(R), 65001);
        Inv.Initialize("Add", &Query, nullptr, nullptr);
        // An empty accept value selects the JSON answer, in which an integer is its bare digits
        // and can be compared with to_string.
        std::string Mime;
        std::unique_ptr<TStream> Answer(Inv.Invoke(Mime));
        EXPECT_EQ(ReadAll(Answer.get()), std::to_string(T + R));
      }
    });
  // The lambdas hold a reference to the local Shop, so the threads must be joined before it goes
  // out of scope.
  for (auto& T : Threads) T.join();
}

}  // namespace
