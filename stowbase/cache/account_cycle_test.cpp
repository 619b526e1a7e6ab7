// Two accounts log in and out in turn through one cache root, with the real databases and writer
// threads: each sees only its own personal settings, contacts, groups and history, also after a
// restart, and what was written right before a log-out reaches the leaving account's files, with
// or without the writer threads having been started.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_temp_home.h"
#include "stowbase/cache/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_record.h"
#include "stowbase/db/settings_db_test_support.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"

namespace velotrix {
namespace {

// One account and what it writes: a font size, a contact, a group, a chat message from the
// contact and a group message.
struct Account {
  int userId;
  const char* userNum;
  int fontSize;
  int contactId;
  int groupId;
};

constexpr Account kAnna{1001, "1001", 11, 5001, 7001};
constexpr Account kBert{2002, "2002", 14, 6002, 8002};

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

  void LogIn(const Account& account) {
    LoginUserRecord record;
    record.userNum = account.userNum;
    record.userName = std::string("user") + account.userNum;
    ILoginUserCache* loginUser = root_->GetLoginUserCache();
    loginUser->SetLoginUser(record);
    loginUser->SetServerTime(1700000000);
    FriendInfo self;
    self.userId = account.userId;
    self.userNum = account.userNum;
    loginUser->SetSelfInfo(self);
    root_->BuildUserDataDir();
    if (StartThreads()) root_->StartDBThreads();
    UserSettingRecord settings;
    root_->GetCachePersonSet()->LoadPersonSet(settings);
  }

  void Write(const Account& account) {
    root_->GetCachePersonSet()->SetFontSizeNow(account.fontSize);

    FriendInfo contact;
    contact.userId = account.contactId;
    contact.groupId = 0;
    contact.nickName = "friend of " + std::string(account.userNum);
    root_->GetCacheFriend()->AddOrUpdateFriend(contact, false);

    MyGroupInfo group;
    group.groupId = account.groupId;
    group.groupName = "group of " + std::string(account.userNum);
    root_->GetCacheMyGroup()->AddOrUpdateMyGroup(group);

    ChatMsgInfo message;
    message.msgType = CHATMSG_TEXT;
    message.fromUid = account.contactId;
    message.toUid = account.userId;
    message.msgGuid = "chat-" + std::to_string(account.userId);
    message.timeClient = 1700000100;
    message.msg = "hello";
    root_->GetChatRecord()->AddChatMessage(message);

    GroupMsgInfo groupMessage;
    groupMessage.groupId = account.groupId;
    groupMessage.sendUserId = account.contactId;
    groupMessage.msgGuid = "group-" + std::to_string(account.userId);
    groupMessage.timeClient = 1700000200;
    groupMessage.msg = "all";
    root_->GetCacheMyGroupMsg()->QueueGroupMessage(groupMessage);
  }

  // What the logged-in account sees of `account`'s data: all of it, or none of it.
  void ExpectSees(const Account& account, bool sees) {
    SCOPED_TRACE(std::string("data of ") + account.userNum);
    if (sees) {
      EXPECT_EQ(root_->GetCachePersonSet()->GetFontSize(), account.fontSize);
    }
    EXPECT_EQ(root_->GetCacheFriend()->IsKnown(account.contactId), sees);
    EXPECT_EQ(root_->GetCacheMyGroup()->GetMyGroupInfo(account.groupId, nullptr) != 0, sees);
    EXPECT_EQ(root_->GetChatRecord()->HasChatHistoryWith(account.contactId), sees);
    int32_t count = -1;
    root_->GetCacheMyGroupMsg()->CountGroupHistory(account.groupId, &count);
    EXPECT_EQ(count, sees ? 1 : 0);
  }

  std::string AccountFile(const Account& account, const char* file) {
    std::string messageFolder;
    root_->GetCommonSet()->GetMsgSavePath(messageFolder);
    Result<std::string> native =
        platform::PathText(messageFolder + "users\\" + account.userNum + "\\" + file).ToNative();
    return native.ok() ? *native : std::string();
  }

  testing::ScopedTempHome home_;
  std::unique_ptr<CCacheData> root_;
};

TEST_P(AccountCycleTest, EachAccountSeesOnlyItsOwnData) {
  LogIn(kAnna);
  Write(kAnna);
  root_->ReleaseLogOut();  // right after writing

  LogIn(kBert);
  for (const char* file : {"user.db", "MsgDB.db", "group.db", "groupmsg.db"}) {
    EXPECT_EQ(testing::OpenDescriptorsOf(AccountFile(kAnna, file)), 0) << file;
  }
  ExpectSees(kAnna, false);
  EXPECT_NE(root_->GetCachePersonSet()->GetFontSize(), kAnna.fontSize);
  Write(kBert);
  root_->ReleaseLogOut();

  LogIn(kAnna);
  ExpectSees(kAnna, true);
  ExpectSees(kBert, false);
  root_->ReleaseLogOut();

  Restart();
  LogIn(kBert);
  ExpectSees(kBert, true);
  ExpectSees(kAnna, false);
  root_->ReleaseLogOut();
  LogIn(kAnna);
  ExpectSees(kAnna, true);
  ExpectSees(kBert, false);
}

INSTANTIATE_TEST_SUITE_P(WriterThreads, AccountCycleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Started") : std::string("NeverStarted");
                         });

}  // namespace
}  // namespace velotrix
