/*
 * Describes the fixture's types to the run-time type registry, each under a "uDemo." name, so that
 * tests can reach them by description instead of by C++ type. One static object at the bottom
 * takes a lambda that makes all the registrations, and that lambda calls TPerson's own static
 * method for the one description that names a private member. Each description is a chain of calls
 * in which an attribute follows the type or member it belongs to, so the order inside a chain
 * carries meaning.
 */
#include "tests/rtl/RttiFixture.h"

namespace demo {

void TPerson::RegisterRtti() {
  // An attribute call attaches to whatever was named just before it: "person" to the type, "age"
  // to the field Age. Moving a line can therefore change what it describes. Age appears twice, as
  // a field and as the storage behind the property Years, while NameLength has a getter and no
  // setter.
  QvRegisterType<TPerson>("uDemo.TPerson")
      .Parent<TObject>()
      .Attribute<TNameAttribute>("person")
      .Attribute<TSpecialAttribute>("special")
      .Field("FName", &TPerson::FName, mvPrivate)
      .Field("Age", &TPerson::Age)
      .Attribute<TNameAttribute>("age")
      .Field("Friend", &TPerson::Friend)
      .Property("Name", &TPerson::GetName, &TPerson::SetName)
      .Property("NameLength", &TPerson::GetNameLength)
      .Property("Years", &TPerson::Age, &TPerson::Age, mvPublic)
      .IndexedProperty("Tags", &TPerson::GetTag)
      .Method("Greet", &TPerson::Greet, {"AWho"})
      .ParamAttribute<TNameAttribute>(0, "who")
      .Method("Split", &TPerson::Split, {"AText", "ACount", "out AUpper"}, mvPublished)
      .Method("Make", &TPerson::Make, {"AName"})
      .Constructor<>()
      .Constructor<std::string>({"AName"});
}

static const TQvRegistration Registration([] {
  // The names go in enumerator order, clRed for 0 to clBlue for 2, so a new enumerator needs its
  // name in the same position.
  QvRegisterEnum<TColor>("uDemo.TColor", {"clRed", "clGreen", "clBlue"}).Attribute<TNameAttribute>("color");
  QvRegisterTypeName<TColors>("uDemo.TColors");
  QvRegisterRecord<TPoint>("uDemo.TPoint").Field("X", &TPoint::X).Field("Y", &TPoint::Y);
  // the student registers before its parent's description is complete on purpose:
  // order of registration must not matter
  QvRegisterType<TStudent>("uDemo.TStudent")
      .Parent<TPerson>()
      .Field("School", &TStudent::School)
      .Method("Greet", static_cast<std::string (TStudent::*)(int) const>(&TStudent::Greet), {"ATimes"})
      .Constructor<>();
  // This has to go through the member function: the lambda has no access to the private FName
  // whose address the chain takes.
  TPerson::RegisterRtti();
  QvRegisterType<TBar>("uDemo.TBar").Parent<TObject>().Field("Value", &TBar::Value).Constructor<>();
  // TObject is the second base here, so a TObject* to a TMulti points past the TMixin part. With
  // Value at 5, Twice gives 10 only if that shift is undone.
  QvRegisterType<TMulti>("uDemo.TMulti").Parent<TObject>().Field("Value", &TMulti::Value).Method("Twice", &TMulti::Twice);
  QvRegisterType<TGreeter>("uDemo.TGreeter").Parent<TInterfacedObject>().Constructor<>();
  QvRegisterInterface<IGreeter>("uDemo.IGreeter");
  QvRegisterInterface<IPoliteGreeter, IGreeter>("uDemo.IPoliteGreeter");
  QvRegisterTypeName<TDemoXMLString>("uDemo.TDemoXMLString");
  QvRegisterTypeName<std::array<Integer, 3>>("uDemo.TTriple");
  QvRegisterMethodType<TNotify>("uDemo.TNotify", {"Sender"});
  QvRegisterMethodType<TCalc>("uDemo.TCalc", {"A", "B"});

  // Lists each member of TAllKinds in declaration order, so a member added there needs a line
  // here. FStatic and FEvent have the same C++ types as TTriple and TNotify above.
  QvRegisterRecord<TAllKinds>("uDemo.TAllKinds")
      .Field("FShortInt", &TAllKinds::FShortInt)
      .Field("FSmallInt", &TAllKinds::FSmallInt)
      .Field("FInteger", &TAllKinds::FInteger)
      .Field("FByte", &TAllKinds::FByte)
      .Field("FWord", &TAllKinds::FWord)
      .Field("FCardinal", &TAllKinds::FCardinal)
      .Field("FInt64", &TAllKinds::FInt64)
      .Field("FUInt64", &TAllKinds::FUInt64)
      .Field("FNativeInt", &TAllKinds::FNativeInt)
      .Field("FSingle", &TAllKinds::FSingle)
      .Field("FDouble", &TAllKinds::FDouble)
      .Field("FCurrency", &TAllKinds::FCurrency)
      .Field("FDateTime", &TAllKinds::FDateTime)
      .Field("FBoolean", &TAllKinds::FBoolean)
      .Field("FWordBool", &TAllKinds::FWordBool)
      .Field("FChar", &TAllKinds::FChar)
      .Field("FAnsiChar", &TAllKinds::FAnsiChar)
      .Field("FString", &TAllKinds::FString)
      .Field("FAnsiString", &TAllKinds::FAnsiString)
      .Field("FUTF8String", &TAllKinds::FUTF8String)
      .Field("FWideString", &TAllKinds::FWideString)
      .Field("FShortString", &TAllKinds::FShortString)
      .Field("FVariant", &TAllKinds::FVariant)
      .Field("FValue", &TAllKinds::FValue)
      .Field("FBytes", &TAllKinds::FBytes)
      .Field("FGUID", &TAllKinds::FGUID)
      .Field("FPointer", &TAllKinds::FPointer)
      .Field("FColor", &TAllKinds::FColor)
      .Field("FColors", &TAllKinds::FColors)
      .Field("FPoint", &TAllKinds::FPoint)
      .Field("FStatic", &TAllKinds::FStatic)
      .Field("FPoints", &TAllKinds::FPoints)
      .Field("FPerson", &TAllKinds::FPerson)
      .Field("FGreeter", &TAllKinds::FGreeter)
      .Field("FClass", &TAllKinds::FClass)
      .Field("FEvent", &TAllKinds::FEvent);
});

}  // namespace demo
