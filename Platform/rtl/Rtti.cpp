/*
 * Implements the type descriptions: each is created on first request, hangs off its type info and
 * is then filled by the registration builders. Member lookups go through a per-type cache that
 * flattens the type's own members and those of its ancestors, and a global generation counter
 * tells each cache when a registration has made it stale. Reads, writes and calls check access and
 * instance first, then turn the caller's pointer into the declaring type's pointer and hand over
 * to the stored accessor or invoker. Registration should come before queries, because attributes
 * and method-type parameters are built once and do not follow later changes.
 */
#include "Platform/rtl/Rtti.h"

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/AsciiCase.h"

#include <atomic>
#include <unordered_map>

namespace qv {

namespace {

template <class M>
using TNameMap = std::unordered_map<std::string, std::vector<M*>, TAsciiCaseHash, TAsciiCaseEqual>;

// One counter serves all types, because a type's cache also holds its ancestors' members and so
// goes stale when an ancestor changes. Its constant initialisation lets static registrations in
// other source files bump it at load, whatever their order.
std::atomic<unsigned> Generation{1};

std::mutex& TypesLock() {
  // Created on first use and never destroyed, so GetType works during static initialisation and
  // still works while statics are being destroyed at exit.
  static auto* M = new std::mutex;
  return *M;
}

// The front entry is the most derived member, since the cache fills each name's list with own
// members before inherited ones.
template <class M>
M* FindFirst(const TNameMap<M>& Map, std::string_view Name) {
  auto It = Map.find(Name);
  return It == Map.end() || It->second.empty() ? nullptr : It->second.front();
}

void CheckInstance(const void* Instance) {
  if (!Instance) throw EInvalidOperation("Instance is nil");
}

}  // namespace

// ---------------------------------------------------------------------------
// Attributes
// ---------------------------------------------------------------------------
TRttiObject::~TRttiObject() {
  for (TCustomAttribute* A : FAttributes) delete A;
}

// Runs the factories once, on whichever thread asks first. The acquire load pairs with the release
// store below, so a thread that sees the flag set also sees the complete vector.
const std::vector<TCustomAttribute*>& TRttiObject::GetAttributes() const {
  if (FAttributesMade.load(std::memory_order_acquire)) return FAttributes;
  std::call_once(FOnce, [this] {
    FAttributes.reserve(FFactories.size());
    for (const auto& F : FFactories) FAttributes.push_back(F());
    FAttributesMade.store(true, std::memory_order_release);
  });
  return FAttributes;
}

// Must happen before the first GetAttributes call on this item; a factory added later is stored
// but not run.
void TRttiObject::AddAttribute(TAttributeFactory Factory) { FFactories.push_back(std::move(Factory)); }

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------
TRttiType* TRttiField::FieldType() const { return TRttiContext::GetType(FType); }

void TRttiMember::RaiseNilInstance() { throw EInvalidOperation("Instance is nil"); }

TValue TRttiField::GetValue(const void* Instance) const { return TValue::Make(GetAddress(Instance), FType); }

void TRttiField::SetValue(void* Instance, const TValue& Value) const {
  // Resolving the address first makes a nil instance raise before any conversion is tried.
  void* A = GetAddress(Instance);
  if (Value.TypeInfo() == FType) {
    Value.ExtractRawData(A);
    return;
  }
  // The conversion finishes before anything is written, so a value that cannot be cast leaves the
  // field as it was.
  Value.Cast(FType).ExtractRawData(A);
}

TRttiType* TRttiProperty::PropertyType() const { return TRttiContext::GetType(FType); }

TValue TRttiProperty::GetValue(const void* Instance) const {
  // Access is checked before the instance, so a write-only property reports that it is not
  // readable even when the instance is nil.
  if (!FGetter) throw ERttiException("Property " + Name() + " is not readable");
  CheckInstance(Instance);
  return FGetter(Self(Instance));
}

void TRttiProperty::SetValue(void* Instance, const TValue& Value) const {
  if (!FSetter) throw ERttiException("Property " + Name() + " is not writable");
  CheckInstance(Instance);
  FSetter(Self(Instance), Value);
}

TRttiType* TRttiIndexedProperty::PropertyType() const { return TRttiContext::GetType(FType); }

TValue TRttiIndexedProperty::GetValue(const void* Instance, const TValue& Index) const {
  if (!FGetter) throw ERttiException("Property " + Name() + " is not readable");
  CheckInstance(Instance);
  // The index is passed on as given; accessors made by the builder convert it to the index type in
  // ArgRef.
  return FGetter(Self(Instance), Index);
}

void TRttiIndexedProperty::SetValue(void* Instance, const TValue& Index, const TValue& Value) const {
  if (!FSetter) throw ERttiException("Property " + Name() + " is not writable");
  CheckInstance(Instance);
  FSetter(Self(Instance), Index, Value);
}

TRttiType* TRttiParameter::ParamType() const { return TRttiContext::GetType(FType); }

TRttiMethod::TRttiMethod(std::string_view Name, TRttiType* Parent, TMemberVisibility Visibility, TAdjust Adjust,
                         TMethodKind Kind, PTypeInfo ReturnType, TInvoker Invoker)
    : TRttiMember(Name, Parent, Visibility, Adjust), FKind(Kind), FReturnType(ReturnType),
      FInvoker(std::move(Invoker)) {}

// FParams owns the parameter and FParamList mirrors it as the plain list that GetParameters
// returns. Invoke checks the argument count against that list, so both must grow together.
TRttiParameter* TRttiMethod::AddParameter(std::string_view Name, PTypeInfo Type, TParamFlags Flags) {
  FParams.push_back(std::make_unique<TRttiParameter>(Name, Type, Flags));
  FParamList.push_back(FParams.back().get());
  return FParamList.back();
}

// Decides whether Invoke demands an instance. Destructors are not listed, so they need one like
// ordinary methods.
bool TRttiMethod::IsClassMethod() const noexcept {
  switch (FKind) {
    case mkClassProcedure:
    case mkClassFunction:
    case mkConstructor:
    case mkClassConstructor:
    case mkClassDestructor:
    case mkOperatorOverload:
      return true;
    default:
      return false;
  }
}

TRttiType* TRttiMethod::ReturnType() const { return TRttiContext::GetType(FReturnType); }

TValue TRttiMethod::Invoke(const void* Instance, std::span<TValue> Args) const {
  // This check has to come first: the builder's invokers index Args by parameter position without
  // looking at its size.
  if (Args.size() != FParamList.size()) throw EInvocationError("Parameter count mismatch");
  void* SelfPtr = nullptr;
  if (!IsClassMethod()) {
    if (!Instance) throw EInvocationError("Instance is nil");
    SelfPtr = Self(Instance);
  }
  return FInvoker(SelfPtr, Args);
}

TValue TRttiMethod::Invoke(const void* Instance, std::initializer_list<TValue> Args) const {
  // The elements of an initializer_list are const, so they are copied to get a writable span.
  // Values left in var and out parameters land in this copy and do not reach the caller; use the
  // span overload to read them.
  std::vector<TValue> A(Args);
  return Invoke(Instance, std::span<TValue>(A));
}

TValue TRttiMethod::Invoke(const TValue& Instance, std::span<TValue> Args) const {
  // An object value supplies the object pointer itself, while a record value supplies the address
  // of its data, matching the instance convention of the accessors.
  if (Instance.Kind() == tkClass) return Invoke(static_cast<const void*>(Instance.AsObject()), Args);
  return Invoke(Instance.GetReferenceToRawData(), Args);
}

// The class argument only selects this overload. A constructor creates the type it was registered
// for, even if another class is passed.
TValue TRttiMethod::Invoke(TClass, std::span<TValue> Args) const {
  if (!IsClassMethod()) throw EInvocationError("Instance is nil");
  return Invoke(static_cast<const void*>(nullptr), Args);
}

TValue TRttiMethod::Invoke(TClass Class, std::initializer_list<TValue> Args) const {
  std::vector<TValue> A(Args);
  return Invoke(Class, std::span<TValue>(A));
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------
struct TRttiType::TCache {
  // The Generation value this cache was built for; the cache is current only while the two are
  // equal.
  unsigned Gen = 0;
  std::vector<TRttiField*> Fields;
  std::vector<TRttiProperty*> Props;
  std::vector<TRttiIndexedProperty*> Indexed;
  std::vector<TRttiMethod*> Methods;
  TNameMap<TRttiField> FieldsByName;
  TNameMap<TRttiProperty> PropsByName;
  TNameMap<TRttiIndexedProperty> IndexedByName;
  TNameMap<TRttiMethod> MethodsByName;
};

// Passes the address of the name, not a copy, so Name() follows a later NameType call. Info must
// therefore outlive this object.
TRttiType::TRttiType(PTypeInfo Info) : TRttiNamedObject(&Info->Name()), FInfo(Info) {}

TRttiType::~TRttiType() = default;

TRttiType* TRttiType::BaseType() const {
  if (FInfo->Kind == tkClass && FInfo->ClassType) {
    // The parent is read from the metaclass on each call and not stored here, so whoever changes
    // it must call MembersChanged to make the flattened caches follow.
    TClass P = FInfo->ClassType->ClassParent();
    return P ? TRttiContext::GetType(P) : nullptr;
  }
  if (FInfo->Kind == tkInterface) return TRttiContext::GetType(FInfo->IntfParent);
  return nullptr;
}

TRttiType* TRttiType::ElementType() const { return TRttiContext::GetType(FInfo->ElementType); }

bool TRttiType::InheritsFrom(const TRttiType* Other) const noexcept {
  return Other && FInfo->IsAssignableTo(Other->FInfo);
}

const TRttiType::TCache& TRttiType::Cache() const {
  // Read before the member lists are copied. If the counter moves during the build, the cache
  // carries the older number and the next call rebuilds it; reading it afterwards would mark old
  // contents as current.
  unsigned G = Generation.load(std::memory_order_acquire);
  // lock-free once built; a rebuild (registration changed something) keeps the old one
  if (const TCache* Cur = FCurrent.load(std::memory_order_acquire); Cur && Cur->Gen == G) return *Cur;
  std::lock_guard L(FLock);
  // Another thread may have finished the same build while this one waited for the lock.
  if (FCache && FCache->Gen == G) return *FCache;
  auto C = std::make_unique<TCache>();
  C->Gen = G;
  C->Fields = FDeclFields;
  C->Props = FDeclProps;
  C->Indexed = FDeclIndexed;
  C->Methods = FDeclMethods;
  int Depth = 0;
  // Reads the ancestors' declared lists directly, so no second type's FLock is taken. BaseType may
  // take TypesLock while FLock is held, so code running under TypesLock must not call Cache(). The
  // depth limit ends the walk if the parent links form a loop.
  for (const TRttiType* B = BaseType(); B && Depth < 256; B = B->BaseType(), ++Depth) {
    C->Fields.insert(C->Fields.end(), B->FDeclFields.begin(), B->FDeclFields.end());
    C->Props.insert(C->Props.end(), B->FDeclProps.begin(), B->FDeclProps.end());
    C->Indexed.insert(C->Indexed.end(), B->FDeclIndexed.begin(), B->FDeclIndexed.end());
    C->Methods.insert(C->Methods.end(), B->FDeclMethods.begin(), B->FDeclMethods.end());
  }
  // Appending in list order keeps the most derived member first: if a class and its parent both
  // register "Name", the entry holds the class's member, then the parent's, and GetField returns
  // the former.
  for (auto* M : C->Fields) C->FieldsByName[M->Name()].push_back(M);
  for (auto* M : C->Props) C->PropsByName[M->Name()].push_back(M);
  for (auto* M : C->Indexed) C->IndexedByName[M->Name()].push_back(M);
  for (auto* M : C->Methods) C->MethodsByName[M->Name()].push_back(M);
  // Other threads may still be reading the old cache without the lock, and callers may hold
  // references to its vectors, so it is kept. Each rebuild after a registration therefore retains
  // one more cache.
  if (FCache) FOldCaches.push_back(std::move(FCache));
  FCache = std::move(C);
  // Published only once it is completely filled; the release store pairs with the acquire load on
  // the lock-free path.
  FCurrent.store(FCache.get(), std::memory_order_release);
  return *FCache;
}

// The returned list is a snapshot: members registered later appear only in the list a new call
// returns.
const std::vector<TRttiField*>& TRttiType::GetFields() const { return Cache().Fields; }
TRttiField* TRttiType::GetField(std::string_view Name) const { return FindFirst(Cache().FieldsByName, Name); }
const std::vector<TRttiProperty*>& TRttiType::GetProperties() const { return Cache().Props; }
TRttiProperty* TRttiType::GetProperty(std::string_view Name) const { return FindFirst(Cache().PropsByName, Name); }
const std::vector<TRttiIndexedProperty*>& TRttiType::GetIndexedProperties() const { return Cache().Indexed; }
TRttiIndexedProperty* TRttiType::GetIndexedProperty(std::string_view Name) const {
  return FindFirst(Cache().IndexedByName, Name);
}
const std::vector<TRttiMethod*>& TRttiType::GetMethods() const { return Cache().Methods; }

const std::vector<TRttiMethod*>& TRttiType::GetMethods(std::string_view Name) const {
  // Gives unknown names an empty list that outlives the call, as the result is a reference.
  static const std::vector<TRttiMethod*> None;
  const TCache& C = Cache();
  auto It = C.MethodsByName.find(Name);
  return It == C.MethodsByName.end() ? None : It->second;
}

// With overloads this is the one registered first in the most derived type that declares the name;
// use GetMethods to choose among them.
TRttiMethod* TRttiType::GetMethod(std::string_view Name) const { return FindFirst(Cache().MethodsByName, Name); }

const std::vector<TRttiParameter*>& TRttiType::GetParameters() const {
  // Built once from the type info, so parameter names and flags set after the first call do not
  // show up here.
  std::call_once(FParamsOnce, [this] {
    for (const TMethodParam& P : FInfo->MethodParams) {
      FMethodParams.push_back(std::make_unique<TRttiParameter>(P.Name, P.Type, P.Flags));
      FMethodParamList.push_back(FMethodParams.back().get());
    }
  });
  return FMethodParamList;
}

TRttiType* TRttiType::ReturnType() const { return TRttiContext::GetType(FInfo->ResultType); }

TValue TRttiType::Invoke(const TValue& Callable, std::span<TValue> Args) const {
  if (!FInfo->InvokeMethod) throw EInvocationError("Type " + Name() + " is not invokable");
  const auto& Params = FInfo->MethodParams;
  if (Args.size() != Params.size()) throw EInvocationError("Parameter count mismatch");
  TValue Fn = Callable.Cast(FInfo);
  // Sized in full before the loop, because Ptrs keeps addresses into these values and a growing
  // vector would move them.
  std::vector<TValue> Temps(Args.size());
  std::vector<void*> Ptrs(Args.size());
  for (std::size_t I = 0; I < Args.size(); ++I) {
    bool ByRef = Params[I].Flags.Contains(pfVar) || Params[I].Flags.Contains(pfOut);
    if (ByRef) {
      // A var or out argument is converted in the caller's own slot so that the callee's writes
      // reach the caller. An Integer 5 passed for a var Int64 turns that slot into an Int64
      // holding 5, and the call then writes there. Other arguments are converted into Temps and
      // leave the caller's values alone.
      if (Args[I].TypeInfo() != Params[I].Type) Args[I] = Args[I].Cast(Params[I].Type);
      Ptrs[I] = Args[I].GetReferenceToRawData();
    } else {
      Temps[I] = Args[I].Cast(Params[I].Type);
      Ptrs[I] = Temps[I].GetReferenceToRawData();
    }
  }
  TValue Result;
  // The result needs storage of the right type before the call, since the callee writes through
  // its address. For a procedure it stays an empty value.
  if (FInfo->ResultType) Result = TValue::Make(nullptr, FInfo->ResultType);
  FInfo->InvokeMethod(Fn.GetReferenceToRawData(), Ptrs.data(), Result.GetReferenceToRawData());
  return Result;
}

TRttiField* TRttiType::AddField(std::unique_ptr<TRttiField> F) {
  TRttiField* P = F.get();
  FDeclFields.push_back(P);
  FOwned.push_back(std::move(F));
  // Signalled after the list has changed. Signalling first would let a cache built in between
  // carry the new number without this member.
  detail::MembersChanged();
  return P;
}

TRttiProperty* TRttiType::AddProperty(std::unique_ptr<TRttiProperty> Prop) {
  TRttiProperty* P = Prop.get();
  FDeclProps.push_back(P);
  FOwned.push_back(std::move(Prop));
  detail::MembersChanged();
  return P;
}

TRttiIndexedProperty* TRttiType::AddIndexedProperty(std::unique_ptr<TRttiIndexedProperty> Prop) {
  TRttiIndexedProperty* P = Prop.get();
  FDeclIndexed.push_back(P);
  FOwned.push_back(std::move(Prop));
  detail::MembersChanged();
  return P;
}

TRttiMethod* TRttiType::AddMethod(std::unique_ptr<TRttiMethod> M) {
  TRttiMethod* P = M.get();
  FDeclMethods.push_back(P);
  FOwned.push_back(std::move(M));
  detail::MembersChanged();
  return P;
}

// ---------------------------------------------------------------------------
// Context
// ---------------------------------------------------------------------------
TRttiType* TRttiContext::GetType(PTypeInfo Info) {
  if (!Info) return nullptr;
  if (TRttiType* T = Info->RttiType.load(std::memory_order_acquire)) return T;
  std::lock_guard L(TypesLock());
  // Checked again under the lock so that two threads asking at once share one description; relaxed
  // order is enough because the mutex already orders the accesses.
  if (TRttiType* T = Info->RttiType.load(std::memory_order_relaxed)) return T;
  // never freed: descriptions live as long as the process
  TRttiType* T = (Info->Kind == tkMethod || Info->Kind == tkProcedure) ? new TRttiInvokableType(Info)
                                                                         : new TRttiType(Info);
  // Stored only after construction, so the lock-free path above cannot pick up a half-built
  // object.
  Info->RttiType.store(T, std::memory_order_release);
  return T;
}

TRttiType* TRttiContext::GetType(TClass Class) {
  if (!Class) return nullptr;
  return GetType(Class->ClassInfo());
}

TRttiType* TRttiContext::FindType(std::string_view Name) { return GetType(FindTypeInfoByName(Name)); }

std::vector<TRttiType*> TRttiContext::GetTypes() {
  std::vector<TRttiType*> R;
  for (PTypeInfo I : GetAllTypeInfos()) R.push_back(GetType(I));
  return R;
}

TObject* TRttiContext::CreateInstance(std::string_view Name) {
  PTypeInfo I = FindTypeInfoByName(Name);
  // A name that is unknown, or that belongs to a type that is not a class, falls through to the
  // class registry.
  TClass C = I && I->Kind == tkClass ? I->ClassType : nullptr;
  if (!C) C = GetClass(Name);  // classes registered by name only
  if (!C) throw EClassNotFound("Class " + std::string(Name) + " not found");
  return C->Create();
}

// ---------------------------------------------------------------------------
// Registration helpers
// ---------------------------------------------------------------------------
void detail::SplitQualifiedName(std::string_view Qualified, std::string& Unit, std::string& Name) {
  // Dots inside angle brackets belong to type arguments and are skipped, and the last remaining
  // one splits the name: "uDemo.TList<System.TObject>" gives unit "uDemo" and name
  // "TList<System.TObject>". Without such a dot the unit is empty.
  int Depth = 0;
  std::size_t Dot = std::string_view::npos;
  for (std::size_t I = 0; I < Qualified.size(); ++I) {
    char C = Qualified[I];
    if (C == '<') ++Depth;
    else if (C == '>') --Depth;
    else if (C == '.' && Depth == 0) Dot = I;
  }
  if (Dot == std::string_view::npos) {
    Unit.clear();
    Name = Qualified;
  } else {
    Unit = Qualified.substr(0, Dot);
    Name = Qualified.substr(Dot + 1);
  }
}

void detail::NameType(TTypeInfo& Info, std::string_view Qualified) {
  std::string Unit, Name;
  SplitQualifiedName(Qualified, Unit, Name);
  Info.NameMaker = nullptr;
  Info.SetNames(Name, Unit);
  // Runs after SetNames so that generated names which contain this type's name can pick up the new
  // one.
  RefreshGeneratedNames();
  MembersChanged();
}

void detail::MembersChanged() noexcept { Generation.fetch_add(1, std::memory_order_acq_rel); }
// Callers that cache lookups should take this count before looking up, for the same reason as
// Cache() does.
unsigned detail::MembersGeneration() noexcept { return Generation.load(std::memory_order_acquire); }

void detail::ParamName(std::string_view Decl, std::string& Name, bool& IsOut) {
  // The prefix must match exactly and have something after it: "out AValue" gives "AValue" as an
  // out parameter, while "out " alone is kept as an ordinary name.
  IsOut = Decl.size() > 4 && Decl.substr(0, 4) == "out ";
  Name = IsOut ? Decl.substr(4) : Decl;
}

TRttiType* detail::RegisterEnumNames(TTypeInfo& Info, std::string_view QualifiedName,
                                     std::initializer_list<std::string_view> Names) {
  Info.EnumNames.assign(Names.begin(), Names.end());
  Info.MinValue = 0;
  // Two names give the range 0 to 1. The cast comes before the subtraction so that an empty list
  // gives -1, an empty range, instead of a wrapped unsigned value.
  Info.MaxValue = static_cast<Int64>(Names.size()) - 1;
  NameType(Info, QualifiedName);
  return TRttiContext::GetType(&Info);
}

TRttiType* detail::RegisterName(TTypeInfo& Info, std::string_view QualifiedName, TTypeKind Kind) {
  // tkUnknown means keep the present kind. The kind is set before GetType because a new
  // description chooses its class by it.
  if (Kind != tkUnknown) Info.Kind = Kind;
  NameType(Info, QualifiedName);
  return TRttiContext::GetType(&Info);
}

TRttiType* detail::RegisterInterfaceParent(TTypeInfo& Info, PTypeInfo Parent) {
  Info.IntfParent = Parent;
  // The parent decides which inherited members the caches list, so they must be rebuilt although
  // no member was added.
  MembersChanged();
  return TRttiContext::GetType(&Info);
}

TRttiType* detail::RegisterMethodParamNames(TTypeInfo& Info, std::initializer_list<std::string_view> Names) {
  std::size_t I = 0;
  for (std::string_view N : Names) {
    // Surplus names are ignored, and parameters beyond the last given name keep the name they had.
    if (I >= Info.MethodParams.size()) break;
    std::string Name;
    bool IsOut = false;
    ParamName(N, Name, IsOut);
    Info.MethodParams[I].Name = Name;
    if (IsOut) {
      // A non-const reference is seen as var until its name says otherwise, so out replaces that
      // flag. TRttiType::Invoke passes both kinds by reference.
      Info.MethodParams[I].Flags.Exclude(pfVar);
      Info.MethodParams[I].Flags.Include(pfOut);
    }
    ++I;
  }
  return TRttiContext::GetType(&Info);
}

// The layer's own classes and the root interface.
static const TQvRegistration RegisterRoots([] {
  // Descendants inherit this "Create" in their method lists. Found through a class that registers
  // no constructor of its own, it still creates a plain TObject.
  QvRegisterType<TObject>("System.TObject").Constructor<>();
  QvRegisterType<TCustomAttribute>("System.TCustomAttribute").Parent<TObject>();
  QvRegisterType<TInterfacedObject>("System.TInterfacedObject").Parent<TObject>();
  QvRegisterInterface<IInterface>("System.IInterface");
});

}  // namespace qv
