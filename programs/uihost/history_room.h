// HistoryRoom: velotrix-host's history: one page of a contact's or a group's history or of a
// search in it, and the searches over every contact, every group or one period, read from the
// history files through the caches: one line per message. Session thread only.
#pragma once

#include <cstdint>

#include "host_commands.h"
#include "host_room.h"

namespace velotrix {
struct HistoryRecord;
}  // namespace velotrix

namespace velotrix::host {

// Whom a history line names as the sender of its row: the party of its record (fromUid), but for
// a file received, whose record the receiving side stores with its own id as fromUid and the
// file's sender as toUid; the records stay as they are stored.
//   offline file, kReceived, fromUid 1002 (own id), toUid 1001 -> 1001
uint32_t SenderOf(const HistoryRecord& row, int32_t ownId);

class HostCore;

class HistoryRoom final : public HostRoom {
 public:
  // `core` outlives the room.
  explicit HistoryRoom(HostCore& core) : core_(core) {}

  // A page of the history, or of a search in it, of a contact or a group.
  void History(const Command& command);
  void GroupHistory(const Command& command);
  void Search(const Command& command);
  void GroupSearch(const Command& command);
  // The searches over every contact or group (a period's), or one's in a period, with the count.
  void SearchAll(const Command& command);
  void GroupSearchAll(const Command& command);
  void PeriodSearch(const Command& command);
  void GroupPeriodSearch(const Command& command);

 private:
  void ShowPage(const char* what, const Command& command, bool group, bool search);
  void ShowSearch(const char* what, const Command& command, bool group, bool everyOne);

  HostCore& core_;
};

}  // namespace velotrix::host
