// A small registered unit "uDemo" covering every kind of type information: the tests of
// the type-information layer read and write it through the run-time descriptions.
#pragma once

#include "Platform/rtl/Generics.h"
#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/Value.h"
#include "Platform/rtl/Variants.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace demo {

using namespace qv;

enum TColor { clRed, clGreen, clBlue };
using TColors = TSet<TColor>;

struct TPoint {
  Integer X = 0;
  Integer Y = 0;
};

/// Counts attribute constructions, so tests can see that they are lazy.
inline int AttributesMade = 0;

class TNameAttribute : public TCustomAttribute {
public:
  explicit TNameAttribute(std::string AValue) : Value(std::move(AValue)) { ++AttributesMade; }
  std::string Value;
};
class TSpecialAttribute : public TNameAttribute {
public:
  using TNameAttribute::TNameAttribute;
};
class TOtherAttribute : public TCustomAttribute {};

class IGreeter : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{6B1C1B0E-2D6B-4C7E-9A53-0C2D4F7A9E11}");
  virtual std::string Hello() = 0;

protected:
  ~IGreeter() = default;
};

class IPoliteGreeter : public virtual IGreeter {
public:
  static constexpr TGUID IID = TGUID::Parse("{0E7F2B77-5C3A-4E45-8D1B-2A9F6C3E4B21}");

protected:
  ~IPoliteGreeter() = default;
};

class TGreeter : public TInterfacedObject, public IPoliteGreeter {
public:
  std::string Hello() override { return "hello"; }
};

/// Counts destructions, for ownership tests.
inline int PersonsFreed = 0;

class TPerson : public TObject {
public:
  TPerson() = default;
  explicit TPerson(std::string AName) : FName(std::move(AName)) {}
  ~TPerson() override { ++PersonsFreed; }

  [[nodiscard]] std::string GetName() const { return FName; }
  void SetName(const std::string& Value) { FName = Value; }
  [[nodiscard]] int GetNameLength() const { return static_cast<int>(FName.size()); }
  [[nodiscard]] std::string Greet(const std::string& AWho) const { return FName + " greets " + AWho; }
  /// var ACount is doubled, out AUpper receives the name in capitals.
  bool Split(const std::string& AText, int& ACount, std::string& AUpper) {
    ACount = ACount * 2 + static_cast<int>(AText.size());
    AUpper = FName;
    for (char& C : AUpper) C = static_cast<char>(C >= 'a' && C <= 'z' ? C - 32 : C);
    return true;
  }
  static TPerson* Make(const std::string& AName) { return new TPerson(AName); }
  [[nodiscard]] std::string GetTag(int AIndex) const { return FName + "#" + std::to_string(AIndex); }

  static void RegisterRtti();

  int Age = 0;
  TPerson* Friend = nullptr;

private:
  std::string FName;
};

class TStudent : public TPerson {
public:
  TStudent() = default;
  [[nodiscard]] std::string Greet(int ATimes) const { return "x" + std::to_string(ATimes); }
  std::string School;
};

/// TObject is not the first base: instances must be adjusted from TObject*.
struct TMixin {
  virtual ~TMixin() = default;
  Int64 Pad = 1;
};
class TMulti : public TMixin, public TObject {
public:
  int Value = 5;
  [[nodiscard]] int Twice() const { return Value * 2; }
};

/// One field of every kind.
struct TAllKinds {
  ShortInt FShortInt = 0;
  SmallInt FSmallInt = 0;
  Integer FInteger = 0;
  Byte FByte = 0;
  Word FWord = 0;
  Cardinal FCardinal = 0;
  Int64 FInt64 = 0;
  UInt64 FUInt64 = 0;
  NativeInt FNativeInt = 0;
  Single FSingle = 0;
  Double FDouble = 0;
  Currency FCurrency;
  TDateTime FDateTime;
  bool FBoolean = false;
  WordBool FWordBool = false;
  Char FChar = 0;
  AnsiChar FAnsiChar = 0;
  std::string FString;
  AnsiString FAnsiString;
  UTF8String FUTF8String;
  WideString FWideString;
  ShortString FShortString;
  Variant FVariant;
  TValue FValue;
  TBytes FBytes;
  TGUID FGUID;
  Pointer FPointer = nullptr;
  TColor FColor = clRed;
  TColors FColors;
  TPoint FPoint;
  std::array<Integer, 3> FStatic{};
  std::vector<TPoint> FPoints;
  TPerson* FPerson = nullptr;
  IRef<IGreeter> FGreeter;
  TClass FClass = nullptr;
  std::function<void(TObject*)> FEvent;
};

/// A string alias with an identity of its own.
struct TDemoXMLTag {};
using TDemoXMLString = TStrongString<TDemoXMLTag>;

using TNotify = std::function<void(TObject*)>;
using TCalc = std::function<int(int, int&)>;

class TBar : public TObject {
public:
  explicit TBar(int AValue = 0) : Value(AValue) {}
  ~TBar() override { ++PersonsFreed; }
  int Value;
};

}  // namespace demo
