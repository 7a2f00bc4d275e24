// The XML document model: model objects (nodes, lists) paired with lazily created
// interface objects, the enumerations, option sets, defaults and exceptions of the DOM.
//
// Ownership: a parent owns its children and a document owns its tree. Asking a node for
// an interface creates its interface object, which holds a counted reference to the
// parent's interface object: while an interface to a node is held, the node and its
// ancestors stay alive. Removing a child that an interface still holds detaches it; the
// last release then frees it. Lists never own nodes.
//
// Not thread-safe: a document, its nodes and their interfaces belong to one thread at a
// time.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/xpath/uQvXPath.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

class IQvSAXLocator;

class TQvDOMObject;
class TQvDOMNode;
class TQvDOMElement;
class TQvDOMAttribute;
class TQvDOMCharacterData;
class TQvDOMText;
class TQvDOMComment;
class TQvDOMCDATA;
class TQvDOMProcessingInstruction;
class TQvDOMDocument;
class TQvDOMNodeListBase;
class TQvDOMNodeList;
class TQvDOMElementList;
class TQvDOMAttrList;
class TQvDOMObjectImpl;
class TQvDOMNodeImpl;

// ---------------------------------------------------------------------------
// Enumerations, option sets, defaults
// ---------------------------------------------------------------------------
enum TQvDOMNodeType : std::uint8_t {
  ntUnknown, ntElement, ntAttribute, ntText, ntCDATA, ntEntityRef, ntEntity,
  ntProcessingInstruction, ntComment, ntDocument, ntDocumentType, ntDocumentFragment, ntNotation
};
/// Where a new child goes; Before and After are relative to a reference child.
enum TQvDOMPosition : std::uint8_t { rdpFirst, rdpLast, rdpBefore, rdpAfter };
using TQvDOMAbsPosition = TQvDOMPosition;  // rdpFirst..rdpLast
using TQvDOMRelPosition = TQvDOMPosition;  // rdpBefore..rdpAfter
enum TQvDOMSelectOption : std::uint8_t {
  soRaise, soCreate, soCaseSensitive, soCaseInsensitive, soLocalName, soQualifiedName
};
using TQvDOMSelectCaseOption = TQvDOMSelectOption;   // soCaseSensitive..soCaseInsensitive
using TQvDOMSelectMatchOption = TQvDOMSelectOption;  // soLocalName..soQualifiedName
/// What a lookup by namespace and local name does when nothing is found.
enum TQvDOMSelectCheckOption : std::uint8_t { coReturnNil, coCreate, coRaise };
enum TQvDOMNodeNameType : std::uint8_t { nntLocalName, nntQualifiedName };
enum TQvDOMLoadState : std::uint8_t { lsUninitialized, lsLoading, lsLoaded, lsInteractive, lsComplete };

/// Bit n stands for the option with ordinal n (Bits() of {soLocalName} is 16).
using TQvDOMSelectOptions = TSet<TQvDOMSelectOption>;
using TQvDOMSelectCheckOptions = TSet<TQvDOMSelectCheckOption>;

/// Names of the node types, indexed by TQvDOMNodeType.
extern const std::array<const char*, 13> QvDOMNodeTypes;

/// Match option of a node outside a document; initial option of a document.
extern TQvDOMSelectMatchOption DefaultSelectMatchOption;
/// xml:space preserve value of a node without parent and of every new element.
extern bool DefaultPreserveCase;
/// Initial check option of a document.
extern TQvDOMSelectCheckOption DefaultSelectCheckOption;
/// Collation of nodes outside a document and of node lists; initial collation of a
/// document. The default ignores case.
extern TQvXPathCollationClass DefaultXPathCollation;

/// A parse event of a node's load: locator, message, handled flag.
using TQvDOMParseError = std::function<void(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled)>;
/// A node class: the metaclass of TQvDOMNode or a descendant (ClassOf<TQvDOMElement>()).
using TQvDOMNodeClass = TClass;

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
class EQvDomException : public Exception {
public:
  using Exception::Exception;
};
class EQvDomNotFound : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomNotSupported : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomSyntax : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomStringSize : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomHierarchyRequest : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomIndexSize : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomInUseAttribute : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomInvalidAcces : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomInvalidCharacter : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomInvalidModification : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomInvalidState : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomNamespace : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomNoDataAllowed : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomNoModificationAllowed : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomTypeMismatch : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomValidation : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};
class EQvDomWrongDocument : public EQvDomException {
public:
  using EQvDomException::EQvDomException;
};

namespace detail {
/// A shared, immutable node name: the qualified name and where its colon is. Counted;
/// a document interns its names in a TQvDOMNameTable, a node holds one reference.
struct TQvDOMName {
  std::atomic<int> RefCount{0};
  std::string QualifiedName;
  std::uint32_t Colon = 0;  // index of the first ':' or npos32 when none
  bool Static = false;      // shared by every document and never freed: not counted
  static constexpr std::uint32_t npos32 = 0xFFFFFFFFu;

  [[nodiscard]] std::string_view Prefix() const noexcept {
    return Colon == npos32 ? std::string_view() : std::string_view(QualifiedName).substr(0, Colon);
  }
  [[nodiscard]] std::string_view LocalName() const noexcept {
    return Colon == npos32 ? std::string_view(QualifiedName) : std::string_view(QualifiedName).substr(Colon + 1);
  }
  /// A new record with count 0.
  static TQvDOMName* Make(std::string_view AQualifiedName);
  void AddRef() noexcept {
    if (!Static) RefCount.fetch_add(1, std::memory_order_relaxed);
  }
  void Release() noexcept {
    if (!Static && RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

/// The names of one document. Records outlive the table while nodes hold them.
class TQvDOMNameTable {
public:
  TQvDOMNameTable() = default;
  TQvDOMNameTable(const TQvDOMNameTable&) = delete;
  TQvDOMNameTable& operator=(const TQvDOMNameTable&) = delete;
  ~TQvDOMNameTable();
  /// The shared record of the name (count not raised for the caller).
  TQvDOMName* Intern(std::string_view AQualifiedName);
  [[nodiscard]] std::size_t Count() const noexcept { return FNames.size(); }

private:
  std::unordered_map<std::string_view, TQvDOMName*> FNames;
};

struct TQvDOMNodeExtra;  // rarely used parts of a node, allocated on first need

/// A node's stored text: a buffer of its own, or a view into its document's text arena
/// (values a load read; the node copies them out before it leaves the document).
class TQvDOMStoredText {
public:
  TQvDOMStoredText() = default;
  TQvDOMStoredText(const TQvDOMStoredText&) = delete;
  TQvDOMStoredText& operator=(const TQvDOMStoredText&) = delete;
  ~TQvDOMStoredText() {
    if (FOwned) delete[] FData;
  }
  [[nodiscard]] std::string_view View() const noexcept { return {FData ? FData : "", FSize}; }
  /// Stores a copy of AValue in a buffer of its own.
  void Assign(std::string_view AValue);
  /// Refers to bytes that someone else keeps alive (the document's arena).
  void Share(std::string_view AValue) noexcept {
    if (FOwned) delete[] FData;
    FData = const_cast<char*>(AValue.data());
    FSize = static_cast<std::uint32_t>(AValue.size());
    FOwned = false;
  }
  /// Whether the text is a buffer of its own (freed with it).
  [[nodiscard]] bool Owned() const noexcept { return FOwned; }
  /// Makes a shared value its own.
  void Own();

private:
  char* FData = nullptr;
  std::uint32_t FSize = 0;
  bool FOwned = false;
};

/// Bump storage for the values one document loads; freed with the document or when it
/// is cleared (no node refers to it then: nodes leaving a document copy their values).
class TQvDOMTextArena {
public:
  TQvDOMTextArena() = default;
  TQvDOMTextArena(const TQvDOMTextArena&) = delete;
  TQvDOMTextArena& operator=(const TQvDOMTextArena&) = delete;
  /// A copy of AValue that lives until Reset.
  [[nodiscard]] std::string_view Copy(std::string_view AValue) {
    if (AValue.size() <= static_cast<std::size_t>(FEnd - FCur) && !AValue.empty()) [[likely]] {
      char* D = FCur;
      CopyBytes(D, AValue.data(), AValue.size());
      FCur += AValue.size();
      return {D, AValue.size()};
    }
    return CopyToNewChunk(AValue);
  }
  void Reset() noexcept;

private:
  // Most values are short: two overlapping words copy them without a call.
  static void CopyBytes(char* D, const char* S, std::size_t N) noexcept {
    if (N >= 8 && N <= 16) {
      std::uint64_t A, B;
      std::memcpy(&A, S, 8);
      std::memcpy(&B, S + N - 8, 8);
      std::memcpy(D, &A, 8);
      std::memcpy(D + N - 8, &B, 8);
    } else if (N >= 4 && N < 8) {
      std::uint32_t A, B;
      std::memcpy(&A, S, 4);
      std::memcpy(&B, S + N - 4, 4);
      std::memcpy(D, &A, 4);
      std::memcpy(D + N - 4, &B, 4);
    } else if (N < 4) {
      for (std::size_t I = 0; I < N; ++I) D[I] = S[I];
    } else {
      std::memcpy(D, S, N);
    }
  }

  std::string_view CopyToNewChunk(std::string_view AValue);

  static constexpr std::size_t MinChunk = 1024;
  std::vector<std::unique_ptr<char[]>> FChunks;
  char* FCur = nullptr;
  char* FEnd = nullptr;
  std::size_t FNextChunk = MinChunk;
};

/// Node memory: size classes carved from 64 KiB slabs, with a free list per class and
/// thread (a node freed on another thread joins that thread's list). Slabs are kept for
/// the process; under ASan free blocks are poisoned.
void* QvDOMAlloc(std::size_t ASize);
void QvDOMFree(void* APtr, std::size_t ASize) noexcept;
}  // namespace detail

// ---------------------------------------------------------------------------
// Model objects
// ---------------------------------------------------------------------------
/// Root of the model objects. Answers QueryInterface/_AddRef/_Release by creating its
/// interface object on first request and forwarding to it; its own lifetime is never
/// counted. IRef<TQvDOMElement> therefore works and keeps the pair alive.
class TQvDOMObject : public TObject {
public:
  TQvDOMObject() = default;
  TQvDOMObject(const TQvDOMObject&) = delete;
  TQvDOMObject& operator=(const TQvDOMObject&) = delete;
  ~TQvDOMObject() override;

  /// Creates the interface object when missing and asks it for IID.
  HRESULT QueryInterface(const TGUID& IID, void** Obj);
  /// Creates the interface object when missing and counts a reference on it.
  int _AddRef();
  /// Releases a reference of the interface object. Raises Exception "DOM Objects do not
  /// support interfaces. All interface requests should be handled by the DOMIMpl
  /// object." when there is none.
  int _Release();
  /// The interface I of this object (created on demand); EIntfCastError when the kind
  /// lacks it.
  template <class I>
  IRef<I> As() {
    IRef<I> R;
    void* P = nullptr;
    if (QueryInterface(I::IID, &P) != S_OK) throw EIntfCastError("Interface not supported");
    R.Attach(static_cast<I*>(P));  // QueryInterface stores the I part itself
    return R;
  }

  /// Whether the last interface release may free this object.
  [[nodiscard]] virtual bool CanAutoDestroy() const;
  /// The document's collation, else DefaultXPathCollation.
  [[nodiscard]] virtual TQvXPathCollationClass GetCollation() const;
  /// True exactly when GetCollation is not the case-insensitive one.
  [[nodiscard]] virtual bool GetCaseSensitive() const;
  [[nodiscard]] virtual TQvDOMSelectMatchOption GetSelectMatchOption() const;
  [[nodiscard]] TQvDOMDocument* GetDOMDocument() const noexcept { return FDOMDocument; }
  [[nodiscard]] TQvDOMObject* GetParentObject() const noexcept { return FParent; }
  [[nodiscard]] TQvDOMObjectImpl* GetDOMImpl() const noexcept { return FDOMImpl; }
  [[nodiscard]] bool Destroying() const noexcept { return FDestroying; }
  /// Whether the last interface release frees this object once it has no parent. Off
  /// for objects created with new (their creator frees them); on for nodes detached
  /// while an interface held them and for objects made for interface users.
  [[nodiscard]] bool GetAutoDestroy() const noexcept { return FAutoDestroy; }
  void SetAutoDestroy(bool AValue) noexcept { FAutoDestroy = AValue; }

  virtual void SetDOMImpl(TQvDOMObjectImpl* AImpl);
  virtual void SetDOMDocument(TQvDOMDocument* ADocument);
  virtual void SetParentNode(TQvDOMObject* AParent);

protected:
  friend class TQvDOMObjectImpl;
  virtual TQvDOMObjectImpl* CreateDOMImpl() = 0;
  /// Marks destruction, then refuses (Exception "An instance of %s is destroyed while
  /// it's refcount is not 0!") when the interface object is still referenced; a refused
  /// object stays usable and its last release frees it.
  void BeforeDestruction() override;
  void EnsureDOMImpl();
  void CheckNotReferenced();

  TQvDOMDocument* FDOMDocument = nullptr;  // not owned
  TQvDOMObject* FParent = nullptr;         // not owned
  TQvDOMObjectImpl* FDOMImpl = nullptr;    // owned while it lives
  // Bits, so that the small fields and the child count share one word (nodes are many).
  bool FDestroying : 1 = false;
  bool FAutoDestroy : 1 = false;
  TQvDOMNodeType FNodeType = ntUnknown;
  TQvDOMLoadState FLoadState = lsUninitialized;
  std::uint8_t FFlags = 0;     // node bits (private to the model)
  std::uint32_t FCount = 0;    // number of children of a node
};

/// A node: name, type, ordered children (a linked list, so sibling walks and removals
/// are O(1) per step) and the tree operations all node kinds share.
class TQvDOMNode : public TQvDOMObject {
public:
  TQvDOMNode();
  ~TQvDOMNode() override;
  static void* operator new(std::size_t ASize) { return detail::QvDOMAlloc(ASize); }
  static void operator delete(void* APtr, std::size_t ASize) noexcept { detail::QvDOMFree(APtr, ASize); }

  [[nodiscard]] TQvDOMNodeType GetNodeType() const noexcept { return FNodeType; }
  [[nodiscard]] TQvDOMLoadState GetLoadState() const noexcept { return FLoadState; }
  [[nodiscard]] std::string GetLocalName() const;
  [[nodiscard]] std::string GetPrefix() const;
  [[nodiscard]] const std::string& GetQualifiedName() const noexcept { return FName->QualifiedName; }
  [[nodiscard]] std::string_view LocalNameView() const noexcept { return FName->LocalName(); }
  [[nodiscard]] std::string_view PrefixView() const noexcept { return FName->Prefix(); }
  /// The shared name record: nodes of one document with equal names have the same one.
  [[nodiscard]] const detail::TQvDOMName* NameRecord() const noexcept { return FName; }
  /// Splits at the first ':' into prefix and local name (a:b:c: prefix a, local b:c).
  virtual void SetQualifiedName(std::string_view AName);
  virtual void SetPrefix(std::string_view APrefix);
  /// The namespace of the node: the parent's for plain nodes, the remembered one
  /// without parent; elements and attributes resolve their prefix.
  [[nodiscard]] virtual std::string GetNamespaceURI() const;
  /// Sets the name from a shared record (loaders intern names through the document).
  void SetNameRecord(detail::TQvDOMName* AName);

  [[nodiscard]] virtual bool GetPreserveSpace() const;
  [[nodiscard]] virtual std::string GetNodeValue() const;
  [[nodiscard]] virtual std::string GetText() const;
  /// Raises EQvDomNotSupported "The SetNodeValue is not supported by the TQvDomNode".
  virtual void SetNodeValue(std::string_view AValue);
  /// Raises EQvDomNotSupported "The SetInnerXML is not supported by the TQvDomNode".
  virtual void SetInnerXML(std::string_view AValue);
  virtual void NormalizeTextNodes();
  /// Kept for callers of the refresh step; namespaces resolve on demand, so it only
  /// walks the children.
  virtual void RefreshNamespaces();

  // Tree
  [[nodiscard]] Integer NodeCount() const noexcept { return static_cast<Integer>(FCount); }
  [[nodiscard]] TQvDOMNode* ParentNode() const noexcept { return static_cast<TQvDOMNode*>(FParent); }
  [[nodiscard]] TQvDOMNode* FirstChild() const noexcept { return FFirstChild; }
  [[nodiscard]] TQvDOMNode* LastChild() const noexcept { return FLastChild; }
  /// Neighbours in the parent's child list (attributes count as siblings); nil at the
  /// ends and without parent. O(1).
  [[nodiscard]] TQvDOMNode* NextSibling() const noexcept { return FNextSibling; }
  [[nodiscard]] TQvDOMNode* PreviousSibling() const noexcept { return FPrevSibling; }
  [[nodiscard]] bool HasChilds() const noexcept { return FFirstChild != nullptr; }
  [[nodiscard]] virtual bool HasAttributes() const;
  /// Puts ANode into the children (rdpFirst, rdpLast, or before/after ARefNode; a nil or
  /// foreign reference puts Before first and After last) and links it. A node that
  /// still has a parent is detached from it first. Raises EQvDomHierarchyRequest for
  /// this node itself, one of its ancestors, or a document. Returns ANode.
  virtual TQvDOMNode* AddChild(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos);
  /// Creates a node of the class (EInvalidCast for a class that is no node) and adds it.
  virtual TQvDOMNode* AddChild(TQvDOMNodeClass ANodeClass, TQvDOMNode* ARefNode, TQvDOMPosition APos);
  virtual TQvDOMNode* AppendChild(TQvDOMNode* ANewChild);
  TQvDOMNode* InsertBefore(TQvDOMNode* ANewChild, TQvDOMNode* ARefChild);
  /// Unlinks the child; frees it unless an interface holds it (then it lives on
  /// parentless). Nil does nothing; a node of another parent fails the assertion
  /// "The specified ChildNode is not a child of this element!".
  virtual void RemoveChild(TQvDOMNode* AChildNode);
  /// Unlinks the child without freeing it: the caller owns it afterwards.
  TQvDOMNode* DetachChild(TQvDOMNode* AChildNode);
  /// Removes every child (freed unless held as interface).
  virtual void Clear();
  /// A copy without parent (the caller owns it); deep copies the subtree.
  virtual TQvDOMNode* CloneNode(bool AIncludeChildNodes);
  virtual TQvDOMNode* CreateClone() const;
  /// The list of all children (owned by the node, created on first request).
  [[nodiscard]] TQvDOMNodeList* GetChildNodes();

  // Path selection (the path engine lives in uQvXPath_Engine.cpp)
  /// Every node the path selects from this node, in result order, each once; the caller
  /// owns the list, never the nodes. Raises Exception for soCaseSensitive with
  /// soCaseInsensitive or soRaise with soCreate, EQvDomNotFound for an empty result with
  /// soRaise or soCreate, EQvDomSyntax for a malformed path.
  [[nodiscard]] std::unique_ptr<TQvDOMNodeList> CreateNodeList(std::string_view APath,
                                                               TQvDOMSelectOptions AOptions = {});
  /// The first node of that order, or nil; raises as CreateNodeList (soRaise: "There is
  /// no node for the given path "%s"!").
  [[nodiscard]] TQvDOMNode* SelectSingleNode(std::string_view APath, TQvDOMSelectOptions AOptions = {});
  /// Appends to AResult what the path selects, with the settings already derived from the
  /// options; nodes already in AResult are not appended again.
  void _SelectNodes(TQvDOMNodeListBase& AResult, std::string_view APath, bool AStopAtFirst, bool ALocalName,
                    bool ACreate, TQvXPathCollationClass ACollation);

  // Text in and out (uQvXMLDOM_IO.h has the loader and the writer)
  /// Loads the stream from its position and adds what it holds below this node: code
  /// page 1200 reads UTF-16LE, 0 lets the XML reader settle it from the declaration.
  /// Fatal errors raise EQvDomSyntax "Line %d, column %d: %s" unless OnParseFatalError
  /// sets Handled; the nodes built so far stay.
  virtual void LoadFromStream(TStream* AStream, Word AStreamCodePage);
  /// Writes the node and its subtree as XML in the code page (no byte-order mark).
  /// Raises EQvDomInvalidCharacter for a comment with "--" or a processing instruction
  /// with "?>".
  virtual void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) const;
  /// The node as XML text, compact / formatted (CR LF, two-space indents).
  [[nodiscard]] std::string GetXML() const;
  [[nodiscard]] std::string GetFormattedXML() const;
  /// The XML of the node's content: "" here; an element gives its child elements.
  [[nodiscard]] virtual std::string GetInnerXML() const;
  [[nodiscard]] virtual std::string GetFormattedInnerXML() const;
  /// The node in its JSON form (see QvDOMSaveToJSONStream): an element as an object
  /// holding one member, other nodes as their bare members.
  void SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) const;
  /// True for JSON (format 0) and XML (format 1).
  [[nodiscard]] bool CanSerialize(TQvSerializeFormat AFormat) const noexcept;
  /// The node's own compact UTF-8 text for XML and JSON, without byte-order mark; any
  /// other format goes through QvSerialize with the node as the value. AParams is not
  /// consulted. Writer and serializer failures pass through.
  [[nodiscard]] TQvSerializedData Serialize(TQvSerializeFormat AFormat, TStringList* AParams) const;
  /// "/root/item[@id="7"]/@name" style path of the node (see QvDOMNodePath).
  [[nodiscard]] std::string NodePath(bool ALocalNames, std::string_view AIdAttribName) const;
  /// Runs an XSLT style sheet (a file, or a node's XML) over the node's XML; the result
  /// as text, or loaded into a new document that the caller owns. Raises
  /// EQvDomException when a text does not parse or the transformation fails, EFOpenError
  /// for a file that cannot be opened.
  void Transform(const std::string& AStylesheetFilename, std::string& AOutput) const;
  void Transform(const TQvDOMNode* AStylesheet, std::string& AOutput) const;
  [[nodiscard]] TQvDOMDocument* Transform(const std::string& AStylesheetFilename) const;
  [[nodiscard]] TQvDOMDocument* Transform(const TQvDOMNode* AStylesheet) const;

  // Parse events
  [[nodiscard]] const TQvDOMParseError& GetOnParseWarning() const;
  [[nodiscard]] const TQvDOMParseError& GetOnParseError() const;
  [[nodiscard]] const TQvDOMParseError& GetOnParseFatalError() const;
  void SetOnParseWarning(TQvDOMParseError AEvent);
  void SetOnParseError(TQvDOMParseError AEvent);
  void SetOnParseFatalError(TQvDOMParseError AEvent);
  void DoDOMParseWarning(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled);
  void DoDOMParseError(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled);
  void DoDOMParseFatalError(IQvSAXLocator* ALocator, const std::string& AMessage, bool& AHandled);

  void SetDOMDocument(TQvDOMDocument* ADocument) override;
  void SetParentNode(TQvDOMObject* AParent) override;
  [[nodiscard]] bool CanAutoDestroy() const override;

  /// Creates a node of a class (the virtual constructor); nullptr for no node class.
  static TQvDOMNode* CreateNode(TQvDOMNodeClass ANodeClass);

protected:
  friend class TQvDOMNodeListBase;
  friend class TQvDOMElement;
  friend class TQvDOMParser;
  /// The loader's constructors: the node starts with its name record (uncounted when
  /// it belongs to the document the node is loaded into) and as a built-in kind.
  struct TLoadTag {};
  TQvDOMNode(TLoadTag, detail::TQvDOMName* AName, bool AUncounted) noexcept;
  TQvDOMObjectImpl* CreateDOMImpl() override;
  void BeforeDestruction() override;
  /// Hooks of the typed child bookkeeping (element counters).
  virtual void ChildLinked(TQvDOMNode* /*AChild*/) {}
  virtual void ChildUnlinked(TQvDOMNode* /*AChild*/) {}
  void LinkChild(TQvDOMNode* ANode, TQvDOMNode* ABefore);
  void UnlinkChild(TQvDOMNode* ANode);
  void ChildrenChanged();
  /// Frees a leaf the loader made, of a tree being freed, when no destructor is needed.
  static bool FreeTrivialLeaf(TQvDOMNode* ANode);
  detail::TQvDOMNodeExtra& Extra();
  [[nodiscard]] const std::string& RememberedNamespaceURI() const;
  void SetRememberedNamespaceURI(std::string AURI);
  void ForgetNamespaceURI();

  detail::TQvDOMName* FName = nullptr;  // counted, unless the document's table holds it
  TQvDOMNode* FFirstChild = nullptr;
  TQvDOMNode* FLastChild = nullptr;
  TQvDOMNode* FNextSibling = nullptr;
  TQvDOMNode* FPrevSibling = nullptr;
  detail::TQvDOMNodeExtra* FExtra = nullptr;  // owned
};

/// Text, comments and CDATA sections. Positions are 1-based and count code points of
/// the value as GetNodeValue gives it; offsets out of range clip, they never raise.
class TQvDOMCharacterData : public TQvDOMNode {
public:
  TQvDOMCharacterData();
  /// The value decoded (text) or as written (comment, CDATA).
  [[nodiscard]] std::string GetNodeValue() const override;
  void SetNodeValue(std::string_view AValue) override;
  /// The value as stored (escaped for text).
  [[nodiscard]] std::string_view GetStoredValue() const noexcept { return FNodeValue.View(); }
  /// Stores the value as given (loaders hand escaped text over unchanged).
  void SetStoredValue(std::string_view AValue) { FNodeValue.Assign(AValue); }
  [[nodiscard]] std::string Substring(Integer AOffset, Integer ACount) const;
  void AppendStr(std::string_view AData);
  void InsertStr(Integer AOffset, std::string_view AData);
  Integer DeleteStr(Integer AOffset, Integer ACount);
  void ReplaceStr(Integer AOffset, Integer ACount, std::string_view AData);
  /// Number of code points of the value.
  [[nodiscard]] Integer GetLength() const;
  TQvDOMNode* CreateClone() const override;

protected:
  friend class TQvDOMNode;
  friend class TQvDOMParser;
  TQvDOMCharacterData(TLoadTag ATag, detail::TQvDOMName* AKindName, TQvDOMNodeType AType) noexcept
      : TQvDOMNode(ATag, AKindName, false) {
    FNodeType = AType;
  }
  TQvDOMObjectImpl* CreateDOMImpl() override;
  detail::TQvDOMStoredText FNodeValue;
};

class TQvDOMText : public TQvDOMCharacterData {
public:
  TQvDOMText();
  /// Keeps the first AOffset characters, moves the rest into a new text node placed
  /// right after this one and returns it (owned by the parent). Raises
  /// EQvDomHierarchyRequest "A text node without parent cannot be split!" without parent.
  TQvDOMText* SplitText(Integer AOffset);

protected:
  friend class TQvDOMParser;
  TQvDOMText(TLoadTag ATag, detail::TQvDOMName* AKindName, TQvDOMNodeType AType = ntText) noexcept
      : TQvDOMCharacterData(ATag, AKindName, AType) {}
  TQvDOMObjectImpl* CreateDOMImpl() override;
};

class TQvDOMComment : public TQvDOMCharacterData {
public:
  TQvDOMComment();
  [[nodiscard]] std::string GetNodeValue() const override { return std::string(FNodeValue.View()); }
  void SetNodeValue(std::string_view AValue) override { FNodeValue.Assign(AValue); }

protected:
  TQvDOMObjectImpl* CreateDOMImpl() override;
};

class TQvDOMCDATA : public TQvDOMText {
public:
  TQvDOMCDATA();
  [[nodiscard]] std::string GetNodeValue() const override { return std::string(FNodeValue.View()); }
  void SetNodeValue(std::string_view AValue) override { FNodeValue.Assign(AValue); }

protected:
  friend class TQvDOMParser;
  TQvDOMCDATA(TLoadTag ATag, detail::TQvDOMName* AKindName) noexcept : TQvDOMText(ATag, AKindName, ntCDATA) {}
  TQvDOMObjectImpl* CreateDOMImpl() override;
};

/// A processing instruction: the target is the name, the data is kept as given.
class TQvDOMProcessingInstruction : public TQvDOMNode {
public:
  TQvDOMProcessingInstruction();
  [[nodiscard]] const std::string& GetData() const noexcept { return FData; }
  void SetData(std::string_view AData) { FData.assign(AData); }

protected:
  TQvDOMObjectImpl* CreateDOMImpl() override;
  std::string FData;
};

/// An attribute; its value is stored escaped. Namespace declarations ("xmlns",
/// "xmlns:p") are ordinary attributes.
class TQvDOMAttribute : public TQvDOMNode {
public:
  TQvDOMAttribute();
  [[nodiscard]] std::string GetNodeValue() const override;
  /// Stores the value escaped: the quote is escaped, the apostrophe is not.
  void SetNodeValue(std::string_view AValue) override;
  [[nodiscard]] std::string_view GetStoredValue() const noexcept { return FNodeValue.View(); }
  void SetStoredValue(std::string_view AValue) { FNodeValue.Assign(AValue); }
  /// "xmlns" without prefix, or prefix "xmlns" (compared without regard to case).
  [[nodiscard]] bool IsNamespace() const;
  /// The prefix a declaration declares ("" for the default one); fails the assertion
  /// for an attribute that is no declaration.
  [[nodiscard]] std::string NamespacePrefix() const;
  /// The URI its prefix is bound to in scope; the XML namespace for prefix xml; ""
  /// without prefix; the remembered URI while detached.
  [[nodiscard]] std::string GetNamespaceURI() const override;
  /// The declaration in scope that binds the attribute's prefix, or nil.
  [[nodiscard]] TQvDOMAttribute* NamespaceDeclaration() const;
  [[nodiscard]] TQvDOMAttribute* NextAttribute() const;
  [[nodiscard]] TQvDOMAttribute* PreviousAttribute() const;
  /// Gives the attribute a namespace: noted while detached, declared on the element
  /// when its prefix does not resolve to the URI there.
  void SetNamespaceURI(std::string_view AURI);
  [[nodiscard]] TQvDOMElement* ParentElement() const;
  TQvDOMNode* CreateClone() const override;
  void SetParentNode(TQvDOMObject* AParent) override;

protected:
  friend class TQvDOMNode;
  friend class TQvDOMParser;
  TQvDOMAttribute(TLoadTag ATag, detail::TQvDOMName* AName, bool AUncounted) noexcept
      : TQvDOMNode(ATag, AName, AUncounted) {
    FNodeType = ntAttribute;
  }
  /// An xml:space attribute sets its element's preserve flag from its value.
  void ApplySpaceTo(TQvDOMElement* AElement) const;
  TQvDOMObjectImpl* CreateDOMImpl() override;
  detail::TQvDOMStoredText FNodeValue;
};

/// An element: attributes, child elements and character data stand in the one child
/// list in document order; the typed lists are views of it.
class TQvDOMElement : public TQvDOMNode {
public:
  TQvDOMElement();
  ~TQvDOMElement() override;

  // Children
  TQvDOMNode* AddChild(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos) override;
  using TQvDOMNode::AddChild;
  void RemoveChild(TQvDOMNode* AChildNode) override;
  TQvDOMElement* AddElement(std::string_view ATagName);
  TQvDOMElement* AddElement(std::string_view ANamespaceURI, std::string_view AQualifiedName);
  TQvDOMAttribute* AddAttribute(std::string_view AAttributeName);
  TQvDOMAttribute* AddAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName);
  TQvDOMText* AddText(std::string_view AValue);
  TQvDOMCDATA* AddCDATA(std::string_view AValue);
  TQvDOMComment* AddComment(std::string_view AComment);
  TQvDOMElement* InsertElement(std::string_view ATagName, TQvDOMPosition APosition, TQvDOMNode* ARefChild);
  TQvDOMElement* InsertElement(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                               TQvDOMPosition APosition, TQvDOMNode* ARefChild);
  TQvDOMText* InsertText(std::string_view AValue, TQvDOMPosition APosition, TQvDOMNode* ARefChild);
  TQvDOMCDATA* InsertCDATA(std::string_view AValue, TQvDOMPosition APosition, TQvDOMNode* ARefChild);
  TQvDOMComment* InsertComment(std::string_view AComment, TQvDOMPosition APosition, TQvDOMNode* ARefChild);
  void RemoveElement(TQvDOMElement* AElement) { RemoveChild(AElement); }
  /// By qualified name; nothing when absent.
  void RemoveElement(std::string_view AElementName);
  /// EQvDomNotFound when absent.
  void RemoveElement(std::string_view ANamespaceURI, std::string_view ALocalName);
  void RemoveAttribute(TQvDOMAttribute* AAttribute) { RemoveChild(AAttribute); }
  void RemoveAttribute(std::string_view AAttribName);
  void RemoveAttribute(std::string_view ANamespaceURI, std::string_view ALocalName);

  [[nodiscard]] Integer ElementCount() const noexcept { return static_cast<Integer>(FElemCount); }
  [[nodiscard]] Integer AttributeCount() const noexcept { return static_cast<Integer>(FAttrCount); }
  [[nodiscard]] Integer CharNodeCount() const noexcept { return static_cast<Integer>(FCharCount); }
  [[nodiscard]] bool HasChildElements() const noexcept { return FElemCount > 0; }
  [[nodiscard]] bool HasAttributes() const override { return FAttrCount > 0; }
  [[nodiscard]] TQvDOMElement* FirstElement() const noexcept;
  [[nodiscard]] TQvDOMElement* LastElement() const noexcept;
  [[nodiscard]] TQvDOMAttribute* FirstAttribute() const noexcept;
  [[nodiscard]] TQvDOMAttribute* LastAttribute() const noexcept;
  /// The parent when it is an element, else nil (the root's parent is the document).
  [[nodiscard]] TQvDOMElement* ParentElement() const noexcept;
  [[nodiscard]] TQvDOMElement* NextElement() const noexcept;
  [[nodiscard]] TQvDOMElement* PreviousElement() const noexcept;

  // Lists (owned by the element, created on first request)
  [[nodiscard]] TQvDOMAttrList* GetAttributes();
  [[nodiscard]] TQvDOMElementList* GetElements();
  [[nodiscard]] TQvDOMNodeList* GetCharNodes();
  /// The namespace declarations in scope, outermost first, an inner declaration
  /// replacing an outer one of the same name; rebuilt on each call.
  [[nodiscard]] TQvDOMAttrList* GetNamespaces();

  // Lookups by name (lists search from the end: the last of equal names wins)
  [[nodiscard]] TQvDOMElement* FindElement(std::string_view ANodeName, TQvDOMSelectOptions AOptions = {}) const;
  [[nodiscard]] TQvDOMElement* FindElement(std::string_view ANamespaceURI, std::string_view ALocalName) const;
  [[nodiscard]] TQvDOMAttribute* FindAttribute(std::string_view ANodeName, TQvDOMSelectOptions AOptions = {}) const;
  [[nodiscard]] TQvDOMAttribute* FindAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) const;
  /// Find; with soCreate a missing node of the class (nil: TQvDOMElement) is appended.
  TQvDOMElement* ElementByName(std::string_view ANodeName, TQvDOMSelectOptions AOptions,
                               TQvDOMNodeClass ANodeClass = nullptr);
  TQvDOMElement* ElementByName(std::string_view ANamespaceURI, std::string_view ALocalName,
                               TQvDOMSelectCheckOption ACheckOption);
  TQvDOMAttribute* AttributeByName(std::string_view ANodeName, TQvDOMSelectOptions AOptions,
                                   TQvDOMNodeClass ANodeClass = nullptr);
  /// EQvDomNotFound when absent.
  TQvDOMAttribute* AttributeByName(std::string_view ANamespaceURI, std::string_view ALocalName);
  /// The value of the attribute; a missing one is created with an empty value.
  std::string GetAttribute(std::string_view AAttribName);
  void SetAttribute(std::string_view AAttribName, std::string_view AValue);
  /// The innermost own or inherited declaration whose value is the URI, or nil.
  [[nodiscard]] TQvDOMAttribute* FindNamespace(std::string_view AURI) const;

  // Element lists and path selection (the caller owns a returned list)
  /// See QvDOMCreateElementList (uQvXMLDOM_IO.h) for the raises. Pass options typed
  /// (TQvDOMSelectOptions{...}): a bare {} picks the form by name and recursion flag.
  [[nodiscard]] TQvDOMElementList* CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions);
  [[nodiscard]] TQvDOMElement* SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions);
  [[nodiscard]] TQvDOMElementList* CreateElementList(std::string_view ANamespaceURI, std::string_view ALocalName,
                                                     bool ARecursive);
  [[nodiscard]] TQvDOMElementList* CreateElementList(std::string_view ANodeName, bool ARecursive);
  /// By namespace URI and the local part of AQualifiedName; a miss raises
  /// EQvDomNotFound "There is no child with the localname "%s" and namespace "%s"!"
  /// unless ACreateWhenNotFound, which appends one named AQualifiedName and declares
  /// the URI ("xmlns" or "xmlns:" + prefix) where it is not in scope: on the new
  /// element, or on this element right before the new attribute.
  TQvDOMElement* ElementByName(std::string_view ANamespaceURI, std::string_view AQualifiedName, bool ACreateWhenNotFound);
  TQvDOMAttribute* AttributeByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                   bool ACreateWhenNotFound);
  /// The decoded value of the attribute found by URI and local name; EQvDomNotFound
  /// "There is no child with the localname "%s" and namespace "%s"!" when missing.
  [[nodiscard]] std::string GetAttributeNS(std::string_view ANamespaceURI, std::string_view ALocalName);
  /// Sets the value (stored escaped); a missing attribute is created under the name
  /// given (a prefix in it is kept) with the URI declared where it is not in scope.
  void SetAttributeNS(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AValue);
  /// Whether FindElement / FindAttribute finds the node. The namespace forms compare
  /// their second argument as a local name. Pass options typed (TQvDOMSelectOptions{}).
  [[nodiscard]] bool HasChildElement(std::string_view ANodeName, TQvDOMSelectOptions ASelectOptions) const;
  [[nodiscard]] bool HasChildElement(std::string_view ANamespaceURI, std::string_view AQualifiedName) const;
  [[nodiscard]] bool HasAttribute(std::string_view ANodeName, TQvDOMSelectOptions ASelectOptions) const;
  [[nodiscard]] bool HasAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName) const;

  // Content as XML
  /// Every child element in order, written compact / formatted one after the other
  /// (formatted: each after the first on a new line); text, CDATA, comments and
  /// processing instructions are left out. Raises EQvDomInvalidCharacter as the writer.
  [[nodiscard]] std::string GetInnerXML() const override;
  [[nodiscard]] std::string GetFormattedInnerXML() const override;
  /// Removes every child element (last first; other children stay), then loads the
  /// text (XML or JSON, any number of top-level items) into children of the element.
  /// Raises the load's errors; what was loaded before an error stays.
  void SetInnerXML(std::string_view AValue) override;

  // Namespaces
  /// The URI the element's prefix is bound to in scope; the remembered URI when the
  /// prefix is not bound at the top of a detached subtree.
  [[nodiscard]] std::string GetNamespaceURI() const override;
  /// The declaration that binds the element's prefix in scope, or nil.
  [[nodiscard]] TQvDOMAttribute* NamespaceDeclaration() const;
  /// Gives the element a namespace: noted while detached, declared on the element when
  /// its prefix does not resolve to the URI where it stands.
  void SetNamespaceURI(std::string_view AURI);
  /// The declaration of APrefix in scope of this element ("" for the default), or nil.
  [[nodiscard]] TQvDOMAttribute* LookupNamespaceDeclaration(std::string_view APrefix) const;
  /// The URI APrefix is bound to in scope of this element; false when unbound.
  bool ResolvePrefix(std::string_view APrefix, std::string& AURI) const;

  // xml:space
  [[nodiscard]] bool GetPreserveSpace() const override;
  /// Writes xml:space="preserve" or "default" and applies it.
  void SetPreseveSpace(bool AValue);
  /// Sets the flag on this element and its descendants down to elements with their own
  /// xml:space attribute (this element stops the walk when it has one).
  void _SetPreseveSpace(bool AValue);

  // Values
  /// The decoded text of the character-data children (comments excluded), in order.
  [[nodiscard]] std::string GetNodeValue() const override;
  /// Removes the text children (CDATA and comments stay), then appends one text.
  void SetNodeValue(std::string_view AValue) override;
  /// As SetNodeValue, but the value is stored as given (already escaped).
  void SetNodeValueEx(std::string_view AValue);
  /// Own text, then the texts of the child elements (depth first).
  [[nodiscard]] std::string GetText() const override;
  /// Merges runs of adjacent text children (CDATA sections, comments and other nodes
  /// separate runs); child elements are not visited.
  void NormalizeTextNodes() override;
  [[nodiscard]] Integer GetCDATACount() const;
  /// The CDATA section with that 0-based index; one past the last appends an empty one;
  /// others raise EListError "There is no CDATA element with index %d!".
  TQvDOMCDATA* GetCDATA(Integer AIdx);
  /// GetAsVariant of the child element picked as by the element list's GetItem; Null
  /// when none is picked.
  Variant GetChildElementValue(const Variant& AIdx);

  // Typed values (uQvXMLDOM_Typed.h); the setters write xsi:type / xsi:nil when the
  // owner document has UseSchemaInstance set.
  [[nodiscard]] std::string GetAsString() const;
  [[nodiscard]] AnsiString GetAsAnsiString() const;
  [[nodiscard]] Boolean GetAsBoolean() const;
  [[nodiscard]] Integer GetAsInteger() const;
  [[nodiscard]] Int64 GetAsInt64() const;
  [[nodiscard]] Double GetAsDouble() const;
  [[nodiscard]] TDateTime GetAsDateTime() const;
  /// Raises EQvDomException for an empty xsi:type attribute.
  [[nodiscard]] Variant GetAsVariant() const;
  /// Raises EQvDomException for an empty xsi:type attribute.
  [[nodiscard]] TValue GetAsValue() const;
  void SetAsString(std::string_view AValue);
  void SetAsAnsiString(const AnsiString& AValue);
  void SetAsBoolean(Boolean AValue);
  void SetAsInteger(Integer AValue);
  void SetAsInt64(Int64 AValue);
  void SetAsDouble(Double AValue);
  void SetAsDateTime(TDateTime AValue);
  void SetAsVariant(const Variant& AValue);
  void SetAsValue(const TValue& AValue);

  void SetParentNode(TQvDOMObject* AParent) override;
  void SetPrefix(std::string_view APrefix) override;

protected:
  TQvDOMObjectImpl* CreateDOMImpl() override;
  void ChildLinked(TQvDOMNode* AChild) override;
  void ChildUnlinked(TQvDOMNode* AChild) override;
  [[nodiscard]] TQvDOMAttribute* OwnAttribute(std::string_view AQualifiedName) const;
  [[nodiscard]] TQvDOMAttribute* OwnDeclaration(std::string_view APrefix) const;
  void ApplyPreserveSpace(bool AValue);
  friend class TQvDOMAttribute;
  friend class TQvDOMNode;
  friend class TQvDOMParser;
  TQvDOMElement(TLoadTag ATag, detail::TQvDOMName* AName, bool AUncounted) noexcept;

  std::uint32_t FAttrCount = 0;
  std::uint32_t FElemCount = 0;
  std::uint32_t FCharCount = 0;
};

/// The top node of a tree: owns it and holds the name table and selection options, the
/// output encoding with the XML declaration, and the entry points for loading and
/// saving XML text from strings, streams and files.
class TQvDOMDocument : public TQvDOMNode {
public:
  TQvDOMDocument();
  ~TQvDOMDocument() override;

  [[nodiscard]] TQvDOMElement* RootNode() const noexcept { return FRootNode; }
  /// Raises EQvDomException "This DOM document already contains a rootnode!" when one
  /// exists.
  TQvDOMElement* CreateRootNode(std::string_view ATagName);
  TQvDOMComment* AddComment(std::string_view AComment);
  /// The node append; the first element appended becomes the root.
  TQvDOMNode* AppendChild(TQvDOMNode* ANewChild) override;
  TQvDOMNode* AddChild(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos) override;
  using TQvDOMNode::AddChild;
  void RemoveChild(TQvDOMNode* AChildNode) override;
  void Clear() override;
  /// Raises EQvDomNotSupported "It is not possible to clone a TQvDOMDocument using the
  /// CloneNode method!".
  TQvDOMNode* CreateClone() const override;

  [[nodiscard]] TQvXPathCollationClass GetCollation() const override { return FCollation; }
  void SetCollation(TQvXPathCollationClass AValue) { FCollation = AValue; }
  [[nodiscard]] bool GetCaseSensitive() const override;
  /// False selects the case-insensitive collation; true replaces only that one by the
  /// case-sensitive collation (any other collation stays).
  void SetCaseSensitive(bool AValue);
  [[nodiscard]] TQvDOMSelectMatchOption GetSelectMatchOption() const override { return FSelectMatchOption; }
  void SetSelectMatchOption(TQvDOMSelectMatchOption AValue) { FSelectMatchOption = AValue; }
  [[nodiscard]] TQvDOMSelectCheckOption GetSelectCheckOption() const noexcept { return FSelectCheckOption; }
  void SetSelectCheckOption(TQvDOMSelectCheckOption AValue) { FSelectCheckOption = AValue; }
  void SetLoadState(TQvDOMLoadState AValue) noexcept { FLoadState = AValue; }
  /// The document's name records; nodes of this document share them.
  [[nodiscard]] detail::TQvDOMNameTable& NameTable() noexcept { return FNameTable; }
  [[nodiscard]] detail::TQvDOMTextArena& TextArena() noexcept { return FTextArena; }

  // Loading (only the LoadFromXML family clears first; stream and file loads add)
  /// A new document (the caller owns it) loaded from the file / text (XML or JSON) /
  /// stream; freed again when the load raises.
  [[nodiscard]] static TQvDOMDocument* CreateFromFile(const std::string& AFilename, Word AMode = fmOpenRead | fmShareDenyWrite);
  [[nodiscard]] static TQvDOMDocument* CreateFromXML(std::string_view AXML);
  [[nodiscard]] static TQvDOMDocument* CreateFromJSON(std::string_view AJSON);
  [[nodiscard]] static TQvDOMDocument* CreateFromStream(TStream* AStream, Word AStreamCodePage);
  /// Called at the end of every load that completes; does nothing here.
  virtual void DoXMLLoaded() {}
  /// Probes the code page (byte-order mark, then the XML declaration), loads, then
  /// DoXMLLoaded. Load state loading, then loaded however it ends. Raises
  /// EQvDomNotSupported "The specified encoding (%s) is not supported!" for a declared
  /// encoding that is not known.
  virtual void LoadFromStream(TStream* AStream);
  /// The node load with the given code page, then DoXMLLoaded.
  void LoadFromStream(TStream* AStream, Word AStreamCodePage) override;
  /// Clears, then loads the text (UTF-8 whatever its declaration says); an empty text
  /// leaves the document empty and calls no DoXMLLoaded.
  void LoadFromXML(std::string_view AXML);
  void LoadXML(std::string_view AXML) { LoadFromXML(AXML); }
  void LoadXML(TStream* AStream) { LoadFromStream(AStream); }
  void LoadXML(const std::string& AFilename, Word AMode);
  /// As LoadXML with a file name, then DocumentURI := AFilename.
  void LoadFromFile(const std::string& AFilename, Word AMode = fmOpenRead | fmShareDenyWrite);
  void SetXml(std::string_view AXML) { LoadFromXML(AXML); }

  // Saving
  /// Byte-order mark first when asked (FF FE for 1200, EF BB BF for 65001, none for
  /// other code pages), then the node-level write. The form without a code page writes
  /// in the code page of GetEncoding. Pass code pages as Word: an int literal is
  /// ambiguous with the Boolean form.
  void SaveToStream(TStream* AStream, bool AFormatted, bool AWriteBOM) const;
  void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted, bool AWriteBOM) const;
  using TQvDOMNode::SaveToStream;
  /// The JSON form in UTF-8, after the UTF-8 byte-order mark when asked.
  void SaveToJSONStream(TStream* AStream, bool AFormatted, bool AWriteBOM) const;
  using TQvDOMNode::SaveToJSONStream;
  /// The root element's formatted JSON form; "{}" without a root element.
  [[nodiscard]] std::string GetAsFormattedJSON() const;
  void SaveToFile(const std::string& AFilename, bool AFormatted, bool AWriteBOM) const;

  // Tree
  /// Root named AQualifiedName with the declaration "xmlns" or "xmlns:" + prefix of the
  /// URI; EQvDomException "This DOM document already contains a rootnode!" when one exists.
  TQvDOMElement* CreateRootNode(std::string_view ANamespaceURI, std::string_view AQualifiedName);

  // Processing instructions (top-level children; targets compared without regard to case)
  [[nodiscard]] TQvDOMProcessingInstruction* FindProcessingInstruction(std::string_view ATarget) const;
  /// EQvDomNotFound "There is no processinginstruction "%s"!" when missing.
  [[nodiscard]] std::string GetProcessingInstruction(std::string_view ATarget) const;
  /// Creates a missing one ("xml" first, others right after the "xml" one, else first)
  /// and sets its data; for "xml" the encoding is taken from it (ReCalcEncoding).
  void SetProcessingInstruction(std::string_view ATarget, std::string_view AValue);

  // Encoding of the output and the XML declaration
  /// The output encoding; "UTF-8" when none is set.
  [[nodiscard]] std::string GetEncoding() const { return FEncoding.empty() ? std::string("UTF-8") : FEncoding; }
  /// Sets the encoding and writes it into the declaration (created when missing); an
  /// empty name means UTF-8. EQvDomNotSupported "The specified encoding (%s) is not
  /// supported!" for an unknown name (nothing changes).
  void SetEncoding(std::string_view AEncoding);
  [[nodiscard]] Word GetCodePage() const noexcept { return FCodePage; }
  /// Sets the code page and the encoding's name; the declaration is not touched.
  void SetCodePage(Word ACodePage);
  /// Encoding and code page from the declaration, UTF-8 without one.
  void ReCalcEncoding();
  [[nodiscard]] bool GetUseSchemaInstance() const noexcept { return FUseSchemaInstance; }
  /// True declares xmlns:xsi and xmlns:xsd on the root where they are missing.
  void SetUseSchemaInstance(bool AValue);
  /// Sets the flag only (the loader, for a root that declares the namespace).
  void SetUseSchemaInstanceFlag(bool AValue) noexcept { FUseSchemaInstance = AValue; }
  [[nodiscard]] const std::string& GetDocumentURI() const noexcept { return FDocumentURI; }
  void SetDocumentURI(std::string_view AURI) { FDocumentURI.assign(AURI); }

  // Selection from the root element
  /// The root's list; without a root: soRaise raises EQvDomNotFound "There is no node
  /// for the given path "%s".", soCreate "It is not possible to use XPath statements on
  /// documents without rootnode!", else an empty list. The caller owns the list.
  [[nodiscard]] TQvDOMElementList* CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions);
  /// EQvDomNotFound "The specified nodePath is empty!" for an empty path; then as
  /// CreateElementList, nil without root and options.
  [[nodiscard]] TQvDOMElement* SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions ASelectOptions);

protected:
  TQvDOMObjectImpl* CreateDOMImpl() override;

  detail::TQvDOMNameTable FNameTable;
  detail::TQvDOMTextArena FTextArena;
  TQvDOMElement* FRootNode = nullptr;
  bool FUseSchemaInstance = false;
  std::string FEncoding;     // empty: UTF-8
  Word FCodePage = 0;
  std::string FDocumentURI;
  TQvXPathCollationClass FCollation = nullptr;
  TQvDOMSelectMatchOption FSelectMatchOption = soQualifiedName;
  TQvDOMSelectCheckOption FSelectCheckOption = coRaise;
};

// ---------------------------------------------------------------------------
// Node lists
// ---------------------------------------------------------------------------
/// A list of nodes that never owns them. Lists of a node (children, attributes,
/// elements, character data) are live views of its child list in document order and
/// belong to the node; Add and Delete on them link and unlink children. Other lists
/// (results, namespace snapshots) hold their own entries; a free list (no parent) is
/// freed by its creator or with its last interface reference.
class TQvDOMNodeListBase : public TQvDOMObject {
public:
  enum TKind : std::uint8_t { lkFree, lkChildren, lkAttributes, lkElements, lkCharNodes };
  TQvDOMNodeListBase();
  /// A view of AOwner's children of the kind (lkFree: own entries, AOwner may be nil).
  TQvDOMNodeListBase(TQvDOMNode* AOwner, TKind AKind);
  ~TQvDOMNodeListBase() override;

  [[nodiscard]] Integer Count() const;
  /// Zero-based; EListError "List index out of bounds (%d)" for a bad index. Walking
  /// indexes upward or downward is O(1) per step.
  [[nodiscard]] TQvDOMNode* GetItem(Integer AIdx) const;
  TQvDOMNode* Add(TQvDOMNode* ANode, TQvDOMPosition APos);
  /// Requires a reference node (assertion).
  TQvDOMNode* Add(TQvDOMNode* ANode, TQvDOMPosition APos, TQvDOMNode* ARefNode);
  TQvDOMNode* Add(TQvDOMNode* ANode, TQvDOMNode* ARefNode, TQvDOMPosition APos);
  /// Takes the node out (a view detaches the child without freeing it: the caller owns
  /// it); returns it, or nil when it was not in the list.
  TQvDOMNode* Delete(TQvDOMNode* ANode);
  /// Empties the list; a view removes its children from the node (freed unless held).
  void Clear();
  /// EQvDomNotFound "Failed to get the first node!\nThe list contains no nodes." when
  /// empty (Last raises the same text).
  [[nodiscard]] TQvDOMNode* First() const;
  [[nodiscard]] TQvDOMNode* Last() const;
  /// The item after ARefNode, nil after the last; the first item for a reference not
  /// in the list.
  [[nodiscard]] TQvDOMNode* Next(TQvDOMNode* ARefNode) const;
  /// The item before ARefNode, nil before the first; EListError "The specified
  /// referencenode is not part of this list!" for a reference not in the list.
  [[nodiscard]] TQvDOMNode* Previous(TQvDOMNode* ARefNode) const;
  [[nodiscard]] bool ContainsNode(TQvDOMNode* ANode) const;
  [[nodiscard]] Integer IndexOf(TQvDOMNode* ANode) const;
  /// From the last item backwards; raises Exception "It is not possible to specify both
  /// soCaseSensitive and soCaseInsensitive!" / "It is not possible to specify soCreate!";
  /// with soRaise a miss raises EQvDomNotFound "There is no node for the given name "%s".".
  [[nodiscard]] TQvDOMNode* Find(std::string_view ANodeName, TQvDOMSelectOptions AOptions) const;
  /// Local name and (when given) namespace URI, from the last item backwards.
  [[nodiscard]] TQvDOMNode* Find(std::string_view ANamespaceURI, std::string_view ALocalName) const;
  TQvDOMNode* Delete(std::string_view ANodeName, TQvDOMSelectOptions AOptions);
  TQvDOMNode* Delete(std::string_view ANamespaceURI, std::string_view ALocalName);
  [[nodiscard]] TKind Kind() const noexcept { return FKind; }
  /// The node whose children the list shows (or that built it), or nil.
  [[nodiscard]] TQvDOMNode* OwnerNode() const noexcept;

  bool CanAutoDestroy() const override;

  /// Forward iteration (for (TQvDOMNode* N : *List)).
  class iterator {
  public:
    iterator(const TQvDOMNodeListBase* L, TQvDOMNode* N, std::size_t I) : FList(L), FNode(N), FIndex(I) {}
    TQvDOMNode* operator*() const noexcept { return FNode; }
    iterator& operator++();
    bool operator!=(const iterator& O) const noexcept { return FNode != O.FNode || FIndex != O.FIndex; }

  private:
    const TQvDOMNodeListBase* FList;
    TQvDOMNode* FNode;
    std::size_t FIndex;
  };
  [[nodiscard]] iterator begin() const;
  [[nodiscard]] iterator end() const;

  /// Resets the index cache of a view (its node's children changed).
  void Invalidate() noexcept { FCacheNode = nullptr; }

protected:
  friend class TQvDOMNode;
  friend class TQvDOMElement;
  TQvDOMObjectImpl* CreateDOMImpl() override;
  [[nodiscard]] bool Accepts(const TQvDOMNode* N) const noexcept;
  [[nodiscard]] TQvDOMNode* FirstView() const noexcept;
  [[nodiscard]] TQvDOMNode* LastView() const noexcept;
  [[nodiscard]] TQvDOMNode* NextView(TQvDOMNode* N) const noexcept;
  [[nodiscard]] TQvDOMNode* PrevView(TQvDOMNode* N) const noexcept;
  void Insert(Integer AIndex, TQvDOMNode* ANode);

  TKind FKind = lkFree;
  std::vector<TQvDOMNode*> FList;  // entries of a free list
  mutable TQvDOMNode* FCacheNode = nullptr;  // last item found by index (views)
  mutable Integer FCacheIndex = 0;
};

class TQvDOMNodeList : public TQvDOMNodeListBase {
public:
  using TQvDOMNodeListBase::TQvDOMNodeListBase;
};

class TQvDOMElementList : public TQvDOMNodeListBase {
public:
  using TQvDOMNodeListBase::TQvDOMNodeListBase;
  [[nodiscard]] TQvDOMElement* GetElement(Integer AIdx) const;
  /// An integer index, "." (the owning element), or a name (a local name, or a
  /// qualified one when it holds ':'), with the check option of the owner's document
  /// (else DefaultSelectCheckOption). Raises EListError "Invalid idx value" for other
  /// variants and "There is no childelement with the name %s!" for a miss with
  /// coRaise; a text with '/' is a path selected from the owning element (a list
  /// without one finds nothing).
  TQvDOMElement* GetItem(const Variant& AIdx);
  TQvDOMElement* GetItemEx(const Variant& AIdx, TQvDOMSelectCheckOption ACheckOption);
  using TQvDOMNodeListBase::GetItem;

protected:
  TQvDOMObjectImpl* CreateDOMImpl() override;
};

class TQvDOMAttrList : public TQvDOMNodeListBase {
public:
  using TQvDOMNodeListBase::TQvDOMNodeListBase;
  [[nodiscard]] TQvDOMAttribute* GetAttribute(Integer AIdx) const;
  /// The first declaration (list order) whose decoded value equals the URI.
  [[nodiscard]] TQvDOMAttribute* FindNamespace(std::string_view ANamespaceURI) const;
  /// Appends an entry to a free list (namespace snapshots).
  void Append(TQvDOMNode* ANode) { FList.push_back(ANode); }

protected:
  TQvDOMObjectImpl* CreateDOMImpl() override;
};

/// A plain ordered list of model objects that owns nothing (candidate lists).
class TQvDOMObjectList : public std::vector<TQvDOMObject*> {
public:
  void Assign(const TQvDOMObjectList& ASource) {
    clear();
    reserve(ASource.size());
    insert(end(), ASource.begin(), ASource.end());
  }
};

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
class IQvDOMNodeList;
class IQvDOMDocument;

class IQvDOMNode : public virtual IQvSerializable {
public:
  static constexpr TGUID IID = TGUID::Parse("{5BA39F9D-B914-4685-9D31-0C7D618FF832}");
  virtual bool GetPreserveSpace() = 0;
  virtual std::string GetNodeValue() = 0;
  virtual std::string GetText() = 0;
  virtual std::string GetNamespaceURI() = 0;
  virtual std::string GetLocalName() = 0;
  virtual std::string GetPrefix() = 0;
  virtual std::string GetQualifiedName() = 0;
  virtual IRef<IQvDOMNodeList> GetChildNodes() = 0;
  virtual TQvDOMNodeType GetNodeType() = 0;
  virtual std::string GetXML() = 0;
  virtual void LoadFromStream(TStream* AStream, Word AStreamCodePage) = 0;
  virtual void SaveToStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) = 0;
  virtual void SetNodeValue(std::string_view AValue) = 0;
  virtual void SetPrefix(std::string_view APrefix) = 0;
  virtual void SetQualifiedName(std::string_view AName) = 0;
  virtual void SetInnerXML(std::string_view AValue) = 0;
  virtual void NormalizeTextNodes() = 0;
  virtual void Clear() = 0;
  /// Clears AClone, then gives the copy, which lives as long as the interface.
  virtual void CloneNode(bool ADeep, IRef<IQvDOMNode>& AClone) = 0;
  virtual Integer NodeCount() = 0;
  virtual IRef<IQvDOMNode> AddChild(IQvDOMNode* ANode, IQvDOMNode* ARefNode, TQvDOMPosition APosition) = 0;
  virtual void RemoveChild(IQvDOMNode* ANode) = 0;
  virtual IRef<IQvDOMNode> InsertBefore(IQvDOMNode* ANewChild, IQvDOMNode* ARefChild) = 0;
  virtual IRef<IQvDOMNode> AppendChild(IQvDOMNode* ANewChild) = 0;
  virtual IRef<IQvDOMNode> NextSibling() = 0;
  virtual IRef<IQvDOMNode> PreviousSibling() = 0;
  virtual bool HasChilds() = 0;
  virtual bool HasAttributes() = 0;
  virtual IRef<IQvDOMDocument> Document() = 0;
  virtual IRef<IQvDOMNode> ParentNode() = 0;
  virtual std::string GetFormattedInnerXML() = 0;
  virtual std::string GetFormattedXML() = 0;
  virtual std::string GetInnerXML() = 0;
  virtual IRef<IQvDOMNode> SelectSingleNode(std::string_view APath, TQvDOMSelectOptions AOptions) = 0;
  /// The list belongs to the returned reference (freed with it; its nodes are not).
  virtual IRef<IQvDOMNodeList> CreateNodeList(std::string_view APath, TQvDOMSelectOptions AOptions) = 0;
  /// The style sheet node's XML run over this node's XML; the result as text.
  virtual void Transform(IQvDOMNode* AStylesheet, std::string& AOutput) = 0;
  /// The same, loaded into a new document that the returned reference owns.
  virtual IRef<IQvDOMDocument> Transform(IQvDOMNode* AStylesheet) = 0;
  virtual std::string NodePath(bool ALocalNames, std::string_view AIdAttribName) = 0;

protected:
  ~IQvDOMNode() = default;
};

class IQvDOMCharacterData : public virtual IQvDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{6DB6C03E-1155-4BC2-A344-86F1285423BE}");
  virtual std::string Substring(Integer AOffset, Integer ACount) = 0;
  virtual void AppendStr(std::string_view AData) = 0;
  virtual void InsertStr(Integer AOffset, std::string_view AData) = 0;
  virtual Integer DeleteStr(Integer AOffset, Integer ACount) = 0;
  virtual void ReplaceStr(Integer AOffset, Integer ACount, std::string_view AData) = 0;

protected:
  ~IQvDOMCharacterData() = default;
};

class IQvDOMText : public virtual IQvDOMCharacterData {
public:
  static constexpr TGUID IID = TGUID::Parse("{7ECBBD06-4665-4435-9BC7-CF2E1FC1A5F4}");
  virtual IRef<IQvDOMText> SplitTxt(Integer AOffset) = 0;

protected:
  ~IQvDOMText() = default;
};

class IQvDOMComment : public virtual IQvDOMCharacterData {
public:
  static constexpr TGUID IID = TGUID::Parse("{DA0D0710-A101-49D2-9D82-B30B63B9096F}");

protected:
  ~IQvDOMComment() = default;
};

class IQvDOMCDATA : public virtual IQvDOMText {
public:
  static constexpr TGUID IID = TGUID::Parse("{E619A337-648C-4CAB-BC08-6E2FC36DA606}");

protected:
  ~IQvDOMCDATA() = default;
};

class IQvDOMAttribute : public virtual IQvDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{EBFBBD41-12CF-4A7A-8435-F65508FE0FFF}");
  virtual bool IsNamespace() = 0;
  virtual std::string NamespacePrefix() = 0;
  virtual IRef<IQvDOMAttribute> NextAttribute() = 0;
  virtual IRef<IQvDOMAttribute> PreviousAttribute() = 0;

protected:
  ~IQvDOMAttribute() = default;
};

class IQvDOMProcessingInstruction : public virtual IQvDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{85F62362-3762-47D2-A308-1F1368E68150}");
  virtual std::string GetData() = 0;
  virtual void SetData(std::string_view AData) = 0;

protected:
  ~IQvDOMProcessingInstruction() = default;
};

class IQvDOMElementList;
class IQvDOMAttrList;

class IQvDOMElement : public virtual IQvDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{5124EEBC-8073-47C0-9C06-DB02B4A7E93C}");
  virtual Boolean GetAsBoolean() = 0;
  virtual TDateTime GetAsDateTime() = 0;
  virtual Double GetAsDouble() = 0;
  virtual Int64 GetAsInt64() = 0;
  virtual Integer GetAsInteger() = 0;
  virtual std::string GetAsString() = 0;
  virtual AnsiString GetAsAnsiString() = 0;
  virtual Variant GetAsVariant() = 0;
  virtual TValue GetAsValue() = 0;
  virtual void SetAsBoolean(Boolean AValue) = 0;
  virtual void SetAsDateTime(TDateTime AValue) = 0;
  virtual void SetAsDouble(Double AValue) = 0;
  virtual void SetAsInt64(Int64 AValue) = 0;
  virtual void SetAsInteger(Integer AValue) = 0;
  virtual void SetAsString(std::string_view AValue) = 0;
  virtual void SetAsVariant(const Variant& AValue) = 0;
  virtual void SetAsAnsiString(const AnsiString& AValue) = 0;
  virtual void SetAsValue(const TValue& AValue) = 0;
  virtual Variant GetChildElementValue(const Variant& AIdx) = 0;
  virtual std::string GetAttrib(std::string_view AName) = 0;
  virtual void SetAttrib(std::string_view AName, std::string_view AValue) = 0;
  virtual void SetPreseveSpace(bool AValue) = 0;
  virtual IRef<IQvDOMCDATA> GetCDATA(Integer AIdx) = 0;
  virtual IRef<IQvDOMAttrList> GetAttributes() = 0;
  virtual IRef<IQvDOMElementList> GetElements() = 0;
  virtual IRef<IQvDOMNodeList> GetCharNodes() = 0;
  virtual IRef<IQvDOMAttrList> GetNamespaces() = 0;
  virtual Integer ElementCount() = 0;
  virtual Integer AttributeCount() = 0;
  virtual IRef<IQvDOMComment> AddComment(std::string_view AText) = 0;
  virtual IRef<IQvDOMText> AddText(std::string_view AText) = 0;
  virtual IRef<IQvDOMCDATA> AddCDATA(std::string_view AText) = 0;
  virtual IRef<IQvDOMElement> AddElement(std::string_view AName) = 0;
  virtual IRef<IQvDOMElement> AddElement(std::string_view ANamespaceURI, std::string_view AName) = 0;
  virtual IRef<IQvDOMAttribute> AddAttribute(std::string_view AName) = 0;
  virtual IRef<IQvDOMAttribute> AddAttribute(std::string_view ANamespaceURI, std::string_view AName) = 0;
  virtual IRef<IQvDOMComment> InsertComment(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) = 0;
  virtual IRef<IQvDOMText> InsertText(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) = 0;
  virtual IRef<IQvDOMCDATA> InsertCDATA(std::string_view AText, TQvDOMPosition APosition, IQvDOMNode* ARefChild) = 0;
  virtual IRef<IQvDOMElement> InsertElement(std::string_view AName, TQvDOMPosition APosition, IQvDOMNode* ARefChild) = 0;
  virtual IRef<IQvDOMElement> InsertElement(std::string_view ANamespaceURI, std::string_view AName,
                                            TQvDOMPosition APosition, IQvDOMNode* ARefChild) = 0;
  virtual void RemoveElement(IQvDOMElement* AElement) = 0;
  virtual void RemoveElement(std::string_view AName) = 0;
  virtual void RemoveElement(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual void RemoveAttribute(IQvDOMAttribute* AAttribute) = 0;
  virtual void RemoveAttribute(std::string_view AName) = 0;
  virtual void RemoveAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual IRef<IQvDOMElement> FindElement(std::string_view AName, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMElement> FindElement(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual IRef<IQvDOMElement> ElementByName(std::string_view ANamespaceURI, std::string_view ALocalName,
                                            TQvDOMSelectCheckOption ACheckOption) = 0;
  virtual IRef<IQvDOMElement> ElementByName(std::string_view AName, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMAttribute> FindAttribute(std::string_view AName, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMAttribute> FindAttribute(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual IRef<IQvDOMAttribute> AttributeByName(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual IRef<IQvDOMAttribute> AttributeByName(std::string_view AName, TQvDOMSelectOptions AOptions) = 0;
  virtual bool HasChildElements() = 0;
  virtual IRef<IQvDOMElement> FirstElement() = 0;
  virtual IRef<IQvDOMElement> LastElement() = 0;
  virtual IRef<IQvDOMAttribute> FirstAttribute() = 0;
  virtual IRef<IQvDOMAttribute> LastAttribute() = 0;
  /// Raises EIntfCastError for the root element (its parent is the document).
  virtual IRef<IQvDOMElement> ParentElement() = 0;
  virtual IRef<IQvDOMElement> NextElement() = 0;
  virtual IRef<IQvDOMElement> PreviousElement() = 0;
  virtual std::string GetAttribNS(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual void SetAttribNS(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AValue) = 0;
  virtual IRef<IQvDOMElement> ElementByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                            bool ACreate) = 0;
  virtual IRef<IQvDOMAttribute> AttributeByName(std::string_view ANamespaceURI, std::string_view AQualifiedName,
                                                bool ACreate) = 0;
  virtual bool HasChildElement(std::string_view AName, TQvDOMSelectOptions AOptions) = 0;
  virtual bool HasChildElement(std::string_view ANamespaceURI, std::string_view AQualifiedName) = 0;
  virtual bool HasAttribute(std::string_view AName, TQvDOMSelectOptions AOptions) = 0;
  virtual bool HasAttribute(std::string_view ANamespaceURI, std::string_view AQualifiedName) = 0;
  /// The three lists belong to the returned reference (freed with it; the elements are
  /// not). Pass options typed: a bare {} picks the form by name and recursion flag.
  virtual IRef<IQvDOMElementList> CreateElementList(std::string_view AName, bool ARecursive) = 0;
  virtual IRef<IQvDOMElementList> CreateElementList(std::string_view ANamespaceURI, std::string_view ALocalName,
                                                    bool ARecursive) = 0;
  virtual IRef<IQvDOMElementList> CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMElement> SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions AOptions) = 0;

protected:
  ~IQvDOMElement() = default;
};

/// The document's interface; the document's own methods join with its unit work.
class IQvDOMDocument : public virtual IQvDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{D45D3D71-6B97-4FCD-96A6-DFBBAA9849B8}");
  virtual IRef<IQvDOMElement> GetRootNode() = 0;
  virtual bool GetCaseSensitive() = 0;
  virtual void SetCaseSensitive(bool AValue) = 0;
  virtual IRef<IQvDOMElement> CreateRootNode(std::string_view AName) = 0;
  virtual IRef<IQvDOMComment> AddComment(std::string_view AText) = 0;

  virtual std::string GetProcessingInstruction(std::string_view ATarget) = 0;
  virtual TQvXPathCollationClass GetCollation() = 0;
  virtual TQvDOMSelectMatchOption GetSelectMatchOption() = 0;
  virtual TQvDOMSelectCheckOption GetSelectCheckOption() = 0;
  virtual bool GetUseSchemaInstance() = 0;
  virtual std::string GetEncoding() = 0;
  virtual Word GetCodePage() = 0;
  virtual std::string GetDocumentURI() = 0;
  virtual void SetEncoding(std::string_view AEncoding) = 0;
  virtual void SetCodePage(Word ACodePage) = 0;
  virtual void SetProcessingInstruction(std::string_view ATarget, std::string_view AValue) = 0;
  virtual void SetCollation(TQvXPathCollationClass AValue) = 0;
  virtual void SetSelectMatchOption(TQvDOMSelectMatchOption AValue) = 0;
  virtual void SetSelectCheckOption(TQvDOMSelectCheckOption AValue) = 0;
  virtual void SetUseSchemaInstance(bool AValue) = 0;
  virtual void SetDocumentURI(std::string_view AURI) = 0;
  virtual IRef<IQvDOMElement> CreateRootNode(std::string_view ANamespaceURI, std::string_view AQualifiedName) = 0;
  virtual void LoadXML(std::string_view AXML) = 0;
  virtual void LoadXML(TStream* AStream) = 0;
  virtual void LoadXML(const std::string& AFilename, Word AMode) = 0;
  virtual void LoadFromXML(std::string_view AXML) = 0;
  /// Clears, then loads 8-bit text in the encoding its declaration names (UTF-8
  /// without one). Unlike the text form, an empty text is no document: EQvDomSyntax.
  virtual void LoadFromXML(const AnsiString& AXML) = 0;
  void LoadFromXML(const std::string& AXML) { LoadFromXML(std::string_view(AXML)); }
  void LoadFromXML(const char* AXML) { LoadFromXML(std::string_view(AXML)); }
  virtual void LoadFromStreamEx(TStream* AStream) = 0;
  virtual void SaveToStreamEx(TStream* AStream, bool AFormatted, bool AWriteBOM) = 0;
  virtual void LoadFromFile(const std::string& AFilename, Word AMode) = 0;
  virtual void SaveToFile(const std::string& AFilename, bool AFormatted, bool AWriteBOM) = 0;
  /// The list belongs to the returned reference.
  virtual IRef<IQvDOMElementList> CreateElementList(std::string_view ANodePath, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMElement> SelectSingleElement(std::string_view ANodePath, TQvDOMSelectOptions AOptions) = 0;

protected:
  ~IQvDOMDocument() = default;
};

class IQvDOMNodeList : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{D7121E5A-EB0A-49D1-8E27-7AE65BD913CA}");
  virtual IRef<IQvDOMNode> GetItem(Integer AIdx) = 0;
  virtual void Clear() = 0;
  virtual IRef<IQvDOMNode> Add(IQvDOMNode* ANode, IQvDOMNode* ARefNode, TQvDOMPosition APos) = 0;
  virtual IRef<IQvDOMNode> Add(IQvDOMNode* ANode, TQvDOMPosition APos) = 0;
  virtual IRef<IQvDOMNode> Add(IQvDOMNode* ANode, TQvDOMPosition APos, IQvDOMNode* ARefNode) = 0;
  virtual IRef<IQvDOMNode> Delete(IQvDOMNode* ANode) = 0;
  virtual Integer Count() = 0;
  virtual IRef<IQvDOMNode> First() = 0;
  virtual IRef<IQvDOMNode> Last() = 0;
  virtual IRef<IQvDOMNode> Next(IQvDOMNode* ARefNode) = 0;
  virtual IRef<IQvDOMNode> Previous(IQvDOMNode* ARefNode) = 0;
  virtual bool ContainsNode(IQvDOMNode* ANode) = 0;

protected:
  ~IQvDOMNodeList() = default;
};

class IQvDOMNamedNodeList : public virtual IQvDOMNodeList {
public:
  static constexpr TGUID IID = TGUID::Parse("{097B7F7F-8C68-41A0-BBDF-39262A80488E}");
  virtual IRef<IQvDOMNode> Find(std::string_view ANodeName, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMNode> Find(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  virtual IRef<IQvDOMNode> Delete(std::string_view ANodeName, TQvDOMSelectOptions AOptions) = 0;
  virtual IRef<IQvDOMNode> Delete(std::string_view ANamespaceURI, std::string_view ALocalName) = 0;
  using IQvDOMNodeList::Delete;

protected:
  ~IQvDOMNamedNodeList() = default;
};

class IQvDOMElementList : public virtual IQvDOMNamedNodeList {
public:
  static constexpr TGUID IID = TGUID::Parse("{9D2F0EBC-7DF0-489E-ADCC-46ACB997589A}");
  virtual IRef<IQvDOMElement> GetElement(const Variant& AIdx) = 0;

protected:
  ~IQvDOMElementList() = default;
};

class IQvDOMAttrList : public virtual IQvDOMNamedNodeList {
public:
  static constexpr TGUID IID = TGUID::Parse("{7734B7C6-CDC5-49CD-ACE0-3CB47DECB269}");
  virtual IRef<IQvDOMAttribute> GetAttribute(Integer AIdx) = 0;
  virtual IRef<IQvDOMAttribute> FindNamespace(std::string_view ANamespaceURI) = 0;

protected:
  ~IQvDOMAttrList() = default;
};

// ---------------------------------------------------------------------------
// From an interface to its node
// ---------------------------------------------------------------------------
/// The model node behind a node interface of this model (nil for nil). Raises
/// EInvalidCast for an interface that is no DOM node of this model.
[[nodiscard]] TQvDOMNode* QvDOMNodeOf(IInterface* AIntf);


// ---------------------------------------------------------------------------
// Routines of the text forms
// ---------------------------------------------------------------------------
/// Writes AText (UTF-8) to the stream in the code page: 1200 as UTF-16LE code units,
/// any other through TQvEncoding::ConvertW. No byte-order mark, no line-break
/// translation. Raises EEncodingError for a code page that is not supported.
void WriteString(TStream* AStream, std::string_view AText, Word ACodePage);
/// Splits at the first colon: prefix before it, local name after it; without a colon
/// the local name is the whole name and the prefix is empty.
void SplitQualifiedName(std::string_view AName, std::string& ALocalName, std::string& APrefix);
/// The text loaded into a new document and written formatted (no byte-order mark).
/// Raises the load's errors.
[[nodiscard]] std::string QvFormatXML(std::string_view AXML);
[[nodiscard]] inline std::string QvFormatXML(const std::string& AXML) { return QvFormatXML(std::string_view(AXML)); }
[[nodiscard]] inline std::string QvFormatXML(const char* AXML) { return QvFormatXML(std::string_view(AXML)); }
/// The same for 8-bit text in the system ANSI code page.
[[nodiscard]] std::string QvFormatXML(const AnsiString& AXML);
/// Whether XSLT style sheets may read local files (document(), xsl:include,
/// xsl:import). Off by default: a style sheet is outside input, and a refused read fails
/// the transformation with EQvDomException. One setting for the process.
void QvSetXSLTFileAccess(bool AAllow) noexcept;
[[nodiscard]] bool QvGetXSLTFileAccess() noexcept;

// ---------------------------------------------------------------------------
// Routines over the platform DOM interfaces (Platform/xmlrtl/XMLDOM.h), any vendor
// ---------------------------------------------------------------------------
class IDOMDocument;
class IDOMElement;
class IDOMAttr;
class IDOMText;
class IDOMCDATASection;
class IDOMComment;

/// The platform document's XML text (get_xml of its IDOMNodeEx), formatted. Raises
/// EIntfCastError for a document without IDOMNodeEx, EOleException for a failure
/// status, EQvDomException for nil, the load's errors.
[[nodiscard]] std::string QvFormatXML(const IRef<IDOMDocument>& ADocument);

/// A new document of the vendor (GetDOM) with a root element of that name and
/// namespace; the caller's reference owns it. Raises EDOMVendorError for an unknown
/// vendor and EOleException for any failure status of the calls.
[[nodiscard]] IRef<IDOMDocument> QvCreateDOM(std::string_view AVendorName, std::string_view ANamespaceURI,
                                             std::string_view AQualifiedName);
/// A new document of this model loaded from the text (XML or JSON); the returned
/// reference owns it. Raises the load's errors.
[[nodiscard]] IRef<IQvDOMDocument> QvCreateDOM(std::string_view AXML);

/// Each routine has the element's owner document create the node, attaches it to the
/// element (appendChild; setAttributeNode for attributes) and returns it. An attribute
/// comes back without a value. Raises EOleException for any failure status and
/// EQvDomException for a nil element or an element that belongs to no document.
IRef<IDOMElement> QvAddElement(const IRef<IDOMElement>& AElement, std::string_view AName);
IRef<IDOMElement> QvAddElement(const IRef<IDOMElement>& AElement, std::string_view ANamespaceURI,
                               std::string_view AQualifiedName);
IRef<IDOMAttr> QvAddAttribute(const IRef<IDOMElement>& AElement, std::string_view AName);
IRef<IDOMAttr> QvAddAttribute(const IRef<IDOMElement>& AElement, std::string_view ANamespaceURI,
                              std::string_view AQualifiedName);
IRef<IDOMText> QvAddText(const IRef<IDOMElement>& AElement, std::string_view AText);
IRef<IDOMCDATASection> QvAddCDATA(const IRef<IDOMElement>& AElement, std::string_view AText);
IRef<IDOMComment> QvAddComment(const IRef<IDOMElement>& AElement, std::string_view AText);

}  // namespace qv
