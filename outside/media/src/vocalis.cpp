/*
 * Produces synthetic voice frames on a timed thread and records the voice frames given to the
 * player. CreateVoiceCaptureChannel copies the settings, checks the frame length and starts the
 * thread; from then on MakeFrame runs on that thread and calls the notify object, which must
 * therefore outlive the channel. The byte counter is shared between MakeFrame and GetBitrate.
 */
#include "media/vocalis.h"

#include <atomic>
#include <memory>
#include <new>
#include <string>

#include "media_internal.h"
#include "platform/clock.h"

namespace media {
namespace {

class VoiceCaptureChannel final : public IVoiceCaptureChannel {
 public:
  VoiceCaptureChannel(IVoiceCaptureChannelNotify* notify, const CaptureSettings& settings)
      : notify_(notify),
        settings_(settings),
        stream_(detail::NewStream(StreamKind::kAudio)),
        lastRateMs_(velotrix::platform::TickCountMs()) {
    detail::ObjectMade();
  }

  bool Start() {
    return thread_.Start(uint64_t{kAudioFrameMs} * 1000, [this] { MakeFrame(); });
  }

  // Bits per millisecond, that is kbit/s, since the previous call: 4000 bytes over 1000 ms give
  // 32. Within the same millisecond it returns 0 before touching the counter, so those bytes count
  // next time.
  double GetBitrate() override {
    const uint32_t now = velotrix::platform::TickCountMs();
    const uint32_t last = lastRateMs_.load();
    if (now == last) return 0;
    const double rate = static_cast<double>(bytes_.exchange(0)) / (now - last) * 8;
    lastRateMs_.store(now);
    return rate;
  }

  void Release() override {
    // The thread must stop first, since MakeFrame uses the fields that delete destroys.
    thread_.Stop();
    delete this;
  }

 private:
  ~VoiceCaptureChannel() override { detail::ObjectGone(); }

  void MakeFrame() {
    // A maxFrames of 0 means no limit; otherwise later ticks do nothing.
    if (settings_.maxFrames != 0 && sequence_ >= settings_.maxFrames) return;
    ++sequence_;
    std::string frame(static_cast<size_t>(settings_.audioFrameLength), '\x55');
    detail::PutU32BE(frame, 0, stream_);
    detail::PutU32BE(frame, 4, sequence_);
    detail::PutU64BE(frame, 8, velotrix::platform::MonotonicMicros());
    frame.back() = static_cast<char>(settings_.audioTag);
    detail::RecordCaptured(stream_, static_cast<int>(frame.size()), false, false);
    bytes_.fetch_add(static_cast<uint32_t>(frame.size()));
    // The buffer is local, so the pointer is good only during this call.
    notify_->OnCaptured(frame.data(), static_cast<int>(frame.size()));
  }

  IVoiceCaptureChannelNotify* const notify_;
  const CaptureSettings settings_;
  const uint32_t stream_;
  uint32_t sequence_ = 0;  // the capture thread only
  std::atomic<uint32_t> bytes_{0};
  std::atomic<uint32_t> lastRateMs_;
  detail::ScheduledThread thread_;  // last: stopped before the fields it uses go
};

class VoicePlayerChannel final : public IVoicePlayerChannel {
 public:
  VoicePlayerChannel() { detail::ObjectMade(); }
  void Play(const char* frame, int length) override {
    detail::RecordPlayed(StreamKind::kAudio, frame, length);
  }
  void Release() override { delete this; }

 private:
  ~VoicePlayerChannel() override { detail::ObjectGone(); }
};

}  // namespace
}  // namespace media

IVoiceCaptureChannel* CreateVoiceCaptureChannel(IVoiceCaptureChannelNotify* notify) {
  if (notify == nullptr) return nullptr;
  media::CaptureSettings settings = media::GetCaptureSettings();
  // Leaves room for the tag in the last byte, behind the header.
  if (settings.audioFrameLength < media::kAudioHeaderLength + 1) return nullptr;
  auto* channel = new (std::nothrow) media::VoiceCaptureChannel(notify, settings);
  if (channel == nullptr) return nullptr;
  if (!channel->Start()) {
    channel->Release();
    return nullptr;
  }
  return channel;
}

IVoicePlayerChannel* CreateVoicePlayerChannel() {
  return new (std::nothrow) media::VoicePlayerChannel();
}
