/*
 * Manages the lifetime of the order model, makes its types known to the serializer and builds
 * sample data. The registration runs during static initialization, so the types are described
 * before main serializes anything. SampleOrders then fills a batch whose values derive from the
 * order index alone, which keeps the output repeatable. Ownership runs down the tree: deleting a
 * batch deletes its orders, and each order deletes its lines.
 */
#include "QvsOrders.h"

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/DateUtils.h"

#include <string>

namespace qvs {

// Lines are raw pointers, so each must be allocated with new and belong to just one order.
TOrder::~TOrder() {
  for (TOrderLine* L : FLines) delete L;
}

TOrderBatch::TOrderBatch()
    : FShop(nullptr), FNotes(new TStringList), FAttachment(new TMemoryStream), FMeta(new TQvJSONDocument) {
  FShop.SetName("Shop");
  // FShop is the owner passed to the clerk and frees it, which is why the batch destructor must
  // not delete FClerk.
  FClerk = new TComponent(&FShop);
  FClerk->SetName("Clerk");
}

TOrderBatch::~TOrderBatch() {
  for (TOrder* O : FOrders) delete O;
  delete FNotes;
  delete FAttachment;
  delete FMeta;
}

namespace {

// The constructor of this constant runs the lambda. A new member of the model needs an entry here
// to be known by name; FShop has none, while the clerk it owns does.
const TQvRegistration Registration([] {
  // The names carry no values, so they stand in the declaration order of the enum.
  QvRegisterEnum<TOrderStatus>("uOrders.TOrderStatus", {"osNew", "osPaid", "osShipped", "osCancelled"})
      .Attribute<SerializerHint>(shoEnumPrefix, "os");
  QvRegisterEnum<TOrderFlag>("uOrders.TOrderFlag", {"ofGift", "ofExpress", "ofFragile", "ofInsured"})
      .Attribute<SerializerHint>(shoEnumPrefix, "of");
  QvRegisterTypeName<TOrderFlags>("uOrders.TOrderFlags");
  QvRegisterRecord<TCustomer>("uOrders.TCustomer")
      .Field("Id", &TCustomer::Id)
      .Field("Name", &TCustomer::Name)
      .Field("Email", &TCustomer::Email)
      .Field("City", &TCustomer::City);
  QvRegisterType<TOrderLine>("uOrders.TOrderLine")
      .Parent<TObject>()
      .Property("Sku", &TOrderLine::FSku, &TOrderLine::FSku)
      .Property("Quantity", &TOrderLine::FQuantity, &TOrderLine::FQuantity)
      .Property("Price", &TOrderLine::FPrice, &TOrderLine::FPrice)
      .Property("Note", &TOrderLine::FNote, &TOrderLine::FNote);
  QvRegisterType<TOrder>("uOrders.TOrder")
      .Parent<TObject>()
      .Property("Id", &TOrder::FId, &TOrder::FId)
      .Property("Customer", &TOrder::FCustomer, &TOrder::FCustomer)
      .Property("Status", &TOrder::FStatus, &TOrder::FStatus)
      .Property("Flags", &TOrder::FFlags, &TOrder::FFlags)
      .Property("Placed", &TOrder::FPlaced, &TOrder::FPlaced)
      .Property("Total", &TOrder::FTotal, &TOrder::FTotal)
      .Property("Weight", &TOrder::FWeight, &TOrder::FWeight)
      .Field("Lines", &TOrder::FLines)
      .Field("Boxes", &TOrder::FBoxes)
      .Field("Extra", &TOrder::FExtra);
  QvRegisterType<TOrderBatch>("uOrders.TOrderBatch")
      .Parent<TObject>()
      .Field("Orders", &TOrderBatch::FOrders)
      .Field("Clerk", &TOrderBatch::FClerk)
      .Field("Notes", &TOrderBatch::FNotes)
      .Field("Attachment", &TOrderBatch::FAttachment)
      .Field("Meta", &TOrderBatch::FMeta)
      .Field("Discount", &TOrderBatch::FDiscount)
      .Field("Due", &TOrderBatch::FDue);
});

// A hex escape swallows every hex digit after it, so a letter such as c or d right behind one is
// written as an escape too. The eight entries match the "% 8" in SampleOrders, as the six cities
// and six SKUs match its "% 6".
const char* const cNames[] = {"Ann Lee", "Bo \"Bear\" Berg", "Chlo\xC3\xA9 Durand", "D\xC3\xA1vid Kov\xC3\xA1\x63s",
                              "Eve O'Neil", "Fr\xC3\xA9\x64\xC3\xA9ric \\ Roy", "Gita\tRao", "Hiro \xE6\x9D\xB1"};
const char* const cCities[] = {"Berlin", "S\xC3\xA3o Paulo", "Z\xC3\xBCrich", "Ume\xC3\xA5", "New York", "Tokyo"};
const char* const cSkus[] = {"BK-1001", "TS-20/L", "MG-7", "PN-0042", "CB-9<x>", "HD-55"};

}  // namespace

// The caller owns the result. A count of zero or less gives a batch without orders but with notes,
// attachment and the other fields set.
TOrderBatch* SampleOrders(int ACount) {
  auto* B = new TOrderBatch;
  B->FNotes->Add("Deliver before noon");
  B->FNotes->Add("Gate code: \"4711\"");
  const char Logo[] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1A', '\n', '\0', '\xFF'};
  B->FAttachment->WriteBuffer(Logo, sizeof Logo);
  // Writing leaves the position at the end; this puts it back on the first byte for whoever reads
  // the stream next.
  B->FAttachment->SetPosition(0);
  B->FMeta->SetAsJSON("{\"source\": \"qvser\", \"count\": " + std::to_string(ACount) + "}");
  B->FDiscount = 0.05;
  B->FDue = TXsDate(TDate(EncodeDate(2024, 4, 1)));
  const TDateTime Base = EncodeDateTime(2024, 3, 1, 8, 0, 0, 0);
  for (int I = 0; I < ACount; ++I) {
    auto* O = new TOrder;
    B->FOrders.push_back(O);
    // Unsigned arithmetic wraps around instead of overflowing, so large indexes are fine. Order 0
    // gets R = 12345: customer Id 3345 + 1000 = 4345, name index 1, city index 771 % 6 = 3, status
    // 1543 % 4 = 3 (osCancelled) and no flags.
    const unsigned R = static_cast<unsigned>(I) * 2654435761u + 12345u;
    O->FId = 100000 + I;
    O->FCustomer.Id = static_cast<Integer>(R % 9000) + 1000;
    O->FCustomer.Name = cNames[R % 8];
    O->FCustomer.Email = "customer" + std::to_string(R % 9000) + "@example.org";
    O->FCustomer.City = cCities[(R >> 4) % 6];
    O->FStatus = static_cast<TOrderStatus>((R >> 3) % 4);
    O->FFlags = TOrderFlags::FromBits((R >> 6) % 16);
    // The step is 1 h 2 min 3.457 s, so order 1 is placed at 09:02:03.457. The cast to Int64 comes
    // before the product, which would overflow a 32-bit int from I = 577.
    O->FPlaced = IncMilliSecond(Base, static_cast<Int64>(I) * 3723457);
    // Eighths are exact in binary, so the weight carries no rounding error: order 0 gets 385 / 8 =
    // 48.125.
    O->FWeight = static_cast<double>((R >> 5) % 50000) / 8.0;
    const int Lines = 1 + static_cast<int>((R >> 8) % 4);
    Int64 Total = 0;
    for (int L = 0; L < Lines; ++L) {
      auto* Line = new TOrderLine;
      Line->FSku = cSkus[(R + static_cast<unsigned>(L) * 7) % 6];
      Line->FQuantity = 1 + static_cast<Integer>((R >> (L + 2)) % 9);
      Line->FPrice = Currency::FromScaled(static_cast<Int64>((R >> L) % 200000) * 50 + 9900);
      Line->FNote = (R + static_cast<unsigned>(L)) % 5 == 0 ? "handle with care\nline two" : "";
      // Sums the scaled integers, so the total is exact. Order 0 has one line: 9 pieces at scaled
      // 627150 give 5644350.
      Total += Line->FPrice.Scaled * Line->FQuantity;
      O->FLines.push_back(Line);
    }
    O->FTotal = Currency::FromScaled(Total);
    const int Boxes = static_cast<int>((R >> 10) % 3);
    for (int X = 0; X < Boxes; ++X) {
      std::vector<Integer> Box;
      // Box X holds X + 1 numbers, so two boxes have different lengths.
      for (int Y = 0; Y <= X; ++Y) Box.push_back(static_cast<Integer>((R >> (X + Y)) % 100));
      O->FBoxes.push_back(std::move(Box));
    }
    // Rotates the extra value through integer, string, floating point, boolean and unset. Order 0
    // takes the first case and gets 345.
    switch (R % 5) {
      case 0: O->FExtra = TValue::From<Integer>(static_cast<Integer>(R % 1000)); break;
      case 1: O->FExtra = TValue::From<std::string>("gift wrap: \"red\""); break;
      case 2: O->FExtra = TValue::From<Double>(static_cast<double>(R % 1000) / 4.0 + 0.25); break;
      case 3: O->FExtra = TValue::From<bool>(R % 2 == 0); break;
      default: break;  // no extra value
    }
  }
  return B;
}

}  // namespace qvs
