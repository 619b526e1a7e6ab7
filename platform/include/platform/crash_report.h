// The report of a fatal signal on the standard error: the program's name, the signal and the
// stack of the thread that took it, written from the signal handler before the signal takes its
// course (its default action: the process ends, with a core where the limits allow one).
#pragma once

#include <string_view>

#include "platform/export.h"
#include "platform/status.h"

namespace velotrix::platform {

// Reports SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT from now on:
//   "velotrix-host: SIGSEGV (signal 11); the stack of the thread that took it:\n"
//   then one line a frame, at most 48 ("velotrix-host(+0x5a1f2)[0x55d0c1a5a1f2]"), then the
//   default action.
// The handler only writes (write(2), backtrace_symbols_fd) and runs on a stack of its own on the
// calling thread, so a stack overflow there is reported too. `program` (its first 63 bytes) is
// copied. Call from main before any thread starts; a second call only renames the program.
// Builds with a sanitizer keep the sanitizer's own reports: nothing is installed there.
// Errors: a handler or the signal stack that cannot be set (the reason).
VELOTRIX_EXPORT Status InstallCrashReport(std::string_view program);

}  // namespace velotrix::platform
