// The five archive objects over Record.db in the account's private temporary folder.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cache/export_chat_image_impl.h"
#include "cache/export_chat_msg_impl.h"
#include "cache/export_group_image_impl.h"
#include "cache/export_group_msg_impl.h"
#include "cache/export_request_msg_impl.h"
#include "platform/testing/scoped_write_fault.h"
#include "public/bus_codes.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/recording_message_pump.h"

namespace velotrix {
namespace {

using testing::kNow;

// The archive objects on a Record.db that opens on first use and closes as the root's
// CloseRecordDB closes it.
class HistoryArchiveTest : public testing::HistoryTest {
 protected:
  // Hands the archive objects a callable instead of an open database. Each use looks at archive_
  // afresh, so the first call opens Record.db and the first call after CloseRecordDB builds a new
  // CRecordDBAccess. The lambda captures the fixture, which must outlive the objects that hold it.
  RecordDBLink Link() {
    return [this] {
      if (archive_ == nullptr) {
        archive_ = std::make_unique<CRecordDBAccess>(links_);
        archive_->Open();
        ++opens_;
      }
      return db::Borrow(archive_.get());
    };
  }
  void CloseRecordDB() { archive_.reset(); }
  bool ArchiveFileExists() const {
    return std::filesystem::exists(dir_.native() + "/QZ2012tmp_1000/Record.db");
  }

  std::unique_ptr<CRecordDBAccess> archive_;
  // Tells a reopen from a reuse: 1 after the first use, 2 once an object is used again after
  // CloseRecordDB.
  int opens_ = 0;
};

TEST_F(HistoryArchiveTest, PictureNamesAreSortedAndThinnedTogetherWithTheCallersNames) {
  CExportChatImage chatImages(Link());
  CExportGroupImage groupImages(Link());
  chatImages.ArchiveChatImages(
      {{"m1", 2, 1, "b.png"}, {"m2", 2, 1, "a.png"}, {"m3", 1, 2, "b.png"}});
  groupImages.ArchiveGroupImages({{"g1", 9, 1, "d.png"}});

  std::vector<ChatImageInfo> rows;
  std::vector<std::string> names{"z.png", "a.png", "z.png"};
  // Six names meet here, z.png and b.png twice each, and three are left in order. The rows are not
  // thinned: m1 and m3 both stay although they share b.png.
  chatImages.ReadArchivedChatImages(rows, names);
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "z.png"}));
  // Both lists are passed on as the chat read left them, so d.png must be sorted in between the
  // names already there, and g1's row lands last with its group, 9, in toUid.
  groupImages.ReadArchivedGroupImages(rows, names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.png", "b.png", "d.png", "z.png"}));
  EXPECT_EQ(rows.back().toUid, 9);
}

TEST_F(HistoryArchiveTest, ArchivingNothingStillOpensTheArchive) {
  CExportChatMsg chats(Link());
  // Checked before the call, since otherwise a file created by the constructor would satisfy the
  // check below.
  EXPECT_FALSE(ArchiveFileExists());
  chats.ArchiveChatMsgs({});
  EXPECT_TRUE(ArchiveFileExists());
  EXPECT_EQ(opens_, 1);
}

TEST_F(HistoryArchiveTest, ReadAfterCloseReopensAndKeepsWhatWasArchived) {
  CExportChatMsg chats(Link());
  CExportRequestMsg bulletins(Link());
  CExportGroupMsg groupMsgs(Link());
  const ChatMsgInfo chat = testing::ChatMessage("c1", 1, 1000, kNow, "hello");
  chats.ArchiveChatMsgs({chat, chat});  // the second is already held
  bulletins.ArchiveBulletins({testing::Bulletin("b1", 5, 1, kNow, "note")});
  groupMsgs.ArchiveGroupMsgs({testing::GroupMessage("g1", 9, 1, kNow, "group")});
  // The three objects live on across the close, so the reads below work only if each object asks
  // its link again and keeps no earlier pointer.
  CloseRecordDB();

  std::vector<ChatMsgInfo> readChats;
  chats.ReadArchivedChatMsgs(readChats);
  EXPECT_EQ(opens_, 2);
  // Stops the test here on an empty result, because the next lines index the first element.
  ASSERT_EQ(readChats.size(), 1u);
  EXPECT_EQ(readChats[0].msgGuid, "c1");
  EXPECT_EQ(readChats[0].timeClient, kNow);
  std::vector<BulletinInfo> readBulletins{testing::Bulletin("earlier", 1, 1, kNow, "")};
  bulletins.ReadArchivedBulletins(readBulletins);  // appends
  EXPECT_EQ(testing::InfoGuids(readBulletins), (std::vector<std::string>{"earlier", "b1"}));
  std::vector<GroupMsgInfo> readGroupMsgs;
  groupMsgs.ReadArchivedGroupMsgs(readGroupMsgs);
  EXPECT_EQ(testing::InfoGuids(readGroupMsgs), std::vector<std::string>{"g1"});
}

// The archive calls return nothing: a full disk under Record.db reaches the user interface on the
// result queue, once per failed call, for each of the five objects.
TEST_F(HistoryArchiveTest, FailedArchiveIsPostedToTheUserInterface) {
  // Declared before the archive objects, which reach it by reference through toBus and are
  // destroyed first.
  testing::RecordingMessagePump bus;
  const BusLink toBus = [&bus] { return &bus; };
  CExportChatMsg chats(Link(), toBus);
  CExportRequestMsg bulletins(Link(), toBus);
  CExportGroupMsg groupMsgs(Link(), toBus);
  CExportChatImage chatImages(Link(), toBus);
  CExportGroupImage groupImages(Link(), toBus);
  const std::vector<std::function<void()>> archives = {
      [&] { chats.ArchiveChatMsgs({testing::ChatMessage("c1", 1, 1000, kNow, "hello")}); },
      [&] { bulletins.ArchiveBulletins({testing::Bulletin("b1", 5, 1, kNow, "note")}); },
      [&] { groupMsgs.ArchiveGroupMsgs({testing::GroupMessage("g1", 9, 1, kNow, "group")}); },
      [&] {
        chatImages.ArchiveChatImages({{"m1", 2, 1, "b.png"}});
      },
      [&] {
        groupImages.ArchiveGroupImages({{"g1", 9, 1, "d.png"}});
      },
  };
  // One call is enough for all five objects, as they share archive_. The fault then meets the
  // archive writes and not the creation of the file.
  chats.ArchiveChatMsgs({});  // opens Record.db while there is space
  {
    ::velotrix::testing::ScopedWriteFault full([](const std::string&, size_t) { return ENOSPC; });
    for (const auto& archive : archives) archive();
  }
  const std::string failed = std::to_string(UICODE_WRITE_FAILED) + ":Record.db";
  // Five equal entries: an object that stayed silent or reported twice would change the length.
  EXPECT_EQ(bus.Posted(), std::vector<std::string>(archives.size(), failed));
  // The same five calls without the fault. Posted still holds the earlier five entries, so an
  // unchanged size means nothing new was posted.
  for (const auto& archive : archives) archive();
  EXPECT_EQ(bus.Posted().size(), archives.size()) << "no report once the archive succeeds";
  std::vector<ChatMsgInfo> readChats;
  chats.ReadArchivedChatMsgs(readChats);
  // The one row is c1 from the second run: the empty call stored nothing, and the failed run
  // neither left a row nor blocked the retry.
  EXPECT_EQ(readChats.size(), 1u);
}

}  // namespace
}  // namespace velotrix
