// Fuzz target of the XML deserializer: every input is read into an order model (records,
// enumerations, sets, dates, Currency, object arrays, arrays of arrays, TValue and
// Variant members). What reads is written again, read into a fresh model and written once
// more: the two writes must be equal. Only the documented exceptions of the reader, the
// framework and the value conversions are expected; an assertion or any other exception
// escapes and is reported.
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "Platform/rtl/Rtti.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace qv;

namespace {

enum TFzStatus { fsNew, fsPaid, fsShipped };
enum TFzFlag { ffGift, ffExpress };
using TFzFlags = TSet<TFzFlag>;

struct TFzCustomer {
  int Id = 0;
  std::string Name;
};

class TFzLine : public TObject {
public:
  std::string FSku;
  int FQty = 0;
  Currency FPrice;
};

class TFzLineEx : public TFzLine {
public:
  std::string FNote;
};

class TFzOrder : public TObject {
public:
  ~TFzOrder() override {
    for (TFzLine* L : FLines) delete L;
    delete FMain;
  }
  int FId = 0;
  TFzCustomer FCustomer;
  TFzStatus FStatus = fsNew;
  TFzFlags FFlags;
  TDateTime FCreated;
  Double FRate = 0;
  bool FPaid = false;
  std::string FNote;
  QvXMLString FMarkup;
  Variant FAny;
  TFzLine* FMain = nullptr;     // owned
  std::vector<TFzLine*> FLines;  // owned
  std::vector<std::vector<int>> FMatrix;
  TValue FExtra;
};

const TQvRegistration Registration([] {
  QvRegisterEnum<TFzStatus>("uFuzzXML.TFzStatus", {"fsNew", "fsPaid", "fsShipped"})
      .Attribute<SerializerHint>(shoEnumPrefix, "fs");
  QvRegisterEnum<TFzFlag>("uFuzzXML.TFzFlag", {"ffGift", "ffExpress"});
  QvRegisterTypeName<TFzFlags>("uFuzzXML.TFzFlags");
  QvRegisterRecord<TFzCustomer>("uFuzzXML.TFzCustomer").Field("Id", &TFzCustomer::Id).Field("Name", &TFzCustomer::Name);
  QvRegisterType<TFzLine>("uFuzzXML.TFzLine")
      .Parent<TObject>()
      .Property("Sku", &TFzLine::FSku, &TFzLine::FSku)
      .Property("Qty", &TFzLine::FQty, &TFzLine::FQty)
      .Property("Price", &TFzLine::FPrice, &TFzLine::FPrice);
  QvRegisterType<TFzLineEx>("uFuzzXML.TFzLineEx").Parent<TFzLine>().Property("Note", &TFzLineEx::FNote, &TFzLineEx::FNote);
  QvRegisterType<TFzOrder>("uFuzzXML.TFzOrder")
      .Parent<TObject>()
      .Property("Id", &TFzOrder::FId, &TFzOrder::FId)
      .Property("Status", &TFzOrder::FStatus, &TFzOrder::FStatus)
      .Property("Flags", &TFzOrder::FFlags, &TFzOrder::FFlags)
      .Property("Created", &TFzOrder::FCreated, &TFzOrder::FCreated)
      .Property("Rate", &TFzOrder::FRate, &TFzOrder::FRate)
      .Property("Paid", &TFzOrder::FPaid, &TFzOrder::FPaid)
      .Property("Note", &TFzOrder::FNote, &TFzOrder::FNote)
      .Property("Markup", &TFzOrder::FMarkup, &TFzOrder::FMarkup)
      .Property("Any", &TFzOrder::FAny, &TFzOrder::FAny)
      .Property("Main", &TFzOrder::FMain, &TFzOrder::FMain)
      .Field("Customer", &TFzOrder::FCustomer)
      .Field("Lines", &TFzOrder::FLines)
      .Field("Matrix", &TFzOrder::FMatrix)
      .Field("Extra", &TFzOrder::FExtra);
});

std::string Write(TFzOrder& O) { return std::string(QvSerialize(sfXML, TValue::FromObject(&O))); }

void Read(TFzOrder& O, std::string_view AText) {
  (void)QvDeserialize(sfXML, TValue::FromObject(&O), TQvSerializedData(AText));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  const std::string_view Text(reinterpret_cast<const char*>(Data), Size);
  TFzOrder O;
  try {
    Read(O, Text);
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const EInvalidPointer&) {
    std::abort();
  } catch (const Exception&) {
    // EParserError (not well-formed, too deep), EQvSerializeException (unknown member),
    // the conversions' EConvertError and the framework's Exception texts
    return 0;
  }
  // what was read writes, reads back and writes the same again
  std::string First;
  try {
    First = Write(O);
  } catch (const EAssertionFailed&) {
    std::abort();
  } catch (const Exception&) {
    return 0;  // values the model cannot write (an enumeration ordinal out of range ...)
  }
  TFzOrder Again;
  try {
    Read(Again, First);
  } catch (...) {
    std::abort();
  }
  if (Write(Again) != First) std::abort();
  return 0;
}
