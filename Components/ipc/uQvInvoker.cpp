/*
 * Resolves a method or property name to a member of a module object, prepares its arguments and
 * header, calls it through RTTI and settles who frees the objects involved. What a class exposes
 * per transport is worked out once from its attributes and kept in a cache that all invokers share
 * under a reader-writer lock. An invoker is used in order: Initialize binds the member and builds
 * the arguments, the caller may then replace them, and Invoke runs the call. A caller may run
 * HasMethod first and pass its findings to Initialize, which otherwise does that lookup itself.
 */
#include "Components/ipc/uQvInvoker.h"

#include "Components/common/uQvTypes.h"
#include "Components/ipc/uQvIPCStartup_Impl.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <unordered_set>

namespace qv {

// The attribute constructors copy this default and DevAccess, so a change reaches only attributes
// built afterwards.
TQvInvokableMethodTypes DefInvokableBy{invSOAP, invJSON, invREST};
TQvInvokableMethodAccess DevAccess = invAnonymous;
// Null until the unit's init runs; while it is null, Initialize adds no default header.
TQvSessionHeaderClass DefSessionHeaderClass = nullptr;

namespace {

const TQvRegistration Registration([] {
  QvRegisterEnum<TQvInvokableMethodType>("uQvInvoker.TQvInvokableMethodType", {"invSOAP", "invJSON", "invREST"});
  QvRegisterEnum<TQvInvokableMethodAccess>("uQvInvoker.TQvInvokableMethodAccess", {"invAnonymous", "invAuthenticated"});
  QvRegisterEnum<TQvInvokableMethodHeaderDirection>("uQvInvoker.TQvInvokableMethodHeaderDirection",
                                                    {"shdIn", "shdOut", "shdInOut", "shdFault"});
  QvRegisterType<TQvInvokableMethodHeader>("uQvInvoker.TQvInvokableMethodHeader").Parent<TObject>();
  QvRegisterType<TQvSessionHeader>("uQvInvoker.TQvSessionHeader")
      .Parent<TQvInvokableMethodHeader>()
      .Field("SessionId", &TQvSessionHeader::SessionId)
      .Field("UserName", &TQvSessionHeader::UserName);
});

// Null for a missing parameter, an untyped one and one whose type is not a class, so callers need
// no check of their own.
TClass ParamClass(const TRttiParameter* AParameter) {
  PTypeInfo T = AParameter ? AParameter->ParamTypeInfo() : nullptr;
  return T && T->Kind == tkClass ? T->ClassType : nullptr;
}

bool ClassDerivesFrom(TClass AClass, TClass ABase) { return AClass && ABase && AClass->InheritsFrom(ABase); }

// A header class that is no header class is a declaration error of the host.
std::unique_ptr<TQvInvokableMethodHeader> CreateHeader(TClass AClass) {
  // The cast below is valid only because of this check.
  if (!AClass->InheritsFrom(ClassOf<TQvInvokableMethodHeader>()))
    RaiseFmt<Exception>("Arguments of type \"%s\" are not supported by Invokable Methods!", AClass->ClassName());
  return std::unique_ptr<TQvInvokableMethodHeader>(static_cast<TQvInvokableMethodHeader*>(AClass->Create()));
}

// An owned component is freed by its owner, so both Adopt and ClearValue must leave it alone.
bool IsOwnedComponent(TObject* AObject) {
  auto* C = dynamic_cast<TComponent*>(AObject);
  return C && C->Owner();
}

// Names folded once: the cache key of a class's invokable members.
std::string FoldName(std::string_view AName) {
  // Only A to Z are folded and other bytes stay as they are, so "GetUser" becomes "getuser".
  // Building and looking up Names must both use this folding or lookups miss.
  std::string R(AName);
  for (char& C : R)
    if (C >= 'A' && C <= 'Z') C = static_cast<char>(C - 'A' + 'a');
  return R;
}

bool IsMethodType(PTypeInfo AType) { return AType && (AType->Kind == tkMethod || AType->Kind == tkProcedure); }

// Per class and transport: what the class publishes, and every member name mapped to
// the member the name resolves to (the first invokable candidate, else the last one
// examined). Built on the first call for that class and transport from the class's own
// members only, so outside names never grow it.
struct TResolved {
  TRttiMethod* Method = nullptr;
  TRttiProperty* Prop = nullptr;
  bool Invokable = false;
  // the attributes of the member the name resolves to
  TQvInvokableMethodAccess Access = invAnonymous;
  // False for a property, and for a method with a header attribute that names no class. True with
  // a null HeaderClass means the method's attributes ask for no header.
  bool HeaderKnown = false;
  TClass HeaderClass = nullptr;
};

// The header class a method's attributes name (the last one for the way in or out);
// false when one of them names no class, which the call itself reports.
bool AttributeHeader(const TRttiMethod* AMethod, TClass& AClass) {
  // Attributes for other directions are skipped before their class is looked at, so a missing
  // class there does not make the result false.
  AClass = nullptr;
  for (TCustomAttribute* X : AMethod->GetAttributes()) {
    auto* H = dynamic_cast<QvInvokableMethodHeader*>(X);
    if (!H || (H->GetDirection() != shdIn && H->GetDirection() != shdOut)) continue;
    if (!H->GetHeaderClass()) return false;
    AClass = H->GetHeaderClass();
  }
  return true;
}
using TNameMap = std::unordered_map<std::string, TResolved>;

// Filled by BuildEntry before it enters the cache and not changed after that, which lets readers
// use it without holding the lock.
struct TClassEntry {
  TQvPublishedMemberList Published;
  std::unordered_set<const TRttiMember*> Callable;
  TNameMap Names;
};

std::shared_mutex GCacheLock;
// A function-local static is built on first use, so it does not depend on the order of static
// initialization. The key pairs the type with the transport, so one class has a separate entry for
// each transport asked for.
std::map<std::pair<const TRttiType*, int>, std::unique_ptr<TClassEntry>>& Cache() {
  static std::map<std::pair<const TRttiType*, int>, std::unique_ptr<TClassEntry>> M;
  return M;
}

// Works in three steps that build on each other: collect the published members, map each name to
// one member, then read access and header for the member each name ended up with.
std::unique_ptr<TClassEntry> BuildEntry(const TRttiType* AType, TQvInvokableMethodType ATransport) {
  auto E = std::make_unique<TClassEntry>();
  TQvPublishedMemberList& L = E->Published;
  auto SessionRequired = [&](const TRttiObject* AMember) {
    for (TCustomAttribute* X : AMember->GetAttributes())
      if (auto* A = dynamic_cast<QvInvokableMethod*>(X); A && A->GetInvokableBy().Contains(ATransport) &&
                                                         A->GetSessionRequired())
        return true;
    return false;
  };
  for (TRttiMethod* M : AType->GetMethods()) {
    // Constructors and destructors are left out even when an attribute admits them.
    if (M->IsConstructor() || M->IsDestructor() || !QvAllowsTransport(M, ATransport)) continue;
    L.Members.push_back({M, M, nullptr, QvGetAccess(M, ATransport), SessionRequired(M)});
  }
  for (TRttiProperty* P : AType->GetProperties()) {
    // Readable data properties become members and write-only properties of a method type become
    // events. The other two combinations, a readable method-type property and a write-only data
    // property, are not published.
    const bool MethodType = IsMethodType(P->PropertyTypeInfo());
    if (P->IsReadable() && !MethodType) {
      if (QvAllowsTransport(P, ATransport))
        L.Members.push_back({P, nullptr, P, QvGetAccess(P, ATransport), SessionRequired(P)});
      continue;
    }
    if (P->IsReadable() || !MethodType) continue;
    // an event: its invocation attributes decide, else the event mark
    const bool HasInvocationAttribute = P->GetAttribute<QvInvokableMethod>() != nullptr;
    // An invocation attribute overrules the event mark: an event marked QvWebEvent whose
    // invocation attributes admit only invSOAP is not listed for invJSON.
    if (HasInvocationAttribute ? QvAllowsTransport(P, ATransport) : P->HasAttribute<QvWebEvent>())
      L.Events.push_back({P, QvGetAccess(P, ATransport)});
  }
  // Must be complete before the names are visited, because Visit reads it. Events are not in
  // Members, so they never become callable.
  for (const TQvPublishedMember& M : L.Members) E->Callable.insert(M.Member);

  // Keeps the first invokable candidate. With three overloads of one name of which only the second
  // is invokable, the first is stored, the second replaces it and the third is ignored. With none
  // invokable, the third stays.
  auto Visit = [&](const std::string& Name, TRttiMethod* M, TRttiProperty* P) {
    TResolved& R = E->Names[FoldName(Name)];
    if (R.Invokable) return;
    if (M) {
      R.Method = M;
      R.Invokable = E->Callable.count(M) > 0;
    } else if (!R.Method) {
      // properties count only when no method of that name exists
      R.Prop = P;
      R.Invokable = E->Callable.count(P) > 0;
    }
  };
  // Methods go first because a property is taken only if no method has the name. Even a method
  // that is not invokable hides a property of the same name.
  for (TRttiMethod* M : AType->GetMethods()) Visit(M->Name(), M, nullptr);
  for (TRttiProperty* P : AType->GetProperties()) Visit(P->Name(), nullptr, P);
  for (auto& [Name, R] : E->Names) {
    R.Access = QvGetAccess(R.Method ? static_cast<const TRttiObject*>(R.Method) : R.Prop, ATransport);
    R.HeaderKnown = R.Method && AttributeHeader(R.Method, R.HeaderClass);
  }
  return E;
}

// The returned reference outlives the lock: entries sit behind a unique_ptr and nothing here
// erases or replaces one.
const TClassEntry& EntryOf(const TRttiType* AType, TQvInvokableMethodType ATransport) {
  const auto Key = std::make_pair(AType, static_cast<int>(ATransport));
  {
    std::shared_lock Read(GCacheLock);
    auto It = Cache().find(Key);
    if (It != Cache().end()) return *It->second;
  }
  // built outside the lock: attribute factories and type caches take their own locks
  auto Built = BuildEntry(AType, ATransport);
  std::unique_lock Write(GCacheLock);
  auto& Slot = Cache()[Key];
  // Two threads may build the same entry at once. The first to get here stores its own and the
  // second drops its copy, so references already handed out stay valid.
  if (!Slot) Slot = std::move(Built);
  return *Slot;
}

std::shared_mutex GArgumentClassLock;
std::unordered_set<TClass>& ArgumentClasses() {
  static std::unordered_set<TClass> S;
  return S;
}

// Gives callers with no type a list to refer to, so the functions below can return a reference in
// every case.
const TQvPublishedMemberList& EmptyList() {
  static const TQvPublishedMemberList L;
  return L;
}

}  // namespace

// Attributes

QvInvokableMethod::QvInvokableMethod(bool ASessionRequired)
    : FInvokableBy(DefInvokableBy), FAccess(DevAccess), FSessionRequired(ASessionRequired) {}
// What a constructor is not given comes from the defaults: here the access is DevAccess as it
// stands when the attribute is built.
QvInvokableMethod::QvInvokableMethod(TQvInvokableMethodTypes AInvokableBy, bool ASessionRequired)
    : FInvokableBy(AInvokableBy), FAccess(DevAccess), FSessionRequired(ASessionRequired) {}
QvInvokableMethod::QvInvokableMethod(TQvInvokableMethodAccess AAccess, bool ASessionRequired)
    : FInvokableBy(DefInvokableBy), FAccess(AAccess), FSessionRequired(ASessionRequired) {}
QvInvokableMethod::QvInvokableMethod(TQvInvokableMethodTypes AInvokableBy, TQvInvokableMethodAccess AAccess,
                                     bool ASessionRequired)
    : FInvokableBy(AInvokableBy), FAccess(AAccess), FSessionRequired(ASessionRequired) {}

QvInvokableMethodHeader* QvGetHeaderAttribute(const TRttiType* AType) {
  return AType ? AType->GetAttribute<QvInvokableMethodHeader>() : nullptr;
}

// Null for a null class and for one without type information, so absence of the attribute and
// absence of the type look alike to the caller.
QvInvokableMethodHeader* QvGetHeaderAttribute(TClass AClass) {
  if (!AClass) return nullptr;
  const TQvTypeInfo* Info = TQvTypes::GetTypeInfo(AClass);
  return Info ? QvGetHeaderAttribute(Info->GetRttiType()) : nullptr;
}

QvInvokableMethodHeader* QvGetHeaderAttribute(const TRttiMethod* AMethod) {
  return AMethod ? AMethod->GetAttribute<QvInvokableMethodHeader>() : nullptr;
}

QvInvokableMethodHeader* QvGetHeaderAttribute(const TRttiParameter* AParameter) {
  TClass C = ParamClass(AParameter);
  return C ? QvGetHeaderAttribute(C) : nullptr;
}

bool QvGetHeaderAttribute(const TRttiParameter* AParameter, QvInvokableMethodHeader*& AAttribute) {
  AAttribute = QvGetHeaderAttribute(AParameter);
  return AAttribute != nullptr;
}

bool QvGetHeaderAttribute(const TRttiMethod* AMethod, QvInvokableMethodHeader*& AAttribute) {
  AAttribute = QvGetHeaderAttribute(AMethod);
  return AAttribute != nullptr;
}

bool IsMethodHeaderParam(const TRttiParameter* AParameter) {
  return ClassDerivesFrom(ParamClass(AParameter), ClassOf<TQvInvokableMethodHeader>());
}

bool IsSessionHeaderParam(const TRttiParameter* AParameter) {
  return ClassDerivesFrom(ParamClass(AParameter), ClassOf<TQvSessionHeader>());
}

// Looks at one attribute whatever its transport. A member without any gets DevAccess as it is now,
// not as it was when attributes were built.
TQvInvokableMethodAccess QvGetAccess(const TRttiObject* AMember) {
  const QvInvokableMethod* A = AMember ? AMember->GetAttribute<QvInvokableMethod>() : nullptr;
  return A ? A->GetAccess() : DevAccess;
}

// One admitting attribute is enough. A member with no QvInvokableMethod is refused on every
// transport, since DefInvokableBy acts only through an attribute.
bool QvAllowsTransport(const TRttiObject* AMember, TQvInvokableMethodType ATransport) {
  if (!AMember) return false;
  for (TCustomAttribute* X : AMember->GetAttributes())
    if (auto* A = dynamic_cast<QvInvokableMethod*>(X); A && A->GetInvokableBy().Contains(ATransport)) return true;
  return false;
}

// The strictest matching attribute wins: if one admits invJSON as invAnonymous and another as
// invAuthenticated, the answer is invAuthenticated in either order. Attributes for other
// transports do not count.
TQvInvokableMethodAccess QvGetAccess(const TRttiObject* AMember, TQvInvokableMethodType ATransport) {
  if (!AMember) return DevAccess;
  bool Admitted = false;
  for (TCustomAttribute* X : AMember->GetAttributes()) {
    auto* A = dynamic_cast<QvInvokableMethod*>(X);
    if (!A || !A->GetInvokableBy().Contains(ATransport)) continue;
    if (A->GetAccess() == invAuthenticated) return invAuthenticated;
    Admitted = true;
  }
  // When no attribute admits the transport, the answer falls back to the lookup that ignores
  // transports.
  return Admitted ? invAnonymous : QvGetAccess(AMember);
}

// The first match in list order is returned, and the pointer refers into Members, so it lasts only
// as long as the list stays unchanged.
const TQvPublishedMember* TQvPublishedMemberList::Find(std::string_view AName) const {
  for (const TQvPublishedMember& M : Members)
    if (SameText(M.Name(), AName)) return &M;
  return nullptr;
}

bool TQvPublishedMemberList::Contains(const TRttiMember* AMember) const {
  return std::any_of(Members.begin(), Members.end(), [&](const TQvPublishedMember& M) { return M.Member == AMember; });
}

const TQvPublishedMemberList& QvPublishedMembers(const TRttiType* AType, TQvInvokableMethodType ATransport) {
  return AType ? EntryOf(AType, ATransport).Published : EmptyList();
}

const TQvPublishedMemberList& QvPublishedMembers(TClass AClass, TQvInvokableMethodType ATransport) {
  return QvPublishedMembers(AClass ? TRttiContext::GetType(AClass) : nullptr, ATransport);
}

// Registrations are not counted: a class registered twice is gone after one unregister.
void QvRegisterArgumentClass(TClass AClass) {
  if (!AClass) return;
  std::unique_lock Write(GArgumentClassLock);
  ArgumentClasses().insert(AClass);
}

void QvUnregisterArgumentClass(TClass AClass) {
  std::unique_lock Write(GArgumentClassLock);
  ArgumentClasses().erase(AClass);
}

bool QvIsArgumentClass(TClass AClass) {
  std::shared_lock Read(GArgumentClassLock);
  return AClass && ArgumentClasses().count(AClass) > 0;
}

// The first attribute naming a session header class decides. AHeaderClass is null whenever the
// result is false.
bool HasSessionHeaderAttribute(const TRttiObject* AMember, TClass& AHeaderClass) {
  AHeaderClass = nullptr;
  if (!AMember) return false;
  for (TCustomAttribute* X : AMember->GetAttributes()) {
    auto* H = dynamic_cast<QvInvokableMethodHeader*>(X);
    if (H && ClassDerivesFrom(H->GetHeaderClass(), ClassOf<TQvSessionHeader>())) {
      AHeaderClass = H->GetHeaderClass();
      return true;
    }
  }
  return false;
}

bool HasSessionHeaderAttribute(const TRttiObject* AMember) {
  TClass C;
  return HasSessionHeaderAttribute(AMember, C);
}

// TQvInvoker

TQvInvoker::TQvInvoker(TObject* AAppServer, TObject* AModule, std::string_view AModuleName)
    : FCreatedObjects(std::make_unique<TQvInvokerObjectList>(true)),
      FAppServer(AAppServer),
      FModule(AModule),
      FModuleName(AModuleName) {
  SetAutoDestroy(false);
}

// Objects in FCreatedObjects, adopted results included, are let go here, so a caller must finish
// with a result object before the invoker ends.
TQvInvoker::~TQvInvoker() {
  FOutputParams.clear();
  FMethodHeader.reset();
  FCreatedObjects->Clear();
}

// A parameter with the right name but without the flag is passed over. ArgValue is left untouched
// when nothing matches.
bool TQvInvoker::FindArgument(std::string_view AArgName, TParamFlag AArgFlag, TValue& ArgValue) const {
  for (std::size_t I = 0; I < FParameters.size() && I < FArguments.size(); ++I)
    if (SameText(FParameters[I]->Name(), AArgName) && FParameters[I]->Flags().Contains(AArgFlag)) {
      ArgValue = FArguments[I];
      return true;
    }
  return false;
}

bool TQvInvoker::FindArgument(std::string_view AArgName, TValue& ArgValue) const {
  int I;
  // The index comes from the parameter list, so it is also checked against the arguments, which
  // may be fewer.
  if (!FindArgument(AArgName, I) || I >= ArgumentCount()) return false;
  ArgValue = FArguments[static_cast<std::size_t>(I)];
  return true;
}

bool TQvInvoker::FindArgument(std::string_view AArgName, int& ArgIndex) const {
  for (std::size_t I = 0; I < FParameters.size(); ++I)
    if (SameText(FParameters[I]->Name(), AArgName)) {
      ArgIndex = static_cast<int>(I);
      return true;
    }
  // The -1 is refused by GetArgument and SetArgument, so an unchecked miss raises there.
  ArgIndex = -1;
  return false;
}

TValue TQvInvoker::GetArgument(int AIndex) const {
  if (AIndex < 0 || AIndex >= ArgumentCount()) throw EArgumentOutOfRangeException("Argument out of range");
  return FArguments[static_cast<std::size_t>(AIndex)];
}

void TQvInvoker::SetArgument(int AIndex, const TValue& AValue) {
  if (AIndex < 0 || AIndex >= ArgumentCount()) throw EArgumentOutOfRangeException("Argument out of range");
  FArguments[static_cast<std::size_t>(AIndex)] = AValue;
}

// Looks the type up once and keeps it. It stays null when there is no module or no type
// information, which callers must check.
void TQvInvoker::RecordModuleType() {
  if (FModuleType || !FModule) return;
  const TQvTypeInfo* Info = TQvTypes::GetTypeInfo(FModule->ClassType());
  if (Info) FModuleType = Info->GetRttiType();
}

bool TQvInvoker::CanInvoke(const TRttiMember* AMember) {
  RecordModuleType();
  if (!AMember || !FModuleType) return false;
  return EntryOf(FModuleType, GetInvokeType()).Callable.count(AMember) > 0;
}

// AMethod or AProp is filled in even when the answer is false for a member that exists but may not
// be invoked. Initialize needs this to tell an unknown name from a refused one.
bool TQvInvoker::HasMethod(const TRttiType* AType, std::string_view AName, TRttiMethod*& AMethod,
                           TRttiProperty*& AProp) {
  AMethod = nullptr;
  AProp = nullptr;
  if (!AType) return false;
  // This also sets FModuleType, which makes a later Initialize trust the member and verdict passed
  // to it.
  RecordModuleType();
  const TNameMap& Map = EntryOf(AType, GetInvokeType()).Names;
  auto It = Map.find(FoldName(AName));
  if (It == Map.end()) return false;
  AMethod = It->second.Method;
  AProp = It->second.Method ? nullptr : It->second.Prop;
  // an invokable member's access comes from its attributes alone, never the default
  FKnownMember = !It->second.Invokable ? nullptr : AMethod ? static_cast<const TRttiObject*>(AMethod) : AProp;
  // These remembered facts are used only where FKnownMember equals the bound member, so leftovers
  // from a lookup of another name have no effect.
  FKnownAccess = It->second.Access;
  FKnownHeader = It->second.HeaderKnown;
  FKnownHeaderClass = It->second.HeaderClass;
  return It->second.Invokable;
}

// A header parameter comes before the method's attributes, and the first such parameter wins.
// Without either, no header is set here.
void TQvInvoker::ChooseHeader() {
  for (TRttiParameter* P : FParameters) {
    TClass C = ParamClass(P);
    if (C && (IsMethodHeaderParam(P) || QvGetHeaderAttribute(P))) {
      // a class marked by the attribute must still be a header object to serve as one
      if (!IsMethodHeaderParam(P))
        RaiseFmt<Exception>("Arguments of type \"%s\" are not supported by Invokable Methods!", C->ClassName());
      FMethodHeader.reset(static_cast<TQvInvokableMethodHeader*>(C->Create()));
      return;
    }
  }
  TClass HeaderClass = nullptr;
  // Without usable cached facts the attributes are read again, and one that names no class is
  // reported by the assertion.
  if (FKnownHeader && FKnownMember == FMethod)
    HeaderClass = FKnownHeaderClass;
  else
    Assert(AttributeHeader(FMethod, HeaderClass), "A Header of an Invokable Method must have a HeaderClass Assigned!");
  if (HeaderClass) FMethodHeader = CreateHeader(HeaderClass);
}

TValue TQvInvoker::InitialArgument(const TRttiParameter* AParam) {
  PTypeInfo T = AParam->ParamTypeInfo();
  const TTypeKind Kind = T ? T->Kind : tkUnknown;
  switch (Kind) {
    case tkInteger: case tkChar: case tkEnumeration: case tkFloat: case tkString: case tkSet: case tkWChar:
    case tkLString: case tkWString: case tkUString: case tkVariant: case tkInt64: case tkDynArray:
      return TValue::Make(nullptr, T);
    case tkRecord: case tkMRecord:
      // A parameter declared as TValue gets a TValue wrapped in another, so the argument keeps the
      // declared type.
      if (T == TypeInfo<TValue>()) return TValue::From<TValue>(TValue());
      return TValue::Make(nullptr, T);
    case tkClass: {
      TClass C = T->ClassType;
      // The parameter shares the header object, which FMethodHeader keeps owning; it is therefore
      // not added to FCreatedObjects.
      if (FMethodHeader && C && FMethodHeader->ClassName() == C->ClassName())
        return TValue::FromObject(FMethodHeader.get(), T);
      // the abstract stream class has no instance of its own: a stream body fills it
      if (C == ClassOf<TStream>()) return TValue::FromObject(nullptr, T);
      // the nearest registered constructor decides; a component's takes its owner
      bool Refused = !C || !C->HasFactory() || C->InheritsFrom(ClassOf<TComponent>());
      if (C) {
        if (TRttiType* RT = TRttiContext::GetType(C))
          for (TRttiMethod* M : RT->GetMethods("Create"))
            if (M->IsConstructor()) {
              // Both paths leave the loop, so only the first constructor found counts. If it takes
              // parameters the class is refused, even when a later one takes none.
              Refused = Refused || !M->GetParameters().empty();
              if (!M->GetParameters().empty()) break;
              // A constructor without parameters lifts the refusal for components set above; only
              // a missing factory still refuses the class.
              Refused = !C->HasFactory();
              break;
            }
      }
      if (Refused)
        RaiseFmt<Exception>("Arguments of type \"%s\" are not supported by Invokable Methods!",
                            C ? C->ClassName() : GetTypeName(T));
      TObject* O = C->Create();
      // Listed at once, so the destructor still lets it go if a later parameter makes Initialize
      // raise.
      FCreatedObjects->Add(O);
      return TValue::FromObject(O, T);
    }
    default:
      RaiseFmt<Exception>("Arguments of type \"%s\" are not supported by Invokable Methods!", GetKindName(Kind));
  }
}

void TQvInvoker::Initialize(std::string_view AMethodOrPropertyName, const TRttiType* AModuleType,
                            TRttiMethod* AMethod, TRttiProperty* AProp, bool AIsInvokable) {
  FMethodOrPropertyName = std::string(AMethodOrPropertyName);
  bool Invokable = AIsInvokable;
  // With the type already recorded, the caller's member and AIsInvokable are taken as given.
  // Otherwise those arguments are ignored and the name is resolved here.
  if (FModuleType) {
    FMethod = AMethod;
    FProperty = AProp;
    if (AModuleType) FModuleType = AModuleType;
  } else {
    RecordModuleType();
    if (!FModuleType)
      RaiseFmt<Exception>("Failed to find the moduletype for \"%s.%s\"!", FModuleName, FMethodOrPropertyName);
    Invokable = HasMethod(FModuleType, FMethodOrPropertyName, FMethod, FProperty);
  }
  if (!FMethod && !FProperty)
    RaiseFmt<Exception>("The specified module \"%s\" does not contain a method or property with the name \"%s\"!",
                        FModuleName, FMethodOrPropertyName);
  if (!Invokable)
    RaiseFmt<Exception>("The method with the name \"%s\" of module \"%s\" cannot be invoked!", FMethodOrPropertyName,
                        FModuleName);
  if (FMethod) {
    FParameters = FMethod->GetParameters();
    // The header must exist before the arguments, because InitialArgument hands it to the
    // parameter of its class.
    ChooseHeader();
    FArguments.assign(FParameters.size(), TValue());
    for (std::size_t I = 0; I < FParameters.size(); ++I) {
      const TParamFlags Flags = FParameters[I]->Flags();
      // Keyed by position: for a method with a const parameter followed by an out parameter, the
      // map holds only index 1.
      if (Flags.Contains(pfVar) || Flags.Contains(pfOut)) FOutputParams[static_cast<int>(I)] = FParameters[I];
      FArguments[I] = InitialArgument(FParameters[I]);
    }
  }
  // Reached for properties too, so they also get the default header.
  if (!FMethodHeader && DefSessionHeaderClass)
    FMethodHeader = CreateHeader(DefSessionHeaderClass);
}

TValue TQvInvoker::_Invoke() {
  if (!FMethod) {
    if (!FProperty) RaiseFmt<Exception>("The method with the name \"%s\" of module \"%s\" cannot be invoked!",
                                        FMethodOrPropertyName, FModuleName);
    return FProperty->GetValue(FModule);
  }
  TValue R = FMethod->Invoke(FModule, std::span<TValue>(FArguments));
  // A method declared to return TValue yields a value inside a value, and one layer is removed
  // here. An empty inner value is not unwrapped; the outer one is returned.
  if (R.TypeInfo() == TypeInfo<TValue>()) {
    TValue Inner = R.AsType<TValue>();
    if (!Inner.IsEmpty()) return Inner;
  }
  return R;
}

// Takes over an object only if nobody else answers for it: not an owner component, the header
// slot, a holder, or the object's own automatic destruction. An object already listed is not added
// twice.
void TQvInvoker::Adopt(TObject* AObject) {
  if (!AObject || IsOwnedComponent(AObject) || AObject == FMethodHeader.get()) return;
  if (auto* H = dynamic_cast<IQvHeldObject*>(AObject); H && H->HeldBy()) return;
  if (auto* Q = dynamic_cast<TQvObject*>(AObject); Q && Q->GetAutoDestroy()) return;
  if (FCreatedObjects->IndexOf(AObject) >= 0) return;
  FCreatedObjects->Add(AObject);
}

bool TQvInvoker::KeepsResult() const {
  // what a property answers is the module's; a method says so by its mark
  return !FMethod || FMethod->HasAttribute<QvKeptObject>();
}

// Gives the declared spelling once a member is bound: a request for "getuser" that resolved to
// GetUser answers "GetUser".
const std::string& TQvInvoker::GetResolvedName() const {
  if (FMethod) return FMethod->Name();
  if (FProperty) return FProperty->Name();
  return FMethodOrPropertyName;
}

void TQvInvoker::AdoptResult(const TValue& AResult) {
  // only objects are adopted: the attributes are read for them alone
  if ((AResult.Kind() != tkDynArray && !AResult.IsObject()) || KeepsResult()) return;
  if (AResult.Kind() == tkDynArray) {
    PTypeInfo E = AResult.TypeInfo()->ElementType;
    // Only arrays whose direct elements are objects are walked; nested arrays and records are not
    // searched.
    if (!E || E->Kind != tkClass) return;
    for (Int64 I = 0, N = AResult.GetArrayLength(); I < N; ++I) Adopt(AResult.GetArrayElement(I).AsObject());
  } else if (AResult.IsObject()) {
    Adopt(AResult.AsObject());
  }
}

// The clean-up runs whether the call returns or raises. After a raise Result is still empty, so
// only the arguments are settled.
TValue TQvInvoker::Invoke() {
  TValue Result;
  auto Settle = [&] {
    // Adopting comes first so that an object returned both as the result and in an argument is
    // already listed, and ClearValue skips it.
    AdoptResult(Result);
    std::unordered_set<TObject*> Cleared;  // one object in two var arguments is freed once
    // objects the method keeps (its result, or a marked parameter) are never freed
    if (Result.IsObject() && FMethod && FMethod->HasAttribute<QvKeptObject>()) Cleared.insert(Result.AsObject());
    // All marks are gathered before anything is freed. If arguments 0 and 2 hold the same object
    // and only parameter 2 is marked as kept, argument 0 must not free it.
    for (std::size_t I = 0; I < FArguments.size(); ++I) {
      const TValue& A = FArguments[I];
      if (A.Kind() != tkClass) continue;
      TObject* O = A.AsObject();
      if (I < FParameters.size() && FParameters[I]->HasAttribute<QvKeptObject>()) Cleared.insert(O);
    }
    for (const TValue& A : FArguments) {
      if (A.Kind() != tkClass) continue;
      TObject* O = A.AsObject();
      // A failed insert means the object is kept or was already dealt with.
      if (!O || !Cleared.insert(O).second) continue;
      ClearValue(A);
    }
  };
  try {
    Result = _Invoke();
  } catch (...) {
    Settle();
    throw;
  }
  Settle();
  return Result;
}

// Frees only what nobody here owns, such as an object a caller set as an argument. Those made by
// InitialArgument are in FCreatedObjects and are skipped.
void TQvInvoker::ClearValue(const TValue& AValue) {
  if (AValue.Kind() != tkClass) return;
  TObject* O = AValue.AsObject();
  if (!O || O == FMethodHeader.get() || IsOwnedComponent(O) || FCreatedObjects->IndexOf(O) >= 0) return;
  // Free refuses a counted object that interfaces still reference; its last release frees it
  try {
    O->Free();
  } catch (...) {
  }
}

TQvInvokableMethodAccess TQvInvoker::GetAccess() const {
  const TRttiObject* M = FMethod ? static_cast<const TRttiObject*>(FMethod) : FProperty;
  // The remembered access holds only for the member HasMethod found invokable; any other bound
  // member has its attributes read again.
  if (M && M == FKnownMember) return FKnownAccess;
  return QvGetAccess(M, GetInvokeType());
}

namespace detail {
// From here on Initialize gives a session header to calls that name no header of their own.
void QvInvokerUnitInit() { DefSessionHeaderClass = ClassOf<TQvSessionHeader>(); }
}  // namespace detail

}  // namespace qv
