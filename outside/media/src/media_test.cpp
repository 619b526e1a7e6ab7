// The media stand-ins on the manual clock: captures make frames of the stand-ins' form on their
// schedule, keep to IsReadyForFrame and forced key frames, stop their threads in Release; players
// record count, bytes, order and losses per stream.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "media/camtrove.h"
#include "media/media_ledger.h"
#include "media/sondrel.h"
#include "media/vocalis.h"
#include "platform/testing/scoped_manual_clock.h"
#include "platform/testing/wait_until.h"

namespace {

using velotrix::testing::WaitUntil;

// Keeps every frame it is handed.
class FrameSink final : public IVoiceCaptureChannelNotify, public IVideoCapNotify {
 public:
  void OnCaptured(const char* frame, int length) override { Keep(frame, length); }
  void OnFrame(const char* frame, int length) override { Keep(frame, length); }
  void OnCaptureError(int error) override {}
  // Called on the capture thread while the test thread changes the flag, hence the atomic.
  bool IsReadyForFrame() override { return ready_.load(); }

  void SetReady(bool ready) { ready_.store(ready); }
  std::vector<std::string> Frames() {
    std::lock_guard<std::mutex> guard(lock_);
    // Returns a copy, so a test can index the frames without the lock while a capture keeps
    // adding.
    return frames_;
  }
  size_t Count() { return Frames().size(); }

 private:
  void Keep(const char* frame, int length) {
    std::lock_guard<std::mutex> guard(lock_);
    // Copies the bytes, because the frame is valid only during the call.
    frames_.emplace_back(frame, static_cast<size_t>(length));
  }
  std::mutex lock_;
  std::vector<std::string> frames_;
  std::atomic<bool> ready_{true};
};

uint32_t SequenceOf(const std::string& frame, bool video) {
  uint32_t stream = 0;
  uint32_t sequence = 0;
  const bool ok =
      video
          ? media::ReadVideoFrame(frame.data(), static_cast<int>(frame.size()), &stream, &sequence)
          : media::ReadAudioFrame(frame.data(), static_cast<int>(frame.size()), &stream, &sequence);
  // Sequences start at 1, so 0 can stand for a frame that could not be read.
  return ok ? sequence : 0;
}

class MediaStandIns : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ledger and settings belong to the process, so whatever an earlier test left must be cleared
    // for the exact counts below to hold.
    media::ResetLedger();
    media::SetCaptureSettings({});
  }
  void TearDown() override {
    media::SetCaptureSettings({});
    // Checks after every test that each capture and player was released; an object left alive
    // fails the test that made it.
    EXPECT_EQ(media::LiveMediaThreads(), 0);
    EXPECT_EQ(media::LiveMediaObjects(), 0);
  }
  // Lets the capture threads fix their first deadline, then moves the clock.
  void AdvanceAfterStart(int threads, uint64_t ms) {
    // A capture thread works out its first deadline from the clock when it starts running. Moving
    // the clock before that would push the deadline back and cost frames.
    ASSERT_TRUE(clock_.AwaitBlocked(threads));
    clock_.AdvanceMs(ms);
  }

  // In place before the test body runs, which matters because a capture thread picks up the
  // current clock once, when it starts.
  velotrix::testing::ScopedManualClock clock_;
  FrameSink sink_;
};

TEST_F(MediaStandIns, VoiceCaptureMakesOneTaggedFrameEvery20MsUntilReleased) {
  IVoiceCaptureChannel* capture = CreateVoiceCaptureChannel(&sink_);
  ASSERT_NE(capture, nullptr);
  EXPECT_EQ(media::LiveMediaThreads(), 1);
  // Deadlines fall at 20, 40, 60 and 80 ms, so 99 ms gives four frames and one more millisecond
  // brings the fifth.
  AdvanceAfterStart(1, 99);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() == 4; }));
  clock_.AdvanceMs(1);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() == 5; }));
  const std::vector<std::string> frames = sink_.Frames();
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].size(), 40u);
    EXPECT_EQ(static_cast<uint8_t>(frames[i].back()), media::kTagVoicePlayer);
    EXPECT_EQ(SequenceOf(frames[i], false), i + 1);
  }
  // 5 frames of 40 bytes over 100 ms: 16 kilobits per second; at once again: 0.
  EXPECT_DOUBLE_EQ(capture->GetBitrate(), 16.0);
  EXPECT_DOUBLE_EQ(capture->GetBitrate(), 0.0);
  capture->Release();
  EXPECT_EQ(media::LiveMediaThreads(), 0);
  // Ten more periods pass, but Release has joined the thread, so the count must stay at 5.
  clock_.AdvanceMs(200);
  EXPECT_EQ(sink_.Count(), 5u);
}

TEST_F(MediaStandIns, CaptureStopsAtTheSetNumberOfFrames) {
  media::CaptureSettings settings;
  settings.maxFrames = 3;
  // Differs from the default tag, so the last check shows that the setting reaches the frame.
  settings.audioTag = media::kTagAudioPlayer;
  media::SetCaptureSettings(settings);
  IVoiceCaptureChannel* capture = CreateVoiceCaptureChannel(&sink_);
  ASSERT_NE(capture, nullptr);
  // Ten periods of 20 ms pass, well beyond the limit of three frames.
  AdvanceAfterStart(1, 200);
  ASSERT_TRUE(
      WaitUntil([&] { return clock_.Clock().BlockedThreads() == 1 && sink_.Count() >= 3; }));
  capture->Release();
  // Read after Release, when no thread is left to add a frame.
  ASSERT_EQ(sink_.Count(), 3u);
  EXPECT_EQ(static_cast<uint8_t>(sink_.Frames()[0].back()), media::kTagAudioPlayer);
}

TEST_F(MediaStandIns, VideoCaptureKeepsItsRateKeyFramesAndTheReceiversReadiness) {
  media::CaptureSettings settings;
  // Shorter than the default of 50, so that several scheduled key frames fall within 16 frames.
  settings.videoKeyInterval = 4;
  media::SetCaptureSettings(settings);
  // Size 3, 15 frames per second (rate type 2).
  IVideoCap* capture = CreateVideoCaptureMgr(nullptr, 0, 1, 3, 2, 2, true, true, &sink_);
  ASSERT_NE(capture, nullptr);
  // The period is 66666 us, so the 15th deadline is at 999990 us, just inside the second.
  AdvanceAfterStart(1, 1000);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() == 15; }));
  // Nobody ready: the slots pass without frames.
  sink_.SetReady(false);
  // Deadlines 16 to 18 fall by 1199988 us, within the 1200 ms now reached, which makes three
  // skipped slots.
  clock_.AdvanceMs(200);
  ASSERT_TRUE(WaitUntil([&] { return media::GetStreams()[0].skipped == 3; }));
  // A forced key frame between the scheduled ones.
  sink_.SetReady(true);
  // Must come before the clock moves, or the next frame could be made without the request.
  capture->ForceKeyFrame();
  // Reaches 1267 ms, just past the 19th deadline at 1266654 us, so exactly one frame is made.
  clock_.AdvanceMs(67);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() == 16; }));
  capture->Release();

  const std::vector<std::string> frames = sink_.Frames();
  std::vector<int> keys;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i].size(), 8000u);
    EXPECT_EQ(SequenceOf(frames[i], true), i + 1);
    const int counter =
        (static_cast<uint8_t>(frames[i][1]) << 8) | static_cast<uint8_t>(frames[i][2]);
    EXPECT_EQ(counter, static_cast<int>(i + 1));
    if (frames[i][0] != 0) keys.push_back(static_cast<int>(i + 1));
  }
  // 1, 5, 9 and 13 come from the interval of 4. Skipped slots use no sequence number, so the
  // forced frame is 16, which the interval would not have picked.
  EXPECT_EQ(keys, (std::vector<int>{1, 5, 9, 13, 16}));
  const std::vector<media::StreamRecord> streams = media::GetStreams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].captured, 16u);
  EXPECT_EQ(streams[0].keyFrames, 5u);
  EXPECT_EQ(streams[0].forcedKeyFrames, 1u);
  EXPECT_EQ(streams[0].skipped, 3u);
}

TEST_F(MediaStandIns, CreationRefusesWhatItCannotMake) {
  EXPECT_EQ(CreateVoiceCaptureChannel(nullptr), nullptr);
  // Sizes run from 0 to 4, so 5 is the first one refused; the next line tries a rate just below
  // its range.
  EXPECT_EQ(CreateVideoCaptureMgr(nullptr, 0, 1, 5, 2, 2, true, true, &sink_), nullptr);
  EXPECT_EQ(CreateVideoCaptureMgr(nullptr, 0, 1, 3, -1, 2, true, true, &sink_), nullptr);
  EXPECT_EQ(CreateVideoCaptureMgr(nullptr, 0, 1, 3, 2, 2, true, true, nullptr), nullptr);
}

TEST_F(MediaStandIns, PlayersRecordCountBytesOrderAndLossesPerStream) {
  media::CaptureSettings settings;
  // Eight frames cover the highest index, 7, used by the cases below.
  settings.maxFrames = 8;
  media::SetCaptureSettings(settings);
  FrameSink videoSink;
  IVoiceCaptureChannel* voice = CreateVoiceCaptureChannel(&sink_);
  IVideoCap* camera = CreateVideoCaptureMgr(nullptr, 0, 1, 0, 4, 2, true, true, &videoSink);
  ASSERT_NE(voice, nullptr);
  ASSERT_NE(camera, nullptr);
  // Waits for both capture threads. One second is 50 voice periods and 30 video periods, so both
  // reach the limit of 8.
  AdvanceAfterStart(2, 1000);
  ASSERT_TRUE(WaitUntil([&] { return sink_.Count() == 8 && videoSink.Count() == 8; }));
  voice->Release();
  camera->Release();

  struct Case {
    const char* name;
    std::vector<int> order;  // indexes of the captured frames, as they reach the player
    uint64_t played, lost, outOfOrder;
    uint32_t firstPlayed;
  };
  // Index i holds sequence i + 1. The gaps case plays 1, 4, 8 and loses 2 and then 3. The late
  // case plays 1, 3, 2, 3, 4: sequence 2 is lost once when 3 overtakes it, then 2 and the second 3
  // count as out of order. Joining at 3 loses 1 and 2, and the step from 4 to 6 loses 5.
  const Case cases[] = {
      {"in order", {0, 1, 2, 3}, 4, 0, 0, 1},
      {"gaps", {0, 3, 7}, 3, 2 + 3, 0, 1},
      {"late and repeated", {0, 2, 1, 2, 3}, 5, 1, 2, 1},
      {"joined late", {2, 3, 5}, 3, 2 + 1, 0, 3},
  };
  IVoicePlayerChannel* voicePlayer = CreateVoicePlayerChannel();
  IAudioPlayerChannel* audioPlayer = CreateAudioPlayerChannel(nullptr);
  IVideoPlayMgr* videoPlayer = CreateVideoPlayMgr(nullptr, nullptr);
  const std::vector<std::string> audio = sink_.Frames();
  const std::vector<std::string> video = videoSink.Frames();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also drops the capture-side records, so playing creates exactly two new ones, one audio and
    // one video.
    media::ResetLedger();
    for (int i : c.order) {
      // The two audio players share one record per stream.
      if (i % 2 == 0) {
        voicePlayer->Play(audio[i].data(), static_cast<int>(audio[i].size()));
      } else {
        audioPlayer->Play(audio[i].data(), static_cast<int>(audio[i].size()));
      }
      // Video gets the same order as audio, so one set of expected numbers serves both records.
      videoPlayer->Play(video[i].data(), static_cast<int>(video[i].size()));
    }
    const std::vector<media::StreamRecord> streams = media::GetStreams();
    ASSERT_EQ(streams.size(), 2u);
    for (const media::StreamRecord& record : streams) {
      EXPECT_EQ(record.played, c.played);
      EXPECT_EQ(record.lost, c.lost);
      EXPECT_EQ(record.outOfOrder, c.outOfOrder);
      EXPECT_EQ(record.firstPlayed, c.firstPlayed);
      EXPECT_EQ(record.playedBytes,
                c.played * (record.kind == media::StreamKind::kAudio ? 40u : 1500u));
      // Late and repeated frames are timed too, so there is one latency for each frame played.
      EXPECT_EQ(record.latenciesMicros.size(), c.played);
    }
  }
  // What is not of the stand-ins' form is counted apart.
  media::ResetLedger();
  // Four bytes are fewer than the 19 of a video header. The length is passed explicitly because
  // the literal contains zero bytes.
  videoPlayer->Play("\x01\x00\x05\x00", 4);
  EXPECT_EQ(media::GetStream(0).badFrames, 1u);
  // The bad frame still counts as a picture shown, so the player accepts the request.
  EXPECT_TRUE(videoPlayer->Snapshot("x.bmp"));
  voicePlayer->Release();
  audioPlayer->Release();
  videoPlayer->Release();
}

}  // namespace
