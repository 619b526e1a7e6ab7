// The chat message store and the chat pictures of MsgDB.db: storing (times, guids, every field),
// the contact reads and deletes, read marks, file paths, and the picture rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "db/msg_db_access.h"
#include "litesql/testing/test_support.h"
#include "public/text_join.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::ChatMessage;
using testing::CountRows;
using testing::InfoGuids;
using testing::kNow;
using Row = MsgDatabase::ChatMsg;
using Guids = std::vector<std::string>;

constexpr int32_t kSelf = 1000;

class MsgDBChatStore : public testing::MsgDBTest {
 protected:
  void Store(const ChatMsgInfo& message) { ASSERT_TRUE(access_->InsertChatMsg(message)); }
  Guids ContactGuids(int32_t userId) {
    std::vector<ChatMsgInfo> out;
    EXPECT_TRUE(access_->GetContactChatMessages(userId, out));
    return InfoGuids(out);
  }
};

TEST_F(MsgDBChatStore, StoredMessageReadsBackWithItsRowIdAsMsgId) {
  ChatMsgInfo in = ChatMessage("g-1", 2001, kSelf, kNow, "\xE4\xBD\xA0\xE5\xA5\xBD 'quoted'", 5);
  in.msgId = 7;
  in.handleType = ChatHandleType::kRejected;
  in.chatTime = 123;
  in.fileId = -9;
  in.fileSize = 4096;
  in.filePath = "\\home\\a\\f.txt";
  in.fontFace = "Song";
  in.fontColor = 0xFF00FF;
  in.fontFlag = 3;
  in.fontSize = 12;
  in.picCount = 2;
  in.picPathName = "a.png*b.png";
  in.isExe = true;
  in.isRead = true;
  Store(in);
  std::vector<ChatMsgInfo> out;
  ASSERT_TRUE(access_->GetContactChatMessages(2001, out));
  ASSERT_EQ(out.size(), 1u);
  const ChatMsgInfo& read = out[0];
  EXPECT_EQ(read.msgId, 1);  // the row id, not 7
  EXPECT_EQ(read.msgType, 5);
  EXPECT_EQ(read.handleType, ChatHandleType::kRejected);
  EXPECT_EQ(read.msgGuid, "g-1");
  EXPECT_EQ(read.toUid, kSelf);
  EXPECT_EQ(read.fromUid, 2001);
  EXPECT_EQ(read.timeClient, kNow);
  EXPECT_EQ(read.chatTime, 123);
  EXPECT_EQ(read.fileId, -9);
  EXPECT_EQ(read.fileSize, 4096);
  EXPECT_EQ(read.filePath, in.filePath);
  EXPECT_EQ(read.fontFace, "Song");
  EXPECT_EQ(read.fontColor, 0xFF00FF);
  EXPECT_EQ(read.fontFlag, 3);
  EXPECT_EQ(read.fontSize, 12);
  EXPECT_EQ(read.msg, in.msg);
  EXPECT_EQ(read.picCount, 2);
  EXPECT_EQ(read.picPathName, "a.png*b.png");
  EXPECT_TRUE(read.isExe);
  EXPECT_TRUE(read.isRead);
  const std::vector<Row> rows = litesql::select<Row>(Db()).all();
  EXPECT_EQ(rows[0].msgid.value(), "7");
  EXPECT_EQ(rows[0].handleType.value(), 2);  // the number the file holds
  EXPECT_EQ(rows[0].timeclient.value(), kNow);
}

// The writer's batches bind rows without row objects: every column, its value and its kind, is
// what a row object stores.
TEST_F(MsgDBChatStore, BatchRowsAreTheRowsOfSingleInserts) {
  ChatMsgInfo full = ChatMessage("", -2001, kSelf, kNow, "\xE4\xBD\xA0\xE5\xA5\xBD 'quoted'", 5);
  full.msgId = -7;
  full.handleType = ChatHandleType::kRejected;
  full.chatTime = 123;
  full.fileId = -9;
  full.fileSize = 4096;
  full.filePath = "\\home\\a\\f.txt";
  full.fontFace = "Song";
  full.fontColor = 0xFF00FF;
  full.fontFlag = 3;
  full.fontSize = 12;
  full.picCount = 2;
  full.picPathName = "a.png*b.png";
  full.isExe = true;
  full.isRead = true;
  const ChatMsgInfo early = ChatMessage("", 2001, kSelf, 0, "");  // the server time, empty texts
  for (const ChatMsgInfo& record : {full, early}) {
    ChatMsgInfo single = record;
    single.msgGuid = "single";
    ChatMsgInfo batch = record;
    batch.msgGuid = "batch";
    Store(single);
    ASSERT_TRUE(access_->InsertChatMsgs({batch, batch}));  // the second copy is dropped
    EXPECT_EQ(testing::StoredValues(Db(), "ChatMsg_", "batch"),
              testing::StoredValues(Db(), "ChatMsg_", "single"));
    EXPECT_EQ(CountRows<Row>(Db()), 2);
    ASSERT_TRUE(access_->DeleteAllChatMsgs());
  }
  // Without a guid, each gets a new one.
  ASSERT_TRUE(access_->InsertChatMsgs({early, early}));
  EXPECT_EQ(CountRows<Row>(Db(), Row::MsgGuid != ""), 2);
}

TEST_F(MsgDBChatStore, EarlyTimesBecomeTheServerTimeInBothColumns) {
  links_->serverTime = 1600000000;
  const struct {
    const char* guid;
    int32_t time;
    int32_t stored;
  } cases[] = {
      {"zero", 0, 1600000000}, {"limit", 852048000, 1600000000}, {"after", 852048001, 852048001}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid);
    Store(ChatMessage(c.guid, 2001, kSelf, c.time, "x"));
    const std::vector<Row> rows = litesql::select<Row>(Db(), Row::MsgGuid == c.guid).all();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].timeclient.value(), c.stored);
    EXPECT_EQ(rows[0].clienttime.value(), history::TimeToText(c.stored));
  }
}

// Messages without a guid shared the empty guid, and the unique column dropped every one after
// the first as a duplicate.
TEST_F(MsgDBChatStore, MessagesWithoutGuidAreAllKept) {
  Store(ChatMessage("", 2001, kSelf, kNow, "one"));
  Store(ChatMessage("", 2001, kSelf, kNow, "two"));
  Store(ChatMessage("same", 2001, kSelf, kNow, "three"));
  Store(ChatMessage("same", 2001, kSelf, kNow, "dropped"));
  std::vector<ChatMsgInfo> all;
  ASSERT_TRUE(access_->GetAllChatMessages(all));
  ASSERT_EQ(all.size(), 3u);
  EXPECT_FALSE(all[0].msgGuid.empty());
  EXPECT_NE(all[0].msgGuid, all[1].msgGuid);
  EXPECT_EQ(all[2].msg, "three");
}

TEST_F(MsgDBChatStore, ContactReadsTakeSentMessagesWhateverTheirTime) {
  Store(ChatMessage("from-p", 2001, kSelf, kNow, "x"));
  Store(ChatMessage("to-p", kSelf, 2001, kNow, "x"));
  Store(ChatMessage("from-p-1996", 2001, kSelf, kNow, "x"));
  Store(ChatMessage("to-p-1996", kSelf, 2001, kNow, "x"));
  Store(ChatMessage("other", 2002, kSelf, kNow, "x"));
  Db().execute("UPDATE ChatMsg_ SET clienttime_='1996-12-31 23:00:00' WHERE msgGuid_ LIKE '%1996'");
  EXPECT_EQ(ContactGuids(2001), (Guids{"from-p", "to-p", "to-p-1996"}));
  std::vector<ChatMsgInfo> all;
  ASSERT_TRUE(access_->GetAllChatMessages(all));
  EXPECT_EQ(InfoGuids(all), (Guids{"from-p", "to-p", "other"}));
}

TEST_F(MsgDBChatStore, GroupAndDeletedContactReadsAndDeletesGoMemberByMember) {
  links_->AddFriend(2001, 7, "Ann");
  links_->AddFriend(2002, 7, "Bob");
  links_->AddFriend(2003, 8, "Cid");
  links_->deletedWithHistory = {2003};
  for (int32_t id : {2002, 2001, 2003}) {
    Store(ChatMessage("m" + std::to_string(id), id, kSelf, kNow, "x"));
  }
  std::vector<ChatMsgInfo> members;
  ASSERT_TRUE(access_->GetContactGroupChatMessages(7, members));
  EXPECT_EQ(InfoGuids(members), (Guids{"m2001", "m2002"}));
  std::vector<ChatMsgInfo> deleted;
  ASSERT_TRUE(access_->GetDeletedContactsChatMessages(deleted));
  EXPECT_EQ(InfoGuids(deleted), (Guids{"m2003"}));

  EXPECT_TRUE(access_->DeleteContactGroupChatMsgs(99));  // no members: nothing to do
  ASSERT_TRUE(access_->DeleteDeletedContactsChatMsgs());
  EXPECT_EQ(ContactGuids(2003), Guids{});
  ASSERT_TRUE(access_->DeleteContactGroupChatMsgs(7));
  EXPECT_EQ(CountRows<Row>(Db()), 0);
}

TEST_F(MsgDBChatStore, DeletesByGuidContactAndAll) {
  Store(ChatMessage("a", 2001, kSelf, kNow, "x"));
  Store(ChatMessage("b", kSelf, 2001, kNow, "x"));
  Store(ChatMessage("c", 2002, kSelf, kNow, "x"));
  Store(ChatMessage("d", 2002, kSelf, kNow, "x"));
  ASSERT_TRUE(access_->DeleteChatMsg("d"));
  ASSERT_TRUE(access_->DeleteContactChatMsgs(2001));
  std::vector<ChatMsgInfo> all;
  ASSERT_TRUE(access_->GetAllChatMessages(all));
  EXPECT_EQ(InfoGuids(all), Guids{"c"});
  ASSERT_TRUE(access_->DeleteAllChatMsgs());
  EXPECT_EQ(CountRows<Row>(Db()), 0);
}

TEST_F(MsgDBChatStore, ReadMarksOfOneSenderAndOfAll) {
  Store(ChatMessage("zero", 0, kSelf, kNow, "x"));
  Store(ChatMessage("ann", 2001, kSelf, kNow, "x"));
  Store(ChatMessage("sent", kSelf, 0, kNow, "x"));
  ASSERT_TRUE(access_->MarkContactChatMsgsRead(0));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), 1);
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true && Row::MsgGuid == "zero"), 1);
  ASSERT_TRUE(access_->MarkAllChatMsgsRead());
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == false), 0);
}

// A listed mark marks the sender's rows it names, by guid or row id, past the number of values a
// statement takes, and no other row; a failure marks none of them.
TEST_F(MsgDBChatStore, ListedReadMarkMarksTheNamedRowsOfTheSender) {
  constexpr int kMany = 1200;
  std::vector<ChatMsgInfo> messages;
  for (int i = 0; i < kMany; ++i) {
    messages.push_back(ChatMessage(JoinText("g", i), 2001, kSelf, kNow, "x"));
  }
  messages.push_back(ChatMessage("unlisted", 2001, kSelf, kNow, "x"));
  messages.push_back(ChatMessage("other-sender", 2002, kSelf, kNow, "x"));
  ASSERT_TRUE(access_->InsertChatMsgs(messages));
  std::vector<std::string> guids{"other-sender", "never-stored"};
  for (int i = 0; i < kMany - 100; ++i) guids.push_back(JoinText("g", i));
  std::vector<int64_t> rowIds;
  for (const litesql::Record& row : Db().query(
           "SELECT id_ FROM ChatMsg_ WHERE msgGuid_ IN ('g1100', 'g1199', 'other-sender')")) {
    rowIds.push_back(std::stoll(row.at(0)));
  }

  testing::InjectFault(Db(), "ChatMsg_", "UPDATE", "NEW.msgGuid_ = 'g1199'");
  EXPECT_FALSE(access_->MarkListedChatMsgsRead(2001, guids, rowIds));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), 0);
  Db().execute("DROP TRIGGER injected_UPDATE_ChatMsg_");

  ASSERT_TRUE(access_->MarkListedChatMsgsRead(2001, guids, rowIds));
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == true), kMany - 100 + 2);
  // g1100 to g1199 but the two named by row id, and two more.
  EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == false), 100);
  for (const char* unread : {"unlisted", "other-sender", "g1101", "g1198"}) {
    EXPECT_EQ(CountRows<Row>(Db(), Row::Isread == false && Row::MsgGuid == unread), 1) << unread;
  }
}

// A listed mark finds each named row through its key, the unique guid index or the row id,
// however long the list: a plan through the sender's unread rows (ChatMsg_unread_) reads all of
// them once per statement, which costs a backlog the square of its length. Checked on the plans
// of the statements the mark sends.
TEST_F(MsgDBChatStore, ListedReadMarkFindsEachNamedRowByItsKey) {
  struct Case {
    const char* name;
    size_t guids;
    size_t rowIds;
    size_t statements;
    const char* search;  // what every plan line must show
  };
  const Case cases[] = {
      {"one guid", 1, 0, 1, "USING INDEX sqlite_autoindex_ChatMsg__1 (msgGuid_=?)"},
      {"guids over two statements", 501, 0, 2,
       "USING INDEX sqlite_autoindex_ChatMsg__1 (msgGuid_=?)"},
      {"one row id", 0, 1, 1, "USING INTEGER PRIMARY KEY (rowid=?)"},
      {"row ids over two statements", 0, 501, 2, "USING INTEGER PRIMARY KEY (rowid=?)"},
  };
  // The file holds the index that the plan must not take.
  ASSERT_FALSE(Db().query("SELECT 1 FROM sqlite_master WHERE name='ChatMsg_unread_'").empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> guids;
    std::vector<int64_t> rowIds;
    for (size_t i = 0; i < c.guids; ++i) guids.push_back(JoinText("g", i));
    for (size_t i = 0; i < c.rowIds; ++i) rowIds.push_back(static_cast<int64_t>(i) + 1);
    std::string sent;
    {
      litesql::testing::ScopedDebugOutput debug;
      access_->GetDatabase()->verbose = true;
      ::testing::internal::CaptureStderr();
      const bool marked = access_->MarkListedChatMsgsRead(2001, guids, rowIds);
      access_->GetDatabase()->verbose = false;
      sent = ::testing::internal::GetCapturedStderr();
      ASSERT_TRUE(marked);
    }
    size_t listed = 0;
    std::istringstream lines(sent);
    for (std::string sql; std::getline(lines, sql);) {
      if (sql.find(" IN (?") == std::string::npos) continue;
      ++listed;
      const litesql::Params unbound(static_cast<size_t>(std::count(sql.begin(), sql.end(), '?')),
                                    std::string());
      const litesql::Records plan = Db().query("EXPLAIN QUERY PLAN " + sql, unbound);
      ASSERT_FALSE(plan.empty()) << sql;
      for (const litesql::Record& step : plan) {
        const std::string& detail = step.back();
        // "EXECUTE LIST SUBQUERY": the list itself, built once per statement.
        if (detail.find("LIST SUBQUERY") != std::string::npos) continue;
        EXPECT_NE(detail.find(c.search), std::string::npos) << detail;
      }
    }
    EXPECT_EQ(listed, c.statements);
  }
}

TEST_F(MsgDBChatStore, FilePathOfTheNewestMessageOfTheFile) {
  ChatMsgInfo older = ChatMessage("old", 2001, kSelf, kNow - 60, "", 5);
  older.fileId = 42;
  older.filePath = "old.bin";
  ChatMsgInfo newer = older;
  newer.msgGuid = "new";
  newer.timeClient = static_cast<int32_t>(kNow);
  newer.filePath = "new.bin";
  Store(newer);
  Store(older);
  std::string path = "kept";
  ASSERT_TRUE(access_->GetFileMsgPath(2001, 43, path));
  EXPECT_EQ(path, "kept");
  ASSERT_TRUE(access_->GetFileMsgPath(2001, 42, path));
  EXPECT_EQ(path, "new.bin");
}

TEST_F(MsgDBChatStore, FailedInsertIsReportedAndTheNextOneStored) {
  testing::InjectFault(Db(), "ChatMsg_", "INSERT");
  EXPECT_FALSE(access_->InsertChatMsg(ChatMessage("a", 2001, kSelf, kNow, "x")));
  Db().execute("DROP TRIGGER injected_INSERT_ChatMsg_");
  EXPECT_TRUE(access_->InsertChatMsg(ChatMessage("a", 2001, kSelf, kNow, "x")));
  EXPECT_EQ(CountRows<Row>(Db()), 1);
}

// ---- reads beside the writes ----

// The unread counts read the file without the chat cache's lock: rows added after a read are told
// by their row ids, every other change of stored rows by the change count.
TEST_F(MsgDBChatStore, RowChangesCountEveryChangeButNewRows) {
  Store(ChatMessage("a", 2001, kSelf, kNow, "x"));
  const struct {
    const char* name;
    std::function<bool()> write;
    bool changes;
  } kCases[] = {
      {"insert", [&] { return access_->InsertChatMsg(ChatMessage("b", 2001, kSelf, kNow, "x")); },
       false},
      {"insert of a guid stored",
       [&] { return access_->InsertChatMsg(ChatMessage("b", 2001, kSelf, kNow, "x")); }, false},
      {"listed read mark", [&] { return access_->MarkListedChatMsgsRead(2001, {"a"}, {}); }, true},
      {"contact read mark", [&] { return access_->MarkContactChatMsgsRead(2001); }, true},
      {"call and file read mark", [&] { return access_->MarkCallAndFileMsgsRead(0); }, true},
      {"read mark of all", [&] { return access_->MarkAllChatMsgsRead(); }, true},
      {"delete", [&] { return access_->DeleteChatMsg("b"); }, true},
      {"delete of a contact", [&] { return access_->DeleteContactChatMsgs(2001); }, true},
      {"delete of all", [&] { return access_->DeleteAllChatMsgs(); }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = access_->RowChanges();
    ASSERT_TRUE(c.write());
    EXPECT_EQ(access_->RowChanges() - before, c.changes ? 1u : 0u);
  }
}

// A change inside the writer's batch counts once the batch is committed, however many it makes: a
// read that began before the commit never passes for one made after it.
TEST_F(MsgDBChatStore, RowChangesOfABatchCountAtItsCommit) {
  Store(ChatMessage("a", 2001, kSelf, kNow, "x"));
  const uint64_t before = access_->RowChanges();
  uint64_t inside = 0;
  ASSERT_TRUE(access_->WriteBatch([&] {
    const bool written = access_->MarkContactChatMsgsRead(2001) &&
                         access_->InsertChatMsg(ChatMessage("b", 2001, kSelf, kNow, "x")) &&
                         access_->DeleteChatMsg("none");
    inside = access_->RowChanges();
    return written;
  }));
  EXPECT_EQ(inside, before) << "not committed yet";
  EXPECT_EQ(access_->RowChanges(), before + 1);
}

TEST_F(MsgDBChatStore, ReadsUpToARowIdAndAfterIt) {
  links_->AddFriend(2001, 0, "Ann");
  int64_t last = -1;
  ASSERT_TRUE(access_->GetLastChatRowId(last));
  EXPECT_EQ(last, 0) << "an empty table";
  for (const char* guid : {"a", "b"}) Store(ChatMessage(guid, 2001, kSelf, kNow, "x"));
  ASSERT_TRUE(access_->GetLastChatRowId(last));
  ChatMsgInfo read = ChatMessage("read", 2001, kSelf, kNow, "x");
  read.isRead = true;
  Store(read);
  for (const char* guid : {"c", "d"}) Store(ChatMessage(guid, 2001, kSelf, kNow, "x"));

  std::map<int32_t, int32_t> counts;
  ASSERT_TRUE(access_->CountUnreadChatMsgs(counts, last));
  EXPECT_EQ(counts, (std::map<int32_t, int32_t>{{2001, 2}}));
  std::vector<ChatMsgInfo> upTo;
  ASSERT_TRUE(access_->GetUnreadChatMsgsFrom(2001, upTo, last));
  EXPECT_EQ(InfoGuids(upTo), (Guids{"a", "b"}));
  std::vector<ChatMsgInfo> after;
  ASSERT_TRUE(access_->GetUnreadChatMsgsAfter(last, after));
  EXPECT_EQ(InfoGuids(after), (Guids{"c", "d"}));
  EXPECT_GT(after.front().msgId, last) << "msgId is the row id";
}

// ---- chat pictures ----

using ImageRow = MsgDatabase::ChatImage;

TEST_F(MsgDBChatStore, PictureIsKnownByGuidAndImage) {
  EXPECT_TRUE(access_->AddChatImage({"g1", kSelf, 2001, "a.png"}));
  EXPECT_TRUE(access_->AddChatImage({"g1", kSelf, 2001, "a.png"}));
  EXPECT_TRUE(access_->AddChatImage({"g1", kSelf, 2001, "b.png"}));
  EXPECT_TRUE(access_->AddChatImage({"g2", kSelf, 2001, "a.png"}));
  EXPECT_EQ(CountRows<ImageRow>(Db()), 3);
}

TEST_F(MsgDBChatStore, ContactPicturesListEachRowOnceWithItsName) {
  ASSERT_TRUE(access_->AddChatImages({{"to-self", kSelf, 2001, "a.png"},
                                      {"self", kSelf, kSelf, "b.png"},
                                      {"other", kSelf, 2002, "c.png"},
                                      {"neg", -1, kSelf, "d.png"}}));
  std::vector<std::string> names{"before"};
  std::vector<ChatImageInfo> images;
  ASSERT_TRUE(access_->GetContactChatImages(kSelf, names, images));
  EXPECT_EQ(names, (Guids{"before", "a.png", "b.png", "c.png", "d.png"}));
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[0].fromUid, 2001);
  EXPECT_EQ(images[0].toUid, kSelf);
  // A negative id is stored as its unsigned 32 bits and found again by the same id.
  EXPECT_EQ(CountRows<ImageRow>(Db(), ImageRow::Touid == int64_t{4294967295}), 1);
  names.clear();
  images.clear();
  ASSERT_TRUE(access_->GetContactChatImages(-1, names, images));
  EXPECT_EQ(names, Guids{"d.png"});
  EXPECT_EQ(images[0].toUid, -1);

  EXPECT_TRUE(access_->DeleteContactChatImages(5555));
  ASSERT_TRUE(access_->DeleteContactChatImages(2002));
  names.clear();
  ASSERT_TRUE(access_->GetAllChatImages(names, images));
  EXPECT_EQ(names, (Guids{"a.png", "b.png", "d.png"}));
  ASSERT_TRUE(access_->DeleteAllChatImages());
  EXPECT_EQ(CountRows<ImageRow>(Db()), 0);
}

TEST_F(MsgDBChatStore, PictureListStopsAtTheFirstFailure) {
  testing::InjectFault(Db(), "ChatImage_", "INSERT", "NEW.image_ = 'bad.png'");
  EXPECT_FALSE(access_->AddChatImages(
      {{"g", kSelf, 1, "a.png"}, {"g", kSelf, 1, "bad.png"}, {"g", kSelf, 1, "c.png"}}));
  std::vector<std::string> names;
  std::vector<ChatImageInfo> images;
  ASSERT_TRUE(access_->GetAllChatImages(names, images));
  EXPECT_EQ(names, Guids{"a.png"});
}

// The reads of the unread takes, of the receive thread's copy check and of the history do not wait
// for a write under way on the writer's connection (a batch kept open here, as one waiting for a
// lock that another process holds would be): they answer from the last commit, and leave the file
// in its write-ahead log.
TEST_F(MsgDBChatStore, ReadsAnswerFromTheLastCommitWhileABatchHoldsTheWriter) {
  Store(ChatMessage("stored", 2001, kSelf, kNow, "hello"));
  testing::OpenWriteBatch batch(*access_, [&] {
    return access_->InsertChatMsg(ChatMessage("in-batch", 2001, kSelf, kNow + 1, "hello"));
  });

  const struct {
    const char* name;
    std::function<Guids()> read;
  } reads[] = {
      {"unread",
       [&] {
         std::vector<ChatMsgInfo> out;
         EXPECT_TRUE(access_->GetUnreadChatMsgsFrom(2001, out));
         return InfoGuids(out);
       }},
      {"copy check",
       [&] {
         Guids found;
         for (const char* guid : {"stored", "in-batch"}) {
           if (access_->LookUpChatMsg(guid) == StoreLookup::kStored) found.push_back(guid);
         }
         return found;
       }},
      {"search",
       [&] {
         std::vector<HistoryRecord> out;
         EXPECT_TRUE(access_->SearchContactMsgs(2001, history::kPeriodAll, "hello", out));
         Guids found;
         for (const HistoryRecord& record : out) found.push_back(record.msgGuid);
         return found;
       }},
  };
  for (const auto& read : reads) {
    SCOPED_TRACE(read.name);
    auto answer = std::async(std::launch::async, read.read);
    // Generous real-time guard: a read on the writer's connection waits for the batch, for ever.
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      batch.Release();  // before the read's future waits for it
      FAIL() << "the read waited for the batch";
    }
    EXPECT_EQ(answer.get(), Guids{"stored"});
  }
  EXPECT_TRUE(batch.Release());
  std::vector<ChatMsgInfo> out;
  ASSERT_TRUE(access_->GetUnreadChatMsgsFrom(2001, out));
  EXPECT_EQ(InfoGuids(out), (Guids{"stored", "in-batch"}));
  EXPECT_EQ(access_->GetDatabase()->query("PRAGMA journal_mode")[0][0], "wal");
}

}  // namespace
}  // namespace velotrix
