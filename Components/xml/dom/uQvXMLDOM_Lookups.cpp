// Element lists: by path (through the path engine), by namespace and by name.
#include "Components/xml/dom/uQvXMLDOM_IO.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"
#include "Components/xml/xpath/uQvXPath_Functions.h"
#include "Platform/rtl/SysUtils.h"

namespace qv {

namespace {
// Lists are released through Free. While a TListPtr holds the list, an exception from the path
// engine or from the checks after it cannot leak it; release then hands it to the caller.
struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};
using TListPtr = std::unique_ptr<TQvDOMElementList, TFree>;

void CheckCaseOptions(TQvDOMSelectOptions AOptions) {
  if (AOptions.Contains(soCaseSensitive) && AOptions.Contains(soCaseInsensitive))
    throw Exception("It is not possible to specify both soCaseSensitive and soCaseInsensitive!");
}

// Pre-order over the element and its descendant elements (no recursion).
template <class F>
void ForEachElement(TQvDOMElement* ARoot, bool ARecursive, F AVisit) {
  // The start element is visited too, so it can appear in its own result list.
  AVisit(ARoot);
  if (!ARecursive) return;
  TQvDOMElement* E = ARoot->FirstElement();
  // After a leaf the walk climbs until an element has a next sibling or ARoot is met. With a root
  // holding a and c, and b inside a, the order is root, a, b, c: b has no next element, so E
  // returns to a and moves on to c. Stopping at ARoot keeps its own siblings out.
  while (E) {
    AVisit(E);
    if (TQvDOMElement* C = E->FirstElement()) {
      E = C;
      continue;
    }
    while (E != ARoot && !E->NextElement()) E = E->ParentElement();
    if (E == ARoot) break;
    E = E->NextElement();
  }
}
}  // namespace

TQvDOMElementList* QvDOMCreateElementList(TQvDOMElement* AElement, std::string_view ANodePath,
                                          TQvDOMSelectOptions ASelectOptions) {
  CheckCaseOptions(ASelectOptions);
  if (ASelectOptions.Contains(soRaise) && ASelectOptions.Contains(soCreate))
    throw Exception("It is not possible to specify both soRaise and soCreate!");
  TListPtr L(new TQvDOMElementList);
  QvXPathSelectNodes(AElement, *L, ANodePath, false, QvXPathLocalNameMatching(AElement, ASelectOptions),
                     ASelectOptions.Contains(soCreate), QvXPathCollationOf(AElement, ASelectOptions));
  if (L->Count() == 0) {
    // Without soRaise or soCreate an empty list is a normal result. With soCreate the engine was
    // asked to add the missing nodes, so nothing here means it could not build the path.
    if (ASelectOptions.Contains(soRaise))
      throw EQvDomNotFound(Format("There are no nodes for the given path \"%s\"!", ANodePath));
    if (ASelectOptions.Contains(soCreate))
      throw EQvDomNotFound(Format("The given path \"%s\" was too complex to use the soCreate option!", ANodePath));
  }
  return L.release();
}

TQvDOMElement* QvDOMSelectSingleElement(TQvDOMElement* AElement, std::string_view ANodePath,
                                        TQvDOMSelectOptions ASelectOptions) {
  TQvDOMNode* N = QvXPathSelectSingleNode(AElement, ANodePath, ASelectOptions);
  // The path may select a node of another kind, so the type is tested before the cast. Null passes
  // through and means no match.
  if (N && N->GetNodeType() != ntElement) throw EInvalidCast("Invalid class typecast");
  return static_cast<TQvDOMElement*>(N);
}

TQvDOMElementList* QvDOMCreateElementList(TQvDOMElement* AElement, std::string_view ANamespaceURI,
                                          std::string_view ALocalName, bool ARecursive) {
  TListPtr L(new TQvDOMElementList);
  ForEachElement(AElement, ARecursive, [&](TQvDOMElement* E) {
    // The local name follows the element's collation while the URI must match exactly. Testing the
    // name first saves the namespace lookup for elements that fail it.
    if (detail::QvSameName(E->LocalNameView(), ALocalName, E->GetCollation()) && E->GetNamespaceURI() == ANamespaceURI)
      L->Add(E, rdpLast);
  });
  return L.release();
}

TQvDOMElementList* QvDOMCreateElementList(TQvDOMElement* AElement, std::string_view ANodeName, bool ARecursive) {
  std::string Local, Prefix;
  const auto Colon = ANodeName.find(':');
  // The name is split at the first colon: "p:item" gives Prefix "p" and Local "item". Without a
  // colon Prefix stays empty, which matches unprefixed elements unless ByLocal is set.
  if (Colon == std::string_view::npos) {
    Local.assign(ANodeName);
  } else {
    Prefix.assign(ANodeName.substr(0, Colon));
    Local.assign(ANodeName.substr(Colon + 1));
  }
  const TQvDOMSelectOptions Options;  // no options: the element's own settings
  CheckCaseOptions(Options);
  const bool ByLocal = QvXPathLocalNameMatching(AElement, Options);
  const TQvXPathCollationClass CS = QvXPathCollationOf(AElement, Options);
  TListPtr L(new TQvDOMElementList);
  ForEachElement(AElement, ARecursive, [&](TQvDOMElement* E) {
    const bool LocalOK = Local == "*" || detail::QvSameName(E->LocalNameView(), Local, CS);
    // ByLocal leaves the prefix out of the test. Otherwise "p:*" takes the elements with prefix p
    // whatever their local name, and "*:item" takes item under any prefix.
    const bool PrefixOK = ByLocal || Prefix == "*" || detail::QvSameName(E->PrefixView(), Prefix, CS);
    if (LocalOK && PrefixOK) L->Add(E, rdpLast);
  });
  return L.release();
}

}  // namespace qv
