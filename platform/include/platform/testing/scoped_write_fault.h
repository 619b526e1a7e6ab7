// ScopedWriteFault: makes the platform layer's file writes fail for one scope, so tests reach the
// paths of a full disk or a failing device where they cannot mount a small file system. While it
// is installed, `fault` runs before every write of file content in the process (File::Write, the
// whole-file writers, the copies of MoveFile and CopyFileReplacing, the database files' pages) with
// the file's native path and the byte count; a non-zero errno it returns fails that write with that
// error and nothing is written. One may be installed at a time; `fault` runs on the writing thread
// and must be safe from any thread.
#pragma once

#include <utility>

#include "platform/fault_seams.h"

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
