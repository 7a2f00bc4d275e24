/*
 * Checks the conversion of variants and typed values to XML text and back, comparing whole
 * strings, stored values and exception messages. Each direction has its own tests, and arrays and
 * number records also go through cases that must fail. Most checks name the target type, either as
 * a variant type, as a type kind, as type information or by the type's name, and the forms have to
 * agree. The tests share no state, and those that loop over a table put the row in the trace so
 * that a failure tells which one it was.
 */
#include "Components/xml/text/uQvXMLUtils_Values.h"

#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "Components/xml/text/uQvXMLUtils.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(QvVariantToXML, ArraysRoundTripThroughTheEscapedFragment) {
  Variant A = VarArrayOf({Variant(std::string("a")), Variant(std::string("b"))});
  std::string Text = QvVariantToXML(A);
  // The converter returns the array markup in escaped form, so it is unescaped once before the
  // comparison. The loop below feeds the escaped text itself back in, while the length tests pass
  // plain markup, so the reader has to take both.
  EXPECT_EQ(QvXMLToStr(Text),
            "<array length=\"2\"><element nr=\"0\">a</element><element nr=\"1\">b</element></array>");
  // One text must fill both a variant array and a string array, because the element type comes
  // from the caller and not from the markup.
  for (TVarType T : {TVarType(varArray | varVariant), TVarType(varArray | varOleStr)}) {
    Variant R = QvXMLToVariant(Text, T);
    ASSERT_TRUE(VarIsArray(R)) << T;
    // Bounds start at 0, so two elements give a high bound of 1.
    EXPECT_EQ(VarArrayHighBound(R, 1), 1);
    EXPECT_EQ(VarToStr(VarArrayGet(R, {0})), "a");
    EXPECT_EQ(VarToStr(VarArrayGet(R, {1})), "b");
  }
}

TEST(QvVariantToXML, ArrayLengthsTheTextCannotHoldFail) {
  struct TCase { const char* Text; const char* Message; };
  // None of these texts holds an element. The lengths are a large one, the largest signed 32-bit
  // number and a negative one, and each must end in a conversion error that quotes the number as
  // written.
  const TCase Cases[] = {
      {"<array length=\"999999999\"></array>", "'999999999' is not a valid array length"},
      {"<array length=\"2147483647\"></array>", "'2147483647' is not a valid array length"},
      {"<array length=\"-3\"></array>", "'-3' is not a valid array length"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    try {
      (void)QvXMLToVariant(C.Text, TVarType(varArray | varVariant));
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // a length above the elements present is kept: the missing ones stay empty
  Variant R = QvXMLToVariant("<array length=\"3\"><element nr=\"0\">a</element></array>",
                             TVarType(varArray | varVariant));
  // Length 3 gives the indexes 0 to 2, although only number 0 is present in the text.
  EXPECT_EQ(VarArrayHighBound(R, 1), 2);
  EXPECT_EQ(VarToStr(VarArrayGet(R, {0})), "a");
  // An array of length 0 is still an array, with bounds 0 to -1, and not Null.
  EXPECT_EQ(VarArrayHighBound(QvXMLToVariant("<array length=\"0\"></array>", TVarType(varArray | varVariant)), 1), -1);
}

TEST(QvVariantToXML, ByteArraysAreHexPairs) {
  Variant B = VarArrayCreate({0, 2}, varByte);
  VarArrayPut(B, Variant(static_cast<unsigned char>(1)), {0});
  VarArrayPut(B, Variant(static_cast<unsigned char>(171)), {1});
  VarArrayPut(B, Variant(static_cast<unsigned char>(255)), {2});
  // Each byte becomes two upper-case digits without a wrapper element: 1 is 01, 171 is 10 * 16 +
  // 11 and so AB, 255 is FF.
  EXPECT_EQ(QvVariantToXML(B), "01ABFF");
  Variant R = QvXMLToVariant("01ABFF", TVarType(varArray | varByte));
  ASSERT_EQ(VarArrayHighBound(R, 1), 2);
  EXPECT_EQ(VarArrayGet(R, {1}).AsInt64(), 171);
  // Blank text gives Null here, not an array without bytes.
  EXPECT_TRUE(VarIsNull(QvXMLToVariant("  ", TVarType(varArray | varByte))));
  EXPECT_THROW((void)QvXMLToVariant("0G", TVarType(varArray | varByte)), EConvertError);
}

TEST(QvVariantToXML, ScalarsEscapesAndFailures) {
  EXPECT_EQ(QvVariantToXML(Variant(std::string("a&b"))), "a&amp;b");
  EXPECT_EQ(QvXMLToStr(Variant(std::string("a&amp;b")), ""), "a&b");
  // The second argument is the result for Null only; the line before passes a real string and gets
  // that string back, unescaped.
  EXPECT_EQ(QvXMLToStr(Null(), "dflt"), "dflt");
  EXPECT_EQ(QvVariantToXML(Variant(42)), "42");
  EXPECT_EQ(QvVariantToXML(Variant(true)), "true");
  // The largest unsigned 64-bit value would print as -1 if it went through a signed integer on the
  // way.
  EXPECT_EQ(QvVariantToXML(Variant(static_cast<unsigned long long>(18446744073709551615ull))), "18446744073709551615");
  EXPECT_EQ(QvVariantToXML(Null()), "");
  try {
    (void)QvVariantToXML(Variant(IRef<IInterface>()));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    // 13 is the variant type code of an interface reference, which has no text form.
    EXPECT_EQ(E.Message(), "QvVariantToXml; invalid variant type 13!");
  }
  try {
    (void)QvXMLToVariant("x", TVarType(varDispatch));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "QvXMLToVariant(x); Unsupported VarType");
  }
  // This form takes a type kind instead of a variant type and picks the conversion from it.
  EXPECT_EQ(QvXMLToVariant("7", qtkInteger).AsInt64(), 7);
  EXPECT_EQ(VarToStr(QvXMLToVariant("a&amp;", qtkVariant)), "a&amp;");  // Variants keep the text
}

TEST(QvXMLToValue, CharacterFromTheFirstCodePoint) {
  struct TCase {
    std::string_view Text;
    Int64 Char, Wide;
  };
  // a malformed start is U+FFFD, never the bits of an overlong form
  static constexpr TCase Cases[] = {
      {"a", 'a', 'a'},           {"\xC3\xA9x", 0xE9, 0xE9},       {"\xC0\x80", 0xFFFD, 0xFFFD},
      {"\xE0\x80\xAF", 0xFFFD, 0xFFFD}, {"\xC3", 0xFFFD, 0xFFFD}, {"\xF0\x9F\x98\x80", 0x1F600, 0xD83D},
  };
  for (const TCase& C : Cases) {
    // Some rows are malformed UTF-8, so the trace shows the bytes in printable form.
    SCOPED_TRACE(testing::PrintToString(std::string(C.Text)));
    // Only the first code point counts: C3 A9 decodes to (3 << 6) + 0x29 = 0xE9, and the x after
    // it is ignored.
    EXPECT_EQ(QvXMLToValue(C.Text, TypeInfo<Char>()).AsOrdinal(), C.Char);
    // A WideChar holds one UTF-16 unit, so U+1F600 leaves its high surrogate: 0x1F600 - 0x10000 =
    // 0xF600, shifted right by 10 is 0x3D, plus 0xD800 is 0xD83D.
    EXPECT_EQ(QvXMLToValue(C.Text, TypeInfo<WideChar>()).AsOrdinal(), C.Wide);
  }
}

TEST(QvXMLToValue, XsRecordsAndPlainTypes) {
  TValue R = QvXMLToValue("true", TypeInfo<TXsBoolean>());
  // The raw data is cast without a check below, so a wrong type has to end the test here.
  ASSERT_EQ(R.TypeInfo(), TypeInfo<TXsBoolean>());
  const auto& B = *static_cast<const TXsBoolean*>(R.GetReferenceToRawData());
  EXPECT_TRUE(B.FHasValue);
  EXPECT_TRUE(B.FValue);
  TValue P = QvXMLToValue("true", TypeInfo<bool>());
  EXPECT_EQ(P.TypeInfo(), TypeInfo<bool>());
  EXPECT_TRUE(P.AsBoolean());
  // the same by name
  EXPECT_EQ(QvXMLToValue("true", std::string_view("TXsBoolean")).TypeInfo(), TypeInfo<TXsBoolean>());
  EXPECT_EQ(QvXMLToValue("true", std::string_view("Boolean")).TypeInfo(), TypeInfo<bool>());
  EXPECT_EQ(QvXMLToValue("12", TypeInfo<Integer>()).AsInteger(), 12);
  EXPECT_EQ(QvXMLToValue("x&amp;y", TypeInfo<std::string>()).AsString(), "x&y");
  try {
    (void)QvXMLToValue("1", TypeInfo<TGUID>());
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    EXPECT_EQ(E.Message(), "Failed to convert \"1\" into a TValue!\r\nThe type TGUID is not supported.");
  }
}

// Reads the value's raw data as an R, without any check, so the caller must first compare the
// value's type information. Its instances have one signature, which lets the table below store the
// fitting one in each row.
template <class R>
std::string RecordText(const TValue& V) {
  return static_cast<const R*>(V.GetReferenceToRawData())->ToString();
}

TEST(QvXMLToValue, XsNumberRecordsHoldTheConvertedValue) {
  struct TCase {
    const char* Type;
    const char* Text;
    const char* Back;  // the record's own text of the value it holds
    const char* Schema;
    std::string (*Read)(const TValue&);
  };
  // The integer rows sit on a bound of their type, where a detour through a narrower or signed
  // type would show. The float rows use sums of powers of two, which binary floats hold exactly.
  const TCase Cases[] = {
      {"TXsByte", "-128", "-128", "byte", &RecordText<TXsByte>},
      {"TXsShort", "-32768", "-32768", "short", &RecordText<TXsShort>},
      {"TXsInt", "2147483647", "2147483647", "int", &RecordText<TXsInt>},
      {"TXsLong", "-9223372036854775808", "-9223372036854775808", "long", &RecordText<TXsLong>},
      {"TXsUnsignedByte", "255", "255", "unsignedByte", &RecordText<TXsUnsignedByte>},
      {"TXsUnsignedShort", "65535", "65535", "unsignedShort", &RecordText<TXsUnsignedShort>},
      {"TXsUnsignedInt", "4294967295", "4294967295", "unsignedInt", &RecordText<TXsUnsignedInt>},
      {"TXsUnsignedLong", "18446744073709551615", "18446744073709551615", "unsignedLong",
       &RecordText<TXsUnsignedLong>},
      {"TXsFloat", "1.5", "1.5", "float", &RecordText<TXsFloat>},
      {"TXsDouble", "-0.25", "-0.25", "double", &RecordText<TXsDouble>},
      // one type with TXsDouble here (Extended is Double)
      {"TXsDecimal", "12.5", "12.5", "double", &RecordText<TXsDecimal>},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Type);
    const TQvTypeInfo* T = TQvTypes::GetTypeInfo(C.Type, tnkTypeName);
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->SchemaName(""), C.Schema);  // the type registry takes it for a simple type
    // Looking the type up by its name must give the same record as passing its type information.
    for (const TValue& V : {QvXMLToValue(C.Text, T->TypeInfo()), QvXMLToValue(C.Text, std::string_view(C.Type))}) {
      ASSERT_EQ(V.TypeInfo(), T->TypeInfo());
      EXPECT_EQ(C.Read(V), C.Back);
    }
  }
  // the conversions' own range checks apply
  EXPECT_THROW((void)QvXMLToValue("256", TypeInfo<TXsUnsignedByte>()), EConvertError);
  EXPECT_THROW((void)QvXMLToValue("x", TypeInfo<TXsUnsignedLong>()), EConvertError);
  // the plain type keeps its own kind
  EXPECT_EQ(QvXMLToValue("18446744073709551615", TypeInfo<UInt64>()).AsType<UInt64>(), 18446744073709551615ull);
}

TEST(QvValToXML, StringsAreEscapedAndScalarsAreText) {
  EXPECT_EQ(QvValToXML(TValue::From<std::string>("<a>")), "&lt;a&gt;");
  EXPECT_EQ(QvValToXML(TValue::From<Integer>(5)), "5");
  // A string inside a Variant is escaped just like a plain one.
  EXPECT_EQ(QvValToXML(TValue::From<Variant>(Variant(std::string("&")))), "&amp;");
}

}  // namespace
}  // namespace qv
