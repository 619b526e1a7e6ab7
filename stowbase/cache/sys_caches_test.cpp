// The system caches over a real sys.db: what each loads once, the sensitive-word search (an empty
// word matches nothing), emoticons in and out of use, default hot keys, web links with the
// encoded web token, and the setters that write through (the server under its lock).
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cache/cache_qz_info_impl.h"
#include "cache/cache_sensitive_word.h"
#include "cache/cache_t_config_impl.h"
#include "cache/renewer_impl.h"
#include "cache/sys_cache.h"
#include "cache/sys_emotion_show_impl.h"
#include "cache/sys_group_type_impl.h"
#include "cache/sys_hot_key_impl.h"
#include "platform/deploy_settings.h"
#include "public/text_join.h"
#include "stowbase/testing/null_login_user_cache.h"
#include "stowbase/testing/settings_cache_test_support.h"
#include "stowbase/testing/sys_db_test_support.h"
#include "stowbase/web_token.h"

namespace velotrix::testing {
namespace {

// Login user whose id and platform type a test changes between calls; the web link cache reads
// them through the root, so a change shows in its next answer.
class FakeLoginUser final : public NullLoginUserCache {
 public:
  int GetUserID() override { return userId; }
  void GetSelfInfo(FriendInfo& info) override { info = FriendInfo(); }
  void GetLoginUser(LoginUserRecord& loginUser) override {
    loginUser = LoginUserRecord();
    loginUser.platformType = platformType;
  }

  int userId = 0;
  int platformType = 0;
};

// Fixture that opens the database and hangs the fake login user on the fake root, so that a test
// can build any cache from Link() and, where needed, root_.
class SysCachesTest : public SysDBTest {
 protected:
  SysCachesTest() {
    Open(0);
    access_->GetDatabase()->verbose = false;
    root_.loginUser = &loginUser_;
  }

  // Lends the fixture's access object without giving up ownership, so access_ must outlive the
  // caches. A second cache built from Link() reads the same database, which is how tests see what
  // was really stored.
  SysDBLink Link() {
    return [this] { return db::Borrow(access_.get()); };
  }
  // Empties the table of Row, so that a test counts only the rows it adds itself.
  template <class Row>
  void ClearTable() {
    Db().delete_(std::string(Row::table__));
  }
  void AddSensitiveWord(const std::string& word) {
    SysDatabase::Sensitive row(Db());
    row.sensiname = word;
    row.update();
  }
  void AddEmotion(int id, const std::string& shortcut, bool inUse, const std::string& md5) {
    SysDatabase::EmotionShow row(Db());
    row.emotionID = id;
    row.emotionShortcuts = shortcut;
    row.emotionUse = inUse;
    row.emotionMD5 = md5;
    row.update();
  }
  void AddWebLinks(int installType, const std::string& search, const std::string& errorUpload) {
    SysDatabase::QZURL row(Db());
    row.installType = installType;
    // The same number that the web link test passes to CacheQZInfo.
    row.gbCode = 2052;
    row.searchfriendstab0 = search;
    row.erruploadurl = errorUpload;
    row.update();
  }

  FakeCacheRoot root_;
  FakeLoginUser loginUser_;
};

// The order of the word list decides, not the position in the text: in "xbcabc" the "b" stands at
// index 1 and "abc" at index 3, yet the list {"abc", "b"} yields "abc". The "ABC" case shows that
// the comparison respects case.
TEST_F(SysCachesTest, FirstSensitiveWordInListOrderWins) {
  const struct {
    std::vector<std::string> words;
    std::u16string text;
    bool found;
    std::u16string word;
  } kCases[] = {
      {{"abc", "b"}, u"xbcabc", true, u"abc"},    {{"b", "abc"}, u"xbcabc", true, u"b"},
      {{"", "zz"}, u"anything", false, u"stale"},  // an empty word matches nothing
      {{"", "any"}, u"anything", true, u"any"},   {{"ABC"}, u"abc", false, u"stale"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.words.front());
    // The cases share one database, so the words of the case before must go first.
    ClearTable<SysDatabase::Sensitive>();
    for (const std::string& word : c.words) AddSensitiveWord(word);
    CacheSensitiveWord words(Link());
    // A marker value: a search that finds nothing must leave the caller's string as it was.
    std::u16string found = u"stale";
    EXPECT_EQ(words.FindSensitiveWord(c.text, found), c.found);
    EXPECT_EQ(found, c.word);
  }
}

TEST_F(SysCachesTest, EmotionsOutOfUseAreFoundOnlyByTheHasQueries) {
  ClearTable<SysDatabase::EmotionShow>();
  AddEmotion(1, "/a", false, "m1");
  // Id 3 is stored before id 2 under the same shortcut, so getting 2 first below shows that ids
  // decide the order, not the order of insertion.
  AddEmotion(3, "/b", true, "m3");
  AddEmotion(2, "/b", true, "m2");
  CSysEmotionShow emotions(Link());

  EmotionInfo emotion;
  // No stored emoticon has this id; it shows that a failed lookup does not write to the result.
  emotion.emotionId = -5;
  EXPECT_FALSE(emotions.GetEmotionByShortcut("/a", emotion));
  EXPECT_EQ(emotion.emotionId, -5);
  EXPECT_TRUE(emotions.HasEmotionShortcut("/a"));
  EXPECT_TRUE(emotions.HasEmotionMd5("m1"));
  ASSERT_TRUE(emotions.GetEmotionByShortcut("/b", emotion));
  EXPECT_EQ(emotion.emotionId, 2);

  std::vector<EmotionInfo> found;
  emotions.FindEmotionsByShortcut("/b", found);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].emotionId, 2);
  EXPECT_EQ(found[1].emotionId, 3);
  std::vector<EmotionInfo> all;
  emotions.GetEmotionList(all, /*onlyInUse=*/false);
  EXPECT_EQ(all.size(), 3u);
  // Id 1 is stored but out of use and id 9 is not stored at all, so neither entry can come from
  // the call.
  std::map<int, EmotionInfo> inUse{{1, EmotionInfo()}, {9, EmotionInfo()}};
  emotions.GetEmotionsInUse(inUse);
  EXPECT_EQ(inUse.size(), 4u);  // 2 and 3 added, the caller's 1 and 9 kept
}

TEST_F(SysCachesTest, RestoringDefaultHotKeysTouchesTypesTwoZeroAndSix) {
  CSysHotKey hotKeys(Link());
  std::map<int, HotKeyRecord> defaults;
  hotKeys.GetDefaultHotKeys(defaults);
  ASSERT_FALSE(defaults.empty());

  std::map<int, HotKeyRecord> mine;
  // The map starts empty, so its size shows exactly which types were written. The returned
  // reference must point at the caller's own element for type 6, so that changing it changes the
  // caller's map.
  HotKeyRecord& six = hotKeys.RestoreDefaultHotKeys(mine);
  ASSERT_EQ(mine.size(), 3u);
  EXPECT_TRUE(mine.count(0) && mine.count(2) && mine.count(6));
  EXPECT_EQ(&six, &mine[6]);
  EXPECT_EQ(mine[0].virtualKey, defaults[0].virtualKey);
  std::map<int, HotKeyRecord> after;
  hotKeys.GetDefaultHotKeys(after);
  EXPECT_EQ(after.size(), defaults.size());  // the defaults themselves are left as loaded
}

TEST_F(SysCachesTest, GroupTypesReplaceWhatTheMapHeld) {
  CSysGroupType groupTypes(Link());
  // Key -7 is an entry from before the call. It must vanish, because the group types are assigned
  // to the map and not merged into it as GetEmotionsInUse does.
  std::map<int, HeadImageInfo> types{{-7, HeadImageInfo()}};
  groupTypes.GetGroupTypes(types);
  std::map<int32_t, HeadImageInfo> stored;
  ASSERT_TRUE(Access().LoadGroupTypes(stored));
  EXPECT_EQ(types.size(), stored.size());
  EXPECT_EQ(types.count(-7), 0u);
}

TEST_F(SysCachesTest, RenewerSettersChangeTheCopyAndTheRow) {
  CRenewer renewer(Link());
  renewer.SetVersion("2.0.1");
  renewer.SetVersionUrl("http://v.test/");
  std::string version;
  renewer.GetVersion(version);
  EXPECT_EQ(version, "2.0.1");

  // The first object could answer from its own copy; a second one built afterwards has to read the
  // row, which proves that the setters wrote it.
  CRenewer rebuilt(Link());
  RenewerRecord record;
  rebuilt.GetRenewerRecord(record);
  EXPECT_EQ(record.version, "2.0.1");
  EXPECT_EQ(record.versionUrl, "http://v.test/");
}

TEST_F(SysCachesTest, ServerIsKeptAndWrittenAndBadPortsAreRefused) {
  CSysCache sys(Link());
  EXPECT_EQ(sys.GetInstallType(), 0);
  ASSERT_TRUE(sys.SetServer("srv.test", 4443));
  // 70000 is above 65535, the largest TCP port, so the call is refused before either the copy or
  // the row changes, and the server set just before stays in force.
  EXPECT_FALSE(sys.SetServer("bad.test", 70000));
  ServerRecord server;
  sys.GetServer(server);
  EXPECT_EQ(server.host, "srv.test");
  EXPECT_EQ(server.port, 4443);
  CSysCache(Link()).GetServer(server);
  EXPECT_EQ(server.host, "srv.test");
}

// Threads 0 and 2 write and all four read. Each write pairs a host with its own port, such as "h"
// joined with 1007 and port 1007, so a reader that caught the host of one write and the port of
// another would see them differ.
TEST_F(SysCachesTest, ServerReadsNeverSeeHalfAWrite) {
  CSysCache sys(Link());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&sys, t] {
      for (int i = 0; i < 20; ++i) {
        if (t % 2 == 0) (void)sys.SetServer(JoinText("h", 1000 + i), 1000 + i);
        ServerRecord server;
        sys.GetServer(server);
        // Skips whatever server the database held before the first write: only hosts that begin
        // with "h" follow the pairing. rfind with position 0 tests just the start of the string.
        if (server.port != 0 && server.host.rfind("h", 0) == 0) {
          EXPECT_EQ(server.host, JoinText("h", server.port));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
}

TEST_F(SysCachesTest, WebLinksFollowTheLoginPlatformAndCarryTheEncodedToken) {
  {
    // Appending keeps the settings already in the file. The inner block closes the stream, which
    // flushes the line to disk before the reload reads it.
    std::ofstream conf(dir_.File("velotrix.conf"), std::ios::app);
    conf << "web_token_key = 0123456789abcdefghijklmnopqrstuv\n";
  }
  platform::ReloadDeploySettingsForTesting();
  ClearTable<SysDatabase::QZURL>();
  // The rows differ by installation type, so each address returned below tells which row was
  // chosen. The third pattern expects a number where the token is text.
  AddWebLinks(0, "http://search0/?t=%s", "http://err0/");
  AddWebLinks(2, "http://search2/?t=%s", "http://err2/");
  AddWebLinks(3, "http://bad/%d", "");
  CacheQZInfo links(&root_, 2052, Link());

  QZUrlRecord urls;
  links.GetQZUrls(urls);  // before a login: platform type 0
  EXPECT_EQ(urls.searchfriendstab0, "http://search0/?t=%s");

  loginUser_.userId = 123456;
  loginUser_.platformType = 2;
  std::u16string url;
  links.GetSearchFriendsUrl(url);
  const std::string token = EncodeWebToken(123456);
  ASSERT_FALSE(token.empty());
  // The pattern comes back with its %s replaced by the token; GetQZUrls above returned the pattern
  // unfilled.
  EXPECT_EQ(url, u"http://search2/?t=" + std::u16string(token.begin(), token.end()));

  loginUser_.platformType = 3;
  url = u"stale";
  links.GetSearchFriendsUrl(url);
  EXPECT_EQ(url, u"stale");  // the pattern does not fit a token
  // No row has type 8, so the record must come back empty and not keep the links of the earlier
  // read.
  loginUser_.platformType = 8;
  links.GetQZUrls(urls);
  EXPECT_EQ(urls.searchfriendstab0, "");

  // The upload link follows the root's installation type, here 2, although the login platform is
  // still 8, for which there is no row.
  root_.sys.installType = 2;
  links.GetErrorUploadUrl(url);
  EXPECT_EQ(url, u"http://err2/");
}

TEST_F(SysCachesTest, ConfigurationLimitsAreLoadedOnce) {
  Execute("UPDATE Config_ SET Friendmax_ = 77, Httpfaceuploadurl_ = 'http://up/'");
  CCacheTConfig config(Link());
  // Changes the row after the cache was built: reading 77 below and not 88 shows that the getter
  // answers from memory.
  Execute("UPDATE Config_ SET Friendmax_ = 88");
  EXPECT_EQ(config.GetFriendMax(), 77);
  std::string upload;
  config.GetHttpFaceUploadUrl(upload);
  EXPECT_EQ(upload, "http://up/");
}

}  // namespace
}  // namespace velotrix::testing
