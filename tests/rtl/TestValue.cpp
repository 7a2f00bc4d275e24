/*
 * Checks TValue, a container that holds a value of some type together with that type's descriptor.
 * Values enter through From, Make, FromOrdinal, FromArray or FromVariant and leave through AsType,
 * ToType, ToString or AsVariant. AsType applies a narrow set of implicit conversions and raises
 * EInvalidCast otherwise, while ToType also parses text and reports failure through its result.
 * Much of the code concerns storage: small trivial values take a shorter path than those needing
 * their own copy and destroy operations, and both paths must behave alike, even when the source
 * lies inside the value being replaced.
 */
#include "Platform/rtl/Value.h"

#include "Platform/rtl/Variants.h"
#include "tests/rtl/RttiFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace demo;

namespace {

TEST(TValue, EmptyTypedNilAndKinds) {
  // A default value has neither a type nor content, which differs from the typed nil further down.
  TValue E;
  EXPECT_TRUE(E.IsEmpty());
  EXPECT_EQ(E.TypeInfo(), nullptr);
  EXPECT_EQ(E.Kind(), tkUnknown);
  EXPECT_EQ(E.ToString(), "(empty)");
  EXPECT_EQ(E.AsObject(), nullptr);
  EXPECT_EQ(E.AsType<int>(), 0);  // empty converts to the default value

  TValue Nil = TValue::From<TPerson*>(nullptr);
  // A nil reference counts as empty but keeps its type, so IsEmpty alone does not tell whether
  // TypeInfo may be dereferenced.
  EXPECT_TRUE(Nil.IsEmpty());
  EXPECT_TRUE(Nil.IsObject());
  EXPECT_EQ(Nil.TypeInfo(), TypeInfo<TPerson>());
  EXPECT_EQ(Nil.AsObject(), nullptr);
  EXPECT_EQ(Nil.ToString(), "(empty)");

  TValue Zero = TValue::From<int>(0);
  // Zero is a real value; emptiness does not depend on the stored bytes being zero.
  EXPECT_FALSE(Zero.IsEmpty());
  EXPECT_EQ(Zero.Kind(), tkInteger);
  EXPECT_TRUE(Zero.IsOrdinal());
}

TEST(TValue, ToStringUsesThePlatformForms) {
  TPoint P{1, 2};
  // Scalars and sets print their content, whereas records and arrays print just a placeholder. A
  // nested TValue prints as what it holds, so the wrapped 7 gives 7 and not (record), although
  // TValue itself has the kind tkRecord.
  const std::pair<TValue, const char*> Cases[] = {
      {TValue::From<int>(-42), "-42"},
      {TValue::From<UInt64>(18446744073709551615ull), "18446744073709551615"},
      {TValue::From<double>(0.1), "0.1"},
      {TValue::From<Single>(2.5f), "2.5"},
      {TValue::From<Currency>(Currency(1.25)), "1.25"},
      {TValue::From<bool>(true), "True"},
      {TValue::From<WordBool>(false), "False"},
      {TValue::From<TColor>(clGreen), "clGreen"},
      {TValue::From<TColors>(TColors{clRed, clBlue}), "[clRed,clBlue]"},
      {TValue::From<TColors>(TColors{}), "[]"},
      {TValue::From<std::string>("text"), "text"},
      {TValue::From<Char>(U'\u00e9'), "\xc3\xa9"},
      {TValue::From<AnsiChar>('A'), "A"},
      {TValue::From<TPoint>(P), "(record)"},
      {TValue::From<TValue>(TValue::From<int>(7)), "7"},
      {TValue::From<std::vector<int>>({1, 2}), "(dynamic array)"},
      {TValue::From<std::array<int, 3>>({}), "(array)"},
  };
  for (const auto& [V, Text] : Cases) {
    SCOPED_TRACE(Text);
    EXPECT_EQ(V.ToString(), Text);
  }
  TPerson Obj;
  std::string S = TValue::From<TPerson*>(&Obj).ToString();
  // The address differs from run to run, so the test pins only the text before it and the closing
  // bracket.
  EXPECT_EQ(S.rfind("(TPerson @ 0x", 0), 0u) << S;
  EXPECT_EQ(S.back(), ')');
}

TEST(TValue, AsTypeWidensAndRefusesTheRest) {
  // 300 is chosen because it fits every wider target below but not a Byte, whose maximum is 255.
  TValue I = TValue::From<Integer>(300);
  EXPECT_EQ(I.AsType<Int64>(), 300);
  EXPECT_DOUBLE_EQ(I.AsType<double>(), 300.0);
  EXPECT_DOUBLE_EQ(I.AsExtended(), 300.0);
  EXPECT_EQ(I.AsType<Currency>(), Currency(300));
  EXPECT_EQ(I.AsOrdinal(), 300);
  // Narrowing depends on the value, not on the type: 5 fits an Integer although Int64 is wider.
  EXPECT_EQ(TValue::From<Int64>(5).AsType<Integer>(), 5);
  EXPECT_DOUBLE_EQ(TValue::From<TDateTime>(TDateTime(1.5)).AsType<double>(), 1.5);
  EXPECT_EQ(TValue::From<Char>(U'x').AsType<std::string>(), "x");
  EXPECT_EQ(TValue::From<std::string>("abc").AsType<AnsiString>(), "abc");
  EXPECT_EQ(TValue::From<bool>(true).AsType<WordBool>(), true);
  // The vector is converted element by element into a new one, since int and Int64 elements differ
  // in size.
  EXPECT_EQ(TValue::From<std::vector<int>>({1, 2}).AsType<std::vector<Int64>>(), (std::vector<Int64>{1, 2}));

  Byte B = 0;
  // TryAsType reports a value out of range by returning false, where AsType would raise.
  EXPECT_FALSE(I.TryAsType(B)) << "300 does not fit a Byte";
  // Text, enumerations and floats do not turn into integers implicitly, even where the value would
  // fit, as 1.0 would. Text needs ToType for that.
  EXPECT_FALSE(TValue::From<std::string>("1").IsType<int>());
  EXPECT_FALSE(TValue::From<TColor>(clBlue).IsType<int>());
  EXPECT_FALSE(TValue::From<double>(1.0).IsType<int>());
  EXPECT_TRUE(I.IsType<Int64>());
  // The try block is written out to check the message as well; ADD_FAILURE catches the case where
  // nothing is raised.
  try {
    (void)TValue::From<std::string>("x").AsType<int>();
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidCast& E) {
    EXPECT_EQ(E.Message(), "Invalid class typecast");
  }
  // The named getters are as strict as AsType: an integer is not taken as text, Boolean or object.
  EXPECT_THROW((void)TValue::From<std::string>("x").AsInteger(), EInvalidCast);
  EXPECT_THROW((void)TValue::From<int>(1).AsString(), EInvalidCast);
  EXPECT_THROW((void)TValue::From<int>(1).AsBoolean(), EInvalidCast);
  EXPECT_THROW((void)TValue::From<int>(1).AsObject(), EInvalidCast);
}

TEST(TValue, ObjectsAndInterfaces) {
  TStudent S;
  // The value stores the pointer and does not own the object; S is a local and is destroyed at the
  // end of the test.
  TValue V = TValue::From<TStudent*>(&S);
  EXPECT_TRUE(V.IsObject());
  EXPECT_EQ(V.AsObject(), &S);
  EXPECT_EQ(V.AsType<TPerson*>(), &S);
  EXPECT_EQ(V.AsType<TObject*>(), &S);
  TValue Base = TValue::From<TPerson*>(&S);
  // The downcast looks at the class of the object itself, not at the declared type TPerson. The
  // plain TPerson below is refused for the same reason.
  EXPECT_EQ(Base.AsType<TStudent*>(), &S) << "the object is a student";
  TPerson P;
  EXPECT_FALSE(TValue::From<TPerson*>(&P).IsType<TStudent*>());
  // FromObject takes the type from the object, whereas From takes it from its template argument.
  EXPECT_EQ(TValue::FromObject(&S).TypeInfo(), TypeInfo<TStudent>()) << "own class by default";

  IRef<IGreeter> G(new TGreeter);
  TValue GV = TValue::From(G);
  EXPECT_EQ(GV.Kind(), tkInterface);
  EXPECT_EQ(GV.AsType<IRef<IGreeter>>()->Hello(), "hello");
  // The two interfaces may lie at different addresses within one object, so the expected pointer
  // comes from dynamic_cast and not from G.get() directly.
  EXPECT_EQ(GV.AsType<IRef<IPoliteGreeter>>().get(), dynamic_cast<IPoliteGreeter*>(G.get()));
  EXPECT_TRUE(GV.AsInterface());
  TGreeter* Obj = new TGreeter;
  // Holds a counted reference for the rest of the test. Without it, the temporary interface
  // reference made from the raw pointer below could be the last one and free the object on
  // release.
  IRef<IInterface> Keep(static_cast<IInterface*>(Obj));
  EXPECT_TRUE(TValue::From<TGreeter*>(Obj).AsType<IRef<IGreeter>>()) << "class to interface it implements";
  EXPECT_FALSE(TValue::From<TPerson*>(&P).IsType<IRef<IGreeter>>());
}

TEST(TValue, NestedValuesMakeAndRawData) {
  TValue Inner = TValue::From<std::string>("in");
  TValue Outer = TValue::From<TValue>(Inner);
  EXPECT_EQ(Outer.TypeInfo(), TypeInfo<TValue>());
  // Asking for TValue returns the inner value; asking for another type, as below, looks through
  // the wrapper.
  EXPECT_EQ(Outer.AsType<TValue>().AsString(), "in");
  EXPECT_EQ(Outer.AsType<std::string>(), "in") << "a nested value converts as its content";

  TPoint P{3, 4};
  TValue R;
  TValue::Make(&P, TypeInfo<TPoint>(), R);
  // GetReferenceToRawData gives the address of the stored copy, so this write changes R and leaves
  // P at 3.
  static_cast<TPoint*>(R.GetReferenceToRawData())->X = 9;
  EXPECT_EQ(P.X, 3) << "Make copies";
  TPoint Back;
  // Copies the stored bytes' value out into caller memory, which must already be an object of the
  // held type.
  R.ExtractRawData(&Back);
  EXPECT_EQ(Back.X, 9);
  EXPECT_EQ(TValue::Make(nullptr, TypeInfo<std::string>()).AsString(), "") << "nullptr gives the default";
  // A null type makes the result empty whatever the source pointer is, the reverse of a null
  // source with a valid type.
  EXPECT_TRUE(TValue::Make(&P, nullptr).IsEmpty());

  // values larger than the inline buffer live on the heap and copy deeply
  TAllKinds Big;
  Big.FString = "big";
  TValue BV = TValue::From(Big);
  TValue Copy = BV;
  // Writes through the copy. If both values shared one heap block, BV would change as well.
  static_cast<TAllKinds*>(Copy.GetReferenceToRawData())->FString = "changed";
  EXPECT_EQ(BV.AsType<TAllKinds>().FString, "big");
  TValue Moved = std::move(Copy);
  EXPECT_EQ(Moved.AsType<TAllKinds>().FString, "changed");
  // Ordinal 2 is clBlue; the descriptor supplies the type that a bare number lacks.
  EXPECT_EQ(TValue::FromOrdinal(TypeInfo<TColor>(), 2).AsType<TColor>(), clBlue);
}

// Must stand above Same. When the template is instantiated, argument-dependent lookup searches the
// namespace of TPoint and not this unnamed one, so a later declaration would not be found.
bool operator==(const TPoint& A, const TPoint& B) { return A.X == B.X && A.Y == B.Y; }

// A default made by its constructor, not by zero bytes.
struct TNonZeroDefault {
  // Filling the storage with zero bytes would give 0 and 0.0 here, which makes a skipped
  // constructor visible.
  int A = 5;
  double B = 1.5;
};

template <class T>
bool Same(const T& A, const T& B) {
  // The requires test picks the branch at compile time, so types with a Value member need no
  // operator== of their own.
  if constexpr (requires { A.Value; }) return A.Value == B.Value;  // dates
  else return A == B;
}

// Small trivially copyable values bypass the type's operations: each kind must still
// copy, move, default and replace values exactly as the general path does, including
// a source that lies inside the value being replaced.
template <class T>
void CheckInlineKind(const T& V, const char* Name) {
  SCOPED_TRACE(Name);
  PTypeInfo I = TypeInfo<T>();
  // Makes sure T really takes the short path; otherwise everything below would pass without
  // testing it.
  EXPECT_TRUE(I->Ops.Trivial);
  T Def{};
  // With no source, the type's default is built and must equal T{}, while the descriptor is still
  // set.
  TValue D = TValue::Make(nullptr, I);
  EXPECT_EQ(D.TypeInfo(), I);
  EXPECT_TRUE(Same(*static_cast<const T*>(D.GetReferenceToRawData()), Def)) << "default value";

  TValue Out = TValue::From<std::string>("held before");
  TValue::Make(&V, I, Out);  // replaces a value that has operations of its own
  EXPECT_TRUE(Same(Out.AsType<T>(), V));
  TValue Copy(Out);
  // The target starts as a vector so that the assignment has to release heap memory before the
  // inline bytes go in.
  TValue Assigned = TValue::From<std::vector<int>>({1, 2});
  Assigned = Copy;
  EXPECT_TRUE(Same(Assigned.AsType<T>(), V));
  TValue Moved(std::move(Copy));
  // Reading Copy after the move is deliberate: a moved-from value must lose its type as well, or
  // its destructor could still act on content it no longer has.
  EXPECT_TRUE(Copy.IsEmpty() && Copy.TypeInfo() == nullptr) << "moved from";
  EXPECT_TRUE(Same(Moved.AsType<T>(), V));
  TValue Str = TValue::From<std::string>("x");
  Str = std::move(Moved);
  EXPECT_TRUE(Same(Str.AsType<T>(), V));
  EXPECT_EQ(Moved.TypeInfo(), nullptr);
  Str = TValue::From<std::string>("back");  // and a trivial value replaced by one that is not
  EXPECT_EQ(Str.AsString(), "back");

  // the source is the element of the array the value holds (a packed vector<bool> has
  // no element addresses; dates stand for the other floats)
  if constexpr (!std::is_same_v<T, bool> && !requires { V.Value; }) {
    TValue Own = TValue::From<std::vector<T>>({V});
    // The source pointer leads into the vector that Own is about to drop. Make has to read the
    // element before it destroys the old content, or it would copy from freed memory.
    TValue::Make(static_cast<std::vector<T>*>(Own.GetReferenceToRawData())->data(), I, Own);
    EXPECT_TRUE(Same(Own.AsType<T>(), V)) << "source inside the replaced value";
  }
}

TEST(TValue, InlineKindsFollowTheGeneralRules) {
  TPerson P;
  // The samples avoid zero and the default value, so a copy that silently yields a default fails
  // the comparison. The Int64 sample needs more than 32 bits, which also exposes a copy of too few
  // bytes.
  CheckInlineKind<Integer>(-7, "Integer");
  CheckInlineKind<Byte>(200, "Byte");
  CheckInlineKind<Int64>(-(Int64{1} << 40), "Int64");
  CheckInlineKind<bool>(true, "Boolean");
  CheckInlineKind<Char>(U'\u00e9', "Char");
  CheckInlineKind<Double>(2.5, "Double");
  CheckInlineKind<Currency>(Currency(12.34), "Currency");
  CheckInlineKind<TDateTime>(TDateTime(45000.25), "TDateTime");
  CheckInlineKind<TColor>(clBlue, "enumeration");
  CheckInlineKind<TColors>(TColors{clRed, clBlue}, "set");
  CheckInlineKind<TPerson*>(&P, "object");
  CheckInlineKind<TPoint>(TPoint{3, 4}, "record");

  // a record whose default comes from its constructor
  EXPECT_FALSE(TypeInfo<TNonZeroDefault>()->Ops.ZeroDefault);
  TValue N = TValue::Make(nullptr, TypeInfo<TNonZeroDefault>());
  EXPECT_EQ(N.AsType<TNonZeroDefault>().A, 5);
  EXPECT_EQ(N.AsType<TNonZeroDefault>().B, 1.5);
  EXPECT_FALSE(TypeInfo<std::string>()->Ops.Trivial);
  EXPECT_FALSE(TypeInfo<IRef<IInterface>>()->Ops.Trivial) << "counted references keep their operations";

  // a field of the record the value holds
  TValue Rec = TValue::From(TPoint{8, 9});
  // The source is the second field of the record in Rec's own storage. Replacing {8, 9} with that
  // int must yield 9, so the source has to be read before the old value is overwritten.
  TValue::Make(&static_cast<TPoint*>(Rec.GetReferenceToRawData())->Y, TypeInfo<int>(), Rec);
  EXPECT_EQ(Rec.AsType<int>(), 9);

  // a value of the same type is copied onto the one held
  TValue S = TValue::From<std::string>("a longer text than fits inline");
  const std::string Src = "other";
  TValue::Make(&Src, TypeInfo<std::string>(), S);
  EXPECT_EQ(S.AsString(), "other");
  // Source and target are the same string here; releasing the old text first would lose "other".
  TValue::Make(S.GetReferenceToRawData(), TypeInfo<std::string>(), S);
  EXPECT_EQ(S.AsString(), "other") << "onto itself";
  TValue V = TValue::From<std::vector<int>>({1, 2, 3});
  const std::vector<int> W{4};
  TValue::Make(&W, TypeInfo<std::vector<int>>(), V);
  EXPECT_EQ(V.AsType<std::vector<int>>(), W);
  EXPECT_TRUE(TypeInfo<std::vector<int>>()->Ops.AssignInPlace);
  EXPECT_FALSE(TypeInfo<std::vector<std::vector<int>>>()->Ops.AssignInPlace) << "may hold its own element type";
}

TEST(TValue, ArrayElementsAndLength) {
  TValue A = TValue::From<std::vector<std::string>>({"a", "b"});
  EXPECT_TRUE(A.IsArray());
  EXPECT_EQ(A.GetArrayLength(), 2);
  EXPECT_EQ(A.GetArrayElement(1).AsString(), "b");
  // Grows the array to three elements so that index 2 becomes valid; the new element holds a
  // default until it is set.
  A.SetArrayLength(3);
  A.SetArrayElement(2, TValue::From<Char>(U'c'));  // converted to the element type
  EXPECT_EQ(A.AsType<std::vector<std::string>>(), (std::vector<std::string>{"a", "b", "c"}));
  // Valid indexes run from 0 to length - 1, so 3 is the first one out of range at length 3.
  EXPECT_THROW((void)A.GetArrayElement(3), EArgumentOutOfRangeException);
  // Setting an element follows the AsType rules: a Char became text above, but an int does not.
  EXPECT_THROW(A.SetArrayElement(0, TValue::From<int>(1)), EInvalidCast);

  TValue S = TValue::From<std::array<int, 3>>({1, 2, 3});
  EXPECT_EQ(S.GetArrayLength(), 3);
  // The Int64 is narrowed to the element type int, which works because 7 fits.
  S.SetArrayElement(0, TValue::From<Int64>(7));
  EXPECT_EQ(S.GetArrayElement(0).AsInteger(), 7);
  EXPECT_THROW(S.SetArrayLength(4), EInvalidCast) << "static arrays keep their length";

  TValue Empty = TValue::From<TBytes>({});
  // A dynamic array without elements counts as empty although its type is known.
  EXPECT_TRUE(Empty.IsEmpty());
  // FromArray converts each item to the element type, here from Byte to int.
  EXPECT_EQ(TValue::FromArray(TypeInfo<std::vector<int>>(), std::vector<TValue>{TValue::From<Byte>(1)}).GetArrayLength(), 1);
}

TEST(TValue, ToTypeConvertsTextAndReportsFailure) {
  struct TCase {
    // Text is read only when Ok is true; the failing rows leave it blank.
    TValue From;
    PTypeInfo To;
    bool Ok;
    const char* Text;  // ToString of the result
  };
  // Numbers must use the whole text and fit the target, so 4x and 256 for a Byte fail. Currency
  // rounds to four decimals: 1.23456 becomes 1.2346. Enumerations take a name or an ordinal, so 1
  // gives clGreen, but 3 lies above the last ordinal 2. A Char takes the first code point of a
  // longer text. A double is refused for an int even when it is whole.
  const TCase Cases[] = {
      {TValue::From<std::string>("42"), TypeInfo<int>(), true, "42"},
      {TValue::From<std::string>("+7"), TypeInfo<Int64>(), true, "7"},
      {TValue::From<std::string>("-1"), TypeInfo<Byte>(), false, ""},
      {TValue::From<std::string>("256"), TypeInfo<Byte>(), false, ""},
      {TValue::From<std::string>("4x"), TypeInfo<int>(), false, ""},
      {TValue::From<std::string>(""), TypeInfo<int>(), false, ""},
      {TValue::From<std::string>("18446744073709551615"), TypeInfo<UInt64>(), true, "18446744073709551615"},
      {TValue::From<std::string>("2.5"), TypeInfo<double>(), true, "2.5"},
      {TValue::From<std::string>("1.23456"), TypeInfo<Currency>(), true, "1.2346"},
      {TValue::From<std::string>("abc"), TypeInfo<double>(), false, ""},
      {TValue::From<std::string>("true"), TypeInfo<bool>(), true, "True"},
      {TValue::From<std::string>("1"), TypeInfo<bool>(), true, "True"},
      {TValue::From<std::string>("yes"), TypeInfo<bool>(), false, ""},
      {TValue::From<std::string>("clBlue"), TypeInfo<TColor>(), true, "clBlue"},
      {TValue::From<std::string>("1"), TypeInfo<TColor>(), true, "clGreen"},
      {TValue::From<std::string>("3"), TypeInfo<TColor>(), false, ""},
      {TValue::From<std::string>("clPink"), TypeInfo<TColor>(), false, ""},
      {TValue::From<std::string>("[clGreen]"), TypeInfo<TColors>(), true, "[clGreen]"},
      {TValue::From<std::string>("[clPink]"), TypeInfo<TColors>(), false, ""},
      {TValue::From<std::string>("\xc3\xa9t\xc3\xa9"), TypeInfo<Char>(), true, "\xc3\xa9"},
      {TValue::From<std::string>("{6B1C1B0E-2D6B-4C7E-9A53-0C2D4F7A9E11}"), TypeInfo<TGUID>(), true,
       "{6B1C1B0E-2D6B-4C7E-9A53-0C2D4F7A9E11}"},
      {TValue::From<int>(5), TypeInfo<std::string>(), true, "5"},
      {TValue::From<TColor>(clRed), TypeInfo<WideString>(), true, "clRed"},
      {TValue::From<int>(5), TypeInfo<double>(), true, "5"},
      {TValue::From<double>(5), TypeInfo<int>(), false, ""},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.From.ToString() + " -> " + C.To->Name());
    TValue R;
    EXPECT_EQ(C.From.ToType(C.To, R), C.Ok);
    if (C.Ok) {
      // The result must carry the requested type; a value left in its source type could still
      // print the same text.
      EXPECT_EQ(R.TypeInfo(), C.To);
      EXPECT_EQ(R.ToString(), C.Text);
    }
  }
  int N = 0;
  // The overload for a plain variable takes the target type from N and writes there on success.
  EXPECT_TRUE(TValue::From<std::string>("12").ToType(N));
  EXPECT_EQ(N, 12);
}

TEST(TValue, VariantRoundTrip) {
  // The second item is the type expected after the return trip, which must be the one the value
  // started with. Currency and dates are included because they would come back as plain doubles if
  // their type code were lost.
  const std::pair<TValue, PTypeInfo> Cases[] = {
      {TValue::From<Integer>(5), TypeInfo<Integer>()},
      {TValue::From<Int64>(1ll << 40), TypeInfo<Int64>()},
      {TValue::From<double>(0.5), TypeInfo<double>()},
      {TValue::From<bool>(true), TypeInfo<bool>()},
      {TValue::From<std::string>("s"), TypeInfo<std::string>()},
      {TValue::From<Currency>(Currency(2.5)), TypeInfo<Currency>()},
      {TValue::From<TDateTime>(TDateTime(2.25)), TypeInfo<TDateTime>()},
  };
  for (const auto& [V, T] : Cases) {
    SCOPED_TRACE(V.ToString());
    Variant Var = V.AsVariant();
    TValue Back = TValue::FromVariant(Var);
    EXPECT_EQ(Back.TypeInfo(), T);
    EXPECT_TRUE(Back.Equals(V));
  }
  // Empty and Null both give an empty value, so the difference between them does not survive this
  // conversion.
  EXPECT_TRUE(TValue::FromVariant(Variant()).IsEmpty());
  EXPECT_TRUE(TValue::FromVariant(Null()).IsEmpty());
  TValue VV = TValue::From<Variant>(Variant(3));
  EXPECT_EQ(VV.Kind(), tkVariant);
  // Like a nested TValue, a held Variant converts and prints as its content.
  EXPECT_EQ(VV.AsType<int>(), 3);
  EXPECT_EQ(VV.ToString(), "3");
  EXPECT_EQ(TValue::From<int>(9).AsType<Variant>().AsInteger(), 9);
  TPoint P;
  // A record has no matching variant type, so the conversion raises and does not fall back to
  // text.
  EXPECT_THROW((void)TValue::From(P).AsVariant(), EInvalidCast);
}

}  // namespace
