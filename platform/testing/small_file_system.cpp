#include "platform/testing/small_file_system.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/path_text.h"

namespace velotrix::testing {
namespace {

Status Errno(const std::string& what) { return Status::Error(what + ": " + std::strerror(errno)); }

// On the calling thread: a mount namespace of its own, private, so nothing mounted here reaches
// the rest of the process or the machine, then the tmpfs.
Status MountSmallFileSystem(const std::string& folder, uint64_t bytes) {
  if (::unshare(CLONE_NEWNS) != 0) return Errno("a mount namespace of the thread's own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return Errno("mounts made private");
  }
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
  if (::mount("velotrix-test", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    return Errno("tmpfs over " + folder);
  }
  return Status::Ok();
}

}  // namespace

Status RunOnSmallFileSystem(const std::string& nativeFolder, uint64_t bytes,
                            const std::function<void()>& body) {
  Status made = platform::CreateDirectories(platform::PathText::FromNative(nativeFolder),
                                            platform::NewEntries::kOwnerWritesOnly);
  if (!made.ok()) return made;
  Status mounted = Status::Ok();
  std::thread runner([&] {
    mounted = MountSmallFileSystem(nativeFolder, bytes);
    if (!mounted.ok()) return;
    body();
    // Detached: a file the body left open does not keep the folder mounted.
    (void)::umount2(nativeFolder.c_str(), MNT_DETACH);
  });
  runner.join();
  return mounted;
}

Result<uint64_t> FillUp(const std::string& nativePath) {
  const int fd = ::open(nativePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return Errno("open " + nativePath);
  const std::vector<char> zeros(64 * 1024, 0);
  uint64_t written = 0;
  size_t chunk = zeros.size();
  for (;;) {
    const ssize_t n = ::write(fd, zeros.data(), chunk);
    if (n > 0) {
      written += static_cast<uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOSPC) {
      // The last blocks may take a smaller write.
      if (chunk > 1) {
        chunk /= 2;
        continue;
      }
      break;
    }
    Status error = Errno("write " + nativePath);
    ::close(fd);
    return error;
  }
  ::close(fd);
  return written;
}

}  // namespace velotrix::testing
