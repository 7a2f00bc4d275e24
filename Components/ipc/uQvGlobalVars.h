// Process-wide named values that every thread can reach: plain values held as Variants
// and object references, each in a scope (0 is shared by all threads; any other number
// is a scope the caller names, by convention a thread id). One lock serializes every
// named operation of every list.
#pragma once

#include "Platform/rtl/System.h"
#include "Platform/rtl/Variants.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

/// What a lookup does when the name is missing.
enum TQvVarGetOption { goNone, goCreate, goRaise };

/// One named value. An object entry only references its object: the store never frees it.
class TQvVarItem : public TObject {
public:
  TQvVarItem(std::uint32_t AThreadID, std::string_view AName) : FThreadID(AThreadID), FName(AName) {}

  [[nodiscard]] std::uint32_t GetThreadID() const noexcept { return FThreadID; }
  [[nodiscard]] const std::string& GetName() const noexcept { return FName; }
  [[nodiscard]] bool GetIsObject() const noexcept { return FIsObject; }

  [[nodiscard]] const Variant& GetValue() const noexcept { return FValue; }
  void SetValue(const Variant& AValue);
  [[nodiscard]] std::string GetAsString() const;
  void SetAsString(const std::string& AValue) { SetValue(Variant(AValue)); }
  [[nodiscard]] Integer GetAsInteger() const;
  void SetAsInteger(Integer AValue) { SetValue(Variant(AValue)); }
  [[nodiscard]] bool GetAsBoolean() const;
  void SetAsBoolean(bool AValue) { SetValue(Variant(AValue)); }
  [[nodiscard]] Double GetAsFloat() const;
  void SetAsFloat(Double AValue) { SetValue(Variant(AValue)); }
  [[nodiscard]] TDateTime GetAsDateTime() const;
  void SetAsDateTime(TDateTime AValue) { SetValue(Variant(AValue)); }
  /// Raises when the entry holds no object reference.
  [[nodiscard]] TObject* GetAsObject() const;
  void SetAsObject(TObject* AValue) noexcept;

private:
  [[nodiscard]] bool IsClear() const noexcept;
  std::uint32_t FThreadID;
  std::string FName;
  Variant FValue = Null();
  TObject* FObject = nullptr;  // not owned
  bool FIsObject = false;
};

/// An owning list of entries in insertion order. Lookups take the last match, so the
/// entry appended most recently under a name wins.
class TQvVarList : public TObject {
public:
  TQvVarList() = default;
  TQvVarList(const TQvVarList&) = delete;
  TQvVarList& operator=(const TQvVarList&) = delete;
  ~TQvVarList() override;

  TQvVarItem* VarByName(std::string_view AVarName, std::uint32_t AThreadID, TQvVarGetOption AGetOption = goNone);
  TQvVarItem* VarByName(std::string_view AVarName, TQvVarGetOption AGetOption = goNone) {
    return VarByName(AVarName, 0, AGetOption);
  }
  [[nodiscard]] Variant GetValue(std::string_view AVarName, std::uint32_t AThreadID, TQvVarGetOption AGetOption = goNone);
  [[nodiscard]] Variant GetValue(std::string_view AVarName, TQvVarGetOption AGetOption = goNone) {
    return GetValue(AVarName, 0, AGetOption);
  }
  void SetValue(std::string_view AVarName, const Variant& AValue, std::uint32_t AThreadID = 0);
  [[nodiscard]] TObject* GetObject(std::string_view AVarName, std::uint32_t AThreadID, TQvVarGetOption AGetOption = goNone);
  [[nodiscard]] TObject* GetObject(std::string_view AVarName, TQvVarGetOption AGetOption = goNone) {
    return GetObject(AVarName, 0, AGetOption);
  }
  void SetObject(std::string_view AVarName, TObject* AObject, std::uint32_t AThreadID = 0);
  /// Removes every entry of that scope and name (never the objects they reference).
  void RemoveValue(std::string_view AVarName, std::uint32_t AThreadID = 0);
  void Clear();
  void Clear(std::uint32_t AThreadID);

  /// The shared lock, for a caller that walks Items while others may change the list;
  /// re-entrant, so named operations may run inside the bracket.
  void Lock();
  void Unlock();
  /// Without locking.
  [[nodiscard]] int Count() const noexcept { return static_cast<int>(FItems.size()); }
  [[nodiscard]] TQvVarItem* Items(int AIndex) const;

private:
  TQvVarItem* Find(std::string_view AVarName, std::uint32_t AThreadID) const noexcept;
  TQvVarItem* Append(std::string_view AVarName, std::uint32_t AThreadID);
  std::vector<std::unique_ptr<TQvVarItem>> FItems;
};

/// The process-wide store; exists while the library is loaded.
extern TQvVarList* QvGlobalVars;

}  // namespace qv
