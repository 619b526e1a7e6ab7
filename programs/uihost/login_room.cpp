#include "login_room.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host_core.h"
#include "host_results.h"
#include "host_session.h"
#include "platform/clock.h"
#include "platform/path_text.h"
#include "platform/system_info.h"
#include "public/account_folder.h"
#include "public/bus_codes.h"
#include "public/edition.h"
#include "public/pbGenerated/msg.ui.pb.h"
#include "public/pbGenerated/pb_io.h"
#include "public/string_conversion.h"
#include "stowbase/cache_data.h"
#include "stowbase/cache_sys.h"
#include "stowbase/common_set.h"
#include "stowbase/friend_info.h"
#include "stowbase/last_login.h"
#include "stowbase/login_user_cache.h"
#include "stowbase/net_status_cache.h"

namespace velotrix::host {

std::string FetchesText(const std::string& fetches) {
  std::string text;
  size_t start = 0;
  while (start <= fetches.size()) {
    const size_t comma = std::min(fetches.find(',', start), fetches.size());
    const std::string_view fetch = std::string_view(fetches).substr(start, comma - start);
    if (!text.empty()) text += ", ";
    if (fetch == "one-to-one") {
      text += "one-to-one chats";
    } else if (!fetch.empty() && fetch.find_first_not_of("0123456789") == std::string_view::npos) {
      text += "group " + std::string(fetch);
    } else {
      text += EscapeControls(fetch);
    }
    start = comma + 1;
  }
  return text;
}

namespace {

constexpr char kLoginUnderWay[] =
    "login: a login is under way (wait for UICODE_LOGIN_STATE, or logout)";

}  // namespace

void LoginRoom::Login(const Command& command) {
  if (waitingLogin_) {
    core_.PrintError(kLoginUnderWay);
    return;
  }
  if (!isLoggingOut_) {
    (void)StartLogin(command);
    return;
  }
  // The account stays logged in until the Switch released its caches, at the log-out's end: the
  // checks would refuse the login now.
  waitingLogin_ = command;
  isOutcomeOwed_ = true;
  waiter_.OnLoginAsked();
  core_.PrintLine("login: waits for the log-out to end");
}

bool LoginRoom::StartLogin(const Command& command) {
  ILoginUserCache* loginUser = core_.Caches().GetLoginUserCache();
  if (loginUser != nullptr && loginUser->GetUserID() != 0) {
    FriendInfo self;
    loginUser->GetSelfInfo(self);
    core_.PrintError("login: already logged in as " + QuoteEscaped(self.userName) +
                     " (logout first)");
    return false;
  }
  if (loginPending_) {
    core_.PrintError(kLoginUnderWay);
    return false;
  }
  // Where the user name names the account's folder, a name that cannot be one folder, or is too
  // long for the databases' paths, is known now: refused before the login, never a login whose
  // files cannot open.
  std::string messageFolder;
  if (ICommonSet* common = core_.Caches().GetCommonSet()) common->GetMsgSavePath(messageFolder);
  if (Status fits =
          CheckAccountFolder(core_.Caches().GetProductType(), messageFolder, command.account);
      !fits.ok()) {
    core_.PrintError("login: " + fits.message());
    return false;
  }
  // A login releases the caches of the account before it opens another's.
  core_.BeforeCachesReleased();
  loginPending_ = true;
  loginAccount_ = command.account;
  msg::ui::Login login;
  login.set_domain(std::string());
  login.set_platformtype(0);
  login.set_status(command.status);
  login.set_username(command.account);
  login.set_userpass(command.password);
  login.set_autologin(false);
  login.set_rememberpassword(false);
  login.set_internalversion(std::string());
  loginRecordsSeen_ = false;
  core_.SetOffline(false);
  isOutcomeOwed_ = true;
  waiter_.OnLoginAsked();
  core_.Post(UIREQ_LOGIN, pb::Serialize(login));
  return true;
}

void LoginRoom::Logout(const Command& /*command*/) {
  if (waitingLogin_) {
    // The log-out it waits for is under way: only the login is given up.
    waitingLogin_.reset();
    EndLogin(/*completed=*/false);
    return;
  }
  if (!loginPending_ && !core_.RequireLogin("logout")) return;
  core_.BeforeCachesReleased();
  // Told after the moment ended: a wait typed after the log-out finds what it says.
  EndLogin(/*completed=*/false);
  isLoggingOut_ = true;
  core_.Post(UIREQ_LOGOUT, std::string());
}

void LoginRoom::DropWaitingLogin() {
  if (!waitingLogin_) return;
  waitingLogin_.reset();
  core_.PrintLine("login: dropped: the run ends before the log-out did");
  EndLogin(/*completed=*/false);
}

void LoginRoom::EndLogin(bool completed) {
  if (waitingLogin_ || !std::exchange(isOutcomeOwed_, false)) return;
  waiter_.OnLoginEnded(completed);
}

void LoginRoom::SetStatus(const Command& command) {
  if (!core_.RequireLogin("status")) return;
  // Status 0 closes the connection, any other opens it again.
  core_.SetOffline(command.status == kOnlineStatusOffline);
  core_.Post(UIREQ_SET_STATUS, std::to_string(command.status));
}

void LoginRoom::SetVersion(const Command& command) {
  core_.Post(UIREQ_SET_VERSION, command.version);
}

void LoginRoom::GoOffline(const Command& /*command*/) {
  if (!core_.RequireLogin("offline")) return;
  core_.SetOffline(true);
  core_.Post(UIREQ_GO_OFFLINE, std::string());
}

void LoginRoom::ResetStatus(const Command& /*command*/) {
  if (!core_.RequireLogin("resetstatus")) return;
  core_.Post(UIREQ_RESET_OWN_STATUS, std::string());
}

namespace {

// Where a saved account's files are, as the data manager names the folder (by the user name in
// the inner edition, else by the number; platform::ShownPath), or why the account has no folder of
// its own.
Result<std::string> SavedAccountFolder(ICacheData& caches, const LoginUserRecord& account) {
  std::string messageFolder;
  if (ICommonSet* common = caches.GetCommonSet()) common->GetMsgSavePath(messageFolder);
  ICacheSys* sys = caches.GetCacheSys();
  const bool byName = sys != nullptr && sys->GetInstallType() == kEditionInner;
  Result<std::string> folder =
      AccountFolderText(messageFolder, byName ? account.userName : account.userNum);
  if (!folder.ok()) return folder.status();
  return platform::ShownPath(platform::PathText(Utf8ToUnicode(*folder)));
}

}  // namespace

void LoginRoom::ListSavedAccounts(const Command& /*command*/) {
  ILoginUserCache* loginUser = core_.Caches().GetLoginUserCache();
  if (loginUser == nullptr) {
    core_.PrintError("accounts: the saved accounts cannot be read");
    return;
  }
  std::map<int, std::vector<LoginUserRecord>> saved;
  loginUser->GetSavedAccounts(saved);
  size_t count = 0;
  for (const auto& [platformType, accounts] : saved) {
    for (const LoginUserRecord& account : accounts) {
      ++count;
      const Result<std::string> folder = SavedAccountFolder(core_.Caches(), account);
      core_.PrintLine(
          "  saved " + QuoteEscaped(account.userName) + " user " + std::to_string(account.userID) +
          ": " + (folder.ok() ? "folder " + *folder : "no folder of its own: " + folder.message()));
    }
  }
  core_.PrintLine("  (" + std::to_string(count) + " saved accounts)");
}

void LoginRoom::Unsave(const Command& command) {
  ILoginUserCache* loginUser = core_.Caches().GetLoginUserCache();
  if (loginUser == nullptr) {
    core_.PrintError("unsave: the saved accounts cannot be read");
    return;
  }
  // Its folder holds the files the session has open.
  if ((loginPending_ || loginUser->GetUserID() != 0) && command.account == loginAccount_) {
    core_.PrintError("unsave: " + QuoteEscaped(command.account) +
                     " is logged in here (logout first)");
    return;
  }
  std::map<int, std::vector<LoginUserRecord>> saved;
  loginUser->GetSavedAccounts(saved);
  bool found = false;
  for (const auto& [platformType, accounts] : saved) {
    for (const LoginUserRecord& account : accounts) {
      if (account.userName != command.account) continue;
      found = true;
      std::string said = "  unsaved " + QuoteEscaped(account.userName);
      if (command.withFolder) {
        const Result<std::string> folder = SavedAccountFolder(core_.Caches(), account);
        said += folder.ok() ? " and its folder " + *folder
                            : "; no folder went, it has none of its own: " + folder.message();
      }
      // A name with no folder of its own deletes none (ILoginUserCache::DeleteSavedAccount).
      loginUser->DeleteSavedAccount(platformType, account.userName, command.withFolder);
      core_.PrintLine(said);
    }
  }
  if (!found) core_.PrintError("unsave: no account " + QuoteEscaped(command.account) + " is saved");
}

void LoginRoom::BeforeShown(int code, const std::string& data) {
  switch (code) {
    case UICODE_LOGIN_USER_RECORD:
      if (ILoginUserCache* loginUser = core_.Caches().GetLoginUserCache()) {
        loginUser->SaveAccount(data);
      }
      loginRecordsSeen_ = true;
      break;
    case UICODE_LAST_LOGIN_RECORD:
      if (ILastLogin* lastLogin = core_.Caches().GetLastLogin()) lastLogin->SaveLastLogin(data);
      break;
    case UICODE_LOGIN_STATE:
      loginPending_ = false;
      if (loginRecordsSeen_) follower_.OnLoginCompleting();
      break;
    case UICODE_LOGOUT_DONE:
      isLoggingOut_ = false;
      [[fallthrough]];
    case UICODE_LOGIN_START_FAILED:
    case UICODE_KICK_OUT:
      loginPending_ = false;
      countsDue_ = false;
      isWatchingLink_ = false;
      break;
    default:
      break;
  }
}

void LoginRoom::AfterShown(int code, const std::string& data) {
  // The login's failures are its command's, though they come later: each is an error line.
  if (code == UICODE_LOGIN_START_FAILED) {
    // The library counts loopback as no network: a machine that has nothing else (a test machine,
    // a container) is told how to go on.
    core_.PrintError(platform::IsNetworkAlive()
                         ? "login: the connection cannot start: no login server is set (--server "
                           "HOST:PORT sets one)"
                         : "login: the connection cannot start: no network is up but loopback "
                           "(on a machine with loopback alone, VELOTRIX_NETWORK_ALIVE=1 lets the "
                           "login use it)");
    EndLogin(/*completed=*/false);
    return;
  }
  if (code == UICODE_LOGIN_STATE && IsRefusal(code, data)) {
    core_.PrintError("login: refused: " + LoginRefusalReason(data));
    EndLogin(/*completed=*/false);
    return;
  }
  if (code == UICODE_LOGOUT_DONE || code == UICODE_KICK_OUT) {
    EndLogin(/*completed=*/false);
    return;
  }
  // The kept messages its fetches brought are in and shown: the counts count them. Fetches the
  // server never ended are named; what they bring later is shown as it comes. No failure: the
  // server need not say that it keeps no more.
  if (code == UICODE_LOGIN_FETCH_ENDED && countsDue_) {
    countsDue_ = false;
    if (!data.empty()) {
      core_.PrintLine("login: no end came of the kept messages of " + FetchesText(data) +
                      ": the counts follow, and what comes later is shown as it comes");
    }
    unread_.ShowUnreadCounts();
    return;
  }
  if (code != UICODE_LOGIN_STATE) return;
  if (!loginRecordsSeen_) {
    EndLogin(/*completed=*/false);
    return;
  }
  // The login is complete: without the load-after-login request no offline message is fetched,
  // and the files are not written (it starts the writers).
  loginRecordsSeen_ = false;
  countsDue_ = true;
  isWatchingLink_ = true;
  isLinkLost_ = false;
  nextLinkLookMicros_ = platform::MonotonicMicros() + uint64_t{kLinkLookMs} * 1000;
  core_.Post(UIREQ_LOAD_AFTER_LOGIN, std::string());
  follower_.OnLoggedIn();
  EndLogin(/*completed=*/true);
}

void LoginRoom::Poll() {
  if (waitingLogin_ && !isLoggingOut_) {
    // Here, after the results of the pump: every room has seen the log-out's end.
    const Command command = *std::exchange(waitingLogin_, std::nullopt);
    if (!StartLogin(command)) EndLogin(/*completed=*/false);
  }
  if (!isWatchingLink_) return;
  const uint64_t now = platform::MonotonicMicros();
  if (now < nextLinkLookMicros_) return;
  nextLinkLookMicros_ = now + uint64_t{kLinkLookMs} * 1000;
  INetStatusCache* netStatus = core_.Caches().GetNetStatusCache();
  if (netStatus == nullptr) return;
  // The Switch's status drops the moment a loss is found (the library's own notice of it,
  // UICODE_OFFLINE_SHORT, comes 30 s later) and is back once the login is repeated. A connection
  // the user closed ("offline", status 0) is no loss.
  const int status = netStatus->GetNetStatus();
  if (!isLinkLost_ && (status == kNetStatusReconnecting || status == kNetStatusOfflineReported)) {
    isLinkLost_ = true;
    core_.PrintLine("connection: lost (reconnecting)");
  } else if (isLinkLost_ && status == kNetStatusConnected) {
    isLinkLost_ = false;
    core_.PrintLine("connection: back");
  }
}

uint64_t LoginRoom::NextPollMicros() {
  if (waitingLogin_ && !isLoggingOut_) return platform::MonotonicMicros();
  return isWatchingLink_ ? nextLinkLookMicros_ : platform::kNoDeadline;
}

void LoginRoom::BeforeCachesReleased() {
  countsDue_ = false;
  isWatchingLink_ = false;
}

}  // namespace velotrix::host
