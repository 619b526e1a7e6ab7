// LoginRoom: velotrix-host's session with the server: logging in, out and offline, the presence,
// the installed version, the login's answer as the user interface gives it, and the state of the
// connection while logged in. The two login records go to the caches (common.db); the completed
// login is followed by the load-after-login request, and once the Switch tells that the kept
// messages it fetched are in (UICODE_LOGIN_FETCH_ENDED), by the unread counts, one line per
// contact ("  unread from 1001: 3") and per group ("  unread in group 5001: 2") that has unread
// messages; fetches the server did not end are named on a line before them. A connection lost and
// back is told as it happens ("connection: lost (reconnecting)", "connection: back"), from the
// Switch's net status looked at every kLinkLookMs. The messages the user types while a login is
// under way wait for its outcome (LoginWaiter). A login typed while a log-out is under way waits
// for the log-out's end (UICODE_LOGOUT_DONE) and is then carried out as if typed then. Session
// thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "host_commands.h"
#include "host_room.h"

namespace velotrix {
class IChatRecord;
class ICacheMyGroupMsg;
}  // namespace velotrix

namespace velotrix::host {

class HostCore;

// How often the connection's state is looked at while logged in: a loss is told within this.
inline constexpr uint32_t kLinkLookMs = 250;

// The fetches a UICODE_LOGIN_FETCH_ENDED names as not ended, for the user:
//   "one-to-one,5002" -> "one-to-one chats, group 5002"
std::string FetchesText(const std::string& fetches);

// What follows each completed login.
class LoginFollower {
 public:
  virtual ~LoginFollower() = default;
  // The result that completes a login is about to be shown: whoever reads its line may act on
  // the login at once.
  virtual void OnLoginCompleting() = 0;
  // That result was shown and the load-after-login request is posted.
  virtual void OnLoggedIn() = 0;
};

// What waits for the outcome of a login under way: the user's messages typed meanwhile.
class LoginWaiter {
 public:
  virtual ~LoginWaiter() = default;
  // A login was asked for: what the user sends from now on waits for its outcome.
  virtual void OnLoginAsked() = 0;
  // Its outcome, once per login asked for: `completed`, what waited goes now, before anything
  // typed later; else (refused, not started, given up by a log-out, a kick-out) it never goes.
  virtual void OnLoginEnded(bool completed) = 0;
};

// The unread counts of a completed login.
class UnreadCounts {
 public:
  virtual ~UnreadCounts() = default;
  // Shows them, marking nothing read.
  virtual void ShowUnreadCounts() = 0;
};

// What the unread counts of a login are read from.
class UnreadSource {
 public:
  virtual ~UnreadSource() = default;
  // Per contact and per group: what the caches count unread (the files' unread rows among it;
  // GetUnreadCounts and GetUnreadGroupCounts add to `contacts` and `groups`), plus what was shown
  // since the login: the one-to-one messages and the kept group messages its fetches brought.
  // Each message counts once: one shown while the counts are read is counted by the caches or as
  // shown, never both. `chats` and `groupMsgs` may be null. Any thread.
  virtual void ReadUnreadCounts(IChatRecord* chats, ICacheMyGroupMsg* groupMsgs,
                                std::map<int32_t, int32_t>* contacts,
                                std::map<int32_t, int32_t>* groups) = 0;
};

class LoginRoom final : public HostRoom {
 public:
  // `core`, `follower`, `unread` and `waiter` outlive the room.
  LoginRoom(HostCore& core, LoginFollower& follower, UnreadCounts& unread, LoginWaiter& waiter)
      : core_(core), follower_(follower), unread_(unread), waiter_(waiter) {}

  // login ACCOUNT PASSWORD [STATUS]: refused while logged in or while a login is under way.
  // Typed while a log-out is under way, it waits for the log-out's end (the messages typed
  // meanwhile wait for its outcome), then is carried out, its checks included.
  void Login(const Command& command);
  // logout: gives up a login under way as well, or one waiting for the log-out under way (what
  // waited for either never goes).
  void Logout(const Command& command);
  // The run ends: a login waiting for a log-out is dropped with one line, and what waited for it
  // never goes. Nothing when none waits.
  void DropWaitingLogin();
  void SetStatus(const Command& command);
  // version VERSION: the installation's, known before any login.
  void SetVersion(const Command& command);
  void GoOffline(const Command& command);
  void ResetStatus(const Command& command);
  // accounts: the saved accounts, one line each with the folder of its files ("users\<name>" below
  // the message folder), or, for a name that names no folder of its own, why.
  void ListSavedAccounts(const Command& command);
  // unsave USER_NAME [folder]: forgets the saved account, with its folder when asked; a name
  // without a folder of its own deletes none, and says so. Refused for the account logged in.
  void Unsave(const Command& command);

  void BeforeShown(int code, const std::string& data) override;
  // The login's failures are error lines; its end brings the counts when the Switch says so.
  void AfterShown(int code, const std::string& data) override;
  // Tells a change of the connection's state, looked at every kLinkLookMs while logged in; starts
  // the login that waited for a log-out once it ended.
  void Poll() override;
  uint64_t NextPollMicros() override;
  // The session ends: neither the counts nor the connection are told any more.
  void BeforeCachesReleased() override;
  // As DropWaitingLogin.
  void BeforeExit() override { DropWaitingLogin(); }

 private:
  // Carries out a login: its checks, the release of the account's caches and the request. False,
  // with an error line, when a check refused it.
  bool StartLogin(const Command& command);
  // The outcome of the login asked for, told to the waiter once; nothing while a login waits for
  // a log-out (what is shown meanwhile is of the session that ends).
  void EndLogin(bool completed);

  HostCore& core_;
  LoginFollower& follower_;
  UnreadCounts& unread_;
  LoginWaiter& waiter_;
  // A login was asked for and its outcome has not come yet.
  bool loginPending_ = false;
  // The user name of the login asked for last (its account is logged in while GetUserID is not 0).
  std::string loginAccount_;
  // A log-out was asked of the Switch and its UICODE_LOGOUT_DONE has not been shown yet.
  bool isLoggingOut_ = false;
  // A login typed while a log-out was under way; it goes once the log-out ended, or is dropped by
  // a logout or the run's end (a log-out that never ends holds it until one of those).
  std::optional<Command> waitingLogin_;
  // The waiter has not been told the outcome of the login asked for last.
  bool isOutcomeOwed_ = false;
  // The login records came: the next UICODE_LOGIN_STATE completes the login.
  bool loginRecordsSeen_ = false;
  // A login completed and its unread counts wait for the end of its fetches of kept messages.
  bool countsDue_ = false;
  // Logged in: the connection is looked at; when next (process clock); whether the last look
  // found it lost (told as lost and not yet as back).
  bool isWatchingLink_ = false;
  uint64_t nextLinkLookMicros_ = 0;
  bool isLinkLost_ = false;
};

}  // namespace velotrix::host
