// Private parts of the document model shared by its sources.
#pragma once

#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/detail/NodePool.h"

#include <string>
#include <string_view>

namespace qv::detail {

/// Node bits (TQvDOMObject::FFlags).
/// nfPlain: a built-in node kind created by this library, whose destruction nothing
/// overrides, so a whole tree of them can be freed without the per-node protocol.
/// nfNameUncounted: the name record is one of the document's own and the node holds no
/// count on it (the document's table keeps it); the node takes a count when it leaves
/// the document or changes its name.
/// nfValueShared: the stored value may be a view into the document's text arena.
enum : std::uint8_t { nfNamespaceSet = 1, nfPreserveSpace = 2, nfPlain = 4, nfNameUncounted = 8, nfValueShared = 16 };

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

namespace qv {

// The interface objects of the model: private to the library; outside code reaches a
// node from an interface through QvDOMNodeOf.
// ---------------------------------------------------------------------------
// Interface objects
// ---------------------------------------------------------------------------
/// Root of the interface objects: stands for one model object and holds a counted
/// reference to its parent's interface object. The last release frees it, and the
/// model object with it when that may auto-destroy (no parent).
class TQvDOMObjectImpl : public TQvObject {
public:
  explicit TQvDOMObjectImpl(TQvDOMObject* AModel);
  ~TQvDOMObjectImpl() override;
  int _Release() override;
  [[nodiscard]] TQvDOMObject* DOMObject() const noexcept { return FDOMObject; }
  /// The model node behind a node interface (nil for nil); EInvalidCast for an
  /// interface that is no DOM node.
  static TQvDOMNode* Node(IInterface* AIntf);

protected:
  friend class TQvDOMObject;
  void SetParentImpl(TQvDOMObjectImpl* AParent);

  TQvDOMObject* FDOMObject;
  IRef<TQvDOMObjectImpl> FParent;
};

class TQvDOMNodeImpl : public TQvDOMObjectImpl, public virtual IQvDOMNode {
public:
  explicit TQvDOMNodeImpl(TQvDOMNode* AModel);
  [[nodiscard]] TQvDOMNode* Model() const noexcept { return static_cast<TQvDOMNode*>(FDOMObject); }
  /// The own interfaces, and the node's platform DOM interfaces (IDOMElement, ...).
  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;

  bool CanSerialize(TQvSerializeFormat AFormat) override;
  TQvSerializedData Serialize(TQvSerializeFormat AFormat, TStringList* AParams) override;
  bool GetPreserveSpace() override;
  std::string GetNodeValue() override;
  std::string GetText() override;
  std::string GetNamespaceURI() override;
  std::string GetLocalName() override;
  std::string GetPrefix() override;
  std::string GetQualifiedName() override;
  IRef<IQvDOMNodeList> GetChildNodes() override;
  TQvDOMNodeType GetNodeType() override;
  std::string GetXML() override;
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override;
  void SetNodeValue(std::string_view AValue) override;
  void SetPrefix(std::string_view APrefix) override;
  void SetQualifiedName(std::string_view AName) override;
  void SetInnerXML(std::string_view AValue) override;
  void NormalizeTextNodes() override;
  void Clear() override;
  void CloneNode(bool ADeep, IRef<IQvDOMNode>& AClone) override;
  Integer NodeCount() override;
  IRef<IQvDOMNode> AddChild(IQvDOMNode* ANode, IQvDOMNode* ARefNode, TQvDOMPosition APosition) override;
  void RemoveChild(IQvDOMNode* ANode) override;
  IRef<IQvDOMNode> InsertBefore(IQvDOMNode* ANewChild, IQvDOMNode* ARefChild) override;
  IRef<IQvDOMNode> AppendChild(IQvDOMNode* ANewChild) override;
  IRef<IQvDOMNode> NextSibling() override;
  IRef<IQvDOMNode> PreviousSibling() override;
  bool HasChilds() override;
  bool HasAttributes() override;
  IRef<IQvDOMDocument> Document() override;
  IRef<IQvDOMNode> ParentNode() override;
  std::string GetFormattedInnerXML() override;
  std::string GetFormattedXML() override;
  std::string GetInnerXML() override;
  IRef<IQvDOMNode> SelectSingleNode(std::string_view APath, TQvDOMSelectOptions AOptions) override;
  /// SelectSingleNode with no options.
  IRef<IQvDOMNode> SelectSingleNode(std::string_view APath);
  IRef<IQvDOMNodeList> CreateNodeList(std::string_view APath, TQvDOMSelectOptions AOptions) override;
  void Transform(IQvDOMNode* AStylesheet, std::string& AOutput) override;
  IRef<IQvDOMDocument> Transform(IQvDOMNode* AStylesheet) override;
  std::string NodePath(bool ALocalNames, std::string_view AIdAttribName) override;
};

class TQvDOMCharacterDataImpl : public TQvDOMNodeImpl, public virtual IQvDOMCharacterData {
public:
  using TQvDOMNodeImpl::TQvDOMNodeImpl;
  std::string Substring(Integer AOffset, Integer ACount) override;
  void AppendStr(std::string_view AData) override;
  void InsertStr(Integer AOffset, std::string_view AData) override;
  Integer DeleteStr(Integer AOffset, Integer ACount) override;
  void ReplaceStr(Integer AOffset, Integer ACount, std::string_view AData) override;
};

class TQvDOMTextImpl : public TQvDOMCharacterDataImpl, public virtual IQvDOMText {
public:
  using TQvDOMCharacterDataImpl::TQvDOMCharacterDataImpl;
  IRef<IQvDOMText> SplitTxt(Integer AOffset) override;
};

class TQvDOMCommentImpl : public TQvDOMCharacterDataImpl, public virtual IQvDOMComment {
public:
  using TQvDOMCharacterDataImpl::TQvDOMCharacterDataImpl;
};

class TQvDOMCDATAImpl : public TQvDOMTextImpl, public virtual IQvDOMCDATA {
public:
  using TQvDOMTextImpl::TQvDOMTextImpl;
};

class TQvDOMAttributeImpl : public TQvDOMNodeImpl, public virtual IQvDOMAttribute {
public:
  using TQvDOMNodeImpl::TQvDOMNodeImpl;
  bool IsNamespace() override;
  std::string NamespacePrefix() override;
  IRef<IQvDOMAttribute> NextAttribute() override;
  IRef<IQvDOMAttribute> PreviousAttribute() override;
};

class TQvDOMProcessingInstructionImpl : public TQvDOMNodeImpl, public virtual IQvDOMProcessingInstruction {
public:
  using TQvDOMNodeImpl::TQvDOMNodeImpl;
  std::string GetData() override;
  void SetData(std::string_view AData) override;
};

class TQvDOMElementImpl : public TQvDOMNodeImpl, public virtual IQvDOMElement {
public:
  using TQvDOMNodeImpl::TQvDOMNodeImpl;
  [[nodiscard]] TQvDOMElement* Element() const noexcept { return static_cast<TQvDOMElement*>(FDOMObject); }
  Boolean GetAsBoolean() override;
  TDateTime GetAsDateTime() override;
  Double GetAsDouble() override;
  Int64 GetAsInt64() override;
  Integer GetAsInteger() override;
  std::string GetAsString() override;
  AnsiString GetAsAnsiString() override;
  Variant GetAsVariant() override;
  TValue GetAsValue() override;
  void SetAsBoolean(Boolean AValue) override;
  void SetAsDateTime(TDateTime AValue) override;
  void SetAsDouble(Double AValue) override;
  void SetAsInt64(Int64 AValue) override;
  void SetAsInteger(Integer AValue) override;
  void SetAsString(std::string_view AValue) override;
  void SetAsVariant(const Variant& AValue) override;
  void SetAsAnsiString(const AnsiString& AValue) override;
  void SetAsValue(const TValue& AValue) override;
  Variant GetChildElementValue(const Variant& AIdx) override;
  std::string GetAttrib(std::string_view AName) override;
  void SetAttrib(std::string_view AName, std::string_view AValue) override;
  void SetPreseveSpace(bool AValue) override;
  IRef<IQvDOMCDATA> GetCDATA(Integer AIdx) override;
  IRef<IQvDOMAttrList> GetAttributes() override;
  IRef<IQvDOMElementList> GetElements() override;
  IRef<IQvDOMNodeList> GetCharNodes() override;
  IRef<IQvDOMAttrList> GetNamespaces() override;
  Integer ElementCount() override;
  Integer AttributeCount() override;
  IRef<IQvDOMComment> AddComment(std::string_view AText) override;
  IRef<IQvDOMText> AddText(std::string_view AText) override;
  IRef<IQvDOMCDATA> AddCDATA(std::string_view AText) override;
  IRef<IQvDOMElement> AddElement(std::string_view AName) override;
  IRef<IQvDOMElement> AddElement(std::string_view ANamespaceURI, std::string_view AName) override;
  IRef<IQvDOMAttribute> AddAttribute(std::string_view AName) override;
  IRef<IQvDOMAttribute> AddAttribute(std::string_view ANamespaceURI, std::string_view AName) override;
  IRef<IQvDOMComment> InsertComment(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) override;
  IRef<IQvDOMText> InsertText(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) override;
  IRef<IQvDOMCDATA> InsertCDATA(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) override;
  IRef<IQvDOMElement> InsertElement(std::string_view AName, TQvDOMPosition APosition, IQvDOMNode* ARefChild) override;
  IRef<IQvDOMElement> InsertElement(std::string_view ANamespaceURI, std::string_view AName,
                                    TQvDOMPosition APosition, IQvDOMNode* ARefChild) override;
  void RemoveElement(IQvDOMElement* AElement) override;
  void RemoveElement(std::string_view AName) override;
  void RemoveElement(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  void RemoveAttribute(IQvDOMAttribute* AAttribute) override;
  void RemoveAttribute(std::string_view AName) override;
  void RemoveAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  IRef<IQvDOMElement> FindElement(std::string_view AName, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMElement> FindElement(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  IRef<IQvDOMElement> ElementByName(std::string_view ANamespaceURI, std::string_view ALocalName,
                                    TQvDOMSelectCheckOption ACheckOption) override;
  IRef<IQvDOMElement> ElementByName(std::string_view AName, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMAttribute> FindAttribute(std::string_view AName, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMAttribute> FindAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  IRef<IQvDOMAttribute> AttributeByName(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  IRef<IQvDOMAttribute> AttributeByName(std::string_view AName, TQvDOMSelectOptions AOptions) override;
  bool HasChildElements() override;
  IRef<IQvDOMElement> FirstElement() override;
  IRef<IQvDOMElement> LastElement() override;
  IRef<IQvDOMAttribute> FirstAttribute() override;
  IRef<IQvDOMAttribute> LastAttribute() override;
  IRef<IQvDOMElement> ParentElement() override;
  IRef<IQvDOMElement> NextElement() override;
  IRef<IQvDOMElement> PreviousElement() override;
  std::string GetAttribNS(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  void SetAttribNS(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AValue) override;
  IRef<IQvDOMElement> ElementByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                    bool ACreate) override;
  IRef<IQvDOMAttribute> AttributeByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                        bool ACreate) override;
  bool HasChildElement(std::string_view AName, TQvDOMSelectOptions AOptions) override;
  bool HasChildElement(std::string_view ANamespaceURI, std::string_view AQualifiedName) override;
  bool HasAttribute(std::string_view AName, TQvDOMSelectOptions AOptions) override;
  bool HasAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName) override;
  IRef<IQvDOMElementList> CreateElementList(std::string_view AName, bool ARecursive) override;
  IRef<IQvDOMElementList> CreateElementList(std::string_view ANamespaceURI, std::string_view ALocalName,
                                            bool ARecursive) override;
  IRef<IQvDOMElementList> CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMElement> SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions AOptions) override;
};

class TQvDOMDocumentImpl : public TQvDOMNodeImpl, public virtual IQvDOMDocument {
public:
  using TQvDOMNodeImpl::TQvDOMNodeImpl;
  [[nodiscard]] TQvDOMDocument* DocumentModel() const noexcept { return static_cast<TQvDOMDocument*>(FDOMObject); }
  IRef<IQvDOMElement> GetRootNode() override;
  bool GetCaseSensitive() override;
  void SetCaseSensitive(bool AValue) override;
  IRef<IQvDOMElement> CreateRootNode(std::string_view AName) override;
  IRef<IQvDOMComment> AddComment(std::string_view AText) override;
  std::string GetProcessingInstruction(std::string_view ATarget) override;
  TQvXPathCollationClass GetCollation() override;
  TQvDOMSelectMatchOption GetSelectMatchOption() override;
  TQvDOMSelectCheckOption GetSelectCheckOption() override;
  bool GetUseSchemaInstance() override;
  std::string GetEncoding() override;
  Word GetCodePage() override;
  std::string GetDocumentURI() override;
  void SetEncoding(std::string_view AEncoding) override;
  void SetCodePage(Word ACodePage) override;
  void SetProcessingInstruction(std::string_view ATarget, std::string_view AValue) override;
  void SetCollation(TQvXPathCollationClass AValue) override;
  void SetSelectMatchOption(TQvDOMSelectMatchOption AValue) override;
  void SetSelectCheckOption(TQvDOMSelectCheckOption AValue) override;
  void SetUseSchemaInstance(bool AValue) override;
  void SetDocumentURI(std::string_view AURI) override;
  IRef<IQvDOMElement> CreateRootNode(std::string_view ANamespaceURI, std::string_view AQualifiedName) override;
  void LoadXML(std::string_view AXML) override;
  void LoadXML(TStream* AStream) override;
  void LoadXML(const std::string& AFilename, Word AMode) override;
  void LoadFromXML(std::string_view AXML) override;
  void LoadFromXML(const AnsiString& AXML) override;
  void LoadFromStreamEx(TStream* AStream) override;
  void SaveToStreamEx(TStream* AStream, bool AFormatted, bool AWriteBOM) override;
  /// Refused (EQvDomNotSupported): a document loads and saves through the Ex forms.
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) override;
  void LoadFromFile(const std::string& AFilename, Word AMode) override;
  void SaveToFile(const std::string& AFilename, bool AFormatted, bool AWriteBOM) override;
  IRef<IQvDOMElementList> CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMElement> SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions AOptions) override;
};

class TQvDOMNodeListImpl : public TQvDOMObjectImpl, public virtual IQvDOMNamedNodeList {
public:
  explicit TQvDOMNodeListImpl(TQvDOMNodeListBase* AModel);
  [[nodiscard]] TQvDOMNodeListBase* List() const noexcept { return static_cast<TQvDOMNodeListBase*>(FDOMObject); }
  IRef<IQvDOMNode> GetItem(Integer AIdx) override;
  void Clear() override;
  IRef<IQvDOMNode> Add(IQvDOMNode* ANode, IQvDOMNode* ARefNode, TQvDOMPosition APos) override;
  IRef<IQvDOMNode> Add(IQvDOMNode* ANode, TQvDOMPosition APos) override;
  IRef<IQvDOMNode> Add(IQvDOMNode* ANode, TQvDOMPosition APos, IQvDOMNode* ARefNode) override;
  IRef<IQvDOMNode> Delete(IQvDOMNode* ANode) override;
  Integer Count() override;
  IRef<IQvDOMNode> First() override;
  IRef<IQvDOMNode> Last() override;
  IRef<IQvDOMNode> Next(IQvDOMNode* ARefNode) override;
  IRef<IQvDOMNode> Previous(IQvDOMNode* ARefNode) override;
  bool ContainsNode(IQvDOMNode* ANode) override;
  IRef<IQvDOMNode> Find(std::string_view ANodeName, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMNode> Find(std::string_view ANamespaceURI, std::string_view ALocalName) override;
  IRef<IQvDOMNode> Delete(std::string_view ANodeName, TQvDOMSelectOptions AOptions) override;
  IRef<IQvDOMNode> Delete(std::string_view ANamespaceURI, std::string_view ALocalName) override;
};

class TQvDOMElementListImpl : public TQvDOMNodeListImpl, public virtual IQvDOMElementList {
public:
  using TQvDOMNodeListImpl::TQvDOMNodeListImpl;
  IRef<IQvDOMElement> GetElement(const Variant& AIdx) override;
};

class TQvDOMAttrListImpl : public TQvDOMNodeListImpl, public virtual IQvDOMAttrList {
public:
  using TQvDOMNodeListImpl::TQvDOMNodeListImpl;
  IRef<IQvDOMAttribute> GetAttribute(Integer AIdx) override;
  IRef<IQvDOMAttribute> FindNamespace(std::string_view ANamespaceURI) override;
};

}  // namespace qv
