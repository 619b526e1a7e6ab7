// Record.db, the history archive: its private folder, each table archived and read back, the
// duplicate rules, a copy that fails half way, several archiving threads, and the instance.
#include "db/record_db_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "public/text_join.h"
#include "stowbase/testing/history_db_test_support.h"

namespace velotrix {
namespace {

using testing::CountRows;
using testing::InfoGuids;
using testing::kNow;
using GuidList = std::vector<std::string>;

// Gives the permission bits alone, without the file type, and 0 when stat fails, so a missing path
// never passes a comparison with 0700.
mode_t ModeOf(const std::string& native) {
  struct stat info {};
  return stat(native.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

using RecordDB = testing::RecordDBTest;

TEST_F(RecordDB, ArchiveLivesInAFolderOfItsOwn) {
  EXPECT_EQ(ModeOf(TempFolderNative()), 0700u);
  // A folder that others may write is refused, and nothing is archived into it.
  const std::string shared = dir_.native() + "/shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
  // The umask can strip the group write bit from a mode given to mkdir, while chmod sets exactly
  // 0775.
  ASSERT_EQ(chmod(shared.c_str(), 0775), 0);
  // The open asks the links for the folder, so this has to be set before an object makes its first
  // attempt.
  links_->tempDir = testing::FolderOf(dir_) + "\\shared";
  {
    CRecordDBAccess refused(links_);
    EXPECT_FALSE(refused.Open());
    // Every operation tries the open again by itself, so the refusal must hold here too and not
    // just for the explicit Open.
    EXPECT_FALSE(refused.ArchiveChatMsgs({testing::ChatMessage("a", 1, 2, kNow, "x")}));
    std::vector<ChatMsgInfo> out;
    EXPECT_FALSE(refused.ReadArchivedChatMsgs(out));
    struct stat info {};
    // A failing stat shows that the folder is checked before a database file is created in it; the
    // mode below shows that a refused folder is not altered.
    EXPECT_NE(stat((shared + "/Record.db").c_str(), &info), 0);
    EXPECT_EQ(ModeOf(shared), 0775u);
  }
  // One an earlier run left open to reading is closed, then used.
  ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
  CRecordDBAccess closed(links_);
  EXPECT_TRUE(closed.Open());
  EXPECT_EQ(ModeOf(shared), 0700u);
}

TEST_F(RecordDB, NewArchiveReadsEmpty) {
  std::vector<ChatMsgInfo> chats;
  std::vector<GroupMsgInfo> groups;
  std::vector<BulletinInfo> bulletins;
  std::vector<ChatImageInfo> images;
  std::vector<std::string> names;
  // True means that the query ran, not that it found rows.
  EXPECT_TRUE(access_->ReadArchivedChatMsgs(chats));
  EXPECT_TRUE(access_->ReadArchivedGroupMsgs(groups));
  EXPECT_TRUE(access_->ReadArchivedBulletins(bulletins));
  EXPECT_TRUE(access_->ReadArchivedChatImages(images, names));
  // Both picture reads append to the same two lists, so the one emptiness check below covers both
  // tables.
  EXPECT_TRUE(access_->ReadArchivedGroupImages(images, names));
  EXPECT_TRUE(chats.empty() && groups.empty() && bulletins.empty() && images.empty());
  // An empty list succeeds without starting a transaction, but only once the database is open.
  EXPECT_TRUE(access_->ArchiveChatMsgs({}));
}

TEST_F(RecordDB, ChatMessagesRoundTripOnceEach) {
  // The helper takes guid, sender, receiver, time, text and type. The non-ASCII bytes and the
  // quotes in the text must survive the trip through SQL.
  ChatMsgInfo in = testing::ChatMessage("g1", -2, 1000, kNow, "\xE4\xBD\xA0\xE5\xA5\xBD 'x'", 6);
  // The numbers set here and above differ from one another, so two swapped columns would show up
  // in the comparisons below.
  in.msgId = 77;
  in.handleType = ChatHandleType::kReceived;
  in.chatTime = 5;
  in.fileId = -3;
  in.fileSize = 1 << 30;
  in.filePath = "\\d\\f";
  in.fontFace = "Song";
  in.fontColor = 0xABCDEF;
  in.fontFlag = 2;
  in.fontSize = 9;
  in.picCount = 1;
  in.picPathName = "p.png";
  in.isExe = true;
  in.isRead = true;
  // Time 0 is midnight UTC on 1970-01-01; the text expected below reads 08:00:00, so the check
  // relies on a local zone eight hours ahead of UTC.
  ChatMsgInfo early = testing::ChatMessage("g0", 1, 2, 0, "time 0");
  ASSERT_TRUE(access_->ArchiveChatMsgs({in, early}));
  // The look-up by guid finds g1 and skips the insert, which counts as success: three items handed
  // over in two calls leave two rows.
  ASSERT_TRUE(access_->ArchiveChatMsgs({in}));
  EXPECT_EQ(CountRows<RecordDatabase::ChatMsg>(Db()), 2);
  // Moments are local time text as they are: 0 is not replaced.
  EXPECT_EQ(Db().query("SELECT clienttime_, timeclient_ FROM ChatMsg_ WHERE msgGuid_='g0'"),
            (litesql::Records{{"1970-01-01 08:00:00", "0"}}));

  Reopen();
  std::vector<ChatMsgInfo> out;
  ASSERT_TRUE(access_->ReadArchivedChatMsgs(out));
  // Stops the test before a short list is indexed. The read gives no sort order, and g1 is
  // expected first because it was stored first.
  ASSERT_EQ(out.size(), 2u);
  const ChatMsgInfo& read = out[0];
  EXPECT_EQ(read.msgId, 77);  // from msgid_, not the row id
  EXPECT_EQ(read.msgType, 6);
  EXPECT_EQ(read.handleType, ChatHandleType::kReceived);
  EXPECT_EQ(read.chatTime, 5);
  EXPECT_EQ(read.fileId, -3);
  EXPECT_EQ(read.fileSize, 1 << 30);
  EXPECT_EQ(read.filePath, "\\d\\f");
  EXPECT_EQ(read.msgGuid, "g1");
  EXPECT_EQ(read.toUid, 1000);
  EXPECT_EQ(read.fromUid, -2);
  EXPECT_EQ(read.timeClient, kNow);
  EXPECT_EQ(read.fontFace, "Song");
  EXPECT_EQ(read.fontColor, 0xABCDEF);
  EXPECT_EQ(read.fontFlag, 2);
  EXPECT_EQ(read.fontSize, 9);
  EXPECT_EQ(read.msg, in.msg);
  EXPECT_EQ(read.picCount, 1);
  EXPECT_EQ(read.picPathName, "p.png");
  EXPECT_TRUE(read.isExe);
  EXPECT_TRUE(read.isRead);
  EXPECT_EQ(out[1].timeClient, 0);
}

TEST_F(RecordDB, GroupMessagesRoundTripOnceEach) {
  GroupMsgInfo in = testing::GroupMessage("g", -5, 2001, kNow, "hi", 20);
  in.msgId = 9;
  in.fontColor = -1;
  in.fontSize = 12;
  in.isRead = true;
  in.isOffline = true;
  in.isMoved = true;
  // The same guid twice in one list: there is no look-up for group messages, so the second insert
  // does reach the table, where the unique column drops it without an error.
  ASSERT_TRUE(access_->ArchiveGroupMsgs({in, in}));
  EXPECT_EQ(CountRows<RecordDatabase::GroupMessage>(Db()), 1);
  std::vector<GroupMsgInfo> out;
  ASSERT_TRUE(access_->ReadArchivedGroupMsgs(out));
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].groupId, -5);
  EXPECT_EQ(out[0].sendUserId, 2001);
  EXPECT_EQ(out[0].msgId, 9);
  EXPECT_EQ(out[0].msgType, 20);
  EXPECT_EQ(out[0].timeClient, kNow);
  EXPECT_EQ(out[0].fontColor, -1);
  EXPECT_EQ(out[0].fontSize, 12);
  EXPECT_EQ(out[0].msg, "hi");
  EXPECT_TRUE(out[0].isRead);
  // Set to true above but read back as false: the archive does not carry the offline and moved
  // marks, unlike the read mark.
  EXPECT_FALSE(out[0].isOffline);
  EXPECT_FALSE(out[0].isMoved);
}

TEST_F(RecordDB, BulletinsAreKnownByTheirId) {
  BulletinInfo first = testing::Bulletin("b1", 20, 1, kNow, "add");
  first.groupId = -4;
  first.fromUid = 1;
  first.toUid = 2;
  first.userName = "Ann";
  first.groupName = "Team";
  first.msg = "m";
  first.handleType = static_cast<BulletinHandleType>(5);
  first.answerType = 6;
  // Shares id 20 with the first bulletin, so the look-up skips it despite its new guid, and the
  // one stored first stays.
  BulletinInfo sameId = testing::Bulletin("b2", 20, 1, kNow, "other guid, same id");
  // Stored last but read first, because the read sorts by id. The order is numeric: as text, "20"
  // would come before "3".
  BulletinInfo lower = testing::Bulletin("b3", 3, 2, kNow, "lower id");
  ASSERT_TRUE(access_->ArchiveBulletins({first, sameId, lower}));
  EXPECT_EQ(Db().query("SELECT groupid_ FROM Bulletin_ WHERE msgGuid_='b1'"),
            (litesql::Records{{"-4"}}));
  std::vector<BulletinInfo> out;
  ASSERT_TRUE(access_->ReadArchivedBulletins(out));
  EXPECT_EQ(InfoGuids(out), (GuidList{"b3", "b1"}));
  EXPECT_EQ(out[1].groupId, -4);
  EXPECT_EQ(out[1].userName, "Ann");
  EXPECT_EQ(out[1].groupName, "Team");
  EXPECT_EQ(out[1].msg, "m");
  EXPECT_EQ(out[1].addMsg, "add");
  EXPECT_EQ(out[1].bulletinTime, kNow);
  EXPECT_EQ(static_cast<int32_t>(out[1].handleType), 5);
  EXPECT_EQ(out[1].answerType, 6);
}

TEST_F(RecordDB, PicturesAreKnownByImageAndGuid) {
  // The fields are guid, receiver, sender and name, the reverse of the sender-first order in
  // ChatMessage. The second entry repeats both guid and image and is dropped; the third differs in
  // guid alone and the fourth in image alone, so three rows remain.
  const std::vector<ChatImageInfo> chat = {{"g1", 1000, -2, "a.png"},
                                           {"g1", 1000, -2, "a.png"},
                                           {"g2", 1000, -2, "a.png"},
                                           {"g1", 1000, -2, "b.png"}};
  ASSERT_TRUE(access_->ArchiveChatImages(chat));
  ASSERT_TRUE(access_->ArchiveGroupImages({{"g9", -5, 7, "c.png"}}));
  std::vector<ChatImageInfo> images;
  // An entry already in the list must stay in front, since the reads append; names[1] therefore
  // belongs to images[0].
  std::vector<std::string> names{"held"};
  ASSERT_TRUE(access_->ReadArchivedChatImages(images, names));
  EXPECT_EQ(names, (GuidList{"held", "a.png", "a.png", "b.png"}));
  EXPECT_EQ(images[0].fromUid, -2);
  EXPECT_EQ(images[0].toUid, 1000);
  // Without clearing, the group picture would be appended to the three chat pictures and the size
  // would be 4.
  images.clear();
  names.clear();
  ASSERT_TRUE(access_->ReadArchivedGroupImages(images, names));
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].toUid, -5);  // the group
  EXPECT_EQ(images[0].fromUid, 7);
  // The column holds the group id as an unsigned 32-bit number: -5 + 4294967296 = 4294967291. The
  // read above turns it back into -5.
  EXPECT_EQ(Db().query("SELECT groupid_ FROM GroupChatImage_"), (litesql::Records{{"4294967291"}}));
}

// A copy that fails half way is a failure to the export, not a complete copy.
TEST_F(RecordDB, CopyThatFailsHalfWayIsAFailure) {
  testing::InjectFault(Db(), "ChatMsg_", "INSERT", "NEW.msg_ = 'bad'");
  // The first message is stored, the second fails and ends the loop, and the third is never tried.
  // The transaction is still committed, which is why "a" can be read back below.
  EXPECT_FALSE(access_->ArchiveChatMsgs({testing::ChatMessage("a", 1, 2, kNow, "fine"),
                                         testing::ChatMessage("b", 1, 2, kNow, "bad"),
                                         testing::ChatMessage("c", 1, 2, kNow, "after")}));
  std::vector<ChatMsgInfo> out;
  ASSERT_TRUE(access_->ReadArchivedChatMsgs(out));
  EXPECT_EQ(InfoGuids(out), GuidList{"a"});
  // The archive goes on working.
  EXPECT_TRUE(access_->ArchiveChatMsgs({testing::ChatMessage("c", 1, 2, kNow, "after")}));
}

// The archive objects run on several threads: each picture list checks for a row and then
// inserts one, and two lists must not both find the picture missing.
TEST_F(RecordDB, ThreadsArchivingTheSamePicturesStoreEachOnce) {
  std::vector<ChatImageInfo> images;
  // Only the guid differs, g0 to g39, and that is enough to make 40 separate pictures.
  for (int i = 0; i < 40; ++i) images.push_back({JoinText("g", i), 1, 2, "p.png"});
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // The lock is held for the whole list, so each look-up and its insert run as one step. Four
      // threads offer 160 pictures and 40 rows result.
      if (!access_->ArchiveChatImages(images)) ++failures;
      std::vector<ChatImageInfo> read;
      std::vector<std::string> names;
      if (!access_->ReadArchivedChatImages(read, names)) ++failures;
    });
  }
  // The threads use the locals above by reference, so they must end before the counter is judged
  // and those locals go away.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(CountRows<RecordDatabase::ChatImage>(Db()), 40);
}

TEST_F(RecordDB, InstanceFollowsTheAccountLoggedIn) {
  SetHistoryDBLinks(links_);
  const std::shared_ptr<CRecordDBAccess> access = CRecordDBAccess::GetInstance();
  EXPECT_EQ(CRecordDBAccess::GetInstance(), access);
  // GetInstance has already tried the open, so no operation is needed first.
  ASSERT_TRUE(access->IsOpen());
  ASSERT_TRUE(access->ArchiveChatMsgs({testing::ChatMessage("a", 1, 2, kNow, "x")}));
  // Only the process lets go here; `access` still shares the old object, whose file stays open
  // beside the new one.
  CRecordDBAccess::ReleaseInstance();
  // Changed between the release and the next GetInstance, because an instance that is already open
  // keeps its file.
  links_->tempDir = testing::FolderOf(dir_) + "\\QZ2012tmp_2000";
  const std::shared_ptr<CRecordDBAccess> next = CRecordDBAccess::GetInstance();
  std::vector<ChatMsgInfo> out;
  ASSERT_TRUE(next->ReadArchivedChatMsgs(out));
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(ModeOf(dir_.native() + "/QZ2012tmp_2000"), 0700u);
  CRecordDBAccess::ReleaseInstance();
  // Closing an archive that was never used creates nothing, not even its folder.
  links_->tempDir = testing::FolderOf(dir_) + "\\QZ2012tmp_3000";
  CRecordDBAccess::ReleaseInstance();
  struct stat info {};
  EXPECT_NE(stat((dir_.native() + "/QZ2012tmp_3000").c_str(), &info), 0);
  // The installed links are shared by the whole process, so they are taken out again before the
  // test ends.
  SetHistoryDBLinks(nullptr);
}

// A file that stays busy is waited for on the clock and tried again before the list is given up;
// the give-up is reported, the items before it stay archived and the rest are not tried.
TEST_F(RecordDB, BusyArchiveIsTriedAgainThenReported) {
  // The error text imitates a locked file, so the insert is retried like a busy one. ABORT undoes
  // just the failing statement and leaves the transaction open, so the message before it can still
  // be committed.
  Db().execute(
      "CREATE TRIGGER busy BEFORE INSERT ON ChatMsg_ WHEN NEW.msg_ = 'busy' "
      "BEGIN SELECT RAISE(ABORT, 'database is locked'); END");
  const uint64_t before = time_.Clock().MonotonicMicros();
  EXPECT_FALSE(access_->ArchiveChatMsgs({testing::ChatMessage("a", 1, 2, kNow, "fine"),
                                         testing::ChatMessage("b", 1, 2, kNow, "busy"),
                                         testing::ChatMessage("c", 1, 2, kNow, "after")}));
  // Ten pauses of 100 ms make 1,000,000 microseconds, the least that must pass on the platform
  // clock before the item is given up.
  EXPECT_GE(time_.Clock().MonotonicMicros() - before,
            uint64_t{CRecordDBAccess::kBusyRetries} * CRecordDBAccess::kBusyPauseMs * 1000);
  std::vector<ChatMsgInfo> out;
  ASSERT_TRUE(access_->ReadArchivedChatMsgs(out));
  EXPECT_EQ(InfoGuids(out), GuidList{"a"});
}

}  // namespace
}  // namespace velotrix
