// Walking folders through descriptors, for this library's own files only: a folder reached from
// the one above it without following a link, and the names in an open folder. Safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/unique_fd.h"

namespace velotrix::platform::detail {

// Opens the folder `name` of the open folder `parentFd` (read-only, close-on-exec) without
// following a link; `path` names it in messages. Errors: "\"<path>\" is a link", "... is not a
// folder", or the reason it cannot be opened; *missing (when given) tells whether nothing is
// there.
Result<UniqueFd> OpenFolderAt(int parentFd, const std::string& name, const std::string& path,
                              bool* missing = nullptr);

// The names in the open folder `fd`, "." and ".." left out, listed through a descriptor of their
// own (`fd` keeps its position); nullopt when it cannot be listed.
std::optional<std::vector<std::string>> NamesInFolder(int fd);

}  // namespace velotrix::platform::detail
