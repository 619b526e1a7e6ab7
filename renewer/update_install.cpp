// Install and restart: the staged files go over the installation once the messenger has ended.
#include "main_frame.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/lock_file.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "skinweave/skinweave.h"

namespace velotrix::renewer {
namespace {

constexpr int kMessengerProbes = 15;
constexpr uint32_t kMessengerProbeMs = 200;
constexpr uint32_t kRetryCancelInformation = 0x45;

uint64_t CountFiles(const std::u16string& folder) {
  Result<std::vector<platform::FolderEntry>> entries = platform::ListFolder(folder);
  if (!entries.ok()) return 0;
  uint64_t count = 0;
  for (const platform::FolderEntry& entry : *entries) {
    count += entry.isFolder ? CountFiles(folder + u"\\" + entry.name) : 1;
  }
  return count;
}

}  // namespace

bool CMainFrame::InstallStagedUpdate() {
  if (run_.mode != 0 && run_.mode != 3) return true;
  SetInstallProgress(0, 1);
  if (!WaitForMessengerExit()) return true;
  const std::u16string staging = StagingFolder();
  // Staged files are taken only from folders no one else can have written, and the version names
  // the staged list: a name that leads elsewhere reads as no list.
  Status privateFolders = CheckPrivateFolders();
  if (privateFolders.ok()) privateFolders = PreparePrivateFolder(staging);
  Result<std::string> list =
      !privateFolders.ok() ? Result<std::string>(privateFolders)
      : IsPlainFileName(run_.targetVersion)
          ? platform::ReadWholeFile(staging + u"\\" + run_.targetVersion + u".xml",
                                    kMaxVersionListBytes)
          : Result<std::string>::Error("target version is not a plain name");
  // Nothing is installed unless all of it is what the signed list names.
  Status staged = list.ok() ? CheckStagedFiles(staging, *list) : list.status();
  if (!staged.ok()) {
    Log("staged update: " + staged.message());
    ClearUpdateFlags();
    return false;
  }
  fileCount_ = CountFiles(staging);
  filesCopied_ = 0;
  failedCopies_.clear();
  assistNeeded_ = false;
  const std::u16string root = InstallRoot();
  CopyFolderFiles(staging + u"\\bin", root + u"\\bin", kNewProgramFileMode, true);
  CopyFolderFiles(staging + u"\\skin", root + u"\\skin", kNewDataFileMode, true);
  assistNeeded_ = !failedCopies_.empty();
  CopyFolderFiles(staging + u"\\res", root + u"\\res", kNewDataFileMode, true);
  const std::u16string dataFolder = EditionDataFolder();
  // Readable by the messenger of each user, written by none but this one whatever the umask; in
  // the folder every user of the machine shares, with the sharing its parent gives.
  if (!platform::IsDirectory(dataFolder)) {
    (void)platform::CreateDirectories(dataFolder,
                                      platform::Paths::FromEnvironment().MachineDataShared()
                                          ? platform::NewEntries::kSharedAsParent
                                          : platform::NewEntries::kOwnerWritesOnly);
  }
  CopyFolderFiles(staging + u"\\AppData", dataFolder.substr(0, dataFolder.size() - 1),
                  kNewDataFileMode, true);

  // Installed only once every file is in place; until then the update stays marked downloaded.
  if (failedCopies_.empty()) {
    Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
    const std::u16string key = AppendProductSuffix(kUpdateFlagsKey);
    if (store.ok() &&
        store->CreateKey(platform::Hive::kCurrentUser, key, platform::KeyLifetime::kVolatile)
            .ok()) {
      (void)store->SetValue(platform::Hive::kCurrentUser, key, u"bInstall",
                            platform::RegistryValue::Number(1));
      (void)store->DeleteValue(platform::Hive::kCurrentUser, key, u"bUpdate");
    }
  }
  (void)ClearStagingFolder(staging);
  SetInstallProgress(1, 1);
  if (skinweave::Plugin* text = GetPluginByName(hwnd, u"renewer_window_static_installprogress")) {
    text->SetText(package_->GetText(u"renewer_ProgressFinish"));
    Plugin_Redraw(text, 1);
  }
  // Not installed whole: a failure, told by its log lines (the assistant, started below, finishes
  // what stays staged of "bin" and "skin").
  if (!failedCopies_.empty()) {
    failed_.store(true, std::memory_order_release);
    for (const auto& [name, failed] : failedCopies_) {
      Log("not installed, kept staged: " + UnicodeToUtf8(name));
    }
  }
  if (assistNeeded_) {
    (void)Spawn(
        {options_.assistProgram, platform::NativePathFromWide(staging + u"\\bin").value_or("")});
  } else {
    platform::SleepMs(1000);
    RestartMessenger();
  }
  return true;
}

bool CMainFrame::WaitForMessengerExit() {
  const std::u16string messenger = AppendProductSuffix(kMessengerInstanceName);
  for (;;) {
    for (int probe = 0; probe < kMessengerProbes; ++probe) {
      if (!platform::LockFile::IsHeldAnywhere(messenger)) {
        showAllowed_.store(true, std::memory_order_release);
        platform::ShowWindow(hwnd, true);
        return true;
      }
      if (StopRequested()) return false;
      platform::SleepMs(kMessengerProbeMs);
    }
    showAllowed_.store(false, std::memory_order_release);
    platform::ShowWindow(hwnd, false);
    if (StopRequested()) return false;
    const int answer =
        ShowMessageBox(package_->GetText(u"Tips"), GetSkinText(u"renewer_CheckProgram"), hwnd,
                       kRetryCancelInformation);
    if (answer == kResultRetry) continue;
    // Cancelled or closed: the user gave up. Any other answer (no one there to retry) leaves the
    // update uninstalled without anyone having chosen so: a failure.
    if (answer != kResultCancel && answer != kResultClosed) {
      failed_.store(true, std::memory_order_release);
      Log("not installed: the messenger still runs, and no one is there to quit it and retry");
    }
    return false;
  }
}

void CMainFrame::CopyFolderFiles(const std::u16string& source, const std::u16string& destination,
                                 uint32_t newFileMode, bool recordFailures) {
  Result<std::vector<platform::FolderEntry>> entries = platform::ListFolder(source);
  if (!entries.ok()) return;
  for (const platform::FolderEntry& entry : *entries) {
    const std::u16string from = source + u"\\" + entry.name;
    const std::u16string to = destination + u"\\" + entry.name;
    const Status copied = options_.copyFile ? options_.copyFile(from, to, newFileMode)
                                            : platform::CopyFileReplacing(from, to, newFileMode);
    if (!copied.ok()) {
      Log("copy failed: " + copied.message());
      if (recordFailures) failedCopies_[entry.name] = 1;
    }
    filesCopied_ += 1;
    SetInstallProgress(filesCopied_, fileCount_);
  }
}

Status CMainFrame::ClearStagingFolder(const std::u16string& folder) {
  return platform::ClearFolderTree(folder, [this](std::u16string_view name) {
    return failedCopies_.count(std::u16string(name)) != 0;
  });
}

}  // namespace velotrix::renewer
