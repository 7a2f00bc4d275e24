/*
 * Fills the arguments of one web method call from a query string, a URL path and a request body,
 * then writes the result and output parameters as JSON, XML or raw bytes. Initialize resolves the
 * member first and then reads query, path and body in that order, so a later source overwrites
 * what an earlier one set. Both deserializers store through the invoker's SetArgument, with
 * ArgIndex linking a name to the value that follows it. The answer is written inside _Invoke,
 * while result and arguments still exist; FResultMimeType carries the asked type in and the chosen
 * type out, and FResultStream holds the answer until Invoke hands it over.
 */
#include "Components/ipc/uQvJSONInvoker.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvTypes.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/json/uQvJSON_Path.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv {

namespace {

// Runs during static initialization, so both readers are entered under their names, each with its
// parent class, without a call from elsewhere.
const TQvRegistration Registration([] {
  QvRegisterType<TQvJSONInvokerDeserializer>("uQvJSONInvoker.TQvJSONInvokerDeserializer")
      .Parent<TQvJSONDeserializer>();
  QvRegisterType<TQvXMLInvokerDeserializer>("uQvJSONInvoker.TQvXMLInvokerDeserializer")
      .Parent<TQvXMLDeserializer>();
});

// WriteResult compares the asked type with this exact text to take its short path; any other
// spelling goes through the search for "xml", "json" and the like.
constexpr std::string_view cJSONMime = "application/json; charset=utf-8";
constexpr std::string_view cXMLMime = "application/xml; charset=utf-8";

[[noreturn]] void RaiseUnsupportedArgument(std::string_view AName) {
  RaiseFmt<Exception>("The argument with the name \"%s\" is of an unsupported type!", AName);
}
[[noreturn]] void RaiseNoEnumValue(std::string_view AText) {
  RaiseFmt<Exception>("Failed to deserialize the value \"%s!\r\nNo matching enumeration value found.", AText);
}
[[noreturn]] void RaiseNotSupported(std::string_view AText, PTypeInfo AType) {
  RaiseFmt<Exception>("The value \"%s\" of type \"%s\" is not supported!", AText,
                      std::string(GetKindName(AType ? AType->Kind : tkUnknown)));
}

// AType must not be null here, unlike in RaiseNotSupported, which reports a null type as the
// unknown kind.
[[noreturn]] void RaiseNotAResultType(PTypeInfo AType) {
  RaiseFmt<Exception>("The \"%s\" type may not be used as a function Result type of a WebMethod!",
                      std::string(GetKindName(AType->Kind)));
}

// Kinds that no request text can fill. Both readers refuse such a parameter as soon as the request
// names it; one that the request leaves out is not checked by them.
bool IsUnsupportedKind(TTypeKind AKind) {
  switch (AKind) {
    case tkUnknown: case tkMethod: case tkInterface: case tkClassRef: case tkPointer: case tkProcedure: return true;
    default: return false;
  }
}

// A Boolean has the kind tkEnumeration in the platform's type information, so the kind alone
// cannot tell it from other enumerations; the library's own type information does.
bool IsBoolean(PTypeInfo AType) {
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AType);
  return T && T->TypeKind() == qtkBoolean;
}

// A class that outside data may name: made without arguments and no component (whose
// constructor takes its owner).
bool CanCreateFromData(TClass AClass) {
  if (!AClass || !AClass->HasFactory() || AClass->InheritsFrom(ClassOf<TComponent>())) return false;
  // The first constructor found under the name Create decides. A class without type information,
  // or with no such constructor listed, is accepted on its factory alone.
  if (TRttiType* RT = TRttiContext::GetType(AClass))
    for (TRttiMethod* M : RT->GetMethods("Create"))
      if (M->IsConstructor()) return M->GetParameters().empty();
  return true;
}

// Whole trailing words of the header class name, without its "T": "sessionHeader",
// "SessionHeader" and "Header" for TQvSessionHeader, never "t", "v" or "ion".
bool NamesHeader(std::string_view AMember, std::string_view AClassName) {
  // For TQvSessionHeader the name becomes "QvSessionHeader", 15 characters. "sessionHeader" has
  // 13, so Start is 2 and the "S" there is upper case: accepted. "ionHeader" has 9, so Start is 6,
  // on a lower-case "i": refused. The whole name (Start 0) passes whatever its first letter.
  if (AClassName.size() > 1 && AClassName.front() == 'T') AClassName.remove_prefix(1);
  if (AMember.empty() || AMember.size() > AClassName.size()) return false;
  const std::size_t Start = AClassName.size() - AMember.size();
  if (!SameText(AClassName.substr(Start), AMember)) return false;
  return Start == 0 || std::isupper(static_cast<unsigned char>(AClassName[Start]));
}

[[noreturn]] void RaiseInvalidArgument(std::string_view AText) {
  RaiseFmt<Exception>("An invalid argument was specified (%s)!", AText);
}

// A Boolean is one of the four lexical forms (letter case aside); anything else would be
// read as false and lose what the caller meant.
bool StrictBool(std::string_view AText) {
  // Blanks are not trimmed and an empty text matches none of the forms, so both raise.
  if (SameText(AText, "true") || AText == "1") return true;
  if (SameText(AText, "false") || AText == "0") return false;
  RaiseInvalidArgument(AText);
}

// Kinds whose value is one JSON scalar: an object or array given for them has no place.
bool IsScalarArgument(PTypeInfo AType) {
  // Enumerations other than Boolean are left out because they may come as an object with an
  // asString or asInt member. A null type counts as unknown and answers false.
  switch (AType ? AType->Kind : tkUnknown) {
    case tkInteger: case tkChar: case tkFloat: case tkString: case tkWChar: case tkLString: case tkWString:
    case tkUString: case tkInt64: return true;
    case tkEnumeration: return IsBoolean(AType);
    default: return false;
  }
}

// A class request data may name for an argument declared as ADeclared (nullptr: a
// TValue): the declared class itself, or a class the host registered as an argument type
// that derives from it.
bool MayNameClass(TClass ANamed, TClass ADeclared) {
  // The declared class needs no registration. A registered class that does not derive from the
  // declared one is still refused, because its object would not fit the parameter's type. With no
  // declared class the registration alone decides.
  if (!ANamed) return false;
  if (ADeclared && ANamed == ADeclared) return true;
  if (ADeclared && !ANamed->InheritsFrom(ADeclared)) return false;
  return QvIsArgumentClass(ANamed);
}

TValue EnumValue(PTypeInfo AType, Int64 AOrd, std::string_view AText) {
  // Both ends of the range are valid: for an enumeration with the ordinals 0 to 2, a 2 passes and
  // a 3 raises. AText serves only the message.
  if (AOrd < AType->MinValue || AOrd > AType->MaxValue) RaiseNoEnumValue(AText);
  return TValue::FromOrdinal(AType, AOrd);
}

TValue EnumByName(PTypeInfo AType, std::string_view AName, std::string_view AText) {
  const Int64 Ord = GetEnumValue(AType, AName);
  if (Ord < 0) RaiseNoEnumValue(AText);
  return TValue::FromOrdinal(AType, Ord);
}

TValue SetValue(PTypeInfo AType, std::uint64_t ABits, std::string_view AText) {
  // the bits the element enumeration names (the size alone when it names none)
  PTypeInfo E = AType->ElementType;
  // The highest bit the set's storage has, capped at 63 so that the shift below stays inside 64
  // bits. For a set of one byte over an enumeration with the ordinals 0 to 2, Top is 7, Hi is 2
  // and Mask is 7: the bits 5 pass, the bits 8 raise.
  const Int64 Top = std::min<Int64>(63, static_cast<Int64>(AType->Size) * 8 - 1);
  const bool Known = E && E->Kind == tkEnumeration && !E->EnumNames.empty();
  const Int64 Lo = Known ? std::max<Int64>(E->MinValue, 0) : 0;
  const Int64 Hi = Known ? std::min<Int64>(E->MaxValue, Top) : Top;
  std::uint64_t Mask = 0;
  for (Int64 B = Lo; B <= Hi; ++B) Mask |= std::uint64_t(1) << B;
  if (ABits & ~Mask) RaiseNotSupported(AText, AType);
  return TValue::FromOrdinal(AType, static_cast<Int64>(ABits));
}

// Folds ASCII letters only; bytes of multi-byte characters stay as they are.
std::string Lower(std::string_view AText) {
  std::string R(AText);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

// A number or text argument from the text of its value.
TValue TextArgument(std::string_view AValue, PTypeInfo AType) {
  // Whether a text parameter is typed as JSON text is told by its type's name alone: a name that
  // contains "jsonstring", in whatever letter case, counts.
  switch (AType->Kind) {
    case tkChar: case tkString: case tkWChar: case tkLString: case tkWString: case tkUString:
      // a parameter typed as JSON text takes the text as it came
      return QvJSONToVal(AValue, AType, Lower(GetTypeName(AType)).find("jsonstring") == std::string::npos);
    default: return QvJSONToVal(AValue, AType, true);
  }
}

// Such text reads the same before and after form decoding, as it holds no "%" or "+". An empty
// text also answers true, so callers must rule that out themselves.
bool IsPlainText(std::string_view AText) {
  return std::all_of(AText.begin(), AText.end(), [](char C) {
    return (C >= 'a' && C <= 'z') || (C >= 'A' && C <= 'Z') || (C >= '0' && C <= '9');
  });
}

std::string_view SkipBOMAndBlanks(std::string_view AText) {
  // The cast to unsigned below keeps bytes from 128 up from comparing as negative characters,
  // which would strip the start of non-ASCII text as if it were blank.
  if (AText.substr(0, 3) == "\xEF\xBB\xBF") AText.remove_prefix(3);
  while (!AText.empty() && static_cast<unsigned char>(AText.front()) <= ' ') AText.remove_prefix(1);
  return AText;
}

// Form text reaches the reader only well encoded: a "%" is followed by two hex digits.
void CheckPercentEncoding(std::string_view AText) {
  auto Hex = [](char C) { return HexDigitValue(C) >= 0; };
  // The search resumes one character after each "%", so "%%41" fails at its first "%". In "a=%4"
  // the sign is at 2 and the size is 4, so the second digit would lie past the end and the text is
  // refused.
  for (std::size_t I = AText.find('%'); I != std::string_view::npos; I = AText.find('%', I + 1))
    if (I + 2 >= AText.size() || !Hex(AText[I + 1]) || !Hex(AText[I + 2]))
      RaiseFmt<Exception>("Invalid percent-encoding in the form data (\"%s\")!", AText.substr(I, 3));
}

// Puts the position back after reading, so a caller can look at the text and still hand the same
// stream to a reader. The stream must therefore support setting its position.
std::string StreamText(TStream* AStream, bool AFromStart) {
  const Int64 Pos = AStream->GetPosition();
  std::string R(QvStreamToAnsiString(AStream, AFromStart, false));
  AStream->SetPosition(Pos);
  return R;
}

}  // namespace

// ---------------------------------------------------------------------------
// TQvJSONInvokerDeserializer
// ---------------------------------------------------------------------------
TQvJSONInvokerDeserializer::TQvJSONInvokerDeserializer(TQvInvoker* AInvoker) : Invoker(AInvoker) {
  // No target object and no type: the members met at this level go to the invoker's arguments, not
  // to fields or properties of an object.
  TQvJSONDeserializer::Create(nullptr, nullptr);
}

void TQvJSONInvokerDeserializer::Deserialize(TStream* AStream, bool AIsUrlFormEncoded) {
  // Must be set before the base class starts reading, because CreateJSONReader picks the reader by
  // it and CanDeserialize picks the array rule by it.
  IsUrlFormEncoded = AIsUrlFormEncoded;
  TQvDeserializer::Deserialize(AStream);
  // The last member has no successor whose CanDeserialize would write its array or record back, so
  // that happens here.
  FlushPending();
}

TQvJSONReader* TQvJSONInvokerDeserializer::CreateJSONReader() {
  if (IsUrlFormEncoded) {
    auto* R = new TQvFormURLEncodedJSONReader;
    R->SetKeepControlCharacters(true);  // "%00" is data, as "\u0000" is in JSON
    return R;
  }
  return new TQvJSONReader;
}

// True while this level, and not a child it has handed over to, reads a member that names a real
// argument. The header's index of -2, ignored members and content nested in a child answer false,
// so StartObject and StartArray do not apply the scalar rule to them.
bool TQvJSONInvokerDeserializer::AtOwnMember() const {
  return FDisabledCnt == 0 && FRoute && FRoute->Current() == this && !FMemberName.empty() &&
         FCanDeserialize == desYes && ArgIndex >= 0 && ArgIndex < Invoker->ArgumentCount();
}

void TQvJSONInvokerDeserializer::StartObject() {
  // Refuses an object for a scalar parameter, such as {"Count":{"x":1}} for an integer Count,
  // before the base class enters it.
  if (AtOwnMember() && IsScalarArgument(Invoker->GetParameters()[static_cast<std::size_t>(ArgIndex)]->ParamTypeInfo()))
    RaiseInvalidArgument(FMemberName);
  TQvJSONDeserializer::StartObject();
}

void TQvJSONInvokerDeserializer::StartArray() {
  // The same rule for arrays: {"Count":[1]} raises for an integer Count.
  if (AtOwnMember() && IsScalarArgument(Invoker->GetParameters()[static_cast<std::size_t>(ArgIndex)]->ParamTypeInfo()))
    RaiseInvalidArgument(FMemberName);
  TQvJSONDeserializer::StartArray();
}

// Looks ahead without moving the reader's cursor. Name quote, colon, blanks and an opening value
// quote are all skipped, so both "Items":[1,2] and "Items":"[1,2]" answer "[", and "Items":null
// answers "n". Without a scanner, or at the end of the text, the answer is a zero character.
char TQvJSONInvokerDeserializer::PeekValueStart() const {
  TQvJSONTextParser* P = FJSONReader ? FJSONReader->GetScanner() : nullptr;
  if (!P) return '\0';
  // at a member: the cursor is on the closing quote of its name
  for (const char* C = P->CurPtr(); C < P->EndPtr(); ++C)
    if (*C != '"' && *C != ':' && static_cast<unsigned char>(*C) > ' ') return *C;
  return '\0';
}

// Runs at the next member and after the last one, when the child is done with FMemberValue.
// FPending is cleared before the value is stored, so a copy is handed over once even when
// SetArgument raises.
void TQvJSONInvokerDeserializer::FlushPending() {
  // an array or record argument was read into this level's copy; it goes back now
  if (FPending < 0) return;
  const int I = FPending;
  FPending = -1;
  Invoker->SetArgument(I, FMemberValue);
}

// Keeps the argument and this level's copy of it in step.
void TQvJSONInvokerDeserializer::StoreArgument(const TValue& AValue) {
  Invoker->SetArgument(ArgIndex, AValue);
  FMemberValue = AValue;
}

// Binds a member name to an argument, else to the call's header object, and sets up how its value
// will be read. Simple kinds only record ArgIndex and wait for DeserializeValue; objects, arrays
// and records get a child reader. A name that fits neither is skipped without an error.
TQvCanDeserialize TQvJSONInvokerDeserializer::CanDeserialize(std::string& /*ANamespace*/, std::string& AName,
                                                            std::string& /*AQualifiedTypeName*/,
                                                            bool /*ARaiseIfNotFound*/) {
  // Has to come first: FMemberValue is cleared and ArgIndex replaced just below, and the previous
  // array or record would be lost with them.
  FlushPending();
  FMemberField = nullptr;
  FMemberProp = nullptr;
  FMemberTypeInfo = nullptr;
  FMemberValue = TValue();
  // The answer of FindArgument is not used; a negative index tells that no argument has this name.
  Invoker->FindArgument(AName, ArgIndex);
  if (ArgIndex < 0) {
    TQvInvokableMethodHeader* H = Invoker->GetMethodHeader();
    if (!H || !NamesHeader(AName, H->ClassName())) return desIgnore;
    // Any negative index keeps AtOwnMember and DeserializeValue from taking the header for an
    // argument; -2 sets it apart from a plain miss.
    ArgIndex = -2;
    const TQvTypeInfo* HT = TQvTypes::GetTypeInfo(H->ClassType());
    if (!HT) return desIgnore;
    FMemberTypeInfo = HT;
    FMemberValue = TValue::FromObject(H, HT->TypeInfo());
    // The child fills the header object itself and not a copy, so FPending stays unset for it.
    CreateChildDeserializer(AName, static_cast<TObject*>(H), HT, nullptr);
    return desYes;
  }
  PTypeInfo T = Invoker->GetParameters()[static_cast<std::size_t>(ArgIndex)]->ParamTypeInfo();
  if (!T || IsUnsupportedKind(T->Kind)) RaiseUnsupportedArgument(AName);
  FMemberTypeInfo = TQvTypes::GetTypeInfo(T);
  FMemberValue = Invoker->GetArgument(ArgIndex);
  TQvInvokerObjectList* Created = Invoker->GetCreatedObjects();
  switch (T->Kind) {
    case tkClass: {
      // This object is the one the argument already holds, if any. A class name in the data may
      // swap it for an instance of another class before the members are read.
      TObject* O = FMemberValue.AsObject();
      std::string ClassName;
      ReadClassName(ClassName);
      const TQvTypeInfo* NT = ClassName.empty() ? nullptr : TQvTypes::GetTypeInfo(ClassName, tnkSchemaName);
      TClass Declared = T->ClassType;
      TClass Named = NT && NT->TypeKind() == qtkClass ? NT->ClassType() : nullptr;
      // only a class the host allows for the argument replaces its object; the header
      // object stays the one the call keeps
      if (Named && Declared && MayNameClass(Named, Declared) && (!O || Named != O->ClassType()) &&
          O != Invoker->GetMethodHeader() && CanCreateFromData(Named)) {
        TObject* N = CreateInstance(NT);
        // The new object is in the owning list and in the argument before the old one is removed,
        // so the argument never refers to an object that is gone, and the new one has an owner if
        // a later step raises.
        Created->Add(N);
        StoreArgument(TValue::FromObject(N, T));
        if (O) Created->Remove(O);
        O = N;
      }
      // The type information is that of the object's actual class, so members a derived class adds
      // can be read too. An argument that holds no object gets no child.
      if (O) CreateChildDeserializer(AName, O, TQvTypes::GetTypeInfo(O->ClassType()), nullptr);
      break;
    }
    case tkArray:
    case tkDynArray:
      // JSON gives an array (or null, or an array's JSON text); a form has its own forms
      if (!IsUrlFormEncoded)
        if (const char C = PeekValueStart(); C != '[' && C != 'n' && C != '"') RaiseInvalidArgument(AName);
      CreateChildDeserializer(AName, FMemberValue, nullptr);
      // The child works on FMemberValue, which is this level's copy; the index tells FlushPending
      // which argument to write it back to.
      FPending = ArgIndex;
      break;
    case tkRecord:
    case tkMRecord:
      // A TValue parameter can hold anything, so the data decides: an object that names a
      // registered argument class becomes an instance of it, everything else becomes text.
      if (T == TypeInfo<TValue>()) {
        std::string ClassName;
        ReadClassName(ClassName);
        const TQvTypeInfo* NT = ClassName.empty() ? nullptr : TQvTypes::GetTypeInfo(ClassName, tnkSchemaName);
        if (NT && NT->TypeKind() == qtkClass && MayNameClass(NT->ClassType(), nullptr) &&
            CanCreateFromData(NT->ClassType())) {
          TObject* N = CreateInstance(NT);
          Created->Add(N);
          // Wrapped twice on purpose: the inner value holds the object, and the outer one keeps
          // the argument's own type TValue, as the parameter declares.
          StoreArgument(TValue::From<TValue>(TValue::FromObject(N, NT->TypeInfo())));
          CreateChildDeserializer(AName, N, NT, nullptr);
        } else {
          // An empty text for now; when a scalar follows, DeserializeValue replaces it.
          StoreArgument(TValue::From<TValue>(TValue::From<std::string>(std::string())));
        }
        break;
      }
      CreateChildDeserializer(AName, FMemberValue, nullptr);
      FPending = ArgIndex;
      break;
    default: break;  // simple kinds: the value comes through DeserializeValue
  }
  return desYes;
}

void TQvJSONInvokerDeserializer::DeserializeValue(std::string_view /*ANamespace*/, std::string_view AName,
                                                  std::string_view AValue, std::string_view AQualifiedTypeName) {
  if (FCanDeserialize == desIgnore) return;
  // Only the index of a real argument passes, so a value that belongs to none raises instead of
  // writing outside the argument list.
  if (ArgIndex < 0 || ArgIndex >= Invoker->ArgumentCount())
    RaiseFmt<Exception>("Failed to deserialize the value \"%s!\r\nNo argument found to store the value in.", AValue);
  const TRttiParameter* P = Invoker->GetParameters()[static_cast<std::size_t>(ArgIndex)];
  PTypeInfo T = P->ParamTypeInfo();
  switch (T->Kind) {
    case tkInteger: case tkFloat: case tkVariant: case tkInt64:
    case tkChar: case tkString: case tkWChar: case tkLString: case tkWString: case tkUString:
      StoreArgument(TextArgument(AValue, T));
      break;
    case tkEnumeration: {
      // Tested before the branches for digits and names, so "1" is true while "2" raises rather
      // than being taken as an ordinal.
      if (IsBoolean(T)) {
        StoreArgument(TValue::FromOrdinal(T, StrictBool(ValueToStr(AValue)) ? 1 : 0));
        break;
      }
      if (AName == "asString") {  // the serializer's enumeration object, read by its child
        StoreArgument(EnumByName(T, ValueToStr(AValue), AValue));
        break;
      }
      if (AName == "asInt") {
        StoreArgument(EnumValue(T, QvXMLToInt(AValue), AValue));
        break;
      }
      // An empty text leaves the enumeration argument at the value it had before.
      if (AValue.empty()) break;
      // An enumeration name cannot begin with a digit, so a leading digit means an ordinal.
      if (std::isdigit(static_cast<unsigned char>(AValue.front()))) {
        StoreArgument(EnumValue(T, QvXMLToInt(AValue), AValue));
        break;
      }
      if (AValue.front() == '{') {
        // the enumeration object as text: a form field passes it as it came, a JSON
        // string value or a percent-encoded field escaped
        IRef<TQvJSONDocument> Doc;
        // Tried as it stands first and unescaped only after that fails: {"asString":"red"} parses
        // at once, while {\"asString\":\"red\"} needs the second attempt. Should that fail too,
        // its exception goes to the caller.
        try {
          Doc = IRef<TQvJSONDocument>(TQvJSONDocument::CreateFromJSON(AValue));
        } catch (const Exception&) {
          Doc = IRef<TQvJSONDocument>(TQvJSONDocument::CreateFromJSON(ValueToStr(AValue)));
        }
        TQvJSONBase* Root = Doc->GetRootValueObj();
        // The name wins over the number when the object has both; an object with neither raises
        // below.
        TQvJSONMember* M = Root ? Root->FindMemberObj("asString", false) : nullptr;
        if (M) {
          StoreArgument(EnumByName(T, M->GetAsString(), AValue));
          break;
        }
        if (Root && Root->FindMemberObj("AsInt", true)) {
          StoreArgument(EnumValue(T, QvXMLToInt(Root->FindMemberObj("asInt", true)->GetAsString()), AValue));
          break;
        }
        RaiseNoEnumValue(AValue);
      }
      StoreArgument(EnumByName(T, QvXMLToStr(AValue), AValue));
      break;
    }
    case tkSet: {
      if (!AValue.empty() && std::isdigit(static_cast<unsigned char>(AValue.front()))) {
        std::uint64_t Bits = 0;
        // The number must use up the whole text: "5" gives the bits 0 and 2, while "5x", or a
        // number too large for 64 bits, falls through to the reading by names.
        const auto [End, Ec] = std::from_chars(AValue.data(), AValue.data() + AValue.size(), Bits);
        if (Ec == std::errc() && End == AValue.data() + AValue.size()) {
          StoreArgument(SetValue(T, Bits, AValue));
          break;
        }
      }
      std::uint64_t Bits = 0;
      try {
        Bits = StringToSet(T, ValueToStr(AValue));
      } catch (const Exception&) {
        RaiseNotSupported(AValue, T);
      }
      // Bits that come from names pass the same mask as bits given as a number.
      StoreArgument(SetValue(T, Bits, AValue));
      break;
    }
    case tkRecord:
    case tkMRecord:
      if (T == TypeInfo<TValue>()) {
        // Only a quoted value is unescaped. A number or a literal keeps its characters and is
        // stored as text too, so 12 arrives in the TValue as the string "12" and not as an
        // integer.
        const bool Quoted = AQualifiedTypeName == "System.string";
        StoreArgument(TValue::From<TValue>(
            TValue::From<std::string>(Quoted ? ValueToStr(AValue) : std::string(AValue))));
        break;
      }
      RaiseNotSupported(AValue, T);
    default: RaiseNotSupported(AValue, T);
  }
}

// ---------------------------------------------------------------------------
// TQvXMLInvokerDeserializer
// ---------------------------------------------------------------------------
TQvXMLInvokerDeserializer::TQvXMLInvokerDeserializer(TQvInvoker* AInvoker) : Invoker(AInvoker) {
  // As in the JSON reader there is no target object: the elements are matched against the
  // invoker's arguments.
  TQvXMLDeserializer::Create(nullptr, nullptr);
}

void TQvXMLInvokerDeserializer::StartDTD() {
  // the body comes from outside: no declarations, no entities of its own
  throw Exception("Document type declarations are not accepted in an argument body!");
}

// Called from each element and text event of this level, so whichever comes first after the child
// is done writes the copy back. For the last argument that is the end tag of the element around
// it.
void TQvXMLInvokerDeserializer::FlushPending() {
  if (FPending < 0) return;
  const int I = FPending;
  FPending = -1;
  Invoker->SetArgument(I, FMemberValue);
}

// An element whose name is no argument is only a level to pass through, so arguments are found
// inside wrapper elements: in <Add><A>1</A></Add> the outer element selects nothing and the inner
// one selects A.
void TQvXMLInvokerDeserializer::StartElement(std::string_view /*AURI*/, std::string_view ALocalName,
                                             std::string_view /*AQName*/, IQvSAXAttributes* AAttributes) {
  EnterElement();
  Invoker->FindArgument(ALocalName, ArgIndex);
  if (ArgIndex >= 0) SelectArgument(ALocalName, AAttributes);
}

void TQvXMLInvokerDeserializer::EnterElement() {
  FlushPending();
  ++FDepth;
  // A nested element ends the selection of the one around it. In <A>1<b/>2</A> neither "1" nor "2"
  // is stored for a simple argument A, because its end tag no longer matches a selection.
  FSelectedDepth = -1;
}

void TQvXMLInvokerDeserializer::ReadChild(std::string_view ALocalName, void* AData, const TQvTypeInfo* AType,
                                          IQvSAXAttributes* AAttributes) {
  // A child reads the element's content and gets its end tag: for this reader the
  // element ends here. The child counts its levels from the member level.
  --FDepth;
  FLevel = 1;
  TQvDeserializer* C = CreateChildDeserializer(ALocalName, AData, AType, nullptr);
  // The start tag has already been consumed at this level, so its attributes are passed to the
  // child here; the child would not see them otherwise.
  if (auto* X = dynamic_cast<TQvXMLDeserializer*>(C); X && AAttributes) DeserializeAttributes(X, AAttributes);
}

void TQvXMLInvokerDeserializer::SelectArgument(std::string_view ALocalName, IQvSAXAttributes* AAttributes) {
  PTypeInfo T = Invoker->GetParameters()[static_cast<std::size_t>(ArgIndex)]->ParamTypeInfo();
  if (!T || IsUnsupportedKind(T->Kind)) RaiseUnsupportedArgument(ALocalName);
  FMemberField = nullptr;
  FMemberProp = nullptr;
  FMemberTypeInfo = TQvTypes::GetTypeInfo(T);
  FMemberValue = Invoker->GetArgument(ArgIndex);
  auto Child = [&](void* AData, const TQvTypeInfo* AType) { ReadChild(ALocalName, AData, AType, AAttributes); };
  switch (T->Kind) {
    case tkClass:
      // Without an object there is no child, and FSelectedDepth stays -1, so the element's text is
      // dropped.
      if (TObject* O = FMemberValue.AsObject()) Child(O, TQvTypes::GetTypeInfo(O->ClassType()));
      return;
    case tkArray:
    case tkDynArray:
      FPending = ArgIndex;
      // The child writes through this pointer straight into FMemberValue's storage, so
      // FMemberValue must not be assigned again until FlushPending has copied it to the argument.
      Child(const_cast<void*>(FMemberValue.GetReferenceToRawData()), FMemberTypeInfo);
      return;
    case tkRecord:
    case tkMRecord:
      if (T == TypeInfo<TValue>()) {
        std::string TypeName;
        // The attribute is recognized by its namespace and not by its prefix, so any prefix bound
        // to the schema instance namespace works.
        if (AAttributes)
          for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next)
            if (A->LocalName == "type" && QvSameText(A->URI, cQvXSINamespace)) TypeName = QvXMLToStr(A->Value);
        const TQvTypeInfo* NT = TypeName.empty() ? nullptr : TQvTypes::GetTypeInfo(TypeName, tnkSchemaName);
        if (NT && !NT->GetIsSimpleType() && NT->TypeKind() == qtkClass && MayNameClass(NT->ClassType(), nullptr) &&
            CanCreateFromData(NT->ClassType())) {
          TObject* N = CreateInstance(NT);
          Invoker->GetCreatedObjects()->Add(N);
          Invoker->SetArgument(ArgIndex, TValue::From<TValue>(TValue::FromObject(N, NT->TypeInfo())));
          Child(N, NT);
          return;
        }
        // The argument becomes an empty text, and the element goes on as a simple one whose
        // characters StoreText puts in.
        Invoker->SetArgument(ArgIndex, TValue::From<TValue>(TValue::From<std::string>(std::string())));
        break;
      }
      FPending = ArgIndex;
      Child(const_cast<void*>(FMemberValue.GetReferenceToRawData()), FMemberTypeInfo);
      return;
    default: break;
  }
  // From here the element's own text is gathered. FGotText tells an element without text from one
  // with text: <A></A> leaves the argument as it was.
  FSelectedDepth = FDepth;
  FText.clear();
  FGotText = false;
}

// A parser may deliver one text in several pieces, so they are joined here and converted only at
// the end tag.
void TQvXMLInvokerDeserializer::Characters(std::string_view AText) {
  FlushPending();
  // text outside a selected argument's own element touches nothing
  if (ArgIndex < 0 || FDepth != FSelectedDepth) return;
  FText.append(AText);
  FGotText = true;
}

// Blanks count as data for a selected argument: a text made of spaces is kept.
void TQvXMLInvokerDeserializer::IgnorableWhitespace(std::string_view AText) { Characters(AText); }

void TQvXMLInvokerDeserializer::EndElement(std::string_view, std::string_view, std::string_view) {
  FlushPending();
  // Compared before the level is counted down, so only the end tag of the selected element itself
  // stores the text.
  if (ArgIndex >= 0 && FDepth == FSelectedDepth) {
    if (FGotText) StoreText();
    ArgIndex = -1;
    FSelectedDepth = -1;
  }
  --FDepth;
}

void TQvXMLInvokerDeserializer::StoreText() {
  PTypeInfo T = Invoker->GetParameters()[static_cast<std::size_t>(ArgIndex)]->ParamTypeInfo();
  // the reader leaves references as they are written
  const std::string Text = QvXMLToStr(FText);
  // The text has its references resolved by now, so "&lt;" reaches a string argument as "<". A set
  // has no case here and raises, although the JSON reader accepts one.
  switch (T->Kind) {
    case tkInteger: case tkChar: case tkString: case tkWChar: case tkLString: case tkWString: case tkUString:
    case tkFloat: case tkVariant: case tkInt64:
      Invoker->SetArgument(ArgIndex, QvXMLToValue(Text, T));
      return;
    case tkEnumeration:
      if (IsBoolean(T)) Invoker->SetArgument(ArgIndex, TValue::FromOrdinal(T, StrictBool(Text) ? 1 : 0));
      else Invoker->SetArgument(ArgIndex, EnumByName(T, Text, Text));
      return;
    case tkRecord:
    case tkMRecord:
      if (T == TypeInfo<TValue>()) {
        Invoker->SetArgument(ArgIndex, TValue::From<TValue>(TValue::From<std::string>(Text)));
        return;
      }
      RaiseNotSupported(Text, T);
    default: RaiseNotSupported(Text, T);
  }
}

// ---------------------------------------------------------------------------
// TQvJSONInvoker
// ---------------------------------------------------------------------------
TQvJSONInvoker::TQvJSONInvoker(TObject* AAppServer, TObject* AModule, std::string_view AModuleName)
    : TQvInvoker(AAppServer, AModule, AModuleName) {}

TQvJSONInvoker::~TQvJSONInvoker() = default;

// Answers the index of the one parameter that can take a raw body, or -1 when there is none or
// more than one. Classes derived from TStream count; array and out parameters do not.
int TQvJSONInvoker::FindStreamParameter() const {
  int Found = -1;
  const auto& Params = GetParameters();
  for (int I = static_cast<int>(Params.size()); I-- > 0;) {
    const TRttiParameter* P = Params[static_cast<std::size_t>(I)];
    PTypeInfo T = P->ParamTypeInfo();
    if (!T || T->Kind != tkClass || !T->ClassType || !T->ClassType->InheritsFrom(ClassOf<TStream>())) continue;
    if (P->Flags().Contains(pfArray) || P->Flags().Contains(pfOut)) continue;
    if (Found >= 0) return -1;  // two stream parameters: neither takes the body
    Found = I;
  }
  return Found;
}

void TQvJSONInvoker::Initialize(std::string_view AMethodOrPropName, TStream* AQueryParams, TStream* APathParams,
                                IQvBodyContent* ABodyContent, const TRttiType* AModuleType, TRttiMethod* AMethod,
                                TRttiProperty* AProp, bool AIsInvokable) {
  // Must run first: the readers below need the resolved parameters, their initial arguments and
  // the header object.
  TQvInvoker::Initialize(AMethodOrPropName, AModuleType, AMethod, AProp, AIsInvokable);
  const bool IsMethod = GetMethod() != nullptr;

  if (AQueryParams && AQueryParams->GetSize() > 0) {
    const std::string Query = StreamText(AQueryParams, true);
    // A property takes the reader directly. For a method the short path handles the whole query or
    // leaves every argument untouched for the reader.
    if (!IsMethod || !ReadPlainQuery(Query)) {
      CheckPercentEncoding(Query);
      // Decoded only to see whether the query is one JSON text. A form is passed on undecoded,
      // since its pairs must be split first: decoding "A=x%26y" up front would turn the value's
      // "&" into a separator.
      const std::string Decoded = TQvNetEncoding::URLDecode(Query);
      const bool IsJSON = !Decoded.empty() && (Decoded.front() == '[' || Decoded.front() == '{');
      TQvStringStream Text(IsJSON ? std::string_view(Decoded) : std::string_view(Query), 65001);
      TQvJSONInvokerDeserializer Reader(this);
      Reader.SetCreatedObjects(GetCreatedObjects());
      Reader.Deserialize(&Text, !IsJSON);
    }
  }
  // The path may have been partly consumed already; only what lies after its current position
  // holds arguments.
  if (IsMethod && APathParams && APathParams->GetPosition() < APathParams->GetSize()) ReadPath(APathParams);
  if (ABodyContent && !ABodyContent->IsEmpty()) ReadBody(ABodyContent, IsMethod ? FindStreamParameter() : -1);
}

// Answers true only when every pair was converted and stored. For "A=1&B=two" the first pass takes
// 0 to 3, giving A and "1"; the second takes 4 to 9, giving B and "two", and ends at the size of
// 9.
bool TQvJSONInvoker::ReadPlainQuery(std::string_view AQuery) {
  // "A=1&B=two": letters and digits only, each pair naming another number or text
  // argument. The form reader would hand each value over as it stands, so the values are
  // converted here as it would have them converted; anything else takes the reader.
  constexpr int cMax = 8;
  // Fixed arrays avoid allocations; a ninth pair sends the whole query to the reader.
  int Index[cMax];
  std::string_view Value[cMax];
  int Count = 0;
  const auto& Params = GetParameters();
  // The bound includes the size itself so that a closing "&" yields one more, empty pair, which
  // the check below refuses: "A=1&" goes to the reader.
  for (std::size_t Start = 0; Start <= AQuery.size();) {
    std::size_t End = AQuery.find('&', Start);
    if (End == std::string_view::npos) End = AQuery.size();
    const std::string_view Pair = AQuery.substr(Start, End - Start);
    const std::size_t Eq = Pair.find('=');
    if (Count == cMax || Eq == std::string_view::npos || Eq == 0 || Eq + 1 == Pair.size()) return false;
    const std::string_view Name = Pair.substr(0, Eq), Text = Pair.substr(Eq + 1);
    if (!IsPlainText(Name) || !IsPlainText(Text)) return false;
    int I = -1;
    if (!FindArgument(Name, I)) return false;
    PTypeInfo T = Params[static_cast<std::size_t>(I)]->ParamTypeInfo();
    switch (T ? T->Kind : tkUnknown) {
      case tkInteger: case tkFloat: case tkInt64: case tkString: case tkLString: case tkUString: break;
      default: return false;
    }
    // Compares indexes and not spellings, so two names that find the same argument count as a
    // repeat and go to the reader.
    if (std::find(Index, Index + Count, I) != Index + Count) return false;
    Index[Count] = I;
    Value[Count++] = Text;
    if (End == AQuery.size()) break;
    Start = End + 1;
  }
  // All values are converted before the first is stored, so a failure halfway leaves no argument
  // changed when the reader starts over.
  TValue Converted[cMax];
  try {
    for (int N = 0; N < Count; ++N)
      Converted[N] = TextArgument(Value[N], Params[static_cast<std::size_t>(Index[N])]->ParamTypeInfo());
  } catch (const Exception&) {
    return false;  // the reader raises it with its own words
  }
  for (int N = 0; N < Count; ++N) SetArgument(Index[N], Converted[N]);
  return true;
}

// Assigns path items to parameters by position. With fewer items than parameters, the rest keep
// what the query or the initial values gave them.
void TQvJSONInvoker::ReadPath(TStream* APath) {
  const std::string Text = StreamText(APath, false);
  const int Count = ArgumentCount();
  std::vector<std::string> Items;
  // A single parameter takes the whole remaining path, slashes included: "a/b" is one value and
  // not two.
  if (Count == 1) {
    Items.push_back(Text);
  } else {
    // items keep their positions: "1//2" is A=1, B empty, C=2; one closing "/" ends the path
    Items = QvStringToList(Text, "/");
    if (Items.size() > 1 && Items.back().empty()) Items.pop_back();
  }
  // A method without parameters also ends here when the path still holds an item.
  if (static_cast<int>(Items.size()) > Count) throw Exception("Too many parameters!");
  for (int I = 0; I < Count && I < static_cast<int>(Items.size()); ++I) {
    const TRttiParameter* P = GetParameters()[static_cast<std::size_t>(I)];
    const TParamFlags F = P->Flags();
    // A path item can fill only a plain value parameter; by-reference, out and array parameters
    // raise once an item reaches them.
    if (F.Contains(pfArray) || F.Contains(pfAddress) || F.Contains(pfReference) || F.Contains(pfOut))
      throw Exception("The specified WebMethod cannot be called using a PATH based REST call!");
    const std::string& Item = Items[static_cast<std::size_t>(I)];
    PTypeInfo T = P->ParamTypeInfo();
    TValue V;
    if (TValue::From<std::string>(Item).ToType(T, V)) {
      SetArgument(I, V);
    } else if (Item.empty()) {
      // an empty item is the parameter's empty value; an object or record keeps its own
      if (T && T->Kind != tkClass && T->Kind != tkRecord && T->Kind != tkMRecord) SetArgument(I, TValue::Make(nullptr, T));
    } else {
      RaiseFmt<Exception>("An invalid argument was specified (%s)!", Item);
    }
  }
}

void TQvJSONInvoker::ReadBody(IQvBodyContent* ABody, int AStreamParam) {
  const std::string ContentType = Lower(ABody->GetContentType());
  const bool Raw = ContentType == "application/octet-stream";
  // Only the first ten characters are compared, so a charset given after text/plain makes no
  // difference. Such a body is Base64 text, while an octet-stream body is taken byte for byte.
  const bool Base64 = !Raw && ContentType.substr(0, 10) == "text/plain";
  TStream* Body = ABody->AsStream(true);
  if (Raw || Base64) {
    if (AStreamParam < 0) return;  // no parameter takes a stream: the body is not for this call
    PTypeInfo T = GetParameters()[static_cast<std::size_t>(AStreamParam)]->ParamTypeInfo();
    TStream* S = nullptr;
    // A parameter declared as TStream itself gets a memory stream; a derived class is made through
    // its factory, because the argument must be of that class.
    if (T->ClassType == ClassOf<TStream>()) {
      S = new TQvMemoryStream();
    } else {
      TObject* O = T->ClassType->HasFactory() ? T->ClassType->Create() : nullptr;
      S = dynamic_cast<TStream*>(O);
      if (!S) {
        // At this point the object is not yet in CreatedObjects, so it has to be freed before the
        // exception leaves.
        if (O) O->Free();
        RaiseFmt<Exception>("Arguments of type \"%s\" are not supported by Invokable Methods!",
                            T->ClassType->ClassName());
      }
    }
    // Owned before the body is read and decoded, so a failure in either leaves the stream to the
    // invoker.
    GetCreatedObjects()->Add(S);
    const std::string Bytes = QvStreamToAnsiString(Body, true, false);
    if (Raw) {
      S->WriteBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
    } else {
      const RawByteString Data = TQvNetEncoding::Base64Decode(Bytes);
      S->WriteBuffer(Data.data(), static_cast<Int64>(Data.size()));
    }
    // handed over at the start, ready to be read
    S->SetPosition(0);
    SetArgument(AStreamParam, TValue::FromObject(S, T));
    return;
  }
  if (ContentType.find("xml") != std::string::npos) {
    TQvXMLInvokerDeserializer Reader(this);
    Reader.SetCreatedObjects(GetCreatedObjects());
    Reader.TQvDeserializer::Deserialize(Body);
    return;
  }
  bool Form = ContentType.find("urlencoded") != std::string::npos;
  if (!Form) {
    // JSON unless the first character after a byte-order mark and blanks says otherwise
    const std::string Text = StreamText(Body, true);
    const std::string_view Start = SkipBOMAndBlanks(Text);
    // The text decides over a content type that does not say urlencoded: "A=1" is read as a form
    // even when sent as JSON. An empty text stays with the JSON reader.
    Form = !Start.empty() && Start.front() != '[' && Start.front() != '{';
  }
  // The whole text is checked before parsing, so a broken escape at its end raises before any
  // argument is stored.
  if (Form) CheckPercentEncoding(StreamText(Body, true));
  Body->SetPosition(0);
  TQvJSONInvokerDeserializer Reader(this);
  Reader.SetCreatedObjects(GetCreatedObjects());
  Reader.Deserialize(Body, Form);
}

// On entry AResultMimeType is the type the caller asks for; on return it is the type that was
// written. When the call raises, it keeps its old value. The value of the base call is not needed,
// because _Invoke has already written it into FResultStream.
TStream* TQvJSONInvoker::Invoke(std::string& AResultMimeType) {
  FResultMimeType = AResultMimeType;
  (void)TQvInvoker::Invoke();
  AResultMimeType = FResultMimeType;
  // The caller owns the stream from here on. It is null when the method gave a mimeType but no
  // object.
  return FResultStream.release();
}

// Handles a method that answers an object or interface and names its content type in a single
// output parameter called mimeType. True means the answer is settled, false leaves it to the usual
// writing. AResult is emptied when a stream was answered.
bool TQvJSONInvoker::RawResult(TValue& AResult) {
  if (AResult.Kind() != tkClass && AResult.Kind() != tkInterface) return false;
  const auto& Out = GetOutputParams();
  if (Out.size() != 1 || !SameText(Out.begin()->second->Name(), "mimeType")) return false;
  // Kept because FResultMimeType is overwritten with the method's type below, and the Base64
  // decision still needs the type the caller asked for.
  const std::string Asked = FResultMimeType;
  const std::string MethodMime = GetArgument(Out.begin()->first).ToString();

  TObject* O = nullptr;
  bool Counted = false;
  if (AResult.Kind() == tkClass) {
    O = AResult.AsObject();
    auto* Q = dynamic_cast<TQvObject*>(O);
    // An object with auto-destroy on lives by its references, so its stream must be copied and not
    // handed to the caller.
    Counted = Q && Q->GetAutoDestroy();
  } else if (IRef<IInterface> I = AResult.AsInterface()) {
    auto* QO = dynamic_cast<IQvObject*>(I.get());
    if (!QO) throw Exception("A MimeType argument has been specified, but no compatible resulttype was found!");
    O = QO->Implementor();
    Counted = true;
  }
  FResultMimeType = MethodMime;
  std::optional<TQvSerializeFormat> Format;
  {
    const std::size_t Slash = MethodMime.find('/');
    // The format is looked up by the subtype: "application/json" gives "json", and a type without
    // a slash is used whole. A stream result does not need a known format; other objects do.
    const std::string Sub = Slash == std::string::npos ? MethodMime : MethodMime.substr(Slash + 1);
    TQvDataSerializationFormatType F;
    if (TryGetDataSerializationFormat(Sub, F)) Format = F;
  }
  if (auto* S = dynamic_cast<TStream*>(O)) {
    // still referenced by an argument the invoker clears, counted, or kept by the module
    bool Shared = Counted || KeepsResult();
    for (const TValue& A : GetArguments())
      if (A.Kind() == tkClass && A.AsObject() == O) Shared = true;
    std::unique_ptr<TStream> Answer;
    // A shared stream is copied and stays with its owner. Otherwise the stream itself becomes the
    // answer, which saves copying a large result.
    if (Shared) {
      Answer = std::make_unique<TQvMemoryStream>();
      Answer->CopyFrom(S, 0);
    } else {
      // the caller owns the answer; the invoker must not free it too
      GetCreatedObjects()->Extract(S);
      Answer.reset(S);
    }
    Answer->SetPosition(0);
    // When the caller asks for text/plain and the method answers, say, image/png, the bytes go out
    // as Base64 text. An empty stream is left alone and keeps the method's type.
    if (Answer->GetSize() > 0 && Asked == "text/plain" && MethodMime != "text/plain") {
      const std::string Bytes(QvStreamToAnsiString(Answer.get(), true, false));
      Answer = std::make_unique<TQvStringStream>(QvBase64Encode(Bytes), 65001);
      FResultMimeType = "text/plain";  // base64 text, whatever the bytes were
    }
    FResultStream = std::move(Answer);
    // Leaves the base class no object to adopt, since a stream that was moved now belongs to the
    // answer.
    AResult = TValue();
    return true;
  }
  // No object was returned: the content type is set, but there is no stream.
  if (!O) return true;
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(O->ClassType());
  if (!Format || !T || !QvFindSerializerClass(*Format, T->TypeInfo()))
    throw Exception(
        "A MimeType argument has been specified, an instance is returned, but no compatible resulttype was found!");
  auto Stream = std::make_unique<TQvMemoryStream>();
  QvSerialize(*Format, TValue::FromObject(O, T->TypeInfo()), Stream.get());
  Stream->SetPosition(0);
  FResultStream = std::move(Stream);
  return true;
}

TValue TQvJSONInvoker::_Invoke() {
  TValue Result = TQvInvoker::_Invoke();
  // the method has run: what it answered is the invoker's also when the answer fails
  try {
    return WriteResult(Result);
  } catch (...) {
    AdoptResult(Result);
    throw;
  }
}

TValue TQvJSONInvoker::WriteResult(TValue Result) {
  if (RawResult(Result)) return Result;
  std::optional<TQvSerializeFormat> Format;
  if (FResultMimeType == cJSONMime) {  // the usual answer: nothing to fold or search
    WriteAnswer(Result, sfJSON);
    return Result;
  }
  // From here on the type is in lower case, as the searches below expect; a caller that takes
  // anything gets JSON.
  std::string Mime = FResultMimeType == "*/*" ? std::string(cJSONMime) : Lower(FResultMimeType);
  // "html" is tested before "xml" on purpose: a browser's list such as
  // "text/html,application/xhtml+xml,application/xml" contains both and gets JSON.
  if (Mime.empty() || Mime.find("html") != std::string::npos) Format = sfJSON;
  else if (Mime.find("xml") != std::string::npos || Mime.find("soap") != std::string::npos) Format = sfXML;
  else if (Mime.find("json") != std::string::npos || Mime.find("javascript") != std::string::npos) Format = sfJSON;
  // A type that matches no format is answered in lower case and without a format, which WriteValue
  // refuses for simple values and objects.
  FResultMimeType = !Format ? Mime : *Format == sfJSON ? std::string(cJSONMime) : std::string(cXMLMime);
  WriteAnswer(Result, Format);
  return Result;
}

// Output parameters decide the layout. Without any, the result stands alone. With them, it becomes
// one member among others: in XML a method Div with the result 3 and an output Rest of 1 gives
// <Div><DivResult>3</DivResult><Rest>1</Rest></Div>, with the namespace declarations on DivResult.
void TQvJSONInvoker::WriteAnswer(const TValue& AResult, std::optional<TQvSerializeFormat> AFormat) {
  auto Out = std::make_unique<TQvStringStream>(65001, 16);
  // the member's own spelling, whatever the caller's
  const std::string& Name = GetResolvedName();
  const bool HasResult = AResult.TypeInfo() != nullptr;
  const std::string Declarations = AFormat != sfXML ? std::string()
                                   : "xmlns=\"" + QvStrToXML(FTargetNameSpace, true, true) + "\" xmlns:xsd=\"" +
                                         std::string(cQvXSDNamespace) + "\" xmlns:xsi=\"" +
                                         std::string(cQvXSINamespace) + "\"";
  const auto& OutParams = GetOutputParams();
  if (!OutParams.empty()) {
    if (AFormat == sfJSON) {
      Out->WriteString("{");
      bool First = true;
      auto Member = [&](const std::string& AName, const TValue& AValue) {
        if (!First) Out->WriteString(",");
        First = false;
        Out->WriteString("\"" + QvStrToJSON(AName) + "\":");
        WriteValue(*Out, AValue, AFormat, false);
      };
      if (HasResult) Member(QvCharCase(Name, 7, " ") + "Result", AResult);
      // The map is ordered by parameter index, so the outputs follow the order of the method's
      // declaration.
      for (const auto& [Index, Param] : OutParams) Member(QvCharCase(Param->Name(), 7, " "), GetArgument(Index));
      Out->WriteString("}");
    } else if (AFormat == sfXML) {
      Out->WriteString("<" + Name + ">");
      if (HasResult) {
        Out->WriteString("<" + Name + "Result " + Declarations + ">");
        WriteValue(*Out, AResult, AFormat, false);
        Out->WriteString("</" + Name + "Result>");
      }
      for (const auto& [Index, Param] : OutParams) {
        Out->WriteString("<" + Param->Name() + ">");
        WriteValue(*Out, GetArgument(Index), AFormat, false);
        Out->WriteString("</" + Param->Name() + ">");
      }
      Out->WriteString("</" + Name + ">");
    } else {
      // Without a format there are no names or separators; the values follow one another directly.
      if (HasResult) WriteValue(*Out, AResult, AFormat, false);
      for (const auto& [Index, Param] : OutParams) WriteValue(*Out, GetArgument(Index), AFormat, false);
    }
  } else if (AFormat == sfXML) {
    Out->WriteString("<" + Name + " " + Declarations + ">");
    // The enclosing element already carries the namespace declarations, so the serializer is told
    // to leave them out.
    if (HasResult) WriteValue(*Out, AResult, AFormat, true);
    Out->WriteString("</" + Name + ">");
  } else {
    WriteValue(*Out, AResult, AFormat, true);
    // A method without result and outputs still has to answer valid JSON, so an empty text becomes
    // an empty object.
    if (AFormat == sfJSON && Out->GetSize() == 0) Out->WriteString("{}");
  }
  Out->SetPosition(0);
  // Set only once everything is written, so a value that raises halfway leaves no partial answer
  // behind.
  FResultStream = std::move(Out);
}

namespace {

// A serializer from the registry over one value, told to leave out the root.
void RunSerializer(TQvSerializerPtr ASerializer, TStream* AOut, bool AExcludeNamespaces) {
  // The callers write the enclosing element, braces or brackets themselves, so a root from the
  // serializer would appear twice. Both parameters must be set before Serialize runs.
  ASerializer->SetParam("excluderoot", "true");
  ASerializer->SetParam("excludenamespaces", AExcludeNamespaces ? "true" : "false");
  ASerializer->Serialize(AOut);
}

}  // namespace

void TQvJSONInvoker::WriteValue(TQvStringStream& AOut, const TValue& AValue, std::optional<TQvSerializeFormat> AFormat,
                                bool AExcludeNamespaces) {
  PTypeInfo TI = AValue.TypeInfo();
  if (!TI) {
    AOut.SetSize(0);
    return;
  }
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(TI);
  if (!T) throw Exception("No TypeInfo specified!");
  const bool JSON = AFormat == sfJSON;
  auto HasSerializer = [&](PTypeInfo AType) { return AFormat && QvFindSerializerClass(*AFormat, AType) != nullptr; };
  // Writes an object by its actual class and not by the declared one, so a derived object is
  // written with its own serializer. A null object falls back to the declared type.
  auto WriteObject = [&](TObject* AObject, PTypeInfo AType) {
    PTypeInfo OT = AType;
    if (AObject)
      if (const TQvTypeInfo* RT = TQvTypes::GetTypeInfo(AObject->ClassType())) OT = RT->TypeInfo();
    if (!HasSerializer(OT))
      RaiseFmt<Exception>("No serializer found for %s!", AObject ? AObject->ClassName() : GetTypeName(AType));
    // The serializer leaves out the root and with it the braces, so they are added here for JSON.
    if (JSON) AOut.WriteString("{");
    RunSerializer(QvCreateSerializer(*AFormat, TValue::FromObject(AObject, OT)), &AOut, AExcludeNamespaces);
    if (JSON) AOut.WriteString("}");
  };
  switch (T->TypeKind()) {
    case qtkArray:
    case qtkDynArray:
      if (!HasSerializer(TI)) return;
      if (JSON) AOut.WriteString("[");
      RunSerializer(QvCreateSerializer(*AFormat, AValue), &AOut, AExcludeNamespaces);
      if (JSON) AOut.WriteString("]");
      return;
    case qtkRecord: {
      // The class name comes first, as in {"className":"TPoint","X":1}. A record type without a
      // serializer answers just the class name in JSON and nothing in XML.
      if (JSON) AOut.WriteString("{\"className\":\"" + QvStrToJSON(T->SchemaName("")) + "\"");
      if (HasSerializer(TI)) {
        // Written to a buffer first, because whether there are members at all is known only
        // afterwards.
        TQvStringStream Members(65001, 16);
        RunSerializer(QvCreateSerializerEx(*AFormat, const_cast<void*>(AValue.GetReferenceToRawData()), T), &Members,
                      AExcludeNamespaces);
        // no comma before members that are not there
        if (JSON && Members.GetSize() > 0) AOut.WriteString(",");
        AOut.WriteBytes(std::string(Members.GetBytes()));
      }
      if (JSON) AOut.WriteString("}");
      return;
    }
    case qtkClass: WriteObject(AValue.AsObject(), TI); return;
    case qtkInterface: {
      IRef<IInterface> I = AValue.AsInterface();
      if (!I) {
        WriteObject(nullptr, TI);
        return;
      }
      // An interface that can serialize itself goes before the object behind it; it gets the same
      // two options as RunSerializer sets, here as name=value lines.
      if (auto* S = dynamic_cast<IQvSerializable*>(I.get())) {
        if (!AFormat) RaiseNotAResultType(TI);
        TStringList Params;
        Params.Add("excluderoot=true");
        Params.Add(std::string("excludenamespaces=") + (AExcludeNamespaces ? "true" : "false"));
        const TQvSerializedData Data = S->Serialize(*AFormat, &Params);
        if (JSON) AOut.WriteString("{");
        AOut.WriteBytes(std::string(Data));
        if (JSON) AOut.WriteString("}");
        return;
      }
      if (auto* Q = dynamic_cast<IQvObject*>(I.get())) {
        // No declared type is passed on, so the implementing object's own class picks the
        // serializer.
        WriteObject(Q->Implementor(), nullptr);
        return;
      }
      throw Exception("Only IQvSerializable interfaces can be used as function results for WebMethods!");
    }
    case qtkValue: {
      // a TValue that holds nothing answers nothing; the invoker unwraps filled ones
      const TValue Inner = AValue.AsType<TValue>();
      if (Inner.TypeInfo()) WriteValue(AOut, Inner, AFormat, AExcludeNamespaces);
      else AOut.SetSize(0);
      return;
    }
    case qtkMethod:
    case qtkProcedure:
    case qtkClassRef:
    case qtkPointer:
    case qtkUnknown: RaiseNotAResultType(TI);
    // The short path is taken only when a JSON serializer for simple values is registered;
    // otherwise the case falls through and raises as the other simple kinds do.
    case qtkInteger:
    case qtkInt64:
      // a JSON number is its decimal text, as the serializer writes it
      if (JSON && !AValue.IsEmpty() && QvFindSerializerClass(sfJSON, nullptr)) {
        AOut.WriteString(std::to_string(AValue.AsInt64()));
        return;
      }
      [[fallthrough]];
    default:
      // the simple kinds
      if (!AFormat || !QvFindSerializerClass(*AFormat, nullptr)) RaiseNotAResultType(TI);
      QvSerialize(*AFormat, AValue, &AOut);
      return;
  }
}

}  // namespace qv
