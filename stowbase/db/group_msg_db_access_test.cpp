// groupmsg.db: the pictures of group messages, the group message store (times, guids, read marks,
// deletes, unread load) and the group history views with their names.
#include "db/group_msg_db_access.h"

#include <gtest/gtest.h>

#include "db/history_query.h"
#include "public/text_join.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::CountRows;
using testing::Guids;
using testing::kNow;
using testing::LocalMoment;
using GuidList = std::vector<std::string>;
using PictureRow = GroupMsgDatabase::GroupChatImage;
using Row = GroupMsgDatabase::GroupMessage;

constexpr int32_t kTeam = 11;     // category 0, note "The Team"
constexpr int32_t kLeft = 12;     // category 4999
constexpr int32_t kFormer = 13;   // category 5
constexpr int32_t kUnknown = 14;  // not known to the my-group cache

// Each test starts from the same my-group cache: one current group and one each of categories 4999
// and 5. kUnknown is left out on purpose, so that a test can tell a group of category 0 from one
// the cache has no record of.
class GroupMsgDB : public testing::GroupMsgDBTest {
 protected:
  GroupMsgDB() {
    links_->AddGroup(kTeam, 0, "team", "The Team");
    links_->AddGroup(kLeft, 4999, "left");
    links_->AddGroup(kFormer, 5, "former");
    // The one member name registered here; any other sender gets the fallback name that the
    // history test expects, as "member2002".
    links_->memberNames[{kTeam, 2001}] = "Ann";
  }
  // A failed ASSERT leaves just this helper, not the test that called it, so the test runs on
  // without the message.
  void Store(const GroupMsgInfo& message) { ASSERT_TRUE(access_->InsertGroupMsg(message)); }
  void Store(const std::string& guid, int32_t groupId, int64_t time, const std::string& text = "x",
             int32_t sender = 2001) {
    Store(testing::GroupMessage(guid, groupId, sender, time, text));
  }
  // Goes past the store, which would replace an early time. The integer timeclient_ keeps its
  // value, so a row changed here shows that validity and periods are judged by the text column.
  void SetTimeText(const std::string& guid, const std::string& text) {
    Db().execute("UPDATE GroupMessage_ SET clienttime_=? WHERE msgGuid_=?", {text, guid});
  }
  GuidList Messages(int32_t groupId) {
    std::vector<GroupMsgInfo> out;
    EXPECT_TRUE(access_->GetGroupMessages(groupId, out));
    return testing::InfoGuids(out);
  }
};

// ---- pictures ----

TEST_F(GroupMsgDB, PictureIsKnownByGuidAndImage) {
  EXPECT_TRUE(access_->AddGroupChatImage({"g1", kTeam, 2001, "a.png"}));
  // The same pair again adds no row, yet the call reports success.
  EXPECT_TRUE(access_->AddGroupChatImage({"g1", kTeam, 2001, "a.png"}));
  // A shared guid or a shared image name alone does not make a duplicate: g1/b.png and g2/a.png
  // are both new, which with g1/a.png and g3/c.png gives the four rows counted below.
  ASSERT_TRUE(access_->AddGroupChatImages(
      {{"g1", kTeam, 2001, "b.png"}, {"g2", kTeam, 2001, "a.png"}, {"g3", -1, -2, "c.png"}}));
  EXPECT_EQ(CountRows<PictureRow>(Db()), 4);
  std::vector<ChatImageInfo> images;
  std::vector<std::string> names;
  ASSERT_TRUE(access_->GetGroupChatImages(kTeam, images, names));
  EXPECT_EQ(names, (GuidList{"a.png", "b.png", "a.png"}));  // the name as often as it is used
  // The reads append to their outputs, so both lists must be emptied before the next one.
  images.clear();
  names.clear();
  ASSERT_TRUE(access_->GetGroupChatImages(-1, images, names));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].toUid, -1);
  EXPECT_EQ(images[0].fromUid, -2);
  // The picture table holds ids widened from 32 bits without their sign: -1 is stored as 2^32 - 1
  // = 4294967295, and narrowing it on the way out gives the -1 checked above. A query on the raw
  // column needs the wide form.
  EXPECT_EQ(CountRows<PictureRow>(Db(), PictureRow::Groupid == int64_t{4294967295}), 1);
}

TEST_F(GroupMsgDB, PicturesFilteredByTheCategoryOfTheirGroup) {
  ASSERT_TRUE(access_->AddGroupChatImages({{"t", kTeam, 1, "team.png"},
                                           {"l", kLeft, 1, "left.png"},
                                           {"f", kFormer, 1, "former.png"},
                                           {"u", kUnknown, 1, "unknown.png"}}));
  // The selector restricts just the groups of category 5 and 4999, so team.png and unknown.png are
  // in every row. Selector 5, for example, drops left.png alone, because its group has category
  // 4999. The 2 stands for the values without a meaning of their own, which take everything.
  const struct {
    int32_t selector;
    GuidList names;
  } cases[] = {{0, {"team.png", "unknown.png"}},
               {1, {"team.png", "left.png", "former.png", "unknown.png"}},
               {5, {"team.png", "former.png", "unknown.png"}},
               {4999, {"team.png", "left.png", "unknown.png"}},
               {2, {"team.png", "left.png", "former.png", "unknown.png"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    std::vector<std::string> names;
    std::vector<ChatImageInfo> images;
    ASSERT_TRUE(access_->GetGroupChatImagesOfCategory(names, images, c.selector));
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(images.size(), c.names.size());
  }
  EXPECT_TRUE(access_->DeleteGroupChatImages(kUnknown));
  EXPECT_EQ(CountRows<PictureRow>(Db()), 3);
  EXPECT_TRUE(access_->DeleteAllGroupChatImages());
  // Deleting from an empty table is a success, not an error.
  EXPECT_TRUE(access_->DeleteAllGroupChatImages());
  EXPECT_EQ(CountRows<PictureRow>(Db()), 0);
}

// ---- the store ----

TEST_F(GroupMsgDB, StoredMessageReadsBackFieldForField) {
  // Negative ids must survive their stored form with the sign intact, and the text mixes
  // multi-byte characters with quotes to show that it is bound as a value and not pasted into the
  // SQL.
  GroupMsgInfo in = testing::GroupMessage("g", -5, -6, kNow, "\xE5\xA4\xA7\xE5\xAE\xB6 'hi'", 21);
  in.msgId = 77;
  in.fontFace = "Hei";
  in.fontColor = 255;
  in.fontFlag = 1;
  in.fontSize = 14;
  in.picCount = 2;
  in.picPathName = "a*b";
  in.isRead = true;
  // Set to true so that the false read back can come only from the flag having no place in the
  // row.
  in.isOffline = true;
  Store(in);
  std::vector<GroupMsgInfo> out;
  ASSERT_TRUE(access_->GetGroupMessages(-5, out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].groupId, -5);
  EXPECT_EQ(out[0].sendUserId, -6);
  EXPECT_EQ(out[0].msgId, 77);
  EXPECT_EQ(out[0].msgType, 21);
  EXPECT_EQ(out[0].msgGuid, "g");
  EXPECT_EQ(out[0].timeClient, kNow);
  EXPECT_EQ(out[0].fontFace, "Hei");
  EXPECT_EQ(out[0].fontColor, 255);
  EXPECT_EQ(out[0].fontFlag, 1);
  EXPECT_EQ(out[0].fontSize, 14);
  EXPECT_EQ(out[0].msg, in.msg);
  EXPECT_EQ(out[0].picCount, 2);
  EXPECT_EQ(out[0].picPathName, "a*b");
  EXPECT_TRUE(out[0].isRead);
  EXPECT_FALSE(out[0].isOffline);  // not stored
}

// The writer's batches bind rows without row objects: every column, its value and its kind, is
// what a row object stores.
TEST_F(GroupMsgDB, BatchRowsAreTheRowsOfSingleInserts) {
  // The guid is left empty here because each copy below gets its own.
  GroupMsgInfo full = testing::GroupMessage("", -5, -6, kNow, "\xE5\xA4\xA7\xE5\xAE\xB6 'hi'", 21);
  full.msgId = 77;
  full.fontFace = "Hei";
  full.fontColor = 255;
  full.fontFlag = 1;
  full.fontSize = 14;
  full.picCount = 2;
  full.picPathName = "a*b";
  full.isRead = true;
  // The time of -100 makes both ways of inserting replace it with the server time, and the empty
  // text shows that both store it as the same kind of value.
  const GroupMsgInfo early = testing::GroupMessage("", kTeam, 1, -100, "");
  for (const GroupMsgInfo& record : {full, early}) {
    GroupMsgInfo single = record;
    single.msgGuid = "single";
    GroupMsgInfo batch = record;
    batch.msgGuid = "batch";
    Store(single);
    ASSERT_TRUE(access_->InsertGroupMsgs({batch, batch}));  // the second copy is dropped
    EXPECT_EQ(testing::StoredValues(Db(), "GroupMessage_", "batch"),
              testing::StoredValues(Db(), "GroupMessage_", "single"));
    // Two rows from three inserts: the repeated guid in the batch changed nothing and did not fail
    // the batch.
    EXPECT_EQ(CountRows<Row>(Db()), 2);
    // Without this the second record would reuse the guids "single" and "batch", be dropped as
    // already stored, and the comparison would look at the first record's rows again.
    ASSERT_TRUE(access_->DeleteAllGroupMsgs());
  }
}

TEST_F(GroupMsgDB, EarlyTimesBecomeTheServerTimeAndGuidsAreUnique) {
  // A fixed server time lets the replaced times be compared exactly.
  links_->serverTime = 1600000000;
  Store("zero", kTeam, 0);
  Store("negative", kTeam, -100);
  Store("after", kTeam, 852048001);
  // The first copy wins: the row keeps the text "x" and its early time, and this call still
  // succeeds.
  Store("after", kTeam, kNow, "second copy");
  Store("", kTeam, kNow, "no guid 1");
  Store("", kTeam, kNow, "no guid 2");
  const std::vector<Row> rows = litesql::select<Row>(Db()).all();
  // Six stores leave five rows, as the second "after" was dropped. The rows are read in the order
  // they were stored, so the indexes below follow the calls above.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].timeclient.value(), 1600000000);
  EXPECT_EQ(rows[0].clienttime.value(), history::TimeToText(1600000000));
  EXPECT_EQ(rows[1].timeclient.value(), 1600000000);
  EXPECT_EQ(rows[2].timeclient.value(), 852048001);
  EXPECT_EQ(rows[2].msg.value(), "x");
  // Two empty guids would count as the same message and the second would be lost; a new guid for
  // each keeps both.
  EXPECT_FALSE(rows[3].msgGuid.value().empty());
  EXPECT_NE(rows[3].msgGuid.value(), rows[4].msgGuid.value());
}

TEST_F(GroupMsgDB, ReadMarksOfOneGroupAndOfAll) {
  Store("team", kTeam, kNow);
  Store("left", kLeft, kNow);
  // 3000000000 does not fit in a signed 32-bit id and wraps to 3000000000 - 4294967296 =
  // -1294967296. MarkGroupMsgsRead makes the same cast before it builds the text to compare.
  Store("big", -1294967296, kNow);  // group 3000000000, stored as signed text
  // A group without messages updates no row, which is still a success.
  EXPECT_TRUE(access_->MarkGroupMsgsRead(999));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), 0);
  ASSERT_TRUE(access_->MarkGroupMsgsRead(kTeam));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), 1);
  // The write queue carries group ids as unsigned text; the id must still find its messages.
  ASSERT_TRUE(access_->MarkGroupMsgsRead(3000000000u));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true && Row::MsgGuid == "big"), 1);
  ASSERT_TRUE(access_->MarkAllGroupMsgsRead());
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == false), 0);
}

TEST_F(GroupMsgDB, DeletesByGuidGroupAndAll) {
  EXPECT_TRUE(access_->DeleteAllGroupMsgs());
  Store("a", kTeam, kNow);
  Store("b", kTeam, kNow);
  Store("c", kLeft, kNow);
  ASSERT_TRUE(access_->DeleteGroupMsg("a"));
  ASSERT_TRUE(access_->DeleteGroupMsgsOfGroup(kLeft));
  std::vector<GroupMsgInfo> all;
  ASSERT_TRUE(access_->GetAllGroupMessages(all));
  EXPECT_EQ(testing::InfoGuids(all), GuidList{"b"});
  ASSERT_TRUE(access_->DeleteAllGroupMsgs());
  EXPECT_EQ(CountRows<Row>(Db()), 0);
}

TEST_F(GroupMsgDB, ListReadsTakeValidRowsByRowId) {
  // Stored first although its time is a minute later, so the expected order "late", "early" can
  // only be that of the row ids.
  Store("late", kTeam, kNow + 60);
  Store("early", kTeam, kNow);
  Store("empty", kTeam, kNow);
  Store("1996", kTeam, kNow);
  Store("left", kLeft, kNow);
  Store("former", kFormer, kNow);
  // An empty text and one from 1996 both make a row invalid, although the integer times of these
  // rows are still kNow.
  SetTimeText("empty", "");
  SetTimeText("1996", "1996-12-31 23:59:59");
  EXPECT_EQ(Messages(kTeam), (GuidList{"late", "early"}));
  std::vector<GroupMsgInfo> mine;
  ASSERT_TRUE(access_->GetMyGroupsMessages(mine));
  EXPECT_EQ(testing::InfoGuids(mine), (GuidList{"left", "former"}));
  // The categories come from the cache and not from the message rows: with no groups known, the
  // same stored messages match neither category, and the read succeeds with nothing.
  links_->myGroups.clear();
  mine.clear();
  ASSERT_TRUE(access_->GetMyGroupsMessages(mine));
  EXPECT_TRUE(mine.empty());
}

TEST_F(GroupMsgDB, UnreadLoadKeepsTheNewestThousandPerGroup) {
  {
    // One journal write for the lot, straight through the layer: the store's own lock is taken
    // before the connection's, never inside a transaction held here.
    db::Transaction batch(Db());
    // More than the limit of 1000, each a second later than the one before, so that t1499 is the
    // newest.
    for (int i = 0; i < 1500; ++i) {
      Row row(Db());
      history::GroupMsgInfoToRow(
          testing::GroupMessage(JoinText("t", i), kTeam, 2001, kNow + i, "x"), *links_, row);
      row.update();
    }
    batch.Commit();
  }
  Store("same-a", kUnknown, kNow);
  // Same second as "same-a": the tie is broken by the higher row id, so this one comes first in
  // the newest-first list.
  Store("same-b", kUnknown, kNow);
  Store("left", kLeft, kNow);
  GroupMsgInfo read = testing::GroupMessage("read", kUnknown, 1, kNow, "x");
  read.isRead = true;
  Store(read);
  std::map<uint32_t, std::vector<GroupMsgInfo>> unread;
  unread[kTeam].push_back(GroupMsgInfo{});  // already held: counts towards the limit
  ASSERT_TRUE(access_->LoadUnreadGroupMsgs(unread));
  // The entries are kTeam and kUnknown. The group of category 4999 is skipped before its list is
  // looked up in the map, so not even an empty list is made for it.
  ASSERT_EQ(unread.size(), 2u);
  ASSERT_EQ(unread[kTeam].size(), 1000u);
  // Index 0 is the entry held before the load, so index k holds t(1500 - k): t1499 at 1 and t501
  // at 999, where the list is full.
  EXPECT_EQ(unread[kTeam][1].msgGuid, "t1499");
  EXPECT_EQ(unread[kTeam][999].msgGuid, "t501");
  EXPECT_EQ(testing::InfoGuids(unread[kUnknown]), (GuidList{"same-b", "same-a"}));
}

// ---- history views ----

TEST_F(GroupMsgDB, HistoryRowsCarryTheGroupTwiceAndTheirNames) {
  Store(testing::GroupMessage("a", kTeam, 2001, kNow, "hi", 21));
  Store(testing::GroupMessage("b", kUnknown, 2002, kNow, "hi", 23));
  std::vector<HistoryRecord> rows;
  // Both reads append to the same vector: the kTeam row lands at index 0 and the kUnknown row at
  // index 1.
  ASSERT_TRUE(access_->GetGroupHistory(kTeam, rows));
  ASSERT_TRUE(access_->GetGroupHistoryForPage(kUnknown, rows));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].isGroupMsg, 1);
  // The display kind is mapped from the message type: 21 is shown as 13, and 23, in the second
  // row, as 11.
  EXPECT_EQ(rows[0].kind, 13);
  EXPECT_EQ(rows[0].msgId, 1);
  EXPECT_EQ(rows[0].groupId, kTeam);
  EXPECT_EQ(rows[0].toUid, kTeam);
  EXPECT_EQ(rows[0].fromUid, 2001);
  EXPECT_EQ(rows[0].time, kNow);
  EXPECT_EQ(rows[0].groupName, "The Team");
  EXPECT_EQ(rows[0].userName, "Ann");
  EXPECT_EQ(rows[1].kind, 11);
  EXPECT_EQ(rows[1].groupName, "");  // unknown group: the empty record's name
  EXPECT_EQ(rows[1].userName, "member2002");
}

TEST_F(GroupMsgDB, PagesFollowTimeThenRowId) {
  // m(2k) and m(2k+1) get the time kNow + 100 - k, so a higher number is older. m44 has no partner
  // and is the oldest at kNow + 78.
  for (int i = 0; i < 45; ++i) {
    // Two messages share each second, stored newest pair first.
    Store(JoinText("m", i), kTeam, kNow + 100 - i / 2);
  }
  CMsgDBAccess::DayMap first;
  ASSERT_TRUE(access_->GetGroupHistoryPageByDay(kTeam, 20, 0, first));
  GuidList firstGuids = testing::DayGuids(first);
  ASSERT_EQ(firstGuids.size(), 20u);
  EXPECT_EQ(firstGuids[0], "m44");
  EXPECT_EQ(firstGuids[1], "m42");
  EXPECT_EQ(firstGuids[2], "m43");
  CMsgDBAccess::DayMap last;
  ASSERT_TRUE(access_->GetGroupHistoryPageByDay(kTeam, 20, 40, last));
  // Oldest first, the sequence is m44, m42, m43, m40, m41 and so on, which puts m4 at position 39
  // and m5 at 40. The page therefore begins inside a pair; the row id as second sort key keeps
  // such a pair from being split differently between two pages.
  EXPECT_EQ(testing::DayGuids(last), (GuidList{"m5", "m2", "m3", "m0", "m1"}));
  CMsgDBAccess::DayMap all;
  ASSERT_TRUE(access_->GetGroupHistoryPageByDay(kTeam, 0, 0, all));
  EXPECT_EQ(testing::DayGuids(all).size(), 45u);
}

TEST_F(GroupMsgDB, RangesAndDaysOfTheGroup) {
  const int64_t from = LocalMoment(2023, 11, 1);
  const int64_t to = LocalMoment(2023, 11, 3);
  // The upper bound is exclusive: this message, exactly at `to`, is missing from the range but
  // adds the third day to the unbounded view at the end.
  Store("at-to", kTeam, to);
  Store("late", kTeam, LocalMoment(2023, 11, 1, 23, 59, 59));
  Store("at-from", kTeam, from);
  Store("next-day", kTeam, LocalMoment(2023, 11, 2));
  Store("other", kLeft, from);
  CMsgDBAccess::DayMap days;
  ASSERT_TRUE(access_->GetGroupHistoryInRange(kTeam, days, from, to));
  ASSERT_EQ(days.size(), 2u);
  // Within a day the messages keep row id order: "late" was stored before "at-from" and precedes
  // it, although it is almost a day later.
  EXPECT_EQ(testing::DayGuids(days), (GuidList{"late", "at-from", "next-day"}));
  HistoryRecord first;
  first.msg = "kept";
  // A range whose bounds are equal is empty, so the record passed in must keep its content.
  EXPECT_FALSE(access_->GetFirstGroupHistoryInRange(kTeam, first, from, from));
  EXPECT_EQ(first.msg, "kept");
  ASSERT_TRUE(access_->GetFirstGroupHistoryInRange(kTeam, first, from, to));
  // First means the lowest row id in the range, not the earliest time, which would be "at-from".
  EXPECT_EQ(first.msgGuid, "late");
  EXPECT_EQ(first.groupName, "");  // no names for the single record
  CMsgDBAccess::DayMap all;
  ASSERT_TRUE(access_->GetGroupHistoryByDay(kTeam, all));
  EXPECT_EQ(all.size(), 3u);
}

TEST_F(GroupMsgDB, SearchesUseThePatternAsGivenAndCountValidRows) {
  Store("exact", kTeam, kNow, "hello");
  Store("longer", kTeam, kNow, "hello world");
  Store("upper", kTeam, kNow, "HELLO");
  Store("old", kTeam, kNow - 30 * 86400, "hello");
  Store("1997", kTeam, kNow, "hello");
  SetTimeText("1997", "1997-01-01 00:00:00");
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(access_->SearchGroupHistory("hello", kTeam, 0, found));
  // No wildcards are added, so "hello" must match the whole text and "longer" is left out. LIKE
  // ignores the case of ASCII letters, which lets "upper" in. The search without a period also
  // takes the row of 1997, which is not valid.
  EXPECT_EQ(Guids(found), (GuidList{"exact", "upper", "old", "1997"}));
  found.clear();
  ASSERT_TRUE(access_->SearchGroupHistory("%world%", kTeam, 0, found));
  EXPECT_EQ(Guids(found), GuidList{"longer"});
  found.clear();
  // Period 1 starts later than 30 days ago, so "old" drops out, and the row of 1997 goes with it
  // by its rewritten text.
  ASSERT_TRUE(access_->SearchGroupHistory("hello", kTeam, 1, found));
  EXPECT_EQ(Guids(found), (GuidList{"exact", "upper"}));
  int32_t count = 0;
  ASSERT_TRUE(access_->CountGroupHistorySearch(kTeam, 1, "hello", count));
  EXPECT_EQ(count, 2);
  ASSERT_TRUE(access_->CountGroupHistorySearch(kTeam, 0, "hello", count));
  EXPECT_EQ(count, 3);  // the 1997 row is not valid
  ASSERT_TRUE(access_->CountGroupHistory(kTeam, count));
  // The valid rows whatever their text: "exact", "longer", "upper" and "old".
  EXPECT_EQ(count, 4);
  found.clear();
  ASSERT_TRUE(access_->SearchGroupHistoryPage("hello", kTeam, 0, 2, 0, found));
  // The page is ordered by client time, not by row id as the full search is, so the last row
  // stored comes first.
  EXPECT_EQ(Guids(found), (GuidList{"1997", "old"}));
}

TEST_F(GroupMsgDB, CategoryViewsAcrossGroups) {
  Store("team", kTeam, kNow, "news");
  Store("left", kLeft, kNow, "news");
  Store("former", kFormer, kNow, "news");
  Store("unknown", kUnknown, kNow, "news");
  const struct {
    int32_t selector;
    GuidList guids;
  } views[] = {{0, {"team", "unknown"}},
               {2, {"team", "left", "former", "unknown"}},
               {5, {"team", "former", "unknown"}}};
  for (const auto& c : views) {
    SCOPED_TRACE(c.selector);
    std::vector<HistoryRecord> rows;
    ASSERT_TRUE(access_->GetCategoryGroupHistory(rows, c.selector));
    EXPECT_EQ(Guids(rows), c.guids);
  }
  // Unlike the selector views, the search walks groups listed by the cache, so the message of
  // kUnknown is never found. Kind 3 names no list: nothing is searched, and the call still returns
  // true.
  const struct {
    int32_t listKind;
    GuidList guids;
  } searches[] = {{0, {"team"}}, {1, {"left", "former"}}, {2, {"team", "left", "former"}}, {3, {}}};
  for (const auto& c : searches) {
    SCOPED_TRACE(c.listKind);
    std::vector<HistoryRecord> rows;
    ASSERT_TRUE(access_->SearchCategoryGroupHistory(rows, 0, "news", c.listKind));
    EXPECT_EQ(Guids(rows), c.guids);
  }
  std::vector<HistoryRecord> rows;
  ASSERT_TRUE(access_->SearchCategoryGroupHistory(rows, 0, "news", 0));
  EXPECT_EQ(rows[0].groupName, "The Team");  // the note; no group record asked
}

TEST_F(GroupMsgDB, UnreadableTimeTextReadsAsMomentZero) {
  Store("odd", kTeam, kNow);
  SetTimeText("odd", "2460263.5");  // a Julian day number: SQLite reads it, the reader does not
  std::vector<GroupMsgInfo> infos;
  ASSERT_TRUE(access_->GetGroupMessages(kTeam, infos));
  // The row passes the validity check, which SQLite makes on the text, and is returned even though
  // the reader cannot turn that text into a time.
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].timeClient, 0);
  CMsgDBAccess::DayMap days;
  ASSERT_TRUE(access_->GetGroupHistoryByDay(kTeam, days));
  // Day keys are local midnights, so a message read as moment 0 is filed under the first day of
  // 1970 instead of being lost from the view.
  EXPECT_EQ(days.begin()->first, LocalMoment(1970, 1, 1));
}

TEST_F(GroupMsgDB, FailedWritesAreReported) {
  Store("kept", kTeam, kNow);
  // Triggers on the table make each INSERT and DELETE raise an error, which the ORM throws and the
  // access object turns into false.
  testing::InjectFault(Db(), "GroupMessage_", "INSERT");
  testing::InjectFault(Db(), "GroupMessage_", "DELETE");
  EXPECT_FALSE(access_->InsertGroupMsg(testing::GroupMessage("a", kTeam, 1, kNow, "x")));
  EXPECT_FALSE(access_->DeleteAllGroupMsgs());
  Db().execute("DROP TRIGGER injected_INSERT_GroupMessage_");
  EXPECT_TRUE(access_->InsertGroupMsg(testing::GroupMessage("a", kTeam, 1, kNow, "x")));
  // "kept" and one "a": the refused delete removed nothing, and the refused insert left no row
  // behind.
  EXPECT_EQ(CountRows<Row>(Db()), 2);
}

TEST_F(GroupMsgDB, UpgradeRewritesTimeTexts) {
  // Written as plain SQL because the store would derive the text from the time; here the two must
  // disagree.
  Db().execute(
      "INSERT INTO GroupMessage_ (type_, msgGuid_, timeclient_, clienttime_) "
      "VALUES ('GroupMessage', 'u', 86400, 'junk')");
  // A stored schema text that differs from the current one makes the next open upgrade the file,
  // and the time texts are rewritten only after an upgrade. Changing the picture table's entry is
  // enough to bring about the rewrite in the message table.
  Db().execute("UPDATE schema_ SET sql_='old' WHERE name_='GroupChatImage_'");
  Reopen();
  // 86400 seconds are exactly one day after the start of 1970, so the junk text becomes the
  // midnight that begins 2 January.
  EXPECT_EQ(Db().query("SELECT clienttime_ FROM GroupMessage_"),
            (litesql::Records{{"1970-01-02 00:00:00"}}));
}

}  // namespace
}  // namespace velotrix
