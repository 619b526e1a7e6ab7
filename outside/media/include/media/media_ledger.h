// What the media stand-ins made and played, process-wide, so that tests, benchmarks and
// velotrix-host can tell what a call carried; and the capture settings (frame sizes, rates,
// how many frames to make). Safe from any thread.
//
// Frames carry their stream (one per capture object) and sequence number, so a player can tell
// order and losses whatever path they took:
//   audio: [u32 BE stream][u32 BE sequence][u64 BE capture time, us][filler][tag]
//   video: [key flag][u16 BE counter][u32 BE stream][u32 BE sequence][u64 BE capture time][filler]
// Sequence numbers start at 1 and count every frame made; the video counter does too, skipping 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/media_api.h"

namespace media {

// Player tags, the last byte of an audio frame.
inline constexpr uint8_t kTagAudioPlayer = 0xF0;  // the audio device's player
inline constexpr uint8_t kTagVoicePlayer = 0xF1;  // the voice engine's player

inline constexpr int kAudioFrameMs = 20;
inline constexpr int kAudioHeaderLength = 16;  // before the filler and the tag
inline constexpr int kVideoHeaderLength = 19;

struct CaptureSettings {
  int audioFrameLength = 40;  // bytes, the tag included; at least kAudioHeaderLength + 1
  uint8_t audioTag = kTagVoicePlayer;
  int videoFramesPerSecond = 0;  // 0: as the capture's frame-rate type says
  int videoFrameLength = 0;      // 0: as its size type says; at least kVideoHeaderLength
  int videoKeyInterval = 50;     // a key frame every so many frames (and the first)
  uint32_t maxFrames = 0;        // per capture object; 0: no limit
};

// Applies to capture objects made afterwards.
MEDIA_API void SetCaptureSettings(const CaptureSettings& settings);
MEDIA_API CaptureSettings GetCaptureSettings();

enum class StreamKind { kAudio, kVideo };

struct StreamRecord {
  uint32_t stream = 0;
  StreamKind kind = StreamKind::kAudio;
  // The capture side.
  uint64_t captured = 0;
  uint64_t capturedBytes = 0;
  uint64_t keyFrames = 0;        // video: key frames made
  uint64_t forcedKeyFrames = 0;  // video: of them, made because ForceKeyFrame asked
  uint64_t skipped = 0;          // video: slots IsReadyForFrame declined
  // The playing side.
  uint64_t played = 0;
  uint64_t playedBytes = 0;
  uint64_t playedKeyFrames = 0;
  uint64_t outOfOrder = 0;   // frames at or before the last sequence played
  uint64_t lost = 0;         // sequence numbers skipped before and between frames played
  uint32_t firstPlayed = 0;  // sequence of the first frame played: those before it were made
                             // before anyone listened, and count as lost
  uint32_t lastPlayed = 0;   // sequence of the last frame played
  uint64_t badFrames = 0;    // played frames too short or not of the stand-ins' form
  // Capture-to-play times (us of the process clock) of the last frames played, oldest first.
  std::vector<uint64_t> latenciesMicros;
};

// The record of a stream; an empty one (stream 0) when unknown.
MEDIA_API StreamRecord GetStream(uint32_t stream);
MEDIA_API std::vector<StreamRecord> GetStreams();
// Forgets every stream (new streams keep fresh numbers).
MEDIA_API void ResetLedger();

// Capture, player objects and capture threads alive now.
MEDIA_API int LiveMediaObjects();
MEDIA_API int LiveMediaThreads();
// Engine state: InitVocalis / InitAudioIO minus their UnInit calls.
MEDIA_API int VocalisStarts();
MEDIA_API int AudioIOStarts();

// The stream and sequence of a frame of the stand-ins' form; false for anything else.
MEDIA_API bool ReadAudioFrame(const char* frame, int length, uint32_t* stream, uint32_t* sequence);
MEDIA_API bool ReadVideoFrame(const char* frame, int length, uint32_t* stream, uint32_t* sequence);

}  // namespace media
