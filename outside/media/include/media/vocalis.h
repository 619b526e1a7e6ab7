// Vocalis: the voice engine's stand-in (microphone capture with encoding, voice playback). A
// capture channel makes one encoded frame every 20 ms of the process clock on a thread of its own
// and hands it to its notify; Release stops that thread before it returns. Frames are in the form
// of media/media_ledger.h. Every call is safe from any thread; nothing throws out of the library.
#pragma once

#include "media/media_api.h"

// Starts and stops the engine, process-wide (the peer-to-peer hub's start and end).
MEDIA_API void InitVocalis();
MEDIA_API void UnInitVocalis();

// Implemented by the user of a capture channel; called on the channel's thread.
class MEDIA_API IVoiceCaptureChannelNotify {
 public:
  // One encoded frame (its last byte the player tag); valid during the call only.
  virtual void OnCaptured(const char* frame, int length) = 0;

 protected:
  ~IVoiceCaptureChannelNotify() = default;
};

class MEDIA_API IVoiceCaptureChannel {
 public:
  // Kilobits per second captured since the last call (0 when called twice in one millisecond).
  virtual double GetBitrate() = 0;
  // Stops the capture thread (waiting for a running OnCaptured) and frees the channel. Not from
  // inside OnCaptured, and not while holding a lock that OnCaptured takes.
  virtual void Release() = 0;

 protected:
  virtual ~IVoiceCaptureChannel() = default;
};

// Plays the frames of one call through the voice engine.
class MEDIA_API IVoicePlayerChannel {
 public:
  // Plays one frame with its tag; the stand-in records it.
  virtual void Play(const char* frame, int length) = 0;
  virtual void Release() = 0;

 protected:
  virtual ~IVoicePlayerChannel() = default;
};

// A capture channel delivering to `notify` (which outlives it) from now on; null when `notify` is
// null or no thread can be started.
MEDIA_API IVoiceCaptureChannel* CreateVoiceCaptureChannel(IVoiceCaptureChannelNotify* notify);
MEDIA_API IVoicePlayerChannel* CreateVoicePlayerChannel();
