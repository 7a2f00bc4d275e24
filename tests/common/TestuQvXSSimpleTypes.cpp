/*
 * Checks the nullable records for XML schema simple values and the base class for custom simple
 * types. The record tests go from value to text and back, and treat "no value" as a state apart
 * from empty text, false or zero. Zone dependent expectations run only where the local offset is
 * the one they were written for. The last test registers a value type for a small class defined
 * here and then looks it up.
 */
#include "Components/common/uQvXSSimpleTypes.h"

#include "Components/common/uQvDateUtils.h"
#include "Platform/rtl/DateUtils.h"
#include "Platform/rtl/TypInfo.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace qv;

namespace {

TEST(TXsRecords, NullAndValue) {
  TXsString S;
  EXPECT_TRUE(S.IsNull());
  EXPECT_TRUE(VarIsNull(S.ToVariant()));
  S = "";
  EXPECT_FALSE(S.IsNull());  // an empty string is a value
  EXPECT_EQ(VarToStr(S.ToVariant()), "");
  S.Clear();
  EXPECT_TRUE(S.IsNull());
  EXPECT_EQ(TXsString("a & b").ToString(), "a & b");

  TXsBoolean B;
  EXPECT_TRUE(B.IsNull());
  EXPECT_EQ(B.ToString(), "");
  B = false;
  EXPECT_FALSE(B.IsNull());
  // False is a value with a text of its own, while a null boolean gives empty text.
  EXPECT_EQ(B.ToString(), "false");
  EXPECT_EQ(B.ToVariant().VType(), varBoolean);

  TXsDateTime D;
  EXPECT_TRUE(D.IsNull());
  EXPECT_EQ(D.ToString(), "");
  D = TDateTime(EncodeDateTime(2024, 3, 2, 9, 5, 3, 7));
  EXPECT_EQ(D.ToVariant().VType(), varDate);
}

TEST(TXsRecords, RegisteredByName) {
  EXPECT_EQ(TypeInfo<TXsBoolean>()->Name(), "TXsBoolean");
  EXPECT_EQ(TypeInfo<TXsDateTime>()->Kind, tkRecord);
  EXPECT_EQ(ClassOf<TQvCustomSimpleType>()->ClassParent(), ClassOf<TQvObject>());
}

TEST(TXsBoolean, LexicalForms) {
  struct TCase { const char* Text; bool Null; bool Value; };
  const TCase Cases[] = {
      {"true", false, true}, {"1", false, true}, {" false ", false, false}, {"0", false, false}, {"", true, false},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Text);
    // Starting from true shows that empty text resets the value as well as the null state.
    TXsBoolean B(true);
    B.FromString(C.Text);
    EXPECT_EQ(B.IsNull(), C.Null);
    EXPECT_EQ(B.GetValue(), C.Value);
  }
  // The forms are case-sensitive and limited to true, false, 1 and 0.
  for (const char* Bad : {"TRUE", "yes", "2"}) {
    TXsBoolean B;
    EXPECT_THROW(B.FromString(Bad), EConvertError) << Bad;
  }
}

TEST(TXsDateTimeRecords, WriteAndReadLexicalForms) {
  const TDateTime V = EncodeDateTime(2024, 3, 2, 9, 5, 3, 7);
  EXPECT_EQ(TXsDateTime(V).ToString(), "2024-03-02T09:05:03.007");
  // A TDateTime counts days: floor(V) is the date and the remaining fraction is the time of day.
  EXPECT_EQ(TXsDate(TDate(std::floor(V))).ToString(), "2024-03-02");
  EXPECT_EQ(TXsTime(TTime(V - std::floor(V))).ToString(), "09:05:03.007");
  // Years are padded to four digits, so year 5 becomes "0005".
  EXPECT_EQ(TXsDate(TDate(EncodeDate(5, 1, 2))).ToString(), "0005-01-02");

  // Tests run with TZ=Europe/Berlin: one hour ahead of UTC in March.
  const bool Berlin = QvCalcTimeZoneOffset(V) == 60;
  // These literals hold only at an offset of 60 minutes; under another time zone the block is
  // skipped.
  if (Berlin) {
    EXPECT_EQ(TXsDateTime(V).ToString(true), "2024-03-02T09:05:03.007+01:00");
    EXPECT_EQ(TXsDate(TDate(std::floor(V))).ToString(true), "2024-03-02+01:00");
  }

  TXsDateTime D;
  D.FromString("2024-03-02T09:05:03.007");
  EXPECT_NEAR(D.GetValue(), V, 1e-9);
  // "2024-03-02T09:05:03.007" has 23 characters, so substr(23) leaves just the zone suffix, such
  // as "+01:00". That keeps this check valid in other zones.
  D.FromString("2024-03-02T09:05:03.007" + TXsDateTime(V).ToString(true).substr(23));
  EXPECT_NEAR(D.GetValue(), V, 1e-9);  // own zone offset reads back to the same local time
  if (Berlin) {
    D.FromString("2024-03-02T08:05:03.007Z");
    EXPECT_NEAR(D.GetValue(), V, 1e-9);
    TXsTime T;
    T.FromString("23:30:00Z");  // 00:30 local, next day: only the time of day remains
    EXPECT_NEAR(T.GetValue(), EncodeTime(0, 30, 0, 0), 1e-9);
  }
  D.FromString("");
  EXPECT_TRUE(D.IsNull());

  TXsDate Dt;
  Dt.FromString("2024-02-29");
  EXPECT_EQ(Dt.ToString(), "2024-02-29");
  // Besides impossible days and months, a text of the wrong kind is refused: a time is no date,
  // and below a date is no time.
  for (const char* Bad : {"2023-02-29", "2024-13-01", "not a date", "10:00:00"}) {
    TXsDate X;
    EXPECT_THROW(X.FromString(Bad), EConvertError) << Bad;
  }
  TXsTime Tm;
  EXPECT_THROW(Tm.FromString("25:00:00"), EConvertError);
  EXPECT_THROW(Tm.FromString("2024-01-01"), EConvertError);
}

// A custom simple type holding an integer.
class TIntSimple : public TQvCustomSimpleType {
public:
  Variant GetAsVariant() const override { return FHas ? Variant(FValue) : Variant(); }
  void SetValue(const TValue& AValue) override {
    // An empty TValue clears the object. FValue then returns to 0, so no old number stays behind
    // the flag.
    FHas = !AValue.IsEmpty();
    FValue = FHas ? AValue.AsInteger() : 0;
  }
  PTypeInfo GetValueType() const override { return TypeInfo<Integer>(); }
  int FValue = 0;
  bool FHas = false;
};
class TDerivedIntSimple : public TIntSimple {};

TEST(TQvCustomSimpleType, ValueTypeByClass) {
  // Registration has to come before the lookup; a class without an entry yields nullptr, as
  // TQvObject shows.
  TQvCustomSimpleType::RegisterValueType(ClassOf<TIntSimple>(), TypeInfo<Integer>());
  EXPECT_EQ(TQvCustomSimpleType::ValueTypeOf(ClassOf<TIntSimple>()), TypeInfo<Integer>());
  EXPECT_EQ(TQvCustomSimpleType::ValueTypeOf(ClassOf<TQvObject>()), nullptr);
  IRef<TIntSimple> S(new TIntSimple);
  // FHas starts false, so a new object reports Empty rather than 0.
  EXPECT_TRUE(VarIsEmpty(S->GetAsVariant()));
  S->SetValue(TValue::From<Integer>(5));
  EXPECT_EQ(S->GetAsVariant().AsInteger(), 5);
}

}  // namespace
