// The facts of unstored writes: each kind counted, then each received message with its sender and
// time, and the senders with their counts and time spans; acknowledgements and entries of no queue
// are neither counted nor records; a post goes out only when there is something to tell.
#include "bus/unstored_facts.h"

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

// What `facts` tells, as testing::GivenUpFacts shows it.
std::string Told(const UnstoredFacts& facts) {
  return testing::GivenUpFacts(pb::Serialize(facts.Facts()));
}

DBWriteItem ItemOf(int type) { return DBWriteItem{type, "x"}; }

struct TextCase {
  const char* name;
  std::vector<DBWriteItem> items;
  int contactSaves;
  int memberSaves;
  const char* text;
};

TEST(UnstoredFacts, EachKindIsCountedInItsOrder) {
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
    UnstoredFacts givenUp;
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
TEST(UnstoredFacts, ReceivedMessagesAreNamedWithSenderAndTime) {
  UnstoredFacts givenUp;
  givenUp.AddMessageWrite(GroupItem(kOtherId, kTime + 2), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, kTime), kSelfId);
  givenUp.AddMessageWrite(GroupItem(kSelfId, kTime + 3), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT_TYPE1, kTime + 1), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kSelfId, CHATMSG_TEXT, kTime + 4), kSelfId);
  givenUp.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, 0), kSelfId);
  EXPECT_EQ(Told(givenUp),
            JoinText("SENT_MESSAGE 1, RECEIVED_MESSAGE 3, GROUP_MESSAGE 2; received: 2000 at ",
                     kTime, ", 2000 at ", kTime + 1, ", 2000, 2000 in 5001 at ", kTime + 2));

  UnstoredFacts withoutUser;
  withoutUser.AddMessageWrite(ChatItem(kSelfId, CHATMSG_TEXT, kTime), 0);
  EXPECT_EQ(Told(withoutUser), JoinText("RECEIVED_MESSAGE 1; received: 1000 at ", kTime));
}

// The entries of queues C and D leave whole, in the order given up (another object's after this
// one's); the saves of queues A and B stay counted.
// Everything a stop left counts: the message entries of both queues and the saves; the stored
// records still in the spool are no facts.
TEST(UnstoredFacts, OfUnstoredWritesCountsEveryQueue) {
  UnstoredWrites writes;
  writes.messageWrites = {ItemOf(DBW_READ_ALL_CHAT_MSGS), ChatItem(kOtherId, CHATMSG_TEXT, kTime)};
  writes.groupMessageWrites = {GroupItem(kOtherId, kTime), ItemOf(DBW_LAST_TIME_WHEN_STORED)};
  writes.friendSaves = {7, 8};
  writes.memberSaves = {{5001, 7}};
  writes.storedSpooled = {1, 2, 3};
  const UnstoredFacts facts = UnstoredFacts::Of(writes, kSelfId);
  EXPECT_EQ(facts.Records(), 7u);
  EXPECT_EQ(Told(facts),
            JoinText("RECEIVED_MESSAGE 1, READ_MARK 1, GROUP_MESSAGE 1, CONTACT_SAVE 2, "
                     "MEMBER_SAVE 1; received: 2000 at ",
                     kTime, ", 2000 in 5001 at ", kTime));
  EXPECT_EQ(facts.Facts().records(), 7);
}

// The received messages by sender and group, in the order first met, with the span of their times
// (a message without a time takes no part in it).
TEST(UnstoredFacts, SourcesCountEachSenderWithItsTimeSpan) {
  UnstoredFacts facts;
  facts.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, kTime + 5), kSelfId);
  facts.AddMessageWrite(GroupItem(kOtherId, kTime + 1), kSelfId);
  facts.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, 0), kSelfId);
  facts.AddMessageWrite(ChatItem(kOtherId, CHATMSG_TEXT, kTime), kSelfId);
  facts.AddMessageWrite(ChatItem(kSelfId + 1, CHATMSG_TEXT, kTime + 9), kSelfId);
  const msg::sw::WritesGivenUp told = facts.Facts();
  ASSERT_EQ(told.sources_size(), 3);
  const struct {
    int64_t sender;
    int64_t group;
    int32_t count;
    int32_t first;
    int32_t last;
  } kExpected[] = {{kOtherId, 0, 3, kTime, kTime + 5},
                   {kSelfId + 1, 0, 1, kTime + 9, kTime + 9},
                   {kOtherId, 5001, 1, kTime + 1, kTime + 1}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& source = told.sources(i);
    EXPECT_EQ(source.senderid(), kExpected[i].sender);
    EXPECT_EQ(source.groupid(), kExpected[i].group);
    EXPECT_EQ(source.count(), kExpected[i].count);
    EXPECT_EQ(source.firsttime(), kExpected[i].first);
    EXPECT_EQ(source.lasttime(), kExpected[i].last);
  }
}

TEST(UnstoredFacts, OnlySomethingToTellLooksUpTheBus) {
  testing::RecordingMessagePump bus;
  int lookups = 0;
  const std::function<IMessagePump*()> lookUp = [&]() -> IMessagePump* {
    ++lookups;
    return &bus;
  };
  UnstoredFacts total;
  total.Post(lookUp, UICODE_SPOOLED);
  EXPECT_EQ(lookups, 0);

  total.AddContactSave();
  total.AddMessageWrite(ItemOf(DBW_ADD_GROUP_MSG), kSelfId);
  total.AddMessageWrite(ItemOf(DBW_ADD_GROUP_MSG), kSelfId);
  total.Post(lookUp, UICODE_WRITES_GIVEN_UP, "the spool refused them");
  total.Post({}, UICODE_WRITES_GIVEN_UP);
  EXPECT_EQ(bus.Posted().size(), 1u);
  const std::vector<std::string> posted = bus.PostedData(UICODE_WRITES_GIVEN_UP);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(testing::GivenUpFacts(posted.front()), "GROUP_MESSAGE 2, CONTACT_SAVE 1");
  msg::sw::WritesGivenUp facts;
  ASSERT_TRUE(pb::Parse(posted.front(), &facts));
  EXPECT_EQ(facts.reason(), "the spool refused them");
  EXPECT_EQ(facts.records(), 3);
}

// A group message's stamp is a record, never counted by kind; the post of an acknowledgement is
// no record (it answers a session that ended). Stamps alone tell nothing.
TEST(UnstoredFacts, StampsAreRecordsAndPostsAreNone) {
  UnstoredFacts givenUp;
  givenUp.AddMessageWrite(ItemOf(DBW_LAST_TIME_WHEN_STORED), kSelfId);
  EXPECT_FALSE(givenUp.IsEmpty());
  EXPECT_EQ(Told(givenUp), "");
  givenUp.AddMessageWrite(GroupItem(kOtherId, 0), kSelfId);
  givenUp.AddMessageWrite(ItemOf(DBW_POST_WHEN_STORED), kSelfId);
  givenUp.AddMessageWrite(ItemOf(DBW_LAST_TIME_WHEN_STORED), kSelfId);
  EXPECT_EQ(Told(givenUp), "GROUP_MESSAGE 1; received: 2000 in 5001");
  EXPECT_EQ(givenUp.Records(), 3u);
}

// The removal of the record of a message of the user's that never left names the message: the
// record stays in the file looking delivered. Behind the record itself (neither reached the file),
// both leave: nothing is counted or named. A delete without a label is counted as any.
TEST(UnstoredFacts, RemovalOfAnUnsentRecordIsNamedOrCancelsItsRecord) {
  const auto removal = [](int type, const std::string& guid) {
    return DBWriteItem{type, guid, "to 2000 at " + TimeText(kTime)};
  };
  const struct {
    const char* name;
    std::vector<DBWriteItem> items;
    std::string text;
    size_t records;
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
    UnstoredFacts givenUp;
    for (const DBWriteItem& item : c.items) givenUp.AddMessageWrite(item, kSelfId);
    EXPECT_EQ(Told(givenUp), c.text);
    EXPECT_EQ(givenUp.Records(), c.records);
  }
}

}  // namespace
}  // namespace velotrix
