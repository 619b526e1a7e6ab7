#include "kept_message_store.h"

#include <algorithm>

#include "file_index.h"
#include "platform/debug_output.h"

namespace velotrix::server {
namespace {

// Longest log read back at a start (it is read whole): a few million kept messages.
constexpr uint64_t kMaxKeptLogLength = uint64_t{1} << 30;

// A path text refers to its text: each call site keeps the text alive while it is used.
platform::PathText KeptPath(const std::string& path) {
  return platform::PathText::FromNative(path);
}

C2SPacket PacketOf(const std::string& text) {
  C2SPacket packet;
  packet.ParseText(text);
  return packet;
}

}  // namespace

void KeptMessageStore::ApplyKeep(uint32_t to, uint32_t group, C2SPacket keys) {
  if (group == 0) {
    offline_.push_back({to, std::move(keys)});
  } else {
    groupOffline_.push_back({to, group, std::move(keys)});
  }
}

void KeptMessageStore::ApplyHand(uint64_t session, uint32_t messageId, uint32_t to,
                                 C2SPacket keys) {
  unacknowledged_[session].emplace_back(messageId, StoredMessage{to, std::move(keys)});
}

bool KeptMessageStore::ApplyAcknowledge(uint64_t session, uint32_t messageId) {
  const auto waiting = unacknowledged_.find(session);
  if (waiting == unacknowledged_.end()) return false;
  auto& messages = waiting->second;
  const auto found = std::find_if(messages.begin(), messages.end(),
                                  [messageId](const auto& m) { return m.first == messageId; });
  if (found == messages.end()) return false;
  messages.erase(found);
  if (messages.empty()) unacknowledged_.erase(waiting);
  return true;
}

bool KeptMessageStore::ApplyFetch(uint64_t session, uint32_t user) {
  const bool forgot = lastFetched_.erase(session) != 0;
  const auto found = std::find_if(offline_.begin(), offline_.end(),
                                  [user](const StoredMessage& m) { return m.to == user; });
  if (found == offline_.end()) return forgot;
  lastFetched_[session] = std::move(*found);
  offline_.erase(found);
  return true;
}

std::optional<C2SPacket> KeptMessageStore::ApplyHandOutOnce(uint32_t user) {
  const auto found = std::find_if(offline_.begin(), offline_.end(),
                                  [user](const StoredMessage& m) { return m.to == user; });
  if (found == offline_.end()) return std::nullopt;
  C2SPacket keys = std::move(found->keys);
  offline_.erase(found);
  return keys;
}

std::vector<C2SPacket> KeptMessageStore::ApplyTakeForGroup(uint32_t user, uint32_t group,
                                                           size_t limit) {
  std::vector<C2SPacket> taken;
  for (auto it = groupOffline_.begin(); it != groupOffline_.end() && taken.size() < limit;) {
    if (it->to == user && it->group == group) {
      taken.push_back(std::move(it->keys));
      it = groupOffline_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

bool KeptMessageStore::ApplyCloseSession(uint64_t session) {
  bool changed = false;
  if (auto fetched = lastFetched_.find(session); fetched != lastFetched_.end()) {
    offline_.push_front(std::move(fetched->second));
    lastFetched_.erase(fetched);
    changed = true;
  }
  if (auto handed = unacknowledged_.find(session); handed != unacknowledged_.end()) {
    for (auto& [messageId, message] : handed->second) offline_.push_back(std::move(message));
    unacknowledged_.erase(handed);
    changed = true;
  }
  return changed;
}

void KeptMessageStore::Replay(KeptRecord& record) {
  switch (record.change) {
    case KeptChange::kKeep:
      ApplyKeep(record.to, record.group, PacketOf(record.packetText));
      break;
    case KeptChange::kHand:
      ApplyHand(record.session, record.messageId, record.to, PacketOf(record.packetText));
      break;
    case KeptChange::kAcknowledge:
      (void)ApplyAcknowledge(record.session, record.messageId);
      break;
    case KeptChange::kFetch:
      (void)ApplyFetch(record.session, record.to);
      break;
    case KeptChange::kTakeForGroup:
      (void)ApplyTakeForGroup(record.to, record.group, record.count);
      break;
    case KeptChange::kCloseSession:
      (void)ApplyCloseSession(record.session);
      break;
    case KeptChange::kLastFetched:
      lastFetched_[record.session] = {record.to, PacketOf(record.packetText)};
      break;
    case KeptChange::kHandOutOnce:
      (void)ApplyHandOutOnce(record.to);
      break;
  }
}

void KeptMessageStore::KeepAgainForRestart() {
  std::deque<StoredMessage> kept;
  for (auto& [session, message] : lastFetched_) kept.push_back(std::move(message));
  for (StoredMessage& message : offline_) kept.push_back(std::move(message));
  for (auto& [session, handed] : unacknowledged_) {
    for (auto& [messageId, message] : handed) kept.push_back(std::move(message));
  }
  offline_ = std::move(kept);
  lastFetched_.clear();
  unacknowledged_.clear();
}

Status KeptMessageStore::Load(const std::string& folder, const Tell& tell) {
  logPath_ = folder + "/" + kKeptMessageLogName;
  wholeFormPath_ = folder + "/" + kKeptMessagesName;
  for (const std::string& path : {logPath_, wholeFormPath_}) {
    // Rewrites that a killed server left half done: never read, only in the way.
    if (Result<size_t> removed = platform::RemoveStaleTemporarySiblings(KeptPath(path)); !removed) {
      return removed.status();
    }
  }
  if (platform::PathExists(KeptPath(logPath_))) {
    // A whole-file form beside the log is one the log was made from, by a start that was killed
    // before it could delete it.
    Result<std::string> bytes = platform::ReadWholeFile(KeptPath(logPath_), kMaxKeptLogLength);
    if (!bytes) return bytes.status();
    offline_.clear();
    groupOffline_.clear();
    KeptLogReader reader(*bytes);
    KeptRecord record;
    std::string why;
    for (;;) {
      const KeptLogReader::Kind kind = reader.Next(&record, &why);
      if (kind == KeptLogReader::Kind::kRecord) {
        Replay(record);
        continue;
      }
      if (kind == KeptLogReader::Kind::kEnd) break;
      if (kind == KeptLogReader::Kind::kNotALog) return Status::Error(logPath_ + ": " + why);
      if (kind == KeptLogReader::Kind::kUnreadable || kind == KeptLogReader::Kind::kDamagedRecord) {
        tell(logPath_ + ": " + why + " (left out)");
        continue;
      }
      const std::string_view rest = std::string_view(*bytes).substr(reader.offset());
      const std::string restText = std::to_string(rest.size()) + " bytes from there on";
      if (kind == KeptLogReader::Kind::kCutShort) {
        // The end of a write a kill cut: its length is the one its fields give and only the
        // end of the file is missing, so nothing was written after it, and no request it held
        // was answered. A damaged length has bytes after it that may be records.
        tell(logPath_ + ": " + why + ": " + restText + " left out");
        break;
      }
      // A damaged length: what follows it may hold records that no reading can find, and the
      // log written anew at the start would lose them; they are kept aside first.
      Result<std::string> aside = KeepAside(rest);
      if (!aside) {
        return aside.status().WithContext(logPath_ + ": " + why + ": the " + restText +
                                          " cannot be kept aside");
      }
      tell(logPath_ + ": " + why + ": the " + restText + " are not read; kept in " + *aside);
      break;
    }
  } else if (platform::PathExists(KeptPath(wholeFormPath_))) {
    Result<std::string> text = platform::ReadWholeFile(KeptPath(wholeFormPath_));
    if (!text) return text.status();
    Result<KeptMessages> kept = ParseKeptMessages(*text);
    if (!kept) return kept.status().WithContext(wholeFormPath_);
    for (const std::string& skipped : kept->skipped) {
      tell(wholeFormPath_ + ": " + skipped + " (left out)");
    }
    offline_.clear();
    groupOffline_.clear();
    for (const KeptMessage& message : kept->messages) {
      ApplyKeep(message.to, message.group, PacketOf(message.packetText));
    }
  }
  // No session of that run is open in this one.
  KeepAgainForRestart();
  return Status::Ok();
}

Result<std::string> KeptMessageStore::KeepAside(std::string_view rest) const {
  for (int number = 1;; ++number) {
    const std::string path = logPath_ + kDamagedRestInfix + std::to_string(number);
    if (platform::PathExists(KeptPath(path))) {
      // The same rest from a start that stopped before it wrote the log anew: kept once.
      Result<std::string> kept = platform::ReadWholeFile(KeptPath(path), kMaxKeptLogLength);
      if (kept && *kept == rest) return path;
      continue;
    }
    if (Status written =
            platform::ReplaceFileAtomically(KeptPath(path), rest, platform::NewEntries::kPrivate);
        !written) {
      return written;
    }
    return path;
  }
}

Status KeptMessageStore::StartLog() {
  if (Status written = Rewrite(); !written) return written;
  isLogging_ = true;
  if (platform::PathExists(KeptPath(wholeFormPath_))) {
    // Read once into the log; a copy left behind is never read again while the log is there.
    (void)platform::RemoveFile(KeptPath(wholeFormPath_));
  }
  return Status::Ok();
}

void KeptMessageStore::Log(const KeptRecord& record) {
  if (!isLogging_) return;
  // A kept packet comes from one request of a bounded frame: no record reaches the cap. Were one
  // to, the records after it would not replay as they were made, so logging ends there and the
  // log keeps what was kept before.
  if (!AppendKeptRecord(record, &pending_)) {
    isLogging_ = false;
    (void)logFile_.Close();
    platform::DebugOutput("velotrix-server: " + logPath_ +
                          ": a record above the length cap; the log stops here\n");
    return;
  }
  ++pendingRecords_;
}

void KeptMessageStore::Keep(uint32_t to, C2SPacket keys) {
  if (isLogging_) Log({.change = KeptChange::kKeep, .to = to, .packetText = keys.ToText()});
  ApplyKeep(to, 0, std::move(keys));
}

void KeptMessageStore::KeepForGroup(uint32_t to, uint32_t group, C2SPacket keys) {
  if (isLogging_) {
    Log({.change = KeptChange::kKeep, .to = to, .group = group, .packetText = keys.ToText()});
  }
  ApplyKeep(to, group, std::move(keys));
}

void KeptMessageStore::Hand(uint64_t session, uint32_t messageId, uint32_t to, C2SPacket keys) {
  if (isLogging_) {
    Log({.change = KeptChange::kHand,
         .session = session,
         .to = to,
         .messageId = messageId,
         .packetText = keys.ToText()});
  }
  ApplyHand(session, messageId, to, std::move(keys));
}

void KeptMessageStore::Acknowledge(uint64_t session, uint32_t messageId) {
  if (ApplyAcknowledge(session, messageId)) {
    Log({.change = KeptChange::kAcknowledge, .session = session, .messageId = messageId});
  }
}

const C2SPacket* KeptMessageStore::FetchNext(uint64_t session, uint32_t user) {
  if (!ApplyFetch(session, user)) return nullptr;
  Log({.change = KeptChange::kFetch, .session = session, .to = user});
  auto fetched = lastFetched_.find(session);
  return fetched == lastFetched_.end() ? nullptr : &fetched->second.keys;
}

std::optional<C2SPacket> KeptMessageStore::HandOutOnce(uint32_t user) {
  std::optional<C2SPacket> handed = ApplyHandOutOnce(user);
  if (handed) Log({.change = KeptChange::kHandOutOnce, .to = user});
  return handed;
}

std::vector<C2SPacket> KeptMessageStore::TakeForGroup(uint32_t user, uint32_t group, size_t limit) {
  std::vector<C2SPacket> taken = ApplyTakeForGroup(user, group, limit);
  if (!taken.empty()) {
    Log({.change = KeptChange::kTakeForGroup,
         .to = user,
         .group = group,
         .count = static_cast<uint32_t>(taken.size())});
  }
  return taken;
}

void KeptMessageStore::CloseSession(uint64_t session) {
  if (ApplyCloseSession(session)) Log({.change = KeptChange::kCloseSession, .session = session});
}

size_t KeptMessageStore::OfflineCountOf(uint32_t user) const {
  return static_cast<size_t>(std::count_if(
      offline_.begin(), offline_.end(), [user](const StoredMessage& m) { return m.to == user; }));
}

size_t KeptMessageStore::LiveRecords() const {
  size_t live = offline_.size() + groupOffline_.size() + lastFetched_.size();
  for (const auto& [session, handed] : unacknowledged_) live += handed.size();
  return live;
}

std::string KeptMessageStore::Snapshot() const {
  std::string bytes(KeptLogHeader());
  // Each record fits: the same packets were logged one by one before.
  for (const StoredMessage& message : offline_) {
    (void)AppendKeptRecord(
        {.change = KeptChange::kKeep, .to = message.to, .packetText = message.keys.ToText()},
        &bytes);
  }
  for (const StoredGroupMessage& message : groupOffline_) {
    (void)AppendKeptRecord({.change = KeptChange::kKeep,
                            .to = message.to,
                            .group = message.group,
                            .packetText = message.keys.ToText()},
                           &bytes);
  }
  for (const auto& [session, handed] : unacknowledged_) {
    for (const auto& [messageId, message] : handed) {
      (void)AppendKeptRecord({.change = KeptChange::kHand,
                              .session = session,
                              .to = message.to,
                              .messageId = messageId,
                              .packetText = message.keys.ToText()},
                             &bytes);
    }
  }
  for (const auto& [session, message] : lastFetched_) {
    (void)AppendKeptRecord({.change = KeptChange::kLastFetched,
                            .session = session,
                            .to = message.to,
                            .packetText = message.keys.ToText()},
                           &bytes);
  }
  return bytes;
}

Status KeptMessageStore::Rewrite() {
  const std::string bytes = Snapshot();
  // On failure the old file is as it was, and appending to it goes on.
  if (Status written = platform::ReplaceFileAtomically(KeptPath(logPath_), bytes,
                                                       platform::NewEntries::kPrivate);
      !written) {
    return written;
  }
  // Renamed over: what is appended to the old file from now on no start reads.
  (void)logFile_.Close();
  Result<platform::File> file =
      platform::File::Open(KeptPath(logPath_), platform::File::Mode::kReadWriteExisting);
  Status placed = file ? file->Seek(bytes.size()) : file.status();
  if (!placed) return placed;
  logFile_ = std::move(*file);
  logRecords_ = LiveRecords();
  return Status::Ok();
}

Status KeptMessageStore::Flush() {
  if (!isLogging_) {
    pending_.clear();
    pendingRecords_ = 0;
    return Status::Ok();
  }
  Status status = Status::Ok();
  if (!rewriteDue_ && !pending_.empty()) {
    status = logFile_.Write(pending_.data(), pending_.size());
    if (status) {
      logRecords_ += pendingRecords_;
    } else {
      // The file may end in part of a record now: nothing more is appended behind it.
      rewriteDue_ = true;
    }
  }
  // A rewrite holds every change, those not written included.
  pending_.clear();
  pendingRecords_ = 0;
  const size_t live = LiveRecords();
  const bool wasteful = logRecords_ > kMinRecordsToCompact && logRecords_ > 2 * live;
  if (rewriteDue_ || wasteful) {
    Status rewritten = Rewrite();
    if (rewritten) {
      rewriteDue_ = false;
    } else if (!logFile_.IsOpen()) {
      // Renamed over and not opened again: appending resumes only with a rewrite.
      rewriteDue_ = true;
    }
    if (status) status = rewritten;
  }
  return status.WithContext(logPath_);
}

}  // namespace velotrix::server
