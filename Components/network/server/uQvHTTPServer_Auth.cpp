// Basic and Digest checks against the password source, nonces, and the monitor that
// counts failed logins.
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/network/server/uQvHTTPServer_Impl.h"

#include "Components/common/uQvByteEncodings.h"
#include "Components/common/uQvUtils.h"
#include "Platform/rtl/System.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdlib>

namespace qv {

namespace detail {
// Gives lower-case hex, 32 digits for MD5. The case matters because DoAuthenticate feeds one such
// digest into the text of the next, where upper-case digits would change the outer hash.
std::string MD5Hex(std::string_view ABytes) {
  unsigned char Md[EVP_MAX_MD_SIZE];
  unsigned N = 0;
  EVP_Digest(ABytes.data(), ABytes.size(), Md, &N, EVP_md5(), nullptr);
  return BytesToHex(Md, N, hcLower);
}
}  // namespace detail

namespace {
// Cut to 32 bits, so it wraps after about 49.7 days. Callers subtract first and cast the
// difference to Cardinal, which stays right across a wrap: a last attempt at 0xFFFFFF00 and a tick
// of 0x00000100 give 0x200, or 512 ms.
Cardinal Tick() noexcept { return static_cast<Cardinal>(GetTickCount64()); }

std::string AttemptKey(std::string_view AIp, std::string_view AUser) {
  return QvCharCase(std::string(AIp) + "-" + std::string(AUser), ccmLower);
}

// Auth parameters split at the commas outside quoted strings: a quoted uri may hold a
// query list.
std::vector<std::string> SplitAuthParams(std::string_view AText) {
  std::vector<std::string> R;
  std::string Cur;
  bool Quoted = false;
  for (std::size_t I = 0; I < AText.size(); ++I) {
    const char C = AText[I];
    // The backslash and the character after it are copied as a pair, so an escaped quote does not
    // end the quoted string and let a later comma split the value. The backslash itself stays in
    // the text.
    if (Quoted && C == '\\' && I + 1 < AText.size()) {
      Cur += C;
      Cur += AText[++I];
      continue;
    }
    if (C == '"') Quoted = !Quoted;
    if (C == ',' && !Quoted) {
      R.push_back(std::move(Cur));
      Cur.clear();
      continue;
    }
    Cur += C;
  }
  R.push_back(std::move(Cur));
  return R;
}

// A quoted value without its quotes; doubled backslashes are undone by the caller where
// they matter (the user name), as clients write them either way.
std::string Unquote(std::string_view AValue) {
  return AValue.size() >= 2 ? std::string(AValue.substr(1, AValue.size() - 2)) : std::string();
}

// Gives the method text that goes into the Digest hash, so the spelling must match what the client
// hashed. A verb outside the table gives null, and the caller then takes the name from
// pUnknownVerb.
const char* VerbName(const HTTP_REQUEST_V2* B) {
  switch (B->Verb) {
    case HttpVerbOPTIONS: return "OPTIONS";
    case HttpVerbGET: return "GET";
    case HttpVerbHEAD: return "HEAD";
    case HttpVerbPOST: return "POST";
    case HttpVerbPUT: return "PUT";
    case HttpVerbDELETE: return "DELETE";
    case HttpVerbTRACE: return "TRACE";
    case HttpVerbCONNECT: return "CONNECT";
    case HttpVerbTRACK: return "TRACK";
    case HttpVerbMOVE: return "MOVE";
    case HttpVerbCOPY: return "COPY";
    case HttpVerbPROPFIND: return "PROPFIND";
    case HttpVerbPROPPATCH: return "PROPPATCH";
    case HttpVerbMKCOL: return "MKCOL";
    case HttpVerbLOCK: return "LOCK";
    case HttpVerbUNLOCK: return "UNLOCK";
    case HttpVerbSEARCH: return "SEARCH";
    default: return nullptr;
  }
}
}  // namespace

std::string CreateNonce() {
  static constexpr char cChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz012346789_+";
  static_assert(sizeof cChars - 1 == 63);
  std::string R;
  unsigned char Buf[64];
  // The low six bits of a byte serve as the index. About one byte in 64 is dropped, so a round of
  // 64 yields some 63 characters and is usually enough for the 50; the outer loop covers a round
  // with too many drops.
  while (R.size() < 50) {
    if (RAND_bytes(Buf, sizeof Buf) != 1) throw EQvException("No random source", 0);
    for (unsigned char B : Buf) {
      const unsigned V = B & 63;
      if (V < 63 && R.size() < 50) R += cChars[V];  // 63 is dropped: no bias
    }
  }
  return R;
}

// ===========================================================================
// Monitor
// ===========================================================================
TQvAuthMonitor::TQvAuthMonitor() : TThread(false) {}

TQvAuthMonitor::~TQvAuthMonitor() {
  TerminateMonitor();
  BeforeDestruction();
}

void TQvAuthMonitor::TerminateMonitor() {
  FEvent.SetEvent();
  Terminate();
}

Cardinal TQvAuthMonitor::GetLastAuthAttempt(std::string_view ARemoteIPAddress, std::string_view AUserName, Integer& Cnt) {
  TQvLockGuard G(FLock);
  auto It = FAuthTries.find(AttemptKey(ARemoteIPAddress, AUserName));
  if (It == FAuthTries.end()) {
    Cnt = 0;
    return 0;
  }
  Cnt = It->second.Cnt;
  return It->second.LastAttempt;
}

// Records one result and returns the failures counted for this address and user. A success erases
// the entry, so the next failure starts again at 1.
Integer TQvAuthMonitor::ProcessAuthAttempt(std::string_view ARemoteIPAddress, std::string_view AUserName,
                                           bool AAuthenticated) {
  TQvLockGuard G(FLock);
  const std::string Key = AttemptKey(ARemoteIPAddress, AUserName);
  if (AAuthenticated) {
    FAuthTries.erase(Key);
    return 0;
  }
  auto It = FAuthTries.find(Key);
  if (It == FAuthTries.end()) {
    if (FAuthTries.size() >= cMaxEntries) {
      // Full: the entry whose last failure is oldest goes.
      auto Oldest = std::min_element(FAuthTries.begin(), FAuthTries.end(), [](const auto& A, const auto& B) {
        // Compares ages, not tick values, so the order holds across a wrap. The larger age counts
        // as less, which makes min_element return the oldest entry.
        return static_cast<Cardinal>(Tick() - A.second.LastAttempt) > static_cast<Cardinal>(Tick() - B.second.LastAttempt);
      });
      FAuthTries.erase(Oldest);
    }
    It = FAuthTries.emplace(Key, TQvHTTPAuthAttempt{}).first;
  }
  ++It->second.Cnt;
  It->second.LastAttempt = Tick();
  return It->second.Cnt;
}

void TQvAuthMonitor::Expire(Cardinal AIdleMs) {
  TQvLockGuard G(FLock);
  const Cardinal Now = Tick();
  for (auto It = FAuthTries.begin(); It != FAuthTries.end();) {
    if (static_cast<Cardinal>(Now - It->second.LastAttempt) > AIdleMs)
      It = FAuthTries.erase(It);
    else
      ++It;
  }
}

std::size_t TQvAuthMonitor::Count() {
  TQvLockGuard G(FLock);
  return FAuthTries.size();
}

void TQvAuthMonitor::Execute() {
  while (!Terminated()) {
    FEvent.WaitFor(cPeriod);
    if (Terminated()) break;
    Expire(cIdleTime);
  }
}

// ===========================================================================
// Nonces
// ===========================================================================
void TQvCustomHTTPServer::IssueNonce(const std::string& ANonce) {
  TQvLockGuard G(FNonceLock);
  const UInt64 Now = GetTickCount64();
  // The sweep runs once the table is full, so issuing a nonce is normally cheap. If dropping the
  // expired ones frees no room, the oldest go until there is a place; a client still using a
  // dropped nonce then fails CheckNonce and needs a new one.
  if (FNonces.size() >= cMaxNonces) {
    for (auto It = FNonces.begin(); It != FNonces.end();)
      It = Now - It->second.Issued > cNonceLifetime ? FNonces.erase(It) : std::next(It);
    while (FNonces.size() >= cMaxNonces) {
      auto Oldest = std::min_element(FNonces.begin(), FNonces.end(),
                                     [](const auto& A, const auto& B) { return A.second.Issued < B.second.Issued; });
      FNonces.erase(Oldest);
    }
  }
  FNonces[ANonce] = TNonce{Now, 0};
}

// Accepts a nonce while it is known and young enough, with a hexadecimal count above the last one
// accepted. After "00000002" the same value or "00000001" is refused, while "0000000a" (10)
// passes, as gaps are allowed.
bool TQvCustomHTTPServer::CheckNonce(const std::string& ANonce, const std::string& ANc) {
  char* End = nullptr;
  const UInt64 Nc = std::strtoull(ANc.c_str(), &End, 16);
  if (ANc.empty() || *End || Nc == 0) return false;
  // LastNc is tested and updated under one lock, so two workers presenting the same count cannot
  // both pass.
  TQvLockGuard G(FNonceLock);
  auto It = FNonces.find(ANonce);
  if (It == FNonces.end()) return false;
  if (GetTickCount64() - It->second.Issued > cNonceLifetime) {
    FNonces.erase(It);
    return false;
  }
  if (Nc <= It->second.LastNc) return false;  // a replay
  It->second.LastNc = Nc;
  return true;
}

// ===========================================================================
// Credential checks
// ===========================================================================
std::string TQvCustomHTTPServer::CalculatePasswordHash(const std::string& AUserName, const std::string& APassword,
                                                       const std::string& ASalt) {
  (void)ASalt;
  // This is the first hash (HA1) of HTTP Digest, so one stored value serves Basic and Digest
  // alike. The realm is part of it: changing FAuthenticationRealm makes hashes stored under the
  // old realm stop matching.
  return detail::MD5Hex(AUserName + ":" + FAuthenticationRealm + ":" + APassword);
}

bool TQvCustomHTTPServer::GetStoredPassword(TQvCustomHTTPServer* ASender, TQvHTTPAuthentication AAuthType,
                                            const std::string& AUserName, std::string& APasswordHash,
                                            std::string& ARoleName, std::string& ASalt, TDateTime& AExpiresOn) {
  // Filled before the handler runs, so OnGetStoredPassword can look at the earlier failures of
  // this user.
  if (PQvHTTPServerRequest R = HTTPRequest())
    R->AuthAttempt.LastAttempt = FAuthMonitor->GetLastAuthAttempt(R->RemoteIp, AUserName, R->AuthAttempt.Cnt);
  APasswordHash.clear();
  ARoleName.clear();
  ASalt.clear();
  if (OnGetStoredPassword) return OnGetStoredPassword(ASender, AAuthType, AUserName, APasswordHash, ARoleName, ASalt, AExpiresOn);
  AExpiresOn = TDateTime{};
  return false;
}

void TQvCustomHTTPServer::DoOnAuthenticate(const std::string& AUserName, bool AAuthenticated) {
  if (PQvHTTPServerRequest R = HTTPRequest(); R && !AAuthenticated) {
    // The returned count includes this failure. With a limit of 5, say, the fifth failure still
    // reaches OnAuthenticate, while the sixth raises 429 before the event is called.
    if (FAuthMonitor->ProcessAuthAttempt(R->RemoteIp, AUserName, false) > TQvAuthMonitor::cFailureLimit)
      throw EQvHTTPException("Too many authentication failures!", 429);
  }
  if (OnAuthenticate) OnAuthenticate(this, AUserName, AAuthenticated);
}

// Writes the user, role and expiry to the request after a match and reports success through
// AuthenticationType. An unknown scheme or a Digest header without a user name returns quietly
// with no failure counted, so a normal return does not mean that the login succeeded.
void TQvCustomHTTPServer::DoAuthenticate(TQvHTTPServerResponseThread* AResponseThread, std::string_view AAuthHeader,
                                         PQvHTTPServerRequest ARequest) {
  const auto Space = AAuthHeader.find(' ');
  if (Space == std::string_view::npos) return;
  const std::string_view Scheme = AAuthHeader.substr(0, Space);
  const std::string Credentials = QvTrim(AAuthHeader.substr(Space + 1));
  ARequest->AuthenticationType = authNone;
  // Past the failure limit nothing is checked (a guess would still be told apart).
  auto RefuseWhenLocked = [&](const std::string& AUser) {
    Integer Cnt = 0;
    FAuthMonitor->GetLastAuthAttempt(ARequest->RemoteIp, AUser, Cnt);
    if (Cnt > TQvAuthMonitor::cFailureLimit) throw EQvHTTPException("Too many authentication failures!", 429);
  };
  std::string Hash, Role, Salt;
  TDateTime Expires{};
  if (QvSameText(Scheme, "Basic")) {
    std::string Text;
    try {
      Text = QvTrim(std::string(QvBase64Decode(Credentials)));
    } catch (const EConvertError&) {
      // Credentials that cannot be read are a failed login of nobody in particular.
      RefuseWhenLocked("");
      DoOnAuthenticate("", false);
      throw EQvHTTPAuthenticationFailure(authBasic, "401 Unauthorized.", 401);
    }
    if (Text.empty()) return;
    const auto Colon = Text.find(':');
    // The first colon divides the two, so a password may hold colons: "bob:a:b" gives user bob and
    // password a:b. Without a colon the whole text becomes the user and the password is empty.
    const std::string User = Text.substr(0, Colon);
    const std::string Password = Colon == std::string::npos ? std::string() : Text.substr(Colon + 1);
    RefuseWhenLocked(User);
    bool Ok = GetStoredPassword(this, authBasic, User, Hash, Role, Salt, Expires) &&
              QvSameText(Hash, CalculatePasswordHash(User, Password, Salt));
    if (Ok) {
      ARequest->LogonName = User;
      ARequest->RoleName = Role;
      ARequest->AuthenticationType = authBasic;
      ARequest->PasswordExp = Expires;
    }
    DoOnAuthenticate(User, Ok);
    return;
  }
  if (QvSameText(Scheme, "Digest")) {
    std::string User, Nonce, Uri, CNonce, Nc, Response, Qop, Opaque;
    for (const auto& Part : SplitAuthParams(Credentials)) {
      const auto Eq = Part.find('=');
      if (Eq == std::string::npos) continue;
      const std::string Key = QvTrim(Part.substr(0, Eq));
      std::string Value = QvTrim(Part.substr(Eq + 1));
      if (!Value.empty() && Value.front() == '"') Value = Unquote(Value);
      if (Key == "username") User = Value;
      else if (Key == "nonce") Nonce = Value;
      else if (Key == "uri") Uri = Value;
      else if (Key == "cnonce") CNonce = Value;
      else if (Key == "nc") Nc = Value;
      else if (Key == "response") Response = Value;
      else if (Key == "qop") Qop = Value;
      else if (Key == "opaque") Opaque = Value;
    }
    if (User.empty()) return;
    // Erases one backslash of a pair and moves past the one it kept, so four become two, not one.
    // This comes before the name is used as the key for the failure count and the password lookup.
    for (std::size_t P = 0; (P = User.find("\\\\", P)) != std::string::npos; ++P) User.erase(P, 1);
    RefuseWhenLocked(User);
    bool Ok = GetStoredPassword(this, authDigest, User, Hash, Role, Salt, Expires);
    if (Ok) {
      // The uri must name this request's target, and A2 covers every method.
      const PHTTP_REQUEST_V2 B = AResponseThread->Request();
      const std::string Target = B && B->pRawUrl ? std::string(B->pRawUrl, B->RawUrlLength) : std::string();
      const char* Verb = B && !B->pUnknownVerb ? VerbName(B) : nullptr;  // PATCH comes as 15 with its name
      const std::string Method = Verb ? Verb : B && B->pUnknownVerb ? std::string(B->pUnknownVerb, B->UnknownVerbLength) : "";
      const std::string HA2 = detail::MD5Hex(Method + ":" + Uri);
      // The fields must be joined in the order the client used. The stored hash is lowered first,
      // because its letter case goes into the outer MD5.
      const std::string Expected =
          detail::MD5Hex(QvCharCase(Hash, ccmLower) + ":" + Nonce + ":" + Nc + ":" + CNonce + ":" + Qop + ":" + HA2);
      // CheckNonce stands last because it moves the nonce's count forward. Called earlier, a
      // request with a wrong response could use up a count that the real client has yet to send.
      Ok = Uri == Target && QvSameText(Expected, Response) && CheckNonce(Nonce, Nc);
    }
    if (Ok) {
      ARequest->LogonName = User;
      ARequest->RoleName = Role;
      ARequest->AuthenticationType = authDigest;
      ARequest->PasswordExp = Expires;
    }
    DoOnAuthenticate(User, Ok);
  }
}

}  // namespace qv
