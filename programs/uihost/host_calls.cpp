// velotrix-host's calls, as the user interface drives them: audio calls are the Switch's from the
// answer on; for audio and video the user interface makes the local channel itself (it owns the
// camera's preview window) before it answers or once the peer answered, and it starts the remote
// channel, which the Switch makes when the peer's call information comes, with its video window.
// What a call carried is read from the media library's ledger when it ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "host_session.h"
#include "media/media_ledger.h"
#include "peerworks/peerworks.h"
#include "platform/clock.h"
#include "public/bus_codes.h"
#include "stowbase/message_pump.h"

namespace velotrix::host {
namespace {

// Reads the digits at the front of the text and stops at the first other character; a text with no
// number at its front gives 0.
uint32_t PeerOf(const std::string& data) {
  return static_cast<uint32_t>(std::strtoul(data.c_str(), nullptr, 10));
}

// Frames and bytes of one kind of stream, both ways.
struct Carried {
  // Both counts of played and captured are sums over the streams of one call, which ShowCalls
  // fills in from the ledger.
  uint64_t played = 0;
  uint64_t playedBytes = 0;
  uint64_t lost = 0;  // on the way, after the first frame played
  uint64_t captured = 0;
  uint64_t capturedBytes = 0;
};

// Kilobits per second over `micros`, as a whole number.
uint64_t KilobitsPerSecond(uint64_t bytes, uint64_t micros) {
  // Bytes times 8 over microseconds is bits per microsecond, and times 1000 that is kbit/s: 40000
  // bytes in 2000000 microseconds give 160. A call that never ran has zero micros and gives 0
  // instead of a division by zero.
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

// Carries out one call verb for the peer named by command.id. Calls in phase kEnding are passed
// over in the search, so a new call to the same peer can be placed while the old one still waits
// for ShowCalls to print its end.
void HostSession::CallCommand(const Command& command) {
  if (!RequireLogin("call")) return;
  const std::string peerText = std::to_string(command.id);
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) {
    return call->peer == command.id && call->phase != CallState::Phase::kEnding;
  });
  CallState* call = found == calls_.end() ? nullptr : found->get();
  switch (command.verb) {
    case Verb::kCall: {
      if (call != nullptr) {
        PrintError("call: a call with " + peerText + " is under way");
        return;
      }
      auto made = std::make_unique<CallState>();
      made->peer = command.id;
      made->video = command.video;
      // The ledger also holds streams from before this call. Their ids are noted now so that
      // ShowCalls can leave them out and count this call's streams alone.
      for (const media::StreamRecord& stream : media::GetStreams())
        made->earlierStreams.push_back(stream.stream);
      calls_.push_back(std::move(made));
      bus_->Post(command.video ? UIREQ_PUT_AVCALL : UIREQ_AUDIO_CALL_REQUEST, peerText);
      PrintLine("  calling " + peerText + (command.video ? " (audio and video)" : " (audio)"));
      return;
    }
    case Verb::kAnswerCall:
    case Verb::kDeclineCall: {
      const bool answer = command.verb == Verb::kAnswerCall;
      const char* word = answer ? "answer" : "decline";
      // A call this side placed is not ringing here, so it can be neither answered nor declined,
      // just hung up.
      if (call == nullptr || call->phase != CallState::Phase::kRinging) {
        PrintError(std::string(word) + ": no call from " + peerText + " waits for an answer");
        return;
      }
      // An audio call skips the channel step. A video call needs its local channel before the
      // acceptance is posted; when none can be made, the code goes on below and the call is
      // declined.
      if (answer && (!call->video || OpenLocalVideoCall(*call))) {
        call->phase = CallState::Phase::kRunning;
        call->runningSinceMicros = platform::MonotonicMicros();
        bus_->Post(call->video ? UIREQ_ACCEPT_AVCALL : UIREQ_AUDIO_CALL_ACCEPT, peerText);
        return;
      }
      // Reached by decline and by an answer whose video channel could not be made, so the peer
      // gets a refusal in both cases.
      bus_->Post(call->video ? UIREQ_REJECT_AVCALL : UIREQ_AUDIO_CALL_REJECT, peerText);
      PrintLine("  declined the call of " + peerText);
      // Frees the CallState that `call` points to, so this comes after the last use of it. The
      // call never ran, so no closing line is due.
      calls_.erase(found);
      return;
    }
    case Verb::kHangUp:
      if (call == nullptr) {
        PrintError("hangup: no call with " + peerText);
        return;
      }
      // Marks the call and keeps the entry, so `call` is still valid for the next line; ShowCalls
      // removes it once its channels are gone.
      EndCall(*call);
      bus_->Post(call->video ? UIREQ_HANGUP_AVCALL : UIREQ_AUDIO_CALL_HANGUP, peerText);
      return;
    case Verb::kMedia: {
      if (call == nullptr || call->phase != CallState::Phase::kRunning) {
        PrintError("media: no call with " + peerText + " runs");
        return;
      }
      // Side, kind and state pick one of eight requests: "local audio off" posts
      // UIREQ_DISABLE_LOCAL_AUDIO.
      int code = 0;
      if (command.local) {
        code = command.video ? (command.on ? UIREQ_ENABLE_LOCAL_VIDEO : UIREQ_DISABLE_LOCAL_VIDEO)
                             : (command.on ? UIREQ_ENABLE_LOCAL_AUDIO : UIREQ_DISABLE_LOCAL_AUDIO);
      } else {
        code = command.video
                   ? (command.on ? UIREQ_ENABLE_REMOTE_VIDEO : UIREQ_DISABLE_REMOTE_VIDEO)
                   : (command.on ? UIREQ_ENABLE_REMOTE_AUDIO : UIREQ_DISABLE_REMOTE_AUDIO);
      }
      bus_->Post(code, peerText);
      return;
    }
    default:
      return;
  }
}

// Makes and starts this side's channel of a video call. False means there is no channel, and each
// caller then refuses or hangs up the call.
bool HostSession::OpenLocalVideoCall(CallState& call) {
  ILocalAVChannel* channel = CreateLocalAVChannel(call.peer, CALL_TYPE_VIDEO);
  if (channel == nullptr) {
    PrintError("call: no call channel can be made for " + std::to_string(call.peer));
    return false;
  }
  channel->Start();
  channel->OpenAudioCapture();
  // A camera that does not open is reported and no more: the call goes on and the result stays
  // true.
  if (!channel->OpenVideoCapture(&call)) PrintError("call: the camera cannot be opened");
  return true;
}

// Takes the time at the hang-up itself, so the wait for the channels to close does not lengthen
// the call in its closing line.
void HostSession::EndCall(CallState& call) {
  call.phase = CallState::Phase::kEnding;
  call.endedMicros = platform::MonotonicMicros();
}

// Follows the call codes that arrive and moves the matching entry of calls_ to its next phase. The
// first switch lets just these codes through, since the data of other codes need not begin with a
// peer's number.
void HostSession::TrackCalls(int code, const std::string& data) {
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
  auto found = std::find_if(calls_.begin(), calls_.end(), [&](const auto& call) {
    return call->peer == peer && call->phase != CallState::Phase::kEnding;
  });
  CallState* call = found == calls_.end() ? nullptr : found->get();
  if (code == UICODE_PUT_AVCALL || code == UICODE_AUDIO_CALL_REQUEST) {
    // The newcomer gets no entry; the call under way keeps its state.
    if (call != nullptr) {
      PrintError("call: " + peerText + " calls while a call with them is under way");
      return;
    }
    auto made = std::make_unique<CallState>();
    made->peer = peer;
    made->video = code == UICODE_PUT_AVCALL;
    made->phase = CallState::Phase::kRinging;
    for (const media::StreamRecord& stream : media::GetStreams())
      made->earlierStreams.push_back(stream.stream);
    PrintLine("  call from " + peerText + (made->video ? " (audio and video)" : " (audio)") +
              ": answer " + peerText + ", or decline " + peerText);
    calls_.push_back(std::move(made));
    return;
  }
  // Also the way out for a hang-up that arrives after this side has ended the call: the entry is
  // in kEnding, is not found, and keeps its first end time.
  if (call == nullptr) return;
  switch (code) {
    case UICODE_ACCEPT_AVCALL:
    case UICODE_AUDIO_CALL_ACCEPT:
      // An acceptance counts while the own call waits for it. A repeated one would otherwise open
      // a second channel and restart the running time.
      if (call->phase != CallState::Phase::kCalling) return;
      // An audio call's channel is the Switch's; a video call's the user interface makes.
      if (call->video && !OpenLocalVideoCall(*call)) {
        EndCall(*call);
        // The peer has already accepted, so a hang-up must tell them that the call does not go on.
        bus_->Post(UIREQ_HANGUP_AVCALL, peerText);
        return;
      }
      call->phase = CallState::Phase::kRunning;
      call->runningSinceMicros = platform::MonotonicMicros();
      if (call->video) bus_->Post(UIREQ_SEND_VIDEO_RUN_ITEM, peerText);
      return;
    case UICODE_REJECT_AVCALL:
    case UICODE_AUDIO_CALL_REJECT:
      PrintLine("  call " + peerText + " declined");
      calls_.erase(found);
      return;
    case UICODE_AV_RUN_ITEM: {
      // The Switch made the remote channel before it told of the peer's call information.
      IRemoteAVChannel* remote = GetP2PInstanceCache()->FindRemoteAVChannel(peer);
      if (remote == nullptr) {
        PrintError("call: no channel plays what " + peerText + " sends");
        return;
      }
      // The address of the CallState serves as the video window, so the entry must not move:
      // calls_ holds pointers, and its growth leaves the CallState in place.
      remote->Start(call->video ? call : nullptr);
      call->windowRegistered = call->video;
      return;
    }
    // The first switch and the returns above leave just the two hang-up codes for this branch.
    default:  // a hang-up of the peer
      EndCall(*call);
      return;
  }
}

// Prints "playing" once per kind of stream for a running call, and the closing line for one that
// ended. It looks at the state anew at each run, so it must be called again until the channels
// have gone.
void HostSession::ShowCalls() {
  if (calls_.empty()) return;
  IP2PInstanceCache* registry = GetP2PInstanceCache();
  for (auto it = calls_.begin(); it != calls_.end();) {
    CallState& call = **it;
    const std::string peerText = std::to_string(call.peer);
    const bool isEnded = call.phase == CallState::Phase::kEnding &&
                         registry->FindLocalAVChannel(call.peer) == nullptr &&
                         registry->FindRemoteAVChannel(call.peer) == nullptr;
    // Once all that is due has been shown, a running call is skipped without a look at the ledger.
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
      // With firstPlayed 6 and lost 8, five frames came before the first one played, so 3 count as
      // lost. The comparison keeps the unsigned difference from wrapping when fewer were lost than
      // went unheard.
      carried.lost += stream.lost > unheard ? stream.lost - unheard : 0u;
      carried.captured += stream.captured;
      carried.capturedBytes += stream.capturedBytes;
    }
    if (!isEnded) {
      if (!call.audioShown && audio.played > 0) {
        call.audioShown = true;
        PrintLine("  call " + peerText + ": audio playing");
      }
      if (call.video && !call.videoShown && video.played > 0) {
        call.videoShown = true;
        PrintLine("  call " + peerText + ": video playing");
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
    PrintLine(line);
    // The window goes first, because the erase below frees the CallState whose address the
    // registry was given.
    if (call.windowRegistered) registry->RemoveVideoWindow(&call);
    it = calls_.erase(it);
  }
}

}  // namespace velotrix::host
