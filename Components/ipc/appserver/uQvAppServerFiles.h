// Static files of the application server: resource archives (ZIP), safe paths beneath the
// web root and the cache folder of files taken from archives.
#pragma once

#include "Components/common/uQvSync.h"
#include "Platform/rtl/Streams.h"

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

typedef struct zip zip_t;

namespace qv {

/// One ZIP archive opened for reading. Its directory is read once and read again when
/// the archive file's time stamp or size changes (checked once per Lock). Entries whose
/// names could leave a folder (a "..", "." or empty segment, "\", ":", a control
/// character, a leading "/") are left out of the directory: they can be neither found nor
/// cached. Entries read are kept uncompressed (up to a bound) until the archive changes.
class TQvAppServerResource : public TObject {
public:
  /// The RT_RCDATA resource AResName; raises when there is none or it is no ZIP archive.
  explicit TQvAppServerResource(std::string_view AResName);
  /// The archive file AFileName under the name AResName; raises when it cannot be opened.
  TQvAppServerResource(std::string_view AResName, std::string_view AFileName);
  ~TQvAppServerResource() override;
  TQvAppServerResource(const TQvAppServerResource&) = delete;
  TQvAppServerResource& operator=(const TQvAppServerResource&) = delete;

  [[nodiscard]] const std::string& Name() const noexcept { return FName; }
  void Lock() {
    FLock.Enter();
    FChecked = false;
  }
  void Unlock() { FLock.Leave(); }
  /// The index of the entry (names use "/", compared exactly), or -1. Call under Lock.
  [[nodiscard]] int IndexOf(std::string_view AEntryName);
  /// A new stream with the entry's bytes at position 0, owned by the caller. Call under Lock.
  [[nodiscard]] TStream* Read(int AIndex);
  /// The entry's bytes. Call under Lock.
  [[nodiscard]] std::string ReadText(int AIndex);
  /// The entry's bytes, shared with later reads of the same entry. Call under Lock.
  [[nodiscard]] std::shared_ptr<const std::string> ReadShared(int AIndex);

private:
  void Open();
  void Close() noexcept;
  void Reopen();
  std::string FName;
  std::string FFileName;  // empty for a resource
  std::string FData;      // the bytes of a resource
  TQvCriticalSection FLock;
  zip_t* FZip = nullptr;
  std::unordered_map<std::string, int> FIndex;
  std::unordered_map<int, std::shared_ptr<const std::string>> FEntries;  // read already
  std::size_t FEntryBytes = 0;
  bool FChecked = false;  // the file's stamp was compared since Lock
  timespec FMTime{};
  long long FSize = -1;
  unsigned long long FInode = 0;
};

/// True when APath, segments separated by "/", names something beneath a folder: no
/// empty, "." or ".." segment, no "\", ":", NUL or other control character, no leading "/".
[[nodiscard]] bool QvIsSafeRelativePath(std::string_view APath) noexcept;

/// Opens ARelPath (checked by QvIsSafeRelativePath) beneath the folder ARoot without
/// leaving it, symbolic links included; answers the descriptor or -1 (errno set).
[[nodiscard]] int QvOpenBeneath(const std::string& ARoot, std::string_view ARelPath, int AFlags);

/// The RT_RCDATA resource AName as UTF-8 text, its bytes decoded from ACodePage (0: the
/// system ANSI code page); empty when there is none. Linux has no per-module resource
/// sections: packages and the host register into one table of the process, so AInstance
/// (a module handle) names no separate place to look.
[[nodiscard]] std::string GetStringResource(NativeUInt AInstance, std::string_view AName, Word ACodePage);

}  // namespace qv
