// The example host's own model: orders with a customer record, a status, flags, a
// date-time, amounts, lines, boxes (an array of arrays) and a free extra value. The
// example program, the serializer benchmark and the fuzz target share it.
#pragma once

#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"

#include <string>
#include <vector>

namespace qvs {

using namespace qv;

enum TOrderStatus { osNew, osPaid, osShipped, osCancelled };
enum TOrderFlag { ofGift, ofExpress, ofFragile, ofInsured };
using TOrderFlags = TSet<TOrderFlag>;

struct TCustomer {
  Integer Id = 0;
  std::string Name;
  std::string Email;
  std::string City;
};

class TOrderLine : public TObject {
public:
  std::string FSku;
  Integer FQuantity = 0;
  Currency FPrice;
  std::string FNote;
};

class TOrder : public TObject {
public:
  ~TOrder() override;
  Int64 FId = 0;
  TCustomer FCustomer;
  TOrderStatus FStatus = osNew;
  TOrderFlags FFlags;
  TDateTime FPlaced;
  Currency FTotal;
  Double FWeight = 0;
  std::vector<TOrderLine*> FLines;  // owned
  std::vector<std::vector<Integer>> FBoxes;
  TValue FExtra;
};

/// The batch: the orders and the special kinds of value a host also hands over (a
/// string list, a memory stream, nullable schema values, a component owned by the shop,
/// a JSON document).
class TOrderBatch : public TObject {
public:
  TOrderBatch();
  ~TOrderBatch() override;
  std::vector<TOrder*> FOrders;  // owned
  TComponent FShop;              // owns the clerk
  TComponent* FClerk;            // owned by FShop
  TStringList* FNotes;           // owned
  TMemoryStream* FAttachment;    // owned
  TQvJSONDocument* FMeta;        // owned
  TXsDouble FDiscount;
  TXsDate FDue;
};

/// A deterministic batch of ACount orders (the same text for the same count).
[[nodiscard]] TOrderBatch* SampleOrders(int ACount);

}  // namespace qvs
