/*
 * Gives named and per-folder locks that one holder has at a time, using flock on a freshly opened
 * descriptor. Since flock belongs to the open file description, two opens in one process exclude
 * each other just as two processes do. Lock files stay on disk after release; the lock counts, not
 * the file's existence.
 */
#include "platform/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/runtime_folder.h"
#include "platform/unique_fd.h"
#include "posix_status.h"

namespace velotrix::platform {
namespace {

Result<UniqueFd> OpenLockFile(std::u16string_view name) {
  Result<std::string> fileName = RuntimeFileName(name);
  if (!fileName.ok()) return fileName.status().WithContext("lock file");
  Result<RuntimeFolder> folder = OpenRuntimeSubfolder("locks");
  if (!folder.ok()) return folder.status().WithContext("lock file");
  // Opening relative to the folder's descriptor keeps the full path's length out of the call, and
  // O_NOFOLLOW makes a link planted under the name fail.
  UniqueFd fd(::openat(folder->fd.Get(), fileName->c_str(),
                       O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.IsValid()) {
    // Saved first, because building the path string below may change errno.
    const int error = errno;
    return detail::ErrnoStatus("lock file", folder->path + "/" + *fileName, error);
  }
  return fd;
}

// Takes the lock on `fd` without waiting: true when taken, false when another holds it.
Result<bool> TryLock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return false;
    // A signal's interruption only repeats the attempt.
    if (errno != EINTR) return detail::ErrnoStatus("flock", errno);
  }
  return true;
}

}  // namespace

Result<LockFile> LockFile::TryAcquire(std::u16string_view name) {
  Result<UniqueFd> fd = OpenLockFile(name);
  if (!fd.ok()) return fd.status();
  Result<bool> taken = TryLock(fd->Get());
  if (!taken.ok()) return taken.status();
  // Held elsewhere is a success with an empty LockFile, so callers must check IsHeld() as well as
  // ok().
  if (!*taken) return LockFile();
  return LockFile(std::move(fd).value());
}

Result<LockFile> LockFile::TryAcquireFolder(const PathText& path) {
  Result<std::string> native = path.ToNative();
  if (!native.ok()) return native.status().WithContext("folder lock");
  // Locks the folder itself, so nothing is created and a missing folder is an error.
  UniqueFd fd(::open(native->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.IsValid()) return detail::ErrnoStatus("folder lock", *native, errno);
  Result<bool> taken = TryLock(fd.Get());
  if (!taken.ok()) return taken.status().WithContext(*native);
  if (!*taken) return LockFile();
  return LockFile(std::move(fd));
}

bool LockFile::IsHeldAnywhere(std::u16string_view name) {
  Result<UniqueFd> fd = OpenLockFile(name);
  // A failed open reads as not held.
  if (!fd.ok()) return false;
  Result<bool> taken = TryLock(fd->Get());
  // A probe that got the lock drops it when its descriptor closes.
  return taken.ok() && !*taken;
}

}  // namespace velotrix::platform
