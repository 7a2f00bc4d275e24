/*
 * Tests the registry of cached type descriptions: lookups by type information, metaclass, run-time
 * type or name have to end at the same TQvTypeInfo, so results are often compared by address. The
 * sample types are registered once through a static object, and the tests then loop over tables of
 * expectations. The registry is shared by the whole process, and nothing here removes the aliases,
 * virtual array types and serializer pairs that a test adds. The order of the tests, and of the
 * steps inside them, therefore matters.
 */
#include "Components/common/uQvTypes.h"

#include "Components/common/uQvObjects.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Platform/rtl/Generics.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/Value.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace qv;

namespace {

enum TTypesColor { tcRed, tcGreen, tcBlue };

struct TTypesPoint {
  int X = 0;
  bool operator==(const TTypesPoint&) const = default;
};

// stands for a nullable value record: records of these names carry an XML Schema type
struct TFakeXsUnsignedShort {
  Word FValue = 0;
  bool operator==(const TFakeXsUnsignedShort&) const = default;
};

// A chain of three registered classes, so that a lookup can hit a class itself, its parent or a
// more distant ancestor.
class TTypesBase : public TObject {};
class TTypesMid : public TTypesBase {};
class TTypesLeaf : public TTypesMid {};
// never asked for its type information, so its metaclass has none
class TTypesBare : public TTypesLeaf {};

class ITypesThing : public virtual IInterface {
public:
  // The interface is registered and wrapped in IRef below, and carries its identity in this
  // constant.
  static constexpr TGUID IID = TGUID::Parse("{5C3E2A44-0F0B-4B8E-9E4A-6A51D1B0C7E1}");
};

// serializer classes only serve as distinct class references here
class TSerA : public TObject {};
class TSerB : public TObject {};
class TSerC : public TObject {};

// Built during static initialisation, so the tests can rely on the names. Each class names its
// parent explicitly, and the parent is registered before the child. TTypesBare is left out on
// purpose: registering it would give it the type information that two tests need it to lack.
const TQvRegistration Registration([] {
  QvRegisterEnum<TTypesColor>("TestTypes.TTypesColor", {"tcRed", "tcGreen", "tcBlue"});
  QvRegisterRecord<TTypesPoint>("TestTypes.TTypesPoint").Field("X", &TTypesPoint::X);
  // The registered name differs from the C++ name on purpose. The record is expected to answer
  // xsd:unsignedShort because it is registered as TXsUnsignedShort, while TTypesPoint, an ordinary
  // record, answers its own name and sdtComplex.
  QvRegisterRecord<TFakeXsUnsignedShort>("TestTypes.TXsUnsignedShort").Field("FValue", &TFakeXsUnsignedShort::FValue);
  QvRegisterType<TTypesBase>("TestTypes.TTypesBase").Parent<TObject>();
  QvRegisterType<TTypesMid>("TestTypes.TTypesMid").Parent<TTypesBase>();
  QvRegisterType<TTypesLeaf>("TestTypes.TTypesLeaf").Parent<TTypesMid>();
  QvRegisterInterface<ITypesThing>("TestTypes.ITypesThing");
});

// One row of expectations for a type: what its cached entry must answer for the kinds, the schema
// and the matching variant type.
struct TKindCase {
  PTypeInfo Info;
  TQvTypeKind Kind;
  TQvMainTypeKind Main;
  TQvSchemaDataType DataType;
  const char* Schema;  // with the prefix "xsd"
  bool Simple;
  TVarType VarType;
};

TEST(TQvTypes, KindsNamesAndSchemaOfTypes) {
  // Arrays combine varArray with the variant type of their element, so std::array<Integer, 3>
  // expects varArray | varInteger, while a vector of class pointers falls back to varVariant
  // elements. TBytes is a dynamic array too, but maps to base64Binary instead of an ArrayOf name.
  // An enumeration or a set counts as simple and travels as varInteger. The NativeInt row expects
  // the Int64 answers, which holds where NativeInt is 64 bits wide.
  const TKindCase Cases[] = {
      {TypeInfo<Byte>(), qtkByte, mtkInteger, sdtUnsignedByte, "xsd:unsignedByte", true, varByte},
      {TypeInfo<Word>(), qtkWord, mtkInteger, sdtUnsignedShort, "xsd:unsignedShort", true, varWord},
      {TypeInfo<Cardinal>(), qtkLongWord, mtkInteger, sdtUnsignedInt, "xsd:unsignedInt", true, varLongWord},
      {TypeInfo<UInt64>(), qtkUInt64, mtkInteger, sdtUnsignedLong, "xsd:unsignedLong", true, varUInt64},
      {TypeInfo<ShortInt>(), qtkShortInt, mtkInteger, sdtByte, "xsd:byte", true, varShortInt},
      {TypeInfo<SmallInt>(), qtkSmallInt, mtkInteger, sdtShort, "xsd:short", true, varSmallint},
      {TypeInfo<Integer>(), qtkInteger, mtkInteger, sdtInt, "xsd:int", true, varInteger},
      {TypeInfo<Int64>(), qtkInt64, mtkInteger, sdtLong, "xsd:long", true, varInt64},
      {TypeInfo<NativeInt>(), qtkInt64, mtkInteger, sdtLong, "xsd:long", true, varInt64},
      {TypeInfo<Single>(), qtkSingle, mtkFloat, sdtFloat, "xsd:float", true, varSingle},
      {TypeInfo<Double>(), qtkDouble, mtkFloat, sdtDouble, "xsd:double", true, varDouble},
      {TypeInfo<Currency>(), qtkExtended, mtkFloat, sdtDecimal, "xsd:decimal", true, varCurrency},
      {TypeInfo<Char>(), qtkChar, mtkString, sdtString, "xsd:string", true, varUString},
      {TypeInfo<AnsiChar>(), qtkAnsiChar, mtkString, sdtString, "xsd:string", true, varString},
      {TypeInfo<WideChar>(), qtkWideChar, mtkString, sdtString, "xsd:string", true, varUString},
      {TypeInfo<std::string>(), qtkString, mtkString, sdtString, "xsd:string", true, varUString},
      {TypeInfo<AnsiString>(), qtkAnsiString, mtkString, sdtString, "xsd:string", true, varString},
      {TypeInfo<UTF8String>(), qtkAnsiString, mtkString, sdtString, "xsd:string", true, varString},
      {TypeInfo<WideString>(), qtkWideString, mtkString, sdtString, "xsd:string", true, varOleStr},
      {TypeInfo<bool>(), qtkBoolean, mtkBoolean, sdtBoolean, "xsd:boolean", true, varBoolean},
      {TypeInfo<WordBool>(), qtkBoolean, mtkBoolean, sdtBoolean, "xsd:boolean", true, varBoolean},
      {TypeInfo<TTypesColor>(), qtkEnumeration, mtkNone, sdtNone, "TTypesColor", true, varInteger},
      {TypeInfo<TSet<TTypesColor>>(), qtkSet, mtkNone, sdtNone, "SetOfTTypesColor", true, varInteger},
      {TypeInfo<TDate>(), qtkDate, mtkDateTime, sdtDate, "xsd:date", true, varDate},
      {TypeInfo<TTime>(), qtkTime, mtkDateTime, sdtTime, "xsd:time", true, varDate},
      {TypeInfo<TDateTime>(), qtkDateTime, mtkDateTime, sdtDateTime, "xsd:dateTime", true, varDate},
      {TypeInfo<Variant>(), qtkVariant, mtkVariant, sdtNone, "xsd:anyType", true, varVariant},
      {TypeInfo<std::array<Integer, 3>>(), qtkArray, mtkArray, sdtArray, "ArrayOfInt", false, varArray | varInteger},
      {TypeInfo<std::vector<double>>(), qtkDynArray, mtkArray, sdtArray, "ArrayOfDouble", false, varArray | varDouble},
      {TypeInfo<std::vector<TTypesLeaf*>>(), qtkDynArray, mtkArray, sdtArray, "ArrayOfTTypesLeaf", false,
       varArray | varVariant},
      {TypeInfo<TBytes>(), qtkDynArray, mtkArray, sdtBase64Binary, "xsd:base64Binary", false, varArray | varByte},
      {TypeInfo<TTypesPoint>(), qtkRecord, mtkNone, sdtComplex, "TTypesPoint", false, varUnknown},
      {TypeInfo<TTypesLeaf>(), qtkClass, mtkNone, sdtComplex, "TTypesLeaf", false, varUnknown},
      {TypeInfo<TObjectList<TTypesLeaf>>(), qtkClass, mtkNone, sdtComplex, "TObjectListOfTTypesLeaf", false,
       varUnknown},
      {TypeInfo<IRef<ITypesThing>>(), qtkInterface, mtkNone, sdtComplex, "ITypesThing", false, varUnknown},
      {TypeInfo<void*>(), qtkPointer, mtkNone, sdtNone, "", true, varUnknown},
      {TypeInfo<TValue>(), qtkValue, mtkNone, sdtComplex, "TValue", false, varUnknown},
      {TypeInfo<std::function<void(int)>>(), qtkMethod, mtkNone, sdtNone, "", true, varUnknown},
      {TypeInfo<TClass>(), qtkClassRef, mtkNone, sdtNone, "", true, varUnknown},
      // the nullable value records are records that stand for an XML Schema type
      {TypeInfo<TXsString>(), qtkRecord, mtkNone, sdtString, "xsd:string", false, varUnknown},
      {TypeInfo<TXsDateTime>(), qtkRecord, mtkNone, sdtDateTime, "xsd:dateTime", false, varUnknown},
      {TypeInfo<TFakeXsUnsignedShort>(), qtkRecord, mtkNone, sdtUnsignedShort, "xsd:unsignedShort", false,
       varUnknown},
  };
  for (const TKindCase& C : Cases) {
    SCOPED_TRACE(C.Info->Name());
    const TQvTypeInfo* T = TQvTypes::GetTypeInfo(C.Info);
    // Stops the test here, because the checks below dereference the entry.
    ASSERT_NE(T, nullptr);
    EXPECT_EQ(T->GetTypeInfo(), C.Info);
    EXPECT_EQ(T->Kind(), C.Kind);
    // GetKind answers the raw kind of the type information, whereas Kind above answers the
    // library's own finer classification.
    EXPECT_EQ(T->GetKind(), C.Info->Kind);
    EXPECT_EQ(T->GetMainTypeKind(), C.Main);
    EXPECT_EQ(T->GetSchemaDataType(), C.DataType);
    // Pointers, method types and class references have no schema name to expect, so their rows
    // hold an empty string and skip this check.
    if (*C.Schema) {
      EXPECT_EQ(T->SchemaName("xsd"), C.Schema);
    }
    EXPECT_EQ(T->GetIsSimpleType(), C.Simple);
    EXPECT_EQ(T->GetVarType(), C.VarType);
    EXPECT_EQ(T->GetName(), C.Info->Name());
    EXPECT_EQ(T->GetQualifiedName(), C.Info->QualifiedName());
  }
}

TEST(TQvTypes, SchemaNamePrefixOnlyForXmlSchemaTypes) {
  // An empty prefix also drops the colon: "int", not ":int".
  EXPECT_EQ(TQvTypes::GetTypeInfo<Integer>()->SchemaName(""), "int");
  EXPECT_EQ(TQvTypes::GetTypeInfo<Integer>()->SchemaName("s"), "s:int");
  // user types never answer a name that looks like a built-in XML Schema type
  EXPECT_EQ(TQvTypes::GetTypeInfo<TTypesLeaf>()->SchemaName("xsd"), "TTypesLeaf");
  // The base interface answers the bare word "any" even though a prefix is passed.
  EXPECT_EQ(TQvTypes::GetTypeInfo<IRef<IInterface>>()->SchemaName("xsd"), "any");
  EXPECT_EQ(TQvTypes::GetTypeInfo<TTypesLeaf>()->GetClassType(), ClassOf<TTypesLeaf>());
  // Compares addresses: the element type has to be the cached entry for Double itself, not an
  // equal copy.
  EXPECT_EQ(TQvTypes::GetTypeInfo<std::vector<double>>()->GetElementType(), TQvTypes::GetTypeInfo<Double>());
}

TEST(TQvTypes, KindNames) {
  // The last row casts a number that names no kind and expects the fallback "qtkUnknown" instead
  // of a failure.
  const std::pair<TQvTypeKind, std::string_view> Cases[] = {
      {qtkUnknown, "qtkUnknown"}, {qtkInteger, "qtkInteger"}, {qtkWideChar, "qtkWideChar"},
      {qtkChar, "qtkChar"},       {qtkRecord, "qtkRecord"},   {qtkInterface, "qtkInterface"},
      {qtkPointer, "qtkPointer"}, {qtkValue, "qtkValue"},     {qtkMethod, "qtkMethod"},
      {qtkProcedure, "qtkProcedure"}, {qtkClassRef, "qtkClassRef"}, {static_cast<TQvTypeKind>(35), "qtkUnknown"},
  };
  for (const auto& [Kind, Name] : Cases) {
    EXPECT_EQ(GetQvTypeKindName(Kind), Name) << int(Kind);
    // Only values up to the last kind are also looked up through the enumeration's type
    // information. This shows that the registered names agree with those of GetQvTypeKindName.
    if (Kind <= qtkClassRef) {
      EXPECT_EQ(GetEnumName(TypeInfo<TQvTypeKind>(), Kind), Name);
    }
  }
  EXPECT_EQ(GetEnumName(TypeInfo<TQvSchemaDataType>(), sdtDuration), "sdtDuration");
  EXPECT_EQ(GetEnumName(TypeInfo<TQvDataSerializationFormatType>(), sfXML), "sfXML");
  EXPECT_EQ(QvSerializationFormatName(sfDataPacket), "DataPacket");
}

TEST(TQvTypes, LookupByEveryKeyGivesTheOneCachedEntry) {
  const TQvTypeInfo* Leaf = TQvTypes::GetTypeInfo<TTypesLeaf>();
  const TQvTypeInfo* Int = TQvTypes::GetTypeInfo<Integer>();
  ASSERT_NE(Leaf, nullptr);
  // The type information of the pointer type leads to the entry of the class itself, so callers
  // need not strip the pointer first.
  EXPECT_EQ(TQvTypes::GetTypeInfo(TypeInfo<TTypesLeaf*>()), Leaf);
  EXPECT_EQ(TQvTypes::GetTypeInfo(ClassOf<TTypesLeaf>()), Leaf);
  EXPECT_EQ(TQvTypes::GetTypeInfo(TRttiContext::GetType<TTypesLeaf>()), Leaf);
  EXPECT_EQ(Leaf->GetRttiType(), TRttiContext::GetType<TTypesLeaf>());

  // A name, the way it is to be read, and the entry it must give, with nullptr for a name that
  // must not be found.
  struct TNameCase {
    std::string_view Name;
    TQvTypeNameKind NameKind;
    const TQvTypeInfo* Expected;
  };
  // The name kind decides how the text is read. As a schema name "byte" is the signed xsd:byte and
  // gives ShortInt, while "Byte" matches no schema name, is then tried as a type name and gives
  // the unsigned Byte. A prefix is accepted only for schema names: "xsd:int" gives Integer there
  // and nullptr as a type name.
  const TNameCase Cases[] = {
      {"TTypesLeaf", tnkTypeName, Leaf},
      {"TestTypes.TTypesLeaf", tnkTypeName, Leaf},
      {"ttypesleaf", tnkTypeName, Leaf},
      {"Integer", tnkTypeName, Int},
      {"LongInt", tnkTypeName, Int},  // the platform's own aliases
      {"TTypesLeaf", tnkSchemaName, Leaf},
      {"tns:TTypesLeaf", tnkSchemaName, Leaf},
      {"int", tnkSchemaName, Int},
      {"xsd:int", tnkSchemaName, Int},
      {"xs:dateTime", tnkSchemaName, TQvTypes::GetTypeInfo<TDateTime>()},
      // schema names keep their case; a differently cased name is a type name
      {"byte", tnkSchemaName, TQvTypes::GetTypeInfo<ShortInt>()},
      {"Byte", tnkSchemaName, TQvTypes::GetTypeInfo<Byte>()},
      {"Integer", tnkSchemaName, Int},
      {"xsd:string", tnkSchemaName, TQvTypes::GetTypeInfo<std::string>()},
      {"ArrayOfDouble", tnkSchemaName, TQvTypes::GetTypeInfo<std::vector<double>>()},
      {"TObjectListOfTTypesLeaf", tnkSchemaName, TQvTypes::GetTypeInfo<TObjectList<TTypesLeaf>>()},
      // a schema name is no type name, and a type name with a prefix is no schema name
      {"xsd:int", tnkTypeName, nullptr},
      {"NoSuchType", tnkTypeName, nullptr},
      {"xsd:NoSuchType", tnkSchemaName, nullptr},
      {"", tnkSchemaName, nullptr},
  };
  for (const TNameCase& C : Cases) {
    SCOPED_TRACE(std::string(C.Name) + " kind " + std::to_string(C.NameKind));
    // The third argument is left at its default, so the unknown names in the table answer nullptr
    // instead of raising.
    EXPECT_EQ(TQvTypes::GetTypeInfo(C.Name, C.NameKind), C.Expected);
  }
  // The casts pick the overload, since a plain nullptr would fit more than one of them.
  EXPECT_EQ(TQvTypes::GetTypeInfo(static_cast<PTypeInfo>(nullptr)), nullptr);
  EXPECT_EQ(TQvTypes::GetTypeInfo(static_cast<TClass>(nullptr)), nullptr);
}

TEST(TQvTypes, ClassWithoutTypeInformationGetsNearestAncestor) {
  TClass Bare = ClassOf<TTypesBare>();
  // The class is not registered, so nothing has linked its metaclass to a parent. The link is set
  // by hand, and the lookup has only this path to climb.
  const_cast<TMetaClass*>(Bare)->SetParent(ClassOf<TTypesLeaf>());
  // Guards the premise of the test: if the class ever gained type information, the lookup would
  // find the class itself and the climb to TTypesLeaf would go untested.
  ASSERT_EQ(Bare->ClassInfo(), nullptr);
  EXPECT_EQ(TQvTypes::GetTypeInfo(Bare), TQvTypes::GetTypeInfo<TTypesLeaf>());
}

TEST(TQvTypes, UnknownNameRaisesOnlyWhenAsked) {
  EXPECT_EQ(TQvTypes::GetTypeInfo("TNowhere", tnkTypeName, false), nullptr);
  // A try block instead of EXPECT_THROW, because the message is checked as well as the exception
  // type.
  try {
    (void)TQvTypes::GetTypeInfo("TNowhere", tnkSchemaName, true);
    // Reached only when the call above returns normally.
    ADD_FAILURE() << "no exception";
  } catch (const EQvException& E) {
    EXPECT_STREQ(E.what(), "The type \"TNowhere\" is not registered!");
  }
}

TEST(TQvTypes, ArrayHintMakesVirtualArrayTypes) {
  // a known name stays the type it names
  EXPECT_EQ(TQvTypes::GetTypeInfo("ArrayOfDouble", tnkSchemaName, true, mtkArray),
            TQvTypes::GetTypeInfo<std::vector<double>>());
  // Without the array hint an unknown ArrayOf name is not invented. This has to come before the
  // loop below, which creates ArrayOfTTypesMid; from then on the plain lookup finds it too.
  EXPECT_EQ(TQvTypes::GetTypeInfo("ArrayOfTTypesMid", tnkSchemaName, false, mtkNone), nullptr);

  // An array name and the element entry that must be derived from it.
  struct TCase {
    std::string_view Name;
    const TQvTypeInfo* Element;
  };
  // The part after "ArrayOf" names the element. "UnsignedShort" has to reach the schema type
  // unsignedShort, and so Word, despite its capital letter. An element name that nobody knows does
  // not fail the lookup but gives Variant elements.
  const TCase Cases[] = {
      {"ArrayOfTTypesMid", TQvTypes::GetTypeInfo<TTypesMid>()},
      {"ArrayOfUnsignedShort", TQvTypes::GetTypeInfo<Word>()},
      {"ArrayOfDateTime", TQvTypes::GetTypeInfo<TDateTime>()},
      {"ArrayOfNothingKnown", TQvTypes::GetTypeInfo<Variant>()},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Name);
    const TQvTypeInfo* A = TQvTypes::GetTypeInfo(C.Name, tnkSchemaName, true, mtkArray);
    ASSERT_NE(A, nullptr);
    EXPECT_TRUE(A->GetIsVirtual());
    // An array made from a name alone has no compiled type behind it, so callers must expect
    // nullptr here.
    EXPECT_EQ(A->GetTypeInfo(), nullptr);
    EXPECT_EQ(A->Kind(), qtkDynArray);
    EXPECT_EQ(A->GetSchemaDataType(), sdtArray);
    EXPECT_EQ(A->SchemaName("xsd"), C.Name);
    EXPECT_EQ(A->GetName(), C.Name);
    EXPECT_EQ(A->GetElementType(), C.Element);
    EXPECT_FALSE(A->GetIsSimpleType());
    // cached: the same entry again, also for the plain lookup once it exists
    EXPECT_EQ(TQvTypes::GetTypeInfo(C.Name, tnkSchemaName, true, mtkArray), A);
    EXPECT_EQ(TQvTypes::GetTypeInfo(C.Name, tnkSchemaName), A);
  }
}

TEST(TQvTypes, VirtualTypeOfAList) {
  const TQvTypeInfo* List = TQvTypes::GetTypeInfo<TObjectList<TTypesLeaf>>();
  const TQvTypeInfo* A = List->VirtualType(sdtArray);
  // The derived entry is cached as well: asking twice gives one address.
  EXPECT_EQ(A, List->VirtualType(sdtArray));
  EXPECT_EQ(A->Kind(), qtkDynArray);
  // Unlike an array made from a name, this one keeps the type information of the list it came
  // from. Only the kind, the element and the schema name change.
  EXPECT_EQ(A->GetTypeInfo(), List->GetTypeInfo());
  EXPECT_EQ(A->GetElementType(), TQvTypes::GetTypeInfo<TTypesLeaf>());
  EXPECT_EQ(A->SchemaName(""), "ArrayOfTTypesLeaf");
  EXPECT_EQ(A->GetSchemaDataType(), sdtArray);
  // without a type argument the items are objects
  EXPECT_EQ(TQvTypes::GetTypeInfo<TTypesLeaf>()->VirtualType(sdtArray)->SchemaName(""), "ArrayOfTObject");
  // Only sdtArray turns the list into an array. With another data type the entry stays a class
  // under its own schema name and just reports the requested type.
  const TQvTypeInfo* Other = List->VirtualType(sdtString);
  EXPECT_EQ(Other->Kind(), qtkClass);
  EXPECT_EQ(Other->GetSchemaDataType(), sdtString);
  EXPECT_EQ(Other->SchemaName(""), "TObjectListOfTTypesLeaf");
}

TEST(TQvTypes, AliasesAreFoundAndNameTheSchema) {
  PTypeInfo Point = TypeInfo<TTypesPoint>();
  // The aliases stay registered for the process, and the first one becomes the schema name of the
  // type. KindsNamesAndSchemaOfTypes expects "TTypesPoint" for the same record, so it has to run
  // before this test.
  TQvTypes::RegisterTypeAlias(Point, {"PointPair", "OtherPoint"});
  TQvTypes::RegisterTypeAlias(Point, "ThirdPoint");
  const TQvTypeInfo* T = TQvTypes::GetTypeInfo(Point);
  // "otherpoint" is registered as "OtherPoint", so aliases are matched without regard to case,
  // under both name kinds.
  for (std::string_view Name : {"PointPair", "otherpoint", "ThirdPoint"}) {
    SCOPED_TRACE(Name);
    EXPECT_EQ(TQvTypes::GetTypeInfo(Name, tnkTypeName), T);
    EXPECT_EQ(TQvTypes::GetTypeInfo(Name, tnkSchemaName), T);
  }
  EXPECT_EQ(TQvTypes::GetTypeInfo("tns:PointPair", tnkSchemaName), T);
  // Three aliases exist by now; the one registered first wins, and as the name of a user type it
  // takes no prefix.
  EXPECT_EQ(T->SchemaName("xsd"), "PointPair");
  // An alias also works for variant types. The answer is varUnknown, as for any record, and not
  // the varEmpty passed as the default, so the name was really found.
  EXPECT_EQ(TQvTypes::GetVarType("PointPair", tnkTypeName, varEmpty), varUnknown);
}

TEST(TQvTypes, VariantKinds) {
  struct TCase {
    Variant Value;
    TQvMainTypeKind Main;
    const TQvTypeInfo* Type;
  };
  // Empty and Null have no main kind but still answer the Variant entry, so a caller gets a usable
  // type for them. Arrays depend on their element: a byte array answers TBytes, an array of
  // variants answers Variant, and both have the main kind mtkArray.
  const TCase Cases[] = {
      {Variant(), mtkNone, TQvTypes::GetTypeInfo<Variant>()},
      {Null(), mtkNone, TQvTypes::GetTypeInfo<Variant>()},
      {Variant(Integer(5)), mtkInteger, TQvTypes::GetTypeInfo<Integer>()},
      {Variant(Int64(5)), mtkInteger, TQvTypes::GetTypeInfo<Int64>()},
      {Variant(Byte(5)), mtkInteger, TQvTypes::GetTypeInfo<Byte>()},
      {Variant(UInt64(5)), mtkInteger, TQvTypes::GetTypeInfo<UInt64>()},
      {Variant(2.5), mtkFloat, TQvTypes::GetTypeInfo<Double>()},
      {Variant(Single(2.5)), mtkFloat, TQvTypes::GetTypeInfo<Single>()},
      {Variant(std::string("x")), mtkString, TQvTypes::GetTypeInfo<std::string>()},
      {Variant(true), mtkBoolean, TQvTypes::GetTypeInfo<bool>()},
      {Variant(TDateTime(1.5)), mtkDateTime, TQvTypes::GetTypeInfo<TDateTime>()},
      {VarArrayCreate({0, 1}, varVariant), mtkArray, TQvTypes::GetTypeInfo<Variant>()},
      {VarArrayCreate({0, 1}, varByte), mtkArray, TQvTypes::GetTypeInfo<TBytes>()},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(VarType(C.Value));
    EXPECT_EQ(TQvTypes::VarMainTypeKind(C.Value), C.Main);
    EXPECT_EQ(TQvTypes::VarTypeInfo(C.Value), C.Type);
  }
  // This overload takes the bare variant type code, for callers that hold no value.
  EXPECT_EQ(TQvTypes::VarMainTypeKind(varOleStr), mtkString);
  EXPECT_EQ(TQvTypes::VarMainTypeKind(varCurrency), mtkFloat);
  EXPECT_EQ(TQvTypes::VarMainTypeKind(varUnknown), mtkNone);
}

TEST(TQvTypes, VarTypeByName) {
  // The rows ending in varEmpty get back the default passed in the call. "NoSuchType" is unknown,
  // and "xsd:int" is a schema name asked for as a type name.
  const std::tuple<std::string_view, TQvTypeNameKind, TVarType> Cases[] = {
      {"Integer", tnkTypeName, varInteger},      {"xsd:dateTime", tnkSchemaName, varDate},
      {"string", tnkTypeName, varUString},       {"WideString", tnkTypeName, varOleStr},
      {"TBytes", tnkTypeName, varArray | varByte}, {"TTypesLeaf", tnkTypeName, varUnknown},
      {"NoSuchType", tnkTypeName, varEmpty},     {"xsd:int", tnkTypeName, varEmpty},
  };
  for (const auto& [Name, Kind, Expected] : Cases) EXPECT_EQ(TQvTypes::GetVarType(Name, Kind, varEmpty), Expected) << Name;
}

TEST(TQvTypes, SerializersFallBackToAncestorThenDefault) {
  // the bare class reaches its ancestors only through its metaclass parent
  const_cast<TMetaClass*>(ClassOf<TTypesBare>())->SetParent(ClassOf<TTypesLeaf>());
  // formats 3 and 4 only, so no other registration of the process interferes
  const TQvTypeSerializers Base{ClassOf<TSerA>(), ClassOf<TSerB>()};
  // A pair may lack one half: this one has no deserializer.
  const TQvTypeSerializers Default{ClassOf<TSerC>(), nullptr};
  const TQvTypeSerializers IntPair{ClassOf<TSerB>(), nullptr};
  TQvTypes::RegisterTypeSerializers(TypeInfo<TTypesMid>(), sfBinary, Base);
  // A null type registers the default pair of the format, used when neither the type nor an
  // ancestor has one.
  TQvTypes::RegisterTypeSerializers(nullptr, sfBinary, Default);
  TQvTypes::RegisterTypeSerializers(TypeInfo<Integer>(), sfBinary, IntPair);
  // sfText gets this one pair and no default, so that the table can also show lookups that find
  // nothing.
  TQvTypes::RegisterTypeSerializers(TypeInfo<TTypesLeaf>(), sfText, Base);

  // A lookup and the serializer class it must end at; Why labels the row when a check fails.
  struct TCase {
    const TQvTypeInfo* Type;
    TQvDataSerializationFormatType Format;
    TClass Serializer;  // nullptr: no pair at all
    const char* Why;
  };
  // The search goes from the type up through its ancestors and then to the default, never down to
  // children. In sfBinary only TTypesMid has a pair, so TTypesLeaf and the bare class below it
  // answer TSerA, while TTypesBase above it answers the default TSerC. In sfText the pair sits on
  // TTypesLeaf, so TTypesMid finds nothing.
  const TCase Cases[] = {
      {TQvTypes::GetTypeInfo<TTypesMid>(), sfBinary, ClassOf<TSerA>(), "own pair"},
      {TQvTypes::GetTypeInfo<TTypesLeaf>(), sfBinary, ClassOf<TSerA>(), "parent's pair"},
      {TQvTypes::GetTypeInfo(ClassOf<TTypesBare>()), sfBinary, ClassOf<TSerA>(), "grandparent's pair"},
      {TQvTypes::GetTypeInfo<TTypesBase>(), sfBinary, ClassOf<TSerC>(), "no ancestor pair: default"},
      {TQvTypes::GetTypeInfo<Integer>(), sfBinary, ClassOf<TSerB>(), "a simple type's own pair"},
      {TQvTypes::GetTypeInfo<Int64>(), sfBinary, ClassOf<TSerC>(), "a simple type: default"},
      {TQvTypes::GetTypeInfo("ArrayOfSomething", tnkSchemaName, true, mtkArray), sfBinary, ClassOf<TSerC>(),
       "virtual type: default"},
      {nullptr, sfBinary, ClassOf<TSerC>(), "no type: default"},
      {TQvTypes::GetTypeInfo<TTypesLeaf>(), sfText, ClassOf<TSerA>(), "own pair, other format"},
      {TQvTypes::GetTypeInfo<TTypesMid>(), sfText, nullptr, "a child's pair does not count, no default"},
      {nullptr, sfText, nullptr, "no default"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    const TQvTypeSerializers* P = TQvTypes::FindSerializers(C.Type, C.Format);
    if (!C.Serializer) {
      EXPECT_EQ(P, nullptr);
      // Moves on to the next row, as there is no pair to look into.
      continue;
    }
    ASSERT_NE(P, nullptr);
    EXPECT_EQ(P->Serializer, C.Serializer);
  }
  // This overload takes the type information directly. The deserializer is inherited along with
  // the serializer, since the whole pair of TTypesMid is found.
  EXPECT_EQ(TQvTypes::FindSerializers(TypeInfo<TTypesLeaf>(), sfBinary)->Deserializer, ClassOf<TSerB>());

  // registering again replaces the pair in place: pointers handed out stay valid
  const TQvTypeSerializers* Before = TQvTypes::FindSerializers(TypeInfo<TTypesMid>(), sfBinary);
  // Has to follow the table above, whose rows still expect the first pair of TTypesMid.
  TQvTypes::RegisterTypeSerializers(TypeInfo<TTypesMid>(), sfBinary, TQvTypeSerializers{ClassOf<TSerB>(), nullptr});
  EXPECT_EQ(TQvTypes::FindSerializers(TypeInfo<TTypesMid>(), sfBinary), Before);
  // Read through the pointer taken before the second registration, so the new contents must be in
  // the old place.
  EXPECT_EQ(Before->Serializer, ClassOf<TSerB>());
  EXPECT_EQ(Before->Deserializer, nullptr);
}

TEST(TQvTypes, FormatNames) {
  EXPECT_EQ(QvDataSerializationFormatNames[sfJSON], "JSON");
  EXPECT_EQ(QvDataSerializationFormatNames[sfXML], "XML");
  const std::pair<std::string_view, TQvDataSerializationFormatType> Cases[] = {
      {"JSON", sfJSON}, {"json", sfJSON}, {"XML", sfXML}, {"DATAPACKET", sfDataPacket},
      {"Binary", sfBinary}, {"text", sfText},
  };
  for (const auto& [Name, Format] : Cases) EXPECT_EQ(GetDataSerializationFormat(Name), Format) << Name;
  // Starts with a known value, so that the check after the loop can tell whether a failed try
  // wrote to it.
  TQvDataSerializationFormatType F = sfXML;
  // Names are matched whole apart from case: a trailing space or an extra prefix makes them
  // unknown.
  for (std::string_view Bad : {"", "JSON ", "X-JSON", "PLAIN"}) {
    EXPECT_FALSE(TryGetDataSerializationFormat(Bad, F)) << Bad;
    EXPECT_THROW((void)GetDataSerializationFormat(Bad), EConvertError) << Bad;
  }
  // All the failed tries above must have left the variable untouched.
  EXPECT_EQ(F, sfXML);
}

TEST(TQvTypes, ConcurrentFirstLookupsShareOneEntry) {
  using TFresh = std::vector<std::array<Int64, 7>>;
  // No other test here looks up this type, so the threads compete to create its entry. The type
  // information is fetched beforehand, which leaves only the registry lookup to the race.
  PTypeInfo Info = TypeInfo<TFresh>();
  // Sized before the threads start: each one writes only its own element and the vector never
  // reallocates, so the results need no lock.
  std::vector<const TQvTypeInfo*> Seen(8, nullptr);
  std::vector<std::thread> Threads;
  for (std::size_t I = 0; I < Seen.size(); ++I)
    Threads.emplace_back([&Seen, Info, I] { Seen[I] = TQvTypes::GetTypeInfo(Info); });
  // Joining first makes the writes of the threads visible to the comparisons below.
  for (std::thread& T : Threads) T.join();
  for (const TQvTypeInfo* P : Seen) EXPECT_EQ(P, Seen[0]);
  // A later lookup must give the same entry as well, so the one the threads agreed on is the one
  // that was kept.
  EXPECT_EQ(Seen[0], TQvTypes::GetTypeInfo(Info));
}

}  // namespace
