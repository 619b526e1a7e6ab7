// Lock files in place of the named semaphores that say "program X runs": an flock()ed file
// "<run>/locks/<name>". The kernel drops the lock when its holder ends, however it ends, so a
// crashed program never leaves its marker behind. Safe from any thread; one LockFile object
// belongs to one owner.
#pragma once

#include <string>
#include <string_view>

#include "platform/export.h"
#include "platform/path_text.h"
#include "platform/status.h"
#include "platform/unique_fd.h"

namespace velotrix::platform {

class VELOTRIX_EXPORT LockFile {
 public:
  // Takes the lock named `name` (RuntimeFileName rules) without waiting. The result's IsHeld()
  // tells whether this call got it; false when another holder (this process included, through
  // another LockFile) has it: the "already exists" of a named semaphore. Errors: a bad name, the
  // folder or file cannot be made.
  static Result<LockFile> TryAcquire(std::u16string_view name);

  // Takes the lock of the existing folder at `path` (never through a link) without waiting, as
  // TryAcquire does: what lives in the folder is used by one process at a time, and its files may
  // be replaced while the lock is held. Errors: the path cannot be had, the folder cannot be
  // opened.
  static Result<LockFile> TryAcquireFolder(const PathText& path);

  // Whether any process holds the lock named `name` right now (a probe that takes and drops it).
  // False for a bad name or when the folder cannot be had.
  static bool IsHeldAnywhere(std::u16string_view name);

  LockFile() = default;
  LockFile(LockFile&&) noexcept = default;
  LockFile& operator=(LockFile&&) noexcept = default;
  // Releases the lock when held.
  ~LockFile() = default;

  bool IsHeld() const { return fd_.IsValid(); }
  // Drops the lock; the file stays (removing it could race with a new holder).
  void Release() { fd_.Reset(); }

 private:
  explicit LockFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;  // open and locked while held; invalid otherwise
};

}  // namespace velotrix::platform
