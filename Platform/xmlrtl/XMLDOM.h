// The platform XML framework: the DOM interfaces that a document model implements, the
// DOM vendor base class and the process-wide registry of vendors by name.
//
// Calling convention (safe call). Every interface method returns an HRESULT status and
// hands its value back through a trailing out-parameter `Result`; it is noexcept. A
// method that completes returns S_OK; an implementation turns any failure into a failure
// status (SafeCall does that: every exception becomes E_UNEXPECTED), so no exception
// crosses an interface. Only IDOMImplementation::hasFeature and IDOMNode::supports answer
// a Boolean directly.
//
// Callers that want values and exceptions use OleCheck on the status, or the inline
// value forms every interface carries: a property read through get_x is read with x()
// and written through set_x with x(Value); a method with a result has an overload
// without the out-parameter that returns it. Both raise EOleException (with the status)
// for a failure status. Methods without a result have no value form: OleCheck(...).
// The value forms are declared on the interfaces; call them through an interface
// reference (an implementing class that overrides a method hides them).
//
// Text is UTF-8 (DOMString). Interfaces handed in are borrowed; interfaces handed out
// are counted references owned by the caller's IRef. nil comes back as an empty IRef.
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

class TStream;

using DOMString = std::string;
/// A node-type number as the W3C DOM numbers them.
using DOMNodeType = Word;

constexpr DOMNodeType ELEMENT_NODE = 1;
constexpr DOMNodeType ATTRIBUTE_NODE = 2;
constexpr DOMNodeType TEXT_NODE = 3;
constexpr DOMNodeType CDATA_SECTION_NODE = 4;
constexpr DOMNodeType ENTITY_REFERENCE_NODE = 5;
constexpr DOMNodeType ENTITY_NODE = 6;
constexpr DOMNodeType PROCESSING_INSTRUCTION_NODE = 7;
constexpr DOMNodeType COMMENT_NODE = 8;
constexpr DOMNodeType DOCUMENT_NODE = 9;
constexpr DOMNodeType DOCUMENT_TYPE_NODE = 10;
constexpr DOMNodeType DOCUMENT_FRAGMENT_NODE = 11;
constexpr DOMNodeType NOTATION_NODE = 12;

/// Codes of DOMException, the W3C DOM numbering.
constexpr Word INDEX_SIZE_ERR = 1;
constexpr Word DOMSTRING_SIZE_ERR = 2;
constexpr Word HIERARCHY_REQUEST_ERR = 3;
constexpr Word WRONG_DOCUMENT_ERR = 4;
constexpr Word INVALID_CHARACTER_ERR = 5;
constexpr Word NO_DATA_ALLOWED_ERR = 6;
constexpr Word NO_MODIFICATION_ALLOWED_ERR = 7;
constexpr Word NOT_FOUND_ERR = 8;
constexpr Word NOT_SUPPORTED_ERR = 9;
constexpr Word INUSE_ATTRIBUTE_ERR = 10;
constexpr Word INVALID_STATE_ERR = 11;
constexpr Word SYNTAX_ERR = 12;
constexpr Word INVALID_MODIFICATION_ERR = 13;
constexpr Word NAMESPACE_ERR = 14;
constexpr Word INVALID_ACCESS_ERR = 15;

// ---------------------------------------------------------------------------
// Exceptions and status checks
// ---------------------------------------------------------------------------

/// Root of the errors that come back from interface calls.
class EOleError : public Exception {
public:
  using Exception::Exception;
};

/// A failure status returned by an interface method; carries the status.
class EOleException : public EOleError {
public:
  EOleException(std::string Message, HRESULT ErrorCode)
      : EOleError(std::move(Message)), FErrorCode(ErrorCode) {}
  [[nodiscard]] HRESULT ErrorCode() const noexcept { return FErrorCode; }

private:
  HRESULT FErrorCode;
};

/// A DOM operation refused, with its W3C code (INDEX_SIZE_ERR ...).
class DOMException : public EOleError {
public:
  DOMException(std::string Message, Word Code) : EOleError(std::move(Message)), FCode(Code) {}
  [[nodiscard]] Word Code() const noexcept { return FCode; }

private:
  Word FCode;
};

/// Vendor registry errors: no vendor of the name asked for, a second vendor with a
/// description already registered, a nil vendor.
class EDOMVendorError : public Exception {
public:
  using Exception::Exception;
};

/// Whether a status means success (S_OK, S_FALSE and any other non-negative status).
[[nodiscard]] constexpr bool Succeeded(HRESULT Status) noexcept { return Status >= 0; }
[[nodiscard]] constexpr bool Failed(HRESULT Status) noexcept { return Status < 0; }

/// The text of a status: "Unexpected failure (8000FFFF)" and the like.
[[nodiscard]] std::string StatusMessage(HRESULT Status);

/// Raises EOleException (message StatusMessage, ErrorCode the status) for a failure
/// status; answers the status otherwise.
inline HRESULT OleCheck(HRESULT Status) {
  if (Failed(Status)) [[unlikely]] {
    throw EOleException(StatusMessage(Status), Status);
  }
  return Status;
}

/// Runs Body and answers S_OK, or E_UNEXPECTED when it raised anything: the one way an
/// implementation of an interface method reports a failure. The exception's class and
/// message do not cross.
template <class F>
[[nodiscard]] HRESULT SafeCall(F&& Body) noexcept {
  try {
    std::forward<F>(Body)();
    return S_OK;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
class IDOMImplementation;
class IDOMNode;
class IDOMNodeList;
class IDOMNamedNodeMap;
class IDOMCharacterData;
class IDOMText;
class IDOMComment;
class IDOMCDATASection;
class IDOMAttr;
class IDOMElement;
class IDOMProcessingInstruction;
class IDOMDocumentType;
class IDOMDocumentFragment;
class IDOMEntityReference;
class IDOMDocument;

// ---------------------------------------------------------------------------
// COM streams
// ---------------------------------------------------------------------------

/// Origins of IStream::Seek.
constexpr Cardinal STREAM_SEEK_SET = 0;
constexpr Cardinal STREAM_SEEK_CUR = 1;
constexpr Cardinal STREAM_SEEK_END = 2;

/// A byte stream handed across an interface, as hosts pass documents to persistence
/// methods. Counts are bytes; each method reports through its status (safe call).
class IStream : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{2CF988D3-4E7F-4769-9182-0C6BAD7E3590}");
  /// Reads at most Count bytes at the position; BytesRead is what came (0 at the end).
  virtual HRESULT Read(void* Buffer, Cardinal Count, Cardinal& BytesRead) noexcept = 0;
  /// Writes Count bytes at the position; BytesWritten is what went.
  virtual HRESULT Write(const void* Buffer, Cardinal Count, Cardinal& BytesWritten) noexcept = 0;
  /// Moves the position by Move from Origin (STREAM_SEEK_SET, _CUR, _END); NewPosition
  /// is the position afterwards.
  virtual HRESULT Seek(Int64 Move, Cardinal Origin, UInt64& NewPosition) noexcept = 0;
  virtual HRESULT SetSize(UInt64 NewSize) noexcept = 0;
  /// Copies up to Count bytes from the position to Dest's position; BytesRead and
  /// BytesWritten tell how many were read here and taken by Dest.
  virtual HRESULT CopyTo(const IRef<IStream>& Dest, UInt64 Count, UInt64& BytesRead,
                         UInt64& BytesWritten) noexcept = 0;

protected:
  ~IStream() = default;
};

/// IStream over a TStream, which it borrows: the stream must outlive the adapter.
/// Failures of the stream (an exception, a negative count or position) come back as
/// E_UNEXPECTED.
class TStreamAdapter : public TInterfacedObject, public virtual IStream {
public:
  explicit TStreamAdapter(TStream* Stream) noexcept : FStream(Stream) {}

  HRESULT Read(void* Buffer, Cardinal Count, Cardinal& BytesRead) noexcept override;
  HRESULT Write(const void* Buffer, Cardinal Count, Cardinal& BytesWritten) noexcept override;
  /// An origin other than the three STREAM_SEEK_ values fails.
  HRESULT Seek(Int64 Move, Cardinal Origin, UInt64& NewPosition) noexcept override;
  HRESULT SetSize(UInt64 NewSize) noexcept override;
  /// Copies in blocks until Count bytes went, the stream ends or Dest takes less than
  /// it was given; a failure status of Dest fails the copy.
  HRESULT CopyTo(const IRef<IStream>& Dest, UInt64 Count, UInt64& BytesRead,
                 UInt64& BytesWritten) noexcept override;
  [[nodiscard]] TStream* Stream() const noexcept { return FStream; }

private:
  TStream* FStream;
};

/// The asynchronous-load event handler (loading here is always synchronous, so
/// implementations store it and never call it).
using TAsyncEventHandler = std::function<void(TObject* Sender, int AsyncLoadState)>;

/// A DOM implementation: creates documents of its vendor.
class IDOMImplementation : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{052B3537-1B86-4D76-8890-092334E135D5}");
  /// Whether the implementation has the feature in that version; answers directly.
  virtual bool hasFeature(std::string_view Feature, std::string_view Version) = 0;
  virtual HRESULT createDocumentType(std::string_view QualifiedName, std::string_view PublicId,
                                     std::string_view SystemId,
                                     IRef<IDOMDocumentType>& Result) noexcept = 0;
  /// A new document; DocType may be nil.
  virtual HRESULT createDocument(std::string_view NamespaceURI, std::string_view QualifiedName,
                                 const IRef<IDOMDocumentType>& DocType,
                                 IRef<IDOMDocument>& Result) noexcept = 0;

  [[nodiscard]] IRef<IDOMDocumentType> createDocumentType(std::string_view QualifiedName,
                                                          std::string_view PublicId,
                                                          std::string_view SystemId);
  [[nodiscard]] IRef<IDOMDocument> createDocument(std::string_view NamespaceURI,
                                                  std::string_view QualifiedName,
                                                  const IRef<IDOMDocumentType>& DocType);

protected:
  ~IDOMImplementation() = default;
};

/// A node of a document.
class IDOMNode : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{3EEA89F0-94A7-486C-91D4-513E6570571C}");
  virtual HRESULT get_nodeName(DOMString& Result) noexcept = 0;
  virtual HRESULT get_nodeValue(DOMString& Result) noexcept = 0;
  virtual HRESULT set_nodeValue(std::string_view Value) noexcept = 0;
  virtual HRESULT get_nodeType(DOMNodeType& Result) noexcept = 0;
  virtual HRESULT get_parentNode(IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_childNodes(IRef<IDOMNodeList>& Result) noexcept = 0;
  virtual HRESULT get_firstChild(IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_lastChild(IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_previousSibling(IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_nextSibling(IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_attributes(IRef<IDOMNamedNodeMap>& Result) noexcept = 0;
  virtual HRESULT get_ownerDocument(IRef<IDOMDocument>& Result) noexcept = 0;
  virtual HRESULT get_namespaceURI(DOMString& Result) noexcept = 0;
  virtual HRESULT get_prefix(DOMString& Result) noexcept = 0;
  virtual HRESULT get_localName(DOMString& Result) noexcept = 0;
  /// Inserts NewChild before RefChild (at the end when RefChild is nil); answers NewChild.
  virtual HRESULT insertBefore(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& RefChild,
                               IRef<IDOMNode>& Result) noexcept = 0;
  /// Puts NewChild where OldChild was; answers OldChild.
  virtual HRESULT replaceChild(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& OldChild,
                               IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT removeChild(const IRef<IDOMNode>& OldChild, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT appendChild(const IRef<IDOMNode>& NewChild, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT hasChildNodes(bool& Result) noexcept = 0;
  virtual HRESULT cloneNode(bool Deep, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT normalize() noexcept = 0;
  /// Whether the node supports the feature in that version; answers directly.
  virtual bool supports(std::string_view Feature, std::string_view Version) = 0;

  [[nodiscard]] DOMString nodeName();
  [[nodiscard]] DOMString nodeValue();
  void nodeValue(std::string_view Value);
  [[nodiscard]] DOMNodeType nodeType();
  [[nodiscard]] IRef<IDOMNode> parentNode();
  [[nodiscard]] IRef<IDOMNodeList> childNodes();
  [[nodiscard]] IRef<IDOMNode> firstChild();
  [[nodiscard]] IRef<IDOMNode> lastChild();
  [[nodiscard]] IRef<IDOMNode> previousSibling();
  [[nodiscard]] IRef<IDOMNode> nextSibling();
  [[nodiscard]] IRef<IDOMNamedNodeMap> attributes();
  [[nodiscard]] IRef<IDOMDocument> ownerDocument();
  [[nodiscard]] DOMString namespaceURI();
  [[nodiscard]] DOMString prefix();
  [[nodiscard]] DOMString localName();
  IRef<IDOMNode> insertBefore(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& RefChild);
  IRef<IDOMNode> replaceChild(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& OldChild);
  IRef<IDOMNode> removeChild(const IRef<IDOMNode>& OldChild);
  IRef<IDOMNode> appendChild(const IRef<IDOMNode>& NewChild);
  [[nodiscard]] bool hasChildNodes();
  [[nodiscard]] IRef<IDOMNode> cloneNode(bool Deep);

protected:
  ~IDOMNode() = default;
};

/// Text, XML and XSLT access to a node.
class IDOMNodeEx : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{3732D777-B89E-4A6A-9EE6-BCEA18E64F74}");
  virtual HRESULT get_text(DOMString& Result) noexcept = 0;
  virtual HRESULT get_xml(DOMString& Result) noexcept = 0;
  virtual HRESULT set_text(std::string_view Value) noexcept = 0;
  /// Transforms the node with the style sheet into text.
  virtual HRESULT transformNode(const IRef<IDOMNode>& Stylesheet, DOMString& Output) noexcept = 0;
  /// Transforms the node with the style sheet into the output document.
  virtual HRESULT transformNode(const IRef<IDOMNode>& Stylesheet,
                                const IRef<IDOMDocument>& Output) noexcept = 0;

  [[nodiscard]] DOMString text();
  void text(std::string_view Value);
  [[nodiscard]] DOMString xml();
  [[nodiscard]] DOMString transformNode(const IRef<IDOMNode>& Stylesheet);

protected:
  ~IDOMNodeEx() = default;
};

/// Path selection on a node.
class IDOMNodeSelect : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0D87BA8A-8EC6-41A7-9559-20635C6B45E7}");
  virtual HRESULT selectNode(std::string_view NodePath, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT selectNodes(std::string_view NodePath, IRef<IDOMNodeList>& Result) noexcept = 0;

  [[nodiscard]] IRef<IDOMNode> selectNode(std::string_view NodePath);
  [[nodiscard]] IRef<IDOMNodeList> selectNodes(std::string_view NodePath);

protected:
  ~IDOMNodeSelect() = default;
};

/// Loading and saving a node. Streams are borrowed: never freed by the node.
class IDOMPersist : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{DADEEF8E-4B20-48A9-8BD0-C0F9E8B70B75}");
  virtual HRESULT get_xml(DOMString& Result) noexcept = 0;
  virtual HRESULT asyncLoadState(int& Result) noexcept = 0;
  /// Loads from the source (a file name or XML text); Result tells whether it loaded.
  virtual HRESULT load(const Variant& Source, bool& Result) noexcept = 0;
  virtual HRESULT loadxml(std::string_view Value, bool& Result) noexcept = 0;
  virtual HRESULT loadFromStream(TStream* Stream, bool& Result) noexcept = 0;
  /// Loads the whole content of the COM stream, read from its start.
  virtual HRESULT loadFromStream(const IRef<IStream>& Stream, bool& Result) noexcept = 0;
  virtual HRESULT save(const Variant& Destination) noexcept = 0;
  virtual HRESULT saveToStream(TStream* Stream) noexcept = 0;
  /// Writes the node to the COM stream at its position.
  virtual HRESULT saveToStream(const IRef<IStream>& Stream) noexcept = 0;
  virtual HRESULT set_OnAsyncLoad(TObject* Sender, const TAsyncEventHandler& EventHandler) noexcept = 0;

  [[nodiscard]] DOMString xml();
  [[nodiscard]] int asyncLoadState();
  bool load(const Variant& Source);
  bool loadxml(std::string_view Value);
  bool loadFromStream(TStream* Stream);
  bool loadFromStream(const IRef<IStream>& Stream);

protected:
  ~IDOMPersist() = default;
};

/// Text, comment and CDATA nodes. Offsets and counts are in characters (code points).
class IDOMCharacterData : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{EB905D54-087C-4412-B2E3-596183D8FE78}");
  virtual HRESULT get_data(DOMString& Result) noexcept = 0;
  virtual HRESULT set_data(std::string_view Value) noexcept = 0;
  virtual HRESULT get_length(int& Result) noexcept = 0;
  virtual HRESULT substringData(int Offset, int Count, DOMString& Result) noexcept = 0;
  virtual HRESULT appendData(std::string_view Data) noexcept = 0;
  virtual HRESULT insertData(int Offset, std::string_view Data) noexcept = 0;
  virtual HRESULT deleteData(int Offset, int Count) noexcept = 0;
  virtual HRESULT replaceData(int Offset, int Count, std::string_view Data) noexcept = 0;

  [[nodiscard]] DOMString data();
  void data(std::string_view Value);
  [[nodiscard]] int length();
  [[nodiscard]] DOMString substringData(int Offset, int Count);

protected:
  ~IDOMCharacterData() = default;
};

class IDOMText : public virtual IDOMCharacterData {
public:
  static constexpr TGUID IID = TGUID::Parse("{506301C8-47B1-4731-B5EA-F0AC602508CE}");
  /// Splits the node at Offset; answers the new node holding the rest.
  virtual HRESULT splitText(int Offset, IRef<IDOMText>& Result) noexcept = 0;

  IRef<IDOMText> splitText(int Offset);

protected:
  ~IDOMText() = default;
};

class IDOMComment : public virtual IDOMCharacterData {
public:
  static constexpr TGUID IID = TGUID::Parse("{93542478-4A39-42A4-AD23-58BAD2DCB2D9}");

protected:
  ~IDOMComment() = default;
};

class IDOMCDATASection : public virtual IDOMText {
public:
  static constexpr TGUID IID = TGUID::Parse("{3C5D790F-B597-461B-AB1A-B6D7E89A4257}");

protected:
  ~IDOMCDATASection() = default;
};

class IDOMAttr : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{D124C85E-3A2C-4185-B93D-5C540B75436D}");
  virtual HRESULT get_name(DOMString& Result) noexcept = 0;
  virtual HRESULT get_specified(bool& Result) noexcept = 0;
  virtual HRESULT get_value(DOMString& Result) noexcept = 0;
  virtual HRESULT set_value(std::string_view Value) noexcept = 0;
  virtual HRESULT get_ownerElement(IRef<IDOMElement>& Result) noexcept = 0;

  [[nodiscard]] DOMString name();
  [[nodiscard]] bool specified();
  [[nodiscard]] DOMString value();
  void value(std::string_view Value);
  [[nodiscard]] IRef<IDOMElement> ownerElement();

protected:
  ~IDOMAttr() = default;
};

class IDOMElement : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{CA20B048-B457-4F01-B6FA-120D71E7CEFD}");
  virtual HRESULT get_tagName(DOMString& Result) noexcept = 0;
  virtual HRESULT getAttribute(std::string_view Name, DOMString& Result) noexcept = 0;
  virtual HRESULT setAttribute(std::string_view Name, std::string_view Value) noexcept = 0;
  virtual HRESULT removeAttribute(std::string_view Name) noexcept = 0;
  /// The attribute of that name, nil when absent.
  virtual HRESULT getAttributeNode(std::string_view Name, IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT setAttributeNode(const IRef<IDOMAttr>& NewAttr, IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT removeAttributeNode(const IRef<IDOMAttr>& OldAttr, IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT getElementsByTagName(std::string_view Name, IRef<IDOMNodeList>& Result) noexcept = 0;
  virtual HRESULT getAttributeNS(std::string_view NamespaceURI, std::string_view LocalName,
                                 DOMString& Result) noexcept = 0;
  virtual HRESULT setAttributeNS(std::string_view NamespaceURI, std::string_view QualifiedName,
                                 std::string_view Value) noexcept = 0;
  virtual HRESULT removeAttributeNS(std::string_view NamespaceURI, std::string_view LocalName) noexcept = 0;
  virtual HRESULT getAttributeNodeNS(std::string_view NamespaceURI, std::string_view LocalName,
                                     IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT setAttributeNodeNS(const IRef<IDOMAttr>& NewAttr, IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT getElementsByTagNameNS(std::string_view NamespaceURI, std::string_view LocalName,
                                         IRef<IDOMNodeList>& Result) noexcept = 0;
  virtual HRESULT hasAttribute(std::string_view Name, bool& Result) noexcept = 0;
  virtual HRESULT hasAttributeNS(std::string_view NamespaceURI, std::string_view LocalName,
                                 bool& Result) noexcept = 0;

  [[nodiscard]] DOMString tagName();
  [[nodiscard]] DOMString getAttribute(std::string_view Name);
  [[nodiscard]] IRef<IDOMAttr> getAttributeNode(std::string_view Name);
  IRef<IDOMAttr> setAttributeNode(const IRef<IDOMAttr>& NewAttr);
  IRef<IDOMAttr> removeAttributeNode(const IRef<IDOMAttr>& OldAttr);
  [[nodiscard]] IRef<IDOMNodeList> getElementsByTagName(std::string_view Name);
  [[nodiscard]] DOMString getAttributeNS(std::string_view NamespaceURI, std::string_view LocalName);
  [[nodiscard]] IRef<IDOMAttr> getAttributeNodeNS(std::string_view NamespaceURI, std::string_view LocalName);
  IRef<IDOMAttr> setAttributeNodeNS(const IRef<IDOMAttr>& NewAttr);
  [[nodiscard]] IRef<IDOMNodeList> getElementsByTagNameNS(std::string_view NamespaceURI,
                                                          std::string_view LocalName);
  [[nodiscard]] bool hasAttribute(std::string_view Name);
  [[nodiscard]] bool hasAttributeNS(std::string_view NamespaceURI, std::string_view LocalName);

protected:
  ~IDOMElement() = default;
};

class IDOMProcessingInstruction : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{9FCE29B3-0358-4B1A-BCE0-BE0EA2AC10C8}");
  virtual HRESULT get_target(DOMString& Result) noexcept = 0;
  virtual HRESULT get_data(DOMString& Result) noexcept = 0;
  virtual HRESULT set_data(std::string_view Value) noexcept = 0;

  [[nodiscard]] DOMString target();
  [[nodiscard]] DOMString data();
  void data(std::string_view Value);

protected:
  ~IDOMProcessingInstruction() = default;
};

class IDOMDocumentType : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{35051E04-2316-4E14-9F7C-1958BB877C64}");
  virtual HRESULT get_name(DOMString& Result) noexcept = 0;
  virtual HRESULT get_entities(IRef<IDOMNamedNodeMap>& Result) noexcept = 0;
  virtual HRESULT get_notations(IRef<IDOMNamedNodeMap>& Result) noexcept = 0;
  virtual HRESULT get_publicId(DOMString& Result) noexcept = 0;
  virtual HRESULT get_systemId(DOMString& Result) noexcept = 0;
  virtual HRESULT get_internalSubset(DOMString& Result) noexcept = 0;

  [[nodiscard]] DOMString name();
  [[nodiscard]] IRef<IDOMNamedNodeMap> entities();
  [[nodiscard]] IRef<IDOMNamedNodeMap> notations();
  [[nodiscard]] DOMString publicId();
  [[nodiscard]] DOMString systemId();
  [[nodiscard]] DOMString internalSubset();

protected:
  ~IDOMDocumentType() = default;
};

class IDOMDocumentFragment : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{6555DAF8-8949-478E-9829-FC8C026DA962}");

protected:
  ~IDOMDocumentFragment() = default;
};

class IDOMEntityReference : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{18C991DD-43DD-45B2-AC2B-959A3FFC5056}");

protected:
  ~IDOMEntityReference() = default;
};

class IDOMDocument : public virtual IDOMNode {
public:
  static constexpr TGUID IID = TGUID::Parse("{EFC437CA-95C0-4BF3-889C-E28D0C868B37}");
  virtual HRESULT get_doctype(IRef<IDOMDocumentType>& Result) noexcept = 0;
  virtual HRESULT get_domImplementation(IRef<IDOMImplementation>& Result) noexcept = 0;
  virtual HRESULT get_documentElement(IRef<IDOMElement>& Result) noexcept = 0;
  virtual HRESULT set_documentElement(const IRef<IDOMElement>& Value) noexcept = 0;
  virtual HRESULT createElement(std::string_view TagName, IRef<IDOMElement>& Result) noexcept = 0;
  virtual HRESULT createDocumentFragment(IRef<IDOMDocumentFragment>& Result) noexcept = 0;
  virtual HRESULT createTextNode(std::string_view Data, IRef<IDOMText>& Result) noexcept = 0;
  virtual HRESULT createComment(std::string_view Data, IRef<IDOMComment>& Result) noexcept = 0;
  virtual HRESULT createCDATASection(std::string_view Data, IRef<IDOMCDATASection>& Result) noexcept = 0;
  virtual HRESULT createProcessingInstruction(std::string_view Target, std::string_view Data,
                                              IRef<IDOMProcessingInstruction>& Result) noexcept = 0;
  virtual HRESULT createAttribute(std::string_view Name, IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT createEntityReference(std::string_view Name, IRef<IDOMEntityReference>& Result) noexcept = 0;
  virtual HRESULT getElementsByTagName(std::string_view TagName, IRef<IDOMNodeList>& Result) noexcept = 0;
  virtual HRESULT importNode(const IRef<IDOMNode>& ImportedNode, bool Deep, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT createElementNS(std::string_view NamespaceURI, std::string_view QualifiedName,
                                  IRef<IDOMElement>& Result) noexcept = 0;
  virtual HRESULT createAttributeNS(std::string_view NamespaceURI, std::string_view QualifiedName,
                                    IRef<IDOMAttr>& Result) noexcept = 0;
  virtual HRESULT getElementsByTagNameNS(std::string_view NamespaceURI, std::string_view LocalName,
                                         IRef<IDOMNodeList>& Result) noexcept = 0;
  /// The element with that id, nil when none.
  virtual HRESULT getElementById(std::string_view ElementId, IRef<IDOMElement>& Result) noexcept = 0;

  [[nodiscard]] IRef<IDOMDocumentType> doctype();
  [[nodiscard]] IRef<IDOMImplementation> domImplementation();
  [[nodiscard]] IRef<IDOMElement> documentElement();
  void documentElement(const IRef<IDOMElement>& Value);
  [[nodiscard]] IRef<IDOMElement> createElement(std::string_view TagName);
  [[nodiscard]] IRef<IDOMDocumentFragment> createDocumentFragment();
  [[nodiscard]] IRef<IDOMText> createTextNode(std::string_view Data);
  [[nodiscard]] IRef<IDOMComment> createComment(std::string_view Data);
  [[nodiscard]] IRef<IDOMCDATASection> createCDATASection(std::string_view Data);
  [[nodiscard]] IRef<IDOMProcessingInstruction> createProcessingInstruction(std::string_view Target,
                                                                            std::string_view Data);
  [[nodiscard]] IRef<IDOMAttr> createAttribute(std::string_view Name);
  [[nodiscard]] IRef<IDOMEntityReference> createEntityReference(std::string_view Name);
  [[nodiscard]] IRef<IDOMNodeList> getElementsByTagName(std::string_view TagName);
  [[nodiscard]] IRef<IDOMNode> importNode(const IRef<IDOMNode>& ImportedNode, bool Deep);
  [[nodiscard]] IRef<IDOMElement> createElementNS(std::string_view NamespaceURI,
                                                  std::string_view QualifiedName);
  [[nodiscard]] IRef<IDOMAttr> createAttributeNS(std::string_view NamespaceURI,
                                                 std::string_view QualifiedName);
  [[nodiscard]] IRef<IDOMNodeList> getElementsByTagNameNS(std::string_view NamespaceURI,
                                                          std::string_view LocalName);
  [[nodiscard]] IRef<IDOMElement> getElementById(std::string_view ElementId);

protected:
  ~IDOMDocument() = default;
};

/// An ordered list of nodes, indexed from 0.
class IDOMNodeList : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{CF1EDE3C-842D-49D7-BADA-40ECF7D46039}");
  virtual HRESULT get_item(int Index, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_length(int& Result) noexcept = 0;

  [[nodiscard]] IRef<IDOMNode> item(int Index);
  [[nodiscard]] int length();

protected:
  ~IDOMNodeList() = default;
};

/// Nodes by name (attributes, entities, notations), also indexed from 0.
class IDOMNamedNodeMap : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{88339777-D41A-4525-9F70-26F38AEB251A}");
  virtual HRESULT get_item(int Index, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT get_length(int& Result) noexcept = 0;
  virtual HRESULT getNamedItem(std::string_view Name, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT setNamedItem(const IRef<IDOMNode>& Arg, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT removeNamedItem(std::string_view Name, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT getNamedItemNS(std::string_view NamespaceURI, std::string_view LocalName,
                                 IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT setNamedItemNS(const IRef<IDOMNode>& Arg, IRef<IDOMNode>& Result) noexcept = 0;
  virtual HRESULT removeNamedItemNS(std::string_view NamespaceURI, std::string_view LocalName,
                                    IRef<IDOMNode>& Result) noexcept = 0;

  [[nodiscard]] IRef<IDOMNode> item(int Index);
  [[nodiscard]] int length();
  [[nodiscard]] IRef<IDOMNode> getNamedItem(std::string_view Name);
  IRef<IDOMNode> setNamedItem(const IRef<IDOMNode>& Arg);
  IRef<IDOMNode> removeNamedItem(std::string_view Name);
  [[nodiscard]] IRef<IDOMNode> getNamedItemNS(std::string_view NamespaceURI, std::string_view LocalName);
  IRef<IDOMNode> setNamedItemNS(const IRef<IDOMNode>& Arg);
  IRef<IDOMNode> removeNamedItemNS(std::string_view NamespaceURI, std::string_view LocalName);

protected:
  ~IDOMNamedNodeMap() = default;
};

// ---------------------------------------------------------------------------
// DOM vendors
// ---------------------------------------------------------------------------

/// A DOM vendor: a named source of DOM implementations. The unit that creates a vendor
/// owns it and registers it; the registry only refers to it. A vendor still registered
/// when it is destroyed leaves the registry first. Not copyable.
class TDOMVendor : public TObject {
public:
  TDOMVendor() = default;
  TDOMVendor(const TDOMVendor&) = delete;
  TDOMVendor& operator=(const TDOMVendor&) = delete;
  ~TDOMVendor() override;

  /// The name under which the vendor is registered and looked up.
  [[nodiscard]] virtual DOMString Description() const = 0;
  /// An implementation of the vendor's DOM; the caller's reference owns it.
  [[nodiscard]] virtual IRef<IDOMImplementation> DOMImplementation() = 0;
};

/// The registered vendors in registration order. Thread-safe; the vendors it answers
/// are owned by whoever registered them.
class TDOMVendorList {
public:
  TDOMVendorList() = default;
  TDOMVendorList(const TDOMVendorList&) = delete;
  TDOMVendorList& operator=(const TDOMVendorList&) = delete;

  [[nodiscard]] int Count() const;
  /// The vendor at Index; raises EListError for an index out of range.
  [[nodiscard]] TDOMVendor* GetVendor(int Index) const;
  /// The vendor whose description matches (ASCII case ignored), or nullptr.
  [[nodiscard]] TDOMVendor* Find(std::string_view VendorDesc) const;
  /// Adds the vendor; adding a registered vendor again does nothing. Raises
  /// EDOMVendorError for nil and for another vendor with the same description.
  void Add(TDOMVendor* Vendor);
  /// Removes the vendor; one that is not registered is ignored.
  void Remove(TDOMVendor* Vendor) noexcept;

private:
  struct TEntry {
    TDOMVendor* Vendor;
    DOMString Description;  // taken once at registration
  };
  mutable std::mutex FLock;
  std::vector<TEntry> FVendors;
};

/// The process-wide vendor list.
[[nodiscard]] TDOMVendorList& DOMVendors();

/// Registers the vendor (see TDOMVendorList::Add).
void RegisterDOMVendor(TDOMVendor* Vendor);
/// Removes the vendor from the registry; the caller still owns it.
void UnRegisterDOMVendor(TDOMVendor* Vendor) noexcept;

/// The vendor named VendorDesc; an empty name means the default vendor setting, and
/// when that is empty too, the first registered vendor. Raises EDOMVendorError
/// "No matching DOM vendor: "<name>"" when there is none.
[[nodiscard]] TDOMVendor* GetDOMVendor(std::string_view VendorDesc = {});
/// The DOM implementation of GetDOMVendor(VendorDesc); raises as that does.
[[nodiscard]] IRef<IDOMImplementation> GetDOM(std::string_view VendorDesc = {});

/// The name of the vendor that an empty vendor name stands for ("" by default: the first
/// registered vendor).
[[nodiscard]] std::string GetDefaultDOMVendor();
void SetDefaultDOMVendor(std::string_view VendorDesc);

// ---------------------------------------------------------------------------
// Value forms
// ---------------------------------------------------------------------------
namespace detail {
template <class T, class F>
T DOMGet(F&& Call) {
  T Result{};
  OleCheck(std::forward<F>(Call)(Result));
  return Result;
}
}  // namespace detail

inline IRef<IDOMDocumentType> IDOMImplementation::createDocumentType(std::string_view QualifiedName,
                                                                     std::string_view PublicId,
                                                                     std::string_view SystemId) {
  return detail::DOMGet<IRef<IDOMDocumentType>>(
      [&](auto& R) { return createDocumentType(QualifiedName, PublicId, SystemId, R); });
}
inline IRef<IDOMDocument> IDOMImplementation::createDocument(std::string_view NamespaceURI,
                                                             std::string_view QualifiedName,
                                                             const IRef<IDOMDocumentType>& DocType) {
  return detail::DOMGet<IRef<IDOMDocument>>(
      [&](auto& R) { return createDocument(NamespaceURI, QualifiedName, DocType, R); });
}

inline DOMString IDOMNode::nodeName() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_nodeName(R); });
}
inline DOMString IDOMNode::nodeValue() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_nodeValue(R); });
}
inline void IDOMNode::nodeValue(std::string_view Value) { OleCheck(set_nodeValue(Value)); }
inline DOMNodeType IDOMNode::nodeType() {
  return detail::DOMGet<DOMNodeType>([&](auto& R) { return get_nodeType(R); });
}
inline IRef<IDOMNode> IDOMNode::parentNode() {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_parentNode(R); });
}
inline IRef<IDOMNodeList> IDOMNode::childNodes() {
  return detail::DOMGet<IRef<IDOMNodeList>>([&](auto& R) { return get_childNodes(R); });
}
inline IRef<IDOMNode> IDOMNode::firstChild() {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_firstChild(R); });
}
inline IRef<IDOMNode> IDOMNode::lastChild() {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_lastChild(R); });
}
inline IRef<IDOMNode> IDOMNode::previousSibling() {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_previousSibling(R); });
}
inline IRef<IDOMNode> IDOMNode::nextSibling() {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_nextSibling(R); });
}
inline IRef<IDOMNamedNodeMap> IDOMNode::attributes() {
  return detail::DOMGet<IRef<IDOMNamedNodeMap>>([&](auto& R) { return get_attributes(R); });
}
inline IRef<IDOMDocument> IDOMNode::ownerDocument() {
  return detail::DOMGet<IRef<IDOMDocument>>([&](auto& R) { return get_ownerDocument(R); });
}
inline DOMString IDOMNode::namespaceURI() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_namespaceURI(R); });
}
inline DOMString IDOMNode::prefix() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_prefix(R); });
}
inline DOMString IDOMNode::localName() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_localName(R); });
}
inline IRef<IDOMNode> IDOMNode::insertBefore(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& RefChild) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return insertBefore(NewChild, RefChild, R); });
}
inline IRef<IDOMNode> IDOMNode::replaceChild(const IRef<IDOMNode>& NewChild, const IRef<IDOMNode>& OldChild) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return replaceChild(NewChild, OldChild, R); });
}
inline IRef<IDOMNode> IDOMNode::removeChild(const IRef<IDOMNode>& OldChild) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return removeChild(OldChild, R); });
}
inline IRef<IDOMNode> IDOMNode::appendChild(const IRef<IDOMNode>& NewChild) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return appendChild(NewChild, R); });
}
inline bool IDOMNode::hasChildNodes() {
  return detail::DOMGet<bool>([&](auto& R) { return hasChildNodes(R); });
}
inline IRef<IDOMNode> IDOMNode::cloneNode(bool Deep) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return cloneNode(Deep, R); });
}

inline DOMString IDOMNodeEx::text() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_text(R); });
}
inline void IDOMNodeEx::text(std::string_view Value) { OleCheck(set_text(Value)); }
inline DOMString IDOMNodeEx::xml() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_xml(R); });
}
inline DOMString IDOMNodeEx::transformNode(const IRef<IDOMNode>& Stylesheet) {
  return detail::DOMGet<DOMString>([&](DOMString& R) { return transformNode(Stylesheet, R); });
}

inline IRef<IDOMNode> IDOMNodeSelect::selectNode(std::string_view NodePath) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return selectNode(NodePath, R); });
}
inline IRef<IDOMNodeList> IDOMNodeSelect::selectNodes(std::string_view NodePath) {
  return detail::DOMGet<IRef<IDOMNodeList>>([&](auto& R) { return selectNodes(NodePath, R); });
}

inline DOMString IDOMPersist::xml() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_xml(R); });
}
inline int IDOMPersist::asyncLoadState() {
  return detail::DOMGet<int>([&](auto& R) { return asyncLoadState(R); });
}
inline bool IDOMPersist::load(const Variant& Source) {
  return detail::DOMGet<bool>([&](auto& R) { return load(Source, R); });
}
inline bool IDOMPersist::loadxml(std::string_view Value) {
  return detail::DOMGet<bool>([&](auto& R) { return loadxml(Value, R); });
}
inline bool IDOMPersist::loadFromStream(TStream* Stream) {
  return detail::DOMGet<bool>([&](auto& R) { return loadFromStream(Stream, R); });
}
inline bool IDOMPersist::loadFromStream(const IRef<IStream>& Stream) {
  return detail::DOMGet<bool>([&](auto& R) { return loadFromStream(Stream, R); });
}

inline DOMString IDOMCharacterData::data() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_data(R); });
}
inline void IDOMCharacterData::data(std::string_view Value) { OleCheck(set_data(Value)); }
inline int IDOMCharacterData::length() {
  return detail::DOMGet<int>([&](auto& R) { return get_length(R); });
}
inline DOMString IDOMCharacterData::substringData(int Offset, int Count) {
  return detail::DOMGet<DOMString>([&](auto& R) { return substringData(Offset, Count, R); });
}

inline IRef<IDOMText> IDOMText::splitText(int Offset) {
  return detail::DOMGet<IRef<IDOMText>>([&](auto& R) { return splitText(Offset, R); });
}

inline DOMString IDOMAttr::name() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_name(R); });
}
inline bool IDOMAttr::specified() {
  return detail::DOMGet<bool>([&](auto& R) { return get_specified(R); });
}
inline DOMString IDOMAttr::value() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_value(R); });
}
inline void IDOMAttr::value(std::string_view Value) { OleCheck(set_value(Value)); }
inline IRef<IDOMElement> IDOMAttr::ownerElement() {
  return detail::DOMGet<IRef<IDOMElement>>([&](auto& R) { return get_ownerElement(R); });
}

inline DOMString IDOMElement::tagName() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_tagName(R); });
}
inline DOMString IDOMElement::getAttribute(std::string_view Name) {
  return detail::DOMGet<DOMString>([&](auto& R) { return getAttribute(Name, R); });
}
inline IRef<IDOMAttr> IDOMElement::getAttributeNode(std::string_view Name) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return getAttributeNode(Name, R); });
}
inline IRef<IDOMAttr> IDOMElement::setAttributeNode(const IRef<IDOMAttr>& NewAttr) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return setAttributeNode(NewAttr, R); });
}
inline IRef<IDOMAttr> IDOMElement::removeAttributeNode(const IRef<IDOMAttr>& OldAttr) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return removeAttributeNode(OldAttr, R); });
}
inline IRef<IDOMNodeList> IDOMElement::getElementsByTagName(std::string_view Name) {
  return detail::DOMGet<IRef<IDOMNodeList>>([&](auto& R) { return getElementsByTagName(Name, R); });
}
inline DOMString IDOMElement::getAttributeNS(std::string_view NamespaceURI, std::string_view LocalName) {
  return detail::DOMGet<DOMString>([&](auto& R) { return getAttributeNS(NamespaceURI, LocalName, R); });
}
inline IRef<IDOMAttr> IDOMElement::getAttributeNodeNS(std::string_view NamespaceURI, std::string_view LocalName) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return getAttributeNodeNS(NamespaceURI, LocalName, R); });
}
inline IRef<IDOMAttr> IDOMElement::setAttributeNodeNS(const IRef<IDOMAttr>& NewAttr) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return setAttributeNodeNS(NewAttr, R); });
}
inline IRef<IDOMNodeList> IDOMElement::getElementsByTagNameNS(std::string_view NamespaceURI,
                                                              std::string_view LocalName) {
  return detail::DOMGet<IRef<IDOMNodeList>>(
      [&](auto& R) { return getElementsByTagNameNS(NamespaceURI, LocalName, R); });
}
inline bool IDOMElement::hasAttribute(std::string_view Name) {
  return detail::DOMGet<bool>([&](auto& R) { return hasAttribute(Name, R); });
}
inline bool IDOMElement::hasAttributeNS(std::string_view NamespaceURI, std::string_view LocalName) {
  return detail::DOMGet<bool>([&](auto& R) { return hasAttributeNS(NamespaceURI, LocalName, R); });
}

inline DOMString IDOMProcessingInstruction::target() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_target(R); });
}
inline DOMString IDOMProcessingInstruction::data() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_data(R); });
}
inline void IDOMProcessingInstruction::data(std::string_view Value) { OleCheck(set_data(Value)); }

inline DOMString IDOMDocumentType::name() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_name(R); });
}
inline IRef<IDOMNamedNodeMap> IDOMDocumentType::entities() {
  return detail::DOMGet<IRef<IDOMNamedNodeMap>>([&](auto& R) { return get_entities(R); });
}
inline IRef<IDOMNamedNodeMap> IDOMDocumentType::notations() {
  return detail::DOMGet<IRef<IDOMNamedNodeMap>>([&](auto& R) { return get_notations(R); });
}
inline DOMString IDOMDocumentType::publicId() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_publicId(R); });
}
inline DOMString IDOMDocumentType::systemId() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_systemId(R); });
}
inline DOMString IDOMDocumentType::internalSubset() {
  return detail::DOMGet<DOMString>([&](auto& R) { return get_internalSubset(R); });
}

inline IRef<IDOMDocumentType> IDOMDocument::doctype() {
  return detail::DOMGet<IRef<IDOMDocumentType>>([&](auto& R) { return get_doctype(R); });
}
inline IRef<IDOMImplementation> IDOMDocument::domImplementation() {
  return detail::DOMGet<IRef<IDOMImplementation>>([&](auto& R) { return get_domImplementation(R); });
}
inline IRef<IDOMElement> IDOMDocument::documentElement() {
  return detail::DOMGet<IRef<IDOMElement>>([&](auto& R) { return get_documentElement(R); });
}
inline void IDOMDocument::documentElement(const IRef<IDOMElement>& Value) {
  OleCheck(set_documentElement(Value));
}
inline IRef<IDOMElement> IDOMDocument::createElement(std::string_view TagName) {
  return detail::DOMGet<IRef<IDOMElement>>([&](auto& R) { return createElement(TagName, R); });
}
inline IRef<IDOMDocumentFragment> IDOMDocument::createDocumentFragment() {
  return detail::DOMGet<IRef<IDOMDocumentFragment>>([&](auto& R) { return createDocumentFragment(R); });
}
inline IRef<IDOMText> IDOMDocument::createTextNode(std::string_view Data) {
  return detail::DOMGet<IRef<IDOMText>>([&](auto& R) { return createTextNode(Data, R); });
}
inline IRef<IDOMComment> IDOMDocument::createComment(std::string_view Data) {
  return detail::DOMGet<IRef<IDOMComment>>([&](auto& R) { return createComment(Data, R); });
}
inline IRef<IDOMCDATASection> IDOMDocument::createCDATASection(std::string_view Data) {
  return detail::DOMGet<IRef<IDOMCDATASection>>([&](auto& R) { return createCDATASection(Data, R); });
}
inline IRef<IDOMProcessingInstruction> IDOMDocument::createProcessingInstruction(std::string_view Target,
                                                                                 std::string_view Data) {
  return detail::DOMGet<IRef<IDOMProcessingInstruction>>(
      [&](auto& R) { return createProcessingInstruction(Target, Data, R); });
}
inline IRef<IDOMAttr> IDOMDocument::createAttribute(std::string_view Name) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return createAttribute(Name, R); });
}
inline IRef<IDOMEntityReference> IDOMDocument::createEntityReference(std::string_view Name) {
  return detail::DOMGet<IRef<IDOMEntityReference>>([&](auto& R) { return createEntityReference(Name, R); });
}
inline IRef<IDOMNodeList> IDOMDocument::getElementsByTagName(std::string_view TagName) {
  return detail::DOMGet<IRef<IDOMNodeList>>([&](auto& R) { return getElementsByTagName(TagName, R); });
}
inline IRef<IDOMNode> IDOMDocument::importNode(const IRef<IDOMNode>& ImportedNode, bool Deep) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return importNode(ImportedNode, Deep, R); });
}
inline IRef<IDOMElement> IDOMDocument::createElementNS(std::string_view NamespaceURI,
                                                       std::string_view QualifiedName) {
  return detail::DOMGet<IRef<IDOMElement>>([&](auto& R) { return createElementNS(NamespaceURI, QualifiedName, R); });
}
inline IRef<IDOMAttr> IDOMDocument::createAttributeNS(std::string_view NamespaceURI,
                                                      std::string_view QualifiedName) {
  return detail::DOMGet<IRef<IDOMAttr>>([&](auto& R) { return createAttributeNS(NamespaceURI, QualifiedName, R); });
}
inline IRef<IDOMNodeList> IDOMDocument::getElementsByTagNameNS(std::string_view NamespaceURI,
                                                               std::string_view LocalName) {
  return detail::DOMGet<IRef<IDOMNodeList>>(
      [&](auto& R) { return getElementsByTagNameNS(NamespaceURI, LocalName, R); });
}
inline IRef<IDOMElement> IDOMDocument::getElementById(std::string_view ElementId) {
  return detail::DOMGet<IRef<IDOMElement>>([&](auto& R) { return getElementById(ElementId, R); });
}

inline IRef<IDOMNode> IDOMNodeList::item(int Index) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_item(Index, R); });
}
inline int IDOMNodeList::length() {
  return detail::DOMGet<int>([&](auto& R) { return get_length(R); });
}

inline IRef<IDOMNode> IDOMNamedNodeMap::item(int Index) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return get_item(Index, R); });
}
inline int IDOMNamedNodeMap::length() {
  return detail::DOMGet<int>([&](auto& R) { return get_length(R); });
}
inline IRef<IDOMNode> IDOMNamedNodeMap::getNamedItem(std::string_view Name) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return getNamedItem(Name, R); });
}
inline IRef<IDOMNode> IDOMNamedNodeMap::setNamedItem(const IRef<IDOMNode>& Arg) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return setNamedItem(Arg, R); });
}
inline IRef<IDOMNode> IDOMNamedNodeMap::removeNamedItem(std::string_view Name) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return removeNamedItem(Name, R); });
}
inline IRef<IDOMNode> IDOMNamedNodeMap::getNamedItemNS(std::string_view NamespaceURI,
                                                       std::string_view LocalName) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return getNamedItemNS(NamespaceURI, LocalName, R); });
}
inline IRef<IDOMNode> IDOMNamedNodeMap::setNamedItemNS(const IRef<IDOMNode>& Arg) {
  return detail::DOMGet<IRef<IDOMNode>>([&](auto& R) { return setNamedItemNS(Arg, R); });
}
inline IRef<IDOMNode> IDOMNamedNodeMap::removeNamedItemNS(std::string_view NamespaceURI,
                                                          std::string_view LocalName) {
  return detail::DOMGet<IRef<IDOMNode>>(
      [&](auto& R) { return removeNamedItemNS(NamespaceURI, LocalName, R); });
}

}  // namespace qv
