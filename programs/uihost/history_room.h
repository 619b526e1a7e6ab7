// HistoryRoom: velotrix-host's history: one page of a contact's or a group's history or of a
// search in it, and the searches over every contact, every group or one period, read from the
// history files through the caches: one line per message. A read of a large history takes
// seconds, so the reads run on a thread of the room's, one at a time in the order of their
// commands, beside the session's loop: results are shown and typed lines run meanwhile. The lines
// of a read are printed together by the session's thread once it has ended. The commands and the
// hooks run on the session's thread; the reader thread only reads the caches its command named.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host_commands.h"
#include "host_room.h"
#include "platform/mutex.h"

namespace velotrix {
struct HistoryRecord;
}  // namespace velotrix

namespace velotrix::host {

// Whom a history line names as the sender of its row: the party of its record (fromUid), but for
// a file received, whose record the receiving side stores with its own id as fromUid and the
// file's sender as toUid; the records stay as they are stored.
//   offline file, kReceived, fromUid 1002 (own id), toUid 1001 -> 1001
uint32_t SenderOf(const HistoryRecord& row, int32_t ownId);

// A deployment setting for tests only: the native path of a FIFO that each read waits on before
// it reads, until a writer has opened it and closed it again; so a test holds a read as long as
// it likes. Unset: no wait.
inline constexpr char kReadGateSetting[] = "host_read_gate";

class HostCore;

class HistoryRoom final : public HostRoom {
 public:
  // `core` outlives the room.
  explicit HistoryRoom(HostCore& core) : core_(core) {}
  // Stops the reader thread: a read under way ends first, reads still queued are dropped.
  ~HistoryRoom() override;
  HistoryRoom(const HistoryRoom&) = delete;
  HistoryRoom& operator=(const HistoryRoom&) = delete;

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

  // Prints the lines of the reads that have ended, each read's together, in command order.
  void Poll() override;
  // Returns once every read queued has ended and its lines are printed; the core pumps meanwhile.
  void BeforeCachesReleased() override;
  // As BeforeCachesReleased, then the reader thread ends.
  void BeforeExit() override;

 private:
  // A line a read prints: an error line, or a line of its own.
  struct ReadLine {
    bool isError = false;
    std::string text;
  };
  using ReadLines = std::vector<ReadLine>;
  using Read = std::function<void(ReadLines* lines)>;

  void ShowPage(const char* what, const Command& command, bool group, bool search);
  void ShowSearch(const char* what, const Command& command, bool group, bool everyOne);
  // Queues `read` behind the others; the reader thread starts with the first.
  void Queue(Read read);
  // The reader thread's loop: each queued read in turn, its lines kept for Poll.
  void ReadLoop();
  // No read is queued or under way, and none has lines left to print.
  bool IsIdle();
  void StopReader();

  HostCore& core_;
  platform::Mutex readsLock_;
  std::condition_variable readsChanged_;  // a read was queued, or the reader is to stop
  std::deque<Read> queued_ VELOTRIX_GUARDED_BY(readsLock_);
  bool isReading_ VELOTRIX_GUARDED_BY(readsLock_) = false;  // the reader runs one
  // The lines of the reads that ended and are not printed yet, oldest first.
  std::deque<ReadLines> ended_ VELOTRIX_GUARDED_BY(readsLock_);
  bool isStopping_ VELOTRIX_GUARDED_BY(readsLock_) = false;
  std::thread reader_;  // from the first read on; the session's thread starts and joins it
};

}  // namespace velotrix::host
