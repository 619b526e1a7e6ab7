// The cache root: the edition read once from "pro.dat", the data folders (the account folder only
// for a plain account name, the temporary folder private to the user), sub-caches made once and
// fresh after a release, the writer threads, the log-out that closes the account's files
// whether or not the threads ran, and the chat history opened in a folder of the caller's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_data_impl.h"
#include "db/sys_db_access.h"
#include "db/user_db_access.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/registry_store.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_umask.h"
#include "public/string_conversion.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_skin_mgr.h"
#include "stowbase/chat_record.h"
#include "stowbase/export_chat_msg.h"
#include "stowbase/export_group_image.h"
#include "stowbase/export_group_msg.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/net_status_cache.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

mode_t ModeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 07777;
}

std::string Native(const std::string& pathText) {
  Result<std::string> native = platform::PathText(pathText).ToNative();
  return native.ok() ? *native : std::string();
}

class CacheRootTest : public ::testing::Test {
 protected:
  // A root whose "pro.dat" holds `edition` (no file for a null text).
  std::unique_ptr<CCacheData> MakeRoot(const char* edition = "0") {
    const std::string folder = home_.Join("bin");
    EXPECT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(folder),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    if (edition != nullptr) WriteEditionFile(edition);
    CacheDataOptions options;
    options.editionFolder = folder;
    options.exeDir = u"\\opt\\vtx\\bin\\";
    return std::make_unique<CCacheData>(options);
  }
  void WriteEditionFile(const std::string& text) {
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(home_.Join("bin/pro.dat")),
                                         text, platform::NewEntries::kOwnerWritesOnly)
                    .ok());
  }
  // The login as Uplinker reports it: the account, the server's time, the own record, the folder.
  static void LogIn(ICacheData& root, int userId, const std::string& userNum,
                    const std::string& userName) {
    LoginUserRecord account;
    account.userNum = userNum;
    account.userName = userName;
    root.GetLoginUserCache()->SetLoginUser(account);
    root.GetLoginUserCache()->SetServerTime(1700000000);
    FriendInfo self;
    self.userId = userId;
    self.userNum = userNum;
    root.GetLoginUserCache()->SetSelfInfo(self);
    root.BuildUserDataDir();
  }
  static std::string UserDataDir(ICacheData& root) {
    std::string folder = "stale";
    root.GetUserDataDir(folder);
    return folder;
  }

  testing::ScopedTempHome home_;
};

TEST_F(CacheRootTest, EditionIsTheLeadingNumberOfProDat) {
  const struct {
    const char* file;
    int edition;
  } kCases[] = {{"5\r\n", 5}, {"", 0}, {nullptr, 0}, {"4x", 4}, {"abc", 0}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file == nullptr ? "(no file)" : c.file);
    (void)platform::RemoveFile(platform::PathText::FromNative(home_.Join("bin/pro.dat")));
    std::unique_ptr<CCacheData> root = MakeRoot(c.file);
    EXPECT_EQ(root->GetProductType(), c.edition);
  }
}

TEST_F(CacheRootTest, EditionIsReadOnce) {
  std::unique_ptr<CCacheData> root = MakeRoot("5");
  EXPECT_EQ(root->GetProductType(), 5);
  EXPECT_EQ(root->GetLanguage(), 1033);  // the English edition without an installer's value
  WriteEditionFile("4");
  EXPECT_EQ(root->GetProductType(), 5);
}

TEST_F(CacheRootTest, LanguageIsChineseUnlessTheEnglishInstallerChoseOne) {
  EXPECT_EQ(MakeRoot("0")->GetLanguage(), 2052);
  EXPECT_EQ(MakeRoot("5")->GetLanguage(), 1033);  // nothing stored: English

  Result<platform::RegistryStore> registry = platform::RegistryStore::OpenDefault();
  ASSERT_TRUE(registry.ok()) << registry.message();
  const char16_t kKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velotrix-en";
  ASSERT_TRUE(registry->CreateKey(platform::Hive::kCurrentUser, kKey).ok());
  ASSERT_TRUE(registry
                  ->SetValue(platform::Hive::kCurrentUser, kKey, u"Install Language",
                             platform::RegistryValue::String(u"2052"))
                  .ok());
  EXPECT_EQ(MakeRoot("5")->GetLanguage(), 2052);
  EXPECT_EQ(MakeRoot("4")->GetLanguage(), 2052);
}

TEST_F(CacheRootTest, SystemAndCommonFoldersEndWithTheEditionFolder) {
  const struct {
    const char* edition;
    std::string ending;
  } kCases[] = {{"0", "\\Norvaldia\\QZ2012\\"},
                {"4", "\\Norvaldia\\NORVALDQZ\\"},
                {"5", "\\Norvaldia\\ZELMAR\\"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.edition);
    std::unique_ptr<CCacheData> root = MakeRoot(c.edition);
    std::string sys;
    root->GetSysDataDir(sys);
    EXPECT_EQ(sys, platform::TextFromNativePath(home_.Join("machine")).value() + c.ending);
    std::string common;
    root->GetCommonDataDir(common);
    EXPECT_EQ(common, platform::TextFromNativePath(home_.Join("user")).value() + c.ending);
    EXPECT_TRUE(platform::IsDirectory(sys));
    EXPECT_TRUE(platform::IsDirectory(common));
  }
}

// The databases' folder (GBK) and the folder of the account's pictures and files (UTF-8) are one.
TEST_F(CacheRootTest, AccountFolderIsNamedByNumberOrByNameInTheInnerEdition) {
  const struct {
    const char* edition;
    std::string name;
    std::string folderName;  // GBK
  } kCases[] = {{"0", "anna", "1001"}, {"4", "anna", "anna"}, {"4", "\xE5\xBC\xA0", "\xD5\xC5"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.edition + std::string(" ") + c.name);
    std::unique_ptr<CCacheData> root = MakeRoot(c.edition);
    EXPECT_EQ(UserDataDir(*root), "");  // no account yet: no folder, none created
    LogIn(*root, 1001, "1001", c.name);
    std::string expected;
    root->GetCommonSet()->GetMsgSavePath(expected);
    expected += "users\\" + c.folderName;
    EXPECT_EQ(UserDataDir(*root), expected);
    EXPECT_TRUE(platform::IsDirectory(expected));
    std::string files;
    root->GetLoginUserCache()->GetUserFolder(files, "");
    EXPECT_EQ(platform::PathText(Utf8ToUnicode(files)).ToNative().value_or("?"),
              Native(expected) + "/");
  }
}

TEST_F(CacheRootTest, AccountNameThatIsNoPlainFolderNamesNoFolder) {
  std::unique_ptr<CCacheData> root = MakeRoot("4");
  // The last: a tag character, which GBK drops without failing, would name anna's folder.
  for (const char* name : {".", "..", "..\\x", "a/b", "corp\\alice", "", "anna\xF3\xA0\x80\x81"}) {
    SCOPED_TRACE(name);
    LogIn(*root, 1001, "1001", name);
    EXPECT_EQ(UserDataDir(*root), "");
  }
}

// An account's folder and everything in it are the user's alone whatever the umask: the folder and
// its picture folder 0700, its databases 0600, and nobody else lists the accounts' folders
// ("users" 0700). What an earlier run left open there (the folder, a database, a picture folder
// and a picture), in the folder of every other account of the user's too, and "users" itself,
// is closed at the next login; the message folder that holds them keeps its mode.
TEST_F(CacheRootTest, AccountFolderIsTheUsersAloneAndAnEarlierOneIsClosedAtLogin) {
  for (mode_t mask : {000, 022}) {
    SCOPED_TRACE(mask);
    std::unique_ptr<CCacheData> root = MakeRoot();
    testing::ScopedUmask umask(mask);
    LogIn(*root, 1001, "1001", "a");
    const std::string folder = Native(UserDataDir(*root));
    ASSERT_FALSE(folder.empty());
    std::string images;
    root->GetLoginUserCache()->GetUserImageFolder(images);
    ASSERT_TRUE(CUserDBAccess::GetInstance()->IsOpen());
    EXPECT_EQ(testing::OpenToOthers(folder), std::vector<std::string>{});
    EXPECT_EQ(ModeOf(folder), 0700u);
    EXPECT_EQ(ModeOf(folder + "/user.db"), 0600u);
    EXPECT_EQ(ModeOf(folder + "/image"), 0700u);
    const std::string messageFolder = folder.substr(0, folder.rfind("/users/"));
    const std::string users = messageFolder + "/users";
    EXPECT_EQ(ModeOf(users), 0700u);
    root->ReleaseLogOut();

    // Another account's folder, as an earlier version left it.
    const std::string other = users + "/1002";
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(other),
                                            platform::NewEntries::kAsUmask)
                    .ok());
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(other + "/MsgDB.db"), "x",
                                         platform::NewEntries::kAsUmask)
                    .ok());
    for (const auto& [path, mode] :
         std::vector<std::pair<std::string, mode_t>>{{messageFolder, 0775},
                                                     {users, 0755},
                                                     {folder, 0755},
                                                     {folder + "/user.db", 0644},
                                                     {folder + "/image", 0777},
                                                     {other, 0755},
                                                     {other + "/MsgDB.db", 0644}}) {
      ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
    }
    ASSERT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(folder + "/image/a.png"),
                                         "png", platform::NewEntries::kAsUmask)
                    .ok());
    ASSERT_EQ(::chmod((folder + "/image/a.png").c_str(), 0666), 0);
    LogIn(*root, 1001, "1001", "a");
    EXPECT_EQ(testing::OpenToOthers(users), std::vector<std::string>{});
    EXPECT_EQ(ModeOf(users), 0700u);
    EXPECT_EQ(ModeOf(folder + "/image/a.png"), 0600u);
    EXPECT_EQ(ModeOf(other + "/MsgDB.db"), 0600u);
    EXPECT_EQ(ModeOf(messageFolder), 0775u);
    root->ReleaseLogOut();
    ASSERT_EQ(::chmod(messageFolder.c_str(), 0755), 0);
  }
}

TEST_F(CacheRootTest, TemporaryFolderIsPrivateToTheUser) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  LogIn(*root, 123456, "1", "a");
  std::string folder;
  root->GetTempDir(folder);
  const std::string tail = "\\\\QZ2012tmp_123456";
  ASSERT_GE(folder.size(), tail.size());
  EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
  struct stat info {};
  ASSERT_EQ(stat(Native(folder).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  // A folder of that name an earlier run left open to reading is closed and used; one that others
  // may write is not used.
  LogIn(*root, 77, "2", "b");
  const std::string open = home_.Join("tmp/QZ2012tmp_77");
  ASSERT_EQ(mkdir(open.c_str(), 0755), 0);
  ASSERT_EQ(chmod(open.c_str(), 0755), 0);
  folder = "stale";
  root->GetTempDir(folder);
  // "%s\QZ2012tmp_%u" after the folder and its "\".
  EXPECT_EQ(Native(folder), home_.Join("tmp//QZ2012tmp_77"));
  EXPECT_EQ(ModeOf(open), 0700u);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  folder = "stale";
  root->GetTempDir(folder);
  EXPECT_EQ(folder, "");
  EXPECT_EQ(ModeOf(open), 0777u);
}

// An export while nobody is logged in has no account to archive for: no folder, no Record.db.
TEST_F(CacheRootTest, ExportWithoutALoginMakesNoArchive) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  std::string folder = "stale";
  root->GetTempDir(folder);
  EXPECT_EQ(folder, "");
  ChatMsgInfo message;
  message.msgGuid = "g";
  message.timeClient = 1700000000;
  root->GetExportChatMsg()->ArchiveChatMsgs({message});
  root->CloseRecordDB();
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(home_.Join("tmp/QZ2012tmp_0"))));
}

TEST_F(CacheRootTest, ASubCacheIsMadeOnceAndFreshAfterItsRelease) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  std::vector<ILoginUserCache*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] { seen[i] = root->GetLoginUserCache(); });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(std::set<ILoginUserCache*>(seen.begin(), seen.end()).size(), 1u);

  LogIn(*root, 5, "5", "e");
  root->ReleaseLoginUserCache();
  EXPECT_EQ(root->GetLoginUserCache()->GetUserID(), 0);
}

TEST_F(CacheRootTest, LogOutWithoutWriterThreadsClosesTheAccountFiles) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  LogIn(*root, 1001, "1001", "a");
  ASSERT_TRUE(CUserDBAccess::GetInstance()->IsOpen());
  const std::string userDb = Native(UserDataDir(*root) + "\\user.db");
  ASSERT_EQ(testing::OpenDescriptorsOf(userDb), 1);
  root->GetNetStatusCache()->SetNetStatus(2);

  root->ReleaseLogOut();
  EXPECT_FALSE(root->AreDBThreadsStarted());
  EXPECT_EQ(testing::OpenDescriptorsOf(userDb), 0);
  EXPECT_EQ(root->GetLoginUserCache()->GetUserID(), 0);
  EXPECT_EQ(UserDataDir(*root), "");  // nothing of the leaving account is reachable
  EXPECT_EQ(root->GetNetStatusCache()->GetNetStatus(), 2);  // survives a log-out
}

// The peer hub's threads reach the blackboard and the login user's cache by pointer at any time,
// log-outs included: one released stays usable, and the next one starts empty.
TEST_F(CacheRootTest, SubCachesThePeerHubUsesStayUsableAfterTheirRelease) {
  const struct {
    const char* name;
    void (*release)(ICacheData&);
    bool blackboard;  // released by `release`
    bool loginUser;
  } kReleases[] = {
      {"log-out", [](ICacheData& root) { root.ReleaseLogOut(); }, true, true},
      {"blackboard", [](ICacheData& root) { root.ReleaseCacheP2P(); }, true, false},
      {"login user", [](ICacheData& root) { root.ReleaseLoginUserCache(); }, false, true},
  };
  for (const auto& row : kReleases) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CCacheData> root = MakeRoot();
    ICacheP2P* blackboard = root->GetCacheP2P();
    McuServerInfo relay;
    relay.ip0 = 0x0a000001;
    relay.port = 8000;
    blackboard->SetMcuServers(relay);
    ILoginUserCache* loginUser = root->GetLoginUserCache();
    FriendInfo self;
    self.userId = 1001;
    loginUser->SetSelfInfo(self);

    row.release(*root);
    McuServerInfo seen;
    EXPECT_EQ(blackboard->GetFirstMcuServer(&seen), 0);
    EXPECT_EQ(seen.ip0, relay.ip0);
    EXPECT_EQ(loginUser->GetUserID(), 1001);
    EXPECT_EQ(root->GetCacheP2P() != blackboard, row.blackboard);
    EXPECT_EQ(root->GetCacheP2P()->GetFirstMcuServer(&seen), row.blackboard ? -1 : 0);
    EXPECT_EQ(root->GetLoginUserCache() != loginUser, row.loginUser);
    EXPECT_EQ(root->GetLoginUserCache()->GetUserID(), row.loginUser ? 0 : 1001);
  }
}

// The hub's threads look the blackboard and the own user id up at each use, as the log-outs go on;
// under ThreadSanitizer or AddressSanitizer a sub-cache freed under them is reported.
TEST_F(CacheRootTest, PeerHubUsesTheRootAcrossLogOuts) {
  constexpr int kLogOuts = 40;
  std::unique_ptr<CCacheData> root = MakeRoot();
  std::atomic<bool> done{false};
  std::atomic<int> uses{0};
  std::thread hub([&] {
    while (!done.load()) {
      ICacheP2P* p2p = root->GetCacheP2P();
      McuServerInfo relay;
      (void)p2p->GetFirstMcuServer(&relay);
      p2p->SetLinkReached(7, 0x0100007f, 4000);
      // A probe answer carries the own user id.
      (void)root->GetLoginUserCache()->GetUserID();
      uses.fetch_add(1);
    }
  });
  McuServerInfo relay;
  relay.ip0 = 0x0a000001;
  relay.port = 8000;
  for (int i = 0; i < kLogOuts; ++i) {
    root->GetCacheP2P()->SetMcuServers(relay);
    const int before = uses.load();
    root->ReleaseLogOut();
    // The hub goes on across each log-out.
    while (uses.load() < before + 2) std::this_thread::yield();
  }
  done.store(true);
  hub.join();
  root->ReleaseLogOut();
  EXPECT_EQ(root->GetCacheP2P()->GetFirstMcuServer(&relay), -1);
}

// The two group archive objects hold nothing of an account: a user interface may keep their
// pointers across log-outs, other accounts and ReleaseAll; each call reaches the archive of the
// account logged in then. Under AddressSanitizer an object freed under the kept pointer is
// reported.
TEST_F(CacheRootTest, GroupArchiveObjectsStayAcrossLogOutsAccountsAndReleaseAll) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  LogIn(*root, 1001, "1001", "a");
  IExportGroupMsg* const groupMsgs = root->GetExportGroupMsg();
  IExportGroupImage* const groupImages = root->GetExportGroupImage();
  const auto archive = [&](const std::string& guid) {
    GroupMsgInfo message;
    message.groupId = 70;
    message.msgGuid = guid;
    message.timeClient = 1700000000;
    groupMsgs->ArchiveGroupMsgs({message});
    groupImages->ArchiveGroupImages({{guid, 70, 5, guid + ".png"}});
  };
  const auto archived = [&] {
    std::vector<GroupMsgInfo> messages;
    groupMsgs->ReadArchivedGroupMsgs(messages);
    std::vector<ChatImageInfo> pictures;
    std::vector<std::string> names;
    groupImages->ReadArchivedGroupImages(pictures, names);
    std::string seen;
    for (const GroupMsgInfo& message : messages) seen += message.msgGuid + " ";
    for (const std::string& name : names) seen += name + " ";
    return seen;
  };
  archive("first");
  EXPECT_EQ(archived(), "first first.png ");

  root->ReleaseLogOut();
  EXPECT_EQ(root->GetExportGroupMsg(), groupMsgs);
  EXPECT_EQ(root->GetExportGroupImage(), groupImages);
  LogIn(*root, 2002, "2002", "b");
  EXPECT_EQ(archived(), "");  // the second account's archive
  archive("second");
  EXPECT_EQ(archived(), "second second.png ");

  root->ReleaseAll();
  EXPECT_EQ(root->GetExportGroupMsg(), groupMsgs);
  EXPECT_EQ(root->GetExportGroupImage(), groupImages);
  EXPECT_EQ(archived(), "");  // nobody is logged in: no archive
  LogIn(*root, 1001, "1001", "a");
  EXPECT_EQ(archived(), "first first.png ");
}

TEST_F(CacheRootTest, SecondStartRunsNoSecondSetOfThreads) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  EXPECT_NE(root->StartDBThreads(), 0);
  EXPECT_NE(root->StartDBThreads(), 0);
  EXPECT_TRUE(root->AreDBThreadsStarted());
  root->ReleaseLogOut();
  EXPECT_FALSE(root->AreDBThreadsStarted());
}

TEST_F(CacheRootTest, PreloadClosesSysDbAndKeepsTheFirstLanguage) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  root->LoadSysCaches();
  std::string sys;
  root->GetSysDataDir(sys);
  EXPECT_EQ(testing::OpenDescriptorsOf(Native(sys + "sys.db")), 0);

  std::string debugPath;
  std::string releasePath;
  int codeStyle = 0;
  root->GetCacheSkinMgr(1033)->GetSkin(debugPath, releasePath, codeStyle);
  EXPECT_EQ(codeStyle, 2052);
  EXPECT_EQ(testing::OpenDescriptorsOf(Native(sys + "sys.db")), 0);
}

TEST_F(CacheRootTest, CloseAllDatabasesOpensNoneOfThemToCloseIt) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  root->CloseAllDBs();
  std::string sys;
  root->GetSysDataDir(sys);
  std::string common;
  root->GetCommonDataDir(common);
  EXPECT_FALSE(platform::PathExists(sys + "sys.db"));
  EXPECT_FALSE(platform::PathExists(common + "common.db"));
}

// The chat history of another folder (an exported history opened for reading): MsgDB.db is
// opened there when no chat cache exists yet; the cache made then is the one every getter hands
// out, whatever folder a later call names.
TEST_F(CacheRootTest, ChatHistoryOfAFolderIsOpenedThereOnlyByTheFirstGetter) {
  std::unique_ptr<CCacheData> root = MakeRoot();
  const std::string archive = home_.Join("archive");
  const std::string other = home_.Join("other");
  for (const std::string& folder : {archive, other}) {
    ASSERT_TRUE(platform::CreateDirectories(platform::PathText::FromNative(folder),
                                            platform::NewEntries::kOwnerWritesOnly)
                    .ok());
  }
  const Result<std::string> archiveText = platform::TextFromNativePath(archive);
  const Result<std::string> otherText = platform::TextFromNativePath(other);
  ASSERT_TRUE(archiveText.ok() && otherText.ok());

  IChatRecord* chats = root->GetChatRecordIn(*archiveText);
  ASSERT_NE(chats, nullptr);
  EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(archive + "/MsgDB.db")));
  EXPECT_EQ(root->GetChatRecordIn(*otherText), chats);
  EXPECT_EQ(root->GetChatRecord(), chats);
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(other + "/MsgDB.db")));
  EXPECT_EQ(chats->NextChatMsgId(), 1);  // an empty history
}

}  // namespace
}  // namespace velotrix
