// qvhttpd: a small web server on the HTTP server component.
//
//   qvhttpd --raw PORT
//       answers every request with a text that echoes the method, the cooked URL and
//       the request headers as the server API splits them (known slots, unknown list).
//   qvhttpd [--port P] [--root DIR] [--threads N] [--auth basic|digest --user U:P]
//           [--https --cert FILE --key FILE]
//       serves the folder DIR (static files with ranges, deflate for text, error pages,
//       server-side includes in .shtml files) and a small text at /hello.
//
// Prints its URL on start and stops on Ctrl-C.
#include "Components/network/server/uQvHTTPServer.h"
#include "Components/network/server/uQvHTTPServerConfig.h"
#include "examples/common/QvExampleServer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace qv;

namespace {

namespace fs = std::filesystem;

struct TOptions {
  bool Raw = false;
  int Port = 8080;
  std::string Root = ".";
  int Threads = 128;
  std::string Auth;  // basic or digest
  std::string User, Password;
  bool Https = false;
  std::string Cert, Key;
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: qvhttpd --raw PORT\n"
               "       qvhttpd [--port P] [--root DIR] [--threads N] [--auth basic|digest --user U:P]\n"
               "               [--https --cert FILE --key FILE]\n");
  std::exit(2);
}

const char* MimeType(const std::string& AExt, bool& AText) {
  struct TMime {
    const char* Ext;
    const char* Type;
    bool Text;
  };
  static const TMime cTypes[] = {
      {".html", "text/html; charset=utf-8", true}, {".htm", "text/html; charset=utf-8", true},
      {".shtml", "text/shtml; charset=utf-8", true}, {".css", "text/css", true},
      {".js", "application/javascript", true},     {".json", "application/json", true},
      {".txt", "text/plain; charset=utf-8", true}, {".xml", "application/xml", true},
      {".svg", "image/svg+xml", true},             {".png", "image/png", false},
      {".jpg", "image/jpeg", false},               {".gif", "image/gif", false},
      {".ico", "image/x-icon", false},             {".pdf", "application/pdf", false}};
  for (const auto& T : cTypes)
    if (AExt == T.Ext) {
      AText = T.Text;
      return T.Type;
    }
  AText = false;
  return "application/octet-stream";
}

/// The raw handler: the request as the API delivered it.
void RawHandler(TQvCustomHTTPServer*, TQvHTTPServerResponseThread* W) {
  const HTTP_REQUEST_V2* R = W->Request();
  static const char* const cVerbs[] = {"Unparsed", "Unknown", "Invalid", "OPTIONS", "GET", "HEAD", "POST",
                                       "PUT", "DELETE", "TRACE", "CONNECT", "TRACK", "MOVE", "COPY",
                                       "PROPFIND", "PROPPATCH", "MKCOL", "LOCK", "UNLOCK", "SEARCH"};
  std::string Text = "method: ";
  Text += R->Verb == HttpVerbUnknown && R->pUnknownVerb ? std::string(R->pUnknownVerb, R->UnknownVerbLength)
                                                        : cVerbs[std::min<int>(R->Verb, HttpVerbSEARCH)];
  Text += "\nurl: " + std::string(R->CookedUrl.pFullUrl, R->CookedUrl.FullUrlLength) + "\nknown:\n";
  for (int I = 0; I < HttpHeaderRequestMaximum; ++I) {
    const std::string V = W->GetHeaderValue(static_cast<THTTP_HEADER_ID>(I));
    if (!V.empty()) Text += "  " + std::to_string(I) + " " + HttpKnownHeaderName(I, false) + ": " + V + "\n";
  }
  Text += "unknown:\n";
  std::string Name;
  for (Word I = 0; I < R->Headers.UnknownHeaderCount; ++I) {
    const std::string V = W->GetUnknownHeaderValue(I, Name);
    Text += "  " + Name + ": " + V + "\n";
  }
  IRef<IQvBodyContent> Body;
  if (W->GetBody(Body)) Text += "body: " + std::to_string(Body->GetSize()) + " bytes\n";
  HTTP_RESPONSE_V1 Resp{};
  Resp.StatusCode = 200;
  Resp.pReason = "OK";
  Resp.ReasonLength = 2;
  const std::string Length = std::to_string(Text.size());
  Resp.Headers.KnownHeaders[HttpHeaderContentType] = {25, "text/plain; charset=utf-8"};
  Resp.Headers.KnownHeaders[HttpHeaderContentLength] = {static_cast<USHORT>(Length.size()), Length.c_str()};
  Cardinal Sent = 0;
  if (W->SendHttpResponse(HTTP_SEND_RESPONSE_FLAG_MORE_DATA, &Resp, Sent) != NO_ERROR) return;
  HTTP_DATA_CHUNK C{};
  C.DataChunkType = HttpDataChunkFromMemory;
  C.FromMemory.pBuffer = Text.data();
  C.FromMemory.BufferLength = static_cast<ULONG>(Text.size());
  W->SendHttpResponseEntityBody(0, 1, &C, Sent);
}

/// Serves the folder.
void FileHandler(const fs::path& ARoot, TQvCustomHTTPServer*, PQvHTTPServerRequest ARequest, TQvHTTPServerResponse* AResponse) {
  const std::string& Path = ARequest->UrlData.FilePath;
  if (Path == "/hello") {
    AResponse->SetContentType("text/plain");
    AResponse->SetResponseText("Hello world!");
    return;
  }
  if (ARequest->HttpVerb != HttpVerbGET && ARequest->HttpVerb != HttpVerbHEAD)
    throw EQvHTTPException("Method not allowed", 405);
  std::error_code E;
  fs::path File = fs::weakly_canonical(ARoot / fs::path(Path.empty() ? "/" : Path).relative_path(), E);
  if (!E && fs::is_directory(File)) File /= "index.html";
  const fs::path Rel = File.lexically_relative(ARoot);
  // The cooked URL has no dot segments; links that lead out of the folder are refused.
  if (E || Rel.empty() || *Rel.begin() == "..") throw EQvHTTPForbidden("Forbidden", 403);
  if (!fs::is_regular_file(File)) throw EQvHTTPNotFound("Not found", 404);
  bool Text = false;
  AResponse->SetContentType(MimeType(File.extension().string(), Text));
  const auto Size = fs::file_size(File, E);
  if (Text && !E && Size <= 256 * 1024 && File.extension() != ".shtml") {
    // Text goes compressed to clients that take deflate.
    std::FILE* F = std::fopen(File.c_str(), "rb");
    if (!F) throw EQvHTTPForbidden("Forbidden", 403);
    std::string Data(Size, '\0');
    const std::size_t N = std::fread(Data.data(), 1, Size, F);
    std::fclose(F);
    Data.resize(N);
    AResponse->SetResponseText(Data);
    AResponse->SetContentEncoding("deflate");
    return;
  }
  AResponse->SetResponseFileName(File.string());
  AResponse->SetPartialContent(true);
}

}  // namespace

int main(int argc, char** argv) {
  TOptions O;
  for (qvexample::TOptionWalk Args(argc, argv, Usage); Args.Next();) {
    const std::string& A = Args.Option();
    if (A == "--raw") {
      O.Raw = true;
      O.Port = std::atoi(Args.Value().c_str());
    } else if (A == "--port") {
      O.Port = std::atoi(Args.Value().c_str());
    } else if (A == "--root") {
      O.Root = Args.Value();
    } else if (A == "--threads") {
      O.Threads = std::atoi(Args.Value().c_str());
    } else if (A == "--auth") {
      O.Auth = Args.Value();
      if (O.Auth != "basic" && O.Auth != "digest") Usage();
    } else if (A == "--user") {
      const std::string U = Args.Value();
      const auto C = U.find(':');
      if (C == std::string::npos) Usage();
      O.User = U.substr(0, C);
      O.Password = U.substr(C + 1);
    } else if (A == "--https") {
      O.Https = true;
    } else if (A == "--cert") {
      O.Cert = Args.Value();
    } else if (A == "--key") {
      O.Key = Args.Value();
    } else {
      Usage();
    }
  }
  if (O.Port <= 0 || O.Port > 65535 || (!O.Auth.empty() && O.User.empty()) || (O.Https && O.Cert.empty())) Usage();

  const qvexample::TStopSignals Stop;
  return qvexample::RunOrReport("qvhttpd", [&] {
    const std::string Scheme = O.Https ? "https" : "http";
    const std::string Url = Scheme + "://127.0.0.1:" + std::to_string(O.Port) + "/";
    std::unique_ptr<TQvHTTPServerConfiguration> Config;
    int Binding = -1;
    if (O.Https) {
      // The certificate goes into the store and is bound to the port through the SSL list.
      std::string Thumbprint;
      CheckResult(HttpApiImportCertificate("MY", O.Cert, O.Key, Thumbprint), "Importing " + O.Cert);
      Config = std::make_unique<TQvHTTPServerConfiguration>(nullptr);
      TQvHTTPServerSSLList* L = Config->SSLList();
      for (int I = L->Count() - 1; I >= 0; --I)
        if (L->Items(I).Port == O.Port) L->Delete(I);
      L->Add("MY", Thumbprint, "0.0.0.0", O.Port);
      Binding = L->Count() - 1;
    }
    TQvHTTPServer Server(nullptr);
    Server.SetName("qvhttpd");
    Server.Bindings()->Clear();
    Server.Bindings()->Add(Url);
    Server.SetMaxWorkerThreadCnt(O.Threads);
    const fs::path Root = fs::weakly_canonical(O.Root);
    Server.SetWebRoot(Root.string());
    if (O.Raw) {
      Server.SetOnResponseRaw(&RawHandler);
    } else {
      Server.SetOnResponse([Root, &O](TQvCustomHTTPServer* S, PQvHTTPServerRequest R, TQvHTTPServerResponse* A) {
        if (!O.Auth.empty() && R->AuthenticationType == authNone)
          throw EQvHTTPAuthenticationFailure(O.Auth == "basic" ? authBasic : authDigest, "401 Unauthorized.", 401);
        FileHandler(Root, S, R, A);
      });
    }
    if (!O.Auth.empty()) {
      const std::string Hash = Server.CalculatePasswordHash(O.User, O.Password, "");
      Server.OnGetStoredPassword = [&O, Hash](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                              std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
        if (AUser != O.User) return false;
        AHash = Hash;
        ARole = "User";
        return true;
      };
    }
    Server.SetActive(true);
    Stop.AnnounceAndWait(Url);
    Server.SetActive(false);
    if (Config && Binding >= 0) Config->SSLList()->Delete(Binding);
    return 0;
  });
}
