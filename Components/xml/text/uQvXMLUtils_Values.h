// XML text of Variants and run-time values: the text an XML element carries for a
// Variant or a TValue, and element text read back as a Variant of a requested variant
// type or type kind, or as a TValue of a requested type. Scalars go through the XML
// Schema conversions of uQvXMLUtils.
#pragma once

#include "Components/common/uQvTypes.h"
#include "Platform/rtl/System.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <string>
#include <string_view>

namespace qv {

/// Escaped XML text of the Variant: numbers, dates (no zone), escaped strings, Booleans;
/// a byte array as upper-case hexadecimal pairs; any other one-dimensional array as the
/// escaped fragment <array length="n"><element nr="i">...</element>...</array>. Raises
/// Exception "QvVariantToXml; invalid variant type %d!" for other types.
[[nodiscard]] std::string QvVariantToXML(const Variant& AValue);
/// Text of the Variant with entities decoded; ADefault for Null. An array gives its
/// elements' texts each followed by CR LF. Raises EConvertError "The given value is not
/// a valid String value!" for other kinds.
[[nodiscard]] std::string QvXMLToStr(const Variant& AValue, std::string_view ADefault);
/// A Variant of the variant type code read from the text. Raises Exception
/// "QvXMLToVariant(%s); Unsupported VarType" for codes it does not know.
[[nodiscard]] Variant QvXMLToVariant(std::string_view AText, TVarType AVarType);
/// The code of the named type (unknown names: varUnknown, the text itself).
[[nodiscard]] Variant QvXMLToVariant(std::string_view AText, std::string_view ATypeName);
/// A Variant of the kind read from the text. Raises Exception "Failed to convert the
/// value "%s" to a variant value of type %s!" for kinds it does not know.
[[nodiscard]] Variant QvXMLToVariant(std::string_view AText, TQvTypeKind AKind);
/// A TValue of the type read from the text. The XML Schema value records (TXsByte ...
/// TXsUnsignedLong, TXsFloat, TXsDouble, TXsDecimal, TXsString, TXsBoolean, TXsDate,
/// TXsTime, TXsDateTime) receive the value converted for the kind they wrap and the
/// TValue holds the record. Raises Exception "Failed to convert "%s" into a
/// TValue!\r\nThe type %s is not supported." for other records and other types.
[[nodiscard]] TValue QvXMLToValue(std::string_view AText, PTypeInfo AType);
[[nodiscard]] TValue QvXMLToValue(std::string_view AText, std::string_view ATypeName);
/// Text of a run-time value for XML content: strings and characters escaped, an
/// enumeration out of range as its type's lowest name, Variants by QvVariantToXML,
/// records, arrays and objects as their XML serialization (UTF-8, not escaped again).
[[nodiscard]] std::string QvValToXML(const TValue& AValue);

}  // namespace qv
