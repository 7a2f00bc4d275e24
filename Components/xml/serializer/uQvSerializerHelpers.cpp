/*
 * Writes wrapped simple values, generic lists, object lists and dictionaries through a serializer,
 * and reads the first three back into an existing instance. The containers are reached by RTTI
 * member names such as Count, Items, Keys and Add, so one helper covers each instantiation of a
 * generic class. On writing, a container becomes an array inside a child serializer, with its
 * elements passed by index. On reading, the helper takes the target from the deserializer's
 * instance pointer and either sets its value or appends to it. Setting AHandled tells the caller
 * that the helper has done the work. The unit init function at the end ties the helpers to their
 * classes.
 */
#include "Components/xml/serializer/uQvSerializerHelpers.h"

#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/uQvXMLStartup_Impl.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/Variants.h"

#include <cctype>

namespace qv {

namespace {

/// The type argument of a generic class name ("TList<Unit.TFoo>" gives "Unit.TFoo").
std::string TypeArgument(std::string_view Name) {
  // For "TList<Unit.TFoo>" L is 5 and the size 16, so 9 characters from position 6 are taken. The
  // last character is dropped unchecked as the closing bracket, and "TList<" alone gives an empty
  // string.
  std::size_t L = Name.find('<');
  if (L == std::string_view::npos || Name.size() < L + 2) return std::string();
  return std::string(Name.substr(L + 1, Name.size() - L - 2));
}

/// The item type of a generic list class, the root object class when there is none.
const TQvTypeInfo* ItemTypeOf(std::string_view ClassName) {
  std::string Arg = TypeArgument(ClassName);
  // The fallback also covers an argument whose name has no type information.
  const TQvTypeInfo* T = Arg.empty() ? nullptr : TQvTypes::GetTypeInfo(std::string_view(Arg));
  return T ? T : TQvTypes::GetTypeInfo(TypeInfo<TObject*>());
}

TRttiType* RttiOf(TObject* O) { return O ? TRttiContext::GetType(O->ClassType()) : nullptr; }

// Gives 0 for a null object or a class without a Count property, so loops bounded by it never
// reach ItemOf with a null list.
int CountOf(TObject* O) {
  TRttiType* T = RttiOf(O);
  TRttiProperty* P = T ? T->GetProperty("Count") : nullptr;
  return P ? static_cast<int>(P->GetValue(O).AsInt64()) : 0;
}

// Unlike CountOf this checks nothing: the object must exist and have an indexed Items property.
TValue ItemOf(TObject* O, int I) {
  TRttiIndexedProperty* P = RttiOf(O)->GetIndexedProperty("Items");
  return P->GetValue(static_cast<const void*>(O), TValue::From<int>(I));
}

/// Runs F with a child serializer of the list that writes the array's start and end.
template <class F>
void WithArrayChild(TQvSerializer* S, std::string_view Member, TObject* List, const TQvTypeInfo* Type,
                    const TQvTypeInfo* ArrayType, F&& Body) {
  // The member name goes to the parent before the child exists; the array's start, elements and
  // end then go to the child. Elements carry their index, the array itself -1.
  S->SerializeName(Member, smtProperty, qtkClass, qtkDynArray);
  TQvSerializerPtr Child(S->CreateChildSerializer(List, Type));
  Child->SerializeStartType(Member, ArrayType, -1);
  Body(Child.get());
  Child->SerializeEndType(Member, ArrayType, -1);
}

}  // namespace

void TQvSimpleTypeSerializerHelper::Serialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                              const TQvTypeInfo* AType, const TValue& AValue, bool& AHandled) {
  // The cast gives null for a missing object as well as for one of another class. The value type
  // then comes from the declared class, so the member name can still be written with a type kind.
  auto* Obj = dynamic_cast<TQvCustomSimpleType*>(AValue.AsObject());
  PTypeInfo VT = Obj ? Obj->GetValueType() : TQvCustomSimpleType::ValueTypeOf(AType ? AType->ClassType() : nullptr);
  const TQvTypeInfo* QT = TQvTypes::GetTypeInfo(VT);
  ASerializer->SerializeName(AMemberName, smtProperty, qtkClass, QT ? QT->TypeKind() : qtkUnknown);
  Variant V = Obj ? Obj->GetAsVariant() : Variant();
  // An object holding an empty variant is written like a missing one: an empty value that keeps
  // the type QT.
  if (Obj && !VarIsEmpty(V)) ASerializer->SerializeValue(AMemberName, QT, TValue::From<Variant>(V), -1);
  else ASerializer->SerializeValue(AMemberName, QT, TValue(), -1);
  AHandled = true;
}

void TQvListSerializerHelper::Serialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                        const TQvTypeInfo* AType, const TValue& AValue, bool& AHandled) {
  TObject* List = AValue.AsObject();
  // The item type comes from the declared type's name here, not from the list's runtime class as
  // in the object list helper.
  const TQvTypeInfo* Item = ItemTypeOf(AType ? AType->Name() : std::string());
  const std::string ItemName = Item->SchemaName("");
  std::string ArrName = ItemName;
  if (!ArrName.empty()) ArrName[0] = AsciiUpper(ArrName[0]);
  // An item schema name "int" would look up "ArrayOfInt". When no such array type is found, the
  // list's own type takes its place.
  const TQvTypeInfo* ArrayType = TQvTypes::GetTypeInfo("ArrayOf" + ArrName, tnkSchemaName, false, mtkArray);
  WithArrayChild(ASerializer, AMemberName, List, AType, ArrayType ? ArrayType : AType, [&](TQvSerializer* C) {
    const int N = CountOf(List);
    for (int I = 0; I < N; ++I) {
      TValue V = ItemOf(List, I);
      C->SerializeValue(ItemName, TQvTypes::GetTypeInfo(V.TypeInfo()), V, I);
    }
  });
  AHandled = true;
}

void TQvObjectListSerializerHelper::Serialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                              const TQvTypeInfo* AType, const TValue& AValue, bool& AHandled) {
  TObject* List = AValue.AsObject();
  const std::string Member = AMemberName.empty() ? std::string("Items") : std::string(AMemberName);
  const TQvTypeInfo* Item = ItemTypeOf(List ? List->ClassName() : std::string());
  const std::string ItemName = Item->SchemaName("");
  // AType is dereferenced here, so it must not be null, although a null list is accepted and gives
  // an empty array.
  WithArrayChild(ASerializer, Member, List, AType, AType->VirtualType(sdtArray), [&](TQvSerializer* C) {
    const int N = CountOf(List);
    for (int I = 0; I < N; ++I) {
      TObject* O = ItemOf(List, I).AsObject();
      if (!O) {
        // A null item still gets an element, so the items after it keep their positions.
        C->SerializeValue(ItemName, Item, TValue(), I);
        continue;
      }
      const TQvTypeInfo* OT = TQvTypes::GetTypeInfo(O->ClassType());
      // The element keeps the declared item name while the type is the object's runtime class, so
      // a descendant is written under its own schema name.
      C->SerializeChild(ItemName, OT ? OT->SchemaName("") : ItemName, O, OT ? OT : Item, I);
    }
  });
  AHandled = true;
}

void TQvDictionarySerializerHelper::Serialize(TQvSerializer* ASerializer, std::string_view AMemberName,
                                              const TQvTypeInfo* /*AType*/, const TValue& AValue, bool& AHandled) {
  TObject* Dict = AValue.AsObject();
  const std::string Member = AMemberName.empty() ? std::string("Items") : std::string(AMemberName);
  TRttiType* T = RttiOf(Dict);
  TObject* Keys = T->GetProperty("Keys")->GetValue(Dict).AsObject();
  TObject* Values = T->GetProperty("Values")->GetValue(Dict).AsObject();
  const int N = CountOf(Keys);
  // Keys and values are copied to arrays and paired by index, which relies on both collections
  // listing their entries in the same order.
  TValue KeyArr = RttiOf(Keys)->GetMethod("ToArray")->Invoke(Keys, {});
  TValue ValArr = RttiOf(Values)->GetMethod("ToArray")->Invoke(Values, {});
  const TQvTypeInfo* PairType = TQvTypes::GetTypeInfo(TypeInfo<TSchemaPair>());
  WithArrayChild(ASerializer, Member, Dict, TQvTypes::GetTypeInfo(Dict->ClassType()),
                 TQvTypes::GetTypeInfo(TypeInfo<TSchemaDictionary>()), [&](TQvSerializer* C) {
                   for (int I = 0; I < N; ++I) {
                     // The pair lives on the stack for one pass, so its address is good only
                     // during the SerializeChild call.
                     TSchemaPair P{KeyArr.GetArrayElement(I), ValArr.GetArrayElement(I)};
                     C->SerializeChild("item", "KeyAndValue", &P, PairType, I);
                   }
                 });
  AHandled = true;
}

TQvCanDeserialize TQvSimpleTypeDeserializerHelper::CanDeserialize(TQvDeserializer*, std::string&, std::string&,
                                                                  std::string&) {
  return desYes;
}

void TQvSimpleTypeDeserializerHelper::DeserializeValue(TQvDeserializer* ADeserializer, std::string_view,
                                                       std::string_view, std::string_view AValue, std::string_view,
                                                       bool& AHandled) {
  auto* Obj = dynamic_cast<TQvCustomSimpleType*>(static_cast<TObject*>(ADeserializer->GetInstancePtr()));
  // AHandled stays as the caller set it when the instance is not a simple type object.
  if (!Obj) return;
  PTypeInfo VT = Obj->GetValueType();
  TValue R;
  // The direct conversion from string is tried first; only if it fails does the deserializer parse
  // the text by the value type's qualified name.
  if (!TValue::From<std::string>(std::string(AValue)).ToType(VT, R))
    R = ADeserializer->ValueToVal(AValue, VT ? VT->QualifiedName() : std::string());
  Obj->SetValue(R);
  AHandled = true;
}

TQvCanDeserialize TQvListDeserializerHelper::CanDeserialize(TQvDeserializer*, std::string&, std::string&,
                                                            std::string&) {
  return desYes;
}

// Appends one converted value per call, so the list keeps the order in which values arrive, after
// whatever it already held.
void TQvListDeserializerHelper::DeserializeValue(TQvDeserializer* ADeserializer, std::string_view, std::string_view,
                                                 std::string_view AValue, std::string_view AQualifiedTypeName,
                                                 bool& AHandled) {
  auto* List = static_cast<TObject*>(ADeserializer->GetInstancePtr());
  TValue V = ADeserializer->ValueToVal(AValue, AQualifiedTypeName);
  TValue Args[] = {V};
  RttiOf(List)->GetMethod("Add")->Invoke(List, std::span<TValue>(Args));
  AHandled = true;
}

TQvCanDeserialize TQvObjectListDeserializerHelper::CanDeserialize(TQvDeserializer* ADeserializer, std::string&,
                                                                  std::string& AName,
                                                                  std::string& AQualifiedTypeName) {
  auto* List = static_cast<TObject*>(ADeserializer->GetInstancePtr());
  TRttiType* LT = RttiOf(List);
  TRttiProperty* Owns = LT ? LT->GetProperty("OwnsObjects") : nullptr;
  // Items are created here only for a list that owns its objects, since nothing else would free
  // them.
  if (!Owns || !Owns->GetValue(List).AsBoolean()) return desNo;
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(std::string_view(AQualifiedTypeName));
  if (!T || T->TypeKind() != qtkClass) return desNo;
  // a class named by the data: the list's item class or a descendant, with the
  // parameterless constructor
  const TQvTypeInfo* Declared = ItemTypeOf(List->ClassName());
  TClass C = T->ClassType();
  // For a list of TFoo, TFoo and its descendants pass and an unrelated class is refused. If the
  // list's item class cannot be resolved, the check falls back to TObject.
  if (!C || !C->HasFactory() || !Declared->ClassType() || !C->InheritsFrom(Declared->ClassType())) return desNo;
  TObject* Item = C->Create();
  try {
    // The item is typed as the declared item class, not its own, to match the parameter of Add. It
    // joins the list before its content is read, so Add sees it as the constructor left it.
    TValue Args[] = {TValue::FromObject(Item, Declared->TypeInfo())};
    LT->GetMethod("Add")->Invoke(List, std::span<TValue>(Args));
  } catch (...) {
    // Add did not complete, so the item is freed here and the failure becomes a refusal instead of
    // an exception.
    Item->Free();
    return desNo;
  }
  // the list owns the item; the events of its content go to the child
  ADeserializer->CreateChildDeserializer(AName, Item, TQvTypes::GetTypeInfo(C), nullptr);
  return desYes;
}

namespace {
const TQvRegistration Registration([] {
  // The dictionary serializer looks up both types registered here: the pair for its elements and
  // the dictionary type for the array around them.
  QvRegisterRecord<TSchemaPair>("uQvSerializerHelpers.TSchemaPair")
      .Field("Key", &TSchemaPair::Key)
      .Field("Value", &TSchemaPair::Value);
  QvRegisterTypeName<TSchemaDictionary>("uQvSerializerHelpers.TSchemaDictionary");
  TQvTypes::RegisterTypeAlias(TypeInfo<TSchemaPair>(), {"KeyValuePair"});
  TQvTypes::RegisterTypeAlias(TypeInfo<TSchemaDictionary>(), {"ArrayOfKeysAndValues"});
});
}  // namespace

// The helpers of the simple types and the generic containers.
void detail::QvSerializerHelpersUnitInit() {
  // Simple types are registered by their base class, the containers below by a generic name
  // pattern.
  QvRegisterSerializerHelper(ClassOf<TQvCustomSimpleType>(), QvClassRef<TQvSimpleTypeSerializerHelper>(),
                             QvClassRef<TQvSimpleTypeDeserializerHelper>());
  QvRegisterSerializerHelper("TList<T>", QvClassRef<TQvListSerializerHelper>(),
                             QvClassRef<TQvListDeserializerHelper>());
  QvRegisterSerializerHelper("TObjectList<T>", QvClassRef<TQvObjectListSerializerHelper>(),
                             QvClassRef<TQvObjectListDeserializerHelper>());
  // The null argument means that dictionaries get a writing helper here but no reading one.
  QvRegisterSerializerHelper("TObjectDictionary<T,T>", QvClassRef<TQvDictionarySerializerHelper>(), nullptr);
}

}  // namespace qv
