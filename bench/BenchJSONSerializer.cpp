// The JSON format serializer on 10,000 orders of the qvser example model, written and
// read back, beside the same model mapped by hand onto cereal's JSON archive (compact,
// no indentation) and onto nlohmann-json's to_json/from_json. Each row reports the
// bytes of its own text per second and the orders per second (items); the texts
// differ in their member names, so orders per second is the like-for-like figure.
#include "QvsOrders.h"

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/DateUtils.h"

#include <benchmark/benchmark.h>
#include <cereal/archives/json.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/vector.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>

using namespace qv;
using namespace qvs;

namespace {

// Report also uses this number for its orders per second, so it must stay equal to the size of the
// batch that Orders builds.
constexpr int cOrders = 10000;

// The batch is built on the first call and then shared by all benchmarks, so none of them may
// change it. Each benchmark calls this before its timed loop, which keeps the building out of the
// figures.
const TOrderBatch& Orders() {
  static const std::unique_ptr<TOrderBatch> B(SampleOrders(cOrders));
  return *B;
}

// The peers get the date as the same ISO text, formatted by hand.
std::string DateText(TDateTime D) {
  Word Y, Mo, Da, H, Mi, S, Ms;
  DecodeDateTime(D, Y, Mo, Da, H, Mi, S, Ms);
  char Buf[48];
  // Zero padding gives a fixed width of 23 characters for a four-digit year, such as
  // 2024-03-05T07:08:09.004.
  std::snprintf(Buf, sizeof Buf, "%04u-%02u-%02uT%02u:%02u:%02u.%03u", Y, Mo, Da, H, Mi, S, Ms);
  return Buf;
}

// Inverse of DateText. It relies on the three-digit milliseconds written there: ".004" reads as 4
// ms, but ".5" would read as 5 ms, not 500. Fields that sscanf does not reach stay 0.
TDateTime DateOfText(const std::string& T) {
  unsigned Y = 0, Mo = 0, Da = 0, H = 0, Mi = 0, S = 0, Ms = 0;
  std::sscanf(T.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u.%3u", &Y, &Mo, &Da, &H, &Mi, &S, &Ms);
  return EncodeDateTime(static_cast<Word>(Y), static_cast<Word>(Mo), static_cast<Word>(Da), static_cast<Word>(H),
                        static_cast<Word>(Mi), static_cast<Word>(S), static_cast<Word>(Ms));
}

// The extra value as a kind and a value (the peers have no run-time value type).
enum TExtraKind { ekNone, ekInt, ekString, ekFloat, ekBool };
// Both integer kinds become ekInt, so an Integer extra comes back from the peers as an Int64.
// Every tkEnumeration value is treated as a bool, and a kind not listed is written as no extra at
// all.
TExtraKind ExtraKind(const TValue& V) {
  switch (V.Kind()) {
    case tkInteger:
    case tkInt64: return ekInt;
    case tkUString: return ekString;
    case tkFloat: return ekFloat;
    case tkEnumeration: return ekBool;
    default: return ekNone;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// cereal mapping
// ---------------------------------------------------------------------------
namespace qvs {

// One template serves both directions, since cereal calls it with the output or the input archive.
// It stands in the namespace of TCustomer so that argument-dependent lookup finds it.
template <class A>
void serialize(A& Ar, TCustomer& C) {
  Ar(cereal::make_nvp("id", C.Id), cereal::make_nvp("name", C.Name), cereal::make_nvp("email", C.Email),
     cereal::make_nvp("city", C.City));
}

// Saving and loading are split because the price travels as a double: here a converted temporary
// is enough, while load needs a variable to read into.
template <class A>
void save(A& Ar, const TOrderLine& L) {
  Ar(cereal::make_nvp("sku", L.FSku), cereal::make_nvp("quantity", L.FQuantity),
     cereal::make_nvp("price", static_cast<double>(L.FPrice)), cereal::make_nvp("note", L.FNote));
}
template <class A>
void load(A& Ar, TOrderLine& L) {
  double P = 0;
  Ar(cereal::make_nvp("sku", L.FSku), cereal::make_nvp("quantity", L.FQuantity), cereal::make_nvp("price", P),
     cereal::make_nvp("note", L.FNote));
  // The conversion has to wait until the archive call above has filled P.
  L.FPrice = Currency(P);
}

}  // namespace qvs

namespace {

// cereal refuses raw pointers, so this wrapper writes the objects that the vector points to.
struct TLinesOut {
  const std::vector<TOrderLine*>* V;
  template <class A>
  void save(A& Ar) const {
    // The size tag makes the JSON archive open an array instead of an object, so it has to come
    // before the first element.
    Ar(cereal::make_size_tag(static_cast<cereal::size_type>(V->size())));
    for (const TOrderLine* L : *V) Ar(*L);
  }
};
// Expects an empty vector: pointers already in it would be overwritten without being freed.
struct TLinesIn {
  std::vector<TOrderLine*>* V;
  template <class A>
  void load(A& Ar) {
    cereal::size_type N = 0;
    Ar(cereal::make_size_tag(N));
    // The new slots are null until the loop puts a line into each, which it does before reading
    // that line's members.
    V->resize(N);
    for (TOrderLine*& L : *V) {
      L = new TOrderLine;
      Ar(*L);
    }
  }
};

// The kind goes out before the value, because LoadOrder must know the type of "extra" before it
// can read it.
template <class A>
void SaveOrder(A& Ar, const TOrder& O) {
  const TExtraKind K = ExtraKind(O.FExtra);
  // The cast is needed because the serialize template for TCustomer takes a non-const reference
  // for both directions. An output archive only reads through it.
  Ar(cereal::make_nvp("id", O.FId), cereal::make_nvp("customer", const_cast<TCustomer&>(O.FCustomer)),
     cereal::make_nvp("status", static_cast<int>(O.FStatus)), cereal::make_nvp("flags", O.FFlags.Bits()),
     cereal::make_nvp("placed", DateText(O.FPlaced)), cereal::make_nvp("total", static_cast<double>(O.FTotal)),
     cereal::make_nvp("weight", O.FWeight), cereal::make_nvp("lines", TLinesOut{&O.FLines}),
     cereal::make_nvp("boxes", O.FBoxes), cereal::make_nvp("extraKind", static_cast<int>(K)));
  // For ekNone no "extra" member is written, and LoadOrder asks for none.
  switch (K) {
    case ekInt: Ar(cereal::make_nvp("extra", O.FExtra.AsInt64())); break;
    case ekString: Ar(cereal::make_nvp("extra", O.FExtra.AsString())); break;
    case ekFloat: Ar(cereal::make_nvp("extra", static_cast<double>(O.FExtra.AsExtended()))); break;
    case ekBool: Ar(cereal::make_nvp("extra", O.FExtra.AsBoolean())); break;
    case ekNone: break;
  }
}

// Members whose text form differs from their type in the model are read into locals and converted
// afterwards. The names come in the order in which SaveOrder writes them, which spares cereal a
// search for each member.
template <class A>
void LoadOrder(A& Ar, TOrder& O) {
  int Status = 0, K = 0;
  std::uint64_t Flags = 0;
  std::string Placed;
  double Total = 0;
  // Holds a pointer to the order's own vector, so the lines land in the order during the archive
  // call and need no step afterwards.
  TLinesIn Lines{&O.FLines};
  Ar(cereal::make_nvp("id", O.FId), cereal::make_nvp("customer", O.FCustomer), cereal::make_nvp("status", Status),
     cereal::make_nvp("flags", Flags), cereal::make_nvp("placed", Placed), cereal::make_nvp("total", Total),
     cereal::make_nvp("weight", O.FWeight), cereal::make_nvp("lines", Lines), cereal::make_nvp("boxes", O.FBoxes),
     cereal::make_nvp("extraKind", K));
  O.FStatus = static_cast<TOrderStatus>(Status);
  O.FFlags = TOrderFlags::FromBits(Flags);
  O.FPlaced = DateOfText(Placed);
  O.FTotal = Currency(Total);
  // K carries the TExtraKind number that SaveOrder wrote, so renumbering that enum changes the
  // meaning of texts already written.
  switch (K) {
    case ekInt: {
      Int64 V = 0;
      Ar(cereal::make_nvp("extra", V));
      O.FExtra = TValue::From<Int64>(V);
      break;
    }
    case ekString: {
      std::string V;
      Ar(cereal::make_nvp("extra", V));
      O.FExtra = TValue::From<std::string>(V);
      break;
    }
    case ekFloat: {
      double V = 0;
      Ar(cereal::make_nvp("extra", V));
      // Stored as Extended though read as a double, so precision beyond a double is gone after a
      // round trip.
      O.FExtra = TValue::From<Extended>(V);
      break;
    }
    case ekBool: {
      bool V = false;
      Ar(cereal::make_nvp("extra", V));
      O.FExtra = TValue::From<bool>(V);
      break;
    }
    // With ekNone or an unknown number FExtra keeps the value it had.
    default: break;
  }
}

// cereal looks for a member or free function named save, not SaveOrder, so this wrapper connects
// the two without copying the order.
struct TOrderOut {
  const TOrder* O;
  template <class A>
  void save(A& Ar) const {
    SaveOrder(Ar, *O);
  }
};
struct TOrderIn {
  TOrder* O;
  template <class A>
  void load(A& Ar) {
    LoadOrder(Ar, *O);
  }
};

// Turns the batch into one JSON array of orders, with the size tag first as in TLinesOut.
struct TBatchOut {
  const TOrderBatch* B;
  template <class A>
  void save(A& Ar) const {
    Ar(cereal::make_size_tag(static_cast<cereal::size_type>(B->FOrders.size())));
    for (const TOrder* O : B->FOrders) Ar(TOrderOut{O});
  }
};
// Counterpart of TBatchOut, with the same condition as TLinesIn: the batch must come in empty.
// Each order is allocated first and then filled through TOrderIn.
struct TBatchIn {
  TOrderBatch* B;
  template <class A>
  void load(A& Ar) {
    cereal::size_type N = 0;
    Ar(cereal::make_size_tag(N));
    B->FOrders.resize(N);
    for (TOrder*& O : B->FOrders) {
      O = new TOrder;
      TOrderIn In{O};
      Ar(In);
    }
  }
};

std::string CerealText(const TOrderBatch& B) {
  std::ostringstream Out;
  {
    // The archive writes the closing brace in its destructor, so the inner block must end before
    // the text is taken from the stream.
    cereal::JSONOutputArchive Ar(Out, cereal::JSONOutputArchive::Options::NoIndent());
    Ar(cereal::make_nvp("orders", TBatchOut{&B}));
  }
  return Out.str();
}

// ---------------------------------------------------------------------------
// nlohmann mapping
// ---------------------------------------------------------------------------
using nlohmann::json;

json ToJson(const TOrder& O) {
  // Starting from an explicit array makes an order without lines give [] rather than null.
  json Lines = json::array();
  for (const TOrderLine* L : O.FLines)
    Lines.push_back({{"sku", L->FSku}, {"quantity", L->FQuantity}, {"price", static_cast<double>(L->FPrice)},
                     {"note", L->FNote}});
  json J = {{"id", O.FId},
            {"customer",
             {{"id", O.FCustomer.Id}, {"name", O.FCustomer.Name}, {"email", O.FCustomer.Email},
              {"city", O.FCustomer.City}}},
            {"status", static_cast<int>(O.FStatus)},
            {"flags", O.FFlags.Bits()},
            {"placed", DateText(O.FPlaced)},
            {"total", static_cast<double>(O.FTotal)},
            {"weight", O.FWeight},
            {"lines", std::move(Lines)},
            {"boxes", O.FBoxes}};
  // No kind member is needed here, because the JSON type tells FromJson what to restore. A float
  // of 2 is dumped as 2.0 and therefore comes back as a float, not as an integer.
  switch (ExtraKind(O.FExtra)) {
    case ekInt: J["extra"] = O.FExtra.AsInt64(); break;
    case ekString: J["extra"] = O.FExtra.AsString(); break;
    case ekFloat: J["extra"] = static_cast<double>(O.FExtra.AsExtended()); break;
    case ekBool: J["extra"] = O.FExtra.AsBoolean(); break;
    case ekNone: break;
  }
  return J;
}

// Every member but "extra" is required, as at throws when a name is missing. Lines are appended,
// so the order should come in without any.
void FromJson(const json& J, TOrder& O) {
  O.FId = J.at("id").get<Int64>();
  const json& C = J.at("customer");
  O.FCustomer.Id = C.at("id").get<Integer>();
  O.FCustomer.Name = C.at("name").get<std::string>();
  O.FCustomer.Email = C.at("email").get<std::string>();
  O.FCustomer.City = C.at("city").get<std::string>();
  O.FStatus = static_cast<TOrderStatus>(J.at("status").get<int>());
  O.FFlags = TOrderFlags::FromBits(J.at("flags").get<std::uint64_t>());
  O.FPlaced = DateOfText(J.at("placed").get<std::string>());
  O.FTotal = Currency(J.at("total").get<double>());
  O.FWeight = J.at("weight").get<double>();
  for (const json& L : J.at("lines")) {
    auto* Line = new TOrderLine;
    // The line is stored before its members are read, so the order already holds it if one of the
    // reads throws.
    O.FLines.push_back(Line);
    Line->FSku = L.at("sku").get<std::string>();
    Line->FQuantity = L.at("quantity").get<Integer>();
    Line->FPrice = Currency(L.at("price").get<double>());
    Line->FNote = L.at("note").get<std::string>();
  }
  O.FBoxes = J.at("boxes").get<std::vector<std::vector<Integer>>>();
  // A missing "extra" leaves FExtra unchanged, and so does null or any other type not tested
  // below. The value 12 becomes an Int64 and 12.0 an Extended.
  if (auto E = J.find("extra"); E != J.end()) {
    if (E->is_number_integer()) O.FExtra = TValue::From<Int64>(E->get<Int64>());
    else if (E->is_number_float()) O.FExtra = TValue::From<Extended>(E->get<double>());
    else if (E->is_string()) O.FExtra = TValue::From<std::string>(E->get<std::string>());
    else if (E->is_boolean()) O.FExtra = TValue::From<bool>(E->get<bool>());
  }
}

// Builds a complete json tree and only then dumps it, so the write figure includes both steps. The
// inner pair of braces makes an object with the single member "orders".
std::string NlohmannText(const TOrderBatch& B) {
  json Orders = json::array();
  for (const TOrder* O : B.FOrders) Orders.push_back(ToJson(*O));
  return json{{"orders", std::move(Orders)}}.dump();
}

// Called after the timed loop, when the iteration count is final: 50 iterations give 500,000
// items. ABytes is the length of one text.
void Report(benchmark::State& S, std::size_t ABytes) {
  S.SetBytesProcessed(static_cast<int64_t>(S.iterations()) * static_cast<int64_t>(ABytes));
  S.SetItemsProcessed(static_cast<int64_t>(S.iterations()) * cOrders);
}

// ---------------------------------------------------------------------------
// Benchmarks
// ---------------------------------------------------------------------------
void BM_JSONWriteQv(benchmark::State& S) {
  const TOrderBatch& B = Orders();
  std::size_t Bytes = 0;
  for (auto _ : S) {
    // The cast only fits the batch to FromObject. Writing must leave the object as it is, since
    // the other benchmarks use the same one.
    TQvSerializedData T = QvSerialize(sfJSON, TValue::FromObject(const_cast<TOrderBatch*>(&B)));
    // The size is kept outside the loop because the text itself is gone after each iteration.
    Bytes = T.size();
    benchmark::DoNotOptimize(T);
  }
  Report(S, Bytes);
}

void BM_JSONWriteCereal(benchmark::State& S) {
  const TOrderBatch& B = Orders();
  std::size_t Bytes = 0;
  for (auto _ : S) {
    std::string T = CerealText(B);
    Bytes = T.size();
    benchmark::DoNotOptimize(T);
  }
  Report(S, Bytes);
}

void BM_JSONWriteNlohmann(benchmark::State& S) {
  const TOrderBatch& B = Orders();
  std::size_t Bytes = 0;
  for (auto _ : S) {
    std::string T = NlohmannText(B);
    Bytes = T.size();
    benchmark::DoNotOptimize(T);
  }
  Report(S, Bytes);
}

void BM_JSONReadQv(benchmark::State& S) {
  // The text to read is produced once, outside the timed loop, by the same library that reads it
  // back.
  const TQvSerializedData Text = QvSerialize(sfJSON, TValue::FromObject(const_cast<TOrderBatch*>(&Orders())));
  for (auto _ : S) {
    // A fresh batch per iteration gives the reader an empty target. Its destruction falls within
    // the timed loop, as it does in the other two read benchmarks.
    TOrderBatch B;
    (void)QvDeserialize(sfJSON, TValue::FromObject(&B), Text);
    benchmark::DoNotOptimize(B.FOrders.data());
  }
  Report(S, Text.size());
}

void BM_JSONReadCereal(benchmark::State& S) {
  const std::string Text = CerealText(Orders());
  for (auto _ : S) {
    TOrderBatch B;
    // The stream copies the text in every iteration, so that copy is part of cereal's time.
    std::istringstream In(Text);
    {
      cereal::JSONInputArchive Ar(In);
      TBatchIn Batch{&B};
      Ar(cereal::make_nvp("orders", Batch));
    }
    benchmark::DoNotOptimize(B.FOrders.data());
  }
  Report(S, Text.size());
}

void BM_JSONReadNlohmann(benchmark::State& S) {
  const std::string Text = NlohmannText(Orders());
  for (auto _ : S) {
    TOrderBatch B;
    // The whole tree is parsed before any order is filled. Parsing, copying the values out and
    // freeing the tree all count as reading.
    const json J = json::parse(Text);
    for (const json& O : J.at("orders")) {
      auto* Order = new TOrder;
      B.FOrders.push_back(Order);
      FromJson(O, *Order);
    }
    benchmark::DoNotOptimize(B.FOrders.data());
  }
  Report(S, Text.size());
}

}  // namespace

// Names follow operation/model/library, so a filter on json_write or json_read picks one direction
// for all three libraries.
BENCHMARK(BM_JSONWriteQv)->Name("json_write/orders/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONWriteCereal)->Name("json_write/orders/cereal")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONWriteNlohmann)->Name("json_write/orders/nlohmann")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONReadQv)->Name("json_read/orders/qv")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONReadCereal)->Name("json_read/orders/cereal")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_JSONReadNlohmann)->Name("json_read/orders/nlohmann")->Unit(benchmark::kMillisecond);
