// Swagger 1.2 generator: resource listings, API declarations and models, built as a JSON
// document and answered as its formatted text.
#include "Components/ipc/appserver/uQvAppServerSwagger.h"

#include "Components/ipc/appserver/uQvAppServerDocText_Impl.h"

#include "Components/common/uQvUtils.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/json/uQvJSON_Path.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

namespace {

// Types whose qualified name starts with this unit prefix count as schema simple types: they are
// written as primitives, never get a model and are never marked as required.
constexpr std::string_view cXSUnit = "uQvXSTypes.";

// ---------------------------------------------------------------------------
// JSON helpers
// ---------------------------------------------------------------------------
TQvJSONObject* AddObj(TQvJSONBase* AOwner, std::string_view AName) {
  // The pointer returned is the member inside the document tree, so callers fill it in place, and
  // nested calls such as AddObj(AddObj(...)) build deeper levels without a later insert.
  return AOwner->AddMemberObj(AName, jdtObject)->GetAsObjectObj();
}
TQvJSONArray* AddArr(TQvJSONBase* AOwner, std::string_view AName) {
  return AOwner->AddMemberObj(AName, jdtArray)->GetAsArrayObj();
}
void AddStr(TQvJSONBase* AOwner, std::string_view AName, std::string_view AValue) {
  AOwner->AddMemberObj(AName, jdtString, AValue);
}
void AddBool(TQvJSONBase* AOwner, std::string_view AName, bool AValue) {
  AOwner->AddMemberObj(AName, Variant(AValue));
}
TQvJSONObject* AddItemObj(TQvJSONArray* AArray) { return dynamic_cast<TQvJSONObject*>(AArray->AddValueObj(jdtObject)); }
void AddItemStr(TQvJSONArray* AArray, std::string_view AValue) { AArray->AddValueObj(jdtString, AValue); }
bool HasMember(TQvJSONBase* AObj, std::string_view AName) { return AObj->FindMemberObj(AName, false) != nullptr; }

/// {"basicAuth":{"type":"basicAuth"}}: the form of the listing and a declaration's top.
void AddBasicAuthDefinition(TQvJSONBase* AOwner) {
  AddStr(AddObj(AddObj(AOwner, "authorizations"), "basicAuth"), "type", "basicAuth");
}

// ---------------------------------------------------------------------------
// Documentation
// ---------------------------------------------------------------------------
bool StartsWithText(std::string_view AText, std::string_view APrefix) {
  // The length test comes first so that a text shorter than the prefix is a plain mismatch. The
  // comparison ignores ASCII case, so "exception: 404" also matches "Exception:".
  return AText.size() >= APrefix.size() && AsciiSameText(AText.substr(0, APrefix.size()), APrefix);
}

using detail::DocText;
// ADefault may be nullptr when the caller only wants to know whether a default is documented, as
// MethodParam does. Defaults come from the "Argument:" documentation of the member.
std::string ArgText(const TRttiObject* AMember, std::string_view AName, std::string* ADefault, bool* AHasDefault) {
  return detail::DocArgText(AMember, AName, ADefault, AHasDefault);
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------
bool IsXSType(const TQvTypeInfo* T) { return T && T->GetQualifiedName().starts_with(cXSUnit); }

// Only the type name is wanted here, so the format that QvJSONType reports is dropped. The name
// also serves as the model id, which keeps a "$ref" and the entry in "models" in step.
std::string JSONType(const TQvTypeInfo* T) {
  std::string Format;
  return QvJSONType(T, Format, nullptr);
}

bool IsBoolean(const std::string& AJSONType) { return AsciiSameText(AJSONType, "boolean"); }

// A null type, a type without a class and a null class each answer false, so callers such as
// IsStream and Unwrapped need no null check of their own.
bool IsClassOf(const TQvTypeInfo* T, TClass AClass) {
  return T && T->GetClassType() && AClass && T->GetClassType()->InheritsFrom(AClass);
}
bool IsStream(const TQvTypeInfo* T) { return IsClassOf(T, ClassOf<TStream>()); }

/// A generic simple-type class stands for the type named by its generic argument.
const TQvTypeInfo* Unwrapped(const TQvTypeInfo* T) {
  // Null and other non-simple types pass through unchanged. For a class named "TSome<TOther>" the
  // text between the brackets, "TOther", is looked up, and if no type is registered under it the
  // wrapper itself is kept, so the result is null only for a null input.
  if (!IsClassOf(T, ClassOf<TQvCustomSimpleType>())) return T;
  const std::string& N = T->GetClassType()->ClassName();
  const std::size_t L = N.find('<');
  const std::size_t R = L == std::string::npos ? std::string::npos : N.find('>', L + 1);
  if (R == std::string::npos) return T;
  const TQvTypeInfo* Arg = TQvTypes::GetTypeInfo(std::string_view(N).substr(L + 1, R - L - 1));
  return Arg ? Arg : T;
}

/// Swagger 1.2 knows only integer, number, string and boolean (with formats) besides
/// models; the type names of the JSON protocol map onto them.
void WritePrimitive(TQvJSONBase* O, const TQvTypeInfo* T) {
  // T must not be null: TypeSchema deals with that case before it calls here. Schema types without
  // a case of their own stay a plain string without a format.
  std::string Type = "string";
  std::string Format;
  switch (T->GetSchemaDataType()) {
    case sdtByte: case sdtShort: case sdtInt: case sdtUnsignedByte: case sdtUnsignedShort:
      Type = "integer", Format = "int32";
      break;
    // An unsigned 32-bit value can exceed 2147483647, the highest int32, so it is announced as
    // int64 together with the long types.
    case sdtLong: case sdtUnsignedInt: case sdtUnsignedLong:
      Type = "integer", Format = "int64";
      break;
    case sdtFloat: Type = "number", Format = "float"; break;
    case sdtDouble: case sdtDecimal: Type = "number", Format = "double"; break;
    case sdtBoolean: Type = "boolean"; break;
    case sdtBase64Binary: Format = "byte"; break;
    case sdtDate: Format = "date"; break;
    case sdtDateTime: Format = "date-time"; break;
    default: break;
  }
  AddStr(O, "type", Type);
  if (!Format.empty()) AddStr(O, "format", Format);
}

bool IsModelKind(TQvTypeKind K) {
  return K == qtkEnumeration || K == qtkSet || K == qtkRecord || K == qtkClass;
}

// Writes the type of one value into O and adds the models it refers to on the way. The simple-type
// test must run before unwrapping and the switch, since those types may be classes and would
// otherwise end up as a "$ref" to a model that AddModel refuses to write.
void TypeSchema(TQvJSONBase* O, const TQvTypeInfo* T, TQvJSONObject* Models) {
  if (!T) {
    AddStr(O, "type", "void");
    return;
  }
  if (IsXSType(T)) {
    WritePrimitive(O, T);
    return;
  }
  T = Unwrapped(T);
  switch (T->Kind()) {
    case qtkBoolean: AddStr(O, "type", "boolean"); break;
    case qtkEnumeration: case qtkSet: case qtkRecord: case qtkClass:
      // The reference and the model use the same JSONType name, so the link resolves. The false
      // asks for a "className" property, which takes effect only if this call is the one that
      // writes the model.
      AddStr(O, "$ref", JSONType(T));
      AddModel(false, Models, T);
      break;
    case qtkArray: case qtkDynArray:
      AddStr(O, "type", "array");
      // The element type is described by recursion, so an array of arrays gives nested "items" and
      // an element of a model kind adds its model as well.
      TypeSchema(AddObj(O, "items"), T->GetElementType(), Models);
      break;
    default: WritePrimitive(O, T);
  }
}

/// A model being written: its "properties" and its "required" list.
struct TModel {
  TQvJSONObject* Props = nullptr;
  TQvJSONArray* Req = nullptr;
  /// A required property named by AName in camel case, of type AType.
  void AddRequired(std::string_view AName, const TQvTypeInfo* AType, TQvJSONObject* AModels) const {
    // The converted name is used both as the property key and in the required list; the two must
    // be equal or the list would name a property the model does not have.
    const std::string N = QvCharCase(AName, ccmCamel, " ");
    TypeSchema(AddObj(Props, N), AType, AModels);
    AddItemStr(Req, N);
  }
};

/// Starts the model AId in AModels; false when it is written already.
bool StartModel(TQvJSONObject* AModels, const std::string& AId, TModel& AModel) {
  // The id is entered in AModels before any property is written. A class with a property of its
  // own type therefore finds its id on the second visit and stops, where it would otherwise
  // recurse without end.
  if (HasMember(AModels, AId)) return false;
  TQvJSONObject* M = AddObj(AModels, AId);
  AddStr(M, "id", AId);
  AModel.Props = AddObj(M, "properties");
  AModel.Req = AddArr(M, "required");
  return true;
}

// Idx is the position in the method's parameter list, or -1 for the result. Copies of one
// parameter are matched by it, since Inputs, Outputs and Params each hold their own copies.
struct TMethodParameter {
  int Idx = -1;
  std::string Name;
  const TQvTypeInfo* ParamType = nullptr;
  TParamFlags Flags;
};

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
struct TWriter {
  TQvInvokerMainType MainType;
  TQvJSONObject* Models;
  const TRttiObject* Member;  // whose "Argument:" documentation counts

  /// Into an array (AArray) or into a model's properties (AProps).
  void Param(std::string_view AName, std::string_view AParamType, const TQvTypeInfo* T, bool ARequired,
             TQvJSONArray* AArray, TQvJSONObject* AProps) const {
    // A schema simple type is optional even when the caller asked for a required parameter.
    if (IsXSType(T)) ARequired = false;
    TQvJSONObject* O;
    if (AArray) {
      Assert(!AParamType.empty(), "paramType");
      O = AddItemObj(AArray);
      AddStr(O, "name", QvCharCase(AName, ccmCamel, " "));
      AddStr(O, "paramType", AParamType);
    } else {
      // A model property keeps its name as declared, while an array entry is camel-cased. The body
      // model in AddApiOperation relies on this when it puts the same unchanged name into its
      // "required" list.
      O = AddObj(AProps, AName);
    }
    std::string Default;
    bool HasDefault = false;
    AddStr(O, "description", ArgText(Member, AName, &Default, &HasDefault));
    if (AArray) AddBool(O, "required", ARequired);
    // The documented default is text and is written according to the main kind of the type; kinds
    // without a case get no "defaultValue" at all.
    if (HasDefault && T) {
      switch (T->GetMainTypeKind()) {
        case mtkInteger: case mtkFloat:
          // An empty text is no number, so a numeric default without digits is left out.
          if (!Default.empty()) O->AddMemberObj("defaultValue", jdtNumber, Default);
          break;
        case mtkString:
          // A string default is documented with its quotes, which are cut off here: 'abc' has 5
          // characters and substr(1, 3) leaves abc. Anything shorter than two characters becomes
          // an empty default.
          AddStr(O, "defaultValue", Default.size() >= 2 ? Default.substr(1, Default.size() - 2) : std::string());
          break;
        case mtkBoolean: AddBool(O, "defaultValue", AsciiSameText(Default, "true")); break;
        case mtkDateTime: AddStr(O, "defaultValue", Default); break;
        default: break;
      }
    }
    if (T && !IsXSType(T) && IsModelKind(Unwrapped(T)->Kind())) {
      const std::string J = JSONType(Unwrapped(T));
      // a model's property refers to a model only through "$ref"
      AddStr(O, AArray ? "type" : "$ref", J);
      // A type that the JSON protocol names "boolean" needs no model, because Swagger knows it as
      // a primitive.
      if (!IsBoolean(J)) AddModel(true, Models, Unwrapped(T));
    } else {
      TypeSchema(O, T, Models);
    }
    if (T && !T->GetIsSimpleType() && !IsXSType(T)) AddModel(true, Models, Unwrapped(T));
  }

  void MethodParam(const TMethodParameter& P, std::string_view AParamType, bool ARequired, TQvJSONArray* AArray,
                   TQvJSONObject* AProps) const {
    // A false ARequired means "decide here", not "optional": the parameter is still required
    // unless it is a method header or has a documented default. True skips that decision. An
    // Integer argument without a default, passed with false, thus ends up as required.
    if (!ARequired) {
      bool HasDefault = false;
      ArgText(Member, P.Name, nullptr, &HasDefault);
      ARequired = !IsClassOf(P.ParamType, ClassOf<TQvInvokableMethodHeader>()) && !HasDefault;
    }
    Param(P.Name, AParamType, P.ParamType, ARequired, AArray, AProps);
  }

  void ParamModel(const std::string& AName, const std::vector<TMethodParameter>& AParams) const {
    TModel M;
    // A method described twice, as GET and as POST, uses the same model name; the second call
    // finds the model and leaves it unchanged.
    if (!StartModel(Models, AName, M)) return;
    for (const TMethodParameter& P : AParams) M.AddRequired(P.Name, P.ParamType, Models);
  }
};

/// One API entry's source: a method, or a property read under its own name.
struct TEntry {
  std::string Path;
  std::string Verb;
  TRttiMethod* Method = nullptr;
  TRttiProperty* Property = nullptr;
  TQvInvokableMethodAccess Access = invAnonymous;
  // Exactly one of Method and Property is expected to be set. A published method wins, otherwise
  // the property is returned.
  [[nodiscard]] TRttiMember* Member() const {
    return Method ? static_cast<TRttiMember*>(Method) : static_cast<TRttiMember*>(Property);
  }
};

// Appends one operation to AOps. The parameters are first sorted into inputs and outputs, the
// outputs decide the response type, the inputs and the session decide "parameters", and the media
// types gathered meanwhile are written last as "consumes".
void AddApiOperation(TQvInvokerMainType AMainType, TQvJSONArray* AOps, TQvJSONObject* AModels,
                     std::string_view AVerb, const std::string& ANickname, const TEntry& AEntry,
                     const TQvTypeInfo* AResultType) {
  TRttiMember* Member = AEntry.Member();
  TRttiMethod* Method = AEntry.Method;
  const TWriter W{AMainType, AModels, Member};
  TClass HeaderClass = nullptr;
  const bool Auth = AEntry.Access == invAuthenticated || HasSessionHeaderAttribute(Member, HeaderClass);
  // Without a class from the attribute the default header class is used, so ImplicitSessionParam
  // always takes its type from HeaderClass.
  if (!HeaderClass) HeaderClass = DefSessionHeaderClass;

  std::vector<TMethodParameter> Outputs, Inputs;
  int MimeTypeParam = -1;
  // a property is described as its read (QvPublishedMembers never offers a write)
  if (AResultType && AResultType->Kind() != qtkUnknown) Outputs.push_back({-1, "Result", AResultType, TParamFlags{pfResult}});
  std::vector<TMethodParameter> Params;
  if (Method) {
    int Idx = 0;
    for (TRttiParameter* RP : Method->GetParameters()) {
      TMethodParameter P{Idx++, RP->Name(), TQvTypes::GetTypeInfo(RP->ParamTypeInfo()), RP->Flags()};
      Params.push_back(P);
      // An out parameter is only an output, a var parameter is both input and output, and anything
      // else is only an input. A method with one of each therefore has two inputs and two outputs,
      // plus its result if it has one.
      const bool Out = P.Flags.Contains(pfOut);
      if (Out || P.Flags.Contains(pfVar)) {
        Outputs.push_back(P);
        if (P.Name == "mimeType") MimeTypeParam = P.Idx;
      }
      if (!Out) Inputs.push_back(P);
    }
  }

  TQvJSONObject* Op = AddItemObj(AOps);
  AddStr(Op, "method", AVerb);
  AddStr(Op, "nickname", ANickname);
  AddStr(Op, "summary", DocText(Member, "Summary"));
  // The documentation of the result is joined to the description: "Reads it." and "The text"
  // become "Reads it.<br/><br/>Return Value: The text". Without a description only the return
  // value part is written.
  std::string Notes = DocText(Member, "Description");
  if (const std::string R = DocText(Member, "Result"); !R.empty())
    Notes = Notes.empty() ? "Return Value: " + R : Notes + "<br/><br/>Return Value: " + R;
  AddStr(Op, "notes", Notes);
  // The empty array stands for basic authentication without scopes; the scheme itself is declared
  // by AddBasicAuthDefinition at the top of the document.
  if (Auth) AddArr(AddObj(Op, "authorizations"), "basicAuth");

  TQvJSONArray* Produces = AddArr(Op, "produces");
  if (AMainType == imtJSONP) {
    AddItemStr(Produces, "application/javascript");
  } else if (IsStream(AResultType)) {
    // A stream may hold any kind of data, so a documented content type replaces the two general
    // ones.
    if (const std::string CT = DocText(Member, "Content-Type"); !CT.empty()) {
      AddItemStr(Produces, CT);
    } else {
      AddItemStr(Produces, "application/octet-stream");
      AddItemStr(Produces, "text/plain");
    }
  } else {
    AddItemStr(Produces, "application/json");
    AddItemStr(Produces, "application/xml");
  }

  auto Structured = [](const TQvTypeInfo* T) {
    const TQvTypeKind K = T ? Unwrapped(T)->Kind() : qtkUnknown;
    return K == qtkEnumeration || K == qtkSet || K == qtkRecord || K == qtkClass || K == qtkInterface;
  };
  auto ClassOrInterface = [](const TQvTypeInfo* T) {
    return T && (T->Kind() == qtkClass || T->Kind() == qtkInterface);
  };
  // The result carries pfResult and not pfOut, so this matches only a procedure with a single out
  // parameter. Its value is described inside a model named after the method, unlike a lone result,
  // which is described directly.
  if (Outputs.size() == 1 && Outputs[0].Flags.Contains(pfOut)) {
    AddStr(Op, "type", ANickname);
    W.ParamModel(ANickname, Outputs);
  } else if ((Outputs.size() == 1 && Structured(Outputs[0].ParamType)) ||
             (Outputs.size() == 2 && ClassOrInterface(Outputs[0].ParamType) && MimeTypeParam >= 0)) {
    // A class or interface result with a "mimeType" output is described as if the result stood
    // alone: the second output only tells the type of the content. With that parameter under
    // another name, two outputs would go to the model branch below.
    const TQvTypeInfo* T = Unwrapped(AResultType ? AResultType : Outputs[0].ParamType);
    const std::string J = JSONType(T);
    AddStr(Op, "type", J);
    if (!IsBoolean(J)) AddModel(true, AModels, T);
  } else if (Outputs.size() > 1) {
    // Several outputs share one model named after the method. A function with a result and one var
    // parameter gives the properties for "Result" and for that parameter, both required.
    AddStr(Op, "type", ANickname);
    W.ParamModel(ANickname, Outputs);
  } else if (Outputs.size() == 1) {
    TypeSchema(Op, Outputs[0].ParamType, AModels);
  } else {
    AddStr(Op, "type", "void");
  }

  TQvJSONArray* Parameters = AddArr(Op, "parameters");
  std::vector<std::string> Consumes;
  auto Consume = [&](std::string_view AType) {
    for (const std::string& C : Consumes)
      if (C == AType) return;
    Consumes.emplace_back(AType);
  };
  // Both pointers refer to elements of Params, which must not grow or shrink from here on.
  const TMethodParameter* StreamParam = nullptr;
  const TMethodParameter* SessionParam = nullptr;
  for (const TMethodParameter& P : Params) {
    if (!StreamParam && !P.Flags.Contains(pfOut) && IsStream(P.ParamType)) StreamParam = &P;
    // A session header counts as the session only when the operation needs authentication;
    // otherwise it is handled as an ordinary parameter.
    if (Auth && !SessionParam && IsClassOf(P.ParamType, ClassOf<TQvSessionHeader>())) SessionParam = &P;
  }
  // The parameter is written the normal way and then its description is replaced. This works
  // because MethodParam appends to Parameters, so the entry is the last one, and Param writes a
  // "description" into every entry.
  auto SessionQueryParam = [&](bool ARequired) {
    W.MethodParam(*SessionParam, "query", ARequired, Parameters, nullptr);
    if (auto* Last = dynamic_cast<TQvJSONObject*>(Parameters->Item(Parameters->Count() - 1)))
      Last->FindMemberObj("description", false)->SetAsString(
          "Only necessary when not using Transport Level Authentication.");
  };
  // Describes the session for a method that needs one but does not declare it. REST takes it as
  // the optional X-Session-Id header, the other transports as a query parameter of the header
  // class, which needs its model added.
  auto ImplicitSessionParam = [&] {
    TQvJSONObject* P = AddItemObj(Parameters);
    if (AMainType == imtREST) {
      AddStr(P, "name", "X-Session-Id");
      AddStr(P, "paramType", "header");
      AddStr(P, "description", "Only necessary when state information is needed to be kept on the server.");
      AddBool(P, "required", false);
      AddStr(P, "type", "string");
    } else {
      const TQvTypeInfo* H = TQvTypes::GetTypeInfo(HeaderClass);
      AddStr(P, "name", "sessionHeader");
      AddStr(P, "paramType", "query");
      AddStr(P, "description", "Only necessary when not using Transport Level Authentication");
      AddBool(P, "required", AMainType == imtJSONP);
      AddStr(P, "type", JSONType(H));
      AddModel(true, AModels, H);
    }
  };
  const bool BodyVerb = AVerb == "POST" || AVerb == "PUT" || AVerb == "PATCH";
  // A property has no arguments, so its "parameters" array stays empty.
  if (Method) {
    // With a body verb all inputs except the session are gathered into one body model. If one of
    // them is a stream, the stream itself is the body, and the other branch sends the remaining
    // inputs through the query.
    if (BodyVerb && !StreamParam) {
      if (SessionParam) SessionQueryParam(false);
      else if (Auth) ImplicitSessionParam();
      // The session parameter already went into the query and must not appear in the body again.
      // It is recognised by Idx because Inputs holds copies.
      std::vector<TMethodParameter> Rest;
      for (const TMethodParameter& P : Inputs)
        if (!SessionParam || P.Idx != SessionParam->Idx) Rest.push_back(P);
      if (!Rest.empty()) {
        Consume("application/json");
        Consume("application/xml");
        // For a method "UpdateItem" both the body parameter and its model are called
        // "UpdateItemParams", a name distinct from the "UpdateItem" model that may describe the
        // outputs.
        const std::string Name = ANickname + "Params";
        TQvJSONObject* P = AddItemObj(Parameters);
        AddStr(P, "name", Name);
        AddStr(P, "paramType", "body");
        AddStr(P, "description", "");
        AddBool(P, "required", !(SessionParam && Params.size() == 1));
        AddStr(P, "type", Name);
        if (!HasMember(AModels, Name)) {
          TQvJSONObject* M = AddObj(AModels, Name);
          AddStr(M, "id", Name);
          TQvJSONArray* Req = AddArr(M, "required");
          TQvJSONObject* Props = AddObj(M, "properties");
          for (const TMethodParameter& RP : Rest) {
            // In a model's properties Param writes no "required" flag, since there the requirement
            // is stated by the model's own list, filled below.
            W.MethodParam(RP, "", false, nullptr, Props);
            // a property without a documented default must be given
            bool HasDefault = false;
            ArgText(Member, RP.Name, nullptr, &HasDefault);
            if (!HasDefault && !IsXSType(RP.ParamType) && !IsClassOf(RP.ParamType, ClassOf<TQvInvokableMethodHeader>()))
              AddItemStr(Req, RP.Name);
          }
        }
      }
    } else {
      if (AMainType == imtJSONP) {
        TQvJSONObject* P = AddItemObj(Parameters);
        AddStr(P, "name", "callback");
        AddStr(P, "paramType", "query");
        AddStr(P, "description", "The function to be called after the script has been loaded.");
        AddBool(P, "required", true);
        AddStr(P, "type", "string");
      }
      for (const TMethodParameter& P : Params) {
        // Out parameters are never sent by the client, and the session parameter is added after
        // the loop with its own description.
        if (P.Flags.Contains(pfOut) || (SessionParam && P.Idx == SessionParam->Idx)) continue;
        if (StreamParam && P.Idx == StreamParam->Idx && BodyVerb) {
          W.MethodParam(P, "body", false, Parameters, nullptr);
          Consume("application/octet-stream");
          Consume("text/plain");
        } else {
          W.MethodParam(P, "query", false, Parameters, nullptr);
        }
      }
      // For JSONP the declared session parameter is forced to be required; for the other
      // transports MethodParam decides.
      if (SessionParam) SessionQueryParam(AMainType == imtJSONP);
      else if (Auth) ImplicitSessionParam();
    }
  }

  TQvJSONArray* Messages = AddArr(Op, "responseMessages");
  for (TCustomAttribute* A : Member->GetAttributes()) {
    auto* D = dynamic_cast<QvDocumentation*>(A);
    if (!D || !StartsWithText(D->DocumentationType, "Exception:")) continue;
    // the status after the colon; a key naming an exception class has none
    const std::string Code = Trim(D->DocumentationType.substr(10));
    char* End = nullptr;
    // "Exception: 404" leaves " 404" after the ten characters of the prefix, and trimming gives
    // "404". A class name stops strtol at its first character, so *End is not zero and the entry
    // is skipped, as are "404x" and numbers outside 100 to 599.
    const long V = Code.empty() ? 0 : std::strtol(Code.c_str(), &End, 10);
    if (Code.empty() || *End || V < 100 || V > 599) continue;
    TQvJSONObject* M = AddItemObj(Messages);
    M->AddMemberObj("code", jdtNumber, std::to_string(V));
    AddStr(M, "message", D->Documentation);
  }
  // An operation without a request body has no media types to accept, so the member is left out.
  if (!Consumes.empty()) {
    TQvJSONArray* C = AddArr(Op, "consumes");
    for (const std::string& S : Consumes) AddItemStr(C, S);
  }
}

/// The REST verb a method name starts with ("Get", "Create", ...) and the name without it.
std::string RESTVerb(const std::string& AName, bool AHasResult, std::string& APathName) {
  static constexpr std::pair<std::string_view, std::string_view> cPrefixes[] = {
      {"Get", "GET"}, {"Create", "PUT"}, {"Update", "POST"}, {"Set", "POST"}, {"Delete", "DELETE"},
      {"PartialUpdate", "PATCH"}};
  for (const auto& [Prefix, Verb] : cPrefixes) {
    if (!AName.starts_with(Prefix)) continue;
    const std::size_t N = Prefix.size();
    // A lowercase letter after the prefix means that the prefix is only the start of a longer
    // word: "GetItems" gives GET and "Items", while "Settings" does not count as "Set". A name
    // equal to the prefix matches and leaves an empty path name.
    if (N < AName.size()) {
      const unsigned char C = static_cast<unsigned char>(AName[N]);
      if (C >= 'a' && C <= 'z') continue;
    }
    APathName = AName.substr(N);
    return std::string(Verb);
  }
  // Without a known prefix the whole name remains the path, and having a result decides the verb:
  // a function is read with GET, a procedure is run with POST.
  APathName = AName;
  return AHasResult ? "GET" : "POST";
}

TRttiType* ModuleType(TQvAppServerCustomModule* AModule) {
  TComponent* I = AModule ? AModule->GetInstance() : nullptr;
  return I ? TRttiContext::GetType(I->ClassType()) : nullptr;
}

void AddInfo(TQvJSONBase* ARoot, TQvAppServer* AServer) {
  if (!AServer) return;
  // The contact is published only if it contains an "@". Any other text is ignored, and on its own
  // does not cause an info object to be written.
  const bool Email = AServer->Contact.find('@') != std::string::npos;
  if (AServer->AppTitle.empty() && AServer->AppDescription.empty() && AServer->TermsOfServiceUrl.empty() &&
      !Email && AServer->License.empty() && AServer->LicenseUrl.empty())
    return;
  TQvJSONObject* Info = AddObj(ARoot, "info");
  // title and description are required members of an info object
  AddStr(Info, "title", AServer->AppTitle);
  AddStr(Info, "description", AServer->AppDescription);
  if (!AServer->TermsOfServiceUrl.empty()) AddStr(Info, "termsOfServiceUrl", AServer->TermsOfServiceUrl);
  if (Email) AddStr(Info, "contact", AServer->Contact);
  if (!AServer->License.empty()) AddStr(Info, "license", AServer->License);
  if (!AServer->LicenseUrl.empty()) AddStr(Info, "licenseUrl", AServer->LicenseUrl);
}

// Builds the part both listings share and returns the root inside ADoc, so the document must
// outlive its use. "apis" is created empty here because AddListingApi looks it up and appends to
// it.
TQvJSONBase* ListingShell(TQvJSONDocument* ADoc, TQvAppServer* AServer, std::string_view ABasePath) {
  TQvJSONBase* Root = ADoc->CreateRootValueObj(jdtObject);
  AddStr(Root, "apiVersion", QvGetAppVersion());
  AddStr(Root, "swaggerVersion", "1.2");
  if (!ABasePath.empty()) AddStr(Root, "basePath", ABasePath);
  AddArr(Root, "apis");
  AddBasicAuthDefinition(Root);
  AddInfo(Root, AServer);
  return Root;
}

void AddListingApi(TQvJSONBase* ARoot, TQvAppServerCustomModule* AModule) {
  TQvJSONObject* A = AddItemObj(ARoot->FindMemberObj("apis", false)->GetAsArrayObj());
  AddStr(A, "path", "/" + AModule->GetModuleName());
  AddStr(A, "description", DocText(ModuleType(AModule), "Summary"));
}

/// The two forms of an enumeration or set value, "asString" (described by
/// AStringDescription) and "asInt".
std::pair<TQvJSONObject*, TQvJSONObject*> AddStringAndIntForms(TQvJSONObject* AProps,
                                                              std::string_view AStringDescription) {
  TQvJSONObject* S = AddObj(AProps, "asString");
  AddStr(S, "type", "string");
  AddStr(S, "description", AStringDescription);
  TQvJSONObject* I = AddObj(AProps, "asInt");
  AddStr(I, "type", "integer");
  AddStr(I, "description", "");
  // Both objects are returned so that AddModel can add the values or limits that differ between
  // enumerations and sets.
  return {S, I};
}

}  // namespace

// ---------------------------------------------------------------------------
// Models
// ---------------------------------------------------------------------------
void AddModel(bool OmitClassName, TQvJSONObject* Models, const TQvTypeInfo* TypeInfo) {
  if (!TypeInfo || !Models || IsXSType(TypeInfo)) return;
  const TQvTypeInfo* T = Unwrapped(TypeInfo);
  const std::string Id = JSONType(T);
  TModel M;
  // Several calls may ask for the same type; the first one writes it and thereby settles whether
  // it has a "className", whatever the later calls pass.
  if (!StartModel(Models, Id, M)) return;
  TQvJSONObject* Props = M.Props;
  PTypeInfo PT = T->GetTypeInfo();
  if (T->Kind() == qtkEnumeration && PT) {
    const auto [S, I] = AddStringAndIntForms(Props, "");
    TQvJSONArray* SE = AddArr(S, "enum");
    TQvJSONArray* IE = AddArr(I, "enum");
    // The two lists run in step: the name at a position in "asString" belongs to the ordinal at
    // the same position in "asInt".
    for (Int64 V = PT->MinValue; V <= PT->MaxValue; ++V) {
      AddItemStr(SE, GetEnumName(PT, V));
      AddItemStr(IE, std::to_string(V));
    }
    return;
  }
  if (T->Kind() == qtkSet) {
    const TQvTypeInfo* E = T->GetElementType();
    PTypeInfo EP = E ? E->GetTypeInfo() : nullptr;
    const auto [S, I] = AddStringAndIntForms(Props, "set of " + (E ? JSONType(E) : std::string()));
    TQvJSONArray* SE = AddArr(S, "enum");
    if (EP) {
      for (Int64 V = EP->MinValue; V <= EP->MaxValue; ++V) AddItemStr(SE, GetEnumName(EP, V));
      // every bit of the set on
      const Int64 High = EP->MaxValue < 0 ? 0 : std::min<Int64>(EP->MaxValue, 62);
      AddStr(I, "minimum", std::to_string(EP->MinValue));
      // With a highest ordinal of 2 the value is (1 shl 3) - 1 = 7, the sum of the bits 1, 2 and
      // 4.
      AddStr(I, "maximum", std::to_string((Int64{1} << (High + 1)) - 1));
    }
    return;
  }
  if (!OmitClassName) {
    AddStr(AddObj(Props, "className"), "type", "string");
    // "className" is offered for records too, but only a class must supply it.
    if (T->Kind() == qtkClass) AddItemStr(M.Req, "className");
  }
  TRttiType* RT = T->GetRttiType();
  // Without run-time type information the model stays valid but has no members beyond those
  // written so far.
  if (!RT) return;
  for (TRttiProperty* P : RT->GetProperties()) {
    // Properties must be published, while fields may also be public. A member whose type cannot be
    // found raises an exception, which ends the whole document rather than leaving the member out.
    if (P->Visibility() != mvPublished) continue;
    const TQvTypeInfo* PInfo = TQvTypes::GetTypeInfo(P->PropertyTypeInfo());
    if (!PInfo)
      throw Exception(Format("Failed to retrieve the typeinfo for the %s.%s", T->GetQualifiedName(), P->Name()));
    M.AddRequired(P->Name(), PInfo, Models);
  }
  for (TRttiField* F : RT->GetFields()) {
    if (F->Visibility() != mvPublic && F->Visibility() != mvPublished) continue;
    const TQvTypeInfo* FInfo = TQvTypes::GetTypeInfo(F->FieldTypeInfo());
    if (!FInfo) throw Exception(Format("Failed to retrieve the typeinfo for %s.%s", T->GetQualifiedName(), F->Name()));
    M.AddRequired(F->Name(), FInfo, Models);
  }
}

// ---------------------------------------------------------------------------
// Documents
// ---------------------------------------------------------------------------
std::string GenerateResourceListing(TQvAppServer* Server, TQvAppServerCustomModule* Module) {
  IRef<TQvJSONDocument> Doc(new TQvJSONDocument());
  TQvJSONBase* Root = ListingShell(Doc.get(), Server, "");
  // The single module is listed without asking OnGetPermission, and no "basePath" is written
  // because ListingShell gets an empty one. Without a module "apis" stays empty.
  if (Module) AddListingApi(Root, Module);
  return Doc->SaveToString(true);
}

std::string GenerateResourceListing(TQvAppServer* Server, std::string_view BasePath) {
  IRef<TQvJSONDocument> Doc(new TQvJSONDocument());
  TQvJSONBase* Root = ListingShell(Doc.get(), Server, BasePath);
  TQvAppServerModules* Modules = RegisteredModules();
  const int Count = Modules->Count();
  for (int I = 0; I < Count; ++I) {
    TQvAppServerCustomModule* M = Modules->GetModule(I);
    if (!M) continue;
    // A module without a handler is listed, since the permission starts as permOK. With a handler,
    // any other answer leaves the module out of the listing.
    TQvAppServerPermission Permission = permOK;
    if (M->OnGetPermission) M->OnGetPermission(M, I + 1, "GetApiDocumentation", Permission);
    if (Permission == permOK) AddListingApi(Root, M);
  }
  return Doc->SaveToString(true);
}

std::string GenerateApiDeclaration(TQvAppServerCustomModule* Module, TQvInvokerMainType MainType,
                                   std::string_view BasePath) {
  IRef<TQvJSONDocument> Doc(new TQvJSONDocument());
  TQvJSONBase* Root = Doc->CreateRootValueObj(jdtObject);
  AddStr(Root, "apiVersion", "1.0.0");
  AddStr(Root, "swaggerVersion", "1.2");
  AddStr(Root, "basePath", BasePath);
  AddStr(Root, "resourcePath", "/" + (Module ? Module->GetModuleName() : std::string()));
  AddBasicAuthDefinition(Root);
  TQvJSONArray* Apis = AddArr(Root, "apis");
  TQvJSONObject* Models = AddObj(Root, "models");
  TRttiType* Type = ModuleType(Module);
  // Without a module instance the answer is still a complete declaration, with empty "apis" and
  // "models".
  if (!Type) return Doc->SaveToString(true);

  // what JSON and REST publish, each member once, JSON's order first; an overload
  // would repeat a path, so the first of a name is described
  std::vector<TEntry> Entries;
  for (TQvInvokableMethodType Transport : {invJSON, invREST}) {
    const TQvPublishedMemberList& L = QvPublishedMembers(Type, Transport);
    for (const TQvPublishedMember& P : L.Members) {
      bool Known = false;
      for (TEntry& E : Entries)
        if (AsciiSameText(E.Member()->Name(), P.Name())) {
          // If either transport demands authentication for this same member, the entry demands it
          // too. An overload is another member, so it cannot change the access of the one
          // described.
          if (E.Member() == P.Member && P.Access == invAuthenticated) E.Access = invAuthenticated;
          Known = true;
        }
      if (!Known) Entries.push_back({"", "", P.Method, P.Property, P.Access});
    }
  }

  for (TEntry& E : Entries) {
    std::string PathName = E.Member()->Name();
    const TQvTypeInfo* Result =
        E.Method ? TQvTypes::GetTypeInfo(E.Method->ReturnTypeInfo()) : TQvTypes::GetTypeInfo(E.Property->PropertyTypeInfo());
    E.Verb = "GET";
    // Only REST derives the verb and a shorter path from the method name. Properties, and methods
    // of the other transports, keep their full name and start as GET.
    if (MainType == imtREST && E.Method) E.Verb = RESTVerb(E.Method->Name(), Result != nullptr, PathName);
    TQvJSONObject* Api = AddItemObj(Apis);
    AddStr(Api, "path", "/" + PathName);
    TQvJSONArray* Ops = AddArr(Api, "operations");
    bool HasStream = false;
    if (E.Method)
      for (TRttiParameter* P : E.Method->GetParameters())
        if (!P->Flags().Contains(pfOut) && IsStream(TQvTypes::GetTypeInfo(P->ParamTypeInfo()))) HasStream = true;
    // The nickname stays the full member name, so "GetItem" and "DeleteItem" remain distinct
    // although REST shortens both paths to "/Item".
    const std::string& Nick = E.Member()->Name();
    // A stream input needs a request body, so GET is replaced by POST. JSONP is left without any
    // operation for such a method, though its path is still listed.
    if (E.Verb == "GET" && HasStream) {
      if (MainType != imtJSONP) AddApiOperation(MainType, Ops, Models, "POST", Nick, E, Result);
    } else {
      AddApiOperation(MainType, Ops, Models, E.Verb, Nick, E, Result);
      // JSON calls are described in both forms: GET with the arguments in the query and POST with
      // them in a body model.
      if (MainType == imtJSON) AddApiOperation(MainType, Ops, Models, "POST", Nick, E, Result);
    }
  }

  return Doc->SaveToString(true);
}

}  // namespace qv
