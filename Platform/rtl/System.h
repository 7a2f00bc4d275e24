// Core of the run-time layer: basic types, objects and metaclasses, interfaces with
// intrusive reference counting, GUIDs and the exception root.
//
// Everything lives in namespace qv; the components call these under the platform's
// names. Text is UTF-8 in std::string; a Char is one code point.
#pragma once

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <typeindex>
#include <typeinfo>
#include <type_traits>
#include <utility>
#include <vector>

namespace qv {

// ---------------------------------------------------------------------------
// Basic types
// ---------------------------------------------------------------------------
using Byte = std::uint8_t;
using ShortInt = std::int8_t;
using SmallInt = std::int16_t;
using Word = std::uint16_t;
using Integer = std::int32_t;
using LongInt = std::int32_t;
using Cardinal = std::uint32_t;
using LongWord = std::uint32_t;
using Int8 = std::int8_t;
using Int16 = std::int16_t;
using Int32 = std::int32_t;
using UInt8 = std::uint8_t;
using UInt16 = std::uint16_t;
using UInt32 = std::uint32_t;
using Int64 = std::int64_t;
using UInt64 = std::uint64_t;
using Boolean = bool;
using Single = float;
using Double = double;
using Extended = double;  // no 80-bit extended on this target
using Char = char32_t;    // one code point
using WideChar = char16_t;  // one UTF-16 unit (code page 1200 edges only)
using AnsiChar = char;    // one byte
using Pointer = void*;
using HRESULT = std::int32_t;
using TBytes = std::vector<Byte>;
using UnicodeString = std::string;  // the platform's string: UTF-8 here

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);

// Integer types whose storage equals another's but whose name must stay apart in
// type information. They convert implicitly both ways, so arithmetic reads as usual.
template <class T, class Tag>
struct TStrongNumber {
  T Value{};
  constexpr TStrongNumber() noexcept = default;
  constexpr TStrongNumber(T V) noexcept : Value(V) {}  // NOLINT: implicit on purpose
  constexpr operator T() const noexcept { return Value; }
  constexpr TStrongNumber& operator+=(T V) noexcept { Value += V; return *this; }
  constexpr TStrongNumber& operator-=(T V) noexcept { Value -= V; return *this; }
  constexpr TStrongNumber& operator++() noexcept { ++Value; return *this; }
  constexpr TStrongNumber& operator--() noexcept { --Value; return *this; }
};
struct NativeIntTag {};
struct NativeUIntTag {};
using NativeInt = TStrongNumber<std::int64_t, NativeIntTag>;
using NativeUInt = TStrongNumber<std::uint64_t, NativeUIntTag>;

// Dates and times: days since 1899-12-30, the fraction is the time of day. The three
// are distinct types (their type information differs) that convert freely.
template <class Tag>
struct TDateValue {
  double Value = 0;
  constexpr TDateValue() noexcept = default;
  constexpr TDateValue(double V) noexcept : Value(V) {}  // NOLINT: implicit on purpose
  template <class O>
  constexpr TDateValue(TDateValue<O> V) noexcept : Value(V.Value) {}  // NOLINT
  constexpr operator double() const noexcept { return Value; }
  constexpr TDateValue& operator+=(double V) noexcept { Value += V; return *this; }
  constexpr TDateValue& operator-=(double V) noexcept { Value -= V; return *this; }
};
struct TDateTimeTag {};
struct TDateTag {};
struct TTimeTag {};
using TDateTime = TDateValue<TDateTimeTag>;
using TDate = TDateValue<TDateTag>;
using TTime = TDateValue<TTimeTag>;

// Fixed point with four decimals, stored as a 64-bit integer scaled by 10000.
struct Currency {
  std::int64_t Scaled = 0;
  constexpr Currency() noexcept = default;
  static constexpr Currency FromScaled(std::int64_t S) noexcept { Currency C; C.Scaled = S; return C; }
  Currency(double V) noexcept;  // NOLINT: rounds half away from zero to 4 decimals
  constexpr Currency(int V) noexcept : Scaled(static_cast<std::int64_t>(V) * 10000) {}  // NOLINT
  [[nodiscard]] double ToDouble() const noexcept { return static_cast<double>(Scaled) / 10000.0; }
  explicit operator double() const noexcept { return ToDouble(); }
  friend constexpr bool operator==(Currency A, Currency B) noexcept { return A.Scaled == B.Scaled; }
  friend constexpr auto operator<=>(Currency A, Currency B) noexcept { return A.Scaled <=> B.Scaled; }
  friend constexpr Currency operator+(Currency A, Currency B) noexcept { return FromScaled(A.Scaled + B.Scaled); }
  friend constexpr Currency operator-(Currency A, Currency B) noexcept { return FromScaled(A.Scaled - B.Scaled); }
  friend Currency operator*(Currency A, Currency B) noexcept;
  friend Currency operator/(Currency A, Currency B);
};

// String types that share std::string storage (UTF-8 or raw bytes) but keep their own
// identity in type information.
template <class Tag>
struct TStrongString : std::string {
  using std::string::string;
  TStrongString() = default;
  TStrongString(const std::string& S) : std::string(S) {}         // NOLINT
  TStrongString(std::string&& S) noexcept : std::string(std::move(S)) {}  // NOLINT
  TStrongString(std::string_view S) : std::string(S) {}           // NOLINT
  [[nodiscard]] const std::string& str() const noexcept { return *this; }
  [[nodiscard]] std::string& str() noexcept { return *this; }
};
struct AnsiStringTag {};
struct UTF8StringTag {};
struct RawByteStringTag {};
struct WideStringTag {};
struct ShortStringTag {};
using AnsiString = TStrongString<AnsiStringTag>;        // bytes in the system ANSI code page
using UTF8String = TStrongString<UTF8StringTag>;        // UTF-8 bytes
using RawByteString = TStrongString<RawByteStringTag>;  // bytes, no conversion
using WideString = TStrongString<WideStringTag>;        // the platform's wide string; UTF-8 here
using ShortString = TStrongString<ShortStringTag>;      // at most 255 bytes by convention

// A Boolean whose type information is its own (name "WordBool").
struct WordBoolTag {};
using WordBool = TStrongNumber<bool, WordBoolTag>;

// A set of enumeration values (ordinals 0..63), the platform's "set of E".
template <class E>
class TSet {
public:
  using TElement = E;
  constexpr TSet() noexcept = default;
  constexpr TSet(std::initializer_list<E> Items) noexcept {
    for (E I : Items) Include(I);
  }
  static constexpr TSet FromBits(std::uint64_t Bits) noexcept { TSet S; S.FBits = Bits; return S; }
  [[nodiscard]] constexpr std::uint64_t Bits() const noexcept { return FBits; }
  [[nodiscard]] constexpr bool Contains(E V) const noexcept { return (FBits >> Ord(V)) & 1u; }
  constexpr TSet& Include(E V) noexcept { FBits |= Bit(V); return *this; }
  constexpr TSet& Exclude(E V) noexcept { FBits &= ~Bit(V); return *this; }
  [[nodiscard]] constexpr bool IsEmpty() const noexcept { return FBits == 0; }
  friend constexpr TSet operator+(TSet A, TSet B) noexcept { return FromBits(A.FBits | B.FBits); }
  friend constexpr TSet operator-(TSet A, TSet B) noexcept { return FromBits(A.FBits & ~B.FBits); }
  friend constexpr TSet operator*(TSet A, TSet B) noexcept { return FromBits(A.FBits & B.FBits); }
  friend constexpr bool operator==(TSet A, TSet B) noexcept { return A.FBits == B.FBits; }
  /// Subset test, the platform's "A <= B".
  friend constexpr bool operator<=(TSet A, TSet B) noexcept { return (A.FBits & ~B.FBits) == 0; }

private:
  static constexpr unsigned Ord(E V) noexcept { return static_cast<unsigned>(V); }
  static constexpr std::uint64_t Bit(E V) noexcept { return std::uint64_t{1} << Ord(V); }
  std::uint64_t FBits = 0;
};

// ---------------------------------------------------------------------------
// GUIDs
// ---------------------------------------------------------------------------
/// Fills ABuffer with ASize bytes of the system's cryptographic random source
/// (getrandom): the one source for GUIDs, session ids, tokens and nonces. Safe on any
/// thread; raises EOSError when the source fails.
void QvRandomBytes(void* ABuffer, std::size_t ASize);
/// ABytes random bytes as lower-case hexadecimal text (2 * ABytes characters).
[[nodiscard]] std::string QvRandomHex(std::size_t ABytes);

struct TGUID {
  std::uint32_t D1 = 0;
  std::uint16_t D2 = 0;
  std::uint16_t D3 = 0;
  std::uint8_t D4[8] = {};

  /// Parses "{8-4-4-4-12}" or the bare form; raises EConvertError on anything else.
  static TGUID Create(std::string_view Text);
  /// Parses at compile time; the text must be well formed.
  static consteval TGUID Parse(std::string_view Text);
  static bool TryParse(std::string_view Text, TGUID& Result) noexcept;
  /// A random (version 4) GUID from QvRandomBytes.
  static TGUID NewGuid();
  static constexpr TGUID Empty() noexcept { return TGUID{}; }
  /// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
  [[nodiscard]] std::string ToString() const;
  [[nodiscard]] bool IsEmpty() const noexcept;
  friend constexpr bool operator==(const TGUID& A, const TGUID& B) noexcept {
    if (A.D1 != B.D1 || A.D2 != B.D2 || A.D3 != B.D3) return false;
    for (int I = 0; I < 8; ++I)
      if (A.D4[I] != B.D4[I]) return false;
    return true;
  }
};

/// The value of an ASCII hexadecimal digit (either case), or -1.
[[nodiscard]] constexpr int HexDigitValue(char C) noexcept {
  if (C >= '0' && C <= '9') return C - '0';
  if (C >= 'a' && C <= 'f') return C - 'a' + 10;
  if (C >= 'A' && C <= 'F') return C - 'A' + 10;
  return -1;
}

namespace detail {
constexpr int HexDigit(char C) {
  const int V = HexDigitValue(C);
  if (V < 0) throw "bad hex digit in GUID";  // compile-time error
  return V;
}
}  // namespace detail

consteval TGUID TGUID::Parse(std::string_view T) {
  if (!T.empty() && T.front() == '{') T = T.substr(1, T.size() - 2);
  if (T.size() != 36) throw "bad GUID length";
  auto Hex = [&](std::size_t From, std::size_t Count) {
    std::uint64_t V = 0;
    for (std::size_t I = 0; I < Count; ++I) V = V * 16 + detail::HexDigit(T[From + I]);
    return V;
  };
  TGUID G;
  G.D1 = static_cast<std::uint32_t>(Hex(0, 8));
  G.D2 = static_cast<std::uint16_t>(Hex(9, 4));
  G.D3 = static_cast<std::uint16_t>(Hex(14, 4));
  G.D4[0] = static_cast<std::uint8_t>(Hex(19, 2));
  G.D4[1] = static_cast<std::uint8_t>(Hex(21, 2));
  for (int I = 0; I < 6; ++I) G.D4[2 + I] = static_cast<std::uint8_t>(Hex(24 + 2 * I, 2));
  return G;
}

struct TGUIDHash {
  std::size_t operator()(const TGUID& G) const noexcept;
};

// ---------------------------------------------------------------------------
// Objects and metaclasses
// ---------------------------------------------------------------------------
class TObject;
class TMetaClass;
/// A class reference: the metaclass object of a class. nullptr means "no class".
using TClass = const TMetaClass*;
struct TTypeInfo;
using PTypeInfo = const TTypeInfo*;

/// The metaclass of a class: its names, its parent, its type information and, when the
/// class has a parameterless constructor that was registered, a factory (the virtual
/// constructor). One object per C++ type, created on first use and never freed.
class TMetaClass {
public:
  using TFactory = TObject* (*)();
  using TInstanceTest = bool (*)(const TObject*);

  [[nodiscard]] const std::string& ClassName() const noexcept { return FName; }
  [[nodiscard]] const std::string& UnitName() const noexcept { return FUnitName; }
  /// "Unit.Name" when a unit is known, else the bare name.
  [[nodiscard]] std::string QualifiedClassName() const;
  [[nodiscard]] TClass ClassParent() const noexcept { return FParent; }
  [[nodiscard]] bool InheritsFrom(TClass AClass) const noexcept;
  [[nodiscard]] PTypeInfo ClassInfo() const noexcept { return FTypeInfo; }
  [[nodiscard]] bool HasFactory() const noexcept { return FFactory != nullptr; }
  /// Creates an instance through the registered parameterless constructor; raises
  /// EInvalidOperation when the class has none.
  [[nodiscard]] TObject* Create() const;
  /// Whether the object is an instance of this class or of a class derived from it
  /// (works without registration: it is a dynamic_cast).
  [[nodiscard]] bool IsInstance(const TObject* Obj) const noexcept { return Obj && FIsInstance(Obj); }
  [[nodiscard]] const std::type_info& CppType() const noexcept { return *FCppType; }

  // Set up by registration (type-information layer); not for general use.
  void SetName(std::string_view Name, std::string_view UnitName);
  void SetParent(TClass Parent) noexcept { FParent = Parent; }
  void SetFactory(TFactory Factory) noexcept { FFactory = Factory; }
  void SetTypeInfo(PTypeInfo Info) noexcept { FTypeInfo = Info; }

  TMetaClass(const std::type_info& T, TInstanceTest IsInstance);
  TMetaClass(const TMetaClass&) = delete;
  TMetaClass& operator=(const TMetaClass&) = delete;

private:
  std::string FName;
  std::string FUnitName;
  TClass FParent = nullptr;
  PTypeInfo FTypeInfo = nullptr;
  TFactory FFactory = nullptr;
  TInstanceTest FIsInstance;
  const std::type_info* FCppType;
};

namespace detail {
/// The process-wide metaclass for a C++ type, created on first request.
TClass MetaClassFor(const std::type_info& T, TMetaClass::TInstanceTest IsInstance);
/// The metaclass registered for a dynamic type, or nullptr.
TClass FindMetaClass(const std::type_index& T) noexcept;
/// "qv::TFoo<qv::TBar>" -> "TFoo<TBar>".
std::string DemangledName(const std::type_info& T);
}  // namespace detail

/// The metaclass of T (T derives from TObject).
template <class T>
TClass ClassOf() {
  static const TClass C = detail::MetaClassFor(
      typeid(T), [](const TObject* O) noexcept { return dynamic_cast<const T*>(O) != nullptr; });
  return C;
}

/// Root of every class. Copyable by default; identity classes delete copying.
class TObject {
public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  /// The metaclass of the object's dynamic type.
  [[nodiscard]] TClass ClassType() const;
  [[nodiscard]] std::string ClassName() const;
  [[nodiscard]] bool InheritsFrom(TClass AClass) const noexcept;
  /// Runs BeforeDestruction (which may refuse by raising), then destroys the object.
  /// Call it on a valid object; FreeAndNil and FreeObj accept nullptr.
  void Free();
  virtual void AfterConstruction() {}
  virtual void BeforeDestruction() {}
  [[nodiscard]] virtual std::string ToString() const { return ClassName(); }
};

/// Frees the object when there is one.
inline void FreeObj(TObject* Obj) { if (Obj) Obj->Free(); }

/// Frees the object and sets the pointer to nullptr.
template <class T>
void FreeAndNil(T*& Obj) {
  T* O = Obj;
  Obj = nullptr;
  if (O) O->Free();
}

// ---------------------------------------------------------------------------
// Interfaces
// ---------------------------------------------------------------------------
/// Root of every interface. Interfaces derive from it virtually and keep their GUID in
/// a static constant IID.
class IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{00000000-0000-0000-C000-000000000046}");
  virtual HRESULT QueryInterface(const TGUID& IID, void** Obj) = 0;
  virtual int _AddRef() = 0;
  virtual int _Release() = 0;

protected:
  ~IInterface() = default;
};

namespace detail {
/// Gives the address of the object's I part (as void*, to be read back as I*), or nullptr.
using TInterfaceCaster = void* (*)(TObject*);
void RegisterInterfaceCaster(const TGUID& IID, TInterfaceCaster Caster);
TInterfaceCaster FindInterfaceCaster(const TGUID& IID) noexcept;
/// QueryInterface of any counted object: IInterface itself, else the registered caster
/// of IID; on success AddRefs through Self and stores the interface's own address.
HRESULT QueryInterfaceOf(TObject* Self, IInterface* SelfIntf, const TGUID& IID, void** Obj);
template <class I>
void* CastTo(TObject* O) {
  return static_cast<void*>(dynamic_cast<I*>(O));
}
template <class I>
struct TInterfaceRegistration {
  TInterfaceRegistration() { RegisterInterfaceCaster(I::IID, &CastTo<I>); }
};
/// Referencing this makes QueryInterface(I::IID) answer for I.
template <class I>
inline const TInterfaceRegistration<I> InterfaceRegistration{};
/// Makes QueryInterface answer for each of the interfaces; a library's start-up calls it
/// from the unit that declares them (registering twice is harmless).
template <class... I>
void RegisterInterfaces() {
  (RegisterInterfaceCaster(I::IID, &CastTo<I>), ...);
}
}  // namespace detail

/// An interface reference: AddRef on copy, Release on destruction. Holds interfaces and
/// reference-counted classes alike. The only owning holder of counted objects.
template <class T>
class IRef {
public:
  constexpr IRef() noexcept = default;
  constexpr IRef(std::nullptr_t) noexcept {}  // NOLINT
  IRef(T* P) noexcept : FPtr(P) { if (FPtr) FPtr->_AddRef(); }  // NOLINT
  IRef(const IRef& O) noexcept : FPtr(O.FPtr) { if (FPtr) FPtr->_AddRef(); }
  IRef(IRef&& O) noexcept : FPtr(std::exchange(O.FPtr, nullptr)) {}
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  IRef(const IRef<U>& O) noexcept : FPtr(O.get()) { if (FPtr) FPtr->_AddRef(); }  // NOLINT
  template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  IRef(IRef<U>&& O) noexcept : FPtr(O.Detach()) {}  // NOLINT
  ~IRef() { if (FPtr) FPtr->_Release(); }

  IRef& operator=(const IRef& O) noexcept { IRef(O).swap(*this); return *this; }
  IRef& operator=(IRef&& O) noexcept { IRef(std::move(O)).swap(*this); return *this; }
  IRef& operator=(T* P) noexcept { IRef(P).swap(*this); return *this; }
  IRef& operator=(std::nullptr_t) noexcept { reset(); return *this; }

  void reset() noexcept { if (T* P = std::exchange(FPtr, nullptr)) P->_Release(); }
  /// Takes over a reference that was already counted for us.
  void Attach(T* P) noexcept { reset(); FPtr = P; }
  /// Gives up the reference without releasing it.
  [[nodiscard]] T* Detach() noexcept { return std::exchange(FPtr, nullptr); }
  void swap(IRef& O) noexcept { std::swap(FPtr, O.FPtr); }

  [[nodiscard]] T* get() const noexcept { return FPtr; }
  T* operator->() const noexcept { return FPtr; }
  T& operator*() const noexcept { return *FPtr; }
  explicit operator bool() const noexcept { return FPtr != nullptr; }
  friend bool operator==(const IRef& A, const IRef& B) noexcept { return A.FPtr == B.FPtr; }
  friend bool operator==(const IRef& A, std::nullptr_t) noexcept { return A.FPtr == nullptr; }

private:
  T* FPtr = nullptr;
};

/// Interface test and cast, a dynamic_cast.
template <class I, class P>
[[nodiscard]] bool Supports(P* Obj) noexcept {
  return Obj && dynamic_cast<I*>(Obj) != nullptr;
}
template <class I, class P>
bool Supports(P* Obj, IRef<I>& Out) noexcept {
  Out = Obj ? dynamic_cast<I*>(Obj) : nullptr;
  return static_cast<bool>(Out);
}
template <class I, class P>
[[nodiscard]] bool Supports(const IRef<P>& Obj) noexcept { return Supports<I>(Obj.get()); }
template <class I, class P>
bool Supports(const IRef<P>& Obj, IRef<I>& Out) noexcept { return Supports<I>(Obj.get(), Out); }

/// Casts an interface or object to interface I, raising EIntfCastError when it lacks it.
template <class I, class P>
IRef<I> IntfCast(P* Obj);
template <class I, class P>
IRef<I> IntfCast(const IRef<P>& Obj) { return IntfCast<I>(Obj.get()); }

/// The object behind an interface (nullptr when there is none).
template <class P>
TObject* ObjectOf(P* Intf) noexcept { return dynamic_cast<TObject*>(Intf); }

/// A reference-counted object. The count starts at 0; the last _Release frees the object
/// unless automatic destruction was switched off (then the owner frees it explicitly).
class TInterfacedObject : public TObject, public virtual IInterface {
public:
  TInterfacedObject() = default;
  TInterfacedObject(const TInterfacedObject&) = delete;
  TInterfacedObject& operator=(const TInterfacedObject&) = delete;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int _AddRef() override;
  int _Release() override;
  [[nodiscard]] int GetRefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }
  [[nodiscard]] virtual bool GetAutoDestroy() const noexcept { return FAutoDestroy; }
  virtual void SetAutoDestroy(bool Value) noexcept { FAutoDestroy = Value; }

protected:
  std::atomic<int> FRefCount{0};
  bool FAutoDestroy = true;
};

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
/// Root of the exceptions the system raises. Thrown by value, caught by reference.
class Exception : public TObject, public std::exception {
public:
  Exception() = default;
  explicit Exception(std::string Message) : FMessage(std::move(Message)) {}
  [[nodiscard]] const std::string& Message() const noexcept { return FMessage; }
  void SetMessage(std::string Message) { FMessage = std::move(Message); }
  [[nodiscard]] const char* what() const noexcept override { return FMessage.c_str(); }
  [[nodiscard]] std::string ToString() const override { return FMessage; }

private:
  std::string FMessage;
};

class EAbort : public Exception {
public:
  using Exception::Exception;
  EAbort() = default;
};
class EConvertError : public Exception {
public:
  using Exception::Exception;
  EConvertError() = default;
};
class EArgumentException : public Exception {
public:
  using Exception::Exception;
  EArgumentException() = default;
};
class EArgumentOutOfRangeException : public EArgumentException {
public:
  using EArgumentException::EArgumentException;
  EArgumentOutOfRangeException() = default;
};
class EArgumentNilException : public EArgumentException {
public:
  using EArgumentException::EArgumentException;
  EArgumentNilException() = default;
};
class ENotSupportedException : public Exception {
public:
  using Exception::Exception;
  ENotSupportedException() = default;
};
class ENotImplemented : public Exception {
public:
  using Exception::Exception;
  ENotImplemented() = default;
};
class EInvalidOperation : public Exception {
public:
  using Exception::Exception;
  EInvalidOperation() = default;
};
class EInvalidCast : public Exception {
public:
  using Exception::Exception;
  EInvalidCast() = default;
};
class EIntfCastError : public Exception {
public:
  using Exception::Exception;
  EIntfCastError() = default;
};
class EInvalidPointer : public Exception {
public:
  using Exception::Exception;
  EInvalidPointer() = default;
};
class EListError : public Exception {
public:
  using Exception::Exception;
  EListError() = default;
};
class EStringListError : public Exception {
public:
  using Exception::Exception;
  EStringListError() = default;
};
class EStreamError : public Exception {
public:
  using Exception::Exception;
  EStreamError() = default;
};
class EReadError : public EStreamError {
public:
  using EStreamError::EStreamError;
  EReadError() = default;
};
class EWriteError : public EStreamError {
public:
  using EStreamError::EStreamError;
  EWriteError() = default;
};
class EFileStreamError : public EStreamError {
public:
  using EStreamError::EStreamError;
  EFileStreamError() = default;
};
class EFOpenError : public EFileStreamError {
public:
  using EFileStreamError::EFileStreamError;
  EFOpenError() = default;
};
class EFCreateError : public EFileStreamError {
public:
  using EFileStreamError::EFileStreamError;
  EFCreateError() = default;
};
class EInOutError : public Exception {
public:
  using Exception::Exception;
  EInOutError() = default;
};
class EFileNotFoundException : public Exception {
public:
  using Exception::Exception;
  EFileNotFoundException() = default;
};
class EOSError : public Exception {
public:
  using Exception::Exception;
  EOSError() = default;
};
class EComponentError : public Exception {
public:
  using Exception::Exception;
  EComponentError() = default;
};
class EClassNotFound : public Exception {
public:
  using Exception::Exception;
  EClassNotFound() = default;
};
class EThread : public Exception {
public:
  using Exception::Exception;
  EThread() = default;
};
class EVariantError : public Exception {
public:
  using Exception::Exception;
  EVariantError() = default;
};
class EVariantTypeCastError : public EVariantError {
public:
  using EVariantError::EVariantError;
  EVariantTypeCastError() = default;
};
class EVariantOverflowError : public EVariantError {
public:
  using EVariantError::EVariantError;
  EVariantOverflowError() = default;
};
class EVariantBadIndexError : public EVariantError {
public:
  using EVariantError::EVariantError;
  EVariantBadIndexError() = default;
};
class EVariantInvalidArgError : public EVariantError {
public:
  using EVariantError::EVariantError;
  EVariantInvalidArgError() = default;
};
class EMathError : public Exception {
public:
  using Exception::Exception;
  EMathError() = default;
};
class EZeroDivide : public EMathError {
public:
  using EMathError::EMathError;
  EZeroDivide() = default;
};
class EOverflow : public EMathError {
public:
  using EMathError::EMathError;
  EOverflow() = default;
};
class EIntOverflow : public EMathError {
public:
  using EMathError::EMathError;
  EIntOverflow() = default;
};
/// An argument outside what a routine accepts (the platform's math-unit class).
class EInvalidArgument : public EMathError {
public:
  using EMathError::EMathError;
  EInvalidArgument() = default;
};
class ERangeError : public Exception {
public:
  using Exception::Exception;
  ERangeError() = default;
};
class ERegularExpressionError : public Exception {
public:
  using Exception::Exception;
  ERegularExpressionError() = default;
};
class EEncodingError : public Exception {
public:
  using Exception::Exception;
  EEncodingError() = default;
};
class ERttiException : public Exception {
public:
  using Exception::Exception;
  ERttiException() = default;
};
class EInsufficientRtti : public ERttiException {
public:
  using ERttiException::ERttiException;
  EInsufficientRtti() = default;
};
class EInvocationError : public ERttiException {
public:
  using ERttiException::ERttiException;
  EInvocationError() = default;
};

/// Failure of an internal invariant: carries the unit (source file) and line.
class EAssertionFailed : public Exception {
public:
  EAssertionFailed(std::string Message, std::string UnitName, int LineNumber);
  [[nodiscard]] const std::string& UnitName() const noexcept { return FUnitName; }
  [[nodiscard]] int LineNumber() const noexcept { return FLineNumber; }

private:
  std::string FUnitName;
  int FLineNumber;
};

/// Raises EAssertionFailed("<Message> (<file>, line <n>)") when Condition is false.
/// Where a call was written: file and line, filled in by the default arguments (the
/// compiler builtins behind std::source_location, which clang 14 with libstdc++ 12 lacks).
struct TSourceLocation {
  const char* File = "";
  unsigned Line = 0;
  static constexpr TSourceLocation current(const char* F = __builtin_FILE(),
                                           unsigned L = __builtin_LINE()) noexcept {
    return TSourceLocation{F, L};
  }
  [[nodiscard]] constexpr const char* file_name() const noexcept { return File; }
  [[nodiscard]] constexpr unsigned line() const noexcept { return Line; }
};

[[noreturn]] void RaiseAssertion(std::string_view Message, const TSourceLocation& Where);
inline void Assert(bool Condition, std::string_view Message = "Assertion failure",
                   TSourceLocation Where = TSourceLocation::current()) {
  if (!Condition) RaiseAssertion(Message, Where);
}

template <class I, class P>
IRef<I> IntfCast(P* Obj) {
  IRef<I> R;
  if (Obj && !Supports<I>(Obj, R)) throw EIntfCastError("Interface not supported");
  return R;
}

}  // namespace qv
