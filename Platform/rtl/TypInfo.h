// Type information of the run-time layer: one TTypeInfo per C++ type, created on first
// use and never freed, with the platform's kinds, names and per-kind data, plus the
// generic operations (construct, copy, destroy, compare) that let TValue and the
// arrays handle any registered type without knowing it at compile time.
//
// Built-in types are registered by the layer itself. Enumerations, records, classes
// and interfaces are described by the builders of Rtti.h, run from each type's own
// .cpp at load time; TypeInfo<T>() works before and after that registration.
#pragma once

#include "Platform/rtl/System.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <vector>

namespace qv {

class TRttiType;
class Variant;
class TValue;

/// The platform's type kinds; ordinals are observable (names via GetKindName).
enum TTypeKind : std::uint8_t {
  tkUnknown,
  tkInteger,
  tkChar,
  tkEnumeration,
  tkFloat,
  tkString,
  tkSet,
  tkClass,
  tkMethod,
  tkWChar,
  tkLString,
  tkWString,
  tkVariant,
  tkArray,
  tkRecord,
  tkInterface,
  tkInt64,
  tkDynArray,
  tkUString,
  tkClassRef,
  tkPointer,
  tkProcedure,
  tkMRecord
};
using TTypeKinds = TSet<TTypeKind>;

/// Storage of an ordinal of kind integer, char, wide char or enumeration.
enum TOrdType : std::uint8_t { otSByte, otUByte, otSWord, otUWord, otSLong, otULong };
/// Storage of a float: ftSingle float, ftDouble/ftExtended double, ftComp Int64,
/// ftCurr Currency.
enum TFloatType : std::uint8_t { ftSingle, ftDouble, ftExtended, ftComp, ftCurr };
/// Member visibility in the platform's order.
enum TMemberVisibility : std::uint8_t { mvPrivate, mvProtected, mvPublic, mvPublished };
/// Parameter flags of methods and method-pointer types.
enum TParamFlag : std::uint8_t { pfVar, pfConst, pfArray, pfAddress, pfReference, pfOut, pfResult };
using TParamFlags = TSet<TParamFlag>;
enum TMethodKind : std::uint8_t {
  mkProcedure,
  mkFunction,
  mkConstructor,
  mkDestructor,
  mkClassProcedure,
  mkClassFunction,
  mkClassConstructor,
  mkClassDestructor,
  mkOperatorOverload,
  mkSafeProcedure,
  mkSafeFunction
};

/// Operations on a value of the type at an address. Dst of Construct/Copy/Move is raw
/// storage of Size bytes aligned to Align; Assign works on a live object.
struct TTypeOps {
  void (*Construct)(void* Dst) = nullptr;
  void (*Copy)(void* Dst, const void* Src) = nullptr;
  void (*Move)(void* Dst, void* Src) = nullptr;
  void (*Assign)(void* Dst, const void* Src) = nullptr;
  void (*Destroy)(void* Obj) = nullptr;
  /// nullptr when the type has no equality.
  bool (*Equals)(const void* A, const void* B) = nullptr;
  bool NothrowMove = false;
  /// Copy, move and assignment copy the Size bytes, destruction does nothing, and the
  /// value fits a TValue's inline storage: TValue handles it without calling the ops.
  bool Trivial = false;
  /// Trivial, and Construct makes Size zero bytes.
  bool ZeroDefault = false;
  /// Assign may copy onto a value of the type from memory that value owns: the type
  /// holds no values of its own type (strings, arrays of trivially copyable elements).
  bool AssignInPlace = false;
};

/// Index range of one dimension of a static array.
struct TArrayDim {
  Int64 Low = 0;
  Int64 High = -1;
};

/// One parameter of a method-pointer (tkMethod/tkProcedure) type.
struct TMethodParam {
  std::string Name;
  PTypeInfo Type = nullptr;
  TParamFlags Flags;
};

/// Type information of one type. Created once per C++ type, never freed, never copied.
/// The data fields are filled by the layer and by registration at load time; treat them
/// as read-only afterwards. Fields that do not apply to the kind keep their defaults.
struct TTypeInfo {
  TTypeKind Kind = tkUnknown;
  std::size_t Size = 0;
  std::size_t Align = 1;
  const std::type_info* CppType = nullptr;
  TTypeOps Ops;

  /// "Integer", "TPerson", "TObjectList<uDemo.TPerson>".
  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  /// "System", "uDemo", "System.Generics.Collections"; empty when unknown.
  [[nodiscard]] const std::string& UnitName() const noexcept { return FUnitName; }
  /// "System.Integer", "uDemo.TPerson"; the bare name when the unit is unknown.
  [[nodiscard]] const std::string& QualifiedName() const noexcept { return FQualifiedName; }

  // Ordinals (tkInteger, tkChar, tkWChar, tkEnumeration, tkInt64).
  TOrdType OrdType = otSLong;
  bool IsUnsigned = false;
  Int64 MinValue = 0;
  /// For UInt64/NativeUInt it is -1 (all bits), as the platform reports it.
  Int64 MaxValue = 0;
  // tkFloat
  TFloatType FloatType = ftDouble;
  // tkEnumeration: names by ordinal from MinValue; BaseType is the type itself.
  std::vector<std::string> EnumNames;
  PTypeInfo BaseType = nullptr;
  // tkSet: element enumeration; tkArray/tkDynArray: element type.
  PTypeInfo ElementType = nullptr;
  // tkArray: total element count and per-dimension index ranges (one dimension for
  // std::array, nested std::array gives an array of arrays).
  Int64 ElementCount = 0;
  std::vector<TArrayDim> Dims;
  // tkArray/tkDynArray element access on the storage.
  std::size_t (*ArrayLength)(const void* Arr) = nullptr;
  /// tkDynArray only: resizes, new elements default-constructed.
  void (*ArraySetLength)(void* Arr, std::size_t Count) = nullptr;
  void* (*ArrayElement)(void* Arr, std::size_t Index) = nullptr;
  // tkClass: storage is a pointer to the class; LoadObject/StoreObject convert it.
  TClass ClassType = nullptr;
  TObject* (*LoadObject)(const void* Slot) = nullptr;
  /// Stores Obj, raising EInvalidCast when it is not an instance of the slot's class.
  void (*StoreObject)(void* Slot, TObject* Obj) = nullptr;
  // tkInterface: storage is IRef<I>.
  TGUID Guid;
  PTypeInfo IntfParent = nullptr;
  IInterface* (*LoadIntf)(const void* Slot) = nullptr;
  /// Stores Intf (adds a reference), raising EIntfCastError when it lacks the interface.
  void (*StoreIntf)(void* Slot, IInterface* Intf) = nullptr;
  // tkClassRef: the class referred to (storage TClass).
  TClass RefClass = nullptr;
  // tkMethod: parameters, result (nullptr for a procedure) and the call on storage
  // holding the callable; Args are addresses of values of the parameter types.
  std::vector<TMethodParam> MethodParams;
  PTypeInfo ResultType = nullptr;
  void (*InvokeMethod)(const void* Callable, void* const* Args, void* Result) = nullptr;
  bool (*MethodAssigned)(const void* Callable) = nullptr;
  // Generic instances: the type arguments ("TObjectList<T>" -> T).
  std::vector<PTypeInfo> GenericArgs;

  [[nodiscard]] bool IsOrdinal() const noexcept {
    return Kind == tkInteger || Kind == tkChar || Kind == tkWChar || Kind == tkEnumeration || Kind == tkInt64;
  }
  [[nodiscard]] bool IsString() const noexcept {
    return Kind == tkString || Kind == tkLString || Kind == tkWString || Kind == tkUString;
  }
  /// Whether a value of this type may be stored into a slot of type Target without
  /// conversion (same type, or a class/interface that derives from the target's).
  [[nodiscard]] bool IsAssignableTo(PTypeInfo Target) const noexcept;

  // Set up by the layer and by registration; not for general use.
  void SetNames(std::string_view Name, std::string_view UnitName);
  /// Makes the name follow other types' names (generic instances, generated arrays):
  /// recomputed whenever a type is (re)named during registration.
  void SetNameMaker(void (*Maker)(TTypeInfo& Self));
  /// Data the RTTI unit hangs on the type (its TRttiType); never freed.
  mutable std::atomic<TRttiType*> RttiType{nullptr};
  void (*NameMaker)(TTypeInfo& Self) = nullptr;
  /// Generic instances: "TObjectList" and a suffix such as ".TKeyCollection".
  std::string GenericBase;
  std::string GenericSuffix;

  TTypeInfo() = default;
  TTypeInfo(const TTypeInfo&) = delete;
  TTypeInfo& operator=(const TTypeInfo&) = delete;

private:
  std::string FName;
  std::string FUnitName;
  std::string FQualifiedName;
};

/// "tkInteger", "tkClass", ...
[[nodiscard]] std::string_view GetKindName(TTypeKind Kind) noexcept;
/// The type's name, "" for nullptr.
[[nodiscard]] std::string GetTypeName(PTypeInfo Info);
/// Finds a type by name or qualified name, ASCII case ignored, through the alias table
/// ("Int8" -> ShortInt, "LongInt"/"Int32" -> Integer, "Extended" -> Double, "string",
/// "UnicodeString", ...). nullptr when unknown. Types are findable once they were used
/// or registered.
[[nodiscard]] PTypeInfo FindTypeInfoByName(std::string_view Name);
/// Adds another name under which FindTypeInfoByName finds Info.
void RegisterTypeAlias(PTypeInfo Info, std::string_view Alias);
/// Every type created so far, in creation order (a snapshot).
[[nodiscard]] std::vector<PTypeInfo> GetAllTypeInfos();

/// The name of an enumeration value ("" when out of range); for Boolean "False"/"True".
[[nodiscard]] std::string GetEnumName(PTypeInfo Info, Int64 Value);
/// The ordinal of the name (ASCII case ignored), -1 when there is none.
[[nodiscard]] Int64 GetEnumValue(PTypeInfo Info, std::string_view Name) noexcept;
/// "a,b" (or "[a,b]" with Brackets) for the bits of a set of the tkSet type Info.
[[nodiscard]] std::string SetToString(PTypeInfo Info, std::uint64_t Bits, bool Brackets = false);
/// Reads "a,b" or "[a, b]"; raises EConvertError "Invalid property element: %s" for an
/// unknown name.
[[nodiscard]] std::uint64_t StringToSet(PTypeInfo Info, std::string_view Text);

/// Reads the ordinal at Addr of an ordinal or set type (sign- or zero-extended).
[[nodiscard]] Int64 ReadOrdinal(PTypeInfo Info, const void* Addr) noexcept;
/// Writes an ordinal (truncated to the type's size) at Addr.
void WriteOrdinal(PTypeInfo Info, void* Addr, Int64 Value) noexcept;
/// Reads a tkFloat value at Addr as double (Currency scaled down).
[[nodiscard]] double ReadFloat(PTypeInfo Info, const void* Addr) noexcept;
void WriteFloat(PTypeInfo Info, void* Addr, double Value) noexcept;

template <class T>
PTypeInfo TypeInfo();

// ---------------------------------------------------------------------------
// Internals behind TypeInfo<T>()
// ---------------------------------------------------------------------------
namespace detail {

/// The type information of a C++ type, created by Init on first request (under the
/// registry lock, Init must not request other types) and completed by Link after the
/// lock (may request other types). Never returns nullptr.
TTypeInfo* TypeInfoFor(const std::type_info& T, void (*Init)(TTypeInfo&), void (*Link)(TTypeInfo&));
/// Built-in type information defined by the layer (Variant, TValue).
PTypeInfo VariantTypeInfo();
PTypeInfo ValueTypeInfo();
/// Names generated for containers; used by NameMakers.
void ArrayName(TTypeInfo& Self);
void DynArrayName(TTypeInfo& Self);
void SetName(TTypeInfo& Self);
/// Recomputes every generated name (after a registration renamed a type).
void RefreshGeneratedNames();

/// Equality that also holds for the elements (std::vector/std::array declare == for
/// any element type).
template <class T>
struct THasEquality : std::bool_constant<requires(const T& A, const T& B) {
  { A == B } -> std::convertible_to<bool>;
}> {};
template <class T, class A>
struct THasEquality<std::vector<T, A>> : THasEquality<T> {};
template <class T, std::size_t N>
struct THasEquality<std::array<T, N>> : THasEquality<T> {};
// dates convert to double and to Variant: compare their numbers, the same in every unit
template <class Tag>
struct THasEquality<TDateValue<Tag>> : std::true_type {};

template <class T>
bool EqualValues(const T& A, const T& B) {
  return A == B;
}
template <class Tag>
bool EqualValues(const TDateValue<Tag>& A, const TDateValue<Tag>& B) {
  return A.Value == B.Value;
}

/// Bytes a TValue holds without a heap block.
inline constexpr std::size_t cValueInlineSize = 32;

template <class T>
inline constexpr bool IsTrivialValue =
    std::is_trivially_copy_constructible_v<T> && std::is_trivially_move_constructible_v<T> &&
    std::is_trivially_copy_assignable_v<T> && std::is_trivially_destructible_v<T> && sizeof(T) <= cValueInlineSize &&
    alignof(T) <= 8;

template <class T>
struct TFlatValue : std::bool_constant<IsTrivialValue<T>> {};
template <class C, class Tr, class A>
struct TFlatValue<std::basic_string<C, Tr, A>> : std::true_type {};
template <class Tag>
struct TFlatValue<TStrongString<Tag>> : std::true_type {};
template <class E, class A>
struct TFlatValue<std::vector<E, A>> : std::bool_constant<std::is_trivially_copyable_v<E>> {};

/// Whether T() is all zero bytes; asked only of types whose T() runs no code of theirs
/// (a data member pointer, for one, is not zero when null).
template <class T>
bool DefaultIsZero() {
  if constexpr (std::is_scalar_v<T>) {
    return !std::is_member_pointer_v<T>;
  } else if constexpr (std::is_class_v<T> && std::is_trivially_default_constructible_v<T>) {
    alignas(T) unsigned char B[sizeof(T)];
    ::new (static_cast<void*>(B)) T();
    for (unsigned char C : B)
      if (C) return false;
    return true;
  } else {
    return false;
  }
}

template <class T>
void FillOps(TTypeInfo& I) {
  I.Size = sizeof(T);
  I.Align = alignof(T);
  I.CppType = &typeid(T);
  I.Ops.Construct = [](void* D) { ::new (D) T(); };
  I.Ops.Copy = [](void* D, const void* S) { ::new (D) T(*static_cast<const T*>(S)); };
  I.Ops.Move = [](void* D, void* S) { ::new (D) T(std::move(*static_cast<T*>(S))); };
  I.Ops.Assign = [](void* D, const void* S) { *static_cast<T*>(D) = *static_cast<const T*>(S); };
  I.Ops.Destroy = [](void* D) { static_cast<T*>(D)->~T(); };
  I.Ops.NothrowMove = std::is_nothrow_move_constructible_v<T>;
  if constexpr (IsTrivialValue<T>) {
    I.Ops.Trivial = true;
    I.Ops.ZeroDefault = DefaultIsZero<T>();
  }
  if constexpr (TFlatValue<T>::value) I.Ops.AssignInPlace = true;
  if constexpr (THasEquality<T>::value)
    I.Ops.Equals = [](const void* A, const void* B) -> bool {
      return EqualValues(*static_cast<const T*>(A), *static_cast<const T*>(B));
    };
}

template <class T>
struct IsStdVector : std::false_type {};
template <class T, class A>
struct IsStdVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsStdArray : std::false_type {};
template <class T, std::size_t N>
struct IsStdArray<std::array<T, N>> : std::true_type {
  using Element = T;
  static constexpr std::size_t Count = N;
};
template <class T>
struct IsTSet : std::false_type {};
template <class E>
struct IsTSet<TSet<E>> : std::true_type {
  using Element = E;
};
template <class T>
struct IsIRef : std::false_type {};
template <class I>
struct IsIRef<IRef<I>> : std::true_type {
  using Interface = I;
};
template <class T>
struct IsStdFunction : std::false_type {};
template <class R, class... A>
struct IsStdFunction<std::function<R(A...)>> : std::true_type {};
template <class T>
struct IsStrongString : std::false_type {};
template <class Tag>
struct IsStrongString<TStrongString<Tag>> : std::true_type {};

/// Classes that register their own members on first use (generic containers) offer
/// `static void QvRegisterRtti()`.
template <class T>
concept SelfRegistering = requires { T::QvRegisterRtti(); };

template <class T>
struct TClassInfo {
  static void Init(TTypeInfo& I) {
    FillOps<T*>(I);
    I.Kind = tkClass;
    I.LoadObject = [](const void* S) -> TObject* { return static_cast<TObject*>(*static_cast<T* const*>(S)); };
    I.StoreObject = [](void* S, TObject* O) {
      if (!O) { *static_cast<T**>(S) = nullptr; return; }
      T* P;
      // an object of exactly T (the usual case) needs no search of its bases
      if constexpr (requires(TObject* X) { static_cast<T*>(X); }) P = typeid(*O) == typeid(T) ? static_cast<T*>(O) : dynamic_cast<T*>(O);
      else P = dynamic_cast<T*>(O);
      if (!P) throw EInvalidCast("Invalid class typecast");
      *static_cast<T**>(S) = P;
    };
  }
  static void Link(TTypeInfo& I) {
    TClass C = ClassOf<T>();
    I.ClassType = C;
    if (!C->ClassInfo()) const_cast<TMetaClass*>(C)->SetTypeInfo(&I);
    if constexpr (SelfRegistering<T>) T::QvRegisterRtti();
  }
};

template <class I>
struct TInterfaceInfo {
  static void Init(TTypeInfo& T) {
    FillOps<IRef<I>>(T);
    T.Kind = tkInterface;
    T.Guid = I::IID;
    T.LoadIntf = [](const void* S) -> IInterface* { return static_cast<IInterface*>(static_cast<const IRef<I>*>(S)->get()); };
    T.StoreIntf = [](void* S, IInterface* P) {
      if (!P) { *static_cast<IRef<I>*>(S) = nullptr; return; }
      I* Q = dynamic_cast<I*>(P);
      if (!Q) throw EIntfCastError("Interface not supported");
      *static_cast<IRef<I>*>(S) = Q;
    };
  }
  static void Link(TTypeInfo&) { (void)detail::InterfaceRegistration<I>; }
};

template <class E>
struct TEnumInfo {
  static void Init(TTypeInfo& I) {
    FillOps<E>(I);
    I.Kind = tkEnumeration;
    using U = std::underlying_type_t<E>;
    I.IsUnsigned = std::is_unsigned_v<U>;
    I.OrdType = sizeof(U) == 1 ? (I.IsUnsigned ? otUByte : otSByte)
                : sizeof(U) == 2 ? (I.IsUnsigned ? otUWord : otSWord)
                                 : (I.IsUnsigned ? otULong : otSLong);
    I.BaseType = &I;
  }
  static void Link(TTypeInfo&) {}
};

template <class S>
struct TSetInfo {
  static void Init(TTypeInfo& I) {
    FillOps<S>(I);
    I.Kind = tkSet;
  }
  static void Link(TTypeInfo& I) {
    I.ElementType = TypeInfo<typename IsTSet<S>::Element>();
    I.SetNameMaker(&SetName);
  }
};

template <class V>
struct TDynArrayInfo {
  using E = typename IsStdVector<V>::Element;
  static void Init(TTypeInfo& I) {
    FillOps<V>(I);
    I.Kind = tkDynArray;
    I.ArrayLength = [](const void* A) { return static_cast<const V*>(A)->size(); };
    I.ArraySetLength = [](void* A, std::size_t N) {
      V& X = *static_cast<V*>(A);
      // arrays read element by element grow by one: start at a few, then double
      if (N > X.capacity()) X.reserve(std::max({N, X.capacity() * 2, std::size_t{4}}));
      X.resize(N);
    };
    if constexpr (!std::is_same_v<E, bool>)
      I.ArrayElement = [](void* A, std::size_t N) -> void* { return static_cast<V*>(A)->data() + N; };
  }
  static void Link(TTypeInfo& I) {
    I.ElementType = TypeInfo<E>();
    I.SetNameMaker(&DynArrayName);
  }
};

template <class A>
struct TStaticArrayInfo {
  using E = typename IsStdArray<A>::Element;
  static constexpr std::size_t N = IsStdArray<A>::Count;
  static void Init(TTypeInfo& I) {
    FillOps<A>(I);
    I.Kind = tkArray;
    I.ElementCount = static_cast<Int64>(N);
    I.Dims = {TArrayDim{0, static_cast<Int64>(N) - 1}};
    I.ArrayLength = [](const void*) { return N; };
    I.ArrayElement = [](void* P, std::size_t K) -> void* { return static_cast<A*>(P)->data() + K; };
  }
  static void Link(TTypeInfo& I) {
    I.ElementType = TypeInfo<E>();
    I.SetNameMaker(&ArrayName);
  }
};

/// Records (plain structs) until registration names them; strong strings and other
/// class types held by value.
template <class T>
struct TRecordInfo {
  static void Init(TTypeInfo& I) {
    FillOps<T>(I);
    I.Kind = IsStrongString<T>::value ? tkUString : tkRecord;
  }
  static void Link(TTypeInfo&) {
    if constexpr (SelfRegistering<T>) T::QvRegisterRtti();
  }
};

/// Method pointers: std::function<R(A...)>.
template <class F>
struct TMethodInfo;
template <class R, class... A>
struct TMethodInfo<std::function<R(A...)>> {
  using F = std::function<R(A...)>;
  static void Init(TTypeInfo& I) {
    FillOps<F>(I);
    I.Ops.Equals = nullptr;
    I.Kind = tkMethod;
    I.MethodAssigned = [](const void* C) { return static_cast<bool>(*static_cast<const F*>(C)); };
    I.InvokeMethod = [](const void* C, void* const* Args, void* Result) { Call(*static_cast<const F*>(C), Args, Result, std::index_sequence_for<A...>{}); };
  }
  template <std::size_t... K>
  static void Call(const F& Fn, void* const* Args, void* Result, std::index_sequence<K...>) {
    if (!Fn) throw EInvocationError("Method pointer is not assigned");
    if constexpr (std::is_void_v<R>) {
      (void)Result;
      (void)Args;
      Fn(Arg<A>(Args[K])...);
    } else {
      *static_cast<std::decay_t<R>*>(Result) = Fn(Arg<A>(Args[K])...);
    }
  }
  template <class P>
  static P&& Arg(void* Addr) {
    return static_cast<P&&>(*static_cast<std::remove_reference_t<P>*>(Addr));
  }
  static void Link(TTypeInfo& I) {
    std::vector<TMethodParam> Params;
    int N = 0;
    auto Add = [&](PTypeInfo T, bool Ref, bool Const) {
      TMethodParam P;
      P.Name = "A" + std::to_string(++N);
      P.Type = T;
      if (Ref && !Const) P.Flags.Include(pfVar);
      if (Const) P.Flags.Include(pfConst);
      Params.push_back(std::move(P));
    };
    (Add(TypeInfo<std::remove_cvref_t<A>>(), std::is_lvalue_reference_v<A>,
         std::is_const_v<std::remove_reference_t<A>>),
     ...);
    if (I.MethodParams.empty()) I.MethodParams = std::move(Params);
    if constexpr (!std::is_void_v<R>) I.ResultType = TypeInfo<std::remove_cvref_t<R>>();
  }
};

/// Other pointers: tkPointer.
template <class P>
struct TPointerInfo {
  static void Init(TTypeInfo& I) {
    FillOps<P>(I);
    I.Kind = tkPointer;
  }
  static void Link(TTypeInfo&) {}
};

template <class U>
PTypeInfo TypeInfoOf();

/// Types without a description of their own (wchar_t, long double, ...).
template <class T>
struct TUnknownInfo {
  static void Init(TTypeInfo& I) { FillOps<T>(I); }
  static void Link(TTypeInfo&) {}
};

/// The built-in type information of T (after the layer's table), or nullptr.
PTypeInfo BuiltinTypeInfo(const std::type_info& T) noexcept;

}  // namespace detail

/// The type information of T. Built-in types (all integer widths, Boolean, WordBool,
/// floats, Currency, dates, chars, the string types, Variant, TValue, TBytes, TGUID,
/// Pointer, NativeInt/NativeUInt) are registered by the layer; T* of a class derived
/// from TObject (or the class itself) gives its tkClass information; IRef<I> gives
/// tkInterface; enums tkEnumeration; TSet<E> tkSet; std::vector tkDynArray;
/// std::array tkArray; std::function tkMethod; other structs tkRecord; TClass
/// tkClassRef. Never nullptr; thread-safe; cached per T.
template <class T>
PTypeInfo TypeInfo() {
  using U = std::remove_cvref_t<T>;
  // Not a function-local static: registration may ask for a type while that type's
  // own information is being linked; TypeInfoFor answers the same object again.
  static std::atomic<PTypeInfo> Cache{nullptr};
  if (PTypeInfo P = Cache.load(std::memory_order_acquire)) return P;
  PTypeInfo Computed = []() -> PTypeInfo {
    if constexpr (std::is_same_v<U, Variant>) {
      return detail::VariantTypeInfo();
    } else if constexpr (std::is_same_v<U, TValue>) {
      return detail::ValueTypeInfo();
    } else {
      if (PTypeInfo B = detail::BuiltinTypeInfo(typeid(U))) return B;
      return detail::TypeInfoOf<U>();
    }
  }();
  Cache.store(Computed, std::memory_order_release);
  return Computed;
}

namespace detail {
template <class U>
PTypeInfo TypeInfoOf() {
  if constexpr (std::is_pointer_v<U> && std::is_base_of_v<TObject, std::remove_cv_t<std::remove_pointer_t<U>>>) {
    return TypeInfo<std::remove_cv_t<std::remove_pointer_t<U>>>();
  } else if constexpr (std::is_class_v<U> && std::is_base_of_v<TObject, U>) {
    using C = detail::TClassInfo<U>;
    return detail::TypeInfoFor(typeid(U*), &C::Init, &C::Link);
  } else if constexpr (detail::IsIRef<U>::value) {
    using C = detail::TInterfaceInfo<typename detail::IsIRef<U>::Interface>;
    return detail::TypeInfoFor(typeid(U), &C::Init, &C::Link);
  } else if constexpr (std::is_enum_v<U>) {
    return detail::TypeInfoFor(typeid(U), &detail::TEnumInfo<U>::Init, &detail::TEnumInfo<U>::Link);
  } else if constexpr (detail::IsTSet<U>::value) {
    return detail::TypeInfoFor(typeid(U), &detail::TSetInfo<U>::Init, &detail::TSetInfo<U>::Link);
  } else if constexpr (detail::IsStdVector<U>::value) {
    return detail::TypeInfoFor(typeid(U), &detail::TDynArrayInfo<U>::Init, &detail::TDynArrayInfo<U>::Link);
  } else if constexpr (detail::IsStdArray<U>::value) {
    return detail::TypeInfoFor(typeid(U), &detail::TStaticArrayInfo<U>::Init, &detail::TStaticArrayInfo<U>::Link);
  } else if constexpr (detail::IsStdFunction<U>::value) {
    return detail::TypeInfoFor(typeid(U), &detail::TMethodInfo<U>::Init, &detail::TMethodInfo<U>::Link);
  } else if constexpr (std::is_pointer_v<U>) {
    return detail::TypeInfoFor(typeid(U), &detail::TPointerInfo<U>::Init, &detail::TPointerInfo<U>::Link);
  } else if constexpr (std::is_arithmetic_v<U>) {
    return detail::TypeInfoFor(typeid(U), &detail::TUnknownInfo<U>::Init, &detail::TUnknownInfo<U>::Link);
  } else if constexpr (std::is_class_v<U> && std::is_copy_constructible_v<U> && std::is_default_constructible_v<U>) {
    return detail::TypeInfoFor(typeid(U), &detail::TRecordInfo<U>::Init, &detail::TRecordInfo<U>::Link);
  } else {
    static_assert(std::is_class_v<U>, "TypeInfo: the type has no type information");
    return nullptr;
  }
}
}  // namespace detail

}  // namespace qv
