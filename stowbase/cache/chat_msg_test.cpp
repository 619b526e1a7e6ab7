#include "cache/chat_msg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cache/message_codec.h"
#include "platform/testing/scoped_read_fault.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/text_join.h"
#include "public/url_encode.h"
#include "stowbase/testing/history_db_test_support.h"
#include "stowbase/testing/message_cache_test_support.h"
#include "stowbase/web_token.h"

namespace velotrix {
namespace {

using testing::kNow;
using enum ChatHandleType;

// A chat message from `from` to the own account (1000).
ChatMsgInfo Msg(std::string guid, int32_t from, int32_t type, ChatHandleType handleType = kNone,
                bool isRead = false, int64_t time = kNow, int32_t fileId = 0) {
  ChatMsgInfo m = testing::ChatMessage(std::move(guid), from, 1000, time, "text", type);
  m.handleType = handleType;
  m.isRead = isRead;
  m.fileId = fileId;
  return m;
}

std::set<std::string> GuidSet(const std::vector<ChatMsgInfo>& messages) {
  std::set<std::string> guids;
  for (const ChatMsgInfo& m : messages) guids.insert(m.msgGuid);
  return guids;
}

// MsgDB.db in a fresh folder, a chat cache over it, real write queues and bus, and a root whose
// login user is 1000 and whose contacts 1 to 5 are friends.
class ChatCacheTest : public testing::MsgDBTest {
 protected:
  ChatCacheTest() {
    for (int32_t id = 1; id <= 5; ++id) links_->AddFriend(id, 0, "friend" + std::to_string(id));
    MakeCache();
  }
  ~ChatCacheTest() override { root_.chats = nullptr; }

  void MakeCache() {
    cache_ = std::make_unique<CChatMsg>(
        &root_, [this] { return db::Borrow(access_.get()); }, &queues_, &bus_);
    root_.chats = cache_.get();
  }
  // Everything queued reaches MsgDB.db, as the writer thread would write it.
  void Drain() { testing::DrainMessageQueue(queues_, root_); }
  // A new process: the queue written out, the file closed and opened again, a new cache.
  void Restart() {
    Drain();
    root_.chats = nullptr;
    cache_.reset();
    Reopen();
    MakeCache();
  }
  std::vector<DBWriteItem> Queued() { return testing::TakeMessageQueue(queues_); }
  std::vector<ChatMsgInfo> Unread(int32_t userId) {
    std::vector<ChatMsgInfo> out;
    cache_->GetUnreadMessages(userId, out);
    return out;
  }
  std::vector<ChatMsgInfo> Take(int32_t userId) {
    std::vector<ChatMsgInfo> out;
    cache_->TakeUnreadMessages(userId, out);
    return out;
  }
  std::vector<ChatMsgInfo> Stored(int32_t userId) {
    std::vector<ChatMsgInfo> out;
    cache_->GetContactChatMessages(userId, out);
    return out;
  }
  // Writes out the queue as Drain does and returns the read marks it wrote as {kind, user}.
  std::vector<std::pair<int32_t, int32_t>> DrainReadMarks() {
    std::vector<std::pair<int32_t, int32_t>> marks;
    for (const DBWriteItem& item : Queued()) {
      if (item.type == DBW_READ_CHAT_MSGS) {
        const detail::ChatReadMark mark = detail::ParseChatReadMark(item.data);
        marks.emplace_back(mark.kind, mark.userId);
      }
      cache_->WriteToDB(item);
    }
    return marks;
  }

  testing::MessageCacheRoot root_;
  DataPump queues_;
  MessagePump bus_;
  std::unique_ptr<CChatMsg> cache_;
};

TEST_F(ChatCacheTest, AddKeepsCountsAndQueuesByType) {
  const struct {
    const char* name;
    ChatMsgInfo message;
    bool queued;
    int32_t count;
    bool listedUnread;
  } cases[] = {
      {"unread text", Msg("t", 1, CHATMSG_TEXT), true, 1, true},
      {"text of the second kind", Msg("t1", 1, CHATMSG_TEXT_TYPE1), true, 1, true},
      {"read text", Msg("r", 1, CHATMSG_TEXT, kNone, true), true, 0, false},
      {"shake", Msg("s", 1, CHATMSG_SHAKE), true, 0, false},
      {"unhandled call", Msg("c0", 1, CHATMSG_AVCALL, kOffered), false, 1, true},
      {"handled call", Msg("c1", 1, CHATMSG_P2P_CALL, kEndedAfterStart), true, 1, true},
      {"unhandled offline offer", Msg("f0", 1, CHATMSG_OFFLINE_FILE, kOffered), false, 1, true},
      {"handled file offer", Msg("f1", 1, CHATMSG_P2P_FILE, kRejected), true, 1, true},
      {"unknown type", Msg("x", 1, 7), false, 0, false},
      {"negative type", Msg("n", 1, -1), false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    cache_->MarkAllChatMsgsRead();
    cache_->DeleteAllChatMsgs();
    Queued();

    cache_->AddChatMessage(c.message);
    const std::vector<DBWriteItem> queued = Queued();
    ASSERT_EQ(queued.size(), c.queued ? 1u : 0u);
    if (c.queued) {
      EXPECT_EQ(queued[0].type, DBW_ADD_CHAT_MSG);
      EXPECT_EQ(detail::ParseChatMsg(queued[0].data).msgGuid, c.message.msgGuid);
    }
    const auto counts = cache_->GetUnreadCountMap();
    EXPECT_EQ(counts.count(1) ? counts.at(1) : 0, c.count);
    EXPECT_EQ(Unread(1).size(), c.listedUnread ? 1u : 0u);
  }
}

TEST_F(ChatCacheTest, ChatBothWaysLeavesNothingPendingOnceTakenAndStored) {
  // The own account (1000) sends read texts and an automatic reply; friend 1 sends unread texts
  // that are taken as they come, as a busy chat runs.
  constexpr int kRounds = 50;
  const auto own = [](std::string guid, int32_t type, int64_t time) {
    ChatMsgInfo m = Msg(std::move(guid), 1000, type, kNone, true, time);
    m.toUid = 1;
    return m;
  };
  for (int i = 0; i < kRounds; ++i) {
    const std::string n = std::to_string(i);
    cache_->AddChatMessage(own("sent" + n, CHATMSG_TEXT, kNow + 2 * i));
    cache_->AddChatMessage(Msg("got" + n, 1, CHATMSG_TEXT, kNone, false, kNow + 2 * i + 1));
    EXPECT_EQ(testing::InfoGuids(Take(1)), std::vector<std::string>{"got" + n});
    if (i % 10 == 0) Drain();
  }
  cache_->AddChatMessage(own("reply", CHATMSG_TEXT_TYPE1, kNow + 2 * kRounds));
  EXPECT_GT(cache_->PendingMessageCount(), 0u);  // the last takes' names wait for their marks
  Drain();
  EXPECT_EQ(cache_->PendingMessageCount(), 0u);
  // Nothing to show was lost: every message is stored, the own ones read, friend 1's marked read.
  EXPECT_EQ(Stored(1).size(), 2u * kRounds + 1);
  EXPECT_TRUE(Unread(1).empty());
  EXPECT_TRUE(Take(1000).empty());
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());
}

TEST_F(ChatCacheTest, ShakeIsStoredAndTakenButNeverCountedOrListed) {
  cache_->AddChatMessage(Msg("old-shake", 2, CHATMSG_SHAKE, kNone, false, kNow));
  cache_->AddChatMessage(Msg("new-shake", 2, CHATMSG_SHAKE, kNone, false, kNow + 1));
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());
  EXPECT_TRUE(Unread(2).empty());
  Drain();
  EXPECT_EQ(Stored(2).size(), 2u);
  // Only the latest shake is pending.
  EXPECT_EQ(GuidSet(Take(2)), std::set<std::string>{"new-shake"});
  EXPECT_TRUE(Take(2).empty());
}

TEST_F(ChatCacheTest, UnreadCountsMergeStoredAndPendingMessagesOnce) {
  // Stored only (AddChatMessages leaves memory alone): two from 3.
  cache_->AddChatMessages({Msg("s1", 3, CHATMSG_TEXT), Msg("s2", 3, CHATMSG_TEXT)});
  // Stored and pending: one text from 4; pending only: an unhandled call from 4.
  cache_->AddChatMessage(Msg("h1", 4, CHATMSG_TEXT));
  cache_->AddChatMessage(Msg("h2", 4, CHATMSG_AVCALL, kOffered));
  Drain();

  std::map<int32_t, int32_t> counts;
  cache_->GetUnreadCounts(counts);
  EXPECT_EQ(counts, (std::map<int32_t, int32_t>{{3, 2}, {4, 2}}));
  EXPECT_EQ(cache_->GetUnreadCountMap(), (std::map<int32_t, int32_t>{{4, 2}}));
  EXPECT_EQ(GuidSet(Unread(4)), (std::set<std::string>{"h1", "h2"}));
}

TEST_F(ChatCacheTest, ForgetKeepsCallsAndOffersAsReadForTheTake) {
  cache_->AddChatMessage(Msg("text", 5, CHATMSG_TEXT, kNone, false, kNow));
  cache_->AddChatMessage(Msg("call-a", 5, CHATMSG_AVCALL, kOffered, false, kNow + 1));
  cache_->AddChatMessage(Msg("call-b", 5, CHATMSG_AVCALL, kOffered, false, kNow + 2));
  cache_->AddChatMessage(Msg("f7-a", 5, CHATMSG_P2P_FILE, kOffered, false, kNow + 3, 7));
  cache_->AddChatMessage(Msg("f7-b", 5, CHATMSG_P2P_FILE, kOffered, false, kNow + 4, 7));
  cache_->AddChatMessage(Msg("f9", 5, CHATMSG_OFFLINE_FILE, kOffered, false, kNow + 5, 9));
  Drain();

  cache_->ForgetContactUnread(5);
  EXPECT_EQ(DrainReadMarks(), (std::vector<std::pair<int32_t, int32_t>>{{READMSG_CONTACT_ALL, 5}}));
  EXPECT_TRUE(Unread(5).empty());
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());

  // The newest call and the newest offer of each file, in time order; the text was forgotten.
  const std::vector<ChatMsgInfo> taken = Take(5);
  EXPECT_EQ(testing::InfoGuids(taken), (std::vector<std::string>{"call-b", "f7-b", "f9"}));
  EXPECT_TRUE(Take(5).empty());
}

TEST_F(ChatCacheTest, TakeReturnsStoredTextsOnceSortedAndMarksThemRead) {
  cache_->AddChatMessages({Msg("stored", 1, CHATMSG_TEXT, kNone, false, kNow + 5)});
  cache_->AddChatMessage(Msg("pending", 1, CHATMSG_TEXT, kNone, false, kNow + 1));
  Drain();
  EXPECT_EQ(testing::InfoGuids(Take(1)), (std::vector<std::string>{"pending", "stored"}));
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());
  Drain();  // the read mark
  EXPECT_EQ(testing::TakeUiCodes(bus_), std::vector<int>{UICODE_MESSAGES_READ});
  EXPECT_TRUE(Unread(1).empty());
  std::map<int32_t, int32_t> counts;
  cache_->GetUnreadCounts(counts);
  EXPECT_TRUE(counts.empty());
}

// Rows a take handed out stay unread in the file until their read mark is stored: the counts
// leave them out meanwhile, as the unread read does, also when the mark's transaction is rolled
// back (a full disk), and count a message that came after the take.
TEST_F(ChatCacheTest, UnreadCountLeavesOutTakenRowsUntilTheirMarkIsStored) {
  for (const char* guid : {"a", "b", "c"}) cache_->AddChatMessage(Msg(guid, 2, CHATMSG_TEXT));
  Drain();
  EXPECT_EQ(Take(2).size(), 3u);
  std::vector<DBWriteItem> marks = Queued();
  ASSERT_EQ(marks.size(), 1u);
  const auto counts = [&] {
    std::map<int32_t, int32_t> out;
    cache_->GetUnreadCounts(out);
    return out;
  };
  EXPECT_TRUE(counts().empty()) << "taken, mark not stored";

  // The mark written inside a transaction that is rolled back: nothing changed.
  EXPECT_FALSE(access_->WriteBatch([&] { return cache_->WriteToDB(marks[0]) && false; }));
  EXPECT_TRUE(counts().empty());
  EXPECT_TRUE(Unread(2).empty());
  EXPECT_TRUE(testing::TakeUiCodes(bus_).empty()) << "no notice for a mark rolled back";

  cache_->AddChatMessage(Msg("d", 2, CHATMSG_TEXT));
  Drain();
  EXPECT_EQ(counts(), (std::map<int32_t, int32_t>{{2, 1}}));
  EXPECT_EQ(testing::InfoGuids(Take(2)), std::vector<std::string>{"d"});
  EXPECT_TRUE(counts().empty());

  // Committed: the rows are read in the file and the names go.
  EXPECT_TRUE(access_->WriteBatch([&] { return cache_->WriteToDB(marks[0]); }));
  EXPECT_EQ(testing::TakeUiCodes(bus_), std::vector<int>{UICODE_MESSAGES_READ});
  Drain();
  EXPECT_TRUE(counts().empty());
  EXPECT_EQ(cache_->PendingMessageCount(), 0u);
}

// A count's read stalled on its way through MsgDB.db (the contact cache slow to say whom it
// counts): messages that arrive meanwhile are added and stored without waiting for it, and the
// counts it gives are exact as of its end, whatever came meanwhile: new senders, new messages of
// senders memory counts, rows stored straight to the file, a read mark that makes it read again.
class UnreadCountDuringArrivalsTest : public ChatCacheTest {
 protected:
  UnreadCountDuringArrivalsTest() {
    links_->onStrangerAsked = [this](int32_t) {
      std::unique_lock<std::mutex> lock(stallLock_);
      if (std::this_thread::get_id() != countingThread_ || isStalled_) return;
      isStalled_ = true;  // the first answer only
      stallChanged_.notify_all();
      stallChanged_.wait(lock, [this] { return isReleased_; });
    };
  }
  ~UnreadCountDuringArrivalsTest() override { Release(); }

  // Starts a count that stalls on its first question to the contact cache; true once it does.
  bool StartStalledCount() {
    counting_ = std::thread([this] {
      {
        std::lock_guard<std::mutex> lock(stallLock_);
        countingThread_ = std::this_thread::get_id();
      }
      cache_->GetUnreadCounts(counted_);
    });
    std::unique_lock<std::mutex> lock(stallLock_);
    return stallChanged_.wait_for(lock, testing::kWaitLimit, [this] { return isStalled_; });
  }
  void Release() {
    {
      std::lock_guard<std::mutex> lock(stallLock_);
      isReleased_ = true;
    }
    stallChanged_.notify_all();
    if (counting_.joinable()) counting_.join();
  }

  std::mutex stallLock_;
  std::condition_variable stallChanged_;
  std::thread::id countingThread_;  // guarded by stallLock_
  bool isStalled_ = false;          // guarded by stallLock_
  bool isReleased_ = false;         // guarded by stallLock_
  std::thread counting_;
  std::map<int32_t, int32_t> counted_;  // written by counting_ until it is joined
};

TEST_F(UnreadCountDuringArrivalsTest, ArrivalsDoNotWaitAndTheCountsAreExact) {
  const struct {
    const char* name;
    std::function<void(CChatMsg&)> arrive;  // on another thread while the count is stalled
    std::map<int32_t, int32_t> expected;
  } kCases[] = {
      {"arrivals",
       [](CChatMsg& chats) {
         chats.AddChatMessage(Msg("from-1-a", 1, CHATMSG_TEXT));  // 1 comes into memory
         chats.AddChatMessage(Msg("from-1-b", 1, CHATMSG_TEXT));
         chats.AddChatMessage(Msg("from-2", 2, CHATMSG_TEXT));        // 2 is counted in memory
         chats.AddChatMessage(Msg("from-4", 4, CHATMSG_TEXT));        // a sender new to the file
         chats.AddChatMessages({Msg("to-file-3-a", 3, CHATMSG_TEXT),  // the file only
                                Msg("to-file-3-b", 3, CHATMSG_TEXT)});
       },
       {{1, 5}, {2, 3}, {3, 2}, {4, 1}}},
      {"a read mark stored",
       [](CChatMsg& chats) {
         chats.ForgetContactUnread(2);
         chats.AddChatMessage(Msg("from-1", 1, CHATMSG_TEXT));
       },
       {{1, 4}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Restart();
    cache_->DeleteAllChatMsgs();
    Drain();
    // Three of 1 in the file alone; two of 2 in memory and in the file.
    cache_->AddChatMessages({Msg("old-1-a", 1, CHATMSG_TEXT), Msg("old-1-b", 1, CHATMSG_TEXT),
                             Msg("old-1-c", 1, CHATMSG_TEXT)});
    cache_->AddChatMessage(Msg("old-2-a", 2, CHATMSG_TEXT));
    cache_->AddChatMessage(Msg("old-2-b", 2, CHATMSG_TEXT));
    Drain();
    isStalled_ = isReleased_ = false;
    counted_.clear();

    ASSERT_TRUE(StartStalledCount());
    // Added and stored as the network and writer threads would, while the count is stalled.
    std::future<void> arrivals = std::async(std::launch::async, [&] {
      c.arrive(*cache_);
      Drain();
    });
    const bool arrived = arrivals.wait_for(testing::kWaitLimit) == std::future_status::ready;
    Release();
    arrivals.get();
    EXPECT_TRUE(arrived) << "the arrivals waited for the count's read";
    EXPECT_EQ(counted_, c.expected);
    std::map<int32_t, int32_t> after;
    cache_->GetUnreadCounts(after);
    EXPECT_EQ(after, c.expected) << "counted with nothing arriving";
  }
}

TEST_F(ChatCacheTest, MarkAllForgetsEverythingButShakes) {
  cache_->AddChatMessage(Msg("t", 1, CHATMSG_TEXT));
  cache_->AddChatMessage(Msg("c", 2, CHATMSG_AVCALL, kOffered));
  cache_->AddChatMessage(Msg("f", 3, CHATMSG_P2P_FILE, kOffered));
  cache_->AddChatMessage(Msg("s", 4, CHATMSG_SHAKE));
  cache_->MarkAllChatMsgsRead();
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());
  const std::vector<DBWriteItem> queued = Queued();
  ASSERT_FALSE(queued.empty());
  EXPECT_EQ(queued.back().type, DBW_READ_ALL_CHAT_MSGS);
  EXPECT_TRUE(Take(1).empty());
  EXPECT_EQ(GuidSet(Take(4)), std::set<std::string>{"s"});
}

TEST_F(ChatCacheTest, DiscardPendingCallsRemovesTheOldestOnly) {
  cache_->AddChatMessage(Msg("a", 1, CHATMSG_AVCALL, kOffered, false, kNow));
  cache_->AddChatMessage(Msg("b", 1, CHATMSG_P2P_CALL, kOffered, false, kNow + 1));
  cache_->DiscardPendingCalls(1);
  EXPECT_EQ(DrainReadMarks(),
            (std::vector<std::pair<int32_t, int32_t>>{{READMSG_CONTACT_CALLS_FILES, 1}}));
  EXPECT_EQ(testing::InfoGuids(Unread(1)), std::vector<std::string>{"b"});
  EXPECT_EQ(cache_->GetUnreadCountMap(), (std::map<int32_t, int32_t>{{1, 1}}));

  cache_->DiscardPendingCalls(1);
  cache_->DiscardPendingCalls(1);  // nothing left: no mark
  EXPECT_EQ(DrainReadMarks().size(), 1u);
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());
}

TEST_F(ChatCacheTest, DiscardCallsOfOneTypeKeepsTheOthersInOrder) {
  cache_->AddChatMessage(Msg("av1", 1, CHATMSG_AVCALL, kOffered, false, kNow));
  cache_->AddChatMessage(Msg("p1", 1, CHATMSG_P2P_CALL, kOffered, false, kNow + 1));
  cache_->AddChatMessage(Msg("av2", 1, CHATMSG_AVCALL, kOffered, false, kNow + 2));
  cache_->DiscardPendingCallsOfType2(1);
  EXPECT_EQ(testing::InfoGuids(Unread(1)), std::vector<std::string>{"p1"});
  EXPECT_EQ(cache_->GetUnreadCountMap(), (std::map<int32_t, int32_t>{{1, 1}}));
  cache_->DiscardPendingCallsOfType2(1);  // none of the type left: the mark is queued anyway
  EXPECT_EQ(DrainReadMarks().size(), 2u);
  cache_->DiscardPendingCallsOfType3(1);
  EXPECT_TRUE(Unread(1).empty());
  cache_->DiscardPendingCallsOfType3(1);  // no call list at all: nothing
  EXPECT_EQ(DrainReadMarks().size(), 1u);
}

TEST_F(ChatCacheTest, PendingFileOperations) {
  const auto offers = [this] {
    cache_->MarkAllChatMsgsRead();
    Queued();
    cache_->AddChatMessage(Msg("f7-a", 1, CHATMSG_P2P_FILE, kOffered, false, kNow, 7));
    cache_->AddChatMessage(Msg("f7-b", 1, CHATMSG_P2P_FILE, kOffered, false, kNow + 1, 7));
    cache_->AddChatMessage(Msg("f8", 1, CHATMSG_P2P_FILE, kOffered, false, kNow + 2, 8));
  };

  offers();
  cache_->DiscardPendingFile(1, 7);
  EXPECT_EQ(testing::InfoGuids(Unread(1)), std::vector<std::string>{"f8"});
  EXPECT_EQ(cache_->GetUnreadCountMap().at(1), 1);
  EXPECT_EQ(DrainReadMarks().size(), 1u);
  cache_->DiscardPendingFile(1, 99);  // unknown file id: still a mark
  EXPECT_EQ(DrainReadMarks().size(), 1u);

  offers();
  cache_->DropPendingFile(1, 7);
  EXPECT_EQ(testing::InfoGuids(Unread(1)), std::vector<std::string>{"f8"});
  EXPECT_TRUE(DrainReadMarks().empty());

  offers();
  cache_->PopPendingFileMsg(1, 7);
  EXPECT_EQ(testing::InfoGuids(Unread(1)), (std::vector<std::string>{"f7-b", "f8"}));
  EXPECT_EQ(DrainReadMarks().size(), 1u);
  cache_->PopPendingFileMsg(1, 99);  // no offers of that file: no mark, the count still drops
  EXPECT_TRUE(DrainReadMarks().empty());
  EXPECT_EQ(cache_->GetUnreadCountMap().at(1), 1);
  cache_->PopPendingFileMsg(1, 99);
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());  // never below 1: the entry goes
  cache_->PopPendingFileMsg(2, 7);                   // no offers at all: nothing
  EXPECT_TRUE(DrainReadMarks().empty());
}

TEST_F(ChatCacheTest, TakeOfflineOffersByHandlingState) {
  root_.loginUser.self.userId = 1000;
  ChatMsgInfo mine = Msg("mine", 1000, CHATMSG_OFFLINE_FILE, kIncomingOfflineFile, false, kNow, 3);
  cache_->AddChatMessage(Msg("p2p", 1, CHATMSG_P2P_FILE, kRejected, false, kNow, 1));
  cache_->AddChatMessage(Msg("offer", 1, CHATMSG_OFFLINE_FILE, kOfflineFileOffer, false, kNow, 2));
  cache_->AddChatMessage(
      Msg("incoming", 1, CHATMSG_OFFLINE_FILE, kIncomingOfflineFile, false, kNow, 2));
  cache_->AddChatMessage(mine);
  Queued();

  ChatMsgInfo out;
  out.msgGuid = "untouched";
  cache_->TakeOfflineFileOffer(2, &out);
  EXPECT_EQ(out.msgGuid, "untouched");
  cache_->TakeOfflineFileOffer(1, &out);
  EXPECT_EQ(out.msgGuid, "offer");
  cache_->TakeIncomingOfflineFile(1, &out);
  EXPECT_EQ(out.msgGuid, "incoming");
  EXPECT_EQ(DrainReadMarks().size(), 2u);
  EXPECT_EQ(cache_->GetUnreadCountMap().at(1), 1);  // the peer-to-peer offer
  // One's own offer is not an incoming file.
  out.msgGuid = "untouched";
  cache_->TakeIncomingOfflineFile(1000, &out);
  EXPECT_EQ(out.msgGuid, "untouched");
  cache_->TakeOfflineFileOffer(1, nullptr);
}

TEST_F(ChatCacheTest, DiscardPendingFilesGivesUpTheUnhandled) {
  cache_->AddChatMessage(Msg("call", 1, CHATMSG_AVCALL, kOffered, false, kNow));
  cache_->AddChatMessage(Msg("p2p", 1, CHATMSG_P2P_FILE, kOffered, false, kNow + 1, 7));
  cache_->AddChatMessage(Msg("off-a", 1, CHATMSG_OFFLINE_FILE, kOffered, false, kNow + 2, 8));
  cache_->AddChatMessage(Msg("off-b", 1, CHATMSG_OFFLINE_FILE, kOffered, false, kNow + 3, 8));
  cache_->AddChatMessage(Msg("other", 2, CHATMSG_OFFLINE_FILE, kOffered, false, kNow, 5));
  Queued();

  cache_->DiscardPendingFiles(1);
  EXPECT_EQ(DrainReadMarks(),
            (std::vector<std::pair<int32_t, int32_t>>{{READMSG_CONTACT_CALLS_FILES, 1}}));
  // The offline offers are gone (count - 2); the call and the peer-to-peer offer are given up.
  EXPECT_EQ(cache_->GetUnreadCountMap(), (std::map<int32_t, int32_t>{{1, 2}, {2, 1}}));
  for (const ChatMsgInfo& m : Take(1)) {
    SCOPED_TRACE(m.msgGuid);
    EXPECT_EQ(m.handleType, kEndedBeforeStart);
  }
  DrainReadMarks();

  cache_->DiscardAllPendingCallsAndFiles();
  EXPECT_EQ(DrainReadMarks(),
            (std::vector<std::pair<int32_t, int32_t>>{{READMSG_ALL_CALLS_FILES, 0}}));
  EXPECT_TRUE(cache_->GetUnreadCountMap().empty());
}

TEST_F(ChatCacheTest, WriteToDBHandlesEachChatKind) {
  cache_->AddChatMessages({Msg("m1", 1, CHATMSG_TEXT), Msg("m2", 2, CHATMSG_AVCALL),
                           Msg("m3", 3, CHATMSG_TEXT), Msg("m4", -5, CHATMSG_TEXT)});
  Drain();
  ASSERT_EQ(Stored(1).size(), 1u);
  testing::TakeUiCodes(bus_);

  const auto write = [this](int type, std::string data) {
    cache_->WriteToDB(DBWriteItem{type, std::move(data)});
  };
  // A read mark of another kind only posts.
  queues_.QueueReadChatMsgs(9, 1);
  Drain();
  EXPECT_EQ(testing::TakeUiCodes(bus_), std::vector<int>{UICODE_MESSAGES_READ});
  EXPECT_EQ(Unread(1).size(), 1u);

  queues_.QueueReadChatMsgs(READMSG_CONTACT_CALLS_FILES, 2);
  Drain();
  EXPECT_EQ(testing::TakeUiCodes(bus_), std::vector<int>{UICODE_MESSAGES_READ});
  EXPECT_TRUE(Unread(2).empty());
  EXPECT_EQ(Unread(1).size(), 1u);

  write(DBW_DELETE_CHAT_MSG, "m1");
  EXPECT_TRUE(Stored(1).empty());
  // Ids queued as unsigned text come back as the same 32 bits.
  queues_.QueueDeleteContactChatMsgs(static_cast<uint32_t>(-5));
  Drain();
  EXPECT_TRUE(Stored(-5).empty());
  write(DBW_ADD_BULLETIN, "");  // another cache's kind: ignored
  write(42, "");
  EXPECT_EQ(Stored(3).size(), 1u);
  write(DBW_READ_ALL_CHAT_MSGS, "");
  EXPECT_EQ(testing::TakeUiCodes(bus_), std::vector<int>{UICODE_MESSAGES_READ});
  EXPECT_TRUE(Unread(3).empty());
  write(DBW_DELETE_ALL_CHAT_MSGS, "");
  std::vector<ChatMsgInfo> all;
  cache_->GetAllChatMessages(all);
  EXPECT_TRUE(all.empty());
}

TEST_F(ChatCacheTest, IdsContinueFromTheLastStoredMessage) {
  EXPECT_EQ(cache_->NextChatMsgId(), 1);
  ChatMsgInfo m = Msg("a", 1, CHATMSG_TEXT);
  m.msgId = 41;
  cache_->AddChatMessage(m);
  Restart();
  EXPECT_EQ(cache_->NextChatMsgId(), 42);
  EXPECT_EQ(cache_->NextChatMsgId(), 43);
}

// The copy check: a queued message is stored whatever the file says; any other is what MsgDB.db
// says, and "cannot tell" while the file cannot be read, also when the reading connection holds
// the pages it needs from the read before.
TEST_F(ChatCacheTest, CopyCheckTellsAnUnreadableFileFromAMissingMessage) {
  cache_->AddChatMessage(Msg("stored", 1, CHATMSG_TEXT));
  Drain();
  cache_->AddChatMessage(Msg("queued", 1, CHATMSG_TEXT));
  const struct {
    const char* guid;
    StoreLookup readable;
    StoreLookup unreadable;
  } cases[] = {
      {"stored", StoreLookup::kStored, StoreLookup::kCannotTell},
      {"queued", StoreLookup::kStored, StoreLookup::kStored},
      {"never", StoreLookup::kNotStored, StoreLookup::kCannotTell},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.guid);
    EXPECT_EQ(cache_->IsChatMessageStoredOrQueued(c.guid), c.readable);
    {
      const testing::ScopedReadFault fault([](const std::string& path, size_t) {
        return path.find("MsgDB.db") != std::string::npos ? EIO : 0;
      });
      EXPECT_EQ(cache_->IsChatMessageStoredOrQueued(c.guid), c.unreadable);
    }
    EXPECT_EQ(cache_->IsChatMessageStoredOrQueued(c.guid), c.readable);
  }
}

TEST_F(ChatCacheTest, PagesCountFromOneAndFindTheirMessage) {
  std::vector<ChatMsgInfo> messages;
  for (int i = 1; i <= 45; ++i) {
    messages.push_back(Msg(JoinText("m", i), 1, CHATMSG_TEXT, kNone, true, kNow + i));
  }
  cache_->AddChatMessages(messages);
  Drain();

  HistoryDayMap days;
  cache_->GetContactHistoryPageByDay(1, 0, 20, days);
  EXPECT_TRUE(days.empty());
  cache_->GetContactHistoryPageByDay(1, 3, 0, days);  // a page of no rows, not every row
  EXPECT_TRUE(days.empty());
  cache_->GetContactHistoryPageByDay(1, 3, 20, days);
  EXPECT_EQ(testing::DayGuids(days), (std::vector<std::string>{"m41", "m42", "m43", "m44", "m45"}));
  std::vector<HistoryRecord> found;
  cache_->SearchContactHistoryPage(1, 0, "text", 0, 20, found);
  EXPECT_TRUE(found.empty());
  cache_->SearchContactHistoryPage(1, 0, "text", 2, 20, found);
  EXPECT_EQ(found.size(), 20u);

  int32_t page = -1;
  cache_->FindContactHistoryPage(1, "m41", 20, &page);
  EXPECT_EQ(page, 3);
  cache_->FindContactHistoryPage(1, "missing", 20, &page);
  EXPECT_EQ(page, 3);
  cache_->FindContactHistoryPage(2, "m1", 20, &page);
  EXPECT_EQ(page, 0);
  int32_t count = -1;
  cache_->CountContactHistory(1, &count);
  EXPECT_EQ(count, 45);
}

// Offline messages stored after live ones carry earlier times: every message is found on the
// page that the page view shows it on.
TEST_F(ChatCacheTest, PageOfAMessageIsWhereThePageViewShowsIt) {
  std::vector<ChatMsgInfo> live;
  std::vector<ChatMsgInfo> offline;
  std::vector<std::string> guids;
  for (int i = 1; i <= 30; ++i) {
    live.push_back(Msg("live" + std::to_string(i), 1, CHATMSG_TEXT, kNone, true, kNow + i));
    offline.push_back(Msg("off" + std::to_string(i), 1, CHATMSG_TEXT, kNone, true, kNow - i / 2));
    guids.push_back(live.back().msgGuid);
    guids.push_back(offline.back().msgGuid);
  }
  cache_->AddChatMessages(live);
  cache_->AddChatMessages(offline);
  Drain();
  for (const std::string& guid : guids) {
    SCOPED_TRACE(guid);
    int32_t page = -1;
    cache_->FindContactHistoryPage(1, guid, 20, &page);
    HistoryDayMap days;
    cache_->GetContactHistoryPageByDay(1, static_cast<uint32_t>(page), 20, days);
    const std::vector<std::string> shown = testing::DayGuids(days);
    EXPECT_NE(std::find(shown.begin(), shown.end(), guid), shown.end()) << "page " << page;
  }
}

TEST_F(ChatCacheTest, OnlineHistoryAddressEncodesItsValues) {
  root_.qzInfo.urls.onlinemsgurl = "https://web.example/qz/online/msg/%s/%s/%s/%s";
  root_.loginUser.self.domain = "trade one";
  root_.loginUser.self.domainUserId = "u=1&x";
  root_.loginUser.self.platformKey = "k/y";
  std::string url = "old";
  cache_->GetOnlineHistoryUrl(&url, 123456);
  EXPECT_EQ(url, "https://web.example/qz/online/msg/trade%20one/u%3D1%26x/k%2Fy/" +
                     UrlEncode(EncodeWebToken(123456)));

  // A template that does not take four texts gives no address, never a malformed one.
  root_.qzInfo.urls.onlinemsgurl = "https://web.example/%d";
  cache_->GetOnlineHistoryUrl(&url, 1);
  EXPECT_EQ(url, "");
  root_.qzInfo.urls.onlinemsgurl.clear();
  cache_->GetOnlineHistoryUrl(&url, 1);
  EXPECT_EQ(url, "");
}

// A delete of history while inserts for it still wait in the write queue leaves none of them.
TEST_F(ChatCacheTest, DeleteTakesEffectAfterTheInsertsQueuedBeforeIt) {
  const struct {
    const char* name;
    std::function<void(CChatMsg&)> remove;
  } cases[] = {
      {"one contact", [](CChatMsg& cache) { cache.DeleteContactChatMsgs(1); }},
      {"everything", [](CChatMsg& cache) { cache.DeleteAllChatMsgs(); }},
      {"one message", [](CChatMsg& cache) { cache.DeleteChatMsg("m0"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ChatMsgInfo> messages;
    for (int i = 0; i < 100; ++i) {
      messages.push_back(Msg(JoinText("m", i), 1, CHATMSG_TEXT, kNone, true, kNow + i));
    }
    // One message written already, the rest waiting in the queue.
    cache_->AddChatMessages({messages[0]});
    Drain();
    cache_->AddChatMessages(std::vector<ChatMsgInfo>(messages.begin() + 1, messages.end()));
    c.remove(*cache_);
    const size_t expected = std::string(c.name) == "one message" ? 99u : 0u;
    EXPECT_EQ(Stored(1).size(), 0u);  // the delete shows at once
    Drain();
    EXPECT_EQ(Stored(1).size(), expected);
    // A message queued after the delete stays.
    cache_->AddChatMessages({Msg("after", 1, CHATMSG_TEXT, kNone, true)});
    Drain();
    EXPECT_EQ(Stored(1).size(), expected + 1);
    cache_->DeleteAllChatMsgs();
    Drain();
  }
}

// Takes interleaved with the writer, which is driven by hand: "+g" a text g arrives (pending and
// queued), "=g" a text g is queued for storing only (pending nowhere), "w1" the writer stores the
// next queued entry, "w*" all of them, "t:a,b" a take hands out exactly a and b. However the steps
// fall, every text is handed out once, and nothing is left unread.
TEST_F(ChatCacheTest, EveryTextIsTakenOnceHoweverTheTakesMeetTheWriter) {
  const struct {
    const char* name;
    std::vector<std::string> steps;
  } cases[] = {
      {"a take before the insert is stored, one after it and before the mark",
       {"+a", "t:a", "w1", "t:", "w*", "t:"}},
      {"two takes while the mark waits", {"+a", "w1", "t:a", "t:", "w*", "t:"}},
      {"a text stored between a take and its mark stays unread for the next take",
       {"=b", "t:", "w*", "t:b", "w*", "t:"}},
      {"a text pending after a take comes with the next one", {"+a", "t:a", "+c", "w*", "t:c"}},
      {"one mark stored, the next waiting", {"+a", "t:a", "+c", "w2", "t:c", "w1", "t:", "w*"}},
      {"a text stored by an earlier session", {"=x", "w*", "t:x", "t:", "w*", "t:"}},
      {"a burst with a take between writes",
       {"+a", "+b", "t:a,b", "+c", "w1", "t:c", "w1", "t:", "+d", "w1", "t:d", "w*", "t:"}},
  };
  int32_t sender = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ++sender;
    std::set<std::string> arrived;
    std::multiset<std::string> handedOut;
    int64_t time = kNow;
    const auto message = [&](const std::string& guid) {
      arrived.insert(guid);
      return Msg(guid, sender, CHATMSG_TEXT, kNone, false, ++time);
    };
    for (const std::string& step : c.steps) {
      SCOPED_TRACE(step);
      if (step[0] == '+') {
        cache_->AddChatMessage(message(step.substr(1)));
      } else if (step[0] == '=') {
        cache_->AddChatMessages({message(step.substr(1))});
      } else if (step[0] == 'w') {
        for (int n = step == "w*" ? INT32_MAX : std::stoi(step.substr(1)); n > 0; --n) {
          const TakenWrite write = queues_.TakeMessageWrite();
          if (!write) break;
          ASSERT_TRUE(cache_->WriteToDB(write.Item()));
        }
      } else {
        std::vector<std::string> expected;
        for (size_t at = 2; at < step.size(); at += 2) expected.push_back(step.substr(at, 1));
        const std::vector<std::string> taken = testing::InfoGuids(Take(sender));
        EXPECT_EQ(taken, expected);
        handedOut.insert(taken.begin(), taken.end());
      }
    }
    Drain();
    EXPECT_TRUE(Unread(sender).empty());
    EXPECT_EQ(handedOut, std::multiset<std::string>(arrived.begin(), arrived.end()));
  }
}

// A take names its messages by guid in the read mark; a message that arrives without one gets one,
// and a row stored without one (by another program) is named by its row id.
TEST_F(ChatCacheTest, MessagesWithoutAGuidAreTakenOnce) {
  cache_->AddChatMessage(Msg("", 1, CHATMSG_TEXT, kNone, false, kNow));
  const std::vector<ChatMsgInfo> taken = Take(1);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_FALSE(taken[0].msgGuid.empty());
  Drain();  // the insert, then the read mark
  EXPECT_EQ(testing::InfoGuids(Stored(1)), std::vector<std::string>{taken[0].msgGuid});
  EXPECT_TRUE(Unread(1).empty());

  cache_->AddChatMessages({Msg("stored", 2, CHATMSG_TEXT, kNone, false, kNow)});
  Drain();
  Db().execute("UPDATE ChatMsg_ SET msgGuid_=NULL WHERE msgGuid_='stored'");
  ASSERT_EQ(Take(2).size(), 1u);
  EXPECT_TRUE(Take(2).empty());  // its mark still waits
  Drain();
  EXPECT_TRUE(Unread(2).empty());
}

// The search of all history asks for the contact groups first: the hook runs with the search
// under way on its thread.
class SearchHookLinks : public testing::FakeHistoryLinks {
 public:
  std::map<int32_t, ContactGroupInfo> GetGroupMap() override {
    if (std::function<void()> hook = std::exchange(onSearch, nullptr)) hook();
    return FakeHistoryLinks::GetGroupMap();
  }
  std::function<void()> onSearch;
};

// A message that arrives while a search runs is shown, taken and stored before the search ends:
// the search holds no lock that they need.
TEST_F(ChatCacheTest, MessageArrivingDuringASearchIsShownAndStoredBeforeItEnds) {
  auto hooked = std::make_shared<SearchHookLinks>();
  static_cast<testing::FakeHistoryLinks&>(*hooked) = *links_;
  hooked->groupMap[0] = ContactGroupInfo{};
  links_ = hooked;
  root_.chats = nullptr;
  cache_.reset();
  Reopen();
  MakeCache();
  cache_->AddChatMessage(Msg("before", 1, CHATMSG_TEXT, kNone, true));
  Drain();

  std::vector<std::string> events;
  hooked->onSearch = [&] {
    auto arrival = std::async(std::launch::async, [&] {
      cache_->AddChatMessage(Msg("during", 2, CHATMSG_TEXT));
      for (const ChatMsgInfo& m : Unread(2)) events.push_back("shown " + m.msgGuid);
      Drain();
      for (const ChatMsgInfo& m : Stored(2)) events.push_back("stored " + m.msgGuid);
    });
    // Generous real-time margin: with the lock held across the search this never becomes ready.
    ASSERT_EQ(arrival.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  };
  std::vector<HistoryRecord> found;
  cache_->SearchContactHistory(history::kPeriodAll, "text", found);
  events.push_back("search ended");

  EXPECT_EQ(events, (std::vector<std::string>{"shown during", "stored during", "search ended"}));
  EXPECT_EQ(found.size(), 2u);  // the message stored before the search read the file is found
}

// MsgDB.db's writer is busy with a write (one waiting for another program's lock, say): a call that
// arrives meanwhile is handed out by the take, with the text stored before it, before the write
// ends.
TEST_F(ChatCacheTest, CallArrivingWhileTheWriterIsBusyIsTakenBeforeTheWriteEnds) {
  cache_->AddChatMessage(Msg("stored", 2, CHATMSG_TEXT, kNone, false, kNow));
  Drain();
  testing::OpenWriteBatch batch(*access_, [] { return true; });
  auto arrival = std::async(std::launch::async, [&] {
    cache_->AddChatMessage(Msg("call", 2, CHATMSG_AVCALL, kOffered, false, kNow + 1));
    return testing::InfoGuids(Take(2));
  });
  // Generous real-time guard: a take that reads on the writer's connection waits for the write.
  if (arrival.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    batch.Release();  // before the take's future waits for it
    FAIL() << "the take waited for the write";
  }
  EXPECT_EQ(arrival.get(), (std::vector<std::string>{"stored", "call"}));
  EXPECT_TRUE(batch.Release());
  Drain();
  EXPECT_TRUE(Unread(2).empty());
}

// MsgDB.db's writer is inside a read mark it has not committed (waiting for another program's
// lock, say): the unread counts do not wait for it, and count as the file is until it commits.
TEST_F(ChatCacheTest, UnreadCountsDoNotWaitForAWriteUnderWay) {
  cache_->AddChatMessages({Msg("a", 2, CHATMSG_TEXT), Msg("b", 2, CHATMSG_TEXT)});
  Drain();
  testing::OpenWriteBatch batch(*access_, [&] { return access_->MarkContactChatMsgsRead(2); });
  auto counting = std::async(std::launch::async, [&] {
    std::map<int32_t, int32_t> counts;
    cache_->GetUnreadCounts(counts);
    return counts;
  });
  // Generous real-time guard: a count that waits for the write never becomes ready.
  if (counting.wait_for(testing::kWaitLimit) != std::future_status::ready) {
    batch.Release();  // before the count's future waits for it
    FAIL() << "the count waited for the write";
  }
  EXPECT_EQ(counting.get(), (std::map<int32_t, int32_t>{{2, 2}}));
  EXPECT_TRUE(batch.Release());
  std::map<int32_t, int32_t> counts;
  cache_->GetUnreadCounts(counts);
  EXPECT_TRUE(counts.empty());
}

// Messages arrive, are stored (with the takes' read marks) and are taken on several threads at
// once: each is handed out once, and none is left unread.
TEST_F(ChatCacheTest, MessagesStoredWhileTakesRunAreTakenOnce) {
  constexpr int kMessages = 300;
  constexpr int kTakers = 3;
  std::atomic<bool> arrived{false};
  std::atomic<bool> stop{false};
  std::thread receiver([&] {
    for (int i = 0; i < kMessages; ++i) {
      cache_->AddChatMessage(Msg(JoinText("m", i), 7, CHATMSG_TEXT, kNone, false, kNow + i));
    }
    arrived = true;
  });
  std::thread writer([&] {
    while (!stop.load()) {
      if (const TakenWrite write = queues_.TakeMessageWrite()) {
        EXPECT_TRUE(cache_->WriteToDB(write.Item()));
      } else {
        std::this_thread::yield();
      }
    }
  });
  // Each taker keeps its own list; a message handed out by two of them shows twice when merged.
  std::vector<std::vector<std::string>> takenBy(kTakers);
  std::vector<std::thread> takers;
  for (int t = 0; t < kTakers; ++t) {
    takers.emplace_back([&, t] {
      const auto take = [&] {
        for (const std::string& guid : testing::InfoGuids(Take(7))) takenBy[t].push_back(guid);
      };
      while (!arrived.load()) take();
      take();
    });
  }
  for (std::thread& taker : takers) taker.join();
  receiver.join();
  stop = true;
  writer.join();
  Drain();
  std::multiset<std::string> handedOut;
  for (const std::vector<std::string>& guids : takenBy)
    handedOut.insert(guids.begin(), guids.end());
  for (const std::string& guid : testing::InfoGuids(Take(7))) handedOut.insert(guid);
  std::multiset<std::string> expected;
  for (int i = 0; i < kMessages; ++i) expected.insert(JoinText("m", i));
  EXPECT_EQ(handedOut, expected);
  EXPECT_TRUE(Unread(7).empty());
  EXPECT_EQ(Stored(7).size(), static_cast<size_t>(kMessages));
}

}  // namespace
}  // namespace velotrix
