/*
 * Finishes an update after the updater has ended. It waits for the updater's lock to come free,
 * checks that the given folder belongs to this user's staging area, and moves the staged bin and
 * skin files into the program's folders. The update is marked as installed only when every move
 * worked and no file is left staged. The messenger is then started, even after an incomplete move.
 * Functions set in the options take the place of the real copy and process start.
 */
#include "assist.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/deploy_settings.h"
#include "platform/file_system.h"
#include "platform/folder.h"
#include "platform/lock_file.h"
#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/registry_store.h"
#include "platform/shell.h"
#include "public/edition.h"
#include "public/string_conversion.h"
#include "renewer/renewdate.h"

namespace velotrix::renewer {
namespace {

constexpr uint32_t kProbeMs = 100;
constexpr uint32_t kSettleMs = 2000;
// Each failed try is followed by a pause, so one file that cannot be copied costs 10 * 500 ms = 5
// seconds.
constexpr int kCopyTries = 10;
constexpr uint32_t kCopyRetryMs = 500;

// What the assistant could not do goes to the standard error, debugger output on or off.
void AssistLog(const std::string& line) {
  const std::string text = "renewerassist: " + line + "\n";
  (void)std::fwrite(text.data(), 1, text.size(), stderr);
}

// Drops the last path component together with its backslash. A path without a backslash gives an
// empty text, not the path itself.
std::u16string AssistCutAtLastBackslash(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return std::u16string(slash == std::u16string_view::npos ? std::u16string_view()
                                                           : path.substr(0, slash));
}

Status Copy(const AssistOptions& options, const std::u16string& from, const std::u16string& to,
            uint32_t newFileMode) {
  return options.copyFile ? options.copyFile(from, to, newFileMode)
                          : platform::CopyFileReplacing(from, to, newFileMode);
}

void Spawn(const AssistOptions& options, const std::vector<std::string>& argv) {
  const Status status =
      options.spawn ? options.spawn(argv) : platform::SpawnDetached(argv).status();
  // A failed start is only logged; the exit code does not show it. argv must not be empty, as its
  // first entry is named here.
  if (!status.ok()) AssistLog("cannot start " + argv.front() + ": " + status.message());
}

// Searches subfolders too and stops at the first file. Folders that hold nothing but empty folders
// do not count.
bool FolderHoldsFiles(const std::u16string& folder) {
  Result<std::vector<platform::FolderEntry>> entries = platform::ListFolder(folder);
  if (!entries.ok()) return false;
  for (const platform::FolderEntry& entry : *entries) {
    if (!entry.isFolder || FolderHoldsFiles(folder + u"\\" + entry.name)) return true;
  }
  return false;
}

void MarkInstalled() {
  Result<platform::RegistryStore> store = platform::RegistryStore::OpenDefault();
  const std::u16string key = AppendProductSuffix(kUpdateFlagsKey);
  // The order matters: the store is used only if it opened, and the key must exist before a value
  // is set. A failure ends the marking without a message.
  if (!store.ok() ||
      !store->CreateKey(platform::Hive::kCurrentUser, key, platform::KeyLifetime::kVolatile).ok()) {
    return;
  }
  (void)store->SetValue(platform::Hive::kCurrentUser, key, u"bInstall",
                        platform::RegistryValue::Number(1));
  (void)store->DeleteValue(platform::Hive::kCurrentUser, key, u"bUpdate");
}

}  // namespace

// Moves the files lying directly in source, each by copying and then removing the staged one, so a
// failed copy loses nothing. One failure does not stop the rest; it only turns the result to
// false.
bool MoveFolderFiles(const std::u16string& source, const std::u16string& destination,
                     uint32_t newFileMode, const AssistOptions& options) {
  Result<std::vector<platform::FolderEntry>> entries = platform::ListFolder(source);
  if (!entries.ok()) return true;  // nothing staged there
  bool allMoved = true;
  for (const platform::FolderEntry& entry : *entries) {
    // Subfolders stay where they are. If they hold files, the later check of the staging folder
    // keeps the update unfinished.
    if (entry.isFolder) continue;
    const std::u16string from = source + u"\\" + entry.name;
    const std::u16string to = destination + u"\\" + entry.name;
    Status copied;
    for (int attempt = 0; attempt < kCopyTries; ++attempt) {
      copied = Copy(options, from, to, newFileMode);
      if (copied.ok()) break;
      platform::SleepMs(kCopyRetryMs);
    }
    if (copied.ok()) {
      (void)platform::RemoveFile(from);
    } else {
      // Kept staged: deleting it would lose the update's file for good.
      AssistLog("kept staged: " + copied.message());
      allMoved = false;
    }
  }
  return allMoved;
}

// Takes the uninstaller out of the bin folder into the folder above. If the copy fails, it stays
// in bin and the caller is not told.
void MoveUninstallerUp(const std::u16string& binFolder, const AssistOptions& options) {
  const std::u16string uninstaller = binFolder + u"\\" + kUninstallerName;
  if (!platform::PathExists(uninstaller)) return;
  if (Copy(options, uninstaller, AssistCutAtLastBackslash(binFolder) + u"\\" + kUninstallerName,
           kNewProgramFileMode)
          .ok()) {
    (void)platform::RemoveFile(uninstaller);
  }
}

int RunRenewerAssist(std::u16string_view stagedBinFolder, AssistOptions options) {
  // Without an argument nothing is done at all: the messenger is not started either.
  if (stagedBinFolder.empty()) return 0;
  if (options.programFolder.empty()) {
    Result<std::u16string> folder =
        platform::Paths::FromEnvironment().Wide(platform::Folder::kExecutable);
    if (!folder.ok()) return 1;
    // The closing backslash is needed for the two cuts below.
    options.programFolder = *folder + u"\\";
  }
  // The first cut removes only the closing backslash and the second the bin folder: "C:\App\bin\"
  // becomes "C:\App\bin", then "C:\App". A program folder set in the options must end in a
  // backslash too, or the root lands one level too high.
  const std::u16string root =
      AssistCutAtLastBackslash(AssistCutAtLastBackslash(options.programFolder));
  // The program is chosen in order: the option, then the deploy setting, then the messenger in the
  // program's own bin folder.
  if (options.messengerProgram.empty())
    options.messengerProgram = platform::DeploySetting("messenger_program");
  if (options.messengerProgram.empty()) {
    options.messengerProgram =
        platform::NativePathFromWide(root + u"\\bin\\" + kMessengerProgramName +
                                     GetProductTagOf(GetProductType()))
            .value_or("");
  }

  // The updater runs while its lock is held; it is waited for, but not for ever.
  const std::u16string renewer = AppendProductSuffix(kRenewerInstanceName);
  // Widened to 64 bits before the multiplication, since more than 4294967 ms would overflow 32
  // bits as microseconds.
  const uint64_t deadline = platform::MonotonicMicros() + uint64_t{options.waitLimitMs} * 1000;
  while (platform::LockFile::IsHeldAnywhere(renewer)) {
    // Tested only while the lock is held, so a free lock lets the work go on even with a wait
    // limit of 0. Giving up here also leaves the messenger unstarted.
    if (platform::MonotonicMicros() >= deadline) {
      AssistLog("the updater did not end; nothing moved");
      return 1;
    }
    platform::SleepMs(kProbeMs);
  }
  // This pause comes even if the lock was free at the first look.
  platform::SleepMs(kSettleMs);

  bool complete = false;
  // The argument names the staged bin folder, and its parent is the staging folder. The last
  // component itself is not compared; "bin" is added again for the move.
  const size_t slash = stagedBinFolder.rfind(u'\\');
  if (slash == std::u16string_view::npos) {
    AssistLog("the argument names no staging folder; nothing moved");
  } else {
    const std::u16string staging(stagedBinFolder.substr(0, slash));
    // Files are taken only from this user's staging folder, which no one else can have written
    // (its parent neither: whoever owns it could swap the staging folder).
    Status folder = Status::Ok();
    if (options.stagingFolder.empty()) {
      Result<std::u16string> stagingFolder = RenewerStagingFolder();
      if (stagingFolder.ok()) options.stagingFolder = *stagingFolder;
      folder = stagingFolder.status();
    }
    // Compared as exact text, so another letter case or a closing backslash is enough to be
    // refused.
    if (folder.ok() && staging != options.stagingFolder) {
      folder = Status::Error("not this user's staging folder: " + platform::ShownPath(staging));
    }
    // The parent is prepared before the staging folder inside it. The first error is kept in
    // folder and skips the remaining steps, so nothing is moved.
    if (folder.ok()) folder = PreparePrivateFolder(AssistCutAtLastBackslash(staging));
    if (folder.ok()) folder = PreparePrivateFolder(staging);
    if (!folder.ok()) {
      AssistLog("staging folder: " + folder.message());
      complete = false;
    } else {
      complete = MoveFolderFiles(staging + u"\\bin", root + u"\\bin", kNewProgramFileMode, options);
      // The call stands before "&& complete" so that the skin files are moved even when a bin file
      // failed.
      complete =
          MoveFolderFiles(staging + u"\\skin", root + u"\\skin", kNewDataFileMode, options) &&
          complete;
      // Has to follow the move of the bin files, which is what puts a staged uninstaller into the
      // program's bin folder.
      MoveUninstallerUp(root + u"\\bin", options);
      // Installed once nothing is left staged (the updater keeps failed "res" and "AppData"
      // files staged too).
      complete = complete && !FolderHoldsFiles(staging);
      if (complete) {
        MarkInstalled();
      } else {
        AssistLog("files stay staged in " + platform::ShownPath(staging) +
                  "; the update is unfinished");
      }
    }
  }
  // Also reached when the argument was refused or files stayed staged, so the user gets the
  // messenger back; only the exit code tells the difference.
  Spawn(options, {options.messengerProgram});
  return complete ? 0 : 1;
}

}  // namespace velotrix::renewer
