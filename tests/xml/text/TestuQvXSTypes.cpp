/*
 * Exercises the nullable XML Schema value records: integers, floats, simple values and binary
 * strings. An assignment passes the record's restrictions before it is stored, operators return
 * new records that carry the restrictions of the left operand, and a null operand makes the result
 * null. Creating a record directly or parsing text skips the restrictions, which several tests
 * rely on. Expected errors are compared as one string of class name and message, made by a helper
 * that runs the failing statement.
 */
#include "Components/xml/text/uQvXSTypes.h"

#include "Components/common/uQvStreams.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace qv;

namespace {

// Runs AFn and turns the outcome into text, so that one comparison covers the class and the
// message of an error, and a statement that passes gives a fixed text too. Exceptions not derived
// from Exception go through to the test framework.
template <class F>
std::string MessageOf(F AFn) {
  try {
    AFn();
  } catch (const Exception& E) {
    return E.ClassName() + ": " + E.Message();
  }
  return "no exception";
}

// These texts start with the class name because MessageOf puts it there. The exclusive bounds have
// the "or equal to" wording, the inclusive ones do not.
const std::string cSmallerOrEqual =
    "EArgumentOutOfRangeException: The specified value is smaller than, or equal to, the minimal value!";
const std::string cGreaterOrEqual =
    "EArgumentOutOfRangeException: The specified value is greater than, or equal to, the maximal value!";
const std::string cSmaller = "EArgumentOutOfRangeException: The specified value is smaller than the minimal value!";
const std::string cGreater = "EArgumentOutOfRangeException: The specified value is greater than the maximal value!";
const std::string cPattern = "EArgumentOutOfRangeException: The specified value does not match the specified pattern!";
const std::string cTotal =
    "EArgumentOutOfRangeException: The value contains more digits than the maximum amount of allowed digits!";
const std::string cFraction =
    "EArgumentOutOfRangeException: The value contains more digits than the maximum amount of allowed fraction digits!";

}  // namespace

TEST(TXsAnySimpleType, HoldsAValueOrNull) {
  TXsAnySimpleType<Integer> V;
  EXPECT_TRUE(V.IsNull());
  // Reading a null record gives the type's zero, so 0 alone does not tell null from a stored 0;
  // IsNull does.
  EXPECT_EQ(static_cast<Integer>(V), 0);
  V = 5;
  EXPECT_FALSE(V.IsNull());
  // The flag is text, with "1" for a present value.
  EXPECT_EQ(V.FHasValue, "1");
  EXPECT_EQ(static_cast<Integer>(V), 5);
  V.Clear();
  EXPECT_TRUE(V.IsNull());
}

TEST(TXsInteger, NullSetAndClear) {
  TXsInt V;
  EXPECT_TRUE(V.IsNull());
  EXPECT_EQ(V.ToString(), "NaN");
  EXPECT_TRUE(VarIsNull(V.ToVariant()));
  V = 5;
  EXPECT_EQ(V.GetValue(), 5);
  EXPECT_EQ(V.FHasValue, "1");
  EXPECT_EQ(V.ToString(), "5");
  // The variant holds the number as a string, not as an integer.
  EXPECT_EQ(V.ToVariant().VType(), varUString);
  EXPECT_EQ(VarToStr(V.ToVariant()), "5");
  V.Clear();
  EXPECT_TRUE(V.IsNull());
  EXPECT_EQ(static_cast<Integer>(V), 0);
}

TEST(TXsInteger, FacetsCheckAssignments) {
  TXsInt V;
  V.Restrictions.MinInclusive = 1;
  EXPECT_EQ(MessageOf([&] { V = 0; }), cSmaller);
  EXPECT_TRUE(V.IsNull());  // a failed assignment stores nothing
  V = 1;
  EXPECT_EQ(V.GetValue(), 1);

  TXsInt W;
  W.Restrictions.MaxExclusive = 10;
  EXPECT_EQ(MessageOf([&] { W = 10; }), cGreaterOrEqual);
  W = 9;
  // Changing a restriction does not check the value already held: 9 stays in W and only the next
  // assignment of 9 fails.
  W.Restrictions.MinExclusive = 9;
  EXPECT_EQ(MessageOf([&] { W = 9; }), cSmallerOrEqual);
  // Without this the exclusive minimum of 9 would still be in force and would refuse the 3
  // assigned below.
  W.Restrictions.Clear();
  W.Restrictions.MaxInclusive = 3;
  EXPECT_EQ(MessageOf([&] { W = 4; }), cGreater);
  W = 3;
  // Operators check the result with the copied facets.
  EXPECT_EQ(MessageOf([&] { (void)(W + 1); }), cGreater);
  // The increment is checked before it is stored, so W keeps its 3.
  EXPECT_EQ(MessageOf([&] { ++W; }), cGreater);
  EXPECT_EQ(W.GetValue(), 3);

  TXsInt P;
  // Patterns are matched against the number's text: "123" has the three digits, "12" does not.
  P.Restrictions.Pattern = "^[0-9]{3}$";
  P = 123;
  EXPECT_EQ(MessageOf([&] { P = 12; }), cPattern);
  EXPECT_EQ(P.GetValue(), 123);
  TXsInt Q;
  Q.Restrictions.Pattern = "2";  // unanchored: a match anywhere will do
  // "123" has a 2 in it, "13" has none.
  Q = 123;
  EXPECT_EQ(MessageOf([&] { Q = 13; }), cPattern);

  // Create does not check.
  TXsInt C = TXsInt::Create(-5);
  EXPECT_EQ(C.GetValue(), -5);
}

TEST(TXsInteger, UnsignedBoundsCompareUnsigned) {
  TXsUnsignedLong V;
  // As a signed number this bound would be the smallest Int64, and 5 would pass it. Only an
  // unsigned comparison refuses the 5 below.
  V.Restrictions.MinInclusive = UInt64{1} << 63;
  V = std::numeric_limits<UInt64>::max();  // would be -1 as a signed number
  EXPECT_EQ(V.ToString(), "18446744073709551615");
  EXPECT_EQ(MessageOf([&] { V = 5; }), cSmaller);
  TXsUnsignedInt W;
  W.Restrictions.MaxInclusive = 4000000000u;
  W = 3000000000u;
  EXPECT_EQ(MessageOf([&] { W = 4000000001u; }), cGreater);
}

TEST(TXsInteger, ArithmeticWrapsAndNullStaysNull) {
  TXsUnsignedByte B = 255;
  // Results are cut to the record's width: 256 is 0x100, and its low 8 bits are 0.
  EXPECT_EQ((B + 1).GetValue(), 0);
  EXPECT_EQ(MessageOf([&] { (void)-B; }),
            "ENotSupportedException: The negative operation is not allowed on unsigned integer types!");
  EXPECT_EQ((+B).GetValue(), 255);

  TXsByte S = -128;
  // The cases on the signed byte all leave its range of -128 to 127 and wrap: 128 becomes -128,
  // and -129 becomes 127.
  EXPECT_EQ((-S).GetValue(), -128);
  EXPECT_EQ((S - 1).GetValue(), 127);
  EXPECT_EQ(IntDivide(S, -1).GetValue(), -128);
  EXPECT_EQ((S % -1).GetValue(), 0);

  TXsInt I = 7;
  EXPECT_EQ((I * 3).GetValue(), 21);
  EXPECT_EQ(IntDivide(I, 2).GetValue(), 3);
  // Division cuts toward zero and the remainder takes the sign of the dividend, so that -3 * 2 +
  // -1 gives -7 again.
  EXPECT_EQ(IntDivide(TXsInt(-7), 2).GetValue(), -3);
  EXPECT_EQ((TXsInt(-7) % 2).GetValue(), -1);
  EXPECT_EQ((I & 3).GetValue(), 3);
  EXPECT_EQ((I | 8).GetValue(), 15);
  EXPECT_EQ((I ^ 1).GetValue(), 6);
  EXPECT_THROW((void)IntDivide(I, 0), EZeroDivide);
  EXPECT_THROW((void)(I % 0), EZeroDivide);
  EXPECT_EQ((I++).GetValue(), 7);
  EXPECT_EQ(I.GetValue(), 8);
  EXPECT_EQ((--I).GetValue(), 7);

  // The plain slash yields a TValue with a Double instead of an integer record, so a null operand
  // shows as an empty value.
  const TValue Q = I / 2;
  EXPECT_EQ(Q.AsType<Double>(), 3.5);
  EXPECT_TRUE((TXsInt() / 2).IsEmpty());
  // The unsigned value must reach the Double unsigned; both sides round to 2 to the power of 64.
  EXPECT_EQ((TXsUnsignedLong(std::numeric_limits<UInt64>::max()) / 1).AsType<Double>(), 18446744073709551615.0);

  TXsInt N;
  EXPECT_TRUE((N + 1).IsNull());
  EXPECT_TRUE((-N).IsNull());
  // Null is tested before the divisor, so a null record divided by 0 raises nothing.
  EXPECT_TRUE(IntDivide(N, 0).IsNull());
  ++N;
  EXPECT_TRUE(N.IsNull());
  // A null record reads as 0 but does not compare equal to 0: the comparison itself is null.
  EXPECT_TRUE((N == 0).IsNull());
  EXPECT_TRUE((N < 5).IsNull());
}

TEST(TXsInteger, ShiftsWorkOnTheWidenedValue) {
  // Narrow types are shifted as 32-bit numbers. -1 widens to 0xFFFFFFFF, loses four bits, and its
  // low byte is still 0xFF, which is -1.
  EXPECT_EQ((TXsByte(-1) >> 4).GetValue(), -1);  // 0x0FFFFFFF cut back to 8 bits
  EXPECT_EQ((TXsInt(-1) >> 28).GetValue(), 15);  // logical
  // 33 modulo 32 is a shift by 1, while the 64-bit record on the next line really shifts by 33.
  EXPECT_EQ((TXsInt(1) << 33).GetValue(), 2);    // count modulo 32
  EXPECT_EQ((TXsLong(1) << 33).GetValue(), Int64{1} << 33);
  EXPECT_EQ((TXsLong(-1) >> 60).GetValue(), 15);
  // 0x81 << 1 is 0x102, and the low byte of that is 2.
  EXPECT_EQ((TXsUnsignedByte(0x81) << 1).GetValue(), 2);
}

TEST(TXsInteger, ComparisonsGiveXsBoolean) {
  const TXsInt V = 5;
  EXPECT_TRUE((V == 5).GetValue());
  EXPECT_FALSE((V != 5).GetValue());
  EXPECT_TRUE((V < 6).GetValue());
  EXPECT_TRUE((V <= 5).GetValue());
  EXPECT_TRUE((V > 4).GetValue());
  EXPECT_FALSE((V >= 6).GetValue());
  EXPECT_FALSE((V == 6).IsNull());
  // Read as a signed byte, 200 would be -56 and the test would fail.
  EXPECT_TRUE((TXsUnsignedByte(200) > 100).GetValue());
}

TEST(TXsInteger, FromString) {
  TXsLong L;
  L.FromString("9223372036854775807");
  EXPECT_EQ(L.GetValue(), std::numeric_limits<Int64>::max());
  // Empty text is the null value and no conversion error.
  L.FromString("");
  EXPECT_TRUE(L.IsNull());
  TXsUnsignedLong U;
  U.FromString("18446744073709551615");
  EXPECT_EQ(U.GetValue(), std::numeric_limits<UInt64>::max());
  TXsUnsignedInt C;
  C.FromString("4294967295");
  EXPECT_EQ(C.GetValue(), 4294967295u);
  TXsUnsignedByte B;
  B.Restrictions.MaxInclusive = 10;
  B.FromString("200");  // facets are not checked here
  EXPECT_EQ(B.GetValue(), 200);
  // The range of the type itself does apply, and 300 needs more than 8 bits. After both errors the
  // record still holds the 200 from before.
  EXPECT_THROW(B.FromString("300"), EConvertError);
  EXPECT_THROW(B.FromString("x"), EConvertError);
  EXPECT_EQ(B.GetValue(), 200);
}

TEST(TXsRational, ValueFacetsAndText) {
  TXsDouble D;
  EXPECT_EQ(D.ToString(), "NaN");
  EXPECT_TRUE(VarIsNull(D.ToVariant()));
  D = 2.5;
  EXPECT_EQ(D.ToString(), "2.5");
  EXPECT_EQ(VarToStr(D.ToVariant()), "2.5");
  // The comma is taken as a thousands separator and dropped.
  D.FromString("1,234.5");
  EXPECT_EQ(D.GetValue(), 1234.5);
  EXPECT_THROW(D.FromString("abc"), EConvertError);
  D.FromString("");
  EXPECT_TRUE(D.IsNull());

  // -1 in Total or Fraction means that the row leaves that restriction unset.
  struct TCase { double Value; int Total, Fraction; std::string Message; };
  // Digits are counted in the decimal text of the value. 12.55 has four and fails a limit of 3,
  // and -12.5 needs 4 because of its sign. 1e-6 counts as 0.000001 with six fraction digits,
  // whatever its exponent form, and 1e20 has none.
  const TCase Cases[] = {
      {12.5, 3, -1, "no exception"}, {12.55, 3, -1, cTotal}, {-12.5, 4, -1, "no exception"},
      {-12.5, 3, -1, cTotal},  // the sign counts
      {12.5, -1, 1, "no exception"}, {12.25, -1, 1, cFraction}, {12.1, -1, 1, "no exception"},
      {-12.25, -1, 2, "no exception"}, {1e-6, -1, 5, cFraction}, {1e-6, -1, 6, "no exception"},
      {1e20, -1, 0, "no exception"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Value);
    TXsDouble R;
    if (C.Total >= 0) R.Restrictions.TotalDigits = C.Total;
    if (C.Fraction >= 0) R.Restrictions.FractionDigits = C.Fraction;
    EXPECT_EQ(MessageOf([&] { R = C.Value; }), C.Message);
  }

  TXsFloat F;
  F.Restrictions.FractionDigits = 1;
  // Widened to a Double, 12.1f is about 12.1000004 and would break the limit of one fraction
  // digit.
  F = 12.1f;  // a Single is checked by its own shortest text
  EXPECT_EQ(F.ToString(), "12.1");

  TXsDouble B;
  B.Restrictions.MinExclusive = 0.0;
  B.Restrictions.MaxInclusive = 1.0;
  EXPECT_EQ(MessageOf([&] { B = 0.0; }), cSmallerOrEqual);
  EXPECT_EQ(MessageOf([&] { B = 1.5; }), cGreater);
  B = 0.5;
  B.Restrictions.Pattern = "^0\\.5$";
  EXPECT_EQ(MessageOf([&] { B = 0.25; }), cPattern);
  // The product is 0.5 again, so it passes both bounds and the pattern.
  EXPECT_EQ(MessageOf([&] { (void)(B * 1.0); }), "no exception");
}

TEST(TXsRational, OperatorsUseTheOperandAsGiven) {
  const TXsDouble V = 2.5;
  EXPECT_EQ((V + 0.4).GetValue(), 2.9);
  EXPECT_TRUE((V == 2.5).GetValue());
  EXPECT_FALSE((V < 2.5).GetValue());
  EXPECT_EQ((V - 0.5).GetValue(), 2.0);
  EXPECT_EQ((V * 2).GetValue(), 5.0);
  EXPECT_EQ((V / 2).GetValue(), 1.25);
  EXPECT_EQ((-V).GetValue(), -2.5);
  EXPECT_EQ(V.Round().GetValue(), 2.0);  // halves to even
  EXPECT_EQ(TXsDouble(3.5).Round().GetValue(), 4.0);
  EXPECT_EQ(TXsDouble(-2.7).Trunc().GetValue(), -2);
  EXPECT_TRUE(TXsDouble().Trunc().IsNull());
  // a float that no integer holds is a conversion error, not an undefined cast
  struct TBad { Double V; const char* Text; };
  // The finite rows lie outside the Int64 range of about -9.22e18 to 9.22e18, the second one only
  // just. The same check guards Trunc and a float operand of an integer record.
  const TBad Bad[] = {{1e300, "'1E300' is not a valid integer value"},
                      {-9.3e18, "'-9.3E18' is not a valid integer value"},
                      {std::nan(""), "'NAN' is not a valid integer value"},
                      {HUGE_VAL, "'INF' is not a valid integer value"}};
  for (const TBad& B : Bad) {
    SCOPED_TRACE(B.Text);
    EXPECT_EQ(MessageOf([&] { (void)TXsDouble(B.V).Trunc(); }), std::string("EConvertError: ") + B.Text);
    EXPECT_EQ(MessageOf([&] { (void)(TXsInt(1) + B.V); }), std::string("EConvertError: ") + B.Text);
  }
  // 300 would fit an Int64, but the operand must fit the record's own type.
  EXPECT_EQ(MessageOf([&] { (void)IntDivide(TXsByte(1), 300.0); }), "EConvertError: '300' is not a valid integer value");
  EXPECT_EQ(TXsDouble(-9.2e18).Trunc().GetValue(), -9200000000000000000);
  // The operand is cut to 2 before the addition; rounding it would give 4.
  EXPECT_EQ((TXsInt(1) + 2.9).GetValue(), 3);
  EXPECT_TRUE((TXsDouble() + 1).IsNull());
  EXPECT_TRUE((TXsDouble() == 1).IsNull());
}

// Against NaN only != holds; the two zeros are equal.
TEST(TXsRational, ComparisonsKeepTheFloatRules) {
  struct TCase {
    Double Value, Operand;
    bool Eq, Ne, Lt, Le, Gt, Ge;
  };
  const Double NaN = std::numeric_limits<Double>::quiet_NaN();
  const TCase Cases[] = {{NaN, 1, false, true, false, false, false, false},
                         {1, NaN, false, true, false, false, false, false},
                         {-0.0, 0.0, true, false, false, true, false, true},
                         {1, 2, false, true, true, true, false, false}};
  for (const TCase& C : Cases) {
    SCOPED_TRACE(testing::Message() << C.Value << " ~ " << C.Operand);
    // NaN is stored as a value here. It is not the null state, although a null record prints as
    // NaN too.
    const TXsDouble V = C.Value;
    EXPECT_EQ((V == C.Operand).GetValue(), C.Eq);
    EXPECT_EQ((V != C.Operand).GetValue(), C.Ne);
    EXPECT_EQ((V < C.Operand).GetValue(), C.Lt);
    EXPECT_EQ((V <= C.Operand).GetValue(), C.Le);
    EXPECT_EQ((V > C.Operand).GetValue(), C.Gt);
    EXPECT_EQ((V >= C.Operand).GetValue(), C.Ge);
  }
}

TEST(TXsRational, FromIntegerRecords) {
  TXsDouble D = TXsInt(7);
  EXPECT_EQ(D.GetValue(), 7.0);
  // A signed reading of the source would give -1.
  D = TXsUnsignedLong(std::numeric_limits<UInt64>::max());
  EXPECT_EQ(D.GetValue(), 18446744073709551615.0);
  // Null carries over from the integer record and does not turn into 0.
  D = TXsShort();
  EXPECT_TRUE(D.IsNull());
  TXsFloat F;
  F.Restrictions.MaxInclusive = 10.0f;
  // The restrictions are those of the target, checked on the converted 11.
  EXPECT_EQ(MessageOf([&] { F = TXsByte(11); }), cGreater);
}

TEST(TXsBinaryString, SavesAndLoadsTheBytes) {
  // The record keeps the encoded text, and saving decodes it: four Base64 characters give three
  // bytes.
  TXsBase64Binary B = AnsiString("AAEC");  // the bytes 0, 1, 2
  TQvMemoryStream S;
  B.SaveBinaryData(&S);
  ASSERT_EQ(S.GetSize(), 3);
  // Saving and reading both move the stream position, so it goes back to the start before each use
  // that follows.
  S.SetPosition(0);
  // The filler differs from all three expected bytes, so a read that stores nothing is noticed.
  std::string Bytes(3, 'x');
  S.ReadBuffer(Bytes.data(), 3);
  EXPECT_EQ(Bytes, std::string("\0\1\2", 3));
  S.SetPosition(0);
  TXsBase64Binary L;
  L.LoadBinaryData(&S);
  EXPECT_EQ(std::string(L.GetValue()), "AAEC");

  TXsHexBinary H = AnsiString("01AB");
  TQvMemoryStream S2;
  H.SaveBinaryData(&S2);
  // Two hex digits make one byte, so four characters give a size of 2.
  EXPECT_EQ(S2.GetSize(), 2);
  S2.SetPosition(0);
  TXsHexBinary H2;
  H2.LoadBinaryData(&S2);
  EXPECT_EQ(std::string(H2.GetValue()), "01AB");

  // Adding joins the hex text, and a null record stays null whatever is added.
  EXPECT_EQ(std::string((H + "FF").GetValue()), "01ABFF");
  EXPECT_TRUE((TXsHexBinary() + "FF").IsNull());
  EXPECT_TRUE(VarIsNull(TXsHexBinary().ToVariant()));
  EXPECT_EQ(VarToStr(H.ToVariant()), "01AB");
  H.Clear();
  EXPECT_TRUE(H.IsNull());
}
