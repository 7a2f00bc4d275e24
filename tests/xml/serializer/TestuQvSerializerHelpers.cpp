/*
 * Tests how serializer and deserializer helpers are registered by class or by generic name
 * pattern, found again, and applied to lists, dictionaries, simple types and objects with hooks.
 * The fixture types are registered once through a namespace-scope object, which also registers the
 * recording format. The writing tests pass an object through that format and compare the resulting
 * text, one event per line. The reading tests root a deserializer at an existing object, feed it
 * short text or call its helper directly, then inspect that object.
 */
#include "Components/xml/serializer/uQvSerializerHelpers.h"

#include "SerRecordingFormat.h"

#include "Components/common/uQvXSSimpleTypes.h"
#include "Platform/rtl/Generics.h"

#include <gtest/gtest.h>

namespace qv::test {
namespace {

class THlpItem : public TObject {
public:
  int FA = 0;
  std::string FB;
};
// Fits a list of THlpItem through inheritance, while THlpOther shares only TObject with it; the
// item creation test depends on that difference.
class THlpItemEx : public THlpItem {};
class THlpOther : public TObject {};

// A simple type that keeps "no value" apart from zero: FHas decides whether the Variant is empty,
// and FValue alone cannot tell the two states apart.
class THlpInt : public TQvCustomSimpleType {
public:
  Variant GetAsVariant() const override { return FHas ? Variant(FValue) : Variant(); }
  // An empty value clears the object and resets FValue to 0. AsInteger is called only when there
  // is something to convert.
  void SetValue(const TValue& AValue) override {
    FHas = !AValue.IsEmpty();
    FValue = FHas ? AValue.AsInteger() : 0;
  }
  // The type is reported even while no value is held, so an unset object is still recorded as
  // System.Integer.
  PTypeInfo GetValueType() const override { return TypeInfo<Integer>(); }
  Integer FValue = 0;
  bool FHas = false;
};

class THlpHolder : public TObject {
public:
  // FNum may still be null here, which delete accepts.
  ~THlpHolder() override { delete FNum; }
  THlpInt* FNum = nullptr;  // owned
};

// registry fixtures: a small hierarchy of their own
class TRegBase : public TObject {};
class TRegDerived : public TRegBase {};
class TRegUnrelated : public TObject {};
// The four helpers add no behaviour. They exist as distinct classes so that a dynamic_cast on a
// lookup result shows which registration was found.
class TRegSerA : public TQvSerializerHelper {};
class TRegSerB : public TQvSerializerHelper {};
class TRegDesA : public TQvDeserializerHelper {};
class TRegDesB : public TQvDeserializerHelper {};
template <class T>
class TRegBox : public TRegBase {};

/// Refuses the child "Skip", renames "Ren" and ignores "Ign" in the data.
class THooked : public TQvSerializableObject {
public:
  ~THooked() override {
    delete FSkip;
    delete FRen;
  }
  // Name is passed by reference, so assigning to it changes the name that gets written. "Skip" is
  // refused before the base class is asked; a renamed child still needs the base class to agree.
  bool CanSerializeChild(TQvSerializer* S, TObject* O, TClass C, std::string& Name) override {
    if (Name == "Skip") return false;
    if (Name == "Ren") Name = "Renamed";
    return TQvSerializableObject::CanSerializeChild(S, O, C, Name);
  }
  // Answers for names found in the data, which need not belong to a registered property: "Ign" has
  // none.
  TQvCanDeserialize CanDeserialize(TQvDeserializer* D, std::string& Ns, std::string& Name, std::string& Q) override {
    if (Name == "Ign") return desIgnore;
    return TQvSerializableObject::CanDeserialize(D, Ns, Name, Q);
  }
  int FNum = 0;
  THlpItem* FSkip = nullptr;  // owned
  THlpItem* FRen = nullptr;   // owned
};

// Parents are registered before their descendants. The qualified names given here reappear in the
// expected recordings, and the property names of THooked are the ones its hooks compare, so change
// them together.
const TQvRegistration Registration([] {
  QvRegisterType<THlpItem>("uHlpTest.THlpItem")
      .Parent<TObject>()
      .Property("A", &THlpItem::FA, &THlpItem::FA)
      .Property("B", &THlpItem::FB, &THlpItem::FB);
  QvRegisterType<THlpItemEx>("uHlpTest.THlpItemEx").Parent<THlpItem>();
  QvRegisterType<THlpOther>("uHlpTest.THlpOther").Parent<TObject>();
  QvRegisterType<THlpInt>("uHlpTest.THlpInt").Parent<TQvCustomSimpleType>();
  QvRegisterType<THlpHolder>("uHlpTest.THlpHolder").Parent<TObject>().Property("Num", &THlpHolder::FNum, &THlpHolder::FNum);
  QvRegisterType<TRegBase>("uHlpTest.TRegBase").Parent<TObject>();
  QvRegisterType<TRegDerived>("uHlpTest.TRegDerived").Parent<TRegBase>();
  QvRegisterType<TRegUnrelated>("uHlpTest.TRegUnrelated").Parent<TObject>();
  QvRegisterType<TRegSerA>("uHlpTest.TRegSerA").Parent<TQvSerializerHelper>();
  QvRegisterType<TRegSerB>("uHlpTest.TRegSerB").Parent<TQvSerializerHelper>();
  QvRegisterType<TRegDesA>("uHlpTest.TRegDesA").Parent<TQvDeserializerHelper>();
  QvRegisterType<TRegDesB>("uHlpTest.TRegDesB").Parent<TQvDeserializerHelper>();
  QvRegisterType<THooked>("uHlpTest.THooked")
      .Parent<TObject>()
      .Property("Num", &THooked::FNum, &THooked::FNum)
      .Property("Skip", &THooked::FSkip, &THooked::FSkip)
      .Property("Ren", &THooked::FRen, &THooked::FRen);
  RegisterRecordingFormat();
});

std::string Rec(TObject* O) { return std::string(QvSerialize(cRecFormat, TValue::FromObject(O))); }
// The added newline ties the match to the end of a line, so a line that merely continues after the
// given text does not count. The start is not tied.
bool Has(const std::string& Out, std::string_view Line) { return Out.find(std::string(Line) + "\n") != std::string::npos; }

TEST(QvSerializerHelperRegistry, ClassEntriesOrderAndCombinations) {
  QvRegisterSerializerHelper(ClassOf<TRegBase>(), ClassOf<TRegSerA>(), nullptr);
  QvRegisterSerializerHelper(ClassOf<TRegDerived>(), ClassOf<TRegSerB>(), ClassOf<TRegDesB>());
  // the derived class landed before its ancestor
  EXPECT_NE(dynamic_cast<TRegSerB*>(FindSerializerHelper(ClassOf<TRegDerived>()).get()), nullptr);
  EXPECT_NE(dynamic_cast<TRegSerA*>(FindSerializerHelper(ClassOf<TRegBase>()).get()), nullptr);
  EXPECT_EQ(FindSerializerHelper(ClassOf<TRegUnrelated>()), nullptr);
  // The base was registered with a serializer helper only, so the lookup in the other direction
  // yields null.
  EXPECT_EQ(FindDeserializerHelper(ClassOf<TRegBase>()), nullptr);
  // the same pair again: one record; a nil deserializer helper may be set later
  QvRegisterSerializerHelper(ClassOf<TRegBase>(), ClassOf<TRegSerA>(), nullptr);
  // Fills the empty deserializer slot of the existing record; the next call, with TRegDesB,
  // conflicts because the slot now holds TRegDesA.
  QvRegisterSerializerHelper(ClassOf<TRegBase>(), ClassOf<TRegSerA>(), ClassOf<TRegDesA>());
  EXPECT_NE(dynamic_cast<TRegDesA*>(FindDeserializerHelper(ClassOf<TRegBase>()).get()), nullptr);
  try {
    QvRegisterSerializerHelper(ClassOf<TRegBase>(), ClassOf<TRegSerA>(), ClassOf<TRegDesB>());
    ADD_FAILURE() << "accepted";
  } catch (const EAssertionFailed& E) {
    // Searching backwards from position 0 makes this a prefix test, so the message may carry
    // further text.
    EXPECT_EQ(E.Message().rfind("Invalid Serializer/Deserializer combination!", 0), 0u);
  }
  // The rejected call must leave the earlier pairing in place.
  EXPECT_NE(dynamic_cast<TRegDesA*>(FindDeserializerHelper(ClassOf<TRegBase>()).get()), nullptr);
}

// Each top-level type argument becomes one T and nested arguments vanish with their parent:
// TList<TPair<A,B>> has one argument and gives TList<T>, despite the inner comma. A name without
// arguments stays as it is.
TEST(QvSerializerHelperRegistry, GenericNamePatterns) {
  struct TCase { const char* Name; const char* Placeholder; };
  const TCase Cases[] = {
      {"TObjectList<Unit.TFoo>", "TObjectList<T>"},
      {"TObjectDictionary<System.string,Unit.TBar>", "TObjectDictionary<T,T>"},
      {"TList<TPair<A,B>>", "TList<T>"},
      {"TPlain", "TPlain"},
  };
  for (const TCase& C : Cases) EXPECT_EQ(QvGenericPlaceholder(C.Name), C.Placeholder) << C.Name;
  EXPECT_NE(dynamic_cast<TQvObjectListSerializerHelper*>(FindSerializerHelper(ClassOf<TObjectList<THlpItem>>()).get()),
            nullptr);
  using TDict = TObjectDictionary<std::string, THlpItem*>;
  (void)TypeInfo<TDict>();
  EXPECT_NE(dynamic_cast<TQvDictionarySerializerHelper*>(FindSerializerHelper(ClassOf<TDict>()).get()), nullptr);
  EXPECT_EQ(FindDeserializerHelper(ClassOf<TDict>()), nullptr);
  // a name entry without a serializer helper ends the search, whatever the ancestors have
  QvRegisterSerializerHelper("TRegBox<T>", nullptr, ClassOf<TRegDesA>());
  // The registered name reduces to TRegBox<T>, which is how this instantiation meets the pattern
  // entry made just before.
  QvRegisterType<TRegBox<int>>("uHlpTest.TRegBox<System.Integer>").Parent<TRegBase>();
  EXPECT_EQ(FindSerializerHelper(ClassOf<TRegBox<int>>()), nullptr);
  // the base's own entry is untouched (registered here too: tests run one per process)
  QvRegisterSerializerHelper(ClassOf<TRegBase>(), ClassOf<TRegSerA>(), ClassOf<TRegDesA>());
  EXPECT_NE(dynamic_cast<TRegSerA*>(FindSerializerHelper(ClassOf<TRegBase>()).get()), nullptr);
}

// The full text is compared, so event order counts too. The list opens twice, once as the unnamed
// root and once as Items, and the last field of a Start or Value line is the zero-based array
// position, or -1 outside an array.
TEST(TQvSerializerHelpers, ObjectListsAreWrittenAsArrays) {
  TObjectList<THlpItem> L(true);
  auto* A = new THlpItem;
  A->FA = 1;
  A->FB = "x";
  L.Add(A);
  std::string Out = Rec(&L);
  const std::string Item = "uHlpTest.THlpItem";
  const std::string List = TypeInfo<TObjectList<THlpItem>>()->QualifiedName();
  EXPECT_EQ(Out, "Start(," + List + ",-1)\n"
                 "Name(Items,0,28,26)\n"
                 "Start(Items," + List + ",-1)\n"
                 "Start(THlpItem," + Item + ",0)\n"
                 "Name(A,1,28,7)\nValue(A,System.Integer,1,-1)\n"
                 "Name(B,1,28,15)\nValue(B,System.string,x,-1)\n"
                 "End(THlpItem," + Item + ",0)\n"
                 "End(Items," + List + ",-1)\n"
                 "End(," + List + ",-1)\n");
  TObjectList<THlpItem> Empty(true);
  EXPECT_FALSE(Has(Rec(&Empty), "Start(THlpItem," + Item + ",0)"));
}

TEST(TQvSerializerHelpers, GenericListsAreWrittenAsArraysOfValues) {
  TList<int> L;
  L.Add(4);
  L.Add(5);
  std::string Out = Rec(&L);
  EXPECT_TRUE(Has(Out, "Value(int,System.Integer,4,0)")) << Out;
  EXPECT_TRUE(Has(Out, "Value(int,System.Integer,5,1)"));
}

TEST(TQvSerializerHelpers, DictionariesAreWrittenAsKeyValueItems) {
  TObjectDictionary<std::string, THlpItem*> D;
  for (const char* K : {"k1", "k2", "k3"}) D.Add(K, new THlpItem);
  std::string Out = Rec(&D);
  int Items = 0;
  // Counts occurrences by resuming one character past each hit. Together with the single check for
  // k2, this leaves the order of the dictionary items open.
  for (std::size_t P = Out.find("Start(item,"); P != std::string::npos; P = Out.find("Start(item,", P + 1)) ++Items;
  EXPECT_EQ(Items, 3) << Out;
  EXPECT_TRUE(Has(Out, "Value(Key,System.string,k2,-1)"));
  EXPECT_TRUE(Has(Out, "Start(Value,uHlpTest.THlpItem,-1)"));
}

TEST(TQvSerializerHelpers, SimpleTypesAreOneValue) {
  THlpHolder H;
  H.FNum = new THlpInt;
  EXPECT_TRUE(Has(Rec(&H), "Value(Num,System.Integer,(empty),-1)"));
  H.FNum->SetValue(TValue::From<Integer>(5));
  std::string Out = Rec(&H);
  EXPECT_TRUE(Has(Out, "Name(Num,0,28,7)"));
  // A simple type must appear as a plain value under its property name, never as a nested object.
  EXPECT_EQ(Out.find("Start(Num"), std::string::npos);
  // read back through the deserializer helper
  TQvDeserializerPtr Dz = QvCreateDeserializer(cRecFormat, TValue::FromObject(&H));
  // Opens the child Num, gives it the value 42 and closes it. The value ends up in the THlpInt
  // that H already holds, replacing the 5.
  Dz->Deserialize(TQvSerializedData("{ Num\n. 42\n}\n"));
  EXPECT_EQ(H.FNum->FValue, 42);
}

TEST(TQvSerializerHelpers, ObjectListItemsAreCreatedOnlyForOwningListsAndFittingClasses) {
  TObjectList<THlpItem> L(true);
  TQvDeserializerPtr D = QvCreateDeserializer(cRecFormat, TValue::FromObject(&L));
  // Helper is only a plain pointer for the calls below; Own takes over the object and frees it.
  auto* Helper = FindDeserializerHelper(L.ClassType()).release();
  std::unique_ptr<TQvDeserializerHelper> Own(Helper);
  struct TCase { const char* Type; TQvCanDeserialize Answer; };
  const TCase Cases[] = {
      {"uHlpTest.THlpItemEx", desYes},
      {"uHlpTest.THlpOther", desNo},
      {"uHlpTest.Missing", desNo},
  };
  for (const TCase& C : Cases) {
    // The strings are passed as modifiable references, so every case starts with new ones.
    std::string Ns, Name = "item", Q = C.Type;
    EXPECT_EQ(Helper->CanDeserialize(D.get(), Ns, Name, Q), C.Answer) << C.Type;
  }
  // A desYes answer also creates the object and adds it to the list. Of the three cases only
  // THlpItemEx fits, hence one item; the unrelated and the unknown class add nothing.
  ASSERT_EQ(L.Count(), 1);
  EXPECT_NE(dynamic_cast<THlpItemEx*>(L[0]), nullptr);
  L.SetOwnsObjects(false);
  std::string Ns, Name = "item", Q = "uHlpTest.THlpItem";
  // Even the exact item class is refused while the list does not own its objects.
  EXPECT_EQ(Helper->CanDeserialize(D.get(), Ns, Name, Q), desNo);
  // Ownership is switched back on so that the list frees the THlpItemEx created above.
  L.SetOwnsObjects(true);
}

TEST(TQvSerializableObject, HooksShapeTheOutputAndTheLookup) {
  THooked H;
  H.FNum = 1;
  H.FSkip = new THlpItem;
  H.FRen = new THlpItem;
  std::string Out = Rec(&H);
  EXPECT_EQ(Out.find("Start(Skip"), std::string::npos);
  EXPECT_TRUE(Has(Out, "Start(Renamed,uHlpTest.THlpItem,-1)")) << Out;
  // neutral hooks write what the plain walk writes
  THooked Plain;
  Plain.FNum = 2;
  EXPECT_TRUE(Has(Rec(&Plain), "Value(Num,System.Integer,2,-1)"));
  TQvDeserializerPtr D = QvCreateDeserializer(cRecFormat, TValue::FromObject(&H));
  // Ign matches no property, yet its desIgnore answer lets reading continue to Num, which changes
  // from 1 to 7.
  D->Deserialize(TQvSerializedData("= Ign 5\n= Num 7\n"));
  EXPECT_EQ(H.FNum, 7);
}

}  // namespace
}  // namespace qv::test
