// ScopedWriteFault: makes the platform layer's file writes fail for one scope, so tests reach the
// paths of a full disk or a failing device where they cannot mount a small file system. While it
// is installed, `fault` runs before every write of file content in the process (File::Write, the
// whole-file writers, the copies of MoveFile and CopyFileReplacing, the database files' pages) with
// the file's native path and the byte count; a non-zero errno it returns fails that write with that
// error and nothing is written. One may be installed at a time; `fault` runs on the writing thread
// and must be safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/export.h"

namespace velotrix::platform {

using WriteFault = std::function<int(const std::string& nativePath, size_t count)>;

// The errno the installed fault gives a write of `count` bytes to `nativePath`; 0 when none is
// installed or it lets the write through. Writers that bypass this layer's file calls (the SQLite
// backend's own file code) ask it before each write, so the seam reaches them too.
VELOTRIX_EXPORT int InjectedWriteError(const std::string& nativePath, size_t count);

// Installs `fault` (empty: none) and returns the one installed before. For ScopedWriteFault.
VELOTRIX_EXPORT WriteFault SetWriteFault(WriteFault fault);

}  // namespace velotrix::platform

namespace velotrix::testing {

class ScopedWriteFault {
 public:
  explicit ScopedWriteFault(platform::WriteFault fault)
      : previous_(platform::SetWriteFault(std::move(fault))) {}
  ~ScopedWriteFault() { platform::SetWriteFault(std::move(previous_)); }
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;

 private:
  platform::WriteFault previous_;
};

}  // namespace velotrix::testing
