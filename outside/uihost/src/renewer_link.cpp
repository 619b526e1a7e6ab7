/*
 * Turns the messenger's dealings with its updater into calls on the renewer and platform helpers.
 * It keeps no state, and each failure goes back to the caller as a Status or Result. The lock and
 * the window property both get their names through AppendProductSuffix, so the updater must build
 * them the same way to find them.
 */
#include "uihost/renewer_link.h"

#include "platform/path_text.h"
#include "platform/paths.h"
#include "platform/shell.h"
#include "platform/window_property.h"
#include "public/edition.h"
#include "public/string_conversion.h"

namespace velotrix::uihost {

Status WriteUpdaterSettings(const UpdaterSettings& settings, std::u16string tempFolder) {
  if (tempFolder.empty()) {
    Result<std::u16string> folder =
        platform::Paths::FromEnvironment().Wide(platform::Folder::kTemp);
    // Without a folder nothing is written, and the caller gets the reason.
    if (!folder.ok()) return folder.status();
    tempFolder = *folder;
  }
  return renewer::WriteRenewdateFile(
      tempFolder, {{renewer::kKeyVersionListUrl, settings.versionListUrl},
                   {renewer::kKeyCurrentVersion, settings.currentVersion},
                   {renewer::kKeyVersionDownloadUrl, settings.versionDownloadUrl},
                   {renewer::kKeyDownloadUrl, settings.downloadUrl},
                   {renewer::kKeyProxyType, Utf8ToUnicode(std::to_string(settings.proxyType))},
                   {renewer::kKeyProxyHostAndPort, settings.proxyHostAndPort},
                   {renewer::kKeyProxyLogin, settings.proxyLogin},
                   {renewer::kKeyProxyPassword, settings.proxyPassword}});
}

Status StartUpdater(std::u16string_view targetVersion, int mode, int fullFlag,
                    std::string program) {
  // The updater splits its command line at blanks.
  if (targetVersion.find(u' ') != std::u16string_view::npos) {
    // A version such as "1.2 3" would be split in two, and the "3" would be read as the mode.
    return Status::Error("updater: a version holds a blank");
  }
  if (program.empty()) {
    Result<std::string> folder = platform::ExecutableDirNative();
    if (!folder.ok()) return folder.status();
    program = *folder + "/renewer";
  }
  // The numbers travel as decimal text in the order version, mode, flag. Success means only that
  // the process was started, not that the update worked.
  return platform::SpawnDetached({program, UnicodeToUtf8(targetVersion), std::to_string(mode),
                                  std::to_string(fullFlag)})
      .status();
}

Result<platform::LockFile> HoldMessengerInstance() {
  return platform::LockFile::TryAcquire(AppendProductSuffix(renewer::kMessengerInstanceName));
}

Status CarryUpdateReadyProperty(platform::Hwnd window) {
  return platform::SetWindowProperty(window, AppendProductSuffix(renewer::kUpdateReadyProperty));
}

}  // namespace velotrix::uihost
