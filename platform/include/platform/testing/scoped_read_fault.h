// ScopedReadFault: makes the reads of the database files fail for one scope, so tests reach the
// paths of a file that cannot be read (a failing device, a file another program damaged) without
// one. While it is installed, `fault` runs before every read of a database file's pages and before
// every start of a read of a file in write-ahead-log mode (whose pages a connection may hold in
// memory), with the file's native path and the byte count (0 for the start of a read); a non-zero
// errno it returns fails that read and nothing is read. One may be installed at a time; `fault`
// runs on the reading thread and must be safe from any thread.
#pragma once

#include <utility>

#include "platform/fault_seams.h"

namespace velotrix::testing {

class ScopedReadFault {
 public:
  explicit ScopedReadFault(platform::ReadFault fault)
      : previous_(platform::SetReadFault(std::move(fault))) {}
  ~ScopedReadFault() { platform::SetReadFault(std::move(previous_)); }
  ScopedReadFault(const ScopedReadFault&) = delete;
  ScopedReadFault& operator=(const ScopedReadFault&) = delete;

 private:
  platform::ReadFault previous_;
};

}  // namespace velotrix::testing
