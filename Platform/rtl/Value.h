// TValue: a value of any registered type together with its type information. Small
// values live inline, larger ones on the heap; copying copies the value (objects are
// held by reference, interfaces are counted).
#pragma once

#include "Platform/rtl/TypInfo.h"

#include <cstddef>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

class Variant;

/// A typed value: empty, or a type with a value of that type. Conversions follow the
/// platform: integer kinds widen to Int64 and to floats, floats to other floats, chars
/// and strings to every string kind, objects to their ancestors and to the interfaces
/// they implement; anything converts to TValue (wrapped) and to Variant.
class TValue {
public:
  TValue() noexcept = default;
  TValue(const TValue& Other) {
    if (Other.IsTrivial()) TakeBytes(Other.FType, Other.FInline);
    else InitCopy(Other.FType, Other.FData);
  }
  TValue(TValue&& Other) noexcept {
    if (!Other.FType) return;
    if (Other.FType->Ops.Trivial) {
      TakeBytes(Other.FType, Other.FInline);
      Other.Clear();
    } else {
      MoveFrom(Other);
    }
  }
  TValue& operator=(const TValue& Other);
  TValue& operator=(TValue&& Other) noexcept {
    if (this != &Other) {
      if ((!FType || FType->Ops.Trivial) && (!Other.FType || Other.FType->Ops.Trivial)) {
        if (Other.FType) TakeBytes(Other.FType, Other.FInline);
        else Clear();
        Other.Clear();
      } else {
        MoveAssign(Other);
      }
    }
    return *this;
  }
  ~TValue() {
    if (FType && !FType->Ops.Trivial) Reset();
  }

  /// The empty value (no type).
  [[nodiscard]] static TValue Empty() noexcept { return TValue(); }
  /// A value of T. T* of a TObject class gives a class value (nullptr: a typed nil);
  /// a TValue argument is nested (the result holds a TValue).
  template <class T>
  [[nodiscard]] static TValue From(const T& Value) {
    TValue R;
    if constexpr (std::is_array_v<T>) {
      std::string S(Value);
      R.InitCopy(qv::TypeInfo<std::string>(), &S);
    } else {
      R.InitCopy(qv::TypeInfo<T>(), &Value);
    }
    return R;
  }
  /// A value of the type copied from Addr; nullptr gives the type's default value.
  /// A nullptr Info gives the empty value.
  static void Make(const void* Addr, PTypeInfo Info, TValue& Out) {
    if (Addr && Info && Info->Ops.Trivial) Out.AssignTrivial(Info, Addr);
    else MakeSlow(Addr, Info, Out);
  }
  [[nodiscard]] static TValue Make(const void* Addr, PTypeInfo Info);
  /// A value of an ordinal type (integer, char, enumeration, Int64, set bits).
  [[nodiscard]] static TValue FromOrdinal(PTypeInfo Info, Int64 Value);
  /// An object value typed by ClassInfo (the object's own class when nullptr).
  [[nodiscard]] static TValue FromObject(TObject* Obj, PTypeInfo ClassInfo = nullptr);
  /// The Variant's content as its natural type (Integer, Int64, Double, string, Boolean,
  /// TDateTime, Currency, ...); Empty/Null give the empty value.
  [[nodiscard]] static TValue FromVariant(const Variant& V);
  /// A dynamic array of type ArrayType whose elements are converted from Items.
  [[nodiscard]] static TValue FromArray(PTypeInfo ArrayType, std::span<const TValue> Items);

  /// The type, nullptr when empty.
  [[nodiscard]] PTypeInfo TypeInfo() const noexcept { return FType; }
  /// tkUnknown when empty.
  [[nodiscard]] TTypeKind Kind() const noexcept { return FType ? FType->Kind : tkUnknown; }
  /// Empty, or a nil object, interface, pointer, class reference or method pointer.
  [[nodiscard]] bool IsEmpty() const noexcept;
  [[nodiscard]] bool IsObject() const noexcept { return Kind() == tkClass; }
  [[nodiscard]] bool IsClass() const noexcept { return Kind() == tkClassRef; }
  [[nodiscard]] bool IsOrdinal() const noexcept;
  [[nodiscard]] bool IsArray() const noexcept { return Kind() == tkArray || Kind() == tkDynArray; }
  /// Whether AsType<T> would succeed.
  template <class T>
  [[nodiscard]] bool IsType() const {
    TValue Tmp;
    return TryCast(qv::TypeInfo<T>(), Tmp);
  }

  /// The object of a class value (nullptr for a nil one); raises EInvalidCast "Invalid
  /// class typecast" for other kinds (the empty value gives nullptr).
  [[nodiscard]] TObject* AsObject() const;
  /// The interface of an interface value, or the object's IInterface for a class value
  /// that has one; raises EInvalidCast otherwise.
  [[nodiscard]] IRef<IInterface> AsInterface() const;
  [[nodiscard]] TClass AsClass() const;
  /// Ordinal kinds and sets (their bits); raises EInvalidCast otherwise.
  [[nodiscard]] Int64 AsOrdinal() const;
  /// Integer kinds, raises EInvalidCast otherwise (Int64 values are truncated).
  [[nodiscard]] Integer AsInteger() const;
  [[nodiscard]] Int64 AsInt64() const;
  [[nodiscard]] UInt64 AsUInt64() const;
  /// Integer and float kinds.
  [[nodiscard]] Extended AsExtended() const;
  [[nodiscard]] Currency AsCurrency() const;
  /// String and char kinds; raises EInvalidCast for others (use ToString for text of
  /// any value).
  [[nodiscard]] std::string AsString() const;
  /// Boolean-like enumerations (Boolean, WordBool); raises EInvalidCast otherwise.
  [[nodiscard]] bool AsBoolean() const;
  /// The value as a Variant; raises EInvalidCast for kinds a Variant cannot hold.
  [[nodiscard]] Variant AsVariant() const;
  [[nodiscard]] Pointer AsPointer() const;

  /// The value converted to T; raises EInvalidCast "Invalid class typecast" when no
  /// implicit conversion exists.
  template <class T>
  [[nodiscard]] T AsType() const {
    TValue Tmp;
    const TValue& V = CastRef(qv::TypeInfo<T>(), Tmp);
    return *static_cast<const T*>(V.GetReferenceToRawData());
  }
  template <class T>
  [[nodiscard]] bool TryAsType(T& Out) const {
    TValue Tmp;
    if (FType == qv::TypeInfo<T>()) {
      Out = *static_cast<const T*>(GetReferenceToRawData());
      return true;
    }
    if (!TryCast(qv::TypeInfo<T>(), Tmp)) return false;
    Out = *static_cast<const T*>(Tmp.GetReferenceToRawData());
    return true;
  }
  /// The value converted to Target under the implicit conversions (see the class);
  /// false when there is none. An empty value converts to Target's default value.
  bool TryCast(PTypeInfo Target, TValue& Out) const;
  /// TryCast or raise EInvalidCast "Invalid class typecast".
  [[nodiscard]] TValue Cast(PTypeInfo Target) const;
  /// Like TryCast, and also converts from text (integers, floats, Boolean names or
  /// "0"/"1", enumeration names, sets "[a,b]", chars, GUIDs, Currency) and to text
  /// (ToString). Reports failure by its result; never raises.
  bool ToType(PTypeInfo Target, TValue& Out) const noexcept;
  template <class T>
  bool ToType(T& Out) const noexcept {
    TValue R;
    if (!ToType(qv::TypeInfo<T>(), R)) return false;
    Out = *static_cast<const T*>(R.GetReferenceToRawData());
    return true;
  }

  // Arrays (tkArray, tkDynArray); other kinds raise EInvalidCast. Indexes outside the
  // array raise EArgumentOutOfRangeException "Argument out of range".
  [[nodiscard]] Int64 GetArrayLength() const;
  [[nodiscard]] TValue GetArrayElement(Int64 Index) const;
  /// Converts Item to the element type (EInvalidCast when it cannot).
  void SetArrayElement(Int64 Index, const TValue& Item);
  /// Dynamic arrays only.
  void SetArrayLength(Int64 Count);

  /// Address of the value's own data (a value of TypeInfo()'s type); nullptr when empty.
  [[nodiscard]] void* GetReferenceToRawData() noexcept { return FData; }
  [[nodiscard]] const void* GetReferenceToRawData() const noexcept { return FData; }
  /// Copies the value onto a live object of its type at Dest.
  void ExtractRawData(void* Dest) const;

  /// Text of the value: integers in decimal, floats shortest round-trip with ".",
  /// Boolean "True"/"False", enumerations their name, sets "[a,b]", strings as they
  /// are, chars as UTF-8, objects "(TClassName @ 0x...)", empty and nil "(empty)",
  /// records "(record)", arrays "(array)"/"(dynamic array)", a nested TValue its
  /// content's text.
  [[nodiscard]] std::string ToString() const;

  /// Same type and equal data (types without equality compare by identity of data).
  [[nodiscard]] bool Equals(const TValue& Other) const;

private:
  void InitCopy(PTypeInfo Info, const void* Src);
  void InitDefault(PTypeInfo Info);
  void* Allocate(PTypeInfo Info);
  void Reset() noexcept;
  void MoveFrom(TValue& Other) noexcept;
  static void MakeSlow(const void* Addr, PTypeInfo Info, TValue& Out);
  /// Info is trivial; Src may lie inside the current value.
  void AssignTrivial(PTypeInfo Info, const void* Src) noexcept {
    alignas(8) unsigned char B[InlineSize] = {};
    switch (Info->Size) {
      case 1: std::memcpy(B, Src, 1); break;
      case 2: std::memcpy(B, Src, 2); break;
      case 4: std::memcpy(B, Src, 4); break;
      case 8: std::memcpy(B, Src, 8); break;
      default: std::memcpy(B, Src, Info->Size); break;
    }
    if (FType && !FType->Ops.Trivial) Reset();
    TakeBytes(Info, B);
  }
  void MoveAssign(TValue& Other) noexcept;
  // A trivial value (see TTypeOps::Trivial) is its type and its inline bytes: it is
  // copied, moved and dropped without calling the type's operations.
  [[nodiscard]] bool IsTrivial() const noexcept { return FType && FType->Ops.Trivial; }
  void Clear() noexcept {
    FType = nullptr;
    FData = nullptr;
  }
  void TakeBytes(PTypeInfo Info, const unsigned char* Bytes) noexcept {
    FType = Info;
    std::memcpy(FInline, Bytes, InlineSize);
    FData = FInline;
  }
  const TValue& CastRef(PTypeInfo Target, TValue& Tmp) const;

  static constexpr std::size_t InlineSize = detail::cValueInlineSize;
  PTypeInfo FType = nullptr;
  void* FData = nullptr;  // FInline or a heap block
  alignas(8) unsigned char FInline[InlineSize] = {};
};

/// Raises EInvalidCast "Invalid class typecast".
[[noreturn]] void RaiseInvalidCast();

}  // namespace qv
