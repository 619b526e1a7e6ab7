// Sondrel: the audio device library's stand-in (audio playback). Players record what they play
// (media/media_ledger.h) on the caller's thread; they run no thread. Safe from any thread.
#pragma once

#include "media/media_api.h"

// Opens and closes the audio device, process-wide (the peer-to-peer hub's start and end).
MEDIA_API void InitAudioIO(bool exclusive);
MEDIA_API void UnInitAudioIO();

// Implemented by the user of a player: events of the device (the stand-in sends none).
class MEDIA_API IAudioPlayerChannelNotify {
 public:
  virtual void OnEvent(int event, int value) = 0;

 protected:
  ~IAudioPlayerChannelNotify() = default;
};

class MEDIA_API IAudioPlayerChannel {
 public:
  // Plays one frame with its tag; the stand-in records it.
  virtual void Play(const char* frame, int length) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IAudioPlayerChannel() = default;
};

// A player reporting to `notify` (may be null; outlives the player).
MEDIA_API IAudioPlayerChannel* CreateAudioPlayerChannel(IAudioPlayerChannelNotify* notify);
