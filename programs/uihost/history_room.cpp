#include "history_room.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "host_core.h"
#include "platform/clock.h"
#include "platform/deploy_settings.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/cache_my_group_msg.h"
#include "stowbase/chat_record.h"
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

std::string CountText(size_t count) {
  return "  (" + std::to_string(count) + (count == 1 ? " message)" : " messages)");
}

// Waits at the test's gate (kReadGateSetting) when there is one: its FIFO opens once a writer
// opens it, and reads up to the end once the writer has closed it.
void PassReadGate() {
  const std::string gate = platform::DeploySetting(kReadGateSetting);
  if (gate.empty()) return;
  const int fd = ::open(gate.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  char byte;
  while (::read(fd, &byte, 1) > 0) {
  }
  ::close(fd);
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
  // The caches stay until the log-out, which waits for the reads (BeforeCachesReleased).
  const int32_t ownId = core_.Caches().GetLoginUserCache()->GetUserID();
  Queue([what = std::string(what), command, group, search, chats, groupMsgs,
         ownId](ReadLines* lines) {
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
          std::to_string(group ? static_cast<uint32_t>(row.fromUid) : SenderOf(row, ownId)) + " " +
          HistoryKindWord(row.kind);
      // A call carries no text.
      if (!row.msg.empty() || !IsCall(row.kind)) line += " " + QuoteEscaped(row.msg);
      lines->push_back({false, std::move(line)});
    }
    lines->push_back({false, CountText(rows.size())});
  });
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
  Queue([command, group, everyOne, chats, groupMsgs, groups, ownId](ReadLines* lines) {
    const int32_t id = static_cast<int32_t>(command.id);
    std::vector<HistoryRecord> rows;
    int32_t count = -1;  // the count of a period's search
    if (group) {
      const std::string pattern = PatternOf(command.keyword);
      if (everyOne) {
        groupMsgs->SearchGroupHistoryKeyword(command.period, pattern, rows, kEveryGroup);
      } else {
        groupMsgs->SearchGroupHistory(id, command.period, pattern, rows);
        (void)groupMsgs->SearchGroupHistoryInPeriod(id, command.period, pattern, &count);
      }
    } else if (everyOne) {
      chats->SearchContactHistory(command.period, command.keyword, rows);
    } else {
      chats->SearchAllHistory(id, command.period, command.keyword, rows);
      chats->SearchContactHistoryInPeriod(id, command.period, command.keyword, &count);
    }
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
      lines->push_back({false, "  " + DateTimeText(static_cast<uint32_t>(row.time)) + " " + with +
                                   " " + std::to_string(sender) + ": " + QuoteEscaped(row.msg)});
    }
    lines->push_back({false, CountText(count >= 0 ? static_cast<size_t>(count) : rows.size())});
  });
}

HistoryRoom::~HistoryRoom() { StopReader(); }

void HistoryRoom::Queue(Read read) {
  {
    platform::MutexLock guard(&readsLock_);
    queued_.push_back(std::move(read));
  }
  readsChanged_.notify_one();
  if (!reader_.joinable()) reader_ = std::thread([this] { ReadLoop(); });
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
    PassReadGate();
    ReadLines lines;
    read(&lines);
    {
      platform::MutexLock guard(&readsLock_);
      ended_.push_back(std::move(lines));
      isReading_ = false;
    }
    // The session prints them at its next pump.
    core_.WakeUp();
  }
}

void HistoryRoom::Poll() {
  std::deque<ReadLines> ended;
  {
    platform::MutexLock guard(&readsLock_);
    ended.swap(ended_);
  }
  for (const ReadLines& lines : ended) {
    for (const ReadLine& line : lines) {
      if (line.isError) {
        core_.PrintError(line.text);
      } else {
        core_.PrintLine(line.text);
      }
    }
  }
}

bool HistoryRoom::IsIdle() {
  platform::MutexLock guard(&readsLock_);
  return queued_.empty() && !isReading_ && ended_.empty();
}

void HistoryRoom::BeforeCachesReleased() {
  // The reads use the caches the release frees; the results and the reads' lines go on being
  // shown while they end (a read cannot be cut short: its statement runs to its end).
  if (!IsIdle()) core_.PumpUntil([this] { return IsIdle(); });
}

void HistoryRoom::BeforeExit() {
  BeforeCachesReleased();
  StopReader();
}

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
