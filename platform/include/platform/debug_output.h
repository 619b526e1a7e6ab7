// The debugger-output sink: lines go to stderr only while VELOTRIX_DEBUG is true ("1", "yes" or
// "true", case ignored). Safe from any thread; each call is one write, so lines of threads do not
// interleave.
#pragma once

#include <string_view>

#include "platform/export.h"

namespace velotrix::platform {

// Writes `text` as given (callers end their lines with "\n"). Does nothing when the sink is off.
VELOTRIX_EXPORT void DebugOutput(std::string_view text);

// Whether DebugOutput writes anything (read from the environment on each call).
VELOTRIX_EXPORT bool IsDebugOutputOn();

}  // namespace velotrix::platform
