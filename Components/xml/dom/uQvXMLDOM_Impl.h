// Private parts of the document model shared by its sources.
#pragma once

#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/detail/NodePool.h"

#include <string>
#include <string_view>

namespace qv::detail {

/// The parts of a node that few nodes need.
struct TQvDOMNodeExtra {
  std::string NamespaceURI;  // remembered while detached
  TQvDOMNodeList* ChildNodes = nullptr;
  TQvDOMAttrList* Attributes = nullptr;
  TQvDOMElementList* Elements = nullptr;
  TQvDOMNodeList* CharNodes = nullptr;
  TQvDOMAttrList* Namespaces = nullptr;
  TQvDOMParseError OnParseWarning;
  TQvDOMParseError OnParseError;
  TQvDOMParseError OnParseFatalError;
};

/// QvDOMAlloc and QvDOMFree for the library's own hot paths, inline: the suite's node
/// pool (out of line under ASan, which poisons free blocks). The caller of
/// QvDOMAllocInline constructs with placement new; delete returns the block through
/// QvDOMFree.
template <std::size_t Size>
inline void* QvDOMAllocInline() {
  return QvPoolAllocInline<Size>();
}

template <std::size_t Size>
inline void QvDOMFreeInline(void* APtr) noexcept {
  QvPoolFreeInline<Size>(APtr);
}

/// Links a new node below AParent (see TQvDOMNode::AddChild) and frees it again when
/// linking fails; the node otherwise belongs to the parent.
template <class T>
T* QvAddNewChild(TQvDOMNode* AParent, T* ANode, TQvDOMNode* ARef = nullptr, TQvDOMPosition APos = rdpLast) {
  try {
    AParent->AddChild(ANode, ARef, APos);
  } catch (...) {
    ANode->Free();
    throw;
  }
  return ANode;
}

/// The shared name of a nameless node kind ("#text", "#comment", "#cdata-section").
TQvDOMName* QvDOMKindName(TQvDOMNodeType AType);
/// A name record: interned in the document's table, or a fresh one without document.
TQvDOMName* QvDOMName(TQvDOMDocument* ADocument, std::string_view AName);

inline constexpr std::string_view XMLNamespaceURI = "http://www.w3.org/XML/1998/namespace";

inline bool IsAsciiText(std::string_view S) noexcept {
  for (char C : S)
    if (static_cast<unsigned char>(C) >= 0x80) return false;
  return true;
}

/// Equality without regard to ASCII case (fixed names such as "xmlns", "preserve").
inline bool QvSameASCIIText(std::string_view A, std::string_view B) noexcept { return AsciiSameText(A, B); }

/// Name equality under a collation. Names are mostly ASCII: there the two built-in
/// collations agree with a byte or ASCII-case comparison, which skips the collator.
inline bool QvSameName(std::string_view A, std::string_view B, TQvXPathCollationClass C) {
  static const TQvXPathCollationClass CI = TQvXPathCollationASCIICI::ClassType();
  static const TQvXPathCollationClass CP = TQvXPathCollationCodepoint::ClassType();
  if (C == CI || C == CP) {
    if (A == B) return true;
    if (IsAsciiText(A) && IsAsciiText(B)) return C == CI && QvSameASCIIText(A, B);
  }
  if (!C) return A == B;
  return C->SameText(A, B);
}

/// Collation of node lists: they belong to no document, so always the default.
inline TQvXPathCollationClass ListCollation() noexcept { return DefaultXPathCollation; }

/// Whether a node kind is character data kept in the element's character-node list.
inline bool IsCharNode(TQvDOMNodeType T) noexcept { return T == ntText || T == ntCDATA || T == ntComment; }

/// Turns a model node into the interface I (nil for nil).
template <class I>
IRef<I> Intf(TQvDOMObject* N) {
  if (!N) return nullptr;
  return N->As<I>();
}

/// The platform DOM interface IID of the node (its adapter's answer), or E_NOINTERFACE
/// for an IID that is no platform node interface.
HRESULT QvDOMPlatformQuery(TQvDOMNode* ANode, const TGUID& IID, void** Obj);

}  // namespace qv::detail
