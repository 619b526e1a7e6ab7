/*
 * Turns a run-time name into a file name and opens folders below the run-time folder, creating
 * those that are missing. OpenRuntimeSubfolder walks down one level at a time and makes each
 * folder private through its own descriptor; RuntimeSubfolder does the same walk and keeps just
 * the path. SocketAddressIn builds a Unix socket address from a folder opened this way, going
 * through its descriptor when the path does not fit.
 */
#include "platform/runtime_folder.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "folder_walk.h"
#include "platform/paths.h"
#include "platform/text_encoding.h"
#include "posix_status.h"

namespace velotrix::platform {

using detail::ErrnoStatus;
using detail::MakeOpenFolderPrivate;

// The result is a single path component. The length limit counts UTF-8 bytes and not UTF-16 units:
// U+4F60 is one unit but counts three.
Result<std::string> RuntimeFileName(std::u16string_view name) {
  if (name.empty()) return Status::Error("empty run-time name");
  for (char16_t c : name) {
    if (c == u'/' || c == u'\\' || c == 0) {
      return Status::Error("a run-time name holds \"/\", \"\\\" or a zero character");
    }
  }
  Result<std::string> utf8 = Utf16ToUtf8(name);
  if (!utf8.ok()) return utf8.status().WithContext("run-time name");
  if (*utf8 == "." || *utf8 == "..") return Status::Error("run-time name \"" + *utf8 + "\"");
  if (utf8->size() > kMaxRuntimeNameBytes) return Status::Error("run-time name too long");
  return utf8;
}

Result<RuntimeFolder> OpenRuntimeSubfolder(std::string_view relative) {
  Result<std::string> run = Paths::FromEnvironment().Native(Folder::kRuntime);
  if (!run.ok()) return run.status();
  RuntimeFolder folder;
  folder.path = *run;
  folder.fd.Reset(::open(run->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder.fd.IsValid()) return ErrnoStatus("cannot open the run-time folder", *run, errno);
  if (Status checked = MakeOpenFolderPrivate(folder.fd.Get(), folder.path); !checked.ok()) {
    return checked;
  }
  // Each level is reached from the one above it and checked on its own descriptor: what is
  // checked is what is used, and no level is ever taken through an open folder or a link.
  size_t start = 0;
  // With <= an empty level at the end is seen and refused: for "a/" the second pass starts at 2,
  // the size, and finds "". For "a/b" start goes 0, 2, 4 and the loop ends. An empty `relative` is
  // refused the same way.
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) slash = relative.size();
    const std::string level(relative.substr(start, slash - start));
    start = slash + 1;
    if (level.empty() || level == "." || level == "..") {
      return Status::Error("run-time subfolder \"" + std::string(relative) + "\"");
    }
    const std::string path = folder.path + "/" + level;
    // EEXIST is no failure: a folder left from before is opened and made private like a new one.
    if (::mkdirat(folder.fd.Get(), level.c_str(), 0700) != 0 && errno != EEXIST) {
      return ErrnoStatus("cannot create", path, errno);
    }
    Result<UniqueFd> next = detail::OpenFolderAt(folder.fd.Get(), level, path);
    if (!next.ok()) return next.status();
    if (Status checked = MakeOpenFolderPrivate(next->Get(), path); !checked.ok()) return checked;
    folder.fd = std::move(*next);
    folder.path = path;
  }
  return folder;
}

Result<std::string> RuntimeSubfolder(std::string_view relative) {
  Result<RuntimeFolder> folder = OpenRuntimeSubfolder(relative);
  if (!folder.ok()) return folder.status();
  return std::move(folder->path);
}

// The address may name the folder's descriptor by number, so keep `folder` open until the address
// has been used, and use it in this process.
Result<sockaddr_un> SocketAddressIn(const RuntimeFolder& folder, std::string_view name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string path = folder.path + "/" + std::string(name);
  // Equal is already too long, as the terminating zero needs a byte: with Linux's 108 bytes, 107
  // characters fit.
  if (path.size() >= sizeof(address.sun_path)) {
    // The kernel follows the descriptor's link to the folder it names, whatever its path.
    path = "/proc/self/fd/" + std::to_string(folder.fd.Get()) + "/" + std::string(name);
    if (path.size() >= sizeof(address.sun_path)) {
      return Status::Error("socket name too long: \"" + std::string(name) + "\"");
    }
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace velotrix::platform
