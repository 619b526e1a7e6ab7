// Calls, USER_DATA sub-commands (shake, relays, files, direct paths) through the dispatcher, on
// the real caches and bus.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "public/bus_codes.h"
#include "public/pbGenerated/msg.p2p.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/cache_person_set.h"
#include "stowbase/chat_record.h"
#include "stowbase/friend_info.h"
#include "stowbase/message_pump.h"
#include "stowbase/message_records.h"
#include "uplinker/testing/response_test_support.h"

namespace velotrix {
namespace {

using testing::BusElement;
using testing::Note;

// The frames in these tests spell this id out as fromuid=2002, and the expected notices as "2002",
// so a change here must be made in those strings as well.
constexpr int kPeer = 2002;
constexpr int kOwnId = 1001;  // the account logged in

// The peer's call commands to the account.
constexpr char kAudioOffer[] = "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=8><touid=1001>";
// Sub-command 10 reaches OnUserDataAudioCallReject and 11 OnUserDataAudioCallHangup. Both read the
// sender from fromuid and end whatever call the blackboard follows with that peer.
constexpr char kAudioReject[] = "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=10><touid=1001>";
constexpr char kAudioHangUp[] = "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=11><touid=1001>";
// Video calls have commands of their own, so these two frames carry no subcmd and do not pass
// through OnUserData; their handlers repeat the refused-sender check themselves.
constexpr char kVideoOffer[] = "<cmd=PUT_AVCALL><fromuid=2002><src=IM><touid=1001>";
constexpr char kVideoHangUp[] = "<cmd=HANGUP_AVCALL><fromuid=2002><src=IM><touid=1001>";

// The expected payload of a file notice: file notices carry a serialized channel key, where call
// notices carry the sender's id as text. The comparison is of whole strings, so channel, user and
// type must all match.
std::string Key(int64_t channel, int64_t user, int32_t type) {
  msg::p2p::FileChannelKey key;
  key.set_filechannelid(channel);
  key.set_userid(user);
  key.set_type(type);
  return pb::Serialize(key);
}

class CallResponses : public testing::ResponseFixture {
 protected:
  // The base SetUp comes first because the caches filled here belong to the fixture. It leaves two
  // contacts: 2002 in group 0, who is heard, and 2003 in group 5, who is refused. Id 3000 is added
  // nowhere, so tests use it as a stranger.
  void SetUp() override {
    ResponseFixture::SetUp();
    FriendInfo peer;
    peer.userId = kPeer;
    peer.groupId = 0;
    peer.isDeleted = false;
    caches_->GetCacheFriend()->AddOrUpdateFriend(peer, false);
    // A copy of the peer that differs only in id and group, so that a different outcome for 2003
    // comes from the group.
    FriendInfo blocked = peer;
    blocked.userId = 2003;
    blocked.groupId = 5;
    caches_->GetCacheFriend()->AddOrUpdateFriend(blocked, false);
  }

  // Every unread message of the peer, stored or in memory, calls and files included.
  std::vector<ChatMsgInfo> Unread() {
    // Nothing in these tests marks a call or file record as read, so records pile up within a
    // test; callers tell new ones apart by type, guid or text. A shake is stored as read already
    // and should not show up here.
    std::vector<ChatMsgInfo> out;
    caches_->GetChatRecord()->GetUnreadMessages(kPeer, out);
    return out;
  }
};

TEST_F(CallResponses, OfferDoesNotMarkTheCallerOnlineButAnAnswerDoes) {
  Dispatch("<cmd=PUT_AVCALL><fromuid=2002><src=IM><touid=1001>");
  // The offer notice is posted before the recent contact one. A USER_CHANGED notice would make
  // this comparison fail, so it also shows that OnPutAvcall leaves the online status alone.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_PUT_AVCALL, "2002"),
                                              Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")}));
  EXPECT_EQ(caches_->GetCacheFriend()->GetFriendInfo(kPeer).onlineStatus, 0);
  Dispatch("<cmd=ACCEPT_AVCALL><fromuid=2002><src=IM><touid=1001>");
  // MarkSenderOnline runs before the answer is posted, so the status change is heard first. It
  // posts only when a known contact was offline, which is why later frames of the same peer do not
  // repeat it.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_USER_CHANGED, "2002"),
                                              Note(SRVNOTE_ACCEPT_AVCALL, "2002")}));
  EXPECT_EQ(caches_->GetCacheFriend()->GetFriendInfo(kPeer).onlineStatus, 1);
}

TEST_F(CallResponses, HangUpRecordsTheLengthOfAStartedCall) {
  // No call was offered or started before this hang-up. The blackboard still takes it as a first
  // end, so it is told and recorded as ended before start, with length 0.
  Dispatch("<cmd=HANGUP_AVCALL><fromuid=2002><src=IM><touid=1001>");
  EXPECT_EQ(DrainTypes(), (std::vector<int>{SRVNOTE_USER_CHANGED, SRVNOTE_HANGUP_AVCALL,
                                            SRVNOTE_RECENT_CONTACT_UPDATED}));
  std::vector<ChatMsgInfo> unread = Unread();
  ASSERT_EQ(unread.size(), 1u);
  EXPECT_EQ(unread[0].msgType, CHATMSG_AVCALL);
  EXPECT_EQ(unread[0].handleType, ChatHandleType::kEndedBeforeStart);
  EXPECT_EQ(unread[0].chatTime, 0);

  // Gives the blackboard a running call without an offer or an answer, so the next hang-up is
  // recorded as ended after start. That hang-up is an audio one: the record's type comes from the
  // handler that ran, not from the blackboard.
  caches_->GetCacheP2P()->MarkCallStart(kPeer);
  Dispatch("<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=11><touid=1001>");
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_AUDIO_CALL_HANGUP, "2002"),
                                              Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")}));
  bool found = false;
  for (const ChatMsgInfo& record : Unread()) {
    // The video record of the first hang-up is still unread and must be passed over.
    if (record.msgType != CHATMSG_P2P_CALL) continue;
    found = true;
    EXPECT_EQ(record.handleType, ChatHandleType::kEndedAfterStart);
    // Start and hang-up follow each other at once, so a length of 0 seconds is valid here.
    EXPECT_GE(record.chatTime, 0);
  }
  EXPECT_TRUE(found);
}

// The peer's ends of a call against what the blackboard follows of it: an end that comes after
// the call's first end, or withdraws the peer's offer that yielded, leaves no record and tells
// nobody; a hang-up ends the user's offer that rings there; the
// hang-up of an offer that the Switch has not shown yet ends it as a missed call, told to the
// recent list only.
TEST_F(CallResponses, PeersEndCountsOnlyAsTheFirstEndOfTheCallItEnds) {
  // What the blackboard holds of the call with the peer when the row's packet arrives. The switch
  // below builds each state.
  enum class Setup {
    kOwnOfferWaits,
    kOwnOfferCrossed,
    kOwnOfferWithdrawn,
    kRunningHungUpByUser,
    kOfferShown,
    kOfferWaitingToBeShown
  };
  const struct {
    const char* name;
    Setup setup;
    const char* packet;
    // The exact notices, in order, that the packet itself causes, without those of the setup.
    // Empty means that the packet was dropped; records then stays empty too.
    std::vector<BusElement> posted;
    std::vector<ChatHandleType> records;
  } kCases[] = {
      {"rejection of the user's offer",
       Setup::kOwnOfferWaits,
       kAudioReject,
       {Note(SRVNOTE_AUDIO_CALL_REJECT, "2002"), Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")},
       {ChatHandleType::kRejected}},
      {"rejection crossing the user's withdrawal", Setup::kOwnOfferWithdrawn, kAudioReject, {}, {}},
      {"hang-up of the user's offer ringing there",
       Setup::kOwnOfferWaits,
       kAudioHangUp,
       {Note(SRVNOTE_AUDIO_CALL_HANGUP, "2002"), Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")},
       {ChatHandleType::kEndedBeforeStart}},
      {"withdrawal of the peer's offer that yielded to the user's",
       Setup::kOwnOfferCrossed,
       kAudioHangUp,
       {},
       {}},
      // The user (1001) and the peer called each other at once: the user's offer stands, the
      // peer's is dropped unrecorded (the peer withdraws it).
      {"offer crossing the user's", Setup::kOwnOfferWaits, kAudioOffer, {}, {}},
      {"video offer crossing the user's", Setup::kOwnOfferWaits, kVideoOffer, {}, {}},
      {"hang-up after the user's own", Setup::kRunningHungUpByUser, kAudioHangUp, {}, {}},
      {"video hang-up after the user's own", Setup::kRunningHungUpByUser, kVideoHangUp, {}, {}},
      {"hang-up of a shown offer",
       Setup::kOfferShown,
       kAudioHangUp,
       {Note(SRVNOTE_AUDIO_CALL_HANGUP, "2002"), Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")},
       {ChatHandleType::kEndedBeforeStart}},
      {"hang-up of an offer not shown yet",
       Setup::kOfferWaitingToBeShown,
       kAudioHangUp,
       {Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")},
       {ChatHandleType::kEndedBeforeStart}},
      {"video hang-up of an offer not shown yet",
       Setup::kOfferWaitingToBeShown,
       kVideoHangUp,
       {Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")},
       {ChatHandleType::kEndedBeforeStart}},
  };
  // With the peer offline, the video hang-up rows would also post USER_CHANGED: OnHangupAvcall
  // marks the sender online before it checks for a late end, so even a dropped end would be heard.
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  ICacheP2P* p2p = caches_->GetCacheP2P();
  // The rows share one blackboard and one chat record, and nothing is reset between them. The row
  // "offer crossing the user's", for example, leaves the user's offer standing for the next one.
  // Each setup therefore has to start a call of its own.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    switch (c.setup) {
      case Setup::kOwnOfferWaits:
        p2p->OfferCall(kPeer, /*made=*/true, /*isVideo=*/false, kOwnId);
        break;
      case Setup::kOwnOfferCrossed:
        p2p->OfferCall(kPeer, /*made=*/true, /*isVideo=*/false, kOwnId);
        // The same call that FollowOffer makes for an arriving offer, here without a packet. The
        // user's offer came first and stands, so the peer's yields, and the hang-up that follows
        // withdraws an offer already dropped.
        ASSERT_EQ(p2p->OfferCall(kPeer, /*made=*/false, /*isVideo=*/false, kOwnId),
                  OfferTaken::kYields);
        break;
      case Setup::kOwnOfferWithdrawn:
        p2p->OfferCall(kPeer, /*made=*/true, /*isVideo=*/false, kOwnId);
        // The user's own end must be the first one; only then is the peer's packet a late end,
        // which leaves no record.
        ASSERT_EQ(p2p->EndCall(kPeer, CallEndKind::kHangUp).end, CallEnd::kFirst);
        break;
      case Setup::kRunningHungUpByUser:
        p2p->OfferCall(kPeer, /*made=*/true, /*isVideo=*/false, kOwnId);
        // The answer turns the ringing offer into a running call; without it this setup would
        // equal kOwnOfferWithdrawn.
        p2p->AnswerCall(kPeer);
        ASSERT_EQ(p2p->EndCall(kPeer, CallEndKind::kHangUp).end, CallEnd::kFirst);
        break;
      case Setup::kOfferShown:
      case Setup::kOfferWaitingToBeShown:
        // An audio offer serves the video hang-up row as well: EndCallOf is given the sender and
        // the kind of end, not the medium.
        Dispatch("<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=8><touid=1001>");
        if (c.setup == Setup::kOfferShown) {
          // Stands for the Switch taking the offer notice. Skipped, the offer is still waiting,
          // and its hang-up posts only the recent contact notice, though the record is the same
          // kEndedBeforeStart.
          ASSERT_TRUE(p2p->ShowReceivedOffer(kPeer).show);
        }
        break;
    }
    // Removes the notices of the setup, such as those of the dispatched offer, so that the next
    // Drain holds only what the row's packet posted.
    Drain();
    // Earlier rows and the setup's own offer have left unread records; their guids are noted so
    // that only records made by the packet are compared.
    std::set<std::string> before;
    for (const ChatMsgInfo& record : Unread()) before.insert(record.msgGuid);
    Dispatch(c.packet);
    EXPECT_EQ(Drain(), c.posted);
    std::vector<ChatHandleType> records;
    for (const ChatMsgInfo& record : Unread()) {
      if (before.count(record.msgGuid) == 0) records.push_back(record.handleType);
    }
    EXPECT_EQ(records, c.records);
  }
}

// A peer's offer and its withdrawal read together: no offer notice is posted before the read
// ends, and then the offer is over on the blackboard, so the Switch shows none of it. With a new
// offer in the same read, the Switch shows one offer, the new one.
TEST_F(CallResponses, OfferReadWithItsWithdrawalIsOverWhenTheSwitchHearsOfIt) {
  const struct {
    const char* name;
    std::vector<const char*> read;
    // The type of the offer notice that must stay back until the read ends.
    int offer;
    int offersShown;
  } kCases[] = {
      {"audio", {kAudioOffer, kAudioHangUp}, SRVNOTE_AUDIO_CALL_REQUEST, 0},
      {"video", {kVideoOffer, kVideoHangUp}, SRVNOTE_PUT_AVCALL, 0},
      {"audio, then a new offer",
       {kAudioOffer, kAudioHangUp, kAudioOffer},
       SRVNOTE_AUDIO_CALL_REQUEST,
       1},
  };
  ICacheP2P* p2p = caches_->GetCacheP2P();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* frame : c.read) {
      // Leaves the read open, unlike Dispatch. PostOffer has put the bus on hold, so draining
      // after each frame must not bring out the offer notice.
      DispatchInRead(frame);
      for (const BusElement& element : Drain()) EXPECT_NE(element.type, c.offer);
    }
    EndRead();
    // Counts offers the blackboard agrees to show, not notices. In the third row two offers are
    // posted, but the first is over by then, so the count is 1.
    int offersShown = 0;
    for (const BusElement& element : Drain()) {
      // Neither hang-up may be told: an offer that ends before it is shown does not end as kFirst,
      // the only case in which the handlers post one.
      EXPECT_NE(element.type, SRVNOTE_AUDIO_CALL_HANGUP);
      EXPECT_NE(element.type, SRVNOTE_HANGUP_AVCALL);
      // As the Switch takes each offer notice.
      if (element.type == c.offer && p2p->ShowReceivedOffer(kPeer).show) ++offersShown;
    }
    EXPECT_EQ(offersShown, c.offersShown);
    // The third row leaves its new offer open; ending it keeps a row added later from starting
    // with that call.
    p2p->EndCall(kPeer, CallEndKind::kHangUp);
    Drain();
  }
}

TEST_F(CallResponses, BlockedSenderIsIgnoredWhateverTheSubCommand) {
  // One sub-command each for the shake, file, call and direct path handlers. OnUserData checks the
  // sender before it marks anyone online or picks a handler, so not even USER_CHANGED is posted.
  for (const char* sub : {"<subcmd=1><msgtype=shake>", "<subcmd=2><filename=a.txt>", "<subcmd=8>",
                          "<subcmd=13><p2ptype=P2P_START>"}) {
    SCOPED_TRACE(sub);
    Dispatch(std::string("<cmd=USER_DATA><fromuid=2003><src=IM>") + sub);
    EXPECT_TRUE(Drain().empty());
  }
  Dispatch("<cmd=PUT_AVCALL><fromuid=2003><src=IM>");
  EXPECT_TRUE(Drain().empty());
}

TEST_F(CallResponses, UnknownSubCommandsAndTypesAreAccepted) {
  // OnUserData marks the sender online before it looks at the sub-command, so an offline peer
  // would cause a notice even for an unknown one.
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  for (const char* sub : {"<subcmd=6><msgtype=data_ack>", "<subcmd=99>", "<subcmd=1><msgtype=x>",
                          "<subcmd=1><msgtype=file_start>", "<subcmd=abc>"}) {
    SCOPED_TRACE(sub);
    Dispatch(std::string("<cmd=USER_DATA><fromuid=2002><src=IM>") + sub);
    EXPECT_TRUE(Drain().empty());
  }
}

TEST_F(CallResponses, ShakeAndRelays) {
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  Dispatch("<cmd=USER_DATA><fromuid=2002><msgtype=shake><src=IM><subcmd=1><time=1700000009>");
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_SHAKE, "2002"),
                                              Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")}));
  // The port is wider than its 16-bit field on purpose: 70000 - 65536 leaves 4464, the value
  // expected below. No video relay is given here; the next frame sets it.
  Dispatch(
      "<audiochannelid=11><audiomcuip0=167772161><audiomcuport=70000><calltype=2>"
      "<cmd=USER_DATA><fromuid=2002><msgtype=run_item><src=IM><subcmd=1>");
  Dispatch(
      "<cmd=USER_DATA><fromuid=2002><ip0=5><msgtype=video_mcu_change><port=99><src=IM>"
      "<subcmd=1>");
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_AV_RUN_ITEM, "2002"),
                                              Note(SRVNOTE_VIDEO_MCU_CHANGE, "2002")}));
  McuCallInfo peer;
  caches_->GetCacheP2P()->GetPeerMcuInfo(kPeer, &peer);
  // The two frames add up: the audio fields are still those of run_item after video_mcu_change has
  // set the video relay alone.
  EXPECT_EQ(peer.callType, 2);
  EXPECT_EQ(peer.audioChannelId, 11u);
  EXPECT_EQ(peer.audioMcuIp0, 167772161u);
  EXPECT_EQ(peer.audioMcuPort, 70000 & 0xFFFF);
  EXPECT_EQ(peer.videoMcuIp0, 5u);
  EXPECT_EQ(peer.videoMcuPort, 99);
}

TEST_F(CallResponses, FileOfferIsRecordedAndPictureOfferLeavesNoChatRecord) {
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  Dispatch(
      "<cmd=USER_DATA><filechannelid=41><filelength=100><filename=Tool.Exe><fromuid=2002>"
      "<src=IM><subcmd=2><type=1>");
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_FILE_REQUEST, Key(41, kPeer, 1)),
                                              Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")}));
  FileChannelRecord record;
  caches_->GetCacheP2P()->GetIncomingChannel(kPeer, 41, &record);
  EXPECT_EQ(record.fileName, "Tool.Exe");
  // The capitals in "Tool.Exe" show that the extension is matched without regard to case, while
  // the stored name keeps its spelling.
  EXPECT_TRUE(record.isExe);
  ASSERT_EQ(Unread().size(), 1u);
  EXPECT_EQ(Unread()[0].msgType, CHATMSG_P2P_FILE);

  Dispatch(
      "<cmd=USER_DATA><filechannelid=42><filename=pic 1.png><fromuid=2002><src=IM>"
      "<subcmd=2><type=2>");
  EXPECT_EQ(DrainTypes(), (std::vector<int>{SRVNOTE_FILE_REQUEST, SRVNOTE_RECENT_CONTACT_UPDATED}));
  // Still the one record of the first file: the type 2 offer updates the recent contacts and opens
  // its channel, but adds no unread record.
  EXPECT_EQ(Unread().size(), 1u);
  caches_->GetCacheP2P()->GetIncomingChannel(kPeer, 42, &record);
  EXPECT_EQ(record.fileName, "pic 1.png");
}

TEST_F(CallResponses, UnsafeOfferedNamesAreRefused) {
  // Parent directories, either path separator, an empty name, and a Windows device name that stays
  // reserved even with an extension.
  for (const char* name : {"..\\evil.exe", "../evil", "sub/x", "", "NUL.png", ".."}) {
    SCOPED_TRACE(name);
    Dispatch(std::string("<cmd=USER_DATA><filechannelid=43><filename=") + name +
             "><fromuid=2002><src=IM><subcmd=2><type=2>");
    // The lone USER_CHANGED comes from OnUserData, ahead of the file handler, which itself posts
    // nothing for such a name. Setting the peer offline again below makes each name yield the same
    // notice.
    EXPECT_EQ(DrainTypes(), std::vector<int>{SRVNOTE_USER_CHANGED});
    caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 0);
    EXPECT_FALSE(caches_->GetCacheP2P()->HasIncomingChannel(kPeer, 43));
  }
}

TEST_F(CallResponses, CancellationsByWhatTheChannelTablesHold) {
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  const std::string cancel = "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=5><filechannelid=";
  // Channel 50 is in no table, so a plain cancel of it is dropped. With foroffline=1 the same
  // unknown channel is told, under a key of type 1 although the frame names no type.
  Dispatch(cancel + "50>");
  EXPECT_TRUE(Drain().empty());

  Dispatch(cancel + "50><foroffline=1>");
  EXPECT_EQ(Drain(),
            (std::vector<BusElement>{Note(SRVNOTE_FILE_CANCEL_FOR_OFFLINE, Key(50, kPeer, 1)),
                                     Note(SRVNOTE_RECENT_CONTACT_UPDATED, "2002")}));

  FileChannelRecord outgoing;
  outgoing.fileName = "out.txt";
  // The position reached in the transfer; the cancel record carries it in chatTime, hence 300
  // below.
  outgoing.position = 300;
  caches_->GetCacheP2P()->SetOutgoingChannel(kPeer, 51, outgoing);
  Dispatch(cancel + "51>");
  EXPECT_EQ(DrainTypes(), (std::vector<int>{SRVNOTE_FILE_CANCEL, SRVNOTE_RECENT_CONTACT_UPDATED}));
  bool found = false;
  for (const ChatMsgInfo& record : Unread()) {
    if (record.msg != "out.txt") continue;
    found = true;
    EXPECT_EQ(record.handleType, ChatHandleType::kCancelledByReceiver);
    EXPECT_EQ(record.chatTime, 300);
  }
  EXPECT_TRUE(found);
}

// A refusal ends an offer of the user's once: one for an offer that ended here already (withdrawn,
// failed) is dropped, with no record and no offer made up for it.
TEST_F(CallResponses, RefusalOfAnOfferThatEndedHereIsDropped) {
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  const std::string reject = "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=4><filechannelid=";
  Dispatch(reject + "52>");
  EXPECT_TRUE(Drain().empty());
  // Looking up the unknown channel must not create an entry for it.
  EXPECT_FALSE(caches_->GetCacheP2P()->HasOutgoingChannel(kPeer, 52));
  EXPECT_TRUE(Unread().empty());

  FileChannelRecord outgoing;
  outgoing.fileName = "out.txt";
  caches_->GetCacheP2P()->SetOutgoingChannel(kPeer, 53, outgoing);
  Dispatch(reject + "53>");
  EXPECT_EQ(DrainTypes(), (std::vector<int>{SRVNOTE_FILE_REJECT, SRVNOTE_RECENT_CONTACT_UPDATED}));
}

TEST_F(CallResponses, FileNoticesAndDirectPaths) {
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  const std::string notice = "<cmd=USER_DATA><filechannelid=7><fromuid=2002><src=IM>";
  Dispatch(notice + "<subcmd=3>");
  Dispatch(notice + "<msgtype=file_ack><subcmd=1>");
  Dispatch(notice + "<msgtype=file_ok><subcmd=1>");
  Dispatch(notice + "<ip0=9><msgtype=file_sdp><port=21><subcmd=1>");
  // None of the four frames carries a type, and each key still comes out with type 1. The order is
  // that of dispatch.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_FILE_ACCEPT, Key(7, kPeer, 1)),
                                              Note(SRVNOTE_FILE_ACK, Key(7, kPeer, 1)),
                                              Note(SRVNOTE_FILE_OK, Key(7, kPeer, 1)),
                                              Note(SRVNOTE_FILE_SDP, Key(7, kPeer, 1))}));

  Dispatch(
      "<cmd=USER_DATA><fromuid=2002><localip=1><localudpport=2><natip=3><natudpport=4>"
      "<p2ptype=P2P_START><src=IM><subcmd=13><upnp=1>");
  Dispatch("<cmd=USER_DATA><fromuid=2002><p2ptype=P2P_CMD><src=IM><subcmd=13>");
  Dispatch("<cmd=USER_DATA><fromuid=2002><p2ptype=P2P_FETCH_ACK><src=IM><subcmd=13>");
  Dispatch("<cmd=USER_DATA><fromuid=2002><p2ptype=OTHER><src=IM><subcmd=13>");
  // Only P2P_START and P2P_CMD are told. P2P_FETCH_ACK changes the link state silently, and an
  // unknown p2ptype posts nothing.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(P2PEVT_GOT_P2P_START, "2002"),
                                              Note(P2PEVT_GOT_P2P_CMD, "2002")}));
  P2PLinkState link;
  ASSERT_TRUE(caches_->GetCacheP2P()->GetLinkState(kPeer, &link));
  EXPECT_EQ(link.publicIp, 0u);  // the FETCH_ACK without addresses replaced it
}

TEST_F(CallResponses, TypingNoticesOfRefusedSendersAreDropped) {
  caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  const std::string typing = "<cmd=USER_DATA><msgtype=key_input><src=IM><subcmd=1><fromuid=";
  Dispatch(typing + "2002>");
  Dispatch(typing + "2003>");
  Dispatch(typing + "3000>");
  // The friend and the stranger are heard, the blocked 2003 is not. No USER_CHANGED appears for
  // 3000, as MarkSenderOnline skips ids that are not known contacts.
  EXPECT_EQ(Drain(), (std::vector<BusElement>{Note(SRVNOTE_KEY_INPUT, "2002"),
                                              Note(SRVNOTE_KEY_INPUT, "3000")}));
  // With this setting true, the frame from 3000 that was heard above posts nothing: here true
  // turns strangers away, whatever the name suggests.
  caches_->GetCachePersonSet()->SetRecvStrangerMsg(true);
  caches_->GetCachePersonSet()->SavePersonSet();
  Dispatch(typing + "3000>");
  EXPECT_TRUE(Drain().empty());
}

}  // namespace
}  // namespace velotrix
