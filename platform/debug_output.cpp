#include "platform/debug_output.h"

#include <errno.h>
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

namespace {

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    // A broken standard error leaves nowhere to report it.
    if (written <= 0) return;
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace

void DebugOutput(std::string_view text) {
  if (IsDebugOutputOn()) WriteStandardError(text);
}

void WriteErrorLine(std::string_view line) {
  std::string text = std::string(program_invocation_short_name) + ": ";
  for (const char c : line) {
    const auto byte = static_cast<unsigned char>(c);
    text += byte < 0x20 || byte == 0x7F ? ' ' : c;
  }
  text += '\n';
  WriteStandardError(text);
}

}  // namespace velotrix::platform
