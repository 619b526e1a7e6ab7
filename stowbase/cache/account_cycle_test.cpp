// Two accounts log in and out in turn through one cache root, with the real databases and writer
// threads: each sees only its own personal settings, contacts, groups, history and archive, also
// after a restart, and what was written right before a log-out reaches the leaving account's
// files, with or without the writer threads having been started. The same holds for the root the
// exported entry points hand out, whose writer threads work on the exported write queues; through
// it each account also keeps its own quick replies, sounds, hot keys, head images and archived
// bulletins and pictures, while the machine's values stay; compacting common.db shrinks it and
// keeps every setting; a disk full from the first login on loses no message; and a log-out with
// the chat history locked by another program ends within the release's limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cache/cache_data_impl.h"
#include "cache/friend_cache.h"
#include "db/msg_db_access.h"
#include "db/user_db_access.h"
#include "litesql/testing/outside_connection.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_temp_home.h"
#include "platform/testing/scoped_write_fault.h"
#include "platform/testing/small_file_system.h"
#include "platform/testing/wait_until.h"
#include "platform/work_signal.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/time_helpers.h"
#include "stowbase/cache_account_security.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_record.h"
#include "stowbase/common_set.h"
#include "stowbase/entry_points.h"
#include "stowbase/export_chat_image.h"
#include "stowbase/export_chat_msg.h"
#include "stowbase/export_group_image.h"
#include "stowbase/export_group_msg.h"
#include "stowbase/export_request_msg.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/hot_key_cache.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "stowbase/msg_reminding_set.h"
#include "stowbase/proxy_info.h"
#include "stowbase/quick_reply_set.h"
#include "stowbase/self_head_image.h"
#include "stowbase/testing/given_up_facts.h"
#include "stowbase/testing/settings_db_test_support.h"

namespace velotrix {
namespace {

// One account and what it writes: a font size, a contact, a group, a chat message from the
// contact, a group message and an archived chat message.
struct Account {
  int userId;
  const char* userNum;
  int fontSize;
  int contactId;
  int groupId;
};

constexpr Account kAnna{1001, "1001", 11, 5001, 7001};
constexpr Account kBert{2002, "2002", 14, 6002, 8002};

// The login as the server library and the Switch drive it.
void LogInTo(ICacheData& root, const Account& account, bool startThreads) {
  LoginUserRecord record;
  record.userNum = account.userNum;
  record.userName = std::string("user") + account.userNum;
  ILoginUserCache* loginUser = root.GetLoginUserCache();
  loginUser->SetLoginUser(record);
  loginUser->SetServerTime(1700000000);
  FriendInfo self;
  self.userId = account.userId;
  self.userNum = account.userNum;
  loginUser->SetSelfInfo(self);
  root.BuildUserDataDir();
  if (startThreads) root.StartDBThreads();
  UserSettingRecord settings;
  root.GetCachePersonSet()->LoadPersonSet(settings);
}

ChatMsgInfo ChatFrom(const Account& account) {
  ChatMsgInfo message;
  message.msgType = CHATMSG_TEXT;
  message.fromUid = account.contactId;
  message.toUid = account.userId;
  message.msgGuid = "chat-" + std::to_string(account.userId);
  message.timeClient = 1700000100;
  message.msg = "hello";
  return message;
}

void Write(ICacheData& root, const Account& account) {
  root.GetCachePersonSet()->SetFontSizeNow(account.fontSize);

  FriendInfo contact;
  contact.userId = account.contactId;
  contact.groupId = 0;
  contact.nickName = "friend of " + std::string(account.userNum);
  root.GetCacheFriend()->AddOrUpdateFriend(contact, false);

  MyGroupInfo group;
  group.groupId = account.groupId;
  group.groupName = "group of " + std::string(account.userNum);
  root.GetCacheMyGroup()->AddOrUpdateMyGroup(group);

  root.GetChatRecord()->AddChatMessage(ChatFrom(account));

  GroupMsgInfo groupMessage;
  groupMessage.groupId = account.groupId;
  groupMessage.sendUserId = account.contactId;
  groupMessage.msgGuid = "group-" + std::to_string(account.userId);
  groupMessage.timeClient = 1700000200;
  groupMessage.msg = "all";
  root.GetCacheMyGroupMsg()->QueueGroupMessage(groupMessage);

  root.GetExportChatMsg()->ArchiveChatMsgs({ChatFrom(account)});
  root.GetExportGroupMsg()->ArchiveGroupMsgs({groupMessage});
}

// What the logged-in account sees of `account`'s data: all of it, or none of it.
void ExpectSees(ICacheData& root, const Account& account, bool sees) {
  SCOPED_TRACE(std::string("data of ") + account.userNum);
  if (sees) {
    EXPECT_EQ(root.GetCachePersonSet()->GetFontSize(), account.fontSize);
  }
  EXPECT_EQ(root.GetCacheFriend()->IsKnown(account.contactId), sees);
  EXPECT_EQ(root.GetCacheMyGroup()->GetMyGroupInfo(account.groupId, nullptr) != 0, sees);
  EXPECT_EQ(root.GetChatRecord()->HasChatHistoryWith(account.contactId), sees);
  int32_t count = -1;
  root.GetCacheMyGroupMsg()->CountGroupHistory(account.groupId, &count);
  EXPECT_EQ(count, sees ? 1 : 0);
  std::vector<ChatMsgInfo> archived;
  root.GetExportChatMsg()->ReadArchivedChatMsgs(archived);
  bool archivedHere = false;
  for (const ChatMsgInfo& message : archived) {
    archivedHere = archivedHere || message.msgGuid == ChatFrom(account).msgGuid;
  }
  EXPECT_EQ(archivedHere, sees);
  std::vector<GroupMsgInfo> archivedGroup;
  root.GetExportGroupMsg()->ReadArchivedGroupMsgs(archivedGroup);
  bool archivedGroupHere = false;
  for (const GroupMsgInfo& message : archivedGroup) {
    archivedGroupHere =
        archivedGroupHere || message.msgGuid == "group-" + std::to_string(account.userId);
  }
  EXPECT_EQ(archivedGroupHere, sees);
}

std::string NativeFolder(const std::string& pathText) {
  Result<std::string> native = platform::PathText(pathText).ToNative();
  return native.ok() ? *native : std::string();
}

// What one account keeps in the per-account settings of common.db, its own user.db and its
// archive, each value its own: quick replies, a reminder sound, a hot key, a head image of its
// own, an archived bulletin, chat picture and group picture.
struct AccountValues {
  std::string quickReply;
  std::string soundFile;  // native path of an existing file
  int hotKey;             // the virtual key of hot key type 1
  std::string headMd5;
  std::string guid;  // of the archived records
};

AccountValues ValuesOf(const Account& account, const std::string& soundFile) {
  const std::string number = account.userNum;
  return AccountValues{"reply of " + number, soundFile, 'A' + account.userId % 26,
                       "head-md5-" + number, "archived-" + number};
}

// The head images of the own account are dropped when their file is gone: both accounts keep a
// file of the one name.
constexpr char kHeadFile[] = "face.png";

void WriteValues(ICacheData& root, const Account& account, const AccountValues& values) {
  root.GetQuickReplySet()->ReplaceQuickReplies({{account.userId, 1, values.quickReply}});

  std::map<int, MsgRemindingRecord> sounds;
  root.GetMsgRemindingSet()->GetMsgRemindings(sounds);
  root.GetMsgRemindingSet()->UpdateMsgReminding({2, false, values.soundFile});

  HotKeyRecord hotKey;
  hotKey.hotkeyType = 1;
  hotKey.isHotKey = true;
  hotKey.ctrl = true;
  hotKey.virtualKey = values.hotKey;
  root.GetHotKeyCache()->SaveUserHotKeys({{1, hotKey}});

  std::string headFolder;
  root.GetLoginUserCache()->GetUserHeadImageFolder(headFolder, std::string());
  ASSERT_FALSE(headFolder.empty());
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText(headFolder + kHeadFile), "png",
                                       platform::NewEntries::kOwnerWritesOnly)
                  .ok());
  root.GetSelfHeadImage()->AddHeadImage({0, values.headMd5, kHeadFile});

  BulletinInfo bulletin;
  bulletin.msgGuid = values.guid;
  bulletin.bulletinType = BulletinType::kSystemMessage;
  bulletin.bulletinTime = 1700000000;
  root.GetExportRequestMsg()->ArchiveBulletins({bulletin});
  root.GetExportChatImage()->ArchiveChatImages(
      {{values.guid, account.contactId, account.userId, values.guid + ".png"}});
  root.GetExportGroupImage()->ArchiveGroupImages(
      {{values.guid, account.groupId, account.contactId, values.guid + ".png"}});
}

// What the logged-in account sees of `values`: all of it, or none of it.
void ExpectSeesValues(ICacheData& root, const Account& account, const AccountValues& values,
                      bool sees) {
  SCOPED_TRACE(std::string("values of ") + account.userNum);
  ILoginUserCache* loginUser = root.GetLoginUserCache();
  std::vector<QuickReplyRecord> replies;
  root.GetQuickReplySet()->GetQuickReplies(loginUser->GetUserID(), replies);
  bool reply = false;
  for (const QuickReplyRecord& r : replies) reply = reply || r.text == values.quickReply;
  EXPECT_EQ(reply, sees);

  std::map<int, MsgRemindingRecord> sounds;
  root.GetMsgRemindingSet()->GetMsgRemindings(sounds);
  EXPECT_EQ(sounds[2].voiceFilePath == values.soundFile && !sounds[2].voiceStatus, sees);

  std::map<int, HotKeyRecord> hotKeys;
  root.GetHotKeyCache()->GetUserHotKeys(hotKeys);
  EXPECT_EQ(hotKeys[1].virtualKey == values.hotKey && hotKeys[1].ctrl, sees);

  EXPECT_EQ(root.GetSelfHeadImage()->HasHeadImageMd5(values.headMd5), sees);

  std::vector<BulletinInfo> bulletins;
  root.GetExportRequestMsg()->ReadArchivedBulletins(bulletins);
  bool bulletin = false;
  for (const BulletinInfo& b : bulletins) bulletin = bulletin || b.msgGuid == values.guid;
  EXPECT_EQ(bulletin, sees);
  std::vector<ChatImageInfo> pictures;
  std::vector<std::string> names;
  root.GetExportChatImage()->ReadArchivedChatImages(pictures, names);
  EXPECT_EQ(std::count(names.begin(), names.end(), values.guid + ".png"), sees ? 1 : 0);
  pictures.clear();
  names.clear();
  root.GetExportGroupImage()->ReadArchivedGroupImages(pictures, names);
  EXPECT_EQ(std::count(names.begin(), names.end(), values.guid + ".png"), sees ? 1 : 0);
}

// The files of `account` that must be closed once another account has logged in.
std::vector<std::string> AccountFiles(ICacheData& root, const Account& account) {
  std::string messageFolder;
  root.GetCommonSet()->GetMsgSavePath(messageFolder);
  std::vector<std::string> files;
  for (const char* file : {"user.db", "MsgDB.db", "group.db", "groupmsg.db"}) {
    files.push_back(NativeFolder(messageFolder + "users\\" + account.userNum + "\\" + file));
  }
  // Record.db lies in the account's temporary folder, named after its user id; the other
  // account's folder differs only in that id.
  std::string temp;
  root.GetTempDir(temp);
  const size_t idStart = temp.rfind('_') + 1;
  files.push_back(
      NativeFolder(temp.substr(0, idStart) + std::to_string(account.userId) + "\\Record.db"));
  return files;
}

// The temporary folder of user 0, which only a session without an account would use.
std::string NoAccountTempFolder(ICacheData& root) {
  std::string temp;
  root.GetTempDir(temp);
  return NativeFolder(temp.substr(0, temp.rfind('_') + 1) + "0");
}

void ExpectClosed(const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    EXPECT_TRUE(platform::PathExists(platform::PathText::FromNative(file))) << file;
    EXPECT_EQ(testing::OpenDescriptorsOf(file), 0) << file;
  }
}

class AccountCycleTest : public ::testing::TestWithParam<bool> {
 protected:
  AccountCycleTest() { Restart(); }

  bool StartThreads() const { return GetParam(); }

  // A new process: the root is destroyed (closing everything) and built again.
  void Restart() {
    root_.reset();
    CacheDataOptions options;
    options.editionFolder = home_.Path();  // no "pro.dat": edition 0
    options.exeDir = u"\\opt\\vtx\\bin\\";
    root_ = std::make_unique<CCacheData>(options);
  }
  void LogIn(const Account& account) { LogInTo(*root_, account, StartThreads()); }

  testing::ScopedTempHome home_;
  std::unique_ptr<CCacheData> root_;
};

TEST_P(AccountCycleTest, EachAccountSeesOnlyItsOwnData) {
  LogIn(kAnna);
  Write(*root_, kAnna);
  root_->ReleaseLogOut();  // right after writing

  LogIn(kBert);
  // The log-out closed the archive without making one for nobody.
  EXPECT_FALSE(platform::PathExists(platform::PathText::FromNative(NoAccountTempFolder(*root_))));
  ExpectClosed(AccountFiles(*root_, kAnna));
  ExpectSees(*root_, kAnna, false);
  EXPECT_NE(root_->GetCachePersonSet()->GetFontSize(), kAnna.fontSize);
  Write(*root_, kBert);
  root_->ReleaseLogOut();

  LogIn(kAnna);
  ExpectSees(*root_, kAnna, true);
  ExpectSees(*root_, kBert, false);
  root_->ReleaseLogOut();

  Restart();
  LogIn(kBert);
  ExpectSees(*root_, kBert, true);
  ExpectSees(*root_, kAnna, false);
  root_->ReleaseLogOut();
  LogIn(kAnna);
  ExpectSees(*root_, kAnna, true);
  ExpectSees(*root_, kBert, false);
}

// What a late caller does while no account is logged in (before the first login, or between a
// log-out and the next login): the sub-caches it makes have no files. The next account must get
// its own files for contacts, chat, groups and group messages, and see nothing the caller left.
TEST_P(AccountCycleTest, CachesUsedWithoutAnAccountDoNotOutliveTheNextLogin) {
  const Account kLate{3003, "3003", 9, 7003, 9003};
  const auto lateCaller = [&] {
    FriendInfo contact;
    contact.userId = kLate.contactId;
    contact.nickName = "left between sessions";
    root_->GetCacheFriend()->AddOrUpdateFriend(contact, false);
    MyGroupInfo group;
    group.groupId = kLate.groupId;
    root_->GetCacheMyGroup()->AddOrUpdateMyGroup(group);
    root_->GetChatRecord()->AddChatMessage(ChatFrom(kLate));
    GroupMsgInfo groupMessage;
    groupMessage.groupId = kLate.groupId;
    groupMessage.msgGuid = "late-group";
    groupMessage.timeClient = 1700000200;
    root_->GetCacheMyGroupMsg()->QueueGroupMessage(groupMessage);
  };
  lateCaller();  // before the first login
  LogIn(kAnna);
  Write(*root_, kAnna);
  ExpectSees(*root_, kLate, false);
  root_->ReleaseLogOut();
  lateCaller();  // between two accounts
  LogIn(kBert);
  ExpectSees(*root_, kLate, false);
  Write(*root_, kBert);
  root_->ReleaseLogOut();

  // Each account's data reached its own files.
  for (const Account& account : {kAnna, kBert}) {
    Restart();
    LogIn(account);
    ExpectSees(*root_, account, true);
    ExpectSees(*root_, kLate, false);
    ExpectSees(*root_, account.userId == kAnna.userId ? kBert : kAnna, false);
    root_->ReleaseLogOut();
  }
}

INSTANTIATE_TEST_SUITE_P(WriterThreads, AccountCycleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Started") : std::string("NeverStarted");
                         });

// The root of GetCacheDataInstance, driven through the exports as the user-interface program
// drives it. Everything is released at the end, before the clock and the home go.
class ExportedCacheRootTest : public ::testing::Test {
 protected:
  ~ExportedCacheRootTest() override {
    ReleaseCacheDataInstance();
    ReleaseDatatoDBInstance();
    ReleaseMessagePumpInstance();
  }

  testing::ScopedManualClock clock_;
  testing::ScopedTempHome home_;
};

// The root is the real one: its writer threads drain the exported write queues into the
// account's files, and the log-out export leaves nothing of the account behind.
TEST_F(ExportedCacheRootTest, WritesReachTheFilesThroughTheExportedQueues) {
  clock_.SetAutoAdvance(true);
  ICacheData* root = GetCacheDataInstance();
  ASSERT_NE(dynamic_cast<CCacheData*>(root), nullptr);
  LogInTo(*root, kAnna, /*startThreads=*/true);
  Write(*root, kAnna);
  ReleaseCacheDataLogOut();  // right after writing

  LogInTo(*root, kBert, /*startThreads=*/true);
  ExpectClosed(AccountFiles(*root, kAnna));
  ExpectSees(*root, kAnna, false);
  ReleaseCacheDataLogOut();

  // A late caller between two sessions, through the exported root.
  root->GetCacheFriend()->IsKnown(kAnna.contactId);
  root->GetChatRecord()->AddChatMessage(ChatFrom(kBert));

  LogInTo(*root, kAnna, /*startThreads=*/false);
  ExpectSees(*root, kAnna, true);
  EXPECT_FALSE(root->GetChatRecord()->HasChatHistoryWith(kBert.contactId));
}

// Last chat times through the real root and writer threads: one set a bound before reaches
// user.db while the session runs (a crash then loses nothing), one set just before the log-out
// is written by it; the next login reads both.
TEST_F(ExportedCacheRootTest, LastChatTimesReachUserDbByTheBoundAndAtLogOut) {
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  Write(*root, kAnna);
  const int contactId = kAnna.contactId;
  auto stored = [&] {
    int32_t time = -1;
    (void)testing::WaitUntil([&] {
      FriendInfo probe;
      probe.userId = contactId;
      time = CUserDBAccess::GetInstance()->GetFriendLastChatTime(probe);
      return time == 1001;
    });
    return time;
  };
  for (int time = 1; time <= 1001; ++time) root->GetCacheFriend()->SetLastChatTime(contactId, time);
  clock_.AdvanceMs(CFriendCache::kLastChatTimeSaveDelayMs);
  EXPECT_EQ(stored(), 1001);  // the writer thread stored it, the session still running

  root->GetCacheFriend()->SetLastChatTime(contactId, 2002);
  ReleaseCacheDataLogOut();  // before the bound
  LogInTo(*root, kAnna, /*startThreads=*/false);
  EXPECT_EQ(root->GetCacheFriend()->GetFriendInfo(contactId).lastChatTime, 2002);
}

// The settings of each account, its own head images and its archive, through the exported root:
// each account sees only its own, from one log-out to the next login and after a restart. The
// machine's values (the account-security row, the root's spare values) stay for the next one.
TEST_F(ExportedCacheRootTest, EachAccountKeepsItsOwnSettingsHeadImagesAndArchive) {
  clock_.SetAutoAdvance(true);
  ICacheData* root = GetCacheDataInstance();
  EXPECT_FALSE(root->GetScratchFlag());
  EXPECT_EQ(root->GetScratchNumberA(), 5);
  EXPECT_EQ(root->GetScratchNumberB(), 5);

  // Each account's sound file, named as the system writes paths (UTF-8, "\\").
  auto soundFile = [&](const Account& account) {
    const std::string sound = home_.Join(std::string("ring-") + account.userNum + ".wav");
    EXPECT_TRUE(platform::WriteWholeFile(platform::PathText::FromNative(sound), "RIFF",
                                         platform::NewEntries::kOwnerWritesOnly)
                    .ok());
    const Result<std::u16string> text = platform::WideFromNativePath(sound);
    return text.ok() ? UnicodeToUtf8(*text) : std::string();
  };
  const AccountValues anna = ValuesOf(kAnna, soundFile(kAnna));
  const AccountValues bert = ValuesOf(kBert, soundFile(kBert));

  LogInTo(*root, kAnna, /*startThreads=*/true);
  WriteValues(*root, kAnna, anna);
  ExpectSeesValues(*root, kAnna, anna, true);
  root->GetCacheAccountSecurity()->SetAccountSecurity("305419896", "trader");
  root->SetScratchFlag(true);
  root->SetScratchNumberA(7);
  root->SetScratchNumberB(-2);
  ReleaseCacheDataLogOut();

  LogInTo(*root, kBert, /*startThreads=*/true);
  ExpectSeesValues(*root, kAnna, anna, false);
  WriteValues(*root, kBert, bert);
  std::string mac;
  std::string windowsUser;
  ASSERT_TRUE(root->GetCacheAccountSecurity()->GetAccountSecurity(mac, windowsUser));
  EXPECT_EQ(mac, "305419896");
  EXPECT_EQ(windowsUser, "trader");
  EXPECT_TRUE(root->GetScratchFlag());
  EXPECT_EQ(root->GetScratchNumberA(), 7);
  EXPECT_EQ(root->GetScratchNumberB(), -2);
  ReleaseCacheDataLogOut();

  LogInTo(*root, kAnna, /*startThreads=*/false);
  ExpectSeesValues(*root, kAnna, anna, true);
  ExpectSeesValues(*root, kBert, bert, false);
  ReleaseCacheDataLogOut();

  ReleaseCacheDataInstance();  // a restart: a new root from the files
  root = GetCacheDataInstance();
  EXPECT_FALSE(root->GetScratchFlag());
  LogInTo(*root, kBert, /*startThreads=*/true);
  ExpectSeesValues(*root, kBert, bert, true);
  ExpectSeesValues(*root, kAnna, anna, false);
}

// CompactCommonDB reopens common.db and rewrites it without its free pages: the file shrinks, and
// every setting in it stays and can still be changed.
TEST_F(ExportedCacheRootTest, CompactingCommonDbShrinksItAndKeepsTheSettings) {
  clock_.SetAutoAdvance(true);
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/false);
  ASSERT_TRUE(root->GetProxyInfo()->SetProxy(3, "proxy.example", 1080, "pu", "pp", "pd"));
  // Many replies, then gone: their pages stay in the file as free pages.
  std::vector<QuickReplyRecord> bulk;
  for (int i = 0; i < 3000; ++i) {
    // g++ 12 at -O3 warns on moving a temporary string into the vector: a known false positive.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    bulk.push_back({kAnna.userId, i, std::string(200, static_cast<char>('a' + i % 26))});
#pragma GCC diagnostic pop
  }
  root->GetQuickReplySet()->ReplaceQuickReplies(bulk);
  root->GetQuickReplySet()->ReplaceQuickReplies({{kAnna.userId, 1, "kept reply"}});
  std::string folder;
  root->GetCommonDataDir(folder);
  const std::string file = NativeFolder(folder + "common.db");
  const Result<std::string> before = platform::ReadWholeFile(platform::PathText::FromNative(file));
  ASSERT_TRUE(before.ok()) << before.message();

  root->CompactCommonDB();
  const Result<std::string> after = platform::ReadWholeFile(platform::PathText::FromNative(file));
  ASSERT_TRUE(after.ok()) << after.message();
  EXPECT_LT(after->size() * 4, before->size()) << before->size() << " -> " << after->size();

  ProxyRecord proxy;
  root->GetProxyInfo()->GetProxy(proxy);
  EXPECT_EQ(proxy.type, 3);
  EXPECT_EQ(proxy.host, "proxy.example");
  EXPECT_EQ(proxy.port, 1080);
  EXPECT_EQ(proxy.password, "pp");
  std::vector<QuickReplyRecord> replies;
  root->GetQuickReplySet()->GetQuickReplies(kAnna.userId, replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "kept reply");
  // The reopened file takes changes, and they are in it for the next process.
  root->GetQuickReplySet()->ReplaceQuickReplies({{kAnna.userId, 2, "after compaction"}});
  ReleaseCacheDataInstance();
  root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/false);
  replies.clear();
  root->GetQuickReplySet()->GetQuickReplies(kAnna.userId, replies);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].text, "after compaction");
  root->GetProxyInfo()->GetProxy(proxy);
  EXPECT_EQ(proxy.host, "proxy.example");
}

// A message the full disk refuses is reported on the process's result queue, where the user
// interface reads it, and stored once the disk has room again.
TEST_F(ExportedCacheRootTest, RefusedWriteIsReportedOnTheProcessResultQueue) {
  clock_.SetAutoAdvance(true);  // the retries come at once
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  IChatRecord* chats = root->GetChatRecord();  // MsgDB.db is made before the disk fills
  auto reported = [] {
    std::string bytes;
    while (GetMessagePumpInstance()->PopUI(&bytes)) {
      cache::Msg element;
      pb::Parse(bytes, &element);
      if (element.type() == UICODE_WRITE_FAILED && element.data() == "MsgDB.db") return true;
    }
    return false;
  };
  {
    testing::ScopedWriteFault full([](const std::string& path, size_t) {
      return path.find("MsgDB.db") != std::string::npos ? ENOSPC : 0;
    });
    chats->AddChatMessage(ChatFrom(kAnna));
    EXPECT_TRUE(testing::WaitUntil(reported));
  }
  EXPECT_TRUE(testing::WaitUntil([&] { return chats->HasChatHistoryWith(kAnna.contactId); }));
}

// Whether the user interface has been told, since the last look, that a write to `file` failed.
bool WriteFailureReported(const std::string& file) {
  bool reported = false;
  std::string bytes;
  while (GetMessagePumpInstance()->PopUI(&bytes)) {
    cache::Msg element;
    pb::Parse(bytes, &element);
    reported = reported || (element.type() == UICODE_WRITE_FAILED && element.data() == file);
  }
  return reported;
}

// The stored messages from the account's contact; -1 when they cannot be read.
int32_t StoredFromContact(ICacheData& root, const Account& account) {
  int32_t count = -1;
  root.GetChatRecord()->CountContactHistory(account.contactId, &count);
  return count;
}

// The full disk on the user's road, through the root the user interface drives: the account's
// MsgDB.db is first made while the disk is full, so not even its schema can be written. The
// messages that arrive meanwhile are accepted; the user interface hears of the failure, and a read
// fails rather than showing an empty history. Once `free` gives the room back the file is made
// and every message is stored, and all of them are there at the next login.
void FullDiskRoad(const std::function<void()>& fill, const std::function<void()>& free) {
  constexpr int kMessages = 20;
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  fill();
  IChatRecord* chats = root->GetChatRecord();
  for (int i = 0; i < kMessages; ++i) {
    ChatMsgInfo message = ChatFrom(kAnna);
    message.msgGuid = JoinText(message.msgGuid, '-', i);
    chats->AddChatMessage(message);
  }
  EXPECT_TRUE(testing::WaitUntil([] { return WriteFailureReported("MsgDB.db"); }));
  EXPECT_EQ(StoredFromContact(*root, kAnna), -1);
  free();
  EXPECT_TRUE(testing::WaitUntil([&] { return StoredFromContact(*root, kAnna) == kMessages; }))
      << StoredFromContact(*root, kAnna);
  ReleaseCacheDataLogOut();
  LogInTo(*root, kAnna, /*startThreads=*/false);
  EXPECT_EQ(StoredFromContact(*root, kAnna), kMessages);
  ReleaseCacheDataLogOut();
}

TEST_F(ExportedCacheRootTest, MessagesOfAFileMadeOnAFullDiskAreStoredOnceThereIsRoom) {
  clock_.SetAutoAdvance(true);  // the retries come at once
  std::optional<testing::ScopedWriteFault> full;
  FullDiskRoad(
      [&] {
        full.emplace([](const std::string& path, size_t) {
          return path.find("MsgDB.db") != std::string::npos ? ENOSPC : 0;
        });
      },
      [&] { full.reset(); });
}

// The same on a real file system that fills up, where the machine lets a test mount one.
TEST_F(ExportedCacheRootTest, MessagesOfAFileMadeOnAFullFileSystemAreStoredOnceThereIsRoom) {
  clock_.SetAutoAdvance(true);
  const std::string filler = home_.Join("documents/filler");
  const Status ran = testing::RunOnSmallFileSystem(home_.Join("documents"), 4 << 20, [&] {
    FullDiskRoad(
        [&] {
          Result<uint64_t> filled = testing::FillUp(filler);
          EXPECT_TRUE(filled.ok()) << filled.message();
        },
        [&] { EXPECT_TRUE(platform::RemoveFile(platform::PathText::FromNative(filler)).ok()); });
  });
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
}

// The files the user interface has been told, since the last look, that a write failed in; added
// to `files`.
void CollectWriteFailures(std::set<std::string>& files) {
  std::string bytes;
  while (GetMessagePumpInstance()->PopUI(&bytes)) {
    cache::Msg element;
    pb::Parse(bytes, &element);
    if (element.type() == UICODE_WRITE_FAILED) files.insert(element.data());
  }
}

// What follows a log-out whose writes another program's locks kept out (SpoolTest).
enum class AfterLockedLogOut { kSameAccountsLogin, kAnotherAccountsLogin, kExit, kNewProcess };

class SpoolTestBase : public ExportedCacheRootTest {
 protected:
  // The facts of the reports of `code` posted since the last look (any other result is dropped).
  static std::vector<std::string> Reports(int code) {
    std::vector<std::string> reports;
    std::string bytes;
    while (GetMessagePumpInstance()->PopUI(&bytes)) {
      cache::Msg element;
      pb::Parse(bytes, &element);
      if (element.type() == code) reports.push_back(testing::GivenUpFacts(element.data()));
    }
    return reports;
  }
  static int32_t StoredGroupMessages(ICacheData& root, const Account& account) {
    int32_t count = -1;
    root.GetCacheMyGroupMsg()->CountGroupHistory(account.groupId, &count);
    return count;
  }
  // The result codes posted since the last look, with their data, in order.
  static std::vector<std::pair<int, std::string>> Posted() {
    std::vector<std::pair<int, std::string>> posted;
    std::string bytes;
    while (GetMessagePumpInstance()->PopUI(&bytes)) {
      cache::Msg element;
      pb::Parse(bytes, &element);
      posted.emplace_back(element.type(), element.data());
    }
    return posted;
  }
  // A log-out whose release runs to its deadline while the test's locks hold files (the release
  // hands its deadline to the files' connections first).
  void LockedLogOut() {
    const std::shared_ptr<CMsgDBAccess> msgAccess = CMsgDBAccess::GetInstance("");
    std::future<void> loggedOut = std::async(std::launch::async, [] { ReleaseCacheDataLogOut(); });
    ASSERT_TRUE(testing::WaitUntil(
        [&] { return msgAccess->GetDatabase()->lockWaitDeadline() != platform::kNoDeadline; }));
    clock_.AdvanceMs(CCacheData::kReleaseLockWaitMs);
    ASSERT_EQ(loggedOut.wait_for(testing::kWaitLimit), std::future_status::ready);
  }
};

class SpoolTest : public SpoolTestBase, public ::testing::WithParamInterface<AfterLockedLogOut> {};

// A log-out while another program holds the account's MsgDB.db and groupmsg.db write-locked,
// through the root the user interface drives: the release ends once its deadline passes and not
// before (the compaction at the files' close included), closes the files, and puts what it could
// not store in the account's spool, which it tells. Whatever follows (the same account's login,
// another account's, the exit, a new process), the account's next login takes the spool back
// before anything else (the received message counts as arrived, so a copy handed over again is
// known) and everything is stored once, the group's stamp with its message; nothing is lost.
TEST_P(SpoolTest, WhatALockedLogOutCouldNotStoreIsStoredAtTheAccountsNextLogin) {
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  IChatRecord* chats = root->GetChatRecord();  // MsgDB.db is made and opened
  ICacheMyGroupMsg* groupMsgs = root->GetCacheMyGroupMsg();
  ASSERT_EQ(StoredGroupMessages(*root, kAnna), 0);  // groupmsg.db too
  const std::vector<std::string> files = AccountFiles(*root, kAnna);
  litesql::testing::StoreLock msgLock;
  litesql::testing::StoreLock groupLock;
  ASSERT_EQ(msgLock.Acquire(files[1], 0), "");
  ASSERT_EQ(groupLock.Acquire(files[3], 0), "");
  for (int i = 0; i < 2; ++i) {
    ChatMsgInfo sent = ChatFrom(kAnna);
    std::swap(sent.fromUid, sent.toUid);
    sent.msgGuid = JoinText("sent-", i);
    sent.isRead = true;
    chats->AddChatMessage(sent);
  }
  const ChatMsgInfo received = ChatFrom(kAnna);
  chats->AddChatMessage(received);
  GroupMsgInfo groupMessage;
  groupMessage.groupId = kAnna.groupId;
  groupMessage.sendUserId = kAnna.contactId;
  groupMessage.msgGuid = "group-in";
  groupMessage.timeClient = 1700000200;
  groupMessage.msg = "all";
  groupMsgs->AddUnreadGroupMessage(kAnna.groupId, groupMessage, false);
  groupMsgs->SetLastTimeWhenStored(kAnna.groupId, groupMessage.timeClient);

  const std::shared_ptr<CMsgDBAccess> msgAccess = CMsgDBAccess::GetInstance("");
  std::future<void> loggedOut = std::async(std::launch::async, [] { ReleaseCacheDataLogOut(); });
  // The deadline counts from the release's start, on the clock that stands still until then.
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return msgAccess->GetDatabase()->lockWaitDeadline() != platform::kNoDeadline; }));
  clock_.AdvanceMs(CCacheData::kReleaseLockWaitMs - 1);
  EXPECT_NE(loggedOut.wait_for(std::chrono::seconds(0)), std::future_status::ready)
      << "ended before the deadline";
  clock_.AdvanceMs(1);
  ASSERT_EQ(loggedOut.wait_for(testing::kWaitLimit), std::future_status::ready);
  const std::string spooled =
      "SENT_MESSAGE 2, RECEIVED_MESSAGE 1, GROUP_MESSAGE 1; received: 5001 at 1700000100, 5001 in "
      "7001 at 1700000200";
  EXPECT_EQ(Reports(UICODE_SPOOLED), std::vector<std::string>{spooled});
  ASSERT_TRUE(msgLock.Release());
  ASSERT_TRUE(groupLock.Release());
  ExpectClosed({files[1], files[3]});

  clock_.SetAutoAdvance(true);  // the writers' pauses pass by themselves from here on
  switch (GetParam()) {
    case AfterLockedLogOut::kSameAccountsLogin:
      break;
    case AfterLockedLogOut::kAnotherAccountsLogin:
      LogInTo(*root, kBert, /*startThreads=*/true);
      ReleaseCacheDataLogOut();
      break;
    case AfterLockedLogOut::kExit:
      root->ReleaseAll();
      break;
    case AfterLockedLogOut::kNewProcess:
      // As a new process finds it: a root of its own, nothing of the last one in memory.
      ReleaseCacheDataInstance();
      root = GetCacheDataInstance();
      break;
  }
  EXPECT_EQ(Reports(UICODE_WRITES_GIVEN_UP), std::vector<std::string>{});
  LogInTo(*root, kAnna, /*startThreads=*/false);
  // Queued ahead of anything the login writes: a copy handed over again is known as one.
  EXPECT_EQ(root->GetChatRecord()->IsChatMessageStoredOrQueued(received.msgGuid),
            StoreLookup::kStored);
  root->StartDBThreads();
  EXPECT_TRUE(testing::WaitUntil([&] {
    std::vector<ChatMsgInfo> stored;
    root->GetChatRecord()->GetContactChatMessages(kAnna.contactId, stored);
    return stored.size() == 3u && StoredGroupMessages(*root, kAnna) == 1;
  }));
  // Each once: the spool lets go of what reached its file.
  ReleaseCacheDataLogOut();
  EXPECT_EQ(Reports(UICODE_SPOOLED), std::vector<std::string>{});
  LogInTo(*root, kAnna, /*startThreads=*/true);
  std::vector<ChatMsgInfo> fromContact;
  root->GetChatRecord()->GetContactChatMessages(kAnna.contactId, fromContact);
  EXPECT_EQ(fromContact.size(), 3u);
  EXPECT_EQ(StoredGroupMessages(*root, kAnna), 1);
  // The group's last-time stamp came with its message, set once the message was stored.
  int lastTime = 0;
  EXPECT_TRUE(root->GetCacheLastChatTime()->GetLastTime(kAnna.groupId, &lastTime));
  EXPECT_EQ(lastTime, groupMessage.timeClient);
  EXPECT_EQ(Reports(UICODE_WRITES_GIVEN_UP), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Root, SpoolTest,
                         ::testing::Values(AfterLockedLogOut::kSameAccountsLogin,
                                           AfterLockedLogOut::kAnotherAccountsLogin,
                                           AfterLockedLogOut::kExit,
                                           AfterLockedLogOut::kNewProcess),
                         [](const ::testing::TestParamInfo<AfterLockedLogOut>& info) {
                           switch (info.param) {
                             case AfterLockedLogOut::kSameAccountsLogin:
                               return std::string("SameAccountsLogin");
                             case AfterLockedLogOut::kAnotherAccountsLogin:
                               return std::string("AnotherAccountsLogin");
                             case AfterLockedLogOut::kExit:
                               return std::string("Exit");
                             case AfterLockedLogOut::kNewProcess:
                               return std::string("NewProcess");
                           }
                           return std::string();
                         });

// Messages the user interface never took (as a log-out finds them while they wait to be shown)
// are shown by the login that takes them from the spool, and counted: the chat cache hands the
// text out, the group cache holds the group's among its unread; a message that was taken is
// stored read and shown by nobody again.
TEST_F(SpoolTestBase, MessagesNeverShownAreShownAndCountedByTheLoginThatTakesThemBack) {
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  IChatRecord* chats = root->GetChatRecord();
  ICacheMyGroupMsg* groupMsgs = root->GetCacheMyGroupMsg();
  ASSERT_EQ(StoredGroupMessages(*root, kAnna), 0);
  const std::vector<std::string> files = AccountFiles(*root, kAnna);
  // Locked before anything is stored.
  litesql::testing::StoreLock msgLock;
  litesql::testing::StoreLock groupLock;
  ASSERT_EQ(msgLock.Acquire(files[1], 0), "");
  ASSERT_EQ(groupLock.Acquire(files[3], 0), "");
  ChatMsgInfo taken = ChatFrom(kAnna);
  taken.msgGuid = "taken";
  chats->AddChatMessage(taken);
  std::vector<ChatMsgInfo> shown;
  chats->TakeUnreadMessages(kAnna.contactId, shown);  // the user interface shows it
  ASSERT_EQ(shown.size(), 1u);
  ChatMsgInfo waiting = ChatFrom(kAnna);
  waiting.msgGuid = "waiting";
  waiting.msg = "not shown";
  chats->AddChatMessage(waiting);
  GroupMsgInfo groupMessage;
  groupMessage.groupId = kAnna.groupId;
  groupMessage.sendUserId = kAnna.contactId;
  groupMessage.msgGuid = "group-waiting";
  groupMessage.timeClient = 1700000200;
  groupMessage.msg = "all";
  groupMsgs->AddUnreadGroupMessage(kAnna.groupId, groupMessage, false);
  ASSERT_NO_FATAL_FAILURE(LockedLogOut());
  msgLock.Release();
  groupLock.Release();
  (void)Posted();

  clock_.SetAutoAdvance(true);
  LogInTo(*root, kAnna, /*startThreads=*/false);
  root->PostSpoolNotices();
  const std::vector<std::pair<int, std::string>> notices = Posted();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].first, UICODE_SPOOL_REPLAYED);
  msg::sw::SpoolReplayed replayed;
  ASSERT_TRUE(pb::Parse(notices[0].second, &replayed));
  EXPECT_EQ(replayed.shown(), 2);
  EXPECT_EQ(replayed.lost(), 0);
  EXPECT_EQ(notices[1], std::make_pair(UICODE_NEW_MESSAGE, std::to_string(kAnna.contactId)));
  EXPECT_EQ(notices[2], std::make_pair(UICODE_SPOOL_GROUP_MSG, std::to_string(kAnna.groupId)));
  root->PostSpoolNotices();
  EXPECT_TRUE(Posted().empty()) << "told once";
  std::map<int32_t, int32_t> groupCounts;
  root->GetCacheMyGroupMsg()->GetUnreadGroupCounts(groupCounts);
  EXPECT_EQ(groupCounts[kAnna.groupId], 1);
  std::vector<GroupMsgInfo> groupShown;
  root->GetCacheMyGroupMsg()->TakeSpooledGroupMessages(kAnna.groupId, groupShown);
  ASSERT_EQ(groupShown.size(), 1u);
  EXPECT_EQ(groupShown[0].msgGuid, "group-waiting");

  root->StartDBThreads();
  std::vector<ChatMsgInfo> nowShown;
  ASSERT_TRUE(testing::WaitUntil([&] {
    std::vector<ChatMsgInfo> stored;
    root->GetChatRecord()->GetContactChatMessages(kAnna.contactId, stored);
    return stored.size() == 2u;
  }));
  root->GetChatRecord()->TakeUnreadMessages(kAnna.contactId, nowShown);
  ASSERT_EQ(nowShown.size(), 1u);
  EXPECT_EQ(nowShown[0].msgGuid, "waiting");
  ReleaseCacheDataLogOut();
}

// A contact's save that user.db refused at a log-out waits in the spool; the next login stores it
// before the session's own save of the same contact, which has the last word.
TEST_F(SpoolTestBase, SpooledContactSaveGoesBeforeTheSessionsOwn) {
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  ICacheFriend* friends = root->GetCacheFriend();
  const std::vector<std::string> files = AccountFiles(*root, kAnna);
  ASSERT_TRUE(testing::WaitUntil(
      [&] { return platform::PathExists(platform::PathText::FromNative(files[0])); }));
  litesql::testing::StoreLock userLock;
  ASSERT_EQ(userLock.Acquire(files[0], 30000), "");
  FriendInfo contact;
  contact.userId = kAnna.contactId;
  contact.nickName = "before";
  contact.groupId = 0;
  contact.isDeleted = false;
  friends->AddOrUpdateUserInfo(contact);
  friends->SetSaveEnabled(true);
  friends->AddOrUpdateUserInfo(contact);
  ASSERT_NO_FATAL_FAILURE(LockedLogOut());
  userLock.Release();
  const std::vector<std::string> spooled = Reports(UICODE_SPOOLED);
  ASSERT_EQ(spooled.size(), 1u);
  EXPECT_NE(spooled[0].find("CONTACT_SAVE 1"), std::string::npos) << spooled[0];

  clock_.SetAutoAdvance(true);
  LogInTo(*root, kAnna, /*startThreads=*/true);
  contact.nickName = "after";
  root->GetCacheFriend()->SetSaveEnabled(true);
  root->GetCacheFriend()->AddOrUpdateUserInfo(contact);
  ReleaseCacheDataLogOut();
  EXPECT_TRUE(Reports(UICODE_SPOOLED).empty());
  LogInTo(*root, kAnna, /*startThreads=*/false);
  EXPECT_EQ(root->GetCacheFriend()->GetFriendInfo(kAnna.contactId).nickName, "after");
  ReleaseCacheDataLogOut();
}

// The first login on a new data folder whose disk is full already: common.db cannot be made, so
// the account's folder cannot be named from its message folder, and no history file can be made.
// Every chat and group message accepted meanwhile is reported as not stored, a login again (the
// connection coming back) drops none of them, and once `free` gives the room back the settings
// file, the folder and the history files are made and each message is stored once.
void FirstLoginOnAFullDiskRoad(const std::function<void()>& fill,
                               const std::function<void()>& free) {
  constexpr int kChats = 12;
  constexpr int kGroupMessages = 8;
  fill();
  ICacheData* root = GetCacheDataInstance();
  LogInTo(*root, kAnna, /*startThreads=*/true);
  std::string folder = "stale";
  root->GetUserDataDir(folder);
  EXPECT_EQ(folder, "");
  for (int i = 0; i < kChats; ++i) {
    ChatMsgInfo message = ChatFrom(kAnna);
    message.msgGuid = JoinText(message.msgGuid, '-', i);
    root->GetChatRecord()->AddChatMessage(message);
  }
  for (int i = 0; i < kGroupMessages; ++i) {
    GroupMsgInfo message;
    message.groupId = kAnna.groupId;
    message.sendUserId = kAnna.contactId;
    message.msgGuid = "group-" + std::to_string(i);
    message.timeClient = 1700000200 + i;
    root->GetCacheMyGroupMsg()->QueueGroupMessage(message);
  }
  std::set<std::string> failed;
  EXPECT_TRUE(testing::WaitUntil([&] {
    CollectWriteFailures(failed);
    return failed.count("MsgDB.db") == 1 && failed.count("groupmsg.db") == 1;
  }));
  EXPECT_EQ(StoredFromContact(*root, kAnna), -1);
  root->BuildUserDataDir();  // the connection comes back while the disk is still full

  free();
  int32_t groupStored = -1;
  EXPECT_TRUE(testing::WaitUntil([&] {
    groupStored = -1;
    root->GetCacheMyGroupMsg()->CountGroupHistory(kAnna.groupId, &groupStored);
    return StoredFromContact(*root, kAnna) == kChats && groupStored == kGroupMessages;
  })) << StoredFromContact(*root, kAnna)
      << " chat, " << groupStored << " group messages";
  root->GetUserDataDir(folder);
  EXPECT_NE(folder.find("users\\1001"), std::string::npos) << folder;
  ReleaseCacheDataLogOut();

  LogInTo(*root, kAnna, /*startThreads=*/false);
  EXPECT_EQ(StoredFromContact(*root, kAnna), kChats);
  groupStored = -1;
  root->GetCacheMyGroupMsg()->CountGroupHistory(kAnna.groupId, &groupStored);
  EXPECT_EQ(groupStored, kGroupMessages);
  ReleaseCacheDataLogOut();
  ReleaseCacheDataInstance();
}

// Every file of the data folder is refused, from before the first login.
TEST_F(ExportedCacheRootTest, FirstLoginOnAFullDiskLosesNoMessage) {
  clock_.SetAutoAdvance(true);  // the retries come at once
  std::optional<testing::ScopedWriteFault> full;
  FirstLoginOnAFullDiskRoad(
      [&] {
        full.emplace([prefix = home_.Path() + "/"](const std::string& path, size_t) {
          return path.compare(0, prefix.size(), prefix) == 0 ? ENOSPC : 0;
        });
      },
      [&] { full.reset(); });
}

// The same on a real small file system over the whole data folder, filled before the first login,
// where the machine lets a test mount one.
TEST_F(ExportedCacheRootTest, FirstLoginOnAFullFileSystemLosesNoMessage) {
  clock_.SetAutoAdvance(true);
  const std::string filler = home_.Join("filler");
  const Status ran = testing::RunOnSmallFileSystem(home_.Path(), 4 << 20, [&] {
    FirstLoginOnAFullDiskRoad(
        [&] {
          Result<uint64_t> filled = testing::FillUp(filler);
          EXPECT_TRUE(filled.ok()) << filled.message();
        },
        [&] { EXPECT_TRUE(platform::RemoveFile(platform::PathText::FromNative(filler)).ok()); });
  });
  if (!ran.ok()) GTEST_SKIP() << "no small file system here: " << ran.message();
}

}  // namespace
}  // namespace velotrix
