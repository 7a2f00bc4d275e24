// The serialization walk of TQvSerializer: members of records and objects, elements of
// arrays, and the child serializers for nested values.
#include "Components/xml/serializer/uQvSerializer.h"

#include "Components/xml/serializer/uQvSerializer_Impl.h"

#include "Components/common/uQvUtils.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SysUtils.h"

#include <cstdint>
#include <unordered_map>
#include <utility>

namespace qv {

namespace {

// Writes a value by walking its type information and passing names and values to SerializeName and
// SerializeValue. DoSerialize sets the path, then sends records and objects to WalkMembers and
// arrays to WalkArray. Nested values go through SerializeChild, which runs DoSerialize on a child
// serializer, so nesting in the data becomes a chain of FParent links. That chain gives a child
// its path, its excludechildren answer and its guard against object cycles. Member plans and
// element names are cached per thread, and one finished child can be kept for the next sibling.
bool IsTValue(PTypeInfo T) noexcept { return T == TypeInfo<TValue>(); }

/// A TValue member is written as the value it holds.
void Unwrap(TValue& V, PTypeInfo& T) {
  if (V.Kind() == tkRecord && IsTValue(T)) {
    // The inner value is copied out first, because it lives in storage held by V, which the next
    // line overwrites. One level is removed, and T then names the type of the value found inside.
    TValue Inner = *static_cast<const TValue*>(V.GetReferenceToRawData());
    V = std::move(Inner);
    T = V.TypeInfo();
  }
}

bool HasName(const std::vector<std::string_view>& Done, std::string_view N) {
  for (std::string_view D : Done)
    if (QvSameText(D, N)) return true;
  return false;
}

/// The hints the member walk reads, found in one pass over the attributes.
struct TMemberHints {
  SerializerHint* Name = nullptr;
  SerializerHint* Helper = nullptr;
  bool DoNotSerialize = false;
  explicit TMemberHints(const std::vector<TCustomAttribute*>& Attrs) {
    // The first name hint and the first helper hint win, and later ones are ignored. A single
    // shoDoNotSerialize anywhere in the list is enough to leave the member out.
    for (TCustomAttribute* A : Attrs) {
      auto* H = dynamic_cast<SerializerHint*>(A);
      if (!H) continue;
      if (H->FOption == shoName && !Name) Name = H;
      else if (H->FOption == shoSerializerHelper && !Helper) Helper = H;
      else if (H->FOption == shoDoNotSerialize) DoNotSerialize = true;
    }
  }
};

}  // namespace

bool TQvSerializer::ExcludeChildren() {
  // asked once per object and value: a child without parameters of its own answers as
  // its parent, and the answer is kept until the next Create or SetParent
  if (FNoChildren >= 0) return FNoChildren != 0;
  bool R;
  TQvSerializer* P = nullptr;
  // The test against this keeps a serializer that is its own parent from calling itself without
  // end.
  if (FParams->Count() == 0 && FParent && FParent != this) {
    // FParentCastOf records which parent the cast was made for, so a cast that gave nullptr is
    // remembered too and not repeated.
    if (FParent != FParentCastOf) {
      FParentCast = dynamic_cast<TQvSerializer*>(FParent);
      FParentCastOf = FParent;
    }
    P = FParentCast;
  }
  if (P) R = P->ExcludeChildren();
  else if (FParams->Count() == 0 && !FParent) R = false;
  else R = GetParam("excludechildren") == "true";
  FNoChildren = R ? 1 : 0;
  return R;
}

// Finds objects still being written, starting with this serializer itself. If A holds B and B
// points back to A, A is found while B is walked and the back reference is dropped; an object
// merely shared by two siblings is not in the chain and is written twice. The class check matters
// because a record can share its address with the object that contains it.
bool TQvSerializer::InParentChain(const TObject* AObj) const noexcept {
  for (const TQvCustomSerializer* S = this; S; S = S->FParent)
    if (S->FInstancePtr == static_cast<const void*>(AObj) && S->FInstanceTypeInfo &&
        S->FInstanceTypeInfo->TypeKind() == qtkClass)
      return true;
  return false;
}

TQvSerializer* TQvSerializer::CreateChildSerializer(void* AData, const TQvTypeInfo* AType) {
  // The smart pointer owns the child until SetParent has returned, so an exception there does not
  // leak it. After release the caller must free it.
  TQvSerializerPtr C = QvCreateSerializerEx(Format(), AData, AType);
  C->SetParent(this);
  return C.release();
}

// APath is the path of the parent: "Order" and member "Lines" give "Order.Lines", while an empty
// name marks the root and clears the path. FMemberName must be set before the dispatch, since
// WalkArray uses it to find its data. A qtkValue instance writes nothing here, and an instance
// without type information still reaches SerializeValue with a null type.
void TQvSerializer::DoSerialize(TQvSerializer* /*ASerializer*/, std::string_view AMemberName, std::string_view APath) {
  if (AMemberName.empty()) FPath.clear();
  else if (APath.empty()) FPath = AMemberName;
  else {
    FPath.assign(APath);
    FPath += '.';
    FPath.append(AMemberName);
  }
  FMemberName = AMemberName;
  const TQvTypeKind K = FInstanceTypeInfo ? FInstanceTypeInfo->TypeKind() : qtkUnknown;
  if (K == qtkRecord || K == qtkClass) WalkMembers();
  else if (K == qtkArray || K == qtkDynArray) WalkArray();
  else if (K != qtkValue) SerializeValue(AMemberName, FInstanceTypeInfo, FValue, -1);
}

namespace {

/// One member of a type's walk, resolved once: what it is written as, and which of the
/// checks the walk makes depend on the value at all.
struct TPlanMember {
  // Either Prop or Field is set, not both; the walk uses that to choose how it reads the member.
  const TRttiProperty* Prop = nullptr;
  const TRttiField* Field = nullptr;
  // This and Attrs point into the type information and its attributes without owning them, so
  // those must outlive the plan.
  const std::string* Name = nullptr;  // the written name (a name hint's, or the member's)
  PTypeInfo Declared = nullptr;
  const TQvTypeInfo* QT = nullptr;  // of the declared type; nullptr for TValue members
  TQvTypeKind Kind = qtkUnknown;
  const std::vector<TCustomAttribute*>* Attrs = nullptr;
  SerializerHint* Helper = nullptr;
  /// A simple value that no helper takes over: written from its storage when the member
  /// has one (a field, or a property whose getter reads a field).
  bool Simple = false;
};

/// Kinds whose values the walk hands to SerializeValue as they are (no child, no cast).
bool IsSimpleKind(const TQvTypeInfo* T) noexcept {
  switch (T->GetKind()) {
    case tkInterface:
    case tkClass:
    case tkRecord:
    case tkMRecord:
    case tkPointer:
    case tkArray:
    case tkDynArray: return false;
    default: break;
  }
  // The second test catches types whose TypeKind is record, class or interface although their
  // GetKind passed the switch.
  const TQvTypeKind K = T->TypeKind();
  return K != qtkRecord && K != qtkClass && K != qtkInterface;
}

/// The walk of one type: its properties, then its fields, the members that can never be
/// written already left out.
struct TMemberPlan {
  std::size_t PropCount = 0;
  std::size_t FieldCount = 0;
  std::vector<TPlanMember> Members;
};

// Properties come before fields and share one list of names, so a property hides a field of the
// same name. Only facts fixed by the type are settled here; whatever depends on the instance is
// left to WalkMembers.
TMemberPlan BuildPlan(const TRttiType* T) {
  TMemberPlan Plan;
  const std::vector<TRttiProperty*>& Props = T->GetProperties();
  const std::vector<TRttiField*>& Fields = T->GetFields();
  // The counts are those of the full lists, not of the planned members, because PlanOf compares
  // them with the full lists again.
  Plan.PropCount = Props.size();
  Plan.FieldCount = Fields.size();
  std::vector<std::string_view> Done;
  Done.reserve(Props.size() + Fields.size());
  for (const TRttiProperty* P : Props) {
    if (HasName(Done, P->Name())) continue;
    // The name is claimed before the hints and visibility are checked, so a property that is left
    // out still keeps a later member of that name from being written in its place.
    Done.push_back(P->Name());
    const std::vector<TCustomAttribute*>& Attrs = P->GetAttributes();
    const TMemberHints Hints(Attrs);
    if (Hints.DoNotSerialize || !P->IsReadable()) continue;
    SerializerHint* NameHint = Hints.Name;
    // A public property must opt in with a non-empty name hint, while a published one is written
    // unless its name hint is empty. A public Total with the hint "Sum" is written as "Sum";
    // without a hint it is skipped.
    if (P->Visibility() == mvPublic) {
      if (!NameHint || NameHint->FValue.empty()) continue;
    } else if (P->Visibility() == mvPublished) {
      if (NameHint && NameHint->FValue.empty()) continue;
    } else {
      continue;
    }
    TPlanMember M;
    M.Prop = P;
    M.Name = NameHint ? &NameHint->FValue : &P->Name();
    M.Declared = P->PropertyTypeInfo();
    // A TValue member keeps a null QT and skips the kind filter, as its kind is known only once a
    // value is at hand; WalkMembers then repeats the filter for properties.
    if (!IsTValue(M.Declared)) {
      M.QT = TQvTypes::GetTypeInfo(M.Declared);
      M.Kind = M.QT ? M.QT->TypeKind() : qtkUnknown;
      if (M.Kind == qtkUnknown || M.Kind == qtkValue || M.Kind == qtkMethod || M.Kind == qtkClassRef) continue;
    }
    M.Attrs = &Attrs;
    M.Helper = Hints.Helper;
    M.Simple = M.QT && !M.Helper && IsSimpleKind(M.QT);
    Plan.Members.push_back(M);
  }
  for (const TRttiField* F : Fields) {
    if (HasName(Done, F->Name())) continue;
    Done.push_back(F->Name());
    if (F->Visibility() != mvPublic && F->Visibility() != mvPublished) continue;
    const std::vector<TCustomAttribute*>& Attrs = F->GetAttributes();
    const TMemberHints Hints(Attrs);
    // For a field the name hint matters only when it is empty, which leaves the field out.
    // Otherwise the field goes under its own name, and helper hints are not taken over.
    if (Hints.DoNotSerialize || (Hints.Name && Hints.Name->FValue.empty())) continue;
    TPlanMember M;
    M.Field = F;
    M.Name = &F->Name();
    M.Declared = F->FieldTypeInfo();
    if (!IsTValue(M.Declared)) {
      M.QT = TQvTypes::GetTypeInfo(M.Declared);
      if (!M.QT) continue;
      M.Kind = M.QT->TypeKind();
      M.Simple = IsSimpleKind(M.QT);
    }
    M.Attrs = &Attrs;
    Plan.Members.push_back(M);
  }
  return Plan;
}

/// The schema name of an array's element type, kept per thread until a registration
/// changes names (the registry builds the text on every call).
std::string ElementName(const TQvTypeInfo* T) {
  struct TEntry {
    std::uint64_t Generation = 0;
    std::string Name;
  };
  thread_local std::unordered_map<const TQvTypeInfo*, TEntry> Names;
  const std::uint64_t Gen = TQvTypes::RegistrationGeneration();
  // A type seen for the first time gets a fresh entry here. The text is returned as a copy, so a
  // nested walk that refreshes the entry cannot change a name its caller is still using.
  TEntry& E = Names[T];
  if (E.Generation != Gen) {
    E.Name = T->SchemaName("");
    E.Generation = Gen;
  }
  return E.Name;
}

/// The plan of a type, made on its first walk in this thread. Type information lives
/// for the process; a type that gained members since is planned again.
const TMemberPlan& PlanOf(const TRttiType* T) {
  thread_local std::unordered_map<const TRttiType*, TMemberPlan> Plans;
  auto It = Plans.find(T);
  if (It != Plans.end() && It->second.PropCount == T->GetProperties().size() &&
      It->second.FieldCount == T->GetFields().size())
    return It->second;
  TMemberPlan P = BuildPlan(T);
  // References to elements of an unordered_map survive later insertions. WalkMembers relies on
  // this: it holds its plan while nested walks add the plans of other types.
  return Plans.insert_or_assign(T, std::move(P)).first->second;
}

}  // namespace

void TQvSerializer::WalkMembers() {
  // A null instance has no members to read, so nothing is written.
  if (!FInstancePtr) return;
  const TMemberPlan& Plan = PlanOf(FInstanceTypeInfo->RttiType());
  const bool NoChildren = ExcludeChildren();
  const TQvTypeKind ParentKind = FInstanceTypeInfo->TypeKind();
  for (const TPlanMember& M : Plan.Members) {
    // members with storage are read in place; a getter function's value is boxed
    const void* Addr = M.Field ? M.Field->GetAddress(FInstancePtr) : M.Prop->GetReadAddress(FInstancePtr);
    // Simple members with storage need none of the checks below: they have no helper, cannot form
    // a cycle and are not affected by excludechildren.
    if (Addr && M.Simple) {
      SerializeName(*M.Name, smtField, ParentKind, M.Kind);
      SerializeValueAt(*M.Name, M.QT, Addr, -1);
      continue;
    }
    const TQvTypeInfo* QT = M.QT;
    TQvTypeKind K = M.Kind;
    TValue Boxed;
    const TValue* V = nullptr;  // nullptr: the value is read at Addr
    if (!Addr) {
      Boxed = M.Prop->GetValue(FInstancePtr);
      V = &Boxed;
    }
    if (!QT) {
      // a TValue member: written as what it holds
      if (Addr) {
        // The stored TValue is used where it lies, so V points into the instance and not at Boxed.
        V = static_cast<const TValue*>(Addr);
      } else {
        PTypeInfo T = M.Declared;
        Unwrap(Boxed, T);
      }
      QT = TQvTypes::GetTypeInfo(V->TypeInfo());
      if (!QT) continue;  // holding nothing
      K = QT->TypeKind();
      if (M.Prop && (K == qtkUnknown || K == qtkValue || K == qtkMethod || K == qtkClassRef)) continue;
    }
    // With excludechildren the member disappears together with its name. Arrays are not in this
    // test and are still walked.
    if ((K == qtkRecord || K == qtkClass || K == qtkInterface) && NoChildren) continue;
    TObject* Obj = K != qtkClass ? nullptr : V ? V->AsObject() : M.Declared->LoadObject(Addr);
    // Must come before any name is written, so that a back reference leaves no empty member
    // behind.
    if (Obj && InParentChain(Obj)) continue;
    // Fields go straight to the default writing; the helper lookup below is for properties only.
    if (M.Field) {
      if (V) SerializeFieldOrProp(*M.Name, QT, *V, M.Attrs);
      else SerializeMemberAt(*M.Name, QT, Addr, M.Attrs);
      continue;
    }
    std::unique_ptr<TQvSerializerHelper> Helper;
    // A helper named by a hint takes precedence over one found for the class. The lookup uses the
    // class of the actual object, or the declared class when the object is null.
    if (M.Helper)
      Helper = detail::QvMakeSerializerHelper<TQvSerializerHelper>(M.Helper->GetSerializerHelperClass());
    else if (K == qtkClass)
      Helper = FindSerializerHelper(Obj ? Obj->ClassType() : QT->ClassType());
    bool Handled = false;
    if (Helper) {
      // A helper takes a TValue, so a value read in place is boxed now. V then stays set, and the
      // default writing uses the boxed value if the helper declines.
      if (!V) {
        Boxed = TValue::Make(Addr, M.Declared);
        V = &Boxed;
      }
      // Handled starts as true, so a helper counts as having written the member unless it sets the
      // flag back to false.
      Handled = true;
      Helper->Serialize(this, *M.Name, QT, *V, Handled);
      Helper.reset();
    }
    if (Handled) continue;
    if (V) SerializeFieldOrProp(*M.Name, QT, *V, M.Attrs);
    else SerializeMemberAt(*M.Name, QT, Addr, M.Attrs);
  }
}

// Hands the address of classes, records and arrays on directly, avoiding a boxed value in between.
// Other kinds are boxed and passed to SerializeFieldOrProp. That method writes the name itself, so
// Name() is called only in the branches that return here; calling it up front would write the name
// twice.
void TQvSerializer::SerializeMemberAt(std::string_view AName, const TQvTypeInfo* AType, const void* AData,
                                      const std::vector<TCustomAttribute*>* AAttributes) {
  // as SerializeFieldOrProp, with the nested value's storage the member's own
  void* Data = const_cast<void*>(AData);
  const auto Name = [&] {
    SerializeName(AName, smtField, FInstanceTypeInfo ? FInstanceTypeInfo->TypeKind() : qtkUnknown, AType->TypeKind());
  };
  switch (AType->GetKind()) {
    case tkClass:
      Name();
      SerializeClass(AName, AType->ClassType(), AType->TypeInfo()->LoadObject(AData), -1);
      return;
    case tkRecord:
    case tkMRecord:
      // A TValue is a record by kind but must be written as what it holds, which
      // SerializeFieldOrProp takes care of.
      if (IsTValue(AType->TypeInfo())) break;
      Name();
      SerializeRecord(AName, AType, Data, AType, -1);
      return;
    case tkArray:
    case tkDynArray:
      Name();
      SerializeArray(AName, AType, Data, AType, -1);
      return;
    default: break;
  }
  SerializeFieldOrProp(AName, AType, TValue::Make(AData, AType->TypeInfo()), AAttributes);
}

void TQvSerializer::SerializeValueAt(std::string_view AMemberName, const TQvTypeInfo* AType, const void* AData,
                                     int AIndex) {
  SerializeValue(AMemberName, AType, TValue::Make(AData, AType->TypeInfo()), AIndex);
}

void TQvSerializer::WalkArray() {
  // the array is read in place where it has storage; Held keeps a value read otherwise
  TValue Held;
  // ArrData may point into Held, which is why Held is declared outside the branches and lives
  // until the loop has ended.
  const void* ArrData = nullptr;
  PTypeInfo AI = nullptr;
  const TQvTypeInfo* ArrType = FInstanceTypeInfo;
  // An empty name means the array is the root value, so it is taken from FValue, whose kind must
  // match the type information.
  if (FMemberName.empty()) {
    if (FValue.Kind() != FInstanceTypeInfo->GetKind())
      throw EQvSerializeException(qv::Format(
          "Serialization failure at \"%s\"\r\nThe type of the value does not match the type of the instanceinfo!",
          FPath));
    ArrData = FValue.GetReferenceToRawData();
    AI = FValue.TypeInfo();
  } else if (FParent && FInstancePtr && FParent->FInstanceTypeInfo &&
             (FParent->FInstanceTypeInfo->TypeKind() == qtkArray || FParent->FInstanceTypeInfo->TypeKind() == qtkDynArray)) {
    // an element of an array that is itself an array: its data is the element's storage
    ArrData = FInstancePtr;
    AI = FInstanceTypeInfo->TypeInfo();
  } else {
    // The child knows only its member name, so the array is looked up again in the parent's type,
    // with a field preferred over a property.
    const TQvTypeInfo* PT = FParent ? FParent->FInstanceTypeInfo : nullptr;
    const TRttiType* R = PT ? PT->RttiType() : nullptr;
    const TRttiField* F = R && FParent->FInstancePtr ? R->GetField(FMemberName) : nullptr;
    const TRttiProperty* P = R && FParent->FInstancePtr && !F ? R->GetProperty(FMemberName) : nullptr;
    if (F) {
      ArrData = F->GetAddress(FParent->FInstancePtr);
      AI = F->FieldTypeInfo();
      ArrType = TQvTypes::GetTypeInfo(AI);
    } else if (P) {
      ArrData = P->GetReadAddress(FParent->FInstancePtr);
      // Without a read address the getter is called once and its result kept in Held, so the loop
      // does not run the getter again for each element.
      if (ArrData) {
        AI = P->PropertyTypeInfo();
      } else {
        Held = P->GetValue(FParent->FInstancePtr);
        ArrData = Held.GetReferenceToRawData();
        AI = Held.TypeInfo();
      }
      ArrType = TQvTypes::GetTypeInfo(P->PropertyTypeInfo());
    } else {
      throw EQvSerializeException(qv::Format(
          "Serialization failure at \"%s\"\r\nArrays are only supported as a field or property of another "
          "object/record!",
          FPath));
    }
  }
  // ElemType comes from the declared array type and decides how elements are written; AI describes
  // the data really at hand and supplies length, element access and ValueType.
  const TQvTypeInfo* ElemType = TQvTypes::GetTypeInfo(ArrType->TypeInfo()->ElementType);
  if (!ElemType) return;
  if (!AI || !AI->ArrayLength) RaiseInvalidCast();
  const std::string ElemName = ElementName(ElemType);
  const TQvTypeInfo* ValueType = TQvTypes::GetTypeInfo(AI->ElementType);
  // the length is asked again per element: a hook of an element may change the array
  for (std::size_t I = 0; I < AI->ArrayLength(ArrData); ++I) {
    if (!AI->ArrayElement) RaiseInvalidCast();
    const int Idx = static_cast<int>(I);
    void* E = AI->ArrayElement(const_cast<void*>(ArrData), I);
    switch (ElemType->GetKind()) {
      case tkClass: {
        PTypeInfo ET = AI->ElementType;
        // If the data's element type is not a class although the declared one is, the element is
        // boxed and asked for its object instead of being loaded as a pointer.
        TObject* O = ET && ET->Kind == tkClass ? ET->LoadObject(E) : TValue::Make(E, ET).AsObject();
        SerializeClass(ElemName, ElemType->ClassType(), O, Idx);
        break;
      }
      case tkArray:
      // For [[1,2],[3]] each inner array becomes a child whose parent is an array, so its own
      // WalkArray takes the element's storage as data. The children get indexes 0 and 1, and 1 and
      // 2 are then written with indexes 0 and 1. Index -1 marks a value that is not an element.
      case tkDynArray: SerializeArray(ElemName, ElemType, E, ValueType, Idx); break;
      case tkRecord:
      case tkMRecord: SerializeRecord(ElemName, ElemType, E, ValueType, Idx); break;
      default: SerializeValueAt(ElemName, ElemType, E, Idx); break;
    }
  }
}

// Writes the name first and then picks the writer by kind, so callers must not write the name
// themselves.
void TQvSerializer::SerializeFieldOrProp(std::string_view AName, const TQvTypeInfo* AType, const TValue& AValue,
                                         const std::vector<TCustomAttribute*>* /*AAttributes*/) {
  SerializeName(AName, smtField, FInstanceTypeInfo ? FInstanceTypeInfo->TypeKind() : qtkUnknown,
                AType ? AType->TypeKind() : qtkUnknown);
  void* Data = const_cast<void*>(AValue.GetReferenceToRawData());
  switch (AType ? AType->GetKind() : tkUnknown) {
    case tkInterface: {
      // The order of the tests matters: an object that can serialize itself does so, even if it is
      // also an IQvObject. One that is only an IQvObject is written as its implementing object,
      // and anything else raises.
      IRef<IInterface> I = AValue.IsEmpty() ? IRef<IInterface>() : AValue.AsInterface();
      if (!I) {
        SerializeInterface(AName, AType, nullptr, -1);
      } else if (dynamic_cast<IQvSerializable*>(I.get())) {
        SerializeInterface(AName, AType, I.get(), -1);
      } else if (auto* O = dynamic_cast<IQvObject*>(I.get())) {
        TObject* Impl = O->Implementor();
        SerializeClass(AName, Impl->ClassType(), Impl, -1);
      } else {
        throw EQvSerializeException(
            qv::Format("Serialization failure at \"%s\"\r\nThe field \"%s\" of type \"%s\" cannot be serialized!", FPath,
                   std::string(AName), AType->QualifiedName()));
      }
      break;
    }
    case tkClass: SerializeClass(AName, AType->ClassType(), AValue.AsObject(), -1); break;
    case tkRecord:
    case tkMRecord:
      if (!IsTValue(AType->TypeInfo())) {
        SerializeRecord(AName, AType, Data, AType, -1);
      } else {
        // An empty inner value writes nothing after its name.
        const TValue& Inner = *static_cast<const TValue*>(AValue.GetReferenceToRawData());
        if (!Inner.IsEmpty()) SerializeValue(AName, TQvTypes::GetTypeInfo(Inner.TypeInfo()), Inner, -1);
      }
      break;
    case tkPointer:
      // A pointer is written as the number of its address, not as what it points to; a null
      // pointer normally gives 0.
      SerializeValue(AName, AType,
                     TValue::From<UInt64>(static_cast<UInt64>(reinterpret_cast<std::uintptr_t>(AValue.AsPointer()))),
                     -1);
      break;
    case tkArray:
    case tkDynArray: SerializeArray(AName, AType, Data, AType, -1); break;
    default: SerializeValue(AName, AType, AValue, -1); break;
  }
}

void TQvSerializer::SerializeClass(std::string_view AName, TClass AClass, TObject* AObject, int AIndex) {
  auto* Comp = detail::QvCastCached<TComponent>(AObject);
  const bool IsComp = Comp || (AClass && AClass->InheritsFrom(ClassOf<TComponent>()));
  // A component is written in full only if it has no owner or is owned by the instance being
  // walked; otherwise it is a reference and only its name is written. A form that owns a button
  // writes the whole button, but a menu owned by another form appears as that menu's name. A null
  // component is never full, while other classes are full unless children are excluded.
  bool Full;
  if (ExcludeChildren()) Full = false;
  else if (IsComp)
    Full = Comp && (!Comp->Owner() || static_cast<void*>(static_cast<TObject*>(Comp->Owner())) == FInstancePtr);
  else Full = true;

  // The run-time class is preferred, so a descendant is written with its own members; the declared
  // class is the fallback when that class has no type information.
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AObject ? AObject->ClassType() : AClass);
  if (!T) T = TQvTypes::GetTypeInfo(AClass);
  if (Full) {
    std::string Name(AName);
    // A helper can veto the child here. Name is a separate string for the call, and whatever it
    // holds afterwards is the name used below.
    if (FHelper && !FHelper->CanSerializeChild(this, AObject, AClass, Name)) return;
    if (AObject) SerializeChild(Name, {}, AObject, T, AIndex);  // the type name is not used
    else SerializeValue(Name, T, TValue(), AIndex);
    return;
  }
  // A reference to a component is its name; a null component, or another object under
  // excludechildren, gives an empty string.
  if (IsComp && Comp) SerializeValue(AName, T, TValue::From<std::string>(Comp->GetName()), AIndex);
  else SerializeValue(AName, T, TValue::From<std::string>(std::string()), AIndex);
}

// With excludechildren a record becomes an empty value. WalkMembers has already dropped record
// members in that case, so the branch matters for array elements, which keep their place in the
// array.
void TQvSerializer::SerializeRecord(std::string_view AName, const TQvTypeInfo* /*ADeclaredType*/, void* AData,
                                    const TQvTypeInfo* AValueType, int AIndex) {
  if (ExcludeChildren()) SerializeValue(AName, AValueType, TValue(), AIndex);
  else SerializeChild(AName, "", AData, AValueType, AIndex);
}

// There is no excludechildren test here: an array gets its child either way, and the restriction
// then applies to its elements.
void TQvSerializer::SerializeArray(std::string_view AName, const TQvTypeInfo* ADeclaredType, void* AData,
                                   const TQvTypeInfo* AValueType, int AIndex) {
  SerializeChild(AName, ADeclaredType ? ADeclaredType->Name() : std::string(), AData, AValueType, AIndex);
}

TQvSerializer::~TQvSerializer() { FreeChild(FSpareChild); }

TQvSerializer* TQvSerializer::AcquireChild(void* AData, const TQvTypeInfo* AType) {
  // siblings of one class (the elements of an array, the same member of each element)
  // get the same child object, made again for each value
  if (FSpareChild && QvFindSerializerClassEx(Format(), AType) == FSpareClass) {
    // The slot is emptied while the child is in use, so another child requested in the meantime
    // cannot be the same object.
    TQvSerializer* C = std::exchange(FSpareChild, nullptr);
    C->FValue = TValue();
    // Create and SetParent run in the same order as for a new child, and both discard the
    // excludechildren answer left from the previous value.
    C->Create(AData, AType ? AType->TypeInfo() : nullptr);
    C->SetParent(this);
    return C;
  }
  return CreateChildSerializer(AData, AType);
}

// At most one spare is kept. For an array of 100 records whose child is reusable, the first
// element creates the child and the other 99 take it from the slot; a child that does not fit is
// freed at once.
void TQvSerializer::ReleaseChild(TQvSerializer* AChild) noexcept {
  if (!FSpareChild && AChild->Reusable()) {
    FSpareChild = AChild;
    FSpareClass = AChild->ClassType();
  } else {
    FreeChild(AChild);
  }
}

// The order is start of type, BeforeSerialize, content, AfterSerialize, end of type. A helper that
// sets Handled replaces only the content; the framing and AfterSerialize still happen.
void TQvSerializer::SerializeChild(std::string_view AMemberName, std::string_view /*ATypeName*/, void* AData,
                                   const TQvTypeInfo* AType, int AIndex) {
  TQvSerializer* Child = AcquireChild(AData, AType);
  bool Handled = false;
  IQvSerializerHelper* H = Child->FHelper;
  try {
    Child->SerializeStartType(AMemberName, AType, AIndex);
    if (H) H->BeforeSerialize(Child, Handled);
    // The inner try pairs AfterSerialize with BeforeSerialize even when the content fails. The
    // normal call stands outside it, so an exception from AfterSerialize does not lead to a second
    // call.
    try {
      if (!Handled) Child->DoSerialize(this, AMemberName, FPath);
    } catch (...) {
      if (H) H->AfterSerialize(Child);
      throw;
    }
    if (H) H->AfterSerialize(Child);
    Child->SerializeEndType(AMemberName, AType, AIndex);
  } catch (...) {
    FreeChild(Child);  // a failed child is not kept
    throw;
  }
  // Kept outside the try, so a child is either freed after a failure or released here, never both.
  ReleaseChild(Child);
}

void TQvSerializer::SerializeInterface(std::string_view AName, const TQvTypeInfo* AType, IInterface* AIntf,
                                       int AIndex) {
  if (!AIntf || ExcludeChildren()) {
    SerializeValue(AName, AType, TValue(), AIndex);
    return;
  }
  if (auto* S = dynamic_cast<IQvSerializable*>(AIntf)) {
    // This child writes only the start and end of the type. The content is the text returned by
    // the object's own Serialize, passed to Write as it is, with this serializer's parameters
    // handed on.
    TQvSerializerPtr Child(CreateChildSerializer(AIntf, AType));
    // Inside a record the frame is written regardless of parameters; elsewhere excluderoot set to
    // "true" drops it.
    const bool Framed =
        (FInstanceTypeInfo && FInstanceTypeInfo->TypeKind() == qtkRecord) || GetParam("excluderoot") != "true";
    if (Framed) Child->SerializeStartType(AName, AType, AIndex);
    Write(S->Serialize(Format(), FParams.get()));
    if (Framed) Child->SerializeEndType(AName, AType, AIndex);
    return;
  }
  // SerializeFieldOrProp passes only null or an IQvSerializable, so its calls do not get this far;
  // the exception is for other callers.
  throw EQvSerializeException(
      qv::Format("Serialization failure at \"%s\"\r\nThe field \"%s\" of type \"%s\" cannot be serialized (Record)!", FPath,
             std::string(AName), std::string(GetQvTypeKindName(AType ? AType->TypeKind() : qtkUnknown))));
}

}  // namespace qv
