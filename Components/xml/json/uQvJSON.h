// The JSON document model: escaping and text conversions, the text scanner and pull
// reader, the form-urlencoded reader, the event component, the node classes, the
// document with its tree builder, and the writer.
//
// Text is UTF-8 in memory. Readers scan the UTF-8 bytes in place (other code pages are
// transcoded once by the text cursor) and hand names and values to their handler as
// views into the input, escapes still in place. A document load builds its nodes in
// the document's own arena, so a tree that nothing outside holds dies without visiting
// its nodes; other nodes come from per-thread chunks. A write appends to one buffer and
// converts to the target code page once. Each thread keeps up to 16 MiB of freed chunks
// and a write buffer of up to 16 MiB for reuse.
#pragma once

#include "Components/common/uQvObjects.h"
#include "Components/common/uQvTextParser.h"
#include "Components/xml/json/uQvJSONInterfaces.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

class TStream;
class TQvJSONBase;
class TQvJSONMember;
class TQvJSONObject;
class TQvJSONArray;
class TQvJSONDocument;

// ---------------------------------------------------------------------------
// Messages (codes in brackets)
// ---------------------------------------------------------------------------
inline constexpr std::string_view _cQvJSONNotWellFormed =
    "The document is not wellformed!\r\n\"%s\" expected, but \"%s\" found!";          // 2
inline constexpr std::string_view _cQvJSONNoContentHandler = "No contenthandler has been assigned!";  // 3
inline constexpr std::string_view _cQvJSONNoErrorHandler = "No errorhandler has been assigned!";      // 4
inline constexpr std::string_view _cQvJSONNoMember = "There is no member with the name \"%s\"!";     // 5
inline constexpr std::string_view _cQvJSONUnexpectedType = "Unexptected JSON type!";                 // 6
inline constexpr std::string_view _cQvJSONMethodNotSupported =
    "Instances of %s do not support the %s method!";                                  // 9
inline constexpr std::string_view _cQvJSONNoRoot = "There is no root value!";          // 10
inline constexpr std::string_view _cQvJSONInvalidPathNoNodes = "The specified path returned no nodes!";  // 11
inline constexpr std::string_view _cQvJSONInvalidPath = "The specified path is not a valid JSON path.";  // 13
inline constexpr std::string_view _cQvJSONInvalidCharInPath1 =
    "The specified path is not a valid JSON path. Character '%s' was expected, however '%s' was found.";  // 14
inline constexpr std::string_view _cQvJSONInvalidCharInPath2 =
    "The specified path is not a valid JSON path. A character ('%s') was detected on an invalid position.";  // 15
inline constexpr std::string_view _cQvJSONScriptExprTooComplex =
    "The specified script expression is too complex or not valid!";                   // 17
inline constexpr std::string_view _cQvJSONEncodingNotSupported = "The specified encoding is not supported!";
inline constexpr std::string_view _cQvJSONArrayExpected = "Array expected. %s found.";
inline constexpr std::string_view _cQvJSONObjectExpected = "Object expected. %s found.";
inline constexpr std::string_view _cQvJSONInvaliPathMultipleNodes = "The specified path returned more than 1 node!";
inline constexpr std::string_view _cQvJSONNoSupportForScriptExpr = "Script expressions are not yet supported!";
inline constexpr std::string_view _cQvJSONNoFile = "There is no file \"%s\"";
/// Nesting beyond the reader's or writer's depth limit (code 2).
inline constexpr std::string_view _cQvJSONTooDeep = "The document is nested deeper than %d levels!";

/// Error codes of the JSON subsystem.
enum : int {
  cQvJSONErrStateError = 0,
  cQvJSONErrNotWellFormed = 2,
  cQvJSONErrNoContentHandler = 3,
  cQvJSONErrNoErrorHandler = 4,
  cQvJSONErrNoMember = 5,
  cQvJSONErrUnexpectedType = 6,
  cQvJSONErrMethodNotSupported = 9,
  cQvJSONErrNoRoot = 10
};

/// Default nesting limit of the readers and the writer (open objects and arrays).
inline constexpr int cQvJSONDefaultMaxDepth = 1000;

// ---------------------------------------------------------------------------
// Escaping and text conversions
// ---------------------------------------------------------------------------
/// The text escaped for use between the quotes of a JSON string (no quotes added):
/// " / \ and the control characters with a short escape get it, every other character
/// below U+0020 becomes \u00XX, characters from U+0100 become \uXXXX (two escapes
/// outside the basic plane); U+0020..U+00FF otherwise stay. Invalid UTF-8 becomes \uFFFD.
[[nodiscard]] std::string QvStrToJSON(std::string_view AText);
/// Appends QvStrToJSON(AText) to AOut.
void QvStrToJSONAppend(std::string& AOut, std::string_view AText);
/// Decodes the escapes of JSON string text. \uXXXX pairs of surrogates give one code
/// point, lone surrogates U+FFFD; \% and, for jdtNumber, % read two hexadecimal digits
/// as a Latin-1 character; a backslash before any other character is dropped. Raises
/// EConvertError for digits that are not hexadecimal.
[[nodiscard]] std::string QvJSONtoStr(std::string_view AText, TQvJSONDataType ADataType);
/// The JSON text re-serialised compact (QvJSONString overload). Raises the reader's
/// errors for text that is not a JSON object or array.
[[nodiscard]] std::string QvFormatJSON(std::string_view AJSON);
[[nodiscard]] inline std::string QvFormatJSON(const std::string& AJSON) { return QvFormatJSON(std::string_view(AJSON)); }
[[nodiscard]] inline std::string QvFormatJSON(const char* AJSON) { return QvFormatJSON(std::string_view(AJSON)); }
/// The JSON text (bytes in the system ANSI code page) re-serialised formatted.
[[nodiscard]] std::string QvFormatJSON(const AnsiString& AJSON);
/// The JSON data type of a Variant: numbers 2, strings and dates 1, Booleans 3, arrays 5,
/// everything else 0.
[[nodiscard]] TQvJSONDataType QvVarTypeToJSONType(const Variant& AValue);
/// JSON text of a Variant (no blanks): numbers in XML Schema form (infinities and NaN
/// give null), strings quoted and escaped, dates quoted in xs:dateTime form, arrays
/// element by element, anything else null.
[[nodiscard]] std::string QvVarToJSON(const Variant& AValue);
/// Date of JSON text: "" gives 0, /Date(ms)/ counts from 1970-01-01 (whole days kept),
/// other text is xs:date. Raises EConvertError for text that is neither.
[[nodiscard]] TDateTime QvJSONToDate(std::string_view AText);
/// Null gives ADefault, numbers and dates are taken as TDateTime, strings go through the
/// text form; anything else raises EConvertError "The given value is not a valid Date value!".
[[nodiscard]] TDateTime QvJSONToDate(const Variant& AValue, TDateTime ADefault);
[[nodiscard]] TDateTime QvJSONToDateDef(std::string_view AText, TDateTime ADefault);
/// As QvJSONToDate; /Date(ms)/ counts from the zero of TDateTime.
[[nodiscard]] TDateTime QvJSONToTime(std::string_view AText);
[[nodiscard]] TDateTime QvJSONToTime(const Variant& AValue, TDateTime ADefault);
[[nodiscard]] TDateTime QvJSONToTimeDef(std::string_view AText, TDateTime ADefault);
/// As QvJSONToDate; /Date(ms)/ keeps the time of day.
[[nodiscard]] TDateTime QvJSONToDateTime(std::string_view AText);
[[nodiscard]] TDateTime QvJSONToDateTime(const Variant& AValue, TDateTime ADefault);
[[nodiscard]] TDateTime QvJSONToDateTimeDef(std::string_view AText, TDateTime ADefault);

// ---------------------------------------------------------------------------
// Scanner and readers
// ---------------------------------------------------------------------------
/// The text cursor of the JSON readers. A single-byte code page whose text starts with
/// the NUL pattern of UTF-16LE is read as UTF-16LE, other single-byte text as UTF-8;
/// UTF-32 or UTF-16BE patterns raise Exception "The specified encoding is not supported!".
class TQvJSONTextParser : public TQvTextParser {
public:
  TQvJSONTextParser(TStream* AStream, bool AOwnsStream, Cardinal ACodePage);
  TQvJSONTextParser(const void* ABuffer, std::size_t ASize, Cardinal ACodePage);
  void SetCharacterSetType(TQvCharacterSetType Value) override;
  /// Whether the current character is AChar; on a mismatch with ARaise, raises
  /// EQvJSONParseError code 2 naming AChar and the current character.
  bool CheckCurrChar(char AChar, bool ARaise);

private:
  void Sniff(Cardinal ACodePage);
};

namespace detail {
/// A content handler that runs the reader's scan over its own events: the reader hands
/// it the scanner once per parse, and the scan calls it without an interface call per
/// event. The events and errors are those of the reader's own scan.
class TQvJSONScanRunner {
public:
  virtual void RunScan(TQvTextParser& AScanner, int AMaxDepth) = 0;

protected:
  ~TQvJSONScanRunner() = default;
};

/// The receivers' common part: the events that a tree builder or deserializer has no use
/// for (the locator, the document's bounds and the problems, which the reader raises
/// itself).
class TQvJSONQuietHandler : public virtual IQvJSONContentHandler, public virtual IQvJSONErrorHandler {
public:
  void SetDocumentLocator(const IRef<IQvJSONLocator>&) override {}
  void StartDocument() override {}
  void EndDocument() override {}
  void Warning(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void Error(const IRef<IQvJSONLocator>&, std::string_view) override {}
  void FatalError(const IRef<IQvJSONLocator>&, std::string_view) override {}

protected:
  ~TQvJSONQuietHandler() = default;
};
}  // namespace detail

/// Reads JSON text into calls on a content handler, leniently: it checks what starts
/// each construct and the escapes in strings, and skips what it does not need. Input
/// that ends inside an object, array or string, and nesting deeper than GetMaxDepth(),
/// raise EQvJSONParseError code 2. Every error goes to the error handler's FatalError
/// once before it leaves the parse call. The creator owns and frees the reader (its
/// automatic destruction is off). One thread at a time.
class TQvJSONReader : public TQvObject, public virtual IQvJSONLocator, public virtual IQvJSONReader {
public:
  TQvJSONReader();
  ~TQvJSONReader() override;

  IRef<IQvJSONContentHandler> GetContentHandler() override { return FContentHandler; }
  IRef<IQvJSONErrorHandler> GetErrorHandler() override { return FErrorHandler; }
  void SetContentHandler(const IRef<IQvJSONContentHandler>& AHandler) override { FContentHandler = AHandler; }
  void SetErrorHandler(const IRef<IQvJSONErrorHandler>& AHandler) override { FErrorHandler = AHandler; }
  void ParseStream(TStream* AStream, Word ACodePage, std::string_view APublicID) override;
  void ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID) override;
  void ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, std::string_view APublicID) override;
  void Parse(std::string_view AText, std::string_view APublicID) override;
  void Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID) override;

  int GetLineNr() override;
  int GetColNr() override;
  std::string GetPublicID() override { return FPublicID; }

  [[nodiscard]] int GetMaxDepth() const noexcept { return FMaxDepth; }
  /// Nesting limit (open objects and arrays); values below 1 count as 1.
  void SetMaxDepth(int AValue) noexcept { FMaxDepth = AValue < 1 ? 1 : AValue; }
  /// The scanner of the running parse; nullptr outside one.
  [[nodiscard]] TQvJSONTextParser* GetScanner() const noexcept { return FScanner; }

protected:
  /// Reads the scanner's text. Called by every parse entry point with the scanner set.
  virtual void InternalParse();
  /// Runs InternalParse over AScanner (owned), reporting failures to FatalError.
  void RunParse(TQvJSONTextParser* AScanner, std::string_view APublicID);

  IRef<IQvJSONContentHandler> FContentHandler;
  IRef<IQvJSONErrorHandler> FErrorHandler;
  TQvJSONTextParser* FScanner = nullptr;
  std::string FPublicID;
  bool FAtEnd = false;
  int FLine = -1;
  int FCol = -1;
  int FMaxDepth = cQvJSONDefaultMaxDepth;
};

/// Reads application/x-www-form-urlencoded text (name=value pairs joined by "&") as one
/// JSON object; bracket parts of keys (a[x], a[], a[0]) build nested objects and arrays.
/// Values are reported as strings (escaped as the JSON reader would deliver them),
/// except values beginning with "[" or "{", which pass as JSON text. A key beginning
/// with "_" after the first pair is skipped with its value. No error handler is needed.
class TQvFormURLEncodedJSONReader : public TQvJSONReader {
public:
  TQvFormURLEncodedJSONReader() = default;

  /// Percent-encoded control characters in values (below a blank, line breaks aside)
  /// are dropped unless this is set; then every decoded character is kept, as "\u0000"
  /// in JSON text would be.
  void SetKeepControlCharacters(bool AValue) noexcept { FKeepControls = AValue; }
  [[nodiscard]] bool GetKeepControlCharacters() const noexcept { return FKeepControls; }

protected:
  void InternalParse() override;

private:
  bool FKeepControls = false;
};

// ---------------------------------------------------------------------------
// Event component
// ---------------------------------------------------------------------------
using TQvJSONOnError = std::function<void(const IRef<IQvJSONLocator>& ALocator, const QvJSONString& ErrMsg)>;
using TQvJSONOnStartDocument = std::function<void()>;
using TQvJSONOnStartObject = std::function<void()>;
using TQvJSONOnStartMember = std::function<void(const QvJSONString& AName)>;
using TQvJSONOnStartArray = std::function<void()>;
using TQvJSONOnValue = std::function<void(TQvJSONSimpleDataType AValueType, const QvJSONString& AValue)>;
using TQvJSONOnEndArray = std::function<void()>;
using TQvJSONOnEndMember = std::function<void()>;
using TQvJSONOnEndObject = std::function<void()>;
using TQvJSONOnEndDocument = std::function<void()>;

/// A component that forwards every reader event to the event property of the same name.
/// Each parse call creates a reader (the form reader when asked), runs it with the
/// component as its handlers and frees it; the reader's exceptions pass through after
/// OnFatalError. OnStart and OnFinished are stored but not fired.
class TQvJSONParser : public TComponent, public virtual IQvJSONErrorHandler, public virtual IQvJSONContentHandler {
public:
  explicit TQvJSONParser(TComponent* AOwner);
  ~TQvJSONParser() override;

  void ParseStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded, std::string_view APublicID);
  void ParseBuffer(const void* ABuffer, Cardinal ASize, Word ACodePage, bool AIsUrlFormEncoded,
                   std::string_view APublicID);
  void ParseFile(const std::string& AFileName, Word AMode, std::string_view APublicID);
  void Parse(std::string_view AText, std::string_view APublicID);
  void Parse(std::string_view ABytes, Word ACodePage, std::string_view APublicID);

  // IQvJSONContentHandler / IQvJSONErrorHandler
  void SetDocumentLocator(const IRef<IQvJSONLocator>& ALocator) override { FLocator = ALocator; }
  void StartDocument() override;
  void StartObject() override;
  void StartMember(std::string_view AName) override;
  void StartArray() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
  void EndMember() override;
  void EndObject() override;
  void EndDocument() override;
  void Warning(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) override;
  void Error(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) override;
  void FatalError(const IRef<IQvJSONLocator>& ALocator, std::string_view AMessage) override;

  TQvJSONOnError OnWarning;
  TQvJSONOnError OnError;
  TQvJSONOnError OnFatalError;
  TNotifyEvent OnStart;
  TNotifyEvent OnFinished;
  TQvJSONOnStartDocument OnStartDocument;
  TQvJSONOnStartObject OnStartObject;
  TQvJSONOnStartMember OnStartMember;
  TQvJSONOnStartArray OnStartArray;
  TQvJSONOnValue OnValue;
  TQvJSONOnEndArray OnEndArray;
  TQvJSONOnEndMember OnEndMember;
  TQvJSONOnEndObject OnEndObject;
  TQvJSONOnEndDocument OnEndDocument;

private:
  template <class F>
  void Run(bool AForm, F&& ACall);

  IRef<IQvJSONLocator> FLocator;
  TQvJSONReader* FReader = nullptr;
};

// ---------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------
namespace detail {
/// The children of a node: one inline slot (a member's value, a document's root),
/// growing into pooled blocks.
class TQvJSONNodeVec {
public:
  TQvJSONNodeVec() noexcept = default;
  ~TQvJSONNodeVec();
  TQvJSONNodeVec(const TQvJSONNodeVec&) = delete;
  TQvJSONNodeVec& operator=(const TQvJSONNodeVec&) = delete;

  [[nodiscard]] std::size_t size() const noexcept { return FCount; }
  [[nodiscard]] bool empty() const noexcept { return FCount == 0; }
  [[nodiscard]] TQvJSONBase* operator[](std::size_t I) const noexcept { return FData[I]; }
  [[nodiscard]] TQvJSONBase** begin() const noexcept { return FData; }
  [[nodiscard]] TQvJSONBase** end() const noexcept { return FData + FCount; }
  [[nodiscard]] TQvJSONBase* back() const noexcept { return FData[FCount - 1]; }
  void push_back(TQvJSONBase* P) {
    if (FCount == FCapacity) [[unlikely]]
      Grow();
    FData[FCount++] = P;
  }
  /// Removes the first occurrence of P; false when it is not there.
  bool Remove(TQvJSONBase* P) noexcept;
  void Swap(std::size_t A, std::size_t B) noexcept { std::swap(FData[A], FData[B]); }
  void clear() noexcept { FCount = 0; }

private:
  void Grow();
  TQvJSONBase** FData = FInline;
  std::uint32_t FCount = 0;
  std::uint32_t FCapacity = 1;
  TQvJSONBase* FInline[1] = {};
};
/// Pooled storage of nodes, child blocks and texts: bumped from 64 KiB chunks that go
/// back to the system with the last block alive in them. While a document loads, its
/// blocks come from the document's own arena.
void* QvJSONPoolAlloc(std::size_t ASize);
void QvJSONPoolFree(void* P, std::size_t ASize) noexcept;
/// Whether QvJSONPoolAlloc takes a block of that size from the chunk pool.
[[nodiscard]] bool QvJSONPoolIsPooled(std::size_t ASize) noexcept;
/// The chunks a document loads its tree into (private to the model).
class TQvJSONArena;
/// Marks the arena of the pooled block P dirty unless that arena is loading.
void QvJSONTouch(const void* P) noexcept;

/// Text of a node: up to 23 bytes inline, longer text in a pooled block.
class TQvJSONText {
public:
  static constexpr std::uint32_t cInline = 23;
  TQvJSONText() noexcept { FInline[0] = 0; }
  ~TQvJSONText() { Release(); }
  TQvJSONText(const TQvJSONText&) = delete;
  TQvJSONText& operator=(const TQvJSONText&) = delete;

  [[nodiscard]] std::string_view View() const noexcept {
    return std::string_view(FHeap ? FPtr : FInline, FSize);
  }
  [[nodiscard]] bool empty() const noexcept { return FSize == 0; }
  void Assign(std::string_view AText) {
    char* D = Prepare(AText.size());
    if (!AText.empty()) std::memcpy(D, AText.data(), AText.size());
  }
  void clear() noexcept {
    Release();
    FSize = 0;
  }

private:
  char* Prepare(std::size_t ASize) {
    if (ASize <= cInline) {
      Release();
      FSize = static_cast<std::uint32_t>(ASize);
      return FInline;
    }
    if (!FHeap || FCap < ASize) {
      Release();
      FPtr = static_cast<char*>(QvJSONPoolAlloc(ASize));
      FCap = static_cast<std::uint32_t>(ASize);
      FHeap = true;
    }
    FSize = static_cast<std::uint32_t>(ASize);
    return FPtr;
  }
  void Release() noexcept {
    if (FHeap) QvJSONPoolFree(FPtr, FCap);
    FHeap = false;
  }

  union {
    char FInline[cInline + 1];
    struct {
      char* FPtr;
      std::uint32_t FCap;
    };
  };
  std::uint32_t FSize = 0;
  bool FHeap = false;
};
/// The output buffer of the writer: appends into a std::string through a raw pointer,
/// growing it by doubling; the string gets its final length when the writer goes.
class TQvJSONWriter {
public:
  /// Appends to AOut in place.
  explicit TQvJSONWriter(std::string& AOut) : TQvJSONWriter(AOut, false) {}
  /// With AUseScratch the text goes to a buffer the thread keeps between writes (when
  /// no other writer of the thread holds it) and reaches AOut in Finish only.
  TQvJSONWriter(std::string& AOut, bool AUseScratch);
  ~TQvJSONWriter();
  TQvJSONWriter(const TQvJSONWriter&) = delete;
  TQvJSONWriter& operator=(const TQvJSONWriter&) = delete;

  /// Room for ANeed more bytes; write there, then Commit.
  char* Need(std::size_t ANeed) {
    if (FCap - FLen < ANeed) [[unlikely]]
      Grow(ANeed);
    return FBuf + FLen;
  }
  void Commit(std::size_t AWritten) noexcept { FLen += AWritten; }
  void Put(char C) {
    *Need(1) = C;
    ++FLen;
  }
  void Put(std::string_view AText) {
    std::memcpy(Need(AText.size()), AText.data(), AText.size());
    FLen += AText.size();
  }
  template <std::size_t N>
  void Lit(const char (&AText)[N]) {
    std::memcpy(Need(N - 1), AText, N - 1);
    FLen += N - 1;
  }
  void Indent(int ADepth) {
    const auto N = static_cast<std::size_t>(2 * ADepth);
    std::memset(Need(N), ' ', N);
    FLen += N;
  }
  /// AText escaped as QvStrToJSON does.
  void Escaped(std::string_view AText);
  /// Appends the text written to AOut (a writer in place has nothing to do).
  void Finish();

private:
  void Grow(std::size_t ANeed);
  std::string& FOut;
  std::string* FStore;  // where the bytes go: FOut or the scratch buffer
  char* FBuf;
  std::size_t FLen;
  std::size_t FCap;
};
}  // namespace detail

/// Base of every JSON node. A node created with an owner belongs to it (its automatic
/// destruction is off and the owner holds one reference); a node without an owner is
/// freed with its last interface reference or by Free(). Not thread-safe.
///
/// Methods with the suffix Obj are the class-level forms of the interface methods of
/// the same name: they return the node objects (owned by the tree) instead of
/// interface references.
class TQvJSONBase : public TQvObject, public virtual IQvJSONBase {
public:
  /// The concrete kind, so the builder and the writer need no dynamic_cast.
  enum TNodeKind : std::uint8_t { nkBase, nkSimple, nkMember, nkObject, nkArray, nkDocument };

  explicit TQvJSONBase(TQvJSONBase* AOwner = nullptr) : TQvJSONBase(AOwner, nkBase) {}
  ~TQvJSONBase() override;
  TQvJSONBase(const TQvJSONBase&) = delete;
  TQvJSONBase& operator=(const TQvJSONBase&) = delete;

  static void* operator new(std::size_t ASize);
  static void operator delete(void* P, std::size_t ASize) noexcept { detail::QvJSONPoolFree(P, ASize); }

  /// Interface references; those to a node of a document arena are counted there.
  int _AddRef() override;
  int _Release() override;

  // -- structure ----------------------------------------------------------------------
  /// Appends AChild to the children and takes one reference on it.
  virtual void InsertObject(TQvJSONBase* AChild);
  /// Removes AChild from the children and releases that reference.
  virtual void RemoveObject(TQvJSONBase* AChild);
  /// Frees every child (last first) when this node destroys its children; empties the list.
  void DestroyObjects();
  /// Detaches this node from its owner and frees it, or leaves it to its last interface
  /// reference when references remain.
  void FreeObject();
  [[nodiscard]] TQvJSONBase* GetOwner() const noexcept { return FOwner; }
  [[nodiscard]] const detail::TQvJSONNodeVec& Children() const noexcept { return FObjects; }
  /// The document above this node. Raises EInvalidCast when the top is not a document.
  [[nodiscard]] TQvJSONDocument* GetDocument();

  // -- text -----------------------------------------------------------------------------
  std::string GetAsJSON() override;
  /// Loads the text into the node; empty text clears it.
  void SetAsJSON(std::string_view AValue) override;
  [[nodiscard]] std::string GetFormattedJSON();
  /// Loads a stream in ACodePage (0: from the byte-order mark, else UTF-8).
  virtual void LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded);
  /// Loads a stream in the code page of its byte-order mark.
  void LoadFromStream(TStream* AStream);
  /// Writes the node as UTF-16LE code units (no byte-order mark).
  void WriteToStream(TStream* AStream, bool AFormatted, int ADepth, bool AAddLeadingSpace);
  /// Appends the node's JSON text (UTF-8) to AOut. Raises EQvJSONParseError code 2 when
  /// the tree nests deeper than cQvJSONDefaultMaxDepth.
  void WriteJSON(std::string& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) {
    detail::TQvJSONWriter W(AOut, true);
    WriteJSON(W, AFormatted, ADepth, AAddLeadingSpace);
    W.Finish();
  }
  /// The writer of each node kind.
  virtual void WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace);

  // -- values ---------------------------------------------------------------------------
  std::string GetName() override;
  void SetName(std::string_view AValue) override;
  virtual TQvJSONBase* GetValueObj();
  virtual void SetValue(TQvJSONBase* AValue);
  bool GetAsBoolean() override;
  double GetAsDouble() override;
  int GetAsInteger() override;
  Int64 GetAsLargeInt() override;
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  TValue GetAsValue() override;
  virtual TQvJSONObject* GetAsObjectObj();
  virtual TQvJSONArray* GetAsArrayObj();
  void SetAsBoolean(bool AValue) override;
  void SetAsDouble(double AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsString(std::string_view AValue) override;
  void SetAsLargeInt(Int64 AValue) override;
  void SetAsVariant(const Variant& AValue) override;
  void SetAsValue(const TValue& AValue) override;
  TQvJSONDataType GetJSONType() override { return FJSONType; }
  [[nodiscard]] TQvJSONDataType JSONType() const noexcept { return FJSONType; }

  // -- containers -----------------------------------------------------------------------
  int Count() override;
  virtual TQvJSONBase* Item(int AIndex);
  virtual TQvJSONBase* AddValueObj(TQvJSONDataType AValueType);
  virtual TQvJSONBase* AddValueObj(TQvJSONDataType AValueType, std::string_view AValue);
  virtual TQvJSONBase* AddValueObj(const Variant& AValue);
  virtual void RemoveValueObj(TQvJSONBase* AValue);
  virtual void DeleteValue(int AIndex);
  virtual TQvJSONMember* AddMemberObj(std::string_view AName);
  virtual TQvJSONMember* AddMemberObj(std::string_view AName, TQvJSONDataType AValueType);
  virtual TQvJSONMember* AddMemberObj(std::string_view AName, TQvJSONDataType AValueType, std::string_view AValue);
  virtual TQvJSONMember* AddMemberObj(std::string_view AName, const Variant& AValue);
  virtual void DeleteMember(int AIndex);
  virtual void RemoveMemberObj(TQvJSONMember* AMember);
  virtual TQvJSONMember* FindMemberObj(std::string_view AName, bool ACaseInsensitive);
  /// FindMemberObj; when nothing is found: jsoCreate adds the member (no value),
  /// else jsoRaise raises code 5, else nullptr.
  virtual TQvJSONMember* GetMemberObj(std::string_view AName, TQvJDOCSelectOptions ASelectOptions);
  /// GetMemberObj under its class-level name.
  TQvJSONMember* Member(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) {
    return GetMemberObj(AName, ASelectOptions);
  }
  /// GetMemberObj with {jsoCreate}.
  TQvJSONMember* GetMemberEx1(std::string_view AName) { return GetMemberObj(AName, {jsoCreate}); }

  // -- IQvJSONBase ------------------------------------------------------------------------
  IRef<IQvJSONObject> GetAsObject() override;
  IRef<IQvJSONArray> GetAsArray() override;
  IRef<IQvJSONBase> GetValue() override;
  IRef<IQvJSONMember> GetMember(std::string_view AName) override;
  IRef<IQvJSONBase> GetItem(int AIndex) override;
  IRef<IQvJSONMember> FindMember(std::string_view AName, bool ACaseInsensitive) override;
  bool HasMember(std::string_view AName, bool ACaseInsensitive) override;
  IRef<IQvJSONMember> GetMember(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) override;
  IRef<IQvJSONArray> Select(std::string_view APath, TQvJDOCSelectOptions AOptions) override;

  /// Raises EQvJSONException code 9 naming this node's class and AMethod.
  [[noreturn]] void NotSupported(std::string_view AMethod) const;

  [[nodiscard]] TNodeKind NodeKind() const noexcept { return FNodeKind; }

protected:
  /// Called before a change that takes storage or children: a node of a document arena
  /// changed outside that document's load makes the arena dirty.
  void Touch() const noexcept {
    if (FPooled) detail::QvJSONTouch(this);
  }
  /// Whether the node sits in AArena.
  static bool InArena(const TQvJSONBase* ANode, const detail::TQvJSONArena* AArena) noexcept;
  /// The arena a load into this node builds from (a document's own), else nullptr.
  detail::TQvJSONArena* LoadArena() noexcept;
  /// Drops the reference an owner holds (not an interface reference).
  void ReleaseOwnerRef() { TInterfacedObject::_Release(); }

  /// Inserts the new node into AOwner (when given) as the system's constructor does.
  TQvJSONBase(TQvJSONBase* AOwner, TNodeKind AKind);

  TQvJSONBase* FOwner = nullptr;
  detail::TQvJSONNodeVec FObjects;
  TQvJSONDataType FJSONType = jdtNull;
  bool FDestroyChilds = true;
  TNodeKind FNodeKind = nkBase;
  bool FPooled;  // the block came from the chunk pool

  friend class TQvJSONHandler;
};

/// A scalar: null, string, number or boolean. A value read from text keeps its text.
class TQvJSONSimpleType : public TQvJSONBase, public virtual IQvJSONSimpleType {
public:
  explicit TQvJSONSimpleType(TQvJSONBase* AOwner = nullptr);

  bool GetAsBoolean() override;
  double GetAsDouble() override;
  int GetAsInteger() override;
  Int64 GetAsLargeInt() override;
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  void SetAsBoolean(bool AValue) override;
  void SetAsDouble(double AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsString(std::string_view AValue) override;
  void SetAsLargeInt(Int64 AValue) override;
  void SetAsVariant(const Variant& AValue) override;
  using TQvJSONBase::WriteJSON;
  void WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) override;

  /// Stores AText as a string value (as a load does) and sets the data type.
  void SetText(std::string_view AText, TQvJSONDataType AType) {
    Touch();
    LoadText(AText, AType);
  }
  /// SetText for the tree builder, whose storage comes from the loading arena.
  void LoadText(std::string_view AText, TQvJSONDataType AType) {
    FText.Assign(AText);
    FIsText = true;
    FValue.reset();
    FJSONType = AType;
  }
  void SetJSONType(TQvJSONDataType AType) noexcept { FJSONType = AType; }
  /// The stored text while the value holds text (as loaded or set as a string).
  [[nodiscard]] bool HoldsText() const noexcept { return FIsText; }
  [[nodiscard]] std::string_view Text() const noexcept { return FText.View(); }

private:
  void SetVariant(Variant AValue, TQvJSONDataType AType);
  [[nodiscard]] const Variant& Value() const noexcept;

  // The value is FText (a string) while FIsText, else *FValue (Null when there is none).
  // Loaded values hold text only, so the Variant is allocated by the setters alone.
  detail::TQvJSONText FText;
  std::unique_ptr<Variant> FValue;
  bool FIsText = false;
};

/// A name (held unescaped) and one value owned by the member.
class TQvJSONMember : public TQvJSONBase, public virtual IQvJSONMember {
public:
  explicit TQvJSONMember(TQvJSONBase* AOwner = nullptr);

  /// Frees the value it owns and creates a new one: an object, an array, or for every
  /// other type a simple value holding null.
  TQvJSONBase* CreateValueObj(TQvJSONDataType AValueType);
  void InsertObject(TQvJSONBase* AChild) override;
  void RemoveObject(TQvJSONBase* AChild) override;
  TQvJSONBase* GetValueObj() override { return FValue; }
  /// The name (unescaped), a view of the member's own storage.
  [[nodiscard]] std::string_view Name() const noexcept { return FName.View(); }
  void SetNameDirect(std::string_view AName) {
    Touch();
    FName.Assign(AName);
  }

  std::string GetName() override { return std::string(FName.View()); }
  void SetName(std::string_view AValue) override { SetNameDirect(AValue); }
  IRef<IQvJSONBase> GetValue() override;
  bool GetAsBoolean() override;
  double GetAsDouble() override;
  int GetAsInteger() override;
  Int64 GetAsLargeInt() override;
  std::string GetAsString() override;
  Variant GetAsVariant() override;
  TQvJSONObject* GetAsObjectObj() override;
  TQvJSONArray* GetAsArrayObj() override;
  IRef<IQvJSONObject> GetAsObject() override;
  IRef<IQvJSONArray> GetAsArray() override;
  void SetAsBoolean(bool AValue) override;
  void SetAsDouble(double AValue) override;
  void SetAsInteger(int AValue) override;
  void SetAsString(std::string_view AValue) override;
  void SetAsLargeInt(Int64 AValue) override;
  void SetAsVariant(const Variant& AValue) override;
  IRef<IQvJSONBase> CreateValue(TQvJSONDataType AValueType) override;
  TQvJSONBase* AddValueObj(TQvJSONDataType AValueType) override;
  using TQvJSONBase::WriteJSON;
  void WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) override;

private:
  TQvJSONBase* SimpleValue(std::string_view AMethod);
  TQvJSONBase* SimpleValueFor(TQvJSONDataType AType, std::string_view AMethod);

  detail::TQvJSONText FName;
  TQvJSONBase* FValue = nullptr;
  friend class TQvJSONHandler;
};

/// Ordered members.
class TQvJSONObject : public TQvJSONBase, public virtual IQvJSONObject {
public:
  explicit TQvJSONObject(TQvJSONBase* AOwner = nullptr);
  ~TQvJSONObject() override;

  /// Accepts members only (EAssertionFailed otherwise).
  void InsertObject(TQvJSONBase* AChild) override;
  void RemoveObject(TQvJSONBase* AChild) override;
  std::string GetName() override { return "<object>"; }
  TQvJSONObject* GetAsObjectObj() override { return this; }
  int Count() override { return static_cast<int>(FObjects.size()); }
  TQvJSONBase* Item(int AIndex) override;
  TQvJSONMember* AddMemberObj(std::string_view AName) override;
  TQvJSONMember* AddMemberObj(std::string_view AName, TQvJSONDataType AValueType) override;
  TQvJSONMember* AddMemberObj(std::string_view AName, TQvJSONDataType AValueType, std::string_view AValue) override;
  TQvJSONMember* AddMemberObj(std::string_view AName, const Variant& AValue) override;
  void DeleteMember(int AIndex) override;
  void RemoveMemberObj(TQvJSONMember* AMember) override;
  TQvJSONMember* FindMemberObj(std::string_view AName, bool ACaseInsensitive) override;
  TQvJSONMember* GetMemberObj(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) override;
  /// "#/" and the names of the members above, outermost first, joined by "/".
  [[nodiscard]] std::string GetPath();
  /// The member most recently added by AddMember (nullptr when none or removed).
  [[nodiscard]] TQvJSONMember* GetLastMember() const noexcept { return FLastMember; }
  using TQvJSONBase::WriteJSON;
  void WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) override;

  // IQvJSONObject
  IRef<IQvJSONMember> AddMember(std::string_view AName) override;
  IRef<IQvJSONMember> AddMember(std::string_view AName, TQvJSONDataType AValueType) override;
  IRef<IQvJSONMember> AddMember(std::string_view AName, TQvJSONDataType AValueType, std::string_view AValue) override;
  IRef<IQvJSONMember> AddMember(std::string_view AName, const Variant& AValue) override;
  void RemoveMember(const IRef<IQvJSONMember>& AMember) override;

private:
  TQvJSONMember* FLastMember = nullptr;
  friend class TQvJSONHandler;
};

/// Ordered values. An array created without an owner lists its children without
/// owning them (the container of selection results).
class TQvJSONArray : public TQvJSONBase, public virtual IQvJSONArray {
public:
  explicit TQvJSONArray(TQvJSONBase* AOwner = nullptr);

  TQvJSONArray* GetAsArrayObj() override { return this; }
  int Count() override { return static_cast<int>(FObjects.size()); }
  TQvJSONBase* Item(int AIndex) override;
  TQvJSONBase* AddValueObj(TQvJSONDataType AValueType) override;
  TQvJSONBase* AddValueObj(TQvJSONDataType AValueType, std::string_view AValue) override;
  TQvJSONBase* AddValueObj(const Variant& AValue) override;
  void RemoveValueObj(TQvJSONBase* AValue) override;
  void DeleteValue(int AIndex) override;
  void Exchange(int AIndex1, int AIndex2) override;
  using TQvJSONBase::WriteJSON;
  void WriteJSON(detail::TQvJSONWriter& AOut, bool AFormatted, int ADepth, bool AAddLeadingSpace) override;
  /// Appends a node without owning it (selection results).
  void AddReference(TQvJSONBase* ANode) {
    Touch();
    FObjects.push_back(ANode);
  }

  // IQvJSONArray
  IRef<IQvJSONBase> AddValue(TQvJSONDataType AValueType) override;
  IRef<IQvJSONBase> AddValue(TQvJSONDataType AValueType, std::string_view AValue) override;
  IRef<IQvJSONBase> AddValue(const Variant& AValue) override;
  void RemoveValue(const IRef<IQvJSONBase>& AValue) override;
};

/// A list of nodes that does not own them.
class TQvJSONNodeList : public std::vector<TQvJSONBase*> {
public:
  void Assign(const TQvJSONNodeList& AList) {
    clear();
    reserve(AList.size());
    insert(end(), AList.begin(), AList.end());
  }
};

/// One root value, loaded from and saved to text. Freed with its last interface
/// reference or by Free(); nodes still referenced from outside stay alive detached.
class TQvJSONDocument : public TQvJSONBase, public virtual IQvJSONDocument {
public:
  TQvJSONDocument();
  /// Raises the reader's errors; the document is freed on the way out.
  static TQvJSONDocument* CreateFromJSON(std::string_view AJSON);
  /// AJSON holds bytes in ACodePage.
  static TQvJSONDocument* CreateFromJSON(std::string_view AJSON, Word ACodePage);
  static TQvJSONDocument* CreateFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded);
  static TQvJSONDocument* CreateFromFile(const std::string& AFileName, Word AMode);

  /// The only child when there is exactly one, else nullptr.
  [[nodiscard]] TQvJSONBase* GetRootValueObj() const noexcept {
    return FObjects.size() == 1 ? FObjects[0] : nullptr;
  }
  /// Replaces the root by a new object, array or (any other type) null value.
  TQvJSONBase* CreateRootValueObj(TQvJSONDataType AValueType);
  /// The root's member lookups and items; without a root EQvJSONParseError code 10.
  TQvJSONMember* FindMemberObj(std::string_view AName, bool ACaseInsensitive) override;
  TQvJSONMember* GetMemberObj(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) override;
  TQvJSONBase* Item(int AIndex) override;

  // IQvJSONDocument
  IRef<IQvJSONBase> GetRootValue() override;
  std::string GetAsJSON() override;
  std::string GetFormattedJSON() override;
  void SetAsJSON(std::string_view AValue) override { TQvJSONBase::SetAsJSON(AValue); }
  IRef<IQvJSONBase> CreateRootValue(TQvJSONDataType AValueType) override;
  IRef<IQvJSONMember> FindMember(std::string_view AName, bool ACaseInsensitive) override;
  IRef<IQvJSONMember> GetMember(std::string_view AName, TQvJDOCSelectOptions ASelectOptions) override;
  void LoadFromStream(TStream* AStream, Word ACodePage, bool AIsUrlFormEncoded) override;
  using TQvJSONBase::LoadFromStream;
  /// Raises EReadError "There is no file "<name>"" when the file is missing.
  void LoadFromFile(const std::string& AFileName, Word AMode) override;
  /// UTF-8 with a byte-order mark.
  void SaveToFile(const std::string& AFileName, bool AFormatted) override;
  /// 1200: UTF-16LE (FF FE first when AWriteBOM); 65001: UTF-8 (EF BB BF when AWriteBOM);
  /// any other code page: the text converted, never a mark.
  void SaveToStream(TStream* AStream, bool AFormatted, Word ACodePage, bool AWriteBOM) override;
  IRef<IQvJSONArray> Select(std::string_view APath, TQvJDOCSelectOptions AOptions) override {
    return TQvJSONBase::Select(APath, AOptions);
  }
  /// The document's text (UTF-8), compact or formatted.
  [[nodiscard]] std::string SaveToString(bool AFormatted);

  /// Frees the tree: at once when its arena is clean, else node by node.
  ~TQvJSONDocument() override;

private:
  friend class TQvJSONBase;
  std::unique_ptr<detail::TQvJSONArena> FArena;  // what loads build the tree from
};

/// The tree builder: turns reader events into nodes below the node it was created for.
class TQvJSONHandler final : public TQvObject, public detail::TQvJSONQuietHandler {
public:
  TQvJSONHandler(TQvJSONReader* AJSONReader, TQvJSONBase* AAddTo);

  void StartObject() override { StartContainer(jdtObject); }
  void StartMember(std::string_view AName) override { AddMember(AName, true); }
  void StartArray() override { StartContainer(jdtArray); }
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override { AddValue(AValueType, AValue, true); }
  /// The events with the reader's knowledge whether the text holds a backslash
  /// (AMayEscape false: it does not, so there is nothing to decode).
  void AddMember(std::string_view AName, bool AMayEscape);
  void AddValue(TQvJSONDataType AValueType, std::string_view AValue, bool AMayEscape);
  void EndArray() override { EndContainer(); }
  void EndMember() override {}
  void EndObject() override { EndContainer(); }

private:
  void StartContainer(TQvJSONDataType AType);
  void EndContainer();
  /// Inserts a node created without owner into AOwner as its constructor would, without
  /// the virtual call (the builder knows the kinds it puts together).
  template <class T>
  T* Attach(TQvJSONBase* AOwner, T* ANode);

  TQvJSONReader* FReader;
  TQvJSONBase* FCurrValue;
  // Loading into a document, every owner is the document or a node of this load.
  bool FTouchOwners;
};

}  // namespace qv

// Path selection and the typed conversions of the same unit.
#include "Components/xml/json/uQvJSON_Path.h"
