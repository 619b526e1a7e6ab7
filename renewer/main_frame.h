// CMainFrame: the updater's main window ("renewer_window" of the "QzRenewer" package) and its
// update engine. In the mode the messenger asked for it fetches the version list from the update
// service, downloads the files that differ from the installed ones (or the full installer) into
// the private staging folder, then installs them, or tells the messenger an update is ready, or
// reports the failure. Threads: the window's own (messages, progress events, tray), the update
// worker (the whole update, message boxes included, with the window as owner) and the tray's
// poller. The worker never waits for the window's thread; closing the window cancels the
// download and joins the worker.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "platform/mutex.h"
#include "renewer/renewdate.h"
#include "renewer_options.h"
#include "tray.h"
#include "version_list.h"
#include "webfetch/webfetch.h"
#include "winbase/window_base.h"

namespace skinweave {
class Package;
}

namespace velotrix::renewer {

inline constexpr uint32_t kWmDownloadEvent = 5123;
inline constexpr uint32_t kBalloonTimer = 1112;
// Asks a running updater's window to come forward (a second updater of the edition posts it).
inline constexpr uint32_t kWmRenewerActivate = platform::kWmUser + 0x301;

// What one run of the updater was asked to do.
struct RenewerRun {
  std::u16string targetVersion;
  int mode = 0;
  int fullFlag = 0;
};

class CMainFrame final : public WindowBase, public webfetch::IHttpAsyncObserver {
 public:
  // `package` ("QzRenewer") must outlive the frame; `options` are resolved (ResolveOptions).
  CMainFrame(RenewerRun run, RenewdateSettings settings, skinweave::Package* package,
             RenewerOptions options);
  ~CMainFrame() override;

  intptr_t HandleMessage(platform::Hwnd window, uint32_t message, uintptr_t wParam,
                         intptr_t lParam) override;
  int OnHttpEvent(webfetch::IHttpTask* task, int kind, intptr_t argument) override;

  // The folders of this run (path texts).
  std::u16string InstallRoot() const;    // programFolder less its last component
  std::u16string StagingFolder() const;  // "tem" in the per-user data folder
  // Ok when the run has its settings and staging folders and they (the staging folder's parent)
  // are still private; the staging folder, the installer and the staged list are used only then.
  Status CheckPrivateFolders() const;
  std::u16string InstallerPath() const;  // staging + "\Velotrix_" + version
  std::u16string EditionDataFolder() const;

  // The skin text of `key` for the edition (key + "_inner" in edition 4, key + "_en" in 5, when
  // the package has it).
  std::u16string GetSkinText(std::u16string_view key) const;

  // Whether the run failed (its reason logged; the failure box too where the mode shows one);
  // final once the window is destroyed. A run the user cancelled or declined has not failed.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }

  // State the tests read.
  int State() const { return state_.load(std::memory_order_acquire); }
  bool ShowAllowed() const { return showAllowed_.load(std::memory_order_acquire); }
  TraySurface& Surface() { return *surface_; }

 private:
  enum class Setup { kContinue, kStop };
  Setup SetupForMode(platform::Hwnd window);
  void OnCreate(platform::Hwnd window);
  void OnDestroy(platform::Hwnd window);
  void OnTrayNotify(intptr_t mouseMessage);
  void OnBalloonTimer();
  void OnDownloadProgress(uint32_t fileSize, uint32_t received, int kind);

  // The worker and what it calls (update_worker.cpp).
  void UpdateWorker();
  void ReportUpdateFailure();
  void RestartMessenger();
  bool IsUpdateAlreadyDownloaded();
  bool RunIncrementalUpdate();
  bool RunFullUpdate();
  bool RunInstaller();
  bool StartDownloader();
  bool Download(const std::u16string& address, const std::u16string& localPath, uint64_t maxBytes);
  // Ok when the target version is newer than the installed one the settings name.
  Status CheckTargetIsNewer() const;
  bool UnsignedListAllowed() const { return options_.allowUnsignedList.value_or(false); }
  Status ParseVersionListBytes(std::string_view bytes);
  Status CollectSectionFiles(const VersionSection& section);
  void Queue(const std::u16string& key, const VersionEntry& entry);
  bool DownloadQueuedFiles();
  // Where the file of the list key `key` is staged, below the staging folder: the key itself,
  // except the edition's system database ("\AppData\sys.db") and the messenger (its name with the
  // edition's tag).
  std::u16string StagedPath(const std::u16string& key) const;
  void FinishDownload(uint32_t waitMs, bool writeFlags, uint32_t flagValue);
  void ClearUpdateFlags();
  bool StopRequested() const { return stopRequested_.load(std::memory_order_acquire); }
  void CloseFromWorker();

  // Progress display; any thread.
  void SetInstallProgress(uint64_t done, uint64_t total);
  void ShowPercent(uint32_t percent);
  void ShowDownloadFinished();

  // Install and restart (update_install.cpp); worker thread.
  bool InstallStagedUpdate();
  bool WaitForMessengerExit();
  // A new file gets `newFileMode`; one that replaces another keeps that one's mode.
  void CopyFolderFiles(const std::u16string& source, const std::u16string& destination,
                       uint32_t newFileMode, bool recordFailures);
  // Ok when every file staged in "bin", "skin", "res" and "AppData" of `staging` is a regular
  // file (never a link) that the staged list `list` names, of the list's size and SHA-256, the
  // list's signature checked again first: the files lay on disk since they were downloaded.
  Status CheckStagedFiles(const std::u16string& staging, std::string_view list) const;
  // Empties and removes the staging folder, keeping the files named in failedCopies_, never
  // following a link (platform::ClearFolderTree). Error when `folder` is a link or no folder: then
  // nothing is touched.
  Status ClearStagingFolder(const std::u16string& folder);
  Status Spawn(const std::vector<std::string>& argv);
  // A line of the run's log (options_.log, else the debugger output); any thread.
  void Log(const std::string& line) const;

  const RenewerRun run_;
  const RenewdateSettings settings_;
  skinweave::Package* const package_;
  const RenewerOptions options_;
  std::unique_ptr<TraySurface> ownSurface_;  // when the options name none
  TraySurface* const surface_;

  Tray tray_;
  std::unique_ptr<CMsgTrayPos> trayPos_;
  std::thread worker_;

  // Set by the window's thread when it closes; the worker checks it between steps.
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> showAllowed_{true};
  std::atomic<bool> progressActive_{true};
  std::atomic<bool> failed_{false};  // set by the worker: the run failed (reported or logged)
  std::atomic<int> state_{0};        // 0 while working, 1 once a download has finished
  std::atomic<int64_t> completedBytes_{0};
  std::atomic<int64_t> expectedBytes_{0};

  // The download object: made by the worker, stopped by the window's thread, destroyed once the
  // worker has been joined.
  platform::Mutex downloaderLock_;
  webfetch::IDownloadObject* downloader_ VELOTRIX_GUARDED_BY(downloaderLock_) = nullptr;

  // Worker only.
  std::map<std::u16string, int32_t> downloadQueue_;       // key -> size; ordinal order
  std::map<std::u16string, std::string> expectedHashes_;  // key -> SHA-256 hex ("" when unsigned)
  std::map<std::u16string, int> failedCopies_;            // names whose copy into place failed
  bool assistNeeded_ = false;  // a "bin" or "skin" file stays staged for the assistant
  uint64_t fileCount_ = 0;
  uint64_t filesCopied_ = 0;
  std::u16string versionListAddress_;
};

}  // namespace velotrix::renewer
