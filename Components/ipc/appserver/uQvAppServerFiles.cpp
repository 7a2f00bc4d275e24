// Static files: the web root, resource archives, the cache folder and MIME types.
#include "Components/ipc/appserver/uQvAppServerFiles.h"

#include "Components/common/uQvResources.h"
#include "Components/common/uQvThreads.h"
#include "Components/ipc/appserver/uQvAppServer.h"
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

namespace qv {

namespace {

constexpr const char* cDefaultDocuments[] = {"index.htm", "index.html", "index.shtml"};
constexpr std::string_view cCacheMarker = ".vemta-cache";

bool IsSafeSegment(std::string_view S) noexcept {
  if (S.empty() || S == "." || S == "..") return false;
  for (const char C : S) {
    const auto U = static_cast<unsigned char>(C);
    if (U < 0x20 || U == 0x7F || C == '\\' || C == ':') return false;
  }
  return true;
}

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

std::string FolderOf(std::string_view APath) {
  const std::size_t P = APath.rfind('/');
  return std::string(P == std::string_view::npos ? std::string_view() : APath.substr(0, P + 1));
}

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
  TFd Dir(::open(ARoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Fd < 0) return false;
  std::vector<std::string> Segs = Split(ARelPath);
  const std::string Name = Segs.back();
  Segs.pop_back();
  for (const std::string& S : Segs) {
    if (::mkdirat(Dir.Fd, S.c_str(), 0755) != 0 && errno != EEXIST) return false;
    const int Next = ::openat(Dir.Fd, S.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (Next < 0) return false;
    ::close(Dir.Fd);
    Dir.Fd = Next;
  }
  // a new name, renamed over the old file: readers see the old bytes or the new ones
  const std::string Temp = Name + ".tmp" + std::to_string(::gettid());
  TFd Out(::openat(Dir.Fd, Temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (Out.Fd < 0) return false;
  std::size_t Done = 0;
  while (Done < ABytes.size()) {
    const ssize_t N = ::write(Out.Fd, ABytes.data() + Done, ABytes.size() - Done);
    if (N < 0 && errno == EINTR) continue;
    if (N <= 0) {
      ::unlinkat(Dir.Fd, Temp.c_str(), 0);
      return false;
    }
    Done += static_cast<std::size_t>(N);
  }
  if (::renameat(Dir.Fd, Temp.c_str(), Dir.Fd, Name.c_str()) != 0) {
    ::unlinkat(Dir.Fd, Temp.c_str(), 0);
    return false;
  }
  return true;
}

/// The regular file ARelPath beneath ARoot as its real path, or empty.
std::string RealFileBeneath(const std::string& ARoot, std::string_view ARelPath) {
  TFd F(QvOpenBeneath(ARoot, ARelPath, O_RDONLY | O_CLOEXEC));
  if (F.Fd < 0) return {};
  struct stat St {};
  if (::fstat(F.Fd, &St) != 0 || !S_ISREG(St.st_mode)) return {};
  char Buf[PATH_MAX];
  const std::string Link = "/proc/self/fd/" + std::to_string(F.Fd);
  const ssize_t N = ::readlink(Link.c_str(), Buf, sizeof Buf);
  if (N <= 0 || N >= static_cast<ssize_t>(sizeof Buf)) return {};
  return std::string(Buf, static_cast<std::size_t>(N));
}

bool IsUnder(std::string_view APath, const std::string& ARoot) {
  return !ARoot.empty() && APath.size() > ARoot.size() && APath.compare(0, ARoot.size(), ARoot) == 0;
}

/// The system's MIME list (/etc/mime.types), read once.
const std::map<std::string, std::string>& SystemMimeTypes() {
  static const std::map<std::string, std::string> Types = [] {
    std::map<std::string, std::string> M;
    std::ifstream In("/etc/mime.types");
    std::string Line;
    while (std::getline(In, Line)) {
      if (Line.empty() || Line[0] == '#') continue;
      std::size_t P = Line.find_first_of(" \t");
      if (P == std::string::npos) continue;
      const std::string Type = Line.substr(0, P);
      while (P < Line.size()) {
        const std::size_t B = Line.find_first_not_of(" \t", P);
        if (B == std::string::npos) break;
        P = Line.find_first_of(" \t", B);
        std::string Ext = "." + Line.substr(B, P == std::string::npos ? std::string::npos : P - B);
        for (char& C : Ext) C = AsciiLower(C);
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
    const auto U = static_cast<unsigned char>(C);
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

/// A new stream holding ABytes at position 0 (the caller owns it).
TStream* MemoryStreamOf(std::string_view ABytes) {
  auto* S = new TMemoryStream();
  if (!ABytes.empty()) S->WriteBuffer(ABytes.data(), static_cast<Int64>(ABytes.size()));
  S->SetPosition(0);
  return S;
}

thread_local std::shared_ptr<TQvAppServerResource> tlHeldResource;  // keeps the current resource alive

}  // namespace

// ---------------------------------------------------------------------------
// Paths
// ---------------------------------------------------------------------------
bool QvIsSafeRelativePath(std::string_view APath) noexcept {
  if (APath.empty()) return false;
  for (;;) {
    const std::size_t P = APath.find('/');
    if (!IsSafeSegment(APath.substr(0, P))) return false;
    if (P == std::string_view::npos) return true;
    APath.remove_prefix(P + 1);
  }
}

int QvOpenBeneath(const std::string& ARoot, std::string_view ARelPath, int AFlags) {
  if (!QvIsSafeRelativePath(ARelPath)) {
    errno = EINVAL;
    return -1;
  }
  TFd Dir(::open(ARoot.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (Dir.Fd < 0) return -1;
  const std::string Rel(ARelPath);
  open_how How{};
  How.flags = static_cast<unsigned long long>(AFlags) | O_CLOEXEC;
  How.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const long Fd = ::syscall(SYS_openat2, Dir.Fd, Rel.c_str(), &How, sizeof How);
  if (Fd >= 0 || errno != ENOSYS) return static_cast<int>(Fd);
  // kernels before 5.6: open, then check the real path against the root's
  char RootReal[PATH_MAX], FileReal[PATH_MAX];
  if (!::realpath(ARoot.c_str(), RootReal) || !::realpath((ARoot + "/" + Rel).c_str(), FileReal)) return -1;
  const std::string R = std::string(RootReal) + "/";
  if (std::string_view(FileReal).compare(0, R.size(), R) != 0) {
    errno = EXDEV;
    return -1;
  }
  return ::open(FileReal, AFlags | O_CLOEXEC);
}

// ---------------------------------------------------------------------------
// TQvAppServerResource
// ---------------------------------------------------------------------------
TQvAppServerResource::TQvAppServerResource(std::string_view AResName) : FName(AResName) {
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

void TQvAppServerResource::Close() noexcept {
  if (FZip) zip_discard(FZip);
  FZip = nullptr;
  FIndex.clear();
}

void TQvAppServerResource::Open() {
  int Err = 0;
  if (FFileName.empty()) {
    zip_error_t E;
    zip_error_init(&E);
    zip_source_t* Src = zip_source_buffer_create(FData.data(), FData.size(), 0, &E);
    FZip = Src ? zip_open_from_source(Src, ZIP_RDONLY, &E) : nullptr;
    if (!FZip && Src) zip_source_free(Src);
    zip_error_fini(&E);
  } else {
    struct stat St {};
    if (::stat(FFileName.c_str(), &St) == 0) {
      FMTime = St.st_mtim;
      FSize = St.st_size;
      FInode = St.st_ino;
    }
    FZip = zip_open(FFileName.c_str(), ZIP_RDONLY, &Err);
  }
  if (!FZip) throw Exception("The resource archive " + (FFileName.empty() ? FName : FFileName) + " cannot be opened!");
  const zip_int64_t N = zip_get_num_entries(FZip, 0);
  for (zip_int64_t I = 0; I < N && I < INT_MAX; ++I) {
    const char* Name = zip_get_name(FZip, static_cast<zip_uint64_t>(I), ZIP_FL_ENC_GUESS);
    if (!Name) continue;
    const std::string_view V(Name);
    if (V.ends_with('/') || !QvIsSafeRelativePath(V)) continue;  // folders and names that leave a folder
    FIndex.emplace(V, static_cast<int>(I));
  }
}

void TQvAppServerResource::Reopen() {
  if (FFileName.empty()) return;
  struct stat St {};
  if (::stat(FFileName.c_str(), &St) != 0) return;  // gone: keep what is open
  if (St.st_mtim.tv_sec == FMTime.tv_sec && St.st_mtim.tv_nsec == FMTime.tv_nsec && St.st_size == FSize &&
      St.st_ino == FInode)
    return;
  Close();
  Open();
}

int TQvAppServerResource::IndexOf(std::string_view AEntryName) {
  Reopen();
  const auto It = FIndex.find(std::string(AEntryName));
  return It == FIndex.end() ? -1 : It->second;
}

std::string TQvAppServerResource::ReadText(int AIndex) {
  if (!FZip || AIndex < 0) throw Exception("The archive entry does not exist!");
  zip_stat_t St;
  zip_stat_init(&St);
  if (zip_stat_index(FZip, static_cast<zip_uint64_t>(AIndex), 0, &St) != 0 || !(St.valid & ZIP_STAT_SIZE))
    throw Exception("The archive entry cannot be read!");
  zip_file_t* F = zip_fopen_index(FZip, static_cast<zip_uint64_t>(AIndex), 0);
  if (!F) throw Exception("The archive entry cannot be read!");
  std::string Bytes(static_cast<std::size_t>(St.size), '\0');
  const zip_int64_t N = Bytes.empty() ? 0 : zip_fread(F, Bytes.data(), Bytes.size());
  zip_fclose(F);
  if (N < 0 || static_cast<zip_uint64_t>(N) != St.size) throw Exception("The archive entry cannot be read!");
  return Bytes;
}

TStream* TQvAppServerResource::Read(int AIndex) {
  return MemoryStreamOf(ReadText(AIndex));
}

// ---------------------------------------------------------------------------
// The server's archives
// ---------------------------------------------------------------------------
namespace detail {
struct TQvAppServerFileState {
  std::mutex Lock;
  std::unordered_map<std::string, std::shared_ptr<TQvAppServerResource>, TAsciiCaseHash, TAsciiCaseEqual> Resources;
  std::vector<std::pair<std::string, std::string>> HostArchives;  // name, file
};
std::shared_ptr<TQvAppServerFileState> NewFileState() { return std::make_shared<TQvAppServerFileState>(); }
}  // namespace detail

namespace {
std::shared_ptr<TQvAppServerResource> FindResource(detail::TQvAppServerFileState& AState, std::string_view AName) {
  std::lock_guard G(AState.Lock);
  const auto It = AState.Resources.find(std::string(AName));
  return It == AState.Resources.end() ? nullptr : It->second;
}
}  // namespace

void TQvAppServer::AddResourceArchive(std::string_view AName, std::string_view AFileName) {
  auto R = std::make_shared<TQvAppServerResource>(AName, AFileName);  // raises when it cannot be opened
  std::lock_guard G(FFileState->Lock);
  FFileState->HostArchives.emplace_back(AName, AFileName);
  FFileState->Resources[std::string(AName)] = std::move(R);
}

void TQvAppServer::LoadResources() {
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
    if (!In.get(First) || First != 'P') continue;
    const std::string Key = E.path().stem().string();
    Add(Key, [&] { return std::make_shared<TQvAppServerResource>(Key, E.path().string()); });
  }
}

void TQvAppServer::ClearResources() {
  std::lock_guard G(FFileState->Lock);
  FFileState->Resources.clear();
}

// ---------------------------------------------------------------------------
// Web root and cache folder
// ---------------------------------------------------------------------------
void TQvAppServer::SetWebServerRootDir(std::string_view AValue) {
  std::string Root(AValue);
  // a cache folder given back stands for its root
  if (const std::size_t P = Root.find("/.V"); P != std::string::npos) Root.resize(P + 1);
  while (Root.size() > 1 && Root.back() == '/') Root.pop_back();
  std::error_code Ec;
  if (!Root.empty() && std::filesystem::is_directory(Root, Ec)) Root = std::filesystem::canonical(Root, Ec).string();
  if (!Root.empty() && Root.back() != '/') Root += '/';
  bool Cache;
  {
    std::lock_guard G(FSettingsLock);
    Cache = FCacheGeneratedFiles;
  }
  std::string Served = Root;
  if (Cache && !Root.empty()) {
    const std::string Own = ".V" + FVersion;
    // only folders this server made (they carry the marker) are cleaned up
    for (const auto& E : std::filesystem::directory_iterator(Root, Ec)) {
      const std::string Name = E.path().filename().string();
      if (!Name.starts_with(".V") || Name == Own || !E.is_directory(Ec) || E.is_symlink(Ec)) continue;
      if (std::filesystem::is_regular_file(E.path() / cCacheMarker, Ec)) std::filesystem::remove_all(E.path(), Ec);
    }
    std::filesystem::create_directories(Root + Own, Ec);
    if (!std::filesystem::exists(Root + Own + "/" + std::string(cCacheMarker), Ec))
      (void)WriteBeneath(Root, Own + "/" + std::string(cCacheMarker), "");
    Served = Root + Own + "/";
  }
  {
    std::lock_guard G(FSettingsLock);
    FWebServerRootDir = Served;
  }
  SetWebRoot(Served);
}

void TQvAppServer::SetCacheGeneratedFiles(bool AValue) {
  std::string Root;
  {
    std::lock_guard G(FSettingsLock);
    FCacheGeneratedFiles = AValue;
    Root = FWebServerRootDir;
  }
  SetWebServerRootDir(Root);
}

// ---------------------------------------------------------------------------
// MIME types
// ---------------------------------------------------------------------------
std::string TQvAppServer::GetFileMimeType(std::string_view AFileName) {
  const std::string Base = BaseName(AFileName);
  const std::size_t Dot = Base.rfind('.');
  std::string Key = Dot == std::string::npos ? std::string() : Base.substr(Dot);
  for (char& C : Key) C = AsciiLower(C);
  TQvLockedValue Locked(MimeTypes());
  std::map<std::string, std::string>& Map = **Locked;
  if (const auto It = Map.find(Key); It != Map.end()) return It->second;
  const auto& Sys = SystemMimeTypes();
  const auto It = Key.empty() ? Sys.end() : Sys.find(Key);
  std::string Type = It == Sys.end() ? "application/octet-stream" : It->second;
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
  detail::SetCurrentResource(nullptr);
  detail::SetCurrentResourcePath("");
  tlHeldResource.reset();

  // The path as the HTTP layer decoded it, after the protocol segment; never decoded again.
  const std::string& Path = ARequest->UrlData.FilePath;
  std::string_view Rest = std::string_view(Path).substr(std::min(FServiceRootPath.size(), Path.size()));
  const std::size_t Slash = Rest.find('/');
  const std::string Rel(Slash == std::string_view::npos ? std::string_view() : Rest.substr(Slash + 1));
  std::vector<std::string> Dirs = Split(Rel);
  std::string FN = Dirs.back();
  Dirs.pop_back();
  bool Safe = FN.empty() || (IsSafeSegment(FN) && FN != cCacheMarker);
  for (const std::string& D : Dirs) Safe = Safe && IsSafeSegment(D);

  AResponse->SetStatusCode(200);
  AResponse->SetContentType("text/html");
  const std::string Requested = FN;
  bool Found = false;
  auto ServeDisk = [&](const std::string& ARel) {
    if (Root.empty()) return false;
    const std::string Real = RealFileBeneath(Root, ARel);
    if (Real.empty()) return false;
    AResponse->SetStatusCode(200);
    AResponse->SetResponseFileName(Real);
    AResponse->SetPartialContent(true);
    AResponse->SetContentType(GetFileMimeType(ARel));
    return true;
  };

  if (Safe) {
    if (!FN.empty()) Found = ServeDisk(Rel);
    // module, sub-path and file name
    std::string MOD, SUB;
    if (Dirs.empty()) {
      if (FN.find('.') == std::string::npos) {
        MOD = FN;
        FN.clear();
      }
    } else {
      MOD = Dirs.front();
      for (std::size_t I = 1; I < Dirs.size(); ++I) SUB += Dirs[I] + "/";
    }
    const std::string Folder = MOD.empty() ? SUB : MOD + "/" + SUB;  // the folder the request names
    if (!Found && FN.empty())
      for (const char* D : cDefaultDocuments)
        if ((Found = ServeDisk(Folder + D))) break;

    std::shared_ptr<TQvAppServerResource> Archive;
    std::string Entry, Bytes, Access;
    auto Look = [&](const std::shared_ptr<TQvAppServerResource>& A, const std::vector<std::string>& ANames) {
      A->Lock();
      struct TUnlock {
        TQvAppServerResource* R;
        ~TUnlock() { R->Unlock(); }
      } Unlock{A.get()};
      for (const std::string& N : ANames) {
        if (BaseName(N) == ".access") continue;  // the rules are never served
        const int I = A->IndexOf(N);
        if (I < 0) continue;
        Archive = A;
        Entry = N;
        Bytes = A->ReadText(I);
        if (const int X = A->IndexOf(FolderOf(N) + ".access"); X >= 0) Access = A->ReadText(X);
        return true;
      }
      return false;
    };
    if (!Found && !MOD.empty()) {
      std::shared_ptr<TQvAppServerResource> A = FindResource(*FFileState, MOD);
      if (!A && QvHasResource(MOD)) {
        // a string resource of that name names the module's archive file beside the host
        std::unique_ptr<TStream> S(QvGetResource(MOD));
        std::string Name(static_cast<std::size_t>(S->GetSize()), '\0');
        if (!Name.empty()) S->ReadBuffer(Name.data(), static_cast<Int64>(Name.size()));
        std::error_code Ec;
        if (QvIsSafeRelativePath(Name) && std::filesystem::is_regular_file(GetAppRootDir() + Name, Ec)) {
          A = std::make_shared<TQvAppServerResource>(MOD, GetAppRootDir() + Name);
          std::lock_guard G(FFileState->Lock);
          FFileState->Resources.emplace(MOD, A);
        }
      }
      if (A) {
        std::vector<std::string> Names;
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
      const std::string Target = Folder + BaseName(Entry);
      bool Cached = false;
      if (!Root.empty() && (Cache || !Access.empty())) {
        TMultiReadExclusiveWriteSynchronizer& L = FileSystemLock();
        L.BeginWrite();
        struct TEnd {
          TMultiReadExclusiveWriteSynchronizer& L;
          ~TEnd() { L.EndWrite(); }
        } End{L};
        std::error_code Ec;
        if (!Access.empty() && !std::filesystem::exists(Root + Folder + ".access", Ec))
          (void)WriteBeneath(Root, Folder + ".access", Access);
        Cached = Cache && WriteBeneath(Root, Target, Bytes);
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
        AResponse->SetResponseStream(MemoryStreamOf(Bytes));
        AResponse->SetReleaseContent(true);
      }
    }
  }

  if (!Found) {
    if (Safe && AsciiSameText(Requested, "default.html")) {
      // the same folder's index.html, the query kept
      const std::string& Doc = ARequest->UrlData.FilePath;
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
    AResponse->SetResponseText("<html><body>The requested file " + QvStrToXML(Requested, false, false) +
                               " does not exist!</body></html>");
    if (Safe && OnResponse()) OnResponse()(this, ARequest, AResponse);
    if (AResponse->StatusCode() != 200) {
      if (AResponse->ResponseType() == rtFile) AResponse->SetResponseType(rtText);
      if (Log()) Log()->Info("File %s not found", Requested);
      return;
    }
  }
  DoCheckPermission(reqHTML, permOK, ARequest, AResponse);
}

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
    TFd F(QvOpenBeneath(Root, Rel, O_RDONLY));
    struct stat St {};
    if (F.Fd >= 0 && ::fstat(F.Fd, &St) == 0 && S_ISREG(St.st_mode)) {
      std::string Bytes(static_cast<std::size_t>(St.st_size), '\0');
      std::size_t Done = 0;
      while (Done < Bytes.size()) {
        const ssize_t N = ::read(F.Fd, Bytes.data() + Done, Bytes.size() - Done);
        if (N < 0 && errno == EINTR) continue;
        if (N <= 0) break;
        Done += static_cast<std::size_t>(N);
      }
      Bytes.resize(Done);
      return MemoryStreamOf(Bytes);
    }
    // an entry beside the one the request is answered with; the answer's own file (no
    // path given) is that entry
    const bool Own = APath.empty();
    TQvAppServerResource* R = detail::CurrentResource();
    if (R && (Own || QvIsSafeRelativePath(AFileName))) {
      R->Lock();
      struct TUnlock {
        TQvAppServerResource* R;
        ~TUnlock() { R->Unlock(); }
      } Unlock{R};
      const std::string Entry = detail::CurrentResourcePath() + (Own ? BaseName(Rel) : AFileName);
      const int I = R->IndexOf(Entry);
      if (I >= 0) {
        const std::string Bytes = R->ReadText(I);
        if (Cache) {
          FileSystemLock().BeginWrite();
          (void)WriteBeneath(Root, Rel, Bytes);
          FileSystemLock().EndWrite();
        }
        return MemoryStreamOf(Bytes);
      }
    }
  }
  throw EFOpenError("The specified file " + AFileName + " does not exist!");
}

}  // namespace qv
