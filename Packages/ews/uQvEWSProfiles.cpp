// The profile container with its file. Secrets (the logon and proxy passwords, when the
// store flags keep them, and the OAuth client secret) are sealed with AES-256-GCM under
// a per-user key file: there is no desktop secret store on a headless host, and a key
// readable by the user alone keeps them out of a profile file that gets copied around.
#include "Packages/ews/uQvEWSSession.h"

#include "Components/common/uQvByteEncodings.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/SysUtils.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

namespace {

// A sealed value is laid out as IV, ciphertext, tag. The sizes fit AES-256-GCM, and 12 bytes is
// OpenSSL's default IV length for GCM, so no call has to set it. Changing a size or the prefix
// makes the values already on disk unreadable.
constexpr std::size_t cKeySize = 32;
constexpr std::size_t cIVSize = 12;
constexpr std::size_t cTagSize = 16;
constexpr std::string_view cSealedPrefix = "enc:";

// Keys whose values are sealed in the file.
bool IsSecret(std::string_view Key) { return Key == "Password" || Key == "ProxyPassword" || Key == "OAuthClientSecret"; }

// A variable that is set but empty counts as unset, so an empty XDG_CONFIG_HOME does not yield
// "/qv". With neither variable the key file lands in the current directory.
std::string ConfigDir() {
  if (const char* X = std::getenv("XDG_CONFIG_HOME"); X && *X) return std::string(X) + "/qv";
  if (const char* H = std::getenv("HOME"); H && *H) return std::string(H) + "/.config/qv";
  return ".";
}

void MakeDirs(const std::string& Path) {
  // For "/a/b" the search starts at 1, past the leading slash, and creates "/a", then "/a/b",
  // where P is npos and ends the loop. The results of mkdir are ignored because a directory that
  // exists also reports failure; a real failure shows when Key() opens the file.
  for (std::size_t P = 1; P != std::string::npos && P <= Path.size();) {
    P = Path.find('/', P);
    const std::string Part = Path.substr(0, P);
    if (!Part.empty()) ::mkdir(Part.c_str(), 0700);
    if (P != std::string::npos) ++P;
  }
}

// The backslash is escaped as well, so a value holding a backslash followed by "n" does not come
// back as a line break. A carriage return needs it because LoadFromText strips one from the end of
// a line.
std::string Escape(std::string_view S) {
  std::string R;
  for (char C : S) {
    if (C == '\\') R += "\\\\";
    else if (C == '\n') R += "\\n";
    else if (C == '\r') R += "\\r";
    else R += C;
  }
  return R;
}

std::string Unescape(std::string_view S) {
  std::string R;
  for (std::size_t I = 0; I < S.size(); ++I) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (S[I] != '\\' || I + 1 == S.size()) {
      R += S[I];
      continue;
    }
    const char N = S[++I];
    // Any other character after a backslash stands for itself, which also turns a doubled
    // backslash into one.
    R += N == 'n' ? '\n' : N == 'r' ? '\r' : N;
  }
  return R;
}

// Frees the context on every way out of Seal and Unseal, exceptions included. P is null when the
// allocation fails, so both test it before use.
struct TCipherCtx {
  EVP_CIPHER_CTX* P = EVP_CIPHER_CTX_new();
  ~TCipherCtx() { EVP_CIPHER_CTX_free(P); }
};

// The first match wins. A missing key reads like an empty value, so LoadProfile resets a setting
// that the profile lacks instead of keeping the session's old one.
std::string Get(const std::vector<std::pair<std::string, std::string>>& P, std::string_view Key) {
  for (const auto& [K, V] : P)
    if (K == Key) return V;
  return "";
}

}  // namespace

TQvEWSProfileContainer::TQvEWSProfileContainer(TComponent* AOwner)
    : TQvEWSProfileCustomContainer(AOwner), FKeyFileName(ConfigDir() + "/ews-profiles.key") {}

TQvEWSProfileContainer::~TQvEWSProfileContainer() = default;

// Names match without regard to ASCII case, so "Work" and "work" are one profile to save, load and
// delete. The -1 must be tested before the result is cast to an index.
int TQvEWSProfileContainer::IndexOf(std::string_view AName) const {
  for (std::size_t I = 0; I < FProfiles.size(); ++I)
    if (AsciiSameText(FProfiles[I].first, AName)) return static_cast<int>(I);
  return -1;
}

// Loading replaces the profiles, the default name and the prompt flag held so far. With an empty
// name they stay in memory only, since Changed() then returns early.
void TQvEWSProfileContainer::SetFileName(std::string_view Value) {
  FFileName = Value;
  if (FFileName.empty()) return;
  std::ifstream In(FFileName, std::ios::binary);
  if (!In) return;  // written on the first change
  std::ostringstream S;
  S << In.rdbuf();
  LoadFromText(S.str());
}

void TQvEWSProfileContainer::Changed() {
  if (FFileName.empty()) return;
  // The text is built before a file is touched, so an exception from sealing leaves the old file
  // as it was.
  const std::string Text = SaveToText();
  const std::string Tmp = FFileName + ".tmp";
  {
    std::ofstream Out(Tmp, std::ios::binary | std::ios::trunc);
    if (!Out) throw EQvEWSError(Format("The profile file \"%s\" cannot be written", FFileName));
    Out << Text;
    // The stream buffers, so an error such as a full disk may show only at the flush. Without this
    // test a truncated file could replace a good one.
    if (!Out.flush()) throw EQvEWSError(Format("The profile file \"%s\" cannot be written", FFileName));
  }
  ::chmod(Tmp.c_str(), 0600);
  // The temporary file sits in the same directory, so the rename replaces the old file in one step
  // and a reader finds either the old or the new content.
  if (std::rename(Tmp.c_str(), FFileName.c_str()) != 0)
    throw EQvEWSError(Format("The profile file \"%s\" cannot be written", FFileName));
}

void TQvEWSProfileContainer::SetPromptForProfile(bool Value) {
  FPromptForProfile = Value;
  Changed();
}

void TQvEWSProfileContainer::SetDefaultProfileName(std::string_view Value) {
  FDefaultProfileName = Value;
  Changed();
}

void TQvEWSProfileContainer::GetProfileNames(TStrings* AList) {
  AList->BeginUpdate();
  AList->Clear();
  for (const auto& P : FProfiles) AList->Add(P.first);
  AList->EndUpdate();
}

// Each key string must match the one LoadProfile reads, as a mismatch loads silently as an empty
// value. A password left out because of the store flags likewise loads as empty. The OAuth client
// secret does not depend on those flags.
void TQvEWSProfileContainer::SaveProfile(std::string_view AProfileName, TQvEWSCustomSession* S) {
  if (Trim(AProfileName).empty()) throw EQvEWSError("A profile needs a name");
  TProfile P;
  const auto Put = [&P](std::string_view K, std::string V) { P.emplace_back(std::string(K), std::move(V)); };
  Put("UseAutoDiscover", S->GetUseAutoDiscover() ? "1" : "0");
  Put("AutodiscoverEMail", S->GetAutodiscoverEMail());
  Put("ServiceUrl", S->GetServiceUrl());
  Put("UserName", S->GetCredentials()->GetUserName());
  if (GetStoreCredentials()) Put("Password", S->GetCredentials()->GetPassword());
  Put("PasswordDialog", S->GetPasswordDialog() ? "1" : "0");
  Put("ConnectingSIDType", std::to_string(static_cast<int>(S->GetConnectingSIDType())));
  Put("ConnectingSID", S->GetConnectingSID());
  Put("UserAgent", S->GetUserAgent());
  Put("AccessType", std::to_string(static_cast<int>(S->GetAccessType())));
  Put("SecurityFlags", std::to_string(static_cast<int>(S->GetSecurityFlags().Bits())));
  Put("ProxyServer", S->GetProxyServer());
  Put("ProxyServerBypass", S->GetProxyServerBypass());
  Put("ProxyUserName", S->GetProxyCredentials()->GetUserName());
  if (GetStoreProxyCredentials()) Put("ProxyPassword", S->GetProxyCredentials()->GetPassword());
  Put("NTService", S->GetNTService() ? "1" : "0");
  Put("LogonDialog", S->GetLogonDialog() ? "1" : "0");
  TQvOAuth* O = S->GetOAuth();
  Put("OAuthAppID", O->GetAppID());
  Put("OAuthClientSecret", O->GetClientSecret());
  Put("OAuthRedirectURI", O->GetRedirectURI());
  Put("OAuthAuthEndpoint", O->GetAuthEndpoint());
  Put("OAuthTokenEndpoint", O->GetTokenEndpoint());
  Put("OAuthScope", O->GetScope());
  Put("OAuthGrantType", std::to_string(static_cast<int>(O->GetGrantType())));
  Put("AdditionalMailboxes", S->GetAdditionalMailboxes()->GetCommaText());
  // Replacing keeps the profile's place in the list and the spelling of its stored name; only the
  // settings change. P is complete by now, so an exception from a getter leaves the old profile
  // intact.
  if (const int I = IndexOf(AProfileName); I >= 0) FProfiles[static_cast<std::size_t>(I)].second = std::move(P);
  else FProfiles.emplace_back(std::string(AProfileName), std::move(P));
  Changed();
}

// An unknown name is ignored and writes no file. The default profile name is not adjusted, even
// when it names the deleted profile.
void TQvEWSProfileContainer::DeleteProfile(std::string_view AProfileName) {
  const int I = IndexOf(AProfileName);
  if (I < 0) return;
  FProfiles.erase(FProfiles.begin() + I);
  Changed();
}

// The name is checked before the first setter runs, so an unknown profile leaves the session
// unchanged. Secrets are plain text here: LoadFromText has already unsealed them.
void TQvEWSProfileContainer::LoadProfile(std::string_view AProfileName, TQvEWSCustomSession* S) {
  const int I = IndexOf(AProfileName);
  if (I < 0) throw EQvEWSError(Format("The profile \"%s\" does not exist", AProfileName));
  const TProfile& P = FProfiles[static_cast<std::size_t>(I)].second;
  // A missing or non-numeric value gives 0, so the enumerations below fall back to their member
  // with ordinal 0.
  const auto Num = [&P](std::string_view K) { return std::atoi(Get(P, K).c_str()); };
  S->SetUseAutoDiscover(Get(P, "UseAutoDiscover") == "1");
  S->SetAutodiscoverEMail(Get(P, "AutodiscoverEMail"));
  S->SetServiceUrl(Get(P, "ServiceUrl"));
  S->GetCredentials()->SetUserName(Get(P, "UserName"));
  S->GetCredentials()->SetPassword(Get(P, "Password"));
  S->SetPasswordDialog(Get(P, "PasswordDialog") == "1");
  // Clamping keeps an edited file from producing a value outside the enumeration: 7 becomes 2 and
  // -1 becomes 0. The upper bounds here must grow with the enumerations.
  S->SetConnectingSIDType(static_cast<TConnectingSIDType>(std::clamp(Num("ConnectingSIDType"), 0, 2)));
  S->SetConnectingSID(Get(P, "ConnectingSID"));
  S->SetUserAgent(Get(P, "UserAgent"));
  S->SetAccessType(static_cast<TQvHTTPAccessType>(std::clamp(Num("AccessType"), 0, 3)));
  // The mask keeps the low five bits, so a stored 37 (binary 100101) becomes 5. A sixth flag would
  // be lost here until the mask is widened.
  S->SetSecurityFlags(TQvHTTPSecurityFlags::FromBits(static_cast<unsigned>(Num("SecurityFlags")) & 0x1Fu));
  S->SetProxyServer(Get(P, "ProxyServer"));
  S->SetProxyServerBypass(Get(P, "ProxyServerBypass"));
  S->GetProxyCredentials()->SetUserName(Get(P, "ProxyUserName"));
  S->GetProxyCredentials()->SetPassword(Get(P, "ProxyPassword"));
  S->SetNTService(Get(P, "NTService") == "1");
  S->SetLogonDialog(Get(P, "LogonDialog") == "1");
  TQvOAuth* O = S->GetOAuth();
  O->SetAppID(Get(P, "OAuthAppID"));
  O->SetClientSecret(Get(P, "OAuthClientSecret"));
  O->SetRedirectURI(Get(P, "OAuthRedirectURI"));
  O->SetAuthEndpoint(Get(P, "OAuthAuthEndpoint"));
  O->SetTokenEndpoint(Get(P, "OAuthTokenEndpoint"));
  O->SetScope(Get(P, "OAuthScope"));
  O->SetGrantType(static_cast<TQvOAuthGrantType>(std::clamp(Num("OAuthGrantType"), 0, 3)));
  S->GetAdditionalMailboxes()->SetCommaText(Get(P, "AdditionalMailboxes"));
}

// ---------------------------------------------------------------------------
// The file: "[QvEWSProfiles]" with DefaultProfile and PromptForProfile, then one
// "[Profile]" section per profile, its Name first. Values are escaped (\\, \n, \r).
// ---------------------------------------------------------------------------
std::string TQvEWSProfileContainer::SaveToText() {
  std::string R = "[QvEWSProfiles]\n";
  R += "DefaultProfile=" + Escape(FDefaultProfileName) + "\n";
  R += std::string("PromptForProfile=") + (FPromptForProfile ? "1" : "0") + "\n";
  for (const auto& [Name, P] : FProfiles) {
    R += "\n[Profile]\nName=" + Escape(Name) + "\n";
    // Sealing comes before escaping, and LoadFromText undoes them in reverse. An empty secret is
    // written as it is, and loading skips Unseal for it. Each Seal draws a new IV, so the text of
    // a secret differs from save to save even when the secret does not.
    for (const auto& [K, V] : P) R += K + "=" + Escape(IsSecret(K) && !V.empty() ? Seal(V) : V) + "\n";
  }
  return R;
}

// Everything is parsed into locals and taken over at the end, so a malformed line or a secret that
// cannot be unsealed leaves the container unchanged.
void TQvEWSProfileContainer::LoadFromText(std::string_view AText) {
  std::string Default;
  bool Prompt = false;
  std::vector<std::pair<std::string, TProfile>> Profiles;
  std::istringstream In{std::string(AText)};
  std::string Line;
  int LineNo = 0;
  bool InProfile = false;
  while (std::getline(In, Line)) {
    ++LineNo;
    // Accepts files with CR LF line ends; a carriage return that belongs to a value is escaped and
    // not affected.
    if (!Line.empty() && Line.back() == '\r') Line.pop_back();
    if (Line.empty()) continue;
    if (Line == "[QvEWSProfiles]") {
      InProfile = false;
      continue;
    }
    if (Line == "[Profile]") {
      InProfile = true;
      Profiles.emplace_back();
      continue;
    }
    // Only the first "=" splits the line, so a value may contain more of them, as Base64 padding
    // does: "K=a=" gives the key "K" and the value "a=".
    const auto Eq = Line.find('=');
    if (Eq == std::string::npos) throw EQvEWSError(Format("Invalid profile file at line %d", LineNo));
    const std::string K = Line.substr(0, Eq);
    std::string V = Unescape(std::string_view(Line).substr(Eq + 1));
    // Unknown keys are ignored here, but inside a profile they are kept and written back until
    // SaveProfile replaces that profile. InProfile is true only after a "[Profile]" line has added
    // an element, so back() below has one to refer to.
    if (!InProfile) {
      if (K == "DefaultProfile") Default = V;
      else if (K == "PromptForProfile") Prompt = V == "1";
    } else if (K == "Name") {
      Profiles.back().first = V;
    } else {
      if (IsSecret(K) && !V.empty()) V = Unseal(V);
      Profiles.back().second.emplace_back(K, std::move(V));
    }
  }
  FDefaultProfileName = Default;
  FPromptForProfile = Prompt;
  FProfiles = std::move(Profiles);
}

// Reads or creates the key on first need and caches it. Only Seal and Unseal ask for it, so a
// container without secrets creates no key file.
const std::string& TQvEWSProfileContainer::Key() {
  if (!FKey.empty()) return FKey;
  std::string K;
  {
    std::ifstream In(FKeyFileName, std::ios::binary);
    if (In) {
      std::ostringstream S;
      S << In.rdbuf();
      K = S.str();
      // A key of the wrong size is refused, not replaced: a new key would make every value sealed
      // under the old one unreadable.
      if (K.size() != cKeySize) throw EQvEWSError(Format("The key file \"%s\" is damaged", FKeyFileName));
    }
  }
  if (K.empty()) {
    if (const auto Slash = FKeyFileName.rfind('/'); Slash != std::string::npos && Slash > 0)
      MakeDirs(FKeyFileName.substr(0, Slash));
    K.resize(cKeySize);
    if (RAND_bytes(reinterpret_cast<unsigned char*>(K.data()), static_cast<int>(cKeySize)) != 1)
      throw EQvEWSError("No random bytes for the profile key");
    // O_EXCL makes the call fail if a key file exists after all, because another process has just
    // made it or because it could not be read above. An existing key is thus not overwritten.
    const int Fd = ::open(FKeyFileName.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (Fd < 0) throw EQvEWSError(Format("The key file \"%s\" cannot be created", FKeyFileName));
    const bool Ok = ::write(Fd, K.data(), K.size()) == static_cast<ssize_t>(K.size());
    ::close(Fd);
    if (!Ok) throw EQvEWSError(Format("The key file \"%s\" cannot be written", FKeyFileName));
  }
  // Cached only after the write succeeded, so nothing is sealed under a key that is not on disk.
  FKey = std::move(K);
  return FKey;
}

std::string TQvEWSProfileContainer::Seal(std::string_view APlain) {
  const std::string& K = Key();
  // One buffer holds all three parts: a secret of 8 bytes takes 12 + 8 + 16 = 36 bytes before
  // Base64.
  std::string Out(cIVSize + APlain.size() + cTagSize, '\0');
  auto* IV = reinterpret_cast<unsigned char*>(Out.data());
  // GCM loses its protection when an IV repeats under the same key, so each call draws a new one.
  if (RAND_bytes(IV, static_cast<int>(cIVSize)) != 1) throw EQvEWSError("No random bytes for the profile key");
  TCipherCtx C;
  int Len = 0;
  // The order is fixed: the tag exists only after the final step. GCM adds no padding, so the
  // ciphertext is as long as the plain text and the tag starts right behind it.
  if (!C.P || EVP_EncryptInit_ex(C.P, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(K.data()), IV) != 1 ||
      EVP_EncryptUpdate(C.P, IV + cIVSize, &Len, reinterpret_cast<const unsigned char*>(APlain.data()),
                        static_cast<int>(APlain.size())) != 1 ||
      EVP_EncryptFinal_ex(C.P, IV + cIVSize + Len, &Len) != 1 ||
      EVP_CIPHER_CTX_ctrl(C.P, EVP_CTRL_GCM_GET_TAG, static_cast<int>(cTagSize), IV + cIVSize + APlain.size()) != 1)
    throw EQvEWSError("A secret of the profile cannot be encrypted");
  return std::string(cSealedPrefix) + QvBase64Encode(Out);
}

std::string TQvEWSProfileContainer::Unseal(std::string_view ASealed) {
  // A secret typed into the file as plain text is rejected, not taken over.
  if (ASealed.substr(0, cSealedPrefix.size()) != cSealedPrefix)
    throw EQvEWSError("A secret of the profile file is not encrypted");
  const RawByteString Raw = QvBase64Decode(ASealed.substr(cSealedPrefix.size()));
  // At least 28 bytes are needed, or the unsigned subtraction for N would wrap around. With 40
  // bytes N is 12.
  if (Raw.size() < cIVSize + cTagSize) throw EQvEWSError("A secret of the profile file is damaged");
  const std::string& K = Key();
  const auto* IV = reinterpret_cast<const unsigned char*>(Raw.data());
  const std::size_t N = Raw.size() - cIVSize - cTagSize;
  std::string Plain(N, '\0');
  TCipherCtx C;
  int Len = 0;
  std::string Tag(Raw.substr(cIVSize + N));
  // The tag must be set before the final step, which checks it. Until that succeeds Plain holds
  // unverified bytes, so it is returned only after the whole chain has passed.
  if (!C.P || EVP_DecryptInit_ex(C.P, EVP_aes_256_gcm(), nullptr, reinterpret_cast<const unsigned char*>(K.data()), IV) != 1 ||
      EVP_DecryptUpdate(C.P, reinterpret_cast<unsigned char*>(Plain.data()), &Len, IV + cIVSize, static_cast<int>(N)) != 1 ||
      EVP_CIPHER_CTX_ctrl(C.P, EVP_CTRL_GCM_SET_TAG, static_cast<int>(cTagSize), Tag.data()) != 1 ||
      EVP_DecryptFinal_ex(C.P, reinterpret_cast<unsigned char*>(Plain.data()) + Len, &Len) != 1)
    throw EQvEWSError("A secret of the profile file cannot be decrypted (wrong key?)");
  return Plain;
}

}  // namespace qv
