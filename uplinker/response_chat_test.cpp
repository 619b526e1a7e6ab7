// Chat and offline message answers through the dispatcher, on the real caches and bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "c2s_response_decoder.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/scoped_read_fault.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/db.pb.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "public/text_join.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_image.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/entry_points.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

using testing::BusElement;
using testing::Note;
using testing::ToUi;

constexpr int kFriend = 2002;
constexpr int kBlocked = 2003;
constexpr int kHiddenStranger = 2004;

class ChatResponses : public testing::ResponseFixture {
 protected:
  void SetUp() override {
    ResponseFixture::SetUp();
    AddContact(kFriend, 0, false);
    AddContact(kBlocked, 5, false);
    AddContact(kHiddenStranger, 4999, true);
  }

  void AddContact(int id, int group, bool deleted) {
    FriendInfo info;
    info.userId = id;
    info.groupId = group;
    info.isDeleted = deleted;
    info.nickName = "user" + std::to_string(id);
    caches_->GetCacheFriend()->AddOrUpdateFriend(info, false);
  }

  std::vector<ChatMsgInfo> Unread(int sender) {
    std::vector<ChatMsgInfo> out;
    caches_->GetChatRecord()->GetUnreadMessages(sender, out);
    return out;
  }

  // What the writer threads post once what is queued is stored: started, then waited for until
  // something comes.
  std::vector<BusElement> DrainOnceStored() {
    caches_->StartDBThreads();
    std::vector<BusElement> posted;
    (void)velotrix::testing::WaitUntil([&] {
      for (BusElement& element : Drain()) posted.push_back(std::move(element));
      return !posted.empty();
    });
    return posted;
  }

  // Everything posted from now until `expected` has been posted `times` times, with the writer
  // threads started; an element posted only on the way (a write failure told to the user
  // interface on a loaded machine) does not end the wait.
  std::vector<BusElement> CollectUntilPosted(const BusElement& expected, int times = 1) {
    return CollectUntil([&](const BusElement& e) { return e == expected; }, times);
  }
  std::vector<BusElement> CollectUntil(const std::function<bool(const BusElement&)>& match,
                                       int times = 1) {
    caches_->StartDBThreads();
    std::vector<BusElement> posted;
    EXPECT_TRUE(velotrix::testing::WaitUntil([&] {
      for (BusElement& element : Drain()) posted.push_back(std::move(element));
      return std::count_if(posted.begin(), posted.end(), match) >= times;
    }));
    return posted;
  }

  // Reads of MsgDB.db fail on the calling thread (the receive path's, in these tests) while the
  // fault lives; the writer threads read on.
  static velotrix::testing::ScopedReadFault UnreadableOnThisThread() {
    return velotrix::testing::ScopedReadFault(
        [reader = std::this_thread::get_id()](const std::string& path, size_t) {
          const bool ours = std::this_thread::get_id() == reader;
          return ours && path.find("MsgDB.db") != std::string::npos ? EIO : 0;
        });
  }

  // Stored messages of any sender with the text.
  int StoredWithText(const std::string& text) {
    std::vector<ChatMsgInfo> all;
    caches_->GetChatRecord()->GetAllChatMessages(all);
    return static_cast<int>(
        std::count_if(all.begin(), all.end(), [&](const ChatMsgInfo& m) { return m.msg == text; }));
  }

  static msg::ui::Message UiMessage(const std::string& bytes) {
    msg::ui::Message message;
    (void)pb::Parse(bytes, &message);
    return message;
  }
};

TEST_F(ChatResponses, MessageFromAFriendIsStoredAndShown) {
  Dispatch(
      "<cmd=MESSAGE><fontface=Arial><fontsize=12><fromuid=2002><messageid=77>"
      "<messagetype=0><msg=hello><picname=a.jpg*b.jpg*><src=IM><timeclient=1700000500>"
      "<touid=1001>");
  const std::vector<BusElement> posted = Drain();
  ASSERT_EQ(posted.size(), 3u);
  EXPECT_EQ(posted[0], Note(SRVNOTE_USER_CHANGED, "2002"));  // shown offline before
  EXPECT_EQ(posted[1], Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002"));
  EXPECT_EQ(posted[2].type, SRVNOTE_MESSAGE);
  // The server hears of it only once it is stored.
  EXPECT_EQ(DrainOnceStored(), std::vector<BusElement>{Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "77")});
  const msg::ui::Message shown = UiMessage(posted[2].data);
  EXPECT_EQ(shown.userid(), kFriend);
  EXPECT_EQ(shown.msg(), "hello");
  EXPECT_EQ(shown.fontface(), "Arial");
  EXPECT_EQ(shown.timeclient(), 1700000500);

  const std::vector<ChatMsgInfo> stored = Unread(kFriend);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].msg, "hello");
  EXPECT_EQ(stored[0].toUid, 1001);
  EXPECT_EQ(stored[0].msgGuid.size(), 36u);
  std::vector<ChatImageInfo> pictures;
  std::vector<std::string> names;
  caches_->GetChatImage()->GetContactChatImages(kFriend, pictures, names);
  EXPECT_EQ(names, (std::vector<std::string>{"a.jpg", "b.jpg"}));
  EXPECT_EQ(caches_->GetCacheFriend()->GetFriendInfo(kFriend).onlineStatus, 1);
  EXPECT_TRUE(caches_->GetCacheFriend()->IsRecentContact(kFriend));
}

TEST_F(ChatResponses, DefaultFontAndSpacesForEmptyTexts) {
  Dispatch("<cmd=MESSAGE><fontsize=30><fromuid=2002><messagetype=1><src=IM><touid=1001>");
  for (const BusElement& element : Drain()) {
    if (element.type != SRVNOTE_MESSAGE) continue;
    const msg::ui::Message shown = UiMessage(element.data);
    EXPECT_EQ(shown.fontface(), "\xE5\xAE\x8B\xE4\xBD\x93");
    EXPECT_EQ(shown.fontsize(), 10);
    EXPECT_EQ(shown.msg(), " ");
    EXPECT_EQ(shown.picname(), " ");
    EXPECT_GE(shown.timeclient(), 1700000000);  // the server time
  }
  const std::vector<ChatMsgInfo> stored = Unread(kFriend);
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].msg, "");
  EXPECT_EQ(stored[0].fontSize, 10);
}

TEST_F(ChatResponses, RefusedSendersLeaveNoTrace) {
  const std::string own = "<cmd=MESSAGE><fromuid=1001><msg=x><src=IM><touid=1001>";
  const std::string blocked = "<cmd=MESSAGE><fromuid=2003><msg=x><src=IM><touid=1001>";
  const std::string stranger = "<cmd=MESSAGE><fromuid=3000><msg=x><src=IM><touid=1001>";
  caches_->GetCachePersonSet()->SetRecvStrangerMsg(true);
  caches_->GetCachePersonSet()->SavePersonSet();
  for (const std::string& text : {own, blocked, stranger}) {
    SCOPED_TRACE(text);
    Dispatch(text);
    EXPECT_TRUE(Drain().empty());
  }
  EXPECT_TRUE(Unread(kBlocked).empty());
  EXPECT_TRUE(Unread(3000).empty());
  EXPECT_FALSE(caches_->GetCacheFriend()->IsKnown(3000));
}

TEST_F(ChatResponses, FirstMessageOfAnUnknownSenderAsksForHisDetails) {
  Dispatch("<cmd=MESSAGE><fromuid=3000><messageid=5><msg=hi><src=IM><touid=1001>");
  const std::vector<int> types = DrainTypes();
  EXPECT_EQ(types, (std::vector<int>{SRVNOTE_NEED_USERINFO, SRVNOTE_RECENT_CONTACT_UPDATED,
                                     SRVNOTE_MESSAGE}));
  ICacheFriend* friends = caches_->GetCacheFriend();
  EXPECT_TRUE(friends->IsKnown(3000));
  EXPECT_TRUE(friends->IsVisibleStranger(3000));
  EXPECT_TRUE(friends->IsInfoRequestPending(3000));
  EXPECT_EQ(Unread(3000).size(), 1u);
}

TEST_F(ChatResponses, HiddenStrangerIsShownAgain) {
  Dispatch("<cmd=MESSAGE><fromuid=2004><messageid=5><msg=hi><src=IM><touid=1001>");
  const std::vector<BusElement> posted = Drain();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), ToUi(UICODE_STRANGER_SHOWN, "2004"));
  EXPECT_TRUE(caches_->GetCacheFriend()->IsVisibleStranger(kHiddenStranger));
}

TEST_F(ChatResponses, OtherMessageTypesAndAutoReplyLoops) {
  Dispatch("<cmd=MESSAGE><fromuid=2002><messagetype=2><msg=x><src=IM>");
  EXPECT_EQ(DrainTypes(), std::vector<int>{SRVNOTE_USER_CHANGED});
  EXPECT_TRUE(Unread(kFriend).empty());

  caches_->GetCachePersonSet()->SetContactReplyFlag({kFriend, true});
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=9><messagetype=1><msg=x><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "9")});
  EXPECT_TRUE(Unread(kFriend).empty());
}

TEST_F(ChatResponses, LeaveWordTakesItsTimeAndAsksForNoReply) {
  Dispatch(
      "<cmd=FETCH_LEAVEWORD><fromuid=2002><messageid=4><msg=while away><src=IM>"
      "<time=1600000000><touid=1001>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")});
  ASSERT_EQ(Unread(kFriend).size(), 1u);
  EXPECT_EQ(Unread(kFriend)[0].timeClient, 1600000000);
  // Shown, and the next one asked for, once it is stored.
  const std::vector<BusElement> stored = DrainOnceStored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].type, SRVNOTE_LEAVEWORD);
  EXPECT_EQ(UiMessage(stored[0].data).timeclient(), 1600000000);
}

// The server answers the request for the next kept message as it came, from the own user, when
// it keeps none; an answer naming no sender carries none either. Nothing is stored or shown, and
// the end of the fetch is told behind the notice of every message stored before it.
TEST_F(ChatResponses, LeaveWordAnswerWithNoneLeftEndsTheFetchBehindTheMessagesBefore) {
  const char* const kAnswers[] = {"<cmd=FETCH_LEAVEWORD><fromuid=1001><src=IM><touid=1001>",
                                  "<cmd=FETCH_LEAVEWORD><msg=self><src=IM>"};
  int message = 0;
  for (const char* answer : kAnswers) {
    SCOPED_TRACE(answer);
    ++message;
    Dispatch(JoinText("<cmd=FETCH_LEAVEWORD><fromuid=2002><messageid=", message,
                      "><msg=while away ", message, "><src=IM><time=1600000000><touid=1001>"));
    Dispatch(answer);
    const std::vector<BusElement> posted = CollectUntilPosted(Note(SRVNOTE_LEAVEWORD_ENDED, ""));
    std::vector<int> types;
    for (const BusElement& element : posted) types.push_back(element.type);
    EXPECT_EQ(types, (std::vector<int>{SRVNOTE_RECENT_CONTACT_UPDATED, SRVNOTE_LEAVEWORD,
                                       SRVNOTE_LEAVEWORD_ENDED}));
    EXPECT_EQ(Unread(kFriend).size(), static_cast<size_t>(message));
    EXPECT_EQ(Unread(0).size(), 0u);
    EXPECT_FALSE(caches_->GetCacheFriend()->IsKnown(0));
  }
}

// A message the server hands over again (it never heard that the first copy arrived) is
// acknowledged on its own route and neither stored nor shown again, whether the first copy is
// stored already (a new process: only the store knows it) or still waits in the write queue.
TEST_F(ChatResponses, CopyHandedOverAgainIsAcknowledgedButNeitherStoredNorShown) {
  struct Case {
    const char* name;
    bool firstIsKept;
    bool againIsKept;
    bool storedBetween;  // the first copy is stored and a new decoder takes the second
  };
  const Case cases[] = {
      {"live, live while queued", false, false, false},
      {"kept, kept while queued", true, true, false},
      {"live, kept after a restart", false, true, true},
      {"kept, live after a restart", true, false, true},
  };
  int number = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case on a fresh session (the writer threads not started) and a message of its own.
    TearDown();
    SetUp();
    const std::string id = std::to_string(++number);
    const std::string text = "once" + id;
    const auto packet = [&](bool kept) {
      return std::string(kept ? "<cmd=FETCH_LEAVEWORD><time=1700000501>" : "<cmd=MESSAGE>") +
             "<fromuid=2002><messageid=" + id + "><msg=" + text +
             "><src=IM><timeclient=1700000500><touid=1001>";
    };
    Dispatch(packet(c.firstIsKept));
    (void)Drain();
    std::unique_ptr<C2SResponseDecoder> restarted;
    if (c.storedBetween) {
      const int stored = c.firstIsKept ? SRVNOTE_LEAVEWORD : SRVNOTE_MESSAGE_NEEDS_REPLY;
      (void)CollectUntil([&](const BusElement& e) { return e.type == stored; });
      restarted = std::make_unique<C2SResponseDecoder>(bus_, caches_);
      decoder_ = restarted.get();
    }
    Dispatch(packet(c.againIsKept));
    // The copy is only acknowledged, after the first copy's own acknowledgement when that waited
    // in the queue too.
    const BusElement acknowledgement =
        c.againIsKept ? Note(SRVNOTE_LEAVEWORD) : Note(SRVNOTE_MESSAGE_NEEDS_REPLY, id);
    const bool firstAlsoAcknowledged = !c.storedBetween && !c.firstIsKept && !c.againIsKept;
    const std::vector<BusElement> posted =
        CollectUntilPosted(acknowledgement, firstAlsoAcknowledged ? 2 : 1);
    int firstShown = 0;
    for (const BusElement& element : posted) {
      EXPECT_NE(element.type, SRVNOTE_MESSAGE);
      EXPECT_NE(element.type, SRVNOTE_RECENT_CONTACT_UPDATED);
      if (element.type == SRVNOTE_LEAVEWORD && !element.data.empty()) ++firstShown;
    }
    // A kept first copy still waiting in the queue is shown once it is stored; nothing else is.
    EXPECT_EQ(firstShown, !c.storedBetween && c.firstIsKept ? 1 : 0);
    std::vector<ChatMsgInfo> all;
    caches_->GetChatRecord()->GetAllChatMessages(all);
    EXPECT_EQ(
        std::count_if(all.begin(), all.end(), [&](const ChatMsgInfo& m) { return m.msg == text; }),
        1);
    const std::vector<ChatMsgInfo> unread = Unread(kFriend);
    EXPECT_EQ(std::count_if(unread.begin(), unread.end(),
                            [&](const ChatMsgInfo& m) { return m.msg == text; }),
              1);
    decoder_ = nullptr;
  }
}

// A message whose write was given up (a log-out with the store stuck) or dropped unwritten is
// neither stored nor queued: handed over again, it is new, and stored then, once.
TEST_F(ChatResponses, MessageWhoseWriteWasDroppedIsNewWhenHandedOverAgain) {
  const std::string packet =
      "<cmd=MESSAGE><fromuid=2002><messageid=90><msg=again><src=IM><timeclient=1700000500>"
      "<touid=1001>";
  Dispatch(packet);
  (void)Drain();
  GetDatatoDBInstance()->ClearAll();
  Dispatch(packet);
  const std::vector<BusElement> posted =
      CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "90"));
  EXPECT_EQ(std::count_if(posted.begin(), posted.end(),
                          [](const BusElement& e) { return e.type == SRVNOTE_MESSAGE; }),
            1);
  std::vector<ChatMsgInfo> all;
  caches_->GetChatRecord()->GetAllChatMessages(all);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const ChatMsgInfo& m) { return m.msg == "again"; }),
      1);
}

// MsgDB.db unreadable while `unreadable` is set, for every thread; the tests below hold the
// writers back meanwhile (nothing to write comes before the fault is lifted), and run the clock
// by hand for the parking's look-ups again.
class UnsureCopyChat : public ChatResponses {
 protected:
  velotrix::testing::ScopedReadFault Unreadable() {
    return velotrix::testing::ScopedReadFault([this](const std::string& path, size_t) {
      if (!unreadable_.load() || path.find("MsgDB.db") == std::string::npos) return 0;
      ++refused_;
      return EIO;
    });
  }
  // Moves the clock on a retry spacing at a time until `done`; false if it never is.
  bool AdvanceUntil(const std::function<bool()>& done) {
    return velotrix::testing::WaitUntil([&] {
      clock_.AdvanceMs(kParkedFrameRetryMs);
      return done();
    });
  }

  velotrix::testing::ScopedManualClock clock_;  // outlives the parking's thread
  std::atomic<bool> unreadable_{false};
  std::atomic<int> refused_{0};  // reads refused so far
};

// While MsgDB.db cannot be read, the copy check cannot tell whether a live message arrived before.
// The message is then neither stored, shown nor acknowledged, and waits first in the parking: the
// chat behind it parks behind it, a call passes. It is looked up again every retry spacing, and
// once the file reads it is known for the copy it is; the one behind it is stored and shown.
// Nothing counts on the server handing it over again.
TEST_F(UnsureCopyChat, LiveMessageTheStoreCannotLookUpParksUntilItCan) {
  const std::string copy =
      "<cmd=MESSAGE><fromuid=2002><messageid=91><msg=looked up><src=IM>"
      "<timeclient=1700000500><touid=1001>";
  Dispatch(copy);
  (void)CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "91"));
  const velotrix::testing::ScopedReadFault fault = Unreadable();
  unreadable_ = true;
  Dispatch(copy);
  Dispatch("<cmd=PUT_AVCALL><fromuid=2002><src=IM><touid=1001>");
  // Parked behind it whether or not the store could tell (this one names no GUID).
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=92><msg=behind><src=IM><touid=1001>");
  EXPECT_EQ(decoder_->ParkedFrameCount(), 2u);
  std::vector<BusElement> posted = Drain();
  EXPECT_TRUE(std::any_of(posted.begin(), posted.end(),
                          [](const BusElement& e) { return e.type == SRVNOTE_PUT_AVCALL; }));
  EXPECT_FALSE(std::any_of(posted.begin(), posted.end(), [](const BusElement& e) {
    return e.type == SRVNOTE_MESSAGE || e.type == SRVNOTE_MESSAGE_NEEDS_REPLY;
  }));

  // Looked up again after the spacing: still unreadable, still first.
  const int refused = refused_.load();
  ASSERT_TRUE(AdvanceUntil([&] { return refused_.load() > refused; }));
  EXPECT_EQ(decoder_->ParkedFrameCount(), 2u);
  for (const BusElement& e : Drain()) EXPECT_NE(e.type, SRVNOTE_MESSAGE);

  unreadable_ = false;
  // The call's record, refused meanwhile, is written again on the clock too.
  clock_.SetAutoAdvance(true);
  ASSERT_TRUE(AdvanceUntil([&] { return decoder_->ParkedFrameCount() == 0; }));
  posted = CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "92"));
  std::vector<std::string> shown;
  std::vector<std::string> acknowledged;
  for (const BusElement& e : posted) {
    if (e.type == SRVNOTE_MESSAGE) shown.push_back(UiMessage(e.data).msg());
    if (e.type == SRVNOTE_MESSAGE_NEEDS_REPLY) acknowledged.push_back(e.data);
  }
  EXPECT_EQ(shown, std::vector<std::string>{"behind"});
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"91", "92"}));
  EXPECT_EQ(StoredWithText("looked up"), 1);
  EXPECT_EQ(StoredWithText("behind"), 1);
}

// A session that ends while a message waits to be looked up again stores it all the same (a copy
// costs nothing: the store keeps one row per GUID), with what is parked behind it; nothing is
// acknowledged on the closed connection.
TEST_F(UnsureCopyChat, SessionEndStoresTheMessageItCouldNotLookUp) {
  const velotrix::testing::ScopedReadFault fault = Unreadable();
  unreadable_ = true;
  Dispatch(
      "<cmd=MESSAGE><fromuid=2002><messageid=93><msg=unsure><src=IM><timeclient=1700000600>"
      "<touid=1001>");
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=94><msg=after><src=IM><touid=1001>");
  EXPECT_EQ(decoder_->ParkedFrameCount(), 2u);
  decoder_->BeginSessionEnd();
  decoder_->EndSession();
  EXPECT_EQ(decoder_->ParkedFrameCount(), 0u);
  unreadable_ = false;
  caches_->GetChatRecord()->PostWhenStored(SRVNOTE_MESSAGE_NEEDS_REPLY, "mark");
  for (const BusElement& e : CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "mark"))) {
    // Its acknowledgement is posted once stored, for a session that has ended: the hub drops it.
    EXPECT_TRUE(e.type != SRVNOTE_MESSAGE_NEEDS_REPLY || e.data == "93" || e.data == "94" ||
                e.data == "mark");
  }
  EXPECT_EQ(StoredWithText("unsure"), 1);
  EXPECT_EQ(StoredWithText("after"), 1);
}

// A kept message fetched at the login carries no acknowledgement and comes no second time: one the
// copy check cannot look up is stored and shown.
TEST_F(ChatResponses, KeptMessageTheStoreCannotLookUpIsStored) {
  {
    const velotrix::testing::ScopedReadFault fault = UnreadableOnThisThread();
    Dispatch(
        "<cmd=FETCH_LEAVEWORD><fromuid=2002><messageid=92><msg=kept><src=IM><time=1600000000>"
        "<touid=1001>");
  }
  (void)CollectUntil(
      [](const BusElement& e) { return e.type == SRVNOTE_LEAVEWORD && !e.data.empty(); });
  EXPECT_EQ(StoredWithText("kept"), 1);
  EXPECT_EQ(Unread(kFriend).size(), 1u);
}

// A server counts its messages from 1 again after a restart: a new text under a number given
// out before is a new message.
TEST_F(ChatResponses, NumberGivenOutAgainForANewTextIsANewMessage) {
  Dispatch(
      "<cmd=MESSAGE><fromuid=2002><messageid=1><msg=before><src=IM><timeclient=5><touid=1001>");
  (void)CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "1"));
  C2SResponseDecoder restarted(bus_, caches_);
  decoder_ = &restarted;
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=1><msg=after><src=IM><timeclient=5><touid=1001>");
  const std::vector<BusElement> posted = CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "1"));
  EXPECT_TRUE(std::any_of(posted.begin(), posted.end(),
                          [](const BusElement& e) { return e.type == SRVNOTE_MESSAGE; }));
  std::vector<ChatMsgInfo> all;
  caches_->GetChatRecord()->GetAllChatMessages(all);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].msgGuid, all[1].msgGuid);
}

TEST_F(ChatResponses, UserOfflineFileIsOfferedUnderItsName) {
  Dispatch(
      "<cmd=GET_OFFLINE_FILE><filename=Setup.EXE><filesize=4096><fromuid=2002>"
      "<localfilename=srv-9><remaintime=7><src=IM><time=1600000000>");
  const std::vector<BusElement> posted = Drain();
  ASSERT_EQ(posted.size(), 1u);
  msg::p2p::FileChannelKey key;
  ASSERT_TRUE(pb::Parse(posted[0].data, &key));
  EXPECT_EQ(posted[0].type, SRVNOTE_OFFLINE_FILE);
  EXPECT_EQ(key.userid(), kFriend);
  EXPECT_EQ(key.type(), 3);
  FileChannelRecord record;
  caches_->GetCacheP2P()->GetServerDownload(3, kFriend, static_cast<int>(key.filechannelid()),
                                            &record);
  EXPECT_EQ(record.fileName, "Setup.EXE");
  EXPECT_TRUE(record.isExe);
  EXPECT_EQ(record.fileLength, 4096u);
  EXPECT_EQ(record.localFileName, "srv-9");
  const std::vector<ChatMsgInfo> offers = Unread(kFriend);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0].msgType, CHATMSG_OFFLINE_FILE);
  EXPECT_EQ(offers[0].msg, "Setup.EXE");
}

TEST_F(ChatResponses, FileOfferedAgainIsOneOfferAndNewOffersGetDistinctChannels) {
  testing::ScopedManualClock clock;  // every offer made within one microsecond
  const std::string userOffer =
      "<cmd=GET_OFFLINE_FILE><filename=a.txt><filesize=10><fromuid=2002><localfilename=f1.dat>"
      "<src=IM><time=1600000000>";
  const std::string groupOffer =
      "<cmd=GET_OFFLINE_FILE><filename=a.txt><filesize=10><fromuid=2002><groupid=77>"
      "<localfilename=f1.dat><src=GROUP><time=1600000000>";
  // The server's push, then the login's list naming the same files.
  for (int round = 0; round < 2; ++round) {
    Dispatch(userOffer);
    Dispatch(groupOffer);
  }
  std::vector<BusElement> posted = Drain();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_EQ(Unread(kFriend).size(), 1u);
  msg::p2p::FileChannelKey key;
  ASSERT_TRUE(pb::Parse(posted[0].data, &key));
  FileChannelRecord record;
  caches_->GetCacheP2P()->GetServerDownload(3, kFriend, static_cast<int>(key.filechannelid()),
                                            &record);
  EXPECT_EQ(record.offerFrom, 2002u);
  EXPECT_EQ(record.offerTime, 1600000000u);

  // Other files: another server copy, another sender.
  Dispatch(
      "<cmd=GET_OFFLINE_FILE><filename=a.txt><filesize=10><fromuid=2002>"
      "<localfilename=f2.dat><src=IM>");
  Dispatch(
      "<cmd=GET_OFFLINE_FILE><filename=a.txt><filesize=10><fromuid=2003><groupid=77>"
      "<localfilename=f1.dat><src=GROUP>");
  for (const BusElement& element : Drain()) posted.push_back(element);
  ASSERT_EQ(posted.size(), 4u);
  std::vector<int64_t> channels;
  for (const BusElement& element : posted) {
    ASSERT_TRUE(pb::Parse(element.data, &key));
    channels.push_back(key.filechannelid());
  }
  std::sort(channels.begin(), channels.end());
  EXPECT_EQ(std::adjacent_find(channels.begin(), channels.end()), channels.end());
}

TEST_F(ChatResponses, NameGivenOutAgainForAnotherFileReplacesTheKeptOffer) {
  testing::ScopedManualClock clock;
  auto offer = [](const char* src, const char* size, const char* time) {
    return std::string("<cmd=GET_OFFLINE_FILE><filename=a.txt><filesize=") + size +
           "><fromuid=2002><groupid=77><localfilename=f1.dat><src=" + src + "><time=" + time + ">";
  };
  const struct {
    const char* name;
    const char* src;
    int kind;
    int owner;
    const char* size;
    const char* time;
    bool replaces;
  } cases[] = {
      {"the same user offer", "IM", 3, kFriend, "10", "1600000000", false},
      {"a user file offered later", "IM", 3, kFriend, "10", "1600000500", true},
      {"a user file of another size", "IM", 3, kFriend, "11", "1600000000", true},
      {"the same group offer", "GROUP", 4, 77, "10", "1600000000", false},
      {"a group file offered later", "GROUP", 4, 77, "10", "1600000500", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dispatch(offer(c.src, "10", "1600000000"));
    std::vector<BusElement> posted = Drain();
    ASSERT_EQ(posted.size(), 1u);
    msg::p2p::FileChannelKey kept;
    ASSERT_TRUE(pb::Parse(posted[0].data, &kept));

    Dispatch(offer(c.src, c.size, c.time));
    posted = Drain();
    if (!c.replaces) {
      EXPECT_TRUE(posted.empty());
    } else {
      // The kept offer goes first, then the new file is offered under a channel of its own.
      ASSERT_EQ(posted.size(), 2u);
      EXPECT_EQ(posted[0], Note(SRVNOTE_OFFLINE_FILE_REPLACED, posted[0].data));
      msg::p2p::FileChannelKey gone;
      ASSERT_TRUE(pb::Parse(posted[0].data, &gone));
      EXPECT_EQ(gone.filechannelid(), kept.filechannelid());
      EXPECT_EQ(gone.userid(), c.owner);
      EXPECT_EQ(gone.type(), c.kind);
      EXPECT_EQ(posted[1].type, SRVNOTE_OFFLINE_FILE);
      msg::p2p::FileChannelKey fresh;
      ASSERT_TRUE(pb::Parse(posted[1].data, &fresh));
      EXPECT_NE(fresh.filechannelid(), kept.filechannelid());
      FileChannelRecord record;
      caches_->GetCacheP2P()->GetServerDownload(static_cast<short>(c.kind), c.owner,
                                                static_cast<int>(fresh.filechannelid()), &record);
      EXPECT_EQ(std::to_string(record.fileLength), c.size);
      EXPECT_EQ(std::to_string(record.offerTime), c.time);
      caches_->GetCacheP2P()->RemoveServerDownload(static_cast<short>(c.kind), c.owner,
                                                   static_cast<int>(fresh.filechannelid()));
    }
    // What the hub does with the kept one, so that each case starts alone.
    caches_->GetCacheP2P()->RemoveServerDownload(static_cast<short>(c.kind), c.owner,
                                                 static_cast<int>(kept.filechannelid()));
  }
}

TEST_F(ChatResponses, GroupFileLandsInThePictureFolderWithoutOverwriting) {
  const std::string folder = ImageFolder();
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(platform::WriteWholeFile(platform::PathText(Utf8ToUnicode(folder + "plan.doc")),
                                       "already here", platform::NewEntries::kOwnerWritesOnly));
  Dispatch("<cmd=GET_OFFLINE_FILE><filename=plan.doc><fromuid=2002><groupid=77><src=GROUP>");
  const std::vector<BusElement> posted = Drain();
  ASSERT_EQ(posted.size(), 1u);
  msg::p2p::FileChannelKey key;
  ASSERT_TRUE(pb::Parse(posted[0].data, &key));
  EXPECT_EQ(key.userid(), 77);
  EXPECT_EQ(key.type(), 4);
  FileChannelRecord record;
  caches_->GetCacheP2P()->GetServerDownload(4, 77, static_cast<int>(key.filechannelid()), &record);
  EXPECT_EQ(record.localPath, folder + "plan (1).doc");
}

TEST_F(ChatResponses, UnsafeFileNamesAreRefused) {
  for (const char* name : {"..\\..\\evil.exe", "../x", "a/b", "", "CON", ".."}) {
    SCOPED_TRACE(name);
    for (const char* src : {"IM", "GROUP"}) {
      Dispatch(std::string("<cmd=GET_OFFLINE_FILE><filename=") + name +
               "><fromuid=2002><groupid=77><src=" + src + ">");
      EXPECT_TRUE(Drain().empty());
    }
  }
  EXPECT_TRUE(Unread(kFriend).empty());
}

TEST_F(ChatResponses, FilesOfFourGibibytesOrMoreAreRefused) {
  for (const char* size : {"4294967296", "99999999999", "-1", "12x"}) {
    SCOPED_TRACE(size);
    for (const char* src : {"IM", "GROUP"}) {
      Dispatch(std::string("<cmd=GET_OFFLINE_FILE><filename=big.iso><filesize=") + size +
               "><fromuid=2002><groupid=77><src=" + src + ">");
      EXPECT_TRUE(Drain().empty());
    }
  }
  Dispatch("<cmd=GET_OFFLINE_FILE><filename=big.iso><filesize=4294967295><fromuid=2002><src=IM>");
  EXPECT_EQ(Drain().size(), 1u);
}

TEST_F(ChatResponses, UnsafeAndExcessPictureNamesAreNotStored) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += JoinText("p", i, ".png*");
  Dispatch("<cmd=MESSAGE><fromuid=2002><msg=x><picname=..\\up.png*ok.png*a/b.png><src=IM>");
  Dispatch("<cmd=MESSAGE><fromuid=2002><msg=y><picname=" + many + "><src=IM>");
  std::vector<ChatImageInfo> pictures;
  std::vector<std::string> names;
  caches_->GetChatImage()->GetContactChatImages(kFriend, pictures, names);
  EXPECT_EQ(pictures.size(), 1u + C2SResponseDecoder::kMaxPicturesPerMessage);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ok.png"), 1);
  EXPECT_EQ(Unread(kFriend).size(), 2u);
}

// The store without room: queue C holds its byte bound in four entries of another's, and no
// writer takes. Room comes back as those entries are taken (TakeTheBlock).
class ParkedChat : public ChatResponses {
 protected:
  void SetUp() override {
    ChatResponses::SetUp();
    queues_ = GetDatatoDBInstance();
    const std::string quarter(kMessageWriteByteBound / 4, 'x');
    for (int i = 0; i < 4; ++i) queues_->QueueAddChatMsg(quarter);
    ASSERT_GE(queues_->MessageWriteBytesWaiting(), kMessageWriteByteBound);
  }
  void TakeTheBlock() {
    for (int i = 0; i < 4; ++i) {
      TakenWrite taken = queues_->TakeMessageWrite();
      ASSERT_TRUE(taken);
      ASSERT_EQ(taken.Item().data.size(), kMessageWriteByteBound / 4);
    }
  }
  // The texts shown (SRVNOTE_MESSAGE) among `posted`, in order.
  static std::vector<std::string> Shown(const std::vector<BusElement>& posted) {
    std::vector<std::string> texts;
    for (const BusElement& e : posted) {
      if (e.type == SRVNOTE_MESSAGE) texts.push_back(UiMessage(e.data).msg());
    }
    return texts;
  }

  IDatatoDB* queues_ = nullptr;
};

// Every dispatch below runs on this thread and returns at once: chat messages read while the store
// has no room are parked, and the call and the file offer behind them are handled meanwhile. As
// room comes the parked ones are stored and shown in the order they came, and acknowledged once
// stored; one read while others are parked parks behind them even when there is room.
TEST_F(ParkedChat, CallAndFileOfferPassChatParkedWhileTheStoreHasNoRoom) {
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=1><msg=first><src=IM><touid=1001>");
  Dispatch("<cmd=PUT_AVCALL><fromuid=2002><src=IM><touid=1001>");
  Dispatch(
      "<cmd=GET_OFFLINE_FILE><filename=plan.doc><filesize=10><fromuid=2002>"
      "<localfilename=f1.dat><src=IM><time=1600000000>");
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=2><msg=second><src=IM><touid=1001>");
  std::vector<BusElement> posted = Drain();
  EXPECT_TRUE(std::any_of(posted.begin(), posted.end(),
                          [](const BusElement& e) { return e.type == SRVNOTE_PUT_AVCALL; }));
  EXPECT_TRUE(std::any_of(posted.begin(), posted.end(),
                          [](const BusElement& e) { return e.type == SRVNOTE_OFFLINE_FILE; }));
  EXPECT_EQ(Shown(posted), std::vector<std::string>{});
  EXPECT_EQ(decoder_->ParkedFrameCount(), 2u);

  ASSERT_NO_FATAL_FAILURE(TakeTheBlock());
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=3><msg=third><src=IM><touid=1001>");
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return decoder_->ParkedFrameCount() == 0; }));
  posted = CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "3"));
  EXPECT_EQ(Shown(posted), (std::vector<std::string>{"first", "second", "third"}));
  std::vector<std::string> acknowledged;
  for (const BusElement& e : posted) {
    if (e.type == SRVNOTE_MESSAGE_NEEDS_REPLY) acknowledged.push_back(e.data);
  }
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"1", "2", "3"}));
  std::vector<std::string> unread;
  for (const ChatMsgInfo& m : Unread(kFriend)) {
    if (m.msgType == CHATMSG_TEXT || m.msgType == CHATMSG_TEXT_TYPE1) unread.push_back(m.msg);
  }
  EXPECT_EQ(unread, (std::vector<std::string>{"first", "second", "third"}));
}

// The server hands a message over again while the first copy is still parked: the copy parks
// behind it, and when its turn comes the first is queued, so the copy is only acknowledged.
TEST_F(ParkedChat, CopyReadWhileItsOriginalIsParkedIsKnownAsACopyOnItsTurn) {
  const std::string packet =
      "<cmd=MESSAGE><fromuid=2002><messageid=7><msg=twice><src=IM><timeclient=1700000500>"
      "<touid=1001>";
  Dispatch(packet);
  Dispatch(packet);
  EXPECT_EQ(decoder_->ParkedFrameCount(), 2u);
  ASSERT_NO_FATAL_FAILURE(TakeTheBlock());
  const std::vector<BusElement> posted =
      CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "7"), 2);
  EXPECT_EQ(Shown(posted), std::vector<std::string>{"twice"});
  std::vector<ChatMsgInfo> all;
  caches_->GetChatRecord()->GetAllChatMessages(all);
  EXPECT_EQ(
      std::count_if(all.begin(), all.end(), [](const ChatMsgInfo& m) { return m.msg == "twice"; }),
      1);
  EXPECT_EQ(Unread(kFriend).size(), 1u);
}

// A session ends with frames parked and the store still without room: every parked message, live
// or kept, one-to-one or group, goes to the store behind what it holds (its writers' last drain
// writes it, or the end puts it in the account's spool), and the fetch's end stays
// behind the group's. Nothing is acknowledged before it is stored. The end does not wait for room.
TEST_F(ParkedChat, SessionEndStoresEveryParkedMessage) {
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=8><msg=not now><src=IM><touid=1001>");
  Dispatch(
      "<cmd=FETCH_LEAVEWORD><fromuid=2002><msg=kept one><src=IM><time=1600000000><touid=1001>");
  Dispatch("<cmd=GET_LEAVE_WORD_GROUP><fromuid=2002><groupid=5001><msg=kept><src=GROUP><time=8>");
  Dispatch("<cmd=GET_LEAVE_WORD_GROUP_END><groupid=5001><src=GROUP>");
  EXPECT_TRUE(Drain().empty());
  EXPECT_EQ(decoder_->ParkedFrameCount(), 4u);

  decoder_->BeginSessionEnd();
  decoder_->EndSession();
  EXPECT_EQ(decoder_->ParkedFrameCount(), 0u);
  const std::vector<BusElement> posted = Drain();
  EXPECT_EQ(Shown(posted), std::vector<std::string>{"not now"});
  EXPECT_FALSE(std::any_of(posted.begin(), posted.end(), [](const BusElement& e) {
    return e.type == SRVNOTE_MESSAGE_NEEDS_REPLY || e.type == SRVNOTE_LEAVEWORD;
  }));
  EXPECT_EQ(posted.back(), Note(SRVNOTE_GET_LEAVE_WORD_GROUP_END, "5001"));
  std::vector<GroupMsgInfo> kept;
  caches_->GetCacheMyGroupMsg()->TakeUnreadGroupMessages(5001, kept);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].msg, "kept");
  std::vector<std::string> unread;
  for (const ChatMsgInfo& m : Unread(kFriend)) unread.push_back(m.msg);
  std::sort(unread.begin(), unread.end());
  EXPECT_EQ(unread, (std::vector<std::string>{"kept one", "not now"}));
  // Both behind the four entries the store had.
  EXPECT_EQ(queues_->MessageWritesWaiting(), 6u);

  // The next session's chat waits for room again.
  Dispatch("<cmd=MESSAGE><fromuid=2002><messageid=9><msg=later><src=IM><touid=1001>");
  EXPECT_EQ(decoder_->ParkedFrameCount(), 1u);
  // Stored once the store has room, and only then acknowledged.
  ASSERT_NO_FATAL_FAILURE(TakeTheBlock());
  std::vector<std::string> acknowledged;
  for (const BusElement& e : CollectUntilPosted(Note(SRVNOTE_MESSAGE_NEEDS_REPLY, "9"))) {
    if (e.type == SRVNOTE_MESSAGE_NEEDS_REPLY) acknowledged.push_back(e.data);
  }
  EXPECT_EQ(acknowledged, (std::vector<std::string>{"8", "9"}));
  for (const char* text : {"not now", "kept one", "later"}) {
    EXPECT_EQ(StoredWithText(text), 1) << text;
  }
}

// Queue D at its byte bound parks chat as queue C's does: the group message waits, parked, and
// the call behind it is handled at once; it is handed over once the group queue has room.
TEST_F(ChatResponses, GroupQueueWithoutRoomParksChatAndLetsACallPass) {
  IDatatoDB* queues = GetDatatoDBInstance();
  const std::string quarter(kMessageWriteByteBound / 4, 'x');
  for (int i = 0; i < 4; ++i) queues->QueueAddGroupMsg(quarter);
  ASSERT_GE(queues->GroupMessageWriteBytesWaiting(), kMessageWriteByteBound);

  Dispatch("<cmd=GROUP_MSG><fromuid=2002><groupid=5001><msg=g1><src=GROUP><timeclient=9>");
  Dispatch("<cmd=PUT_AVCALL><fromuid=2002><src=IM><touid=1001>");
  const std::vector<BusElement> posted = Drain();
  EXPECT_TRUE(std::any_of(posted.begin(), posted.end(),
                          [](const BusElement& e) { return e.type == SRVNOTE_PUT_AVCALL; }));
  EXPECT_EQ(decoder_->ParkedFrameCount(), 1u);

  for (int i = 0; i < 4; ++i) {
    TakenWrite taken = queues->TakeGroupMessageWrite();
    ASSERT_TRUE(taken);
    ASSERT_EQ(taken.Item().data.size(), quarter.size());
  }
  EXPECT_TRUE(velotrix::testing::WaitUntil([&] { return decoder_->ParkedFrameCount() == 0; }));
}

// Every routed command, handed one probe frame with the fields of every chat frame while the store
// has room: a command that stores the frame's text as a chat or group message is one that parks
// while the store has none, and a command that parks stores it. A chat-carrying command routed
// without its parking fails here. (A notice the client makes itself, such as a member's leaving,
// carries no text of the frame.)
class RouteParking : public ChatResponses,
                     public ::testing::WithParamInterface<C2SResponseDecoder::RouteParking> {
 protected:
  // The chat and group messages of `text` queued for the store, taken from it.
  static int QueuedMessages(IDatatoDB* queues, const std::string& text) {
    int messages = 0;
    while (TakenWrite taken = queues->TakeMessageWrite()) {
      db::Message record;
      if (taken.Item().type == DBW_ADD_CHAT_MSG && pb::Parse(taken.Item().data, &record) &&
          record.msg() == text) {
        ++messages;
      }
    }
    while (TakenWrite taken = queues->TakeGroupMessageWrite()) {
      db::GroupMsg record;
      if (taken.Item().type == DBW_ADD_GROUP_MSG && pb::Parse(taken.Item().data, &record) &&
          record.msg() == text) {
        ++messages;
      }
    }
    return messages;
  }
};

TEST_P(RouteParking, CommandThatCarriesChatParks) {
  const C2SResponseDecoder::RouteParking& route = GetParam();
  Dispatch(JoinText("<cmd=", route.cmd,
                    "><fromuid=2002><groupid=5001><messageid=41><msg=probe><src=", route.src,
                    "><time=1600000000><timeclient=1600000000><touid=1001>"));
  const bool carriesChat = QueuedMessages(GetDatatoDBInstance(), "probe") > 0;
  EXPECT_EQ(route.parking == C2SResponseDecoder::Parking::kWhenNoRoom, carriesChat);
}

INSTANTIATE_TEST_SUITE_P(
    EveryRoute, RouteParking, ::testing::ValuesIn(C2SResponseDecoder::RouteParkings()),
    [](const ::testing::TestParamInfo<C2SResponseDecoder::RouteParking>& info) {
      return std::string(info.param.src) + "_" + std::string(info.param.cmd);
    });

TEST_F(ChatResponses, ForceLogoutGoesToTheUserInterface) {
  Dispatch("<cmd=FORCE_LOGOUT><msg=bye><src=IM>");
  Dispatch("<cmd=MESSAGE_REPLY><messageid=3><src=IM>");
  EXPECT_EQ(Drain(), std::vector<BusElement>{ToUi(UICODE_FORCE_LOGOUT, "bye")});
}

}  // namespace
}  // namespace velotrix
