#include "history_room.h"

#include <cstdint>
#include <ctime>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_core.h"
#include "host_results.h"
#include "platform/clock.h"
#include "public/bus_codes.h"
#include "public/pbGenerated/msg.sw.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/text_helpers.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
#include "stowbase/datato_db.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_records.h"

namespace velotrix::host {
namespace {

// History and search periods of the caches: 0 is everything since 1997.
constexpr int32_t kWholeHistory = 0;
// The caches' list of every group of the user: those of category 0, then the former ones.
constexpr int32_t kEveryGroup = 2;

std::string DateTimeText(int64_t seconds) {
  Result<std::tm> local = platform::ToLocalTime(seconds);
  if (!local) return "(no date)";
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &*local);
  return text;
}

// The group searches take a LIKE pattern: the keyword anywhere in the message.
std::string PatternOf(const std::string& keyword) { return "%" + keyword + "%"; }

// The word of a history row's kind.
std::string HistoryKindWord(int32_t kind) {
  switch (kind) {
    case kHistoryAutoReply:
      return "automatic reply";
    case kHistoryAvCall:
      return "video call";
    case kHistoryP2PCall:
      return "audio call";
    case kHistoryShake:
      return "shake";
    case kHistoryP2PFile:
      return "file";
    case kHistoryOfflineFile:
      return "offline file";
    case kHistoryGroupNotice20:
    case kHistoryGroupNotice21:
    case kHistoryGroupLeaveNotice:
      return "group notice";
    default:
      return "message";
  }
}

bool IsCall(int32_t kind) { return kind == kHistoryAvCall || kind == kHistoryP2PCall; }

// The files a group message carries, by name (its pictures: a group's file goes as one).
std::vector<std::string> GroupFilesOf(const HistoryRecord& row) {
  std::vector<std::string> files;
  SplitByStar(row.picPathName, files);
  std::erase(files, std::string());
  return files;
}

// A group row's text and files as the chats show them: the quoted text, then each file as
// `file "name"`; one that carries only files shows them alone.
//   "", "big.bin*" -> file "big.bin";  "see", "a.png*" -> "see", file "a.png"
std::string GroupTextAndFiles(const HistoryRecord& row, const std::vector<std::string>& files) {
  std::string text;
  if (!row.msg.empty() || files.empty()) text = QuoteEscaped(row.msg);
  for (const std::string& file : files) {
    if (!text.empty()) text += ", ";
    text += "file " + QuoteEscaped(file);
  }
  return text;
}

std::string CountText(size_t count) {
  return "  (" + std::to_string(count) + (count == 1 ? " message)" : " messages)");
}

// The loop-backs of the reads carry this before their number.
constexpr std::string_view kLoopbackPrefix = "history read ";

// Whether `row` is the record of a message of the user's that had not left.
bool IsUnsent(const HistoryRecord& row, const std::set<std::string>& unsent) {
  return !row.msgGuid.empty() && unsent.count(row.msgGuid) != 0;
}

// The one line of a read the end of its session cancelled.
std::string CancelledLine(const std::string& what) {
  return "  (" + what + ": cancelled, the session ended)";
}

}  // namespace

uint32_t SenderOf(const HistoryRecord& row, int32_t ownId) {
  const bool isFile = row.kind == kHistoryP2PFile || row.kind == kHistoryOfflineFile;
  // A file that came in is stored by the receiving side with its own id as fromUid and the
  // sender as toUid. An offline file that waits (bulletin 9) shares the number of kReceived and
  // names its sender as fromUid.
  if (isFile && row.handleType == ChatHandleType::kReceived && row.fromUid == ownId) {
    return static_cast<uint32_t>(row.toUid);
  }
  return static_cast<uint32_t>(row.fromUid);
}

void HistoryRoom::History(const Command& command) {
  ShowPage("history", command, /*group=*/false, /*search=*/false);
}

void HistoryRoom::GroupHistory(const Command& command) {
  ShowPage("ghistory", command, /*group=*/true, /*search=*/false);
}

void HistoryRoom::Search(const Command& command) {
  ShowPage("search", command, /*group=*/false, /*search=*/true);
}

void HistoryRoom::GroupSearch(const Command& command) {
  ShowPage("gsearch", command, /*group=*/true, /*search=*/true);
}

void HistoryRoom::SearchAll(const Command& command) {
  ShowSearch("searchall", command, /*group=*/false, /*everyOne=*/true);
}

void HistoryRoom::GroupSearchAll(const Command& command) {
  ShowSearch("gsearchall", command, /*group=*/true, /*everyOne=*/true);
}

void HistoryRoom::PeriodSearch(const Command& command) {
  ShowSearch("psearch", command, /*group=*/false, /*everyOne=*/false);
}

void HistoryRoom::GroupPeriodSearch(const Command& command) {
  ShowSearch("gpsearch", command, /*group=*/true, /*everyOne=*/false);
}

void HistoryRoom::ShowPage(const char* what, const Command& command, bool group, bool search) {
  if (!core_.RequireLogin(what) || (group && !core_.RequireKnownGroup(what, command.id))) return;
  IChatRecord* chats = core_.Caches().GetChatRecord();
  ICacheMyGroupMsg* groupMsgs = core_.Caches().GetCacheMyGroupMsg();
  if ((group ? groupMsgs == nullptr : chats == nullptr)) return;
  // The caches stay until the log-out, which cancels the reads first (BeforeCachesReleased).
  const int32_t ownId = core_.Caches().GetLoginUserCache()->GetUserID();
  Read read;
  Name(what, command, /*withId=*/true, group, &read);
  read.files = group ? kGroupFile : kChatFile;
  read.body = [what = std::string(what), command, group, search, chats, groupMsgs, ownId](
                  const std::function<bool()>& cancelled, const UnsentGuids& unsent,
                  ReadLines* lines) {
    const int32_t id = static_cast<int32_t>(command.id);
    // The views show a read that failed as no rows; the count says which it was. It is read
    // first, so rows stored in between can only make the page fuller than the count expects.
    int32_t count = -1;
    const std::string groupPattern = PatternOf(command.keyword);
    if (group) {
      if (search) {
        groupMsgs->SearchGroupHistoryInPeriod(id, kWholeHistory, groupPattern, &count);
      } else {
        groupMsgs->CountGroupHistory(id, &count);
      }
    } else if (search) {
      chats->SearchContactHistoryInPeriod(id, kWholeHistory, command.keyword, &count);
    } else {
      chats->CountContactHistory(id, &count);
    }
    if (cancelled()) return;
    // Page 1 holds the oldest messages. Without a page a history, and a search alike, opens at
    // its newest, as a chat window does.
    uint32_t page = command.page;
    if (page == 0) {
      page = count <= 0
                 ? 1
                 : static_cast<uint32_t>((static_cast<uint64_t>(count) + command.pageSize - 1) /
                                         command.pageSize);
    }
    std::vector<HistoryRecord> rows;
    if (!search) {
      HistoryDayMap days;
      if (group) {
        groupMsgs->GetGroupHistoryPageByDay(id, page, command.pageSize, days);
      } else {
        chats->GetContactHistoryPageByDay(id, page, command.pageSize, days);
      }
      for (auto& [day, dayRows] : days) rows.insert(rows.end(), dayRows.begin(), dayRows.end());
    } else if (group) {
      groupMsgs->SearchGroupHistoryPage(id, kWholeHistory, groupPattern, page,
                                        static_cast<int32_t>(command.pageSize), rows);
    } else {
      chats->SearchContactHistoryPage(id, kWholeHistory, command.keyword, page,
                                      static_cast<int32_t>(command.pageSize), rows);
    }
    const uint64_t skipped = uint64_t{page - 1} * command.pageSize;
    if (count < 0 || (rows.empty() && static_cast<uint64_t>(count) > skipped)) {
      lines->push_back({true, what + ": the history of " + (group ? "group " : "") +
                                  std::to_string(command.id) + " cannot be read from " +
                                  (group ? "groupmsg.db" : "MsgDB.db")});
      return;
    }
    for (const HistoryRecord& row : rows) {
      std::string line =
          "  " + DateTimeText(row.time) + " " +
          std::to_string(group ? static_cast<uint32_t>(row.fromUid) : SenderOf(row, ownId)) + " ";
      const std::vector<std::string> files = group ? GroupFilesOf(row) : std::vector<std::string>();
      if (!files.empty()) {
        // A group's file is named as a one-to-one file is: by its kind and name.
        line += row.msg.empty() ? GroupTextAndFiles(row, files)
                                : HistoryKindWord(row.kind) + " " + GroupTextAndFiles(row, files);
      } else {
        line += HistoryKindWord(row.kind);
        // A call carries no text.
        if (!row.msg.empty() || !IsCall(row.kind)) line += " " + QuoteEscaped(row.msg);
      }
      if (IsUnsent(row, unsent)) line += kNotSentYet;
      lines->push_back({false, std::move(line)});
    }
    lines->push_back({false, CountText(rows.size())});
  };
  Ask(std::move(read));
}

void HistoryRoom::ShowSearch(const char* what, const Command& command, bool group, bool everyOne) {
  if (!core_.RequireLogin(what) ||
      (group && !everyOne && !core_.RequireKnownGroup(what, command.id))) {
    return;
  }
  IChatRecord* chats = group ? nullptr : core_.Caches().GetChatRecord();
  ICacheMyGroupMsg* groupMsgs = group ? core_.Caches().GetCacheMyGroupMsg() : nullptr;
  if ((group ? groupMsgs == nullptr : chats == nullptr)) return;
  ICacheMyGroup* groups = group ? core_.Caches().GetCacheMyGroup() : nullptr;
  const int32_t ownId = core_.Caches().GetLoginUserCache()->GetUserID();
  Read read;
  Name(what, command, /*withId=*/!everyOne, group, &read);
  read.files = group ? kGroupFile : kChatFile;
  read.body = [command, group, everyOne, chats, groupMsgs, groups, ownId](
                  const std::function<bool()>& cancelled, const UnsentGuids& unsent,
                  ReadLines* lines) {
    const int32_t id = static_cast<int32_t>(command.id);
    std::vector<HistoryRecord> rows;
    int32_t count = -1;  // the count of a period's search
    if (group) {
      const std::string pattern = PatternOf(command.keyword);
      if (everyOne) {
        groupMsgs->SearchGroupHistoryKeyword(command.period, pattern, rows, kEveryGroup);
      } else {
        groupMsgs->SearchGroupHistory(id, command.period, pattern, rows);
        if (cancelled()) return;
        (void)groupMsgs->SearchGroupHistoryInPeriod(id, command.period, pattern, &count);
      }
    } else if (everyOne) {
      chats->SearchContactHistory(command.period, command.keyword, rows);
    } else {
      chats->SearchAllHistory(id, command.period, command.keyword, rows);
      if (cancelled()) return;
      chats->SearchContactHistoryInPeriod(id, command.period, command.keyword, &count);
    }
    if (cancelled()) return;
    lines->reserve(rows.size() + 1);
    for (const HistoryRecord& row : rows) {
      std::string with;
      if (group) {
        // The search names a group by its note only; the group's own name stands in otherwise.
        std::string name = row.groupName;
        MyGroupInfo info;
        if (name.empty() && groups != nullptr && groups->GetMyGroupInfo(row.groupId, &info) != 0) {
          name = info.groupName;
        }
        with =
            "in " + std::to_string(static_cast<uint32_t>(row.groupId)) + " " + QuoteEscaped(name);
      } else {
        const int32_t partner = row.fromUid == ownId ? row.toUid : row.fromUid;
        with = "with " + std::to_string(static_cast<uint32_t>(partner)) + " " +
               QuoteEscaped(row.userName);
      }
      const uint32_t sender = group ? static_cast<uint32_t>(row.fromUid) : SenderOf(row, ownId);
      const std::string shown =
          group ? GroupTextAndFiles(row, GroupFilesOf(row)) : QuoteEscaped(row.msg);
      lines->push_back({false, "  " + DateTimeText(static_cast<uint32_t>(row.time)) + " " + with +
                                   " " + std::to_string(sender) + ": " + shown +
                                   (IsUnsent(row, unsent) ? kNotSentYet : "")});
    }
    lines->push_back({false, CountText(count >= 0 ? static_cast<size_t>(count) : rows.size())});
  };
  Ask(std::move(read));
}

void HistoryRoom::ShowUnreadCounts() {
  IChatRecord* chats = core_.Caches().GetChatRecord();
  ICacheMyGroupMsg* groupMsgs = core_.Caches().GetCacheMyGroupMsg();
  Read read;
  read.verb = "unread counts";
  read.what = read.verb;
  read.subject = "the counts";
  read.files = kChatFile | kGroupFile;
  // What the files hold unread from earlier runs (a message stored while the last run ended was
  // never shown), what came since and what was shown since the login: counted, not taken, so
  // what is unread stays so.
  read.body = [this, chats, groupMsgs](const std::function<bool()>& cancelled,
                                       const UnsentGuids& /*unsent*/, ReadLines* lines) {
    std::map<int32_t, int32_t> contacts;
    std::map<int32_t, int32_t> groups;
    unread_.ReadUnreadCounts(chats, groupMsgs, &contacts, &groups);
    if (cancelled()) return;
    for (const auto& [userId, count] : contacts) {
      if (count <= 0) continue;
      lines->push_back({false, "  unread from " + std::to_string(static_cast<uint32_t>(userId)) +
                                   ": " + std::to_string(count)});
    }
    for (const auto& [groupId, count] : groups) {
      if (count <= 0) continue;
      lines->push_back({false, "  unread in group " +
                                   std::to_string(static_cast<uint32_t>(groupId)) + ": " +
                                   std::to_string(count)});
    }
  };
  Ask(std::move(read));
}

HistoryRoom::~HistoryRoom() { StopReader(); }

void HistoryRoom::Name(const char* verb, const Command& command, bool withId, bool group,
                       Read* read) {
  read->verb = verb;
  read->what = read->verb;
  read->subject = "the history";
  if (!withId) return;
  read->what += " " + std::to_string(command.id);
  read->subject += std::string(group ? " of group " : " of ") + std::to_string(command.id);
}

bool HistoryRoom::Ask(Read read) {
  if (!isOpen_) {
    // A log-out or an exit is under way: the caches the read would use are about to go.
    core_.PrintError(read.verb + ": the session is ending");
    return false;
  }
  read.session = session_.load(std::memory_order_acquire);
  read.loopback = std::string(kLoopbackPrefix) + std::to_string(++nextLoopback_);
  // The Switch answers in the order of its requests: the answer comes once every command before
  // this one was handled, so what they stored is queued by then, and what they sent is named
  // unless it left.
  core_.Post(UIREQ_UNSENT_MESSAGES, read.loopback);
  loopingBack_.push_back(std::move(read));
  return true;
}

void HistoryRoom::BeforeShown(int code, const std::string& data) {
  if (code == UICODE_LOGIN_STATE && !IsRefusal(code, data)) {
    isOpen_ = true;
    return;
  }
  if (code != UICODE_UNSENT_MESSAGES || loopingBack_.empty()) return;
  msg::sw::UnsentMessages unsent;
  if (!pb::Parse(data, &unsent) || loopingBack_.front().loopback != unsent.request()) return;
  Read read = std::move(loopingBack_.front());
  loopingBack_.pop_front();
  read.unsent.insert(unsent.msgguid().begin(), unsent.msgguid().end());
  // Taken now: everything shown and sent before the read's command is queued.
  if (writeQueues_ != nullptr) {
    if (read.files & kChatFile)
      read.chatMark = writeQueues_->MarkQueued(WriteQueue::kMessageWrites);
    if (read.files & kGroupFile) {
      read.groupMark = writeQueues_->MarkQueued(WriteQueue::kGroupMessageWrites);
    }
  }
  {
    platform::MutexLock guard(&readsLock_);
    queued_.push_back(std::move(read));
  }
  readsChanged_.notify_one();
  if (!reader_.joinable()) reader_ = std::thread([this] { ReadLoop(); });
}

bool HistoryRoom::FoldsLine(int code, const std::string& /*data*/) {
  // Only the reads ask for it.
  return code == UICODE_UNSENT_MESSAGES;
}

void HistoryRoom::ReadLoop() {
  for (;;) {
    Read read;
    {
      platform::MutexLock guard(&readsLock_);
      guard.Wait(readsChanged_, [this]() VELOTRIX_REQUIRES(readsLock_) {
        return isStopping_ || !queued_.empty();
      });
      if (isStopping_) return;
      read = std::move(queued_.front());
      queued_.pop_front();
      isReading_ = true;
    }
    const uint64_t session = read.session;
    const auto cancelled = [this, session] {
      return session_.load(std::memory_order_acquire) != session;
    };
    ReadLines lines;
    WaitForStore(read, cancelled, &lines);
    if (!cancelled()) read.body(cancelled, read.unsent, &lines);
    // Cut short or not, it says only that it was cancelled: what it read may be partial.
    if (cancelled()) lines = {{false, CancelledLine(read.what)}};
    {
      platform::MutexLock guard(&readsLock_);
      ended_.push_back(std::move(lines));
      isReading_ = false;
    }
    // The session prints them at its next pump, and a cancel waiting for the read ends.
    core_.WakeUp();
  }
}

void HistoryRoom::WaitForStore(const Read& read, const std::function<bool()>& cancelled,
                               ReadLines* lines) {
  if (writeQueues_ == nullptr) return;
  const struct {
    unsigned file;
    WriteQueue queue;
    uint64_t mark;
    const char* name;
  } kFiles[] = {{kChatFile, WriteQueue::kMessageWrites, read.chatMark, "MsgDB.db"},
                {kGroupFile, WriteQueue::kGroupMessageWrites, read.groupMark, "groupmsg.db"}};
  for (const auto& file : kFiles) {
    if ((read.files & file.file) == 0) continue;
    const StoreWait waited =
        writeQueues_->WaitUntilStored(file.queue, file.mark, kReadStallMs, cancelled);
    if (waited == StoreWait::kStored || waited == StoreWait::kGivenUp || cancelled()) continue;
    // Read all the same: the user sees what the file holds, and is told it may not be all. Another
    // program is named only for a writer that waited for a lock; refused writes were told as
    // UICODE_WRITE_FAILED.
    std::string why = std::string(file.name) + " stored nothing for " +
                      std::to_string(kReadStallMs / 1000) + " s";
    if (waited == StoreWait::kLockHeld) why += " (another program may hold it)";
    lines->push_back(
        {true, read.verb + ": " + read.subject + " may lack what was shown or sent last: " + why});
  }
}

void HistoryRoom::Poll() {
  if (nextInterruptMicros_ != 0 && platform::MonotonicMicros() >= nextInterruptMicros_) {
    core_.Caches().InterruptHistoryReads();
    nextInterruptMicros_ = platform::MonotonicMicros() + uint64_t{kReinterruptMs} * 1000;
  }
  PrintEnded(kSliceLines, kSliceMs);
}

void HistoryRoom::PrintEnded(size_t lineLimit, uint32_t timeLimitMs) {
  {
    platform::MutexLock guard(&readsLock_);
    while (!ended_.empty()) {
      printing_.push_back(std::move(ended_.front()));
      ended_.pop_front();
    }
  }
  const uint64_t sliceEnd = platform::MonotonicMicros() + uint64_t{timeLimitMs} * 1000;
  size_t printed = 0;
  while (!printing_.empty()) {
    const ReadLines& front = printing_.front();
    while (printedOfFront_ < front.size()) {
      if (printed == lineLimit || (timeLimitMs != 0 && platform::MonotonicMicros() >= sliceEnd)) {
        return;
      }
      const ReadLine& line = front[printedOfFront_++];
      ++printed;
      if (line.isError) {
        core_.PrintError(line.text);
      } else {
        core_.PrintLine(line.text);
      }
    }
    printing_.pop_front();
    printedOfFront_ = 0;
  }
}

uint64_t HistoryRoom::NextPollMicros() {
  bool linesWait = !printing_.empty();
  if (!linesWait) {
    platform::MutexLock guard(&readsLock_);
    linesWait = !ended_.empty();
  }
  if (linesWait) return platform::MonotonicMicros();
  return nextInterruptMicros_ != 0 ? nextInterruptMicros_ : platform::kNoDeadline;
}

bool HistoryRoom::IsIdle() {
  if (!loopingBack_.empty() || !printing_.empty()) return false;
  platform::MutexLock guard(&readsLock_);
  return queued_.empty() && !isReading_ && ended_.empty();
}

void HistoryRoom::BeforeCachesReleased() {
  isOpen_ = false;
  session_.fetch_add(1, std::memory_order_acq_rel);
  // Dropped in command order: those whose loop-back came first.
  std::deque<Read> dropped;
  bool reading = false;
  {
    platform::MutexLock guard(&readsLock_);
    dropped.swap(queued_);
    reading = isReading_;
  }
  for (Read& read : loopingBack_) dropped.push_back(std::move(read));
  loopingBack_.clear();
  if (reading) {
    // The read uses the caches the release frees: it ends first, cut short. Results and the
    // lines of ended reads go on being shown meanwhile.
    core_.Caches().InterruptHistoryReads();
    nextInterruptMicros_ = platform::MonotonicMicros() + uint64_t{kReinterruptMs} * 1000;
    core_.PumpUntil([this] {
      platform::MutexLock guard(&readsLock_);
      return !isReading_;
    });
    nextInterruptMicros_ = 0;
  }
  if (dropped.empty()) return;
  // After the running read's line: the lines keep the order of the commands.
  {
    platform::MutexLock guard(&readsLock_);
    for (const Read& read : dropped) {
      ended_.push_back({{false, CancelledLine(read.what)}});
    }
  }
}

void HistoryRoom::BeforeExit() {
  BeforeCachesReleased();
  StopReader();
}

void HistoryRoom::AfterExit() { PrintEnded(SIZE_MAX, 0); }

void HistoryRoom::StopReader() {
  if (!reader_.joinable()) return;
  {
    platform::MutexLock guard(&readsLock_);
    isStopping_ = true;
  }
  readsChanged_.notify_one();
  reader_.join();
}

}  // namespace velotrix::host
