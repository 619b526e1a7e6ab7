// Starting programs, in place of shell execution: always an argument vector through
// posix_spawnp, never a command line through a shell, so an argument with spaces, quotes or ";"
// reaches the program as one argument. Safe from any thread.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/export.h"
#include "platform/path_text.h"
#include "platform/status.h"

namespace velotrix::platform {

// Starts argv[0] (looked up in PATH when it holds no "/") with `argv`, and does not wait for it;
// the child is reaped in the background. Errors: an empty vector, an argument holding a zero
// byte, a program that cannot be started.
VELOTRIX_EXPORT Result<pid_t> SpawnDetached(const std::vector<std::string>& argv);

// Starts the program as SpawnDetached does and waits for it: its exit status, or 128 + the
// signal number when a signal ended it.
VELOTRIX_EXPORT Result<int> SpawnAndWait(const std::vector<std::string>& argv);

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
