// Fuzz target of the SOAP readers: the bytes are a request envelope read by the SOAP
// invoker into one method with parameters of every kind it fills (numbers, strings, an
// enumeration, a record, an array, an object, TValue, an out parameter), which is then
// invoked and answered into a response element; the same bytes are also read as a SOAP
// response. Only the exceptions the readers document (Exception and its descendants) are
// expected; a failed assertion or a bad pointer escapes and is reported.
#include "Components/ipc/soap/uQvSOAPInvoker.h"
#include "Components/ipc/soap/uQvSOAPTypes.h"

#include "Components/common/uQvStreams.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using namespace qv;

namespace {

enum TFsKind { fsOne, fsTwo };

struct TFsPoint {
  int X = 0;
  std::string Label;
};

class TFsItem : public TObject {
public:
  TFsItem() = default;
  int Qty = 0;
  std::vector<std::string> Tags;
};

class TFsModule : public TObject {
public:
  std::vector<int> All(int I, Int64 L, double D, std::string S, bool B, TFsKind K, TFsPoint P, std::vector<int> V,
                       TFsItem* Item, TValue Any, int& Out) {
    Out = I + static_cast<int>(K) + P.X + (Item ? Item->Qty : 0) + static_cast<int>(S.size() + Any.ToString().size()) +
          static_cast<int>(L + static_cast<Int64>(D) + B);
    return V;
  }
};

const TQvRegistration Registration([] {
  QvRegisterEnum<TFsKind>("uFzSoap.TFsKind", {"fsOne", "fsTwo"});
  QvRegisterRecord<TFsPoint>("uFzSoap.TFsPoint").Field("X", &TFsPoint::X).Field("Label", &TFsPoint::Label);
  QvRegisterType<TFsItem>("uFzSoap.TFsItem").Parent<TObject>().Field("Qty", &TFsItem::Qty).Field("Tags", &TFsItem::Tags);
  QvRegisterType<TFsModule>("uFzSoap.TFsModule")
      .Parent<TObject>()
      .Method("All", &TFsModule::All, {"I", "L", "D", "S", "B", "K", "P", "V", "Item", "Any", "Out"})
      .Attribute<QvInvokableMethod>(false);
});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string Text(reinterpret_cast<const char*>(Data), Size);
  TFsModule Module;
  auto Guard = [](auto&& ARun) {
    try {
      ARun();
    } catch (const EAssertionFailed&) {
      throw;  // an internal check, not a refusal of the request
    } catch (const EInvalidPointer&) {
      throw;
    } catch (const Exception&) {
    }
  };
  Guard([&] {
    TQvDOMDocument* Answer = new TQvDOMDocument;
    try {
      Answer->LoadXML("<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
                      "<Fs_AllResponse xmlns=\"urn:fs\"/></soap:Body></soap:Envelope>");
      TQvSOAPInvoker Inv(nullptr, &Module, "Fs");
      TQvStringStream Request(Text, 65001);
      Inv.Initialize("All", &Request, Answer->RootNode()->FirstElement()->FirstElement());
      (void)Inv.Invoke();
      (void)Answer->GetXML();
    } catch (...) {
      Answer->Free();
      throw;
    }
    Answer->Free();
  });
  Guard([&] {
    TQvStringStream Reply(Text, 65001);
    TQvSOAPResponse R(&Reply, "AllResponse");
    if (!R.GetIsFault()) (void)R.HasArgument("AllResult");
  });
  return 0;
}
