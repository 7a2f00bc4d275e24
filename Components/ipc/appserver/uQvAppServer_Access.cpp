// Access control: TQvAppServer::DoCheckPermission and Authenticate, the password check
// and the ".access" rules.
#include "Components/ipc/appserver/uQvAppServerAccess.h"

#include "Components/common/uQvHash.h"
#include "Components/common/uQvIniFiles.h"
#include "Platform/rtl/AsciiCase.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace qv {

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string_view A) {
  std::string R(A);
  for (char& C : R) C = AsciiLower(C);
  return R;
}

std::string Upper(std::string_view A) {
  std::string R(A);
  for (char& C : R)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return R;
}

// Equal texts, in time that depends on the length only.
bool SameSecret(std::string_view A, std::string_view B) noexcept {
  return A.size() == B.size() && CRYPTO_memcmp(A.data(), B.data(), A.size()) == 0;
}

std::string Hex(const unsigned char* AData, std::size_t ASize) {
  static constexpr char cDigits[] = "0123456789abcdef";
  std::string R;
  R.reserve(ASize * 2);
  for (std::size_t I = 0; I < ASize; ++I) {
    R += cDigits[AData[I] >> 4];
    R += cDigits[AData[I] & 15];
  }
  return R;
}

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
  return std::string(cPBKDF2Prefix) + std::to_string(AIterations) + "$" + PBKDF2Hex(APassword, ASalt, AIterations, 32);
}

bool QvCheckPassword(std::string_view AStoredHash, std::string_view ASalt, std::string_view AUserName,
                     std::string_view ARealm, std::string_view APassword) {
  if (!ASalt.empty() && AStoredHash.substr(0, cPBKDF2Prefix.size()) == cPBKDF2Prefix) {
    const std::string_view Rest = AStoredHash.substr(cPBKDF2Prefix.size());
    const std::size_t D = Rest.find('$');
    int Iterations = 0;
    if (D == std::string_view::npos ||
        std::from_chars(Rest.data(), Rest.data() + D, Iterations).ptr != Rest.data() + D || Iterations <= 0 ||
        Iterations > 10000000)
      return false;
    const std::string Stored = Lower(Rest.substr(D + 1));
    if (Stored.empty() || Stored.size() % 2 || Stored.size() > 128) return false;
    return SameSecret(Stored, PBKDF2Hex(APassword, ASalt, Iterations, Stored.size() / 2));
  }
  const std::string HA1 = MD5Hash(std::string(AUserName) + ":" + std::string(ARealm) + ":" + std::string(APassword));
  const bool Digest = SameSecret(Lower(AStoredHash), HA1);
  const bool SHA1 = SameSecret(AStoredHash, Upper(QvHashString(APassword, hencHex)));
  return Digest || SHA1;
}

bool TQvAppServer::Authenticate(const std::string& UserName, const std::string& Password, std::string& RoleName) {
  const PQvHTTPServerRequest R = HTTPRequest();
  // Past the failure limit nothing is checked, as for Basic and Digest.
  if (R && AuthMonitor()) {
    Integer Cnt = 0;
    (void)AuthMonitor()->GetLastAuthAttempt(R->RemoteIp, UserName, Cnt);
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
  const std::size_t S = APath.find_last_of('/');
  return (S == std::string_view::npos ? APath : APath.substr(S + 1)) == ".access";
}

std::string QvFindAccessFile(std::string_view ARootDir, std::string_view AFileName) {
  std::error_code E;
  const fs::path File = fs::absolute(fs::path(std::string(AFileName)), E).lexically_normal();
  if (E) return {};
  fs::path Dir = File.parent_path();
  fs::path Root;
  if (!ARootDir.empty()) {
    Root = fs::absolute(fs::path(std::string(ARootDir)), E).lexically_normal();
    if (E) Root.clear();
  }
  if (!Root.empty() && Root.filename().empty()) Root = Root.parent_path();  // no trailing "/"
  // Walk up only while inside the root.
  bool Inside = false;
  if (!Root.empty()) {
    const fs::path Rel = Dir.lexically_relative(Root);
    Inside = !Rel.empty() && *Rel.begin() != "..";
  }
  for (;;) {
    const fs::path Candidate = Dir / ".access";
    if (fs::is_regular_file(Candidate, E)) return Candidate.string();
    if (!Inside || Dir == Root || !Dir.has_parent_path() || Dir.parent_path() == Dir) return {};
    Dir = Dir.parent_path();
  }
}

TQvAppServerPermission QvAccessRulesPermission(std::string_view AIniText, PQvHTTPServerRequest ARequest) {
  const TQvIniFile Ini = TQvIniFile::FromText(AIniText);
  const std::string Require = Ini.ReadString("Authentication", "Require", "");
  const bool Authenticated = ARequest && ARequest->AuthenticationType != authNone;
  if (AsciiSameText(Require, "valid-user")) return Authenticated ? permOK : permUnauthorized;
  if (AsciiSameText(Require, "list")) {
    if (!Authenticated) return permUnauthorized;
    for (const std::string& Name : Ini.ReadSection("Users"))
      if (QvSameText(Name, ARequest->LogonName)) return permOK;
    return permForbidden;
  }
  return permOK;
}

TQvAppServerPermission QvAccessFilePermission(const std::string& AAccessFile, PQvHTTPServerRequest ARequest) {
  std::ifstream In(AAccessFile, std::ios::binary);
  if (!In) return permForbidden;  // rules that cannot be read open nothing
  std::ostringstream Text;
  Text << In.rdbuf();
  if (In.bad()) return permForbidden;
  return QvAccessRulesPermission(Text.str(), ARequest);
}

// ---------------------------------------------------------------------------
// The access check
// ---------------------------------------------------------------------------
void TQvAppServer::DoCheckPermission(TQvAppServerRequestEntry ARequestEntry, TQvAppServerPermission APermission,
                                     PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse) {
  TQvAppServerPermission P = APermission;
  if (AResponse) {
    switch (AResponse->StatusCode()) {
      case 401:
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
          if (QvIsAccessFileName(F)) {
            // The rules themselves are never served.
            AResponse->SetStatusCode(404);
            // the status line carries no path of the server
            AResponse->SetStatusDescription("Not Found");
            AResponse->SetContentType("text/html");
            AResponse->SetResponseFileName("");
            AResponse->SetResponseText("<html><body>The requested file .access does not exist!</body></html>");
          } else if (const std::string A = QvFindAccessFile(GetWebServerRootDir(), F); !A.empty()) {
            P = QvAccessFilePermission(A, ARequest);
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
      P = permUnauthorized;
    }
  }
  if (OnCheckPermission) OnCheckPermission(this, ARequestEntry, ARequest, P);
  switch (P) {
    case permOK: return;
    case permUnauthorized:
      throw EQvHTTPAuthenticationFailure(ARequest ? ARequest->AuthenticationType : authNone, "401 Unauthorized.", 401);
    case permForbidden: throw EQvHTTPForbidden("Forbidden", 403);
    case permUnlicensed: throw EQvHTTPForbidden("Unlicensed", 402);
  }
}

}  // namespace qv
