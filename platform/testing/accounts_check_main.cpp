// Test helper: the group check against per-run user and group files, read through the system's
// NSS as in any process. In a user and mount namespace of its own it mounts PASSWD over
// /etc/passwd and GROUP over /etc/group, then prints one line: "alone", or the check's reason.
//   platform_accounts_check PASSWD GROUP UID GID
// Exit code 0 when it printed the line, 77 when namespaces or mounts are not allowed here, 2 on
// a wrong command line.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/accounts.h"

namespace {

constexpr int kExitNotHere = 77;

bool WriteProcFile(const char* file, const std::string& text) {
  const int fd = ::open(file, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

int NotHere(const char* step) {
  std::printf("not here: %s: %s\n", step, std::strerror(errno));
  return kExitNotHere;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(
        "usage: platform_accounts_check PASSWD GROUP UID GID\n"
        "Test helper: in namespaces of its own, with PASSWD and GROUP mounted over /etc/passwd "
        "and\n"
        "/etc/group, prints \"alone\" or why the group GID is not the user UID's alone. exit\n"
        "status: 0 when it printed the line, 77 when namespaces or mounts are not allowed here, 2\n"
        "for a wrong command line\n",
        stdout);
    return 0;
  }
  if (argc != 5) {
    std::string given;
    for (int i = 1; i < argc; ++i) {
      if (i > 1) given += ' ';
      given += argv[i];
    }
    std::fprintf(stderr,
                 "platform_accounts_check: wants PASSWD GROUP UID GID%s (--help shows the usage)\n",
                 given.empty() ? "" : (", not \"" + given + "\"").c_str());
    return 2;
  }
  const uid_t uid = static_cast<uid_t>(std::strtoul(argv[3], nullptr, 10));
  const gid_t gid = static_cast<gid_t>(std::strtoul(argv[4], nullptr, 10));
  const uid_t outerUid = ::geteuid();
  const gid_t outerGid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return NotHere("unshare");
  if (!WriteProcFile("/proc/self/setgroups", "deny") ||
      !WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(outerUid) + " 1") ||
      !WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(outerGid) + " 1")) {
    return NotHere("id maps");
  }
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return NotHere("private");
  if (::mount(argv[1], "/etc/passwd", nullptr, MS_BIND, nullptr) != 0 ||
      ::mount(argv[2], "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
    return NotHere("bind mount");
  }
  const velotrix::Status alone =
      velotrix::platform::CheckGroupIsTheUsersAlone(velotrix::platform::SystemAccounts(), uid, gid);
  std::printf("%s\n", alone.ok() ? "alone" : alone.message().c_str());
  return 0;
}
