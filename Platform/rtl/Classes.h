// Persistent objects, the registry of classes by name, and components: objects that
// own other components, free them with themselves and tell subscribers when they go.
#pragma once

#include "Platform/rtl/System.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

/// An event without arguments beyond its sender.
using TNotifyEvent = std::function<void(TObject* Sender)>;

/// An object that can copy its state from another through Assign.
class TPersistent : public TObject {
public:
  TPersistent() = default;

  /// Copies Source into this object: asks Source->AssignTo(this). A class that knows how
  /// to copy from some source overrides Assign and calls the base for the rest. Raises
  /// EConvertError "Cannot assign a <source class> to a <this class>" ("nil" for a null
  /// Source) when neither side knows how.
  virtual void Assign(TPersistent* Source);
  /// The name that identifies the object to a designer or writer: the class name,
  /// prefixed by the owner's name path and "." when the owner has one.
  [[nodiscard]] virtual std::string GetNamePath() const;

protected:
  /// Copies this object into Dest. The base raises the EConvertError described at Assign.
  virtual void AssignTo(TPersistent* Dest);
  /// The object that owns this one for name paths; nullptr at the base.
  [[nodiscard]] virtual TPersistent* GetOwner() const { return nullptr; }
  /// Raises EConvertError "Cannot assign a %s to a %s" for Source (may be nullptr).
  [[noreturn]] void AssignError(const TPersistent* Source) const;
};

// ---------------------------------------------------------------------------
// Class registry (thread-safe; names compare case-insensitively, ASCII)
// ---------------------------------------------------------------------------
/// Makes AClass findable by its ClassName(). Registering the same class again does
/// nothing; a different class under a name already taken raises EComponentError
/// "A class named %s already exists".
void RegisterClass(TClass AClass);
/// RegisterClass for each class in order.
void RegisterClasses(std::initializer_list<TClass> AClasses);
/// Forgets AClass (nothing happens when it was not registered).
void UnRegisterClass(TClass AClass);
/// The registered class of that name; raises EClassNotFound "Class %s not found".
[[nodiscard]] TClass FindClass(std::string_view ClassName);
/// The registered class of that name, or nullptr.
[[nodiscard]] TClass GetClass(std::string_view ClassName) noexcept;

/// A text that a reader of the platform's formats could not parse; the code is that of
/// the reader's own error when it has one (0 otherwise).
class EParserError : public Exception {
public:
  EParserError() = default;
  explicit EParserError(std::string Message, int ErrorCode = 0) : Exception(std::move(Message)), FErrorCode(ErrorCode) {}
  [[nodiscard]] int ErrorCode() const noexcept { return FErrorCode; }

private:
  int FErrorCode = 0;
};

class TComponent;

/// Registers T. When T has a public parameterless constructor (or, for components, one
/// that takes the owner) and no factory was set yet, the metaclass's factory becomes
/// `new T` (`new T(nullptr)` for a component: created without owner).
template <class T>
TClass RegisterClass() {
  static_assert(std::is_base_of_v<TObject, T>, "only classes derived from TObject register");
  TClass C = ClassOf<T>();
  if constexpr (!std::is_abstract_v<T>) {
    if (!C->HasFactory()) {
      auto* M = const_cast<TMetaClass*>(C);  // metaclasses are never const objects
      if constexpr (std::is_default_constructible_v<T>)
        M->SetFactory([]() -> TObject* { return new T; });
      else if constexpr (std::is_constructible_v<T, TComponent*>)
        M->SetFactory([]() -> TObject* { return new T(static_cast<TComponent*>(nullptr)); });
    }
  }
  RegisterClass(C);
  return C;
}

// ---------------------------------------------------------------------------
// Components
// ---------------------------------------------------------------------------
enum TOperation { opInsert, opRemove };

enum TComponentStateItem {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = TSet<TComponentStateItem>;

/// A named object that owns components and frees them with itself.
///
/// Reference counting is not lifetime here: _AddRef and _Release answer -1 and never
/// free, so an interface reference to a component does not keep it alive.
///
/// Destruction order: csDestroying is set on the component and everything it owns; every
/// component that asked FreeNotification gets Notification(this, opRemove); the owned
/// components are destroyed, the last inserted first; finally the component leaves its
/// owner, which (through its own Notification) tells the owner and its other components
/// Notification(this, opRemove). Free a component with Free() or delete.
///
/// The constructor inserts the component into AOwner, which sends Notification(this,
/// opInsert) to the owner and its components; at that point only the TComponent part of
/// the new object exists, so receivers must not cast it to the derived class.
class TComponent : public TPersistent, public virtual IInterface {
public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  HRESULT QueryInterface(const TGUID& IID, void** Obj) override;
  int _AddRef() override { return -1; }
  int _Release() override { return -1; }

  /// Sets csDestroying (on the owned components too) before the destructor runs.
  void BeforeDestruction() override;
  /// The component's name.
  [[nodiscard]] std::string GetNamePath() const override { return FName; }

  [[nodiscard]] TComponent* Owner() const noexcept { return FOwner; }
  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  /// Renames the component. An empty name is allowed. Raises EComponentError
  /// "Component name \"%s\" is not a valid identifier" for a bad name and
  /// "A component named %s already exists" when another component of the same owner has
  /// that name (case-insensitive).
  virtual void SetName(std::string_view NewName);

  [[nodiscard]] int ComponentCount() const noexcept { return static_cast<int>(FComponents.size()); }
  /// The owned component at Index (insertion order); raises EListError
  /// "List index out of bounds (%d)".
  [[nodiscard]] TComponent* Components(int Index) const;
  /// Position in the owner's list, -1 without owner.
  [[nodiscard]] int ComponentIndex() const noexcept;
  /// The owned component of that name (case-insensitive), or nullptr; "" finds nothing.
  [[nodiscard]] TComponent* FindComponent(std::string_view AName) const;
  /// Takes ownership of AComponent (removing it from its previous owner first); raises
  /// EComponentError when its name is taken here. Sends Notification(AComponent,
  /// opInsert) to this component and its components.
  void InsertComponent(TComponent* AComponent);
  /// Gives up ownership of AComponent (the caller owns it then); sends
  /// Notification(AComponent, opRemove) first.
  void RemoveComponent(TComponent* AComponent);

  /// Asks to receive Notification(AComponent, opRemove) when AComponent is destroyed.
  /// Mutual: AComponent is told when this one goes too. Components of the same owner
  /// hear of each other through the owner anyway and are not recorded.
  void FreeNotification(TComponent* AComponent);
  /// Withdraws a FreeNotification request (both directions).
  void RemoveFreeNotification(TComponent* AComponent);

  [[nodiscard]] TComponentState ComponentState() const noexcept { return FComponentState; }
  /// Sets or clears one state flag; for readers, writers and designers.
  void SetComponentStateItem(TComponentStateItem Item, bool Value) noexcept;
  /// Called after the component was read; clears csLoading.
  virtual void Loaded();
  /// Sets or clears csDesigning, on the owned components too when SetChildren.
  void SetDesigning(bool Value, bool SetChildren = true);
  /// Sets csDestroying on this component and everything it owns.
  void Destroying();

  [[nodiscard]] NativeInt GetTag() const noexcept { return FTag; }
  void SetTag(NativeInt Value) noexcept { FTag = Value; }

protected:
  /// Told of components inserted into or removed from this one, and of destroyed
  /// components that asked FreeNotification. The base forgets a removed component's
  /// free notification and passes the call on to every owned component (last first).
  virtual void Notification(TComponent* AComponent, TOperation Operation);
  /// Raises EComponentError "A component named %s already exists" when AComponent is
  /// owned here and NewName names another component here.
  virtual void ValidateRename(TComponent* AComponent, std::string_view CurName, std::string_view NewName);
  [[nodiscard]] TPersistent* GetOwner() const override { return FOwner; }

private:
  void Insert(TComponent* AComponent);
  void Remove(TComponent* AComponent) noexcept;
  void RemoveNotification(TComponent* AComponent) noexcept;
  void RemoveFreeNotifications() noexcept;
  void DestroyComponents() noexcept;

  TComponent* FOwner = nullptr;
  std::string FName;
  std::vector<TComponent*> FComponents;   // owned
  std::vector<TComponent*> FFreeNotifies;  // observed, not owned
  TComponentState FComponentState;
  NativeInt FTag = 0;
};

}  // namespace qv
