// CallRoom: velotrix-host's calls, as the user interface drives them: placing, answering,
// declining and ending them, switching their media, and the lines that tell how one runs and
// what it carried. Audio calls are the Switch's from the answer on; for audio and video the user
// interface makes the local channel itself (it owns the camera's preview window) before it
// answers or once the peer answered, and it starts the remote channel, which the Switch makes
// when the peer's call information comes, with its video window. What a call carried is read
// from the media library's ledger when it ends. Session thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host_commands.h"
#include "host_room.h"

namespace velotrix::host {

class HostCore;

// A call nobody answers is withdrawn after this long of the process clock, with the hang-up that
// ends it on the callee's side too; a minute, the longest the other waits of a login take.
inline constexpr uint32_t kUnansweredCallMs = 60000;
// A running call whose media play within this long after the link to the server came back still
// flows (peer to peer): it goes on. Audio plays a frame every few tens of milliseconds.
inline constexpr uint32_t kMediaFlowsMs = 2000;

class CallRoom final : public HostRoom {
 public:
  // `core` outlives the room.
  explicit CallRoom(HostCore& core);
  ~CallRoom() override;

  // call USER_ID audio|video: to a contact the server shows online, while connected.
  void Call(const Command& command);
  // answer, decline: the call the user is offered; an answer only while the link is up.
  void Answer(const Command& command);
  void Decline(const Command& command);
  // hangup: ends the call with the user, or withdraws it.
  void HangUp(const Command& command);
  // media: switches one stream of a running call.
  void Media(const Command& command);

  // Reads whether a peer's offer about to be shown still waits for the answer.
  void BeforeShown(int code, const std::string& data) override;
  // An offer that ended before it was read rings nowhere: neither it nor its end gets a line.
  bool FoldsLine(int code, const std::string& data) override;
  void AfterShown(int code, const std::string& data) override;
  // Withdraws a call that nobody answered within kUnansweredCallMs, then tells of the media the
  // calls play and of the calls that ended.
  void Poll() override;
  uint64_t NextPollMicros() override;
  // Calls under way end first, so that no capture outlives the channels' hub.
  void BeforeExit() override;

 private:
  struct CallState;
  // The call with `peer` that has not begun to end; null when there is none.
  CallState* FindCall(uint32_t peer);
  // The call from `peer` that waits for an answer; null after an error line of `what`.
  CallState* FindRingingCall(const char* what, uint32_t peer);
  // Refuses a call that waits for an answer and drops it.
  void DeclineCall(CallState& call);
  // A new call with `peer`, whose streams are those the media library makes from now on.
  CallState& AddCall(uint32_t peer, bool video);
  // A video call's local channel, started, with the microphone and the camera; false (told)
  // when none can be made.
  bool OpenLocalVideoCall(CallState& call);
  // From now on the call waits for its channels to go.
  void EndCall(CallState& call);
  // Ends the calls placed kUnansweredCallMs ago or earlier that are not answered yet.
  void WithdrawUnanswered();
  // The call information of the peer came: its remote channel starts.
  void StartRemoteChannel(CallState& call);
  // The call with `peer` has ended for the Switch (its first end came), whatever this room knows
  // of it yet.
  bool IsCallEnded(uint32_t peer);
  // Tells of the media a running call plays first, and of what an ended call carried; the ended
  // call is dropped.
  void ShowCalls();
  // Frames played for the call so far, audio and video.
  uint64_t PlayedFrames(const CallState& call);
  // The link to the server is back: the other side may have ended a call meanwhile, unheard. A
  // call not running yet is hung up, told why; a running one is watched (EndCallsSilentSinceBack).
  void EndCallsHeardOfNoMore();
  // Hangs up each running call whose media played nothing for kMediaFlowsMs since the link came
  // back; one whose media played goes on.
  void EndCallsSilentSinceBack(uint64_t now);
  // Ends `call`, told why, and sends its hang-up.
  void HangUpUnheard(CallState& call);

  HostCore& core_;
  std::vector<std::unique_ptr<CallState>> calls_;
  // The offer being shown (BeforeShown to AfterShown) still waits for the user's answer.
  bool isOfferWaiting_ = true;
  // Peers whose offer ended before it was read: the hang-up that ended it is on its way.
  std::set<uint32_t> unrungOffers_;
};

}  // namespace velotrix::host
