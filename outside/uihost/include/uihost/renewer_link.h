// The messenger's side of the updater, for velotrix-host: writes the updater's settings file,
// starts the updater, holds the messenger's instance lock (the updater installs only once it is
// gone) and carries the "update ready" window property, so the updater's message reaches the
// messenger's window. Safe from any thread.
//
// velotrix-host calls:
//   auto instance = HoldMessengerInstance();              // at start-up, kept until it exits
//   CarryUpdateReadyProperty(mainWindow);                  // once its main window exists
//   WriteUpdaterSettings(settings);                        // when an update is to be fetched,
//   StartUpdater(version, mode, fullFlag);                 //   then the updater is started
//   on kWmUpdateReady (4768) to the main window:           // the update is downloaded:
//     ask the user, then StartUpdater(version, 0 or 3, fullFlag) and exit, releasing the lock
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/lock_file.h"
#include "platform/status.h"
#include "platform/window.h"
#include "renewer/renewdate.h"

namespace velotrix::uihost {

using renewer::kWmUpdateReady;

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

// Writes "Renewdate.ini" into the private settings folder under `tempFolder` (a path text; empty:
// the temporary folder of Paths), mode 0600. The updater reads it once and deletes it.
Status WriteUpdaterSettings(const UpdaterSettings& settings, std::u16string tempFolder = {});

// Starts the updater `program` (native path; empty: "renewer" beside the executables) with the
// target version, the mode (0 install, 1 download quietly, 2 ask first, 3 install what is staged,
// 4 only tell of a new version, 5 download with the window shown) and the full-installer flag.
// Errors: a version holding a blank, a program that cannot be started.
Status StartUpdater(std::u16string_view targetVersion, int mode, int fullFlag,
                    std::string program = {});

// Takes the messenger's instance lock of the edition; IsHeld() is false when another messenger
// of the edition holds it.
Result<platform::LockFile> HoldMessengerInstance();

// Sets the "update ready" property of the edition on `window`.
Status CarryUpdateReadyProperty(platform::Hwnd window);

}  // namespace velotrix::uihost
