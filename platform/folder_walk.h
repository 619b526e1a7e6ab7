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

// Makes the open folder `fd` (`path` names it in messages) a private folder of the effective
// user: it must be a folder of the user that nobody else may write. One that others may only read
// or enter (0755) is closed to them through the descriptor (0700; nothing is taken from the path
// again) when everything in it is the user's. Errors, with nothing changed:
//   "\"/r/run\" belongs to another user (uid 4242)"
//   "\"/r/run\" may be written by other users (mode 0775); it must be mode 0700"
//   "\"/r/run\" is open to other users and holds \"pipe\" of another user (uid 4242); it must be
//   mode 0700"
Status MakeOpenFolderPrivate(int fd, const std::string& path);

}  // namespace velotrix::platform::detail
