/*
 * Does the messenger's share of an update: it leaves the settings, starts the updater, holds the
 * lock that says the messenger runs, and listens for the word that an update is ready. The
 * settings have to be written before the updater is started, since it reads them once, early in
 * its run. The listening window lives on a thread of its own, found by the updater through a
 * window property rather than a handle. That thread counts messages in an atomic, while the
 * callback and the handle are set before the caller gets the object.
 */
#include "renewer/renewer_link.h"

#include <future>
#include <utility>

#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace velotrix::renewer {

Status WriteUpdaterSettings(const UpdaterSettings& settings, std::u16string settingsFolder) {
  // An empty folder means this user's own one, the place to name another being a caller with its
  // own folder.
  if (settingsFolder.empty()) {
    Result<std::u16string> folder = RenewdateFolder();
    if (!folder.ok()) return folder.status();
    settingsFolder = *folder;
  }
  // The writer refuses line breaks, so one bad value fails the whole call and no file is written.
  return WriteRenewdateFile(settingsFolder,
                            {{kKeyVersionListUrl, settings.versionListUrl},
                             {kKeyCurrentVersion, settings.currentVersion},
                             {kKeyVersionDownloadUrl, settings.versionDownloadUrl},
                             {kKeyDownloadUrl, settings.downloadUrl},
                             {kKeyProxyType, Utf8ToUnicode(std::to_string(settings.proxyType))},
                             {kKeyProxyHostAndPort, settings.proxyHostAndPort},
                             {kKeyProxyLogin, settings.proxyLogin},
                             {kKeyProxyPassword, settings.proxyPassword}});
}

namespace {

// The updater's argument vector. Errors: a version holding a blank; no program folder.
Result<std::vector<std::string>> UpdaterArguments(std::u16string_view targetVersion, int mode,
                                                  int fullFlag, std::string program) {
  // The updater splits its command line at blanks.
  if (targetVersion.find(u' ') != std::u16string_view::npos) {
    // With mode 0 and flag 0, the version "2.0 1" would arrive as "2.0 1 0 0" and be split into
    // version "2.0", mode 1 and flag 0.
    return Status::Error("updater: a version holds a blank");
  }
  if (program.empty()) {
    Result<std::string> folder = platform::ExecutableDirNative();
    if (!folder.ok()) return folder.status();
    // By default the updater is the program "renewer" in the folder of the running program.
    program = *folder + "/renewer";
  }
  return std::vector<std::string>{std::move(program), UnicodeToUtf8(targetVersion),
                                  std::to_string(mode), std::to_string(fullFlag)};
}

}  // namespace

Status StartUpdater(std::u16string_view targetVersion, int mode, int fullFlag,
                    std::string program) {
  Result<std::vector<std::string>> argv =
      UpdaterArguments(targetVersion, mode, fullFlag, std::move(program));
  if (!argv.ok()) return argv.status();
  // Only a failure to start is told; use UpdaterRun::Start where the exit status matters.
  return platform::SpawnDetached(*argv).status();
}

Result<std::unique_ptr<UpdaterRun>> UpdaterRun::Start(std::u16string_view targetVersion, int mode,
                                                      int fullFlag, std::string program) {
  Result<std::vector<std::string>> argv =
      UpdaterArguments(targetVersion, mode, fullFlag, std::move(program));
  if (!argv.ok()) return argv.status();
  Result<std::shared_ptr<platform::ProgramWatch>> watch = platform::SpawnWatched(*argv);
  if (!watch.ok()) return watch.status();
  return std::unique_ptr<UpdaterRun>(new UpdaterRun(std::move(*watch)));
}

std::optional<int> UpdaterRun::TakeExitStatus() {
  const std::optional<int> status = watch_->ExitStatus();
  // The flag is set only when a status exists, because the test before it stops the expression.
  // Asking too early therefore uses nothing up, and of several threads asking at once just one
  // gets the status.
  if (!status || taken_.exchange(true, std::memory_order_acq_rel)) return std::nullopt;
  return status;
}

Result<platform::LockFile> HoldMessengerInstance() {
  // A good Result is not enough: callers must also ask IsHeld(), which is false when another
  // messenger of the edition has the lock. Releasing the returned object gives the lock up.
  return platform::LockFile::TryAcquire(AppendProductSuffix(kMessengerInstanceName));
}

Status CarryUpdateReadyProperty(platform::Hwnd window) {
  return platform::SetWindowProperty(window, AppendProductSuffix(kUpdateReadyProperty));
}

namespace {

constexpr char16_t kUpdateReadyClass[] = u"VelotrixUpdateReady";

}  // namespace

intptr_t UpdateReadyWindow::Proc(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                                 intptr_t lParam) {
  // Null until Start has stored the object, so messages sent while the window is being made fall
  // through to the default handling.
  auto* self = reinterpret_cast<UpdateReadyWindow*>(platform::GetWindowUserData(window));
  if (self != nullptr && message == kWmUpdateReady) {
    // Counted before the callback runs, so a callback that takes the count finds this message in
    // it.
    self->updateReady_.fetch_add(1, std::memory_order_acq_rel);
    // Runs on the window's thread. The callback must not destroy this object, because the
    // destructor joins that same thread.
    if (self->onUpdateReady_) self->onUpdateReady_();
    return 0;
  }
  if (message == platform::kWmClose) {
    platform::DestroyWindow(window);
    // Ends the loop in Start's thread, which the destructor is waiting to join.
    platform::PostQuitMessage(0);
    return 0;
  }
  return platform::DefWindowProc(window, message, wParam, lParam);
}

Result<std::unique_ptr<UpdateReadyWindow>> UpdateReadyWindow::Start(
    std::function<void()> onUpdateReady) {
  std::unique_ptr<UpdateReadyWindow> self(new UpdateReadyWindow());
  self->onUpdateReady_ = std::move(onUpdateReady);
  platform::RegisterWindowClass(kUpdateReadyClass, &UpdateReadyWindow::Proc);
  std::promise<Status> started;
  std::future<Status> ready = started.get_future();
  UpdateReadyWindow* const raw = self.get();
  // The window is made on the thread that runs its loop, since a window's messages go to the
  // thread that created it.
  self->thread_ = std::thread([raw, started = std::move(started)]() mutable {
    const platform::Hwnd window =
        platform::CreateWindow(kUpdateReadyClass, u"Velotrix", 0, 0, 0, 0, 0, {}, nullptr);
    Status status = window ? Status::Ok() : Status::Error("updater: cannot make the window");
    if (status.ok()) {
      // The object is stored before the property is set: once the property is there, an updater
      // can find the window and post to it.
      platform::SetWindowUserData(window, reinterpret_cast<intptr_t>(raw));
      status = CarryUpdateReadyProperty(window);
      if (!status.ok()) platform::DestroyWindow(window);
    }
    // Written before the promise is fulfilled, so the handle is visible to the caller after
    // ready.get() and to the destructor without a lock.
    raw->window_ = window;
    const bool ok = status.ok();
    started.set_value(std::move(status));
    if (!ok) return;
    platform::Message message;
    while (platform::GetMessage(&message)) platform::DispatchMessage(message);
  });
  Status status = ready.get();
  if (!status.ok()) {
    // The thread returns without a loop in this case. Joining here leaves it not joinable, so the
    // destructor posts nothing to a window that is gone.
    self->thread_.join();
    return status;
  }
  return self;
}

UpdateReadyWindow::~UpdateReadyWindow() {
  if (!thread_.joinable()) return;
  // The window ends its thread's loop when it closes; a window already gone left no loop behind.
  platform::PostMessage(window_, platform::kWmClose, 0, 0);
  thread_.join();
}

}  // namespace velotrix::renewer
