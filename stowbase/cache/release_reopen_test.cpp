// Every release operation of the cache root, then a write into each database the login uses: the
// write lands (it reads back at once and again at the next login), in the files of the account
// logged in at that moment. The databases are reached the way the caches reach them, through the
// process-wide access objects.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_data_impl.h"
#include "db/common_db_access.h"
#include "db/group_db_access.h"
#include "db/group_msg_db_access.h"
#include "db/msg_db_access.h"
#include "db/record_db_access.h"
#include "db/sys_db_access.h"
#include "db/user_db_access.h"
#include "platform/testing/scoped_temp_home.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/cache_sys.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/proxy_info.h"

namespace velotrix {
namespace release_reopen {
namespace {

// The same number as a value and as text: the login record takes the text, the own record takes
// both.
struct Account {
  int userId;
  const char* userNum;
};

constexpr Account kAnna{1001, "1001"};
constexpr Account kBert{2002, "2002"};

// A write into one database and its read: `number` tells one write from another.
struct Probe {
  // Only names the probe in failure messages; nothing is opened by it.
  const char* file;
  bool perAccount;  // in the account's folders (else shared by every account on the machine)
  std::function<bool(int number)> write;
  std::function<bool(int number)> read;
};

// The guid carries the number and is what HasChat compares, so two numbers are two different
// messages.
ChatMsgInfo ChatNumbered(int number) {
  ChatMsgInfo message;
  message.msgType = CHATMSG_TEXT;
  message.fromUid = 5000;
  message.toUid = 1;
  message.msgGuid = "reopen-" + std::to_string(number);
  message.timeClient = 1700000000 + number;
  message.msg = "text";
  return message;
}

bool HasChat(const std::vector<ChatMsgInfo>& messages, int number) {
  for (const ChatMsgInfo& message : messages) {
    if (message.msgGuid == ChatNumbered(number).msgGuid) return true;
  }
  return false;
}

// The lambdas ask GetInstance at each call and hold no access object, so a probe used after a
// release goes through whatever object is current then. The probes of sys.db, common.db and
// user.db read one value that the next write replaces; the other four leave a separate row for
// each number.
std::vector<Probe> Probes() {
  return {
      {"sys.db", false,
       [](int number) {
         return CSysDBAccess::GetInstance()->SetServer("host" + std::to_string(number), 4000);
       },
       [](int number) {
         ServerRecord server;
         return CSysDBAccess::GetInstance()->LoadServer(server) &&
                server.host == "host" + std::to_string(number);
       }},
      {"common.db", false,
       [](int number) {
         ProxyRecord proxy;
         proxy.host = "proxy" + std::to_string(number);
         return CCommonDBAccess::GetInstance()->SaveProxy(proxy);
       },
       [](int number) {
         ProxyRecord proxy;
         return CCommonDBAccess::GetInstance()->LoadProxy(proxy) &&
                proxy.host == "proxy" + std::to_string(number);
       }},
      {"user.db", true,
       [](int number) { return CUserDBAccess::GetInstance()->SetLastTime(7, number); },
       [](int number) {
         // 0 cannot be mistaken for a written value, since the test's numbers start at 1.
         int32_t time = 0;
         return CUserDBAccess::GetInstance()->GetLastTime(7, time) && time == number;
       }},
      {"MsgDB.db", true,
       [](int number) {
         return CMsgDBAccess::GetInstance("")->InsertChatMsg(ChatNumbered(number));
       },
       [](int number) {
         std::vector<ChatMsgInfo> messages;
         return CMsgDBAccess::GetInstance("")->GetAllChatMessages(messages) &&
                HasChat(messages, number);
       }},
      {"group.db", true,
       [](int number) {
         MyGroupInfo group;
         group.groupId = number;
         group.groupName = "group";
         return CGroupDBAccess::GetInstance()->SaveMyGroup(group);
       },
       [](int number) {
         MyGroupInfo group;
         return CGroupDBAccess::GetInstance()->GetMyGroup(number, group) == 1;
       }},
      {"groupmsg.db", true,
       [](int number) {
         GroupMsgInfo message;
         message.groupId = number;
         message.sendUserId = 5000;
         message.msgGuid = "reopen-" + std::to_string(number);
         message.timeClient = 1700000000;
         message.msg = "all";
         return CGroupMsgDBAccess::GetInstance()->InsertGroupMsg(message);
       },
       [](int number) {
         int32_t count = 0;
         // The number serves as the group id, so each write has a group to itself, and exactly one
         // message means that it was stored once.
         return CGroupMsgDBAccess::GetInstance()->CountGroupHistory(number, count) && count == 1;
       }},
      {"Record.db", true,
       [](int number) {
         return CRecordDBAccess::GetInstance()->ArchiveChatMsgs({ChatNumbered(number)});
       },
       [](int number) {
         std::vector<ChatMsgInfo> messages;
         return CRecordDBAccess::GetInstance()->ReadArchivedChatMsgs(messages) &&
                HasChat(messages, number);
       }},
  };
}

// A release operation; `switchesTo` is the account logged in after it (null: the same one stays).
struct Release {
  const char* name;
  std::function<void(CCacheData& root)> run;
  // Null also tells the test not to log in again: the writes after the release then run in the
  // same login.
  const Account* switchesTo;
};

// The parameter says whether the login starts the database threads, so that each release is tried
// with and without them.
class ReleaseReopenTest : public ::testing::TestWithParam<bool> {
 protected:
  ReleaseReopenTest() {
    CacheDataOptions options;
    options.editionFolder = home_.Path();  // no "pro.dat": edition 0
    options.exeDir = u"\\opt\\vtx\\bin\\";
    root_ = std::make_unique<CCacheData>(options);
  }

  bool StartThreads() const { return GetParam(); }

  // The login as the server library and the Switch drive it.
  void LogIn(const Account& account) {
    // The account goes into the login cache before BuildUserDataDir, because the folder depends on
    // who is logged in. The threads start only after that, when the folder is settled.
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
    // The settings read here are thrown away, as is the chat record below; the calls are made for
    // what they set up in the root, as a real login would.
    UserSettingRecord settings;
    root_->GetCachePersonSet()->LoadPersonSet(settings);
    (void)root_->GetChatRecord();
  }

  // Declared before root_, so the folder exists when the constructor passes its path on, and it is
  // removed only after the root is destroyed.
  testing::ScopedTempHome home_;
  std::unique_ptr<CCacheData> root_;
};

// For each release: log in as kAnna, write to each database, run the release, then write and read
// again as the account that is logged in afterwards. A log-out and a new login of that writer
// follow, to show that the data is in its files and not just in memory. After an account switch
// kAnna logs in once more and must not find the other account's data.
TEST_P(ReleaseReopenTest, EachDatabaseTakesWritesAfterEachRelease) {
  // The first four leave kAnna logged in. The last two run the same log-out and differ in who logs
  // in next.
  const std::vector<Release> releases = {
      {"CloseAllDBs", [](CCacheData& root) { root.CloseAllDBs(); }, nullptr},
      {"CloseRecordDB", [](CCacheData& root) { root.CloseRecordDB(); }, nullptr},
      {"CompactCommonDB", [](CCacheData& root) { root.CompactCommonDB(); }, nullptr},
      {"LoadSysCaches", [](CCacheData& root) { root.LoadSysCaches(); }, nullptr},
      {"ReleaseLogOut", [](CCacheData& root) { root.ReleaseLogOut(); }, &kAnna},
      {"account switch", [](CCacheData& root) { root.ReleaseLogOut(); }, &kBert},
  };
  const std::vector<Probe> probes = Probes();
  // Grows through all rounds and is never reset, so a value left by an earlier round cannot pass
  // for a new one.
  int number = 0;
  for (const Release& release : releases) {
    SCOPED_TRACE(release.name);
    // Fatal on failure, because a release that meets closed files would not test the reopening.
    LogIn(kAnna);
    // Every file is open before the release.
    for (const Probe& probe : probes) ASSERT_TRUE(probe.write(++number)) << probe.file;
    release.run(*root_);
    const Account& writer = release.switchesTo != nullptr ? *release.switchesTo : kAnna;
    if (release.switchesTo != nullptr) LogIn(writer);
    // Probe i writes first + i, which is how the later reads find its number. In the first round
    // the seven probes use 1 to 7 before the release, so `first` is 8 and group.db, at index 4,
    // gets 12.
    const int first = number + 1;
    for (const Probe& probe : probes) {
      SCOPED_TRACE(probe.file);
      ++number;
      EXPECT_TRUE(probe.write(number));
      EXPECT_TRUE(probe.read(number));
    }
    // The next login of the writer reads them from its files; the other account does not see
    // what went into the writer's own files.
    std::string writerFolder;
    // Both folders are fetched while the account is logged in and serve only the failure message,
    // where they show whether the two logins used different files.
    root_->GetUserDataDir(writerFolder);
    root_->ReleaseLogOut();
    LogIn(writer);
    std::string nextFolder;
    root_->GetUserDataDir(nextFolder);
    for (size_t i = 0; i < probes.size(); ++i) {
      SCOPED_TRACE(probes[i].file);
      EXPECT_TRUE(probes[i].read(first + static_cast<int>(i)))
          << "written in " << writerFolder << ", read in " << nextFolder;
    }
    root_->ReleaseLogOut();
    // kAnna's own files hold her numbers from before the release, which differ from the writer's.
    // In the sixth round she writes 71 to 77 and kBert 78 to 84, so her user.db holds 73 and a
    // read of 80 must fail.
    if (writer.userId != kAnna.userId) {
      LogIn(kAnna);
      for (size_t i = 0; i < probes.size(); ++i) {
        // The shared databases are left out: there kAnna rightly sees what the other account
        // wrote.
        if (!probes[i].perAccount) continue;
        SCOPED_TRACE(probes[i].file);
        EXPECT_FALSE(probes[i].read(first + static_cast<int>(i)));
      }
      root_->ReleaseLogOut();
    }
  }
}

// Runs the test for false and true; the function puts a readable word in place of the index at the
// end of the test name.
INSTANTIATE_TEST_SUITE_P(WriterThreads, ReleaseReopenTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Started") : std::string("NotStarted");
                         });

}  // namespace
}  // namespace release_reopen
}  // namespace velotrix
