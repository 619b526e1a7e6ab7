// LoginRoom: velotrix-host's session with the server: logging in, out and offline, the presence,
// the installed version, and the login's answer as the user interface gives it: the two login
// records go to the caches (common.db), and the completed login is followed by the unread
// counts, one line per contact ("  unread from 1001: 3") and per group ("  unread in group 5001:
// 2") that has unread messages, and by the load-after-login request. Session thread only.
#pragma once

#include <string>

#include "host_commands.h"
#include "host_room.h"

namespace velotrix::host {

class HostCore;

// What follows each completed login.
class LoginFollower {
 public:
  virtual ~LoginFollower() = default;
  // The result that completes a login is about to be shown: whoever reads its line may act on
  // the login at once.
  virtual void OnLoginCompleting() = 0;
  // That result was shown, the unread counts are asked for and the load-after-login request is
  // posted.
  virtual void OnLoggedIn() = 0;
};

// The unread counts of a completed login.
class UnreadCounts {
 public:
  virtual ~UnreadCounts() = default;
  // Shows them, marking nothing read.
  virtual void ShowUnreadCounts() = 0;
};

class LoginRoom final : public HostRoom {
 public:
  // `core`, `follower` and `unread` outlive the room.
  LoginRoom(HostCore& core, LoginFollower& follower, UnreadCounts& unread)
      : core_(core), follower_(follower), unread_(unread) {}

  // login ACCOUNT PASSWORD [STATUS]: refused while logged in or while a login is under way.
  void Login(const Command& command);
  // logout: gives up a login under way as well.
  void Logout(const Command& command);
  void SetStatus(const Command& command);
  // version VERSION: the installation's, known before any login.
  void SetVersion(const Command& command);
  void GoOffline(const Command& command);
  void ResetStatus(const Command& command);

  void BeforeShown(int code, const std::string& data) override;
  void AfterShown(int code, const std::string& data) override;

 private:
  HostCore& core_;
  LoginFollower& follower_;
  UnreadCounts& unread_;
  // A login was asked for and its outcome has not come yet.
  bool loginPending_ = false;
  // The login records came: the next UICODE_LOGIN_STATE completes the login.
  bool loginRecordsSeen_ = false;
};

}  // namespace velotrix::host
