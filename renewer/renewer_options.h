// How one run of the updater is set up: its folders (from the Paths object unless a test gives
// its own roots), the programs it starts, the trust it needs for downloads, and the seams a test
// replaces (copying a staged file, starting a program, the headless tray surface). Plain data.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace velotrix::renewer {

class TraySurface;

// Modes of the files an update installs where none stood before: "bin" holds the programs. A file
// that replaces another takes that one's mode.
inline constexpr uint32_t kNewProgramFileMode = 0755;
inline constexpr uint32_t kNewDataFileMode = 0644;

using CopyFileFunction = std::function<Status(const std::u16string& from, const std::u16string& to,
                                              uint32_t newFileMode)>;

struct RenewerOptions {
  // Path texts of the system ("\" separators). Empty: taken from the Paths object.
  std::u16string programFolder;  // the folder of the updater, with a trailing "\" (root + "\bin\")
  // The settings folder (Renewdate.ini), without a trailing "\"; empty: RenewdateFolder(), and
  // left empty by ResolveOptions when that is refused.
  std::u16string settingsFolder;
  // The staging folder "tem", without a trailing "\"; its parent must be private. Empty:
  // RenewerStagingFolder(), and left empty by ResolveOptions when that is refused.
  std::u16string stagingFolder;
  std::u16string commonAppData;  // the machine-wide data folder, without a trailing "\"
  // Native paths of the programs started. Empty: the deployment setting "messenger_program", else
  // the messenger program of the edition in programFolder; programFolder + "renewerassist".
  std::string messengerProgram;
  std::string assistProgram;
  // The update service's trusted certificate authorities (PEM, native path); empty: the
  // deployment setting "update_ca_file", else the system's.
  std::string caFile;
  // The update service's key (base64 DER); empty: the deployment setting "update_public_key".
  std::string publicKey;
  // Whether a version list without signature and SHA-256 attributes is taken; nullopt: the
  // deployment setting "update_allow_unsigned_list" is "1" (for development only).
  std::optional<bool> allowUnsignedList;
  // Takes the run's log lines (failures with their reasons); empty: the standard error.
  std::function<void(const std::string& line)> log;
  // Copies a staged file over an installed one (path texts), as platform::CopyFileReplacing does
  // with `newFileMode`; empty: that function.
  CopyFileFunction copyFile;
  // Starts a program, not waiting for it; empty: platform::SpawnDetached.
  std::function<Status(const std::vector<std::string>& argv)> spawn;
  // The tray surface; null: one of the run's own with the default geometry. Must outlive the run.
  TraySurface* traySurface = nullptr;
};

// Hands `line` to `log`, or writes "renewer: " + line + "\n" to the standard error when `log` is
// empty: a refused or failed update is told whether or not the debugger output is on.
void WriteLogLine(const std::function<void(const std::string& line)>& log, const std::string& line);

// The options with every empty folder and program filled in; an error when a folder cannot be had
// (a refused settings or staging folder is left empty instead: the run then fails as an update).
Result<RenewerOptions> ResolveOptions(RenewerOptions options);

}  // namespace velotrix::renewer
