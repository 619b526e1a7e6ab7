// ScopedTempHome: a fresh temporary folder set as VELOTRIX_HOME for one test, so that every folder
// of Paths moves into it; the previous value comes back and the folder is removed at the end.
// Construct it before the test starts threads (it changes the environment).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velotrix::testing {

class ScopedTempHome {
 public:
  ScopedTempHome();
  ~ScopedTempHome();
  ScopedTempHome(const ScopedTempHome&) = delete;
  ScopedTempHome& operator=(const ScopedTempHome&) = delete;

  // The folder as a native path, without a trailing "/".
  const std::string& Path() const { return path_; }
  // Path() + "/" + relative.
  std::string Join(std::string_view relative) const;

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace velotrix::testing
