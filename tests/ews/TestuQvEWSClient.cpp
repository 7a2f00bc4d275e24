// The mail-services client stand-in: connection checks, stores and folder tables, name
// resolution, recipient lists and the profile container with its sealed secrets.
#include "Packages/ews/uQvEWSServer.h"
#include "Packages/ews/uQvEWSSession.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using namespace qv;

namespace {

// Runs sessions against one server object held in memory, which the fixture fills with a service
// URL, an autodiscover domain, a logon, an OAuth app and two mailboxes. Sessions are given
// settings but no reference to the server, so both sides meet through QvEWSServer(), and that
// shared state is cleared before and after a test. A session connects on SetActive or on the first
// call that needs a store. The profile tests pass settings from one session to another through a
// container, in memory or by way of a file and its key.
struct TClient : testing::Test {
  TQvEWSServer& Srv = QvEWSServer();
  void SetUp() override {
    // The server outlives the fixture, so anything left from earlier is removed before the data is
    // set up.
    Srv.Clear();
    Srv.AddServiceUrl("https://mail.test/ews/exchange.asmx");
    Srv.AddAutodiscover("corp.test", "https://mail.test/ews/exchange.asmx");
    // The connection cases show that the user name is compared without regard to case and the
    // password exactly.
    Srv.AddLogon("corp\\ann", "pw");
    Srv.AddOAuthApp("app-1", "s3cret");
    TQvEWSStoreData* Ann = Srv.AddMsgStore("ann@corp.test", "Ann");
    Ann->AddStandardFolders();
    // The extra folder gives the inbox a child count of 1 and provides a folder that has no
    // distinguished id.
    Ann->FindDistinguished(TDistinguishedFolderIdName::inbox)->AddFolder("Projects");
    Srv.AddMsgStore("shared@corp.test")->AddStandardFolders();
  }
  void TearDown() override { Srv.Clear(); }
};

TQvEWSDirectoryEntry Entry(std::string_view Name, std::string_view Mail) {
  TQvEWSDirectoryEntry E;
  E.Name = Name;
  E.EmailAddress = Mail;
  return E;
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives "", so a check that
// some text is absent needs a second check that other text is present.
std::string ReadFile(const std::string& Path) {
  std::ifstream In(Path, std::ios::binary);
  std::ostringstream S;
  S << In.rdbuf();
  return S.str();
}

}  // namespace

// A case configures a fresh session and then activates it. A null Error means that the connection
// must succeed; otherwise the exact message is compared and the session must stay inactive.
TEST_F(TClient, ConnectionChecks) {
  struct TCase {
    const char* Why;
    std::function<void(TQvEWSCustomSession&)> Set;
    const char* Error;  // nullptr: connects
  };
  const TCase Cases[] = {
      {"service URL and basic logon", [](auto& S) {
         // The host and the domain part of the user name differ in case from the registered ones,
         // and the connection must still succeed.
         S.SetServiceUrl("https://MAIL.test/ews/exchange.asmx");
         S.GetCredentials()->SetUserName("CORP\\ann");
         S.GetCredentials()->SetPassword("pw");
       }, nullptr},
      {"no service URL", [](auto&) {}, "No service URL specified!"},
      {"unknown service", [](auto& S) { S.SetServiceUrl("https://other.test/ews"); },
       "The service \"https://other.test/ews\" could not be reached"},
      {"wrong password", [](auto& S) {
         // Differs from the right password in case alone.
         S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
         S.GetCredentials()->SetUserName("corp\\ann");
         S.GetCredentials()->SetPassword("PW");
       }, "The credentials were rejected (401)"},
      {"autodiscover by domain", [](auto& S) {
         // No service URL is set. The part after the "@" is looked up, and corp.test is registered
         // in SetUp.
         S.SetUseAutoDiscover(true);
         S.SetAutodiscoverEMail("ann@corp.test");
         S.GetCredentials()->SetUserName("corp\\ann");
         S.GetCredentials()->SetPassword("pw");
       }, nullptr},
      {"autodiscover finds nothing", [](auto& S) {
         S.SetUseAutoDiscover(true);
         S.SetAutodiscoverEMail("bob@else.test");
       }, "Autodiscover found no service for \"bob@else.test\""},
      {"oauth client credentials, right secret", [](auto& S) {
         S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
         S.GetOAuth()->SetAppID("app-1");
         S.GetOAuth()->SetGrantType(oagtClientCredentials);
         S.GetOAuth()->SetClientSecret("s3cret");
       }, nullptr},
      {"oauth client credentials, wrong secret", [](auto& S) {
         // No client secret is set at all, and the empty one is reported as rejected.
         S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
         S.GetOAuth()->SetAppID("app-1");
         S.GetOAuth()->SetGrantType(oagtClientCredentials);
       }, "OAuth: the client secret was rejected"},
      {"oauth unknown app", [](auto& S) {
         S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
         S.GetOAuth()->SetAppID("nope");
       }, "OAuth: the client app id \"nope\" is not registered"},
      {"impersonating a missing mailbox", [](auto& S) {
         // With neither the client credentials grant nor a secret set, the error still concerns
         // the mailbox, so a known app id is enough to get this far.
         S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
         S.GetOAuth()->SetAppID("app-1");
         S.SetConnectingSIDType(TConnectingSIDType::SmtpAddress);
         S.SetConnectingSID("ghost@corp.test");
       }, "The impersonated mailbox \"ghost@corp.test\" does not exist"},
  };
  for (const auto& C : Cases) {
    // Adds the case's description to any failure reported in this round.
    SCOPED_TRACE(C.Why);
    TQvEWSCustomSession S(nullptr);
    C.Set(S);
    if (!C.Error) {
      S.SetActive(true);
      EXPECT_TRUE(S.GetActive());
      // For the autodiscover case this checks that the URL that was found has been written back
      // into the session.
      EXPECT_EQ(S.GetServiceUrl(), S.GetUseAutoDiscover() ? "https://mail.test/ews/exchange.asmx" : S.GetServiceUrl());
      continue;
    }
    try {
      S.SetActive(true);
      ADD_FAILURE() << "connected";
    } catch (const EQvEWSError& E) {
      EXPECT_EQ(E.Message(), C.Error);
    }
    EXPECT_FALSE(S.GetActive());
  }
}

TEST_F(TClient, StoresFoldersAndTheChildFolderTable) {
  TQvEWSCustomSession S(nullptr);
  S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
  S.GetCredentials()->SetUserName("corp\\ann");
  S.GetCredentials()->SetPassword("pw");
  // Listed before the first connection, so the store list below already contains it.
  S.GetAdditionalMailboxes()->Add("shared@corp.test");
  EXPECT_EQ(S.GetDefaultMsgStore(), "ann@corp.test");  // connects on the way
  TQvEWSMsgStores* Names = S.GetMsgStores();
  // A fatal check, because the next line reads index 1.
  ASSERT_EQ(Names->Count(), 2);
  EXPECT_EQ(Names->GetName(1), "shared@corp.test");
  EXPECT_THROW((void)S.OpenMsgStore("ghost@corp.test"), EQvEWSError);

  IRef<IQvEWSMsgStore> Store = S.OpenDefaultMsgStore();
  // An empty mailbox name means the store's own mailbox.
  IRef<IQvEWSFolder> Root = Store->OpenDistinguishedFolder(TDistinguishedFolderIdName::msgfolderroot, "");
  IRef<IQvEWSTable> T = Root->GetChildFolders();
  // The fields are chosen before Open, and a field that was not added cannot be read later.
  T->GetFields()->Add(FLD_FOLDER_FOLDERID);
  T->GetFields()->Add(FLD_FOLDER_DISPLAYNAME);
  T->GetFields()->Add(FLD_FOLDER_CHILDFOLDERCOUNT);
  T->GetFields()->Add(FLD_FOLDER_DISTINGUISHEDFOLDERID);
  T->Open();
  std::string Seen;
  TItemId InboxId;
  for (T->First(); !T->Eof(); T->Next()) {
    Seen += T->GetField(FLD_FOLDER_DISPLAYNAME)->GetAsString() + "/" +
            std::to_string(T->GetField(FLD_FOLDER_CHILDFOLDERCOUNT)->GetAsInteger()) + ";";
    // The standard folders directly under the root each carry a distinguished id, so the value can
    // be read below without another test.
    ASSERT_TRUE(T->HasValue(FLD_FOLDER_DISTINGUISHEDFOLDERID));
    if (T->GetField(FLD_FOLDER_DISTINGUISHEDFOLDERID)->GetAsInteger() == static_cast<int>(TDistinguishedFolderIdName::inbox))
      InboxId = T->GetField(FLD_FOLDER_FOLDERID)->GetAsItemId();
  }
  // "Inbox/1;" has 8 characters, "Drafts/0;" has 9 and "Sent Item" has 9, which makes 26. The
  // third name is cut off on purpose.
  EXPECT_EQ(Seen.substr(0, 26), "Inbox/1;Drafts/0;Sent Item");
  // Counts direct children of the root; Projects is missing because it lies below the inbox.
  EXPECT_EQ(T->GetRecordCount(), 11);
  EXPECT_THROW((void)T->GetField(FLD_FOLDER_DISPLAYNAME), EInvalidOperation);  // past the end
  // The cursor is past the end here too, yet the error is a different one: a field that was never
  // added is reported ahead of the missing row.
  EXPECT_THROW((void)T->GetField(FLD_FOLDER_FOLDERCLASS), EListError);

  // A folder opens by id and by its id element; its child without a distinguished id.
  TEwsFolderId Elem(InboxId);
  IRef<IQvEWSFolder> Inbox = Store->OpenFolder(&Elem);
  EXPECT_EQ(Inbox->GetDisplayName(), "Inbox");
  IRef<IQvEWSTable> Sub = Inbox->GetChildFolders();
  Sub->GetFields()->Add(FLD_FOLDER_DISTINGUISHEDFOLDERID);
  Sub->Open();
  // There must be a row, namely Projects, or the check for a missing value would say nothing.
  ASSERT_FALSE(Sub->Eof());
  // The field was requested, but this folder has no value for it. HasValue tells that apart from a
  // field that was not added.
  EXPECT_FALSE(Sub->HasValue(FLD_FOLDER_DISTINGUISHEDFOLDERID));
  EXPECT_THROW((void)Store->OpenFolder(TItemId{"nope", ""}), EQvEWSError);

  // Delegate access: the inbox of another mailbox through the default store.
  IRef<IQvEWSFolder> Shared = Store->OpenDistinguishedFolder(TDistinguishedFolderIdName::inbox, "shared@corp.test");
  IRef<IQvEWSItem> Item = Shared->CreateItem(TQvEWSItemType::Message);
  EXPECT_EQ(Item->GetMsgStoreName(), "shared@corp.test");
  // The item belongs to the folder it was created in, in the other mailbox, even though the folder
  // was opened through Ann's store.
  EXPECT_EQ(Item->GetParentFolderId(), Shared->GetFolderId());
  EXPECT_TRUE(Item->GetIsNew());
}

TEST_F(TClient, NameResolutionByScopeAndLimit) {
  // Creates User 0 to User 100, one more than the 100 results a lookup returns.
  for (int I = 0; I < 101; ++I)
    Srv.AddDirectoryEntry(Entry("User " + std::to_string(I), "u" + std::to_string(I) + "@corp.test"));
  TQvEWSDirectoryEntry C;
  C.IsContact = true;
  C.Name = "Carl";
  C.EmailAddress = "carl@home.test";
  C.DisplayName = "Carl Contact";
  // The empty first entry keeps its place, so the number has to come back at index 1.
  C.PhoneNumbers = {"", "555-1"};
  Srv.AddDirectoryEntry(C);
  Srv.AddDirectoryEntry(Entry("No Mail", ""));

  TQvEWSCustomSession S(nullptr);
  S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
  S.GetCredentials()->SetUserName("corp\\ann");
  S.GetCredentials()->SetPassword("pw");
  // Outer spaces and the "smtp:" prefix are dropped, which leaves an empty text that matches more
  // than 100 entries. The result stops at 100 and reports that the last item is not included.
  IRef<IQvEWSResolutionSet> All = S.ResolveName("  smtp: ", ssActiveDirectoryContacts);
  EXPECT_EQ(All->GetCount(), 100);
  EXPECT_FALSE(All->GetIncludesLastItemInRange());
  // The scope decides the order. Contacts come first here, so Carl is item 0 although the 101
  // users were added before him.
  IRef<IQvEWSResolutionSet> First = S.ResolveName("smtp:", ssContactsActiveDirectory);
  TEwsContactItem* Contact = First->GetItem(0)->GetContact();
  EXPECT_EQ(Contact->GetStringValue(TEwsContactItem::idxDisplayName), "Carl Contact");
  EXPECT_EQ(Contact->GetPhoneNumbers(), (std::vector<std::string>{"", "555-1"}));
  // The match ignores case and accepts longer names, but both hits fit under the limit, so the
  // last item is included.
  IRef<IQvEWSResolutionSet> Few = S.ResolveName("user 10", ssActiveDirectory);
  ASSERT_EQ(Few->GetCount(), 2);  // "User 10" and "User 100"
  EXPECT_TRUE(Few->GetIncludesLastItemInRange());
  TEwsEmailAddressType* M = Few->GetItem(0)->GetMailbox();
  EXPECT_EQ(M->GetStringValue(TEwsEmailAddressType::idxName), "User 10");
  EXPECT_EQ(M->GetStringValue(TEwsEmailAddressType::idxEmailAddress), "u10@corp.test");
  // Entry sets no routing type, yet the resolved address has to carry one.
  EXPECT_EQ(M->GetStringValue(TEwsEmailAddressType::idxRoutingType), "SMTP");
  EXPECT_EQ(M->GetMailboxType(), TMailboxTypeType::Mailbox);
  // A search without a match returns an empty set instead of raising.
  EXPECT_EQ(S.ResolveName("no mail", ssContacts)->GetCount(), 0);
}

TEST_F(TClient, RecipientTextRoundTrip) {
  // Recipient lists need no connection, so the session has no settings.
  TQvEWSCustomSession S(nullptr);
  IRef<IQvEWSRecipients> R = S.CreateRecipients();
  IRef<IQvEWSRecipient> A = R->Add("Ann");
  A->SetEmailAddress("ann@corp.test");
  R->Add("Just A Name");
  // A recipient without an address is written as the bare name, without angle brackets.
  EXPECT_EQ(R->GetText(), "Ann <ann@corp.test>; Just A Name");
  // Replaces the two recipients added above. Semicolons and commas both separate, spaces around an
  // entry are dropped, and the empty entry between ";;" is skipped, which leaves three.
  R->SetText(" Bob <bob@x.test> ,carl@y.test;; <d@z.test>");
  ASSERT_EQ(R->GetCount(), 3);
  EXPECT_EQ(R->GetItem(0)->GetName(), "Bob");
  EXPECT_EQ(R->GetItem(1)->GetEmailAddress(), "carl@y.test");
  // When the name is missing, the address is used for it. That is why the text below repeats the
  // address for Carl and for the last entry.
  EXPECT_EQ(R->GetItem(2)->GetName(), "d@z.test");
  EXPECT_EQ(R->GetText(), "Bob <bob@x.test>; carl@y.test <carl@y.test>; d@z.test <d@z.test>");
}

TEST_F(TClient, ProfileRequiredChoosesAndLoadsTheProfile) {
  TQvEWSProfileContainer C(nullptr);
  TQvEWSCustomSession Src(nullptr);
  Src.SetServiceUrl("https://mail.test/ews/exchange.asmx");
  Src.GetCredentials()->SetUserName("corp\\ann");
  // Must come before SaveProfile, or the password checked below would not be in the profile.
  C.SetStoreCredentials(true);
  Src.GetCredentials()->SetPassword("pw");
  C.SaveProfile("Work", &Src);
  C.SetDefaultProfileName("Work");

  TQvEWSCustomSession S(nullptr);
  S.SetProfileContainer(&C);
  // Without prompting, a required profile is the container's default, loaded during SetActive.
  S.SetProfileRequired(true);
  S.SetActive(true);
  EXPECT_EQ(S.GetProfileName(), "Work");
  EXPECT_EQ(S.GetCredentials()->GetPassword(), "pw");

  // Prompting with no user interface and no name to create: no profile, no connection.
  TQvEWSCustomSession P(nullptr);
  P.SetProfileContainer(&C);
  P.SetProfileRequired(true);
  C.SetPromptForProfile(true);
  // Work is still the default, but with prompting on it is not used as a fallback.
  EXPECT_THROW(P.SetActive(true), EQvEWSError);
  EXPECT_FALSE(P.GetActive());
}

TEST_F(TClient, ProfileFileSealsSecretsAndKeepsPasswordsOnlyWhenAsked) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::string Dir = testing::TempDir() + "qv_ews_profiles_" + std::to_string(getpid());
  // The keys folder is not created here, so saving has to create it along with the key.
  const std::string File = Dir + "/profiles.ini", KeyFile = Dir + "/keys/ews.key";
  ::mkdir(Dir.c_str(), 0700);
  TQvEWSCustomSession S(nullptr);
  S.SetServiceUrl("https://mail.test/ews/exchange.asmx");
  S.GetCredentials()->SetUserName("corp\\ann");
  S.GetCredentials()->SetPassword("logon-pass");
  S.GetProxyCredentials()->SetUserName("proxy");
  S.GetProxyCredentials()->SetPassword("proxy-pass");
  S.GetOAuth()->SetAppID("app-1");
  // An equals sign and a line break would split a plain INI entry, so this value also tests that
  // it survives the file format.
  S.GetOAuth()->SetClientSecret("client=secret\nline");
  S.GetOAuth()->SetGrantType(oagtPassword);
  S.SetSecurityFlags({sfIgnoreWrongUsage});
  S.GetAdditionalMailboxes()->Add("shared@corp.test");
  {
    TQvEWSProfileContainer C(nullptr);
    // The key file is named before the profile file, because opening a profile file already
    // unseals its secrets; with the wrong key SetFileName itself raises, as shown further down.
    C.SetKeyFileName(KeyFile);
    C.SetFileName(File);
    C.SetStoreCredentials(true);  // the proxy password is still left out
    // Square brackets mark sections in an INI file, so a name that holds them must be stored in a
    // way that reads back unchanged.
    C.SaveProfile("Work [main]", &S);
    C.SetDefaultProfileName("Work [main]");
  }
  const std::string Text = ReadFile(File);
  // The client secret is searched by the part before its line break, as the whole value could not
  // appear on one line.
  for (const char* Secret : {"logon-pass", "proxy-pass", "client=secret"}) EXPECT_EQ(Text.find(Secret), std::string::npos) << Secret;
  // Shows that the file was read and that a password is in it, so the absence checks above mean
  // something.
  EXPECT_NE(Text.find("Password=enc:"), std::string::npos);
  // Not even an empty entry is written for the proxy password.
  EXPECT_EQ(Text.find("ProxyPassword"), std::string::npos);
  struct stat St{};
  ASSERT_EQ(::stat(KeyFile.c_str(), &St), 0);
  EXPECT_EQ(St.st_mode & 0777, 0600u);
  // The key is 32 raw bytes.
  EXPECT_EQ(St.st_size, 32);
  ASSERT_EQ(::stat(File.c_str(), &St), 0);
  // Checks the bits of group and others alone; the owner's bits are left open.
  EXPECT_EQ(St.st_mode & 0077, 0u);

  // The container that wrote the file is gone by now, so these values come from the disk. The name
  // is looked up in another case.
  TQvEWSProfileContainer Back(nullptr);
  Back.SetKeyFileName(KeyFile);
  Back.SetFileName(File);
  EXPECT_EQ(Back.GetDefaultProfileName(), "Work [main]");
  TQvEWSCustomSession L(nullptr);
  Back.LoadProfile("WORK [MAIN]", &L);
  EXPECT_EQ(L.GetCredentials()->GetPassword(), "logon-pass");
  EXPECT_EQ(L.GetProxyCredentials()->GetUserName(), "proxy");
  // The proxy user name is kept while its password comes back empty.
  EXPECT_EQ(L.GetProxyCredentials()->GetPassword(), "");
  EXPECT_EQ(L.GetOAuth()->GetClientSecret(), "client=secret\nline");
  EXPECT_EQ(L.GetOAuth()->GetGrantType(), oagtPassword);
  EXPECT_EQ(L.GetSecurityFlags(), TQvHTTPSecurityFlags{sfIgnoreWrongUsage});
  EXPECT_EQ(L.GetAdditionalMailboxes()->GetCommaText(), "shared@corp.test");
  EXPECT_THROW(Back.LoadProfile("Home", &L), EQvEWSError);

  // Another key cannot open the secrets.
  const std::string OtherKey = Dir + "/other.key";
  // Uses a key path that was not used for writing, so the sealed values in the file cannot be
  // opened.
  TQvEWSProfileContainer Wrong(nullptr);
  Wrong.SetKeyFileName(OtherKey);
  EXPECT_THROW(Wrong.SetFileName(File), EQvEWSError);
  // The files go first because rmdir removes empty folders only.
  for (const std::string& F : {File, KeyFile, OtherKey}) std::remove(F.c_str());
  ::rmdir((Dir + "/keys").c_str());
  ::rmdir(Dir.c_str());
}

TEST_F(TClient, ContainerDestroyedFirstLeavesTheSessionWithout) {
  TQvEWSCustomSession S(nullptr);
  {
    TQvEWSProfileContainer C(nullptr);
    S.SetProfileContainer(&C);
    // This base session has no dialogs, so a given name is trimmed and the profile is created at
    // once.
    EXPECT_EQ(S.CreateProfile("  New  "), "New");
    TStringList L;
    // The call returns the number of names as well as filling the list.
    EXPECT_EQ(S.GetProfileNames(&L), 1);
  }
  EXPECT_EQ(S.GetProfileContainer(), nullptr);
  // With no container, no name and no dialogs there is nothing to create, which gives "" and no
  // exception.
  EXPECT_EQ(S.CreateProfile(""), "");
}
