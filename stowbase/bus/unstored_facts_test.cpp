// What a stop gave up and its facts: each kind counted, then each received message with its
// sender and time; the entries of queues C and D are kept in order and taken out whole;
// acknowledgements and entries of no queue are neither counted nor kept; the report goes out only
// when something was given up.
#include "bus/given_up_writes.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "public/time_helpers.h"
#include "stowbase/datato_db.h"
#include "stowbase/message_records.h"
#include "stowbase/testing/given_up_facts.h"
#include "stowbase/testing/recording_message_pump.h"

namespace velotrix {
namespace {

constexpr int32_t kSelfId = 1000;
constexpr int32_t kOtherId = 2000;

constexpr int32_t kTime = 1709287205;  // a time of March 2024

DBWriteItem ChatItem(int64_t fromUid, int32_t msgType, int32_t time = 0) {
  db::Message message;
  message.set_msgguid("g");
  message.set_fromuid(fromUid);
  message.set_touid(fromUid == kSelfId ? kOtherId : kSelfId);
  message.set_msgtype(msgType);
  message.set_timeclient(time);
  return DBWriteItem{DBW_ADD_CHAT_MSG, pb::Serialize(message)};
}

DBWriteItem GroupItem(int64_t senderId, int32_t time) {
  db::GroupMsg message;
  message.set_groupid(5001);
  message.set_senduserid(senderId);
  message.set_msgguid("gg");
  message.set_timeclient(time);
  return DBWriteItem{DBW_ADD_GROUP_MSG, pb::Serialize(message)};
}

// A time as a label shows it: local, as history shows it.
std::string TimeText(int32_t time) {
  return UnicodeToUtf8(FormatTimestamp(static_cast<uint32_t>(time)));
}

// What `givenUp` tells, as testing::GivenUpFacts shows it.
std::string Told(const GivenUpWrites& givenUp, bool countsOnly = false) {
  return testing::GivenUpFacts(pb::Serialize(givenUp.Facts(countsOnly)));
}

DBWriteItem ItemOf(int type) { return DBWriteItem{type, "x"}; }

struct TextCase {
  const char* name;
  std::vector<DBWriteItem> items;
  int contactSaves;
  int memberSaves;
  const char* text;
};

TEST(GivenUpWrites, EachKindIsCountedInItsOrder) {
  const TextCase cases[] = {
      {"nothing", {}, 0, 0, ""},
      {"one of a kind", {ItemOf(DBW_READ_ALL_CHAT_MSGS)}, 0, 0, "READ_MARK 1"},
      {"files and kinds in order",
       {ItemOf(DBW_ADD_GROUP_MSG), ItemOf(DBW_READ_BULLETIN), ChatItem(kSelfId, CHATMSG_TEXT),
        ChatItem(kSelfId, CHATMSG_AVCALL), ItemOf(DBW_ADD_GROUP_MSG),
        ItemOf(DBW_DELETE_MYGROUP_MSGS)},
       1,
       3,
       "SENT_MESSAGE 2, READ_MARK 1, GROUP_MESSAGE 2, GROUP_DELETE 1, CONTACT_SAVE 1, "
       "MEMBER_SAVE 3"},
      {"each kind of MsgDB.db",
       {ChatItem(kOtherId, CHATMSG_P2P_FILE), ChatItem(kOtherId, CHATMSG_AVCALL),
        ItemOf(DBW_ADD_BULLETIN), ItemOf(DBW_READ_CHAT_MSGS), ItemOf(DBW_DELETE_CHAT_MSG),
        ItemOf(DBW_DELETE_ALL_BULLETINS), ChatItem(kSelfId, CHATMSG_TEXT_TYPE1),
        ChatItem(0, CHATMSG_TEXT)},
       0,
       0,
       "SENT_MESSAGE 1, RECEIVED_MESSAGE 1, CALL_OR_FILE_RECORD 2, BULLETIN 1, READ_MARK 1, "
       "DELETE 2"},
      {"each kind of groupmsg.db",
       {ItemOf(DBW_READ_GROUP_MSGS), ItemOf(DBW_READ_ALL_GROUP_MSGS), ItemOf(DBW_DELETE_GROUP_MSG),
        ItemOf(DBW_DELETE_ALL_GROUP_MSGS)},
       0,
       0,
       "GROUP_READ_MARK 2, GROUP_DELETE 2"},
      // They write nothing of their own.
      {"not counted",
       {ItemOf(DBW_POST_WHEN_STORED), ItemOf(DBW_RESERVED_20), ItemOf(99), ItemOf(-1)},
       0,
       0,
       ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    GivenUpWrites givenUp;
    for (const DBWriteItem& item : c.items) givenUp.AddMessageWrite(item, kSelfId);
    for (int i = 0; i < c.contactSaves; ++i) givenUp.AddContactSave();
    for (int i = 0; i < c.memberSaves; ++i) givenUp.AddGroupMemberSave();
    EXPECT_EQ(Told(givenUp), c.text);
    EXPECT_EQ(givenUp.IsEmpty(), std::string(c.text).empty());
  }
}

// Each message received from another user is named with its sender (and group) and its time,
// one-to-one ones first, each kind in the order given up; the user's own are only counted, and
// one whose sender is not known is counted but not named. Without a logged-in user no message is
// the user's own.
TEST(GivenUpWrites, ReceivedMessagesAreNamedWithSenderAndTime) {
  GivenUpWrites givenUp;
  givenUp.AddMessageWrite(GroupItem(kOtherId, kTime + 2), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, kTime), kSelfId);
  givenUp.AddMessageWrite(GroupItem(kSelfId, kTime + 3), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT_TYPE1, kTime + 1), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kSelfId, CHATMSG_TEXT, kTime + 4), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, 0), kSelfId);
  EXPECT_EQ(Told(givenUp),
            JoinText("SENT_MESSAGE 1, RECEIVED_MESSAGE 3, GROUP_MESSAGE 2; received: 2000 at ",
                     kTime, ", 2000 at ", kTime + 1, ", 2000, 2000 in 5001 at ", kTime + 2));

  GivenUpWrites withoutUser;
  withoutUser.AddMessageWrite(ChatItem(kSelfId, CHATMSG_TEXT, kTime), 0);
  EXPECT_EQ(Told(withoutUser), JoinText("RECEIVED_MESSAGE 1; received: 1000 at ", kTime));
}

// The entries of queues C and D leave whole, in the order given up (another object's after this
// one's); the saves of queues A and B stay counted.
TEST(GivenUpWrites, MessageEntriesAreTakenInOrderAndTheSavesStay) {
  GivenUpWrites givenUp;
  givenUp.AddMessageWrite(ItemOf(DBW_READ_ALL_CHAT_MSGS), kSelfId);
  givenUp.AddMessageWrite(ItemOf(DBW_POST_WHEN_STORED), kSelfId);
  givenUp.AddContactSave();
  GivenUpWrites later;
  later.AddMessageWrite(GroupItem(kOtherId, kTime), kSelfId);
  later.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, kTime), kSelfId);
  later.AddGroupMemberSave();
  givenUp.Add(later);

  const std::vector<DBWriteItem> taken = givenUp.TakeMessageWrites();
  std::vector<int> types;
  for (const DBWriteItem& item : taken) types.push_back(item.type);
  EXPECT_EQ(types, (std::vector<int>{DBW_READ_ALL_CHAT_MSGS, DBW_ADD_GROUP_MSG, DBW_ADD_CHAT_MSG}));
  EXPECT_EQ(taken[1].data, GroupItem(kOtherId, kTime).data);
  EXPECT_EQ(Told(givenUp), "CONTACT_SAVE 1, MEMBER_SAVE 1");
  EXPECT_TRUE(givenUp.TakeMessageWrites().empty());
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
  EXPECT_EQ(bus.Posted().size(), 1u);
  EXPECT_EQ(testing::GivenUpFacts(bus.PostedData(UICODE_WRITES_GIVEN_UP)),
            std::vector<std::string>{"GROUP_MESSAGE 2, CONTACT_SAVE 1"});
}

// A group message's stamp is kept behind it, untold; the post of an acknowledgement is dropped (it
// answers a session that ended). Stamps alone tell nothing, and post nothing.
TEST(GivenUpWrites, StampsAreKeptInTheirOrderAndPostsDropped) {
  testing::RecordingMessagePump bus;
  GivenUpWrites givenUp;
  givenUp.AddMessageWrite(ItemOf(DBW_LAST_TIME_WHEN_STORED), kSelfId);
  EXPECT_FALSE(givenUp.IsEmpty());
  EXPECT_EQ(Told(givenUp), "");
  givenUp.Report([&] { return &bus; });
  EXPECT_TRUE(bus.Posted().empty());
  givenUp.AddMessageWrite(GroupItem(kOtherId, 0), kSelfId);
  givenUp.AddMessageWrite(ItemOf(DBW_POST_WHEN_STORED), kSelfId);
  givenUp.AddMessageWrite(ItemOf(DBW_LAST_TIME_WHEN_STORED), kSelfId);
  EXPECT_EQ(Told(givenUp), "GROUP_MESSAGE 1; received: 2000 in 5001");
  std::vector<int> types;
  for (const DBWriteItem& item : givenUp.TakeMessageWrites()) types.push_back(item.type);
  EXPECT_EQ(types, (std::vector<int>{DBW_LAST_TIME_WHEN_STORED, DBW_ADD_GROUP_MSG,
                                     DBW_LAST_TIME_WHEN_STORED}));
}

// The removal of the record of a message of the user's that never left names the message when it
// is given up: the record stays in the file looking delivered. Given up behind the record itself
// (neither reached the file), both leave: nothing is stored, counted or named. A delete without a
// label is counted as any.
TEST(GivenUpWrites, RemovalOfAnUnsentRecordIsNamedOrCancelsItsRecord) {
  const auto removal = [](int type, const std::string& guid) {
    return DBWriteItem{type, guid, "to 2000 at " + TimeText(kTime)};
  };
  const struct {
    const char* name;
    std::vector<DBWriteItem> items;
    std::string text;
    size_t kept;
  } kCases[] = {
      {"removal alone",
       {removal(DBW_DELETE_CHAT_MSG, "g")},
       "DELETE 1; still sent: to 2000 at " + TimeText(kTime),
       1},
      {"group removal alone",
       {removal(DBW_DELETE_GROUP_MSG, "gg")},
       "GROUP_DELETE 1; still sent: to 2000 at " + TimeText(kTime),
       1},
      {"behind its record",
       {ChatItem(kSelfId, CHATMSG_TEXT), removal(DBW_DELETE_CHAT_MSG, "g")},
       "",
       0},
      {"behind its group record",
       {GroupItem(kSelfId, kTime), removal(DBW_DELETE_GROUP_MSG, "gg")},
       "",
       0},
      {"behind another record",
       {ChatItem(kSelfId, CHATMSG_TEXT), removal(DBW_DELETE_CHAT_MSG, "other")},
       "SENT_MESSAGE 1, DELETE 1; still sent: to 2000 at " + TimeText(kTime),
       2},
      {"a delete of the user's own",
       {ChatItem(kSelfId, CHATMSG_TEXT), DBWriteItem{DBW_DELETE_CHAT_MSG, "g"}},
       "SENT_MESSAGE 1, DELETE 1",
       2},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    GivenUpWrites givenUp;
    for (const DBWriteItem& item : c.items) givenUp.AddMessageWrite(item, kSelfId);
    EXPECT_EQ(Told(givenUp), c.text);
    EXPECT_EQ(givenUp.TakeMessageWrites().size(), c.kept);
  }
}

// What another account may be told: the counts, nothing named.
TEST(GivenUpWrites, CountsAloneNameNoMessage) {
  testing::RecordingMessagePump bus;
  GivenUpWrites givenUp;
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, kTime), kSelfId);
  givenUp.AddMessageWrite(DBWriteItem{DBW_DELETE_CHAT_MSG, "x", "to 2000 at noon"}, kSelfId);
  EXPECT_EQ(Told(givenUp, /*countsOnly=*/true), "RECEIVED_MESSAGE 1, DELETE 1");
  givenUp.Report([&] { return &bus; }, /*countsOnly=*/true);
  EXPECT_EQ(bus.Posted().size(), 1u);
  EXPECT_EQ(testing::GivenUpFacts(bus.PostedData(UICODE_WRITES_GIVEN_UP)),
            std::vector<std::string>{"RECEIVED_MESSAGE 1, DELETE 1"});
}

}  // namespace
}  // namespace velotrix
