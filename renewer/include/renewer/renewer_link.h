// The messenger's side of the updater, for velotrix-host: writes the updater's settings file,
// starts the updater, holds the messenger's instance lock (the updater installs only once it is
// gone) and carries the "update ready" window property, so the updater's message reaches the
// messenger's window. Safe from any thread.
//
// velotrix-host calls:
//   auto instance = HoldMessengerInstance();              // at start-up, kept until it exits
//   CarryUpdateReadyProperty(mainWindow);                  // once its main window exists
//     (or UpdateReadyWindow::Start(), a window of its own on a thread of its own)
//   WriteUpdaterSettings(settings);                        // when an update is to be fetched,
//   run = UpdaterRun::Start(version, mode, fullFlag);      //   then the updater is started
//   on kWmUpdateReady (4768) to the main window:           // the update is downloaded:
//     ask the user, then StartUpdater(version, 0 or 3, fullFlag) and exit, releasing the lock
//   run->TakeExitStatus() == renewer::kExitUpdateFailed:   // the update failed or was refused:
//     tell the user (the updater's reason is on the standard error both share)
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/lock_file.h"
#include "platform/shell.h"
#include "platform/status.h"
#include "platform/window.h"
#include "renewer/renewdate.h"

namespace velotrix::renewer {

// What the update service setting rows give the updater.
struct UpdaterSettings {
  std::u16string versionListUrl;      // "VersionListURL"
  std::u16string currentVersion;      // "CurrentVerison"
  std::u16string versionDownloadUrl;  // "VersionDownloadUrl"
  std::u16string downloadUrl;         // "DownloadURL"
  int proxyType = 0;                  // "ProxyType": 1 for an HTTP proxy
  std::u16string proxyHostAndPort;    // "host:port"
  std::u16string proxyLogin;
  std::u16string proxyPassword;
};

// Writes "Renewdate.ini" into the private settings folder `settingsFolder` (a path text; empty:
// this user's, renewer::RenewdateFolder()), mode 0600. The updater reads it once and deletes it.
Status WriteUpdaterSettings(const UpdaterSettings& settings, std::u16string settingsFolder = {});

// Starts the updater `program` (native path; empty: "renewer" beside the executables) with the
// target version, the mode (0 install, 1 download quietly, 2 ask first, 3 install what is staged,
// 4 only tell of a new version, 5 download with the window shown) and the full-installer flag.
// Errors: a version holding a blank, a program that cannot be started.
Status StartUpdater(std::u16string_view targetVersion, int mode, int fullFlag,
                    std::string program = {});

// An updater started by the messenger, watched until it ends, so that a failure is told even
// where the updater shows nothing (the quiet mode 1). Safe from any thread.
class UpdaterRun {
 public:
  // Starts the updater as StartUpdater does. Errors as StartUpdater's.
  static Result<std::unique_ptr<UpdaterRun>> Start(std::u16string_view targetVersion, int mode,
                                                   int fullFlag, std::string program = {});

  // nullopt while the updater runs; once it has ended, its exit status, once: later calls give
  // nullopt. renewer::kExitUpdateFailed: the update failed or was refused, or the updater could
  // not run; 0: done, downloaded (kWmUpdateReady came first), or given up by the user.
  std::optional<int> TakeExitStatus();

 private:
  explicit UpdaterRun(std::shared_ptr<platform::ProgramWatch> watch) : watch_(std::move(watch)) {}

  const std::shared_ptr<platform::ProgramWatch> watch_;
  std::atomic<bool> taken_{false};
};

// Takes the messenger's instance lock of the edition; IsHeld() is false when another messenger
// of the edition holds it.
Result<platform::LockFile> HoldMessengerInstance();

// Sets the "update ready" property of the edition on `window`.
Status CarryUpdateReadyProperty(platform::Hwnd window);

// A window carrying the "update ready" property, for a messenger whose own thread runs no window
// loop: a thread of its own runs the window and counts the kWmUpdateReady messages it gets. The
// destructor closes the window and joins the thread. TakeUpdateReady is safe from any thread.
class UpdateReadyWindow {
 public:
  // `onUpdateReady` (may be empty) is called on the window's thread after each message is
  // counted, so that the messenger need not poll; it must stay callable until the destructor.
  // Errors: the window or its property cannot be made.
  static Result<std::unique_ptr<UpdateReadyWindow>> Start(std::function<void()> onUpdateReady = {});
  ~UpdateReadyWindow();
  UpdateReadyWindow(const UpdateReadyWindow&) = delete;
  UpdateReadyWindow& operator=(const UpdateReadyWindow&) = delete;

  // The "update ready" messages that came since the last call.
  int TakeUpdateReady() { return updateReady_.exchange(0, std::memory_order_acq_rel); }

 private:
  UpdateReadyWindow() = default;
  static intptr_t Proc(platform::Hwnd window, uint32_t message, uintptr_t wParam, intptr_t lParam);

  std::atomic<int> updateReady_{0};
  std::function<void()> onUpdateReady_;  // set before the thread starts
  platform::Hwnd window_;                // written by the window's thread before Start returns
  std::thread thread_;
};

}  // namespace velotrix::renewer
