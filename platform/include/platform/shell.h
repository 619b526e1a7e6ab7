// Starting programs, in place of shell execution: always an argument vector through
// posix_spawnp (or fork and execve, for a child with a narrower umask), never a command line
// through a shell, so an argument with spaces, quotes or ";"
// reaches the program as one argument. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/mutex.h"
#include "platform/path_text.h"
#include "platform/status.h"

namespace velotrix::platform {

// Starts argv[0] (looked up in PATH when it holds no "/") with `argv`, and does not wait for it;
// the child is reaped in the background. The child has this process's standard output and error,
// standard input from /dev/null, and no other descriptor of this process. Errors: an empty
// vector, an argument holding a zero byte, a program that cannot be started.
VELOTRIX_EXPORT Result<pid_t> SpawnDetached(const std::vector<std::string>& argv);

// What SpawnWatched reports of the program it started. Safe from any thread.
class VELOTRIX_EXPORT ProgramWatch {
 public:
  explicit ProgramWatch(pid_t pid) : pid_(pid) {}
  pid_t Pid() const { return pid_; }
  // nullopt while the program runs; once it has ended, its exit status as SpawnAndWait gives it
  // (-1 when it could not be waited for).
  std::optional<int> ExitStatus() const;
  // Called by the waiting thread once the program has ended.
  void SetExitStatus(int status);

 private:
  const pid_t pid_;
  mutable Mutex lock_;
  std::optional<int> exitStatus_ VELOTRIX_GUARDED_BY(lock_);
};

// Starts the program as SpawnDetached does; a thread of its own waits for it and sets its exit
// status on the watch, which the caller may keep or drop at any time. Errors as SpawnDetached's.
VELOTRIX_EXPORT Result<std::shared_ptr<ProgramWatch>> SpawnWatched(
    const std::vector<std::string>& argv);

// Starts the program as SpawnDetached does and waits for it: its exit status, or 128 + the
// signal number when a signal ended it. The permission bits `umaskAdded` join the child's umask,
// this process's staying as it is: nothing the program makes is more open than they allow (022:
// nothing that group or others may write).
VELOTRIX_EXPORT Result<int> SpawnAndWait(const std::vector<std::string>& argv,
                                         uint32_t umaskAdded = 0);

// The program that SpawnAndWait({name}) would start: `name` itself when it holds a "/", else the
// first executable file of that name in a folder of PATH (native path). An error when there is
// none, so a caller can leave out what an optional program does.
VELOTRIX_EXPORT Result<std::string> FindProgram(const std::string& name);

// Opens a file or folder with the desktop's associated program: "open" is `xdg-open <path>`,
// the path one argument ("./" put before a relative one), not waited for.
VELOTRIX_EXPORT Status ShellOpen(const PathText& path);

// The program ShellOpen runs ("xdg-open"); tests replace it. Safe from any thread.
VELOTRIX_EXPORT void SetShellOpenProgramForTesting(std::string program);

}  // namespace velotrix::platform
