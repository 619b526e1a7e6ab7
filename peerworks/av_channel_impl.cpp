#include "av_channel_impl.h"

#include <algorithm>
#include <new>
#include <optional>

#include "call_facts.h"
#include "mcu_manager.h"
#include "peerworks/peerworks.h"
#include "public/bus_codes.h"
#include "public/number_text.h"
#include "stowbase/cache_p2p.h"
#include "stowbase/message_pump.h"

namespace velotrix {
namespace {

// The camera the local call channel asks for: codec 1, device 0, size 3, frame rate 2,
// quality 2, with preview and encoding.
constexpr int kCallCodec = 1;
constexpr int kCallSize = 3;
constexpr int kCallFrameRate = 2;
constexpr int kCallQuality = 2;

constexpr uint32_t kTimerPeriodMs = 1000;

bool IsCallType(int callType) { return callType == CALL_TYPE_VIDEO || callType == CALL_TYPE_AUDIO; }

// The peer of the call vanished: nothing of it was heard on any of the call's routes for the
// stall limit since `startedMs` (the checking channel's start; 0: not started). Told once for the
// call, whichever of its channels finds it first.
void CheckCallPeer(CLocalMCUManager& hub, uint32_t peerUserId, uint64_t startedMs) {
  if (startedMs == 0) return;
  // Every route of the call counts, whichever way its media goes: a live peer's hub answers the
  // direct receivers' keep-alives, its receivers' own keep-alives reach our sinks, and a relay
  // passes its receivers' start or pause on to our senders, so a peer that sends no media is
  // still heard within the limit.
  const uint64_t now = peerworks::CallFacts::NowMs();
  const std::optional<uint64_t> heardMs = hub.Calls().PeerLastHeardMs(peerUserId);
  const uint32_t limitMs = hub.Env().CallStallLimitMs();
  // Heard during this call: the stall limit from then. Not yet: the routes are still being tried
  // (a relay each may take 30 s to give up), so a short limit does not cut the set-up short.
  const bool heardInCall = heardMs.has_value() && *heardMs >= startedMs;
  const uint64_t sinceMs = heardInCall ? *heardMs : startedMs;
  // A network thread may note the peer heard after `now` was read: silent for no time.
  const uint64_t silentMs = now > sinceMs ? now - sinceMs : 0;
  const uint32_t allowedMs =
      heardInCall ? limitMs
                  : std::max(limitMs, peerworks::PeerEnvironment::kDefaultCallStallLimitMs);
  if (silentMs <= allowedMs || !hub.Calls().NotePeerLost(peerUserId)) return;
  hub.Env().Bus().Post(P2PEVT_CALL_PEER_LOST, NumberToText(peerUserId));
}

}  // namespace

CLocalAVChannel::CLocalAVChannel(CLocalMCUManager& hub, uint32_t peerUserId, int callType)
    : audio_(hub, peerUserId), video_(hub, peerUserId), callType_(callType) {}

CLocalAVChannel::~CLocalAVChannel() { Stop(); }

CLocalAVChannel* CLocalAVChannel::Create(CLocalMCUManager& hub, uint32_t peerUserId, int callType) {
  if (!IsCallType(callType)) return nullptr;
  auto* channel = new (std::nothrow) CLocalAVChannel(hub, peerUserId, callType);
  if (channel == nullptr) return nullptr;
  // Fresh ids: another channel of the hub holds one only by a clash of the microsecond counter.
  if (!channel->audio_.Register() || !channel->video_.Register()) {
    channel->Release();
    return nullptr;
  }
  channel->isMade_ = true;
  return channel;
}

bool CLocalAVChannel::OpenAudioCapture() {
  const peerworks::UseScope use(gate_);
  if (!use) return false;
  audio_.OpenCapture();
  return true;
}

bool CLocalAVChannel::OpenVideoCapture(WindowHandle previewWindow) {
  const peerworks::UseScope use(gate_);
  if (!use) return false;
  video_.SetPreviewWindow(previewWindow);
  return video_.OpenCapture(kCallCodec, 0, kCallSize, kCallFrameRate, kCallQuality, true, true);
}

void CLocalAVChannel::GetRunInfo(McuCallInfo* out) {
  const peerworks::UseScope use(gate_);
  if (!use) return;
  const RelayAddress audio = audio_.ReachedRelay();
  out->audioChannelId = audio_.GetChannelID();
  out->audioMcuIp0 = audio.ip0;
  out->audioMcuIp1 = audio.ip1;
  out->audioMcuIp2 = audio.ip2;
  out->audioMcuPort = audio.port;
  const RelayAddress video = video_.ReachedRelay();
  out->videoChannelId = video_.GetChannelID();
  out->videoMcuIp0 = video.ip0;
  out->videoMcuIp1 = video.ip1;
  out->videoMcuIp2 = video.ip2;
  out->videoMcuPort = video.port;
}

bool CLocalAVChannel::Start() {
  const peerworks::UseScope use(gate_);
  if (!use) return false;
  uint64_t unset = 0;
  startedMs_.compare_exchange_strong(unset, std::max<uint64_t>(peerworks::CallFacts::NowMs(), 1));
  audio_.ConnectRelay();
  if (callType_ == CALL_TYPE_VIDEO) video_.ConnectRelay();
  SetCallback(this, &CLocalAVChannel::OnTimer);
  // A timer that runs already stays as it is.
  CTimer::Start(kTimerPeriodMs, false, false);
  return true;
}

void CLocalAVChannel::EnableAudio(bool enable) {
  const peerworks::UseScope use(gate_);
  if (use) audio_.SetEnabled(enable);
}

void CLocalAVChannel::EnableVideo(bool enable) {
  const peerworks::UseScope use(gate_);
  if (use) video_.SetEnabled(enable);
}

void CLocalAVChannel::OnTimer() {
  audio_.CheckRelay();
  video_.CheckRelay();
  CheckCallPeer(audio_.Hub(), audio_.GetPeerUserID(), startedMs_.load());
}

void CLocalAVChannel::Release() {
  // The user-interface program may be opening the camera with this channel on its own thread: it
  // ends first, and whatever it made is closed below; it opens nothing afterwards.
  gate_.End();
  Stop();
  // A channel refused at its making had no part in the call with the peer.
  if (isMade_) audio_.Hub().Calls().Forget(audio_.GetPeerUserID());
  audio_.Close();
  // The video channel is in the hub's table for every call type: an audio call closes it too, so
  // the table keeps no channel that is gone.
  video_.Close();
  // Handed out, it may still be called through a pointer kept elsewhere: the hub keeps it.
  if (isMade_) {
    audio_.Hub().Retire(this);
  } else {
    delete this;
  }
}

CRemoteAVChannel::CRemoteAVChannel(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                   uint32_t videoChannelId, uint32_t audioChannelId,
                                   uint32_t peerUserId, int callType)
    : callType_(callType),
      registry_(registry),
      video_(hub, videoChannelId, peerUserId),
      audio_(hub, audioChannelId, peerUserId) {}

CRemoteAVChannel::~CRemoteAVChannel() { Stop(); }

CRemoteAVChannel* CRemoteAVChannel::Create(CLocalMCUManager& hub, IP2PInstanceCache& registry,
                                           uint32_t videoChannelId, uint32_t audioChannelId,
                                           uint32_t peerUserId, int callType) {
  if (!IsCallType(callType)) return nullptr;
  auto* channel = new (std::nothrow)
      CRemoteAVChannel(hub, registry, videoChannelId, audioChannelId, peerUserId, callType);
  if (channel == nullptr) return nullptr;
  if (!channel->video_.Register() || !channel->audio_.Register()) {
    channel->Release();
    return nullptr;
  }
  channel->isMade_ = true;
  channel->SetCallback(channel, &CRemoteAVChannel::OnTimer);
  channel->CTimer::Start(kTimerPeriodMs, false, false);
  return channel;
}

int CRemoteAVChannel::GetAudioBitrate() {
  const peerworks::UseScope use(gate_);
  return use ? audio_.GetBitrate() : 0;
}

int CRemoteAVChannel::GetAudioBitrate2() { return GetAudioBitrate(); }

int CRemoteAVChannel::GetVideoBitrate() {
  const peerworks::UseScope use(gate_);
  return use ? video_.GetBitrate() : 0;
}

int CRemoteAVChannel::GetVideoBitrate2() { return GetVideoBitrate(); }

void CRemoteAVChannel::SetVideoRect(int left, int top, int right, int bottom) {
  const peerworks::UseScope use(gate_);
  if (use) video_.SetVideoRect(left, top, right, bottom);
}

bool CRemoteAVChannel::Snapshot(const std::string& path) {
  const peerworks::UseScope use(gate_);
  return use && video_.Snapshot(path);
}

void CRemoteAVChannel::SetVideoOption(int option, int value) {
  const peerworks::UseScope use(gate_);
  if (use) video_.SetVideoOption(option, value);
}

bool CRemoteAVChannel::Start(WindowHandle videoWindow) {
  const peerworks::UseScope use(gate_);
  if (!use) return false;
  uint64_t unset = 0;
  startedMs_.compare_exchange_strong(unset, std::max<uint64_t>(peerworks::CallFacts::NowMs(), 1));
  if (callType_ == CALL_TYPE_VIDEO) {
    video_.StartPlay(videoWindow);
    {
      platform::MutexLock guard(&windowsLock_);
      windows_.push_back(videoWindow);
    }
    registry_.AddVideoWindow(videoWindow, this);
    video_.UpdateMcu();
  }
  audio_.ConnectDirect();
  audio_.UpdateMcu();
  return true;
}

void CRemoteAVChannel::UpdateVideoMcu() {
  const peerworks::UseScope use(gate_);
  if (use) video_.UpdateMcu();
}

void CRemoteAVChannel::UpdateAudioMcu() {
  const peerworks::UseScope use(gate_);
  if (use) audio_.UpdateMcu();
}

// The call type never changes: no use is needed to read it.
bool CRemoteAVChannel::IsVideoCall() { return callType_ == CALL_TYPE_VIDEO; }

bool CRemoteAVChannel::IsAudioCall() { return callType_ == CALL_TYPE_AUDIO; }

void CRemoteAVChannel::EnableAudio(bool enable) {
  const peerworks::UseScope use(gate_);
  if (use) audio_.SetPlaying(enable);
}

void CRemoteAVChannel::EnableVideo(bool enable) {
  const peerworks::UseScope use(gate_);
  if (use) video_.SetPlaying(enable);
}

void CRemoteAVChannel::OnTimer() {
  audio_.CheckReceiver();
  if (callType_ == CALL_TYPE_VIDEO) video_.CheckReceiver();
  CheckCallPeer(audio_.Hub(), audio_.GetPeerUserID(), startedMs_.load());
}

void CRemoteAVChannel::Release() {
  // A start of the user-interface program's thread under way ends first (see
  // CLocalAVChannel::Release).
  gate_.End();
  Stop();
  // A channel refused at its making had no part in the call with the peer.
  if (isMade_) audio_.Hub().Calls().Forget(audio_.GetPeerUserID());
  audio_.Close();
  // Both notifies are in the hub's table for every call type (see CLocalAVChannel::Release).
  video_.Close();
  // A window stays registered only while its channel plays in it; one the user interface started
  // another channel in since is that one's.
  std::vector<WindowHandle> windows;
  {
    platform::MutexLock guard(&windowsLock_);
    windows.swap(windows_);
  }
  for (WindowHandle window : windows) {
    if (registry_.FindVideoWindow(window) == this) registry_.RemoveVideoWindow(window);
  }
  if (isMade_) {
    audio_.Hub().Retire(this);
  } else {
    delete this;
  }
}

}  // namespace velotrix
