// Start-up of the document model: the vendor and the document hooks of the common
// library (the library's start-up file runs it once, see uQvXMLStartup.cpp).
#include "Components/xml/dom/uQvXMLDOM_Platform.h"

#include "Components/common/uQvDocHooks.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/dom/uQvXMLDOM_Typed.h"
#include "Components/xml/uQvXMLStartup_Impl.h"

#include <mutex>

namespace qv {

namespace {

struct TUnitState {
  std::mutex Lock;
  TDOMVendor* Vendor = nullptr;  // found or created at the first start
  bool CreatedVendor = false;
};
TUnitState& State() {
  static auto* S = new TUnitState;  // never destroyed: the stop may run during exit
  return *S;
}

IRef<IInterface> CreateXMLDocHookAdapter(std::string_view AText) { return CreateXMLDocHook(AText); }

}  // namespace

IRef<IInterface> CreateXMLDocHook(std::string_view AText) {
  auto* D = new TQvDOMDocument;
  D->SetAutoDestroy(true);
  IRef<IQvDOMDocument> R = D->As<IQvDOMDocument>();  // frees the document should the load fail
  QvDOMLoadDocumentXML(D, AText);
  return IRef<IInterface>(static_cast<IInterface*>(R.get()));
}

Variant GetXMLDocValueHook(const IRef<IInterface>& ADoc, std::string_view APath) {
  auto* Intf = dynamic_cast<IQvDOMDocument*>(ADoc.get());
  if (!Intf) throw EIntfCastError("Interface not supported");
  auto* D = static_cast<TQvDOMDocument*>(QvDOMNodeOf(Intf));
  // Paths run from the root element; with neither soRaise nor soCreate a miss (or a
  // document without root) gives nil.
  TQvDOMElement* E = D->SelectSingleElement(APath, TQvDOMSelectOptions{soCaseInsensitive, soLocalName});
  if (!E) return Unassigned();
  return QvDOMGetAsVariant(*E);
}

void detail::QvXMLDOMStartupUnitInit() {
  TUnitState& S = State();
  std::lock_guard G(S.Lock);
  S.Vendor = DOMVendors().Find(cQvDOMVendorName);
  S.CreatedVendor = S.Vendor == nullptr;
  if (S.CreatedVendor) {
    S.Vendor = new TQvDOMVendor;
    RegisterDOMVendor(S.Vendor);
  }
  SetCreateXMLDoc(&CreateXMLDocHookAdapter);
  SetGetXMLDocValue(&GetXMLDocValueHook);
}

void detail::QvXMLDOMStartupUnitFinal() {
  TUnitState& S = State();
  std::lock_guard G(S.Lock);
  // A vendor found already registered belongs to someone else and stays.
  if (S.CreatedVendor && S.Vendor) {
    UnRegisterDOMVendor(S.Vendor);
    delete S.Vendor;
  }
  S.Vendor = nullptr;
  S.CreatedVendor = false;
}

}  // namespace qv
