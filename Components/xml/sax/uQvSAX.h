// The SAX side of the XML library: the event contract between readers and whoever consumes
// their events (handler interfaces, attribute list, namespace stack, parse errors), the XML
// text scanner, the reader base with the XML reader, and the SAX parser component.
//
// Text crosses the readers unchanged: names, character data and attribute values reach
// the handlers exactly as written, with entity and character references still in place.
// Every name, text and value a handler receives is a std::string_view of UTF-8 that points
// into the reader's buffer and is valid only during the call; a handler copies what it
// keeps. The one exception to "as written": an attribute value delimited by apostrophes
// has each double quote in it replaced by "&quot;", so that the value stays well-formed
// when a document model stores it escaped and later writes it inside double quotes.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/common/uQvTextParser.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SameBytes.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TStream;
class TQvSAXXMLReader;

// ---------------------------------------------------------------------------
// Exceptions and error texts
// ---------------------------------------------------------------------------

/// Base of the XML reader's exceptions; never raised itself.
class EQvXMLException : public EQvException {
public:
  using EQvException::EQvException;
};

/// Every error of the attribute list and of the XML reader, with the code of its text.
class EQvXMLParseError : public EQvXMLException {
public:
  using EQvXMLException::EQvXMLException;
};

/// Error texts (Format patterns) of EQvXMLParseError; the code stands beside each.
inline constexpr std::string_view _cQvXMLNotWellFormed =
    "The document is not wellformed!\r\n\"%s\" expected, but \"%s\" found!";  // 2
inline constexpr std::string_view _cQvXMLInvalidNameStartchar1 =
    "The current character \"%s\" is only a valid NameStartChar when NameSpaces are not supported!";  // 3
inline constexpr std::string_view _cQvXMLInvalidNameStartchar2 =
    "The current character \"%s\" is not a valid NameStartChar!";  // 3
inline constexpr std::string_view _cQvXMLListIndexOutOfBounds1 = "List index (%d) out of bounds!";     // 4
inline constexpr std::string_view _cQvXMLListIndexOutOfBounds2 = "List index (%s) out of bounds!";     // 4
inline constexpr std::string_view _cQvXMLListIndexOutOfBounds3 = "List index (%s-%s) out of bounds!";  // 4
inline constexpr std::string_view _cQvXMLDOCTypeExpected = "\"DOCTYPE\" expected, but \"%s\" found";  // 5
inline constexpr std::string_view _cQvXMLCDATAExpected = "![CDATA[ expected, but \"%s\" found";       // 6
inline constexpr std::string_view _cQvXMLMissingAttribute =
    "The document is not wellformed!\r\nMissing attribute value.";  // 7
inline constexpr std::string_view _cQvXMLELMNotClosed =
    "The document is not wellformed!\r\nAn element was not closed correctly (Row: %d, Col: %d).";  // 8
inline constexpr std::string_view _cQvXMLMultipleRoot =
    "The document is not wellformed!\r\nA XML document may not contain multiple root elements.";  // 9
inline constexpr std::string_view _cQvXMLNoContentHandler = "No contenthandler has been assigned!";  // 10
inline constexpr std::string_view _cQvXMLNoErrorHandler = "No errorhandler has been assigned!";      // 11
inline constexpr std::string_view _cQvXMLInvalidTextAtRoot =
    "The document is not wellformed!\r\nAn invalid token was detected at the root level of the document.";  // 12
/// Declared with the others; no reader raises it.
inline constexpr std::string_view _cQvXMLEncodingNotSupported = "The specified encoding is not supported!";
/// Elements nested deeper than the reader's MaxDepth (code 13).
inline constexpr std::string_view _cQvXMLNestingTooDeep =
    "The document is not wellformed!\r\nThe elements are nested deeper than %d levels.";  // 13

/// The codes of EQvXMLParseError.
enum : int {
  cQvXMLErrNotWellFormed = 2,
  cQvXMLErrInvalidNameStartChar = 3,
  cQvXMLErrListIndexOutOfBounds = 4,
  cQvXMLErrDOCTypeExpected = 5,
  cQvXMLErrCDATAExpected = 6,
  cQvXMLErrMissingAttribute = 7,
  cQvXMLErrElementNotClosed = 8,
  cQvXMLErrMultipleRoot = 9,
  cQvXMLErrNoContentHandler = 10,
  cQvXMLErrNoErrorHandler = 11,
  cQvXMLErrInvalidTextAtRoot = 12,
  cQvXMLErrNestingTooDeep = 13
};

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------

/// The type of an attribute; the readers give every attribute CDATA.
enum TQvSAXAttributeType { CDATA = 0, ID, IDREF, IDREFS, NMTOKEN, NMTOKENS, ENTITY, ENTITIES, NOTATION };

/// One attribute of an element. The texts are views: into the reader's buffer for the
/// lists the readers hand out, into the record's own storage after TQvSAXXMAttributes::Add.
struct TQvSAXXMAttribute {
  TQvSAXXMAttribute* Prev = nullptr;  ///< nullptr for the first
  Integer Idx = 0;                    ///< position in the list, from 0
  std::string_view LocalName;         ///< the name after the colon, or the whole name
  std::string_view QName;             ///< the name as written
  std::string_view URI;               ///< the namespace URI
  TQvSAXAttributeType AttrType = CDATA;
  std::string_view Value;   ///< as written between the quotes, references not resolved
  TQvSAXXMAttribute* Next = nullptr;  ///< nullptr for the last
  std::string Store;        ///< backing text of the views after Add (reused)
};
using PQvSAXXMAttribute = TQvSAXXMAttribute*;

/// The attributes of one start tag.
class IQvSAXAttributes : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{E9326675-B42C-4D52-83FD-15E7B8C33E04}");
  [[nodiscard]] virtual Integer Count() const = 0;
  /// The first record, nullptr when empty; walk Next from it.
  [[nodiscard]] virtual PQvSAXXMAttribute FirstAttribute() const = 0;
  /// The record whose Idx is AIndex. Raises EQvXMLParseError 4 when there is none.
  virtual PQvSAXXMAttribute GetAttribute(Integer AIndex) = 0;
  /// Fields by index; EQvXMLParseError 4 "List index (%d) out of bounds!" when missing.
  virtual std::string_view GetLocalName(Integer AIndex) = 0;
  virtual std::string_view GetQName(Integer AIndex) = 0;
  virtual std::string_view GetURI(Integer AIndex) = 0;
  /// Idx of the first attribute whose QName matches (ASCII case ignored); -1 when none.
  virtual Integer GetIndex(std::string_view AQName) = 0;
  /// Idx of the first attribute with this URI and local name (ASCII case ignored); -1.
  virtual Integer GetIndex(std::string_view AURI, std::string_view ALocalName) = 0;
  virtual TQvSAXAttributeType GetType(Integer AIndex) = 0;
  /// Raises EQvXMLParseError 4 "List index (%s) out of bounds!" when no QName matches.
  virtual TQvSAXAttributeType GetType(std::string_view AQName) = 0;
  /// Raises EQvXMLParseError 4 "List index (%s-%s) out of bounds!" when nothing matches.
  virtual TQvSAXAttributeType GetType(std::string_view AURI, std::string_view ALocalName) = 0;
  virtual std::string_view GetValue(Integer AIndex) = 0;
  virtual std::string_view GetValue(std::string_view AQName) = 0;
  /// AURI "*" matches any URI. Raises as GetType(URI, local name).
  virtual std::string_view GetValue(std::string_view AURI, std::string_view ALocalName) = 0;

protected:
  ~IQvSAXAttributes() = default;
};

/// Position of the construct being read (and the public identifier of the parse).
class IQvSAXLocator : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6207C53E-4713-4557-AA43-E07C68F32EC8}");
  /// Characters before the current position; -1 outside a parse.
  virtual Integer GetPosition() = 0;
  /// Line and column, from 1; -1 outside a parse (see TQvSAXReader for a failed parse).
  virtual Integer GetLineNr() = 0;
  virtual Integer GetColNr() = 0;
  virtual std::string GetPublicID() = 0;

protected:
  ~IQvSAXLocator() = default;
};

/// Comments, CDATA boundaries and the document type declaration.
class IQvSAXLexicalHandler : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{2CD97DBE-BD9F-4C6C-A01D-CA4C5FDD7B3C}");
  virtual void Comment(std::string_view AText) = 0;
  virtual void StartCDATA() = 0;
  virtual void StartDTD() = 0;
  /// Part of the contract; no reader calls it.
  virtual void StartEntity(std::string_view AName) = 0;
  virtual void EndCDATA() = 0;
  virtual void EndDTD() = 0;
  /// Part of the contract; no reader calls it.
  virtual void EndEntity(std::string_view AName) = 0;

protected:
  ~IQvSAXLexicalHandler() = default;
};

/// The document's content, event by event. Every view is valid only during the call.
class IQvSAXContentHandler : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{153C84D4-9281-4489-B9C3-6BD021F422AB}");
  /// Part of the contract; no reader calls it.
  virtual void SetDocumentLocator(IQvSAXLocator* ALocator) = 0;
  virtual void Characters(std::string_view AText) = 0;
  virtual void EndDocument() = 0;
  virtual void EndElement(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AQName) = 0;
  virtual void EndPrefixMapping(std::string_view APrefix) = 0;
  virtual void IgnorableWhitespace(std::string_view AText) = 0;
  virtual void ProcessingInstruction(std::string_view ATarget, std::string_view AData) = 0;
  /// Part of the contract; no reader calls it.
  virtual void SkippedEntity(std::string_view AName) = 0;
  virtual void StartDocument() = 0;
  /// AAttributes is the reader's list, valid only during the call: copy what you need,
  /// keep no reference to it.
  virtual void StartElement(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AQName,
                            IQvSAXAttributes* AAttributes) = 0;
  virtual void StartPrefixMapping(std::string_view APrefix, std::string_view AURI) = 0;

protected:
  ~IQvSAXContentHandler() = default;
};

/// Receives the errors of a parse; the readers call only FatalError, with themselves as
/// the locator, right before the exception leaves the parse.
class IQvSAXErrorHandler : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{9E920221-37D4-469E-9405-55FD94CAD85C}");
  virtual void Warning(IQvSAXLocator* ALocator, std::string_view AMessage) = 0;
  virtual void Error(IQvSAXLocator* ALocator, std::string_view AMessage) = 0;
  virtual void FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) = 0;

protected:
  ~IQvSAXErrorHandler() = default;
};

/// A reader: handlers, features and the parse entry points.
class IQvSAXXMLReader : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{E13EA94C-8AAE-450D-BCA6-03FD63522ED8}");
  [[nodiscard]] virtual IRef<IQvSAXLexicalHandler> GetLexicalHandler() const = 0;
  [[nodiscard]] virtual IRef<IQvSAXContentHandler> GetContentHandler() const = 0;
  [[nodiscard]] virtual IRef<IQvSAXErrorHandler> GetErrorHandler() const = 0;
  virtual bool GetFeature(std::string_view AName) = 0;
  virtual Variant GetProperty(std::string_view AName) = 0;
  virtual void SetLexicalHandler(IRef<IQvSAXLexicalHandler> Value) = 0;
  virtual void SetContentHandler(IRef<IQvSAXContentHandler> Value) = 0;
  virtual void SetErrorHandler(IRef<IQvSAXErrorHandler> Value) = 0;
  virtual void SetFeature(std::string_view AName, bool AValue) = 0;
  virtual void SetProperty(std::string_view AName, const Variant& AValue) = 0;
  virtual void ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) = 0;
  virtual void ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) = 0;
  virtual void ParseBuffer(const void* ABuffer, std::size_t ASize, Word ACodePage, std::string_view APublicID) = 0;
  /// Text (UTF-8).
  virtual void Parse(std::string_view AText, std::string_view APublicID) = 0;
  /// Bytes in ACodePage (0: settled from a byte-order mark or the XML declaration).
  virtual void Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) = 0;

protected:
  ~IQvSAXXMLReader() = default;
};

/// The attributes of one start tag. The list owns its records; cleared records are kept
/// and reused, so filling a list again allocates nothing once it has grown. Automatic
/// destruction is off: the creator frees the list. Name comparisons ignore ASCII case.
class TQvSAXXMAttributes : public TQvObject, public virtual IQvSAXAttributes {
public:
  TQvSAXXMAttributes();
  ~TQvSAXXMAttributes() override;

  /// Appends a record with Idx = Count; the texts are copied into the record.
  void Add(std::string_view ALocalName, std::string_view AQName, std::string_view AURI, std::string_view AValue,
           TQvSAXAttributeType AAttrType = CDATA);
  /// Disposes every record: Count 0.
  void Clear() noexcept {
    FFirst = FLast = FCurrent = nullptr;
    FCount = 0;
  }

  [[nodiscard]] Integer Count() const override { return FCount; }
  [[nodiscard]] PQvSAXXMAttribute FirstAttribute() const override { return FFirst; }
  PQvSAXXMAttribute GetAttribute(Integer AIndex) override;
  std::string_view GetLocalName(Integer AIndex) override;
  std::string_view GetQName(Integer AIndex) override;
  std::string_view GetURI(Integer AIndex) override;
  Integer GetIndex(std::string_view AQName) override;
  Integer GetIndex(std::string_view AURI, std::string_view ALocalName) override;
  TQvSAXAttributeType GetType(Integer AIndex) override;
  TQvSAXAttributeType GetType(std::string_view AQName) override;
  TQvSAXAttributeType GetType(std::string_view AURI, std::string_view ALocalName) override;
  std::string_view GetValue(Integer AIndex) override;
  std::string_view GetValue(std::string_view AQName) override;
  std::string_view GetValue(std::string_view AURI, std::string_view ALocalName) override;

  /// Appends a record whose views point where the arguments point (no copy): the caller
  /// keeps the texts alive while the record is used. The readers fill their lists so.
  TQvSAXXMAttribute& AddView(std::string_view ALocalName, std::string_view AQName, std::string_view AURI,
                             std::string_view AValue, TQvSAXAttributeType AAttrType = CDATA) {
    TQvSAXXMAttribute& R = NewRecord();
    R.LocalName = ALocalName;
    R.QName = AQName;
    R.URI = AURI;
    R.Value = AValue;
    R.AttrType = AAttrType;
    return R;
  }

private:
  // Inline: the readers add a record per attribute of every start tag.
  TQvSAXXMAttribute& NewRecord() {
    TQvSAXXMAttribute* P = &FHead;
    if (FCount) [[unlikely]] {
      if (static_cast<std::size_t>(FCount) > FPool.size()) [[unlikely]]
        Grow();
      P = FPool[static_cast<std::size_t>(FCount) - 1].get();
    }
    TQvSAXXMAttribute& R = *P;
    R.Prev = FLast;
    R.Next = nullptr;
    R.Idx = FCount;
    if (FLast)
      FLast->Next = &R;
    else {
      FFirst = &R;
      FCurrent = &R;
    }
    FLast = &R;
    ++FCount;
    return R;
  }
  void Grow();  // one more record at the end of the pool
  PQvSAXXMAttribute FindIndex(Integer AIndex);
  PQvSAXXMAttribute FindQName(std::string_view AQName);
  PQvSAXXMAttribute FindURI(std::string_view AURI, std::string_view ALocalName, bool AStarMatchesAll);

  PQvSAXXMAttribute FFirst = nullptr;
  PQvSAXXMAttribute FLast = nullptr;
  Integer FCount = 0;
  PQvSAXXMAttribute FCurrent = nullptr;
  TQvSAXXMAttribute FHead;  // the first record: most tags have one attribute
  std::vector<std::unique_ptr<TQvSAXXMAttribute>> FPool;  // the records after it in list order; kept for reuse
};

/// One namespace declaration in scope.
struct TQvSAXNamespace {
  Integer Level = 0;   ///< element depth of the declaring element (root: 1)
  std::string Prefix;  ///< empty for a default namespace declaration
  std::string URI;
};
using PQvSAXNamespace = TQvSAXNamespace*;

/// The namespace declarations in scope, as a stack by depth. Prefix lookups ignore ASCII
/// case; the newest matching declaration wins.
class TQvSAXNamespaceList : public TObject {
public:
  /// AOwner's content handler receives the prefix mapping events.
  explicit TQvSAXNamespaceList(TQvSAXXMLReader* AOwner);
  ~TQvSAXNamespaceList() override;
  TQvSAXNamespaceList(const TQvSAXNamespaceList&) = delete;
  TQvSAXNamespaceList& operator=(const TQvSAXNamespaceList&) = delete;

  /// Declares APrefix at ALevel, then sends StartPrefixMapping(APrefix, AURI).
  void AddURI(Integer ALevel, std::string_view APrefix, std::string_view AURI);
  /// The newest declaration of APrefix; nullptr when none. Valid until the list changes.
  /// Inline: the reader asks on every tag and attribute.
  [[gnu::always_inline]] PQvSAXNamespace GetNamespace(std::string_view APrefix) noexcept {
    // a document asks for the same one or two prefixes over and over (the default one
    // on tags, "xsi" on attributes): the answers are kept until the list changes
    if (APrefix.empty()) {
      if (!FDefaultKnown) {
        FDefault = Find(APrefix);
        FDefaultKnown = true;
      }
      return FDefault;
    }
    if (FLastKnown && SamePrefix(APrefix)) return FLastFound;
    FLastFound = Find(APrefix);
    FLastPrefix.assign(APrefix);
    FLastKnown = true;
    return FLastFound;
  }
  /// The URI of the newest declaration of APrefix; empty when none.
  [[gnu::always_inline]] std::string_view GetURI(std::string_view APrefix) noexcept {
    PQvSAXNamespace N = GetNamespace(APrefix);
    return N ? std::string_view(N->URI) : std::string_view();
  }
  /// Newest first: each declaration of ALevel or deeper sends EndPrefixMapping(prefix)
  /// and is removed.
  void RemoveLevel(Integer ALevel);
  /// Whether a declaration of ALevel or deeper is in the list (inline: asked at every
  /// end tag, where there mostly is none).
  [[nodiscard]] bool HasLevel(Integer ALevel) const noexcept { return FCount && FTopLevel >= ALevel; }
  /// Removes every declaration without events.
  void Clear() noexcept;
  [[nodiscard]] Integer Count() const noexcept { return FCount; }

private:
  PQvSAXNamespace Find(std::string_view APrefix) noexcept {
    for (auto It = FList.rbegin(); It != FList.rend(); ++It)
      if (AsciiSameText(It->Prefix, APrefix)) return &*It;
    return nullptr;
  }
  void Forget() noexcept { FDefaultKnown = FLastKnown = false; }
  bool SamePrefix(std::string_view APrefix) const noexcept { return SameBytes(APrefix, FLastPrefix); }

  TQvSAXXMLReader* FOwner;
  bool FDefaultKnown = false;
  bool FLastKnown = false;
  PQvSAXNamespace FDefault = nullptr;
  PQvSAXNamespace FLastFound = nullptr;
  std::string FLastPrefix;
  std::deque<TQvSAXNamespace> FList;  // oldest first; a deque keeps the URIs that
                                       // attribute records point to in place
  Integer FCount = 0;                  // FList.size(), asked for on every tag
  Integer FTopLevel = 0;               // Level of the newest declaration while FCount
};

// ---------------------------------------------------------------------------
// XML text scanner
// ---------------------------------------------------------------------------

/// The text cursor specialised for XML: settles the encoding from a byte-order mark, a
/// given code page or the XML declaration, and checks markup and name start characters.
/// The content is UTF-8 whatever the input (see TQvTextParser); UTF-16 and 8-bit input
/// is transcoded once when the scanner is built.
class TQvXMLParser : public TQvTextParser {
public:
  /// Over AStream from its position. AReadMark: the code page comes from a byte-order
  /// mark at the position first. Then, when still 0, it is AStreamCodePage; when that
  /// is 0 too, the encoding named in an XML declaration beginning exactly "<?xml " is
  /// used, and UTF-8 when there is none or it names UTF-8. Raises EQvException for an
  /// encoding name the library does not know, EEncodingError for an unsupported page.
  TQvXMLParser(TStream* ASourceStream, bool AStreamOwner, bool AReadMark, Word AStreamCodePage);
  /// Over the caller's bytes (which must outlive the scanner); settles as above with
  /// AReadMark false.
  TQvXMLParser(const void* ABuffer, std::size_t ASize, Word ACodePage);

  void SetCharacterSetType(TQvCharacterSetType Value) override;

  /// Whether the current character is AChar. When not and ARaise is set, raises
  /// EQvXMLParseError 2 naming AChar and the current character. Does not move.
  bool CheckCurrChar(char AChar, bool ARaise);
  /// Raises EQvXMLParseError 3 when the current character may not begin a name (":"
  /// with the first text, anything else with the second). Does not move.
  void CheckValidNameStartChar();

private:
  TQvXMLParser(TStream* ASourceStream, bool AStreamOwner, Word ACodePage, int);
  void SettleEncoding();
};

/// Whether the BMP character AChar may begin an XML name (":" excluded).
[[nodiscard]] bool IsXMLNameStartChar(WideChar AChar) noexcept;
/// Whether the BMP character AChar may stand inside an XML name (":" excluded).
[[nodiscard]] bool IsXMLNameChar(WideChar AChar) noexcept;
/// Whether the UTF-8 text is an XML name (the Name production) that reads back as the
/// same qualified name: neither its first nor its last character is ":".
[[nodiscard]] bool IsXMLName(std::string_view AName) noexcept;

// ---------------------------------------------------------------------------
// Readers
// ---------------------------------------------------------------------------

/// Base of the readers: the handlers, the public identifier, the error position and the
/// parse entry points. The reader is its own locator during FatalError, where the
/// position is that of the fault (or of the construct whose end is missing); the scan
/// does not keep it up to date during the other events. Automatic destruction is off:
/// the creator frees the reader.
class TQvSAXReader : public TQvObject, public virtual IQvSAXLocator, public virtual IQvSAXXMLReader {
public:
  TQvSAXReader();
  ~TQvSAXReader() override;

  // IQvSAXLocator
  /// During a parse the characters before the current position; -1 otherwise.
  Integer GetPosition() override;
  /// After a parse that failed because the input ended: where the unfinished construct
  /// began; during a parse: the current position; otherwise -1.
  Integer GetLineNr() override;
  Integer GetColNr() override;
  std::string GetPublicID() override { return FPublicID; }

  // IQvSAXXMLReader
  [[nodiscard]] IRef<IQvSAXLexicalHandler> GetLexicalHandler() const override { return FLexicalHandler; }
  [[nodiscard]] IRef<IQvSAXContentHandler> GetContentHandler() const override { return FContentHandler; }
  [[nodiscard]] IRef<IQvSAXErrorHandler> GetErrorHandler() const override { return FErrorHandler; }
  /// Always false.
  bool GetFeature(std::string_view) override { return false; }
  /// Always Null.
  Variant GetProperty(std::string_view) override { return Null(); }
  void SetLexicalHandler(IRef<IQvSAXLexicalHandler> Value) override { FLexicalHandler = std::move(Value); }
  void SetContentHandler(IRef<IQvSAXContentHandler> Value) override { FContentHandler = std::move(Value); }
  void SetErrorHandler(IRef<IQvSAXErrorHandler> Value) override { FErrorHandler = std::move(Value); }
  /// Does nothing.
  void SetFeature(std::string_view, bool) override {}
  /// Does nothing.
  void SetProperty(std::string_view, const Variant&) override {}

  /// Reads AStream from its position (not freed). ACodePage 0: settled from the XML
  /// declaration. Errors: see InternalParse of the reader; each reaches the error
  /// handler's FatalError first and then the caller.
  void ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) override;
  /// Opens the file with AMode (fmOpenRead ...); a byte-order mark decides the code page.
  void ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) override;
  /// Reads the caller's bytes in place (UTF-8 is not copied).
  void ParseBuffer(const void* ABuffer, std::size_t ASize, Word ACodePage, std::string_view APublicID) override;
  void Parse(std::string_view AText, std::string_view APublicID) override;
  void Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) override;

  /// Whether the last failed parse failed because the input ended.
  [[nodiscard]] bool GetUnexpectedEOF() const noexcept { return FUnexpectedEOF; }
  /// The scanner of the running parse; nullptr outside a parse.
  [[nodiscard]] TQvTextParser* GetParser() const noexcept { return FParser.get(); }

protected:
  /// The scanner over AStream (or, when AStream is nullptr, over ABuffer/ASize).
  virtual std::unique_ptr<TQvTextParser> CreateParser(TStream* AStream, bool AStreamOwner, bool AReadMark,
                                                      Word ACodePage, const void* ABuffer = nullptr,
                                                      std::size_t ASize = 0) = 0;
  /// Reads the whole input with FParser.
  virtual void InternalParse() = 0;
  /// Hands E to the error handler's FatalError (the reader as locator) and records
  /// whether the input ended; called by InternalParse for every exception it lets go.
  void ReportFatal(const std::exception& E);

  std::string FPublicID;
  Integer FLineNr = -1;
  Integer FColNr = -1;
  bool FUnexpectedEOF = false;
  std::unique_ptr<TQvTextParser> FParser;
  std::unique_ptr<TQvSAXXMAttributes> FEmptyAttributes;
  IRef<IQvSAXLexicalHandler> FLexicalHandler;
  IRef<IQvSAXContentHandler> FContentHandler;
  IRef<IQvSAXErrorHandler> FErrorHandler;
  /// Byte offset of the construct being read, for FLineNr/FColNr at an end-of-input error.
  std::size_t FConstructStart = 0;

private:
  void RunParse(TStream* AStream, bool AReadMark, Word ACodePage, const void* ABuffer, std::size_t ASize,
                std::string_view APublicID);
};

/// Reads XML text and reports it to the handlers. A forgiving reader: it never resolves
/// entity or character references, never loads anything external, skips the document
/// type declaration and does not match end tags with start tags.
///
/// Errors (EQvXMLParseError unless said): no content handler 10, no error handler 11
/// (both before any event); a required character missing 2; a bad name start 3;
/// "DOCTYPE" misspelt 5; a bad CDATA opening 6; an attribute without value 7; "<"
/// inside a tag name 8; in document mode a second root element 9 and text after the
/// root 12; nesting deeper than MaxDepth 13. Input that ends inside a construct or with
/// elements still open raises EQvTextParserEOF (GetUnexpectedEOF() is then true and the
/// locator gives where the unfinished construct began).
/// Start and end tags for the library's own document loader, without the namespace
/// URIs and local names it does not read: a reader with a sink calls it in place of the
/// content handler's StartElement and EndElement.
class IQvSAXElementSink {
public:
  virtual void SinkStartElement(std::string_view AQName, IQvSAXAttributes* AAttributes) = 0;
  virtual void SinkEndElement(std::string_view AQName) = 0;

protected:
  ~IQvSAXElementSink() = default;
};

class TQvSAXXMLReader : public TQvSAXReader {
public:
  /// Default of MaxDepth.
  static constexpr Integer cQvDefaultMaxDepth = 1000;

  TQvSAXXMLReader();
  ~TQvSAXXMLReader() override;

  /// True (the default): document mode, one root element; false: fragment mode, any
  /// number of top-level elements and text.
  [[nodiscard]] bool GetSingleRoot() const noexcept { return FCheckSingleRootElm; }
  void SetSingleRoot(bool Value) noexcept { FCheckSingleRootElm = Value; }
  /// Deepest element nesting accepted; a deeper element raises code 13. Values below 1
  /// count as 1.
  [[nodiscard]] Integer GetMaxDepth() const noexcept { return FMaxDepth; }
  void SetMaxDepth(Integer Value) noexcept { FMaxDepth = Value < 1 ? 1 : Value; }
  [[nodiscard]] TQvSAXNamespaceList& GetNamespaceList() noexcept { return *FNamespaceList; }
  /// Takes effect with the next event, also during a parse (a handler may hand the
  /// events on); nil is refused during a parse.
  void SetContentHandler(IRef<IQvSAXContentHandler> Value) override;
  /// During a parse: the next events go straight to AHandler, while the content handler
  /// stays (a handler that hands the events on to handlers it keeps alive itself).
  /// Outside a parse, or for nil, nothing changes.
  void RouteContentTo(IQvSAXContentHandler* AHandler) noexcept;
  /// The content handler, without taking a reference.
  [[nodiscard]] IQvSAXContentHandler* ContentHandlerPtr() const noexcept { return FContentHandler.get(); }
  /// How many attribute values read so far hold a raw '<' (a forgiving read passes it
  /// on): a handler that escapes values for writing looks only while this grows.
  [[nodiscard]] std::uint64_t LtInValues() const noexcept { return FLtInValues; }
  /// Start and end tags go to ASink (nil: to the content handler) from the next parse.
  void SetElementSink(IQvSAXElementSink* ASink) noexcept { FElementSink = ASink; }

protected:
  std::unique_ptr<TQvTextParser> CreateParser(TStream* AStream, bool AStreamOwner, bool AReadMark, Word ACodePage,
                                              const void* ABuffer, std::size_t ASize) override;
  void InternalParse() override;

private:
  friend class TQvSAXNamespaceList;
  struct TScan;
  TScan* FScan = nullptr;  // the running parse

  bool FCheckSingleRootElm = true;
  Integer FMaxDepth = cQvDefaultMaxDepth;
  std::uint64_t FLtInValues = 0;
  IQvSAXElementSink* FElementSink = nullptr;
  std::unique_ptr<TQvSAXNamespaceList> FNamespaceList;
  std::unique_ptr<TQvSAXXMAttributes> FAttributes;  // reused for every start tag
};

// ---------------------------------------------------------------------------
// SAX parser component
// ---------------------------------------------------------------------------

using TQvSAXOnError = std::function<void(IQvSAXLocator* ALocator, std::string_view AErrMsg)>;
using TQvSAXOnComment = std::function<void(TObject* Sender, std::string_view AComment)>;
using TQvSAXOnStartDTD = std::function<void(TObject* Sender)>;
using TQvSAXOnEndDTD = std::function<void(TObject* Sender)>;
using TQvSAXOnStartCDATA = std::function<void(TObject* Sender)>;
using TQvSAXOnEndCDATA = std::function<void(TObject* Sender)>;
using TQvSAXOnStartDocument = std::function<void(TObject* Sender)>;
using TQvSAXOnEndDocument = std::function<void(TObject* Sender)>;
using TQvSAXOnEndProlog = std::function<void(TObject* Sender)>;
using TQvSAXOnProcessingInstruction =
    std::function<void(TObject* Sender, std::string_view ATarget, std::string_view AData)>;
using TQvSAXOnStartPrefixMapping =
    std::function<void(TObject* Sender, std::string_view APrefix, std::string_view AURI)>;
using TQvSAXOnEndPrefixMapping = std::function<void(TObject* Sender, std::string_view APrefix)>;
using TQvSAXOnStartElement =
    std::function<void(TObject* Sender, std::string_view ANamespaceURI, std::string_view ALocalName,
                       std::string_view AQName, IQvSAXAttributes* Attributes)>;
using TQvSAXOnCharacters = std::function<void(TObject* Sender, std::string_view AText)>;
using TQvSAXOnIgnorableWhitespace = std::function<void(TObject* Sender, std::string_view AWhiteSpace)>;
using TQvSAXOnEndElement = std::function<void(TObject* Sender, std::string_view ANamespaceURI,
                                              std::string_view ALocalName, std::string_view AQName)>;

/// A component that turns the handler calls of a reader into events. It picks the reader
/// by the first character above code 32: "<" the XML reader (document mode), anything
/// else the JSON reader (TQvSAXJSONReader of uQvSAX_JSON.h).
/// Every reader error reaches OnFatalError and then the caller.
class TQvSAXParser : public TComponent,
                     public virtual IQvSAXErrorHandler,
                     public virtual IQvSAXContentHandler,
                     public virtual IQvSAXLexicalHandler {
public:
  explicit TQvSAXParser(TComponent* AOwner);
  ~TQvSAXParser() override;

  // IQvSAXErrorHandler
  void Warning(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  void Error(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  void FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) override;
  // IQvSAXContentHandler
  void SetDocumentLocator(IQvSAXLocator* ALocator) override { FLocator = ALocator; }
  void Characters(std::string_view AText) override;
  void EndDocument() override;
  void EndElement(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AQName) override;
  void EndPrefixMapping(std::string_view APrefix) override;
  void IgnorableWhitespace(std::string_view AText) override;
  void ProcessingInstruction(std::string_view ATarget, std::string_view AData) override;
  void SkippedEntity(std::string_view) override {}
  void StartDocument() override;
  void StartElement(std::string_view ANamespaceURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override;
  void StartPrefixMapping(std::string_view APrefix, std::string_view AURI) override;
  // IQvSAXLexicalHandler
  void Comment(std::string_view AText) override;
  void StartCDATA() override;
  void StartDTD() override;
  void StartEntity(std::string_view) override {}
  void EndCDATA() override;
  void EndDTD() override;
  void EndEntity(std::string_view) override {}

  /// Fires OnStart, reads AStream from its position with the reader its first
  /// non-blank character selects, fires OnFinished. Reader errors propagate (OnFinished
  /// is then not fired).
  void ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID);
  /// The code page comes from a byte-order mark (0 when there is none).
  void ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID);
  void ParseBuffer(const void* ABuffer, std::size_t ASize, Word ACodePage, std::string_view APublicID);
  /// Text (UTF-8).
  void Parse(std::string_view AText, std::string_view APublicID);
  void Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID);

  /// The reader of the running parse; nullptr otherwise.
  [[nodiscard]] TQvSAXReader* GetReader() const noexcept { return FReader.get(); }

  // Published events (set them directly). OnEndProlog is never fired.
  TQvSAXOnEndDocument OnEndProlog;
  TQvSAXOnStartPrefixMapping OnStartPrefixMapping;
  TQvSAXOnEndPrefixMapping OnEndPrefixMapping;
  TQvSAXOnStartElement OnStartElement;
  TQvSAXOnCharacters OnCharacters;
  TQvSAXOnIgnorableWhitespace OnIgnorableWhitespace;
  TQvSAXOnEndElement OnEndElement;
  TQvSAXOnStartDocument OnStartDocument;
  TQvSAXOnEndDocument OnEndDocument;
  TQvSAXOnProcessingInstruction OnProcessingInstruction;
  TQvSAXOnComment OnComment;
  TQvSAXOnStartDTD OnStartDTD;
  TQvSAXOnEndDTD OnEndDTD;
  TQvSAXOnStartCDATA OnStartCDATA;
  TQvSAXOnEndCDATA OnEndCDATA;
  TQvSAXOnError OnWarning;
  TQvSAXOnError OnError;
  TQvSAXOnError OnFatalError;
  TNotifyEvent OnStart;
  TNotifyEvent OnFinished;

private:
  IQvSAXLocator* FLocator = nullptr;  // observed only; the readers never set it
  std::unique_ptr<TQvSAXReader> FReader;
};

}  // namespace qv
