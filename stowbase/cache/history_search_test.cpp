// The history searches of the chat and group message caches against the plain statements they
// stand for (kept here as the reference), on a small fixture history: the same rows in the same
// order, the merge over contact groups and groups, the sort by time as unsigned 32-bit numbers (a
// message of 2040 comes last), the labels, the counts by period, the first message of a time
// range by row id, the messages of the former groups and the group pictures.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "cache/chat_msg.h"
#include "cache/my_group_chat_image_cache.h"
#include "cache/my_group_msg_cache.h"
#include "db/history_query.h"
#include "public/number_text.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"

// Its own namespace: test files are compiled several to a unit.
namespace velotrix::history_search_test {
namespace {

using testing::kNow;
constexpr int64_t kDay = 86400;
// 2040-01-01 00:00:00 at UTC+8: past 2^31, still within 32 unsigned bits.
constexpr int64_t kIn2040 = 2208960000;
constexpr int32_t kSelf = 1000;

const std::vector<int32_t> kPeriods = {history::kPeriodAll, history::kPeriodWeek,
                                       history::kPeriodMonth, history::kPeriodThreeMonths, 4};

std::string PeriodStartText(int32_t period) {
  return history::TimeToText(static_cast<int32_t>(history::SearchPeriodStart(period)));
}

std::vector<int32_t> Ids(const litesql::Records& rows) {
  std::vector<int32_t> ids;
  for (const litesql::Record& row : rows) ids.push_back(Atol32(row.at(0)));
  return ids;
}

std::vector<int32_t> RecordIds(const std::vector<HistoryRecord>& records) {
  std::vector<int32_t> ids;
  for (const HistoryRecord& record : records) ids.push_back(record.msgId);
  return ids;
}

using Label = std::tuple<int32_t, std::string, std::string>;  // row id, group name, user name
std::vector<Label> Labels(const std::vector<HistoryRecord>& records) {
  std::vector<Label> labels;
  for (const HistoryRecord& r : records) labels.emplace_back(r.msgId, r.groupName, r.userName);
  return labels;
}

// "已删除联系人", the deleted contacts' label of the Chinese user interface.
constexpr char kDeletedLabel[] =
    "\xE5\xB7\xB2\xE5\x88\xA0\xE9\x99\xA4\xE8\x81\x94\xE7\xB3\xBB\xE4\xBA\xBA";

// MsgDB.db with a chat cache over it. Contacts: Ann (2001) and Cid (2003) in "Buyers" (10), Ben
// (2002) in "Sellers" (11), Dee (2004) deleted with history, 2005 a stranger without a record.
class ChatSearchTest : public testing::MsgDBTest {
 protected:
  ChatSearchTest() {
    links_->AddFriend(2001, 10, "Ann");
    links_->AddFriend(2002, 11, "Ben");
    links_->AddFriend(2003, 10, "Cid");
    links_->AddFriend(2004, 4999, "Dee");
    links_->deletedInDb.insert(2004);
    links_->deletedWithHistory.push_back(2004);
    links_->groupMap[10] = ContactGroupInfo{10, "Buyers"};
    links_->groupMap[11] = ContactGroupInfo{11, "Sellers"};
    cache_ = std::make_unique<CChatMsg>(
        &root_, [this] { return db::Borrow(access_.get()); }, &queues_, &bus_);
    root_.chats = cache_.get();
    // Row ids follow this order; several rows share a time, and some come later than their time.
    Store("m1", 2001, kSelf, kNow - 2 * kDay, "price list attached");
    Store("m2", kSelf, 2002, kNow - 40 * kDay, "the PRICE is 50%");
    Store("m3", 2003, kSelf, kNow - 2 * kDay, "new price_list");
    Store("m4", kSelf, 2001, kNow - 200 * kDay, "price? ask later");
    Store("m5", 2004, kSelf, kNow - 5 * kDay, "old price from Dee");
    Store("m6", 2001, kSelf, kNow - kDay, "nothing to see");
    Store("m7", 2001, kSelf, kIn2040, "price from the future");
    Store("m8", kSelf, 2002, kNow - 2 * kDay, "Price again");
    Store("m9", 2005, kSelf, kNow - 3 * kDay, "price from a stranger");
    Store("m10", 2003, kSelf, testing::LocalMoment(1997, 1, 1), "1997 price");
    Store("m11", 2002, kSelf, kNow - 10 * kDay, "late price, early time");
    Store("m12", kSelf, 2001, kNow - 2 * kDay, "price reply");
  }
  ~ChatSearchTest() override { root_.chats = nullptr; }

  void Store(const char* guid, int32_t from, int32_t to, int64_t time, const char* text) {
    ASSERT_TRUE(access_->InsertChatMsg(testing::ChatMessage(guid, from, to, time, text)));
    // An insert dates a moment up to 1997 (and one past 2038, negative in 32 signed bits) with
    // the server's time; another writer may have stored it as it was.
    Db().execute("UPDATE ChatMsg_ SET clienttime_=? WHERE msgGuid_=?",
                 {history::MomentToText(time), guid});
  }

  // The plain statement of one contact's search, ordered as the cache sorts it: by time, rows of
  // one time in row id order.
  std::vector<int32_t> ReferenceOfContact(int32_t userId, int32_t period,
                                          const std::string& keyword, const char* order) {
    const std::string id = NumberToText(userId);
    return Ids(
        Db().query("SELECT id_ FROM ChatMsg_ WHERE (fromuid_=? OR touid_=?) AND "
                   "DateTime(Clienttime_)>=DateTime(?) AND msg_ LIKE ? ESCAPE '/' ORDER BY " +
                       std::string(order),
                   {id, id, PeriodStartText(period), "%" + history::EscapeKeyword(keyword) + "%"}));
  }

  testing::MessageCacheRoot root_;
  DataPump queues_;
  MessagePump bus_;
  std::unique_ptr<CChatMsg> cache_;
};

const std::vector<std::string> kChatKeywords = {"price", "PRICE", "50%",    "_list",
                                                "",      "?",     "missing"};

TEST_F(ChatSearchTest, OneContactsSearchIsThePlainStatementSortedByUnsignedTime) {
  for (int32_t userId : {2001, 2002, 2003, 2004, 2005, kSelf, 9999}) {
    for (int32_t period : kPeriods) {
      for (const std::string& keyword : kChatKeywords) {
        SCOPED_TRACE(std::to_string(userId) + " period " + std::to_string(period) + " \"" +
                     keyword + "\"");
        std::vector<HistoryRecord> found;
        cache_->SearchAllHistory(userId, period, keyword, found);
        ASSERT_EQ(RecordIds(found),
                  ReferenceOfContact(userId, period, keyword, "clienttime_, id_"));
        int32_t count = -1;
        cache_->SearchContactHistoryInPeriod(userId, period, keyword, &count);
        EXPECT_EQ(count, static_cast<int32_t>(found.size()));
      }
    }
  }
  // The message of 2040 comes after today's, and the row of the first second of 1997 is found.
  std::vector<HistoryRecord> ann;
  cache_->SearchAllHistory(2001, history::kPeriodAll, "price", ann);
  EXPECT_EQ(testing::Guids(ann), (std::vector<std::string>{"m4", "m1", "m12", "m7"}));
  std::vector<HistoryRecord> cid;
  cache_->SearchAllHistory(2003, history::kPeriodAll, "price", cid);
  EXPECT_EQ(testing::Guids(cid), (std::vector<std::string>{"m10", "m3"}));
}

TEST_F(ChatSearchTest, OneContactsSearchNamesThePartnerOrTheDeletedContacts) {
  std::vector<HistoryRecord> found;
  for (int32_t userId : {2002, 2004, 2005}) {
    cache_->SearchAllHistory(userId, history::kPeriodAll, "price", found);
  }
  // Appended in turn, then the whole list sorted by time.
  EXPECT_EQ(Labels(found), (std::vector<Label>{{2, "Sellers", "Ben"},
                                               {11, "Sellers", "Ben"},
                                               {5, kDeletedLabel, "Dee"},
                                               {9, "", ""},
                                               {8, "Sellers", "Ben"}}));
}

TEST_F(ChatSearchTest, SearchOverAllHistoryGoesGroupByGroupThenTheDeletedContacts) {
  for (int32_t period : kPeriods) {
    for (const std::string& keyword : kChatKeywords) {
      SCOPED_TRACE("period " + std::to_string(period) + " \"" + keyword + "\"");
      std::vector<HistoryRecord> found;
      cache_->SearchContactHistory(period, keyword, found);
      // Contact groups by ascending id, each member in the cache's order; the stranger without a
      // record is in no list.
      std::vector<int32_t> reference;
      for (int32_t userId : {2001, 2003, 2002, 2004}) {
        const std::vector<int32_t> ids =
            ReferenceOfContact(userId, period, keyword, "clienttime_, id_");
        reference.insert(reference.end(), ids.begin(), ids.end());
      }
      ASSERT_EQ(RecordIds(found), reference);
    }
  }
  std::vector<HistoryRecord> found;
  cache_->SearchContactHistory(history::kPeriodAll, "price", found);
  EXPECT_EQ(Labels(found), (std::vector<Label>{{4, "Buyers", "Ann"},
                                               {1, "Buyers", "Ann"},
                                               {12, "Buyers", "Ann"},
                                               {7, "Buyers", "Ann"},
                                               {10, "Buyers", "Cid"},
                                               {3, "Buyers", "Cid"},
                                               {2, "Sellers", "Ben"},
                                               {11, "Sellers", "Ben"},
                                               {8, "Sellers", "Ben"},
                                               {5, kDeletedLabel, "Dee"}}));
}

TEST_F(ChatSearchTest, FirstMessageOfARangeIsTheLowestRowIdInIt) {
  const struct {
    int32_t userId;
    int64_t from;
    int64_t to;
  } kRanges[] = {
      {2002, kNow - 20 * kDay, kNow},        // m8 (stored first) before m11 (earlier in time)
      {2002, kNow - 50 * kDay, kNow},        // m2
      {2001, kNow - 2 * kDay, kNow - kDay},  // from included, to excluded
      {2001, kNow - kDay, kIn2040 + 1},
      {2001, kNow - 3 * kDay, kNow - 2 * kDay},  // empty
      {2003, testing::LocalMoment(1997, 1, 1), kNow},
      {2005, 0, kNow},
  };
  for (const auto& c : kRanges) {
    SCOPED_TRACE(std::to_string(c.userId) + " [" + std::to_string(c.from) + ", " +
                 std::to_string(c.to) + ")");
    const std::string id = NumberToText(c.userId);
    const std::vector<int32_t> reference =
        Ids(Db().query("SELECT id_ FROM ChatMsg_ WHERE (fromuid_=? OR touid_=?) AND "
                       "DateTime(Clienttime_)>=DateTime(?) AND DateTime(Clienttime_)<DateTime(?) "
                       "ORDER BY id_ LIMIT 1",
                       {id, id, history::MomentToText(c.from), history::MomentToText(c.to)}));
    HistoryRecord first;
    first.msgGuid = "untouched";
    const bool found = cache_->GetContactHistoryInRangeFlat(c.userId, c.from, c.to, &first);
    ASSERT_EQ(found, !reference.empty());
    if (found) {
      EXPECT_EQ(first.msgId, reference.front());
      EXPECT_EQ(first.userName, links_->GetFriendInfo(c.userId).showName);
    } else {
      EXPECT_EQ(first.msgGuid, "untouched");
    }
  }
}

// groupmsg.db with the group message and picture caches. Groups: 7001 "Traders" (category 0,
// note "Trade desk"), 7004 "Misc" (category 0), 7002 "Old club" (5), 7003 "Archive" (4999);
// 7009 is no group of the user.
class GroupSearchTest : public testing::GroupMsgDBTest {
 protected:
  GroupSearchTest() : images_([this] { return db::Borrow(access_.get()); }) {
    links_->AddGroup(7001, 0, "Traders", "Trade desk");
    links_->AddGroup(7002, 5, "Old club");
    links_->AddGroup(7003, 4999, "Archive");
    links_->AddGroup(7004, 0, "Misc");
    links_->memberNames[{7001, 31}] = "Vera";
    cache_ = std::make_unique<CMyGroupMsgCache>(
        &root_, [this] { return db::Borrow(access_.get()); }, &queues_);
    root_.groupMsgs = cache_.get();
    Store("g1", 7003, 31, kNow - kDay, "price up");
    Store("g2", 7001, 31, kNow - 3 * kDay, "the price");
    Store("g3", 7002, 32, kNow - 40 * kDay, "PRICE down");
    Store("g4", 7001, 32, kNow - 10 * kDay, "price_list");
    Store("g5", 7009, 31, kNow - kDay, "price elsewhere");
    Store("g6", 7004, 33, testing::LocalMoment(1997, 1, 1), "1997 price");
    Store("g7", 7001, 31, kIn2040, "price later");
    Store("g8", 7002, 31, kNow - 200 * kDay, "old price");
    Store("g9", 7001, 33, kNow - 20 * kDay, "stored late, said early");
    Store("g10", 7003, 32, kNow - kDay, "nothing");
  }
  ~GroupSearchTest() override { root_.groupMsgs = nullptr; }

  void Store(const char* guid, int32_t groupId, int32_t sender, int64_t time, const char* text) {
    ASSERT_TRUE(access_->InsertGroupMsg(testing::GroupMessage(guid, groupId, sender, time, text)));
    Db().execute("UPDATE GroupMessage_ SET clienttime_=? WHERE msgGuid_=?",
                 {history::MomentToText(time), guid});
  }

  // The plain statement of one group's search (the keyword is the LIKE pattern as given).
  std::vector<int32_t> ReferenceOfGroup(int32_t groupId, int32_t period, const std::string& pattern,
                                        bool validOnly) {
    return Ids(Db().query(
        std::string("SELECT id_ FROM GroupMessage_ WHERE groupID_=? AND ") +
            (validOnly ? "DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00') AND " : "") +
            "DateTime(Clienttime_)>=DateTime(?) AND msg_ LIKE ? ORDER BY id_",
        {NumberToText(groupId), PeriodStartText(period), pattern}));
  }

  testing::MessageCacheRoot root_;
  DataPump queues_;
  std::unique_ptr<CMyGroupMsgCache> cache_;
  CMyGroupChatImageCache images_;
};

const std::vector<std::string> kGroupPatterns = {"%price%", "%PRICE%",   "price_list", "%_list",
                                                 "%",       "the price", "missing"};

TEST_F(GroupSearchTest, SearchAcrossGroupsGoesThroughTheChosenListInOrder) {
  const struct {
    int32_t listKind;
    std::vector<int32_t> groups;
  } kLists[] = {
      {0, {7001, 7004}},
      {1, {7002, 7003}},
      {2, {7001, 7004, 7002, 7003}},
      {3, {}},
  };
  for (const auto& list : kLists) {
    for (int32_t period : kPeriods) {
      for (const std::string& pattern : kGroupPatterns) {
        SCOPED_TRACE("list " + std::to_string(list.listKind) + " period " + std::to_string(period) +
                     " \"" + pattern + "\"");
        std::vector<HistoryRecord> found;
        cache_->SearchGroupHistoryKeyword(period, pattern, found, list.listKind);
        std::vector<int32_t> reference;
        for (int32_t groupId : list.groups) {
          const std::vector<int32_t> ids = ReferenceOfGroup(groupId, period, pattern, false);
          reference.insert(reference.end(), ids.begin(), ids.end());
        }
        ASSERT_EQ(RecordIds(found), reference);
      }
    }
  }
  // Not sorted: the 2040 message of 7001 comes before the messages of the next group. The group
  // is named by its note, else not at all; the sender by the member's name.
  std::vector<HistoryRecord> found;
  cache_->SearchGroupHistoryKeyword(history::kPeriodAll, "%price%", found, 0);
  EXPECT_EQ(Labels(found), (std::vector<Label>{{2, "Trade desk", "Vera"},
                                               {4, "Trade desk", "member32"},
                                               {7, "Trade desk", "Vera"},
                                               {6, "", "member33"}}));
}

// The former groups come from a read that empties its list when it finds none: the groups of
// category 0 are searched all the same.
TEST_F(GroupSearchTest, SearchAcrossEveryGroupWithoutFormerGroupsSearchesTheCurrentOnes) {
  links_->myGroups.erase(7002);
  links_->myGroups.erase(7003);
  std::vector<HistoryRecord> found;
  cache_->SearchGroupHistoryKeyword(history::kPeriodAll, "%price%", found, 2);
  std::vector<int32_t> reference = ReferenceOfGroup(7001, history::kPeriodAll, "%price%", false);
  const std::vector<int32_t> misc = ReferenceOfGroup(7004, history::kPeriodAll, "%price%", false);
  reference.insert(reference.end(), misc.begin(), misc.end());
  EXPECT_EQ(RecordIds(found), reference);
  EXPECT_EQ(reference.size(), 4u);
}

TEST_F(GroupSearchTest, CountByPeriodLeavesOutTheFirstSecondOf1997) {
  for (int32_t groupId : {7001, 7002, 7003, 7004, 7009, 7777}) {
    for (int32_t period : kPeriods) {
      for (const std::string& pattern : kGroupPatterns) {
        SCOPED_TRACE(std::to_string(groupId) + " period " + std::to_string(period) + " \"" +
                     pattern + "\"");
        int32_t count = -1;
        ASSERT_TRUE(cache_->SearchGroupHistoryInPeriod(groupId, period, pattern, &count));
        EXPECT_EQ(count,
                  static_cast<int32_t>(ReferenceOfGroup(groupId, period, pattern, true).size()));
      }
    }
  }
  int32_t count = -1;
  ASSERT_TRUE(cache_->SearchGroupHistoryInPeriod(7004, history::kPeriodAll, "%price%", &count));
  EXPECT_EQ(count, 0);  // while the search finds the message of 1997-01-01 00:00:00
  std::vector<HistoryRecord> found;
  cache_->SearchGroupHistory(7004, history::kPeriodAll, "%price%", found);
  EXPECT_EQ(found.size(), 1u);
}

TEST_F(GroupSearchTest, FirstMessageOfARangeIsTheLowestRowIdInItWithoutNames) {
  const struct {
    int32_t groupId;
    int64_t from;
    int64_t to;
  } kRanges[] = {
      {7001, kNow - 30 * kDay, kNow},            // g2 (stored first) before g9 (earlier in time)
      {7001, kNow - 15 * kDay, kNow},            // g2
      {7001, kNow - 3 * kDay, kNow - 3 * kDay},  // empty
      {7001, kNow - 3 * kDay, kNow - 2 * kDay},  // from included
      {7001, kNow - 4 * kDay, kNow - 3 * kDay},  // to excluded
      {7001, kNow, kIn2040 + 1},
      {7009, 0, kNow},
  };
  for (const auto& c : kRanges) {
    SCOPED_TRACE(std::to_string(c.groupId) + " [" + std::to_string(c.from) + ", " +
                 std::to_string(c.to) + ")");
    const std::vector<int32_t> reference = Ids(Db().query(
        "SELECT id_ FROM GroupMessage_ WHERE groupID_=? AND DateTime(Clienttime_)>=DateTime(?) "
        "AND DateTime(Clienttime_)<DateTime(?) ORDER BY id_ LIMIT 1",
        {NumberToText(c.groupId), history::MomentToText(c.from), history::MomentToText(c.to)}));
    HistoryRecord first;
    first.msgGuid = "untouched";
    const bool found = cache_->GetGroupHistoryInRangeFlat(c.groupId, c.from, c.to, &first);
    ASSERT_EQ(found, !reference.empty());
    if (found) {
      EXPECT_EQ(first.msgId, reference.front());
      EXPECT_EQ(first.groupName, "");
      EXPECT_EQ(first.userName, "");
    } else {
      EXPECT_EQ(first.msgGuid, "untouched");
    }
  }
}

TEST_F(GroupSearchTest, MessagesOfTheFormerGroupsComeInRowIdOrder) {
  std::vector<GroupMsgInfo> messages{testing::GroupMessage("kept", 1, 1, kNow, "")};
  EXPECT_EQ(cache_->GetMyGroupsMessageList(messages), 1);
  std::vector<std::string> reference{"kept"};
  for (const litesql::Record& row :
       Db().query("SELECT msgGuid_ FROM GroupMessage_ WHERE "
                  "DateTime(Clienttime_)>DateTime('1997-01-01 00:00:00') AND groupID_ IN (?, ?) "
                  "ORDER BY id_",
                  {"7002", "7003"})) {
    reference.push_back(row.at(0));
  }
  EXPECT_EQ(testing::InfoGuids(messages), reference);
  EXPECT_EQ(reference.size(), 5u);
}

TEST_F(GroupSearchTest, PicturesOfMyGroupsAreListedOnceInByteOrder) {
  images_.AddGroupChatImages({{"g1", 7003, 31, "b.png"},
                              {"g3", 7002, 32, "a.png"},
                              {"g2", 7001, 31, "c.png"},
                              {"g5", 7009, 31, "b.png"}});
  for (int selector : {1, 2}) {
    SCOPED_TRACE(selector);
    std::vector<ChatImageInfo> rows;
    std::vector<std::string> names{"z.png", "a.png"};
    if (selector == 1) {
      images_.GetMyGroupsChatImages1(rows, names);
    } else {
      images_.GetMyGroupsChatImages2(rows, names);
    }
    // The user's groups are of categories 0, 5 and 4999, and groups not in the list count as
    // uncategorised: both selectors take every picture.
    EXPECT_EQ(rows.size(), 4u);
    std::vector<std::string> reference;
    for (const litesql::Record& row :
         Db().query("SELECT image_ FROM GroupChatImage_ UNION SELECT 'z.png' UNION "
                    "SELECT 'a.png' ORDER BY 1")) {
      reference.push_back(row.at(0));
    }
    EXPECT_EQ(names, reference);
  }
}

}  // namespace
}  // namespace velotrix::history_search_test
