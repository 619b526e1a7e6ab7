/*
 * Makes the host process stand in as the messenger for the URL handler: it takes the instance
 * lock, puts up a property-carrying window, serves the handler's pipe and turns link requests into
 * printed lines. BecomeTheMessenger comes first, since a login starts the pipe only while the lock
 * is held. Requests from the pipe are counted on the serving thread and taken by Poll in the
 * session; a link given at the start waits in pendingLink_ until OnLoggedIn. Both ways end in
 * OpenFromLink. At the end BeforeExit stops the pipe, and AfterExit gives up the window and the
 * lock.
 */
#include "link_room.h"

#include <map>
#include <optional>
#include <utility>

#include "hookline/link_text.h"
#include "hookline/platform_pipe.h"
#include "host_core.h"
#include "platform/clock.h"
#include "public/bus_codes.h"
#include "public/string_conversion.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_friend.h"
#include "stowbase/friend_info.h"
#include "stowbase/login_user_cache.h"

namespace velotrix::host {
namespace {

constexpr char16_t kMainWindowClass[] = u"VelotrixMain";

// The main window only carries the property the URL handler looks for.
intptr_t MainWindowProc(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                        intptr_t lParam) {
  return platform::DefWindowProc(window, message, wParam, lParam);
}

}  // namespace

Status LinkRoom::BecomeTheMessenger() {
  Result<platform::LockFile> instance =
      platform::LockFile::TryAcquire(hookline::MessengerInstanceLockName());
  if (!instance.ok()) return instance.status().WithContext("the messenger's instance lock");
  if (!instance->IsHeld()) {
    // Its databases and its account are the other's: a second login would log that one out.
    return Status::Error(
        "another messenger of this edition runs on this data folder; nothing was done");
  }
  // Kept in the member so that the lock outlives this call; AfterExit releases it.
  instance_ = std::move(*instance);
  platform::RegisterWindowClass(kMainWindowClass, MainWindowProc);
  mainWindow_ = platform::CreateWindow(kMainWindowClass, u"Velotrix", 0, 0, 0, 100, 100,
                                       platform::Hwnd{}, nullptr);
  Status carried = hookline::CarryMessengerWindowProperty(mainWindow_);
  // Only an error line: the lock is held by now, so the host goes on as the messenger and still
  // returns Ok.
  if (!carried) core_.PrintError("the main window: " + carried.message());
  return Status::Ok();
}

// There is one slot: a second acceptable link before the login replaces the first, while a refused
// one leaves it as it was.
void LinkRoom::OpenLinkOnceLoggedIn(const std::string& link) {
  const std::u16string text = Utf8ToUnicode(link);
  if (!hookline::IsLinkAcceptable(text)) {
    core_.PrintError("link: " + QuoteEscaped(link) +
                     " is not a link of the URL handler; nothing is opened");
    return;
  }
  pendingLink_ = text;
  core_.PrintLine("link " + QuoteEscaped(link) + " opens once logged in");
}

void LinkRoom::OnLoginCompleting() {
  if (!instance_.IsHeld()) return;
  FriendInfo self;
  core_.Caches().GetLoginUserCache()->GetSelfInfo(self);
  // Kept in GBK because OpenChatFromLink compares it byte for byte with the account of a request.
  linkAccount_ = Utf8ToGbk(self.userName);
  {
    // The accounts callback below reads the list under the same lock.
    platform::MutexLock guard(&linkAccountsLock_);
    linkAccounts_ = {{linkAccount_, Utf8ToGbk(NameOf(self))}};
  }
  // A pipe from an earlier login is kept: its callback reads linkAccounts_ at each call, so it
  // already gives the new account.
  if (link_ != nullptr) return;
  hookline::HooklineLink::Options options;
  options.accounts = [this] {
    platform::MutexLock guard(&linkAccountsLock_);
    return linkAccounts_;
  };
  // The serving thread wakes the session, whose pump then takes the request (queued just after).
  options.onRequest = [this](const hookline::LinkRequest&) {
    // Counted before the wake-up, so that the woken session finds the count raised; the release
    // pairs with the acquire loads in Poll and NextPollMicros.
    announcedRequests_.fetch_add(1, std::memory_order_release);
    core_.WakeUp();
  };
  Result<std::unique_ptr<hookline::HooklineLink>> link =
      hookline::HooklineLink::Start(std::move(options));
  if (!link) {
    // The login goes on without the pipe; link_ stays null, so the next login tries again.
    core_.PrintError("the URL handler's pipe: " + link.message());
    return;
  }
  link_ = std::move(*link);
}

void LinkRoom::OnLoggedIn() {
  if (pendingLink_.empty()) return;
  // Emptied before it is opened, so that a later login in this process does not open it again.
  const std::u16string link = std::exchange(pendingLink_, std::u16string());
  auto parameter = [&](std::u16string_view key) {
    return UnicodeToGbk(hookline::LinkTextParameter(key, link));
  };
  // The account is the one just logged in, as the handler would have chosen it.
  FriendInfo self;
  core_.Caches().GetLoginUserCache()->GetSelfInfo(self);
  hookline::LinkRequest request;
  request.account = Utf8ToGbk(self.userName);
  if (hookline::VerbOfLink(link) == u"group") {
    request.kind = hookline::LinkRequest::Kind::kOpenGroup;
    request.groupId = parameter(u"groupid");
  } else {
    request.kind = hookline::LinkRequest::Kind::kOpenChat;
    request.domain = parameter(u"domain");
    request.domainUserId = parameter(u"domain_user_id");
    request.username = parameter(u"username");
    request.productId = parameter(u"product_id");
  }
  OpenFromLink(request);
}

// A log-out or a kick withdraws the account but leaves the pipe running; a request that comes then
// is refused in OpenChatFromLink.
void LinkRoom::BeforeShown(int code, const std::string& /*data*/) {
  if (code != UICODE_LOGOUT_DONE && code != UICODE_KICK_OUT) return;
  linkAccount_.clear();
  platform::MutexLock guard(&linkAccountsLock_);
  linkAccounts_.clear();
}

void LinkRoom::Poll() {
  if (link_ == nullptr) return;
  // A request is announced just before it is queued: one announced and not yet taken is waited
  // for a moment.
  for (;;) {
    // With 3 announced and 2 taken, the wait is up to kPollMs; once the third is taken the counts
    // are equal, and a wait of 0 ends the loop.
    const bool announced = takenRequests_ < announcedRequests_.load(std::memory_order_acquire);
    std::optional<hookline::LinkRequest> request = link_->WaitRequest(announced ? kPollMs : 0);
    if (!request) break;
    ++takenRequests_;
    OpenFromLink(*request);
  }
}

// When Poll's wait ran out before an announced request was queued, this deadline brings the
// session back kPollMs later; with the counts equal there is nothing to come back for.
uint64_t LinkRoom::NextPollMicros() {
  return takenRequests_ < announcedRequests_.load(std::memory_order_acquire)
             ? platform::MonotonicMicros() + uint64_t{kPollMs} * 1000
             : platform::kNoDeadline;
}

void LinkRoom::BeforeExit() {
  if (!pendingLink_.empty()) {
    core_.PrintError("link " + QuoteEscaped(UnicodeToUtf8(pendingLink_)) +
                     " not opened: no login completed");
    pendingLink_.clear();
  }
  if (link_ != nullptr) {
    // The callbacks hold this room's address, so the pipe ends while the room still exists.
    link_->Stop();
    link_.reset();
  }
}

void LinkRoom::AfterExit() {
  if (mainWindow_ != platform::Hwnd{}) {
    platform::DestroyWindow(mainWindow_);
    mainWindow_ = platform::Hwnd{};
  }
  instance_.Release();  // an updater waiting to install goes on
}

void LinkRoom::OpenFromLink(const hookline::LinkRequest& request) {
  switch (request.kind) {
    case hookline::LinkRequest::Kind::kOpenChat:
      OpenChatFromLink(request);
      break;
    case hookline::LinkRequest::Kind::kOpenGroup:
      core_.PrintLine("link " + request.Describe());
      core_.PrintError("open group: velotrix-host opens no group windows");
      break;
    default:
      break;  // the handler's own traffic
  }
}

void LinkRoom::OpenChatFromLink(const hookline::LinkRequest& request) {
  core_.PrintLine("link " + request.Describe());
  if (!core_.RequireLogin("open chat")) return;
  // The empty check matters after a log-out: a request with an empty account would otherwise equal
  // the cleared linkAccount_.
  if (linkAccount_.empty() || request.account != linkAccount_) {
    core_.PrintError("open chat: the account " + QuoteEscaped(GbkOrBig5ToUtf8(request.account)) +
                     " is not logged in here");
    return;
  }
  ICacheFriend* friends = core_.Caches().GetCacheFriend();
  if (friends == nullptr) return;
  const std::string username = GbkOrBig5ToUtf8(request.username);
  const std::string domain = GbkOrBig5ToUtf8(request.domain);
  const std::string domainUserId = GbkOrBig5ToUtf8(request.domainUserId);
  // A local map, which has to outlive the search: contact points into it until the last line is
  // printed.
  const std::map<int, FriendInfo> contacts = friends->GetFriendMap();
  // The trade platform's own id names the contact first; the user name otherwise.
  auto find = [&](auto matches) -> const FriendInfo* {
    for (const auto& [id, user] : contacts) {
      if (user.groupId != kContactGroupSelf && !user.isDeleted && matches(user)) return &user;
    }
    return nullptr;
  };
  const FriendInfo* contact = nullptr;
  if (!domainUserId.empty()) {
    contact = find([&](const FriendInfo& user) {
      return user.domain == domain && user.domainUserId == domainUserId;
    });
  }
  // Also reached when an id was given but no contact has it in that domain.
  if (contact == nullptr && !username.empty()) {
    contact = find([&](const FriendInfo& user) { return user.userName == username; });
  }
  if (contact == nullptr) {
    core_.PrintError("open chat: no contact " +
                     QuoteEscaped(username.empty() ? domainUserId : username));
    return;
  }
  // The cast prints an id with the top bit set as a positive number: -1 as 4294967295.
  core_.PrintLine("chat " + std::to_string(static_cast<uint32_t>(contact->userId)) + " " +
                  QuoteEscaped(NameOf(*contact)) + " opened");
}

}  // namespace velotrix::host
