// Building the API description: the document shell, the modules with their methods and
// events, and the types they use (described once, then referenced, so recursive types end).
#include "Components/ipc/appserver/uQvAppServerRtti.h"

#include "Components/ipc/appserver/uQvAppServer.h"
#include "Components/xml/serializer/uQvSerializer.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SysUtils.h"

#include <array>
#include <string>

namespace qv {

namespace {

// The publication lists that AddModule consults. A member that appears in at least one of them is
// described, and one that appears in all three is still described once.
constexpr std::array<TQvInvokableMethodType, 3> cTransports = {invSOAP, invJSON, invREST};

// Framework types that are only named, never described.
constexpr std::array<std::string_view, 13> cExcludedNames = {
    "TValue",        "TComponent",       "TDataModule",  "TForm",
    "TQvComponent",  "TQvMemoryStream",  "TQvObject",    "TQvJSONBase",
    "TQvSOAPResponse", "TQvSerializableComponent", "TQvCustomSimpleType", "TQvDOMNode",
    "TQvDOMObject"};

// Names are compared exactly, case included. A type whose schema name is "any" counts as excluded
// too. For an excluded type GetTypeInfo still returns the registry entry but adds no element and
// walks neither its members nor its type arguments.
bool IsExcluded(const TRttiType* AType, const TQvTypeInfo* AInfo) {
  for (std::string_view N : cExcludedNames)
    if (AType->Name() == N) return true;
  return AInfo->SchemaName("") == "any";
}

// Collects the text of each documentation attribute of the given kind, ignoring case, in attribute
// order. Two "Summary" attributes "A" and "B" give "A", a line break, then "B"; no match gives an
// empty string.
std::string DocumentationText(const TRttiObject* AMember, std::string_view AType) {
  std::string R;
  bool First = true;
  for (TCustomAttribute* A : AMember->GetAttributes())
    if (auto* D = dynamic_cast<QvDocumentation*>(A); D && AsciiSameText(D->DocumentationType, AType)) {
      // A flag is used instead of testing R for emptiness, so an empty first text still keeps its
      // own line.
      if (!First) R += "\r\n";
      R += D->Documentation;
      First = false;
    }
  return R;
}

/// The "Argument:" documentation of a parameter and its default (unassigned when none,
/// Null for an empty one).
std::string ArgumentDocumentation(const TRttiObject* AOwner, std::string_view AName, PTypeInfo AType,
                                  Variant& ADefault) {
  // The attribute's type string carries both the parameter name and, after a second colon, the
  // default: "Argument:Count" has none, "Argument:Count:5" has 5.
  const std::string Key = "Argument:" + std::string(AName);
  // Reset before any return, so the caller never reads a value left from an earlier lookup.
  ADefault = Unassigned();
  if (!AOwner) return {};
  for (TCustomAttribute* A : AOwner->GetAttributes()) {
    auto* D = dynamic_cast<QvDocumentation*>(A);
    if (!D) continue;
    const std::string& T = D->DocumentationType;
    // The first matching attribute ends the search, so a later one holding a default for the same
    // parameter is not reached.
    if (AsciiSameText(T, Key)) return D->Documentation;
    // The colon is part of the comparison. Without it, the key "Argument:Id" would also match
    // "Argument:IdList:3" and take "List:3" for its default.
    if (T.size() > Key.size() && AsciiSameText(std::string_view(T).substr(0, Key.size() + 1), Key + ":")) {
      const std::string Def = T.substr(Key.size() + 1);
      // "Argument:Count:" ends up here: a default is declared but has no text, which Null reports,
      // while Unassigned means none was declared.
      if (Def.empty()) {
        ADefault = Null();
        return D->Documentation;
      }
      // Removes every double quote, not just an outer pair, so "1.5" reads the same with or
      // without quotes.
      auto Unquoted = [&] {
        std::string U;
        for (char C : Def)
          if (C != '"') U += C;
        return U;
      };
      const TQvTypeInfo* Info = AType ? TQvTypes::GetTypeInfo(AType) : nullptr;
      // A parameter without a type, or whose type has no registry entry, takes the default branch
      // and is judged by its text alone.
      switch (Info ? Info->GetMainTypeKind() : mtkNone) {
        case mtkFloat: ADefault = Variant(QvXMLToDouble(Unquoted())); break;
        // The first and last characters are taken as the enclosing quotes and dropped without a
        // check: a five-character "abc" with its quotes becomes abc. Fewer than two characters
        // give an empty string.
        case mtkString: ADefault = Variant(Def.size() >= 2 ? Def.substr(1, Def.size() - 2) : std::string()); break;
        case mtkBoolean: ADefault = Variant(static_cast<bool>(QvXMLToBool(Unquoted()))); break;
        case mtkVariant: ADefault = Variant(std::string()); break;
        default:
          // Def cannot be empty here, so reading its first character is valid. A leading digit
          // selects integer conversion, with 0 as the fallback; other text, such as an enumeration
          // name, is kept as a string.
          if (Def[0] >= '0' && Def[0] <= '9') ADefault = Variant(QvXMLToIntDef(Def, 0));
          else ADefault = Variant(Def);
      }
      return D->Documentation;
    }
  }
  return {};
}

std::string TypeNameOf(PTypeInfo AType) { return AType ? AType->Name() : std::string(); }

// At most one modifier is written, with out taking precedence over var and var over const. An
// untyped parameter ends after its name, without a colon.
std::string ParameterSignature(std::string_view AName, PTypeInfo AType, TParamFlags AFlags) {
  std::string R;
  if (AFlags.Contains(pfOut)) R = "out ";
  else if (AFlags.Contains(pfVar)) R = "var ";
  else if (AFlags.Contains(pfConst)) R = "const ";
  R += AName;
  if (AType) R += ": " + TypeNameOf(AType);
  return R;
}

// The safe kinds share their words with the plain ones, so a signature does not tell them apart.
// The return after the switch covers values outside the listed kinds.
std::string_view MethodKindWord(TMethodKind AKind) {
  switch (AKind) {
    case mkProcedure: return "procedure";
    case mkFunction: return "function";
    case mkConstructor: return "constructor";
    case mkDestructor: return "destructor";
    case mkClassProcedure: return "class procedure";
    case mkClassFunction: return "class function";
    case mkClassConstructor: return "class constructor";
    case mkClassDestructor: return "class destructor";
    case mkOperatorOverload: return "class operator";
    case mkSafeProcedure: return "procedure";
    case mkSafeFunction: return "function";
  }
  return "procedure";
}

// Builds text such as "function Add(const A: Integer; B: Integer): Integer;". Without parameters
// the parentheses are left out as well.
std::string MethodSignature(const TRttiMethod* AMethod) {
  std::string R(MethodKindWord(AMethod->MethodKind()));
  R += ' ';
  R += AMethod->Name();
  const auto& Params = AMethod->GetParameters();
  if (!Params.empty()) {
    R += '(';
    for (std::size_t I = 0; I < Params.size(); ++I) {
      if (I) R += "; ";
      R += ParameterSignature(Params[I]->Name(), Params[I]->ParamTypeInfo(), Params[I]->Flags());
    }
    R += ')';
  }
  // A constructor's result is left out of the text only; AddMethod still records it as the return
  // type.
  if (AMethod->ReturnTypeInfo() && AMethod->MethodKind() != mkConstructor) R += ": " + TypeNameOf(AMethod->ReturnTypeInfo());
  R += ';';
  return R;
}

// Accessors appear as bare words, for example "property Count: Integer read write;", without
// naming what implements them.
std::string PropertySignature(const TRttiProperty* AProp) {
  std::string R = "property " + AProp->Name() + ": " + TypeNameOf(AProp->PropertyTypeInfo());
  if (AProp->IsReadable()) R += " read";
  if (AProp->IsWritable()) R += " write";
  R += ';';
  return R;
}

/// The member's attributes in order: "Exception:" documentation into "exceptions", every
/// other attribute into "attributes" (documentation is skipped there).
void AddMemberAttributes(const TQvASRMethod& AMethod, const TRttiObject* AMember) {
  for (TCustomAttribute* A : AMember->GetAttributes()) {
    auto* D = dynamic_cast<QvDocumentation*>(A);
    // Ten is the length of "exception:" and also where the name starts, so "Exception:EAbort" is
    // filed under "EAbort". Both numbers must change together with the prefix.
    if (D && D->DocumentationType.size() >= 10 &&
        AsciiSameText(std::string_view(D->DocumentationType).substr(0, 10), "exception:"))
      AMethod.GetExceptions().Add(D->DocumentationType.substr(10), D->Documentation);
    else
      AMethod.GetAttributes().AddAttribute(A);
  }
}

// Looks up the registry only. Unlike TQvASRTypes::GetTypeInfo it adds nothing to the document, so
// naming a member's parent does not cause that parent to be described.
const TQvTypeInfo* EntryOf(const TRttiType* AType) { return AType ? TQvTypes::GetTypeInfo(AType) : nullptr; }

/// A new method element for a member that clients call: its documentation, signature,
/// parent and visibility; the caller adds the result and the rest.
TQvASRMethod AddCallable(const TQvASRMethods& AMethods, const TRttiMember* AMember, const std::string& ASignature) {
  TQvASRMethod M = AMethods.Add(AMember->Name());
  M.SetSummary(DocumentationText(AMember, "Summary"));
  M.SetDescription(DocumentationText(AMember, "Description"));
  M.SetSignature(ASignature);
  if (const TQvTypeInfo* Parent = EntryOf(AMember->Parent())) M.SetParent(Parent->GetQualifiedName());
  else M.SetParent(std::nullopt);
  M.SetVisibility(AMember->Visibility());
  return M;
}

/// ABuild's method; what it raises names the member.
template <class F>
TQvASRMethod NamingFailures(std::string_view AModuleName, const TRttiMember* AMember, F ABuild) {
  try {
    return ABuild();
  } catch (Exception& E) {
    // The caught object itself is changed and then rethrown with a bare throw, so handlers further
    // up still see the original exception class. Exceptions not derived from Exception pass
    // through without the member name.
    E.SetMessage("Failed to add method \"" + std::string(AModuleName) + "." + AMember->Name() + "\"\r\n" + E.Message());
    throw;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------
const TQvTypeInfo* TQvASRTypes::GetTypeInfo(std::string_view AModuleName, PTypeInfo AType) {
  return GetTypeInfo(AModuleName, AType ? TRttiContext::GetType(AType) : nullptr);
}

// Returns the registry entry whether or not the type is described; adding an element is a side
// effect. Members, bases and elements are handled by calling this method again. A type that
// already has an element only gains the module name, and its members are not walked a second time.
const TQvTypeInfo* TQvASRTypes::GetTypeInfo(std::string_view AModuleName, const TRttiType* ARttiType) {
  if (!ARttiType) return nullptr;
  const TQvTypeInfo* Info = TQvTypes::GetTypeInfo(ARttiType);
  Assert(Info != nullptr, "Assertion failure");
  if (IsExcluded(ARttiType, Info)) return Info;

  TQvASRType Type;
  FindType(Info->GetQualifiedName(), Type);
  // Types that map to a built-in XML Schema type, with an "xsd:" prefix, get no element, so Type
  // stays empty for them to the end.
  if (Type.IsEmpty() && Info->SchemaName("xsd").compare(0, 4, "xsd:") != 0) {
    // The element must exist before any member is visited. A class with a property of its own type
    // then finds this element in the nested call; otherwise the recursion would not end.
    Type = Add(Info->GetQualifiedName());
    const PTypeInfo P = ARttiType->Handle();
    if (!P->UnitName().empty()) {
      std::string Q = ARttiType->QualifiedName();
      // Type arguments are cut off before the last dot is searched, because they can contain dots:
      // "Main.Sub.TBox<Other.TItem>" yields the unit "Main.Sub", not a piece of the argument.
      if (const auto Lt = Q.find('<'); Lt != std::string::npos) Q.resize(Lt);
      const auto Dot = Q.rfind('.');
      Type.SetUnitName(Dot == std::string::npos ? std::string() : Q.substr(0, Dot));
      Type.SetQualifiedName(ARttiType->QualifiedName());
    } else {
      Type.SetUnitName("");
      Type.SetQualifiedName(Info->GetQualifiedName());
    }
    Type.AddSchemaName(Info->SchemaName(""), Info->GetSchemaDataType());
    Type.SetKind(ARttiType->TypeKind());

    switch (ARttiType->TypeKind()) {
      case tkEnumeration: {
        TQvASREnumType E = Type.GetEnumTypeInfo();
        E.SetOrdType(P->OrdType);
        E.SetMinValue(static_cast<Integer>(P->MinValue));
        E.SetMaxValue(static_cast<Integer>(P->MaxValue));
        const PTypeInfo U = P->BaseType;
        // A subrange has another enumeration as its base. The names are then read from that base,
        // while the limits come from the subrange itself.
        const bool SubRange = U && U != P && U->Kind == tkEnumeration;
        // A base of a different name is described in turn. An enumeration that has no base, or one
        // of the same name, reports Integer.
        if (U && U->Name() != P->Name()) E.SetUnderlyingType(GetTypeInfo(AModuleName, U));
        else E.SetUnderlyingType(TQvTypes::GetTypeInfo<Integer>());
        // With limits 2 to 4 this adds three names with the values 2, 3 and 4, taken from the base
        // enumeration.
        if (SubRange) {
          for (Int64 V = P->MinValue; V <= P->MaxValue; ++V)
            E.AddName(GetEnumName(U, V), static_cast<Integer>(V));
        } else {
          // Values are counted up from MinValue by position: with MinValue 1, the third name gets
          // 3.
          for (std::size_t I = 0; I < P->EnumNames.size(); ++I)
            E.AddName(P->EnumNames[I], static_cast<Integer>(P->MinValue + static_cast<Int64>(I)));
        }
        break;
      }
      case tkSet:
        Type.GetSetTypeInfo().SetElementType(GetTypeInfo(AModuleName, P->ElementType));
        break;
      case tkClass: {
        TQvASRClassType C = Type.GetClassTypeInfo();
        const std::string Lower = LowerCase(ARttiType->QualifiedName());
        const TRttiType* Base = ARttiType->BaseType();
        // "objectlist<" is tested first because it also contains "list<". Generic lists are shown
        // as descending from the plain list type; if the registry does not know that type, the
        // real base is kept.
        if (Lower.find("objectlist<") != std::string::npos) {
          if (const TQvTypeInfo* L = TQvTypes::GetTypeInfo("TObjectList")) Base = L->GetRttiType();
        } else if (Lower.find("list<") != std::string::npos || Lower.find("enumerable<") != std::string::npos) {
          if (const TQvTypeInfo* L = TQvTypes::GetTypeInfo("TList")) Base = L->GetRttiType();
        }
        // The base is described through the same method, so the chain upwards is followed until
        // there is no base, or one that is excluded, built in or already described.
        C.SetBaseType(GetTypeInfo(AModuleName, Base));
        C.SetDeclaringUnitName(P->UnitName());
        C.SetMetaClassType(TQvTypes::GetTypeInfo(ARttiType->MetaclassType()));
        for (const TRttiProperty* Prop : ARttiType->GetProperties()) {
          std::string Name = Prop->Name();
          SerializerHint* Hint = nullptr;
          // A name hint replaces the declared name, and the duplicate check below works on the
          // replaced name.
          if (GetSerializerHint(Prop, shoName, Hint) && Hint) Name = Hint->Value();
          if (Prop->Visibility() != mvPublished) continue;
          const TRttiType* Decl = Prop->Parent();
          // Properties declared by types in "System." are left out, except Name. The test uses the
          // declared name, so a hint does not affect it.
          if (Decl && Decl->QualifiedName().starts_with("System.") && Prop->Name() != "Name") continue;
          TQvASRProperties Props = C.GetProperties();
          // The first property with a given name wins, which keeps a redeclared property from
          // appearing twice.
          if (Props.HasProperty(Name)) continue;
          TQvASRProperty PE = Props.Add(Name);
          PE.SetType(GetTypeInfo(AModuleName, Prop->PropertyTypeInfo()));
          PE.SetIsReadable(Prop->IsReadable());
          PE.SetIsWritable(Prop->IsWritable());
          PE.SetParent(EntryOf(Decl));
        }
        break;
      }
      case tkArray: {
        TQvASRArrayType A = Type.GetArrayType();
        A.SetElementType(GetTypeInfo(AModuleName, P->ElementType));
        A.SetTotalElementCount(static_cast<Integer>(P->ElementCount));
        // a std::array is indexed by integers
        for (std::size_t I = 0; I < P->Dims.size(); ++I)
          A.SetDimensionType(static_cast<int>(I), GetTypeInfo(AModuleName, qv::TypeInfo<Integer>()));
        break;
      }
      case tkRecord:
      case tkMRecord: {
        TQvASRRecordType R = Type.GetRecordType();
        for (const TRttiField* F : ARttiType->GetFields()) {
          TQvASRField FE = R.GetFields().Add(F->Name());
          // Describes the field's type as well, so nested records are followed down to types that
          // need no description.
          FE.SetFieldType(GetTypeInfo(AModuleName, F->FieldTypeInfo()));
          FE.SetOffset(static_cast<Integer>(F->Offset()));
        }
        break;
      }
      case tkDynArray: {
        TQvASRDynArrayType D = Type.GetDynArrayType();
        D.SetElementType(GetTypeInfo(AModuleName, P->ElementType));
        D.SetElementSize(P->ElementType ? static_cast<Integer>(P->ElementType->Size) : 0);
        D.SetOleAutoVarType(static_cast<Word>(Info->GetVarType()));
        D.SetDeclaringUnitName(P->UnitName());
        break;
      }
      default: break;
    }
  }
  // Reached for new and for existing elements alike, so a type used by several modules lists each
  // of them. It is empty only for the built-in schema types.
  if (!Type.IsEmpty()) Type.AddModule(AModuleName);

  const std::string& QN = Info->GetQualifiedName();
  if (const auto Lt = QN.find('<'); Lt != std::string::npos) {
    const auto Gt = QN.find('>', Lt);
    TStringList Items;
    // Takes the text between the brackets as a comma-separated list: "TMap<TKey,TItem>" gives TKey
    // and TItem. Names that the registry cannot resolve to a type with RTTI are skipped.
    Items.SetCommaText(QN.substr(Lt + 1, Gt == std::string::npos ? std::string::npos : Gt - Lt - 1));
    for (int I = 0; I < Items.Count(); ++I)
      if (const TQvTypeInfo* Arg = TQvTypes::GetTypeInfo(Items.Get(I)); Arg && Arg->GetRttiType())
        GetTypeInfo(AModuleName, Arg->GetRttiType());
  }
  return Info;
}

// ---------------------------------------------------------------------------
// Members
// ---------------------------------------------------------------------------
TQvASRParameter TQvASRParameters::AddParameter(std::string_view AModuleName, TQvASRTypes& ATypes,
                                               const TRttiObject* AOwner, std::string_view AName, PTypeInfo AType,
                                               TParamFlags AFlags) const {
  TQvASRParameter P = Add(AName);
  Variant Default;
  // This call also fills Default, so it has to come before the default value is stored.
  P.SetDescription(ArgumentDocumentation(AOwner, AName, AType, Default));
  // The document stores Null both for no default and for an empty one; the difference that
  // ArgumentDocumentation makes is not kept here.
  P.SetDefaultValue(VarIsEmpty(Default) ? Null() : Default);
  P.SetSignature(ParameterSignature(AName, AType, AFlags));
  P.SetType(ATypes.GetTypeInfo(AModuleName, AType));
  P.SetFlags(AFlags);
  return P;
}

TQvASRMethod TQvASRMethods::AddMethod(std::string_view AModuleName, TQvASRTypes& ATypes,
                                      const TRttiMethod* AMethod) const {
  // The lambda runs before NamingFailures returns, so capturing everything by reference is sound.
  return NamingFailures(AModuleName, AMethod, [&] {
    TQvASRMethod M = AddCallable(*this, AMethod, MethodSignature(AMethod));
    if (AMethod->ReturnTypeInfo()) {
      M.SetReturnType(ATypes.GetTypeInfo(AModuleName, AMethod->ReturnTypeInfo()));
      M.SetReturnTypeDescription(DocumentationText(AMethod, "Result"));
    } else {
      // A method without a result gets an explicit null type and an empty text.
      M.SetReturnType(nullptr);
      M.SetReturnTypeDescription("");
    }
    M.SetMethodKind(AMethod->MethodKind());
    M.SetDispatchKind(dkStatic);
    TQvASRParameters Params = M.GetAllParameters();
    // Each parameter's documentation is looked up among the method's own attributes, hence AMethod
    // as the owner.
    for (const TRttiParameter* P : AMethod->GetParameters())
      Params.AddParameter(AModuleName, ATypes, AMethod, P->Name(), P->ParamTypeInfo(), P->Flags());
    AddMemberAttributes(M, AMethod);
    return M;
  });
}

TQvASRMethod TQvASRMethods::AddPropertyRead(std::string_view AModuleName, TQvASRTypes& ATypes,
                                            const TRttiProperty* AProp) const {
  return NamingFailures(AModuleName, AProp, [&] {
    TQvASRMethod M = AddCallable(*this, AProp, PropertySignature(AProp));
    M.SetReturnType(ATypes.GetTypeInfo(AModuleName, AProp->PropertyTypeInfo()));
    M.SetReturnTypeDescription(DocumentationText(AProp, "Result"));
    // Reading a property is presented to clients as a function without parameters that returns the
    // property's value.
    M.SetMethodKind(mkFunction);
    M.SetDispatchKind(dkStatic);
    (void)M.GetAllParameters();
    AddMemberAttributes(M, AProp);
    return M;
  });
}

TQvASREvent TQvASREvents::AddEvent(std::string_view AModuleName, TQvASRTypes& ATypes,
                                   const TRttiProperty* AProperty) const {
  TQvASREvent E = Add(AProperty->Name());
  E.SetDescription(DocumentationText(AProperty, "Summary"));
  E.SetSignature(PropertySignature(AProperty));
  E.SetVisibility(AProperty->Visibility());
  const PTypeInfo T = AProperty->PropertyTypeInfo();
  // Only a method type has parameters to list; an event property of another type keeps just its
  // name, texts, visibility and attributes.
  if (T && T->Kind == tkMethod) {
    TQvASRParameters Params = E.GetParameters();
    // the method type carries the parameters' documentation when it has any; else the
    // event property does
    const TRttiType* MT = TRttiContext::GetType(T);
    for (const TMethodParam& P : T->MethodParams) {
      if (P.Flags.Contains(pfOut)) continue;
      const TRttiObject* Owner = MT;
      Variant Probe;
      // Only the choice of owner is made here, and AddParameter repeats the lookup. A default
      // without any text is enough to stay with the method type.
      if (ArgumentDocumentation(MT, P.Name, P.Type, Probe).empty() && VarIsEmpty(Probe)) Owner = AProperty;
      Params.AddParameter(AModuleName, ATypes, Owner, P.Name, P.Type, P.Flags);
    }
  }
  for (TCustomAttribute* A : AProperty->GetAttributes()) E.GetAttributes().AddAttribute(A);
  return E;
}

TQvASRModule TQvASRModules::AddModule(TQvAppServerCustomModule* AModule, TQvASRTypes& ATypes) const {
  TComponent* Instance = AModule->GetInstance();
  // The class of the live instance is used, so members added by a derived module class are
  // included.
  const TQvTypeInfo* Info = Instance ? TQvTypes::GetTypeInfo(Instance->ClassType()) : nullptr;
  const TRttiType* Type = Info ? Info->GetRttiType() : nullptr;
  const std::string Name = AModule->GetModuleName();
  TQvASRModule M = Add(Name);
  M.SetDescription(Type ? DocumentationText(Type, "Summary") : std::string());
  // Without an instance or type information the module is still listed, with its name and an empty
  // description.
  if (!Type) return M;

  std::array<const TQvPublishedMemberList*, 3> Lists{};
  // Only the addresses of the lists are kept, so the lists must stay in place until this method
  // returns.
  for (std::size_t I = 0; I < cTransports.size(); ++I) Lists[I] = &QvPublishedMembers(Type, cTransports[I]);
  auto Callable = [&](const TRttiMember* AMember) {
    for (const TQvPublishedMemberList* L : Lists)
      if (L->Contains(AMember)) return true;
    return false;
  };
  auto IsEvent = [&](const TRttiProperty* AProp) {
    // Properties are compared by address, so the lists must refer to the same RTTI objects that
    // GetProperties returns.
    for (const TQvPublishedMemberList* L : Lists)
      for (const TQvPublishedEvent& E : L->Events)
        if (E.Property == AProp) return true;
    return false;
  };

  // Methods come first, then readable properties, then events, each in RTTI order. A callable
  // property that can only be written is not listed, and one that is also an event appears in both
  // sections.
  for (const TRttiMethod* Mt : Type->GetMethods())
    if (Callable(Mt)) M.GetMethods().AddMethod(Name, ATypes, Mt);
  for (const TRttiProperty* P : Type->GetProperties())
    if (P->IsReadable() && Callable(P)) M.GetMethods().AddPropertyRead(Name, ATypes, P);
  for (const TRttiProperty* P : Type->GetProperties())
    if (IsEvent(P)) M.GetEvents().AddEvent(Name, ATypes, P);
  return M;
}

// ---------------------------------------------------------------------------
// The document
// ---------------------------------------------------------------------------
TQvAppServerRtti::TQvAppServerRtti(TQvAppServer* AAppServer, std::string_view AModuleName) {
  auto* D = new TQvDOMDocument();
  D->SetAutoDestroy(true);  // the interface owns the document
  FDocument = D->As<IQvDOMDocument>();
  TQvDOMElement* Root = D->CreateRootNode("API");
  D->SetUseSchemaInstance(true);
  // Without a server the namespace attribute is still written, but empty.
  Root->SetAttribute("xmlns", AAppServer ? AAppServer->GetTargetNameSpace() : std::string());
  D->SetSelectCheckOption(coCreate);

  TQvAppServerModules* Registry = RegisteredModules();
  for (int I = 0; I < Registry->Count(); ++I) {
    TQvAppServerCustomModule* Module = Registry->GetModule(I);
    if (!Module) continue;
    // An empty name selects all modules; otherwise the match is exact, case included. If nothing
    // matches, no module is added and no error is raised.
    if (!AModuleName.empty() && Module->GetModuleName() != AModuleName) continue;
    TQvASRModules Modules = GetModules();
    // All modules write to the types of the same document, which is why a type shared by two
    // modules is described once.
    TQvASRTypes Types = GetTypes();
    Modules.AddModule(Module, Types);
  }
}

// Each call builds a new description from the modules registered at that moment; nothing is
// cached.
TQvAppServerRtti TQvAppServer::GetRtti(std::string_view AModuleName) { return TQvAppServerRtti(this, AModuleName); }

}  // namespace qv
