// Generic collections: value lists, object lists that may own their items, and
// dictionaries (insertion-ordered, so that written output is reproducible) that may own
// their keys and values. Each instance type describes itself on first use of its type
// information, so the serializers reach it through its methods alone: Count, Items,
// Add, OwnsObjects, Keys, Values, ToArray.
#pragma once

#include "Platform/rtl/Rtti.h"
#include "Platform/rtl/TypInfo.h"
#include "Platform/rtl/Value.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qv {

namespace detail {
/// Raises EArgumentOutOfRangeException "Argument out of range".
[[noreturn]] void RaiseOutOfRange();
/// Raises EListError "Duplicates not allowed".
[[noreturn]] void RaiseDuplicate();
/// Raises EListError "Item not found".
[[noreturn]] void RaiseNotFound();
/// Names a generic instance "<Name><Arg1,Arg2>" with the arguments' qualified names,
/// in unit "System.Generics.Collections"; the name follows the arguments' registration.
void NameGeneric(TTypeInfo& Info, std::string_view GenericName, std::vector<PTypeInfo> Args,
                 std::string_view Suffix = {});

template <class T>
void FreeIfObject(T& V) {
  if constexpr (std::is_pointer_v<T> && std::is_base_of_v<TObject, std::remove_pointer_t<T>>) {
    if (V) static_cast<TObject*>(V)->Free();
  }
}

template <class K>
struct TDefaultHash {
  std::size_t operator()(const K& Key) const noexcept {
    if constexpr (std::is_same_v<K, TGUID>) return TGUIDHash{}(Key);
    else if constexpr (std::is_enum_v<K>) return std::hash<std::underlying_type_t<K>>{}(static_cast<std::underlying_type_t<K>>(Key));
    else if constexpr (std::is_base_of_v<std::string, K>) return std::hash<std::string>{}(Key);
    else return std::hash<K>{}(Key);
  }
};
}  // namespace detail

/// A list of values.
template <class T>
class TList : public TObject {
public:
  // the instance type describes itself before anyone asks its class for a description
  TList() { (void)qv::TypeInfo<TList>(); }
  TList(const TList&) = delete;
  TList& operator=(const TList&) = delete;

  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  /// Raises EArgumentOutOfRangeException "Argument out of range" for a bad index.
  [[nodiscard]] const T& GetItem(int Index) const { return FItems[Check(Index)]; }
  void SetItem(int Index, const T& Value) { FItems[Check(Index)] = Value; }
  [[nodiscard]] const T& operator[](int Index) const { return GetItem(Index); }
  /// Appends; answers the new item's index.
  int Add(const T& Value) {
    FItems.push_back(Value);
    return Count() - 1;
  }
  void Insert(int Index, const T& Value) {
    if (Index < 0 || Index > Count()) detail::RaiseOutOfRange();
    FItems.insert(FItems.begin() + Index, Value);
  }
  void Delete(int Index) { FItems.erase(FItems.begin() + Check(Index)); }
  /// Removes the first equal item; answers its former index or -1.
  int Remove(const T& Value) {
    int I = IndexOf(Value);
    if (I >= 0) Delete(I);
    return I;
  }
  void Clear() noexcept { FItems.clear(); }
  [[nodiscard]] int IndexOf(const T& Value) const {
    for (std::size_t I = 0; I < FItems.size(); ++I)
      if (FItems[I] == Value) return static_cast<int>(I);
    return -1;
  }
  [[nodiscard]] bool Contains(const T& Value) const { return IndexOf(Value) >= 0; }
  [[nodiscard]] const T& First() const { return GetItem(0); }
  [[nodiscard]] const T& Last() const { return GetItem(Count() - 1); }
  [[nodiscard]] std::vector<T> ToArray() const { return FItems; }
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

  static void QvRegisterRtti() {
    detail::NameGeneric(const_cast<TTypeInfo&>(*qv::TypeInfo<TList>()), "TList", {qv::TypeInfo<T>()});
    TTypeBuilder<TList>()
        .template Parent<TObject>()
        .Property("Count", &TList::Count, mvPublic)
        .IndexedProperty("Items", &TList::GetItem, &TList::SetItem)
        .Method("Add", &TList::Add, {"Value"})
        .Method("Delete", &TList::Delete, {"Index"})
        .Method("Clear", &TList::Clear)
        .Method("ToArray", &TList::ToArray)
        .template Constructor<>();
  }

private:
  std::size_t Check(int Index) const {
    if (Index < 0 || Index >= Count()) detail::RaiseOutOfRange();
    return static_cast<std::size_t>(Index);
  }
  std::vector<T> FItems;
};

/// A list of objects of class T (and derived classes). With OwnsObjects (the default)
/// the list frees items that it deletes, replaces, clears or holds when it is freed.
template <class T>
class TObjectList : public TObject {
  static_assert(std::is_base_of_v<TObject, T>, "TObjectList holds TObject classes");

public:
  explicit TObjectList(bool AOwnsObjects = true) : FOwnsObjects(AOwnsObjects) { (void)qv::TypeInfo<TObjectList>(); }
  TObjectList(const TObjectList&) = delete;
  TObjectList& operator=(const TObjectList&) = delete;
  ~TObjectList() override { Clear(); }

  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  [[nodiscard]] bool GetOwnsObjects() const noexcept { return FOwnsObjects; }
  void SetOwnsObjects(bool Value) noexcept { FOwnsObjects = Value; }
  /// Raises EArgumentOutOfRangeException "Argument out of range" for a bad index.
  [[nodiscard]] T* GetItem(int Index) const { return FItems[Check(Index)]; }
  /// Replaces the item, freeing the old one when owned (and different).
  void SetItem(int Index, T* Value) {
    T*& Slot = FItems[Check(Index)];
    if (Slot != Value && FOwnsObjects) detail::FreeIfObject(Slot);
    Slot = Value;
  }
  [[nodiscard]] T* operator[](int Index) const { return GetItem(Index); }
  /// Appends; answers the new item's index. The list owns the item when OwnsObjects.
  int Add(T* Value) {
    FItems.push_back(Value);
    return Count() - 1;
  }
  void Insert(int Index, T* Value) {
    if (Index < 0 || Index > Count()) detail::RaiseOutOfRange();
    FItems.insert(FItems.begin() + Index, Value);
  }
  /// Removes the item at Index, freeing it when owned.
  void Delete(int Index) {
    T* P = FItems[Check(Index)];
    FItems.erase(FItems.begin() + Index);
    if (FOwnsObjects) detail::FreeIfObject(P);
  }
  /// Removes the item (freeing it when owned); answers its former index or -1.
  int Remove(T* Value) {
    int I = IndexOf(Value);
    if (I >= 0) Delete(I);
    return I;
  }
  /// Removes the item without freeing it; answers it (nullptr when absent).
  T* Extract(T* Value) {
    int I = IndexOf(Value);
    if (I < 0) return nullptr;
    FItems.erase(FItems.begin() + I);
    return Value;
  }
  /// Removes every item, freeing them when owned.
  void Clear() {
    std::vector<T*> Old;
    Old.swap(FItems);
    if (FOwnsObjects)
      for (T* P : Old) detail::FreeIfObject(P);
  }
  [[nodiscard]] int IndexOf(const T* Value) const noexcept {
    for (std::size_t I = 0; I < FItems.size(); ++I)
      if (FItems[I] == Value) return static_cast<int>(I);
    return -1;
  }
  [[nodiscard]] bool Contains(const T* Value) const noexcept { return IndexOf(Value) >= 0; }
  [[nodiscard]] T* First() const { return GetItem(0); }
  [[nodiscard]] T* Last() const { return GetItem(Count() - 1); }
  /// The items (still owned by the list).
  [[nodiscard]] std::vector<T*> ToArray() const { return FItems; }
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

  static void QvRegisterRtti() {
    detail::NameGeneric(const_cast<TTypeInfo&>(*qv::TypeInfo<TObjectList>()), "TObjectList", {qv::TypeInfo<T>()});
    TTypeBuilder<TObjectList>()
        .template Parent<TObject>()
        .Property("Count", &TObjectList::Count, mvPublic)
        .Property("OwnsObjects", &TObjectList::GetOwnsObjects, &TObjectList::SetOwnsObjects, mvPublic)
        .IndexedProperty("Items", &TObjectList::GetItem, &TObjectList::SetItem)
        .Method("Add", &TObjectList::Add, {"Value"})
        .Method("Delete", &TObjectList::Delete, {"Index"})
        .Method("Extract", &TObjectList::Extract, {"Value"})
        .Method("Clear", &TObjectList::Clear)
        .Method("ToArray", &TObjectList::ToArray)
        .template Constructor<>()
        .template Constructor<bool>({"AOwnsObjects"});
  }

private:
  std::size_t Check(int Index) const {
    if (Index < 0 || Index >= Count()) detail::RaiseOutOfRange();
    return static_cast<std::size_t>(Index);
  }
  std::vector<T*> FItems;
  bool FOwnsObjects;
};

/// One dictionary entry.
template <class K, class V>
struct TPair {
  K Key{};
  V Value{};

  static void QvRegisterRtti() {
    detail::NameGeneric(const_cast<TTypeInfo&>(*qv::TypeInfo<TPair>()), "TPair", {qv::TypeInfo<K>(), qv::TypeInfo<V>()});
    TTypeBuilder<TPair>().Field("Key", &TPair::Key).Field("Value", &TPair::Value);
  }
};

enum TDictionaryOwnership { doOwnsKeys, doOwnsValues };
using TDictionaryOwnerships = TSet<TDictionaryOwnership>;

/// A dictionary that keeps its entries in insertion order (enumeration, Keys, Values and
/// ToArray all follow it). Keys compare exactly (strings case-sensitively).
template <class K, class V, class Hash = detail::TDefaultHash<K>>
class TDictionary : public TObject {
public:
  /// The keys of a dictionary, in the dictionary's order; belongs to the dictionary.
  class TKeyCollection : public TObject {
  public:
    explicit TKeyCollection(const TDictionary& Owner) : FOwner(Owner) { (void)qv::TypeInfo<TKeyCollection>(); }
    [[nodiscard]] int Count() const noexcept { return FOwner.Count(); }
    [[nodiscard]] std::vector<K> ToArray() const {
      std::vector<K> R;
      R.reserve(FOwner.FItems.size());
      for (const auto& P : FOwner.FItems) R.push_back(P.Key);
      return R;
    }
    static void QvRegisterRtti() {
      detail::NameGeneric(const_cast<TTypeInfo&>(*qv::TypeInfo<TKeyCollection>()), "TDictionary",
                          {qv::TypeInfo<K>(), qv::TypeInfo<V>()}, ".TKeyCollection");
      TTypeBuilder<TKeyCollection>()
          .template Parent<TObject>()
          .Property("Count", &TKeyCollection::Count, mvPublic)
          .Method("ToArray", &TKeyCollection::ToArray);
    }

  private:
    const TDictionary& FOwner;
  };
  /// The values of a dictionary, in the dictionary's order; belongs to the dictionary.
  class TValueCollection : public TObject {
  public:
    explicit TValueCollection(const TDictionary& Owner) : FOwner(Owner) { (void)qv::TypeInfo<TValueCollection>(); }
    [[nodiscard]] int Count() const noexcept { return FOwner.Count(); }
    [[nodiscard]] std::vector<V> ToArray() const {
      std::vector<V> R;
      R.reserve(FOwner.FItems.size());
      for (const auto& P : FOwner.FItems) R.push_back(P.Value);
      return R;
    }
    static void QvRegisterRtti() {
      detail::NameGeneric(const_cast<TTypeInfo&>(*qv::TypeInfo<TValueCollection>()),
                          "TDictionary", {qv::TypeInfo<K>(), qv::TypeInfo<V>()}, ".TValueCollection");
      TTypeBuilder<TValueCollection>()
          .template Parent<TObject>()
          .Property("Count", &TValueCollection::Count, mvPublic)
          .Method("ToArray", &TValueCollection::ToArray);
    }

  private:
    const TDictionary& FOwner;
  };
  using TPairType = TPair<K, V>;

  TDictionary() { (void)qv::TypeInfo<TDictionary>(); }
  TDictionary(const TDictionary&) = delete;
  TDictionary& operator=(const TDictionary&) = delete;
  ~TDictionary() override = default;

  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  /// Adds an entry; raises EListError "Duplicates not allowed" when the key exists.
  void Add(const K& Key, const V& Value) {
    if (FIndex.count(Key)) detail::RaiseDuplicate();
    FIndex.emplace(Key, FItems.size());
    FItems.push_back(TPairType{Key, Value});
  }
  /// Adds the entry or replaces the value of an existing key.
  void AddOrSetValue(const K& Key, const V& Value) {
    auto It = FIndex.find(Key);
    if (It == FIndex.end()) {
      Add(Key, Value);
      return;
    }
    V& Slot = FItems[It->second].Value;
    if constexpr (std::is_pointer_v<V>)
      if (Slot == Value) return;
    V Old = Slot;
    Slot = Value;
    ValueRemoved(Old);
  }
  [[nodiscard]] bool TryGetValue(const K& Key, V& Value) const {
    auto It = FIndex.find(Key);
    if (It == FIndex.end()) return false;
    Value = FItems[It->second].Value;
    return true;
  }
  [[nodiscard]] bool ContainsKey(const K& Key) const { return FIndex.count(Key) != 0; }
  [[nodiscard]] bool ContainsValue(const V& Value) const {
    for (const auto& P : FItems)
      if (P.Value == Value) return true;
    return false;
  }
  /// The value of the key; raises EListError "Item not found" when absent.
  [[nodiscard]] const V& GetItem(const K& Key) const {
    auto It = FIndex.find(Key);
    if (It == FIndex.end()) detail::RaiseNotFound();
    return FItems[It->second].Value;
  }
  /// Replaces the value of an existing key; raises EListError "Item not found".
  void SetItem(const K& Key, const V& Value) {
    if (!ContainsKey(Key)) detail::RaiseNotFound();
    AddOrSetValue(Key, Value);
  }
  [[nodiscard]] const V& operator[](const K& Key) const { return GetItem(Key); }
  /// Removes the entry when present (freeing what the dictionary owns).
  void Remove(const K& Key) {
    auto It = FIndex.find(Key);
    if (It == FIndex.end()) return;
    std::size_t Pos = It->second;
    FIndex.erase(It);
    TPairType P = std::move(FItems[Pos]);
    FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(Pos));
    for (auto& E : FIndex)
      if (E.second > Pos) --E.second;
    KeyRemoved(P.Key);
    ValueRemoved(P.Value);
  }
  /// Removes every entry (freeing what the dictionary owns).
  void Clear() {
    std::vector<TPairType> Old;
    Old.swap(FItems);
    FIndex.clear();
    for (auto& P : Old) {
      KeyRemoved(P.Key);
      ValueRemoved(P.Value);
    }
  }
  /// The keys and values as collection objects owned by the dictionary.
  [[nodiscard]] TKeyCollection* Keys() const {
    if (!FKeys) FKeys = std::make_unique<TKeyCollection>(*this);
    return FKeys.get();
  }
  [[nodiscard]] TValueCollection* Values() const {
    if (!FValues) FValues = std::make_unique<TValueCollection>(*this);
    return FValues.get();
  }
  [[nodiscard]] std::vector<TPairType> ToArray() const { return FItems; }
  [[nodiscard]] auto begin() const noexcept { return FItems.begin(); }
  [[nodiscard]] auto end() const noexcept { return FItems.end(); }

  static void QvRegisterRtti() { RegisterAs<TDictionary>("TDictionary"); }

protected:
  virtual void KeyRemoved(K&) {}
  virtual void ValueRemoved(V&) {}

  template <class D>
  static void RegisterAs(std::string_view Name) {
    detail::NameGeneric(const_cast<TTypeInfo&>(*qv::TypeInfo<D>()), Name, {qv::TypeInfo<K>(), qv::TypeInfo<V>()});
    TTypeBuilder<D>()
        .template Parent<TObject>()
        .Property("Count", &D::Count, mvPublic)
        .Property("Keys", &D::Keys, mvPublic)
        .Property("Values", &D::Values, mvPublic)
        .IndexedProperty("Items", &D::GetItem, &D::SetItem)
        .Method("Add", &D::Add, {"Key", "Value"})
        .Method("AddOrSetValue", &D::AddOrSetValue, {"Key", "Value"})
        .Method("ContainsKey", &D::ContainsKey, {"Key"})
        .Method("Remove", &D::Remove, {"Key"})
        .Method("Clear", &D::Clear)
        .Method("ToArray", &D::ToArray)
        .template Constructor<>();
  }

  std::vector<TPairType> FItems;
  std::unordered_map<K, std::size_t, Hash> FIndex;
  mutable std::unique_ptr<TKeyCollection> FKeys;
  mutable std::unique_ptr<TValueCollection> FValues;
};

/// A dictionary that frees the keys and/or values it owns (object pointers) when
/// entries are removed or replaced, when it is cleared and when it is freed.
template <class K, class V, class Hash = detail::TDefaultHash<K>>
class TObjectDictionary : public TDictionary<K, V, Hash> {
  using TBase = TDictionary<K, V, Hash>;

public:
  explicit TObjectDictionary(TDictionaryOwnerships AOwnerships = {doOwnsValues}) : FOwnerships(AOwnerships) {
    (void)qv::TypeInfo<TObjectDictionary>();
  }
  ~TObjectDictionary() override { TBase::Clear(); }
  [[nodiscard]] TDictionaryOwnerships GetOwnerships() const noexcept { return FOwnerships; }

  static void QvRegisterRtti() { TBase::template RegisterAs<TObjectDictionary>("TObjectDictionary"); }

protected:
  void KeyRemoved(K& Key) override {
    if (FOwnerships.Contains(doOwnsKeys)) detail::FreeIfObject(Key);
  }
  void ValueRemoved(V& Value) override {
    if (FOwnerships.Contains(doOwnsValues)) detail::FreeIfObject(Value);
  }

private:
  TDictionaryOwnerships FOwnerships;
};

}  // namespace qv
