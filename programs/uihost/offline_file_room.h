// OfflineFileRoom: velotrix-host's offline files, through the file server: files sent to a
// contact or a group, the offers received and their answers, the transfers under way with a
// progress line a second, and their stop. Session thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host_commands.h"
#include "host_room.h"

namespace velotrix::host {

class HostCore;

class OfflineFileRoom final : public HostRoom {
 public:
  // `core` outlives the room.
  explicit OfflineFileRoom(HostCore& core) : core_(core) {}

  // fsend USER_ID PATH, gfsend GROUP_ID PATH. Refused with an error line that names the reason
  // (not logged in, the link down, a user nobody knows here or a group the user is not in, a file
  // that cannot be sent) before anything goes to the Switch.
  void Send(const Command& command);
  void GroupSend(const Command& command);
  // faccept, freject: the oldest file the user offered.
  void Accept(const Command& command);
  void Reject(const Command& command);
  // fcancel: the latest upload to, or download from, the user.
  void Cancel(const Command& command);

  // The login ends (UICODE_LOGOUT_DONE, UICODE_KICK_OUT): its offers and transfers are forgotten;
  // the next login's offers are the ones to take.
  void BeforeShown(int code, const std::string& data) override;
  // An offer gets a line with the file's name, its size, its sender and the commands that answer
  // it. A failed upload or download that fsend, gfsend or faccept started (and fcancel did not
  // stop) is an error line after its result's line, which says when the session's end cut it
  // short; the Switch's own group downloads and the offers not taken are not.
  void AfterShown(int code, const std::string& data) override;
  // A log-out or the exit is asked: the failures that come until its end are its, and the
  // blackboard the progress lines read goes with it.
  void BeforeCachesReleased() override;
  void Poll() override;
  uint64_t NextPollMicros() override;

 private:
  // The system's form of a native path (UTF-8 with "\" separators); nullopt after an error line
  // of `what`.
  std::optional<std::string> SystemPathOf(const char* what, const std::string& nativePath);
  // The channel of the oldest file `peer` offered, no longer offered; nullopt after an error line
  // of `what` when there is none.
  std::optional<uint32_t> TakeOffer(const char* what, uint32_t peer);
  // Shows the progress the Switch keeps for the transfers under way, when it changed.
  void ShowProgress();
  // The line of an offer just received from `peer` on `channel`.
  void ShowOffer(uint32_t peer, uint32_t channel);
  // The end of the transfer of `kind` with `id` (the peer, or the group) on `channel`: takes it
  // off transfers_ or groupUploads_, and when it was there and `code` is a failure, prints the
  // failure's error line.
  void EndTransfer(int code, int kind, uint32_t id, uint32_t channel);

  HostCore& core_;
  // Offline files offered and not answered yet, oldest first: (peer, channel).
  std::deque<std::pair<uint32_t, uint32_t>> offers_;
  // Transfers under way that fsend and faccept started, each with the last position shown (-1:
  // none yet); one leaves at its end, at fcancel and with its login.
  struct Transfer {
    bool upload = true;
    uint32_t peer = 0;
    uint32_t channel = 0;
    int position = -1;
  };
  std::vector<Transfer> transfers_;
  // Files gfsend sent whose uploads have not ended, by group: the Switch chooses their channels,
  // so an end is matched by its group.
  std::map<uint32_t, int> groupUploads_;
  // From the request of a log-out or the exit (or a login) until the login's next state: what
  // fails meanwhile is cut short by the session's end.
  bool sessionEnding_ = false;
  uint64_t lastProgressMicros_ = 0;  // when progress was last shown
};

}  // namespace velotrix::host
