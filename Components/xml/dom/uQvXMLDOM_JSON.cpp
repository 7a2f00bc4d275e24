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

// The scalar of an element without child elements, chosen by its typed value.
void LeafValue(const TQvDOMElement* E, TOut& O, bool AArrayItem) {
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
    case mtkInteger: {
      const std::string S = E->GetNodeValue();
      if (AArrayItem) {
        O.Buf += S;
      } else if (S.empty()) {
        O.Buf += "null";
      } else if (S[0] == '+' || S[0] == '-' || S[0] == '.' || (S[0] >= '0' && S[0] <= '9')) {
        O.Buf += S;
      } else {
        Quoted(O, S);
      }
      break;
    }
    case mtkFloat:
      O.Buf += E->GetNodeValue();
      break;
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

void SaveElement(const TQvDOMElement* E, TOut& O, bool F, Integer& L);

void ArrayItem(const TQvDOMElement* X, TOut& O, bool F, Integer L) {
  if (!X->HasChildElements()) {
    LeafValue(X, O, true);
    return;
  }
  O.Buf += '{';
  O.Break(F);
  bool First = true;
  auto Separate = [&] {
    if (!First) {
      O.Buf += ',';
      O.Break(F);
    }
    First = false;
  };
  for (const TQvDOMAttribute* A : JSONAttributes(X)) {
    Separate();
    SaveAttribute(A, O, F, L + 1);
  }
  for (const TQvDOMElement* C = X->FirstElement(); C; C = C->NextElement()) {
    Separate();
    Integer Inner = L + 1;
    SaveElement(C, O, F, Inner);
  }
  O.Break(F);
  O.Indent(F, L);
  O.Buf += '}';
}

void SaveElement(const TQvDOMElement* E, TOut& O, bool F, Integer& L) {
  O.Indent(F, L);
  O.Buf += '"';
  O.Buf += Dotless(E->LocalNameView());
  O.Buf += "\": ";
  const auto Attributes = JSONAttributes(E);
  if (!E->HasChildElements()) {
    LeafValue(E, O, false);
    for (const TQvDOMAttribute* A : Attributes) {
      O.Buf += ", ";
      O.Break(F);
      O.Indent(F, L);
      SaveAttribute(A, O, false, 1);
    }
    return;
  }
  O.Buf += '{';
  ++L;
  for (const TQvDOMAttribute* A : Attributes) {
    O.Break(F);
    SaveAttribute(A, O, F, L);
    O.Buf += ',';
  }
  O.Break(F);
  // Children that share a local name are written together where the first stands.
  std::vector<const TQvDOMElement*> Children;
  std::unordered_map<std::string_view, std::vector<std::size_t>> Groups;
  for (const TQvDOMElement* C = E->FirstElement(); C; C = C->NextElement()) {
    Groups[C->LocalNameView()].push_back(Children.size());
    Children.push_back(C);
  }
  std::vector<bool> Taken(Children.size(), false);
  bool First = true;
  for (std::size_t I = 0; I < Children.size(); ++I) {
    if (Taken[I]) continue;
    if (!First) {
      O.Buf += ',';
      O.Break(F);
    }
    First = false;
    const TQvDOMElement* X = Children[I];
    const auto& Group = Groups[X->LocalNameView()];
    if (Group.size() > 1) {
      O.Indent(F, L);
      O.Buf += '"';
      O.Buf += X->LocalNameView();  // the array keeps the dots
      O.Buf += "\": [";
      O.Break(F);
      ++L;
      for (std::size_t K = 0; K < Group.size(); ++K) {
        if (K > 0) {
          O.Buf += ',';
          O.Break(F);
        }
        Taken[Group[K]] = true;
        O.Indent(F, L);
        ArrayItem(Children[Group[K]], O, F, L);
      }
      --L;
      O.Break(F);
      O.Indent(F, L);
      O.Buf += ']';
    } else {
      Taken[I] = true;
      SaveElement(X, O, F, L);
    }
  }
  --L;
  O.Break(F);
  O.Indent(F, L);
  O.Buf += '}';
}

void SaveNode(const TQvDOMNode* N, TOut& O, bool F, Integer& L) {
  switch (N->GetNodeType()) {
    case ntElement:
      SaveElement(static_cast<const TQvDOMElement*>(N), O, F, L);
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
