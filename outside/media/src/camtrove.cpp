/*
 * Makes numbered dummy video frames on a timer thread and counts the frames handed to a player.
 * The factory copies the ledger's settings, works out rate and length, and starts a capture whose
 * MakeFrame runs once per period. MakeFrame asks the notify, stamps the header, records the frame
 * in the ledger and only then delivers it. Captures and players are freed through Release, since
 * their destructors are private.
 */
#include "media/camtrove.h"

#include <atomic>
#include <new>
#include <string>

#include "media_internal.h"
#include "platform/clock.h"

namespace media {
namespace {

// Indexed by the frame-rate type, so the factory checks for 0 to 4 before the lookup.
constexpr int kFramesPerSecond[] = {5, 10, 15, 25, 30};
// Encoded frame lengths by picture size.
constexpr int kFrameLengths[] = {1500, 3000, 5000, 8000, 12000};

class VideoCapture final : public IVideoCap {
 public:
  VideoCapture(IVideoCapNotify* notify, const CaptureSettings& settings, int frameLength)
      : notify_(notify),
        settings_(settings),
        frameLength_(frameLength),
        stream_(detail::NewStream(StreamKind::kVideo)) {
    detail::ObjectMade();
  }

  bool Start(int framesPerSecond) {
    // Whole microseconds, rounded down: 15 frames per second give a period of 66666.
    return thread_.Start(1000000u / static_cast<uint64_t>(framesPerSecond),
                         [this] { MakeFrame(); });
  }

  void SetPreviewRect(int left, int top, int right, int bottom) override {}
  void ForceKeyFrame() override { isKeyForced_.store(true); }
  bool Snapshot(const char* path) override { return path != nullptr && hasPicture_.load(); }
  void SetVideoOption(int option, int value) override {}

  void Release() override {
    // The thread must be joined before the delete because its tick uses this object. After a
    // failed Start there is no thread and Stop returns at once.
    thread_.Stop();
    delete this;
  }

 private:
  ~VideoCapture() override { detail::ObjectGone(); }

  void MakeFrame() {
    // At the limit the thread keeps ticking but makes nothing, and these slots are not counted as
    // skipped.
    if (settings_.maxFrames != 0 && sequence_ >= settings_.maxFrames) return;
    // The encoder makes a frame only when some receiver can take it.
    if (!notify_->IsReadyForFrame()) {
      detail::RecordSkipped(stream_);
      return;
    }
    ++sequence_;
    // Goes from 65535 to 1, so 0 is never sent; sequence_ runs on to 65536 at that point.
    counter_ = counter_ == 0xFFFF ? 1 : counter_ + 1;
    // Reads and clears the request in one step. A request made while slots are skipped stays
    // pending, because the skip returns before this line.
    const bool isForced = isKeyForced_.exchange(false);
    // With an interval of 4, sequences 1, 5 and 9 are key frames; zero or less makes each frame
    // one.
    const bool isScheduled =
        settings_.videoKeyInterval <= 0 || (sequence_ - 1) % settings_.videoKeyInterval == 0;
    const bool isKey = isForced || isScheduled;
    std::string frame(static_cast<size_t>(frameLength_), '\x33');
    frame[0] = isKey ? 1 : 0;
    detail::PutU16BE(frame, 1, counter_);
    detail::PutU32BE(frame, 3, stream_);
    detail::PutU32BE(frame, 7, sequence_);
    detail::PutU64BE(frame, 11, velotrix::platform::MonotonicMicros());
    // A forced frame that was due as a key frame anyway is not counted as forced. Recording before
    // OnFrame means the ledger already holds the frame when the notify sees it.
    detail::RecordCaptured(stream_, frameLength_, isKey, isForced && !isScheduled);
    hasPicture_.store(true);
    notify_->OnFrame(frame.data(), static_cast<int>(frame.size()));
  }

  IVideoCapNotify* const notify_;
  const CaptureSettings settings_;
  const int frameLength_;
  const uint32_t stream_;
  uint32_t sequence_ = 0;  // the capture thread only
  uint16_t counter_ = 0;   // the capture thread only
  std::atomic<bool> isKeyForced_{false};
  std::atomic<bool> hasPicture_{false};
  detail::ScheduledThread thread_;  // last: stopped before the fields it uses go
};

class VideoPlayer final : public IVideoPlayMgr {
 public:
  explicit VideoPlayer(IVideoPlayMgrNotify* notify) : notify_(notify) { detail::ObjectMade(); }

  void Play(const char* frame, int length) override {
    detail::RecordPlayed(StreamKind::kVideo, frame, length);
    // Set for any frame handed in, even one the ledger counts as bad.
    hasPicture_.store(true);
  }
  void SetVideoRect(int left, int top, int right, int bottom) override {}
  bool Snapshot(const char* path) override { return path != nullptr && hasPicture_.load(); }
  void SetVideoOption(int option, int value) override {}
  void Release() override { delete this; }

 private:
  ~VideoPlayer() override { detail::ObjectGone(); }

  IVideoPlayMgrNotify* const notify_;  // the stand-in has no display events to report
  std::atomic<bool> hasPicture_{false};
};

}  // namespace
}  // namespace media

IVideoCap* CreateVideoCaptureMgr(void* previewWindow, int device, int codec, int size,
                                 int frameRate, int quality, bool preview, bool encode,
                                 IVideoCapNotify* notify) {
  if (notify == nullptr || size < 0 || size > 4 || frameRate < 0 || frameRate > 4) return nullptr;
  const media::CaptureSettings settings = media::GetCaptureSettings();
  const int framesPerSecond = settings.videoFramesPerSecond > 0
                                  ? settings.videoFramesPerSecond
                                  : media::kFramesPerSecond[frameRate];
  const int frameLength =
      settings.videoFrameLength > 0 ? settings.videoFrameLength : media::kFrameLengths[size];
  // MakeFrame writes 19 header bytes without a bounds check, so a shorter frame is refused here.
  if (frameLength < media::kVideoHeaderLength) return nullptr;
  auto* capture = new (std::nothrow) media::VideoCapture(notify, settings, frameLength);
  if (capture == nullptr) return nullptr;
  if (!capture->Start(framesPerSecond)) {
    capture->Release();
    return nullptr;
  }
  return capture;
}

IVideoPlayMgr* CreateVideoPlayMgr(IVideoPlayMgrNotify* notify, void* window) {
  return new (std::nothrow) media::VideoPlayer(notify);
}
