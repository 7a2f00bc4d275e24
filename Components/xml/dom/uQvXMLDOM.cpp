// Document model: defaults, names, the model/interface pairing, the node base and the
// document's tree part.
#include "Components/xml/dom/uQvXMLDOM.h"

#include "Components/xml/dom/uQvXMLDOM_Impl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace qv {

const std::array<const char*, 13> QvDOMNodeTypes = {
    "Unknown", "Element", "Attribute", "Text", "CDATA", "EntityRef", "Entity",
    "ProcessingInstruction", "Comment", "Document", "DocumentType", "DocumentFragment", "Notation"};

TQvDOMSelectMatchOption DefaultSelectMatchOption = soQualifiedName;
bool DefaultPreserveCase = false;
TQvDOMSelectCheckOption DefaultSelectCheckOption = coRaise;
TQvXPathCollationClass DefaultXPathCollation = TQvXPathCollationASCIICI::ClassType();

// ---------------------------------------------------------------------------
// Node memory
// ---------------------------------------------------------------------------
// The suite's node pool (Platform/rtl/detail/NodePool.h); bench/BenchDOM.cpp: it saves
// the allocator's per-block header and most of its time on trees of a million nodes.
void* detail::QvDOMAlloc(std::size_t ASize) { return QvPoolAlloc(ASize); }

void detail::QvDOMFree(void* APtr, std::size_t ASize) noexcept { QvPoolFree(APtr, ASize); }

// ---------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------
namespace detail {

TQvDOMName* TQvDOMName::Make(std::string_view AQualifiedName) {
  auto* N = new TQvDOMName;
  N->QualifiedName.assign(AQualifiedName);
  auto P = AQualifiedName.find(':');
  N->Colon = P == std::string_view::npos ? npos32 : static_cast<std::uint32_t>(P);
  return N;
}

void TQvDOMStoredText::Assign(std::string_view AValue) {
  char* D = nullptr;
  if (!AValue.empty()) {
    if (AValue.size() > 0xFFFFFFFFu) throw EQvDomStringSize("The value is too long!");
    D = new char[AValue.size()];
    std::memcpy(D, AValue.data(), AValue.size());
  }
  if (FOwned) delete[] FData;
  FData = D;
  FSize = static_cast<std::uint32_t>(AValue.size());
  FOwned = D != nullptr;
}

void TQvDOMStoredText::Own() {
  if (!FOwned && FData) Assign(View());
}

std::string_view TQvDOMTextArena::CopyToNewChunk(std::string_view AValue) {
  constexpr std::size_t MaxChunk = 64 * 1024;
  if (AValue.empty()) return {};
  if (AValue.size() > FNextChunk / 4) {
    // A large value gets a chunk of its own; the current one stays in use.
    FChunks.emplace_back(new char[AValue.size()]);
    char* D = FChunks.back().get();
    std::memcpy(D, AValue.data(), AValue.size());
    return {D, AValue.size()};
  }
  // Chunks grow from small, so that a small document does not hold 64 KiB.
  FChunks.emplace_back(new char[FNextChunk]);
  FCur = FChunks.back().get();
  FEnd = FCur + FNextChunk;
  FNextChunk = std::min(FNextChunk * 2, MaxChunk);
  char* D = FCur;
  std::memcpy(D, AValue.data(), AValue.size());
  FCur += AValue.size();
  return {D, AValue.size()};
}

void TQvDOMTextArena::Reset() noexcept {
  FChunks.clear();
  FCur = FEnd = nullptr;
  FNextChunk = MinChunk;
}

TQvDOMNameTable::~TQvDOMNameTable() {
  for (auto& [Key, Name] : FNames) Name->Release();
}

TQvDOMName* TQvDOMNameTable::Intern(std::string_view AQualifiedName) {
  auto It = FNames.find(AQualifiedName);
  if (It != FNames.end()) return It->second;
  TQvDOMName* N = TQvDOMName::Make(AQualifiedName);
  N->AddRef();  // the table's reference
  FNames.emplace(std::string_view(N->QualifiedName), N);
  return N;
}

}  // namespace detail

namespace {
const std::string EmptyString;
const TQvDOMParseError NoParseEvent;

// Names every node kind starts with; shared by all documents and never freed.
detail::TQvDOMName* StaticName(std::string_view AName) {
  detail::TQvDOMName* N = detail::TQvDOMName::Make(AName);
  N->Static = true;
  return N;
}
detail::TQvDOMName* EmptyName() { static detail::TQvDOMName* N = StaticName(""); return N; }
}  // namespace

detail::TQvDOMName* detail::QvDOMKindName(TQvDOMNodeType AType) {
  static detail::TQvDOMName* Text = StaticName("#text");
  static detail::TQvDOMName* Comment = StaticName("#comment");
  static detail::TQvDOMName* CData = StaticName("#cdata-section");
  switch (AType) {
    case ntComment: return Comment;
    case ntCDATA: return CData;
    default: return Text;
  }
}

detail::TQvDOMName* detail::QvDOMName(TQvDOMDocument* ADocument, std::string_view AName) {
  return ADocument ? ADocument->NameTable().Intern(AName) : TQvDOMName::Make(AName);
}

namespace {

// Pre-order walk of the subtree below ARoot (ARoot excluded), without recursion.
template <class F>
void ForEachDescendant(TQvDOMNode* ARoot, F&& AFunc) {
  TQvDOMNode* N = ARoot->FirstChild();
  while (N) {
    AFunc(N);
    if (N->FirstChild()) { N = N->FirstChild(); continue; }
    while (N != ARoot && !N->NextSibling()) N = N->ParentNode();
    if (N == ARoot) break;
    N = N->NextSibling();
  }
}
}  // namespace

// ---------------------------------------------------------------------------
// TQvDOMObject
// ---------------------------------------------------------------------------
TQvDOMObject::~TQvDOMObject() {
  // Only an interface object without references can be left here (Free refuses
  // otherwise); it dies with its model.
  if (TQvDOMObjectImpl* I = std::exchange(FDOMImpl, nullptr)) {
    I->FDOMObject = nullptr;
    if (I->GetRefCount() == 0) delete I;
  }
}

void TQvDOMObject::EnsureDOMImpl() {
  if (!FDOMImpl) SetDOMImpl(CreateDOMImpl());
}

HRESULT TQvDOMObject::QueryInterface(const TGUID& IID, void** Obj) {
  EnsureDOMImpl();
  TQvDOMObjectImpl* I = FDOMImpl;
  HRESULT R = I->QueryInterface(IID, Obj);
  if (R != S_OK && I->GetRefCount() == 0) {
    // Nothing refers to the new interface object: drop it again, so that it does
    // not keep the node from being freed with its parent.
    SetDOMImpl(nullptr);
    I->FDOMObject = nullptr;
    delete I;
  }
  return R;
}

int TQvDOMObject::_AddRef() {
  EnsureDOMImpl();
  return FDOMImpl->_AddRef();
}

int TQvDOMObject::_Release() {
  if (!FDOMImpl)
    throw Exception("DOM Objects do not support interfaces. All interface requests should be handled by the DOMIMpl object.");
  return FDOMImpl->_Release();
}

bool TQvDOMObject::CanAutoDestroy() const {
  if (FParent && !FParent->FDestroying) return false;
  return FAutoDestroy && !FDestroying;
}

TQvXPathCollationClass TQvDOMObject::GetCollation() const {
  return FDOMDocument && FDOMDocument != this ? FDOMDocument->GetCollation() : DefaultXPathCollation;
}

bool TQvDOMObject::GetCaseSensitive() const { return GetCollation() != TQvXPathCollationASCIICI::ClassType(); }

TQvDOMSelectMatchOption TQvDOMObject::GetSelectMatchOption() const {
  return FDOMDocument && FDOMDocument != this ? FDOMDocument->GetSelectMatchOption() : DefaultSelectMatchOption;
}

void TQvDOMObject::SetDOMImpl(TQvDOMObjectImpl* AImpl) { FDOMImpl = AImpl; }

void TQvDOMObject::SetDOMDocument(TQvDOMDocument* ADocument) { FDOMDocument = ADocument; }

void TQvDOMObject::SetParentNode(TQvDOMObject* AParent) {
  FParent = AParent;
  if (FDestroying) return;
  if (AParent) FAutoDestroy = false;  // the parent owns it now
  TQvDOMDocument* D = AParent ? AParent->FDOMDocument : nullptr;
  if (D != FDOMDocument) SetDOMDocument(D);
  if (FDOMImpl) {
    if (AParent) AParent->EnsureDOMImpl();
    FDOMImpl->SetParentImpl(AParent ? AParent->FDOMImpl : nullptr);
  }
}

void TQvDOMObject::CheckNotReferenced() {
  if (!FDOMImpl) return;
  // References of the children's interface objects to ours go away when the children
  // are detached below; only references from outside refuse the free.
  int Outside = FDOMImpl->GetRefCount();
  if (auto* N = dynamic_cast<TQvDOMNode*>(this))
    for (TQvDOMNode* C = N->FirstChild(); C; C = C->NextSibling())
      if (C->FDOMImpl) --Outside;
  if (Outside > 0) throw Exception(Format("An instance of %s is destroyed while it's refcount is not 0!", ClassName()));
}

void TQvDOMObject::BeforeDestruction() {
  CheckNotReferenced();
  FDestroying = true;
}

// ---------------------------------------------------------------------------
// TQvDOMObjectImpl
// ---------------------------------------------------------------------------
TQvDOMObjectImpl::TQvDOMObjectImpl(TQvDOMObject* AModel) : FDOMObject(AModel) {
  SetAutoDestroy(false);
  if (TQvDOMObject* P = AModel->GetParentObject()) {
    P->EnsureDOMImpl();
    FParent = P->GetDOMImpl();
  }
}

TQvDOMObjectImpl::~TQvDOMObjectImpl() {
  if (FDOMObject) FDOMObject->SetDOMImpl(nullptr);
}

void TQvDOMObjectImpl::SetParentImpl(TQvDOMObjectImpl* AParent) { FParent = AParent; }

int TQvDOMObjectImpl::_Release() {
  int N = TQvObject::_Release();
  if (N == 0) {
    TQvDOMObject* M = std::exchange(FDOMObject, nullptr);
    if (M) {
      M->SetDOMImpl(nullptr);
      if (M->CanAutoDestroy()) M->Free();
    }
    delete this;  // releases the parent's interface object last
  }
  return N;
}

TQvDOMNode* TQvDOMObjectImpl::Node(IInterface* AIntf) {
  if (!AIntf) return nullptr;
  auto* I = dynamic_cast<TQvDOMObjectImpl*>(AIntf);
  auto* N = I ? dynamic_cast<TQvDOMNode*>(I->FDOMObject) : nullptr;
  if (!N) throw EInvalidCast("Invalid class typecast");
  return N;
}

// ---------------------------------------------------------------------------
// TQvDOMNode
// ---------------------------------------------------------------------------
TQvDOMNode::TQvDOMNode() : FName(EmptyName()) { FName->AddRef(); }

TQvDOMNode::~TQvDOMNode() {
  // A node destroyed without Free (on the stack, by delete) still leaves its parent
  // and frees its children.
  if (TQvDOMNode* P = ParentNode()) {
    P->UnlinkChild(this);
    FParent = nullptr;
  }
  if (FFirstChild) {
    FDestroying = true;
    try {
      TQvDOMNode::Clear();
    } catch (...) {  // a destructor never throws; children left here are lost
    }
  }
  if (FExtra) {
    FreeObj(FExtra->ChildNodes);
    FreeObj(FExtra->Attributes);
    FreeObj(FExtra->Elements);
    FreeObj(FExtra->CharNodes);
    FreeObj(FExtra->Namespaces);
    delete FExtra;
  }
  if (!(FFlags & detail::nfNameUncounted)) FName->Release();
}

detail::TQvDOMNodeExtra& TQvDOMNode::Extra() {
  if (!FExtra) FExtra = new detail::TQvDOMNodeExtra;
  return *FExtra;
}

const std::string& TQvDOMNode::RememberedNamespaceURI() const {
  return FExtra ? FExtra->NamespaceURI : EmptyString;
}

void TQvDOMNode::SetRememberedNamespaceURI(std::string AURI) {
  FFlags |= detail::nfNamespaceSet;
  if (!AURI.empty() || FExtra) Extra().NamespaceURI = std::move(AURI);
}

void TQvDOMNode::ForgetNamespaceURI() {
  FFlags &= static_cast<std::uint8_t>(~detail::nfNamespaceSet);
  if (FExtra) FExtra->NamespaceURI.clear();
}

TQvDOMObjectImpl* TQvDOMNode::CreateDOMImpl() { return new TQvDOMNodeImpl(this); }

void TQvDOMNode::BeforeDestruction() {
  TQvDOMObject::BeforeDestruction();  // refuses while referenced from outside
  Clear();
  if (TQvDOMNode* P = ParentNode()) P->RemoveChild(this);
}

bool TQvDOMNode::CanAutoDestroy() const {
  if (FDOMImpl) return false;
  return TQvDOMObject::CanAutoDestroy();
}

std::string TQvDOMNode::GetLocalName() const { return std::string(FName->LocalName()); }
std::string TQvDOMNode::GetPrefix() const { return std::string(FName->Prefix()); }

void TQvDOMNode::SetNameRecord(detail::TQvDOMName* AName) {
  AName->AddRef();
  if (FFlags & detail::nfNameUncounted) FFlags &= static_cast<std::uint8_t>(~detail::nfNameUncounted);
  else FName->Release();
  FName = AName;
}

void TQvDOMNode::SetQualifiedName(std::string_view AName) {
  if (AName == FName->QualifiedName) return;
  SetNameRecord(detail::QvDOMName(FDOMDocument, AName));
  SetPrefix(FName->Prefix());
}

void TQvDOMNode::SetPrefix(std::string_view APrefix) {
  if (APrefix == FName->Prefix()) return;
  std::string Q(APrefix);
  if (!Q.empty()) Q += ':';
  Q += FName->LocalName();
  SetNameRecord(detail::QvDOMName(FDOMDocument, Q));
}

std::string TQvDOMNode::GetNamespaceURI() const {
  if (TQvDOMNode* P = ParentNode()) return P->GetNamespaceURI();
  return RememberedNamespaceURI();
}

bool TQvDOMNode::GetPreserveSpace() const {
  if (TQvDOMNode* P = ParentNode()) return P->GetPreserveSpace();
  return DefaultPreserveCase;
}

std::string TQvDOMNode::GetNodeValue() const { return {}; }
std::string TQvDOMNode::GetText() const { return {}; }

void TQvDOMNode::SetNodeValue(std::string_view) {
  throw EQvDomNotSupported("The SetNodeValue is not supported by the TQvDomNode");
}

void TQvDOMNode::SetInnerXML(std::string_view) {
  throw EQvDomNotSupported("The SetInnerXML is not supported by the TQvDomNode");
}

void TQvDOMNode::NormalizeTextNodes() {}

void TQvDOMNode::RefreshNamespaces() {}

bool TQvDOMNode::HasAttributes() const { return false; }


void TQvDOMNode::SetDOMDocument(TQvDOMDocument* ADocument) {
  auto Move = [ADocument](TQvDOMNode* N) {
    if (N->FDOMDocument != ADocument) {
      if (N->FFlags & detail::nfNameUncounted) {
        N->FName->AddRef();  // the old document's table no longer vouches for it
        N->FFlags &= static_cast<std::uint8_t>(~detail::nfNameUncounted);
      }
      if (N->FFlags & detail::nfValueShared) {  // nor does its text arena
        if (N->FNodeType == ntAttribute) static_cast<TQvDOMAttribute*>(N)->FNodeValue.Own();
        else static_cast<TQvDOMCharacterData*>(N)->FNodeValue.Own();
        N->FFlags &= static_cast<std::uint8_t>(~detail::nfValueShared);
      }
    }
    N->FDOMDocument = ADocument;
  };
  Move(this);
  ForEachDescendant(this, Move);
}

void TQvDOMNode::SetParentNode(TQvDOMObject* AParent) { TQvDOMObject::SetParentNode(AParent); }

void TQvDOMNode::ChildrenChanged() {
  if (!FExtra) return;
  for (TQvDOMNodeListBase* L : {static_cast<TQvDOMNodeListBase*>(FExtra->ChildNodes),
                                static_cast<TQvDOMNodeListBase*>(FExtra->Attributes),
                                static_cast<TQvDOMNodeListBase*>(FExtra->Elements),
                                static_cast<TQvDOMNodeListBase*>(FExtra->CharNodes)})
    if (L) L->Invalidate();
}

void TQvDOMNode::LinkChild(TQvDOMNode* ANode, TQvDOMNode* ABefore) {
  ANode->FNextSibling = ABefore;
  ANode->FPrevSibling = ABefore ? ABefore->FPrevSibling : FLastChild;
  if (ANode->FPrevSibling) ANode->FPrevSibling->FNextSibling = ANode; else FFirstChild = ANode;
  if (ABefore) ABefore->FPrevSibling = ANode; else FLastChild = ANode;
  ++FCount;
  ChildLinked(ANode);
  ChildrenChanged();
}

void TQvDOMNode::UnlinkChild(TQvDOMNode* ANode) {
  if (ANode->FPrevSibling) ANode->FPrevSibling->FNextSibling = ANode->FNextSibling; else FFirstChild = ANode->FNextSibling;
  if (ANode->FNextSibling) ANode->FNextSibling->FPrevSibling = ANode->FPrevSibling; else FLastChild = ANode->FPrevSibling;
  ANode->FNextSibling = ANode->FPrevSibling = nullptr;
  --FCount;
  ChildUnlinked(ANode);
  ChildrenChanged();
}

TQvDOMNode* TQvDOMNode::AddChild(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos) {
  if (!ANode) throw EArgumentNilException("A node is required!");
  if (ANode->FNodeType == ntDocument) throw EQvDomHierarchyRequest("A document cannot be a child node!");
  // Only a node with children can be an ancestor of this one (loaders add leaves).
  if (ANode == this) throw EQvDomHierarchyRequest("A node cannot be added below itself!");
  if (ANode->FFirstChild)
    for (TQvDOMObject* A = FParent; A; A = A->GetParentObject())
      if (A == ANode) throw EQvDomHierarchyRequest("A node cannot be added below itself!");
  if (ARefNode == ANode) ARefNode = nullptr;
  // Moving a node: take it from its old parent first (not freed, it goes on here).
  if (TQvDOMNode* Old = ANode->ParentNode()) {
    IRef<TQvDOMObjectImpl> Keep(Old->FDOMImpl);
    Old->DetachChild(ANode);
  }
  const bool Attr = ANode->FNodeType == ntAttribute;
  // Attributes stand together before the other children; find the end of that run.
  TQvDOMNode* AfterAttrs = FFirstChild;
  while (AfterAttrs && AfterAttrs->FNodeType == ntAttribute) AfterAttrs = AfterAttrs->FNextSibling;
  const bool RefHere = ARefNode && ARefNode->FParent == this;
  TQvDOMNode* Before = nullptr;
  switch (APos) {
    case rdpFirst: Before = FFirstChild; break;
    case rdpLast: Before = nullptr; break;
    case rdpBefore: Before = RefHere ? ARefNode : FFirstChild; break;
    case rdpAfter: Before = RefHere ? ARefNode->FNextSibling : nullptr; break;
  }
  if (Attr) {
    // Keep the attribute inside the run: an insertion point past it goes to its end.
    bool InRun = false;
    for (TQvDOMNode* N = FFirstChild; N != AfterAttrs; N = N->FNextSibling)
      if (N == Before) { InRun = true; break; }
    if (!InRun && Before != AfterAttrs) Before = AfterAttrs;
  } else {
    // Other children never go in front of an attribute.
    for (TQvDOMNode* N = FFirstChild; N != AfterAttrs; N = N->FNextSibling)
      if (N == Before) { Before = AfterAttrs; break; }
  }
  LinkChild(ANode, Before);
  ANode->SetParentNode(this);
  return ANode;
}

TQvDOMNode* TQvDOMNode::CreateNode(TQvDOMNodeClass ANodeClass) {
  if (!ANodeClass) return nullptr;
  if (ANodeClass->HasFactory()) {
    TObject* O = ANodeClass->Create();
    if (auto* N = dynamic_cast<TQvDOMNode*>(O)) return N;
    FreeObj(O);
    return nullptr;
  }
  if (ANodeClass == ClassOf<TQvDOMElement>()) return new TQvDOMElement;
  if (ANodeClass == ClassOf<TQvDOMAttribute>()) return new TQvDOMAttribute;
  if (ANodeClass == ClassOf<TQvDOMText>()) return new TQvDOMText;
  if (ANodeClass == ClassOf<TQvDOMCDATA>()) return new TQvDOMCDATA;
  if (ANodeClass == ClassOf<TQvDOMComment>()) return new TQvDOMComment;
  if (ANodeClass == ClassOf<TQvDOMCharacterData>()) return new TQvDOMCharacterData;
  if (ANodeClass == ClassOf<TQvDOMProcessingInstruction>()) return new TQvDOMProcessingInstruction;
  if (ANodeClass == ClassOf<TQvDOMNode>()) return new TQvDOMNode;
  return nullptr;
}

TQvDOMNode* TQvDOMNode::AddChild(TQvDOMNodeClass ANodeClass, TQvDOMNode* ARefNode, TQvDOMPosition APos) {
  TQvDOMNode* N = CreateNode(ANodeClass);
  if (!N) throw EInvalidCast("Invalid class typecast");
  return detail::QvAddNewChild(this, N, ARefNode, APos);
}

TQvDOMNode* TQvDOMNode::AppendChild(TQvDOMNode* ANewChild) { return AddChild(ANewChild, nullptr, rdpLast); }

TQvDOMNode* TQvDOMNode::InsertBefore(TQvDOMNode* ANewChild, TQvDOMNode* ARefChild) {
  return AddChild(ANewChild, ARefChild, rdpBefore);
}

TQvDOMNode* TQvDOMNode::DetachChild(TQvDOMNode* AChildNode) {
  if (!AChildNode) return nullptr;
  Assert(AChildNode->FParent == this, "The specified ChildNode is not a child of this element!");
  UnlinkChild(AChildNode);
  AChildNode->SetParentNode(nullptr);
  return AChildNode;
}

void TQvDOMNode::RemoveChild(TQvDOMNode* AChildNode) {
  if (!AChildNode) return;
  Assert(AChildNode->FParent == this, "The specified ChildNode is not a child of this element!");
  // Detaching a held child may release the last reference to us: stay alive until done.
  IRef<TQvDOMObjectImpl> Keep(FDOMImpl);
  const bool Held = AChildNode->FDOMImpl != nullptr;
  UnlinkChild(AChildNode);
  AChildNode->SetParentNode(nullptr);
  if (Held) {
    AChildNode->FAutoDestroy = true;  // its last interface reference frees it
  } else if (!AChildNode->FDestroying) {
    AChildNode->Free();
  }
}

// A loaded leaf whose destructors would do nothing (no lists, no counted name, no
// value of its own) goes straight back to the pool: the teardown of a large document
// is mostly these. False when it needs its destructor.
inline bool TQvDOMNode::FreeTrivialLeaf(TQvDOMNode* N) {
  if (N->FExtra || N->FDOMImpl || !((N->FFlags & detail::nfNameUncounted) || N->FName->Static)) return false;
  switch (N->FNodeType) {
    case ntElement: detail::QvDOMFreeInline<sizeof(TQvDOMElement)>(N); return true;
    case ntAttribute:
      if (static_cast<TQvDOMAttribute*>(N)->FNodeValue.Owned()) return false;
      detail::QvDOMFreeInline<sizeof(TQvDOMAttribute)>(N);
      return true;
    case ntText:
    case ntCDATA:
      static_assert(sizeof(TQvDOMText) == sizeof(TQvDOMCDATA));
      if (static_cast<TQvDOMCharacterData*>(N)->FNodeValue.Owned()) return false;
      detail::QvDOMFreeInline<sizeof(TQvDOMText)>(N);
      return true;
    default: return false;
  }
}

void TQvDOMNode::Clear() {
  if (!FDestroying) {
    IRef<TQvDOMObjectImpl> Keep(FDOMImpl);
    while (TQvDOMNode* C = FLastChild) RemoveChild(C);
    return;
  }
  // Freeing: go bottom-up without recursion, so that a deep tree cannot exhaust the
  // stack. Each node is freed once it has no children left (its own Free then finds
  // nothing to clear); a held node, and with it the chain above it, is detached instead.
  // Last child first: the pool's free lists hand blocks out last-in first-out, so the
  // next load gets them back in ascending order, which the caches stream well.
  TQvDOMNode* N = FLastChild;
  while (N) {
    // Loaded nodes lie in memory in document order, and this walk goes backwards: the
    // nodes it visits next are most likely just below this one.
    __builtin_prefetch(reinterpret_cast<const char*>(N) - 2048);
    if (!N->FDOMImpl && N->FLastChild) {
      N->FDestroying = true;
      N = N->FLastChild;
      continue;
    }
    TQvDOMNode* P = N->ParentNode();
    if (N->FDOMImpl) {
      P->RemoveChild(N);
    } else if (N->FFlags & detail::nfPlain) {
      // A built-in leaf nobody holds: unlink and delete, skipping Free's checks. P is
      // being freed as well, so its typed counters are not kept.
      TQvDOMNode* Prev = N->FPrevSibling;
      P->FLastChild = Prev;
      if (Prev) Prev->FNextSibling = nullptr; else P->FFirstChild = nullptr;
      --P->FCount;
      if (P->FExtra) P->ChildrenChanged();
      if (!FreeTrivialLeaf(N)) {
        N->FParent = nullptr;
        N->FPrevSibling = nullptr;
        N->FDestroying = true;
        delete N;
      }
    } else {
      N->Free();  // unlinks it from P
    }
    N = P->FLastChild ? P->FLastChild : (P == this ? nullptr : P);
  }
}

TQvDOMNode* TQvDOMNode::CreateClone() const {
  TQvDOMNode* N = CreateNode(ClassType());
  if (!N) {
    switch (FNodeType) {
      case ntElement: N = new TQvDOMElement; break;
      case ntAttribute: N = new TQvDOMAttribute; break;
      case ntText: N = new TQvDOMText; break;
      case ntCDATA: N = new TQvDOMCDATA; break;
      case ntComment: N = new TQvDOMComment; break;
      case ntProcessingInstruction: N = new TQvDOMProcessingInstruction; break;
      default: N = new TQvDOMNode; break;
    }
  }
  N->SetNameRecord(FName);
  return N;
}

TQvDOMNode* TQvDOMNode::CloneNode(bool AIncludeChildNodes) {
  TQvDOMNode* Copy = CreateClone();
  if (!AIncludeChildNodes) return Copy;
  try {
    // Copy depth first without recursion: each source node pairs with its copy.
    TQvDOMNode* Src = FFirstChild;
    TQvDOMNode* Dst = Copy;
    while (Src) {
      TQvDOMNode* C = Src->CreateClone();
      Dst->AddChild(C, nullptr, rdpLast);
      if (Src->FFirstChild) {
        Src = Src->FFirstChild;
        Dst = C;
        continue;
      }
      while (Src != this && !Src->FNextSibling) {
        Src = Src->ParentNode();
        if (Src != this) Dst = Dst->ParentNode();
      }
      if (Src == this) break;
      Src = Src->FNextSibling;
    }
  } catch (...) {
    Copy->Free();
    throw;
  }
  return Copy;
}

TQvDOMNodeList* TQvDOMNode::GetChildNodes() {
  auto& E = Extra();
  if (!E.ChildNodes) E.ChildNodes = new TQvDOMNodeList(this, TQvDOMNodeListBase::lkChildren);
  return E.ChildNodes;
}

const TQvDOMParseError& TQvDOMNode::GetOnParseWarning() const { return FExtra ? FExtra->OnParseWarning : NoParseEvent; }
const TQvDOMParseError& TQvDOMNode::GetOnParseError() const { return FExtra ? FExtra->OnParseError : NoParseEvent; }
const TQvDOMParseError& TQvDOMNode::GetOnParseFatalError() const { return FExtra ? FExtra->OnParseFatalError : NoParseEvent; }
void TQvDOMNode::SetOnParseWarning(TQvDOMParseError AEvent) { Extra().OnParseWarning = std::move(AEvent); }
void TQvDOMNode::SetOnParseError(TQvDOMParseError AEvent) { Extra().OnParseError = std::move(AEvent); }
void TQvDOMNode::SetOnParseFatalError(TQvDOMParseError AEvent) { Extra().OnParseFatalError = std::move(AEvent); }

void TQvDOMNode::DoDOMParseWarning(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled) {
  if (FExtra && FExtra->OnParseWarning) FExtra->OnParseWarning(ALocator, AMessage, AHandled);
}
void TQvDOMNode::DoDOMParseError(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled) {
  if (FExtra && FExtra->OnParseError) FExtra->OnParseError(ALocator, AMessage, AHandled);
}
void TQvDOMNode::DoDOMParseFatalError(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled) {
  if (FExtra && FExtra->OnParseFatalError) FExtra->OnParseFatalError(ALocator, AMessage, AHandled);
}

// ---------------------------------------------------------------------------
// TQvDOMDocument (tree part)
// ---------------------------------------------------------------------------
TQvDOMDocument::TQvDOMDocument()
    : FCollation(DefaultXPathCollation),
      FSelectMatchOption(DefaultSelectMatchOption),
      FSelectCheckOption(DefaultSelectCheckOption) {
  FNodeType = ntDocument;
  FDOMDocument = this;
  SetNameRecord(FNameTable.Intern("#document"));
}

TQvDOMDocument::~TQvDOMDocument() {
  // The tree goes before the name table: its nodes may use the table's records
  // without holding counts of their own.
  if (FFirstChild) {
    FDestroying = true;
    try {
      TQvDOMNode::Clear();
    } catch (...) {  // a destructor never throws
    }
  }
}

bool TQvDOMDocument::GetCaseSensitive() const { return FCollation != TQvXPathCollationASCIICI::ClassType(); }

void TQvDOMDocument::SetCaseSensitive(bool AValue) {
  if (!AValue) FCollation = TQvXPathCollationASCIICI::ClassType();
  else if (FCollation == TQvXPathCollationASCIICI::ClassType()) FCollation = TQvXPathCollationCodepoint::ClassType();
}

TQvDOMObjectImpl* TQvDOMDocument::CreateDOMImpl() { return new TQvDOMDocumentImpl(this); }

TQvDOMNode* TQvDOMDocument::AddChild(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos) {
  if (ANode && ANode->GetNodeType() == ntElement && ANode->ParentNode() != this && FRootNode)
    throw EQvDomException("This DOM document already contains a rootnode!");
  TQvDOMNode::AddChild(ANode, ARefNode, APos);
  if (ANode->GetNodeType() == ntElement) FRootNode = static_cast<TQvDOMElement*>(ANode);
  return ANode;
}

TQvDOMNode* TQvDOMDocument::AppendChild(TQvDOMNode* ANewChild) { return AddChild(ANewChild, nullptr, rdpLast); }

void TQvDOMDocument::RemoveChild(TQvDOMNode* AChildNode) {
  if (AChildNode && AChildNode == FRootNode) FRootNode = nullptr;
  TQvDOMNode::RemoveChild(AChildNode);
}

void TQvDOMDocument::Clear() {
  TQvDOMNode::Clear();
  FRootNode = nullptr;
  // Every node is gone or detached (detached ones copied their values out).
  FTextArena.Reset();
}

TQvDOMNode* TQvDOMDocument::CreateClone() const {
  throw EQvDomNotSupported("It is not possible to clone a TQvDOMDocument using the CloneNode method!");
}

TQvDOMElement* TQvDOMDocument::CreateRootNode(std::string_view ATagName) {
  if (FRootNode) throw EQvDomException("This DOM document already contains a rootnode!");
  auto* E = new TQvDOMElement;
  E->SetNameRecord(FNameTable.Intern(ATagName));
  AppendChild(E);
  return E;
}

TQvDOMComment* TQvDOMDocument::AddComment(std::string_view AComment) {
  auto* C = new TQvDOMComment;
  AppendChild(C);
  C->SetNodeValue(AComment);
  return C;
}

}  // namespace qv
