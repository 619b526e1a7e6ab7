// The count of what a stop gave up and its text: each file once, in file order, its kinds in
// order with singular and plural counts; received texts, acknowledgements and entries of no queue
// are not counted; the report goes out only when something was counted.
#include "bus/given_up_writes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/recording_message_pump.h"

namespace velotrix {
namespace {

constexpr int32_t kSelfId = 1000;
constexpr int32_t kOtherId = 2000;

DBWriteItem ChatItem(int64_t fromUid, int32_t msgType) {
  db::Message message;
  message.set_msgguid("g");
  message.set_fromuid(fromUid);
  message.set_touid(fromUid == kSelfId ? kOtherId : kSelfId);
  message.set_msgtype(msgType);
  return DBWriteItem{DBW_ADD_CHAT_MSG, pb::Serialize(message)};
}

DBWriteItem ItemOf(int type) { return DBWriteItem{type, "x"}; }

struct TextCase {
  const char* name;
  std::vector<DBWriteItem> items;
  int contactSaves;
  int memberSaves;
  const char* text;
};

TEST(GivenUpWrites, TextNamesEachFileWithItsKindsAndCounts) {
  const TextCase cases[] = {
      {"nothing", {}, 0, 0, ""},
      {"one of a kind", {ItemOf(DBW_READ_ALL_CHAT_MSGS)}, 0, 0, "MsgDB.db: 1 read mark"},
      {"files and kinds in order",
       {ItemOf(DBW_ADD_GROUP_MSG), ItemOf(DBW_READ_BULLETIN), ChatItem(kSelfId, CHATMSG_TEXT),
        ChatItem(kSelfId, CHATMSG_AVCALL), ItemOf(DBW_ADD_GROUP_MSG), ItemOf(DBW_DELETE_MYGROUP_MSGS)},
       1, 3,
       "MsgDB.db: 2 sent messages, 1 read mark; groupmsg.db: 2 group messages, 1 delete; "
       "user.db: 1 contact save; group.db: 3 group member saves"},
      {"each kind of MsgDB.db",
       {ChatItem(kOtherId, CHATMSG_P2P_FILE), ChatItem(kOtherId, CHATMSG_AVCALL), ItemOf(DBW_ADD_BULLETIN),
        ItemOf(DBW_READ_CHAT_MSGS), ItemOf(DBW_DELETE_CHAT_MSG), ItemOf(DBW_DELETE_ALL_BULLETINS),
        ChatItem(kSelfId, CHATMSG_TEXT_TYPE1)},
       0, 0,
       "MsgDB.db: 1 sent message, 2 call and file records, 1 bulletin, 1 read mark, 2 deletes"},
      {"each kind of groupmsg.db",
       {ItemOf(DBW_READ_GROUP_MSGS), ItemOf(DBW_READ_ALL_GROUP_MSGS), ItemOf(DBW_DELETE_GROUP_MSG),
        ItemOf(DBW_DELETE_ALL_GROUP_MSGS)},
       0, 0, "groupmsg.db: 2 read marks, 2 deletes"},
      // The server hands a received text over again; the rest writes nothing of its own.
      {"not counted",
       {ChatItem(kOtherId, CHATMSG_TEXT), ChatItem(kOtherId, CHATMSG_TEXT_TYPE1),
        ItemOf(DBW_POST_WHEN_STORED), ItemOf(DBW_RESERVED_20), ItemOf(99), ItemOf(-1)},
       0, 0, ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    GivenUpWrites givenUp;
    for (const DBWriteItem& item : c.items) givenUp.AddMessageWrite(item, kSelfId);
    for (int i = 0; i < c.contactSaves; ++i) givenUp.AddContactSave();
    for (int i = 0; i < c.memberSaves; ++i) givenUp.AddGroupMemberSave();
    EXPECT_EQ(givenUp.Text(), c.text);
    EXPECT_EQ(givenUp.IsEmpty(), std::string(c.text).empty());
  }
}

// Without a logged-in user no message is the user's own: a text is taken as received.
TEST(GivenUpWrites, WithoutAnOwnIdNoMessageCountsAsSent) {
  GivenUpWrites givenUp;
  givenUp.AddMessageWrite(ChatItem(0, CHATMSG_TEXT), 0);
  givenUp.AddMessageWrite(ChatItem(0, CHATMSG_SHAKE), 0);
  EXPECT_EQ(givenUp.Text(), "MsgDB.db: 1 call or file record");
}

TEST(GivenUpWrites, CountsAddUpAndOnlyACountLooksUpTheBus) {
  testing::RecordingMessagePump bus;
  int lookups = 0;
  const std::function<IMessagePump*()> lookUp = [&]() -> IMessagePump* {
    ++lookups;
    return &bus;
  };
  GivenUpWrites total;
  total.Report(lookUp);
  EXPECT_EQ(lookups, 0);

  GivenUpWrites messages;
  messages.AddMessageWrite(ItemOf(DBW_ADD_GROUP_MSG), kSelfId);
  GivenUpWrites saves;
  saves.AddContactSave();
  saves.AddMessageWrite(ItemOf(DBW_ADD_GROUP_MSG), kSelfId);
  total.Add(messages);
  total.Add(saves);
  total.Report(lookUp);
  total.Report({});
  EXPECT_EQ(bus.Posted(), std::vector<std::string>{std::to_string(UICODE_WRITES_GIVEN_UP) +
                                                   ":groupmsg.db: 2 group messages; user.db: 1 "
                                                   "contact save"});
}

}  // namespace
}  // namespace velotrix
