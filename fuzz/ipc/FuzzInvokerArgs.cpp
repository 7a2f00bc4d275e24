// Fuzz target of the invokers' argument readers: the first byte picks the source (query,
// path, JSON body, form body, XML body) and the answer format, the rest is the request
// text read into the arguments of one method with parameters of every kind the readers
// fill (numbers, strings, an enumeration, a set, a record, an array, an object, TValue),
// which is then invoked and answered. Only the exceptions the readers and conversions
// document (Exception and its descendants) are expected; a failed assertion or a bad
// pointer escapes and is reported.
#include "Components/ipc/uQvJSONInvoker.h"

#include "Components/common/uQvStreams.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

using namespace qv;

namespace {

enum TFzKind { fkOne, fkTwo, fkThree };
enum TFzBit { fbA, fbB, fbC };
using TFzBits = TSet<TFzBit>;

struct TFzPoint {
  int X = 0;
  std::string Label;
};

class TFzItem : public TObject {
public:
  TFzItem() = default;
  int Qty = 0;
  std::vector<std::string> Tags;
};

class TFzModule : public TObject {
public:
  std::string All(int I, Int64 L, double D, std::string S, bool B, TFzKind K, TFzBits Bits, TFzPoint P,
                  std::vector<int> V, TFzItem* Item, TValue Any, int& Out) {
    Out = I;
    return S + std::to_string(static_cast<int>(K)) + std::to_string(Bits.Bits()) + P.Label +
           std::to_string(V.size()) + (Item ? std::to_string(Item->Qty) : "") + Any.ToString() +
           std::to_string(L) + std::to_string(D) + (B ? "1" : "0");
  }
};

const TQvRegistration Registration([] {
  QvRegisterEnum<TFzKind>("uFzArgs.TFzKind", {"fkOne", "fkTwo", "fkThree"});
  QvRegisterEnum<TFzBit>("uFzArgs.TFzBit", {"fbA", "fbB", "fbC"});
  QvRegisterTypeName<TFzBits>("uFzArgs.TFzBits");
  QvRegisterRecord<TFzPoint>("uFzArgs.TFzPoint").Field("X", &TFzPoint::X).Field("Label", &TFzPoint::Label);
  QvRegisterType<TFzItem>("uFzArgs.TFzItem").Parent<TObject>().Field("Qty", &TFzItem::Qty).Field("Tags", &TFzItem::Tags);
  QvRegisterType<TFzModule>("uFzArgs.TFzModule")
      .Parent<TObject>()
      .Method("All", &TFzModule::All, {"I", "L", "D", "S", "B", "K", "Bits", "P", "V", "Item", "Any", "Out"})
      .Attribute<QvInvokableMethod>(false);
});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size == 0) return 0;
  const unsigned Mode = Data[0];
  const std::string Text(reinterpret_cast<const char*>(Data) + 1, Size - 1);
  static const char* const cTypes[] = {"application/json", "application/x-www-form-urlencoded", "text/xml",
                                       "application/octet-stream"};
  TFzModule Module;
  try {
    TQvJSONInvoker Inv(nullptr, &Module, "Fz");
    TQvStringStream Query((Mode & 3) == 0 ? Text : std::string(), 65001);
    TQvStringStream Path((Mode & 3) == 1 ? Text : std::string(), 65001);
    IRef<IQvBodyContent> Body;
    if ((Mode & 3) >= 2)
      Body = IRef<IQvBodyContent>(new TQvBodyContent(new TQvStringStream(Text, 65001), cTypes[(Mode >> 2) & 3]));
    Inv.Initialize("All", &Query, &Path, Body.get());
    std::string Mime = (Mode & 16) ? "text/xml" : "application/json";
    std::unique_ptr<TStream> Answer(Inv.Invoke(Mime));
  } catch (const EAssertionFailed&) {
    throw;  // an internal check, not a refusal of the request
  } catch (const EInvalidPointer&) {
    throw;
  } catch (const Exception&) {
  }
  return 0;
}
