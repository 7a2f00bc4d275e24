/*
 * Checks Variant: which type code a C++ value gets, how the getters and VarAsType convert, and how
 * comparison, arithmetic and arrays behave. Most tests are tables of a variant, an operation and
 * an expected result, in which a refused conversion is an expected outcome of its own. Two kinds
 * of failure are kept apart: a cast error when the value has no meaning in the target type, and an
 * overflow error when it has one but does not fit. The array tests modify a single array step by
 * step, so their statements depend on order.
 */
#include "Platform/rtl/Variants.h"

#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

using namespace qv;

namespace {

// Gives the tests a concrete counted object whose reference count they can read.
class TCounted : public TInterfacedObject {};

enum TGetter { gInt, gInt64, gUInt64, gDouble, gBool, gStr, gCurr, gDate };

// The getter's result as text, or the class of what it raised.
std::string Get(const Variant& V, TGetter G) {
  // Other exceptions are not caught and fail the test, so a getter that raises an unexpected class
  // cannot pass as a refusal.
  try {
    switch (G) {
      case gInt: return std::to_string(V.AsInteger());
      case gInt64: return std::to_string(V.AsInt64());
      case gUInt64: return std::to_string(V.AsUInt64());
      case gDouble: return std::to_string(V.AsDouble());
      case gBool: return V.AsBoolean() ? "true" : "false";
      // The quotes keep an empty string visible in the expected text.
      case gStr: return "'" + V.AsString() + "'";
      // Shows the stored integer in ten-thousandths, so 1.5 is 15000c. This checks the rounding
      // exactly, without passing through a formatted decimal.
      case gCurr: return std::to_string(V.AsCurrency().Scaled) + "c";
      case gDate: return DateTimeToStr(V.AsDateTime());
    }
  } catch (const EVariantOverflowError&) {
    return "!Overflow";
  } catch (const EVariantTypeCastError&) {
    return "!Cast";
  }
  // Reached only when G matches no case, since each case returns or raises.
  return "?";
}

}  // namespace

TEST(Variant, ConstructorsPickThePlatformTypeCodes) {
  struct TCase {
    Variant V;
    TVarType Type;
  };
  // Each row relies on implicit conversion to Variant. The literal "a" matters most: a pointer
  // converts to bool by a built-in rule, so without a constructor for character pointers it would
  // become varBoolean.
  const TCase Cases[] = {
      {Variant(), varEmpty},
      {Null(), varNull},
      {true, varBoolean},
      {Int8(-1), varShortInt},
      {UInt8(1), varByte},
      {Int16(1), varSmallint},
      {UInt16(1), varWord},
      {1, varInteger},
      {1u, varLongWord},
      {Int64(1), varInt64},
      {1LL, varInt64},
      {UInt64(1), varUInt64},
      {1.5f, varSingle},
      {1.5, varDouble},
      {Currency(1.5), varCurrency},
      {TDateTime(1.0), varDate},
      {TDate(1.0), varDate},
      {TTime(0.5), varDate},
      {"a", varUString},
      {std::string("a"), varUString},
      {std::string_view("a"), varUString},
      {AnsiString("a"), varString},
      {RawByteString("a"), varString},
      {WideString("a"), varOleStr},
      {IRef<IInterface>(), varUnknown},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(VarTypeAsText(C.Type));
    EXPECT_EQ(VarType(C.V), C.Type);
  }
  // Array elements of type varVariant are whole variants, so growth here increases their memory
  // use too.
  static_assert(sizeof(Variant) == 16);
  EXPECT_EQ(VarTypeAsText(varLongWord), "Cardinal");
  EXPECT_EQ(VarTypeAsText(varUString), "UnicodeString");
  // varArray is a flag combined with the element's code, so a plain comparison with varByte does
  // not match a byte array.
  EXPECT_EQ(VarTypeAsText(varArray | varByte), "Array Byte");
}

TEST(Variant, GettersFollowTheConversionRules) {
  struct TCase {
    Variant V;
    TGetter G;
    const char* Expected;
  };
  // Currency overflow comes from the scale: 922337203685478 times 10000 is 9223372036854780000,
  // just above the Int64 maximum 9223372036854775807. Rounding happens before the range check,
  // which is why -0.4 is accepted as an unsigned 0 while -1.0 overflows. In a negative date the
  // fraction still counts forward from midnight: -1.25 is one day before 1899-12-30, at 06:00.
  const TCase Cases[] = {
      // Empty is zero, "" and False; Null converts to nothing.
      {Variant(), gInt, "0"}, {Variant(), gStr, "''"}, {Variant(), gBool, "false"}, {Variant(), gDouble, "0.000000"},
      {Null(), gInt, "!Cast"}, {Null(), gDouble, "!Cast"}, {Null(), gStr, "!Cast"}, {Null(), gBool, "!Cast"},
      // Boolean is -1/0 as a number, True/False as text.
      {true, gInt, "-1"}, {true, gDouble, "-1.000000"}, {true, gStr, "'True'"}, {false, gStr, "'False'"},
      {true, gCurr, "-10000c"}, {true, gUInt64, "!Overflow"},
      // Integers.
      {Int8(-5), gStr, "'-5'"}, {UInt16(65535), gInt, "65535"}, {0, gBool, "false"}, {7, gBool, "true"},
      {Int64(1) << 40, gInt, "!Overflow"}, {Int64(-1), gUInt64, "!Overflow"},
      {std::numeric_limits<UInt64>::max(), gInt64, "!Overflow"},
      {std::numeric_limits<UInt64>::max(), gStr, "'18446744073709551615'"},
      {std::numeric_limits<UInt64>::max(), gUInt64, "18446744073709551615"},
      {Int64(922337203685478), gCurr, "!Overflow"},
      // Floats round half to even; out of range overflows.
      {2.5, gInt, "2"}, {3.5, gInt, "4"}, {-2.5, gInt, "-2"}, {1e10, gInt, "!Overflow"}, {1e30, gInt64, "!Overflow"},
      {-0.4, gUInt64, "0"}, {-1.0, gUInt64, "!Overflow"}, {1e19, gUInt64, "10000000000000000000"},
      {0.1, gStr, "'0.1'"}, {1e20, gStr, "'1E20'"}, {1e-5, gStr, "'0.00001'"}, {0.0001, gStr, "'0.0001'"},
      {123456789012345678.0, gStr, "'1.23456789012346E17'"}, {1.5f, gStr, "'1.5'"},
      {0.5, gBool, "true"}, {1e300, gCurr, "!Overflow"}, {1.23456, gCurr, "12346c"},
      // Currency.
      {Currency::FromScaled(25000), gInt, "2"}, {Currency::FromScaled(35000), gInt, "4"},
      {Currency::FromScaled(15000), gStr, "'1.5'"}, {Currency::FromScaled(-1), gStr, "'-0.0001'"},
      {Currency(100), gStr, "'100'"}, {Currency::FromScaled(15000), gDouble, "1.500000"},
      // Dates.
      {TDateTime(-1.25), gStr, "'1899-12-29 06:00:00'"}, {TDateTime(45356.0), gStr, "'2024-03-05'"},
      {TDateTime(1.5), gInt, "2"}, {TDateTime(1.5), gDouble, "1.500000"},
      // Text reads with "." and accepts true/false.
      {"42", gInt, "42"}, {" 42 ", gInt64, "42"}, {"1.5", gDouble, "1.500000"}, {"2.5", gInt, "2"},
      {"1e3", gInt, "1000"}, {"1,5", gDouble, "!Cast"}, {"abc", gInt, "!Cast"}, {"", gInt, "!Cast"},
      {"99999999999", gInt, "!Overflow"}, {"-1", gUInt64, "!Overflow"}, {"18446744073709551615", gUInt64, "18446744073709551615"},
      {"TRUE", gBool, "true"}, {"false", gBool, "false"}, {"0", gBool, "false"}, {"2", gBool, "true"},
      {"yes", gBool, "!Cast"}, {"1.5", gCurr, "15000c"},
      {"2024-03-05 12:00", gDate, "2024-03-05 12:00:00"}, {"soon", gDate, "!Cast"},
      {WideString("7"), gInt, "7"}, {AnsiString("x"), gStr, "'x'"},
      // Interfaces and arrays convert to nothing.
      {IRef<IInterface>(), gInt, "!Cast"}, {IRef<IInterface>(), gStr, "!Cast"},
      {VarArrayOf({1}), gInt, "!Cast"}, {VarArrayOf({1}), gStr, "!Cast"},
  };
  for (const auto& C : Cases) {
    // Arrays and interfaces have no text form, so an empty variant stands in for them; otherwise
    // building the trace would itself raise.
    SCOPED_TRACE(VarTypeAsText(VarType(C.V)) + " " + VarToStrDef(VarIsArray(C.V) || VarType(C.V) == varUnknown ? Variant() : C.V, "") +
                 " getter " + std::to_string(C.G));
    EXPECT_EQ(Get(C.V, C.G), C.Expected);
  }
}

TEST(Variant, ErrorTextsNameBothTypes) {
  try {
    (void)Null().AsInteger();
    ADD_FAILURE() << "accepted";
  } catch (const EVariantTypeCastError& E) {
    EXPECT_EQ(E.Message(), "Could not convert variant of type (Null) into type (Integer)");
  }
  try {
    (void)VarAsType(Variant(300), varByte);
    ADD_FAILURE() << "accepted";
  } catch (const EVariantOverflowError& E) {
    EXPECT_EQ(E.Message(), "Overflow while converting variant of type (Integer) into type (Byte)");
  }
  try {
    (void)Variant("x").AsDouble();
    ADD_FAILURE() << "accepted";
  } catch (const EVariantTypeCastError& E) {
    EXPECT_EQ(E.Message(), "Could not convert variant of type (UnicodeString) into type (Double)");
  }
}

TEST(Variant, VarAsTypeAndExplicitConversions) {
  struct TCase {
    Variant V;
    TVarType To;
    const char* Text;  // VarToStr of the result; nullptr: raises EVariantError
  };
  // Numeric rows sit next to a limit: 128 is one above the ShortInt maximum and 65536 one above
  // that of Word. Converting to varNull or varEmpty is accepted and discards the value, so 5
  // becomes blank. The date rows agree because day 45293 is 2024-01-02. An array converts neither
  // to a scalar nor from one.
  const TCase Cases[] = {
      {"12", varSmallint, "12"}, {"12", varByte, "12"}, {-1, varByte, nullptr}, {128, varShortInt, nullptr},
      {65536, varWord, nullptr}, {-1, varLongWord, nullptr}, {1e40, varSingle, nullptr},
      {3, varOleStr, "3"}, {3, varString, "3"}, {true, varUString, "True"}, {"True", varBoolean, "True"},
      {2.25, varCurrency, "2.25"}, {"2024-01-02", varDate, "2024-01-02"}, {45293, varDate, "2024-01-02"},
      {Variant(), varInteger, "0"}, {Variant(), varOleStr, ""}, {Null(), varInteger, nullptr},
      {Null(), varOleStr, nullptr}, {5, varNull, ""}, {5, varEmpty, ""}, {5, varDispatch, nullptr},
      {5, varArray | varInteger, nullptr}, {VarArrayOf({1}), varInteger, nullptr},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(VarTypeAsText(VarType(C.V)) + " -> " + VarTypeAsText(C.To));
    try {
      const Variant R = VarAsType(C.V, C.To);
      // Reaching this line means nothing was raised, which is an error for rows whose Text is
      // nullptr. The catch block below checks the opposite case.
      ASSERT_NE(C.Text, nullptr) << "accepted";
      EXPECT_EQ(VarType(R), C.To);
      EXPECT_EQ(VarToStr(R), C.Text);
    } catch (const EVariantError&) {
      EXPECT_EQ(C.Text, nullptr) << "raised";
    }
  }
  EXPECT_EQ(static_cast<UInt8>(Variant(255)), 255);
  // 256 and -32769 each lie one step outside their type, so a cast that dropped the high bits
  // would return 0 or 32767 instead of raising.
  EXPECT_THROW((void)static_cast<UInt8>(Variant(256)), EVariantOverflowError);
  EXPECT_THROW((void)static_cast<Int16>(Variant(-32769)), EVariantOverflowError);
  EXPECT_EQ(static_cast<long long>(Variant("-9")), -9);
  EXPECT_EQ(static_cast<std::string>(Variant(1.5)), "1.5");
  EXPECT_FLOAT_EQ(static_cast<float>(Variant("0.25")), 0.25f);
  EXPECT_TRUE(static_cast<bool>(Variant("true")));
  EXPECT_EQ(static_cast<TDateTime>(Variant(2.0)).Value, 2.0);
}

TEST(Variant, NullEmptyAndTextRules) {
  // VarToStr is more lenient than AsString, which raises a cast error on Null.
  EXPECT_EQ(VarToStr(Null()), "");
  EXPECT_EQ(VarToStr(Variant()), "");
  // The default replaces Null; a variant holding 0 keeps its own text.
  EXPECT_EQ(VarToStrDef(Null(), "d"), "d");
  EXPECT_EQ(VarToStrDef(Variant(0), "d"), "0");
  EXPECT_TRUE(VarIsEmpty(Unassigned()));
  EXPECT_TRUE(VarIsNull(Null()));
  // A null interface reference counts as clear, as it refers to nothing, but Null does not.
  EXPECT_TRUE(VarIsClear(IRef<IInterface>()));
  EXPECT_FALSE(VarIsClear(Null()));
  // Boolean is numeric and Currency counts as a float, while a date does not, although it is
  // stored as a floating-point number of days.
  EXPECT_TRUE(VarIsNumeric(true));
  EXPECT_TRUE(VarIsOrdinal(UInt64(1)));
  EXPECT_TRUE(VarIsFloat(Currency(1)));
  EXPECT_FALSE(VarIsFloat(TDateTime(1.0)));
  EXPECT_FALSE(VarIsNumeric("1"));
  EXPECT_TRUE(VarIsStr(WideString("")));
  EXPECT_TRUE(VarIsType(1, {varSmallint, varInteger}));
}

TEST(Variant, CopiesAreDeepAndInterfacesCounted) {
  Variant A = VarArrayOf({"x", VarArrayOf({1, 2})});
  Variant B = A;
  // Changes the first element of B. If the arrays shared storage, A would show y as well.
  VarArrayPut(B, "y", {0});
  EXPECT_EQ(VarToStr(VarArrayGet(A, {0})), "x");
  EXPECT_EQ(VarToStr(VarArrayGet(B, {0})), "y");
  Variant S = "abc";
  Variant T = S;
  T = T + "d";
  // Appending to T must leave S alone, although T was copied from it.
  EXPECT_EQ(VarToStr(S), "abc");
  S = std::move(T);
  EXPECT_EQ(VarToStr(S), "abcd");
  EXPECT_TRUE(VarIsEmpty(T));  // NOLINT: moved-from is Empty

  IRef<TCounted> Obj(new TCounted);
  {
    Variant I = IRef<IInterface>(Obj.get());
    Variant J = I;
    EXPECT_EQ(Obj->GetRefCount(), 3);
    EXPECT_EQ(J.AsInterface().get(), static_cast<IInterface*>(Obj.get()));
    EXPECT_TRUE(I == J);
    const Variant K = Obj;  // any interface reference gives varUnknown
    EXPECT_EQ(VarType(K), varUnknown);
    EXPECT_TRUE(K == I);
    J = 5;
    EXPECT_EQ(Obj->GetRefCount(), 3);
  }
  {
    Variant I = IRef<IInterface>(Obj.get());
    Variant J = I;
    J = 5;
    EXPECT_EQ(Obj->GetRefCount(), 2);
  }
  // Both scopes have ended, so the variants must have given back every reference they took; Obj
  // alone remains.
  EXPECT_EQ(Obj->GetRefCount(), 1);
  // An empty variant gives a null interface, while an integer raises.
  EXPECT_EQ(Variant().AsInterface(), nullptr);
  EXPECT_THROW((void)Variant(1).AsInterface(), EVariantTypeCastError);
}

TEST(VariantArray, BoundsAndTwoDimensions) {
  // Bounds come in pairs of low and high, both included: -2..1 by 10..12 makes 4 times 3, or 12
  // elements. Unlike indexes, dimensions are counted from 1.
  Variant A = VarArrayCreate({-2, 1, 10, 12}, varInteger);
  EXPECT_EQ(VarType(A), varArray | varInteger);
  EXPECT_EQ(VarArrayDimCount(A), 2);
  EXPECT_EQ(VarArrayLowBound(A, 1), -2);
  EXPECT_EQ(VarArrayHighBound(A, 1), 1);
  EXPECT_EQ(VarArrayLowBound(A, 2), 10);
  EXPECT_EQ(VarArrayHighBound(A, 2), 12);
  EXPECT_EQ(VarType(VarArrayGet(A, {1, 12})), varInteger);
  EXPECT_EQ(VarArrayGet(A, {1, 12}).AsInteger(), 0);
  // I * 100 + J differs for each element, so mixed-up indexes or a wrong stride show: (-2, 12)
  // gives -188 and (1, 10) gives 110.
  for (int I = -2; I <= 1; ++I)
    for (int J = 10; J <= 12; ++J) VarArrayPut(A, I * 100 + J, {I, J});
  VarArrayPut(A, "7", {0, 11});  // stored as the element type
  EXPECT_EQ(VarType(VarArrayGet(A, {0, 11})), varInteger);
  EXPECT_EQ(VarArrayGet(A, {0, 11}).AsInteger(), 7);
  EXPECT_EQ(VarArrayGet(A, {-2, 12}).AsInteger(), -188);
  EXPECT_EQ(VarArrayGet(A, {1, 10}).AsInteger(), 110);
  // The text cannot become an Integer, so the write is refused instead of changing the element
  // type.
  EXPECT_THROW(VarArrayPut(A, "x", {0, 11}), EVariantTypeCastError);

  // Growing the last dimension keeps every element.
  VarArrayRedim(A, 13);
  EXPECT_EQ(VarArrayHighBound(A, 2), 13);
  // The old elements must keep their indexes as well as their values, wherever they lie in memory
  // after the resize.
  EXPECT_EQ(VarArrayGet(A, {-2, 12}).AsInteger(), -188);
  EXPECT_EQ(VarArrayGet(A, {1, 13}).AsInteger(), 0);
  // Shrinks the last dimension to 10..10, leaving one element for each first index; index 11 is
  // then out of range.
  VarArrayRedim(A, 10);
  EXPECT_EQ(VarArrayGet(A, {1, 10}).AsInteger(), 110);
  EXPECT_THROW((void)VarArrayGet(A, {1, 11}), EVariantBadIndexError);

  struct TBad {
    std::function<void()> Call;
    const char* Message;
  };
  // The lambdas see A as resized above, with bounds -2..1 and 10..10. A high bound one below the
  // low one gives an empty array, so {0, -2} is the first invalid case. The last row asks for
  // 65536 times 65536 elements, which at 16 bytes each would be 64 GiB, and must be refused with a
  // variant error.
  const TBad Bad[] = {
      {[&] { (void)VarArrayGet(A, {2, 10}); }, "Variant or safe array index out of bounds"},
      {[&] { (void)VarArrayGet(A, {-3, 10}); }, "Variant or safe array index out of bounds"},
      {[&] { (void)VarArrayGet(A, {0}); }, "Invalid argument"},
      {[&] { (void)VarArrayLowBound(A, 3); }, "Variant or safe array index out of bounds"},
      {[&] { (void)VarArrayHighBound(A, 0); }, "Variant or safe array index out of bounds"},
      {[] { (void)VarArrayLowBound(Variant(1), 1); }, "Variant is not an array"},
      {[] { (void)VarArrayCreate({0, 1, 2}, varInteger); }, "Invalid argument"},
      {[] { (void)VarArrayCreate({0, -2}, varInteger); }, "Error creating variant or safe array"},
      {[] { (void)VarArrayCreate({0, 1}, varNull); }, "Error creating variant or safe array"},
      {[] { (void)VarArrayCreate({0, 65535, 0, 65535}, varVariant); }, "Error creating variant or safe array"},
  };
  for (const auto& B : Bad) {
    SCOPED_TRACE(B.Message);
    try {
      B.Call();
      ADD_FAILURE() << "accepted";
    } catch (const EVariantError& E) {
      EXPECT_EQ(E.Message(), B.Message);
    }
  }
  EXPECT_EQ(VarArrayDimCount(Variant(1)), 0);
  // Low 0 and high -1 describe an array without elements, so a loop from low to high bound runs
  // zero times.
  const Variant Empty = VarArrayCreate({0, -1}, varVariant);
  EXPECT_EQ(VarArrayHighBound(Empty, 1), -1);
}

TEST(VariantArray, VariantElementsAndStrings) {
  Variant A = VarArrayOf({1, "two", 3.5, Null()});
  // VarArrayOf makes an array of variants, which lets every element keep its own type code, Null
  // included.
  EXPECT_EQ(VarType(A), varArray | varVariant);
  EXPECT_EQ(VarArrayHighBound(A, 1), 3);
  EXPECT_EQ(VarType(VarArrayGet(A, {1})), varUString);
  EXPECT_TRUE(VarIsNull(VarArrayGet(A, {3})));
  Variant S = VarArrayCreate({1, 2}, varOleStr);
  EXPECT_EQ(VarType(VarArrayGet(S, {1})), varOleStr);
  // The integer is converted on the way in, because the element type is fixed when the array is
  // created.
  VarArrayPut(S, 5, {2});
  EXPECT_EQ(VarType(VarArrayGet(S, {2})), varOleStr);
  EXPECT_EQ(VarToStr(VarArrayGet(S, {2})), "5");
  EXPECT_EQ(VarArrayElementType(S), varOleStr);
}

TEST(VariantArray, BytesAreContiguous) {
  const TBytes In = {1, 171, 255};
  Variant B = BytesToVariant(In);
  EXPECT_EQ(VarType(B), varArray | varByte);
  EXPECT_EQ(VarArrayHighBound(B, 1), 2);
  EXPECT_EQ(VarArrayGet(B, {1}).AsInteger(), 171);
  Byte* P = VarArrayData(B);
  ASSERT_NE(P, nullptr);
  // P points into the array's own storage, so this write and the VarArrayPut below both appear in
  // the result: 9, 171, 7.
  P[0] = 9;
  VarArrayPut(B, 7, {2});
  EXPECT_EQ(VariantToBytes(B), (TBytes{9, 171, 7}));
  EXPECT_THROW(VarArrayPut(B, 256, {0}), EVariantOverflowError);
  // An empty array has no data address, so a null pointer here does not mean an error.
  EXPECT_EQ(VarArrayData(BytesToVariant({})), nullptr);
  EXPECT_TRUE(VariantToBytes(Null()).empty());
  EXPECT_THROW((void)VariantToBytes(VarArrayOf({1})), EVariantTypeCastError);
  // A variant array has no contiguous bytes to point at. VarArrayData calls that an invalid
  // argument, while VariantToBytes reports a cast error.
  EXPECT_THROW((void)VarArrayData(VarArrayOf({1})), EVariantInvalidArgError);
  Variant C = VarArrayCreate({5, 6}, varByte);
  VarArrayRedim(C, 8);
  // Bounds 5..8 hold four bytes; the low bound does not affect the length.
  EXPECT_EQ(VariantToBytes(C).size(), 4u);
}

TEST(Variant, ComparesByValue) {
  IRef<TCounted> Obj(new TCounted);
  const Variant I = IRef<IInterface>(Obj.get());
  struct TCase {
    Variant A, B;
    TVariantRelationship R;
  };
  // The maximum UInt64 and -1 share the same 64 bits, so comparing raw bits would call them equal.
  // "10" against 9 is compared as numbers; as text it would be less. False is less than True,
  // although True converts to -1. Empty equals 0 and the empty string, but Null equals just
  // another Null, and against anything else the answer is unequal, not an order.
  const TCase Cases[] = {
      {1, 1.0, vrEqual}, {1, 2, vrLessThan}, {Int64(1) << 40, 1, vrGreaterThan},
      {std::numeric_limits<UInt64>::max(), Int64(-1), vrGreaterThan}, {UInt8(3), Currency(3), vrEqual},
      {"a", "b", vrLessThan}, {"b", "a", vrGreaterThan}, {"a", AnsiString("a"), vrEqual},
      {"10", 9, vrGreaterThan}, {" 2 ", 2.0, vrEqual}, {true, "True", vrEqual}, {false, true, vrLessThan},
      {Variant(), 0, vrEqual}, {Variant(), "", vrEqual}, {Variant(), Variant(), vrEqual}, {Variant(), 1, vrLessThan},
      {Null(), Null(), vrEqual}, {Null(), 0, vrNotEqual}, {Variant(), Null(), vrNotEqual},
      {I, I, vrEqual}, {I, IRef<IInterface>(), vrNotEqual}, {I, 1, vrNotEqual},
      {TDateTime(2.0), 2, vrEqual}, {Currency::FromScaled(1), Currency::FromScaled(2), vrLessThan},
  };
  int Row = 0;
  for (const auto& C : Cases) {
    // The row number identifies a failing pair, since interfaces have no text to print.
    SCOPED_TRACE("row " + std::to_string(Row++));
    EXPECT_EQ(VarCompareValue(C.A, C.B), C.R);
    EXPECT_EQ(VarSameValue(C.A, C.B), C.R == vrEqual);
  }
  EXPECT_THROW((void)VarCompareValue("x", 1), EVariantTypeCastError);
  EXPECT_THROW((void)VarCompareValue(VarArrayOf({1}), 1), EVariantError);
  // VarSameValue answers false for a pair on which VarCompareValue raises.
  EXPECT_FALSE(VarSameValue("x", 1));
  EXPECT_TRUE(Variant(1) < Variant(2));
}

TEST(Variant, Arithmetic) {
  struct TCase {
    Variant R;
    TVarType Type;
    const char* Text;
  };
  // Results widen instead of overflowing: the largest Integer plus 1 becomes Int64, and the
  // largest Int64 plus 1 becomes Double. True counts as -1, so 7 - True is 8. Two strings are
  // joined by +, but a string and a number are added, giving 5 for "2" + 3. Currency stays
  // Currency with an integer and turns into Double with a float. A date plus a number is a date,
  // but the difference of two dates is a number of days. Null makes the whole result Null.
  const TCase Cases[] = {
      {Variant(2) + Variant(3), varInteger, "5"},
      {Variant(std::numeric_limits<Integer>::max()) + Variant(1), varInt64, "2147483648"},
      {Variant(Int64(1)) * Variant(3), varInt64, "3"},
      {Variant(std::numeric_limits<Int64>::max()) + Variant(1), varDouble, "9.22337203685478E18"},
      {Variant(7) - Variant(true), varInteger, "8"},
      {Variant(1) + Variant(0.5), varDouble, "1.5"},
      {Variant(1) / Variant(4), varDouble, "0.25"},
      {Variant(Currency(1.5)) * Variant(2), varCurrency, "3"},
      {Variant(Currency(1.5)) + Variant(0.25), varDouble, "1.75"},
      {Variant(Currency::FromScaled(std::numeric_limits<Int64>::max())) + Variant(Currency(1)), varDouble,
       "922337203685479"},
      {Variant(TDateTime(EncodeDate(2024, 1, 31))) + Variant(1), varDate, "2024-02-01"},
      {Variant(TDateTime(2.5)) - Variant(TDateTime(1.0)), varDouble, "1.5"},
      {Variant("ab") + Variant("cd"), varUString, "abcd"},
      {Variant(AnsiString("a")) + Variant(AnsiString("b")), varString, "ab"},
      {Variant("ab") + Variant(), varUString, "ab"},
      {Variant("2") + Variant(3), varDouble, "5"},
      {Variant("2") * Variant("3"), varDouble, "6"},
      {Variant() + Variant(4), varInteger, "4"},
      {Null() + Variant(1), varNull, ""},
      {Variant("a") + Null(), varNull, ""},
  };
  int Row = 0;
  for (const auto& C : Cases) {
    SCOPED_TRACE("row " + std::to_string(Row++));
    // Comparing the names and not the codes makes a failure readable.
    EXPECT_EQ(VarTypeAsText(VarType(C.R)), VarTypeAsText(C.Type));
    EXPECT_EQ(VarToStr(C.R), C.Text);
  }
  // Raises instead of giving infinity, although the quotient is computed as a Double.
  EXPECT_THROW((void)(Variant(1) / Variant(0)), EZeroDivide);
  EXPECT_THROW((void)(Variant("x") + Variant(1)), EVariantTypeCastError);
  EXPECT_THROW((void)(VarArrayOf({1}) + Variant(1)), EVariantError);
}
