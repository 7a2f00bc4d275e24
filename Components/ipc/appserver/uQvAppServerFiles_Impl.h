// What the static-file and access sources share: the stamp that tells one state of a file
// from the next, for the caches of file contents and of parsed ".access" rules.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace qv::detail {

/// A file rewritten in place changes its time stamps or size, one replaced by rename its
/// inode; equal stamps stand for equal contents.
struct TQvFileStamp {
  dev_t Dev = 0;
  ino_t Ino = 0;
  off_t Size = -1;
  timespec MTime{}, CTime{};

  TQvFileStamp() = default;
  explicit TQvFileStamp(const struct stat& S) noexcept
      : Dev(S.st_dev), Ino(S.st_ino), Size(S.st_size), MTime(S.st_mtim), CTime(S.st_ctim) {}
  [[nodiscard]] bool operator==(const TQvFileStamp& B) const noexcept {
    return Dev == B.Dev && Ino == B.Ino && Size == B.Size && MTime.tv_sec == B.MTime.tv_sec &&
           MTime.tv_nsec == B.MTime.tv_nsec && CTime.tv_sec == B.CTime.tv_sec && CTime.tv_nsec == B.CTime.tv_nsec;
  }
  /// Changed so recently that a second write could still leave the stamp as it is: time
  /// stamps advance by clock ticks (whole seconds where the file system keeps no more).
  /// Such contents are not kept.
  [[nodiscard]] bool Fresh() const noexcept {
    timespec Now{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &Now);
    const timespec& Last = std::max(MTime, CTime, [](const timespec& A, const timespec& B) {
      return A.tv_sec < B.tv_sec || (A.tv_sec == B.tv_sec && A.tv_nsec < B.tv_nsec);
    });
    const long long Age = (Now.tv_sec - Last.tv_sec) * 1000000000LL + (Now.tv_nsec - Last.tv_nsec);
    const bool WholeSeconds = MTime.tv_nsec == 0 && CTime.tv_nsec == 0;
    return Age < (WholeSeconds ? 2000000000LL : 200000000LL);
  }
};

}  // namespace qv::detail
