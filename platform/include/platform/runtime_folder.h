// Run-time files of the system (pipes, lock files, window properties) live in private subfolders of
// the run-time folder (platform/paths.h): "<run>/pipe", "<run>/locks", "<run>/props/<property>".
// This file turns a name the system gives (UTF-16) into a file name there, opens those folders
// (files in them are reached through the open folder, so the length of the data folder's path
// never limits a socket's address). Safe from any thread.
#pragma once

#include <sys/un.h>

#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace velotrix::platform {

// Longest file name accepted for a run-time entry, in UTF-8 bytes.
inline constexpr size_t kMaxRuntimeNameBytes = 200;

// `name` as a UTF-8 file name. Errors: empty, longer than kMaxRuntimeNameBytes, "." or "..", or
// holding "/", "\" or a zero character (a name never reaches another folder), not UTF-16.
//   u"Velotrix_chinese" -> "Velotrix_chinese";  u"a/b" -> error
VELOTRIX_EXPORT Result<std::string> RuntimeFileName(std::u16string_view name);

// The native path of the run-time subfolder `relative` ("pipe", "props/X"), created and checked
// as OpenRuntimeSubfolder does.
VELOTRIX_EXPORT Result<std::string> RuntimeSubfolder(std::string_view relative);

// A run-time subfolder held open. Move-only; closes its descriptor when destroyed.
struct RuntimeFolder {
  UniqueFd fd;       // the folder, opened for reading (so it can be locked with flock)
  std::string path;  // its native path, for messages
};

// Opens the run-time subfolder `relative` ("pipe", "props/X"; levels separated by "/"): each level
// below the run-time folder is created mode 0700 when missing and opened from the level above
// without following a link, then must be a folder of the effective user that nobody else may
// write; one that others may only read or enter is closed to them through its descriptor, unless
// it holds an entry of another user. Errors name the level refused: "\"<run>/pipe\" is a link",
// "... may be written by other users ...", "... belongs to another user ...".
VELOTRIX_EXPORT Result<RuntimeFolder> OpenRuntimeSubfolder(std::string_view relative);

// The socket address of `name` in `folder`: the path itself when it fits a socket address, else
// the path through the open folder, "/proc/self/fd/<fd>/<name>", which the kernel resolves however
// long the folder's own path is. Valid while `folder` stays open. Error: `name` too long even so
// (more than about 80 bytes).
//   {fd 7, "/run/user/1000/velotrix/pipe"}, "Velotrix_chinese" ->
//     "/run/user/1000/velotrix/pipe/Velotrix_chinese"
//   {fd 7, a 200-byte path}, "4242" -> "/proc/self/fd/7/4242"
VELOTRIX_EXPORT Result<sockaddr_un> SocketAddressIn(const RuntimeFolder& folder,
                                                    std::string_view name);

}  // namespace velotrix::platform
