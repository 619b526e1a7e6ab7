// ScopedUmask: the process's umask set for one scope (and inherited by the children started in
// it), then put back. The umask is the process's: use it where no other thread of the test
// creates files. WritableByOthers: what `find -perm /022` lists, to check the modes made under it.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace velotrix::testing {

class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : previous_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(previous_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t previous_;
};

// Every entry from `folder` down (itself included) that group or others may write, as `find
// FOLDER -perm /022` lists them; links aside, their mode means nothing. Empty for a missing folder.
inline std::vector<std::string> WritableByOthers(const std::string& folder) {
  std::vector<std::string> found;
  auto check = [&found](const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & 022) != 0) {
      found.push_back(path.string());
    }
  };
  check(folder);
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    check(it->path());
  }
  return found;
}

}  // namespace velotrix::testing
