// System-call errors as Status values, in the two wordings this library's messages use; for its
// own files only. Safe from any thread.
#pragma once

#include <cstring>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace velotrix::platform::detail {

// "<what> \"<path>\": <reason of error>".
//   "cannot open", "/a/b", ENOENT -> cannot open "/a/b": No such file or directory
inline Status ErrnoStatus(std::string_view what, const std::string& path, int error) {
  return Status::Error(std::string(what) + " \"" + path + "\": " + std::strerror(error));
}

// "<what>: <reason of error>".
//   "pipe read", ECONNRESET -> pipe read: Connection reset by peer
inline Status ErrnoStatus(std::string_view what, int error) {
  return Status::Error(std::string(what) + ": " + std::strerror(error));
}

}  // namespace velotrix::platform::detail
