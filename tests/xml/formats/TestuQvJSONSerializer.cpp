/*
 * Registers a small model of classes, records, enumerations and sets, then writes and reads it as
 * JSON and compares exact text, stored values, ownership and errors. Nearly all tests go through
 * two helpers: one makes a serializer for a root object and returns its text, the other makes a
 * deserializer and fills the object in place. Type knowledge is global and is kept between runs,
 * so the tests that add an alias or a member while running use types no other test touches. The
 * fixture destructors free what a read has stored, also after a read that failed half way.
 */
#include "Components/xml/formats/uQvJSONSerializer.h"

#include "Components/common/uQvStreams.h"
#include "Components/common/uQvXSSimpleTypes.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Components/xml/text/uQvXSTypes.h"
#include "examples/qvser/QvsOrders.h"
#include "Platform/rtl/StringList.h"
#include "Platform/rtl/DateUtils.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace qv::test {
namespace {

// ---------------------------------------------------------------------------
// Fixture types
// ---------------------------------------------------------------------------
enum TJColor { jcRed, jcGreen, jcBlue };
using TJColors = TSet<TJColor>;
// There are exactly 64 values, so a set of them uses every bit of a 64-bit word, including the top
// one that a signed number would show as negative. The name list in the registration must keep the
// same order and length.
enum TJWide { w0, w1, w2, w3, w4, w5, w6, w7, w8, w9, w10, w11, w12, w13, w14, w15, w16, w17, w18, w19, w20, w21, w22, w23, w24, w25, w26, w27, w28, w29, w30, w31, w32, w33, w34, w35, w36, w37, w38, w39, w40, w41, w42, w43, w44, w45, w46, w47, w48, w49, w50, w51, w52, w53, w54, w55, w56, w57, w58, w59, w60, w61, w62, w63 };
using TJWides = TSet<TJWide>;

// Registered as a record, so it is held by value and cannot be nil. Both coordinates start at
// zero, which is what a member missing from the JSON leaves in a new point.
struct TJPoint {
  Integer X = 0;
  Integer Y = 0;
};

// The declared class of the item members below. The reader may put an object of this class or of a
// descendant there, and refuses other classes.
class TJItem : public TObject {
public:
  std::string FName;
  Integer FQty = 0;
};

// A descendant with one more member, to show that a class named in the data is used when it fits
// the declared one.
class TJItemEx : public TJItem {
public:
  std::string FExtra;
};

// Registered but not related to TJItem, so a refusal of it comes from the class check and not from
// an unknown name.
class TJOther : public TObject {
public:
  Integer FX = 0;
};

class TJEmpty : public TObject {};

// Holds one member of each simple kind, so that range limits and text forms can be checked in one
// object. A new member needs a line in the registration as well and changes the exact text
// expected by the writer test.
class TJAll : public TObject {
public:
  Byte FB = 0;
  ShortInt FSi = 0;
  Word FW = 0;
  SmallInt FSm = 0;
  LongWord FLw = 0;
  Integer FI = 0;
  Int64 FI64 = 0;
  UInt64 FU64 = 0;
  Single FSg = 0;
  Double FD = 0;
  Currency FCur;
  bool FBool = false;
  std::string FStr;
  Char FCh = 0;
  TDateTime FDt;
  TDate FDate;
  TTime FTime;
  Variant FVar;
  TJColor FColor = jcRed;
  TJColors FColors;
  TJWides FWides;
};

class TJHolder : public TObject {
public:
  // Frees the single item and each list element; deleting nil is harmless, so nil elements may
  // stay in the list. One item must not be stored in two places, or it would be freed twice.
  ~TJHolder() override {
    delete FItem;
    for (TJItem* I : FItems) delete I;
  }
  Integer FNum = 0;
  TJItem* FItem = nullptr;  // owned
  std::vector<TJItem*> FItems;  // owned
  std::vector<Integer> FNums;
  std::vector<std::vector<Integer>> FGrid;
  std::vector<TJPoint> FPoints;
  std::vector<TJColor> FColorList;
  TJPoint FPos;
  // An object held here is not freed by the destructor. That is why the reader makes an object for
  // this member only when the caller supplies a list to own it.
  TValue FAny;
  // Registered with shoDoNotSerialize, so code can use it while the writer leaves it out and the
  // reader passes over it.
  std::string FSecret;
};

/// Objects held inside array elements: a record with an object, arrays of arrays of
/// objects.
struct TJSlot {
  TJItem* Item = nullptr;  // owned by the TJNest holding the slot
  Integer N = 0;
};

// Here the objects sit one level deeper than in TJHolder, inside records and inside inner arrays.
// The destructor walks both shapes, so an object that a failing read loses on the way to the
// member would show up as a leak.
class TJNest : public TObject {
public:
  ~TJNest() override {
    for (const TJSlot& S : FSlots) delete S.Item;
    for (const std::vector<TJItem*>& R : FRows)
      for (TJItem* I : R) delete I;
  }
  std::vector<TJSlot> FSlots;
  std::vector<std::vector<TJItem*>> FRows;  // owned
  Integer FNum = 0;
};

/// Members of the special types.
class TJSpecial : public TObject {
public:
  // FOwner is itself without an owner and holds the clerk, so the clerk is freed when FOwner is
  // destroyed and must not be deleted in the destructor. The names matter: the writer puts a
  // component out as its name, and the reader looks that name up under the owner.
  TJSpecial() : FOwner(nullptr) {
    FOwner.SetName("Form1");
    FClerk = new TComponent(&FOwner);
    FClerk->SetName("Clerk");
  }
  ~TJSpecial() override {
    delete FNotes;
    delete FData;
    delete FMeta;
  }
  TComponent FOwner;
  TComponent* FClerk;  // owned by FOwner
  TStringList* FNotes = new TStringList;
  TMemoryStream* FData = new TMemoryStream;
  TQvJSONDocument* FMeta = new TQvJSONDocument;
  TXsDouble FDiscount;
  TXsInt FCount;
  TXsDate FDue;
  TXsBoolean FOk;
  TXsString FLabel;
  TXsBase64Binary FBlob;
  TXsHexBinary FHex;
  TValue FAny;
};

/// Counts its hooks: each element gets its own pair, also where the reader makes one
/// child deserializer again for every element.
class TJHooked : public TQvSerializableObject {
public:
  // Counting comes before the inherited call, so a hook that raises is still counted as run.
  void BeforeDeserialize(TQvDeserializer* D) override {
    ++FBefore;
    TQvSerializableObject::BeforeDeserialize(D);
  }
  void AfterDeserialize(TQvDeserializer* D) override {
    ++FAfter;
    TQvSerializableObject::AfterDeserialize(D);
  }
  int FBefore = 0;
  int FAfter = 0;
  Integer FN = 0;
};

class TJHookedList : public TObject {
public:
  ~TJHookedList() override {
    for (TJHooked* H : FList) delete H;
  }
  // The elements have hooks while the list's own class has none, so the counts come from the
  // elements alone.
  std::vector<TJHooked*> FList;  // owned
};

/// A property set through a method, and a type that gains a member after its first read.
class TJSetter : public TObject {
public:
  [[nodiscard]] Integer GetN() const { return FN; }
  // The call count tells a write through the setter from a write straight into FN, which would
  // leave the same value.
  void SetN(Integer V) {
    FN = V;
    ++FCalls;
  }
  Integer FN = 0;
  int FCalls = 0;
};

/// A record as a field, as a property of that one field, and behind accessor methods.
class TJPlaces : public TObject {
public:
  // The getter returns a copy, so a reader cannot fill the record in place. It has to take the
  // copy, change it and pass the whole record to the setter, which keeps the coordinates the JSON
  // does not name.
  [[nodiscard]] TJPoint GetViaSetter() const { return FViaSetter; }
  void SetViaSetter(const TJPoint& V) {
    FViaSetter = V;
    ++FSets;
  }
  TJPoint FField;
  TJPoint FProp;
  TJPoint FViaSetter;
  int FSets = 0;
};

/// Enumeration and set members read from the same texts more than once in one run:
/// fields, and one behind a setter that counts its calls.
class TJEnums : public TObject {
public:
  [[nodiscard]] TJColor GetC() const { return FC; }
  // Each accepted value adds one call, so an object with both asString and asInt counts as two.
  void SetC(TJColor V) {
    FC = V;
    ++FCalls;
  }
  TJColor FA = jcRed;
  TJColor FB = jcRed;
  TJColors FS;
  TJColors FT;
  TJColor FC = jcRed;
  int FCalls = 0;
};

// Only FA is registered at the start. FB is added in the middle of a test, after the type has been
// read, to see that the reader notices.
class TJGrow : public TObject {
public:
  Integer FA = 0;
  Integer FB = 0;
};

/// The same values read two ways: through getter functions (boxed values) and through
/// properties backed by the fields (read in place).
class TJValues : public TObject {
public:
  Integer FI = 0;
  Currency FCur;
  Double FD = 0;
  std::string FS;
  bool FB = false;
  TJColor FC = jcRed;
  TJColors FSet;
  TDateTime FDt;
  std::vector<Currency> FAmounts;
  std::vector<std::string> FTags;
};

// Each getter returns by value, so no address of the stored member can be reached through it. The
// writer must take these values boxed, which is the path compared with TJByField.
class TJByGetter : public TJValues {
public:
  Integer GetI() const { return FI; }
  Currency GetCur() const { return FCur; }
  Double GetD() const { return FD; }
  std::string GetS() const { return FS; }
  bool GetB() const { return FB; }
  TJColor GetC() const { return FC; }
  TJColors GetSet() const { return FSet; }
  TDateTime GetDt() const { return FDt; }
  std::vector<Currency> GetAmounts() const { return FAmounts; }
  std::vector<std::string> GetTags() const { return FTags; }
};

class TJByField : public TJValues {};

/// A type whose schema name changes when an alias is registered after its first use.
class TJLate : public TObject {
public:
  TJColor FC = jcBlue;
};

// The lambda holds all registrations of the model types, in one place. Members are registered in
// the order in which the expected texts list them, and the text shows each name with its first
// letter in lower case: ColorList is written as colorList.
const TQvRegistration Registration([] {
  // The position of a name is its ordinal, so the list must follow the enumeration: jcBlue stands
  // third and has the value 2. The prefix hint takes jc off in the text, so it is written as Blue.
  QvRegisterEnum<TJColor>("uJTest.TJColor", {"jcRed", "jcGreen", "jcBlue"}).Attribute<SerializerHint>(shoEnumPrefix, "jc");
  QvRegisterTypeName<TJColors>("uJTest.TJColors");
  // Without a prefix hint the names go out whole, as in [w0,w40,w63].
  QvRegisterEnum<TJWide>("uJTest.TJWide", {"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9", "w10", "w11", "w12", "w13", "w14", "w15", "w16", "w17", "w18", "w19", "w20", "w21", "w22", "w23", "w24", "w25", "w26", "w27", "w28", "w29", "w30", "w31", "w32", "w33", "w34", "w35", "w36", "w37", "w38", "w39", "w40", "w41", "w42", "w43", "w44", "w45", "w46", "w47", "w48", "w49", "w50", "w51", "w52", "w53", "w54", "w55", "w56", "w57", "w58", "w59", "w60", "w61", "w62", "w63"});
  QvRegisterTypeName<TJWides>("uJTest.TJWides");
  QvRegisterRecord<TJPoint>("uJTest.TJPoint").Field("X", &TJPoint::X).Field("Y", &TJPoint::Y);
  // The first pointer of a property is for reading and the second for writing. Both name the field
  // here, so the value can be reached where it lies.
  QvRegisterType<TJItem>("uJTest.TJItem")
      .Parent<TObject>()
      .Property("Name", &TJItem::FName, &TJItem::FName)
      .Property("Qty", &TJItem::FQty, &TJItem::FQty);
  QvRegisterType<TJItemEx>("uJTest.TJItemEx").Parent<TJItem>().Property("Extra", &TJItemEx::FExtra, &TJItemEx::FExtra);
  QvRegisterType<TJOther>("uJTest.TJOther").Parent<TObject>().Property("X", &TJOther::FX, &TJOther::FX);
  QvRegisterType<TJEmpty>("uJTest.TJEmpty").Parent<TObject>();
  QvRegisterType<TJAll>("uJTest.TJAll")
      .Parent<TObject>()
      .Field("B", &TJAll::FB)
      .Field("Si", &TJAll::FSi)
      .Field("W", &TJAll::FW)
      .Field("Sm", &TJAll::FSm)
      .Field("Lw", &TJAll::FLw)
      .Field("I", &TJAll::FI)
      .Field("I64", &TJAll::FI64)
      .Field("U64", &TJAll::FU64)
      .Field("Sg", &TJAll::FSg)
      .Field("D", &TJAll::FD)
      .Field("Cur", &TJAll::FCur)
      .Field("Bool", &TJAll::FBool)
      .Field("Str", &TJAll::FStr)
      .Field("Ch", &TJAll::FCh)
      .Field("Dt", &TJAll::FDt)
      .Field("Date", &TJAll::FDate)
      .Field("Time", &TJAll::FTime)
      .Field("Var", &TJAll::FVar)
      .Field("Color", &TJAll::FColor)
      .Field("Colors", &TJAll::FColors)
      .Field("Wides", &TJAll::FWides);
  QvRegisterType<TJSpecial>("uJTest.TJSpecial")
      .Parent<TObject>()
      .Field("Clerk", &TJSpecial::FClerk)
      .Field("Notes", &TJSpecial::FNotes)
      .Field("Data", &TJSpecial::FData)
      .Field("Meta", &TJSpecial::FMeta)
      .Field("Discount", &TJSpecial::FDiscount)
      .Field("Count", &TJSpecial::FCount)
      .Field("Due", &TJSpecial::FDue)
      .Field("Ok", &TJSpecial::FOk)
      .Field("Label", &TJSpecial::FLabel)
      .Field("Blob", &TJSpecial::FBlob)
      .Field("Hex", &TJSpecial::FHex)
      .Field("Any", &TJSpecial::FAny);
  // Getters only, so this type serves for writing. Its members must stay in step with those of
  // TJByField, since the test compares the rest of both texts with one expected string.
  QvRegisterType<TJByGetter>("uJTest.TJByGetter")
      .Parent<TObject>()
      .Property("I", &TJByGetter::GetI)
      .Property("Cur", &TJByGetter::GetCur)
      .Property("D", &TJByGetter::GetD)
      .Property("S", &TJByGetter::GetS)
      .Property("B", &TJByGetter::GetB)
      .Property("C", &TJByGetter::GetC)
      .Property("Set", &TJByGetter::GetSet)
      .Property("Dt", &TJByGetter::GetDt)
      .Property("Amounts", &TJByGetter::GetAmounts)
      .Property("Tags", &TJByGetter::GetTags);
  QvRegisterType<TJByField>("uJTest.TJByField")
      .Parent<TObject>()
      .Property("I", &TJValues::FI)
      .Property("Cur", &TJValues::FCur)
      .Property("D", &TJValues::FD)
      .Property("S", &TJValues::FS)
      .Property("B", &TJValues::FB)
      .Property("C", &TJValues::FC)
      .Property("Set", &TJValues::FSet)
      .Property("Dt", &TJValues::FDt)
      .Property("Amounts", &TJValues::FAmounts)
      .Property("Tags", &TJValues::FTags);
  QvRegisterType<TJLate>("uJTest.TJLate").Parent<TObject>().Field("C", &TJLate::FC);
  // An attribute belongs to the member registered just before it, so the one that keeps a value
  // out of the data must directly follow Secret. Put after another member it would hide that one
  // and let Secret be written.
  QvRegisterType<TJHolder>("uJTest.TJHolder")
      .Parent<TObject>()
      .Property("Num", &TJHolder::FNum, &TJHolder::FNum)
      .Property("Item", &TJHolder::FItem, &TJHolder::FItem)
      .Property("Secret", &TJHolder::FSecret, &TJHolder::FSecret)
      .Attribute<SerializerHint>(shoDoNotSerialize, "")
      .Field("Items", &TJHolder::FItems)
      .Field("Nums", &TJHolder::FNums)
      .Field("Grid", &TJHolder::FGrid)
      .Field("Points", &TJHolder::FPoints)
      .Field("ColorList", &TJHolder::FColorList)
      .Field("Pos", &TJHolder::FPos)
      .Field("Any", &TJHolder::FAny);
  QvRegisterRecord<TJSlot>("uJTest.TJSlot").Field("Item", &TJSlot::Item).Field("N", &TJSlot::N);
  QvRegisterType<TJNest>("uJTest.TJNest")
      .Parent<TObject>()
      .Field("Slots", &TJNest::FSlots)
      .Field("Rows", &TJNest::FRows)
      .Field("Num", &TJNest::FNum);
  // The parent is TQvSerializableObject and not TObject, which ties the type to the class whose
  // hooks it overrides.
  QvRegisterType<TJHooked>("uJTest.TJHooked").Parent<TQvSerializableObject>().Field("N", &TJHooked::FN);
  QvRegisterType<TJHookedList>("uJTest.TJHookedList").Parent<TObject>().Field("List", &TJHookedList::FList);
  QvRegisterType<TJSetter>("uJTest.TJSetter").Parent<TObject>().Property("N", &TJSetter::GetN, &TJSetter::SetN);
  QvRegisterType<TJEnums>("uJTest.TJEnums")
      .Parent<TObject>()
      .Field("A", &TJEnums::FA)
      .Field("B", &TJEnums::FB)
      .Field("S", &TJEnums::FS)
      .Field("T", &TJEnums::FT)
      .Property("C", &TJEnums::GetC, &TJEnums::SetC);
  QvRegisterType<TJGrow>("uJTest.TJGrow").Parent<TObject>().Field("A", &TJGrow::FA);
  // The same record type is reached in three ways: as a field, as a property backed by storage,
  // and through a getter and setter. The first two can be filled in place, the third cannot.
  QvRegisterType<TJPlaces>("uJTest.TJPlaces")
      .Parent<TObject>()
      .Field("Field", &TJPlaces::FField)
      .Property("Prop", &TJPlaces::FProp, &TJPlaces::FProp)
      .Property("ViaSetter", &TJPlaces::GetViaSetter, &TJPlaces::SetViaSetter);
});

// Makes a new serializer for each call, so no parameter carries over to the next. Parameters must
// be set before Serialize runs. The object stays the caller's.
std::string Json(TObject* O, std::initializer_list<std::pair<const char*, const char*>> Params = {}) {
  TQvSerializerPtr S = QvCreateSerializer(sfJSON, TValue::FromObject(O));
  for (auto& [N, V] : Params) S->SetParam(N, V);
  return std::string(S->Serialize());
}

// Fills O in place, so a second call on the same object starts from what the first one left;
// several tests use this. An exception passes through to the caller, and whatever had been stored
// by then remains in O.
void Read(TObject* O, std::string_view Text, std::initializer_list<std::pair<const char*, const char*>> Params = {}) {
  TQvDeserializerPtr D = QvCreateDeserializer(sfJSON, TValue::FromObject(O));
  for (auto& [N, V] : Params) D->SetParam(N, V);
  D->Deserialize(TQvSerializedData(Text));
}

// The result belongs to the caller. Most tests put it straight into a holder, whose destructor
// then frees it.
TJItem* Item(std::string_view AName, Integer AQty) {
  auto* I = new TJItem;
  I->FName = AName;
  I->FQty = AQty;
  return I;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing: the exact form
// ---------------------------------------------------------------------------
TEST(TQvJSONSerializer, IsTheRegisteredDefaultOfFormatZero) {
  TJEmpty E;
  TQvSerializerPtr S = QvCreateSerializer(sfJSON, TValue::FromObject(&E));
  // The factory returns a base type, so only the cast shows which class the format number leads
  // to.
  EXPECT_NE(dynamic_cast<TQvJSONSerializer*>(S.get()), nullptr);
  TQvDeserializerPtr D = QvCreateDeserializer(sfJSON, TValue::FromObject(&E));
  EXPECT_NE(dynamic_cast<TQvJSONDeserializer*>(D.get()), nullptr);
  EXPECT_EQ(std::string(QvObjAsJSON(&E)), R"({"className":"TJEmpty"})");
}

TEST(TQvJSONSerializer, WritesFixedGraphsExactly) {
  TJHolder H;
  H.FNum = 5;
  H.FItem = Item("a \"b\"", 2);
  H.FItems = {Item("x", 1), Item("y", 0)};
  H.FNums = {1, -2};
  // The empty inner array must come out as [] at its own place, or the third row would move up to
  // the second.
  H.FGrid = {{1, 2}, {}, {3}};
  H.FPoints = {{1, 2}, {3, 4}};
  // An enumeration value is written as an object with class, text and number, also inside an
  // array; a set has the same shape. jcBlue becomes Blue with asInt 2.
  H.FColorList = {jcBlue, jcRed};
  H.FPos = {7, 8};
  H.FAny = TValue::From<std::string>("s");
  // The expected text has no trace of this value, which shows that the attribute works even when
  // the member is filled.
  H.FSecret = "pw";
  EXPECT_EQ(Json(&H),
            R"({"className":"TJHolder","num":5,"item":{"className":"TJItem","name":"a \"b\"","qty":2},)"
            R"("items":[{"className":"TJItem","name":"x","qty":1},{"className":"TJItem","name":"y","qty":0}],)"
            R"("nums":[1,-2],"grid":[[1,2],[],[3]],)"
            R"("points":[{"className":"TJPoint","x":1,"y":2},{"className":"TJPoint","x":3,"y":4}],)"
            R"("colorList":[{"className":"TJColor","asString":"Blue","asInt":2},)"
            R"({"className":"TJColor","asString":"Red","asInt":0}],)"
            R"("pos":{"className":"TJPoint","x":7,"y":8},"any":"s"})");
  // a nil object is an empty object; empty arrays are []; an empty TValue is left out
  TJHolder E;
  EXPECT_EQ(Json(&E), R"({"className":"TJHolder","num":0,"item":{},"items":[],"nums":[],"grid":[],"points":[],)"
                      R"("colorList":[],"pos":{"className":"TJPoint","x":0,"y":0}})");
  // With this parameter the outer braces and the className go too. What remains is a bare list of
  // members, to be placed inside an object by the caller, and not a JSON document by itself.
  EXPECT_EQ(Json(&E, {{"excluderoot", "true"}}),
            R"("num":0,"item":{},"items":[],"nums":[],"grid":[],"points":[],"colorList":[],)"
            R"("pos":{"className":"TJPoint","x":0,"y":0})");
  // the framework leaves object and record members out under "excludechildren"
  EXPECT_EQ(Json(&H, {{"excludechildren", "true"}}).substr(0, 48), R"({"className":"TJHolder","num":5,"items":["",""],)");
}

TEST(TQvJSONSerializer, WritesEverySimpleKindWithItsText) {
  TJAll A;
  A.FB = 255;
  A.FSi = -128;
  A.FW = 65535;
  A.FSm = -32768;
  A.FLw = 4294967295u;
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negation would
  // not be an int expression.
  A.FI = -2147483647 - 1;
  A.FI64 = std::numeric_limits<Int64>::min();
  A.FU64 = std::numeric_limits<UInt64>::max();
  A.FSg = 0.5f;
  A.FD = 1e20;
  // A Currency is an integer count of ten-thousandths, so 123456 stands for 12.3456.
  A.FCur = Currency::FromScaled(123456);
  A.FBool = true;
  A.FStr = "tab\t\"q\" \\ / \x01 \xC3\xA9";
  A.FCh = U'\u00E9';
  A.FDt = EncodeDateTime(2024, 3, 5, 13, 4, 5, 6);
  A.FDate = TDate(EncodeDate(2024, 3, 5));
  A.FTime = TTime(EncodeTime(13, 4, 5, 6));
  A.FVar = Variant(std::string("v"));
  A.FColor = jcGreen;
  // A set is written with its bits as a number: red is bit 0 and blue is bit 2, so asInt is 1 + 4
  // = 5.
  A.FColors = TJColors{jcRed, jcBlue};
  // Bits 63, 40 and 0 add up to 9223372036854775808 + 1099511627776 + 1 = 9223373136366403585,
  // which is what asInt must show. A signed reading would give a negative number.
  A.FWides = TJWides::FromBits((std::uint64_t{1} << 63) | (std::uint64_t{1} << 40) | 1u);
  EXPECT_EQ(Json(&A),
            R"({"className":"TJAll","b":255,"si":-128,"w":65535,"sm":-32768,"lw":4294967295,"i":-2147483648,)"
            R"("i64":-9223372036854775808,"u64":18446744073709551615,"sg":0.5,"d":1E20,"cur":12.3456,"bool":true,)"
            R"("str":"tab\t\"q\" \\ \/ \u0001 )" "\xC3\xA9" R"(","ch":")" "\xC3\xA9" R"(",)"
            R"("dt":"2024-03-05T13:04:05.006","date":"2024-03-05","time":"13:04:05.006","var":"v",)"
            R"("color":{"className":"TJColor","asString":"Green","asInt":1},)"
            R"("colors":{"className":"SetOfTJColor","asString":"[Red,Blue]","asInt":5},)"
            R"("wides":{"className":"SetOfTJWide","asString":"[w0,w40,w63]","asInt":9223373136366403585}})");
  // JSON has no NaN or infinity
  A.FD = std::nan("");
  // Both float widths need their own check, one with an infinity and one with a value that is not
  // a number. The text must still be valid JSON, so null stands for each.
  A.FSg = std::numeric_limits<Single>::infinity();
  const std::string T = Json(&A);
  EXPECT_NE(T.find(R"("sg":null,)"), std::string::npos);
  EXPECT_NE(T.find(R"("d":null,)"), std::string::npos);
}

TEST(TQvJSONSerializer, GetterAndFieldBackedMembersWriteTheSameText) {
  // members with storage are written from it, getter functions' values boxed: one text
  struct TCase {
    Int64 Scaled;
    const char* Cur;
  };
  // Each row gives the stored integer and its text, which is the integer divided by 10000 without
  // trailing zeros: -5000 becomes -0.5. In the last rows the text is less exact than the stored
  // value: 12345678901234.5678 has 18 digits and is cut to 12345678901234.6.
  const TCase Cases[] = {
      {0, "0"},
      {1, "0.0001"},
      {-1, "-0.0001"},
      {10000, "1"},
      {-5000, "-0.5"},
      {123456, "12.3456"},
      {999999999999999, "99999999999.9999"},
      {-999999999999999, "-99999999999.9999"},
      // past 15 digits the value is rounded to 15 significant digits as any float
      {1000000000000000, "100000000000"},
      {123456789012345678, "12345678901234.6"},
      {std::numeric_limits<Int64>::min(), "-922337203685478"},
  };
  for (const TCase& C : Cases) {
    TJByGetter G;
    TJByField F;
    // Both objects are filled through their common base, so any difference in the texts comes from
    // the way the members are registered.
    for (TJValues* V : {static_cast<TJValues*>(&G), static_cast<TJValues*>(&F)}) {
      V->FI = -42;
      V->FCur = Currency::FromScaled(C.Scaled);
      // The sum is not exactly 0.3 in binary, and the expected 0.3 shows that doubles are rounded
      // when written.
      V->FD = 0.1 + 0.2;
      V->FS = "q\"\n\xC3\xA9";
      V->FB = true;
      V->FC = jcGreen;
      V->FSet = TJColors{jcRed, jcBlue};
      V->FDt = EncodeDateTime(2024, 3, 5, 13, 4, 5, 6);
      // The amount appears a second time as an array element, because elements are reached in
      // another way than single members.
      V->FAmounts = {Currency::FromScaled(C.Scaled), Currency::FromScaled(25000)};
      V->FTags = {"a", ""};
    }
    const std::string Members =
        std::string(R"("i":-42,"cur":)") + C.Cur +
        R"(,"d":0.3,"s":"q\"\n)" "\xC3\xA9" R"(","b":true,"c":{"className":"TJColor","asString":"Green","asInt":1},)"
        R"("set":{"className":"SetOfTJColor","asString":"[Red,Blue]","asInt":5},"dt":"2024-03-05T13:04:05.006",)"
        R"("amounts":[)" + C.Cur + R"(,2.5],"tags":["a",""]})";
    EXPECT_EQ(Json(&G), R"({"className":"TJByGetter",)" + Members) << C.Scaled;
    EXPECT_EQ(Json(&F), R"({"className":"TJByField",)" + Members) << C.Scaled;
  }
}

TEST(TQvJSONSerializer, AnAliasRegisteredLaterRenamesTheWrittenClass) {
  // names are kept between runs; a registration that renames a type drops them
  TJLate L;
  EXPECT_EQ(Json(&L), R"({"className":"TJLate","c":{"className":"TJColor","asString":"Blue","asInt":2}})");
  // The alias is process-wide and stays for the rest of the run, so no other test may expect the
  // text of this type. The first write before it matters: it makes the name known, so the second
  // shows that a kept name is dropped.
  TQvTypes::RegisterTypeAlias(TypeInfo<TJLate>(), "LateName");
  EXPECT_EQ(Json(&L), R"({"className":"LateName","c":{"className":"TJColor","asString":"Blue","asInt":2}})");
}

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------
TEST(TQvJSONDeserializer, RoundTripsWhatTheWriterWrites) {
  TJAll A;
  A.FB = 200;
  A.FSi = -5;
  A.FW = 60000;
  A.FSm = -300;
  A.FLw = 4000000000u;
  A.FI = -7;
  A.FI64 = -9000000000000000000;
  A.FU64 = 18000000000000000000ull;
  A.FSg = 0.1f;
  A.FD = 0.1 + 0.2;
  A.FCur = Currency::FromScaled(-99999);
  A.FBool = true;
  // The last character is a four-byte UTF-8 sequence, outside the range of a single 16-bit unit,
  // so it shows that such text survives both directions.
  A.FStr = "line\r\nnext \"q\" \\ \x02 \xF0\x9F\x98\x80";
  A.FCh = U'x';
  A.FDt = EncodeDateTime(1999, 12, 31, 23, 59, 59, 999);
  A.FDate = TDate(EncodeDate(2000, 2, 29));
  A.FTime = TTime(EncodeTime(0, 0, 1, 5));
  A.FVar = Variant(static_cast<long long>(42));
  A.FColor = jcBlue;
  A.FColors = TJColors{jcGreen};
  // All 64 bits are set, so asInt is the largest unsigned value and a signed conversion on the way
  // would be noticed.
  A.FWides = TJWides::FromBits(~std::uint64_t{0});
  const std::string Text = Json(&A);
  TJAll B;
  Read(&B, Text);
  // The texts are compared, and not every field, because writing rounds some values: FD is written
  // as 0.3, so the double read back is not the very sum stored in A. The fields checked one by one
  // below are those that must match exactly.
  EXPECT_EQ(Json(&B), Text);
  EXPECT_EQ(B.FU64, A.FU64);
  EXPECT_EQ(B.FI64, A.FI64);
  EXPECT_EQ(B.FStr, A.FStr);
  EXPECT_EQ(B.FSg, A.FSg);
  EXPECT_EQ(B.FWides, A.FWides);
  EXPECT_EQ(B.FVar.AsInt64(), 42);

  TJHolder H;
  H.FNum = -1;
  H.FItem = Item("one", 1);
  H.FItems = {Item("x", 1), Item("", 0), Item("z\n", 3)};
  H.FNums = {3, 2, 1};
  // Empty rows stand first and last, where a reader that starts a row only with its first element
  // would lose them.
  H.FGrid = {{}, {1}, {2, 3}, {}};
  H.FPoints = {{-1, 1}};
  H.FColorList = {jcGreen, jcGreen, jcBlue};
  H.FPos = {5, 6};
  const std::string HText = Json(&H);
  TJHolder G;
  Read(&G, HText);
  EXPECT_EQ(Json(&G), HText);
  // The size check is fatal, since the next line reads the third element.
  ASSERT_EQ(G.FItems.size(), 3u);
  EXPECT_EQ(G.FItems[2]->FName, "z\n");
  EXPECT_EQ(G.FGrid, H.FGrid);
  EXPECT_EQ(G.FColorList, H.FColorList);
}

// Many orders in one run: the readers a level keeps for its next nested values (records,
// arrays, elements, enumeration objects, TValue members of every kind and none) must
// start each value afresh.
TEST(TQvJSONDeserializer, ExampleModelReadsBackByteForByte) {
  std::unique_ptr<qvs::TOrderBatch> B(qvs::SampleOrders(40));
  const TQvSerializedData Text = QvSerialize(sfJSON, TValue::FromObject(B.get()));
  qvs::TOrderBatch R;
  (void)QvDeserialize(sfJSON, TValue::FromObject(&R), Text);
  EXPECT_EQ(std::string(QvSerialize(sfJSON, TValue::FromObject(&R))), std::string(Text));
}

TEST(TQvJSONDeserializer, TValueMembersTakeTheKindOfTheirJSONValue) {
  struct TCase { const char* Any; TTypeKind Kind; const char* Text; const char* Why; };
  // The kind follows the spelling of the number and not its value: 3 and 3.0 are equal, but the
  // point makes the second a float. Its text is 3 in both rows, so only the kind tells them apart.
  // A boolean has the kind of an enumeration, with the text True.
  const TCase Cases[] = {
      {"3", tkInt64, "3", "an integer number"},
      {"3.0", tkFloat, "3", "a number with a point is a float"},
      {"1e5", tkFloat, "100000", "an exponent makes a float too"},
      {"-2.5E-3", tkFloat, "-0.0025", "either case of the exponent"},
      {"\"3\"", tkUString, "3", "a string stays a string"},
      {"\"a\\u00e9\\n\"", tkUString, "a\xC3\xA9\n", "escapes decoded"},
      {"true", tkEnumeration, "True", "a boolean"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TJHolder H;
    Read(&H, std::string(R"({"className":"TJHolder","any":)") + C.Any + "}");
    ASSERT_FALSE(H.FAny.IsEmpty());
    EXPECT_EQ(H.FAny.Kind(), C.Kind);
    EXPECT_EQ(H.FAny.ToString(), C.Text);
  }
}

// Input that cannot be what the caller asked for is refused, not read as a default.
TEST(TQvJSONDeserializer, BadInputIsRefusedWithAClearMessage) {
  struct TCase { const char* Text; const char* Message; const char* Why; };
  // The grid is declared two levels deep, so a third opening bracket stands where an Integer is
  // due. In the second of the grid rows the first element is fine and only the later one is too
  // deep, so the depth has to be checked for each element.
  const TCase Cases[] = {
      {"", "The JSON text holds no value to read", "empty"},
      {" \r\n\t ", "The JSON text holds no value to read", "blank"},
      {R"({"num":1} {"num":2})", "The JSON text holds a second value after the first", "two documents"},
      {R"({"num":1}[])", "The JSON text holds a second value after the first", "an array after"},
      {R"({"grid":[[[[[1]]]]]})", "An array was given for an element of type Integer of the member", "too deep"},
      {R"({"grid":[[1],[[2]]]})", "An array was given for an element of type Integer of the member", "one element too deep"},
      {R"({"any":{"a":1}})", "An object was given for the TValue member", "object without a class"},
      {R"({"any":{"className":"TJItem","name":"x"}})", "An object was given for the TValue member", "nobody owns it"},
      {R"({"any":[1]})", "An array was given for the TValue member", "an array"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Why);
    TJHolder H;
    try {
      Read(&H, C.Text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      // Only the beginning is compared, since the messages go on with the name of the member.
      EXPECT_EQ(E.Message().substr(0, std::strlen(C.Message)), C.Message) << E.Message();
    }
  }
  TJAll A;
  try {
    // 1e300 is a valid number but far outside a Currency, whose 64-bit count of ten-thousandths
    // ends near 922337203685477. The member must keep its zero and not take a wrapped value.
    Read(&A, R"({"cur":1e300})");
    ADD_FAILURE() << "accepted";
  } catch (const EConvertError& E) {
    EXPECT_EQ(E.Message().substr(0, 45), "The value \"1e300\" is not a valid Currency val") << E.Message();
  }
  EXPECT_EQ(A.FCur.Scaled, 0);
  // Close to the lower limit, but its count of ten-thousandths still fits in 64 bits, so it is
  // accepted.
  Read(&A, R"({"cur":-922337203685477})");
  EXPECT_EQ(A.FCur, Currency(-922337203685477.0));
  // the shapes that fit still read
  TJHolder H;
  // Blanks before and after the document are allowed; only a second value is refused.
  Read(&H, R"( {"grid":[[1,2],[],[3]]} )");
  EXPECT_EQ(H.FGrid, (std::vector<std::vector<Integer>>{{1, 2}, {}, {3}}));
}

TEST(TQvJSONDeserializer, AnObjectForATValueMemberIsMadeOnlyIntoTheCallersList) {
  const char* Text = R"({"className":"TJHolder","any":{"className":"TJItem","name":"x"},"num":2})";
  // without a list nobody would own it: that read is refused (BadInputIsRefusedWithAClearMessage);
  // the caller's list owns it, the value holds it
  TJHolder W;
  // The list is made as owner, so it frees the item at the end of the test. The holder keeps only
  // a pointer in FAny and does not delete it, so the item is freed once.
  TQvObjectList Created(true);
  TQvObjectList* List = &Created;
  (void)QvDeserialize(sfJSON, TValue::FromObject(&W), TQvSerializedData(Text), &List);
  ASSERT_EQ(W.FAny.Kind(), tkClass);
  auto* I = dynamic_cast<TJItem*>(W.FAny.AsObject());
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->FName, "x");
  // The list may hold more than this item, so the test looks for the object and does not count.
  EXPECT_GE(Created.IndexOf(I), 0);
}

TEST(TQvJSONDeserializer, IntegerTextReadsAsTheFullConversionDoes) {
  // plain decimal text is read without the full conversion: each answer, value or
  // error, must be the full conversion's, at the lengths and range edges of each type
  const char* Texts[] = {"0", "-0", "7", "007", "-1", "123456789", "-999999999", "1000000000", "2147483647",
                         "2147483648", "-2147483648", "-2147483649", "4294967295", "4294967296",
                         "999999999999999999", "-999999999999999999", "9223372036854775807", "9223372036854775808",
                         "-9223372036854775808", "18446744073709551615", "18446744073709551616", "", "-", "+5",
                         " 5", "5 ", "1.5", "1e3", "$1F", "0x10", "12a", "--1", "1-"};
  TJAll A;
  TQvDeserializerPtr P = QvCreateDeserializer(sfJSON, TValue::FromObject(&A));
  // The conversion methods are called directly on the JSON class. P keeps ownership, and D must
  // not be used after it.
  auto* D = dynamic_cast<TQvJSONDeserializer*>(P.get());
  ASSERT_NE(D, nullptr);
  // Turns a value or an exception into one string, with the class and the message of the error in
  // it. Two conversions then count as equal only when they also fail in the same way.
  auto Outcome = [](auto&& F) -> std::string {
    try {
      return "= " + std::to_string(F());
    } catch (const Exception& E) {
      return "! " + std::string(E.ClassName()) + " " + E.Message();
    }
  };
  // Wide chooses between ValueToInt64 and ValueToInt, and Full is the reference conversion for the
  // type. All results pass as Int64, so the largest UInt64 comes out as -1 on both sides and still
  // compares equal.
  struct TKind {
    PTypeInfo Type;
    bool Wide;
    Int64 (*Full)(std::string_view);
  };
  const TKind Kinds[] = {
      {TypeInfo<Integer>(), false, [](std::string_view T) -> Int64 { return QvXMLToInt(T); }},
      {TypeInfo<LongWord>(), false, [](std::string_view T) -> Int64 { return QvXMLToLongword(T); }},
      {TypeInfo<Int64>(), true, [](std::string_view T) -> Int64 { return QvXMLToInt64(T); }},
      {TypeInfo<UInt64>(), true, [](std::string_view T) -> Int64 { return static_cast<Int64>(QvXMLToUInt64(T)); }},
  };
  for (const TKind& K : Kinds) {
    // The conversions have no type argument and take the target type from this field, so it must
    // be set before each group. Otherwise LongWord texts would be checked against the limits of
    // Integer.
    D->FMemberTypeInfo = TQvTypes::GetTypeInfo(K.Type);
    for (const char* T : Texts) {
      SCOPED_TRACE(K.Type->Name() + std::string(" \"") + T + "\"");
      const std::string Fast = Outcome([&] { return K.Wide ? D->ValueToInt64(T) : D->ValueToInt(T); });
      EXPECT_EQ(Fast, Outcome([&] { return K.Full(T); }));
    }
  }
}

TEST(TQvJSONDeserializer, ClassesNamedByTheDataMustFitTheDeclaredClass) {
  TJHolder H;
  // The data names the descendant, so that class is made and its extra member can be read,
  // although the member is declared as TJItem.
  Read(&H, R"({"item":{"className":"TJItemEx","name":"n","extra":"e"}})");
  ASSERT_NE(dynamic_cast<TJItemEx*>(H.FItem), nullptr);
  EXPECT_EQ(static_cast<TJItemEx*>(H.FItem)->FExtra, "e");
  struct TCase { const char* Text; const char* Message; };
  // The rows are a registered class that does not fit, a name nobody registered, and a class that
  // does not fit inside an array. All give the same message, with the class name from the data.
  const TCase Bad[] = {
      {R"({"item":{"className":"TJOther","x":1}})", "Failed to create an instance of TJOther!"},
      {R"({"item":{"className":"TNoSuchClass"}})", "Failed to create an instance of TNoSuchClass!"},
      {R"({"items":[{"className":"TJHolder"}]})", "Failed to create an instance of TJHolder!"},
  };
  for (const TCase& C : Bad) {
    SCOPED_TRACE(C.Text);
    TJHolder G;
    try {
      Read(&G, C.Text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      EXPECT_EQ(E.Message(), C.Message);
    }
    // A refused class must leave no trace: neither an object nor an empty place in the array.
    EXPECT_EQ(G.FItem, nullptr);
    EXPECT_TRUE(G.FItems.empty());
  }
  // without a leading className nothing is made: the object's content is passed over
  TJHolder N;
  // The className has to be the first member, so in the second element, where it comes after qty,
  // it is too late. The num of 9 inside the passed-over object must not reach the holder, whose
  // own num is 3.
  Read(&N, R"({"item":{"name":"n","num":9},"items":[{"name":"a"},{"qty":1,"className":"TJItem"}],"num":3})");
  EXPECT_EQ(N.FItem, nullptr);
  EXPECT_EQ(N.FNum, 3);
  // The objects are passed over but still count as elements, so positions in the array stay the
  // same as in the data.
  ASSERT_EQ(N.FItems.size(), 2u);
  EXPECT_EQ(N.FItems[0], nullptr);
  EXPECT_EQ(N.FItems[1], nullptr);
  // an existing object is filled in place; null keeps it
  TJHolder F;
  F.FItem = Item("old", 1);
  TJItem* Kept = F.FItem;
  // No className is needed when the member already holds an object, because nothing has to be
  // made. The name missing from the data keeps its old value.
  Read(&F, R"({"item":{"qty":4}})");
  EXPECT_EQ(F.FItem, Kept);
  EXPECT_EQ(F.FItem->FQty, 4);
  Read(&F, R"({"item":null})");
  EXPECT_EQ(F.FItem, Kept);
}

TEST(TQvJSONDeserializer, CreatesTheRootNamedByTheData) {
  // The caller owns the object made here, so it goes straight into a smart pointer.
  std::unique_ptr<TObject> O(QvCreateFrom(sfJSON, TQvSerializedData(R"({"className":"TJItem","name":"r","qty":2})")));
  auto* I = dynamic_cast<TJItem*>(O.get());
  ASSERT_NE(I, nullptr);
  EXPECT_EQ(I->FQty, 2);
  // a failure half way leaves nothing behind (the sanitizer checks the root is freed)
  EXPECT_THROW((void)QvCreateFrom(sfJSON, TQvSerializedData(R"({"className":"TJItem","qty":"x"})")), EConvertError);
}

TEST(TQvJSONDeserializer, MembersKeptOutOfTheDataAreNotReadEither) {
  TJHolder H;
  H.FSecret = "set in code";
  EXPECT_EQ(Json(&H).find("secret"), std::string::npos);
  // Both spellings are tried because the first letter of a member name may be written either way.
  // The hidden member is passed over without an error, and num after it is still read.
  Read(&H, R"({"secret":"from outside","Secret":"again","num":1})");
  EXPECT_EQ(H.FSecret, "set in code");
  EXPECT_EQ(H.FNum, 1);
  H.FSecret = "changed";  // still a member for code
  EXPECT_EQ(H.FSecret, "changed");
}

TEST(TQvJSONDeserializer, RecordMembersAreFilledWhereTheyLieOrThroughTheirSetter) {
  TJPlaces P;
  P.FViaSetter.Y = 7;
  // The JSON gives only X for the record behind the setter. The reader starts from the current
  // {0,7}, puts in 5 and hands {5,7} to the setter in one call.
  Read(&P, R"({"Field":{"X":1,"Y":2},"Prop":{"X":3},"ViaSetter":{"X":5}})");
  EXPECT_EQ(P.FField.X, 1);
  EXPECT_EQ(P.FField.Y, 2);
  EXPECT_EQ(P.FProp.X, 3);
  // the setter gets the whole record once, made from the current value
  EXPECT_EQ(P.FViaSetter.X, 5);
  EXPECT_EQ(P.FViaSetter.Y, 7);
  EXPECT_EQ(P.FSets, 1);
  // a read that fails inside a record leaves what it read there, as in an object; a
  // record behind a setter is not set
  const char* Bad[] = {R"({"Field":{"X":8,"Y":"no"}})", R"({"Prop":{"X":8,"Y":"no"}})",
                       R"({"ViaSetter":{"X":8,"Y":"no"}})"};
  // One object takes all three failing reads, each of which touches a different member, so the
  // results can be checked together afterwards.
  TJPlaces F;
  for (const char* Text : Bad) {
    SCOPED_TRACE(Text);
    EXPECT_THROW(Read(&F, Text), Exception);
  }
  EXPECT_EQ(F.FField.X, 8);
  EXPECT_EQ(F.FProp.X, 8);
  // X was read into the copy before Y failed, and the copy was dropped without a call to the
  // setter.
  EXPECT_EQ(F.FViaSetter.X, 0);
  EXPECT_EQ(F.FSets, 0);
}

TEST(TQvJSONDeserializer, MemberLookupsFollowTheTypeAcrossReads) {
  // the second read answers from what the first one found
  for (int Pass = 0; Pass < 2; ++Pass) {
    SCOPED_TRACE(Pass);
    TJHolder H;
    H.FSecret = "set in code";
    Read(&H, R"({"className":"TJHolder","secret":"from outside","num":7})");
    EXPECT_EQ(H.FSecret, "set in code");
    EXPECT_EQ(H.FNum, 7);
    // An unknown name must raise in both passes, so what is kept about a missing name may not turn
    // into silent skipping. A name kept out of the data, as secret above, is a different case.
    EXPECT_THROW(Read(&H, R"({"nope":1})"), EQvSerializeException);
  }
  // a property with a setter method is set through it
  TJSetter S;
  Read(&S, R"({"n":4})");
  EXPECT_EQ(S.FN, 4);
  // Exactly one call: the value went through the method, and no second write followed.
  EXPECT_EQ(S.FCalls, 1);
  // a member registered after the type was read is found
  TJGrow G;
  Read(&G, R"({"a":1})");
  // This failing lookup is needed before the registration below, since it gives the reader the
  // chance to remember that b does not exist.
  EXPECT_THROW(Read(&G, R"({"b":2})"), EQvSerializeException);
  // Registering the same type again adds to it and does not replace it, so the next read finds
  // both a and b. The change lasts for the rest of the run.
  QvRegisterType<TJGrow>("uJTest.TJGrow").Field("B", &TJGrow::FB);
  Read(&G, R"({"a":3,"b":2})");
  EXPECT_EQ(G.FA, 3);
  EXPECT_EQ(G.FB, 2);
}

TEST(TQvJSONDeserializer, EveryElementGetsItsOwnHooks) {
  TJHookedList L;
  // The second element leaves out n. It must keep its default of 0 and not show the 1 of the
  // element before it, although one deserializer may serve both.
  Read(&L, R"({"list":[{"className":"TJHooked","n":1},{"className":"TJHooked"},{"className":"TJHooked","n":3}]})");
  ASSERT_EQ(L.FList.size(), 3u);
  for (const TJHooked* H : L.FList) {
    EXPECT_EQ(H->FBefore, 1);
    EXPECT_EQ(H->FAfter, 1);
  }
  EXPECT_EQ(L.FList[1]->FN, 0);
  EXPECT_EQ(L.FList[2]->FN, 3);
  // a failing element: every hook that ran is paired
  TJHookedList M;
  EXPECT_THROW(Read(&M, R"({"list":[{"className":"TJHooked","n":1},{"className":"TJHooked","n":"x"}]})"),
               EConvertError);
  for (const TJHooked* H : M.FList) {
    // A failing read may leave a nil element in the list, so the pointer is tested first.
    if (H) {
      // The counts are compared with each other and not with 1, because it is left open how far
      // the failing element got.
      EXPECT_EQ(H->FBefore, H->FAfter);
    }
  }
}

TEST(TQvJSONDeserializer, FormEncodedInputFillsTheSameObjects) {
  // The local name hides the function Json, so the calls below have to write it with its full
  // namespace.
  const char* Json = R"({"num":4,"pos":{"x":1,"y":2},"nums":["5","6"],"item":{"className":"TJItem","name":"n"}})";
  TJHolder A, B;
  // The form text has no className for the item, so both objects need one beforehand that can be
  // filled in place.
  A.FItem = Item("", 0);
  B.FItem = Item("", 0);
  Read(&A, Json);
  for (const char* Flag : {"true", "TRUE", "1"}) {
    SCOPED_TRACE(Flag);
    // Brackets carry the structure: pos[x] is a member of pos, and each nums[] adds one element.
    // The same object is read three times and still has two numbers at the end, so an array is
    // replaced by each read and not added to.
    Read(&B, "num=4&pos[x]=1&pos[y]=2&nums[]=5&nums[]=6&item[name]=n", {{"UrlEncoded", Flag}});
    EXPECT_EQ(::qv::test::Json(&B), ::qv::test::Json(&A));
  }
  EXPECT_EQ(B.FNums, (std::vector<Integer>{5, 6}));
  EXPECT_EQ(B.FItem->FName, "n");
  TJHolder C;
  // A value that is not recognised leaves the parameter off, without an error of its own. The form
  // text then fails in the JSON parser.
  EXPECT_THROW(Read(&C, "num=4", {{"UrlEncoded", "yes"}}), EQvJSONParseError);  // read as JSON
}

TEST(TQvJSONDeserializer, ArrayTextFillsTheArrayMember) {
  // The reference is read from ordinary nested arrays. The cases below give the same arrays as
  // text inside a string or as the value of a form field, and must produce the same object.
  const char* Plain = R"({"items":[{"className":"TJItem","name":"a"},{"className":"TJItem","qty":2}],"nums":[5,6]})";
  struct TCase {
    const char* Text;
    bool Form;
  };
  const TCase Cases[] = {
      {R"({"items":"[{\"className\":\"TJItem\",\"name\":\"a\"},{\"className\":\"TJItem\",\"qty\":2}]","nums":"[5,6]"})",
       false},
      {R"(items=[{"className":"TJItem","name":"a"},{"className":"TJItem","qty":2}]&nums=[5,6])", true},
  };
  TJHolder A;
  Read(&A, Plain);
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    TJHolder B;
    if (C.Form) Read(&B, C.Text, {{"UrlEncoded", "true"}});
    else Read(&B, C.Text);
    EXPECT_EQ(Json(&B), Json(&A));
    ASSERT_EQ(B.FItems.size(), 2u);
    EXPECT_EQ(B.FItems[0]->FName, "a");
    EXPECT_EQ(B.FItems[1]->FQty, 2);
  }
  // an empty array text gives no element
  for (const TCase& C : {TCase{R"({"nums":"[]","items":"[ ]"})", false}, TCase{"nums=[]&items=[]", true}}) {
    SCOPED_TRACE(C.Text);
    TJHolder B;
    if (C.Form) Read(&B, C.Text, {{"UrlEncoded", "true"}});
    else Read(&B, C.Text);
    // The text [] is parsed as an array and not taken as a lone value, which would give one
    // element, as NullOrALoneValueForAnArray shows.
    EXPECT_TRUE(B.FNums.empty());
    EXPECT_TRUE(B.FItems.empty());
  }
}

// null or a lone value where an array belongs ends that array there: no "]" comes for it,
// so the members after it must still reach their object
TEST(TQvJSONDeserializer, NullOrALoneValueForAnArray) {
  TJHolder K;
  K.FItems = {Item("kept", 1)};
  K.FNums = {7};
  K.FGrid = {{1}};
  // All three arrays are null in a row before num, so an array left open by any of them would take
  // the members that follow.
  Read(&K, R"({"items":null,"nums":null,"grid":null,"num":4})");
  ASSERT_EQ(K.FItems.size(), 1u);
  EXPECT_EQ(K.FItems[0]->FName, "kept");
  EXPECT_EQ(K.FNums, std::vector<Integer>{7});
  EXPECT_EQ(K.FGrid, (std::vector<std::vector<Integer>>{{1}}));
  EXPECT_EQ(K.FNum, 4);

  TJHolder L;
  Read(&L, R"({"nums":5,"num":3})");
  // A single value becomes an array of one element, while null above leaves the array unchanged.
  EXPECT_EQ(L.FNums, std::vector<Integer>{5});
  EXPECT_EQ(L.FNum, 3);
}

TEST(TQvJSONDeserializer, AFailingArrayReadLeavesItsObjectsOwned) {
  // a cut nested array text: the objects made so far are the member's (written through
  // as member arrays' object elements are); simple elements leave the member as it was
  TJHolder H;
  H.FNums = {7};
  try {
    // The outer JSON is complete and only the text inside the string is cut after the 6. The error
    // must come from the inner parse, and the 5 and 6 already read must not reach the member.
    Read(&H, R"({"nums":"[5,6"})");
    ADD_FAILURE() << "accepted";
  } catch (const EQvJSONParseError& E) {
    EXPECT_EQ(E.ErrorCode(), 2);
  }
  EXPECT_EQ(H.FNums, std::vector<Integer>{7});
  const std::string Items = R"([{"className":"TJItem","name":"a"},{"className":"TJItem","name":"b"}])";
  // Tries each proper beginning of the text, so the failure falls once at every position: in a
  // name, in a value, between members and between the two objects.
  for (std::size_t N = 1; N < Items.size(); ++N) {
    SCOPED_TRACE(Items.substr(0, N));
    TJHolder G;
    try {
      Read(&G, "items=" + Items.substr(0, N), {{"UrlEncoded", "true"}});
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      EXPECT_EQ(E.ErrorCode(), 2);
    }
    // The position found is that of the first closing brace, so a longer cut holds the whole first
    // object. From there on it must be in the member.
    if (N > Items.find("},")) {
      ASSERT_FALSE(G.FItems.empty());
      EXPECT_EQ(G.FItems[0]->FName, "a");
    }
  }
  // a root array: the objects made go with the deserializer's copy (the caller's value
  // is not changed), or stay in the caller's list of created objects
  const std::vector<TJItem*> Empty;
  // The text has 69 characters, so the cuts are 2, 34 and 68: just inside the first object, right
  // after it, and with only the last bracket missing.
  for (std::size_t N : {std::size_t(2), Items.size() / 2, Items.size() - 1}) {
    SCOPED_TRACE(Items.substr(0, N));
    EXPECT_THROW((void)QvDeserialize(sfJSON, TValue::From(Empty), TQvSerializedData(Items.substr(0, N))),
                 EQvJSONParseError);
    TQvObjectList Created(true);
    TQvObjectList* List = &Created;
    EXPECT_THROW((void)QvDeserialize(sfJSON, TValue::From(Empty), TQvSerializedData(Items.substr(0, N)), &List),
                 EQvJSONParseError);
    // Only the longest cut passes this test, and by then both objects have been made. The list
    // must hold at least one.
    if (N > Items.size() / 2) EXPECT_GE(Created.Count(), 1);
  }
  // the caller's own objects in the value are filled, never freed
  std::unique_ptr<TJItem> Own(Item("own", 1));
  // The value passed to the reader holds a copy of the vector but the same item pointer. The first
  // element of the data therefore fills Own, while the second is made by the reader and has to be
  // freed by it.
  const std::vector<TJItem*> Held{Own.get()};
  EXPECT_THROW((void)QvDeserialize(sfJSON, TValue::From(Held), TQvSerializedData(Items.substr(0, Items.size() - 1))),
               EQvJSONParseError);
  // Reading the item here and freeing it at the end of the test would both fail if the reader had
  // freed the caller's object.
  EXPECT_EQ(Own->FName, "a");
}

TEST(TQvJSONDeserializer, AnObjectWhereAnArrayBelongsIsItsOneElement) {
  // the array ends with its one element: the members after it reach their object (they
  // were taken by the array, and an empty text written over its element left that
  // element owned by nobody)
  TJHolder H;
  // Three cases follow each other: an object for an array, an empty text for an object, and a
  // plain number. Each must find the holder as its target again, which shows that the array was
  // closed after its one element.
  Read(&H, R"({"items":{"className":"TJItem","name":"a"},"item":"","num":3})");
  ASSERT_EQ(H.FItems.size(), 1u);
  EXPECT_EQ(H.FItems[0]->FName, "a");
  EXPECT_EQ(H.FItem, nullptr);
  EXPECT_EQ(H.FNum, 3);
  TJHolder K;
  // The same rule for arrays of records, of enumeration values and of objects. The empty object
  // gives a point or an item nothing to make: for items it has no className, so its one element is
  // nil.
  Read(&K, R"({"points":{"X":4},"colorList":{"asString":"Blue"},"items":{},"num":5})");
  ASSERT_EQ(K.FPoints.size(), 1u);
  EXPECT_EQ(K.FPoints[0].X, 4);
  EXPECT_EQ(K.FColorList, std::vector<TJColor>{jcBlue});
  EXPECT_EQ(K.FItems, std::vector<TJItem*>{nullptr});
  EXPECT_EQ(K.FNum, 5);
}

TEST(TQvJSONDeserializer, NullOrAnEmptyTextInAnObjectArrayIsANilElement) {
  // each is an element of its own (null failed with "Argument out of range", and an
  // empty text was written over the element before it)
  TJHolder H;
  // Nil elements stand before, after and next to a real one, so a value written to the wrong index
  // would be seen at once.
  Read(&H, R"({"items":[null,{"className":"TJItem","name":"a"},"",null],"num":2})");
  ASSERT_EQ(H.FItems.size(), 4u);
  EXPECT_EQ(H.FItems[0], nullptr);
  ASSERT_NE(H.FItems[1], nullptr);
  EXPECT_EQ(H.FItems[1]->FName, "a");
  EXPECT_EQ(H.FItems[2], nullptr);
  EXPECT_EQ(H.FItems[3], nullptr);
  EXPECT_EQ(H.FNum, 2);
  // the writer's nil element reads back as nil
  TJHolder W;
  // A nil element is written as an empty object, and an object without className reads back as
  // nil, so the length and positions of the array are kept.
  W.FItems = {nullptr, Item("b", 1)};
  TJHolder R;
  Read(&R, Json(&W));
  ASSERT_EQ(R.FItems.size(), 2u);
  EXPECT_EQ(R.FItems[0], nullptr);
  EXPECT_EQ(R.FItems[1]->FName, "b");
}

TEST(TQvJSONDeserializer, ObjectsInsideElementsOfAFailingReadStayOwned) {
  // records holding objects and arrays of arrays of objects are filled in copies: what
  // a failing read made there reaches the member (or goes with a root array's copy)
  TJNest N;
  N.FSlots = {TJSlot{Item("s1", 1), 1}, TJSlot{Item("s2", 2), 2}};
  N.FRows = {{Item("r1", 1)}, {Item("r2", 2), Item("r3", 3)}};
  // The text has slots first and rows second, so the cuts below fail inside the records first and
  // inside the nested arrays later, with all slots already read.
  const std::string Text = Json(&N);
  for (std::size_t Cut = 1; Cut < Text.size(); ++Cut) {
    SCOPED_TRACE(Text.substr(0, Cut));
    TJNest G;
    EXPECT_THROW(Read(&G, Text.substr(0, Cut)), EQvJSONParseError);
    // A cut past the name s2 lies in the second slot or later, so the first slot is complete and
    // its item must have reached the member.
    if (Cut > Text.find("s2")) {
      ASSERT_FALSE(G.FSlots.empty());
      ASSERT_NE(G.FSlots[0].Item, nullptr);
      EXPECT_EQ(G.FSlots[0].Item->FName, "s1");
    }
  }
  TJNest Whole;
  Read(&Whole, Text);
  EXPECT_EQ(Json(&Whole), Text);
  // the same as root arrays: nothing is left to the caller's value
  const std::string Slots = Text.substr(Text.find('[', Text.find("slots")));
  for (std::size_t Cut = 1; Cut < Slots.find("],\"rows\""); ++Cut) {
    SCOPED_TRACE(Slots.substr(0, Cut));
    EXPECT_THROW((void)QvDeserialize(sfJSON, TValue::From(std::vector<TJSlot>{}), TQvSerializedData(Slots.substr(0, Cut))),
                 EQvJSONParseError);
  }
  const std::string Rows = Text.substr(Text.find('[', Text.find("rows")));
  // The two brackets found end the last row and the array itself. The cuts stay in front of them,
  // so none of the pieces is complete.
  for (std::size_t Cut = 1; Cut < Rows.find("]],") + 1; ++Cut) {
    SCOPED_TRACE(Rows.substr(0, Cut));
    EXPECT_THROW((void)QvDeserialize(sfJSON, TValue::From(std::vector<std::vector<TJItem*>>{}),
                                     TQvSerializedData(Rows.substr(0, Cut))),
                 EQvJSONParseError);
  }
}

TEST(TQvJSONDeserializer, AValueRootReturnsNoPointerIntoTheFreedCopy) {
  // an array or record root is read into the deserializer's own copy, freed on return:
  // the answer pointed into it, and a caller reading through it read freed memory
  const std::vector<Integer> Ints;
  // The root is a value and not an object, so there is nothing of the caller's to point to and the
  // answer must be nil.
  void* P = QvDeserialize(sfJSON, TValue::From(Ints), TQvSerializedData("[1,2,3]"));
  // Reads through the pointer if there is one, so a memory checker can report a dangling answer
  // before the next line fails.
  if (P) EXPECT_EQ(static_cast<const std::vector<Integer>*>(P)->size(), 3u);
  EXPECT_EQ(P, nullptr);
  EXPECT_TRUE(Ints.empty());  // the caller's value is not filled

  TQvObjectList Created(true);
  TQvObjectList* List = &Created;
  // The vector passed in is a temporary without elements, so the caller has no way to the new item
  // except the list.
  P = QvDeserialize(sfJSON, TValue::From(std::vector<TJItem*>{}),
                    TQvSerializedData(R"([{"className":"TJItem","name":"a"}])"), &List);
  if (P) EXPECT_EQ(static_cast<const std::vector<TJItem*>*>(P)->size(), 1u);
  EXPECT_EQ(P, nullptr);
  EXPECT_EQ(Created.Count(), 1);  // the made objects are reached through the list

  const std::string Text = R"({"X":4,"Y":5})";
  TQvMemoryStream Stream(Text.data(), Text.size());
  // The same rule for a record root, and through the form that reads from a stream.
  P = QvDeserialize(sfJSON, TValue::From(TJPoint{}), &Stream);
  if (P) EXPECT_EQ(static_cast<const TJPoint*>(P)->X, 4);
  EXPECT_EQ(P, nullptr);

  // an object root still answers the caller's object
  TJItem O;
  EXPECT_EQ(QvDeserialize(sfJSON, TValue::FromObject(&O), TQvSerializedData(R"({"name":"n"})")), &O);
  EXPECT_EQ(O.FName, "n");
}

// ---------------------------------------------------------------------------
// Special types
// ---------------------------------------------------------------------------
TEST(TQvJSONSerializer, SpecialTypesWriteTheirFormsAndReadBack) {
  TJSpecial S;
  S.FNotes->Add("a \"1\"");
  S.FNotes->Add("b");
  // The five bytes include zero and values above 7F, so the data cannot be handled as text. In
  // Base64 they are AAECf/8=, and the slash is escaped once more in the JSON string.
  const char Bytes[] = {0, 1, 2, '\x7F', '\xFF'};
  S.FData->WriteBuffer(Bytes, sizeof Bytes);
  // Set in the middle on purpose: if the writer started at the current position, the first three
  // bytes would be missing from the text.
  S.FData->SetPosition(3);
  // The blanks inside the text matter. The document is put into the output as it was given, so
  // they appear again in the expected string.
  S.FMeta->SetAsJSON(R"({"a": [1, "x"]})");
  S.FDiscount = 0.25;
  S.FDue = TXsDate(TDate(EncodeDate(2024, 2, 29)));
  S.FOk = TXsBoolean(true);
  S.FLabel = TXsString("l\u00e9");
  S.FBlob = TXsBase64Binary(AnsiString(std::string("AAEC/w==")));
  S.FHex = TXsHexBinary(AnsiString(std::string("00FF10")));
  // An enumeration value in a TValue is written as the same object as an enumeration member, with
  // its class name, which lets the reader restore the kind.
  S.FAny = TValue::From<TJColor>(jcBlue);
  const std::string Text = Json(&S);
  // The zone part depends on the machine, so only the date is checked against a fixed text. The
  // expected JSON below takes the full form from the same call.
  EXPECT_EQ(S.FDue.ToString(true).substr(0, 10), "2024-02-29");  // the date with its zone
  const std::string Expected =
      std::string(R"({"className":"TJSpecial","clerk":"Clerk","notes":{"className":"StringList","items":["a \"1\"","b"]},)"
                  R"("data":{"className":"TMemoryStream","data":"AAECf\/8="},"meta":{"a": [1, "x"]},)"
                  R"("discount":0.25,"count":null,"due":")") +
      S.FDue.ToString(true) +
      R"(","ok":true,"label":"l)" "\xC3\xA9" R"(","blob":"AAEC\/w==","hex":"00FF10",)"
      R"("any":{"className":"TJColor","asString":"Blue","asInt":2}})";
  EXPECT_EQ(Text, Expected);
  EXPECT_EQ(S.FData->GetPosition(), 3);  // written from its start, the position kept

  TJSpecial R;
  // The old line and the count of 5 below must be gone after the read: a list is replaced and not
  // extended, and null empties a value that was set.
  R.FNotes->Add("old");
  R.FCount = 5;
  Read(&R, Text);
  EXPECT_EQ(R.FNotes->Count(), 2);
  EXPECT_EQ(R.FNotes->Strings(0), "a \"1\"");
  ASSERT_EQ(R.FData->GetSize(), static_cast<Int64>(sizeof Bytes));
  EXPECT_EQ(R.FMeta->GetAsJSON(), R"({"a": [1, "x"]})");
  EXPECT_EQ(R.FDiscount.GetValue(), 0.25);
  EXPECT_TRUE(R.FCount.IsNull());  // null clears
  EXPECT_EQ(R.FAny.Kind(), tkEnumeration);
  // The value comes back as an enumeration with its ordinal 2, not as a plain string or number.
  EXPECT_EQ(R.FAny.AsOrdinal(), 2);
  R.FData->SetPosition(3);
  EXPECT_EQ(Json(&R), Text);

  // the binary records refuse text of another form
  TJSpecial B;
  // G is not a hexadecimal digit, so the text is refused as a whole.
  EXPECT_THROW(Read(&B, R"({"hex":"0G"})"), EConvertError);
  // a component reference is looked up by name under the owner; an unknown one fails
  TComponent* Other = new TComponent(&B.FOwner);
  Other->SetName("Other");
  Read(&B, R"({"clerk":"Other"})");
  EXPECT_EQ(B.FClerk, Other);
  try {
    Read(&B, R"({"clerk":"Nobody"})");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& E) {
    // The message names the member as it is spelled in the JSON, clerk, and not as it was
    // registered.
    EXPECT_EQ(E.Message(), "The component \"Nobody\" of the member clerk was not found under its owner!");
  }
}

// The second member is there to follow the duration in the text. If the reader did not leave the
// duration's object properly, this value would go to the wrong place.
class TJSpan : public TObject {
public:
  TXsDuration FSpan;
  TXsInt FAfter;
};

// A registration of its own, as the type is defined after the one that holds the other types.
const TQvRegistration SpanRegistration([] {
  QvRegisterType<TJSpan>("uJTest.TJSpan").Parent<TObject>().Field("Span", &TJSpan::FSpan).Field("After", &TJSpan::FAfter);
});

TEST(TQvJSONSerializer, DurationsWriteTheirObjectAndReadEitherForm) {
  const TQvDuration Month{false, 1, 0};
  // The parts are sign, months and seconds. Years and months are kept as 14 months, and days and
  // times as seconds: one day, one hour, one minute and 1.5 seconds make 86400 + 3600 + 60 + 1.5 =
  // 90061.5.
  const TQvDuration Back{true, 14, 90061.5};
  struct TCase { TXsDuration Value; const char* Text; };
  const TCase Cases[] = {
      {TXsDuration(Month), R"({"className":"TJSpan","span":{"className":"TQvDuration","negative":false,"monthts":1,"seconds":0},"after":1})"},
      {TXsDuration(Back), R"({"className":"TJSpan","span":{"className":"TQvDuration","negative":true,"monthts":14,"seconds":90061.5},"after":1})"},
      {TXsDuration(), R"({"className":"TJSpan","span":{},"after":1})"},
  };
  for (const TCase& C : Cases) {
    TJSpan S;
    S.FSpan = C.Value;
    S.FAfter = 1;
    EXPECT_EQ(Json(&S), C.Text);
    TJSpan R;
    // Starts with another value, so the row with the empty object shows a real clearing and not a
    // field that was null all along.
    R.FSpan = TXsDuration(TQvDuration{false, 7, 7});  // overwritten, or cleared by "{}"
    Read(&R, C.Text);
    EXPECT_EQ(R.FSpan, C.Value) << C.Text;
    EXPECT_EQ(R.FAfter.GetValue(), 1) << "the member after the duration still reaches its object";
  }
  // the xs:duration text and null are read too; text of another form is refused
  TJSpan R;
  // One year and two months give 12 + 2 = 14 months, the time part gives 1.5 seconds, and the
  // leading minus sets the sign for the whole.
  Read(&R, R"({"span":"-P1Y2MT1.5S","after":2})");
  EXPECT_EQ(R.FSpan, TXsDuration(TQvDuration{true, 14, 1.5}));
  Read(&R, R"({"span":null})");
  EXPECT_TRUE(R.FSpan.IsNull());
  // The text lacks the leading P that the xs:duration form requires.
  EXPECT_THROW(Read(&R, R"({"span":"1Y"})"), Exception);
}

// ---------------------------------------------------------------------------
// Bad input
// ---------------------------------------------------------------------------
TEST(TQvJSONDeserializer, RejectsBadInputWithClearErrors) {
  struct TCase { const char* Text; const char* Class; const char* Message; };
  // A null message means that only the class of the error is fixed. The number rows cover text, a
  // fraction and a value too large for a 32-bit Integer. A record differs from an object: null is
  // an error for it, because there is no nil record.
  const TCase Cases[] = {
      {R"({"nope":1})", "EQvSerializeException", "Failed to find a property or field with the name uJTest.TJHolder.nope!"},
      {R"({"num":"x"})", "EConvertError", nullptr},
      {R"({"num":1.5})", "EConvertError", nullptr},
      {R"({"num":99999999999})", "EConvertError", nullptr},
      {R"({"pos":null})", "Exception",
       "Records are not nillable! Use \"{}\" if you want to use empty records instead of \"Null\"."},
      {R"({"pos":"x"})", "Exception", "Record/Object data must start with \"{\"."},
      {R"({"colorList":[{"className":"TJColor","bad":1}]})", "Exception",
       "\"The JSON Enum Deserializer expected \"asString\" or \"asInt\", but the member \"bad\" was deserialized instead!"},
      {R"({"colorList":[{"asString":"Purple"}]})", "EConvertError",
       "The value \"Purple\" is not a valid TJColor value for the member uJTest.TJHolder.ColorList!"},
      {R"({"colorList":[{"asInt":7}]})", "EConvertError",
       "The value \"7\" is not a valid TJColor value for the member uJTest.TJHolder.ColorList!"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Text);
    TJHolder H;
    try {
      Read(&H, C.Text);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& E) {
      // The class name is compared exactly, so a row with Exception means that class itself and
      // not a descendant.
      EXPECT_EQ(E.ClassName(), C.Class);
      if (C.Message) EXPECT_EQ(E.Message(), C.Message);
    }
  }
  // names the data may carry without a member of that name
  TJHolder H;
  // These four names are accepted although TJHolder has no such members, and a nested value under
  // them is passed over as a whole. The className of an existing root does not decide anything, so
  // X does no harm.
  EXPECT_NO_THROW(Read(&H, R"({"className":"X","type":{"a":[1,{"b":2}]},"owner":"o","parent":null,"num":2})"));
  EXPECT_EQ(H.FNum, 2);
}

TEST(TQvJSONDeserializer, EnumerationObjectsStoreBothMembersInTheirOrder) {
  // "asString" and then "asInt" are stored, the later deciding; a text read before in
  // the same run must leave what it left then: the member, the setter's calls, the error
  constexpr std::string_view cFirst =
      R"({"a":{"asString":"Blue","asInt":2},"s":{"asString":"[Red,Blue]","asInt":5},"c":{"asString":"Blue","asInt":2},)";
  struct TCase { std::string_view Rest; const char* Outcome; };
  // An outcome lists b, the bits of t, and c with its number of setter calls. In the first row b
  // takes Blue and then 1, so 1 stays; with the order turned round it ends as 2. In the fourth row
  // true leaves Blue in place, and a second c brings the calls to 4. When asInt fails, as with 7,
  // the value from asString remains.
  const TCase Cases[] = {
      {R"("b":{"asString":"Blue","asInt":1},"t":{"asString":"[Red,Blue]","asInt":1}})", "b=1 t=1 c=2/2"},
      {R"("b":{"asInt":1,"asString":"Blue"},"t":{"asInt":1,"asString":"[Red,Blue]"}})", "b=2 t=5 c=2/2"},
      {R"("b":{"asString":"Blue"},"t":{"asString":"[Red,Blue]","className":"SetOfTJColor"}})", "b=2 t=5 c=2/2"},
      {R"("b":{"asString":"Blue","asInt":true},"c":{"asString":"Blue","asInt":0}})", "b=2 t=0 c=0/4"},
      {R"("b":{"asString":"Blue","asInt":7}})", "b=2 t=0 c=2/2 ! EConvertError"},
      {R"("t":{"asString":"[Red,Blue]","asInt":8}})", "b=0 t=5 c=2/2 ! EConvertError"},
      {R"("c":{"asString":"Blue","asInt":9}})", "b=0 t=0 c=2/3 ! EConvertError"},
      {R"("b":{"asString":"Blue","bad":1}})", "b=2 t=0 c=2/2 ! Exception"},
      {R"("b":{"asString":"Blue",)", "b=2 t=0 c=2/2 ! EQvJSONParseError"},
      {R"("b":{"asString":"Blue")", "b=2 t=0 c=2/2 ! EQvJSONParseError"},
  };
  for (const TCase& C : Cases) {
    SCOPED_TRACE(C.Rest);
    TJEnums E;
    std::string Error;
    try {
      // The first part ends with a comma, so each rest continues the same object. It reads the
      // texts Blue and [Red,Blue] once before the rest uses them again.
      Read(&E, std::string(cFirst) + std::string(C.Rest));
    } catch (const Exception& X) {
      Error = " ! " + std::string(X.ClassName());
    }
    // These members come from the first part alone and must be the same in all rows, also in those
    // that fail later.
    EXPECT_EQ(E.FA, jcBlue);
    EXPECT_EQ(E.FS.Bits(), 5u);
    EXPECT_EQ("b=" + std::to_string(E.FB) + " t=" + std::to_string(E.FT.Bits()) + " c=" + std::to_string(E.FC) + "/" +
                  std::to_string(E.FCalls) + Error,
              C.Outcome);
  }
}

TEST(TQvJSONDeserializer, TruncatedTextFailsWithTheReadersErrorAndLeavesNothing) {
  TJHolder H;
  H.FItem = Item("i", 1);
  H.FItems = {Item("x", 1), Item("y", 2)};
  H.FGrid = {{1, 2}, {3}};
  H.FColorList = {jcBlue};
  H.FAny = TValue::From<std::string>("a");
  const std::string Text = Json(&H);
  // every cut inside the document ends inside an open object, array or string
  for (std::size_t N = 1; N < Text.size(); ++N) {
    SCOPED_TRACE(Text.substr(0, N));
    TJHolder G;
    try {
      Read(&G, Text.substr(0, N));
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      // Caught before the general class, as it descends from it. A cut is reported by the parser,
      // so an error of the conversion kind would mean that half a value had been used.
      EXPECT_EQ(E.ErrorCode(), 2);
    } catch (const Exception& E) {
      ADD_FAILURE() << E.ClassName() << ": " << E.Message();
    }
  }
}

TEST(TQvJSONDeserializer, DeepNestingFailsWithTheReadersLimit) {
  // Arrays and objects are tried separately, since the parser has to count the levels of both.
  for (const char* Open : {"[", "{\"a\":"}) {
    SCOPED_TRACE(Open);
    std::string Text = R"({"any":)";
    // None of the 3000 levels is closed, so the text is also cut short. The limit of 1000 is met
    // first and decides the message; the error code is 2 in both situations, so only the message
    // tells them apart.
    for (int I = 0; I < 3000; ++I) Text += Open;
    TJHolder H;
    try {
      Read(&H, Text);
      ADD_FAILURE() << "accepted";
    } catch (const EQvJSONParseError& E) {
      EXPECT_EQ(E.ErrorCode(), 2);
      EXPECT_EQ(E.Message(), "The document is nested deeper than 1000 levels!");
    }
  }
}

}  // namespace qv::test
