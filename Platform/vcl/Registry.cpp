/*
 * Keeps registry keys in one process-wide map, from a folded full path such as
 * "HKEY_CURRENT_USER\SOFTWARE" to that key's values, and lets TRegistry read it. Paths go through
 * FullKey and value names through Fold on both writing and reading, which is what makes lookups
 * ignore ASCII case. The public store methods take FLock, and the private helpers expect it to be
 * held already. Reads first call EnsureLoaded, which loads the default file at most once and not
 * at all after a host has filled or cleared the store.
 */
#include "Platform/vcl/Registry.h"

#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/AsciiText.h"
#include "Platform/rtl/SysUtils.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qv {

namespace {

std::string Fold(std::string_view S) { return AsciiUpperCopy(S); }

// "ROOT\A\B" with single backslashes and none at either end.
std::string NormalPath(std::string_view P) {
  // Skipping a backslash at the start or after another one, then trimming the end, turns "\A\\B\"
  // into "A\B".
  std::string R;
  for (char C : P) {
    if (C == '\\' && (R.empty() || R.back() == '\\')) continue;
    R += C;
  }
  while (!R.empty() && R.back() == '\\') R.pop_back();
  return R;
}

// Any handle other than the two named cases is treated as the current user's root.
const char* RootName(HKEY Root) {
  switch (Root) {
    case HKEY_CLASSES_ROOT: return "HKEY_CLASSES_ROOT";
    case HKEY_LOCAL_MACHINE: return "HKEY_LOCAL_MACHINE";
    default: return "HKEY_CURRENT_USER";
  }
}

// An empty path yields the bare root name without a trailing backslash, the same form that Key
// gives the topmost parent.
std::string FullKey(HKEY Root, std::string_view Path) {
  std::string P = NormalPath(Path);
  return Fold(P.empty() ? std::string(RootName(Root)) : std::string(RootName(Root)) + "\\" + P);
}

// Matches the part before the first backslash, in any case, against long and short root names.
// Rest is a view into Section, so it lives only as long as that text; on false neither Root nor
// Rest is set.
bool ParseRoot(std::string_view Section, HKEY& Root, std::string_view& Rest) {
  struct TR {
    const char* Name;
    HKEY Key;
  };
  static constexpr TR cRoots[] = {{"HKEY_CURRENT_USER", HKEY_CURRENT_USER}, {"HKCU", HKEY_CURRENT_USER},
                                  {"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT}, {"HKCR", HKEY_CLASSES_ROOT},
                                  {"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE}, {"HKLM", HKEY_LOCAL_MACHINE}};
  const std::size_t Cut = Section.find('\\');
  const std::string Head = Fold(Section.substr(0, Cut));
  for (const auto& R : cRoots)
    if (Head == R.Name) {
      Root = R.Key;
      Rest = Cut == std::string_view::npos ? std::string_view() : Section.substr(Cut + 1);
      return true;
    }
  return false;
}

// A quoted string of the export format at P (on the opening quote); \\ and \" escaped.
bool ReadQuoted(std::string_view L, std::size_t& P, std::string& Out) {
  // On success P ends just past the closing quote, where the caller looks for '='. A line that
  // ends before the closing quote gives false.
  if (P >= L.size() || L[P] != '"') return false;
  ++P;
  Out.clear();
  while (P < L.size()) {
    const char C = L[P++];
    if (C == '"') return true;
    if (C == '\\' && P < L.size()) {
      // The character after a backslash is taken as it stands, so an escaped quote does not end
      // the string.
      Out += L[P++];
      continue;
    }
    Out += C;
  }
  return false;
}

}  // namespace

TQvRegistryStore& QvRegistryStore() {
  static TQvRegistryStore S;
  return S;
}

// Runs with FLock held. The flag is set before the file is tried, so a missing or broken file is
// not tried again on each read.
void TQvRegistryStore::EnsureLoaded() {
  if (FTouched) return;
  FTouched = true;
  std::string Dir;
  if (const char* X = std::getenv("XDG_CONFIG_HOME"); X && *X)
    Dir = X;
  else if (const char* H = std::getenv("HOME"); H && *H)
    Dir = std::string(H) + "/.config";
  else
    return;
  std::ifstream F(Dir + "/qv/registry.reg", std::ios::binary);
  if (!F) return;
  std::stringstream SS;
  SS << F.rdbuf();
  try {
    // LoadFromText would lock FLock a second time, which std::mutex does not allow.
    LoadLocked(SS.str());
  } catch (...) {
    // A broken settings file leaves the store empty rather than failing every read.
    FKeys.clear();
  }
}

// Finds or creates a key; the caller holds FLock. For "HKEY_CURRENT_USER\A\B" the loop first
// creates "HKEY_CURRENT_USER" and "HKEY_CURRENT_USER\A". The reference survives later insertions,
// as std::map does not move its nodes, but not FKeys.clear().
TQvRegistryStore::TKey& TQvRegistryStore::Key(HKEY Root, std::string_view Path) {
  std::string Full = FullKey(Root, Path);
  // Parents exist whenever a child does.
  for (std::size_t P = Full.find('\\'); P != std::string::npos; P = Full.find('\\', P + 1)) FKeys[Full.substr(0, P)];
  return FKeys[Full];
}

void TQvRegistryStore::Clear() {
  std::lock_guard G(FLock);
  // Marking the store as touched keeps it empty; otherwise the next read would load the default
  // file.
  FTouched = true;
  FKeys.clear();
}

// Merges into what is there: a value of the same name is replaced, other values stay. If a line is
// rejected, the lines before it remain applied.
void TQvRegistryStore::LoadFromText(std::string_view Text) {
  std::lock_guard G(FLock);
  FTouched = true;
  LoadLocked(Text);
}

void TQvRegistryStore::LoadLocked(std::string_view Text) {
  // Points at the key of the last section header. It stays valid while further sections add keys
  // to the map.
  TKey* Current = nullptr;
  int LineNo = 0;
  std::size_t Pos = 0;
  // Skips a UTF-8 byte order mark, which would otherwise make the first line unreadable.
  if (Text.substr(0, 3) == "\xEF\xBB\xBF") Pos = 3;
  while (Pos <= Text.size()) {
    std::size_t E = Text.find('\n', Pos);
    // The last line may lack a newline; E then equals the text size, and the loop ends through the
    // breaks that test for this.
    if (E == std::string_view::npos) E = Text.size();
    std::string_view L = Text.substr(Pos, E - Pos);
    Pos = E + 1;
    ++LineNo;
    L = TrimLine(L);
    if (L.empty() || L[0] == ';' || L.starts_with("Windows Registry Editor") || L == "REGEDIT4") {
      if (E == Text.size()) break;
      continue;
    }
    // Always throws, so the code after a Bad() call can rely on the check having passed.
    auto Bad = [&] { throw ERegistryException(Format("Invalid registry text at line %d", LineNo)); };
    if (L[0] == '[') {
      if (L.back() != ']') Bad();
      HKEY Root;
      std::string_view Rest;
      if (!ParseRoot(L.substr(1, L.size() - 2), Root, Rest)) Bad();
      Current = &Key(Root, Rest);
    } else {
      // A value line before any section header has no key to go to.
      if (!Current) Bad();
      std::string Name;
      std::size_t P = 0;
      // '@' stands for the key's default value, which is stored under the empty name.
      if (L[0] == '@') {
        P = 1;
      } else if (!ReadQuoted(L, P, Name)) {
        Bad();
      }
      if (P >= L.size() || L[P] != '=') Bad();
      ++P;
      TValue V;
      std::string_view Rest = L.substr(P);
      if (Rest.starts_with("\"")) {
        std::size_t Q = P;
        if (!ReadQuoted(L, Q, V.Text)) Bad();
        V.Type = rdString;
      } else if (Fold(Rest.substr(0, 6)) == "DWORD:") {
        Integer N = 0;
        // The "$" prefix is Pascal's hexadecimal notation: "dword:0000000a" is parsed as
        // "$0000000a" and gives 10.
        if (!TryStrToInt(std::string("$") + std::string(Rest.substr(6)), N)) Bad();
        V.Type = rdInteger;
        V.Number = N;
      } else {
        Bad();
      }
      (*Current)[Fold(Name)] = std::move(V);
    }
    if (E == Text.size()) break;
  }
}

// The file is read before the lock is taken. If it cannot be opened, the store and its touched
// flag are unchanged, so the default file can still be loaded later.
void TQvRegistryStore::LoadFromFile(const std::string& FileName) {
  std::ifstream F(FileName, std::ios::binary);
  if (!F) throw EFOpenError(Format("Cannot open file \"%s\"", FileName));
  std::stringstream SS;
  SS << F.rdbuf();
  LoadFromText(SS.str());
}

void TQvRegistryStore::SetString(HKEY Root, std::string_view KeyPath, std::string_view Name, std::string_view Value) {
  std::lock_guard G(FLock);
  // Writing does not load the default file first, so a host that sets even one value replaces that
  // file's settings altogether.
  FTouched = true;
  Key(Root, KeyPath)[Fold(Name)] = TValue{rdString, std::string(Value), 0};
}

void TQvRegistryStore::SetInteger(HKEY Root, std::string_view KeyPath, std::string_view Name, Integer Value) {
  std::lock_guard G(FLock);
  FTouched = true;
  Key(Root, KeyPath)[Fold(Name)] = TValue{rdInteger, {}, Value};
}

// A key that already exists keeps its values.
void TQvRegistryStore::AddKey(HKEY Root, std::string_view KeyPath) {
  std::lock_guard G(FLock);
  FTouched = true;
  (void)Key(Root, KeyPath);
}

bool TQvRegistryStore::KeyExists(HKEY Root, std::string_view KeyPath) {
  std::lock_guard G(FLock);
  EnsureLoaded();
  return FKeys.count(FullKey(Root, KeyPath)) != 0;
}

// Text and Number are written only when the value is found; both are then set, the one that does
// not fit the type being empty or 0.
TRegDataType TQvRegistryStore::Read(HKEY Root, std::string_view KeyPath, std::string_view Name, std::string& Text,
                                    Integer& Number) {
  std::lock_guard G(FLock);
  EnsureLoaded();
  auto K = FKeys.find(FullKey(Root, KeyPath));
  if (K == FKeys.end()) return rdUnknown;
  auto V = K->second.find(Fold(Name));
  if (V == K->second.end()) return rdUnknown;
  Text = V->second.Text;
  Number = V->second.Number;
  return V->second.Type;
}

// ---------------------------------------------------------------------------
// TRegistry
// ---------------------------------------------------------------------------
std::string TRegistry::Resolve(std::string_view Key) const {
  if (!Key.empty() && Key[0] == '\\') return NormalPath(Key);
  if (FCurrentPath.empty()) return NormalPath(Key);
  return NormalPath(FCurrentPath + "\\" + std::string(Key));
}

bool TRegistry::OpenKey(std::string_view Key, bool) {
  const std::string P = Resolve(Key);
  // A failed open returns before anything is changed, so the key opened earlier stays current.
  if (!QvRegistryStore().KeyExists(FRootKey, P)) return false;
  FCurrentPath = P;
  // Kept apart from the path because an open root key has an empty path too.
  FOpen = true;
  return true;
}

bool TRegistry::KeyExists(std::string_view Key) { return QvRegistryStore().KeyExists(FRootKey, Resolve(Key)); }

TRegDataType TRegistry::GetDataType(std::string_view Name) {
  if (!FOpen) return rdUnknown;
  std::string T;
  Integer N;
  return QvRegistryStore().Read(FRootKey, FCurrentPath, Name, T, N);
}

bool TRegistry::ValueExists(std::string_view Name) { return GetDataType(Name) != rdUnknown; }

std::string TRegistry::ReadString(std::string_view Name) {
  if (!FOpen) return {};
  std::string T;
  Integer N;
  const TRegDataType K = QvRegistryStore().Read(FRootKey, FCurrentPath, Name, T, N);
  if (K == rdInteger) throw ERegistryException(Format("Invalid data type for '%s'", std::string(Name)));
  return K == rdUnknown ? std::string() : T;
}

// Unlike ReadString, this has no fallback for a missing value, so callers with optional settings
// test ValueExists first.
Integer TRegistry::ReadInteger(std::string_view Name) {
  std::string T;
  Integer N = 0;
  // A closed registry counts as a missing value and so raises the same exception.
  const TRegDataType K = FOpen ? QvRegistryStore().Read(FRootKey, FCurrentPath, Name, T, N) : rdUnknown;
  if (K != rdInteger) throw ERegistryException(Format("Invalid data type for '%s'", std::string(Name)));
  return N;
}

}  // namespace qv
