// PeerFileRoom: velotrix-host's files sent peer to peer: the offer, the answers to a peer's
// offer, the lines that show an offer received and the route a file took, and a progress line at
// each quarter of a transfer under way. Session thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host_commands.h"
#include "host_room.h"
#include "stowbase/cache_p2p.h"

namespace velotrix::host {

class HostCore;

class PeerFileRoom final : public HostRoom {
 public:
  // `core` outlives the room.
  explicit PeerFileRoom(HostCore& core) : core_(core) {}

  // sendfile USER_ID PATH.
  void Offer(const Command& command);
  // accept, reject: a file the user offered; cancel: a transfer either way.
  void Accept(const Command& command);
  void Reject(const Command& command);
  void Cancel(const Command& command);

  // Reads a peer's offer as it is about to be shown: its name and size, or that its withdrawal
  // (a cancel that follows) removed it first.
  void BeforeShown(int code, const std::string& data) override;
  // The cancel the Switch posts after each failure of a transfer, for a user
  // interface that knows only the cancel: the failure's line, with its reason, tells both. An
  // offer withdrawn before it was shown, and its cancel, get no line.
  bool FoldsLine(int code, const std::string& data) override;
  // A failure of an offer made here or of a file accepted here is an error line after the
  // failure's line: the failure of the command that started it, told late. A peer's cancel or
  // refusal is an outcome.
  void AfterShown(int code, const std::string& data) override;
  void Poll() override;
  uint64_t NextPollMicros() override;

 private:
  // True when the user offered the command's channel (or, `eitherWay`, it was sent to them);
  // else an error line of `what`.
  bool RequireChannel(const char* what, const Command& command, bool eitherWay);
  // Refuses or withdraws the command's transfer under `request`.
  void EndTransfer(int request, const Command& command);
  // A channel id for an offer: random, never 0, none of a transfer under way here.
  uint32_t DrawChannelId();
  // The error line of a failure (UICODE_FILE_*_FAILED, `data` its {reason, key}) of a transfer a
  // command started here, with the failure's reason; nothing for another.
  void ShowFailure(int code, uint32_t peer, uint32_t channel, const std::string& data);

  HostCore& core_;
  // A transfer under way, from its acceptance to its end.
  struct Transfer {
    uint32_t peer = 0;
    uint32_t channel = 0;
    bool outgoing = false;
    uint32_t quartersShown = 0;  // progress lines print at each quarter of the file, 1 to 3
  };
  std::vector<Transfer> transfers_;
  // The offers made here ({peer, channel} keys) until their transfers end, sent, failed or
  // refused.
  std::set<uint64_t> offered_;
  // The keys of failures shown whose cancel has not come yet: {peer, channel}, the latest last.
  static constexpr size_t kMaxFailedKeys = 64;
  std::deque<uint64_t> failedKeys_;
  // The peer's offer being shown (from BeforeShown to AfterShown): its record, or nothing when
  // it was withdrawn before.
  std::optional<FileChannelRecord> shownOffer_;
  // Offers withdrawn before they were shown whose cancel has not come yet: {peer, channel}.
  std::deque<uint64_t> unshownOffers_;
};

}  // namespace velotrix::host
