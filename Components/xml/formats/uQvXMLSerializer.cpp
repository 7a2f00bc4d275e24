// The XML serializer: start and end tags of complex values, simple values with their
// schema-instance attributes, and the format-1 registrations.
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "Components/xml/uQvXMLStartup_Impl.h"

#include "Components/common/uQvUtils.h"
#include "Components/xml/sax/uQvSAX.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Unicode.h"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <unordered_map>

namespace qv {

namespace {

// Turns the calls of the framework's member walk into XML text. SetParent settles the namespace
// settings first: a root fills in defaults, and a child copies its parent's or looks up its own.
// Complex values then arrive as a SerializeStartType and SerializeEndType pair around their
// members, simple ones as a single SerializeValue, which picks an effective type and leaves the
// text to AppendText. These three build their output in the shared buffer FBuf and pass it on with
// one Write, and the schema names come from a cache that the whole serializer tree shares.
constexpr std::string_view cBasicTypesAtRoot =
    "Basic types are only allowed on the Root level (For serialing basic values)";

// The range test relies on the order of the TQvTypeKind enumerators: a kind inserted between
// qtkArray and qtkInterface would count as complex. qtkValue lies outside the range and is tested
// by itself.
bool IsComplexKind(TQvTypeKind K) noexcept { return (K >= qtkArray && K <= qtkInterface) || K == qtkValue; }

/// The host executable's file name without directory and extension.
const std::string& HostName() {
  // Worked out once, on first use. readlink adds no terminating zero, so the length comes from N;
  // on failure the name is empty. The directory goes first, so a dot in it does no harm:
  // "/opt/a.b/srv.bin" gives "srv". A dot in first place is kept, so ".tool" stays ".tool".
  static const std::string Name = [] {
    std::array<char, 4096> Buf{};
    const ssize_t N = readlink("/proc/self/exe", Buf.data(), Buf.size() - 1);
    std::string_view P = N > 0 ? std::string_view(Buf.data(), static_cast<std::size_t>(N)) : std::string_view();
    if (const std::size_t S = P.rfind('/'); S != std::string_view::npos) P.remove_prefix(S + 1);
    if (const std::size_t D = P.rfind('.'); D != std::string_view::npos && D > 0) P = P.substr(0, D);
    return std::string(P);
  }();
  return Name;
}

// ASCII name characters: 1 may start a name, 2 may follow.
enum : std::uint8_t { ncStart = 1, ncChar = 2 };
// The colon has no entry, which is why a name with a prefix is refused.
constexpr auto NameClass = [] {
  std::array<std::uint8_t, 128> T{};
  for (int C = 'a'; C <= 'z'; ++C) T[C] = ncStart | ncChar;
  for (int C = 'A'; C <= 'Z'; ++C) T[C] = ncStart | ncChar;
  T['_'] = ncStart | ncChar;
  for (int C = '0'; C <= '9'; ++C) T[C] = ncChar;
  T['-'] = ncChar;
  T['.'] = ncChar;
  return T;
}();

/// One code point of UTF-8 at S[I], advancing I; 0xFFFFFFFF for a malformed sequence
/// (a U+FFFD written out stays itself).
char32_t NextCodePoint(std::string_view S, std::size_t& I) noexcept {
  const char* P = S.data() + I;
  const char32_t C = DecodeUTF8(P, S.data() + S.size());
  if (C == ReplacementChar && !S.substr(I).starts_with("\xEF\xBF\xBD")) return 0xFFFFFFFF;
  I = static_cast<std::size_t>(P - S.data());
  return C;
}

bool IsNameCodePoint(char32_t C, bool AFirst) noexcept {
  // The table has 128 entries, so this test must come before the lookup. The next one keeps the
  // casts to WideChar from cutting off high bits.
  if (C < 0x80) return (NameClass[C] & (AFirst ? ncStart : ncChar)) != 0;
  if (C > 0xFFFF) return C <= 0xEFFFF;  // #x10000-#xEFFFF may start and continue a name
  return AFirst ? IsXMLNameStartChar(static_cast<WideChar>(C)) : IsXMLNameChar(static_cast<WideChar>(C));
}

/// A value the writer treats as null: nothing, a nil object or interface, a Variant that
/// is Empty or Null.
bool IsNullValue(const TValue& V) {
  // A Variant is judged by what it holds, not by whether the TValue around it is empty.
  if (V.Kind() == tkVariant) {
    const Variant Var = V.AsVariant();
    return VarIsEmpty(Var) || VarIsNull(Var);
  }
  return V.IsEmpty();
}

TQvMainTypeKind MainKindOf(const TValue& V) {
  if (V.Kind() == tkVariant) return TQvTypes::VarMainTypeKind(V.AsVariant());
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(V.TypeInfo());
  return T ? T->GetMainTypeKind() : mtkNone;
}

/// The text of a string-kind value without a copy where the storage is a std::string.
std::string_view StringOf(const TValue& V, std::string& AStore) {
  // The view points into V or into AStore, so both must outlive it and stay unchanged while it is
  // used.
  switch (V.Kind()) {
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString: return *static_cast<const std::string*>(V.GetReferenceToRawData());
    default: AStore = V.ToString(); return AStore;
  }
}

template <class N>
void AppendNumber(std::string& AOut, N AValue) {
  // The longest 64-bit integers take 20 characters, sign included, so to_chars cannot run out of
  // room and its error code is not checked.
  char Buf[24];
  const auto R = std::to_chars(Buf, Buf + sizeof(Buf), AValue);
  AOut.append(Buf, R.ptr);
}

/// The enumeration prefix hint of a type ("" when none).
const std::string* EnumPrefixOf(const TQvTypeInfo* T) {
  // The result points into the hint object and is not a copy. It is nullptr when there is no type,
  // no RTTI type or no hint, so callers test it before use.
  SerializerHint* H = nullptr;
  if (T && T->RttiType() && GetSerializerHint(T->RttiType(), shoEnumPrefix, H)) return &H->FValue;
  return nullptr;
}

void AppendAttrValue(std::string& AOut, std::string_view AValue) { QvAppendStrToXML(AOut, AValue, true, true); }

// The name xmlns is reserved for namespace declarations and cannot itself be declared as a prefix.
bool ValidPrefix(std::string_view P) { return QvIsXMLNCName(P) && !QvSameText(P, "xmlns"); }

}  // namespace

bool QvIsXMLNCName(std::string_view AName) noexcept {
  if (AName.empty()) return false;
  std::size_t I = 0;
  bool First = true;
  while (I < AName.size()) {
    const auto B = static_cast<unsigned char>(AName[I]);
    char32_t C;
    // ASCII bytes skip the decoder. The first character has the stricter test: "a1" passes, while
    // "1a" fails at once because a digit may only follow.
    if (B < 0x80) {
      C = B;
      ++I;
    } else {
      C = NextCodePoint(AName, I);
      if (C == 0xFFFFFFFF) return false;
    }
    if (!IsNameCodePoint(C, First)) return false;
    First = false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Parameters
// ---------------------------------------------------------------------------
void TQvXMLSerializer::SetParent(TQvCustomSerializer* AParent) {
  TQvSerializer::SetParent(AParent);
  auto* P = dynamic_cast<TQvXMLSerializer*>(AParent);
  // Sharing the root's cache lets a type's name be built once for the tree. The cache is a member
  // of the root, so the root must outlive its children.
  if (P) FNames = P->FNames;
  if (P && FParams->Count() == 0) {
    // nothing of its own: the parent's parameters are this one's
    FExcludeNamespaces = P->FExcludeNamespaces;
    FXSINamespace = P->FXSINamespace;
    FXSIPrefix = P->FXSIPrefix;
    FXSDNamespace = P->FXSDNamespace;
    FXSDPrefix = P->FXSDPrefix;
    FDefaultNamespace = P->FDefaultNamespace;
    return;
  }
  // Only a root fills in defaults. HasParam keeps a value the caller has set even if it is empty,
  // so an empty "xmlns" remains and no default namespace is written. Any "excludenamespaces" value
  // other than "true" is turned into "false".
  if (!AParent) {
    if (GetParam("excludenamespaces") != "true") {
      SetParam("excludenamespaces", "false");
      if (!HasParam("xsi-namespace")) SetParam("xsi-namespace", cQvXSINamespace);
      if (!HasParam("xsi-prefix")) SetParam("xsi-prefix", "xsi");
      if (!HasParam("xsd-namespace")) SetParam("xsd-namespace", cQvXSDNamespace);
      if (!HasParam("xsd-prefix")) SetParam("xsd-prefix", "xsd");
      if (!HasParam("xmlns")) SetParam("xmlns", "urn:" + HostName());
    } else {
      for (std::string_view N : {"xsi-namespace", "xsi-prefix", "xsd-namespace", "xsd-prefix", "xmlns"})
        SetParam(N, "");
    }
  }
  // The fields are read after the defaults are set, so they hold the final values. A child with
  // parameters of its own also comes through here and gets the others from its parents.
  FExcludeNamespaces = GetParam("excludenamespaces") == "true";
  FXSINamespace = GetParam("xsi-namespace");
  FXSIPrefix = GetParam("xsi-prefix");
  FXSDNamespace = GetParam("xsd-namespace");
  FXSDPrefix = GetParam("xsd-prefix");
  FDefaultNamespace = GetParam("xmlns");
  if (!FExcludeNamespaces) {
    // the prefixes become attribute names: refuse what would not be well-formed
    for (const auto& [N, V] : {std::pair<std::string_view, const std::string*>{"xsi-prefix", &FXSIPrefix},
                               {"xsd-prefix", &FXSDPrefix}})
      if (!ValidPrefix(*V)) throw EQvSerializeException(qv::Format("The parameter \"%s\" is not a valid XML prefix!", N));
    // With equal prefixes the root would carry the same xmlns attribute twice, which is not
    // well-formed XML.
    if (FXSIPrefix == FXSDPrefix)
      throw EQvSerializeException(qv::Format("The parameter \"%s\" is not a valid XML prefix!", "xsd-prefix"));
  }
}

std::string TQvXMLSerializer::GetRootElementName(TQvTypeKind AKind) {
  if (AKind == qtkRecord) return "record";
  if (AKind == qtkClass) return "object";
  // Interfaces and dynamic arrays end up here too, as does every other kind that is neither a
  // record nor a class.
  return "array";
}

bool TQvXMLSerializer::WriteRootAttributes(std::string_view) { return true; }
bool TQvXMLSerializer::WriteValueAttributes(std::string_view, int) { return true; }

void TQvXMLSerializer::SerializeName(std::string_view, TQvSerializerMemberType, TQvTypeKind, TQvTypeKind) {}

const std::string& TQvXMLSerializer::TypeName(const TQvTypeInfo* AType) {
  // schema names take a lock and build a string: once per type and tree
  auto& Items = FNames->Items;
  // A linear search; a null type is a key like any other. The stored text is already escaped, so
  // callers append it as it is. The returned reference points into a vector that may move when the
  // next type is added, so use it before calling TypeName again.
  for (auto& [T, N] : Items)
    if (T == AType) return N;
  std::string N = AType ? AType->SchemaName(FXSDPrefix) : std::string("xsd:anyType");
  std::string Escaped;
  AppendAttrValue(Escaped, N);
  Items.emplace_back(AType, std::move(Escaped));
  return Items.back().second;
}

void TQvXMLSerializer::OpenTag(std::string& AOut, std::string_view AName) {
  // The check comes before the append, so a bad name leaves the buffer as it was and the error
  // carries the path of the member.
  if (!QvIsXMLNCName(AName))
    throw EQvSerializeException(
        qv::Format("Serialization failure at \"%s\"\r\nThe name \"%s\" is not a valid XML name!", FPath, AName));
  AOut += '<';
  AOut.append(AName);
}

// ---------------------------------------------------------------------------
// Complex values
// ---------------------------------------------------------------------------
void TQvXMLSerializer::SerializeStartType(std::string_view AMemberName, const TQvTypeInfo* AType, int) {
  // A missing type counts as qtkUnknown and so as not complex. Such a value gets no tag at the
  // root, which leaves a simple root as bare text, and below the root it is an assertion failure.
  const TQvTypeKind K = AType ? AType->TypeKind() : qtkUnknown;
  if (!IsComplexKind(K)) {
    if (FParent) Assert(false, cBasicTypesAtRoot);
    return;
  }
  // The buffer is a member so that its memory is reused from one element to the next. The virtual
  // hooks called below run while it is half filled, so an override must not call back into the
  // methods that write elements.
  std::string& B = FBuf;
  B.clear();
  // An empty member name marks the root, whose element name depends on the kind. The root declares
  // both prefixes, and the members rely on those declarations for their own type attributes.
  if (AMemberName.empty()) {
    B += '<';
    B += GetRootElementName(K);
    if (WriteRootAttributes("") && !FExcludeNamespaces) {
      B += " xmlns:";
      B += FXSIPrefix;
      B += "=\"";
      AppendAttrValue(B, FXSINamespace);
      B += "\" xmlns:";
      B += FXSDPrefix;
      B += "=\"";
      AppendAttrValue(B, FXSDNamespace);
      B += "\" ";
      B += FXSIPrefix;
      B += ":type=\"";
      B += TypeName(AType);
      B += '"';
      if (!FDefaultNamespace.empty()) {
        B += " xmlns=\"";
        AppendAttrValue(B, FDefaultNamespace);
        B += '"';
      }
    }
  } else {
    OpenTag(B, AMemberName);
    if (WriteRootAttributes(AMemberName) && !FExcludeNamespaces) {
      B += ' ';
      B += FXSIPrefix;
      B += ":type=\"";
      B += TypeName(AType);
      B += '"';
    }
  }
  B += '>';
  Write(B);
}

void TQvXMLSerializer::SerializeEndType(std::string_view AMemberName, const TQvTypeInfo* AType, int) {
  const TQvTypeKind K = AType ? AType->TypeKind() : qtkUnknown;
  if (!IsComplexKind(K)) {
    if (FParent) Assert(false, cBasicTypesAtRoot);
    return;
  }
  // The name is not checked again because the start tag has passed it. The caller must give the
  // same name and type as in the start call, or the tags will not match.
  std::string& B = FBuf;
  B.assign("</");
  if (AMemberName.empty()) B += GetRootElementName(K);
  else B.append(AMemberName);
  B += '>';
  Write(B);
}

// ---------------------------------------------------------------------------
// Simple values
// ---------------------------------------------------------------------------
void TQvXMLSerializer::SerializeValue(std::string_view AMemberName, const TQvTypeInfo* AMemberType,
                                      const TValue& AValue, int AIndex) {
  const TQvTypeKind DK = AMemberType ? AMemberType->TypeKind() : qtkUnknown;
  const bool Null = IsNullValue(AValue);
  // The effective type decides the type attribute and the form of the text. It starts as the
  // declared type and is replaced where the value tells more.
  const TQvTypeInfo* Eff = AMemberType;
  switch (DK) {
    case qtkVariant:
      if (const TQvTypeInfo* Own = TQvTypes::GetTypeInfo(AValue.TypeInfo())) Eff = Own;
      // For a Variant that holds an Integer, the value's own type is still Variant, so this second
      // step takes the type of the content. A null Variant skips it and is written as an empty
      // element.
      if (Eff && Eff->TypeKind() == qtkVariant && !Null) Eff = TQvTypes::VarTypeInfo(AValue.AsVariant());
      break;
    case qtkRecord:
    case qtkClass:
    case qtkInterface:
    case qtkValue: {
      const TQvMainTypeKind M = MainKindOf(AValue);
      // A member declared with a complex type may hold a plain number or text, which is then
      // labelled with the value's own type. For other values the type stays complex and AppendText
      // throws.
      if (M == mtkInteger || M == mtkString)
        if (const TQvTypeInfo* Own = TQvTypes::GetTypeInfo(AValue.TypeInfo())) Eff = Own;
      break;
    }
    // A class reference is labelled as a string because its text is the name of the class.
    case qtkClassRef: Eff = TQvTypes::GetTypeInfo<std::string>(); break;
    default: break;
  }

  std::string& B = FBuf;
  B.clear();
  const bool Named = !AMemberName.empty();
  if (Named) {
    OpenTag(B, AMemberName);
    if (WriteValueAttributes(AMemberName, AIndex) && !FExcludeNamespaces) {
      B += ' ';
      B += FXSIPrefix;
      B += ":type=\"";
      B += TypeName(Eff);
      B += '"';
      if (Null) {
        B += ' ';
        B += FXSIPrefix;
        B += ":nil=\"true\"/>";
        Write(B);
        // The element has closed itself, so neither text nor an end tag may follow.
        return;
      }
      // The ordinal goes beside the text, which holds the names. It depends on the declared kind,
      // so an enumeration inside a Variant member gets no value attribute.
      if (DK == qtkEnumeration || DK == qtkSet) {
        B += " value=\"";
        if (AValue.Kind() == tkVariant) AppendNumber(B, static_cast<Int64>(QvVarToInt(AValue.AsVariant(), -1)));
        else AppendNumber(B, AValue.AsOrdinal());
        B += '"';
      }
    } else if (Null) {
      B += "/>";
      Write(B);
      return;
    }
    B += '>';
  } else if (Null) {
    // A null value without a name writes nothing at all, so a null simple root leaves the output
    // empty.
    return;
  }
  // AppendText may throw. Nothing of this element has been written by then, since Write comes last
  // and the next call clears the buffer.
  AppendText(B, AMemberName, AMemberType, Eff, AValue);
  if (Named) {
    B += "</";
    B.append(AMemberName);
    B += '>';
  }
  Write(B);
}

void TQvXMLSerializer::AppendText(std::string& B, std::string_view AMemberName, const TQvTypeInfo* ADeclared,
                                  const TQvTypeInfo* AEffective, const TValue& AValue) {
  const TQvTypeKind DK = ADeclared ? ADeclared->TypeKind() : qtkUnknown;
  const TQvTypeKind EK = AEffective ? AEffective->TypeKind() : qtkUnknown;
  if (DK == qtkClassRef) {
    // a class reference is written as the name of the class it references
    if (TClass C = AValue.IsEmpty() ? nullptr : AValue.AsClass()) AppendAttrValue(B, C->ClassName());
    return;
  }
  // a Variant value is written as what it holds
  TValue Held;
  // The content is moved into Held, a local that lives as long as the reference V. An enumeration
  // keeps its Variant because the branch below handles number and name differently.
  const TValue& V = AValue.Kind() == tkVariant && EK != qtkVariant && EK != qtkEnumeration
                        ? (Held = TValue::FromVariant(AValue.AsVariant()), Held)
                        : AValue;
  std::string Store;
  switch (EK) {
    case qtkByte:
    case qtkWord:
    case qtkLongWord:
    case qtkShortInt:
    case qtkSmallInt:
    case qtkInteger:
    case qtkInt64: AppendNumber(B, V.AsInt64()); break;
    // Unsigned values have their own branch because those above 9223372036854775807 do not fit
    // Int64.
    case qtkUInt64: AppendNumber(B, V.AsUInt64()); break;
    case qtkSingle:
    case qtkDouble: B += QvDoubleToXML(static_cast<Double>(V.AsExtended())); break;
    case qtkExtended: B += QvExtToXML(V.AsExtended()); break;
    case qtkWideChar:
    case qtkAnsiChar:
    case qtkChar:
    case qtkString:
    case qtkAnsiString:
    case qtkWideString: {
      const std::string_view S = StringOf(V, Store);
      // The declared type decides, not the effective one, so the text of a Variant member is
      // escaped. A QvXMLString goes in as it stands and must already be well-formed markup.
      if (ADeclared && ADeclared->Name() == "QvXMLString") B.append(S);
      else QvAppendStrToXML(B, S, true, true);
      break;
    }
    case qtkBoolean: B += V.AsBoolean() ? "true" : "false"; break;
    case qtkEnumeration: {
      std::string Name;
      if (V.Kind() == tkEnumeration) {
        Name = V.ToString();
      } else if (V.Kind() == tkVariant) {
        const Variant Var = V.AsVariant();
        const Integer N = QvVarToInt(Var, -1);
        // -1 serves as the mark for a Variant without a usable number, and its text is then taken
        // as the name.
        Name = N == -1 ? QvVarToStr(Var) : GetEnumName(AEffective->TypeInfo(), N);
      } else if (MainKindOf(V) == mtkInteger) {
        Name = GetEnumName(AEffective->TypeInfo(), V.AsInt64());
      } else {
        Name = V.ToString();
      }
      // The cut goes by the length of the hint: with "clr", the name "clrRed" becomes "Red". The
      // hint is looked up on the declared type.
      if (const std::string* P = EnumPrefixOf(ADeclared)) Name.erase(0, std::min(P->size(), Name.size()));
      QvAppendStrToXML(B, Name, true, true);
      break;
    }
    case qtkSet: {
      std::string Text = V.ToString();
      const TQvTypeInfo* Elem = AEffective->TypeInfo() ? TQvTypes::GetTypeInfo(AEffective->TypeInfo()->ElementType)
                                                       : nullptr;
      // Here the hint belongs to the element type, not to the set. The brackets come off and a
      // comma goes in front, so that the first name matches the same pattern as the others. With
      // "clr", "[clrRed,clrBlue]" becomes ",clrRed,clrBlue", then ",Red,Blue", and without the
      // first comma "Red,Blue".
      if (const std::string* P = EnumPrefixOf(Elem); P && Text.size() >= 2) {
        std::string T = "," + Text.substr(1, Text.size() - 2);
        const std::string From = "," + *P;
        std::string Out;
        for (std::size_t I = 0; I < T.size();) {
          if (!P->empty() && T.compare(I, From.size(), From) == 0) {
            Out += ',';
            I += From.size();
          } else {
            Out += T[I++];
          }
        }
        Text = Out.empty() ? Out : Out.substr(1);
      }
      // Puts back the brackets removed above and leaves existing ones alone. An empty set arrives
      // here as empty text, gets "[" and, being shorter than two characters, also "]".
      if (DK == qtkSet) {
        if (Text.empty() || Text.front() != '[') Text.insert(Text.begin(), '[');
        if (Text.size() < 2 || Text.back() != ']') Text += ']';
      }
      QvAppendStrToXML(B, Text, true, true);
      break;
    }
    case qtkDate:
    case qtkTime:
    case qtkDateTime: {
      // A date that is held as text is written as it is, escaped but not parsed or reformatted.
      if (MainKindOf(V) == mtkString) {
        QvAppendStrToXML(B, StringOf(V, Store), true, true);
        break;
      }
      const TDateTime D(static_cast<double>(V.AsExtended()));
      // Store is still empty on this path and stands in for the name when there is no declared
      // type.
      const std::string& N = ADeclared ? ADeclared->Name() : Store;
      if (EK == qtkDate) {
        B += QvDateToXML(D, tzfNone);
        // The Z depends on the declared type's name alone. The value is not shifted here, so a
        // member of such a type must already hold UTC.
        if (N == "TQvUTCDate") B += 'Z';
      } else if (EK == qtkTime) {
        B += QvTimeToXML(D, tzfNone);
        if (N == "TQvUTCTime") B += 'Z';
      } else {
        B += QvDateTimeToXML(D, tzfNone);
        if (N == "TQvUTCDateTime") B += 'Z';
      }
      break;
    }
    case qtkArray:
    case qtkDynArray: throw Exception("XML Arrays must be serialized by a ChildSerializer!");
    case qtkRecord:
    case qtkClass:
    case qtkInterface:
    case qtkValue: {
      const TQvMainTypeKind M = MainKindOf(V);
      // Values with an integer or string main kind have a text form; the others need a child
      // serializer that walks their members.
      if (M != mtkInteger && M != mtkString) throw Exception("XML ComplexTypes must be serialized by a ChildSerializer!");
      QvAppendStrToXML(B, V.ToString(), true, true);
      break;
    }
    default:
      // This also catches a missing type and an effective type that is still Variant. The
      // qualified name is left empty when no type was declared.
      throw EQvSerializeException(
          qv::Format("Serialization failure at \"%s\"\r\nThe field \"%s\" of type \"%s\" cannot be serialized!", FPath,
                     AMemberName, ADeclared ? ADeclared->QualifiedName() : std::string()));
  }
}

// ---------------------------------------------------------------------------
// Registration
// ---------------------------------------------------------------------------
namespace {
// Runs during static initialization and only makes the type names known; the function below binds
// the classes to the XML format.
const TQvRegistration Registration([] {
  QvRegisterType<TQvXMLSerializer>("uQvXMLSerializer.TQvXMLSerializer").Parent<TQvSerializer>();
  QvRegisterTypeName<QvXMLString>("QvXMLString");
});
}  // namespace

void detail::QvXMLSerializerUnitInit() {
  // The null type info registers this pair for no particular type, unlike the special types' pairs
  // that the next call adds.
  QvRegisterSerializer(sfXML, static_cast<PTypeInfo>(nullptr), QvClassRef<TQvXMLSerializer>(),
                       QvClassRef<TQvXMLDeserializer>());
  QvXMLRegisterSpecialSerializers();
}

}  // namespace qv
