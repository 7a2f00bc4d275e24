// Reference-counted base classes of the common library, the interface that leads back to
// the object behind it, and the coded exception family.
#pragma once

#include "Platform/rtl/Classes.h"
#include "Platform/rtl/SysUtils.h"
#include "Platform/rtl/System.h"

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace qv {

/// The message of an object freed while interface references to it remain (formatted
/// with its class name).
inline constexpr std::string_view SObjRefCountNotZero = "Reference count of %s is not zero";

/// Gives the object that implements an interface.
class IQvObject : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{0417F540-9CCC-4DE6-B2C4-1063D0508346}");
  /// The object behind the interface; never nullptr for the classes of this unit.
  virtual TObject* Implementor() = 0;

protected:
  ~IQvObject() = default;
};

/// The destroy-observer interface: an observer hands itself to an object that implements
/// it too, and that object calls OnObjectDestroyed(itself) on every observer it holds when
/// it is destroyed. Add and remove are thread-safe in the implementations of this library;
/// an observer removes itself before it goes.
class IQvObjectEx : public virtual IQvObject {
public:
  static constexpr TGUID IID = TGUID::Parse("{BBECB66F-1397-4FFA-AFE5-C7BD63A1EAC6}");
  /// Told that AObject (which this observer watched) is being destroyed.
  virtual void OnObjectDestroyed(TObject* AObject) = 0;
  /// Starts telling AObserver of this object's destruction (once per observer).
  virtual void AddDestroyObserver(IQvObjectEx* AObserver) = 0;
  /// Stops telling AObserver; nothing when it was not added.
  virtual void RemoveDestroyObserver(IQvObjectEx* AObserver) = 0;

protected:
  ~IQvObjectEx() = default;
};

/// Marks an object that something else keeps: a non-nil HeldBy() tells code that would
/// take the object over (an invoker adopting a result) to leave it alone.
class IQvHeldObject : public virtual IInterface {
public:
  static constexpr TGUID IID = TGUID::Parse("{9BA338F4-38EC-4174-9B8B-6D6B6A9BA328}");
  /// The keeper of the object, or nullptr when nobody keeps it.
  virtual TObject* HeldBy() = 0;

protected:
  ~IQvHeldObject() = default;
};

/// A reference-counted object. The count starts at 0 and the last _Release frees the
/// object while automatic destruction is on (the default). After SetAutoDestroy(false)
/// the last release leaves the object alive and its owner frees it with Free().
///
/// Free() refuses (EInvalidOperation "Object is still referenced (%d)") while automatic
/// destruction is on and references remain, since the last release would free it again;
/// with automatic destruction off it frees at any count, and references still held then
/// must not be used any more.
class TQvObject : public TInterfacedObject, public virtual IQvObject {
public:
  TQvObject() = default;

  TObject* Implementor() override { return this; }
  void BeforeDestruction() override;
};

/// A counted object that can copy its state from another through Assign/AssignTo.
class TQvObjectEx : public TQvObject {
public:
  TQvObjectEx() = default;

  /// Copies Source into this object by asking Source->AssignTo(this). Raises
  /// EConvertError "Cannot assign a <source class> to a <this class>" ("nil" for a null
  /// Source) when the source does not know how.
  virtual void Assign(TQvObjectEx* Source);

protected:
  /// Copies this object into Dest. The base raises the EConvertError described at Assign.
  virtual void AssignTo(TQvObjectEx* Dest);
};

/// A component (owned by its owner, freed with it) that is also reference counted. The
/// count starts at 0; automatic destruction is off by default, so the owner or the
/// creator frees the component. After SetAutoDestroy(true) the last release frees it
/// (leaving its owner first). Free() refuses as TQvObject's does.
class TQvComponent : public TComponent, public virtual IQvObject {
public:
  explicit TQvComponent(TComponent* AOwner);

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int _AddRef() override;
  int _Release() override;
  TObject* Implementor() override { return this; }
  void BeforeDestruction() override;

  [[nodiscard]] int GetRefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }
  [[nodiscard]] virtual bool GetAutoDestroy() const noexcept { return FAutoDestroy; }
  virtual void SetAutoDestroy(bool Value) noexcept { FAutoDestroy = Value; }

protected:
  std::atomic<int> FRefCount{0};
  bool FAutoDestroy = false;
};

// ---------------------------------------------------------------------------
// Exceptions
// ---------------------------------------------------------------------------
namespace detail {
/// Formats Fmt with every argument but the last (the code).
template <class... T, std::size_t... I>
std::string QvFormatHead(std::string_view Fmt, std::index_sequence<I...>, const std::tuple<const T&...>& Args) {
  return Format(Fmt, std::get<I>(Args)...);
}
}  // namespace detail

/// An exception that carries an integer code besides its message.
class EQvException : public Exception {
public:
  EQvException() = default;
  /// Message and code as given.
  explicit EQvException(std::string Message, int ErrorCode = 0)
      : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  /// The message is Format(Fmt, arguments...); the last argument is the code, e.g.
  /// EQvException("Bad value %s at %d", Text, Pos, 7).
  template <class... T>
    requires(sizeof...(T) >= 2)
  EQvException(std::string_view Fmt, const T&... ArgsAndCode)
      : Exception(detail::QvFormatHead(Fmt, std::make_index_sequence<sizeof...(T) - 1>(),
                                       std::tuple<const T&...>(ArgsAndCode...))),
        FErrorCode(static_cast<int>(std::get<sizeof...(T) - 1>(std::tuple<const T&...>(ArgsAndCode...)))) {}

  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }
  [[nodiscard]] int Code() const noexcept { return FErrorCode; }
  void SetErrorCode(int Value) noexcept { FErrorCode = Value; }

private:
  int FErrorCode = 0;
};

}  // namespace qv
