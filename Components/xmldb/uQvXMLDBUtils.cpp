/*
 * Moves dataset rows into DOM elements and back, and turns single field values into XML text. Both
 * directions carry each value as a variant between a field and the child element bearing its name.
 * The text overloads wrap the element overloads in a temporary document, freed when they return.
 */
#include "Components/xmldb/uQvXMLDBUtils.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvDateUtils.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXMLUtils_Values.h"

#include <memory>

namespace qv {

namespace {

// Controls are switched on again on every path.
struct TControlsOff {
  TDataSet* D;
  explicit TControlsOff(TDataSet* AD) : D(AD) { D->DisableControls(); }
  ~TControlsOff() { D->EnableControls(); }
};

struct TDocumentFree {
  // The document is released through its own Free, so the smart pointers below need this in place
  // of plain delete.
  void operator()(TQvDOMDocument* D) const noexcept { D->Free(); }
};

}  // namespace

std::string QvFieldValueToXML(TField* AField) { return QvFieldValueToXML(AField->DataType(), AField->AsVariant()); }

std::string QvFieldValueToXML(TFieldType AFieldType, const Variant& AValue) {
  switch (AFieldType) {
    case ftString:
    case ftWideString: return QvStrToXML(VarToStr(AValue), true, true);
    case ftSmallint:
    case ftInteger:
    case ftWord: return QvIntToXML(AValue.AsInteger());
    case ftBoolean: return QvBoolToXML(AValue.AsBoolean());
    // All three pass through a double, so digits beyond its precision (about 15 to 17) are lost.
    case ftFloat:
    case ftCurrency:
    case ftBCD: return QvDBFloatText(AValue.AsDouble());
    case ftDate: return QvDateToXML(AValue.AsDateTime(), tzfNone);
    case ftTime: return QvTimeToXML(AValue.AsDateTime(), tzfNone);
    case ftDateTime: return QvDateTimeToXML(AValue.AsDateTime(), tzfNone);
    default: return QvVariantToXML(AValue);
  }
}

void QvDatasetToXML(TDataSet* ADataset, TQvDOMElement* AElement) {
  AElement->SetInnerXML("");
  TControlsOff Off(ADataset);
  const TQvDOMDocument* Doc = AElement->GetDOMDocument();
  // An element without a document counts as untyped. In a typed document floats go through
  // SetAsVariant like all other values.
  const bool Typed = Doc && Doc->GetUseSchemaInstance();
  for (ADataset->First(); !ADataset->Eof(); ADataset->Next()) {
    TQvDOMElement* Row = AElement->AddElement("row");
    for (int I = 0; I < ADataset->FieldCount(); ++I) {
      TField* F = ADataset->Fields(I);
      // With fields "Id" and "ID" the second finds the first one's child, and its value replaces
      // the earlier one.
      TQvDOMElement* E = Row->SelectSingleElement(F->FieldName(), {soCreate, soCaseInsensitive, soLocalName});
      Variant V = F->AsVariant();
      // floats as the shortest text that reads back to the same value
      if (!Typed && (VarType(V) == varDouble || VarType(V) == varSingle || VarType(V) == varCurrency))
        E->SetAsString(VarType(V) == varCurrency ? QvDBCurrencyText(V.AsCurrency()) : QvDBFloatText(V.AsDouble()));
      else
        E->SetAsVariant(V);
    }
  }
}

std::string QvDatasetToXML(TDataSet* ADataset) {
  std::unique_ptr<TQvDOMDocument, TDocumentFree> Doc(new TQvDOMDocument);
  QvDatasetToXML(ADataset, Doc->CreateRootNode("dataset"));
  return Doc->GetXML();
}

void QvXMLToDataset(TDataSet* ADataset, TQvDOMElement* AElement) {
  TControlsOff Off(ADataset);
  for (Integer I = 0; I < AElement->ElementCount(); ++I) {
    TQvDOMElement* Row = AElement->GetElements()->GetItem(Variant(I));
    ADataset->Insert();
    for (Integer K = 0; K < Row->ElementCount(); ++K) {
      TQvDOMElement* C = Row->GetElements()->GetItem(Variant(K));
      TField* F = ADataset->FieldByName(C->GetLocalName());
      Variant V = C->GetAsVariant();
      // Tested before the blob case, so an empty blob element also gives null, and an empty string
      // comes back as null.
      if (VarIsStr(V) && V.StrRef().empty()) {
        F->Clear();
      } else if ((F->DataType() == ftBlob || F->DataType() == ftGraphic) && VarIsStr(V)) {
        // Only text is decoded; a variant of another type is assigned unchanged in the branch
        // below.
        F->SetAsBytes(QvHexDecode(V.StrRef()));
      } else {
        F->SetAsVariant(V);
      }
    }
    // the record is stored, so the next row starts a new one and the last is not left pending
    ADataset->Post();
  }
}

void QvXMLToDataset(TDataSet* ADataset, std::string_view AXML) {
  std::unique_ptr<TQvDOMDocument, TDocumentFree> Doc(new TQvDOMDocument);
  // Parsing precedes every dataset call, so an error raised here leaves the dataset untouched.
  Doc->LoadXML(AXML);
  if (TQvDOMElement* Root = Doc->RootNode()) QvXMLToDataset(ADataset, Root);
}

}  // namespace qv
