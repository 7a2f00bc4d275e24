/*
 * Checks the conversions between Variants or TValues and XML text in both directions. Variants are
 * written by QvVariantToXML and read back by QvXMLToVariant with a target type, while QvXMLToStr
 * undoes the escaping and QvXMLToValue picks its conversion from type information. Arrays travel
 * as escaped markup, byte arrays as hex digits and scalars as plain text. Types without a
 * conversion raise an exception whose exact message is compared.
 */
#include "Components/xml/uQvXMLUtils_Values.h"

#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/uQvXMLUtils.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(QvVariantToXML, ArraysRoundTripThroughTheEscapedFragment) {
  Variant A = VarArrayOf({Variant(std::string("a")), Variant(std::string("b"))});
  std::string Text = QvVariantToXML(A);
  // The array markup is itself escaped as text, so one unescaping is needed before it can be
  // compared.
  EXPECT_EQ(QvXMLToStr(Text),
            "<array length=\"2\"><element nr=\"0\">a</element><element nr=\"1\">b</element></array>");
  // The text carries no element type, so the caller's type decides whether the array is read as
  // Variants or strings.
  for (TVarType T : {TVarType(varArray | varVariant), TVarType(varArray | varOleStr)}) {
    Variant R = QvXMLToVariant(Text, T);
    ASSERT_TRUE(VarIsArray(R)) << T;
    EXPECT_EQ(VarArrayHighBound(R, 1), 1);
    EXPECT_EQ(VarToStr(VarArrayGet(R, {0})), "a");
    EXPECT_EQ(VarToStr(VarArrayGet(R, {1})), "b");
  }
}

TEST(QvVariantToXML, ByteArraysAreHexPairs) {
  Variant B = VarArrayCreate({0, 2}, varByte);
  VarArrayPut(B, Variant(static_cast<unsigned char>(1)), {0});
  VarArrayPut(B, Variant(static_cast<unsigned char>(171)), {1});
  VarArrayPut(B, Variant(static_cast<unsigned char>(255)), {2});
  // Each byte gives two upper-case digits: 1 is 01, 171 is AB and 255 is FF. Reading takes the
  // digits in pairs, so six digits give bounds 0 to 2.
  EXPECT_EQ(QvVariantToXML(B), "01ABFF");
  Variant R = QvXMLToVariant("01ABFF", TVarType(varArray | varByte));
  ASSERT_EQ(VarArrayHighBound(R, 1), 2);
  EXPECT_EQ(VarArrayGet(R, {1}).AsInt64(), 171);
  // Blank text gives Null and not an empty array, while a character that is no hex digit raises.
  EXPECT_TRUE(VarIsNull(QvXMLToVariant("  ", TVarType(varArray | varByte))));
  EXPECT_THROW((void)QvXMLToVariant("0G", TVarType(varArray | varByte)), EConvertError);
}

TEST(QvVariantToXML, ScalarsEscapesAndFailures) {
  EXPECT_EQ(QvVariantToXML(Variant(std::string("a&b"))), "a&amp;b");
  EXPECT_EQ(QvXMLToStr(Variant(std::string("a&amp;b")), ""), "a&b");
  EXPECT_EQ(QvXMLToStr(Null(), "dflt"), "dflt");
  EXPECT_EQ(QvVariantToXML(Variant(42)), "42");
  EXPECT_EQ(QvVariantToXML(Variant(true)), "true");
  EXPECT_EQ(QvVariantToXML(Null()), "");
  try {
    (void)QvVariantToXML(Variant(IRef<IInterface>()));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    // 13 is the Variant type code of a plain interface.
    EXPECT_EQ(E.Message(), "QvVariantToXml; invalid variant type 13!");
  }
  try {
    (void)QvXMLToVariant("x", TVarType(varDispatch));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "QvXMLToVariant(x); Unsupported VarType");
  }
  EXPECT_EQ(QvXMLToVariant("7", qtkInteger).AsInt64(), 7);
  EXPECT_EQ(VarToStr(QvXMLToVariant("a&amp;", qtkVariant)), "a&amp;");  // Variants keep the text
}

TEST(QvXMLToValue, XsRecordsAndPlainTypes) {
  TValue R = QvXMLToValue("true", TypeInfo<TXsBoolean>());
  ASSERT_EQ(R.TypeInfo(), TypeInfo<TXsBoolean>());
  // The value holds the whole record, so the flag FHasValue is checked beside the Boolean; asking
  // for bool gives the bare value.
  const auto& B = *static_cast<const TXsBoolean*>(R.GetReferenceToRawData());
  EXPECT_TRUE(B.FHasValue);
  EXPECT_TRUE(B.FValue);
  TValue P = QvXMLToValue("true", TypeInfo<bool>());
  EXPECT_EQ(P.TypeInfo(), TypeInfo<bool>());
  EXPECT_TRUE(P.AsBoolean());
  EXPECT_EQ(QvXMLToValue("12", TypeInfo<Integer>()).AsInteger(), 12);
  EXPECT_EQ(QvXMLToValue("x&amp;y", TypeInfo<std::string>()).AsString(), "x&y");
  try {
    (void)QvXMLToValue("1", TypeInfo<TGUID>());
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    // The message quotes the input and names the refused type.
    EXPECT_EQ(E.Message(), "Failed to convert \"1\" into a TValue!\r\nThe type TGUID is not supported.");
  }
}

TEST(QvValToXML, StringsAreEscapedAndScalarsAreText) {
  EXPECT_EQ(QvValToXML(TValue::From<std::string>("<a>")), "&lt;a&gt;");
  EXPECT_EQ(QvValToXML(TValue::From<Integer>(5)), "5");
  EXPECT_EQ(QvValToXML(TValue::From<Variant>(Variant(std::string("&")))), "&amp;");
}

}  // namespace
}  // namespace qv
