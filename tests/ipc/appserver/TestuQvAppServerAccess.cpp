// Access control: the stored password forms, the ".access" rules on a folder tree, and
// DoCheckPermission with its response statuses, default credentials and host handler.
#include "Components/ipc/appserver/uQvAppServerAccess.h"
#include "Components/common/uQvHash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace qv;

namespace {

namespace fs = std::filesystem;

// Only the letters a to z change, so digits, dashes and dollar signs in a stored form stay as they
// are.
std::string Upper(std::string A) {
  for (char& C : A)
    if (C >= 'a' && C <= 'z') C = static_cast<char>(C - 32);
  return A;
}

// Each row passes the same user "alice" and realm "realm", so only the stored hash, the salt and
// the password decide the outcome. Letter case matters by form: an HA1 is accepted in either case,
// a SHA-1 only in upper case.
TEST(QvCheckPassword, StoredForms) {
  // The user and realm inside this string have to equal the arguments of the QvCheckPassword call
  // below, since they are part of the hashed text.
  const std::string HA1 = MD5Hash("alice:realm:pw");
  const std::string SHA1 = Upper(QvHashString("pw", hencHex));
  const std::string PBKDF2 = QvPBKDF2PasswordHash("pw", "salt!", 1000);
  struct TCase {
    const char* What;
    std::string Hash;
    std::string Salt;
    const char* Password;
    bool Ok;
  } const Cases[] = {
      {"HA1 lower case", HA1, "", "pw", true},
      {"HA1 upper case", Upper(HA1), "", "pw", true},
      {"HA1 wrong password", HA1, "", "pW", false},
      {"SHA-1 upper case", SHA1, "", "pw", true},
      {"SHA-1 lower case", QvHashString("pw", hencHex), "", "pw", false},
      {"PBKDF2", PBKDF2, "salt!", "pw", true},
      {"PBKDF2 wrong password", PBKDF2, "salt!", "px", false},
      {"PBKDF2 other salt", PBKDF2, "salt?", "pw", false},
      {"PBKDF2 without salt", PBKDF2, "", "pw", false},
      {"PBKDF2 bad count", "pbkdf2-sha256$x$00", "s", "pw", false},
      {"salt beside an HA1", HA1, "salt", "pw", true},
      {"empty hash", "", "", "", false},
  };
  for (const auto& C : Cases) {
    // Puts the row's name into any failure message, as the expectation below is the same line for
    // every row.
    SCOPED_TRACE(C.What);
    EXPECT_EQ(QvCheckPassword(C.Hash, C.Salt, "alice", "realm", C.Password), C.Ok);
  }
  // The iteration count of 1000 is stored in readable form inside the hash, which lets a check
  // repeat the derivation without being told the count. The salt is not in this prefix and has to
  // be supplied separately.
  EXPECT_EQ(PBKDF2.rfind("pbkdf2-sha256$1000$", 0), 0u);
  // The prefix has 19 characters and 64 follow it, the length of a 32-byte SHA-256 result in hex,
  // so the whole form is 83 characters long.
  EXPECT_EQ(PBKDF2.size(), std::string("pbkdf2-sha256$1000$").size() + 64);
}

// A web root with rules in nested folders:
//   root/.access            valid-user
//   root/open/.access       Require=nobody-in-particular (admits everyone)
//   root/team/.access       list: alice
//   root/team/deep/x.html   ruled by root/team/.access
class AccessTree : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // Tests within one process can reuse the name because TearDown removes the tree after each.
    Root = fs::temp_directory_path() / ("qv_access_" + std::to_string(::getpid()));
    fs::create_directories(Root / "open/sub");
    fs::create_directories(Root / "team/deep");
    fs::create_directories(Root / "plain");
    // This file has CRLF line ends and the next two have LF, so both are parsed by the tests.
    Write(".access", "[Authentication]\r\nRequire=valid-user\r\n");
    Write("open/.access", "[Authentication]\nRequire=nobody-in-particular\n");
    // Deliberately loose writing: a comment line, a lower-case section name and key, spaces around
    // the key and value, and a user entry with nothing after the equals sign. The rules must still
    // read as a list holding alice.
    Write("team/.access", "; the team only\n[authentication]\n require = list \n[Users]\nalice=\n");
    for (const char* F : {"index.html", "open/sub/a.html", "team/deep/x.html", "plain/p.html", ".well-known/k.txt"})
      Write(F, "x");
  }
  void TearDown() override { fs::remove_all(Root); }
  // Creates missing parent folders first, which ".well-known" depends on since SetUp does not make
  // it. Binary mode keeps the line ends as given, and the temporary stream closes at the end of
  // the statement, so the text is on disk when the call returns.
  void Write(const std::string& ARel, const std::string& AText) {
    fs::create_directories((Root / ARel).parent_path());
    std::ofstream(Root / ARel, std::ios::binary) << AText;
  }
  // Joins without normalising, so a ".." in the argument reaches the tested function unchanged.
  std::string Path(const std::string& ARel) { return (Root / ARel).string(); }
  fs::path Root;
};

TEST_F(AccessTree, TheNearestFileRules) {
  struct TCase {
    const char* File;
    const char* Rules;  // relative, empty: none
  } const Cases[] = {
      {"index.html", ".access"},
      {"plain/p.html", ".access"},  // a subfolder without rules of its own
      {"open/sub/a.html", "open/.access"},
      {"team/deep/x.html", "team/.access"},
      {".well-known/k.txt", ".access"},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.File);
    EXPECT_EQ(QvFindAccessFile(Root.string(), Path(C.File)), Path(C.Rules));
  }
  // A trailing slash on the root must not alter the result.
  EXPECT_EQ(QvFindAccessFile(Root.string() + "/", Path("team/deep/x.html")), Path("team/.access"));
  // Outside the root only the file's own folder counts; without a root the same.
  EXPECT_EQ(QvFindAccessFile(Path("open"), Path("plain/p.html")), "");
  // team/x.html is never created: the search goes by the path and does not need the file itself to
  // exist.
  EXPECT_EQ(QvFindAccessFile("", Path("team/x.html")), Path("team/.access"));
  // The ".." has to be resolved: the rules of team must not apply, and the answer must be the
  // plain path of the root's file, without "team/.." in it.
  EXPECT_EQ(QvFindAccessFile(Root.string(), Path("team/../plain/p.html")), Path(".access"));

  EXPECT_TRUE(QvIsAccessFileName(Path("team/.access")));
  EXPECT_TRUE(QvIsAccessFileName(".access"));
  // The whole last path component is compared, so neither an ending of ".access" nor, in the next
  // line, a beginning is enough.
  EXPECT_FALSE(QvIsAccessFileName(Path("team/x.access")));
  EXPECT_FALSE(QvIsAccessFileName(Path(".accessible")));
}

TEST_F(AccessTree, RulesByCaller) {
  TQvHTTPServerRequest Anonymous, Alice, Bob;
  Alice.AuthenticationType = authBasic;
  Alice.LogonName = "ALICE";  // letter case ignored
  // Bob is logged on by another method but is not in the team's list. That separates the two
  // refusals: a caller without a logon gets permUnauthorized, a known one who is not admitted gets
  // permForbidden.
  Bob.AuthenticationType = authOther;
  Bob.LogonName = "bob";
  struct TCase {
    const char* Rules;
    TQvAppServerPermission Anonymous, Alice, Bob;
  } const Cases[] = {
      {".access", permUnauthorized, permOK, permOK},
      {"open/.access", permOK, permOK, permOK},
      {"team/.access", permUnauthorized, permOK, permForbidden},
  };
  for (const auto& C : Cases) {
    SCOPED_TRACE(C.Rules);
    EXPECT_EQ(QvAccessFilePermission(Path(C.Rules), &Anonymous), C.Anonymous);
    EXPECT_EQ(QvAccessFilePermission(Path(C.Rules), &Alice), C.Alice);
    EXPECT_EQ(QvAccessFilePermission(Path(C.Rules), &Bob), C.Bob);
  }
  // Empty rule text restricts nobody, in contrast to the two refusals below.
  EXPECT_EQ(QvAccessRulesPermission("", &Anonymous), permOK);
  EXPECT_EQ(QvAccessRulesPermission("[Authentication]\nRequire=list\n", &Alice), permForbidden);  // no users
  EXPECT_EQ(QvAccessFilePermission(Path("no/such/.access"), &Alice), permForbidden);  // unreadable rules refuse
}

// DoCheckPermission of an HTML file as the file handler calls it.
class AccessCheck : public AccessTree {
protected:
  void SetUp() override {
    // The base comes first because it sets Root, which the server is given two lines later.
    AccessTree::SetUp();
    Server = std::make_unique<TQvAppServer>(nullptr);
    Server->SetWebServerRootDir(Root.string());
    // Stands in for the user store: false means an unknown user. The handler captures the fixture,
    // which is valid as TearDown destroys the server before the fixture ends.
    Server->OnGetStoredPassword = [this](TQvCustomHTTPServer*, TQvHTTPAuthentication, const std::string& AUser,
                                         std::string& AHash, std::string& ARole, std::string&, TDateTime&) {
      if (AUser != "alice") return false;
      // The server computes the hash itself, so it matches whatever form and realm it checks
      // against.
      AHash = Server->CalculatePasswordHash(AUser, "pw", "");
      ARole = "User";
      return true;
    };
  }
  void TearDown() override {
    Server.reset();
    AccessTree::TearDown();
  }
  // The permission's answer: "ok", "404", or the status of the exception.
  std::string Check(TQvAppServerRequestEntry AEntry, const std::string& AFile, TQvHTTPServerRequest& ARequest,
                    int AStatus = 200) {
    // The response is new for each call, but the request belongs to the caller, so a logon made
    // during one check can carry over to the next with the same request.
    TQvHTTPServerResponse Response(Server.get(), &ARequest);
    Response.SetStatusCode(AStatus);
    if (!AFile.empty()) Response.SetResponseFileName(AFile);
    try {
      // Starts from permOK, so a refusal has to come from the preset status, the rules or the host
      // handler.
      Server->DoCheckPermission(AEntry, permOK, &ARequest, &Response);
    } catch (const EQvHTTPAuthenticationFailure& E) {
      // Handlers are tried in order, so this one stands before the general exception to keep a
      // challenge distinguishable from a plain status.
      return "challenge " + std::to_string(E.ErrorCode());
    } catch (const EQvHTTPException& E) {
      return std::to_string(E.ErrorCode()) + " " + E.Message();
    }
    // A 404 is read from the response instead of an exception. The "(file kept)" suffix makes a
    // comparison with "404 Not Found" fail if the file name was not cleared.
    if (Response.StatusCode() == 404)
      return "404 " + Response.StatusDescription() + (Response.ResponseFileName().empty() ? "" : " (file kept)");
    return "ok";
  }
  std::unique_ptr<TQvAppServer> Server;
};

TEST_F(AccessCheck, FilesOfTheWebRoot) {
  TQvHTTPServerRequest Anonymous, Alice;
  Alice.AuthenticationType = authBasic;
  Alice.LogonName = "alice";
  EXPECT_EQ(Check(reqHTML, Path("index.html"), Anonymous), "challenge 401");
  EXPECT_EQ(Check(reqHTML, Path("index.html"), Alice), "ok");
  EXPECT_EQ(Check(reqHTML, Path("open/sub/a.html"), Anonymous), "ok");
  EXPECT_EQ(Check(reqHTML, Path("team/deep/x.html"), Alice), "ok");
  // The rules themselves answer 404 whatever they say, in every folder.
  for (const char* F : {".access", "open/.access", "team/.access"}) {
    SCOPED_TRACE(F);
    // Alice is admitted by all three rule files, so the 404 cannot stem from a refused logon.
    EXPECT_EQ(Check(reqHTML, Path(F), Alice), "404 Not Found");
  }
  // Without a file name the kind of entry matters: the same anonymous caller is challenged for
  // reqDOC but passes for reqJSON.
  EXPECT_EQ(Check(reqDOC, "", Anonymous), "challenge 401");
  EXPECT_EQ(Check(reqWSDL, "", Alice), "ok");
  EXPECT_EQ(Check(reqJSON, "", Anonymous), "ok");
  // The folder admits everyone, so this and the next two results come from the status already set
  // on the response.
  EXPECT_EQ(Check(reqHTML, Path("open/sub/a.html"), Anonymous, 402), "402 Unlicensed");
  EXPECT_EQ(Check(reqHTML, Path("open/sub/a.html"), Anonymous, 403), "403 Forbidden");
  EXPECT_EQ(Check(reqHTML, Path("open/sub/a.html"), Anonymous, 401), "challenge 401");
  // A 401 with a session is a refusal, not a challenge.
  IRef<IQvAppServerSession> S(new TQvAppServerSession(nullptr, "alice", true));
  // S keeps the session alive while it is the current one.
  SetSession(dynamic_cast<TQvAppServerSession*>(S->Implementor()));
  EXPECT_EQ(Check(reqJSON, "", Anonymous, 401), "403 Forbidden");
  // Clears the current session before S goes out of scope, so later checks run without it.
  SetSession(nullptr);
}

TEST_F(AccessCheck, HostHandlersHaveTheirSay) {
  TQvHTTPServerRequest Anonymous;
  // Default credentials: anonymous requests without an Authorization header are logged on.
  std::string Asked;
  Server->OnGetDefaultCredentials = [&](TQvCustomHTTPServer*, TQvAppServerRequestEntry, PQvHTTPServerRequest,
                                        std::string& U, std::string& P) {
    // One "x" per call: the first call supplies the right password, the second a wrong one.
    Asked += "x";
    U = "alice";
    P = Asked.size() == 1 ? "pw" : "wrong";
    return true;
  };
  EXPECT_EQ(Check(reqWSDL, "", Anonymous), "ok");
  // A fresh request, because the check above may have left the first one logged on, and the
  // handler would then not be asked again.
  TQvHTTPServerRequest Second;
  EXPECT_EQ(Check(reqHTML, Path("index.html"), Second), "challenge 401");  // a wrong default password
  // Exactly one call for each of the two checks, including the one that failed.
  EXPECT_EQ(Asked, "xx");
  // Removed before the next part; the handler also refers to the local Asked, while the server
  // lives on until TearDown.
  Server->OnGetDefaultCredentials = nullptr;

  // The permission is passed by reference, so the host can replace it. Both checks below would
  // otherwise pass: reqJSON needs no logon and the open folder admits everyone.
  Server->OnCheckPermission = [](TQvAppServer*, TQvAppServerRequestEntry, PQvHTTPServerRequest,
                                 TQvAppServerPermission& P) { P = permUnlicensed; };
  EXPECT_EQ(Check(reqJSON, "", Anonymous), "402 Unlicensed");
  EXPECT_EQ(Check(reqHTML, Path("open/sub/a.html"), Anonymous), "402 Unlicensed");
}

}  // namespace
