// Calls between two peers on real loopback sockets, directly and through the stand-in server's
// relay, with the media stand-ins making a set number of frames: every frame made is played
// except those the fault shim lost on purpose, which the players count as lost; the video
// survives lost datagrams whole; a key-frame request reaches the peer's camera; a hang-up from
// either side ends both channels of both peers and stops every media thread.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "av_channel_impl.h"
#include "media/media_ledger.h"
#include "peerworks/testing/loopback_pair.h"
#include "platform/testing/wait_until.h"
#include "public/bus_codes.h"
#include "public/number_text.h"

namespace velotrix::peerworks::testing {
namespace {

using velotrix::testing::WaitUntil;

constexpr uint32_t kAudioFrames = 60;
constexpr uint32_t kVideoFrames = 20;

uint32_t ChunkWordAt(const std::string& bytes, size_t offset) {
  if (bytes.size() < offset + 4) return 0;
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

// Audio frames whose sequence number ends in 3 never leave a peer (a sink's frame, or a relay
// sender's); every seventh video data chunk is lost too, and sent again by the reliable layer.
FaultPlan LosingPlan() {
  auto videoChunks = std::make_shared<std::atomic<uint64_t>>(0);
  FaultPlan plan;
  plan.blackhole = [videoChunks](const std::string& bytes, uint32_t, uint16_t) {
    if (bytes.size() < 2) return false;
    const auto kind = static_cast<uint8_t>(bytes[0]);
    const auto type = static_cast<uint8_t>(bytes[1]);
    if (kind == P2P_KIND_AUDIO && type == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_SINK_DATA)) {
      return ChunkWordAt(bytes, 10 + 4) % 10 == 3;
    }
    if (kind == P2P_KIND_AUDIO && type == TypeOf(P2P_MEDIA_AUDIO, P2P_PKT_MCU_DATA)) {
      return ChunkWordAt(bytes, 6 + 4) % 10 == 3;
    }
    if (kind == P2P_KIND_VIDEO && (type == TypeOf(P2P_MEDIA_VIDEO, P2P_PKT_SINK_DATA) ||
                                   type == TypeOf(P2P_MEDIA_VIDEO, P2P_PKT_MCU_DATA))) {
      return videoChunks->fetch_add(1) % 7 == 6;
    }
    return false;
  };
  return plan;
}

// Frames of 1..n whose sequence ends in 3.
uint64_t LostOf(uint32_t frames) { return (frames + 6) / 10; }

class CallLoopback : public LoopbackPair {
 protected:
  struct Side {
    LoopbackPeer* peer;
    CLocalAVChannel* local = nullptr;
    CRemoteAVChannel* remote = nullptr;
  };

  void SetUp() override {
    media::ResetLedger();
    LoopbackPair::SetUp();
  }
  void TearDown() override {
    HangUp(sender_.get(), kReceiver);
    HangUp(receiver_.get(), kSender);
    LoopbackPair::TearDown();
    media::SetCaptureSettings({});
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    EXPECT_EQ(media::LiveMediaObjects(), 0);
  }

  // Both peers with the losing shim, the switch passing the calls' relay changes on.
  void MakeCallPeers(std::optional<NatType> nat) {
    LoopbackPeerOptions options;
    options.nat = nat;
    options.faults = LosingPlan();
    MakePeers(options, options);
    switch_->otherEvent = [](SwitchedPeer& self, SwitchedPeer& other, int type,
                             const std::string&) {
      if (type != P2PEVT_AUDIO_RELAY_CHANGED && type != P2PEVT_VIDEO_RELAY_CHANGED) return;
      // The run item of the call: the other side learns this side's relay and moves to it.
      McuCallInfo own;
      self.blackboard->GetLocalMcuInfo(static_cast<int>(other.userId), &own);
      const int peer = static_cast<int>(self.userId);
      if (type == P2PEVT_AUDIO_RELAY_CHANGED) {
        other.blackboard->SetPeerAudioMcu(
            peer, {own.audioMcuIp0, own.audioMcuIp1, own.audioMcuIp2, own.audioMcuPort});
      } else {
        other.blackboard->SetPeerVideoMcu(
            peer, {own.videoMcuIp0, own.videoMcuIp1, own.videoMcuIp2, own.videoMcuPort});
      }
      if (IRemoteAVChannel* remote = other.registry->FindRemoteAVChannel(self.userId)) {
        type == P2PEVT_AUDIO_RELAY_CHANGED ? remote->UpdateAudioMcu() : remote->UpdateVideoMcu();
      }
    };
  }

  // Each side makes its local channel, the other learns its channel ids and makes the remote
  // one; both start. Returns once every stream has a receiver that asked for it.
  bool PlaceCall(int callType) {
    a_ = Side{sender_.get()};
    b_ = Side{receiver_.get()};
    for (Side* side : {&a_, &b_}) {
      const uint32_t far = side == &a_ ? kReceiver : kSender;
      side->local = static_cast<CLocalAVChannel*>(
          MakeLocalAVChannel(side->peer->Hub(), side->peer->Registry(), far, callType));
      if (side->local == nullptr) return false;
    }
    for (Side* side : {&a_, &b_}) {
      Side& other = side == &a_ ? b_ : a_;
      const uint32_t far = side == &a_ ? kReceiver : kSender;
      McuCallInfo info;
      other.peer->Env().P2P().GetLocalMcuInfo(static_cast<int>(side->peer->UserId()), &info);
      info.callType = static_cast<uint16_t>(callType);
      side->peer->Env().P2P().SetPeerMcuInfo(static_cast<int>(far), info);
      side->remote = static_cast<CRemoteAVChannel*>(
          MakeRemoteAVChannel(side->peer->Hub(), side->peer->Registry(), info.videoChannelId,
                              info.audioChannelId, far, callType));
      if (side->remote == nullptr) return false;
    }
    for (Side* side : {&a_, &b_}) {
      side->local->Start();
      side->remote->Start(nullptr);
    }
    const bool video = callType == CALL_TYPE_VIDEO;
    return RunUntil([&] {
      for (Side* side : {&a_, &b_}) {
        if (!side->local->Audio().IsAnySinkEnabled()) return false;
        if (video && !side->local->Video().IsAnySinkEnabled()) return false;
      }
      return true;
    });
  }

  void OpenCaptures(bool video) {
    for (Side* side : {&a_, &b_}) {
      side->local->OpenAudioCapture();
      if (video) side->local->OpenVideoCapture(nullptr);
    }
  }

  // Every stream of `kind` made `frames` frames and the players got all but the lost ones.
  bool AllPlayed(media::StreamKind kind, uint32_t frames, uint64_t lost) {
    std::vector<media::StreamRecord> streams;
    for (const media::StreamRecord& record : media::GetStreams()) {
      if (record.kind == kind) streams.push_back(record);
    }
    if (streams.size() != 2) return false;
    for (const media::StreamRecord& record : streams) {
      if (record.captured != frames || record.played + lost < frames) return false;
    }
    return true;
  }

  void ExpectStreams(media::StreamKind kind, uint32_t frames, uint64_t lost) {
    for (const media::StreamRecord& record : media::GetStreams()) {
      if (record.kind != kind) continue;
      SCOPED_TRACE(record.stream);
      EXPECT_EQ(record.captured, frames);
      EXPECT_EQ(record.played, frames - lost);
      EXPECT_EQ(record.lost, lost);
      EXPECT_EQ(record.outOfOrder, 0u);
      EXPECT_EQ(record.badFrames, 0u);
    }
  }

  // What the Switch does on a hang-up: the registry releases both channels of the call.
  static void HangUp(LoopbackPeer* peer, uint32_t far) {
    if (peer == nullptr) return;
    peer->Registry().RemoveLocalAVChannel(far);
    peer->Registry().RemoveRemoteAVChannel(far);
  }

  Side a_;
  Side b_;
};

TEST_F(CallLoopback, DirectAudioCallPlaysEveryFrameButTheLostOnes) {
  media::CaptureSettings settings;
  settings.maxFrames = kAudioFrames;
  media::SetCaptureSettings(settings);
  MakeCallPeers(std::nullopt);
  ASSERT_TRUE(PlaceCall(CALL_TYPE_AUDIO));
  OpenCaptures(false);
  ASSERT_TRUE(RunUntil(
      [&] { return AllPlayed(media::StreamKind::kAudio, kAudioFrames, LostOf(kAudioFrames)); }));
  ExpectStreams(media::StreamKind::kAudio, kAudioFrames, LostOf(kAudioFrames));
  EXPECT_TRUE(DirectLinkReached());
  EXPECT_EQ(relay_->ForwardedMessages(), 0u);
  EXPECT_FALSE(a_.remote->Video().HasReceiver());
}

TEST_F(CallLoopback, VideoCallThroughTheRelayArrivesWhole) {
  media::CaptureSettings settings;
  settings.maxFrames = kVideoFrames;
  media::SetCaptureSettings(settings);
  MakeCallPeers(NatType::kSymmetric);
  ASSERT_TRUE(PlaceCall(CALL_TYPE_VIDEO));
  OpenCaptures(true);
  ASSERT_TRUE(RunUntil([&] {
    return AllPlayed(media::StreamKind::kVideo, kVideoFrames, 0) &&
           AllPlayed(media::StreamKind::kAudio, kVideoFrames, LostOf(kVideoFrames));
  }));
  ExpectStreams(media::StreamKind::kVideo, kVideoFrames, 0);
  ExpectStreams(media::StreamKind::kAudio, kVideoFrames, LostOf(kVideoFrames));
  EXPECT_EQ(a_.remote->Video().GetLostFrames(), 0u);
  EXPECT_EQ(b_.remote->Video().GetLostFrames(), 0u);
  EXPECT_FALSE(DirectLinkReached());
  EXPECT_GT(relay_->ForwardedMessages(), 0u);
  EXPECT_GT(sender_->Shim()->Counts().dropped, 0u);
}

TEST_F(CallLoopback, DirectVideoCallKeyFrameRequestAndHangUpFromEitherSide) {
  for (bool callerHangsUp : {true, false}) {
    SCOPED_TRACE(callerHangsUp ? "caller hangs up" : "callee hangs up");
    media::ResetLedger();
    media::CaptureSettings settings;
    settings.videoKeyInterval = 100000;  // only the first frame, unless asked
    media::SetCaptureSettings(settings);
    MakeCallPeers(std::nullopt);
    ASSERT_TRUE(PlaceCall(CALL_TYPE_VIDEO));
    OpenCaptures(true);
    // A camera whose frames reach the other side.
    uint32_t stream = 0;
    ASSERT_TRUE(RunUntil([&] {
      for (const media::StreamRecord& record : media::GetStreams()) {
        if (record.kind == media::StreamKind::kVideo && record.played >= 5) stream = record.stream;
      }
      return stream != 0;
    }));
    const uint64_t forcedBefore = media::GetStream(stream).forcedKeyFrames;
    const uint64_t keysBefore = media::GetStream(stream).playedKeyFrames;
    for (Side* side : {&a_, &b_}) side->remote->Video().RequestKeyFrame();
    ASSERT_TRUE(RunUntil([&] {
      const media::StreamRecord record = media::GetStream(stream);
      return record.forcedKeyFrames > forcedBefore && record.playedKeyFrames > keysBefore;
    }));

    LoopbackPeer* first = callerHangsUp ? sender_.get() : receiver_.get();
    LoopbackPeer* second = callerHangsUp ? receiver_.get() : sender_.get();
    HangUp(first, first == sender_.get() ? kReceiver : kSender);
    // Its capture threads are gone; the other side's still run until the Switch ends its call.
    EXPECT_EQ(media::LiveMediaThreads(), 2);
    HangUp(second, second == sender_.get() ? kReceiver : kSender);
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    EXPECT_EQ(media::LiveMediaObjects(), 0);
    for (LoopbackPeer* peer : {sender_.get(), receiver_.get()}) {
      const uint32_t far = peer == sender_.get() ? kReceiver : kSender;
      EXPECT_EQ(peer->Registry().FindLocalAVChannel(far), nullptr);
      EXPECT_EQ(peer->Registry().FindRemoteAVChannel(far), nullptr);
    }
    switch_.reset();
    sender_.reset();
    receiver_.reset();
  }
}

}  // namespace
}  // namespace velotrix::peerworks::testing
