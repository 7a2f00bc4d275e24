// Static files over curl: a web root, a ZIP archive made with the zip tool, the cache
// folder, MIME types, ranges, and paths that try to leave the root.
#include "Components/ipc/appserver/uQvAppServerFiles.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include "Components/common/uQvResources.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

const std::string cSecret = "TOPSECRET-OUTSIDE";

void WriteFile(const fs::path& AFile, const std::string& AText) {
  fs::create_directories(AFile.parent_path());
  std::ofstream(AFile, std::ios::binary) << AText;
}

// Overwrites the file in place with text of the same length and puts its modification
// time back, as copying tools that keep time stamps do.
void RewriteKeepingTime(const fs::path& AFile, const std::string& AText) {
  const auto Time = fs::last_write_time(AFile);
  std::fstream(AFile, std::ios::in | std::ios::out | std::ios::binary) << AText;
  fs::last_write_time(AFile, Time);
}

// Files changed just now are read from disk each time; older ones are kept in memory.
void LetSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

class FilesTest : public AppServerTest {
protected:
  virtual bool CacheOn() const { return false; }
  void Configure(TQvAppServer& S) override {
    Base = Dir / "site";
    Root = Base / "www";
    WriteFile(Base / "secret.txt", cSecret);
    WriteFile(Base / "x", cSecret);
    WriteFile(Root / "index.html", "root index");
    WriteFile(Root / "page.txt", "plain page");
    WriteFile(Root / "style.css", "body{}");
    WriteFile(Root / "data.qvunknown", "???");
    WriteFile(Root / "docs" / "index.htm", "docs index");
    std::string Big;
    for (int I = 0; I < 1000; ++I) Big += static_cast<char>('a' + I % 26);
    WriteFile(Root / "big.bin", Big);
    fs::create_symlink("../secret.txt", Root / "out.txt");
    fs::create_symlink("index.html", Root / "in.html");
    // the archive: made with zip, then an entry that tries to leave the folder
    const fs::path Src = Base / "src";
    WriteFile(Src / "app" / "main.js", "console.log('main');");
    WriteFile(Src / "sub" / "index.html", "sub index from zip");
    WriteFile(Src / "sub" / ".access", "[Authentication]\nRequire=valid-user\n");
    WriteFile(Src / "open" / "index.html", "open index from zip");
    WriteFile(Src / "open" / "ssi.shtml",
              "zip <!--#include file=\"../index.html\"--> <!--#include file=\"inc.txt\"--> "
              "<!--#include file=\"../../secret.txt\"--> end");
    WriteFile(Src / "open" / "inc.txt", "zip part");
    WriteFile(Src / "page.txt", "archive page");
    Archive = Base / "res.zip";
    Shell("cd '" + Src.string() + "' && zip -q -r '" + Archive.string() + "' app sub open page.txt");
    Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'a'); "
             "z.writestr('../x', 'SLIP'); z.writestr('app/../../x.js', 'SLIP'); z.close()\" '" +
             Archive.string() + "'");
    ASSERT_TRUE(fs::exists(Archive));
    // a page of the module folder Shop on disk that includes an entry of Shop's archive
    WriteFile(Root / "Shop" / "page.shtml", "[<!--#include file=\"part.txt\"-->]");
    WriteFile(Base / "shop" / "part.txt", "shop part");
    ShopArchive = Base / "shop.zip";
    Shell("cd '" + (Base / "shop").string() + "' && zip -q '" + ShopArchive.string() + "' part.txt");
    S.OnGetStoredPassword = [&S](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                 std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser != "alice" && AUser != "bob") return false;
      AHash = S.CalculatePasswordHash(AUser, "pw", "");
      ARole = "User";
      return true;
    };
    S.SetName("FilesServer");
    S.SetCacheGeneratedFiles(CacheOn());
    S.SetWebServerRootDir(Root.string());
    S.AddResourceArchive(S.GetName(), Archive.string());
    S.AddResourceArchive("Shop", ShopArchive.string());
  }
  fs::path Base, Root, Archive, ShopArchive;
};

TEST_F(FilesTest, WebRootFilesTypesHeadAndRanges) {
  struct TCase {
    std::string Path, Body, Type;
  } Cases[] = {
      {"/html/page.txt", "plain page", "text/plain"},         // the system's list
      {"/html/style.css", "body{}", "text/css"},              // the built-in table
      {"/html/data.qvunknown", "???", "application/octet-stream"},
      {"/html/", "root index", "text/html"},                   // default document
      {"/html/docs/", "docs index", "text/html"},
      {"/html/in.html", "root index", "text/html"},           // a link that stays inside
  };
  for (const TCase& C : Cases) {
    const TReply R = Curl("", C.Path);
    EXPECT_EQ(R.Status, 200) << C.Path;
    EXPECT_EQ(R.Body, C.Body) << C.Path;
    EXPECT_EQ(R.Header("Content-Type"), C.Type) << C.Path;
    EXPECT_EQ(R.Header("X-Content-Type-Options"), "nosniff") << C.Path;
  }
  const TReply Head = Curl("-I", "/html/big.bin");
  EXPECT_EQ(Head.Status, 200);
  EXPECT_EQ(Head.Header("Content-Length"), "1000");
  EXPECT_EQ(Head.Header("Accept-Ranges"), "bytes");
  EXPECT_TRUE(Head.Body.empty());
  const TReply Part = Curl("-r 26-30", "/html/big.bin");
  EXPECT_EQ(Part.Status, 206);
  EXPECT_EQ(Part.Body, "abcde");
  EXPECT_EQ(Part.Header("Content-Range"), "bytes 26-30/1000");
}

TEST_F(FilesTest, MissingFilesRedirectAndNotFound) {
  const TReply R = Curl("", "/html/docs/default.html?x=1&y=2");
  EXPECT_EQ(R.Status, 301);
  EXPECT_EQ(R.Header("Location"), Url("/html/docs/index.html?x=1&y=2"));
  const TReply N = Curl("", "/html/%3Cb%3Enone.txt");
  EXPECT_EQ(N.Status, 404);
  EXPECT_EQ(N.Reason, "Not Found");  // no request text in the status line
  EXPECT_NE(N.Body.find("&lt;b&gt;none.txt"), std::string::npos) << N.Body;
  EXPECT_EQ(N.Body.find("<b>"), std::string::npos);
}

TEST_F(FilesTest, ArchiveEntriesDefaultDocumentsAndScriptFallback) {
  const TReply Js = Curl("", "/html/app/main");  // found as app/main.js
  EXPECT_EQ(Js.Status, 200);
  EXPECT_EQ(Js.Body, "console.log('main');");
  EXPECT_EQ(Js.Header("Content-Type"), "application/javascript");
  EXPECT_EQ(Js.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(Js.HasHeader("Vemta-Cached"));
  const TReply Open = Curl("", "/html/open/");
  EXPECT_EQ(Open.Status, 200);
  EXPECT_EQ(Open.Body, "open index from zip");
  // server-side includes in an entry: the entry itself is read from the archive, and an
  // include that leaves the web root is refused
  const TReply Ssi = Curl("", "/html/open/ssi.shtml");
  EXPECT_EQ(Ssi.Status, 200);
  EXPECT_EQ(Ssi.Body.substr(0, 23), "zip root index zip part") << Ssi.Body;
  EXPECT_EQ(Ssi.Body.find("TOPSECRET"), std::string::npos) << Ssi.Body;
  // a page on disk in a module's folder includes from that module's archive
  EXPECT_EQ(Curl("", "/html/Shop/page.shtml").Body, "[shop part]");
  // the folder's access rules come from the archive too; the rules are never served
  EXPECT_EQ(Curl("", "/html/sub/").Status, 401);
  EXPECT_TRUE(fs::exists(Root / "sub" / ".access"));
  EXPECT_EQ(Curl("", "/html/sub/.access").Status, 404);
  // the web root comes before the archive
  EXPECT_EQ(Curl("", "/html/page.txt").Body, "plain page");
  const TReply Head = Curl("-I", "/html/app/main.js");
  EXPECT_EQ(Head.Status, 200);
  EXPECT_EQ(Head.Header("Content-Length"), "20");
  // the archive changed on disk is read again
  const fs::path Src = Base / "src";
  WriteFile(Src / "app" / "main.js", "changed");
  fs::remove(Archive);
  Shell("cd '" + Src.string() + "' && zip -q -r '" + Archive.string() + "' app");
  EXPECT_EQ(Curl("", "/html/app/main.js").Body, "changed");
}

TEST_F(FilesTest, KeptFilesFollowEveryChangeOnDisk) {
  const fs::path F = Root / "kept.txt";
  WriteFile(F, "version-1");
  LetSettle();
  auto Body = [&] { return Curl("", "/html/kept.txt").Body; };
  const TReply First = Curl("", "/html/kept.txt");
  EXPECT_EQ(First.Body, "version-1");
  EXPECT_EQ(First.Header("Accept-Ranges"), "bytes");
  EXPECT_EQ(First.Header("Content-Type"), "text/plain");
  EXPECT_EQ(Body(), "version-1");
  RewriteKeepingTime(F, "version-2");  // same size, same modification time
  EXPECT_EQ(Body(), "version-2");
  LetSettle();
  EXPECT_EQ(Body(), "version-2");
  WriteFile(Root / "kept.new", "version-3");
  fs::rename(Root / "kept.new", F);
  EXPECT_EQ(Body(), "version-3");
  LetSettle();
  const TReply Part = Curl("-r 0-6", "/html/kept.txt");
  EXPECT_EQ(Part.Status, 206);
  EXPECT_EQ(Part.Body, "version");
  EXPECT_EQ(Curl("-I", "/html/kept.txt").Header("Content-Length"), "9");
  // the name now leads out of the root, then nowhere
  fs::remove(F);
  fs::create_symlink("../secret.txt", F);
  const TReply Out = Curl("", "/html/kept.txt");
  EXPECT_NE(Out.Status, 200);
  EXPECT_EQ(Out.Body.find("TOPSECRET"), std::string::npos);
  fs::remove(F);
  EXPECT_EQ(Curl("", "/html/kept.txt").Status, 404);
}

TEST_F(FilesTest, ChangedAccessRulesApplyAtOnce) {
  WriteFile(Root / "team" / "a.txt", "team page");
  const fs::path Rules = Root / "team" / ".access";
  WriteFile(Rules, "[Authentication]\nRequire=list\n[Users]\nalice=\n");
  LetSettle();
  auto Status = [&](const std::string& AUser) {
    return Curl(AUser.empty() ? "" : "-u " + AUser + ":pw", "/html/team/a.txt").Status;
  };
  for (int Round = 0; Round < 2; ++Round) {  // read, then kept
    EXPECT_EQ(Status(""), 401);
    EXPECT_EQ(Status("alice"), 200);
    EXPECT_EQ(Status("bob"), 403);
  }
  RewriteKeepingTime(Rules, "[Authentication]\nRequire=list\n[Users]\nbob=\n;\n");
  EXPECT_EQ(Status("bob"), 200);
  EXPECT_EQ(Status("alice"), 403);
  fs::remove(Rules);
  EXPECT_EQ(Status(""), 200);
}

TEST_F(FilesTest, ModuleArchiveNamedByAStringResource) {
  // the resource's text names an archive file beside the host
  static const std::string Name = "qv_files_extras_" + std::to_string(::getpid()) + ".zip";
  QvRegisterResource("QvFilesExtras", RT_RCDATA, Name.data(), Name.size());
  const fs::path Zip = fs::path(Server->GetAppRootDir()) / Name;
  WriteFile(Base / "extras" / "index.html", "extras index");
  Shell("cd '" + (Base / "extras").string() + "' && zip -q '" + Zip.string() + "' index.html");
  const TReply R = Curl("", "/html/QvFilesExtras/");
  fs::remove(Zip);
  EXPECT_EQ(R.Status, 200);
  EXPECT_EQ(R.Body, "extras index");
}

TEST(GetStringResource, DecodedFromItsCodePage) {
  static const std::string Latin1 = "caf\xE9", Utf8 = "caf\xC3\xA9";
  QvRegisterResource("QvTestLatin1", RT_RCDATA, Latin1.data(), Latin1.size());
  QvRegisterResource("QvTestUtf8", RT_RCDATA, Utf8.data(), Utf8.size());
  EXPECT_EQ(GetStringResource(0, "QvTestLatin1", 1252), "caf\xC3\xA9");
  EXPECT_EQ(GetStringResource(0, "qvtestutf8", 65001), "caf\xC3\xA9");
  EXPECT_EQ(GetStringResource(0, "QvTestUtf8", 0), "caf\xC3\xA9");  // the system ANSI code page, UTF-8 here
  EXPECT_EQ(GetStringResource(0, "QvTestNone", 65001), "");
}

TEST_F(FilesTest, TraversalProbesNeverLeaveTheRoot) {
  const char* Probes[] = {
      "/html/../secret.txt",          "/html/%2e%2e/secret.txt",       "/html/%2e%2e%2fsecret.txt",
      "/html/..%5csecret.txt",        "/html/docs/..%5c..%5csecret.txt", "/html/page.txt%00.html",
      "/html/%252e%252e/secret.txt",  "/html/%252e%252e%252fsecret.txt", "/html/docs%252f..%252f..%252fsecret.txt",
      "/html/out.txt",                "/html/./out.txt",                "/html//secret.txt",
      "/html/C:%5csecret.txt",        "/html/x",                        "/html/%2e%2e/x",
      "/html/app/%2e%2e/%2e%2e/x.js", "/html/docs/%0d%0aX:%20y/default.html",
  };
  for (const char* P : Probes) {
    const TReply R = Curl("--path-as-is", P);
    EXPECT_NE(R.Status, 200) << P;
    EXPECT_EQ(R.Body.find("TOPSECRET"), std::string::npos) << P;
    EXPECT_EQ(R.Body.find("SLIP"), std::string::npos) << P;
    EXPECT_FALSE(R.HasHeader("X")) << P;
  }
}

TEST(QvIsSafeRelativePath, Segments) {
  EXPECT_TRUE(QvIsSafeRelativePath("a/b.txt"));
  EXPECT_TRUE(QvIsSafeRelativePath("..a/b..c"));
  for (const char* P : {"", "/a", "a/", "a//b", "./a", "a/../b", "..", "a\\b", "c:x", "a\x01"})
    EXPECT_FALSE(QvIsSafeRelativePath(P)) << P;
  EXPECT_FALSE(QvIsSafeRelativePath(std::string("a\0b", 3)));
}

class CachedFilesTest : public FilesTest {
protected:
  bool CacheOn() const override { return true; }
  void Configure(TQvAppServer& S) override {
    // an older cache folder of this server and a user's folder that looks like one
    WriteFile(Dir / "site" / "www" / ".V0.0.0.1" / ".vemta-cache", "");
    WriteFile(Dir / "site" / "www" / ".V0.0.0.1" / "old.txt", "old");
    WriteFile(Dir / "site" / "www" / ".Vsettings" / "keep.txt", "mine");
    FilesTest::Configure(S);
  }
};

TEST_F(CachedFilesTest, EntriesAreWrittenOnceIntoTheMarkedCacheFolder) {
  const fs::path Cache = Root / (".V" + Server->GetVersionText());
  EXPECT_TRUE(fs::exists(Cache / ".vemta-cache"));
  EXPECT_FALSE(fs::exists(Root / ".V0.0.0.1"));
  EXPECT_TRUE(fs::exists(Root / ".Vsettings" / "keep.txt"));  // no marker: not ours
  EXPECT_EQ(Server->GetWebServerRootDir(), fs::canonical(Cache).string() + "/");

  const TReply First = Curl("", "/html/app/main");
  EXPECT_EQ(First.Status, 200);
  EXPECT_EQ(First.Body, "console.log('main');");
  EXPECT_EQ(First.Header("Vemta-Cached"), "True");
  EXPECT_EQ(First.Header("Content-Type"), "application/javascript");
  EXPECT_TRUE(fs::exists(Cache / "app" / "main.js"));
  const TReply Second = Curl("-r 0-6", "/html/app/main.js");  // from disk now, with ranges
  EXPECT_EQ(Second.Status, 206);
  EXPECT_EQ(Second.Body, "console");
  EXPECT_FALSE(Second.HasHeader("Vemta-Cached"));
  // the folder's access file came along; the entries that leave the folder did not
  EXPECT_EQ(Curl("", "/html/sub/").Status, 401);
  EXPECT_TRUE(fs::exists(Cache / "sub" / ".access"));
  EXPECT_EQ(Curl("", "/html/sub/.access").Status, 404);
  // an archive entry that a page includes is written there too
  const TReply Ssi = Curl("", "/html/open/ssi.shtml");
  EXPECT_NE(Ssi.Body.find(" zip part "), std::string::npos) << Ssi.Body;
  EXPECT_TRUE(fs::exists(Cache / "open" / "inc.txt"));
  EXPECT_NE(Curl("", "/html/.vemta-cache").Status, 200);
  EXPECT_NE(Curl("--path-as-is", "/html/%2e%2e/x").Status, 200);
  EXPECT_FALSE(fs::exists(Root / "x"));
  EXPECT_FALSE(fs::exists(Base / "x.js"));
}

}  // namespace
