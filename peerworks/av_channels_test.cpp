// The call channels and their media adapters on one hub of the in-memory network, driven from the
// test's thread on the manual clock, with the media stand-ins: the rate meter, playback by tag
// and lost-frame counting, the camera's readiness, captures and players made once however many
// threads ask, the local channel's senders and run information, the remote channel's receivers,
// and the release of everything a call made.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "av_bitrate.h"
#include "av_channel_impl.h"
#include "entry_points_internal.h"
#include "instance_cache.h"
#include "media/media_ledger.h"
#include "peerworks/peerworks.h"
#include "peerworks/testing/hub_fixture.h"
#include "platform/clock.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"

namespace velotrix::peerworks::testing {
namespace {

using velotrix::testing::WaitUntil;

std::string BigEndian(uint64_t value, int bytes) {
  std::string out(static_cast<size_t>(bytes), '\0');
  for (int i = bytes - 1; i >= 0; --i, value >>= 8)
    out[static_cast<size_t>(i)] = static_cast<char>(value);
  return out;
}

// Frames of the stand-ins' form (media/media_ledger.h).
std::string AudioFrame(uint32_t stream, uint32_t sequence, uint8_t tag) {
  return BigEndian(stream, 4) + BigEndian(sequence, 4) + BigEndian(0, 8) + std::string(3, 'a') +
         static_cast<char>(tag);
}

std::string VideoFrame(bool key, uint16_t counter, uint32_t stream = 9, uint32_t sequence = 1) {
  return std::string(1, key ? 1 : 0) + BigEndian(counter, 2) + BigEndian(stream, 4) +
         BigEndian(sequence, 4) + BigEndian(0, 8) + std::string(5, 'v');
}

uint32_t AnswerWordAt(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

TEST(AVBitrateTest, KilobitsPerSecondOnTheSteadyClock) {
  velotrix::testing::ScopedManualClock clock;
  AVBitrate meter;
  meter.Add(125000);
  clock.AdvanceMs(1000);
  EXPECT_DOUBLE_EQ(meter.GetRate(), 1000.0);
  // Twice in one millisecond: 0, and the bytes wait for the next reading.
  meter.Add(500);
  EXPECT_DOUBLE_EQ(meter.GetRate(), 0.0);
  clock.AdvanceMs(4);
  EXPECT_DOUBLE_EQ(meter.GetRate(), 1000.0);
}

TEST(AVBitrateTest, ReadingAcrossTheClocksWrapAround) {
  velotrix::testing::ScopedManualClock clock(
      velotrix::testing::ScopedManualClock::MicrosAtTick(0xFFFFFFFFu - 99));
  AVBitrate meter;
  meter.Add(2500);
  clock.AdvanceMs(200);
  EXPECT_DOUBLE_EQ(meter.GetRate(), 100.0);
}

class AVChannelTest : public HubFixture {
 protected:
  void SetUp() override {
    media::ResetLedger();
    media::SetCaptureSettings({});
    HubFixture::SetUp();
    KnowPeer();
  }
  void TearDown() override {
    HubFixture::TearDown();
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    EXPECT_EQ(media::LiveMediaObjects(), 0);
  }

  // A receiver of the peer connects to the channel (and starts it); the sink's id.
  uint32_t ConnectSink(int mediaType, uint32_t channelId, uint32_t receiverId, bool start) {
    const uint8_t kind = KindOf(mediaType);
    FromPeer(Bytes(kind, TypeOf(mediaType, P2P_PKT_CONNECT), {receiverId, channelId, kPeerUser}),
             kPeerAddress, kPeerPort);
    const std::vector<std::string> answers = SentTo(kPeerAddress, kPeerPort);
    if (answers.empty()) return 0;
    const uint32_t sinkId = AnswerWordAt(answers[0], 6);
    if (start) {
      FromPeer(Bytes(kind, TypeOf(mediaType, P2P_PKT_START), {sinkId}), kPeerAddress, kPeerPort);
    }
    Sent();
    return sinkId;
  }

  CP2PInstanceCache registry_;
};

TEST_F(AVChannelTest, AudioIsPlayedByItsTagAndCountedEvenWithoutAPlayer) {
  CAudioReceiverNotify notify(*hub_, 1234, kPeerUser);
  ASSERT_TRUE(notify.Register());
  const std::string untagged = AudioFrame(7, 1, 0x00);
  notify.OnData(untagged.data(), static_cast<int>(untagged.size()));
  EXPECT_EQ(media::LiveMediaObjects(), 0);
  const std::string voice = AudioFrame(7, 2, AUDIO_TAG_VOICE_PLAYER);
  notify.OnData(voice.data(), static_cast<int>(voice.size()));
  EXPECT_EQ(media::LiveMediaObjects(), 1);
  const std::string device = AudioFrame(7, 3, AUDIO_TAG_AUDIO_PLAYER);
  notify.OnData(device.data(), static_cast<int>(device.size()));
  notify.OnData(voice.data(), 2);  // too short: nothing
  EXPECT_EQ(media::LiveMediaObjects(), 2);
  EXPECT_EQ(media::GetStream(7).played, 2u);
  // Every frame counted, played or not: 3 x 20 bytes over 1 ms.
  clock_.AdvanceMs(1);
  EXPECT_EQ(notify.GetBitrate(), 480);
  notify.Close();
  EXPECT_EQ(media::LiveMediaObjects(), 0);
  // Nothing is made again once closed.
  notify.OnData(voice.data(), static_cast<int>(voice.size()));
  EXPECT_EQ(media::LiveMediaObjects(), 0);
}

TEST_F(AVChannelTest, VideoCountersGiveTheLostFrames) {
  struct Case {
    const char* name;
    std::vector<uint16_t> counters;
    uint32_t lost;
  };
  const Case cases[] = {
      {"gap", {5, 9}, 3},
      {"wrap", {65535, 1}, 0},
      {"first frame", {7}, 0},
      {"in a row", {1, 2, 3, 6}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVideoReceiverNotify notify(*hub_, 4321, kPeerUser);
    ASSERT_TRUE(notify.Register());
    for (uint16_t counter : c.counters) {
      const std::string frame = VideoFrame(false, counter);
      notify.OnData(frame.data(), static_cast<int>(frame.size()));
    }
    EXPECT_EQ(notify.GetLostFrames(), c.lost);
    notify.Close();
  }
}

TEST_F(AVChannelTest, CameraIsReadyOnlyForAnEnabledSinkWithNothingQueued) {
  CLocalAVChannel* call = CLocalAVChannel::Create(*hub_, kPeerUser, CALL_TYPE_VIDEO);
  ASSERT_NE(call, nullptr);
  CVideoSenderNotify& video = call->Video();
  EXPECT_FALSE(video.IsReadyForFrame());  // no sink
  const uint32_t paused = ConnectSink(P2P_MEDIA_VIDEO, video.GetChannelID(), 1, false);
  ASSERT_NE(paused, 0u);
  EXPECT_FALSE(video.IsReadyForFrame());
  ASSERT_NE(ConnectSink(P2P_MEDIA_VIDEO, video.GetChannelID(), 2, true), 0u);
  EXPECT_TRUE(video.IsReadyForFrame());
  const std::string frame = VideoFrame(true, 1);
  video.OnFrame(frame.data(), static_cast<int>(frame.size()));
  EXPECT_FALSE(video.IsReadyForFrame());  // the frame waits in the enabled sink
  Turn();
  EXPECT_TRUE(video.IsReadyForFrame());

  // Disabled video is neither counted nor passed on; the camera keeps running.
  ASSERT_TRUE(call->OpenVideoCapture(nullptr));
  call->EnableVideo(false);
  clock_.AdvanceMs(1);
  video.GetBitrate();
  video.OnFrame(frame.data(), static_cast<int>(frame.size()));
  EXPECT_TRUE(video.IsReadyForFrame());
  clock_.AdvanceMs(1);
  EXPECT_EQ(video.GetBitrate(), 0);
  EXPECT_TRUE(video.HasCapture());
  call->Release();
}

TEST_F(AVChannelTest, CapturesAndPlayersAreMadeOnceHoweverManyThreadsAsk) {
  CLocalAVChannel* call = CLocalAVChannel::Create(*hub_, kPeerUser, CALL_TYPE_VIDEO);
  ASSERT_NE(call, nullptr);
  CAudioReceiverNotify audio(*hub_, 1234, kPeerUser);
  ASSERT_TRUE(audio.Register());
  const std::string voice = AudioFrame(7, 1, AUDIO_TAG_VOICE_PLAYER);
  const std::string device = AudioFrame(7, 2, AUDIO_TAG_AUDIO_PLAYER);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      call->OpenAudioCapture();
      call->OpenVideoCapture(nullptr);
      const std::string& frame = i % 2 == 0 ? voice : device;
      for (int n = 0; n < 20; ++n) audio.OnData(frame.data(), static_cast<int>(frame.size()));
    });
  }
  for (std::thread& thread : threads) thread.join();
  // One voice capture, one camera, one voice player, one audio player.
  EXPECT_EQ(media::LiveMediaObjects(), 4);
  EXPECT_EQ(media::LiveMediaThreads(), 2);
  EXPECT_EQ(media::GetStream(7).played, 160u);
  audio.Close();
  call->Release();
}

TEST_F(AVChannelTest, LocalCallRunInfoSendersAndRelease) {
  env_.P2P().SetMcuServers({kStranger, 0, 0, 9000});
  for (int callType : {CALL_TYPE_AUDIO, CALL_TYPE_VIDEO}) {
    SCOPED_TRACE(callType);
    ILocalAVChannel* made = MakeLocalAVChannel(*hub_, registry_, kPeerUser, callType);
    ASSERT_NE(made, nullptr);
    auto* call = static_cast<CLocalAVChannel*>(made);
    // Stored before the start: the call's kind, both channel ids, no relay.
    McuCallInfo stored;
    env_.P2P().GetLocalMcuInfo(static_cast<int>(kPeerUser), &stored);
    EXPECT_EQ(stored.callType, callType);
    EXPECT_EQ(stored.audioChannelId, call->Audio().GetChannelID());
    EXPECT_EQ(stored.videoChannelId, call->Video().GetChannelID());
    EXPECT_NE(stored.audioChannelId, stored.videoChannelId);
    EXPECT_EQ(stored.audioMcuIp0 | stored.videoMcuIp0 | stored.audioMcuPort, 0u);
    made->OpenAudioCapture();
    made->OpenAudioCapture();
    EXPECT_EQ(media::LiveMediaThreads(), 1);
    ASSERT_TRUE(made->Start());
    call->OnTimer();
    EXPECT_TRUE(call->Audio().HasSender());
    EXPECT_EQ(call->Video().HasSender(), callType == CALL_TYPE_VIDEO);
    const uint32_t videoChannel = call->Video().GetChannelID();

    // The relay answers the audio sender: its address becomes the call's and the Switch hears.
    std::vector<std::string> toRelay = SentTo(kStranger, 9000);
    ASSERT_FALSE(toRelay.empty());
    const uint32_t senderId = AnswerWordAt(toRelay[0], 6);
    const size_t reportsBefore = env_.Bus().Count(P2PEVT_AUDIO_RELAY_CHANGED);
    FromPeer(Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_MCU_CONNECT_ACK),
                   {senderId, 4444, 0}),
             kStranger, 9000);
    env_.P2P().GetLocalMcuInfo(static_cast<int>(kPeerUser), &stored);
    EXPECT_EQ(stored.audioMcuIp0, kStranger);
    EXPECT_EQ(stored.audioMcuPort, 9000);
    McuCallInfo runInfo;
    made->GetRunInfo(&runInfo);
    EXPECT_EQ(runInfo.audioMcuIp0, kStranger);
    EXPECT_EQ(env_.Bus().Count(P2PEVT_AUDIO_RELAY_CHANGED), reportsBefore + 1);

    registry_.RemoveLocalAVChannel(kPeerUser);
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    // The video channel left the hub with the call, whatever its type: no sink for it.
    Sent();
    EXPECT_EQ(ConnectSink(P2P_MEDIA_VIDEO, videoChannel, 3, false), 0u);
  }
}

TEST_F(AVChannelTest, RemoteAudioCallMakesNoVideoReceiverOrPlayer) {
  McuCallInfo peer;
  peer.audioMcuIp0 = kStranger;
  peer.audioMcuPort = 9000;
  peer.videoMcuIp0 = kStranger;
  peer.videoMcuPort = 9001;
  env_.P2P().SetPeerMcuInfo(static_cast<int>(kPeerUser), peer);
  auto* call = static_cast<CRemoteAVChannel*>(
      MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_AUDIO));
  ASSERT_NE(call, nullptr);
  EXPECT_FALSE(call->Snapshot("x"));
  call->SetVideoRect(0, 0, 10, 10);
  EXPECT_TRUE(call->IsAudioCall());
  ASSERT_TRUE(call->Start(reinterpret_cast<WindowHandle>(uintptr_t{5})));
  ASSERT_TRUE(call->Start(reinterpret_cast<WindowHandle>(uintptr_t{5})));
  call->UpdateVideoMcu();
  call->OnTimer();
  EXPECT_TRUE(call->Audio().HasReceiver());
  EXPECT_FALSE(call->Video().HasReceiver());
  EXPECT_FALSE(call->Video().HasPlayer());
  EXPECT_EQ(registry_.FindVideoWindow(reinterpret_cast<WindowHandle>(uintptr_t{5})), nullptr);
  // One direct receiver, one direct-link request, however often it was started.
  EXPECT_EQ(env_.Bus().Count(P2PEVT_P2P_START), 1u);
  registry_.RemoveRemoteAVChannel(kPeerUser);
  EXPECT_EQ(media::LiveMediaObjects(), 0);
}

TEST_F(AVChannelTest, RemoteVideoCallPlaysInItsWindow) {
  auto* call = static_cast<CRemoteAVChannel*>(
      MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_VIDEO));
  ASSERT_NE(call, nullptr);
  const auto window = reinterpret_cast<WindowHandle>(uintptr_t{6});
  ASSERT_TRUE(call->Start(window));
  EXPECT_TRUE(call->Video().HasPlayer());
  EXPECT_TRUE(call->Video().HasReceiver());
  EXPECT_TRUE(call->Audio().HasReceiver());
  EXPECT_EQ(registry_.FindVideoWindow(window), call);
  EXPECT_EQ(env_.Bus().Count(P2PEVT_P2P_START), 2u);
  // The peer's channel ids are taken on this hub: a second call on them is refused.
  EXPECT_EQ(MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, 88, CALL_TYPE_VIDEO), nullptr);
  registry_.RemoveVideoWindow(window);
  registry_.RemoveRemoteAVChannel(kPeerUser);
  EXPECT_EQ(media::LiveMediaObjects(), 0);
}

// A call whose peer sends no media (its microphone and camera off) but is there goes on for 120 s,
// many times the stall limit, on every route: the direct way, where the peer's hub answers the
// receiver's keep-alives, or where only the peer's receiver's keep-alives reach the local
// channel's sink, and through a relay, which passes the peer's receiver's start on to the local
// channel's sender. Once the peer vanishes, the call is reported lost within the limit, once; a
// peer never heard is given the default limit's minute to be reached.
TEST_F(AVChannelTest, CallEndsOnEveryRouteOnceThePeerBringsNothingForTheStallLimit) {
  constexpr uint32_t kLimitMs = 6000;
  constexpr uint32_t kRelay = 0x0A000001;
  constexpr uint16_t kRelayPort = 7001;
  constexpr int kVanishAt = 120;
  env_.SetCallStallLimitMs(kLimitMs);
  env_.P2P().SetMcuServers({kRelay, 0, 0, kRelayPort});
  enum class Heard { kAtReceiver, kAtSink, kAtSender };
  struct Route {
    const char* name;
    bool direct;
    Heard heard;     // where the peer's keep-alives reach the call
    bool peerThere;  // false: nothing of the peer comes, ever
  };
  for (const Route& route :
       {Route{"direct", true, Heard::kAtReceiver, true},
        Route{"direct, heard at the sink alone", true, Heard::kAtSink, true},
        Route{"relay", false, Heard::kAtSender, true},
        Route{"relay, the peer never there", false, Heard::kAtSender, false}}) {
    SCOPED_TRACE(route.name);
    ILocalAVChannel* local = MakeLocalAVChannel(*hub_, registry_, kPeerUser, CALL_TYPE_AUDIO);
    auto* remote = static_cast<CRemoteAVChannel*>(
        MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_AUDIO));
    ASSERT_NE(local, nullptr);
    ASSERT_NE(remote, nullptr);
    if (route.direct) {
      env_.P2P().SetLinkReached(static_cast<int>(kPeerUser), kPeerAddress, kPeerPort);
    } else {
      env_.P2P().SetLinkFailed(static_cast<int>(kPeerUser));
    }
    ASSERT_TRUE(local->Start());
    ASSERT_TRUE(remote->Start(nullptr));
    const size_t lostBefore = env_.Bus().Count(P2PEVT_CALL_PEER_LOST);
    uint32_t receiver = 0;
    uint32_t sender = 0;
    uint32_t sink = 0;
    int lostAt = 0;
    for (int second = 1; second <= 300 && lostAt == 0; ++second) {
      clock_.AdvanceMs(1000);
      static_cast<CLocalAVChannel*>(local)->OnTimer();
      remote->OnTimer();
      const bool answers = route.peerThere && second <= kVanishAt;
      std::vector<std::string> toPeer;
      std::vector<std::string> toRelay;
      for (const Datagram& datagram : Sent()) {
        if (datagram.toAddress == kPeerAddress && datagram.toPort == kPeerPort) {
          toPeer.push_back(datagram.bytes);
        } else if (datagram.toAddress == kRelay && datagram.toPort == kRelayPort) {
          toRelay.push_back(datagram.bytes);
        }
      }
      // The peer's hub answers the direct receiver.
      for (const std::string& sent : toPeer) {
        if (!answers || route.heard != Heard::kAtReceiver) continue;
        const auto type = static_cast<uint8_t>(sent[1]);
        if (type == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_CONNECT) && receiver == 0) {
          receiver = AnswerWordAt(sent, 2);
          FromPeer(Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_CONNECT_ACK),
                         {receiver, 0x44}));
        } else if (type == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_START)) {
          FromPeer(
              Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_START_ACK), {receiver, 0x44}));
        }
      }
      // The relay takes the sender, and passes on the peer's receiver's start every 3 s.
      for (const std::string& sent : toRelay) {
        if (sent.size() == 10 &&
            static_cast<uint8_t>(sent[1]) == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_MCU_CONNECT)) {
          sender = AnswerWordAt(sent, 6);
          FromPeer(Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_MCU_CONNECT_ACK),
                         {sender, 0x52000001, 0}),
                   kRelay, kRelayPort);
        }
      }
      // The peer's receiver connects to the local channel's sink and sends its start every 3 s.
      if (route.heard == Heard::kAtSink && answers && second % 3 == 0) {
        if (sink == 0) {
          sink = ConnectSink(P2P_MEDIA_AUDIO,
                             static_cast<CLocalAVChannel*>(local)->Audio().GetChannelID(), 0x7777,
                             true);
        } else {
          FromPeer(Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_START), {sink}));
          Sent();
        }
      }
      if (route.heard == Heard::kAtSender && answers && sender != 0 && second % 3 == 0) {
        FromPeer(Bytes(P2P_KIND_AUDIO, TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_MCU_START), {sender, 0}),
                 kRelay, kRelayPort);
      }
      if (env_.Bus().Count(P2PEVT_CALL_PEER_LOST) > lostBefore) lostAt = second;
    }
    if (!route.peerThere) {
      // Never heard: the routes get the whole set-up time of the default limit, however short
      // the stall limit is.
      EXPECT_GT(lostAt, 60);
      EXPECT_LE(lostAt, 60 + 1);
    } else {
      EXPECT_NE(route.heard == Heard::kAtReceiver ? receiver
                : route.heard == Heard::kAtSink   ? sink
                                                  : sender,
                0u);
      // Last heard at most 3 s before it vanished.
      EXPECT_GT(lostAt, kVanishAt + 6 - 3);
      EXPECT_LE(lostAt, kVanishAt + 6 + 1);
    }
    for (int second = 0; second < 10; ++second) {
      clock_.AdvanceMs(1000);
      remote->OnTimer();
    }
    EXPECT_EQ(env_.Bus().Count(P2PEVT_CALL_PEER_LOST), lostBefore + 1);
    registry_.RemoveLocalAVChannel(kPeerUser);
    registry_.RemoveRemoteAVChannel(kPeerUser);
    Sent();
  }
}

// The stall check on either side of the 32-bit millisecond tick count's wrap and past half its
// circle: a peer heard in the millisecond the tick count reads 0, or heard all along a call of 70
// days, is never lost; one silent across the wrap is lost at the limit, one never heard after the
// default minute.
TEST_F(AVChannelTest, StallCheckHoldsAcrossTheTickCountsWrapAround) {
  constexpr uint32_t kLimitMs = 6000;
  constexpr uint32_t kBeforeWrap = 0xFFFFFFFFu - 2999;  // 0 after three seconds
  constexpr uint64_t kDayMs = 24ull * 3600 * 1000;
  env_.SetCallStallLimitMs(kLimitMs);
  struct Case {
    const char* name;
    uint32_t startTick;  // the tick count when the call starts
    uint64_t stepMs;     // the check runs after each step
    int heardUntil;      // the peer is heard at each step up to this one
    int lostAt;          // the step at which the call is lost; 0: not within 70 steps
  };
  for (const Case& row : {Case{"heard as the tick count reads 0", kBeforeWrap, 1000, 70, 0},
                          Case{"silent across the wrap", kBeforeWrap, 1000, 2, 9},
                          Case{"never heard, across the wrap", kBeforeWrap, 1000, 0, 61},
                          Case{"heard all along a call of 70 days", 5000, kDayMs, 70, 0}}) {
    SCOPED_TRACE(row.name);
    clock_.AdvanceMs(static_cast<uint32_t>(row.startTick - platform::TickCountMs()));
    auto* remote = static_cast<CRemoteAVChannel*>(
        MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_AUDIO));
    ASSERT_NE(remote, nullptr);
    remote->CTimer::Stop();  // the test runs the checks
    ASSERT_TRUE(remote->Start(nullptr));
    const size_t lostBefore = env_.Bus().Count(P2PEVT_CALL_PEER_LOST);
    int lostAt = 0;
    for (int step = 1; step <= 70 && lostAt == 0; ++step) {
      clock_.AdvanceMs(row.stepMs);
      if (step <= row.heardUntil) hub_->Calls().NotePeerHeard(kPeerUser);
      remote->OnTimer();
      Sent();
      if (env_.Bus().Count(P2PEVT_CALL_PEER_LOST) > lostBefore) lostAt = step;
    }
    EXPECT_EQ(lostAt, row.lostAt);
    registry_.RemoveRemoteAVChannel(kPeerUser);
  }
}

// An answered call whose peer's call information never came (lost on a dead link): the local
// channel alone watches the peer, by the same rule, and a remote channel made later does not
// report the call a second time.
TEST_F(AVChannelTest, LocalChannelAloneEndsACallWhosePeerIsNotHeard) {
  constexpr uint32_t kLimitMs = 6000;
  env_.SetCallStallLimitMs(kLimitMs);
  struct Case {
    const char* name;
    int heardUntil;  // the peer is heard each second up to this one
    int lostAt;      // the second the call is lost; 0: not within 90 s
  };
  for (const Case& row :
       {Case{"never heard: the default minute", 0, 61},
        Case{"heard, then silent: the stall limit", 10, 17}, Case{"heard all along", 90, 0}}) {
    SCOPED_TRACE(row.name);
    auto* local = static_cast<CLocalAVChannel*>(
        MakeLocalAVChannel(*hub_, registry_, kPeerUser, CALL_TYPE_AUDIO));
    ASSERT_NE(local, nullptr);
    local->CTimer::Stop();  // the test runs the checks
    // Not started: not watched.
    clock_.AdvanceMs(120000);
    local->OnTimer();
    ASSERT_TRUE(local->Start());
    local->CTimer::Stop();
    const size_t lostBefore = env_.Bus().Count(P2PEVT_CALL_PEER_LOST);
    int lostAt = 0;
    for (int second = 1; second <= 90; ++second) {
      clock_.AdvanceMs(1000);
      if (second <= row.heardUntil) hub_->Calls().NotePeerHeard(kPeerUser);
      local->OnTimer();
      Sent();
      if (lostAt == 0 && env_.Bus().Count(P2PEVT_CALL_PEER_LOST) > lostBefore) lostAt = second;
    }
    EXPECT_EQ(lostAt, row.lostAt);
    auto* remote = static_cast<CRemoteAVChannel*>(
        MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_AUDIO));
    ASSERT_NE(remote, nullptr);
    remote->CTimer::Stop();
    ASSERT_TRUE(remote->Start(nullptr));
    for (int second = 0; second < 70; ++second) {
      clock_.AdvanceMs(1000);
      remote->OnTimer();
      local->OnTimer();
      Sent();
    }
    EXPECT_EQ(env_.Bus().Count(P2PEVT_CALL_PEER_LOST), lostBefore + 1);
    registry_.RemoveLocalAVChannel(kPeerUser);
    registry_.RemoveRemoteAVChannel(kPeerUser);
  }
}

// The user-interface program calls the channels it was handed (the local one CreateLocalAVChannel
// made for its camera, the remote one the registry gave it) on its own thread, while the Switch
// ends the call on its own and removes both. Whichever of the program's calls comes after the
// removal opens nothing and answers false, through the pointer it kept; whatever it opened before
// is closed by the removal.
TEST_F(AVChannelTest, CallsThroughAPointerKeptAfterTheRemovalOpenNothing) {
  const auto window = reinterpret_cast<WindowHandle>(uintptr_t{6});
  // The program's calls, in its order; the removal comes before the `removedBefore`-th.
  constexpr int kCalls = 5;
  for (int removedBefore = 0; removedBefore <= kCalls; ++removedBefore) {
    SCOPED_TRACE(::testing::Message() << "removed before call " << removedBefore);
    ILocalAVChannel* local = MakeLocalAVChannel(*hub_, registry_, kPeerUser, CALL_TYPE_VIDEO);
    IRemoteAVChannel* remote =
        MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_VIDEO);
    ASSERT_NE(local, nullptr);
    ASSERT_NE(remote, nullptr);
    const std::function<bool()> calls[kCalls] = {
        [&] { return local->Start(); },
        [&] { return local->OpenAudioCapture(); },
        [&] { return local->OpenVideoCapture(window); },
        [&] { return registry_.FindRemoteAVChannel(kPeerUser) == remote; },
        [&] { return remote->Start(window); },
    };
    for (int call = 0; call < kCalls; ++call) {
      if (call == removedBefore) {
        registry_.RemoveLocalAVChannel(kPeerUser);
        registry_.RemoveRemoteAVChannel(kPeerUser);
        EXPECT_EQ(media::LiveMediaObjects(), 0);
      }
      EXPECT_EQ(calls[call](), call < removedBefore) << "call " << call;
    }
    if (removedBefore == kCalls) {
      EXPECT_EQ(registry_.FindVideoWindow(window), remote);
      registry_.RemoveLocalAVChannel(kPeerUser);
      registry_.RemoveRemoteAVChannel(kPeerUser);
    }
    // Nothing of the call is left: no capture or player, no window naming the ended channel, and
    // the ended channels' ids are free for other calls on this hub.
    EXPECT_EQ(media::LiveMediaObjects(), 0);
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    EXPECT_EQ(registry_.FindVideoWindow(window), nullptr);
    McuCallInfo info;
    info.audioChannelId = 99;
    local->GetRunInfo(&info);
    EXPECT_EQ(info.audioChannelId, 99u);
    local->EnableVideo(false);
    remote->EnableAudio(false);
    EXPECT_EQ(remote->GetVideoBitrate(), 0);
    EXPECT_FALSE(remote->Snapshot("x"));
  }
  // Each stays allocated for the pointers kept, until the hub goes.
  EXPECT_EQ(hub_->RetiredCount(), 2u * (kCalls + 1));
}

// The removal waits for a call of the user-interface program's thread under way (here held open
// at its start), and closes what that call opened once it is done.
TEST_F(AVChannelTest, RemovalWaitsForACallOfAnotherThreadUnderWay) {
  auto* local = static_cast<CLocalAVChannel*>(
      MakeLocalAVChannel(*hub_, registry_, kPeerUser, CALL_TYPE_VIDEO));
  ASSERT_NE(local, nullptr);
  const uint32_t videoChannel = local->Video().GetChannelID();
  // The program's thread is in OpenVideoCapture, past its use's start.
  ASSERT_TRUE(local->Gate().Enter());
  std::atomic<bool> removed{false};
  std::thread switchThread([&] {
    registry_.RemoveLocalAVChannel(kPeerUser);
    removed.store(true);
  });
  ASSERT_TRUE(velotrix::testing::WaitUntil([&] { return local->Gate().EndsWaiting() == 1; }));
  EXPECT_FALSE(removed.load());
  EXPECT_EQ(registry_.FindLocalAVChannel(kPeerUser), nullptr);
  // The call goes on meanwhile, on a channel still whole: the camera opens.
  ASSERT_TRUE(local->Video().OpenCapture(1, 0, 3, 2, 2, true, true));
  EXPECT_EQ(media::LiveMediaObjects(), 1);
  local->Gate().Leave();
  switchThread.join();
  EXPECT_TRUE(removed.load());
  EXPECT_EQ(media::LiveMediaObjects(), 0);
  EXPECT_EQ(media::LiveMediaThreads(), 0);
  // The video channel left the hub's table: no receiver of the peer reaches it.
  Sent();
  EXPECT_EQ(ConnectSink(P2P_MEDIA_VIDEO, videoChannel, 3, false), 0u);
  EXPECT_FALSE(local->OpenVideoCapture(nullptr));
  EXPECT_EQ(media::LiveMediaObjects(), 0);
}

// The program's thread and the Switch's at once, call after call: the removals fall anywhere among
// the program's calls (ThreadSanitizer and AddressSanitizer watch the rest).
TEST_F(AVChannelTest, ProgramAndSwitchThreadsRaceOverTheCallChannels) {
  constexpr int kRounds = 200;
  const auto window = reinterpret_cast<WindowHandle>(uintptr_t{6});
  std::atomic<int> made{0};     // rounds whose channels exist
  std::atomic<int> removed{0};  // rounds whose channels the Switch removed
  std::thread program([&] {
    for (int round = 1; round <= kRounds; ++round) {
      ILocalAVChannel* local = MakeLocalAVChannel(*hub_, registry_, kPeerUser, CALL_TYPE_VIDEO);
      IRemoteAVChannel* remote = MakeRemoteAVChannel(*hub_, registry_, 2002 + 2 * round,
                                                     2001 + 2 * round, kPeerUser, CALL_TYPE_VIDEO);
      made.store(round);
      if (local != nullptr) {
        local->Start();
        local->OpenAudioCapture();
        local->OpenVideoCapture(window);
      }
      if (IRemoteAVChannel* found = registry_.FindRemoteAVChannel(kPeerUser)) found->Start(window);
      if (remote != nullptr) remote->EnableVideo(true);
      while (removed.load() < round) std::this_thread::yield();
    }
  });
  for (int round = 1; round <= kRounds; ++round) {
    while (made.load() < round) std::this_thread::yield();
    registry_.RemoveLocalAVChannel(kPeerUser);
    registry_.RemoveRemoteAVChannel(kPeerUser);
    removed.store(round);
  }
  program.join();
  EXPECT_EQ(registry_.FindLocalAVChannel(kPeerUser), nullptr);
  EXPECT_EQ(registry_.FindRemoteAVChannel(kPeerUser), nullptr);
  EXPECT_EQ(media::LiveMediaObjects(), 0);
  EXPECT_EQ(media::LiveMediaThreads(), 0);
}

// The Switch moving the receivers to a new relay while the channel's timer replaces them: each
// receiver is released once and the call ends with one receiver per stream.
TEST_F(AVChannelTest, SwitchAndTimerOnTheReceiversAtOnce) {
  auto* call = static_cast<CRemoteAVChannel*>(
      MakeRemoteAVChannel(*hub_, registry_, 2002, 2001, kPeerUser, CALL_TYPE_VIDEO));
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(call->Start(nullptr));
  // The direct link failed: the direct receivers give up and go to the relays.
  P2PLinkParams link;
  link.peerId = static_cast<int>(kPeerUser);
  link.publicIp = kPeerAddress;
  link.publicPort = kPeerPort;
  env_.P2P().SetLinkState(link);
  env_.P2P().SetLinkFailed(static_cast<int>(kPeerUser));
  clock_.AdvanceMs(5000);
  call->OnTimer();
  std::atomic<bool> done{false};
  std::thread timer([&] {
    while (!done.load()) call->OnTimer();
  });
  for (uint32_t i = 1; i <= 200; ++i) {
    McuCallInfo peer;
    peer.audioMcuIp0 = kStranger + i;
    peer.audioMcuPort = 9000;
    peer.videoMcuIp0 = kStranger + i;
    peer.videoMcuPort = 9001;
    env_.P2P().SetPeerMcuInfo(static_cast<int>(kPeerUser), peer);
    call->UpdateAudioMcu();
    call->UpdateVideoMcu();
  }
  done.store(true);
  timer.join();
  EXPECT_TRUE(call->Audio().HasReceiver());
  EXPECT_TRUE(call->Video().HasReceiver());
  EXPECT_FALSE(call->Audio().IsDirectMode());
  registry_.RemoveRemoteAVChannel(kPeerUser);
}

}  // namespace
}  // namespace velotrix::peerworks::testing
