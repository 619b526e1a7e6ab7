#include "platform/debug_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace velotrix::platform {

bool IsDebugOutputOn() {
  const char* value = std::getenv("VELOTRIX_DEBUG");
  return value != nullptr && value[0] != '\0' && std::string_view(value) != "0";
}

void DebugOutput(std::string_view text) {
  if (!IsDebugOutputOn()) return;
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A broken stderr is not worth reporting: this sink is for diagnostics only.
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace velotrix::platform
