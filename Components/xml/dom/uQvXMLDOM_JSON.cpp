// The JSON form of DOM elements and documents. Output is gathered as UTF-8 and handed to
// the stream once, in its code page.
#include "Components/xml/dom/uQvXMLDOM_Typed.h"

#include "Components/common/uQvTypes.h"
#include "Components/xml/json/uQvJSON.h"
#include "Components/xml/json/uQvJSON_Path.h"
#include "Components/xml/dom/uQvXMLDOM_IO.h"
#include "Platform/rtl/SysUtils.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

struct TOut {
  std::string Buf;
  void Break(bool F) {
    if (F) Buf.append("\r\n", 2);
  }
  void Indent(bool F, Integer L) {
    if (F && L > 0) Buf.append(static_cast<std::size_t>(L) * 2, ' ');
  }
};

std::string Dotless(std::string_view S) {
  std::string R(S);
  for (char& C : R)
    if (C == '.') C = '_';
  return R;
}

bool LeftOut(const TQvDOMAttribute* A) {
  if (A->IsNamespace()) return true;
  const std::string URI = A->GetNamespaceURI();
  return SameText(URI, cQvDOMXSINamespace) || SameText(URI, cQvDOMXSDNamespace);
}

std::vector<const TQvDOMAttribute*> JSONAttributes(const TQvDOMElement* E) {
  std::vector<const TQvDOMAttribute*> R;
  for (const TQvDOMAttribute* A = E->FirstAttribute(); A; A = A->NextAttribute())
    if (!LeftOut(A)) R.push_back(A);
  return R;
}

void SaveAttribute(const TQvDOMAttribute* A, TOut& O, bool F, Integer L) {
  if (LeftOut(A)) return;
  const TQvDOMElement* Parent = A->ParentElement();
  std::string Key = Dotless(std::string(Parent ? Parent->LocalNameView() : std::string_view()) + "_" +
                            std::string(A->LocalNameView()));
  // The key must not clash with the member of a child element.
  while (Parent && Parent->FindElement(Key, TQvDOMSelectOptions{soLocalName})) Key.insert(Key.begin(), '_');
  O.Indent(F, L);
  O.Buf += '"';
  O.Buf += Key;
  O.Buf += "\": \"";
  QvStrToJSONAppend(O.Buf, A->GetNodeValue());
  O.Buf += '"';
}

void Quoted(TOut& O, std::string_view S) {
  O.Buf += '"';
  QvStrToJSONAppend(O.Buf, S);
  O.Buf += '"';
}

// Whether the text is a number as JSON writes one: -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
bool IsJSONNumber(std::string_view S) noexcept {
  std::size_t I = 0;
  auto Digits = [&] {
    const std::size_t From = I;
    while (I < S.size() && S[I] >= '0' && S[I] <= '9') ++I;
    return I > From;
  };
  if (I < S.size() && S[I] == '-') ++I;
  if (I < S.size() && S[I] == '0') ++I;
  else if (!Digits()) return false;
  if (I < S.size() && S[I] == '.') {
    ++I;
    if (!Digits()) return false;
  }
  if (I < S.size() && (S[I] == 'e' || S[I] == 'E')) {
    ++I;
    if (I < S.size() && (S[I] == '+' || S[I] == '-')) ++I;
    if (!Digits()) return false;
  }
  return I == S.size();
}

// A number typed by the schema, written as a JSON number: a leading "+" (which the
// lexical forms allow) is dropped; text that is still no JSON number goes out as a
// string, so the output stays JSON.
void Number(TOut& O, const std::string& S) {
  const std::string_view V = !S.empty() && S[0] == '+' ? std::string_view(S).substr(1) : std::string_view(S);
  if (IsJSONNumber(V)) O.Buf += V;
  else Quoted(O, S);
}

// The scalar of an element without child elements, chosen by its typed value.
void LeafValue(const TQvDOMElement* E, TOut& O) {
  const TValue V = QvDOMGetAsValue(*E);
  const TQvTypeInfo* Info = V.IsEmpty() ? nullptr : TQvTypes::GetTypeInfo(V.TypeInfo());
  if (!Info) {
    O.Buf += "null";
    return;
  }
  if (Info->Kind() == qtkEnumeration || Info->Kind() == qtkSet) {
    O.Buf += QvValToJSON(V);
    return;
  }
  switch (Info->GetMainTypeKind()) {
    case mtkInteger:
    case mtkFloat: {
      const std::string S = E->GetNodeValue();
      if (S.empty()) O.Buf += "null";
      else Number(O, S);
      break;
    }
    case mtkString:
    case mtkDateTime:
      Quoted(O, E->GetNodeValue());
      break;
    case mtkBoolean:
      O.Buf += V.AsBoolean() ? "true" : "false";
      break;
    case mtkNone:
    case mtkArray:
    case mtkVariant:
      O.Buf += "null";
      break;
  }
}

// The JSON writer walks with a stack of frames of its own (trees may be deeper than
// the machine stack). An object frame writes the members of an element with child
// elements (children sharing a local name together, as an array where the first
// stands); an item frame writes an array item that has child elements.
class TJSONWalk {
public:
  TJSONWalk(TOut& AOut, bool AFormatted) : O(AOut), F(AFormatted) {}

  // The element as a member at level L, with everything below it.
  void Member(const TQvDOMElement* E, Integer L) {
    OpenMember(E, L);
    Run();
  }

private:
  struct TFrame {
    bool Item = false;
    Integer L = 0;  // the level of the frame's members (object) or of the item itself
    // object frames
    std::vector<const TQvDOMElement*> Children;
    std::vector<std::size_t> GroupOf;               // per child: its group
    std::vector<std::vector<std::size_t>> Groups;  // children by local name, in order
    std::vector<bool> Taken;
    std::size_t I = 0;
    std::size_t K = SIZE_MAX;  // position inside the group being written as an array
    // item frames
    const TQvDOMElement* Next = nullptr;
    bool First = true;
  };

  void OpenMember(const TQvDOMElement* E, Integer L) {
    O.Indent(F, L);
    O.Buf += '"';
    O.Buf += Dotless(E->LocalNameView());
    O.Buf += "\": ";
    const auto Attributes = JSONAttributes(E);
    if (!E->HasChildElements()) {
      LeafValue(E, O);
      for (const TQvDOMAttribute* A : Attributes) {
        O.Buf += ", ";
        O.Break(F);
        O.Indent(F, L);
        SaveAttribute(A, O, false, 1);
      }
      return;
    }
    O.Buf += '{';
    for (const TQvDOMAttribute* A : Attributes) {
      O.Break(F);
      SaveAttribute(A, O, F, L + 1);
      O.Buf += ',';
    }
    O.Break(F);
    TFrame Fr;
    Fr.L = L + 1;
    if (E->ElementCount() == 1) {  // a chain: no grouping to do
      Fr.Children.push_back(E->FirstElement());
      Fr.GroupOf.push_back(0);
      Fr.Groups.push_back({0});
    } else {
      std::unordered_map<std::string_view, std::size_t> ByName;
      for (const TQvDOMElement* C = E->FirstElement(); C; C = C->NextElement()) {
        auto [It, New] = ByName.emplace(C->LocalNameView(), Fr.Groups.size());
        if (New) Fr.Groups.emplace_back();
        Fr.Groups[It->second].push_back(Fr.Children.size());
        Fr.GroupOf.push_back(It->second);
        Fr.Children.push_back(C);
      }
    }
    Fr.Taken.assign(Fr.Children.size(), false);
    Stack.push_back(std::move(Fr));
  }

  void OpenItem(const TQvDOMElement* X, Integer L) {
    if (!X->HasChildElements()) {
      LeafValue(X, O);
      return;
    }
    O.Buf += '{';
    O.Break(F);
    TFrame Fr;
    Fr.Item = true;
    Fr.L = L;
    for (const TQvDOMAttribute* A : JSONAttributes(X)) {
      if (!Fr.First) {
        O.Buf += ',';
        O.Break(F);
      }
      Fr.First = false;
      SaveAttribute(A, O, F, L + 1);
    }
    Fr.Next = X->FirstElement();
    Stack.push_back(std::move(Fr));
  }

  void Run() {
    while (!Stack.empty()) {
      TFrame& Fr = Stack.back();  // not used after a push
      if (Fr.Item) {
        if (const TQvDOMElement* C = Fr.Next) {
          Fr.Next = C->NextElement();
          if (!Fr.First) {
            O.Buf += ',';
            O.Break(F);
          }
          Fr.First = false;
          OpenMember(C, Fr.L + 1);
          continue;
        }
        O.Break(F);
        O.Indent(F, Fr.L);
        O.Buf += '}';
        Stack.pop_back();
        continue;
      }
      if (Fr.K != SIZE_MAX) {  // inside an array of same-named children
        const auto& G = Fr.Groups[Fr.GroupOf[Fr.I]];
        if (Fr.K < G.size()) {
          if (Fr.K > 0) {
            O.Buf += ',';
            O.Break(F);
          }
          Fr.Taken[G[Fr.K]] = true;
          O.Indent(F, Fr.L + 1);
          const TQvDOMElement* X = Fr.Children[G[Fr.K]];
          ++Fr.K;
          OpenItem(X, Fr.L + 1);
          continue;
        }
        O.Break(F);
        O.Indent(F, Fr.L);
        O.Buf += ']';
        Fr.K = SIZE_MAX;
        ++Fr.I;
        continue;
      }
      while (Fr.I < Fr.Children.size() && Fr.Taken[Fr.I]) ++Fr.I;
      if (Fr.I < Fr.Children.size()) {
        if (!Fr.First) {
          O.Buf += ',';
          O.Break(F);
        }
        Fr.First = false;
        const TQvDOMElement* X = Fr.Children[Fr.I];
        if (Fr.Groups[Fr.GroupOf[Fr.I]].size() > 1) {
          O.Indent(F, Fr.L);
          O.Buf += '"';
          O.Buf += X->LocalNameView();  // the array keeps the dots
          O.Buf += "\": [";
          O.Break(F);
          Fr.K = 0;
          continue;
        }
        Fr.Taken[Fr.I] = true;
        ++Fr.I;
        OpenMember(X, Fr.L);
        continue;
      }
      O.Break(F);
      O.Indent(F, Fr.L - 1);
      O.Buf += '}';
      Stack.pop_back();
    }
  }

  TOut& O;
  bool F;
  std::vector<TFrame> Stack;
};

void SaveNode(const TQvDOMNode* N, TOut& O, bool F, Integer L) {
  switch (N->GetNodeType()) {
    case ntElement:
      TJSONWalk(O, F).Member(static_cast<const TQvDOMElement*>(N), L);
      break;
    case ntAttribute:
      SaveAttribute(static_cast<const TQvDOMAttribute*>(N), O, F, L);
      break;
    case ntDocument:
      for (const TQvDOMNode* C = N->FirstChild(); C; C = C->NextSibling()) SaveNode(C, O, F, L);
      break;
    default:
      break;  // character data and instructions have no JSON form
  }
}

// The node's own JSON text: an element with braces, other nodes their members.
void NodeJSON(const TQvDOMNode* ANode, TOut& O, bool F) {
  Integer Level = 1;
  if (ANode->GetNodeType() == ntElement) {
    O.Buf += '{';
    O.Break(F);
    SaveNode(ANode, O, F, Level);
    O.Break(F);
    O.Buf += '}';
  } else {
    SaveNode(ANode, O, F, Level);
  }
}

void Emit(const TQvDOMNode* ANode, TStream* AStream, Word ACodePage, bool F) {
  TOut O;
  try {
    NodeJSON(ANode, O, F);
  } catch (...) {
    WriteString(AStream, O.Buf, ACodePage);  // what was written stays written
    throw;
  }
  WriteString(AStream, O.Buf, ACodePage);
}

}  // namespace

void QvDOMSaveToJSONStream(const TQvDOMNode* ANode, TStream* AStream, Word ACodePage, bool AFormatted) {
  Emit(ANode, AStream, ACodePage, AFormatted);
}

void QvDOMSaveDocumentToJSONStream(const TQvDOMDocument* ADocument, TStream* AStream, bool AFormatted,
                                   bool AWriteBOM) {
  if (AWriteBOM) AStream->WriteBuffer("\xEF\xBB\xBF", 3);
  Emit(ADocument, AStream, 65001, AFormatted);
}

std::string QvDOMGetAsFormattedJSON(const TQvDOMDocument* ADocument) {
  if (!ADocument->RootNode()) return "{}";
  TOut O;
  NodeJSON(ADocument->RootNode(), O, true);
  return std::move(O.Buf);
}

void TQvDOMNode::SaveToJSONStream(TStream* AStream, Word AStreamCodePage, bool AFormatted) const {
  QvDOMSaveToJSONStream(this, AStream, AStreamCodePage, AFormatted);
}

void TQvDOMDocument::SaveToJSONStream(TStream* AStream, bool AFormatted, bool AWriteBOM) const {
  QvDOMSaveDocumentToJSONStream(this, AStream, AFormatted, AWriteBOM);
}

std::string TQvDOMDocument::GetAsFormattedJSON() const { return QvDOMGetAsFormattedJSON(this); }

bool TQvDOMNode::CanSerialize(TQvSerializeFormat AFormat) const noexcept { return AFormat == sfJSON || AFormat == sfXML; }

TQvSerializedData TQvDOMNode::Serialize(TQvSerializeFormat AFormat, TStringList*) const {
  if (AFormat == sfXML || AFormat == sfJSON) {
    TMemoryStream S;
    if (AFormat == sfXML) SaveToStream(&S, 65001, false);
    else SaveToJSONStream(&S, 65001, false);
    return TQvSerializedData(std::string(static_cast<const char*>(S.Memory()), static_cast<std::size_t>(S.GetSize())));
  }
  return QvSerialize(AFormat, TValue::FromObject(const_cast<TQvDOMNode*>(this)));
}

}  // namespace qv
