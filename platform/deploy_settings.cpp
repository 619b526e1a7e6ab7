/*
 * Serves deployment settings from a file of "key = value" lines. The first lookup reads the file
 * into a cache shared by the whole process, under a lock, and later lookups use that copy until it
 * is reset. A failed read is cached as well: DeploySetting then gives its fallbacks, while
 * DeploySettingsStatus and RequireDeploySetting report the reason.
 */
#include "platform/deploy_settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
constexpr size_t kMaxConfBytes = 1 << 20;

struct Settings {
  // std::less<> lets find take a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
  Status status;     // why the file could not be read; the values are empty then
  std::string path;  // the file's native path, as read
};

// Held during the file read too, so threads arriving together cause one read and then see the same
// values.
Mutex settingsLock;
std::optional<Settings> settings VELOTRIX_GUARDED_BY(settingsLock);

// An empty variable counts as unset. An empty result means that the program's folder is unknown,
// which ReadConfText turns into an error.
std::string ConfPath() {
  const char* named = std::getenv("VELOTRIX_CONF");
  if (named != nullptr && named[0] != '\0') return named;
  Result<std::string> exeDir = ExecutableDirNative();
  if (!exeDir.ok()) return {};
  return *exeDir + "/velotrix.conf";
}

// The file's text; an error naming the file when it cannot be read whole.
Result<std::string> ReadConfText(const std::string& path) {
  if (path.empty()) return Status::Error("the settings file: the program's folder is unknown");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return Status::Error("the settings file \"" + path +
                         "\" cannot be read: " + std::strerror(errno));
  }
  std::string text;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) continue;
    // A folder ends up here: it can be opened read-only, but reading it fails.
    if (got < 0) {
      // Saved before close, which may change errno.
      const int error = errno;
      ::close(fd);
      return Status::Error("the settings file \"" + path +
                           "\" cannot be read: " + std::strerror(error));
    }
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
    // Tested after each append, so the text exceeds the limit by at most one buffer before it is
    // refused; exactly 1 MiB is accepted.
    if (text.size() > kMaxConfBytes) {
      ::close(fd);
      return Status::Error("the settings file \"" + path + "\" is larger than 1 MiB");
    }
  }
  ::close(fd);
  return text;
}

Settings ReadSettings() {
  Settings read;
  const std::string path = ConfPath();
  read.path = path;
  Result<std::string> text = ReadConfText(path);
  if (!text.ok()) {
    DebugOutput("velotrix.conf: " + text.message() + "; using built-in fallbacks\n");
    read.status = text.status();
    return read;
  }
  std::map<std::string, std::string, std::less<>>& values = read.values;
  std::istringstream lines(*text);
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view trimmed = Trim(line);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    // The first equals sign splits the line, so a value may contain more: "a = b=c" gives "a" the
    // value "b=c".
    size_t equals = trimmed.find('=');
    if (equals == std::string_view::npos) continue;
    std::string_view key = Trim(trimmed.substr(0, equals));
    if (key.empty()) continue;
    // Assignment lets a repeated key's last line win.
    values[std::string(key)] = std::string(Trim(trimmed.substr(equals + 1)));
  }
  return read;
}

}  // namespace

// The fallback is for a missing key only: a key with an empty value gives the empty string. The
// result is a copy, so it outlives a reset of the cache.
std::string DeploySetting(std::string_view key, std::string_view fallback) {
  MutexLock guard(&settingsLock);
  if (!settings) settings = ReadSettings();
  auto found = settings->values.find(key);
  return found != settings->values.end() ? found->second : std::string(fallback);
}

Status DeploySettingsStatus() {
  MutexLock guard(&settingsLock);
  if (!settings) settings = ReadSettings();
  return settings->status;
}

// A length of 0 accepts any value that is not empty; otherwise the size must match exactly,
// counted in bytes. A file that could not be read is reported first, as its keys would all seem to
// be missing.
Status RequireDeploySetting(std::string_view key, size_t length) {
  MutexLock guard(&settingsLock);
  if (!settings) settings = ReadSettings();
  if (!settings->status.ok()) return settings->status;
  const std::string file = "the settings file \"" + settings->path + "\"";
  auto found = settings->values.find(key);
  if (found == settings->values.end() || found->second.empty()) {
    return Status::Error(file + " lacks " + std::string(key));
  }
  if (length != 0 && found->second.size() != length) {
    return Status::Error(file + ": " + std::string(key) + " must hold " + std::to_string(length) +
                         " characters, not " + std::to_string(found->second.size()));
  }
  return Status::Ok();
}

void ReloadDeploySettingsForTesting() {
  MutexLock guard(&settingsLock);
  settings.reset();
}

}  // namespace velotrix::platform
