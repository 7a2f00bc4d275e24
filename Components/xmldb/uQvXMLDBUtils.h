// Datasets to and from the document model without the serializer framework: one "row"
// element per record with one child element per field (named by the field, the value as
// its text), and the XML text of one field value by its type.
#pragma once

#include "Components/xml/dom/uQvXMLDOM.h"
#include "Platform/db/DB.h"

#include <string>
#include <string_view>

namespace qv {

/// The current value of the field as XML text (QvFieldValueToXML of its type and value).
[[nodiscard]] std::string QvFieldValueToXML(TField* AField);
/// The value as XML text for the type: strings escaped (apostrophe and quotation mark
/// too), integers in decimal, Booleans "true"/"false", floats, currency and BCD as the
/// shortest text that reads back to the same double (with "."), dates, times and
/// date-times in their xs forms without zone, anything else by QvVariantToXML.
[[nodiscard]] std::string QvFieldValueToXML(TFieldType AFieldType, const Variant& AValue);

/// Replaces the element's child elements by one "row" per record of the open dataset
/// (from the first; the dataset stands at its end afterwards). Fields whose names differ
/// only in letter case share one child. Controls are switched off meanwhile.
void QvDatasetToXML(TDataSet* ADataset, TQvDOMElement* AElement);
/// The XML text of a new document whose root "dataset" holds the rows.
[[nodiscard]] std::string QvDatasetToXML(TDataSet* ADataset);

/// Inserts and posts one record per child element of AElement; each child of a row names
/// a field (EDatabaseError "... Field 'x' not found" otherwise; the records posted before
/// stay). An empty child sets the field null; a blob field takes its text as hexadecimal
/// digits, the form QvDatasetToXML writes bytes in.
void QvXMLToDataset(TDataSet* ADataset, TQvDOMElement* AElement);
/// The same for the root element of the XML text; a text without root element inserts
/// nothing.
void QvXMLToDataset(TDataSet* ADataset, std::string_view AXML);

}  // namespace qv
