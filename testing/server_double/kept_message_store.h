// KeptMessageStore: the messages the stand-in server keeps for someone: chat messages for users
// who were not online, those handed to an online session and not yet acknowledged, the one each
// session fetched last, and group messages for absent members. With a data folder each change is
// appended to its log (kept_message_log.h) before the server answers the request that made it, so
// a server killed at any instant delivers afterwards everything it had taken; the log is read back
// at the next start and written anew, compacted, then and once its dead records outnumber the
// live ones. A damaged record costs itself alone; a damaged length ends the reading, and the bytes
// from it on, which no reading can split into records, are copied aside into
// "messages.log.damaged.<n>" before the log is written anew, so no compaction loses them: the
// store never reads or deletes those files. Every file is written 0600 whatever the umask.
// Not thread-safe: the server's lock is held around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kept_message_log.h"
#include "platform/file_system.h"
#include "platform/status.h"
#include "uplinker/wire/c2s_packet.h"

namespace velotrix::server {

// A chat message kept for a user who was not online: the keys it is delivered with.
struct StoredMessage {
  uint32_t to = 0;
  C2SPacket keys;
};

// A group message kept for a member who was not online.
struct StoredGroupMessage {
  uint32_t to = 0;
  uint32_t group = 0;
  C2SPacket keys;
};

// Beside the log: "messages.log" + this + a number, the bytes after a damaged length.
inline constexpr char kDamagedRestInfix[] = ".damaged.";

class KeptMessageStore {
 public:
  // Told each thing of the data folder that is left out.
  using Tell = std::function<void(const std::string&)>;

  // A log holding this many records or fewer is never compacted.
  static constexpr size_t kMinRecordsToCompact = 4096;

  KeptMessageStore() = default;
  KeptMessageStore(const KeptMessageStore&) = delete;
  KeptMessageStore& operator=(const KeptMessageStore&) = delete;

  // Reads what the data folder `folder` (a native path) keeps, in place of what is kept now: its
  // log, else a file of kept messages in the whole-file form that earlier servers wrote
  // ("messages.idx"), else nothing is read and what is kept stays. What sessions of the run that
  // wrote it had taken and not acknowledged is kept again, as after their end: the messages they
  // fetched last, then the chat messages kept, then those handed out. Temporaries that a killed
  // server left are deleted first. A record or line that cannot be read, or whose body or CRC is
  // damaged, is left out and told (the file, the byte, what is wrong); a record cut short at the
  // end of the log (a write the kill cut) is dropped and told; a damaged length ends the reading
  // there, and the bytes from it on are copied aside (kDamagedRestInfix; the same bytes left by
  // an earlier start are kept once) and told with that file's name. An error when the folder
  // cannot be listed, a file read or that copy written, or a file there is not one of ours. Call
  // once, before StartLog.
  Status Load(const std::string& folder, const Tell& tell);
  // Writes what is kept as the folder's log, which every change from now on is appended to, and
  // deletes a file of the whole-file form (its messages are in the log now). An error when the log
  // cannot be written; nothing is logged then.
  Status StartLog();

  // The changes. Each goes into the log (when started) with the next Flush.
  // A chat message kept for `to`, after the others.
  void Keep(uint32_t to, C2SPacket keys);
  // A message of `group` kept for its member `to`, after the others.
  void KeepForGroup(uint32_t to, uint32_t group, C2SPacket keys);
  // A chat message handed to `session`, kept until acknowledged under `messageId`.
  void Hand(uint64_t session, uint32_t messageId, uint32_t to, C2SPacket keys);
  // The oldest message handed to `session` under `messageId` is delivered: forgotten.
  void Acknowledge(uint64_t session, uint32_t messageId);
  // The message `session` fetched last is delivered (forgotten), and the oldest chat message kept
  // for `user` becomes the one it fetched. Its keys, valid until the next change; null when none
  // is kept for the user.
  const C2SPacket* FetchNext(uint64_t session, uint32_t user);
  // The oldest chat message kept for `user`, handed out and forgotten at once, as the strictest
  // server does (nothing brings it back); nullopt when none is kept for the user.
  std::optional<C2SPacket> HandOutOnce(uint32_t user);
  // The oldest `limit` group messages kept for `user` in `group` (fewer when fewer are kept),
  // oldest first; they are forgotten.
  std::vector<C2SPacket> TakeForGroup(uint32_t user, uint32_t group, size_t limit);
  // The session ended: what it took without saying it has it is kept again, in the order it came:
  // the message it fetched last before the ones not fetched yet, the messages it was handed (newer
  // than any kept one) after them.
  void CloseSession(uint64_t session);

  // Appends the changes made since the last call to the log, in one write, and compacts the log
  // when its dead records outnumber the live ones (and it holds more than kMinRecordsToCompact).
  // After a failed write the log is written whole at the next call instead, until that succeeds;
  // what is kept stays in memory either way. Nothing without a started log.
  Status Flush();

  // The chat messages kept, oldest first.
  const std::deque<StoredMessage>& Offline() const { return offline_; }
  // The group messages kept, oldest first.
  const std::deque<StoredGroupMessage>& GroupOffline() const { return groupOffline_; }
  // Chat messages kept for `user` (not those handed out).
  size_t OfflineCountOf(uint32_t user) const;
  // Records in the log's file: those of its last compaction and those appended since.
  size_t LogRecords() const { return logRecords_; }

 private:
  void ApplyKeep(uint32_t to, uint32_t group, C2SPacket keys);
  void ApplyHand(uint64_t session, uint32_t messageId, uint32_t to, C2SPacket keys);
  bool ApplyAcknowledge(uint64_t session, uint32_t messageId);
  bool ApplyFetch(uint64_t session, uint32_t user);
  std::optional<C2SPacket> ApplyHandOutOnce(uint32_t user);
  std::vector<C2SPacket> ApplyTakeForGroup(uint32_t user, uint32_t group, size_t limit);
  bool ApplyCloseSession(uint64_t session);
  // A record read back, applied as the change was when it was made.
  void Replay(KeptRecord& record);
  // Every session's messages are kept again, as at a start.
  void KeepAgainForRestart();
  // Queues the record for the next Flush when the log is started.
  void Log(const KeptRecord& record);
  // Writes `rest` (what follows a damaged length) into a new file beside the log, or finds it in
  // one an earlier start wrote; the file's native path.
  Result<std::string> KeepAside(std::string_view rest) const;
  // The records that make what is kept now.
  std::string Snapshot() const;
  // Replaces the log's file by the snapshot and opens it for appending.
  Status Rewrite();
  // Messages kept: the records a snapshot holds.
  size_t LiveRecords() const;

  std::deque<StoredMessage> offline_;  // oldest first
  // By connection number: the messages handed to that session's user and not yet acknowledged
  // ("MESSAGE_REPLY" with their "messageid"), oldest first, each as the offline message it
  // becomes again when the session ends; and the offline message the session fetched last, which
  // its next fetch acknowledges (else it is kept again, first).
  std::map<uint64_t, std::deque<std::pair<uint32_t, StoredMessage>>> unacknowledged_;
  std::map<uint64_t, StoredMessage> lastFetched_;
  std::deque<StoredGroupMessage> groupOffline_;  // oldest first

  std::string logPath_;        // native; empty without a data folder
  std::string wholeFormPath_;  // the file of the whole-file form in the same folder
  bool isLogging_ = false;     // StartLog succeeded: changes are logged
  platform::File logFile_;     // open for appending while isLogging_, unless a rewrite is due
  bool rewriteDue_ = false;    // a write failed: the next Flush writes the log whole
  std::string pending_;        // records of the changes since the last Flush
  size_t pendingRecords_ = 0;
  size_t logRecords_ = 0;
};

}  // namespace velotrix::server
