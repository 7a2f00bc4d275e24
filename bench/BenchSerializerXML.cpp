// The XML format of the serializer framework on 10,000 orders (a customer record, an
// enumeration, a set, a date-time, Currency, a dynamic array of line objects, an array of
// arrays and a TValue member), beside cereal's XML archive with the same model mapped by
// hand and pugixml building and saving the same document by hand. Rates are orders per
// second; bytes are each library's own output.
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/Rtti.h"

#include <benchmark/benchmark.h>
#include <cereal/archives/xml.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <pugixml.hpp>

#include <charconv>
#include <sstream>
#include <string>
#include <vector>

using namespace qv;

namespace {

// Times whole documents written and read through different libraries from one model. Fill builds
// the orders. The serializer reaches them through Registration, cereal through the save and load
// templates, and pugixml through PugiWrite, which adds each node itself. Small text helpers turn
// enumerations, sets and amounts into strings for the hand-mapped sides, with StatusOf and FlagsOf
// as their inverses for cereal's reader. The reading benchmarks prepare their input before the
// loop, fill a new model in each pass and compare it with the source through SameAsSource.
constexpr int cOrders = 10000;

// The order of the values must match the name lists in Registration, and Fill casts I % 3 to a
// status, so they have to run from 0 without gaps.
enum TBxStatus { bsNew, bsPaid, bsShipped };
enum TBxFlag { bfGift, bfExpress, bfFragile };
using TBxFlags = TSet<TBxFlag>;

struct TBxCustomer {
  int Id = 0;
  std::string Name;
  std::string Email;
};

class TBxLine : public TObject {
public:
  std::string FSku;
  int FQty = 0;
  Currency FPrice;
};

class TBxOrder : public TObject {
public:
  // An order owns its lines and TBxOrders owns its orders, so deleting the top object frees the
  // whole model. The reading benchmarks do this inside the timed loop.
  ~TBxOrder() override {
    for (TBxLine* L : FLines) delete L;
  }
  int FId = 0;
  TBxCustomer FCustomer;
  TBxStatus FStatus = bsNew;
  TBxFlags FFlags;
  TDateTime FCreated;
  Currency FTotal;
  std::string FNote;
  std::vector<TBxLine*> FLines;  // owned
  std::vector<std::vector<int>> FMatrix;
  TValue FExtra;
};

class TBxOrders : public TObject {
public:
  ~TBxOrders() override {
    for (TBxOrder* O : FOrders) delete O;
  }
  std::vector<TBxOrder*> FOrders;  // owned
};

const TQvRegistration Registration([] {
  // The names are listed in the order of the enum values. The two-letter prefix matters to the
  // hand-written helpers as well: StatusName and FlagsText cut two characters off, StatusOf and
  // FlagsOf put "bs" or "bf" back.
  QvRegisterEnum<TBxStatus>("uBenchXML.TBxStatus", {"bsNew", "bsPaid", "bsShipped"})
      .Attribute<SerializerHint>(shoEnumPrefix, "bs");
  QvRegisterEnum<TBxFlag>("uBenchXML.TBxFlag", {"bfGift", "bfExpress", "bfFragile"})
      .Attribute<SerializerHint>(shoEnumPrefix, "bf");
  QvRegisterTypeName<TBxFlags>("uBenchXML.TBxFlags");
  QvRegisterRecord<TBxCustomer>("uBenchXML.TBxCustomer")
      .Field("Id", &TBxCustomer::Id)
      .Field("Name", &TBxCustomer::Name)
      .Field("Email", &TBxCustomer::Email);
  QvRegisterType<TBxLine>("uBenchXML.TBxLine")
      .Parent<TObject>()
      .Property("Sku", &TBxLine::FSku, &TBxLine::FSku)
      .Property("Qty", &TBxLine::FQty, &TBxLine::FQty)
      .Property("Price", &TBxLine::FPrice, &TBxLine::FPrice);
  // PugiWrite and the cereal templates list the members in this order, which is not the order of
  // declaration in the class. A new member has to be added in those places too.
  QvRegisterType<TBxOrder>("uBenchXML.TBxOrder")
      .Parent<TObject>()
      .Property("Id", &TBxOrder::FId, &TBxOrder::FId)
      .Property("Status", &TBxOrder::FStatus, &TBxOrder::FStatus)
      .Property("Flags", &TBxOrder::FFlags, &TBxOrder::FFlags)
      .Property("Created", &TBxOrder::FCreated, &TBxOrder::FCreated)
      .Property("Total", &TBxOrder::FTotal, &TBxOrder::FTotal)
      .Property("Note", &TBxOrder::FNote, &TBxOrder::FNote)
      .Field("Customer", &TBxOrder::FCustomer)
      .Field("Lines", &TBxOrder::FLines)
      .Field("Matrix", &TBxOrder::FMatrix)
      .Field("Extra", &TBxOrder::FExtra);
  QvRegisterType<TBxOrders>("uBenchXML.TBxOrders").Parent<TObject>().Field("Orders", &TBxOrders::FOrders);
});

// Fills the model from the index alone, without random values, so each benchmark gets the same
// data.
void Fill(TBxOrders& R) {
  for (int I = 0; I < cOrders; ++I) {
    auto* O = new TBxOrder;
    O->FId = 100000 + I;
    // Customers repeat after 977 orders: order 977 has the same customer as order 0.
    O->FCustomer = {I % 977, "Customer " + std::to_string(I % 977), "c" + std::to_string(I % 977) + "@example.org"};
    O->FStatus = static_cast<TBxStatus>(I % 3);
    // Odd orders carry two flags and even ones a single flag, so set texts with and without a
    // comma both occur.
    O->FFlags = I % 2 ? TBxFlags{bfGift, bfFragile} : TBxFlags{bfExpress};
    // Each part is kept in range by its remainder, and days stop at 28 so that the date exists in
    // each month. Order 11 gets 12 December 2024, 11:11:11.011.
    O->FCreated = EncodeDateTime(2024, 1 + I % 12, 1 + I % 28, I % 24, I % 60, I % 60, I % 1000);
    // One order in five has a note with characters that XML must escape, so escaping is part of
    // the measured work.
    O->FNote = I % 5 ? "ring twice" : "fragile <glass> & \"care\"";
    Currency Total;
    for (int K = 0; K < 3; ++K) {
      auto* L = new TBxLine;
      L->FSku = "SKU-" + std::to_string(I * 3 + K);
      // Quantities run from 1 to 7. Order 0 has 1, 2 and 3 pieces at 9.99, 10.99 and 11.99, so its
      // total is 9.99 + 21.98 + 35.97 = 67.94.
      L->FQty = 1 + (I + K) % 7;
      L->FPrice = Currency(9.99 + K);
      Total = Total + L->FPrice * Currency(L->FQty);
      O->FLines.push_back(L);
    }
    O->FTotal = Total;
    // The rows differ in length on purpose of the type: a vector of vectors, not a rectangle.
    O->FMatrix = {{I % 10, 2, 3}, {4, 5}};
    // Stored as an int, which is what the AsInteger calls in the cereal and pugixml writers rely
    // on.
    O->FExtra = TValue::From(I);
    R.FOrders.push_back(O);
  }
}

// Cuts the two-letter prefix, so bsPaid becomes "Paid".
std::string StatusName(TBxStatus S) { return GetEnumName(TypeInfo<TBxStatus>(), S).substr(2); }
// Lists the flags in enum order, so gift and fragile give "[Gift,Fragile]" and an empty set gives
// "[]". A size above 1 means that a name already follows the bracket and a comma is due.
std::string FlagsText(TBxFlags F) {
  std::string S = "[";
  for (TBxFlag X : {bfGift, bfExpress, bfFragile})
    if (F.Contains(X)) {
      if (S.size() > 1) S += ',';
      S += GetEnumName(TypeInfo<TBxFlag>(), X).substr(2);
    }
  return S + "]";
}
std::string CurrencyText(Currency C) { return QvExtToXML(C.ToDouble()); }

// ---------------------------------------------------------------------------
// cereal: the same model mapped by hand
// ---------------------------------------------------------------------------
struct TCerealLines {
  // cereal does not serialize raw pointers, so this wrapper gives the vector a save of its own
  // that writes the objects pointed to. It owns nothing; the vector must outlive the call.
  const std::vector<TBxLine*>* Lines;
};
struct TCerealOrders {
  const std::vector<TBxOrder*>* Orders;
};

// cereal finds these templates through the namespace of their argument types, so they must stay in
// the same namespace as the model. The names given to make_nvp must equal those in the matching
// load.
template <class A>
void save(A& Ar, const TBxCustomer& C) {
  Ar(cereal::make_nvp("Id", C.Id), cereal::make_nvp("Name", C.Name), cereal::make_nvp("Email", C.Email));
}
template <class A>
void save(A& Ar, const TBxLine& L) {
  Ar(cereal::make_nvp("Sku", L.FSku), cereal::make_nvp("Qty", L.FQty), cereal::make_nvp("Price", L.FPrice.ToDouble()));
}
template <class A>
void save(A& Ar, const TCerealLines& L) {
  // The size tag goes before the elements, as load asks for the count first and then reads that
  // many.
  Ar(cereal::make_size_tag(static_cast<cereal::size_type>(L.Lines->size())));
  for (const TBxLine* X : *L.Lines) Ar(*X);
}
template <class A>
void save(A& Ar, const TBxOrder& O) {
  // Types that cereal does not know go out as text or plain numbers: status, flags and date as
  // strings, the total as a double, the extra value as an int. The order's load undoes each of
  // these conversions.
  Ar(cereal::make_nvp("Id", O.FId), cereal::make_nvp("Status", StatusName(O.FStatus)),
     cereal::make_nvp("Flags", FlagsText(O.FFlags)), cereal::make_nvp("Created", QvDateTimeToXML(O.FCreated, tzfNone)),
     cereal::make_nvp("Total", O.FTotal.ToDouble()), cereal::make_nvp("Note", O.FNote),
     cereal::make_nvp("Customer", O.FCustomer), cereal::make_nvp("Lines", TCerealLines{&O.FLines}),
     cereal::make_nvp("Matrix", O.FMatrix), cereal::make_nvp("Extra", O.FExtra.AsInteger()));
}
template <class A>
void save(A& Ar, const TCerealOrders& O) {
  Ar(cereal::make_size_tag(static_cast<cereal::size_type>(O.Orders->size())));
  for (const TBxOrder* X : *O.Orders) Ar(*X);
}

// ---------------------------------------------------------------------------
// pugixml: the serializer's document built and saved by hand
// ---------------------------------------------------------------------------
struct TStringWriter : pugi::xml_writer {
  std::string Out;
  void write(const void* Data, size_t Size) override { Out.append(static_cast<const char*>(Data), Size); }
};

// Meant for integers: even a 64-bit one needs at most 20 characters, so the buffer of 24 is
// enough. to_chars writes no terminating zero, hence the string is built from the returned end
// pointer.
template <class N>
std::string Num(N V) {
  char Buf[24];
  return std::string(Buf, std::to_chars(Buf, Buf + sizeof Buf, V).ptr);
}

// Adds one typed text element and returns its node, so the caller can append more attributes after
// xsi:type. Order 1 gives a Status element with the type TBxStatus, the value 1 and the text
// "Paid".
pugi::xml_node Member(pugi::xml_node P, const char* Name, const char* Type, const std::string& Text) {
  pugi::xml_node N = P.append_child(Name);
  N.append_attribute("xsi:type") = Type;
  N.text().set(Text.c_str());
  return N;
}

// Builds the whole tree in memory and saves it at the end, so both steps are in the measured time.
// pugixml escapes the text while saving.
std::string PugiWrite(const TBxOrders& R) {
  pugi::xml_document D;
  pugi::xml_node Root = D.append_child("object");
  // These declarations bind the xsi and xsd prefixes used further down; without them a
  // namespace-aware reader would reject the document.
  Root.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
  Root.append_attribute("xmlns:xsd") = "http://www.w3.org/2001/XMLSchema";
  Root.append_attribute("xsi:type") = "TBxOrders";
  Root.append_attribute("xmlns") = "urn:qv_bench_serializer";
  pugi::xml_node Orders = Root.append_child("Orders");
  Orders.append_attribute("xsi:type") = "ArrayOfTBxOrder";
  for (const TBxOrder* O : R.FOrders) {
    pugi::xml_node E = Orders.append_child("TBxOrder");
    E.append_attribute("xsi:type") = "TBxOrder";
    Member(E, "Id", "xsd:int", Num(O->FId));
    Member(E, "Status", "TBxStatus", StatusName(O->FStatus)).append_attribute("value") = O->FStatus;
    // The cast selects one of pugixml's numeric assignments explicitly, whatever integer type Bits
    // returns.
    Member(E, "Flags", "SetOfTBxFlag", FlagsText(O->FFlags)).append_attribute("value") =
        static_cast<unsigned>(O->FFlags.Bits());
    Member(E, "Created", "xsd:dateTime", QvDateTimeToXML(O->FCreated, tzfNone));
    Member(E, "Total", "xsd:decimal", CurrencyText(O->FTotal));
    Member(E, "Note", "xsd:string", O->FNote);
    pugi::xml_node C = E.append_child("Customer");
    C.append_attribute("xsi:type") = "TBxCustomer";
    Member(C, "Id", "xsd:int", Num(O->FCustomer.Id));
    Member(C, "Name", "xsd:string", O->FCustomer.Name);
    Member(C, "Email", "xsd:string", O->FCustomer.Email);
    pugi::xml_node Ls = E.append_child("Lines");
    Ls.append_attribute("xsi:type") = "ArrayOfTBxLine";
    for (const TBxLine* L : O->FLines) {
      pugi::xml_node X = Ls.append_child("TBxLine");
      X.append_attribute("xsi:type") = "TBxLine";
      Member(X, "Sku", "xsd:string", L->FSku);
      Member(X, "Qty", "xsd:int", Num(L->FQty));
      Member(X, "Price", "xsd:decimal", CurrencyText(L->FPrice));
    }
    // Each nesting level has its own element: Matrix holds one ArrayOfInt per row, and a row holds
    // one int element per number.
    pugi::xml_node M = E.append_child("Matrix");
    M.append_attribute("xsi:type") = "ArrayOfArrayOfInt";
    for (const std::vector<int>& Row : O->FMatrix) {
      pugi::xml_node RN = M.append_child("ArrayOfInt");
      RN.append_attribute("xsi:type") = "ArrayOfInt";
      for (int V : Row) Member(RN, "int", "xsd:int", Num(V));
    }
    Member(E, "Extra", "xsd:int", Num(O->FExtra.AsInteger()));
  }
  TStringWriter W;
  // Raw format writes no indentation or line breaks, matching the cereal archive, which is also
  // told not to indent.
  D.save(W, "", pugi::format_raw, pugi::encoding_utf8);
  // W.Out is a member and not a local variable, so without std::move the return would copy the
  // whole document.
  return std::move(W.Out);
}

// Bytes is the size of one document, and each pass handles an equal one, so multiplying by the
// iterations gives the total: 20 passes count as 200,000 orders.
void Report(benchmark::State& State, std::size_t Bytes) {
  State.SetItemsProcessed(static_cast<Int64>(cOrders) * State.iterations());
  State.SetBytesProcessed(static_cast<Int64>(Bytes) * State.iterations());
}

void BM_XmlWriteQv(benchmark::State& State) {
  TBxOrders R;
  Fill(R);
  std::size_t Bytes = 0;
  for (auto _ : State) {
    TQvSerializedData D = QvSerialize(sfXML, TValue::FromObject(&R));
    Bytes = D.size();
    benchmark::DoNotOptimize(D.data());
  }
  Report(State, Bytes);
}

void BM_XmlWriteCereal(benchmark::State& State) {
  TBxOrders R;
  Fill(R);
  std::size_t Bytes = 0;
  for (auto _ : State) {
    std::ostringstream S;
    {
      // The archive writes its document to the stream when it is destroyed, so the inner block
      // must end before S.str() is read. Precision 17 is enough to restore a double exactly; 9.99
      // is written as 9.9900000000000002.
      cereal::XMLOutputArchive Ar(S, cereal::XMLOutputArchive::Options(17, false));
      Ar(cereal::make_nvp("Orders", TCerealOrders{&R.FOrders}));
    }
    Bytes = S.str().size();
    benchmark::DoNotOptimize(Bytes);
  }
  Report(State, Bytes);
}

void BM_XmlWritePugixml(benchmark::State& State) {
  TBxOrders R;
  Fill(R);
  std::size_t Bytes = 0;
  for (auto _ : State) {
    std::string S = PugiWrite(R);
    Bytes = S.size();
    benchmark::DoNotOptimize(S.data());
  }
  Report(State, Bytes);
}

// ---------------------------------------------------------------------------
// Reading: the serializer's document into a fresh model, beside cereal's XML input
// archive reading its own document into the same model
// ---------------------------------------------------------------------------
struct TCerealLinesIn {
  // Counterpart of TCerealLines with a pointer to a changeable vector, so that load can append to
  // the caller's list.
  std::vector<TBxLine*>* Lines;
};
struct TCerealOrdersIn {
  std::vector<TBxOrder*>* Orders;
};

TBxStatus StatusOf(const std::string& S) {
  return static_cast<TBxStatus>(GetEnumValue(TypeInfo<TBxStatus>(), "bs" + S));
}
// Reads what FlagsText wrote. In "[Gift,Fragile]" the first name spans positions 1 to 4 up to the
// comma at 5; the second starts at 6, finds no comma and ends before the bracket at 13. The test I
// + 1 < size ends the loop at once for "[]" and for an empty string.
TBxFlags FlagsOf(const std::string& S) {
  TBxFlags F;
  std::size_t I = 1;
  while (I + 1 < S.size()) {
    std::size_t E = S.find(',', I);
    if (E == std::string::npos) E = S.size() - 1;
    F.Include(static_cast<TBxFlag>(GetEnumValue(TypeInfo<TBxFlag>(), "bf" + S.substr(I, E - I))));
    I = E + 1;
  }
  return F;
}

template <class A>
void load(A& Ar, TBxCustomer& C) {
  Ar(cereal::make_nvp("Id", C.Id), cereal::make_nvp("Name", C.Name), cereal::make_nvp("Email", C.Email));
}
template <class A>
void load(A& Ar, TBxLine& L) {
  // The amount was written as a double, so it is read into a local one and converted afterwards.
  double Price = 0;
  Ar(cereal::make_nvp("Sku", L.FSku), cereal::make_nvp("Qty", L.FQty), cereal::make_nvp("Price", Price));
  L.FPrice = Currency(Price);
}
template <class A>
void load(A& Ar, TCerealLinesIn& L) {
  cereal::size_type N = 0;
  Ar(cereal::make_size_tag(N));
  for (cereal::size_type I = 0; I < N; ++I) {
    auto* X = new TBxLine;
    // Added to the owning vector before it is read, so if the archive throws halfway, the
    // destructor of the model still frees the line.
    L.Lines->push_back(X);
    Ar(*X);
  }
}
template <class A>
void load(A& Ar, TBxOrder& O) {
  // These locals receive the written forms. They can be converted only after the Ar call has
  // filled them.
  std::string Status, Flags, Created;
  double Total = 0;
  int Extra = 0;
  TCerealLinesIn Lines{&O.FLines};
  Ar(cereal::make_nvp("Id", O.FId), cereal::make_nvp("Status", Status), cereal::make_nvp("Flags", Flags),
     cereal::make_nvp("Created", Created), cereal::make_nvp("Total", Total), cereal::make_nvp("Note", O.FNote),
     cereal::make_nvp("Customer", O.FCustomer), cereal::make_nvp("Lines", Lines),
     cereal::make_nvp("Matrix", O.FMatrix), cereal::make_nvp("Extra", Extra));
  O.FStatus = StatusOf(Status);
  O.FFlags = FlagsOf(Flags);
  // Uses the same tzfNone as the writer, so the text is interpreted the way it was produced.
  O.FCreated = QvXMLToDateTime(Created, tzfNone);
  O.FTotal = Currency(Total);
  O.FExtra = TValue::From(Extra);
}
template <class A>
void load(A& Ar, TCerealOrdersIn& O) {
  cereal::size_type N = 0;
  Ar(cereal::make_size_tag(N));
  for (cereal::size_type I = 0; I < N; ++I) {
    auto* X = new TBxOrder;
    O.Orders->push_back(X);
    Ar(*X);
  }
}

// Produces the input for the cereal reading benchmark, with the same options as the writing one.
std::string CerealText(const TBxOrders& R) {
  std::ostringstream S;
  {
    cereal::XMLOutputArchive Ar(S, cereal::XMLOutputArchive::Options(17, false));
    Ar(cereal::make_nvp("Orders", TCerealOrders{&R.FOrders}));
  }
  return S.str();
}

// A quick comparison of the order counts and of some members of the last order, cheap enough to
// run in the timed loop. Equal sizes are tested first, but both models being empty would still
// reach back(), so the source must hold at least one order.
bool SameAsSource(const TBxOrders& A, const TBxOrders& B) {
  return A.FOrders.size() == B.FOrders.size() && A.FOrders.back()->FNote == B.FOrders.back()->FNote &&
         A.FOrders.back()->FLines.size() == B.FOrders.back()->FLines.size() &&
         A.FOrders.back()->FMatrix == B.FOrders.back()->FMatrix && A.FOrders.back()->FCustomer.Email == B.FOrders.back()->FCustomer.Email;
}

void BM_XmlReadQv(benchmark::State& State) {
  TBxOrders Src;
  Fill(Src);
  const TQvSerializedData Data = QvSerialize(sfXML, TValue::FromObject(&Src));
  for (auto _ : State) {
    TBxOrders R;
    (void)QvDeserialize(sfXML, TValue::FromObject(&R), Data);
    if (!SameAsSource(R, Src)) State.SkipWithError("read back differs");
  }
  // The byte rate refers to the document read, which differs in size between the libraries; orders
  // per second is the figure to compare.
  Report(State, Data.size());
}

void BM_XmlReadCereal(benchmark::State& State) {
  TBxOrders Src;
  Fill(Src);
  const std::string Data = CerealText(Src);
  for (auto _ : State) {
    TBxOrders R;
    std::istringstream In(Data);
    {
      // The input archive parses the whole text in its constructor; the call below then walks the
      // parsed tree and fills the model.
      cereal::XMLInputArchive Ar(In);
      // A named variable, because load takes the wrapper by non-const reference.
      TCerealOrdersIn O{&R.FOrders};
      Ar(cereal::make_nvp("Orders", O));
    }
    if (!SameAsSource(R, Src)) State.SkipWithError("read back differs");
  }
  Report(State, Data.size());
}

}  // namespace

// Name replaces the function name in the results, so a filter such as xml_write selects the
// writers of the three libraries together.
BENCHMARK(BM_XmlWriteQv)->Name("xml_write/orders/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWriteCereal)->Name("xml_write/orders/cereal")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWritePugixml)->Name("xml_write/orders/pugixml")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReadQv)->Name("xml_read/orders/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReadCereal)->Name("xml_read/orders/cereal")->Unit(benchmark::kMillisecond);
