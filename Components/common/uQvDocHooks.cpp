/*
 * Forwards XML and JSON document calls to functions installed at run time. Four independent atomic
 * pointers hold the hooks; the setters fill them, and each forwarding function loads its pointer,
 * raises EQvException if it is null and otherwise calls it. XML and JSON slots don't depend on
 * each other, so one kind may work while the other raises.
 */
#include "Components/common/uQvDocHooks.h"

#include "Components/common/uQvObjects.h"

#include <atomic>

namespace qv {

namespace {

// Zero-initialised, so a hook installed before this unit starts is kept.
std::atomic<TQvCreateDocFunc> GCreateXMLDoc{nullptr};
std::atomic<TQvGetDocValueFunc> GGetXMLDocValue{nullptr};
std::atomic<TQvCreateDocFunc> GCreateJSONDoc{nullptr};
std::atomic<TQvGetDocValueFunc> GGetJSONDocValue{nullptr};

constexpr const char* cNoXMLHandler = "No XML document handler installed (the XML library is not loaded)!";
constexpr const char* cNoJSONHandler = "No JSON document handler installed (the XML library is not loaded)!";

}  // namespace

// Release order, paired with the acquire loads in the getters, makes everything the installing
// thread wrote before this store visible to a thread that then calls the hook.
void SetCreateXMLDoc(TQvCreateDocFunc AFunc) noexcept { GCreateXMLDoc.store(AFunc, std::memory_order_release); }
void SetGetXMLDocValue(TQvGetDocValueFunc AFunc) noexcept { GGetXMLDocValue.store(AFunc, std::memory_order_release); }
void SetCreateJSONDoc(TQvCreateDocFunc AFunc) noexcept { GCreateJSONDoc.store(AFunc, std::memory_order_release); }
void SetGetJSONDocValue(TQvGetDocValueFunc AFunc) noexcept { GGetJSONDocValue.store(AFunc, std::memory_order_release); }

TQvCreateDocFunc GetCreateXMLDoc() noexcept { return GCreateXMLDoc.load(std::memory_order_acquire); }
TQvGetDocValueFunc GetGetXMLDocValue() noexcept { return GGetXMLDocValue.load(std::memory_order_acquire); }
TQvCreateDocFunc GetCreateJSONDoc() noexcept { return GCreateJSONDoc.load(std::memory_order_acquire); }
TQvGetDocValueFunc GetGetJSONDocValue() noexcept { return GGetJSONDocValue.load(std::memory_order_acquire); }

IRef<IInterface> QvCreateXMLDoc(std::string_view AText) {
  // The pointer is loaded once into a local, so the null test and the call see the same value even
  // if another thread removes the hook in between.
  const TQvCreateDocFunc F = GetCreateXMLDoc();
  if (!F) throw EQvException(cNoXMLHandler);
  return F(AText);
}

Variant QvGetXMLDocValue(const IRef<IInterface>& ADoc, std::string_view APath) {
  const TQvGetDocValueFunc F = GetGetXMLDocValue();
  if (!F) throw EQvException(cNoXMLHandler);
  return F(ADoc, APath);
}

IRef<IInterface> QvCreateJSONDoc(std::string_view AText) {
  const TQvCreateDocFunc F = GetCreateJSONDoc();
  if (!F) throw EQvException(cNoJSONHandler);
  return F(AText);
}

Variant QvGetJSONDocValue(const IRef<IInterface>& ADoc, std::string_view APath) {
  const TQvGetDocValueFunc F = GetGetJSONDocValue();
  if (!F) throw EQvException(cNoJSONHandler);
  return F(ADoc, APath);
}

}  // namespace qv
