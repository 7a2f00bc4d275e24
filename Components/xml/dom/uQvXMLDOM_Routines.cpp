// Convenience routines over the platform DOM interfaces of any vendor: documents made
// through the vendor registry, nodes added to an element, and pretty printing of a
// platform document. Every status is checked: a failure raises EOleException.
#include "Components/xml/dom/uQvXMLDOM.h"

#include "Platform/rtl/SysUtils.h"
#include "Platform/xmlrtl/XMLDOM.h"

#include <memory>

namespace qv {

namespace {
// A call that reports success but hands back nothing is refused too: the next call on
// the missing node would have nothing to run on.
template <class T>
IRef<T> Need(IRef<T> ANode, std::string_view ACall) {
  // ACall names the platform method in the message, for example "createElement returned no node!".
  if (!ANode) throw EQvDomException(Format("%s returned no node!", ACall));
  return ANode;
}

// Each routine that adds to an element comes here first, because the new node is created by the
// element's own document. A null element, a failed status and a missing document all raise before
// anything has been created.
IRef<IDOMDocument> OwnerDocument(const IRef<IDOMElement>& AElement) {
  if (!AElement) throw EQvDomException("No element was given!");
  IRef<IDOMDocument> D;
  OleCheck(AElement->get_ownerDocument(D));
  if (!D) throw EQvDomException("The element belongs to no document!");
  return D;
}

// Appends a freshly created node as the last child. The result is ANode, which still has the
// caller's interface type T, while appendChild hands back only a plain IDOMNode. Need is called
// for its check alone, so its returned reference is dropped.
template <class T>
IRef<T> Append(const IRef<IDOMElement>& AElement, IRef<T> ANode, std::string_view ACall) {
  Need(ANode, ACall);
  IRef<IDOMNode> Appended;
  OleCheck(AElement->appendChild(ANode, Appended));
  return ANode;
}

// The counterpart of Append for attributes, which are set on an element and are not among its
// children. An attribute displaced by the new one arrives in Replaced and is let go when the
// routine ends.
IRef<IDOMAttr> SetNode(const IRef<IDOMElement>& AElement, IRef<IDOMAttr> AAttr, std::string_view ACall) {
  Need(AAttr, ACall);
  IRef<IDOMAttr> Replaced;
  OleCheck(AElement->setAttributeNode(AAttr, Replaced));
  return AAttr;
}

// Lets unique_ptr dispose of a TObject through Free instead of delete.
struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};
}  // namespace

// The text comes from get_xml of IDOMNodeEx, so the vendor's document has to support that
// interface. The layout itself is left to the overload that takes a string.
std::string QvFormatXML(const IRef<IDOMDocument>& ADocument) {
  if (!ADocument) throw EQvDomException("No document was given!");
  IRef<IDOMNodeEx> Ex = IntfCast<IDOMNodeEx>(ADocument);
  DOMString XML;
  OleCheck(Ex->get_xml(XML));
  return QvFormatXML(XML);
}

// The returned document has a root element whichever way the vendor treats the qualified name.
IRef<IDOMDocument> QvCreateDOM(std::string_view AVendorName, std::string_view ANamespaceURI,
                               std::string_view AQualifiedName) {
  IRef<IDOMImplementation> Impl = Need(GetDOM(AVendorName), "DOMImplementation");
  IRef<IDOMDocument> D;
  OleCheck(Impl->createDocument(ANamespaceURI, AQualifiedName, nullptr, D));
  Need(D, "createDocument");
  IRef<IDOMElement> Root;
  OleCheck(D->get_documentElement(Root));
  // createDocument may succeed without making a root. The root is then created with the same
  // namespace and name and put in place here; a root the vendor did make is kept.
  if (!Root) {
    OleCheck(D->createElementNS(ANamespaceURI, AQualifiedName, Root));
    OleCheck(D->set_documentElement(Need(Root, "createElementNS")));
  }
  return D;
}

IRef<IQvDOMDocument> QvCreateDOM(std::string_view AXML) {
  // Until an interface reference exists, the unique_ptr frees the document if a step in between
  // raises.
  std::unique_ptr<TQvDOMDocument, TFree> D(TQvDOMDocument::CreateFromXML(AXML));
  D->SetAutoDestroy(true);  // the interface owns the document
  // The reference must be taken before the unique_ptr lets go. From then on the reference count
  // alone decides the document's lifetime; keeping both owners would free it twice.
  IRef<IQvDOMDocument> R = D->As<IQvDOMDocument>();
  (void)D.release();
  return R;
}

IRef<IDOMElement> QvAddElement(const IRef<IDOMElement>& AElement, std::string_view AName) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMElement> E;
  OleCheck(D->createElement(AName, E));
  return Append(AElement, std::move(E), "createElement");
}

IRef<IDOMElement> QvAddElement(const IRef<IDOMElement>& AElement, std::string_view ANamespaceURI,
                               std::string_view AQualifiedName) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMElement> E;
  OleCheck(D->createElementNS(ANamespaceURI, AQualifiedName, E));
  return Append(AElement, std::move(E), "createElementNS");
}

// The attribute is attached without a value; the caller sets one through the returned interface.
IRef<IDOMAttr> QvAddAttribute(const IRef<IDOMElement>& AElement, std::string_view AName) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMAttr> A;
  OleCheck(D->createAttribute(AName, A));
  return SetNode(AElement, std::move(A), "createAttribute");
}

IRef<IDOMAttr> QvAddAttribute(const IRef<IDOMElement>& AElement, std::string_view ANamespaceURI,
                              std::string_view AQualifiedName) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMAttr> A;
  OleCheck(D->createAttributeNS(ANamespaceURI, AQualifiedName, A));
  return SetNode(AElement, std::move(A), "createAttributeNS");
}

// Each call creates another text node, so existing text of the element is neither replaced nor
// extended.
IRef<IDOMText> QvAddText(const IRef<IDOMElement>& AElement, std::string_view AText) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMText> T;
  OleCheck(D->createTextNode(AText, T));
  return Append(AElement, std::move(T), "createTextNode");
}

IRef<IDOMCDATASection> QvAddCDATA(const IRef<IDOMElement>& AElement, std::string_view AText) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMCDATASection> C;
  OleCheck(D->createCDATASection(AText, C));
  return Append(AElement, std::move(C), "createCDATASection");
}

IRef<IDOMComment> QvAddComment(const IRef<IDOMElement>& AElement, std::string_view AText) {
  IRef<IDOMDocument> D = OwnerDocument(AElement);
  IRef<IDOMComment> C;
  OleCheck(D->createComment(AText, C));
  return Append(AElement, std::move(C), "createComment");
}

}  // namespace qv
