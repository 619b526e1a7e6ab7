// The media adapters between the call channels and the outside media libraries. Sending side
// (the two sender notifies of a local call channel): CAudioSenderNotify takes the microphone's
// frames, CVideoSenderNotify the camera's, and hands each to every sink and the relay sender.
// Receiving side (the two receiver notifies of a remote call channel): CAudioReceiverNotify plays
// the peer's audio through the voice engine's or the audio device's player by the frame's tag,
// CVideoReceiverNotify shows the peer's video and counts the frames lost on the way.
//
// Threads: captures call back on the media libraries' threads, data arrives on the network's, the
// Switch and the user-interface program call the rest. Captures and players are made once, under
// mediaLock_, which also guards every call into them; Close takes them out under the lock and
// releases them after it, since a capture's Release waits for its running callback, which may be
// waiting for that lock. mediaLock_ is never held together with a channel's sink map.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "av_bitrate.h"
#include "media/camtrove.h"
#include "media/sondrel.h"
#include "media/vocalis.h"
#include "notifies.h"
#include "peerworks/av_channels.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace velotrix {

// The player tag, the last byte of an audio frame.
inline constexpr uint8_t AUDIO_TAG_AUDIO_PLAYER = 0xF0;  // the audio device library's player
inline constexpr uint8_t AUDIO_TAG_VOICE_PLAYER = 0xF1;  // the voice engine's player

class CAudioSenderNotify final : public CSenderNotify, public IVoiceCaptureChannelNotify {
 public:
  // A fresh audio channel id; the transport starts as the system settings' audioMTType says.
  // The owner registers the channel.
  CAudioSenderNotify(CLocalMCUManager& hub, uint32_t peerUserId);
  ~CAudioSenderNotify() override;

  // Makes the voice capture channel when there is none; true when one exists afterwards.
  bool OpenCapture();
  bool HasCapture();
  // The capture channel's rate in kilobits per second, truncated; 0 without one.
  int GetBitrate();
  // Captured frames are passed on only while set (initially set).
  void SetEnabled(bool enabled) { isEnabled_.store(enabled); }
  // Kilobits per second passed on since the last reading, truncated.
  int GetSentBitrate() { return static_cast<int>(captured_.GetRate()); }

  void OnCaptured(const char* frame, int length) override;
  // Nothing flows back on an audio channel.
  void OnSinkData(uint32_t sinkId, const char* data, int length) override {}
  // Stores the sender's relay as the call's own audio relay and tells the Switch.
  void OnRelayConnected(CSender& sender, uint32_t ip) override;
  // Releases the capture channel, then the relay sender, then closes the channel.
  void Close() override;
  // The relay the sender reached; zeros while none was reached.
  RelayAddress ReachedRelay() { return IsRelayConnected() ? SenderRelay() : RelayAddress{}; }

 private:
  platform::Mutex mediaLock_;
  IVoiceCaptureChannel* capture_ VELOTRIX_GUARDED_BY(mediaLock_) = nullptr;
  const uint32_t peerUserId_;
  AVBitrate captured_;
  std::atomic<bool> isEnabled_{true};
};

class CVideoSenderNotify final : public CSenderNotify, public IVideoCapNotify {
 public:
  // A fresh video channel id; the transport starts as the system settings' videoMTType says.
  CVideoSenderNotify(CLocalMCUManager& hub, uint32_t peerUserId);
  ~CVideoSenderNotify() override;

  // The window the capture shows its preview in (used when the capture is made).
  void SetPreviewWindow(WindowHandle window);
  // Makes the capture when there is none; true when one exists afterwards.
  bool OpenCapture(int codec, int device, int size, int frameRate, int quality, bool preview,
                   bool encode);
  // Releases the capture.
  void StopCapture();
  bool HasCapture();
  void RequestKeyFrame() { ForceKeyFrame(); }
  // Pass-throughs to the capture; nothing (false) without one.
  void SetPreviewRect(int left, int top, int right, int bottom);
  void ForceKeyFrame();
  bool Snapshot(const std::string& path);
  void SetVideoOption(int option, int value);
  // Kilobits per second captured since the last reading, truncated.
  int GetBitrate() { return static_cast<int>(captured_.GetRate()); }
  // Captured frames are passed on only while set (initially set).
  void SetEnabled(bool enabled) { isEnabled_.store(enabled); }

  void OnFrame(const char* frame, int length) override;
  // Posts UICODE_VIDEO_CAPTURE_NOTICE with the peer.
  void OnCaptureError(int error) override;
  // Some sink is enabled and one of the enabled ones has nothing queued.
  bool IsReadyForFrame() override;
  void OnSinkData(uint32_t sinkId, const char* data, int length) override {}
  // Stores the sender's relay as the call's own video relay and tells the Switch.
  void OnRelayConnected(CSender& sender, uint32_t ip) override;
  // Stops the capture, releases the relay sender and closes the channel.
  void Close() override;
  RelayAddress ReachedRelay() { return IsRelayConnected() ? SenderRelay() : RelayAddress{}; }

 private:
  platform::Mutex mediaLock_;
  IVideoCap* capture_ VELOTRIX_GUARDED_BY(mediaLock_) = nullptr;
  WindowHandle previewWindow_ VELOTRIX_GUARDED_BY(mediaLock_) = nullptr;
  AVBitrate captured_;
  std::atomic<bool> isEnabled_{true};
  const uint32_t peerUserId_;
};

class CAudioReceiverNotify final : public CReceiverNotify, public IAudioPlayerChannelNotify {
 public:
  // Pulls the peer's audio channel `channelId`; the owner registers the channel.
  CAudioReceiverNotify(CLocalMCUManager& hub, uint32_t channelId, uint32_t peerUserId);
  ~CAudioReceiverNotify() override;

  // Kilobits per second received since the last reading, truncated.
  int GetBitrate() { return static_cast<int>(received_.GetRate()); }
  // Reads the peer's audio relay from the call record and moves to it (UpdateRelay).
  void UpdateMcu();
  // Received audio is played only while set (initially set).
  void SetPlaying(bool playing) { isPlaying_.store(playing); }

  // One frame: played by its last byte (0xF0 the audio device's player, 0xF1 the voice
  // engine's, each made on first use; any other: none) and counted.
  void OnData(const char* data, int length) override;
  // Posts UICODE_AUDIO_RECV_CONNECTED with the peer.
  void OnConnected(uint32_t ip) override;
  void OnEvent(int event, int value) override {}
  // Releases the receiver, then both players, then closes the channel.
  void Close() override;

 private:
  platform::Mutex mediaLock_;
  IVoicePlayerChannel* voicePlayer_ VELOTRIX_GUARDED_BY(mediaLock_) = nullptr;
  IAudioPlayerChannel* audioPlayer_ VELOTRIX_GUARDED_BY(mediaLock_) = nullptr;
  bool isClosed_ VELOTRIX_GUARDED_BY(mediaLock_) = false;  // no player is made any more
  const uint32_t peerUserId_;
  AVBitrate received_;
  std::atomic<bool> isPlaying_{true};
};

class CVideoReceiverNotify final : public CReceiverNotify, public IVideoPlayMgrNotify {
 public:
  // Pulls the peer's video channel `channelId`; the owner registers the channel.
  CVideoReceiverNotify(CLocalMCUManager& hub, uint32_t channelId, uint32_t peerUserId);
  ~CVideoReceiverNotify() override;

  // Makes the player in `window` (once) and the direct receiver when there is none; false when
  // no player can be made, else whether a receiver exists.
  bool StartPlay(WindowHandle window);
  bool HasPlayer();
  // Reads the peer's video relay from the call record and moves to it (UpdateRelay).
  void UpdateMcu();
  int GetBitrate() { return static_cast<int>(received_.GetRate()); }
  // Frames the counters say were skipped on the way.
  uint32_t GetLostFrames();
  // Pass-throughs to the player; nothing (false) without one.
  void SetVideoRect(int left, int top, int right, int bottom);
  bool Snapshot(const std::string& path);
  void SetVideoOption(int option, int value);
  // Asks the peer's capture for a key frame through the receiver.
  void RequestKeyFrame() { RequestKeyFrameOfReceiver(); }
  // Received video is shown only while set (initially set).
  void SetPlaying(bool playing) { isPlaying_.store(playing); }

  // One frame: counts it, adds the frames its counter skipped since the last one, shows it.
  void OnData(const char* data, int length) override;
  // Posts UICODE_VIDEO_RECV_CONNECTED with the peer.
  void OnConnected(uint32_t ip) override;
  void OnEvent(int event, int value) override {}
  // Releases the receiver, closes the channel, then releases the player.
  void Close() override;

 private:
  platform::Mutex mediaLock_;
  IVideoPlayMgr* player_ VELOTRIX_GUARDED_BY(mediaLock_) = nullptr;
  bool isClosed_ VELOTRIX_GUARDED_BY(mediaLock_) = false;
  uint16_t lastCounter_ VELOTRIX_GUARDED_BY(mediaLock_) = 0;  // 0: no frame yet
  uint32_t lostFrames_ VELOTRIX_GUARDED_BY(mediaLock_) = 0;
  const uint32_t peerUserId_;
  AVBitrate received_;
  std::atomic<bool> isPlaying_{true};
};

}  // namespace velotrix
