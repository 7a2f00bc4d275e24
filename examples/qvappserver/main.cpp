// qvappserver: an application server with the demo modules "Calc" and "Shop".
//
//   qvappserver [--port P] [--root DIR] [--user NAME:PASSWORD[:ROLE]]... [--cookies]
//               [--origin URL]... [--callback-allow HOST:PORT]... [--write-docs DIR]
//               [--archive FILE.zip] [--cache] [--base-url URL]
//
// Serves on http://127.0.0.1:P/ (P = 0 or no --port: a free port), prints that base URL
// as the first line of standard output once it accepts requests, and ends with exit
// code 0 on SIGINT or SIGTERM. --user adds a user that Basic and Digest authentication
// and SessionManager/Authenticate accept (ROLE "administrator" for the administrator
// methods; "User" without one); --cookies sends session ids as the cookie "X-Session-Id";
// --origin lists a web origin whose cross-origin calls are answered. --root and
// --callback-allow are taken for the static files and events of the server.
// --root is the web root under /html/; --archive adds a ZIP archive of the server whose
// entries answer there too; --cache writes the entries taken from archives into the
// cache folder ".V1.0.0.0" of the root, which is then served from disk.
// --write-docs DIR writes the generated descriptions of the modules into DIR (created
// when missing: api.xml, the API description; swagger/api-docs.json, the Swagger resource
// listing, and swagger/<Module>.json, each module's API declaration for JSON calls, whose
// absolute URLs start with --base-url, default http://127.0.0.1/; js/<Module>.js, each
// module's JavaScript proxy, which a --root holding it serves as /html/js/<Module>.js) and
// exits without serving.
#include "Components/ipc/appserver/uQvAppServer.h"
#include "Components/ipc/appserver/uQvAppServerRtti.h"
#include "Components/ipc/appserver/uQvAppServerJSProxy.h"
#include "Components/ipc/appserver/uQvAppServerSwagger.h"
#include "examples/common/QvExampleServer.h"
#include "examples/qvappserver/QvDemoModules.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace qv;

namespace {

struct TUser {
  std::string Password;
  std::string Role;
};

struct TOptions {
  int Port = 0;
  std::string Root;
  std::map<std::string, TUser> Users;
  bool Cookies = false;
  std::vector<std::string> Origins;
  std::vector<std::string> CallbackAllow;
  std::string Archive;
  bool Cache = false;
  std::string DocsDir;
  std::string BaseUrl = "http://127.0.0.1/";
};

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: qvappserver [--port P] [--root DIR] [--user NAME:PASSWORD[:ROLE]]... [--cookies]\n"
               "                   [--origin URL]... [--callback-allow HOST:PORT]... [--write-docs DIR]\n"
               "                   [--archive FILE.zip] [--cache] [--base-url URL]\n");
  std::exit(2);
}

int FreePort() {
  const int S = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in A{};
  A.sin_family = AF_INET;
  A.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t L = sizeof A;
  if (S < 0 || ::bind(S, reinterpret_cast<sockaddr*>(&A), sizeof A) != 0 ||
      ::getsockname(S, reinterpret_cast<sockaddr*>(&A), &L) != 0) {
    if (S >= 0) ::close(S);
    return 0;
  }
  ::close(S);
  return ntohs(A.sin_port);
}

/// One generated document of --write-docs: its file name and the routine that writes it.
struct TDocWriter {
  const char* FileName;
  std::function<void(TQvAppServer& AServer, const std::string& APath)> Write;
};

/// The base URL of the generated documents' absolute URLs (--base-url), ending in "/".
std::string& DocsBaseUrl() {
  static std::string Url;
  return Url;
}

void WriteTextFile(const std::filesystem::path& APath, const std::string& AText) {
  std::filesystem::create_directories(APath.parent_path());
  std::FILE* F = std::fopen(APath.c_str(), "wb");
  if (!F) throw Exception(Format("Cannot create file \"%s\"", APath.string()));
  const bool Ok = std::fwrite(AText.data(), 1, AText.size(), F) == AText.size();
  if (std::fclose(F) != 0 || !Ok) throw Exception(Format("Cannot write file \"%s\"", APath.string()));
}

/// One document per registered module, named by the module: ADir/<Module><AExt>.
void WritePerModule(const std::string& ADir, std::string_view AExt,
                    const std::function<std::string(TQvAppServerCustomModule*)>& AText) {
  TQvAppServerModules* Modules = RegisteredModules();
  for (int I = 0; I < Modules->Count(); ++I)
    if (TQvAppServerCustomModule* M = Modules->GetModule(I))
      WriteTextFile(std::filesystem::path(ADir) / (M->GetModuleName() + std::string(AExt)), AText(M));
}

/// The documents --write-docs writes, in order; further generators join this table.
const std::vector<TDocWriter>& DocWriters() {
  static const std::vector<TDocWriter> Writers = {
      {"api.xml", [](TQvAppServer& AServer, const std::string& APath) { AServer.GetRtti("").SaveToFile(APath); }},
      {"swagger/api-docs.json",
       [](TQvAppServer& AServer, const std::string& APath) {
         WriteTextFile(APath, GenerateResourceListing(&AServer, DocsBaseUrl() + "swagger"));
       }},
      {"swagger",
       [](TQvAppServer&, const std::string& APath) {
         WritePerModule(APath, ".json", [](TQvAppServerCustomModule* M) {
           return GenerateApiDeclaration(M, imtJSON, DocsBaseUrl() + "json/" + M->GetModuleName());
         });
       }},
      {"js", [](TQvAppServer&, const std::string& APath) { WritePerModule(APath, ".js", GenerateJS); }},
  };
  return Writers;
}

void WriteDocs(TQvAppServer& AServer, const std::string& ADir) {
  std::filesystem::create_directories(ADir);
  for (const TDocWriter& W : DocWriters()) W.Write(AServer, (std::filesystem::path(ADir) / W.FileName).string());
}

}  // namespace

int main(int argc, char** argv) {
  TOptions O;
  for (qvexample::TOptionWalk Args(argc, argv, Usage); Args.Next();) {
    const std::string& A = Args.Option();
    if (A == "--port") {
      const std::string P = Args.Value();
      char* End = nullptr;
      const long V = std::strtol(P.c_str(), &End, 10);
      if (P.empty() || *End || V < 0 || V > 65535) Usage();
      O.Port = static_cast<int>(V);
    } else if (A == "--root") {
      O.Root = Args.Value();
    } else if (A == "--user") {
      const std::string U = Args.Value();
      const auto C1 = U.find(':');
      if (C1 == std::string::npos || C1 == 0) Usage();
      const auto C2 = U.find(':', C1 + 1);
      TUser User{U.substr(C1 + 1, C2 == std::string::npos ? std::string::npos : C2 - C1 - 1),
                 C2 == std::string::npos ? "User" : U.substr(C2 + 1)};
      O.Users[U.substr(0, C1)] = User;
    } else if (A == "--cookies") {
      O.Cookies = true;
    } else if (A == "--origin") {
      O.Origins.push_back(Args.Value());
    } else if (A == "--callback-allow") {
      O.CallbackAllow.push_back(Args.Value());
    } else if (A == "--archive") {
      O.Archive = Args.Value();
    } else if (A == "--cache") {
      O.Cache = true;
    } else if (A == "--write-docs") {
      O.DocsDir = Args.Value();
      if (O.DocsDir.empty()) Usage();
    } else if (A == "--base-url") {
      O.BaseUrl = Args.Value();
      if (O.BaseUrl.empty()) Usage();
      if (O.BaseUrl.back() != '/') O.BaseUrl += '/';
    } else {
      Usage();
    }
  }

  const qvexample::TStopSignals Stop;
  return qvexample::RunOrReport("qvappserver", [&] {
    QvSetAppVersion("1.0.0.0");
    const int Port = O.Port ? O.Port : FreePort();
    if (!Port) throw Exception("No free port on 127.0.0.1");
    const std::string Url = "http://127.0.0.1:" + std::to_string(Port) + "/";

    TQvAppServer Server(nullptr);
    Server.SetName("qvappserver");
    Server.Bindings()->Clear();
    Server.Bindings()->Add(Url);
    Server.SetCacheGeneratedFiles(O.Cache);
    Server.SetWebServerRootDir(O.Root);
    if (!O.Archive.empty()) Server.AddResourceArchive(Server.GetName(), O.Archive);
    Server.SetUseSessionCookies(O.Cookies);
    for (const std::string& Origin : O.Origins) Server.AllowedOrigins()->Add(Origin);
    for (const std::string& Target : O.CallbackAllow) Server.AllowedEventCallbacks()->Add(Target);
    if (!O.Users.empty()) {
      Server.OnGetStoredPassword = [&O, &Server](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                                 std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
        const auto It = O.Users.find(AUser);
        if (It == O.Users.end()) return false;
        AHash = Server.CalculatePasswordHash(AUser, It->second.Password, "");
        ARole = It->second.Role;
        return true;
      };
    }
    // without users the descriptions (WSDL, schemas) are public; with users they need
    // credentials, as the server's rule has it
    if (O.Users.empty())
      Server.OnCheckPermission = [](TQvAppServer*, TQvAppServerRequestEntry AEntry, PQvHTTPServerRequest,
                                    TQvAppServerPermission& APermission) {
        if (AEntry == reqWSDL || AEntry == reqDOC) APermission = permOK;
      };
    TQvDemoCalc Calc(nullptr);
    TQvDemoShop Shop(nullptr);
    TComponent Sessions(nullptr);
    auto* Manager = new TQvAppServerSessionManager(&Sessions);  // Sessions owns it
    Server.SetSessionManager(Manager);
    if (!O.DocsDir.empty()) {
      DocsBaseUrl() = O.BaseUrl;
      WriteDocs(Server, O.DocsDir);
      return 0;
    }

    Server.SetActive(true);
    Stop.AnnounceAndWait(Url);
    Server.SetActive(false);
    return 0;
  });
}
