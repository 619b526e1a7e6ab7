// ScopedReadFault: makes the reads of the database files fail for one scope, so tests reach the
// paths of a file that cannot be read (a failing device, a file another program damaged) without
// one. While it is installed, `fault` runs before every read of a database file's pages and before
// every start of a read of a file in write-ahead-log mode (whose pages a connection may hold in
// memory), with the file's native path and the byte count (0 for the start of a read); a non-zero
// errno it returns fails that read and nothing is read. One may be installed at a time; `fault`
// runs on the reading thread and must be safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/export.h"

namespace velotrix::platform {

using ReadFault = std::function<int(const std::string& nativePath, size_t count)>;

// The errno the installed fault gives a read of `count` bytes of `nativePath`; 0 when none is
// installed or it lets the read through. The SQLite backend's file layer asks it.
VELOTRIX_EXPORT int InjectedReadError(const std::string& nativePath, size_t count);

// Installs `fault` (empty: none) and returns the one installed before. For ScopedReadFault.
VELOTRIX_EXPORT ReadFault SetReadFault(ReadFault fault);

}  // namespace velotrix::platform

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
