// Schema element wrappers. The wrapper works on the model behind its element interface;
// the interface reference is what keeps the element alive.
#include "Components/xml/schema/uQvXMLSchema.h"

#include "Components/common/uQvEncoding.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/xpath/uQvXPath_Functions.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/SysUtils.h"

#include <algorithm>

namespace qv {

// Sets just the name and node type; AddSchemaInfo fills in the occurrence limits, the required
// flag and the choice index afterwards.
TQvXMLSchemaInfo::TQvXMLSchemaInfo(std::string_view AName, TQvDOMNodeType ANodeType)
    : FNodeType(ANodeType), FName(AName) {}

// Registers no schema entries, so Info throws for every index until AddSchemaInfo has been called.
TQvXMLSchemaElement::TQvXMLSchemaElement(const IRef<IQvDOMElement>& AElement) : FDOMElement(AElement) {}

// FSubElements frees its wrappers through unique_ptr, but the objects in FArrayElements are held
// as plain values and have to be deleted by hand.
TQvXMLSchemaElement::~TQvXMLSchemaElement() { FreeArrayElements(); }

// Shared by the destructor and Clear. The container is emptied after the deletes, so no deleted
// pointer stays behind for a second call.
void TQvXMLSchemaElement::FreeArrayElements() noexcept {
  for (auto& [Index, Value] : FArrayElements) {
    (void)Index;
    // Values that hold something other than an object own nothing here and are simply dropped by
    // the clear below.
    if (Value.IsObject()) delete Value.AsObject();
  }
  FArrayElements.clear();
}

// Returns a borrowed pointer that is valid as long as FDOMElement holds its reference. The
// static_cast is unchecked, so the interface must be backed by a TQvDOMElement.
TQvDOMElement* TQvXMLSchemaElement::Element() const {
  return static_cast<TQvDOMElement*>(QvDOMNodeOf(FDOMElement.get()));
}

// Unknown indexes throw instead of returning null, so callers use the result without a test.
// FSchemaInfo keeps ownership of the returned entry.
TQvXMLSchemaInfo* TQvXMLSchemaElement::Info(Integer AIndex) const {
  auto It = FSchemaInfo.find(AIndex);
  if (It == FSchemaInfo.end()) throw EListError("Invalid Schema Index");
  return It->second.get();
}

// Keeps each entry in two containers: FSchemaInfo owns it and finds it by index, while
// FSchemaInfoList holds a plain pointer in registration order. GetNodeByIndex uses that order to
// place new elements, so the calls must follow the element order of the schema; the index value
// plays no part in placement.
void TQvXMLSchemaElement::AddSchemaInfo(Integer AIndex, TQvDOMNodeType ANodeType, std::string_view AName,
                                        Integer AMinOccurs, Integer AMaxOccurs, bool ARequired, Integer AChoiceIdx) {
  // Checked before either container changes. Otherwise a refused duplicate would leave the list
  // pointing at an entry that is destroyed on return.
  if (FSchemaInfo.count(AIndex)) detail::RaiseDuplicate();
  auto I = std::make_unique<TQvXMLSchemaInfo>(AName, ANodeType);
  I->FMinOccurs = AMinOccurs;
  I->FMaxOccurs = AMaxOccurs;
  I->FRequired = ARequired;
  I->FChoiceIdx = AChoiceIdx;
  FSchemaInfoList.push_back(I.get());
  FSchemaInfo.emplace(AIndex, std::move(I));
}

// Central access path for reads, writes and name lookups. It first lets OnGetValue react, then
// looks for the attribute or element and creates it if asked or if the schema demands it. Even
// with ACreate false a read can therefore change the document. The result is null only for an
// absent node that neither ACreate nor the schema calls for.
IRef<IQvDOMNode> TQvXMLSchemaElement::GetNodeByIndex(Integer AIndex, bool ACreate) {
  TQvXMLSchemaInfo* I = Info(AIndex);
  // A handler that reads or sets the same member comes back into this method. The entry in
  // FCreating then suppresses a second event and ends the recursion, while access to other members
  // still raises theirs.
  if (OnGetValue && std::find(FCreating.begin(), FCreating.end(), I) == FCreating.end()) {
    FCreating.push_back(I);
    // Removes the entry when the block is left, also when the handler throws; otherwise the event
    // for this member would stay suppressed for good.
    struct TLeave {
      std::vector<TQvXMLSchemaInfo*>& L;
      TQvXMLSchemaInfo* I;
      ~TLeave() { L.erase(std::remove(L.begin(), L.end(), I), L.end()); }
    } Leave{FCreating, I};
    // Runs before the lookup, so a node that the handler creates or fills is the one found below.
    OnGetValue(this, I);
  }
  TQvDOMElement* E = Element();
  TQvDOMNode* Node = nullptr;
  bool Create = ACreate;
  if (I->FNodeType == ntAttribute) {
    Node = E->FindAttribute(I->FName);
    if (!Node && I->FRequired) Create = true;
    if (!Node && Create) Node = E->AddAttribute(I->FName);
  } else {
    Node = E->FindElement(I->FName);
    // An element is also forced into existence by a minimum occurrence of exactly 1, whereas an
    // attribute depends on the required flag alone.
    if (!Node && (I->FRequired || I->FMinOccurs == 1)) Create = true;
    if (!Node && Create) {
      // Without child elements there is no sibling order to keep, so a plain add is enough.
      if (!E->HasChildElements()) {
        Node = E->AddElement(I->FName);
      } else {
        // After the nearest earlier schema sibling that exists, else first.
        auto Pos = std::find(FSchemaInfoList.begin(), FSchemaInfoList.end(), I);
        TQvDOMElement* After = nullptr;
        // Walks back from the entry itself. With A, B, C registered and only A present, a request
        // for C tries B, then finds A and inserts after it. With only C present, a request for B
        // tries A, reaches the start and inserts first, ahead of C.
        while (Pos != FSchemaInfoList.begin() && !After) {
          --Pos;
          After = E->FindElement((*Pos)->FName);
        }
        Node = After ? E->InsertElement(I->FName, rdpAfter, After) : E->InsertElement(I->FName, rdpFirst, nullptr);
      }
    }
  }
  if (!Node) return nullptr;
  return Node->As<IQvDOMNode>();
}

// Returns false only when the node is absent. A node with empty text returns true, so the typed
// getters pass that empty text to their converter instead of using their default.
bool TQvXMLSchemaElement::GetValue(Integer AIndex, std::string& AText) {
  IRef<IQvDOMNode> N = GetNodeByIndex(AIndex, false);
  if (!N) {
    AText.clear();
    return false;
  }
  AText = N->GetNodeValue();
  return true;
}

// An existing node is overwritten even with empty text, never removed. The first lookup may
// already create a required node, so the early return concerns optional ones.
void TQvXMLSchemaElement::SetValue(Integer AIndex, std::string_view AText) {
  IRef<IQvDOMNode> N = GetNodeByIndex(AIndex, false);
  if (!N) {
    if (AText.empty()) return;  // an empty text never creates an optional node
    // This second pass goes through GetNodeByIndex in full, so OnGetValue can fire twice for one
    // assignment.
    N = GetNodeByIndex(AIndex, true);
  }
  N->SetNodeValue(AText);
}

// Matches the full name or the part after the first colon, case-sensitively: an entry "p:Item" is
// found by "p:Item" and by "Item". An empty name means the element itself. Null stands for an
// unknown name as well as an absent optional node, and required nodes are still created on the
// way.
IRef<IQvDOMNode> TQvXMLSchemaElement::FindNode(std::string_view AName) {
  if (AName.empty()) return IRef<IQvDOMNode>(FDOMElement.get());
  for (auto& [Index, I] : FSchemaInfo) {
    const std::string& N = I->FName;
    const auto Colon = N.find(':');
    if (N == AName || (Colon != std::string::npos && std::string_view(N).substr(Colon + 1) == AName))
      return GetNodeByIndex(Index, false);
  }
  return nullptr;
}

// Same matching as FindNode, but a missing node is created and a name outside the schema throws.
IRef<IQvDOMNode> TQvXMLSchemaElement::GetNode(std::string_view AName) {
  if (AName.empty()) return IRef<IQvDOMNode>(FDOMElement.get());
  for (auto& [Index, I] : FSchemaInfo) {
    const std::string& N = I->FName;
    const auto Colon = N.find(':');
    if (N == AName || (Colon != std::string::npos && std::string_view(N).substr(Colon + 1) == AName))
      return GetNodeByIndex(Index, true);
  }
  throw EListError(Format("The specified nodename (%s) is not part of the Schema!", std::string(AName)));
}

// Compares the whole name without regard to case and does not strip a prefix: "item" finds "Item"
// but not "p:Item". Only the schema table is consulted, so the document stays unchanged and no
// event fires.
TQvXMLSchemaInfo* TQvXMLSchemaElement::FindSchemaInfo(std::string_view AName) const {
  for (const auto& [Index, I] : FSchemaInfo) {
    (void)Index;
    if (SameText(I->FName, AName)) return I.get();
  }
  return nullptr;
}

void TQvXMLSchemaElement::RemoveNode(std::string_view AName) {
  TQvDOMElement* E = Element();
  TQvDOMNode* Node = QvXPathSelectSingleNode(E, AName, TQvDOMSelectOptions{soCaseInsensitive, soLocalName});
  if (!Node) return;
  // Wrappers of the node go first, while Node is still part of the tree and its pointer can be
  // compared. Slots without a wrapper or an element are skipped.
  std::erase_if(FSubElements, [Node](const std::unique_ptr<TQvXMLSchemaElement>& W) {
    return W && W->FDOMElement && QvDOMNodeOf(W->FDOMElement.get()) == Node;
  });
  E->RemoveChild(Node);
}

// Drops the wrappers before the nodes they refer to. The schema entries survive, so the element
// can be filled again straight away.
void TQvXMLSchemaElement::Clear() {
  FreeArrayElements();
  FSubElements.clear();
  Element()->Clear();
}

// Serializes the model as it stands, bypassing GetNodeByIndex: no OnGetValue is raised and no
// required node is added.
std::string TQvXMLSchemaElement::GetXML() const { return QvDOMGetXML(Element(), false); }

// Copies content as XML text, so the target builds its own nodes and shares none with the source.
// Its schema entries and event handler stay as they were. Targets of another type are left to the
// base class.
void TQvXMLSchemaElement::AssignTo(TQvObjectEx* Dest) {
  auto* D = dynamic_cast<TQvXMLSchemaElement*>(Dest);
  if (!D) {
    TQvObjectEx::AssignTo(Dest);
    return;
  }
  D->Clear();
  D->Element()->SetInnerXML(Element()->GetInnerXML());
}

// ---------------------------------------------------------------------------
// Typed accessors
// ---------------------------------------------------------------------------
Byte TQvXMLSchemaElement::GetByteValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToByte(S) : Byte(0);
}
void TQvXMLSchemaElement::SetByteValue(Integer AIndex, Byte AValue) { SetValue(AIndex, QvByteToXML(AValue)); }
SmallInt TQvXMLSchemaElement::GetShortValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToSmallint(S) : SmallInt(0);
}
void TQvXMLSchemaElement::SetShortValue(Integer AIndex, SmallInt AValue) { SetValue(AIndex, QvIntToXML(AValue)); }
Integer TQvXMLSchemaElement::GetIntValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToInt(S) : 0;
}
void TQvXMLSchemaElement::SetIntValue(Integer AIndex, Integer AValue) { SetValue(AIndex, QvIntToXML(AValue)); }
Integer TQvXMLSchemaElement::GetIntegerValue(Integer AIndex) { return GetIntValue(AIndex); }
void TQvXMLSchemaElement::SetIntegerValue(Integer AIndex, Integer AValue) { SetIntValue(AIndex, AValue); }
Int64 TQvXMLSchemaElement::GetLongValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToInt64(S) : 0;
}
void TQvXMLSchemaElement::SetLongValue(Integer AIndex, Int64 AValue) { SetValue(AIndex, QvInt64ToXML(AValue)); }
Int64 TQvXMLSchemaElement::GetInt64Value(Integer AIndex) { return GetLongValue(AIndex); }
void TQvXMLSchemaElement::SetInt64Value(Integer AIndex, Int64 AValue) { SetLongValue(AIndex, AValue); }
Int64 TQvXMLSchemaElement::GetInteger64Value(Integer AIndex) { return GetLongValue(AIndex); }
void TQvXMLSchemaElement::SetInteger64Value(Integer AIndex, Int64 AValue) { SetLongValue(AIndex, AValue); }
Byte TQvXMLSchemaElement::GetUnsignedByteValue(Integer AIndex) { return GetByteValue(AIndex); }
void TQvXMLSchemaElement::SetUnsignedByteValue(Integer AIndex, Byte AValue) { SetByteValue(AIndex, AValue); }
Word TQvXMLSchemaElement::GetUnsignedShortValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToWord(S) : Word(0);
}
void TQvXMLSchemaElement::SetUnsignedShortValue(Integer AIndex, Word AValue) { SetValue(AIndex, QvWordToXML(AValue)); }
LongWord TQvXMLSchemaElement::GetUnsignedIntValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToLongword(S) : LongWord(0);
}
void TQvXMLSchemaElement::SetUnsignedIntValue(Integer AIndex, LongWord AValue) {
  SetValue(AIndex, QvLongWordToXML(AValue));
}
UInt64 TQvXMLSchemaElement::GetUnsignedLongValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToUInt64(S) : UInt64(0);
}
void TQvXMLSchemaElement::SetUnsignedLongValue(Integer AIndex, UInt64 AValue) {
  SetValue(AIndex, QvUInt64ToXML(AValue));
}
// Goes through the LongWord accessors, which bounds the range to what that type can hold.
LongWord TQvXMLSchemaElement::GetNonNegativeIntegerValue(Integer AIndex) { return GetUnsignedIntValue(AIndex); }
void TQvXMLSchemaElement::SetNonNegativeIntegerValue(Integer AIndex, LongWord AValue) {
  SetUnsignedIntValue(AIndex, AValue);
}
TDateTime TQvXMLSchemaElement::GetDateValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToDate(S) : TDateTime(0.0);
}
void TQvXMLSchemaElement::SetDateValue(Integer AIndex, TDateTime AValue) {
  SetValue(AIndex, QvDateToXML(AValue, tzfNone));
}
TDateTime TQvXMLSchemaElement::GetTimeValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToTime(S, tzfNone) : TDateTime(0.0);
}
void TQvXMLSchemaElement::SetTimeValue(Integer AIndex, TDateTime AValue) {
  SetValue(AIndex, QvTimeToXML(AValue, tzfNone));
}
TDateTime TQvXMLSchemaElement::GetTimeInstantValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToDateTime(S, tzfNone) : TDateTime(0.0);
}
void TQvXMLSchemaElement::SetTimeInstantValue(Integer AIndex, TDateTime AValue) {
  SetValue(AIndex, QvDateTimeToXML(AValue, tzfNone));
}
TDateTime TQvXMLSchemaElement::GetDatetimeValue(Integer AIndex) { return GetTimeInstantValue(AIndex); }
void TQvXMLSchemaElement::SetDatetimeValue(Integer AIndex, TDateTime AValue) {
  SetValue(AIndex, QvDateTimeToXML(AValue, tzfUTC));
}
std::string TQvXMLSchemaElement::GetDurationValue(Integer AIndex) { return GetStringValue(AIndex); }
void TQvXMLSchemaElement::SetDurationValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
Double TQvXMLSchemaElement::GetFloatValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToDouble(S) : 0.0;
}
void TQvXMLSchemaElement::SetFloatValue(Integer AIndex, Double AValue) { SetValue(AIndex, QvDoubleToXML(AValue)); }
// Shares the Double conversion, so decimal fractions such as 0.1 are held as the nearest binary
// value, not exactly.
Double TQvXMLSchemaElement::GetDecimalValue(Integer AIndex) { return GetFloatValue(AIndex); }
void TQvXMLSchemaElement::SetDecimalValue(Integer AIndex, Double AValue) { SetFloatValue(AIndex, AValue); }
Double TQvXMLSchemaElement::GetDoubleValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToExtended(S) : 0.0;
}
void TQvXMLSchemaElement::SetDoubleValue(Integer AIndex, Double AValue) { SetValue(AIndex, QvExtToXML(AValue)); }
// The result of GetValue can be ignored because it clears the text for an absent node; absent and
// empty both come back as an empty string.
std::string TQvXMLSchemaElement::GetXmlValue(Integer AIndex) {
  std::string S;
  (void)GetValue(AIndex, S);
  return S;
}
void TQvXMLSchemaElement::SetXmlValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
std::string TQvXMLSchemaElement::GetJsonValue(Integer AIndex) { return GetStringValue(AIndex); }
void TQvXMLSchemaElement::SetJsonValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
std::string TQvXMLSchemaElement::GetStringValue(Integer AIndex) {
  std::string S;
  (void)GetValue(AIndex, S);
  return S;
}
void TQvXMLSchemaElement::SetStringValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
std::string TQvXMLSchemaElement::GetLanguageValue(Integer AIndex) { return GetStringValue(AIndex); }
void TQvXMLSchemaElement::SetLanguageValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
std::string TQvXMLSchemaElement::GetAnyValue(Integer AIndex) { return GetStringValue(AIndex); }
void TQvXMLSchemaElement::SetAnyValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
std::string TQvXMLSchemaElement::GetAnyUriValue(Integer AIndex) { return GetStringValue(AIndex); }
void TQvXMLSchemaElement::SetAnyUriValue(Integer AIndex, std::string_view AValue) { SetValue(AIndex, AValue); }
RawByteString TQvXMLSchemaElement::GetBase64binaryValue(Integer AIndex) {
  std::string S;
  if (!GetValue(AIndex, S)) return RawByteString();
  return TQvEncoding::ConvertW(S, 65001);
}
void TQvXMLSchemaElement::SetBase64binaryValue(Integer AIndex, const RawByteString& AValue) {
  SetValue(AIndex, TQvEncoding::ConvertA(AValue, 65001));
}
// Absent reads as false, the same as a stored false.
Boolean TQvXMLSchemaElement::GetBooleanValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? QvXMLToBool(S) : false;
}
void TQvXMLSchemaElement::SetBooleanValue(Integer AIndex, Boolean AValue) { SetValue(AIndex, QvBoolToXML(AValue)); }
// Only an absent node gives the empty GUID; text that is present, even if empty, is handed to
// TGUID::Create.
TGUID TQvXMLSchemaElement::GetGuidValue(Integer AIndex) {
  std::string S;
  return GetValue(AIndex, S) ? TGUID::Create(S) : TGUID::Empty();
}
void TQvXMLSchemaElement::SetGuidValue(Integer AIndex, const TGUID& AValue) { SetValue(AIndex, AValue.ToString()); }

}  // namespace qv
