/*
 * Hands each audio frame it is given to RecordPlayed; the private destructor makes Release the way
 * to end the object, so it must live on the heap.
 */
#include "media/sondrel.h"

#include <new>

#include "media_internal.h"

namespace media {
namespace {

class AudioPlayerChannel final : public IAudioPlayerChannel {
 public:
  explicit AudioPlayerChannel(IAudioPlayerChannelNotify* notify) : notify_(notify) {
    detail::ObjectMade();
  }
  void Play(const char* frame, int length) override {
    detail::RecordPlayed(StreamKind::kAudio, frame, length);
  }
  void Release() override { delete this; }

 private:
  ~AudioPlayerChannel() override { detail::ObjectGone(); }

  IAudioPlayerChannelNotify* const notify_;  // the stand-in has no device events to report
};

}  // namespace
}  // namespace media

IAudioPlayerChannel* CreateAudioPlayerChannel(IAudioPlayerChannelNotify* notify) {
  // With nothrow, a failed allocation gives the caller null.
  return new (std::nothrow) media::AudioPlayerChannel(notify);
}
