// RenewerAssist: finishes an install whose "bin" or "skin" files the updater could not put in
// place. It waits (with a limit) until the updater has ended, moves the staged files into the
// installation, moves the uninstaller up to the install root and starts the messenger. Runs on
// the calling thread; no window.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "renewer_options.h"

namespace velotrix::renewer {

// The uninstaller's name in "bin".
inline constexpr char16_t kUninstallerName[] = u"uninstall";

struct AssistOptions {
  // The assistant's folder, a path text with a trailing "\" (root + "\bin\"); empty: the folder
  // of the running program.
  std::u16string programFolder;
  // The messenger (native path); empty: the deployment setting "messenger_program", else the
  // edition's messenger program in programFolder.
  std::string messengerProgram;
  // The updater's staging folder "tem", path text without a trailing "\"; empty:
  // RenewerStagingFolder(). Files are moved only from there.
  std::u16string stagingFolder;
  // How long to wait for the updater to end, in milliseconds of the current clock.
  uint32_t waitLimitMs = 120000;
  // Seams for tests, as RenewerOptions has them.
  CopyFileFunction copyFile;
  std::function<Status(const std::vector<std::string>& argv)> spawn;
};

// `stagedBinFolder` is the path text Renewer passes: the staging folder + "\bin"; any other folder
// than this user's staging folder is refused. Exit codes: 0 when everything staged is in place
// (or the line is empty); 1 when the updater did not end in time (nothing is moved, the messenger
// is not started), or the line names no folder, the folder is refused or a file stayed staged
// (what is staged is kept, the update is not marked installed, the messenger is started all the
// same). What fails is written to the standard error.
int RunRenewerAssist(std::u16string_view stagedBinFolder, AssistOptions options);

// Moves every file (not folder) of `source` into `destination`, each copy tried up to 10 times
// 500 ms apart; a moved file leaves `source`, one that cannot be copied stays there. A new file
// gets `newFileMode`, one that replaces another that one's mode. True when every file moved.
bool MoveFolderFiles(const std::u16string& source, const std::u16string& destination,
                     uint32_t newFileMode, const AssistOptions& options);

// Moves `binFolder` + "\uninstall" (when there) to the parent of `binFolder`.
void MoveUninstallerUp(const std::u16string& binFolder, const AssistOptions& options);

}  // namespace velotrix::renewer
