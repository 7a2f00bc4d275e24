/*
 * Turns the run-time type information of a module class into WSDL nodes. GenerateWSDL runs five
 * steps over one DOM document; they hand each other no results and meet only through names built
 * from the module, operation and header names, so those names must be spelled alike in each step.
 * Types are described recursively: AddSOAPTypeElement calls AddSOAPTypeAttrib, which calls
 * AddSOAPType or AddArrayType, and AddMembers leads back to AddSOAPTypeElement. The recursion ends
 * because a named type enters the schema before its contents. Element names carry fixed prefixes,
 * so the root must declare them as QvCreateWSDLDocument does.
 */
#include "Components/ipc/soap/uQvWSDLGenerator.h"

#include "Components/xml/serializer/uQvSerializer.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Streams.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/TypInfo.h"

#include <algorithm>

namespace qv {

namespace {

// The child element of that qualified name (ASCII case ignored) whose "name" attribute
// is AName (when given, compared exactly unless ANameCaseless), or nullptr.
TQvDOMElement* FindChild(const TQvDOMElement* AParent, std::string_view AQualifiedName, std::string_view AName = {},
                         bool ANameCaseless = false) {
  // Only direct children are searched, in document order, and the first match wins. The qualified
  // name is compared as text, prefix included, so the same element under another prefix is not
  // found.
  for (TQvDOMElement* E = AParent->FirstElement(); E; E = E->NextElement()) {
    if (!SameText(E->GetQualifiedName(), AQualifiedName)) continue;
    if (AName.empty()) return E;
    const TQvDOMAttribute* A = E->FindAttribute("name");
    if (!A) continue;
    const std::string V = A->GetNodeValue();
    if (ANameCaseless ? SameText(V, AName) : V == AName) return E;
  }
  return nullptr;
}

// Answers the new element so that calls can nest: Add(Add(CT, "s:sequence"), "s:any") puts the any
// inside the sequence. Attribute values are often temporaries of the calling statement, so the
// views must not be kept beyond it.
TQvDOMElement* Add(TQvDOMElement* AParent, std::string_view AQualifiedName,
                   std::initializer_list<std::pair<std::string_view, std::string_view>> AAttributes = {}) {
  TQvDOMElement* E = AParent->AddElement(AQualifiedName);
  for (const auto& [N, V] : AAttributes) E->SetAttribute(N, V);
  return E;
}

// Joins views, which have no + of their own, with a single reservation; the parts left out are
// empty and add nothing.
std::string Cat(std::string_view A, std::string_view B, std::string_view C = {}, std::string_view D = {}) {
  std::string R;
  R.reserve(A.size() + B.size() + C.size() + D.size());
  R.append(A).append(B).append(C).append(D);
  return R;
}

// Passes a missing type on as nullptr, so each caller decides whether that is an error.
const TQvTypeInfo* InfoOf(PTypeInfo AType) { return AType ? TQvTypes::GetTypeInfo(AType) : nullptr; }

// A parameter flagged both out and var is not out-only: it counts as input here and as output in
// IsOutput, and so appears in both request and response.
bool IsOutOnly(const TRttiParameter* P) { return P->Flags().Contains(pfOut) && !P->Flags().Contains(pfVar); }
bool IsOutput(const TRttiParameter* P) { return P->Flags().Contains(pfOut) || P->Flags().Contains(pfVar); }

// A parameter the call's header object fills (the invoker's rule), not a body member.
bool IsHeaderParam(const TRttiParameter* P) { return IsMethodHeaderParam(P) || QvGetHeaderAttribute(P) != nullptr; }

TClass ParamClass(const TRttiParameter* P) {
  PTypeInfo T = P->ParamTypeInfo();
  return T && T->Kind == tkClass ? T->ClassType : nullptr;
}

// The one source of a header's name: its schema element, message, part and binding entry all use
// it. A class without type information goes by its class name.
std::string SchemaNameOf(TClass AClass) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AClass);
  return T ? T->SchemaName("") : AClass->ClassName();
}

// The header classes of an operation's method: its header attributes (the directions
// asked for; all when ADirections is empty), then its header parameters' classes.
std::vector<TClass> HeaderClasses(const TQvWSDLOperation& AOp, TSet<TQvInvokableMethodHeaderDirection> ADirections,
                                  bool AAll) {
  std::vector<TClass> R;
  // An operation that stands for a property has no method and therefore no headers.
  if (!AOp.Method) return R;
  for (TCustomAttribute* X : AOp.Method->GetAttributes()) {
    auto* H = dynamic_cast<QvInvokableMethodHeader*>(X);
    // AAll alone switches the direction filter off; an empty ADirections with AAll false selects
    // nothing.
    if (!H || (!AAll && !ADirections.Contains(H->GetDirection()))) continue;
    Assert(H->GetHeaderClass() != nullptr, "A Header of an Invokable Method must have a HeaderClass Assigned!");
    R.push_back(H->GetHeaderClass());
  }
  for (const TRttiParameter* P : AOp.Method->GetParameters()) {
    if (!IsHeaderParam(P)) continue;
    // H may be null here, because IsHeaderParam also accepts a parameter on the strength of
    // IsMethodHeaderParam alone.
    const QvInvokableMethodHeader* H = QvGetHeaderAttribute(P);
    // a header class without attribute is read from the request's header only
    const TQvInvokableMethodHeaderDirection D = H ? H->GetDirection() : shdIn;
    if (AAll || ADirections.Contains(D)) R.push_back(ParamClass(P));
  }
  // A class can be listed twice, for instance by an attribute and by a parameter. The callers drop
  // the repeats: AddHeaderElement and AddHeaderMessage by looking in the document, AddBindingOp by
  // its own list.
  return R;
}

// The global is read anew at each call. It must keep its value during a whole GenerateWSDL run, or
// the binding would name a session header that the schema and messages do not have.
TClass SessionHeaderClass() { return DefSessionHeaderClass ? DefSessionHeaderClass : ClassOf<TQvSessionHeader>(); }

// The header element of a class, declared once in the schema.
void AddHeaderElement(TQvDOMElement* ASchema, TClass AClass) {
  const std::string H = SchemaNameOf(AClass);
  if (FindChild(ASchema, "s:element", H)) return;
  TQvDOMElement* E = Add(ASchema, "s:element", {{"name", H}});
  // The type's sequence is complete when AddSOAPTypeAttrib returns, and XML Schema wants
  // anyAttribute after it. The early return above keeps a second anyAttribute from being added for
  // the same header. Where no declaration is answered, as for a stream class, nothing is added.
  if (TQvDOMElement* CT = AddSOAPTypeAttrib(ASchema, E, TQvTypes::GetTypeInfo(AClass))) Add(CT, "s:anyAttribute");
}

void AddHeaderMessage(TQvDOMDocument* ADocument, std::string_view AModuleName, std::string_view AMethodName,
                      TClass AClass) {
  const std::string H = SchemaNameOf(AClass);
  // Module "Shop", method "Buy" and header "THdr" give "Shop_BuyTHdr". AddBindingOp builds the
  // same text for its message reference, so change both together.
  const std::string Name = Cat(AModuleName, "_", AMethodName, H);
  if (FindChild(ADocument->RootNode(), "wsdl:message", Name)) return;
  TQvDOMElement* M = Add(ADocument->RootNode(), "wsdl:message", {{"name", Name}});
  // Refers to the global element that AddHeaderElement declares under the same name.
  Add(M, "wsdl:part", {{"name", H}, {"element", "tns:" + H}});
}

bool DerivesFromStream(const TQvTypeInfo* T) {
  TClass C = T->ClassType();
  return C && C->InheritsFrom(ClassOf<TStream>());
}

// A range test over the order of the enumeration: a value inserted between sdtByte and sdtDuration
// would count as a value record too.
bool IsXsValueRecord(const TQvTypeInfo* T) {
  const int D = T->GetSchemaDataType();
  return D >= sdtByte && D <= sdtDuration;
}

// The members the XML serializer writes for a class or record: readable published
// properties (under their serializer name), then public fields.
void AddMembers(TQvDOMElement* ASchema, TQvDOMElement* ASequence, const TQvTypeInfo* AType) {
  const TRttiType* RT = AType->GetRttiType();
  // Without RTTI the sequence stays empty, which describes a type with no members.
  if (!RT) return;
  std::vector<std::string> Done;
  // Answers whether the name came up before and records it if not. Properties and fields share the
  // list, and names are compared exactly.
  auto Seen = [&](const std::string& N) {
    if (std::find(Done.begin(), Done.end(), N) != Done.end()) return true;
    Done.push_back(N);
    return false;
  };
  for (const TRttiProperty* P : RT->GetProperties()) {
    // Seen must come first in the condition: it records the name even when the property is then
    // left out, so a later property or field of that name stays out as well.
    if (Seen(P->Name()) || P->Visibility() != mvPublished || !P->IsReadable()) continue;
    SerializerHint* Hint = nullptr;
    if (GetSerializerHint(P, shoDoNotSerialize, Hint)) continue;
    std::string Name = P->Name();
    if (GetSerializerHint(P, shoName, Hint)) {
      // An empty serializer name leaves the property out altogether.
      if (Hint->Value().empty()) continue;
      Name = Hint->Value();
    }
    const TQvTypeInfo* PT = InfoOf(P->PropertyTypeInfo());
    if (!PT) RaiseFmt<Exception>("Failed to retrieve the typeinfo for the %s.%s", AType->GetName(), P->Name());
    // Method pointers and class references are skipped without an error, unlike a property whose
    // type information is missing.
    if (PT->TypeKind() == qtkMethod || PT->TypeKind() == qtkClassRef) continue;
    AddSOAPTypeElement(ASchema, ASequence, Name, PT);
  }
  for (const TRttiField* F : RT->GetFields()) {
    if (Seen(F->Name()) || (F->Visibility() != mvPublic && F->Visibility() != mvPublished)) continue;
    SerializerHint* Hint = nullptr;
    // For a field only the do-not-serialize hint is looked at; its element bears the field's own
    // name.
    if (GetSerializerHint(F, shoDoNotSerialize, Hint)) continue;
    const TQvTypeInfo* FT = InfoOf(F->FieldTypeInfo());
    if (!FT) RaiseFmt<Exception>("Failed to retrieve the typeinfo for %s.%s", AType->GetName(), F->Name());
    AddSOAPTypeElement(ASchema, ASequence, F->Name(), FT);
  }
}

// The array's complex type: one unbounded element named by the element type's schema
// name, as the XML serializer names array items.
void AddArrayType(TQvDOMElement* ASchema, const TQvTypeInfo* AArray) {
  const std::string Name = AArray->SchemaName("");
  for (TQvDOMElement* E = ASchema->FirstElement(); E; E = E->NextElement())
    if (SameText(E->LocalNameView(), "complexType"))
      if (const TQvDOMAttribute* A = E->FindAttribute("name"); A && SameText(A->GetNodeValue(), Name)) return;
  const TQvTypeInfo* Item = AArray->GetElementType();
  Assert(Item != nullptr, "An array type without element type can not be described!");
  // Added before the item type is described. For a record TNode holding an array of TNode, the
  // inner visit finds TNode already declared and stops.
  TQvDOMElement* CT = Add(ASchema, "s:complexType", {{"name", Name}});
  TQvDOMElement* Seq = Add(CT, "s:sequence");
  TQvDOMElement* E = Add(Seq, "s:element", {{"minOccurs", "0"}, {"maxOccurs", "unbounded"}, {"name", Item->SchemaName("")}});
  // Decided by kind alone, so an XML Schema value record of kind qtkRecord becomes nillable as
  // well.
  if (Item->TypeKind() == qtkRecord || Item->TypeKind() == qtkClass) E->SetAttribute("nillable", "true");
  AddSOAPTypeAttrib(ASchema, E, Item);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations
// ---------------------------------------------------------------------------
std::vector<TQvWSDLOperation> QvWSDLOperations(const TRttiType* AType) {
  std::vector<TQvWSDLOperation> R;
  if (!AType) return R;
  for (const TQvPublishedMember& M : QvPublishedMembers(AType, invSOAP).Members) {
    // one signature per operation name: a later overload is not described
    if (std::any_of(R.begin(), R.end(), [&](const TQvWSDLOperation& O) { return SameText(O.Name, M.Name()); }))
      continue;
    // Of Method and Property, the later steps test Method first: a null Method means the operation
    // reads Property, which must then be set.
    R.push_back({M.Name(), M.Method, M.Property, M.Access});
  }
  return R;
}

TQvDOMDocument* QvCreateWSDLDocument(std::string_view ATargetNameSpace) {
  // The document is a plain pointer: it is freed below if anything raises, and otherwise passes to
  // the caller.
  auto* D = new TQvDOMDocument;
  try {
    D->SetProcessingInstruction("xml", "version=\"1.0\" encoding=\"utf-8\"");
    TQvDOMElement* R = D->CreateRootNode(cQvWSDLNamespace, "wsdl:definitions");
    R->SetAttribute("xmlns:soap", cQvWSDLSOAPNamespace);
    R->SetAttribute("xmlns:tm", cQvWSDLTextMatchingNamespace);
    R->SetAttribute("xmlns:soapenc", cQvSOAPEncodingNamespace);
    R->SetAttribute("xmlns:mime", cQvWSDLMIMENamespace);
    // The tns prefix and targetNamespace must hold the same URI, since the "tns:" references
    // written by the other steps resolve through it.
    R->SetAttribute("xmlns:tns", ATargetNameSpace);
    R->SetAttribute("xmlns:s", "http://www.w3.org/2001/XMLSchema");
    R->SetAttribute("xmlns:soap12", cQvWSDLSOAP12Namespace);
    R->SetAttribute("xmlns:http", cQvWSDLHTTPNamespace);
    R->SetAttribute("targetNamespace", ATargetNameSpace);
  } catch (...) {
    D->Free();
    throw;
  }
  return D;
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------
TQvDOMElement* AddSOAPTypeAttrib(TQvDOMElement* ASchema, TQvDOMElement* AElement, const TQvTypeInfo* AType) {
  Assert(AType != nullptr, "A member without type information can not be described!");
  const std::string Name = AType->SchemaName("");
  // Sets only the reference. A "tns" type also needs a declaration in the schema, a "s" type is
  // one of XML Schema's own.
  auto Typed = [&](std::string_view APrefix) { AElement->SetAttribute("type", Cat(APrefix, ":", Name)); };
  auto AnyContent = [&](bool AMixed) {
    TQvDOMElement* CT = Add(AElement, "s:complexType");
    if (AMixed) CT->SetAttribute("mixed", "true");
    Add(Add(CT, "s:sequence"), "s:any");
  };
  switch (AType->TypeKind()) {
    case qtkBoolean: AElement->SetAttribute("type", "s:boolean"); return nullptr;
    case qtkEnumeration:
    // The schema is passed as the container too, so a named type becomes its direct child, where
    // the lookup by name will find it again.
    case qtkSet: Typed("tns"); return AddSOAPType(ASchema, ASchema, Name, AType);
    case qtkClass:
      // A stream is described by its content as base64 text, not by its published properties. This
      // test must precede the general class case.
      if (DerivesFromStream(AType)) {
        AElement->SetAttribute("type", "s:base64Binary");
        return nullptr;
      }
      Typed("tns");
      return AddSOAPType(ASchema, ASchema, Name, AType);
    case qtkVariant:
    // a TValue carries any value
    case qtkValue: AElement->SetAttribute("type", "s:anyType"); return nullptr;
    case qtkArray:
    case qtkDynArray:
      Typed("tns");
      AddArrayType(ASchema, AType);
      // The array's declaration is not answered, so AddHeaderElement would add no anyAttribute to
      // it.
      return nullptr;
    case qtkRecord:
      // the XML Schema value records are the schema's own simple types
      if (IsXsValueRecord(AType)) {
        Typed("s");
        return nullptr;
      }
      Typed("tns");
      return AddSOAPType(ASchema, ASchema, Name, AType);
    // An interface gets an anonymous type inside the element itself, mixed so that text may stand
    // between the child elements.
    case qtkInterface: AnyContent(true); return nullptr;
    case qtkMethod: case qtkClassRef: case qtkPointer: case qtkProcedure: case qtkUnknown:
      Typed("tns");
      return nullptr;
    // The schema name is used as a built-in type name: a type whose SchemaName is "int" gets
    // type="s:int". A type without a schema data type accepts any single element instead.
    default:
      // numbers, characters, strings, dates
      if (AType->GetSchemaDataType() != sdtNone) Typed("s");
      else AnyContent(false);
      return nullptr;
  }
}

// Only minOccurs depends on the type, maxOccurs is fixed at 1: repetition is described inside
// array and set types, not on the member.
TQvDOMElement* AddSOAPTypeElement(TQvDOMElement* ASchema, TQvDOMElement* AContainer, std::string_view AMemberName,
                                  const TQvTypeInfo* AType) {
  Assert(AType != nullptr, "A member without type information can not be described!");
  const bool Nullable = AType->GetName().starts_with("TXs") && IsXsValueRecord(AType);
  // Value records whose name starts with "TXs" may be absent, whatever GetIsSimpleType says. Of
  // the rest, simple types are required ("1") and the others optional ("0").
  const char* Min = Nullable ? "0" : AType->GetIsSimpleType() ? "1" : "0";
  TQvDOMElement* E = Add(AContainer, "s:element", {{"minOccurs", Min}, {"maxOccurs", "1"}, {"name", AMemberName}});
  AddSOAPTypeAttrib(ASchema, E, AType);
  return E;
}

TQvDOMElement* AddSOAPType(TQvDOMElement* ASchema, TQvDOMElement* AContainer, std::string_view ATypeName,
                           const TQvTypeInfo* AType) {
  Assert(AType != nullptr, "A type without type information can not be described!");
  const TQvTypeKind K = AType->TypeKind();
  if (!ATypeName.empty()) {
    // Only these kinds can be declared by name; the others answer nullptr and leave the schema
    // untouched.
    if (K != qtkEnumeration && K != qtkSet && K != qtkRecord && K != qtkClass && K != qtkInterface) return nullptr;
    for (TQvDOMElement* E = ASchema->FirstElement(); E; E = E->NextElement()) {
      if (!SameText(E->LocalNameView(), "complexType") && !SameText(E->LocalNameView(), "simpleType")) continue;
      // Names are compared without case and the type behind them is not: the first declaration
      // under a name serves later types of that name too.
      if (const TQvDOMAttribute* A = E->FindAttribute("name"); A && SameText(A->GetNodeValue(), ATypeName)) return E;
    }
  }
  auto Named = [&](std::string_view AQualifiedName) {
    TQvDOMElement* E = Add(AContainer, AQualifiedName);
    if (!ATypeName.empty()) E->SetAttribute("name", ATypeName);
    return E;
  };
  if (K == qtkEnumeration) {
    TQvDOMElement* ST = Named("s:simpleType");
    TQvDOMElement* R = Add(ST, "s:restriction", {{"base", "s:string"}});
    PTypeInfo T = AType->TypeInfo();
    // Both bounds are included: MinValue 0 and MaxValue 2 give three enumeration values.
    for (Int64 V = T->MinValue; V <= T->MaxValue; ++V) Add(R, "s:enumeration", {{"value", GetEnumName(T, V)}});
    return ST;
  }
  TQvDOMElement* CT = Named("s:complexType");
  if (K == qtkSet) {
    const TQvTypeInfo* E = AType->GetElementType();
    Assert(E != nullptr, "A set type without element type can not be described!");
    const std::string EN = E->SchemaName("");
    // A set is a list of zero or more elements, each holding one enumeration name and itself named
    // after the enumeration.
    Add(Add(CT, "s:sequence"), "s:element",
        {{"name", EN}, {"minOccurs", "0"}, {"maxOccurs", "unbounded"}, {"type", "tns:" + EN}});
    // The element type may be declared after the reference to it, as XML Schema does not depend on
    // the order of global declarations.
    AddSOAPType(ASchema, ASchema, EN, E);
    return CT;
  }
  // AddSOAPTypeAttrib describes interfaces inline without coming here, so this branch serves
  // direct calls.
  if (K == qtkInterface) {
    Add(Add(CT, "s:sequence"), "s:any", {{"minOccurs", "0"}});
    return CT;
  }
  // declared before its members, so that a type referring to itself ends
  AddMembers(ASchema, Add(CT, "s:sequence"), AType);
  return CT;
}

void AddTypeInfo(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName,
                 std::string_view ATargetNameSpace) {
  TQvDOMElement* Root = ADocument->RootNode();
  TQvDOMElement* Types = FindChild(Root, "wsdl:types");
  if (!Types) Types = Add(Root, "wsdl:types");
  TQvDOMElement* Schema = FindChild(Types, "s:schema");
  // A schema that exists keeps its targetNamespace and ATargetNameSpace is then ignored, so
  // modules described into one document must share a target namespace.
  if (!Schema) Schema = Add(Types, "s:schema", {{"elementFormDefault", "qualified"}, {"targetNamespace", ATargetNameSpace}});
  for (const TQvWSDLOperation& Op : QvWSDLOperations(AType->GetRttiType())) {
    const std::string Base = Cat(AModuleName, "_", Op.Name);
    // request: every parameter the caller sends (var ones too, out-only ones never)
    TQvDOMElement* In = Add(Add(Schema, "s:element", {{"name", Base}}), "s:complexType");
    // The sequences are created by Member at the first member, through the reference it takes. An
    // operation without parameters keeps an empty complex type in its request.
    TQvDOMElement* InSeq = nullptr;
    TQvDOMElement* OutSeq = nullptr;
    TQvDOMElement* Out = Add(Add(Schema, "s:element", {{"name", Base + "Response"}}), "s:complexType");
    auto Member = [&](TQvDOMElement*& ASeq, TQvDOMElement* AType_, std::string_view AName, PTypeInfo AInfo) {
      const TQvTypeInfo* T = InfoOf(AInfo);
      Assert(T != nullptr, "A member without type information can not be described!");
      if (!ASeq) ASeq = Add(AType_, "s:sequence");
      AddSOAPTypeElement(Schema, ASeq, AName, T);
    };
    if (Op.Method) {
      // For a function Op(A; var B; out C) with a result, the request holds A and B, and the
      // response OpResult, B and C, in that order.
      for (const TRttiParameter* P : Op.Method->GetParameters())
        if (!IsHeaderParam(P) && !IsOutOnly(P)) Member(InSeq, In, P->Name(), P->ParamTypeInfo());
      // A procedure has no return type and so no Result element.
      if (PTypeInfo R = Op.Method->ReturnTypeInfo()) Member(OutSeq, Out, Op.Name + "Result", R);
      // the invoker writes var and out parameters after the result
      for (const TRttiParameter* P : Op.Method->GetParameters())
        if (!IsHeaderParam(P) && IsOutput(P)) Member(OutSeq, Out, P->Name(), P->ParamTypeInfo());
    } else {
      // Reading a property takes no input: the request stays empty and the response holds the
      // value alone.
      Member(OutSeq, Out, Op.Name + "Result", Op.Property->PropertyTypeInfo());
    }
    // Headers of all directions are declared here, since AddMessages creates a message for each of
    // them that refers to its element.
    for (TClass H : HeaderClasses(Op, {}, true)) AddHeaderElement(Schema, H);
  }
  // Declared once per document, even when no operation asks for authentication.
  AddHeaderElement(Schema, SessionHeaderClass());
}

// ---------------------------------------------------------------------------
// Messages, port type, bindings, service
// ---------------------------------------------------------------------------
void AddMessage(TQvDOMDocument* ADocument, std::string_view AModuleName, std::string_view AMethodName) {
  // Base must equal the request element's name in AddTypeInfo, and Base + "Response" the response
  // element's. For "Shop" and "Buy", message "Shop_BuySoapIn" points to "tns:Shop_Buy".
  const std::string Base = Cat(AModuleName, "_", AMethodName);
  Add(Add(ADocument->RootNode(), "wsdl:message", {{"name", Base + "SoapIn"}}), "wsdl:part",
      {{"name", "parameters"}, {"element", "tns:" + Base}});
  Add(Add(ADocument->RootNode(), "wsdl:message", {{"name", Base + "SoapOut"}}), "wsdl:part",
      {{"name", "parameters"}, {"element", Cat("tns:", Base, "Response")}});
}

void AddMessages(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName) {
  for (const TQvWSDLOperation& Op : QvWSDLOperations(AType->GetRttiType())) {
    AddMessage(ADocument, AModuleName, Op.Name);
    // A method may name the session header class itself as well; AddHeaderMessage then finds the
    // message and adds no second one.
    if (Op.Access == invAuthenticated) AddHeaderMessage(ADocument, AModuleName, Op.Name, SessionHeaderClass());
    for (TClass H : HeaderClasses(Op, {}, true)) AddHeaderMessage(ADocument, AModuleName, Op.Name, H);
  }
}

void AddOperation(TQvDOMElement* APortType, std::string_view AModuleName, std::string_view AMethodName) {
  const std::string Base = Cat("tns:", AModuleName, "_", AMethodName);
  TQvDOMElement* Op = Add(APortType, "wsdl:operation", {{"name", AMethodName}});
  // Input must come before output: in WSDL 1.1 that order is what marks a request-response
  // operation.
  Add(Op, "wsdl:input", {{"message", Base + "SoapIn"}});
  Add(Op, "wsdl:output", {{"message", Base + "SoapOut"}});
}

void AddOperations(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName) {
  const std::string Name = Cat(AModuleName, "Soap");
  // The port type is reused if present, but operations are appended without a lookup, so
  // describing the same module twice would list them twice.
  TQvDOMElement* PortType = FindChild(ADocument->RootNode(), "wsdl:portType", Name, true);
  if (!PortType) PortType = Add(ADocument->RootNode(), "wsdl:portType", {{"name", Name}});
  for (const TQvWSDLOperation& Op : QvWSDLOperations(AType->GetRttiType())) AddOperation(PortType, AModuleName, Op.Name);
}

// Adds one operation to a binding. APrefix, "soap" or "soap12", picks the namespace of the
// extension elements, while the messages referred to are the same for both.
void AddBindingOp(TQvDOMElement* ABinding, std::string_view APrefix, std::string_view AModuleName,
                  const TQvWSDLOperation& AOperation) {
  const std::string P(APrefix);
  TQvDOMElement* Op = Add(ABinding, "wsdl:operation", {{"name", AOperation.Name}});
  // The action joins module and operation with a slash, as in "Shop/Buy", where message names use
  // an underscore.
  Add(Op, P + ":operation", {{"soapAction", Cat(AModuleName, "/", AOperation.Name)}, {"style", "document"}});
  auto Part = [&](std::string_view AQualifiedName, const std::vector<TClass>& AHeaders) {
    TQvDOMElement* E = Add(Op, AQualifiedName);
    Add(E, P + ":body", {{"use", "literal"}});
    std::vector<std::string> Done;
    for (TClass C : AHeaders) {
      const std::string H = SchemaNameOf(C);
      const std::string Message = Cat("tns:", AModuleName, "_", AOperation.Name) + H;
      // Repeated headers are dropped by message name without regard to case, so one part never
      // lists the same header twice.
      if (std::any_of(Done.begin(), Done.end(), [&](const std::string& D) { return SameText(D, Message); })) continue;
      Done.push_back(Message);
      Add(E, P + ":header", {{"message", Message}, {"part", H}, {"use", "literal"}});
    }
  };
  // An shdInOut header is listed under both input and output, while shdFault headers go with the
  // output.
  std::vector<TClass> In = HeaderClasses(AOperation, {shdIn, shdInOut}, false);
  // The session header only travels with the request; if the method already lists it, Part drops
  // this second entry.
  if (AOperation.Access == invAuthenticated) In.push_back(SessionHeaderClass());
  Part("wsdl:input", In);
  Part("wsdl:output", HeaderClasses(AOperation, {shdInOut, shdFault}, false));
}

void AddBindings(TQvDOMDocument* ADocument, const TQvTypeInfo* AType, std::string_view AModuleName,
                 std::string_view /*ATargetNameSpace*/) {
  // Read once so that both bindings describe the same operations.
  const std::vector<TQvWSDLOperation> Ops = QvWSDLOperations(AType->GetRttiType());
  for (std::string_view Prefix : {"soap", "soap12"}) {
    const std::string Name = Cat(AModuleName, Prefix == "soap" ? "Soap" : "Soap12");
    TQvDOMElement* Binding = FindChild(ADocument->RootNode(), "wsdl:binding", Name, true);
    if (!Binding) {
      // Both bindings implement the one port type: "ShopSoap" and "ShopSoap12" each have the type
      // "tns:ShopSoap".
      Binding = Add(ADocument->RootNode(), "wsdl:binding", {{"name", Name}, {"type", Cat("tns:", AModuleName, "Soap")}});
      Add(Binding, Cat(Prefix, ":binding"), {{"transport", cQvSOAPHTTPTransport}});
    }
    for (const TQvWSDLOperation& Op : Ops) AddBindingOp(Binding, Prefix, AModuleName, Op);
  }
}

// The port's binding references must match the names AddBindings gives. Both ports share one
// location, so the address does not tell the SOAP versions apart. No earlier service is looked
// for.
void AddService(TQvDOMDocument* ADocument, std::string_view AModuleName, std::string_view ALocation) {
  // built node by node: the module name and the location are attribute values, escaped
  // as such, never markup
  TQvDOMElement* S = Add(ADocument->RootNode(), "wsdl:service", {{"name", AModuleName}});
  Add(Add(S, "wsdl:port", {{"name", Cat(AModuleName, "Soap")}, {"binding", Cat("tns:", AModuleName, "Soap")}}),
      "soap:address", {{"location", ALocation}});
  Add(Add(S, "wsdl:port", {{"name", Cat(AModuleName, "Soap12")}, {"binding", Cat("tns:", AModuleName, "Soap12")}}),
      "soap12:address", {{"location", ALocation}});
}

// Request and response elements, messages and the service are added without a lookup, so each
// module in a document needs its own name. An exception leaves behind what was added so far, and
// the document is then incomplete.
void GenerateWSDL(TQvDOMDocument* ADocument, TClass AModuleClass, std::string_view AModuleName,
                  std::string_view ATargetNameSpace, std::string_view ALocation) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AModuleClass);
  Assert(T != nullptr, "A module class without type information can not be described!");
  AddTypeInfo(ADocument, T, AModuleName, ATargetNameSpace);
  AddMessages(ADocument, T, AModuleName);
  AddOperations(ADocument, T, AModuleName);
  AddBindings(ADocument, T, AModuleName, ATargetNameSpace);
  AddService(ADocument, AModuleName, ALocation);
}

}  // namespace qv
