// ScopedUmask: the process's umask set for one scope (and inherited by the children started in
// it), then put back. The umask is the process's: use it where no other thread of the test
// creates files. WritableByOthers and OpenToOthers: what `find -perm /022` and `/077` list, to
// check the modes made under it.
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

// Every entry from `folder` down (itself included) whose mode gives group or others any of
// `bits`, as `find FOLDER -perm /BITS` lists them; links aside, their mode means nothing. Empty for
// a missing folder.
inline std::vector<std::string> EntriesWithBits(const std::string& folder, mode_t bits) {
  std::vector<std::string> found;
  auto check = [&found, bits](const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) && (info.st_mode & bits) != 0) {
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

// What group or others may write (`find FOLDER -perm /022`).
inline std::vector<std::string> WritableByOthers(const std::string& folder) {
  return EntriesWithBits(folder, 022);
}

// What group or others may read, write, enter or run (`find FOLDER -perm /077`).
inline std::vector<std::string> OpenToOthers(const std::string& folder) {
  return EntriesWithBits(folder, 077);
}

}  // namespace velotrix::testing
