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
  // A new folder below Path() whose native path is `length` bytes long (above Path()'s own
  // length plus 2): nested folders "l" + "lll..." of at most 200 bytes a name, mode 0700.
  //   Path() "/tmp/velotrix-test-Ab12Cd" (25 bytes), 200 -> "/tmp/velotrix-test-Ab12Cd/lll...l"
  std::string MakeLongFolder(size_t length) const;

 private:
  std::string path_;
  std::optional<std::string> previous_;
};

}  // namespace velotrix::testing
