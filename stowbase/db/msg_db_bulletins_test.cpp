// The bulletin history of MsgDB.db: storing (times, guids), read marks, deletes, and the queries
// of the bulletin cache.
#include <gtest/gtest.h>

#include "db/msg_db_access.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::Bulletin;
using testing::CountRows;
using testing::kNow;
using testing::LocalMoment;
using Row = MsgDatabase::Bulletin;

// The tests store through `access_` and use Db() to look at the raw rows, or to bring about states
// that an insert would not produce.
class MsgDBBulletins : public testing::MsgDBTest {
 protected:
  // A failed ASSERT_TRUE returns from this helper only; the test is marked as failed but goes on
  // with its next statement.
  void Store(const BulletinInfo& bulletin) { ASSERT_TRUE(access_->InsertBulletin(bulletin)); }
  // Stores a bulletin of type 1 at a moment.
  void StoreAt(const std::string& guid, int32_t msgId, int64_t time, int32_t type = 1) {
    // The text carries the guid, and a search for "text" matches every bulletin stored this way.
    Store(Bulletin(guid, msgId, type, time, "text " + guid));
  }
};

// The ids are decimal texts: ordered as texts, 9 came after 10, so the id of a new bulletin
// repeated one already given once the account had passed 9, 99, ...
TEST_F(MsgDBBulletins, LastBulletinIdComparesIdsAsNumbers) {
  // Starts at -1 so that the 0 of an empty table is seen to be written, not left over.
  int32_t last = -1;
  ASSERT_TRUE(access_->GetLastBulletinId(last));
  EXPECT_EQ(last, 0);
  // Stored as 9, 10, 2: text order would answer 9 and the latest insert 2, so only a comparison by
  // number gives 10.
  StoreAt("a", 9, kNow);
  StoreAt("b", 10, kNow);
  StoreAt("c", 2, kNow);
  ASSERT_TRUE(access_->GetLastBulletinId(last));
  EXPECT_EQ(last, 10);
}

TEST_F(MsgDBBulletins, EarlyTimesBecomeTheServerTime) {
  links_->serverTime = 1600000000;
  const struct {
    const char* guid;
    int32_t time;
    // The limit itself is still replaced: 852048000 becomes 1600000000, while 852048001, one
    // second later, is kept.
    int32_t stored;
  } cases[] = {{"zero", 0, 1600000000},
               {"negative", -5, 1600000000},
               {"limit", 852048000, 1600000000},
               {"after", 852048001, 852048001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid);
    StoreAt(c.guid, 1, c.time);
    const std::vector<Row> rows = litesql::select<Row>(Db(), Row::MsgGuid == c.guid).all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].bulletinTime.value(), c.stored);
    // The text column has to follow the replaced time, not the one passed in, because the lists
    // filter and sort by the text.
    EXPECT_EQ(rows[0].timebulletin.value(), history::TimeToText(c.stored));
  }
}

// Bulletins without a guid all shared the empty guid: the unique column kept the first and
// dropped every later one.
TEST_F(MsgDBBulletins, BulletinWithoutGuidGetsAFreshOne) {
  StoreAt("", 1, kNow);
  StoreAt("", 2, kNow);
  std::vector<BulletinInfo> all;
  ASSERT_TRUE(access_->GetAllBulletins(all));
  ASSERT_EQ(all.size(), 2u);
  EXPECT_FALSE(all[0].msgGuid.empty());
  EXPECT_NE(all[0].msgGuid, all[1].msgGuid);
}

// The writer's batches bind rows without row objects: every column, its value and its kind, is
// what a row object stores.
TEST_F(MsgDBBulletins, BatchRowsAreTheRowsOfSingleInserts) {
  // Negative ids, non-ASCII text and a set read flag go through both ways of storing; `early` adds
  // the empty text and the time 0 that is replaced.
  BulletinInfo full = Bulletin("", -7, 2, kNow, "\xE5\x8A\xA0\xE6\x88\x91");
  full.groupId = 55;
  full.fromUid = -2;
  full.msg = "msg";
  full.userName = "Ann";
  full.groupName = "Team";
  full.handleType = static_cast<BulletinHandleType>(4);
  full.answerType = 6;
  full.isRead = true;
  const BulletinInfo early = Bulletin("", 1, 1, 0, "");
  for (const BulletinInfo& record : {full, early}) {
    // The two copies need different guids. With a shared one the second insert would be dropped as
    // a duplicate and there would be no batch row to compare.
    BulletinInfo single = record;
    single.msgGuid = "single";
    BulletinInfo batch = record;
    batch.msgGuid = "batch";
    ASSERT_TRUE(access_->InsertBulletin(single));
    ASSERT_TRUE(access_->InsertBulletins({batch, batch}));  // the second copy is dropped
    EXPECT_EQ(testing::StoredValues(Db(), "Bulletin_", "batch"),
              testing::StoredValues(Db(), "Bulletin_", "single"));
    // The next round uses the guids "single" and "batch" again; without this its rows would be
    // dropped and the first round's compared twice.
    ASSERT_TRUE(access_->DeleteAllBulletins());
  }
}

TEST_F(MsgDBBulletins, StoredBulletinReadsBackFieldForField) {
  // The numbers differ from one another, so two columns swapped between storing and loading would
  // show up below.
  BulletinInfo in = Bulletin("g-1", -7, 2, kNow, "\xE5\x8A\xA0\xE6\x88\x91");
  in.groupId = 55;
  in.fromUid = -2;
  in.toUid = 1000;
  in.msg = "msg";
  in.userName = "Ann";
  in.groupName = "Team";
  in.handleType = static_cast<BulletinHandleType>(4);
  in.answerType = 6;
  in.isRead = true;
  Store(in);
  BulletinInfo out;
  ASSERT_TRUE(access_->GetBulletinByGuid("g-1", out));
  EXPECT_EQ(out.msgId, -7);
  EXPECT_EQ(out.groupId, 55);
  EXPECT_EQ(out.fromUid, -2);
  EXPECT_EQ(out.toUid, 1000);
  // The type was given as the number 2 and comes back as this enumerator.
  EXPECT_EQ(out.bulletinType, BulletinType::kGroupNotice);
  EXPECT_EQ(out.addMsg, in.addMsg);
  EXPECT_EQ(out.msg, "msg");
  EXPECT_EQ(out.userName, "Ann");
  EXPECT_EQ(out.groupName, "Team");
  EXPECT_EQ(out.bulletinTime, kNow);
  EXPECT_EQ(static_cast<int32_t>(out.handleType), 4);
  EXPECT_EQ(out.answerType, 6);
  EXPECT_TRUE(out.isRead);

  BulletinInfo untouched;
  untouched.msg = "kept";
  // An unknown guid is a successful query without a row, so the result is true and the output is
  // left alone.
  EXPECT_TRUE(access_->GetBulletinByGuid("missing", untouched));
  EXPECT_EQ(untouched.msg, "kept");
}

TEST_F(MsgDBBulletins, DuplicateGuidKeepsOneRowAndReadMarksFindIt) {
  StoreAt("dup", 1, kNow);
  StoreAt("dup", 2, kNow);
  StoreAt("it's", 3, kNow);
  StoreAt("its", 4, kNow);
  // Four inserts all report success but leave three rows, the second "dup" having been dropped.
  EXPECT_EQ(CountRows<Row>(Db()), 3);
  ASSERT_TRUE(access_->MarkBulletinRead("dup"));
  // If the quote were lost on the way, "its" would be marked in place of "it's", and the unread
  // list below would show it.
  ASSERT_TRUE(access_->MarkBulletinRead("it's"));
  std::vector<BulletinInfo> unread;
  ASSERT_TRUE(access_->GetUnreadBulletins(1, unread));
  EXPECT_EQ(testing::InfoGuids(unread), std::vector<std::string>{"its"});
  ASSERT_TRUE(access_->MarkAllBulletinsRead());
  // The query appends, so "its" from the first call would otherwise still be here and fail the
  // check.
  unread.clear();
  ASSERT_TRUE(access_->GetUnreadBulletins(1, unread));
  EXPECT_TRUE(unread.empty());
}

TEST_F(MsgDBBulletins, ListsTakeValidTimesOfTheTypeInTimeOrder) {
  StoreAt("new", 1, kNow);
  StoreAt("old", 2, kNow - 86400);
  StoreAt("other-type", 3, kNow, 2);
  StoreAt("no-time", 4, kNow);
  StoreAt("1997", 5, kNow);
  // Written by SQL because an insert would replace such early times. Only the text changes and
  // bulletinTime_ remains kNow, which shows that the lists judge a row by its text.
  Db().execute("UPDATE Bulletin_ SET timebulletin_='' WHERE msgGuid_='no-time'");
  Db().execute("UPDATE Bulletin_ SET timebulletin_='1997-01-01 00:00:00' WHERE msgGuid_='1997'");

  std::vector<BulletinInfo> unread;
  ASSERT_TRUE(access_->GetUnreadBulletins(1, unread));
  // The same two bulletins come newest first here and oldest first from GetBulletinList.
  EXPECT_EQ(testing::InfoGuids(unread), (std::vector<std::string>{"new", "old"}));
  std::vector<HistoryRecord> list;
  ASSERT_TRUE(access_->GetBulletinList(1, list));
  EXPECT_EQ(testing::Guids(list), (std::vector<std::string>{"old", "new"}));
  EXPECT_EQ(list[1].kind, 1);
  EXPECT_EQ(list[1].msg, "text new");
  EXPECT_EQ(list[1].time, kNow);
  int32_t count = 0;
  ASSERT_TRUE(access_->CountBulletins(1, count));
  EXPECT_EQ(count, 4);  // the rows without a valid time too
  EXPECT_EQ(access_->GetLastBulletinTime(2), kNow);
  // No bulletin has type 9, so the answer is 0.
  EXPECT_EQ(access_->GetLastBulletinTime(9), 0);

  // Period 0 starts at 1997-01-01 00:00:00 inclusive; the lists exclude that moment.
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(access_->SearchBulletins(found, "text", 1, 0));
  // "no-time" is missing because its text is empty, "other-type" because it has type 2.
  EXPECT_EQ(testing::Guids(found), (std::vector<std::string>{"1997", "old", "new"}));
}

TEST_F(MsgDBBulletins, KeywordMatchesLiterallyInAnyOfThreeColumns) {
  // As a wildcard, the % would let "12%" match the "123" of the second bulletin too.
  BulletinInfo percent = Bulletin("percent", 1, 1, kNow, "costs 12% more");
  BulletinInfo digits = Bulletin("digits", 2, 1, kNow, "costs 123 more");
  BulletinInfo byUser = Bulletin("user", 3, 1, kNow, "x");
  // Here the keyword stands in the middle of the user name, and the bulletin's own text does not
  // contain it.
  byUser.userName = "a_12%b";
  BulletinInfo byGroup = Bulletin("group", 4, 1, kNow, "x");
  byGroup.groupName = "12%";
  for (const BulletinInfo& b : {percent, digits, byUser, byGroup}) Store(b);
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(access_->SearchBulletins(found, "12%", 1, 0));
  EXPECT_EQ(testing::Guids(found), (std::vector<std::string>{"percent", "user", "group"}));
}

TEST_F(MsgDBBulletins, RangeTakesFromButNotTo) {
  const int64_t from = LocalMoment(2023, 11, 1);
  const int64_t to = LocalMoment(2023, 11, 2);
  HistoryRecord first;
  first.msg = "kept";
  // Nothing is stored yet: the call gives false and `first` keeps its message.
  EXPECT_FALSE(access_->GetFirstBulletinInRange(1, from, to, first));
  EXPECT_EQ(first.msg, "kept");
  // Stored latest first, so "at-from" can win only through the sort by time, and "at-to" shows
  // that the end is excluded.
  StoreAt("at-to", 1, to);
  StoreAt("before-to", 2, to - 1);
  StoreAt("at-from", 3, from);
  ASSERT_TRUE(access_->GetFirstBulletinInRange(1, from, to, first));
  EXPECT_EQ(first.msgGuid, "at-from");
  // An empty range finds nothing, although a bulletin lies exactly at `from`.
  EXPECT_FALSE(access_->GetFirstBulletinInRange(1, from, from, first));
}

TEST_F(MsgDBBulletins, DayViewsGroupByLocalDayAndPage) {
  // This and the next bulletin are one second apart, on either side of local midnight, and must
  // fall on different days.
  StoreAt("d1-late", 1, LocalMoment(2023, 11, 1, 23, 59, 59));
  StoreAt("d2-early", 2, LocalMoment(2023, 11, 2, 0, 0, 0));
  StoreAt("d1-early", 3, LocalMoment(2023, 11, 1, 8));
  CMsgDBAccess::DayMap days;
  ASSERT_TRUE(access_->GetBulletinsByDay(1, days));
  ASSERT_EQ(days.size(), 2u);
  // The key of a day is its local midnight, not the time of its first bulletin.
  EXPECT_EQ(days.begin()->first, LocalMoment(2023, 11, 1));
  EXPECT_EQ(testing::DayGuids(days), (std::vector<std::string>{"d1-early", "d1-late", "d2-early"}));
  CMsgDBAccess::DayMap page;
  // Skips one bulletin and takes two, so the page starts in the middle of the first day.
  ASSERT_TRUE(access_->GetBulletinPageByDay(1, 2, 1, page));
  EXPECT_EQ(testing::DayGuids(page), (std::vector<std::string>{"d1-late", "d2-early"}));
}

TEST_F(MsgDBBulletins, DeletesByGuidTypeAndAll) {
  // Deleting from an empty table counts as success.
  EXPECT_TRUE(access_->DeleteAllBulletins());
  StoreAt("a", 1, kNow);
  StoreAt("b", 2, kNow, 2);
  StoreAt("c", 3, kNow, 2);
  ASSERT_TRUE(access_->DeleteBulletin("a"));
  ASSERT_TRUE(access_->DeleteBulletinsOfType(2));
  // "a" went by its guid, "b" and "c" by their type.
  EXPECT_EQ(CountRows<Row>(Db()), 0);
  StoreAt("d", 4, kNow);
  ASSERT_TRUE(access_->DeleteAllBulletins());
  EXPECT_EQ(CountRows<Row>(Db()), 0);
}

TEST_F(MsgDBBulletins, FailedInsertIsReported) {
  // The fault is a trigger on the table. Its error must come back as false, unlike a duplicate
  // guid, which is dropped and reported as true.
  testing::InjectFault(Db(), "Bulletin_", "INSERT");
  EXPECT_FALSE(access_->InsertBulletin(Bulletin("a", 1, 1, kNow, "x")));
  // Once the fault is gone the same bulletin is stored.
  Db().execute("DROP TRIGGER injected_INSERT_Bulletin_");
  EXPECT_TRUE(access_->InsertBulletin(Bulletin("a", 1, 1, kNow, "x")));
}

}  // namespace
}  // namespace velotrix
