// The JSON serializers of special types: streams, string lists, XML Schema value records,
// components, JSON documents and run-time values, and their format-0 registrations.
#include "Components/xml/formats/uQvJSONSerializer.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvUtils.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SysUtils.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace qv {

namespace {

// Shared by the writer and the reader of value records, for a type that is not in the XsKinds
// table and also for a null instance pointer.
[[noreturn]] void RaiseNotXs() { throw Exception("The type is not an XsType!"); }

/// How one XML Schema value record is written (as one plain JSON value) and read.
struct TXsKind {
  // The lookup key: XsKindOf compares it by identity with the type info of the instance.
  PTypeInfo Record;
  /// The value to write: the plain type and the value (empty when null).
  std::function<void(const void*, const TQvTypeInfo*&, TValue&)> Get;
  /// Stores the JSON text (decoded for strings) into the record.
  std::function<void(void*, std::string_view)> Set;
  // Makes the record null. The reader calls it for a JSON null, so Set is not asked to parse one.
  std::function<void(void*)> Clear;
};

// V is deduced from the parser and may be wider than the record's field. Set casts the parsed
// number to the type of R::FValue, so the parser has to reject text outside the record's range:
// the cast itself reports nothing.
template <class R, class V>
TXsKind NumberKind(V (*AParse)(std::string_view)) {
  return TXsKind{TypeInfo<R>(),
                 [](const void* P, const TQvTypeInfo*& T, TValue& Out) {
                   const R& X = *static_cast<const R*>(P);
                   // decltype of an unparenthesised member access gives the declared type without
                   // the const of X, so the type reported here and the type held in the TValue are
                   // the same.
                   T = TQvTypes::GetTypeInfo(TypeInfo<decltype(X.FValue)>());
                   if (!X.IsNull()) Out = TValue::From<decltype(X.FValue)>(X.FValue);
                 },
                 [AParse](void* P, std::string_view S) { *static_cast<R*>(P) = static_cast<decltype(R::FValue)>(AParse(S)); },
                 [](void* P) { static_cast<R*>(P)->Clear(); }};
}

// The record keeps its value as text, so both directions carry base64 or hex text and the bytes
// are decoded just to test them.
template <class R>
TXsKind BinaryKind() {
  return TXsKind{TypeInfo<R>(),
                 [](const void* P, const TQvTypeInfo*& T, TValue& Out) {
                   const R& X = *static_cast<const R*>(P);
                   T = TQvTypes::GetTypeInfo(TypeInfo<std::string>());
                   // the record's own lexical form: raw bytes never pass through escaping
                   if (!X.IsNull()) Out = TValue::From<std::string>(std::string(X.FValue));
                 },
                 [](void* P, std::string_view S) {
                   // The text goes into a local record first and is decoded into a stream that is
                   // then thrown away. The target is assigned only after that has succeeded, so
                   // bad text leaves the old value in place.
                   R Check(AnsiString{std::string(S)});
                   TMemoryStream Bytes;
                   Check.SaveBinaryData(&Bytes);  // EConvertError for text of another form
                   *static_cast<R*>(P) = Check;
                 },
                 [](void* P) { static_cast<R*>(P)->Clear(); }};
}

// R is the record and V the plain date type that its SetValue takes. The parser returns TDateTime
// in all three uses, and V(...) turns that into TDate or TTime where needed.
template <class R, class V>
TXsKind DateKind(TDateTime (*AParse)(std::string_view)) {
  return TXsKind{TypeInfo<R>(),
                 [](const void* P, const TQvTypeInfo*& T, TValue& Out) {
                   const R& X = *static_cast<const R*>(P);
                   // The type handed out is the date type while the value is a string: the writer
                   // is told what the value means but gets text that is already formatted.
                   T = TQvTypes::GetTypeInfo(TypeInfo<V>());
                   // the record's own text, written between quotes as it is
                   if (!X.IsNull()) Out = TValue::From<std::string>(X.ToString(true));
                 },
                 [AParse](void* P, std::string_view S) { static_cast<R*>(P)->SetValue(V(AParse(S))); },
                 [](void* P) { static_cast<R*>(P)->Clear(); }};
}

// These wrappers give the parsers one-argument signatures, so that their addresses fit the AParse
// parameters. They also fix the time zone argument to tzfNone for times and date-times.
TDateTime ReadDate(std::string_view S) { return QvXMLToDate(S); }
TDateTime ReadTime(std::string_view S) { return QvXMLToTime(S, tzfNone); }
TDateTime ReadDateTime(std::string_view S) { return QvXMLToDateTime(S, tzfNone); }
Extended ReadSingle(std::string_view S) { return QvXMLToSingle(S); }
// Returns UInt64 and not Int64 like the other integer parsers, because values above
// 9223372036854775807 do not fit Int64.
UInt64 ReadUInt64(std::string_view S) { return QvXMLToUInt64(S); }
Int64 ReadLongword(std::string_view S) { return QvXMLToLongword(S); }

// The one table behind registration, writing and reading of value records. It is built on first
// use and is const from then on, so the pointers that XsKindOf returns into it stay valid.
const std::vector<TXsKind>& XsKinds() {
  static const std::vector<TXsKind> Kinds = {
      TXsKind{TypeInfo<TXsBoolean>(),
              [](const void* P, const TQvTypeInfo*& T, TValue& Out) {
                const auto& X = *static_cast<const TXsBoolean*>(P);
                T = TQvTypes::GetTypeInfo(TypeInfo<bool>());
                if (!X.IsNull()) Out = TValue::From<bool>(X.GetValue());
              },
              [](void* P, std::string_view S) { static_cast<TXsBoolean*>(P)->SetValue(QvXMLToBool(S)); },
              [](void* P) { static_cast<TXsBoolean*>(P)->Clear(); }},
      NumberKind<TXsByte>(+[](std::string_view S) -> Int64 { return QvXMLToShortint(S); }),
      NumberKind<TXsShort>(+[](std::string_view S) -> Int64 { return QvXMLToSmallint(S); }),
      NumberKind<TXsInt>(+[](std::string_view S) -> Int64 { return QvXMLToInt(S); }),
      NumberKind<TXsLong>(+[](std::string_view S) -> Int64 { return QvXMLToInt64(S); }),
      NumberKind<TXsUnsignedByte>(+[](std::string_view S) -> Int64 { return QvXMLToByte(S); }),
      NumberKind<TXsUnsignedShort>(+[](std::string_view S) -> Int64 { return QvXMLToWord(S); }),
      NumberKind<TXsUnsignedInt>(&ReadLongword),
      NumberKind<TXsUnsignedLong>(&ReadUInt64),
      NumberKind<TXsFloat>(&ReadSingle),
      NumberKind<TXsDouble>(+[](std::string_view S) -> Extended { return QvXMLToDouble(S); }),
      TXsKind{TypeInfo<TXsString>(),
              [](const void* P, const TQvTypeInfo*& T, TValue& Out) {
                const auto& X = *static_cast<const TXsString*>(P);
                T = TQvTypes::GetTypeInfo(TypeInfo<std::string>());
                if (!X.IsNull()) Out = TValue::From<std::string>(X.GetValue());
              },
              [](void* P, std::string_view S) { static_cast<TXsString*>(P)->SetValue(S); },
              [](void* P) { static_cast<TXsString*>(P)->Clear(); }},
      BinaryKind<TXsBase64Binary>(),
      BinaryKind<TXsHexBinary>(),
      DateKind<TXsDateTime, TDateTime>(&ReadDateTime),
      DateKind<TXsDate, TDate>(&ReadDate),
      DateKind<TXsTime, TTime>(&ReadTime),
      // written as its object form by the serializer itself; read from its text here
      TXsKind{TypeInfo<TXsDuration>(),
              [](const void*, const TQvTypeInfo*& T, TValue&) { T = nullptr; },
              [](void* P, std::string_view S) { static_cast<TXsDuration*>(P)->FromString(S); },
              [](void* P) { static_cast<TXsDuration*>(P)->Clear(); }},
  };
  return Kinds;
}

// Durations are the exception among the value records, written as an object and not as one plain
// value. The methods below branch on this test, and a null type gives false.
bool IsDuration(const TQvTypeInfo* T) noexcept { return T && T->TypeInfo() == TypeInfo<TXsDuration>(); }

/// The duration's object form; "{}" when null.
std::string DurationJSON(const TXsDuration& D) {
  // The reader keeps the duration null when it meets no known member, so the empty object survives
  // a round trip as null.
  if (D.IsNull()) return "{}";
  std::string S = "{\"className\":\"";
  QvStrToJSONAppend(S, TQvTypes::GetTypeInfo(TypeInfo<TQvDuration>())->SchemaName(""));
  S += "\",\"negative\":";
  S += QvBoolToXML(D.FValue.Negative);
  // "monthts" as stored data has it
  S += ",\"monthts\":";
  S += QvIntToXML(D.FValue.Months);
  S += ",\"seconds\":";
  // JSON has no notation for infinity or NaN, so such seconds are written as null. The reader
  // turns that null into 0.
  S += std::isfinite(D.FValue.Seconds) ? QvExtToXML(D.FValue.Seconds) : std::string("null");
  S += '}';
  return S;
}

// Returns null for a null type and for a type outside the table. The callers that need a row turn
// this into RaiseNotXs.
const TXsKind* XsKindOf(const TQvTypeInfo* T) {
  if (!T) return nullptr;
  for (const TXsKind& K : XsKinds())
    if (K.Record == T->TypeInfo()) return &K;
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Streams
// ---------------------------------------------------------------------------
void TQvJSONStreamSerializer::DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                          std::string_view APath) {
  // The inherited members come first and "data" is added after them.
  TQvJSONSerializer::DoSerialize(ASerializer, AMemberName, APath);
  auto* S = dynamic_cast<TStream*>(static_cast<TObject*>(FInstancePtr));
  Assert(S != nullptr, "The instance of a stream serializer must be a TStream");
  // The whole content is written wherever the stream stands, and the position is put back
  // afterwards so that the caller can go on reading or writing from the same place.
  const Int64 Pos = S->GetPosition();
  S->SetPosition(0);
  std::string Bytes(static_cast<std::size_t>(S->GetSize()), '\0');
  // An empty stream is not read at all and gives an empty base64 text.
  if (!Bytes.empty()) S->ReadBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
  S->SetPosition(Pos);
  SerializeName("data", smtProperty, qtkClass, qtkString);
  // The value is already base64 text although the type named is a byte string. The three bytes of
  // "abc", for example, are written as "YWJj".
  SerializeValue("value", TQvTypes::GetTypeInfo(TypeInfo<RawByteString>()), TValue::From<std::string>(QvBase64Encode(Bytes)),
                 -1);
}

// Only the name is kept. Value compares it with "data" to tell the content from other members, and
// an empty name means that no member has been started.
void TQvJSONStreamDeserializer::StartMember(std::string_view AName) { FMemberName = AName; }

void TQvJSONStreamDeserializer::Value(TQvJSONDataType AValueType, std::string_view AText) {
  // the base64 text is the "data" member; a plain string stands for the stream itself
  if (AValueType != jdtString || (!FMemberName.empty() && FMemberName != "data")) return;
  auto* S = dynamic_cast<TStream*>(static_cast<TObject*>(FInstancePtr));
  if (!S) return;
  // Two layers are undone in order: first the JSON escapes of the string, then the base64. The
  // bytes are written at the stream's current position, which is not moved back to the start.
  const RawByteString Bytes = QvBase64Decode(QvJSONtoStr(AText, jdtNull));
  if (!Bytes.empty()) S->WriteBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
  // A plain string has no closing bracket to end this deserializer, so control goes back to the
  // parent here. With a "data" member the end of the object is still to come.
  if (FMemberName.empty()) ReturnToParent();
}

// ---------------------------------------------------------------------------
// String lists
// ---------------------------------------------------------------------------
void TQvJSONStringsSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  auto* L = dynamic_cast<TStrings*>(static_cast<TObject*>(FInstancePtr));
  Assert(L != nullptr, "The instance of a string list serializer must be a TStrings");
  // The inherited DoSerialize is not called, so "items" is the only member written here. A list of
  // a and b gives "items":["a","b"].
  SerializeName("items", smtProperty, qtkClass, qtkDynArray);
  const TQvTypeInfo* Arr = TQvTypes::GetTypeInfo(TypeInfo<std::vector<std::string>>());
  const TQvTypeInfo* Str = TQvTypes::GetTypeInfo(TypeInfo<std::string>());
  SerializeStartType("items", Arr, -1);
  for (int I = 0; I < L->Count(); ++I) SerializeValue("item", Str, TValue::From<std::string>(L->Strings(I)), I);
  SerializeEndType("items", Arr, -1);
}

void TQvJSONStringsDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvJSONDeserializer::SetParent(AParent);
  // The list is emptied as the deserializer is attached, before any item arrives, so reading
  // replaces the old lines and does not append to them.
  if (auto* L = dynamic_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) L->Clear();
}

// Only "items" is let through; other members in the data, such as a class name, are not matched to
// anything in the list.
TQvCanDeserialize TQvJSONStringsDeserializer::CanDeserialize(std::string&, std::string& AName, std::string&, bool) {
  return QvSameText(AName, "items") ? desYes : desNo;
}

// The JSON type is not looked at: the number 12 among the items becomes the line "12". Values that
// arrive while FDisabledCnt is above zero belong to something nested and are dropped.
void TQvJSONStringsDeserializer::Value(TQvJSONDataType, std::string_view AText) {
  if (FDisabledCnt > 0 || FMemberName != "items") return;
  if (auto* L = dynamic_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) L->Add(QvJSONtoStr(AText, jdtNull));
}

void TQvJSONStringsDeserializer::StartObject() {
  // Before the array has started this is the list's own object, which must not be counted or its
  // items would be dropped.
  if (FArrayStarted) ++FDisabledCnt;  // an object among the items: passed over
}

void TQvJSONStringsDeserializer::EndArray() {
  // the end of "items" is not the end of the list's object
  if (FDisabledCnt > 0) --FDisabledCnt;
}

// ---------------------------------------------------------------------------
// XML Schema value records
// ---------------------------------------------------------------------------
void TQvJSONXsSerializer::SerializeStartType(std::string_view, const TQvTypeInfo*, int AIndex) { FIndex = AIndex; }
// A value record has no brackets of its own, so neither the start nor the end writes text. The
// start keeps the index for DoSerialize, and the end sets the comma that goes before whatever
// follows.
void TQvJSONXsSerializer::SerializeEndType(std::string_view, const TQvTypeInfo*, int) { FPrefix = ","; }

// FIndex must have been set by SerializeStartType before this runs. The empty TValue is only a
// filler, since SerializeValue takes the value from the instance.
void TQvJSONXsSerializer::DoSerialize(TQvSerializer*, std::string_view AMemberName, std::string_view) {
  SerializeValue(AMemberName, FInstanceTypeInfo, TValue(), FIndex);
}

// The type and value arguments are ignored: both are taken from FInstancePtr through the record's
// table row.
void TQvJSONXsSerializer::SerializeValue(std::string_view AMemberName, const TQvTypeInfo*, const TValue&, int AIndex) {
  const TXsKind* K = XsKindOf(FInstanceTypeInfo);
  if (!K || !FInstancePtr) RaiseNotXs();
  if (IsDuration(FInstanceTypeInfo)) {
    // Write bypasses the inherited SerializeValue, so the separator is made by hand. Index 0 and
    // the non-array index -1 give no comma, index 2 gives ",{...}".
    std::string Out = AIndex > 0 ? "," : "";
    Out += DurationJSON(*static_cast<const TXsDuration*>(FInstancePtr));
    Write(Out);
    FPrefix = ",";
    return;
  }
  // For a null record Get still sets Plain but leaves V empty, so the inherited method learns the
  // type and sees that there is no value.
  const TQvTypeInfo* Plain = nullptr;
  TValue V;
  K->Get(FInstancePtr, Plain, V);
  TQvJSONSerializer::SerializeValue(AMemberName, Plain, V, AIndex);
}

TQvCanDeserialize TQvJSONXsDeserializer::CanDeserialize(std::string&, std::string&, std::string&, bool) {
  return desNo;  // a record written as one value has no members in the data
}

void TQvJSONXsDeserializer::StartObject() {
  // the duration's object form (the form its serializer writes); nested values in it are
  // passed over
  if (!IsDuration(FInstanceTypeInfo)) return TQvJSONDeserializer::StartObject();
  // Only the outermost object resets the record: FDepth goes from 0 to 1 here, and objects nested
  // in it just raise the count further.
  if (FDepth++ == 0 && FInstancePtr) {
    static_cast<TXsDuration*>(FInstancePtr)->Clear();
    FDurationRead = false;
  }
}

void TQvJSONXsDeserializer::StartArray() {
  // Arrays inside a duration's object share the counter with nested objects, so values at any
  // deeper level are recognised by FDepth above 1.
  if (IsDuration(FInstanceTypeInfo) && FDepth > 0) {
    ++FDepth;
    return;
  }
  TQvJSONDeserializer::StartArray();
}

void TQvJSONXsDeserializer::StartMember(std::string_view AName) {
  // For a duration the name is only remembered; Value picks the field by it.
  if (!IsDuration(FInstanceTypeInfo)) return TQvJSONDeserializer::StartMember(AName);
  FMemberName = AName;
}

void TQvJSONXsDeserializer::EndArray() {
  // A counted array was opened inside the object, so its end finds at least 2 here. At 1 or 0 the
  // array is not one that StartArray counted.
  if (IsDuration(FInstanceTypeInfo) && FDepth > 1) {
    --FDepth;
    return;
  }
  TQvJSONDeserializer::EndArray();
}

// Reached from two sides: from the reader at a closing bracket, and from Value after a plain
// value. In the second case FDepth is 0 and only the inherited ending runs.
void TQvJSONXsDeserializer::EndObject() {
  if (IsDuration(FInstanceTypeInfo) && FDepth > 0) {
    if (--FDepth > 0) return;
    // "{}" is the null duration
    if (FDurationRead && FInstancePtr) static_cast<TXsDuration*>(FInstancePtr)->FHasValue = true;
  }
  TQvJSONDeserializer::EndObject();
}

void TQvJSONXsDeserializer::Value(TQvJSONDataType AValueType, std::string_view AText) {
  const TXsKind* K = XsKindOf(FInstanceTypeInfo);
  if (!K || !FInstancePtr) RaiseNotXs();
  if (IsDuration(FInstanceTypeInfo) && FDepth > 0) {
    // A value below the duration's own members, for example in an array or object of another
    // writer, is dropped.
    if (FDepth > 1) return;
    // The fields are set one by one without marking the record as filled. FHasValue follows in
    // EndObject, once it is known whether a field was read.
    TQvDuration& D = static_cast<TXsDuration*>(FInstancePtr)->FValue;
    const std::string Text = AValueType == jdtString ? QvJSONtoStr(AText, jdtNull) : std::string(AText);
    // A null member counts as false or 0 but still as read: {"monthts":null} gives a duration of
    // zero length, while {} gives a null one.
    const bool Null = AValueType == jdtNull;
    if (FMemberName == "negative") D.Negative = !Null && QvXMLToBool(Text);
    else if (FMemberName == "monthts") D.Months = Null ? 0 : QvXMLToInt(Text);
    else if (FMemberName == "seconds") D.Seconds = Null ? 0 : QvXMLToDouble(Text);
    else return;  // "className" and members of other writers
    FDurationRead = true;
    return;
  }
  // Strings are decoded first, while numbers and booleans are passed as they stand in the data.
  // The decoded string is a temporary that lives until the call returns, so a Set function must
  // not keep the view.
  if (AValueType == jdtNull) K->Clear(FInstancePtr);
  else K->Set(FInstancePtr, AValueType == jdtString ? std::string_view(QvJSONtoStr(AText, jdtNull)) : AText);
  // The one value is the whole record and no closing bracket will follow, so the end is reported
  // from here.
  EndObject();
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------
void TQvJSONComponentSerializer::DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                             std::string_view APath) {
  // An instance that is not a component, or has no owner, simply gets the inherited members.
  auto* C = dynamic_cast<TComponent*>(static_cast<TObject*>(FInstancePtr));
  if (C && C->Owner()) {
    SerializeName("Owner", smtProperty, qtkClass, qtkClass);
    // The type is the owner's class but the value is only its name, so the owner is written as a
    // reference and its contents are not repeated inside each component it owns.
    SerializeValue("Owner", TQvTypes::GetTypeInfo(C->Owner()->ClassType()), TValue::From<std::string>(C->Owner()->GetName()),
                   -1);
  }
  TQvJSONSerializer::DoSerialize(ASerializer, AMemberName, APath);
}

// ---------------------------------------------------------------------------
// JSON documents
// ---------------------------------------------------------------------------
void TQvJSONDocSerializer::Serialize(TStream* AStream) {
  // At the root the document writes itself as a whole and the member by member path is not used.
  auto* D = dynamic_cast<TQvJSONDocument*>(static_cast<TObject*>(FInstancePtr));
  Assert(D != nullptr, "The instance of a JSON document serializer must be a TQvJSONDocument");
  TQvStringStream Text(65001, 16);
  D->SaveToStream(&Text, false, 65001, false);
  std::string S = Text.GetString();
  // One character is cut from each end by position, so {"a":1} becomes "a":1 and [1,2] becomes
  // 1,2. The size test keeps a text shorter than two characters from being cut.
  if (GetParam("excluderoot") == "true" && S.size() >= 2) S = S.substr(1, S.size() - 2);
  if (!S.empty()) AStream->WriteBuffer(S.data(), static_cast<Int64>(S.size()));
}

void TQvJSONDocSerializer::DoSerialize(TQvSerializer*, std::string_view, std::string_view) {
  // a document below the root: its own text
  auto* D = dynamic_cast<TQvJSONDocument*>(static_cast<TObject*>(FInstancePtr));
  Assert(D != nullptr, "The instance of a JSON document serializer must be a TQvJSONDocument");
  // A document without a root value would give no text, which would leave the member without a
  // value, so null is written in its place.
  Write(D->GetRootValueObj() ? D->GetAsJSON() : std::string("null"));
}

TObject* TQvJSONDocDeserializer::CreateInstance(const TQvTypeInfo*&) { return new TQvJSONDocument; }

// At the root the document parses the stream itself. The event methods below, from StartObject to
// Finish, serve a document that is a member of something else.
void TQvJSONDocDeserializer::Deserialize(TStream* AStream) {
  auto* D = dynamic_cast<TQvJSONDocument*>(static_cast<TObject*>(FInstancePtr));
  Assert(D != nullptr, "The instance of a JSON document deserializer must be a TQvJSONDocument");
  D->LoadFromStream(AStream, 65001, false);
}

// FStart points into the scanner's buffer and is not a copy, so that buffer must stay in place
// until Finish has taken the text.
void TQvJSONDocDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvJSONDeserializer::SetParent(AParent);
  // below the root the value's text is taken as it comes, from its first character
  if (FJSONReader && FJSONReader->GetScanner()) FStart = FJSONReader->GetScanner()->CurPtr();
}

// Objects and arrays share one counter, and only the bracket that brings it back to 0 ends the
// document. What lies between needs no handling, because the text is copied as a whole.
void TQvJSONDocDeserializer::StartObject() { ++FDepth; }
void TQvJSONDocDeserializer::StartArray() { ++FDepth; }
void TQvJSONDocDeserializer::StartMember(std::string_view) {}
void TQvJSONDocDeserializer::Value(TQvJSONDataType, std::string_view) {
  // A scalar at the top level, null included, passes no closing bracket, and Finish then sets the
  // document to an empty text.
  if (FDepth == 0) Finish(nullptr);
}
void TQvJSONDocDeserializer::EndArray() {
  if (--FDepth == 0) Finish("]");
}
void TQvJSONDocDeserializer::EndObject() {
  if (--FDepth == 0) Finish("}");
}

// AClose is the bracket that ended the value, or null when there was none. The path always ends in
// ReturnToParent, even without a document to fill.
void TQvJSONDocDeserializer::Finish(const char* AClose) {
  auto* D = dynamic_cast<TQvJSONDocument*>(static_cast<TObject*>(FInstancePtr));
  TQvJSONTextParser* P = FJSONReader ? FJSONReader->GetScanner() : nullptr;
  if (D && P && FStart && AClose) {
    // the reader reports the end before it steps over the bracket
    std::string Text(FStart, static_cast<std::size_t>(P->CurPtr() - FStart));
    // The slice may begin before the value, with a colon or blanks. From ': {"a":1' the part from
    // the first bracket is kept, and adding "}" gives {"a":1}.
    const std::size_t Open = Text.find_first_of("{[");
    Text = Open == std::string::npos ? std::string() : Text.substr(Open);
    Text += AClose;
    D->SetAsJSON(Text);
  } else if (D) {
    D->SetAsJSON("");
  }
  ReturnToParent();
}

// ---------------------------------------------------------------------------
// Run-time values
// ---------------------------------------------------------------------------
void TQvJSONValueDeserializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvJSONDeserializer::Create(AInstance, ATypeInfo);
  FStart = nullptr;
  FDepth = 0;
}

void TQvJSONValueDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvJSONDeserializer::SetParent(AParent);
  // Unlike the document deserializer, this one has no path without a reader: an object can only be
  // read from the scanner's text, so the start must be known.
  Assert(FJSONReader != nullptr && FJSONReader->GetScanner() != nullptr, "A value deserializer needs a running reader");
  FStart = FJSONReader->GetScanner()->CurPtr();
}

// Members of an object given for a TValue are not matched here. EndObject takes the object's whole
// text and reads it again once its class is known.
TQvCanDeserialize TQvJSONValueDeserializer::CanDeserialize(std::string&, std::string&, std::string&, bool) {
  return desNo;
}

void TQvJSONValueDeserializer::StartMember(std::string_view) {}
void TQvJSONValueDeserializer::StartObject() { ++FDepth; }
void TQvJSONValueDeserializer::StartArray() { ++FDepth; }

void TQvJSONValueDeserializer::Value(TQvJSONDataType AValueType, std::string_view AText) {
  // A value inside an object or array is part of the text that EndObject cuts out, or of an array
  // that will be refused.
  if (FDepth > 0) return;
  TValue V;
  switch (AValueType) {
    case jdtString: V = TValue::From<std::string>(QvJSONtoStr(AText, jdtNull)); break;
    case jdtNumber:
      // The notation decides the type: 1.5 becomes an Extended and 12 an Int64, so whole numbers
      // do not pass through floating point.
      V = detail::QvJSONHasFloatMark(AText) ? TValue::From<Extended>(QvXMLToExtended(AText))
                                            : TValue::From<Int64>(QvXMLToInt64(AText));
      break;
    case jdtBoolean: V = TValue::From<bool>(QvXMLToBool(AText)); break;
    // A JSON null is stored as a null Variant and not as an empty TValue, so the two remain
    // distinguishable.
    default: V = TValue::From<Variant>(Null()); break;
  }
  Store(std::move(V));
}

// "uJTest.TJHolder.any": the member (or array) whose TValue this reads.
std::string TQvJSONValueDeserializer::MemberLabel() const {
  // The parent still holds the name of the member being read. That name can be empty, and then
  // only the parent's type is given.
  const TQvJSONDeserializer* P = JSONParent();
  if (!P || !P->FInstanceTypeInfo) return "a TValue";
  return "the TValue member " + P->FInstanceTypeInfo->QualifiedName() +
         (P->FMemberName.empty() ? std::string() : "." + P->FMemberName);
}

void TQvJSONValueDeserializer::EndArray() {
  // an array has no type to be read as: refused rather than dropped
  if (--FDepth == 0)
    throw Exception(qv::Format("An array was given for %s: a TValue is read from JSON as a string, number, "
                               "boolean, null or an object with its \"className\"",
                               MemberLabel()));
}

void TQvJSONValueDeserializer::EndObject() {
  if (--FDepth > 0) return;
  TQvJSONTextParser* P = FJSONReader ? FJSONReader->GetScanner() : nullptr;
  TValue V;
  if (P && FStart) {
    // The closing bracket is not yet in the slice and is added by hand. If no opening bracket is
    // found the text becomes {}, which names no class and ends in the error of the default case.
    std::string Text(FStart, static_cast<std::size_t>(P->CurPtr() - FStart));
    const std::size_t Open = Text.find('{');
    Text = Open == std::string::npos ? std::string("{") : Text.substr(Open);
    Text += '}';
    const std::string Name = ReadClassName(std::string_view(Text));
    const TQvTypeInfo* T = Name.empty() ? nullptr : TQvTypes::GetTypeInfo(std::string_view(Name), tnkSchemaName);
    // A missing class name and an unknown one both give a null type, and so the default case.
    switch (T ? T->TypeKind() : qtkUnknown) {
      case qtkEnumeration:
      case qtkSet: {
        std::unique_ptr<TQvJSONDocument> D(TQvJSONDocument::CreateFromJSON(Text));
        TQvJSONMember* M = D->FindMemberObj("asInt", false);
        // Without an "asInt" member the ordinal is 0, which for a set means no elements.
        const std::string Bits = M && M->GetValueObj() ? M->GetValueObj()->GetAsString() : std::string("0");
        // Parsed as unsigned and then cast, so a set that uses bit 63 keeps its bits:
        // 9223372036854775808 becomes the negative Int64 with the same pattern.
        V = TValue::FromOrdinal(T->TypeInfo(), static_cast<Int64>(StrToUInt64(Bits)));
        break;
      }
      case qtkRecord: {
        // Make is given no data and only sets up storage for the record type. The fields are then
        // read straight into that storage, so nothing has to be copied afterwards.
        TValue::Make(nullptr, T->TypeInfo(), V);
        (void)QvDeserializeEx(sfJSON, V.GetReferenceToRawData(), T, TQvSerializedData(Text));
        break;
      }
      case qtkClass:
        // a TValue does not own its object: make one only into a caller's list, which does;
        // the deserializer's own record owns nothing and the object would be lost
        if (!FCreatedObjs || dynamic_cast<TQvDeserializerObjectList*>(FCreatedObjs))
          throw Exception(qv::Format("An object was given for %s, but no list of created objects was given "
                                     "to own it",
                                     MemberLabel()));
        {
          TObject* O = QvCreateFrom(sfJSON, TQvSerializedData(Text));
          // The list takes the object before the TValue refers to it. The TValue is valid only as
          // long as the list keeps the object alive.
          FCreatedObjs->Add(O);
          V = TValue::FromObject(O);
        }
        break;
      default:
        throw Exception(qv::Format("An object was given for %s that names no known type: its first member "
                                   "must be \"className\"",
                                   MemberLabel()));
    }
  }
  Store(std::move(V));
}

// The common end of Value and EndObject. Without an instance the value is dropped, but the type is
// still ended and control still returned, so the parent can go on with the next member.
// ReturnToParent comes last because it gives up control.
void TQvJSONValueDeserializer::Store(TValue AValue) {
  if (FInstancePtr) *static_cast<TValue*>(FInstancePtr) = std::move(AValue);
  DeserializeEndType();
  ReturnToParent();
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
namespace {
// A class whose parent is also registered here comes after that parent, as TStringList after
// TStrings; keep this order when adding one.
const TQvRegistration Registration([] {
  QvRegisterType<TPersistent>("System.Classes.TPersistent").Parent<TObject>();
  QvRegisterType<TComponent>("System.Classes.TComponent").Parent<TPersistent>();
  QvRegisterType<TQvJSONDocument>("uQvJSON.TQvJSONDocument").Parent<TObject>();
  QvRegisterType<TStrings>("System.Classes.TStrings").Parent<TPersistent>();
  QvRegisterType<TStringList>("System.Classes.TStringList").Parent<TStrings>();
  QvRegisterType<TStream>("System.Classes.TStream").Parent<TObject>();
  QvRegisterType<TMemoryStream>("System.Classes.TMemoryStream").Parent<TStream>();
  QvRegisterType<TQvMemoryStream>("uQvStreams.TQvMemoryStream").Parent<TMemoryStream>();
  QvRegisterType<TQvJSONStreamSerializer>("uQvJSONSerializer.TQvJSONStreamSerializer").Parent<TQvJSONSerializer>();
  QvRegisterType<TQvJSONStreamDeserializer>("uQvJSONSerializer.TQvJSONStreamDeserializer").Parent<TQvJSONDeserializer>();
  QvRegisterType<TQvJSONStringsSerializer>("uQvJSONSerializer.TQvJSONStringsSerializer").Parent<TQvJSONSerializer>();
  QvRegisterType<TQvJSONStringsDeserializer>("uQvJSONSerializer.TQvJSONStringsDeserializer")
      .Parent<TQvJSONDeserializer>();
  QvRegisterType<TQvJSONXsSerializer>("uQvJSONSerializer.TQvJSONXsSerializer").Parent<TQvJSONSerializer>();
  QvRegisterType<TQvJSONXsDeserializer>("uQvJSONSerializer.TQvJSONXsDeserializer").Parent<TQvJSONDeserializer>();
  QvRegisterType<TQvJSONComponentSerializer>("uQvJSONSerializer.TQvJSONComponentSerializer")
      .Parent<TQvJSONSerializer>();
  QvRegisterType<TQvJSONComponentDeserializer>("uQvJSONSerializer.TQvJSONComponentDeserializer")
      .Parent<TQvJSONDeserializer>();
  QvRegisterType<TQvJSONDocSerializer>("uQvJSONSerializer.TQvJSONDocSerializer").Parent<TQvJSONSerializer>();
  QvRegisterType<TQvJSONDocDeserializer>("uQvJSONSerializer.TQvJSONDocDeserializer").Parent<TQvJSONDeserializer>();
  QvRegisterType<TQvJSONValueDeserializer>("uQvJSONSerializer.TQvJSONValueDeserializer").Parent<TQvJSONDeserializer>();
});
}  // namespace

void detail::QvJSONSerializerSpecialTypesInit() {
  QvRegisterSerializer(sfJSON, ClassOf<TStrings>(), QvClassRef<TQvJSONStringsSerializer>(),
                       QvClassRef<TQvJSONStringsDeserializer>());
  QvRegisterSerializer(sfJSON, ClassOf<TComponent>(), QvClassRef<TQvJSONComponentSerializer>(),
                       QvClassRef<TQvJSONComponentDeserializer>());
  // A plain TStream can be written but gets no deserializer. The two memory stream classes below
  // have both directions.
  QvRegisterSerializer(sfJSON, ClassOf<TStream>(), QvClassRef<TQvJSONStreamSerializer>(), nullptr);
  QvRegisterSerializer(sfJSON, ClassOf<TMemoryStream>(), QvClassRef<TQvJSONStreamSerializer>(),
                       QvClassRef<TQvJSONStreamDeserializer>());
  QvRegisterSerializer(sfJSON, ClassOf<TQvMemoryStream>(), QvClassRef<TQvJSONStreamSerializer>(),
                       QvClassRef<TQvJSONStreamDeserializer>());
  QvRegisterSerializer(sfJSON, ClassOf<TQvJSONDocument>(), QvClassRef<TQvJSONDocSerializer>(),
                       QvClassRef<TQvJSONDocDeserializer>());
  // Only reading needs special treatment, since the type must be found from the data; writing is
  // left to the general serializer.
  QvRegisterSerializer(sfJSON, TypeInfo<TValue>(), QvClassRef<TQvJSONSerializer>(),
                       QvClassRef<TQvJSONValueDeserializer>());
  // All value records share one pair of classes, which find their row again by the instance's type
  // info. A new row in XsKinds is therefore registered without a change here.
  for (const TXsKind& K : XsKinds())
    QvRegisterSerializer(sfJSON, K.Record, QvClassRef<TQvJSONXsSerializer>(), QvClassRef<TQvJSONXsDeserializer>());
}

}  // namespace qv
