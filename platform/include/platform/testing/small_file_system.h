// A real small file system for tests of a full disk: RunOnSmallFileSystem runs a test's body on a
// thread of its own that sees a tmpfs of a given size mounted over a folder. The mount lives in a
// mount namespace of that thread's own, which the threads it starts share; the rest of the process
// never sees it, and it goes when the body returns. Mounting needs the right to (root, or
// CAP_SYS_ADMIN): where the machine does not allow it the body is not run and the caller skips.
// FillUp and a RemoveFile of what it wrote make the disk full and give the room back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/status.h"

namespace velotrix::testing {

// Makes `nativeFolder` (and its parents) when missing, mounts a tmpfs of `bytes` over it on a new
// thread, runs `body` there, unmounts and joins. An error, `body` not run, when the thread cannot
// have its own mount namespace or the mount fails (no privilege): the test then skips.
Status RunOnSmallFileSystem(const std::string& nativeFolder, uint64_t bytes,
                            const std::function<void()>& body);

// Writes zeros into the new file `nativePath` until the file system is full (ENOSPC); the bytes
// written, or an error other than a full disk.
Result<uint64_t> FillUp(const std::string& nativePath);

}  // namespace velotrix::testing
