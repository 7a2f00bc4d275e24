// Static files over curl: a web root, a ZIP archive made with the zip tool, the cache
// folder, MIME types, ranges, and paths that try to leave the root.
#include "Components/ipc/appserver/uQvAppServerFiles.h"
#include "tests/ipc/appserver/AppServerFixture.h"

#include <fstream>

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

const std::string cSecret = "TOPSECRET-OUTSIDE";

void WriteFile(const fs::path& AFile, const std::string& AText) {
  fs::create_directories(AFile.parent_path());
  std::ofstream(AFile, std::ios::binary) << AText;
}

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
              "zip <!--#include file=\"../index.html\"--> <!--#include file=\"../../secret.txt\"--> end");
    WriteFile(Src / "page.txt", "archive page");
    Archive = Base / "res.zip";
    Shell("cd '" + Src.string() + "' && zip -q -r '" + Archive.string() + "' app sub open page.txt");
    Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'a'); "
             "z.writestr('../x', 'SLIP'); z.writestr('app/../../x.js', 'SLIP'); z.close()\" '" +
             Archive.string() + "'");
    ASSERT_TRUE(fs::exists(Archive));
    S.SetName("FilesServer");
    S.SetCacheGeneratedFiles(CacheOn());
    S.SetWebServerRootDir(Root.string());
    S.AddResourceArchive(S.GetName(), Archive.string());
  }
  fs::path Base, Root, Archive;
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
  EXPECT_EQ(Ssi.Body.substr(0, 14), "zip root index") << Ssi.Body;
  EXPECT_EQ(Ssi.Body.find("TOPSECRET"), std::string::npos) << Ssi.Body;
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
  EXPECT_NE(Curl("", "/html/.vemta-cache").Status, 200);
  EXPECT_NE(Curl("--path-as-is", "/html/%2e%2e/x").Status, 200);
  EXPECT_FALSE(fs::exists(Root / "x"));
  EXPECT_FALSE(fs::exists(Base / "x.js"));
}

}  // namespace
