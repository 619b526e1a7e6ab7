/*
 * Tests the group message cache and the group picture cache against a groupmsg.db. A message
 * handed to the message cache goes to a write queue and reaches the database only once a test
 * drains that queue; an unread one given to AddUnreadGroupMessage also joins the pending messages
 * in memory, which the take, copy and count calls work on. Stored messages join the pending ones
 * through LoadUnreadGroupMessages, so a test that needs them drains first and loads second. The
 * history tests go round the pending messages and read pages straight from what was stored.
 */
#include "cache/my_group_msg_cache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cache/message_codec.h"
#include "cache/my_group_chat_image_cache.h"
#include "public/text_join.h"
#include "public/url_encode.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"
#include "stowbase/web_token.h"

namespace velotrix {
namespace {

using testing::kNow;
using Counts = std::map<int32_t, int32_t>;

// The text is the same for each message, which the history search test relies on when it looks for
// "hi". Times are equal too unless a test passes its own, so tests whose result depends on order
// by time give distinct ones.
GroupMsgInfo Message(std::string guid, int32_t groupId, bool isOffline = false, bool isRead = false,
                     int64_t time = kNow) {
  GroupMsgInfo m = testing::GroupMessage(std::move(guid), groupId, 7, time, "hi");
  m.isOffline = isOffline;
  m.isRead = isRead;
  return m;
}

std::vector<std::string> Guids(const std::vector<GroupMsgInfo>& messages) {
  return testing::InfoGuids(messages);
}

// groupmsg.db in a fresh folder, the group message cache over it, real write queues.
class GroupMsgCacheTest : public testing::GroupMsgDBTest {
 protected:
  GroupMsgCacheTest() { MakeCache(); }
  // Members are destroyed in reverse order of declaration, cache_ before root_, so the root's
  // pointer is cleared first and never refers to a destroyed cache.
  ~GroupMsgCacheTest() override { root_.groupMsgs = nullptr; }

  // May be called again within a test: the assignment destroys the previous cache, so the root has
  // to be pointed at the new one right after. Database and queues stay the same.
  void MakeCache() {
    cache_ = std::make_unique<CMyGroupMsgCache>(
        &root_, [this] { return db::Borrow(access_.get()); }, &queues_);
    root_.groupMsgs = cache_.get();
  }
  // Runs the queued writes, so that what a test added can be read back from groupmsg.db.
  void Drain() { testing::DrainGroupMessageQueue(queues_, root_); }
  // Empties the queue while returning it: a second call sees just what was queued in between, and
  // a later Drain no longer finds the items taken here.
  std::vector<DBWriteItem> Queued() { return testing::TakeGroupMessageQueue(queues_); }
  // A group with nothing to count has no entry, so an empty map means that no group has pending
  // messages.
  Counts AllCounts() {
    Counts counts;
    cache_->GetUnreadGroupCounts(counts);
    return counts;
  }
  // Live m1, m2 and offline o1 in group 9.
  void LiveAndOffline() {
    cache_->AddUnreadGroupMessage(9, Message("m1", 9), false);
    cache_->AddUnreadGroupMessage(9, Message("m2", 9), false);
    // The last argument says offline once more; the tests keep it equal to the message's own
    // isOffline.
    cache_->AddUnreadGroupMessage(9, Message("o1", 9, true), true);
  }

  testing::MessageCacheRoot root_;
  DataPump queues_;
  std::unique_ptr<CMyGroupMsgCache> cache_;
};

TEST_F(GroupMsgCacheTest, EveryAddedMessageIsQueuedButOnlyUnreadOnesArePending) {
  cache_->AddUnreadGroupMessage(5, Message("read", 5, false, true), false);
  cache_->AddUnreadGroupMessage(5, Message("other-group", 6), false);  // the argument decides
  EXPECT_EQ(Queued().size(), 2u);
  EXPECT_EQ(cache_->GetUnreadGroupCount(5), 1);
  EXPECT_EQ(cache_->GetUnreadGroupCount(6), 0);
  std::vector<GroupMsgInfo> taken;
  cache_->TakeUnreadGroupMessages1(5, taken);
  EXPECT_EQ(Guids(taken), std::vector<std::string>{"other-group"});

  // These two calls only queue. The three messages are unread, yet the count of group 5 stays 0
  // below.
  cache_->QueueGroupMessage(Message("sent", 5));
  cache_->AddGroupMessages({Message("a", 5), Message("b", 5)});
  EXPECT_EQ(Queued().size(), 4u);  // the read mark of the take, then three messages
  EXPECT_EQ(cache_->GetUnreadGroupCount(5), 0);
}

TEST_F(GroupMsgCacheTest, CountOfOneGroupLeavesOutStoredMessages) {
  cache_->AddGroupMessages(
      {Message("s1", 3, false, false, kNow), Message("s2", 3, false, false, kNow + 1)});
  // The load reads the database, so the two messages must be written before it. "live" and "off"
  // are added after the load and therefore are not loaded a second time.
  Drain();
  cache_->LoadUnreadGroupMessages();
  cache_->AddUnreadGroupMessage(3, Message("live", 3), false);
  cache_->AddUnreadGroupMessage(3, Message("off", 3, true), true);
  // The count of one group is live plus offline, 1 + 1 = 2; the counts of all groups add the two
  // loaded messages, which gives 4.
  EXPECT_EQ(cache_->GetUnreadGroupCount(3), 2);
  EXPECT_EQ(AllCounts(), (Counts{{3, 4}}));
  std::vector<GroupMsgInfo> copies;
  cache_->TakeUnreadGroupMessages(3, copies);
  // The order is by kind first: stored messages (newest first, s2 is one second-unit later than
  // s1), then offline, then live.
  EXPECT_EQ(Guids(copies), (std::vector<std::string>{"s2", "s1", "off", "live"}));
  EXPECT_EQ(AllCounts(), (Counts{{3, 4}}));  // the lists keep them
}

TEST_F(GroupMsgCacheTest, DroppedLiveMessagesMoveInFrontOfTheOfflineOnes) {
  LiveAndOffline();
  // Dropping hides the messages from both counts and from the copying take, but does not discard
  // them: the three are still there for CountPendingGroupMessages2 and TakeUnreadGroupMessages2.
  cache_->DropPendingOfGroup(9);
  EXPECT_EQ(cache_->GetUnreadGroupCount(9), 0);
  EXPECT_TRUE(AllCounts().empty());
  std::vector<GroupMsgInfo> copies;
  cache_->TakeUnreadGroupMessages(9, copies);
  EXPECT_TRUE(copies.empty());
  EXPECT_EQ(cache_->CountPendingGroupMessages2(9), 3);

  std::vector<GroupMsgInfo> taken;
  // The result 1 says that something is left, here o1. It is not the number left: the test with 25
  // messages below gets 1 while five remain.
  EXPECT_EQ(cache_->TakeUnreadGroupMessages2(9, taken), 1);  // stops at the first offline one
  EXPECT_EQ(Guids(taken), (std::vector<std::string>{"m2", "m1"}));
  EXPECT_TRUE(taken[0].isMoved);

  cache_->MarkGroupMsgsRead(9);
  cache_->AddUnreadGroupMessage(9, Message("new", 9), false);
  // Just "new" is counted: marking the group read also removed o1, which the take had left behind.
  EXPECT_EQ(cache_->GetUnreadGroupCount(9), 1);  // the dropped mark is cleared
}

TEST_F(GroupMsgCacheTest, TrueNotifyFlagTakesOfflineMessagesTooInPortionsOfTwenty) {
  LiveAndOffline();
  cache_->DropPendingOfGroup(9);
  // The flag is set after the offline message was added, because a true flag is not kept for a
  // group without offline messages. With it the take no longer stops at o1, so it returns 0,
  // nothing left.
  cache_->SetGroupNotifyFlag(9, true);
  std::vector<GroupMsgInfo> taken;
  EXPECT_EQ(cache_->TakeUnreadGroupMessages2(9, taken), 0);
  EXPECT_EQ(Guids(taken), (std::vector<std::string>{"m2", "m1", "o1"}));

  // 25 messages in portions of 20: the first take gives 20 and returns 1, the second gives the
  // other 5 and returns 0, and a third finds nothing.
  for (int i = 0; i < 25; ++i) {
    cache_->AddUnreadGroupMessage(4, Message(JoinText("o", i), 4, true), true);
  }
  cache_->SetGroupNotifyFlag(4, true);
  taken.clear();
  EXPECT_EQ(cache_->TakeUnreadGroupMessages2(4, taken), 1);
  EXPECT_EQ(taken.size(), 20u);
  std::vector<GroupMsgInfo> rest;
  EXPECT_EQ(cache_->TakeUnreadGroupMessages2(4, rest), 0);
  EXPECT_EQ(rest.size(), 5u);
  EXPECT_EQ(cache_->TakeUnreadGroupMessages2(4, rest), 0);  // no list left
  // Two queued read marks per take, the group id as unsigned decimal text.
  const std::vector<DBWriteItem> queued = Queued();
  // Fatal, since back() on an empty vector is undefined.
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back().type, DBW_READ_GROUP_MSGS);
  EXPECT_EQ(queued.back().data, "4");
}

TEST_F(GroupMsgCacheTest, NotifyFlagTrueStaysOnlyWhileOfflineMessagesWait) {
  bool flag = false;
  // No offline message waits in group 2, so true is not kept and the getter reports that there is
  // no flag. False is kept even then, as the next lines show.
  cache_->SetGroupNotifyFlag(2, true);
  EXPECT_FALSE(cache_->GetGroupNotifyFlag(2, &flag));
  cache_->SetGroupNotifyFlag(2, false);
  EXPECT_TRUE(cache_->GetGroupNotifyFlag(2, &flag));
  EXPECT_FALSE(flag);
  cache_->AddUnreadGroupMessage(2, Message("o", 2, true), true);
  cache_->SetGroupNotifyFlag(2, true);
  EXPECT_TRUE(cache_->GetGroupNotifyFlag(2, &flag));
  EXPECT_TRUE(flag);
  // The flag exists at this point, but a null output pointer still gives false.
  EXPECT_FALSE(cache_->GetGroupNotifyFlag(2, nullptr));
  // Clearing the pending messages takes the flag with them.
  cache_->ClearPendingGroupMessages();
  EXPECT_FALSE(cache_->GetGroupNotifyFlag(2, &flag));
}

// The limit applies to the size of `out`, not to one call. Three messages with limit 2 give c and
// b and the result 1 for "more left"; the same call again adds nothing, as `out` already holds 2;
// limit 3 leaves room for a, and the result becomes 0.
TEST_F(GroupMsgCacheTest, CopyPendingMovesStoredMessagesUpToTheLimit) {
  cache_->AddGroupMessages({Message("a", 8, false, false, kNow),
                            Message("b", 8, false, false, kNow + 1),
                            Message("c", 8, false, false, kNow + 2)});
  Drain();
  std::vector<GroupMsgInfo> out;
  EXPECT_EQ(cache_->CopyPendingGroupMessages(8, out, 2), 0);  // nothing loaded yet
  cache_->LoadUnreadGroupMessages();
  EXPECT_EQ(cache_->CopyPendingGroupMessages(8, out, 2), 1);
  EXPECT_EQ(Guids(out), (std::vector<std::string>{"c", "b"}));  // newest first
  EXPECT_EQ(cache_->CopyPendingGroupMessages(8, out, 2), 1);    // out is full already
  EXPECT_EQ(cache_->CopyPendingGroupMessages(8, out, 3), 0);
  EXPECT_EQ(Guids(out), (std::vector<std::string>{"c", "b", "a"}));

  // A second load without a clear appends the stored messages again.
  cache_->LoadUnreadGroupMessages();
  // The copies above emptied the memory list but did not mark the messages read in the database,
  // so each load brings back all three: 2 x 3 = 6.
  cache_->LoadUnreadGroupMessages();
  EXPECT_EQ(AllCounts(), (Counts{{8, 6}}));
}

// The counter belongs to the cache object and not to the database: ids are unique only within one
// cache.
TEST_F(GroupMsgCacheTest, IdsStartAtOneInEveryNewCache) {
  EXPECT_EQ(cache_->NextGroupMsgId(), 1);
  EXPECT_EQ(cache_->NextGroupMsgId(), 2);
  MakeCache();
  EXPECT_EQ(cache_->NextGroupMsgId(), 1);
}

TEST_F(GroupMsgCacheTest, WriteToDBReadsQueuedIdsBackUnsigned) {
  // As int32_t the id is negative, 3000000000 - 4294967296 = -1294967296, while the queue carries
  // it as the text "3000000000". That text does not fit a signed 32-bit number, so it has to be
  // parsed as unsigned for the read mark to find the group's row.
  const int32_t bigGroup = static_cast<int32_t>(3000000000u);  // above 2^31
  cache_->AddUnreadGroupMessage(bigGroup, Message("big", bigGroup), false);
  cache_->AddUnreadGroupMessage(5, Message("small", 5), false);
  Drain();
  std::vector<GroupMsgInfo> taken;
  cache_->TakeUnreadGroupMessages1(bigGroup, taken);  // queues "3000000000"
  Drain();
  // Without the clear, the message of group 5 still pending from its add would be counted together
  // with its loaded copy.
  cache_->ClearPendingGroupMessages();
  cache_->LoadUnreadGroupMessages();
  // The large group is missing because its read mark reached the stored row; group 5 was never
  // marked.
  EXPECT_EQ(AllCounts(), (Counts{{5, 1}}));

  cache_->WriteToDB(DBWriteItem{DBW_UNUSED_20, ""});
  // The type of the item decides, not its data: a well-formed group message under a type that is
  // not for this cache is not stored, so "x" does not appear below.
  cache_->WriteToDB(DBWriteItem{DBW_ADD_CHAT_MSG, detail::SerializeGroupMsg(Message("x", 5))});
  std::vector<GroupMsgInfo> stored;
  cache_->GetGroupMessageList(5, stored);
  EXPECT_EQ(Guids(stored), std::vector<std::string>{"small"});

  // One delete goes by group id, again above 2^31, the other by message guid; together they cover
  // both stored rows.
  queues_.QueueDeleteMyGroupMsgs(3000000000u);
  queues_.QueueDeleteGroupMsg("small");
  Drain();
  stored.clear();
  cache_->GetAllGroupMessageList(stored);
  EXPECT_TRUE(stored.empty());
}

TEST_F(GroupMsgCacheTest, PagesCountFromOneAndFindTheirMessage) {
  std::vector<GroupMsgInfo> messages;
  // With 20 to a page, oldest first, g1 to g20 are on page 1, g21 to g40 on page 2 and g41 to g45
  // on page 3.
  for (int i = 1; i <= 45; ++i) {
    messages.push_back(Message(JoinText("g", i), 2, false, true, kNow + i));
  }
  cache_->AddGroupMessages(messages);
  Drain();
  int32_t page = -1;
  cache_->FindGroupHistoryPage(2, "g41", 20, &page);
  EXPECT_EQ(page, 3);
  // A guid that the group does not have gives the last page: 3 for 45 messages, and 0 for group 3,
  // which has none.
  cache_->FindGroupHistoryPage(2, "missing", 20, &page);
  EXPECT_EQ(page, 3);
  cache_->FindGroupHistoryPage(3, "g1", 20, &page);
  EXPECT_EQ(page, 0);

  HistoryDayMap days;
  // Page 0 is not an alias of the first page; it gives nothing, here and in the search.
  cache_->GetGroupHistoryPageByDay(2, 0, 20, days);
  EXPECT_TRUE(days.empty());
  cache_->GetGroupHistoryPageByDay(2, 3, 20, days);
  EXPECT_EQ(testing::DayGuids(days).size(), 5u);
  std::vector<HistoryRecord> found;
  cache_->SearchGroupHistoryPage(2, 0, "hi", 0, 20, found);
  EXPECT_TRUE(found.empty());
  cache_->SearchGroupHistoryPage(2, 0, "hi", 1, 20, found);
  EXPECT_EQ(found.size(), 20u);
  int32_t count = -1;
  EXPECT_TRUE(cache_->CountGroupHistory(2, &count));
  EXPECT_EQ(count, 45);
}

// Offline messages stored after live ones carry earlier times: every message is found on the
// page that the page view shows it on.
TEST_F(GroupMsgCacheTest, PageOfAMessageIsWhereThePageViewShowsIt) {
  std::vector<GroupMsgInfo> live;
  std::vector<GroupMsgInfo> offline;
  std::vector<std::string> guids;
  // The halving is an integer division, so neighbours share a time: off2 and off3 are both at kNow
  // - 1. Sorted by time, off10 and off11 (both kNow - 5) take places 20 and 21, on either side of
  // a page border, so the search for a page and the page view must break ties alike.
  for (int i = 1; i <= 30; ++i) {
    live.push_back(Message("live" + std::to_string(i), 2, false, true, kNow + i));
    offline.push_back(Message("off" + std::to_string(i), 2, true, true, kNow - i / 2));
    guids.push_back(live.back().msgGuid);
    guids.push_back(offline.back().msgGuid);
  }
  cache_->AddGroupMessages(live);
  cache_->AddGroupMessages(offline);
  Drain();
  for (const std::string& guid : guids) {
    SCOPED_TRACE(guid);
    int32_t page = -1;
    cache_->FindGroupHistoryPage(2, guid, 20, &page);
    HistoryDayMap days;
    cache_->GetGroupHistoryPageByDay(2, static_cast<uint32_t>(page), 20, days);
    const std::vector<std::string> shown = testing::DayGuids(days);
    EXPECT_NE(std::find(shown.begin(), shown.end(), guid), shown.end()) << "page " << page;
  }
}

// The values are chosen to need escaping: the space becomes %20 and the plus sign %2B. The token
// is computed with the same functions, so the test fixes its place and its encoding, not its
// content.
TEST_F(GroupMsgCacheTest, OnlineGroupHistoryAddressEncodesItsValues) {
  root_.qzInfo.urls.onlinegroupmsgurl = "https://web.example/qz/online/group/%s/%s/%s/%s";
  root_.loginUser.self.domain = "d";
  root_.loginUser.self.domainUserId = "a b";
  root_.loginUser.self.platformKey = "k+1";
  std::string url;
  cache_->GetOnlineGroupHistoryUrl(&url, 77);
  EXPECT_EQ(url,
            "https://web.example/qz/online/group/d/a%20b/k%2B1/" + UrlEncode(EncodeWebToken(77)));
}

// groupmsg.db with the group picture cache.
class GroupChatImageCacheTest : public testing::GroupMsgDBTest {
 protected:
  // The link reads access_ of the base class, which is built before cache_ and destroyed after it.
  GroupChatImageCacheTest() : cache_([this] { return db::Borrow(access_.get()); }) {}

  static ChatImageInfo Picture(std::string guid, int32_t groupId, std::string image) {
    return ChatImageInfo{std::move(guid), groupId, 7, std::move(image)};
  }

  CMyGroupChatImageCache cache_;
};

TEST_F(GroupChatImageCacheTest, NamesAreListedOnceInByteOrder) {
  cache_.AddGroupChatImages({Picture("m1", 3, "b.png"), Picture("m2", 3, "a.png")});
  // The repeated picture must not add a row: each read below gives 2 rows, not 3.
  cache_.AddGroupChatImage(Picture("m1", 3, "b.png"));  // stored already
  std::vector<ChatImageInfo> rows;
  std::vector<std::string> names{"c.png"};
  cache_.GetGroupChatImages(3, rows, names);
  // The second read appends its rows, 2 + 2 = 4, but merges the names into those already given, so
  // each name stays single and "c.png" from the caller is kept in sorted place.
  cache_.GetGroupChatImages(3, rows, names);
  EXPECT_EQ(rows.size(), 4u);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "c.png"}));
  cache_.DeleteGroupChatImages(3);
  rows.clear();
  cache_.GetGroupChatImages(3, rows, names);
  EXPECT_TRUE(rows.empty());
}

// A delete of a group's history while inserts for it still wait in the write queue leaves none
// of them.
TEST_F(GroupMsgCacheTest, DeleteTakesEffectAfterTheInsertsQueuedBeforeIt) {
  // Both deletes are called while the 100 inserts still wait. Had a delete gone to the database at
  // once, ahead of the queue, the Drain that follows would write the messages back.
  const struct {
    const char* name;
    std::function<void(CMyGroupMsgCache&)> remove;
  } cases[] = {
      {"one group", [](CMyGroupMsgCache& cache) { cache.DeleteMyGroupMsgs(2); }},
      {"every group", [](CMyGroupMsgCache& cache) { cache.DeleteAllGroupMsgs(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<GroupMsgInfo> messages;
    for (int i = 0; i < 100; ++i) {
      messages.push_back(Message(JoinText("g", i), 2, false, true, kNow + i));
    }
    cache_->AddGroupMessages(messages);
    c.remove(*cache_);
    // A single delete queued behind the group's delete finds its row gone already; that must do no
    // harm.
    cache_->DeleteGroupMsg("g0");
    Drain();
    std::vector<GroupMsgInfo> stored;
    cache_->GetAllGroupMessageList(stored);
    EXPECT_TRUE(stored.empty()) << stored.size() << " messages came back";
  }
}

}  // namespace
}  // namespace velotrix
