/*
 * Checks the type descriptors that TypeInfo<T>() returns: their names, kinds, sizes and bounds,
 * and the links from one descriptor to another, such as element, parent and parameter types.
 * Descriptors are mostly compared by address, so equality there means the same descriptor, not
 * merely equal content. Other checks run the opposite way, from text to a descriptor through
 * FindTypeInfoByName and from text to enumeration and set values. The demo types come from the
 * RTTI fixture, so a change to their declarations changes the numbers and names expected here.
 */
#include "Platform/rtl/TypInfo.h"

#include "tests/rtl/RttiFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace qv;
using namespace demo;

namespace {

// One row of the built-in type table. Size is the C++ storage size in bytes, so the string rows
// use sizeof(std::string) and not the length of a text.
struct TBuiltinCase {
  PTypeInfo Info;
  const char* Qualified;
  TTypeKind Kind;
  std::size_t Size;
};

TEST(TypInfo, BuiltinTypesHaveTheirNamesKindsAndSizes) {
  // The literal 8 for NativeInt, NativeUInt, Pointer, TObject* and IRef assumes a 64-bit target.
  // Size alone does not identify a type: Int64 and Double both take 8 bytes but differ in Kind.
  const TBuiltinCase Cases[] = {
      {TypeInfo<ShortInt>(), "System.ShortInt", tkInteger, 1},
      {TypeInfo<SmallInt>(), "System.SmallInt", tkInteger, 2},
      {TypeInfo<Integer>(), "System.Integer", tkInteger, 4},
      {TypeInfo<Byte>(), "System.Byte", tkInteger, 1},
      {TypeInfo<Word>(), "System.Word", tkInteger, 2},
      {TypeInfo<Cardinal>(), "System.Cardinal", tkInteger, 4},
      {TypeInfo<Int64>(), "System.Int64", tkInt64, 8},
      {TypeInfo<UInt64>(), "System.UInt64", tkInt64, 8},
      {TypeInfo<NativeInt>(), "System.NativeInt", tkInt64, 8},
      {TypeInfo<NativeUInt>(), "System.NativeUInt", tkInt64, 8},
      {TypeInfo<Single>(), "System.Single", tkFloat, 4},
      {TypeInfo<Double>(), "System.Double", tkFloat, 8},
      {TypeInfo<Currency>(), "System.Currency", tkFloat, 8},
      {TypeInfo<TDate>(), "System.TDate", tkFloat, 8},
      {TypeInfo<TTime>(), "System.TTime", tkFloat, 8},
      {TypeInfo<TDateTime>(), "System.TDateTime", tkFloat, 8},
      {TypeInfo<bool>(), "System.Boolean", tkEnumeration, 1},
      {TypeInfo<WordBool>(), "System.WordBool", tkEnumeration, 1},
      {TypeInfo<Char>(), "System.Char", tkWChar, 4},
      {TypeInfo<AnsiChar>(), "System.AnsiChar", tkChar, 1},
      {TypeInfo<std::string>(), "System.string", tkUString, sizeof(std::string)},
      {TypeInfo<AnsiString>(), "System.AnsiString", tkLString, sizeof(std::string)},
      {TypeInfo<UTF8String>(), "System.UTF8String", tkLString, sizeof(std::string)},
      {TypeInfo<RawByteString>(), "System.RawByteString", tkLString, sizeof(std::string)},
      {TypeInfo<WideString>(), "System.WideString", tkWString, sizeof(std::string)},
      {TypeInfo<ShortString>(), "System.ShortString", tkString, sizeof(std::string)},
      {TypeInfo<Variant>(), "System.Variant", tkVariant, sizeof(Variant)},
      {TypeInfo<TValue>(), "System.Rtti.TValue", tkRecord, sizeof(TValue)},
      {TypeInfo<TBytes>(), "System.TBytes", tkDynArray, sizeof(TBytes)},
      {TypeInfo<TGUID>(), "System.TGUID", tkRecord, 16},
      {TypeInfo<Pointer>(), "System.Pointer", tkPointer, 8},
      {TypeInfo<TObject*>(), "System.TObject", tkClass, 8},
      {TypeInfo<IRef<IInterface>>(), "System.IInterface", tkInterface, 8},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Qualified);
    // Stops the test on a null descriptor, because the checks below dereference it.
    ASSERT_NE(C.Info, nullptr);
    EXPECT_EQ(C.Info->QualifiedName(), C.Qualified);
    EXPECT_EQ(C.Info->Kind, C.Kind);
    EXPECT_EQ(C.Info->Size, C.Size);
  }
  // The qualified name splits at its last dot: System.Rtti.TValue has the unit System.Rtti and the
  // name TValue.
  EXPECT_EQ(TypeInfo<TValue>()->Name(), "TValue");
  EXPECT_EQ(TypeInfo<TValue>()->UnitName(), "System.Rtti");
}

TEST(TypInfo, OrdinalAndFloatDataFollowTheStorage) {
  EXPECT_EQ(TypeInfo<ShortInt>()->OrdType, otSByte);
  EXPECT_EQ(TypeInfo<ShortInt>()->MinValue, -128);
  EXPECT_EQ(TypeInfo<Word>()->OrdType, otUWord);
  EXPECT_EQ(TypeInfo<Word>()->MaxValue, 65535);
  EXPECT_EQ(TypeInfo<Cardinal>()->OrdType, otULong);
  // The bound is compared as a signed number, so 18446744073709551615 reads as -1. A range check
  // written as Value <= MaxValue would therefore reject ordinary UInt64 values.
  EXPECT_EQ(TypeInfo<UInt64>()->MaxValue, -1);  // all bits, as the platform reports it
  EXPECT_EQ(TypeInfo<Single>()->FloatType, ftSingle);
  EXPECT_EQ(TypeInfo<Currency>()->FloatType, ftCurr);
  EXPECT_EQ(TypeInfo<TDateTime>()->FloatType, ftDouble);
  EXPECT_EQ(GetEnumName(TypeInfo<bool>(), 1), "True");
  // The lookup ignores case: "false" finds the name False at ordinal 0.
  EXPECT_EQ(GetEnumValue(TypeInfo<bool>(), "false"), 0);
  EXPECT_EQ(TypeInfo<TBytes>()->ElementType, TypeInfo<Byte>());
}

TEST(TypInfo, NamesThatShareStorageStayApart) {
  // one C++ type per group: the first name wins, the others are aliases
  EXPECT_EQ(TypeInfo<Int8>(), TypeInfo<ShortInt>());
  // Each of these pairs shares size and kind, so the descriptor's address is what tells a date
  // from a date with time, or one string type from another.
  EXPECT_NE(TypeInfo<TDate>(), TypeInfo<TDateTime>());
  EXPECT_NE(TypeInfo<TTime>(), TypeInfo<TDateTime>());
  EXPECT_NE(TypeInfo<NativeInt>(), TypeInfo<Int64>());
  EXPECT_NE(TypeInfo<WordBool>(), TypeInfo<bool>());
  EXPECT_NE(TypeInfo<AnsiString>(), TypeInfo<UTF8String>());
  EXPECT_NE(TypeInfo<TDemoXMLString>(), TypeInfo<std::string>());
  EXPECT_EQ(TypeInfo<TDemoXMLString>()->QualifiedName(), "uDemo.TDemoXMLString");
  EXPECT_EQ(TypeInfo<TDemoXMLString>()->Kind, tkUString);

  const std::pair<const char*, PTypeInfo> Aliases[] = {
      {"Int8", TypeInfo<ShortInt>()},       {"int16", TypeInfo<SmallInt>()},
      {"LongInt", TypeInfo<Integer>()},     {"Int32", TypeInfo<Integer>()},
      {"System.Int32", TypeInfo<Integer>()}, {"UInt8", TypeInfo<Byte>()},
      {"UInt16", TypeInfo<Word>()},         {"LongWord", TypeInfo<Cardinal>()},
      {"UInt32", TypeInfo<Cardinal>()},     {"Extended", TypeInfo<Double>()},
      {"UnicodeString", TypeInfo<std::string>()}, {"string", TypeInfo<std::string>()},
      {"system.rtti.tvalue", TypeInfo<TValue>()}, {"TValue", TypeInfo<TValue>()},
      {"uDemo.TPerson", TypeInfo<TPerson>()}, {"TPerson", TypeInfo<TPerson>()},
      {"uDemo.TColor", TypeInfo<TColor>()},  {"NoSuchType", nullptr},
  };
  // Lookup ignores case and takes a name with or without its unit, so system.rtti.tvalue and
  // TValue reach one descriptor. An alias such as LongInt gives the descriptor of Integer, and an
  // unknown name gives nullptr instead of raising.
  for (const auto& [Name, Info] : Aliases) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(FindTypeInfoByName(Name), Info);
  }
}

TEST(TypInfo, EnumerationsAndSets) {
  PTypeInfo E = TypeInfo<TColor>();
  EXPECT_EQ(E->Kind, tkEnumeration);
  EXPECT_EQ(E->QualifiedName(), "uDemo.TColor");
  EXPECT_EQ(E->MinValue, 0);
  EXPECT_EQ(E->MaxValue, 2);
  // An enumeration that is not cut from another one is its own base type, so a walk along BaseType
  // has to stop when the pointer repeats, not at null.
  EXPECT_EQ(E->BaseType, E);
  EXPECT_EQ(GetEnumName(E, 2), "clBlue");
  // An ordinal past MaxValue gives an empty name, and an unknown name below gives -1. Neither
  // raises, so callers must test the result.
  EXPECT_EQ(GetEnumName(E, 3), "");
  EXPECT_EQ(GetEnumValue(E, "CLGREEN"), 1);
  EXPECT_EQ(GetEnumValue(E, "clPink"), -1);

  PTypeInfo S = TypeInfo<TColors>();
  EXPECT_EQ(S->Kind, tkSet);
  EXPECT_EQ(S->ElementType, E);
  EXPECT_EQ(S->Name(), "TColors");
  TColors C{clRed, clBlue};
  // The last argument asks for brackets. Without it an empty set becomes an empty string, as the
  // next check shows.
  EXPECT_EQ(SetToString(S, C.Bits(), true), "[clRed,clBlue]");
  EXPECT_EQ(SetToString(S, 0, false), "");
  // Order, spaces and case in the text do not matter: blue before red still yields the bits of
  // {clRed, clBlue}.
  EXPECT_EQ(StringToSet(S, "[clBlue, clred]"), C.Bits());
  EXPECT_EQ(StringToSet(S, "[]"), 0u);
  // One unknown name rejects the whole text, even though clRed before it is valid.
  EXPECT_THROW((void)StringToSet(S, "clRed,clPink"), EConvertError);
}

TEST(TypInfo, ArraysRecordsClassesInterfacesAndMethods) {
  PTypeInfo A = TypeInfo<std::array<Integer, 3>>();
  EXPECT_EQ(A->Kind, tkArray);
  EXPECT_EQ(A->QualifiedName(), "uDemo.TTriple");
  EXPECT_EQ(A->ElementCount, 3);
  // Guards the indexing of Dims[0] below; a failed EXPECT would carry on and read past the end.
  ASSERT_EQ(A->Dims.size(), 1u);
  EXPECT_EQ(A->Dims[0].Low, 0);
  EXPECT_EQ(A->Dims[0].High, 2);
  EXPECT_EQ(A->ElementType, TypeInfo<Integer>());
  // This array type has no declared name like TTriple, so its name is built from the bounds and
  // the element: 4 elements give 0..3.
  EXPECT_EQ((TypeInfo<std::array<Byte, 4>>()->Name()), "array[0..3] of Byte");

  PTypeInfo D = TypeInfo<std::vector<TPoint>>();
  EXPECT_EQ(D->Kind, tkDynArray);
  EXPECT_EQ(D->ElementType, TypeInfo<TPoint>());
  // The element appears with its unit inside the brackets, which keeps instances over equally
  // named types of different units apart.
  EXPECT_EQ(D->Name(), "TArray<uDemo.TPoint>");

  EXPECT_EQ(TypeInfo<TPoint>()->Kind, tkRecord);
  EXPECT_EQ(TypeInfo<TPoint>()->Size, sizeof(TPoint));

  PTypeInfo P = TypeInfo<TStudent*>();
  // A class and a pointer to it share one descriptor, since object values are handled as
  // references.
  EXPECT_EQ(P, TypeInfo<TStudent>());
  EXPECT_EQ(P->Kind, tkClass);
  EXPECT_EQ(P->ClassType, ClassOf<TStudent>());
  EXPECT_EQ(P->ClassType->ClassParent(), ClassOf<TPerson>());
  EXPECT_EQ(P->ClassType->ClassName(), "TStudent");
  EXPECT_EQ(P->ClassType->UnitName(), "uDemo");
  EXPECT_EQ(ClassOf<TPerson>()->ClassInfo(), TypeInfo<TPerson>());
  // Assignment goes from descendant to ancestor: a student is a person, but a person need not be a
  // student.
  EXPECT_TRUE(P->IsAssignableTo(TypeInfo<TPerson>()));
  EXPECT_FALSE(TypeInfo<TPerson>()->IsAssignableTo(P));

  PTypeInfo I = TypeInfo<IRef<IPoliteGreeter>>();
  EXPECT_EQ(I->Kind, tkInterface);
  EXPECT_EQ(I->Guid, IPoliteGreeter::IID);
  // The parent link is the descriptor of the ancestor interface, reached through the same IRef
  // form as the interface itself.
  EXPECT_EQ(I->IntfParent, TypeInfo<IRef<IGreeter>>());
  EXPECT_EQ(I->QualifiedName(), "uDemo.IPoliteGreeter");

  PTypeInfo M = TypeInfo<TCalc>();
  EXPECT_EQ(M->Kind, tkMethod);
  EXPECT_EQ(M->QualifiedName(), "uDemo.TCalc");
  ASSERT_EQ(M->MethodParams.size(), 2u);
  EXPECT_EQ(M->MethodParams[0].Name, "A");
  EXPECT_EQ(M->MethodParams[1].Type, TypeInfo<int>());
  // pfVar marks a parameter passed by reference; its Type is still plain int, so the flag is the
  // sole sign of it here.
  EXPECT_TRUE(M->MethodParams[1].Flags.Contains(pfVar));
  EXPECT_EQ(M->ResultType, TypeInfo<int>());

  EXPECT_EQ(GetKindName(tkInterface), "tkInterface");
  EXPECT_EQ(GetKindName(tkMRecord), "tkMRecord");
}

TEST(TypInfo, GenericInstancesKeepGenericNames) {
  PTypeInfo L = TypeInfo<TObjectList<TPerson>>();
  EXPECT_EQ(L->Name(), "TObjectList<uDemo.TPerson>");
  EXPECT_EQ(L->QualifiedName(), "System.Generics.Collections.TObjectList<uDemo.TPerson>");
  EXPECT_EQ(L->ClassType->ClassName(), "TObjectList<uDemo.TPerson>");
  ASSERT_EQ(L->GenericArgs.size(), 1u);
  EXPECT_EQ(L->GenericArgs[0], TypeInfo<TPerson>());
  // Arguments are joined by a comma without a space, and the pointer TBar* appears under its class
  // name. Lookup by name depends on this exact spelling.
  EXPECT_EQ((TypeInfo<TObjectDictionary<std::string, TBar*>>()->Name()), "TObjectDictionary<System.string,uDemo.TBar>");
  EXPECT_EQ(FindTypeInfoByName("TObjectList<uDemo.TPerson>"), L);
  TObjectList<TPerson> List(false);
  // The class name read from a live instance must match the one in the descriptor.
  EXPECT_EQ(List.ClassName(), "TObjectList<uDemo.TPerson>");
}

}  // namespace
