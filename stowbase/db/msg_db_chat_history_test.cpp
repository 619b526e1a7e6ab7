// The chat history queries of MsgDB.db: unread messages and counts, labels from the caches,
// keyword searches, the views of one contact, and the read mark of calls and files.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "db/history_query.h"
#include "db/msg_db_access.h"
#include "litesql/datasource.h"
#include "litesql/testing/test_support.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::ChatMessage;
using testing::CountRows;
using testing::Guids;
using testing::kNow;
using testing::LocalMoment;
using Row = MsgDatabase::ChatMsg;
using GuidList = std::vector<std::string>;

constexpr int32_t kSelf = 1000;
constexpr int32_t kAnn = 2001;      // contact group 7 "Colleagues"
constexpr int32_t kBob = 2002;      // contact group 8 "Family"
constexpr int32_t kDeleted = 2003;  // a deleted contact of group 7 with history
constexpr int32_t kStranger = 3001;
constexpr int32_t kVisible = 3002;  // a stranger shown in the list

class MsgDBChatHistory : public testing::MsgDBTest {
 protected:
  MsgDBChatHistory() {
    links_->userId = kSelf;
    links_->AddFriend(kAnn, 7, "Ann");
    links_->AddFriend(kBob, 8, "Bob");
    links_->AddFriend(kDeleted, 7, "Dee");
    links_->friends[kDeleted].isDeleted = true;
    links_->contactGroupMembers[7] = {kAnn};
    links_->deletedInDb = {kDeleted};
    links_->deletedWithHistory = {kDeleted};
    links_->visibleStrangers = {kVisible};
    links_->groupMap[7] = ContactGroupInfo{7, "Colleagues"};
    links_->groupMap[8] = ContactGroupInfo{8, "Family"};
    links_->groupMap[4999] = ContactGroupInfo{4999, "Strangers"};
  }
  void Store(const ChatMsgInfo& message) { ASSERT_TRUE(access_->InsertChatMsg(message)); }
  void Store(const std::string& guid, int32_t from, int32_t to, int64_t time,
             const std::string& text, int32_t type = 0) {
    Store(ChatMessage(guid, from, to, time, text, type));
  }
  void SetTimeText(const std::string& guid, const std::string& text) {
    Db().execute("UPDATE ChatMsg_ SET clienttime_=? WHERE msgGuid_=?", {text, guid});
  }
};

TEST_F(MsgDBChatHistory, UnreadMessagesOfOneSender) {
  Store("text", kAnn, kSelf, kNow, "hi", CHATMSG_TEXT);
  Store("text1", kAnn, kSelf, kNow, "hi", CHATMSG_TEXT_TYPE1);
  Store("call", kAnn, kSelf, kNow, "", CHATMSG_AVCALL);
  Store("shake", kAnn, kSelf, kNow, "", CHATMSG_SHAKE);
  Store("file", kAnn, kSelf, kNow, "", CHATMSG_OFFLINE_FILE);
  ChatMsgInfo read = ChatMessage("read", kAnn, kSelf, kNow, "hi");
  read.isRead = true;
  Store(read);
  Store("bob", kBob, kSelf, kNow, "hi");
  Store("1997", kAnn, kSelf, kNow, "hi");
  SetTimeText("1997", "1997-01-01 00:00:00");

  std::vector<ChatMsgInfo> all;
  ASSERT_TRUE(access_->GetUnreadChatMsgsFrom(kAnn, all));
  EXPECT_EQ(testing::InfoGuids(all), (GuidList{"text", "text1", "call", "shake", "file"}));
  std::vector<ChatMsgInfo> texts;
  ASSERT_TRUE(access_->GetUnreadTextMsgsFrom(kAnn, texts));
  EXPECT_EQ(testing::InfoGuids(texts), GuidList{"text"});
}

// The statements `read` runs, as the verbose echo shows them.
std::vector<std::string> StatementsOf(litesql::Database& db, const std::function<void()>& read) {
  litesql::testing::ScopedDebugOutput debug;
  db.verbose = true;
  ::testing::internal::CaptureStderr();
  read();
  const std::string echoed = ::testing::internal::GetCapturedStderr();
  db.verbose = false;
  std::vector<std::string> statements;
  size_t at = 0;
  for (size_t end; (end = echoed.find('\n', at)) != std::string::npos; at = end + 1) {
    statements.push_back(echoed.substr(at, end - at));
  }
  return statements;
}

// SQLite's plan of a statement, its values left NULL.
std::string PlanOf(const litesql::Database& db, const std::string& statement) {
  const litesql::Params nulls(std::count(statement.begin(), statement.end(), '?'));
  std::string plan;
  for (const litesql::Record& step : db.query("EXPLAIN QUERY PLAN " + statement, nulls)) {
    plan += step.back() + "\n";
  }
  return plan;
}

// The unread reads state the unread index's own condition, so SQLite reads the sender's unread
// rows through it instead of every row of the sender.
TEST_F(MsgDBChatHistory, UnreadReadsGoThroughTheUnreadIndex) {
  Store("text", kAnn, kSelf, kNow, "hi");
  const struct {
    const char* name;
    std::function<void()> read;
  } cases[] = {
      {"unread of a sender",
       [&] {
         std::vector<ChatMsgInfo> out;
         EXPECT_TRUE(access_->GetUnreadChatMsgsFrom(kAnn, out));
       }},
      {"unread texts of a sender",
       [&] {
         std::vector<ChatMsgInfo> out;
         EXPECT_TRUE(access_->GetUnreadTextMsgsFrom(kAnn, out));
       }},
      {"unread counts",
       [&] {
         std::map<int32_t, int32_t> counts;
         EXPECT_TRUE(access_->CountUnreadChatMsgs(counts));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> statements = StatementsOf(*access_->GetDatabase(), c.read);
    ASSERT_EQ(statements.size(), 1u);
    EXPECT_NE(PlanOf(Db(), statements[0]).find("INDEX ChatMsg_unread_"), std::string::npos)
        << statements[0] << "\n"
        << PlanOf(Db(), statements[0]);
  }
}

TEST_F(MsgDBChatHistory, UnreadCountsLeaveOutHiddenStrangers) {
  for (int i = 0; i < 3; ++i) Store("ann" + std::to_string(i), kAnn, kSelf, kNow, "x");
  Store("stranger", kStranger, kSelf, kNow, "x");
  Store("visible", kVisible, kSelf, kNow, "x");
  Store("mine", kSelf, kAnn, kNow, "x");  // counted under its sender, the user
  Store("invalid", kBob, kSelf, kNow, "x");
  SetTimeText("invalid", "");
  ChatMsgInfo read = ChatMessage("read", kBob, kSelf, kNow, "x");
  read.isRead = true;
  Store(read);
  links_->AddFriend(kSelf, -1, "Me");

  std::map<int32_t, int32_t> counts{{kAnn, 10}};
  ASSERT_TRUE(access_->CountUnreadChatMsgs(counts));
  EXPECT_EQ(counts, (std::map<int32_t, int32_t>{{kSelf, 1}, {kAnn, 13}, {kVisible, 1}}));
}

TEST_F(MsgDBChatHistory, RowsAreLabelledWithThePartnersGroupAndName) {
  Store("received", kAnn, kSelf, kNow, "x");
  Store("sent", kSelf, kBob, kNow + 1, "x");
  Store("stranger", kStranger, kSelf, kNow + 2, "x");
  Store("no-group", 2005, kSelf, kNow + 3, "x");
  links_->AddFriend(2005, 55, "Eve");  // contact group 55 is not in the map
  std::vector<HistoryRecord> rows;
  for (int32_t user : {kAnn, kBob, kStranger, 2005}) {
    ASSERT_TRUE(access_->GetContactHistoryList(user, rows));
  }
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].groupName, "Colleagues");
  EXPECT_EQ(rows[0].userName, "Ann");
  EXPECT_EQ(rows[1].groupName, "Family");
  EXPECT_EQ(rows[1].userName, "Bob");
  EXPECT_EQ(rows[2].groupName, "Strangers");  // the default record's group
  EXPECT_EQ(rows[2].userName, "");
  EXPECT_EQ(rows[3].groupName, "");
  EXPECT_EQ(rows[3].userName, "Eve");
  EXPECT_EQ(rows[0].kind, 3);
  EXPECT_EQ(rows[0].msgId, 1);
  EXPECT_EQ(rows[0].time, kNow);
  EXPECT_EQ(rows[1].fromUid, kSelf);
  EXPECT_EQ(rows[1].toUid, kBob);
}

TEST_F(MsgDBChatHistory, DeletedContactsCarryTheLabelOfTheLanguage) {
  Store("d1", kDeleted, kSelf, kNow, "hello");
  const struct {
    int32_t language;
    const char* label;
  } cases[] = {{2052, "\xE5\xB7\xB2\xE5\x88\xA0\xE9\x99\xA4\xE8\x81\x94\xE7\xB3\xBB\xE4\xBA\xBA"},
               {1033, "Deleted Contacts"},
               {1041, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    links_->language = c.language;
    std::vector<HistoryRecord> found;
    ASSERT_TRUE(access_->SearchContactMsgs(kDeleted, 0, "hello", found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].groupName, c.label);
    EXPECT_EQ(found[0].userName, "Dee");
    // The paged search labels by the contact group, whatever the contact's state.
    std::vector<HistoryRecord> page;
    ASSERT_TRUE(access_->SearchContactMsgsPage(kDeleted, 0, "hello", 10, 0, page));
    EXPECT_EQ(page[0].groupName, "Colleagues");
  }
}

TEST_F(MsgDBChatHistory, KeywordsMatchLiterally) {
  const struct {
    const char* guid;
    const char* text;
  } rows[] = {{"percent", "50% off"}, {"fifty", "500 off"},
              {"under", "a_b"},       {"ab", "axb"},
              {"quote", "it's here"}, {"chinese", "\xE4\xBD\xA0\xE5\xA5\xBD world"},
              {"slash", "a/b"},       {"bracket", "[x]"}};
  for (const auto& r : rows) Store(r.guid, kAnn, kSelf, kNow, r.text);
  const struct {
    const char* keyword;
    GuidList found;
  } cases[] = {{"50%", {"percent"}},   {"a_b", {"under"}},
               {"it's", {"quote"}},    {"\xE4\xBD\xA0\xE5\xA5\xBD", {"chinese"}},
               {"WORLD", {"chinese"}}, {"a/b", {"slash"}},
               {"[x]", {"bracket"}},   {"off", {"percent", "fifty"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    std::vector<HistoryRecord> found;
    ASSERT_TRUE(access_->SearchContactMsgs(kAnn, 0, c.keyword, found));
    EXPECT_EQ(Guids(found), c.found);
    int32_t count = -1;
    ASSERT_TRUE(access_->CountContactHistorySearch(kAnn, 0, c.keyword, count));
    EXPECT_EQ(count, static_cast<int32_t>(c.found.size()));
  }
}

// A search of one contact reads the word table when the keyword's words are rare against the
// contact's share of the history, and the contact's own rows when they are common: the same rows
// either way.
TEST_F(MsgDBChatHistory, ContactSearchReadsTheWordTableForRareWords) {
  for (int i = 0; i < 200; ++i) Store("bob" + std::to_string(i), kBob, kSelf, kNow, "common talk");
  for (int i = 0; i < 4; ++i) Store("ann" + std::to_string(i), kAnn, kSelf, kNow, "common");
  Store("rare", kAnn, kSelf, kNow, "a rare word");
  const struct {
    const char* keyword;
    GuidList found;
    bool throughWords;
  } cases[] = {
      {"rare", {"rare"}, true},
      {"COMMON", {"ann0", "ann1", "ann2", "ann3"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyword);
    std::vector<HistoryRecord> found;
    const std::vector<std::string> statements = StatementsOf(*access_->GetDatabase(), [&] {
      EXPECT_TRUE(access_->SearchContactMsgs(kAnn, 0, c.keyword, found));
    });
    EXPECT_EQ(Guids(found), c.found);
    ASSERT_FALSE(statements.empty());
    EXPECT_EQ(statements.back().find("MATCH") != std::string::npos, c.throughWords)
        << statements.back();
  }
}

TEST_F(MsgDBChatHistory, PeriodSearchesIncludeTheStartWhereListsDoNot) {
  Store("1997", kAnn, kSelf, kNow, "x");
  SetTimeText("1997", "1997-01-01 00:00:00");
  Store("old", kAnn, kSelf, kNow - 10 * 86400, "x");
  Store("new", kAnn, kSelf, kNow, "x");
  std::vector<HistoryRecord> all;
  ASSERT_TRUE(access_->SearchContactMsgs(kAnn, 0, "x", all));
  EXPECT_EQ(Guids(all), (GuidList{"1997", "old", "new"}));
  std::vector<HistoryRecord> week;
  ASSERT_TRUE(access_->SearchContactMsgs(kAnn, 1, "x", week));
  EXPECT_EQ(Guids(week), GuidList{"new"});
  int32_t count = 0;
  ASSERT_TRUE(access_->CountContactHistory(kAnn, count));
  EXPECT_EQ(count, 2);
  std::vector<HistoryRecord> list;
  ASSERT_TRUE(access_->GetContactHistoryList(kAnn, list));
  EXPECT_EQ(Guids(list), (GuidList{"old", "new"}));
}

TEST_F(MsgDBChatHistory, PagesFollowTimeThenRowId) {
  Store("b", kAnn, kSelf, kNow, "x");
  Store("a", kSelf, kAnn, kNow - 60, "x");
  Store("c", kAnn, kSelf, kNow, "x");
  Store("d", kAnn, kSelf, kNow + 86400, "x");
  CMsgDBAccess::DayMap page;
  ASSERT_TRUE(access_->GetContactHistoryPageByDay(kAnn, 2, 1, page));
  EXPECT_EQ(testing::DayGuids(page), (GuidList{"b", "c"}));
  CMsgDBAccess::DayMap all;
  ASSERT_TRUE(access_->GetContactHistoryPageByDay(kAnn, 0, 0, all));  // no LIMIT
  EXPECT_EQ(all.size(), 2u);
  EXPECT_EQ(testing::DayGuids(all), (GuidList{"a", "b", "c", "d"}));
  std::vector<HistoryRecord> searched;
  ASSERT_TRUE(access_->SearchContactMsgsPage(kAnn, 0, "x", 3, 0, searched));
  EXPECT_EQ(Guids(searched), (GuidList{"a", "b", "c"}));
  // By row id: the same rows in the order they were stored.
  CMsgDBAccess::DayMap byDay;
  ASSERT_TRUE(access_->GetContactHistoryByDay(kAnn, byDay));
  EXPECT_EQ(testing::DayGuids(byDay), (GuidList{"b", "a", "c", "d"}));
}

TEST_F(MsgDBChatHistory, RangesTakeFromButNotTo) {
  const int64_t from = LocalMoment(2023, 11, 1);
  const int64_t to = LocalMoment(2023, 11, 3);
  HistoryRecord first;
  first.msg = "kept";
  EXPECT_FALSE(access_->GetFirstContactMsgInRange(kAnn, from, to, first));
  EXPECT_EQ(first.msg, "kept");
  Store("at-to", kAnn, kSelf, to, "x");
  Store("at-from", kAnn, kSelf, from, "x");
  Store("inside", kSelf, kAnn, to - 1, "x");
  CMsgDBAccess::DayMap days;
  ASSERT_TRUE(access_->GetContactHistoryInRange(kAnn, from, to, days));
  EXPECT_EQ(testing::DayGuids(days), (GuidList{"at-from", "inside"}));
  ASSERT_TRUE(access_->GetFirstContactMsgInRange(kAnn, from, to, first));
  EXPECT_EQ(first.msgGuid, "at-from");
  EXPECT_EQ(first.groupName, "Colleagues");
  EXPECT_FALSE(access_->GetFirstContactMsgInRange(kAnn, from, from, first));
}

TEST_F(MsgDBChatHistory, SearchesOverGroupsThenDeletedContacts) {
  links_->contactGroupMembers[8] = {kBob};
  Store("bob", kBob, kSelf, kNow, "news");
  Store("dee", kDeleted, kSelf, kNow, "news");
  Store("ann-late", kAnn, kSelf, kNow + 5, "news");
  Store("ann-early", kSelf, kAnn, kNow - 5, "news");
  std::vector<HistoryRecord> found{HistoryRecord{}};
  ASSERT_TRUE(access_->SearchEveryContactHistory(0, "news", found));
  EXPECT_EQ(Guids(found), (GuidList{"", "ann-early", "ann-late", "bob", "dee"}));
  EXPECT_EQ(found[4].groupName,
            "\xE5\xB7\xB2\xE5\x88\xA0\xE9\x99\xA4\xE8\x81\x94\xE7\xB3\xBB\xE4\xBA\xBA");
  EXPECT_EQ(found[1].groupName, "Colleagues");
  // A list operation appends: asked twice, every row is there twice.
  std::vector<HistoryRecord> twice;
  ASSERT_TRUE(access_->SearchContactGroupHistory(8, 0, "news", twice));
  ASSERT_TRUE(access_->SearchContactGroupHistory(8, 0, "news", twice));
  EXPECT_EQ(Guids(twice), (GuidList{"bob", "bob"}));
}

// A search reads its rows straight into display rows: each carries every field its row object
// gives, whatever another program stored in the columns, and a message between two listed contacts
// is shown whole under each of them.
TEST_F(MsgDBChatHistory, SearchRowsCarryEveryFieldOfTheirRow) {
  links_->contactGroupMembers[8] = {kBob};
  ChatMsgInfo file = ChatMessage("file", kAnn, kSelf, kNow, "news file", CHATMSG_P2P_FILE);
  file.fileSize = 4096;
  file.filePath = "C:\\in\\a.txt";
  file.fontFace = "Arial";
  file.fontColor = 255;
  file.fontFlag = 3;
  file.fontSize = 12;
  file.picCount = 2;
  file.picPathName = "a.png|b.png";
  file.isExe = true;
  Store(file);
  Store("between", kAnn, kBob, kNow + 1, "news between");
  Store("odd", kSelf, kBob, kNow + 2, "news odd");
  // Texts in number columns, numbers in text columns, NULLs, a blob.
  Db().execute(
      "UPDATE ChatMsg_ SET msgType_='5x', handleType_=NULL, chattime_=12345, filesize_='77kb', "
      "fontcolor_=NULL, fontflag_='x', fontsize_=1e3, piccount_='-3', isExe_='true', "
      "filepath_=CAST('p' AS BLOB), fontface_=NULL WHERE msgGuid_='odd'");
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(access_->SearchEveryContactHistory(0, "news", found));
  ASSERT_EQ(Guids(found), (GuidList{"file", "between", "between", "odd"}));
  std::map<std::string, HistoryRecord> rows;
  for (const Row& row : litesql::select<Row>(Db()).all()) {
    history::ChatRowToHistory(row, rows[row.msgGuid.value()]);
  }
  for (const HistoryRecord& record : found) {
    SCOPED_TRACE(record.msgGuid);
    const HistoryRecord& row = rows.at(record.msgGuid);
    const auto fields = [](const HistoryRecord& r) {
      return std::make_tuple(r.isGroupMsg, r.kind, r.handleType, r.msgId, r.msgGuid, r.toUid,
                             r.fromUid, r.time, r.chatTime, r.fileSize, r.filePath, r.fontFace,
                             r.fontColor, r.fontFlag, r.fontSize, r.msg, r.picCount, r.picPathName,
                             r.isExe);
    };
    EXPECT_EQ(fields(record), fields(row));
  }
  EXPECT_EQ(found[0].fileSize, 4096);
  EXPECT_EQ(found[0].time, kNow);
  EXPECT_EQ(found[1].userName, "Ann");
  EXPECT_EQ(found[2].userName, "Ann");
  EXPECT_EQ(found[3].userName, "Bob");
}

// A search with a large result makes its records with a few threads: it gives each listed
// person's rows in the order of their time texts and row ids, each with every field of its row
// and its partner's labels, a row between two listed contacts under each of them.
TEST_F(MsgDBChatHistory, LargeSearchGivesEveryPersonsRowsInOrder) {
  links_->contactGroupMembers[8] = {kBob};
  const int32_t pairs[][2] = {
      {kAnn, kSelf}, {kSelf, kBob}, {kAnn, kBob}, {kDeleted, kSelf}, {kStranger, kSelf}};
  std::vector<ChatMsgInfo> messages;
  for (int i = 0; i < 30000; ++i) {
    // Times out of row order and many alike, which the row id orders.
    ChatMsgInfo message = ChatMessage("m" + std::to_string(i), pairs[i % 5][0], pairs[i % 5][1],
                                      kNow + (i * 7919) % 5000, "news " + std::to_string(i));
    message.fontSize = i % 13;
    message.picPathName = i % 3 == 0 ? "a.png" : "";
    messages.push_back(std::move(message));
  }
  ASSERT_TRUE(access_->InsertChatMsgs(messages));
  std::vector<HistoryRecord> found;
  ASSERT_TRUE(access_->SearchEveryContactHistory(0, "news", found));

  const std::vector<Row> rows = litesql::select<Row>(Db()).all();
  std::vector<HistoryRecord> expected;
  const std::map<int32_t, std::string> names{{kAnn, "Ann"}, {kBob, "Bob"}, {kDeleted, "Dee"}};
  const std::map<int32_t, std::string> groups{{kAnn, "Colleagues"}, {kBob, "Family"}};
  for (const int32_t person : {kAnn, kBob, kDeleted}) {
    std::vector<const Row*> of;
    for (const Row& row : rows) {
      const std::string id = std::to_string(person);
      if (row.fromuid.value() == id || row.touid.value() == id) of.push_back(&row);
    }
    std::sort(of.begin(), of.end(), [](const Row* a, const Row* b) {
      return std::make_tuple(a->clienttime.value(), a->id.value()) <
             std::make_tuple(b->clienttime.value(), b->id.value());
    });
    for (const Row* row : of) {
      HistoryRecord& record = expected.emplace_back();
      history::ChatRowToHistory(*row, record);
      const int32_t partner = record.fromUid == kSelf ? record.toUid : record.fromUid;
      record.userName = names.at(partner);
      record.groupName = person == kDeleted ? "\xE5\xB7\xB2\xE5\x88\xA0\xE9\x99\xA4\xE8\x81\x94"
                                              "\xE7\xB3\xBB\xE4\xBA\xBA"
                                            : groups.at(partner);
    }
  }
  ASSERT_EQ(found.size(), 30000u);  // the 6,000 messages from Ann to Bob twice
  ASSERT_EQ(Guids(found), Guids(expected));
  const auto fields = [](const HistoryRecord& r) {
    return std::make_tuple(r.groupName, r.userName, r.isGroupMsg, r.kind, r.handleType, r.msgId,
                           r.msgGuid, r.toUid, r.fromUid, r.time, r.chatTime, r.fileSize,
                           r.filePath, r.fontFace, r.fontColor, r.fontFlag, r.fontSize, r.msg,
                           r.picCount, r.picPathName, r.isExe);
  };
  int differences = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    if (fields(found[i]) != fields(expected[i]) && ++differences <= 3) {
      ADD_FAILURE() << "row " << i << " (" << found[i].msgGuid << ") differs";
    }
  }
  EXPECT_EQ(differences, 0);
}

TEST_F(MsgDBChatHistory, CallAndFileReadMarksLeaveTextsAndShakes) {
  const int32_t types[] = {CHATMSG_TEXT,  CHATMSG_TEXT_TYPE1, CHATMSG_AVCALL,      CHATMSG_P2P_CALL,
                           CHATMSG_SHAKE, CHATMSG_P2P_FILE,   CHATMSG_OFFLINE_FILE};
  for (int32_t type : types) {
    Store("ann" + std::to_string(type), kAnn, kSelf, kNow, "", type);
    Store("bob" + std::to_string(type), kSelf, kBob, kNow, "", type);
  }
  ASSERT_TRUE(access_->MarkCallAndFileMsgsRead(kBob));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), 4);
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true && Row::Touid == "2002"), 4);
  ASSERT_TRUE(access_->MarkCallAndFileMsgsRead(0));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), 8);
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == false &&
                                     (Row::MsgType == 0 || Row::MsgType == 1 || Row::MsgType == 4)),
            6);
}

TEST_F(MsgDBChatHistory, LastMessageIdAndHistoryPresence) {
  int32_t last = -1;
  ASSERT_TRUE(access_->GetLastChatMsgId(last));
  EXPECT_EQ(last, 0);
  EXPECT_FALSE(access_->HasChatHistoryWith(kAnn));
  ChatMsgInfo message = ChatMessage("a", kSelf, kAnn, kNow, "x");
  message.msgId = 41;
  Store(message);
  message.msgGuid = "b";
  message.msgId = 40;
  Store(message);
  ASSERT_TRUE(access_->GetLastChatMsgId(last));
  EXPECT_EQ(last, 40);  // the newest row's, not the largest
  EXPECT_TRUE(access_->HasChatHistoryWith(kAnn));
  EXPECT_FALSE(access_->HasChatHistoryWith(kBob));
  Db().execute("UPDATE ChatMsg_ SET msgid_='n/a' WHERE msgGuid_='b'");
  ASSERT_TRUE(access_->GetLastChatMsgId(last));
  EXPECT_EQ(last, 0);
}

// A stored time of the hour that repeats when the clocks go back reads as its earlier moment on
// every read path, whatever row was read before it in the same query.
TEST_F(MsgDBChatHistory, RepeatedHourReadsAsItsEarlierMomentOnEveryPath) {
  testing::ScopedTimeZone berlin("CET-1CEST,M3.5.0,M10.5.0/3");
  constexpr int64_t kSummer = 1698535800;       // 2023-10-29 01:30:00 CEST
  constexpr int64_t kRepeatEarly = 1698539400;  // 02:30:00 CEST
  constexpr int64_t kRepeatLate = 1698543000;   // 02:30:00 CET, the same text
  constexpr int64_t kWinter = 1698546600;       // 03:30:00 CET
  // Read in row-id order, the repeated time comes after a winter and after a summer time.
  Store("winter", kAnn, kSelf, kWinter, "news");
  Store("late", kAnn, kSelf, kRepeatLate, "news");
  Store("summer", kAnn, kSelf, kSummer, "news");
  Store("early", kAnn, kSelf, kRepeatEarly, "news");
  const std::map<std::string, int64_t> expected{
      {"winter", kWinter}, {"late", kRepeatEarly}, {"summer", kSummer}, {"early", kRepeatEarly}};
  const auto check = [&](const std::string& path, const std::string& guid, int64_t time) {
    SCOPED_TRACE(path + " " + guid);
    EXPECT_EQ(time, expected.at(guid));
  };
  std::vector<HistoryRecord> records;
  ASSERT_TRUE(access_->SearchEveryContactHistory(0, "news", records));
  for (const HistoryRecord& r : records) check("search over all", r.msgGuid, r.time);
  records.clear();
  ASSERT_TRUE(access_->SearchContactMsgs(kAnn, 0, "news", records));
  for (const HistoryRecord& r : records) check("contact search", r.msgGuid, r.time);
  records.clear();
  ASSERT_TRUE(access_->GetContactHistoryList(kAnn, records));
  for (const HistoryRecord& r : records) check("list", r.msgGuid, r.time);
  EXPECT_EQ(records.size(), 4u);
  std::vector<ChatMsgInfo> infos;
  ASSERT_TRUE(access_->GetContactChatMessages(kAnn, infos));
  for (const ChatMsgInfo& i : infos) check("messages", i.msgGuid, i.timeClient);
  EXPECT_EQ(infos.size(), 4u);
}

// A time text that does not read as a time raises no error out of the reader: the row is shown
// with the moment 0 and the rest of the view comes back.
TEST_F(MsgDBChatHistory, UnreadableTimeTextReadsAsMomentZero) {
  Store("odd", kSelf, kAnn, kNow, "x");
  Store("fine", kAnn, kSelf, kNow, "x");
  // A Julian day number: SQLite reads it as a date, the fixed-place reader does not.
  SetTimeText("odd", "2460263.5");
  std::vector<HistoryRecord> list;
  ASSERT_TRUE(access_->GetContactHistoryList(kAnn, list));
  // In the page view's order: the time text, then the row id.
  ASSERT_EQ(Guids(list), (GuidList{"fine", "odd"}));
  EXPECT_EQ(list[1].time, 0);
  CMsgDBAccess::DayMap days;
  ASSERT_TRUE(access_->GetContactHistoryByDay(kAnn, days));
  EXPECT_EQ(days.begin()->first, LocalMoment(1970, 1, 1));
  std::vector<ChatMsgInfo> infos;
  ASSERT_TRUE(access_->GetContactChatMessages(kAnn, infos));
  EXPECT_EQ(infos[0].timeClient, 0);

  // A message sent to the contact is read whatever its time text, even one SQLite cannot read:
  // its conversion raises no error out of the whole read.
  Store("garbled", kSelf, kAnn, kNow, "x");
  SetTimeText("garbled", "not a time");
  infos.clear();
  ASSERT_TRUE(access_->GetContactChatMessages(kAnn, infos));
  ASSERT_EQ(testing::InfoGuids(infos), (GuidList{"odd", "fine", "garbled"}));
  EXPECT_EQ(infos[2].timeClient, 0);
}

}  // namespace
}  // namespace velotrix
