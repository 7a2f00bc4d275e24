// Type registration of the XML Schema value records of uQvXSTypes, under the schema
// names by which the type registry recognises them as simple types and QvXMLToValue
// builds them ("TXsInt", "TXsUnsignedLong", ...). Only the value and its marker are
// members: the facets describe the schema, they are not data.
#include "Components/xml/text/uQvXSTypes.h"

#include "Platform/rtl/Rtti.h"

namespace qv {

namespace {

template <class R>
void RegisterInteger(std::string_view AQualifiedName) {
  QvRegisterRecord<R>(AQualifiedName).Field("FHasValue", &R::FHasValue).Field("FValue", &R::FValue);
}

template <class R>
void RegisterRational(std::string_view AQualifiedName) {
  QvRegisterRecord<R>(AQualifiedName).Field("FValue", &R::FValue).Field("FHasValue", &R::FHasValue);
}

const TQvRegistration Registration([] {
  RegisterInteger<TXsByte>("uQvXSTypes.TXsByte");
  RegisterInteger<TXsShort>("uQvXSTypes.TXsShort");
  RegisterInteger<TXsInt>("uQvXSTypes.TXsInt");
  RegisterInteger<TXsLong>("uQvXSTypes.TXsLong");
  RegisterInteger<TXsUnsignedByte>("uQvXSTypes.TXsUnsignedByte");
  RegisterInteger<TXsUnsignedShort>("uQvXSTypes.TXsUnsignedShort");
  RegisterInteger<TXsUnsignedInt>("uQvXSTypes.TXsUnsignedInt");
  RegisterInteger<TXsUnsignedLong>("uQvXSTypes.TXsUnsignedLong");
  RegisterRational<TXsFloat>("uQvXSTypes.TXsFloat");
  RegisterRational<TXsDouble>("uQvXSTypes.TXsDouble");
  // Extended is Double here, so TXsDecimal is the TXsDouble type: its name finds it
  static_assert(std::is_same_v<TXsDecimal, TXsDouble>);
  RegisterTypeAlias(TypeInfo<TXsDecimal>(), "TXsDecimal");
  RegisterTypeAlias(TypeInfo<TXsDecimal>(), "uQvXSTypes.TXsDecimal");
  QvRegisterRecord<TQvDuration>("uQvDateUtils.TQvDuration")
      .Field("Negative", &TQvDuration::Negative)
      .Field("Months", &TQvDuration::Months)
      .Field("Seconds", &TQvDuration::Seconds);
  QvRegisterRecord<TXsDuration>("uQvXSTypes.TXsDuration")
      .Field("FValue", &TXsDuration::FValue)
      .Field("FHasValue", &TXsDuration::FHasValue);
});

}  // namespace

}  // namespace qv
