#include "host_core.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "host_results.h"
#include "host_room.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/path_text.h"
#include "public/bus_codes.h"
#include "public/offerable_file.h"
#include "public/pbGenerated/cache.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/cache_my_group.h"
#include "stowbase/friend_info.h"
#include "stowbase/group_records.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/message_pump.h"
#include "stowbase/net_status_cache.h"

namespace velotrix::host {
namespace {

constexpr size_t kMaxUnclaimed = 1000;

std::string LocalClockText() {
  const int64_t millis = platform::UnixTimeMillis();
  Result<std::tm> local = platform::ToLocalTime(millis / 1000);
  if (!local) return "--:--:--.---";
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d", local->tm_hour, local->tm_min,
                local->tm_sec, static_cast<int>(millis % 1000));
  return text;
}

}  // namespace

std::string QuoteEscaped(const std::string& utf8) { return QuotedText(utf8); }

std::string NameOf(const FriendInfo& user) {
  if (!user.showName.empty()) return user.showName;
  if (!user.nickName.empty()) return user.nickName;
  return user.userName;
}

void HostCore::Attach(IMessagePump* bus, ICacheData* caches) {
  bus_ = bus;
  caches_ = caches;
  platform::MutexLock guard(&waiterLock_);
  waiter_ = std::make_unique<BusWaiter>(bus_, BUS_QUEUE_UI);
}

void HostCore::Detach() {
  {
    platform::MutexLock guard(&waiterLock_);
    waiter_.reset();
  }
  bus_ = nullptr;
  caches_ = nullptr;
}

void HostCore::Pump() {
  if (bus_ == nullptr) return;
  std::string bytes;
  while (bus_->PopUI(&bytes)) {
    cache::Msg result;
    pb::Parse(bytes, &result);
    Show(result.type(), result.data());
  }
  for (HostRoom* room : rooms_) room->Poll();
}

bool HostCore::PumpSlice() {
  if (bus_ == nullptr) return false;
  const uint64_t sliceEnd = platform::MonotonicMicros() + uint64_t{kSliceMs} * 1000;
  bool bounded = false;
  std::string bytes;
  for (size_t shown = 0; !bounded && bus_->PopUI(&bytes);) {
    cache::Msg result;
    pb::Parse(bytes, &result);
    Show(result.type(), result.data());
    bounded = ++shown == kSliceResults || platform::MonotonicMicros() >= sliceEnd;
  }
  for (HostRoom* room : rooms_) room->Poll();
  return bounded;
}

void HostCore::Serve(LineSource& lines, bool stopAtFirstError,
                     const std::function<bool(const std::string& line)>& execute) {
  for (;;) {
    const bool moreWaiting = PumpSlice();
    if (stopAtFirstError && errors_ > 0) return;
    std::string line;
    bool ended = false;
    if (lines.Next(&line, &ended)) {
      if (!execute(line)) return;
      continue;
    }
    // The results that came before the end of the input are shown before the run ends.
    if (moreWaiting) continue;
    if (ended) return;
    // The waiter is signalled by posts only: results left behind by a slice do not end a wait,
    // hence no wait while any may remain.
    WaitForWork(NextPollMicros());
  }
}

void HostCore::Show(int code, const std::string& data) {
  if (code == UICODE_COMPACTION_STARTED && compactionsRunning_++ == 0) {
    compactionStartMicros_ = platform::MonotonicMicros();
  } else if (code == UICODE_COMPACTION_ENDED && compactionsRunning_ > 0 &&
             --compactionsRunning_ == 0) {
    compactedMicros_ += platform::MonotonicMicros() - compactionStartMicros_;
  }
  if (code == UICODE_LOGIN_STATE && !IsRefusal(code, data)) {
    accountCachesOpen_ = true;
    isSessionEnding_ = false;
  }
  for (HostRoom* room : rooms_) room->BeforeShown(code, data);
  const bool folded = std::any_of(rooms_.begin(), rooms_.end(),
                                  [&](HostRoom* room) { return room->FoldsLine(code, data); });
  if (!folded) PrintLine(ResultCodeName(code) + " " + DescribeResult(code, data, lookups_));
  for (HostRoom* room : rooms_) room->AfterShown(code, data);
  AddUnclaimed({code, IsRefusal(code, data), /*ofSession=*/true});
}

void HostCore::AddUnclaimed(const Unclaimed& result) {
  unclaimed_.push_back(result);
  if (unclaimed_.size() > kMaxUnclaimed) unclaimed_.pop_front();
}

HostCore::Waited HostCore::WaitFor(int code, uint32_t timeoutMs) {
  const uint64_t timeoutMicros = uint64_t{timeoutMs} * 1000;
  const uint64_t start = platform::MonotonicMicros();
  const uint64_t compactedBefore = CompactingMicros(start);
  for (;;) {
    Pump();
    auto found = std::find_if(unclaimed_.begin(), unclaimed_.end(),
                              [code](const Unclaimed& result) { return result.code == code; });
    if (found != unclaimed_.end()) {
      const bool refused = found->refused;
      unclaimed_.erase(found);
      return refused ? Waited::kRefused : Waited::kCame;
    }
    // A compaction under way holds the time-out: the silence is the file's, not a hang.
    uint64_t deadline = platform::kNoDeadline;
    if (compactionsRunning_ == 0) {
      const uint64_t now = platform::MonotonicMicros();
      const uint64_t waited = now - start - (CompactingMicros(now) - compactedBefore);
      if (waited >= timeoutMicros) return Waited::kTimedOut;
      deadline = now + (timeoutMicros - waited);
    }
    WaitForWork(platform::EarlierDeadline(deadline, NextPollMicros()));
  }
}

uint64_t HostCore::CompactingMicros(uint64_t nowMicros) const {
  return compactedMicros_ + (compactionsRunning_ > 0 ? nowMicros - compactionStartMicros_ : 0);
}

void HostCore::WaitForWork(uint64_t deadlineMicros) {
  // Only the session's thread replaces the waiter, so it stays while this thread waits on it;
  // the lock is not held across the wait, which WakeUp must be able to end.
  BusWaiter* waiter;
  {
    platform::MutexLock guard(&waiterLock_);
    waiter = waiter_.get();
  }
  if (waiter != nullptr) {
    waiter->WaitUntil(deadlineMicros);
  } else if (deadlineMicros != platform::kNoDeadline) {
    // Detached: no result can come, only the deadline.
    const uint64_t now = platform::MonotonicMicros();
    if (deadlineMicros > now) platform::CurrentClock().SleepMicros(deadlineMicros - now);
  }
}

void HostCore::PumpUntil(const std::function<bool()>& done) {
  for (;;) {
    Pump();
    if (done()) return;
    WaitForWork(NextPollMicros());
  }
}

void HostCore::BeforeCachesReleased() {
  // The result queue is a queue: everything posted before the request that follows is shown now,
  // while the account's caches still serve its lines, and whatever is shown after it is that
  // request's or a later one's.
  Pump();
  isSessionEnding_ = accountCachesOpen_;
  accountCachesOpen_ = false;
  for (HostRoom* room : rooms_) room->BeforeCachesReleased();
  // Rooms may have pumped meanwhile: those results, too, came before the request.
  std::erase_if(unclaimed_, [](const Unclaimed& result) { return result.ofSession; });
}

uint64_t HostCore::NextPollMicros() {
  uint64_t next = platform::kNoDeadline;
  for (HostRoom* room : rooms_) next = platform::EarlierDeadline(next, room->NextPollMicros());
  return next;
}

void HostCore::WakeUp() {
  platform::MutexLock guard(&waiterLock_);
  if (waiter_ != nullptr) waiter_->Wake();
}

void HostCore::PrintLine(const std::string& text) {
  out_ << LocalClockText() << " " << text << "\n" << std::flush;
}

void HostCore::ShowOwn(int code) {
  PrintLine(ResultCodeName(code));
  AddUnclaimed({code, /*refused=*/false, /*ofSession=*/false});
}

void HostCore::ShowResult(int code, const std::string& data) { Show(code, data); }

void HostCore::PrintError(const std::string& text) {
  ++errors_;
  err_ << LocalClockText() << " error: " << text << "\n" << std::flush;
}

void HostCore::Post(int code, const std::string& data) { bus_->Post(code, data); }

bool HostCore::RequireLogin(std::string_view what) {
  // The user id stays until the Switch's release takes the login user's cache out, after the
  // account's other caches are gone: the session's own span says whether they may be used.
  ILoginUserCache* loginUser = caches_->GetLoginUserCache();
  const bool isKnown = loginUser != nullptr && loginUser->GetUserID() != 0;
  if (isKnown && accountCachesOpen_) return true;
  PrintError(std::string(what) +
             (isKnown && isSessionEnding_ ? ": the session is ending" : ": not logged in"));
  return false;
}

bool HostCore::RequireGroup(std::string_view what, uint32_t groupId) {
  std::vector<MyGroupInfo> groups;
  if (ICacheMyGroup* myGroups = caches_->GetCacheMyGroup()) myGroups->GetMyGroups(groups);
  for (const MyGroupInfo& group : groups) {
    if (static_cast<uint32_t>(group.groupId) == groupId) return true;
  }
  PrintError(std::string(what) + ": not a member of group " + std::to_string(groupId) +
             " (groups lists them)");
  return false;
}

bool HostCore::RequireKnownGroup(std::string_view what, uint32_t groupId) {
  ICacheMyGroup* groups = caches_->GetCacheMyGroup();
  if (groups != nullptr && groups->GetMyGroupInfo(static_cast<int>(groupId), nullptr) != 0) {
    return true;
  }
  PrintError(std::string(what) + ": no group " + std::to_string(groupId) +
             " here (groups lists them)");
  return false;
}

bool HostCore::RequireOnline(std::string_view what) {
  if (!RequireLogin(what)) return false;
  if (isOffline_) {
    PrintError(std::string(what) +
               ": offline: the connection is closed (a status from 1 to 4 opens it again)");
    return false;
  }
  if (IsLinkUp()) return true;
  // The Switch's status drops the moment a loss is found; the server's own notice of it comes
  // 30 to 90 s later, and an offer made meanwhile would vanish.
  PrintError(std::string(what) +
             ": the connection to the server is down (try again once it is back)");
  return false;
}

bool HostCore::IsLinkUp() {
  if (isOffline_ || caches_ == nullptr) return false;
  INetStatusCache* netStatus = caches_->GetNetStatusCache();
  return netStatus != nullptr && netStatus->GetNetStatus() == kNetStatusConnected;
}

bool HostCore::RequireKnownUser(std::string_view what, uint32_t userId) {
  ICacheFriend* friends = caches_->GetCacheFriend();
  if (friends != nullptr && friends->IsKnown(static_cast<int>(userId))) return true;
  ILoginUserCache* loginUser = caches_->GetLoginUserCache();
  if (loginUser != nullptr && static_cast<uint32_t>(loginUser->GetUserID()) == userId) return true;
  PrintError(std::string(what) + ": no user " + std::to_string(userId) +
             " is known here (contacts lists them)");
  return false;
}

bool HostCore::RequirePeerOnline(std::string_view what, uint32_t userId,
                                 std::string_view whenOffline) {
  ICacheFriend* friends = caches_->GetCacheFriend();
  const int id = static_cast<int>(userId);
  if (friends == nullptr || !friends->IsKnown(id)) {
    PrintError(std::string(what) + ": no user " + std::to_string(userId) +
               " is known here (contacts lists them)");
    return false;
  }
  if (friends->GetFriendInfo(id).onlineStatus != kOnlineStatusOffline) return true;
  PrintError(std::string(what) + ": " + std::to_string(userId) + " is offline" +
             std::string(whenOffline));
  return false;
}

bool HostCore::RequireOfferableFile(std::string_view what, const std::string& nativePath) {
  const FileOffer offer = CheckOfferableFile(platform::PathText::FromNative(nativePath));
  if (offer == FileOffer::kOfferable) return true;
  PrintError(std::string(what) + ": " + QuoteEscaped(nativePath) +
             " cannot be sent: " + FileOfferText(offer));
  return false;
}

bool HostCore::RequireTargetFolder(std::string_view what, const std::string& nativePath) {
  const size_t slash = nativePath.rfind('/');
  // The readers take absolute paths only; "/name" lies in the root folder.
  const std::string folder = slash == 0 ? "/" : nativePath.substr(0, slash);
  std::string why;
  if (!platform::IsDirectory(platform::PathText::FromNative(folder))) {
    why = "no such folder";
  } else if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    why = std::strerror(errno);
  } else {
    return true;
  }
  PrintError(std::string(what) + ": the folder " + QuoteEscaped(folder) +
             " cannot take the file: " + why);
  return false;
}

void HostCore::Wait(const Command& command) {
  // A wait that fails is an error line like any other: the run goes on (a script that must stop
  // there runs with --stop-on-error).
  switch (WaitFor(command.code, command.timeoutMs)) {
    case Waited::kCame:
      break;
    case Waited::kRefused:
      PrintError("wait: " + ResultCodeName(command.code) + " came as a refusal");
      break;
    case Waited::kTimedOut:
      PrintError("wait: no " + ResultCodeName(command.code) + " within " +
                 std::to_string(command.timeoutMs) + " ms");
      break;
  }
}

void HostCore::Quit(const Command& /*command*/) { quitAsked_ = true; }

void HostCore::Help(const Command& /*command*/) { out_ << HelpText() << std::flush; }

}  // namespace velotrix::host
