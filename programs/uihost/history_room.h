// HistoryRoom: velotrix-host's history: one page of a contact's or a group's history or of a
// search in it, the searches over every contact, every group or one period, and the unread
// counts a completed login shows, read from the history files through the caches: one line per
// message. Each read sees what was shown and sent before its command: it first loops back through
// the Switch (whatever a command before it asked for is then queued for the files), then waits
// for the store to have written what its files' write queues had by then. The loop-back asks the
// Switch for the user's messages that have not left yet (UICODE_UNSENT_MESSAGES): their records
// are in the history already, and their lines say "(not sent yet)". A read of a large
// history takes seconds, so the reads run on a thread of the room's, one at a time in the order
// of their commands, beside the session's loop: results are shown and typed lines run meanwhile,
// and a read's lines are printed by the session's thread a slice at a time once it has ended. A
// log-out, a login and the exit cancel the reads not ended yet (a running one is interrupted), so
// the caches can go at once. The commands and the hooks run on the session's thread; the reader
// thread only reads the caches its command named and waits on the write queues.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_commands.h"
#include "host_room.h"
#include "login_room.h"
#include "platform/mutex.h"

namespace velotrix {
struct HistoryRecord;
class IDatatoDB;
}  // namespace velotrix

namespace velotrix::host {

// Whom a history line names as the sender of its row: the party of its record (fromUid), but for
// a file received, whose record the receiving side stores with its own id as fromUid and the
// file's sender as toUid; the records stay as they are stored.
//   offline file, kReceived, fromUid 1002 (own id), toUid 1001 -> 1001
uint32_t SenderOf(const HistoryRecord& row, int32_t ownId);

// What a history line shows after a message of the user's that has not left yet.
inline constexpr char kNotSentYet[] = " (not sent yet)";

// How long a read waits for a writer held up by a lock (another program may hold its file), or
// whose writes are refused, or that does not run, before it reads what the file holds, saying
// that it may lack what was shown or sent last. A writer that works is waited for however slowly
// it goes.
inline constexpr uint32_t kReadStallMs = 1000;
// The lines of ended reads printed per turn of the session: this many, or kSliceMs, whichever
// comes first.
inline constexpr size_t kSliceLines = 200;
// While a cancelled read has not ended, it is interrupted again this often: one that began a
// statement just after the first interrupt ends too.
inline constexpr uint32_t kReinterruptMs = 100;

class HostCore;

class HistoryRoom final : public HostRoom, public UnreadCounts {
 public:
  // `core` and `unread` outlive the room.
  HistoryRoom(HostCore& core, UnreadSource& unread) : core_(core), unread_(unread) {}
  // Stops the reader thread: a read under way ends first, reads still queued are dropped.
  ~HistoryRoom() override;
  HistoryRoom(const HistoryRoom&) = delete;
  HistoryRoom& operator=(const HistoryRoom&) = delete;

  // The write queues whose store marks the reads wait for; null (as at first): the reads wait for
  // none. Set while no read is under way; `queues` outlives the reads (BeforeExit ends them).
  void SetWriteQueues(IDatatoDB* queues) { writeQueues_ = queues; }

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
  // One line per contact ("  unread from 1001: 3") and per group ("  unread in group 5001: 2")
  // with unread messages, from the files and the caches with what was shown since the login
  // (UnreadSource); nothing is marked read.
  void ShowUnreadCounts() override;

  // No read is waiting, running or has lines left to print.
  bool IsIdle();

  // A completed login opens the reads again; the Switch's loop-back (UICODE_UNSENT_MESSAGES)
  // lets a read go on.
  void BeforeShown(int code, const std::string& data) override;
  // The loop-backs of the reads print no line.
  bool FoldsLine(int code, const std::string& data) override;
  // Prints a slice of the lines of the reads that have ended, each read's in order and the reads
  // in command order; interrupts a cancelled read again when it is due.
  void Poll() override;
  // Now while lines wait to be printed; the next interrupt of a cancelled read.
  uint64_t NextPollMicros() override;
  // Cancels every read not ended: each prints one line saying so in its turn. Returns once none
  // runs (a running read is interrupted); the core pumps meanwhile. Reads are refused from now
  // until the next login completes.
  void BeforeCachesReleased() override;
  // As BeforeCachesReleased, then the reader thread ends.
  void BeforeExit() override;
  // Prints the lines still waiting.
  void AfterExit() override;

 private:
  // A line a read prints: an error line, or a line of its own.
  struct ReadLine {
    bool isError = false;
    std::string text;
  };
  using ReadLines = std::vector<ReadLine>;
  // The GUIDs of the records of the user's messages that had not left when the read's loop-back
  // came.
  using UnsentGuids = std::set<std::string>;
  // Reads the caches into the lines; `cancelled` tells between its statements whether to stop.
  using ReadBody = std::function<void(const std::function<bool()>& cancelled,
                                      const UnsentGuids& unsent, ReadLines* lines)>;

  // Which history files a read reads, and so whose writes it waits for.
  enum Files : unsigned { kChatFile = 1, kGroupFile = 2 };
  struct Read {
    std::string verb;       // "history": its error lines start with it
    std::string what;       // names the read in its cancel line: "history 1002"
    std::string subject;    // what it reads: "the history of 1002"
    std::string loopback;   // the data of its loop-back through the Switch
    UnsentGuids unsent;     // what the loop-back named
    uint64_t session = 0;   // session_ when it was asked for
    unsigned files = 0;     // Files
    uint64_t chatMark = 0;  // the store marks, taken when its loop-back came
    uint64_t groupMark = 0;
    ReadBody body;
  };

  // Names `read` after its command: verb, what and subject.
  static void Name(const char* verb, const Command& command, bool withId, bool group, Read* read);
  void ShowPage(const char* what, const Command& command, bool group, bool search);
  void ShowSearch(const char* what, const Command& command, bool group, bool everyOne);
  // Asks the Switch to loop back, naming the messages not sent yet; the read waits for that
  // before it is queued. False, with an error line, while reads are refused.
  bool Ask(Read read);
  // The reader thread's loop: each queued read in turn, its lines kept for Poll.
  void ReadLoop();
  // Waits for the store marks of `read`; an error line for each file that is not up to date.
  void WaitForStore(const Read& read, const std::function<bool()>& cancelled, ReadLines* lines);
  // Prints up to `lineLimit` lines of the ended reads, for up to `timeLimitMs` (0: no limit).
  void PrintEnded(size_t lineLimit, uint32_t timeLimitMs);
  void StopReader();

  HostCore& core_;
  UnreadSource& unread_;
  IDatatoDB* writeQueues_ = nullptr;
  // Counts the ends of sessions (BeforeCachesReleased): a read of an earlier one is cancelled.
  std::atomic<uint64_t> session_{0};
  // Session thread only.
  bool isOpen_ = false;             // reads are taken (a login completed since the last end)
  uint64_t nextLoopback_ = 0;       // numbers the loop-backs
  std::deque<Read> loopingBack_;    // asked, their loop-back not come yet, in order
  std::deque<ReadLines> printing_;  // ended, being printed: the front's first lines are out
  size_t printedOfFront_ = 0;
  uint64_t nextInterruptMicros_ = 0;  // while a cancel waits for a running read; else 0

  platform::Mutex readsLock_;
  std::condition_variable readsChanged_;  // a read was queued, or the reader is to stop
  std::deque<Read> queued_ VELOTRIX_GUARDED_BY(readsLock_);
  bool isReading_ VELOTRIX_GUARDED_BY(readsLock_) = false;  // the reader runs one
  // The reads that ended and are not handed to the printing yet, oldest first.
  std::deque<ReadLines> ended_ VELOTRIX_GUARDED_BY(readsLock_);
  bool isStopping_ VELOTRIX_GUARDED_BY(readsLock_) = false;
  std::thread reader_;  // from the first read on; the session's thread starts and joins it
};

}  // namespace velotrix::host
