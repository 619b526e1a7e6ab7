// The lettering helper: each field of a message's lettering survives every copy a sent or
// received message makes of it, from the bus message to the unsent record to the stored record,
// and on to the history's display rows read back from the files.
#include "stowbase/lettering.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "db/group_msg_db_access.h"
#include "db/msg_db_access.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

// A field added to Lettering needs its row in kFields below; this fails until it has one.
static_assert(sizeof(Lettering) == sizeof(std::string) + 4 * sizeof(int32_t),
              "add the new lettering field to kFields");

struct FieldCase {
  const char* name;
  void (*change)(Lettering*);  // gives the field a value no default has
};

const FieldCase kFields[] = {
    {"fontFace", [](Lettering* l) { l->fontFace = "Serif"; }},
    {"fontColor", [](Lettering* l) { l->fontColor = 0x123456; }},
    {"fontFlag", [](Lettering* l) { l->fontFlag = 7; }},
    {"fontSize", [](Lettering* l) { l->fontSize = 23; }},
    {"picCount", [](Lettering* l) { l->picCount = 3; }},
};

// Every copy a message's lettering goes through, from the lettering it starts with to where it
// ends up.
template <typename Message, typename Record>
void ExpectEveryCopyKeeps(const Lettering& lettering) {
  Message message;
  CopyLettering(lettering, &message);
  EXPECT_EQ(LetteringOf(message), lettering) << "bus message";

  Record stored;
  CopyLettering(message, &stored);
  EXPECT_EQ(LetteringOf(stored), lettering) << "stored record";

  msg::sw::UnsentMessage unsent;
  CopyLettering(message, &unsent);
  EXPECT_EQ(LetteringOf(unsent), lettering) << "unsent record";

  Record storedAgain;
  CopyLettering(unsent, &storedAgain);
  EXPECT_EQ(LetteringOf(storedAgain), lettering) << "record stored from the unsent one";
}

TEST(Lettering, EveryFieldSurvivesEveryCopy) {
  for (const FieldCase& field : kFields) {
    SCOPED_TRACE(field.name);
    Lettering lettering;
    field.change(&lettering);
    ASSERT_NE(lettering, Lettering{}) << "the change must differ from the default";
    ExpectEveryCopyKeeps<msg::ui::Message, ChatMsgInfo>(lettering);
    ExpectEveryCopyKeeps<msg::ui::MyGroupChatMessage, GroupMsgInfo>(lettering);
  }
}

// MsgDB.db and groupmsg.db open in one fresh folder.
class LetteringHistoryTest : public testing::HistoryTest {
 protected:
  LetteringHistoryTest() {
    EXPECT_TRUE(chats_.Open());
    EXPECT_TRUE(groups_.Open());
    chats_.GetDatabase()->verbose = false;
    groups_.GetDatabase()->verbose = false;
  }

  CMsgDBAccess chats_{"", links_};
  CGroupMsgDBAccess groups_{links_};
};

TEST_F(LetteringHistoryTest, EveryFieldReachesTheHistoryRows) {
  constexpr int32_t kFrom = 2002;
  constexpr int32_t kGroup = 7001;
  const int64_t now = testing::LocalMoment(2024, 3, 1, 10);
  int n = 0;
  for (const FieldCase& field : kFields) {
    SCOPED_TRACE(field.name);
    Lettering lettering;
    field.change(&lettering);
    const std::string guid = std::string(field.name) + std::to_string(++n);

    ChatMsgInfo chat = testing::ChatMessage(guid, kFrom, 1001, now + n, "hi");
    CopyLettering(lettering, &chat);
    ASSERT_TRUE(chats_.InsertChatMsg(chat));
    std::vector<HistoryRecord> chatRows;
    ASSERT_TRUE(chats_.GetContactHistoryList(kFrom, chatRows));
    ASSERT_FALSE(chatRows.empty());
    EXPECT_EQ(chatRows.back().msgGuid, guid);
    EXPECT_EQ(LetteringOf(chatRows.back()), lettering) << "chat history row";

    GroupMsgInfo group = testing::GroupMessage(guid, kGroup, kFrom, now + n, "hi");
    CopyLettering(lettering, &group);
    ASSERT_TRUE(groups_.InsertGroupMsg(group));
    std::vector<HistoryRecord> groupRows;
    ASSERT_TRUE(groups_.GetGroupHistory(kGroup, groupRows));
    ASSERT_FALSE(groupRows.empty());
    EXPECT_EQ(groupRows.back().msgGuid, guid);
    EXPECT_EQ(LetteringOf(groupRows.back()), lettering) << "group history row";
  }
}

TEST(Lettering, PlainLetteringIsTheTypedMessageDefault) {
  msg::ui::Message message;
  CopyLettering(Lettering{}, &message);
  EXPECT_EQ(message.fontface(), "");
  EXPECT_EQ(message.fontcolor(), 0);
  EXPECT_EQ(message.fontflag(), 0);
  EXPECT_EQ(message.fontsize(), 10);
  EXPECT_EQ(message.piccount(), 0);
}

}  // namespace
}  // namespace velotrix
