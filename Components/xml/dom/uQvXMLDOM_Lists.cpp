// Document model: node lists (views of a node's children and free lists).
#include "Components/xml/dom/uQvXMLDOM.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"

#include <algorithm>
#include <cstdlib>

namespace qv {

using detail::QvSameName;

TQvDOMNodeListBase::TQvDOMNodeListBase() = default;

TQvDOMNodeListBase::TQvDOMNodeListBase(TQvDOMNode* AOwner, TKind AKind) : FKind(AKind) { FParent = AOwner; }

TQvDOMNodeListBase::~TQvDOMNodeListBase() = default;

// Each list class wraps itself in the implementation object of its own kind, so a subclass that
// skips this override would be given the plain node list wrapper.
TQvDOMObjectImpl* TQvDOMNodeListBase::CreateDOMImpl() { return new TQvDOMNodeListImpl(this); }
TQvDOMObjectImpl* TQvDOMElementList::CreateDOMImpl() { return new TQvDOMElementListImpl(this); }
TQvDOMObjectImpl* TQvDOMAttrList::CreateDOMImpl() { return new TQvDOMAttrListImpl(this); }

// All four conditions must hold: an implementation object, an owner, a cleared FAutoDestroy or a
// destruction already under way each keeps the list from being destroyed automatically.
bool TQvDOMNodeListBase::CanAutoDestroy() const { return !FDOMImpl && !FParent && FAutoDestroy && !FDestroying; }

// Null for a list without an owner. The view methods dereference the result unchecked, so each
// kind other than lkFree needs an owner node.
TQvDOMNode* TQvDOMNodeListBase::OwnerNode() const noexcept { return static_cast<TQvDOMNode*>(FParent); }

// Decides which nodes of the owner's single sibling chain belong to this view. Attributes sit in
// that chain too, so lkChildren includes them along with elements and text.
bool TQvDOMNodeListBase::Accepts(const TQvDOMNode* N) const noexcept {
  switch (FKind) {
    case lkChildren: return true;
    case lkAttributes: return N->GetNodeType() == ntAttribute;
    case lkElements: return N->GetNodeType() == ntElement;
    case lkCharNodes: return detail::IsCharNode(N->GetNodeType());
    case lkFree: return true;
  }
  return false;
}

// Attributes stand before all other children in the chain, so for lkAttributes a first child of
// another type means there are none and the search stops. Other kinds skip ahead to the first node
// they accept.
TQvDOMNode* TQvDOMNodeListBase::FirstView() const noexcept {
  TQvDOMNode* N = OwnerNode()->FirstChild();
  while (N && !Accepts(N)) N = FKind == lkAttributes ? nullptr : N->NextSibling();
  return N;
}

TQvDOMNode* TQvDOMNodeListBase::LastView() const noexcept {
  // Walking back from the last child would pass every element and text node before reaching an
  // attribute, so the owner is asked directly.
  if (FKind == lkAttributes) return static_cast<TQvDOMElement*>(OwnerNode())->LastAttribute();
  TQvDOMNode* N = OwnerNode()->LastChild();
  while (N && !Accepts(N)) N = N->PreviousSibling();
  return N;
}

// Expects a non-null node of this view. For attributes the first sibling of another type ends the
// view, as no attribute follows it.
TQvDOMNode* TQvDOMNodeListBase::NextView(TQvDOMNode* N) const noexcept {
  N = N->NextSibling();
  while (N && !Accepts(N)) N = FKind == lkAttributes ? nullptr : N->NextSibling();
  return N;
}

// Attributes need no special case here: only other attributes can precede one.
TQvDOMNode* TQvDOMNodeListBase::PrevView(TQvDOMNode* N) const noexcept {
  N = N->PreviousSibling();
  while (N && !Accepts(N)) N = N->PreviousSibling();
  return N;
}

// Views use the owner's counters instead of walking the chain. These must agree with what Accepts
// lets through, because GetItem checks its bounds against them and then follows links without null
// checks. The last three view kinds also require the owner to be an element.
Integer TQvDOMNodeListBase::Count() const {
  switch (FKind) {
    case lkFree: return static_cast<Integer>(FList.size());
    case lkChildren: return OwnerNode()->NodeCount();
    case lkAttributes: return static_cast<TQvDOMElement*>(OwnerNode())->AttributeCount();
    case lkElements: return static_cast<TQvDOMElement*>(OwnerNode())->ElementCount();
    case lkCharNodes: return static_cast<TQvDOMElement*>(OwnerNode())->CharNodeCount();
  }
  return 0;
}

TQvDOMNode* TQvDOMNodeListBase::GetItem(Integer AIdx) const {
  const Integer N = Count();
  if (AIdx < 0 || AIdx >= N) throw EListError(Format("List index out of bounds (%d)", AIdx));
  if (FKind == lkFree) return FList[static_cast<std::size_t>(AIdx)];
  // Walk from the nearest of: the first item, the last item, the item found last time.
  Integer From = 0;
  TQvDOMNode* Node = nullptr;
  // The cached position is used only if it is at least as near as both ends. With 10 items, index
  // 6 and a cache at 4, the distance 2 beats min(6, 3) = 3, so two forward steps suffice; without
  // a cache the walk takes three steps back from item 9.
  if (FCacheNode && std::abs(FCacheIndex - AIdx) <= std::min(AIdx, N - 1 - AIdx)) {
    From = FCacheIndex;
    Node = FCacheNode;
  } else if (AIdx <= N - 1 - AIdx) {
    From = 0;
    Node = FirstView();
  } else {
    From = N - 1;
    Node = LastView();
  }
  for (; From < AIdx; ++From) Node = NextView(Node);
  for (; From > AIdx; --From) Node = PrevView(Node);
  // Remembering the hit makes a loop over rising or falling indexes cost about one step per item.
  // The pair is not rechecked on use, so it holds only while the view's order stays the same.
  FCacheNode = Node;
  FCacheIndex = AIdx;
  return Node;
}

Integer TQvDOMNodeListBase::IndexOf(TQvDOMNode* ANode) const {
  if (!ANode) return -1;
  if (FKind == lkFree) {
    auto It = std::find(FList.begin(), FList.end(), ANode);
    return It == FList.end() ? -1 : static_cast<Integer>(It - FList.begin());
  }
  // The parent and type checks reject foreign nodes without a walk, and they ensure that the loop
  // below meets ANode, so the number of steps is its index.
  if (ANode->GetParentObject() != FParent || !Accepts(ANode)) return -1;
  Integer I = 0;
  for (TQvDOMNode* N = FirstView(); N && N != ANode; N = NextView(N)) ++I;
  return I;
}

bool TQvDOMNodeListBase::ContainsNode(TQvDOMNode* ANode) const {
  // For a view, parent and type settle membership without walking the siblings; a free list has to
  // be searched.
  if (FKind != lkFree) return ANode && ANode->GetParentObject() == FParent && Accepts(ANode);
  return IndexOf(ANode) >= 0;
}

// Out-of-range positions are clamped rather than refused: in a list of 4, index -3 inserts at the
// front and 9 appends. Only FList changes, which views do not read.
void TQvDOMNodeListBase::Insert(Integer AIndex, TQvDOMNode* ANode) {
  FList.insert(FList.begin() + std::clamp<Integer>(AIndex, 0, static_cast<Integer>(FList.size())), ANode);
}

TQvDOMNode* TQvDOMNodeListBase::Add(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos) {
  // A view has no storage of its own, so adding to it changes the owner's children.
  if (FKind != lkFree) return OwnerNode()->AddChild(ANode, ARefNode, APos);
  switch (APos) {
    case rdpFirst: Insert(0, ANode); break;
    case rdpLast: FList.push_back(ANode); break;
    case rdpBefore:
    case rdpAfter: {
      // With B as reference in A, B, C, the index is 1: rdpBefore inserts at 1 and rdpAfter at 2.
      // A null or unknown reference gives -1, which turns "before" into the front and "after" into
      // the end.
      Integer I = ARefNode ? IndexOf(ARefNode) : -1;
      if (I < 0) {
        if (APos == rdpBefore) Insert(0, ANode); else FList.push_back(ANode);
      } else {
        Insert(APos == rdpBefore ? I : I + 1, ANode);
      }
      break;
    }
  }
  return ANode;
}

// Without a reference node, every position but rdpFirst means the end, including rdpBefore.
TQvDOMNode* TQvDOMNodeListBase::Add(TQvDOMNode* ANode, TQvDOMPosition APos) {
  return Add(ANode, nullptr, APos == rdpFirst ? rdpFirst : rdpLast);
}

TQvDOMNode* TQvDOMNodeListBase::Add(TQvDOMNode* ANode, TQvDOMPosition APos, TQvDOMNode* ARefNode) {
  Assert(ARefNode != nullptr, "A reference node is required!");
  return Add(ANode, ARefNode, APos == rdpBefore ? rdpBefore : rdpAfter);
}

// Returns null if the node is not in the list. A view detaches it from the owner; a free list
// drops just its first entry for the node and leaves the node's parent alone.
TQvDOMNode* TQvDOMNodeListBase::Delete(TQvDOMNode* ANode) {
  if (!ContainsNode(ANode)) return nullptr;
  if (FKind != lkFree) return OwnerNode()->DetachChild(ANode);
  FList.erase(std::find(FList.begin(), FList.end(), ANode));
  return ANode;
}

// On a view this removes the matching children from the owner, last one first. LastView is asked
// afresh each round because the links of a removed node can no longer be followed.
void TQvDOMNodeListBase::Clear() {
  if (FKind == lkFree) {
    FList.clear();
    return;
  }
  while (TQvDOMNode* N = LastView()) OwnerNode()->RemoveChild(N);
}

TQvDOMNode* TQvDOMNodeListBase::First() const {
  // This check must come first, since front() on an empty vector is undefined.
  if (Count() == 0) throw EQvDomNotFound("Failed to get the first node!\nThe list contains no nodes.");
  return FKind == lkFree ? FList.front() : FirstView();
}

TQvDOMNode* TQvDOMNodeListBase::Last() const {
  // The same text as First: kept as the system words it.
  if (Count() == 0) throw EQvDomNotFound("Failed to get the first node!\nThe list contains no nodes.");
  return FKind == lkFree ? FList.back() : LastView();
}

// A reference that is null or not in the list yields the first node, so a loop can start with
// null; after the last node the result is null. In a free list holding a node twice, the search
// continues from its first occurrence.
TQvDOMNode* TQvDOMNodeListBase::Next(TQvDOMNode* ARefNode) const {
  if (Count() == 0) return nullptr;
  if (FKind != lkFree) return ContainsNode(ARefNode) ? NextView(ARefNode) : FirstView();
  Integer I = IndexOf(ARefNode);
  if (I < 0) return FList.front();
  return static_cast<std::size_t>(I + 1) < FList.size() ? FList[static_cast<std::size_t>(I + 1)] : nullptr;
}

// Unlike Next, an unknown or null reference raises an error instead of restarting at an end.
TQvDOMNode* TQvDOMNodeListBase::Previous(TQvDOMNode* ARefNode) const {
  if (!ContainsNode(ARefNode)) throw EListError("The specified referencenode is not part of this list!");
  if (FKind != lkFree) return PrevView(ARefNode);
  Integer I = IndexOf(ARefNode);
  return I > 0 ? FList[static_cast<std::size_t>(I - 1)] : nullptr;
}

TQvDOMNode* TQvDOMNodeListBase::Find(std::string_view ANodeName, TQvDOMSelectOptions AOptions) const {
  if (AOptions.Contains(soCaseSensitive) && AOptions.Contains(soCaseInsensitive))
    throw Exception("It is not possible to specify both soCaseSensitive and soCaseInsensitive!");
  if (AOptions.Contains(soCreate)) throw Exception("It is not possible to specify soCreate!");
  bool Local;
  // soLocalName wins if both name options are given. A node named "x:item" matches "item" by local
  // name but needs "x:item" by qualified name.
  if (AOptions.Contains(soLocalName)) Local = true;
  else if (AOptions.Contains(soQualifiedName)) Local = false;
  else Local = DefaultSelectMatchOption == soLocalName;  // a list belongs to no document
  TQvXPathCollationClass CS;
  if (AOptions.Contains(soCaseSensitive)) CS = TQvXPathCollationCodepoint::ClassType();
  else if (AOptions.Contains(soCaseInsensitive)) CS = TQvXPathCollationASCIICI::ClassType();
  else CS = detail::ListCollation();
  auto Match = [&](TQvDOMNode* N) {
    return QvSameName(Local ? N->LocalNameView() : std::string_view(N->GetQualifiedName()), ANodeName, CS);
  };
  if (FKind == lkFree) {
    // Both branches search from the end, so among nodes with the same name the last one is
    // returned.
    for (auto It = FList.rbegin(); It != FList.rend(); ++It)
      if (Match(*It)) return *It;
  } else {
    for (TQvDOMNode* N = LastView(); N; N = PrevView(N))
      if (Match(N)) return N;
  }
  if (AOptions.Contains(soRaise)) throw EQvDomNotFound(Format("There is no node for the given name \"%s\".", ANodeName));
  return nullptr;
}

// An empty namespace matches nodes of any namespace. As in the other Find, the last match wins,
// but a miss always returns null.
TQvDOMNode* TQvDOMNodeListBase::Find(std::string_view ANamespaceURI, std::string_view ALocalName) const {
  const TQvXPathCollationClass CS = detail::ListCollation();
  auto Match = [&](TQvDOMNode* N) {
    return QvSameName(N->LocalNameView(), ALocalName, CS) &&
           (ANamespaceURI.empty() || QvSameName(N->GetNamespaceURI(), ANamespaceURI, CS));
  };
  if (FKind == lkFree) {
    for (auto It = FList.rbegin(); It != FList.rend(); ++It)
      if (Match(*It)) return *It;
    return nullptr;
  }
  for (TQvDOMNode* N = LastView(); N; N = PrevView(N))
    if (Match(N)) return N;
  return nullptr;
}

// A missing name returns null unless soRaise is set, in which case Find throws before anything is
// deleted.
TQvDOMNode* TQvDOMNodeListBase::Delete(std::string_view ANodeName, TQvDOMSelectOptions AOptions) {
  TQvDOMNode* N = Find(ANodeName, AOptions);
  return N ? Delete(N) : nullptr;
}

TQvDOMNode* TQvDOMNodeListBase::Delete(std::string_view ANamespaceURI, std::string_view ALocalName) {
  TQvDOMNode* N = Find(ANamespaceURI, ALocalName);
  return N ? Delete(N) : nullptr;
}

// A view steps along sibling links, so the current node must still be linked when this runs.
// Stepping past the end is not allowed, as NextView would dereference null.
TQvDOMNodeListBase::iterator& TQvDOMNodeListBase::iterator::operator++() {
  if (FList->FKind == lkFree) {
    ++FIndex;
    FNode = FIndex < FList->FList.size() ? FList->FList[FIndex] : nullptr;
  } else {
    FNode = FList->NextView(FNode);
  }
  return *this;
}

TQvDOMNodeListBase::iterator TQvDOMNodeListBase::begin() const {
  if (FKind == lkFree) return {this, FList.empty() ? nullptr : FList.front(), 0};
  return {this, FirstView(), 0};
}

TQvDOMNodeListBase::iterator TQvDOMNodeListBase::end() const {
  // A free list ends at index size with a null node, the very state operator++ leaves after the
  // last item; views leave the index at 0 throughout.
  return {this, nullptr, FKind == lkFree ? FList.size() : 0};
}

// ---------------------------------------------------------------------------
// Element and attribute lists
// ---------------------------------------------------------------------------
TQvDOMElement* TQvDOMElementList::GetElement(Integer AIdx) const { return static_cast<TQvDOMElement*>(GetItem(AIdx)); }

// The owner's document decides what happens to a missing name; a list without an owner asks for
// its own document, and the global default applies if there is none.
TQvDOMElement* TQvDOMElementList::GetItem(const Variant& AIdx) {
  TQvDOMNode* Owner = OwnerNode();
  TQvDOMDocument* D = Owner ? Owner->GetDOMDocument() : GetDOMDocument();
  return GetItemEx(AIdx, D ? D->GetSelectCheckOption() : DefaultSelectCheckOption);
}

TQvDOMElement* TQvDOMElementList::GetItemEx(const Variant& AIdx, TQvDOMSelectCheckOption ACheckOption) {
  switch (AIdx.VType()) {
    case varSmallint: case varInteger: case varShortInt: case varByte: case varWord:
    case varLongWord: case varInt64: case varUInt64:
      // A numeric index ignores ACheckOption: out of range it raises an error even where a missing
      // name would give null.
      return static_cast<TQvDOMElement*>(TQvDOMNodeListBase::GetItem(AIdx.AsInteger()));
    case varString: case varUString: case varOleStr: break;
    default: throw EListError("Invalid idx value");
  }
  const std::string Name = AIdx.AsString();
  TQvDOMNode* Owner = OwnerNode();
  auto* OwnerElement = Owner && Owner->GetNodeType() == ntElement ? static_cast<TQvDOMElement*>(Owner) : nullptr;
  TQvDOMDocument* D = Owner ? Owner->GetDOMDocument() : nullptr;
  const bool CS = D ? D->GetCaseSensitive() : DefaultXPathCollation != TQvXPathCollationASCIICI::ClassType();
  // Exactly one case option is set, because Find refuses both together.
  TQvDOMSelectOptions Options{CS ? soCaseSensitive : soCaseInsensitive};
  if (ACheckOption == coCreate) Options.Include(soCreate);
  if (ACheckOption == coRaise) Options.Include(soRaise);
  // A colon marks a prefixed name, so "a:b" is compared in full while "b" matches whatever the
  // prefix.
  Options.Include(Name.find(':') != std::string::npos ? soQualifiedName : soLocalName);
  TQvDOMElement* R = nullptr;
  if (Name == ".") {
    R = OwnerElement;
  } else if (Name.find('/') != std::string::npos || ACheckOption == coCreate) {
    // Paths and creation go through the owner element, as Find compares single names and rejects
    // soCreate. Without an element as owner nothing is created and the result stays null.
    if (OwnerElement) R = OwnerElement->SelectSingleElement(Name, Options);
  } else {
    // With coRaise a miss throws EQvDomNotFound inside Find, so the EListError below serves the
    // other branches, such as "." on a list whose owner is not an element.
    R = static_cast<TQvDOMElement*>(Find(Name, Options));
  }
  if (!R && ACheckOption == coRaise) throw EListError(Format("There is no childelement with the name %s!", Name));
  return R;
}

TQvDOMAttribute* TQvDOMAttrList::GetAttribute(Integer AIdx) const { return static_cast<TQvDOMAttribute*>(GetItem(AIdx)); }

// Looks for a declaration by its value, the namespace URI, not by its prefix. It walks forward, so
// the first matching declaration wins, unlike the Find methods.
TQvDOMAttribute* TQvDOMAttrList::FindNamespace(std::string_view ANamespaceURI) const {
  const TQvXPathCollationClass CS = detail::ListCollation();
  for (TQvDOMNode* N : *this) {
    auto* A = static_cast<TQvDOMAttribute*>(N);
    if (A->IsNamespace() && QvSameName(A->GetNodeValue(), ANamespaceURI, CS)) return A;
  }
  return nullptr;
}

}  // namespace qv
