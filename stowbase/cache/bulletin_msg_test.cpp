/*
 * Tests the bulletin cache against a real MsgDB.db, write queue and bus. Queued items wait until a
 * test takes them with Queued or has Drain pass them to the cache for storing, so each test
 * decides which bulletins are merely pending and which are stored. Calls to WriteToDB stand in for
 * the writer thread where a single item matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cache/bulletin_msg_impl.h"
#include "public/bus_codes.h"
#include "public/text_join.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"

namespace velotrix {
namespace {

using testing::kNow;

// Unread unless told otherwise. Tests that depend on the order of stored rows pass distinct times
// such as kNow + 1.
BulletinInfo Notice(std::string guid, int32_t type, bool isRead = false, int64_t time = kNow) {
  BulletinInfo b = testing::Bulletin(std::move(guid), 0, type, time, "notice");
  b.isRead = isRead;
  return b;
}

// MsgDB.db in a fresh folder, a bulletin cache over it, real write queues and bus.
class BulletinCacheTest : public testing::MsgDBTest {
 protected:
  BulletinCacheTest() { MakeCache(); }
  // The cache is destroyed before root_, so the pointer is cleared first to keep root_ from
  // holding a dead cache.
  ~BulletinCacheTest() override { root_.bulletins = nullptr; }

  // Also called in mid-test to replace the cache over the same database, as a new session would.
  // The link reads access_ at each operation rather than keeping the pointer.
  void MakeCache() {
    cache_ = std::make_unique<CBulletinMsg>([this] { return db::Borrow(access_.get()); }, &queues_,
                                            &bus_);
    root_.bulletins = cache_.get();
  }
  void Drain() { testing::DrainMessageQueue(queues_, root_); }
  // Empties the queue as it returns it, so a bare call discards what the setup queued and the next
  // check sees only later items.
  std::vector<DBWriteItem> Queued() { return testing::TakeMessageQueue(queues_); }
  std::vector<BulletinInfo> Unread1() {
    std::vector<BulletinInfo> out;
    cache_->GetUnreadBulletins1(out);
    return out;
  }

  testing::MessageCacheRoot root_;
  DataPump queues_;
  MessagePump bus_;
  // Declared after the queues and the bus it borrows, so that it is destroyed before them.
  std::unique_ptr<CBulletinMsg> cache_;
};

TEST_F(BulletinCacheTest, EveryBulletinIsStoredButOnlyUnreadKinds1And2ArePending) {
  cache_->AddBulletin(Notice("read", 1, true));
  cache_->AddBulletin(Notice("kind3", 3));
  cache_->AddBulletin(Notice("kind2", 2));
  EXPECT_EQ(cache_->GetUnreadCount1(), 0);
  EXPECT_EQ(cache_->GetUnreadCount2(), 1);
  // Three inserts: neither the read flag nor kind 3 keeps a bulletin from being queued for
  // storage.
  EXPECT_EQ(Queued().size(), 3u);

  cache_->AddBulletins({Notice("listed-1", 1), Notice("listed-2", 2)});
  EXPECT_EQ(Queued().size(), 2u);
  EXPECT_EQ(cache_->GetUnreadCount1(), 0);  // AddBulletins leaves the unread lists alone
}

TEST_F(BulletinCacheTest, PopTakesTheNewestFirstAndQueuesItsReadMark) {
  cache_->AddBulletin(Notice("A", 1));
  cache_->AddBulletin(Notice("B", 1));
  Queued();
  BulletinInfo out;
  cache_->PopUnreadBulletin1(out);
  EXPECT_EQ(out.msgGuid, "B");
  const std::vector<DBWriteItem> queued = Queued();
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0].type, DBW_READ_BULLETIN);
  EXPECT_EQ(queued[0].data, "B");

  cache_->PopUnreadBulletin1(out);
  // Both lists are empty from here on; the marker shows that a pop from an empty list writes
  // nothing to its output.
  out.msgGuid = "untouched";
  cache_->PopUnreadBulletin1(out);
  EXPECT_EQ(out.msgGuid, "untouched");
  EXPECT_EQ(Queued().size(), 1u);  // only the mark of A
  cache_->PopUnreadBulletin2(out);
  EXPECT_EQ(out.msgGuid, "untouched");
}

TEST_F(BulletinCacheTest, MarkReadRemovesTheFirstEntryOfEachListAndAlwaysQueues) {
  cache_->AddBulletin(Notice("dup", 1, false, kNow));
  cache_->AddBulletin(Notice("dup", 1, false, kNow + 1));
  cache_->AddBulletin(Notice("dup", 2));
  Queued();
  cache_->MarkBulletinRead("dup");
  // List 1 held the guid twice and loses one entry, which leaves 1; list 2 held it once and is now
  // empty.
  EXPECT_EQ(cache_->GetUnreadCount1(), 1);
  EXPECT_EQ(cache_->GetUnreadCount2(), 0);
  cache_->MarkBulletinRead("nowhere");
  const std::vector<DBWriteItem> queued = Queued();
  // One mark for "dup", although it was found in both lists, and one for the guid that neither
  // list held.
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(queued[1].data, "nowhere");

  cache_->MarkAllBulletinsRead();
  EXPECT_EQ(cache_->GetUnreadCount1(), 0);
  EXPECT_EQ(Queued().back().type, DBW_READ_ALL_BULLETINS);
}

TEST_F(BulletinCacheTest, StoredAndPendingBulletinIsListedOnce) {
  cache_->AddBulletins({Notice("stored-only", 1, false, kNow)});
  cache_->AddBulletin(Notice("both", 1, false, kNow + 1));
  // Stores both bulletins but leaves the pending list alone, so "both" is now in the database and
  // in memory at once.
  Drain();
  cache_->AddBulletin(Notice("pending-only", 1, false, kNow + 2));
  // Stored ones newest first, then the pending ones not listed yet.
  EXPECT_EQ(testing::InfoGuids(Unread1()),
            (std::vector<std::string>{"both", "stored-only", "pending-only"}));
}

TEST_F(BulletinCacheTest, WriteToDBStoresMarksAndDeletes) {
  cache_->AddBulletin(Notice("one", 1, false, kNow));
  cache_->AddBulletin(Notice("two", 2, false, kNow + 1));
  cache_->AddBulletin(Notice("three", 2, false, kNow + 2));
  Drain();
  // Storing the three adds posts nothing; only read marks tell the user interface.
  EXPECT_TRUE(testing::TakeUiCodes(bus_).empty());

  cache_->WriteToDB(DBWriteItem{DBW_READ_BULLETIN, "one"});
  cache_->WriteToDB(DBWriteItem{DBW_READ_ALL_BULLETINS, ""});
  EXPECT_EQ(testing::TakeUiCodes(bus_),
            (std::vector<int>{UICODE_MESSAGES_READ, UICODE_MESSAGES_READ}));
  BulletinInfo out;
  cache_->GetBulletinByGuid("two", out);
  // Bulletin "two" was reached by the mark of all, as the single mark named "one".
  EXPECT_TRUE(out.isRead);

  cache_->WriteToDB(DBWriteItem{DBW_DELETE_BULLETIN, "two"});
  cache_->WriteToDB(DBWriteItem{DBW_ADD_CHAT_MSG, ""});  // the chat cache's kind: ignored
  int32_t count = -1;
  cache_->CountBulletinsOfType(2, &count);
  // Of the two stored bulletins of kind 2 only "three" is left, and the chat item changed nothing.
  EXPECT_EQ(count, 1);
  cache_->WriteToDB(DBWriteItem{DBW_DELETE_BULLETINS_TYPE2, ""});
  cache_->CountBulletinsOfType(2, &count);
  EXPECT_EQ(count, 0);
  cache_->WriteToDB(DBWriteItem{DBW_DELETE_ALL_BULLETINS, ""});
  cache_->CountBulletinsOfType(1, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(BulletinCacheTest, DeletesOnlyTypesOneAndTwo) {
  cache_->AddBulletin(Notice("k3", 3));
  cache_->AddBulletin(Notice("k1", 1));
  Drain();
  cache_->DeleteBulletinsOfType(3);
  int32_t count = -1;
  cache_->CountBulletinsOfType(3, &count);
  // The kind 3 row stays because the call returns before it deletes or queues anything.
  EXPECT_EQ(count, 1);
  cache_->DeleteBulletinsOfType(1);
  cache_->CountBulletinsOfType(1, &count);
  EXPECT_EQ(count, 0);
}

TEST_F(BulletinCacheTest, IdsContinueFromTheLargestStoredId) {
  EXPECT_EQ(cache_->NextBulletinId(), 1);
  BulletinInfo nine = Notice("n9", 1);
  nine.msgId = 9;
  BulletinInfo ten = Notice("n10", 1);
  ten.msgId = 10;
  // The larger id goes in first, so taking the id of the row added last would give 9 instead of
  // 10.
  cache_->AddBulletins({ten, nine});
  Drain();
  // The stored id is read only when a cache is made; the old one would go on with 2, the new one
  // gives 10 + 1 = 11.
  MakeCache();
  EXPECT_EQ(cache_->NextBulletinId(), 11);
}

TEST_F(BulletinCacheTest, LastTimeAndPagesOfAKind) {
  // Filled beforehand to show that a kind without bulletins clears the text.
  std::u16string last = u"old";
  cache_->GetLastBulletinTime(1, last);
  EXPECT_EQ(last, u"");

  std::vector<BulletinInfo> bulletins;
  for (int i = 1; i <= 5; ++i)
    bulletins.push_back(Notice("b" + std::to_string(i), 1, true, kNow + i));
  cache_->AddBulletins(bulletins);
  Drain();
  cache_->GetLastBulletinTime(1, last);
  EXPECT_EQ(last, u"2023-11-15 06:13:25");  // kNow + 5 at UTC+8

  int32_t page = -1;
  cache_->FindBulletinPage(1, "b3", 2, &page);
  EXPECT_EQ(page, 2);
  // An unknown guid falls to the last page: five rows in pages of 2 make three pages. Kind 2 has
  // no rows, hence page 0 below.
  cache_->FindBulletinPage(1, "missing", 2, &page);
  EXPECT_EQ(page, 3);
  cache_->FindBulletinPage(2, "b1", 2, &page);
  EXPECT_EQ(page, 0);

  HistoryDayMap days;
  // Pages count from 1, so page 0 yields nothing. Page 3 holds only b5, after b1 and b2, then b3
  // and b4.
  cache_->GetBulletinPageByDay(1, 0, 2, days);
  EXPECT_TRUE(days.empty());
  cache_->GetBulletinPageByDay(1, 3, 2, days);
  EXPECT_EQ(testing::DayGuids(days), std::vector<std::string>{"b5"});
  HistoryRecord first;
  // The start of the range counts, so b2 at kNow + 2 is the first match. With both ends at kNow +
  // 2 nothing is found, although b2 has just that time.
  EXPECT_TRUE(cache_->GetBulletinsInRange(1, kNow + 2, kNow + 4, &first));
  EXPECT_EQ(first.msgGuid, "b2");
  EXPECT_FALSE(cache_->GetBulletinsInRange(1, kNow + 2, kNow + 2, &first));
}

// A delete of bulletins while inserts of them still wait in the write queue leaves none of them.
TEST_F(BulletinCacheTest, DeleteTakesEffectAfterTheInsertsQueuedBeforeIt) {
  for (const int32_t type : {1, 2}) {
    SCOPED_TRACE(type);
    std::vector<BulletinInfo> bulletins;
    for (int i = 0; i < 100; ++i) {
      bulletins.push_back(Notice(JoinText("b", type, "-", i), type, true));
    }
    cache_->AddBulletins(bulletins);
    // None of the 100 inserts is stored yet, so the immediate delete finds nothing to remove; the
    // queued copy, behind the inserts, has to do it during Drain.
    cache_->DeleteBulletinsOfType(type);
    Drain();
    std::vector<BulletinInfo> stored;
    cache_->GetBulletinsByType(type, stored);
    EXPECT_TRUE(stored.empty()) << stored.size() << " bulletins came back";
  }
  // The same order with both kinds waiting, for the delete of all bulletins, which has a queue
  // item of its own.
  cache_->AddBulletins({Notice("x", 1, true), Notice("y", 2, true)});
  cache_->DeleteAllBulletins();
  Drain();
  std::vector<BulletinInfo> stored;
  cache_->GetAllBulletins(stored);
  EXPECT_TRUE(stored.empty());
}

}  // namespace
}  // namespace velotrix
