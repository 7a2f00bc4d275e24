// The configuration store (URL reservations, listen addresses, certificate bindings in
// one JSON file of the configuration folder), the certificate stores (folders of PEM
// files), the TLS contexts made from them, header names and error texts.
#include "Platform/httpapi/Http.h"
#include "Platform/httpapi/HttpApi_Impl.h"
#include "Platform/rtl/AsciiCase.h"
#include "Platform/rtl/Unicode.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace qv::httpapi {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// A small JSON reader and writer for the store file
// ---------------------------------------------------------------------------
struct TJson {
  enum TKind { jNull, jBool, jNumber, jString, jArray, jObject } Kind = jNull;
  bool B = false;
  double N = 0;
  std::string S;
  std::vector<TJson> A;
  std::vector<std::string> Keys;  // an object: Keys[i] names A[i]
  const TJson* Get(std::string_view K) const {
    for (std::size_t I = 0; I < Keys.size(); ++I)
      if (Keys[I] == K) return &A[I];
    return nullptr;
  }
  std::string Str(std::string_view K) const {
    const TJson* V = Get(K);
    return V && V->Kind == jString ? V->S : std::string();
  }
};

class TJsonReader {
public:
  explicit TJsonReader(std::string_view T) : FT(T) {}
  bool Read(TJson& V, int Depth = 0) {
    Blank();
    if (Depth > 16 || FP >= FT.size()) return false;
    const char C = FT[FP];
    if (C == '{') {
      V.Kind = TJson::jObject;
      ++FP;
      Blank();
      if (Eat('}')) return true;
      do {
        Blank();
        TJson K;
        if (!ReadString(K.S)) return false;
        Blank();
        if (!Eat(':')) return false;
        TJson Item;
        if (!Read(Item, Depth + 1)) return false;
        V.Keys.push_back(std::move(K.S));
        V.A.push_back(std::move(Item));
        Blank();
      } while (Eat(','));
      return Eat('}');
    }
    if (C == '[') {
      V.Kind = TJson::jArray;
      ++FP;
      Blank();
      if (Eat(']')) return true;
      do {
        TJson Item;
        if (!Read(Item, Depth + 1)) return false;
        V.A.push_back(std::move(Item));
        Blank();
      } while (Eat(','));
      return Eat(']');
    }
    if (C == '"') {
      V.Kind = TJson::jString;
      return ReadString(V.S);
    }
    if (FT.substr(FP, 4) == "true") return FP += 4, V.Kind = TJson::jBool, V.B = true, true;
    if (FT.substr(FP, 5) == "false") return FP += 5, V.Kind = TJson::jBool, true;
    if (FT.substr(FP, 4) == "null") return FP += 4, true;
    const std::size_t Start = FP;
    while (FP < FT.size() && (std::isdigit(static_cast<unsigned char>(FT[FP])) || FT[FP] == '-' || FT[FP] == '.'))
      ++FP;
    if (FP == Start) return false;
    V.Kind = TJson::jNumber;
    V.N = std::strtod(std::string(FT.substr(Start, FP - Start)).c_str(), nullptr);
    return true;
  }
  bool AtEnd() {
    Blank();
    return FP == FT.size();
  }

private:
  void Blank() {
    while (FP < FT.size() && std::isspace(static_cast<unsigned char>(FT[FP]))) ++FP;
  }
  bool Eat(char C) {
    if (FP < FT.size() && FT[FP] == C) return ++FP, true;
    return false;
  }
  bool ReadString(std::string& S) {
    if (!Eat('"')) return false;
    while (FP < FT.size()) {
      char C = FT[FP++];
      if (C == '"') return true;
      if (C == '\\') {
        if (FP >= FT.size()) return false;
        C = FT[FP++];
        switch (C) {
          case 'n': S += '\n'; break;
          case 't': S += '\t'; break;
          case 'r': S += '\r'; break;
          case 'b': S += '\b'; break;
          case 'f': S += '\f'; break;
          case 'u': {
            if (FP + 4 > FT.size()) return false;
            const unsigned U = static_cast<unsigned>(std::strtoul(std::string(FT.substr(FP, 4)).c_str(), nullptr, 16));
            FP += 4;
            AppendUTF8(S, U);
            break;
          }
          default: S += C;
        }
      } else {
        S += C;
      }
    }
    return false;
  }
  std::string_view FT;
  std::size_t FP = 0;
};

void WriteJsonString(std::ostream& O, std::string_view S) {
  O << '"';
  for (char C : S) {
    if (C == '"' || C == '\\') O << '\\' << C;
    else if (static_cast<unsigned char>(C) < 0x20) {
      char B[8];
      std::snprintf(B, sizeof B, "\\u%04x", static_cast<unsigned char>(C));
      O << B;
    } else O << C;
  }
  O << '"';
}

// ---------------------------------------------------------------------------
// The store
// ---------------------------------------------------------------------------
struct TUrlAcl {
  std::string Prefix, Sddl;
};
struct TSslBinding {
  std::string Ip;
  USHORT Port = 0;
  std::string Hash;  // upper-case hex
  GUID AppId{};
  std::string Store;
};
struct TStore {
  std::vector<TUrlAcl> UrlAcl;
  std::vector<std::string> Listen;
  std::vector<TSslBinding> Ssl;
};

std::mutex gStoreLock;

std::string ToHex(const unsigned char* P, std::size_t N) {
  static const char cHex[] = "0123456789ABCDEF";
  std::string R;
  for (std::size_t I = 0; I < N; ++I) R += cHex[P[I] >> 4], R += cHex[P[I] & 15];
  return R;
}

std::string GuidText(const GUID& G) {
  char B[48];
  std::snprintf(B, sizeof B, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", G.Data1, G.Data2, G.Data3,
                G.Data4[0], G.Data4[1], G.Data4[2], G.Data4[3], G.Data4[4], G.Data4[5], G.Data4[6], G.Data4[7]);
  return B;
}

GUID ParseGuid(const std::string& S) {
  GUID G{};
  unsigned D[11] = {};
  if (std::sscanf(S.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}", &D[0], &D[1], &D[2], &D[3], &D[4], &D[5],
                  &D[6], &D[7], &D[8], &D[9], &D[10]) == 11) {
    G.Data1 = D[0];
    G.Data2 = static_cast<std::uint16_t>(D[1]);
    G.Data3 = static_cast<std::uint16_t>(D[2]);
    for (int I = 0; I < 8; ++I) G.Data4[I] = static_cast<std::uint8_t>(D[3 + I]);
  }
  return G;
}

fs::path StoreFile() { return fs::path(HttpApiConfigDirectory()) / "config.json"; }

/// Holds the store's file lock (other processes share the folder).
struct TFileLock {
  int Fd = -1;
  TFileLock() {
    std::error_code E;
    fs::create_directories(HttpApiConfigDirectory(), E);
    Fd = ::open((fs::path(HttpApiConfigDirectory()) / "config.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (Fd >= 0) ::flock(Fd, LOCK_EX);
  }
  ~TFileLock() {
    if (Fd >= 0) ::close(Fd);
  }
};

TStore LoadStore() {
  TStore S;
  std::ifstream F(StoreFile(), std::ios::binary);
  if (!F) return S;
  std::stringstream B;
  B << F.rdbuf();
  const std::string Text = B.str();
  TJson Root;
  TJsonReader R(Text);
  if (!R.Read(Root) || Root.Kind != TJson::jObject) return S;  // a broken file reads as empty
  if (const TJson* U = Root.Get("urlacl"))
    for (const auto& E : U->A) S.UrlAcl.push_back({E.Str("prefix"), E.Str("sddl")});
  if (const TJson* L = Root.Get("iplisten"))
    for (const auto& E : L->A)
      if (E.Kind == TJson::jString) S.Listen.push_back(E.S);
  if (const TJson* C = Root.Get("sslcert"))
    for (const auto& E : C->A) {
      TSslBinding B2;
      B2.Ip = E.Str("ip");
      const TJson* P = E.Get("port");
      B2.Port = P && P->Kind == TJson::jNumber ? static_cast<USHORT>(P->N) : 0;
      B2.Hash = E.Str("hash");
      B2.AppId = ParseGuid(E.Str("appid"));
      B2.Store = E.Str("store");
      S.Ssl.push_back(std::move(B2));
    }
  return S;
}

bool SaveStore(const TStore& S) {
  std::ostringstream O;
  O << "{\n  \"urlacl\": [";
  for (std::size_t I = 0; I < S.UrlAcl.size(); ++I) {
    O << (I ? ",\n    " : "\n    ") << "{\"prefix\": ";
    WriteJsonString(O, S.UrlAcl[I].Prefix);
    O << ", \"sddl\": ";
    WriteJsonString(O, S.UrlAcl[I].Sddl);
    O << "}";
  }
  O << "],\n  \"iplisten\": [";
  for (std::size_t I = 0; I < S.Listen.size(); ++I) {
    O << (I ? ", " : "");
    WriteJsonString(O, S.Listen[I]);
  }
  O << "],\n  \"sslcert\": [";
  for (std::size_t I = 0; I < S.Ssl.size(); ++I) {
    const auto& B = S.Ssl[I];
    O << (I ? ",\n    " : "\n    ") << "{\"ip\": ";
    WriteJsonString(O, B.Ip);
    O << ", \"port\": " << B.Port << ", \"hash\": ";
    WriteJsonString(O, B.Hash);
    O << ", \"appid\": ";
    WriteJsonString(O, GuidText(B.AppId));
    O << ", \"store\": ";
    WriteJsonString(O, B.Store);
    O << "}";
  }
  O << "]\n}\n";
  const fs::path Target = StoreFile();
  const fs::path Tmp = Target.string() + ".tmp";
  {
    std::ofstream F(Tmp, std::ios::binary | std::ios::trunc);
    if (!F) return false;
    F << O.str();
    if (!F) return false;
  }
  std::error_code E;
  fs::rename(Tmp, Target, E);
  return !E;
}

std::string AddressText(const sockaddr* A) {
  char B[INET6_ADDRSTRLEN] = "";
  if (!A) return {};
  if (A->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(A)->sin_addr, B, sizeof B);
    return B;
  }
  if (A->sa_family == AF_INET6) {
    const auto* S6 = reinterpret_cast<const sockaddr_in6*>(A);
    ::inet_ntop(AF_INET6, &S6->sin6_addr, B, sizeof B);
    std::string R = B;
    if (S6->sin6_scope_id) R += "%" + std::to_string(S6->sin6_scope_id);
    return R;
  }
  return {};
}

USHORT AddressPort(const sockaddr* A) {
  if (!A) return 0;
  if (A->sa_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(A)->sin_port);
  if (A->sa_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(A)->sin6_port);
  return 0;
}

/// Writes a socket address from text (with a "%scope" for IPv6); false when it is none.
bool TextToAddress(const std::string& T, USHORT APort, sockaddr_storage& SS) {
  std::memset(&SS, 0, sizeof SS);
  auto& S4 = reinterpret_cast<sockaddr_in&>(SS);
  if (::inet_pton(AF_INET, T.c_str(), &S4.sin_addr) == 1) {
    S4.sin_family = AF_INET;
    S4.sin_port = htons(APort);
    return true;
  }
  auto& S6 = reinterpret_cast<sockaddr_in6&>(SS);
  std::string H = T;
  if (const auto P = H.find('%'); P != std::string::npos) {
    S6.sin6_scope_id = static_cast<std::uint32_t>(std::strtoul(H.c_str() + P + 1, nullptr, 10));
    H.resize(P);
  }
  if (::inet_pton(AF_INET6, H.c_str(), &S6.sin6_addr) == 1) {
    S6.sin6_family = AF_INET6;
    S6.sin6_port = htons(APort);
    return true;
  }
  return false;
}

bool ValidStoreName(const std::string& S) {
  if (S.empty() || S.size() > 64 || S == "." || S == "..") return false;
  for (char C : S)
    if (!(std::isalnum(static_cast<unsigned char>(C)) || C == '_' || C == '-' || C == '.')) return false;
  return true;
}

// ---------------------------------------------------------------------------
// Certificates and TLS contexts
// ---------------------------------------------------------------------------
std::string Thumbprint(X509* X) {
  unsigned char Md[EVP_MAX_MD_SIZE];
  unsigned N = 0;
  if (!X509_digest(X, EVP_sha1(), Md, &N)) return {};
  return ToHex(Md, N);
}

X509* ReadCert(const fs::path& P) {
  FILE* F = std::fopen(P.c_str(), "rb");
  if (!F) return nullptr;
  X509* X = PEM_read_X509(F, nullptr, nullptr, nullptr);
  std::fclose(F);
  ERR_clear_error();
  return X;
}

EVP_PKEY* ReadKey(const fs::path& P) {
  FILE* F = std::fopen(P.c_str(), "rb");
  if (!F) return nullptr;
  EVP_PKEY* K = PEM_read_PrivateKey(F, nullptr, nullptr, nullptr);
  std::fclose(F);
  ERR_clear_error();
  return K;
}

std::mutex gTlsLock;
std::map<std::string, SSL_CTX*> gTlsContexts;

SSL_CTX* MakeContext(const std::string& AStore, const std::string& AHash) {
  const fs::path Dir = fs::path(HttpApiConfigDirectory()) / "certs" / AStore;
  std::error_code E;
  for (const auto& Entry : fs::directory_iterator(Dir, E)) {
    const auto Ext = Entry.path().extension();
    if (Ext != ".pem" && Ext != ".crt") continue;
    X509* X = ReadCert(Entry.path());
    if (!X) continue;
    if (Thumbprint(X) != AHash) {
      X509_free(X);
      continue;
    }
    EVP_PKEY* K = ReadKey(Entry.path());
    if (!K) K = ReadKey(fs::path(Entry.path()).replace_extension(".key"));
    SSL_CTX* Ctx = K ? SSL_CTX_new(TLS_server_method()) : nullptr;
    if (Ctx) {
      SSL_CTX_set_min_proto_version(Ctx, TLS1_2_VERSION);
      SSL_CTX_set_options(Ctx, SSL_OP_NO_RENEGOTIATION);
      if (SSL_CTX_use_certificate(Ctx, X) != 1 || SSL_CTX_use_PrivateKey(Ctx, K) != 1 ||
          SSL_CTX_check_private_key(Ctx) != 1) {
        SSL_CTX_free(Ctx);
        Ctx = nullptr;
      } else {
        // The rest of the chain, when the file carries one.
        if (FILE* F = std::fopen(Entry.path().c_str(), "rb")) {
          if (X509* First = PEM_read_X509(F, nullptr, nullptr, nullptr)) {
            X509_free(First);
            while (X509* Extra = PEM_read_X509(F, nullptr, nullptr, nullptr))
              if (SSL_CTX_add_extra_chain_cert(Ctx, Extra) != 1) X509_free(Extra);
          }
          std::fclose(F);
        }
      }
    }
    ERR_clear_error();
    if (K) EVP_PKEY_free(K);
    X509_free(X);
    if (Ctx) return Ctx;
  }
  return nullptr;
}

}  // namespace

void ClearTlsContexts() noexcept {
  std::lock_guard G(gTlsLock);
  for (auto& [Key, Ctx] : gTlsContexts) SSL_CTX_free(Ctx);  // connections keep their own reference
  gTlsContexts.clear();
}

std::vector<std::string> ConfigListenAddresses() {
  std::lock_guard G(gStoreLock);
  TFileLock F;
  return LoadStore().Listen;
}

SSL_CTX* TlsContextForPort(const sockaddr* ALocal) {
  const std::string Ip = AddressText(ALocal);
  const USHORT Port = AddressPort(ALocal);
  TSslBinding Found;
  {
    std::lock_guard G(gStoreLock);
    TFileLock F;
    const TStore S = LoadStore();
    const TSslBinding* Best = nullptr;
    for (const auto& B : S.Ssl) {
      if (B.Port != Port) continue;
      if (B.Ip == Ip) Best = &B;
      else if (!Best && (B.Ip == "0.0.0.0" || B.Ip == "::")) Best = &B;
    }
    if (!Best) return nullptr;
    Found = *Best;
  }
  std::lock_guard G(gTlsLock);
  const std::string Key = Found.Store + "|" + Found.Hash;
  auto It = gTlsContexts.find(Key);
  if (It != gTlsContexts.end()) return It->second;
  SSL_CTX* Ctx = MakeContext(Found.Store, Found.Hash);
  if (Ctx) gTlsContexts.emplace(Key, Ctx);
  return Ctx;
}

}  // namespace qv::httpapi

namespace qv {

using namespace httpapi;

std::string HttpApiConfigDirectory() {
  const std::string Dir = Settings().ConfigDirectory;
  if (!Dir.empty()) return Dir;
  if (const char* X = std::getenv("XDG_CONFIG_HOME"); X && *X) return std::string(X) + "/qv/httpapi";
  if (const char* H = std::getenv("HOME"); H && *H) return std::string(H) + "/.config/qv/httpapi";
  return "/tmp/qv-httpapi";
}

ULONG HttpApiImportCertificate(const std::string& AStoreName, const std::string& ACertFile, const std::string& AKeyFile,
                               std::string& AThumbprint) {
  AThumbprint.clear();
  if (!ValidStoreName(AStoreName)) return ERROR_INVALID_NAME;
  X509* X = ReadCert(ACertFile);
  if (!X) return std::filesystem::exists(ACertFile) ? ERROR_INVALID_DATA : ERROR_FILE_NOT_FOUND;
  EVP_PKEY* K = ReadKey(AKeyFile.empty() ? ACertFile : AKeyFile);
  ULONG Result = NO_ERROR;
  if (!K) {
    Result = std::filesystem::exists(AKeyFile.empty() ? ACertFile : AKeyFile) ? ERROR_INVALID_DATA : ERROR_FILE_NOT_FOUND;
  } else if (X509_check_private_key(X, K) != 1) {
    Result = ERROR_INVALID_DATA;
  } else {
    AThumbprint = Thumbprint(X);
    const fs::path Dir = fs::path(HttpApiConfigDirectory()) / "certs" / AStoreName;
    std::error_code E;
    fs::create_directories(Dir, E);
    const fs::path Target = Dir / (AThumbprint + ".pem");
    // The key is a secret: the file is readable by its owner only.
    const int Fd = ::open(Target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* F = Fd >= 0 ? ::fdopen(Fd, "wb") : nullptr;
    if (!F || PEM_write_X509(F, X) != 1 || PEM_write_PrivateKey(F, K, nullptr, nullptr, 0, nullptr, nullptr) != 1)
      Result = ERROR_ACCESS_DENIED;
    if (F) std::fclose(F);
    else if (Fd >= 0) ::close(Fd);
  }
  ERR_clear_error();
  if (K) EVP_PKEY_free(K);
  X509_free(X);
  if (Result != NO_ERROR) AThumbprint.clear();
  return Result;
}

extern "C" {

ULONG HttpQueryServiceConfiguration(HANDLE ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId, void* pInput,
                                    ULONG InputLength, void* pOutput, ULONG OutputLength, ULONG* pReturnLength,
                                    OVERLAPPED* pOverlapped) {
  if (ServiceHandle || pOverlapped) return ERROR_INVALID_PARAMETER;
  if (pReturnLength) *pReturnLength = 0;
  std::lock_guard G(gStoreLock);
  TFileLock FL;
  const TStore S = LoadStore();
  auto Fits = [&](std::size_t ANeed) -> ULONG {
    if (pReturnLength) *pReturnLength = static_cast<ULONG>(ANeed);
    return !pOutput || OutputLength < ANeed ? ERROR_INSUFFICIENT_BUFFER : NO_ERROR;
  };
  switch (ConfigId) {
    case HttpServiceConfigUrlAclInfo: {
      if (!pInput || InputLength < sizeof(HTTP_SERVICE_CONFIG_URLACL_QUERY)) return ERROR_INVALID_PARAMETER;
      const auto* Q = static_cast<const HTTP_SERVICE_CONFIG_URLACL_QUERY*>(pInput);
      const TUrlAcl* Item = nullptr;
      if (Q->QueryDesc == HttpServiceConfigQueryNext) {
        if (Q->dwToken >= S.UrlAcl.size()) return ERROR_NO_MORE_ITEMS;
        Item = &S.UrlAcl[Q->dwToken];
      } else if (Q->QueryDesc == HttpServiceConfigQueryExact) {
        if (!Q->KeyDesc.pUrlPrefix) return ERROR_INVALID_PARAMETER;
        for (const auto& U : S.UrlAcl)
          if (U.Prefix == Q->KeyDesc.pUrlPrefix) Item = &U;
        if (!Item) return ERROR_FILE_NOT_FOUND;
      } else {
        return ERROR_INVALID_PARAMETER;
      }
      const std::size_t Need = sizeof(HTTP_SERVICE_CONFIG_URLACL_SET) + Item->Prefix.size() + Item->Sddl.size() + 2;
      if (const ULONG E = Fits(Need)) return E;
      auto* Out = static_cast<HTTP_SERVICE_CONFIG_URLACL_SET*>(pOutput);
      char* P = reinterpret_cast<char*>(Out + 1);
      std::memcpy(P, Item->Prefix.c_str(), Item->Prefix.size() + 1);
      Out->KeyDesc.pUrlPrefix = P;
      P += Item->Prefix.size() + 1;
      std::memcpy(P, Item->Sddl.c_str(), Item->Sddl.size() + 1);
      Out->ParamDesc.pStringSecurityDescriptor = P;
      return NO_ERROR;
    }
    case HttpServiceConfigIPListenList: {
      if (S.Listen.empty()) return ERROR_NOT_FOUND;
      const std::size_t Need = offsetof(HTTP_SERVICE_CONFIG_IP_LISTEN_QUERY, AddrList) + S.Listen.size() * sizeof(sockaddr_storage);
      if (const ULONG E = Fits(Need)) return E;
      auto* Out = static_cast<HTTP_SERVICE_CONFIG_IP_LISTEN_QUERY*>(pOutput);
      std::memset(Out, 0, Need);
      Out->AddrCount = static_cast<ULONG>(S.Listen.size());
      for (std::size_t I = 0; I < S.Listen.size(); ++I) TextToAddress(S.Listen[I], 0, Out->AddrList[I]);
      return NO_ERROR;
    }
    case HttpServiceConfigSSLCertInfo: {
      if (!pInput || InputLength < sizeof(HTTP_SERVICE_CONFIG_SSL_QUERY)) return ERROR_INVALID_PARAMETER;
      const auto* Q = static_cast<const HTTP_SERVICE_CONFIG_SSL_QUERY*>(pInput);
      const TSslBinding* Item = nullptr;
      if (Q->QueryDesc == HttpServiceConfigQueryNext) {
        if (Q->dwToken >= S.Ssl.size()) return ERROR_NO_MORE_ITEMS;
        Item = &S.Ssl[Q->dwToken];
      } else if (Q->QueryDesc == HttpServiceConfigQueryExact) {
        if (!Q->KeyDesc.pIpPort) return ERROR_INVALID_PARAMETER;
        const std::string Ip = AddressText(Q->KeyDesc.pIpPort);
        const USHORT Port = AddressPort(Q->KeyDesc.pIpPort);
        for (const auto& B : S.Ssl)
          if (B.Ip == Ip && B.Port == Port) Item = &B;
        if (!Item) return ERROR_FILE_NOT_FOUND;
      } else {
        return ERROR_INVALID_PARAMETER;
      }
      std::string HashBytes;
      for (std::size_t I = 0; I + 1 < Item->Hash.size(); I += 2)
        HashBytes += static_cast<char>(std::strtoul(Item->Hash.substr(I, 2).c_str(), nullptr, 16));
      const std::size_t Need = sizeof(HTTP_SERVICE_CONFIG_SSL_SET) + sizeof(sockaddr_storage) + HashBytes.size() +
                               Item->Store.size() + 1;
      if (const ULONG E = Fits(Need)) return E;
      auto* Out = static_cast<HTTP_SERVICE_CONFIG_SSL_SET*>(pOutput);
      std::memset(Out, 0, Need);
      auto* Addr = reinterpret_cast<sockaddr_storage*>(Out + 1);
      TextToAddress(Item->Ip, Item->Port, *Addr);
      char* P = reinterpret_cast<char*>(Addr + 1);
      std::memcpy(P, HashBytes.data(), HashBytes.size());
      Out->KeyDesc.pIpPort = reinterpret_cast<sockaddr*>(Addr);
      Out->ParamDesc.SslHashLength = static_cast<ULONG>(HashBytes.size());
      Out->ParamDesc.pSslHash = P;
      P += HashBytes.size();
      std::memcpy(P, Item->Store.c_str(), Item->Store.size() + 1);
      Out->ParamDesc.pSslCertStoreName = Item->Store.empty() ? nullptr : P;
      Out->ParamDesc.AppId = Item->AppId;
      return NO_ERROR;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

namespace {
ULONG ChangeConfig(HTTP_SERVICE_CONFIG_ID ConfigId, void* pConfig, ULONG Length, bool ADelete) {
  if (!pConfig) return ERROR_INVALID_PARAMETER;
  std::lock_guard G(gStoreLock);
  TFileLock FL;
  TStore S = LoadStore();
  switch (ConfigId) {
    case HttpServiceConfigUrlAclInfo: {
      if (Length < sizeof(HTTP_SERVICE_CONFIG_URLACL_SET)) return ERROR_INVALID_PARAMETER;
      const auto* In = static_cast<const HTTP_SERVICE_CONFIG_URLACL_SET*>(pConfig);
      if (!In->KeyDesc.pUrlPrefix) return ERROR_INVALID_PARAMETER;
      const std::string Prefix = In->KeyDesc.pUrlPrefix;
      auto It = std::find_if(S.UrlAcl.begin(), S.UrlAcl.end(), [&](const TUrlAcl& U) { return U.Prefix == Prefix; });
      if (ADelete) {
        if (It == S.UrlAcl.end()) return ERROR_FILE_NOT_FOUND;
        S.UrlAcl.erase(It);
      } else {
        if (It != S.UrlAcl.end()) return ERROR_ALREADY_EXISTS;
        if (!In->ParamDesc.pStringSecurityDescriptor || !*In->ParamDesc.pStringSecurityDescriptor)
          return ERROR_INVALID_PARAMETER;
        S.UrlAcl.push_back({Prefix, In->ParamDesc.pStringSecurityDescriptor});
      }
      break;
    }
    case HttpServiceConfigIPListenList: {
      if (Length < sizeof(HTTP_SERVICE_CONFIG_IP_LISTEN_PARAM)) return ERROR_INVALID_PARAMETER;
      const auto* In = static_cast<const HTTP_SERVICE_CONFIG_IP_LISTEN_PARAM*>(pConfig);
      const std::string Text = AddressText(In->pAddress);
      if (Text.empty()) return ERROR_INVALID_PARAMETER;
      auto It = std::find(S.Listen.begin(), S.Listen.end(), Text);
      if (ADelete) {
        if (It == S.Listen.end()) return ERROR_FILE_NOT_FOUND;
        S.Listen.erase(It);
      } else {
        if (It != S.Listen.end()) return ERROR_ALREADY_EXISTS;
        S.Listen.push_back(Text);
      }
      break;
    }
    case HttpServiceConfigSSLCertInfo: {
      if (Length < sizeof(HTTP_SERVICE_CONFIG_SSL_SET)) return ERROR_INVALID_PARAMETER;
      const auto* In = static_cast<const HTTP_SERVICE_CONFIG_SSL_SET*>(pConfig);
      const std::string Ip = AddressText(In->KeyDesc.pIpPort);
      const USHORT Port = AddressPort(In->KeyDesc.pIpPort);
      if (Ip.empty() || !Port) return ERROR_INVALID_PARAMETER;
      auto It = std::find_if(S.Ssl.begin(), S.Ssl.end(), [&](const TSslBinding& B) { return B.Ip == Ip && B.Port == Port; });
      if (ADelete) {
        if (It == S.Ssl.end()) return ERROR_FILE_NOT_FOUND;
        S.Ssl.erase(It);
        break;
      }
      if (It != S.Ssl.end()) return ERROR_ALREADY_EXISTS;
      const auto& P = In->ParamDesc;
      if (!P.pSslHash || !P.SslHashLength || P.SslHashLength > 64) return ERROR_INVALID_PARAMETER;
      TSslBinding B;
      B.Ip = Ip;
      B.Port = Port;
      B.Hash = ToHex(static_cast<const unsigned char*>(P.pSslHash), P.SslHashLength);
      B.AppId = P.AppId;
      B.Store = P.pSslCertStoreName && *P.pSslCertStoreName ? P.pSslCertStoreName : "MY";
      if (!ValidStoreName(B.Store)) return ERROR_INVALID_PARAMETER;
      // The certificate must be in the store with its private key.
      SSL_CTX* Ctx = MakeContext(B.Store, B.Hash);
      if (!Ctx) return ERROR_NO_SUCH_LOGON_SESSION;
      SSL_CTX_free(Ctx);
      S.Ssl.push_back(std::move(B));
      break;
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
  return SaveStore(S) ? NO_ERROR : ERROR_ACCESS_DENIED;
}
}  // namespace

ULONG HttpSetServiceConfiguration(HANDLE ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId, void* pConfigInformation,
                                  ULONG ConfigInformationLength, OVERLAPPED* pOverlapped) {
  if (ServiceHandle || pOverlapped) return ERROR_INVALID_PARAMETER;
  return ChangeConfig(ConfigId, pConfigInformation, ConfigInformationLength, false);
}

ULONG HttpDeleteServiceConfiguration(HANDLE ServiceHandle, HTTP_SERVICE_CONFIG_ID ConfigId, void* pConfigInformation,
                                     ULONG ConfigInformationLength, OVERLAPPED* pOverlapped) {
  if (ServiceHandle || pOverlapped) return ERROR_INVALID_PARAMETER;
  return ChangeConfig(ConfigId, pConfigInformation, ConfigInformationLength, true);
}

}  // extern "C"

// ---------------------------------------------------------------------------
// Header names and error texts
// ---------------------------------------------------------------------------
namespace {
constexpr const char* cCommonHeaders[20] = {
    "Cache-Control", "Connection", "Date", "Keep-Alive", "Pragma", "Trailer", "Transfer-Encoding",
    "Upgrade", "Via", "Warning", "Allow", "Content-Length", "Content-Type", "Content-Encoding",
    "Content-Language", "Content-Location", "Content-MD5", "Content-Range", "Expires", "Last-Modified"};
constexpr const char* cRequestHeaders[21] = {
    "Accept", "Accept-Charset", "Accept-Encoding", "Accept-Language", "Authorization", "Cookie", "Expect",
    "From", "Host", "If-Match", "If-Modified-Since", "If-None-Match", "If-Range", "If-Unmodified-Since",
    "Max-Forwards", "Proxy-Authorization", "Referer", "Range", "TE", "Translate", "User-Agent"};
constexpr const char* cResponseHeaders[10] = {"Accept-Ranges", "Age", "ETag", "Location", "Proxy-Authenticate",
                                              "Retry-After", "Server", "Set-Cookie", "Vary", "WWW-Authenticate"};
}  // namespace

const char* HttpKnownHeaderName(int AId, bool AResponse) noexcept {
  if (AId < 0) return nullptr;
  if (AId < 20) return cCommonHeaders[AId];
  if (AResponse) return AId < HttpHeaderResponseMaximum ? cResponseHeaders[AId - 20] : nullptr;
  return AId < HttpHeaderRequestMaximum ? cRequestHeaders[AId - 20] : nullptr;
}

int HttpRequestHeaderId(const char* AName, std::size_t ALength) noexcept {
  const std::string_view Name(AName, ALength);
  auto Same = [&](const char* K) { return AsciiSameText(K, Name); };
  for (int I = 0; I < 20; ++I)
    if (Same(cCommonHeaders[I])) return I;
  for (int I = 0; I < 21; ++I)
    if (Same(cRequestHeaders[I])) return 20 + I;
  return -1;
}

std::string HttpApiErrorMessage(ULONG Code) {
  switch (Code) {
    case NO_ERROR: return "The operation completed successfully.";
    case ERROR_FILE_NOT_FOUND: return "The system cannot find the file specified.";
    case ERROR_ACCESS_DENIED: return "Access is denied.";
    case ERROR_INVALID_HANDLE: return "The handle is invalid.";
    case ERROR_NOT_ENOUGH_MEMORY: return "Not enough memory resources are available to process this command.";
    case ERROR_INVALID_DATA: return "The data is invalid.";
    case ERROR_SHARING_VIOLATION: return "The process cannot access the file because it is being used by another process.";
    case ERROR_HANDLE_EOF: return "Reached the end of the file.";
    case ERROR_NOT_SUPPORTED: return "The request is not supported.";
    case ERROR_INVALID_PARAMETER: return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER: return "The data area passed to a system call is too small.";
    case ERROR_INVALID_NAME: return "The filename, directory name, or volume label syntax is incorrect.";
    case ERROR_ALREADY_EXISTS: return "Cannot create a file when that file already exists.";
    case ERROR_MORE_DATA: return "More data is available.";
    case ERROR_NO_MORE_ITEMS: return "No more data is available.";
    case ERROR_OPERATION_ABORTED: return "The I/O operation has been aborted because of either a thread exit or an application request.";
    case ERROR_IO_PENDING: return "Overlapped I/O operation is in progress.";
    case ERROR_NOT_FOUND: return "Element not found.";
    case ERROR_DLL_INIT_FAILED: return "A dynamic link library (DLL) initialization routine failed.";
    case ERROR_CONNECTION_INVALID: return "An operation was attempted on a nonexistent network connection.";
    case ERROR_NO_SUCH_LOGON_SESSION: return "A specified logon session does not exist. It may already have been terminated.";
    default: return "Unknown error " + std::to_string(Code) + ".";
  }
}

}  // namespace qv
