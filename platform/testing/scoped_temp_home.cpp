/*
 * Gives a test a fresh folder as VELOTRIX_HOME, then puts the old value back and removes the
 * folder with its content. The environment belongs to the whole process, so objects whose lives
 * overlap must end in reverse order.
 */
#include "platform/testing/scoped_temp_home.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace velotrix::testing {

ScopedTempHome::ScopedTempHome() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/velotrix-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a temporary folder from " + pattern);
  }
  path_ = pattern;
  // previous_ stays empty when the variable was unset, so the destructor unsets it again.
  if (const char* previous = std::getenv("VELOTRIX_HOME")) previous_ = previous;
  setenv("VELOTRIX_HOME", path_.c_str(), 1);
}

ScopedTempHome::~ScopedTempHome() {
  if (previous_) {
    setenv("VELOTRIX_HOME", previous_->c_str(), 1);
  } else {
    unsetenv("VELOTRIX_HOME");
  }
  std::error_code ignored;  // a test that left a file open must not fail the next one
  std::filesystem::remove_all(path_, ignored);
}

std::string ScopedTempHome::Join(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

std::string ScopedTempHome::MakeLongFolder(size_t length) const {
  constexpr size_t kMaxName = 200;
  std::string folder = path_;
  while (folder.size() < length) {
    // Never leave a rest too short for a name of its own after the next "/".
    size_t name = std::min(kMaxName, length - folder.size() - 1);
    // With 202 characters to go, a name of 200 would leave 1, too little for "/" and a name; 199
    // leaves 2.
    if (length - folder.size() - 1 - name == 1) --name;
    folder.append(1, '/').append(name, 'l');
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      throw std::runtime_error("cannot create " + folder);
    }
  }
  return folder;
}

}  // namespace velotrix::testing
