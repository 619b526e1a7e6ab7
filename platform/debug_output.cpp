#include "platform/debug_output.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace velotrix::platform {

bool IsDebugOutputOn() {
  const char* value = std::getenv("VELOTRIX_DEBUG");
  if (value == nullptr) return false;
  // Only a true value: "no", "off" or "false" must not turn the statement echo on.
  std::string word;
  for (const char* c = value; *c != '\0' && word.size() < 8; ++c) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  }
  return word == "1" || word == "yes" || word == "true";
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
