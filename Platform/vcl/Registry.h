// A read-only registry: a key store that a host fills from a file in the registry's
// export format (".reg" text: [HKEY_CURRENT_USER\Path] sections with "Name"="text" and
// "Name"=dword:0000000a lines) or sets value by value. Unless the host has loaded or set
// something first, the store loads $XDG_CONFIG_HOME/qv/registry.reg (or
// ~/.config/qv/registry.reg) on first use. Key paths and value names ignore ASCII case.
#pragma once

#include "Platform/rtl/System.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace qv {

using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CLASSES_ROOT = 0x80000000u;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;
constexpr unsigned KEY_READ = 0x20019;
constexpr unsigned KEY_ALL_ACCESS = 0xF003F;

class ERegistryException : public Exception {
public:
  using Exception::Exception;
};

enum TRegDataType { rdUnknown, rdString, rdExpandString, rdInteger, rdBinary };

/// The process's key store (thread-safe).
class TQvRegistryStore {
public:
  void Clear();
  /// Adds the keys and values of a ".reg" text; raises ERegistryException
  /// "Invalid registry text at line %d" for a line it cannot read.
  void LoadFromText(std::string_view Text);
  /// Raises EFOpenError when the file cannot be read.
  void LoadFromFile(const std::string& FileName);
  void SetString(HKEY Root, std::string_view Key, std::string_view Name, std::string_view Value);
  void SetInteger(HKEY Root, std::string_view Key, std::string_view Name, Integer Value);
  /// Creates an empty key (and its parents).
  void AddKey(HKEY Root, std::string_view Key);
  [[nodiscard]] bool KeyExists(HKEY Root, std::string_view Key);
  /// Type and value of a value; rdUnknown when the key or value is missing.
  TRegDataType Read(HKEY Root, std::string_view Key, std::string_view Name, std::string& Text, Integer& Number);

private:
  struct TValue {
    TRegDataType Type = rdUnknown;
    std::string Text;
    Integer Number = 0;
  };
  using TKey = std::map<std::string, TValue>;  // by folded value name
  void EnsureLoaded();
  void LoadLocked(std::string_view Text);
  TKey& Key(HKEY Root, std::string_view Path);
  std::mutex FLock;
  std::map<std::string, TKey> FKeys;  // by folded "ROOT\PATH"
  bool FTouched = false;
};

[[nodiscard]] TQvRegistryStore& QvRegistryStore();

/// The platform's registry object over the store: keys open for reading only.
class TRegistry : public TObject {
public:
  TRegistry() = default;
  explicit TRegistry(unsigned AAccess) : FAccess(AAccess) {}

  [[nodiscard]] HKEY GetRootKey() const noexcept { return FRootKey; }
  void SetRootKey(HKEY Value) { CloseKey(); FRootKey = Value; }
  [[nodiscard]] unsigned GetAccess() const noexcept { return FAccess; }
  void SetAccess(unsigned Value) noexcept { FAccess = Value; }
  [[nodiscard]] const std::string& CurrentPath() const noexcept { return FCurrentPath; }

  /// Opens an existing key: absolute with a leading backslash, else below the current
  /// key. Keys are never created (CanCreate only matters to a writable registry).
  bool OpenKey(std::string_view Key, bool CanCreate);
  bool OpenKeyReadOnly(std::string_view Key) { return OpenKey(Key, false); }
  void CloseKey() noexcept { FCurrentPath.clear(); FOpen = false; }
  [[nodiscard]] bool KeyExists(std::string_view Key);
  [[nodiscard]] bool ValueExists(std::string_view Name);
  [[nodiscard]] TRegDataType GetDataType(std::string_view Name);
  /// "" when the value is missing; raises ERegistryException "Invalid data type for
  /// '<name>'" when it is an integer.
  [[nodiscard]] std::string ReadString(std::string_view Name);
  /// Raises ERegistryException "Invalid data type for '<name>'" when the value is
  /// missing or not an integer.
  [[nodiscard]] Integer ReadInteger(std::string_view Name);
  [[nodiscard]] bool ReadBool(std::string_view Name) { return ReadInteger(Name) != 0; }

private:
  [[nodiscard]] std::string Resolve(std::string_view Key) const;
  HKEY FRootKey = HKEY_CURRENT_USER;
  unsigned FAccess = KEY_ALL_ACCESS;
  std::string FCurrentPath;
  bool FOpen = false;
};

}  // namespace qv
