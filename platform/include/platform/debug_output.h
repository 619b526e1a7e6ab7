// The debugger-output sink: lines go to stderr only while VELOTRIX_DEBUG is true ("1", "yes" or
// "true", case ignored); and the error line, which always goes there. Safe from any thread; each
// call is one write, so lines of threads do not interleave.
#pragma once

#include <string_view>

#include "platform/export.h"

namespace velotrix::platform {

// Writes `text` as given (callers end their lines with "\n"). Does nothing when the sink is off.
VELOTRIX_EXPORT void DebugOutput(std::string_view text);

// Whether DebugOutput writes anything (read from the environment on each call).
VELOTRIX_EXPORT bool IsDebugOutputOn();

// Writes "<program>: " + `line` + "\n" to the standard error whatever VELOTRIX_DEBUG says: what
// the user must be told where no window can tell it. <program> is the running program's name; a
// control character in `line` (a line break) is written as a blank, so it stays one line.
//   "Tips: The update failed." in renewer -> "renewer: Tips: The update failed.\n"
VELOTRIX_EXPORT void WriteErrorLine(std::string_view line);

}  // namespace velotrix::platform
