#include "call_room.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host_core.h"
#include "media/media_ledger.h"
#include "peerworks/peerworks.h"
#include "platform/clock.h"
#include "public/bus_codes.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::host {
namespace {

uint32_t PeerOf(const std::string& data) {
  return static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
}

// Frames and bytes of one kind of stream, both ways.
struct Carried {
  uint64_t played = 0;
  uint64_t playedBytes = 0;
  uint64_t lost = 0;  // on the way, after the first frame played
  uint64_t captured = 0;
  uint64_t capturedBytes = 0;
};

// Kilobits per second over `micros`, as a whole number.
uint64_t KilobitsPerSecond(uint64_t bytes, uint64_t micros) {
  return micros == 0 ? 0 : bytes * 8 * 1000 / micros;
}

std::string Describe(const char* kind, const Carried& carried, uint64_t micros) {
  return std::string(kind) + " played=" + std::to_string(carried.played) +
         " lost=" + std::to_string(carried.lost) +
         " in=" + std::to_string(KilobitsPerSecond(carried.playedBytes, micros)) +
         " kbit/s captured=" + std::to_string(carried.captured) +
         " out=" + std::to_string(KilobitsPerSecond(carried.capturedBytes, micros)) + " kbit/s";
}

}  // namespace

// A call from its offer to its end. The Switch makes and releases the channels; velotrix-host
// shows no pictures, so the call's record stands in as the video window (the media library
// passes a window handle on and never touches it).
struct CallRoom::CallState {
  uint32_t peer = 0;
  bool video = false;
  enum class Phase { kCalling, kRinging, kRunning, kEnding } phase = Phase::kCalling;
  uint64_t placedMicros = 0;        // when the own side placed it; 0 for a call received
  uint64_t runningSinceMicros = 0;  // 0 until both sides took the call
  uint64_t endedMicros = 0;
  uint64_t playedFrames = 0;  // as last counted
  // When the link to the server came back with the call running; 0 once its media played since.
  uint64_t backMicros = 0;
  bool windowRegistered = false;
  bool audioShown = false;  // "playing" was told
  bool videoShown = false;
  // Streams of the media library that existed before the call: not this call's.
  std::vector<uint32_t> earlierStreams;
};

CallRoom::CallRoom(HostCore& core) : core_(core) {}

CallRoom::~CallRoom() = default;

CallRoom::CallState* CallRoom::FindCall(uint32_t peer) {
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) {
    return call->peer == peer && call->phase != CallState::Phase::kEnding;
  });
  return found == calls_.end() ? nullptr : found->get();
}

CallRoom::CallState& CallRoom::AddCall(uint32_t peer, bool video) {
  auto made = std::make_unique<CallState>();
  made->peer = peer;
  made->video = video;
  for (const media::StreamRecord& stream : media::GetStreams())
    made->earlierStreams.push_back(stream.stream);
  calls_.push_back(std::move(made));
  return *calls_.back();
}

void CallRoom::Call(const Command& command) {
  if (!core_.RequireOnline("call")) return;
  const std::string peerText = std::to_string(command.id);
  if (FindCall(command.id) != nullptr) {
    core_.PrintError("call: a call with " + peerText + " is under way");
    return;
  }
  // A call to someone who cannot answer would ring until it times out.
  if (!core_.RequirePeerOnline("call", command.id, "")) return;
  AddCall(command.id, command.video).placedMicros = platform::MonotonicMicros();
  core_.Post(command.video ? UIREQ_PUT_AVCALL : UIREQ_AUDIO_CALL_REQUEST, peerText);
  core_.PrintLine("  calling " + peerText + (command.video ? " (audio and video)" : " (audio)"));
}

void CallRoom::Answer(const Command& command) {
  // An answer that cannot reach the caller would hold a call nobody joins.
  if (!core_.RequireOnline("answer")) return;
  CallState* call = FindRingingCall("answer", command.id);
  if (call == nullptr) return;
  if (call->video && !OpenLocalVideoCall(*call)) {
    // No channel for the answer: the call is declined.
    DeclineCall(*call);
    return;
  }
  call->phase = CallState::Phase::kRunning;
  call->runningSinceMicros = platform::MonotonicMicros();
  core_.Post(call->video ? UIREQ_ACCEPT_AVCALL : UIREQ_AUDIO_CALL_ACCEPT,
             std::to_string(command.id));
}

void CallRoom::Decline(const Command& command) {
  if (!core_.RequireLogin("call")) return;
  if (CallState* call = FindRingingCall("decline", command.id)) DeclineCall(*call);
}

CallRoom::CallState* CallRoom::FindRingingCall(const char* what, uint32_t peer) {
  CallState* call = FindCall(peer);
  if (call != nullptr && call->phase == CallState::Phase::kRinging) return call;
  core_.PrintError(std::string(what) + ": no call from " + std::to_string(peer) +
                   " waits for an answer");
  return nullptr;
}

void CallRoom::DeclineCall(CallState& call) {
  const std::string peerText = std::to_string(call.peer);
  core_.Post(call.video ? UIREQ_REJECT_AVCALL : UIREQ_AUDIO_CALL_REJECT, peerText);
  core_.PrintLine("  declined the call of " + peerText);
  std::erase_if(calls_, [&call](const auto& each) { return each.get() == &call; });
}

void CallRoom::HangUp(const Command& command) {
  if (!core_.RequireLogin("call")) return;
  const std::string peerText = std::to_string(command.id);
  CallState* call = FindCall(command.id);
  if (call == nullptr) {
    core_.PrintError("hangup: no call with " + peerText);
    return;
  }
  EndCall(*call);
  core_.Post(call->video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, peerText);
}

void CallRoom::Media(const Command& command) {
  if (!core_.RequireLogin("call")) return;
  const std::string peerText = std::to_string(command.id);
  CallState* call = FindCall(command.id);
  if (call == nullptr || call->phase != CallState::Phase::kRunning) {
    core_.PrintError("media: no call with " + peerText + " runs");
    return;
  }
  int code = 0;
  if (command.local) {
    code = command.video ? (command.on ? UIREQ_ENABLE_LOCAL_VIDEO : UIREQ_DISABLE_LOCAL_VIDEO)
                         : (command.on ? UIREQ_ENABLE_LOCAL_AUDIO : UIREQ_DISABLE_LOCAL_AUDIO);
  } else {
    code = command.video ? (command.on ? UIREQ_ENABLE_REMOTE_VIDEO : UIREQ_DISABLE_REMOTE_VIDEO)
                         : (command.on ? UIREQ_ENABLE_REMOTE_AUDIO : UIREQ_DISABLE_REMOTE_AUDIO);
  }
  core_.Post(code, peerText);
}

bool CallRoom::OpenLocalVideoCall(CallState& call) {
  ILocalAVChannel* channel = CreateLocalAVChannel(call.peer, CALL_TYPE_VIDEO);
  if (channel == nullptr) {
    core_.PrintError("call: no call channel can be made for " + std::to_string(call.peer));
    return false;
  }
  // The Switch may end the call on its own thread meanwhile (the peer hangs up) and release the
  // channel: the channel then opens nothing and stays callable, and the hang-up's result, already
  // on its way, ends the call here.
  channel->Start();
  channel->OpenAudioCapture();
  if (!channel->OpenVideoCapture(&call) &&
      GetP2PInstanceCache()->FindLocalAVChannel(call.peer) == channel) {
    core_.PrintError("call: the camera cannot be opened");
  }
  return true;
}

void CallRoom::EndCall(CallState& call) {
  call.phase = CallState::Phase::kEnding;
  call.endedMicros = platform::MonotonicMicros();
}

namespace {

bool IsOffer(int code) { return code == UICODE_PUT_AVCALL || code == UICODE_AUDIO_CALL_REQUEST; }

bool IsHangUp(int code) { return code == UICODE_HANGUP_AVCALL || code == UICODE_AUDIO_CALL_HANGUP; }

}  // namespace

void CallRoom::BeforeShown(int code, const std::string& data) {
  if (!IsOffer(code)) return;
  // The Switch shows the offer and handles its withdrawal on its own thread: the withdrawal may
  // have ended it on the blackboard before this room reads it.
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  isOfferWaiting_ = p2p == nullptr || p2p->IsOfferWaiting(static_cast<int>(PeerOf(data)));
}

bool CallRoom::FoldsLine(int code, const std::string& data) {
  const uint32_t peer = PeerOf(data);
  if (IsOffer(code)) return !isOfferWaiting_ && FindCall(peer) == nullptr;
  return IsHangUp(code) && unrungOffers_.erase(peer) > 0;
}

void CallRoom::AfterShown(int code, const std::string& data) {
  if (code == UICODE_RECONNECTED) {
    EndCallsHeardOfNoMore();
    return;
  }
  switch (code) {
    case UICODE_PUT_AVCALL:
    case UICODE_AUDIO_CALL_REQUEST:
    case UICODE_ACCEPT_AVCALL:
    case UICODE_AUDIO_CALL_ACCEPT:
    case UICODE_REJECT_AVCALL:
    case UICODE_AUDIO_CALL_REJECT:
    case UICODE_AV_RUN_ITEM:
    case UICODE_HANGUP_AVCALL:
    case UICODE_AUDIO_CALL_HANGUP:
      break;
    default:
      return;
  }
  const uint32_t peer = PeerOf(data);
  const std::string peerText = std::to_string(peer);
  CallState* call = FindCall(peer);
  if (IsOffer(code)) {
    const bool video = code == UICODE_PUT_AVCALL;
    if (!isOfferWaiting_) {
      // Ended before it was read: its hang-up follows. Or the user's call, placed meanwhile,
      // stands over it, and its withdrawal ends nothing here.
      if (call == nullptr) unrungOffers_.insert(peer);
      return;
    }
    unrungOffers_.erase(peer);
    if (call != nullptr && call->phase == CallState::Phase::kCalling) {
      // Both called at once. The Switch shows only the offer that stands and withdraws the
      // user's, which yielded to it.
      core_.PrintLine("  " + peerText + " called at the same time: their call stands");
      call->video = video;
      call->placedMicros = 0;
    } else if (call != nullptr) {
      core_.PrintError("call: " + peerText + " calls while a call with them is under way");
      return;
    } else {
      call = &AddCall(peer, video);
    }
    call->phase = CallState::Phase::kRinging;
    core_.PrintLine("  call from " + peerText + (video ? " (audio and video)" : " (audio)") +
                    ": answer " + peerText + ", or decline " + peerText);
    return;
  }
  if (call == nullptr) return;
  switch (code) {
    case UICODE_ACCEPT_AVCALL:
    case UICODE_AUDIO_CALL_ACCEPT:
      if (call->phase != CallState::Phase::kCalling) return;
      // An audio call's channel is the Switch's; a video call's the user interface makes.
      if (call->video && !OpenLocalVideoCall(*call)) {
        EndCall(*call);
        core_.Post(UIREQ_HANGUP_AVCALL, peerText);
        return;
      }
      call->phase = CallState::Phase::kRunning;
      call->runningSinceMicros = platform::MonotonicMicros();
      if (call->video) core_.Post(UIREQ_SEND_VIDEO_RUN_ITEM, peerText);
      return;
    case UICODE_REJECT_AVCALL:
    case UICODE_AUDIO_CALL_REJECT:
      core_.PrintLine("  call " + peerText + " declined");
      std::erase_if(calls_, [call](const auto& each) { return each.get() == call; });
      return;
    case UICODE_AV_RUN_ITEM:
      StartRemoteChannel(*call);
      return;
    default:  // a hang-up of the peer, or the Switch's for the user (a stall, the peer gone)
      // The Switch tells only the end of the call it follows with the peer, in every phase.
      EndCall(*call);
      return;
  }
}

void CallRoom::StartRemoteChannel(CallState& call) {
  // The Switch made the remote channel before it told of the peer's call information, and
  // releases it on its own thread when the call ends: the end may come first, and its result then
  // follows this one. An ended channel starts nothing.
  IRemoteAVChannel* remote = GetP2PInstanceCache()->FindRemoteAVChannel(call.peer);
  if (remote == nullptr) {
    if (IsCallEnded(call.peer)) return;
    core_.PrintError("call: no channel plays what " + std::to_string(call.peer) + " sends");
    return;
  }
  if (remote->Start(call.video ? &call : nullptr)) call.windowRegistered = call.video;
}

bool CallRoom::IsCallEnded(uint32_t peer) {
  // The blackboard outlives the log-outs (the root keeps it), and the call's end is written into
  // it before the Switch releases the call's channels.
  ICacheP2P* p2p = core_.Caches().GetCacheP2P();
  return p2p != nullptr && !p2p->IsCallRunning(static_cast<int>(peer));
}

void CallRoom::Poll() {
  if (calls_.empty()) return;
  const uint64_t now = platform::MonotonicMicros();
  for (const auto& call : calls_) {
    if (call->phase != CallState::Phase::kRunning) continue;
    const uint64_t played = PlayedFrames(*call);
    if (played == call->playedFrames) continue;
    call->playedFrames = played;
    call->backMicros = 0;
  }
  EndCallsSilentSinceBack(now);
  WithdrawUnanswered();
  ShowCalls();
}

uint64_t CallRoom::PlayedFrames(const CallState& call) {
  uint64_t played = 0;
  for (const media::StreamRecord& stream : media::GetStreams()) {
    if (std::find(call.earlierStreams.begin(), call.earlierStreams.end(), stream.stream) ==
        call.earlierStreams.end()) {
      played += stream.played;
    }
  }
  return played;
}

void CallRoom::HangUpUnheard(CallState& call) {
  // Its end, or the contact's going offline, may have been lost with the link: a call that
  // plays nothing is over on both sides, and the hang-up tells the contact so in case it is not.
  const std::string peerText = std::to_string(call.peer);
  core_.PrintLine("  call " + peerText +
                  ": nothing of it plays now that the server is back: hung up");
  EndCall(call);
  core_.Post(call.video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, peerText);
}

void CallRoom::EndCallsHeardOfNoMore() {
  const uint64_t now = platform::MonotonicMicros();
  for (const auto& call : calls_) {
    if (call->phase == CallState::Phase::kEnding) continue;
    if (call->phase != CallState::Phase::kRunning) {
      HangUpUnheard(*call);
      continue;
    }
    // What played before the link came back may be the last of a contact that hung up while
    // this side was offline, its hang-up lost: only media played from now on count.
    call->backMicros = now;
  }
}

void CallRoom::EndCallsSilentSinceBack(uint64_t now) {
  for (const auto& call : calls_) {
    if (call->phase != CallState::Phase::kRunning || call->backMicros == 0 ||
        now - call->backMicros < uint64_t{kMediaFlowsMs} * 1000) {
      continue;
    }
    HangUpUnheard(*call);
  }
}

void CallRoom::WithdrawUnanswered() {
  const uint64_t now = platform::MonotonicMicros();
  for (const auto& call : calls_) {
    if (call->phase != CallState::Phase::kCalling ||
        now - call->placedMicros < uint64_t{kUnansweredCallMs} * 1000) {
      continue;
    }
    const std::string peerText = std::to_string(call->peer);
    core_.PrintLine("  call " + peerText + " not answered within " +
                    std::to_string(kUnansweredCallMs / 1000) + " s: hung up");
    EndCall(*call);
    core_.Post(call->video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, peerText);
  }
}

uint64_t CallRoom::NextPollMicros() {
  // The players count their frames without telling anyone.
  return calls_.empty() ? platform::kNoDeadline
                        : platform::MonotonicMicros() + uint64_t{kPollMs} * 1000;
}

void CallRoom::ShowCalls() {
  IP2PInstanceCache* registry = GetP2PInstanceCache();
  for (auto it = calls_.begin(); it != calls_.end();) {
    CallState& call = **it;
    const std::string peerText = std::to_string(call.peer);
    const bool isEnded = call.phase == CallState::Phase::kEnding &&
                         registry->FindLocalAVChannel(call.peer) == nullptr &&
                         registry->FindRemoteAVChannel(call.peer) == nullptr;
    const bool isWatched = call.phase == CallState::Phase::kRunning &&
                           (!call.audioShown || (call.video && !call.videoShown));
    if (!isEnded && !isWatched) {
      ++it;
      continue;
    }
    Carried audio;
    Carried video;
    for (const media::StreamRecord& stream : media::GetStreams()) {
      if (std::find(call.earlierStreams.begin(), call.earlierStreams.end(), stream.stream) !=
          call.earlierStreams.end()) {
        continue;
      }
      Carried& carried = stream.kind == media::StreamKind::kAudio ? audio : video;
      carried.played += stream.played;
      carried.playedBytes += stream.playedBytes;
      // Frames made before the peer listened are not lost on the way.
      const uint64_t unheard = stream.firstPlayed > 0 ? stream.firstPlayed - 1u : 0u;
      carried.lost += stream.lost > unheard ? stream.lost - unheard : 0u;
      carried.captured += stream.captured;
      carried.capturedBytes += stream.capturedBytes;
    }
    if (!isEnded) {
      if (!call.audioShown && audio.played > 0) {
        call.audioShown = true;
        core_.PrintLine("  call " + peerText + ": audio playing");
      }
      if (call.video && !call.videoShown && video.played > 0) {
        call.videoShown = true;
        core_.PrintLine("  call " + peerText + ": video playing");
      }
      ++it;
      continue;
    }
    // The channels are gone, so nothing is captured or played for the call any more.
    const uint64_t micros =
        call.runningSinceMicros == 0 ? 0 : call.endedMicros - call.runningSinceMicros;
    char seconds[32];
    std::snprintf(seconds, sizeof(seconds), "%.1f", static_cast<double>(micros) / 1e6);
    std::string line = "  call " + peerText + " ended after " + seconds +
                       " s: " + Describe("audio", audio, micros);
    if (call.video) line += "; " + Describe("video", video, micros);
    core_.PrintLine(line);
    if (call.windowRegistered) registry->RemoveVideoWindow(&call);
    it = calls_.erase(it);
  }
}

void CallRoom::BeforeExit() {
  for (const auto& call : calls_) {
    if (call->phase == CallState::Phase::kEnding) continue;
    const std::string peer = std::to_string(call->peer);
    if (call->phase == CallState::Phase::kRinging) {
      core_.Post(call->video ? UIREQ_REJECT_AVCALL : UIREQ_AUDIO_CALL_REJECT, peer);
    } else {
      core_.Post(call->video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, peer);
    }
  }
  calls_.clear();
}

}  // namespace velotrix::host
