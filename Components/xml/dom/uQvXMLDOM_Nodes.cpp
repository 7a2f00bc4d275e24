// Document model: character data, processing instructions, attributes and elements.
#include "Components/xml/dom/uQvXMLDOM.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/Unicode.h"

#include <algorithm>
#include <typeinfo>
#include <vector>

namespace qv {

using detail::QvSameName;

namespace {
// Positions of character data are 1-based code points; these clip like the operations.
std::size_t CPCount(std::string_view S) { return UTF8Length(S); }
// Turns a count of code points into the byte offset that the std::string calls need. Zero and
// negative counts become 0 before the cast, because a negative Integer cast to size_t would be a
// huge count.
std::size_t CPOffset(std::string_view S, Integer ACodePoints) {
  return ACodePoints <= 0 ? 0 : UTF8Offset(S, static_cast<std::size_t>(ACodePoints));
}
}  // namespace

// ---------------------------------------------------------------------------
// Character data
// ---------------------------------------------------------------------------
TQvDOMCharacterData::TQvDOMCharacterData() {
  // Text is the default kind. TQvDOMComment and TQvDOMCDATA run this constructor first and then
  // replace both type and name, so the two must be set together.
  FNodeType = ntText;
  SetNameRecord(detail::QvDOMKindName(ntText));
}

TQvDOMObjectImpl* TQvDOMCharacterData::CreateDOMImpl() { return new TQvDOMCharacterDataImpl(this); }

// FNodeValue holds the XML form of the text. Reading converts it back and SetNodeValue converts it
// again, so the editing methods below work on the plain text and have to store their result
// through SetNodeValue.
std::string TQvDOMCharacterData::GetNodeValue() const { return QvXMLToStr(FNodeValue.View()); }

void TQvDOMCharacterData::SetNodeValue(std::string_view AValue) { FNodeValue.Assign(QvStrToXML(AValue, true, true)); }

// Counts code points of the converted text, not bytes of the stored form, so the length is in the
// same unit as the offsets.
Integer TQvDOMCharacterData::GetLength() const { return static_cast<Integer>(CPCount(GetNodeValue())); }

std::string TQvDOMCharacterData::Substring(Integer AOffset, Integer ACount) const {
  if (ACount <= 0) return {};
  std::string V = GetNodeValue();
  // An offset below 1 starts at the first code point without shortening the count. UTF8Copy counts
  // from zero, hence the minus 1: Substring(2, 3) of "abcde" copies from index 1 and gives "bcd".
  if (AOffset < 1) AOffset = 1;
  return UTF8Copy(V, static_cast<std::size_t>(AOffset - 1), static_cast<std::size_t>(ACount));
}

void TQvDOMCharacterData::AppendStr(std::string_view AData) {
  std::string V = GetNodeValue();
  V.append(AData);
  SetNodeValue(V);
}

void TQvDOMCharacterData::InsertStr(Integer AOffset, std::string_view AData) {
  std::string V = GetNodeValue();
  // The data goes in front of code point AOffset: inserting "X" at 2 into "abc" cuts after one
  // code point and gives "aXbc". An offset of 1 or less inserts at the start.
  V.insert(CPOffset(V, AOffset - 1), AData);
  SetNodeValue(V);
}

Integer TQvDOMCharacterData::DeleteStr(Integer AOffset, Integer ACount) {
  std::string V = GetNodeValue();
  const auto Len = static_cast<Integer>(CPCount(V));
  // A start outside the text or a count below 1 leaves the value untouched.
  if (AOffset < 1 || AOffset > Len || ACount <= 0) return 0;
  // Both ends are byte offsets of whole code points, so no multibyte character is cut. For "abcde"
  // with offset 2 and count 2, From is 1 and To is 3, which leaves "ade".
  std::size_t From = CPOffset(V, AOffset - 1);
  std::size_t To = CPOffset(V, AOffset - 1 + ACount);
  V.erase(From, To - From);
  SetNodeValue(V);
  return 0;
}

void TQvDOMCharacterData::ReplaceStr(Integer AOffset, Integer ACount, std::string_view AData) {
  std::string V = GetNodeValue();
  std::size_t From = CPOffset(V, AOffset - 1);
  // A negative count is taken as 0, which makes the call a plain insertion, and To is kept from
  // falling before From. For "hello" with offset 2, count 3 and data "X", From is 1 and To is 4,
  // so the result is "hXo".
  std::size_t To = std::max(From, CPOffset(V, AOffset - 1 + std::max<Integer>(ACount, 0)));
  std::string R = V.substr(0, From);
  R.append(AData);
  R.append(V, To, std::string::npos);
  SetNodeValue(R);
}

TQvDOMNode* TQvDOMCharacterData::CreateClone() const {
  auto* C = static_cast<TQvDOMCharacterData*>(TQvDOMNode::CreateClone());
  // The stored form is copied as it is, with no conversion there and back. The cast relies on the
  // base method making a node of this object's own class.
  C->FNodeValue.Assign(FNodeValue.View());
  return C;
}

TQvDOMText::TQvDOMText() = default;

TQvDOMObjectImpl* TQvDOMText::CreateDOMImpl() { return new TQvDOMTextImpl(this); }

TQvDOMText* TQvDOMText::SplitText(Integer AOffset) {
  TQvDOMNode* P = ParentNode();
  // The second half becomes the next sibling of this node, which needs a parent to hold it.
  if (!P) throw EQvDomHierarchyRequest("A text node without parent cannot be split!");
  std::string V = GetNodeValue();
  // AOffset is the number of code points that stay here: 2 on "abcd" leaves "ab" and gives the new
  // node "cd". V is a copy of the text, so both views stay valid while the two values are set.
  std::size_t Cut = CPOffset(V, AOffset);
  auto* T = detail::QvAddNewChild(P, new TQvDOMText, this, rdpAfter);
  T->SetNodeValue(std::string_view(V).substr(Cut));
  SetNodeValue(std::string_view(V).substr(0, Cut));
  return T;
}

TQvDOMComment::TQvDOMComment() {
  FNodeType = ntComment;
  SetNameRecord(detail::QvDOMKindName(ntComment));
}

TQvDOMObjectImpl* TQvDOMComment::CreateDOMImpl() { return new TQvDOMCommentImpl(this); }

TQvDOMCDATA::TQvDOMCDATA() {
  FNodeType = ntCDATA;
  SetNameRecord(detail::QvDOMKindName(ntCDATA));
}

TQvDOMObjectImpl* TQvDOMCDATA::CreateDOMImpl() { return new TQvDOMCDATAImpl(this); }

// No name is set here, since a processing instruction is named by its target and not by its kind.
TQvDOMProcessingInstruction::TQvDOMProcessingInstruction() { FNodeType = ntProcessingInstruction; }

TQvDOMObjectImpl* TQvDOMProcessingInstruction::CreateDOMImpl() { return new TQvDOMProcessingInstructionImpl(this); }

// ---------------------------------------------------------------------------
// Attribute
// ---------------------------------------------------------------------------
namespace {
bool IsXMLSpaceName(std::string_view AName) { return QvSameName(AName, "xml:space", detail::ListCollation()); }
}  // namespace

TQvDOMAttribute::TQvDOMAttribute() { FNodeType = ntAttribute; }

TQvDOMObjectImpl* TQvDOMAttribute::CreateDOMImpl() { return new TQvDOMAttributeImpl(this); }

std::string TQvDOMAttribute::GetNodeValue() const { return QvXMLToStr(FNodeValue.View()); }

void TQvDOMAttribute::SetNodeValue(std::string_view AValue) {
  FNodeValue.Assign(QvStrToXML(AValue, false, true));
  // On a linked attribute a new xml:space value takes effect at once. On a detached one it waits
  // until SetParentNode links it.
  if (TQvDOMElement* E = ParentElement()) ApplySpaceTo(E);
}

void TQvDOMAttribute::ApplySpaceTo(TQvDOMElement* AElement) const {
  // "preserve" turns the flag on; any other value, "default" and the empty one included, turns it
  // off. Attributes with other names have no effect.
  if (IsXMLSpaceName(GetQualifiedName())) AElement->ApplyPreserveSpace(detail::QvSameASCIIText(GetNodeValue(), "preserve"));
}

bool TQvDOMAttribute::IsNamespace() const {
  std::string_view P = PrefixView();
  // Both forms of a declaration count: the bare name "xmlns" for the default namespace and
  // "xmlns:p" for the prefix p.
  if (P.empty()) return detail::QvSameASCIIText(LocalNameView(), "xmlns");
  return detail::QvSameASCIIText(P, "xmlns");
}

std::string TQvDOMAttribute::NamespacePrefix() const {
  Assert(IsNamespace(), "The attribute is not a namespace declaration!");
  // "xmlns" yields an empty prefix, "xmlns:p" yields "p". An empty result thus stands for the
  // default namespace, not for a failure.
  if (PrefixView().empty()) return {};
  return GetLocalName();
}

TQvDOMElement* TQvDOMAttribute::ParentElement() const {
  TQvDOMNode* P = ParentNode();
  return P && P->GetNodeType() == ntElement ? static_cast<TQvDOMElement*>(P) : nullptr;
}

TQvDOMAttribute* TQvDOMAttribute::NamespaceDeclaration() const {
  std::string_view P = PrefixView();
  TQvDOMElement* E = ParentElement();
  // A default namespace does not reach attributes, so one without prefix has no declaration to
  // report.
  if (P.empty() || !E || IsNamespace()) return nullptr;
  return E->LookupNamespaceDeclaration(P);
}

std::string TQvDOMAttribute::GetNamespaceURI() const {
  std::string_view P = PrefixView();
  // The order of the tests matters: xml is bound by the standard, attached or not, and a detached
  // attribute has no scope to search, so it answers with the URI it remembers.
  if (P == "xml") return std::string(detail::XMLNamespaceURI);
  if (!ParentNode()) return RememberedNamespaceURI();
  // An attribute without prefix is in no namespace; declarations are in none either.
  TQvDOMElement* E = ParentElement();
  if (P.empty() || !E || IsNamespace()) return {};
  std::string U;
  E->ResolvePrefix(P, U);
  return U;
}

TQvDOMAttribute* TQvDOMAttribute::NextAttribute() const {
  if (!ParentElement()) return nullptr;
  TQvDOMNode* N = NextSibling();
  // Attributes share the sibling chain with the other children and stand in front of them, so the
  // first sibling of another kind marks their end.
  return N && N->GetNodeType() == ntAttribute ? static_cast<TQvDOMAttribute*>(N) : nullptr;
}

TQvDOMAttribute* TQvDOMAttribute::PreviousAttribute() const {
  if (!ParentElement()) return nullptr;
  TQvDOMNode* N = PreviousSibling();
  return N && N->GetNodeType() == ntAttribute ? static_cast<TQvDOMAttribute*>(N) : nullptr;
}

void TQvDOMAttribute::SetNamespaceURI(std::string_view AURI) {
  TQvDOMElement* E = ParentElement();
  if (!E) {
    // Without an element there is nowhere to put a declaration. The URI is kept on the attribute
    // until SetParentNode can declare it.
    SetRememberedNamespaceURI(std::string(AURI));
    return;
  }
  // From here on the declarations in the tree decide. A remembered URI left behind could come back
  // as a stale answer once the attribute is detached again.
  ForgetNamespaceURI();
  std::string_view P = PrefixView();
  // Without prefix an attribute cannot carry a namespace; xml and xmlns are fixed.
  if (AURI.empty() || P.empty() || P == "xml" || IsNamespace()) return;
  std::string Cur;
  // Nothing is added when the prefix already leads to this URI, whether through this element or an
  // ancestor.
  if (E->ResolvePrefix(P, Cur) && Cur == AURI) return;
  // The element's own declaration of the prefix is rewritten, since a second one would repeat an
  // attribute name. Other names that resolve through it change their namespace with it.
  if (TQvDOMAttribute* Own = E->OwnDeclaration(P)) {
    Own->SetNodeValue(AURI);
    return;
  }
  auto* D = new TQvDOMAttribute;
  D->SetQualifiedName("xmlns:" + std::string(P));
  D->SetNodeValue(AURI);
  // The declaration goes right in front of the attribute that needs it: giving p:id the URI
  // "urn:a" puts xmlns:p with that value before p:id.
  E->AddChild(D, this, rdpBefore);
}

void TQvDOMAttribute::SetParentNode(TQvDOMObject* AParent) {
  const bool HadParent = FParent != nullptr;
  if (!FDestroying && HadParent && !AParent) {
    // The URI has to be read while the attribute is still linked; after the base call its prefix
    // has no scope to be resolved in.
    std::string U = GetNamespaceURI();
    if (!U.empty()) SetRememberedNamespaceURI(std::move(U));
  }
  TQvDOMNode::SetParentNode(AParent);
  if (FDestroying || !AParent) return;
  TQvDOMElement* E = ParentElement();
  if (!E) return;
  // When a detached attribute is linked, its remembered URI becomes a declaration if the new place
  // does not bind the prefix to it already. U is taken first because ForgetNamespaceURI drops the
  // remembered value.
  if (!HadParent && (FFlags & detail::nfNamespaceSet)) {
    std::string U = RememberedNamespaceURI();
    ForgetNamespaceURI();
    if (!U.empty()) SetNamespaceURI(U);
  }
  ApplySpaceTo(E);
}

TQvDOMNode* TQvDOMAttribute::CreateClone() const {
  auto* A = static_cast<TQvDOMAttribute*>(TQvDOMNode::CreateClone());
  A->FNodeValue.Assign(FNodeValue.View());
  return A;
}

// ---------------------------------------------------------------------------
// Element
// ---------------------------------------------------------------------------
TQvDOMElement::TQvDOMElement() {
  FNodeType = ntElement;
  // The starting value of the flag is DefaultPreserveCase, which SetParentNode also uses for an
  // element whose parent is not an element.
  if (DefaultPreserveCase) FFlags |= detail::nfPreserveSpace;
}

TQvDOMElement::~TQvDOMElement() = default;

TQvDOMObjectImpl* TQvDOMElement::CreateDOMImpl() { return new TQvDOMElementImpl(this); }

// The counts must follow each link and unlink. FirstElement and LastElement return null at once
// when FElemCount is 0, FirstAttribute casts the first child on the strength of FAttrCount, and
// NormalizeTextNodes skips its work on a low FCharCount.
void TQvDOMElement::ChildLinked(TQvDOMNode* AChild) {
  TQvDOMNodeType T = AChild->GetNodeType();
  if (T == ntAttribute) ++FAttrCount;
  else if (T == ntElement) ++FElemCount;
  else if (detail::IsCharNode(T)) ++FCharCount;
}

// Mirrors the branches of ChildLinked. A kind counted in one method but not in the other would
// leave its counter wrong from then on.
void TQvDOMElement::ChildUnlinked(TQvDOMNode* AChild) {
  TQvDOMNodeType T = AChild->GetNodeType();
  if (T == ntAttribute) --FAttrCount;
  else if (T == ntElement) --FElemCount;
  else if (detail::IsCharNode(T)) --FCharCount;
}

TQvDOMNode* TQvDOMElement::AddChild(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos) {
  return TQvDOMNode::AddChild(ANode, ARefNode, APos);
}

void TQvDOMElement::RemoveChild(TQvDOMNode* AChildNode) { TQvDOMNode::RemoveChild(AChildNode); }


TQvDOMElement* TQvDOMElement::InsertElement(std::string_view ATagName, TQvDOMPosition APosition, TQvDOMNode* ARefChild) {
  auto* E = new TQvDOMElement;
  E->SetNameRecord(detail::QvDOMName(FDOMDocument, ATagName));
  return detail::QvAddNewChild(this, E, ARefChild, APosition);
}

TQvDOMElement* TQvDOMElement::InsertElement(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                            TQvDOMPosition APosition, TQvDOMNode* ARefChild) {
  auto* E = new TQvDOMElement;
  E->SetNameRecord(detail::QvDOMName(FDOMDocument, AQualifiedName));
  // The element has no parent yet, so this just remembers the URI, and linking declares it if
  // needed. An empty URI is not carried over by linking: where the default namespace is "urn:a", a
  // new unprefixed element would fall into it, and the second call below adds an empty xmlns to
  // prevent that.
  E->SetNamespaceURI(ANamespaceURI);
  detail::QvAddNewChild(this, E, ARefChild, APosition);
  // Linking declares a remembered URI; "no namespace" must be declared as well where
  // a default namespace is in scope.
  if (ANamespaceURI.empty()) E->SetNamespaceURI("");
  return E;
}

TQvDOMElement* TQvDOMElement::AddElement(std::string_view ATagName) { return InsertElement(ATagName, rdpLast, nullptr); }

TQvDOMElement* TQvDOMElement::AddElement(std::string_view ANamespaceURI, std::string_view AQualifiedName) {
  return InsertElement(ANamespaceURI, AQualifiedName, rdpLast, nullptr);
}

TQvDOMAttribute* TQvDOMElement::AddAttribute(std::string_view AAttributeName) {
  auto* A = new TQvDOMAttribute;
  A->SetNameRecord(detail::QvDOMName(FDOMDocument, AAttributeName));
  return detail::QvAddNewChild(this, A, nullptr, rdpLast);
}

TQvDOMAttribute* TQvDOMElement::AddAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName) {
  auto* A = new TQvDOMAttribute;
  A->SetNameRecord(detail::QvDOMName(FDOMDocument, AQualifiedName));
  // The URI is set before linking so that it is remembered; SetParentNode then finds it and adds
  // an xmlns declaration for the prefix if the scope lacks one.
  A->SetNamespaceURI(ANamespaceURI);
  return detail::QvAddNewChild(this, A, nullptr, rdpLast);
}

TQvDOMText* TQvDOMElement::InsertText(std::string_view AValue, TQvDOMPosition APosition, TQvDOMNode* ARefChild) {
  auto* T = detail::QvAddNewChild(this, new TQvDOMText, ARefChild, APosition);
  T->SetNodeValue(AValue);
  return T;
}

TQvDOMCDATA* TQvDOMElement::InsertCDATA(std::string_view AValue, TQvDOMPosition APosition, TQvDOMNode* ARefChild) {
  auto* T = detail::QvAddNewChild(this, new TQvDOMCDATA, ARefChild, APosition);
  T->SetNodeValue(AValue);
  return T;
}

TQvDOMComment* TQvDOMElement::InsertComment(std::string_view AComment, TQvDOMPosition APosition, TQvDOMNode* ARefChild) {
  auto* T = detail::QvAddNewChild(this, new TQvDOMComment, ARefChild, APosition);
  T->SetNodeValue(AComment);
  return T;
}

TQvDOMText* TQvDOMElement::AddText(std::string_view AValue) { return InsertText(AValue, rdpLast, nullptr); }
TQvDOMCDATA* TQvDOMElement::AddCDATA(std::string_view AValue) { return InsertCDATA(AValue, rdpLast, nullptr); }
TQvDOMComment* TQvDOMElement::AddComment(std::string_view AComment) { return InsertComment(AComment, rdpLast, nullptr); }

void TQvDOMElement::RemoveElement(std::string_view AElementName) {
  // A name that is not found is ignored here, whereas the overload with a namespace raises
  // EQvDomNotFound through coRaise. RemoveAttribute differs between its two overloads in the same
  // way.
  if (TQvDOMElement* E = ElementByName(AElementName, {soQualifiedName})) RemoveChild(E);
}

void TQvDOMElement::RemoveElement(std::string_view ANamespaceURI, std::string_view ALocalName) {
  RemoveChild(ElementByName(ANamespaceURI, ALocalName, coRaise));
}

void TQvDOMElement::RemoveAttribute(std::string_view AAttribName) {
  if (TQvDOMAttribute* A = AttributeByName(AAttribName, {soQualifiedName})) RemoveChild(A);
}

void TQvDOMElement::RemoveAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) {
  RemoveChild(AttributeByName(ANamespaceURI, ALocalName));
}

TQvDOMElement* TQvDOMElement::FirstElement() const noexcept {
  // The counter spares elements without child elements a scan over their attributes and text.
  if (!FElemCount) return nullptr;
  for (TQvDOMNode* N = FFirstChild; N; N = N->NextSibling())
    if (N->GetNodeType() == ntElement) return static_cast<TQvDOMElement*>(N);
  return nullptr;
}

TQvDOMElement* TQvDOMElement::LastElement() const noexcept {
  if (!FElemCount) return nullptr;
  for (TQvDOMNode* N = FLastChild; N; N = N->PreviousSibling())
    if (N->GetNodeType() == ntElement) return static_cast<TQvDOMElement*>(N);
  return nullptr;
}

TQvDOMAttribute* TQvDOMElement::FirstAttribute() const noexcept {
  // Since attributes stand before all other children, the first child is the first attribute
  // whenever there is one. Linking an attribute behind other children would break this cast.
  return FAttrCount ? static_cast<TQvDOMAttribute*>(FFirstChild) : nullptr;
}

TQvDOMAttribute* TQvDOMElement::LastAttribute() const noexcept {
  if (!FAttrCount) return nullptr;
  // The search runs from the front, because FLastChild may be a text or an element that follows
  // the attributes.
  TQvDOMNode* N = FFirstChild;
  while (N->NextSibling() && N->NextSibling()->GetNodeType() == ntAttribute) N = N->NextSibling();
  return static_cast<TQvDOMAttribute*>(N);
}

TQvDOMElement* TQvDOMElement::ParentElement() const noexcept {
  TQvDOMNode* P = ParentNode();
  return P && P->GetNodeType() == ntElement ? static_cast<TQvDOMElement*>(P) : nullptr;
}

TQvDOMElement* TQvDOMElement::NextElement() const noexcept {
  // An element whose parent is not an element reports no neighbours, even if its sibling chain
  // holds other nodes.
  if (!ParentElement()) return nullptr;
  for (TQvDOMNode* N = FNextSibling; N; N = N->NextSibling())
    if (N->GetNodeType() == ntElement) return static_cast<TQvDOMElement*>(N);
  return nullptr;
}

TQvDOMElement* TQvDOMElement::PreviousElement() const noexcept {
  if (!ParentElement()) return nullptr;
  for (TQvDOMNode* N = FPrevSibling; N; N = N->PreviousSibling())
    if (N->GetNodeType() == ntElement) return static_cast<TQvDOMElement*>(N);
  return nullptr;
}

TQvDOMAttrList* TQvDOMElement::GetAttributes() {
  // The list is made on first use and kept in Extra, so later calls return the same object.
  // GetElements and GetCharNodes work alike.
  auto& E = Extra();
  if (!E.Attributes) E.Attributes = new TQvDOMAttrList(this, TQvDOMNodeListBase::lkAttributes);
  return E.Attributes;
}

TQvDOMElementList* TQvDOMElement::GetElements() {
  auto& E = Extra();
  if (!E.Elements) E.Elements = new TQvDOMElementList(this, TQvDOMNodeListBase::lkElements);
  return E.Elements;
}

TQvDOMNodeList* TQvDOMElement::GetCharNodes() {
  auto& E = Extra();
  if (!E.CharNodes) E.CharNodes = new TQvDOMNodeList(this, TQvDOMNodeListBase::lkCharNodes);
  return E.CharNodes;
}

TQvDOMAttrList* TQvDOMElement::GetNamespaces() {
  auto& X = Extra();
  if (!X.Namespaces) X.Namespaces = new TQvDOMAttrList(this, TQvDOMNodeListBase::lkFree);
  TQvDOMAttrList* L = X.Namespaces;
  // The same list object is refilled on each call, so a list obtained earlier changes its content
  // too.
  L->FList.clear();
  std::vector<const TQvDOMElement*> Chain;
  for (const TQvDOMElement* E = this; E; E = E->ParentElement()) Chain.push_back(E);
  const TQvXPathCollationClass CS = detail::ListCollation();
  // The chain is read from the outermost element inwards, and a declaration replaces an earlier
  // one of the same name. If an ancestor declares p and q and this element declares p again, the
  // list ends as the ancestor's q followed by this element's p.
  for (auto It = Chain.rbegin(); It != Chain.rend(); ++It)
    for (TQvDOMNode* N = (*It)->FFirstChild; N && N->GetNodeType() == ntAttribute; N = N->NextSibling()) {
      auto* A = static_cast<TQvDOMAttribute*>(N);
      if (!A->IsNamespace()) continue;
      std::erase_if(L->FList, [&](TQvDOMNode* O) { return QvSameName(O->GetQualifiedName(), A->GetQualifiedName(), CS); });
      L->FList.push_back(A);
    }
  return L;
}

// Lookups -----------------------------------------------------------------------------
TQvDOMElement* TQvDOMElement::FindElement(std::string_view ANodeName, TQvDOMSelectOptions AOptions) const {
  // const is cast away because GetElements may have to create the list. The three lookups below do
  // the same for their lists.
  return static_cast<TQvDOMElement*>(const_cast<TQvDOMElement*>(this)->GetElements()->Find(ANodeName, AOptions));
}

TQvDOMElement* TQvDOMElement::FindElement(std::string_view ANamespaceURI, std::string_view ALocalName) const {
  return static_cast<TQvDOMElement*>(const_cast<TQvDOMElement*>(this)->GetElements()->Find(ANamespaceURI, ALocalName));
}

TQvDOMAttribute* TQvDOMElement::FindAttribute(std::string_view ANodeName, TQvDOMSelectOptions AOptions) const {
  return static_cast<TQvDOMAttribute*>(const_cast<TQvDOMElement*>(this)->GetAttributes()->Find(ANodeName, AOptions));
}

TQvDOMAttribute* TQvDOMElement::FindAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) const {
  return static_cast<TQvDOMAttribute*>(const_cast<TQvDOMElement*>(this)->GetAttributes()->Find(ANamespaceURI, ALocalName));
}

namespace {
TQvDOMNode* NodeByName(TQvDOMElement* AElement, TQvDOMNodeListBase* AList, std::string_view AName,
                       TQvDOMSelectOptions AOptions, TQvDOMNodeClass AClass, TQvDOMNodeType AType) {
  TQvDOMSelectOptions Find = AOptions;
  // The list is asked to search without creating, because the node class is known and checked
  // here. The other options still shape the search.
  Find.Exclude(soCreate);
  if (TQvDOMNode* N = AList->Find(AName, Find)) return N;
  if (!AOptions.Contains(soCreate)) return nullptr;
  if (!AClass) throw Exception("A NodeClass is required when soCreate is specified!");
  // The class must make a node of the list's kind, or the list would not hold it.
  TQvDOMNode* N = TQvDOMNode::CreateNode(AClass);
  // The callers cast the result to their own type without another test, so a class of the wrong
  // kind has to be refused before the node is linked.
  if (!N || N->GetNodeType() != AType) {
    FreeObj(N);
    throw EInvalidCast("Invalid class typecast");
  }
  N->SetNameRecord(detail::QvDOMName(AElement->GetDOMDocument(), AName));
  return detail::QvAddNewChild(AElement, N, nullptr, rdpAfter);
}
}  // namespace

TQvDOMElement* TQvDOMElement::ElementByName(std::string_view ANodeName, TQvDOMSelectOptions AOptions,
                                            TQvDOMNodeClass ANodeClass) {
  return static_cast<TQvDOMElement*>(
      NodeByName(this, GetElements(), ANodeName, AOptions, ANodeClass ? ANodeClass : ClassOf<TQvDOMElement>(), ntElement));
}

TQvDOMAttribute* TQvDOMElement::AttributeByName(std::string_view ANodeName, TQvDOMSelectOptions AOptions,
                                                TQvDOMNodeClass ANodeClass) {
  return static_cast<TQvDOMAttribute*>(
      NodeByName(this, GetAttributes(), ANodeName, AOptions, ANodeClass ? ANodeClass : ClassOf<TQvDOMAttribute>(), ntAttribute));
}

TQvDOMElement* TQvDOMElement::ElementByName(std::string_view ANamespaceURI, std::string_view ALocalName,
                                            TQvDOMSelectCheckOption ACheckOption) {
  if (TQvDOMElement* E = FindElement(ANamespaceURI, ALocalName)) return E;
  switch (ACheckOption) {
    case coReturnNil: return nullptr;
    case coRaise:
      throw EQvDomNotFound(Format("There is no child with the localname \"%s\" and namespace \"%s\"!", ALocalName, ANamespaceURI));
    case coCreate: break;
  }
  // A declaration of the URI already in scope lends its prefix: with xmlns:p in scope for it,
  // local name "x" becomes "p:x", and a default declaration leaves plain "x". With no declaration
  // found, the new element gets its own.
  if (TQvDOMAttribute* D = FindNamespace(ANamespaceURI)) {
    std::string P = D->NamespacePrefix();
    return AddElement(P.empty() ? std::string(ALocalName) : P + ":" + std::string(ALocalName));
  }
  return AddElement(ANamespaceURI, ALocalName);
}

TQvDOMAttribute* TQvDOMElement::AttributeByName(std::string_view ANamespaceURI, std::string_view ALocalName) {
  if (TQvDOMAttribute* A = FindAttribute(ANamespaceURI, ALocalName)) return A;
  throw EQvDomNotFound(Format("There is no child with the localname \"%s\" and namespace \"%s\"!", ALocalName, ANamespaceURI));
}

std::string TQvDOMElement::GetAttribute(std::string_view AAttribName) {
  // soCreate adds a missing attribute, so even this read can change the element. FindAttribute
  // without that option looks without adding.
  return AttributeByName(AAttribName, {soCreate, soQualifiedName})->GetNodeValue();
}

void TQvDOMElement::SetAttribute(std::string_view AAttribName, std::string_view AValue) {
  AttributeByName(AAttribName, {soCreate, soQualifiedName})->SetNodeValue(AValue);
}

TQvDOMAttribute* TQvDOMElement::FindNamespace(std::string_view AURI) const {
  const TQvXPathCollationClass CS = detail::ListCollation();
  // Starts at this element and goes outwards, so the nearest declaration of the URI is returned.
  for (const TQvDOMElement* E = this; E; E = E->ParentElement())
    for (TQvDOMNode* N = E->FFirstChild; N && N->GetNodeType() == ntAttribute; N = N->NextSibling()) {
      auto* A = static_cast<TQvDOMAttribute*>(N);
      if (A->IsNamespace() && QvSameName(A->GetNodeValue(), AURI, CS)) return A;
    }
  return nullptr;
}

// Namespaces ---------------------------------------------------------------------------
TQvDOMAttribute* TQvDOMElement::OwnAttribute(std::string_view AQualifiedName) const {
  const TQvXPathCollationClass CS = detail::ListCollation();
  TQvDOMAttribute* Found = nullptr;
  // The loop ends at the first child that is no attribute, so text and elements are not scanned.
  for (TQvDOMNode* N = FFirstChild; N && N->GetNodeType() == ntAttribute; N = N->NextSibling())
    if (QvSameName(N->GetQualifiedName(), AQualifiedName, CS)) Found = static_cast<TQvDOMAttribute*>(N);
  return Found;  // the last of equal names wins
}

TQvDOMAttribute* TQvDOMElement::OwnDeclaration(std::string_view APrefix) const {
  if (!FAttrCount) return nullptr;
  // The default declaration is named "xmlns" without a colon, so the name built below, "xmlns:"
  // plus the prefix, could not find it. Here too the last match wins.
  if (APrefix.empty()) {
    TQvDOMAttribute* Found = nullptr;
    for (TQvDOMNode* N = FFirstChild; N && N->GetNodeType() == ntAttribute; N = N->NextSibling())
      if (N->PrefixView().empty() && QvSameName(N->LocalNameView(), "xmlns", detail::ListCollation()))
        Found = static_cast<TQvDOMAttribute*>(N);
    return Found;
  }
  std::string Q = "xmlns:";
  Q.append(APrefix);
  return OwnAttribute(Q);
}

TQvDOMAttribute* TQvDOMElement::LookupNamespaceDeclaration(std::string_view APrefix) const {
  // The nearest declaration wins, this element's own included, as namespace scoping demands.
  for (const TQvDOMElement* E = this; E; E = E->ParentElement())
    if (TQvDOMAttribute* A = E->OwnDeclaration(APrefix)) return A;
  return nullptr;
}

bool TQvDOMElement::ResolvePrefix(std::string_view APrefix, std::string& AURI) const {
  const TQvDOMElement* Top = this;
  for (const TQvDOMElement* E = this; E; E = E->ParentElement()) {
    // A declaration with an empty value also ends the search and returns true with an empty URI;
    // that is how an inner empty xmlns hides an outer default namespace. False means that nothing
    // binds the prefix.
    if (TQvDOMAttribute* A = E->OwnDeclaration(APrefix)) {
      AURI = A->GetNodeValue();
      return true;
    }
    // Top ends as the outermost element. Its remembered URI is a last resort, used when it has no
    // parent at all and the prefix asked for is its own.
    Top = E;
  }
  // The top of a detached subtree keeps the namespace it had where it stood.
  if (!Top->FParent && (Top->FFlags & detail::nfNamespaceSet) &&
      QvSameName(Top->PrefixView(), APrefix, detail::ListCollation())) {
    AURI = Top->RememberedNamespaceURI();
    return true;
  }
  AURI.clear();
  return false;
}

TQvDOMAttribute* TQvDOMElement::NamespaceDeclaration() const { return LookupNamespaceDeclaration(PrefixView()); }

std::string TQvDOMElement::GetNamespaceURI() const {
  std::string U;
  // The result can be ignored because ResolvePrefix clears U for an unbound prefix, so such an
  // element reports an empty namespace.
  ResolvePrefix(PrefixView(), U);
  return U;
}

void TQvDOMElement::SetPrefix(std::string_view APrefix) { TQvDOMNode::SetPrefix(APrefix); }

void TQvDOMElement::SetNamespaceURI(std::string_view AURI) {
  // A detached element keeps the URI as a remembered value, which SetParentNode turns into a
  // declaration where one is needed.
  if (!FParent) {
    SetRememberedNamespaceURI(std::string(AURI));
    return;
  }
  ForgetNamespaceURI();
  std::string_view P = PrefixView();
  std::string Cur;
  // Unbound and bound to nothing both leave Cur empty and are treated alike, so an empty AURI adds
  // no xmlns where no default namespace is in scope.
  ResolvePrefix(P, Cur);
  if (Cur == AURI) return;
  if (!P.empty() && AURI.empty()) return;  // a prefix cannot be unbound
  // A declaration on this element is rewritten, but one on an ancestor is left alone and hidden by
  // a new one here. Changing the ancestor's would move other elements into the new namespace.
  TQvDOMAttribute* D = OwnDeclaration(P);
  if (!D) D = AddAttribute(P.empty() ? std::string("xmlns") : "xmlns:" + std::string(P));
  D->SetNodeValue(AURI);
}

// xml:space ----------------------------------------------------------------------------
void TQvDOMElement::ApplyPreserveSpace(bool AValue) {
  // Down the subtree with a stack of its own (trees may be deeper than the machine
  // stack); an element with its own xml:space stops the walk below it.
  std::vector<TQvDOMElement*> Todo{this};
  while (!Todo.empty()) {
    // The element taken from the stack is flagged without a look at its own xml:space. For
    // children that test is made before they are pushed; for the starting element it is up to the
    // caller.
    TQvDOMElement* E = Todo.back();
    Todo.pop_back();
    if (AValue) E->FFlags |= detail::nfPreserveSpace; else E->FFlags &= static_cast<std::uint8_t>(~detail::nfPreserveSpace);
    for (TQvDOMNode* N = E->FFirstChild; N; N = N->NextSibling())
      if (N->GetNodeType() == ntElement && !static_cast<TQvDOMElement*>(N)->OwnAttribute("xml:space"))
        Todo.push_back(static_cast<TQvDOMElement*>(N));
  }
}

void TQvDOMElement::_SetPreseveSpace(bool AValue) {
  // The element's own xml:space attribute takes precedence over a value set from outside.
  if (OwnAttribute("xml:space")) return;
  ApplyPreserveSpace(AValue);
}

// Records the choice as an attribute of the element, while _SetPreseveSpace changes the flags
// alone.
void TQvDOMElement::SetPreseveSpace(bool AValue) {
  // Setting the attribute's value applies the flag to the element and its subtree.
  AttributeByName("xml:space", {soCreate, soQualifiedName})->SetNodeValue(AValue ? "preserve" : "default");
}

void TQvDOMElement::SetParentNode(TQvDOMObject* AParent) {
  const bool HadParent = FParent != nullptr;
  if (!FDestroying && HadParent && !AParent) {
    // As with attributes, the URI must be resolved before the base call cuts the element off from
    // the declarations of its ancestors.
    std::string U = GetNamespaceURI();
    if (!U.empty()) SetRememberedNamespaceURI(std::move(U));
  }
  TQvDOMNode::SetParentNode(AParent);
  if (FDestroying || !AParent) return;
  // An xml:space attribute of its own settles the flag. Otherwise the element takes over its
  // parent's flag, or DefaultPreserveCase when the parent is not an element.
  if (TQvDOMAttribute* S = FAttrCount ? OwnAttribute("xml:space") : nullptr) {
    ApplyPreserveSpace(detail::QvSameASCIIText(S->GetNodeValue(), "preserve"));
  } else {
    TQvDOMNode* P = ParentNode();
    bool Inherited = P->GetNodeType() == ntElement ? P->GetPreserveSpace() : DefaultPreserveCase;
    // An equal flag needs no walk, which spares the subtree a visit on each link.
    if (Inherited != GetPreserveSpace()) ApplyPreserveSpace(Inherited);
  }
  if (FFlags & detail::nfNamespaceSet) {
    // This has to follow the linking, because SetNamespaceURI compares with the new scope. An
    // unprefixed element from "urn:a" gets no declaration where that is already the default, and
    // an xmlns of its own elsewhere.
    std::string U = RememberedNamespaceURI();
    ForgetNamespaceURI();
    if (!U.empty()) SetNamespaceURI(U);
  }
}

// Values -------------------------------------------------------------------------------
std::string TQvDOMElement::GetNodeValue() const {
  // Joins the element's direct text and CDATA children in order. Text inside child elements is
  // left to GetText.
  std::string R;
  for (TQvDOMNode* N = FFirstChild; N; N = N->NextSibling())
    if (N->GetNodeType() == ntText || N->GetNodeType() == ntCDATA) R += N->GetNodeValue();
  return R;
}

void TQvDOMElement::SetNodeValue(std::string_view AValue) {
  // The call leaves a new, empty text node as the last child, which the cast below relies on. The
  // value is then set on that node through SetNodeValue, so it is converted to the XML form,
  // whereas SetNodeValueEx passes its argument to SetStoredValue.
  SetNodeValueEx("");
  static_cast<TQvDOMText*>(FLastChild)->SetNodeValue(AValue);
}

void TQvDOMElement::SetNodeValueEx(std::string_view AValue) {
  for (TQvDOMNode* N = FLastChild; N;) {
    // The previous sibling is fetched first, since N can no longer lead to it once it has been
    // removed.
    TQvDOMNode* Prev = N->PreviousSibling();
    if (N->GetNodeType() == ntText || N->GetNodeType() == ntComment) RemoveChild(N);
    N = Prev;
  }
  auto* T = detail::QvAddNewChild(this, new TQvDOMText, nullptr, rdpAfter);
  T->SetStoredValue(AValue);
}

std::string TQvDOMElement::GetText() const {
  // Each element's own character data, then its child elements' texts in order: a
  // depth-first walk with a stack of its own, since trees may be deeper than the
  // machine stack. Elements of derived classes answer for themselves.
  std::string R;
  std::vector<const TQvDOMElement*> Todo{this};
  while (!Todo.empty()) {
    const TQvDOMElement* E = Todo.back();
    Todo.pop_back();
    // An element of a derived class may override GetText, so its own method is called and its
    // children are not pushed; otherwise its subtree would be added twice.
    if (E != this && typeid(*E) != typeid(TQvDOMElement)) {
      R += E->GetText();
      continue;
    }
    for (TQvDOMNode* N = E->FFirstChild; N; N = N->NextSibling())
      if (detail::IsCharNode(N->GetNodeType())) R += N->GetNodeValue();
    // The children are pushed in document order and that part of the stack is then reversed, so
    // the first child is popped first. An element with text 1, a child holding 2 and then text 3
    // gives "132", because its own text comes before that of its children.
    const std::size_t First = Todo.size();
    for (TQvDOMNode* N = E->FFirstChild; N; N = N->NextSibling())
      if (N->GetNodeType() == ntElement) Todo.push_back(static_cast<const TQvDOMElement*>(N));
    std::reverse(Todo.begin() + static_cast<std::ptrdiff_t>(First), Todo.end());
  }
  return R;
}

void TQvDOMElement::NormalizeTextNodes() {
  // With fewer than two character nodes there can be no neighbouring texts to join.
  if (FCharCount < 2) return;
  for (TQvDOMNode* N = FFirstChild; N; N = N->NextSibling()) {
    if (N->GetNodeType() != ntText) continue;
    auto* T = static_cast<TQvDOMText*>(N);
    // T stays in place and takes in each following text node until another kind of node ends the
    // run: "a", "b", "c" become "abc" in the first node. The value is read before Next is removed.
    while (T->NextSibling() && T->NextSibling()->GetNodeType() == ntText) {
      auto* Next = static_cast<TQvDOMText*>(T->NextSibling());
      T->SetNodeValue(T->GetNodeValue() + Next->GetNodeValue());
      RemoveChild(Next);
    }
  }
}

Integer TQvDOMElement::GetCDATACount() const {
  Integer C = 0;
  for (TQvDOMNode* N = FFirstChild; N; N = N->NextSibling())
    if (N->GetNodeType() == ntCDATA) ++C;
  return C;
}

TQvDOMCDATA* TQvDOMElement::GetCDATA(Integer AIdx) {
  Integer I = 0;
  if (AIdx >= 0)
    for (TQvDOMNode* N = FFirstChild; N; N = N->NextSibling())
      if (N->GetNodeType() == ntCDATA && I++ == AIdx) return static_cast<TQvDOMCDATA*>(N);
  if (AIdx == I) return AddCDATA("");
  throw EListError(Format("There is no CDATA element with index %d!", AIdx));
}

Variant TQvDOMElement::GetChildElementValue(const Variant& AIdx) {
  TQvDOMElement* E = GetElements()->GetItem(AIdx);
  // A child that is not found gives a null Variant, so callers can tell it from an empty value.
  return E ? E->GetAsVariant() : Variant::MakeNull();
}

bool TQvDOMElement::GetPreserveSpace() const { return (FFlags & detail::nfPreserveSpace) != 0; }

}  // namespace qv
