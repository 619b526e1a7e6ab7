// The seams through which tests make the platform layer's file I/O fail, or its moves cross file
// systems, where no real device or second file system can: platform/testing/scoped_write_fault.h,
// scoped_read_fault.h and scoped_cross_device_moves.h install them for a scope. Shipped code only
// asks them, and with nothing installed every answer is "no fault". Safe from any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/export.h"

namespace velotrix::platform {

// A fault runs on the thread of the write (or read) it is asked about, with the file's native path
// and the byte count; a non-zero errno it returns fails that call and nothing is written (read).
using WriteFault = std::function<int(const std::string& nativePath, size_t count)>;
using ReadFault = std::function<int(const std::string& nativePath, size_t count)>;

// The errno the installed fault gives a write of `count` bytes to `nativePath`; 0 when none is
// installed or it lets the write through. Writers that bypass this layer's file calls (the SQLite
// backend's own file code) ask it before each write, so the seam reaches them too.
VELOTRIX_EXPORT int InjectedWriteError(const std::string& nativePath, size_t count);
// Installs `fault` (empty: none) and returns the one installed before, once no call of that one
// runs on another thread any more: what it captured may go then. Not from inside a fault.
VELOTRIX_EXPORT WriteFault SetWriteFault(WriteFault fault);

// The same for reads: asked before every read of a database file's pages and before every start
// of a read of a file in write-ahead-log mode (count 0).
VELOTRIX_EXPORT int InjectedReadError(const std::string& nativePath, size_t count);
VELOTRIX_EXPORT ReadFault SetReadFault(ReadFault fault);

// While on, MoveFile takes every move as one across file systems (as if its rename failed with
// EXDEV). Turns it on or off; whether it was on.
VELOTRIX_EXPORT bool SetMovesCrossDevices(bool on);

}  // namespace velotrix::platform
