// A call's ends as the receive thread reads the peer's (the server responses' decoder) and the
// hub handles the user's and its own (a stall, the peer gone offline), on the real bus, caches
// and blackboard: whichever end comes first, a call ends once (one record, one recent-list
// update, one hang-up told to a user interface that did not end it itself), and an offer whose
// hang-up is read before the hub shows it is never offered as live.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "peerworks/peerworks.h"
#include "public/bus_codes.h"
#include "stowbase/cache_friend.h"
#include "stowbase/friend_info.h"
#include "switch/testing/switch_test_support.h"
#include "switch_impl.h"
#include "uplinker/c2s_commands.h"
#include "uplinker/testing/server_packet_reader.h"

namespace velotrix::testing {
namespace {

constexpr uint32_t kPeer = 2002;

// What the packets of the peer carry, as the server sends them.
constexpr std::string_view kAudioOffer =
    "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=8><touid=1001>";
constexpr std::string_view kAudioAccept =
    "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=9><touid=1001>";
constexpr std::string_view kAudioHangUp =
    "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=11><touid=1001>";
constexpr std::string_view kVideoOffer = "<cmd=PUT_AVCALL><fromuid=2002><src=IM><touid=1001>";
constexpr std::string_view kVideoAccept = "<cmd=ACCEPT_AVCALL><fromuid=2002><src=IM><touid=1001>";
constexpr std::string_view kAudioRunItem =
    "<cmd=USER_DATA><fromuid=2002><src=IM><subcmd=1><msgtype=run_item><calltype=2>"
    "<audiochannelid=7><touid=1001>";
constexpr std::string_view kVideoHangUp = "<cmd=HANGUP_AVCALL><fromuid=2002><src=IM><touid=1001>";

class CallEndsTest : public SwitchFixture {
 protected:
  CallEndsTest()
      : hub_(new CSwitch(Links())), reader_(MakeServerPacketReader(&bus_, caches_.get())) {
    LogIn(1001);
    FriendInfo peer;
    peer.userId = kPeer;
    peer.groupId = 0;
    peer.onlineStatus = 1;
    caches_->GetCacheFriend()->AddOrUpdateFriend(peer, false);
  }
  ~CallEndsTest() override { hub_->Release(); }

  // The receive thread reads one packet of the peer's.
  void Read(std::string_view text) { reader_->Read(text); }
  // The hub handles everything waiting.
  void Pass() { hub_->Pass(); }

  // The user's audio call with the peer, answered by the peer: its channel runs, nothing of it
  // is left on the bus or in the records.
  void RunningCall() {
    bus_.Post(UIREQ_AUDIO_CALL_REQUEST, "2002");
    Pass();
    Read(kAudioAccept);
    Pass();
    ASSERT_NE(peerworks_.FindLocalAVChannel(kPeer), nullptr);
    Forget();
  }
  // Drops what the call's set-up left on the bus, in the records and at the connection.
  void Forget() {
    (void)TakeResults();
    (void)TakeStoredChats();
    connection_.Clear();
  }

  // What reached the user interface, the history and the peer since the last Forget.
  struct Told {
    int hangUps = 0;  // UICODE_AUDIO_CALL_HANGUP and UICODE_HANGUP_AVCALL
    int offers = 0;   // UICODE_AUDIO_CALL_REQUEST and UICODE_PUT_AVCALL
    int recentUpdates = 0;
    std::vector<ChatHandleType> records;  // call records stored, in order
    int hangUpsSent = 0;
    int offersSent = 0;
    int acceptsShown = 0;  // UICODE_AUDIO_CALL_ACCEPT and UICODE_ACCEPT_AVCALL
  };
  Told TakeTold() {
    Told told;
    for (const BusElement& result : TakeResults()) {
      if (result.data != "2002") continue;
      told.hangUps +=
          result.type == UICODE_AUDIO_CALL_HANGUP || result.type == UICODE_HANGUP_AVCALL;
      told.offers += result.type == UICODE_AUDIO_CALL_REQUEST || result.type == UICODE_PUT_AVCALL;
      told.recentUpdates += result.type == UICODE_RECENT_CONTACT_UPDATED;
      told.acceptsShown +=
          result.type == UICODE_AUDIO_CALL_ACCEPT || result.type == UICODE_ACCEPT_AVCALL;
    }
    for (const ChatMsgInfo& record : TakeStoredChats()) {
      if (record.msgType == CHATMSG_P2P_CALL || record.msgType == CHATMSG_AVCALL) {
        told.records.push_back(record.handleType);
      }
    }
    for (int command : connection_.Commands()) {
      told.hangUpsSent +=
          command == C2S_USER_DATA_AUDIO_CALL_HANGUP || command == C2S_HANGUP_AVCALL;
      told.offersSent += command == C2S_USER_DATA_AUDIO_CALL_REQUEST || command == C2S_PUT_AVCALL;
    }
    connection_.Clear();
    return told;
  }

  CSwitch* const hub_;
  const std::unique_ptr<ServerPacketReader> reader_;
};

// Two ends of one running call, in every order of reading and handling that matters: the second
// end finds the call ended and does nothing. A hang-up is told to the user interface unless the
// user's own hang-up came first.
TEST_F(CallEndsTest, TwoEndsOfARunningCallEndItOnce) {
  enum class Step {
    kPostStall,        // the media library posts that the peer is no longer heard
    kPostOwnHangUp,    // the user interface posts the user's hang-up
    kPostPeerOffline,  // the server's notice that the peer went offline
    kReadPeerHangUp,   // the receive thread reads the peer's hang-up
    kPass,             // the hub handles everything waiting
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    int hangUps;      // told to the user interface
    int hangUpsSent;  // to the peer
  } kCases[] = {
      {"stall, then the peer's hang-up",
       {Step::kPostStall, Step::kPass, Step::kReadPeerHangUp, Step::kPass},
       1,
       1},
      {"the peer's hang-up read while the stall waits",
       {Step::kPostStall, Step::kReadPeerHangUp, Step::kPass},
       1,
       0},
      {"the peer's hang-up, then a stall",
       {Step::kReadPeerHangUp, Step::kPass, Step::kPostStall, Step::kPass},
       1,
       0},
      {"own hang-up, then the peer's",
       {Step::kPostOwnHangUp, Step::kPass, Step::kReadPeerHangUp, Step::kPass},
       0,
       1},
      {"the peer's hang-up read while the own waits",
       {Step::kPostOwnHangUp, Step::kReadPeerHangUp, Step::kPass},
       1,
       0},
      {"stall, then the own hang-up",
       {Step::kPostStall, Step::kPass, Step::kPostOwnHangUp, Step::kPass},
       1,
       1},
      {"two stalls (both channels)", {Step::kPostStall, Step::kPostStall, Step::kPass}, 1, 1},
      {"peer offline, then its hang-up",
       {Step::kPostPeerOffline, Step::kPass, Step::kReadPeerHangUp, Step::kPass},
       1,
       1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(RunningCall());
    for (Step step : c.steps) {
      switch (step) {
        case Step::kPostStall:
          bus_.Post(P2PEVT_CALL_PEER_LOST, "2002");
          break;
        case Step::kPostOwnHangUp:
          bus_.Post(UIREQ_AUDIO_CALL_HANGUP, "2002");
          break;
        case Step::kPostPeerOffline:
          caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 0);
          bus_.Post(SRVNOTE_USER_CHANGED, "2002");
          break;
        case Step::kReadPeerHangUp:
          Read(kAudioHangUp);
          break;
        case Step::kPass:
          Pass();
          break;
      }
    }
    const Told told = TakeTold();
    EXPECT_EQ(told.hangUps, c.hangUps);
    EXPECT_EQ(told.hangUpsSent, c.hangUpsSent);
    EXPECT_EQ(told.recentUpdates, 1);
    EXPECT_EQ(told.records, std::vector<ChatHandleType>{ChatHandleType::kEndedAfterStart});
    EXPECT_EQ(peerworks_.FindLocalAVChannel(kPeer), nullptr);
    caches_->GetCacheFriend()->SetOnlineStatus(kPeer, 1);
  }
}

// One end in each phase of a call, by the user or by the peer, audio and video: the user's end
// leaves as the hang-up of its kind (also of an offer that rings here), the peer's is told to the
// user interface (also while the user's offer waits), and each side keeps one record of it.
TEST_F(CallEndsTest, EndInEveryPhaseReachesTheOtherSideOnce) {
  enum class Phase { kCalling, kRinging, kRunning };
  const struct {
    const char* name;
    Phase phase;
    bool video;
    bool userEnds;  // else the peer hangs up
  } kCases[] = {
      {"user withdraws an audio offer", Phase::kCalling, false, true},
      {"user withdraws a video offer", Phase::kCalling, true, true},
      {"user hangs up a ringing audio call", Phase::kRinging, false, true},
      {"user hangs up a ringing video call", Phase::kRinging, true, true},
      {"user hangs up a running audio call", Phase::kRunning, false, true},
      {"peer hangs up while the user's audio offer waits", Phase::kCalling, false, false},
      {"peer hangs up while the user's video offer waits", Phase::kCalling, true, false},
      {"peer withdraws its ringing video offer", Phase::kRinging, true, false},
      {"peer hangs up a running audio call", Phase::kRunning, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    switch (c.phase) {
      case Phase::kCalling:
        bus_.Post(c.video ? UIREQ_PUT_AVCALL : UIREQ_AUDIO_CALL_REQUEST, "2002");
        Pass();
        break;
      case Phase::kRinging:
        Read(c.video ? kVideoOffer : kAudioOffer);
        Pass();
        break;
      case Phase::kRunning:
        ASSERT_NO_FATAL_FAILURE(RunningCall());
        break;
    }
    Forget();
    if (c.userEnds) {
      bus_.Post(c.video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, "2002");
    } else {
      Read(c.video ? kVideoHangUp : kAudioHangUp);
    }
    Pass();
    const Told told = TakeTold();
    EXPECT_EQ(told.hangUpsSent, c.userEnds ? 1 : 0);
    EXPECT_EQ(told.hangUps, c.userEnds ? 0 : 1);
    // Ended after its start (the answer here), or before.
    EXPECT_EQ(told.records, std::vector<ChatHandleType>{c.phase == Phase::kRunning
                                                            ? ChatHandleType::kEndedAfterStart
                                                            : ChatHandleType::kEndedBeforeStart});
    EXPECT_EQ(peerworks_.FindLocalAVChannel(kPeer), nullptr);

    // A new call with the peer is the next one, and the peer's late hang-up ends nothing more.
    Read(c.video ? kVideoHangUp : kAudioHangUp);
    bus_.Post(UIREQ_AUDIO_CALL_REQUEST, "2002");
    Pass();
    const Told next = TakeTold();
    EXPECT_EQ(next.offersSent, 1);
    EXPECT_EQ(next.hangUps, 0);
    bus_.Post(UIREQ_AUDIO_CALL_HANGUP, "2002");
    Pass();
    Forget();
  }
}

// The peer answers the user's offer and hangs up at once, both read before the hub takes the
// answer: the answer starts nothing, and the hang-up ends the offer on the user interface once.
TEST_F(CallEndsTest, AnswerAndHangUpReadTogetherEndTheOfferOnce) {
  bus_.Post(UIREQ_AUDIO_CALL_REQUEST, "2002");
  Pass();
  Forget();
  Read(kAudioAccept);
  Read(kAudioHangUp);
  Pass();
  const Told told = TakeTold();
  EXPECT_EQ(told.acceptsShown, 0);
  EXPECT_EQ(told.hangUps, 1);
  EXPECT_EQ(told.records, std::vector<ChatHandleType>{ChatHandleType::kEndedBeforeStart});
  EXPECT_EQ(peerworks_.FindLocalAVChannel(kPeer), nullptr);
}

// Behind a stuck queue: the offer and its hang-up are both read before the hub takes the offer.
// It is never offered as live; the history keeps it as a missed call.
TEST_F(CallEndsTest, OfferWhoseHangUpIsReadBeforeItIsShownIsNeverOffered) {
  const struct {
    const char* name;
    std::string_view offer;
    std::string_view hangUp;
  } kCases[] = {{"audio", kAudioOffer, kAudioHangUp}, {"video", kVideoOffer, kVideoHangUp}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Read(c.offer);
    Read(c.hangUp);
    Pass();
    Told told = TakeTold();
    EXPECT_EQ(told.offers, 0);
    EXPECT_EQ(told.hangUps, 0);
    EXPECT_EQ(told.records, std::vector<ChatHandleType>{ChatHandleType::kEndedBeforeStart});
    EXPECT_EQ(told.recentUpdates, 2);  // the offer's and the hang-up's records

    // Read after the hub showed the offer, the hang-up is told.
    Read(c.offer);
    Pass();
    Read(c.hangUp);
    Pass();
    told = TakeTold();
    EXPECT_EQ(told.offers, 1);
    EXPECT_EQ(told.hangUps, 1);
  }
}

// An offer, its hang-up and the peer's next offer all read before the hub takes the first: one
// offer is shown, the live one, and its own hang-up is told.
TEST_F(CallEndsTest, OnlyTheLiveOfferOfSeveralWaitingIsShown) {
  Read(kAudioOffer);
  Read(kAudioHangUp);
  Read(kAudioOffer);
  Pass();
  Told told = TakeTold();
  EXPECT_EQ(told.offers, 1);
  EXPECT_EQ(told.hangUps, 0);
  Read(kAudioHangUp);
  Pass();
  told = TakeTold();
  EXPECT_EQ(told.hangUps, 1);
  EXPECT_EQ(told.records, std::vector<ChatHandleType>{ChatHandleType::kEndedBeforeStart});
}

// An answer to a call that ended first (the user's withdrawal, the peer's hang-up): no channel is
// made, no microphone or camera opens, and the user interface is not told of a call that runs.
TEST_F(CallEndsTest, AnswerToAnEndedCallOpensNoCapture) {
  const struct {
    const char* name;
    bool userCalls;  // else the peer does, and hangs up before the user's answer is handled
    std::string_view answer;  // the peer's answer, read after the user's withdrawal
    int hangUp;               // the user's withdrawal
  } kCases[] = {
      {"audio offer withdrawn, then answered", true, kAudioAccept, UIREQ_AUDIO_CALL_HANGUP},
      {"video offer withdrawn, then answered", true, kVideoAccept, UIREQ_HANGUP_AVCALL},
      {"audio offer answered after its hang-up", false, {}, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.userCalls) {
      bus_.Post(c.hangUp == UIREQ_HANGUP_AVCALL ? UIREQ_PUT_AVCALL : UIREQ_AUDIO_CALL_REQUEST,
                "2002");
      bus_.Post(c.hangUp, "2002");
      Pass();
      Read(c.answer);
      Read(kAudioRunItem);
    } else {
      Read(kAudioOffer);
      Pass();
      Read(kAudioHangUp);
      bus_.Post(UIREQ_AUDIO_CALL_ACCEPT, "2002");
    }
    Pass();
    const Told told = TakeTold();
    EXPECT_EQ(told.acceptsShown, 0);
    EXPECT_TRUE(peerworks_.LogLines("CreateLocalAVChannel").empty());
    EXPECT_TRUE(peerworks_.LogLines("CreateRemoteAVChannel").empty());
    EXPECT_TRUE(peerworks_.LogLines("LocalAV.Open").empty());
    EXPECT_EQ(peerworks_.FindLocalAVChannel(kPeer), nullptr);
    EXPECT_EQ(peerworks_.FindRemoteAVChannel(kPeer), nullptr);
    for (int command : connection_.Commands()) {
      EXPECT_NE(command, C2S_USER_DATA_AUDIO_CALL_ACCEPT);
      EXPECT_NE(command, C2S_USER_DATA_RUN_ITEM_AUDIO);
    }
    connection_.Clear();
    peerworks_.ClearLog();
  }
}

// The peer answers the user's video call and hangs up before the user interface's camera is open:
// the channel the user interface made for the answer (UICODE_ACCEPT_AVCALL came before the
// hang-up) goes once its media request reaches the hub, and the peer hears of no media. Were it
// kept, its camera would stay open and the call never end on the user interface's side, which
// waits for the channels to go.
TEST_F(CallEndsTest, MediaOfAVideoCallThatEndedMeanwhileDropsItsChannel) {
  bus_.Post(UIREQ_PUT_AVCALL, "2002");
  Pass();
  Read(kVideoAccept);
  Pass();
  Told told = TakeTold();
  ASSERT_EQ(told.acceptsShown, 1);
  Read(kVideoHangUp);
  Pass();
  told = TakeTold();
  EXPECT_EQ(told.hangUps, 1);
  // The user interface, behind, opens the camera for the answer it was shown.
  ASSERT_NE(peerworks_.CreateLocalAVChannel(kPeer, CALL_TYPE_VIDEO), nullptr);
  bus_.Post(UIREQ_SEND_VIDEO_RUN_ITEM, "2002");
  Pass();
  EXPECT_EQ(peerworks_.FindLocalAVChannel(kPeer), nullptr);
  EXPECT_EQ(peerworks_.LogLines("LocalAV.Release").size(), 1u);
  for (int command : connection_.Commands()) EXPECT_NE(command, C2S_USER_DATA_RUN_ITEM_VIDEO);
  told = TakeTold();
  EXPECT_EQ(told.hangUps, 0);
  EXPECT_EQ(told.hangUpsSent, 0);
  EXPECT_TRUE(told.records.empty());

  // A call that runs sends its media as before.
  connection_.Clear();
  bus_.Post(UIREQ_PUT_AVCALL, "2002");
  Pass();
  Read(kVideoAccept);
  Pass();
  ASSERT_NE(peerworks_.CreateLocalAVChannel(kPeer, CALL_TYPE_VIDEO), nullptr);
  bus_.Post(UIREQ_SEND_VIDEO_RUN_ITEM, "2002");
  Pass();
  EXPECT_NE(peerworks_.FindLocalAVChannel(kPeer), nullptr);
  const std::vector<int> sent = connection_.Commands();
  EXPECT_NE(std::find(sent.begin(), sent.end(), C2S_USER_DATA_RUN_ITEM_VIDEO), sent.end());
}

// Both users call each other at once, in either order of reading the peer's offer and handling
// the user's: the smaller id's offer stands on both sides, unless the peer's was shown before the
// user's was handled. The other is withdrawn once or never sent, no hang-up is told for it, and
// the standing offer answered makes one call.
TEST_F(CallEndsTest, CrossingOffersLeaveOneOfferRinging) {
  const struct {
    const char* name;
    int ownId;            // the peer is 2002
    bool ownSentFirst;    // else the peer's offer is read before the user's is handled
    int offersShown;      // the peer's offer, shown to the user
    int offersSent;       // the user's offer
    int withdrawalsSent;  // the user's offer, withdrawn
    bool ownStands;
  } kCases[] = {
      {"own offer out, own stands", 1001, true, 0, 1, 0, true},
      // Shown before the user's offer was handled: the user interface, whose own offer waited,
      // shows the peer's as the one that stands, and the user's is never sent.
      {"peer's offer in and shown, own would stand", 1001, false, 1, 0, 0, false},
      {"own offer out, peer's stands", 3003, true, 1, 1, 1, false},
      {"peer's offer in, peer's stands", 3003, false, 1, 0, 0, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LogIn(c.ownId);
    if (c.ownSentFirst) {
      bus_.Post(UIREQ_AUDIO_CALL_REQUEST, "2002");
      Pass();
      Read(kAudioOffer);
    } else {
      Read(kAudioOffer);
      bus_.Post(UIREQ_AUDIO_CALL_REQUEST, "2002");
    }
    Pass();
    // The peer withdraws its offer if it yields; the offer that stands is answered.
    const bool ownStands = c.ownStands;
    if (ownStands) {
      Read(kAudioHangUp);
      Read(kAudioAccept);
    } else {
      bus_.Post(UIREQ_AUDIO_CALL_ACCEPT, "2002");
    }
    Pass();
    Told told = TakeTold();
    EXPECT_EQ(told.offers, c.offersShown);
    EXPECT_EQ(told.offersSent, c.offersSent);
    EXPECT_EQ(told.hangUpsSent, c.withdrawalsSent);
    EXPECT_EQ(told.hangUps, 0);
    EXPECT_EQ(told.acceptsShown, ownStands ? 1 : 0);
    EXPECT_NE(peerworks_.FindLocalAVChannel(kPeer), nullptr);

    // The call ends once, with one record.
    Read(kAudioHangUp);
    Pass();
    told = TakeTold();
    EXPECT_EQ(told.hangUps, 1);
    EXPECT_EQ(told.records.size(), 1u);
    EXPECT_EQ(peerworks_.FindLocalAVChannel(kPeer), nullptr);
    peerworks_.ClearLog();
  }
}

// The receive thread reads the peer's hang-up while the hub handles a stall of the same call, on
// two threads at once: one of them ends the call, every time.
TEST_F(CallEndsTest, StallAndThePeersHangUpAtOnceEndTheCallOnce) {
  constexpr int kCalls = 20;
  for (int call = 0; call < kCalls; ++call) {
    SCOPED_TRACE(call);
    ASSERT_NO_FATAL_FAILURE(RunningCall());
    bus_.Post(P2PEVT_CALL_PEER_LOST, "2002");
    std::atomic<bool> go{false};
    std::thread receiver([&] {
      while (!go.load(std::memory_order_acquire)) std::this_thread::yield();
      Read(kAudioHangUp);
    });
    go.store(true, std::memory_order_release);
    Pass();
    receiver.join();
    Pass();
    const Told told = TakeTold();
    EXPECT_EQ(told.hangUps, 1);
    EXPECT_EQ(told.recentUpdates, 1);
    EXPECT_EQ(told.records.size(), 1u);
    EXPECT_LE(told.hangUpsSent, 1);
  }
}

}  // namespace
}  // namespace velotrix::testing
