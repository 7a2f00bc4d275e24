// Run-time type descriptions of registered types: fields, properties (also indexed),
// methods with parameters, attributes, reading and writing members through TValue and
// invoking methods; plus the fluent builders that register a type from its own .cpp.
//
// Every TRttiType and member object is created once and lives for the whole process;
// callers never free them. Instances passed to GetValue/SetValue/Invoke are the object
// (as TObject*) for classes and the address of the data for records.
#pragma once

#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Value.h"

#include <cstddef>
#include <atomic>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qv {

/// Base of every attribute class. Attributes are created on the first query of the
/// item that carries them and belong to that item (never freed by callers).
class TCustomAttribute : public TObject {
public:
  TCustomAttribute() = default;
};

using TAttributeFactory = std::function<TCustomAttribute*()>;

class TRttiType;
class TComponent;

/// Anything that carries attributes.
class TRttiObject {
public:
  TRttiObject(const TRttiObject&) = delete;
  TRttiObject& operator=(const TRttiObject&) = delete;
  virtual ~TRttiObject();

  /// The attributes in declaration order; created on the first call.
  [[nodiscard]] const std::vector<TCustomAttribute*>& GetAttributes() const;
  /// The first attribute of class A or a class derived from it, or nullptr.
  template <class A>
  [[nodiscard]] A* GetAttribute() const {
    for (TCustomAttribute* X : GetAttributes())
      if (auto* R = dynamic_cast<A*>(X)) return R;
    return nullptr;
  }
  template <class A>
  [[nodiscard]] bool HasAttribute() const { return GetAttribute<A>() != nullptr; }

  // Registration.
  void AddAttribute(TAttributeFactory Factory);

protected:
  TRttiObject() = default;

private:
  std::vector<TAttributeFactory> FFactories;
  mutable std::once_flag FOnce;
  mutable std::atomic<bool> FAttributesMade{false};  // spares call_once's TLS once made
  mutable std::vector<TCustomAttribute*> FAttributes;  // owned
};

class TRttiNamedObject : public TRttiObject {
public:
  [[nodiscard]] const std::string& Name() const noexcept { return *FNameRef; }

protected:
  explicit TRttiNamedObject(std::string_view Name) : FName(Name) {}
  /// Follows a name kept elsewhere (a type's name, which registration may change).
  explicit TRttiNamedObject(const std::string* NameRef) : FNameRef(NameRef) {}
  std::string FName;
  const std::string* FNameRef = &FName;
};

/// A field, property or method of a type.
class TRttiMember : public TRttiNamedObject {
public:
  [[nodiscard]] TMemberVisibility Visibility() const noexcept { return FVisibility; }
  /// The type that declares the member.
  [[nodiscard]] TRttiType* Parent() const noexcept { return FParent; }

  // Registration: turns the instance given by callers into the declaring type's
  // `this` (identity for records).
  using TAdjust = void* (*)(const void* Instance);

protected:
  TRttiMember(std::string_view Name, TRttiType* Parent, TMemberVisibility Visibility, TAdjust Adjust)
      : TRttiNamedObject(Name), FParent(Parent), FVisibility(Visibility), FAdjust(Adjust) {}
  /// Raises EInvalidOperation "Instance is nil".
  [[noreturn]] static void RaiseNilInstance();
  [[nodiscard]] void* Self(const void* Instance) const {
    return FAdjust ? FAdjust(Instance) : const_cast<void*>(Instance);
  }
  TRttiType* FParent;
  TMemberVisibility FVisibility;
  TAdjust FAdjust;
};

class TRttiField : public TRttiMember {
public:
  [[nodiscard]] TRttiType* FieldType() const;
  [[nodiscard]] PTypeInfo FieldTypeInfo() const noexcept { return FType; }
  /// Byte offset inside the record or object.
  [[nodiscard]] std::size_t Offset() const noexcept { return FOffset; }
  /// Raises EInvalidOperation when Instance is nullptr.
  [[nodiscard]] TValue GetValue(const void* Instance) const;
  /// Converts Value to the field type (EInvalidCast when it cannot) and stores it.
  void SetValue(void* Instance, const TValue& Value) const;
  /// Address of the field's data inside Instance.
  [[nodiscard]] void* GetAddress(const void* Instance) const {
    if (!Instance) RaiseNilInstance();
    return static_cast<char*>(Self(Instance)) + FOffset;
  }
  // Objects of derived classes convert to TObject* first (the instance convention).
  [[nodiscard]] TValue GetValue(const TObject* Instance) const { return GetValue(static_cast<const void*>(Instance)); }
  void SetValue(TObject* Instance, const TValue& Value) const { SetValue(static_cast<void*>(Instance), Value); }
  [[nodiscard]] void* GetAddress(const TObject* Instance) const { return GetAddress(static_cast<const void*>(Instance)); }

  TRttiField(std::string_view Name, TRttiType* Parent, TMemberVisibility Visibility, TAdjust Adjust,
             PTypeInfo Type, std::size_t Offset)
      : TRttiMember(Name, Parent, Visibility, Adjust), FType(Type), FOffset(Offset) {}

private:
  PTypeInfo FType;
  std::size_t FOffset;
};

class TRttiProperty : public TRttiMember {
public:
  using TGetter = std::function<TValue(void* Self)>;
  using TSetter = std::function<void(void* Self, const TValue& Value)>;

  [[nodiscard]] TRttiType* PropertyType() const;
  [[nodiscard]] PTypeInfo PropertyTypeInfo() const noexcept { return FType; }
  [[nodiscard]] bool IsReadable() const noexcept { return static_cast<bool>(FGetter); }
  [[nodiscard]] bool IsWritable() const noexcept { return static_cast<bool>(FSetter); }
  /// Raises EPropertyError-like ERttiException "Property %s is not readable" (resp.
  /// writable) when it is not, EInvalidCast when Value does not convert.
  [[nodiscard]] TValue GetValue(const void* Instance) const;
  void SetValue(void* Instance, const TValue& Value) const;
  [[nodiscard]] TValue GetValue(const TObject* Instance) const { return GetValue(static_cast<const void*>(Instance)); }
  void SetValue(TObject* Instance, const TValue& Value) const { SetValue(static_cast<void*>(Instance), Value); }
  /// The address of the one field the property reads and writes (a property made of the
  /// same field for getter and setter), so that callers may skip the boxed accessors;
  /// nullptr for any other property or a nullptr Instance.
  [[nodiscard]] void* FieldAddress(const void* Instance) const noexcept {
    return FSetsReadField ? const_cast<void*>(GetReadAddress(Instance)) : nullptr;
  }
  /// The field the getter reads, inside Instance, so that walks may read the value in
  /// place; nullptr when the getter is a function, or for a nullptr Instance.
  [[nodiscard]] const void* GetReadAddress(const void* Instance) const noexcept {
    if (FReadOffset < 0 || !Instance) return nullptr;
    return static_cast<const char*>(Self(Instance)) + FReadOffset;
  }
  /// The builders' marks: the getter reads the field at that byte offset (and the setter
  /// writes the same field).
  void SetReadOffset(std::size_t Offset) noexcept { FReadOffset = static_cast<std::ptrdiff_t>(Offset); }
  void SetFieldOffset(std::size_t Offset) noexcept {
    SetReadOffset(Offset);
    FSetsReadField = true;
  }

  TRttiProperty(std::string_view Name, TRttiType* Parent, TMemberVisibility Visibility, TAdjust Adjust,
                PTypeInfo Type, TGetter Getter, TSetter Setter)
      : TRttiMember(Name, Parent, Visibility, Adjust), FType(Type), FGetter(std::move(Getter)),
        FSetter(std::move(Setter)) {}

private:
  PTypeInfo FType;
  TGetter FGetter;
  TSetter FSetter;
  std::ptrdiff_t FReadOffset = -1;
  bool FSetsReadField = false;
};

/// A property with one index argument ("Items[i]").
class TRttiIndexedProperty : public TRttiMember {
public:
  using TGetter = std::function<TValue(void* Self, const TValue& Index)>;
  using TSetter = std::function<void(void* Self, const TValue& Index, const TValue& Value)>;

  [[nodiscard]] TRttiType* PropertyType() const;
  [[nodiscard]] PTypeInfo PropertyTypeInfo() const noexcept { return FType; }
  [[nodiscard]] PTypeInfo IndexTypeInfo() const noexcept { return FIndexType; }
  [[nodiscard]] bool IsReadable() const noexcept { return static_cast<bool>(FGetter); }
  [[nodiscard]] bool IsWritable() const noexcept { return static_cast<bool>(FSetter); }
  /// Index converts to the index type (EInvalidCast otherwise).
  [[nodiscard]] TValue GetValue(const void* Instance, const TValue& Index) const;
  void SetValue(void* Instance, const TValue& Index, const TValue& Value) const;
  [[nodiscard]] TValue GetValue(const TObject* Instance, const TValue& Index) const {
    return GetValue(static_cast<const void*>(Instance), Index);
  }
  void SetValue(TObject* Instance, const TValue& Index, const TValue& Value) const {
    SetValue(static_cast<void*>(Instance), Index, Value);
  }

  TRttiIndexedProperty(std::string_view Name, TRttiType* Parent, TMemberVisibility Visibility, TAdjust Adjust,
                       PTypeInfo Type, PTypeInfo IndexType, TGetter Getter, TSetter Setter)
      : TRttiMember(Name, Parent, Visibility, Adjust), FType(Type), FIndexType(IndexType),
        FGetter(std::move(Getter)), FSetter(std::move(Setter)) {}

private:
  PTypeInfo FType;
  PTypeInfo FIndexType;
  TGetter FGetter;
  TSetter FSetter;
};

class TRttiParameter : public TRttiNamedObject {
public:
  /// nullptr for an untyped parameter.
  [[nodiscard]] TRttiType* ParamType() const;
  [[nodiscard]] PTypeInfo ParamTypeInfo() const noexcept { return FType; }
  [[nodiscard]] TParamFlags Flags() const noexcept { return FFlags; }

  TRttiParameter(std::string_view Name, PTypeInfo Type, TParamFlags Flags)
      : TRttiNamedObject(Name), FType(Type), FFlags(Flags) {}

private:
  PTypeInfo FType;
  TParamFlags FFlags;
};

class TRttiMethod : public TRttiMember {
public:
  /// Calls the code with Self (nullptr for class methods and constructors) and
  /// arguments already converted to the parameter types.
  using TInvoker = std::function<TValue(void* Self, std::span<TValue> Args)>;

  [[nodiscard]] TMethodKind MethodKind() const noexcept { return FKind; }
  [[nodiscard]] bool IsConstructor() const noexcept { return FKind == mkConstructor; }
  [[nodiscard]] bool IsDestructor() const noexcept { return FKind == mkDestructor; }
  /// Class methods, static methods and constructors need no instance.
  [[nodiscard]] bool IsClassMethod() const noexcept;
  [[nodiscard]] bool IsStatic() const noexcept { return IsClassMethod() && !IsConstructor(); }
  /// nullptr for procedures; the class for constructors.
  [[nodiscard]] TRttiType* ReturnType() const;
  [[nodiscard]] PTypeInfo ReturnTypeInfo() const noexcept { return FReturnType; }
  [[nodiscard]] const std::vector<TRttiParameter*>& GetParameters() const noexcept { return FParamList; }

  /// Calls the method. Args hold one value per parameter; each is converted to the
  /// parameter type (EInvalidCast when it cannot); var and out arguments receive the
  /// values the method left in them (with the parameter's type). Raises
  /// EInvocationError "Parameter count mismatch" for a wrong count and EInvocationError
  /// "Instance is nil" when an instance method gets no instance. Constructors create a
  /// new object (owned by the caller) and return it; the instance is ignored.
  TValue Invoke(const void* Instance, std::span<TValue> Args) const;
  TValue Invoke(const void* Instance, std::initializer_list<TValue> Args) const;
  TValue Invoke(const TObject* Instance, std::span<TValue> Args) const {
    return Invoke(static_cast<const void*>(Instance), Args);
  }
  TValue Invoke(const TObject* Instance, std::initializer_list<TValue> Args) const {
    return Invoke(static_cast<const void*>(Instance), Args);
  }
  /// Instance is an object value (class members) or a record value.
  TValue Invoke(const TValue& Instance, std::span<TValue> Args) const;
  /// Class methods, static methods and constructors.
  TValue Invoke(TClass Class, std::span<TValue> Args) const;
  TValue Invoke(TClass Class, std::initializer_list<TValue> Args) const;

  TRttiMethod(std::string_view Name, TRttiType* Parent, TMemberVisibility Visibility, TAdjust Adjust,
              TMethodKind Kind, PTypeInfo ReturnType, TInvoker Invoker);
  /// Registration.
  TRttiParameter* AddParameter(std::string_view Name, PTypeInfo Type, TParamFlags Flags);

private:
  TMethodKind FKind;
  PTypeInfo FReturnType;
  TInvoker FInvoker;
  std::vector<std::unique_ptr<TRttiParameter>> FParams;
  std::vector<TRttiParameter*> FParamList;
};

/// The description of one type.
class TRttiType : public TRttiNamedObject {
public:
  [[nodiscard]] PTypeInfo Handle() const noexcept { return FInfo; }
  [[nodiscard]] TTypeKind TypeKind() const noexcept { return FInfo->Kind; }
  [[nodiscard]] const std::string& QualifiedName() const noexcept { return FInfo->QualifiedName(); }
  [[nodiscard]] const std::string& UnitName() const noexcept { return FInfo->UnitName(); }
  [[nodiscard]] std::size_t TypeSize() const noexcept { return FInfo->Size; }
  [[nodiscard]] bool IsInstance() const noexcept { return TypeKind() == tkClass; }
  [[nodiscard]] bool IsRecord() const noexcept { return TypeKind() == tkRecord || TypeKind() == tkMRecord; }
  [[nodiscard]] bool IsOrdinal() const noexcept { return FInfo->IsOrdinal(); }
  [[nodiscard]] bool IsSet() const noexcept { return TypeKind() == tkSet; }
  /// Parent class of a class, parent interface of an interface, else nullptr.
  [[nodiscard]] TRttiType* BaseType() const;
  /// The class of a class type, else nullptr.
  [[nodiscard]] TClass MetaclassType() const noexcept { return FInfo->ClassType; }
  /// Element type of arrays and sets, else nullptr.
  [[nodiscard]] TRttiType* ElementType() const;
  /// Whether this class type is Other or derives from it.
  [[nodiscard]] bool InheritsFrom(const TRttiType* Other) const noexcept;

  // Members: "Get..." lists own members first, then each ancestor's, in registration
  // order; "GetDeclared..." the type's own. Lookups by name ignore ASCII case, find the
  // most derived member first and allocate nothing.
  [[nodiscard]] const std::vector<TRttiField*>& GetFields() const;
  [[nodiscard]] const std::vector<TRttiField*>& GetDeclaredFields() const noexcept { return FDeclFields; }
  [[nodiscard]] TRttiField* GetField(std::string_view Name) const;
  [[nodiscard]] const std::vector<TRttiProperty*>& GetProperties() const;
  [[nodiscard]] const std::vector<TRttiProperty*>& GetDeclaredProperties() const noexcept { return FDeclProps; }
  [[nodiscard]] TRttiProperty* GetProperty(std::string_view Name) const;
  [[nodiscard]] const std::vector<TRttiIndexedProperty*>& GetIndexedProperties() const;
  [[nodiscard]] TRttiIndexedProperty* GetIndexedProperty(std::string_view Name) const;
  [[nodiscard]] const std::vector<TRttiMethod*>& GetMethods() const;
  [[nodiscard]] const std::vector<TRttiMethod*>& GetDeclaredMethods() const noexcept { return FDeclMethods; }
  /// Every overload of that name, most derived first (empty when none).
  [[nodiscard]] const std::vector<TRttiMethod*>& GetMethods(std::string_view Name) const;
  [[nodiscard]] TRttiMethod* GetMethod(std::string_view Name) const;

  // Method-pointer types (tkMethod, tkProcedure).
  [[nodiscard]] const std::vector<TRttiParameter*>& GetParameters() const;
  [[nodiscard]] TRttiType* ReturnType() const;
  /// Calls the method pointer held by Callable with Args (converted, var written back).
  TValue Invoke(const TValue& Callable, std::span<TValue> Args) const;

  // Registration (builders).
  TRttiField* AddField(std::unique_ptr<TRttiField> F);
  TRttiProperty* AddProperty(std::unique_ptr<TRttiProperty> P);
  TRttiIndexedProperty* AddIndexedProperty(std::unique_ptr<TRttiIndexedProperty> P);
  TRttiMethod* AddMethod(std::unique_ptr<TRttiMethod> M);

  explicit TRttiType(PTypeInfo Info);
  ~TRttiType() override;

private:
  struct TCache;
  const TCache& Cache() const;
  mutable std::vector<std::unique_ptr<TCache>> FOldCaches;  // views handed out stay valid
  mutable std::atomic<const TCache*> FCurrent{nullptr};
  PTypeInfo FInfo;
  std::vector<std::unique_ptr<TRttiMember>> FOwned;
  std::vector<TRttiField*> FDeclFields;
  std::vector<TRttiProperty*> FDeclProps;
  std::vector<TRttiIndexedProperty*> FDeclIndexed;
  std::vector<TRttiMethod*> FDeclMethods;
  mutable std::mutex FLock;
  mutable std::unique_ptr<TCache> FCache;
  mutable std::vector<std::unique_ptr<TRttiParameter>> FMethodParams;  // tkMethod types
  mutable std::vector<TRttiParameter*> FMethodParamList;
  mutable std::once_flag FParamsOnce;
};

/// Method-pointer types are TRttiType objects of this class.
class TRttiInvokableType : public TRttiType {
public:
  using TRttiType::TRttiType;
};

/// Entry to the descriptions. A cheap handle; every call may be made on a
/// default-constructed context or statically.
class TRttiContext {
public:
  /// The description of the type (created on first request); nullptr for nullptr.
  static TRttiType* GetType(PTypeInfo Info);
  template <class T>
  static TRttiType* GetType() { return GetType(TypeInfo<T>()); }
  /// The description of a class; nullptr for nullptr or a class without type info.
  static TRttiType* GetType(TClass Class);
  /// By qualified or plain name (FindTypeInfoByName); nullptr when unknown.
  static TRttiType* FindType(std::string_view Name);
  /// Every type known so far.
  static std::vector<TRttiType*> GetTypes();
  /// A new object of the class named Name (qualified or plain) through its
  /// parameterless constructor; raises EClassNotFound "Class %s not found" for an
  /// unknown name and EInvalidOperation when it has no such constructor. The caller
  /// owns the object.
  static TObject* CreateInstance(std::string_view Name);
};

// ---------------------------------------------------------------------------
// Registration builders
// ---------------------------------------------------------------------------
namespace detail {

/// Splits "uDemo.TPerson" into unit and name (the last '.' outside angle brackets).
void SplitQualifiedName(std::string_view Qualified, std::string& Unit, std::string& Name);
/// Names the type and makes it findable by name; refreshes generated names.
void NameType(TTypeInfo& Info, std::string_view Qualified);
/// Signals that descriptions changed (member caches rebuild).
void MembersChanged() noexcept;
/// Counts those changes: a cache of member lookups made at one count holds while the
/// count stays.
[[nodiscard]] unsigned MembersGeneration() noexcept;

template <class M>
std::size_t MemberOffset(M Member) noexcept {
  static_assert(sizeof(M) == sizeof(std::ptrdiff_t), "data member pointers are offsets");
  std::ptrdiff_t D;
  std::memcpy(&D, &Member, sizeof D);
  return static_cast<std::size_t>(D);
}

template <class T>
void* AdjustToSelf(const void* Instance) {
  if constexpr (std::is_base_of_v<TObject, T>) {
    auto* O = static_cast<TObject*>(const_cast<void*>(Instance));
    if constexpr (requires(TObject* P) { static_cast<T*>(P); })
      return static_cast<T*>(O);
    else
      return dynamic_cast<T*>(O);
  } else {
    return const_cast<void*>(Instance);
  }
}

template <class T>
constexpr TRttiMember::TAdjust AdjustFor() {
  if constexpr (std::is_base_of_v<TObject, T>) return &AdjustToSelf<T>;
  else return nullptr;
}

/// The type information of a parameter or result type P (references and const
/// dropped).
template <class P>
PTypeInfo ParamInfo() {
  return TypeInfo<std::remove_cvref_t<P>>();
}

template <class P>
TParamFlags ParamFlagsOf() {
  TParamFlags F;
  if constexpr (std::is_lvalue_reference_v<P>) {
    if constexpr (std::is_const_v<std::remove_reference_t<P>>) F.Include(pfConst);
    else F.Include(pfVar);
  }
  return F;
}

/// Converts Args[K] to parameter type P: in place for var parameters (so the call
/// writes back into it), through Tmp for the others.
template <class P>
std::remove_cvref_t<P>& ArgRef(TValue& Arg, TValue& Tmp) {
  using V = std::remove_cvref_t<P>;
  PTypeInfo T = TypeInfo<V>();
  if (Arg.TypeInfo() == T) {
    if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>)
      return *static_cast<V*>(Arg.GetReferenceToRawData());
    Tmp = Arg;
    return *static_cast<V*>(Tmp.GetReferenceToRawData());
  }
  if constexpr (std::is_lvalue_reference_v<P> && !std::is_const_v<std::remove_reference_t<P>>) {
    Arg = Arg.Cast(T);
    return *static_cast<V*>(Arg.GetReferenceToRawData());
  } else {
    Tmp = Arg.Cast(T);
    return *static_cast<V*>(Tmp.GetReferenceToRawData());
  }
}

template <class... A>
struct TArgs {
  template <class F, std::size_t... K>
  static decltype(auto) Apply(F&& Fn, [[maybe_unused]] std::span<TValue> Args, std::index_sequence<K...>) {
    [[maybe_unused]] TValue Tmp[sizeof...(A) + 1];
    return Fn(static_cast<A>(ArgRef<A>(Args[K], Tmp[K]))...);
  }
  template <class F>
  static TValue Call(F&& Fn, std::span<TValue> Args) {
    using R = decltype(Apply(Fn, Args, std::index_sequence_for<A...>{}));
    if constexpr (std::is_void_v<R>) {
      Apply(Fn, Args, std::index_sequence_for<A...>{});
      return TValue();
    } else {
      return TValue::From<std::remove_cvref_t<R>>(Apply(Fn, Args, std::index_sequence_for<A...>{}));
    }
  }
};

template <class F>
struct TFnTraits;
template <class C, class R, class... A>
struct TFnTraits<R (C::*)(A...)> {
  using Class = C;
  using Result = R;
  using Args = TArgs<A...>;
  static constexpr bool IsMember = true;
  template <class G>
  static void Params(G&& Add) { (Add(ParamInfo<A>(), ParamFlagsOf<A>()), ...); }
  static constexpr std::size_t Count = sizeof...(A);
};
template <class C, class R, class... A>
struct TFnTraits<R (C::*)(A...) const> : TFnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct TFnTraits<R (C::*)(A...) noexcept> : TFnTraits<R (C::*)(A...)> {};
template <class C, class R, class... A>
struct TFnTraits<R (C::*)(A...) const noexcept> : TFnTraits<R (C::*)(A...)> {};
template <class R, class... A>
struct TFnTraits<R (*)(A...)> {
  using Result = R;
  using Args = TArgs<A...>;
  static constexpr bool IsMember = false;
  template <class G>
  static void Params(G&& Add) { (Add(ParamInfo<A>(), ParamFlagsOf<A>()), ...); }
  static constexpr std::size_t Count = sizeof...(A);
};
template <class R, class... A>
struct TFnTraits<R (*)(A...) noexcept> : TFnTraits<R (*)(A...)> {};

/// "out AValue" marks an out parameter; the name is the rest.
void ParamName(std::string_view Decl, std::string& Name, bool& IsOut);

}  // namespace detail

/// Builds the description of a class (T derives from TObject) or record (plain
/// struct). Each call adds one item; Attribute<A>(...) attaches to the item added last
/// (to the type itself before any member). Member defaults: fields public (a
/// registration outside the class can only reach public data; pass mvPrivate or
/// mvProtected for members registered from inside the class), properties published,
/// methods and constructors public.
template <class T>
class TTypeBuilder {
public:
  explicit TTypeBuilder(std::string_view QualifiedName) : TTypeBuilder() {
    TTypeInfo* I = const_cast<TTypeInfo*>(FType->Handle());
    detail::NameType(*I, QualifiedName);
    if constexpr (std::is_base_of_v<TObject, T>) {
      auto* M = const_cast<TMetaClass*>(ClassOf<T>());
      M->SetName(I->Name(), I->UnitName());
    }
  }
  /// Keeps the type's current (generated) name; used by generic containers.
  TTypeBuilder() {
    TTypeInfo* I = const_cast<TTypeInfo*>(qv::TypeInfo<T>());
    if constexpr (std::is_base_of_v<TObject, T>) {
      const_cast<TMetaClass*>(ClassOf<T>())->SetTypeInfo(I);
    }
    FType = TRttiContext::GetType(I);
    FLast = FType;
    if constexpr (std::is_base_of_v<TObject, T> && !std::is_abstract_v<T>) {
      // the virtual constructor, as the class registry sets it
      auto* M = const_cast<TMetaClass*>(ClassOf<T>());
      if (!M->HasFactory()) {
        if constexpr (std::is_default_constructible_v<T>)
          M->SetFactory([]() -> TObject* { return new T(); });
        else if constexpr (std::is_constructible_v<T, TComponent*>)
          M->SetFactory([]() -> TObject* { return new T(static_cast<TComponent*>(nullptr)); });
      }
    }
  }

  /// The parent class (classes) or nothing else: members of P follow T's own.
  template <class P>
  TTypeBuilder& Parent() {
    static_assert(std::is_base_of_v<P, T> && std::is_base_of_v<TObject, P>, "Parent must be a TObject base of T");
    (void)qv::TypeInfo<P>();
    const_cast<TMetaClass*>(ClassOf<T>())->SetParent(ClassOf<P>());
    detail::MembersChanged();
    return *this;
  }

  template <class F, class C>
  TTypeBuilder& Field(std::string_view Name, F C::*Member, TMemberVisibility Visibility = mvPublic) {
    static_assert(std::is_base_of_v<C, T>);
    FLast = FType->AddField(std::make_unique<TRttiField>(
        Name, FType, Visibility, detail::AdjustFor<T>(), qv::TypeInfo<F>(),
        detail::MemberOffset(static_cast<F T::*>(Member))));
    return *this;
  }

  /// A read-only property: a const member function or a field.
  template <class G>
  TTypeBuilder& Property(std::string_view Name, G Getter, TMemberVisibility Visibility = mvPublished) {
    return AddProperty(Name, Getter, nullptr, Visibility);
  }
  /// Getter: const member function, field, or nullptr (a write-only property); Setter:
  /// member function taking the value (by value or const reference), a field, or nullptr.
  template <class G, class S>
    requires(std::is_member_pointer_v<S> || std::is_null_pointer_v<S>)
  TTypeBuilder& Property(std::string_view Name, G Getter, S Setter, TMemberVisibility Visibility = mvPublished) {
    return AddProperty(Name, Getter, Setter, Visibility);
  }

  /// An indexed property: Getter(Index) and Setter(Index, Value) member functions
  /// (Setter may be nullptr).
  template <class G, class S = std::nullptr_t>
  TTypeBuilder& IndexedProperty(std::string_view Name, G Getter, S Setter = nullptr,
                                TMemberVisibility Visibility = mvPublic) {
    using GT = detail::TFnTraits<G>;
    using V = std::remove_cvref_t<typename GT::Result>;
    PTypeInfo IndexType = nullptr;
    GT::Params([&](PTypeInfo P, TParamFlags) { IndexType = P; });
    TRttiIndexedProperty::TGetter Get = [Getter](void* Self, const TValue& Index) {
      TValue Args[1] = {Index};
      return GT::Args::Call([&](auto&&... A) -> decltype(auto) { return (static_cast<T*>(Self)->*Getter)(A...); },
                            std::span<TValue>(Args));
    };
    TRttiIndexedProperty::TSetter Set;
    if constexpr (!std::is_null_pointer_v<S>) {
      using ST = detail::TFnTraits<S>;
      Set = [Setter](void* Self, const TValue& Index, const TValue& Value) {
        TValue Args[2] = {Index, Value};
        ST::Args::Call([&](auto&&... A) { (static_cast<T*>(Self)->*Setter)(A...); }, std::span<TValue>(Args));
      };
    }
    FLast = FType->AddIndexedProperty(std::make_unique<TRttiIndexedProperty>(
        Name, FType, Visibility, detail::AdjustFor<T>(), qv::TypeInfo<V>(), IndexType, std::move(Get),
        std::move(Set)));
    return *this;
  }

  /// A method: a member function (instance method) or a plain function (class/static
  /// method). ParamNames name the parameters in order; "out X" marks an out parameter
  /// (a non-const reference is var otherwise, a const reference const).
  template <class F>
  TTypeBuilder& Method(std::string_view Name, F Fn, std::initializer_list<std::string_view> ParamNames = {},
                       TMemberVisibility Visibility = mvPublic) {
    using FT = detail::TFnTraits<F>;
    using R = typename FT::Result;
    TRttiMethod::TInvoker Inv;
    TMethodKind Kind;
    if constexpr (FT::IsMember) {
      Kind = std::is_void_v<R> ? mkProcedure : mkFunction;
      Inv = [Fn](void* Self, std::span<TValue> Args) {
        return FT::Args::Call([&](auto&&... A) -> decltype(auto) { return (static_cast<T*>(Self)->*Fn)(A...); },
                              Args);
      };
    } else {
      Kind = std::is_void_v<R> ? mkClassProcedure : mkClassFunction;
      Inv = [Fn](void*, std::span<TValue> Args) {
        return FT::Args::Call([&](auto&&... A) -> decltype(auto) { return Fn(A...); }, Args);
      };
    }
    PTypeInfo Ret = nullptr;
    if constexpr (!std::is_void_v<R>) Ret = detail::ParamInfo<R>();
    auto* M = FType->AddMethod(
        std::make_unique<TRttiMethod>(Name, FType, Visibility, detail::AdjustFor<T>(), Kind, Ret, std::move(Inv)));
    AddParams<FT>(M, ParamNames);
    FLast = M;
    return *this;
  }

  /// A constructor "Create" taking A...; Create() (no arguments) also becomes the
  /// class's factory. (Every registered class with a public parameterless constructor,
  /// or one taking the owner component, gets that factory anyway, so that
  /// TMetaClass::Create and CreateInstance by name work.)
  template <class... A>
  TTypeBuilder& Constructor(std::initializer_list<std::string_view> ParamNames = {},
                            TMemberVisibility Visibility = mvPublic) {
    static_assert(std::is_base_of_v<TObject, T>, "constructors belong to classes");
    TRttiMethod::TInvoker Inv = [](void*, std::span<TValue> Args) {
      TObject* O = detail::TArgs<A...>::Call([](auto&&... X) -> TObject* { return new T(X...); }, Args)
                       .template AsType<TObject*>();
      O->AfterConstruction();
      return TValue::FromObject(O, qv::TypeInfo<T>());
    };
    auto* M = FType->AddMethod(std::make_unique<TRttiMethod>("Create", FType, Visibility, detail::AdjustFor<T>(),
                                                             mkConstructor, qv::TypeInfo<T>(), std::move(Inv)));
    AddParams<detail::TFnTraits<void (*)(A...)>>(M, ParamNames);
    if constexpr (sizeof...(A) == 0)
      const_cast<TMetaClass*>(ClassOf<T>())->SetFactory([]() -> TObject* { return new T(); });
    FLast = M;
    return *this;
  }

  /// Attaches an attribute created as `new A(Args...)` on first query to the item added
  /// last.
  template <class A, class... X>
  TTypeBuilder& Attribute(X... Args) {
    static_assert(std::is_base_of_v<TCustomAttribute, A>);
    FLast->AddAttribute([=]() -> TCustomAttribute* { return new A(Args...); });
    return *this;
  }
  /// Attaches an attribute to parameter Index (from 0) of the method added last.
  template <class A, class... X>
  TTypeBuilder& ParamAttribute(std::size_t Index, X... Args) {
    auto* M = dynamic_cast<TRttiMethod*>(FLast);
    Assert(M && Index < M->GetParameters().size(), "ParamAttribute needs a method with that parameter");
    M->GetParameters()[Index]->AddAttribute([=]() -> TCustomAttribute* { return new A(Args...); });
    return *this;
  }

  [[nodiscard]] TRttiType* Type() const noexcept { return FType; }

private:
  template <class FT>
  static void AddParams(TRttiMethod* M, std::initializer_list<std::string_view> Names) {
    auto It = Names.begin();
    int N = 0;
    FT::Params([&](PTypeInfo P, TParamFlags Flags) {
      std::string Name;
      bool IsOut = false;
      if (It != Names.end()) detail::ParamName(*It++, Name, IsOut);
      else {
        // appended, not "A" + to_string(...): g++ 12 -O3 warns a false -Wrestrict there
        Name = "A";
        Name += std::to_string(N + 1);
      }
      ++N;
      if (IsOut) {
        Flags.Exclude(pfVar);
        Flags.Include(pfOut);
      }
      M->AddParameter(Name, P, Flags);
    });
  }

  template <class G, class S>
  TTypeBuilder& AddProperty(std::string_view Name, G Getter, S Setter, TMemberVisibility Visibility) {
    PTypeInfo PT = nullptr;
    TRttiProperty::TGetter Get;
    if constexpr (std::is_null_pointer_v<G>) {
      // a write-only property (an event, as a rule): the setter gives the type
      static_assert(!std::is_null_pointer_v<S>, "a property needs a getter or a setter");
      if constexpr (std::is_member_object_pointer_v<S>) {
        PT = qv::TypeInfo<std::remove_cvref_t<decltype(std::declval<T&>().*Setter)>>();
      } else {
        detail::TFnTraits<S>::Params([&](PTypeInfo P, TParamFlags) { PT = P; });
      }
    } else if constexpr (std::is_member_object_pointer_v<G>) {
      using V = std::remove_cvref_t<decltype(std::declval<T&>().*Getter)>;
      PT = qv::TypeInfo<V>();
      Get = [Getter](void* Self) { return TValue::From<V>(static_cast<T*>(Self)->*Getter); };
    } else {
      using GT = detail::TFnTraits<G>;
      using V = std::remove_cvref_t<typename GT::Result>;
      PT = qv::TypeInfo<V>();
      Get = [Getter](void* Self) { return TValue::From<V>((static_cast<T*>(Self)->*Getter)()); };
    }
    TRttiProperty::TSetter Set;
    if constexpr (std::is_member_object_pointer_v<S>) {
      using V = std::remove_cvref_t<decltype(std::declval<T&>().*Setter)>;
      Set = [Setter](void* Self, const TValue& Value) {
        static_cast<T*>(Self)->*Setter = Value.AsType<V>();
      };
    } else if constexpr (std::is_member_function_pointer_v<S>) {
      using ST = detail::TFnTraits<S>;
      Set = [Setter](void* Self, const TValue& Value) {
        TValue Args[1] = {Value};
        ST::Args::Call([&](auto&&... A) { (static_cast<T*>(Self)->*Setter)(A...); }, std::span<TValue>(Args));
      };
    }
    auto P = std::make_unique<TRttiProperty>(Name, FType, Visibility, detail::AdjustFor<T>(), PT, std::move(Get),
                                             std::move(Set));
    if constexpr (std::is_member_object_pointer_v<G>) {
      using V = std::remove_reference_t<decltype(std::declval<T&>().*Getter)>;
      P->SetReadOffset(detail::MemberOffset(static_cast<V T::*>(Getter)));
      if constexpr (std::is_same_v<G, S>)
        if (Getter == Setter) P->SetFieldOffset(detail::MemberOffset(static_cast<V T::*>(Getter)));
    }
    FLast = FType->AddProperty(std::move(P));
    return *this;
  }

  TRttiType* FType;
  TRttiObject* FLast;
};

/// Registers a class (T derives from TObject): `QvRegisterType<TPerson>("uDemo.TPerson")
/// .Parent<TQvObject>().Property("Name", &TPerson::GetName, &TPerson::SetName)...`.
template <class T>
TTypeBuilder<T> QvRegisterType(std::string_view QualifiedName) {
  return TTypeBuilder<T>(QualifiedName);
}
/// Registers a struct as a record: `QvRegisterRecord<TPoint>("uDemo.TPoint").Field("X", &TPoint::X)`.
template <class T>
TTypeBuilder<T> QvRegisterRecord(std::string_view QualifiedName) {
  static_assert(!std::is_base_of_v<TObject, T>, "classes register with QvRegisterType");
  return TTypeBuilder<T>(QualifiedName);
}

/// Attributes on types that have no members (enumerations, arrays, aliases).
class TSimpleTypeBuilder {
public:
  explicit TSimpleTypeBuilder(TRttiType* Type) : FType(Type) {}
  template <class A, class... X>
  TSimpleTypeBuilder& Attribute(X... Args) {
    FType->AddAttribute([=]() -> TCustomAttribute* { return new A(Args...); });
    return *this;
  }
  [[nodiscard]] TRttiType* Type() const noexcept { return FType; }

private:
  TRttiType* FType;
};

namespace detail {
TRttiType* RegisterEnumNames(TTypeInfo& Info, std::string_view QualifiedName, std::initializer_list<std::string_view> Names);
TRttiType* RegisterName(TTypeInfo& Info, std::string_view QualifiedName, TTypeKind Kind);
TRttiType* RegisterInterfaceParent(TTypeInfo& Info, PTypeInfo Parent);
TRttiType* RegisterMethodParamNames(TTypeInfo& Info, std::initializer_list<std::string_view> Names);
}  // namespace detail

/// Registers a C++ enum with its names by ordinal from 0:
/// `QvRegisterEnum<TColor>("uDemo.TColor", {"clRed", "clGreen"})`.
template <class E>
TSimpleTypeBuilder QvRegisterEnum(std::string_view QualifiedName, std::initializer_list<std::string_view> Names) {
  static_assert(std::is_enum_v<E>);
  return TSimpleTypeBuilder(detail::RegisterEnumNames(const_cast<TTypeInfo&>(*TypeInfo<E>()), QualifiedName, Names));
}
/// Gives a type its own name: arrays (`using TIntArray = std::vector<int>`), sets,
/// strong string types (QvXMLString, kind tkUString unless given), method types.
template <class T>
TSimpleTypeBuilder QvRegisterTypeName(std::string_view QualifiedName, TTypeKind Kind = tkUnknown) {
  return TSimpleTypeBuilder(detail::RegisterName(const_cast<TTypeInfo&>(*TypeInfo<T>()), QualifiedName, Kind));
}
/// Registers an interface (held as IRef<I>) with its name and, optionally, parent.
template <class I, class Parent = void>
TSimpleTypeBuilder QvRegisterInterface(std::string_view QualifiedName) {
  auto& Info = const_cast<TTypeInfo&>(*TypeInfo<IRef<I>>());
  TRttiType* T = detail::RegisterName(Info, QualifiedName, tkUnknown);
  if constexpr (!std::is_void_v<Parent>) detail::RegisterInterfaceParent(Info, TypeInfo<IRef<Parent>>());
  return TSimpleTypeBuilder(T);
}
/// Registers a method-pointer type (std::function<...>) with its name and parameter
/// names: `QvRegisterMethodType<TNotifyEvent>("System.Classes.TNotifyEvent", {"Sender"})`.
template <class F>
TSimpleTypeBuilder QvRegisterMethodType(std::string_view QualifiedName, std::initializer_list<std::string_view> ParamNames) {
  auto& Info = const_cast<TTypeInfo&>(*TypeInfo<F>());
  detail::RegisterName(Info, QualifiedName, tkUnknown);
  return TSimpleTypeBuilder(detail::RegisterMethodParamNames(Info, ParamNames));
}

/// Runs a registration function once at load: in the type's .cpp,
/// `static const TQvRegistration Registration([] { QvRegisterType<TPerson>(...)...; });`
struct TQvRegistration {
  explicit TQvRegistration(void (*Register)()) { Register(); }
};

}  // namespace qv
