// Private parts of the serializer framework shared by its sources (uQvSerializer,
// _Walk, _Read).
#pragma once

#include "Components/xml/serializer/uQvSerializer.h"

#include <cstdint>
#include <memory>
#include <typeinfo>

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

/// dynamic_cast<T*>(AObject), with the answer "no" remembered per dynamic type: whether
/// an object casts depends on its class alone, and the walks ask for every object.
template <class T>
T* QvCastCached(TObject* AObject) {
  if (!AObject) return nullptr;
  struct TSlot {
    const std::type_info* Type;
    bool Casts;
  };
  thread_local TSlot Slots[32] = {};
  const std::type_info& Ty = typeid(*AObject);
  TSlot& S = Slots[(reinterpret_cast<std::uintptr_t>(&Ty) >> 4) & 31];
  if (S.Type == &Ty && !S.Casts) return nullptr;
  T* R = dynamic_cast<T*>(AObject);
  S = TSlot{&Ty, R != nullptr};
  return R;
}

/// Bumped by every helper registration (answers kept about helpers go stale).
[[nodiscard]] unsigned QvHelperGeneration() noexcept;
/// The deserializer helper class registered for AClass (name pattern first, then the
/// nearest registered ancestor); nullptr when none.
[[nodiscard]] TQvDeserializerHelperClass QvDeserializerHelperClassOf(TClass AClass);

}  // namespace qv::detail
