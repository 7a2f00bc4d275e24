// Private parts of the serializer framework shared by its sources (uQvSerializer,
// _Walk, _Read).
#pragma once

#include "Components/xml/serializer/uQvSerializer.h"

#include <memory>

namespace qv::detail {

/// A new helper of class C when C makes an H, else nullptr (an object of another kind
/// is freed again).
template <class H>
std::unique_ptr<H> QvMakeSerializerHelper(TClass C) {
  if (!C) return nullptr;
  TObject* O = C->Create();
  if (auto* R = dynamic_cast<H*>(O)) return std::unique_ptr<H>(R);
  O->Free();
  return nullptr;
}

}  // namespace qv::detail
