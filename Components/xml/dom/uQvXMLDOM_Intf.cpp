// Document model: the interface objects, forwarding to their model objects.
#include "Components/xml/dom/uQvXMLDOM.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"
#include "Components/xml/uQvXMLStartup_Impl.h"

#include <memory>

namespace qv {

using detail::Intf;

// QueryInterface answers through the caster registry: register every interface.
void detail::QvXMLDOMUnitInit() {
  // An interface left out of this list gets no answer from the registry lookup, so a new DOM
  // interface must be added here as well as declared. The list mixes node interfaces, list
  // interfaces and the two general ones, IQvObject and IQvSerializable.
  RegisterInterfaces<IQvDOMNode, IQvDOMCharacterData, IQvDOMText, IQvDOMComment, IQvDOMCDATA, IQvDOMAttribute,
                     IQvDOMElement, IQvDOMProcessingInstruction, IQvDOMDocument, IQvDOMNodeList,
                     IQvDOMNamedNodeList, IQvDOMElementList, IQvDOMAttrList, IQvObject, IQvSerializable>();
}

// Makes the same unwrapping that N does below available outside this file, where the anonymous
// namespace cannot be reached.
TQvDOMNode* QvDOMNodeOf(IInterface* AIntf) { return TQvDOMObjectImpl::Node(AIntf); }

namespace {
// Turns an interface argument back into the model node behind it. The model works on raw
// TQvDOMNode pointers, so node arguments of the methods below pass through here on the way in,
// while results are wrapped by Intf or OwnedList on the way out.
TQvDOMNode* N(IInterface* I) { return TQvDOMObjectImpl::Node(I); }

// Deleter for unique_ptr: model objects descend from TObject and are disposed of through Free()
// rather than a plain delete.
struct TFree {
  void operator()(TObject* O) const { O->Free(); }
};

// A list made for the caller: it belongs to the returned reference, whose last release
// frees it (the nodes in it stay).
template <class I, class L>
IRef<I> OwnedList(L* AList) {
  // The guard owns the list until a reference has taken over. If SetAutoDestroy or As throws, the
  // list is freed here; the guard lets go only after R is filled, so there is no moment without an
  // owner and none with two.
  std::unique_ptr<L, TFree> Guard(AList);
  // Must come before the reference is taken and handed out: the flag is what makes the last
  // release free the list.
  AList->SetAutoDestroy(true);
  // The template keyword is needed because AList has a dependent type; without it the compiler
  // would read the angle bracket as a less-than sign.
  IRef<I> R = AList->template As<I>();
  (void)Guard.release();
  // From here on R and its copies alone keep the list alive. A caller who drops the result drops
  // the list too, but not the nodes it refers to.
  return R;
}
template <class T>
T* NodeAs(IInterface* I) {
  return static_cast<T*>(N(I));
}
}  // namespace

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------
TQvDOMNodeImpl::TQvDOMNodeImpl(TQvDOMNode* AModel) : TQvDOMObjectImpl(AModel) {}

// Asks in two stages: first the base class, then the platform hook, which gets the model node and
// the same IID and output pointer.
HRESULT TQvDOMNodeImpl::QueryInterface(const TGUID& IID, void** Obj) {
  const HRESULT R = TQvDOMObjectImpl::QueryInterface(IID, Obj);
  // Only E_NOINTERFACE leads on to the second stage; success, or a different error, is returned
  // unchanged. With FDOMObject null there is no model node to offer the platform query, so the
  // first answer stands.
  if (R != E_NOINTERFACE || !FDOMObject) return R;
  return detail::QvDOMPlatformQuery(Model(), IID, Obj);
}

// TQvDOMNode answers true for sfJSON and sfXML alone.
bool TQvDOMNodeImpl::CanSerialize(TQvSerializeFormat AFormat) { return Model()->CanSerialize(AFormat); }
// For sfXML and sfJSON, TQvDOMNode writes itself unformatted in code page 65001 (UTF-8) to a
// memory stream and returns the bytes. Other formats are passed to QvSerialize with the node
// wrapped as an object value. AParams is not read there.
TQvSerializedData TQvDOMNodeImpl::Serialize(TQvSerializeFormat AFormat, TStringList* AParams) {
  return Model()->Serialize(AFormat, AParams);
}
// This and the forwards after it call through Model() without a test, so the interface object must
// still be attached to its model when they run. They keep no state of their own: each call reads
// or changes the model directly, and two references to one node see the same data.
bool TQvDOMNodeImpl::GetPreserveSpace() { return Model()->GetPreserveSpace(); }
std::string TQvDOMNodeImpl::GetNodeValue() { return Model()->GetNodeValue(); }
std::string TQvDOMNodeImpl::GetText() { return Model()->GetText(); }
std::string TQvDOMNodeImpl::GetNamespaceURI() { return Model()->GetNamespaceURI(); }
std::string TQvDOMNodeImpl::GetLocalName() { return Model()->GetLocalName(); }
std::string TQvDOMNodeImpl::GetPrefix() { return Model()->GetPrefix(); }
std::string TQvDOMNodeImpl::GetQualifiedName() { return Model()->GetQualifiedName(); }
// The list is wrapped by Intf, not by OwnedList, so auto destroy is not switched on for it.
// Compare CreateNodeList, whose list is made for the caller and goes away with the reference.
IRef<IQvDOMNodeList> TQvDOMNodeImpl::GetChildNodes() { return Intf<IQvDOMNodeList>(Model()->GetChildNodes()); }
TQvDOMNodeType TQvDOMNodeImpl::GetNodeType() { return Model()->GetNodeType(); }
std::string TQvDOMNodeImpl::GetXML() { return Model()->GetXML(); }
void TQvDOMNodeImpl::LoadFromStream(TStream* AStream, Word AStreamCodePage) {
  Model()->LoadFromStream(AStream, AStreamCodePage);
}
// AStreamCodePage is handed on as a number; 65001, for example, selects UTF-8, which is what
// Serialize passes for its XML form.
void TQvDOMNodeImpl::SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) {
  Model()->SaveToStream(AStream, AStreamCodePage, AFormatted);
}
void TQvDOMNodeImpl::SetNodeValue(std::string_view AValue) { Model()->SetNodeValue(AValue); }
void TQvDOMNodeImpl::SetPrefix(std::string_view APrefix) { Model()->SetPrefix(APrefix); }
void TQvDOMNodeImpl::SetQualifiedName(std::string_view AName) { Model()->SetQualifiedName(AName); }
void TQvDOMNodeImpl::SetInnerXML(std::string_view AValue) { Model()->SetInnerXML(AValue); }
void TQvDOMNodeImpl::NormalizeTextNodes() { Model()->NormalizeTextNodes(); }
void TQvDOMNodeImpl::Clear() { Model()->Clear(); }

// Unlike the other node methods, the copy comes back through the AClone parameter. ADeep is passed
// to the model, which does the copying.
void TQvDOMNodeImpl::CloneNode(bool ADeep, IRef<IQvDOMNode>& AClone) {
  // Clears the output first, so that the caller is left with an empty reference, not an old node,
  // if the cloning throws. Whatever AClone held before is released at this point.
  AClone = nullptr;
  TQvDOMNode* Copy = Model()->CloneNode(ADeep);
  Copy->SetAutoDestroy(true);  // the interface owns the copy
  // Taken after the flag is set, so the copy lives exactly as long as references to it are held.
  AClone = Copy->As<IQvDOMNode>();
}

Integer TQvDOMNodeImpl::NodeCount() { return Model()->NodeCount(); }

IRef<IQvDOMNode> TQvDOMNodeImpl::AddChild(IQvDOMNode* ANode, IQvDOMNode* ARefNode, TQvDOMPosition APosition) {
  // What comes back is an interface for the node the model returns, so use the result rather than
  // assuming it is ANode. Both arguments are unwrapped before the call, since the model knows
  // nothing of interface references.
  return Intf<IQvDOMNode>(Model()->AddChild(N(ANode), N(ARefNode), APosition));
}
void TQvDOMNodeImpl::RemoveChild(IQvDOMNode* ANode) { Model()->RemoveChild(N(ANode)); }
IRef<IQvDOMNode> TQvDOMNodeImpl::InsertBefore(IQvDOMNode* ANewChild, IQvDOMNode* ARefChild) {
  return Intf<IQvDOMNode>(Model()->InsertBefore(N(ANewChild), N(ARefChild)));
}
IRef<IQvDOMNode> TQvDOMNodeImpl::AppendChild(IQvDOMNode* ANewChild) {
  return Intf<IQvDOMNode>(Model()->AppendChild(N(ANewChild)));
}
IRef<IQvDOMNode> TQvDOMNodeImpl::NextSibling() { return Intf<IQvDOMNode>(Model()->NextSibling()); }
IRef<IQvDOMNode> TQvDOMNodeImpl::PreviousSibling() { return Intf<IQvDOMNode>(Model()->PreviousSibling()); }
bool TQvDOMNodeImpl::HasChilds() { return Model()->HasChilds(); }
bool TQvDOMNodeImpl::HasAttributes() { return Model()->HasAttributes(); }
IRef<IQvDOMDocument> TQvDOMNodeImpl::Document() { return Intf<IQvDOMDocument>(Model()->GetDOMDocument()); }
IRef<IQvDOMNode> TQvDOMNodeImpl::ParentNode() { return Intf<IQvDOMNode>(Model()->ParentNode()); }
std::string TQvDOMNodeImpl::GetFormattedInnerXML() { return Model()->GetFormattedInnerXML(); }
std::string TQvDOMNodeImpl::GetFormattedXML() { return Model()->GetFormattedXML(); }
std::string TQvDOMNodeImpl::GetInnerXML() { return Model()->GetInnerXML(); }
IRef<IQvDOMNode> TQvDOMNodeImpl::SelectSingleNode(std::string_view APath, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMNode>(Model()->SelectSingleNode(APath, AOptions));
}
// Shorthand for an empty option set; it calls the two-argument form so that path selection has one
// way into the model.
IRef<IQvDOMNode> TQvDOMNodeImpl::SelectSingleNode(std::string_view APath) {
  return SelectSingleNode(APath, TQvDOMSelectOptions{});
}
IRef<IQvDOMNodeList> TQvDOMNodeImpl::CreateNodeList(std::string_view APath, TQvDOMSelectOptions AOptions) {
  // The model returns a smart pointer. Its release() hands the raw list straight to OwnedList,
  // whose guard takes it up before anything else can throw.
  return OwnedList<IQvDOMNodeList>(Model()->CreateNodeList(APath, AOptions).release());
}
// Writes the result as text into AOutput. The overload below takes only the stylesheet and returns
// a new document instead.
void TQvDOMNodeImpl::Transform(IQvDOMNode* AStylesheet, std::string& AOutput) { Model()->Transform(N(AStylesheet), AOutput); }
IRef<IQvDOMDocument> TQvDOMNodeImpl::Transform(IQvDOMNode* AStylesheet) {
  // The same hand-over as in OwnedList: the guard frees the new document if setting the flag or
  // taking the interface throws.
  std::unique_ptr<TQvDOMDocument, TFree> D(Model()->Transform(N(AStylesheet)));
  D->SetAutoDestroy(true);  // the interface owns the new document
  IRef<IQvDOMDocument> R = D->As<IQvDOMDocument>();
  (void)D.release();
  // The guard was released only after R took its reference, so the document now depends on the
  // caller's references alone.
  return R;
}
std::string TQvDOMNodeImpl::NodePath(bool ALocalNames, std::string_view AIdAttribName) {
  return Model()->NodePath(ALocalNames, AIdAttribName);
}

// Character data
namespace {
// The cast is not checked at run time. It rests on the rule that a TQvDOMCharacterDataImpl is
// attached only to a TQvDOMCharacterData model; keep to that when creating interface objects. The
// casts for text, attributes, instructions and the typed lists follow the same rule.
TQvDOMCharacterData* CD(TQvDOMNodeImpl* I) { return static_cast<TQvDOMCharacterData*>(I->Model()); }
}  // namespace
std::string TQvDOMCharacterDataImpl::Substring(Integer AOffset, Integer ACount) { return CD(this)->Substring(AOffset, ACount); }
void TQvDOMCharacterDataImpl::AppendStr(std::string_view AData) { CD(this)->AppendStr(AData); }
void TQvDOMCharacterDataImpl::InsertStr(Integer AOffset, std::string_view AData) { CD(this)->InsertStr(AOffset, AData); }
Integer TQvDOMCharacterDataImpl::DeleteStr(Integer AOffset, Integer ACount) { return CD(this)->DeleteStr(AOffset, ACount); }
void TQvDOMCharacterDataImpl::ReplaceStr(Integer AOffset, Integer ACount, std::string_view AData) {
  CD(this)->ReplaceStr(AOffset, ACount, AData);
}
IRef<IQvDOMText> TQvDOMTextImpl::SplitTxt(Integer AOffset) {
  // The interface name differs from the model's: SplitTxt calls SplitText, and the text node it
  // returns is wrapped for the caller.
  return Intf<IQvDOMText>(static_cast<TQvDOMText*>(Model())->SplitText(AOffset));
}

// Attribute
namespace {
// Unchecked downcast for the attribute methods, with the same precondition as CD above.
TQvDOMAttribute* Attr(TQvDOMNodeImpl* I) { return static_cast<TQvDOMAttribute*>(I->Model()); }
}  // namespace
bool TQvDOMAttributeImpl::IsNamespace() { return Attr(this)->IsNamespace(); }
std::string TQvDOMAttributeImpl::NamespacePrefix() { return Attr(this)->NamespacePrefix(); }
IRef<IQvDOMAttribute> TQvDOMAttributeImpl::NextAttribute() { return Intf<IQvDOMAttribute>(Attr(this)->NextAttribute()); }
IRef<IQvDOMAttribute> TQvDOMAttributeImpl::PreviousAttribute() { return Intf<IQvDOMAttribute>(Attr(this)->PreviousAttribute()); }

// Processing instruction
std::string TQvDOMProcessingInstructionImpl::GetData() {
  return static_cast<TQvDOMProcessingInstruction*>(Model())->GetData();
}
void TQvDOMProcessingInstructionImpl::SetData(std::string_view AData) {
  static_cast<TQvDOMProcessingInstruction*>(Model())->SetData(AData);
}

// Element
Variant TQvDOMElementImpl::GetChildElementValue(const Variant& AIdx) { return Element()->GetChildElementValue(AIdx); }
// Returns the value as a string. To get the attribute node itself, use FindAttribute or
// AttributeByName.
std::string TQvDOMElementImpl::GetAttrib(std::string_view AName) { return Element()->GetAttribute(AName); }
void TQvDOMElementImpl::SetAttrib(std::string_view AName, std::string_view AValue) { Element()->SetAttribute(AName, AValue); }
void TQvDOMElementImpl::SetPreseveSpace(bool AValue) { Element()->SetPreseveSpace(AValue); }
IRef<IQvDOMCDATA> TQvDOMElementImpl::GetCDATA(Integer AIdx) { return Intf<IQvDOMCDATA>(Element()->GetCDATA(AIdx)); }
IRef<IQvDOMAttrList> TQvDOMElementImpl::GetAttributes() { return Intf<IQvDOMAttrList>(Element()->GetAttributes()); }
// Wraps the list the element supplies, with no change to its lifetime; CreateElementList below is
// the one that gives the caller a list to own.
IRef<IQvDOMElementList> TQvDOMElementImpl::GetElements() { return Intf<IQvDOMElementList>(Element()->GetElements()); }
IRef<IQvDOMNodeList> TQvDOMElementImpl::GetCharNodes() { return Intf<IQvDOMNodeList>(Element()->GetCharNodes()); }
IRef<IQvDOMAttrList> TQvDOMElementImpl::GetNamespaces() { return Intf<IQvDOMAttrList>(Element()->GetNamespaces()); }
Integer TQvDOMElementImpl::ElementCount() { return Element()->ElementCount(); }
Integer TQvDOMElementImpl::AttributeCount() { return Element()->AttributeCount(); }
// The Add and Insert methods do not switch on auto destroy, in contrast to CloneNode: here the
// node is added under this element, not handed over as a separate copy.
IRef<IQvDOMComment> TQvDOMElementImpl::AddComment(std::string_view AText) { return Intf<IQvDOMComment>(Element()->AddComment(AText)); }
IRef<IQvDOMText> TQvDOMElementImpl::AddText(std::string_view AText) { return Intf<IQvDOMText>(Element()->AddText(AText)); }
IRef<IQvDOMCDATA> TQvDOMElementImpl::AddCDATA(std::string_view AText) { return Intf<IQvDOMCDATA>(Element()->AddCDATA(AText)); }
IRef<IQvDOMElement> TQvDOMElementImpl::AddElement(std::string_view AName) { return Intf<IQvDOMElement>(Element()->AddElement(AName)); }
// The namespace URI comes first. Both parameters are string views, so swapped arguments still
// compile.
IRef<IQvDOMElement> TQvDOMElementImpl::AddElement(std::string_view ANamespaceURI, std::string_view AName) {
  return Intf<IQvDOMElement>(Element()->AddElement(ANamespaceURI, AName));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::AddAttribute(std::string_view AName) {
  return Intf<IQvDOMAttribute>(Element()->AddAttribute(AName));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::AddAttribute(std::string_view ANamespaceURI, std::string_view AName) {
  return Intf<IQvDOMAttribute>(Element()->AddAttribute(ANamespaceURI, AName));
}
// ARefChild is the node that APosition refers to, and is unwrapped like any other node argument;
// the placing itself is done by the model.
IRef<IQvDOMComment> TQvDOMElementImpl::InsertComment(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) {
  return Intf<IQvDOMComment>(Element()->InsertComment(AText, APosition, N(ARefChild)));
}
IRef<IQvDOMText> TQvDOMElementImpl::InsertText(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) {
  return Intf<IQvDOMText>(Element()->InsertText(AText, APosition, N(ARefChild)));
}
IRef<IQvDOMCDATA> TQvDOMElementImpl::InsertCDATA(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) {
  return Intf<IQvDOMCDATA>(Element()->InsertCDATA(AText, APosition, N(ARefChild)));
}
IRef<IQvDOMElement> TQvDOMElementImpl::InsertElement(std::string_view AName, TQvDOMPosition APosition, IQvDOMNode* ARefChild) {
  return Intf<IQvDOMElement>(Element()->InsertElement(AName, APosition, N(ARefChild)));
}
IRef<IQvDOMElement> TQvDOMElementImpl::InsertElement(std::string_view ANamespaceURI, std::string_view AName,
                                                     TQvDOMPosition APosition, IQvDOMNode* ARefChild) {
  return Intf<IQvDOMElement>(Element()->InsertElement(ANamespaceURI, AName, APosition, N(ARefChild)));
}
// Goes to RemoveChild with the exact node, so no name lookup takes place and a sibling with the
// same name cannot be picked instead. The overloads below pass names and leave the search to the
// model.
void TQvDOMElementImpl::RemoveElement(IQvDOMElement* AElement) { Element()->RemoveChild(N(AElement)); }
void TQvDOMElementImpl::RemoveElement(std::string_view AName) { Element()->RemoveElement(AName); }
void TQvDOMElementImpl::RemoveElement(std::string_view ANamespaceURI, std::string_view ALocalName) {
  Element()->RemoveElement(ANamespaceURI, ALocalName);
}
// Attributes are removed through RemoveChild too, the same model call as for elements.
void TQvDOMElementImpl::RemoveAttribute(IQvDOMAttribute* AAttribute) { Element()->RemoveChild(N(AAttribute)); }
void TQvDOMElementImpl::RemoveAttribute(std::string_view AName) { Element()->RemoveAttribute(AName); }
void TQvDOMElementImpl::RemoveAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) {
  Element()->RemoveAttribute(ANamespaceURI, ALocalName);
}
IRef<IQvDOMElement> TQvDOMElementImpl::FindElement(std::string_view AName, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMElement>(Element()->FindElement(AName, AOptions));
}
IRef<IQvDOMElement> TQvDOMElementImpl::FindElement(std::string_view ANamespaceURI, std::string_view ALocalName) {
  return Intf<IQvDOMElement>(Element()->FindElement(ANamespaceURI, ALocalName));
}
IRef<IQvDOMElement> TQvDOMElementImpl::ElementByName(std::string_view ANamespaceURI, std::string_view ALocalName,
                                                     TQvDOMSelectCheckOption ACheckOption) {
  return Intf<IQvDOMElement>(Element()->ElementByName(ANamespaceURI, ALocalName, ACheckOption));
}
IRef<IQvDOMElement> TQvDOMElementImpl::ElementByName(std::string_view AName, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMElement>(Element()->ElementByName(AName, AOptions));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::FindAttribute(std::string_view AName, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMAttribute>(Element()->FindAttribute(AName, AOptions));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::FindAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) {
  return Intf<IQvDOMAttribute>(Element()->FindAttribute(ANamespaceURI, ALocalName));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::AttributeByName(std::string_view ANamespaceURI, std::string_view ALocalName) {
  return Intf<IQvDOMAttribute>(Element()->AttributeByName(ANamespaceURI, ALocalName));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::AttributeByName(std::string_view AName, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMAttribute>(Element()->AttributeByName(AName, AOptions));
}
bool TQvDOMElementImpl::HasChildElements() { return Element()->HasChildElements(); }
IRef<IQvDOMElement> TQvDOMElementImpl::FirstElement() { return Intf<IQvDOMElement>(Element()->FirstElement()); }
IRef<IQvDOMElement> TQvDOMElementImpl::LastElement() { return Intf<IQvDOMElement>(Element()->LastElement()); }
IRef<IQvDOMAttribute> TQvDOMElementImpl::FirstAttribute() { return Intf<IQvDOMAttribute>(Element()->FirstAttribute()); }
IRef<IQvDOMAttribute> TQvDOMElementImpl::LastAttribute() { return Intf<IQvDOMAttribute>(Element()->LastAttribute()); }
// Checks the parent's type itself, because ParentNode returns a plain TQvDOMNode that may be
// something other than an element.
IRef<IQvDOMElement> TQvDOMElementImpl::ParentElement() {
  TQvDOMNode* P = Element()->ParentNode();
  // A parent of another type, such as ntDocument, raises EIntfCastError instead of being returned
  // under the wrong interface. A null parent passes this test and goes on to Intf as null.
  if (P && P->GetNodeType() != ntElement) throw EIntfCastError("Interface not supported");
  return Intf<IQvDOMElement>(P);
}
IRef<IQvDOMElement> TQvDOMElementImpl::NextElement() { return Intf<IQvDOMElement>(Element()->NextElement()); }
IRef<IQvDOMElement> TQvDOMElementImpl::PreviousElement() { return Intf<IQvDOMElement>(Element()->PreviousElement()); }
std::string TQvDOMElementImpl::GetAttribNS(std::string_view ANamespaceURI, std::string_view ALocalName) {
  return Element()->GetAttributeNS(ANamespaceURI, ALocalName);
}
void TQvDOMElementImpl::SetAttribNS(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AValue) {
  Element()->SetAttributeNS(ANamespaceURI, ALocalName, AValue);
}
// The type of the third argument selects the overload: a bool lands here, a
// TQvDOMSelectCheckOption in the earlier one.
IRef<IQvDOMElement> TQvDOMElementImpl::ElementByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                                     bool ACreate) {
  return Intf<IQvDOMElement>(Element()->ElementByName(ANamespaceURI, AQualifiedName, ACreate));
}
IRef<IQvDOMAttribute> TQvDOMElementImpl::AttributeByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                                         bool ACreate) {
  return Intf<IQvDOMAttribute>(Element()->AttributeByName(ANamespaceURI, AQualifiedName, ACreate));
}
bool TQvDOMElementImpl::HasChildElement(std::string_view AName, TQvDOMSelectOptions AOptions) {
  return Element()->HasChildElement(AName, AOptions);
}
bool TQvDOMElementImpl::HasChildElement(std::string_view ANamespaceURI, std::string_view AQualifiedName) {
  return Element()->HasChildElement(ANamespaceURI, AQualifiedName);
}
bool TQvDOMElementImpl::HasAttribute(std::string_view AName, TQvDOMSelectOptions AOptions) {
  return Element()->HasAttribute(AName, AOptions);
}
bool TQvDOMElementImpl::HasAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName) {
  return Element()->HasAttribute(ANamespaceURI, AQualifiedName);
}
// The model returns a raw pointer to a new list, which OwnedList takes over at once. The same
// holds for the two overloads below.
IRef<IQvDOMElementList> TQvDOMElementImpl::CreateElementList(std::string_view AName, bool ARecursive) {
  return OwnedList<IQvDOMElementList>(Element()->CreateElementList(AName, ARecursive));
}
IRef<IQvDOMElementList> TQvDOMElementImpl::CreateElementList(std::string_view ANamespaceURI, std::string_view ALocalName,
                                                             bool ARecursive) {
  return OwnedList<IQvDOMElementList>(Element()->CreateElementList(ANamespaceURI, ALocalName, ARecursive));
}
IRef<IQvDOMElementList> TQvDOMElementImpl::CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions AOptions) {
  return OwnedList<IQvDOMElementList>(Element()->CreateElementList(ANodePath, AOptions));
}
IRef<IQvDOMElement> TQvDOMElementImpl::SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMElement>(Element()->SelectSingleElement(ANodePath, AOptions));
}

// Document
IRef<IQvDOMElement> TQvDOMDocumentImpl::GetRootNode() { return Intf<IQvDOMElement>(DocumentModel()->RootNode()); }
bool TQvDOMDocumentImpl::GetCaseSensitive() { return DocumentModel()->GetCaseSensitive(); }
void TQvDOMDocumentImpl::SetCaseSensitive(bool AValue) { DocumentModel()->SetCaseSensitive(AValue); }
IRef<IQvDOMElement> TQvDOMDocumentImpl::CreateRootNode(std::string_view AName) {
  return Intf<IQvDOMElement>(DocumentModel()->CreateRootNode(AName));
}
IRef<IQvDOMComment> TQvDOMDocumentImpl::AddComment(std::string_view AText) {
  return Intf<IQvDOMComment>(DocumentModel()->AddComment(AText));
}

// ---------------------------------------------------------------------------
// Lists
// ---------------------------------------------------------------------------
TQvDOMNodeListImpl::TQvDOMNodeListImpl(TQvDOMNodeListBase* AModel) : TQvDOMObjectImpl(AModel) {}

IRef<IQvDOMNode> TQvDOMNodeListImpl::GetItem(Integer AIdx) { return Intf<IQvDOMNode>(List()->GetItem(AIdx)); }
void TQvDOMNodeListImpl::Clear() { List()->Clear(); }
// The three Add overloads differ in the order and number of arguments, and each calls the model
// overload of the same shape.
IRef<IQvDOMNode> TQvDOMNodeListImpl::Add(IQvDOMNode* ANode, IQvDOMNode* ARefNode, TQvDOMPosition APos) {
  return Intf<IQvDOMNode>(List()->Add(N(ANode), N(ARefNode), APos));
}
IRef<IQvDOMNode> TQvDOMNodeListImpl::Add(IQvDOMNode* ANode, TQvDOMPosition APos) {
  return Intf<IQvDOMNode>(List()->Add(N(ANode), APos));
}
IRef<IQvDOMNode> TQvDOMNodeListImpl::Add(IQvDOMNode* ANode, TQvDOMPosition APos, IQvDOMNode* ARefNode) {
  return Intf<IQvDOMNode>(List()->Add(N(ANode), APos, N(ARefNode)));
}
IRef<IQvDOMNode> TQvDOMNodeListImpl::Delete(IQvDOMNode* ANode) {
  // A view hands the detached child to the caller: the returned interface owns it.
  TQvDOMNode* R = List()->Delete(N(ANode));
  // For an lkFree list the flag is left alone, so the returned reference does not take over the
  // node's lifetime. A null result skips the flag as well and is passed on.
  if (R && List()->Kind() != TQvDOMNodeListBase::lkFree) R->SetAutoDestroy(true);
  return Intf<IQvDOMNode>(R);
}
Integer TQvDOMNodeListImpl::Count() { return List()->Count(); }
IRef<IQvDOMNode> TQvDOMNodeListImpl::First() { return Intf<IQvDOMNode>(List()->First()); }
IRef<IQvDOMNode> TQvDOMNodeListImpl::Last() { return Intf<IQvDOMNode>(List()->Last()); }
// The list is asked for the neighbour, not the node, so this need not agree with ARefNode's own
// NextSibling.
IRef<IQvDOMNode> TQvDOMNodeListImpl::Next(IQvDOMNode* ARefNode) { return Intf<IQvDOMNode>(List()->Next(N(ARefNode))); }
IRef<IQvDOMNode> TQvDOMNodeListImpl::Previous(IQvDOMNode* ARefNode) {
  return Intf<IQvDOMNode>(List()->Previous(N(ARefNode)));
}
bool TQvDOMNodeListImpl::ContainsNode(IQvDOMNode* ANode) { return List()->ContainsNode(N(ANode)); }
IRef<IQvDOMNode> TQvDOMNodeListImpl::Find(std::string_view ANodeName, TQvDOMSelectOptions AOptions) {
  return Intf<IQvDOMNode>(List()->Find(ANodeName, AOptions));
}
IRef<IQvDOMNode> TQvDOMNodeListImpl::Find(std::string_view ANamespaceURI, std::string_view ALocalName) {
  return Intf<IQvDOMNode>(List()->Find(ANamespaceURI, ALocalName));
}
// Removes one node at most, the one Find returns, and gives back an empty reference when nothing
// matches.
IRef<IQvDOMNode> TQvDOMNodeListImpl::Delete(std::string_view ANodeName, TQvDOMSelectOptions AOptions) {
  TQvDOMNode* F = List()->Find(ANodeName, AOptions);
  // Goes through the interface overload so that its ownership rule applies here too. The temporary
  // reference lives until the whole return expression is done, by which time the result holds its
  // own; a node just marked for auto destroy is therefore not freed in between.
  return F ? Delete(static_cast<IQvDOMNode*>(Intf<IQvDOMNode>(F).get())) : nullptr;
}
IRef<IQvDOMNode> TQvDOMNodeListImpl::Delete(std::string_view ANamespaceURI, std::string_view ALocalName) {
  TQvDOMNode* F = List()->Find(ANamespaceURI, ALocalName);
  // Same path and same lifetime rule as the overload above, with the node looked up by namespace
  // URI and local name.
  return F ? Delete(static_cast<IQvDOMNode*>(Intf<IQvDOMNode>(F).get())) : nullptr;
}

IRef<IQvDOMElement> TQvDOMElementListImpl::GetElement(const Variant& AIdx) {
  // The cast is needed to reach the element list's GetItem, which takes a Variant; what the
  // Variant may hold is decided there.
  return Intf<IQvDOMElement>(static_cast<TQvDOMElementList*>(List())->GetItem(AIdx));
}

IRef<IQvDOMAttribute> TQvDOMAttrListImpl::GetAttribute(Integer AIdx) {
  return Intf<IQvDOMAttribute>(static_cast<TQvDOMAttrList*>(List())->GetAttribute(AIdx));
}
// Returns the matching attribute as a node, not just its prefix or value.
IRef<IQvDOMAttribute> TQvDOMAttrListImpl::FindNamespace(std::string_view ANamespaceURI) {
  return Intf<IQvDOMAttribute>(static_cast<TQvDOMAttrList*>(List())->FindNamespace(ANamespaceURI));
}

}  // namespace qv
