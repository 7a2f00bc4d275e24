// The JSON format of the serializer framework: TQvJSONSerializer writes the member walk
// as compact JSON (objects with a leading "className" member, arrays, enumerations and
// sets as {"className","asString","asInt"} objects), TQvJSONDeserializer reads that form
// (and plain JSON of the same shape, or form-urlencoded text with the "UrlEncoded"
// parameter) back as the content handler of the JSON reader. Both are the default pair of
// format 0 (sfJSON); the start-up of qvxml registers them.
#pragma once

#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/json/uQvJSONInterfaces.h"
#include "Components/xml/serializer/uQvSerializer.h"

#include <array>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace qv {

class TQvJSONDeserializer;
class TQvJSONEnumDeserializer;
namespace detail {
struct TQvJSONWriteCache;
}

/// Writes one level (object, record or array) of the serializer JSON form; the framework
/// makes one per nesting level. Output is UTF-8 without blanks or line breaks.
///
/// Raises EAssertionFailed "Basic types are only allowed on the Root level (For serialing
/// basic values)" for a simple type started below the root, Exception "JSON Arrays must be
/// serialized by a ChildSerializer!" / "JSON Ojbects must be serialized by a
/// ChildSerializer!" for structured values handed to SerializeValue and "Unsupported
/// TypeKind detected!" for other kinds. A set's "asInt" holds all its bits (unsigned
/// 64-bit decimal).
class TQvJSONSerializer : public TQvSerializer {
public:
  TQvJSONSerializer() = default;

  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvSerializer::Create;
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfJSON; }
  /// The root collects its output (and its children's) in memory and writes it to
  /// AStream once at the end, so a token is an append rather than a stream call.
  void Serialize(TStream* AStream) override;
  /// The same, the collected text handed back as it is.
  TQvSerializedData Serialize() override;
  using TQvSerializer::Serialize;
  /// Shares the parent's output buffer.
  void SetParent(TQvCustomSerializer* AParent) override;
  void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeName(std::string_view AMemberName, TQvSerializerMemberType AMemberType, TQvTypeKind AParentKind,
                     TQvTypeKind AKind) override;
  void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                      int AIndex) override;
  /// Integers, floats, strings, booleans, enumerations, sets and date-times go straight
  /// from their storage into the text; other kinds, and descendants (which may write
  /// values their own way), take the boxed route.
  void SerializeValueAt(std::string_view AMemberName, const TQvTypeInfo* AType, const void* AData,
                        int AIndex) override;

  /// The separator still owed before the next member or element of this level.
  std::string FPrefix;

protected:
  /// Create resets all this class keeps (descendants keep their own state: not reused).
  [[nodiscard]] bool Reusable() const noexcept override { return typeid(*this) == typeid(TQvJSONSerializer); }
  /// Owes a comma before the next member or element (no reassignment when it already does).
  void Comma() {
    if (FPrefix.size() != 1 || FPrefix[0] != ',') FPrefix.assign(1, ',');
  }
  /// Appends to the root's buffer (through the stream when there is none).
  void Put(std::string_view ABytes) {
    if (FOut) FOut->append(ABytes);
    else Write(ABytes);
  }

private:
  /// The root's output text while a serialization runs; nullptr otherwise.
  std::string* FOut = nullptr;
  /// The thread's name and value texts while a serialization runs; nullptr otherwise.
  detail::TQvJSONWriteCache* FCache = nullptr;
  /// Whether this is a TQvJSONSerializer itself (-1: not asked yet).
  signed char FExactClass = -1;
  // the parent as a JSON serializer, cast once for the parent it was cast from (a child
  // lives no longer than the parent that made it)
  TQvCustomSerializer* FParentCastOf = nullptr;
  TQvJSONSerializer* FParentCast = nullptr;
};

/// Routes the reader's events to the deserializer that holds the reader at the moment:
/// the root at the bottom, each child above its parent. A child that hands the reader
/// back is released after the event that did it, not during it.
class TQvJSONRoute final : public TInterfacedObject,
                           public detail::TQvJSONQuietHandler,
                           public detail::TQvJSONScanRunner {
public:
  explicit TQvJSONRoute(TQvJSONDeserializer* ARoot) : FCurrent(ARoot), FRoot(ARoot) {}
  ~TQvJSONRoute() override;

  /// Makes ADeserializer the receiver: a child is pushed, one already on the way down is
  /// returned to (those above it are released after the current event).
  void Activate(TQvJSONDeserializer* ADeserializer);
  /// Makes AChild, a new child of the receiver, the receiver (it cannot be on the way
  /// down: that holds the receiver and its ancestors only).
  void Push(TQvJSONDeserializer* AChild) {
    FStack.emplace_back(AChild);
    FCurrent = AChild;
  }
  [[nodiscard]] TQvJSONDeserializer* Current() const noexcept { return FCurrent; }
  /// Whether AText lies in the text of the running event (a name or string value) and
  /// that text holds no backslash, so it needs no unescaping.
  [[nodiscard]] bool Plain(std::string_view AText) const noexcept {
    return AText.data() == FPlain.data() && AText.size() <= FPlain.size() && FPlain.data();
  }
  /// Set by the scan before each name or string event.
  void SetPlain(std::string_view AText) noexcept { FPlain = AText; }
  /// Releases every child, innermost first (a failed parse).
  void ReleaseAll() noexcept;
  /// Whether AText was stored as the "asString" of a member of type AType in this run
  /// without an error (by a parent without helpers, of this class itself).
  [[nodiscard]] bool KnownEnumText(const TQvTypeInfo* AType, std::string_view AText) const noexcept;
  void AddEnumText(const TQvTypeInfo* AType, std::string_view AText);
  /// The enumeration reader holding an "asString" text back, if any.
  TQvJSONEnumDeserializer* FHolder = nullptr;
  /// Whether a value stood at the top level of the text (none in an empty text).
  [[nodiscard]] bool SawDocument() const noexcept { return FDocuments > 0; }

  void StartObject() override;
  void StartMember(std::string_view AName) override;
  void StartArray() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
  void EndMember() override;
  void EndObject() override;
  /// The JSON reader's scan calling this route's events directly.
  void RunScan(TQvTextParser& AScanner, int AMaxDepth) override;

private:
  void Tidy() noexcept {
    if (!FRetired.empty()) Recycle();
  }
  /// Moves a finished child off the stack as ANext takes the reader.
  void Retire(IRef<TQvJSONDeserializer>& AChild, TQvJSONDeserializer* ANext);
  /// Drops the released children; one whose parent now has the reader goes back to
  /// that parent for its next nested value of the same class.
  void Recycle() noexcept;
  /// A value that opens at the top level: a second one is refused (the text holds one).
  void TopLevel() {
    if (FDepth == 0 && ++FDocuments > 1)
      throw EQvJSONParseError("The JSON text holds a second value after the first", cQvJSONErrNotWellFormed);
  }
  TQvJSONDeserializer* FCurrent;
  TQvJSONDeserializer* FRoot;
  int FDepth = 0;      // objects and arrays open
  int FDocuments = 0;  // values begun at the top level
  std::string_view FPlain;
  std::vector<IRef<TQvJSONDeserializer>> FStack;
  std::vector<IRef<TQvJSONDeserializer>> FRetired;
  struct TEnumText {
    const TQvTypeInfo* Type = nullptr;
    std::string Text;
  };
  static constexpr std::size_t cEnumTexts = 64;
  [[nodiscard]] static std::size_t EnumTextSlot(const TQvTypeInfo* AType, std::string_view AText) noexcept;
  std::array<TEnumText, cEnumTexts> FEnumTexts;
};

/// Reads the serializer JSON form into the instance. The root runs one JSON reader
/// (CreateJSONReader) over the whole input; children created for nested values take
/// the reader over while their value lasts and give it back when it ends.
///
/// Raises what the reader raises for text that is not well-formed (EQvJSONParseError),
/// the framework's lookup failure for unknown members, Exception "Records are not
/// nillable! Use "{}" if you want to use empty records instead of "Null"." for a null
/// record, "Record/Object data must start with "{"." for a string where an object is
/// expected, and the conversion errors of the value readers (EConvertError also for a
/// Currency beyond its 64-bit range). Input that cannot be the instance is refused:
/// EQvJSONParseError "The JSON text holds no value to read" (code 10) for an empty or
/// blank text (not for form input, where it is a form without fields) and "The JSON text
/// holds a second value after the first" (code 2); Exception "An array was given for an
/// element of type %s of the member %s!" for arrays nested deeper than the member's type.
class TQvJSONDeserializer : public TQvDeserializer, public detail::TQvJSONQuietHandler {
public:
  TQvJSONDeserializer() = default;
  ~TQvJSONDeserializer() override;

  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvDeserializer::Create;
  [[nodiscard]] TQvSerializeFormat Format() const override { return sfJSON; }
  /// Shares the parent's reader and takes it over (automatic destruction on: the
  /// reader's route holds the child until its value ends).
  void SetParent(TQvCustomSerializer* AParent) override;
  /// The class name of the root object: the value of "className" when it is the first
  /// member; "" otherwise.
  std::string ReadClassName(std::string_view AText) override;
  /// The class name at the reader's position (the object about to start); true always,
  /// an empty name meaning that the data names no class.
  bool ReadClassName(std::string& AClassName) override;
  void DoDeserialize() override;

  Int64 ValueToInt(std::string_view AText) override;
  Int64 ValueToInt64(std::string_view AText) override;
  Extended ValueToFloat(std::string_view AText) override;
  std::string ValueToStr(std::string_view AText) override;
  TDate ValueToDate(std::string_view AText) override;
  TTime ValueToTime(std::string_view AText) override;
  TDateTime ValueToDateTime(std::string_view AText) override;
  bool ValueToBool(std::string_view AText) override;
  Variant ValueToVar(std::string_view AText, std::string_view AQualifiedTypeName) override;
  /// Raises Exception "Failed to convert "%s" into a TValue!\r\nThe type %s is not
  /// supported." for kinds it has no conversion for.
  TValue ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) override;

  // The reader's events (the document's bounds and the problems are TQvJSONQuietHandler's).
  void StartObject() override;
  void StartMember(std::string_view AName) override;
  void StartArray() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
  void EndMember() override;
  void EndObject() override;

  /// A new reader: the form-urlencoded one when the parameter "UrlEncoded" is "true"
  /// or "1" (any case), here or up the parents; the JSON reader otherwise. The caller
  /// owns it.
  [[nodiscard]] virtual TQvJSONReader* CreateJSONReader();

  /// Makes ADeserializer the receiver of the reader's events.
  void SetReaderContentHandler(TQvJSONDeserializer* ADeserializer);
  /// Gives the reader back to the parent (a child whose value has ended).
  void ReturnToParent();
  [[nodiscard]] TQvJSONDeserializer* JSONParent() const noexcept;

  /// Holds an auto-destroying parent alive while this child exists.
  IRef<TQvJSONDeserializer> FParentRef;
  /// The reader of the run; owned by the root, shared by the children.
  TQvJSONReader* FJSONReader = nullptr;
  /// The route of the run's events; owned (counted) by the root.
  TQvJSONRoute* FRoute = nullptr;
  TQvCanDeserialize FCanDeserialize = desNo;
  std::string FMemberName;
  std::string FDataType;
  std::string FNamespace;
  int FDisabledCnt = 0;
  /// Whether the array this deserializer reads has started (a later "[" is an element).
  bool FArrayStarted = false;

protected:
  /// Stores the component of that name for a component member (a reference written as
  /// its name). Raises Exception "The component "%s" of the member %s was not found
  /// under its owner!" when there is none.
  void ResolveComponent(const std::string& AName);
  /// Whether the reader is the form-urlencoded one.
  [[nodiscard]] bool FormInput() const noexcept;
  /// Reads AText, the JSON text of an array, into the array this level fills.
  /// Raises for an array given where an element of a simple type belongs.
  [[noreturn]] void RaiseArrayForElement() const;
  void ReadArrayText(std::string AText);

public:
  /// Whether this is a TQvJSONDeserializer itself (its conversions are this class's).
  [[nodiscard]] bool ExactClass() const noexcept;
  /// Whether EndMember is known to be this class's (which does nothing): the classes
  /// Reusable() answers for keep it, once that was asked.
  [[nodiscard]] bool PlainEndMember() const noexcept { return FReusable == 1; }
  /// Whether a finished child of this class can be made again for another value
  /// (Create and SetParent reset all it keeps): the plain, enumeration and TValue
  /// readers only.
  [[nodiscard]] bool Reusable() const noexcept;
  /// Keeps a finished child for the next nested value of its class; false when there
  /// is no free slot (the child is then released as before).
  bool KeepSpare(IRef<TQvJSONDeserializer>& AChild) noexcept;
  /// Whether AChild is the enumeration reader this level keeps.
  [[nodiscard]] bool KeepsEnumChild(const TQvJSONDeserializer* AChild) const noexcept;
  /// Releases the kept children (the end of a run).
  void ReleaseSpares() noexcept;
  /// Ends this array when it is one given without "[" and holds the events again: the
  /// object just read was its one element (as a lone value is).
  void EndLoneArray();

protected:
  TQvDeserializer* NewChildDeserializer(TQvDeserializerClass AClass) override;

private:
  /// Starts the reader of an enumeration or set object for the current member.
  void ReadEnumObject();
  /// Value for an element or a whole value (no member name): the rules in their order.
  void ValueByRules(TQvJSONDataType AValueType, std::string_view AText);
  /// The last rules of Value: a simple value converted into the current member or element.
  void StoreSimpleValue(TQvJSONDataType AValueType, std::string_view AText, bool AInArray);
  TQvSpareChildren<TQvJSONDeserializer> FSpares;
  /// Whether FJSONReader is the form-urlencoded reader (known when it is set).
  bool FFormInput = false;
  /// Reusable()'s answer (-1: not asked yet); the class of an object stays.
  mutable signed char FReusable = -1;
  mutable signed char FExactClass = -1;
  /// The enumeration reader this level made; it keeps nothing between objects, so it
  /// serves this level's next one too.
  IRef<TQvJSONEnumDeserializer> FEnumChild;
  IRef<TQvJSONRoute> FOwnRoute;
  // the parent as a JSON deserializer, cast once for the FParent it was cast from
  TQvCustomSerializer* FJSONParentOf = nullptr;
  TQvJSONDeserializer* FJSONParent = nullptr;
};

/// Reads the {"className","asString","asInt"} object of an enumeration or set member
/// for its parent; made by the parent when such an object starts, never registered.
/// Raises Exception ""The JSON Enum Deserializer expected "asString" or "asInt", but the
/// member "%s" was deserialized instead!" for any other member.
class TQvJSONEnumDeserializer : public TQvJSONDeserializer {
public:
  TQvJSONEnumDeserializer() = default;
  void DeserializeStartType() override;
  void StartObject() override {}
  void StartMember(std::string_view AName) override;
  void StartArray() override {}
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override {}
  void EndObject() override;
  /// Stores the "asString" text held back for an "asInt" that did not come (the object
  /// went on otherwise, ended, or the parse failed).
  void StoreHeld();

private:
  /// Whether the parent stores the "asString" text for the current member as it stored
  /// it before, without an error, and straight into the member's own storage, so that
  /// an "asInt" after it decides alone.
  [[nodiscard]] bool CanHold(TQvJSONDeserializer* AParent) const;
  /// An "asString" text held back: an "asInt" right after it overwrites it anyway.
  std::string_view FHeld;
  bool FHolding = false;
  /// The current member: "asString" or "asInt" as written, or another name.
  enum : unsigned char { emOther, emAsString, emAsInt } FMember = emOther;
};

// ---------------------------------------------------------------------------
// Special types
// ---------------------------------------------------------------------------
/// A stream as {"className":"T","data":"<base64 of the whole stream>"}; the stream's
/// position is kept. EAssertionFailed when the instance is no TStream.
class TQvJSONStreamSerializer : public TQvJSONSerializer {
public:
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
};

/// Writes the base64 text of the "data" member (or of a plain string value) into the
/// instance stream at its position; the stream is not cleared first.
class TQvJSONStreamDeserializer : public TQvJSONDeserializer {
public:
  void StartMember(std::string_view AName) override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
};

/// A string list as {"className":"T","items":["a","b"]}.
class TQvJSONStringsSerializer : public TQvJSONSerializer {
public:
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
};

/// Fills the list (cleared first) with the strings of "items"; other members are
/// passed over.
class TQvJSONStringsDeserializer : public TQvJSONDeserializer {
public:
  void SetParent(TQvCustomSerializer* AParent) override;
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void StartObject() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
};

/// An XML Schema value record as one plain JSON value (null when the record is null):
/// numbers unquoted, strings and dates as text, binary records in their own lexical
/// form (base64 or hex); a duration as {"className":"TQvDuration","negative":false,
/// "monthts":1,"seconds":0} ("{}" when null). Exception "The type is not an XsType!" for other types.
class TQvJSONXsSerializer : public TQvJSONSerializer {
public:
  void SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int AIndex) override;
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
  void SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType, const TValue& AValue,
                      int AIndex) override;

private:
  int FIndex = -1;
};

/// Reads one plain JSON value into an XML Schema value record (null clears it); the
/// record's conversions check its facets. A duration is read from its xs:duration text
/// or from the object form its serializer writes ("{}" is null).
class TQvJSONXsDeserializer : public TQvJSONDeserializer {
public:
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void StartObject() override;
  void StartMember(std::string_view AName) override;
  void StartArray() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
  void EndObject() override;

private:
  int FDepth = 0;
  bool FDurationRead = false;
};

/// A component: the member "Owner" with the owner's name first, then its members.
class TQvJSONComponentSerializer : public TQvJSONSerializer {
public:
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
};

class TQvJSONComponentDeserializer : public TQvJSONDeserializer {};

/// A JSON document as its own compact text (at the root, "excluderoot" drops the outer
/// brackets).
class TQvJSONDocSerializer : public TQvJSONSerializer {
public:
  void Serialize(TStream* AStream) override;
  using TQvJSONSerializer::Serialize;
  void SerializeStartType(std::string_view, const TQvTypeInfo*, int) override {}
  void SerializeEndType(std::string_view, const TQvTypeInfo*, int AIndex) override { (void)AIndex; FPrefix = ","; }
  void DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName, std::string_view APath) override;
};

/// Loads the whole input (at the root) or the member's value (below it) into a
/// TQvJSONDocument.
class TQvJSONDocDeserializer : public TQvJSONDeserializer {
public:
  TObject* CreateInstance(const TQvTypeInfo*& AType) override;
  void Deserialize(TStream* AStream) override;
  using TQvJSONDeserializer::Deserialize;
  void SetParent(TQvCustomSerializer* AParent) override;
  void StartObject() override;
  void StartMember(std::string_view AName) override;
  void StartArray() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
  void EndObject() override;

private:
  void Finish(const char* AClose);
  const char* FStart = nullptr;
  int FDepth = 0;
};

/// Reads one JSON value of any shape into a TValue member: simple values by their JSON
/// type, an object with a leading "className" as that enumeration or set ("asInt"),
/// record or class (a class only into a caller's list of created objects, which owns
/// it). Anything else raises Exception "An object was given for the TValue member %s
/// ..." or "An array was given for the TValue member %s ..." instead of being dropped.
class TQvJSONValueDeserializer : public TQvJSONDeserializer {
public:
  /// Starts a new value (a finished one is made again for the next TValue member).
  void Create(void* AInstance, PTypeInfo ATypeInfo) override;
  using TQvJSONDeserializer::Create;
  void SetParent(TQvCustomSerializer* AParent) override;
  TQvCanDeserialize CanDeserialize(std::string& ANamespace, std::string& AName, std::string& AQualifiedTypeName,
                                   bool ARaiseIfNotFound) override;
  void StartObject() override;
  void StartMember(std::string_view AName) override;
  void StartArray() override;
  void Value(TQvJSONDataType AValueType, std::string_view AValue) override;
  void EndArray() override;
  void EndObject() override;

private:
  void Store(TValue AValue);
  [[nodiscard]] std::string MemberLabel() const;
  const char* FStart = nullptr;
  int FDepth = 0;
};

namespace detail {
/// Whether number text is a float's (holds ".", "e" or "E"). A plain loop: find_first_of
/// looks each byte up in the set with a call of memchr.
[[nodiscard]] inline bool QvJSONHasFloatMark(std::string_view AText) noexcept {
  for (char C : AText)
    if (C == '.' || C == 'e' || C == 'E') return true;
  return false;
}
/// Registers the format-0 serializer pairs (the unit's start-up).
void QvJSONSerializerUnitInit();
/// The pairs of the special types (called by the unit's start-up).
void QvJSONSerializerSpecialTypesInit();
}  // namespace detail

}  // namespace qv
