#include "platform/deploy_settings.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "platform/debug_output.h"
#include "platform/mutex.h"
#include "platform/paths.h"
#include "platform/text_trim.h"

namespace velotrix::platform {
namespace {

// A settings file is a few lines; anything larger is not ours.
constexpr std::streamsize kMaxConfBytes = 1 << 20;

Mutex settingsLock;
std::optional<std::map<std::string, std::string, std::less<>>> settings
    VELOTRIX_GUARDED_BY(settingsLock);

std::string ConfPath() {
  const char* named = std::getenv("VELOTRIX_CONF");
  if (named != nullptr && named[0] != '\0') return named;
  Result<std::string> exeDir = ExecutableDirNative();
  if (!exeDir.ok()) return {};
  return *exeDir + "/velotrix.conf";
}

std::map<std::string, std::string, std::less<>> ReadSettings() {
  std::map<std::string, std::string, std::less<>> values;
  std::string path = ConfPath();
  std::ifstream file(path, std::ios::binary);
  if (path.empty() || !file) {
    DebugOutput("velotrix.conf: cannot open \"" + path + "\"; using built-in fallbacks\n");
    return values;
  }
  std::string text(static_cast<size_t>(kMaxConfBytes) + 1, '\0');
  file.read(text.data(), kMaxConfBytes + 1);
  text.resize(static_cast<size_t>(file.gcount()));
  if (text.size() > static_cast<size_t>(kMaxConfBytes)) {
    DebugOutput("velotrix.conf: \"" + path + "\" is larger than 1 MiB; ignored\n");
    return {};
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = Trim(trimmed.substr(0, equals));
    if (key.empty()) continue;
    values[std::string(key)] = std::string(Trim(trimmed.substr(equals + 1)));
  }
  return values;
}

}  // namespace

std::string DeploySetting(std::string_view key, std::string_view fallback) {
  MutexLock guard(&settingsLock);
  if (!settings) settings = ReadSettings();
  auto found = settings->find(key);
  return found != settings->end() ? found->second : std::string(fallback);
}

void ReloadDeploySettingsForTesting() {
  MutexLock guard(&settingsLock);
  settings.reset();
}

}  // namespace velotrix::platform
