/*
 * Carries captured audio and video frames to a call channel's sinks, and hands frames received
 * from the peer to playback objects. A capture calls OnCaptured or OnFrame, which drops the frame
 * while disabled and otherwise broadcasts and counts it; on the receiving side OnData checks,
 * counts and plays. Media objects are created lazily under mediaLock_, and closing swaps their
 * pointers to null under that lock before releasing them outside it. Relay addresses travel
 * through the P2P call record: the senders store the local relay there and the receivers read the
 * peer's. The connection handlers tell the rest of the program through the bus.
 */
#include "media_adapters.h"

#include "mcu_manager.h"
#include "peerworks/wire/datagram.h"
#include "public/bus_codes.h"
#include "public/text_helpers.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {
namespace {

// `ip` only decides whether there is a relay: 0 gives a default McuAddress, and any other value
// takes all three addresses and the port from the sender itself.
McuAddress RelayOf(CSender& sender, uint32_t ip) {
  if (ip == 0) return McuAddress{};
  const RelayAddress relay = sender.GetRelay();
  return McuAddress{relay.ip0, relay.ip1, relay.ip2, relay.port};
}

}  // namespace

CAudioSenderNotify::CAudioSenderNotify(CLocalMCUManager& hub, uint32_t peerUserId)
    : CSenderNotify(hub, P2P_MEDIA_AUDIO, 0, peerUserId), peerUserId_(peerUserId) {
  // Any nonzero setting means TCP here, whereas the receiving side passes the number itself on to
  // SetTransportSetting.
  SetTransportTcp(hub.Env().SystemSetting().audioMTType != 0);
}

CAudioSenderNotify::~CAudioSenderNotify() = default;

bool CAudioSenderNotify::OpenCapture() {
  platform::MutexLock lock(&mediaLock_);
  // Creation happens under the lock, so two callers at once cannot make two captures. A failed
  // creation leaves null, and the next call tries again.
  if (capture_ == nullptr) capture_ = Hub().Env().Media().CreateVoiceCaptureChannel(this);
  return capture_ != nullptr;
}

bool CAudioSenderNotify::HasCapture() {
  platform::MutexLock lock(&mediaLock_);
  return capture_ != nullptr;
}

int CAudioSenderNotify::GetBitrate() {
  platform::MutexLock lock(&mediaLock_);
  return capture_ != nullptr ? static_cast<int>(capture_->GetBitrate()) : 0;
}

void CAudioSenderNotify::OnCaptured(const char* frame, int length) {
  if (!isEnabled_.load()) return;
  Broadcast(frame, length);
  // The check keeps a negative length out of the unsigned counter, where -1 would be added as
  // 4294967295 bytes.
  if (length > 0) captured_.Add(static_cast<uint32_t>(length));
}

void CAudioSenderNotify::OnRelayConnected(CSender& sender, uint32_t ip) {
  SetRelayConnected(true);
  // Stored before the event is posted, so that whoever handles the event finds the new relay in
  // the record.
  Hub().Env().P2P().SetLocalAudioMcu(static_cast<int>(peerUserId_), RelayOf(sender, ip));
  Hub().Env().Bus().Post(P2PEVT_AUDIO_RELAY_CHANGED, FormatUnsigned(peerUserId_));
}

void CAudioSenderNotify::Close() {
  IVoiceCaptureChannel* capture;
  {
    // Once the pointer is taken out, the getters report no capture, and a second Close finds null
    // and releases nothing twice.
    platform::MutexLock lock(&mediaLock_);
    capture = capture_;
    capture_ = nullptr;
  }
  // Waits for a running OnCaptured: outside the lock.
  if (capture != nullptr) capture->Release();
  CSenderNotify::Close();
}

CVideoSenderNotify::CVideoSenderNotify(CLocalMCUManager& hub, uint32_t peerUserId)
    : CSenderNotify(hub, P2P_MEDIA_VIDEO, 0, peerUserId), peerUserId_(peerUserId) {
  SetTransportTcp(hub.Env().SystemSetting().videoMTType != 0);
}

CVideoSenderNotify::~CVideoSenderNotify() = default;

void CVideoSenderNotify::SetPreviewWindow(WindowHandle window) {
  platform::MutexLock lock(&mediaLock_);
  previewWindow_ = window;
}

bool CVideoSenderNotify::OpenCapture(int codec, int device, int size, int frameRate, int quality,
                                     bool preview, bool encode) {
  platform::MutexLock lock(&mediaLock_);
  if (capture_ == nullptr) {
    // The arguments count only when a capture is made. With one running they are ignored, so
    // changing device, size or codec takes StopCapture first and then this call.
    capture_ = Hub().Env().Media().CreateVideoCaptureMgr(previewWindow_, device, codec, size,
                                                         frameRate, quality, preview, encode, this);
  }
  return capture_ != nullptr;
}

void CVideoSenderNotify::StopCapture() {
  IVideoCap* capture;
  {
    platform::MutexLock lock(&mediaLock_);
    capture = capture_;
    capture_ = nullptr;
  }
  // Waits for a running callback, which may be waiting for mediaLock_: outside it.
  if (capture != nullptr) capture->Release();
}

bool CVideoSenderNotify::HasCapture() {
  platform::MutexLock lock(&mediaLock_);
  return capture_ != nullptr;
}

void CVideoSenderNotify::SetPreviewRect(int left, int top, int right, int bottom) {
  platform::MutexLock lock(&mediaLock_);
  // Called with the lock held: StopCapture needs the same lock to take the pointer out, so the
  // capture cannot be released in the middle of the call. The other pass-throughs rely on this
  // too.
  if (capture_ != nullptr) capture_->SetPreviewRect(left, top, right, bottom);
}

void CVideoSenderNotify::ForceKeyFrame() {
  platform::MutexLock lock(&mediaLock_);
  if (capture_ != nullptr) capture_->ForceKeyFrame();
}

bool CVideoSenderNotify::Snapshot(const std::string& path) {
  platform::MutexLock lock(&mediaLock_);
  return capture_ != nullptr && capture_->Snapshot(path.c_str());
}

void CVideoSenderNotify::SetVideoOption(int option, int value) {
  platform::MutexLock lock(&mediaLock_);
  if (capture_ != nullptr) capture_->SetVideoOption(option, value);
}

void CVideoSenderNotify::OnFrame(const char* frame, int length) {
  if (!isEnabled_.load() || frame == nullptr || length <= 0) return;
  captured_.Add(static_cast<uint32_t>(length));
  Broadcast(frame, length);
  // Asked after the broadcast, so the request affects a later frame and not this one.
  // ForceKeyFrame takes mediaLock_ on the capture's own thread; a StopCapture that held the lock
  // during Release would wait for this callback while the callback waited for the lock.
  if (IsAnyKeyFrameRequested()) ForceKeyFrame();
}

void CVideoSenderNotify::OnCaptureError(int error) {
  Hub().Env().Bus().PostToUI(UICODE_VIDEO_CAPTURE_NOTICE, FormatUnsigned(peerUserId_));
}

bool CVideoSenderNotify::IsReadyForFrame() {
  // The minimum decides, so one slow sink does not hold back the others: queues of 3 and 0 are
  // ready, queues of 2 and 1 are not.
  return IsAnySinkEnabled() && GetMinQueuedCount() == 0;
}

void CVideoSenderNotify::OnRelayConnected(CSender& sender, uint32_t ip) {
  SetRelayConnected(true);
  Hub().Env().P2P().SetLocalVideoMcu(static_cast<int>(peerUserId_), RelayOf(sender, ip));
  Hub().Env().Bus().Post(P2PEVT_VIDEO_RELAY_CHANGED, FormatUnsigned(peerUserId_));
}

void CVideoSenderNotify::Close() {
  // Capture ends before the channel closes, so no new frame is broadcast into a channel being
  // taken down.
  StopCapture();
  CSenderNotify::Close();
}

CAudioReceiverNotify::CAudioReceiverNotify(CLocalMCUManager& hub, uint32_t channelId,
                                           uint32_t peerUserId)
    : CReceiverNotify(hub, P2P_MEDIA_AUDIO, channelId, peerUserId), peerUserId_(peerUserId) {
  SetTransportSetting(static_cast<uint32_t>(hub.Env().SystemSetting().audioMTType));
}

CAudioReceiverNotify::~CAudioReceiverNotify() = default;

void CAudioReceiverNotify::UpdateMcu() {
  McuCallInfo peer;
  Hub().Env().P2P().GetPeerMcuInfo(static_cast<int>(peerUserId_), &peer);
  UpdateRelay(peer.audioMcuIp0, peer.audioMcuIp1, peer.audioMcuIp2, peer.audioMcuPort);
}

void CAudioReceiverNotify::OnData(const char* data, int length) {
  if (!isPlaying_.load() || data == nullptr || length <= 2) return;
  {
    platform::MutexLock lock(&mediaLock_);
    if (!isClosed_) {
      // The cast matters where char is signed: the tag 0xF0 would read as -16 and match no case.
      switch (static_cast<uint8_t>(data[length - 1])) {
        case AUDIO_TAG_AUDIO_PLAYER:
          if (audioPlayer_ == nullptr) {
            audioPlayer_ = Hub().Env().Media().CreateAudioPlayerChannel(this);
          }
          // The length still includes the tag byte. If no player could be made the frame is
          // dropped, and the next one with this tag tries again.
          if (audioPlayer_ != nullptr) audioPlayer_->Play(data, length);
          break;
        case AUDIO_TAG_VOICE_PLAYER:
          if (voicePlayer_ == nullptr)
            voicePlayer_ = Hub().Env().Media().CreateVoicePlayerChannel();
          if (voicePlayer_ != nullptr) voicePlayer_->Play(data, length);
          break;
        default:
          break;
      }
    }
  }
  // Counts what arrived, not what was heard: a frame with an unknown tag is included, but one
  // dropped by the first check is not.
  received_.Add(static_cast<uint32_t>(length));
}

void CAudioReceiverNotify::OnConnected(uint32_t ip) {
  SetFarIp(ip);
  Hub().Env().Bus().PostToUI(UICODE_AUDIO_RECV_CONNECTED, FormatUnsigned(peerUserId_));
}

void CAudioReceiverNotify::Close() {
  // The receiver goes first: once it is released no frame arrives that could make a player
  // again after the players went.
  ReleaseReceiver();
  IVoicePlayerChannel* voice;
  IAudioPlayerChannel* audio;
  {
    platform::MutexLock lock(&mediaLock_);
    // Set in the same hold of the lock that takes the players out, so OnData sees either the open
    // state with its players or the closed one, in which it makes none.
    isClosed_ = true;
    voice = voicePlayer_;
    audio = audioPlayer_;
    voicePlayer_ = nullptr;
    audioPlayer_ = nullptr;
  }
  if (voice != nullptr) voice->Release();
  if (audio != nullptr) audio->Release();
  CReceiverNotify::Close();
}

CVideoReceiverNotify::CVideoReceiverNotify(CLocalMCUManager& hub, uint32_t channelId,
                                           uint32_t peerUserId)
    : CReceiverNotify(hub, P2P_MEDIA_VIDEO, channelId, peerUserId), peerUserId_(peerUserId) {
  SetTransportSetting(static_cast<uint32_t>(hub.Env().SystemSetting().videoMTType));
}

CVideoReceiverNotify::~CVideoReceiverNotify() = default;

bool CVideoReceiverNotify::StartPlay(WindowHandle window) {
  {
    platform::MutexLock lock(&mediaLock_);
    if (isClosed_) return false;
    // A later call with another window keeps the existing player and its window.
    if (player_ == nullptr) player_ = Hub().Env().Media().CreateVideoPlayMgr(this, window);
    if (player_ == nullptr) return false;
  }
  // The player exists before the receiver is connected, so the first frame has somewhere to go.
  // The lock is free by now, since OnData takes it for arriving frames.
  return ConnectDirect();
}

bool CVideoReceiverNotify::HasPlayer() {
  platform::MutexLock lock(&mediaLock_);
  return player_ != nullptr;
}

void CVideoReceiverNotify::UpdateMcu() {
  McuCallInfo peer;
  Hub().Env().P2P().GetPeerMcuInfo(static_cast<int>(peerUserId_), &peer);
  UpdateRelay(peer.videoMcuIp0, peer.videoMcuIp1, peer.videoMcuIp2, peer.videoMcuPort);
}

uint32_t CVideoReceiverNotify::GetLostFrames() {
  platform::MutexLock lock(&mediaLock_);
  return lostFrames_;
}

void CVideoReceiverNotify::SetVideoRect(int left, int top, int right, int bottom) {
  platform::MutexLock lock(&mediaLock_);
  if (player_ != nullptr) player_->SetVideoRect(left, top, right, bottom);
}

bool CVideoReceiverNotify::Snapshot(const std::string& path) {
  platform::MutexLock lock(&mediaLock_);
  return player_ != nullptr && player_->Snapshot(path.c_str());
}

void CVideoReceiverNotify::SetVideoOption(int option, int value) {
  platform::MutexLock lock(&mediaLock_);
  if (player_ != nullptr) player_->SetVideoOption(option, value);
}

void CVideoReceiverNotify::OnData(const char* data, int length) {
  if (!isPlaying_.load() || data == nullptr || length <= 3) return;
  // Bytes 1 and 2 hold the counter, high byte first: 0x01 0x2C gives 300. The length check above
  // ensures both are there, with at least one byte after them.
  const auto counter =
      static_cast<uint16_t>(static_cast<uint8_t>(data[1]) << 8 | static_cast<uint8_t>(data[2]));
  received_.Add(static_cast<uint32_t>(length));
  // After counter 10, counter 14 adds 14 - 10 - 1 = 3 lost frames, and 11 adds 0. A first frame
  // numbered 500 adds nothing, because lastCounter_ is still 0.
  platform::MutexLock lock(&mediaLock_);
  // A counter that went back (it wraps past 65535) adds nothing.
  if (lastCounter_ != 0 && lastCounter_ < counter) lostFrames_ += counter - lastCounter_ - 1u;
  // Taken over even when the counter went back, so that counting goes on from the new position:
  // after 65534 then 2, a 4 adds one lost frame.
  lastCounter_ = counter;
  if (player_ != nullptr) player_->Play(data, length);
}

void CVideoReceiverNotify::OnConnected(uint32_t ip) {
  SetFarIp(ip);
  Hub().Env().Bus().PostToUI(UICODE_VIDEO_RECV_CONNECTED, FormatUnsigned(peerUserId_));
}

void CVideoReceiverNotify::Close() {
  ReleaseReceiver();
  CReceiverNotify::Close();
  IVideoPlayMgr* player;
  {
    platform::MutexLock lock(&mediaLock_);
    // From here StartPlay returns false instead of making a player that nobody would release.
    isClosed_ = true;
    player = player_;
    player_ = nullptr;
  }
  if (player != nullptr) player->Release();
}

}  // namespace velotrix
