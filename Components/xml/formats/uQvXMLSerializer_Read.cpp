// The XML deserializer: the SAX events turned into the framework's member lookups, child
// deserializers and value conversions, by the level protocol.
#include "Components/xml/formats/uQvXMLSerializer.h"

#include "Components/common/uQvTextParser.h"
#include "Components/common/uQvUtils.h"
#include "Components/xml/serializer/uQvSerializer_Impl.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/Classes.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/SameBytes.h"
#include "Platform/rtl/SysUtils.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

constexpr std::string_view cW3CHost = "http://www.w3.org/";

// The element's name into a kept string: assign takes the general (overlapping text)
// path, which costs more than the copy of a short name.
inline void SetBytes(std::string& ADst, std::string_view ASrc) {
  ADst.clear();
  ADst.append(ASrc.data(), ASrc.size());
}

// Bytes first: the written URIs are mostly exact.
bool IsW3CURI(std::string_view AURI) noexcept {
  return AURI.size() >= cW3CHost.size() &&
         (std::memcmp(AURI.data(), cW3CHost.data(), cW3CHost.size()) == 0 || AsciiStartsText(AURI, cW3CHost));
}

TQvSAXXMAttributes& NoAttributes() {
  static TQvSAXXMAttributes* L = new TQvSAXXMAttributes;  // read only; lives to the end
  return *L;
}

/// Whether the exception being reported is the reader's own (the text is not
/// well-formed) rather than one a handler raised, and its code.
bool ReaderError(int& ACode) {
  ACode = 0;
  if (std::exception_ptr P = std::current_exception()) {
    try {
      std::rethrow_exception(P);
    } catch (const EQvXMLException& E) {
      ACode = E.ErrorCode();
      return true;
    } catch (const EQvTextParserEOF& E) {
      ACode = E.ErrorCode();
      return true;
    } catch (const EEncodingError&) {
      return true;
    } catch (...) {
      return false;
    }
  }
  return true;
}

/// Resets a flag on every way out of a scope.
struct TFlagScope {
  bool& Flag;
  explicit TFlagScope(bool& AFlag) : Flag(AFlag) { Flag = true; }
  ~TFlagScope() { Flag = false; }
};

struct TNameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view S) const noexcept { return std::hash<std::string_view>{}(S); }
};
// A document names a few types over and over: the first ones are compared in a row,
// which beats hashing short names; the rest go to a map.
struct TTypeCache {
  static constexpr std::size_t cFew = 24;
  std::vector<std::pair<std::string, const TQvTypeInfo*>> Few;
  std::unordered_map<std::string, const TQvTypeInfo*, TNameHash, std::equal_to<>> Many;
};

// Names are learnt only when found: data naming many unknown types costs lookups, not
// memory.
const TQvTypeInfo* CachedType(TTypeCache& ACache, std::string_view AName, TQvTypeNameKind AKind) {
  for (const auto& [N, T] : ACache.Few)
    if (SameBytes(N, AName)) return T;
  if (!ACache.Many.empty())
    if (auto It = ACache.Many.find(AName); It != ACache.Many.end()) return It->second;
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(AName, AKind);
  if (!T) return T;
  if (ACache.Few.size() < TTypeCache::cFew) ACache.Few.emplace_back(std::string(AName), T);
  else ACache.Many.emplace(std::string(AName), T);
  return T;
}


}  // namespace

/// The reader's one content handler for a parse. It holds the deserializer taking the
/// events and points the reader's scan straight at it, so a nested value is taken over
/// and handed back without a handler change on the reader. What still comes through it
/// (the first events, prefix mappings) goes to that deserializer.
class TQvXMLRoute final : public TInterfacedObject, public virtual IQvSAXContentHandler {
public:
  TQvXMLRoute(TQvSAXXMLReader& AReader, TQvXMLDeserializer* ARoot)
      : FReader(AReader), FSelf(this), FCurrent(ARoot), FHold(ARoot) {}

  [[nodiscard]] TQvXMLDeserializer* Current() const noexcept { return FCurrent; }
  /// False once another handler was set on the reader: handing over goes the old way.
  [[nodiscard]] bool Active() const noexcept { return FReader.ContentHandlerPtr() == FSelf; }
  /// ADeserializer takes the events; returns the reference held for the one before.
  IRef<TQvXMLDeserializer> Enter(TQvXMLDeserializer* ADeserializer) noexcept {
    IRef<TQvXMLDeserializer> Old = std::move(FHold);
    FHold = IRef<TQvXMLDeserializer>(ADeserializer);
    FCurrent = ADeserializer;
    FReader.RouteContentTo(Target());
    return Old;
  }
  /// Enter with ARef, a counted reference to ADeserializer, taken over (no count of its own).
  IRef<TQvXMLDeserializer> EnterHeld(TQvXMLDeserializer* ADeserializer, IRef<IQvObject>& ARef) noexcept {
    IRef<TQvXMLDeserializer> Old = std::move(FHold);
    (void)ARef.Detach();
    FHold.Attach(ADeserializer);
    FCurrent = ADeserializer;
    FReader.RouteContentTo(Target());
    return Old;
  }
  void Clear() noexcept {
    FCurrent = nullptr;
    FHold = nullptr;
  }

  void SetDocumentLocator(IQvSAXLocator* ALocator) override { Target()->SetDocumentLocator(ALocator); }
  void Characters(std::string_view AText) override { Target()->Characters(AText); }
  void EndDocument() override { Target()->EndDocument(); }
  void EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) override {
    Target()->EndElement(AURI, ALocalName, AQName);
  }
  void EndPrefixMapping(std::string_view APrefix) override { Target()->EndPrefixMapping(APrefix); }
  void IgnorableWhitespace(std::string_view AText) override { Target()->IgnorableWhitespace(AText); }
  void ProcessingInstruction(std::string_view ATarget, std::string_view AData) override {
    Target()->ProcessingInstruction(ATarget, AData);
  }
  void SkippedEntity(std::string_view AName) override { Target()->SkippedEntity(AName); }
  void StartDocument() override { Target()->StartDocument(); }
  void StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                    IQvSAXAttributes* AAttributes) override {
    Target()->StartElement(AURI, ALocalName, AQName, AAttributes);
  }
  void StartPrefixMapping(std::string_view APrefix, std::string_view AURI) override {
    Target()->StartPrefixMapping(APrefix, AURI);
  }

private:
  IQvSAXContentHandler* Target() const noexcept { return FCurrent; }
  TQvSAXXMLReader& FReader;
  const IQvSAXContentHandler* FSelf;
  TQvXMLDeserializer* FCurrent;
  IRef<TQvXMLDeserializer> FHold;
};

/// What the deserializers of one parse share. The same few type names come on every
/// element, and a registry lookup takes a lock and several probes.
struct TQvXMLReadState {
  std::string XSINamespace;
  TTypeCache SchemaNames;  // "xsi:type" values, decoded
  TTypeCache TypeNames;    // qualified names
  TQvXMLRoute* Route = nullptr;  // while the parse runs
};

TQvXMLRoute* TQvXMLDeserializer::ActiveRoute() const noexcept {
  TQvXMLRoute* R = FSAXReader && FState ? FState->Route : nullptr;
  return R && R->Active() ? R : nullptr;
}

TQvXMLDeserializer::~TQvXMLDeserializer() = default;

const std::string& TQvXMLDeserializer::XSINamespace() const noexcept {
  static const std::string None;
  return FState ? FState->XSINamespace : None;
}

inline bool TQvXMLDeserializer::IsXSINamespace(std::string_view AURI) const noexcept {
  const std::string_view X = FState ? std::string_view(FState->XSINamespace) : std::string_view();
  return AURI.size() == X.size() && (SameBytes(AURI, X) || AsciiSameText(AURI, X));
}

const TQvTypeInfo* TQvXMLDeserializer::TypeNamed(std::string_view AQualifiedName) {
  if (!FState) return TQvTypes::GetTypeInfo(AQualifiedName, tnkTypeName);
  return CachedType(FState->TypeNames, AQualifiedName, tnkTypeName);
}

inline const TQvTypeInfo* TQvXMLDeserializer::MemberSchemaType(std::string_view AValue) {
  // a child made again sees its members in the same order for every value: the name at
  // this place is most likely the one it had last time
  const std::size_t I = FMemberOrdinal++;
  if (I < FTypeMemo.size() && SameBytes(FTypeMemo[I].first, AValue)) [[likely]]
    return FTypeMemo[I].second;
  return LearnSchemaType(I, AValue);
}

const TQvTypeInfo* TQvXMLDeserializer::LearnSchemaType(std::size_t I, std::string_view AValue) {
  const TQvTypeInfo* T = SchemaTypeNamed(AValue);
  if (T && I < cTypeMemo) {
    if (I >= FTypeMemo.size()) FTypeMemo.resize(I + 1);
    FTypeMemo[I].first.assign(AValue);
    FTypeMemo[I].second = T;
  }
  return T;
}

const TQvTypeInfo* TQvXMLDeserializer::SchemaTypeNamed(std::string_view AValue) {
  if (AValue.find('&') != std::string_view::npos) {
    const std::string Name = QvXMLToStr(AValue);
    return FState ? CachedType(FState->SchemaNames, Name, tnkSchemaName)
                  : TQvTypes::GetTypeInfo(std::string_view(Name), tnkSchemaName);
  }
  return FState ? CachedType(FState->SchemaNames, AValue, tnkSchemaName)
                : TQvTypes::GetTypeInfo(AValue, tnkSchemaName);
}

void TQvXMLDeserializer::Create(void* AInstance, PTypeInfo ATypeInfo) {
  TQvDeserializer::Create(AInstance, ATypeInfo);
  FSAXReader = nullptr;
  FAttribs = nullptr;
  FXMLString.reset();
  FProcessRootChars = false;
  FDeserializingAttribs = false;
  FDataType.clear();
  FDataTypeInfo = nullptr;
  // what a child made again still holds from its last value
  FLocalName.clear();
  FURI.clear();
  FCanDeserialize = desNo;
  FLevel = 0;
  FParentRef = nullptr;
  FOwnsReader = false;
  FRawText = false;
  FPendingText.clear();
  FLastChild = nullptr;
  FDetached = nullptr;
  FMemberOrdinal = 0;
  FArrayItems = false;
}

bool TQvXMLDeserializer::Reusable() const noexcept {
  // the value reader keeps nothing of its own beyond what Create resets; the class of
  // an object does not change, so it is asked once
  if (FReusable < 0) {
    const std::type_info& C = typeid(*this);
    FReusable = C == typeid(TQvXMLDeserializer) || C == typeid(TQvXMLValueDeserializer) ? 1 : 0;
  }
  return FReusable != 0;
}

const TQvTypeInfo* TQvXMLDeserializer::DataTypeInfo() {
  if (FDataTypeInfo && SameBytes(FDataTypeInfo->QualifiedName(), FDataType)) return FDataTypeInfo;
  return FDataType.empty() ? nullptr : TypeNamed(FDataType);
}

void TQvXMLDeserializer::KeepSpare(IRef<TQvXMLDeserializer>& AChild) noexcept {
  TQvXMLDeserializer* C = AChild.get();
  // the parent now holds the child: the child must not hold the parent
  if (FSpares.Keep(AChild)) C->FParentRef = nullptr;
}

TQvDeserializer* TQvXMLDeserializer::NewChildDeserializer(TQvDeserializerClass AClass) {
  if (TQvXMLDeserializer* C = FSpares.Take(AClass)) return C;
  return TQvDeserializer::NewChildDeserializer(AClass);
}

void TQvXMLDeserializer::SetParent(TQvCustomSerializer* AParent) {
  TQvDeserializer::SetParent(AParent);
  // asked on every member element: the parent and the instance type are set by now
  FArrayItems = IsArraySerializer();
  if (!AParent) {
    FXMLParentOf = FXMLParent = nullptr;
    return;
  }
  // a child made again gets the parent that kept it, still alive: cast once
  if (FXMLParentOf != AParent) {
    FXMLParentOf = AParent;
    FXMLParent = dynamic_cast<TQvXMLDeserializer*>(AParent);
  }
  TQvXMLDeserializer* P = FXMLParent;
  if (P) {
    FLevel = P->FLevel - 1;
    FSAXReader = P->FSAXReader;
    FState = P->FState;
    P->FLastChild = this;
  }
  const bool HoldParent = AParent->GetAutoDestroy();
  // the framework keeps no reference to its children: the reader (or, outside a
  // parse, the parent) holds this one, and the last release frees it
  SetAutoDestroy(true);
  if (TQvXMLRoute* R = ActiveRoute()) {
    // the route's reference to the parent (taking the events so far) becomes ours
    IRef<TQvXMLDeserializer> Old = R->Enter(this);
    if (HoldParent) {
      if (P && Old.get() == P) FParentRef.Attach(static_cast<IQvObject*>(Old.Detach()));
      else FParentRef = IRef<IQvObject>(static_cast<IQvObject*>(AParent));
    }
    return;
  }
  if (HoldParent) FParentRef = IRef<IQvObject>(static_cast<IQvObject*>(AParent));
  if (FSAXReader) FSAXReader->SetContentHandler(IRef<IQvSAXContentHandler>(this));
  else if (P) P->FDetached = IRef<TQvXMLDeserializer>(this);
}

// ---------------------------------------------------------------------------
// Class names
// ---------------------------------------------------------------------------
std::string TQvXMLDeserializer::ReadClassName(std::string_view AText) {
  // The root start tag: skip the prolog (declaration, comments, PIs, doctype).
  std::size_t I = 0;
  for (;;) {
    I = AText.find('<', I);
    if (I == std::string_view::npos || I + 1 >= AText.size()) return {};
    const char C = AText[I + 1];
    if (C == '?' || C == '!') {
      const std::string_view End = AText.compare(I, 4, "<!--") == 0 ? "-->" : ">";
      I = AText.find(End, I + 2);
      if (I == std::string_view::npos) return {};
      continue;
    }
    break;
  }
  const std::size_t TagEnd = AText.find('>', I);
  std::string_view Tag = AText.substr(I + 1, TagEnd == std::string_view::npos ? std::string_view::npos : TagEnd - I - 1);
  // the attributes as name/value pairs
  std::vector<std::pair<std::string_view, std::string_view>> Attrs;
  std::size_t P = Tag.find_first_of(" \t\r\n");
  while (P != std::string_view::npos && P < Tag.size()) {
    P = Tag.find_first_not_of(" \t\r\n/", P);
    if (P == std::string_view::npos) break;
    const std::size_t Eq = Tag.find('=', P);
    if (Eq == std::string_view::npos) break;
    const std::string_view Name = TrimBlanksAndLineBreaks(Tag.substr(P, Eq - P));
    const std::size_t Q = Tag.find_first_of("\"'", Eq);
    if (Q == std::string_view::npos) break;
    const std::size_t QE = Tag.find(Tag[Q], Q + 1);
    if (QE == std::string_view::npos) break;
    Attrs.emplace_back(Name, Tag.substr(Q + 1, QE - Q - 1));
    P = QE + 1;
  }
  // the prefixes bound to the schema-instance namespace; "xsi" when none is declared
  const std::string XSI = XSINamespace().empty() ? std::string(cQvXSINamespace) : XSINamespace();
  std::vector<std::string_view> Prefixes;
  for (const auto& [N, V] : Attrs)
    if (N.size() > 6 && N.substr(0, 6) == "xmlns:" && QvSameText(QvXMLToStr(V), XSI)) Prefixes.push_back(N.substr(6));
  if (Prefixes.empty()) Prefixes.push_back("xsi");
  for (const auto& [N, V] : Attrs) {
    const std::size_t Colon = N.find(':');
    if (Colon == std::string_view::npos || N.substr(Colon + 1) != "type") continue;
    for (std::string_view Pre : Prefixes)
      if (N.substr(0, Colon) == Pre) return QvXMLToStr(V);
  }
  return {};
}

bool TQvXMLDeserializer::ReadClassName(std::string& AClassName) {
  AClassName.clear();
  if (FAttribs && FAttribs == FScan.Of) {
    if (FScan.Nil) return true;
    if (!FScan.LastType) return false;
    AClassName = QvXMLToStr(FScan.LastType->Value);
    return true;
  }
  if (!FAttribs || FAttribs->Count() == 0) return false;
  bool Found = false;
  for (PQvSAXXMAttribute A = FAttribs->FirstAttribute(); A; A = A->Next) {
    if (!IsXSINamespace(A->URI)) continue;  // the written prefix's namespace
    if (A->LocalName == "type") {
      AClassName = QvXMLToStr(A->Value);
      Found = true;
    } else if (A->LocalName == "nil" && QvXMLToBool(A->Value)) {
      AClassName.clear();
      return true;
    }
  }
  return Found;
}

TQvDeserializer* TQvXMLDeserializer::CreateChildDeserializerIfNeeded(std::string_view AName) {
  FLastChild = nullptr;
  TQvDeserializer* Child = TQvDeserializer::CreateChildDeserializerIfNeeded(AName);
  if (Child && !FDataType.empty()) {
    const TQvTypeInfo* T = DataTypeInfo();
    if (T && T->GetIsSimpleType())
      // an XML child names itself in SetParent: no cast
      if (auto* X = FLastChild && static_cast<TQvDeserializer*>(FLastChild) == Child ? FLastChild
                                                                                    : dynamic_cast<TQvXMLDeserializer*>(Child)) {
        X->FProcessRootChars = true;
        X->FDataType = FDataType;
        X->FDataTypeInfo = T;
      }
  }
  return Child;
}

// ---------------------------------------------------------------------------
// The parse
// ---------------------------------------------------------------------------
void TQvXMLDeserializer::DoDeserialize() {
  FLevel = -1;
  // type names are looked up again in each parse; the namespace, once known, stays
  std::string XSI = XSINamespace();
  if (XSI.empty()) XSI = GetParam("xsi-namespace");
  if (XSI.empty()) XSI = cQvXSINamespace;
  FState = std::make_shared<TQvXMLReadState>();
  FState->XSINamespace = std::move(XSI);
  FTypeMemo.clear();
  auto Reader = std::make_unique<TQvSAXXMLReader>();
  IRef<TQvXMLRoute> Route(new TQvXMLRoute(*Reader, this));
  FState->Route = Route.get();
  FSAXReader = Reader.get();
  FOwnsReader = true;
  auto Release = [&]() noexcept {
    // dropping the handlers frees the children still holding the events; the kept
    // ones go too, while the instance lives
    FSAXReader = nullptr;
    FOwnsReader = false;
    FState->Route = nullptr;
    Route->Clear();
    Reader.reset();
    FSpares.Clear();
  };
  try {
    Reader->SetContentHandler(IRef<IQvSAXContentHandler>(Route.get()));
    Reader->SetLexicalHandler(IRef<IQvSAXLexicalHandler>(this));
    Reader->SetErrorHandler(IRef<IQvSAXErrorHandler>(this));
    Reader->ParseStream(FStream, 65001, "");
  } catch (...) {
    // the level taking the events is the innermost open one (a derived reader may have
    // set the reader's handler itself)
    TQvXMLDeserializer* Open = Route->Current();
    if (IQvSAXContentHandler* H = Reader->GetContentHandler().get(); H && H != static_cast<IQvSAXContentHandler*>(Route.get()))
      Open = dynamic_cast<TQvXMLDeserializer*>(H);
    KeepMadeObjects(Open);
    Release();
    throw;
  }
  Release();
}

void TQvXMLDeserializer::FatalError(IQvSAXLocator* ALocator, std::string_view AMessage) {
  // a handler's own exception (an unknown member, a conversion) goes on unchanged
  int Code = 0;
  if (!ReaderError(Code)) return;
  const Integer Line = ALocator ? ALocator->GetLineNr() : -1;
  const Integer Col = ALocator ? ALocator->GetColNr() : -1;
  throw EParserError(qv::Format("Line %d, column %d: %s", Line, Col, AMessage), Code);
}

// ---------------------------------------------------------------------------
// Elements
// ---------------------------------------------------------------------------
inline void TQvXMLDeserializer::ScanAttributes(IQvSAXAttributes* AAttributes) {
  FScan = TAttrScan{};
  if (!AAttributes) return;
  for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next) {
    if (IsXSINamespace(A->URI)) {
      if (A->LocalName == "type") {
        if (!FScan.FirstType) FScan.FirstType = A;
        FScan.LastType = A;
      } else if (A->LocalName == "nil" && !FScan.Nil && QvXMLToBool(A->Value)) {
        FScan.Nil = true;
      }
    } else if (!IsW3CURI(A->URI)) {
      FScan.Members = true;
    }
  }
  FScan.Of = AAttributes;
}

void TQvXMLDeserializer::StartElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName,
                                      IQvSAXAttributes* AAttributes) {
  ++FLevel;
  if (FLevel == 0) {
    FMemberOrdinal = 0;
    DeserializeAttributes(this, AAttributes);
    return;
  }
  if (FLevel == 1) {
    FCanDeserialize = desNo;
    // the members' namespace is mostly the same from element to element
    if (!SameBytes(FURI, AURI)) SetBytes(FURI, AURI);
    // array items repeat their name
    if (!SameBytes(FLocalName, ALocalName)) SetBytes(FLocalName, ALocalName);
    FAttribs = AAttributes;
    FDataType.clear();
    FDataTypeInfo = nullptr;
    FXMLString.reset();
    FPendingText.clear();
    struct TClear {
      IQvSAXAttributes*& A;
      TAttrScan& S;
      ~TClear() {
        A = nullptr;
        S.Of = nullptr;
      }
    } Clear{FAttribs, FScan};
    ScanAttributes(AAttributes);
    if (FArrayItems) {
      TValue* Item = InitializeArrayElement(FURI, FLocalName);
      FCanDeserialize = desYes;
      if (Item && FScan.Members) {
        // attributes of an item element are members of the item object or record
        void* Data = nullptr;
        PTypeInfo Type = Item->TypeInfo();
        if (Item->Kind() == tkClass && Item->AsObject()) {
          TObject* O = Item->AsObject();
          Data = O;
          if (const TQvTypeInfo* T = TQvTypes::GetTypeInfo(O->ClassType())) Type = T->TypeInfo();
        } else if (Item->Kind() == tkRecord || Item->Kind() == tkMRecord) {
          Data = Item->GetReferenceToRawData();
        }
        if (Data) {
          TQvDeserializerPtr D = QvCreateDeserializer(Format(), Data, Type);
          if (auto* X = dynamic_cast<TQvXMLDeserializer*>(D.get())) {
            X->FProcessRootChars = true;
            X->FState = FState;
            (void)X->CheckInstance();
            DeserializeAttributes(X, AAttributes);
          }
        }
      }
      return;
    }
    if (FScan.FirstType)
      if (const TQvTypeInfo* T = MemberSchemaType(FScan.FirstType->Value)) {
        FDataType = T->QualifiedName();
        FDataTypeInfo = T;
      }
    FCanDeserialize = CanDeserialize(FURI, FLocalName, FDataType, !FDeserializingAttribs);
    return;
  }
  // markup inside a member element is collected as text, bytes as delivered
  if (!FXMLString) FXMLString.emplace(FPendingText);
  std::string& S = *FXMLString;
  S += '<';
  S.append(AQName);
  if (AAttributes)
    for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next) {
      S += ' ';
      S.append(A->QName);
      S += "=\"";
      S.append(A->Value);
      S += '"';
    }
  S += '>';
}

void TQvXMLDeserializer::Characters(std::string_view AText) {
  // the text of a simple member, the common case, kept short
  if (FLevel == 1 && !FXMLString && FCanDeserialize != desIgnore &&
      (!FMemberTypeInfo || FMemberTypeInfo->TypeKind() != qtkClass)) [[likely]] {
    FPendingText.append(AText);
    DeserializeValue(FURI, FLocalName, AText, FDataType);
    return;
  }
  OtherCharacters(AText);
}

void TQvXMLDeserializer::OtherCharacters(std::string_view AText) {
  if (FLevel == 0) {
    if (FProcessRootChars) {
      if (FCanDeserialize != desIgnore) DeserializeValue(FURI, FLocalName, AText, FDataType);
      return;
    }
    NodeValue(AText);
    return;
  }
  if (FLevel == 1) {
    if (FXMLString) {
      // text beside collected markup belongs to the same value
      FXMLString->append(AText);
      DeliverMarkup(FURI, FLocalName);
      return;
    }
    FPendingText.append(AText);
    if (FCanDeserialize == desIgnore) return;
    if (FMemberTypeInfo && FMemberTypeInfo->TypeKind() == qtkClass && FMemberTypeInfo->ClassType() &&
        FMemberTypeInfo->ClassType()->InheritsFrom(ClassOf<TComponent>()) && !AText.empty()) {
      ResolveComponent(QvXMLToStr(AText));  // a component owned elsewhere is written as its name
      return;
    }
    DeserializeValue(FURI, FLocalName, AText, FDataType);
    return;
  }
  if (FLevel >= 2) {
    Assert(FXMLString.has_value(), "Text inside nested markup without a collection");
    FXMLString->append(AText);
  }
}

void TQvXMLDeserializer::IgnorableWhitespace(std::string_view AText) {
  // blank text is the value of a member element (a string of spaces) and part of
  // collected markup; between members it is layout
  if (FLevel >= 1 || (FLevel == 0 && FProcessRootChars)) Characters(AText);
}

void TQvXMLDeserializer::EndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) {
  // the end of a member element without collected markup, the common case, kept short
  if (FLevel == 1 && !FXMLString) [[likely]] {
    FPendingText.clear();
    FLevel = 0;
    return;
  }
  OtherEndElement(AURI, ALocalName, AQName);
}

void TQvXMLDeserializer::OtherEndElement(std::string_view AURI, std::string_view ALocalName, std::string_view AQName) {
  if (FLevel >= 2 && FXMLString) {
    std::string& S = *FXMLString;
    S += "</";
    S.append(AQName);
    S += '>';
    if (FLevel == 2) DeliverMarkup(AURI, ALocalName);
  }
  if (FLevel == 1) {
    FXMLString.reset();
    FPendingText.clear();
  }
  --FLevel;
  if (FLevel < 0 && FParent && FSAXReader && !FOwnsReader) {
    // the end of this child's element: the events go back to the parent, which never
    // sees this end tag
    // the route's (or the reader's) reference goes with the switch
    TQvXMLRoute* R = ActiveRoute();
    const bool Routed = R && R->Current() == this;
    IRef<TQvXMLDeserializer> Keep;
    if (!Routed) Keep = IRef<TQvXMLDeserializer>(this);
    DeserializeEndType();
    if (TQvXMLDeserializer* P = FParent == FXMLParentOf ? FXMLParent : dynamic_cast<TQvXMLDeserializer*>(FParent)) {
      --P->FLevel;
      P->FXMLString.reset();
      P->FPendingText.clear();
      if (Routed) {
        // our reference to the parent becomes the route's
        if (FParentRef && FParentRef.get() == static_cast<IQvObject*>(P)) Keep = R->EnterHeld(P, FParentRef);
        else Keep = R->Enter(P);
      } else {
        FSAXReader->SetContentHandler(IRef<IQvSAXContentHandler>(P));
      }
      // no one else holds it now: the parent keeps it for its next value of this class
      if (Keep->GetRefCount() == 1 && !HookPending() && Reusable()) P->KeepSpare(Keep);
    }
  }
}

void TQvXMLDeserializer::ResolveComponent(const std::string& AName) { ResolveComponentByName(AName, FLocalName); }

void TQvXMLDeserializer::DeliverMarkup(std::string_view AURI, std::string_view ALocalName) {
  if (FCanDeserialize == desIgnore) return;
  TFlagScope Raw(FRawText);
  DeserializeValue(AURI, ALocalName, *FXMLString, "System.string");
}

void TQvXMLDeserializer::NodeValue(std::string_view AText) {
  // the member marked as taking the element's text, a property first, then a field
  bool Handled = false;
  const TQvTypeKind K = FInstanceTypeInfo ? FInstanceTypeInfo->TypeKind() : qtkUnknown;
  if ((K == qtkClass || K == qtkRecord) && FInstancePtr) {
    const TRttiType* T = FInstanceTypeInfo->RttiType();
    std::string Name;
    SerializerHint* H = nullptr;
    for (TRttiProperty* P : T->GetProperties())
      if (GetSerializerHint(P, shoNodeType, H) && QvSameText(H->FValue, "NodeValue")) {
        Name = P->Name();
        break;
      }
    if (Name.empty())
      for (TRttiField* F : T->GetFields())
        if (GetSerializerHint(F, shoNodeType, H) && QvSameText(H->FValue, "NodeValue")) {
          Name = F->Name();
          break;
        }
    if (!Name.empty()) {
      std::string Type = FDataType;
      if (CanDeserialize(FURI, Name, Type, false) == desYes) {
        DeserializeValue(FURI, Name, AText, Type);
        Handled = true;
      }
    }
  }
  const std::string TypeName = FInstanceTypeInfo ? FInstanceTypeInfo->QualifiedName() : std::string();
  if (!Handled && FCHelper) FCHelper->DeserializeValue(this, FURI, FLocalName, AText, TypeName, Handled);
  if (!Handled && FIHelper) FIHelper->DeserializeValue(this, FURI, FLocalName, AText, TypeName, Handled);
}

void TQvXMLDeserializer::DeserializeAttributes(TQvXMLDeserializer* ATarget, IQvSAXAttributes* AAttributes) {
  if (!AAttributes || AAttributes->Count() == 0) return;
  TFlagScope Feeding(FDeserializingAttribs);
  IQvSAXAttributes* None = &NoAttributes();
  for (PQvSAXXMAttribute A = AAttributes->FirstAttribute(); A; A = A->Next) {
    // the typing attributes of the schema-instance namespace are not members
    if (IsXSINamespace(A->URI) || IsW3CURI(A->URI)) continue;
    ATarget->FLastChild = nullptr;
    ATarget->StartElement(A->URI, A->LocalName, A->QName, None);
    if (TQvXMLDeserializer* Child = ATarget->FLastChild) {
      // an attribute cannot hold an object, record or array: the child goes unused
      ATarget->FLastChild = nullptr;
      if (TQvXMLRoute* R = ActiveRoute()) {
        if (R->Current() == Child) (void)R->Enter(ATarget);
      } else if (FSAXReader && FSAXReader->GetContentHandler().get() == static_cast<IQvSAXContentHandler*>(Child)) {
        FSAXReader->SetContentHandler(IRef<IQvSAXContentHandler>(ATarget));
      }
      ATarget->FDetached = nullptr;
      ATarget->EndElement(A->URI, A->LocalName, A->QName);
      continue;
    }
    try {
      ATarget->Characters(A->Value);
    } catch (...) {
      ATarget->EndElement(A->URI, A->LocalName, A->QName);
      throw;
    }
    ATarget->EndElement(A->URI, A->LocalName, A->QName);
  }
}

// ---------------------------------------------------------------------------
// Conversions
// ---------------------------------------------------------------------------
Int64 TQvXMLDeserializer::ValueToInt(std::string_view AText) {
  Int64 V;
  if (detail::QvPlainInteger(AText, 18, false, V) && V >= std::numeric_limits<Integer>::min() && V <= std::numeric_limits<Integer>::max())
    return V;
  return QvXMLToInt(AText);
}
Int64 TQvXMLDeserializer::ValueToInt64(std::string_view AText) {
  Int64 V;
  return detail::QvPlainInteger(AText, 18, false, V) ? V : QvXMLToInt64(AText);
}
Extended TQvXMLDeserializer::ValueToFloat(std::string_view AText) {
  double V;
  return detail::QvPlainDecimal(AText, V) ? V : QvXMLToDouble(AText);
}
std::string TQvXMLDeserializer::ValueToStr(std::string_view AText) {
  // collected markup keeps its bytes; element text is decoded
  return FRawText ? std::string(AText) : QvXMLToStr(AText);
}
TDate TQvXMLDeserializer::ValueToDate(std::string_view AText) { return TDate(QvXMLToDate(AText)); }
TTime TQvXMLDeserializer::ValueToTime(std::string_view AText) { return TTime(QvXMLToTime(AText, tzfNone)); }
TDateTime TQvXMLDeserializer::ValueToDateTime(std::string_view AText) { return QvXMLToDateTime(AText, tzfNone); }
bool TQvXMLDeserializer::ValueToBool(std::string_view AText) { return QvXMLToBool(AText); }
Variant TQvXMLDeserializer::ValueToVar(std::string_view AText, std::string_view AQualifiedTypeName) {
  return QvXMLToVariant(AText, AQualifiedTypeName);
}
TValue TQvXMLDeserializer::ValueToVal(std::string_view AText, std::string_view AQualifiedTypeName) {
  return QvXMLToValue(AText, AQualifiedTypeName);
}

}  // namespace qv
