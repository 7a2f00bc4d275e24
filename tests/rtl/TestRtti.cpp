/*
 * Reads, writes, invokes and creates things through run-time type information and compares the
 * results with direct access to the same objects. A test gets a TRttiType from a C++ type or a
 * registered name, looks up a field, property or method on it, and passes the instance together
 * with TValue arguments, which are converted to the member's declared type. Records are passed by
 * their own address and class instances as TObject. Most types come from the shared fixture; the
 * event class near the end registers itself here.
 */
#include "Platform/rtl/Rtti.h"

#include "tests/rtl/RttiFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace qv;
using namespace demo;

namespace {

// Keeps the order of the given members, so the comparisons below check order as well as content.
std::vector<std::string> Names(const auto& Members) {
  std::vector<std::string> R;
  for (auto* M : Members) R.push_back(M->Name());
  return R;
}

TEST(Rtti, RecordFieldsOfEveryKindReadAndWriteThroughTValue) {
  TRttiType* T = TRttiContext::GetType<TAllKinds>();
  ASSERT_TRUE(T->IsRecord());
  TAllKinds R;
  // P, G and Ev are stored in R by the loop and compared or called after it, so they have to live
  // as long as R is used.
  TPerson P("p");
  IRef<IGreeter> G(new TGreeter);
  bool Called = false;
  std::function<void(TObject*)> Ev = [&](TObject*) { Called = true; };
  // Text is null where the printed form is not compared; those rows are checked by identity after
  // the loop instead.
  struct TCase {
    const char* Field;
    TValue Value;
    const char* Text;  // ToString of what reads back
  };
  // Several rows pass a type other than the field's, such as an int for FDouble and FVariant, to
  // exercise conversion. Others pick values a narrower or signed type would lose: 4000000000 is
  // beyond a signed 32-bit integer, and 1 << 63 beyond a signed 64-bit one.
  const TCase Cases[] = {
      {"FShortInt", TValue::From<Int64>(-5), "-5"},  // converted to the field type
      {"FSmallInt", TValue::From<SmallInt>(-300), "-300"},
      {"FInteger", TValue::From<Integer>(123456), "123456"},
      {"FByte", TValue::From<Byte>(200), "200"},
      {"FWord", TValue::From<Word>(60000), "60000"},
      {"FCardinal", TValue::From<Cardinal>(4000000000u), "4000000000"},
      {"FInt64", TValue::From<Int64>(-(1ll << 40)), "-1099511627776"},
      {"FUInt64", TValue::From<UInt64>(1ull << 63), "9223372036854775808"},
      {"FNativeInt", TValue::From<NativeInt>(-7), "-7"},
      {"FSingle", TValue::From<Single>(0.5f), "0.5"},
      {"FDouble", TValue::From<int>(3), "3"},
      {"FCurrency", TValue::From<Currency>(Currency(9.99)), "9.99"},
      {"FDateTime", TValue::From<TDateTime>(TDateTime(1.5)), "1.5"},
      {"FBoolean", TValue::From<bool>(true), "True"},
      {"FWordBool", TValue::From<bool>(true), "True"},
      {"FChar", TValue::From<Char>(U'\u20ac'), "\xe2\x82\xac"},
      {"FAnsiChar", TValue::From<AnsiChar>('z'), "z"},
      {"FString", TValue::From<std::string>("s"), "s"},
      {"FAnsiString", TValue::From<std::string>("a"), "a"},
      {"FUTF8String", TValue::From<UTF8String>("u"), "u"},
      {"FWideString", TValue::From<WideString>("w"), "w"},
      {"FShortString", TValue::From<ShortString>("sh"), "sh"},
      {"FVariant", TValue::From<int>(4), "4"},
      {"FValue", TValue::From<TValue>(TValue::From<int>(8)), "8"},
      {"FBytes", TValue::From<TBytes>({1, 2}), "(dynamic array)"},
      {"FGUID", TValue::From<TGUID>(IGreeter::IID), "{6B1C1B0E-2D6B-4C7E-9A53-0C2D4F7A9E11}"},
      {"FColor", TValue::From<TColor>(clBlue), "clBlue"},
      {"FColors", TValue::From<TColors>(TColors{clGreen}), "[clGreen]"},
      {"FPoint", TValue::From<TPoint>(TPoint{1, 2}), "(record)"},
      {"FStatic", TValue::From<std::array<Integer, 3>>({1, 2, 3}), "(array)"},
      {"FPoints", TValue::From<std::vector<TPoint>>({TPoint{}}), "(dynamic array)"},
      {"FPerson", TValue::From<TPerson*>(&P), nullptr},
      {"FGreeter", TValue::From(G), nullptr},
      {"FClass", TValue::From<TClass>(ClassOf<TPerson>()), nullptr},
      {"FEvent", TValue::From(Ev), "(method)"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Field);
    TRttiField* F = T->GetField(C.Field);
    ASSERT_NE(F, nullptr);
    EXPECT_EQ(F->Parent(), T);
    F->SetValue(&R, C.Value);
    TValue Back = F->GetValue(&R);
    // The value read back carries the field's type, not the type that was put in: the int 3
    // written to FDouble returns as a Double.
    EXPECT_EQ(Back.TypeInfo(), F->FieldTypeInfo());
    if (C.Text) {
      EXPECT_EQ(Back.ToString(), C.Text);
    }
  }
  EXPECT_EQ(R.FShortInt, -5);
  EXPECT_EQ(R.FCardinal, 4000000000u);
  EXPECT_EQ(R.FPerson, &P);
  EXPECT_EQ(R.FGreeter.get(), G.get());
  EXPECT_EQ(R.FClass, ClassOf<TPerson>());
  EXPECT_EQ(R.FPoint.Y, 2);
  EXPECT_EQ(R.FStatic[2], 3);
  EXPECT_EQ(R.FBytes, (TBytes{1, 2}));
  EXPECT_EQ(R.FVariant.AsInteger(), 4);
  EXPECT_EQ(R.FValue.AsType<int>(), 8);
  // Calling the stored function proves that it is the one assigned; the lambda ignores its
  // argument, so null will do.
  R.FEvent(nullptr);
  EXPECT_TRUE(Called);
  EXPECT_EQ(T->GetField("FPoint")->Offset(),
            static_cast<std::size_t>(reinterpret_cast<char*>(&R.FPoint) - reinterpret_cast<char*>(&R)));
  // Counts the registered fields, so registering another one for TAllKinds means raising this
  // number.
  EXPECT_EQ(T->GetDeclaredFields().size(), 36u);

  // the record instance pointer is the struct's address; nested records through it
  TRttiField* PF = T->GetField("FPoint");
  TRttiField* X = TRttiContext::GetType<TPoint>()->GetField("X");
  // X is relative to a TPoint, not to the outer record, so it needs the address of FPoint inside
  // R. Writing through that address changes R itself.
  X->SetValue(PF->GetAddress(&R), TValue::From<int>(77));
  EXPECT_EQ(R.FPoint.X, 77);
  // a growing dynamic array written back into its field
  TValue Arr = T->GetField("FPoints")->GetValue(&R);
  // The loop left one point in the field; growing the array to three and storing it must make the
  // field three long.
  Arr.SetArrayLength(3);
  T->GetField("FPoints")->SetValue(&R, Arr);
  EXPECT_EQ(R.FPoints.size(), 3u);

  // Text is not parsed into a number, and 256, one more than a Byte can hold, is refused rather
  // than wrapped to 0.
  EXPECT_THROW(T->GetField("FInteger")->SetValue(&R, TValue::From<std::string>("1")), EInvalidCast);
  EXPECT_THROW(T->GetField("FByte")->SetValue(&R, TValue::From<int>(256)), EInvalidCast);
  // The cast fixes the argument as a raw address. Reading from a null instance raises an error of
  // its own, not a cast error.
  EXPECT_THROW((void)T->GetField("FInteger")->GetValue(static_cast<const void*>(nullptr)), EInvalidOperation);
}

TEST(Rtti, ClassMembersListOwnFirstThenAncestors) {
  TRttiType* S = TRttiContext::GetType<TStudent>();
  ASSERT_TRUE(S->IsInstance());
  EXPECT_EQ(S->QualifiedName(), "uDemo.TStudent");
  EXPECT_EQ(S->BaseType(), TRttiContext::GetType<TPerson>());
  // The chain runs TStudent, TPerson, TObject and then ends in null, which is what a loop over
  // base types can stop on.
  EXPECT_EQ(S->BaseType()->BaseType(), TRttiContext::GetType<TObject>());
  EXPECT_EQ(S->BaseType()->BaseType()->BaseType(), nullptr);
  EXPECT_EQ(S->MetaclassType(), ClassOf<TStudent>());
  EXPECT_EQ(Names(S->GetFields()), (std::vector<std::string>{"School", "FName", "Age", "Friend"}));
  EXPECT_EQ(Names(S->GetDeclaredFields()), (std::vector<std::string>{"School"}));
  EXPECT_EQ(Names(S->GetProperties()), (std::vector<std::string>{"Name", "NameLength", "Years"}));
  std::vector<std::string> M = Names(S->GetMethods());
  EXPECT_EQ(M.front(), "Greet");
  // The first Greet and Create belong to TStudent, the next five entries to TPerson and the last
  // Create to TObject. A method of the same name in a derived class does not hide the inherited
  // one in this list.
  EXPECT_EQ(M, (std::vector<std::string>{"Greet", "Create", "Greet", "Split", "Make", "Create", "Create", "Create"}));
  EXPECT_TRUE(S->InheritsFrom(TRttiContext::GetType<TPerson>()));

  // lookups ignore case and find the most derived member first, across overloads
  EXPECT_EQ(S->GetField("fname"), TRttiContext::GetType<TPerson>()->GetField("FName"));
  EXPECT_EQ(S->GetProperty("NAME")->Name(), "Name");
  EXPECT_EQ(S->GetProperty("Nope"), nullptr);
  const auto& Greets = S->GetMethods("greet");
  ASSERT_EQ(Greets.size(), 2u);
  EXPECT_EQ(Greets[0]->Parent(), S);
  EXPECT_EQ(Greets[1]->Parent(), TRttiContext::GetType<TPerson>());
  EXPECT_TRUE(S->GetMethods("nothing").empty());
  // GetMethod returns a single method, so with overloads the first in derived-to-base order wins;
  // GetMethods is the way to reach the others.
  EXPECT_EQ(S->GetMethod("create")->GetParameters().size(), 0u) << "the nearest Create";
}

TEST(Rtti, VisibilityDefaultsAndPropertyAccess) {
  TRttiType* T = TRttiContext::GetType<TPerson>();
  EXPECT_EQ(T->GetField("FName")->Visibility(), mvPrivate);
  EXPECT_EQ(T->GetField("Age")->Visibility(), mvPublic);
  EXPECT_EQ(T->GetProperty("Name")->Visibility(), mvPublished);
  EXPECT_EQ(T->GetProperty("Years")->Visibility(), mvPublic);
  EXPECT_EQ(T->GetMethod("Greet")->Visibility(), mvPublic);
  EXPECT_EQ(T->GetMethod("Split")->Visibility(), mvPublished);

  TStudent S;
  TObject* Obj = &S;  // class instances are passed as the object
  // T describes TPerson while the object is a TStudent: members looked up on a base type work on
  // instances of derived classes.
  TRttiProperty* Name = T->GetProperty("Name");
  EXPECT_TRUE(Name->IsReadable());
  EXPECT_TRUE(Name->IsWritable());
  EXPECT_EQ(Name->PropertyTypeInfo(), TypeInfo<std::string>());
  Name->SetValue(Obj, TValue::From<std::string>("Ann"));
  EXPECT_EQ(S.GetName(), "Ann");
  EXPECT_EQ(Name->GetValue(Obj).AsString(), "Ann");
  // The property and the private field show the same text, so visibility is only reported here and
  // does not block access.
  EXPECT_EQ(T->GetField("FName")->GetValue(Obj).AsString(), "Ann");

  TRttiProperty* Len = T->GetProperty("NameLength");
  EXPECT_TRUE(Len->IsReadable());
  EXPECT_FALSE(Len->IsWritable());
  // "Ann" has three characters; the length follows the name that was set through the other
  // property.
  EXPECT_EQ(Len->GetValue(Obj).AsInteger(), 3);
  // A property without a setter raises ERttiException, so callers can ask IsWritable first.
  EXPECT_THROW(Len->SetValue(Obj, TValue::From<int>(1)), ERttiException);

  T->GetProperty("Years")->SetValue(Obj, TValue::From<Byte>(41));
  EXPECT_EQ(S.Age, 41);
  EXPECT_EQ(T->GetProperty("Years")->GetValue(Obj).AsInteger(), 41);
  // A TStudent fits the field, but the unrelated TBar below raises EInvalidCast, although both are
  // objects.
  T->GetField("Friend")->SetValue(Obj, TValue::From<TStudent*>(&S));
  EXPECT_EQ(S.Friend, &S);
  TBar Bar;
  EXPECT_THROW(T->GetField("Friend")->SetValue(Obj, TValue::From<TBar*>(&Bar)), EInvalidCast);
  T->GetField("Friend")->SetValue(Obj, TValue::From<TBar*>(nullptr));  // a nil object fits any class
  EXPECT_EQ(S.Friend, nullptr);

  TRttiIndexedProperty* Tags = T->GetIndexedProperty("tags");
  ASSERT_NE(Tags, nullptr);
  EXPECT_FALSE(Tags->IsWritable());
  EXPECT_EQ(Tags->IndexTypeInfo(), TypeInfo<int>());
  // The Byte index is converted to the declared int index type before the getter runs, and the
  // result joins the name and the index.
  EXPECT_EQ(Tags->GetValue(Obj, TValue::From<Byte>(2)).AsString(), "Ann#2");
}

TEST(Rtti, InstancesAreAdjustedWhenTObjectIsNotTheFirstBase) {
  TMulti M;
  TRttiType* T = TRttiContext::GetType<TMulti>();
  TObject* Obj = &M;
  // Guards the test itself: if both addresses were equal, a missing adjustment would go unnoticed
  // below.
  ASSERT_NE(static_cast<void*>(Obj), static_cast<void*>(&M));
  T->GetField("Value")->SetValue(Obj, TValue::From<int>(21));
  EXPECT_EQ(M.Value, 21);
  // Here the instance is given as &M, above as Obj. The addresses differ, yet both must lead to
  // the same Value.
  EXPECT_EQ(T->GetField("Value")->GetValue(&M).AsInteger(), 21);
  // Passing the instance inside a TValue needs the same adjustment; a wrong address would not read
  // 21 and double it to 42.
  EXPECT_EQ(T->GetMethod("Twice")->Invoke(TValue::From<TMulti*>(&M), std::span<TValue>()).AsInteger(), 42);
  EXPECT_EQ(TValue::From<TMulti*>(&M).AsObject(), Obj);
}

TEST(Rtti, InvokeWritesBackVarAndOutArguments) {
  TRttiType* T = TRttiContext::GetType<TPerson>();
  TPerson P("bob");
  TRttiMethod* Greet = T->GetMethod("Greet");
  EXPECT_EQ(Greet->MethodKind(), mkFunction);
  EXPECT_EQ(Greet->ReturnTypeInfo(), TypeInfo<std::string>());
  ASSERT_EQ(Greet->GetParameters().size(), 1u);
  EXPECT_EQ(Greet->GetParameters()[0]->Name(), "AWho");
  EXPECT_TRUE(Greet->GetParameters()[0]->Flags().Contains(pfConst));
  EXPECT_EQ(Greet->Invoke(&P, {TValue::From<std::string>("you")}).AsString(), "bob greets you");
  std::vector<TValue> One{TValue::From<Char>(U'x')};
  // The instance may also be wrapped in a TValue, and the single character is converted to the
  // string parameter.
  EXPECT_EQ(Greet->Invoke(TValue::From<TPerson*>(&P), One).AsString(), "bob greets x");

  TRttiMethod* Split = T->GetMethod("Split");
  const auto& Ps = Split->GetParameters();
  ASSERT_EQ(Ps.size(), 3u);
  EXPECT_TRUE(Ps[0]->Flags().Contains(pfConst));
  EXPECT_TRUE(Ps[1]->Flags().Contains(pfVar));
  EXPECT_TRUE(Ps[2]->Flags().Contains(pfOut));
  EXPECT_FALSE(Ps[2]->Flags().Contains(pfVar));
  // One argument for each kind of parameter: a constant string, a var that starts as a Byte, and
  // an empty value for the out parameter, which needs no input.
  std::vector<TValue> Args{TValue::From<std::string>("abcd"), TValue::From<Byte>(5), TValue()};
  TValue R = Split->Invoke(&P, Args);
  EXPECT_TRUE(R.AsBoolean());
  // After the call the vector holds the results: the var slot was converted from Byte to int and
  // then updated, the out slot was filled, and the constant slot keeps its string.
  EXPECT_EQ(Args[1].TypeInfo(), TypeInfo<int>()) << "var argument takes the parameter type";
  EXPECT_EQ(Args[1].AsInteger(), 14);
  EXPECT_EQ(Args[2].AsString(), "BOB");
  EXPECT_EQ(Args[0].TypeInfo(), TypeInfo<std::string>());

  // Too few arguments and a null instance are invocation errors, while an argument of the wrong
  // type is a cast error.
  EXPECT_THROW((void)Split->Invoke(&P, {TValue::From<std::string>("x")}), EInvocationError);
  EXPECT_THROW((void)Greet->Invoke(static_cast<const void*>(nullptr), {TValue::From<std::string>("x")}),
               EInvocationError);
  EXPECT_THROW((void)Greet->Invoke(&P, {TValue::From<int>(1)}), EInvalidCast);

  TRttiMethod* Make = T->GetMethod("Make");
  EXPECT_TRUE(Make->IsStatic());
  EXPECT_EQ(Make->MethodKind(), mkClassFunction);
  // A static method is invoked on the class instead of an instance. The object it makes belongs to
  // the caller, so a unique_ptr takes it at once.
  std::unique_ptr<TPerson> Made(Make->Invoke(ClassOf<TPerson>(), {TValue::From<std::string>("m")}).AsType<TPerson*>());
  EXPECT_EQ(Made->GetName(), "m");
}

TEST(Rtti, ConstructorsAndCreationByName) {
  TRttiType* T = TRttiContext::GetType<TPerson>();
  std::vector<std::size_t> Counts;
  for (TRttiMethod* M : T->GetMethods("Create"))
    if (M->IsConstructor()) Counts.push_back(M->GetParameters().size());
  EXPECT_EQ(Counts, (std::vector<std::size_t>{0, 1, 0})) << "own constructors, then TObject's";
  // Index 1 relies on the order checked just above: TPerson's constructor without parameters, then
  // the one with a name, then TObject's.
  TRttiMethod* WithName = T->GetMethods("Create")[1];
  EXPECT_EQ(WithName->GetParameters()[0]->Name(), "AName");
  // Invoking a constructor on the class creates a new object, and the value is typed as TPerson; P
  // takes ownership from it.
  TValue V = WithName->Invoke(ClassOf<TPerson>(), {TValue::From<std::string>("new")});
  std::unique_ptr<TPerson> P(V.AsType<TPerson*>());
  EXPECT_EQ(V.TypeInfo(), TypeInfo<TPerson>());
  EXPECT_EQ(P->GetName(), "new");

  std::unique_ptr<TObject> S(TRttiContext::CreateInstance("uDemo.TStudent"));
  EXPECT_NE(dynamic_cast<TStudent*>(S.get()), nullptr);
  // The name is found without its unit prefix and in another case.
  std::unique_ptr<TObject> B(TRttiContext::CreateInstance("tbar"));
  EXPECT_EQ(B->ClassName(), "TBar");
  // A third way to create an object: from the type to its metaclass, and from there to a new
  // instance.
  std::unique_ptr<TObject> M(TRttiContext::FindType("TPerson")->MetaclassType()->Create());
  EXPECT_EQ(M->ClassType(), ClassOf<TPerson>());
  try {
    (void)TRttiContext::CreateInstance("uDemo.TNobody");
    ADD_FAILURE() << "created";
  } catch (const EClassNotFound& E) {
    EXPECT_EQ(E.Message(), "Class uDemo.TNobody not found");
  }
  // TColor is registered but is not a class, so it is refused in the same way as an unknown name.
  EXPECT_THROW((void)TRttiContext::CreateInstance("uDemo.TColor"), EClassNotFound);
}

TEST(Rtti, AttributesAreLazyOrderedAndTestedByClass) {
  TRttiType* T = TRttiContext::GetType<TPerson>();
  // The counter is shared by the whole program, so only the difference counts. Attributes are
  // created once, so nothing else may query those of Age before this point.
  int Before = AttributesMade;
  TRttiField* Age = T->GetField("Age");
  EXPECT_EQ(AttributesMade, Before) << "nothing is created before the first query";
  ASSERT_EQ(Age->GetAttributes().size(), 1u);
  EXPECT_EQ(AttributesMade, Before + 1);
  EXPECT_EQ(Age->GetAttribute<TNameAttribute>()->Value, "age");
  (void)Age->GetAttributes();
  EXPECT_EQ(AttributesMade, Before + 1) << "created once";

  const auto& A = T->GetAttributes();
  ASSERT_EQ(A.size(), 2u);
  EXPECT_EQ(static_cast<TNameAttribute*>(A[0])->Value, "person");
  EXPECT_EQ(static_cast<TNameAttribute*>(A[1])->Value, "special");
  // TSpecialAttribute also answers to TNameAttribute, so both entries match and the first in
  // declared order is returned: "person", not "special".
  EXPECT_EQ(T->GetAttribute<TNameAttribute>()->Value, "person") << "derived classes match the base";
  EXPECT_EQ(T->GetAttribute<TSpecialAttribute>()->Value, "special");
  EXPECT_FALSE(T->HasAttribute<TOtherAttribute>());
  EXPECT_TRUE(T->HasAttribute<TCustomAttribute>());
  EXPECT_TRUE(TRttiContext::GetType<TStudent>()->GetAttributes().empty()) << "not inherited by subclasses";

  TRttiParameter* Who = T->GetMethod("Greet")->GetParameters()[0];
  EXPECT_EQ(Who->GetAttribute<TNameAttribute>()->Value, "who");
  EXPECT_TRUE(T->GetMethod("Greet")->GetAttributes().empty());
  EXPECT_EQ(TRttiContext::GetType<TColor>()->GetAttribute<TNameAttribute>()->Value, "color");
}

TEST(Rtti, MethodPointerTypesInvokeBoundMethods) {
  TRttiType* T = TRttiContext::GetType<TCalc>();
  ASSERT_NE(dynamic_cast<TRttiInvokableType*>(T), nullptr);
  EXPECT_EQ(T->ReturnType(), TRttiContext::GetType<int>());
  ASSERT_EQ(T->GetParameters().size(), 2u);
  EXPECT_EQ(T->GetParameters()[1]->Name(), "B");
  TPerson P("q");
  // The lambda holds P by reference, so P has to outlive Bound. With A = 2 and B = 10 it returns 1
  // + 2 = 3 and leaves B at 12.
  TCalc Bound = [&P](int A, int& B) {
    B += A;
    return static_cast<int>(P.GetName().size()) + A;
  };
  // The Int64 is converted to the int parameter; the second slot is a reference parameter and
  // receives the changed B.
  std::vector<TValue> Args{TValue::From<Int64>(2), TValue::From<int>(10)};
  TValue R = T->Invoke(TValue::From(Bound), Args);
  EXPECT_EQ(R.AsInteger(), 3);
  EXPECT_EQ(Args[1].AsInteger(), 12);
  // An empty function counts as an empty value, and invoking it raises instead of calling through
  // nothing.
  EXPECT_THROW((void)T->Invoke(TValue::From(TCalc()), Args), EInvocationError) << "unassigned";
  EXPECT_TRUE(TValue::From(TCalc()).IsEmpty());
  EXPECT_EQ(TRttiContext::GetType<TNotify>()->GetParameters()[0]->Name(), "Sender");
}

// An event: a property with a setter (field or method) and no getter.
class TWithEvents : public TObject {
public:
  std::function<void(int)> OnTick;
  void SetLimit(int L) { Limit = L; }
  int Limit = 0;
};
// This constant is built during static initialization, so the registration is handed over before
// any test body runs. The null getters make both properties write-only, which leaves the setter as
// the source of the property type.
const TQvRegistration WithEvents([] {
  QvRegisterType<TWithEvents>("uDemo.TWithEvents")
      .Parent<TObject>()
      .Property("OnTick", nullptr, &TWithEvents::OnTick)
      .Property("Limit", nullptr, &TWithEvents::SetLimit);
});

TEST(Rtti, WriteOnlyPropertiesTakeTheSettersType) {
  TRttiType* T = TRttiContext::GetType<TWithEvents>();
  TWithEvents W;
  TRttiProperty* Tick = T->GetProperty("OnTick");
  EXPECT_FALSE(Tick->IsReadable());
  EXPECT_TRUE(Tick->IsWritable());
  // The type comes from the function field used as setter; for Limit it comes from the int
  // parameter of SetLimit.
  EXPECT_EQ(Tick->PropertyTypeInfo()->Kind, tkMethod);
  int Got = 0;
  // The lambda is wrapped so that the value has exactly the type of the field. Calling W.OnTick
  // afterwards shows that the assignment reached the object.
  Tick->SetValue(&W, TValue::From(std::function<void(int)>([&](int N) { Got = N; })));
  W.OnTick(5);
  EXPECT_EQ(Got, 5);
  TRttiProperty* Limit = T->GetProperty("Limit");
  EXPECT_EQ(Limit->PropertyTypeInfo(), TypeInfo<int>());
  Limit->SetValue(&W, TValue::From<int>(9));
  EXPECT_EQ(W.Limit, 9);
  // Reading without a getter raises ERttiException, the same class as writing without a setter.
  EXPECT_THROW((void)Limit->GetValue(&W), ERttiException);
}

}  // namespace
