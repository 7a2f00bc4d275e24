// Access control: TQvAppServer::DoCheckPermission and Authenticate, the password check
// and the ".access" rules.
#include "Components/ipc/appserver/uQvAppServerAccess.h"

#include "Components/ipc/appserver/uQvAppServerFiles_Impl.h"

#include "Components/common/uQvHash.h"
#include "Components/common/uQvIniFiles.h"
#include "Platform/rtl/AsciiCase.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <sys/stat.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <unordered_map>
#include <vector>

namespace qv {

namespace {

namespace fs = std::filesystem;

// Decides whether a request may go on and, if not, which exception ends it. DoCheckPermission
// starts from the caller's permission or, given a response, from its status code. For an HTML file
// it applies the rules of the nearest ".access" file, found by walking up from the file's
// directory to the web root. Parsed rules are shared by all threads in one cache, keyed by path
// and checked against the file's stamp. Default credentials may then lift a 401, and
// OnCheckPermission is called last. Authenticate verifies a password and records the user in the
// current request, where the rules look for the logon name.
std::string Lower(std::string_view A) {
  std::string R(A);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

// Changes ASCII letters only: 'a' (97) becomes 'A' (65), while digits and the bytes of UTF-8
// sequences stay as they are.
std::string Upper(std::string_view A) {
  std::string R(A);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return R;
}

// Equal texts, in time that depends on the length only.
bool SameSecret(std::string_view A, std::string_view B) noexcept {
  // The size test has to come first, or CRYPTO_memcmp would read past the shorter text. Two empty
  // texts count as equal, which is why QvCheckPassword refuses an empty stored digest before it
  // calls this.
  return A.size() == B.size() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

std::string Hex(const unsigned char* AData, std::size_t ASize) {
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string R;
  R.reserve(ASize * 2);
  for (std::size_t I = 0; I < ASize; ++I) {
    // High half first: 0x3f gives '3', then 'f'.
    R += cDigits[AData[I] >> 4];
    R += cDigits[AData[I] & 15];
  }
  return R;
}

// Returns the key as 2 * ALength lowercase hex digits, or an empty text when the length is 0, the
// count is not positive or OpenSSL fails. QvCheckPassword compares the result with a non-empty
// text, so a failure here can never pass as a match.
std::string PBKDF2Hex(std::string_view APassword, std::string_view ASalt, int AIterations, std::size_t ALength) {
  std::vector<unsigned char> Key(ALength);
  if (ALength == 0 || AIterations <= 0 ||
      PKCS5_PBKDF2_HMAC(APassword.data(), static_cast<int>(APassword.size()),
                        reinterpret_cast<const unsigned char*>(ASalt.data()), static_cast<int>(ASalt.size()),
                        AIterations, EVP_sha256(), static_cast<int>(ALength), Key.data()) != 1)
    return {};
  return Hex(Key.data(), Key.size());
}

constexpr std::string_view cPBKDF2Prefix = "pbkdf2-sha256$";

}  // namespace

// ---------------------------------------------------------------------------
// Passwords
// ---------------------------------------------------------------------------
std::string QvPBKDF2PasswordHash(std::string_view APassword, std::string_view ASalt, int AIterations) {
  // A 32-byte key gives 64 hex digits after the second '$'. The salt is not part of the text, so
  // it must be stored beside it for QvCheckPassword to repeat the derivation.
  return std::string(cPBKDF2Prefix) + std::to_string(AIterations) + "$" + PBKDF2Hex(APassword, ASalt, AIterations, 32);
}

bool QvCheckPassword(std::string_view AStoredHash, std::string_view ASalt, std::string_view AUserName,
                     std::string_view ARealm, std::string_view APassword) {
  // A prefixed hash without a salt falls through to the two hex comparisons below, which it cannot
  // equal because of its '$', so the check fails.
  if (!ASalt.empty() && AStoredHash.substr(0, cPBKDF2Prefix.size()) == cPBKDF2Prefix) {
    const std::string_view Rest = AStoredHash.substr(cPBKDF2Prefix.size());
    const std::size_t D = Rest.find('$');
    int Iterations = 0;
    // The end pointer must land on the second '$', so "1000x$" is refused. A count too large for
    // int leaves Iterations at 0 and is refused as well. The upper bound limits the work that one
    // stored hash can demand.
    if (D == std::string_view::npos ||
        std::from_chars(Rest.data(), Rest.data() + D, Iterations).ptr != Rest.data() + D || Iterations <= 0 ||
        Iterations > 10000000)
      return false;
    const std::string Stored = Lower(Rest.substr(D + 1));
    // The stored digest sets the key length: 64 hex digits ask for 32 bytes, and the maximum of
    // 128 for 64. An odd count cannot stand for whole bytes.
    if (Stored.empty() || Stored.size() % 2 || Stored.size() > 128) return false;
    return SameSecret(Stored, PBKDF2Hex(APassword, ASalt, Iterations, Stored.size() / 2));
  }
  // This is the HA1 value of HTTP Digest. The realm and user name are hashed in, so changing
  // either one invalidates hashes stored in this form.
  const std::string HA1 = MD5Hash(std::string(AUserName) + ":" + std::string(ARealm) + ":" + std::string(APassword));
  const bool Digest = SameSecret(Lower(AStoredHash), HA1);
  const bool SHA1 = SameSecret(AStoredHash, Upper(QvHashString(APassword, hencHex)));
  return Digest || SHA1;
}

// DoOnAuthenticate hears of success and failure alike, but not of the 429 refusal, which is thrown
// before it. Callers must go by the result and not by RoleName: the lookup can fill in a role
// before the password turns out to be wrong.
bool TQvAppServer::Authenticate(const std::string& UserName, const std::string& Password, std::string& RoleName) {
  const PQvHTTPServerRequest R = HTTPRequest();
  // Past the failure limit nothing is checked, as for Basic and Digest.
  if (R && AuthMonitor()) {
    Integer Cnt = 0;
    (void)AuthMonitor()->GetLastAuthAttempt(R->RemoteIp, UserName, Cnt);
    // A count equal to the limit still gets its check; only a higher one is refused.
    if (Cnt > TQvAuthMonitor::cFailureLimit) throw EQvHTTPException("Too many authentication failures!", 429);
  }
  std::string Hash, Salt;
  TDateTime Expires{};
  RoleName.clear();
  const bool Ok = GetStoredPassword(this, authOther, UserName, Hash, RoleName, Salt, Expires) &&
                  QvCheckPassword(Hash, Salt, UserName, AuthenticationRealm(), Password);
  if (Ok && R) {
    R->LogonName = UserName;
    R->RoleName = RoleName;
    R->AuthenticationType = authOther;
  }
  DoOnAuthenticate(UserName, Ok);
  return Ok;
}

// ---------------------------------------------------------------------------
// ".access" files
// ---------------------------------------------------------------------------
bool QvIsAccessFileName(std::string_view APath) {
  // The whole last segment must match, in this exact case: "/w/.access" does, "/w/my.access" does
  // not.
  const std::size_t S = APath.find_last_of('/');
  return (S == std::string_view::npos ? APath : APath.substr(S + 1)) == ".access";
}

namespace {

using detail::TQvFileStamp;

struct TAccessRules {
  bool Unreadable = false;
  std::string Require;
  std::vector<std::string> Users;
};

TAccessRules ParseRules(std::string_view AText) {
  const TQvIniFile Ini = TQvIniFile::FromText(AText);
  TAccessRules R;
  R.Require = Ini.ReadString("Authentication", "Require", "");
  // Names in the Users section are loaded for "list" only; under another Require value they have
  // no effect.
  if (AsciiSameText(R.Require, "list")) R.Users = Ini.ReadSection("Users");
  return R;
}

// A request that is not logged on gets permUnauthorized, which invites the client to send
// credentials. A known user missing from the list gets permForbidden, as logging on again as the
// same user would not help.
TQvAppServerPermission RulesPermission(const TAccessRules& ARules, PQvHTTPServerRequest ARequest) {
  if (ARules.Unreadable) return permForbidden;  // rules that cannot be read open nothing
  // True only when there is a request, so the loop below may dereference ARequest.
  const bool Authenticated = ARequest && ARequest->AuthenticationType != authNone;
  if (AsciiSameText(ARules.Require, "valid-user")) return Authenticated ? permOK : permUnauthorized;
  if (AsciiSameText(ARules.Require, "list")) {
    if (!Authenticated) return permUnauthorized;
    for (const std::string& Name : ARules.Users)
      if (QvSameText(Name, ARequest->LogonName)) return permOK;
    return permForbidden;
  }
  // Reached when Require is empty or has another value. Such a file restricts nothing, yet as the
  // nearest one it still hides the rules of directories further up.
  return permOK;
}

TAccessRules ReadRules(const std::string& AFile) {
  std::ifstream In(AFile, std::ios::binary);
  std::ostringstream Text;
  // An empty file sets the fail bit of Text and not of In, so it is parsed as rules without a
  // Require value instead of counting as unreadable.
  if (In) Text << In.rdbuf();
  if (!In || In.bad()) {
    TAccessRules R;
    R.Unreadable = true;
    return R;
  }
  return ParseRules(Text.str());
}

// The parsed rules of every ".access" file met, by path; a file whose stamp changed is
// read again. Every static-file request consults it, so no request parses INI text.
class TAccessCache {
public:
  // The file is read between the two locked sections, so a slow disk does not hold up other
  // requests. Two threads may therefore parse the same file, and the later insert wins. The shared
  // pointer keeps the rules alive for their user even if another thread clears the cache.
  std::shared_ptr<const TAccessRules> Get(const std::string& AFile, const TQvFileStamp& AStamp) {
    {
      std::lock_guard G(FLock);
      if (const auto It = FRules.find(AFile); It != FRules.end() && It->second.first == AStamp) return It->second.second;
    }
    auto Rules = std::make_shared<const TAccessRules>(ReadRules(AFile));
    // Rules with a fresh stamp serve this request only; the next one reads the file again.
    if (AStamp.Fresh()) return Rules;
    std::lock_guard G(FLock);
    // A full cache is dropped as a whole, and the files still in use come back with their next
    // request.
    if (FRules.size() >= cMaxFiles) FRules.clear();
    FRules.insert_or_assign(AFile, std::make_pair(AStamp, Rules));
    return Rules;
  }

private:
  static constexpr std::size_t cMaxFiles = 4096;
  std::mutex FLock;
  std::unordered_map<std::string, std::pair<TQvFileStamp, std::shared_ptr<const TAccessRules>>> FRules;
};

TAccessCache& AccessCache() {
  static TAccessCache Cache;
  return Cache;
}

// APath as an absolute path without ".", ".." or empty segments; most names the server
// hands in are such already and need no copy through std::filesystem.
std::string NormalPath(std::string_view APath) {
  bool Plain = APath.starts_with('/');
  for (std::size_t I = 0; Plain && I < APath.size(); ++I) {
    if (APath[I] != '/') continue;
    const std::string_view Next = APath.substr(I + 1);
    // Dots count only as a whole segment: "/a/../b" is not plain, while "/a/..b" is. A single
    // trailing slash passes here and is cut off below.
    Plain = !Next.starts_with('/') && Next != "." && Next != ".." && !Next.starts_with("./") && !Next.starts_with("../");
  }
  std::string R;
  if (Plain) {
    R = APath;
  } else {
    std::error_code E;
    // This works on the text alone: "/w/x/../y" becomes "/w/y" and symbolic links are not
    // resolved. A relative name is completed with the current directory.
    R = fs::absolute(fs::path(std::string(APath)), E).lexically_normal().string();
    if (E) return {};
  }
  while (R.size() > 1 && R.back() == '/') R.pop_back();
  return R;
}

// The nearest ".access" file and its stat; empty when there is none.
std::string FindAccessFile(std::string_view ARootDir, std::string_view AFileName, struct stat& AStat) {
  const std::string File = NormalPath(AFileName);
  if (File.empty()) return {};
  std::string Dir = File.substr(0, File.rfind('/'));  // "" stands for "/"
  // Walk up only while inside the root.
  std::string Root;
  bool Inside = false;
  if (!ARootDir.empty()) {
    Root = NormalPath(ARootDir);
    if (Root == "/") {
      Inside = true;
      Root.clear();  // the walk ends at "/"
    } else if (!Root.empty()) {
      // The test for '/' keeps "/web2/a" from counting as inside the root "/web".
      Inside = Dir.starts_with(Root) && (Dir.size() == Root.size() || Dir[Root.size()] == '/');
    }
  }
  for (;;) {
    std::string Candidate = Dir + "/.access";
    // The file's own directory is examined even outside the root; only the climb needs Inside.
    // With root "/w" and file "/w/a/b.html" the walk tries "/w/a/.access", then "/w/.access", and
    // stops because Dir equals Root. AStat is left with the data of the file found, so callers can
    // build its stamp without a second stat.
    if (::stat(Candidate.c_str(), &AStat) == 0 && S_ISREG(AStat.st_mode)) return Candidate;
    if (!Inside || Dir == Root || Dir.empty()) return {};
    // Dir is not empty here and starts with '/', so a slash is found and each turn shortens the
    // path.
    Dir.resize(Dir.rfind('/'));
  }
}

}  // namespace

std::string QvFindAccessFile(std::string_view ARootDir, std::string_view AFileName) {
  struct stat St {};
  return FindAccessFile(ARootDir, AFileName, St);
}

TQvAppServerPermission QvAccessRulesPermission(std::string_view AIniText, PQvHTTPServerRequest ARequest) {
  return RulesPermission(ParseRules(AIniText), ARequest);
}

TQvAppServerPermission QvAccessFilePermission(const std::string& AAccessFile, PQvHTTPServerRequest ARequest) {
  struct stat St {};
  // A rules file named by the caller must exist, so failure forbids. WebRootPermission differs: it
  // searches, and finding no file allows the request.
  if (::stat(AAccessFile.c_str(), &St) != 0) return permForbidden;
  return RulesPermission(*AccessCache().Get(AAccessFile, TQvFileStamp(St)), ARequest);
}

namespace {
// The permission that the nearest ".access" file gives the request; permOK when none.
TQvAppServerPermission WebRootPermission(std::string_view ARootDir, std::string_view AFileName,
                                         PQvHTTPServerRequest ARequest) {
  struct stat St {};
  const std::string File = FindAccessFile(ARootDir, AFileName, St);
  if (File.empty()) return permOK;
  return RulesPermission(*AccessCache().Get(File, TQvFileStamp(St)), ARequest);
}
}  // namespace

// ---------------------------------------------------------------------------
// The access check
// ---------------------------------------------------------------------------
void TQvAppServer::DoCheckPermission(TQvAppServerRequestEntry ARequestEntry, TQvAppServerPermission APermission,
                                     PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse) {
  // This value counts only without a response. With one, the status code replaces it in each
  // branch below.
  TQvAppServerPermission P = APermission;
  if (AResponse) {
    switch (AResponse->StatusCode()) {
      case 401:
        // A 401 asks the client to log on. With a session present that has already happened, so
        // the answer becomes 403.
        if (Session()) {
          AResponse->SetStatusCode(403);
          P = permForbidden;
        } else {
          P = permUnauthorized;
        }
        break;
      case 402: P = permUnlicensed; break;
      case 403: P = permForbidden; break;
      default:
        P = permOK;
        if ((ARequestEntry == reqDOC || ARequestEntry == reqWSDL) && ARequest && ARequest->AuthenticationType == authNone)
          P = permUnauthorized;
        if (ARequestEntry == reqHTML && !AResponse->ResponseFileName().empty()) {
          const std::string& F = AResponse->ResponseFileName();
          // P stays permOK on this branch, so the 404 page goes out as an ordinary answer instead
          // of being replaced by an exception.
          if (QvIsAccessFileName(F)) {
            // The rules themselves are never served.
            AResponse->SetStatusCode(404);
            // the status line carries no path of the server
            AResponse->SetStatusDescription("Not Found");
            AResponse->SetContentType("text/html");
            AResponse->SetResponseType(rtText);  // frees a body already set
            AResponse->SetResponseFileName("");
            AResponse->SetResponseText("<html><body>The requested file .access does not exist!</body></html>");
          } else {
            P = WebRootPermission(GetWebServerRootDir(), F, ARequest);
          }
        }
        break;
    }
  }
  // Default credentials log anonymous requests on: authentication is off for everyone.
  if (P == permUnauthorized && OnGetDefaultCredentials && ARequest &&
      (!ARequest->GetKnownHeaderValue || ARequest->GetKnownHeaderValue(HttpHeaderAuthorization).empty())) {
    try {
      std::string User, Password;
      if (OnGetDefaultCredentials(this, ARequestEntry, ARequest, User, Password)) {
        if (ARequestEntry == reqJSON || ARequestEntry == reqREST || ARequestEntry == reqSOAP) {
          if (TQvAppServerSessionManager* M = GetSessionManager()) {
            (void)M->Authenticate(User, Password);
            P = permOK;
          }
        } else {
          std::string Role;
          if (Authenticate(User, Password, Role)) P = permOK;
        }
      }
    } catch (...) {
      // Whatever the handler or the logon throws, including the 429 from Authenticate, ends as an
      // ordinary request for credentials.
      P = permUnauthorized;
    }
  }
  if (OnCheckPermission) OnCheckPermission(this, ARequestEntry, ARequest, P);
  // Returning normally means the request may proceed; each refusal leaves by an exception.
  // HTTPServerResponse rethrows the authentication failure to its own caller and does not write an
  // error document for it.
  switch (P) {
    case permOK: return;
    case permUnauthorized:
      throw EQvHTTPAuthenticationFailure(ARequest ? ARequest->AuthenticationType : authNone, "401 Unauthorized.", 401);
    case permForbidden: throw EQvHTTPForbidden("Forbidden", 403);
    case permUnlicensed: throw EQvHTTPForbidden("Unlicensed", 402);
  }
}

}  // namespace qv
