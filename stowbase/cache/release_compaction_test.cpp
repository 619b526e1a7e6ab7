// The releases of the cache root tell the user interface of each compaction at a file's close, on
// the root's result queue: UICODE_COMPACTION_STARTED, then UICODE_COMPACTION_ENDED, both with the
// file's name; an idle log-out or exit, whose files have no free page, compacts nothing and tells
// nothing.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/cache_data_impl.h"
#include "db/msg_db_access.h"
#include "platform/testing/scoped_temp_home.h"
#include "public/bus_codes.h"
#include "public/text_join.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/recording_message_pump.h"

namespace velotrix {
namespace {

class ReleaseCompactionTest : public ::testing::Test {
 protected:
  ReleaseCompactionTest() {
    CacheDataOptions options;
    options.editionFolder = home_.Path();  // no "pro.dat": edition 0
    options.exeDir = u"\\opt\\vtx\\bin\\";
    options.bus = [bus = bus_] { return bus.get(); };
    root_ = std::make_unique<CCacheData>(options);
  }

  // Logs account 1001 in and stores a message from a contact, so MsgDB.db is open.
  void LogInAndChat() {
    LoginUserRecord record;
    record.userNum = "1001";
    record.userName = "user1001";
    root_->GetLoginUserCache()->SetLoginUser(record);
    root_->GetLoginUserCache()->SetServerTime(1700000000);
    FriendInfo self;
    self.userId = 1001;
    self.userNum = "1001";
    root_->GetLoginUserCache()->SetSelfInfo(self);
    root_->BuildUserDataDir();
    ChatMsgInfo message;
    message.fromUid = 5001;
    message.toUid = 1001;
    message.msgGuid = JoinText("chat-", ++chats_);
    message.timeClient = 1700000100;
    message.msg = "hello";
    root_->GetChatRecord()->AddChatMessage(message);
  }
  // History written and deleted again: its pages stay in MsgDB.db as free pages.
  void LeaveFreePagesInTheHistory() {
    const std::shared_ptr<CMsgDBAccess> access = CMsgDBAccess::GetInstance("");
    ASSERT_TRUE(access->IsOpen());
    const litesql::Database& db = *access->GetDatabase();
    db.execute("CREATE TABLE padding_ (x)");
    db.execute(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
        "INSERT INTO padding_ SELECT randomblob(2000) FROM n");
    db.execute("DROP TABLE padding_");
  }
  // The compaction codes posted since the last look, as "STARTED <file>" and "ENDED <file>".
  std::vector<std::string> TakeCompactionCodes() {
    const std::vector<std::string> posted = bus_->Posted();
    std::vector<std::string> codes;
    for (size_t i = seen_; i < posted.size(); ++i) {
      for (const auto& [code, name] : {std::pair{UICODE_COMPACTION_STARTED, "STARTED "},
                                       std::pair{UICODE_COMPACTION_ENDED, "ENDED "}}) {
        const std::string prefix = std::to_string(code) + ":";
        if (posted[i].starts_with(prefix)) codes.push_back(name + posted[i].substr(prefix.size()));
      }
    }
    seen_ = posted.size();
    return codes;
  }

  testing::ScopedTempHome home_;
  const std::shared_ptr<testing::RecordingMessagePump> bus_ =
      std::make_shared<testing::RecordingMessagePump>();
  std::unique_ptr<CCacheData> root_;
  size_t seen_ = 0;
  int chats_ = 0;
};

TEST_F(ReleaseCompactionTest, LogOutAndExitTellOfTheCompactionOfAHistoryWithFreePagesOnly) {
  const struct {
    const char* release;
    std::function<void(CCacheData&)> run;
  } releases[] = {{"log-out", [](CCacheData& root) { root.ReleaseLogOut(); }},
                  {"exit", [](CCacheData& root) { root.ReleaseAll(); }}};
  for (const auto& release : releases) {
    SCOPED_TRACE(release.release);
    LogInAndChat();
    release.run(*root_);
    EXPECT_EQ(TakeCompactionCodes(), std::vector<std::string>{}) << "idle";

    LogInAndChat();
    LeaveFreePagesInTheHistory();
    release.run(*root_);
    EXPECT_EQ(TakeCompactionCodes(),
              (std::vector<std::string>{"STARTED MsgDB.db", "ENDED MsgDB.db"}));
  }
}

}  // namespace
}  // namespace velotrix
