// Static files: the web root, resource archives, the cache folder and MIME types.
#include "Components/ipc/appserver/uQvAppServerFiles.h"

#include "Components/common/uQvResources.h"
#include "Components/common/uQvStreams.h"
#include "Components/common/uQvThreads.h"
#include "Components/ipc/appserver/uQvAppServer.h"
#include "Components/ipc/appserver/uQvAppServerAccess.h"
#include "Components/ipc/appserver/uQvAppServerFiles_Impl.h"
#include "Components/ipc/appserver/uQvAppServer_Impl.h"
#include "Components/xml/text/uQvXMLUtils.h"
#include "Platform/rtl/AsciiCase.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <shared_mutex>

namespace qv {

namespace {

// Tried in this order when a request names a folder, so index.htm wins over index.html. The disk
// is tried with all three names before an archive is opened.
constexpr const char* cDefaultDocuments[] = {"index.htm", "index.html", "index.shtml"};
// SetWebServerRootDir puts an empty file of this name into its version folder and later deletes
// only folders that hold one. The HTML handler refuses a request for the name.
constexpr std::string_view cCacheMarker = ".vemta-cache";
// Files of the web root up to this size are kept in memory and answered from there.
constexpr off_t cMaxKeptFileSize = 256 * 1024;
// 32 MiB over all kept files together. Files sent from disk count as zero bytes here but still
// count towards cMaxKeptFiles.
constexpr std::size_t cMaxKeptFileBytes = 32u << 20;
constexpr std::size_t cMaxKeptFiles = 4096;
// Uncompressed archive entries kept per archive.
constexpr std::size_t cMaxKeptEntrySize = 1u << 20;
// 16 MiB. ReadShared drops all kept entries of the archive when the next one would pass this
// bound.
constexpr std::size_t cMaxKeptEntryBytes = 16u << 20;

using detail::TQvFileStamp;

// Refusing the empty segment also refuses "/a", "a/" and "a//b" once a path is split at its
// slashes. The control character test covers the zero byte, which would otherwise cut the name
// short where it is passed to the system as a C string.
bool IsSafeSegment(std::string_view S) noexcept {
  if (S.empty() || S == "." || S == "..") return false;
  for (const char C : S) {
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x20 || U == 0x7F || C == '\\' || C == ':') return false;
  }
  return true;
}

// Keeps empty pieces: "a/b/" gives "a", "b" and "", and an empty path gives one empty string. The
// result therefore holds at least one element, and callers may use back() without a check.
std::vector<std::string> Split(std::string_view APath) {
  std::vector<std::string> R;
  for (;;) {
    const std::size_t P = APath.find('/');
    R.emplace_back(APath.substr(0, P));
    if (P == std::string_view::npos) return R;
    APath.remove_prefix(P + 1);
  }
}

std::string BaseName(std::string_view APath) {
  const std::size_t P = APath.rfind('/');
  return std::string(P == std::string_view::npos ? APath : APath.substr(P + 1));
}

// The slash stays on the result so that a file name can be appended directly: "a/b.htm" gives
// "a/", and "b.htm" gives an empty string.
std::string FolderOf(std::string_view APath) {
  const std::size_t P = APath.rfind('/');
  return std::string(P == std::string_view::npos ? std::string_view() : APath.substr(0, P + 1));
}

// Owns one descriptor and closes it at the end of the scope. Copying is deleted because two owners
// would close the same number twice, the second time perhaps hitting a file opened in between.
struct TFd {
  int Fd = -1;
  TFd() = default;
  explicit TFd(int AFd) : Fd(AFd) {}
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  ~TFd() {
    if (Fd >= 0) ::close(Fd);
  }
};

/// Writes ABytes to ARelPath beneath ARoot, creating the folders; no step follows a
/// symbolic link, so nothing is written outside the root.
bool WriteBeneath(const std::string& ARoot, std::string_view ARelPath, std::string_view ABytes) {
  if (!QvIsSafeRelativePath(ARelPath)) return false;
  // The root itself may be reached through a link; O_NOFOLLOW applies to the steps below it.
  TFd Dir(::open(ARoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Fd < 0) return false;
  std::vector<std::string> Segs = Split(ARelPath);
  const std::string Name = Segs.back();
  Segs.pop_back();
  for (const std::string& S : Segs) {
    // EEXIST is the normal case after the first write, and also covers another thread creating the
    // folder at the same moment. If the existing name is not a folder, the openat below fails.
    if (::mkdirat(Dir.Fd, S.c_str(), 0755) != 0 && errno != EEXIST) return false;
    // Each folder is opened relative to the descriptor of the one before it. O_NOFOLLOW checks the
    // last component only, which is why the path is walked one segment at a time instead of being
    // opened at once.
    const int Next = ::openat(Dir.Fd, S.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Next < 0) return false;
    ::close(Dir.Fd);
    // The parent was closed just before, so Dir owns one descriptor at a time and its destructor
    // closes the last folder.
    Dir.Fd = Next;
  }
  // a new name, renamed over the old file: readers see the old bytes or the new ones
  const std::string Temp = Name + ".tmp" + std::to_string(::gettid());
  // The thread id in the name keeps two threads that write the same target out of each other's
  // temporary file. O_TRUNC empties a leftover of an interrupted write.
  TFd Out(::openat(Dir.Fd, Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (Out.Fd < 0) return false;
  std::size_t Done = 0;
  // write may take fewer bytes than offered, so the loop goes on from Done. An interrupted call is
  // repeated; any other failure removes the temporary file and leaves the old target untouched.
  while (Done < ABytes.size()) {
    const ssize_t N = ::write(Out.Fd, ABytes.data() + Done, ABytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      ::unlinkat(Dir.Fd, Temp.c_str(), 0);
      return false;
    }
    Done += static_cast<std::size_t>(N);
  }
  // Both names lie in the same folder, hence on the same file system, which rename needs.
  if (::renameat(Dir.Fd, Temp.c_str(), Dir.Fd, Name.c_str()) != 0) {
    ::unlinkat(Dir.Fd, Temp.c_str(), 0);
    return false;
  }
  return true;
}

// A plain prefix test, so ARoot must end with a slash: without it "/srv/www" would also match
// "/srv/wwwold/x". APath must already be free of "..". The root itself does not count as under the
// root, and an empty root holds nothing.
bool IsUnder(std::string_view APath, const std::string& ARoot) {
  return !ARoot.empty() && APath.size() > ARoot.size() && APath.compare(0, ARoot.size(), ARoot) == 0;
}

/// The system's MIME list (/etc/mime.types), read once.
const std::map<std::string, std::string>& SystemMimeTypes() {
  // A static local is initialised once even when several threads arrive together. Later edits of
  // the file are not seen by the running process, and a missing file gives an empty map.
  static const std::map<std::string, std::string> Types = [] {
    std::map<std::string, std::string> M;
    std::ifstream In("/etc/mime.types");
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.empty() || Line[0] == '#') continue;
      std::size_t P = Line.find_first_of(" \t");
      if (P == std::string::npos) continue;
      const std::string Type = Line.substr(0, P);
      // One line holds a type and its extensions: "text/html html htm" adds ".html" and ".htm",
      // both for text/html. A line with a type alone adds nothing.
      while (P < Line.size()) {
        const std::size_t B = Line.find_first_not_of(" \t", P);
        if (B == std::string::npos) break;
        P = Line.find_first_of(" \t", B);
        std::string Ext = "." + Line.substr(B, P == std::string::npos ? std::string::npos : P - B);
        for (char& C : Ext) C = AsciiLower(C);
        // emplace keeps the first type listed for an extension.
        M.emplace(Ext, Type);
      }
    }
    return M;
  }();
  return Types;
}

/// Percent-encodes what may not stand in a URL path as it is.
std::string EncodePath(std::string_view APath) {
  static constexpr char cHex[] = "0123456789ABCDEF";
  std::string R;
  for (const char C : APath) {
    // The unsigned value keeps the table index below from going negative for bytes of 0x80 and
    // above.
    const auto U = static_cast<unsigned char>(C);
    // The slash passes unchanged, so a whole path can be encoded in one call. A percent sign is
    // encoded too, which means the input must be decoded text: "a b" becomes "a%20b" and "50%"
    // becomes "50%25".
    if ((U >= 'a' && U <= 'z') || (U >= 'A' && U <= 'Z') || (U >= '0' && U <= '9') ||
        std::string_view("-._~/!$&'()*+,;=@").find(C) != std::string_view::npos) {
      R += C;
    } else {
      R += '%';
      R += cHex[U >> 4];
      R += cHex[U & 15];
    }
  }
  return R;
}

/// A read-only memory stream over bytes that a cache shares: the answer is sent from
/// where the bytes lie, with no copy.
class TSharedBytesStream final : public TCustomMemoryStream {
public:
  // SetPointer wants a writable pointer, but the bytes are shared with the cache and other
  // answers, so nothing may write through this stream. Its own share keeps the bytes alive when
  // the cache drops them during sending.
  explicit TSharedBytesStream(std::shared_ptr<const std::string> ABytes) : FBytes(std::move(ABytes)) {
    SetPointer(const_cast<char*>(FBytes->data()), static_cast<Int64>(FBytes->size()));
  }

private:
  std::shared_ptr<const std::string> FBytes;
};

/// Reads the whole file AFd (of ASize bytes); false when it cannot be read whole.
bool ReadWhole(int AFd, std::string& ABytes, off_t ASize) {
  // Reads with explicit offsets, so the position of the descriptor does not matter. Reaching the
  // end before ASize bytes means the file shrank, and the result is false.
  ABytes.resize(static_cast<std::size_t>(ASize));
  std::size_t Done = 0;
  while (Done < ABytes.size()) {
    const ssize_t N = ::pread(AFd, ABytes.data() + Done, ABytes.size() - Done, static_cast<off_t>(Done));
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) return false;
    Done += static_cast<std::size_t>(N);
  }
  char Extra;
  // A read just past the expected end must find nothing: for an ASize of 100 it asks for the byte
  // at offset 100.
  return ::pread(AFd, &Extra, 1, static_cast<off_t>(Done)) == 0;  // it did not grow meanwhile
}

/// openat2 beneath ADir; ENOSYS on kernels before 5.6.
int OpenAt2(int ADir, const std::string& ARel, int AFlags, unsigned long long AResolve) {
  // The structure must start out zeroed, because the kernel refuses a call whose mode is set
  // without a creating flag.
  open_how How{};
  How.flags = static_cast<unsigned long long>(AFlags) | O_CLOEXEC;
  How.resolve = AResolve;
  return static_cast<int>(::syscall(SYS_openat2, ADir, ARel.c_str(), &How, sizeof How));
}

/// QvOpenBeneath that also answers a path naming the opened file without symbolic links:
/// ARoot + ARelPath when the path holds none, else the path the kernel gives.
int OpenBeneathReal(const std::string& ARoot, std::string_view ARelPath, int AFlags, std::string* ARealPath) {
  if (!QvIsSafeRelativePath(ARelPath)) {
    errno = EINVAL;
    return -1;
  }
  // O_PATH is enough here, since the descriptor serves only as the starting point of the lookup.
  TFd Dir(::open(ARoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Fd < 0) return -1;
  const std::string Rel(ARelPath);
  constexpr unsigned long long cBeneath = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  int Fd = -1;
  // The first try forbids links altogether. If it succeeds, root plus relative path already names
  // the file and no further lookup is needed. ELOOP leads to the second try, ENOSYS to the branch
  // for old kernels, and other errors are final.
  if (ARealPath) {
    Fd = OpenAt2(Dir.Fd, Rel, AFlags, cBeneath | RESOLVE_NO_SYMLINKS);
    if (Fd >= 0) {
      *ARealPath = ARoot.ends_with('/') ? ARoot + Rel : ARoot + "/" + Rel;
      return Fd;
    }
    if (errno != ELOOP && errno != ENOSYS) return -1;
  }
  if (!ARealPath || errno == ELOOP) Fd = OpenAt2(Dir.Fd, Rel, AFlags, cBeneath);  // a link on the way
  if (Fd < 0 && errno == ENOSYS) {
    // kernels before 5.6: open, then check the real path against the root's
    char RootReal[PATH_MAX], FileReal[PATH_MAX];
    if (!::realpath(ARoot.c_str(), RootReal) || !::realpath((ARoot + "/" + Rel).c_str(), FileReal)) return -1;
    // The added slash keeps a sibling folder such as "/srv/www2" from passing as part of
    // "/srv/www".
    const std::string R = std::string(RootReal) + "/";
    if (std::string_view(FileReal).compare(0, R.size(), R) != 0) {
      // The same error that openat2 gives for a path leading out of its starting folder, so
      // callers see one code in both branches.
      errno = EXDEV;
      return -1;
    }
    Fd = ::open(FileReal, AFlags | O_CLOEXEC);
    if (Fd >= 0 && ARealPath) *ARealPath = FileReal;
    return Fd;
  }
  // Reached with a descriptor only after openat2 was allowed to follow links. The link under /proc
  // names the file really opened, whatever has happened to the requested path since.
  if (Fd >= 0 && ARealPath) {
    char Buf[PATH_MAX];
    const std::string Link = "/proc/self/fd/" + std::to_string(Fd);
    const ssize_t N = ::readlink(Link.c_str(), Buf, sizeof Buf);
    // readlink adds no terminating zero and cuts a long path without an error, so a completely
    // filled buffer is treated as too long.
    if (N <= 0 || N >= static_cast<ssize_t>(sizeof Buf)) {
      ::close(Fd);
      errno = ENAMETOOLONG;
      return -1;
    }
    ARealPath->assign(Buf, static_cast<std::size_t>(N));
  }
  return Fd;
}

/// One regular file of the web root as last seen: its stamp, a path to it without links,
/// and its bytes when it is small enough to be kept.
struct TKeptFile {
  TQvFileStamp Stamp;
  std::string RealPath;
  std::shared_ptr<const std::string> Bytes;  // nullptr: sent from disk
};

/// Files of the web root by path. A request costs one stat of the path: while the file
/// it finds has the stamp of the one opened beneath the root and read, the kept state
/// answers; any change (a new inode, size or time stamp, a link that now leads elsewhere)
/// opens the file beneath the root again.
class TKeptFiles {
public:
  // Answers nullptr for an unsafe path, a missing file or anything but a regular file. ARoot must
  // end with a slash, as the two parts are joined directly. Disk reads happen outside the lock;
  // two threads may load the same file at once, and the later one replaces the entry.
  std::shared_ptr<const TKeptFile> Get(const std::string& ARoot, std::string_view ARel) {
    if (ARoot.empty() || !QvIsSafeRelativePath(ARel)) return nullptr;
    std::string Path = ARoot;
    Path += ARel;
    struct stat St {};
    // stat follows links, so St describes the link's target. This only decides whether the kept
    // entry still fits; confinement to the root is enforced by OpenBeneathReal when the entry is
    // made.
    if (::stat(Path.c_str(), &St) != 0 || !S_ISREG(St.st_mode)) return nullptr;
    {
      std::shared_lock G(FLock);
      if (const auto It = FFiles.find(Path); It != FFiles.end()) {
        const std::shared_ptr<const TKeptFile>& K = It->second;
        // An entry without bytes is good enough in two cases: the file is too large to keep, or
        // its stamp is still Fresh. Once a small file's stamp is no longer Fresh, the entry is
        // passed over and the file is opened again so its bytes can be kept.
        if (K->Stamp == TQvFileStamp(St) && (K->Bytes || St.st_size > cMaxKeptFileSize || K->Stamp.Fresh())) return K;
      }
    }
    auto K = std::make_shared<TKeptFile>();
    TFd F(OpenBeneathReal(ARoot, ARel, O_RDONLY, &K->RealPath));
    // fstat looks at the opened descriptor and not at the path, so stamp and bytes belong to the
    // same file even if the path has been replaced since the stat above.
    if (F.Fd < 0 || ::fstat(F.Fd, &St) != 0 || !S_ISREG(St.st_mode)) return nullptr;
    K->Stamp = TQvFileStamp(St);
    if (St.st_size <= cMaxKeptFileSize && !K->Stamp.Fresh()) {
      auto Bytes = std::make_shared<std::string>();
      // The stamp is taken again after reading. If the file was written meanwhile the stamps
      // differ, and the entry stays without bytes and is sent from disk.
      if (ReadWhole(F.Fd, *Bytes, St.st_size) && ::fstat(F.Fd, &St) == 0 && TQvFileStamp(St) == K->Stamp)
        K->Bytes = std::move(Bytes);
    }
    std::unique_lock G(FLock);
    Put(Path, K);
    return K;
  }

  // Answers being sent keep their own share of the bytes, so this may run while requests are
  // active.
  void Clear() {
    std::unique_lock G(FLock);
    FFiles.clear();
    FBytes = 0;
  }

private:
  static std::size_t SizeOf(const TKeptFile& K) { return K.Bytes ? K.Bytes->size() : 0; }
  // The caller holds the exclusive lock. FBytes must stay equal to the sum of SizeOf over FFiles,
  // so every removal subtracts before it erases, and a replaced entry is taken out before the
  // bounds are tested.
  void Put(const std::string& APath, const std::shared_ptr<const TKeptFile>& AFile) {
    if (const auto It = FFiles.find(APath); It != FFiles.end()) {
      FBytes -= SizeOf(*It->second);
      FFiles.erase(It);
    }
    // over the bounds: drop about half, whichever come first
    if (FFiles.size() >= cMaxKeptFiles || FBytes + SizeOf(*AFile) > cMaxKeptFileBytes) {
      // Stops at 2048 entries, in the map's own order and not by age.
      for (auto It = FFiles.begin(); It != FFiles.end() && FFiles.size() > cMaxKeptFiles / 2;) {
        FBytes -= SizeOf(*It->second);
        It = FFiles.erase(It);
      }
      // Few but large files can fill the byte bound while the loop above finds nothing to drop:
      // 128 files of 256 KiB make exactly 32 MiB, so one more byte empties the whole map.
      if (FBytes + SizeOf(*AFile) > cMaxKeptFileBytes) {
        FFiles.clear();
        FBytes = 0;
      }
    }
    FBytes += SizeOf(*AFile);
    FFiles.emplace(APath, AFile);
  }
  std::shared_mutex FLock;
  std::unordered_map<std::string, std::shared_ptr<const TKeptFile>> FFiles;
  std::size_t FBytes = 0;
};

// The current resource is recorded as a bare pointer. This share belongs to the same thread and
// lets CreateFileStream go on using the archive after ClearResources or a replacement under the
// same name.
thread_local std::shared_ptr<TQvAppServerResource> tlHeldResource;  // keeps the current resource alive

}  // namespace

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------
bool QvIsSafeRelativePath(std::string_view APath) noexcept {
  // Checks the text only and does not touch the disk. "a/../b" is refused although it would stay
  // inside the folder, because no ".." is accepted at all.
  if (APath.empty()) return false;
  for (;;) {
    const std::size_t P = APath.find('/');
    if (!IsSafeSegment(APath.substr(0, P))) return false;
    if (P == std::string_view::npos) return true;
    APath.remove_prefix(P + 1);
  }
}

// Gives a descriptor the caller must close, or -1 with errno set.
int QvOpenBeneath(const std::string& ARoot, std::string_view ARelPath, int AFlags) {
  return OpenBeneathReal(ARoot, ARelPath, AFlags, nullptr);
}

// ---------------------------------------------------------------------------
// TQvAppServerResource
// ---------------------------------------------------------------------------
TQvAppServerResource::TQvAppServerResource(std::string_view AResName) : FName(AResName) {
  // The archive is copied into FData, which must live unchanged as long as FZip is open, since
  // libzip reads straight from it. An empty FFileName marks this kind of archive for Open and
  // Reopen.
  std::unique_ptr<TStream> S(QvGetResource(AResName));
  FData.resize(static_cast<std::size_t>(S->GetSize()));
  if (!FData.empty()) S->ReadBuffer(FData.data(), static_cast<Int64>(FData.size()));
  Open();
}

TQvAppServerResource::TQvAppServerResource(std::string_view AResName, std::string_view AFileName)
    : FName(AResName), FFileName(AFileName) {
  Open();
}

TQvAppServerResource::~TQvAppServerResource() { Close(); }

// zip_discard closes the archive without writing anything. Index and kept entries go with it,
// because they are keyed by entry numbers that hold only for this one opening.
void TQvAppServerResource::Close() noexcept {
  if (FZip) zip_discard(FZip);
  FZip = nullptr;
  FIndex.clear();
  FEntries.clear();
  FEntryBytes = 0;
}

void TQvAppServerResource::Open() {
  int Err = 0;
  if (FFileName.empty()) {
    zip_error_t E;
    zip_error_init(&E);
    // The zero tells libzip not to free the buffer, which stays owned by FData.
    zip_source_t* Src = zip_source_buffer_create(FData.data(), FData.size(), 0, &E);
    FZip = Src ? zip_open_from_source(Src, ZIP_RDONLY, &E) : nullptr;
    // A successful open takes over the source; after a failed one it still has to be freed here.
    if (!FZip && Src) zip_source_free(Src);
    zip_error_fini(&E);
  } else {
    struct stat St {};
    // The stamp is taken before opening. If the file is replaced between the two calls, the stored
    // stamp is the older one, and the next Reopen notices the difference.
    if (::stat(FFileName.c_str(), &St) == 0) {
      FMTime = St.st_mtim;
      FSize = St.st_size;
      FInode = St.st_ino;
    }
    FZip = zip_open(FFileName.c_str(), ZIP_RDONLY, &Err);
  }
  if (!FZip) throw Exception("The resource archive " + (FFileName.empty() ? FName : FFileName) + " cannot be opened!");
  const zip_int64_t N = zip_get_num_entries(FZip, 0);
  // Entry numbers are stored as int, hence the upper limit.
  for (zip_int64_t I = 0; I < N && I < INT_MAX; ++I) {
    const char* Name = zip_get_name(FZip, static_cast<zip_uint64_t>(I), ZIP_FL_ENC_GUESS);
    if (!Name) continue;
    const std::string_view V(Name);
    if (V.ends_with('/') || !QvIsSafeRelativePath(V)) continue;  // folders and names that leave a folder
    // With duplicate names in one archive, the first entry wins.
    FIndex.emplace(V, static_cast<int>(I));
  }
}

void TQvAppServerResource::Reopen() {
  // An archive held in memory cannot change.
  if (FFileName.empty()) return;
  struct stat St {};
  if (::stat(FFileName.c_str(), &St) != 0) return;  // gone: keep what is open
  if (St.st_mtim.tv_sec == FMTime.tv_sec && St.st_mtim.tv_nsec == FMTime.tv_nsec && St.st_size == FSize &&
      St.st_ino == FInode)
    return;
  Close();
  Open();
}

// The disk file is compared before the lookup and not again while FChecked is set, so numbers
// found by several calls belong to the same opening. Answers -1 for an unknown name.
int TQvAppServerResource::IndexOf(std::string_view AEntryName) {
  if (!FChecked) {
    Reopen();
    FChecked = true;
  }
  const auto It = FIndex.find(std::string(AEntryName));
  return It == FIndex.end() ? -1 : It->second;
}

// Changes the kept entries without locking, so callers hold the archive's lock, as TArchiveLock
// does. The result stays valid after the lock is released.
std::shared_ptr<const std::string> TQvAppServerResource::ReadShared(int AIndex) {
  if (const auto It = FEntries.find(AIndex); It != FEntries.end()) return It->second;
  auto Bytes = std::make_shared<const std::string>(ReadText(AIndex));
  // An entry above 1 MiB is still returned, but it is unpacked again at each request.
  if (Bytes->size() <= cMaxKeptEntrySize) {
    // Clearing everything frees only the cache's shares; streams still sending these bytes keep
    // theirs.
    if (FEntryBytes + Bytes->size() > cMaxKeptEntryBytes) {
      FEntries.clear();
      FEntryBytes = 0;
    }
    FEntries.emplace(AIndex, Bytes);
    FEntryBytes += Bytes->size();
  }
  return Bytes;
}

std::string TQvAppServerResource::ReadText(int AIndex) {
  if (const auto It = FEntries.find(AIndex); It != FEntries.end()) return *It->second;
  if (!FZip || AIndex < 0) throw Exception("The archive entry does not exist!");
  zip_stat_t St;
  zip_stat_init(&St);
  // The buffer is allocated from the stated size, so an entry without a known size is treated as
  // unreadable.
  if (zip_stat_index(FZip, static_cast<zip_uint64_t>(AIndex), 0, &St) != 0 || !(St.valid & ZIP_STAT_SIZE))
    throw Exception("The archive entry cannot be read!");
  zip_file_t* F = zip_fopen_index(FZip, static_cast<zip_uint64_t>(AIndex), 0);
  if (!F) throw Exception("The archive entry cannot be read!");
  std::string Bytes(static_cast<std::size_t>(St.size), '\0');
  const zip_int64_t N = Bytes.empty() ? 0 : zip_fread(F, Bytes.data(), Bytes.size());
  // Closed before the result is judged, so the exception below does not leak the entry handle.
  zip_fclose(F);
  // A short read counts as a failure; a partly unpacked entry is never returned or kept.
  if (N < 0 || static_cast<zip_uint64_t>(N) != St.size) throw Exception("The archive entry cannot be read!");
  return Bytes;
}

TStream* TQvAppServerResource::Read(int AIndex) { return new TSharedBytesStream(ReadShared(AIndex)); }

// ---------------------------------------------------------------------------
// The server's archives
// ---------------------------------------------------------------------------
namespace detail {
// Lock guards Resources and HostArchives, while Files brings its own lock. Archive names are
// compared without regard to ASCII letter case.
struct TQvAppServerFileState {
  std::mutex Lock;
  std::unordered_map<std::string, std::shared_ptr<TQvAppServerResource>, TAsciiCaseHash, TAsciiCaseEqual> Resources;
  std::vector<std::pair<std::string, std::string>> HostArchives;  // name, file
  TKeptFiles Files;  // of the web root
};
std::shared_ptr<TQvAppServerFileState> NewFileState() { return std::make_shared<TQvAppServerFileState>(); }
}  // namespace detail

namespace {
// Hands out a share, so the archive found stays usable after the lock is released, even if it is
// removed from the map.
std::shared_ptr<TQvAppServerResource> FindResource(detail::TQvAppServerFileState& AState, std::string_view AName) {
  std::lock_guard G(AState.Lock);
  const auto It = AState.Resources.find(std::string(AName));
  return It == AState.Resources.end() ? nullptr : It->second;
}

// Holds an archive's lock for a scope, early returns and exceptions included. It keeps a bare
// pointer, so the archive must be held elsewhere until the scope ends.
struct TArchiveLock {
  TQvAppServerResource* R;
  explicit TArchiveLock(TQvAppServerResource* A) : R(A) { R->Lock(); }
  ~TArchiveLock() { R->Unlock(); }
  TArchiveLock(const TArchiveLock&) = delete;
  TArchiveLock& operator=(const TArchiveLock&) = delete;
};

/// The archive of the module folder AModule: the one registered under that name, else
/// the archive file beside the host that the module's string resource of that name
/// names (opened and registered now); nullptr when there is none.
std::shared_ptr<TQvAppServerResource> ModuleArchive(detail::TQvAppServerFileState& AState,
                                                    const std::string& AAppRootDir, const std::string& AModule) {
  if (AModule.empty()) return nullptr;
  if (std::shared_ptr<TQvAppServerResource> A = FindResource(AState, AModule)) return A;
  NativeUInt Handle = 0;
  if (TQvAppServerModules* Modules = RegisteredModules())
    if (TQvAppServerCustomModule* M = Modules->FindModule(AModule)) Handle = M->GetModuleHandle();
  const std::string Name = GetStringResource(Handle, AModule, 0);
  std::error_code Ec;
  // A module without such a string resource yields an empty name, which the path check refuses as
  // well. The name is appended directly, so AAppRootDir must end with a slash.
  if (!QvIsSafeRelativePath(Name) || !std::filesystem::is_regular_file(AAppRootDir + Name, Ec)) return nullptr;
  // Opened before the lock is taken, so other lookups do not wait for the disk. If another thread
  // registered the same module meanwhile, emplace keeps that archive and this one is dropped.
  auto A = std::make_shared<TQvAppServerResource>(AModule, AAppRootDir + Name);
  std::lock_guard G(AState.Lock);
  return AState.Resources.emplace(AModule, std::move(A)).first->second;
}
}  // namespace

std::string GetStringResource(NativeUInt AInstance, std::string_view AName, Word ACodePage) {
  (void)AInstance;  // one table for the host and its packages
  if (AName.empty() || !QvHasResource(AName)) return {};
  std::unique_ptr<TStream> S(QvGetResource(AName));
  // A negative size is taken as zero, which gives an empty string instead of a huge allocation.
  std::string Bytes(static_cast<std::size_t>(std::max<Int64>(S->GetSize(), 0)), '\0');
  if (!Bytes.empty()) S->ReadBuffer(Bytes.data(), static_cast<Int64>(Bytes.size()));
  return TQvStringStream(Bytes, ACodePage).GetString();
}

void TQvAppServer::AddResourceArchive(std::string_view AName, std::string_view AFileName) {
  // Opening comes first, so a failure leaves both the map and the list as they were.
  auto R = std::make_shared<TQvAppServerResource>(AName, AFileName);  // raises when it cannot be opened
  std::lock_guard G(FFileState->Lock);
  // Remembered separately because ClearResources empties the map; LoadResources opens these
  // archives again from this list.
  FFileState->HostArchives.emplace_back(AName, AFileName);
  // Assignment replaces an archive already registered under the name, whereas LoadResources leaves
  // an existing one in place.
  FFileState->Resources[std::string(AName)] = std::move(R);
}

void TQvAppServer::LoadResources() {
  // The first archive registered under a name stays, so the order of the calls below sets the
  // priority: archives added by the host, then the server's own resource, then the files of the
  // resource folder. One that cannot be opened is logged and the rest still load.
  auto Add = [this](const std::string& AKey, auto AMake) {
    if (FindResource(*FFileState, AKey)) return;
    try {
      std::shared_ptr<TQvAppServerResource> R = AMake();
      std::lock_guard G(FFileState->Lock);
      FFileState->Resources.emplace(AKey, std::move(R));
    } catch (const Exception&) {
      if (Log()) Log()->Error("Failed to load resource: " + AKey);
    }
  };
  std::vector<std::pair<std::string, std::string>> Host;
  {
    // The list is copied because Add takes the same lock itself, and that mutex cannot be locked
    // twice by one thread.
    std::lock_guard G(FFileState->Lock);
    Host = FFileState->HostArchives;
  }
  for (const auto& [Name, File] : Host)
    Add(Name, [&] { return std::make_shared<TQvAppServerResource>(Name, File); });
  if (QvHasResource(GetName())) Add(GetName(), [this] { return std::make_shared<TQvAppServerResource>(GetName()); });
  const std::string Dir = GetResourceDir();
  if (Dir.empty()) return;
  std::error_code Ec;
  for (const auto& E : std::filesystem::directory_iterator(Dir, Ec)) {
    const std::string FileName = E.path().filename().string();
    if (FileName.starts_with(".") || E.path().extension() != ".rsc") continue;
    char First = 0;
    std::ifstream In(E.path(), std::ios::binary);
    // Zip archives begin with the letter P. Files that start otherwise, or are empty, are passed
    // over without a log entry.
    if (!In.get(First) || First != 'P') continue;
    // "shop.rsc" is registered as "shop", the name under which ModuleArchive looks for the
    // module's archive.
    const std::string Key = E.path().stem().string();
    Add(Key, [&] { return std::make_shared<TQvAppServerResource>(Key, E.path().string()); });
  }
}

void TQvAppServer::ClearResources() {
  // Requests in progress keep their archives through their own shares. HostArchives is left alone,
  // so a following LoadResources can restore them.
  std::lock_guard G(FFileState->Lock);
  FFileState->Resources.clear();
}

// ---------------------------------------------------------------------------
// Web root and cache folder
// ---------------------------------------------------------------------------
void TQvAppServer::SetWebServerRootDir(std::string_view AValue) {
  // Accepts either a plain root or the folder served from it earlier: "/srv/www/.V1.2/" is cut
  // back to "/srv/www/", so repeated calls do not nest cache folders.
  std::string Root(AValue);
  // a cache folder given back stands for its root
  if (const std::size_t P = Root.find("/.V"); P != std::string::npos) Root.resize(P + 1);
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  std::error_code Ec;
  // An existing folder is stored with its links resolved; one that does not exist is kept as
  // given.
  if (!Root.empty() && std::filesystem::is_directory(Root, Ec)) Root = std::filesystem::canonical(Root, Ec).string();
  // IsUnder and all joins of root and relative path rely on this closing slash.
  if (!Root.empty() && Root.back() != '/') Root += '/';
  bool Cache;
  {
    std::lock_guard G(FSettingsLock);
    Cache = FCacheGeneratedFiles;
  }
  std::string Served = Root;
  if (Cache && !Root.empty()) {
    // Each version gets its own folder, so files generated by another version are not served.
    const std::string Own = ".V" + FVersion;
    // only folders this server made (they carry the marker) are cleaned up
    for (const auto& E : std::filesystem::directory_iterator(Root, Ec)) {
      const std::string Name = E.path().filename().string();
      // The current version's folder is kept, and links are skipped so that the removal works on
      // real folders only.
      if (!Name.starts_with(".V") || Name == Own || !E.is_directory(Ec) || E.is_symlink(Ec)) continue;
      if (std::filesystem::is_regular_file(E.path() / cCacheMarker, Ec)) std::filesystem::remove_all(E.path(), Ec);
    }
    // Also creates the root itself if it does not exist yet.
    std::filesystem::create_directories(Root + Own, Ec);
    if (!std::filesystem::exists(Root + Own + "/" + std::string(cCacheMarker), Ec))
      (void)WriteBeneath(Root, Own + "/" + std::string(cCacheMarker), "");
    // With caching on, the version folder becomes the served root, and files lying directly in the
    // given root are no longer found on disk.
    Served = Root + Own + "/";
  }
  {
    std::lock_guard G(FSettingsLock);
    FWebServerRootDir = Served;
  }
  SetWebRoot(Served);
  // Kept files are keyed by their full path, so those of a former root would only take up room.
  FFileState->Files.Clear();
}

void TQvAppServer::SetCacheGeneratedFiles(bool AValue) {
  std::string Root;
  {
    std::lock_guard G(FSettingsLock);
    FCacheGeneratedFiles = AValue;
    // Reads back the served folder, which may be a version folder. SetWebServerRootDir cuts it to
    // the plain root and then adds the version folder or not, by the new flag. The call comes
    // after the block because it takes the settings lock itself.
    Root = FWebServerRootDir;
  }
  SetWebServerRootDir(Root);
}

// ---------------------------------------------------------------------------
// MIME types
// ---------------------------------------------------------------------------
std::string TQvAppServer::GetFileMimeType(std::string_view AFileName) {
  // The folder is cut off first, so that "v1.2/readme" counts as having no extension instead of
  // taking one from the folder name.
  const std::string Base = BaseName(AFileName);
  const std::size_t Dot = Base.rfind('.');
  // The key includes the dot and starts at the last one: "a.tar.gz" gives ".gz".
  std::string Key = Dot == std::string::npos ? std::string() : Base.substr(Dot);
  for (char& C : Key) C = AsciiLower(C);
  TQvLockedValue Locked(MimeTypes());
  std::map<std::string, std::string>& Map = **Locked;
  // The server's own table goes before the system's list.
  if (const auto It = Map.find(Key); It != Map.end()) return It->second;
  const auto& Sys = SystemMimeTypes();
  const auto It = Key.empty() ? Sys.end() : Sys.find(Key);
  std::string Type = It == Sys.end() ? "application/octet-stream" : It->second;
  // The outcome is stored, the fallback type included, so the next lookup of this extension ends
  // in the server's table.
  if (!Key.empty()) Map.emplace(Key, Type);
  return Type;
}

// ---------------------------------------------------------------------------
// The HTML handler
// ---------------------------------------------------------------------------
void TQvAppServer::HTTPServerHTMLResponse(const IRef<IQvAppServerSession>& ASession, PQvHTTPServerRequest ARequest,
                                          TQvAppServerQueryParams* AQueryParams, TQvHTTPServerResponse* AResponse) {
  (void)ASession, (void)AQueryParams;
  AResponse->AddUnknownHeader("X-Content-Type-Options", "nosniff");
  std::string Root;
  bool Cache;
  {
    std::lock_guard G(FSettingsLock);
    Root = FWebServerRootDir;
    Cache = FCacheGeneratedFiles;
  }
  // A thread may serve one request after another. Without this reset, CreateFileStream could take
  // includes from the archive of an earlier answer.
  detail::SetCurrentResource(nullptr);
  detail::SetCurrentResourcePath("");
  tlHeldResource.reset();

  // The path as the HTTP layer decoded it, after the protocol segment; never decoded again.
  const std::string& Path = ARequest->UrlData.FilePath;
  // The minimum guards substr, which throws when the start lies past the end. With a service root
  // of "/", the path "/html/shop/cart.htm" leaves "html/shop/cart.htm", and Rel becomes
  // "shop/cart.htm".
  std::string_view Rest = std::string_view(Path).substr(std::min(FServiceRootPath.size(), Path.size()));
  const std::size_t Slash = Rest.find('/');
  const std::string Rel(Slash == std::string_view::npos ? std::string_view() : Rest.substr(Slash + 1));
  std::vector<std::string> Dirs = Split(Rel);
  std::string FN = Dirs.back();
  Dirs.pop_back();
  // An empty file name is allowed here, since it stands for a folder: "shop/" gives the folder
  // "shop" and no name. An empty folder segment is refused by the loop below.
  bool Safe = FN.empty() || (IsSafeSegment(FN) && FN != cCacheMarker);
  for (const std::string& D : Dirs) Safe = Safe && IsSafeSegment(D);

  AResponse->SetStatusCode(200);
  AResponse->SetContentType("text/html");
  // FN is cleared when it turns out to be a module name, but the redirect and the 404 text need
  // the name as requested.
  const std::string Requested = FN;
  bool Found = false;
  // a range is cut by the HTTP server from the file on disk
  const bool Ranged = ARequest->GetKnownHeaderValue && !ARequest->GetKnownHeaderValue(HttpHeaderRange).empty();
  auto ServeDisk = [&](const std::string& ARel) {
    const std::shared_ptr<const TKeptFile> F = FFileState->Files.Get(Root, ARel);
    if (!F) return false;
    AResponse->SetStatusCode(200);
    AResponse->SetContentType(GetFileMimeType(ARel));
    // the file name also names the answer for the access check and server-side includes
    AResponse->SetResponseFileName(F->RealPath);
    // Kept bytes are sent as a stream only for a request without a range. The other cases leave
    // the body to the file named above.
    if (F->Bytes && !Ranged && !QvIsAccessFileName(ARel)) {
      AResponse->SetResponseType(rtStream);
      AResponse->SetResponseStream(new TSharedBytesStream(F->Bytes));
      AResponse->SetReleaseContent(true);
      AResponse->AddUnknownHeader("Accept-Ranges", "bytes");
    } else {
      AResponse->SetPartialContent(true);
    }
    return true;
  };

  if (Safe) {
    // A file on disk wins over an archive entry of the same path.
    if (!FN.empty()) Found = ServeDisk(Rel);
    // module, sub-path and file name
    std::string MOD, SUB;
    if (Dirs.empty()) {
      // A single name without a dot is read as a module folder, so "shop" leads to the default
      // documents of "shop". A disk file of exactly that name was already tried above.
      if (FN.find('.') == std::string::npos) {
        MOD = FN;
        FN.clear();
      }
    } else {
      MOD = Dirs.front();
      // For "shop/img/big/a.png" the module is "shop", SUB is "img/big/" and FN is "a.png"; Folder
      // then becomes "shop/img/big/".
      for (std::size_t I = 1; I < Dirs.size(); ++I) SUB += Dirs[I] + "/";
    }
    const std::string Folder = MOD.empty() ? SUB : MOD + "/" + SUB;  // the folder the request names
    if (!Found && FN.empty())
      for (const char* D : cDefaultDocuments)
        if ((Found = ServeDisk(Folder + D))) break;

    std::shared_ptr<TQvAppServerResource> Archive;
    std::string Entry;
    std::shared_ptr<const std::string> Bytes, Access;
    // Takes the first name that exists, so the order of ANames is the priority. The lock spans
    // lookup and reading, because entry numbers are valid only while the archive is not reopened.
    // Bytes and Access are shares and stay usable afterwards.
    auto Look = [&](const std::shared_ptr<TQvAppServerResource>& A, const std::vector<std::string>& ANames) {
      TArchiveLock Locked(A.get());
      for (const std::string& N : ANames) {
        if (QvIsAccessFileName(N)) continue;  // the rules are never served
        const int I = A->IndexOf(N);
        if (I < 0) continue;
        Archive = A;
        Entry = N;
        Bytes = A->ReadShared(I);
        // The rules come from the entry's own folder only: "img/a.png" looks for "img/.access".
        if (const int X = A->IndexOf(FolderOf(N) + ".access"); X >= 0) Access = A->ReadShared(X);
        return true;
      }
      return false;
    };
    if (!Found && !MOD.empty()) {
      if (std::shared_ptr<TQvAppServerResource> A = ModuleArchive(*FFileState, GetAppRootDir(), MOD)) {
        std::vector<std::string> Names;
        // Entries in a module's archive are named without the module folder.
        if (!FN.empty()) Names.push_back(SUB + FN);
        else
          for (const char* D : cDefaultDocuments) Names.push_back(SUB + D);
        Found = Look(A, Names);
      }
    }
    if (!Found) {
      if (std::shared_ptr<TQvAppServerResource> A = FindResource(*FFileState, GetName())) {
        const std::string P = MOD.empty() ? std::string() : MOD + "/";
        std::vector<std::string> Names;
        if (!FN.empty()) {
          // The server's own archive is searched with the module folder first and then without it.
          // "shop/img/app" tries "shop/img/app", "shop/img/app.js", "img/app" and "img/app.js".
          Names = {P + SUB + FN, P + SUB + FN + ".js"};
          if (!MOD.empty()) Names.insert(Names.end(), {SUB + FN, SUB + FN + ".js"});
        } else {
          for (const char* D : cDefaultDocuments) {
            Names.push_back(P + SUB + D);
            if (!MOD.empty()) Names.push_back(SUB + D);
          }
        }
        Found = Look(A, Names);
      }
    }
    if (Archive) {
      // the entry answers under the folder the request named
      detail::SetCurrentResource(Archive.get());
      detail::SetCurrentResourcePath(FolderOf(Entry));
      tlHeldResource = Archive;
      // Uses the name of the entry, which can differ from the request: "shop/" answered by
      // "index.html" gives "shop/index.html", so type and rules follow the real file.
      const std::string Target = Folder + BaseName(Entry);
      bool Cached = false;
      // the folder's rules go to disk once, where the access check finds them
      const bool NewAccess = Access && !Root.empty() && ::access((Root + Folder + ".access").c_str(), F_OK) != 0;
      if (!Root.empty() && (Cache || NewAccess)) {
        TMultiReadExclusiveWriteSynchronizer& L = FileSystemLock();
        L.BeginWrite();
        // Releases the write lock on an exception too.
        struct TEnd {
          TMultiReadExclusiveWriteSynchronizer& L;
          ~TEnd() { L.EndWrite(); }
        } End{L};
        // Tested again under the lock, because another request may have written the rules since
        // the first test. Rules already on disk are not overwritten here.
        if (NewAccess && ::access((Root + Folder + ".access").c_str(), F_OK) != 0)
          (void)WriteBeneath(Root, Folder + ".access", *Access);
        // After this, a request for Target is answered by ServeDisk without opening the archive.
        // If writing fails, Cached stays false and the bytes are sent from memory.
        Cached = Cache && WriteBeneath(Root, Target, *Bytes);
      }
      AResponse->SetStatusCode(200);
      AResponse->SetContentType(GetFileMimeType(Entry));
      if (Cached) {
        AResponse->SetResponseFileName(Root + Target);
        AResponse->SetPartialContent(true);
        AResponse->AddUnknownHeader("Vemta-Cached", "True");
      } else {
        // the file name names the answer for the access check and server-side includes
        if (!Root.empty()) AResponse->SetResponseFileName(Root + Target);
        AResponse->SetResponseType(rtStream);
        AResponse->SetResponseStream(new TSharedBytesStream(Bytes));
        AResponse->SetReleaseContent(true);
      }
    }
  }

  if (!Found) {
    if (Safe && AsciiSameText(Requested, "default.html")) {
      // the same folder's index.html, the query kept
      const std::string& Doc = ARequest->UrlData.FilePath;
      // The stored path is already decoded, so it must be encoded again for the header.
      // "/html/shop/default.html" leads to "/html/shop/index.html" on the same origin.
      std::string Location = ARequest->UrlData.Origin + EncodePath(Doc.substr(0, Doc.rfind('/') + 1)) + "index.html";
      if (!ARequest->UrlData.QueryString.empty()) Location += "?" + ARequest->UrlData.QueryString;
      AResponse->SetStatusCode(301);
      AResponse->SetStatusDescription("Moved Permanently");
      AResponse->AddUnknownHeader("Location", Location);
      AResponse->SetResponseText("");
      return;
    }
    AResponse->SetStatusCode(404);
    AResponse->SetStatusDescription("Not Found");
    AResponse->SetContentType("text/html");
    // The name comes from the request, so it is escaped before it goes into the page.
    AResponse->SetResponseText("<html><body>The requested file " + QvStrToXML(Requested, false, false) +
                               " does not exist!</body></html>");
    // The handler can supply an answer of its own by setting status 200. That answer then passes
    // the permission check below like a file that was found.
    if (Safe && OnResponse()) OnResponse()(this, ARequest, AResponse);
    if (AResponse->StatusCode() != 200) {
      if (AResponse->ResponseType() == rtFile) AResponse->SetResponseType(rtText);
      if (Log()) Log()->Info("File %s not found", Requested);
      return;
    }
  }
  try {
    // Runs after the response file name is set, since the check goes by that name.
    DoCheckPermission(reqHTML, permOK, ARequest, AResponse);
  } catch (...) {
    AResponse->SetResponseType(rtText);  // the refusal's error document replaces the body
    throw;
  }
}

// Looks for the file under the web root first and then in the current archive. Gives a new stream,
// or raises when neither has it or the name leads outside the root.
TStream* TQvAppServer::CreateFileStream(const std::string& APath, const std::string& AFileName) {
  std::string Root;
  bool Cache;
  {
    std::lock_guard G(FSettingsLock);
    Root = FWebServerRootDir;
    Cache = FCacheGeneratedFiles;
  }
  // names relative to an including file may hold ".."; what they name must stay beneath the root
  const std::string Full = std::filesystem::path(APath + AFileName).lexically_normal().string();
  // only files beneath the web root, by checked names
  if (IsUnder(Full, Root)) {
    const std::string Rel = Full.substr(Root.size());
    if (const std::shared_ptr<const TKeptFile> F = FFileState->Files.Get(Root, Rel)) {
      if (F->Bytes) return new TSharedBytesStream(F->Bytes);
      // The kept entry holds no bytes when the file is large or its stamp was Fresh. It is then
      // read whole into memory that belongs to this stream alone.
      TFd Fd(QvOpenBeneath(Root, Rel, O_RDONLY));
      struct stat St {};
      auto Bytes = std::make_shared<std::string>();
      if (Fd.Fd >= 0 && ::fstat(Fd.Fd, &St) == 0 && S_ISREG(St.st_mode) && ReadWhole(Fd.Fd, *Bytes, St.st_size))
        return new TSharedBytesStream(std::move(Bytes));
    }
    // an include beside a page of the web root: the archive of the module whose folder
    // holds the page
    if (!detail::CurrentResource()) {
      const PQvHTTPServerRequest R = HTTPRequest();
      const std::string_view Dir = R ? std::string_view(R->UrlData.SubPath) : std::string_view();
      // The last folder of the request path is taken as the module, but only below another
      // segment: "/html/shop" gives "shop", while "/html" has its only slash at position 0 and
      // gives none.
      const std::size_t Slash = Dir.rfind('/');
      if (Slash != std::string_view::npos && Slash > 0) {
        const std::string Module(Dir.substr(Slash + 1));
        TQvAppServerModules* Modules = RegisteredModules();
        if (Modules && Modules->FindModule(Module))
          if (std::shared_ptr<TQvAppServerResource> A = ModuleArchive(*FFileState, GetAppRootDir(), Module)) {
            // Stays set for the thread, so further includes of this request go straight to the
            // archive.
            detail::SetCurrentResource(A.get());
            detail::SetCurrentResourcePath("");
            tlHeldResource = std::move(A);
          }
      }
    }
    // an entry beside the one the request is answered with; the answer's own file (no
    // path given) is that entry
    const bool Own = APath.empty();
    TQvAppServerResource* R = detail::CurrentResource();
    if (R && (Own || QvIsSafeRelativePath(AFileName))) {
      std::shared_ptr<const std::string> Bytes;
      {
        TArchiveLock Locked(R);
        // Included names are looked up beside the entry being answered: with the path "img/",
        // "head.inc" becomes "img/head.inc". For the answer's own file only the base name counts,
        // because its disk folder may carry a module prefix that the archive lacks.
        const int I = R->IndexOf(detail::CurrentResourcePath() + (Own ? BaseName(Rel) : AFileName));
        if (I >= 0) Bytes = R->ReadShared(I);
      }
      if (Bytes) {
        if (Cache) {
          // Written under the same lock as in the HTML handler. Later calls then find the file
          // under the web root.
          FileSystemLock().BeginWrite();
          (void)WriteBeneath(Root, Rel, *Bytes);
          FileSystemLock().EndWrite();
        }
        return new TSharedBytesStream(std::move(Bytes));
      }
    }
  }
  throw EFileNotFoundException("The specified file " + APath + AFileName + " does not exist!");
}

}  // namespace qv
