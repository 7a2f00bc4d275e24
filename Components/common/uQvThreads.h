// Values behind their own lock: the wrappers the application server keeps its shared
// dictionaries and lists in, and a locked list of interface references.
#pragma once

#include "Components/common/uQvSync.h"
#include "Platform/rtl/System.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace qv {

/// A value behind a re-entrant lock. Code that iterates or changes the value holds the
/// lock from Lock to Unlock; GetValue/SetValue take it for the read or the store only, so
/// they give a consistent reference, not a consistent collection.
template <class T>
class TQvThreadSafeType : public TObject {
public:
  TQvThreadSafeType() : FValue() {}
  explicit TQvThreadSafeType(T ADefValue) : FValue(std::move(ADefValue)) {}
  TQvThreadSafeType(const TQvThreadSafeType&) = delete;
  TQvThreadSafeType& operator=(const TQvThreadSafeType&) = delete;
  /// Frees the lock, not the value.
  ~TQvThreadSafeType() override = default;

  /// Enters the lock (waiting as long as needed) and gives the value; call Unlock after.
  T& Lock() {
    FCriticalSection.Enter();
    return FValue;
  }
  /// Enters the lock within ATimeout ms; true when entered (the caller then unlocks).
  /// The calling thread's own lock is entered again at once.
  [[nodiscard]] bool TryLock(Cardinal ATimeout) { return FCriticalSection.TryEnter(ATimeout); }
  /// Leaves the lock once.
  void Unlock() { FCriticalSection.Leave(); }
  /// Whether some thread holds the lock (a snapshot).
  [[nodiscard]] bool GetLocked() const noexcept { return FCriticalSection.IsLocked(); }

  /// A copy of the value, read under the lock.
  [[nodiscard]] virtual T GetValue() {
    TQvLockGuard G(FCriticalSection);
    return FValue;
  }
  /// Stores a new value under the lock (the old one is not freed).
  virtual void SetValue(T AValue) {
    TQvLockGuard G(FCriticalSection);
    FValue = std::move(AValue);
  }

protected:
  T FValue;
  TQvCriticalSection FCriticalSection;
};

/// A thread-safe wrapper of an object pointer that frees the object with itself when it
/// owns it.
template <class T>
class TQvThreadSafeObject : public TQvThreadSafeType<T*> {
public:
  explicit TQvThreadSafeObject(T* AInstance, bool AOwnsObject = true)
      : TQvThreadSafeType<T*>(AInstance), FOwnsObject(AOwnsObject) {}
  ~TQvThreadSafeObject() override {
    if (FOwnsObject) delete this->FValue;
  }
  [[nodiscard]] bool GetOwnsObject() const noexcept { return FOwnsObject; }

private:
  bool FOwnsObject;
};

/// Holds a TQvThreadSafeType's lock for a scope and gives its value.
template <class W>
class TQvLockedValue {
public:
  explicit TQvLockedValue(W& AWrapper) : FWrapper(AWrapper), FValue(AWrapper.Lock()) {}
  ~TQvLockedValue() { FWrapper.Unlock(); }
  TQvLockedValue(const TQvLockedValue&) = delete;
  TQvLockedValue& operator=(const TQvLockedValue&) = delete;
  auto& operator*() const noexcept { return FValue; }
  auto* operator->() const noexcept { return &FValue; }

private:
  W& FWrapper;
  decltype(std::declval<W&>().Lock()) FValue;
};

/// A list of interface references under a re-entrant lock; the list holds one reference
/// of each entry. Lock/Unlock bracket walks that must see one state.
template <class I = IInterface>
class TQvInterfaceList : public TObject {
public:
  TQvInterfaceList() = default;
  TQvInterfaceList(const TQvInterfaceList&) = delete;
  TQvInterfaceList& operator=(const TQvInterfaceList&) = delete;

  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }

  /// Appends AItem; answers its index.
  int Add(IRef<I> AItem) {
    TQvLockGuard G(FLock);
    FItems.push_back(std::move(AItem));
    return static_cast<int>(FItems.size()) - 1;
  }
  /// Removes the first entry that is AItem; answers its former index or -1.
  int Remove(const I* AItem) {
    IRef<I> Gone;  // released after the lock
    TQvLockGuard G(FLock);
    const auto It = std::find_if(FItems.begin(), FItems.end(), [&](const IRef<I>& X) { return X.get() == AItem; });
    if (It == FItems.end()) return -1;
    const int Index = static_cast<int>(It - FItems.begin());
    Gone = std::move(*It);
    FItems.erase(It);
    return Index;
  }
  [[nodiscard]] int IndexOf(const I* AItem) {
    TQvLockGuard G(FLock);
    for (std::size_t N = 0; N < FItems.size(); ++N)
      if (FItems[N].get() == AItem) return static_cast<int>(N);
    return -1;
  }
  [[nodiscard]] int Count() {
    TQvLockGuard G(FLock);
    return static_cast<int>(FItems.size());
  }
  /// The entry at AIndex, nullptr outside the list.
  [[nodiscard]] IRef<I> Get(int AIndex) {
    TQvLockGuard G(FLock);
    if (AIndex < 0 || AIndex >= static_cast<int>(FItems.size())) return {};
    return FItems[static_cast<std::size_t>(AIndex)];
  }
  /// A copy of the entries, for walks that call out without the lock.
  [[nodiscard]] std::vector<IRef<I>> Snapshot() {
    TQvLockGuard G(FLock);
    return FItems;
  }
  void Clear() {
    std::vector<IRef<I>> Gone;
    {
      TQvLockGuard G(FLock);
      Gone.swap(FItems);
    }
  }

private:
  TQvCriticalSection FLock;
  std::vector<IRef<I>> FItems;
};

}  // namespace qv
