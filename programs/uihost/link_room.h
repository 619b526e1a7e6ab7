// LinkRoom: velotrix-host as the messenger the URL handler looks for: it holds the edition's
// single-instance lock (an updater waits for it before it installs) and a main window with the
// property the handler looks for, and once logged in it serves the handler's pipe: a link's open
// chat shows the chat with that contact. A link given on the command line opens once the first
// login completes. The session's thread runs the room; the pipe's serving thread reads the
// account list under its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "hookline/hookline_link.h"
#include "host_room.h"
#include "login_room.h"
#include "platform/lock_file.h"
#include "platform/mutex.h"
#include "platform/window.h"

namespace velotrix::host {

class HostCore;

class LinkRoom final : public HostRoom, public LoginFollower {
 public:
  // `core` outlives the room.
  explicit LinkRoom(HostCore& core) : core_(core) {}
  LinkRoom(const LinkRoom&) = delete;
  LinkRoom& operator=(const LinkRoom&) = delete;

  // The instance lock and the main window with its property. An error, and neither, when
  // another messenger of the edition runs with this data folder (its databases are in use) or
  // the lock cannot be taken; a main window without its property is an error line only.
  [[nodiscard]] Status BecomeTheMessenger();
  // Keeps `link` (UTF-8: the link text the URL handler starts the messenger with) to open once a
  // login completes. An error line says why when it is no link, or, at the exit, that no login
  // completed.
  void OpenLinkOnceLoggedIn(const std::string& link);

  // LoginFollower: the accounts the handler is told of, and the pipe served from the first login
  // on; then the link given at the start.
  void OnLoginCompleting() override;
  void OnLoggedIn() override;

  void BeforeShown(int code, const std::string& data) override;
  void Poll() override;
  uint64_t NextPollMicros() override;
  void BeforeExit() override;
  void AfterExit() override;

 private:
  void OpenFromLink(const hookline::LinkRequest& request);
  void OpenChatFromLink(const hookline::LinkRequest& request);

  HostCore& core_;
  platform::LockFile instance_;
  platform::Hwnd mainWindow_;
  // The own account as the handler's account list gives it (GBK): what its requests name.
  std::string linkAccount_;
  // Read by the link's serving thread at each get-user.
  platform::Mutex linkAccountsLock_;
  std::vector<hookline::LinkAccount> linkAccounts_ VELOTRIX_GUARDED_BY(linkAccountsLock_);
  // Serves after the accounts it reads, and stops before them.
  std::unique_ptr<hookline::HooklineLink> link_;
  // Requests the serving thread announced (each then wakes the session), and those taken.
  std::atomic<uint64_t> announcedRequests_{0};
  uint64_t takenRequests_ = 0;
  // The link of the command line until the first completed login opens it; empty then.
  std::u16string pendingLink_;
};

}  // namespace velotrix::host
