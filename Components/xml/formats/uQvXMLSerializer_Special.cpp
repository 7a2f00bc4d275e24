// XML serializers and deserializers of the types whose XML form is not the member walk:
// the XML Schema value records, string lists, components and run-time values.
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "Components/common/uQvUtils.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/StringList.h"

namespace qv {

namespace {

// Reads and writes the types whose XML is not their list of members. The XsKinds table holds one
// entry per value record, pairing it with a plain type and with functions to get, set and clear it
// through an untyped pointer. TQvXMLXsSerializer and TQvXMLXsDeserializer look their record up
// there and leave the actual writing and parsing to the base classes. String lists, components and
// TValue have small classes of their own that change only the steps that differ.
// QvXMLRegisterSpecialSerializers ties the types to these classes, running through the same table
// for the records.
constexpr std::string_view cNotAnXsType = "The type is not an XsType!";

/// What a value record is written as and read from.
struct TXsKind {
  // The lookup key: XsKindOf compares this pointer with the type info of the instance being
  // handled.
  PTypeInfo Record;
  // The type announced to the base serializer. It also decides what an empty element means on
  // reading: only kinds whose plain type is std::string turn it into a value.
  PTypeInfo Plain;
  // the record's value as a plain run-time value (empty when null)
  TValue (*Get)(const void* ARecord);
  // the record set from element text
  void (*Set)(void* ARecord, std::string_view AText);
  // Makes the record null. It runs before any text is read, so a value from an earlier load cannot
  // survive a nil element.
  void (*Clear)(void* ARecord);
};

// Conv is a template argument rather than a parameter because the lambdas are stored as plain
// function pointers and so may capture nothing. Set builds a fresh record from the converted
// number, which replaces the old value as a whole.
template <class R, class T, T (*Conv)(std::string_view)>
TXsKind NumberKind() {
  return {TypeInfo<R>(), TypeInfo<T>(),
          [](const void* P) {
            const R& X = *static_cast<const R*>(P);
            return X.IsNull() ? TValue() : TValue::From<T>(X.FValue);
          },
          [](void* P, std::string_view S) { *static_cast<R*>(P) = R(Conv(S)); },
          [](void* P) { static_cast<R*>(P)->Clear(); }};
}

// The Conv object is passed only so that its type can be deduced; the lambda creates its own with
// Conv{}, again to stay free of captures. Get returns text made by the record's ToString(true),
// although Plain names the date type D, so value and announced type differ in kind here.
template <class R, class D, class Conv>
TXsKind DateKind(Conv) {
  return {TypeInfo<R>(), TypeInfo<D>(),
          [](const void* P) {
            const R& X = *static_cast<const R*>(P);
            return X.IsNull() ? TValue() : TValue::From<std::string>(X.ToString(true));
          },
          [](void* P, std::string_view S) { *static_cast<R*>(P) = R(D(Conv{}(S))); },
          [](void* P) { static_cast<R*>(P)->Clear(); }};
}

// Nothing is decoded or checked at this level: FValue goes out as it is, and on reading the
// unescaped text goes straight into the record.
template <class R>
TXsKind BinaryKind() {
  // the record holds its lexical form (base64 or hex): written and read as that text,
  // so raw bytes never pass through string escaping
  return {TypeInfo<R>(), TypeInfo<std::string>(),
          [](const void* P) {
            const R& X = *static_cast<const R*>(P);
            return X.IsNull() ? TValue() : TValue::From<std::string>(X.FValue);
          },
          [](void* P, std::string_view S) { *static_cast<R*>(P) = R(AnsiString(QvXMLToStr(S))); },
          [](void* P) { static_cast<R*>(P)->Clear(); }};
}

// These wrappers give each conversion the exact signature NumberKind expects, one string_view in
// and the record's number type out.
ShortInt ToShortInt(std::string_view S) { return QvXMLToShortint(S); }
SmallInt ToSmallInt(std::string_view S) { return QvXMLToSmallint(S); }
Integer ToInteger(std::string_view S) { return QvXMLToInt(S); }
Int64 ToInt64(std::string_view S) { return QvXMLToInt64(S); }
Byte ToByte(std::string_view S) { return QvXMLToByte(S); }
Word ToWord(std::string_view S) { return QvXMLToWord(S); }
Cardinal ToCardinal(std::string_view S) { return QvXMLToLongword(S); }
UInt64 ToUInt64(std::string_view S) { return QvXMLToUInt64(S); }
Single ToSingle(std::string_view S) { return QvXMLToSingle(S); }
Double ToDouble(std::string_view S) { return QvXMLToDouble(S); }
// The date conversions are types, not functions, because DateKind creates them by type inside its
// lambda.
struct TToDate {
  TDateTime operator()(std::string_view S) const { return QvXMLToDate(S); }
};
struct TToTime {
  TDateTime operator()(std::string_view S) const { return QvXMLToTime(S, tzfNone); }
};
struct TToDateTime {
  TDateTime operator()(std::string_view S) const { return QvXMLToDateTime(S, tzfNone); }
};

// Built on the first call and never changed afterwards, so the pointers XsKindOf hands out into
// the vector stay valid. A further record type needs an entry here, and registration then picks it
// up by itself.
const std::vector<TXsKind>& XsKinds() {
  static const std::vector<TXsKind> Kinds = [] {
    std::vector<TXsKind> K;
    K.push_back({TypeInfo<TXsBoolean>(), TypeInfo<bool>(),
                 [](const void* P) {
                   const auto& X = *static_cast<const TXsBoolean*>(P);
                   return X.IsNull() ? TValue() : TValue::From<bool>(X.FValue);
                 },
                 [](void* P, std::string_view S) { *static_cast<TXsBoolean*>(P) = TXsBoolean(QvXMLToBool(S)); },
                 [](void* P) { static_cast<TXsBoolean*>(P)->Clear(); }});
    K.push_back(NumberKind<TXsByte, ShortInt, &ToShortInt>());
    K.push_back(NumberKind<TXsShort, SmallInt, &ToSmallInt>());
    K.push_back(NumberKind<TXsInt, Integer, &ToInteger>());
    K.push_back(NumberKind<TXsLong, Int64, &ToInt64>());
    K.push_back(NumberKind<TXsUnsignedByte, Byte, &ToByte>());
    K.push_back(NumberKind<TXsUnsignedShort, Word, &ToWord>());
    K.push_back(NumberKind<TXsUnsignedInt, Cardinal, &ToCardinal>());
    K.push_back(NumberKind<TXsUnsignedLong, UInt64, &ToUInt64>());
    K.push_back(NumberKind<TXsFloat, Single, &ToSingle>());
    K.push_back(NumberKind<TXsDouble, Double, &ToDouble>());  // also TXsDecimal (Extended is Double)
    K.push_back({TypeInfo<TXsString>(), TypeInfo<std::string>(),
                 [](const void* P) {
                   const auto& X = *static_cast<const TXsString*>(P);
                   return X.IsNull() ? TValue() : TValue::From<std::string>(X.FValue);
                 },
                 [](void* P, std::string_view S) { *static_cast<TXsString*>(P) = TXsString(QvXMLToStr(S)); },
                 [](void* P) { static_cast<TXsString*>(P)->Clear(); }});
    K.push_back(BinaryKind<TXsBase64Binary>());
    K.push_back(BinaryKind<TXsHexBinary>());
    K.push_back(DateKind<TXsDateTime, TDateTime>(TToDateTime{}));
    K.push_back(DateKind<TXsDate, TDate>(TToDate{}));
    K.push_back(DateKind<TXsTime, TTime>(TToTime{}));
    // Durations travel as text. Set calls FromString on the existing record instead of assigning a
    // new one, as the other kinds do.
    K.push_back({TypeInfo<TXsDuration>(), TypeInfo<std::string>(),
                 [](const void* P) {
                   const auto& X = *static_cast<const TXsDuration*>(P);
                   return X.IsNull() ? TValue() : TValue::From<std::string>(X.ToString());
                 },
                 [](void* P, std::string_view S) { static_cast<TXsDuration*>(P)->FromString(QvXMLToStr(S)); },
                 [](void* P) { static_cast<TXsDuration*>(P)->Clear(); }});
    return K;
  }();
  return Kinds;
}

// A linear search that gives nullptr for a missing type as well as for one outside the table.
// Callers must test the result; they answer desNo, raise an exception or skip the step.
const TXsKind* XsKindOf(const TQvTypeInfo* T) {
  if (!T) return nullptr;
  for (const TXsKind& K : XsKinds())
    if (K.Record == T->TypeInfo()) return &K;
  return nullptr;
}

bool IsTValueType(const TQvTypeInfo* T) { return T && T->TypeInfo() == TypeInfo<TValue>(); }

}  // namespace

// ---------------------------------------------------------------------------
// XML Schema value records
// ---------------------------------------------------------------------------
void TQvXMLXsSerializer::SerializeStartType(std::string_view, const TQvTypeInfo*, int) {}
// Both type hooks are empty because the record is written as a single value, with no members to
// enclose.
void TQvXMLXsSerializer::SerializeEndType(std::string_view, const TQvTypeInfo*, int) {}

void TQvXMLXsSerializer::DoSerialize(TQvSerializer*, std::string_view AMemberName, std::string_view APath) {
  // the record is one value, not its fields
  FMemberName = AMemberName;
  // With the path "Order" and the member "Date" this gives "Order.Date"; with an empty path it is
  // just "Date".
  FPath = APath.empty() ? std::string(AMemberName) : std::string(APath) + "." + std::string(AMemberName);
  // The empty TValue is a placeholder: the override below ignores the type and value passed in and
  // reads FInstancePtr instead.
  SerializeValue(AMemberName, FInstanceTypeInfo, TValue(), -1);
}

void TQvXMLXsSerializer::SerializeValue(std::string_view AMemberName, const TQvTypeInfo*, const TValue&,
                                        int AIndex) {
  if (IsTValueType(FInstanceTypeInfo)) {
    const TValue& V = *static_cast<const TValue*>(FInstancePtr);
    // An empty value stays empty instead of being converted, and anything else goes out as a
    // Variant.
    const TValue Plain = V.IsEmpty() ? TValue() : TValue::From<Variant>(V.AsVariant());
    TQvXMLSerializer::SerializeValue(AMemberName, TQvTypes::GetTypeInfo<Variant>(), Plain, AIndex);
    return;
  }
  const TXsKind* K = XsKindOf(FInstanceTypeInfo);
  if (!K || !FInstancePtr) throw Exception(std::string(cNotAnXsType));
  // The qualified call reaches the base version directly; an unqualified one would come back to
  // this override without end. A null record arrives there as an empty TValue.
  TQvXMLSerializer::SerializeValue(AMemberName, TQvTypes::GetTypeInfo(K->Plain), K->Get(FInstancePtr), AIndex);
}

// The answer depends on the instance's type alone, not on the names passed in. Saying yes has a
// side effect: the target is emptied first.
TQvCanDeserialize TQvXMLXsDeserializer::CanDeserialize(std::string&, std::string&, std::string&, bool) {
  if (IsTValueType(FInstanceTypeInfo)) {
    *static_cast<TValue*>(FInstancePtr) = TValue();
    return desYes;
  }
  const TXsKind* K = XsKindOf(FInstanceTypeInfo);
  if (!K) return desNo;
  K->Clear(FInstancePtr);
  return desYes;
}

void TQvXMLXsDeserializer::DeserializeStartType() {
  TQvXMLDeserializer::DeserializeStartType();
  // a nil element leaves the record null whatever it held; any other element gives it
  // a value, an empty text an empty one
  FNil = false;
  FGotText = false;
  // The nil attribute is looked up on the parent deserializer's current element. Only the local
  // name is compared, so the prefix does not matter, and the value is parsed as a boolean:
  // nil="false" leaves FNil false.
  if (auto* P = dynamic_cast<TQvXMLDeserializer*>(FParent))
    if (IQvSAXAttributes* A = P->ElmAttributes())
      for (PQvSAXXMAttribute X = A->FirstAttribute(); X; X = X->Next)
        if (X->LocalName == "nil" && QvXMLToBool(X->Value)) FNil = true;
  if (const TXsKind* K = XsKindOf(FInstanceTypeInfo); K && FInstancePtr) K->Clear(FInstancePtr);
}

void TQvXMLXsDeserializer::Characters(std::string_view AText) {
  const TXsKind* K = XsKindOf(FInstanceTypeInfo);
  if (!K || !FInstancePtr) throw Exception(std::string(cNotAnXsType));
  FGotText = true;
  // Set replaces the value and does not append, so the element's text has to arrive in one call.
  K->Set(FInstancePtr, AText);
}

void TQvXMLXsDeserializer::DeserializeEndType() {
  // An element without text and without nil gives string, binary and duration records the value of
  // an empty text. Numbers, booleans and dates have another plain type and stay null, as there is
  // no number or date to read from nothing.
  if (!FNil && !FGotText)
    if (const TXsKind* K = XsKindOf(FInstanceTypeInfo); K && FInstancePtr && K->Plain == TypeInfo<std::string>())
      K->Set(FInstancePtr, "");
  TQvXMLDeserializer::DeserializeEndType();
}

// ---------------------------------------------------------------------------
// String lists
// ---------------------------------------------------------------------------
void TQvXMLStringsSerializer::DoSerialize(TQvSerializer* ASerializer, std::string_view, std::string_view) {
  // The untyped pointer is taken back to TObject first and only then down to TStrings, so that the
  // compiler can adjust the address along the class hierarchy.
  auto* L = static_cast<TStrings*>(static_cast<TObject*>(FInstancePtr));
  if (!L) return;
  TQvSerializer* S = ASerializer ? ASerializer : this;
  const TQvTypeInfo* Str = TQvTypes::GetTypeInfo<std::string>();
  // Each line becomes one "item" value with its position as the index, in list order. A null list
  // writes nothing.
  for (int I = 0; I < L->Count(); ++I) S->SerializeValue("item", Str, TValue::From<std::string>(L->Strings(I)), I);
}

void TQvXMLStringsDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvXMLDeserializer::SetParent(AParent);
  // Clearing here makes a load replace the old lines instead of adding to them. The instance
  // pointer must already be set when the parent is assigned, or the list keeps its content.
  if (auto* L = static_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) L->Clear();
}

TQvCanDeserialize TQvXMLStringsDeserializer::CanDeserialize(std::string&, std::string& AName, std::string&, bool) {
  return QvSameText(AName, "item") ? desYes : desNo;
}

void TQvXMLStringsDeserializer::Characters(std::string_view AText) {
  // Only text directly inside an item counts. Each call adds one line, and the flag tells
  // EndElement that the line is already there.
  if (FLevel == 1 && QvSameText(FLocalName, "item")) {
    FGotItemText = true;
    if (auto* L = static_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) L->Add(QvXMLToStr(AText));
  }
}

void TQvXMLStringsDeserializer::EndElement(std::string_view AURI, std::string_view ALocalName,
                                           std::string_view AQName) {
  // an empty item element is an empty line
  if (FLevel == 1 && QvSameText(FLocalName, "item") && !FGotItemText)
    if (auto* L = static_cast<TStrings*>(static_cast<TObject*>(FInstancePtr))) L->Add("");
  // For an item "a" followed by an empty item, Characters adds "a" and sets the flag, so the first
  // end adds nothing and resets it. The second end finds it false and adds "". The level and name
  // are tested before the base handler runs.
  FGotItemText = false;
  TQvXMLDeserializer::EndElement(AURI, ALocalName, AQName);
}

void TQvXMLStringsDeserializer::StartElement(std::string_view AURI, std::string_view ALocalName,
                                             std::string_view AQName, IQvSAXAttributes* AAttributes) {
  FGotItemText = false;
  TQvXMLDeserializer::StartElement(AURI, ALocalName, AQName, AAttributes);
}

// An item holding only blanks is a real line, so its whitespace is passed on as text; Characters
// still checks the element name.
void TQvXMLStringsDeserializer::IgnorableWhitespace(std::string_view AText) {
  if (FLevel == 1) Characters(AText);
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------
void TQvXMLComponentSerializer::DoSerialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                            std::string_view APath) {
  // The cast gives null for an object that is not a component; the owner is then left out, but the
  // normal member walk below still runs.
  auto* C = dynamic_cast<TComponent*>(static_cast<TObject*>(FInstancePtr));
  TQvSerializer* S = ASerializer ? ASerializer : this;
  // Only the owner's name is written, typed with the owner's class. Its members are not walked,
  // which keeps a component from pulling its whole owner into the output. An unnamed owner is
  // omitted.
  if (C && C->Owner() && !C->Owner()->GetName().empty())
    S->SerializeValue("Owner", TQvTypes::GetTypeInfo(C->Owner()->ClassType()),
                      TValue::From<std::string>(C->Owner()->GetName()), -1);
  TQvXMLSerializer::DoSerialize(ASerializer, AMemberName, APath);
}

// ---------------------------------------------------------------------------
// Run-time values
// ---------------------------------------------------------------------------
void TQvXMLValueDeserializer::Characters(std::string_view AText) {
  if (!FInstancePtr) return;
  // the type the element named (xsi:type of a simple type) keeps the value's kind, so a
  // written value reads back as what it was; without one it is the text
  const TQvTypeInfo* T = DataTypeInfo();
  // All three tests must hold before the typed conversion is used: a type is known, it is simple
  // and it has run-time type information. Otherwise "42" is stored as a string.
  TValue V = T && T->GetIsSimpleType() && T->TypeInfo() ? QvXMLToValue(AText, T->TypeInfo())
                                                       : TValue::From<std::string>(QvXMLToStr(AText));
  *static_cast<TValue*>(FInstancePtr) = std::move(V);
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
namespace {
const TQvRegistration Registration([] {
  // the string-list classes' ancestry, so that a TStringList finds the TStrings pair
  QvRegisterType<TStrings>("System.Classes.TStrings").Parent<TPersistent>();
  QvRegisterType<TStringList>("System.Classes.TStringList").Parent<TStrings>();
  QvRegisterType<TQvXMLXsSerializer>("uQvXMLSerializer.TQvXMLXsSerializer").Parent<TQvXMLSerializer>();
  QvRegisterType<TQvXMLStringsSerializer>("uQvXMLSerializer.TQvXMLStringsSerializer").Parent<TQvXMLSerializer>();
  QvRegisterType<TQvXMLComponentSerializer>("uQvXMLSerializer.TQvXMLComponentSerializer").Parent<TQvXMLSerializer>();
  QvRegisterType<TQvXMLDeserializer>("uQvXMLSerializer.TQvXMLDeserializer").Parent<TQvDeserializer>();
  QvRegisterType<TQvXMLXsDeserializer>("uQvXMLSerializer.TQvXMLXsDeserializer").Parent<TQvXMLDeserializer>();
  QvRegisterType<TQvXMLStringsDeserializer>("uQvXMLSerializer.TQvXMLStringsDeserializer")
      .Parent<TQvXMLDeserializer>();
  QvRegisterType<TQvXMLComponentDeserializer>("uQvXMLSerializer.TQvXMLComponentDeserializer")
      .Parent<TQvXMLDeserializer>();
  QvRegisterType<TQvXMLValueDeserializer>("uQvXMLSerializer.TQvXMLValueDeserializer").Parent<TQvXMLDeserializer>();
});
}  // namespace

void QvXMLRegisterSpecialSerializers() {
  const TClass Xs = QvClassRef<TQvXMLXsSerializer>();
  const TClass XsD = QvClassRef<TQvXMLXsDeserializer>();
  QvRegisterSerializer(sfXML, TypeInfo<TStrings>(), QvClassRef<TQvXMLStringsSerializer>(),
                       QvClassRef<TQvXMLStringsDeserializer>());
  QvRegisterSerializer(sfXML, TypeInfo<TComponent>(), QvClassRef<TQvXMLComponentSerializer>(),
                       QvClassRef<TQvXMLComponentDeserializer>());
  // Run-time values need special treatment only on reading, so they are written by the general
  // serializer.
  QvRegisterSerializer(sfXML, TypeInfo<TValue>(), QvClassRef<TQvXMLSerializer>(), QvClassRef<TQvXMLValueDeserializer>());
  // All records share one pair of classes, which find the right entry again through XsKindOf at
  // run time.
  for (const TXsKind& K : XsKinds()) QvRegisterSerializer(sfXML, K.Record, Xs, XsD);
}

}  // namespace qv
