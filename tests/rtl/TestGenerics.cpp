/*
 * Checks an owning list, an insertion-ordered dictionary and an owning dictionary, first by direct
 * calls and then through run-time type information. Ownership is measured with the shared counter
 * PersonsFreed: the ownership tests set it to zero, hand over objects made with new, and compare
 * the count after removal, replacement and end of scope. The last test starts from a plain TObject
 * pointer and reaches the same containers by class, property and method name.
 */
#include "Platform/rtl/Generics.h"

#include "tests/rtl/RttiFixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qv;
using namespace demo;

namespace {

TEST(Generics, ObjectListOwnsAndExtracts) {
  PersonsFreed = 0;
  {
    TObjectList<TPerson> L;
    EXPECT_TRUE(L.GetOwnsObjects());
    auto* A = new TPerson("a");
    auto* B = new TPerson("b");
    auto* C = new TPerson("c");
    EXPECT_EQ(L.Add(A), 0);
    L.Add(B);
    L.Insert(0, C);
    EXPECT_EQ(L.Count(), 3);
    EXPECT_EQ(L[0], C);
    EXPECT_EQ(L.IndexOf(B), 2);
    // Extract gives ownership back without freeing, so the counter stays 0 and the test has to
    // delete C itself. That delete brings it to 1, and removing A brings it to 2.
    EXPECT_EQ(L.Extract(C), C);
    EXPECT_EQ(PersonsFreed, 0);
    delete C;
    EXPECT_EQ(L.Remove(A), 0);
    EXPECT_EQ(PersonsFreed, 2);
    L.SetItem(0, new TPerson("d"));  // frees b
    EXPECT_EQ(PersonsFreed, 3);
    EXPECT_THROW((void)L.GetItem(1), EArgumentOutOfRangeException);
    EXPECT_EQ(L.Remove(A), -1);
  }
  EXPECT_EQ(PersonsFreed, 4) << "the list frees what it holds";
  TPerson Kept("k");
  {
    // The list holds the address of a stack object, so it must be created as non-owning; an owning
    // list would call delete on Kept.
    TObjectList<TPerson> NotOwning(false);
    NotOwning.Add(&Kept);
    NotOwning.Clear();
  }
  EXPECT_EQ(PersonsFreed, 4);
}

TEST(Generics, DictionaryKeepsInsertionOrderAndReportsErrors) {
  TDictionary<std::string, int> D;
  D.Add("z", 1);
  D.Add("a", 2);
  D.Add("m", 3);
  // Traced order: z, a, m loses a, then b is appended, giving z, m, b. Setting z again changes its
  // value to 5 but keeps its first place.
  D.Remove("a");
  D.AddOrSetValue("b", 4);
  D.AddOrSetValue("z", 5);
  EXPECT_EQ(D.Keys()->ToArray(), (std::vector<std::string>{"z", "m", "b"}));
  EXPECT_EQ(D.Values()->ToArray(), (std::vector<int>{5, 3, 4}));
  EXPECT_EQ(D["m"], 3);
  int V = 0;
  EXPECT_TRUE(D.TryGetValue("b", V));
  EXPECT_EQ(V, 4);
  EXPECT_FALSE(D.TryGetValue("B", V)) << "keys compare exactly";
  try {
    D.Add("m", 9);
    ADD_FAILURE() << "added";
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "Duplicates not allowed");
  }
  try {
    (void)D["q"];
    ADD_FAILURE() << "found";
  } catch (const EListError& E) {
    EXPECT_EQ(E.Message(), "Item not found");
  }
  auto Pairs = D.ToArray();
  ASSERT_EQ(Pairs.size(), 3u);
  EXPECT_EQ(Pairs[2].Key, "b");
  EXPECT_EQ(Pairs[2].Value, 4);
}

TEST(Generics, ObjectDictionaryFreesWhatItOwns) {
  PersonsFreed = 0;
  {
    TObjectDictionary<std::string, TBar*> D;  // owns values by default
    D.Add("x", new TBar(1));
    D.AddOrSetValue("x", new TBar(2));  // replaced value freed
    EXPECT_EQ(PersonsFreed, 1);
    D.Add("y", new TBar(3));
    D.Remove("y");
    EXPECT_EQ(PersonsFreed, 2);
  }
  EXPECT_EQ(PersonsFreed, 3);
  {
    TObjectDictionary<TBar*, TBar*> Both({doOwnsKeys, doOwnsValues});
    // The explicit set covers the key as well as the value, so this one pair adds two to the
    // count: 3 + 2 = 5.
    Both.Add(new TBar, new TBar);
  }
  EXPECT_EQ(PersonsFreed, 5);
}

TEST(Generics, ContainersAreReachedThroughTheirMethods) {
  TObjectList<TPerson> L;
  L.Add(new TPerson("a"));
  TObject* Obj = &L;
  TRttiType* T = TRttiContext::GetType(Obj->ClassType());
  ASSERT_NE(T, nullptr);
  EXPECT_EQ(T->Name(), "TObjectList<uDemo.TPerson>");
  EXPECT_EQ(T->GetProperty("OwnsObjects")->GetValue(Obj).AsBoolean(), true);
  // The new object passes to the list through the invoked Add, so nothing here deletes it.
  std::vector<TValue> Args{TValue::From<TPerson*>(new TPerson("b"))};
  EXPECT_EQ(T->GetMethod("Add")->Invoke(Obj, Args).AsInteger(), 1);
  EXPECT_EQ(T->GetProperty("Count")->GetValue(Obj).AsInteger(), 2);
  TValue Item = T->GetIndexedProperty("Items")->GetValue(Obj, TValue::From<int>(1));
  EXPECT_EQ(Item.TypeInfo(), TypeInfo<TPerson>());
  EXPECT_EQ(static_cast<TPerson*>(Item.AsObject())->GetName(), "b");
  EXPECT_EQ(T->GetMethod("ToArray")->Invoke(Obj, {}).GetArrayLength(), 2);
  EXPECT_EQ(T->GetMethods("Create").size(), 3u);

  TObjectDictionary<std::string, TBar*> D;
  D.Add("k1", new TBar(1));
  D.Add("k2", new TBar(2));
  TObject* DObj = &D;
  TRttiType* DT = TRttiContext::GetType(DObj->ClassType());
  EXPECT_EQ(DT->QualifiedName(), "System.Generics.Collections.TObjectDictionary<System.string,uDemo.TBar>");
  // The collection arrives as a plain object, so its own class is looked up before Count and
  // ToArray can be reached.
  TObject* Keys = DT->GetProperty("Keys")->GetValue(DObj).AsObject();
  TRttiType* KT = TRttiContext::GetType(Keys->ClassType());
  EXPECT_EQ(KT->GetProperty("Count")->GetValue(Keys).AsInteger(), 2);
  TValue KA = KT->GetMethod("ToArray")->Invoke(Keys, {});
  EXPECT_EQ(KA.GetArrayElement(1).AsString(), "k2");
  TObject* Values = DT->GetProperty("Values")->GetValue(DObj).AsObject();
  TValue VA = TRttiContext::GetType(Values->ClassType())->GetMethod("ToArray")->Invoke(Values, {});
  EXPECT_EQ(static_cast<TBar*>(VA.GetArrayElement(0).AsObject())->Value, 1);
  EXPECT_EQ(DT->GetIndexedProperty("Items")->GetValue(DObj, TValue::From<std::string>("k2")).AsType<TBar*>()->Value, 2);

  // an instance created by name through the registered constructor
  std::unique_ptr<TObject> Made(TRttiContext::CreateInstance("TObjectList<uDemo.TPerson>"));
  EXPECT_EQ(Made->ClassType(), ClassOf<TObjectList<TPerson>>());
}

}  // namespace
