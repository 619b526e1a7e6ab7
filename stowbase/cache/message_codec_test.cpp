/*
 * Exercises the codec on records built in memory, with no database or thread. The conversion tests
 * look at the bytes from two sides: through the generated protobuf classes, which show the number
 * really stored, and through the codec's own parse functions, which show what a reader gets back.
 * The remaining tests cover queued ids, ordering by time, name lists and page numbers. Each test
 * builds its own data, so they can run in any order.
 */
#include "cache/message_codec.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_join.h"
#include "stowbase/datato_db.h"

namespace velotrix::detail {
namespace {

// A parse writes only the fields the bytes hold, so these defaults are also what a reader gets for
// a missing field.
TEST(MessageRecords, DefaultsAreTheRecordsOwn) {
  const ChatMsgInfo chat;
  EXPECT_EQ(chat.handleType, ChatHandleType::kNone);
  EXPECT_EQ(chat.msgType, 0);
  const HistoryRecord row;
  EXPECT_EQ(row.answerType, 1);
  EXPECT_EQ(row.handleType, ChatHandleType::kNone);
  const BulletinInfo bulletin;
  EXPECT_EQ(static_cast<int32_t>(bulletin.bulletinType), -3);
  EXPECT_EQ(static_cast<int32_t>(bulletin.handleType), 3);
  EXPECT_EQ(bulletin.answerType, 1);
  const GroupMsgInfo group;
  EXPECT_EQ(group.fontSize, 10);
  EXPECT_EQ(group.msgId, 0);
}

// The numbers written out here differ from one another: if two fields were mapped to the same
// protobuf field, both would read back one value and a comparison would fail. A new field has to
// be added here and to the round-trip test by hand, since the fields are compared one by one.
ChatMsgInfo FullChatMessage() {
  ChatMsgInfo m;
  m.msgId = 7;
  m.msgType = CHATMSG_OFFLINE_FILE;
  m.handleType = ChatHandleType::kOfflineFileOffer;
  m.msgGuid = "g-1";
  m.toUid = -5;  // travels as 4294967291
  m.fromUid = 2000000000;
  m.timeClient = -1;
  m.chatTime = 12;
  m.fileId = -2;
  m.fileSize = 4096;
  m.filePath = "C:\\\xE4\xBD\xA0.txt";
  m.fontFace = "Song";
  m.fontColor = 0xFF00FF;
  m.fontFlag = 3;
  m.fontSize = 11;
  m.msg = "hello";
  m.picCount = 2;
  m.picPathName = "a.png*b.png";
  m.isExe = true;
  m.isRead = true;
  return m;
}

TEST(MessageCodec, ChatMessageRoundTripsEveryFieldWithIdsZeroExtended) {
  const ChatMsgInfo m = FullChatMessage();
  const std::string bytes = SerializeChatMsg(m);

  ::db::Message pb;
  ASSERT_TRUE(pb::Parse(bytes, &pb));  // every field present
  // -5 as unsigned 32 bits is 4294967296 - 5 = 4294967291. The raw message has to be checked,
  // because a sign-extended -5 would have the same low 32 bits and the round trip below would
  // still pass.
  EXPECT_EQ(pb.touid(), 4294967291);
  EXPECT_EQ(pb.fileid(), 4294967294);
  EXPECT_EQ(pb.handletype(), 2);  // the stored number

  const ChatMsgInfo back = ParseChatMsg(bytes);
  EXPECT_EQ(back.msgId, m.msgId);
  EXPECT_EQ(back.msgType, m.msgType);
  EXPECT_EQ(back.handleType, m.handleType);
  EXPECT_EQ(back.msgGuid, m.msgGuid);
  EXPECT_EQ(back.toUid, m.toUid);
  EXPECT_EQ(back.fromUid, m.fromUid);
  EXPECT_EQ(back.timeClient, m.timeClient);
  EXPECT_EQ(back.chatTime, m.chatTime);
  EXPECT_EQ(back.fileId, m.fileId);
  EXPECT_EQ(back.fileSize, m.fileSize);
  EXPECT_EQ(back.filePath, m.filePath);
  EXPECT_EQ(back.fontFace, m.fontFace);
  EXPECT_EQ(back.fontColor, m.fontColor);
  EXPECT_EQ(back.fontFlag, m.fontFlag);
  EXPECT_EQ(back.fontSize, m.fontSize);
  EXPECT_EQ(back.msg, m.msg);
  EXPECT_EQ(back.picCount, m.picCount);
  EXPECT_EQ(back.picPathName, m.picPathName);
  EXPECT_EQ(back.isExe, m.isExe);
  EXPECT_EQ(back.isRead, m.isRead);
}

TEST(MessageCodec, ParseKeepsDefaultsForWhatTheBytesLack) {
  ::db::Message partial;
  partial.set_msgguid("only-guid");
  const ChatMsgInfo m = ParseChatMsg(pb::Serialize(partial));
  EXPECT_EQ(m.msgGuid, "only-guid");
  EXPECT_EQ(m.handleType, ChatHandleType::kNone);

  // Bytes cut short: the fields decoded before the cut are used, the rest keep their defaults.
  std::string cut = SerializeChatMsg(FullChatMessage());
  // The cut must fall after msgGuid and before isRead, so changing the lengths of the sample's
  // texts can move it past either one.
  cut.resize(cut.size() / 2);
  const ChatMsgInfo half = ParseChatMsg(cut);
  EXPECT_EQ(half.msgGuid, "g-1");
  EXPECT_FALSE(half.isRead);

  // The low three bits of the first byte are 7, which is no protobuf wire type, so parsing stops
  // at the first tag and the font size keeps its default.
  EXPECT_EQ(ParseGroupMsg("\xFF\xFF garbage").fontSize, 10);
  EXPECT_EQ(ParseBulletin("").bulletinType, BulletinType::kUnset);
}

TEST(MessageCodec, BulletinReadFlagTravelsAsNumberAndAnyNonZeroReadsTrue) {
  BulletinInfo b;
  b.msgGuid = "b";
  b.groupId = -1;
  b.isRead = true;
  ::db::BulletinMsg pb;
  ASSERT_TRUE(pb::Parse(SerializeBulletin(b), &pb));
  EXPECT_EQ(pb.isread(), 1);
  EXPECT_EQ(pb.groupid(), 4294967295);
  EXPECT_EQ(ParseBulletin(SerializeBulletin(b)).groupId, -1);

  // The serializer itself writes only 1 or 0, so a 7 has to be set in the message directly.
  pb.set_isread(7);
  EXPECT_TRUE(ParseBulletin(pb::Serialize(pb)).isRead);
  pb.set_isread(0);
  EXPECT_FALSE(ParseBulletin(pb::Serialize(pb)).isRead);
}

TEST(MessageCodec, GroupMessageCarriesOfflineAndMovedFlags) {
  GroupMsgInfo m;
  m.groupId = -7;
  m.msgGuid = "gm";
  m.isOffline = true;
  m.isMoved = true;
  ::db::GroupMsg pb;
  ASSERT_TRUE(pb::Parse(SerializeGroupMsg(m), &pb));
  EXPECT_TRUE(pb.isleaveword());
  EXPECT_EQ(pb.groupid(), 4294967289);
  const GroupMsgInfo back = ParseGroupMsg(SerializeGroupMsg(m));
  EXPECT_EQ(back.groupId, -7);
  EXPECT_TRUE(back.isOffline);
  EXPECT_TRUE(back.isMoved);
  // The font size was not set above; the default 10 is written and read like any other value.
  EXPECT_EQ(back.fontSize, 10);
}

TEST(MessageCodec, ReadMarkUsesTheLowHalfOfTheUserId) {
  ::db::ReadMsgType pb;
  pb.set_kind(READMSG_CONTACT_CALLS_FILES);
  // The low 32 bits are 0xFFFFFFFB, which is -5 as a signed number; the 1 above them is dropped.
  pb.set_userid(0x1FFFFFFFBll);  // a high half that is not ours
  const ChatReadMark mark = ParseChatReadMark(pb::Serialize(pb));
  EXPECT_EQ(mark.kind, 1);
  EXPECT_EQ(mark.userId, -5);
}

TEST(MessageCodec, ListedReadMarkKeepsItsNamesInOrder) {
  ::db::ReadMsgType pb;
  pb.set_kind(READMSG_CONTACT_LISTED);
  pb.set_userid(9);
  pb.add_msgguid("b");
  pb.add_msgguid("a");
  pb.add_rowid(42);
  const ChatReadMark mark = ParseChatReadMark(pb::Serialize(pb));
  EXPECT_EQ(mark.kind, READMSG_CONTACT_LISTED);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(mark.msgGuids, (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(mark.rowIds, std::vector<int64_t>{42});
}

// 2147483648 is 0x80000000, the bit pattern of INT32_MIN; a conversion that stops at INT32_MAX
// would get both large unsigned ids wrong.
TEST(MessageCodec, QueuedIdsReadBackSignedOrUnsigned) {
  const struct {
    const char* text;
    int32_t id;
  } cases[] = {{"42", 42},
               {"-5", -5},
               {"4294967291", -5},  // an id above 2^31 queued unsigned
               {"2147483648", INT32_MIN},
               {"", 0},
               {"x", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseQueuedId(c.text), c.id);
  }
}

TEST(MessageCodec, SortsByTimeAsUnsignedAndKeepsEqualTimesInOrder) {
  std::vector<HistoryRecord> rows(4);
  const int32_t times[] = {-1, 5, 5, 2};  // -1 is the latest moment as unsigned
  const char* guids[] = {"late", "five-a", "five-b", "two"};
  for (int i = 0; i < 4; ++i) {
    rows[i].time = times[i];
    rows[i].msgGuid = guids[i];
  }
  // Compared as unsigned, the times are 4294967295, 5, 5 and 2, so "two" comes first and "late"
  // last.
  SortByTime(rows);
  std::vector<std::string> order;
  for (const HistoryRecord& r : rows) order.push_back(r.msgGuid);
  EXPECT_EQ(order, (std::vector<std::string>{"two", "five-a", "five-b", "late"}));
}

TEST(MessageCodec, NamesAreSortedBytewiseOnce) {
  // Bytes compare as unsigned: 'B' (0x42), 'a' (0x61), 'b' (0x62), then 0xE4. Names that differ
  // only in case are both kept.
  std::vector<std::string> names{"b.png", "\xE4.png", "a.png", "b.png", "B.png"};
  SortUniqueNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"B.png", "a.png", "b.png", "\xE4.png"}));
}

TEST(MessageCodec, PageOfGuid) {
  std::vector<HistoryRecord> rows(45);
  for (size_t i = 0; i < rows.size(); ++i) rows[i].msgGuid = JoinText("m", i + 1);
  // With 20 rows a page, m41 gives (41 + 19) / 20 = 3 and m40 gives 59 / 20 = 2. An unknown guid
  // counts as position 45, the last row, hence page 3. A page size of 0 returns before the
  // division.
  const struct {
    const char* guid;
    uint32_t pageSize;
    int32_t page;
  } cases[] = {{"m41", 20, 3}, {"m40", 20, 2}, {"m1", 20, 1},  {"none", 20, 3},
               {"m41", 1, 41}, {"m41", 0, 0},  {"m41", 100, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.guid) + "/" + std::to_string(c.pageSize));
    EXPECT_EQ(PageOfGuid(rows, c.guid, c.pageSize), c.page);
  }
  EXPECT_EQ(PageOfGuid({}, "m1", 20), 0);
}

}  // namespace
}  // namespace velotrix::detail
