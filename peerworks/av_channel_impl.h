// The two ends of a call. CLocalAVChannel captures the microphone (and the camera) and offers
// both streams to the peer's receivers, directly and through the relays its senders reach;
// CRemoteAVChannel pulls the peer's streams, directly first, then through the relays, and plays
// them. Each has a 1000 ms timer that replaces a failed sender or receiver.
//
// Threads: the Switch creates, starts, enables and releases them; the user-interface program opens
// the camera and starts the remote channel with its windows, with the pointer it was handed; the
// timer runs on the timer thread; captures and data run on the media libraries' and the network's
// threads. The notifies guard their connections and media objects themselves. Every interface call
// is a use of the channel's gate (peerworks::UseGate): Release ends the gate first, waiting for a
// call of another thread under way, then stops the timer and closes the notifies. An ended channel
// stays allocated, inert (a call does nothing and returns false or 0), until its hub shuts down,
// so that a pointer still held elsewhere never reaches freed memory.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "mcu_manager.h"
#include "media_adapters.h"
#include "peerworks/av_channels.h"
#include "peerworks/p2p_instance_cache.h"
#include "platform/mutex.h"
#include "public/timer.h"
#include "use_gate.h"

namespace velotrix {

class CLocalAVChannel final : public TTimer<CLocalAVChannel>,
                              public ILocalAVChannel,
                              public RetiredChannel {
 public:
  // A channel with both notifies registered on `hub`, not started; null for a call type other
  // than CALL_TYPE_VIDEO and CALL_TYPE_AUDIO.
  static CLocalAVChannel* Create(CLocalMCUManager& hub, uint32_t peerUserId, int callType);

  // Makes the voice capture channel once. True; false once ended.
  bool OpenAudioCapture() override;
  // Keeps the window for the preview and makes the camera capture once; true when one exists
  // (false once ended).
  bool OpenVideoCapture(WindowHandle previewWindow) override;
  // Once ended, `out` is left as it is.
  void GetRunInfo(McuCallInfo* out) override;
  // Reaches for the relays (video only in a video call) and starts the timer. True; false once
  // ended.
  bool Start() override;
  void EnableAudio(bool enable) override;
  void EnableVideo(bool enable) override;
  // Ends the channel: waits for a call of another thread under way, stops the timer and closes
  // both notifies. The channel is inert from then on; its hub frees it (Retire). Once only.
  void Release() override;

  // The voice capture channel's rate; 0 without one. Kilobits per second.
  int GetAudioBitrate() { return audio_.GetBitrate(); }
  int GetAudioBitrate2() { return audio_.GetBitrate(); }
  // What the camera captured since the last reading. Kilobits per second.
  int GetVideoBitrate() { return video_.GetBitrate(); }
  int GetVideoBitrate2() { return video_.GetBitrate(); }
  bool Snapshot(const std::string& path) { return video_.Snapshot(path); }
  void SetVideoOption(int option, int value) { video_.SetVideoOption(option, value); }
  // Every second: a sender that reports itself disconnected is replaced, and the peer is
  // watched as CRemoteAVChannel watches it, from this channel's start: an answered call whose
  // peer never gets as far as playing it (its answer or call information lost on a dead link)
  // ends all the same.
  void OnTimer() override;

  int GetCallType() const { return callType_; }
  CAudioSenderNotify& Audio() { return audio_; }
  CVideoSenderNotify& Video() { return video_; }
  peerworks::UseGate& Gate() { return gate_; }

 private:
  CLocalAVChannel(CLocalMCUManager& hub, uint32_t peerUserId, int callType);
  ~CLocalAVChannel() override;

  peerworks::UseGate gate_;
  CAudioSenderNotify audio_;
  CVideoSenderNotify video_;
  const int callType_;
  std::atomic<uint64_t> startedMs_{0};  // peerworks::CallFacts::NowMs at Start; 0 before
  bool isMade_ = false;                 // Create gave it out
};

class CRemoteAVChannel final : public TTimer<CRemoteAVChannel>,
                               public IRemoteAVChannel,
                               public RetiredChannel {
 public:
  // A channel pulling the peer's channels `videoChannelId` and `audioChannelId`, both notifies
  // registered on `hub`, its timer running; null for a call type other than CALL_TYPE_VIDEO and
  // CALL_TYPE_AUDIO, or when the hub holds a channel under one of the ids. `registry` (where the
  // video window goes) outlives the channel.
  static CRemoteAVChannel* Create(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                  uint32_t videoChannelId, uint32_t audioChannelId,
                                  uint32_t peerUserId, int callType);

  int GetAudioBitrate() override;
  int GetAudioBitrate2() override;
  int GetVideoBitrate() override;
  int GetVideoBitrate2() override;
  void SetVideoRect(int left, int top, int right, int bottom) override;
  bool Snapshot(const std::string& path) override;
  void SetVideoOption(int option, int value) override;
  // Video call: the player in `videoWindow`, the video receiver, the window in the registry.
  // Then the audio receiver when there is none. True; false once ended.
  bool Start(WindowHandle videoWindow) override;
  void UpdateVideoMcu() override;
  void UpdateAudioMcu() override;
  bool IsVideoCall() override;
  bool IsAudioCall() override;
  void EnableAudio(bool enable) override;
  void EnableVideo(bool enable) override;
  // Ends the channel: waits for a call of another thread under way, stops the timer, closes both
  // notifies and takes the windows it was started with out of the registry. The channel is inert
  // from then on; its hub frees it (Retire). Once only.
  void Release() override;

  // Every second: a receiver that reports itself dead is replaced (direct again when it had
  // reached the peer, else the next relay). Once started, a call whose peer was not heard on any
  // route for the stall limit (PeerEnvironment::CallStallLimitMs) posts P2PEVT_CALL_PEER_LOST,
  // once for the call (either of its channels); until the peer is first heard, the limit is at
  // least the default minute, so that the routes can be tried.
  void OnTimer() override;

  CAudioReceiverNotify& Audio() { return audio_; }
  CVideoReceiverNotify& Video() { return video_; }
  peerworks::UseGate& Gate() { return gate_; }

 private:
  CRemoteAVChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry, uint32_t videoChannelId,
                   uint32_t audioChannelId, uint32_t peerUserId, int callType);
  ~CRemoteAVChannel() override;

  peerworks::UseGate gate_;
  const int callType_;
  IP2PInstanceCache& registry_;
  platform::Mutex windowsLock_;
  // The windows Start registered this channel for, until Release.
  std::vector<WindowHandle> windows_ VELOTRIX_GUARDED_BY(windowsLock_);
  CVideoReceiverNotify video_;
  CAudioReceiverNotify audio_;
  std::atomic<uint64_t> startedMs_{0};  // peerworks::CallFacts::NowMs at the first Start
  bool isMade_ = false;                 // Create gave it out
};

}  // namespace velotrix
